/* Tracer hook dispatch for the framework's modules: one atomic load per hook
 * point while no tracer listens, no lock on the streaming path. */
#pragma once

#include "tvx-tracer.h"
#include "tvx-glue.hh"

#include <atomic>
#include <vector>

namespace tvx::tracing {

/* In the order of hook_names in tvx-tracer.cpp. */
enum Hook : int {
  // The values count up from 0 and index both hook_lists and hook_names, so "pad-push-pre" at
  // index 1 must stay PAD_PUSH_PRE. A new hook goes into both tables at the same place; otherwise
  // a name would select another hook's list, and its callback would be called with the wrong
  // signature.
  ELEMENT_NEW,
  PAD_PUSH_PRE,
  PAD_PUSH_POST,
  PAD_PUSH_LIST_PRE,
  PAD_PUSH_LIST_POST,
  PAD_PULL_RANGE_PRE,
  PAD_PULL_RANGE_POST,
  PAD_PUSH_EVENT_PRE,
  PAD_PUSH_EVENT_POST,
  PAD_QUERY_PRE,
  PAD_QUERY_POST,
  PAD_LINK_PRE,
  PAD_LINK_POST,
  PAD_UNLINK_PRE,
  PAD_UNLINK_POST,
  ELEMENT_POST_MESSAGE_PRE,
  ELEMENT_POST_MESSAGE_POST,
  ELEMENT_QUERY_PRE,
  ELEMENT_QUERY_POST,
  ELEMENT_ADD_PAD,
  ELEMENT_REMOVE_PAD,
  ELEMENT_CHANGE_STATE_PRE,
  ELEMENT_CHANGE_STATE_POST,
  BIN_ADD_PRE,
  BIN_ADD_POST,
  BIN_REMOVE_PRE,
  BIN_REMOVE_POST,
  // Stays last: it sizes both tables and bounds the loops over them.
  N_HOOKS
};

// One callback of one tracer. The function is stored without its real signature, and dispatch
// casts it back to the hook's own type.
struct HookEntry {
  GObject *tracer;  // referenced by the tracing state until deinit
  GCallback func;
};

/* Immutable once published; replaced whole when a hook is registered, and
 * freed only at deinit, so a reader may walk it without a lock. */
struct HookList {
  std::vector<HookEntry> entries;
};

// One slot per hook. Null means nobody listens, which is the state at program start and again
// after deinit.
extern std::atomic<const HookList *> hook_lists[N_HOOKS];

/* Nanoseconds since tracing started. */
TvxClockTime timestamp () noexcept;

// Fn must be the typedef that belongs to the hook, because the cast is unchecked. The arguments
// are passed by value, so each callback gets the same ones, in the order of registration. No lock
// is taken here, so a callback may itself call tvx_tracing_register_hook.
template <typename Fn, typename... Args>
inline void
dispatch (Hook hook, Args... args) noexcept
{
  // The acquire pairs with the release store in tvx_tracing_register_hook, so the entries are
  // complete once the pointer is seen. A hook registered during the walk goes into a new list and
  // first runs at the next dispatch.
  const HookList *list = hook_lists[hook].load (std::memory_order_acquire);
  if (G_LIKELY (list == nullptr))
    return;
  // The clock is read only after the null test, so an idle hook point does not pay for it, and
  // only once, so the callbacks of one event share a single timestamp.
  TvxClockTime ts = timestamp ();
  for (const HookEntry &e : list->entries)
    reinterpret_cast<Fn> (e.func) (e.tracer, ts, args...);
}

// The wrappers from here on are the only place where a hook's index, typedef and arguments are
// tied together. Callers use them instead of dispatch, so a mismatch can only arise here.
inline void element_new (TvxElement *element) noexcept
{ dispatch<TvxTracerHookElementNew> (ELEMENT_NEW, element); }
inline void pad_push_pre (TvxPad *pad, TvxBuffer *buffer) noexcept
{ dispatch<TvxTracerHookPadPushPre> (PAD_PUSH_PRE, pad, buffer); }
// Carries the flow result but not the buffer. A tracer that needs both must remember what it saw
// in the pre hook.
inline void pad_push_post (TvxPad *pad, TvxFlowReturn res) noexcept
{ dispatch<TvxTracerHookPadPushPost> (PAD_PUSH_POST, pad, res); }
inline void pad_push_list_pre (TvxPad *pad, TvxBufferList *list) noexcept
{ dispatch<TvxTracerHookPadPushListPre> (PAD_PUSH_LIST_PRE, pad, list); }
inline void pad_push_list_post (TvxPad *pad, TvxFlowReturn res) noexcept
{ dispatch<TvxTracerHookPadPushListPost> (PAD_PUSH_LIST_POST, pad, res); }
inline void pad_pull_range_pre (TvxPad *pad, guint64 offset, guint size) noexcept
{ dispatch<TvxTracerHookPadPullRangePre> (PAD_PULL_RANGE_PRE, pad, offset, size); }
// Unlike the push hooks, the buffer comes with the post hook, since a pull only yields it at the
// end.
inline void pad_pull_range_post (TvxPad *pad, TvxBuffer *buffer, TvxFlowReturn res) noexcept
{ dispatch<TvxTracerHookPadPullRangePost> (PAD_PULL_RANGE_POST, pad, buffer, res); }
inline void pad_push_event_pre (TvxPad *pad, TvxEvent *event) noexcept
{ dispatch<TvxTracerHookPadPushEventPre> (PAD_PUSH_EVENT_PRE, pad, event); }
inline void pad_push_event_post (TvxPad *pad, gboolean res) noexcept
{ dispatch<TvxTracerHookPadPushEventPost> (PAD_PUSH_EVENT_POST, pad, res); }
inline void pad_query_pre (TvxPad *pad, TvxQuery *query) noexcept
{ dispatch<TvxTracerHookPadQueryPre> (PAD_QUERY_PRE, pad, query); }
inline void pad_query_post (TvxPad *pad, TvxQuery *query, gboolean res) noexcept
{ dispatch<TvxTracerHookPadQueryPost> (PAD_QUERY_POST, pad, query, res); }
inline void pad_link_pre (TvxPad *srcpad, TvxPad *sinkpad) noexcept
{ dispatch<TvxTracerHookPadLinkPre> (PAD_LINK_PRE, srcpad, sinkpad); }
// The link result travels as a plain gint, matching the typedef, so this header does not need the
// enum's definition.
inline void pad_link_post (TvxPad *srcpad, TvxPad *sinkpad, gint res) noexcept
{ dispatch<TvxTracerHookPadLinkPost> (PAD_LINK_POST, srcpad, sinkpad, res); }
inline void pad_unlink_pre (TvxPad *srcpad, TvxPad *sinkpad) noexcept
{ dispatch<TvxTracerHookPadUnlinkPre> (PAD_UNLINK_PRE, srcpad, sinkpad); }
inline void pad_unlink_post (TvxPad *srcpad, TvxPad *sinkpad, gboolean res) noexcept
{ dispatch<TvxTracerHookPadUnlinkPost> (PAD_UNLINK_POST, srcpad, sinkpad, res); }
inline void element_post_message_pre (TvxElement *element, TvxMessage *message) noexcept
{ dispatch<TvxTracerHookElementPostMessagePre> (ELEMENT_POST_MESSAGE_PRE, element, message); }
inline void element_post_message_post (TvxElement *element, gboolean res) noexcept
{ dispatch<TvxTracerHookElementPostMessagePost> (ELEMENT_POST_MESSAGE_POST, element, res); }
inline void element_query_pre (TvxElement *element, TvxQuery *query) noexcept
{ dispatch<TvxTracerHookElementQueryPre> (ELEMENT_QUERY_PRE, element, query); }
inline void element_query_post (TvxElement *element, TvxQuery *query, gboolean res) noexcept
{ dispatch<TvxTracerHookElementQueryPost> (ELEMENT_QUERY_POST, element, query, res); }
inline void element_add_pad (TvxElement *element, TvxPad *pad) noexcept
{ dispatch<TvxTracerHookElementAddPad> (ELEMENT_ADD_PAD, element, pad); }
inline void element_remove_pad (TvxElement *element, TvxPad *pad) noexcept
{ dispatch<TvxTracerHookElementRemovePad> (ELEMENT_REMOVE_PAD, element, pad); }
inline void element_change_state_pre (TvxElement *element, TvxStateChange transition) noexcept
{ dispatch<TvxTracerHookElementChangeStatePre> (ELEMENT_CHANGE_STATE_PRE, element, transition); }
// The transition is repeated from the pre hook, so a tracer can match the two calls without
// keeping state.
inline void element_change_state_post (TvxElement *element, TvxStateChange transition,
                                       TvxStateChangeReturn result) noexcept
{ dispatch<TvxTracerHookElementChangeStatePost> (ELEMENT_CHANGE_STATE_POST, element, transition, result); }
inline void bin_add_pre (TvxBin *bin, TvxElement *element) noexcept
{ dispatch<TvxTracerHookBinAddPre> (BIN_ADD_PRE, bin, element); }
inline void bin_add_post (TvxBin *bin, TvxElement *element, gboolean success) noexcept
{ dispatch<TvxTracerHookBinAddPost> (BIN_ADD_POST, bin, element, success); }
inline void bin_remove_pre (TvxBin *bin, TvxElement *element) noexcept
{ dispatch<TvxTracerHookBinRemovePre> (BIN_REMOVE_PRE, bin, element); }
// Does not name the element, unlike bin_add_post; only the pre hook tells which one is being
// removed.
inline void bin_remove_post (TvxBin *bin, gboolean success) noexcept
{ dispatch<TvxTracerHookBinRemovePost> (BIN_REMOVE_POST, bin, success); }

/* Creates the tracers TVX_TRACERS names, from the registry's factories. */
void init () noexcept;
/* Stops dispatching and releases every tracer (their finalize runs here). */
void deinit () noexcept;

} // namespace tvx::tracing
