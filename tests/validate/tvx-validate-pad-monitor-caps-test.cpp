/* The pad monitor's caps and query checks: field types of raw caps, media
 * fields a decoder must carry from its input caps to its output caps, caps
 * answers that must respect downstream, and the caps records kept for
 * explaining failed negotiations, also while many threads query. */
#include <gtest/gtest.h>
#include "validate/validate-test-fixture.hh"
#include <tvx/validate/tvx-validate-element-monitor.h>
#include <tvx/validate/tvx-validate-monitor-factory.h>
#include <tvx/validate/tvx-validate-monitor-private.hh>
#include <tvx/validate/tvx-validate-override.h>
#include <tvx/validate/tvx-validate-pad-monitor.h>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/validate.h>

#include <tvx/tvx-caps-private.hh>
#include <tvx/tvx-element.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-query.h>
#include <tvx/tvx-record-private.hh>
#include <tvx/tvx-structure.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using tvx::RefPtr;
using namespace tvx::validate;

// Drives the pad monitors of a small stand-alone element through direct calls, events and queries,
// and compares the reports they file with expected pairs of issue and message. Each test gets a
// fresh element whose source pad is linked to a lone downstream pad; a caps query enters at the
// sink pad, passes the monitor's wrapper and the element's function, and may lead to a query of
// downstream. Flags on the element monitor, the element's settable answers and the caps downstream
// accepts decide the outcome, so they are set before the query or event they should influence.
RefPtr<TvxCaps>
caps (const char *text)
{
  // Null text gives a null pointer and not empty caps; the tables use it for "no filter" and for
  // "input refused". Text that fails to parse is reported as a non-fatal failure, so the test goes
  // on with the null pointer.
  RefPtr<TvxCaps> c (text ? tvx_caps_from_string (text) : nullptr);
  if (text) {
    EXPECT_NE (c, nullptr) << text;
  }
  return c;
}

// Null caps become "(none)", which no comparison here can confuse with the text "EMPTY" of caps
// that exist but hold nothing. The records tests depend on that difference.
std::string
caps_text (const TvxCaps *c)
{
  if (!c)
    return "(none)";
  tvx::CharPtr s (tvx_caps_to_string (c));
  return s.get ();
}

/* ---- a codec-like element whose sink pad answers queries as told ---- */

struct TestCodec {
  // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
  // parent, and the casts in the functions below do the same.
  TvxElement parent;
  // Neither pad pointer is released in finalize; both pads are handed to the element in init, and
  // the pointers are kept for the tests' convenience.
  TvxPad *sinkpad;
  TvxPad *srcpad;
  // A pointer because GObject allocates the instance as zeroed memory and runs no C++ constructor.
  // Init creates the mutex and finalize deletes it.
  std::mutex *lock;
  TvxCaps *answer;       /* CAPS answer of the sink pad; NULL: answered without result; under lock */
  gboolean accept;       /* ACCEPT_CAPS result; under lock */
  gboolean refuse_query; /* the sink pad's query function fails; under lock */
  TvxCaps *out_caps;     /* caps sent downstream on a CAPS event; NULL: the event is refused; under lock */
};
struct TestCodecClass {
  TvxElementClass parent_class;
};

// Generates the type's registration and the parent class pointer that finalize chains up through.
// Instances start zeroed, so answer and out_caps begin as null and refuse_query as FALSE without
// any code in init.
G_DEFINE_TYPE (TestCodec, test_codec, TVX_TYPE_ELEMENT)

} // namespace

TVX_GOBJECT_REF_OPS (TestCodec);

namespace {

// The sink side uses x-test media and the source side x-raw, so an answer and the downstream caps
// differ in full media name and share just the audio or video part. The proxying table relies on
// the monitor comparing them all the same.
TvxStaticPadTemplate codec_sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("video/x-test; audio/x-test"));
TvxStaticPadTemplate codec_src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("video/x-raw; audio/x-raw"));

// Answers under the element's lock, so a test thread that replaces the answer cannot free it
// halfway. The refusal is checked before the type, which makes queries of all types fail while it
// is set.
gboolean
test_codec_sink_query (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
{
  auto *self = reinterpret_cast<TestCodec *> (parent);
  std::unique_lock guard (*self->lock);
  if (self->refuse_query)
    return FALSE;
  switch (TVX_QUERY_TYPE (query)) {
  case TVX_QUERY_CAPS:
    /* deliberately ignores what downstream accepts */
    tvx_query_set_caps_result (query, self->answer);
    return TRUE;
  // The query itself succeeds with TRUE even when the caps are not accepted; the verdict travels
  // inside the query. The records test needs both outcomes apart.
  case TVX_QUERY_ACCEPT_CAPS:
    tvx_query_set_accept_caps_result (query, self->accept);
    return TRUE;
  default:
    // The default handling may run other code that comes back to this element, and a std::mutex
    // cannot be taken twice by one thread, so it is released first.
    guard.unlock ();
    return tvx_pad_query_default (pad, parent, query);
  }
}

/* A decoder's way with caps: new input caps make it announce output caps. */
gboolean
test_codec_sink_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *self = reinterpret_cast<TestCodec *> (parent);
  if (TVX_EVENT_TYPE (event) != TVX_EVENT_CAPS)
    return tvx_pad_event_default (pad, parent, event);
  // An event function owns the event it is given. The input caps are not looked at, so it can be
  // dropped before the output is chosen.
  tvx_event_unref (event);
  RefPtr<TvxCaps> out;
  {
    std::scoped_lock guard (*self->lock);
    // Takes a reference of its own under the lock. The push below then runs unlocked, and
    // set_out_caps may replace the field meanwhile without freeing the caps in use.
    out = tvx::make_ref (self->out_caps);
  }
  if (!out)
    return FALSE;
  // The outcome of the push becomes the answer to the input caps, so the sender sees a failure
  // when the output caps are not taken further on.
  return tvx_pad_push_event (self->srcpad, tvx_event_new_caps (out.get ()));
}

// Installs the pad functions before SetUp creates the monitors, so that the monitors find these
// functions to wrap. Installing them later would replace the wrapper, and queries would pass
// unseen.
void
test_codec_init (TestCodec *self)
{
  self->lock = new std::mutex ();
  self->accept = TRUE;
  self->sinkpad = tvx_pad_new_from_static_template (&codec_sink_template, "sink");
  tvx_pad_set_query_function_full (self->sinkpad, test_codec_sink_query, nullptr, nullptr);
  tvx_pad_set_event_function_full (self->sinkpad, test_codec_sink_event, nullptr, nullptr);
  tvx_element_add_pad (TVX_ELEMENT_CAST (self), self->sinkpad);
  self->srcpad = tvx_pad_new_from_static_template (&codec_src_template, "src");
  tvx_element_add_pad (TVX_ELEMENT_CAST (self), self->srcpad);
}

