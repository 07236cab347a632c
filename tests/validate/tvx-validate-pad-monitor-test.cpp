/* The pad monitor's buffer and flow checks, driven by hand through a source,
 * an element under test and a sink: DISCONT, buffers before a segment and
 * after EOS (also through ghost pads), demuxer flow combining, flow errors
 * without an error message, pulling from the wrong thread, the minimum
 * buffer frequency, report chains and giving the pad back at dispose. */
#include <gtest/gtest.h>
#include "validate/validate-test-fixture.hh"

#include "support/padmon-test-elements.hh"

#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-ghost-pad.h>
#include <tvx/validate/media-descriptor-parser.h>
#include <tvx/validate/tvx-validate-override.h>
#include <tvx/validate/tvx-validate-pad-monitor-private.hh>
#include <tvx/validate/validate.h>

#include <glib/gstdio.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace {

using pm::Rig;
using pm::Seen;

using vtest::read_file;

class PadMonitor : public testing::Test {
protected:
  static void SetUpTestSuite ()
  {
    out_.open ("tvx-padmon");
    g_unsetenv ("TVX_VALIDATE");
    /* reporting details for the sinks of the reporting-details test only */
    g_setenv ("TVX_VALIDATE_REPORTING_DETAILS", "quietsink:none,loudsink:monitor", TRUE);
    /* frequency minimums for the sources of the frequency test only */
    g_setenv ("TVX_VALIDATE_CONFIG",
              "core, min-buffer-frequency=(double)10.0, target-element-name=freqdouble;"
              "core, min-buffer-frequency=(int)10, target-element-name=freqint;"
              "core, min-buffer-frequency=(double)10.0, buffer-frequency-start=(double)60.0, "
              "target-element-name=freqgrace;"
              "core, min-buffer-frequency=(double)10.0, name=other, target-element-name=freqname",
              TRUE);
    pm_init ();
  }

  static void pm_init () { runner_ = vtest::start_library (); }

  static void TearDownTestSuite ()
  {
    runner_.reset ();
    tvx_validate_deinit ();
    vtest::unset_env ({ "TVX_VALIDATE_CONFIG", "TVX_VALIDATE_REPORTING_DETAILS" });
    out_.close ();
  }

  void SetUp () override { out_.mark (); }

  std::string output () { return out_.fresh (); }

  void ready (Rig &rig)
  {
    rig.monitor (runner_.get ());
    rig.activate ();
  }

  static std::vector<std::string> pads_of (const std::vector<Seen> &seen)
  {
    std::vector<std::string> out;
    for (auto &s : seen)
      out.push_back (s.pad);
    std::sort (out.begin (), out.end ());
    return out;
  }

  static inline tvx::RefPtr<TvxValidateRunner> runner_;
  static inline vtest::OutputFile out_;
};

using Pads = std::vector<std::string>;

/* A buffer without DISCONT after the segment: reported on every pad it
 * crosses, printed once on the source's pad with the others as shadows. */
TEST_F (PadMonitor, MissingDiscontIsOneChainAcrossThePads)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  rig.start ();
  output ();
  const guint before = tvx_validate_runner_get_reports_count (runner_.get ());
  ASSERT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (0, TVX_SECOND)), TVX_FLOW_OK);

  auto seen = rig.reports ();
  ASSERT_EQ (seen.size (), 4u) << testing::PrintToString (seen);
  for (auto &s : seen) {
    EXPECT_EQ (s.issue, "buffer::missing-discont");
    EXPECT_EQ (s.message, "Buffer is missing a DISCONT flag");
    EXPECT_EQ (s.shadowed, s.pad != "source:src") << s;
  }
  EXPECT_EQ (pads_of (seen), (Pads{ "elem:sink", "elem:src", "sink:sink", "source:src" }));

  /* only the master goes to the runner; it names the whole chain */
  EXPECT_EQ (tvx_validate_runner_get_reports_count (runner_.get ()), before + 1);
  auto *m = tvx_validate_get_monitor (G_OBJECT (rig.src_pad ()));
  TvxValidateReport *master = tvx_validate_reporter_get_report (
      TVX_VALIDATE_REPORTER (m), g_quark_from_string ("buffer::missing-discont"));
  ASSERT_NE (master, nullptr);
  tvx_validate_report_printf (master);
  EXPECT_NE (output ().find ("Detected on <source:src, elem:sink, elem:src, sink:sink>"), std::string::npos);

  /* the next buffer owes nothing */
  rig.take_reports ();
  ASSERT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (TVX_SECOND, TVX_SECOND)), TVX_FLOW_OK);
  EXPECT_TRUE (rig.reports ().empty ()) << testing::PrintToString (rig.reports ());
}

/* A pad whose reporting details are none drops its reports; one with other
 * details than unknown reports on its own instead of shadowing upstream. */
TEST_F (PadMonitor, ReportingDetailsOfAPadDecideItsPartInTheChain)
{
  Rig quiet (pm::pm_filter_get_type (), 1, "source", "quietsink");
  Rig loud (pm::pm_filter_get_type (), 1, "source", "loudsink");
  for (Rig *rig : { &quiet, &loud }) {
    ready (*rig);
    rig->start ();
    ASSERT_EQ (tvx_pad_push (rig->src_pad (), pm::buffer (0, TVX_SECOND)), TVX_FLOW_OK);
  }
  EXPECT_EQ (pads_of (quiet.reports ()), (Pads{ "elem:sink", "elem:src", "source:src" }));
  auto seen = loud.reports ();
  EXPECT_EQ (pads_of (seen), (Pads{ "elem:sink", "elem:src", "loudsink:sink", "source:src" }));
  for (auto &s : seen)
    EXPECT_EQ (s.shadowed, s.pad == "elem:sink" || s.pad == "elem:src") << s;
}

TEST_F (PadMonitor, DiscontBufferAfterSegmentPassesQuietly)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  rig.start ();
  ASSERT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (0, TVX_SECOND, true)), TVX_FLOW_OK);
  ASSERT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (TVX_SECOND, TVX_SECOND)), TVX_FLOW_OK);
  EXPECT_TRUE (rig.reports ().empty ()) << testing::PrintToString (rig.reports ());
}

