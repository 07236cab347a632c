/* TvxEvent: in-band and out-of-band signals travelling between pads (flushes,
 * stream starts, caps, segments, seeks, QoS...), each type with its direction,
 * serialization and stickiness, a seqnum and an optional structure. */
#pragma once

#include <tvx/tvx-mini-object.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-taglist.h>
#include <tvx/tvx-segment.h>
#include <tvx/tvx-buffer.h>
#include <tvx/tvx-stream.h>
#include <tvx/tvx-stream-collection.h>

/* Packs what routing needs to know about an event into one integer, its type, so that direction,
   serialization and stickiness are read with a bit mask and ordering with a shift. An event starts
   in the constructor for its type; values that the constructor does not take, such as a group id
   or gap flags, are added by a setter while the event is still writable. The receiver switches on
   the type and calls the parse function of that same type. Most parameters travel in the event's
   structure, so constructor, setter and parser have to agree on its fields. Each parser's comment
   tells whether the result is lent or owned. */
G_BEGIN_DECLS

typedef struct _TvxEvent TvxEvent;
/* Declared here by name alone because the sink-message functions pass it by pointer; this header
   needs no knowledge of its layout. */
typedef struct _TvxMessage TvxMessage;

/* Independent bits, combined freely in a type. They share the low eight bits of the type value
   with nothing else, and bits 0 to 4 are taken: a new flag must stay at or below bit 7, or it
   would run into the number stored above. */
typedef enum {
  TVX_EVENT_TYPE_UPSTREAM = 1 << 0,
  TVX_EVENT_TYPE_DOWNSTREAM = 1 << 1,
  TVX_EVENT_TYPE_SERIALIZED = 1 << 2,
  TVX_EVENT_TYPE_STICKY = 1 << 3,
  /* In the list below this bit comes together with STICKY, not instead of it, so a test for
     stickiness needs just the STICKY bit. TAG carries both (2 + 4 + 8 + 16 = 30), CAPS has STICKY
     alone (2 + 4 + 8 = 14). */
  TVX_EVENT_TYPE_STICKY_MULTI = 1 << 4
} TvxEventTypeFlags;

/* Equals 3. Masking a type with it and testing for non-zero tells that the type has some
   direction; to learn that it travels both ways, compare the masked value with 3. The cast is
   there because in C++ the | of two enumerators yields an int. */
#define TVX_EVENT_TYPE_BOTH ((TvxEventTypeFlags) (TVX_EVENT_TYPE_UPSTREAM | TVX_EVENT_TYPE_DOWNSTREAM))

/* A type packs a number (which also orders sticky events) above its flags. */
#define TVX_EVENT_NUM_SHIFT 8
/* CAPS, for example, is (50 << 8) | 14 = 12814. Going back, 12814 >> 8 gives the number 50 and
   12814 & 0xff gives the flags 14. */
#define TVX_EVENT_MAKE_TYPE(num, flags) (((num) << TVX_EVENT_NUM_SHIFT) | (flags))
/* Pastes the bare word onto the prefix, so the argument is UPSTREAM or STICKY and not the full
   enumerator name. BOTH works too: the pasted name is itself a macro and is expanded on the
   rescan. */
#define _TVX_EVENT_FLAG(name) TVX_EVENT_TYPE_##name

/* The numbers rise down the list with gaps between them, which leaves room to insert a type at a
   chosen place in the order. Both halves are part of the constant: changing a number or a flag
   changes the value that callers were compiled with, and a comparison against a type always covers
   its flags as well. */
