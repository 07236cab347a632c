/* The monitor tree: the factory, the base (reporting level, verbosity,
 * attached overrides, disposal), element monitors (classification, pads
 * present and added, configured properties) and bin monitors (children,
 * nested bins, additions printed, verbosity and media descriptors passed
 * down, the runner's own pipelines). */
#include <gtest/gtest.h>
#include "validate/validate-test-fixture.hh"
#include <tvx/validate/tvx-validate-bin-monitor.h>
#include <tvx/validate/tvx-validate-element-monitor.h>
#include <tvx/validate/media-descriptor.h>
#include <tvx/validate/tvx-validate-monitor-factory.h>
#include <tvx/validate/tvx-validate-monitor-private.hh>
#include <tvx/validate/tvx-validate-override.h>
#include <tvx/validate/tvx-validate-pad-monitor.h>
#include <tvx/validate/tvx-validate-pipeline-monitor.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/tvx-validate-scenario.h>
#include <tvx/validate/validate.h>

#include <tvx/tvx-bin.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-pipeline.h>

#include <glib/gstdio.h>

#include <fstream>
#include <functional>
#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Checks the monitors through the public C calls and a few of their fields, against one library
// instance and two runners that the whole suite shares. A typical test builds elements, has
// monitor_of() ask the factory for a monitor, causes something (a pad or child added, a property
// set, a report filed) and then reads the monitor, its children, its reports or the printed text.
// Environment and configuration must be in place before the library and the runners start, so the
// suite setup does that once and tests pick element names to match it. Overrides of a small
// counting type show which hooks ran. The ref operations defined first let RefPtr hold the bus
// message in the last test.
TVX_DEFINE_REF_OPS (TvxMessage, tvx_message_ref, tvx_message_unref);

namespace {

using MonitorPtr = tvx::RefPtr<TvxValidateMonitor>;
using ElementPtr = tvx::RefPtr<TvxElement>;

using vtest::id_of;
using vtest::read_file;

// Fatal gtest assertions only work in functions returning void, so an unknown factory name is
// recorded as a failure and the null pointer still goes on to sink_ref.
ElementPtr
make (const char *factory, const char *name)
{
  TvxElement *element = tvx_element_factory_make (factory, name);
  EXPECT_NE (element, nullptr) << factory;
  return tvx::sink_ref (element);
}

/* An element type per classification text (nullptr: no metadata at all). */
void
klass_element_class_init (gpointer klass, gpointer data)
{
  // GObject passes the class_data of the type here when the class is first needed. With null data
  // the class gets no metadata of its own, which is the case the classification test covers with a
  // null klass.
  if (data)
    tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), "Test", static_cast<const char *> (data),
                                           "A test element", "tests");
}

// GObject types registered this way stay for the life of the process and a name can be registered
// once only, so each text gets one type that later calls find in the map.
GType
klass_element_type (const char *klass)
{
  static std::map<std::string, GType> types;
  std::string key = klass ? klass : "";
  if (auto it = types.find (key); it != types.end ())
    return it->second;
  GTypeInfo info{};
  info.class_size = sizeof (TvxElementClass);
  info.class_init = klass_element_class_init;
  // Class initialisation runs later than registration, at the first instance, so the type keeps
  // its own copy of the text and does not depend on the caller's buffer.
  info.class_data = klass ? g_strdup (klass) : nullptr;
  info.instance_size = sizeof (TvxElement);
  // The number of types made so far makes the name unique: the first text becomes
  // TestKlassElement0, the second TestKlassElement1. This holds because the map grows by one entry
  // after each registration and nothing is removed from it.
  std::string type_name = "TestKlassElement" + std::to_string (types.size ());
  GType type = g_type_register_static (TVX_TYPE_ELEMENT, type_name.c_str (), &info, GTypeFlags (0));
  types[key] = type;
  return type;
}

// The name may be null, as in the classification test, which makes one element after another and
// has no use for their names.
ElementPtr
make_klass_element (const char *klass, const char *name)
{
  return tvx::sink_ref (TVX_ELEMENT (g_object_new (klass_element_type (klass), "name", name, nullptr)));
}

/* The library is up with a configuration of the suite's own (two "core"
 * verbosity entries, the last one "none", and a "set-property" for sinks),
 * its output goes to a file, and one runner reads dec::src:all from the
 * reporting details. Runners are made before any element, as the library
 * requires. */
class Monitors : public testing::Test {
protected:
  // The order matters. The configuration file is written and named in the environment before the
  // library starts, and the reporting details are set before the runners are made and unset right
  // after them. TVX_VALIDATE and TVX_VALIDATE_OVERRIDE are cleared so that values inherited from
  // the shell cannot change the results.
  static void SetUpTestSuite ()
  {
    out_.open ("tvx-validate-monitor");
    std::string config = out_.dir () + "/monitors.config";
    std::ofstream (config) << "core, verbosity=messages\n"
                              "core, verbosity=none\n"
                              "core, action=set-property, target-element-klass=Sink, property-name=sync, "
                              "property-value=false\n";
    g_setenv ("TVX_VALIDATE_CONFIG", config.c_str (), TRUE);
    g_setenv ("TVX_VALIDATE_REPORTING_DETAILS", "dec::src:all", TRUE);
    vtest::unset_env ({ "TVX_VALIDATE", "TVX_VALIDATE_OVERRIDE" });
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    runner_ = tvx_validate_runner_new ();
    other_runner_ = tvx_validate_runner_new ();
    g_unsetenv ("TVX_VALIDATE_REPORTING_DETAILS");
  }

  // The runners are let go while the library is still up. The configuration path is built from the
  // output directory, so the file is removed before out_ is closed.
  static void TearDownTestSuite ()
  {
    g_clear_object (&runner_);
    g_clear_object (&other_runner_);
    tvx_validate_deinit ();
    g_unsetenv ("TVX_VALIDATE_CONFIG");
    g_unlink ((out_.dir () + "/monitors.config").c_str ());
    out_.close ();
  }

