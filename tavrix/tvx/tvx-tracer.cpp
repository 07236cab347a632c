/* TvxTracer and the tracing state: the "params" property, hook registration
 * (copy-on-write lists read without a lock), TVX_TRACERS and the release of
 * tracers at deinit. */
#include "tvx-tracer.h"
#include "tvx-tracer-factory.h"
#include "tvx-registry-private.hh"
#include "tvx-tracer-private.hh"
#include "tvx-debug.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

/* ---- TvxTracer ---- */

struct TvxTracerPrivate {
  tvx::CharPtr params;  // set at construction only
};

enum { PROP_0, PROP_PARAMS, N_PROPS };
static GParamSpec *props[N_PROPS];

G_DEFINE_ABSTRACT_TYPE_WITH_PRIVATE (TvxTracer, tvx_tracer, TVX_TYPE_OBJECT)

static TvxTracerPrivate *
priv_of (TvxTracer *self)
{
  return static_cast<TvxTracerPrivate *> (tvx_tracer_get_instance_private (self));
}

static void
tvx_tracer_init (TvxTracer *self)
{
  // Builds the C++ members in the memory GObject allocated; tvx_tracer_finalize runs the matching
  // destructor.
  new (priv_of (self)) TvxTracerPrivate ();
}

static void
tvx_tracer_finalize (GObject *object) noexcept
{
  // The private struct goes first, as the parent's finalize ends with GObject freeing the instance
  // memory.
  priv_of (TVX_TRACER (object))->~TvxTracerPrivate ();
  G_OBJECT_CLASS (tvx_tracer_parent_class)->finalize (object);
}

