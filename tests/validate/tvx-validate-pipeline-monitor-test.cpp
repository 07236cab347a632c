/* The pipeline monitor: reports of ERROR and WARNING messages, the
 * negotiation explanation, buffering, the position source's lifetime,
 * message and property printing, stream selection, and the scenarios it
 * creates from TVX_VALIDATE_SCENARIO through the scenario hooks. */
#include <gtest/gtest.h>
#include "validate/validate-test-fixture.hh"
#include <tvx/validate/tvx-validate-monitor-factory.h>
#include <tvx/validate/tvx-validate-monitor-private.hh>
#include <tvx/validate/tvx-validate-pipeline-monitor.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/validate.h>

#include <tvx/tvx-bus.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-debug.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-element-link.h>
#include <tvx/tvx-error.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-query.h>
#include <tvx/tvx-stream-collection.h>
#include <tvx/tvx-stream.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-value.h>

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vtest::read_file;

/* The framework and the library are up, the output goes to a file of the
 * suite's own, and one runner collects every report. */
class PipelineMonitor : public testing::Test {
protected:
  // Runs once for this suite and again for each parameterised fixture derived from it, so the init
  // and deinit pair repeats within one process. The output file is opened and the variables are
  // cleared before the two init calls, so that nothing read during init comes from the caller's
  // environment.
  static void SetUpTestSuite ()
  {
    out_.open ("tvx-validate-pipemon");
    vtest::unset_env ({ "TVX_VALIDATE", "TVX_VALIDATE_SERVER", "TVX_VALIDATE_REPORTING_DETAILS",
                        "TVX_VALIDATE_SCENARIO", "TVX_VALIDATE_CONFIG", "TVX_DEBUG_DUMP_DOT_DIR" });
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    runner_ = tvx_validate_runner_new ();
  }

  // Undoes the setup in reverse. The runner goes before the library is shut down, and the file
  // closes last, so text printed during the shutdown still has somewhere to go.
  static void TearDownTestSuite ()
  {
    g_clear_object (&runner_);
    tvx_validate_deinit ();
    out_.close ();
  }

  // The file is shared by the whole suite; marking it here makes output() start at this test's own
  // text.
  void SetUp () override { out_.mark (); }

  void TearDown () override
  {
    // The monitor goes first, so the real change to TVX_STATE_NULL below is not handled by it and
    // cannot print or file anything.
    monitor_.reset ();
    // Empty when a test failed before building its pipeline.
    if (pipeline_) {
      tvx_element_set_state (pipeline_.get (), TVX_STATE_NULL);
      pipeline_.reset ();
    }
  }

  /* What the library printed since the last call. */
  std::string output () { return out_.fresh (); }

  /* A pipeline "main" holding an element "sink", and its monitor. */
  void make_monitored (gboolean is_sub_pipeline = FALSE)
  {
    // The fixture holds its own reference. The monitor built below and the borrowed element_ both
    // rely on this pipeline staying alive.
    pipeline_ = tvx::sink_ref (tvx_pipeline_new ("main"));
    element_ = tvx_element_factory_make ("fakesink", "sink");
    ASSERT_NE (element_, nullptr);
    tvx_bin_add (TVX_BIN (pipeline_.get ()), element_);
    // After the parent monitor come the scenario name and the inline actions, both absent here, so
    // a scenario can come only from a test file hook or the environment.
    monitor_.reset (tvx_validate_pipeline_monitor_new_full (TVX_PIPELINE (pipeline_.get ()), runner_, nullptr,
                                                            nullptr, nullptr, is_sub_pipeline));
    ASSERT_NE (monitor_, nullptr);
  }

  // Takes over the message: callers do not unref it, and must read whatever they need from it,
  // such as the sequence number, beforehand. When this returns the monitor has already reacted, so
  // tests check its fields directly without running a main loop.
  void post (TvxMessage *message)
  {
    tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline_.get ())));
    tvx_bus_post (bus.get (), message);
    /* the monitor handles it on this thread; the queued copy is not needed */
    tvx_bus_set_flushing (bus.get (), TRUE);
    // A flushing bus drops what is posted to it, so it is opened again for the next message.
    tvx_bus_set_flushing (bus.get (), FALSE);
  }

  // Only announces a change; the pipeline itself does not move. The message source is the pipeline
  // because the monitor ignores state changes that come from its children.
  void post_state_change (TvxState from, TvxState to)
  {
    post (tvx_message_new_state_changed (TVX_OBJECT (pipeline_.get ()), from, to, TVX_STATE_VOID_PENDING));
  }

  // Goes through the object property, so the monitor's own setter runs and can add or remove the
  // property watch.
  void set_verbosity (TvxValidateVerbosityFlags flags)
  {
    g_object_set (monitor_.get (), "verbosity", flags, nullptr);
  }

  /* "issue-id: message" of every report the monitor filed. */
  std::vector<std::string> reports ()
  {
    std::vector<std::string> out;
    // The list and one reference on each report belong to the caller. The strings are copied out
    // before the references are dropped below.
    GList *list = tvx_validate_reporter_get_reports (TVX_VALIDATE_REPORTER (monitor_.get ()));
    for (GList *l = list; l; l = l->next) {
      auto *r = static_cast<TvxValidateReport *> (l->data);
      out.push_back (std::string (g_quark_to_string (r->issue->issue_id)) + ": " + tvx::str_or_null (r->message));
    }
    g_list_free_full (list, reinterpret_cast<GDestroyNotify> (tvx_validate_report_unref));
    return out;
  }

  // The static members are shared by the derived fixtures too. Reports pile up on the runner from
  // test to test, so tests that count them on the runner compare with a number taken beforehand,
  // while reports() looks at one monitor only.
  static inline vtest::OutputFile out_;
  static inline TvxValidateRunner *runner_ = nullptr;
  // Declared before monitor_, so that even plain member destruction, which runs backwards, would
  // release the monitor first.
  tvx::RefPtr<TvxElement> pipeline_;
  TvxElement *element_ = nullptr; /* owned by the pipeline */
  tvx::RefPtr<TvxValidatePipelineMonitor> monitor_;
};

/* ---- ERROR and WARNING messages ---- */

struct BusCase {
  // Becomes the last part of the gtest name, so it may hold only letters, digits and underscores
  // and must be unique in its table.
  const char *name;
  TvxMessageType type;
  // The quark function and not its result: quarks are handed out at run time, so the call waits
  // until the test runs.
  GQuark (*domain) ();
  gint code;
  // Read only for errors; the warning branch builds its message without a structure.
  const char *details; /* a details structure, or nullptr */
  const char *report;  /* the one report filed, or nullptr */
  const char *printed; /* a text the output must hold, or nullptr */
};

class BusReports : public PipelineMonitor, public testing::WithParamInterface<BusCase> {};

