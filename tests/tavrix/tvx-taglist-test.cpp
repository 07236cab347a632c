/* Tag lists: registry, text form round trips, merge modes, typed getters. */
#include <gtest/gtest.h>
#include <tvx/tvx-taglist.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-value.h>

namespace {

// The caller frees the result. A null list gives a null text, so a rejected parse or an empty
// merge can be compared with an expected nullptr just like a string.
char *
text_of (const TvxTagList *list)
{
  return list ? tvx_tag_list_to_string (list) : nullptr;
}

} // namespace

TEST (TvxTag, BuiltinRegistry)
{
  struct {
    const char *tag;
    GType type;
  } cases[] = {
    { TVX_TAG_TITLE, G_TYPE_STRING },          { TVX_TAG_ARTIST, G_TYPE_STRING },
    { TVX_TAG_ALBUM, G_TYPE_STRING },          { TVX_TAG_COMMENT, G_TYPE_STRING },
    { TVX_TAG_GENRE, G_TYPE_STRING },          { TVX_TAG_CODEC, G_TYPE_STRING },
    { TVX_TAG_VIDEO_CODEC, G_TYPE_STRING },    { TVX_TAG_AUDIO_CODEC, G_TYPE_STRING },
    { TVX_TAG_CONTAINER_FORMAT, G_TYPE_STRING }, { TVX_TAG_BITRATE, G_TYPE_UINT },
    { TVX_TAG_NOMINAL_BITRATE, G_TYPE_UINT },  { TVX_TAG_LANGUAGE_CODE, G_TYPE_STRING },
    { TVX_TAG_DURATION, G_TYPE_UINT64 },       { TVX_TAG_DATE_TIME, G_TYPE_DATE_TIME },
  };
  // The tag name is added to both checks because a failure inside the loop would not tell which
  // row it came from.
  for (const auto &c : cases) {
    EXPECT_TRUE (tvx_tag_exists (c.tag)) << c.tag;
    EXPECT_EQ (tvx_tag_get_type (c.tag), c.type) << c.tag;
  }
  // The literal name is fixed as well, since it appears in the text form and a changed macro would
  // alter how stored texts read.
  EXPECT_STREQ (TVX_TAG_DATE_TIME, "date-time");
  EXPECT_FALSE (tvx_tag_exists ("no-such-tag"));
  EXPECT_EQ (tvx_tag_get_type ("no-such-tag"), G_TYPE_INVALID);
}

TEST (TvxTag, RegisterCustomKeepsFirst)
{
  // The registry lasts as long as the process, so the test uses a name of its own. The second call
  // differs in type and nick, which shows that the first registration stays and the later one is
  // ignored.
  tvx_tag_register ("test-custom", TVX_TAG_FLAG_META, G_TYPE_INT, "custom", "a test tag", nullptr);
  tvx_tag_register ("test-custom", TVX_TAG_FLAG_META, G_TYPE_STRING, "again", "ignored", nullptr);
  EXPECT_EQ (tvx_tag_get_type ("test-custom"), G_TYPE_INT);
  EXPECT_STREQ (tvx_tag_get_nick ("test-custom"), "custom");
  EXPECT_TRUE (tvx_tag_is_fixed ("test-custom"));
  // A title is not fixed and may hold several values, as the append mode of the merge test shows
  // with { Old, New }.
  EXPECT_FALSE (tvx_tag_is_fixed (TVX_TAG_TITLE));
}

struct TextCase {
  const char *text, *printed; /* printed == nullptr: rejected */
};
class TagListText : public testing::TestWithParam<TextCase> {};

TEST_P (TagListText, PrintsBack)
{
  g_autoptr (TvxTagList) list = tvx_tag_list_new_from_string (GetParam ().text);
  g_autofree char *s = text_of (list);
  // EXPECT_STREQ takes two null pointers as equal and a null against a text as different, so this
  // one line covers both accepted and rejected rows.
  EXPECT_STREQ (s, GetParam ().printed);
  // Only an accepted row has a text to read again. The second list is compared by value and not by
  // its text.
  if (list) {
    g_autoptr (TvxTagList) again = tvx_tag_list_new_from_string (s);
    ASSERT_NE (again, nullptr);
    EXPECT_TRUE (tvx_tag_list_is_equal (list, again));
  }
}

