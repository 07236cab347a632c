/* TvxPad: the connection points of elements. A source pad links to one sink
 * pad; buffers and events travel along links (pushed downstream or pulled
 * upstream), queries both ways. Pads hold their function slots, probes,
 * sticky events, flow state and a streaming task. */
#pragma once

#include <tvx/tvx-object.h>
#include <tvx/tvx-buffer.h>
#include <tvx/tvx-buffer-list.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-query.h>
#include <tvx/tvx-iterator.h>
#include <tvx/tvx-task.h>
#include <tvx/tvx-pad-template.h>

G_BEGIN_DECLS

typedef struct _TvxPad TvxPad;
typedef struct _TvxPadClass TvxPadClass;
typedef struct _TvxPadPrivate TvxPadPrivate;
typedef struct _TvxPadProbeInfo TvxPadProbeInfo;
/* Declared by the element module as well; a repeated typedef is valid C11 and C++. */
typedef struct _TvxElement TvxElement;

#define TVX_TYPE_PAD (tvx_pad_get_type ())
#define TVX_PAD(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), TVX_TYPE_PAD, TvxPad))
#define TVX_PAD_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), TVX_TYPE_PAD, TvxPadClass))
#define TVX_IS_PAD(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TVX_TYPE_PAD))
#define TVX_IS_PAD_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), TVX_TYPE_PAD))
#define TVX_PAD_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), TVX_TYPE_PAD, TvxPadClass))
#define TVX_PAD_CAST(obj) ((TvxPad *) (obj))

#define TVX_TYPE_PAD_LINK_RETURN (tvx_pad_link_return_get_type ())
#define TVX_TYPE_PAD_LINK_CHECK (tvx_pad_link_check_get_type ())
#define TVX_TYPE_PAD_FLAGS (tvx_pad_flags_get_type ())
#define TVX_TYPE_PAD_PROBE_TYPE (tvx_pad_probe_type_get_type ())
#define TVX_TYPE_PAD_PROBE_RETURN (tvx_pad_probe_return_get_type ())

typedef enum {
  TVX_PAD_LINK_OK = 0,
  TVX_PAD_LINK_WRONG_HIERARCHY = -1,
  TVX_PAD_LINK_WAS_LINKED = -2,
  TVX_PAD_LINK_WRONG_DIRECTION = -3,
  TVX_PAD_LINK_NOFORMAT = -4,
  TVX_PAD_LINK_NOSCHED = -5,
  TVX_PAD_LINK_REFUSED = -6
} TvxPadLinkReturn;

#define TVX_PAD_LINK_FAILED(ret) ((ret) < TVX_PAD_LINK_OK)
#define TVX_PAD_LINK_SUCCESSFUL(ret) ((ret) >= TVX_PAD_LINK_OK)

/* What tvx_pad_link_full checks. HIERARCHY: the pads' elements share a
 * parent; TEMPLATE_CAPS: the template caps intersect; CAPS: the caps the pads
 * answer to a caps query intersect; NO_RECONFIGURE: no RECONFIGURE mark. */
typedef enum {
  TVX_PAD_LINK_CHECK_NOTHING = 0,
  TVX_PAD_LINK_CHECK_HIERARCHY = 1 << 0,
  TVX_PAD_LINK_CHECK_TEMPLATE_CAPS = 1 << 1,
  TVX_PAD_LINK_CHECK_CAPS = 1 << 2,
  TVX_PAD_LINK_CHECK_NO_RECONFIGURE = 1 << 3,
  TVX_PAD_LINK_CHECK_DEFAULT = TVX_PAD_LINK_CHECK_HIERARCHY | TVX_PAD_LINK_CHECK_TEMPLATE_CAPS
} TvxPadLinkCheck;

typedef enum {
  TVX_PAD_FLAG_BLOCKED = (TVX_OBJECT_FLAG_LAST << 0),
  TVX_PAD_FLAG_FLUSHING = (TVX_OBJECT_FLAG_LAST << 1),
  TVX_PAD_FLAG_EOS = (TVX_OBJECT_FLAG_LAST << 2),
  TVX_PAD_FLAG_BLOCKING = (TVX_OBJECT_FLAG_LAST << 3),
  TVX_PAD_FLAG_NEED_PARENT = (TVX_OBJECT_FLAG_LAST << 4),
  TVX_PAD_FLAG_NEED_RECONFIGURE = (TVX_OBJECT_FLAG_LAST << 5),
  TVX_PAD_FLAG_PENDING_EVENTS = (TVX_OBJECT_FLAG_LAST << 6),
  TVX_PAD_FLAG_FIXED_CAPS = (TVX_OBJECT_FLAG_LAST << 7),
  TVX_PAD_FLAG_PROXY_CAPS = (TVX_OBJECT_FLAG_LAST << 8),
  TVX_PAD_FLAG_PROXY_ALLOCATION = (TVX_OBJECT_FLAG_LAST << 9),
  TVX_PAD_FLAG_PROXY_SCHEDULING = (TVX_OBJECT_FLAG_LAST << 10),
  TVX_PAD_FLAG_ACCEPT_INTERSECT = (TVX_OBJECT_FLAG_LAST << 11),
  TVX_PAD_FLAG_ACCEPT_TEMPLATE = (TVX_OBJECT_FLAG_LAST << 12),
  /* subclasses start their flags here */
  TVX_PAD_FLAG_LAST = (TVX_OBJECT_FLAG_LAST << 16)
} TvxPadFlags;