  // Marking the file before each test keeps text printed by an earlier test out of the first
  // output() call of this one.
  void SetUp () override { out_.mark (); }

  /* What the library printed since the last call. */
  std::string output () { return out_.fresh (); }

  // The factory hands the caller a reference, which take_ref adopts without adding another. Tests
  // must keep the returned pointer, since dropping the last reference disposes the monitor.
  // Declared after its element, it is also destroyed before it, as locals go in reverse order.
  static MonitorPtr monitor_of (TvxElement *element, TvxValidateRunner *runner = runner_)
  {
    return tvx::take_ref (tvx_validate_monitor_factory_create (TVX_OBJECT (element), runner, nullptr));
  }

  // Static members, because the suite setup and teardown are static and the tests share one output
  // file and the same runners. Reports therefore pile up in runner_ across tests, and a test that
  // counts them has to compare with an earlier count.
  static inline vtest::OutputFile out_;
  static inline TvxValidateRunner *runner_ = nullptr, *other_runner_ = nullptr;
};

/* ---- factory and base ---- */

TEST_F (Monitors, FactoryMakesOneMonitorPerTargetOfItsKind)
{
  ElementPtr pipeline = tvx::sink_ref (tvx_pipeline_new ("p"));
  ElementPtr bin = tvx::sink_ref (tvx_bin_new ("b"));
  ElementPtr id = make ("identity", "i");
  // Pairs a target with the exact monitor type expected for it. A pipeline is also a bin and a bin
  // is also an element, so the factory has to pick the most specific kind.
  struct Case {
    TvxObject *target;
    GType type;
  };
  tvx::RefPtr<TvxPad> pad = tvx::sink_ref (tvx_pad_new ("lone", TVX_PAD_SRC));
  const Case cases[] = { { TVX_OBJECT (pad.get ()), TVX_TYPE_VALIDATE_PAD_MONITOR },
                         { TVX_OBJECT (pipeline.get ()), TVX_TYPE_VALIDATE_PIPELINE_MONITOR },
                         { TVX_OBJECT (bin.get ()), TVX_TYPE_VALIDATE_BIN_MONITOR },
                         { TVX_OBJECT (id.get ()), TVX_TYPE_VALIDATE_ELEMENT_MONITOR } };
  for (const Case &c : cases) {
    MonitorPtr first = tvx::take_ref (tvx_validate_monitor_factory_create (c.target, runner_, nullptr));
    ASSERT_TRUE (first);
    // G_OBJECT_TYPE gives the instance's own type, not a parent, so a plain bin monitor made for
    // the pipeline would fail here.
    EXPECT_EQ (G_OBJECT_TYPE (first.get ()), c.type) << g_type_name (c.type);
    EXPECT_FALSE (g_object_is_floating (first.get ()));
    EXPECT_EQ (tvx_validate_get_monitor (G_OBJECT (c.target)), first.get ());
    // Asking again for the same target must give back the existing monitor with one more reference
    // for the new caller. The count is read before the second call and must be exactly one higher
    // after it, while both pointers are held.
    guint refs = G_OBJECT (first.get ())->ref_count;
    MonitorPtr second = tvx::take_ref (tvx_validate_monitor_factory_create (c.target, runner_, nullptr));
    EXPECT_EQ (second.get (), first.get ());
    EXPECT_EQ (G_OBJECT (first.get ())->ref_count, refs + 1);
    tvx::RefPtr<GObject> target (tvx_validate_monitor_get_target (first.get ()));
    EXPECT_EQ (target.get (), G_OBJECT (c.target));
  }
}

/* Monitors, overrides, scenarios and media descriptors show their runner property as
 * "VALIDATE Runner". */
TEST_F (Monitors, RunnerPropertiesCarryTheirNick)
{
  for (GType type : { TVX_TYPE_VALIDATE_ELEMENT_MONITOR, TVX_TYPE_VALIDATE_BIN_MONITOR,
                      TVX_TYPE_VALIDATE_PIPELINE_MONITOR, TVX_TYPE_VALIDATE_PAD_MONITOR, TVX_TYPE_VALIDATE_OVERRIDE,
                      TVX_TYPE_VALIDATE_SCENARIO, TVX_TYPE_VALIDATE_MEDIA_DESCRIPTOR }) {
    // Taking a class reference creates the class if no instance has done so yet, and the
    // properties are only installed then. The pspec belongs to the class, so the reference is
    // dropped after the last look at it.
    auto *klass = static_cast<GObjectClass *> (g_type_class_ref (type));
    GParamSpec *pspec = g_object_class_find_property (klass, "validate-runner");
    ASSERT_NE (pspec, nullptr) << g_type_name (type);
    EXPECT_STREQ (g_param_spec_get_nick (pspec), "VALIDATE Runner") << g_type_name (type);
    EXPECT_STREQ (g_param_spec_get_blurb (pspec), "The Validate runner to report errors to");
    EXPECT_EQ (pspec->value_type, TVX_TYPE_VALIDATE_RUNNER);
    // Construct-only means the property can be given when the object is made and not set through
    // g_object_set afterwards.
    EXPECT_TRUE (pspec->flags & G_PARAM_CONSTRUCT_ONLY);
    g_type_class_unref (klass);
  }
}

