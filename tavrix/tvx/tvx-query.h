/* TvxQuery: questions asked of pads and elements (position, duration, latency,
 * caps, allocation, scheduling...), each a type with direction flags and a
 * structure holding both the question and the answer. */
#pragma once

#include <tvx/tvx-buffer-pool.h>
#include <tvx/tvx-mini-object.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-context.h>

/* Declares a message type for asking a pipeline something and carrying the reply back in the same
   object. The asker builds it with a tvx_query_new_ function, the side that knows the answer fills
   it in with the matching set or add functions, and the asker reads it back with the parse
   functions. The type value packs an id and its direction flags into one integer, so routing code
   can test directions without a lookup table. Queries are reference counted, and writing an answer
   needs a writable query, so check or obtain writability before calling a setter. */
G_BEGIN_DECLS

typedef struct _TvxQuery TvxQuery;

/* Each flag is a separate bit, so one type can carry several. The first two give directions of
   travel. The third is a property added to a direction, as in allocation and drain, and says
   nothing about direction by itself. */
typedef enum {
  TVX_QUERY_TYPE_UPSTREAM = 1 << 0,
  TVX_QUERY_TYPE_DOWNSTREAM = 1 << 1,
  TVX_QUERY_TYPE_SERIALIZED = 1 << 2
} TvxQueryTypeFlags;

/* Equals 3. The cast is needed because OR-ing two enumerators yields an integer, which C++ does
   not convert back to the enum implicitly. */
#define TVX_QUERY_TYPE_BOTH ((TvxQueryTypeFlags) (TVX_QUERY_TYPE_UPSTREAM | TVX_QUERY_TYPE_DOWNSTREAM))

/* The low 8 bits of a type hold the flags and the id starts at bit 8. Changing the shift changes
   the value of every type except the unknown one, so code built against the old values would no
   longer agree. */
#define TVX_QUERY_NUM_SHIFT 8
/* Both arguments are parenthesised, so an expression such as A | B can be passed as flags. Flags
   must stay below 256 or they spill into the id. For example, id 10 with both directions gives 10
   * 256 + 3 = 2563. */
#define TVX_QUERY_MAKE_TYPE(num, flags) (((num) << TVX_QUERY_NUM_SHIFT) | (flags))
/* The argument is pasted before it can be expanded, so BOTH becomes TVX_QUERY_TYPE_BOTH, which is
   then expanded in turn to its value 3. */
#define _TVX_QUERY_FLAG(name) TVX_QUERY_TYPE_##name

/* The ids go up in steps of ten, with 100 unused. Because the flags are part of each value,
   changing the directions of a type changes its number too, which breaks stored values and already
   built callers. A new entry needs an id of its own, since two entries sharing an id but not flags
   would still compile as different types. */
