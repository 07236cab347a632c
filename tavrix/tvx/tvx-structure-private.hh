/* The structure and value text grammar, shared by structures, values and caps:
 * typed values, lists, arrays, ranges, nested structures. */
#pragma once

#include "tvx-structure.h"
#include "tvx-value.h"

namespace tvx {

/* Appends the typed text of a field value: "(int)1", "(int){ 1, 2 }", "{ (int)1, (string)a }",
 * "(int)[ 0, 10, 2 ]", "(structure)\"name, a=(int)1;\"". */
void value_append_typed (GString *out, const GValue *value) noexcept;

/* Reads one value at text (white space first allowed): an optional "(type)" and a body.
 * context is the element type given by an enclosing "(type)", 0 for none. On success
 * dest is initialised and *end points after the value; on failure dest is unset, *end
 * points where reading stopped and error (nullable) is set in TVX_STRUCTURE_ERROR. */
bool value_parse (const char *text, GType context, GValue *dest, const char **end, GError **error) noexcept;

/* Appends ", field=(type)value" for every field, in order. */
void structure_append_fields (const TvxStructure *structure, GString *out) noexcept;

/* Reads a structure name ([A-Za-z][A-Za-z0-9_+/:.-]*) at text; returns the end, or text itself
 * when there is none. */
const char *structure_scan_name (const char *text) noexcept;

/* Reads ", field=value" pairs into structure until ';', ']' or the end of the text (the
 * stopper is not consumed); returns where it stopped, or null with error set. Offsets in
 * errors count from origin. */
const char *structure_parse_fields (TvxStructure *structure, const char *text, const char *origin,
                                    GError **error) noexcept;

/* Value-table entries of TVX_TYPE_STRUCTURE. */
int structure_value_compare (const GValue *value1, const GValue *value2) noexcept;
char *structure_value_serialize (const GValue *value) noexcept;
gboolean structure_value_deserialize (GValue *dest, const char *text) noexcept;

} // namespace tvx