/* A failed precondition names the condition as the C API states it. */
TEST_F (Monitors, PreconditionsNameTheirCondition)
{
  ElementPtr pipeline = tvx::sink_ref (tvx_pipeline_new ("pre-p"));
  ElementPtr bin = tvx::sink_ref (tvx_bin_new ("pre-b"));
  ElementPtr id = make ("identity", "pre-i");
  tvx::RefPtr<TvxPad> pad = tvx::sink_ref (tvx_pad_new ("pre-pad", TVX_PAD_SRC));
  // The last case needs a working reporter, because there it is the issue lookup that has to fail
  // and not the reporter.
  MonitorPtr reporter = monitor_of (id.get ());
  struct Case {
    const char *condition;
    // The calls are stored and not made while the table is built, since each one must run after
    // its expected message has been announced.
    std::function<void ()> call;
  };
  const Case cases[] = {
    { "target != NULL", [&] { tvx_validate_monitor_factory_create (nullptr, runner_, nullptr); } },
    { "runner != NULL", [&] { tvx_validate_element_monitor_new (id.get (), nullptr, nullptr); } },
    { "runner != NULL", [&] { tvx_validate_bin_monitor_new (TVX_BIN (bin.get ()), nullptr, nullptr); } },
    { "runner != NULL",
      [&] { tvx_validate_pipeline_monitor_new (TVX_PIPELINE (pipeline.get ()), nullptr, nullptr); } },
    { "runner != NULL", [&] { tvx_validate_pad_monitor_new (pad.get (), nullptr, nullptr); } },
    { "issue != NULL",
      [&] {
        // No issue is registered under this quark, so looking it up yields null and the report
        // call stops at its issue check.
        tvx_validate_report (TVX_VALIDATE_REPORTER (reporter.get ()), g_quark_from_static_string ("no::such-issue"),
                             "x");
      } },
  };
  for (const Case &c : cases) {
    // GLib matches the whole message against a glob pattern, so the stars allow for the function
    // name before the condition. For the first case the pattern reads *assertion 'target != NULL'
    // failed*.
    std::string pattern = std::string ("*assertion '") + c.condition + "' failed*";
    // The expectation has to be set before the call. The check after the call fails the test if
    // the critical message did not come, and clears the way for the next case.
    g_test_expect_message ("TvxValidate", G_LOG_LEVEL_CRITICAL, pattern.c_str ());
    c.call ();
    g_test_assert_expected_messages ();
  }
}

// The runner read dec::src:all at its creation, so the names used here must match it. Of the four
// monitors looked at, only the one for pad src of element dec gets the level. The element dec
// itself, its sink pad and the src pad of another element stay at unknown.
TEST_F (Monitors, ReportingDetailsOfAnElementPadReachThePadMonitorOnly)
{
  ElementPtr dec = make ("identity", "dec");
  ElementPtr other = make ("identity", "other");
  MonitorPtr dec_monitor = monitor_of (dec.get ());
  MonitorPtr other_monitor = monitor_of (other.get ());
  tvx::RefPtr<TvxPad> src (tvx_element_get_static_pad (dec.get (), "src"));
  tvx::RefPtr<TvxPad> sink (tvx_element_get_static_pad (dec.get (), "sink"));
  tvx::RefPtr<TvxPad> other_src (tvx_element_get_static_pad (other.get (), "src"));

  EXPECT_EQ (tvx_validate_reporter_get_reporting_level (TVX_VALIDATE_REPORTER (dec_monitor.get ())),
             TVX_VALIDATE_SHOW_UNKNOWN);
  // The pads were never passed to the factory by this test. Their monitors were made along with
  // the element monitor that owns them.
  EXPECT_EQ (tvx_validate_get_monitor (G_OBJECT (src.get ()))->level, TVX_VALIDATE_SHOW_ALL);
  EXPECT_EQ (tvx_validate_get_monitor (G_OBJECT (sink.get ()))->level, TVX_VALIDATE_SHOW_UNKNOWN);
  EXPECT_EQ (tvx_validate_get_monitor (G_OBJECT (other_src.get ()))->level, TVX_VALIDATE_SHOW_UNKNOWN);
}

// The configuration gives messages first and none second, so none has to win. The third core entry
// carries an action and no verbosity, and must not disturb the value.
TEST_F (Monitors, VerbosityComesFromTheLastCoreEntry)
{
  ElementPtr id = make ("identity", "verbose");
  MonitorPtr monitor = monitor_of (id.get ());
  EXPECT_EQ (monitor->verbosity, TVX_VALIDATE_VERBOSITY_NONE);
}

/* Counts its attachments; refuses monitors when told to. */
struct CountingOverride {
  // The parent structure must come first, as GObject treats a pointer to the instance as a pointer
  // to the parent. The casts between the two types in the hooks and tests rely on this.
  TvxValidateOverride parent;
  int attached;
  gboolean refuse;
};
struct CountingOverrideClass {
  TvxValidateOverrideClass parent_class;
};
// The macro defines counting_override_get_type() and expects functions named
// counting_override_class_init and counting_override_init, which follow below. Renaming one of
// them breaks the type definition.
G_DEFINE_TYPE (CountingOverride, counting_override, TVX_TYPE_VALIDATE_OVERRIDE)

gboolean
counting_can_attach (TvxValidateOverride *override, TvxValidateMonitor *)
{
  // A false answer makes the monitor turn the override away, and the attached hook is then not
  // called.
  return !reinterpret_cast<CountingOverride *> (override)->refuse;
}

void
counting_attached (TvxValidateOverride *override)
{
  // Only a completed attachment gets here, so a count of 0 after an attach call shows that the
  // monitor turned the override down.
  reinterpret_cast<CountingOverride *> (override)->attached++;
}

// Puts the two hooks into the class slots that the monitor calls through when an override is
// attached.
void
counting_override_class_init (CountingOverrideClass *klass)
{
  TVX_VALIDATE_OVERRIDE_CLASS (klass)->can_attach = counting_can_attach;
  TVX_VALIDATE_OVERRIDE_CLASS (klass)->attached = counting_attached;
}

