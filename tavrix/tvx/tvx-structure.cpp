/* TvxStructure: a name and ordered typed fields, their accessors and set algebra, and
 * the text grammar of structures and values (typed values, lists, arrays, ranges,
 * nested structures) that every file and message of the project shares. */
#include "tvx-structure.h"
#include "tvx-glue.hh"
#include "tvx-structure-private.hh"
#include "tvx-value-private.hh"
#include "tvx-value.h"

#include <gobject/gvaluecollector.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A plain C pair with no destructor, so the vector moves it bit by bit and no GValue content is
// copied or released on the way. Whoever drops a Field must unset its value first, and whoever
// copies one bitwise must make sure that just one of the two copies is unset later.
struct Field {
  GQuark name;
  GValue value;
};

/* new StructureImpl () zeroes the C part. */
struct StructureImpl : TvxStructure {
  // While this is set, the structure belongs to another record: tvx_structure_free refuses it, and
  // changes are allowed just while the count it points to is 1.
  gint *parent_refcount = nullptr;  // the owning record's refcount, or null
  // Kept in insertion order and searched linearly. Names are unique, because set_field_take
  // replaces an existing entry and the code that fills the vector directly copies from structures
  // that already obey this. Pointers into the vector, including those handed out by the value
  // getters, do not survive adding or removing fields.
  std::vector<Field> fields;
};

// The downcast is valid because new_impl is where this code creates structures, so a TvxStructure
// made here is the base part of a StructureImpl. A bare TvxStructure built by a caller on its own
// would break it.
StructureImpl *
impl_of (TvxStructure *s) noexcept
{
  return static_cast<StructureImpl *> (s);
}

const StructureImpl *
impl_of (const TvxStructure *s) noexcept
{
  return static_cast<const StructureImpl *> (s);
}

// A structure without a parent can be changed freely. One with a parent follows copy-on-write
// rules: with a count of 1 there is a single holder who may change it, while at 2 or more a change
// would show through to the other holders.
bool
is_writable (const TvxStructure *s) noexcept
{
  const gint *rc = impl_of (s)->parent_refcount;
  return rc == nullptr || g_atomic_int_get (rc) == 1;
}

// Applies the same rule as structure_scan_name, a letter followed by bare characters, so a name
// accepted here can be read back from the printed text. Null and the empty string are refused by
// the first test.
bool
valid_name (const char *name) noexcept
{
  if (!name || !g_ascii_isalpha (name[0]))
    return false;
  for (const char *p = name; *p; p++)
    if (!tvx::is_bare_char (*p))
      return false;
  return true;
}

// Hands out a mutable Field even for a const structure, so the lookup serves readers and writers
// alike. The writability check is therefore the caller's duty, before it changes what the pointer
// refers to.
Field *
find_field (const TvxStructure *s, GQuark name) noexcept
{
  for (auto &f : const_cast<StructureImpl *> (impl_of (s))->fields)
    if (f.name == name)
      return &f;
  return nullptr;
}

/* By name without interning it: g_quark_try_string takes GLib's global quark lock,
 * g_quark_to_string does not, and structures have few fields. */
Field *
find_field_named (const TvxStructure *s, const char *name) noexcept
{
  for (auto &f : const_cast<StructureImpl *> (impl_of (s))->fields)
    if (strcmp (g_quark_to_string (f.name), name) == 0)
      return &f;
  return nullptr;
}

/* Takes the content of value (leaving it unset). */
void
set_field_take (TvxStructure *s, GQuark name, GValue *value) noexcept
{
  // A replaced field keeps its position and a new one goes to the end. Setting x, y and then x
  // again leaves the order x, y with the second value of x.
  if (Field *f = find_field (s, name)) {
    g_value_unset (&f->value);
    f->value = *value;
  } else {
    impl_of (s)->fields.push_back (Field{ name, *value });
  }
  // The struct assignment above moved ownership of the content into the field. Zeroing the source
  // makes it an uninitialised GValue, so a later unset by the caller cannot release the same
  // content twice.
  memset (value, 0, sizeof (GValue));
}

// The single place that allocates a structure. It starts without fields and without a parent,
// hence writable, and must be released through free_impl, because Field values are not unset by
// the vector's own destructor.
StructureImpl *
new_impl (GQuark name) noexcept
{
  auto *s = new StructureImpl ();
  s->type = TVX_TYPE_STRUCTURE;
  s->name = name;
  return s;
}

// Releases without looking at parent_refcount, which suits structures still under construction in
// this code. The public tvx_structure_free adds the check for an owner.
void
free_impl (StructureImpl *s) noexcept
{
  for (auto &f : s->fields)
    g_value_unset (&f.value);
  delete s;
}

} // namespace

