/* Pads: queries, caps, internal links and the default event and query
 * handling (forwarding through internal links, caps from the template and the
 * peers of the internal links, accept-caps against the template). */
#include "tvx-pad.h"
#include "tvx-pad-private.hh"
#include "tvx-tracer-private.hh"

#include <algorithm>

namespace {

// Both ends of one hop get the same direction. A source pad sending gives false != true and the
// sink pad receiving gives true != false, so both are downstream; a sink pad sending and a source
// pad receiving both come out as upstream.
guint
query_direction (TvxPad *pad, bool outgoing) noexcept
{
  /* a query a sink pad receives came from upstream: it travels downstream */
  bool downstream = (pad->direction == TVX_PAD_SINK) != outgoing;
  return downstream ? TVX_PAD_PROBE_TYPE_QUERY_DOWNSTREAM : TVX_PAD_PROBE_TYPE_QUERY_UPSTREAM;
}

// The arguments are not interchangeable: the callers below put first the caps whose order of
// preference should lead. The caller owns the result.
TvxCaps *
intersect_first (TvxCaps *preferred, TvxCaps *other) noexcept
{
  return tvx_caps_intersect_full (preferred, other, TVX_CAPS_INTERSECT_FIRST);
}

// State for one walk by tvx_pad_event_default. `dispatched` tells a walk that reached no pad from
// one where every push failed, which `result` alone cannot show.
struct EventForward {
  TvxEvent *event;
  bool result;
  bool dispatched;
};

gboolean
event_forward_cb (TvxPad *pad, gpointer user_data) noexcept
{
  auto *d = static_cast<EventForward *> (user_data);
  d->dispatched = true;
  // Each push is given a reference of its own, so the one held by tvx_pad_event_default stays
  // valid for the next pad. A later failure leaves an earlier success standing.
  if (tvx_pad_push_event (pad, tvx_event_ref (d->event)))
    d->result = true;
  return FALSE; /* to every internally linked pad */
}

struct QueryForward {
  TvxQuery *query;
  bool result;
};

// `result` is overwritten on each call, yet a success is never lost, because returning TRUE ends
// the walk in tvx_pad_forward. It ends up FALSE only when no peer answered.
gboolean
query_forward_cb (TvxPad *pad, gpointer user_data) noexcept
{
  auto *d = static_cast<QueryForward *> (user_data);
  d->result = tvx_pad_peer_query (pad, d->query);
  return d->result; /* the first answer wins */
}

// `filter` is borrowed from the query being answered. `result` must start as ANY, so that the
// first intersection leaves just what the first peer takes.
struct CapsForward {
  TvxCaps *filter;
  tvx::RefPtr<TvxCaps> result;
};

gboolean
caps_forward_cb (TvxPad *pad, gpointer user_data) noexcept
{
  auto *d = static_cast<CapsForward *> (user_data);
  // A peer that is absent or gives no answer yields the filter, or ANY without one, so such a
  // branch adds no limit of its own.
  tvx::RefPtr<TvxCaps> peer{ tvx_pad_peer_query_caps (pad, d->filter) };
  /* data goes to every internal link: each peer must take it */
  d->result.reset (intersect_first (d->result.get (), peer.get ()));
  // Once the result is empty no further peer can widen it, so TRUE ends the walk early.
  return tvx_caps_is_empty (d->result.get ());
}

// `result` must start true: it is only ever turned off, and a pad without internal links then
// accepts.
struct AcceptForward {
  TvxCaps *caps;
  bool result;
};

gboolean
accept_forward_cb (TvxPad *pad, gpointer user_data) noexcept
{
  auto *d = static_cast<AcceptForward *> (user_data);
  // After one refusal the remaining peers are not asked, as the return value stops the walk.
  d->result = d->result && tvx_pad_peer_query_accept_caps (pad, d->caps);
  return !d->result;
}

gboolean
query_caps_default (TvxPad *pad, TvxQuery *query) noexcept
{
  bool fixed;
  {
    // The flag is copied out and the lock dropped before the calls below, because they take the
    // lock themselves (tvx_pad_get_pad_template_caps does) and may run the code of other pads.
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    fixed = TVX_PAD_IS_FIXED_CAPS (pad);
  }
  if (fixed) {
    // A fixed pad that has no caps yet falls through to the proxy answer, so it can still
    // negotiate its first caps.
    if (tvx::RefPtr<TvxCaps> current{ tvx_pad_get_current_caps (pad) }) {
      TvxCaps *filter = nullptr;
      tvx_query_parse_caps (query, &filter);
      // Either branch gives `result` exactly one reference to own: the intersection makes one, and
      // release() hands over the one `current` held, so it is not dropped twice.
      tvx::RefPtr<TvxCaps> result{ filter ? intersect_first (filter, current.get ()) : current.release () };
      tvx_query_set_caps_result (query, result.get ());
      return TRUE;
    }
  }
  return tvx_pad_proxy_query_caps (pad, query);
}

gboolean
query_accept_caps_default (TvxPad *pad, TvxQuery *query) noexcept
{
  TvxCaps *caps = nullptr;
  tvx_query_parse_accept_caps (query, &caps);
  if (!caps)
    return FALSE;
  bool proxy, intersect;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    proxy = TVX_PAD_IS_PROXY_CAPS (pad);
    intersect = TVX_PAD_IS_ACCEPT_INTERSECT (pad);
  }
  // The verdict needs two agreements: that of the peers, asked only when the pad proxies caps, and
  // that of the pad's own template, which is tested in both cases.
  bool result = true;
  if (proxy) {
    AcceptForward d{ caps, true };
    tvx_pad_forward (pad, accept_forward_cb, &d);
    result = d.result;
  }
  tvx::RefPtr<TvxCaps> templ{ tvx_pad_get_pad_template_caps (pad) };
  // The subset test is the stricter one. Caps with a range of 1 to 10 against a template of 5 to
  // 20 pass with the intersect flag, since 5 to 10 is shared, but fail as a subset because 1 to 4
  // lies outside.
  result = result && (intersect ? tvx_caps_can_intersect (caps, templ.get ()) : tvx_caps_is_subset (caps, templ.get ()));
  tvx_query_set_accept_caps_result (query, result);
  // TRUE means the query was answered, even when the answer is a refusal; the verdict itself
  // travels in the query.
  return TRUE;
}

} // namespace

