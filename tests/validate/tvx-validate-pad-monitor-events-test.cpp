/* The pad monitor's event checks, driven by hand: sequence numbers, flush
 * pairing and DISCONT around flushes and seeks, EOS, accurate seek starts,
 * segments through a decoder, the order and timing of serialized events,
 * duplicate caps and the segment message of sinks; then a matrix of correct
 * pipelines of the framework's elements that must give no report at all. */
#include <gtest/gtest.h>

#include "support/padmon-test-elements.hh"
#include "validate/validate-test-fixture.hh"

#include <tvx/tvx-bus.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-element-link.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-structure.h>
#include <tvx/validate/validate.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

using pm::Rig;
using pm::Seen;
using Pads = std::vector<std::string>;

// The library and one runner live as long as a test suite, not a single test. Tests on a Rig judge
// what that rig reports. CleanPipeline inherits the same set-up and compares runner totals before
// and after, because reports of earlier tests may still be counted.
class PadEvents : public testing::Test {
protected:
  static void SetUpTestSuite ()
  {
    // The environment is cleared before the library starts, so that settings of the calling shell
    // cannot change what gets reported or how.
    out_.open ("tvx-padmon-ev");
    vtest::unset_env ({ "TVX_VALIDATE", "TVX_VALIDATE_REPORTING_DETAILS", "TVX_VALIDATE_CONFIG" });
    runner_ = vtest::start_library ();
  }

  static void TearDownTestSuite ()
  {
    // The runner reference goes before the library is shut down, and the static pointer is left
    // empty for the next suite that runs this set-up.
    runner_.reset ();
    tvx_validate_deinit ();
    out_.close ();
  }

  void ready (Rig &rig)
  {
    // Monitors are attached before the pads go active, so nothing can flow unobserved. Tests that
    // hook the middle element first do so ahead of this call.
    rig.monitor (runner_.get ());
    rig.activate ();
  }

  // Duplicates are kept: a pad that reported twice appears twice, so comparing with a list of
  // distinct pads also proves one report per pad.
  static Pads pads_of (const std::vector<Seen> &seen)
  {
    Pads out;
    for (auto &s : seen)
      out.push_back (s.pad);
    std::sort (out.begin (), out.end ());
    return out;
  }

  /* Expects exactly `pads` to hold one report of issue with message. */
  static void expect_only (const Rig &rig, const std::string &issue, const std::string &message, const Pads &pads)
  {
    auto all = rig.reports ();
    std::vector<Seen> seen;
    for (auto &s : all) {
      // A foreign issue fails the test without ending the loop, so the remaining strays are still
      // listed and the pads of the wanted issue still compared.
      if (s.issue != issue) {
        ADD_FAILURE () << "unexpected " << s;
        continue;
      }
      seen.push_back (s);
      EXPECT_EQ (s.message, message) << s;
    }
    EXPECT_EQ (pads_of (seen), pads) << testing::PrintToString (all);
  }

  static void expect_none (const Rig &rig)
  {
    auto all = rig.reports ();
    EXPECT_TRUE (all.empty ()) << testing::PrintToString (all);
  }

  static inline tvx::RefPtr<TvxValidateRunner> runner_;
  static inline vtest::OutputFile out_;
};

// The pads a downstream event crosses in a rig: source:src, elem:sink, elem:src, sink:sink. They
// are written in sorted order because pads_of returns them sorted; a new entry must keep that
// order.
const Pads kChain{ "elem:sink", "elem:src", "sink:sink", "source:src" };

TEST_F (PadEvents, EventWithoutSeqnumIsInvalidWhateverItsType)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  rig.start ();
  TvxEvent *event = tvx_event_new_custom (TVX_EVENT_CUSTOM_DOWNSTREAM, tvx_structure_new_empty ("probe"));
  tvx_event_set_seqnum (event, 0);
  // The expected text holds the event's address, so it is built before the push gives the event
  // away. One message for the whole chain also means that the same event object, not a copy,
  // reaches the last pad.
  tvx::CharPtr address (g_strdup_printf ("%p", static_cast<void *> (event)));
  std::string message = "Event " + std::string (address.get ()) + " (custom-downstream) has an invalid SEQNUM";
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), event));
  expect_only (rig, "event::invalid-seqnum", message, kChain);
}

/* ---- flushes ---- */

void
flush (TvxPad *pad, guint32 seqnum)
{
  // A failed ASSERT leaves this helper only; the calling test or seek answer carries on after it.
  ASSERT_TRUE (tvx_pad_push_event (pad, pm::with_seqnum (tvx_event_new_flush_start (), seqnum)));
  ASSERT_TRUE (tvx_pad_push_event (pad, pm::with_seqnum (tvx_event_new_flush_stop (TRUE), seqnum)));
}