typedef enum {
  /* Zero has no flag bits, so all three direction and serialization tests are false for it. */
  TVX_QUERY_UNKNOWN = TVX_QUERY_MAKE_TYPE (0, 0),
  TVX_QUERY_POSITION = TVX_QUERY_MAKE_TYPE (10, _TVX_QUERY_FLAG (BOTH)),
  TVX_QUERY_DURATION = TVX_QUERY_MAKE_TYPE (20, _TVX_QUERY_FLAG (BOTH)),
  TVX_QUERY_LATENCY = TVX_QUERY_MAKE_TYPE (30, _TVX_QUERY_FLAG (BOTH)),
  TVX_QUERY_JITTER = TVX_QUERY_MAKE_TYPE (40, _TVX_QUERY_FLAG (BOTH)),
  TVX_QUERY_RATE = TVX_QUERY_MAKE_TYPE (50, _TVX_QUERY_FLAG (BOTH)),
  TVX_QUERY_SEEKING = TVX_QUERY_MAKE_TYPE (60, _TVX_QUERY_FLAG (BOTH)),
  TVX_QUERY_SEGMENT = TVX_QUERY_MAKE_TYPE (70, _TVX_QUERY_FLAG (BOTH)),
  TVX_QUERY_CONVERT = TVX_QUERY_MAKE_TYPE (80, _TVX_QUERY_FLAG (BOTH)),
  TVX_QUERY_FORMATS = TVX_QUERY_MAKE_TYPE (90, _TVX_QUERY_FLAG (BOTH)),
  TVX_QUERY_BUFFERING = TVX_QUERY_MAKE_TYPE (110, _TVX_QUERY_FLAG (BOTH)),
  TVX_QUERY_CUSTOM = TVX_QUERY_MAKE_TYPE (120, _TVX_QUERY_FLAG (BOTH)),
  TVX_QUERY_URI = TVX_QUERY_MAKE_TYPE (130, _TVX_QUERY_FLAG (BOTH)),
  /* Downstream (2) plus serialized (4) gives 6 in the low byte, so the value is 140 * 256 + 6 =
     35846. The upstream test is false for it. */
  TVX_QUERY_ALLOCATION = TVX_QUERY_MAKE_TYPE (140, _TVX_QUERY_FLAG (DOWNSTREAM) | _TVX_QUERY_FLAG (SERIALIZED)),
  /* The only type here that carries just the upstream flag: 150 * 256 + 1 = 38401. */
  TVX_QUERY_SCHEDULING = TVX_QUERY_MAKE_TYPE (150, _TVX_QUERY_FLAG (UPSTREAM)),
  TVX_QUERY_ACCEPT_CAPS = TVX_QUERY_MAKE_TYPE (160, _TVX_QUERY_FLAG (BOTH)),
  TVX_QUERY_CAPS = TVX_QUERY_MAKE_TYPE (170, _TVX_QUERY_FLAG (BOTH)),
  TVX_QUERY_DRAIN = TVX_QUERY_MAKE_TYPE (180, _TVX_QUERY_FLAG (DOWNSTREAM) | _TVX_QUERY_FLAG (SERIALIZED)),
  TVX_QUERY_CONTEXT = TVX_QUERY_MAKE_TYPE (190, _TVX_QUERY_FLAG (BOTH)),
  TVX_QUERY_BITRATE = TVX_QUERY_MAKE_TYPE (200, _TVX_QUERY_FLAG (DOWNSTREAM))
} TvxQueryType;

/* How a pad moves data: pushed to it, or pulled by its peer. */
typedef enum {
  TVX_PAD_MODE_NONE,
  TVX_PAD_MODE_PUSH,
  TVX_PAD_MODE_PULL
} TvxPadMode;

/* Independent bits that may be combined. The value 0 is valid and means that none of these
   properties is claimed. */
typedef enum {
  TVX_SCHEDULING_FLAG_SEEKABLE = (1 << 0),
  TVX_SCHEDULING_FLAG_SEQUENTIAL = (1 << 1),
  TVX_SCHEDULING_FLAG_BANDWIDTH_LIMITED = (1 << 2)
} TvxSchedulingFlags;

/* The mini object must stay the first member: a pointer to the query is then also a pointer to its
   base, which the casts and the shared reference counting rely on. The type is stored directly so
   the macros below can read it without a call. The structure with question and answer is reached
   through the accessor functions, not through a field here. */
struct _TvxQuery {
  TvxMiniObject mini_object;
  TvxQueryType type;
};

/* These expand to function calls, so they are not compile-time constants and cannot be used as
   case labels or in static initializers in C. */
#define TVX_TYPE_QUERY (tvx_query_get_type ())
#define TVX_TYPE_QUERY_TYPE (tvx_query_type_get_type ())
#define TVX_TYPE_QUERY_TYPE_FLAGS (tvx_query_type_flags_get_type ())
#define TVX_TYPE_PAD_MODE (tvx_pad_mode_get_type ())
#define TVX_TYPE_SCHEDULING_FLAGS (tvx_scheduling_flags_get_type ())
/* A plain pointer cast with no runtime check, the same as the _CAST form. Use TVX_IS_QUERY first
   when the kind of object is not already known. */
#define TVX_QUERY(obj) ((TvxQuery *) (obj))
#define TVX_QUERY_CAST(obj) ((TvxQuery *) (obj))
#define TVX_IS_QUERY(obj) (TVX_IS_MINI_OBJECT_TYPE ((obj), TVX_TYPE_QUERY))

/* Reads the field directly, so the query must not be NULL. The same holds for the name and flag
   macros built on it. */
