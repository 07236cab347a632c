/* Helpers of the record modules: enum and flags registration from tables, the
 * seqnum source, the GTypes of the basic enums stored in record fields. */
#include "tvx-record-private.hh"
#include "tvx-enum-types.h"
#include "tvx-utils.h"
#include "tvx-object.h"
#include "tvx-value-private.hh"

#include <mutex>

namespace tvx {

GType
register_enum_type (const char *name, const GEnumValue *values) noexcept
{
  GType type = g_type_from_name (name);
  if (type)
    return type;
  return g_enum_register_static (g_intern_static_string (name), values);
}

GType
register_flags_type (const char *name, const GFlagsValue *values) noexcept
{
  GType type = g_type_from_name (name);
  if (type)
    return type;
  return g_flags_register_static (g_intern_static_string (name), values);
}

void
RecordStructure::adopt (TvxStructure *taken, gint *refcount, const char *kind, const char *type_name) noexcept
{
  if (!taken)
    return;
  /* already owned elsewhere: refuse rather than share it */
  if (!tvx_structure_set_parent_refcount (taken, refcount))
    g_critical ("structure for a %s %s already has a parent", type_name, kind);
  else
    structure = taken;
}

void
RecordStructure::release () noexcept
{
  if (!structure)
    return;
  tvx_structure_set_parent_refcount (structure, nullptr);
  tvx_structure_free (structure);
  structure = nullptr;
}

TvxStructure *
RecordStructure::writable (gint *refcount, GQuark name) noexcept
{
  if (!structure) {
    structure = tvx_structure_new_id_empty (name ? name : g_quark_from_static_string ("unknown"));
    tvx_structure_set_parent_refcount (structure, refcount);
  }
  return structure;
}

TvxStructure *
new_record_structure (const char *name, const char *first_field, va_list args) noexcept
{
  return tvx_structure_new_valist (name, first_field, args);
}

guint32
next_seqnum () noexcept
{
  return tvx_util_seqnum_next ();
}

GType format_type () noexcept { return TVX_TYPE_FORMAT; }
GType seek_flags_type () noexcept { return TVX_TYPE_SEEK_FLAGS; }
GType seek_type_type () noexcept { return TVX_TYPE_SEEK_TYPE; }
GType state_type () noexcept { return TVX_TYPE_STATE; }
GType segment_flags_type () noexcept { return TVX_TYPE_SEGMENT_FLAGS; }

namespace {

/* Objects cannot be read back from text; they print as their name so that a
 * printed record says which clock, element or stream it refers to. */
char *
object_value_serialize (const GValue *value) noexcept
{
  gpointer obj = g_value_get_object (value);
  if (!obj)
    return g_strdup ("NULL");
  if (TVX_IS_OBJECT (obj))
    return tvx_object_get_name (TVX_OBJECT (obj));
  return g_strdup_printf ("%s@%p", G_OBJECT_TYPE_NAME (obj), obj);
}

} // namespace

void
register_object_value_table () noexcept
{
  static std::once_flag once;
  std::call_once (once, [] { value_register (ValueTable{ TVX_TYPE_OBJECT, nullptr, object_value_serialize, nullptr }); });
}

} // namespace tvx
