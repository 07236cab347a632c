/* The bin monitor: an element monitor that also wraps every child element of
 * its bin in a monitor of its own (the children present at setup and those
 * added later), tells its overrides about new children, passes media
 * descriptors and its verbosity down the tree, and holds the scenario that
 * drives the pipeline. */
#include "tvx-validate-monitor-private.hh"

#include <tvx/tvx-debug.h>
#include <tvx/tvx-info.h>
#include <tvx/tvx-iterator.h>
#include <tvx/validate/tvx-validate-bin-monitor.h>
#include <tvx/validate/tvx-validate-monitor-factory.h>
#include <tvx/validate/tvx-validate-override.h>

#include <vector>

namespace {

TvxDebugCategory *bin_monitor_debug = nullptr;
#define TVX_CAT_DEFAULT bin_monitor_debug

void
ensure_debug () noexcept
{
  // Only the first thread to arrive gets inside; any other waits here until g_once_init_leave
  // stores a non-zero value, and later calls skip the block.
  static gsize once = 0;
  if (g_once_init_enter (&once)) {
    TVX_DEBUG_CATEGORY_INIT (bin_monitor_debug, "tvxvalidatebinmonitor", 0, "Tvx validate bin monitors");
    g_once_init_leave (&once, 1);
  }
}

enum { PROP_0, PROP_HANDLES_STATES, N_PROPS };
// Slot 0 stays null because GObject reserves property id 0; real properties start at index 1.
GParamSpec *props[N_PROPS];

} // namespace

G_DEFINE_TYPE (TvxValidateBinMonitor, tvx_validate_bin_monitor, TVX_TYPE_VALIDATE_ELEMENT_MONITOR)

namespace {

/* The child monitors, each with a reference, copied under the monitor lock
 * so that they can be worked on without it. */
std::vector<tvx::RefPtr<TvxValidateMonitor>>
copy_children (TvxValidateBinMonitor *monitor) noexcept
{
  std::vector<tvx::RefPtr<TvxValidateMonitor>> copy;
  TVX_VALIDATE_MONITOR_LOCK (monitor);
  // wrap_element prepends, so the copy runs from the newest child to the oldest.
  for (GList *l = monitor->element_monitors; l; l = l->next)
    copy.emplace_back (tvx::make_ref (TVX_VALIDATE_MONITOR (l->data)));
  TVX_VALIDATE_MONITOR_UNLOCK (monitor);
  return copy;
}

// Packs two arguments into the single gpointer an override callback receives. Both pointers are
// borrowed and the struct lives on wrap_element's stack, so a hook that keeps either object must
// take its own reference.
struct ElementAdded {
  TvxValidateMonitor *monitor;
  TvxElement *element;
};

void
call_element_added (TvxValidateOverride *override, gpointer data) noexcept
{
  auto *added = static_cast<ElementAdded *> (data);
  tvx_validate_override_element_added_handler (override, added->monitor, added->element);
}

// Reached both from the walk in bin_monitor_setup and from the "element-added" signal, so the same
// element can arrive twice; the list check at the end keeps one entry for it.
void
wrap_element (TvxValidateBinMonitor *monitor, TvxElement *element) noexcept
{
  TvxValidateMonitor *base = TVX_VALIDATE_MONITOR (monitor);
  tvx::CharPtr name (tvx_object_get_name (TVX_OBJECT (element)));
  TVX_DEBUG_OBJECT (monitor, "Wrapping element %s", tvx::str_or_null (name.get ()));

  tvx::RefPtr<TvxValidateRunner> runner (tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (monitor)));
  // The reference returned here is this function's to settle: it ends up in the list or is dropped
  // as a duplicate.
  TvxValidateMonitor *element_monitor = tvx_validate_monitor_factory_create (TVX_OBJECT (element), runner.get (), base);
  g_return_if_fail (element_monitor != NULL);

  // verbosity_changed_cb reaches only children already in the list, so a new child has to be given
  // the current value here.
  g_object_set (element_monitor, "verbosity", base->verbosity, nullptr);

