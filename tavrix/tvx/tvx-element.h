/* TvxElement: the base of every processing block. Class metadata and pad
 * templates, pads, the state machine NULL -> READY -> PAUSED -> PLAYING,
 * clock and time bases, events, queries and posting messages on the bus. */
#pragma once

#include <tvx/tvx-object.h>
#include <tvx/tvx-clock.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-query.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-iterator.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-error.h>
#include <tvx/tvx-element-factory.h>

G_BEGIN_DECLS

#define TVX_TYPE_ELEMENT (tvx_element_get_type ())
#define TVX_ELEMENT(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), TVX_TYPE_ELEMENT, TvxElement))
#define TVX_ELEMENT_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), TVX_TYPE_ELEMENT, TvxElementClass))
#define TVX_IS_ELEMENT(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TVX_TYPE_ELEMENT))
#define TVX_IS_ELEMENT_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), TVX_TYPE_ELEMENT))
#define TVX_ELEMENT_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), TVX_TYPE_ELEMENT, TvxElementClass))
#define TVX_ELEMENT_CAST(obj) ((TvxElement *) (obj))

/* Repeated typedefs of the modules that define these types; valid C11 and C++. */
typedef struct _TvxElement TvxElement;
typedef struct _TvxElementClass TvxElementClass;
typedef struct _TvxBin TvxBin;
typedef struct _TvxBus TvxBus;
typedef struct _TvxPad TvxPad;
typedef struct _TvxPadTemplate TvxPadTemplate;
typedef struct _TvxStaticPadTemplate TvxStaticPadTemplate;

typedef enum {
  TVX_ELEMENT_FLAG_LOCKED_STATE = (TVX_OBJECT_FLAG_LAST << 0),
  TVX_ELEMENT_FLAG_SINK = (TVX_OBJECT_FLAG_LAST << 1),
  TVX_ELEMENT_FLAG_SOURCE = (TVX_OBJECT_FLAG_LAST << 2),
  TVX_ELEMENT_FLAG_PROVIDE_CLOCK = (TVX_OBJECT_FLAG_LAST << 3),
  TVX_ELEMENT_FLAG_REQUIRE_CLOCK = (TVX_OBJECT_FLAG_LAST << 4),
  TVX_ELEMENT_FLAG_INDEXABLE = (TVX_OBJECT_FLAG_LAST << 5),
  /* subclasses start their flags here */
  TVX_ELEMENT_FLAG_LAST = (TVX_OBJECT_FLAG_LAST << 10)
} TvxElementFlags;

/* The public fields are read under the object lock (the state fields are
 * written under it too, while the state lock serialises state changes). */
struct _TvxElement {
  TvxObject object;

  /* held by the thread changing the state; recursive */
  GRecMutex state_lock;
  /* signalled, with the object lock, whenever a state change completes */
  GCond state_cond;
  /* bumped on every new target state, so that a pending continuation can see
   * it was overtaken */
  guint32 state_cookie;
  TvxState target_state;
  TvxState current_state;
  TvxState next_state;
  TvxState pending_state;
  TvxStateChangeReturn last_return;

  TvxBus *bus;                 /* (nullable) (owned) */
  TvxClock *clock;             /* (nullable) (owned) */
  TvxClockTimeDiff base_time;  /* clock time at running time 0 */
  TvxClockTime start_time;     /* running time when last paused */

  /* pads, each list in the order added; pads_cookie changes with any of them */
  guint16 numpads;
  GList *pads;
  guint16 numsrcpads;
  GList *srcpads;
  guint16 numsinkpads;
  GList *sinkpads;
  guint32 pads_cookie;

  gpointer _tvx_reserved[8];
};

struct _TvxElementClass {
  TvxObjectClass parent_class;

  /* (owned) metadata structure "metadata, long-name=..., klass=..., ..."; each
   * subclass has its own copy, inherited from the parent class */
  gpointer metadata;
  /* the factory registered for this type, once one created an element */
  TvxElementFactory *elementfactory;
  /* (element-type TvxPadTemplate) (owned) */
  GList *padtemplates;
  gint numpadtemplates;
  guint32 pad_templ_cookie;

  /* signals */
  void (*pad_added) (TvxElement *element, TvxPad *pad);
  void (*pad_removed) (TvxElement *element, TvxPad *pad);
  void (*no_more_pads) (TvxElement *element);

  /* virtual methods */
  /* (transfer floating) (nullable) a new request pad, not yet added */
  TvxPad *(*request_new_pad) (TvxElement *element, TvxPadTemplate *templ, const gchar *name,
                              const TvxCaps *caps);
  void (*release_pad) (TvxElement *element, TvxPad *pad);