typedef enum {
  /* Zero, with no flag set: it is neither upstream nor downstream, and all the TVX_EVENT_IS_ tests
     below give 0 for it. */
  TVX_EVENT_UNKNOWN = TVX_EVENT_MAKE_TYPE (0, 0),
  /* both directions */
  TVX_EVENT_FLUSH_START = TVX_EVENT_MAKE_TYPE (10, _TVX_EVENT_FLAG (BOTH)),
  /* Differs from FLUSH_START in its SERIALIZED bit: (20 << 8) | 7 = 5127 against (10 << 8) | 3 =
     2563. The start may overtake queued data, which is what lets it interrupt a stream, while the
     stop keeps its place in the data flow. */
  TVX_EVENT_FLUSH_STOP = TVX_EVENT_MAKE_TYPE (20, _TVX_EVENT_FLAG (BOTH) | _TVX_EVENT_FLAG (SERIALIZED)),
  /* downstream, serialized */
  TVX_EVENT_STREAM_START = TVX_EVENT_MAKE_TYPE (40, _TVX_EVENT_FLAG (DOWNSTREAM) | _TVX_EVENT_FLAG (SERIALIZED) | _TVX_EVENT_FLAG (STICKY)),
  /* Its number 50 lies between STREAM_START at 40 and SEGMENT at 70. With sticky events sent in
     increasing order, a receiver learns the stream first, then its format, then its segment.
     Renumbering one of the three would break that sequence. */
  TVX_EVENT_CAPS = TVX_EVENT_MAKE_TYPE (50, _TVX_EVENT_FLAG (DOWNSTREAM) | _TVX_EVENT_FLAG (SERIALIZED) | _TVX_EVENT_FLAG (STICKY)),
  TVX_EVENT_SEGMENT = TVX_EVENT_MAKE_TYPE (70, _TVX_EVENT_FLAG (DOWNSTREAM) | _TVX_EVENT_FLAG (SERIALIZED) | _TVX_EVENT_FLAG (STICKY)),
  /* Number 75 puts it after the segment and before the tags at 80. */
  TVX_EVENT_STREAM_COLLECTION = TVX_EVENT_MAKE_TYPE (75, _TVX_EVENT_FLAG (DOWNSTREAM) | _TVX_EVENT_FLAG (SERIALIZED) | _TVX_EVENT_FLAG (STICKY) | _TVX_EVENT_FLAG (STICKY_MULTI)),
  TVX_EVENT_TAG = TVX_EVENT_MAKE_TYPE (80, _TVX_EVENT_FLAG (DOWNSTREAM) | _TVX_EVENT_FLAG (SERIALIZED) | _TVX_EVENT_FLAG (STICKY) | _TVX_EVENT_FLAG (STICKY_MULTI)),
  TVX_EVENT_BUFFERSIZE = TVX_EVENT_MAKE_TYPE (90, _TVX_EVENT_FLAG (DOWNSTREAM) | _TVX_EVENT_FLAG (SERIALIZED) | _TVX_EVENT_FLAG (STICKY)),
  TVX_EVENT_SINK_MESSAGE = TVX_EVENT_MAKE_TYPE (100, _TVX_EVENT_FLAG (DOWNSTREAM) | _TVX_EVENT_FLAG (SERIALIZED) | _TVX_EVENT_FLAG (STICKY) | _TVX_EVENT_FLAG (STICKY_MULTI)),
  TVX_EVENT_STREAM_GROUP_DONE = TVX_EVENT_MAKE_TYPE (105, _TVX_EVENT_FLAG (DOWNSTREAM) | _TVX_EVENT_FLAG (SERIALIZED) | _TVX_EVENT_FLAG (STICKY)),
  TVX_EVENT_EOS = TVX_EVENT_MAKE_TYPE (110, _TVX_EVENT_FLAG (DOWNSTREAM) | _TVX_EVENT_FLAG (SERIALIZED) | _TVX_EVENT_FLAG (STICKY)),
  TVX_EVENT_TOC = TVX_EVENT_MAKE_TYPE (120, _TVX_EVENT_FLAG (DOWNSTREAM) | _TVX_EVENT_FLAG (SERIALIZED) | _TVX_EVENT_FLAG (STICKY) | _TVX_EVENT_FLAG (STICKY_MULTI)),
  TVX_EVENT_PROTECTION = TVX_EVENT_MAKE_TYPE (130, _TVX_EVENT_FLAG (DOWNSTREAM) | _TVX_EVENT_FLAG (SERIALIZED) | _TVX_EVENT_FLAG (STICKY) | _TVX_EVENT_FLAG (STICKY_MULTI)),
  /* non-sticky downstream serialized */
  TVX_EVENT_SEGMENT_DONE = TVX_EVENT_MAKE_TYPE (150, _TVX_EVENT_FLAG (DOWNSTREAM) | _TVX_EVENT_FLAG (SERIALIZED)),
  /* Takes its turn among the buffers because it is serialized, but has no sticky bit: (160 << 8) |
     6 = 40966. It belongs to one point in the stream and is not state to be repeated to a pad
     linked later. */
  TVX_EVENT_GAP = TVX_EVENT_MAKE_TYPE (160, _TVX_EVENT_FLAG (DOWNSTREAM) | _TVX_EVENT_FLAG (SERIALIZED)),
  /* sticky, downstream, not serialized */
  TVX_EVENT_INSTANT_RATE_CHANGE = TVX_EVENT_MAKE_TYPE (180, _TVX_EVENT_FLAG (DOWNSTREAM) | _TVX_EVENT_FLAG (STICKY)),
  /* upstream */
  TVX_EVENT_QOS = TVX_EVENT_MAKE_TYPE (190, _TVX_EVENT_FLAG (UPSTREAM)),
  TVX_EVENT_SEEK = TVX_EVENT_MAKE_TYPE (200, _TVX_EVENT_FLAG (UPSTREAM)),
  TVX_EVENT_NAVIGATION = TVX_EVENT_MAKE_TYPE (210, _TVX_EVENT_FLAG (UPSTREAM)),
  TVX_EVENT_LATENCY = TVX_EVENT_MAKE_TYPE (220, _TVX_EVENT_FLAG (UPSTREAM)),
  TVX_EVENT_STEP = TVX_EVENT_MAKE_TYPE (230, _TVX_EVENT_FLAG (UPSTREAM)),
  TVX_EVENT_RECONFIGURE = TVX_EVENT_MAKE_TYPE (240, _TVX_EVENT_FLAG (UPSTREAM)),
  TVX_EVENT_TOC_SELECT = TVX_EVENT_MAKE_TYPE (250, _TVX_EVENT_FLAG (UPSTREAM)),
  TVX_EVENT_SELECT_STREAMS = TVX_EVENT_MAKE_TYPE (260, _TVX_EVENT_FLAG (UPSTREAM)),
  /* Adjacent numbers cannot collide, because the shift keeps types 256 apart: 260 gives 66561 and
     261 gives 66817. */
  TVX_EVENT_INSTANT_RATE_SYNC_TIME = TVX_EVENT_MAKE_TYPE (261, _TVX_EVENT_FLAG (UPSTREAM)),
  /* custom events, carrying an application structure */
  TVX_EVENT_CUSTOM_UPSTREAM = TVX_EVENT_MAKE_TYPE (270, _TVX_EVENT_FLAG (UPSTREAM)),
  /* This type and the OOB one below differ in the SERIALIZED bit alone. Choose this one when the
     event must stay in order with the buffers around it, and the OOB one when it may pass them. */
  TVX_EVENT_CUSTOM_DOWNSTREAM = TVX_EVENT_MAKE_TYPE (280, _TVX_EVENT_FLAG (DOWNSTREAM) | _TVX_EVENT_FLAG (SERIALIZED)),
  TVX_EVENT_CUSTOM_DOWNSTREAM_OOB = TVX_EVENT_MAKE_TYPE (290, _TVX_EVENT_FLAG (DOWNSTREAM)),
  TVX_EVENT_CUSTOM_DOWNSTREAM_STICKY = TVX_EVENT_MAKE_TYPE (300, _TVX_EVENT_FLAG (DOWNSTREAM) | _TVX_EVENT_FLAG (SERIALIZED) | _TVX_EVENT_FLAG (STICKY) | _TVX_EVENT_FLAG (STICKY_MULTI)),
  /* SERIALIZED applies in whichever direction this event is sent, unlike the purely upstream types
     above, none of which has that bit. */
  TVX_EVENT_CUSTOM_BOTH = TVX_EVENT_MAKE_TYPE (310, _TVX_EVENT_FLAG (BOTH) | _TVX_EVENT_FLAG (SERIALIZED)),
  TVX_EVENT_CUSTOM_BOTH_OOB = TVX_EVENT_MAKE_TYPE (320, _TVX_EVENT_FLAG (BOTH))
} TvxEventType;