// Posts one message built from the row and compares the complete list of reports, so a second
// report fails the test as much as a missing one.
TEST_P (BusReports, FileExactlyOneReport)
{
  const BusCase &c = GetParam ();
  make_monitored ();
  GError *error = g_error_new_literal (c.domain (), c.code, "it broke");
  // Not freed here, because the message takes the structure over.
  TvxStructure *details = c.details ? tvx_structure_from_string (c.details, nullptr) : nullptr;
  TvxMessage *message = c.type == TVX_MESSAGE_ERROR
                            ? tvx_message_new_error_with_details (TVX_OBJECT (element_), error, "deep down", details)
                            : tvx_message_new_warning (TVX_OBJECT (element_), error, "deep down");
  // The message holds its own copy of the error, which is why it can be freed before the post.
  g_error_free (error);
  post (message);

  // Stays empty for a row without a report, which then demands that the monitor filed none.
  std::vector<std::string> expected;
  if (c.report)
    expected.push_back (c.report);
  EXPECT_EQ (reports (), expected);
  if (c.printed) {
    EXPECT_NE (output ().find (c.printed), std::string::npos);
  }
  // The flag follows the message type and not the report: the missing plugin row files nothing,
  // yet got_error must be set.
  EXPECT_EQ (monitor_->got_error, c.type == TVX_MESSAGE_ERROR);
}

// The code and the details together pick the issue. TVX_STREAM_ERROR_FAILED with flow-return -1
// stays runtime::error-on-bus and quotes the details, while the same code with -4 becomes
// runtime::not-negotiated and names only the poster. TVX_STREAM_ERROR_FORMAT gives that second
// result without any details. An error with no details structure ends in "((NULL))"; a warning has
// no such suffix.
INSTANTIATE_TEST_SUITE_P (
    Table, BusReports,
    testing::Values (
        BusCase{ "warning", TVX_MESSAGE_WARNING, tvx_stream_error_quark, TVX_STREAM_ERROR_DECODE, nullptr,
                 "runtime::warning-on-bus: Got warning: it broke -- Debug message: deep down", nullptr },
        BusCase{ "error", TVX_MESSAGE_ERROR, tvx_stream_error_quark, TVX_STREAM_ERROR_DECODE, nullptr,
                 "runtime::error-on-bus: Got error: it broke -- Debug message: deep down ((NULL))", nullptr },
        BusCase{ "error_details", TVX_MESSAGE_ERROR, tvx_resource_error_quark, TVX_RESOURCE_ERROR_READ,
                 "details, where=(string)disk", "runtime::error-on-bus: Got error: it broke -- Debug message: deep "
                 "down (details, where=(string)disk;)", nullptr },
        /* a failure that is not a refused format is an ordinary error */
        BusCase{ "failed_not_linked", TVX_MESSAGE_ERROR, tvx_stream_error_quark, TVX_STREAM_ERROR_FAILED,
                 "details, flow-return=(int)-1", "runtime::error-on-bus: Got error: it broke -- Debug message: deep "
                 "down (details, flow-return=(int)-1;)", nullptr },
        /* no pad monitor recorded a failure: only the first line */
        BusCase{ "failed_not_negotiated", TVX_MESSAGE_ERROR, tvx_stream_error_quark, TVX_STREAM_ERROR_FAILED,
                 "details, flow-return=(int)-4", "runtime::not-negotiated: Error message posted by: sink", nullptr },
        BusCase{ "format", TVX_MESSAGE_ERROR, tvx_stream_error_quark, TVX_STREAM_ERROR_FORMAT, nullptr,
                 "runtime::not-negotiated: Error message posted by: sink", nullptr },
        /* without "fail-on-missing-plugin" the test is skipped, not failed */
        BusCase{ "missing_plugin", TVX_MESSAGE_ERROR, tvx_core_error_quark, TVX_CORE_ERROR_MISSING_PLUGIN, nullptr,
                 nullptr, "ok 1 # SKIP missing plugin: it broke -- Debug message: deep down\n" }),
    [] (const testing::TestParamInfo<BusCase> &info) { return std::string (info.param.name); });

/* A pipeline inside another (playbin in a description's pipeline) is a bin
 * of the outer one: its messages reach the outer bus, and one error is one
 * report. */
TEST_F (PipelineMonitor, APipelineInsideAnotherGetsNoSecondBusHandler)
{
  // Built by hand because make_monitored() cannot nest. The sink sits in "inner" and "inner" in
  // "outer", and the tree is complete before the monitor is created.
  pipeline_ = tvx::sink_ref (tvx_pipeline_new ("outer"));
  TvxElement *inner = tvx_pipeline_new ("inner");
  element_ = tvx_element_factory_make ("fakesink", "sink");
  ASSERT_NE (element_, nullptr);
  tvx_bin_add (TVX_BIN (inner), element_);
  tvx_bin_add (TVX_BIN (pipeline_.get ()), inner);
  // Only the outer pipeline is passed to the factory; the monitor of the inner one appears as a
  // result of this call and is looked up below.
  tvx::RefPtr<TvxValidateMonitor> top (
      tvx_validate_monitor_factory_create (TVX_OBJECT (pipeline_.get ()), runner_, nullptr));
  ASSERT_TRUE (TVX_IS_VALIDATE_PIPELINE_MONITOR (top.get ()));
  TvxValidateMonitor *inner_monitor = tvx_validate_get_monitor (G_OBJECT (inner));
  ASSERT_NE (inner_monitor, nullptr);
  // The object is a pipeline, but its place inside another bin decides the monitor type. A
  // pipeline monitor here would bring a bus handler of its own.
  EXPECT_FALSE (TVX_IS_VALIDATE_PIPELINE_MONITOR (inner_monitor));
  EXPECT_TRUE (TVX_IS_VALIDATE_BIN_MONITOR (inner_monitor));

  // The runner outlives the tests of the suite, so only the difference counts.
  guint before = tvx_validate_runner_get_reports_count (runner_);
  GError *error = g_error_new_literal (TVX_STREAM_ERROR, TVX_STREAM_ERROR_DECODE, "it broke");
  // Posted through the element and not with post(), which would put it straight on the outer bus.
  // This way it climbs from the sink through "inner" to "outer", the route on which a second
  // handler could see it too.
  tvx_element_post_message (element_, tvx_message_new_error (TVX_OBJECT (element_), error, "deep down"));
  g_error_free (error);
  // A handler on the inner bus as well would make this before + 2.
  EXPECT_EQ (tvx_validate_runner_get_reports_count (runner_), before + 1);
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline_.get ())));
  tvx_bus_set_flushing (bus.get (), TRUE);
  // This monitor is not in monitor_, so TearDown() does not know about it; it is released here,
  // before the pipeline is taken down.
  top.reset ();
}

// The flag is cleared by PAUSED to READY of the pipeline itself. The same transition is posted
// twice, first from the sink and then from the pipeline, so the source of the message is the only
// difference.
TEST_F (PipelineMonitor, ErrorFlagClearsWhenThePipelineStops)
{
  make_monitored ();
  GError *error = g_error_new_literal (TVX_STREAM_ERROR, TVX_STREAM_ERROR_DECODE, "bad");
  post (tvx_message_new_error (TVX_OBJECT (element_), error, nullptr));
  g_error_free (error);
  EXPECT_TRUE (monitor_->got_error);
  /* another element's state change is not the pipeline's */
  post (tvx_message_new_state_changed (TVX_OBJECT (element_), TVX_STATE_PAUSED, TVX_STATE_READY,
                                       TVX_STATE_VOID_PENDING));
  EXPECT_TRUE (monitor_->got_error);
  post_state_change (TVX_STATE_PAUSED, TVX_STATE_READY);
  EXPECT_FALSE (monitor_->got_error);
}

