/* Fuzz target for tag list text: what parses must print, parse back equal and
 * print the same again; merging it with a fixed list must follow each mode
 * (replace-all gives the other list, keep-all the first), and the getters must
 * cope with whatever values the text held. */
#include <tvx/tvx-init.h>
#include <tvx/tvx-taglist.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Each input is parsed into a tag list that must survive printing and parsing again. The list is
// then read through the getters and merged with one fixed list in every mode, and each merged list
// is read the same way. Only replace-all and keep-all have their results compared; for the other
// modes the merge and the reads just have to run cleanly. A mismatch goes to fail, which prints
// both lists and aborts.
void
fail (const char *what, const char *input, const TvxTagList *a, const TvxTagList *b)
{
  char *sa = a ? tvx_tag_list_to_string (a) : nullptr;
  char *sb = b ? tvx_tag_list_to_string (b) : nullptr;
  fprintf (stderr, "%s\ninput: %s\na: %s\nb: %s\n", what, input, sa ? sa : "-", sb ? sb : "-");
  abort ();
}

// Called once for each tag, it asks for the value as a string and as an unsigned integer whatever
// its real type, so the getters also meet types they cannot return.
void
read_tag_cb (const TvxTagList *list, const gchar *tag, gpointer)
{
  // Starts zeroed because the copy sets the type itself, and is unset only when the copy
  // succeeded.
  GValue v = G_VALUE_INIT;
  if (tvx_tag_list_copy_value (&v, list, tag))
    g_value_unset (&v);
  char *s = nullptr;
  if (tvx_tag_list_get_string (list, tag, &s))
    g_free (s);
  guint u;
  tvx_tag_list_get_uint (list, tag, &u);
  guint n = tvx_tag_list_get_tag_size (list, tag);
  // Goes one past the last index on purpose: a tag with 2 values is asked for 0, 1 and 2.
  for (guint i = 0; i <= n; i++)
    (void) tvx_tag_list_get_value_index (list, tag, i);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  // Built on the first call and kept for the whole process. tvx_init must run before the text is
  // parsed.
  static TvxTagList *fixed = [] {
    tvx_init (nullptr, nullptr);
    return tvx_tag_list_new_from_string ("taglist, title=(string)Fixed, artist=(string){ A, B }, bitrate=(uint)1");
  }();

  std::string input (reinterpret_cast<const char *> (data), size);
  TvxTagList *list = tvx_tag_list_new_from_string (input.c_str ());
  if (!list)
    return 0;
  char *text = tvx_tag_list_to_string (list);
  TvxTagList *again = tvx_tag_list_new_from_string (text);
  if (!again)
    fail ("printed text does not parse", input.c_str (), list, nullptr);
  if (!tvx_tag_list_is_equal (list, again))
    fail ("reparsed list differs", input.c_str (), list, again);
  char *text2 = tvx_tag_list_to_string (again);
  if (strcmp (text, text2) != 0)
    fail ("second print differs", input.c_str (), list, again);
  tvx_tag_list_foreach (list, read_tag_cb, nullptr);

  for (int mode = TVX_TAG_MERGE_REPLACE_ALL; mode < TVX_TAG_MERGE_COUNT; mode++) {
    TvxTagList *merged = tvx_tag_list_merge (list, fixed, (TvxTagMergeMode) mode);
    if (mode == TVX_TAG_MERGE_REPLACE_ALL && (!merged || !tvx_tag_list_is_equal (merged, fixed)))
      fail ("replace-all is not the second list", input.c_str (), merged, fixed);
    // An empty first list is left out of this check, so the result of keep-all is not pinned down
    // for it.
    if (mode == TVX_TAG_MERGE_KEEP_ALL && !tvx_tag_list_is_empty (list) &&
        (!merged || !tvx_tag_list_is_equal (merged, list)))
      fail ("keep-all is not the first list", input.c_str (), merged, list);
    // Outside the two checked cases a null result is accepted, and there is then nothing to read
    // or release.
    if (merged) {
      tvx_tag_list_foreach (merged, read_tag_cb, nullptr);
      tvx_tag_list_unref (merged);
    }
  }

  g_free (text2);
  g_free (text);
  tvx_tag_list_unref (again);
  tvx_tag_list_unref (list);
  return 0;
}