// Takes no lock, because finalize runs once the last reference is gone and nobody else can hold
// the element. Both caps fields may still be null here. The parent's finalize has to come last,
// since it ends in freeing the instance.
void
test_codec_finalize (GObject *object) noexcept
{
  auto *self = reinterpret_cast<TestCodec *> (object);
  if (self->answer)
    tvx_caps_unref (self->answer);
  if (self->out_caps)
    tvx_caps_unref (self->out_caps);
  delete self->lock;
  G_OBJECT_CLASS (test_codec_parent_class)->finalize (object);
}

// Registers the same two templates from which init builds the pads, so the class and its instances
// agree on the pads' names and media.
void
test_codec_class_init (TestCodecClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = test_codec_finalize;
  tvx_element_class_add_static_pad_template (TVX_ELEMENT_CLASS (klass), &codec_sink_template);
  tvx_element_class_add_static_pad_template (TVX_ELEMENT_CLASS (klass), &codec_src_template);
  tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), "Test codec", "Codec/Decoder/Video",
                                         "Answers caps queries as told", "tavrix-validate tests");
}

// Stores a reference of its own and drops the previous one. The old caps are released before the
// new ones are referenced, so a caller passing the caps already set must hold its own reference.
// Null makes the sink pad answer TRUE with no result, which differs from a failed query.
void
set_answer (TestCodec *codec, TvxCaps *answer)
{
  std::scoped_lock guard (*codec->lock);
  if (codec->answer)
    tvx_caps_unref (codec->answer);
  codec->answer = answer ? tvx_caps_ref (answer) : nullptr;
}

// Keeps references the way set_answer does. Null makes the element refuse the next CAPS event
// instead of announcing output caps.
void
set_out_caps (TestCodec *codec, TvxCaps *out)
{
  std::scoped_lock guard (*codec->lock);
  if (codec->out_caps)
    tvx_caps_unref (codec->out_caps);
  codec->out_caps = out ? tvx_caps_ref (out) : nullptr;
}

/* ---- downstream: a lone sink pad accepting given caps ---- */

struct Downstream {
  std::mutex lock;
  RefPtr<TvxCaps> accepts; /* under lock */
  // Runs at each caps query before the answer is built, and outside the lock, so it may block or
  // start threads. It is not guarded itself: set it before a query and clear it after the query
  // has returned.
  std::function<void ()> on_query;
};

// Answers with the accepted caps, narrowed by the filter if the query has one. Queries of other
// types fail.
gboolean
downstream_query (TvxPad *pad, TvxObject *, TvxQuery *query) noexcept
{
  // The pad belongs to no element, so there is no parent to carry the state; SetUp attaches it to
  // the pad as object data.
  auto *self = static_cast<Downstream *> (g_object_get_data (G_OBJECT (pad), "downstream"));
  if (TVX_QUERY_TYPE (query) != TVX_QUERY_CAPS)
    return FALSE;
  if (self->on_query)
    self->on_query ();
  RefPtr<TvxCaps> accepts;
  {
    std::scoped_lock guard (self->lock);
    // References the caps under the lock, so the intersection below needs no lock and a test may
    // replace them at the same time.
    accepts = tvx::make_ref (self->accepts.get ());
  }
  TvxCaps *filter = nullptr;
  tvx_query_parse_caps (query, &filter);
  // The intersection gives new caps, while without a filter the reference taken above is handed
  // on. In both cases result owns exactly one reference, and it is dropped on return.
  RefPtr<TvxCaps> result (filter ? tvx_caps_intersect_full (filter, accepts.get (), TVX_CAPS_INTERSECT_FIRST)
                                 : accepts.release ());
  tvx_query_set_caps_result (query, result.get ());
  return TRUE;
}

// Two reports are equal when both the issue's id and the full message text match, so the tables
// also pin down the wording.
struct Found {
  std::string issue;
  std::string message;
  bool operator== (const Found &o) const { return issue == o.issue && message == o.message; }
};

/* Reports grouped by issue, in filing order within an issue: the reporter
 * keeps them per issue. */
std::vector<Found>
by_issue (std::vector<Found> found)
{
  // Compares the issue alone and must be stable: messages of one issue keep their filing order.
  // Caps lacking width, height and framerate must therefore be expected in just that order,
  // whereas the order of different issues in a table does not matter.
  std::stable_sort (found.begin (), found.end (),
                    [] (const Found &a, const Found &b) { return a.issue < b.issue; });
  return found;
}

// Found by googletest through its name and namespace; without it a mismatch would be printed as
// raw bytes instead of issue and message.
void
PrintTo (const Found &f, std::ostream *os)
{
  *os << "{" << f.issue << ", \"" << f.message << "\"}";
}

/* The library is up; reports are kept in full, repeats included. */
class PadCaps : public testing::Test {
protected:
  // Sets both variables before the library starts, so they are in place for whatever reads them
  // from then on. It runs once for each test suite, so the suites derived from this fixture start
  // and stop the library anew within one process.
  static void SetUpTestSuite ()
  {
    g_setenv ("TVX_VALIDATE_REPORTING_DETAILS", "all", TRUE);
    g_unsetenv ("TVX_VALIDATE");
    runner_ = vtest::start_library ();
  }

  static void TearDownTestSuite ()
  {
    // The runner is dropped while the library is still up; shutting down first would leave an
    // object alive past its library.
    runner_.reset ();
    tvx_validate_deinit ();
    g_unsetenv ("TVX_VALIDATE_REPORTING_DETAILS");
  }

