/* TvxBaseSrc through a test push source: the order of the stream's first
 * events, num-buffers and EOS seqnums, DISCONT marking, flushing and
 * non-flushing seeks, live sources, errors from create and from refused
 * caps, and EOS sent to the element while it prerolls or streams. */
#include "tavrix/base/tvx-base-test-support.hh"
#include "support/tvx-deadline.hh"

#include <tvx/tvx-bin.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-element-link.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-structure.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <unistd.h>

namespace {

using basetest::Recorder;

// Fixture for one source with no pipeline around it. The source is linked to the pad of rec and
// posts on a bus of its own, so a test sees both what is pushed and what is posted. TearDown then
// checks that nothing still holds the source.
class BaseSrc : public testing::Test {
protected:
  static void SetUpTestSuite () { basetest::init_framework (); }

  // Links the source and activates the recording pad before any state change, so that the stream's
  // first events are already recorded. Passing TVX_STATE_NULL leaves the source idle, for tests
  // that must set a field, a live flag or a query function before the streaming thread runs.
  void
  start (gint num_buffers, TvxState state = TVX_STATE_PAUSED)
  {
    src = basetest::make_src (num_buffers);
    bus = tvx::take_ref (tvx_bus_new ());
    tvx_element_set_bus (src.get (), bus.get ());
    ASSERT_EQ (tvx_pad_link (tvx_base_src_get_pad (TVX_BASE_SRC (src.get ())), rec.pad), TVX_PAD_LINK_OK);
    tvx_pad_set_active (rec.pad, TRUE);
    if (state != TVX_STATE_NULL)
      tvx_element_set_state (src.get (), state);
  }

