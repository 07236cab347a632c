/* Proxy and ghost pads. A ghost pad parents an internal proxy pad of the
 * other direction; the internal pad links to the target. Each of the two
 * forwards what it receives out of the other: buffers, events, queries and
 * pulls, so that the ghost pad behaves as the target does.
 *
 * Lock order: the ghost pad's object lock before the internal pad's. */
#include "tvx-ghost-pad.h"
#include "tvx-pad-private.hh"

// Passes whatever reaches one pad of a pair out through the link of the other. On a sink ghost pad
// a buffer goes from the ghost pad to the internal pad and on to the target; on a source ghost pad
// the target pushes into the internal pad and the ghost pad pushes to its own peer. The pair is
// joined in constructed and separated in dispose. The target is not stored: it is the peer of the
// internal pad, so setting it means relinking. The pointers joining the pair hold no reference,
// hence users take one under the lock.
struct TvxProxyPadPrivate {
  /* under the object lock: the other pad of the pair. A ghost pad owns its
   * internal pad as parent; the internal pad's link back is its parent. */
  TvxPad *internal = nullptr;
};

G_DEFINE_TYPE_WITH_PRIVATE (TvxProxyPad, tvx_proxy_pad, TVX_TYPE_PAD)
G_DEFINE_TYPE (TvxGhostPad, tvx_ghost_pad, TVX_TYPE_PROXY_PAD)

namespace {

TvxProxyPadPrivate *
priv_of (TvxProxyPad *pad) noexcept
{
  return static_cast<TvxProxyPadPrivate *> (tvx_proxy_pad_get_instance_private (pad));
}

// Returns a new reference, or null once the pair is separated or for a proxy pad that was not
// paired. The reference is taken under the lock so that a concurrent dispose cannot free the pad
// between the read and its use. The lock is gone on return, so the callers push, pull and query
// without holding it.
TvxPad *
other_of (TvxPad *pad) noexcept
{
  tvx::ObjectLock guard (TVX_OBJECT (pad));
  TvxPad *other = priv_of (TVX_PROXY_PAD (pad))->internal;
  return other ? TVX_PAD (g_object_ref (other)) : nullptr;
}

} // namespace

static void
tvx_proxy_pad_init (TvxProxyPad *pad)
{
  // GObject hands over raw zeroed memory for the private data, so the C++ object is constructed in
  // place here and destroyed by hand in finalize.
  new (priv_of (pad)) TvxProxyPadPrivate ();
  TvxPad *p = TVX_PAD (pad);
  p->chainfunc = tvx_proxy_pad_chain_default;
  p->chainlistfunc = tvx_proxy_pad_chain_list_default;
  p->getrangefunc = tvx_proxy_pad_getrange_default;
  p->eventfunc = tvx_proxy_pad_event_default;
  p->queryfunc = tvx_proxy_pad_query_default;
  p->iterintlinkfunc = tvx_proxy_pad_iterate_internal_links_default;
}

static void
tvx_proxy_pad_finalize (GObject *object) noexcept
{
  priv_of (TVX_PROXY_PAD (object))->~TvxProxyPadPrivate ();
  G_OBJECT_CLASS (tvx_proxy_pad_parent_class)->finalize (object);
}

static void
tvx_proxy_pad_class_init (TvxProxyPadClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tvx_proxy_pad_finalize;
}

/**
 * tvx_proxy_pad_get_internal:
 * Returns: (transfer full) (nullable)
 */
TvxProxyPad *
tvx_proxy_pad_get_internal (TvxProxyPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PROXY_PAD (pad), nullptr);
  return TVX_PROXY_PAD_CAST (other_of (TVX_PAD (pad)));
}

/**
 * tvx_proxy_pad_chain_default:
 * @buffer: (transfer full)
 */
TvxFlowReturn
tvx_proxy_pad_chain_default (TvxPad *pad, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  g_return_val_if_fail (TVX_IS_PROXY_PAD (pad), TVX_FLOW_ERROR);
  (void) parent;
  tvx::RefPtr<TvxPad> other{ other_of (pad) };
  if (!other) {
    // A chain function owns its buffer. The push below would consume it, so this early return has
    // to release it itself; the list and event versions do the same.
    tvx_buffer_unref (buffer);
    return TVX_FLOW_NOT_LINKED;
  }
  return tvx_pad_push (other.get (), buffer);
}

/**
 * tvx_proxy_pad_chain_list_default:
 * @list: (transfer full)
 */