/* Probe types: what a probe sees (data bits), when (scheduling bits) and
 * whether it blocks the data flow. */
typedef enum {
  TVX_PAD_PROBE_TYPE_INVALID = 0,
  TVX_PAD_PROBE_TYPE_IDLE = (1 << 0),
  TVX_PAD_PROBE_TYPE_BLOCK = (1 << 1),
  TVX_PAD_PROBE_TYPE_BUFFER = (1 << 4),
  TVX_PAD_PROBE_TYPE_BUFFER_LIST = (1 << 5),
  TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM = (1 << 6),
  TVX_PAD_PROBE_TYPE_EVENT_UPSTREAM = (1 << 7),
  TVX_PAD_PROBE_TYPE_EVENT_FLUSH = (1 << 8),
  TVX_PAD_PROBE_TYPE_QUERY_DOWNSTREAM = (1 << 9),
  TVX_PAD_PROBE_TYPE_QUERY_UPSTREAM = (1 << 10),
  TVX_PAD_PROBE_TYPE_PUSH = (1 << 12),
  TVX_PAD_PROBE_TYPE_PULL = (1 << 13),

  TVX_PAD_PROBE_TYPE_BLOCKING = TVX_PAD_PROBE_TYPE_IDLE | TVX_PAD_PROBE_TYPE_BLOCK,
  TVX_PAD_PROBE_TYPE_DATA_DOWNSTREAM =
      TVX_PAD_PROBE_TYPE_BUFFER | TVX_PAD_PROBE_TYPE_BUFFER_LIST | TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
  TVX_PAD_PROBE_TYPE_DATA_UPSTREAM = TVX_PAD_PROBE_TYPE_EVENT_UPSTREAM,
  TVX_PAD_PROBE_TYPE_DATA_BOTH = TVX_PAD_PROBE_TYPE_DATA_DOWNSTREAM | TVX_PAD_PROBE_TYPE_DATA_UPSTREAM,
  TVX_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM = TVX_PAD_PROBE_TYPE_BLOCK | TVX_PAD_PROBE_TYPE_DATA_DOWNSTREAM,
  TVX_PAD_PROBE_TYPE_BLOCK_UPSTREAM = TVX_PAD_PROBE_TYPE_BLOCK | TVX_PAD_PROBE_TYPE_DATA_UPSTREAM,
  TVX_PAD_PROBE_TYPE_EVENT_BOTH = TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | TVX_PAD_PROBE_TYPE_EVENT_UPSTREAM,
  TVX_PAD_PROBE_TYPE_QUERY_BOTH = TVX_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | TVX_PAD_PROBE_TYPE_QUERY_UPSTREAM,
  TVX_PAD_PROBE_TYPE_ALL_BOTH = TVX_PAD_PROBE_TYPE_DATA_BOTH | TVX_PAD_PROBE_TYPE_QUERY_BOTH,
  TVX_PAD_PROBE_TYPE_SCHEDULING = TVX_PAD_PROBE_TYPE_PUSH | TVX_PAD_PROBE_TYPE_PULL
} TvxPadProbeType;

/* DROP: the item is dropped (pushes answer OK, queries FALSE); OK: it passes
 * (a BLOCK probe then blocks); REMOVE: it passes and the probe is removed;
 * PASS: it passes, also through a BLOCK probe; HANDLED: the probe took the
 * item over (pushes answer info->flow_ret, queries TRUE). */
typedef enum {
  TVX_PAD_PROBE_DROP,
  TVX_PAD_PROBE_OK,
  TVX_PAD_PROBE_REMOVE,
  TVX_PAD_PROBE_PASS,
  TVX_PAD_PROBE_HANDLED
} TvxPadProbeReturn;

/* What a probe is called with. `data` is the buffer, list, event or query
 * (a probe may replace it, releasing the old one); offset and size are those
 * of a pull. */
struct _TvxPadProbeInfo {
  TvxPadProbeType type;
  gulong id;
  gpointer data;
  guint64 offset;
  guint size;

  union {
    gpointer _tvx_reserved[4];
    struct {
      TvxFlowReturn flow_ret;
    } abi;
  } ABI;
};

#define TVX_PAD_PROBE_INFO_TYPE(d) ((d)->type)
#define TVX_PAD_PROBE_INFO_ID(d) ((d)->id)
#define TVX_PAD_PROBE_INFO_DATA(d) ((d)->data)
#define TVX_PAD_PROBE_INFO_FLOW_RETURN(d) ((d)->ABI.abi.flow_ret)
#define TVX_PAD_PROBE_INFO_BUFFER(d) TVX_BUFFER_CAST (TVX_PAD_PROBE_INFO_DATA (d))
#define TVX_PAD_PROBE_INFO_BUFFER_LIST(d) ((TvxBufferList *) (TVX_PAD_PROBE_INFO_DATA (d)))
#define TVX_PAD_PROBE_INFO_EVENT(d) TVX_EVENT_CAST (TVX_PAD_PROBE_INFO_DATA (d))
#define TVX_PAD_PROBE_INFO_QUERY(d) TVX_QUERY_CAST (TVX_PAD_PROBE_INFO_DATA (d))
#define TVX_PAD_PROBE_INFO_OFFSET(d) ((d)->offset)
#define TVX_PAD_PROBE_INFO_SIZE(d) ((d)->size)