#define TVX_QUERY_TYPE(query) (TVX_QUERY_CAST (query)->type)
#define TVX_QUERY_TYPE_NAME(query) (tvx_query_type_get_name (TVX_QUERY_TYPE (query)))
/* The double negation reduces the masked bit to 0 or 1, so the result can be compared with TRUE.
   Without it, the serialized test on an allocation query would give 35846 & 4 = 4, which is not
   equal to TRUE. */
#define TVX_QUERY_IS_UPSTREAM(q) (!!((guint) TVX_QUERY_TYPE (q) & (guint) TVX_QUERY_TYPE_UPSTREAM))
#define TVX_QUERY_IS_DOWNSTREAM(q) (!!((guint) TVX_QUERY_TYPE (q) & (guint) TVX_QUERY_TYPE_DOWNSTREAM))
#define TVX_QUERY_IS_SERIALIZED(q) (!!((guint) TVX_QUERY_TYPE (q) & (guint) TVX_QUERY_TYPE_SERIALIZED))

TVX_API GType tvx_query_get_type (void);
TVX_API GType tvx_query_type_get_type (void);
TVX_API GType tvx_query_type_flags_get_type (void);
TVX_API GType tvx_pad_mode_get_type (void);
TVX_API GType tvx_scheduling_flags_get_type (void);

/* "position", "accept-caps", ...; "unknown" for anything else */
TVX_API const gchar *tvx_query_type_get_name (TvxQueryType type) TVX_NOEXCEPT;
/* A quark is an integer, so names can be compared or used as keys without string comparison. */
TVX_API GQuark tvx_query_type_to_quark (TvxQueryType type) TVX_NOEXCEPT;
TVX_API TvxQueryTypeFlags tvx_query_type_get_flags (TvxQueryType type) TVX_NOEXCEPT;
/* "none", "push", "pull" */
TVX_API const gchar *tvx_pad_mode_get_name (TvxPadMode mode) TVX_NOEXCEPT;

/* Each reference taken must be matched by one unref. */
TVX_API TvxQuery *tvx_query_ref (TvxQuery *q) TVX_NOEXCEPT;
TVX_API void tvx_query_unref (TvxQuery *q) TVX_NOEXCEPT;
TVX_API TvxQuery *tvx_query_copy (const TvxQuery *q) TVX_NOEXCEPT;
/* Takes the address of the holder's pointer because the pointer itself may be changed. Compare
   with the take variant below before choosing: the two differ in who owns new_query after the
   call. */
TVX_API gboolean tvx_query_replace (TvxQuery **old_query, TvxQuery *new_query) TVX_NOEXCEPT;
TVX_API gboolean tvx_query_take (TvxQuery **old_query, TvxQuery *new_query) TVX_NOEXCEPT;
#define tvx_query_is_writable(q) tvx_mini_object_is_writable (TVX_MINI_OBJECT_CAST (q))
/* Yields the pointer to use from now on and does not assign it to q. Store the result, as in q =
   tvx_query_make_writable (q), since the old pointer may no longer be the right one. */
#define tvx_query_make_writable(q) ((TvxQuery *) tvx_mini_object_make_writable (TVX_MINI_OBJECT_CAST (q)))

/* structure (transfer full) (nullable) */
TVX_API TvxQuery *tvx_query_new_custom (TvxQueryType type, TvxStructure *structure) TVX_NOEXCEPT;
/* (transfer none) (nullable) */
TVX_API const TvxStructure *tvx_query_get_structure (TvxQuery *query) TVX_NOEXCEPT;
/* (transfer none): created (named after the type) when missing; the query must be writable */
TVX_API TvxStructure *tvx_query_writable_structure (TvxQuery *query) TVX_NOEXCEPT;
/* Compares against the name of the structure, not the type, which makes it useful for telling
   custom queries apart: those can share one type value. */
TVX_API gboolean tvx_query_has_name (TvxQuery *query, const gchar *name) TVX_NOEXCEPT;

/* Position and duration: -1 until answered. */
TVX_API TvxQuery *tvx_query_new_position (TvxFormat format) TVX_NOEXCEPT;
/* The format is passed again with the answer, so the unit travels with the number. Readers should
   check the parsed format before using the value, and treat -1 as not known rather than as a
   position. */