TEST_F (PadMonitor, BufferBeforeSegmentOnceUntilFlush)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), tvx_event_new_stream_start ("s")));
  ASSERT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (0, TVX_SECOND, true)), TVX_FLOW_OK);
  auto seen = rig.take_reports ();
  EXPECT_EQ (pads_of (seen), (Pads{ "elem:sink", "elem:src", "sink:sink", "source:src" }));
  for (auto &s : seen) {
    EXPECT_EQ (s.issue, "buffer::before-segment");
    EXPECT_EQ (s.message, "Received buffer before Segment event");
  }
  ASSERT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (TVX_SECOND, TVX_SECOND)), TVX_FLOW_OK);
  EXPECT_TRUE (rig.reports ().empty ()) << testing::PrintToString (rig.reports ());
  /* a flush makes the next buffer a first one again */
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), pm::with_seqnum (tvx_event_new_flush_start (), 3)));
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), pm::with_seqnum (tvx_event_new_flush_stop (TRUE), 3)));
  ASSERT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (0, TVX_SECOND, true)), TVX_FLOW_OK);
  EXPECT_EQ (pads_of (rig.reports_of ("buffer::before-segment")),
             (Pads{ "elem:sink", "elem:src", "sink:sink", "source:src" }));
}

/* After an EOS event, buffers leaving the source are reported there; the
 * sink pads answer EOS and never see them. */
TEST_F (PadMonitor, BufferAfterEosEvent)
{
  Rig rig (pm::pm_filter_get_type ());
  ready (rig);
  rig.start ();
  ASSERT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (0, TVX_SECOND, true)), TVX_FLOW_OK);
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), rig.eos ()));
  TvxBuffer *late = pm::buffer (TVX_SECOND, TVX_SECOND);
  EXPECT_EQ (tvx_pad_push (rig.src_pad (), late), TVX_FLOW_EOS);
  auto seen = rig.reports ();
  ASSERT_EQ (seen.size (), 1u) << testing::PrintToString (seen);
  EXPECT_EQ (seen[0].pad, "source:src");
  EXPECT_EQ (seen[0].issue, "buffer::after-eos");
  EXPECT_EQ (seen[0].message.rfind ("Received buffer ", 0), 0u) << seen[0].message;
  EXPECT_NE (seen[0].message.find (" after EOS"), std::string::npos);
}

/* A sink that answers EOS marks its own pad and, through the element, the
 * pads upstream: the next buffer is reported on each of them. */
TEST_F (PadMonitor, BufferAfterReturnedEos)
{
  Rig rig (pm::pm_filter_get_type ());
  pm::hooks_of (rig.sink ()).ret = TVX_FLOW_EOS;
  ready (rig);
  rig.start ();
  ASSERT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (0, TVX_SECOND, true)), TVX_FLOW_EOS);
  EXPECT_TRUE (rig.reports_of ("buffer::after-eos").empty ());
  ASSERT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (TVX_SECOND, TVX_SECOND)), TVX_FLOW_EOS);
  auto seen = rig.reports_of ("buffer::after-eos");
  EXPECT_EQ (pads_of (seen), (Pads{ "elem:sink", "elem:src", "sink:sink", "source:src" }))
      << testing::PrintToString (seen);
}

/* The same through a bin whose ghost pads stand for the element inside:
 * the mark crosses the ghost source pad to its target and the internal pad
 * of the ghost sink pad to the pad that feeds the bin. */
TEST_F (PadMonitor, ReturnedEosCrossesGhostPads)
{
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  auto *source = TVX_ELEMENT (g_object_new (pm::pm_source_get_type (), "name", "source", nullptr));
  auto *bin = tvx_bin_new ("bin");
  auto *inner = TVX_ELEMENT (g_object_new (pm::pm_filter_get_type (), "name", "inner", nullptr));
  auto *sink = TVX_ELEMENT (g_object_new (pm::pm_sink_get_type (), "name", "sink", nullptr));
  pm::add_pad (source, "src", TVX_PAD_SRC);
  pm::add_pad (inner, "sink", TVX_PAD_SINK);
  pm::add_pad (inner, "src", TVX_PAD_SRC);
  pm::add_pad (sink, "sink", TVX_PAD_SINK);
  tvx_bin_add (TVX_BIN (bin), inner);
  tvx_element_add_pad (bin, tvx_ghost_pad_new ("sink", pm::pad_of (inner, "sink")));
  tvx_element_add_pad (bin, tvx_ghost_pad_new ("src", pm::pad_of (inner, "src")));
  tvx_bin_add_many (TVX_BIN (pipeline.get ()), source, bin, sink, nullptr);
  ASSERT_EQ (tvx_pad_link (pm::pad_of (source, "src"), pm::pad_of (bin, "sink")), TVX_PAD_LINK_OK);
  ASSERT_EQ (tvx_pad_link (pm::pad_of (bin, "src"), pm::pad_of (sink, "sink")), TVX_PAD_LINK_OK);
  pm::hooks_of (sink).ret = TVX_FLOW_EOS;

  /* every element pad and ghost pad monitored, as the bin monitors would */
  std::vector<tvx::RefPtr<TvxValidateMonitor>> keep;
  tvx::RefPtr<TvxValidateMonitor> top (
      tvx_validate_monitor_factory_create (TVX_OBJECT (pipeline.get ()), runner_.get (), nullptr));
  std::vector<TvxElement *> all{ source, bin, inner, sink };
  for (TvxElement *e : all) {
    auto *em = reinterpret_cast<TvxValidateElementMonitor *> (tvx_validate_get_monitor (G_OBJECT (e)));
    if (!em) {
      em = tvx_validate_element_monitor_new (e, runner_.get (), top.get ());
      keep.emplace_back (TVX_VALIDATE_MONITOR (em));
    }
    for (GList *l = e->pads; l; l = l->next)
      if (!tvx_validate_get_monitor (G_OBJECT (l->data)))
        keep.emplace_back (
            TVX_VALIDATE_MONITOR (tvx_validate_pad_monitor_new (TVX_PAD (l->data), runner_.get (), em)));
  }
  for (TvxElement *e : all)
    for (GList *l = e->pads; l; l = l->next)
      tvx_pad_set_active (TVX_PAD (l->data), TRUE);

  TvxPad *out = pm::pad_of (source, "src");
  ASSERT_TRUE (tvx_pad_push_event (out, tvx_event_new_stream_start ("s")));
  ASSERT_TRUE (tvx_pad_push_event (out, pm::segment_event ()));
  ASSERT_EQ (tvx_pad_push (out, pm::buffer (0, TVX_SECOND, true)), TVX_FLOW_EOS);
  ASSERT_EQ (tvx_pad_push (out, pm::buffer (TVX_SECOND, TVX_SECOND)), TVX_FLOW_EOS);

  std::vector<std::string> pads;
  for (TvxElement *e : all)
    for (GList *l = e->pads; l; l = l->next)
      if (TvxValidateMonitor *m = tvx_validate_get_monitor (G_OBJECT (l->data)))
        if (tvx_validate_reporter_get_report (TVX_VALIDATE_REPORTER (m), g_quark_from_string ("buffer::after-eos")))
          pads.push_back (tvx_validate_reporter_get_name (TVX_VALIDATE_REPORTER (m)));
  std::sort (pads.begin (), pads.end ());
  /* the ghost source pad was never told: only its target and the pads that
   * answered EOS themselves are */
  EXPECT_EQ (pads, (Pads{ "bin:sink", "inner:sink", "inner:src", "sink:sink", "source:src" }));

  for (TvxElement *e : all)
    for (GList *l = e->pads; l; l = l->next)
      tvx_pad_set_active (TVX_PAD (l->data), FALSE);
  keep.clear ();
}