  // The order matters: the element with its pads comes first, then its monitor, then the flags,
  // and then the pad monitors, which need the element monitor as parent. The link to downstream is
  // made last, once both pad monitors are in place.
  void SetUp () override
  {
    codec_ = tvx::sink_ref (reinterpret_cast<TestCodec *> (g_object_new (test_codec_get_type (), nullptr)));
    tvx_object_set_name (TVX_OBJECT (codec_.get ()), "codec");
    element_monitor_ = tvx::take_ref (TVX_VALIDATE_MONITOR (
        tvx_validate_monitor_factory_create (TVX_OBJECT (codec_.get ()), runner_.get (), nullptr)));
    ASSERT_TRUE (TVX_IS_VALIDATE_ELEMENT_MONITOR (element_monitor_.get ()));
    // Tests start as a decoder that is no converter, the setting in which the monitor compares
    // caps. Tests that want another role call mark again.
    mark (true, false);
    sink_ = monitor_of (codec_->sinkpad);
    src_ = monitor_of (codec_->srcpad);

    downstream_pad_ = tvx::sink_ref (tvx_pad_new ("downstream", TVX_PAD_SINK));
    // Hands over a plain pointer to a fixture member, so the pad must not be queried once the
    // fixture is gone.
    g_object_set_data (G_OBJECT (downstream_pad_.get ()), "downstream", &downstream_);
    tvx_pad_set_query_function_full (downstream_pad_.get (), downstream_query, nullptr, nullptr);
    // Swallows every event and reports success. Caps pushed by the element are thus accepted, and
    // a FALSE seen by a test comes from further upstream.
    tvx_pad_set_event_function_full (
        downstream_pad_.get (),
        [] (TvxPad *, TvxObject *, TvxEvent *event) noexcept -> gboolean {
          tvx_event_unref (event);
          return TRUE;
        },
        nullptr, nullptr);
    ASSERT_EQ (tvx_pad_link (codec_->srcpad, downstream_pad_.get ()), TVX_PAD_LINK_OK);
  }

  void TearDown () override
  {
    // Pads that were never activated go through this as well, which spares the tests from cleaning
    // up. The monitors are then released before the element and the pads they watch.
    for (TvxPad *pad : { codec_->sinkpad, codec_->srcpad, downstream_pad_.get () })
      tvx_pad_set_active (pad, FALSE);
    tvx_pad_unlink (codec_->srcpad, downstream_pad_.get ());
    pad_monitors_.clear ();
    element_monitor_.reset ();
    codec_.reset ();
    downstream_pad_.reset ();
  }

  // Writes the roles straight into the element monitor, replacing what was there before. One
  // element class can so serve as decoder, converter or neither.
  void mark (bool decoder, bool converter)
  {
    auto *em = TVX_VALIDATE_ELEMENT_MONITOR (element_monitor_.get ());
    em->is_decoder = decoder;
    em->is_converter = converter;
  }

  /* The pad's monitor: the element monitor's when it made one, else one of
   * our own with the element monitor as parent, with the query wrapper in
   * place. */
  TvxValidatePadMonitor *monitor_of (TvxPad *pad)
  {
    TvxValidateMonitor *m = tvx_validate_get_monitor (G_OBJECT (pad));
    if (!m) {
      m = TVX_VALIDATE_MONITOR (tvx_validate_pad_monitor_new (
          pad, runner_.get (), TVX_VALIDATE_ELEMENT_MONITOR (element_monitor_.get ())));
      // Holds just the monitors made here, which nobody else would release. A monitor that was
      // found on the pad is borrowed.
      pad_monitors_.emplace_back (m);
    }
    auto *pm = TVX_VALIDATE_PAD_MONITOR (m);
    // Wraps only if the wrapper is not in place yet. Otherwise the wrapper would be saved as its
    // own query_func and would call itself without end.
    if (TVX_PAD_QUERYFUNC (pad) != pad_monitor_query_func) {
      pm->query_func = TVX_PAD_QUERYFUNC (pad);
      tvx_pad_set_query_function_full (pad, pad_monitor_query_func, nullptr, nullptr);
    }
    // The tests expect this structure to exist even when nothing is pending. Its name matters too,
    // because the messages on unexpected values quote it.
    if (!pm->pending_setcaps_fields)
      pm->pending_setcaps_fields = tvx_structure_new_empty ("pending-fields");
    return pm;
  }

  // Flattens the reports of one monitor. Repeats hang off the first report of their kind, so each
  // top-level report is followed by its repeated ones; reading the top level alone would miss the
  // second and third missing field of one structure.
  static std::vector<Found> reports_of (TvxValidatePadMonitor *monitor)
  {
    std::vector<Found> found;
    GList *reports = tvx_validate_reporter_get_reports (TVX_VALIDATE_REPORTER (monitor));
    for (GList *l = reports; l; l = l->next) {
      auto *r = static_cast<TvxValidateReport *> (l->data);
      auto add = [&] (TvxValidateReport *one) {
        // Copies both texts into strings, so the result stays valid after the list and its
        // references are released below.
        found.push_back ({ g_quark_to_string (one->issue->issue_id), tvx::to_string (one->message) });
      };
      add (r);
      for (GList *k = r->repeated_reports; k; k = k->next)
        add (static_cast<TvxValidateReport *> (k->data));
    }
    g_list_free_full (reports, reinterpret_cast<GDestroyNotify> (tvx_validate_report_unref));
    return by_issue (found);
  }

  // Joins both monitors' reports, the sink pad's first. The stable sort keeps them ahead of the
  // source pad's within an issue. Expecting an empty list here shows that neither pad complained.
  std::vector<Found> all_reports ()
  {
    auto found = reports_of (sink_);
    auto more = reports_of (src_);
    found.insert (found.end (), more.begin (), more.end ());
    return by_issue (found);
  }

  /* A CAPS query on the codec's sink pad, as upstream would send it. */
  RefPtr<TvxQuery> caps_query (const char *filter, bool *answered = nullptr)
  {
    // Null text gives a query without a filter. The text must not be replaced by empty caps,
    // because the records test tells the two apart.
    auto f = caps (filter);
    RefPtr<TvxQuery> q (tvx_query_new_caps (f.get ()));
    gboolean res = tvx_pad_query (codec_->sinkpad, q.get ());
    if (answered)
      *answered = res;
    return q;
  }

  // Shared by all tests of a suite, whereas the members below are made anew for each test.
  static inline RefPtr<TvxValidateRunner> runner_;
  RefPtr<TestCodec> codec_;
  RefPtr<TvxValidateMonitor> element_monitor_;
  std::vector<RefPtr<TvxValidateMonitor>> pad_monitors_;
  // Borrowed pointers, valid until TearDown releases the monitors.
  TvxValidatePadMonitor *sink_ = nullptr, *src_ = nullptr;
  // Declared ahead of the pad, so it is destroyed after it; the pad's object data points here.
  Downstream downstream_;
  RefPtr<TvxPad> downstream_pad_;
};

/* ---- completeness and types of raw caps ---- */

struct CompleteCase {
  const char *caps;
  // Messages of the same issue have to stand in filing order, as the sorting leaves that order
  // alone.
  std::vector<Found> expected;
};

void
PrintTo (const CompleteCase &c, std::ostream *os)
{
  *os << c.caps;
}

class CapsComplete : public PadCaps, public testing::WithParamInterface<CompleteCase> {};