/* Plain values and not bits: a QoS event carries one of them, so compare with == and do not mask. */
typedef enum {
  TVX_QOS_TYPE_OVERFLOW = 0,
  TVX_QOS_TYPE_UNDERFLOW = 1,
  TVX_QOS_TYPE_THROTTLE = 2
} TvxQOSType;

/* Bits, so further flags can be combined later. They are set on a gap event after it is created,
   with tvx_event_set_gap_flags. */
typedef enum {
  TVX_GAP_FLAG_NONE = 0,
  TVX_GAP_FLAG_MISSING_DATA = 1 << 0
} TvxGapFlags;

/* The mini object has to stay the first member: the casts between TvxEvent and TvxMiniObject used
   by the writability macros rely on both having the same address. The structure and the
   running-time offset are not fields here; reach them through their functions. */
struct _TvxEvent {
  TvxMiniObject mini_object;
  TvxEventType type;
  /* A property of the event itself, read with TVX_EVENT_TIMESTAMP. It is separate from the
     timestamp arguments of the gap and QoS events, which describe the stream. */
  guint64 timestamp;
  guint32 seqnum;
};

#define TVX_TYPE_EVENT (tvx_event_get_type ())
#define TVX_TYPE_EVENT_TYPE (tvx_event_type_get_type ())
#define TVX_TYPE_EVENT_TYPE_FLAGS (tvx_event_type_flags_get_type ())
#define TVX_TYPE_QOS_TYPE (tvx_qos_type_get_type ())
#define TVX_TYPE_GAP_FLAGS (tvx_gap_flags_get_type ())
/* This and TVX_EVENT_CAST are the same plain pointer cast. Neither checks the object, and both
   drop const; use TVX_IS_EVENT where the type is in doubt. */
