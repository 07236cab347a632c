/* Tracers: made from TVX_TRACERS at init with their params, told about new
 * elements, released at deinit; hooks registered by any tracer. */
#include <gtest/gtest.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>
#include <tvx/tvx-registry.h>
#include <tvx/tvx-tracer.h>
#include <tvx/tvx-tracer-factory.h>


#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test runs one or more rounds of start, work and tvx_deinit, and looks at which tracers
// exist and what their hooks saw. start sets the environment before tvx_init because the tracer
// list is read during init, and it unsets TVX_TRACERS on null so that a list from an earlier test
// in the same process does not linger. Counters in the tracers show how often the element hook
// ran, and weak references show when a tracer is really gone. Every round must end with
// tvx_deinit, or its tracers would leak into the next.
void
start (const char *tracers)
{
  g_setenv ("TVX_PLUGIN_PATH", TVX_TEST_PLUGIN_DIR, TRUE);
  g_setenv ("TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
  if (tracers)
    g_setenv ("TVX_TRACERS", tracers, TRUE);
  else
    g_unsetenv ("TVX_TRACERS");
  tvx_init (nullptr, nullptr);
}

/* The params of each active tracer, "(null)" for none. */
std::vector<std::string>
active_params ()
{
  std::vector<std::string> params;
  // The caller owns the list and a reference on each tracer in it, so both are released together
  // below.
  GList *tracers = tvx_tracing_get_active_tracers ();
  for (GList *l = tracers; l; l = l->next) {
    char *p = nullptr;
    g_object_get (l->data, "params", &p, nullptr);
    // The params may be null, from which a std::string must not be made.
    params.emplace_back (tvx::str_or_null (p));
    g_free (p);
  }
  g_list_free_full (tracers, g_object_unref);
  return params;
}

// The callback writes through data, so the flag must outlive the object. The tests keep it in a
// local variable that is still there when tvx_deinit runs.
void
weak_notify_cb (gpointer data, GObject *)
{
  *static_cast<bool *> (data) = true;
}

} // namespace

TEST (Tracer, FromTheEnvironmentWithParamsSeesElementsAndEndsAtDeinit)
{
  start ("testtracer(level=5)");
  GList *tracers = tvx_tracing_get_active_tracers ();
  ASSERT_EQ (g_list_length (tracers), 1u);
  // The pointer is used without a reference of its own. A reference held here would keep the
  // tracer alive past tvx_deinit and fail the finalized check.
  GObject *tracer = G_OBJECT (tracers->data);
  g_list_free_full (tracers, g_object_unref);  // the framework keeps its own reference
  EXPECT_STREQ (G_OBJECT_TYPE_NAME (tracer), "TestTracer");
  EXPECT_TRUE (TVX_IS_TRACER (tracer));
  tvx::CharPtr params;
  int level = 0;
  {
    char *p = nullptr;
    g_object_get (tracer, "params", &p, "level", &level, nullptr);
    // g_object_get hands out a new string, which params now owns and frees.
    params = tvx::take_str (p);
  }
  EXPECT_STREQ (params.get (), "level=5");
  EXPECT_EQ (level, 5) << "params are set before the tracer finishes construction";

  // One element is made by factory name and one through a factory object. Both ways must reach the
  // hook, hence the count of 2.
  auto a = tvx::sink_ref (TVX_OBJECT (tvx_element_factory_make ("tvxtestsrc", "first")));
  auto factory = tvx::take_ref (tvx_element_factory_find ("tvxtestdec"));
  auto b = tvx::sink_ref (TVX_OBJECT (tvx_element_factory_create (factory.get (), "second")));
  int count = 0;
  char *last = nullptr;
  g_object_get (tracer, "element-count", &count, "last-element", &last, nullptr);
  EXPECT_EQ (count, 2);
  EXPECT_STREQ (last, "second") << "the hook sees the element constructed, with its name";
  g_free (last);

  bool finalized = false;
  // A weak reference does not keep the tracer alive, so it can report the release without delaying
  // it. After tvx_deinit the tracer pointer must not be used.
  g_object_weak_ref (tracer, weak_notify_cb, &finalized);
  tvx_deinit ();
  EXPECT_TRUE (finalized) << "deinit releases the tracer";
  EXPECT_EQ (tvx_tracing_get_active_tracers (), nullptr);

  /* after deinit no hook runs: a new element reaches no tracer */
  start (nullptr);
  auto c = tvx::sink_ref (TVX_OBJECT (tvx_element_factory_make ("tvxtestsrc", nullptr)));
  EXPECT_TRUE (c);
  EXPECT_EQ (tvx_tracing_get_active_tracers (), nullptr);
  tvx_deinit ();
}

// text becomes TVX_TRACERS, and params lists what each resulting tracer should hold, in the order
// of the text.
struct TracerListCase {
  const char *text;
  std::vector<std::string> params;
};

// gtest finds this by argument type, so it must stay in the namespace of TracerListCase. Failures
// then show the text instead of raw bytes.
void
PrintTo (const TracerListCase &c, std::ostream *os)
{
  *os << '"' << c.text << '"';
}

class TracerList : public testing::TestWithParam<TracerListCase> {};

TEST_P (TracerList, MakesOneTracerPerKnownName)
{
  start (GetParam ().text);
  EXPECT_EQ (active_params (), GetParam ().params);
  tvx_deinit ();
}