TEST (PadMonitorActualPad, WalksUpstreamThroughGhostAndProxyPads)
{
  tvx::RefPtr<TvxElement> bin = tvx::sink_ref (tvx_bin_new ("bin"));
  auto *inner = TVX_ELEMENT (g_object_new (pm::pm_filter_get_type (), "name", "inner", nullptr));
  TvxPad *inner_sink = pm::add_pad (inner, "sink", TVX_PAD_SINK);
  TvxPad *inner_src = pm::add_pad (inner, "src", TVX_PAD_SRC);
  tvx_bin_add (TVX_BIN (bin.get ()), inner);
  TvxPad *gsink = tvx_ghost_pad_new ("sink", inner_sink);
  TvxPad *gsrc = tvx_ghost_pad_new ("src", inner_src);
  tvx_element_add_pad (bin.get (), gsink);
  tvx_element_add_pad (bin.get (), gsrc);
  tvx::RefPtr<TvxPad> feeder = tvx::sink_ref (tvx_pad_new ("feeder", TVX_PAD_SRC));
  ASSERT_EQ (tvx_pad_link (feeder.get (), gsink), TVX_PAD_LINK_OK);

  auto actual = [] (TvxPad *pad) { return tvx::RefPtr<TvxPad> (tvx::validate::pad_monitor_actual_pad (pad)); };
  /* a real pad is itself; a ghost source pad is its target */
  EXPECT_EQ (actual (inner_src).get (), inner_src);
  EXPECT_EQ (actual (gsrc).get (), inner_src);
  /* the internal pad of the ghost sink pad (what inner:sink's peer is)
   * stands for what feeds the ghost pad */
  tvx::RefPtr<TvxPad> peer (tvx_pad_get_peer (inner_sink));
  ASSERT_TRUE (peer && TVX_IS_PROXY_PAD (peer.get ()));
  EXPECT_EQ (actual (peer.get ()).get (), feeder.get ());
  /* a ghost sink pad is what feeds it */
  EXPECT_EQ (actual (gsink).get (), feeder.get ());
  /* a ghost source pad without target stands for nothing */
  tvx::RefPtr<TvxPad> lonely = tvx::sink_ref (tvx_ghost_pad_new_no_target ("lonely", TVX_PAD_SRC));
  EXPECT_EQ (actual (lonely.get ()).get (), nullptr);
}

/* ---- what a decoder pushes ---- */

struct RangeCase {
  const char *caps;        /* of the stream, on both sides of the decoder */
  guint64 segment_start;   /* of the segment the decoder received and pushes */
  const char *issue;       /* nullptr: no report */
  const char *message;
};

class DecoderOutput : public PadMonitor, public testing::WithParamInterface<RangeCase> {};

/* The decoder received 1 s to 2 s and pushes 0.95 s lasting 0.1 s. */
TEST_P (DecoderOutput, LiesWithinWhatItReceived)
{
  const RangeCase &c = GetParam ();
  Rig rig (pm::pm_decoder_get_type ());
  pm::hooks_of (rig.mid).chain = [] (TvxPad *, TvxBuffer *buf) {
    tvx_buffer_unref (buf);
    return TVX_FLOW_OK;
  };
  ready (rig);
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), tvx_event_new_stream_start ("s")));
  TvxCaps *caps = tvx_caps_from_string (c.caps);
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), tvx_event_new_caps (caps)));
  tvx_caps_unref (caps);
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), pm::segment_event (c.segment_start)));
  ASSERT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (TVX_SECOND, TVX_SECOND / 2, true)), TVX_FLOW_OK);
  ASSERT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (1500 * TVX_MSECOND, TVX_SECOND / 2)), TVX_FLOW_OK);
  rig.take_reports ();
  ASSERT_EQ (tvx_pad_push (pm::first_src (rig.mid), pm::buffer (950 * TVX_MSECOND, 100 * TVX_MSECOND, true)),
             TVX_FLOW_OK);
  auto seen = rig.reports ();
  if (!c.issue) {
    EXPECT_TRUE (seen.empty ()) << testing::PrintToString (seen);
    return;
  }
  ASSERT_EQ (seen.size (), 1u) << testing::PrintToString (seen);
  EXPECT_EQ (seen[0].pad, "elem:src");
  EXPECT_EQ (seen[0].issue, c.issue);
  EXPECT_EQ (seen[0].message, c.message);
}

INSTANTIATE_TEST_SUITE_P (
    Table, DecoderOutput,
    testing::Values (
        /* audio is given 100 ms either way */
        RangeCase{ "audio/x-test", 0, nullptr, nullptr },
        RangeCase{ "video/x-test", 0, "buffer::timestamp-out-of-received-range",
                   "Timestamp 0:00:00.950000000 - 0:00:01.050000000 is out of range of received input" },
        /* wholly before the segment */
        RangeCase{ "audio/x-test", 2 * TVX_SECOND, "buffer::is-out-of-segment",
                   "buffer is out of segment and shouldn't be pushed. Timestamp: 0:00:00.950000000 - Duration: "
                   "0:00:00.100000000. Range: 0:00:02.000000000 - 99:99:99.999999999" }));

/* ---- flow returns ---- */

