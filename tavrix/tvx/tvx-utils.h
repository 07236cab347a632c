/* Utilities: properties from text, 64-bit scaling without overflow, fractions,
 * sequence numbers and group ids, the monotonic timestamp, memory dumps. */
#pragma once

#include <tvx/tvx-types.h>

G_BEGIN_DECLS

/* Sets property name of object from its text form (tvx_value_deserialize of the
 * property's type: numbers, booleans, enums and flags by nick or number, caps,
 * structures, ...). Unknown properties and unreadable texts are ignored with a
 * warning in the debug log; the result says whether the property was set. */
TVX_API gboolean tvx_util_set_object_arg (GObject *object, const gchar *name, const gchar *value) TVX_NOEXCEPT;

/* val * num / denom with a 128-bit intermediate: no overflow for any 64-bit
 * input. A result above G_MAXUINT64 gives G_MAXUINT64; denom 0 is a precondition
 * failure giving G_MAXUINT64. _round rounds to the nearest, _ceil up, the plain
 * form down. */
TVX_API guint64 tvx_util_uint64_scale (guint64 val, guint64 num, guint64 denom) TVX_NOEXCEPT;
TVX_API guint64 tvx_util_uint64_scale_round (guint64 val, guint64 num, guint64 denom) TVX_NOEXCEPT;
TVX_API guint64 tvx_util_uint64_scale_ceil (guint64 val, guint64 num, guint64 denom) TVX_NOEXCEPT;
/* num >= 0 and denom > 0 */
TVX_API guint64 tvx_util_uint64_scale_int (guint64 val, gint num, gint denom) TVX_NOEXCEPT;
TVX_API guint64 tvx_util_uint64_scale_int_round (guint64 val, gint num, gint denom) TVX_NOEXCEPT;
TVX_API guint64 tvx_util_uint64_scale_int_ceil (guint64 val, gint num, gint denom) TVX_NOEXCEPT;

/* The closest fraction by continued fractions (29.97 gives 2997/100); the
 * denominator is positive. NaN gives 0/1; values beyond G_MAXINT saturate. */
TVX_API void tvx_util_double_to_fraction (gdouble src, gint *dest_n, gint *dest_d) TVX_NOEXCEPT;
TVX_API void tvx_util_fraction_to_double (gint src_n, gint src_d, gdouble *dest) TVX_NOEXCEPT;
TVX_API gint tvx_util_greatest_common_divisor (gint a, gint b) TVX_NOEXCEPT;
TVX_API gint64 tvx_util_greatest_common_divisor_int64 (gint64 a, gint64 b) TVX_NOEXCEPT;
/* Reduced results with a positive denominator; FALSE when they do not fit a gint. */
TVX_API gboolean tvx_util_fraction_multiply (gint a_n, gint a_d, gint b_n, gint b_d, gint *res_n,
                                             gint *res_d) TVX_NOEXCEPT;
TVX_API gboolean tvx_util_fraction_add (gint a_n, gint a_d, gint b_n, gint b_d, gint *res_n,
                                        gint *res_d) TVX_NOEXCEPT;
/* -1, 0 or 1 as a/b is below, equal to or above c/d */
TVX_API gint tvx_util_fraction_compare (gint a_n, gint a_d, gint b_n, gint b_d) TVX_NOEXCEPT;

/* A new sequence number, never 0 (0 is left for "no seqnum"). Thread-safe. */
TVX_API guint32 tvx_util_seqnum_next (void) TVX_NOEXCEPT;
/* Negative, 0 or positive as s1 is before, equal to or after s2, across wrap-around. */
TVX_API gint32 tvx_util_seqnum_compare (guint32 s1, guint32 s2) TVX_NOEXCEPT;
/* A new stream group id, never 0. Thread-safe. */
TVX_API guint tvx_util_group_id_next (void) TVX_NOEXCEPT;

/* Monotonic time in nanoseconds. */
TVX_API TvxClockTime tvx_util_get_timestamp (void) TVX_NOEXCEPT;

/* Writes a hex and text dump of mem to stdout, 16 bytes a line. */
TVX_API void tvx_util_dump_mem (const guchar *mem, guint size) TVX_NOEXCEPT;
/* (transfer full): the dump tvx_util_dump_mem writes */
TVX_API gchar *tvx_util_dump_mem_to_string (const guchar *mem, guint size) TVX_NOEXCEPT;

G_END_DECLS
