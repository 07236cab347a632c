/* Overrides: objects that ride along with monitors. An override maps issue
 * ids to the severity their reports get on the monitors it is attached to,
 * and may be called back with the data those monitors see. */
#include "tvx-validate-monitor-private.hh"

#include <tvx/validate/tvx-validate-override.h>

// Holds a table of severity changes and a set of optional callbacks, and forwards data to those
// callbacks. A creator makes an override, fills in severities and handlers, and hands it on;
// afterwards the forwarding functions and the severity lookup are driven from outside with a
// monitor's data or an issue id. The two attach functions dispatch to the class, so subclasses can
// choose their monitors. Nothing here takes a lock, so setup has to be finished before other
// threads use the object.
struct _TvxValidateOverridePrivate {
  /* issue id (quark) -> TvxValidateReportLevel; filled before the override
   * is registered, read from streaming threads afterwards */
  GHashTable *level_override;
};

namespace {

// GObject reserves property id 0, so real properties start at 1 with PROP_RUNNER.
enum { PROP_0, PROP_RUNNER, N_PROPS };

} // namespace

// The null interface initialiser leaves the reporter methods at the interface's defaults. The
// runner property still has to be claimed in class_init.
G_DEFINE_TYPE_WITH_CODE (TvxValidateOverride, tvx_validate_override, TVX_TYPE_OBJECT,
                         G_ADD_PRIVATE (TvxValidateOverride)
                         G_IMPLEMENT_INTERFACE (TVX_TYPE_VALIDATE_REPORTER, nullptr))