/* Function slots. `parent` is the pad's parent (the element, or the ghost pad
 * of an internal proxy pad), held for the call; NULL for a pad without one. */
typedef gboolean (*TvxPadActivateFunction) (TvxPad *pad, TvxObject *parent);
typedef gboolean (*TvxPadActivateModeFunction) (TvxPad *pad, TvxObject *parent, TvxPadMode mode,
                                                gboolean active);
/* buffer (transfer full) */
typedef TvxFlowReturn (*TvxPadChainFunction) (TvxPad *pad, TvxObject *parent, TvxBuffer *buffer);
/* list (transfer full) */
typedef TvxFlowReturn (*TvxPadChainListFunction) (TvxPad *pad, TvxObject *parent, TvxBufferList *list);
/* *buffer (inout) (transfer full): a buffer to fill, or NULL to get a new one */
typedef TvxFlowReturn (*TvxPadGetRangeFunction) (TvxPad *pad, TvxObject *parent, guint64 offset, guint length,
                                                 TvxBuffer **buffer);
/* event (transfer full) */
typedef gboolean (*TvxPadEventFunction) (TvxPad *pad, TvxObject *parent, TvxEvent *event);
typedef TvxFlowReturn (*TvxPadEventFullFunction) (TvxPad *pad, TvxObject *parent, TvxEvent *event);
/* (transfer full) (nullable) */
typedef TvxIterator *(*TvxPadIterIntLinkFunction) (TvxPad *pad, TvxObject *parent);
/* query (transfer none) */
typedef gboolean (*TvxPadQueryFunction) (TvxPad *pad, TvxObject *parent, TvxQuery *query);
typedef TvxPadLinkReturn (*TvxPadLinkFunction) (TvxPad *pad, TvxObject *parent, TvxPad *peer);
typedef void (*TvxPadUnlinkFunction) (TvxPad *pad, TvxObject *parent);
typedef gboolean (*TvxPadForwardFunction) (TvxPad *pad, gpointer user_data);
typedef TvxPadProbeReturn (*TvxPadProbeCallback) (TvxPad *pad, TvxPadProbeInfo *info, gpointer user_data);
/* *event (inout) (transfer full): a reference to a stored event, the
 * function's. To replace the event, unref it and put another reference there
 * (the pad stores it); to drop it from the pad, unref it and set NULL. FALSE
 * stops the walk. */
typedef gboolean (*TvxPadStickyEventsForeachFunction) (TvxPad *pad, TvxEvent **event, gpointer user_data);

/* The function slots are public so that a wrapper can take one over: read
 * func, data and notify, clear data and notify, install its own function with
 * them, and call the previous function itself. Write them through the setters
 * (they take the object lock); the data path reads them under the object lock.
 * The event slot serves both event forms: eventdata and eventnotify belong to
 * whichever is set, and a full event function also fills eventfunc with a
 * trampoline to it. peer, mode and padtemplate are read under the object lock. */
struct _TvxPad {
  TvxObject object;

  gpointer element_private;
  TvxPadTemplate *padtemplate;
  TvxPadDirection direction;

  /* streaming: held while data or serialized events flow into the pad */
  GRecMutex stream_rec_lock;
  TvxTask *task;
  GCond block_cond; /* a blocked streaming thread waits on it with the object lock */

  TvxPadMode mode;
  TvxPadActivateFunction activatefunc;
  gpointer activatedata;
  GDestroyNotify activatenotify;
  TvxPadActivateModeFunction activatemodefunc;
  gpointer activatemodedata;
  GDestroyNotify activatemodenotify;

  TvxPad *peer;
  TvxPadLinkFunction linkfunc;
  gpointer linkdata;
  GDestroyNotify linknotify;
  TvxPadUnlinkFunction unlinkfunc;
  gpointer unlinkdata;
  GDestroyNotify unlinknotify;

  TvxPadChainFunction chainfunc;
  gpointer chaindata;
  GDestroyNotify chainnotify;
  TvxPadChainListFunction chainlistfunc;
  gpointer chainlistdata;
  GDestroyNotify chainlistnotify;
  TvxPadGetRangeFunction getrangefunc;
  gpointer getrangedata;
  GDestroyNotify getrangenotify;

  TvxPadEventFunction eventfunc;
  TvxPadEventFullFunction eventfullfunc;
  gpointer eventdata;
  GDestroyNotify eventnotify;

  TvxPadQueryFunction queryfunc;
  gpointer querydata;
  GDestroyNotify querynotify;

  TvxPadIterIntLinkFunction iterintlinkfunc;
  gpointer iterintlinkdata;
  GDestroyNotify iterintlinknotify;

  /* probes currently installed and streaming threads blocked in a probe */
  gint num_probes;
  gint num_blocked;

  TvxPadPrivate *priv;

  gpointer _tvx_reserved[4];
};

struct _TvxPadClass {
  TvxObjectClass parent_class;

