/* The framework's printf dialect: C printf plus "%p\aA" (an object or record),
 * "%p\aT" (a TvxClockTime *) and "%p\aB" (a TvxSegment *). Used by the debug
 * log, reports and every message that prints framework values. */
#pragma once

#include <tvx/tvx-types.h>
#include <stdarg.h>

G_BEGIN_DECLS

/* Format strings for the extensions, to be pasted into a format:
 * tvx_info_strdup_printf ("pad %" TVX_PTR_FORMAT " at %" TVX_TIME_PTR_FORMAT, pad, &time). */
#define TVX_PTR_FORMAT "p\aA"
#define TVX_TIME_PTR_FORMAT "p\aT"
#define TVX_SEGMENT_FORMAT "p\aB"

/* Prints ptr (never NULL: the dialect prints NULL itself) of a registered type.
 * (transfer full) the text. */
typedef gchar *(*TvxInfoPrinterFunc) (gconstpointer ptr);

/* Makes %p\aA print instances of type (and of its subtypes, unless a subtype has
 * its own printer) with func. type is a GObject type, or a boxed record type
 * whose instances start with their GType (TvxMiniObject, TvxStructure).
 * Registering a type again replaces its printer. Thread-safe. */
TVX_API void tvx_info_register_printer (GType type, TvxInfoPrinterFunc func) TVX_NOEXCEPT;

/* (transfer full): the text; *result NULL and -1 returned on a format error. */
TVX_API gint tvx_info_vasprintf (gchar **result, const gchar *format, va_list args) TVX_NOEXCEPT;
/* (transfer full) (nullable): NULL on a format error */
TVX_API gchar *tvx_info_strdup_vprintf (const gchar *format, va_list args) TVX_NOEXCEPT;
TVX_API gchar *tvx_info_strdup_printf (const gchar *format, ...) TVX_NOEXCEPT G_GNUC_PRINTF (1, 2);

/* The %p\aA text of one pointer. (transfer full) */
TVX_API gchar *tvx_info_object_to_string (gconstpointer ptr) TVX_NOEXCEPT;

G_END_DECLS
