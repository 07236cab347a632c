/* TvxMessage: notifications elements post to the application through the bus
 * (errors, state changes, EOS, buffering, QoS...): a type, a source object, a
 * seqnum and an optional structure holding the data. */
#pragma once

#include <tvx/tvx-mini-object.h>
#include <tvx/tvx-object.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-taglist.h>
#include <tvx/tvx-stream.h>
#include <tvx/tvx-stream-collection.h>
#include <tvx/tvx-context.h>

/* Gives the declarations below C linkage when a C++ compiler reads them, up to G_END_DECLS. C
   linkage has no overloading, so variants need names of their own, such as the _with_details
   constructors. */
G_BEGIN_DECLS

typedef struct _TvxMessage TvxMessage;
/* Clocks and elements are TvxObjects; only their names are needed here. */
typedef struct _TvxClock TvxClock;
typedef struct _TvxElement TvxElement;

/* The types from EOS to HAVE_CONTEXT are single bits, so several can be joined in one mask: EOS |
   ERROR is 1 | 2 = 3, and `type & 3` is non-zero for both of them but zero for WARNING (4). */
typedef enum {
  /* Has no bit set, so a mask test can't select it: even `UNKNOWN & ANY` gives 0. Compare with ==
     to detect it. */
  TVX_MESSAGE_UNKNOWN = 0,
  TVX_MESSAGE_EOS = (1 << 0),
  TVX_MESSAGE_ERROR = (1 << 1),
  TVX_MESSAGE_WARNING = (1 << 2),
  TVX_MESSAGE_INFO = (1 << 3),
  TVX_MESSAGE_TAG = (1 << 4),
  TVX_MESSAGE_BUFFERING = (1 << 5),
  TVX_MESSAGE_STATE_CHANGED = (1 << 6),
  TVX_MESSAGE_STATE_DIRTY = (1 << 7),
  TVX_MESSAGE_STEP_DONE = (1 << 8),
  TVX_MESSAGE_CLOCK_PROVIDE = (1 << 9),
  TVX_MESSAGE_CLOCK_LOST = (1 << 10),
  TVX_MESSAGE_NEW_CLOCK = (1 << 11),
  TVX_MESSAGE_STRUCTURE_CHANGE = (1 << 12),
  TVX_MESSAGE_STREAM_STATUS = (1 << 13),
  TVX_MESSAGE_APPLICATION = (1 << 14),
  TVX_MESSAGE_ELEMENT = (1 << 15),
  TVX_MESSAGE_SEGMENT_START = (1 << 16),
  TVX_MESSAGE_SEGMENT_DONE = (1 << 17),
  TVX_MESSAGE_DURATION_CHANGED = (1 << 18),
  TVX_MESSAGE_LATENCY = (1 << 19),
  TVX_MESSAGE_ASYNC_START = (1 << 20),
  TVX_MESSAGE_ASYNC_DONE = (1 << 21),
  TVX_MESSAGE_REQUEST_STATE = (1 << 22),
  TVX_MESSAGE_STEP_START = (1 << 23),
  TVX_MESSAGE_QOS = (1 << 24),
  TVX_MESSAGE_PROGRESS = (1 << 25),
  TVX_MESSAGE_TOC = (1 << 26),
  TVX_MESSAGE_RESET_TIME = (1 << 27),
  TVX_MESSAGE_STREAM_START = (1 << 28),
  TVX_MESSAGE_NEED_CONTEXT = (1 << 29),
  /* The highest bit that still fits a positive 32-bit gint; the next one is the sign bit, taken by
     TVX_MESSAGE_EXTENDED. */
  TVX_MESSAGE_HAVE_CONTEXT = (1 << 30),
  /* The bits ran out: the types below are numbers above this bit, and a mask
   * holding it matches all of them. */
  TVX_MESSAGE_EXTENDED = (gint) (1u << 31),
  /* From here on the low bits are a running number, not flags, and they overlap the single-bit
     types. PROPERTY_NOTIFY is 0x80000001, so `type & TVX_MESSAGE_EOS` is non-zero for it, and
     STREAMS_SELECTED (0x80000003) also meets ERROR. Compare these types with ==, or check the
     extended bit before testing a low bit. */
  TVX_MESSAGE_PROPERTY_NOTIFY = TVX_MESSAGE_EXTENDED + 1,
  TVX_MESSAGE_STREAM_COLLECTION = TVX_MESSAGE_EXTENDED + 2,
  TVX_MESSAGE_STREAMS_SELECTED = TVX_MESSAGE_EXTENDED + 3,
  TVX_MESSAGE_REDIRECT = TVX_MESSAGE_EXTENDED + 4,
  /* All 32 bits set, the sign bit included, so the mask covers the extended types as well as the
     single-bit ones. As a gint it is -1. */
  TVX_MESSAGE_ANY = (gint) 0xffffffff
} TvxMessageType;