  /* signals "linked" and "unlinked", emitted on both pads with the other one */
  void (*linked) (TvxPad *pad, TvxPad *peer);
  void (*unlinked) (TvxPad *pad, TvxPad *peer);

  gpointer padding[8];
};

/* Field access. */
#define TVX_PAD_NAME(pad) (TVX_OBJECT_NAME (pad))
#define TVX_PAD_PARENT(pad) ((TvxElement *) (TVX_OBJECT_PARENT (pad)))
#define TVX_PAD_ELEMENT_PRIVATE(pad) (TVX_PAD_CAST (pad)->element_private)
#define TVX_PAD_PAD_TEMPLATE(pad) (TVX_PAD_CAST (pad)->padtemplate)
#define TVX_PAD_DIRECTION(pad) (TVX_PAD_CAST (pad)->direction)
#define TVX_PAD_TASK(pad) (TVX_PAD_CAST (pad)->task)
#define TVX_PAD_MODE(pad) (TVX_PAD_CAST (pad)->mode)
#define TVX_PAD_PEER(pad) (TVX_PAD_CAST (pad)->peer)

#define TVX_PAD_ACTIVATEFUNC(pad) (TVX_PAD_CAST (pad)->activatefunc)
#define TVX_PAD_ACTIVATEMODEFUNC(pad) (TVX_PAD_CAST (pad)->activatemodefunc)
#define TVX_PAD_CHAINFUNC(pad) (TVX_PAD_CAST (pad)->chainfunc)
#define TVX_PAD_CHAINLISTFUNC(pad) (TVX_PAD_CAST (pad)->chainlistfunc)
#define TVX_PAD_GETRANGEFUNC(pad) (TVX_PAD_CAST (pad)->getrangefunc)
#define TVX_PAD_EVENTFUNC(pad) (TVX_PAD_CAST (pad)->eventfunc)
#define TVX_PAD_EVENTFULLFUNC(pad) (TVX_PAD_CAST (pad)->eventfullfunc)
#define TVX_PAD_QUERYFUNC(pad) (TVX_PAD_CAST (pad)->queryfunc)
#define TVX_PAD_ITERINTLINKFUNC(pad) (TVX_PAD_CAST (pad)->iterintlinkfunc)
#define TVX_PAD_LINKFUNC(pad) (TVX_PAD_CAST (pad)->linkfunc)
#define TVX_PAD_UNLINKFUNC(pad) (TVX_PAD_CAST (pad)->unlinkfunc)

#define TVX_PAD_IS_SRC(pad) (TVX_PAD_DIRECTION (pad) == TVX_PAD_SRC)
#define TVX_PAD_IS_SINK(pad) (TVX_PAD_DIRECTION (pad) == TVX_PAD_SINK)
#define TVX_PAD_IS_LINKED(pad) (TVX_PAD_PEER (pad) != NULL)
#define TVX_PAD_IS_ACTIVE(pad) (TVX_PAD_MODE (pad) != TVX_PAD_MODE_NONE)