static void
tvx_validate_override_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  switch (prop_id) {
  case PROP_RUNNER:
    // g_value_get_object only lends the runner; the reference stays with the GValue.
    tvx_validate_reporter_set_runner (TVX_VALIDATE_REPORTER (object),
                                      static_cast<TvxValidateRunner *> (g_value_get_object (value)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

static void
tvx_validate_override_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  switch (prop_id) {
  case PROP_RUNNER:
    // g_value_take_object passes the getter's reference on to the value, which drops it when
    // unset. Using g_value_set_object here would add a second reference and leak the first.
    g_value_take_object (value, tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (object)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

// Undoes init, chaining up last because the reporter call still needs an intact instance. The
// table has no destroy functions: its keys and values are integers packed into pointers, so there
// is nothing to free per entry.
static void
tvx_validate_override_finalize (GObject *object)
{
  auto *override = TVX_VALIDATE_OVERRIDE (object);
  g_hash_table_unref (override->priv->level_override);
  tvx_validate_reporter_set_name (TVX_VALIDATE_REPORTER (override), nullptr);
  G_OBJECT_CLASS (tvx_validate_override_parent_class)->finalize (object);
}

static void
tvx_validate_override_class_init (TvxValidateOverrideClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = tvx_validate_override_set_property;
  gobject_class->get_property = tvx_validate_override_get_property;
  gobject_class->finalize = tvx_validate_override_finalize;
  g_object_class_install_property (gobject_class, PROP_RUNNER, tvx::validate::reporter_runner_param_spec ());
}

// GObject zero-fills the instance, so the handler fields start out NULL and only the table and the
// reporter side need setting up. Direct hashing fits because the quark itself is the key, not
// something it points to.
static void
tvx_validate_override_init (TvxValidateOverride *override)
{
  override->priv = static_cast<TvxValidateOverridePrivate *> (tvx_validate_override_get_instance_private (override));
  override->priv->level_override = g_hash_table_new (g_direct_hash, g_direct_equal);
  tvx_validate_reporter_init (TVX_VALIDATE_REPORTER (override), nullptr);
}

/**
 * tvx_validate_override_new:
 * Returns: (transfer full): an override with no hooks, no severity changes
 * and no runner; not floating
 */
TvxValidateOverride *
tvx_validate_override_new (void) noexcept
{
  // Sinking turns a floating reference into the caller's own without raising the count.
  return TVX_VALIDATE_OVERRIDE (g_object_ref_sink (g_object_new (TVX_TYPE_VALIDATE_OVERRIDE, nullptr)));
}

// Stores the level for one issue id; a second call for the same id replaces the first. There is no
// removal, so passing the usual level pins it rather than deleting the entry.
void
tvx_validate_override_change_severity (TvxValidateOverride *override, TvxValidateIssueId issue_id,
                                       TvxValidateReportLevel new_level) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_OVERRIDE (override));
  g_hash_table_insert (override->priv->level_override, GUINT_TO_POINTER (issue_id), GINT_TO_POINTER (new_level));
}

TvxValidateReportLevel
tvx_validate_override_get_severity (TvxValidateOverride *override, TvxValidateIssueId issue_id,
                                    TvxValidateReportLevel default_level) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_OVERRIDE (override), default_level);
  gpointer level = nullptr;
  // A plain lookup returns NULL both for a missing id and for a stored level of 0. The extended
  // lookup tells them apart, so a level of 0 is returned as such and only a missing id gets
  // default_level.
  if (g_hash_table_lookup_extended (override->priv->level_override, GUINT_TO_POINTER (issue_id), nullptr, &level))
    return static_cast<TvxValidateReportLevel> (GPOINTER_TO_INT (level));
  return default_level;
}

// Generates a setter and a forwarder per hook: kind buffer_handler gives
// tvx_validate_override_set_buffer_handler and tvx_validate_override_buffer_handler. An unset hook
// makes the forwarder a no-op, and setting NULL switches a hook off again. The argument is passed
// on with no reference added.
#define DEFINE_HANDLER(kind, Type, field, Arg, arg)                                                          \
  void tvx_validate_override_set_##kind (TvxValidateOverride *override, Type handler) noexcept             \
  {                                                                                                        \
    g_return_if_fail (TVX_IS_VALIDATE_OVERRIDE (override));                                                \
    override->field = handler;                                                                             \
  }                                                                                                        \
  void tvx_validate_override_##kind (TvxValidateOverride *override, TvxValidateMonitor *monitor, Arg arg) noexcept \
  {                                                                                                        \
    g_return_if_fail (TVX_IS_VALIDATE_OVERRIDE (override));                                                \
    if (override->field)                                                                                   \
      override->field (override, monitor, arg);                                                            \
  }

/**
 * tvx_validate_override_set_buffer_handler:
 * @handler: (scope forever): kept for the override's life
 */
/**
 * tvx_validate_override_set_event_handler:
 * @handler: (scope forever): kept for the override's life
 */
/**
 * tvx_validate_override_set_query_handler:
 * @handler: (scope forever): kept for the override's life
 */
/**
 * tvx_validate_override_set_buffer_probe_handler:
 * @handler: (scope forever): kept for the override's life
 */
/**
 * tvx_validate_override_set_getcaps_handler:
 * @handler: (scope forever): kept for the override's life
 */
/**
 * tvx_validate_override_set_setcaps_handler:
 * @handler: (scope forever): kept for the override's life
 */
/**
 * tvx_validate_override_set_element_added_handler:
 * @handler: (scope forever): kept for the override's life
 */
DEFINE_HANDLER (buffer_handler, TvxValidateOverrideBufferHandler, buffer_handler, TvxBuffer *, buffer)
DEFINE_HANDLER (event_handler, TvxValidateOverrideEventHandler, event_handler, TvxEvent *, event)
DEFINE_HANDLER (query_handler, TvxValidateOverrideQueryHandler, query_handler, TvxQuery *, query)
DEFINE_HANDLER (buffer_probe_handler, TvxValidateOverrideBufferHandler, buffer_probe_handler, TvxBuffer *, buffer)
DEFINE_HANDLER (getcaps_handler, TvxValidateOverrideGetCapsHandler, getcaps_handler, TvxCaps *, caps)
DEFINE_HANDLER (setcaps_handler, TvxValidateOverrideSetCapsHandler, setcaps_handler, TvxCaps *, caps)
DEFINE_HANDLER (element_added_handler, TvxValidateOverrideElementAddedHandler, element_added_handler, TvxElement *,
                element)

#undef DEFINE_HANDLER

gboolean
tvx_validate_override_can_attach (TvxValidateOverride *override, TvxValidateMonitor *monitor) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_OVERRIDE (override), FALSE);
  TvxValidateOverrideClass *klass = TVX_VALIDATE_OVERRIDE_GET_CLASS (override);
  // This class leaves can_attach NULL, so a plain override accepts any monitor; only a subclass
  // that fills the slot can refuse one.
  return klass->can_attach ? klass->can_attach (override, monitor) : TRUE;
}

// Tells the subclass that attaching is done. It does not consult can_attach, so asking first is up
// to the caller.
void
tvx_validate_override_attached (TvxValidateOverride *override) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_OVERRIDE (override));
  TvxValidateOverrideClass *klass = TVX_VALIDATE_OVERRIDE_GET_CLASS (override);
  if (klass->attached)
    klass->attached (override);
}