  TvxStateChangeReturn (*get_state) (TvxElement *element, TvxState *state, TvxState *pending,
                                     TvxClockTime timeout);
  TvxStateChangeReturn (*set_state) (TvxElement *element, TvxState state);
  TvxStateChangeReturn (*change_state) (TvxElement *element, TvxStateChange transition);
  void (*state_changed) (TvxElement *element, TvxState oldstate, TvxState newstate, TvxState pending);

  void (*set_bus) (TvxElement *element, TvxBus *bus);

  /* (transfer full) (nullable) */
  TvxClock *(*provide_clock) (TvxElement *element);
  gboolean (*set_clock) (TvxElement *element, TvxClock *clock);

  /* takes the event */
  gboolean (*send_event) (TvxElement *element, TvxEvent *event);
  gboolean (*query) (TvxElement *element, TvxQuery *query);
  /* takes the message */
  gboolean (*post_message) (TvxElement *element, TvxMessage *message);

  gpointer padding[8];
};

TVX_API GType tvx_element_get_type (void);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxElement, tvx_object_unref)

/* State field accessors; read them under the object lock. */
#define TVX_STATE(elem) (TVX_ELEMENT_CAST (elem)->current_state)
#define TVX_STATE_NEXT(elem) (TVX_ELEMENT_CAST (elem)->next_state)
#define TVX_STATE_PENDING(elem) (TVX_ELEMENT_CAST (elem)->pending_state)
#define TVX_STATE_TARGET(elem) (TVX_ELEMENT_CAST (elem)->target_state)
#define TVX_STATE_RETURN(elem) (TVX_ELEMENT_CAST (elem)->last_return)
#define TVX_STATE_GET_LOCK(elem) (&TVX_ELEMENT_CAST (elem)->state_lock)
#define TVX_STATE_LOCK(elem) g_rec_mutex_lock (TVX_STATE_GET_LOCK (elem))
#define TVX_STATE_TRYLOCK(elem) g_rec_mutex_trylock (TVX_STATE_GET_LOCK (elem))
#define TVX_STATE_UNLOCK(elem) g_rec_mutex_unlock (TVX_STATE_GET_LOCK (elem))
#define TVX_STATE_GET_COND(elem) (&TVX_ELEMENT_CAST (elem)->state_cond)
#define TVX_STATE_BROADCAST(elem) g_cond_broadcast (TVX_STATE_GET_COND (elem))
/* The state one step from `cur` towards `pending`. */
#define TVX_STATE_GET_NEXT(cur, pending)                                                   \
  ((TvxState) ((cur) + (((gint) (pending) > (gint) (cur)) ? 1 : (((gint) (pending) < (gint) (cur)) ? -1 : 0))))

#define TVX_ELEMENT_PADS(elem) (TVX_ELEMENT_CAST (elem)->pads)
#define TVX_ELEMENT_NAME(elem) TVX_OBJECT_NAME (elem)
#define TVX_ELEMENT_PARENT(elem) TVX_ELEMENT_CAST (TVX_OBJECT_PARENT (elem))
#define TVX_ELEMENT_BUS(elem) (TVX_ELEMENT_CAST (elem)->bus)
#define TVX_ELEMENT_CLOCK(elem) (TVX_ELEMENT_CAST (elem)->clock)
#define TVX_ELEMENT_START_TIME(elem) (TVX_ELEMENT_CAST (elem)->start_time)

/* ---- class metadata and pad templates ---- */

/* Sets the four metadata texts of the class (copied). */
TVX_API void tvx_element_class_set_metadata (TvxElementClass *klass, const gchar *longname,
                                             const gchar *classification, const gchar *description,
                                             const gchar *author) TVX_NOEXCEPT;
/* The same, for texts that live as long as the program. */
TVX_API void tvx_element_class_set_static_metadata (TvxElementClass *klass, const gchar *longname,
                                                    const gchar *classification,
                                                    const gchar *description,
                                                    const gchar *author) TVX_NOEXCEPT;
TVX_API void tvx_element_class_add_metadata (TvxElementClass *klass, const gchar *key,
                                             const gchar *value) TVX_NOEXCEPT;
TVX_API void tvx_element_class_add_static_metadata (TvxElementClass *klass, const gchar *key,
                                                    const gchar *value) TVX_NOEXCEPT;
/* (nullable) the text for `key` ("long-name", "klass", "description", "author", ...);
 * it lives as long as the class */
