/* Events: the type table (names, directions, flags, sticky order), seqnums,
 * structures and the constructor/parser round trip of every type. */
#include <gtest/gtest.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-glue.hh>

#include <set>
#include <string>

namespace {

// The values are bits, so BOTH (3) is UP (1) | DOWN (2) and one mask test per direction covers all
// three cases.
enum Dir { UP = 1, DOWN = 2, BOTH = 3 };

// One row of expectations for an event type. dir is an int because it is used as a mask of Dir
// bits.
struct TypeCase {
  TvxEventType type;
  const char *name;
  int dir;
  bool serialized, sticky, sticky_multi;
};

// Sticky and serialized are independent: instant-rate-change is sticky but not serialized, and gap
// is the reverse. Rows marked sticky_multi are also sticky, and the rows that go upstream alone
// have all three booleans false. A new row is picked up by the parameterized test and by the check
// for distinct names.
const TypeCase type_cases[] = {
  { TVX_EVENT_FLUSH_START, "flush-start", BOTH, false, false, false },
  { TVX_EVENT_FLUSH_STOP, "flush-stop", BOTH, true, false, false },
  { TVX_EVENT_STREAM_START, "stream-start", DOWN, true, true, false },
  { TVX_EVENT_CAPS, "caps", DOWN, true, true, false },
  { TVX_EVENT_SEGMENT, "segment", DOWN, true, true, false },
  { TVX_EVENT_STREAM_COLLECTION, "stream-collection", DOWN, true, true, true },
  { TVX_EVENT_TAG, "tag", DOWN, true, true, true },
  { TVX_EVENT_BUFFERSIZE, "buffersize", DOWN, true, true, false },
  { TVX_EVENT_SINK_MESSAGE, "sink-message", DOWN, true, true, true },
  { TVX_EVENT_STREAM_GROUP_DONE, "stream-group-done", DOWN, true, true, false },
  { TVX_EVENT_EOS, "eos", DOWN, true, true, false },
  { TVX_EVENT_TOC, "toc", DOWN, true, true, true },
  { TVX_EVENT_PROTECTION, "protection", DOWN, true, true, true },
  { TVX_EVENT_SEGMENT_DONE, "segment-done", DOWN, true, false, false },
  { TVX_EVENT_GAP, "gap", DOWN, true, false, false },
  { TVX_EVENT_INSTANT_RATE_CHANGE, "instant-rate-change", DOWN, false, true, false },
  { TVX_EVENT_QOS, "qos", UP, false, false, false },
  { TVX_EVENT_SEEK, "seek", UP, false, false, false },
  { TVX_EVENT_NAVIGATION, "navigation", UP, false, false, false },
  { TVX_EVENT_LATENCY, "latency", UP, false, false, false },
  { TVX_EVENT_STEP, "step", UP, false, false, false },
  { TVX_EVENT_RECONFIGURE, "reconfigure", UP, false, false, false },
  { TVX_EVENT_TOC_SELECT, "toc-select", UP, false, false, false },
  { TVX_EVENT_SELECT_STREAMS, "select-streams", UP, false, false, false },
  { TVX_EVENT_INSTANT_RATE_SYNC_TIME, "instant-rate-sync-time", UP, false, false, false },
  { TVX_EVENT_CUSTOM_UPSTREAM, "custom-upstream", UP, false, false, false },
  { TVX_EVENT_CUSTOM_DOWNSTREAM, "custom-downstream", DOWN, true, false, false },
  { TVX_EVENT_CUSTOM_DOWNSTREAM_OOB, "custom-downstream-oob", DOWN, false, false, false },
  { TVX_EVENT_CUSTOM_DOWNSTREAM_STICKY, "custom-downstream-sticky", DOWN, true, true, true },
  { TVX_EVENT_CUSTOM_BOTH, "custom-both", BOTH, true, false, false },
  { TVX_EVENT_CUSTOM_BOTH_OOB, "custom-both-oob", BOTH, false, false, false },
};

// The fixture holds no state of its own; each run reads its row through GetParam.
class EventTypes : public testing::TestWithParam<TypeCase> {};

// Returns the event's structure as text, or null if the event has none. The text is newly
// allocated and the caller must free it, which the tests do with g_autofree.
char *
structure_text (TvxEvent *event)
{
  const TvxStructure *s = tvx_event_get_structure (event);
  return s ? tvx_structure_to_string (s) : nullptr;
}

} // namespace