TEST_F (PadEvents, BufferAfterFlushNeedsDiscontOnce)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  rig.start ();
  // This first buffer is flagged DISCONT, so the buffer after the flush is the one left to
  // complain about.
  ASSERT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (0, TVX_SECOND, true)), TVX_FLOW_OK);
  flush (rig.src_pad (), 77);
  // The segment repeats the flush's number 77; another number would add a wrong-seqnum report and
  // break the expectation of a single issue.
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), pm::segment_event (0, 77)));
  ASSERT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (0, TVX_SECOND)), TVX_FLOW_OK);
  // Also without DISCONT, yet no second report may come: the unflagged buffer before it has
  // already used up the demand made by the flush.
  ASSERT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (TVX_SECOND, TVX_SECOND)), TVX_FLOW_OK);
  expect_only (rig, "buffer::missing-discont", "Buffer is missing a DISCONT flag", kChain);
}

TEST_F (PadEvents, SecondFlushStartIsUnexpected)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  rig.start ();
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), pm::with_seqnum (tvx_event_new_flush_start (), 5)));
  // Both flush-starts carry number 5, so the missing flush-stop between them is the sole fault.
  // The push must still succeed, since a report does not stop the event.
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), pm::with_seqnum (tvx_event_new_flush_start (), 5)));
  expect_only (rig, "event::flush-start-unexpected", "Received flush-start from when flush-stop was expected",
               kChain);
}

/* A lone FLUSH_STOP is reported with its own text and still flushes: the
 * next buffer must be DISCONT again. */
TEST_F (PadEvents, FlushStopWithoutFlushStartStillFlushes)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  rig.start ();
  ASSERT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (0, TVX_SECOND, true)), TVX_FLOW_OK);
  TvxEvent *stop = pm::with_seqnum (tvx_event_new_flush_stop (TRUE), 9);
  // The text is taken while the event is still owned here; after the push it may be gone.
  tvx::CharPtr text (tvx_structure_to_string (tvx_event_get_structure (stop)));
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), stop));
  // Reports are picked by issue, because this test provokes two kinds: the stray flush-stop now
  // and the missing DISCONT further down.
  auto seen = rig.reports_of ("event::flush-stop-unexpected");
  EXPECT_EQ (pads_of (seen), kChain);
  for (auto &s : seen)
    EXPECT_EQ (s.message, std::string ("Unexpected flush-stop ") + text.get ());
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), pm::segment_event (0, 9)));
  ASSERT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (0, TVX_SECOND)), TVX_FLOW_OK);
  EXPECT_EQ (pads_of (rig.reports_of ("buffer::missing-discont")), kChain);
}

/* ---- seeks ---- */

/* How the source answers a seek that reached it. */
using Answer = std::function<gboolean (TvxPad *src, guint32 seqnum)>;

/* Sends a seek from the sink upstream; the source answers with `answer`. */
guint32
seek (Rig &rig, TvxSeekFlags flags, gint64 start, const Answer &answer, TvxSeekType start_type = TVX_SEEK_TYPE_SET,
      TvxFormat format = TVX_FORMAT_TIME)
{
  // The hook captures this function's arguments by reference, which is sound because the answer
  // runs inside the push below and the hook is removed before returning. It owns the event it is
  // given and unrefs it, and it accepts upstream events other than seeks without acting on them.
  pm::hooks_of (rig.src).src_event = [&] (TvxPad *pad, TvxEvent *event) {
    gboolean ok = TRUE;
    if (TVX_EVENT_TYPE (event) == TVX_EVENT_SEEK)
      ok = answer (pad, tvx_event_get_seqnum (event));
    tvx_event_unref (event);
    return ok;
  };
  TvxEvent *event = tvx_event_new_seek (1.0, format, flags, start_type, start, TVX_SEEK_TYPE_NONE, -1);
  // Read before the push, which hands the event over. Callers use the number to build later events
  // such as the EOS that ends the sought stream.
  guint32 seqnum = tvx_event_get_seqnum (event);
  // The result is ignored on purpose: some answers return FALSE to play a failing seek. When the
  // call returns, the flush, segment and buffer pushed by the answer have already gone downstream.
  tvx_pad_push_event (pm::pad_of (rig.sink (), "sink"), event);
  pm::hooks_of (rig.src).src_event = nullptr;
  return seqnum;
}

/* The source's part of a flushing seek: flush, segment, a DISCONT buffer. */
Answer
flushing_answer (guint64 segment_start = 0, guint32 flush_seqnum = 0, guint32 segment_seqnum = 0)
{
  // Captured by value, as the returned function outlives the arguments. A number of 0 means "use
  // the seek's own": with (0, s, s + 1) the flush carries s and the segment s + 1, while the
  // defaults give both the number of the seek.
  return [=] (TvxPad *src, guint32 seqnum) {
    flush (src, flush_seqnum ? flush_seqnum : seqnum);
    tvx_pad_push_event (src, pm::segment_event (segment_start, segment_seqnum ? segment_seqnum : seqnum));
    tvx_pad_push (src, pm::buffer (segment_start, TVX_SECOND, true));
    return TRUE;
  };
}

