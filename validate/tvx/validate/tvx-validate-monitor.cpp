/* The monitor base: ties a monitor to its target through a weak reference
 * and the "validate-monitor" object data, decides its reporting level and
 * verbosity at construction, and applies the attached overrides' severities
 * to every report it files. */
#include "tvx-validate-monitor-private.hh"

#include <tvx/tvx-debug.h>
#include <tvx/tvx-info.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-utils.h>
#include <tvx/validate/tvx-validate-enum-types.h>
#include <tvx/validate/tvx-validate-override-registry.h>
#include <tvx/validate/tvx-validate-override.h>
#include <tvx/validate/validate.h>

#include <atomic>
#include <new>
#include <vector>

namespace {

// Null until ensure_debug runs from class_init. The macro below makes it the category of the log
// calls in this file, so none of them may run before the class exists.
TvxDebugCategory *monitor_debug = nullptr;
#define TVX_CAT_DEFAULT monitor_debug

void
ensure_debug () noexcept
{
  // g_once_init_enter lets one thread through and makes concurrent callers wait, so the category
  // is registered once and is ready when any caller returns. The value stored at the end must be
  // non-zero, since zero means "not yet done".
  static gsize once = 0;
  if (g_once_init_enter (&once)) {
    TVX_DEBUG_CATEGORY_INIT (monitor_debug, "tvxvalidatemonitor", 0, "Tvx validate monitors");
    g_once_init_leave (&once, 1);
  }
}

// GObject reserves property id 0, hence the unused PROP_0. N_PROPS sizes the array below.
enum { PROP_0, PROP_OBJECT, PROP_PIPELINE, PROP_RUNNER, PROP_VALIDATE_PARENT, PROP_VERBOSITY, N_PROPS };
GParamSpec *props[N_PROPS];

// Borrowed pointer to the installed hook table. Atomic, so a reader on another thread sees either
// the old table or the new one, never a torn pointer.
std::atomic<const tvx::validate::MonitorHooks *> hooks{ nullptr };

} // namespace

static void tvx_validate_monitor_reporter_init (TvxValidateReporterInterface *iface);

/* Whether any override is attached, published apart from the list so that
 * the streaming path, which almost never meets one, reads one atomic flag
 * instead of taking the overrides lock per pad and buffer. Written under
 * the overrides lock. */
struct TvxValidateMonitorPrivate {
  // Starts false, becomes true with the first attachment and goes back to false in dispose. The
  // queue remains the authority; the flag only tells readers whether taking the lock is
  // worthwhile.
  std::atomic<bool> has_overrides{ false };
};

G_DEFINE_ABSTRACT_TYPE_WITH_CODE (TvxValidateMonitor, tvx_validate_monitor, TVX_TYPE_OBJECT,
                                  G_ADD_PRIVATE (TvxValidateMonitor)
                                  G_IMPLEMENT_INTERFACE (TVX_TYPE_VALIDATE_REPORTER,
                                                         tvx_validate_monitor_reporter_init))

namespace {

// The private block is laid out by GObject beside the instance, so the pointer is valid as long as
// the monitor is and must not be freed.
TvxValidateMonitorPrivate *
priv_of (TvxValidateMonitor *monitor) noexcept
{
  return static_cast<TvxValidateMonitorPrivate *> (tvx_validate_monitor_get_instance_private (monitor));
}

bool
has_overrides (TvxValidateMonitor *monitor) noexcept
{
  // The acquire load pairs with the release store in tvx_validate_monitor_attach_override. An
  // attachment racing with this read may be missed for this one call and is seen by a later one.
  return priv_of (monitor)->has_overrides.load (std::memory_order_acquire);
}

} // namespace

