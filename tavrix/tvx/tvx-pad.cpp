/* Pads: the object, its properties and signals, function slots, links,
 * activation, reconfigure marks, streaming tasks and stream ids. The data
 * path lives in tvx-pad-flow.cpp, queries and defaults in tvx-pad-query.cpp.
 *
 * Lock order: stream lock, then object lock; of two pads' object locks the
 * source pad's first. No lock is held while a pad function, a probe or a
 * signal handler runs, except the stream lock on the streaming path. */
#include "tvx-pad.h"
#include "tvx-pad-private.hh"
#include "tvx-enum-types.h"
#include "tvx-record-private.hh"
#include "tvx-tracer-private.hh"
#include "tvx-debug.h"

#include <cstring>

// Implements the pad object around two pieces of state guarded by the object lock: the peer
// pointer and the mode. Linking checks two pads, asks their link functions, then sets both peers
// together, and unlinking reverses that. Activation switches the mode and the flushing flag before
// calling the element's function, and deactivation waits on the stream lock until streaming has
// left. Tasks run under that same stream lock, which is how pausing and stopping wait for an
// iteration. User functions are copied out under the lock and called after it is released.
TVX_DEBUG_CATEGORY_STATIC (pad_debug);
#define TVX_CAT_DEFAULT pad_debug

enum { PROP_0, PROP_CAPS, PROP_DIRECTION, PROP_TEMPLATE, N_PROPS };
static GParamSpec *props[N_PROPS];

enum { SIGNAL_LINKED, SIGNAL_UNLINKED, N_SIGNALS };
static guint signals[N_SIGNALS];

// Besides the type function this generates tvx_pad_parent_class, used to chain up, and
// tvx_pad_get_instance_private, used by init to find the private memory.
G_DEFINE_TYPE_WITH_PRIVATE (TvxPad, tvx_pad, TVX_TYPE_OBJECT)

/* ---- enum types ---- */

GType
tvx_pad_link_return_get_type (void)
{
  // This table and the ones below end with a row of nulls. Each type is registered by a
  // function-local static, so it happens once, on first use, whatever the number of threads.
  static const GEnumValue values[] = {
    { TVX_PAD_LINK_OK, "TVX_PAD_LINK_OK", "ok" },
    { TVX_PAD_LINK_WRONG_HIERARCHY, "TVX_PAD_LINK_WRONG_HIERARCHY", "wrong-hierarchy" },
    { TVX_PAD_LINK_WAS_LINKED, "TVX_PAD_LINK_WAS_LINKED", "was-linked" },
    { TVX_PAD_LINK_WRONG_DIRECTION, "TVX_PAD_LINK_WRONG_DIRECTION", "wrong-direction" },
    { TVX_PAD_LINK_NOFORMAT, "TVX_PAD_LINK_NOFORMAT", "noformat" },
    { TVX_PAD_LINK_NOSCHED, "TVX_PAD_LINK_NOSCHED", "nosched" },
    { TVX_PAD_LINK_REFUSED, "TVX_PAD_LINK_REFUSED", "refused" },
    { 0, nullptr, nullptr },
  };
  static GType type = tvx::register_enum_type ("TvxPadLinkReturn", values);
  return type;
}

GType
tvx_pad_link_check_get_type (void)
{
  static const GFlagsValue values[] = {
    { TVX_PAD_LINK_CHECK_NOTHING, "TVX_PAD_LINK_CHECK_NOTHING", "nothing" },
    { TVX_PAD_LINK_CHECK_HIERARCHY, "TVX_PAD_LINK_CHECK_HIERARCHY", "hierarchy" },
    { TVX_PAD_LINK_CHECK_TEMPLATE_CAPS, "TVX_PAD_LINK_CHECK_TEMPLATE_CAPS", "template-caps" },
    { TVX_PAD_LINK_CHECK_CAPS, "TVX_PAD_LINK_CHECK_CAPS", "caps" },
    { TVX_PAD_LINK_CHECK_NO_RECONFIGURE, "TVX_PAD_LINK_CHECK_NO_RECONFIGURE", "no-reconfigure" },
    { TVX_PAD_LINK_CHECK_DEFAULT, "TVX_PAD_LINK_CHECK_DEFAULT", "default" },
    { 0, nullptr, nullptr },
  };
  static GType type = tvx::register_flags_type ("TvxPadLinkCheck", values);
  return type;
}

GType
tvx_pad_flags_get_type (void)
{
  static const GFlagsValue values[] = {
    { TVX_PAD_FLAG_BLOCKED, "TVX_PAD_FLAG_BLOCKED", "blocked" },
    { TVX_PAD_FLAG_FLUSHING, "TVX_PAD_FLAG_FLUSHING", "flushing" },
    { TVX_PAD_FLAG_EOS, "TVX_PAD_FLAG_EOS", "eos" },
    { TVX_PAD_FLAG_BLOCKING, "TVX_PAD_FLAG_BLOCKING", "blocking" },
    { TVX_PAD_FLAG_NEED_PARENT, "TVX_PAD_FLAG_NEED_PARENT", "need-parent" },
    { TVX_PAD_FLAG_NEED_RECONFIGURE, "TVX_PAD_FLAG_NEED_RECONFIGURE", "need-reconfigure" },
    { TVX_PAD_FLAG_PENDING_EVENTS, "TVX_PAD_FLAG_PENDING_EVENTS", "pending-events" },
    { TVX_PAD_FLAG_FIXED_CAPS, "TVX_PAD_FLAG_FIXED_CAPS", "fixed-caps" },
    { TVX_PAD_FLAG_PROXY_CAPS, "TVX_PAD_FLAG_PROXY_CAPS", "proxy-caps" },
    { TVX_PAD_FLAG_PROXY_ALLOCATION, "TVX_PAD_FLAG_PROXY_ALLOCATION", "proxy-allocation" },
    { TVX_PAD_FLAG_PROXY_SCHEDULING, "TVX_PAD_FLAG_PROXY_SCHEDULING", "proxy-scheduling" },
    { TVX_PAD_FLAG_ACCEPT_INTERSECT, "TVX_PAD_FLAG_ACCEPT_INTERSECT", "accept-intersect" },
    { TVX_PAD_FLAG_ACCEPT_TEMPLATE, "TVX_PAD_FLAG_ACCEPT_TEMPLATE", "accept-template" },
    { TVX_PAD_FLAG_LAST, "TVX_PAD_FLAG_LAST", "last" },
    { 0, nullptr, nullptr },
  };
  static GType type = tvx::register_flags_type ("TvxPadFlags", values);
  return type;
}