extern "C" {

// Registers copy and free with GObject, so a GValue of this type that copies its content gets an
// independent, parentless structure, and one that is unset frees what it holds.
G_DEFINE_BOXED_TYPE (TvxStructure, tvx_structure, tvx_structure_copy, tvx_structure_free)

GQuark
tvx_structure_error_quark (void) noexcept
{
  return g_quark_from_static_string ("tvx-structure-error-quark");
}

TvxStructure *
tvx_structure_new_id_empty (GQuark quark) noexcept
{
  g_return_val_if_fail (quark != 0, nullptr);
  // A quark can stand for an arbitrary string, so its text has to pass the same name test as a
  // string argument would.
  g_return_val_if_fail (valid_name (g_quark_to_string (quark)), nullptr);
  return new_impl (quark);
}

TvxStructure *
tvx_structure_new_empty (const gchar *name) noexcept
{
  g_return_val_if_fail (valid_name (name), nullptr);
  return new_impl (g_quark_from_string (name));
}

// Takes triples of field name, GType and value, ended by a null name, as in "width", G_TYPE_INT,
// 640, NULL. An invalid name returns null before the list is read, while a bad entry further on
// stops the reading and still returns the structure with the fields set so far.
TvxStructure *
tvx_structure_new_valist (const gchar *name, const gchar *firstfield, va_list varargs) noexcept
{
  g_return_val_if_fail (valid_name (name), nullptr);
  TvxStructure *s = new_impl (g_quark_from_string (name));
  if (firstfield)
    tvx_structure_set_valist (s, firstfield, varargs);
  return s;
}

TvxStructure *
tvx_structure_new (const gchar *name, const gchar *firstfield, ...) noexcept
{
  va_list args;
  va_start (args, firstfield);
  TvxStructure *s = tvx_structure_new_valist (name, firstfield, args);
  va_end (args);
  return s;
}

// The quark counterpart of tvx_structure_set_valist, ended by a zero quark. It does not test
// writability itself: tvx_structure_new_id passes a fresh structure and tvx_structure_id_set
// checks beforehand.
static void
id_set_valist (TvxStructure *s, GQuark field, va_list varargs) noexcept
{
  while (field) {
    GType type = va_arg (varargs, GType);
    // The type decides how many arguments follow and of what size. With an unusable type the
    // position of the next field is unknown, so reading has to stop here, and fields set earlier
    // stay.
    if (!G_TYPE_IS_VALUE_TYPE (type)) {
      g_critical ("%s: field '%s': %s is not a value type", G_STRFUNC, g_quark_to_string (field), g_type_name (type));
      return;
    }
    GValue value = G_VALUE_INIT;
    gchar *error = nullptr;
    // Initialises value to the type and reads its argument from the list. Flags of 0 ask for
    // contents to be copied, so a string passed by the caller is duplicated and remains the
    // caller's.
    G_VALUE_COLLECT_INIT (&value, type, varargs, 0, &error);
    if (error) {
      g_critical ("%s: field '%s': %s", G_STRFUNC, g_quark_to_string (field), error);
      g_free (error);
      return;  // the rest of the list cannot be read safely
    }
    set_field_take (s, field, &value);
    field = va_arg (varargs, GQuark);
  }
}

TvxStructure *
tvx_structure_new_id (GQuark name_quark, GQuark field_quark, ...) noexcept
{
  g_return_val_if_fail (name_quark != 0, nullptr);
  g_return_val_if_fail (valid_name (g_quark_to_string (name_quark)), nullptr);
  TvxStructure *s = new_impl (name_quark);
  va_list args;
  va_start (args, field_quark);
  id_set_valist (s, field_quark, args);
  va_end (args);
  return s;
}

/**
 * tvx_structure_copy:
 * Returns: (transfer full)
 */
TvxStructure *
tvx_structure_copy (const TvxStructure *structure) noexcept
{
  g_return_val_if_fail (structure != nullptr, nullptr);
  // new_impl leaves parent_refcount null, so the copy of an owned, shared structure is itself
  // writable and may be freed by its holder. This is the way to get a changeable version of a
  // read-only structure.
  StructureImpl *copy = new_impl (structure->name);
  const auto &from = impl_of (structure)->fields;
  copy->fields.resize (from.size ());
  for (size_t i = 0; i < from.size (); i++) {
    copy->fields[i].name = from[i].name;
    // The value must be in the uninitialised state before tvx_value_init_and_copy sets its type
    // and content.
    copy->fields[i].value = G_VALUE_INIT;
    tvx_value_init_and_copy (&copy->fields[i].value, &from[i].value);
  }
  return copy;
}

void
tvx_structure_free (TvxStructure *structure) noexcept
{
  g_return_if_fail (structure != nullptr);
  // An owned structure is released by its record, which first has to detach it by calling
  // tvx_structure_set_parent_refcount with null. Without this check the record would be left with
  // a dangling pointer.
  g_return_if_fail (impl_of (structure)->parent_refcount == nullptr);
  free_impl (impl_of (structure));
}

/**
 * tvx_structure_take: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
void
tvx_structure_take (TvxStructure **old_str_ptr, TvxStructure *new_str) noexcept
{
  g_return_if_fail (old_str_ptr != nullptr);
  TvxStructure *old = *old_str_ptr;
  // Storing the pointer that is already in the slot must not free it, or the slot would point at
  // released memory. In the other cases the slot takes over new_str, which may be null, and the
  // old structure is freed last.
  if (old == new_str)
    return;
  *old_str_ptr = new_str;
  if (old)
    tvx_structure_free (old);
}

/**
 * tvx_structure_set_parent_refcount: (skip)
 * Ties the structure to the reference count of the record that holds it, inside the library.
 */
gboolean
tvx_structure_set_parent_refcount (TvxStructure *structure, gint *refcount) noexcept
{
  g_return_val_if_fail (structure != nullptr, FALSE);
  StructureImpl *s = impl_of (structure);
  // Moving directly from one owner to another is refused: the first has to be removed with a null
  // refcount. Passing null is accepted whether or not there is an owner.
  if (refcount && s->parent_refcount) {
    g_critical ("%s: structure %p already has a parent", G_STRFUNC, (void *) structure);
    return FALSE;
  }
  // The address is stored, not the count, so the integer has to outlive the tie. Writability then
  // follows the owner's count as it changes, with no further call.
  s->parent_refcount = refcount;
  return TRUE;
}

gboolean
tvx_structure_is_writable (const TvxStructure *structure) noexcept
{
  g_return_val_if_fail (structure != nullptr, FALSE);
  return is_writable (structure);
}

const gchar *
tvx_structure_get_name (const TvxStructure *structure) noexcept
{
  g_return_val_if_fail (structure != nullptr, nullptr);
  return g_quark_to_string (structure->name);
}

GQuark
tvx_structure_get_name_id (const TvxStructure *structure) noexcept
{
  g_return_val_if_fail (structure != nullptr, 0);
  return structure->name;
}

gboolean
tvx_structure_has_name (const TvxStructure *structure, const gchar *name) noexcept
{
  g_return_val_if_fail (structure != nullptr, FALSE);
  g_return_val_if_fail (name != nullptr, FALSE);
  // Compares text and not quarks, so asking about a name that was never interned does not add it
  // to GLib's permanent quark table.
  return strcmp (g_quark_to_string (structure->name), name) == 0;
}

void
tvx_structure_set_name (TvxStructure *structure, const gchar *name) noexcept
{
  g_return_if_fail (structure != nullptr);
  g_return_if_fail (is_writable (structure));
  g_return_if_fail (valid_name (name));
  structure->name = g_quark_from_string (name);
}

void
tvx_structure_id_set_value (TvxStructure *structure, GQuark field, const GValue *value) noexcept
{
  g_return_if_fail (structure != nullptr);
  g_return_if_fail (field != 0);
  g_return_if_fail (G_IS_VALUE (value));
  g_return_if_fail (is_writable (structure));
  GValue copy = G_VALUE_INIT;
  // The copy is made before set_field_take unsets the old content, so value may even point at the
  // very field being replaced.
  tvx_value_init_and_copy (&copy, value);
  set_field_take (structure, field, &copy);
}

void
tvx_structure_set_value (TvxStructure *structure, const gchar *fieldname, const GValue *value) noexcept
{
  g_return_if_fail (fieldname != nullptr && *fieldname);
  // Interning is right here, since the field is about to be stored under this quark. The null and
  // empty tests come first because the quark functions would turn null into 0 and give the empty
  // string a quark of its own.
  tvx_structure_id_set_value (structure, g_quark_from_string (fieldname), value);
}

/**
 * tvx_structure_id_take_value:
 * @value: (transfer full)
 */
void
tvx_structure_id_take_value (TvxStructure *structure, GQuark field, GValue *value) noexcept
{
  g_return_if_fail (structure != nullptr);
  g_return_if_fail (field != 0);
  g_return_if_fail (G_IS_VALUE (value));
  g_return_if_fail (is_writable (structure));
  // Ownership of the content passes to the structure and value comes back zeroed. If one of the
  // checks above fails, value is untouched and still belongs to the caller.
  set_field_take (structure, field, value);
}

/**
 * tvx_structure_take_value:
 * @value: (transfer full)
 */
void
tvx_structure_take_value (TvxStructure *structure, const gchar *fieldname, GValue *value) noexcept
{
  g_return_if_fail (fieldname != nullptr && *fieldname);
  tvx_structure_id_take_value (structure, g_quark_from_string (fieldname), value);
}

// Reads name, GType and value triples up to a null name. Writability is checked once for the whole
// list, and an entry that cannot be read ends the loop while earlier entries stay set.
void
tvx_structure_set_valist (TvxStructure *structure, const gchar *fieldname, va_list varargs) noexcept
{
  g_return_if_fail (structure != nullptr);
  g_return_if_fail (is_writable (structure));
  while (fieldname) {
    GType type = va_arg (varargs, GType);
    if (!G_TYPE_IS_VALUE_TYPE (type)) {
      g_critical ("%s: field '%s': %s is not a value type", G_STRFUNC, fieldname, g_type_name (type));
      return;
    }
    GValue value = G_VALUE_INIT;
    gchar *error = nullptr;
    G_VALUE_COLLECT_INIT (&value, type, varargs, 0, &error);
    if (error) {
      g_critical ("%s: field '%s': %s", G_STRFUNC, fieldname, error);
      g_free (error);
      return;  // the rest of the list cannot be read safely
    }
    set_field_take (structure, g_quark_from_string (fieldname), &value);
    fieldname = va_arg (varargs, const gchar *);
  }
}

void
tvx_structure_set (TvxStructure *structure, const gchar *fieldname, ...) noexcept
{
  va_list args;
  va_start (args, fieldname);
  tvx_structure_set_valist (structure, fieldname, args);
  va_end (args);
}

void
tvx_structure_id_set (TvxStructure *structure, GQuark fieldname, ...) noexcept
{
  g_return_if_fail (structure != nullptr);
  g_return_if_fail (is_writable (structure));
  va_list args;
  va_start (args, fieldname);
  id_set_valist (structure, fieldname, args);
  va_end (args);
}

// The result points into the structure and is not a copy. It stays valid until that field is
// replaced or removed, or until fields are added or removed and the vector moves its entries.
const GValue *
tvx_structure_id_get_value (const TvxStructure *structure, GQuark field) noexcept
{
  g_return_val_if_fail (structure != nullptr, nullptr);
  Field *f = find_field (structure, field);
  return f ? &f->value : nullptr;
}

const GValue *
tvx_structure_get_value (const TvxStructure *structure, const gchar *fieldname) noexcept
{
  g_return_val_if_fail (structure != nullptr, nullptr);
  g_return_val_if_fail (fieldname != nullptr, nullptr);
  Field *f = find_field_named (structure, fieldname);
  return f ? &f->value : nullptr;
}

// Reads one type and location pair from the list and stores the field there. It takes a pointer to
// the va_list so that the caller's position advances along with it.
static gboolean
get_one_valist (const TvxStructure *structure, GQuark field, va_list *args) noexcept
{
  GType expected = va_arg (*args, GType);
  const GValue *value = tvx_structure_id_get_value (structure, field);
  // The type must match exactly, without conversion, so an int field is not delivered to a guint
  // location. On this return the location pointer is still unread in the list, which is why both
  // callers stop at the first failure.
  if (!value || G_VALUE_TYPE (value) != expected)
    return FALSE;
  gchar *error = nullptr;
  // With flags of 0 the content is duplicated for the caller: a string fetched this way has to be
  // freed with g_free, unlike the result of tvx_structure_get_string.
  G_VALUE_LCOPY (value, *args, 0, &error);
  if (error) {
    g_critical ("%s: field '%s': %s", G_STRFUNC, g_quark_to_string (field), error);
    g_free (error);
    return FALSE;
  }
  return TRUE;
}

gboolean
tvx_structure_get_valist (const TvxStructure *structure, const gchar *first_fieldname, va_list args) noexcept
{
  g_return_val_if_fail (structure != nullptr, FALSE);
  va_list copy;
  // Where va_list is an array type, a parameter of that type decays to a pointer and its address
  // would have the wrong type for get_one_valist. The local copy is a genuine va_list whose
  // address can be passed on.
  va_copy (copy, args);
  gboolean ok = TRUE;
  for (const gchar *name = first_fieldname; name; name = va_arg (copy, const gchar *)) {
    // The lookup by text finds the field without interning the requested name, and its stored
    // quark then serves get_one_valist. A missing field ends the call with FALSE, but locations
    // filled before it keep their new values.
    Field *f = find_field_named (structure, name);
    if (!f || !get_one_valist (structure, f->name, &copy)) {
      ok = FALSE;
      break;
    }
  }
  va_end (copy);
  return ok;
}

gboolean
tvx_structure_get (const TvxStructure *structure, const gchar *first_fieldname, ...) noexcept
{
  va_list args;
  va_start (args, first_fieldname);
  gboolean ok = tvx_structure_get_valist (structure, first_fieldname, args);
  va_end (args);
  return ok;
}

gboolean
tvx_structure_id_get (const TvxStructure *structure, GQuark first_field_id, ...) noexcept
{
  g_return_val_if_fail (structure != nullptr, FALSE);
  va_list args;
  va_start (args, first_field_id);
  gboolean ok = TRUE;
  for (GQuark q = first_field_id; q; q = va_arg (args, GQuark))
    if (!get_one_valist (structure, q, &args)) {
      ok = FALSE;
      break;
    }
  va_end (args);
  return ok;
}

// Removing a field that does not exist is silently accepted. The value is unset before the erase,
// because erasing a Field releases nothing by itself, and one match is enough since names are
// unique.
void
tvx_structure_remove_field (TvxStructure *structure, const gchar *fieldname) noexcept
{
  g_return_if_fail (structure != nullptr);
  g_return_if_fail (fieldname != nullptr);
  g_return_if_fail (is_writable (structure));
  auto &fields = impl_of (structure)->fields;
  for (auto it = fields.begin (); it != fields.end (); ++it)
    if (strcmp (g_quark_to_string (it->name), fieldname) == 0) {
      g_value_unset (&it->value);
      fields.erase (it);
      return;
    }
}

// Ended by a null name. The checks are made by tvx_structure_remove_field for each name, so a
// read-only structure produces one critical message per name given.
void
tvx_structure_remove_fields (TvxStructure *structure, const gchar *fieldname, ...) noexcept
{
  va_list args;
  va_start (args, fieldname);
  for (const gchar *name = fieldname; name; name = va_arg (args, const gchar *))
    tvx_structure_remove_field (structure, name);
  va_end (args);
}

void
tvx_structure_remove_all_fields (TvxStructure *structure) noexcept
{
  g_return_if_fail (structure != nullptr);
  g_return_if_fail (is_writable (structure));
  auto &fields = impl_of (structure)->fields;
  for (auto &f : fields)
    g_value_unset (&f.value);
  fields.clear ();
}

// G_TYPE_INVALID stands for a missing field, so one call answers both whether the field exists and
// what it holds.
GType
tvx_structure_get_field_type (const TvxStructure *structure, const gchar *fieldname) noexcept
{
  const GValue *v = tvx_structure_get_value (structure, fieldname);
  return v ? G_VALUE_TYPE (v) : G_TYPE_INVALID;
}

gint
tvx_structure_n_fields (const TvxStructure *structure) noexcept
{
  g_return_val_if_fail (structure != nullptr, 0);
  return (gint) impl_of (structure)->fields.size ();
}

const gchar *
tvx_structure_nth_field_name (const TvxStructure *structure, guint index) noexcept
{
  g_return_val_if_fail (structure != nullptr, nullptr);
  const auto &fields = impl_of (structure)->fields;
  g_return_val_if_fail (index < fields.size (), nullptr);
  return g_quark_to_string (fields[index].name);
}

gboolean
tvx_structure_has_field (const TvxStructure *structure, const gchar *fieldname) noexcept
{
  return tvx_structure_get_value (structure, fieldname) != nullptr;
}

gboolean
tvx_structure_has_field_typed (const TvxStructure *structure, const gchar *fieldname, GType type) noexcept
{
  const GValue *v = tvx_structure_get_value (structure, fieldname);
  return v && G_VALUE_TYPE (v) == type;
}

gboolean
tvx_structure_id_has_field (const TvxStructure *structure, GQuark field) noexcept
{
  return tvx_structure_id_get_value (structure, field) != nullptr;
}

/**
 * tvx_structure_foreach:
 * @func: (scope call)
 */
gboolean
tvx_structure_foreach (const TvxStructure *structure, TvxStructureForeachFunc func, gpointer user_data) noexcept
{
  g_return_val_if_fail (structure != nullptr, FALSE);
  g_return_val_if_fail (func != nullptr, FALSE);
  const auto &fields = impl_of (structure)->fields;
  // Fields are visited in order until the callback returns FALSE, and that result is passed on. An
  // empty structure gives TRUE. The callback gets a pointer into the vector and must not add or
  // remove fields meanwhile.
  for (size_t i = 0; i < fields.size (); i++)
    if (!func (fields[i].name, &fields[i].value, user_data))
      return FALSE;
  return TRUE;
}

/**
 * tvx_structure_map_in_place:
 * @func: (scope call)
 */
gboolean
tvx_structure_map_in_place (TvxStructure *structure, TvxStructureMapFunc func, gpointer user_data) noexcept
{
  g_return_val_if_fail (structure != nullptr, FALSE);
  g_return_val_if_fail (func != nullptr, FALSE);
  g_return_val_if_fail (is_writable (structure), FALSE);
  auto &fields = impl_of (structure)->fields;
  // A FALSE from the callback stops the walk without undoing anything: values already changed stay
  // changed, and later fields are not visited.
  for (size_t i = 0; i < fields.size (); i++)
    if (!func (fields[i].name, &fields[i].value, user_data))
      return FALSE;
  return TRUE;
}

/**
 * tvx_structure_filter_and_map_in_place:
 * @func: (scope call)
 */
void
tvx_structure_filter_and_map_in_place (TvxStructure *structure, TvxStructureFilterMapFunc func,
                                       gpointer user_data) noexcept
{
  g_return_if_fail (structure != nullptr);
  g_return_if_fail (func != nullptr);
  g_return_if_fail (is_writable (structure));
  auto &fields = impl_of (structure)->fields;
  // Number of fields kept so far and also the slot for the next one. It never exceeds i, so a slot
  // is overwritten only after the field in it has been moved or dropped.
  size_t kept = 0;
  for (size_t i = 0; i < fields.size (); i++) {
    if (func (fields[i].name, &fields[i].value, user_data)) {
      // Kept fields slide down bitwise. With a, b, c and b rejected, a stays in slot 0, b is
      // unset, c moves to slot 1 and kept ends at 2.
      fields[kept++] = fields[i];
    } else {
      g_value_unset (&fields[i].value);
    }
  }
  // Cuts off the leftover slots without unsetting them. Their contents were either released above
  // or moved to a lower slot, so an unset here would release a live value.
  fields.resize (kept);
}

/* ---- typed getters -------------------------------------------------------------------- */

static const GValue *
typed_field (const TvxStructure *structure, const gchar *fieldname, GType type) noexcept
{
  g_return_val_if_fail (structure != nullptr, nullptr);
  g_return_val_if_fail (fieldname != nullptr, nullptr);
  const GValue *v = tvx_structure_get_value (structure, fieldname);
  return v && G_VALUE_TYPE (v) == type ? v : nullptr;
}

/**
 * tvx_structure_get_boolean:
 * @value: (out) (optional)
 */
gboolean
tvx_structure_get_boolean (const TvxStructure *structure, const gchar *fieldname, gboolean *value) noexcept
{
  g_return_val_if_fail (value != nullptr, FALSE);
  // As in the getters that follow, the output is written just on success, so a caller can preset a
  // default and ignore the result.
  const GValue *v = typed_field (structure, fieldname, G_TYPE_BOOLEAN);
  if (v)
    *value = g_value_get_boolean (v);
  return v != nullptr;
}

/**
 * tvx_structure_get_int:
 * @value: (out) (optional)
 */
gboolean
tvx_structure_get_int (const TvxStructure *structure, const gchar *fieldname, gint *value) noexcept
{
  g_return_val_if_fail (value != nullptr, FALSE);
  const GValue *v = typed_field (structure, fieldname, G_TYPE_INT);
  if (v)
    *value = g_value_get_int (v);
  return v != nullptr;
}

/**
 * tvx_structure_get_uint:
 * @value: (out) (optional)
 */
gboolean
tvx_structure_get_uint (const TvxStructure *structure, const gchar *fieldname, guint *value) noexcept
{
  g_return_val_if_fail (value != nullptr, FALSE);
  const GValue *v = typed_field (structure, fieldname, G_TYPE_UINT);
  if (v)
    *value = g_value_get_uint (v);
  return v != nullptr;
}

/**
 * tvx_structure_get_int64:
 * @value: (out) (optional)
 */
gboolean
tvx_structure_get_int64 (const TvxStructure *structure, const gchar *fieldname, gint64 *value) noexcept
{
  g_return_val_if_fail (value != nullptr, FALSE);
  const GValue *v = typed_field (structure, fieldname, G_TYPE_INT64);
  if (v)
    *value = g_value_get_int64 (v);
  return v != nullptr;
}

/**
 * tvx_structure_get_uint64:
 * @value: (out) (optional)
 */
gboolean
tvx_structure_get_uint64 (const TvxStructure *structure, const gchar *fieldname, guint64 *value) noexcept
{
  g_return_val_if_fail (value != nullptr, FALSE);
  const GValue *v = typed_field (structure, fieldname, G_TYPE_UINT64);
  if (v)
    *value = g_value_get_uint64 (v);
  return v != nullptr;
}

/**
 * tvx_structure_get_double:
 * @value: (out) (optional)
 */
gboolean
tvx_structure_get_double (const TvxStructure *structure, const gchar *fieldname, gdouble *value) noexcept
{
  g_return_val_if_fail (value != nullptr, FALSE);
  const GValue *v = typed_field (structure, fieldname, G_TYPE_DOUBLE);
  if (v)
    *value = g_value_get_double (v);
  return v != nullptr;
}

/**
 * tvx_structure_get_date_time:
 * @value: (out) (optional) (transfer full)
 */
gboolean
tvx_structure_get_date_time (const TvxStructure *structure, const gchar *fieldname, GDateTime **value) noexcept
{
  g_return_val_if_fail (value != nullptr, FALSE);
  const GValue *v = typed_field (structure, fieldname, G_TYPE_DATE_TIME);
  // Returns the caller's own reference to the date, to be released with g_date_time_unref, so it
  // remains usable after the structure is gone.
  if (v)
    *value = static_cast<GDateTime *> (g_value_dup_boxed (v));
  return v != nullptr;
}

/**
 * tvx_structure_get_clock_time:
 * @value: (out)
 */
gboolean
tvx_structure_get_clock_time (const TvxStructure *structure, const gchar *fieldname, TvxClockTime *value) noexcept
{
  // A clock time has no value type of its own here: it is stored as a guint64, and a field of type
  // gint64 or guint is not accepted.
  return tvx_structure_get_uint64 (structure, fieldname, value);
}

// The text belongs to the structure and lasts until the field is changed or removed. Null can mean
// a missing field, a field of another type, or a string field that holds null.
const gchar *
tvx_structure_get_string (const TvxStructure *structure, const gchar *fieldname) noexcept
{
  const GValue *v = typed_field (structure, fieldname, G_TYPE_STRING);
  return v ? g_value_get_string (v) : nullptr;
}

/**
 * tvx_structure_get_enum:
 * @value: (out) (optional)
 */
gboolean
tvx_structure_get_enum (const TvxStructure *structure, const gchar *fieldname, GType enumtype, gint *value) noexcept
{
  g_return_val_if_fail (value != nullptr, FALSE);
  g_return_val_if_fail (G_TYPE_IS_ENUM (enumtype), FALSE);
  // The field must carry this very enum type. An int field with the same number does not match.
  const GValue *v = typed_field (structure, fieldname, enumtype);
  if (v)
    *value = g_value_get_enum (v);
  return v != nullptr;
}

/**
 * tvx_structure_get_flags:
 * @value: (out) (optional)
 */
gboolean
tvx_structure_get_flags (const TvxStructure *structure, const gchar *fieldname, GType flags_type, guint *value) noexcept
{
  g_return_val_if_fail (value != nullptr, FALSE);
  g_return_val_if_fail (G_TYPE_IS_FLAGS (flags_type), FALSE);
  const GValue *v = typed_field (structure, fieldname, flags_type);
  if (v)
    *value = g_value_get_flags (v);
  return v != nullptr;
}

/**
 * tvx_structure_get_fraction:
 * @value_numerator: (out) (optional)
 * @value_denominator: (out) (optional)
 */
gboolean
tvx_structure_get_fraction (const TvxStructure *structure, const gchar *fieldname, gint *value_numerator,
                            gint *value_denominator) noexcept
{
  g_return_val_if_fail (value_numerator != nullptr && value_denominator != nullptr, FALSE);
  const GValue *v = typed_field (structure, fieldname, TVX_TYPE_FRACTION);
  // Both halves are written together or not at all, so the caller never sees a numerator from one
  // fraction and a denominator from another.
  if (v) {
    *value_numerator = tvx_value_get_fraction_numerator (v);
    *value_denominator = tvx_value_get_fraction_denominator (v);
  }
  return v != nullptr;
}

/**
 * tvx_structure_get_flagset:
 * @value_flags: (out) (optional)
 * @value_mask: (out) (optional)
 */
gboolean
tvx_structure_get_flagset (const TvxStructure *structure, const gchar *fieldname, guint *value_flags,
                           guint *value_mask) noexcept
{
  const GValue *v = typed_field (structure, fieldname, TVX_TYPE_FLAG_SET);
  if (v) {
    // Either output may be null when the caller wants one half, and with both null the call just
    // tests for the field and its type.
    if (value_flags)
      *value_flags = tvx_value_get_flagset_flags (v);
    if (value_mask)
      *value_mask = tvx_value_get_flagset_mask (v);
  }
  return v != nullptr;
}

/**
 * tvx_structure_get_list:
 * @list: (out caller-allocates)
 */
gboolean
tvx_structure_get_list (const TvxStructure *structure, const gchar *fieldname, GValue *list) noexcept
{
  // The destination has to be an uninitialised, zeroed GValue, because tvx_value_init_and_copy
  // gives it a type. On success the caller owns a separate list and must unset it; on FALSE it
  // stays uninitialised.
  g_return_val_if_fail (list != nullptr && !G_IS_VALUE (list), FALSE);
  const GValue *v = typed_field (structure, fieldname, TVX_TYPE_LIST);
  if (v)
    tvx_value_init_and_copy (list, v);
  return v != nullptr;
}

/**
 * tvx_structure_get_array:
 * @array: (out caller-allocates)
 */
gboolean
tvx_structure_get_array (const TvxStructure *structure, const gchar *fieldname, GValue *array) noexcept
{
  g_return_val_if_fail (array != nullptr && !G_IS_VALUE (array), FALSE);
  const GValue *v = typed_field (structure, fieldname, TVX_TYPE_ARRAY);
  if (v)
    tvx_value_init_and_copy (array, v);
  return v != nullptr;
}

/* ---- comparison and set algebra ------------------------------------------------------- */

gboolean
tvx_structure_is_equal (const TvxStructure *structure1, const TvxStructure *structure2) noexcept
{
  g_return_val_if_fail (structure1 != nullptr, FALSE);
  g_return_val_if_fail (structure2 != nullptr, FALSE);
  if (structure1 == structure2)
    return TRUE;
  if (structure1->name != structure2->name)
    return FALSE;
  const auto &f1 = impl_of (structure1)->fields;
  // Equal counts together with unique names mean that finding each field of the first in the
  // second is enough. No second pass is needed, and field order plays no part.
  if (f1.size () != impl_of (structure2)->fields.size ())
    return FALSE;
  for (const auto &f : f1) {
    const GValue *other = tvx_structure_id_get_value (structure2, f.name);
    // Anything but an equal result counts as different, including values that have no order
    // between them.
    if (!other || tvx_value_compare (&f.value, other) != TVX_VALUE_EQUAL)
      return FALSE;
  }
  return TRUE;
}

// The loop runs over the superset, because a field there is a restriction the subset must meet.
// With a superset of width=[ 1, 100 ], the structure width=50, height=20 is a subset, whereas one
// without width is not, as its width is unrestricted.
gboolean
tvx_structure_is_subset (const TvxStructure *subset, const TvxStructure *superset) noexcept
{
  g_return_val_if_fail (subset != nullptr, FALSE);
  g_return_val_if_fail (superset != nullptr, FALSE);
  if (subset->name != superset->name)
    return FALSE;
  for (const auto &f : impl_of (superset)->fields) {
    const GValue *sub = tvx_structure_id_get_value (subset, f.name);
    if (!sub || !tvx_value_is_subset (sub, &f.value))
      return FALSE;
  }
  return TRUE;
}

// Gives the yes or no answer of tvx_structure_intersect without building a result. The null
// destination asks the value code for the verdict alone, and a field present on one side restricts
// nothing.
gboolean
tvx_structure_can_intersect (const TvxStructure *struct1, const TvxStructure *struct2) noexcept
{
  g_return_val_if_fail (struct1 != nullptr, FALSE);
  g_return_val_if_fail (struct2 != nullptr, FALSE);
  if (struct1->name != struct2->name)
    return FALSE;
  for (const auto &f : impl_of (struct1)->fields) {
    const GValue *other = tvx_structure_id_get_value (struct2, f.name);
    if (other && !tvx_value_intersect (nullptr, &f.value, other))
      return FALSE;
  }
  return TRUE;
}

/**
 * tvx_structure_intersect:
 * Returns: (transfer full) (nullable)
 */
TvxStructure *
tvx_structure_intersect (const TvxStructure *struct1, const TvxStructure *struct2) noexcept
{
  g_return_val_if_fail (struct1 != nullptr, nullptr);
  g_return_val_if_fail (struct2 != nullptr, nullptr);
  if (struct1->name != struct2->name)
    return nullptr;
  StructureImpl *out = new_impl (struct1->name);
  // First pass: the fields of struct1 in their order, narrowed by struct2 where it has the same
  // field and copied where it has not. One empty overlap makes the whole result null.
  for (const auto &f : impl_of (struct1)->fields) {
    const GValue *other = tvx_structure_id_get_value (struct2, f.name);
    GValue v = G_VALUE_INIT;
    if (!other) {
      tvx_value_init_and_copy (&v, &f.value);
    } else if (!tvx_value_intersect (&v, &f.value, other)) {
      // Releases the fields gathered so far along with the partial result.
      free_impl (out);
      return nullptr;
    }
    // The bits of v move into the vector, which now owns the content, so v must not be unset here.
    out->fields.push_back (Field{ f.name, v });
  }
  // Second pass: the fields that struct2 alone has, appended after those of struct1. For a=1, b=2
  // and b=2, c=3 the result lists a, b, c.
  for (const auto &f : impl_of (struct2)->fields) {
    if (find_field (struct1, f.name))
      continue;
    GValue v = G_VALUE_INIT;
    tvx_value_init_and_copy (&v, &f.value);
    out->fields.push_back (Field{ f.name, v });
  }
  return out;
}

void
tvx_structure_fixate (TvxStructure *structure) noexcept
{
  g_return_if_fail (structure != nullptr);
  g_return_if_fail (is_writable (structure));
  auto &fields = impl_of (structure)->fields;
  // The loop has no increment of its own: erase already returns the next field, and stepping again
  // after it would skip one.
  for (auto it = fields.begin (); it != fields.end ();) {
    GValue fixed = G_VALUE_INIT;
    // A true result means that fixed now holds a single chosen value, which replaces the set. A
    // false one is ambiguous, either already fixed or nothing to choose from, so the next branch
    // asks tvx_value_is_fixed.
    if (tvx_value_fixate (&fixed, &it->value)) {
      g_value_unset (&it->value);
      it->value = fixed;
    } else if (!tvx_value_is_fixed (&it->value)) {
      /* an empty set has no value to pick: a fixed structure cannot hold
       * the field at all */
      g_value_unset (&it->value);
      it = fields.erase (it);
      continue;
    }
    ++it;
  }
}

// TRUE means that the field exists, not that it was changed: an already fixed value is left as it
// is. Unlike tvx_structure_fixate, this does not remove a field for which no value can be picked.
gboolean
tvx_structure_fixate_field (TvxStructure *structure, const gchar *field_name) noexcept
{
  g_return_val_if_fail (structure != nullptr, FALSE);
  g_return_val_if_fail (field_name != nullptr, FALSE);
  g_return_val_if_fail (is_writable (structure), FALSE);
  Field *f = find_field_named (structure, field_name);
  if (!f)
    return FALSE;
  GValue fixed = G_VALUE_INIT;
  if (tvx_value_fixate (&fixed, &f->value)) {
    g_value_unset (&f->value);
    f->value = fixed;
  }
  return TRUE;
}

/* The field to fixate, or null when missing (or the structure is read-only). */
static Field *
field_to_fixate (TvxStructure *structure, const char *field_name) noexcept
{
  g_return_val_if_fail (structure != nullptr, nullptr);
  g_return_val_if_fail (field_name != nullptr, nullptr);
  g_return_val_if_fail (is_writable (structure), nullptr);
  return find_field_named (structure, field_name);
}

// Clamps the target into the range, then snaps it to the nearest step counted from the minimum.
// For [ 0, 12, 4 ] and target 6, below is 4 and above is 8; the tie goes to the lower, 4. Target 7
// gives 8 and target 50 gives 12.
static gint
nearest_in_int_range (const GValue *range, gint target) noexcept
{
  // 64-bit arithmetic keeps below + step from overflowing when the range reaches up to the largest
  // gint.
  gint64 lo = tvx_value_get_int_range_min (range), hi = tvx_value_get_int_range_max (range);
  gint64 step = tvx_value_get_int_range_step (range);
  gint64 t = CLAMP ((gint64) target, lo, hi);
  gint64 below = lo + (t - lo) / step * step;
  // At the top there is no further step inside the range, so above falls back to below and the
  // result cannot pass the maximum.
  gint64 above = below + step <= hi ? below + step : below;
  return (gint) (t - below <= above - t ? below : above);
}

// Works on an int range or on a list of ints and int ranges, and replaces the field by a plain
// int. A field with another kind of value, even a single int, is left alone and gives FALSE.
gboolean
tvx_structure_fixate_field_nearest_int (TvxStructure *structure, const char *field_name, int target) noexcept
{
  Field *f = field_to_fixate (structure, field_name);
  if (!f)
    return FALSE;
  const GValue *v = &f->value;
  gint best = 0;
  bool found = false;
  if (TVX_VALUE_HOLDS_INT_RANGE (v)) {
    best = nearest_in_int_range (v, target);
    found = true;
  } else if (TVX_VALUE_HOLDS_LIST (v)) {
    gint64 best_distance = G_MAXINT64;
    for (guint i = 0; i < tvx_value_list_get_size (v); i++) {
      const GValue *item = tvx_value_list_get_value (v, i);
      gint candidate;
      if (G_VALUE_HOLDS_INT (item))
        candidate = g_value_get_int (item);
      else if (TVX_VALUE_HOLDS_INT_RANGE (item))
        candidate = nearest_in_int_range (item, target);
      else
        continue;
      // Widening first keeps the subtraction from overflowing for numbers at opposite ends of the
      // gint range.
      gint64 d = ABS ((gint64) candidate - target);
      // Strictly smaller, so the earlier item wins a tie: { 10, 20 } with target 15 gives 10,
      // which lets the list order express a preference.
      if (d < best_distance) {
        best_distance = d;
        best = candidate;
        found = true;
      }
    }
  }
  if (!found)
    return FALSE;
  // The chosen number has already been copied into best. After this unset, v and the list items
  // refer to released content and must not be read.
  g_value_unset (&f->value);
  g_value_init (&f->value, G_TYPE_INT);
  g_value_set_int (&f->value, best);
  return TRUE;
}

// The double counterpart of the int version. A range has no step here, so clamping the target is
// enough, and a list is searched for the closest double or clamped range.
gboolean
tvx_structure_fixate_field_nearest_double (TvxStructure *structure, const char *field_name, double target) noexcept
{
  Field *f = field_to_fixate (structure, field_name);
  if (!f)
    return FALSE;
  const GValue *v = &f->value;
  double best = 0;
  bool found = false;
  if (TVX_VALUE_HOLDS_DOUBLE_RANGE (v)) {
    best = CLAMP (target, tvx_value_get_double_range_min (v), tvx_value_get_double_range_max (v));
    found = true;
  } else if (TVX_VALUE_HOLDS_LIST (v)) {
    double best_distance = INFINITY;
    for (guint i = 0; i < tvx_value_list_get_size (v); i++) {
      const GValue *item = tvx_value_list_get_value (v, i);
      double candidate;
      if (G_VALUE_HOLDS_DOUBLE (item))
        candidate = g_value_get_double (item);
      else if (TVX_VALUE_HOLDS_DOUBLE_RANGE (item))
        candidate = CLAMP (target, tvx_value_get_double_range_min (item), tvx_value_get_double_range_max (item));
      else
        continue;
      double d = fabs (candidate - target);
      // The first usable item is accepted whatever its distance. An infinite candidate is
      // infinitely far from a finite target, which is not below the starting INFINITY, and a list
      // of such items would otherwise find nothing.
      if (!found || d < best_distance) {
        best_distance = d;
        best = candidate;
        found = true;
      }
    }
  }
  if (!found)
    return FALSE;
  g_value_unset (&f->value);
  g_value_init (&f->value, G_TYPE_DOUBLE);
  g_value_set_double (&f->value, best);
  return TRUE;
}

// The cast forces a floating division: 30000/1001 becomes about 29.97, where integer division
// would give 29. The result is used for measuring distances and is not stored in a field.
static double
fraction_to_double (const GValue *v) noexcept
{
  return (double) tvx_value_get_fraction_numerator (v) / tvx_value_get_fraction_denominator (v);
}

gboolean
tvx_structure_fixate_field_nearest_fraction (TvxStructure *structure, const char *field_name,
                                             const gint target_numerator, const gint target_denominator) noexcept
{
  g_return_val_if_fail (target_denominator != 0, FALSE);
  Field *f = field_to_fixate (structure, field_name);
  if (!f)
    return FALSE;
  // Holding the target as a fraction value lets it be compared with range bounds by
  // tvx_value_compare and copied straight into the result.
  tvx::Value target (TVX_TYPE_FRACTION);
  tvx_value_set_fraction (&target, target_numerator, target_denominator);
  double t = fraction_to_double (&target);
  const GValue *v = &f->value;
  tvx::Value best (TVX_TYPE_FRACTION);
  bool found = false;
  // Clamps the target into a fraction range by comparing fractions rather than doubles, so a
  // target inside comes back as given, without rounding. out must already be initialised as a
  // fraction, as g_value_copy requires.
  auto nearest_in_range = [&] (const GValue *range, GValue *out) {
    const GValue *lo = tvx_value_get_fraction_range_min (range), *hi = tvx_value_get_fraction_range_max (range);
    if (tvx_value_compare (&target, lo) == TVX_VALUE_LESS_THAN)
      g_value_copy (lo, out);
    else if (tvx_value_compare (&target, hi) == TVX_VALUE_GREATER_THAN)
      g_value_copy (hi, out);
    else
      g_value_copy (&target, out);
  };
  if (TVX_VALUE_HOLDS_FRACTION_RANGE (v)) {
    nearest_in_range (v, &best);
    found = true;
  } else if (TVX_VALUE_HOLDS_LIST (v)) {
    double best_distance = INFINITY;
    for (guint i = 0; i < tvx_value_list_get_size (v); i++) {
      const GValue *item = tvx_value_list_get_value (v, i);
      tvx::Value candidate (TVX_TYPE_FRACTION);
      if (TVX_VALUE_HOLDS_FRACTION (item))
        g_value_copy (item, &candidate);
      else if (TVX_VALUE_HOLDS_FRACTION_RANGE (item))
        nearest_in_range (item, &candidate);
      else
        continue;
      // Distances between list items are measured as doubles. With { 25/1, 30/1 } and a target of
      // 30000/1001 they are about 4.97 and 0.03, so 30/1 is chosen.
      double d = fabs (fraction_to_double (&candidate) - t);
      if (!found || d < best_distance) {
        best_distance = d;
        g_value_copy (&candidate, &best);
        found = true;
      }
    }
  }
  if (!found)
    return FALSE;
  // best holds its own copy of the fraction, so the old range or list can be released before the
  // field is filled again.
  g_value_unset (&f->value);
  tvx_value_init_and_copy (&f->value, &best);
  return TRUE;
}

gboolean
tvx_structure_fixate_field_boolean (TvxStructure *structure, const char *field_name, gboolean target) noexcept
{
  Field *f = field_to_fixate (structure, field_name);
  if (!f || !TVX_VALUE_HOLDS_LIST (&f->value))
    return FALSE;
  const GValue *v = &f->value;
  // -1 means that no boolean has been seen yet; afterwards it is 0 or 1.
  int pick = -1;
  for (guint i = 0; i < tvx_value_list_get_size (v); i++) {
    const GValue *item = tvx_value_list_get_value (v, i);
    if (!G_VALUE_HOLDS_BOOLEAN (item))
      continue;
    // The first boolean serves as the fallback and a match with the target replaces it and ends
    // the search. Negating both sides compares truth and not numbers, so a target of 2 matches
    // TRUE. A list holding just true gives true even when false was asked for.
    if (pick < 0 || (!g_value_get_boolean (item)) == (!target)) {
      pick = g_value_get_boolean (item) ? 1 : 0;
      if ((!pick) == (!target))
        break;
    }
  }
  if (pick < 0)
    return FALSE;
  g_value_unset (&f->value);
  g_value_init (&f->value, G_TYPE_BOOLEAN);
  g_value_set_boolean (&f->value, pick);
  return TRUE;
}

// Picks the list entry equal to target, or else the first string in the list. Items of other types
// are skipped, and a field that is not a list, or a list without strings, gives FALSE and stays
// unchanged.
gboolean
tvx_structure_fixate_field_string (TvxStructure *structure, const char *field_name, const gchar *target) noexcept
{
  Field *f = field_to_fixate (structure, field_name);
  if (!f || !TVX_VALUE_HOLDS_LIST (&f->value))
    return FALSE;
  const GValue *v = &f->value;
  const char *pick = nullptr;
  bool found = false;
  for (guint i = 0; i < tvx_value_list_get_size (v); i++) {
    const GValue *item = tvx_value_list_get_value (v, i);
    if (!G_VALUE_HOLDS_STRING (item))
      continue;
    const char *s = g_value_get_string (item);
    if (!found) {
      pick = s;
      found = true;
    }
    // g_strcmp0 accepts null on both sides, so a null target matches a null string item.
    if (g_strcmp0 (s, target) == 0) {
      pick = s;
      break;
    }
  }
  if (!found)
    return FALSE;
  // pick points into a list item and would dangle once the list is unset, so the text is
  // duplicated first. The copy is then handed to the field without a second duplication.
  tvx::CharPtr keep = tvx::dup_str (pick);
  g_value_unset (&f->value);
  g_value_init (&f->value, G_TYPE_STRING);
  g_value_take_string (&f->value, keep.release ());
  return TRUE;
}

/* ---- text ----------------------------------------------------------------------------- */

gchar *
tvx_structure_serialize_no_semicolon (const TvxStructure *structure) noexcept
{
  g_return_val_if_fail (structure != nullptr, nullptr);
  tvx::StringPtr out (g_string_new (g_quark_to_string (structure->name)));
  tvx::structure_append_fields (structure, out.get ());
  return tvx::string_steal (std::move (out));
}

// A structure named video/x-raw with an int field width of 640 becomes "video/x-raw,
// width=(int)640;", and one without fields is just its name and the semicolon.
gchar *
tvx_structure_to_string (const TvxStructure *structure) noexcept
{
  g_return_val_if_fail (structure != nullptr, nullptr);
  tvx::StringPtr out (g_string_new (g_quark_to_string (structure->name)));
  tvx::structure_append_fields (structure, out.get ());
  g_string_append_c (out.get (), ';');
  return tvx::string_steal (std::move (out));
}

} // extern "C"