namespace tvx::validate {

void
set_monitor_hooks (const MonitorHooks *h) noexcept
{
  // Only the pointer is stored, not a copy of the table. Passing null removes the hooks, so users
  // of monitor_hooks must test its result.
  hooks.store (h);
}

const MonitorHooks *
monitor_hooks () noexcept
{
  return hooks.load ();
}

void
monitor_apply_overrides (TvxValidateMonitor *monitor, TvxValidateReport *report) noexcept
{
  // Unlocked early exit for the usual case of no overrides; the report keeps its level.
  if (!has_overrides (monitor))
    return;
  // The severity lookups run with the overrides lock held. GMutex is not recursive, so a lookup
  // must not come back to this monitor in a way that takes that lock again.
  TVX_VALIDATE_MONITOR_OVERRIDES_LOCK (monitor);
  // The overrides form a chain in attachment order: each receives the level left by the one
  // before. If the first turns a critical report into a warning, the second is asked with warning
  // as its input, and the answer of the last one stands.
  for (GList *l = monitor->overrides.head; l; l = l->next)
    report->level = tvx_validate_override_get_severity (TVX_VALIDATE_OVERRIDE (l->data), report->issue->issue_id,
                                                        report->level);
  TVX_VALIDATE_MONITOR_OVERRIDES_UNLOCK (monitor);
}

void
monitor_foreach_override (TvxValidateMonitor *monitor, void (*func) (TvxValidateOverride *, gpointer),
                          gpointer data) noexcept
{
  /* A copy with references, so that a hook may report on this monitor (which
   * takes the overrides lock again) or attach further overrides. This runs
   * per buffer: the few overrides a monitor carries are copied on the stack. */
  if (!has_overrides (monitor))
    return;
  // Up to 8 overrides are copied without a heap allocation; a ninth makes the vector provide the
  // storage instead. Either way copy points at the array in use.
  constexpr size_t ON_STACK = 8;
  TvxValidateOverride *on_stack[ON_STACK];
  std::vector<TvxValidateOverride *> on_heap;
  TvxValidateOverride **copy = on_stack;
  size_t n = 0;
  TVX_VALIDATE_MONITOR_OVERRIDES_LOCK (monitor);
  // The length is read under the lock, and the same lock covers the copy loop, so the storage
  // chosen here cannot become too small before the loop ends.
  if (monitor->overrides.length > ON_STACK) {
    on_heap.resize (monitor->overrides.length);
    copy = on_heap.data ();
  }
  // The queue holds no references, so each entry gets one here. It keeps the override alive once
  // the lock is dropped and is given back in the last loop.
  for (GList *l = monitor->overrides.head; l; l = l->next)
    copy[n++] = TVX_VALIDATE_OVERRIDE (g_object_ref (l->data));
  TVX_VALIDATE_MONITOR_OVERRIDES_UNLOCK (monitor);
  // Calls follow attachment order and work on the snapshot: an override attached by func during
  // this round is not called until the next round.
  for (size_t i = 0; i < n; i++)
    func (copy[i], data);
  for (size_t i = 0; i < n; i++)
    g_object_unref (copy[i]);
}

} // namespace tvx::validate

/* ---- reporter interface ---- */

static TvxValidateInterceptionReturn
monitor_intercept_report (TvxValidateReporter *reporter, TvxValidateReport *report)
{
  // Overrides can change the level here, but the answer is the same whatever they did: this
  // interception never drops a report itself.
  tvx::validate::monitor_apply_overrides (TVX_VALIDATE_MONITOR (reporter), report);
  return TVX_VALIDATE_REPORTER_REPORT;
}

static TvxValidateReportingDetails
monitor_get_reporting_level (TvxValidateReporter *reporter)
{
  // Returns the level stored during construction; the names are not looked up again per report.
  return TVX_VALIDATE_MONITOR (reporter)->level;
}

static TvxPipeline *
monitor_get_pipeline (TvxValidateReporter *reporter)
{
  // Hands on the reference obtained from the weak pointer, so the caller owns the result and must
  // release it when it is not null.
  return tvx_validate_monitor_get_pipeline (TVX_VALIDATE_MONITOR (reporter));
}

static void
tvx_validate_monitor_reporter_init (TvxValidateReporterInterface *iface)
{
  // The remaining members of the interface keep the defaults they had before this function ran.
  iface->intercept_report = monitor_intercept_report;
  iface->get_reporting_level = monitor_get_reporting_level;
  iface->get_pipeline = monitor_get_pipeline;
}

/* ---- construction ---- */