/* ---- the negotiation explanation ---- */

/* A source whose pad the test drives from its own thread; it posts the
 * error a source posts when downstream refused what it offered. */
struct NegSrc {
  // Must stay the first member: GObject casts between the instance and its parent type by using
  // the same address.
  TvxElement parent;
  // Owned by the element once it is added in neg_src_init(); kept here so that a test can send
  // queries through it.
  TvxPad *srcpad;
};
struct NegSrcClass {
  TvxElementClass parent_class;
};
// Defines neg_src_get_type() and ties neg_src_class_init() and neg_src_init() to the type by name,
// so those names must match the prefix given here.
G_DEFINE_TYPE (NegSrc, neg_src, TVX_TYPE_ELEMENT)

TvxStaticPadTemplate neg_src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);

void
neg_src_class_init (NegSrcClass *klass)
{
  tvx_element_class_add_static_pad_template (TVX_ELEMENT_CLASS (klass), &neg_src_template);
}

// Makes the pad from the template the class registered. No pad functions are set, as the source
// never pushes data: the tests use the pad only to query its peer.
void
neg_src_init (NegSrc *self)
{
  self->srcpad = tvx_pad_new_from_static_template (&neg_src_template, "src");
  tvx_element_add_pad (TVX_ELEMENT (self), self->srcpad);
}

// The explanation needs two steps in order: a query that the filter refuses, seen by the pad
// monitors, and then the error message that makes the pipeline monitor explain it. build() sets up
// the pads, the test sends the query, and post_not_negotiated() triggers the report.
class Negotiation : public PipelineMonitor {
protected:
  /* main: src ! capsfilter caps=filter_caps [! sink], monitored */
  void build (const char *filter_caps, bool with_sink)
  {
    pipeline_ = tvx::sink_ref (tvx_pipeline_new ("main"));
    src_ = reinterpret_cast<NegSrc *> (g_object_new (neg_src_get_type (), "name", "src", nullptr));
    TvxElement *filter = tvx_element_factory_make ("capsfilter", "filter");
    element_ = tvx_element_factory_make ("fakesink", "sink");
    ASSERT_TRUE (filter && element_);
    TvxCaps *caps = tvx_caps_from_string (filter_caps);
    g_object_set (filter, "caps", caps, nullptr);
    // Setting the property leaves the caller's reference in place, so it is dropped here.
    tvx_caps_unref (caps);
    tvx_bin_add (TVX_BIN (pipeline_.get ()), TVX_ELEMENT (src_));
    tvx_bin_add (TVX_BIN (pipeline_.get ()), filter);
    // The sink is in the pipeline even when it is not linked, so with_sink changes only whether
    // the filter's source pad has a peer.
    tvx_bin_add (TVX_BIN (pipeline_.get ()), element_);
    ASSERT_TRUE (tvx_element_link (TVX_ELEMENT (src_), filter));
    if (with_sink) {
      ASSERT_TRUE (tvx_element_link (filter, element_));
    }
    // Created last, when the elements, pads and links are all there, so that the pads the queries
    // go through are monitored.
    monitor_.reset (tvx_validate_pipeline_monitor_new (TVX_PIPELINE (pipeline_.get ()), runner_, nullptr));
  }

  // Uses the pair that selects the not-negotiated issue, code TVX_STREAM_ERROR_FAILED with
  // flow-return -4. The source element is the poster, hence "posted by: src" at the start of each
  // expected report.
  void post_not_negotiated ()
  {
    GError *error = g_error_new_literal (TVX_STREAM_ERROR, TVX_STREAM_ERROR_FAILED, "Internal data stream error.");
    post (tvx_message_new_error_with_details (TVX_OBJECT (src_), error, "not-negotiated",
                                              tvx_structure_from_string ("details, flow-return=(int)-4", nullptr)));
    g_error_free (error);
  }

  NegSrc *src_ = nullptr; /* owned by the pipeline */
};

struct NegotiationCase {
  const char *name;
  // Parsed into the filter's "caps" property; whatever does not intersect with it is refused.
  const char *filter_caps;
  bool with_sink;
  const char *query_filter; /* a caps query with this filter, or nullptr */
  const char *accept;       /* an accept-caps query of these caps, or nullptr */
  // Appended directly to "src", so each text begins with its own line break.
  const char *explained;    /* what follows the first line */
};

class NegotiationCases : public Negotiation, public testing::WithParamInterface<NegotiationCase> {};

// The rows of the table use either a caps query or an accept query. Both go out from the source
// pad and arrive at filter:sink, the pad that the explanations name.
TEST_P (NegotiationCases, ExplainTheFurthestFailure)
{
  const NegotiationCase &c = GetParam ();
  build (c.filter_caps, c.with_sink);
  if (c.query_filter) {
    TvxCaps *filter = tvx_caps_from_string (c.query_filter);
    TvxCaps *answer = tvx_pad_peer_query_caps (src_->srcpad, filter);
    // Checks the precondition: only an EMPTY answer gives the monitor a failure to explain.
    EXPECT_TRUE (tvx_caps_is_empty (answer));
    tvx_caps_unref (answer);
    tvx_caps_unref (filter);
  }
  if (c.accept) {
    TvxCaps *caps = tvx_caps_from_string (c.accept);
    EXPECT_FALSE (tvx_pad_peer_query_accept_caps (src_->srcpad, caps));
    tvx_caps_unref (caps);
  }
  post_not_negotiated ();
  // One report carries the first line and the whole explanation, so the text is compared as a
  // single string, line breaks included.
  EXPECT_EQ (reports (), std::vector<std::string>{ std::string ("runtime::not-negotiated: Error message posted by: "
                                                                "src")
                                                   + c.explained });
}

