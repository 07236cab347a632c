/* The element monitor: wraps every pad of its element in a pad monitor (the
 * pads present at setup and those added later), classifies the element for
 * the pad checks from its "klass" metadata, and applies the "set-property"
 * entries of the "core" configuration to it. */
#include "tvx-validate-monitor-private.hh"

#include <tvx/base/tvx-base-sink.h>
#include <tvx/tvx-bin.h>
#include <tvx/tvx-debug.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-info.h>
#include <tvx/tvx-iterator.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-value.h>
#include <tvx/validate/tvx-validate-monitor-factory.h>
#include <tvx/validate/tvx-validate-utils.h>
#include <tvx/validate/validate.h>

namespace {

// Stays NULL until ensure_debug runs. TVX_CAT_DEFAULT points the debug macros below at it.
TvxDebugCategory *element_monitor_debug = nullptr;
#define TVX_CAT_DEFAULT element_monitor_debug

// Runs from class_init, so the category exists before an instance logs or wrap_pad tests its
// level. The g_once guard makes a second call do nothing, even from another thread.
void
ensure_debug () noexcept
{
  static gsize once = 0;
  if (g_once_init_enter (&once)) {
    TVX_DEBUG_CATEGORY_INIT (element_monitor_debug, "tvxvalidateelementmonitor", 0, "Tvx validate element monitors");
    g_once_init_leave (&once, 1);
  }
}

} // namespace

G_DEFINE_TYPE (TvxValidateElementMonitor, tvx_validate_element_monitor, TVX_TYPE_VALIDATE_MONITOR)

namespace {

/* Calls func on every pad of element, starting over when the pads change
 * during the walk. */
void
foreach_pad (TvxElement *element, void (*func) (TvxPad *, gpointer), gpointer data) noexcept
{
  // The walk can hand the same pad to func twice, because a resync begins again at the first pad.
  // Every func passed here must therefore bear repeated calls for one pad.
  TvxIterator *it = tvx_element_iterate_pads (element);
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done) {
    switch (tvx_iterator_next (it, &item)) {
    case TVX_ITERATOR_OK:
      func (TVX_PAD (g_value_get_object (&item)), data);
      // Drops the value's hold on the pad, so the walk keeps a pad only while func runs. A func
      // that needs it longer must take its own reference.
      g_value_reset (&item);
      break;
    case TVX_ITERATOR_RESYNC:
      /* the pads changed: start over; wrapping a pad twice finds its
       * monitor the second time */
      tvx_iterator_resync (it);
      break;
    // An iterator error ends the walk just like its normal end. Pads not reached by then are
    // skipped and the caller is not told.
    case TVX_ITERATOR_ERROR:
    case TVX_ITERATOR_DONE:
      done = true;
      break;
    }
  }
  g_value_unset (&item);
  tvx_iterator_free (it);
}


// Serves both the walk at setup and pad-added, with the element monitor as data. The reference
// returned by the factory ends up in pad_monitors, or is released when the list already holds that
// monitor.
void
wrap_pad (TvxPad *pad, gpointer data) noexcept
{
  auto *monitor = TVX_VALIDATE_ELEMENT_MONITOR (data);
  // Both names are allocated copies, so they are fetched only when the message would be printed.
  if (_TVX_DEBUG_LEVEL_ON (element_monitor_debug, TVX_LEVEL_DEBUG)) {
    tvx::CharPtr element_name (tvx_validate_monitor_get_element_name (TVX_VALIDATE_MONITOR (monitor)));
    tvx::CharPtr pad_name (tvx_object_get_name (TVX_OBJECT (pad)));
    TVX_DEBUG_OBJECT (monitor, "Wrapping pad %s:%s", tvx::str_or_null (element_name.get ()),
                      tvx::str_or_null (pad_name.get ()));
  }
  tvx::RefPtr<TvxValidateRunner> runner (tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (monitor)));
  TvxValidateMonitor *pad_monitor
      = tvx_validate_monitor_factory_create (TVX_OBJECT (pad), runner.get (), TVX_VALIDATE_MONITOR (monitor));
  g_return_if_fail (pad_monitor != NULL);

  // The search and the insertion share one lock, so two calls for the same pad cannot both add its
  // monitor. The factory call stays outside the lock, which guards only the list.
  TVX_VALIDATE_MONITOR_LOCK (monitor);
  if (g_list_find (monitor->pad_monitors, pad_monitor))
    g_object_unref (pad_monitor); /* met again after a resync */
  else
    monitor->pad_monitors = g_list_prepend (monitor->pad_monitors, pad_monitor);
  TVX_VALIDATE_MONITOR_UNLOCK (monitor);
}