namespace {

// Default for subclasses without a setup of their own. TRUE lets tvx_validate_monitor_constructed
// register the monitor on its target unconditionally.
gboolean
base_setup (TvxValidateMonitor *) noexcept
{
  return TRUE;
}

/* The first level the runner's reporting details give for the target, its
 * "element__pad" name, or any of its parents. */
TvxValidateReportingDetails
decide_level (TvxValidateMonitor *monitor) noexcept
{
  TvxValidateRunner *runner = tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (monitor));
  // Without a runner there are no reporting details to consult, so the level stays unknown. No
  // reference has been taken yet, which makes the plain return correct.
  if (!runner)
    return TVX_VALIDATE_SHOW_UNKNOWN;
  TvxValidateReportingDetails level = TVX_VALIDATE_SHOW_UNKNOWN;
  // From here on object is an owned reference that moves up the parent chain. It is null at once
  // if the target is already gone, and the loop is then skipped.
  GObject *object = tvx_validate_monitor_get_target (monitor);
  while (object) {
    // The target property accepts any GObject, but names and parents exist only for framework
    // objects, so the walk stops here for others.
    if (!TVX_IS_OBJECT (object)) {
      level = TVX_VALIDATE_SHOW_UNKNOWN;
      break;
    }
    // A pad is tried under its joined name before its plain one. For pad "src" of element "dec0"
    // the lookups are "dec0__src", "src", "dec0", then the names of the enclosing bins; the first
    // known level wins. A pad without a parent gives "''__src".
    if (TVX_IS_PAD (object)) {
      TvxObject *parent = tvx_object_get_parent (TVX_OBJECT (object));
      tvx::CharPtr parent_name (parent ? tvx_object_get_name (parent) : g_strdup ("''"));
      if (parent && !parent_name)
        parent_name.reset (g_strdup ("(NULL)"));
      tvx::CharPtr pad_name (tvx_object_get_name (TVX_OBJECT (object)));
      tvx::CharPtr joined (
          g_strdup_printf ("%s__%s", parent_name.get (), pad_name ? pad_name.get () : "(NULL)"));
      if (parent)
        tvx_object_unref (parent);
      level = tvx_validate_runner_get_reporting_level_for_name (runner, joined.get ());
      // Leaves with object still referring to the pad; the release after the loop drops that
      // reference.
      if (level != TVX_VALIDATE_SHOW_UNKNOWN)
        break;
    }
    tvx::CharPtr name (tvx_object_get_name (TVX_OBJECT (object)));
    level = tvx_validate_runner_get_reporting_level_for_name (runner, name.get ());
    TvxObject *parent = tvx_object_get_parent (TVX_OBJECT (object));
    // The parent is fetched before the child is released, because releasing the child could
    // otherwise destroy the link needed to climb.
    g_object_unref (object);
    object = G_OBJECT (parent);
    // Tested only after object has moved to the parent, so the cleanup below releases the parent's
    // reference and not the child's a second time.
    if (level != TVX_VALIDATE_SHOW_UNKNOWN)
      break;
  }
  if (object)
    g_object_unref (object);
  g_object_unref (runner);
  return level;
}

} // namespace

