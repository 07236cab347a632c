/* The value-type table: how each GType held in structures, caps and messages is
 * compared, printed and read. Modules register their own types here (caps,
 * tag lists, segments, buffers...) from their _get_type registration, so the
 * value code needs no link to them. */
#pragma once

#include <glib-object.h>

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

/* Registers (or replaces) the table of a type. Thread-safe. */
void value_register (const ValueTable &table) noexcept;

/* Registers the short name used inside texts ("caps" for TvxCaps). Thread-safe. */
void value_register_type_name (const char *short_name, GType type) noexcept;

/* Set operations between two types (in this order); the value code tries both orders
 * for intersect and union. Each returns FALSE when there is no result; dest may be null
 * for a mere "can" question. */
using ValueSetFunc = gboolean (*) (GValue *dest, const GValue *value1, const GValue *value2) noexcept;
void value_register_intersect (GType type1, GType type2, ValueSetFunc func) noexcept;
void value_register_union (GType type1, GType type2, ValueSetFunc func) noexcept;
void value_register_subtract (GType minuend_type, GType subtrahend_type, ValueSetFunc func) noexcept;

} // namespace tvx