// The two kinds of query fill the same sentence from opposite sides. For a caps query the filter's
// caps are "downstream": a filter of 44100 asked with 8000 gives downstream 44100 against filter
// 8000. For an accept query the offered caps take that place: offering 8000 to the same filter
// gives downstream 8000 against filter 44100. Values of different types, such as a string against
// an int, add "because of their types."
INSTANTIATE_TEST_SUITE_P (
    Table, NegotiationCases,
    testing::Values (
        /* the filter's own sink pad answered EMPTY: the structure names differ */
        NegotiationCase{ "name_difference", "audio/x-raw", false, "video/x-raw", nullptr,
                         "\n Caps negotiation failed starting from pad 'filter:sink' as the QUERY_CAPS returned "
                         "EMPTY caps for the following possible reasons:\n"
                         "    -> Downstream caps struct 0 name 'audio/x-raw' differs from filter caps struct 0 name "
                         "'video/x-raw'" },
        NegotiationCase{ "two_structures_one_header", "audio/x-raw; text/x-raw", false, "video/x-raw", nullptr,
                         "\n Caps negotiation failed starting from pad 'filter:sink' as the QUERY_CAPS returned "
                         "EMPTY caps for the following possible reasons:\n"
                         "    -> Downstream caps struct 0 name 'audio/x-raw' differs from filter caps struct 0 name "
                         "'video/x-raw'\n"
                         "    -> Downstream caps struct 1 name 'text/x-raw' differs from filter caps struct 0 name "
                         "'video/x-raw'" },
        NegotiationCase{ "field_difference", "audio/x-raw, rate=(int)44100", false, "audio/x-raw, rate=(int)8000",
                         nullptr,
                         "\n Caps negotiation failed starting from pad 'filter:sink' as the QUERY_CAPS returned "
                         "EMPTY caps for the following possible reasons:\n"
                         "    -> Field 'rate' downstream value from structure 0 '(int)44100' can't intersect with "
                         "filter value from structure number 0 '(int)8000'" },
        /* the filter refuses without asking the sink: the refusal is explained, nobody is blamed */
        NegotiationCase{ "refusal_stays_at_the_filter", "audio/x-raw", true, "video/x-raw", nullptr,
                         "\n Caps negotiation failed starting from pad 'filter:sink' as the QUERY_CAPS returned "
                         "EMPTY caps for the following possible reasons:\n"
                         "    -> Downstream caps struct 0 name 'audio/x-raw' differs from filter caps struct 0 name "
                         "'video/x-raw'" },
        /* the filter was asked with an EMPTY filter: the element upstream is the suspect */
        NegotiationCase{ "empty_filter_suspect", "audio/x-raw", true, "EMPTY", nullptr,
                         "\n Caps negotiation failed starting from pad 'filter:sink' as the QUERY_CAPS returned EMPTY "
                         "caps\n - The QUERY filter caps is EMPTY, this is invalid and is a bug in a previous element "
                         "(probably in: '/main/src')\n" },
        NegotiationCase{ "refused_caps", "audio/x-raw, rate=(int)44100", false, nullptr, "audio/x-raw, rate=(int)8000",
                         "\n Caps negotiation failed at pad 'filter:sink' as it refused caps: audio/x-raw, "
                         "rate=(int)8000 for the following possible reasons:\n"
                         "    -> Field 'rate' downstream value from structure 0 '(int)8000' can't intersect with "
                         "filter value from structure number 0 '(int)44100'" },
        NegotiationCase{ "refused_type", "audio/x-raw, rate=(int)44100", false, nullptr,
                         "audio/x-raw, rate=(string)fast",
                         "\n Caps negotiation failed at pad 'filter:sink' as it refused caps: audio/x-raw, "
                         "rate=(string)fast for the following possible reasons:\n"
                         "    -> Field 'rate' downstream value from structure 0 '(string)fast' can't intersect with "
                         "filter value from structure number 0 '(int)44100' because of their types." }),
    [] (const testing::TestParamInfo<NegotiationCase> &info) { return std::string (info.param.name); });

/* ---- the position source ---- */

TEST_F (PipelineMonitor, PositionSourceStartsOnceAndGoesWithTheMonitor)
{
  make_monitored ();
  // Zero means that no source is attached; GLib does not hand out 0 as a source id.
  EXPECT_EQ (monitor_->print_pos_srcid, 0u);
  post_state_change (TVX_STATE_READY, TVX_STATE_PAUSED);
  guint id = monitor_->print_pos_srcid;
  ASSERT_NE (id, 0u);
  /* a second READY to PAUSED keeps the one source */
  post_state_change (TVX_STATE_READY, TVX_STATE_PAUSED);
  // Comparing ids also catches a source that was removed and added again, which would carry a new
  // id.
  EXPECT_EQ (monitor_->print_pos_srcid, id);
  EXPECT_NE (g_main_context_find_source_by_id (nullptr, id), nullptr);

  guint before = tvx_validate_runner_get_reports_count (runner_);
  // Only the monitor goes; the pipeline and its bus live on, so the error posted below really
  // reaches a bus that nobody watches.
  monitor_.reset ();
  /* dispose took the source and the bus handler away */
  EXPECT_EQ (g_main_context_find_source_by_id (nullptr, id), nullptr);
  GError *error = g_error_new_literal (TVX_STREAM_ERROR, TVX_STREAM_ERROR_DECODE, "after");
  post (tvx_message_new_error (TVX_OBJECT (element_), error, nullptr));
  g_error_free (error);
  // An unchanged count shows that the bus handler is gone as well as the source.
  EXPECT_EQ (tvx_validate_runner_get_reports_count (runner_), before);
}

TEST_F (PipelineMonitor, PositionSourceStopsWithThePipeline)
{
  make_monitored ();
  post_state_change (TVX_STATE_READY, TVX_STATE_PAUSED);
  guint id = monitor_->print_pos_srcid;
  ASSERT_NE (id, 0u);
  // One message that goes straight down to NULL is enough; the monitor does not need to see the
  // states in between.
  post_state_change (TVX_STATE_PLAYING, TVX_STATE_NULL);
  EXPECT_EQ (monitor_->print_pos_srcid, 0u);
  EXPECT_EQ (g_main_context_find_source_by_id (nullptr, id), nullptr);
}

// Tries both ways in which an ordinary pipeline gets its position source: READY to PAUSED, and
// buffering that reaches 100 after a lower value. Neither may start one when is_sub_pipeline is
// TRUE.
TEST_F (PipelineMonitor, SubPipelineNeverStartsThePositionSource)
{
  make_monitored (TRUE);
  post_state_change (TVX_STATE_READY, TVX_STATE_PAUSED);
  EXPECT_EQ (monitor_->print_pos_srcid, 0u);
  post (tvx_message_new_buffering (TVX_OBJECT (element_), 10));
  post (tvx_message_new_buffering (TVX_OBJECT (element_), 100));
  EXPECT_EQ (monitor_->print_pos_srcid, 0u);
}

// The other tests here post state messages by hand; this one lets a running pipeline produce them,
// so it also covers the order and the sources that real messages have.
TEST_F (PipelineMonitor, StatesOfARealPipelineStartAndStopTheSource)
{
  pipeline_ = tvx::sink_ref (tvx_parse_launch ("fakesrc num-buffers=3 ! fakesink", nullptr));
  ASSERT_NE (pipeline_, nullptr);
  monitor_.reset (tvx_validate_pipeline_monitor_new (TVX_PIPELINE (pipeline_.get ()), runner_, nullptr));
  tvx_element_set_state (pipeline_.get (), TVX_STATE_PLAYING);
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline_.get ())));
  // Waits at most five seconds and drops the messages of other types on the way. The monitor has
  // already seen those when they were posted, so dropping them loses nothing.
  TvxMessage *m = tvx_bus_timed_pop_filtered (bus.get (), 5 * TVX_SECOND,
                                              TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
  ASSERT_NE (m, nullptr);
  EXPECT_EQ (TVX_MESSAGE_TYPE (m), TVX_MESSAGE_EOS);
  tvx_message_unref (m);
  // Still attached after end of stream: EOS alone does not stop the source.
  EXPECT_NE (monitor_->print_pos_srcid, 0u);
  EXPECT_EQ (reports (), std::vector<std::string> ());
  tvx_element_set_state (pipeline_.get (), TVX_STATE_NULL);
  // Nobody popped the state messages from the bus, yet the id is already 0, because the monitor
  // handles them as they are posted.
  EXPECT_EQ (monitor_->print_pos_srcid, 0u);
}