#define TVX_EVENT(obj) ((TvxEvent *) (obj))
#define TVX_EVENT_CAST(obj) ((TvxEvent *) (obj))
#define TVX_IS_EVENT(obj) (TVX_IS_MINI_OBJECT_TYPE ((obj), TVX_TYPE_EVENT))

/* Reads the field directly and does not accept NULL. The expansion is also assignable, but writing
   a type this way would leave the structure describing another kind of event. */
#define TVX_EVENT_TYPE(event) (TVX_EVENT_CAST (event)->type)
#define TVX_EVENT_TYPE_NAME(event) (tvx_event_type_get_name (TVX_EVENT_TYPE (event)))
#define TVX_EVENT_TIMESTAMP(event) (TVX_EVENT_CAST (event)->timestamp)
#define TVX_EVENT_SEQNUM(event) (TVX_EVENT_CAST (event)->seqnum)
/* The double negation turns the masked bit into 0 or 1, so results can be compared or stored as a
   gboolean. For a TAG, 20510 & 16 is 16, and TVX_EVENT_IS_STICKY_MULTI gives 1. Upstream and
   downstream do not exclude each other: a flush answers 1 to both. */
#define TVX_EVENT_IS_UPSTREAM(ev) (!!((guint) TVX_EVENT_TYPE (ev) & (guint) TVX_EVENT_TYPE_UPSTREAM))
#define TVX_EVENT_IS_DOWNSTREAM(ev) (!!((guint) TVX_EVENT_TYPE (ev) & (guint) TVX_EVENT_TYPE_DOWNSTREAM))
#define TVX_EVENT_IS_SERIALIZED(ev) (!!((guint) TVX_EVENT_TYPE (ev) & (guint) TVX_EVENT_TYPE_SERIALIZED))
#define TVX_EVENT_IS_STICKY(ev) (!!((guint) TVX_EVENT_TYPE (ev) & (guint) TVX_EVENT_TYPE_STICKY))
#define TVX_EVENT_IS_STICKY_MULTI(ev) (!!((guint) TVX_EVENT_TYPE (ev) & (guint) TVX_EVENT_TYPE_STICKY_MULTI))

TVX_API GType tvx_event_get_type (void);
TVX_API GType tvx_event_type_get_type (void);
TVX_API GType tvx_event_type_flags_get_type (void);
TVX_API GType tvx_qos_type_get_type (void);
TVX_API GType tvx_gap_flags_get_type (void);

/* "flush-start", "seek", ...; "unknown" for a type that is not one of the list */
TVX_API const gchar *tvx_event_type_get_name (TvxEventType type) TVX_NOEXCEPT;
TVX_API GQuark tvx_event_type_to_quark (TvxEventType type) TVX_NOEXCEPT;
TVX_API TvxEventTypeFlags tvx_event_type_get_flags (TvxEventType type) TVX_NOEXCEPT;
/* Sticky events are stored and re-sent in increasing order of this number. */
TVX_API guint tvx_event_type_to_sticky_ordering (TvxEventType type) TVX_NOEXCEPT;

