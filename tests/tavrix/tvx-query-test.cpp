/* Queries: the type table, answers written by setters and read by parsers,
 * defaults before an answer, and writability. */
#include <gtest/gtest.h>
#include <tvx/tvx-query.h>

namespace {

// These are bit flags: BOTH is 3, which is 1 | 2, so testing `dir & UP` and `dir & DOWN` passes
// both for it.
enum Dir { UP = 1, DOWN = 2, BOTH = 3 };

struct TypeCase {
  TvxQueryType type;
  // One string serves two checks: the result of tvx_query_type_get_name and the nick of the enum
  // value must both equal it.
  const char *name;
  int dir;
  bool serialized;
};

// The fixture keeps no state; what a case needs comes in through its TypeCase.
class QueryTypes : public testing::TestWithParam<TypeCase> {};

} // namespace

TEST_P (QueryTypes, NameAndFlags)
{
  const TypeCase &c = GetParam ();
  EXPECT_STREQ (tvx_query_type_get_name (c.type), c.name);
  // The query is built without a structure, whatever its type, so the flags read below can only
  // come from the type.
  g_autoptr (TvxQuery) q = tvx_query_new_custom (c.type, nullptr);
  // The macro must yield exactly 0 or 1. The right side is a bool, so a bare masked bit such as 2
  // would not compare equal to true.
  EXPECT_EQ (TVX_QUERY_IS_UPSTREAM (q), (c.dir & UP) != 0);
  EXPECT_EQ (TVX_QUERY_IS_DOWNSTREAM (q), (c.dir & DOWN) != 0);
  EXPECT_EQ (TVX_QUERY_IS_SERIALIZED (q), c.serialized);
  // The reference keeps the enum class alive while `v` is in use. `v` points into the class, so
  // its nick is read before the unref.
  GEnumClass *klass = static_cast<GEnumClass *> (g_type_class_ref (TVX_TYPE_QUERY_TYPE));
  GEnumValue *v = g_enum_get_value (klass, c.type);
  // An assertion rather than an expectation, since the next check dereferences `v`.
  ASSERT_NE (v, nullptr);
  EXPECT_STREQ (v->value_nick, c.name);
  g_type_class_unref (klass);
}

// Scheduling is the one upstream-only row; allocation, drain and bitrate are downstream-only. Of
// those, only allocation and drain are serialized, so direction does not imply serialization. A
// new query type stays unchecked until it gets a row here.
INSTANTIATE_TEST_SUITE_P (
    Table, QueryTypes,
    testing::Values (TypeCase{ TVX_QUERY_POSITION, "position", BOTH, false },
                     TypeCase{ TVX_QUERY_DURATION, "duration", BOTH, false },
                     TypeCase{ TVX_QUERY_LATENCY, "latency", BOTH, false },
                     TypeCase{ TVX_QUERY_SEEKING, "seeking", BOTH, false },
                     TypeCase{ TVX_QUERY_SEGMENT, "segment", BOTH, false },
                     TypeCase{ TVX_QUERY_CONVERT, "convert", BOTH, false },
                     TypeCase{ TVX_QUERY_FORMATS, "formats", BOTH, false },
                     TypeCase{ TVX_QUERY_BUFFERING, "buffering", BOTH, false },
                     TypeCase{ TVX_QUERY_CUSTOM, "custom", BOTH, false },
                     TypeCase{ TVX_QUERY_URI, "uri", BOTH, false },
                     TypeCase{ TVX_QUERY_ALLOCATION, "allocation", DOWN, true },
                     TypeCase{ TVX_QUERY_SCHEDULING, "scheduling", UP, false },
                     TypeCase{ TVX_QUERY_ACCEPT_CAPS, "accept-caps", BOTH, false },
                     TypeCase{ TVX_QUERY_CAPS, "caps", BOTH, false },
                     TypeCase{ TVX_QUERY_DRAIN, "drain", DOWN, true },
                     TypeCase{ TVX_QUERY_CONTEXT, "context", BOTH, false },
                     TypeCase{ TVX_QUERY_BITRATE, "bitrate", DOWN, false }));