static void
tvx_validate_monitor_constructed (GObject *object)
{
  TvxValidateMonitor *monitor = TVX_VALIDATE_MONITOR (object);
  // Chained first so that the base classes are complete. Construct properties are already set at
  // this point, which is why target, runner and parent can be used below.
  G_OBJECT_CLASS (tvx_validate_monitor_parent_class)->constructed (object);

  if (TvxValidateMonitor *parent = monitor->parent) {
    // Inherited before setup runs, so a subclass's set_media_descriptor hook is called, also with
    // null, on a monitor whose setup has not happened yet.
    tvx_validate_monitor_set_media_descriptor (monitor, parent->media_descriptor);
    // A live pipeline of the parent replaces whatever the "pipeline" property supplied. If the
    // parent has none, the monitor keeps its own value.
    if (TvxPipeline *pipeline = tvx_validate_monitor_get_pipeline (parent)) {
      g_weak_ref_set (&monitor->pipeline, pipeline);
      tvx_object_unref (pipeline);
    }
  }
  TVX_DEBUG_OBJECT (monitor, "Starting monitor setup");

  /* "verbosity" of the "core" configuration, the last one winning */
  GList *config = tvx_validate_plugin_get_config (nullptr);
  for (GList *l = config; l; l = l->next) {
    const char *verbosity = tvx_structure_get_string (static_cast<TvxStructure *> (l->data), "verbosity");
    // Goes through the property system, which turns the text into flags. Entries without the field
    // leave the current value alone, so with no such entry the default from init remains.
    if (verbosity)
      tvx_util_set_object_arg (object, "verbosity", verbosity);
  }

  // Decided before setup so that anything setup reports already has its level. Writing the runner
  // property later does not recompute it.
  monitor->level = decide_level (monitor);

  TvxValidateMonitorClass *klass = TVX_VALIDATE_MONITOR_GET_CLASS (monitor);
  // Setup sees the inherited descriptor, pipeline, verbosity and level, but not yet the overrides
  // from the registry, which are attached next.
  gboolean set_up = klass->setup ? klass->setup (monitor) : TRUE;

  tvx_validate_override_registry_attach_overrides (monitor);

  /* A setup that failed because the target is monitored already must not
   * take the target away from its monitor. */
  if (GObject *target = tvx_validate_monitor_get_target (monitor)) {
    GQuark key = tvx::validate::validate_monitor_key ();
    // After a successful setup the monitor takes the slot even if it was filled. After a failed
    // one it takes the slot only if empty. The data is stored without a destroy function or a
    // reference, so the target does not keep its monitor alive.
    if (set_up || !g_object_get_qdata (target, key))
      g_object_set_qdata (target, key, monitor);
    g_object_unref (target);
  }
}