/* ---- queries ---- */

gboolean
tvx_pad_query (TvxPad *pad, TvxQuery *query) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  g_return_val_if_fail (TVX_IS_QUERY (query), FALSE);

  tvx::tracing::pad_query_pre (pad, query);
  guint type = query_direction (pad, false);
  TvxPadQueryFunction func;
  tvx::RefPtr<TvxObject> parent;
  bool refused;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    /* a serialized query travels with the data: not through a flushing pad */
    refused = TVX_QUERY_IS_SERIALIZED (query) && TVX_PAD_IS_FLUSHING (pad);
    func = pad->queryfunc;
    // The handler runs without the lock, so this reference keeps the parent alive until the call
    // is over.
    parent = tvx::make_ref (TVX_OBJECT_PARENT (pad));
  }
  gboolean res = FALSE;
  bool handled = false;
  // The PUSH probes run ahead of the handler. One that drops the query leaves `res` FALSE, and one
  // that answers it makes the handler and the PULL probes below be skipped.
  if (!refused && tvx::pad_query_probes (pad, query, type | TVX_PAD_PROBE_TYPE_PUSH, &handled)) {
    if (handled) {
      res = TRUE;
    } else {
      res = func ? func (pad, parent.get (), query) : FALSE;
      // The PULL probes see only a query that the handler answered, and can still turn that
      // success into a failure. What they store in `handled` is not used.
      if (res && !tvx::pad_query_probes (pad, query, type | TVX_PAD_PROBE_TYPE_PULL, &handled))
        res = FALSE;
    }
  }
  // Refused, dropped and answered queries all come through here, so each pre trace has its post
  // trace. Keep it that way when adding an exit.
  tvx::tracing::pad_query_post (pad, query, res);
  return res;
}