/* Flags: set and clear them with the object lock held. */
#define TVX_PAD_FLAGS(pad) TVX_OBJECT_FLAGS (pad)
#define TVX_PAD_FLAG_IS_SET(pad, flag) TVX_OBJECT_FLAG_IS_SET (pad, flag)
#define TVX_PAD_FLAG_SET(pad, flag) TVX_OBJECT_FLAG_SET (pad, flag)
#define TVX_PAD_FLAG_UNSET(pad, flag) TVX_OBJECT_FLAG_UNSET (pad, flag)
#define TVX_PAD_IS_BLOCKED(pad) (TVX_OBJECT_FLAG_IS_SET (pad, TVX_PAD_FLAG_BLOCKED))
#define TVX_PAD_IS_BLOCKING(pad) (TVX_OBJECT_FLAG_IS_SET (pad, TVX_PAD_FLAG_BLOCKING))
#define TVX_PAD_IS_FLUSHING(pad) (TVX_OBJECT_FLAG_IS_SET (pad, TVX_PAD_FLAG_FLUSHING))
#define TVX_PAD_SET_FLUSHING(pad) (TVX_OBJECT_FLAG_SET (pad, TVX_PAD_FLAG_FLUSHING))
#define TVX_PAD_UNSET_FLUSHING(pad) (TVX_OBJECT_FLAG_UNSET (pad, TVX_PAD_FLAG_FLUSHING))
#define TVX_PAD_IS_EOS(pad) (TVX_OBJECT_FLAG_IS_SET (pad, TVX_PAD_FLAG_EOS))
#define TVX_PAD_NEEDS_RECONFIGURE(pad) (TVX_OBJECT_FLAG_IS_SET (pad, TVX_PAD_FLAG_NEED_RECONFIGURE))
#define TVX_PAD_HAS_PENDING_EVENTS(pad) (TVX_OBJECT_FLAG_IS_SET (pad, TVX_PAD_FLAG_PENDING_EVENTS))
#define TVX_PAD_NEEDS_PARENT(pad) (TVX_OBJECT_FLAG_IS_SET (pad, TVX_PAD_FLAG_NEED_PARENT))
#define TVX_PAD_IS_FIXED_CAPS(pad) (TVX_OBJECT_FLAG_IS_SET (pad, TVX_PAD_FLAG_FIXED_CAPS))
#define TVX_PAD_IS_PROXY_CAPS(pad) (TVX_OBJECT_FLAG_IS_SET (pad, TVX_PAD_FLAG_PROXY_CAPS))
#define TVX_PAD_SET_PROXY_CAPS(pad) (TVX_OBJECT_FLAG_SET (pad, TVX_PAD_FLAG_PROXY_CAPS))
#define TVX_PAD_UNSET_PROXY_CAPS(pad) (TVX_OBJECT_FLAG_UNSET (pad, TVX_PAD_FLAG_PROXY_CAPS))
#define TVX_PAD_IS_PROXY_ALLOCATION(pad) (TVX_OBJECT_FLAG_IS_SET (pad, TVX_PAD_FLAG_PROXY_ALLOCATION))
#define TVX_PAD_SET_PROXY_ALLOCATION(pad) (TVX_OBJECT_FLAG_SET (pad, TVX_PAD_FLAG_PROXY_ALLOCATION))
#define TVX_PAD_UNSET_PROXY_ALLOCATION(pad) (TVX_OBJECT_FLAG_UNSET (pad, TVX_PAD_FLAG_PROXY_ALLOCATION))
#define TVX_PAD_IS_PROXY_SCHEDULING(pad) (TVX_OBJECT_FLAG_IS_SET (pad, TVX_PAD_FLAG_PROXY_SCHEDULING))
#define TVX_PAD_SET_PROXY_SCHEDULING(pad) (TVX_OBJECT_FLAG_SET (pad, TVX_PAD_FLAG_PROXY_SCHEDULING))
#define TVX_PAD_UNSET_PROXY_SCHEDULING(pad) (TVX_OBJECT_FLAG_UNSET (pad, TVX_PAD_FLAG_PROXY_SCHEDULING))
#define TVX_PAD_IS_ACCEPT_INTERSECT(pad) (TVX_OBJECT_FLAG_IS_SET (pad, TVX_PAD_FLAG_ACCEPT_INTERSECT))
#define TVX_PAD_SET_ACCEPT_INTERSECT(pad) (TVX_OBJECT_FLAG_SET (pad, TVX_PAD_FLAG_ACCEPT_INTERSECT))
#define TVX_PAD_UNSET_ACCEPT_INTERSECT(pad) (TVX_OBJECT_FLAG_UNSET (pad, TVX_PAD_FLAG_ACCEPT_INTERSECT))
#define TVX_PAD_IS_ACCEPT_TEMPLATE(pad) (TVX_OBJECT_FLAG_IS_SET (pad, TVX_PAD_FLAG_ACCEPT_TEMPLATE))
#define TVX_PAD_SET_ACCEPT_TEMPLATE(pad) (TVX_OBJECT_FLAG_SET (pad, TVX_PAD_FLAG_ACCEPT_TEMPLATE))
#define TVX_PAD_UNSET_ACCEPT_TEMPLATE(pad) (TVX_OBJECT_FLAG_UNSET (pad, TVX_PAD_FLAG_ACCEPT_TEMPLATE))

/* The stream lock: held by the thread moving data into (sink) or out of (a
 * source task) the pad, and by serialized events. */
#define TVX_PAD_GET_STREAM_LOCK(pad) (&(TVX_PAD_CAST (pad)->stream_rec_lock))
#define TVX_PAD_STREAM_LOCK(pad) g_rec_mutex_lock (TVX_PAD_GET_STREAM_LOCK (pad))
#define TVX_PAD_STREAM_TRYLOCK(pad) g_rec_mutex_trylock (TVX_PAD_GET_STREAM_LOCK (pad))
#define TVX_PAD_STREAM_UNLOCK(pad) g_rec_mutex_unlock (TVX_PAD_GET_STREAM_LOCK (pad))

#define TVX_PAD_BLOCK_GET_COND(pad) (&TVX_PAD_CAST (pad)->block_cond)
#define TVX_PAD_BLOCK_BROADCAST(pad) g_cond_broadcast (TVX_PAD_BLOCK_GET_COND (pad))

TVX_API GType tvx_pad_get_type (void);
TVX_API GType tvx_pad_link_return_get_type (void);
TVX_API GType tvx_pad_link_check_get_type (void);
TVX_API GType tvx_pad_flags_get_type (void);
TVX_API GType tvx_pad_probe_type_get_type (void);
TVX_API GType tvx_pad_probe_return_get_type (void);

/* "ok", "wrong hierarchy", "was linked", "wrong direction", "no common format",
 * "incompatible scheduling", "refused", "unknown" */
TVX_API const gchar *tvx_pad_link_get_name (TvxPadLinkReturn ret) TVX_NOEXCEPT;

/* Creation: (transfer floating); name (nullable): a default name ("pad0"). */
TVX_API TvxPad *tvx_pad_new (const gchar *name, TvxPadDirection direction) TVX_NOEXCEPT;
/* name (nullable): the template's name when it has no "%" */
TVX_API TvxPad *tvx_pad_new_from_template (TvxPadTemplate *templ, const gchar *name) TVX_NOEXCEPT;
TVX_API TvxPad *tvx_pad_new_from_static_template (TvxStaticPadTemplate *templ, const gchar *name) TVX_NOEXCEPT;