/* These are plain numbers to compare with ==. PAD_LINK is 0, so a bit test can't find it. */
typedef enum {
  TVX_STRUCTURE_CHANGE_TYPE_PAD_LINK = 0,
  TVX_STRUCTURE_CHANGE_TYPE_PAD_UNLINK = 1
} TvxStructureChangeType;

/* The numbering jumps from 3 to 10 by way of 8: values 4 to 7 have no name here. A table indexed
   by this type needs 11 slots and must cope with the gap. */
typedef enum {
  TVX_STREAM_STATUS_TYPE_CREATE = 0,
  TVX_STREAM_STATUS_TYPE_ENTER = 1,
  TVX_STREAM_STATUS_TYPE_LEAVE = 2,
  TVX_STREAM_STATUS_TYPE_DESTROY = 3,
  TVX_STREAM_STATUS_TYPE_START = 8,
  TVX_STREAM_STATUS_TYPE_PAUSE = 9,
  TVX_STREAM_STATUS_TYPE_STOP = 10
} TvxStreamStatusType;

/* START is 0, so a zeroed variable reads as a start and can't serve as a "not set" mark. */
typedef enum {
  TVX_PROGRESS_TYPE_START = 0,
  TVX_PROGRESS_TYPE_CONTINUE = 1,
  TVX_PROGRESS_TYPE_COMPLETE = 2,
  TVX_PROGRESS_TYPE_CANCELED = 3,
  TVX_PROGRESS_TYPE_ERROR = 4
} TvxProgressType;

/* The values are implied by position, 0 for STREAM up to 3 for LIVE. Inserting an entry before the
   end would renumber those after it and break callers built against the old values; append
   instead. */
typedef enum {
  TVX_BUFFERING_STREAM,
  TVX_BUFFERING_DOWNLOAD,
  TVX_BUFFERING_TIMESHIFT,
  TVX_BUFFERING_LIVE
} TvxBufferingMode;

/* The payload structure is not a field here: reach it through tvx_message_get_structure or the
   parse function of the type. Adding, removing or reordering fields changes the layout that the
   accessor macros below compile into callers. */
struct _TvxMessage {
  /* Must stay the first member: a pointer to the message is then also a pointer to its
     TvxMiniObject, which the casts in tvx_message_is_writable and tvx_message_make_writable depend
     on. */
  TvxMiniObject mini_object;
  /* Decides which parse function fits the message, so check it before parsing. */
  TvxMessageType type;
  guint64 timestamp;
  /* May be NULL, since constructors accept a message without a source. Otherwise the message holds
     a reference of its own, taken when it was built. */
  TvxObject *src;
  guint32 seqnum;

  /* for the bus's synchronous delivery */
  GMutex lock;
  /* Used together with lock: a waiter holds lock when it starts to wait on this condition. */
  GCond cond;
};

/* This and the five type macros after it expand to function calls, so they give run-time values
   and can't be used as case labels or in static initialisers. */