const auto kFlushAccurate = TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE);

TEST_F (PadEvents, FlushingSeekWithItsNumbersIsClean)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  rig.start ();
  // The segment starts at 0, just where the accurate seek asked. The EOS then takes the seek's
  // number because the segment it ends carried that number.
  guint32 seqnum = seek (rig, kFlushAccurate, 0, flushing_answer ());
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), pm::with_seqnum (tvx_event_new_eos (), seqnum)));
  expect_none (rig);
}

TEST_F (PadEvents, FlushOfAnotherNumberThanTheSeek)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  rig.start ();
  guint32 seqnum = 0;
  seqnum = seek (rig, kFlushAccurate, 0, [&] (TvxPad *src, guint32 s) {
    seqnum = s;
    // For a seek numbered 40 the flush-start carries 1040 and the flush-stop and segment 40. The
    // single expected issue is the flush-start; a stop that differs from its start must stay
    // unreported on the whole chain.
    tvx_pad_push_event (src, pm::with_seqnum (tvx_event_new_flush_start (), s + 1000));
    tvx_pad_push_event (src, pm::with_seqnum (tvx_event_new_flush_stop (TRUE), s));
    tvx_pad_push_event (src, pm::segment_event (0, s));
    return TRUE;
  });
  /* only the source pads the seek went through know it */
  expect_only (rig, "event::flush-start-has-wrong-seqnum",
               "Got: " + std::to_string (seqnum + 1000) + " Expected: " + std::to_string (seqnum),
               Pads{ "elem:src", "source:src" });
}

TEST_F (PadEvents, FlushStartForANonFlushingSeek)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  rig.start ();
  // The flush carries the seek's own number, so what is wrong is that this seek never asked for
  // flushing. The sink pads did not carry the seek and see an ordinary flush.
  seek (rig, TVX_SEEK_FLAG_NONE, 0, flushing_answer ());
  expect_only (rig, "event::flush-start-unexpected", "Received flush-start for a non-flushing seek",
               Pads{ "elem:src", "source:src" });
}

TEST_F (PadEvents, SegmentOfAnotherNumberThanTheFlush)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  rig.start ();
  guint32 seqnum = 0;
  seek (rig, TVX_SEEK_FLAG_FLUSH, 0, [&] (TvxPad *src, guint32 s) {
    seqnum = s;
    // Flush s, then segment s + 1. The report is expected on the whole chain, unlike that of a
    // wrong flush-start, because each pad saw the flush itself and needs no knowledge of the seek
    // to compare.
    return flushing_answer (0, s, s + 1) (src, s);
  });
  expect_only (rig, "event::segment-has-wrong-seqnum",
               "Got: " + std::to_string (seqnum + 1) + " Expected: " + std::to_string (seqnum), kChain);
}

/* A non-flushing seek after a flushing one: its segment carries its own
 * number, and that is right. */
TEST_F (PadEvents, NonFlushingSeekAfterAFlushingOneIsClean)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  rig.start ();
  seek (rig, TVX_SEEK_FLAG_FLUSH, 0, flushing_answer ());
  guint32 second = seek (rig, TVX_SEEK_FLAG_NONE, 2 * TVX_SECOND, [] (TvxPad *src, guint32 s) {
    // This segment carries the second seek's number, not that of the earlier flush. A monitor
    // still holding on to the flush's number would report it as wrong here.
    tvx_pad_push_event (src, pm::segment_event (2 * TVX_SECOND, s));
    tvx_pad_push (src, pm::buffer (2 * TVX_SECOND, TVX_SECOND, true));
    return TRUE;
  });
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), pm::with_seqnum (tvx_event_new_eos (), second)));
  expect_none (rig);
}

TEST_F (PadEvents, AccurateSeekAnsweredElsewhere)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  rig.start ();
  seek (rig, kFlushAccurate, 10 * TVX_SECOND, [] (TvxPad *src, guint32 s) {
    // Asked for 10 s, answered with 9.5 s: one report on each source pad the seek crossed. The
    // segment at 9 s that follows is just as far off the mark, but the seek's start has been
    // checked by then.
    flushing_answer (9500 * TVX_MSECOND) (src, s);
    /* a second segment of the same seek is not checked again */
    tvx_pad_push_event (src, pm::segment_event (9 * TVX_SECOND, s));
    return TRUE;
  });
  expect_only (rig, "event::segment-has-wrong-start",
               "After an accurate seek, got: 0:00:09.500000000 Expected: 0:00:10.000000000",
               Pads{ "elem:src", "source:src" });
}

/* Seeks that do not say where the segment starts: a start left unchanged,
 * or given in another format than the segment's. */