TvxFlowReturn
tvx_proxy_pad_chain_list_default (TvxPad *pad, TvxObject *parent, TvxBufferList *list) noexcept
{
  g_return_val_if_fail (TVX_IS_PROXY_PAD (pad), TVX_FLOW_ERROR);
  (void) parent;
  tvx::RefPtr<TvxPad> other{ other_of (pad) };
  if (!other) {
    tvx_buffer_list_unref (list);
    return TVX_FLOW_NOT_LINKED;
  }
  return tvx_pad_push_list (other.get (), list);
}

/**
 * tvx_proxy_pad_getrange_default:
 * @buffer: (out) (transfer full)
 */
TvxFlowReturn
tvx_proxy_pad_getrange_default (TvxPad *pad, TvxObject *parent, guint64 offset, guint size,
                                TvxBuffer **buffer) noexcept
{
  g_return_val_if_fail (TVX_IS_PROXY_PAD (pad), TVX_FLOW_ERROR);
  (void) parent;
  tvx::RefPtr<TvxPad> other{ other_of (pad) };
  // Nothing to release here: no buffer exists yet, and the caller's pointer is left untouched.
  if (!other)
    return TVX_FLOW_NOT_LINKED;
  return tvx_pad_pull_range (other.get (), offset, size, buffer);
}

/**
 * tvx_proxy_pad_event_default:
 * @event: (transfer full)
 */
gboolean
tvx_proxy_pad_event_default (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  g_return_val_if_fail (TVX_IS_PROXY_PAD (pad), FALSE);
  (void) parent;
  tvx::RefPtr<TvxPad> other{ other_of (pad) };
  if (!other) {
    tvx_event_unref (event);
    return FALSE;
  }
  return tvx_pad_push_event (other.get (), event);
}