// A registered tag decides the type of its value: the untyped 128000 is read as an int and stored
// as uint, and a gain of 1 becomes a double. When that conversion fails, as for "fast", the whole
// text is rejected and not just the one tag. The structure must also be named "taglist".
INSTANTIATE_TEST_SUITE_P (
    Table, TagListText,
    testing::Values (TextCase{ "taglist, title=(string)Foo;", "taglist, title=(string)Foo;" },
                     TextCase{ "taglist", "taglist;" },
                     TextCase{ "taglist, title=\"A b\", bitrate=128000",
                               "taglist, title=(string)\"A b\", bitrate=(uint)128000;" },
                     TextCase{ "taglist, duration=(uint64)5000000000, artist=(string){ A, B }",
                               "taglist, duration=(uint64)5000000000, artist=(string){ A, B };" },
                     TextCase{ "taglist, replaygain-track-gain=1", "taglist, replaygain-track-gain=(double)1;" },
                     TextCase{ "notalist, title=Foo", nullptr }, TextCase{ "taglist, title=(int)x", nullptr },
                     /* a value that cannot take its tag's type */
                     TextCase{ "taglist, bitrate=fast", nullptr },
                     /* tags nobody registered are carried as they are */
                     TextCase{ "taglist, my-tag=(int)3", "taglist, my-tag=(int)3;" },
                     TextCase{ "", nullptr }));

TEST (TvxTagList, AddAndTypedGetters)
{
  // Values in the argument list carry no type and are read by the type registered for the tag. The
  // suffix in 128000u and the cast to guint64 are therefore needed: a plain 42 would be passed as
  // an int and read as 64 bits.
  g_autoptr (TvxTagList) list = tvx_tag_list_new (TVX_TAG_TITLE, "Song", TVX_TAG_BITRATE, 128000u,
                                                  TVX_TAG_DURATION, (guint64) 42, TVX_TAG_TRACK_GAIN, -1.5, nullptr);
  EXPECT_EQ (tvx_tag_list_n_tags (list), 4);
  g_autofree char *title = nullptr;
  EXPECT_TRUE (tvx_tag_list_get_string (list, TVX_TAG_TITLE, &title));
  EXPECT_STREQ (title, "Song");
  guint bitrate = 0;
  EXPECT_TRUE (tvx_tag_list_get_uint (list, TVX_TAG_BITRATE, &bitrate));
  EXPECT_EQ (bitrate, 128000u);
  guint64 duration = 0;
  EXPECT_TRUE (tvx_tag_list_get_uint64 (list, TVX_TAG_DURATION, &duration));
  EXPECT_EQ (duration, 42u);
  double gain = 0;
  EXPECT_TRUE (tvx_tag_list_get_double (list, TVX_TAG_TRACK_GAIN, &gain));
  EXPECT_EQ (gain, -1.5);
  /* wrong type and missing tag */
  EXPECT_FALSE (tvx_tag_list_get_uint (list, TVX_TAG_TITLE, &bitrate));
  EXPECT_FALSE (tvx_tag_list_get_string (list, TVX_TAG_ALBUM, &title));

  GDateTime *now = g_date_time_new_utc (2020, 1, 2, 3, 4, 5);
  // The date-time travels as an object pointer. The test keeps its own reference in now and
  // releases it at the end, separately from the one that the getter returns in got.
  tvx_tag_list_add (list, TVX_TAG_MERGE_REPLACE, TVX_TAG_DATE_TIME, now, nullptr);
  GDateTime *got = nullptr;
  EXPECT_TRUE (tvx_tag_list_get_date_time (list, TVX_TAG_DATE_TIME, &got));
  ASSERT_NE (got, nullptr);
  // This compares the points in time and not the pointers, so it holds whether the list shares the
  // object or copies it.
  EXPECT_TRUE (g_date_time_equal (got, now));
  g_date_time_unref (got);
  g_date_time_unref (now);
}