TEST_F (PadEvents, AccurateSeekWithoutAnAbsoluteTimeStartIsNotChecked)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  rig.start ();
  // With start type NONE the 10 s in the seek are no request, so a segment at 9.5 s must pass.
  seek (rig, kFlushAccurate, 10 * TVX_SECOND, flushing_answer (9500 * TVX_MSECOND), TVX_SEEK_TYPE_NONE);
  // Here the start is 4096 bytes and the segment starts at 3 s; the two cannot be compared, so
  // nothing may be reported.
  seek (rig, kFlushAccurate, 4096, flushing_answer (3 * TVX_SECOND), TVX_SEEK_TYPE_SET, TVX_FORMAT_BYTES);
  expect_none (rig);
}

/* A seek that fails after its flush and segment went through: the record
 * that became the current seek is dropped once, and later flushes work. */
TEST_F (PadEvents, FailedSeekAfterItsSegmentLeavesNoTrace)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  rig.start ();
  // The answer first completes flush, segment and buffer and then returns FALSE, so the monitors
  // learn of the failure when the seek's events have already gone by.
  guint32 failed = seek (rig, TVX_SEEK_FLAG_FLUSH, 0, [] (TvxPad *src, guint32 s) {
    flushing_answer () (src, s);
    return FALSE;
  });
  // A further flush reuses the failed seek's number, and a fresh flushing seek follows. Both must
  // pass unreported, which would show up a stale record of the failed seek.
  flush (rig.src_pad (), failed);
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), pm::segment_event (0, failed)));
  seek (rig, TVX_SEEK_FLAG_FLUSH, 0, flushing_answer ());
  expect_none (rig);
}

/* ---- EOS ---- */

TEST_F (PadEvents, EosBeforeAnySegment)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  // The stream is opened by hand instead of with rig.start (), so that no segment has passed when
  // the EOS comes.
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), tvx_event_new_stream_start ("s")));
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), tvx_event_new_eos ()));
  auto seen = rig.reports ();
  EXPECT_EQ (pads_of (seen), kChain) << testing::PrintToString (seen);
  for (auto &s : seen) {
    EXPECT_EQ (s.issue, "event::eos-without-segment");
    // The message is checked by its prefix and a fixed phrase; what stands between them is left
    // open.
    EXPECT_EQ (s.message.rfind ("EOS ", 0), 0u) << s;
    EXPECT_NE (s.message.find (" received before a segment was received"), std::string::npos) << s;
  }
}

TEST_F (PadEvents, EosOfAnotherNumberThanTheSegment)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  rig.start ();
  // The EOS is one above the number the rig's stream was started with. With 12 as that number the
  // text reads "Got: 13. Expected: 12", on the whole chain.
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), pm::with_seqnum (tvx_event_new_eos (), rig.seqnum + 1)));
  expect_only (rig, "event::eos-has-wrong-seqnum",
               "Got: " + std::to_string (rig.seqnum + 1) + ". Expected: " + std::to_string (rig.seqnum), kChain);
}

/* ---- segments through an element ---- */

/* A decoder that pushes its own segment instead of the one it received. */
void
rewrite_segments (Rig &rig, guint64 shift, TvxFormat format)
{
  // Installed on the middle element's sink side and holding the rig by reference, so the rig must
  // outlive the hook. Events other than segments take the default path.
  pm::hooks_of (rig.mid).sink_event = [&rig, shift, format] (TvxPad *pad, TvxEvent *event) {
    if (TVX_EVENT_TYPE (event) != TVX_EVENT_SEGMENT)
      return tvx_pad_event_default (pad, TVX_OBJECT (rig.mid), event);
    const TvxSegment *in = nullptr;
    tvx_event_parse_segment (event, &in);
    // Built before the received event is released, because the parsed segment is read out of that
    // event. The seqnum is carried over, so that only start and format can differ from what came
    // in.
    TvxEvent *out = pm::segment_event (in->start + shift, tvx_event_get_seqnum (event), format);
    tvx_event_unref (event);
    return tvx_pad_push_event (pm::first_src (rig.mid), out);
  };
}

TEST_F (PadEvents, DecoderSegmentMustMatchWhatItReceived)
{
  Rig rig (pm::pm_decoder_get_type ());
  rewrite_segments (rig, TVX_SECOND, TVX_FORMAT_TIME);
  ready (rig);
  rig.start ();
  // The decoder received start 0 and sends 1 s. The mismatch belongs to the pad where the
  // element's output leaves, hence one report on elem:src.
  auto seen = rig.reports_of ("event::segment-mismatch");
  ASSERT_EQ (seen.size (), 1u) << testing::PrintToString (rig.reports ());
  EXPECT_EQ (seen[0].pad, "elem:src");
  EXPECT_EQ (seen[0].message, "Start 0:00:01.000000000 != expected 0:00:00.000000000");
}