gboolean
tvx_proxy_pad_query_default (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
{
  g_return_val_if_fail (TVX_IS_PROXY_PAD (pad), FALSE);
  (void) parent;
  tvx::RefPtr<TvxPad> other{ other_of (pad) };
  // The query goes to the peer of the other pad, which is the target when asked on the ghost pad.
  // It remains the caller's, so unlike an event it is not released when there is no other pad.
  return other ? tvx_pad_peer_query (other.get (), query) : FALSE;
}

/**
 * tvx_proxy_pad_iterate_internal_links_default:
 * Returns: (transfer full) (nullable)
 */
TvxIterator *
tvx_proxy_pad_iterate_internal_links_default (TvxPad *pad, TvxObject *parent) noexcept
{
  g_return_val_if_fail (TVX_IS_PROXY_PAD (pad), nullptr);
  (void) parent;
  // The internal link reported is the other half of the pair and not the target: the ghost pad
  // yields its internal pad, and the internal pad yields the ghost pad.
  tvx::RefPtr<TvxPad> other{ other_of (pad) };
  tvx::Value v (TVX_TYPE_PAD);
  g_value_set_object (v.get (), other.get ());
  return tvx_iterator_new_single (TVX_TYPE_PAD, v.get ());
}

/* ---- ghost pads ---- */

gboolean
tvx_ghost_pad_activate_mode_default (TvxPad *pad, TvxObject *parent, TvxPadMode mode, gboolean active) noexcept
{
  g_return_val_if_fail (TVX_IS_GHOST_PAD (pad), FALSE);
  (void) parent;
  /* a ghost sink pad is put in pull mode from inside, by its internal pad */
  if (mode == TVX_PAD_MODE_PULL && pad->direction == TVX_PAD_SINK)
    return TRUE;
  tvx::RefPtr<TvxPad> internal{ other_of (pad) };
  // The call ends at the internal pad, whose function returns TRUE for push mode and for a sink
  // pad, so the two do not call each other without end. With the pair already separated there is
  // nothing left to switch, which counts as success.
  return internal ? tvx_pad_activate_mode (internal.get (), mode, active) : TRUE;
}

gboolean
tvx_ghost_pad_internal_activate_mode_default (TvxPad *pad, TvxObject *parent, TvxPadMode mode,
                                              gboolean active) noexcept
{
  g_return_val_if_fail (TVX_IS_PROXY_PAD (pad), FALSE);
  (void) parent;
  /* the target pulls through us: the ghost pad must pull from its own peer */
  if (mode != TVX_PAD_MODE_PULL || pad->direction != TVX_PAD_SRC)
    return TRUE;
  tvx::RefPtr<TvxPad> ghost{ other_of (pad) };
  // The ghost pad here is a sink put in pull mode, the case its own function accepts at once.
  // Without the ghost pad there is nobody to pull from, so this fails.
  return ghost ? tvx_pad_activate_mode (ghost.get (), mode, active) : FALSE;
}

static void
tvx_ghost_pad_init (TvxGhostPad *gpad)
{
  // Runs after the proxy pad's init, and adds the one function that differs. The direction
  // property is not set yet at this point, which is why the internal pad is created later, in
  // constructed.
  TVX_PAD (gpad)->activatemodefunc = tvx_ghost_pad_activate_mode_default;
}

static void
tvx_ghost_pad_constructed (GObject *object) noexcept
{
  G_OBJECT_CLASS (tvx_ghost_pad_parent_class)->constructed (object);
  TvxPad *gpad = TVX_PAD (object);
  // The opposite direction is what lets the internal pad link to a target that faces the same way
  // as the ghost pad.
  TvxPadDirection dir = gpad->direction == TVX_PAD_SRC ? TVX_PAD_SINK : TVX_PAD_SRC;
  auto *internal = TVX_PAD (g_object_new (TVX_TYPE_PROXY_PAD, "name", TVX_PAD_NAME (gpad), "direction", dir,
                                          nullptr));
  internal->activatemodefunc = tvx_ghost_pad_internal_activate_mode_default;
  /* the ghost pad owns the internal pad, which points back through its parent */
  tvx_object_set_parent (TVX_OBJECT (internal), TVX_OBJECT (gpad));
  {
    tvx::ObjectLock guard (TVX_OBJECT (internal));
    priv_of (TVX_PROXY_PAD (internal))->internal = gpad;
  }
  tvx::ObjectLock guard (TVX_OBJECT (gpad));
  priv_of (TVX_PROXY_PAD (gpad))->internal = internal;
}

static void
tvx_ghost_pad_dispose (GObject *object) noexcept
{
  TvxPad *gpad = TVX_PAD (object);
  TvxPad *internal;
  {
    tvx::ObjectLock guard (TVX_OBJECT (gpad));
    // Cleared so that a second dispose finds null and skips the teardown. The local pointer stays
    // usable because the parenting keeps the internal pad alive until the unparent below.
    internal = priv_of (TVX_PROXY_PAD (gpad))->internal;
    priv_of (TVX_PROXY_PAD (gpad))->internal = nullptr;
  }
  if (internal) {
    {
      tvx::ObjectLock guard (TVX_OBJECT (internal));
      // Done before unlinking: data still arriving from the target then gets NOT_LINKED and is not
      // sent through a ghost pad that is going away.
      priv_of (TVX_PROXY_PAD (internal))->internal = nullptr;
    }
    /* unlink the target and drop the reference the parenting took */
    if (tvx::RefPtr<TvxPad> peer{ tvx_pad_get_peer (internal) }) {
      if (internal->direction == TVX_PAD_SRC)
        tvx_pad_unlink (internal, peer.get ());
      else
        tvx_pad_unlink (peer.get (), internal);
    }
    tvx_object_unparent (TVX_OBJECT (internal));
  }
  G_OBJECT_CLASS (tvx_ghost_pad_parent_class)->dispose (object);
}

static void
tvx_ghost_pad_class_init (TvxGhostPadClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->constructed = tvx_ghost_pad_constructed;
  gobject_class->dispose = tvx_ghost_pad_dispose;
}

TvxPad *
tvx_ghost_pad_new_no_target (const gchar *name, TvxPadDirection dir) noexcept
{
  g_return_val_if_fail (dir == TVX_PAD_SRC || dir == TVX_PAD_SINK, nullptr);
  return TVX_PAD (g_object_new (TVX_TYPE_GHOST_PAD, "name", name, "direction", dir, nullptr));
}

TvxPad *
tvx_ghost_pad_new_no_target_from_template (const gchar *name, TvxPadTemplate *templ) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD_TEMPLATE (templ), nullptr);
  return TVX_PAD (g_object_new (TVX_TYPE_GHOST_PAD, "name", name, "direction", templ->direction, "template",
                                templ, nullptr));
}

