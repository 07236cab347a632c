/* The value-type table: how each GType held in structures, caps and messages is
 * compared, printed and read. Modules register their own types here (caps,
 * tag lists, segments, buffers...) from their _get_type registration, so the
 * value code needs no link to them. */
#pragma once

#include <glib-object.h>
#include <tvx/tvx-api.h>

#include <string>

namespace tvx {

struct ValueTable {
  GType type;
  /* TVX_VALUE_LESS_THAN / EQUAL / GREATER_THAN / UNORDERED; null: only identity compares equal */
  int (*compare) (const GValue *value1, const GValue *value2) noexcept;
  /* (transfer full) the value's text without a "(type)" prefix; null: not printable */
  char *(*serialize) (const GValue *value) noexcept;
  /* dest is initialised to the table's type; FALSE on bad text */
  gboolean (*deserialize) (GValue *dest, const char *text) noexcept;
};

/* The registration functions are exported (this header is never installed) so that
 * tests and helper libraries outside the core can register types too. */

/* Registers (or replaces) the table of a type. Thread-safe. */
TVX_API void value_register (const ValueTable &table) noexcept;

/* Registers the short name used inside texts ("caps" for TvxCaps). Thread-safe. */
TVX_API void value_register_type_name (const char *short_name, GType type) noexcept;

/* Set operations between two types (in this order); the value code tries both orders
 * for intersect and union. Each returns FALSE when there is no result; dest may be null
 * for a mere "can" question. */
using ValueSetFunc = gboolean (*) (GValue *dest, const GValue *value1, const GValue *value2) noexcept;
TVX_API void value_register_intersect (GType type1, GType type2, ValueSetFunc func) noexcept;
TVX_API void value_register_union (GType type1, GType type2, ValueSetFunc func) noexcept;
TVX_API void value_register_subtract (GType minuend_type, GType subtrahend_type, ValueSetFunc func) noexcept;

/* Lookups, lock-free: the table is an immutable snapshot replaced on registration. */
/* (nullable) the table of type or of its nearest registered ancestor */
const ValueTable *value_find (GType type) noexcept;
enum class SetOp { INTERSECT, UNION, SUBTRACT };
/* (nullable) the function registered for exactly these types in this order */
ValueSetFunc value_find_set_func (SetOp op, GType type1, GType type2) noexcept;
/* 0 when no module registered the short name */
GType value_type_from_short_name (const char *short_name) noexcept;
/* (nullable) the registered short name of type */
const char *value_short_name_of (GType type) noexcept;

/* Text helpers shared by the value and structure code. */
/* The bare-word characters [A-Za-z0-9_+/:.-]. */
inline bool is_bare_char (char c) noexcept
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
         c == '/' || c == ':' || c == '.' || c == '-';
}
/* Appends s bare when non-empty and made only of bare-word characters, else quoted
 * with \", \\ and octal escapes of control characters; NULL as NULL. */
void append_string_text (GString *out, const char *s) noexcept;
/* Reads a quoted text at p (which points at '"'); returns the character after the
 * closing quote, or null on a bad or unclosed text (*error_at then says where). */
const char *read_quoted (const char *p, std::string &out, const char **error_at) noexcept;
/* Reads a scalar of type from text (already unquoted); dest is left unset on failure.
 * Handles every scalar type: numbers, booleans, strings, fractions, bitmasks, flag
 * sets, date-times, enums, flags, structures and registered types. */
bool value_deserialize_scalar (GType type, const char *text, GValue *dest) noexcept;
/* (transfer full) (nullable) the text of a scalar value without its type */
char *value_serialize_scalar (const GValue *value) noexcept;

} // namespace tvx