/* A sink that answers position and duration queries as it is told. */
struct QuerySink {
  // First member for the same reason as in NegSrc.
  TvxElement parent;
  gint64 position; /* -1: the query fails */
  // Negative makes the query fail, as for the position. A new object starts zero-filled, so
  // without a value set both queries answer 0 and do not fail.
  gint64 duration;
};
struct QuerySinkClass {
  TvxElementClass parent_class;
};
// Needs query_sink_class_init() and query_sink_init() under these names, like the type above.
G_DEFINE_TYPE (QuerySink, query_sink, TVX_TYPE_ELEMENT)

gboolean
query_sink_query (TvxElement *element, TvxQuery *query)
{
  auto *self = reinterpret_cast<QuerySink *> (element);
  // Zero counts as a valid position; only negative values fall through to the failure below.
  if (TVX_QUERY_TYPE (query) == TVX_QUERY_POSITION && self->position >= 0) {
    tvx_query_set_position (query, TVX_FORMAT_TIME, self->position);
    return TRUE;
  }
  if (TVX_QUERY_TYPE (query) == TVX_QUERY_DURATION && self->duration >= 0) {
    tvx_query_set_duration (query, TVX_FORMAT_TIME, self->duration);
    return TRUE;
  }
  // Refuses all other queries itself, without passing them to the parent class.
  return FALSE;
}

void
query_sink_class_init (QuerySinkClass *klass)
{
  TVX_ELEMENT_CLASS (klass)->query = query_sink_query;
}

void
query_sink_init (QuerySink *self)
{
  // Marks the element as a sink, so that the pipeline treats it as one when it looks for an
  // element to answer its own queries.
  TVX_OBJECT_FLAG_SET (self, TVX_ELEMENT_FLAG_SINK);
}

struct PositionCase {
  const char *name;
  gint64 position, duration;
  // Must not be null, as it is compared with the output directly; an empty string demands that
  // nothing is printed.
  const char *printed;
  const char *report; /* or nullptr */
};

class PositionPrint : public PipelineMonitor, public testing::WithParamInterface<PositionCase> {};

// Uses the EOS message as the trigger, since the monitor prints the position at once when it
// handles one. No state change is posted and no main loop runs, so the periodic source plays no
// part.
TEST_P (PositionPrint, AtEndOfStream)
{
  const PositionCase &c = GetParam ();
  pipeline_ = tvx::sink_ref (tvx_pipeline_new ("main"));
  auto *sink = reinterpret_cast<QuerySink *> (g_object_new (query_sink_get_type (), "name", "qsink", nullptr));
  // Set before the monitor exists, so that no query can see the zero-filled defaults.
  sink->position = c.position;
  sink->duration = c.duration;
  tvx_bin_add (TVX_BIN (pipeline_.get ()), TVX_ELEMENT (sink));
  monitor_.reset (tvx_validate_pipeline_monitor_new (TVX_PIPELINE (pipeline_.get ()), runner_, nullptr));
  post (tvx_message_new_eos (TVX_OBJECT (sink)));
  EXPECT_EQ (output (), c.printed);
  std::vector<std::string> expected;
  if (c.report)
    expected.push_back (c.report);
  EXPECT_EQ (reports (), expected);
}

// Both queries must succeed for a line to appear: with either one missing, nothing is printed or
// reported. A position of 3 s against a duration of 2 s is printed like any other and also filed
// as query::position-superior-duration.
INSTANTIATE_TEST_SUITE_P (
    Table, PositionPrint,
    testing::Values (
        PositionCase{ "inside", TVX_SECOND, 2 * TVX_SECOND,
                      "<position: 0:00:01.000000000 duration: 0:00:02.000000000 speed: 1.000000 />\n", nullptr },
        PositionCase{ "past_duration", 3 * TVX_SECOND, 2 * TVX_SECOND,
                      "<position: 0:00:03.000000000 duration: 0:00:02.000000000 speed: 1.000000 />\n",
                      "query::position-superior-duration: Reported position 0:00:03.000000000 > reported duration "
                      "0:00:02.000000000" },
        PositionCase{ "no_position", -1, 2 * TVX_SECOND, "", nullptr },
        PositionCase{ "no_duration", TVX_SECOND, -1, "", nullptr }),
    [] (const testing::TestParamInfo<PositionCase> &info) { return std::string (info.param.name); });

// Covers the timer itself: the READY to PAUSED message attaches the source to the default context,
// and the loop below runs that context until it prints.
TEST_F (PipelineMonitor, PeriodicSourcePrintsOnTheDefaultContext)
{
  pipeline_ = tvx::sink_ref (tvx_pipeline_new ("main"));
  auto *sink = reinterpret_cast<QuerySink *> (g_object_new (query_sink_get_type (), "name", "qsink", nullptr));
  sink->position = TVX_SECOND;
  sink->duration = 2 * TVX_SECOND;
  tvx_bin_add (TVX_BIN (pipeline_.get ()), TVX_ELEMENT (sink));
  monitor_.reset (tvx_validate_pipeline_monitor_new (TVX_PIPELINE (pipeline_.get ()), runner_, nullptr));
  post_state_change (TVX_STATE_READY, TVX_STATE_PAUSED);
  std::string printed;
  // Five seconds in microseconds, on the monotonic clock so that a change of the system time does
  // not move the deadline.
  gint64 deadline = g_get_monotonic_time () + 5 * G_USEC_PER_SEC;
  while (printed.empty () && g_get_monotonic_time () < deadline) {
    // TRUE lets the call sleep until a source is ready, so the loop does not spin between ticks.
    g_main_context_iteration (nullptr, TRUE);
    // Each read consumes the text, so the loop stops at the first tick that printed and the
    // comparison below sees just that line.
    printed = output ();
  }
  EXPECT_EQ (printed, "<position: 0:00:01.000000000 duration: 0:00:02.000000000 speed: 1.000000 />\n");
}

/* ---- buffering ---- */

/* A receiver for the remote channel: the library connects while the
 * listener's backlog takes the connection; the frames are read once the
 * library closed it. */