// Nothing to set: GObject hands out zero-filled instances, so attached starts at 0 and refuse at
// FALSE.
void
counting_override_init (CountingOverride *)
{
}

// Makes an override that changes the severity of one issue. With a null issue it changes none and
// the level is ignored, which suits tests that only need the hooks.
tvx::RefPtr<TvxValidateOverride>
make_override (const char *issue, TvxValidateReportLevel level)
{
  auto override = tvx::sink_ref (TVX_VALIDATE_OVERRIDE (g_object_new (counting_override_get_type (), nullptr)));
  if (issue)
    tvx_validate_override_change_severity (override.get (), id_of (issue), level);
  return override;
}

// Both orders are tried, warning then critical and critical then warning. With one order alone, a
// rule that picks the highest or the lowest level would pass as well.
TEST_F (Monitors, TheOverrideAttachedLastDecidesTheLevel)
{
  struct Case {
    TvxValidateReportLevel first, second;
  };
  const Case cases[] = { { TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_REPORT_LEVEL_CRITICAL },
                         { TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_REPORT_LEVEL_WARNING } };
  int n = 0;
  for (const Case &c : cases) {
    // Each round gets an element of its own, twice0 and then twice1, so that the overrides and
    // reports of the first round do not reach the second.
    std::string name = "twice" + std::to_string (n++);
    ElementPtr id = make ("identity", name.c_str ());
    MonitorPtr monitor = monitor_of (id.get ());
    auto first = make_override ("buffer::before-segment", c.first);
    auto second = make_override ("buffer::before-segment", c.second);
    tvx_validate_monitor_attach_override (monitor.get (), first.get ());
    tvx_validate_monitor_attach_override (monitor.get (), second.get ());
    tvx_validate_report (TVX_VALIDATE_REPORTER (monitor.get ()), id_of ("buffer::before-segment"), "late");
    TvxValidateReport *report
        = tvx_validate_reporter_get_report (TVX_VALIDATE_REPORTER (monitor.get ()), id_of ("buffer::before-segment"));
    ASSERT_NE (report, nullptr);
    EXPECT_EQ (tvx_validate_report_get_level (report), c.second);
    /* an issue no override names keeps its level */
    tvx_validate_report (TVX_VALIDATE_REPORTER (monitor.get ()), id_of ("event::caps-duplicate"), "again");
    EXPECT_EQ (tvx_validate_report_get_level (
                   tvx_validate_reporter_get_report (TVX_VALIDATE_REPORTER (monitor.get ()), id_of ("event::caps-duplicate"))),
               TVX_VALIDATE_REPORT_LEVEL_WARNING);
    tvx_validate_reporter_purge_reports (TVX_VALIDATE_REPORTER (monitor.get ()));
  }
}

// Attaches three overrides to one monitor. The plain one is accepted, takes over the monitor's
// runner and is told once. The refusing one is turned away by its own can_attach, and the foreign
// one because it already has another runner.
TEST_F (Monitors, AttachingAnOverrideChecksItAndGivesItTheRunner)
{
  ElementPtr id = make ("identity", "attach");
  MonitorPtr monitor = monitor_of (id.get ());

  auto plain = make_override (nullptr, TVX_VALIDATE_REPORT_LEVEL_UNKNOWN);
  tvx_validate_monitor_attach_override (monitor.get (), plain.get ());
  tvx::RefPtr<TvxValidateRunner> its (tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (plain.get ())));
  EXPECT_EQ (its.get (), runner_);
  EXPECT_EQ (reinterpret_cast<CountingOverride *> (plain.get ())->attached, 1);

  auto refusing = make_override (nullptr, TVX_VALIDATE_REPORT_LEVEL_UNKNOWN);
  reinterpret_cast<CountingOverride *> (refusing.get ())->refuse = TRUE;
  tvx_validate_monitor_attach_override (monitor.get (), refusing.get ());
  EXPECT_EQ (reinterpret_cast<CountingOverride *> (refusing.get ())->attached, 0);

  /* one that files to another runner would take this monitor's reports there */
  auto foreign = make_override ("buffer::before-segment", TVX_VALIDATE_REPORT_LEVEL_CRITICAL);
  tvx_validate_reporter_set_runner (TVX_VALIDATE_REPORTER (foreign.get ()), other_runner_);
  tvx_validate_monitor_attach_override (monitor.get (), foreign.get ());
  EXPECT_EQ (reinterpret_cast<CountingOverride *> (foreign.get ())->attached, 0);

  // Only the plain override is in the list. The foreign one asked for critical on this issue, so
  // the warning level below shows that its severity was not applied either.
  EXPECT_EQ (monitor->overrides.length, 1u);
  tvx_validate_report (TVX_VALIDATE_REPORTER (monitor.get ()), id_of ("buffer::before-segment"), "x");
  EXPECT_EQ (tvx_validate_report_get_level (tvx_validate_reporter_get_report (TVX_VALIDATE_REPORTER (monitor.get ()),
                                                                              id_of ("buffer::before-segment"))),
             TVX_VALIDATE_REPORT_LEVEL_WARNING);
  tvx_validate_reporter_purge_reports (TVX_VALIDATE_REPORTER (monitor.get ()));
}