  /* The hooks run on a copy of the attached overrides with no lock held: a
   * hook may report on this monitor, which takes the overrides lock. */
  ElementAdded added{ base, element };
  tvx::validate::monitor_foreach_override (base, call_element_added, &added);

  if (base->verbosity & TVX_VALIDATE_VERBOSITY_NEW_ELEMENTS)
    tvx_validate_printf (nullptr, "(element-added) %s added to %s\n", tvx::str_or_null (name.get ()),
                         tvx::str_or_null (tvx_validate_reporter_get_name (TVX_VALIDATE_REPORTER (monitor))));

  TVX_VALIDATE_MONITOR_LOCK (monitor);
  // The list holds exactly one reference per monitor, matching the single unref in dispose. If an
  // element is wrapped twice, the second pass finds the same pointer and gives back its extra
  // reference.
  if (g_list_find (monitor->element_monitors, element_monitor))
    g_object_unref (element_monitor); /* met again after a resync, or added while the children were walked */
  else
    monitor->element_monitors = g_list_prepend (monitor->element_monitors, element_monitor);
  TVX_VALIDATE_MONITOR_UNLOCK (monitor);
}

void
element_added_cb (TvxBin *bin, TvxElement *element, TvxValidateBinMonitor *monitor) noexcept
{
  tvx::RefPtr<GObject> owned (tvx_validate_monitor_get_target (TVX_VALIDATE_MONITOR (monitor)));
  /* named so that a failed check reads as the condition it states */
  GObject *target = owned.get ();
  // A target that is already gone gives null, which fails this comparison too, so nothing is
  // wrapped.
  g_return_if_fail (TVX_ELEMENT_CAST (target) == TVX_ELEMENT_CAST (bin));
  wrap_element (monitor, element);
}

void
element_removed_cb (TvxBin *, TvxElement *element, TvxValidateBinMonitor *monitor) noexcept
{
  /* the removed element's monitor stays until this monitor goes */
  if (!(TVX_VALIDATE_MONITOR (monitor)->verbosity & TVX_VALIDATE_VERBOSITY_NEW_ELEMENTS))
    return;
  tvx::CharPtr name (tvx_object_get_name (TVX_OBJECT (element)));
  tvx_validate_printf (nullptr, "(element-removed) %s removed from %s\n", tvx::str_or_null (name.get ()),
                       tvx::str_or_null (tvx_validate_reporter_get_name (TVX_VALIDATE_REPORTER (monitor))));
}

/* A verbosity set on a bin monitor reaches the whole tree below it. */
void
verbosity_changed_cb (TvxValidateBinMonitor *monitor, GParamSpec *, gpointer) noexcept
{
  auto verbosity = TVX_VALIDATE_MONITOR (monitor)->verbosity;
  // Setting the property on a child that is itself a bin monitor runs this handler again for that
  // child, which is how the value descends level by level. A child already at the value is
  // skipped, along with the walk below it.
  for (auto &child : copy_children (monitor))
    if (child->verbosity != verbosity)
      g_object_set (child.get (), "verbosity", verbosity, nullptr);
}