TEST (TvxTagList, SeveralValuesMergeAndIndex)
{
  g_autoptr (TvxTagList) list = tvx_tag_list_new_empty ();
  // Naming a tag twice in one call adds both values, in the order given.
  tvx_tag_list_add (list, TVX_TAG_MERGE_APPEND, TVX_TAG_ARTIST, "A", TVX_TAG_ARTIST, "B", nullptr);
  /* the same value again is not duplicated */
  tvx_tag_list_add (list, TVX_TAG_MERGE_APPEND, TVX_TAG_ARTIST, "A", nullptr);
  EXPECT_EQ (tvx_tag_list_get_tag_size (list, TVX_TAG_ARTIST), 2u);
  g_autofree char *joined = nullptr;
  // The plain string getter joins all values with a comma and a blank, and returns a new string
  // for the caller to free.
  EXPECT_TRUE (tvx_tag_list_get_string (list, TVX_TAG_ARTIST, &joined));
  EXPECT_STREQ (joined, "A, B");
  const char *second = nullptr;
  // The peek variant returns one value by index and leaves it owned by the list, so second is not
  // freed here.
  EXPECT_TRUE (tvx_tag_list_peek_string_index (list, TVX_TAG_ARTIST, 1, &second));
  EXPECT_STREQ (second, "B");
  // Two values have the indexes 0 and 1, so 2 is the first one past the end and gives null.
  EXPECT_EQ (tvx_tag_list_get_value_index (list, TVX_TAG_ARTIST, 2), nullptr);
}

/* The merge of { title=Old, artist=A } with { title=New, album=X } per mode. */
struct MergeCase {
  TvxTagMergeMode mode;
  const char *result; /* nullptr: no list */
};
class TagListMerge : public testing::TestWithParam<MergeCase> {};

// The inputs share the title and have one tag each of their own, so the result shows for each mode
// who wins a conflict and whose single tags survive.
TEST_P (TagListMerge, Result)
{
  g_autoptr (TvxTagList) a = tvx_tag_list_new_from_string ("taglist, title=Old, artist=A");
  g_autoptr (TvxTagList) b = tvx_tag_list_new_from_string ("taglist, title=New, album=X");
  ASSERT_TRUE (a && b);
  g_autoptr (TvxTagList) merged = tvx_tag_list_merge (a, b, GetParam ().mode);
  g_autofree char *s = text_of (merged);
  EXPECT_STREQ (s, GetParam ().result);
  /* the inputs are left alone */
  g_autofree char *sa = text_of (a);
  EXPECT_STREQ (sa, "taglist, title=(string)Old, artist=(string)A;");
}

// REPLACE_ALL takes only the second list, so artist is lost, and KEEP_ALL takes only the first, so
// album is lost. The other modes keep the tags of both and differ in the title alone: New, Old, or
// both in one order or the other.
INSTANTIATE_TEST_SUITE_P (
    Modes, TagListMerge,
    testing::Values (
        MergeCase{ TVX_TAG_MERGE_REPLACE_ALL, "taglist, title=(string)New, album=(string)X;" },
        MergeCase{ TVX_TAG_MERGE_REPLACE, "taglist, title=(string)New, artist=(string)A, album=(string)X;" },
        MergeCase{ TVX_TAG_MERGE_APPEND, "taglist, title=(string){ Old, New }, artist=(string)A, album=(string)X;" },
        MergeCase{ TVX_TAG_MERGE_PREPEND, "taglist, title=(string){ New, Old }, artist=(string)A, album=(string)X;" },
        MergeCase{ TVX_TAG_MERGE_KEEP, "taglist, title=(string)Old, artist=(string)A, album=(string)X;" },
        MergeCase{ TVX_TAG_MERGE_KEEP_ALL, "taglist, title=(string)Old, artist=(string)A;" }));