TEST (TvxQuery, PositionDurationDefaultsAndAnswers)
{
  g_autoptr (TvxQuery) q = tvx_query_new_position (TVX_FORMAT_TIME);
  TvxFormat f;
  // Starts at 0 so that the -1 below proves the parser wrote the default for an unanswered
  // position.
  gint64 cur = 0;
  tvx_query_parse_position (q, &f, &cur);
  EXPECT_EQ (f, TVX_FORMAT_TIME);
  EXPECT_EQ (cur, -1);
  tvx_query_set_position (q, TVX_FORMAT_TIME, 42);
  // An output the caller does not want may be null; only `cur` is filled.
  tvx_query_parse_position (q, nullptr, &cur);
  EXPECT_EQ (cur, 42);
  // The string form pins the field names, their order and their value types, so renaming a field
  // breaks this check. The string is freed here, the structure is not: it stays with the query.
  g_autofree char *text = tvx_structure_to_string (tvx_query_get_structure (q));
  EXPECT_STREQ (text, "position, format=(TvxFormat)time, current=(int64)42;");

  g_autoptr (TvxQuery) d = tvx_query_new_duration (TVX_FORMAT_BYTES);
  tvx_query_set_duration (d, TVX_FORMAT_BYTES, 1000);
  gint64 dur = 0;
  tvx_query_parse_duration (d, &f, &dur);
  // `f` still held TVX_FORMAT_TIME from the position query, so this shows that the duration parser
  // wrote it.
  EXPECT_EQ (f, TVX_FORMAT_BYTES);
  EXPECT_EQ (dur, 1000);
}

TEST (TvxQuery, LatencySeekingSegmentConvert)
{
  g_autoptr (TvxQuery) l = tvx_query_new_latency ();
  // All three variables start with values that differ from the defaults: not live, minimum 0 and
  // no maximum.
  gboolean live = TRUE;
  TvxClockTime mn = 1, mx = 1;
  tvx_query_parse_latency (l, &live, &mn, &mx);
  EXPECT_FALSE (live);
  EXPECT_EQ (mn, 0u);
  EXPECT_EQ (mx, TVX_CLOCK_TIME_NONE);
  tvx_query_set_latency (l, TRUE, 20 * TVX_MSECOND, 100 * TVX_MSECOND);
  tvx_query_parse_latency (l, &live, &mn, &mx);
  EXPECT_TRUE (live);
  EXPECT_EQ (mn, 20 * TVX_MSECOND);
  EXPECT_EQ (mx, 100 * TVX_MSECOND);

  g_autoptr (TvxQuery) s = tvx_query_new_seeking (TVX_FORMAT_TIME);
  // The cast makes the end value a gint64 like `end`, so the later comparison is between signed
  // values.
  tvx_query_set_seeking (s, TVX_FORMAT_TIME, TRUE, 0, 10 * (gint64) TVX_SECOND);
  TvxFormat f;
  gboolean seekable;
  gint64 start, end;
  tvx_query_parse_seeking (s, &f, &seekable, &start, &end);
  EXPECT_TRUE (seekable);
  EXPECT_EQ (start, 0);
  EXPECT_EQ (end, 10 * (gint64) TVX_SECOND);

  g_autoptr (TvxQuery) seg = tvx_query_new_segment (TVX_FORMAT_TIME);
  // A negative rate does not swap the bounds: 5 and 50 come back as start and end in the order
  // given.
  tvx_query_set_segment (seg, -1.0, TVX_FORMAT_TIME, 5, 50);
  gdouble rate;
  tvx_query_parse_segment (seg, &rate, &f, &start, &end);
  EXPECT_EQ (rate, -1.0);
  EXPECT_EQ (start, 5);
  EXPECT_EQ (end, 50);

  // The question carries the source format, the source value and the wanted format. Only the
  // destination value is open, and it reads -1 until set_convert answers.
  g_autoptr (TvxQuery) c = tvx_query_new_convert (TVX_FORMAT_BYTES, 4096, TVX_FORMAT_TIME);
  TvxFormat sf, df;
  gint64 sv, dv;
  tvx_query_parse_convert (c, &sf, &sv, &df, &dv);
  EXPECT_EQ (sf, TVX_FORMAT_BYTES);
  EXPECT_EQ (sv, 4096);
  EXPECT_EQ (df, TVX_FORMAT_TIME);
  EXPECT_EQ (dv, -1);
  tvx_query_set_convert (c, TVX_FORMAT_BYTES, 4096, TVX_FORMAT_TIME, 7);
  tvx_query_parse_convert (c, nullptr, nullptr, nullptr, &dv);
  EXPECT_EQ (dv, 7);
}