gboolean
bin_monitor_setup (TvxValidateMonitor *base) noexcept
{
  auto *monitor = TVX_VALIDATE_BIN_MONITOR (base);
  tvx::RefPtr<GObject> target (tvx_validate_monitor_get_target (base));
  if (!target || !TVX_IS_BIN (target.get ())) {
    TVX_WARNING_OBJECT (monitor, "Trying to create bin monitor with other type of object");
    return FALSE;
  }
  TvxBin *bin = TVX_BIN (target.get ());
  TVX_DEBUG_OBJECT (monitor, "Setting up monitor for bin %" TVX_PTR_FORMAT, bin);
  // Both checks come before any signal is connected, so a refused setup leaves no handlers on the
  // bin.
  if (tvx_validate_get_monitor (G_OBJECT (bin))) {
    TVX_DEBUG_OBJECT (monitor, "Bin already has a validate-monitor associated");
    return FALSE;
  }

  // Connected before the walk below, so an element added meanwhile is not missed; at worst it is
  // seen by both paths. The handlers hold a plain pointer to the monitor, so the ids are kept for
  // dispose to disconnect them.
  monitor->element_added_id = g_signal_connect (bin, "element-added", G_CALLBACK (element_added_cb), monitor);
  monitor->element_removed_id = g_signal_connect (bin, "element-removed", G_CALLBACK (element_removed_cb), monitor);
  g_signal_connect (monitor, "notify::verbosity", G_CALLBACK (verbosity_changed_cb), nullptr);

  TvxIterator *it = tvx_bin_iterate_elements (bin);
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done) {
    switch (tvx_iterator_next (it, &item)) {
    case TVX_ITERATOR_OK:
      wrap_element (monitor, TVX_ELEMENT (g_value_get_object (&item)));
      // Drops the value's hold on the element but keeps its type, ready for the next item.
      g_value_reset (&item);
      break;
    // The bin changed during the walk, so it starts again. If a was wrapped and c is then added, a
    // comes round a second time and wrap_element discards the duplicate.
    case TVX_ITERATOR_RESYNC:
      tvx_iterator_resync (it);
      break;
    // An error ends the walk just as the normal end does: children wrapped so far are kept and
    // setup carries on.
    case TVX_ITERATOR_ERROR:
    case TVX_ITERATOR_DONE:
      done = true;
      break;
    }
  }
  g_value_unset (&item);
  tvx_iterator_free (it);

  // The parent class runs last, and its result decides whether setup succeeded.
  return TVX_VALIDATE_MONITOR_CLASS (tvx_validate_bin_monitor_parent_class)->setup (base);
}

void
bin_monitor_set_media_descriptor (TvxValidateMonitor *base, TvxValidateMediaDescriptor *media_descriptor) noexcept
{
  // Children come before this monitor, and nested bin monitors do the same, so for a bin holding a
  // bin holding an element, the innermost monitor gets the descriptor first.
  for (auto &child : copy_children (TVX_VALIDATE_BIN_MONITOR (base)))
    tvx_validate_monitor_set_media_descriptor (child.get (), media_descriptor);
  TVX_VALIDATE_MONITOR_CLASS (tvx_validate_bin_monitor_parent_class)->set_media_descriptor (base, media_descriptor);
}

} // namespace