struct Combine {
  TvxFlowReturn a, b, combined;
};

/* Combining is the same whichever pad is met first. */
TEST (PadMonitorCombine, OrderOfThePadsDoesNotMatter)
{
  const Combine table[] = {
    { TVX_FLOW_NOT_LINKED, TVX_FLOW_EOS, TVX_FLOW_EOS },
    { TVX_FLOW_EOS, TVX_FLOW_OK, TVX_FLOW_OK },
    { TVX_FLOW_OK, TVX_FLOW_FLUSHING, TVX_FLOW_FLUSHING },
    { TVX_FLOW_NOT_LINKED, TVX_FLOW_OK, TVX_FLOW_OK },
    { TVX_FLOW_NOT_LINKED, TVX_FLOW_NOT_LINKED, TVX_FLOW_NOT_LINKED },
    { TVX_FLOW_EOS, TVX_FLOW_FLUSHING, TVX_FLOW_FLUSHING },
    { TVX_FLOW_OK, TVX_FLOW_ERROR, TVX_FLOW_ERROR },
    { TVX_FLOW_NOT_NEGOTIATED, TVX_FLOW_EOS, TVX_FLOW_NOT_NEGOTIATED },
  };
  for (const Combine &c : table) {
    EXPECT_EQ (tvx::validate::pad_monitor_combine_flows (c.a, c.b), c.combined) << c.a << " " << c.b;
    EXPECT_EQ (tvx::validate::pad_monitor_combine_flows (c.b, c.a), c.combined) << c.b << " " << c.a;
  }
  /* of two errors the first one met wins */
  EXPECT_EQ (tvx::validate::pad_monitor_combine_flows (TVX_FLOW_NOT_NEGOTIATED, TVX_FLOW_ERROR),
             TVX_FLOW_NOT_NEGOTIATED);
  EXPECT_EQ (tvx::validate::pad_monitor_combine_flows (TVX_FLOW_ERROR, TVX_FLOW_NOT_NEGOTIATED), TVX_FLOW_ERROR);
}

struct DemuxCase {
  TvxFlowReturn first, second; /* what the two sinks answer */
  TvxFlowReturn returned;      /* what the demuxer returns upstream */
  const char *message;         /* nullptr: no report */
};

class DemuxerFlow : public PadMonitor, public testing::WithParamInterface<DemuxCase> {};

TEST_P (DemuxerFlow, ReturnsTheCombinedFlow)
{
  const DemuxCase &c = GetParam ();
  Rig rig (pm::pm_demuxer_get_type (), 2);
  pm::hooks_of (rig.sinks[0]).ret = c.first;
  pm::hooks_of (rig.sinks[1]).ret = c.second;
  pm::hooks_of (rig.mid).chain = [&] (TvxPad *, TvxBuffer *buf) {
    tvx_pad_push (pm::pad_of (rig.mid, "src_0"), tvx_buffer_ref (buf));
    tvx_pad_push (pm::pad_of (rig.mid, "src_1"), buf);
    return c.returned;
  };
  ready (rig);
  rig.start ();
  EXPECT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (0, TVX_SECOND, true)), c.returned);
  auto seen = rig.reports_of ("buffer::wrong-flow-return");
  if (!c.message) {
    EXPECT_TRUE (seen.empty ()) << testing::PrintToString (seen);
    return;
  }
  ASSERT_EQ (seen.size (), 1u) << testing::PrintToString (seen);
  EXPECT_EQ (seen[0].pad, "elem:sink");
  EXPECT_EQ (seen[0].message, c.message);
}

INSTANTIATE_TEST_SUITE_P (
    Table, DemuxerFlow,
    testing::Values (
        DemuxCase{ TVX_FLOW_NOT_LINKED, TVX_FLOW_OK, TVX_FLOW_NOT_LINKED,
                   "Wrong combined flow return not-linked(-1). Expected: ok(0)" },
        DemuxCase{ TVX_FLOW_OK, TVX_FLOW_NOT_LINKED, TVX_FLOW_OK, nullptr },
        DemuxCase{ TVX_FLOW_NOT_LINKED, TVX_FLOW_OK, TVX_FLOW_OK, nullptr },
        /* end of stream wins over not-linked, in either order */
        DemuxCase{ TVX_FLOW_EOS, TVX_FLOW_NOT_LINKED, TVX_FLOW_NOT_LINKED,
                   "Wrong combined flow return not-linked(-1). Expected: eos(-3)" },
        DemuxCase{ TVX_FLOW_NOT_LINKED, TVX_FLOW_EOS, TVX_FLOW_NOT_LINKED,
                   "Wrong combined flow return not-linked(-1). Expected: eos(-3)" },
        DemuxCase{ TVX_FLOW_NOT_LINKED, TVX_FLOW_NOT_LINKED, TVX_FLOW_NOT_LINKED, nullptr },
        DemuxCase{ TVX_FLOW_EOS, TVX_FLOW_EOS, TVX_FLOW_EOS, nullptr },
        DemuxCase{ TVX_FLOW_NOT_NEGOTIATED, TVX_FLOW_ERROR, TVX_FLOW_ERROR,
                   "Wrong combined flow return error(-5). Expected: not-negotiated(-4)" }));

/* The combined flow takes every source pad into account however many the
 * demuxer has: only the last one answers OK, so returning NOT_LINKED is
 * wrong. */
class DemuxerOutputs : public PadMonitor, public testing::WithParamInterface<int> {};

TEST_P (DemuxerOutputs, CombineEverySourcePad)
{
  const int outputs = GetParam ();
  Rig rig (pm::pm_demuxer_get_type (), outputs);
  for (int i = 0; i < outputs - 1; i++)
    pm::hooks_of (rig.sinks[i]).ret = TVX_FLOW_NOT_LINKED;
  pm::hooks_of (rig.sinks[outputs - 1]).ret = TVX_FLOW_OK;
  pm::hooks_of (rig.mid).chain = [&] (TvxPad *, TvxBuffer *buf) {
    for (int i = 0; i < outputs; i++) {
      std::string name = "src_" + std::to_string (i);
      tvx_pad_push (pm::pad_of (rig.mid, name.c_str ()), tvx_buffer_ref (buf));
    }
    tvx_buffer_unref (buf);
    return TVX_FLOW_NOT_LINKED;
  };
  ready (rig);
  rig.start ();
  EXPECT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (0, TVX_SECOND, true)), TVX_FLOW_NOT_LINKED);
  auto seen = rig.reports_of ("buffer::wrong-flow-return");
  ASSERT_EQ (seen.size (), 1u) << testing::PrintToString (seen);
  EXPECT_EQ (seen[0].message, "Wrong combined flow return not-linked(-1). Expected: ok(0)");
}