GType
tvx_pad_probe_type_get_type (void)
{
  static const GFlagsValue values[] = {
    { TVX_PAD_PROBE_TYPE_INVALID, "TVX_PAD_PROBE_TYPE_INVALID", "invalid" },
    { TVX_PAD_PROBE_TYPE_IDLE, "TVX_PAD_PROBE_TYPE_IDLE", "idle" },
    { TVX_PAD_PROBE_TYPE_BLOCK, "TVX_PAD_PROBE_TYPE_BLOCK", "block" },
    { TVX_PAD_PROBE_TYPE_BUFFER, "TVX_PAD_PROBE_TYPE_BUFFER", "buffer" },
    { TVX_PAD_PROBE_TYPE_BUFFER_LIST, "TVX_PAD_PROBE_TYPE_BUFFER_LIST", "buffer-list" },
    { TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, "TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM", "event-downstream" },
    { TVX_PAD_PROBE_TYPE_EVENT_UPSTREAM, "TVX_PAD_PROBE_TYPE_EVENT_UPSTREAM", "event-upstream" },
    { TVX_PAD_PROBE_TYPE_EVENT_FLUSH, "TVX_PAD_PROBE_TYPE_EVENT_FLUSH", "event-flush" },
    { TVX_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, "TVX_PAD_PROBE_TYPE_QUERY_DOWNSTREAM", "query-downstream" },
    { TVX_PAD_PROBE_TYPE_QUERY_UPSTREAM, "TVX_PAD_PROBE_TYPE_QUERY_UPSTREAM", "query-upstream" },
    { TVX_PAD_PROBE_TYPE_PUSH, "TVX_PAD_PROBE_TYPE_PUSH", "push" },
    { TVX_PAD_PROBE_TYPE_PULL, "TVX_PAD_PROBE_TYPE_PULL", "pull" },
    { 0, nullptr, nullptr },
  };
  static GType type = tvx::register_flags_type ("TvxPadProbeType", values);
  return type;
}

GType
tvx_pad_probe_return_get_type (void)
{
  static const GEnumValue values[] = {
    { TVX_PAD_PROBE_DROP, "TVX_PAD_PROBE_DROP", "drop" },
    { TVX_PAD_PROBE_OK, "TVX_PAD_PROBE_OK", "ok" },
    { TVX_PAD_PROBE_REMOVE, "TVX_PAD_PROBE_REMOVE", "remove" },
    { TVX_PAD_PROBE_PASS, "TVX_PAD_PROBE_PASS", "pass" },
    { TVX_PAD_PROBE_HANDLED, "TVX_PAD_PROBE_HANDLED", "handled" },
    { 0, nullptr, nullptr },
  };
  static GType type = tvx::register_enum_type ("TvxPadProbeReturn", values);
  return type;
}

const gchar *
tvx_pad_link_get_name (TvxPadLinkReturn ret) noexcept
{
  // Returns constant strings that must not be freed. They are meant for messages and differ from
  // the enum nicks: NOFORMAT reads "no common format" here and "noformat" there. A value outside
  // the enum falls through to "unknown".
  switch (ret) {
  case TVX_PAD_LINK_OK:
    return "ok";
  case TVX_PAD_LINK_WRONG_HIERARCHY:
    return "wrong hierarchy";
  case TVX_PAD_LINK_WAS_LINKED:
    return "was linked";
  case TVX_PAD_LINK_WRONG_DIRECTION:
    return "wrong direction";
  case TVX_PAD_LINK_NOFORMAT:
    return "no common format";
  case TVX_PAD_LINK_NOSCHED:
    return "incompatible scheduling";
  case TVX_PAD_LINK_REFUSED:
    return "refused";
  }
  return "unknown";
}

/* ---- object ---- */

namespace {

/* Frees the data of a slot being replaced, after the lock is left. */
struct OldSlot {
  gpointer data = nullptr;
  GDestroyNotify notify = nullptr;
  ~OldSlot ()
  {
    if (notify)
      notify (data);
  }
};

template <typename F>
void
set_slot (TvxPad *pad, F &func_field, gpointer &data_field, GDestroyNotify &notify_field, F func, gpointer data,
          GDestroyNotify notify) noexcept
{
  // Declared before the guard on purpose: locals are destroyed in reverse order, so the lock is
  // released first and the old notify runs after it. Swapping the two lines would run user code
  // under the object lock.
  OldSlot old;
  tvx::ObjectLock guard (TVX_OBJECT (pad));
  old.data = data_field;
  old.notify = notify_field;
  func_field = func;
  data_field = data;
  notify_field = notify;
}

void
clear_slot (gpointer &data, GDestroyNotify &notify) noexcept
{
  // Both fields are emptied before the notify is called, so code that looks at the slot from
  // inside it finds nothing left to free. No lock is taken; finalize calls this once nobody else
  // holds the pad.
  GDestroyNotify n = notify;
  gpointer d = data;
  notify = nullptr;
  data = nullptr;
  if (n)
    n (d);
}

/* Runs in place of the plain event function when a full one is installed. */
gboolean
event_full_trampoline (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  // The full function is read again under the lock because it may have been replaced between the
  // caller picking this trampoline and its running.
  TvxPadEventFullFunction full;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    full = pad->eventfullfunc;
  }
  // An event function takes over the event it is given, so the event has to be released here when
  // there is nobody to pass it to.
  if (!full) {
    tvx_event_unref (event);
    return FALSE;
  }
  // The flow result is narrowed to a boolean: TVX_FLOW_OK gives TRUE and any other value FALSE, so
  // callers of the plain slot cannot see the reason.
  return full (pad, parent, event) == TVX_FLOW_OK;
}

} // namespace

static void
tvx_pad_init (TvxPad *pad)
{
  // GObject supplies zeroed raw memory, which is not enough for a C++ class with members such as
  // vectors. Placement new runs the constructor, and finalize must call the destructor by hand to
  // match.
  pad->priv = new (tvx_pad_get_instance_private (pad)) TvxPadPrivate ();
  pad->direction = TVX_PAD_UNKNOWN;
  pad->mode = TVX_PAD_MODE_NONE;
  g_rec_mutex_init (&pad->stream_rec_lock);
  g_cond_init (&pad->block_cond);
  // These three slots start with working defaults; the others start null. Their data and notify
  // fields stay null, so replacing a default frees nothing.
  pad->eventfunc = tvx_pad_event_default;
  pad->queryfunc = tvx_pad_query_default;
  pad->iterintlinkfunc = tvx_pad_iterate_internal_links_default;
  /* an inactive pad refuses data */
  TVX_PAD_SET_FLUSHING (pad);
}