// Calls the check directly on the source pad's monitor, with no event or query involved, so
// nothing but the completeness check can file a report.
TEST_P (CapsComplete, ReportsMissingAndBadlyTypedFields)
{
  auto c = caps (GetParam ().caps);
  pad_monitor_check_caps_complete (src_, c.get ());
  EXPECT_EQ (all_reports (), by_issue (GetParam ().expected));
}

// A macro, so that it joins with neighbouring string literals both in the input and in the
// expected messages. It leaves out the format, which cases append or miss on purpose.
#define V320 "video/x-raw, width=(int)320, height=(int)240, framerate=(fraction)30/1"
// Expected messages quote caps as they are written back, so format=I420 in the input reads
// format=(string)I420 there. A pixel-aspect-ratio may be absent but must have the right type:
// (int)1 is reported. Six channels need a channel-mask, while two channels or the range 1 to 8
// pass without one. Ranges and lists count as good types where the field allows them, as in rate {
// 44100, 48000 }.
INSTANTIATE_TEST_SUITE_P (
    Table, CapsComplete,
    testing::Values (
        CompleteCase{ V320 ", format=(string)I420", {} },
        CompleteCase{ "video/x-raw, width=(int)[ 16, 4096 ], height=(int)[ 16, 4096 ], framerate=(fraction)[ 0/1, "
                      "60/1 ], pixel-aspect-ratio=(fraction)[ 1/2, 2/1 ], format=(string){ I420, YV12 }",
                      {} },
        CompleteCase{ V320,
                      { { "caps::is-missing-field", "Field 'format' is missing from structure: " V320 ";" } } },
        CompleteCase{ "video/x-raw, width=(string)wide, height=(int)240, framerate=(fraction)30/1, format=I420",
                      { { "caps::field-has-bad-type",
                          "Field 'width' has wrong type string in structure 'video/x-raw, width=(string)wide, "
                          "height=(int)240, framerate=(fraction)30/1, format=(string)I420;'. Expected: int / "
                          "TvxIntRange" } } },
        CompleteCase{ V320 ", pixel-aspect-ratio=(int)1, format=I420",
                      { { "caps::field-has-bad-type",
                          "Field 'pixel-aspect-ratio' has wrong type int in structure '" V320
                          ", pixel-aspect-ratio=(int)1, format=(string)I420;'. Expected: fraction / "
                          "TvxFractionRange" } } },
        CompleteCase{ "video/x-raw, format=I420",
                      { { "caps::is-missing-field",
                          "Field 'width' is missing from structure: video/x-raw, format=(string)I420;" },
                        { "caps::is-missing-field",
                          "Field 'height' is missing from structure: video/x-raw, format=(string)I420;" },
                        { "caps::is-missing-field",
                          "Field 'framerate' is missing from structure: video/x-raw, format=(string)I420;" } } },
        CompleteCase{ "audio/x-raw, format=S16LE, layout=interleaved, rate=44100, channels=2", {} },
        CompleteCase{ "audio/x-raw, format=S16LE, layout=interleaved, rate=44100, channels=6",
                      { { "caps::is-missing-field",
                          "Field 'channel-mask' is missing from structure: audio/x-raw, format=(string)S16LE, "
                          "layout=(string)interleaved, rate=(int)44100, channels=(int)6;" } } },
        CompleteCase{ "audio/x-raw, format=S16LE, layout=interleaved, rate=44100, channels=6, "
                      "channel-mask=(bitmask)0x000000000000003f",
                      {} },
        CompleteCase{ "audio/x-raw, format=S16LE, layout=interleaved, rate=(int){ 44100, 48000 }, "
                      "channels=(int)[ 1, 8 ]",
                      {} },
        CompleteCase{ "audio/x-raw, format=S16LE, layout=interleaved, rate=(double)44100, channels=2",
                      { { "caps::field-has-bad-type",
                          "Field 'rate' has wrong type double in structure 'audio/x-raw, format=(string)S16LE, "
                          "layout=(string)interleaved, rate=(double)44100, channels=(int)2;'. Expected: int / "
                          "TvxValueList / TvxIntRange" } } },
        /* every raw structure is checked; other media are not */
        CompleteCase{ "video/x-h264; " V320 ", format=I420; audio/x-raw, rate=44100, channels=1",
                      { { "caps::is-missing-field",
                          "Field 'format' is missing from structure: audio/x-raw, rate=(int)44100, channels=(int)1;" },
                        { "caps::is-missing-field",
                          "Field 'layout' is missing from structure: audio/x-raw, rate=(int)44100, "
                          "channels=(int)1;" } } },
        CompleteCase{ "ANY", {} }, CompleteCase{ "EMPTY", {} }));

/* ---- fields a decoder must carry from input to output caps ---- */

struct PendingCase {
  // Just the first structure of either caps text is used by the test.
  const char *sink_caps;
  const char *src_caps;
  std::vector<Found> expected;
};

void
PrintTo (const PendingCase &c, std::ostream *os)
{
  *os << c.sink_caps << " -> " << c.src_caps;
}

class PendingFields : public PadCaps, public testing::WithParamInterface<PendingCase> {};

// Plays both halves of the work by hand: the sink pad's monitor passes fields on to the source
// pad's, which then checks the output caps against them. As the functions are called directly, the
// test takes the locks itself, the element's before the pad's, and releases them in reverse.
TEST_P (PendingFields, OutputCapsCarryTheInputMediaFields)
{
  auto in = caps (GetParam ().sink_caps);
  auto out = caps (GetParam ().src_caps);
  TVX_VALIDATE_MONITOR_LOCK (element_monitor_.get ());
  TVX_VALIDATE_MONITOR_LOCK (sink_);
  pad_monitor_propagate_pending_fields (sink_, tvx_caps_get_structure (in.get (), 0));
  TVX_VALIDATE_MONITOR_UNLOCK (sink_);
  TVX_VALIDATE_MONITOR_UNLOCK (element_monitor_.get ());

  TVX_VALIDATE_MONITOR_LOCK (src_);
  // The caps are given for the text of the message, and their first structure for the comparison.
  pad_monitor_check_pending_fields (src_, out.get (), tvx_caps_get_structure (out.get (), 0));
  TVX_VALIDATE_MONITOR_UNLOCK (src_);
  EXPECT_EQ (all_reports (), by_issue (GetParam ().expected));
}