static void
tvx_validate_monitor_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  TvxValidateMonitor *monitor = TVX_VALIDATE_MONITOR (object);
  switch (prop_id) {
  case PROP_OBJECT: {
    GObject *target = G_OBJECT (g_value_get_object (value));
    // A weak reference: monitoring does not prolong the target's life, and a null value simply
    // leaves the monitor without a target.
    g_weak_ref_set (&monitor->target, target);
    // The reporter name is taken from the target once, at construction, and does not follow a
    // later renaming. Targets that are not framework objects give no name.
    if (target && TVX_IS_OBJECT (target))
      tvx_validate_reporter_set_name (TVX_VALIDATE_REPORTER (monitor), tvx_object_get_name (TVX_OBJECT (target)));
    break;
  }
  case PROP_PIPELINE:
    // Also runs during construction with the null default when the caller gave no pipeline.
    g_weak_ref_set (&monitor->pipeline, g_value_get_object (value));
    break;
  case PROP_RUNNER:
    tvx_validate_reporter_set_runner (TVX_VALIDATE_REPORTER (monitor),
                                      static_cast<TvxValidateRunner *> (g_value_get_object (value)));
    break;
  case PROP_VALIDATE_PARENT:
    // Stored without a reference, so the parent monitor must outlive this one or at least every
    // use of this pointer.
    monitor->parent = static_cast<TvxValidateMonitor *> (g_value_get_object (value));
    break;
  case PROP_VERBOSITY: {
    auto verbosity = static_cast<TvxValidateVerbosityFlags> (g_value_get_flags (value));
    // The property is declared with explicit notification, so GObject emits nothing by itself;
    // comparing first means listeners hear only about real changes.
    if (monitor->verbosity != verbosity) {
      monitor->verbosity = verbosity;
      g_object_notify_by_pspec (object, pspec);
    }
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

static void
tvx_validate_monitor_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  TvxValidateMonitor *monitor = TVX_VALIDATE_MONITOR (object);
  switch (prop_id) {
  case PROP_OBJECT:
    // The getter returns an owned reference and g_value_take_object adopts it. Using
    // g_value_set_object here would leak one reference per read.
    g_value_take_object (value, tvx_validate_monitor_get_target (monitor));
    break;
  case PROP_PIPELINE:
    g_value_take_object (value, tvx_validate_monitor_get_pipeline (monitor));
    break;
  case PROP_RUNNER:
    g_value_take_object (value, tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (monitor)));
    break;
  case PROP_VALIDATE_PARENT:
    // The parent pointer is borrowed, so the value takes its own reference, unlike the three cases
    // above.
    g_value_set_object (value, monitor->parent);
    break;
  case PROP_VERBOSITY:
    g_value_set_flags (value, monitor->verbosity);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

static void
tvx_validate_monitor_dispose (GObject *object)
{
  TvxValidateMonitor *monitor = TVX_VALIDATE_MONITOR (object);
  // Dispose may run more than once on a GObject, so each step here leaves a state in which
  // repeating it does nothing.
  TVX_VALIDATE_MONITOR_OVERRIDES_LOCK (monitor);
  // Frees only the list links. The overrides are not owned, so no reference is dropped.
  g_queue_clear (&monitor->overrides);
  priv_of (monitor)->has_overrides.store (false, std::memory_order_release);
  TVX_VALIDATE_MONITOR_OVERRIDES_UNLOCK (monitor);
  /* A target that outlives its monitor must not keep pointing at it; a
   * target that has taken another monitor since keeps that one. */
  if (GObject *target = tvx_validate_monitor_get_target (monitor)) {
    // Compare and swap: the slot is cleared only if it still holds this monitor, in one atomic
    // step, so a newer monitor cannot be erased between test and write.
    g_object_replace_qdata (target, tvx::validate::validate_monitor_key (), monitor, nullptr, nullptr, nullptr);
    g_object_unref (target);
  }
  g_weak_ref_set (&monitor->target, nullptr);
  g_weak_ref_set (&monitor->pipeline, nullptr);
  g_clear_object (&monitor->media_descriptor);
  G_OBJECT_CLASS (tvx_validate_monitor_parent_class)->dispose (object);
}

static void
tvx_validate_monitor_finalize (GObject *object)
{
  TvxValidateMonitor *monitor = TVX_VALIDATE_MONITOR (object);
  // Setting null drops the name stored when the target was set.
  tvx_validate_reporter_set_name (TVX_VALIDATE_REPORTER (monitor), nullptr);
  // Locks and weak references are cleared here and not in dispose, because methods can still be
  // called on a disposed object until its last reference goes.
  g_weak_ref_clear (&monitor->target);
  g_weak_ref_clear (&monitor->pipeline);
  g_mutex_clear (&monitor->mutex);
  g_mutex_clear (&monitor->overrides_mutex);
  G_OBJECT_CLASS (tvx_validate_monitor_parent_class)->finalize (object);
}

static void
tvx_validate_monitor_class_init (TvxValidateMonitorClass *klass)
{
  ensure_debug ();
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->constructed = tvx_validate_monitor_constructed;
  gobject_class->set_property = tvx_validate_monitor_set_property;
  gobject_class->get_property = tvx_validate_monitor_get_property;
  gobject_class->dispose = tvx_validate_monitor_dispose;
  gobject_class->finalize = tvx_validate_monitor_finalize;
  klass->setup = base_setup;

  constexpr auto rw = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  // Construct-only: the target and the parent are fixed for the monitor's life, as the name and
  // level derived from them are computed only once.
  props[PROP_OBJECT] = g_param_spec_object ("object", "Object", "The object to be monitored", G_TYPE_OBJECT,
                                            GParamFlags (rw | G_PARAM_CONSTRUCT_ONLY));
  props[PROP_PIPELINE] = g_param_spec_object ("pipeline", "Pipeline", "The pipeline in which themonitored object is",
                                              TVX_TYPE_PIPELINE, GParamFlags (rw | G_PARAM_CONSTRUCT));
  props[PROP_VALIDATE_PARENT] = g_param_spec_object (
      "validate-parent", "VALIDATE parent monitor", "The Validate monitor that is the parent of this one",
      TVX_TYPE_VALIDATE_MONITOR, GParamFlags (rw | G_PARAM_CONSTRUCT_ONLY));
  props[PROP_VERBOSITY] = g_param_spec_flags ("verbosity", "Verbosity", "The verbosity of TvxValidate on the monitor",
                                              TVX_TYPE_VALIDATE_VERBOSITY_FLAGS, TVX_VALIDATE_VERBOSITY_POSITION,
                                              GParamFlags (rw | G_PARAM_EXPLICIT_NOTIFY));
  g_object_class_install_property (gobject_class, PROP_OBJECT, props[PROP_OBJECT]);
  g_object_class_install_property (gobject_class, PROP_PIPELINE, props[PROP_PIPELINE]);
  g_object_class_install_property (gobject_class, PROP_VALIDATE_PARENT, props[PROP_VALIDATE_PARENT]);
  g_object_class_install_property (gobject_class, PROP_VERBOSITY, props[PROP_VERBOSITY]);
  // The specification comes from the reporter module, so only the id is defined here and props has
  // no entry for it.
  g_object_class_install_property (gobject_class, PROP_RUNNER, tvx::validate::reporter_runner_param_spec ());
}

static void
tvx_validate_monitor_init (TvxValidateMonitor *monitor)
{
  // GObject hands out zeroed memory and runs no C++ constructors, so the atomic member is
  // constructed in place. It has a trivial destructor, which is why finalize needs no matching
  // call.
  new (priv_of (monitor)) TvxValidateMonitorPrivate ();
  // Runs before any property is set, so the weak references and locks are ready when the construct
  // properties arrive.
  g_weak_ref_init (&monitor->target, nullptr);
  g_weak_ref_init (&monitor->pipeline, nullptr);
  g_mutex_init (&monitor->mutex);
  g_mutex_init (&monitor->overrides_mutex);
  g_queue_init (&monitor->overrides);
  monitor->verbosity = TVX_VALIDATE_VERBOSITY_POSITION;
  tvx_validate_reporter_init (TVX_VALIDATE_REPORTER (monitor), nullptr);
}

/* ---- functions ---- */

/**
 * tvx_validate_get_monitor:
 * Returns: (transfer none) (nullable)
 */
TvxValidateMonitor *
tvx_validate_get_monitor (GObject *object) noexcept
{
  g_return_val_if_fail (G_IS_OBJECT (object), nullptr);
  // The pointer comes without a reference. A caller that keeps it must take one while the monitor
  // is known to be alive.
  return static_cast<TvxValidateMonitor *> (g_object_get_qdata (object, tvx::validate::validate_monitor_key ()));
}

/**
 * tvx_validate_monitor_get_target:
 * Returns: (transfer full) (nullable)
 */
GObject *
tvx_validate_monitor_get_target (TvxValidateMonitor *monitor) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_MONITOR (monitor), nullptr);
  // Turns the weak reference into a strong one atomically: the caller gets either an object that
  // stays alive until released, or null once the target is gone.
  return G_OBJECT (g_weak_ref_get (&monitor->target));
}