TVX_API void tvx_query_set_position (TvxQuery *query, TvxFormat format, gint64 cur) TVX_NOEXCEPT;
TVX_API void tvx_query_parse_position (TvxQuery *query, TvxFormat *format, gint64 *cur) TVX_NOEXCEPT;
TVX_API TvxQuery *tvx_query_new_duration (TvxFormat format) TVX_NOEXCEPT;
TVX_API void tvx_query_set_duration (TvxQuery *query, TvxFormat format, gint64 duration) TVX_NOEXCEPT;
TVX_API void tvx_query_parse_duration (TvxQuery *query, TvxFormat *format, gint64 *duration) TVX_NOEXCEPT;

/* Latency: not live, min 0, max none until answered. */
TVX_API TvxQuery *tvx_query_new_latency (void) TVX_NOEXCEPT;
/* The three values are written in one call. An element that only wants to add its own delay has to
   parse the current values first and pass all three back. */
TVX_API void tvx_query_set_latency (TvxQuery *query, gboolean live, TvxClockTime min_latency, TvxClockTime max_latency) TVX_NOEXCEPT;
TVX_API void tvx_query_parse_latency (TvxQuery *query, gboolean *live, TvxClockTime *min_latency, TvxClockTime *max_latency) TVX_NOEXCEPT;

TVX_API TvxQuery *tvx_query_new_seeking (TvxFormat format) TVX_NOEXCEPT;
/* The range is given in the stated format, so start and end have to use the same unit. */
TVX_API void tvx_query_set_seeking (TvxQuery *query, TvxFormat format, gboolean seekable, gint64 segment_start,
                                    gint64 segment_end) TVX_NOEXCEPT;
TVX_API void tvx_query_parse_seeking (TvxQuery *query, TvxFormat *format, gboolean *seekable, gint64 *segment_start,
                                      gint64 *segment_end) TVX_NOEXCEPT;

TVX_API TvxQuery *tvx_query_new_segment (TvxFormat format) TVX_NOEXCEPT;
/* Here the rate comes before the format, unlike the seeking setter, which begins with the format.
   Mixing up the order can compile silently in C, as the numeric types convert. */
TVX_API void tvx_query_set_segment (TvxQuery *query, gdouble rate, TvxFormat format, gint64 start_value, gint64 stop_value) TVX_NOEXCEPT;
TVX_API void tvx_query_parse_segment (TvxQuery *query, gdouble *rate, TvxFormat *format, gint64 *start_value,
                                      gint64 *stop_value) TVX_NOEXCEPT;

TVX_API TvxQuery *tvx_query_new_convert (TvxFormat src_format, gint64 value, TvxFormat dest_format) TVX_NOEXCEPT;
/* Writes the source side again along with the converted value, so pass the original source format
   and value back unchanged when answering. */
TVX_API void tvx_query_set_convert (TvxQuery *query, TvxFormat src_format, gint64 src_value, TvxFormat dest_format,
                                    gint64 dest_value) TVX_NOEXCEPT;
TVX_API void tvx_query_parse_convert (TvxQuery *query, TvxFormat *src_format, gint64 *src_value,
                                      TvxFormat *dest_format, gint64 *dest_value) TVX_NOEXCEPT;

TVX_API TvxQuery *tvx_query_new_formats (void) TVX_NOEXCEPT;
/* n_formats TvxFormat arguments */
TVX_API void tvx_query_set_formats (TvxQuery *query, gint n_formats, ...) TVX_NOEXCEPT;
/* The array form, for lists built at run time. The array must hold at least n_formats elements,
   since its length cannot be checked. The variadic form likewise depends on the count matching the
   arguments passed. */
TVX_API void tvx_query_set_formatsv (TvxQuery *query, gint n_formats, const TvxFormat *formats) TVX_NOEXCEPT;
TVX_API void tvx_query_parse_n_formats (TvxQuery *query, guint *n_formats) TVX_NOEXCEPT;
/* Indexes start at 0, so loop from 0 to the parsed count minus 1. */
TVX_API void tvx_query_parse_nth_format (TvxQuery *query, guint nth, TvxFormat *format) TVX_NOEXCEPT;

TVX_API TvxQuery *tvx_query_new_buffering (TvxFormat format) TVX_NOEXCEPT;
/* The percentage and the range below are separate parts of the answer, each with its own setter
   and parser, so a full answer takes both calls. */