TEST_F (Monitors, ADisposedMonitorLetsGoOfItsTarget)
{
  ElementPtr element = make_klass_element ("Codec/Demuxer/Audio", "gone");
  TvxValidateMonitor *monitor = tvx_validate_monitor_factory_create (TVX_OBJECT (element.get ()), runner_, nullptr);
  // This drops the only reference, so the monitor is disposed here and the link from the element
  // back to it must be cleared. The element lives on.
  g_object_unref (monitor);
  EXPECT_EQ (tvx_validate_get_monitor (G_OBJECT (element.get ())), nullptr);
  /* no handler of the gone monitor is left to run */
  tvx_element_add_pad (element.get (), tvx_pad_new ("src_0", TVX_PAD_SRC));
  tvx::RefPtr<TvxPad> pad (tvx_element_get_static_pad (element.get (), "src_0"));
  EXPECT_EQ (tvx_validate_get_monitor (G_OBJECT (pad.get ())), nullptr);
  /* and a new monitor can be made */
  MonitorPtr fresh = monitor_of (element.get ());
  EXPECT_EQ (tvx_validate_get_monitor (G_OBJECT (element.get ())), fresh.get ());
  // The pad was there before the new monitor, so it is wrapped by the pass over existing pads and
  // not by the pad-added signal.
  EXPECT_NE (tvx_validate_get_monitor (G_OBJECT (pad.get ())), nullptr);
}

TEST_F (Monitors, AMonitorOutlivingItsTargetAnswersNothing)
{
  ElementPtr element = make ("identity", "short");
  MonitorPtr monitor = monitor_of (element.get ());
  // Drops the test's reference, the only one left. The monitor must not keep its target alive, and
  // each getter has to return null and not a stale pointer.
  element.reset ();
  EXPECT_EQ (tvx_validate_monitor_get_target (monitor.get ()), nullptr);
  EXPECT_EQ (tvx_validate_monitor_get_element (monitor.get ()), nullptr);
  EXPECT_EQ (tvx_validate_monitor_get_element_name (monitor.get ()), nullptr);
}

/* ---- element monitor ---- */

TEST_F (Monitors, ElementsAreClassifiedByTheirKlassText)
{
  struct Case {
    const char *klass;
    bool decoder, encoder, demuxer, converter;
  };
  const Case cases[] = {
    { "Codec/Demuxer/Audio", false, false, true, false },
    { "Codec/Decoder/Video", true, false, false, false },
    { "Codec/Encoder/Audio", false, true, false, false },
    { "Filter/Converter/Video", false, false, false, true },
    { "Codec/decoder", false, false, false, false }, /* the test is case-sensitive */
    { nullptr, false, false, false, false },         /* no metadata at all */
  };
  for (const Case &c : cases) {
    // Each text has its own element type, so the metadata of one case cannot leak into the next.
    // The name is left null because the test does not look elements up.
    ElementPtr element = make_klass_element (c.klass, nullptr);
    MonitorPtr monitor = monitor_of (element.get ());
    auto *em = TVX_VALIDATE_ELEMENT_MONITOR (monitor.get ());
    const char *k = c.klass ? c.klass : "(none)";
    EXPECT_EQ (bool (TVX_VALIDATE_ELEMENT_MONITOR_ELEMENT_IS_DECODER (em)), c.decoder) << k;
    EXPECT_EQ (bool (TVX_VALIDATE_ELEMENT_MONITOR_ELEMENT_IS_ENCODER (em)), c.encoder) << k;
    EXPECT_EQ (bool (TVX_VALIDATE_ELEMENT_MONITOR_ELEMENT_IS_DEMUXER (em)), c.demuxer) << k;
    EXPECT_EQ (bool (TVX_VALIDATE_ELEMENT_MONITOR_ELEMENT_IS_CONVERTER (em)), c.converter) << k;
    // None of the texts in the table marks a sink, so this flag must stay clear for every row. The
    // positive case uses a real fakesink below.
    EXPECT_FALSE (TVX_VALIDATE_ELEMENT_MONITOR_ELEMENT_IS_SINK (em)) << k;
  }
  ElementPtr sink = make ("fakesink", nullptr);
  MonitorPtr sink_monitor = monitor_of (sink.get ());
  EXPECT_TRUE (TVX_VALIDATE_ELEMENT_MONITOR_ELEMENT_IS_SINK (sink_monitor.get ()));
}

TEST_F (Monitors, PadsPresentAndAddedGetMonitorsUnderTheElementMonitor)
{
  ElementPtr demux = make_klass_element ("Codec/Demuxer/Audio", "demux");
  // Added before the monitor exists, so it covers the pads found at creation. The pad audio_0
  // comes later and covers the signal path, taking the list from 1 to 2.
  tvx_element_add_pad (demux.get (), tvx_pad_new ("sink", TVX_PAD_SINK));
  MonitorPtr monitor = monitor_of (demux.get ());
  auto *em = TVX_VALIDATE_ELEMENT_MONITOR (monitor.get ());
  EXPECT_EQ (g_list_length (em->pad_monitors), 1u);

  tvx_element_add_pad (demux.get (), tvx_pad_new ("audio_0", TVX_PAD_SRC));
  tvx::RefPtr<TvxPad> pad (tvx_element_get_static_pad (demux.get (), "audio_0"));
  TvxValidateMonitor *pad_monitor = tvx_validate_get_monitor (G_OBJECT (pad.get ()));
  ASSERT_NE (pad_monitor, nullptr);
  EXPECT_TRUE (TVX_IS_VALIDATE_PAD_MONITOR (pad_monitor));
  // The parent link leads from the pad monitor to the element monitor that made it.
  EXPECT_EQ (pad_monitor->parent, monitor.get ());
  ASSERT_EQ (g_list_length (em->pad_monitors), 2u);
  EXPECT_EQ (em->pad_monitors->data, pad_monitor); /* newest first */
  tvx::RefPtr<TvxElement> owner (tvx_validate_monitor_get_element (monitor.get ()));
  EXPECT_EQ (owner.get (), demux.get ());
}

