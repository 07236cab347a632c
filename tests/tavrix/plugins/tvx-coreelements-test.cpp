/* The core elements in running pipelines: runs to EOS through queues, tees
 * and nested bins; the messages of state changes and flushing seeks; seeks
 * repeated in a loop; positions; input-selector, valve, filesrc/filesink;
 * sticky events and rule-breaking traffic through identity and queue; the
 * error of a streaming task stopped by a fatal flow return; fakesink's
 * property notifications. */
#include "support/tvx-deadline.hh"
#include "support/tvx-test-elements.hh"

#include <tvx/tvx-caps-private.hh>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-ghost-pad.h>
#include <tvx/tvx-parse.h>

#include <glib/gstdio.h>
#include <tvx/tvx-query.h>
#include <tvx/tvx-structure.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


namespace {

using testel::collect_until;

// The tests share nothing but the initialised framework; a pipeline is built, run and taken back
// to NULL inside one test.
class CoreElements : public ::testing::Test {
protected:
  static void SetUpTestSuite () { testel::init_framework (); }
};

/* (transfer full) a pipeline from a description; fails the test on error */
TvxElement *
launch (const std::string &description)
{
  GError *error = nullptr;
  TvxElement *pipeline = tvx_parse_launch (description.c_str (), &error);
  EXPECT_EQ (error, nullptr) << description << ": " << (error ? error->message : "");
  if (error)
    g_error_free (error);
  // A parsed pipeline comes with a floating reference. Sinking it makes the caller the owner, so
  // that the g_object_unref in stop() is the one that frees it.
  if (pipeline && g_object_is_floating (pipeline))
    g_object_ref_sink (pipeline);
  return pipeline;
}

TvxBus *
bus_of (TvxElement *pipeline)
{
  return tvx_element_get_bus (pipeline);
}

/* Waits for EOS or ERROR; answers the type seen (0 on timeout). */
TvxMessageType
wait_end (TvxElement *pipeline, TvxClockTime timeout = 20 * TVX_SECOND)
{
  // Messages of other types that are popped on the way are discarded, so a test that wants to look
  // at them has to do so first. An error both fails the test and is returned, which makes a
  // comparison with EOS fail as well.
  TvxBus *bus = bus_of (pipeline);
  TvxMessage *m = tvx_bus_timed_pop_filtered (bus, timeout, TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
  g_object_unref (bus);
  if (!m)
    return TvxMessageType (0);
  TvxMessageType type = TVX_MESSAGE_TYPE (m);
  if (type == TVX_MESSAGE_ERROR) {
    GError *err = nullptr;
    gchar *debug = nullptr;
    tvx_message_parse_error (m, &err, &debug);
    ADD_FAILURE () << "error: " << err->message << " (" << (debug ? debug : "") << ")";
    g_error_free (err);
    g_free (debug);
  }
  tvx_message_unref (m);
  return type;
}

void
stop (TvxElement *pipeline)
{
  // Going down to NULL must finish at once, also after an error, and has to come before the last
  // unref: by then no streaming thread may be using the elements.
  EXPECT_EQ (tvx_element_set_state (pipeline, TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
  g_object_unref (pipeline);
}

/* Links a's "src" (or a new request pad "src_%u") to b's "sink". */
bool
link_elements (TvxElement *a, TvxElement *b)
{
  // A tee has no static "src" pad, so the lookup gives null and a new branch pad is requested. The
  // requested pad stays with the element; the reference taken here is what is dropped. A null pad
  // on either side makes the result false.
  TvxPad *src = tvx_element_get_static_pad (a, "src");
  if (!src)
    src = tvx_element_request_pad_simple (a, "src_%u");
  TvxPad *sink = tvx_element_get_static_pad (b, "sink");
  bool ok = src && sink && tvx_pad_link (src, sink) == TVX_PAD_LINK_OK;
  if (src)
    g_object_unref (src);
  if (sink)
    g_object_unref (sink);
  return ok;
}

// The lookup adds a reference, so each result needs its own unref.
TvxElement *
by_name (TvxElement *bin, const char *name)
{
  return tvx_bin_get_by_name (TVX_BIN (bin), name);
}

TEST_F (CoreElements, PipelinesRunToEos)
{
  // The second description needs EOS at both of its fakesinks: a pipeline posts EOS when the last
  // of its sinks has seen it.
  const char *descriptions[] = {
    "fakesrc num-buffers=1000 ! queue ! identity ! fakesink",
    "fakesrc num-buffers=200 ! tee name=t t. ! queue ! fakesink t. ! queue ! identity ! fakesink",
    "fakesrc num-buffers=200 ! queue ! queue ! queue max-size-buffers=2 ! fakesink",
    "fakesrc num-buffers=100 ! bin. ( name=bin queue ! identity ) ! fakesink",
    "fakesrc num-buffers=50 sizetype=fixed sizemax=64 filltype=pattern ! valve ! capsfilter ! fakesink sync=true",
    "fakesrc num-buffers=50 format=time datarate=64000 sizetype=fixed sizemax=640 ! identity sync=true ! fakesink sync=true",
  };
  for (const char *d : descriptions) {
    SCOPED_TRACE (d);
    TvxElement *pipeline = launch (d);
    ASSERT_NE (pipeline, nullptr);
    EXPECT_NE (tvx_element_set_state (pipeline, TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
    EXPECT_EQ (wait_end (pipeline), TVX_MESSAGE_EOS);
    stop (pipeline);
  }
}

TEST_F (CoreElements, NestedBinsWithGhostPads)
{
  TvxElement *pipeline = launch ("fakesrc name=src num-buffers=300 ! queue ! identity ! fakesink name=sink");
  ASSERT_NE (pipeline, nullptr);
  /* relink src -> (bin: queue ! identity, ghosted) -> sink by hand */
  TvxElement *src = by_name (pipeline, "src");
  TvxElement *sink = by_name (pipeline, "sink");
  TvxPad *srcpad = tvx_element_get_static_pad (src, "src");
  TvxPad *peer = tvx_pad_get_peer (srcpad);
  // The parsed queue and identity remain in the pipeline with their outer ends unlinked; they get
  // no data and do not hold up EOS, which depends on the sinks.
  tvx_pad_unlink (srcpad, peer);
  g_object_unref (peer);
  TvxPad *sinkpad = tvx_element_get_static_pad (sink, "sink");
  peer = tvx_pad_get_peer (sinkpad);
  // Here the peer is the source side, so the arguments are the other way round than in the unlink
  // above.
  tvx_pad_unlink (peer, sinkpad);
  g_object_unref (peer);

  TvxElement *outer = TVX_ELEMENT (g_object_new (TVX_TYPE_BIN, "name", "outer", nullptr));
  TvxElement *inner = TVX_ELEMENT (g_object_new (TVX_TYPE_BIN, "name", "inner", nullptr));
  TvxElement *q = tvx_element_factory_make ("queue", nullptr);
  TvxElement *id = tvx_element_factory_make ("identity", nullptr);
  // Linking checks that the two elements share a parent, so both go into the bin first; for the
  // same reason outer is put into the pipeline before its ghost pads are linked.
  tvx_bin_add (TVX_BIN (inner), q);
  tvx_bin_add (TVX_BIN (inner), id);
  ASSERT_TRUE (link_elements (q, id));
  TvxPad *qsink = tvx_element_get_static_pad (q, "sink");
  TvxPad *idsrc = tvx_element_get_static_pad (id, "src");
  // Two layers of ghost pads are stacked: inner's pads stand for those of queue and identity, and
  // outer's stand for inner's. Data from srcpad thus enters through outer and inner into the
  // queue.
  TvxPad *isink = tvx_ghost_pad_new ("sink", qsink);
  TvxPad *isrc = tvx_ghost_pad_new ("src", idsrc);
  tvx_element_add_pad (inner, isink);
  tvx_element_add_pad (inner, isrc);
  tvx_bin_add (TVX_BIN (outer), inner);
  tvx_element_add_pad (outer, tvx_ghost_pad_new ("sink", isink));
  tvx_element_add_pad (outer, tvx_ghost_pad_new ("src", isrc));
  tvx_bin_add (TVX_BIN (pipeline), outer);
  TvxPad *osink = tvx_element_get_static_pad (outer, "sink");
  TvxPad *osrc = tvx_element_get_static_pad (outer, "src");
  EXPECT_EQ (tvx_pad_link (srcpad, osink), TVX_PAD_LINK_OK);
  EXPECT_EQ (tvx_pad_link (osrc, sinkpad), TVX_PAD_LINK_OK);
  // isink and isrc are not in the list: they were created floating, and tvx_element_add_pad took
  // that reference.
  for (TvxPad *p : { srcpad, sinkpad, qsink, idsrc, osink, osrc })
    g_object_unref (p);
  g_object_unref (src);
  g_object_unref (sink);

  EXPECT_NE (tvx_element_set_state (pipeline, TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  EXPECT_EQ (wait_end (pipeline), TVX_MESSAGE_EOS);
  stop (pipeline);
}

// Errors are in the mask so that a failing pipeline shows up in the collected list rather than as
// a wait that runs out.
const TvxMessageType kStateTypes =
    TvxMessageType (TVX_MESSAGE_STATE_CHANGED | TVX_MESSAGE_ASYNC_DONE | TVX_MESSAGE_ERROR);

TEST_F (CoreElements, MessagesOfStateChangesAndFlushingSeeks)
{
  TvxElement *pipeline = launch ("fakesrc format=time datarate=100000 sizetype=fixed sizemax=1000 ! queue ! "
                                 "identity ! fakesink name=sink");
  ASSERT_NE (pipeline, nullptr);
  TvxBus *bus = bus_of (pipeline);
  // ASYNC because fakesink has to receive a buffer before PAUSED is complete; the pipeline then
  // goes on to PLAYING by itself. The word in parentheses in the strings below is the state still
  // to be reached.
  EXPECT_EQ (tvx_element_set_state (pipeline, TVX_STATE_PLAYING), TVX_STATE_CHANGE_ASYNC);
  EXPECT_EQ (collect_until (bus, TVX_OBJECT (pipeline), kStateTypes, "state-changed PAUSED->PLAYING (VOID_PENDING)"),
             (std::vector<std::string>{ "state-changed NULL->READY (PLAYING)", "state-changed READY->PAUSED (PLAYING)",
                                        "async-done", "state-changed PAUSED->PLAYING (VOID_PENDING)" }));

  /* flushing seeks in PLAYING, many times */
  for (int i = 0; i < 50; i++) {
    SCOPED_TRACE (i);
    // A flushing seek takes the prerolled state from the sink: the pipeline drops to PAUSED, waits
    // for new data (async-done) and returns to PLAYING. Each round must consume exactly these
    // three messages, or the leftovers would spoil the next comparison. The targets run from 0 to
    // 4 s and start over, so some seeks go backwards.
    ASSERT_TRUE (tvx_element_seek_simple (pipeline, TVX_FORMAT_TIME,
                                          TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE),
                                          gint64 (i % 5) * TVX_SECOND));
    ASSERT_EQ (collect_until (bus, TVX_OBJECT (pipeline), kStateTypes, "state-changed PAUSED->PLAYING (VOID_PENDING)"),
               (std::vector<std::string>{ "state-changed PLAYING->PAUSED (PLAYING)", "async-done",
                                          "state-changed PAUSED->PLAYING (VOID_PENDING)" }));
  }

  // Pausing the running sink completes within the call, so there is one message and no async-done.
  EXPECT_EQ (tvx_element_set_state (pipeline, TVX_STATE_PAUSED), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (collect_until (bus, TVX_OBJECT (pipeline), kStateTypes, "state-changed PLAYING->PAUSED (VOID_PENDING)"),
             (std::vector<std::string>{ "state-changed PLAYING->PAUSED (VOID_PENDING)" }));
  /* flushing seeks in PAUSED: the position is the seek start each time */
  for (int i = 0; i < 50; i++) {
    SCOPED_TRACE (i);
    // The extra 123 ms keep the target off 0 and off whole seconds: round 8 seeks to 8 % 7 = 1 s
    // plus 123 ms, 1.123 s.
    gint64 start = gint64 (i % 7) * TVX_SECOND + 123 * TVX_MSECOND;
    ASSERT_TRUE (tvx_element_seek_simple (pipeline, TVX_FORMAT_TIME,
                                          TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE), start));
    ASSERT_EQ (collect_until (bus, TVX_OBJECT (pipeline), kStateTypes, "state-changed PAUSED->PAUSED (VOID_PENDING)"),
               (std::vector<std::string>{ "state-changed PAUSED->PAUSED (PAUSED)", "async-done",
                                          "state-changed PAUSED->PAUSED (VOID_PENDING)" }));
    gint64 pos = -1;
    EXPECT_TRUE (tvx_element_query_position (pipeline, TVX_FORMAT_TIME, &pos));
    EXPECT_EQ (pos, start);
  }
  g_object_unref (bus);
  stop (pipeline);
}

TEST_F (CoreElements, SeeksInPausedAndPlayingNeverHang)
{
  TvxElement *pipeline = launch ("fakesrc format=time datarate=1000000 sizetype=fixed sizemax=100 ! tee name=t "
                                 "t. ! queue max-size-buffers=3 ! fakesink t. ! queue ! identity ! fakesink");
  ASSERT_NE (pipeline, nullptr);
  for (int i = 0; i < 50; i++) {
    SCOPED_TRACE (i);
    // Odd rounds play and even rounds pause, so the seek is made from both states and each round
    // also changes the state. Both sinks have to preroll again after a flush; if one branch stayed
    // blocked on a full queue, get_state would not finish within its 10 s.
    TvxState target = i % 2 ? TVX_STATE_PLAYING : TVX_STATE_PAUSED;
    ASSERT_NE (tvx_element_set_state (pipeline, target), TVX_STATE_CHANGE_FAILURE);
    ASSERT_EQ (tvx_element_get_state (pipeline, nullptr, nullptr, 10 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
    ASSERT_TRUE (tvx_element_seek_simple (pipeline, TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH, gint64 (i) * TVX_MSECOND));
    ASSERT_EQ (tvx_element_get_state (pipeline, nullptr, nullptr, 10 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  }
  stop (pipeline);
}

/* ---- event recording at a pad ---- */

struct Recorder {
  // Guards the members below. cond is notified after each record, from the thread that pushes.
  std::mutex lock;
  std::condition_variable cond;
  std::vector<std::string> items; /* "buffer", or the event type name and seqnum */
  std::vector<TvxEvent *> events; /* borrowed pointers, compared only */
  size_t buffers = 0;
};

TvxPadProbeReturn
record_probe (TvxPad *, TvxPadProbeInfo *info, gpointer data)
{
  auto *rec = static_cast<Recorder *> (data);
  std::scoped_lock guard (rec->lock);
  if (TVX_PAD_PROBE_INFO_TYPE (info) & TVX_PAD_PROBE_TYPE_BUFFER) {
    rec->items.push_back ("buffer");
    rec->buffers++;
  } else {
    TvxEvent *event = TVX_PAD_PROBE_INFO_EVENT (info);
    // An entry looks like "segment 4242". The seqnum ties an event to the one the test pushed or
    // to the seek it sent.
    rec->items.push_back (std::string (tvx_event_type_get_name (TVX_EVENT_TYPE (event))) + " " +
                          std::to_string (tvx_event_get_seqnum (event)));
    rec->events.push_back (event);
  }
  rec->cond.notify_all ();
  return TVX_PAD_PROBE_OK;
}

void
wait_items (Recorder &rec, size_t n)
{
  // Returns as soon as at least n items are there, counting those recorded before the call. The
  // assertion leaves only this helper and not the calling test, so the tests check the items again
  // under the lock.
  std::unique_lock guard (rec.lock);
  ASSERT_TRUE (rec.cond.wait_for (guard, std::chrono::seconds (10), [&] { return rec.items.size () >= n; }))
      << "got " << rec.items.size () << " of " << n;
}

// Flush events do not count as ordinary downstream events for a probe and need their own bit.
const TvxPadProbeType kRecordMask =
    TvxPadProbeType (TVX_PAD_PROBE_TYPE_BUFFER | TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | TVX_PAD_PROBE_TYPE_EVENT_FLUSH);

TEST_F (CoreElements, RuleBreakingTrafficPassesIdentityAndQueueUnchanged)
{
  for (const char *chain : { "identity", "queue", "identity ! queue ! identity" }) {
    SCOPED_TRACE (chain);
    TvxElement *pipeline = launch (std::string (chain) + " name=last ! fakesink name=sink");
    ASSERT_NE (pipeline, nullptr);
    /* the first element of the chain takes what a bare test pad pushes */
    TvxElement *first = nullptr;
    {
      // The sorted iterator begins at the sink and ends at the element furthest upstream, so the
      // loop keeps the last one it sees and releases the one before. Each value is reset before
      // the next step, which drops the reference it held.
      TvxIterator *it = tvx_bin_iterate_sorted (TVX_BIN (pipeline));
      GValue v = G_VALUE_INIT;
      while (tvx_iterator_next (it, &v) == TVX_ITERATOR_OK) {
        if (first)
          g_object_unref (first);
        first = TVX_ELEMENT (g_value_dup_object (&v));
        g_value_reset (&v);
      }
      g_value_unset (&v);
      tvx_iterator_free (it);
    }
    ASSERT_NE (first, nullptr);
    TvxPad *in = tvx_element_get_static_pad (first, "sink");
    // The pad belongs to no element. It has to be activated by hand, as no parent's state change
    // does it, and a push on an inactive pad is refused.
    TvxPad *test = tvx_pad_new ("test", TVX_PAD_SRC);
    ASSERT_EQ (tvx_pad_link (test, in), TVX_PAD_LINK_OK);
    tvx_pad_set_active (test, TRUE);
    TvxElement *sink = by_name (pipeline, "sink");
    TvxPad *sinkpad = tvx_element_get_static_pad (sink, "sink");
    Recorder rec;
    tvx_pad_add_probe (sinkpad, kRecordMask, record_probe, &rec, nullptr);
    // The sink has no data yet, so the change stays pending until the first pushed buffer; the
    // result is therefore not checked.
    tvx_element_set_state (pipeline, TVX_STATE_PLAYING);

    TvxEvent *ss = tvx_event_new_stream_start ("rules");
    // The explicit values 0, 4242 and 77 must come out as they went in, even the 0; no element on
    // the way may give the event a number of its own.
    tvx_event_set_seqnum (ss, 0);
    EXPECT_TRUE (tvx_pad_push_event (test, ss));
    /* a buffer before any segment */
    EXPECT_EQ (tvx_pad_push (test, tvx_buffer_new ()), TVX_FLOW_OK);
    TvxSegment segment;
    tvx_segment_init (&segment, TVX_FORMAT_TIME);
    TvxEvent *seg = tvx_event_new_segment (&segment);
    tvx_event_set_seqnum (seg, 4242);
    EXPECT_TRUE (tvx_pad_push_event (test, seg));
    EXPECT_EQ (tvx_pad_push (test, tvx_buffer_new ()), TVX_FLOW_OK);
    // With a queue in the chain the items arrive from another thread. A queue clears its contents
    // on flush-stop, so all four must be through before it is sent, or some could be lost.
    wait_items (rec, 4);
    /* a FLUSH_STOP without FLUSH_START */
    TvxEvent *fstop = tvx_event_new_flush_stop (FALSE);
    tvx_event_set_seqnum (fstop, 77);
    tvx_pad_push_event (test, fstop);
    wait_items (rec, 5);
    {
      std::scoped_lock guard (rec.lock);
      EXPECT_EQ (rec.items, (std::vector<std::string>{ "stream-start 0", "buffer", "segment 4242", "buffer",
                                                        "flush-stop 77" }));
      ASSERT_EQ (rec.events.size (), 3u);
      /* the very objects pushed, not copies */
      EXPECT_EQ (rec.events[0], ss);
      EXPECT_EQ (rec.events[1], seg);
      EXPECT_EQ (rec.events[2], fstop);
    }
    // The pipeline stops first, so no probe is writing to rec when it goes out of scope at the end
    // of the round.
    tvx_element_set_state (pipeline, TVX_STATE_NULL);
    tvx_pad_set_active (test, FALSE);
    tvx_pad_unlink (test, in);
    g_object_unref (test);
    g_object_unref (in);
    g_object_unref (sinkpad);
    g_object_unref (sink);
    g_object_unref (first);
    g_object_unref (pipeline);
  }
}

TEST_F (CoreElements, StickyEventsAfterFlushAndOnLateLink)
{
  // The source runs without a buffer limit, so data is flowing all through the test and the new
  // branch joins a live stream. Just the leading items of that branch are compared, since more
  // keep arriving.
  TvxElement *pipeline = launch ("fakesrc name=src format=time datarate=100000 sizetype=fixed sizemax=100 ! "
                                 "tee name=t allow-not-linked=true ! queue ! fakesink name=sink1");
  ASSERT_NE (pipeline, nullptr);
  ASSERT_NE (tvx_element_set_state (pipeline, TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  ASSERT_EQ (tvx_element_get_state (pipeline, nullptr, nullptr, 10 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);

  /* late link: a new branch gets stream-start and segment before data */
  TvxElement *tee = by_name (pipeline, "t");
  TvxElement *q = tvx_element_factory_make ("queue", "q2");
  TvxElement *sink2 = tvx_element_factory_make ("fakesink", "sink2");
  tvx_bin_add (TVX_BIN (pipeline), q);
  tvx_bin_add (TVX_BIN (pipeline), sink2);
  ASSERT_TRUE (link_elements (q, sink2));
  TvxPad *sinkpad2 = tvx_element_get_static_pad (sink2, "sink");
  Recorder late;
  tvx_pad_add_probe (sinkpad2, kRecordMask, record_probe, &late, nullptr);
  // The sink is brought up before the queue, and the tee is linked last. Otherwise data could
  // reach a pad that is not active yet, and its FLUSHING answer would stop the queue's task.
  tvx_element_sync_state_with_parent (sink2);
  tvx_element_sync_state_with_parent (q);
  ASSERT_TRUE (link_elements (tee, q));
  wait_items (late, 3);
  {
    std::scoped_lock guard (late.lock);
    EXPECT_EQ (late.items[0].rfind ("stream-start", 0), 0u) << late.items[0];
    EXPECT_EQ (late.items[1].rfind ("segment", 0), 0u) << late.items[1];
    EXPECT_EQ (late.items[2], "buffer");
  }

  /* after a flushing seek: flush-start, flush-stop and a segment with the
   * seek's seqnum, then data */
  TvxElement *sink1 = by_name (pipeline, "sink1");
  TvxPad *sinkpad1 = tvx_element_get_static_pad (sink1, "sink");
  Recorder after;
  // Buffers are left out of this recorder, so its list can be compared as a whole.
  tvx_pad_add_probe (sinkpad1, TvxPadProbeType (TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | TVX_PAD_PROBE_TYPE_EVENT_FLUSH),
                     record_probe, &after, nullptr);
  TvxEvent *seek = tvx_event_new_seek (1.0, TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH, TVX_SEEK_TYPE_SET, TVX_SECOND,
                                       TVX_SEEK_TYPE_NONE, -1);
  // The pipeline takes over the event on sending, so its seqnum is read now.
  guint32 seqnum = tvx_event_get_seqnum (seek);
  ASSERT_TRUE (tvx_element_send_event (pipeline, seek));
  wait_items (after, 4);
  {
    std::scoped_lock guard (after.lock);
    /* one flush although the seek reached the source through both sinks;
     * the kept stream-start is sent again before the new segment */
    ASSERT_EQ (after.items.size (), 4u);
    EXPECT_EQ (after.items[0], "flush-start " + std::to_string (seqnum));
    EXPECT_EQ (after.items[1], "flush-stop " + std::to_string (seqnum));
    EXPECT_EQ (after.items[2].rfind ("stream-start", 0), 0u);
    EXPECT_EQ (after.items[3], "segment " + std::to_string (seqnum));
  }
  /* stream-start survives the flush on the sink pad */
  TvxEvent *kept = tvx_pad_get_sticky_event (sinkpad1, TVX_EVENT_STREAM_START, 0);
  EXPECT_NE (kept, nullptr);
  if (kept)
    tvx_event_unref (kept);
  // late and after live on this stack frame and the probes still point to them, so streaming has
  // to end before the function does.
  tvx_element_set_state (pipeline, TVX_STATE_NULL);
  g_object_unref (sinkpad1);
  g_object_unref (sinkpad2);
  g_object_unref (sink1);
  g_object_unref (tee);
  g_object_unref (pipeline);
}

/* ---- input-selector and valve ---- */

struct Counter {
  std::mutex lock;
  std::vector<std::string> from; /* the fakesrc each buffer came from, by its size */
};

void
count_handoff (TvxElement *, TvxBuffer *buffer, TvxPad *, gpointer data)
{
  // The sources are told apart by buffer size: 10 bytes is "a", and what is not 10 counts as "b".
  // Descriptions whose sources are compared with this handler must set sizemax to fit.
  auto *c = static_cast<Counter *> (data);
  std::scoped_lock guard (c->lock);
  c->from.push_back (tvx_buffer_get_size (buffer) == 10 ? "a" : "b");
}

TEST_F (CoreElements, InputSelectorForwardsOnlyTheActivePad)
{
  // Source a sends 20 buffers of 10 bytes and b 40 of 20 bytes, so size and count both show which
  // input came through.
  TvxElement *pipeline = launch ("input-selector name=sel ! fakesink name=sink signal-handoffs=true "
                                 "fakesrc name=a num-buffers=20 sizetype=fixed sizemax=10 ! sel.sink_0 "
                                 "fakesrc name=b num-buffers=40 sizetype=fixed sizemax=20 ! sel.sink_1");
  ASSERT_NE (pipeline, nullptr);
  TvxElement *sel = by_name (pipeline, "sel");
  ASSERT_NE (sel, nullptr);
  EXPECT_TRUE (g_str_has_prefix (G_OBJECT_TYPE_NAME (sel), "TvxInputSelector"));
  guint n_pads = 0;
  g_object_get (sel, "n-pads", &n_pads, nullptr);
  EXPECT_EQ (n_pads, 2u);
  TvxPad *pad1 = tvx_element_get_static_pad (sel, "sink_1");
  TvxPad *pad0 = tvx_element_get_static_pad (sel, "sink_0");
  /* only the active input is linked to the output (an inactive one's events
   * go nowhere), any input before one is chosen; every input still
   * negotiates with downstream */
  auto linked = [] (TvxPad *pad) {
    // Collects the names of the pads linked to this one inside the element; an empty list means
    // that events from this input have nowhere to go. The names are copied because the value drops
    // its pad reference on reset.
    std::vector<std::string> names;
    TvxIterator *it = tvx_pad_iterate_internal_links (pad);
    GValue v = G_VALUE_INIT;
    while (tvx_iterator_next (it, &v) == TVX_ITERATOR_OK) {
      names.push_back (TVX_OBJECT_NAME (g_value_get_object (&v)));
      g_value_reset (&v);
    }
    g_value_unset (&v);
    tvx_iterator_free (it);
    return names;
  };
  EXPECT_EQ (linked (pad0), std::vector<std::string>{ "src" });
  // Set before the pipeline starts, so no buffer of a can slip through as the first choice.
  g_object_set (sel, "active-pad", pad1, nullptr);
  EXPECT_EQ (linked (pad1), std::vector<std::string>{ "src" });
  EXPECT_EQ (linked (pad0), std::vector<std::string>{});
  TvxCaps *caps = tvx_pad_query_caps (pad0, nullptr);
  EXPECT_TRUE (caps && tvx_caps_is_any (caps));
  if (caps)
    tvx_caps_unref (caps);
  g_object_unref (pad0);
  TvxElement *sink = by_name (pipeline, "sink");
  Counter counter;
  g_signal_connect (sink, "handoff", G_CALLBACK (count_handoff), &counter);
  ASSERT_NE (tvx_element_set_state (pipeline, TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  /* only b's EOS reaches the sink */
  EXPECT_EQ (wait_end (pipeline), TVX_MESSAGE_EOS);
  {
    std::scoped_lock guard (counter.lock);
    // Exactly 40 buffers and none from a: its 20 were dropped without an error.
    EXPECT_EQ (counter.from, std::vector<std::string> (40, "b"));
  }
  // A new element is named after its type. This one is not put into a bin, so its floating
  // reference is sunk and released by hand.
  TvxElement *fresh = tvx_element_factory_make ("input-selector", nullptr);
  tvx::CharPtr name = tvx::take_str (tvx_object_get_name (TVX_OBJECT (fresh)));
  EXPECT_TRUE (g_str_has_prefix (name.get (), "inputselector")) << name.get ();
  g_object_ref_sink (fresh);
  g_object_unref (fresh);
  g_object_unref (pad1);
  g_object_unref (sink);
  g_object_unref (sel);
  stop (pipeline);
}

TEST_F (CoreElements, InputSelectorSwitchSendsTheNewPadsSegment)
{
  TvxElement *sel = tvx_element_factory_make ("input-selector", nullptr);
  TvxElement *sink = tvx_element_factory_make ("fakesink", nullptr);
  TvxElement *pipeline = tvx_pipeline_new (nullptr);
  g_object_ref_sink (pipeline);
  tvx_bin_add (TVX_BIN (pipeline), sel);
  tvx_bin_add (TVX_BIN (pipeline), sink);
  ASSERT_TRUE (link_elements (sel, sink));
  TvxPad *s0 = tvx_element_request_pad_simple (sel, "sink_%u");
  TvxPad *s1 = tvx_element_request_pad_simple (sel, "sink_%u");
  // t0 and t1 play the part of upstream elements: events and buffers are pushed from this thread,
  // so the order in which they reach the selector is fixed.
  TvxPad *t0 = tvx_pad_new ("t0", TVX_PAD_SRC), *t1 = tvx_pad_new ("t1", TVX_PAD_SRC);
  ASSERT_EQ (tvx_pad_link (t0, s0), TVX_PAD_LINK_OK);
  ASSERT_EQ (tvx_pad_link (t1, s1), TVX_PAD_LINK_OK);
  tvx_pad_set_active (t0, TRUE);
  tvx_pad_set_active (t1, TRUE);
  TvxPad *sinkpad = tvx_element_get_static_pad (sink, "sink");
  Recorder rec;
  tvx_pad_add_probe (sinkpad, kRecordMask, record_probe, &rec, nullptr);
  tvx_element_set_state (pipeline, TVX_STATE_PLAYING);
  TvxSegment segment;
  tvx_segment_init (&segment, TVX_FORMAT_TIME);
  TvxPad *pads[] = { t0, t1 };
  guint32 seg_seqnum[2];
  // Both segments have the same contents, and the seqnum is what tells them apart at the sink.
  // Input 0 is the first to send and is the one let through; the events of input 1 stay on its pad
  // until the switch.
  for (int i = 0; i < 2; i++) {
    TvxEvent *ss = tvx_event_new_stream_start (i ? "one" : "zero");
    tvx_pad_push_event (pads[i], ss);
    TvxEvent *seg = tvx_event_new_segment (&segment);
    seg_seqnum[i] = tvx_event_get_seqnum (seg);
    tvx_pad_push_event (pads[i], seg);
  }
  EXPECT_EQ (tvx_pad_push (t0, tvx_buffer_new ()), TVX_FLOW_OK);
  EXPECT_EQ (tvx_pad_push (t1, tvx_buffer_new ()), TVX_FLOW_OK); /* inactive: dropped */
  g_object_set (sel, "active-pad", s1, nullptr);
  // The switch makes the selector send the stored stream-start and segment of input 1 ahead of
  // this buffer. That gives six items: two events and a buffer for each input.
  EXPECT_EQ (tvx_pad_push (t1, tvx_buffer_new ()), TVX_FLOW_OK);
  wait_items (rec, 6);
  {
    std::scoped_lock guard (rec.lock);
    ASSERT_EQ (rec.items.size (), 6u);
    EXPECT_EQ (rec.items[1], "segment " + std::to_string (seg_seqnum[0]));
    EXPECT_EQ (rec.items[2], "buffer");
    EXPECT_EQ (rec.items[3].rfind ("stream-start", 0), 0u);
    EXPECT_EQ (rec.items[4], "segment " + std::to_string (seg_seqnum[1]));
    EXPECT_EQ (rec.items[5], "buffer");
    EXPECT_EQ (rec.buffers, 2u);
  }
  tvx_element_set_state (pipeline, TVX_STATE_NULL);
  for (TvxPad *t : { t0, t1 }) {
    tvx_pad_set_active (t, FALSE);
    g_object_unref (t);
  }
  // Request pads go back to the element while the pipeline still holds it; the unref afterwards
  // drops the reference that the request returned.
  tvx_element_release_request_pad (sel, s0);
  tvx_element_release_request_pad (sel, s1);
  g_object_unref (s0);
  g_object_unref (s1);
  g_object_unref (sinkpad);
  g_object_unref (pipeline);
}

/* A switch to an input whose stream has ended, made while a buffer of the
 * active input waits in the prerolled sink, returns at once; the ended
 * input's events and its end go out after that buffer. */
TEST_F (CoreElements, InputSelectorSwitchToAnEndedPadWhileTheSinkPrerolls)
{
  TvxElement *sel = tvx_element_factory_make ("input-selector", nullptr);
  TvxElement *sink = tvx_element_factory_make ("fakesink", nullptr);
  TvxElement *pipeline = tvx_pipeline_new (nullptr);
  g_object_ref_sink (pipeline);
  tvx_bin_add (TVX_BIN (pipeline), sel);
  tvx_bin_add (TVX_BIN (pipeline), sink);
  ASSERT_TRUE (link_elements (sel, sink));
  TvxPad *s0 = tvx_element_request_pad_simple (sel, "sink_%u");
  TvxPad *s1 = tvx_element_request_pad_simple (sel, "sink_%u");
  TvxPad *t0 = tvx_pad_new ("t0", TVX_PAD_SRC), *t1 = tvx_pad_new ("t1", TVX_PAD_SRC);
  ASSERT_EQ (tvx_pad_link (t0, s0), TVX_PAD_LINK_OK);
  ASSERT_EQ (tvx_pad_link (t1, s1), TVX_PAD_LINK_OK);
  tvx_pad_set_active (t0, TRUE);
  tvx_pad_set_active (t1, TRUE);
  TvxPad *sinkpad = tvx_element_get_static_pad (sink, "sink");
  Recorder rec;
  tvx_pad_add_probe (sinkpad, kRecordMask, record_probe, &rec, nullptr);
  // PAUSED and not PLAYING: the sink then keeps the first buffer and blocks the thread that pushed
  // it.
  tvx_element_set_state (pipeline, TVX_STATE_PAUSED);
  TvxSegment segment;
  tvx_segment_init (&segment, TVX_FORMAT_TIME);
  TvxPad *pads[] = { t0, t1 };
  guint32 seg_seqnum[2];
  for (int i = 0; i < 2; i++) {
    tvx_pad_push_event (pads[i], tvx_event_new_stream_start (i ? "one" : "zero"));
    TvxEvent *seg = tvx_event_new_segment (&segment);
    seg_seqnum[i] = tvx_event_get_seqnum (seg);
    tvx_pad_push_event (pads[i], seg);
  }
  TvxEvent *eos = tvx_event_new_eos ();
  guint32 eos_seqnum = tvx_event_get_seqnum (eos);
  tvx_pad_push_event (t1, eos); /* inactive: dropped, kept on its pad */
  /* the first buffer waits in the sink until PLAYING */
  std::thread pusher ([t0] { EXPECT_EQ (tvx_pad_push (t0, tvx_buffer_new ()), TVX_FLOW_OK); });
  // PAUSED is reached when the buffer has arrived in the sink, so from here on the pusher is known
  // to be inside the push.
  EXPECT_EQ (tvx_element_get_state (pipeline, nullptr, nullptr, 10 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  // PLAYING is set only after this call. A switch that waited for the pusher to leave the selector
  // would wait for ever, which the time limit turns into a failure.
  tvxtest::within ("switching to an ended input", [sel, s1] { g_object_set (sel, "active-pad", s1, nullptr); });
  tvx_element_set_state (pipeline, TVX_STATE_PLAYING);
  pusher.join ();
  // EOS can come only from input 1's stored event, as input 0 has not ended.
  EXPECT_EQ (wait_end (pipeline), TVX_MESSAGE_EOS);
  {
    std::scoped_lock guard (rec.lock);
    ASSERT_EQ (rec.items.size (), 6u);
    EXPECT_EQ (rec.items[2], "buffer");
    EXPECT_EQ (rec.items[3].rfind ("stream-start", 0), 0u);
    EXPECT_EQ (rec.items[4], "segment " + std::to_string (seg_seqnum[1]));
    EXPECT_EQ (rec.items[5], "eos " + std::to_string (eos_seqnum));
  }
  tvx_element_set_state (pipeline, TVX_STATE_NULL);
  for (TvxPad *t : { t0, t1 }) {
    tvx_pad_set_active (t, FALSE);
    g_object_unref (t);
  }
  tvx_element_release_request_pad (sel, s0);
  tvx_element_release_request_pad (sel, s1);
  g_object_unref (s0);
  g_object_unref (s1);
  g_object_unref (sinkpad);
  g_object_unref (pipeline);
}

TEST_F (CoreElements, ValveDropsWhileClosed)
{
  for (bool drop : { false, true }) {
    TvxElement *pipeline = launch (std::string ("fakesrc num-buffers=30 sizetype=fixed sizemax=10 ! valve drop=") +
                                   (drop ? "true" : "false") + " ! fakesink name=sink signal-handoffs=true");
    ASSERT_NE (pipeline, nullptr);
    TvxElement *sink = by_name (pipeline, "sink");
    Counter counter;
    g_signal_connect (sink, "handoff", G_CALLBACK (count_handoff), &counter);
    ASSERT_NE (tvx_element_set_state (pipeline, TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
    // The closed valve still lets EOS through, so the second round ends like the first, with no
    // buffer at the sink.
    EXPECT_EQ (wait_end (pipeline), TVX_MESSAGE_EOS);
    {
      std::scoped_lock guard (counter.lock);
      EXPECT_EQ (counter.from.size (), drop ? 0u : 30u);
    }
    g_object_unref (sink);
    stop (pipeline);
  }
}

TEST_F (CoreElements, TeeResultIsOkWhileAnyBranchIsOk)
{
  /* branches: linked to a running sink, or left unlinked */
  struct Case {
    // One entry is one source pad, requested in this order; an empty list is a tee with no
    // branches.
    std::vector<bool> linked;
    bool allow_not_linked;
    TvxFlowReturn expected;
  } cases[] = {
    { {}, false, TVX_FLOW_NOT_LINKED },
    { {}, true, TVX_FLOW_OK },
    { { false, false }, false, TVX_FLOW_NOT_LINKED },
    { { false, false }, true, TVX_FLOW_OK },
    { { false, true }, false, TVX_FLOW_OK },
    { { true, false }, false, TVX_FLOW_OK },
    { { true, true }, false, TVX_FLOW_OK },
  };
  for (const Case &c : cases) {
    // A compact number names the case: two branches without the property give 20, none with it
    // gives 1.
    SCOPED_TRACE (c.linked.size () * 10 + c.allow_not_linked);
    TvxElement *pipeline = tvx_pipeline_new (nullptr);
    g_object_ref_sink (pipeline);
    TvxElement *tee = tvx_element_factory_make ("tee", nullptr);
    g_object_set (tee, "allow-not-linked", c.allow_not_linked, nullptr);
    tvx_bin_add (TVX_BIN (pipeline), tee);
    for (bool l : c.linked) {
      TvxPad *src = tvx_element_request_pad_simple (tee, "src_%u");
      if (l) {
        TvxElement *sink = tvx_element_factory_make ("fakesink", nullptr);
        // With async off a sink does not wait for a first buffer, so the pipeline reaches PLAYING
        // before anything is pushed.
        g_object_set (sink, "async", FALSE, nullptr);
        tvx_bin_add (TVX_BIN (pipeline), sink);
        TvxPad *sinkpad = tvx_element_get_static_pad (sink, "sink");
        EXPECT_EQ (tvx_pad_link (src, sinkpad), TVX_PAD_LINK_OK);
        g_object_unref (sinkpad);
      }
      g_object_unref (src);
    }
    gint n = -1;
    g_object_get (tee, "num-src-pads", &n, nullptr);
    EXPECT_EQ (n, gint (c.linked.size ()));
    TvxPad *in = tvx_element_get_static_pad (tee, "sink");
    TvxPad *test = tvx_pad_new ("test", TVX_PAD_SRC);
    ASSERT_EQ (tvx_pad_link (test, in), TVX_PAD_LINK_OK);
    tvx_pad_set_active (test, TRUE);
    tvx_element_set_state (pipeline, TVX_STATE_PLAYING);
    ASSERT_EQ (tvx_element_get_state (pipeline, nullptr, nullptr, 5 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
    // A stream needs stream-start and segment before its first buffer. Their results are not
    // checked; what counts is the buffer's flow return, which combines those of the branches.
    tvx_pad_push_event (test, tvx_event_new_stream_start ("tee"));
    TvxSegment segment;
    tvx_segment_init (&segment, TVX_FORMAT_TIME);
    tvx_pad_push_event (test, tvx_event_new_segment (&segment));
    EXPECT_EQ (tvx_pad_push (test, tvx_buffer_new ()), c.expected);
    tvx_element_set_state (pipeline, TVX_STATE_NULL);
    tvx_pad_set_active (test, FALSE);
    g_object_unref (test);
    g_object_unref (in);
    g_object_unref (pipeline);
  }
}

TEST_F (CoreElements, FunnelMergesAndEndsAfterEveryInput)
{
  // One source pushes straight into the funnel and the other through a queue, so the inputs arrive
  // from two threads. The order of a and b at the sink is open, and only the counts are checked.
  TvxElement *pipeline = launch ("funnel name=f ! fakesink name=sink signal-handoffs=true "
                                 "fakesrc num-buffers=20 sizetype=fixed sizemax=10 ! f. "
                                 "fakesrc num-buffers=30 sizetype=fixed sizemax=20 ! queue ! f.");
  ASSERT_NE (pipeline, nullptr);
  TvxElement *sink = by_name (pipeline, "sink");
  Counter counter;
  g_signal_connect (sink, "handoff", G_CALLBACK (count_handoff), &counter);
  ASSERT_NE (tvx_element_set_state (pipeline, TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  EXPECT_EQ (wait_end (pipeline), TVX_MESSAGE_EOS);
  {
    std::scoped_lock guard (counter.lock);
    EXPECT_EQ (std::count (counter.from.begin (), counter.from.end (), "a"), 20);
    EXPECT_EQ (std::count (counter.from.begin (), counter.from.end (), "b"), 30);
  }
  g_object_unref (sink);
  stop (pipeline);
}

/* A pipeline of an element into a fakesink, fed by test source pads linked
 * to its sink pads: its "sink" pad, or request pads of a merging element
 * (funnel, input-selector). */
struct Merger {
  // The pipeline owns element and sink; these are plain pointers that are valid until the
  // destructor's last unref.
  TvxElement *pipeline = nullptr, *element = nullptr, *sink = nullptr;
  // Both have one entry per input at the same index: feeds[i] is linked to requested[i], which
  // holds the element's static pad when is_static is set.
  std::vector<TvxPad *> requested, feeds;
  bool is_static = false; /* "sink", not requested */

  Merger (const char *factory, int inputs)
  {
    pipeline = tvx_pipeline_new (nullptr);
    g_object_ref_sink (pipeline);
    element = tvx_element_factory_make (factory, nullptr);
    sink = tvx_element_factory_make ("fakesink", nullptr);
    // Nothing has been pushed when the constructor asks for PLAYING, and a sink that waits for
    // preroll would leave the change pending.
    g_object_set (sink, "async", FALSE, nullptr);
    tvx_bin_add (TVX_BIN (pipeline), element);
    tvx_bin_add (TVX_BIN (pipeline), sink);
    EXPECT_TRUE (link_elements (element, sink));
    for (int i = 0; i < inputs; i++) {
      // funnel and input-selector have no pad called "sink", so the lookup gives null and a pad is
      // requested. An element with a static sink pad can take one input only, since a pad has one
      // peer.
      TvxPad *req = tvx_element_get_static_pad (element, "sink");
      if (!req)
        req = tvx_element_request_pad_simple (element, "sink_%u");
      else
        is_static = true;
      std::string name = "feed" + std::to_string (i);
      TvxPad *feed = tvx_pad_new (name.c_str (), TVX_PAD_SRC);
      EXPECT_EQ (tvx_pad_link (feed, req), TVX_PAD_LINK_OK);
      tvx_pad_set_active (feed, TRUE);
      requested.push_back (req);
      feeds.push_back (feed);
    }
    EXPECT_NE (tvx_element_set_state (pipeline, TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  }

  ~Merger ()
  {
    // Streaming stops first, then the feeds are shut, then the request pads go back while the
    // element still exists; the pipeline goes last and takes the element and the sink with it.
    tvx_element_set_state (pipeline, TVX_STATE_NULL);
    for (TvxPad *feed : feeds) {
      tvx_pad_set_active (feed, FALSE);
      g_object_unref (feed);
    }
    for (TvxPad *req : requested) {
      if (!is_static)
        tvx_element_release_request_pad (element, req);
      g_object_unref (req);
    }
    g_object_unref (pipeline);
  }

  void start_stream (int i, const char *stream_id, const TvxSegment &segment)
  {
    tvx_pad_push_event (feeds[i], tvx_event_new_stream_start (stream_id));
    tvx_pad_push_event (feeds[i], tvx_event_new_segment (&segment));
  }
};

TvxPadProbeReturn
record_discont (TvxPad *, TvxPadProbeInfo *info, gpointer data)
{
  auto *flags = static_cast<std::vector<bool> *> (data);
  // The flag is read at the sink pad, after the funnel has had its chance to set it.
  flags->push_back (TVX_BUFFER_IS_DISCONT (TVX_PAD_PROBE_INFO_BUFFER (info)));
  return TVX_PAD_PROBE_OK;
}

TEST_F (CoreElements, FunnelMarksStreamSwitchesDiscontAndEndsTheLastSegment)
{
  Merger m ("funnel", 3);
  TvxSegment segment, later;
  tvx_segment_init (&segment, TVX_FORMAT_TIME);
  tvx_segment_init (&later, TVX_FORMAT_TIME);
  later.start = later.time = TVX_SECOND;
  m.start_stream (0, "zero", segment);
  m.start_stream (1, "one", segment);
  /* the same stream and segment as input 0: continuous */
  m.start_stream (2, "zero", segment);
  TvxPad *sinkpad = tvx_element_get_static_pad (m.sink, "sink");
  std::vector<bool> discont; /* pushes are made from this thread only */
  tvx_pad_add_probe (sinkpad, TVX_PAD_PROBE_TYPE_BUFFER, record_discont, &discont, nullptr);
  /* input, then whether the buffer going out must be DISCONT */
  const std::pair<int, bool> steps[] = {
    { 0, false }, { 0, false }, { 1, true }, { 1, false }, { 0, true }, { 2, false }, { 0, false },
  };
  // Followed through the table: 0 to 1 changes the stream, so DISCONT; 1 again does not; back to 0
  // changes it again; 0 to 2 and 2 to 0 do not, because both inputs announced stream "zero" with
  // the same segment.
  for (auto [input, expect] : steps) {
    TvxBuffer *buffer = tvx_buffer_new ();
    EXPECT_EQ (tvx_pad_push (m.feeds[input], buffer), TVX_FLOW_OK);
  }
  /* a new segment that is no update of the one sent breaks the stream too */
  tvx_pad_push_event (m.feeds[1], tvx_event_new_segment (&later));
  EXPECT_EQ (tvx_pad_push (m.feeds[1], tvx_buffer_new ()), TVX_FLOW_OK);
  std::vector<bool> expected;
  for (auto [input, expect] : steps)
    expected.push_back (expect);
  expected.push_back (true);
  /* the first buffer ever is whatever its source made it */
  ASSERT_EQ (discont.size (), expected.size ());
  discont[0] = expected[0];
  EXPECT_EQ (discont, expected);
  /* input 1 pushed last; the EOS that ends the output comes from input 0
   * and carries the seqnum of input 1's segment, the one that went out */
  for (int input : { 1, 2, 0 })
    tvx_pad_push_event (m.feeds[input], tvx_event_new_eos ());
  // The funnel is asked at its own source pad, where the last EOS and segment sent remain as
  // sticky events; both lookups return a reference.
  TvxPad *srcpad = tvx_element_get_static_pad (m.element, "src");
  TvxEvent *eos = tvx_pad_get_sticky_event (srcpad, TVX_EVENT_EOS, 0);
  TvxEvent *seg = tvx_pad_get_sticky_event (srcpad, TVX_EVENT_SEGMENT, 0);
  ASSERT_NE (eos, nullptr);
  ASSERT_NE (seg, nullptr);
  EXPECT_EQ (tvx_event_get_seqnum (eos), tvx_event_get_seqnum (seg));
  tvx_event_unref (eos);
  tvx_event_unref (seg);
  g_object_unref (srcpad);
  g_object_unref (sinkpad);
}

/* Caps arriving at the sink since the last flush-stop; a repeat of the
 * current caps is counted. */
struct CapsRepeats {
  std::mutex lock;
  tvx::RefPtr<TvxCaps> current;
  // caps counts the caps events; repeats counts those equal to the one before with no flush-stop
  // in between.
  int caps = 0, repeats = 0;
};

TvxPadProbeReturn
count_caps_repeats (TvxPad *, TvxPadProbeInfo *info, gpointer data)
{
  auto *r = static_cast<CapsRepeats *> (data);
  TvxEvent *event = TVX_PAD_PROBE_INFO_EVENT (info);
  std::scoped_lock guard (r->lock);
  // After a flush the caps are sent again by right, so the comparison starts afresh.
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_FLUSH_STOP) {
    r->current.reset ();
  } else if (TVX_EVENT_TYPE (event) == TVX_EVENT_CAPS) {
    TvxCaps *caps = nullptr;
    tvx_event_parse_caps (event, &caps);
    r->caps++;
    if (r->current && tvx_caps_is_equal (r->current.get (), caps))
      r->repeats++;
    // The event owns the parsed caps, so a reference of our own keeps them for the next
    // comparison.
    r->current = tvx::make_ref (caps);
  }
  return TVX_PAD_PROBE_OK;
}

/* An inactive input's allocation query is refused and sends none of the
 * output's stream events: after a flush they go with the active input's
 * next item, which resends its own caps. Sent by the query first, the caps
 * would reach the sink twice in a row. The input just switched to sends its
 * stream's events before its query, as before its next buffer. */
TEST_F (CoreElements, InputSelectorQueriesKeepTheStreamOrder)
{
  Merger m ("input-selector", 2);
  tvx::RefPtr<TvxCaps> caps[] = { tvx::take_ref (tvx_caps_from_string ("audio/x-raw, rate=(int)8000")),
                                  tvx::take_ref (tvx_caps_from_string ("audio/x-raw, rate=(int)16000")) };
  TvxSegment segment;
  tvx_segment_init (&segment, TVX_FORMAT_TIME);
  for (int i = 0; i < 2; i++) {
    tvx_pad_push_event (m.feeds[i], tvx_event_new_stream_start (i ? "one" : "zero"));
    tvx_pad_push_event (m.feeds[i], tvx_event_new_caps (caps[i].get ()));
    tvx_pad_push_event (m.feeds[i], tvx_event_new_segment (&segment));
  }
  tvx::RefPtr<TvxPad> sinkpad (tvx_element_get_static_pad (m.sink, "sink"));
  CapsRepeats seen;
  // The probe is added after the opening events, so its counts start at zero although input 0 has
  // already sent its caps.
  tvx_pad_add_probe (sinkpad.get (), TvxPadProbeType (TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | TVX_PAD_PROBE_TYPE_EVENT_FLUSH),
                     count_caps_repeats, &seen, nullptr);
  auto allocation = [&] (int input) {
    tvx::RefPtr<TvxQuery> query (tvx_query_new_allocation (caps[input].get (), FALSE));
    return tvx_pad_peer_query (m.feeds[input], query.get ());
  };
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE (round);
    // A flush on the active input makes the selector's output forget what it has sent. Its events
    // are due again, but the refused query must not be what triggers them: seen.caps stays at the
    // number of earlier rounds, 0, 1 or 2, and rises by one with the segment below.
    tvx_pad_push_event (m.feeds[0], tvx_event_new_flush_start ());
    tvx_pad_push_event (m.feeds[0], tvx_event_new_flush_stop (TRUE));
    EXPECT_FALSE (allocation (1));
    {
      std::scoped_lock guard (seen.lock);
      EXPECT_EQ (seen.caps, round);
    }
    tvx_pad_push_event (m.feeds[0], tvx_event_new_segment (&segment));
    std::scoped_lock guard (seen.lock);
    EXPECT_EQ (seen.caps, round + 1);
    EXPECT_EQ (seen.repeats, 0);
  }
  g_object_set (m.element, "active-pad", m.requested[1], nullptr);
  allocation (1); /* fakesink proposes nothing: downstream's answer is FALSE */
  std::scoped_lock guard (seen.lock);
  // Three rounds gave one caps event each, and the switch adds the fourth, now with input 1's
  // rate.
  EXPECT_EQ (seen.caps, 4);
  EXPECT_TRUE (seen.current && tvx_caps_is_equal (seen.current.get (), caps[1].get ()));
}

/* Pushing into an element whose source pad is already down (it is
 * deactivated first when the element shuts down) answers FLUSHING, for the
 * buffer and for the sticky events sent before it, never ERROR. A sticky
 * event that meets FLUSHING is kept for later and its push succeeds (an
 * ERROR would fail it); the buffer after it tells FLUSHING. */
TEST_F (CoreElements, ElementsAnswerFlushingWhileTheirSourcePadIsDown)
{
  for (const char *factory : { "funnel", "input-selector", "queue", "identity", "capsfilter" }) {
    SCOPED_TRACE (factory);
    Merger m (factory, 1);
    TvxSegment segment;
    tvx_segment_init (&segment, TVX_FORMAT_TIME);
    m.start_stream (0, "zero", segment);
    EXPECT_EQ (tvx_pad_push (m.feeds[0], tvx_buffer_new ()), TVX_FLOW_OK);
    TvxPad *srcpad = tvx_element_get_static_pad (m.element, "src");
    // The element itself stays in PLAYING; this holds still the moment in a shutdown when the
    // source pad is down and the sink pad still accepts data.
    ASSERT_TRUE (tvx_pad_set_active (srcpad, FALSE));
    // A changed segment is a new event that has to be sent on, and so meets the inactive source
    // pad.
    segment.start = segment.time = TVX_SECOND;
    EXPECT_TRUE (tvx_pad_push_event (m.feeds[0], tvx_event_new_segment (&segment)));
    EXPECT_EQ (tvx_pad_push (m.feeds[0], tvx_buffer_new ()), TVX_FLOW_FLUSHING);
    g_object_unref (srcpad);
  }
}

/* The PTS of every buffer a pad saw, and a wait for one of them. */
struct Timestamps {
  std::mutex lock;
  std::condition_variable cond;
  std::vector<TvxClockTime> seen;

  static TvxPadProbeReturn probe (TvxPad *, TvxPadProbeInfo *info, gpointer data)
  {
    auto *self = static_cast<Timestamps *> (data);
    std::scoped_lock guard (self->lock);
    self->seen.push_back (TVX_BUFFER_PTS (TVX_PAD_PROBE_INFO_BUFFER (info)));
    self->cond.notify_all ();
    return TVX_PAD_PROBE_OK;
  }
  void wait_for (TvxClockTime pts)
  {
    // The condition is tested before waiting, so a buffer seen before the call counts and no
    // wake-up can be missed.
    std::unique_lock guard (lock);
    ASSERT_TRUE (cond.wait_for (guard, std::chrono::seconds (10), [&] {
      return std::find (seen.begin (), seen.end (), pts) != seen.end ();
    }));
  }
  std::vector<TvxClockTime> get ()
  {
    std::scoped_lock guard (lock);
    return seen;
  }
};

TvxBuffer *
timed_buffer (TvxClockTime pts, TvxClockTime duration)
{
  TvxBuffer *buffer = tvx_buffer_new ();
  // PTS plus duration is the point a stream has reached: a buffer at 0 lasting 100 ms brings it to
  // 100 ms.
  TVX_BUFFER_PTS (buffer) = pts;
  TVX_BUFFER_DURATION (buffer) = duration;
  return buffer;
}

/* An inactive input of an input-selector does not run ahead of the active
 * one: its buffer that starts after the point the active stream reached
 * waits, so that a switch finds the new track where the old one was and
 * plays it from there. The end of the active stream and a shutdown let the
 * waiting buffer go too (dropped, and refused as FLUSHING); a sparse active
 * stream (subtitles) holds nobody back. */
TEST_F (CoreElements, InputSelectorKeepsInactiveInputsInStep)
{
  enum class Release { SWITCH, ACTIVE_EOS, SHUTDOWN, NONE_SPARSE_ACTIVE };
  const TvxClockTime step = 100 * TVX_MSECOND;
  // Each way of releasing gets a new Merger, since SHUTDOWN leaves the pipeline in NULL and
  // ACTIVE_EOS leaves an ended input.
  for (Release release : { Release::SWITCH, Release::ACTIVE_EOS, Release::SHUTDOWN, Release::NONE_SPARSE_ACTIVE }) {
    SCOPED_TRACE (int (release));
    Merger m ("input-selector", 2);
    TvxSegment segment;
    tvx_segment_init (&segment, TVX_FORMAT_TIME);
    TvxEvent *start = tvx_event_new_stream_start ("zero");
    if (release == Release::NONE_SPARSE_ACTIVE)
      tvx_event_set_stream_flags (start, TVX_STREAM_FLAG_SPARSE);
    tvx_pad_push_event (m.feeds[0], start);
    tvx_pad_push_event (m.feeds[0], tvx_event_new_segment (&segment));
    m.start_stream (1, "one", segment);
    g_object_set (m.element, "active-pad", m.requested[0], nullptr);
    Timestamps out, offered;
    TvxPad *sinkpad = tvx_element_get_static_pad (m.sink, "sink");
    // out records what leaves the selector, offered what input 1 tries to push, before the
    // selector can hold it.
    tvx_pad_add_probe (sinkpad, TVX_PAD_PROBE_TYPE_BUFFER, Timestamps::probe, &out, nullptr);
    tvx_pad_add_probe (m.feeds[1], TVX_PAD_PROBE_TYPE_BUFFER, Timestamps::probe, &offered, nullptr);
    /* the active stream reaches 100 ms; the inactive one pushes 0 to 900 ms */
    EXPECT_EQ (tvx_pad_push (m.feeds[0], timed_buffer (0, step)), TVX_FLOW_OK);
    std::vector<TvxFlowReturn> results;
    // The pushes need a thread because one of them blocks. Buffers at 0 and 100 ms do not start
    // after the 100 ms reached and are dropped with OK; the one at 200 ms does and waits. results
    // is touched by this thread alone until the join.
    std::thread inactive ([&] {
      for (int i = 0; i < 10; i++)
        results.push_back (tvx_pad_push (m.feeds[1], timed_buffer (i * step, step)));
    });
    /* the buffer at 200 ms is on its way into the selector, and waits there
     * (unless the active stream is sparse) */
    offered.wait_for (2 * step);
    std::vector<TvxClockTime> expected_out{ 0 };
    std::vector<TvxFlowReturn> expected_results (10, TVX_FLOW_OK);
    switch (release) {
    case Release::SWITCH:
      g_object_set (m.element, "active-pad", m.requested[1], nullptr);
      // The waiting buffer is let through rather than dropped, so the sink gets 0 from the old
      // input and then 200 to 900 ms from the new one.
      for (int i = 2; i < 10; i++)
        expected_out.push_back (i * step);
      break;
    case Release::ACTIVE_EOS:
      // With the active stream ended there is nothing to keep step with; the remaining eight are
      // dropped with OK and the sink sees no more than the first buffer.
      EXPECT_TRUE (tvx_pad_push_event (m.feeds[0], tvx_event_new_eos ()));
      break;
    case Release::SHUTDOWN:
      tvx_element_set_state (m.pipeline, TVX_STATE_NULL);
      // The two pushes before the wait have already answered OK; the one that waits and the seven
      // after it answer FLUSHING.
      std::fill (expected_results.begin () + 2, expected_results.end (), TVX_FLOW_FLUSHING);
      break;
    case Release::NONE_SPARSE_ACTIVE:
      break;
    }
    // A buffer that is not let go would make this join hang; the join also makes results and out
    // final before they are read.
    inactive.join ();
    EXPECT_EQ (out.get (), expected_out);
    EXPECT_EQ (results, expected_results);
    g_object_unref (sinkpad);
  }
}

/* Allocation queries of one input of a merging element and the events of
 * another leave one at a time: a query goes after the sticky events still
 * to be sent on the source pad, and two threads sending them at once
 * would send one of them twice. Each new caps must reach the sink once. */
TEST_F (CoreElements, MergersSendEachCapsOnceWhileOtherInputsQuery)
{
  struct CapsCount {
    // Caps events can be delivered by either of the two pushing threads, so the counter is atomic.
    std::atomic<int> events{ 0 };
    static TvxPadProbeReturn probe (TvxPad *, TvxPadProbeInfo *info, gpointer data)
    {
      if (TVX_EVENT_TYPE (TVX_PAD_PROBE_INFO_EVENT (info)) == TVX_EVENT_CAPS)
        static_cast<CapsCount *> (data)->events++;
      return TVX_PAD_PROBE_OK;
    }
  };
  for (const char *factory : { "input-selector", "funnel" }) {
    SCOPED_TRACE (factory);
    Merger m (factory, 2);
    TvxSegment segment;
    tvx_segment_init (&segment, TVX_FORMAT_TIME);
    m.start_stream (0, "zero", segment);
    m.start_stream (1, "one", segment);
    EXPECT_EQ (tvx_pad_push (m.feeds[0], tvx_buffer_new ()), TVX_FLOW_OK);
    TvxPad *sinkpad = tvx_element_get_static_pad (m.sink, "sink");
    CapsCount count;
    tvx_pad_add_probe (sinkpad, TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, CapsCount::probe, &count, nullptr);
    std::atomic<bool> done{ false };
    std::thread querying ([&] {
      // The queries run on input 1 without pause while input 0 changes its caps, so the two keep
      // meeting at the source pad's pending events.
      while (!done.load ()) {
        g_autoptr (TvxCaps) caps = tvx_caps_from_string ("video/x-raw");
        g_autoptr (TvxQuery) query = tvx_query_new_allocation (caps, FALSE);
        tvx_pad_peer_query (m.feeds[1], query);
      }
    });
    // The widths run from 1 to 2000, so no caps equals the one before it. A repeat by the second
    // thread pushes the count above n, a loss below.
    const int n = 2000;
    for (int i = 0; i < n; i++) {
      g_autofree char *text = g_strdup_printf ("video/x-raw, width=(int)%d", i + 1);
      g_autoptr (TvxCaps) caps = tvx_caps_from_string (text);
      tvx_pad_push_event (m.feeds[0], tvx_event_new_caps (caps));
    }
    done.store (true);
    querying.join ();
    EXPECT_EQ (count.events.load (), n);
    g_object_unref (sinkpad);
  }
}

struct Offsets {
  std::mutex lock;
  std::vector<guint64> seen;
};

void
record_offset (TvxElement *, TvxBuffer *buffer, TvxPad *, gpointer data)
{
  auto *o = static_cast<Offsets *> (data);
  std::scoped_lock guard (o->lock);
  // fakesrc numbers its buffers in the offset field from 0, so the offsets show which ones
  // survived.
  o->seen.push_back (TVX_BUFFER_OFFSET (buffer));
}

TEST_F (CoreElements, LeakyQueueDropsNewOrOldBuffers)
{
  /* The sink blocks after its preroll while PAUSED, so the queue is full
   * once the source pushed all 100 and EOS (the preroll buffer may or may
   * not have left it by then): upstream leaking keeps the first five,
   * downstream the last five. */
  for (bool upstream : { true, false }) {
    SCOPED_TRACE (upstream);
    // Zero switches the byte and time limits off, which leaves the five buffers as the only limit.
    TvxElement *pipeline = launch (std::string ("fakesrc num-buffers=100 sizetype=fixed sizemax=1 ! queue name=q "
                                                "max-size-buffers=5 max-size-bytes=0 max-size-time=0 leaky=") +
                                   (upstream ? "upstream" : "downstream") + " ! fakesink name=sink signal-handoffs=true");
    ASSERT_NE (pipeline, nullptr);
    TvxElement *q = by_name (pipeline, "q");
    TvxPad *qsink = tvx_element_get_static_pad (q, "sink");
    Recorder arrived;
    // The probe sits on the queue's input, where events are seen even if the buffers before them
    // are then thrown away.
    tvx_pad_add_probe (qsink, TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, record_probe, &arrived, nullptr);
    TvxElement *sink = by_name (pipeline, "sink");
    Offsets offsets;
    g_signal_connect (sink, "handoff", G_CALLBACK (record_offset), &offsets);
    ASSERT_NE (tvx_element_set_state (pipeline, TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
    /* stream-start, segment, eos: every buffer went in or was dropped */
    wait_items (arrived, 3);
    guint level = 0;
    g_object_get (q, "current-level-buffers", &level, nullptr);
    // If the sink took its buffer before the last ones came, the gap was filled again and five are
    // queued; if it took it afterwards, four are left.
    EXPECT_GE (level, 4u);
    EXPECT_LE (level, 5u);
    ASSERT_NE (tvx_element_set_state (pipeline, TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
    EXPECT_EQ (wait_end (pipeline), TVX_MESSAGE_EOS);
    {
      std::scoped_lock guard (offsets.lock);
      /* the prerolled one, then what the queue held */
      std::string seen;
      for (guint64 o : offsets.seen)
        seen += std::to_string (o) + " ";
      SCOPED_TRACE (seen);
      // Take the upstream case: when buffer 0 leaves early, 1 to 5 follow it and the sink gets
      // six; when it leaves late, 1 to 4 remain and the sink gets five. Downstream, an early
      // buffer comes on top of 95 to 99, while a late one is 95 itself.
      ASSERT_GE (offsets.seen.size (), 5u);
      ASSERT_LE (offsets.seen.size (), 6u);
      EXPECT_TRUE (std::is_sorted (offsets.seen.begin (), offsets.seen.end ()));
      if (upstream)
        EXPECT_EQ (std::vector<guint64> (offsets.seen.begin (), offsets.seen.begin () + 5),
                   (std::vector<guint64>{ 0, 1, 2, 3, 4 }));
      else
        EXPECT_EQ (std::vector<guint64> (offsets.seen.end () - 5, offsets.seen.end ()),
                   (std::vector<guint64>{ 95, 96, 97, 98, 99 }));
    }
    g_object_unref (sink);
    g_object_unref (qsink);
    g_object_unref (q);
    stop (pipeline);
  }
}

/* ---- files ---- */

TEST_F (CoreElements, FilesrcToFilesinkCopiesExactly)
{
  gchar *dir = g_dir_make_tmp ("tvx-core-XXXXXX", nullptr);
  ASSERT_NE (dir, nullptr);
  std::string in = std::string (dir) + "/in.bin", out = std::string (dir) + "/out.bin";
  std::string data;
  // 100003 bytes read in blocks of 1000 give 100 full blocks and one of 3 bytes, so the short last
  // block is covered too. The random bytes may be zero, which a copy treating the data as text
  // would break on.
  for (int i = 0; i < 100003; i++)
    data.push_back (char (g_random_int_range (0, 256)));
  ASSERT_TRUE (g_file_set_contents (in.c_str (), data.data (), gssize (data.size ()), nullptr));
  for (const char *middle : { "", " ! queue", " ! identity ! queue max-size-buffers=1" }) {
    SCOPED_TRACE (middle);
    TvxElement *pipeline =
        launch ("filesrc location=" + in + " blocksize=1000" + middle + " ! filesink location=" + out);
    ASSERT_NE (pipeline, nullptr);
    ASSERT_NE (tvx_element_set_state (pipeline, TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
    EXPECT_EQ (wait_end (pipeline), TVX_MESSAGE_EOS);
    // The file is read after the pipeline has gone to NULL, when filesink has closed it.
    stop (pipeline);
    gchar *copied = nullptr;
    gsize len = 0;
    ASSERT_TRUE (g_file_get_contents (out.c_str (), &copied, &len, nullptr));
    EXPECT_EQ (len, data.size ());
    EXPECT_TRUE (std::string (copied, len) == data);
    g_free (copied);
  }
  g_unlink (in.c_str ());
  g_unlink (out.c_str ());
  g_rmdir (dir);
  g_free (dir);
}

TEST_F (CoreElements, FakesinkPullsFromFilesrcWhenAllowed)
{
  gchar *dir = g_dir_make_tmp ("tvx-pull-XXXXXX", nullptr);
  std::string in = std::string (dir) + "/in.bin";
  std::string data (50000, 'x');
  ASSERT_TRUE (g_file_set_contents (in.c_str (), data.data (), gssize (data.size ()), nullptr));
  TvxElement *pipeline = launch ("filesrc location=" + in + " ! fakesink name=sink can-activate-pull=true");
  ASSERT_NE (pipeline, nullptr);
  ASSERT_NE (tvx_element_set_state (pipeline, TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  TvxElement *sink = by_name (pipeline, "sink");
  TvxPad *pad = tvx_element_get_static_pad (sink, "sink");
  // In pull mode the sink's own task reads from filesrc, with no push from the source. The mode is
  // settled when the pads are activated, which happens within the state change above, so it can be
  // checked without waiting.
  EXPECT_EQ (tvx_pad_get_mode (pad), TVX_PAD_MODE_PULL);
  EXPECT_EQ (wait_end (pipeline), TVX_MESSAGE_EOS);
  g_object_unref (pad);
  g_object_unref (sink);
  stop (pipeline);
  g_unlink (in.c_str ());
  g_rmdir (dir);
  g_free (dir);
}

TEST_F (CoreElements, FileErrorsArePosted)
{
  struct Case {
    std::string description;
    GQuark domain;
    gint code;
    std::string text;
  } cases[] = {
    { "filesrc location=/nonexistent/tvx-none ! fakesink", TVX_RESOURCE_ERROR, TVX_RESOURCE_ERROR_NOT_FOUND,
      "Could not open file \"/nonexistent/tvx-none\" for reading." },
    { "fakesrc num-buffers=1 ! filesink location=/nonexistent/dir/out", TVX_RESOURCE_ERROR,
      TVX_RESOURCE_ERROR_OPEN_WRITE, "Could not open file \"/nonexistent/dir/out\" for writing." },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.description);
    TvxElement *pipeline = launch (c.description);
    ASSERT_NE (pipeline, nullptr);
    // Both files are opened during the state change, in the calling thread, so the failure is
    // returned directly and the error message is on the bus already.
    EXPECT_EQ (tvx_element_set_state (pipeline, TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
    TvxBus *bus = bus_of (pipeline);
    TvxMessage *m = tvx_bus_timed_pop_filtered (bus, 5 * TVX_SECOND, TVX_MESSAGE_ERROR);
    ASSERT_NE (m, nullptr);
    GError *err = nullptr;
    tvx_message_parse_error (m, &err, nullptr);
    EXPECT_EQ (err->domain, c.domain);
    EXPECT_EQ (err->code, c.code);
    EXPECT_EQ (std::string (err->message), c.text);
    g_error_free (err);
    tvx_message_unref (m);
    g_object_unref (bus);
    stop (pipeline);
  }
}

TEST_F (CoreElements, TypefindFindsCaps)
{
  gchar *dir = g_dir_make_tmp ("tvx-tf-XXXXXX", nullptr);
  std::string path = std::string (dir) + "/f.png";
  const char png[] = "\x89PNG\r\n\x1a\nrest of the picture";
  // sizeof counts the terminating zero of the literal, which is not written to the file.
  ASSERT_TRUE (g_file_set_contents (path.c_str (), png, sizeof png - 1, nullptr));
  TvxElement *pipeline = launch ("filesrc location=" + path + " ! typefind name=tf ! fakesink");
  ASSERT_NE (pipeline, nullptr);
  ASSERT_NE (tvx_element_set_state (pipeline, TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  // typefind has to see data before it can set its caps; after EOS the result is final.
  EXPECT_EQ (wait_end (pipeline), TVX_MESSAGE_EOS);
  TvxElement *tf = by_name (pipeline, "tf");
  TvxCaps *caps = nullptr;
  g_object_get (tf, "caps", &caps, nullptr);
  ASSERT_NE (caps, nullptr);
  tvx::CharPtr text = tvx::take_str (tvx_caps_to_string (caps));
  EXPECT_STREQ (text.get (), "image/png");
  tvx_caps_unref (caps);
  g_object_unref (tf);
  stop (pipeline);
  g_unlink (path.c_str ());
  g_rmdir (dir);
  g_free (dir);
}

TEST_F (CoreElements, CapsfilterRefusesCapsThatDoNotIntersect)
{
  TvxElement *pipeline = launch ("capsfilter name=cf caps=video/x-raw,width=320 ! fakesink");
  ASSERT_NE (pipeline, nullptr);
  TvxElement *cf = by_name (pipeline, "cf");
  TvxPad *in = tvx_element_get_static_pad (cf, "sink");
  TvxPad *test = tvx_pad_new ("test", TVX_PAD_SRC);
  ASSERT_EQ (tvx_pad_link (test, in), TVX_PAD_LINK_OK);
  tvx_pad_set_active (test, TRUE);
  // PAUSED activates the filter's pads, without which events would be refused. No buffer is
  // pushed, so the change is left pending.
  tvx_element_set_state (pipeline, TVX_STATE_PAUSED);
  tvx_pad_push_event (test, tvx_event_new_stream_start ("cf"));
  TvxCaps *bad = tvx_caps_from_string ("audio/x-raw");
  // The filter fixes the width alone; the extra height is within it and passes.
  TvxCaps *good = tvx_caps_from_string ("video/x-raw,width=320,height=240");
  // A refused caps event leaves the filter usable, as the next push shows. The queries below must
  // give the same answers without any event being sent.
  EXPECT_FALSE (tvx_pad_push_event (test, tvx_event_new_caps (bad)));
  EXPECT_TRUE (tvx_pad_push_event (test, tvx_event_new_caps (good)));
  EXPECT_FALSE (tvx_pad_query_accept_caps (in, bad));
  EXPECT_TRUE (tvx_pad_query_accept_caps (in, good));
  tvx_caps_unref (bad);
  tvx_caps_unref (good);
  tvx_element_set_state (pipeline, TVX_STATE_NULL);
  tvx_pad_set_active (test, FALSE);
  g_object_unref (test);
  g_object_unref (in);
  g_object_unref (cf);
  g_object_unref (pipeline);
}

/* A fatal flow return from downstream stops the streaming task (of the
 * source, or of a queue once upstream has ended) with a STREAM error whose
 * details carry the flow return. The capsfilter, given caps it cannot fix,
 * posts its own negotiation error first. */
TEST_F (CoreElements, FatalFlowReturnStopsTheTaskWithTheFlowInTheDetails)
{
  const char *descriptions[] = {
    "fakesrc num-buffers=3 ! capsfilter caps=\"video/x-raw, width=(int)[ 1, 10 ]\" ! fakesink",
    "fakesrc num-buffers=3 ! queue ! capsfilter caps=\"video/x-raw, width=(int)[ 1, 10 ]\" ! fakesink",
  };
  for (const char *description : descriptions) {
    SCOPED_TRACE (description);
    TvxElement *pipeline = launch (description);
    ASSERT_NE (pipeline, nullptr);
    tvx_element_set_state (pipeline, TVX_STATE_PLAYING);
    TvxBus *bus = bus_of (pipeline);
    bool found = false;
    // The capsfilter's own error is popped and passed over here; the loop ends at the stream error
    // or after 5 s without a message.
    while (!found) {
      TvxMessage *m = tvx_bus_timed_pop_filtered (bus, 5 * TVX_SECOND, TVX_MESSAGE_ERROR);
      if (!m)
        break;
      GError *err = nullptr;
      gchar *debug = nullptr;
      tvx_message_parse_error (m, &err, &debug);
      if (g_error_matches (err, TVX_STREAM_ERROR, TVX_STREAM_ERROR_FAILED)) {
        found = true;
        EXPECT_STREQ (err->message, "Internal data stream error.");
        EXPECT_NE (strstr (debug, "streaming stopped, reason not-negotiated (-4)"), nullptr) << debug;
        const TvxStructure *details = nullptr;
        // The details belong to the message and are read before it is released.
        tvx_message_parse_error_details (m, &details);
        gint flow = 0;
        EXPECT_TRUE (details && tvx_structure_get_int (details, "flow-return", &flow));
        EXPECT_EQ (flow, TVX_FLOW_NOT_NEGOTIATED);
      }
      g_error_free (err);
      g_free (debug);
      tvx_message_unref (m);
    }
    EXPECT_TRUE (found) << "no STREAM/FAILED error";
    g_object_unref (bus);
    stop (pipeline);
  }
}

struct NotifyCount {
  int count = 0;
  // Once false it stays false, so one wrong notification is enough to fail. It starts as true and
  // says something only when count is above 0.
  bool own_pspec = true;

  static void
  cb (GObject *object, GParamSpec *pspec, gpointer data)
  {
    auto *self = static_cast<NotifyCount *> (data);
    self->count++;
    /* the property the instance has, not one it shadows */
    self->own_pspec = self->own_pspec &&
                      pspec == g_object_class_find_property (G_OBJECT_GET_CLASS (object), pspec->name);
  }
};

/* Setting a property notifies once when the value changes and not at all
 * when it does not, "sync" (which fakesink gives another default) too. */
TEST_F (CoreElements, FakesinkPropertiesNotifyOncePerChange)
{
  // These have boolean, int or int64 values; a property of another type would need its own branch
  // in the code that makes the second value.
  const char *properties[] = { "sync", "signal-handoffs", "silent", "dump", "can-activate-pull", "num-buffers",
                               "qos", "async", "max-lateness" };
  for (const char *factory : { "fakesink", "fakevideosink" }) {
    TvxElement *sink = tvx_element_factory_make (factory, nullptr);
    ASSERT_NE (sink, nullptr) << factory;
    g_object_ref_sink (sink);
    for (const char *name : properties) {
      SCOPED_TRACE (std::string (factory) + " " + name);
      GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (sink), name);
      ASSERT_NE (pspec, nullptr);
      GValue now = G_VALUE_INIT, other = G_VALUE_INIT;
      g_value_init (&now, pspec->value_type);
      g_value_init (&other, pspec->value_type);
      // The default differs from property to property, so it is read and the other value derived
      // from it: a boolean is inverted, and a number goes up by 7.
      g_object_get_property (G_OBJECT (sink), name, &now);
      if (G_VALUE_HOLDS_BOOLEAN (&now))
        g_value_set_boolean (&other, !g_value_get_boolean (&now));
      else if (G_VALUE_HOLDS_INT (&now))
        g_value_set_int (&other, g_value_get_int (&now) + 7);
      else
        g_value_set_int64 (&other, g_value_get_int64 (&now) + 7);

      NotifyCount seen;
      std::string signal = std::string ("notify::") + name;
      gulong id = g_signal_connect (sink, signal.c_str (), G_CALLBACK (NotifyCount::cb), &seen);
      g_object_set_property (G_OBJECT (sink), name, &now);
      EXPECT_EQ (seen.count, 0) << "set to its own value";
      g_object_set_property (G_OBJECT (sink), name, &other);
      EXPECT_EQ (seen.count, 1) << "changed";
      EXPECT_TRUE (seen.own_pspec);
      GValue back = G_VALUE_INIT;
      g_value_init (&back, pspec->value_type);
      g_object_get_property (G_OBJECT (sink), name, &back);
      EXPECT_EQ (g_param_values_cmp (pspec, &back, &other), 0);
      // The handler points to seen, which ends with this round while the sink lives on to the next
      // property.
      g_signal_handler_disconnect (sink, id);
      g_value_unset (&now);
      g_value_unset (&other);
      g_value_unset (&back);
    }
    g_object_unref (sink);
  }
}

/* identity calls "handoff" for every buffer when a handler was connected
 * before the stream started (signal-handoffs is on by default), and a
 * handler connected while buffers flow is called within 16 buffers. */
struct HandoffTally {
  std::atomic<int> handoffs{ 0 }, at_sink{ 0 };
  std::atomic<int> connected_at{ -1 };
  TvxElement *identity = nullptr;
  int connect_after = -1; /* buffers at the sink before connecting; -1: connected up front */
};

// identity's "handoff" passes no pad, unlike that of fakesink, for which count_handoff and
// record_offset take one argument more. The list must fit the signal, or data would not be the
// tally.
void
tally_handoff (TvxElement *, TvxBuffer *, gpointer data)
{
  static_cast<HandoffTally *> (data)->handoffs++;
}

TvxPadProbeReturn
connect_late (TvxPad *, TvxPadProbeInfo *, gpointer data)
{
  auto *t = static_cast<HandoffTally *> (data);
  // Counting starts at 1, so the value -1 is not met and that round connects nothing here.
  int n = ++t->at_sink;
  if (n == t->connect_after) {
    t->connected_at = n;
    // This runs in the streaming thread while buffer n is on its way into the sink, so the first
    // handoff can come with the buffer after it.
    g_signal_connect (t->identity, "handoff", G_CALLBACK (tally_handoff), t);
  }
  return TVX_PAD_PROBE_OK;
}

TEST_F (CoreElements, IdentityHandoffReachesHandlersConnectedBeforeOrDuringTheStream)
{
  for (int connect_after : { -1, 50 }) {
    SCOPED_TRACE (connect_after);
    TvxElement *pipeline = launch ("fakesrc num-buffers=200 ! identity name=id ! fakesink name=sink sync=false");
    HandoffTally tally;
    tally.identity = tvx_bin_get_by_name (TVX_BIN (pipeline), "id");
    tally.connect_after = connect_after;
    if (connect_after < 0)
      g_signal_connect (tally.identity, "handoff", G_CALLBACK (tally_handoff), &tally);
    TvxElement *sink = tvx_bin_get_by_name (TVX_BIN (pipeline), "sink");
    TvxPad *pad = tvx_element_get_static_pad (sink, "sink");
    tvx_pad_add_probe (pad, TVX_PAD_PROBE_TYPE_BUFFER, connect_late, &tally, nullptr);
    tvx_element_set_state (pipeline, TVX_STATE_PLAYING);
    EXPECT_EQ (wait_end (pipeline), TVX_MESSAGE_EOS);
    // The streaming thread writes to tally through the probe and the handler, so it is stopped
    // before the counts are read and the references dropped.
    tvx_element_set_state (pipeline, TVX_STATE_NULL);
    if (connect_after < 0) {
      EXPECT_EQ (tally.handoffs.load (), 200);
    } else {
      /* the buffer at the sink when connecting has passed identity already */
      int after = 200 - connect_after;
      // With 50 the new handler can see at most 200 - 50 = 150 buffers, and with the allowed delay
      // of 16 at least 134.
      EXPECT_LE (tally.handoffs.load (), after);
      EXPECT_GE (tally.handoffs.load (), after - 16);
    }
    g_object_unref (pad);
    g_object_unref (sink);
    g_object_unref (tally.identity);
    g_object_unref (pipeline);
  }
}

} // namespace