/* ---- printing ------------------------------------------------------------------------- */

namespace {

// These types are written in square brackets and have no bare word form; the printer and the
// parser both rely on that distinction.
bool
is_range_type (GType t) noexcept
{
  return t == TVX_TYPE_INT_RANGE || t == TVX_TYPE_INT64_RANGE || t == TVX_TYPE_DOUBLE_RANGE ||
         t == TVX_TYPE_FRACTION_RANGE;
}

bool
is_items_type (GType t) noexcept
{
  return t == TVX_TYPE_LIST || t == TVX_TYPE_ARRAY;
}

/* The type written before a value: a range's element type, a list's shared element type
 * (null when mixed or empty), else the value's own type name. */
const char *
print_label (const GValue *v) noexcept
{
  GType t = G_VALUE_TYPE (v);
  if (t == TVX_TYPE_INT_RANGE)
    return "int";
  if (t == TVX_TYPE_INT64_RANGE)
    return "int64";
  if (t == TVX_TYPE_DOUBLE_RANGE)
    return "double";
  if (t == TVX_TYPE_FRACTION_RANGE)
    return "fraction";
  // Labels are compared by text and recursively, so an int and an int range share "int" and print
  // as (int){ 1, [ 0, 10 ] }. Nested lists of ints also share it, whereas one empty inner list
  // makes the outer label null.
  if (is_items_type (t)) {
    guint n = tvx_value_list_get_size (v);
    const char *shared = nullptr;
    for (guint i = 0; i < n; i++) {
      const char *label = print_label (tvx_value_list_get_value (v, i));
      if (!label || (shared && strcmp (shared, label) != 0))
        return nullptr;
      shared = label;
    }
    return shared;
  }
  return tvx_value_type_to_name (t);
}

// Declared ahead because append_items and append_body call each other for nested lists.
void append_body (GString *out, const GValue *v) noexcept;

// Range bounds go through the same scalar writer as single values, so a number has the same text
// in both places.
void
append_number (GString *out, const GValue *v) noexcept
{
  tvx::CharPtr text = tvx::take_str (tvx::value_serialize_scalar (v));
  g_string_append (out, text.get ());
}

// With shared set, the label in front of the brackets covers the items, which are written bare, as
// in (int){ 1, 2 }. Without it the items carry their own, as in { (int)1, (string)a }. An empty
// container prints as "{ }" or "< >".
void
append_items (GString *out, const GValue *v, bool shared) noexcept
{
  bool list = TVX_VALUE_HOLDS_LIST (v);
  guint n = tvx_value_list_get_size (v);
  g_string_append (out, list ? "{ " : "< ");
  for (guint i = 0; i < n; i++) {
    if (i)
      g_string_append (out, ", ");
    const GValue *item = tvx_value_list_get_value (v, i);
    if (shared)
      append_body (out, item);
    else
      tvx::value_append_typed (out, item);
  }
  if (n)
    g_string_append_c (out, ' ');
  g_string_append_c (out, list ? '}' : '>');
}

void
append_body (GString *out, const GValue *v) noexcept
{
  GType t = G_VALUE_TYPE (v);
  if (is_items_type (t)) {
    append_items (out, v, print_label (v) != nullptr);
    return;
  }
  if (t == TVX_TYPE_INT_RANGE) {
    g_string_append_printf (out, "[ %d, %d", tvx_value_get_int_range_min (v), tvx_value_get_int_range_max (v));
    // A step of 1 is left out, and the parser puts it back as the default: [ 0, 10 ] reads as step
    // 1, [ 0, 10, 2 ] as step 2.
    if (tvx_value_get_int_range_step (v) != 1)
      g_string_append_printf (out, ", %d", tvx_value_get_int_range_step (v));
    g_string_append (out, " ]");
    return;
  }
  if (t == TVX_TYPE_INT64_RANGE) {
    g_string_append_printf (out, "[ %" G_GINT64_FORMAT ", %" G_GINT64_FORMAT, tvx_value_get_int64_range_min (v),
                            tvx_value_get_int64_range_max (v));
    if (tvx_value_get_int64_range_step (v) != 1)
      g_string_append_printf (out, ", %" G_GINT64_FORMAT, tvx_value_get_int64_range_step (v));
    g_string_append (out, " ]");
    return;
  }
  if (t == TVX_TYPE_DOUBLE_RANGE || t == TVX_TYPE_FRACTION_RANGE) {
    // Empty holders that get their type in the branches below, so that double and fraction bounds
    // share the printing code.
    tvx::Value lo, hi;
    if (t == TVX_TYPE_DOUBLE_RANGE) {
      g_value_init (&lo, G_TYPE_DOUBLE);
      g_value_init (&hi, G_TYPE_DOUBLE);
      g_value_set_double (&lo, tvx_value_get_double_range_min (v));
      g_value_set_double (&hi, tvx_value_get_double_range_max (v));
    } else {
      tvx_value_init_and_copy (&lo, tvx_value_get_fraction_range_min (v));
      tvx_value_init_and_copy (&hi, tvx_value_get_fraction_range_max (v));
    }
    g_string_append (out, "[ ");
    append_number (out, &lo);
    g_string_append (out, ", ");
    append_number (out, &hi);
    g_string_append (out, " ]");
    return;
  }
  if (G_TYPE_FUNDAMENTAL (t) == G_TYPE_STRING) {
    tvx::append_string_text (out, g_value_get_string (v));
    return;
  }
  tvx::CharPtr text = tvx::take_str (tvx::value_serialize_scalar (v));
  if (!text) {
    // Stands for a value without text, such as a null structure. structure_value_deserialize
    // recognises the same word and turns it back into null.
    g_string_append (out, "NULL");
    return;
  }
  /* texts of other modules (caps, nested structures) are quoted unless bare words */
  tvx::append_string_text (out, text.get ());
}

} // namespace