static void
tvx_validate_bin_monitor_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  auto *monitor = TVX_VALIDATE_BIN_MONITOR (object);
  switch (prop_id) {
  case PROP_HANDLES_STATES: {
    gboolean handles = FALSE;
    tvx::RefPtr<TvxValidateScenario> scenario (tvx_validate_bin_monitor_get_scenario (monitor));
    const tvx::validate::MonitorHooks *hooks = tvx::validate::monitor_hooks ();
    // Without a scenario, a hooks table or this particular hook, the property reads FALSE.
    if (scenario && hooks && hooks->scenario_handles_states)
      handles = hooks->scenario_handles_states (scenario.get ());
    g_value_set_boolean (value, handles);
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

// GObject may run dispose more than once, so each step clears its field before or after releasing
// it, and a second run finds nothing left to do.
static void
tvx_validate_bin_monitor_dispose (GObject *object)
{
  auto *monitor = TVX_VALIDATE_BIN_MONITOR (object);
  {
    // Disconnecting comes first so that no new child arrives during teardown. If the bin is gone
    // its handlers went with it, and only the ids are reset. The inner block releases the target
    // before the rest runs.
    tvx::RefPtr<GObject> target (tvx_validate_monitor_get_target (TVX_VALIDATE_MONITOR (monitor)));
    if (target && monitor->element_added_id)
      g_signal_handler_disconnect (target.get (), monitor->element_added_id);
    if (target && monitor->element_removed_id)
      g_signal_handler_disconnect (target.get (), monitor->element_removed_id);
    monitor->element_added_id = 0;
    monitor->element_removed_id = 0;
  }
  if (TvxValidateScenario *scenario = monitor->scenario) {
    // Cleared before the unref, so code run by that release no longer finds the scenario here.
    monitor->scenario = nullptr;
    if (TVX_IS_VALIDATE_REPORTER (scenario))
      tvx_validate_reporter_purge_reports (TVX_VALIDATE_REPORTER (scenario));
    g_object_unref (scenario);
  }
  TVX_VALIDATE_MONITOR_LOCK (monitor);
  // The list is detached under the lock and released outside it, because dropping a last reference
  // runs the child's own dispose.
  GList *children = monitor->element_monitors;
  monitor->element_monitors = nullptr;
  TVX_VALIDATE_MONITOR_UNLOCK (monitor);
  for (GList *l = children; l; l = l->next) {
    tvx_validate_reporter_purge_reports (TVX_VALIDATE_REPORTER (l->data));
    g_object_unref (l->data);
  }
  // Frees only the list nodes; the references were dropped in the loop.
  g_list_free (children);
  // Chained last, since the steps above still use the target and lock that come from the parent
  // class.
  G_OBJECT_CLASS (tvx_validate_bin_monitor_parent_class)->dispose (object);
}

static void
tvx_validate_bin_monitor_class_init (TvxValidateBinMonitorClass *klass)
{
  // Class initialisation precedes any instance, so the debug category exists before the first log
  // call.
  ensure_debug ();
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->get_property = tvx_validate_bin_monitor_get_property;
  gobject_class->dispose = tvx_validate_bin_monitor_dispose;
  TvxValidateMonitorClass *monitor_class = TVX_VALIDATE_MONITOR_CLASS (klass);
  monitor_class->setup = bin_monitor_setup;
  monitor_class->set_media_descriptor = bin_monitor_set_media_descriptor;

  props[PROP_HANDLES_STATES] = g_param_spec_boolean (
      "handles-states", "Handles state",
      "True if the application should not set handle the first state change  False if it is application "
      "responsibility",
      FALSE, GParamFlags (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties (gobject_class, N_PROPS, props);
}

// Nothing to set: GObject zero-fills instances, so the list, the scenario and the handler ids
// start out empty, as dispose expects.
static void
tvx_validate_bin_monitor_init (TvxValidateBinMonitor *)
{
}

/**
 * tvx_validate_bin_monitor_new:
 * @parent: (nullable)
 *
 * Returns: (transfer full)
 */
TvxValidateBinMonitor *
tvx_validate_bin_monitor_new (TvxBin *bin, TvxValidateRunner *runner, TvxValidateMonitor *parent) noexcept
{
  g_return_val_if_fail (TVX_IS_BIN (bin), nullptr);
  g_return_val_if_fail (runner != NULL, nullptr);
  // Sinking turns a floating reference into one the caller owns. The final nullptr ends the
  // property list; a null parent before it is passed as a value.
  return TVX_VALIDATE_BIN_MONITOR (g_object_ref_sink (g_object_new (
      TVX_TYPE_VALIDATE_BIN_MONITOR, "object", bin, "validate-runner", runner, "validate-parent", parent, nullptr)));
}

/**
 * tvx_validate_bin_monitor_get_scenario:
 * Returns: (transfer full) (nullable): the scenario running on the bin
 */
TvxValidateScenario *
tvx_validate_bin_monitor_get_scenario (TvxValidateBinMonitor *monitor) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_BIN_MONITOR (monitor), nullptr);
  TVX_VALIDATE_MONITOR_LOCK (monitor);
  // The reference is taken while the lock is held, and the caller must release it, as the property
  // getter does through RefPtr.
  auto *scenario = monitor->scenario ? static_cast<TvxValidateScenario *> (g_object_ref (monitor->scenario)) : nullptr;
  TVX_VALIDATE_MONITOR_UNLOCK (monitor);
  return scenario;
}