TEST (TvxQuery, FormatsAndScheduling)
{
  g_autoptr (TvxQuery) q = tvx_query_new_formats ();
  guint n = 9;
  tvx_query_parse_n_formats (q, &n);
  EXPECT_EQ (n, 0u);
  // The count comes before a variable argument list, so it has to match the number of formats that
  // follow, here 3.
  tvx_query_set_formats (q, 3, TVX_FORMAT_TIME, TVX_FORMAT_BYTES, TVX_FORMAT_DEFAULT);
  tvx_query_parse_n_formats (q, &n);
  ASSERT_EQ (n, 3u);
  TvxFormat f;
  // Indexes start at 0, so 1 is the second format, bytes.
  tvx_query_parse_nth_format (q, 1, &f);
  EXPECT_EQ (f, TVX_FORMAT_BYTES);
  // Only indexes 0 to 2 exist. For 5 the parser overwrites `f`, which held bytes, with the
  // undefined format instead of leaving it alone.
  tvx_query_parse_nth_format (q, 5, &f);
  EXPECT_EQ (f, TVX_FORMAT_UNDEFINED);

  g_autoptr (TvxQuery) s = tvx_query_new_scheduling ();
  EXPECT_FALSE (tvx_query_has_scheduling_mode (s, TVX_PAD_MODE_PUSH));
  tvx_query_set_scheduling (s, TVX_SCHEDULING_FLAG_SEEKABLE, 1, -1, 0);
  // Modes are appended in call order, push at 0 and pull at 1. Adding them leaves the flags, sizes
  // and alignment set above unchanged, as the parse at the end shows.
  tvx_query_add_scheduling_mode (s, TVX_PAD_MODE_PUSH);
  tvx_query_add_scheduling_mode (s, TVX_PAD_MODE_PULL);
  EXPECT_EQ (tvx_query_get_n_scheduling_modes (s), 2u);
  EXPECT_EQ (tvx_query_parse_nth_scheduling_mode (s, 1), TVX_PAD_MODE_PULL);
  // The mode is present in both calls, so the requested flag alone decides: seekable was set,
  // sequential was not.
  EXPECT_TRUE (tvx_query_has_scheduling_mode_with_flags (s, TVX_PAD_MODE_PULL, TVX_SCHEDULING_FLAG_SEEKABLE));
  EXPECT_FALSE (tvx_query_has_scheduling_mode_with_flags (s, TVX_PAD_MODE_PULL, TVX_SCHEDULING_FLAG_SEQUENTIAL));
  TvxSchedulingFlags flags;
  gint minsize, maxsize, align;
  tvx_query_parse_scheduling (s, &flags, &minsize, &maxsize, &align);
  EXPECT_EQ (flags, TVX_SCHEDULING_FLAG_SEEKABLE);
  EXPECT_EQ (minsize, 1);
  EXPECT_EQ (maxsize, -1);
  EXPECT_EQ (align, 0);
}

TEST (TvxQuery, CapsAndAcceptCaps)
{
  g_autoptr (TvxCaps) filter = tvx_caps_from_string ("audio/x-raw");
  g_autoptr (TvxQuery) q = tvx_query_new_caps (filter);
  TvxCaps *got = nullptr;
  tvx_query_parse_caps (q, &got);
  // A pointer comparison: the parser hands out the very caps the query was made with. `got` is not
  // released in this test.
  EXPECT_EQ (got, filter);
  tvx_query_parse_caps_result (q, &got);
  // `got` pointed at the filter before the call, so null means that the parser cleared it for a
  // missing result.
  EXPECT_EQ (got, nullptr);
  g_autoptr (TvxCaps) result = tvx_caps_from_string ("audio/x-raw, rate=(int)44100");
  tvx_query_set_caps_result (q, result);
  tvx_query_parse_caps_result (q, &got);
  EXPECT_TRUE (tvx_caps_is_equal (got, result));

  g_autoptr (TvxQuery) no_filter = tvx_query_new_caps (nullptr);
  tvx_query_parse_caps (no_filter, &got);
  EXPECT_EQ (got, nullptr);

  g_autoptr (TvxQuery) a = tvx_query_new_accept_caps (result);
  // Starts as TRUE to show that a query without an answer reports the caps as not accepted.
  gboolean accepted = TRUE;
  tvx_query_parse_accept_caps_result (a, &accepted);
  EXPECT_FALSE (accepted);
  tvx_query_set_accept_caps_result (a, TRUE);
  tvx_query_parse_accept_caps_result (a, &accepted);
  EXPECT_TRUE (accepted);
  // Storing the answer leaves the caps of the question in place.
  tvx_query_parse_accept_caps (a, &got);
  EXPECT_EQ (got, result);
}