TVX_API void tvx_query_set_buffering_percent (TvxQuery *query, gboolean busy, gint percent) TVX_NOEXCEPT;
TVX_API void tvx_query_parse_buffering_percent (TvxQuery *query, gboolean *busy, gint *percent) TVX_NOEXCEPT;
TVX_API void tvx_query_set_buffering_range (TvxQuery *query, TvxFormat format, gint64 start, gint64 stop,
                                            gint64 estimated_total) TVX_NOEXCEPT;
TVX_API void tvx_query_parse_buffering_range (TvxQuery *query, TvxFormat *format, gint64 *start, gint64 *stop,
                                              gint64 *estimated_total) TVX_NOEXCEPT;

TVX_API TvxQuery *tvx_query_new_uri (void) TVX_NOEXCEPT;
/* The original address, its redirection and whether that redirection is permanent are set by three
   separate calls. */
TVX_API void tvx_query_set_uri (TvxQuery *query, const gchar *uri) TVX_NOEXCEPT;
/* uri (out) (transfer full) (nullable) */
TVX_API void tvx_query_parse_uri (TvxQuery *query, gchar **uri) TVX_NOEXCEPT;
TVX_API void tvx_query_set_uri_redirection (TvxQuery *query, const gchar *uri) TVX_NOEXCEPT;
/* Has the same non-const out type as the address parser above, whose result belongs to the caller
   and is released with g_free. */
TVX_API void tvx_query_parse_uri_redirection (TvxQuery *query, gchar **uri) TVX_NOEXCEPT;
TVX_API void tvx_query_set_uri_redirection_permanent (TvxQuery *query, gboolean permanent) TVX_NOEXCEPT;
TVX_API void tvx_query_parse_uri_redirection_permanent (TvxQuery *query, gboolean *permanent) TVX_NOEXCEPT;

/* Allocation: caps (transfer none) (nullable), kept by reference; parsed (out) (transfer none).
 * Metas are the APIs the downstream side supports, each with optional parameters. */
TVX_API TvxQuery *tvx_query_new_allocation (TvxCaps *caps, gboolean need_pool) TVX_NOEXCEPT;
TVX_API void tvx_query_parse_allocation (TvxQuery *query, TvxCaps **caps, gboolean *need_pool) TVX_NOEXCEPT;
/* params (transfer none) (nullable), copied */
/* Pools a downstream element proposes, in order of preference; the asker
 * chooses one (usually the first) and may change it with set_nth. pool
 * (nullable): only the parameters are proposed. */
TVX_API void tvx_query_add_allocation_pool (TvxQuery *query, TvxBufferPool *pool, guint size, guint min_buffers,
                                            guint max_buffers) TVX_NOEXCEPT;
TVX_API guint tvx_query_get_n_allocation_pools (TvxQuery *query) TVX_NOEXCEPT;
/* pool (out) (transfer full) (optional) (nullable); the others (out) (optional) */
TVX_API void tvx_query_parse_nth_allocation_pool (TvxQuery *query, guint index, TvxBufferPool **pool, guint *size,
                                                  guint *min_buffers, guint *max_buffers) TVX_NOEXCEPT;
TVX_API void tvx_query_set_nth_allocation_pool (TvxQuery *query, guint index, TvxBufferPool *pool, guint size,
                                                guint min_buffers, guint max_buffers) TVX_NOEXCEPT;
TVX_API void tvx_query_add_allocation_meta (TvxQuery *query, GType api, const TvxStructure *params) TVX_NOEXCEPT;
TVX_API guint tvx_query_get_n_allocation_metas (TvxQuery *query) TVX_NOEXCEPT;
/* params (out) (transfer none) (nullable); G_TYPE_INVALID for a bad index */
TVX_API GType tvx_query_parse_nth_allocation_meta (TvxQuery *query, guint index, const TvxStructure **params) TVX_NOEXCEPT;
/* index (out) (nullable) */
TVX_API gboolean tvx_query_find_allocation_meta (TvxQuery *query, GType api, guint *index) TVX_NOEXCEPT;

/* Scheduling: flags 0, minsize 1, maxsize -1, align 0, no modes until answered. */
TVX_API TvxQuery *tvx_query_new_scheduling (void) TVX_NOEXCEPT;
/* Replaces all four values together, whereas modes are added one at a time with the next setter. A
   complete answer needs both, because no mode is offered until one is added. */