#define H264 "video/x-h264, width=(int)320, height=(int)240, framerate=(fraction)30/1"
// Ends in a semicolon because a single structure is written that way, while the text of whole caps
// has none. Messages quoting both show the difference.
#define PENDING_V "pending-fields, width=(int)320, height=(int)240, framerate=(fraction)30/1;"
// With 320 going in and 640 coming out, one report names width; height and framerate match and
// stay silent. In the audio case rate 44100 against 48000 is reported, and mpegversion is not
// among the pending fields, so its absence from the output is no issue. An extra field in the
// output, such as format, is no issue either. For video/quicktime nothing is expected, so width 1
// may become 2.
INSTANTIATE_TEST_SUITE_P (
    Table, PendingFields,
    testing::Values (
        PendingCase{ H264, V320 ", format=(string)I420", {} },
        PendingCase{ H264, "video/x-raw, width=(int)640, height=(int)240, framerate=(fraction)30/1",
                     { { "caps::field-unexpected-value",
                         "Field width from setcaps caps 'video/x-raw, width=(int)640, height=(int)240, "
                         "framerate=(fraction)30/1' is different from expected value in caps '" PENDING_V "'" } } },
        PendingCase{ H264, "video/x-raw, width=(int)320, height=(int)240",
                     { { "caps::expected-field-not-found",
                         "Field framerate is missing from setcaps caps 'video/x-raw, width=(int)320, "
                         "height=(int)240'" } } },
        /* a field the input lacks is not expected of the output */
        PendingCase{ "video/x-h264, width=(int)320", "video/x-raw, width=(int)320, pixel-aspect-ratio=(fraction)1/1",
                     {} },
        PendingCase{ "video/x-h264, width=(int)320, pixel-aspect-ratio=(fraction)1/1",
                     "video/x-raw, width=(int)320, pixel-aspect-ratio=(fraction)4/3",
                     { { "caps::field-unexpected-value",
                         "Field pixel-aspect-ratio from setcaps caps 'video/x-raw, width=(int)320, "
                         "pixel-aspect-ratio=(fraction)4/3' is different from expected value in caps "
                         "'pending-fields, width=(int)320, pixel-aspect-ratio=(fraction)1/1;'" } } },
        PendingCase{ "audio/mpeg, rate=(int)44100, channels=(int)2, mpegversion=(int)1",
                     "audio/x-raw, rate=(int)48000, channels=(int)2",
                     { { "caps::field-unexpected-value",
                         "Field rate from setcaps caps 'audio/x-raw, rate=(int)48000, channels=(int)2' is different "
                         "from expected value in caps 'pending-fields, rate=(int)44100, channels=(int)2;'" } } },
        /* neither audio nor video: nothing is carried */
        PendingCase{ "application/x-foo, rate=(int)1", "application/x-bar", {} },
        PendingCase{ "video/quicktime, width=(int)1", "video/x-raw, width=(int)2", {} }));

// Sets up the expectation of width 320 and withdraws it at once, then offers width 1. A report
// would mean that the old expectation had survived.
TEST_F (PadCaps, RefusedCapsClearTheFieldsExpectedDownstream)
{
  auto in = caps (H264);
  TVX_VALIDATE_MONITOR_LOCK (element_monitor_.get ());
  TVX_VALIDATE_MONITOR_LOCK (sink_);
  pad_monitor_propagate_pending_fields (sink_, tvx_caps_get_structure (in.get (), 0));
  pad_monitor_clear_linked_pending_fields (sink_);
  TVX_VALIDATE_MONITOR_UNLOCK (sink_);
  TVX_VALIDATE_MONITOR_UNLOCK (element_monitor_.get ());

  TVX_VALIDATE_MONITOR_LOCK (src_);
  ASSERT_NE (src_->pending_setcaps_fields, nullptr);
  EXPECT_STREQ (tvx_structure_get_name (src_->pending_setcaps_fields), "pending-fields");
  // Clearing empties the structure but keeps it in place under its name, so the check that follows
  // can use it without testing for null.
  EXPECT_EQ (tvx_structure_n_fields (src_->pending_setcaps_fields), 0);
  auto out = caps ("video/x-raw, width=(int)1");
  pad_monitor_check_pending_fields (src_, out.get (), tvx_caps_get_structure (out.get (), 0));
  TVX_VALIDATE_MONITOR_UNLOCK (src_);
  EXPECT_EQ (all_reports (), std::vector<Found> ());
}

/* The same through CAPS events: the decoder announces its output caps when
 * it receives input caps. */
struct EventCase {
  const char *in;
  const char *out; /* nullptr: the decoder refuses the input caps */
  bool converter;
  std::vector<Found> expected;
};

void
PrintTo (const EventCase &c, std::ostream *os)
{
  *os << c.in << " -> " << (c.out ? c.out : "refused");
}

class DecoderCaps : public PadCaps, public testing::WithParamInterface<EventCase> {};

TEST_P (DecoderCaps, OutputCapsKeepTheInputMediaFields)
{
  // Activates from downstream to upstream, so that no pad can push into one that is still
  // inactive.
  for (TvxPad *pad : { downstream_pad_.get (), codec_->srcpad, codec_->sinkpad })
    ASSERT_TRUE (tvx_pad_set_active (pad, TRUE));
  mark (true, GetParam ().converter);
  auto in = caps (GetParam ().in);
  auto out = caps (GetParam ().out);
  set_out_caps (codec_.get (), out.get ());
  ASSERT_TRUE (tvx_pad_send_event (codec_->sinkpad, tvx_event_new_stream_start ("s")));
  // The element's answer depends just on whether it has output caps: it refuses without them, and
  // otherwise passes on the success of the push to downstream, which takes all events.
  EXPECT_EQ (tvx_pad_send_event (codec_->sinkpad, tvx_event_new_caps (in.get ())), out != nullptr);
  if (!out) {
    /* caps the decoder sends later on its own expect nothing of the refused input */
    auto later = caps ("video/x-raw, width=(int)640, height=(int)480, framerate=(fraction)25/1, format=I420");
    // Width 640 would clash with the 320 of the refused input if that were still pending. The caps
    // are complete, so the completeness check has nothing to add and the expected list stays
    // empty.
    EXPECT_TRUE (tvx_pad_push_event (codec_->srcpad, tvx_event_new_caps (later.get ())));
  }
  EXPECT_EQ (all_reports (), by_issue (GetParam ().expected));
}