TEST_F (Monitors, ConfiguredPropertiesAreSetOnEverySinkOnly)
{
  ElementPtr pipeline = tvx::sink_ref (tvx_pipeline_new ("props"));
  ElementPtr a = make ("fakevideosink", "a"), b = make ("fakevideosink", "b"), id = make ("identity", "id");
  // Set to the opposite of what the configuration gives to sinks. If the action also reached
  // elements that are not sinks, sync would end up false here.
  g_object_set (id.get (), "sync", TRUE, nullptr);
  tvx_bin_add_many (TVX_BIN (pipeline.get ()), a.get (), b.get (), id.get (), nullptr);
  // Throws away whatever was printed while the pipeline was built, so that the later call returns
  // only what making the monitor printed.
  output ();
  MonitorPtr monitor = monitor_of (pipeline.get ());
  for (TvxElement *sink : { a.get (), b.get () }) {
    // Starts at the value the test does not expect, so a g_object_get that leaves the variable
    // alone cannot pass. id_sync below starts at FALSE for the same reason.
    gboolean sync = TRUE;
    g_object_get (sink, "sync", &sync, nullptr);
    EXPECT_FALSE (sync) << TVX_OBJECT_NAME (sink);
  }
  gboolean id_sync = FALSE;
  g_object_get (id.get (), "sync", &id_sync, nullptr);
  EXPECT_TRUE (id_sync);
  std::string out = output ();
  size_t first = out.find ("Setting sync to false");
  ASSERT_NE (first, std::string::npos) << out;
  // There are two sinks, so the text must appear twice. The search goes on one character after the
  // first hit to find the second.
  EXPECT_NE (out.find ("Setting sync to false", first + 1), std::string::npos) << out;
  /* each line is the monitor's prefix and the text, no empty line between */
  EXPECT_EQ (out.find ("Setting sync to false\n\n"), std::string::npos) << out;
}

/* ---- bin monitor ---- */

TEST_F (Monitors, NestedBinsAreWrappedWholeAndTakeTheOuterVerbosity)
{
  ElementPtr pipeline = tvx::sink_ref (tvx_pipeline_new ("outer"));
  ElementPtr inner = tvx::sink_ref (tvx_bin_new ("inner"));
  ElementPtr leaf = make ("identity", "leaf");
  // The leaf goes into the inner bin before any monitor exists. One factory call on the pipeline
  // then has to go down two levels and make the monitors for both children.
  tvx_bin_add (TVX_BIN (inner.get ()), leaf.get ());
  tvx_bin_add (TVX_BIN (pipeline.get ()), inner.get ());
  MonitorPtr top = monitor_of (pipeline.get ());

  TvxValidateMonitor *inner_monitor = tvx_validate_get_monitor (G_OBJECT (inner.get ()));
  TvxValidateMonitor *leaf_monitor = tvx_validate_get_monitor (G_OBJECT (leaf.get ()));
  ASSERT_NE (inner_monitor, nullptr);
  ASSERT_NE (leaf_monitor, nullptr);
  EXPECT_TRUE (TVX_IS_VALIDATE_BIN_MONITOR (inner_monitor));
  // The parent links follow the nesting: leaf to inner, inner to the pipeline's monitor. The
  // pipeline is then asked for from the leaf, the far end of that chain.
  EXPECT_EQ (inner_monitor->parent, top.get ());
  EXPECT_EQ (leaf_monitor->parent, inner_monitor);
  EXPECT_EQ (TVX_VALIDATE_BIN_MONITOR (top.get ())->element_monitors->data, inner_monitor);
  tvx::RefPtr<TvxPipeline> known (tvx_validate_monitor_get_pipeline (leaf_monitor));
  EXPECT_EQ (known.get (), TVX_PIPELINE (pipeline.get ()));
  /* a bin monitor's flags stay clear */
  EXPECT_FALSE (TVX_VALIDATE_ELEMENT_MONITOR_ELEMENT_IS_SINK (inner_monitor));

  // Combining two enum flags gives an integer in C++, so the result is cast back to the flags
  // type.
  auto flags = TvxValidateVerbosityFlags (TVX_VALIDATE_VERBOSITY_MESSAGES | TVX_VALIDATE_VERBOSITY_NEW_ELEMENTS);
  g_object_set (top.get (), "verbosity", flags, nullptr);
  EXPECT_EQ (inner_monitor->verbosity, flags);
  EXPECT_EQ (leaf_monitor->verbosity, flags);
  // Added to the inner bin and not to the pipeline, so its verbosity has to come from the inner
  // monitor. This shows that the new flags were stored there for later children and not just
  // handed to those already present.
  ElementPtr late = make ("identity", "late");
  tvx_bin_add (TVX_BIN (inner.get ()), late.get ());
  EXPECT_EQ (tvx_validate_get_monitor (G_OBJECT (late.get ()))->verbosity, flags);
}

TEST_F (Monitors, AdditionsAndRemovalsArePrintedWhenAsked)
{
  ElementPtr bin = tvx::sink_ref (tvx_bin_new ("bin0"));
  MonitorPtr monitor = monitor_of (bin.get ());
  ElementPtr quiet = make ("queue", "quiet");
  tvx_bin_add (TVX_BIN (bin.get ()), quiet.get ());
  // The configured verbosity is none, so the addition is silent, yet the child is still wrapped.
  // That is why the list holds two monitors at the end of the test, one for quiet and one for q.
  EXPECT_EQ (output (), "");

  g_object_set (monitor.get (), "verbosity", TVX_VALIDATE_VERBOSITY_NEW_ELEMENTS, nullptr);
  ElementPtr q = make ("queue", "q");
  tvx_bin_add (TVX_BIN (bin.get ()), q.get ());
  // The comparison is on the whole output, so any further line, for example one about pads, would
  // fail the test.
  EXPECT_EQ (output (), "(element-added) q added to bin0\n");
  tvx_bin_remove (TVX_BIN (bin.get ()), q.get ());
  EXPECT_EQ (output (), "(element-removed) q removed from bin0\n");
  /* the removed element's monitor stays with the bin monitor */
  EXPECT_EQ (g_list_length (TVX_VALIDATE_BIN_MONITOR (monitor.get ())->element_monitors), 2u);
  // The test's own pointer keeps q alive after the removal, so its monitor can still be looked up.
  EXPECT_NE (tvx_validate_get_monitor (G_OBJECT (q.get ())), nullptr);
}