INSTANTIATE_TEST_SUITE_P (Table, DemuxerOutputs, testing::Values (2, 16, 17, 40));

TEST_F (PadMonitor, DemuxerWithoutLinkedSourcePadsIsNotChecked)
{
  Rig rig (pm::pm_demuxer_get_type (), 1);
  tvx_pad_unlink (pm::pad_of (rig.mid, "src"), pm::pad_of (rig.sink (), "sink"));
  pm::hooks_of (rig.mid).chain = [] (TvxPad *, TvxBuffer *buf) {
    tvx_buffer_unref (buf);
    return TVX_FLOW_OK;
  };
  ready (rig);
  rig.start ();
  EXPECT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (0, TVX_SECOND, true)), TVX_FLOW_OK);
  EXPECT_TRUE (rig.reports_of ("buffer::wrong-flow-return").empty ());
}

/* Errors returned on several pads of one pipeline, with no error message on
 * the bus: reported once, where the first error came back. */
TEST_F (PadMonitor, FlowErrorWithoutErrorMessageOncePerPipeline)
{
  Rig rig (pm::pm_filter_get_type (), 2);
  pm::hooks_of (rig.sinks[0]).ret = TVX_FLOW_ERROR;
  pm::hooks_of (rig.sinks[1]).ret = TVX_FLOW_ERROR;
  pm::hooks_of (rig.mid).chain = [&] (TvxPad *, TvxBuffer *buf) {
    tvx_pad_push (pm::pad_of (rig.mid, "src_0"), tvx_buffer_ref (buf));
    return tvx_pad_push (pm::pad_of (rig.mid, "src_1"), buf);
  };
  ready (rig);
  rig.start ();
  EXPECT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (0, TVX_SECOND, true)), TVX_FLOW_ERROR);
  auto seen = rig.take_reports ();
  ASSERT_EQ (seen.size (), 1u) << testing::PrintToString (seen);
  EXPECT_EQ (seen[0].issue, "buffer::flow-error-without-error-message");
  EXPECT_EQ (seen[0].pad, "sink0:sink");
  EXPECT_EQ (seen[0].message, "Pad return TVX_FLOW_ERROR but no TVX_MESSAGE_ERROR was received on the bus");
  EXPECT_EQ (tvx_pad_push (rig.src_pad (), pm::buffer (TVX_SECOND, TVX_SECOND)), TVX_FLOW_ERROR);
  EXPECT_TRUE (rig.reports ().empty ()) << testing::PrintToString (rig.reports ());
}

/* ---- get-range ---- */

TvxFlowReturn
give_buffer (TvxPad *, TvxObject *, guint64, guint, TvxBuffer **buffer) noexcept
{
  *buffer = tvx_buffer_new ();
  return TVX_FLOW_OK;
}

struct PullTask {
  TvxPad *pad;
  std::atomic<bool> pulled{ false };
  std::atomic<TvxFlowReturn> ret{ TVX_FLOW_ERROR };
};

void
pull_once (gpointer data) noexcept
{
  auto *t = static_cast<PullTask *> (data);
  if (!t->pulled.load ()) {
    TvxBuffer *buf = nullptr;
    t->ret = tvx_pad_get_range (t->pad, 0, 10, &buf);
    if (buf)
      tvx_buffer_unref (buf);
    t->pulled = true;
  }
  g_usleep (1000);
}

TEST_F (PadMonitor, PullingFromAnotherThreadThanThePeersTask)
{
  Rig rig (pm::pm_filter_get_type ());
  tvx_pad_set_getrange_function (rig.src_pad (), give_buffer);
  ready (rig);
  ASSERT_TRUE (tvx_pad_set_active (rig.src_pad (), FALSE));
  ASSERT_TRUE (tvx_pad_activate_mode (rig.src_pad (), TVX_PAD_MODE_PULL, TRUE));
  TvxPad *peer = pm::pad_of (rig.mid, "sink");

  PullTask task{ rig.src_pad () };
  ASSERT_TRUE (tvx_pad_start_task (peer, pull_once, &task, nullptr));
  for (int i = 0; i < 5000 && !task.pulled.load (); i++)
    g_usleep (1000);
  ASSERT_TRUE (task.pulled.load ());
  EXPECT_EQ (task.ret.load (), TVX_FLOW_OK);
  EXPECT_TRUE (rig.reports_of ("threading::pull-range-from-wrong-thread").empty ());

  /* the test thread is not the task's */
  TvxBuffer *buf = nullptr;
  EXPECT_EQ (tvx_pad_get_range (rig.src_pad (), 0, 10, &buf), TVX_FLOW_OK);
  if (buf)
    tvx_buffer_unref (buf);
  tvx_pad_stop_task (peer);
  /* pulled buffers are not checked for DISCONT nor for a segment */
  auto seen = rig.reports ();
  ASSERT_EQ (seen.size (), 1u) << testing::PrintToString (seen);
  EXPECT_EQ (seen[0].issue, "threading::pull-range-from-wrong-thread");
  EXPECT_EQ (seen[0].pad, "source:src");
  EXPECT_EQ (seen[0].message.rfind ("Pulling from wrong thread, expected pad thread: ", 0), 0u) << seen[0].message;

  /* a source pad that had no get-range function still has none */
  ASSERT_TRUE (tvx_pad_set_active (pm::pad_of (rig.mid, "src"), FALSE));
  ASSERT_TRUE (tvx_pad_activate_mode (pm::pad_of (rig.mid, "src"), TVX_PAD_MODE_PULL, TRUE));
  TvxBuffer *none = nullptr;
  EXPECT_EQ (tvx_pad_get_range (pm::pad_of (rig.mid, "src"), 0, 10, &none), TVX_FLOW_NOT_SUPPORTED);
  EXPECT_EQ (none, nullptr);
}

/* ---- buffer frequency ---- */

/* Each source is configured by its element name: a double, an integer, a
 * long grace period and a structure for another pad. Two buffers a second
 * apart are too few for a minimum of ten. */