#define TVX_TYPE_MESSAGE (tvx_message_get_type ())
#define TVX_TYPE_MESSAGE_TYPE (tvx_message_type_get_type ())
#define TVX_TYPE_STRUCTURE_CHANGE_TYPE (tvx_structure_change_type_get_type ())
#define TVX_TYPE_STREAM_STATUS_TYPE (tvx_stream_status_type_get_type ())
#define TVX_TYPE_PROGRESS_TYPE (tvx_progress_type_get_type ())
#define TVX_TYPE_BUFFERING_MODE (tvx_buffering_mode_get_type ())
/* A bare C cast, the same as TVX_MESSAGE_CAST: a wrong pointer passes through unnoticed. Use
   TVX_IS_MESSAGE when the type has to be checked. */
#define TVX_MESSAGE(obj) ((TvxMessage *) (obj))
#define TVX_MESSAGE_CAST(obj) ((TvxMessage *) (obj))
#define TVX_IS_MESSAGE(obj) (TVX_IS_MINI_OBJECT_TYPE ((obj), TVX_TYPE_MESSAGE))

/* Reads the field directly, so message must not be NULL. The result is an lvalue, which means
   assigning to it changes the message; the timestamp, source and seqnum macros below work the same
   way. */
#define TVX_MESSAGE_TYPE(message) (TVX_MESSAGE_CAST (message)->type)
/* The test is done on unsigned values, and !! turns its result into 0 or 1. For STREAM_COLLECTION,
   0x80000002 & 0x80000000 gives 0x80000000, which becomes 1; for EOS the result is 0. Without !!
   the value would differ from TRUE in a comparison. */
#define TVX_MESSAGE_TYPE_IS_EXTENDED(message) (!!((guint) TVX_MESSAGE_CAST (message)->type & (guint) TVX_MESSAGE_EXTENDED))
#define TVX_MESSAGE_TYPE_NAME(message) tvx_message_type_get_name (TVX_MESSAGE_TYPE (message))
#define TVX_MESSAGE_TIMESTAMP(message) (TVX_MESSAGE_CAST (message)->timestamp)
/* Hands out the message's own pointer without adding a reference. Take one if the object has to
   outlive the message. */
#define TVX_MESSAGE_SRC(message) (TVX_MESSAGE_CAST (message)->src)
#define TVX_MESSAGE_SEQNUM(message) (TVX_MESSAGE_CAST (message)->seqnum)
/* Gives the text "(NULL)" when there is no source, so the result can go straight into a %s format.
   The argument is evaluated twice when a source is set, so don't pass an expression with side
   effects. */
#define TVX_MESSAGE_SRC_NAME(message)                                                      \
  (TVX_MESSAGE_SRC (message) ? TVX_OBJECT_NAME (TVX_MESSAGE_SRC (message)) : "(NULL)")
#define TVX_MESSAGE_GET_LOCK(message) (&TVX_MESSAGE_CAST (message)->lock)
/* GMutex is not recursive: a thread that already holds this lock must not take it again. */
#define TVX_MESSAGE_LOCK(message) g_mutex_lock (TVX_MESSAGE_GET_LOCK (message))
#define TVX_MESSAGE_UNLOCK(message) g_mutex_unlock (TVX_MESSAGE_GET_LOCK (message))
#define TVX_MESSAGE_GET_COND(message) (&TVX_MESSAGE_CAST (message)->cond)
/* Call with the message lock held. g_cond_wait releases it while sleeping and holds it again on
   return. Wake-ups can be spurious, so wait in a loop that rechecks the awaited condition. */
#define TVX_MESSAGE_WAIT(message) g_cond_wait (TVX_MESSAGE_GET_COND (message), TVX_MESSAGE_GET_LOCK (message))
/* Change the awaited state under the message lock before signalling; otherwise a waiter can check
   the old state, miss the signal and sleep on. */