class Receiver {
public:
  Receiver ()
  {
    listener_.reset (g_socket_listener_new ());
    tvx::RefPtr<GInetAddress> local (g_inet_address_new_loopback (G_SOCKET_FAMILY_IPV4));
    // Port 0 asks the system for a free port, so tests running side by side do not collide.
    tvx::RefPtr<GSocketAddress> address (g_inet_socket_address_new (local.get (), 0));
    GSocketAddress *effective = nullptr;
    g_socket_listener_add_address (listener_.get (), address.get (), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                   nullptr, &effective, nullptr);
    // The port that was really chosen is known only from the effective address, which the listener
    // fills in and the caller must release.
    port_ = g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (effective));
    g_object_unref (effective);
  }

  std::string server () const { return "tcp://127.0.0.1:" + std::to_string (port_); }

  // Accepts one connection and reads it up to its end. Call it only after the library has closed
  // its side: accept waits for a connection, and the loop goes on until the stream ends.
  std::vector<std::string> frames ()
  {
    std::vector<std::string> out;
    tvx::RefPtr<GSocketConnection> c (g_socket_listener_accept (listener_.get (), nullptr, nullptr, nullptr));
    if (!c)
      return out;
    GInputStream *in = g_io_stream_get_input_stream (G_IO_STREAM (c.get ()));
    for (;;) {
      guint8 h[4];
      gsize got = 0;
      // At the end of the stream g_input_stream_read_all() still returns TRUE but delivers fewer
      // bytes, so the count has to be checked as well as the result.
      if (!g_input_stream_read_all (in, h, 4, &got, nullptr, nullptr) || got != 4)
        break;
      // The length comes as four bytes, highest first: 0, 0, 1, 2 gives 256 + 2 = 258. The casts
      // keep the shift of the top byte in unsigned arithmetic.
      guint32 n = (guint32 (h[0]) << 24) | (guint32 (h[1]) << 16) | (guint32 (h[2]) << 8) | h[3];
      std::string frame (n, '\0');
      // A frame cut short is left out, and the frames read before it are still returned.
      if (!g_input_stream_read_all (in, frame.data (), n, &got, nullptr, nullptr) || got != n)
        break;
      out.push_back (frame);
    }
    return out;
  }

private:
  tvx::RefPtr<GSocketListener> listener_;
  guint16 port_ = 0;
};

// Follows one buffering cycle in three places at once: the monitor's fields, the printed text and
// the frames on the remote channel. The second message at 100 checks that a repeated end is
// announced again but leaves the position source alone.
TEST_F (PipelineMonitor, BufferingStartsProgressesAndRestartsThePosition)
{
  // Listens before the library is told to connect, and must outlive the channel, whose frames are
  // read at the end.
  Receiver receiver;
  // Both variables have to be in place before the init call below, which opens the channel to the
  // receiver.
  g_setenv ("TVX_VALIDATE_SERVER", receiver.server ().c_str (), TRUE);
  g_setenv ("TVX_VALIDATE_UUID", "pipemon", TRUE);
  tvx_validate_report_init ();

  make_monitored ();
  post_state_change (TVX_STATE_READY, TVX_STATE_PAUSED);
  ASSERT_NE (monitor_->print_pos_srcid, 0u);
  post (tvx_message_new_buffering (TVX_OBJECT (element_), 50));
  EXPECT_TRUE (monitor_->buffering);
  // The position source is taken away while buffering and comes back with a message at 100.
  EXPECT_EQ (monitor_->print_pos_srcid, 0u);
  post (tvx_message_new_buffering (TVX_OBJECT (element_), 70));
  post (tvx_message_new_buffering (TVX_OBJECT (element_), 100));
  EXPECT_FALSE (monitor_->buffering);
  EXPECT_NE (monitor_->print_pos_srcid, 0u);
  /* at 100 % again, nothing restarts: the running source stays */
  guint id = monitor_->print_pos_srcid;
  post (tvx_message_new_buffering (TVX_OBJECT (element_), 100));
  EXPECT_EQ (monitor_->print_pos_srcid, id);

  // Four messages give three texts: 50 prints the start, 70 prints nothing, and each 100 prints
  // the end.
  EXPECT_EQ (output (), "\nStart buffering\n\nDone buffering\n\nDone buffering\n");

  /* closing the channel hands the frames to the receiver */
  tvx_validate_report_deinit ();
  // Clearing the variables and initialising again leaves the library without the remote channel
  // for the tests that follow.
  g_unsetenv ("TVX_VALIDATE_SERVER");
  g_unsetenv ("TVX_VALIDATE_UUID");
  tvx_validate_report_init ();
  std::vector<std::string> buffering;
  // Other kinds of frames may travel on the same channel, so only the buffering ones are picked
  // out.
  for (const std::string &f : receiver.frames ())
    if (f.find ("\"buffering\"") != std::string::npos)
      buffering.push_back (f);
  // Unlike the printed text, the channel gets a frame for every message, with 70 as "progress".
  EXPECT_EQ (buffering, (std::vector<std::string>{
                            "{\"type\":\"buffering\",\"state\":\"started\",\"position\":50}",
                            "{\"type\":\"buffering\",\"state\":\"progress\",\"position\":70}",
                            "{\"type\":\"buffering\",\"state\":\"done\",\"position\":100}",
                            "{\"type\":\"buffering\",\"state\":\"done\",\"position\":100}",
                        }));
}

/* ---- printing messages and property changes ---- */

TEST_F (PipelineMonitor, MessagesPrintWithTheirSource)
{
  make_monitored ();
  set_verbosity (TVX_VALIDATE_VERBOSITY_MESSAGES);
  TvxMessage *eos = tvx_message_new_eos (TVX_OBJECT (element_));
  // Read before the post, which gives the message away.
  guint eos_seqnum = tvx_message_get_seqnum (eos);
  post (eos);
  // Returns a reference of its own, which is dropped after the message has been posted.
  TvxPad *pad = tvx_element_get_static_pad (element_, "sink");
  TvxMessage *app = tvx_message_new_application (
      TVX_OBJECT (pad), tvx_structure_new_empty ("hello"));
  guint app_seqnum = tvx_message_get_seqnum (app);
  post (app);
  tvx_object_unref (pad);
  // A pad is named with its element, "sink:sink", and an element by its name alone. The EOS
  // message carries no structure, which gives the text "no message details".
  EXPECT_EQ (output (), "Got message #" + std::to_string (eos_seqnum)
                            + " from element \"sink\" (eos): no message details\n"
                            + "Got message #" + std::to_string (app_seqnum)
                            + " from pad \"sink:sink\" (application): hello;\n");
}

struct PropCase {
  const char *name;
  GType type;      /* G_TYPE_NONE: the message carries no value */
  // Unused, and therefore null, when the type is G_TYPE_NONE.
  const char *set; /* the value, deserialised */
  const char *printed;
};

class PropertyNotify : public PipelineMonitor, public testing::WithParamInterface<PropCase> {};

// Posts the notification message directly, so the property "prop" does not have to exist on the
// sink; the monitor prints what the message says.
TEST_P (PropertyNotify, PrintsPathNameAndValue)
{
  const PropCase &c = GetParam ();
  make_monitored ();
  set_verbosity (TVX_VALIDATE_VERBOSITY_PROPS_CHANGES);
  /* the message takes the value's contents */
  GValue value = G_VALUE_INIT;
  if (c.type != G_TYPE_NONE) {
    g_value_init (&value, c.type);
    // Strings are set as they stand, so that the text with a space reaches the message without
    // being parsed.
    if (c.type == G_TYPE_STRING)
      g_value_set_string (&value, c.set);
    else
      ASSERT_TRUE (tvx_value_deserialize (&value, c.set));
  }
  // There is no g_value_unset() afterwards, since the contents now belong to the message. A null
  // value stands for a notification without one.
  post (tvx_message_new_property_notify (TVX_OBJECT (element_), "prop", c.type != G_TYPE_NONE ? &value : nullptr));
  EXPECT_EQ (output (), std::string ("/main/sink: prop = ") + c.printed + "\n");
}