TEST_F (PadEvents, DecoderSegmentInAnotherFormatIsNotCompared)
{
  Rig rig (pm::pm_decoder_get_type ());
  // The same shift of one second as in the TIME case, so a comparison made in spite of the
  // differing formats would find a mismatch and fail the test.
  rewrite_segments (rig, TVX_SECOND, TVX_FORMAT_BYTES);
  ready (rig);
  rig.start ();
  EXPECT_TRUE (rig.reports_of ("event::segment-mismatch").empty ());
}

/* ---- serialized events ---- */

TvxEvent *
custom_event (const char *name)
{
  return tvx_event_new_custom (TVX_EVENT_CUSTOM_DOWNSTREAM, tvx_structure_new_empty (name));
}

/* The element holds the segment back and sends the custom event first: the
 * segment expires and is reported when it finally leaves. */
TEST_F (PadEvents, SerializedEventsLeaveInTheOrderTheyCame)
{
  Rig rig (pm::pm_filter_get_type ());
  TvxEvent *held = nullptr;
  pm::hooks_of (rig.mid).sink_event = [&] (TvxPad *pad, TvxEvent *event) {
    if (TVX_EVENT_TYPE (event) == TVX_EVENT_SEGMENT) {
      held = event;
      // The cast keeps both returns of the lambda at one type: in C++ TRUE is a bool expression,
      // while the default handler returns gboolean, and return type deduction rejects the mix.
      return gboolean (TRUE);
    }
    return tvx_pad_event_default (pad, TVX_OBJECT (rig.mid), event);
  };
  ready (rig);
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), tvx_event_new_stream_start ("s")));
  // The push succeeds although the segment goes no further: the hook keeps the event, and with it
  // the duty to push it on later.
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), pm::segment_event ()));
  ASSERT_NE (held, nullptr);
  tvx::CharPtr text (tvx_structure_to_string (tvx_event_get_structure (held)));
  // The custom event overtakes the held segment at elem:src. Nothing is reported yet; the verdict
  // falls on the late event when it comes out, not on the one that overtook it.
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), custom_event ("after")));
  EXPECT_TRUE (rig.reports_of ("event::serialized-out-of-order").empty ());
  ASSERT_TRUE (tvx_pad_push_event (pm::first_src (rig.mid), held));
  auto seen = rig.reports_of ("event::serialized-out-of-order");
  ASSERT_EQ (seen.size (), 1u) << testing::PrintToString (rig.reports ());
  EXPECT_EQ (seen[0].pad, "elem:src");
  EXPECT_EQ (seen[0].message, std::string ("Serialized event was pushed out of order: ") + text.get ());
}

/* The element holds an event that came after a buffer ending at 2 s and
 * pushes a buffer at 3 s first. */
TEST_F (PadEvents, SerializedEventMustLeaveBeforeLaterBuffers)
{
  Rig rig (pm::pm_filter_get_type ());
  TvxEvent *held = nullptr;
  pm::hooks_of (rig.mid).sink_event = [&] (TvxPad *pad, TvxEvent *event) {
    if (TVX_EVENT_TYPE (event) == TVX_EVENT_CUSTOM_DOWNSTREAM) {
      held = event;
      return gboolean (TRUE);
    }
    return tvx_pad_event_default (pad, TVX_OBJECT (rig.mid), event);
  };
  ready (rig);
  rig.start ();
  // Starts at 1 s and lasts 1 s, so the stream stands at 2 s when the custom event arrives. That
  // is the timestamp before which the event should leave the element.
  ASSERT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (TVX_SECOND, TVX_SECOND, true)), TVX_FLOW_OK);
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), custom_event ("late")));
  ASSERT_NE (held, nullptr);
  // Pushed straight from the element's source pad: 3 s lies beyond the 2 s deadline of the event
  // still held, so the buffer triggers the report.
  ASSERT_EQ (tvx_pad_push (pm::first_src (rig.mid), pm::buffer (3 * TVX_SECOND, TVX_SECOND)), TVX_FLOW_OK);
  auto seen = rig.reports_of ("event::serialized-event-wasnt-pushed-in-time");
  ASSERT_EQ (seen.size (), 1u) << testing::PrintToString (rig.reports ());
  EXPECT_EQ (seen[0].pad, "elem:src");
  tvx::CharPtr text (tvx_structure_to_string (tvx_event_get_structure (held)));
  EXPECT_EQ (seen[0].message, std::string ("Serialized event ") + text.get ()
                                  + " wasn't pushed before expected timestamp 0:00:02.000000000 on pad elem:src");
  /* forgotten once reported: pushing it now is not out of order */
  ASSERT_TRUE (tvx_pad_push_event (pm::first_src (rig.mid), held));
  EXPECT_TRUE (rig.reports_of ("event::serialized-out-of-order").empty ());
}