gboolean
tvx_pad_peer_query (TvxPad *pad, TvxQuery *query) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  g_return_val_if_fail (TVX_IS_QUERY (query), FALSE);

  if (pad->direction == TVX_PAD_SRC && TVX_QUERY_IS_SERIALIZED (query)) {
    /* a serialized query must not overtake the sticky events */
    TvxFlowReturn ret = tvx::pad_check_sticky (pad);
    // Not being linked is let through because a probe on this pad may still answer; otherwise the
    // missing peer below ends the query with FALSE.
    if (ret != TVX_FLOW_OK && ret != TVX_FLOW_NOT_LINKED)
      return FALSE;
  }
  guint type = query_direction (pad, true);
  bool handled = false;
  // The probes here belong to the sending pad, and tvx_pad_query runs those of the peer. For one
  // answered hop the order is own PUSH, peer PUSH, handler, peer PULL, own PULL.
  if (!tvx::pad_query_probes (pad, query, type | TVX_PAD_PROBE_TYPE_PUSH, &handled))
    return FALSE;
  if (handled)
    return TRUE;
  // The peer is looked up after the probes, so a link changed by one of them is respected. The
  // reference keeps the peer alive through the call.
  tvx::RefPtr<TvxPad> peer{ tvx_pad_get_peer (pad) };
  if (!peer)
    return FALSE;
  gboolean res = tvx_pad_query (peer.get (), query);
  if (res && !tvx::pad_query_probes (pad, query, type | TVX_PAD_PROBE_TYPE_PULL, &handled))
    res = FALSE;
  return res;
}

gboolean
tvx_pad_query_default (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  g_return_val_if_fail (TVX_IS_QUERY (query), FALSE);
  (void) parent;

  bool forward = true;
  switch (TVX_QUERY_TYPE (query)) {
  case TVX_QUERY_CAPS:
    return query_caps_default (pad, query);
  case TVX_QUERY_ACCEPT_CAPS:
    return query_accept_caps_default (pad, query);
  case TVX_QUERY_SCHEDULING: {
    /* pull capability is the element's to declare */
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    forward = TVX_PAD_IS_PROXY_SCHEDULING (pad);
    break;
  }
  case TVX_QUERY_ALLOCATION: {
    // The guard ends with the case block, so the lock is free again before tvx_pad_forward, which
    // takes it through tvx_pad_iterate_internal_links.
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    forward = TVX_PAD_IS_PROXY_ALLOCATION (pad);
    break;
  }
  // Other query types are forwarded without needing a flag on the pad.
  default:
    break;
  }
  if (!forward)
    return FALSE;
  QueryForward d{ query, false };
  tvx_pad_forward (pad, query_forward_cb, &d);
  return d.result;
}

/**
 * tvx_pad_event_default:
 * @event: (transfer full)
 */
gboolean
tvx_pad_event_default (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  g_return_val_if_fail (TVX_IS_EVENT (event), FALSE);
  (void) parent;

  // With two linked pads, one successful push is enough for TRUE and two failed ones give FALSE;
  // with no linked pad at all the result is TRUE.
  EventForward d{ event, false, false };
  tvx_pad_forward (pad, event_forward_cb, &d);
  tvx_event_unref (event);
  /* a pad with nowhere to forward to (a sink element's) has handled it */
  return d.dispatched ? d.result : TRUE;
}

/* ---- caps ---- */

/**
 * tvx_pad_query_caps:
 * @filter: (nullable)
 * Returns: (transfer full)
 */
TvxCaps *
tvx_pad_query_caps (TvxPad *pad, TvxCaps *filter) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), nullptr);
  tvx::RefPtr<TvxQuery> query{ tvx_query_new_caps (filter) };
  // The parsed result belongs to the query, so it needs a reference of its own before the query
  // goes away on return.
  TvxCaps *result = nullptr;
  if (tvx_pad_query (pad, query.get ()))
    tvx_query_parse_caps_result (query.get (), &result);
  if (result)
    return tvx_caps_ref (result);
  // An unanswered query counts as no known limit: the caller gets its filter back, or ANY, and
  // need not handle null.
  return filter ? tvx_caps_ref (filter) : tvx_caps_new_any ();
}

/**
 * tvx_pad_peer_query_caps:
 * @filter: (nullable)
 * Returns: (transfer full)
 */