// The values appear bare: the string with a space gets no quotes, and neither the caps nor the
// integer gets a type in front.
INSTANTIATE_TEST_SUITE_P (
    Table, PropertyNotify,
    testing::Values (PropCase{ "no_value", G_TYPE_NONE, nullptr, "(no value)" },
                     PropCase{ "string", G_TYPE_STRING, "two words", "two words" },
                     PropCase{ "caps", TVX_TYPE_CAPS, "video/x-raw, width=(int)320", "video/x-raw, width=(int)320" },
                     PropCase{ "integer", G_TYPE_INT, "42", "42" }),
    [] (const testing::TestParamInfo<PropCase> &info) { return std::string (info.param.name); });

TEST_F (PipelineMonitor, PropertyChangesArePrintedOnlyWhenAsked)
{
  make_monitored ();
  // Changed while no watch is installed. The exact comparison further down would fail if this
  // change were printed too.
  g_object_set (element_, "signal-handoffs", TRUE, nullptr);
  EXPECT_EQ (monitor_->deep_notify_id, 0u);
  set_verbosity (TVX_VALIDATE_VERBOSITY_PROPS_CHANGES);
  EXPECT_NE (monitor_->deep_notify_id, 0u);
  /* the watch posts on the bus from this thread */
  g_object_set (element_, "signal-handoffs", FALSE, nullptr);
  EXPECT_EQ (output (), "/main/sink: signal-handoffs = false\n");
  // Dropping the flag removes the watch, so the last change below must leave the output empty.
  set_verbosity (TVX_VALIDATE_VERBOSITY_NONE);
  EXPECT_EQ (monitor_->deep_notify_id, 0u);
  g_object_set (element_, "signal-handoffs", TRUE, nullptr);
  EXPECT_EQ (output (), "");
}

/* ---- streams ---- */

TEST_F (PipelineMonitor, KeepsTheLastCollectionAndSelection)
{
  make_monitored ();
  tvx::RefPtr<TvxStreamCollection> collection (tvx::sink_ref (tvx_stream_collection_new ("up")));
  // The streams pass to the collection when they are added and are not released here; the pointers
  // stay good as long as the collection does.
  TvxStream *video = tvx_stream_new ("v", nullptr, TVX_STREAM_TYPE_VIDEO, TVX_STREAM_FLAG_NONE);
  TvxStream *audio = tvx_stream_new ("a", nullptr, TVX_STREAM_TYPE_AUDIO, TVX_STREAM_FLAG_NONE);
  tvx_stream_collection_add_stream (collection.get (), video);
  tvx_stream_collection_add_stream (collection.get (), audio);
  post (tvx_message_new_stream_collection (TVX_OBJECT (element_), collection.get ()));
  // Compares the address: the monitor keeps the very collection from the message, not an equal
  // one.
  EXPECT_EQ (monitor_->stream_collection, collection.get ());

  TvxMessage *selected = tvx_message_new_streams_selected (TVX_OBJECT (element_), collection.get ());
  // Audio goes first although the collection has video first, so the checks below show that the
  // order of the message is kept and not that of the collection.
  tvx_message_streams_selected_add (selected, audio);
  tvx_message_streams_selected_add (selected, video);
  post (selected);
  // An ASSERT, because the next lines follow the list to its second entry.
  ASSERT_EQ (g_list_length (monitor_->streams_selected), 2u);
  EXPECT_EQ (monitor_->streams_selected->data, audio);
  EXPECT_EQ (monitor_->streams_selected->next->data, video);
}

/* ---- scenarios from TVX_VALIDATE_SCENARIO ---- */

std::mutex hook_lock;
// Filled by the scenario hooks and compared in call order; a global because the hooks receive no
// pointer to the test.
std::vector<std::string> created;   /* "name@pipeline", under hook_lock */
// Kept only to compare addresses with what the monitor holds; the objects belong to whoever called
// the hook.
std::vector<GObject *> scenarios;   /* what the hook returned, not referenced */

// Records the request and returns a plain GObject in the place of a scenario. That is enough while
// the monitor only keeps and releases it; code that reads a scenario's own fields or calls its
// methods would need a real one.
TvxValidateScenario *
fake_factory_create (TvxValidateRunner *, TvxElement *pipeline, const char *name) noexcept
{
  std::scoped_lock guard (hook_lock);
  created.push_back (std::string (name) + "@" + TVX_OBJECT_NAME (pipeline));
  auto *scenario = static_cast<GObject *> (g_object_new (G_TYPE_OBJECT, nullptr));
  scenarios.push_back (scenario);
  return reinterpret_cast<TvxValidateScenario *> (scenario);
}

std::vector<std::string> info_logs; /* messages of the "validate" category at info level */

// May be called from whichever thread logs, hence the lock. The level and category are tested
// first, so other messages do not take it.
void
log_cb (TvxDebugCategory *category, TvxDebugLevel level, const gchar *, const gchar *, gint, GObject *,
        TvxDebugMessage *message, gpointer)
{
  if (level == TVX_LEVEL_INFO && g_strcmp0 (tvx_debug_category_get_name (category), "validate") == 0) {
    std::scoped_lock guard (hook_lock);
    info_logs.push_back (tvx_debug_message_get (message));
  }
}

struct ScenarioCase {
  const char *name;
  const char *setting;
  // An empty list demands that the hook is not called at all.
  std::vector<std::string> created; /* in order; the last one is kept */
  const char *log;                  /* an info log expected, or nullptr */
};

class ScenarioSetting : public PipelineMonitor, public testing::WithParamInterface<ScenarioCase> {
protected:
  // The hooks and the log function must be in place before the monitor is created, as the
  // scenarios are created along with it. The records are globals and are cleared last, so nothing
  // from an earlier row or from this setup stays in them.
  void SetUp () override
  {
    PipelineMonitor::SetUp ();
    // Static because the library is given its address, which must stay valid after this function
    // returns. Only the creation hook is set.
    static const tvx::validate::MonitorHooks hooks{ nullptr, fake_factory_create, nullptr, nullptr };
    tvx::validate::set_monitor_hooks (&hooks);
    // Raises the category to the level at which info messages reach log_cb(); FALSE leaves the
    // thresholds of other categories alone.
    tvx_debug_set_threshold_from_string ("validate:4", FALSE);
    tvx_debug_add_log_function (log_cb, nullptr, nullptr);
    created.clear ();
    scenarios.clear ();
    info_logs.clear ();
  }

  void TearDown () override
  {
    // The base goes first, so that the monitor releases its scenario while the hooks are still
    // installed. Then the logging, the hooks and the variable are undone for the next suite.
    PipelineMonitor::TearDown ();
    tvx_debug_remove_log_function (log_cb);
    tvx_debug_set_threshold_from_string ("validate:0", FALSE);
    tvx::validate::set_monitor_hooks (nullptr);
    g_unsetenv ("TVX_VALIDATE_SCENARIO");
  }
};