namespace tvx {

void
value_append_typed (GString *out, const GValue *value) noexcept
{
  // A null label is not an error: a mixed or empty list gets no type in front, and its items carry
  // their own.
  if (const char *label = print_label (value))
    g_string_append_printf (out, "(%s)", label);
  append_body (out, value);
}

void
structure_append_fields (const TvxStructure *structure, GString *out) noexcept
{
  // The separator comes before each field, so the output can directly follow a structure name, and
  // a structure without fields adds nothing.
  for (const auto &f : impl_of (structure)->fields) {
    g_string_append (out, ", ");
    g_string_append (out, g_quark_to_string (f.name));
    g_string_append_c (out, '=');
    value_append_typed (out, &f.value);
  }
}

// Structures have no order, so the answers are just equal or unordered. Two nulls are equal
// through the pointer test, and a null against a structure is unordered.
int
structure_value_compare (const GValue *value1, const GValue *value2) noexcept
{
  auto *s1 = static_cast<const TvxStructure *> (g_value_get_boxed (value1));
  auto *s2 = static_cast<const TvxStructure *> (g_value_get_boxed (value2));
  if (s1 == s2)
    return TVX_VALUE_EQUAL;
  if (!s1 || !s2)
    return TVX_VALUE_UNORDERED;
  return tvx_structure_is_equal (s1, s2) ? TVX_VALUE_EQUAL : TVX_VALUE_UNORDERED;
}

char *
structure_value_serialize (const GValue *value) noexcept
{
  auto *s = static_cast<const TvxStructure *> (g_value_get_boxed (value));
  return s ? tvx_structure_to_string (s) : nullptr;
}

gboolean
structure_value_deserialize (GValue *dest, const char *text) noexcept
{
  TvxStructure *s = nullptr;
  // The word NULL yields a value holding a null structure and is not read as a structure of that
  // name. Other text has to be one complete structure, and a failure returns before dest is
  // touched.
  if (strcmp (text, "NULL") != 0) {
    s = tvx_structure_new_from_string (text);
    if (!s)
      return FALSE;
  }
  if (!G_IS_VALUE (dest))
    g_value_init (dest, TVX_TYPE_STRUCTURE);
  // The value takes over the parsed structure without a copy and releases what it held before.
  g_value_take_boxed (dest, s);
  return TRUE;
}

} // namespace tvx