TVX_API TvxEvent *tvx_event_ref (TvxEvent *event) TVX_NOEXCEPT;
TVX_API void tvx_event_unref (TvxEvent *event) TVX_NOEXCEPT;
/* The copy keeps type, seqnum, timestamp, running-time offset and a copy of the structure. */
TVX_API TvxEvent *tvx_event_copy (const TvxEvent *event) TVX_NOEXCEPT;
TVX_API gboolean tvx_event_replace (TvxEvent **old_event, TvxEvent *new_event) TVX_NOEXCEPT;
TVX_API gboolean tvx_event_take (TvxEvent **old_event, TvxEvent *new_event) TVX_NOEXCEPT;
TVX_API TvxEvent *tvx_event_steal (TvxEvent **old_event) TVX_NOEXCEPT;
#define tvx_event_is_writable(ev) tvx_mini_object_is_writable (TVX_MINI_OBJECT_CAST (ev))
/* Carry on with the returned pointer and not with the argument, since the result may be a
   different event. Do this before calling a setter on an event that others may hold too. */
#define tvx_event_make_writable(ev) ((TvxEvent *) tvx_mini_object_make_writable (TVX_MINI_OBJECT_CAST (ev)))

/* structure (transfer full) (nullable) */
TVX_API TvxEvent *tvx_event_new_custom (TvxEventType type, TvxStructure *structure) TVX_NOEXCEPT;
/* (transfer none) (nullable) */
TVX_API const TvxStructure *tvx_event_get_structure (TvxEvent *event) TVX_NOEXCEPT;
/* (transfer none): the structure, created (named after the type) when missing; the event must be writable */
TVX_API TvxStructure *tvx_event_writable_structure (TvxEvent *event) TVX_NOEXCEPT;
TVX_API gboolean tvx_event_has_name (TvxEvent *event, const gchar *name) TVX_NOEXCEPT;
TVX_API gboolean tvx_event_has_name_id (TvxEvent *event, GQuark name) TVX_NOEXCEPT;

TVX_API guint32 tvx_event_get_seqnum (TvxEvent *event) TVX_NOEXCEPT;
/* Any value, 0 included: the framework does not police seqnums. */
TVX_API void tvx_event_set_seqnum (TvxEvent *event, guint32 seqnum) TVX_NOEXCEPT;
/* Signed, so an event can be shifted either way in running time. The offset stays with a copy of
   the event, so it must not be applied again after copying. */
TVX_API gint64 tvx_event_get_running_time_offset (TvxEvent *event) TVX_NOEXCEPT;
TVX_API void tvx_event_set_running_time_offset (TvxEvent *event, gint64 offset) TVX_NOEXCEPT;

/* Flushing. */
TVX_API TvxEvent *tvx_event_new_flush_start (void) TVX_NOEXCEPT;
TVX_API TvxEvent *tvx_event_new_flush_stop (gboolean reset_time) TVX_NOEXCEPT;
TVX_API void tvx_event_parse_flush_stop (TvxEvent *event, gboolean *reset_time) TVX_NOEXCEPT;

/* Stream start. */
TVX_API TvxEvent *tvx_event_new_stream_start (const gchar *stream_id) TVX_NOEXCEPT;
/* stream_id (out) (transfer none) */
TVX_API void tvx_event_parse_stream_start (TvxEvent *event, const gchar **stream_id) TVX_NOEXCEPT;
TVX_API void tvx_event_set_stream (TvxEvent *event, TvxStream *stream) TVX_NOEXCEPT;
/* stream (out) (transfer full) (nullable) */
TVX_API void tvx_event_parse_stream (TvxEvent *event, TvxStream **stream) TVX_NOEXCEPT;
/* Like the stream and the group id, the flags are not arguments of tvx_event_new_stream_start. Set
   them between creating the event and pushing it. */
TVX_API void tvx_event_set_stream_flags (TvxEvent *event, TvxStreamFlags flags) TVX_NOEXCEPT;
TVX_API void tvx_event_parse_stream_flags (TvxEvent *event, TvxStreamFlags *flags) TVX_NOEXCEPT;
TVX_API void tvx_event_set_group_id (TvxEvent *event, guint group_id) TVX_NOEXCEPT;
/* FALSE when no group id was set */
TVX_API gboolean tvx_event_parse_group_id (TvxEvent *event, guint *group_id) TVX_NOEXCEPT;