static void
tvx_pad_dispose (GObject *object) noexcept
{
  TvxPad *pad = TVX_PAD (object);

  /* the peer keeps a plain pointer to us: break the link before we go */
  if (tvx::RefPtr<TvxPad> peer{ tvx_pad_get_peer (pad) }) {
    // tvx_pad_unlink wants the source pad first, because it locks its arguments in that order, so
    // the pair is arranged by this pad's direction.
    if (TVX_PAD_IS_SRC (pad))
      tvx_pad_unlink (pad, peer.get ());
    else
      tvx_pad_unlink (peer.get (), pad);
  }

  // The stored events and the template are moved into locals under the lock and released after it,
  // because dropping a last reference can run other code that may want this lock.
  std::vector<tvx::StickyEvent> events;
  TvxPadTemplate *templ;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    /* a call still in progress may be reading the probes: retired, freed
     * once the pad is idle */
    for (tvx::Probe *p : pad->priv->probes) {
      p->removed = true;
      pad->priv->retired.push_back (p);
    }
    pad->priv->probes.clear ();
    if (tvx::Probe *anchor = pad->priv->watcher_anchor) {
      pad->priv->watcher_anchor = nullptr;
      pad->priv->watcher.store (nullptr);
      pad->priv->retired.push_back (anchor);
    }
    pad->priv->num_retired = (int) pad->priv->retired.size ();
    events.swap (pad->priv->events);
    pad->num_probes = 0;
    pad->priv->num_idle = 0;
    templ = pad->padtemplate;
    pad->padtemplate = nullptr;
  }
  // The events go while the pad's other parts still exist, and before the pad is handed over for
  // its final release when idle.
  events.clear ();
  if (templ)
    g_object_unref (templ);
  /* no more pushes can reach the pad; those running keep it alive */
  tvx::pad_release_when_idle (pad);

  G_OBJECT_CLASS (tvx_pad_parent_class)->dispose (object);
}

static void
tvx_pad_finalize (GObject *object) noexcept
{
  TvxPad *pad = TVX_PAD (object);

  // The task must be finished first: tvx_pad_start_task gave it the address of the stream lock,
  // which is cleared further down.
  if (TvxTask *task = pad->task) {
    pad->task = nullptr;
    tvx_task_join (task);
    g_object_unref (task);
  }

  // Runs the notify of each slot, which frees the user data. It comes before the locks and the
  // private part are torn down.
  clear_slot (pad->activatedata, pad->activatenotify);
  clear_slot (pad->activatemodedata, pad->activatemodenotify);
  clear_slot (pad->linkdata, pad->linknotify);
  clear_slot (pad->unlinkdata, pad->unlinknotify);
  clear_slot (pad->chaindata, pad->chainnotify);
  clear_slot (pad->chainlistdata, pad->chainlistnotify);
  clear_slot (pad->getrangedata, pad->getrangenotify);
  clear_slot (pad->eventdata, pad->eventnotify);
  clear_slot (pad->querydata, pad->querynotify);
  clear_slot (pad->iterintlinkdata, pad->iterintlinknotify);

  g_rec_mutex_clear (&pad->stream_rec_lock);
  g_cond_clear (&pad->block_cond);
  // Only the destructor runs here; the memory belongs to the instance and is freed by GObject, so
  // delete would be wrong.
  pad->priv->~TvxPadPrivate ();

  G_OBJECT_CLASS (tvx_pad_parent_class)->finalize (object);
}

static void
tvx_pad_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) noexcept
{
  TvxPad *pad = TVX_PAD (object);
  switch (prop_id) {
  case PROP_DIRECTION:
    pad->direction = (TvxPadDirection) g_value_get_enum (value);
    break;
  case PROP_TEMPLATE: {
    auto *templ = static_cast<TvxPadTemplate *> (g_value_get_object (value));
    // Takes a reference of the pad's own, and turns a floating one into it, so a template fresh
    // from its constructor can be passed directly.
    if (templ)
      g_object_ref_sink (templ);
    TvxPadTemplate *old;
    {
      tvx::ObjectLock guard (TVX_OBJECT (pad));
      old = pad->padtemplate;
      pad->padtemplate = templ;
    }
    // Released after the lock has been left, since this may be the last reference and would then
    // run the template's dispose.
    if (old)
      g_object_unref (old);
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tvx_pad_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) noexcept
{
  TvxPad *pad = TVX_PAD (object);
  switch (prop_id) {
  case PROP_CAPS:
    // take_boxed hands over the reference returned by the call; set_boxed would make a further
    // copy and leak this one.
    g_value_take_boxed (value, tvx_pad_get_current_caps (pad));
    break;
  case PROP_DIRECTION:
    g_value_set_enum (value, pad->direction);
    break;
  case PROP_TEMPLATE: {
    // The lock is held until the value has its own reference to the template, so dispose cannot
    // drop it in between.
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    g_value_set_object (value, pad->padtemplate);
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tvx_pad_class_init (TvxPadClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->dispose = tvx_pad_dispose;
  gobject_class->finalize = tvx_pad_finalize;
  gobject_class->set_property = tvx_pad_set_property;
  gobject_class->get_property = tvx_pad_get_property;
  TVX_OBJECT_CLASS (klass)->path_string_separator = ".";

  // Read-only, as the caps come from the stored event. Changes are announced by pad_notify_caps
  // rather than by a property setter.
  props[PROP_CAPS] = g_param_spec_boxed ("caps", "Caps", "The caps of the pad's stored CAPS event",
                                         TVX_TYPE_CAPS,
                                         (GParamFlags) (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  props[PROP_DIRECTION] =
      g_param_spec_enum ("direction", "Direction", "The direction of the pad", TVX_TYPE_PAD_DIRECTION,
                         TVX_PAD_UNKNOWN,
                         (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS));
  props[PROP_TEMPLATE] =
      g_param_spec_object ("template", "Template", "The template the pad was made from", TVX_TYPE_PAD_TEMPLATE,
                           (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties (gobject_class, N_PROPS, props);

  // Both signals carry the other pad as their argument. Being run-last, they reach connected
  // handlers before the class handler in TvxPadClass.
  signals[SIGNAL_LINKED] = g_signal_new ("linked", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                                         G_STRUCT_OFFSET (TvxPadClass, linked), nullptr, nullptr, nullptr,
                                         G_TYPE_NONE, 1, TVX_TYPE_PAD);
  signals[SIGNAL_UNLINKED] = g_signal_new ("unlinked", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                                           G_STRUCT_OFFSET (TvxPadClass, unlinked), nullptr, nullptr, nullptr,
                                           G_TYPE_NONE, 1, TVX_TYPE_PAD);

  TVX_DEBUG_CATEGORY_INIT (pad_debug, "pads", 0, "pads: links, activation, data flow");
}

void
tvx::pad_notify_caps (TvxPad *pad) noexcept
{
  // Lives in this file because the property table is static here. Notifying by pspec also avoids
  // looking the property up by name.
  g_object_notify_by_pspec (G_OBJECT (pad), props[PROP_CAPS]);
}

/* ---- construction and accessors ---- */

/**
 * tvx_pad_new:
 * @name: (nullable)
 */
TvxPad *
tvx_pad_new (const gchar *name, TvxPadDirection direction) noexcept
{
  g_return_val_if_fail (direction == TVX_PAD_SRC || direction == TVX_PAD_SINK, nullptr);
  return TVX_PAD (g_object_new (TVX_TYPE_PAD, "name", name, "direction", direction, nullptr));
}

/**
 * tvx_pad_new_from_template:
 * @name: (nullable)
 */
TvxPad *
tvx_pad_new_from_template (TvxPadTemplate *templ, const gchar *name) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD_TEMPLATE (templ), nullptr);
  // A plain template name can serve as the pad's name, a pattern cannot: "sink" yields a pad
  // called "sink", while "src_%u" leaves the name null unless the caller gives one.
  if (!name && templ->name_template && !strchr (templ->name_template, '%'))
    name = templ->name_template;
  // Templates built without a pad type hold G_TYPE_NONE, which cannot be instantiated, so those
  // make plain pads.
  GType type = templ->gtype != G_TYPE_NONE ? templ->gtype : TVX_TYPE_PAD;
  return TVX_PAD (g_object_new (type, "name", name, "direction", templ->direction, "template", templ, nullptr));
}

/**
 * tvx_pad_new_from_static_template:
 * @name: (nullable)
 */
TvxPad *
tvx_pad_new_from_static_template (TvxStaticPadTemplate *templ, const gchar *name) noexcept
{
  g_return_val_if_fail (templ != nullptr, nullptr);
  // The new template is floating; sinking it gives this function a reference that ends on return,
  // and the pad keeps its own through the "template" property. Two pads made from one static
  // template therefore have separate template objects.
  auto t = tvx::sink_ref (tvx_static_pad_template_get (templ));
  return t ? tvx_pad_new_from_template (t.get (), name) : nullptr;
}

TvxPadDirection
tvx_pad_get_direction (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), TVX_PAD_UNKNOWN);
  // Read without the lock, because the direction is a construct-only property and stays the same
  // for the pad's life.
  return pad->direction;
}

/**
 * tvx_pad_get_pad_template:
 * Returns: (transfer full) (nullable)
 */
TvxPadTemplate *
tvx_pad_get_pad_template (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), nullptr);
  // The reference is taken while the lock is held; dispose clears the field under the same lock
  // and could otherwise free the template first.
  tvx::ObjectLock guard (TVX_OBJECT (pad));
  return pad->padtemplate ? TVX_PAD_TEMPLATE (g_object_ref (pad->padtemplate)) : nullptr;
}

/**
 * tvx_pad_get_parent_element:
 * Returns: (transfer full) (nullable)
 */
TvxElement *
tvx_pad_get_parent_element (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), nullptr);
  tvx::ObjectLock guard (TVX_OBJECT (pad));
  TvxObject *parent = TVX_OBJECT_PARENT (pad);
  // A parent that is not an element gives null rather than a wrongly cast pointer, so callers must
  // handle null even for a pad that has a parent.
  if (!tvx::is_element (parent))
    return nullptr;
  return reinterpret_cast<TvxElement *> (g_object_ref (parent));
}

void
tvx_pad_set_element_private (TvxPad *pad, gpointer priv) noexcept
{
  g_return_if_fail (TVX_IS_PAD (pad));
  // A plain pointer with no lock and no notify: the pad neither frees it nor protects it from
  // concurrent use, so its owner has to do both.
  pad->element_private = priv;
}

gpointer
tvx_pad_get_element_private (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), nullptr);
  return pad->element_private;
}