void
pad_added_cb (TvxElement *element, TvxPad *pad, TvxValidateElementMonitor *monitor) noexcept
{
  // Holds a reference to the target until the callback returns; the check below compares it with
  // the element that emitted the signal.
  tvx::RefPtr<GObject> owned (tvx_validate_monitor_get_target (TVX_VALIDATE_MONITOR (monitor)));
  /* named so that a failed check reads as the condition it states */
  auto *target = reinterpret_cast<TvxObject *> (owned.get ());
  g_return_if_fail (target == (TvxObject *) element);
  wrap_pad (pad, monitor);
}

// Looks for plain substrings in the klass metadata. The flags are independent:
// "Codec/Decoder/Video" sets only is_decoder, while a klass naming two of the words sets two
// flags. Without metadata these four keep the zero they got when the instance was allocated.
void
classify (TvxValidateElementMonitor *monitor, TvxElement *element) noexcept
{
  const char *klass = tvx_element_class_get_metadata (TVX_ELEMENT_GET_CLASS (element), TVX_ELEMENT_METADATA_KLASS);
  if (klass) {
    monitor->is_decoder = strstr (klass, "Decoder") != nullptr;
    monitor->is_encoder = strstr (klass, "Encoder") != nullptr;
    monitor->is_demuxer = strstr (klass, "Demuxer") != nullptr;
    monitor->is_converter = strstr (klass, "Converter") != nullptr;
  } else {
    TVX_ERROR_OBJECT (element, "no klassname");
  }
  // Decided by type instead of metadata, so it is set even when the klass is missing.
  monitor->is_sink = TVX_IS_BASE_SINK (element);
}

/* The "set-property" entries of the "core" configuration: every entry whose
 * class test passes is applied to every element that has the property. */
void
set_config_properties (TvxValidateElementMonitor *monitor, TvxElement *element) noexcept
{
  // Entries are applied in list order, so when two of them set the same property the later one is
  // applied last.
  for (GList *l = tvx_validate_plugin_get_config (nullptr); l; l = l->next) {
    auto *s = static_cast<TvxStructure *> (l->data);
    if (g_strcmp0 (tvx_structure_get_string (s, "action"), "set-property") != 0)
      continue;
    // An entry without this field fits elements of every class.
    const char *klass = tvx_structure_get_string (s, "target-element-klass");
    if (klass && !tvx_validate_element_has_klass (element, klass))
      continue;
    const char *property = tvx_structure_get_string (s, "property-name");
    // Elements lacking the property are passed over silently, which lets one broad entry cover
    // elements of many kinds.
    if (!property || !g_object_class_find_property (G_OBJECT_GET_CLASS (element), property))
      continue;
    const GValue *value = tvx_structure_get_value (s, "property-value");
    if (!value)
      continue;
    // The serialized text is only for the printed message; the property is set from the original
    // value.
    tvx::CharPtr text (tvx_value_serialize (value));
    tvx_validate_printf (monitor, "Setting %s to %s", property, tvx::str_or_null (text.get ()));
    tvx_validate_object_set_property (TVX_VALIDATE_REPORTER (monitor), G_OBJECT (element), property, value, FALSE);
  }
}

// Every refusal comes before the signal is connected, so a FALSE return leaves pad_added_id at 0
// and dispose finds nothing to disconnect.
gboolean
element_monitor_setup (TvxValidateMonitor *base) noexcept
{
  auto *monitor = TVX_VALIDATE_ELEMENT_MONITOR (base);
  tvx::RefPtr<GObject> target (tvx_validate_monitor_get_target (base));
  if (!target || !TVX_IS_ELEMENT (target.get ())) {
    TVX_WARNING_OBJECT (monitor, "Trying to create element monitor with other type of object");
    return FALSE;
  }
  TvxElement *element = TVX_ELEMENT (target.get ());
  TVX_DEBUG_OBJECT (monitor, "Setting up monitor for element %" TVX_PTR_FORMAT, element);
  if (tvx_validate_get_monitor (G_OBJECT (element))) {
    TVX_DEBUG_OBJECT (monitor, "Pad already has a validate-monitor associated");
    return FALSE;
  }
  // Bins are left unclassified, so all their flags, is_sink included, stay FALSE.
  if (!TVX_IS_BIN (element))
    classify (monitor, element);

  // Connected before the walk so that a pad added between the two steps is not missed. A pad met
  // by both is sorted out by the list search in wrap_pad.
  monitor->pad_added_id = g_signal_connect (element, "pad-added", G_CALLBACK (pad_added_cb), monitor);
  foreach_pad (element, wrap_pad, monitor);
  // Runs with the handler already connected, so pads that appear because of a property change are
  // wrapped through pad_added_cb.
  set_config_properties (monitor, element);
  return TRUE;
}