/* Caps: caps (transfer none), kept by reference. */
TVX_API TvxEvent *tvx_event_new_caps (TvxCaps *caps) TVX_NOEXCEPT;
/* caps (out) (transfer none) */
TVX_API void tvx_event_parse_caps (TvxEvent *event, TvxCaps **caps) TVX_NOEXCEPT;

/* Segment: segment (transfer none), copied. */
TVX_API TvxEvent *tvx_event_new_segment (const TvxSegment *segment) TVX_NOEXCEPT;
/* segment (out) (transfer none) */
TVX_API void tvx_event_parse_segment (TvxEvent *event, const TvxSegment **segment) TVX_NOEXCEPT;
/* Fills the caller's own segment, which stays valid after the event is gone. The pointer from
   tvx_event_parse_segment is lent by the event and must not outlive it. */
TVX_API void tvx_event_copy_segment (TvxEvent *event, TvxSegment *segment) TVX_NOEXCEPT;

/* Stream collection: collection (transfer none), kept by reference. */
TVX_API TvxEvent *tvx_event_new_stream_collection (TvxStreamCollection *collection) TVX_NOEXCEPT;
/* collection (out) (transfer full) */
TVX_API void tvx_event_parse_stream_collection (TvxEvent *event, TvxStreamCollection **collection) TVX_NOEXCEPT;

/* Tags: taglist (transfer full). */
TVX_API TvxEvent *tvx_event_new_tag (TvxTagList *taglist) TVX_NOEXCEPT;
/* taglist (out) (transfer none) */
TVX_API void tvx_event_parse_tag (TvxEvent *event, TvxTagList **taglist) TVX_NOEXCEPT;

TVX_API TvxEvent *tvx_event_new_buffer_size (TvxFormat format, gint64 minsize, gint64 maxsize, gboolean async) TVX_NOEXCEPT;
TVX_API void tvx_event_parse_buffer_size (TvxEvent *event, TvxFormat *format, gint64 *minsize, gint64 *maxsize, gboolean *async) TVX_NOEXCEPT;

/* The structure is named name; msg (transfer full). */
TVX_API TvxEvent *tvx_event_new_sink_message (const gchar *name, TvxMessage *msg) TVX_NOEXCEPT;
/* msg (out) (transfer full) */
TVX_API void tvx_event_parse_sink_message (TvxEvent *event, TvxMessage **msg) TVX_NOEXCEPT;

TVX_API TvxEvent *tvx_event_new_stream_group_done (guint group_id) TVX_NOEXCEPT;
TVX_API void tvx_event_parse_stream_group_done (TvxEvent *event, guint *group_id) TVX_NOEXCEPT;

TVX_API TvxEvent *tvx_event_new_eos (void) TVX_NOEXCEPT;

/* A table of contents, here a structure: toc (transfer none), copied. */
TVX_API TvxEvent *tvx_event_new_toc (const TvxStructure *toc, gboolean updated) TVX_NOEXCEPT;
/* toc (out) (transfer full) */
TVX_API void tvx_event_parse_toc (TvxEvent *event, TvxStructure **toc, gboolean *updated) TVX_NOEXCEPT;

/* data (transfer none), kept by reference. */
TVX_API TvxEvent *tvx_event_new_protection (const gchar *system_id, TvxBuffer *data, const gchar *origin) TVX_NOEXCEPT;
/* all (out) (transfer none) */
TVX_API void tvx_event_parse_protection (TvxEvent *event, const gchar **system_id, TvxBuffer **data, const gchar **origin) TVX_NOEXCEPT;

TVX_API TvxEvent *tvx_event_new_segment_done (TvxFormat format, gint64 position) TVX_NOEXCEPT;
TVX_API void tvx_event_parse_segment_done (TvxEvent *event, TvxFormat *format, gint64 *position) TVX_NOEXCEPT;

TVX_API TvxEvent *tvx_event_new_gap (TvxClockTime timestamp, TvxClockTime duration) TVX_NOEXCEPT;
TVX_API void tvx_event_parse_gap (TvxEvent *event, TvxClockTime *timestamp, TvxClockTime *duration) TVX_NOEXCEPT;
TVX_API void tvx_event_set_gap_flags (TvxEvent *event, TvxGapFlags flags) TVX_NOEXCEPT;
TVX_API void tvx_event_parse_gap_flags (TvxEvent *event, TvxGapFlags *flags) TVX_NOEXCEPT;