TVX_API TvxPadDirection tvx_pad_get_direction (TvxPad *pad) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxPadTemplate *tvx_pad_get_pad_template (TvxPad *pad) TVX_NOEXCEPT;
/* (transfer full) (nullable): the parent when it is an element */
TVX_API TvxElement *tvx_pad_get_parent_element (TvxPad *pad) TVX_NOEXCEPT;
TVX_API void tvx_pad_set_element_private (TvxPad *pad, gpointer priv) TVX_NOEXCEPT;
TVX_API gpointer tvx_pad_get_element_private (TvxPad *pad) TVX_NOEXCEPT;

/* Function slots; notify (nullable) frees user_data when the slot is set
 * again or the pad is finalized. */
TVX_API void tvx_pad_set_activate_function_full (TvxPad *pad, TvxPadActivateFunction activate,
                                                 gpointer user_data, GDestroyNotify notify) TVX_NOEXCEPT;
TVX_API void tvx_pad_set_activatemode_function_full (TvxPad *pad, TvxPadActivateModeFunction activatemode,
                                                     gpointer user_data, GDestroyNotify notify) TVX_NOEXCEPT;
TVX_API void tvx_pad_set_chain_function_full (TvxPad *pad, TvxPadChainFunction chain, gpointer user_data,
                                              GDestroyNotify notify) TVX_NOEXCEPT;
TVX_API void tvx_pad_set_chain_list_function_full (TvxPad *pad, TvxPadChainListFunction chainlist,
                                                   gpointer user_data, GDestroyNotify notify) TVX_NOEXCEPT;
TVX_API void tvx_pad_set_getrange_function_full (TvxPad *pad, TvxPadGetRangeFunction get, gpointer user_data,
                                                 GDestroyNotify notify) TVX_NOEXCEPT;
/* Clears the full event function. */
TVX_API void tvx_pad_set_event_function_full (TvxPad *pad, TvxPadEventFunction event, gpointer user_data,
                                              GDestroyNotify notify) TVX_NOEXCEPT;
/* Also fills the plain event slot with a trampoline to `event`. */
TVX_API void tvx_pad_set_event_full_function_full (TvxPad *pad, TvxPadEventFullFunction event,
                                                   gpointer user_data, GDestroyNotify notify) TVX_NOEXCEPT;
TVX_API void tvx_pad_set_query_function_full (TvxPad *pad, TvxPadQueryFunction query, gpointer user_data,
                                              GDestroyNotify notify) TVX_NOEXCEPT;
TVX_API void tvx_pad_set_iterate_internal_links_function_full (TvxPad *pad, TvxPadIterIntLinkFunction iterintlink,
                                                               gpointer user_data, GDestroyNotify notify) TVX_NOEXCEPT;
TVX_API void tvx_pad_set_link_function_full (TvxPad *pad, TvxPadLinkFunction link, gpointer user_data,
                                             GDestroyNotify notify) TVX_NOEXCEPT;
TVX_API void tvx_pad_set_unlink_function_full (TvxPad *pad, TvxPadUnlinkFunction unlink, gpointer user_data,
                                               GDestroyNotify notify) TVX_NOEXCEPT;

#define tvx_pad_set_activate_function(p, f) tvx_pad_set_activate_function_full ((p), (f), NULL, NULL)
#define tvx_pad_set_activatemode_function(p, f) tvx_pad_set_activatemode_function_full ((p), (f), NULL, NULL)
#define tvx_pad_set_chain_function(p, f) tvx_pad_set_chain_function_full ((p), (f), NULL, NULL)
#define tvx_pad_set_chain_list_function(p, f) tvx_pad_set_chain_list_function_full ((p), (f), NULL, NULL)
#define tvx_pad_set_getrange_function(p, f) tvx_pad_set_getrange_function_full ((p), (f), NULL, NULL)
#define tvx_pad_set_event_function(p, f) tvx_pad_set_event_function_full ((p), (f), NULL, NULL)
#define tvx_pad_set_event_full_function(p, f) tvx_pad_set_event_full_function_full ((p), (f), NULL, NULL)
#define tvx_pad_set_query_function(p, f) tvx_pad_set_query_function_full ((p), (f), NULL, NULL)
#define tvx_pad_set_iterate_internal_links_function(p, f)                                  \
  tvx_pad_set_iterate_internal_links_function_full ((p), (f), NULL, NULL)
#define tvx_pad_set_link_function(p, f) tvx_pad_set_link_function_full ((p), (f), NULL, NULL)
#define tvx_pad_set_unlink_function(p, f) tvx_pad_set_unlink_function_full ((p), (f), NULL, NULL)

/* Links. */
TVX_API gboolean tvx_pad_can_link (TvxPad *srcpad, TvxPad *sinkpad) TVX_NOEXCEPT;
TVX_API TvxPadLinkReturn tvx_pad_link (TvxPad *srcpad, TvxPad *sinkpad) TVX_NOEXCEPT;
TVX_API TvxPadLinkReturn tvx_pad_link_full (TvxPad *srcpad, TvxPad *sinkpad, TvxPadLinkCheck flags) TVX_NOEXCEPT;
/* FALSE when the pads are not linked to each other. */
TVX_API gboolean tvx_pad_unlink (TvxPad *srcpad, TvxPad *sinkpad) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_is_linked (TvxPad *pad) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxPad *tvx_pad_get_peer (TvxPad *pad) TVX_NOEXCEPT;

