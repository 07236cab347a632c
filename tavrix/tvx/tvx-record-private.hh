/* Helpers shared by the event, query, message, tag list and stream modules (and
 * the holder lines of their records for the rest of the library):
 * enum and flags type registration from tables, the seqnum counter, and the
 * GTypes of the framework's basic enums these records store in their fields. */
#pragma once

#include <glib-object.h>
#include <cstdarg>
#include <mutex>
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

/* The type table of a record module (events, queries, messages): every type
 * with its constant's name and its lower-case dashed name. The name quarks are
 * made on the first lookup; the enum or flags GType is registered from the
 * same rows. */
template <typename Type> struct RecordType {
  Type type;
  const char *enum_name;
  const char *name;
  GQuark quark;
};

template <typename Type> class RecordTypeTable {
public:
  /* constexpr: tables are ready before any static constructor asks for a type */
  template <size_t N> constexpr explicit RecordTypeTable (RecordType<Type> (&rows)[N]) noexcept : rows_ (rows), n_ (N) {}

  const RecordType<Type> *find (Type type) noexcept
  {
    std::call_once (quarks_once_, [this] {
      for (size_t i = 0; i < n_; i++)
        rows_[i].quark = g_quark_from_static_string (rows_[i].name);
    });
    for (size_t i = 0; i < n_; i++)
      if (rows_[i].type == type)
        return &rows_[i];
    return nullptr;
  }

  /* "unknown" for a type that is not in the table */
  const char *name (Type type) noexcept
  {
    const RecordType<Type> *row = find (type);
    return row ? row->name : "unknown";
  }

  /* 0 for a type that is not in the table */
  GQuark quark (Type type) noexcept
  {
    const RecordType<Type> *row = find (type);
    return row ? row->quark : 0;
  }

  /* Call once, from the type getter's function-local static: the value
   * array lives as long as the type. */
  GType register_enum (const char *type_name) noexcept
  {
    return register_enum_type (type_name, values<GEnumValue, gint> ());
  }

  GType register_flags (const char *type_name) noexcept
  {
    return register_flags_type (type_name, values<GFlagsValue, guint> ());
  }

private:
  /* the rows as a GEnumValue or GFlagsValue array ended by a zero entry */
  template <typename Value, typename Int> const Value *values () noexcept
  {
    auto *out = new Value[n_ + 1];
    for (size_t i = 0; i < n_; i++)
      out[i] = Value{ Int (rows_[i].type), rows_[i].enum_name, rows_[i].name };
    out[n_] = Value{ 0, nullptr, nullptr };
    return out;
  }

  RecordType<Type> *rows_;
  size_t n_;
  std::once_flag quarks_once_;
};

/* The structure a record (event, query, message) carries. It is tied to the
 * record's reference count, so a shared record's structure is read-only. */
struct RecordStructure {
  TvxStructure *structure = nullptr;

  /* Takes `taken` (transfer full, nullable) for the record whose count is
   * `refcount`; a structure that has a parent already is refused with a
   * critical naming the record (`kind`, `type_name`) and left alone. */
  void adopt (TvxStructure *taken, gint *refcount, const char *kind, const char *type_name) noexcept;
  /* Frees the structure with the record. */
  void release () noexcept;
  /* The structure for a writable record, made empty (named `name`, or
   * "unknown" for 0) when it has none. */
  TvxStructure *writable (gint *refcount, GQuark name) noexcept;
  /* Whether there is a structure and it is named `name`. */
  bool has_name (const char *name) const noexcept { return structure && tvx_structure_has_name (structure, name); }
};

/* A structure named `name` with the (field, GType, value) triples, NULL-ended. */
TvxStructure *new_record_structure (const char *name, const char *first_field, va_list args) noexcept;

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