/* An element-added hook that reports on the monitor that calls it. */
void
report_on_added (TvxValidateOverride *, TvxValidateMonitor *monitor, TvxElement *element)
{
  // The text is built printf-style from the element's name, so adding an element called child
  // files the message "child came".
  tvx_validate_report (TVX_VALIDATE_REPORTER (monitor), id_of ("buffer::before-segment"), "%s came",
                       TVX_OBJECT_NAME (element));
}

TEST_F (Monitors, ElementAddedHooksMayReportOnTheirMonitor)
{
  ElementPtr bin = tvx::sink_ref (tvx_bin_new ("hooked"));
  MonitorPtr monitor = monitor_of (bin.get ());
  // One override does two jobs here: it raises the issue to critical and carries the element-added
  // hook. The report filed inside the hook must therefore come out as critical.
  auto override = make_override ("buffer::before-segment", TVX_VALIDATE_REPORT_LEVEL_CRITICAL);
  tvx_validate_override_set_element_added_handler (override.get (), report_on_added);
  tvx_validate_monitor_attach_override (monitor.get (), override.get ());

  ElementPtr child = make ("identity", "child");
  tvx_bin_add (TVX_BIN (bin.get ()), child.get ());
  // The hook runs within tvx_bin_add, on the same thread, so the report can be read straight after
  // the call.
  TvxValidateReport *report
      = tvx_validate_reporter_get_report (TVX_VALIDATE_REPORTER (monitor.get ()), id_of ("buffer::before-segment"));
  ASSERT_NE (report, nullptr);
  EXPECT_EQ (tvx_validate_report_get_level (report), TVX_VALIDATE_REPORT_LEVEL_CRITICAL);
  tvx::CharPtr message (tvx_validate_report_get_message (report));
  EXPECT_STREQ (message.get (), "child came");
  tvx_validate_reporter_purge_reports (TVX_VALIDATE_REPORTER (monitor.get ()));
}

TEST_F (Monitors, HandlesStatesIsFalseWithoutAScenario)
{
  ElementPtr bin = tvx::sink_ref (tvx_bin_new ("states"));
  MonitorPtr monitor = monitor_of (bin.get ());
  // Starts as TRUE so that the FALSE expected without a scenario has to come from the property.
  gboolean handles = TRUE;
  g_object_get (monitor.get (), "handles-states", &handles, nullptr);
  EXPECT_FALSE (handles);
  EXPECT_EQ (tvx_validate_bin_monitor_get_scenario (TVX_VALIDATE_BIN_MONITOR (monitor.get ())), nullptr);

  /* with a scenario, the scenario answers */
  static const tvx::validate::MonitorHooks hooks = {
    nullptr, nullptr, nullptr,
    [] (TvxValidateScenario *) noexcept -> gboolean { return TRUE; },
  };
  // The table is passed by pointer and used after this call, which is why it is static. Its fourth
  // entry answers the question, and the first three are left null because this test does not reach
  // them.
  tvx::validate::set_monitor_hooks (&hooks);
  auto *bm = TVX_VALIDATE_BIN_MONITOR (monitor.get ());
  // The hook ignores its argument, so a plain GObject is enough to make the scenario field
  // non-null.
  bm->scenario = reinterpret_cast<TvxValidateScenario *> (g_object_new (G_TYPE_OBJECT, nullptr));
  g_object_get (monitor.get (), "handles-states", &handles, nullptr);
  EXPECT_TRUE (handles);
  // The hooks are not tied to one monitor, so they are taken out again for the tests that follow.
  // With the scenario still set but no hooks, the property must fall back to false.
  tvx::validate::set_monitor_hooks (nullptr);
  g_object_get (monitor.get (), "handles-states", &handles, nullptr);
  EXPECT_FALSE (handles);
}

TEST_F (Monitors, MediaDescriptorsReachEveryMonitorBelow)
{
  ElementPtr pipeline = tvx::sink_ref (tvx_pipeline_new ("described"));
  ElementPtr id = make ("identity", "described-id");
  tvx_bin_add (TVX_BIN (pipeline.get ()), id.get ());
  MonitorPtr monitor = monitor_of (pipeline.get ());
  /* any object stands for a descriptor here: the monitors only hold it */
  tvx::RefPtr<GObject> descriptor (G_OBJECT (g_object_new (G_TYPE_OBJECT, nullptr)));
  auto *md = reinterpret_cast<TvxValidateMediaDescriptor *> (descriptor.get ());
  tvx_validate_monitor_set_media_descriptor (monitor.get (), md);
  // The pad monitor is the deepest one, two steps below the pipeline's, so it shows that the
  // descriptor goes past the element monitors. The same pad is used at the end to show that
  // setting null clears it all the way down.
  tvx::RefPtr<TvxPad> src (tvx_element_get_static_pad (id.get (), "src"));
  EXPECT_EQ (tvx_validate_get_monitor (G_OBJECT (id.get ()))->media_descriptor, md);
  EXPECT_EQ (tvx_validate_get_monitor (G_OBJECT (src.get ()))->media_descriptor, md);
  /* a monitor made later takes its parent's */
  ElementPtr late = make ("identity", "described-late");
  tvx_bin_add (TVX_BIN (pipeline.get ()), late.get ());
  EXPECT_EQ (tvx_validate_get_monitor (G_OBJECT (late.get ()))->media_descriptor, md);
  tvx_validate_monitor_set_media_descriptor (monitor.get (), nullptr);
  EXPECT_EQ (tvx_validate_get_monitor (G_OBJECT (src.get ()))->media_descriptor, nullptr);
}