TEST_F (PadMonitor, MinimumBufferFrequency)
{
  const char *names[] = { "freqdouble", "freqint", "freqgrace", "freqname" };
  std::vector<std::unique_ptr<Rig>> rigs;
  for (const char *name : names) {
    rigs.push_back (std::make_unique<Rig> (pm::pm_filter_get_type (), 1, name));
    ready (*rigs.back ());
    rigs.back ()->start ();
  }
  for (auto &rig : rigs)
    ASSERT_EQ (tvx_pad_push (rig->src_pad (), pm::buffer (0, TVX_SECOND, true)), TVX_FLOW_OK);
  g_usleep (1100 * 1000);
  for (auto &rig : rigs)
    ASSERT_EQ (tvx_pad_push (rig->src_pad (), pm::buffer (TVX_SECOND, TVX_SECOND)), TVX_FLOW_OK);

  for (size_t i = 0; i < rigs.size (); i++) {
    auto seen = rigs[i]->reports_of ("config::buffer-frequency-too-low");
    if (i >= 2) {
      EXPECT_TRUE (seen.empty ()) << names[i] << testing::PrintToString (seen);
      continue;
    }
    ASSERT_EQ (seen.size (), 1u) << names[i];
    EXPECT_EQ (seen[0].pad, std::string (names[i]) + ":src");
    EXPECT_EQ (seen[0].message.rfind ("Buffers are not pushed fast enough on this pad: ", 0), 0u) << seen[0].message;
    EXPECT_NE (seen[0].message.find ("/sec (minimum: 10.00)"), std::string::npos) << seen[0].message;
  }
}

/* ---- frames against a media descriptor ---- */

TvxBuffer *
frame (TvxClockTime pts, bool key, const char *data)
{
  TvxBuffer *buf = tvx_buffer_new_memdup (data, strlen (data));
  TVX_BUFFER_PTS (buf) = TVX_BUFFER_DTS (buf) = pts;
  TVX_BUFFER_DURATION (buf) = TVX_SECOND;
  if (!key)
    TVX_BUFFER_FLAG_SET (buf, TVX_BUFFER_FLAG_DELTA_UNIT);
  return buf;
}

/* A descriptor of one video stream whose frames, one second each, all hold
 * the bytes of data; key frames where key says so. */
tvx::RefPtr<TvxValidateMediaDescriptorParser>
described_frames (const std::vector<bool> &key, const char *data)
{
  tvx::CharPtr sum (g_compute_checksum_for_string (G_CHECKSUM_MD5, data, -1));
  std::string xml = "<file frame-detection=\"1\" duration=\"5000000000\" uri=\"file:///m\" seekable=\"true\">"
                    "<streams caps=\"\"><stream padname=\"src\" caps=\"video/x-test\" id=\"0\"><segments/>";
  for (size_t i = 0; i < key.size (); i++)
    xml += "<frame id=\"" + std::to_string (i) + "\" pts=\"" + std::to_string (i * TVX_SECOND) + "\" dts=\""
           + std::to_string (i * TVX_SECOND) + "\" duration=\"1000000000\" is-keyframe=\""
           + (key[i] ? "true" : "false") + "\" checksum=\"" + sum.get () + "\"/>";
  xml += "</stream></streams></file>";
  GError *error = nullptr;
  tvx::RefPtr<TvxValidateMediaDescriptorParser> parser (
      tvx_validate_media_descriptor_parser_new_from_xml (nullptr, xml.c_str (), &error));
  EXPECT_NE (parser, nullptr) << (error ? error->message : "");
  g_clear_error (&error);
  return parser;
}

/* A video decoder compared with five described frames (key frames at 0 s
 * and 2 s): a wrong checksum, a wrong PTS, then a segment at 3.5 s that
 * resumes the comparison at the key frame of 2 s. */
TEST_F (PadMonitor, DecoderInputAgainstDescribedFrames)
{
  tvx::RefPtr<TvxValidateMediaDescriptorParser> descriptor =
      described_frames ({ true, false, true, false, false }, "abcd");
  ASSERT_NE (descriptor, nullptr);

  Rig rig (pm::pm_decoder_get_type ());
  pm::hooks_of (rig.mid).chain = [] (TvxPad *, TvxBuffer *buf) {
    tvx_buffer_unref (buf);
    return TVX_FLOW_OK;
  };
  ready (rig);
  tvx_validate_monitor_set_media_descriptor (tvx_validate_get_monitor (G_OBJECT (pm::pad_of (rig.mid, "sink"))),
                                             TVX_VALIDATE_MEDIA_DESCRIPTOR (descriptor.get ()));
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), tvx_event_new_stream_start ("s")));
  TvxCaps *caps = tvx_caps_from_string ("video/x-test");
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), tvx_event_new_caps (caps)));
  tvx_caps_unref (caps);
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), pm::segment_event ()));

  auto push = [&] (TvxClockTime pts, bool key, const char *data, bool discont = false) {
    TvxBuffer *buf = frame (pts, key, data);
    if (discont)
      TVX_BUFFER_FLAG_SET (buf, TVX_BUFFER_FLAG_DISCONT);
    ASSERT_EQ (tvx_pad_push (rig.src_pad (), buf), TVX_FLOW_OK);
  };
  auto step = [&] () {
    auto seen = rig.take_reports ();
    if (seen.size () != 1u || seen[0].pad != "elem:sink" || seen[0].issue != "buffer::not-expected-one") {
      ADD_FAILURE () << testing::PrintToString (seen);
      return std::string ();
    }
    return seen[0].message;
  };
  push (0, true, "abcd", true);
  EXPECT_TRUE (rig.take_reports ().empty ());
  push (TVX_SECOND, false, "abce");
  tvx::CharPtr wrong (g_compute_checksum_for_string (G_CHECKSUM_MD5, "abce", -1));
  tvx::CharPtr right (g_compute_checksum_for_string (G_CHECKSUM_MD5, "abcd", -1));
  std::string message = step ();
  EXPECT_NE (message.find (std::string (" checksum ") + wrong.get () + " different from expected: " + right.get ()),
             std::string::npos)
      << message;
  /* PTS, DTS and duration are compared in that order */
  push (5 * TVX_SECOND, true, "abcd");
  message = step ();
  EXPECT_NE (message.find (" PTS 0:00:05.000000000 different than expected: 0:00:02.000000000"), std::string::npos)
      << message;
  ASSERT_TRUE (tvx_pad_push_event (rig.src_pad (), pm::segment_event (3500 * TVX_MSECOND)));
  push (2 * TVX_SECOND, true, "abcd", true);
  EXPECT_TRUE (rig.take_reports ().empty ());
  /* the frame after it, a delta unit at 3 s, is next */
  push (3 * TVX_SECOND, true, "abcd");
  message = step ();
  EXPECT_NE (message.find ("  Delta unit is set to False but expected True"), std::string::npos) << message;
}