TVX_API const gchar *tvx_element_class_get_metadata (TvxElementClass *klass, const gchar *key) TVX_NOEXCEPT;
/* (nullable) the same for the element's class */
TVX_API const gchar *tvx_element_get_metadata (TvxElement *element, const gchar *key) TVX_NOEXCEPT;

/* Adds `templ` (ref-sunk); a template of the same name replaces the old one. */
TVX_API void tvx_element_class_add_pad_template (TvxElementClass *klass, TvxPadTemplate *templ) TVX_NOEXCEPT;
TVX_API void tvx_element_class_add_static_pad_template (TvxElementClass *klass,
                                                        TvxStaticPadTemplate *static_templ) TVX_NOEXCEPT;
/* (transfer none) (nullable) */
TVX_API TvxPadTemplate *tvx_element_class_get_pad_template (TvxElementClass *klass, const gchar *name) TVX_NOEXCEPT;
/* (transfer none) (element-type TvxPadTemplate) */
TVX_API GList *tvx_element_class_get_pad_template_list (TvxElementClass *klass) TVX_NOEXCEPT;
/* (transfer none) (nullable) */
TVX_API TvxPadTemplate *tvx_element_get_pad_template (TvxElement *element, const gchar *name) TVX_NOEXCEPT;
/* (transfer none) (element-type TvxPadTemplate) */
TVX_API GList *tvx_element_get_pad_template_list (TvxElement *element) TVX_NOEXCEPT;

/* (transfer none) (nullable) the factory that made elements of this type */
TVX_API TvxElementFactory *tvx_element_get_factory (TvxElement *element) TVX_NOEXCEPT;

/* ---- pads ---- */

/* Adds `pad` (ref-sunk), making the element its parent; FALSE when the name is
 * taken or the pad has a parent. Activates the pad when the element is PAUSED
 * or above. Emits "pad-added". */
TVX_API gboolean tvx_element_add_pad (TvxElement *element, TvxPad *pad) TVX_NOEXCEPT;
/* Unlinks, deactivates and removes `pad`; emits "pad-removed". */
TVX_API gboolean tvx_element_remove_pad (TvxElement *element, TvxPad *pad) TVX_NOEXCEPT;
TVX_API void tvx_element_no_more_pads (TvxElement *element) TVX_NOEXCEPT;
/* (transfer full) (nullable) an always or sometimes pad already on the element */
TVX_API TvxPad *tvx_element_get_static_pad (TvxElement *element, const gchar *name) TVX_NOEXCEPT;
/* (transfer full) (nullable) a request pad from the template matching `name`
 * ("sink_%u" or a concrete "sink_3") */
TVX_API TvxPad *tvx_element_request_pad_simple (TvxElement *element, const gchar *name) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxPad *tvx_element_request_pad (TvxElement *element, TvxPadTemplate *templ,
                                         const gchar *name, const TvxCaps *caps) TVX_NOEXCEPT;
TVX_API void tvx_element_release_request_pad (TvxElement *element, TvxPad *pad) TVX_NOEXCEPT;
/* (transfer full) iterators of TvxPad */
TVX_API TvxIterator *tvx_element_iterate_pads (TvxElement *element) TVX_NOEXCEPT;
TVX_API TvxIterator *tvx_element_iterate_src_pads (TvxElement *element) TVX_NOEXCEPT;
TVX_API TvxIterator *tvx_element_iterate_sink_pads (TvxElement *element) TVX_NOEXCEPT;
/* Calls `func` on each pad (a snapshot taken under the lock) until it returns
 * FALSE; FALSE then. */
typedef gboolean (*TvxElementForeachPadFunc) (TvxElement *element, TvxPad *pad, gpointer user_data);
TVX_API gboolean tvx_element_foreach_pad (TvxElement *element, TvxElementForeachPadFunc func,
                                          gpointer user_data) TVX_NOEXCEPT;
TVX_API gboolean tvx_element_foreach_src_pad (TvxElement *element, TvxElementForeachPadFunc func,
                                              gpointer user_data) TVX_NOEXCEPT;
TVX_API gboolean tvx_element_foreach_sink_pad (TvxElement *element, TvxElementForeachPadFunc func,
                                               gpointer user_data) TVX_NOEXCEPT;
/* Activates (or deactivates) every pad, source pads first; when deactivating,
 * streaming through the pads has stopped by the time it returns. */
TVX_API gboolean tvx_element_pads_activate (TvxElement *element, gboolean active) TVX_NOEXCEPT;

/* ---- states ---- */

TVX_API TvxStateChangeReturn tvx_element_set_state (TvxElement *element, TvxState state) TVX_NOEXCEPT;
/* Waits up to `timeout` ns (0: no wait, TVX_CLOCK_TIME_NONE: forever) for a
 * pending asynchronous change; ASYNC when it is still pending. */