/* ---- function slots ---- */

void
tvx_pad_set_activate_function_full (TvxPad *pad, TvxPadActivateFunction activate, gpointer user_data,
                                    GDestroyNotify notify) noexcept
{
  g_return_if_fail (TVX_IS_PAD (pad));
  // This setter and those below share set_slot: function, data and notify change together under
  // the lock, and the previous data is freed afterwards. The notify is tied to the data, so it
  // also runs when the same pointer is set again.
  set_slot (pad, pad->activatefunc, pad->activatedata, pad->activatenotify, activate, user_data, notify);
}

void
tvx_pad_set_activatemode_function_full (TvxPad *pad, TvxPadActivateModeFunction activatemode, gpointer user_data,
                                        GDestroyNotify notify) noexcept
{
  g_return_if_fail (TVX_IS_PAD (pad));
  set_slot (pad, pad->activatemodefunc, pad->activatemodedata, pad->activatemodenotify, activatemode, user_data,
            notify);
}

void
tvx_pad_set_chain_function_full (TvxPad *pad, TvxPadChainFunction chain, gpointer user_data,
                                 GDestroyNotify notify) noexcept
{
  g_return_if_fail (TVX_IS_PAD (pad));
  // Data arrives at sink pads, so the chain functions belong to them; the getrange function is for
  // source pads, which serve pulls. The wrong direction leaves the slot as it was, and the notify
  // is not taken over.
  g_return_if_fail (TVX_PAD_IS_SINK (pad));
  set_slot (pad, pad->chainfunc, pad->chaindata, pad->chainnotify, chain, user_data, notify);
}

void
tvx_pad_set_chain_list_function_full (TvxPad *pad, TvxPadChainListFunction chainlist, gpointer user_data,
                                      GDestroyNotify notify) noexcept
{
  g_return_if_fail (TVX_IS_PAD (pad));
  g_return_if_fail (TVX_PAD_IS_SINK (pad));
  set_slot (pad, pad->chainlistfunc, pad->chainlistdata, pad->chainlistnotify, chainlist, user_data, notify);
}

void
tvx_pad_set_getrange_function_full (TvxPad *pad, TvxPadGetRangeFunction get, gpointer user_data,
                                    GDestroyNotify notify) noexcept
{
  g_return_if_fail (TVX_IS_PAD (pad));
  g_return_if_fail (TVX_PAD_IS_SRC (pad));
  set_slot (pad, pad->getrangefunc, pad->getrangedata, pad->getrangenotify, get, user_data, notify);
}

void
tvx_pad_set_event_function_full (TvxPad *pad, TvxPadEventFunction event, gpointer user_data,
                                 GDestroyNotify notify) noexcept
{
  g_return_if_fail (TVX_IS_PAD (pad));
  // Written out instead of using set_slot because two function fields share one data and notify
  // pair and must change under a single lock. As there, the old data is freed after the guard
  // ends.
  OldSlot old;
  tvx::ObjectLock guard (TVX_OBJECT (pad));
  old.data = pad->eventdata;
  old.notify = pad->eventnotify;
  pad->eventfunc = event;
  // Cleared so that the full function does not outlive its data, which is replaced in the same
  // step.
  pad->eventfullfunc = nullptr;
  pad->eventdata = user_data;
  pad->eventnotify = notify;
}

void
tvx_pad_set_event_full_function_full (TvxPad *pad, TvxPadEventFullFunction event, gpointer user_data,
                                      GDestroyNotify notify) noexcept
{
  g_return_if_fail (TVX_IS_PAD (pad));
  OldSlot old;
  tvx::ObjectLock guard (TVX_OBJECT (pad));
  old.data = pad->eventdata;
  old.notify = pad->eventnotify;
  pad->eventfullfunc = event;
  // The trampoline goes into the plain slot, so code calling eventfunc reaches the full function
  // without knowing about it. A null event empties both slots and does not bring back the default
  // handler.
  pad->eventfunc = event ? event_full_trampoline : nullptr;
  pad->eventdata = user_data;
  pad->eventnotify = notify;
}

void
tvx_pad_set_query_function_full (TvxPad *pad, TvxPadQueryFunction query, gpointer user_data,
                                 GDestroyNotify notify) noexcept
{
  g_return_if_fail (TVX_IS_PAD (pad));
  set_slot (pad, pad->queryfunc, pad->querydata, pad->querynotify, query, user_data, notify);
}