// The caller owns the returned reference. NULL means that the target is gone or is not an element;
// in the second case the reference just taken is given back here.
TvxElement *
element_monitor_get_element (TvxValidateMonitor *monitor) noexcept
{
  GObject *target = tvx_validate_monitor_get_target (monitor);
  if (target && !TVX_IS_ELEMENT (target)) {
    g_object_unref (target);
    return nullptr;
  }
  return TVX_ELEMENT_CAST (target);
}

void
set_pad_media_descriptor (TvxPad *pad, gpointer data) noexcept
{
  // Pads without a monitor are skipped.
  if (TvxValidateMonitor *pad_monitor = tvx_validate_get_monitor (G_OBJECT (pad)))
    tvx_validate_monitor_set_media_descriptor (pad_monitor, static_cast<TvxValidateMediaDescriptor *> (data));
}

void
element_monitor_set_media_descriptor (TvxValidateMonitor *monitor,
                                      TvxValidateMediaDescriptor *media_descriptor) noexcept
{
  tvx::RefPtr<TvxElement> element (element_monitor_get_element (monitor));
  if (element)
    foreach_pad (element.get (), set_pad_media_descriptor, media_descriptor);
}

} // namespace

// GObject may run dispose more than once, so the handler id is cleared and the list detached on
// the first pass, leaving nothing for a second.
static void
tvx_validate_element_monitor_dispose (GObject *object)
{
  auto *monitor = TVX_VALIDATE_ELEMENT_MONITOR (object);
  if (monitor->pad_added_id) {
    // When the target is already gone its signal handlers went with it, so only the id needs
    // clearing.
    tvx::RefPtr<GObject> target (tvx_validate_monitor_get_target (TVX_VALIDATE_MONITOR (monitor)));
    if (target)
      g_signal_handler_disconnect (target.get (), monitor->pad_added_id);
    monitor->pad_added_id = 0;
  }
  TVX_VALIDATE_MONITOR_LOCK (monitor);
  // The list is detached under the lock and emptied outside it, so purging and unreferencing,
  // which may run other code, never happen with the lock held.
  GList *pad_monitors = monitor->pad_monitors;
  monitor->pad_monitors = nullptr;
  TVX_VALIDATE_MONITOR_UNLOCK (monitor);
  for (GList *l = pad_monitors; l; l = l->next) {
    // Done before the unref, while the list's reference still keeps the pad monitor alive.
    tvx_validate_reporter_purge_reports (TVX_VALIDATE_REPORTER (l->data));
    g_object_unref (l->data);
  }
  g_list_free (pad_monitors);
  // Chained last because the steps above still need the target and the lock held by the parent
  // class.
  G_OBJECT_CLASS (tvx_validate_element_monitor_parent_class)->dispose (object);
}

static void
tvx_validate_element_monitor_class_init (TvxValidateElementMonitorClass *klass)
{
  ensure_debug ();
  G_OBJECT_CLASS (klass)->dispose = tvx_validate_element_monitor_dispose;
  TvxValidateMonitorClass *monitor_class = TVX_VALIDATE_MONITOR_CLASS (klass);
  monitor_class->setup = element_monitor_setup;
  monitor_class->get_element = element_monitor_get_element;
  monitor_class->set_media_descriptor = element_monitor_set_media_descriptor;
}

static void
tvx_validate_element_monitor_init (TvxValidateElementMonitor *)
{
}

/**
 * tvx_validate_element_monitor_new:
 * @parent: (nullable)
 *
 * Returns: (transfer full)
 */
TvxValidateElementMonitor *
tvx_validate_element_monitor_new (TvxElement *element, TvxValidateRunner *runner, TvxValidateMonitor *parent) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), nullptr);
  g_return_val_if_fail (runner != NULL, nullptr);
  // g_object_ref_sink turns a floating reference into one the caller owns.
  return TVX_VALIDATE_ELEMENT_MONITOR (g_object_ref_sink (g_object_new (
      TVX_TYPE_VALIDATE_ELEMENT_MONITOR, "object", element, "validate-runner", runner, "validate-parent", parent, nullptr)));
}