// Runs once per row of type_cases and compares the name, the macros on a live event and the
// registered enum value with that row.
TEST_P (EventTypes, NameFlagsAndMacros)
{
  const TypeCase &c = GetParam ();
  EXPECT_STREQ (tvx_event_type_get_name (c.type), c.name);
  EXPECT_EQ (tvx_event_type_to_quark (c.type), g_quark_from_string (c.name));
  // A null structure is enough here, because direction and flags depend on the type and not on the
  // contents.
  g_autoptr (TvxEvent) ev = tvx_event_new_custom (c.type, nullptr);
  EXPECT_EQ (TVX_EVENT_TYPE (ev), c.type);
  // The mask result is turned into a bool before the comparison. For a BOTH row, 3 & UP is 1 and 3
  // & DOWN is 2, so both directions are expected to be true.
  EXPECT_EQ (TVX_EVENT_IS_UPSTREAM (ev), (c.dir & UP) != 0);
  EXPECT_EQ (TVX_EVENT_IS_DOWNSTREAM (ev), (c.dir & DOWN) != 0);
  EXPECT_EQ (TVX_EVENT_IS_SERIALIZED (ev), c.serialized);
  EXPECT_EQ (TVX_EVENT_IS_STICKY (ev), c.sticky);
  EXPECT_EQ (TVX_EVENT_IS_STICKY_MULTI (ev), c.sticky_multi);
  TvxEventTypeFlags flags = tvx_event_type_get_flags (c.type);
  // The double negation reduces the masked bit to true or false, so it can be compared with the
  // bool in the row.
  EXPECT_EQ (!!(flags & TVX_EVENT_TYPE_STICKY), c.sticky);
  /* the enum GType knows the type under its dashed nick */
  GEnumClass *klass = static_cast<GEnumClass *> (g_type_class_ref (TVX_TYPE_EVENT_TYPE));
  // GLib returns null for a value that is not registered, so the assertion has to come before
  // value_nick is read.
  GEnumValue *v = g_enum_get_value (klass, c.type);
  ASSERT_NE (v, nullptr);
  EXPECT_STREQ (v->value_nick, c.name);
  // v points into the class's value table, so the reference is dropped after the last use of v.
  g_type_class_unref (klass);
}

INSTANTIATE_TEST_SUITE_P (Table, EventTypes, testing::ValuesIn (type_cases));

TEST (TvxEvent, TypeNamesAreDistinctAndUnknownIsNamed)
{
  std::set<std::string> names;
  // insert reports false in second when the name is already in the set, so a duplicate fails at
  // the row that repeats it.
  for (const auto &c : type_cases)
    EXPECT_TRUE (names.insert (c.name).second) << c.name;
  EXPECT_STREQ (tvx_event_type_get_name (TVX_EVENT_UNKNOWN), "unknown");
  // A number outside the table falls back to the same name as TVX_EVENT_UNKNOWN and not to null.
  EXPECT_STREQ (tvx_event_type_get_name ((TvxEventType) 12345), "unknown");
  EXPECT_STREQ (g_type_name (TVX_TYPE_EVENT_TYPE), "TvxEventType");
  EXPECT_STREQ (g_type_name (TVX_TYPE_EVENT), "TvxEvent");
}

TEST (TvxEvent, StickyOrder)
{
  // The order is a ranking of its own and not the row order of type_cases: instant-rate-change has
  // to come right after segment here, though it stands below eos in that table.
  const TvxEventType order[] = { TVX_EVENT_STREAM_START, TVX_EVENT_CAPS, TVX_EVENT_SEGMENT,
                                 TVX_EVENT_INSTANT_RATE_CHANGE, TVX_EVENT_STREAM_COLLECTION, TVX_EVENT_TAG,
                                 TVX_EVENT_EOS };
  // Comparing neighbours is enough, because a strict less-than carries over from pair to pair. The
  // loop starts at 1 so that i - 1 is valid, which gives six comparisons for seven types.
  for (size_t i = 1; i < G_N_ELEMENTS (order); i++)
    EXPECT_LT (tvx_event_type_to_sticky_ordering (order[i - 1]), tvx_event_type_to_sticky_ordering (order[i]))
        << tvx_event_type_get_name (order[i]);
}