TEST_F (Monitors, ARunnerWatchingAllPipelinesMonitorsThemForTheirLifetime)
{
  // The setting is on only while this pipeline is made. The monitor must exist by the time
  // tvx_pipeline_new returns, and switching the setting off again keeps the pipelines of other
  // tests out of it.
  tvx_validate_runner_set_monitor_all_pipelines (runner_, TRUE);
  ElementPtr pipeline = tvx::sink_ref (tvx_pipeline_new ("watched"));
  tvx_validate_runner_set_monitor_all_pipelines (runner_, FALSE);
  TvxValidateMonitor *monitor = tvx_validate_get_monitor (G_OBJECT (pipeline.get ()));
  ASSERT_NE (monitor, nullptr);
  EXPECT_TRUE (TVX_IS_VALIDATE_PIPELINE_MONITOR (monitor));
  tvx::RefPtr<TvxValidateRunner> its (tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (monitor)));
  EXPECT_EQ (its.get (), runner_);
  // The test holds no reference to the monitor, only this weak one, which does not keep it alive.
  // Once the pipeline is gone the weak reference must read null, so the monitor lasts exactly as
  // long as its pipeline.
  GWeakRef weak;
  g_weak_ref_init (&weak, monitor);
  pipeline.reset ();
  EXPECT_EQ (g_weak_ref_get (&weak), nullptr);
  g_weak_ref_clear (&weak);
}

// Atomic because the hook runs on whichever thread adds the element, so several threads can raise
// it at once.
std::atomic<int> hooks_run{ 0 };

// Besides counting, the hook files a report, so that several threads also write reports on the
// same monitor at once.
void
count_added (TvxValidateOverride *, TvxValidateMonitor *monitor, TvxElement *)
{
  hooks_run++;
  tvx_validate_report (TVX_VALIDATE_REPORTER (monitor), id_of ("event::caps-duplicate"), "added");
}

/* Elements are often added from streaming threads: several at once. */
TEST_F (Monitors, ElementsAddedFromManyThreadsAreAllWrapped)
{
  ElementPtr bin = tvx::sink_ref (tvx_bin_new ("busy"));
  MonitorPtr monitor = monitor_of (bin.get ());
  auto override = make_override (nullptr, TVX_VALIDATE_REPORT_LEVEL_UNKNOWN);
  tvx_validate_override_set_element_added_handler (override.get (), count_added);
  tvx_validate_monitor_attach_override (monitor.get (), override.get ());
  // The counter is global, so it is reset here for the case where the test is run more than once
  // in a process.
  hooks_run = 0;
  constexpr int threads = 4, each = 10;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; t++)
    workers.emplace_back ([&bin, t] {
      // The names run from busy-0-0 to busy-3-9, which makes 40 distinct ones. The thread number
      // is captured by value because the loop changes it, and the bin by reference, which holds
      // because the threads are joined before it goes.
      for (int i = 0; i < each; i++) {
        std::string name = "busy-" + std::to_string (t) + "-" + std::to_string (i);
        tvx_bin_add (TVX_BIN (bin.get ()), tvx_element_factory_make ("identity", name.c_str ()));
      }
    });
  for (auto &w : workers)
    w.join ();
  // With 4 threads adding 10 elements each, both the hook count and the list length must be 40. A
  // lower hook count would mean a missed call, and a shorter list an entry lost to a race.
  EXPECT_EQ (hooks_run.load (), threads * each);
  // The list belongs to the monitor and is read under its lock, as code outside the monitor has to
  // do while elements may still be added.
  TVX_VALIDATE_MONITOR_LOCK (monitor.get ());
  guint children = g_list_length (TVX_VALIDATE_BIN_MONITOR (monitor.get ())->element_monitors);
  TVX_VALIDATE_MONITOR_UNLOCK (monitor.get ());
  EXPECT_EQ (children, guint (threads * each));
  tvx_validate_reporter_purge_reports (TVX_VALIDATE_REPORTER (monitor.get ()));
}

/* Correct elements running a stream to its end make no monitor report. */
TEST_F (Monitors, ACorrectPipelineRunsWithoutReports)
{
  GError *error = nullptr;
  // The stream of 20 small buffers passes a queue and an identity and is then split by the tee
  // into two queued branches, so pads are watched from several streaming threads.
  TvxElement *parsed = tvx_parse_launch (
      "fakesrc num-buffers=20 sizetype=fixed sizemax=16 ! queue ! identity ! tee name=t ! queue ! fakesink "
      "t. ! queue ! fakesink",
      &error);
  ASSERT_NE (parsed, nullptr) << (error ? error->message : "");
  ElementPtr pipeline = tvx::sink_ref (parsed);
  MonitorPtr monitor = monitor_of (pipeline.get ());
  // The runner is shared with the other tests and may already hold reports, so only the difference
  // over this run counts.
  guint before = tvx_validate_runner_get_reports_count (runner_);
  // Only a failure is ruled out, since a pipeline with sinks commonly changes state asynchronously
  // and does not report plain success at once.
  ASSERT_NE (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline.get ()));
  // Errors are let through as well, so a broken pipeline ends the wait at once and fails on the
  // type check. If neither message comes within 5 seconds the pointer is null and the assertion
  // below stops the test.
  tvx::RefPtr<TvxMessage> msg (tvx_bus_timed_pop_filtered (
      bus.get (), 5 * TVX_SECOND, TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)));
  ASSERT_TRUE (msg);
  EXPECT_EQ (TVX_MESSAGE_TYPE (msg.get ()), TVX_MESSAGE_EOS);
  // The pipeline is taken down before the count is compared, so reports made during shutdown are
  // included.
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  EXPECT_EQ (tvx_validate_runner_get_reports_count (runner_), before);
}

} // namespace
