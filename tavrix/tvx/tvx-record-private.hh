/* Helpers shared by the event, query, message, tag list and stream modules (and
 * the holder lines of their records for the rest of the library):
 * enum and flags type registration from tables, the seqnum counter, and the
 * GTypes of the framework's basic enums these records store in their fields. */
#pragma once

#include <glib-object.h>
#include "tvx-structure.h"
#include "tvx-glue.hh"
#include "tvx-taglist.h"
#include "tvx-event.h"
#include "tvx-query.h"
#include "tvx-message.h"

namespace tvx {

/* Registers an enum or flags GType from a static table ended by a zero entry, or
 * returns the type already registered under that name (another module may have
 * registered it first). Call it once, from a function-local static. */
GType register_enum_type (const char *name, const GEnumValue *values) noexcept;
GType register_flags_type (const char *name, const GFlagsValue *values) noexcept;

/* Lets TvxObject fields (clocks, owners, streams...) print as the object's name. */
void register_object_value_table () noexcept;

/* A fresh sequence number: process-wide, atomic, never 0 (tvx_util_seqnum_next). */
guint32 next_seqnum () noexcept;

/* The GTypes of TvxFormat, TvxSeekFlags, TvxSeekType, TvxState, TvxSegmentFlags. */
GType format_type () noexcept;
GType seek_flags_type () noexcept;
GType seek_type_type () noexcept;
GType state_type () noexcept;
GType segment_flags_type () noexcept;


/* Typed reads of record fields, lenient about the integer width a field read
 * from text may have; def when the field is missing or of another kind. */
inline const GValue *
field (const TvxStructure *s, const char *name) noexcept
{
  return s ? tvx_structure_get_value (s, name) : nullptr;
}

inline gint64
field_int64 (const TvxStructure *s, const char *name, gint64 def) noexcept
{
  const GValue *v = field (s, name);
  if (v && G_VALUE_HOLDS_INT64 (v))
    return g_value_get_int64 (v);
  if (v && G_VALUE_HOLDS_INT (v))
    return g_value_get_int (v);
  if (v && G_VALUE_HOLDS_UINT64 (v))
    return (gint64) g_value_get_uint64 (v);
  return def;
}

inline guint64
field_uint64 (const TvxStructure *s, const char *name, guint64 def) noexcept
{
  const GValue *v = field (s, name);
  if (v && G_VALUE_HOLDS_UINT64 (v))
    return g_value_get_uint64 (v);
  if (v && G_VALUE_HOLDS_UINT (v))
    return g_value_get_uint (v);
  if (v && G_VALUE_HOLDS_INT64 (v))
    return (guint64) g_value_get_int64 (v);
  if (v && G_VALUE_HOLDS_INT (v))
    return (guint64) (gint64) g_value_get_int (v);
  return def;
}

inline guint
field_uint (const TvxStructure *s, const char *name, guint def) noexcept
{
  const GValue *v = field (s, name);
  if (v && G_VALUE_HOLDS_UINT (v))
    return g_value_get_uint (v);
  if (v && G_VALUE_HOLDS_INT (v))
    return (guint) g_value_get_int (v);
  return def;
}

inline gint
field_int (const TvxStructure *s, const char *name, gint def) noexcept
{
  const GValue *v = field (s, name);
  if (v && G_VALUE_HOLDS_INT (v))
    return g_value_get_int (v);
  if (v && G_VALUE_HOLDS_UINT (v))
    return (gint) g_value_get_uint (v);
  return def;
}

inline gdouble
field_double (const TvxStructure *s, const char *name, gdouble def) noexcept
{
  const GValue *v = field (s, name);
  if (v && G_VALUE_HOLDS_DOUBLE (v))
    return g_value_get_double (v);
  if (v && G_VALUE_HOLDS_INT (v))
    return g_value_get_int (v);
  return def;
}

inline gboolean
field_boolean (const TvxStructure *s, const char *name, gboolean def) noexcept
{
  const GValue *v = field (s, name);
  return v && G_VALUE_HOLDS_BOOLEAN (v) ? g_value_get_boolean (v) : def;
}

inline gint
field_enum (const TvxStructure *s, const char *name, gint def) noexcept
{
  const GValue *v = field (s, name);
  if (v && G_VALUE_HOLDS_ENUM (v))
    return g_value_get_enum (v);
  return field_int (s, name, def);
}

inline guint
field_flags (const TvxStructure *s, const char *name, guint def) noexcept
{
  const GValue *v = field (s, name);
  if (v && G_VALUE_HOLDS_FLAGS (v))
    return g_value_get_flags (v);
  return field_uint (s, name, def);
}

/* (transfer none) */
inline const char *
field_string (const TvxStructure *s, const char *name) noexcept
{
  const GValue *v = field (s, name);
  return v && G_VALUE_HOLDS_STRING (v) ? g_value_get_string (v) : nullptr;
}

/* (transfer none) */
inline gpointer
field_boxed (const TvxStructure *s, const char *name, GType type) noexcept
{
  const GValue *v = field (s, name);
  return v && G_VALUE_HOLDS (v, type) ? g_value_get_boxed (v) : nullptr;
}

/* (transfer none) */
inline gpointer
field_object (const TvxStructure *s, const char *name, GType type) noexcept
{
  const GValue *v = field (s, name);
  return v && G_VALUE_HOLDS (v, type) ? g_value_get_object (v) : nullptr;
}

} // namespace tvx

/* Holder lines for the records of these modules. */
TVX_DEFINE_REF_OPS (TvxTagList, tvx_tag_list_ref, tvx_tag_list_unref);
TVX_DEFINE_REF_OPS (TvxEvent, tvx_event_ref, tvx_event_unref);
TVX_DEFINE_REF_OPS (TvxQuery, tvx_query_ref, tvx_query_unref);
TVX_DEFINE_REF_OPS (TvxMessage, tvx_message_ref, tvx_message_unref);