/**
 * tvx_validate_monitor_get_pipeline:
 * Returns: (transfer full) (nullable)
 */
TvxPipeline *
tvx_validate_monitor_get_pipeline (TvxValidateMonitor *monitor) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_MONITOR (monitor), nullptr);
  return static_cast<TvxPipeline *> (g_weak_ref_get (&monitor->pipeline));
}

/**
 * tvx_validate_monitor_get_element:
 * Returns: (transfer none) (nullable)
 */
TvxElement *
tvx_validate_monitor_get_element (TvxValidateMonitor *monitor) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_MONITOR (monitor), nullptr);
  TvxValidateMonitorClass *klass = TVX_VALIDATE_MONITOR_GET_CLASS (monitor);
  // The base class sets no get_element, so a subclass that does not provide one yields null here.
  return klass->get_element ? klass->get_element (monitor) : nullptr;
}

gchar *
tvx_validate_monitor_get_element_name (TvxValidateMonitor *monitor) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_MONITOR (monitor), nullptr);
  TvxElement *element = tvx_validate_monitor_get_element (monitor);
  if (!element)
    return nullptr;
  gchar *name = tvx_object_get_name (TVX_OBJECT (element));
  // Releases the reference the class's get_element handed over, so an implementation must return
  // an owned element. The name is a separate string that the caller frees.
  tvx_object_unref (element);
  return name;
}

