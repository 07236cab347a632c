/* TvxBus: carries messages from elements (any thread) to the application:
 * a queue to pop from, a synchronous handler and "sync-message" on the posting
 * thread, and watches that dispatch "message" on a main context. */
#pragma once

#include <tvx/tvx-object.h>
#include <tvx/tvx-message.h>

G_BEGIN_DECLS

#define TVX_TYPE_BUS (tvx_bus_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxBus, tvx_bus, TVX, BUS, TvxObject)

#define TVX_BUS_CAST(obj) ((TvxBus *) (obj))

typedef enum {
  TVX_BUS_DROP = 0,  /* the message is released */
  TVX_BUS_PASS = 1,  /* the message is queued */
  TVX_BUS_ASYNC = 2  /* the handler keeps the message and handles it later */
} TvxBusSyncReply;

TVX_API GType tvx_bus_sync_reply_get_type (void);
#define TVX_TYPE_BUS_SYNC_REPLY (tvx_bus_sync_reply_get_type ())

/* Runs on the posting thread with no bus lock held. */
typedef TvxBusSyncReply (*TvxBusSyncHandler) (TvxBus *bus, TvxMessage *message, gpointer user_data);
/* Runs on the watch's main context; FALSE removes the watch. */
typedef gboolean (*TvxBusFunc) (TvxBus *bus, TvxMessage *message, gpointer user_data);

/* (transfer full) */
TVX_API TvxBus *tvx_bus_new (void) TVX_NOEXCEPT;
/* Takes `message`. FALSE (and the message released) while flushing. */
TVX_API gboolean tvx_bus_post (TvxBus *bus, TvxMessage *message) TVX_NOEXCEPT;
TVX_API gboolean tvx_bus_have_pending (TvxBus *bus) TVX_NOEXCEPT;
/* (transfer full) (nullable) the oldest message, left queued */
TVX_API TvxMessage *tvx_bus_peek (TvxBus *bus) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxMessage *tvx_bus_pop (TvxBus *bus) TVX_NOEXCEPT;
/* (transfer full) (nullable) the oldest message of one of `types`; the
 * messages before it are dropped */
TVX_API TvxMessage *tvx_bus_pop_filtered (TvxBus *bus, TvxMessageType types) TVX_NOEXCEPT;
/* Waits up to `timeout` (TVX_CLOCK_TIME_NONE: forever, 0: no wait).
 * (transfer full) (nullable) */
TVX_API TvxMessage *tvx_bus_timed_pop (TvxBus *bus, TvxClockTime timeout) TVX_NOEXCEPT;
/* (transfer full) (nullable) as timed_pop; messages of other types are dropped */
TVX_API TvxMessage *tvx_bus_timed_pop_filtered (TvxBus *bus, TvxClockTime timeout,
                                                TvxMessageType types) TVX_NOEXCEPT;
/* While flushing the queue is emptied and posts are refused. */
TVX_API void tvx_bus_set_flushing (TvxBus *bus, gboolean flushing) TVX_NOEXCEPT;

/* Replaces the sync handler (NULL removes it); `notify` frees `user_data`
 * when the handler is replaced or the bus finalized. */
TVX_API void tvx_bus_set_sync_handler (TvxBus *bus, TvxBusSyncHandler func, gpointer user_data,
                                       GDestroyNotify notify) TVX_NOEXCEPT;
/* A sync handler emitting "sync-message" (installed by the caller) */
TVX_API TvxBusSyncReply tvx_bus_sync_signal_handler (TvxBus *bus, TvxMessage *message,
                                                     gpointer data) TVX_NOEXCEPT;
/* Counted: every enable needs its disable. */
TVX_API void tvx_bus_enable_sync_message_emission (TvxBus *bus) TVX_NOEXCEPT;
TVX_API void tvx_bus_disable_sync_message_emission (TvxBus *bus) TVX_NOEXCEPT;

/* (transfer full) (nullable) a source dispatching the bus's messages to a
 * TvxBusFunc given with g_source_set_callback */
TVX_API GSource *tvx_bus_create_watch (TvxBus *bus) TVX_NOEXCEPT;
/* One watch per bus: 0 when there is one already. The id belongs to the
 * thread-default main context of the caller. */
TVX_API guint tvx_bus_add_watch_full (TvxBus *bus, gint priority, TvxBusFunc func,
                                      gpointer user_data, GDestroyNotify notify) TVX_NOEXCEPT;
TVX_API guint tvx_bus_add_watch (TvxBus *bus, TvxBusFunc func, gpointer user_data) TVX_NOEXCEPT;
TVX_API gboolean tvx_bus_remove_watch (TvxBus *bus) TVX_NOEXCEPT;
/* A TvxBusFunc emitting "message" with the message type's name as detail. */
TVX_API gboolean tvx_bus_async_signal_func (TvxBus *bus, TvxMessage *message, gpointer data) TVX_NOEXCEPT;
/* Counted: the watch is made on the caller's thread-default main context by
 * the first call and removed by the matching last remove_signal_watch. */
TVX_API void tvx_bus_add_signal_watch (TvxBus *bus) TVX_NOEXCEPT;
TVX_API void tvx_bus_add_signal_watch_full (TvxBus *bus, gint priority) TVX_NOEXCEPT;
TVX_API void tvx_bus_remove_signal_watch (TvxBus *bus) TVX_NOEXCEPT;

G_END_DECLS