// Turns the width into text and leaves room for a framerate between height and format, so the same
// macro gives the event's caps and their quotation in the message.
#define RAW_OUT(w, rest) "video/x-raw, width=(int)" #w ", height=(int)240" rest ", format=(string)I420"
// The case without framerate yields two reports, one for raw caps that are incomplete and one for
// the field the input had promised. Case two and the converter case use the same caps, 320 in and
// 640 out; the converter flag alone turns the report off.
INSTANTIATE_TEST_SUITE_P (
    Table, DecoderCaps,
    testing::Values (
        EventCase{ H264, RAW_OUT (320, ", framerate=(fraction)30/1"), false, {} },
        EventCase{ H264, RAW_OUT (640, ", framerate=(fraction)30/1"), false,
                   { { "caps::field-unexpected-value",
                       "Field width from setcaps caps '" RAW_OUT (640, ", framerate=(fraction)30/1")
                       "' is different from expected value in caps '" PENDING_V "'" } } },
        EventCase{ H264, "video/x-raw, width=(int)320, height=(int)240, format=(string)I420", false,
                   { { "caps::is-missing-field",
                       "Field 'framerate' is missing from structure: video/x-raw, width=(int)320, height=(int)240, "
                       "format=(string)I420;" },
                     { "caps::expected-field-not-found",
                       "Field framerate is missing from setcaps caps 'video/x-raw, width=(int)320, height=(int)240, "
                       "format=(string)I420'" } } },
        /* a converter changes sizes by design */
        EventCase{ H264, RAW_OUT (640, ", framerate=(fraction)30/1"), true, {} },
        EventCase{ H264, nullptr, false, {} }));

/* ---- caps answers of a decoder's sink pad against downstream ---- */

struct ProxyCase {
  const char *answer;     /* the decoder sink pad's CAPS answer */
  const char *downstream; /* what the pad after the decoder accepts */
  // Null sends the query without a filter.
  const char *filter;     /* nullable */
  bool reported;
};

void
PrintTo (const ProxyCase &c, std::ostream *os)
{
  *os << c.answer << " against " << c.downstream << " filter " << (c.filter ? c.filter : "none");
}

class CapsProxying : public PadCaps, public testing::WithParamInterface<ProxyCase> {};

// The answer is a decoder's, so the monitor should compare it with what downstream accepts. The
// expected message is built from the case's own caps, which keeps the table down to a yes or no.
TEST_P (CapsProxying, AnswersMustRespectDownstream)
{
  auto answer = caps (GetParam ().answer);
  set_answer (codec_.get (), answer.get ());
  downstream_.accepts = caps (GetParam ().downstream);
  bool answered = false;
  auto q = caps_query (GetParam ().filter, &answered);
  EXPECT_TRUE (answered);

  std::vector<Found> expected;
  if (GetParam ().reported) {
    /* in these cases downstream answers with what it accepts */
    tvx::CharPtr o (tvx_structure_to_string (tvx_caps_get_structure (downstream_.accepts.get (), 0)));
    // Quotes the first downstream structure and the whole answer. This fits because the downstream
    // caps in the reported cases hold a single structure; the ANY case, which has none to quote,
    // is not reported.
    expected.push_back ({ "caps::not-proxying-fields", std::string ("Peer pad structure '") + o.get () +
                                                           "' has no similar version on pad's caps '" +
                                                           caps_text (answer.get ()) + "'" });
  }
  EXPECT_EQ (reports_of (sink_), expected);
}

// An answer passes if one of its structures of the same kind can meet downstream. Width 4000 lies
// outside 1 to 1920 and is reported, but adding a structure with 800 settles it, as does the range
// 1 to 8000, which overlaps. Limits are inclusive: 1920 and 60/1 pass, 90/1 does not. Height 250
// falls in the inner range 200 to 300, while 321 lies within 2 to 1920 but misses its step of 2.
INSTANTIATE_TEST_SUITE_P (
    Table, CapsProxying,
    testing::Values (
        ProxyCase{ "video/x-test, width=(int)4000", "video/x-raw, width=(int)[ 1, 1920 ]", nullptr, true },
        ProxyCase{ "video/x-test, width=(int)1280", "video/x-raw, width=(int)[ 1, 1920 ]", nullptr, false },
        ProxyCase{ "video/x-test, width=(int)1920", "video/x-raw, width=(int)[ 1, 1920 ]", nullptr, false },
        /* every video structure of the answer lacks a field downstream sets */
        ProxyCase{ "video/x-test", "video/x-raw, width=(int)[ 1, 1920 ]", nullptr, true },
        ProxyCase{ "video/x-test, width=(int)4000", "video/x-raw", nullptr, false },
        ProxyCase{ "video/x-test, width=(int)[ 1, 8000 ]", "video/x-raw, width=(int)[ 1, 1920 ]", nullptr, false },
        ProxyCase{ "video/x-test, width=(int)4000; video/x-test, width=(int)800", "video/x-raw, width=(int)[ 1, 1920 ]",
                   nullptr, false },
        ProxyCase{ "video/x-test, width=(int)640, framerate=(fraction)90/1",
                   "video/x-raw, width=(int)640, framerate=(fraction)[ 0/1, 60/1 ]", nullptr, true },
        ProxyCase{ "video/x-test, width=(int)640, framerate=(fraction)60/1",
                   "video/x-raw, width=(int)640, framerate=(fraction)[ 0/1, 60/1 ]", nullptr, false },
        ProxyCase{ "video/x-test, height=(int)480", "video/x-raw, height=(int){ 480, 720 }", nullptr, false },
        ProxyCase{ "video/x-test, height=(int)576", "video/x-raw, height=(int){ 480, 720 }", nullptr, true },
        /* sets inside lists and stepped ranges hold what they really hold */
        ProxyCase{ "video/x-test, height=(int)250", "video/x-raw, height=(int){ [ 1, 100 ], [ 200, 300 ] }", nullptr,
                   false },
        ProxyCase{ "video/x-test, width=(int)321", "video/x-raw, width=(int)[ 2, 1920, 2 ]", nullptr, true },
        /* pixel-aspect-ratio may be left out of the answer */
        ProxyCase{ "video/x-test, width=(int)640", "video/x-raw, pixel-aspect-ratio=(fraction)1/1", nullptr, false },
        ProxyCase{ "audio/x-test, rate=(int)96000, channels=(int)2",
                   "audio/x-raw, rate=(int){ 44100, 48000 }, channels=(int)2", nullptr, true },
        ProxyCase{ "audio/x-test, rate=(int)48000, channels=(int)2",
                   "audio/x-raw, rate=(int){ 44100, 48000 }, channels=(int)2", nullptr, false },
        ProxyCase{ "audio/x-test, rate=(int)48000", "audio/x-raw, rate=(int)48000, channels=(int)[ 1, 2 ]", nullptr,
                   true },
        /* an answer without the downstream kind of media is not compared */
        ProxyCase{ "audio/x-test, rate=(int)48000", "video/x-raw, width=(int)[ 1, 1920 ]", nullptr, false },
        ProxyCase{ "video/x-test, width=(int)4000", "ANY", nullptr, false },
        /* the filter's media fields narrow what downstream is asked for */
        ProxyCase{ "video/x-test, width=(int)640", "video/x-raw, width=(int)[ 1, 1920 ]",
                   "video/x-test, width=(int)640", false },
        ProxyCase{ "video/x-test, width=(int)4000", "video/x-raw, width=(int)[ 1, 1920 ]",
                   "video/x-test, width=(int)[ 1, 8000 ]", true }));