TVX_API TvxStateChangeReturn tvx_element_get_state (TvxElement *element, TvxState *state,
                                                    TvxState *pending, TvxClockTime timeout) TVX_NOEXCEPT;
/* Runs one transition through the class's change_state and continues or
 * aborts the pending change by its result. Called with the state lock. */
TVX_API TvxStateChangeReturn tvx_element_change_state (TvxElement *element, TvxStateChange transition) TVX_NOEXCEPT;
/* Commits the step in progress with `ret` and starts the next one towards the
 * pending state, posting STATE_CHANGED. */
TVX_API TvxStateChangeReturn tvx_element_continue_state (TvxElement *element, TvxStateChangeReturn ret) TVX_NOEXCEPT;
/* Marks the pending change failed and wakes waiters. */
TVX_API void tvx_element_abort_state (TvxElement *element) TVX_NOEXCEPT;
/* The element lost its preroll (a flush): it goes to PAUSED (or stays lower)
 * with that state pending, posts STATE_CHANGED and ASYNC_START. */
TVX_API void tvx_element_lost_state (TvxElement *element) TVX_NOEXCEPT;
TVX_API gboolean tvx_element_sync_state_with_parent (TvxElement *element) TVX_NOEXCEPT;
TVX_API gboolean tvx_element_is_locked_state (TvxElement *element) TVX_NOEXCEPT;
/* TRUE when the value changed */
TVX_API gboolean tvx_element_set_locked_state (TvxElement *element, gboolean locked_state) TVX_NOEXCEPT;
/* The default implementation of change_state: pad activation. */
TVX_API TvxStateChangeReturn tvx_element_default_change_state (TvxElement *element,
                                                               TvxStateChange transition) TVX_NOEXCEPT;

/* Runs `func (element, user_data)` on another thread (the element kept alive
 * meanwhile), then `destroy_notify (user_data)`: for a streaming thread that
 * must change states. */
typedef void (*TvxElementCallAsyncFunc) (TvxElement *element, gpointer user_data);
TVX_API void tvx_element_call_async (TvxElement *element, TvxElementCallAsyncFunc func,
                                     gpointer user_data, GDestroyNotify destroy_notify) TVX_NOEXCEPT;

/* ---- clock and time ---- */

TVX_API gboolean tvx_element_set_clock (TvxElement *element, TvxClock *clock) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxClock *tvx_element_get_clock (TvxElement *element) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxClock *tvx_element_provide_clock (TvxElement *element) TVX_NOEXCEPT;
TVX_API void tvx_element_set_base_time (TvxElement *element, TvxClockTime time) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_element_get_base_time (TvxElement *element) TVX_NOEXCEPT;
TVX_API void tvx_element_set_start_time (TvxElement *element, TvxClockTime time) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_element_get_start_time (TvxElement *element) TVX_NOEXCEPT;
/* clock time minus base time; TVX_CLOCK_TIME_NONE without a clock */
TVX_API TvxClockTime tvx_element_get_current_running_time (TvxElement *element) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_element_get_current_clock_time (TvxElement *element) TVX_NOEXCEPT;

/* ---- bus, events, queries, messages ---- */

TVX_API void tvx_element_set_bus (TvxElement *element, TvxBus *bus) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxBus *tvx_element_get_bus (TvxElement *element) TVX_NOEXCEPT;

/* Takes `event`. The default gives a downstream event to a linked sink pad of
 * the element and an upstream one (a seek) to a linked source pad, as if it
 * arrived through the link. */
TVX_API gboolean tvx_element_send_event (TvxElement *element, TvxEvent *event) TVX_NOEXCEPT;
TVX_API gboolean tvx_element_seek (TvxElement *element, gdouble rate, TvxFormat format,
                                   TvxSeekFlags flags, TvxSeekType start_type, gint64 start,
                                   TvxSeekType stop_type, gint64 stop) TVX_NOEXCEPT;
TVX_API gboolean tvx_element_seek_simple (TvxElement *element, TvxFormat format,
                                          TvxSeekFlags seek_flags, gint64 seek_pos) TVX_NOEXCEPT;
TVX_API gboolean tvx_element_query (TvxElement *element, TvxQuery *query) TVX_NOEXCEPT;
TVX_API gboolean tvx_element_query_position (TvxElement *element, TvxFormat format, gint64 *cur) TVX_NOEXCEPT;
TVX_API gboolean tvx_element_query_duration (TvxElement *element, TvxFormat format, gint64 *duration) TVX_NOEXCEPT;
TVX_API gboolean tvx_element_query_convert (TvxElement *element, TvxFormat src_format, gint64 src_val,
                                            TvxFormat dest_format, gint64 *dest_val) TVX_NOEXCEPT;