void
tvx_pad_set_iterate_internal_links_function_full (TvxPad *pad, TvxPadIterIntLinkFunction iterintlink,
                                                  gpointer user_data, GDestroyNotify notify) noexcept
{
  g_return_if_fail (TVX_IS_PAD (pad));
  set_slot (pad, pad->iterintlinkfunc, pad->iterintlinkdata, pad->iterintlinknotify, iterintlink, user_data,
            notify);
}

void
tvx_pad_set_link_function_full (TvxPad *pad, TvxPadLinkFunction link, gpointer user_data,
                                GDestroyNotify notify) noexcept
{
  g_return_if_fail (TVX_IS_PAD (pad));
  set_slot (pad, pad->linkfunc, pad->linkdata, pad->linknotify, link, user_data, notify);
}

void
tvx_pad_set_unlink_function_full (TvxPad *pad, TvxPadUnlinkFunction unlink, gpointer user_data,
                                  GDestroyNotify notify) noexcept
{
  g_return_if_fail (TVX_IS_PAD (pad));
  set_slot (pad, pad->unlinkfunc, pad->unlinkdata, pad->unlinknotify, unlink, user_data, notify);
}

/* ---- links ---- */

namespace {

/* Pads of elements in different bins cannot link; nor can an element link to
 * itself. Pads without an element parent link to anything. */
bool
hierarchy_ok (TvxPad *src, TvxPad *sink) noexcept
{
  tvx::RefPtr<TvxObject> p1{ tvx_object_get_parent (TVX_OBJECT (src)) };
  tvx::RefPtr<TvxObject> p2{ tvx_object_get_parent (TVX_OBJECT (sink)) };
  if (!p1 || !p2 || !tvx::is_element (p1.get ()) || !tvx::is_element (p2.get ()))
    return true;
  if (p1 == p2)
    return false;
  // Compares the parents of the two elements. Two elements without a parent compare equal as null
  // and may link; an element inside a bin and one outside it may not.
  tvx::RefPtr<TvxObject> g1{ tvx_object_get_parent (p1.get ()) };
  tvx::RefPtr<TvxObject> g2{ tvx_object_get_parent (p2.get ()) };
  return g1 == g2;
}

TvxPadLinkReturn
call_link_function (TvxPad *pad, TvxPad *peer) noexcept
{
  // Function and parent are taken together under the lock, and the reference keeps the parent
  // alive during the call. The function then runs unlocked and may itself call pad functions that
  // lock.
  TvxPadLinkFunction func;
  tvx::RefPtr<TvxObject> parent;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    func = pad->linkfunc;
    parent = tvx::make_ref (TVX_OBJECT_PARENT (pad));
  }
  // A pad without a link function accepts each link.
  return func ? func (pad, parent.get (), peer) : TVX_PAD_LINK_OK;
}

void
call_unlink_function (TvxPad *pad) noexcept
{
  TvxPadUnlinkFunction func;
  tvx::RefPtr<TvxObject> parent;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    func = pad->unlinkfunc;
    parent = tvx::make_ref (TVX_OBJECT_PARENT (pad));
  }
  if (func)
    func (pad, parent.get ());
}

TvxPadLinkReturn
link_prepare (TvxPad *srcpad, TvxPad *sinkpad, TvxPadLinkCheck flags) noexcept
{
  // The checks go from cheap to costly and stop at the first failure. Direction and existing links
  // are tested whatever the flags say; hierarchy and the two caps tests depend on them.
  if (srcpad->direction != TVX_PAD_SRC || sinkpad->direction != TVX_PAD_SINK)
    return TVX_PAD_LINK_WRONG_DIRECTION;
  if ((flags & TVX_PAD_LINK_CHECK_HIERARCHY) && !hierarchy_ok (srcpad, sinkpad))
    return TVX_PAD_LINK_WRONG_HIERARCHY;
  {
    tvx::ObjectLock src_guard (TVX_OBJECT (srcpad));
    tvx::ObjectLock sink_guard (TVX_OBJECT (sinkpad));
    // An early answer that spares the caps work. It can be out of date once the locks are
    // released, so tvx_pad_link_full tests again before it sets the peers.
    if (srcpad->peer || sinkpad->peer)
      return TVX_PAD_LINK_WAS_LINKED;
  }
  if (flags & TVX_PAD_LINK_CHECK_TEMPLATE_CAPS) {
    tvx::RefPtr<TvxCaps> a{ tvx_pad_get_pad_template_caps (srcpad) };
    tvx::RefPtr<TvxCaps> b{ tvx_pad_get_pad_template_caps (sinkpad) };
    if (!tvx_caps_can_intersect (a.get (), b.get ()))
      return TVX_PAD_LINK_NOFORMAT;
  }
  // Queries what the pads can handle at this moment, which may be narrower than their templates.
  // It runs without locks, as a query can call into elements, and a failed query counts as no
  // common format.
  if (flags & TVX_PAD_LINK_CHECK_CAPS) {
    tvx::RefPtr<TvxCaps> a{ tvx_pad_query_caps (srcpad, nullptr) };
    tvx::RefPtr<TvxCaps> b{ tvx_pad_query_caps (sinkpad, nullptr) };
    if (!a || !b || !tvx_caps_can_intersect (a.get (), b.get ()))
      return TVX_PAD_LINK_NOFORMAT;
  }
  return TVX_PAD_LINK_OK;
}

} // namespace

gboolean
tvx_pad_can_link (TvxPad *srcpad, TvxPad *sinkpad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (srcpad), FALSE);
  g_return_val_if_fail (TVX_IS_PAD (sinkpad), FALSE);
  // Runs only the checks: no link function is called, so tvx_pad_link can still refuse, and
  // another thread may link either pad in the meantime.
  return link_prepare (srcpad, sinkpad, TVX_PAD_LINK_CHECK_DEFAULT) == TVX_PAD_LINK_OK;
}