#define TVX_MESSAGE_SIGNAL(message) g_cond_signal (TVX_MESSAGE_GET_COND (message))

TVX_API GType tvx_message_get_type (void);
TVX_API GType tvx_message_type_get_type (void);
TVX_API GType tvx_structure_change_type_get_type (void);
TVX_API GType tvx_stream_status_type_get_type (void);
TVX_API GType tvx_progress_type_get_type (void);
TVX_API GType tvx_buffering_mode_get_type (void);

/* "eos", "state-changed", ...; "unknown" for anything else */
TVX_API const gchar *tvx_message_type_get_name (TvxMessageType type) TVX_NOEXCEPT;
/* A GQuark is an integer standing for an interned string, so two of them can be compared with ==
   instead of strcmp. */
TVX_API GQuark tvx_message_type_to_quark (TvxMessageType type) TVX_NOEXCEPT;

/* Returns a pointer, so a reference can be taken within an expression such as an argument or an
   assignment. Balance it with tvx_message_unref. */
TVX_API TvxMessage *tvx_message_ref (TvxMessage *msg) TVX_NOEXCEPT;
TVX_API void tvx_message_unref (TvxMessage *msg) TVX_NOEXCEPT;
/* The copy keeps type, source, seqnum, timestamp and a copy of the structure. */
TVX_API TvxMessage *tvx_message_copy (const TvxMessage *msg) TVX_NOEXCEPT;
/* Takes the address of the caller's pointer because that variable itself can be changed.
   tvx_message_take has the same signature, so the compiler won't notice if one is used in place of
   the other. */
TVX_API gboolean tvx_message_replace (TvxMessage **old_message, TvxMessage *new_message) TVX_NOEXCEPT;
TVX_API gboolean tvx_message_take (TvxMessage **old_message, TvxMessage *new_message) TVX_NOEXCEPT;
#define tvx_message_is_writable(msg) tvx_mini_object_is_writable (TVX_MINI_OBJECT_CAST (msg))
/* Continue with the returned pointer, as in `msg = tvx_message_make_writable (msg)`, since it need
   not be the one passed in. Do this before tvx_message_writable_structure, which requires a
   writable message. */
#define tvx_message_make_writable(msg) ((TvxMessage *) tvx_mini_object_make_writable (TVX_MINI_OBJECT_CAST (msg)))

/* src (nullable) (transfer none): any TvxObject, reffed; structure (transfer full) (nullable) */
TVX_API TvxMessage *tvx_message_new_custom (TvxMessageType type, TvxObject *src, TvxStructure *structure) TVX_NOEXCEPT;
/* (transfer none) (nullable) */
TVX_API const TvxStructure *tvx_message_get_structure (TvxMessage *message) TVX_NOEXCEPT;
/* (transfer none): created (named after the type) when missing; the message must be writable */
TVX_API TvxStructure *tvx_message_writable_structure (TvxMessage *message) TVX_NOEXCEPT;
TVX_API gboolean tvx_message_has_name (TvxMessage *message, const gchar *name) TVX_NOEXCEPT;

TVX_API guint32 tvx_message_get_seqnum (TvxMessage *message) TVX_NOEXCEPT;
TVX_API void tvx_message_set_seqnum (TvxMessage *message, guint32 seqnum) TVX_NOEXCEPT;

/* Takes nothing but a source, so there is no matching parse function. The same goes for
   state-dirty, duration-changed, latency and async-start. */
TVX_API TvxMessage *tvx_message_new_eos (TvxObject *src) TVX_NOEXCEPT;

/* Error, warning, info: error (transfer none) is copied; debug (nullable) is a
 * developer text; details (transfer full) (nullable). */
TVX_API TvxMessage *tvx_message_new_error (TvxObject *src, GError *error, const gchar *debug) TVX_NOEXCEPT;
/* The caller gives up details but keeps error, so after the call it still frees the GError and
   must not free the structure. */