/* Posts a PROPERTY_NOTIFY message (from the changed object, with its value when
 * `include_value`) for each change of `property_name` (NULL: every property)
 * on the element or, for the deep watch, on any object below it. Returns the
 * watch id for tvx_element_remove_property_notify_watch. */
TVX_API gulong tvx_element_add_property_notify_watch (TvxElement *element, const gchar *property_name,
                                                      gboolean include_value) TVX_NOEXCEPT;
TVX_API gulong tvx_element_add_property_deep_notify_watch (TvxElement *element,
                                                           const gchar *property_name,
                                                           gboolean include_value) TVX_NOEXCEPT;
TVX_API void tvx_element_remove_property_notify_watch (TvxElement *element, gulong watch_id) TVX_NOEXCEPT;

/* Takes `message`; FALSE when the element has no bus or the bus refused it. */
TVX_API gboolean tvx_element_post_message (TvxElement *element, TvxMessage *message) TVX_NOEXCEPT;
/* Posts an ERROR, WARNING or INFO message. `text` and `debug` (both nullable,
 * both taken: g_free'd) — a NULL text gives the code's default text. The debug
 * text is prefixed with "file(function):line: path". */
TVX_API void tvx_element_message_full (TvxElement *element, TvxMessageType type, GQuark domain,
                                       gint code, gchar *text, gchar *debug, const gchar *file,
                                       const gchar *function, gint line) TVX_NOEXCEPT;
/* As tvx_element_message_full, with a details structure (taken, nullable). */
TVX_API void tvx_element_message_full_with_details (TvxElement *element, TvxMessageType type,
                                                    GQuark domain, gint code, gchar *text,
                                                    gchar *debug, const gchar *file,
                                                    const gchar *function, gint line,
                                                    TvxStructure *structure) TVX_NOEXCEPT;

/* `text` and `debug` are parenthesised printf argument lists, or (NULL):
 * TVX_ELEMENT_ERROR (el, RESOURCE, NOT_FOUND, ("No file %s", name), ("errno %d", e)); */
#define TVX_ELEMENT_MESSAGE_POST_(el, type, domain, code, text, debug, details)              \
  G_STMT_START {                                                                            \
    gchar *__txt = _tvx_element_error_printf_ text;                                         \
    gchar *__dbg = _tvx_element_error_printf_ debug;                                        \
    tvx_element_message_full_with_details (TVX_ELEMENT (el), type, TVX_##domain##_ERROR,    \
                                           TVX_##domain##_ERROR_##code, __txt, __dbg,       \
                                           __FILE__, G_STRFUNC, __LINE__, details);         \
  } G_STMT_END

/* Formats a message text; a NULL or empty format gives NULL. */
TVX_API gchar *_tvx_element_error_printf_ (const gchar *format, ...) TVX_NOEXCEPT G_GNUC_PRINTF (1, 2);

#define TVX_ELEMENT_ERROR(el, domain, code, text, debug)                                   \
  TVX_ELEMENT_MESSAGE_POST_ (el, TVX_MESSAGE_ERROR, domain, code, text, debug, NULL)
#define TVX_ELEMENT_WARNING(el, domain, code, text, debug)                                 \
  TVX_ELEMENT_MESSAGE_POST_ (el, TVX_MESSAGE_WARNING, domain, code, text, debug, NULL)
#define TVX_ELEMENT_INFO(el, domain, code, text, debug)                                    \
  TVX_ELEMENT_MESSAGE_POST_ (el, TVX_MESSAGE_INFO, domain, code, text, debug, NULL)
/* `args` is a details structure (taken), e.g. tvx_structure_new ("details", ...) */
#define TVX_ELEMENT_ERROR_WITH_DETAILS(el, domain, code, text, debug, args)                \
  TVX_ELEMENT_MESSAGE_POST_ (el, TVX_MESSAGE_ERROR, domain, code, text, debug, args)
#define TVX_ELEMENT_WARNING_WITH_DETAILS(el, domain, code, text, debug, args)              \
  TVX_ELEMENT_MESSAGE_POST_ (el, TVX_MESSAGE_WARNING, domain, code, text, debug, args)
#define TVX_ELEMENT_INFO_WITH_DETAILS(el, domain, code, text, debug, args)                 \
  TVX_ELEMENT_MESSAGE_POST_ (el, TVX_MESSAGE_INFO, domain, code, text, debug, args)

G_END_DECLS