TEST (TvxTagList, MergeEdgeCases)
{
  g_autoptr (TvxTagList) b = tvx_tag_list_new_from_string ("taglist, album=X");
  EXPECT_EQ (tvx_tag_list_merge (nullptr, nullptr, TVX_TAG_MERGE_APPEND), nullptr);
  // With one input missing, the result is a list equal to the other input, whichever mode would
  // apply between two lists.
  g_autoptr (TvxTagList) only2 = tvx_tag_list_merge (nullptr, b, TVX_TAG_MERGE_REPLACE);
  ASSERT_NE (only2, nullptr);
  EXPECT_TRUE (tvx_tag_list_is_equal (only2, b));
  /* keeping an empty first list entirely gives nothing */
  g_autoptr (TvxTagList) empty = tvx_tag_list_new_empty ();
  // The result is null and not an empty list, so callers have to check for null even when both
  // inputs exist.
  EXPECT_EQ (tvx_tag_list_merge (empty, b, TVX_TAG_MERGE_KEEP_ALL), nullptr);
}

TEST (TvxTagList, FixedTagHoldsOneValue)
{
  tvx_tag_register ("test-fixed", TVX_TAG_FLAG_META, G_TYPE_STRING, "fixed", "one value", nullptr);
  g_autoptr (TvxTagList) list = tvx_tag_list_new ("test-fixed", "first", nullptr);
  // A fixed tag has room for one value, and the one that would stand first stays. Appending puts
  // "second" behind "first", so it is dropped.
  tvx_tag_list_add (list, TVX_TAG_MERGE_APPEND, "test-fixed", "second", nullptr);
  EXPECT_EQ (tvx_tag_list_get_tag_size (list, "test-fixed"), 1u);
  const char *v = nullptr;
  EXPECT_TRUE (tvx_tag_list_peek_string_index (list, "test-fixed", 0, &v));
  EXPECT_STREQ (v, "first");
  tvx_tag_list_add (list, TVX_TAG_MERGE_PREPEND, "test-fixed", "third", nullptr);
  // Prepending puts "third" in front, so it takes the place. The pointer is fetched again because
  // the old one belonged to the value that was replaced.
  EXPECT_TRUE (tvx_tag_list_peek_string_index (list, "test-fixed", 0, &v));
  EXPECT_STREQ (v, "third");
}

TEST (TvxTagList, CopyOnWriteAndScope)
{
  g_autoptr (TvxTagList) list = tvx_tag_list_new (TVX_TAG_TITLE, "T", nullptr);
  tvx_tag_list_set_scope (list, TVX_TAG_SCOPE_GLOBAL);
  // This adds a reference to the same list and makes no copy. With two holders, neither may change
  // it.
  TvxTagList *shared = tvx_tag_list_ref (list);
  EXPECT_FALSE (tvx_tag_list_is_writable (shared));
  // The call takes over the reference in shared and returns a copy, so the result must be assigned
  // back. The other reference stays with list.
  shared = tvx_tag_list_make_writable (shared);
  EXPECT_NE (shared, list);
  EXPECT_EQ (tvx_tag_list_get_scope (shared), TVX_TAG_SCOPE_GLOBAL);
  tvx_tag_list_add (shared, TVX_TAG_MERGE_REPLACE, TVX_TAG_TITLE, "U", nullptr);
  const char *t = nullptr;
  EXPECT_TRUE (tvx_tag_list_peek_string_index (list, TVX_TAG_TITLE, 0, &t));
  // The change to the copy must not show in the list it was made from.
  EXPECT_STREQ (t, "T");
  tvx_tag_list_unref (shared);
}

TEST (TvxTagList, NestedInStructure)
{
  g_autoptr (TvxTagList) list = tvx_tag_list_new (TVX_TAG_TITLE, "A b", nullptr);
  // The structure stores the tag list as a field value. The test still holds its own reference,
  // released at the end of the scope.
  g_autoptr (TvxStructure) s = tvx_structure_new ("holder", "tags", TVX_TYPE_TAG_LIST, list, nullptr);
  g_autofree char *text = tvx_structure_to_string (s);
  // The blank in "A b" forces quotes in the inner text. That text is then quoted as a whole, so
  // its own quotes get a backslash, and each of the two levels ends with its own semicolon.
  EXPECT_STREQ (text, "holder, tags=(taglist)\"taglist, title=(string)\\\"A b\\\";\";");
  g_autoptr (TvxStructure) back = tvx_structure_new_from_string (text);
  ASSERT_NE (back, nullptr);
  EXPECT_TRUE (tvx_structure_is_equal (s, back));
}