TvxPadLinkReturn
tvx_pad_link_full (TvxPad *srcpad, TvxPad *sinkpad, TvxPadLinkCheck flags) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (srcpad), TVX_PAD_LINK_REFUSED);
  g_return_val_if_fail (TVX_IS_PAD (sinkpad), TVX_PAD_LINK_REFUSED);

  tvx::tracing::pad_link_pre (srcpad, sinkpad);
  TvxPadLinkReturn ret = link_prepare (srcpad, sinkpad, flags);
  if (ret == TVX_PAD_LINK_OK)
    ret = call_link_function (srcpad, sinkpad);
  if (ret == TVX_PAD_LINK_OK) {
    // The sink is asked after the source has accepted. If the sink refuses, the source's unlink
    // function is called so it can undo what its link function set up; the sink gets no such call.
    ret = call_link_function (sinkpad, srcpad);
    if (ret != TVX_PAD_LINK_OK)
      call_unlink_function (srcpad);
  }
  bool raced = false;
  if (ret == TVX_PAD_LINK_OK) {
    // Peers, cookies and flags change while both locks are held, so no thread holding either lock
    // sees a link set on one side only.
    tvx::ObjectLock src_guard (TVX_OBJECT (srcpad));
    tvx::ObjectLock sink_guard (TVX_OBJECT (sinkpad));
    if (srcpad->peer || sinkpad->peer) {
      /* another thread linked one of them while the link functions ran */
      ret = TVX_PAD_LINK_WAS_LINKED;
      raced = true;
    } else {
      srcpad->peer = sinkpad;
      sinkpad->peer = srcpad;
      // Both counters move with every link and unlink, in step with the peer pointers, so a change
      // is noticeable even if the same two pads end up linked again.
      srcpad->priv->link_cookie++;
      sinkpad->priv->link_cookie++;
      /* the new peer has none of the stream's sticky events yet */
      tvx::pad_mark_events_pending_locked (srcpad);
      // The mark goes on the source pad alone, where tvx_pad_check_reconfigure finds it. The flag
      // lets a caller suppress it.
      if (!(flags & TVX_PAD_LINK_CHECK_NO_RECONFIGURE))
        TVX_PAD_FLAG_SET (srcpad, TVX_PAD_FLAG_NEED_RECONFIGURE);
    }
  }
  if (raced) {
    /* the link functions accepted a link that did not happen */
    call_unlink_function (srcpad);
    call_unlink_function (sinkpad);
  }
  if (ret == TVX_PAD_LINK_OK) {
    TVX_DEBUG_OBJECT (srcpad, "linked to %s", TVX_PAD_NAME (sinkpad));
    // Emitted after the locks are released, so handlers can call pad functions. A handler may even
    // unlink the pads; the result returned here still says OK.
    g_signal_emit (srcpad, signals[SIGNAL_LINKED], 0, sinkpad);
    g_signal_emit (sinkpad, signals[SIGNAL_LINKED], 0, srcpad);
  }
  // Reached on failure too, so each pre hook has a matching post hook carrying the result.
  tvx::tracing::pad_link_post (srcpad, sinkpad, ret);
  return ret;
}

TvxPadLinkReturn
tvx_pad_link (TvxPad *srcpad, TvxPad *sinkpad) noexcept
{
  return tvx_pad_link_full (srcpad, sinkpad, TVX_PAD_LINK_CHECK_DEFAULT);
}

gboolean
tvx_pad_unlink (TvxPad *srcpad, TvxPad *sinkpad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (srcpad), FALSE);
  g_return_val_if_fail (TVX_IS_PAD (sinkpad), FALSE);

  tvx::tracing::pad_unlink_pre (srcpad, sinkpad);
  bool linked;
  {
    tvx::ObjectLock src_guard (TVX_OBJECT (srcpad));
    tvx::ObjectLock sink_guard (TVX_OBJECT (sinkpad));
    // Both pointers must match. Pads that are not linked to each other, or were already unlinked
    // by another thread, give FALSE and no function or signal runs, so of two racing calls one
    // reports success.
    linked = srcpad->peer == sinkpad && sinkpad->peer == srcpad;
    if (linked) {
      srcpad->peer = nullptr;
      sinkpad->peer = nullptr;
      srcpad->priv->link_cookie++;
      sinkpad->priv->link_cookie++;
    }
  }
  if (linked) {
    /* the pads stay alive through the handlers, whoever else drops them */
    auto keep_src = tvx::make_ref (srcpad);
    auto keep_sink = tvx::make_ref (sinkpad);
    // The peers are already cleared at this point: an unlink function or handler that asks for the
    // peer gets null, and may link the pads anew.
    call_unlink_function (srcpad);
    call_unlink_function (sinkpad);
    g_signal_emit (srcpad, signals[SIGNAL_UNLINKED], 0, sinkpad);
    g_signal_emit (sinkpad, signals[SIGNAL_UNLINKED], 0, srcpad);
  }
  tvx::tracing::pad_unlink_post (srcpad, sinkpad, linked);
  return linked;
}

gboolean
tvx_pad_is_linked (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  tvx::ObjectLock guard (TVX_OBJECT (pad));
  return pad->peer != nullptr;
}

/**
 * tvx_pad_get_peer:
 * Returns: (transfer full) (nullable)
 */
TvxPad *
tvx_pad_get_peer (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), nullptr);
  // The peer pointer holds no reference, so one is taken while the lock keeps the link in place. A
  // disposing peer needs this lock to unlink itself.
  tvx::ObjectLock guard (TVX_OBJECT (pad));
  return pad->peer ? TVX_PAD (g_object_ref (pad->peer)) : nullptr;
}

/* ---- activation ---- */

gboolean
tvx_pad_activate_mode (TvxPad *pad, TvxPadMode mode, gboolean active) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  g_return_val_if_fail (mode == TVX_PAD_MODE_PUSH || mode == TVX_PAD_MODE_PULL, FALSE);

  TvxPadMode old;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    old = pad->mode;
  }
  // The wanted end state, which is MODE_NONE for any deactivation. Asking for the state the pad is
  // already in returns TRUE without calling the element.
  TvxPadMode new_mode = active ? mode : TVX_PAD_MODE_NONE;
  if (old == new_mode)
    return TRUE;
  if (!active && old != mode)
    return TRUE; /* that mode is not the active one */
  // Switching modes goes through inactive. With the pad in PUSH and a call for (PULL, TRUE), push
  // is first fully deactivated by this recursive call, then pull is set up; if push refuses to
  // stop, pull is not tried.
  if (active && old != TVX_PAD_MODE_NONE && !tvx_pad_activate_mode (pad, old, FALSE))
    return FALSE;

  /* a sink pad pulls from its peer: the peer must serve in pull mode first */
  if (mode == TVX_PAD_MODE_PULL && pad->direction == TVX_PAD_SINK) {
    tvx::RefPtr<TvxPad> peer{ tvx_pad_get_peer (pad) };
    if (peer) {
      // A refusal by the peer matters only when activating. When deactivating the result is
      // ignored, so this pad still goes on to shut down.
      if (!tvx_pad_activate_mode (peer.get (), TVX_PAD_MODE_PULL, active) && active)
        return FALSE;
    } else if (active) {
      TVX_DEBUG_OBJECT (pad, "cannot activate in pull mode without a peer");
      return FALSE;
    }
  }

  TvxPadActivateModeFunction func;
  tvx::RefPtr<TvxObject> parent;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    // Flushing is set before the element is called and before the stream lock is wanted further
    // down. The broadcast wakes threads waiting on the pad's block condition so they can see the
    // flag; otherwise a blocked thread could keep the stream lock for good.
    if (new_mode == TVX_PAD_MODE_NONE) {
      TVX_PAD_SET_FLUSHING (pad);
      pad->priv->last_flowret = TVX_FLOW_FLUSHING;
      TVX_PAD_BLOCK_BROADCAST (pad);
    } else {
      TVX_PAD_UNSET_FLUSHING (pad);
      pad->priv->last_flowret = TVX_FLOW_OK;
      // A source pad that starts again has to send its stored events before data, so they are
      // marked as still to be sent.
      if (pad->direction == TVX_PAD_SRC)
        tvx::pad_mark_events_pending_locked (pad);
    }
    // The mode is in place before the element's function runs, so a task started from there finds
    // the pad already active and not flushing.
    pad->mode = new_mode;
    func = pad->activatemodefunc;
    parent = tvx::make_ref (TVX_OBJECT_PARENT (pad));
  }

  // Called without the object lock. It receives the mode being switched and the direction of the
  // switch, so on deactivation mode is the one being left, not MODE_NONE.
  gboolean res = func ? func (pad, parent.get (), mode, active) : TRUE;
  if (!res) {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    TVX_PAD_SET_FLUSHING (pad);
    pad->priv->last_flowret = TVX_FLOW_FLUSHING;
    // A refused activation leaves the pad inactive and flushing. A refused deactivation puts the
    // old mode back, so flushing is cleared again and the last flow result returns to OK.
    pad->mode = active ? TVX_PAD_MODE_NONE : old;
    if (pad->mode != TVX_PAD_MODE_NONE) {
      TVX_PAD_UNSET_FLUSHING (pad);
      pad->priv->last_flowret = TVX_FLOW_OK;
    }
    TVX_DEBUG_OBJECT (pad, "activate-mode function refused %s mode", tvx_pad_mode_get_name (mode));
    return FALSE;
  }

  if (new_mode == TVX_PAD_MODE_NONE) {
    /* wait for the streaming thread to leave the pad */
    TVX_PAD_STREAM_LOCK (pad);
    // Done under the stream lock, after the streaming thread has left, so the events are not
    // removed beneath a running push.
    tvx::pad_remove_stream_events (pad);
    TVX_PAD_STREAM_UNLOCK (pad);
  }
  TVX_DEBUG_OBJECT (pad, "%s in %s mode", active ? "activated" : "deactivated", tvx_pad_mode_get_name (mode));
  return TRUE;
}