// Uses width 4000 against 1 to 1920, a pair the table above reports for a plain decoder. Each
// query removes one condition for the comparison: first the converter flag is set, then the answer
// has no result, then the element has no role. The reports are read once at the end, since one
// from any of the three would show.
TEST_F (PadCaps, ConvertersAndAnswersWithoutResultAreNotCompared)
{
  auto answer = caps ("video/x-test, width=(int)4000");
  downstream_.accepts = caps ("video/x-raw, width=(int)[ 1, 1920 ]");

  mark (true, true); /* a converter */
  set_answer (codec_.get (), answer.get ());
  caps_query (nullptr);

  // Back to a plain decoder, so that the missing result is the sole reason for silence in this
  // step.
  mark (true, false);
  set_answer (codec_.get (), nullptr);
  bool answered = false;
  caps_query (nullptr, &answered);
  // The query still counts as answered, which sets this case apart from a failed one.
  EXPECT_TRUE (answered);

  mark (false, false); /* neither decoder nor encoder */
  set_answer (codec_.get (), answer.get ());
  caps_query (nullptr);

  EXPECT_EQ (all_reports (), std::vector<Found> ());
}

/* ---- the caps records ---- */

struct Records {
  std::string refused, filter, result;
};

// The three caps come back as references owned by the caller, and the smart pointers release them
// after their texts are taken. Working with copies lets a reader go on while queries replace the
// records.
Records
records_of (TvxValidatePadMonitor *monitor)
{
  TvxCaps *refused = nullptr, *filter = nullptr, *result = nullptr;
  pad_monitor_dup_caps_records (monitor, &refused, &filter, &result);
  RefPtr<TvxCaps> r (refused), f (filter), q (result);
  return { caps_text (r.get ()), caps_text (f.get ()), caps_text (q.get ()) };
}

// With neither role set, the comparison with downstream stays out of the way, so the downstream
// caps can be left unset and no reports are expected. The steps build on each other: each query
// either replaces what the one before it left or has to leave it alone.
TEST_F (PadCaps, QueriesLeaveTheirRecords)
{
  mark (false, false);
  auto answer = caps ("video/x-test, width=(int)320");
  set_answer (codec_.get (), answer.get ());

  /* a query without filter records none, not the empty caps */
  caps_query (nullptr);
  Records r = records_of (sink_);
  EXPECT_EQ (r.filter, "(none)");
  EXPECT_EQ (r.result, "video/x-test, width=(int)320");

  caps_query ("video/x-test");
  r = records_of (sink_);
  EXPECT_EQ (r.filter, "video/x-test");

  /* answered without a result: recorded as the empty caps */
  set_answer (codec_.get (), nullptr);
  caps_query (nullptr);
  // The previous query recorded a filter, so "(none)" shows that a query without one replaces the
  // record instead of keeping the old value.
  r = records_of (sink_);
  EXPECT_EQ (r.filter, "(none)");
  EXPECT_EQ (r.result, "EMPTY");

  /* a failed query changes nothing */
  set_answer (codec_.get (), answer.get ());
  codec_->refuse_query = TRUE;
  // Starts as true, so the FALSE checked below must have come from the query.
  bool answered = true;
  caps_query ("video/x-test, width=(int)1", &answered);
  EXPECT_FALSE (answered);
  // The filter with width 1 and the element's usual answer would both show up here if the records
  // were written before the outcome was known.
  r = records_of (sink_);
  EXPECT_EQ (r.filter, "(none)");
  EXPECT_EQ (r.result, "EMPTY");
  codec_->refuse_query = FALSE;

  /* accept-caps: only a query answered with "not accepted" is kept */
  auto offered = caps ("video/x-test, width=(int)99");
  // Returns whether the query was answered and, separately, the verdict found in it. The verdict
  // starts as TRUE, so a FALSE can only come from the query. The refusal is switched off again
  // before returning, so one step cannot affect the next.
  auto accept_query = [&] (gboolean accept, gboolean refuse) {
    codec_->accept = accept;
    codec_->refuse_query = refuse;
    RefPtr<TvxQuery> q (tvx_query_new_accept_caps (offered.get ()));
    gboolean res = tvx_pad_query (codec_->sinkpad, q.get ());
    gboolean result = TRUE;
    tvx_query_parse_accept_caps_result (q.get (), &result);
    codec_->refuse_query = FALSE;
    return std::make_pair (res, result);
  };
  EXPECT_EQ (accept_query (FALSE, FALSE), (std::pair<gboolean, gboolean> (TRUE, FALSE)));
  EXPECT_EQ (records_of (sink_).refused, "video/x-test, width=(int)99");
  /* passed on untouched when the element's function fails */
  EXPECT_EQ (accept_query (FALSE, TRUE).first, FALSE);
  EXPECT_EQ (records_of (sink_).refused, "video/x-test, width=(int)99");
  EXPECT_EQ (accept_query (TRUE, FALSE), (std::pair<gboolean, gboolean> (TRUE, TRUE)));
  // An accepted query clears the record, so it speaks of the latest answered query and not of the
  // last refusal.
  EXPECT_EQ (records_of (sink_).refused, "(none)");

  EXPECT_EQ (all_reports (), std::vector<Found> ());
}

// Covers a monitor with no function to call on to: the wrapper must fall back to the default
// handling instead of calling null.
TEST_F (PadCaps, PadWithoutQueryFunctionAnswersAsABarePad)
{
  src_->query_func = nullptr;
  downstream_.accepts = caps ("video/x-raw, width=(int)64");
  /* the bare source pad answers from its template */
  RefPtr<TvxQuery> q (tvx_query_new_caps (nullptr));
  ASSERT_TRUE (tvx_pad_query (codec_->srcpad, q.get ()));
  TvxCaps *result = nullptr;
  tvx_query_parse_caps_result (q.get (), &result);
  RefPtr<TvxQuery> bare (tvx_query_new_caps (nullptr));
  // Calls the default handling directly, past the wrapper, and so gives the answer an unmonitored
  // pad would give.
  ASSERT_TRUE (tvx_pad_query_default (codec_->srcpad, TVX_OBJECT (codec_.get ()), bare.get ()));
  TvxCaps *bare_result = nullptr;
  tvx_query_parse_caps_result (bare.get (), &bare_result);
  EXPECT_EQ (caps_text (result), caps_text (bare_result));
  // The fallback leaves a record just as a wrapped function does.
  EXPECT_EQ (records_of (src_).result, caps_text (bare_result));
}