/* ---- parsing -------------------------------------------------------------------------- */

namespace {

/* Nesting is bounded: deep values would exhaust the stack, and each level of quoted
 * nested structures doubles the escapes when printed. The counters span re-entrant
 * reads (a quoted nested structure is read by a new parser on the same thread). */
constexpr int max_value_depth = 64;
constexpr int max_structure_depth = 8;
// One counter per thread, so that parsers running in parallel do not use up each other's
// allowance.
thread_local int value_depth = 0;
thread_local int structure_depth = 0;

// Counts a level on entry and gives it back on leaving the scope, whichever return is taken. The
// counter rises before it is compared, so with a maximum of 8 the eighth nested structure is
// accepted and the ninth refused.
struct DepthGuard {
  int &counter;
  explicit DepthGuard (int &c) noexcept : counter (c) { counter++; }
  ~DepthGuard () { counter--; }
};

// A fixed ASCII set that does not depend on the locale and does not contain the terminating NUL,
// so skip_space stops at the end of the text.
bool
is_space (char c) noexcept
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

const char *
skip_space (const char *p) noexcept
{
  while (is_space (*p))
    p++;
  return p;
}

// Returns p itself when the first character is not a bare one; callers use that to detect a
// missing name or value.
const char *
scan_bare (const char *p) noexcept
{
  while (tvx::is_bare_char (*p))
    p++;
  return p;
}

/* The guessing order of untyped values: int, double, fraction, boolean, string. */
bool
looks_like_decimal (const char *s) noexcept
{
  const char *p = s;
  if (*p == '+' || *p == '-')
    p++;
  bool digits = false;
  while (g_ascii_isdigit (*p)) {
    p++;
    digits = true;
  }
  if (*p == '.') {
    p++;
    while (g_ascii_isdigit (*p)) {
      p++;
      digits = true;
    }
  }
  if (!digits)
    return false;
  if (*p == 'e' || *p == 'E') {
    p++;
    if (*p == '+' || *p == '-')
      p++;
    if (!g_ascii_isdigit (*p))
      return false;
    while (g_ascii_isdigit (*p))
      p++;
  }
  return *p == '\0';
}

// Gives an untyped token a type and cannot fail, since string is the last resort: 5 becomes an
// int, 0.5 a double, 1/2 a fraction, yes a boolean and abc a string. It counts on a failed scalar
// reading leaving dest uninitialised for the next attempt.
void
guess_value (const char *token, GValue *dest) noexcept
{
  if (tvx::value_deserialize_scalar (G_TYPE_INT, token, dest))
    return;
  if (looks_like_decimal (token) && tvx::value_deserialize_scalar (G_TYPE_DOUBLE, token, dest))
    return;
  if (strchr (token, '/') && tvx::value_deserialize_scalar (TVX_TYPE_FRACTION, token, dest))
    return;
  gboolean b;
  static const char *const words[] = { "true", "false", "yes", "no", "t", "f" };
  for (const char *w : words)
    if (g_ascii_strcasecmp (token, w) == 0) {
      // The first letter is enough, since the token has already matched one of the six words, of
      // which true, yes and t mean TRUE.
      b = g_ascii_tolower (token[0]) == 't' || g_ascii_tolower (token[0]) == 'y';
      g_value_init (dest, G_TYPE_BOOLEAN);
      g_value_set_boolean (dest, b);
      return;
    }
  g_value_init (dest, G_TYPE_STRING);
  g_value_set_string (dest, token);
}

// A recursive descent reader over one NUL-terminated text. Its reading methods take a position and
// return the position after what they read, or null once fail has recorded the reason; the
// destination then stays uninitialised.
class Parser {
public:
  Parser (const char *origin, GError **error) noexcept : origin_ (origin), error_ (error) {}