TEST_P (ScenarioSetting, CreatesTheScenariosThatApply)
{
  const ScenarioCase &c = GetParam ();
  // Set before the monitor is made, because the setting takes effect during its creation.
  g_setenv ("TVX_VALIDATE_SCENARIO", c.setting, TRUE);
  make_monitored ();
  EXPECT_EQ (created, c.created);
  tvx::RefPtr<TvxValidateScenario> kept (
      tvx_validate_bin_monitor_get_scenario (TVX_VALIDATE_BIN_MONITOR (monitor_.get ())));
  // Of several scenarios the monitor keeps the last one created; with none created it must hold
  // null.
  EXPECT_EQ (reinterpret_cast<GObject *> (kept.get ()), scenarios.empty () ? nullptr : scenarios.back ());
  if (c.log) {
    EXPECT_NE (std::find (info_logs.begin (), info_logs.end (), c.log), info_logs.end ()) << c.log;
  }
}

// A setting is a list separated by ";", each entry a name with an optional "->" and a pattern for
// the pipeline name. "seek;pause->main" creates seek, which has no pattern, then pause, as "main"
// matches, and pause is kept. "seek->other;pause" stops at its first entry, so pause is not
// created although it has no pattern. Empty entries are skipped.
INSTANTIATE_TEST_SUITE_P (
    Table, ScenarioSetting,
    testing::Values (
        ScenarioCase{ "plain", "seek", { "seek@main" }, nullptr },
        ScenarioCase{ "matching_pattern", "seek->ma*", { "seek@main" }, nullptr },
        ScenarioCase{ "other_pattern", "seek->other*", {},
                      "Not attaching to pipeline <main> as not matching pattern other*" },
        ScenarioCase{ "several_last_kept", "seek;pause->main", { "seek@main", "pause@main" }, nullptr },
        /* a pattern that does not match ends the list */
        ScenarioCase{ "stops_at_mismatch", "seek->other;pause", {},
                      "Not attaching to pipeline <main> as not matching pattern other" },
        ScenarioCase{ "empty_entries", ";seek;", { "seek@main" }, nullptr }),
    [] (const testing::TestParamInfo<ScenarioCase> &info) { return std::string (info.param.name); });

/* ---- scenarios of a test file and of sub-pipelines ---- */

struct SourceCase {
  const char *name;
  bool test_file;              /* a test file is in use */
  // Null when the test file names no scenario; the structures can then take its place.
  const char *test_scenario;   /* the scenario file the test file names */
  bool test_structs;           /* the test file has scenario structures */
  // With inline actions this serves as their origin; without them it is the name of the scenario
  // to create.
  const char *scenario_name;   /* given to new_full */
  bool actions;                /* an inline scenario given to new_full */
  gboolean is_sub_pipeline;
  std::vector<std::string> created;
  bool prints_position;
};

// Carries the row to fake_test_file(), whose signature has no room for user data. It must be set
// before a monitor is created with these hooks.
const SourceCase *current_source = nullptr;
// These two addresses are not real lists and must not be followed. They differ so that
// fake_from_structs() can tell which source the monitor passed on.
GList *fake_test_structs = reinterpret_cast<GList *> (0x1); /* only compared */
GList *fake_actions = reinterpret_cast<GList *> (0x2);

gboolean
fake_test_file (GList **structs, const char **scenario_name, const char **test_file_name) noexcept
{
  // Without a test file the three results are left untouched, so the caller may use them only
  // after TRUE.
  if (!current_source->test_file)
    return FALSE;
  *structs = current_source->test_structs ? fake_test_structs : nullptr;
  *scenario_name = current_source->test_scenario;
  *test_file_name = "my.validatetest";
  return TRUE;
}

// Records which list arrived and under which origin, such as "test-structs as my.validatetest",
// and returns a plain GObject like fake_factory_create().
TvxValidateScenario *
fake_from_structs (TvxValidateRunner *, TvxElement *, GList *structs, const char *origin) noexcept
{
  std::scoped_lock guard (hook_lock);
  created.push_back (std::string (structs == fake_test_structs ? "test-structs" : "actions") + " as "
                     + tvx::str_or_null (origin));
  auto *scenario = static_cast<GObject *> (g_object_new (G_TYPE_OBJECT, nullptr));
  scenarios.push_back (scenario);
  return reinterpret_cast<TvxValidateScenario *> (scenario);
}

class ScenarioSource : public PipelineMonitor, public testing::WithParamInterface<SourceCase> {
protected:
  void SetUp () override
  {
    PipelineMonitor::SetUp ();
    static const tvx::validate::MonitorHooks hooks{ fake_test_file, fake_factory_create, fake_from_structs,
                                                    nullptr };
    tvx::validate::set_monitor_hooks (&hooks);
    created.clear ();
    scenarios.clear ();
    // Set for every row, so that the rows with a test file or a sub-pipeline also prove that the
    // environment is ignored there.
    g_setenv ("TVX_VALIDATE_SCENARIO", "from-env", TRUE);
  }

  void TearDown () override
  {
    PipelineMonitor::TearDown ();
    tvx::validate::set_monitor_hooks (nullptr);
    g_unsetenv ("TVX_VALIDATE_SCENARIO");
  }
};

TEST_P (ScenarioSource, FirstThatApplies)
{
  const SourceCase &c = GetParam ();
  // Comes before the monitor, whose creation already calls the hook that reads it.
  current_source = &c;
  pipeline_ = tvx::sink_ref (tvx_pipeline_new ("main"));
  monitor_.reset (tvx_validate_pipeline_monitor_new_full (TVX_PIPELINE (pipeline_.get ()), runner_, nullptr,
                                                          c.scenario_name, c.actions ? fake_actions : nullptr,
                                                          c.is_sub_pipeline));
  EXPECT_EQ (created, c.created);
  // Done after the scenarios are checked; it shows whether this kind of pipeline gets a position
  // source, whatever scenario it has.
  post_state_change (TVX_STATE_READY, TVX_STATE_PAUSED);
  EXPECT_EQ (monitor_->print_pos_srcid != 0, c.prints_position);
}

// The order of choice can be read from the rows. The caller's "pause" beats the "seek_forward" of
// the test file, and that name beats the file's structures, which count only when no name is
// given. A test file with neither creates nothing, even though the environment names a scenario.
// For a sub-pipeline, inline actions come before a lookup by name: the same "sub" gives "actions
// as sub" with them and "sub@main" without.
INSTANTIATE_TEST_SUITE_P (
    Table, ScenarioSource,
    testing::Values (
        /* the environment applies only without a test file and to an ordinary pipeline */
        SourceCase{ "environment", false, nullptr, false, nullptr, false, FALSE, { "from-env@main" }, true },
        SourceCase{ "test_file_scenario", true, "seek_forward", true, nullptr, false, FALSE,
                    { "seek_forward@main" }, true },
        SourceCase{ "caller_name_wins", true, "seek_forward", false, "pause", false, FALSE, { "pause@main" }, true },
        SourceCase{ "test_file_structs", true, nullptr, true, nullptr, false, FALSE,
                    { "test-structs as my.validatetest" }, true },
        SourceCase{ "test_file_without_scenario", true, nullptr, false, nullptr, false, FALSE, {}, true },
        SourceCase{ "sub_pipeline_actions", false, nullptr, false, "sub", true, TRUE, { "actions as sub" }, false },
        SourceCase{ "sub_pipeline_by_name", false, nullptr, false, "sub", false, TRUE, { "sub@main" }, false }),
    [] (const testing::TestParamInfo<SourceCase> &info) { return std::string (info.param.name); });

} // namespace