TVX_API TvxMessage *tvx_message_new_error_with_details (TvxObject *src, GError *error, const gchar *debug,
                                                        TvxStructure *details) TVX_NOEXCEPT;
/* gerror, debug (out) (transfer full) (nullable) */
TVX_API void tvx_message_parse_error (TvxMessage *message, GError **gerror, gchar **debug) TVX_NOEXCEPT;
/* structure (out) (transfer none) (nullable) */
TVX_API void tvx_message_parse_error_details (TvxMessage *message, const TvxStructure **structure) TVX_NOEXCEPT;
/* The warning and info functions mirror the error ones parameter for parameter. Pick the parser
   from TVX_MESSAGE_TYPE, as the signatures alone don't tell them apart. */
TVX_API TvxMessage *tvx_message_new_warning (TvxObject *src, GError *error, const gchar *debug) TVX_NOEXCEPT;
TVX_API TvxMessage *tvx_message_new_warning_with_details (TvxObject *src, GError *error, const gchar *debug,
                                                          TvxStructure *details) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_warning (TvxMessage *message, GError **gerror, gchar **debug) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_warning_details (TvxMessage *message, const TvxStructure **structure) TVX_NOEXCEPT;
TVX_API TvxMessage *tvx_message_new_info (TvxObject *src, GError *error, const gchar *debug) TVX_NOEXCEPT;
TVX_API TvxMessage *tvx_message_new_info_with_details (TvxObject *src, GError *error, const gchar *debug,
                                                       TvxStructure *details) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_info (TvxMessage *message, GError **gerror, gchar **debug) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_info_details (TvxMessage *message, const TvxStructure **structure) TVX_NOEXCEPT;

/* tag_list (transfer full) */
TVX_API TvxMessage *tvx_message_new_tag (TvxObject *src, TvxTagList *tag_list) TVX_NOEXCEPT;
/* tag_list (out) (transfer full) */
TVX_API void tvx_message_parse_tag (TvxMessage *message, TvxTagList **tag_list) TVX_NOEXCEPT;

/* Carries the percentage; the mode, averages and remaining amount are added by a separate
   tvx_message_set_buffering_stats call, which belongs before the message is posted. */
TVX_API TvxMessage *tvx_message_new_buffering (TvxObject *src, gint percent) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_buffering (TvxMessage *message, gint *percent) TVX_NOEXCEPT;
TVX_API void tvx_message_set_buffering_stats (TvxMessage *message, TvxBufferingMode mode, gint avg_in, gint avg_out,
                                              gint64 buffering_left) TVX_NOEXCEPT;
/* Reads back the values of tvx_message_set_buffering_stats in the same order. The percentage has
   its own parser. */
TVX_API void tvx_message_parse_buffering_stats (TvxMessage *message, TvxBufferingMode *mode, gint *avg_in,
                                                gint *avg_out, gint64 *buffering_left) TVX_NOEXCEPT;

/* The three states share one type, so swapped arguments compile without a warning. The order is
   old, new, pending, here and in the parser. */
TVX_API TvxMessage *tvx_message_new_state_changed (TvxObject *src, TvxState oldstate, TvxState newstate,
                                                   TvxState pending) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_state_changed (TvxMessage *message, TvxState *oldstate, TvxState *newstate,
                                              TvxState *pending) TVX_NOEXCEPT;
TVX_API TvxMessage *tvx_message_new_state_dirty (TvxObject *src) TVX_NOEXCEPT;

/* amount is a bare number that needs format to be understood, so keep the two together. flush and
   intermediate are adjacent gbooleans and easy to swap unnoticed. */
TVX_API TvxMessage *tvx_message_new_step_done (TvxObject *src, TvxFormat format, guint64 amount, gdouble rate,
                                               gboolean flush, gboolean intermediate, guint64 duration,
                                               gboolean eos) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_step_done (TvxMessage *message, TvxFormat *format, guint64 *amount, gdouble *rate,
                                          gboolean *flush, gboolean *intermediate, guint64 *duration,
                                          gboolean *eos) TVX_NOEXCEPT;