TEST (TvxQuery, AllocationUriContextBitrate)
{
  g_autoptr (TvxCaps) caps = tvx_caps_from_string ("video/x-raw");
  g_autoptr (TvxQuery) q = tvx_query_new_allocation (caps, TRUE);
  TvxCaps *got = nullptr;
  gboolean need_pool = FALSE;
  tvx_query_parse_allocation (q, &got, &need_pool);
  EXPECT_EQ (got, caps);
  EXPECT_TRUE (need_pool);
  g_autoptr (TvxStructure) params = tvx_structure_new_from_string ("params, a=(int)1");
  tvx_query_add_allocation_meta (q, G_TYPE_OBJECT, params);
  // A meta may come without parameters. The two types serve only as keys here and need not name
  // real metas.
  tvx_query_add_allocation_meta (q, TVX_TYPE_QUERY, nullptr);
  EXPECT_EQ (tvx_query_get_n_allocation_metas (q), 2u);
  // Starts outside the valid range; the meta added second must be found at index 1.
  guint index = 9;
  EXPECT_TRUE (tvx_query_find_allocation_meta (q, TVX_TYPE_QUERY, &index));
  EXPECT_EQ (index, 1u);
  const TvxStructure *got_params = nullptr;
  EXPECT_EQ (tvx_query_parse_nth_allocation_meta (q, 0, &got_params), G_TYPE_OBJECT);
  ASSERT_NE (got_params, nullptr);
  // Compared by content, which leaves open whether the query keeps its own copy of the parameters.
  EXPECT_TRUE (tvx_structure_is_equal (got_params, params));
  EXPECT_FALSE (tvx_query_find_allocation_meta (q, G_TYPE_STRING, nullptr));

  g_autoptr (TvxQuery) u = tvx_query_new_uri ();
  g_autofree char *uri = nullptr;
  // The parsed string belongs to the caller, who frees it. This first call stores null, so the
  // second parse into the same variable loses no string.
  tvx_query_parse_uri (u, &uri);
  EXPECT_EQ (uri, nullptr);
  tvx_query_set_uri (u, "file:///tmp/a.ogg");
  tvx_query_parse_uri (u, &uri);
  EXPECT_STREQ (uri, "file:///tmp/a.ogg");

  g_autoptr (TvxQuery) c = tvx_query_new_context ("display");
  const char *type = nullptr;
  // The context type is part of the question and is there at once; the context itself stays null
  // until set_context.
  EXPECT_TRUE (tvx_query_parse_context_type (c, &type));
  EXPECT_STREQ (type, "display");
  TvxContext *got_context = nullptr;
  tvx_query_parse_context (c, &got_context);
  EXPECT_EQ (got_context, nullptr);
  g_autoptr (TvxContext) context = tvx_context_new ("display", TRUE);
  // The structure is filled before the context goes into the query. The field list must end with a
  // null pointer.
  tvx_structure_set (tvx_context_writable_structure (context), "handle", G_TYPE_INT, 7, nullptr);
  tvx_query_set_context (c, context);
  tvx_query_parse_context (c, &got_context);
  EXPECT_EQ (got_context, context);
  g_autofree char *ctext = tvx_structure_to_string (tvx_query_get_structure (c));
  // A context nested in a structure is written as a quoted string that holds its type, its
  // persistence and its own structure.
  EXPECT_STREQ (ctext, "context, context-type=(string)display, "
                       "context=(TvxContext)\"display (persistent): context, handle=(int)7;\";");

  g_autoptr (TvxQuery) b = tvx_query_new_bitrate ();
  guint br = 1;
  tvx_query_parse_bitrate (b, &br);
  EXPECT_EQ (br, 0u);
  tvx_query_set_bitrate (b, 128000);
  tvx_query_parse_bitrate (b, &br);
  EXPECT_EQ (br, 128000u);
}

TEST (TvxQuery, CopyKeepsAnswerAndIsIndependent)
{
  g_autoptr (TvxQuery) q = tvx_query_new_position (TVX_FORMAT_TIME);
  tvx_query_set_position (q, TVX_FORMAT_TIME, 5);
  // This is a second reference to the same query, not a copy. With two holders neither may write.
  TvxQuery *shared = tvx_query_ref (q);
  EXPECT_FALSE (tvx_query_is_writable (shared));
  // The reference in `shared` is given up in exchange for the copy, so the single unref below
  // balances it and `q` keeps its own.
  shared = tvx_query_make_writable (shared);
  ASSERT_NE (shared, q);
  tvx_query_set_position (shared, TVX_FORMAT_TIME, 6);
  gint64 a, b;
  tvx_query_parse_position (q, nullptr, &a);
  tvx_query_parse_position (shared, nullptr, &b);
  // The copy started from the answer 5 and was then set to 6; the original must not follow.
  EXPECT_EQ (a, 5);
  EXPECT_EQ (b, 6);
  tvx_query_unref (shared);
  EXPECT_TRUE (tvx_query_has_name (q, "position"));
  g_autoptr (TvxQuery) drain = tvx_query_new_drain ();
  // A drain query has no structure at all, so callers of get_structure have to expect null.
  EXPECT_EQ (tvx_query_get_structure (drain), nullptr);
}