// A name without brackets gives null params, while empty brackets give an empty string. Brackets
// nest and shield semicolons: " testtracer (a(b)c;d) ; ;testtracer" makes two tracers, the first
// with "a(b)c;d", and the blank entry between them is dropped. An unknown name is passed over and
// the rest still count.
INSTANTIATE_TEST_SUITE_P (Table, TracerList, testing::Values (
    TracerListCase{ "testtracer", { "(null)" } },
    TracerListCase{ "testtracer()", { "" } },
    TracerListCase{ "testtracer(level=1);testtracer(level=2)", { "level=1", "level=2" } },
    TracerListCase{ " testtracer (a(b)c;d) ; ;testtracer", { "a(b)c;d", "(null)" } },
    TracerListCase{ "nosuchtracer;testtracer(x)", { "x" } },
    TracerListCase{ "", {} }));

namespace {

/* A tracer made by the test itself, hooked to every hook point. */
struct LocalTracer {
  // GObject casts between a type and its parent by address, so the parent must come first.
  TvxTracer parent;
  // Atomic because elements may be made on several threads at once, each running the hook. GObject
  // fills a new instance with zeros, so counting starts at 0.
  std::atomic<int> calls;
};
struct LocalTracerClass {
  TvxTracerClass parent_class;
};
// The macro defines local_tracer_get_type and expects the two functions below under exactly these
// names.
G_DEFINE_TYPE (LocalTracer, local_tracer, TVX_TYPE_TRACER)
void local_tracer_class_init (LocalTracerClass *) {}
void local_tracer_init (LocalTracer *) {}

void
local_element_new_cb (GObject *self, TvxClockTime, TvxElement *)
{
  reinterpret_cast<LocalTracer *> (self)->calls++;
}

} // namespace

TEST (Tracer, HooksOfAnyTracerLiveUntilDeinit)
{
  start (nullptr);
  EXPECT_TRUE (tvx_tracer_register (nullptr, "localtracer", local_tracer_get_type ()));
  EXPECT_TRUE (tvx_tracer_register (nullptr, "localtracer", local_tracer_get_type ())) << "again is harmless";
  /* built-in plug-ins may bring tracers of their own: count ours */
  GList *factories = tvx_tracer_factory_get_list ();
  guint local = 0, test = 0;
  for (GList *l = factories; l; l = l->next) {
    // Each comparison adds 1 on a match and 0 otherwise.
    local += g_strcmp0 (TVX_OBJECT_NAME (l->data), "localtracer") == 0;
    test += g_strcmp0 (TVX_OBJECT_NAME (l->data), "testtracer") == 0;
  }
  EXPECT_EQ (local, 1u) << "registered once";
  EXPECT_EQ (test, 1u) << "the test plug-in's";
  tvx_plugin_feature_list_free (factories);

  auto *tracer = reinterpret_cast<LocalTracer *> (g_object_new (local_tracer_get_type (), nullptr));
  // Afterwards the test owns one plain reference, so the unref below leaves only what the hook
  // holds.
  g_object_ref_sink (tracer);
  // No hook name is given here, unlike "element-new" in the thread test, and the callback must
  // still run once per new element.
  tvx_tracing_register_hook (TVX_TRACER (tracer), nullptr, G_CALLBACK (local_element_new_cb));
  bool finalized = false;
  g_object_weak_ref (G_OBJECT (tracer), weak_notify_cb, &finalized);
  g_object_unref (tracer);
  EXPECT_FALSE (finalized) << "the hook keeps its tracer";

  auto elem = tvx::sink_ref (TVX_OBJECT (tvx_element_factory_make ("tvxtestsrc", nullptr)));
  EXPECT_EQ (tracer->calls, 1);
  tvx_deinit ();
  EXPECT_TRUE (finalized);
}

TEST (Tracer, HooksRegisteredWhileElementsAreMadeOnOtherThreads)
{
  start (nullptr);
  std::atomic<bool> stop{ false };
  std::vector<std::thread> makers;
  for (int t = 0; t < 3; t++)
    makers.emplace_back ([&stop] {
      while (!stop.load ()) {
        TvxObject *e = TVX_OBJECT (tvx_element_factory_make ("tvxtestsrc", nullptr));
        // A new element starts with a floating reference. Sinking it first makes the unref drop
        // the last reference, so the loop does not pile up elements.
        g_object_ref_sink (e);
        g_object_unref (e);
      }
    });
  std::vector<LocalTracer *> tracers;
  for (int i = 0; i < 20; i++) {
    auto *tracer = reinterpret_cast<LocalTracer *> (g_object_ref_sink (g_object_new (local_tracer_get_type (), nullptr)));
    tvx_tracing_register_hook (TVX_TRACER (tracer), "element-new", G_CALLBACK (local_element_new_cb));
    tracers.push_back (tracer);
  }
  /* the last tracer hooked sees new elements from now on */
  while (tracers.back ()->calls.load () < 10)
    std::this_thread::yield ();
  stop = true;
  for (auto &m : makers)
    m.join ();
  // The counters are read after the joins, when no hook can still be running and the two values
  // can be compared.
  int first = tracers.front ()->calls.load (), last = tracers.back ()->calls.load ();
  EXPECT_GE (first, last) << "earlier hooks have seen at least as many elements";
  // This drops the test's own references; the hooks keep the tracers until tvx_deinit.
  for (auto *t : tracers)
    g_object_unref (t);
  tvx_deinit ();
}
