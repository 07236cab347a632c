/* Structure text fuzzing: any bytes parse or fail cleanly; a parsed structure prints,
 * the printed text reads back, and prints the same again. */
#include <tvx/tvx-structure.h>
#include <tvx/tvx-value.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string text (reinterpret_cast<const char *> (data), size);
  text = text.c_str ();  // the parser reads C texts: stop at the first NUL
  char *end = nullptr;
  GError *error = nullptr;
  TvxStructure *s = tvx_structure_from_string_full (text.c_str (), &end, &error);
  if (!s) {
    if (!error || end < text.c_str () || end > text.c_str () + text.size ())
      abort ();
    g_error_free (error);
    return 0;
  }
  if (error)
    abort ();
  char *printed = tvx_structure_to_string (s);
  TvxStructure *again = tvx_structure_new_from_string (printed);
  if (!again)
    abort ();  // printed text must read back
  char *printed_again = tvx_structure_to_string (again);
  if (strcmp (printed, printed_again) != 0)
    abort ();
  TvxStructure *copy = tvx_structure_copy (again);
  tvx_structure_fixate (copy);
  if (!tvx_structure_can_intersect (s, again) && tvx_structure_n_fields (s) == tvx_structure_n_fields (again))
    (void) tvx_structure_is_subset (s, again);
  TvxStructure *i = tvx_structure_intersect (s, copy);
  if (i)
    tvx_structure_free (i);
  tvx_structure_free (copy);
  g_free (printed_again);
  g_free (printed);
  tvx_structure_free (again);
  tvx_structure_free (s);
  return 0;
}