/* Clocks: clock (transfer none), reffed; parsed clocks (out) (transfer none). */
TVX_API TvxMessage *tvx_message_new_clock_provide (TvxObject *src, TvxClock *clock, gboolean ready) TVX_NOEXCEPT;
/* The clock still belongs to the message. Take a reference before releasing the message if the
   clock is needed afterwards. */
TVX_API void tvx_message_parse_clock_provide (TvxMessage *message, TvxClock **clock, gboolean *ready) TVX_NOEXCEPT;
TVX_API TvxMessage *tvx_message_new_clock_lost (TvxObject *src, TvxClock *clock) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_clock_lost (TvxMessage *message, TvxClock **clock) TVX_NOEXCEPT;
/* The first "new" marks a constructor, the second is part of the type's name,
   TVX_MESSAGE_NEW_CLOCK. */
TVX_API TvxMessage *tvx_message_new_new_clock (TvxObject *src, TvxClock *clock) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_new_clock (TvxMessage *message, TvxClock **clock) TVX_NOEXCEPT;

/* src is the pad being (un)linked; owner its element. owner (out) (transfer none) */
TVX_API TvxMessage *tvx_message_new_structure_change (TvxObject *src, TvxStructureChangeType type,
                                                      TvxElement *owner, gboolean busy) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_structure_change (TvxMessage *message, TvxStructureChangeType *type,
                                                 TvxElement **owner, gboolean *busy) TVX_NOEXCEPT;

/* Has no argument for the status object; that is attached afterwards with
   tvx_message_set_stream_status_object. */
TVX_API TvxMessage *tvx_message_new_stream_status (TvxObject *src, TvxStreamStatusType type, TvxElement *owner) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_stream_status (TvxMessage *message, TvxStreamStatusType *type, TvxElement **owner) TVX_NOEXCEPT;
/* The GValue is const, so the caller's value is left unmodified and remains the caller's to unset. */
TVX_API void tvx_message_set_stream_status_object (TvxMessage *message, const GValue *object) TVX_NOEXCEPT;
/* (transfer none) (nullable) */
TVX_API const GValue *tvx_message_get_stream_status_object (TvxMessage *message) TVX_NOEXCEPT;

/* structure (transfer full) */
TVX_API TvxMessage *tvx_message_new_application (TvxObject *src, TvxStructure *structure) TVX_NOEXCEPT;
/* As with application messages, the structure is handed over and there is no parser: receivers
   read it with tvx_message_get_structure. */
TVX_API TvxMessage *tvx_message_new_element (TvxObject *src, TvxStructure *structure) TVX_NOEXCEPT;

/* position is signed, unlike the guint64 amount of the step messages, and has to be read together
   with format. */
TVX_API TvxMessage *tvx_message_new_segment_start (TvxObject *src, TvxFormat format, gint64 position) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_segment_start (TvxMessage *message, TvxFormat *format, gint64 *position) TVX_NOEXCEPT;
TVX_API TvxMessage *tvx_message_new_segment_done (TvxObject *src, TvxFormat format, gint64 position) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_segment_done (TvxMessage *message, TvxFormat *format, gint64 *position) TVX_NOEXCEPT;

TVX_API TvxMessage *tvx_message_new_duration_changed (TvxObject *src) TVX_NOEXCEPT;
TVX_API TvxMessage *tvx_message_new_latency (TvxObject *src) TVX_NOEXCEPT;
TVX_API TvxMessage *tvx_message_new_async_start (TvxObject *src) TVX_NOEXCEPT;
/* Carries a running time, which tvx_message_new_async_start does not, so this half of the pair has
   a parser. */
TVX_API TvxMessage *tvx_message_new_async_done (TvxObject *src, TvxClockTime running_time) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_async_done (TvxMessage *message, TvxClockTime *running_time) TVX_NOEXCEPT;