TVX_API TvxEvent *tvx_event_new_instant_rate_change (gdouble rate_multiplier, TvxSegmentFlags new_flags) TVX_NOEXCEPT;
TVX_API void tvx_event_parse_instant_rate_change (TvxEvent *event, gdouble *rate_multiplier, TvxSegmentFlags *new_flags) TVX_NOEXCEPT;

TVX_API TvxEvent *tvx_event_new_qos (TvxQOSType type, gdouble proportion, TvxClockTimeDiff diff, TvxClockTime timestamp) TVX_NOEXCEPT;
TVX_API void tvx_event_parse_qos (TvxEvent *event, TvxQOSType *type, gdouble *proportion, TvxClockTimeDiff *diff, TvxClockTime *timestamp) TVX_NOEXCEPT;

/* Each position is paired with its own type, so start and stop are interpreted independently. The
   format applies to both. The trick-mode interval is not an argument and has its own setter below. */
TVX_API TvxEvent *tvx_event_new_seek (gdouble rate, TvxFormat format, TvxSeekFlags flags, TvxSeekType start_type,
                                      gint64 start, TvxSeekType stop_type, gint64 stop) TVX_NOEXCEPT;
TVX_API void tvx_event_parse_seek (TvxEvent *event, gdouble *rate, TvxFormat *format, TvxSeekFlags *flags,
                                   TvxSeekType *start_type, gint64 *start, TvxSeekType *stop_type, gint64 *stop) TVX_NOEXCEPT;
TVX_API void tvx_event_set_seek_trickmode_interval (TvxEvent *event, TvxClockTime interval) TVX_NOEXCEPT;
TVX_API void tvx_event_parse_seek_trickmode_interval (TvxEvent *event, TvxClockTime *interval) TVX_NOEXCEPT;

/* structure (transfer full): the navigation data, used as the event's structure */
TVX_API TvxEvent *tvx_event_new_navigation (TvxStructure *structure) TVX_NOEXCEPT;

TVX_API TvxEvent *tvx_event_new_latency (TvxClockTime latency) TVX_NOEXCEPT;
TVX_API void tvx_event_parse_latency (TvxEvent *event, TvxClockTime *latency) TVX_NOEXCEPT;

TVX_API TvxEvent *tvx_event_new_step (TvxFormat format, guint64 amount, gdouble rate, gboolean flush, gboolean intermediate) TVX_NOEXCEPT;
TVX_API void tvx_event_parse_step (TvxEvent *event, TvxFormat *format, guint64 *amount, gdouble *rate, gboolean *flush, gboolean *intermediate) TVX_NOEXCEPT;

TVX_API TvxEvent *tvx_event_new_reconfigure (void) TVX_NOEXCEPT;

TVX_API TvxEvent *tvx_event_new_toc_select (const gchar *uid) TVX_NOEXCEPT;
/* uid (out) (transfer full) */
TVX_API void tvx_event_parse_toc_select (TvxEvent *event, gchar **uid) TVX_NOEXCEPT;

/* streams (element-type utf8) (transfer none): the ids of the streams to select */
TVX_API TvxEvent *tvx_event_new_select_streams (GList *streams) TVX_NOEXCEPT;
/* streams (out) (element-type utf8) (transfer full) */
TVX_API void tvx_event_parse_select_streams (TvxEvent *event, GList **streams) TVX_NOEXCEPT;

/* The upstream partner of the instant-rate-change event: it repeats the multiplier and adds two
   running times, this one and the one upstream. */
TVX_API TvxEvent *tvx_event_new_instant_rate_sync_time (gdouble rate_multiplier, TvxClockTime running_time,
                                                        TvxClockTime upstream_running_time) TVX_NOEXCEPT;
TVX_API void tvx_event_parse_instant_rate_sync_time (TvxEvent *event, gdouble *rate_multiplier, TvxClockTime *running_time,
                                                     TvxClockTime *upstream_running_time) TVX_NOEXCEPT;

/* Lets g_autoptr (TvxEvent) drop its reference at the end of the scope. When the event is handed
   to a function that takes ownership, steal the pointer first, or it would be unreferenced twice. */
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxEvent, tvx_event_unref)

G_END_DECLS