static void
tvx_tracer_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) noexcept
{
  switch (prop_id) {
  case PROP_PARAMS:
    priv_of (TVX_TRACER (object))->params = tvx::dup_str (g_value_get_string (value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tvx_tracer_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) noexcept
{
  switch (prop_id) {
  case PROP_PARAMS:
    g_value_set_string (value, priv_of (TVX_TRACER (object))->params.get ());
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tvx_tracer_class_init (TvxTracerClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = tvx_tracer_set_property;
  gobject_class->get_property = tvx_tracer_get_property;
  gobject_class->finalize = tvx_tracer_finalize;

  // Construct-only: the value arrives inside g_object_new, so a subclass can read "params" from
  // its constructed handler on, but not yet in its instance init.
  props[PROP_PARAMS] = g_param_spec_string ("params", "Params", "Extra configuration parameters", nullptr,
      GParamFlags (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties (gobject_class, N_PROPS, props);
}

/* ---- tracing state ---- */

namespace {

/* In the order of tvx::tracing::Hook. */
const char *const hook_names[tvx::tracing::N_HOOKS] = {
  "element-new",
  "pad-push-pre",
  "pad-push-post",
  "pad-push-list-pre",
  "pad-push-list-post",
  "pad-pull-range-pre",
  "pad-pull-range-post",
  "pad-push-event-pre",
  "pad-push-event-post",
  "pad-query-pre",
  "pad-query-post",
  "pad-link-pre",
  "pad-link-post",
  "pad-unlink-pre",
  "pad-unlink-post",
  "element-post-message-pre",
  "element-post-message-post",
  "element-query-pre",
  "element-query-post",
  "element-add-pad",
  "element-remove-pad",
  "element-change-state-pre",
  "element-change-state-post",
  "bin-add-pre",
  "bin-add-post",
  "bin-remove-pre",
  "bin-remove-post",
};

// Guards the three vectors below and every change to hook_lists. It is not recursive, so no code
// that may register a hook can run while it is held.
std::mutex tracing_lock;
std::vector<tvx::RefPtr<TvxTracer>> active_tracers;              // under tracing_lock
std::vector<tvx::RefPtr<TvxTracer>> hooked_tracers;              // under tracing_lock
// Owns each list ever published, replaced ones included, since a reader may still be walking an
// old one. They are freed together in deinit.
std::vector<std::unique_ptr<tvx::tracing::HookList>> all_lists;  // under tracing_lock
// In microseconds of the monotonic clock, as g_get_monotonic_time gives them.
std::atomic<gint64> start_time{ 0 };

/* One "name" or "name(params)" of TVX_TRACERS. */
struct TracerSpec {
  std::string name;
  std::string params;
  bool has_params = false;
};

/* "name(params);name2": params may hold parentheses as long as they balance,
 * and ';' inside them does not split. */
std::vector<TracerSpec>
parse_tracer_list (const char *text) noexcept
{
  // For "a(x=(1));b" the result is "a" with params "x=(1)", then "b" without params.
  std::vector<TracerSpec> specs;
  const char *p = text;
  while (*p) {
    while (*p == ';' || g_ascii_isspace (*p))
      p++;
    if (!*p)
      break;
    TracerSpec entry;
    while (*p && *p != ';' && *p != '(' && !g_ascii_isspace (*p))
      entry.name += *p++;
    while (g_ascii_isspace (*p))
      p++;
    if (*p == '(') {
      entry.has_params = true;
      int depth = 1;
      // The closing parenthesis that brings depth back to 0 ends the params and is not copied;
      // inner ones are. If it is missing, the params run to the end of the text.
      for (p++; *p; p++) {
        if (*p == '(')
          depth++;
        else if (*p == ')' && --depth == 0)
          break;
        entry.params += *p;
      }
      // Without a closing parenthesis p already stands on the terminating NUL and must not move
      // past it.
      if (*p == ')')
        p++;
    }
    // Whatever follows the name or the params up to the next ';' is dropped, so "a b;c" gives "a"
    // and "c".
    while (*p && *p != ';')
      p++;
    // An entry without a name, such as "(x)", is left out.
    if (!entry.name.empty ())
      specs.push_back (std::move (entry));
  }
  return specs;
}

// Finds the factory by name, makes a tracer of its type and keeps it in active_tracers. An unknown
// name only warns, so the rest of TVX_TRACERS still takes effect.
void
create_tracer (const TracerSpec &entry) noexcept
{
  auto factory = tvx::take_ref (TVX_TRACER_FACTORY (
      tvx_registry_find_feature (tvx_registry_get (), entry.name.c_str (), TVX_TYPE_TRACER_FACTORY)));
  if (!factory) {
    g_warning ("TVX_TRACERS: no tracer called '%s'", entry.name.c_str ());
    return;
  }
  GType type = tvx_tracer_factory_get_tracer_type (factory.get ());
  /* the tracer registers its hooks while it is constructed: no lock held here */
  auto tracer = tvx::sink_ref (TVX_TRACER (g_object_new (
      type, "params", entry.has_params ? entry.params.c_str () : nullptr, nullptr)));
  TVX_CAT_INFO_OBJECT (tvx::registry_debug (), tracer.get (), "tracer '%s' made, params %s",
                       entry.name.c_str (), entry.has_params ? entry.params.c_str () : "(none)");
  // Locked for the append alone: a tracer that registers hooks during construction takes this same
  // lock in tvx_tracing_register_hook and would deadlock if it were held above.
  std::scoped_lock guard (tracing_lock);
  active_tracers.push_back (std::move (tracer));
}

} // namespace

namespace tvx::tracing {

// One published list per hook, indexed like hook_names; null while nothing is registered for that
// hook.
std::atomic<const HookList *> hook_lists[N_HOOKS];

TvxClockTime
timestamp () noexcept
{
  // Microseconds times 1000 gives nanoseconds: 250 microseconds after init this returns 250000.
  // Relaxed order is enough, as no other data depends on the start time.
  return TvxClockTime (g_get_monotonic_time () - start_time.load (std::memory_order_relaxed)) * 1000;
}

void
init () noexcept
{
  // Set before any tracer is made, so a timestamp taken during a tracer's construction already
  // counts from here.
  start_time.store (g_get_monotonic_time ());
  const char *list = g_getenv ("TVX_TRACERS");
  if (!list)
    return;
  for (const TracerSpec &entry : parse_tracer_list (list))
    create_tracer (entry);
}

void
deinit () noexcept
{
  // The vectors are emptied into locals under the lock and released after it, so a tracer's
  // finalize runs without tracing_lock. The lists are freed when the function returns, so no
  // thread may still be walking one by then.
  std::vector<RefPtr<TvxTracer>> tracers, hooked;
  std::vector<std::unique_ptr<HookList>> lists;
  {
    std::scoped_lock guard (tracing_lock);
    // Unpublishes the lists first, so hooks that fire from here on find none.
    for (auto &l : hook_lists)
      l.store (nullptr, std::memory_order_release);
    tracers.swap (active_tracers);
    hooked.swap (hooked_tracers);
    lists.swap (all_lists);
  }
  /* the hooks hold references too: drop those before the tracers' own */
  hooked.clear ();
  tracers.clear ();
}

} // namespace tvx::tracing

extern "C" {

/**
 * tvx_tracing_register_hook: (skip)
 * Hooks are C functions of many signatures, cast to one.
 */
void
tvx_tracing_register_hook (TvxTracer *tracer, const gchar *detail, GCallback func) noexcept
{
  g_return_if_fail (TVX_IS_TRACER (tracer));
  g_return_if_fail (func != nullptr);
  // Stays -1 when detail is NULL, which selects every hook in the loop below. An unknown name
  // returns before anything is registered.
  int hook = -1;
  if (detail) {
    for (int i = 0; i < tvx::tracing::N_HOOKS; i++)
      if (g_str_equal (detail, hook_names[i]))
        hook = i;
    g_return_if_fail (hook >= 0);
  }
  std::scoped_lock guard (tracing_lock);
  for (int i = 0; i < tvx::tracing::N_HOOKS; i++) {
    if (hook >= 0 && i != hook)
      continue;
    /* publish a new list; readers still walking the old one finish safely */
    auto list = std::make_unique<tvx::tracing::HookList> ();
    // A relaxed load will do, since lists are replaced only under the lock held here. The old
    // entries are copied, as a published list must not change.
    if (const tvx::tracing::HookList *old = tvx::tracing::hook_lists[i].load (std::memory_order_relaxed))
      list->entries = old->entries;
    // Appended without a check for duplicates: the same function registered twice for a hook gets
    // two entries, in order of registration.
    list->entries.push_back ({ G_OBJECT (tracer), func });
    // The release store makes the filled entries visible to a thread that loads the pointer with
    // acquire order.
    tvx::tracing::hook_lists[i].store (list.get (), std::memory_order_release);
    // Moving the unique_ptr does not move the list, so the pointer just published stays valid.
    all_lists.push_back (std::move (list));
  }
  // One entry per call, whether it covered one hook or all of them.
  hooked_tracers.push_back (tvx::make_ref (tracer));
}

/**
 * tvx_tracing_get_active_tracers:
 * Returns: (transfer full) (element-type TvxTracer): the tracers made from TVX_TRACERS
 */
GList *
tvx_tracing_get_active_tracers (void) noexcept
{
  GList *result = nullptr;
  std::scoped_lock guard (tracing_lock);
  // Prepending and then reversing keeps the order of TVX_TRACERS without walking the list for each
  // append. The caller drops one reference per tracer and frees the list.
  for (auto &t : active_tracers)
    result = g_list_prepend (result, g_object_ref (t.get ()));
  return g_list_reverse (result);
}

} // extern "C"