TVX_API TvxMessage *tvx_message_new_request_state (TvxObject *src, TvxState state) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_request_state (TvxMessage *message, TvxState *state) TVX_NOEXCEPT;

/* Shares amount, rate, flush and intermediate with step-done but begins with active and lacks
   duration and eos. The two argument lists are not interchangeable. */
TVX_API TvxMessage *tvx_message_new_step_start (TvxObject *src, gboolean active, TvxFormat format, guint64 amount,
                                                gdouble rate, gboolean flush, gboolean intermediate) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_step_start (TvxMessage *message, gboolean *active, TvxFormat *format, guint64 *amount,
                                           gdouble *rate, gboolean *flush, gboolean *intermediate) TVX_NOEXCEPT;

/* QoS data is given in three steps: the times here, then tvx_message_set_qos_values and
   tvx_message_set_qos_stats. Three parse functions read the same groups back. */
TVX_API TvxMessage *tvx_message_new_qos (TvxObject *src, gboolean live, guint64 running_time, guint64 stream_time,
                                         guint64 timestamp, guint64 duration) TVX_NOEXCEPT;
/* jitter is signed, so negative values can be passed; keep it in a gint64 rather than the guint64
   used for the times. */
TVX_API void tvx_message_set_qos_values (TvxMessage *message, gint64 jitter, gdouble proportion, gint quality) TVX_NOEXCEPT;
/* processed and dropped are both counted in format, so one is comparable with the other, but
   totals from messages with different formats are not. */
TVX_API void tvx_message_set_qos_stats (TvxMessage *message, TvxFormat format, guint64 processed, guint64 dropped) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_qos (TvxMessage *message, gboolean *live, guint64 *running_time, guint64 *stream_time,
                                    guint64 *timestamp, guint64 *duration) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_qos_values (TvxMessage *message, gint64 *jitter, gdouble *proportion, gint *quality) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_qos_stats (TvxMessage *message, TvxFormat *format, guint64 *processed, guint64 *dropped) TVX_NOEXCEPT;

/* code and text are const and remain the caller's. The strings from tvx_message_parse_progress are
   the receiver's and are released with g_free. */
TVX_API TvxMessage *tvx_message_new_progress (TvxObject *src, TvxProgressType type, const gchar *code, const gchar *text) TVX_NOEXCEPT;
/* code, text (out) (transfer full) */
TVX_API void tvx_message_parse_progress (TvxMessage *message, TvxProgressType *type, gchar **code, gchar **text) TVX_NOEXCEPT;

/* A table of contents, here a structure: toc (transfer none), copied; parsed (out) (transfer full). */
TVX_API TvxMessage *tvx_message_new_toc (TvxObject *src, const TvxStructure *toc, gboolean updated) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_toc (TvxMessage *message, TvxStructure **toc, gboolean *updated) TVX_NOEXCEPT;

TVX_API TvxMessage *tvx_message_new_reset_time (TvxObject *src, TvxClockTime running_time) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_reset_time (TvxMessage *message, TvxClockTime *running_time) TVX_NOEXCEPT;

TVX_API TvxMessage *tvx_message_new_stream_start (TvxObject *src) TVX_NOEXCEPT;
/* The id is added after tvx_message_new_stream_start, which has no argument for it. Receivers
   should check the result of tvx_message_parse_group_id instead of treating 0 as "no id". */
TVX_API void tvx_message_set_group_id (TvxMessage *message, guint group_id) TVX_NOEXCEPT;
/* FALSE when no group id was set */
TVX_API gboolean tvx_message_parse_group_id (TvxMessage *message, guint *group_id) TVX_NOEXCEPT;

/* The type string comes back from tvx_message_parse_context_type as a borrowed pointer; duplicate
   it if it must outlive the message. */