TEST (TvxEvent, SeqnumFreshKeptByCopiesSettable)
{
  g_autoptr (TvxEvent) a = tvx_event_new_eos ();
  g_autoptr (TvxEvent) b = tvx_event_new_eos ();
  // A new event must have a nonzero number, and two events made one after the other must differ.
  EXPECT_NE (TVX_EVENT_SEQNUM (a), 0u);
  EXPECT_NE (TVX_EVENT_SEQNUM (b), 0u);
  EXPECT_NE (TVX_EVENT_SEQNUM (a), TVX_EVENT_SEQNUM (b));
  // The offset is set before the copy is made, so the copy can show that it takes over this field
  // along with the seqnum.
  tvx_event_set_running_time_offset (a, -42);
  g_autoptr (TvxEvent) copy = tvx_event_copy (a);
  EXPECT_EQ (tvx_event_get_seqnum (copy), tvx_event_get_seqnum (a));
  EXPECT_EQ (tvx_event_get_running_time_offset (copy), -42);
  /* the framework lets a wrong seqnum through: checks must be able to see it */
  tvx_event_set_seqnum (copy, 0);
  EXPECT_EQ (tvx_event_get_seqnum (copy), 0u);
  // The copy is an event of its own, so the new number must not show up in a.
  tvx_event_set_seqnum (copy, 7);
  EXPECT_EQ (TVX_EVENT_SEQNUM (copy), 7u);
  EXPECT_NE (TVX_EVENT_SEQNUM (a), 7u);
}

TEST (TvxEvent, StructureNamedAfterTypeAndCopyOnWrite)
{
  // TRUE is stored as the field reset-time, which the copy-on-write part below changes in one of
  // two events.
  g_autoptr (TvxEvent) ev = tvx_event_new_flush_stop (TRUE);
  EXPECT_TRUE (tvx_event_has_name (ev, "flush-stop"));
  g_autoptr (TvxEvent) eos = tvx_event_new_eos ();
  // An eos event starts without a structure, so it has no name to match, not even that of its own
  // type. Asking for a writable structure creates one named after the type, and from then on the
  // name matches.
  EXPECT_EQ (tvx_event_get_structure (eos), nullptr);
  EXPECT_FALSE (tvx_event_has_name (eos, "eos"));
  TvxStructure *s = tvx_event_writable_structure (eos);
  ASSERT_NE (s, nullptr);
  EXPECT_TRUE (tvx_event_has_name (eos, "eos"));

  // shared is the same event as ev with a second reference, and that second reference is what
  // makes it not writable.
  TvxEvent *shared = tvx_event_ref (ev);
  EXPECT_FALSE (tvx_event_is_writable (shared));
  // make_writable uses up the reference it is given and, as ev still holds another, returns a
  // separate copy. The result must replace the old pointer, and it is released at the end of this
  // block.
  shared = tvx_event_make_writable (shared);
  ASSERT_NE (shared, ev);
  // The change goes to the copy alone: ev must still parse as TRUE and shared as FALSE.
  tvx_structure_set (tvx_event_writable_structure (shared), "reset-time", G_TYPE_BOOLEAN, FALSE, nullptr);
  gboolean reset = FALSE;
  // reset starts as FALSE, so TRUE can come only from the event. The second parse then starts from
  // TRUE and has to turn it back to FALSE.
  tvx_event_parse_flush_stop (ev, &reset);
  EXPECT_TRUE (reset);
  tvx_event_parse_flush_stop (shared, &reset);
  EXPECT_FALSE (reset);
  tvx_event_unref (shared);

  // The structure is handed over to the event and not freed here. Its name, and not the event
  // type, is what tvx_event_has_name compares.
  g_autoptr (TvxEvent) custom = tvx_event_new_custom (TVX_EVENT_CUSTOM_DOWNSTREAM,
                                                      tvx_structure_new_from_string ("app/x-marker, n=(int)3"));
  EXPECT_TRUE (tvx_event_has_name (custom, "app/x-marker"));
}