TvxCaps *
tvx_pad_peer_query_caps (TvxPad *pad, TvxCaps *filter) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), nullptr);
  tvx::RefPtr<TvxQuery> query{ tvx_query_new_caps (filter) };
  TvxCaps *result = nullptr;
  if (tvx_pad_peer_query (pad, query.get ()))
    tvx_query_parse_caps_result (query.get (), &result);
  if (result)
    return tvx_caps_ref (result);
  // An unlinked pad normally ends here too, which is what lets caps_forward_cb intersect the
  // result without checking the link.
  return filter ? tvx_caps_ref (filter) : tvx_caps_new_any ();
}

gboolean
tvx_pad_query_accept_caps (TvxPad *pad, TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  g_return_val_if_fail (TVX_IS_CAPS (caps), FALSE);
  tvx::RefPtr<TvxQuery> query{ tvx_query_new_accept_caps (caps) };
  // Unlike a caps query, an accept-caps query that nobody answers counts as a refusal.
  gboolean result = FALSE;
  if (tvx_pad_query (pad, query.get ()))
    tvx_query_parse_accept_caps_result (query.get (), &result);
  return result;
}

gboolean
tvx_pad_peer_query_accept_caps (TvxPad *pad, TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  g_return_val_if_fail (TVX_IS_CAPS (caps), FALSE);
  // Without a peer there is nobody to refuse. Without this test the query would fail and return
  // FALSE, and one unlinked branch would make accept_forward_cb reject all caps.
  if (!tvx_pad_is_linked (pad))
    return TRUE;
  tvx::RefPtr<TvxQuery> query{ tvx_query_new_accept_caps (caps) };
  gboolean result = FALSE;
  if (tvx_pad_peer_query (pad, query.get ()))
    tvx_query_parse_accept_caps_result (query.get (), &result);
  return result;
}

gboolean
tvx_pad_proxy_query_caps (TvxPad *pad, TvxQuery *query) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  g_return_val_if_fail (TVX_IS_QUERY (query) && TVX_QUERY_TYPE (query) == TVX_QUERY_CAPS, FALSE);

  TvxCaps *filter = nullptr;
  tvx_query_parse_caps (query, &filter);
  // With no internal links the ANY stays in place, and the answer is the template cut down by the
  // filter.
  CapsForward d{ filter, tvx::RefPtr<TvxCaps> (tvx_caps_new_any ()) };
  tvx_pad_forward (pad, caps_forward_cb, &d);

  tvx::RefPtr<TvxCaps> templ{ tvx_pad_get_pad_template_caps (pad) };
  tvx::RefPtr<TvxCaps> result{ intersect_first (d.result.get (), templ.get ()) };
  // The filter is applied again because a walk that reached no peer never used it, and it goes
  // first so that its order leads. Peers taking 1 to 10, a template of 5 to 20 and a filter of 8
  // to 30 give 5 to 10, then 8 to 10.
  if (filter)
    result.reset (intersect_first (filter, result.get ()));
  tvx_query_set_caps_result (query, result.get ());
  return TRUE;
}

gboolean
tvx_pad_proxy_query_accept_caps (TvxPad *pad, TvxQuery *query) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  g_return_val_if_fail (TVX_IS_QUERY (query) && TVX_QUERY_TYPE (query) == TVX_QUERY_ACCEPT_CAPS, FALSE);
  TvxCaps *caps = nullptr;
  tvx_query_parse_accept_caps (query, &caps);
  if (!caps)
    return FALSE;
  // Only the peers decide here; unlike query_accept_caps_default, the pad's own template is not
  // consulted. No internal links means accepted.
  AcceptForward d{ caps, true };
  tvx_pad_forward (pad, accept_forward_cb, &d);
  tvx_query_set_accept_caps_result (query, d.result);
  return TRUE;
}

/**
 * tvx_pad_get_allowed_caps:
 * Returns: (transfer full) (nullable)
 */
TvxCaps *
tvx_pad_get_allowed_caps (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), nullptr);
  // Null stands for not linked, which differs from empty caps, where both sides exist but share
  // nothing.
  if (!tvx_pad_is_linked (pad))
    return nullptr;
  // The pad's own caps become the filter for the peer. If the peer gives no answer, those same
  // caps come back as the result.
  tvx::RefPtr<TvxCaps> mine{ tvx_pad_query_caps (pad, nullptr) };
  return tvx_pad_peer_query_caps (pad, mine.get ());
}