TEST_F (PadEvents, SameCapsTwiceIntoASinkPad)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), tvx_event_new_stream_start ("s")));
  for (int i = 0; i < 2; i++) {
    // Caps and event are made anew in each round, so the duplicate is found by equal content, not
    // by a repeated object. The event does not take over the caps, hence the unref.
    TvxCaps *caps = tvx_caps_from_string ("application/x-test");
    ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), tvx_event_new_caps (caps)));
    tvx_caps_unref (caps);
  }
  // The source pads carry the repeated caps too, but the report is expected on the receiving side
  // only.
  expect_only (rig, "event::caps-duplicate", "application/x-test", Pads{ "elem:sink", "sink:sink" });
}

/* ---- the segment message of sinks ---- */

struct SegmentSeen {
  // The first two members are set when the struct is made; the callback fills in the rest.
  TvxValidateMonitor *element_monitor, *pad_monitor;
  guint32 seqnum = 0;
  bool locks_free = false;
  int count = 0;
};

// Runs inside the post of a message, in the posting thread, which is what lets it look at the
// locks the poster might still hold.
void
segment_message_cb (TvxBus *, TvxMessage *message, gpointer data) noexcept
{
  auto *seen = static_cast<SegmentSeen *> (data);
  const TvxStructure *s = tvx_message_get_structure (message);
  // The bus carries other messages as well, such as state changes; they must not count.
  if (TVX_MESSAGE_TYPE (message) != TVX_MESSAGE_APPLICATION || !s
      || g_strcmp0 (tvx_structure_get_name (s), "validate-segment") != 0)
    return;
  seen->count++;
  seen->seqnum = tvx_message_get_seqnum (message);
  /* a bus handler may take monitor locks: none may be held by the poster */
  seen->locks_free = g_mutex_trylock (&seen->element_monitor->mutex);
  if (seen->locks_free) {
    g_mutex_unlock (&seen->element_monitor->mutex);
    seen->locks_free = g_mutex_trylock (&seen->pad_monitor->mutex);
    if (seen->locks_free)
      g_mutex_unlock (&seen->pad_monitor->mutex);
  }
}