/* Activation. set_active runs the activate function (by default: activate in
 * push mode) or deactivates the current mode. */
TVX_API gboolean tvx_pad_set_active (TvxPad *pad, gboolean active) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_activate_mode (TvxPad *pad, TvxPadMode mode, gboolean active) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_is_active (TvxPad *pad) TVX_NOEXCEPT;
TVX_API TvxPadMode tvx_pad_get_mode (TvxPad *pad) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_is_blocked (TvxPad *pad) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_is_blocking (TvxPad *pad) TVX_NOEXCEPT;

/* Data flow: buffer/list (transfer full). */
TVX_API TvxFlowReturn tvx_pad_push (TvxPad *pad, TvxBuffer *buffer) TVX_NOEXCEPT;
TVX_API TvxFlowReturn tvx_pad_push_list (TvxPad *pad, TvxBufferList *list) TVX_NOEXCEPT;
/* Calls the pad's own chain function, as a push from its peer would. */
TVX_API TvxFlowReturn tvx_pad_chain (TvxPad *pad, TvxBuffer *buffer) TVX_NOEXCEPT;
TVX_API TvxFlowReturn tvx_pad_chain_list (TvxPad *pad, TvxBufferList *list) TVX_NOEXCEPT;
/* Pulls from the peer of a sink pad; *buffer (inout) (transfer full). */
TVX_API TvxFlowReturn tvx_pad_pull_range (TvxPad *pad, guint64 offset, guint size, TvxBuffer **buffer) TVX_NOEXCEPT;
/* Calls the get-range function of a source pad. */
TVX_API TvxFlowReturn tvx_pad_get_range (TvxPad *pad, guint64 offset, guint size, TvxBuffer **buffer) TVX_NOEXCEPT;
/* The flow return of the last push, chain or pull through the pad. */
TVX_API TvxFlowReturn tvx_pad_get_last_flow_return (TvxPad *pad) TVX_NOEXCEPT;

/* Events: event (transfer full). push_event sends out of the pad (downstream
 * from a source pad, upstream from a sink pad); send_event delivers to the
 * pad as its peer would. */
TVX_API gboolean tvx_pad_push_event (TvxPad *pad, TvxEvent *event) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_send_event (TvxPad *pad, TvxEvent *event) TVX_NOEXCEPT;
/* Forwards to the internally linked pads; TRUE when nothing was forwarded. */
TVX_API gboolean tvx_pad_event_default (TvxPad *pad, TvxObject *parent, TvxEvent *event) TVX_NOEXCEPT;
/* (transfer full) (nullable): the idx-th stored sticky event of that type */
TVX_API TvxEvent *tvx_pad_get_sticky_event (TvxPad *pad, TvxEventType event_type, guint idx) TVX_NOEXCEPT;
/* Stores event (transfer none) as a sticky event without sending it. */
TVX_API TvxFlowReturn tvx_pad_store_sticky_event (TvxPad *pad, TvxEvent *event) TVX_NOEXCEPT;
/* Calls foreach_func, with no lock held, for each stored event in sticky order. */
TVX_API void tvx_pad_sticky_events_foreach (TvxPad *pad, TvxPadStickyEventsForeachFunction foreach_func,
                                            gpointer user_data) TVX_NOEXCEPT;

/* Probes: an id (never 0) to remove it by; 0 when the probe was an IDLE probe
 * that ran at once and asked to be removed. */
TVX_API gulong tvx_pad_add_probe (TvxPad *pad, TvxPadProbeType mask, TvxPadProbeCallback callback,
                                  gpointer user_data, GDestroyNotify destroy_data) TVX_NOEXCEPT;
TVX_API void tvx_pad_remove_probe (TvxPad *pad, gulong id) TVX_NOEXCEPT;
/* A watcher of the pad's data path (one that wraps its functions): a pointer
 * read with one atomic load, valid for as long as a data-path call on the pad
 * runs. Replacing it (NULL clears) runs the old notify once no call can read
 * it any more; so does disposing the pad. */
TVX_API void tvx_pad_set_watcher (TvxPad *pad, gpointer watcher, GDestroyNotify notify) TVX_NOEXCEPT;
TVX_API gpointer tvx_pad_get_watcher (TvxPad *pad) TVX_NOEXCEPT;
/* (transfer none) (nullable) the item of the matching kind */
TVX_API TvxEvent *tvx_pad_probe_info_get_event (TvxPadProbeInfo *info) TVX_NOEXCEPT;
TVX_API TvxQuery *tvx_pad_probe_info_get_query (TvxPadProbeInfo *info) TVX_NOEXCEPT;
TVX_API TvxBuffer *tvx_pad_probe_info_get_buffer (TvxPadProbeInfo *info) TVX_NOEXCEPT;
TVX_API TvxBufferList *tvx_pad_probe_info_get_buffer_list (TvxPadProbeInfo *info) TVX_NOEXCEPT;