TVX_API void tvx_query_set_scheduling (TvxQuery *query, TvxSchedulingFlags flags, gint minsize, gint maxsize, gint align) TVX_NOEXCEPT;
TVX_API void tvx_query_parse_scheduling (TvxQuery *query, TvxSchedulingFlags *flags, gint *minsize, gint *maxsize,
                                         gint *align) TVX_NOEXCEPT;
TVX_API void tvx_query_add_scheduling_mode (TvxQuery *query, TvxPadMode mode) TVX_NOEXCEPT;
TVX_API guint tvx_query_get_n_scheduling_modes (TvxQuery *query) TVX_NOEXCEPT;
TVX_API TvxPadMode tvx_query_parse_nth_scheduling_mode (TvxQuery *query, guint index) TVX_NOEXCEPT;
/* Looks at the mode alone. Use the variant below when access also has to be, for example,
   seekable. */
TVX_API gboolean tvx_query_has_scheduling_mode (TvxQuery *query, TvxPadMode mode) TVX_NOEXCEPT;
/* The mode is offered and every flag of flags is set. */
TVX_API gboolean tvx_query_has_scheduling_mode_with_flags (TvxQuery *query, TvxPadMode mode, TvxSchedulingFlags flags) TVX_NOEXCEPT;

/* Accept caps: caps (transfer none), kept by reference; the result is FALSE until answered. */
TVX_API TvxQuery *tvx_query_new_accept_caps (TvxCaps *caps) TVX_NOEXCEPT;
/* caps (out) (transfer none) */
TVX_API void tvx_query_parse_accept_caps (TvxQuery *query, TvxCaps **caps) TVX_NOEXCEPT;
/* Stores only the verdict; the caps being asked about were fixed when the query was created. */
TVX_API void tvx_query_set_accept_caps_result (TvxQuery *query, gboolean result) TVX_NOEXCEPT;
TVX_API void tvx_query_parse_accept_caps_result (TvxQuery *query, gboolean *result) TVX_NOEXCEPT;

/* Caps: filter (transfer none) (nullable); the result is NULL until answered. */
TVX_API TvxQuery *tvx_query_new_caps (TvxCaps *filter) TVX_NOEXCEPT;
/* filter (out) (transfer none) (nullable) */
TVX_API void tvx_query_parse_caps (TvxQuery *query, TvxCaps **filter) TVX_NOEXCEPT;
/* caps (transfer none) (nullable), kept by reference */
TVX_API void tvx_query_set_caps_result (TvxQuery *query, TvxCaps *caps) TVX_NOEXCEPT;
/* caps (out) (transfer none) (nullable) */
TVX_API void tvx_query_parse_caps_result (TvxQuery *query, TvxCaps **caps) TVX_NOEXCEPT;

/* Takes no arguments, and no setter or parser is declared for it, so the request itself is the
   whole content. */
TVX_API TvxQuery *tvx_query_new_drain (void) TVX_NOEXCEPT;

/* Context: the type asked for; the answer is a context. */
TVX_API TvxQuery *tvx_query_new_context (const gchar *context_type) TVX_NOEXCEPT;
/* context_type (out) (transfer none) */
TVX_API gboolean tvx_query_parse_context_type (TvxQuery *query, const gchar **context_type) TVX_NOEXCEPT;
/* context (transfer none) (nullable), kept by reference */
TVX_API void tvx_query_set_context (TvxQuery *query, TvxContext *context) TVX_NOEXCEPT;
/* context (out) (transfer none) (nullable) */
TVX_API void tvx_query_parse_context (TvxQuery *query, TvxContext **context) TVX_NOEXCEPT;

/* Bitrate: 0 until answered. */
TVX_API TvxQuery *tvx_query_new_bitrate (void) TVX_NOEXCEPT;
TVX_API void tvx_query_set_bitrate (TvxQuery *query, guint nominal_bitrate) TVX_NOEXCEPT;
TVX_API void tvx_query_parse_bitrate (TvxQuery *query, guint *nominal_bitrate) TVX_NOEXCEPT;

/* Lets g_autoptr (TvxQuery) drop its reference when the variable goes out of scope; a NULL pointer
   is skipped. Use g_steal_pointer to hand such a query on, otherwise the reference is dropped
   while the receiver still counts on it. */
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxQuery, tvx_query_unref)

G_END_DECLS