TVX_API TvxMessage *tvx_message_new_need_context (TvxObject *src, const gchar *context_type) TVX_NOEXCEPT;
/* For need-context messages. context_type (out) (transfer none) */
TVX_API gboolean tvx_message_parse_context_type (TvxMessage *message, const gchar **context_type) TVX_NOEXCEPT;
/* context (transfer full) */
TVX_API TvxMessage *tvx_message_new_have_context (TvxObject *src, TvxContext *context) TVX_NOEXCEPT;
/* context (out) (transfer full) */
TVX_API void tvx_message_parse_have_context (TvxMessage *message, TvxContext **context) TVX_NOEXCEPT;

/* src is the object whose property changed; val (transfer full) (nullable): its new value */
TVX_API TvxMessage *tvx_message_new_property_notify (TvxObject *src, const gchar *property_name, GValue *val) TVX_NOEXCEPT;
/* all (out) (transfer none) (nullable) */
TVX_API void tvx_message_parse_property_notify (TvxMessage *message, TvxObject **object, const gchar **property_name,
                                                const GValue **property_value) TVX_NOEXCEPT;

/* collection (transfer none), reffed; parsed (out) (transfer full) */
TVX_API TvxMessage *tvx_message_new_stream_collection (TvxObject *src, TvxStreamCollection *collection) TVX_NOEXCEPT;
/* Unlike a parsed clock, the collection comes with a reference that the caller has to release. */
TVX_API void tvx_message_parse_stream_collection (TvxMessage *message, TvxStreamCollection **collection) TVX_NOEXCEPT;
/* Starts from the collection alone; the selected streams are then added one at a time with
   tvx_message_streams_selected_add. */
TVX_API TvxMessage *tvx_message_new_streams_selected (TvxObject *src, TvxStreamCollection *collection) TVX_NOEXCEPT;
/* stream (transfer none), reffed */
TVX_API void tvx_message_streams_selected_add (TvxMessage *message, TvxStream *stream) TVX_NOEXCEPT;
/* Upper bound for the index of tvx_message_streams_selected_get_stream: with a size of 2, ask for
   0 and 1. A stream obtained that way carries a reference the caller must release. */
TVX_API guint tvx_message_streams_selected_get_size (TvxMessage *message) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxStream *tvx_message_streams_selected_get_stream (TvxMessage *message, guint idx) TVX_NOEXCEPT;
TVX_API void tvx_message_parse_streams_selected (TvxMessage *message, TvxStreamCollection **collection) TVX_NOEXCEPT;

/* Redirect: a list of entries, each a location with optional tags and structure
 * (tag_list, entry_struct (transfer full) (nullable)). */
TVX_API TvxMessage *tvx_message_new_redirect (TvxObject *src, const gchar *location, TvxTagList *tag_list,
                                              TvxStructure *entry_struct) TVX_NOEXCEPT;
/* Extends the list of a message made by tvx_message_new_redirect. tag_list and entry_struct are
   given away again with this call, so reusing the same pointers for a second entry needs a further
   reference or a copy. */
TVX_API void tvx_message_add_redirect_entry (TvxMessage *message, const gchar *location, TvxTagList *tag_list,
                                             TvxStructure *entry_struct) TVX_NOEXCEPT;
/* gsize is unsigned, so `count - 1` wraps to a huge number when the count is 0. Loop upwards with
   `i < count` when fetching entries. */
TVX_API gsize tvx_message_get_num_redirect_entries (TvxMessage *message) TVX_NOEXCEPT;
/* all (out) (transfer none) (nullable) */
TVX_API void tvx_message_parse_redirect_entry (TvxMessage *message, gsize entry_index, const gchar **location,
                                               TvxTagList **tag_list, const TvxStructure **entry_struct) TVX_NOEXCEPT;

/* Lets g_autoptr (TvxMessage) drop its reference when the variable leaves scope; a NULL pointer is
   skipped. When ownership passes elsewhere, use g_steal_pointer, or the same reference is released
   twice. */
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxMessage, tvx_message_unref)

G_END_DECLS
