/* Fuzz target for URI text: what parses prints, parses back to an equal URI and
 * prints the same again; the text helpers agree with the parser. Also feeds the
 * same bytes to the debug threshold parser, which must accept anything. */
#include <tvx/tvx-init.h>
#include <tvx/tvx-debug.h>
#include <tvx/tvx-uri.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void
fail (const char *what, const std::string &input, const char *a, const char *b)
{
  fprintf (stderr, "%s\ninput: %s\na: %s\nb: %s\n", what, input.c_str (), a ? a : "-", b ? b : "-");
  abort ();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  static bool ready = [] {
    tvx_init (nullptr, nullptr);
    tvx_debug_remove_log_function (nullptr);
    return true;
  }();
  (void) ready;
  std::string text (reinterpret_cast<const char *> (data), size);
  if (text.find ('\0') != std::string::npos)
    return 0;

  if (TvxUri *uri = tvx_uri_from_string (text.c_str ())) {
    char *printed = tvx_uri_to_string (uri);
    TvxUri *again = tvx_uri_from_string (printed);
    if (!again)
      fail ("printed URI does not parse", text, printed, nullptr);
    char *printed2 = tvx_uri_to_string (again);
    if (strcmp (printed, printed2) != 0)
      fail ("printing is not stable", text, printed, printed2);
    if (!tvx_uri_equal (uri, again))
      fail ("reparsed URI differs", text, printed, printed2);
    g_free (printed);
    g_free (printed2);
    tvx_uri_unref (again);
    tvx_uri_unref (uri);
  }
  if (tvx_uri_is_valid (text.c_str ())) {
    char *protocol = tvx_uri_get_protocol (text.c_str ());
    if (!protocol || !tvx_uri_has_protocol (text.c_str (), protocol))
      fail ("valid URI without its protocol", text, protocol, nullptr);
    g_free (protocol);
    g_free (tvx_uri_get_location (text.c_str ()));
  }

  tvx_debug_set_threshold_from_string (text.c_str (), TRUE);
  return 0;
}