/**
 * tvx_validate_monitor_set_media_descriptor:
 * @media_descriptor: (nullable)
 */
void
tvx_validate_monitor_set_media_descriptor (TvxValidateMonitor *monitor,
                                           TvxValidateMediaDescriptor *media_descriptor) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_MONITOR (monitor));
  TVX_DEBUG_OBJECT (monitor, "Set media desc: %" TVX_PTR_FORMAT, media_descriptor);
  // The new descriptor is referenced before the old one is released; with the same descriptor
  // passed again, the opposite order could destroy it in between.
  if (media_descriptor)
    g_object_ref (media_descriptor);
  if (monitor->media_descriptor)
    g_object_unref (monitor->media_descriptor);
  monitor->media_descriptor = media_descriptor;
  TvxValidateMonitorClass *klass = TVX_VALIDATE_MONITOR_GET_CLASS (monitor);
  // Called after the field is updated, also for null, so a subclass can pass the change on to the
  // monitors below it.
  if (klass->set_media_descriptor)
    klass->set_media_descriptor (monitor, media_descriptor);
}

void
tvx_validate_monitor_attach_override (TvxValidateMonitor *monitor, TvxValidateOverride *override) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_MONITOR (monitor));
  g_return_if_fail (override != NULL);
  // The override decides first whether it suits this monitor. A refusal is only logged and leaves
  // both objects unchanged.
  if (!tvx_validate_override_can_attach (override, monitor)) {
    TVX_INFO_OBJECT (monitor, "Can not attach override %s",
                     tvx_validate_reporter_get_name (TVX_VALIDATE_REPORTER (override)));
    return;
  }
  tvx::RefPtr<TvxValidateRunner> runner (tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (monitor)));
  // Both runners are held by RefPtr, so each early return below releases them.
  tvx::RefPtr<TvxValidateRunner> mine (tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (override)));
  /* An override that already reports to another runner would file this
   * monitor's data elsewhere: it is refused, with an error in the log. */
  if (mine && runner && mine.get () != runner.get ()) {
    TVX_ERROR_OBJECT (monitor, "Override %s reports to another runner, not attached",
                      tvx_validate_reporter_get_name (TVX_VALIDATE_REPORTER (override)));
    return;
  }
  TVX_VALIDATE_MONITOR_OVERRIDES_LOCK (monitor);
  // An override without a runner adopts the monitor's. If neither side has one, it is attached all
  // the same and stays without a runner.
  if (!mine && runner)
    tvx_validate_reporter_set_runner (TVX_VALIDATE_REPORTER (override), runner.get ());
  // Added without a reference, so whoever owns the override must keep it alive while it is
  // attached. There is no check for duplicates: attaching it twice makes it run twice.
  g_queue_push_tail (&monitor->overrides, override);
  // Set after the push and before unlocking, so a reader that sees true and then takes the lock
  // finds the entry in the list.
  priv_of (monitor)->has_overrides.store (true, std::memory_order_release);
  TVX_VALIDATE_MONITOR_OVERRIDES_UNLOCK (monitor);
  // Called after unlocking, so the override may use this monitor's overrides, even attach another,
  // without deadlocking.
  tvx_validate_override_attached (override);
}

void
tvx_validate_monitor_lock (TvxValidateMonitor *monitor) noexcept
{
  // Logged before blocking: a thread stuck on this lock shows this line without the matching
  // "Acquired lock". The mutex is not recursive, so taking it twice on one thread hangs.
  TVX_TRACE_OBJECT (monitor, "About to lock %p", &monitor->mutex);
  g_mutex_lock (&monitor->mutex);
  TVX_TRACE_OBJECT (monitor, "Acquired lock %p", &monitor->mutex);
}

void
tvx_validate_monitor_unlock (TvxValidateMonitor *monitor) noexcept
{
  TVX_TRACE_OBJECT (monitor, "About to unlock %p", &monitor->mutex);
  // Must be called by the thread that took the lock, as GMutex requires.
  g_mutex_unlock (&monitor->mutex);
  TVX_TRACE_OBJECT (monitor, "unlocked %p", &monitor->mutex);
}