/* Queries: query (transfer none). */
TVX_API gboolean tvx_pad_query (TvxPad *pad, TvxQuery *query) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_peer_query (TvxPad *pad, TvxQuery *query) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_query_default (TvxPad *pad, TvxObject *parent, TvxQuery *query) TVX_NOEXCEPT;
/* (transfer full): the caps the pad can handle, within filter (nullable) */
TVX_API TvxCaps *tvx_pad_query_caps (TvxPad *pad, TvxCaps *filter) TVX_NOEXCEPT;
/* (transfer full): the peer's answer; without a peer the filter, or ANY */
TVX_API TvxCaps *tvx_pad_peer_query_caps (TvxPad *pad, TvxCaps *filter) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_query_accept_caps (TvxPad *pad, TvxCaps *caps) TVX_NOEXCEPT;
/* TRUE without a peer */
TVX_API gboolean tvx_pad_peer_query_accept_caps (TvxPad *pad, TvxCaps *caps) TVX_NOEXCEPT;
/* Answers a caps or accept-caps query from what the internally linked pads' peers answer. */
TVX_API gboolean tvx_pad_proxy_query_caps (TvxPad *pad, TvxQuery *query) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_proxy_query_accept_caps (TvxPad *pad, TvxQuery *query) TVX_NOEXCEPT;
/* (transfer full) (nullable): own caps intersected with the peer's; NULL without a peer */
TVX_API TvxCaps *tvx_pad_get_allowed_caps (TvxPad *pad) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_query_position (TvxPad *pad, TvxFormat format, gint64 *cur) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_query_duration (TvxPad *pad, TvxFormat format, gint64 *duration) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_query_convert (TvxPad *pad, TvxFormat src_format, gint64 src_val, TvxFormat dest_format,
                                        gint64 *dest_val) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_peer_query_position (TvxPad *pad, TvxFormat format, gint64 *cur) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_peer_query_duration (TvxPad *pad, TvxFormat format, gint64 *duration) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_peer_query_convert (TvxPad *pad, TvxFormat src_format, gint64 src_val,
                                             TvxFormat dest_format, gint64 *dest_val) TVX_NOEXCEPT;

/* Caps. (transfer full): the template's caps, ANY without a template */
TVX_API TvxCaps *tvx_pad_get_pad_template_caps (TvxPad *pad) TVX_NOEXCEPT;
/* (transfer full) (nullable): the caps of the stored CAPS event */
TVX_API TvxCaps *tvx_pad_get_current_caps (TvxPad *pad) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_has_current_caps (TvxPad *pad) TVX_NOEXCEPT;
/* Caps queries then answer the current caps. */
TVX_API void tvx_pad_use_fixed_caps (TvxPad *pad) TVX_NOEXCEPT;

/* Internal links: the pads of the same element data flows to or from. */
TVX_API TvxIterator *tvx_pad_iterate_internal_links (TvxPad *pad) TVX_NOEXCEPT;
/* (transfer full) (nullable): every pad of the other direction of the parent element */
TVX_API TvxIterator *tvx_pad_iterate_internal_links_default (TvxPad *pad, TvxObject *parent) TVX_NOEXCEPT;
/* Calls forward on the peer-facing end of each internal link (through ghost
 * pads) until it answers TRUE; answers that. */
TVX_API gboolean tvx_pad_forward (TvxPad *pad, TvxPadForwardFunction forward, gpointer user_data) TVX_NOEXCEPT;

/* Renegotiation marks. check_reconfigure clears the mark and answers it. */
TVX_API void tvx_pad_mark_reconfigure (TvxPad *pad) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_needs_reconfigure (TvxPad *pad) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_check_reconfigure (TvxPad *pad) TVX_NOEXCEPT;

/* Streams. (transfer full) (nullable): from the stored STREAM_START event */
TVX_API gchar *tvx_pad_get_stream_id (TvxPad *pad) TVX_NOEXCEPT;
TVX_API TvxStream *tvx_pad_get_stream (TvxPad *pad) TVX_NOEXCEPT;
/* (transfer full): a stream id for a stream leaving `pad` of `parent`: the
 * upstream id, else a hash of the URI the pad (or the element) answers, else
 * random; with "/<stream_id>" appended when stream_id is given. */
TVX_API gchar *tvx_pad_create_stream_id (TvxPad *pad, TvxElement *parent, const gchar *stream_id) TVX_NOEXCEPT;
/* The same with the stream id part formatted (nullable: none). */
TVX_API gchar *tvx_pad_create_stream_id_printf (TvxPad *pad, TvxElement *parent, const gchar *stream_id, ...)
    TVX_NOEXCEPT G_GNUC_PRINTF (3, 4);
TVX_API gchar *tvx_pad_create_stream_id_printf_valist (TvxPad *pad, TvxElement *parent, const gchar *stream_id,
                                                       va_list var_args) TVX_NOEXCEPT G_GNUC_PRINTF (3, 0);

/* Streaming task: runs func (data) in a loop on its own thread with the
 * stream lock held. pause and stop wait for the current iteration to end
 * (stop also for the thread, unless called from it). */
TVX_API gboolean tvx_pad_start_task (TvxPad *pad, TvxTaskFunction func, gpointer user_data,
                                     GDestroyNotify notify) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_pause_task (TvxPad *pad) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_stop_task (TvxPad *pad) TVX_NOEXCEPT;
TVX_API TvxTaskState tvx_pad_get_task_state (TvxPad *pad) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxPad, tvx_object_unref)

G_END_DECLS