  /* Where the first error happened. */
  const char *error_at () const noexcept { return error_at_; }

  // Returns false so that bool methods can return it directly, while pointer methods write "fail
  // (...), nullptr". The printf positions are 4 and 5 because the implicit this counts as the
  // first argument.
  bool fail (const char *at, TvxStructureError code, const char *fmt, ...) noexcept G_GNUC_PRINTF (4, 5)
  {
    if (error_at_)
      return false;  // keep the first, innermost error
    // Recorded even when the caller passed no GError, because the public functions use this
    // position for their end pointer.
    error_at_ = at;
    if (error_) {
      va_list args;
      va_start (args, fmt);
      tvx::CharPtr what = tvx::take_str (g_strdup_vprintf (fmt, args));
      va_end (args);
      g_set_error (error_, TVX_STRUCTURE_ERROR, code, "offset %ld: %s", (long) (at - origin_), what.get ());
    }
    return false;
  }

  /* [ "(" type ")" ] body */
  const char *value (const char *p, GType context, GValue *dest) noexcept
  {
    DepthGuard depth (value_depth);
    // The guard has already counted this value, so 64 levels pass and the next is refused. Lists,
    // ranges and nested structures come back through this method for their parts and are counted
    // as well.
    if (value_depth > max_value_depth)
      return fail (p, TVX_STRUCTURE_ERROR_SYNTAX, "values nested too deeply"), nullptr;
    p = skip_space (p);
    if (*p == '(') {
      const char *type_at = skip_space (p + 1);
      const char *type_end = scan_bare (type_at);
      if (type_end == type_at)
        return fail (type_at, TVX_STRUCTURE_ERROR_SYNTAX, "expected a type name"), nullptr;
      std::string name (type_at, type_end - type_at);
      p = skip_space (type_end);
      if (*p != ')')
        return fail (p, TVX_STRUCTURE_ERROR_SYNTAX, "expected ')' after the type name"), nullptr;
      GType type = tvx_value_type_from_name (name.c_str ());
      if (type == 0)
        return fail (type_at, TVX_STRUCTURE_ERROR_TYPE, "unknown type '%s'", name.c_str ()), nullptr;
      // A written type replaces the one inherited from outside: in (int){ 1, (string)a } the first
      // item is read as int and the second as string.
      context = type;
      p = skip_space (p + 1);
    }
    return body (p, context, dest);
  }