TEST_F (PadEvents, SinkPostsItsSegmentWithNoMonitorLockHeld)
{
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  auto *source = TVX_ELEMENT (g_object_new (pm::pm_source_get_type (), "name", "source", nullptr));
  TvxPad *out = pm::add_pad (source, "src", TVX_PAD_SRC);
  TvxElement *sink = tvx_element_factory_make ("fakesink", "sink");
  ASSERT_NE (sink, nullptr);
  tvx_bin_add_many (TVX_BIN (pipeline.get ()), source, sink, nullptr);
  ASSERT_TRUE (tvx_element_link (source, sink));
  // Created once the bin is filled and linked, so that the sink and its pad have monitors of their
  // own to look up below.
  tvx::RefPtr<TvxValidateMonitor> top (
      tvx_validate_monitor_factory_create (TVX_OBJECT (pipeline.get ()), runner_.get (), nullptr));
  TvxPad *sinkpad = pm::pad_of (sink, "sink");
  SegmentSeen seen{ tvx_validate_get_monitor (G_OBJECT (sink)), tvx_validate_get_monitor (G_OBJECT (sinkpad)) };
  ASSERT_NE (seen.element_monitor, nullptr);
  ASSERT_NE (seen.pad_monitor, nullptr);

  TvxBus *bus = tvx_element_get_bus (pipeline.get ());
  // The sync-message signal is emitted only while this is enabled, so it comes before the handler
  // is connected and is undone at the end.
  tvx_bus_enable_sync_message_emission (bus);
  gulong id = g_signal_connect (bus, "sync-message", G_CALLBACK (segment_message_cb), &seen);
  // Only outright failure is ruled out: a sink going to PAUSED waits for its first buffer, and
  // this test never sends one.
  ASSERT_NE (tvx_element_set_state (pipeline.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
  tvx_pad_set_active (out, TRUE);
  ASSERT_TRUE (tvx_pad_push_event (out, tvx_event_new_stream_start ("s")));
  TvxEvent *segment = pm::segment_event ();
  guint32 seqnum = tvx_event_get_seqnum (segment);
  ASSERT_TRUE (tvx_pad_push_event (out, segment));
  g_signal_handler_disconnect (bus, id);
  tvx_bus_disable_sync_message_emission (bus);
  g_object_unref (bus);

  // One segment gives one message, carrying the number of that segment event.
  EXPECT_EQ (seen.count, 1);
  EXPECT_EQ (seen.seqnum, seqnum);
  EXPECT_TRUE (seen.locks_free);
  tvx_pad_set_active (out, FALSE);
  EXPECT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
  top.reset ();
}

/* ---- correct pipelines ---- */

/* (transfer full) a pipeline from a description */
TvxElement *
launch (const std::string &description)
{
  GError *error = nullptr;
  TvxElement *pipeline = tvx_parse_launch (description.c_str (), &error);
  // The parser can return a pipeline and set an error as well, so the error is checked and freed
  // on its own and does not decide the return value.
  EXPECT_EQ (error, nullptr) << description << ": " << (error ? error->message : "");
  if (error)
    g_error_free (error);
  // A floating pipeline is sunk so that the caller holds a real reference and has to unref it.
  if (pipeline && g_object_is_floating (pipeline))
    g_object_ref_sink (pipeline);
  return pipeline;
}

TvxMessageType
wait_end (TvxElement *pipeline)
{
  TvxBus *bus = tvx_element_get_bus (pipeline);
  // Waits up to 20 s. On a timeout the result is 0, which equals neither EOS nor ERROR, so a stuck
  // pipeline fails the caller's comparison instead of hanging the run.
  TvxMessage *m =
      tvx_bus_timed_pop_filtered (bus, 20 * TVX_SECOND, TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
  g_object_unref (bus);
  if (!m)
    return TvxMessageType (0);
  TvxMessageType type = TVX_MESSAGE_TYPE (m);
  tvx_message_unref (m);
  return type;
}

void
settle (TvxElement *pipeline)
{
  // A flushing seek makes the sinks wait for a buffer again, so the state is awaited after each
  // seek as well as after each state change. ASYNC after 10 s counts as failure.
  ASSERT_EQ (tvx_element_get_state (pipeline, nullptr, nullptr, 10 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
}

// Each test takes the runner's total at its start and expects it unchanged, so reports left by
// another test do no harm.
class CleanPipeline : public PadEvents, public testing::WithParamInterface<const char *> {
protected:
  guint reports_now () { return tvx_validate_runner_get_reports_count (runner_.get ()); }

  /* the runner's summary of everything it holds */
  static std::string describe_reports ()
  {
    // Only what is printed after the mark is returned. The tests stream this into their
    // expectations, where it is evaluated just when one fails.
    out_.mark ();
    tvx_validate_runner_printf (runner_.get ());
    return out_.fresh ();
  }
};

// At 100000 bytes per second, a fixed 1000-byte buffer lasts 10 ms, so the 40 buffers of the first
// test make 0.4 s. The trailing space lets callers append more properties or a link.
const char *const kSource = "fakesrc format=time datarate=100000 sizetype=fixed sizemax=1000 ";

TEST_P (CleanPipeline, RunsToEosWithoutReports)
{
  const guint before = reports_now ();
  TvxElement *pipeline = launch (std::string (kSource) + "num-buffers=40 ! " + GetParam ());
  ASSERT_NE (pipeline, nullptr);
  tvx::RefPtr<TvxValidateMonitor> monitor (
      tvx_validate_monitor_factory_create (TVX_OBJECT (pipeline), runner_.get (), nullptr));
  ASSERT_NE (tvx_element_set_state (pipeline, TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  EXPECT_EQ (wait_end (pipeline), TVX_MESSAGE_EOS);
  EXPECT_EQ (tvx_element_set_state (pipeline, TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
  // The monitor and the pipeline go before the final count, so reports raised by shutting down or
  // by freeing the monitor are caught too.
  monitor.reset ();
  g_object_unref (pipeline);
  EXPECT_EQ (reports_now (), before) << describe_reports ();
}

TEST_P (CleanPipeline, FlushingSeeksAndStateCyclesWithoutReports)
{
  const guint before = reports_now ();
  // No num-buffers here: the source must not run out while the test seeks to positions as far as 3
  // s.
  TvxElement *pipeline = launch (std::string (kSource) + "! " + GetParam ());
  ASSERT_NE (pipeline, nullptr);
  tvx::RefPtr<TvxValidateMonitor> monitor (
      tvx_validate_monitor_factory_create (TVX_OBJECT (pipeline), runner_.get (), nullptr));
  ASSERT_NE (tvx_element_set_state (pipeline, TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
  settle (pipeline);
  for (int i = 0; i < 4; i++) {
    // Positions 0, 1, 2 and 3 s, flushing and accurate, so each seek also puts the check of the
    // segment's start to work.
    ASSERT_TRUE (tvx_element_seek_simple (pipeline, TVX_FORMAT_TIME, kFlushAccurate, gint64 (i) * TVX_SECOND));
    settle (pipeline);
  }
  EXPECT_EQ (reports_now (), before) << "seeks in PAUSED\n" << describe_reports ();
  ASSERT_NE (tvx_element_set_state (pipeline, TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  settle (pipeline);
  for (int i = 0; i < 4; i++) {
    // Positions 0, 0.5, 1 and 1.5 s while playing. ACCURATE is left out, so the flush handling is
    // tested against running streaming threads without the start check.
    ASSERT_TRUE (tvx_element_seek_simple (pipeline, TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH, gint64 (i) * TVX_SECOND / 2));
    settle (pipeline);
  }
  EXPECT_EQ (reports_now (), before) << "seeks in PLAYING\n" << describe_reports ();
  // Going down to READY ends the stream and the way up begins another. Anything a monitor wrongly
  // kept from the first would turn up as a report at one of these steps.
  for (TvxState state : { TVX_STATE_PAUSED, TVX_STATE_READY, TVX_STATE_PAUSED, TVX_STATE_PLAYING }) {
    ASSERT_NE (tvx_element_set_state (pipeline, state), TVX_STATE_CHANGE_FAILURE);
    settle (pipeline);
    EXPECT_EQ (reports_now (), before) << "state " << state << "\n" << describe_reports ();
  }
  EXPECT_EQ (tvx_element_set_state (pipeline, TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
  monitor.reset ();
  g_object_unref (pipeline);
  EXPECT_EQ (reports_now (), before) << describe_reports ();
}

/* An input-selector drops what reaches an inactive input: the end of its
 * stream, after a buffer ending at 100 ms, is not expected out of the
 * source pad before the active input's later buffers. */
TEST_F (CleanPipeline, InactiveSelectorInputIsNotExpectedOut)
{
  // This case needs no parameter: it builds its own pipeline and uses the fixture for the runner
  // and its report count.
  const guint before = reports_now ();
  TvxElement *pipeline = launch ("input-selector name=sel ! fakesink");
  ASSERT_NE (pipeline, nullptr);
  TvxElement *sel = tvx_bin_get_by_name (TVX_BIN (pipeline), "sel");
  TvxPad *inputs[2], *feeds[2];
  for (int i = 0; i < 2; i++) {
    inputs[i] = tvx_element_request_pad_simple (sel, "sink_%u");
    feeds[i] = tvx_pad_new (i ? "feed1" : "feed0", TVX_PAD_SRC);
    ASSERT_EQ (tvx_pad_link (feeds[i], inputs[i]), TVX_PAD_LINK_OK);
    tvx_pad_set_active (feeds[i], TRUE);
  }
  g_object_set (sel, "active-pad", inputs[0], nullptr);
  // Created after the inputs were requested, so the selector's sink pads exist when the monitors
  // are set up.
  tvx::RefPtr<TvxValidateMonitor> monitor (
      tvx_validate_monitor_factory_create (TVX_OBJECT (pipeline), runner_.get (), nullptr));
  ASSERT_NE (tvx_element_set_state (pipeline, TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  /* the inactive input's whole stream, then the active one's */
  const TvxClockTime step = 100 * TVX_MSECOND;
  // Input 1, the inactive one, goes first, so its EOS is already waiting at 100 ms when input 0
  // starts. Input 0 then sends buffers at 0, 100, 200 and 300 ms; a monitor that expected the
  // dropped EOS out of the source pad would report it as late on one of them.
  for (int i : { 1, 0 }) {
    ASSERT_TRUE (tvx_pad_push_event (feeds[i], tvx_event_new_stream_start (i ? "one" : "zero")));
    TvxEvent *segment = pm::segment_event ();
    // Kept for the EOS, which must carry the number of its segment or it would be reported for
    // that reason alone.
    guint32 seqnum = tvx_event_get_seqnum (segment);
    ASSERT_TRUE (tvx_pad_push_event (feeds[i], segment));
    for (int k = 0; k < (i ? 1 : 4); k++)
      ASSERT_EQ (tvx_pad_push (feeds[i], pm::buffer (k * step, step, k == 0)), TVX_FLOW_OK);
    ASSERT_TRUE (tvx_pad_push_event (feeds[i], pm::with_seqnum (tvx_event_new_eos (), seqnum)));
  }
  EXPECT_EQ (wait_end (pipeline), TVX_MESSAGE_EOS);
  EXPECT_EQ (tvx_element_set_state (pipeline, TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
  for (int i = 0; i < 2; i++) {
    tvx_pad_set_active (feeds[i], FALSE);
    g_object_unref (feeds[i]);
    // The requested pads are handed back while the selector is still referenced; its own reference
    // is dropped after the loop.
    tvx_element_release_request_pad (sel, inputs[i]);
    g_object_unref (inputs[i]);
  }
  g_object_unref (sel);
  monitor.reset ();
  g_object_unref (pipeline);
  EXPECT_EQ (reports_now (), before) << describe_reports ();
}

// Each description completes kSource and runs through both parameterized tests: a direct link, a
// queue's thread boundary, two branches with a sink each, and ghost pads of nested bins.
INSTANTIATE_TEST_SUITE_P (
    Matrix, CleanPipeline,
    testing::Values ("fakesink", "queue ! identity ! fakesink",
                     "tee name=t t. ! queue ! fakesink t. ! queue ! identity ! fakesink",
                     "bin.( identity ! bin.( queue ! identity ) ) ! fakesink"));

} // namespace