TEST (TvxEvent, SeekRoundTripAndText)
{
  g_autoptr (TvxEvent) ev =
      tvx_event_new_seek (1.0, TVX_FORMAT_TIME, (TvxSeekFlags) (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE),
                          TVX_SEEK_TYPE_SET, 0, TVX_SEEK_TYPE_NONE, -1);
  // The text is kept for the whole test, because the event is rebuilt from it at the end.
  g_autofree char *text = structure_text (ev);
  // The full text is compared, so field names, their order and their types are all fixed. Enum
  // values are written as nicks, and combined flags are joined with a plus sign.
  EXPECT_STREQ (text, "seek, rate=(double)1, format=(TvxFormat)time, flags=(TvxSeekFlags)flush+accurate, "
                      "start-type=(TvxSeekType)set, start=(int64)0, stop-type=(TvxSeekType)none, stop=(int64)-1;");
  gdouble rate;
  TvxFormat format;
  TvxSeekFlags flags;
  TvxSeekType start_type, stop_type;
  gint64 start, stop;
  tvx_event_parse_seek (ev, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  EXPECT_EQ (rate, 1.0);
  EXPECT_EQ (format, TVX_FORMAT_TIME);
  EXPECT_EQ (flags, TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE);
  EXPECT_EQ (start_type, TVX_SEEK_TYPE_SET);
  EXPECT_EQ (start, 0);
  EXPECT_EQ (stop_type, TVX_SEEK_TYPE_NONE);
  EXPECT_EQ (stop, -1);
  // The start value 1 shows that the parser writes a 0 when no interval was set, and does not
  // leave the variable as it was.
  TvxClockTime interval = 1;
  tvx_event_parse_seek_trickmode_interval (ev, &interval);
  EXPECT_EQ (interval, 0u);
  tvx_event_set_seek_trickmode_interval (ev, 5 * TVX_SECOND);
  tvx_event_parse_seek_trickmode_interval (ev, &interval);
  EXPECT_EQ (interval, 5 * TVX_SECOND);

  /* an event read back from its own text parses the same */
  g_autoptr (TvxEvent) back = tvx_event_new_custom (TVX_EVENT_SEEK, tvx_structure_new_from_string (text));
  tvx_event_parse_seek (back, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  // The text holds "flush+accurate", so reading it back has to turn the nicks into the same mask
  // of two bits.
  EXPECT_EQ (flags, TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE);
  EXPECT_EQ (format, TVX_FORMAT_TIME);
  EXPECT_EQ (stop, -1);
}

TEST (TvxEvent, StreamStartRoundTrip)
{
  g_autoptr (TvxEvent) ev = tvx_event_new_stream_start ("src/audio_0");
  const char *id = nullptr;
  // id points to a string that the event owns. It is not freed here and must not be used after the
  // event is gone.
  tvx_event_parse_stream_start (ev, &id);
  EXPECT_STREQ (id, "src/audio_0");
  guint group = 0;
  // The group id is optional, and the return value tells whether it was set: FALSE before the
  // setter and TRUE with 17 after it.
  EXPECT_FALSE (tvx_event_parse_group_id (ev, &group));
  tvx_event_set_group_id (ev, 17);
  EXPECT_TRUE (tvx_event_parse_group_id (ev, &group));
  EXPECT_EQ (group, 17u);
  // Two flags are combined to show that the whole mask is kept and not just one bit.
  tvx_event_set_stream_flags (ev, (TvxStreamFlags) (TVX_STREAM_FLAG_SPARSE | TVX_STREAM_FLAG_SELECT));
  TvxStreamFlags flags;
  tvx_event_parse_stream_flags (ev, &flags);
  EXPECT_EQ (flags, TVX_STREAM_FLAG_SPARSE | TVX_STREAM_FLAG_SELECT);

  // An event with no stream attached yields null here, so a caller has to check the pointer before
  // using it.
  TvxStream *parsed = nullptr;
  tvx_event_parse_stream (ev, &parsed);
  EXPECT_EQ (parsed, nullptr);
  auto stream = tvx::sink_ref (tvx_stream_new ("src/audio_0", nullptr, TVX_STREAM_TYPE_AUDIO, TVX_STREAM_FLAG_NONE));
  tvx_event_set_stream (ev, stream.get ());
  // The parser returns the same stream object with a reference for the caller, which is dropped
  // below. This differs from the stream id above, which is borrowed.
  tvx_event_parse_stream (ev, &parsed);
  EXPECT_EQ (parsed, stream.get ());
  g_object_unref (parsed);
}

TEST (TvxEvent, CapsSegmentTagRoundTrips)
{
  g_autoptr (TvxCaps) caps = tvx_caps_from_string ("video/x-raw, format=(string)I420");
  g_autoptr (TvxEvent) caps_ev = tvx_event_new_caps (caps);
  TvxCaps *got_caps = nullptr;
  // The caps stay owned by the event, so got_caps is not released here.
  tvx_event_parse_caps (caps_ev, &got_caps);
  EXPECT_TRUE (tvx_caps_is_equal (got_caps, caps));

  TvxSegment segment;
  tvx_segment_init (&segment, TVX_FORMAT_TIME);
  segment.start = 5 * TVX_SECOND;
  segment.rate = 2.0;
  g_autoptr (TvxEvent) seg_ev = tvx_event_new_segment (&segment);
  const TvxSegment *got_seg = nullptr;
  // The event keeps its own copy of the segment, so the address differs while the contents match.
  // got_seg points to that copy and is good for as long as seg_ev lives.
  tvx_event_parse_segment (seg_ev, &got_seg);
  ASSERT_NE (got_seg, nullptr);
  EXPECT_NE (got_seg, &segment);
  EXPECT_TRUE (tvx_segment_is_equal (got_seg, &segment));
  TvxSegment copied;
  // This variant fills storage owned by the caller, so the result does not depend on the event's
  // lifetime.
  tvx_event_copy_segment (seg_ev, &copied);
  EXPECT_TRUE (tvx_segment_is_equal (&copied, &segment));

  TvxTagList *tags = tvx_tag_list_new (TVX_TAG_TITLE, "T", nullptr);
  // The event takes over the tag list, so tags is not released here, and parsing returns the very
  // same pointer.
  g_autoptr (TvxEvent) tag_ev = tvx_event_new_tag (tags);
  TvxTagList *got_tags = nullptr;
  tvx_event_parse_tag (tag_ev, &got_tags);
  EXPECT_EQ (got_tags, tags);
  g_autofree char *text = structure_text (tag_ev);
  // The tag list is a nested value: it is written as a quoted string with its own closing
  // semicolon inside the quotes, followed by the one that ends the structure.
  EXPECT_STREQ (text, "tag, taglist=(taglist)\"taglist, title=(string)T;\";");
}

TEST (TvxEvent, ScalarRoundTrips)
{
  {
    // Minimum and maximum differ, so a parser that swapped them would fail.
    g_autoptr (TvxEvent) ev = tvx_event_new_buffer_size (TVX_FORMAT_BYTES, 10, 100, TRUE);
    TvxFormat f;
    gint64 mn, mx;
    gboolean async;
    tvx_event_parse_buffer_size (ev, &f, &mn, &mx, &async);
    EXPECT_EQ (f, TVX_FORMAT_BYTES);
    EXPECT_EQ (mn, 10);
    EXPECT_EQ (mx, 100);
    EXPECT_TRUE (async);
  }
  {
    g_autoptr (TvxEvent) ev = tvx_event_new_stream_group_done (9);
    guint g;
    tvx_event_parse_stream_group_done (ev, &g);
    EXPECT_EQ (g, 9u);
  }
  {
    g_autoptr (TvxEvent) ev = tvx_event_new_segment_done (TVX_FORMAT_TIME, 77);
    TvxFormat f;
    gint64 pos;
    tvx_event_parse_segment_done (ev, &f, &pos);
    EXPECT_EQ (f, TVX_FORMAT_TIME);
    EXPECT_EQ (pos, 77);
  }
  {
    // A gap may have no known duration. TVX_CLOCK_TIME_NONE has to come back unchanged and not as
    // a computed time.
    g_autoptr (TvxEvent) ev = tvx_event_new_gap (TVX_SECOND, TVX_CLOCK_TIME_NONE);
    TvxClockTime ts, dur;
    tvx_event_parse_gap (ev, &ts, &dur);
    EXPECT_EQ (ts, TVX_SECOND);
    EXPECT_EQ (dur, TVX_CLOCK_TIME_NONE);
    TvxGapFlags gf;
    // Gap flags are set apart from the constructor, and gf has no start value, so the parser must
    // write NONE itself when they were not set.
    tvx_event_parse_gap_flags (ev, &gf);
    EXPECT_EQ (gf, TVX_GAP_FLAG_NONE);
    tvx_event_set_gap_flags (ev, TVX_GAP_FLAG_MISSING_DATA);
    tvx_event_parse_gap_flags (ev, &gf);
    EXPECT_EQ (gf, TVX_GAP_FLAG_MISSING_DATA);
  }
  {
    g_autoptr (TvxEvent) ev = tvx_event_new_instant_rate_change (0.5, TVX_SEGMENT_FLAG_TRICKMODE);
    gdouble r;
    TvxSegmentFlags f;
    tvx_event_parse_instant_rate_change (ev, &r, &f);
    EXPECT_EQ (r, 0.5);
    EXPECT_EQ (f, TVX_SEGMENT_FLAG_TRICKMODE);
  }
  {
    // The time difference is signed, and a negative one such as -20 has to survive the round trip.
    g_autoptr (TvxEvent) ev = tvx_event_new_qos (TVX_QOS_TYPE_UNDERFLOW, 0.75, -20, 3 * TVX_SECOND);
    TvxQOSType t;
    gdouble p;
    TvxClockTimeDiff diff;
    TvxClockTime ts;
    tvx_event_parse_qos (ev, &t, &p, &diff, &ts);
    EXPECT_EQ (t, TVX_QOS_TYPE_UNDERFLOW);
    EXPECT_EQ (p, 0.75);
    EXPECT_EQ (diff, -20);
    EXPECT_EQ (ts, 3 * TVX_SECOND);
    /* the running-time offset moves the time the event refers to */
    tvx_event_set_running_time_offset (ev, -(gint64) TVX_SECOND);
    // Null is accepted for results that are not wanted. The stored timestamp of 3 s and the offset
    // of -1 s give the 2 s expected below.
    tvx_event_parse_qos (ev, nullptr, nullptr, nullptr, &ts);
    EXPECT_EQ (ts, 2 * TVX_SECOND);
  }
  {
    g_autoptr (TvxEvent) ev = tvx_event_new_latency (40 * TVX_MSECOND);
    TvxClockTime l;
    tvx_event_parse_latency (ev, &l);
    EXPECT_EQ (l, 40 * TVX_MSECOND);
  }
  {
    // The two booleans differ, so mixing them up would show.
    g_autoptr (TvxEvent) ev = tvx_event_new_step (TVX_FORMAT_BUFFERS, 3, 1.5, TRUE, FALSE);
    TvxFormat f;
    guint64 amount;
    gdouble rate;
    gboolean flush, inter;
    tvx_event_parse_step (ev, &f, &amount, &rate, &flush, &inter);
    EXPECT_EQ (f, TVX_FORMAT_BUFFERS);
    EXPECT_EQ (amount, 3u);
    EXPECT_EQ (rate, 1.5);
    EXPECT_TRUE (flush);
    EXPECT_FALSE (inter);
  }
  {
    g_autoptr (TvxEvent) ev = tvx_event_new_toc_select ("chapter-2");
    g_autofree char *uid = nullptr;
    // uid is a copy that belongs to the caller and is freed by g_autofree, unlike the borrowed
    // stream id of a stream-start event.
    tvx_event_parse_toc_select (ev, &uid);
    EXPECT_STREQ (uid, "chapter-2");
  }
  {
    // The two running times are 1 s and 2 s, so the test also fixes the order in which they are
    // returned.
    g_autoptr (TvxEvent) ev = tvx_event_new_instant_rate_sync_time (2.0, TVX_SECOND, 2 * TVX_SECOND);
    gdouble r;
    TvxClockTime rt, urt;
    tvx_event_parse_instant_rate_sync_time (ev, &r, &rt, &urt);
    EXPECT_EQ (r, 2.0);
    EXPECT_EQ (rt, TVX_SECOND);
    EXPECT_EQ (urt, 2 * TVX_SECOND);
  }
}

TEST (TvxEvent, ObjectCarryingRoundTrips)
{
  {
    GList *ids = g_list_append (g_list_append (nullptr, (gpointer) "a"), (gpointer) "b");
    g_autoptr (TvxEvent) ev = tvx_event_new_select_streams (ids);
    // The list is freed before the event is parsed, so the event cannot depend on it. g_list_free
    // releases the nodes alone, which is right for string literals.
    g_list_free (ids);
    GList *got = nullptr;
    tvx_event_parse_select_streams (ev, &got);
    // The length is asserted first because the lines below follow got->next.
    ASSERT_EQ (g_list_length (got), 2u);
    EXPECT_STREQ ((const char *) got->data, "a");
    EXPECT_STREQ ((const char *) got->next->data, "b");
    // The parsed list and its strings are copies owned by the caller, so both the nodes and the
    // strings have to be freed.
    g_list_free_full (got, g_free);
  }
  {
    auto collection = tvx::sink_ref (tvx_stream_collection_new ("upstream"));
    g_autoptr (TvxEvent) ev = tvx_event_new_stream_collection (collection.get ());
    TvxStreamCollection *got = nullptr;
    // The same object comes back with an extra reference, which is released separately from the
    // one that collection holds.
    tvx_event_parse_stream_collection (ev, &got);
    EXPECT_EQ (got, collection.get ());
    g_object_unref (got);
  }
  {
    TvxMessage *msg = tvx_message_new_eos (nullptr);
    // The event is named after the first argument and not after its type, which is how sink
    // messages of different kinds can be told apart.
    g_autoptr (TvxEvent) ev = tvx_event_new_sink_message ("my-message", msg);
    EXPECT_TRUE (tvx_event_has_name (ev, "my-message"));
    TvxMessage *got = nullptr;
    tvx_event_parse_sink_message (ev, &got);
    EXPECT_EQ (got, msg);
    tvx_message_unref (got);
  }
  {
    g_autoptr (TvxStructure) toc = tvx_structure_new_from_string ("toc, entries=(int)2");
    g_autoptr (TvxEvent) ev = tvx_event_new_toc (toc, TRUE);
    TvxStructure *got = nullptr;
    gboolean updated = FALSE;
    // The event keeps its own copy of the structure: toc is still freed by its g_autoptr, and got
    // is a further copy that is freed by hand. This is why the contents are compared and not the
    // pointers.
    tvx_event_parse_toc (ev, &got, &updated);
    ASSERT_NE (got, nullptr);
    EXPECT_TRUE (tvx_structure_is_equal (got, toc));
    EXPECT_TRUE (updated);
    tvx_structure_free (got);
  }
  {
    g_autoptr (TvxBuffer) data = tvx_buffer_new_allocate (nullptr, 4, nullptr);
    g_autoptr (TvxEvent) ev = tvx_event_new_protection ("sys-id", data, "demuxer");
    const char *sys = nullptr, *origin = nullptr;
    TvxBuffer *got = nullptr;
    // All three results are borrowed from the event. The buffer is the same object and not a copy,
    // and got must not be unreferenced here.
    tvx_event_parse_protection (ev, &sys, &got, &origin);
    EXPECT_STREQ (sys, "sys-id");
    EXPECT_EQ (got, data);
    EXPECT_STREQ (origin, "demuxer");
  }
  {
    // The event takes the structure over and answers to that structure's name.
    g_autoptr (TvxEvent) ev = tvx_event_new_navigation (tvx_structure_new_from_string ("application/x-nav, key=a"));
    EXPECT_TRUE (tvx_event_has_name (ev, "application/x-nav"));
  }
}