namespace {

TvxPad *
with_target (TvxPad *gpad, TvxPad *target) noexcept
{
  // Owning the pad here means that a failed set_target destroys it on return. On success the
  // single reference passes to the caller, floating again.
  auto owned = tvx::sink_ref (gpad);
  if (!tvx_ghost_pad_set_target (TVX_GHOST_PAD (gpad), target))
    return nullptr;
  /* back to a floating reference for the caller, as a new object is */
  g_object_force_floating (G_OBJECT (gpad));
  (void) owned.release ();
  return gpad;
}

} // namespace

/**
 * tvx_ghost_pad_new:
 * @name: (nullable)
 */
TvxPad *
tvx_ghost_pad_new (const gchar *name, TvxPad *target) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (target), nullptr);
  // An already linked target could not be linked to the internal pad, so it is refused before a
  // ghost pad is created.
  g_return_val_if_fail (!tvx_pad_is_linked (target), nullptr);
  return with_target (tvx_ghost_pad_new_no_target (name, target->direction), target);
}

TvxPad *
tvx_ghost_pad_new_from_template (const gchar *name, TvxPad *target, TvxPadTemplate *templ) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (target), nullptr);
  g_return_val_if_fail (TVX_IS_PAD_TEMPLATE (templ), nullptr);
  // The ghost pad takes its direction from the template, and set_target requires it to match the
  // target's.
  g_return_val_if_fail (templ->direction == target->direction, nullptr);
  g_return_val_if_fail (!tvx_pad_is_linked (target), nullptr);
  return with_target (tvx_ghost_pad_new_no_target_from_template (name, templ), target);
}

/**
 * tvx_ghost_pad_get_target:
 * Returns: (transfer full) (nullable)
 */
TvxPad *
tvx_ghost_pad_get_target (TvxGhostPad *gpad) noexcept
{
  g_return_val_if_fail (TVX_IS_GHOST_PAD (gpad), nullptr);
  tvx::RefPtr<TvxPad> internal{ other_of (TVX_PAD (gpad)) };
  // Returns the caller's own reference, or null without a target, also when the target was
  // unlinked by other means than set_target.
  return internal ? tvx_pad_get_peer (internal.get ()) : nullptr;
}

namespace {

gboolean
copy_sticky_cb (TvxPad *target, TvxEvent **event, gpointer user_data) noexcept
{
  (void) target;
  // Stores the event on the ghost pad without pushing it. Events that the target sent before this
  // link existed did not pass through the internal pad, so the ghost pad would otherwise lack
  // them.
  tvx_pad_store_sticky_event (TVX_PAD (user_data), *event);
  return TRUE;
}

} // namespace

/**
 * tvx_ghost_pad_set_target:
 * @newtarget: (nullable)
 */
gboolean
tvx_ghost_pad_set_target (TvxGhostPad *gpad, TvxPad *newtarget) noexcept
{
  g_return_val_if_fail (TVX_IS_GHOST_PAD (gpad), FALSE);
  g_return_val_if_fail (newtarget == nullptr || TVX_IS_PAD (newtarget), FALSE);
  TvxPad *ghost = TVX_PAD (gpad);
  g_return_val_if_fail (newtarget == nullptr || newtarget->direction == ghost->direction, FALSE);
  // The direction test cannot catch this case, since a pad faces the same way as itself. The
  // internal pad does fail that test, having the opposite direction.
  g_return_val_if_fail (newtarget != ghost, FALSE);

  tvx::RefPtr<TvxPad> internal{ other_of (ghost) };
  if (!internal)
    return FALSE;
  if (tvx::RefPtr<TvxPad> old{ tvx_pad_get_peer (internal.get ()) }) {
    if (ghost->direction == TVX_PAD_SRC)
      tvx_pad_unlink (old.get (), internal.get ());
    else
      tvx_pad_unlink (internal.get (), old.get ());
  }
  if (!newtarget)
    return TRUE;

  // The source pad is the first argument: the target for a source ghost pad, the internal pad for
  // a sink one. No link checks are requested, so caps are not compared here; the direction was
  // tested above.
  TvxPadLinkReturn ret = ghost->direction == TVX_PAD_SRC
                             ? tvx_pad_link_full (newtarget, internal.get (), TVX_PAD_LINK_CHECK_NOTHING)
                             : tvx_pad_link_full (internal.get (), newtarget, TVX_PAD_LINK_CHECK_NOTHING);
  if (ret != TVX_PAD_LINK_OK)
    return FALSE;
  /* a source ghost pad shows the stream its target already carries */
  if (ghost->direction == TVX_PAD_SRC)
    tvx_pad_sticky_events_foreach (newtarget, copy_sticky_cb, ghost);
  return TRUE;
}