gboolean
tvx_pad_set_active (TvxPad *pad, gboolean active) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);

  TvxPadMode old;
  TvxPadActivateFunction func;
  tvx::RefPtr<TvxObject> parent;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    old = pad->mode;
    func = pad->activatefunc;
    parent = tvx::make_ref (TVX_OBJECT_PARENT (pad));
  }
  if (active) {
    // An already active pad counts as success in whichever mode it is, so this call does not turn
    // a pulling pad into a pushing one.
    if (old != TVX_PAD_MODE_NONE)
      return TRUE;
    // The activate function decides the mode, usually by calling tvx_pad_activate_mode itself; its
    // result is returned as it is. Without one the pad goes to push mode.
    return func ? func (pad, parent.get ()) : tvx_pad_activate_mode (pad, TVX_PAD_MODE_PUSH, TRUE);
  }
  if (old == TVX_PAD_MODE_NONE)
    return TRUE;
  // The activate function is not asked when deactivating. The current mode is switched off
  // directly, so the element hears of it through its activate-mode function.
  return tvx_pad_activate_mode (pad, old, FALSE);
}

gboolean
tvx_pad_is_active (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  tvx::ObjectLock guard (TVX_OBJECT (pad));
  return pad->mode != TVX_PAD_MODE_NONE;
}

TvxPadMode
tvx_pad_get_mode (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), TVX_PAD_MODE_NONE);
  tvx::ObjectLock guard (TVX_OBJECT (pad));
  return pad->mode;
}

gboolean
tvx_pad_is_blocked (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  tvx::ObjectLock guard (TVX_OBJECT (pad));
  return TVX_PAD_IS_BLOCKED (pad);
}

gboolean
tvx_pad_is_blocking (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  tvx::ObjectLock guard (TVX_OBJECT (pad));
  return TVX_PAD_IS_BLOCKING (pad);
}

TvxFlowReturn
tvx_pad_get_last_flow_return (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), TVX_FLOW_ERROR);
  // An atomic read without the object lock, so it can be asked during streaming. The value may
  // already have been replaced by a newer one on return.
  return (TvxFlowReturn) pad->priv->last_flowret.load (std::memory_order_acquire);
}

/* ---- reconfigure ---- */

void
tvx_pad_mark_reconfigure (TvxPad *pad) noexcept
{
  g_return_if_fail (TVX_IS_PAD (pad));
  tvx::ObjectLock guard (TVX_OBJECT (pad));
  TVX_PAD_FLAG_SET (pad, TVX_PAD_FLAG_NEED_RECONFIGURE);
}

gboolean
tvx_pad_needs_reconfigure (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  tvx::ObjectLock guard (TVX_OBJECT (pad));
  return TVX_PAD_NEEDS_RECONFIGURE (pad);
}

gboolean
tvx_pad_check_reconfigure (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  /* called per buffer by filters: the flag is read atomically and the lock
   * taken only to clear it; a mark set meanwhile is seen by the next call */
  if (!TVX_PAD_NEEDS_RECONFIGURE (pad))
    return FALSE;
  tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
  // Read again under the lock: if two callers both saw the mark, the first to get here clears it
  // and returns TRUE, the second returns FALSE.
  gboolean res = TVX_PAD_NEEDS_RECONFIGURE (pad);
  TVX_PAD_FLAG_UNSET (pad, TVX_PAD_FLAG_NEED_RECONFIGURE);
  return res;
}

/* ---- streams ---- */

gchar *
tvx_pad_get_stream_id (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), nullptr);
  // The id is kept in the stored STREAM_START event, so a pad that has not yet seen one gives
  // null.
  tvx::RefPtr<TvxEvent> ev{ tvx_pad_get_sticky_event (pad, TVX_EVENT_STREAM_START, 0) };
  if (!ev)
    return nullptr;
  const gchar *id = nullptr;
  tvx_event_parse_stream_start (ev.get (), &id);
  // The parsed id belongs to the event, whose reference ends with this function, so callers get a
  // copy to free with g_free. g_strdup turns a null id into null.
  return g_strdup (id);
}

/**
 * tvx_pad_get_stream:
 * Returns: (transfer full) (nullable)
 */
TvxStream *
tvx_pad_get_stream (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), nullptr);
  tvx::RefPtr<TvxEvent> ev{ tvx_pad_get_sticky_event (pad, TVX_EVENT_STREAM_START, 0) };
  if (!ev)
    return nullptr;
  TvxStream *stream = nullptr;
  tvx_event_parse_stream (ev.get (), &stream);
  return stream;
}

namespace {

/* The stream id of the first internally linked pad that has one: the stream
 * this pad's stream derives from. */
gchar *
upstream_stream_id (TvxPad *pad) noexcept
{
  // The caller owns the returned string. Null means there are no internal links or none of the
  // linked pads has a stream id yet, as with an element that produces its own data.
  TvxIterator *it = tvx_pad_iterate_internal_links (pad);
  if (!it)
    return nullptr;
  gchar *id = nullptr;
  tvx::Value item;
  while (!id) {
    TvxIteratorResult r = tvx_iterator_next (it, &item);
    if (r == TVX_ITERATOR_OK) {
      // A pad without an id leaves id null and the loop goes on to the next one, so the order of
      // the iterator decides which stream counts as the origin.
      id = tvx_pad_get_stream_id (TVX_PAD (g_value_get_object (item.get ())));
    } else if (r == TVX_ITERATOR_RESYNC) {
      // The set of links changed during the walk, so it starts over. No id has been taken yet,
      // which means nothing must be undone.
      tvx_iterator_resync (it);
    } else {
      // Covers both the end of the list and an iterator error; either way the result is null.
      break;
    }
  }
  tvx_iterator_free (it);
  return id;
}

} // namespace