/* An override sees every query before the pad answers it, with the
 * monitor's lock free: it may itself look at the monitor. */
std::vector<std::string> seen_queries;

void
record_query_cb (TvxValidateOverride *, TvxValidateMonitor *monitor, TvxQuery *query) noexcept
{
  // Tries the lock instead of waiting for it, so a held lock shows up in the list as "(locked)"
  // and does not simply hang the test.
  bool lock_free = g_mutex_trylock (TVX_VALIDATE_MONITOR_GET_MUTEX (monitor));
  if (lock_free)
    g_mutex_unlock (TVX_VALIDATE_MONITOR_GET_MUTEX (monitor));
  // Stays null for other query types, since the result read here belongs to caps queries. If the
  // element had run first, its result would already be set and add "(answered)".
  TvxCaps *result = nullptr;
  if (TVX_QUERY_TYPE (query) == TVX_QUERY_CAPS)
    tvx_query_parse_caps_result (query, &result);
  seen_queries.push_back (std::string (tvx_query_type_get_name (TVX_QUERY_TYPE (query))) +
                          (lock_free ? "" : " (locked)") + (result ? " (answered)" : ""));
}

TEST_F (PadCaps, OverridesSeeQueriesFirst)
{
  seen_queries.clear ();
  RefPtr<TvxValidateOverride> override (tvx_validate_override_new ());
  tvx_validate_override_set_query_handler (override.get (), record_query_cb);
  tvx_validate_monitor_attach_override (TVX_VALIDATE_MONITOR (sink_), override.get ());
  auto answer = caps ("video/x-test, width=(int)320");
  set_answer (codec_.get (), answer.get ());
  caps_query (nullptr);
  RefPtr<TvxQuery> accept (tvx_query_new_accept_caps (answer.get ()));
  tvx_pad_query (codec_->sinkpad, accept.get ());
  // Bare names mean that the lock was free both times and that the caps query had no result yet.
  // The exact list also shows that the handler ran once for each query.
  EXPECT_EQ (seen_queries, (std::vector<std::string>{ "caps", "accept-caps" }));
}

/* ---- threads ---- */

/* Downstream's query function asks, from another thread, for the records of
 * the very pad whose query is being answered: a wrapper that kept its lock
 * while querying downstream would make that thread wait for ever. */
TEST_F (PadCaps, DownstreamIsQueriedWithoutMonitorLocks)
{
  auto answer = caps ("video/x-test, width=(int)320");
  set_answer (codec_.get (), answer.get ());
  downstream_.accepts = caps ("video/x-raw, width=(int)[ 1, 1920 ]");
  std::vector<std::future<void>> readers;
  std::atomic<bool> all_ready{ true };
  // Runs inside downstream's query function, while the sink pad's own query is still in progress.
  // The captured locals are taken by reference, so the hook must be cleared before the test ends.
  downstream_.on_query = [&] {
    auto reader = std::async (std::launch::async, [&] { records_of (sink_); });
    // Waits for a limited time, so a lock held across the query becomes a failed expectation and
    // not a test that never ends.
    if (reader.wait_for (std::chrono::seconds (5)) != std::future_status::ready)
      all_ready = false;
    // The future is kept outside the hook on purpose. Destroying a future from std::async waits
    // for its thread, and doing so here could block the very query that has to finish before the
    // lock is freed.
    readers.push_back (std::move (reader));
  };
  caps_query ("video/x-test");
  readers.clear (); /* joins a reader that was stuck, once the lock is free */
  downstream_.on_query = nullptr;
  EXPECT_TRUE (all_ready);
  EXPECT_GE (records_of (sink_).result.size (), 1u);
}

/* Queries from several threads replace the records while another thread
 * reads them: every read gives caps that one of the queries recorded. */
TEST_F (PadCaps, RecordsUnderConcurrentQueries)
{
  auto answer = caps ("video/x-test, width=(int)[ 1, 4096 ]");
  set_answer (codec_.get (), answer.get ());
  downstream_.accepts = caps ("video/x-raw, width=(int)[ 1, 1920 ]");
  const char *filters[] = { "video/x-test, width=(int)1", "video/x-test, width=(int)2", nullptr };
  std::atomic<bool> stop{ false };
  std::vector<std::thread> queriers;
  // Each thread copies its filter, because the loop variable changes with the next round; the rest
  // is shared by reference. The threads parse caps of their own and send 200 pairs of queries
  // each, 1200 in all.
  for (const char *filter : filters)
    queriers.emplace_back ([&, filter] {
      auto f = filter ? tvx::take_ref (tvx_caps_from_string (filter)) : RefPtr<TvxCaps> ();
      auto refused = tvx::take_ref (tvx_caps_from_string ("video/x-test, width=(int)7"));
      for (int i = 0; i < 200; i++) {
        RefPtr<TvxQuery> q (tvx_query_new_caps (f.get ()));
        tvx_pad_query (codec_->sinkpad, q.get ());
        // The element's accept flag is still TRUE, so these queries run through the accept-caps
        // path without leaving refused caps behind.
        RefPtr<TvxQuery> a (tvx_query_new_accept_caps (refused.get ()));
        tvx_pad_query (codec_->sinkpad, a.get ());
      }
    });
  std::vector<std::string> bad;
  std::thread reader ([&] {
    while (!stop) {
      Records r = records_of (sink_);
      // "(none)" is allowed both before the first query and after one from the thread without a
      // filter.
      if (r.filter != "(none)" && r.filter != filters[0] && r.filter != filters[1])
        bad.push_back (r.filter);
      if (r.result != "(none)" && r.result != "video/x-test, width=(int)[ 1, 4096 ]")
        bad.push_back (r.result);
    }
  });
  // The queriers are joined before the reader is told to stop, so the reading covers their whole
  // run. The list of bad values is written by the reader alone and is looked at after it has been
  // joined, so it needs no lock.
  for (auto &t : queriers)
    t.join ();
  stop = true;
  reader.join ();
  EXPECT_EQ (bad, std::vector<std::string> ());
  EXPECT_EQ (all_reports (), std::vector<Found> ());
}

} // namespace