/**
 * tvx_pad_get_pad_template_caps:
 * Returns: (transfer full)
 */
TvxCaps *
tvx_pad_get_pad_template_caps (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), nullptr);
  // The reference is taken while the lock is held, so the template cannot be swapped between the
  // test and the use of its caps.
  tvx::ObjectLock guard (TVX_OBJECT (pad));
  if (pad->padtemplate && pad->padtemplate->caps)
    return tvx_caps_ref (pad->padtemplate->caps);
  // ANY leaves intersections unchanged and lets the accept tests pass, so a pad without a template
  // sets no limit.
  return tvx_caps_new_any ();
}

/**
 * tvx_pad_get_current_caps:
 * Returns: (transfer full) (nullable)
 */
TvxCaps *
tvx_pad_get_current_caps (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), nullptr);
  // The current caps are not a field of their own but are read from the stored CAPS event. `ev`
  // keeps them alive until the reference for the caller is taken.
  tvx::RefPtr<TvxEvent> ev{ tvx_pad_get_sticky_event (pad, TVX_EVENT_CAPS, 0) };
  if (!ev)
    return nullptr;
  TvxCaps *caps = nullptr;
  tvx_event_parse_caps (ev.get (), &caps);
  return caps ? tvx_caps_ref (caps) : nullptr;
}

gboolean
tvx_pad_has_current_caps (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  tvx::RefPtr<TvxCaps> caps{ tvx_pad_get_current_caps (pad) };
  return caps != nullptr;
}

void
tvx_pad_use_fixed_caps (TvxPad *pad) noexcept
{
  g_return_if_fail (TVX_IS_PAD (pad));
  tvx::ObjectLock guard (TVX_OBJECT (pad));
  // The flag takes effect in query_caps_default: once the pad has current caps, they are the whole
  // answer, cut only by the filter.
  TVX_PAD_FLAG_SET (pad, TVX_PAD_FLAG_FIXED_CAPS);
}

namespace {

// Takes over the reference to `query` and drops it on return. `parse` runs only after a success,
// while the query is still alive, so on failure the caller's output is left untouched.
template <typename Parse>
gboolean
simple_query (TvxPad *pad, bool peer, TvxQuery *query, Parse parse) noexcept
{
  tvx::RefPtr<TvxQuery> q{ query };
  gboolean res = peer ? tvx_pad_peer_query (pad, q.get ()) : tvx_pad_query (pad, q.get ());
  if (res)
    parse (q.get ());
  return res;
}

gboolean
position_query (TvxPad *pad, bool peer, TvxFormat format, gint64 *cur) noexcept
{
  return simple_query (pad, peer, tvx_query_new_position (format), [cur] (TvxQuery *q) {
    tvx_query_parse_position (q, nullptr, cur);
  });
}

gboolean
duration_query (TvxPad *pad, bool peer, TvxFormat format, gint64 *duration) noexcept
{
  return simple_query (pad, peer, tvx_query_new_duration (format), [duration] (TvxQuery *q) {
    tvx_query_parse_duration (q, nullptr, duration);
  });
}

gboolean
convert_query (TvxPad *pad, bool peer, TvxFormat src_format, gint64 src_val, TvxFormat dest_format,
               gint64 *dest_val) noexcept
{
  // No query is needed when the formats match or the value is -1, which is passed on as it stands
  // in whatever format. These cases therefore succeed even on a pad that is not linked.
  if (src_format == dest_format || src_val == -1) {
    if (dest_val)
      *dest_val = src_val;
    return TRUE;
  }
  return simple_query (pad, peer, tvx_query_new_convert (src_format, src_val, dest_format),
                                [dest_val] (TvxQuery *q) {
                                  tvx_query_parse_convert (q, nullptr, nullptr, nullptr, dest_val);
                                });
}

} // namespace

/**
 * tvx_pad_query_position:
 * @cur: (out)
 */
gboolean
tvx_pad_query_position (TvxPad *pad, TvxFormat format, gint64 *cur) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  return position_query (pad, false, format, cur);
}