gchar *
tvx_pad_create_stream_id_printf_valist (TvxPad *pad, TvxElement *parent, const gchar *stream_id,
                                        va_list var_args) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), nullptr);
  g_return_val_if_fail (TVX_PAD_IS_SRC (pad), nullptr);
  g_return_val_if_fail (parent == nullptr || tvx::is_element (parent), nullptr);

  // An id derived from upstream is preferred, so the streams an element splits off share the
  // prefix of the stream they came from.
  gchar *base = upstream_stream_id (pad);
  if (!base) {
    /* a source: the same URI gives the same ids, run after run */
    tvx::RefPtr<TvxQuery> query{ tvx_query_new_uri () };
    gchar *uri = nullptr;
    // The pad is asked first and the parent element only if that fails. The uri stays null if
    // neither answers, or if the answer holds none.
    if (tvx_pad_query (pad, query.get ()) ||
        (parent && tvx::element_query (reinterpret_cast<TvxObject *> (parent), query.get ())))
      tvx_query_parse_uri (query.get (), &uri);
    if (uri) {
      // The base is the SHA-256 digest written as 64 hex digits; the length -1 means the string
      // ends at its terminator.
      base = g_compute_checksum_for_string (G_CHECKSUM_SHA256, uri, -1);
      g_free (uri);
    } else {
      // With no URI there is nothing stable to derive from, so four random 32-bit numbers give 32
      // hex digits that differ from run to run.
      base = g_strdup_printf ("%08x%08x%08x%08x", g_random_int (), g_random_int (), g_random_int (),
                              g_random_int ());
    }
  }
  // Without a format the base itself is the id, which suits an element with a single stream; two
  // pads of one element would then share it when they have the same base.
  if (!stream_id)
    return base;
  tvx::CharPtr part{ g_strdup_vprintf (stream_id, var_args) };
  // The formatted part goes after a slash: base "ab12" with format "%03u" and argument 2 gives
  // "ab12/002". On an element further down, "ab12/002" is itself the base.
  gchar *id = g_strconcat (base, "/", part.get (), nullptr);
  g_free (base);
  return id;
}

gchar *
tvx_pad_create_stream_id_printf (TvxPad *pad, TvxElement *parent, const gchar *stream_id, ...) noexcept
{
  va_list args;
  va_start (args, stream_id);
  gchar *id = tvx_pad_create_stream_id_printf_valist (pad, parent, stream_id, args);
  va_end (args);
  return id;
}

gchar *
tvx_pad_create_stream_id (TvxPad *pad, TvxElement *parent, const gchar *stream_id) noexcept
{
  // The id is passed as an argument to "%s", so a '%' inside it is kept literally. A null id
  // passes a null format, for which the arguments are not read.
  return tvx_pad_create_stream_id_printf (pad, parent, stream_id ? "%s" : nullptr, stream_id);
}

/* ---- tasks ---- */

gboolean
tvx_pad_start_task (TvxPad *pad, TvxTaskFunction func, gpointer user_data, GDestroyNotify notify) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  g_return_val_if_fail (func != nullptr, FALSE);

  tvx::RefPtr<TvxTask> task;
  bool unused_data = false;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    // A pad has at most one task, kept while paused, so starting after a pause resumes the same
    // one. After tvx_pad_stop_task the field is null and a new task is made.
    if (!pad->task) {
      pad->task = tvx_task_new (func, user_data, notify);
      // Each iteration of the task then holds the pad's stream lock, which pausing, stopping and
      // deactivating rely on when they take that lock to wait.
      tvx_task_set_lock (pad->task, &pad->stream_rec_lock);
      tvx::CharPtr name{ g_strdup_printf ("%s:%s",
                                          TVX_OBJECT_PARENT (pad) ? TVX_OBJECT_NAME (TVX_OBJECT_PARENT (pad)) : "",
                                          TVX_PAD_NAME (pad)) };
      tvx_object_set_name (TVX_OBJECT (pad->task), name.get ());
    } else {
      /* the running task keeps its own function and data */
      unused_data = user_data != pad->task->user_data;
    }
    // The extra reference keeps the task alive through the start, which happens outside the lock,
    // even if another thread stops the pad's task meanwhile.
    task = tvx::make_ref (pad->task);
  }
  if (unused_data && notify)
    notify (user_data);
  return tvx_task_start (task.get ());
}

gboolean
tvx_pad_pause_task (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  tvx::RefPtr<TvxTask> task;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    task = tvx::make_ref (pad->task);
  }
  // A pad without a task has nothing to pause, so this counts as success.
  if (!task)
    return TRUE;
  // The pause request comes before the wait. In the other order a further iteration could begin
  // between the wait and the request. The stream lock is recursive, so the task's own function may
  // call this without blocking on itself.
  gboolean res = tvx_task_pause (task.get ());
  /* wait for the current iteration to end */
  TVX_PAD_STREAM_LOCK (pad);
  TVX_PAD_STREAM_UNLOCK (pad);
  return res;
}

gboolean
tvx_pad_stop_task (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  // Detaching the task under the lock moves the pad's reference to this function. Of two threads
  // stopping at once, one gets the task and the other finds null and returns TRUE.
  TvxTask *task;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    task = pad->task;
    pad->task = nullptr;
  }
  if (!task)
    return TRUE;
  gboolean res = tvx_task_stop (task);
  // Waits for the running iteration, as in tvx_pad_pause_task, and again without the object lock,
  // since that iteration may need it.
  TVX_PAD_STREAM_LOCK (pad);
  TVX_PAD_STREAM_UNLOCK (pad);
  bool own_thread;
  {
    // The thread field is read under the task's own object lock, not the pad's. A thread that
    // joined itself would wait forever, so this case must be known before the join.
    tvx::ObjectLock guard (TVX_OBJECT (task));
    own_thread = task->thread == g_thread_self ();
  }
  /* from the task's own thread the loop ends when this iteration returns */
  if (!own_thread)
    res = tvx_task_join (task) && res;
  // Gives up the reference taken over from the pad, which is no longer needed once the task has
  // been stopped.
  g_object_unref (task);
  return res;
}

TvxTaskState
tvx_pad_get_task_state (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), TVX_TASK_STOPPED);
  tvx::RefPtr<TvxTask> task;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    task = tvx::make_ref (pad->task);
  }
  // Having no task is reported as stopped. The state is asked without the pad's lock and can
  // change before the caller looks at it.
  return task ? tvx_task_get_state (task.get ()) : TVX_TASK_STOPPED;
}