  /* "name, field=value, ...": stops before ';', ']' or the end. */
  const char *fields (TvxStructure *s, const char *p) noexcept
  {
    for (;;) {
      p = skip_space (p);
      if (*p != ',')
        return p;
      const char *field_at = skip_space (p + 1);
      const char *field_end = scan_bare (field_at);
      if (field_end == field_at)
        return fail (field_at, TVX_STRUCTURE_ERROR_SYNTAX, "expected a field name"), nullptr;
      std::string field (field_at, field_end - field_at);
      p = skip_space (field_end);
      if (*p != '=')
        return fail (p, TVX_STRUCTURE_ERROR_SYNTAX, "expected '=' after field '%s'", field.c_str ()), nullptr;
      GValue v = G_VALUE_INIT;
      // The context is 0, so a value without a written type is guessed. The name and '=' may have
      // white space around them.
      p = value (p + 1, 0, &v);
      if (!p)
        return nullptr;
      // A name that occurs twice keeps its first position and takes the last value. The quark
      // table stores its own copy of the text, so the local string may go away.
      set_field_take (s, g_quark_from_string (field.c_str ()), &v);
    }
  }

  /* A whole structure; stops before the character after its fields (';' not consumed). */
  TvxStructure *structure (const char *p, const char **end) noexcept
  {
    DepthGuard depth (structure_depth);
    if (structure_depth > max_structure_depth)
      return fail (p, TVX_STRUCTURE_ERROR_SYNTAX, "structures nested too deeply"), nullptr;
    p = skip_space (p);
    const char *name_end = tvx::structure_scan_name (p);
    if (name_end == p)
      return fail (p, TVX_STRUCTURE_ERROR_SYNTAX, "expected a structure name"), nullptr;
    // The name is copied out because the text continues after it and g_quark_from_string needs a
    // terminated string.
    StructureImpl *s = new_impl (g_quark_from_string (std::string (p, name_end - p).c_str ()));
    p = fields (s, name_end);
    if (!p) {
      free_impl (s);
      return nullptr;
    }
    *end = p;
    return s;
  }

private:
  const char *body (const char *p, GType context, GValue *dest) noexcept
  {
    switch (*p) {
    case '{':
    case '<':
      return items (p, context, dest);
    case '[':
      // A square bracket can open a nested structure or a range. Without a type the first
      // character decides: [ name, a=1 ] starts with a letter and is a structure, while [ 0, 10 ]
      // is a range. With another type given it is read as a range.
      if (context == TVX_TYPE_STRUCTURE || (context == 0 && g_ascii_isalpha (*skip_space (p + 1))))
        return nested (p, dest);
      return range (p, context, dest);
    case '"': {
      std::string text;
      const char *bad = nullptr;
      const char *after = tvx::read_quoted (p, text, &bad);
      // bad marks the trouble: a quote there means the text ended before the closing quote,
      // otherwise it points at an escape that could not be read.
      if (!after)
        return fail (bad, TVX_STRUCTURE_ERROR_SYNTAX,
                     *bad == '"' ? "unclosed quoted text" : "bad escape in quoted text"),
               nullptr;
      // Quotes switch the guessing off, so "5" without a type is a string. With a type in front,
      // as in (int)"5", the text is converted like a bare word.
      if (context == 0) {
        g_value_init (dest, G_TYPE_STRING);
        g_value_set_string (dest, text.c_str ());
      } else if (!scalar (p, context, text.c_str (), dest)) {
        return nullptr;
      }
      return after;
    }
    case '$':
      return fail (p, TVX_STRUCTURE_ERROR_SYNTAX, "a variable reference must be quoted"), nullptr;
    default:
      break;
    }
    const char *token_end = scan_bare (p);
    // No bare character here means that the value is missing or starts with something the grammar
    // has no use for. The two cases get separate messages, as there is no character to show at the
    // end of the text.
    if (token_end == p) {
      if (*p == '\0')
        return fail (p, TVX_STRUCTURE_ERROR_SYNTAX, "expected a value at the end of the text"), nullptr;
      return fail (p, TVX_STRUCTURE_ERROR_SYNTAX, "unexpected character '%c'", *p), nullptr;
    }
    std::string token (p, token_end - p);
    if (context == 0)
      guess_value (token.c_str (), dest);
    else if (!scalar (p, context, token.c_str (), dest))
      return nullptr;
    return token_end;
  }

  // Converts the text of a bare word or quoted string to a named type. Containers and ranges are
  // refused first, since they exist just in bracket form, so (list)5 is an error.
  bool scalar (const char *at, GType type, const char *text, GValue *dest) noexcept
  {
    if (type == TVX_TYPE_LIST || type == TVX_TYPE_ARRAY || is_range_type (type))
      return fail (at, TVX_STRUCTURE_ERROR_TYPE, "a %s needs its brackets", g_type_name (type));
    if (!tvx::value_deserialize_scalar (type, text, dest))
      return fail (at, TVX_STRUCTURE_ERROR_VALUE, "'%s' is not a valid %s", text, tvx_value_type_to_name (type));
    return true;
  }

  const char *items (const char *p, GType context, GValue *dest) noexcept
  {
    bool list = *p == '{';
    char close = list ? '}' : '>';
    GType container = list ? TVX_TYPE_LIST : TVX_TYPE_ARRAY;
    // A container type in front names the brackets and not the items, so (list){ 1, a } checks the
    // bracket kind and lets the items be guessed. An element type is instead handed down, as in
    // (int){ 1, 2 }.
    if (context == TVX_TYPE_LIST || context == TVX_TYPE_ARRAY) {
      if (context != container)
        return fail (p, TVX_STRUCTURE_ERROR_TYPE, "expected '%c'", list ? '<' : '{'), nullptr;
      context = 0;
    } else if (is_range_type (context)) {
      return fail (p, TVX_STRUCTURE_ERROR_TYPE, "a range cannot hold a list"), nullptr;
    }
    tvx::Value out (container);
    p = skip_space (p + 1);
    // An empty container is allowed. After a comma another value is required, so { 1, } fails at
    // the closing bracket.
    if (*p != close) {
      for (;;) {
        GValue item = G_VALUE_INIT;
        p = value (p, context, &item);
        if (!p)
          return nullptr;
        if (list)
          tvx_value_list_append_and_take_value (&out, &item);
        else
          tvx_value_array_append_and_take_value (&out, &item);
        p = skip_space (p);
        if (*p == close)
          break;
        if (*p != ',')
          return fail (p, TVX_STRUCTURE_ERROR_SYNTAX, "expected ',' or '%c' in a %s", close,
                       list ? "list" : "array"),
                 nullptr;
        p++;
      }
    }
    *dest = *out.get ();
    // The items now belong to dest. Clearing out keeps two GValues from owning the same content
    // when out goes out of scope.
    memset (out.get (), 0, sizeof (GValue));
    return p + 1;
  }

  const char *nested (const char *p, GValue *dest) noexcept
  {
    const char *end = nullptr;
    // Starts after the bracket. structure counts the nesting level and stops in front of ';' or
    // ']', so an optional semicolon is accepted next: [ a, x=1; ] and [ a, x=1 ] read the same.
    TvxStructure *s = structure (p + 1, &end);
    if (!s)
      return nullptr;
    p = end;
    if (*p == ';')
      p = skip_space (p + 1);
    if (*p != ']') {
      tvx_structure_free (s);
      return fail (p, TVX_STRUCTURE_ERROR_SYNTAX, "expected ']' after a nested structure"), nullptr;
    }
    g_value_init (dest, TVX_TYPE_STRUCTURE);
    g_value_take_boxed (dest, s);
    return p + 1;
  }