/**
 * tvx_pad_query_duration:
 * @duration: (out)
 */
gboolean
tvx_pad_query_duration (TvxPad *pad, TvxFormat format, gint64 *duration) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  return duration_query (pad, false, format, duration);
}

/**
 * tvx_pad_query_convert:
 * @dest_val: (out)
 */
gboolean
tvx_pad_query_convert (TvxPad *pad, TvxFormat src_format, gint64 src_val, TvxFormat dest_format,
                       gint64 *dest_val) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  return convert_query (pad, false, src_format, src_val, dest_format, dest_val);
}

/**
 * tvx_pad_peer_query_position:
 * @cur: (out)
 */
gboolean
tvx_pad_peer_query_position (TvxPad *pad, TvxFormat format, gint64 *cur) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  return position_query (pad, true, format, cur);
}

/**
 * tvx_pad_peer_query_duration:
 * @duration: (out)
 */
gboolean
tvx_pad_peer_query_duration (TvxPad *pad, TvxFormat format, gint64 *duration) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  return duration_query (pad, true, format, duration);
}

/**
 * tvx_pad_peer_query_convert:
 * @dest_val: (out)
 */
gboolean
tvx_pad_peer_query_convert (TvxPad *pad, TvxFormat src_format, gint64 src_val, TvxFormat dest_format,
                            gint64 *dest_val) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  return convert_query (pad, true, src_format, src_val, dest_format, dest_val);
}

/* ---- internal links ---- */

/**
 * tvx_pad_iterate_internal_links:
 * Returns: (transfer full) (nullable)
 */
TvxIterator *
tvx_pad_iterate_internal_links (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), nullptr);
  TvxPadIterIntLinkFunction func;
  tvx::RefPtr<TvxObject> parent;
  {
    // As in tvx_pad_query, the function and a parent reference are copied under the lock and used
    // after it is released, so the function may lock the pad itself.
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    func = pad->iterintlinkfunc;
    parent = tvx::make_ref (TVX_OBJECT_PARENT (pad));
  }
  return func ? func (pad, parent.get ()) : nullptr;
}

/**
 * tvx_pad_iterate_internal_links_default:
 * Returns: (transfer full) (nullable)
 */
TvxIterator *
tvx_pad_iterate_internal_links_default (TvxPad *pad, TvxObject *parent) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), nullptr);
  // The null iterator makes tvx_pad_forward return FALSE without calling its callback.
  if (!tvx::is_element (parent))
    return nullptr;
  return tvx::element_iterate_other_pads (pad, parent);
}

/**
 * tvx_pad_forward:
 * @forward: (scope call)
 */
gboolean
tvx_pad_forward (TvxPad *pad, TvxPadForwardFunction forward, gpointer user_data) noexcept
{
  // The return value tells whether a callback ended the walk by returning TRUE. It is no measure
  // of success, so the callers here read their outcome from `user_data`.
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  g_return_val_if_fail (forward != nullptr, FALSE);
  TvxIterator *it = tvx_pad_iterate_internal_links (pad);
  if (!it)
    return FALSE;

  /* after a resync the pads already served are skipped */
  std::vector<TvxPad *> done;
  gboolean result = FALSE;
  tvx::Value item;
  for (bool more = true; more && !result;) {
    switch (tvx_iterator_next (it, &item)) {
    case TVX_ITERATOR_OK: {
      auto *intpad = TVX_PAD (g_value_get_object (item.get ()));
      // If A and B were served and a resync then yields A, B and C, only C is called. Without this
      // test, an event would be pushed twice to A and B.
      if (std::find (done.begin (), done.end (), intpad) != done.end ())
        break;
      done.push_back (intpad);
      result = forward (intpad, user_data);
      break;
    }
    // The iterator starts over, but what the callbacks have gathered in `user_data` is kept, so it
    // may include a pad that is no longer linked.
    case TVX_ITERATOR_RESYNC:
      tvx_iterator_resync (it);
      break;
    // An error ends the walk just as a normal end does, and the caller cannot tell them apart.
    case TVX_ITERATOR_ERROR:
    case TVX_ITERATOR_DONE:
      more = false;
      break;
    }
  }
  tvx_iterator_free (it);
  return result;
}