/* ---- lifetime ---- */

gboolean
count_query (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
{
  (*static_cast<int *> (pad->querydata))++;
  return tvx_pad_query_default (pad, parent, query);
}

TEST_F (PadMonitor, DisposeGivesThePadItsFunctionsBack)
{
  tvx::RefPtr<TvxPad> pad = tvx::sink_ref (tvx_pad_new ("sink", TVX_PAD_SINK));
  int queries = 0;
  tvx_pad_set_chain_function (pad.get (), pm::pm_chain);
  tvx_pad_set_query_function_full (pad.get (), count_query, &queries, nullptr);
  TvxPadEventFunction event_before = pad->eventfunc;
  {
    tvx::RefPtr<TvxValidatePadMonitor> m (tvx_validate_pad_monitor_new (pad.get (), runner_.get (), nullptr));
    ASSERT_TRUE (m);
    EXPECT_EQ (tvx_validate_get_monitor (G_OBJECT (pad.get ())), TVX_VALIDATE_MONITOR (m.get ()));
    EXPECT_NE (pad->chainfunc, pm::pm_chain);
    /* a second monitor on the same pad is refused and takes nothing away */
    tvx::RefPtr<TvxValidatePadMonitor> again (tvx_validate_pad_monitor_new (pad.get (), runner_.get (), nullptr));
    again.reset ();
    EXPECT_EQ (tvx_validate_get_monitor (G_OBJECT (pad.get ())), TVX_VALIDATE_MONITOR (m.get ()));
    TvxQuery *q = tvx_query_new_latency ();
    tvx_pad_query (pad.get (), q);
    tvx_query_unref (q);
    EXPECT_EQ (queries, 1);
  }
  EXPECT_EQ (tvx_validate_get_monitor (G_OBJECT (pad.get ())), nullptr);
  EXPECT_EQ (pad->chainfunc, pm::pm_chain);
  EXPECT_EQ (pad->queryfunc, count_query);
  EXPECT_EQ (pad->querydata, &queries);
  EXPECT_EQ (pad->eventfunc, event_before);
  TvxQuery *q = tvx_query_new_latency ();
  tvx_pad_query (pad.get (), q);
  tvx_query_unref (q);
  EXPECT_EQ (queries, 2);
}

/* The last references to the monitors go while a buffer is inside their
 * wrappers (an override hook drops them): each wrapper finishes on its
 * disposed monitor without checking, the monitors are freed once the
 * wrappers are left, and the pads have their functions and probes back. */
tvx::RefPtr<TvxValidatePadMonitor> released_sink, released_src;
int chained = 0;
bool sink_finalized = false, src_finalized = false, sink_kept_in_chain = false;

void
mark_finalized (gpointer flag) noexcept
{
  *static_cast<bool *> (flag) = true;
}

TvxFlowReturn
counting_chain (TvxPad *, TvxObject *, TvxBuffer *buffer) noexcept
{
  chained++;
  /* the sink monitor was let go, but its wrapper is still running */
  if (chained == 1)
    sink_kept_in_chain = !released_sink && !sink_finalized;
  tvx_buffer_unref (buffer);
  return TVX_FLOW_OK;
}

void
release_sink_monitor (TvxValidateOverride *, TvxValidateMonitor *, TvxBuffer *) noexcept
{
  released_sink.reset ();
}

void
release_src_monitor (TvxValidateOverride *, TvxValidateMonitor *, TvxBuffer *) noexcept
{
  released_src.reset ();
}

TEST_F (PadMonitor, ReleasedWhileABufferIsInsideItsWrappers)
{
  tvx::RefPtr<TvxPad> src = tvx::sink_ref (tvx_pad_new ("src", TVX_PAD_SRC));
  tvx::RefPtr<TvxPad> sink = tvx::sink_ref (tvx_pad_new ("sink", TVX_PAD_SINK));
  tvx_pad_set_chain_function (sink.get (), counting_chain);
  ASSERT_EQ (tvx_pad_link (src.get (), sink.get ()), TVX_PAD_LINK_OK);
  ASSERT_TRUE (tvx_pad_set_active (src.get (), TRUE));
  ASSERT_TRUE (tvx_pad_set_active (sink.get (), TRUE));
  ASSERT_TRUE (tvx_pad_push_event (src.get (), tvx_event_new_stream_start ("s")));
  TvxSegment segment;
  tvx_segment_init (&segment, TVX_FORMAT_TIME);
  ASSERT_TRUE (tvx_pad_push_event (src.get (), tvx_event_new_segment (&segment)));

  released_sink.reset (tvx_validate_pad_monitor_new (sink.get (), runner_.get (), nullptr));
  released_src.reset (tvx_validate_pad_monitor_new (src.get (), runner_.get (), nullptr));
  ASSERT_TRUE (released_sink && released_src);
  sink_finalized = src_finalized = sink_kept_in_chain = false;
  /* object data goes at finalization (weak pointers already at dispose) */
  g_object_set_data_full (G_OBJECT (released_sink.get ()), "test-finalized", &sink_finalized, mark_finalized);
  g_object_set_data_full (G_OBJECT (released_src.get ()), "test-finalized", &src_finalized, mark_finalized);
  tvx::RefPtr<TvxValidateOverride> on_sink (tvx_validate_override_new ());
  tvx::RefPtr<TvxValidateOverride> on_src (tvx_validate_override_new ());
  tvx_validate_override_set_buffer_handler (on_sink.get (), release_sink_monitor);
  tvx_validate_override_set_buffer_probe_handler (on_src.get (), release_src_monitor);
  tvx_validate_monitor_attach_override (TVX_VALIDATE_MONITOR (released_sink.get ()), on_sink.get ());
  tvx_validate_monitor_attach_override (TVX_VALIDATE_MONITOR (released_src.get ()), on_src.get ());
  EXPECT_EQ (src->num_probes, 1);

  chained = 0;
  EXPECT_EQ (tvx_pad_push (src.get (), pm::buffer (0, TVX_SECOND, true)), TVX_FLOW_OK);
  EXPECT_EQ (chained, 1);
  EXPECT_TRUE (sink_kept_in_chain);
  EXPECT_TRUE (sink_finalized);
  EXPECT_TRUE (src_finalized);
  EXPECT_EQ (sink->chainfunc, counting_chain);
  EXPECT_EQ (src->num_probes, 0);
  EXPECT_EQ (tvx_pad_push (src.get (), pm::buffer (TVX_SECOND, TVX_SECOND)), TVX_FLOW_OK);
  EXPECT_EQ (chained, 2);
  tvx_pad_set_active (src.get (), FALSE);
  tvx_pad_set_active (sink.get (), FALSE);
}

/* Another wrapper took the chain slot over after the monitor: dispose can
 * not give the slot back, and the monitor's wrapper, still called by the
 * other one, answers as a pad without chain function. */
TvxPadChainFunction wrapped_chain = nullptr;

TvxFlowReturn
outer_chain (TvxPad *pad, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  return wrapped_chain (pad, parent, buffer);
}

TEST_F (PadMonitor, WrapperWithoutMonitorAnswersAsABarePad)
{
  tvx::RefPtr<TvxPad> src = tvx::sink_ref (tvx_pad_new ("src", TVX_PAD_SRC));
  tvx::RefPtr<TvxPad> sink = tvx::sink_ref (tvx_pad_new ("sink", TVX_PAD_SINK));
  tvx_pad_set_chain_function (sink.get (), pm::pm_chain);
  ASSERT_EQ (tvx_pad_link (src.get (), sink.get ()), TVX_PAD_LINK_OK);
  ASSERT_TRUE (tvx_pad_set_active (src.get (), TRUE));
  ASSERT_TRUE (tvx_pad_set_active (sink.get (), TRUE));
  {
    tvx::RefPtr<TvxValidatePadMonitor> m (tvx_validate_pad_monitor_new (sink.get (), runner_.get (), nullptr));
    wrapped_chain = sink->chainfunc;
    tvx_pad_set_chain_function (sink.get (), outer_chain);
  }
  EXPECT_EQ (sink->chainfunc, outer_chain);
  EXPECT_EQ (tvx_pad_push (src.get (), pm::buffer ()), TVX_FLOW_NOT_SUPPORTED);
  tvx_pad_set_active (src.get (), FALSE);
  tvx_pad_set_active (sink.get (), FALSE);
}

int full_events = 0;

TvxFlowReturn
full_event (TvxPad *, TvxObject *, TvxEvent *event) noexcept
{
  full_events++;
  tvx_event_unref (event);
  return TVX_FLOW_OK;
}

/* A full event function stays reachable through the wrapper and comes back
 * at dispose; the probe of a source pad goes with the monitor. */
TEST_F (PadMonitor, FullEventFunctionAndProbeAroundTheMonitor)
{
  tvx::RefPtr<TvxPad> sink = tvx::sink_ref (tvx_pad_new ("sink", TVX_PAD_SINK));
  tvx::RefPtr<TvxPad> src = tvx::sink_ref (tvx_pad_new ("src", TVX_PAD_SRC));
  tvx_pad_set_event_full_function (sink.get (), full_event);
  tvx_pad_set_event_full_function (src.get (), full_event);
  ASSERT_TRUE (tvx_pad_set_active (sink.get (), TRUE));
  ASSERT_TRUE (tvx_pad_set_active (src.get (), TRUE));
  full_events = 0;
  {
    tvx::RefPtr<TvxValidatePadMonitor> ms (tvx_validate_pad_monitor_new (sink.get (), runner_.get (), nullptr));
    tvx::RefPtr<TvxValidatePadMonitor> mr (tvx_validate_pad_monitor_new (src.get (), runner_.get (), nullptr));
    EXPECT_EQ (src->num_probes, 1);
    EXPECT_TRUE (tvx_pad_send_event (sink.get (), tvx_event_new_stream_start ("s")));
    EXPECT_TRUE (tvx_pad_send_event (src.get (), tvx_event_new_reconfigure ()));
    EXPECT_EQ (full_events, 2);
  }
  EXPECT_EQ (src->num_probes, 0);
  EXPECT_EQ (sink->eventfullfunc, full_event);
  EXPECT_EQ (src->eventfullfunc, full_event);
  EXPECT_TRUE (tvx_pad_send_event (sink.get (), tvx_event_new_stream_start ("s")));
  EXPECT_TRUE (tvx_pad_send_event (src.get (), tvx_event_new_reconfigure ()));
  EXPECT_EQ (full_events, 4);
  tvx_pad_set_active (sink.get (), FALSE);
  tvx_pad_set_active (src.get (), FALSE);
}

/* Pads without an event function answer as the bare pad would: the event
 * is not handled, and nothing is called. */
TEST_F (PadMonitor, PadsWithoutEventFunctionRefuseEvents)
{
  tvx::RefPtr<TvxPad> sink = tvx::sink_ref (tvx_pad_new ("sink", TVX_PAD_SINK));
  tvx::RefPtr<TvxPad> src = tvx::sink_ref (tvx_pad_new ("src", TVX_PAD_SRC));
  tvx_pad_set_event_function (sink.get (), nullptr);
  tvx_pad_set_event_function (src.get (), nullptr);
  ASSERT_TRUE (tvx_pad_set_active (sink.get (), TRUE));
  ASSERT_TRUE (tvx_pad_set_active (src.get (), TRUE));
  tvx::RefPtr<TvxValidatePadMonitor> ms (tvx_validate_pad_monitor_new (sink.get (), runner_.get (), nullptr));
  tvx::RefPtr<TvxValidatePadMonitor> mr (tvx_validate_pad_monitor_new (src.get (), runner_.get (), nullptr));
  EXPECT_FALSE (tvx_pad_send_event (sink.get (), tvx_event_new_stream_start ("s")));
  EXPECT_FALSE (tvx_pad_send_event (
      src.get (), tvx_event_new_seek (1.0, TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH, TVX_SEEK_TYPE_SET, 0,
                                      TVX_SEEK_TYPE_NONE, -1)));
  EXPECT_EQ (mr->seeks, nullptr);
  tvx_pad_set_active (sink.get (), FALSE);
  tvx_pad_set_active (src.get (), FALSE);
}

} // namespace