  const char *range (const char *p, GType context, GValue *dest) noexcept
  {
    // Kept for errors that concern the range as a whole, such as reversed bounds, which are
    // reported at its opening bracket rather than at the last number.
    const char *open = p;
    GType element = context;
    // Without a context the element type is worked out from the bounds; with one it has to be a
    // type for which ranges exist.
    if (context != 0 && context != G_TYPE_INT && context != G_TYPE_INT64 && context != G_TYPE_DOUBLE &&
        context != TVX_TYPE_FRACTION)
      return fail (p, TVX_STRUCTURE_ERROR_TYPE, "no range of %s", tvx_value_type_to_name (context)), nullptr;
    // Two bounds and an optional step. The step starts out unset and n tells whether it was given.
    tvx::Value parts[3];
    int n = 0;
    p++;
    for (;;) {
      if (n == 3)
        return fail (p, TVX_STRUCTURE_ERROR_SYNTAX, "a range has two bounds and an optional step"), nullptr;
      p = skip_space (p);
      const char *at = p;
      if (*p == '[' || *p == '{' || *p == '<')
        return fail (p, TVX_STRUCTURE_ERROR_TYPE, "a range holds numbers"), nullptr;
      p = value (p, element, &parts[n]);
      if (!p)
        return nullptr;
      GType t = G_VALUE_TYPE (&parts[n]);
      // Catches what the bracket test above cannot see, such as a bound that was guessed to be a
      // string or a boolean, as in [ 0, max ].
      if (t != G_TYPE_INT && t != G_TYPE_INT64 && t != G_TYPE_DOUBLE && t != TVX_TYPE_FRACTION)
        return fail (at, TVX_STRUCTURE_ERROR_TYPE, "a range holds numbers"), nullptr;
      n++;
      p = skip_space (p);
      if (*p == ']')
        break;
      if (*p != ',')
        return fail (p, TVX_STRUCTURE_ERROR_SYNTAX, "expected ',' or ']' in a range"), nullptr;
      p++;
    }
    if (n < 2)
      return fail (p, TVX_STRUCTURE_ERROR_SYNTAX, "a range needs two bounds"), nullptr;
    /* untyped bounds: ints widen to the other bound's type */
    GType kind = context;
    // The step is not consulted, just the two bounds. [ 0, 2.5 ] becomes a double range, [ 0, 1/2
    // ] a fraction range and [ 0, (int64)5 ] an int64 range. A fraction beats a double, and that
    // pair is then refused as mixed.
    if (kind == 0) {
      kind = G_TYPE_INT;
      for (int i = 0; i < 2; i++) {
        GType t = G_VALUE_TYPE (&parts[i]);
        if (t == TVX_TYPE_FRACTION || ((t == G_TYPE_DOUBLE || t == G_TYPE_INT64) && kind == G_TYPE_INT))
          kind = t;
      }
    }
    // Lets an int bound stand in a double range, so the 0 in [ 0, 2.5 ] becomes 0.0. An int64 or a
    // fraction is refused as mixed.
    auto as_double = [] (const GValue *v, double *out) {
      if (G_VALUE_HOLDS_INT (v))
        *out = g_value_get_int (v);
      else if (G_VALUE_HOLDS_DOUBLE (v))
        *out = g_value_get_double (v);
      else
        return false;
      return true;
    };
    if (kind == G_TYPE_INT || kind == G_TYPE_INT64) {
      // The default step of 1 divides every bound, so a range without a step passes the multiple
      // test below.
      gint64 b[3] = { 0, 0, 1 };
      for (int i = 0; i < n; i++) {
        const GValue *v = &parts[i];
        if (G_VALUE_HOLDS_INT (v))
          b[i] = g_value_get_int (v);
        else if (G_VALUE_HOLDS_INT64 (v) && kind == G_TYPE_INT64)
          b[i] = g_value_get_int64 (v);
        else
          return fail (open, TVX_STRUCTURE_ERROR_TYPE, "mixed types in a range"), nullptr;
      }
      // Must come before the remainder test, which would divide by zero for a step of 0.
      if (b[2] <= 0)
        return fail (open, TVX_STRUCTURE_ERROR_VALUE, "a range step must be positive"), nullptr;
      // A range of one value, such as [ 5, 5 ], is refused as well, not just a reversed one.
      if (b[0] >= b[1])
        return fail (open, TVX_STRUCTURE_ERROR_VALUE, "a range start must be below its end"), nullptr;
      // Both bounds have to lie on the step counted from zero: [ 2, 10, 2 ] is accepted, while [
      // 1, 9, 2 ] is refused because 1 leaves a remainder of 1.
      if (b[0] % b[2] != 0 || b[1] % b[2] != 0)
        return fail (open, TVX_STRUCTURE_ERROR_VALUE, "range bounds must be multiples of the step"), nullptr;
      if (kind == G_TYPE_INT) {
        g_value_init (dest, TVX_TYPE_INT_RANGE);
        // Narrowing loses nothing, because for this kind the loop above accepted values that hold
        // a gint and no others.
        tvx_value_set_int_range_step (dest, (gint) b[0], (gint) b[1], (gint) b[2]);
      } else {
        g_value_init (dest, TVX_TYPE_INT64_RANGE);
        tvx_value_set_int64_range_step (dest, b[0], b[1], b[2]);
      }
      return p + 1;
    }
    if (n == 3)
      return fail (open, TVX_STRUCTURE_ERROR_SYNTAX, "only integer ranges have a step"), nullptr;
    if (kind == G_TYPE_DOUBLE) {
      double lo, hi;
      if (!as_double (&parts[0], &lo) || !as_double (&parts[1], &hi))
        return fail (open, TVX_STRUCTURE_ERROR_TYPE, "mixed types in a range"), nullptr;
      // Written as a negation so that a NaN bound, for which every comparison is false, is refused
      // too.
      if (!(lo < hi))
        return fail (open, TVX_STRUCTURE_ERROR_VALUE, "a range start must be below its end"), nullptr;
      g_value_init (dest, TVX_TYPE_DOUBLE_RANGE);
      tvx_value_set_double_range (dest, lo, hi);
      return p + 1;
    }
    // Int bounds are turned into fractions over 1, so [ 0, 30/1 ] runs from 0/1 to 30/1 and both
    // ends can be compared as fractions.
    tvx::Value bounds[2];
    for (int i = 0; i < 2; i++) {
      const GValue *v = &parts[i];
      g_value_init (&bounds[i], TVX_TYPE_FRACTION);
      if (G_VALUE_HOLDS_INT (v))
        tvx_value_set_fraction (&bounds[i], g_value_get_int (v), 1);
      else if (TVX_VALUE_HOLDS_FRACTION (v))
        g_value_copy (v, &bounds[i]);
      else
        return fail (open, TVX_STRUCTURE_ERROR_TYPE, "mixed types in a range"), nullptr;
    }
    // Anything other than less is refused, which covers equal and reversed bounds as well as
    // bounds that cannot be ordered.
    if (tvx_value_compare (&bounds[0], &bounds[1]) != TVX_VALUE_LESS_THAN)
      return fail (open, TVX_STRUCTURE_ERROR_VALUE, "a range start must be below its end"), nullptr;
    g_value_init (dest, TVX_TYPE_FRACTION_RANGE);
    tvx_value_set_fraction_range (dest, &bounds[0], &bounds[1]);
    return p + 1;
  }

  const char *origin_;
  GError **error_;
  const char *error_at_ = nullptr;
};

} // namespace

namespace tvx {

bool
value_parse (const char *text, GType context, GValue *dest, const char **end, GError **error) noexcept
{
  Parser parser (text, error);
  // Parsing goes into a local value, so dest is not written at all unless the whole value was
  // read.
  GValue v = G_VALUE_INIT;
  const char *p = parser.value (text, context, &v);
  if (!p) {
    if (G_IS_VALUE (&v))
      g_value_unset (&v);
    // The position of the first recorded error, not of the outermost construct that gave up
    // because of it.
    if (end)
      *end = parser.error_at () ? parser.error_at () : text;
    return false;
  }
  *dest = v;
  // What follows the value is not examined. The caller uses this position to go on reading or to
  // insist on the end of its text.
  if (end)
    *end = p;
  return true;
}

const char *
structure_scan_name (const char *text) noexcept
{
  // Returning text unchanged tells the caller that there is no name, since a real name is at least
  // one character long.
  if (!g_ascii_isalpha (*text))
    return text;
  return scan_bare (text);
}

const char *
structure_parse_fields (TvxStructure *structure, const char *text, const char *origin, GError **error) noexcept
{
  // origin is the start of a larger text that contains these fields, so error offsets count from
  // there; without it they count from text. Fields read before an error stay in structure, which
  // still belongs to the caller.
  Parser parser (origin ? origin : text, error);
  return parser.fields (structure, text);
}

} // namespace tvx

extern "C" {

/**
 * tvx_structure_from_string_full:
 * @end: (out) (optional) (transfer none)
 *
 * Returns: (transfer full) (nullable)
 */
TvxStructure *
tvx_structure_from_string_full (const gchar *string, gchar **end, GError **error) noexcept
{
  g_return_val_if_fail (string != nullptr, nullptr);
  Parser parser (string, error);
  const char *p = nullptr;
  TvxStructure *s = parser.structure (string, &p);
  if (s) {
    /* one structure: it ends at ';' (what follows is the caller's when it asked for end)
     * or at the end of the text */
    const char *stray = nullptr;
    // After the semicolon, further text is an error unless the caller asked for end. For "a; b" a
    // caller with end gets the structure a and a pointer to b, while one without gets null.
    if (*p == ';') {
      p = skip_space (p + 1);
      if (*p != '\0' && !end)
        stray = p;
    } else if (*p != '\0') {
      stray = p;
    }
    // The structure was read correctly but the text as a whole is not acceptable, so the result is
    // discarded and the error is recorded at the stray character.
    if (stray) {
      tvx_structure_free (s);
      s = nullptr;
      if (*stray == '$')
        parser.fail (stray, TVX_STRUCTURE_ERROR_SYNTAX, "a variable reference must be quoted");
      else
        parser.fail (stray, TVX_STRUCTURE_ERROR_SYNTAX, "unexpected character '%c'", *stray);
    }
  }
  // No structure means that fail has run, so end leads to the place of the first error.
  if (!s)
    p = parser.error_at () ? parser.error_at () : string;
  if (end)
    *end = const_cast<gchar *> (p);
  return s;
}

/**
 * tvx_structure_from_string:
 * @end: (out) (optional) (transfer none)
 *
 * Returns: (transfer full) (nullable)
 */
TvxStructure *
tvx_structure_from_string (const gchar *string, gchar **end) noexcept
{
  return tvx_structure_from_string_full (string, end, nullptr);
}

TvxStructure *
tvx_structure_new_from_string (const gchar *string) noexcept
{
  // Without an end pointer the whole string must be one structure, with nothing but white space
  // after an optional semicolon. The reason for a failure is not reported;
  // tvx_structure_from_string_full gives it.
  return tvx_structure_from_string_full (string, nullptr, nullptr);
}

} // extern "C"
