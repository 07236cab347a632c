/* Expression fuzzing: any text evaluates or fails with a message, never
 * crashes, and a failure always gives -1 and a message. */
#include <tvx/validate/tvx-validate-utils.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

gboolean
lookup_cb (const gchar *name, gdouble *value, gpointer)
{
  /* a known and an unknown name, so both lookup paths run */
  if (name[0] == 'd') {
    *value = 80;
    return TRUE;
  }
  return FALSE;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string text (reinterpret_cast<const char *> (data), size);
  text = text.c_str ();
  char *error = nullptr;
  double v = tvx_validate_utils_parse_expression (text.c_str (), lookup_cb, nullptr, &error);
  if (error && v != -1.0)
    abort ();
  if (error && error[0] == '\0')
    abort ();
  g_free (error);
  tvx_validate_utils_parse_expression (text.c_str (), nullptr, nullptr, nullptr);
  return 0;
}