  void
  TearDown () override
  {
    // A test that never made a source has nothing to stop or to check for leaks.
    if (src) {
      // The source goes to NULL while the pad is still linked and active, so streaming ends before
      // the link under it is taken apart.
      EXPECT_EQ (tvx_element_set_state (src.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
      tvx_pad_set_active (rec.pad, FALSE);
      tvx_pad_unlink (tvx_base_src_get_pad (TVX_BASE_SRC (src.get ())), rec.pad);
      // The weak reference doesn't keep the source alive. After the bus and the fixture let go, it
      // must read as null; a non-null result means that something still owns a reference.
      GWeakRef weak;
      g_weak_ref_init (&weak, src.get ());
      tvx_element_set_bus (src.get (), nullptr);
      tvx_bus_set_flushing (bus.get (), TRUE); /* queued messages hold the source */
      src.reset ();
      GObject *alive = static_cast<GObject *> (g_weak_ref_get (&weak));
      EXPECT_EQ (alive, nullptr);
      // g_weak_ref_get gave a strong reference, which has to be dropped again even when the check
      // failed.
      if (alive)
        g_object_unref (alive);
      g_weak_ref_clear (&weak);
    }
  }

  // Seeks to start at normal rate with an open end and reports the seek's seqnum, by which tests
  // find the flushes, SEGMENT or EOS that the seek caused. Returns what the element answered.
  bool
  seek (TvxSeekFlags flags, TvxClockTime start, guint32 *seqnum)
  {
    // The event is not used or unreffed after the send, so its seqnum has to be read before.
    TvxEvent *ev = tvx_event_new_seek (1.0, TVX_FORMAT_TIME, flags, TVX_SEEK_TYPE_SET, gint64 (start),
                                       TVX_SEEK_TYPE_NONE, -1);
    *seqnum = tvx_event_get_seqnum (ev);
    return tvx_element_send_event (src.get (), ev);
  }

  // Declared first and so destroyed last: the pad that the source was linked to outlives the
  // source and the bus.
  Recorder rec;
  tvx::RefPtr<TvxElement> src;
  tvx::RefPtr<TvxBus> bus;
};

TEST_F (BaseSrc, StreamStartsWithStickyEventsThenEndsWithTheSegmentSeqnum)
{
  start (3);
  ASSERT_TRUE (rec.wait_for ("eos"));
  auto items = rec.snapshot ();
  std::vector<std::string> expected = { "stream-start", "caps", "segment", "buffer", "buffer", "buffer", "eos" };
  // The exact list is asserted first because the checks below use fixed indexes: 2 is the segment,
  // 3 to 5 are the buffers and 6 is the EOS.
  ASSERT_EQ (basetest::names (items), expected);
  EXPECT_TRUE (items[3].discont);
  EXPECT_FALSE (items[4].discont);
  EXPECT_FALSE (items[5].discont);
  EXPECT_EQ (items[3].pts, 0u);
  // Timestamps advance by one frame per buffer from 0, so the third buffer starts at 2 * kFrame.
  EXPECT_EQ (items[5].pts, 2 * basetest::kFrame);
  EXPECT_EQ (items[6].seqnum, items[2].seqnum);
  EXPECT_EQ (items[2].segment.format, TVX_FORMAT_TIME);

  g_autoptr (TvxCaps) caps = tvx_pad_get_current_caps (rec.pad);
  ASSERT_NE (caps, nullptr);
  g_autofree char *text = tvx_caps_to_string (caps);
  EXPECT_STREQ (text, "test/x-data");
  g_autofree char *id = tvx_pad_get_stream_id (rec.pad);
  EXPECT_NE (id, nullptr);
}

TEST_F (BaseSrc, ZeroBuffersGivesEosAtOnce)
{
  start (0);
  ASSERT_TRUE (rec.wait_for ("eos"));
  // Even a stream without data sends its caps and segment ahead of the EOS.
  std::vector<std::string> expected = { "stream-start", "caps", "segment", "eos" };
  EXPECT_EQ (basetest::names (rec.snapshot ()), expected);
}

/* Flushing seeks: FLUSH_START, FLUSH_STOP and the SEGMENT carry the seek's
 * seqnum, an accurate seek's segment has time = start, and the first buffer
 * after the flush is DISCONT. Non-flushing seeks only bring a new SEGMENT. */
struct SeekCase {
  TvxSeekFlags flags;
  // Must agree with the FLUSH bit in flags: it decides how the test brings the source to the seek
  // and whether flush events are looked for.
  bool flushes;
};
class BaseSrcSeek : public BaseSrc, public testing::WithParamInterface<SeekCase> {};

TEST_P (BaseSrcSeek, SeqnumsSegmentAndDiscont)
{
  const bool flushes = GetParam ().flushes;
  /* a flushing seek restarts a source that ended; a non-flushing one is done
   * while it streams */
  rec.eos_after = flushes ? 2 : -1;
  // No limit on the buffers here, so the EOS awaited in the flushing cases comes from
  // rec.eos_after, which is set before the streaming thread starts.
  start (-1);
  ASSERT_TRUE (rec.wait_for (flushes ? "eos" : "buffer"));
  guint32 seqnum;
  const TvxClockTime target = 500 * TVX_MSECOND;
  ASSERT_TRUE (seek (GetParam ().flags, target, &seqnum));
  // Finds the SEGMENT that this seek caused, not the one from the start of the stream. Without a
  // match it returns the list's size, which makes the counting loop below run zero times and the
  // wait go on.
  auto segment_at = [seqnum] (const std::vector<basetest::Item> &items) -> size_t {
    for (size_t i = 0; i < items.size (); i++)
      if (items[i].what == "segment" && items[i].seqnum == seqnum)
        return i;
    return items.size ();
  };
  // Two buffers are needed after the segment: the first to show DISCONT, the second to show that
  // the mark is gone again.
  ASSERT_TRUE (rec.wait_until ([&] (const std::vector<basetest::Item> &items) {
    size_t at = segment_at (items);
    size_t buffers = 0;
    for (size_t i = at; i < items.size (); i++)
      buffers += items[i].what == "buffer";
    return buffers >= 2;
  }));
  // The source is stopped before the snapshot, so the checked list is the final one.
  tvx_element_set_state (src.get (), TVX_STATE_READY);
  auto items = rec.snapshot ();
  size_t at = segment_at (items);
  if (flushes) {
    std::vector<std::string> flush_events;
    // Looks only in front of the new segment: both flush events must come before it, once each and
    // in this order.
    for (size_t i = 0; i < at; i++) {
      if (items[i].what == "flush-start" || items[i].what == "flush-stop") {
        flush_events.push_back (items[i].what);
        EXPECT_EQ (items[i].seqnum, seqnum) << items[i].what;
      }
    }
    EXPECT_EQ (flush_events, (std::vector<std::string>{ "flush-start", "flush-stop" }));
  }
  EXPECT_EQ (items[at].segment.start, target);
  // The stream time is checked only for accurate seeks; the segment's start, just above, must
  // equal the target in the other cases too.
  if (GetParam ().flags & TVX_SEEK_FLAG_ACCURATE) {
    EXPECT_EQ (items[at].segment.time, target);
  }
  ASSERT_GT (items.size (), at + 2);
  EXPECT_EQ (items[at + 1].what, "buffer");
  // The jump to the target marks the buffer as discontinuous with or without a flush.
  EXPECT_TRUE (items[at + 1].discont);
  EXPECT_EQ (items[at + 1].pts, target);
  EXPECT_EQ (items[at + 2].what, "buffer");
  EXPECT_FALSE (items[at + 2].discont);
}

INSTANTIATE_TEST_SUITE_P (Flags, BaseSrcSeek, testing::Values (
    SeekCase{ TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE), true },
    SeekCase{ TVX_SEEK_FLAG_FLUSH, true },
    SeekCase{ TVX_SEEK_FLAG_NONE, false }));

TEST_F (BaseSrc, EosAfterAFlushingSeekCarriesTheSeekSeqnum)
{
  start (-1, TVX_STATE_NULL);
  // The limit must be in place before PAUSED starts the stream, or the first run could go past it.
  rec.eos_after = 1;
  tvx_element_set_state (src.get (), TVX_STATE_PAUSED);
  ASSERT_TRUE (rec.wait_for ("eos"));
  guint32 seqnum;
  ASSERT_TRUE (seek (TVX_SEEK_FLAG_FLUSH, 0, &seqnum));
  // The EOS of the first run is still in the record, so the wait is for a second one.
  ASSERT_TRUE (rec.wait_for ("eos", 2));
  auto items = rec.snapshot ();
  EXPECT_EQ (items.back ().what, "eos");
  // The second EOS ends the segment that the seek made, and so carries the seek's seqnum, not that
  // of the first segment.
  EXPECT_EQ (items.back ().seqnum, seqnum);
}

TEST_F (BaseSrc, AnswersDurationPositionAndSeeking)
{
  start (2);
  ASSERT_TRUE (rec.wait_for ("eos"));
  gint64 pos = -1;
  EXPECT_TRUE (tvx_element_query_position (src.get (), TVX_FORMAT_TIME, &pos));
  // The position is the end of the last buffer, not its start: two buffers start at 0 and kFrame,
  // and the answer is 2 * kFrame.
  EXPECT_EQ (pos, gint64 (2 * basetest::kFrame));
  g_autoptr (TvxQuery) q = tvx_query_new_seeking (TVX_FORMAT_TIME);
  ASSERT_TRUE (tvx_element_query (src.get (), q));
  gboolean seekable = FALSE;
  tvx_query_parse_seeking (q, nullptr, &seekable, nullptr, nullptr);
  EXPECT_TRUE (seekable);
  /* a format the source does not run in */
  EXPECT_FALSE (tvx_element_query_position (src.get (), TVX_FORMAT_PERCENT, &pos));

  gint64 duration = -1;
  // Until a duration is set the query fails, rather than answering with a made-up value.
  EXPECT_FALSE (tvx_element_query_duration (src.get (), TVX_FORMAT_TIME, &duration));
  tvx_base_src_set_duration (TVX_BASE_SRC (src.get ()), gint64 (TVX_SECOND));
  EXPECT_TRUE (tvx_element_query_duration (src.get (), TVX_FORMAT_TIME, &duration));
  EXPECT_EQ (duration, gint64 (TVX_SECOND));
  // Taken without a timeout, so the message must already be on the bus when
  // tvx_base_src_set_duration has returned.
  g_autoptr (TvxMessage) changed = tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_DURATION_CHANGED);
  EXPECT_NE (changed, nullptr);
  // The duration was given in the source's own format, TIME, and is not converted to bytes.
  EXPECT_FALSE (tvx_element_query_duration (src.get (), TVX_FORMAT_BYTES, &duration));
}

TEST_F (BaseSrc, LiveSourceGivesNoPrerollAndProducesInPlaying)
{
  start (2, TVX_STATE_NULL);
  // Set while the source is still in NULL, because the change to PAUSED already depends on it: a
  // live source answers NO_PREROLL there.
  tvx_base_src_set_live (TVX_BASE_SRC (src.get ()), TRUE);
  EXPECT_EQ (tvx_element_set_state (src.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_NO_PREROLL);
  for (const auto &i : rec.snapshot ())
    EXPECT_NE (i.what, "buffer");
  EXPECT_EQ (tvx_element_set_state (src.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  ASSERT_TRUE (rec.wait_for ("eos"));
  // Going back to PAUSED gives NO_PREROLL again, even though the stream has already ended.
  EXPECT_EQ (tvx_element_set_state (src.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_NO_PREROLL);
}

TEST_F (BaseSrc, LiveSourceStopsWhileWaitingForPlaying)
{
  start (-1, TVX_STATE_NULL);
  tvx_base_src_set_live (TVX_BASE_SRC (src.get ()), TRUE);
  EXPECT_EQ (tvx_element_set_state (src.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_NO_PREROLL);
  /* the streaming thread blocks in wait_playing; READY must release it */
  EXPECT_EQ (tvx_element_set_state (src.get (), TVX_STATE_READY), TVX_STATE_CHANGE_SUCCESS);
  // Releasing the wait must end the streaming thread without letting a buffer out on the way.
  for (const auto &i : rec.snapshot ())
    EXPECT_NE (i.what, "buffer");
}

TEST_F (BaseSrc, CreateErrorPostsErrorAndPushesEos)
{
  start (-1, TVX_STATE_NULL);
  // With fail_at 1 one buffer still gets out before create fails, which is why five items are
  // expected at the end and not four.
  reinterpret_cast<basetest::TestPushSrc *> (src.get ())->fail_at = 1;
  tvx_element_set_state (src.get (), TVX_STATE_PAUSED);
  ASSERT_TRUE (rec.wait_for ("eos"));
  // The EOS seen on the pad and the ERROR on the bus travel separately, so the message gets up to
  // five seconds of its own.
  g_autoptr (TvxMessage) msg = tvx_bus_timed_pop_filtered (bus.get (), 5 * TVX_SECOND, TVX_MESSAGE_ERROR);
  ASSERT_NE (msg, nullptr);
  GError *err = nullptr;
  gchar *debug = nullptr;
  tvx_message_parse_error (msg, &err, &debug);
  ASSERT_NE (err, nullptr);
  EXPECT_EQ (err->domain, TVX_STREAM_ERROR);
  EXPECT_NE (strstr (debug, "error"), nullptr) << debug;
  g_error_free (err);
  g_free (debug);
  const TvxStructure *details = nullptr;
  // The details belong to msg and are not freed here, unlike err and debug, which the parse call
  // hands over. They may be read only while msg lives.
  tvx_message_parse_error_details (msg, &details);
  gint flow = 0;
  EXPECT_TRUE (details && tvx_structure_get_int (details, "flow-return", &flow));
  EXPECT_EQ (flow, TVX_FLOW_ERROR);
  auto items = rec.snapshot ();
  EXPECT_EQ (basetest::names (items).size (), 5u); /* stream-start caps segment buffer eos */
}

gboolean
refuse_caps_query (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
{
  // Only the CAPS query is answered specially; other queries keep the pad's default handling.
  if (TVX_QUERY_TYPE (query) != TVX_QUERY_CAPS)
    return tvx_pad_query_default (pad, parent, query);
  // Has nothing in common with the source's test/x-data, so negotiation finds no caps that both
  // sides accept.
  g_autoptr (TvxCaps) caps = tvx_caps_from_string ("other/x-data");
  tvx_query_set_caps_result (query, caps);
  return TRUE;
}

/* Downstream takes none of the source's caps: a STREAM error whose details
 * carry the flow return, so that a program can tell a negotiation failure
 * from other errors, then EOS without caps or data. */
TEST_F (BaseSrc, RefusedCapsPostStreamErrorWithTheFlowReturn)
{
  start (-1, TVX_STATE_NULL);
  // Installed before PAUSED, because the source asks for the peer's caps as soon as it starts
  // streaming.
  tvx_pad_set_query_function_full (rec.pad, refuse_caps_query, nullptr, nullptr);
  tvx_element_set_state (src.get (), TVX_STATE_PAUSED);
  ASSERT_TRUE (rec.wait_for ("eos"));
  g_autoptr (TvxMessage) msg = tvx_bus_timed_pop_filtered (bus.get (), 5 * TVX_SECOND, TVX_MESSAGE_ERROR);
  ASSERT_NE (msg, nullptr);
  GError *err = nullptr;
  gchar *debug = nullptr;
  tvx_message_parse_error (msg, &err, &debug);
  ASSERT_NE (err, nullptr);
  EXPECT_TRUE (g_error_matches (err, TVX_STREAM_ERROR, TVX_STREAM_ERROR_FAILED)) << err->message;
  EXPECT_STREQ (err->message, "Internal data stream error.");
  EXPECT_NE (strstr (debug, "streaming stopped, reason not-negotiated (-4)"), nullptr) << debug;
  g_error_free (err);
  g_free (debug);
  const TvxStructure *details = nullptr;
  tvx_message_parse_error_details (msg, &details);
  ASSERT_NE (details, nullptr);
  gint flow = 0;
  EXPECT_TRUE (tvx_structure_get_int (details, "flow-return", &flow));
  EXPECT_EQ (flow, TVX_FLOW_NOT_NEGOTIATED);
  // Negotiation failed before any caps were chosen, so neither CAPS nor SEGMENT appears, but the
  // EOS still lets downstream finish.
  EXPECT_EQ (basetest::names (rec.snapshot ()), (std::vector<std::string>{ "stream-start", "eos" }));
}

/* A source that keeps its format like a real one: set from set_caps,
 * forgotten in stop, and without it create has nothing to make. */
struct FormatSrc {
  // Must stay the first member: GObject casts treat a pointer to the instance as a pointer to its
  // parent.
  basetest::TestPushSrc parent;
  // Counts across runs and is not reset in stop, so the test can tell one call per start from a
  // missing or a repeated one.
  gint set_caps_calls;
  gboolean has_format;
};
struct FormatSrcClass {
  basetest::TestPushSrcClass parent_class;
};

G_DEFINE_TYPE (FormatSrc, format_src, basetest::test_push_src_get_type ())

gboolean
format_src_set_caps (TvxBaseSrc *src, TvxCaps *) noexcept
{
  auto *self = reinterpret_cast<FormatSrc *> (src);
  self->set_caps_calls++;
  self->has_format = TRUE;
  return TRUE;
}

// Runs when the source goes back to READY. Clearing the flag makes the next run depend on a new
// set_caps call.
gboolean
format_src_stop (TvxBaseSrc *src) noexcept
{
  reinterpret_cast<FormatSrc *> (src)->has_format = FALSE;
  return TRUE;
}

TvxFlowReturn
format_src_create (TvxPushSrc *psrc, TvxBuffer **buf) noexcept
{
  // This turns missing caps into a visible failure: the run would end without buffers and with an
  // ERROR on the bus, both of which the test checks.
  if (!reinterpret_cast<FormatSrc *> (psrc)->has_format)
    return TVX_FLOW_NOT_NEGOTIATED;
  return TVX_PUSH_SRC_CLASS (format_src_parent_class)->create (psrc, buf);
}

// Nothing to set: GObject zero-fills a new instance, so the count starts at 0 and has_format at
// FALSE.
void
format_src_init (FormatSrc *)
{
}

void
format_src_class_init (FormatSrcClass *klass)
{
  TVX_BASE_SRC_CLASS (klass)->set_caps = format_src_set_caps;
  TVX_BASE_SRC_CLASS (klass)->stop = format_src_stop;
  TVX_PUSH_SRC_CLASS (klass)->create = format_src_create;
}

/* The source pad keeps its CAPS through READY, but the subclass forgot its
 * format in stop: the next start must give it the caps again, or the new
 * run has no data and ends in a negotiation error. The pad sends its kept
 * CAPS once more before the new segment. */
TEST_F (BaseSrc, RestartFromReadyGivesTheSubclassItsCapsAgain)
{
  // Repeats by hand what start does, since make_src gives a different type. The source and bus
  // still go into the fixture's members, so TearDown stops the source and checks its references as
  // usual.
  src = tvx::sink_ref (TVX_ELEMENT (g_object_new (format_src_get_type (), "num-buffers", 2, nullptr)));
  bus = tvx::take_ref (tvx_bus_new ());
  tvx_element_set_bus (src.get (), bus.get ());
  ASSERT_EQ (tvx_pad_link (tvx_base_src_get_pad (TVX_BASE_SRC (src.get ())), rec.pad), TVX_PAD_LINK_OK);
  tvx_pad_set_active (rec.pad, TRUE);
  auto *self = reinterpret_cast<FormatSrc *> (src.get ());
  const std::vector<std::string> run = { "stream-start", "caps", "segment", "buffer", "buffer", "eos" };

  for (int round = 1; round <= 3; round++) {
    SCOPED_TRACE (round);
    // Each run is compared with the same full list, so the items of the run before must go.
    rec.clear ();
    ASSERT_NE (tvx_element_set_state (src.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
    ASSERT_TRUE (rec.wait_for ("eos"));
    EXPECT_EQ (basetest::names (rec.snapshot ()), run);
    // One call per start: 1, 2 and 3 after the three rounds. A lower count means that caps were
    // withheld on a restart, a higher one that they were given twice.
    EXPECT_EQ (self->set_caps_calls, round);
    ASSERT_EQ (tvx_element_set_state (src.get (), TVX_STATE_READY), TVX_STATE_CHANGE_SUCCESS);
  }
  // One look after the loop covers the three rounds, as messages stay queued on the bus until they
  // are popped.
  g_autoptr (TvxMessage) error = tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_ERROR);
  EXPECT_EQ (error, nullptr);

  /* within one run, a renegotiation to equal caps does not call it again */
  rec.clear ();
  ASSERT_NE (tvx_element_set_state (src.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
  ASSERT_TRUE (rec.wait_for ("eos"));
  // A newly made object with equal content, so the source has to compare the caps themselves and
  // not the pointers. The count stays at 4, the call from this fourth start.
  g_autoptr (TvxCaps) caps = tvx_caps_from_string ("test/x-data");
  EXPECT_TRUE (tvx_base_src_set_caps (TVX_BASE_SRC (src.get ()), caps));
  EXPECT_EQ (self->set_caps_calls, 4);
}

/* ---- EOS sent to the element ---- */

/* After a sent EOS the source pushes nothing more; a flushing seek starts
 * the stream again, a non-flushing one does not. */
struct AfterEosCase {
  TvxSeekFlags flags;
  // Whether data follows the seek. The seek itself must be accepted in both cases.
  bool resumes;
};
class BaseSrcAfterEos : public BaseSrc, public testing::WithParamInterface<AfterEosCase> {};

TEST_P (BaseSrcAfterEos, OnlyAFlushRestartsTheStream)
{
  start (-1);
  ASSERT_TRUE (rec.wait_for ("buffer"));
  TvxEvent *eos = tvx_event_new_eos ();
  // Kept to show below that the EOS on the pad does not reuse the sent event's seqnum.
  guint32 event_seqnum = tvx_event_get_seqnum (eos);
  EXPECT_TRUE (tvx_element_send_event (src.get (), eos));
  ASSERT_TRUE (rec.wait_for ("eos"));
  EXPECT_TRUE (tvx_element_send_event (src.get (), tvx_event_new_eos ())) << "a second EOS is taken";
  // Counted after the EOS, when no more buffers come from the first run, so buffers + 1 can only
  // be reached by data from after the seek.
  auto names = basetest::names (rec.snapshot ());
  size_t buffers = size_t (std::count (names.begin (), names.end (), "buffer"));
  guint32 seek_seqnum;
  ASSERT_TRUE (seek (GetParam ().flags, 0, &seek_seqnum));
  if (GetParam ().resumes) {
    ASSERT_TRUE (rec.wait_for ("buffer", buffers + 1));
  }
  tvx_element_set_state (src.get (), TVX_STATE_READY);
  auto items = rec.snapshot ();
  size_t eos_at = 0;
  guint32 segment_seqnum = 0;
  // Has no bounds check of its own: it relies on the wait above, which ended the test if no EOS
  // was recorded. On the way it keeps the seqnum of the latest segment before that EOS.
  while (items[eos_at].what != "eos") {
    if (items[eos_at].what == "segment")
      segment_seqnum = items[eos_at].seqnum;
    eos_at++;
  }
  /* the EOS ends the segment's stream: it carries the segment's seqnum */
  EXPECT_EQ (items[eos_at].seqnum, segment_seqnum);
  EXPECT_NE (items[eos_at].seqnum, event_seqnum);
  std::vector<std::string> after;
  for (size_t i = eos_at + 1; i < items.size (); i++)
    after.push_back (items[i].what);
  if (GetParam ().resumes) {
    ASSERT_GE (after.size (), 3u);
    EXPECT_EQ (after[0], "flush-start");
    EXPECT_EQ (after[1], "flush-stop");
    EXPECT_NE (std::find (after.begin (), after.end (), "buffer"), after.end ());
  } else {
    // Covers the second EOS as well: it was accepted, yet must not show up on the pad.
    EXPECT_EQ (after, std::vector<std::string>{}) << "nothing after the EOS";
  }
}

INSTANTIATE_TEST_SUITE_P (Flags, BaseSrcAfterEos, testing::Values (
    AfterEosCase{ TVX_SEEK_FLAG_FLUSH, true },
    AfterEosCase{ TVX_SEEK_FLAG_NONE, false }));

/* What leaves a pad, as the Recorder notes it. */
struct PadLog {
  std::mutex lock;
  std::vector<basetest::Item> items;

  // Runs on the thread that pushes through the pad, while the test thread reads the list, so
  // access to items goes through lock. The probe mask lets in buffers and downstream events, hence
  // anything that is not a buffer is read as an event. Buffers keep the item's default seqnum.
  static TvxPadProbeReturn
  probe (TvxPad *, TvxPadProbeInfo *info, gpointer data) noexcept
  {
    auto *self = static_cast<PadLog *> (data);
    basetest::Item it;
    if (TVX_PAD_PROBE_INFO_TYPE (info) & TVX_PAD_PROBE_TYPE_BUFFER) {
      it.what = "buffer";
    } else {
      TvxEvent *ev = TVX_PAD_PROBE_INFO_EVENT (info);
      it.what = tvx_event_type_get_name (TVX_EVENT_TYPE (ev));
      it.seqnum = tvx_event_get_seqnum (ev);
    }
    std::scoped_lock guard (self->lock);
    self->items.push_back (it);
    return TVX_PAD_PROBE_OK;
  }

  void
  attach (TvxElement *element)
  {
    g_autoptr (TvxPad) pad = tvx_element_get_static_pad (element, "src");
    // The probe gets a bare pointer to this log with no destroy notify. Data flow must have ended
    // before the log goes out of scope, so the pipeline has to be in NULL by then.
    tvx_pad_add_probe (pad, TvxPadProbeType (TVX_PAD_PROBE_TYPE_BUFFER | TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                       probe, this, nullptr);
  }

  size_t
  size ()
  {
    std::scoped_lock guard (lock);
    return items.size ();
  }

  /* The seqnum of the last SEGMENT before the first EOS (0: none). */
  guint32
  segment_seqnum ()
  {
    std::scoped_lock guard (lock);
    guint32 seqnum = 0;
    for (const auto &i : items) {
      if (i.what == "eos")
        break;
      if (i.what == "segment")
        seqnum = i.seqnum;
    }
    return seqnum;
  }

  /* What followed the first EOS, and that EOS's seqnum (0: none). */
  std::vector<std::string>
  after_eos (guint32 *seqnum)
  {
    std::scoped_lock guard (lock);
    std::vector<std::string> rest;
    *seqnum = 0;
    bool seen = false;
    for (const auto &i : items) {
      // A later EOS is listed with its seqnum, for example "eos 42", so a failed comparison shows
      // which EOS came twice.
      if (seen)
        rest.push_back (i.what + (i.what == "eos" ? " " + std::to_string (i.seqnum) : ""));
      else if (i.what == "eos") {
        seen = true;
        *seqnum = i.seqnum;
      }
    }
    return rest;
  }
};

/* A source whose create waits for data that never comes, until unlocked:
 * a sink stays waiting for its preroll. */
struct StallSrc {
  TvxPushSrc parent;
  // Pointers, because GObject zero-fills the instance and runs no C++ constructors. The init
  // function makes both objects and finalize deletes them.
  std::mutex *lock;
  std::condition_variable *cond;
  bool unlocked;
};
struct StallSrcClass {
  TvxPushSrcClass parent_class;
};
G_DEFINE_TYPE (StallSrc, stall_src, TVX_TYPE_PUSH_SRC)

TvxFlowReturn
stall_src_create (TvxPushSrc *psrc, TvxBuffer **) noexcept
{
  auto *self = reinterpret_cast<StallSrc *> (psrc);
  std::unique_lock guard (*self->lock);
  // The predicate covers spurious wake-ups and an unlock that came before the wait began: with
  // unlocked already true it returns at once. The wait gives up the lock, so unlock can take it.
  self->cond->wait (guard, [self] { return self->unlocked; });
  return TVX_FLOW_FLUSHING;
}

// Called from another thread to get create out of its wait. The flag stays set until unlock_stop,
// so a create that starts in between doesn't block either.
gboolean
stall_src_unlock (TvxBaseSrc *bsrc) noexcept
{
  auto *self = reinterpret_cast<StallSrc *> (bsrc);
  std::scoped_lock guard (*self->lock);
  self->unlocked = true;
  self->cond->notify_all ();
  return TRUE;
}

gboolean
stall_src_unlock_stop (TvxBaseSrc *bsrc) noexcept
{
  auto *self = reinterpret_cast<StallSrc *> (bsrc);
  std::scoped_lock guard (*self->lock);
  // Without this reset, later create calls would return FLUSHING at once instead of stalling.
  self->unlocked = false;
  return TRUE;
}

void
stall_src_finalize (GObject *object) noexcept
{
  auto *self = reinterpret_cast<StallSrc *> (object);
  delete self->lock;
  delete self->cond;
  // Chained up last, because the parent's finalize leads to the release of the instance that holds
  // the two pointers.
  G_OBJECT_CLASS (stall_src_parent_class)->finalize (object);
}

void
stall_src_init (StallSrc *self)
{
  self->lock = new std::mutex;
  self->cond = new std::condition_variable;
  tvx_base_src_set_format (TVX_BASE_SRC (self), TVX_FORMAT_TIME);
}

void
stall_src_class_init (StallSrcClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = stall_src_finalize;
  tvx_element_class_add_static_pad_template (TVX_ELEMENT_CLASS (klass), &basetest::test_src_template);
  tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), "Stalling source", "Source/Testing",
                                         "Never produces data", "Tavrix developers");
  TVX_PUSH_SRC_CLASS (klass)->create = stall_src_create;
  TVX_BASE_SRC_CLASS (klass)->unlock = stall_src_unlock;
  TVX_BASE_SRC_CLASS (klass)->unlock_stop = stall_src_unlock_stop;
}

/* EOS sent to the pipeline while it prerolls: with the sink still waiting
 * for data (the source blocked in create) and with the sink prerolled on a
 * buffer (the streaming thread blocked in the push, holding its stream
 * lock). Sending returns at once, the preroll completes, and in PLAYING the
 * EOS, with the segment's seqnum, ends the stream. */
struct PrerollCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char *name;
  bool stalls;
};
class BaseSrcEosInPreroll : public testing::TestWithParam<PrerollCase> {
protected:
  static void SetUpTestSuite () { basetest::init_framework (); }
};

TEST_P (BaseSrcEosInPreroll, EndsThePreroll)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new (nullptr));
  // The two branches differ in ownership. The stalling source is new and floating, so adding it to
  // the bin hands it over; make_src's reference is released from its smart pointer and stays ours
  // until it is dropped below.
  TvxElement *src = GetParam ().stalls ? TVX_ELEMENT (g_object_new (stall_src_get_type (), nullptr))
                                       : basetest::make_src (-1).release ();
  TvxElement *sink = tvx_element_factory_make ("fakesink", nullptr);
  ASSERT_NE (sink, nullptr);
  tvx_bin_add_many (TVX_BIN (pipeline.get ()), src, sink, nullptr);
  if (!GetParam ().stalls)
    g_object_unref (src); /* make_src gave a reference of its own */
  ASSERT_TRUE (tvx_element_link (src, sink));
  PadLog log;
  // Attached before PAUSED, so that the log holds the first SEGMENT, whose seqnum is compared
  // later.
  log.attach (src);

  TvxStateChangeReturn paused = tvx_element_set_state (pipeline.get (), TVX_STATE_PAUSED);
  if (GetParam ().stalls)
    EXPECT_EQ (paused, TVX_STATE_CHANGE_ASYNC);
  else /* the preroll may be done before the pipeline has set every child */
    EXPECT_NE (paused, TVX_STATE_CHANGE_FAILURE);
  if (!GetParam ().stalls) {
    // Waits until the sink holds a buffer, so that the EOS is really sent against a streaming
    // thread blocked in its push.
    EXPECT_EQ (tvx_element_get_state (pipeline.get (), nullptr, nullptr, 5 * TVX_SECOND),
               TVX_STATE_CHANGE_SUCCESS);
  }
  TvxEvent *eos = tvx_event_new_eos ();
  // The time limit is the point here: a send that waited for the stream lock would hang, as the
  // blocked push gives it up only once the pipeline plays or stops.
  tvxtest::within ("sending EOS", [&] { EXPECT_TRUE (tvx_element_send_event (pipeline.get (), eos)); });
  EXPECT_EQ (tvx_element_get_state (pipeline.get (), nullptr, nullptr, 5 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS)
      << "the preroll completes on EOS";
  guint32 seqnum = log.segment_seqnum ();
  // Zero would mean that no SEGMENT went out before the EOS. In the stalling case this shows that
  // the segment is sent even though create never gave a buffer.
  EXPECT_NE (seqnum, 0u);

  EXPECT_NE (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  auto bus = tvx::take_ref (tvx_element_get_bus (pipeline.get ()));
  // ERROR is in the filter so that a failure ends the wait at once and is reported by the type
  // check, rather than by running out of time.
  g_autoptr (TvxMessage) end = tvx_bus_timed_pop_filtered (bus.get (), 5 * TVX_SECOND,
                                                           TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
  ASSERT_NE (end, nullptr);
  EXPECT_EQ (TVX_MESSAGE_TYPE (end), TVX_MESSAGE_EOS);
  EXPECT_EQ (TVX_MESSAGE_SEQNUM (end), seqnum);
  tvxtest::within ("stopping", [&] { EXPECT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_NULL),
                                           TVX_STATE_CHANGE_SUCCESS); });
  guint32 pushed = 0;
  // Read after the pipeline has stopped, so a late second EOS or buffer would be in the log too.
  EXPECT_EQ (log.after_eos (&pushed), std::vector<std::string>{});
  EXPECT_EQ (pushed, seqnum);
}

INSTANTIATE_TEST_SUITE_P (Cases, BaseSrcEosInPreroll,
                          testing::Values (PrerollCase{ "SinkWaitsForData", true },
                                           PrerollCase{ "SinkPrerolled", false }),
                          [] (const testing::TestParamInfo<PrerollCase> &info) { return info.param.name; });

/* EOS sent to a streaming pipeline races the streaming thread: whatever the
 * timing, the source's last item is that EOS, once, with the seqnum of the
 * segment it ends. */
TEST (BaseSrcEos, SentWhileStreamingIsTheLastItemOnce)
{
  basetest::init_framework ();
  // The outcome of a race differs from run to run, so a fresh pipeline is built for each of many
  // rounds.
  for (int round = 0; round < 200; round++) {
    SCOPED_TRACE (round);
    GError *error = nullptr;
    auto pipeline = tvx::sink_ref (tvx_parse_launch ("fakesrc name=src ! fakesink", &error));
    ASSERT_EQ (error, nullptr);
    g_autoptr (TvxElement) src = tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "src");
    PadLog log;
    log.attach (src);
    ASSERT_NE (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
    /* vary the moment: at once, or after a few buffers */
    if (round % 2) {
      // Odd rounds wait until round % 7 items have passed: round 9 waits for 2, round 7 for none.
      // The limit of 100 yields keeps a slow start from holding up the test; the EOS is then
      // simply sent earlier.
      for (int i = 0; i < 100 && log.size () < size_t (round % 7); i++)
        std::this_thread::yield ();
    }
    TvxEvent *eos = tvx_event_new_eos ();
    tvxtest::within ("sending EOS", [&] { EXPECT_TRUE (tvx_element_send_event (pipeline.get (), eos)); });
    auto bus = tvx::take_ref (tvx_element_get_bus (pipeline.get ()));
    g_autoptr (TvxMessage) end = tvx_bus_timed_pop_filtered (bus.get (), 5 * TVX_SECOND,
                                                             TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
    ASSERT_NE (end, nullptr);
    EXPECT_EQ (TVX_MESSAGE_TYPE (end), TVX_MESSAGE_EOS);
    tvxtest::within ("stopping", [&] { tvx_element_set_state (pipeline.get (), TVX_STATE_NULL); });
    guint32 pushed = 0;
    // Asserted, not expected, so the loop stops at the first bad round, whose number the trace
    // prints.
    ASSERT_EQ (log.after_eos (&pushed), std::vector<std::string>{});
    ASSERT_EQ (pushed, log.segment_seqnum ());
  }
}

/* Seeks in PAUSED while the sink holds the streaming thread in its preroll:
 * each returns at once, and in PLAYING the last one's SEGMENT comes with the
 * data from its target. A non-flushing seek still pending when another seek
 * comes is overtaken: its SEGMENT never shows. */
struct PausedSeekCase {
  const char *name;
  std::vector<TvxSeekFlags> seeks; /* to 300 ms, 600 ms, ... */
  // True when the first seek is still pending as the second arrives. With a single seek the first
  // is also the last, so it must be false there.
  bool first_overtaken;
};
class BaseSrcPausedSeek : public testing::TestWithParam<PausedSeekCase> {
protected:
  static void SetUpTestSuite () { basetest::init_framework (); }
};

TEST_P (BaseSrcPausedSeek, ReturnsAndTheLastSeekTakesEffect)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new (nullptr));
  tvx::RefPtr<TvxElement> src = basetest::make_src (50);
  TvxElement *sink = tvx_element_factory_make ("fakesink", nullptr);
  ASSERT_NE (sink, nullptr);
  tvx_bin_add_many (TVX_BIN (pipeline.get ()), src.get (), sink, nullptr);
  ASSERT_TRUE (tvx_element_link (src.get (), sink));
  Recorder rec;
  g_autoptr (TvxPad) sinkpad = tvx_element_get_static_pad (sink, "sink");
  // Records what reaches the sink's pad inside the pipeline; the recorder's own pad is not linked
  // here.
  rec.watch (sinkpad);
  tvx_element_set_state (pipeline.get (), TVX_STATE_PAUSED);
  ASSERT_EQ (tvx_element_get_state (pipeline.get (), nullptr, nullptr, 5 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);

  std::vector<guint32> seqnums;
  TvxClockTime target = 0;
  for (TvxSeekFlags flags : GetParam ().seeks) {
    // Targets grow by 300 ms per seek, so the start of the segment that finally shows also tells
    // which seek won.
    target += 300 * TVX_MSECOND;
    TvxEvent *ev = tvx_event_new_seek (1.0, TVX_FORMAT_TIME, flags, TVX_SEEK_TYPE_SET, gint64 (target),
                                       TVX_SEEK_TYPE_NONE, -1);
    seqnums.push_back (tvx_event_get_seqnum (ev));
    tvxtest::within ("seeking in PAUSED", [&] { EXPECT_TRUE (tvx_element_send_event (pipeline.get (), ev)); });
    // A flushing seek throws away the prerolled buffer, so the sink must preroll again before the
    // next step. This wait also means that the seek has taken effect before another is sent. A
    // non-flushing seek leaves the preroll as it is and stays pending.
    if (flags & TVX_SEEK_FLAG_FLUSH) {
      ASSERT_EQ (tvx_element_get_state (pipeline.get (), nullptr, nullptr, 5 * TVX_SECOND),
                 TVX_STATE_CHANGE_SUCCESS);
    }
  }
  const guint32 last = seqnums.back ();
  auto segment_at = [] (const std::vector<basetest::Item> &items, guint32 seqnum) {
    for (size_t i = 0; i < items.size (); i++)
      if (items[i].what == "segment" && items[i].seqnum == seqnum)
        return i;
    return items.size ();
  };
  ASSERT_NE (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  // True once something follows the last seek's segment. If the segment is missing, segment_at
  // gives the size, and size + 1 < size is false, so the wait goes on.
  EXPECT_TRUE (rec.wait_until ([&] (const std::vector<basetest::Item> &items) {
    return segment_at (items, last) + 1 < items.size ();
  })) << "the seek takes effect when data flows again";
  tvxtest::within ("stopping", [&] { tvx_element_set_state (pipeline.get (), TVX_STATE_NULL); });

  auto items = rec.snapshot ();
  size_t at = segment_at (items, last);
  ASSERT_LT (at + 1, items.size ());
  EXPECT_EQ (items[at].segment.start, target);
  EXPECT_EQ (items[at + 1].what, "buffer");
  EXPECT_EQ (items[at + 1].pts, target);
  EXPECT_TRUE (items[at + 1].discont);
  if (GetParam ().first_overtaken) {
    // A result equal to the size means not found: the first seek's SEGMENT never reached the sink.
    EXPECT_EQ (segment_at (items, seqnums.front ()), items.size ());
  }
}

// In "then_flushing" the flush overtakes the pending first seek. In "after_flushing" the first
// seek has already prerolled its new segment by the time the second comes, so it is not overtaken.
INSTANTIATE_TEST_SUITE_P (
    Sequences, BaseSrcPausedSeek,
    testing::Values (PausedSeekCase{ "one", { TVX_SEEK_FLAG_NONE }, false },
                     PausedSeekCase{ "two", { TVX_SEEK_FLAG_NONE, TVX_SEEK_FLAG_NONE }, true },
                     PausedSeekCase{ "then_flushing", { TVX_SEEK_FLAG_NONE, TVX_SEEK_FLAG_FLUSH }, true },
                     PausedSeekCase{ "after_flushing", { TVX_SEEK_FLAG_FLUSH, TVX_SEEK_FLAG_NONE }, false }),
    [] (const testing::TestParamInfo<PausedSeekCase> &info) { return info.param.name; });

} // namespace
