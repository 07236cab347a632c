/* Queries: the type table, the record, and constructors, setters and parsers
 * per type. Question and answer live in typed fields of a structure named after
 * the type; setters need a writable query (the one being answered). */
#include "tvx-query.h"
#include "tvx-value.h"
#include "tvx-value-private.hh"
#include "tvx-record-private.hh"
#include "tvx-glue.hh"

#include <mutex>

namespace {

// Each row ties an enum value to its C name and its short name. A new query type needs a row here
// as well as its enumerator, because the name, quark and GType lookups below all go through the
// table built on these rows.
tvx::RecordType<TvxQueryType> query_rows[] = {
  { TVX_QUERY_UNKNOWN, "TVX_QUERY_UNKNOWN", "unknown", 0 },
  { TVX_QUERY_POSITION, "TVX_QUERY_POSITION", "position", 0 },
  { TVX_QUERY_DURATION, "TVX_QUERY_DURATION", "duration", 0 },
  { TVX_QUERY_LATENCY, "TVX_QUERY_LATENCY", "latency", 0 },
  { TVX_QUERY_JITTER, "TVX_QUERY_JITTER", "jitter", 0 },
  { TVX_QUERY_RATE, "TVX_QUERY_RATE", "rate", 0 },
  { TVX_QUERY_SEEKING, "TVX_QUERY_SEEKING", "seeking", 0 },
  { TVX_QUERY_SEGMENT, "TVX_QUERY_SEGMENT", "segment", 0 },
  { TVX_QUERY_CONVERT, "TVX_QUERY_CONVERT", "convert", 0 },
  { TVX_QUERY_FORMATS, "TVX_QUERY_FORMATS", "formats", 0 },
  { TVX_QUERY_BUFFERING, "TVX_QUERY_BUFFERING", "buffering", 0 },
  { TVX_QUERY_CUSTOM, "TVX_QUERY_CUSTOM", "custom", 0 },
  { TVX_QUERY_URI, "TVX_QUERY_URI", "uri", 0 },
  { TVX_QUERY_ALLOCATION, "TVX_QUERY_ALLOCATION", "allocation", 0 },
  { TVX_QUERY_SCHEDULING, "TVX_QUERY_SCHEDULING", "scheduling", 0 },
  { TVX_QUERY_ACCEPT_CAPS, "TVX_QUERY_ACCEPT_CAPS", "accept-caps", 0 },
  { TVX_QUERY_CAPS, "TVX_QUERY_CAPS", "caps", 0 },
  { TVX_QUERY_DRAIN, "TVX_QUERY_DRAIN", "drain", 0 },
  { TVX_QUERY_CONTEXT, "TVX_QUERY_CONTEXT", "context", 0 },
  { TVX_QUERY_BITRATE, "TVX_QUERY_BITRATE", "bitrate", 0 },
};

// constinit makes the compiler reject this table if it would need run-time construction, so static
// initialisers elsewhere can look up names without depending on initialisation order.
constinit tvx::RecordTypeTable<TvxQueryType> query_types (query_rows);

// The allocated form of a query: the public TvxQuery joined with the record base that holds its
// structure. new_query allocates this type for each constructor and for copies, and impl_of relies
// on that.
struct QueryImpl : TvxQuery, tvx::RecordStructure {
};

QueryImpl *
impl_of (TvxQuery *q) noexcept
{
  // An unchecked downcast. It holds because the object came from new_query; a bare TvxQuery
  // allocated in any other way would be read past its end.
  return static_cast<QueryImpl *> (q);
}

// Given to the mini object as its free function in new_query, so it runs when the reference count
// drops out. The structure is released first, since the pointer to it lives in the memory that
// delete gives back.
void
query_free (TvxMiniObject *obj) noexcept
{
  auto *impl = impl_of (TVX_QUERY_CAST (obj));
  impl->release ();
  delete impl;
}

// Declared ahead because the two functions need each other: new_query installs query_copy, and
// query_copy builds its result with new_query.
TvxMiniObject *query_copy (const TvxMiniObject *obj) noexcept;

// The one place where queries are allocated. It takes ownership of `structure`, which may be null
// for a type without fields, such as drain.
TvxQuery *
new_query (TvxQueryType type, TvxStructure *structure) noexcept
{
  auto *impl = new QueryImpl ();
  // The mini object has to be set up before adopt is called, because adopt receives the address of
  // its reference count. No dispose function is given; all clean-up is in query_free.
  tvx_mini_object_init (TVX_MINI_OBJECT_CAST (impl), 0, TVX_TYPE_QUERY, query_copy, nullptr, query_free);
  impl->type = type;
  // The address of the count is handed over, not its value, so the structure side can see later
  // changes. The query must therefore stay at this address for as long as it holds the structure.
  impl->adopt (structure, &impl->mini_object.refcount, "query", tvx_query_type_get_name (type));
  return impl;
}

// Duplicates the structure as well, so the fields of the copy can change without the original
// noticing. A query with no structure yields a copy with none.
TvxMiniObject *
query_copy (const TvxMiniObject *obj) noexcept
{
  // The const is cast away because impl_of takes a mutable pointer; the source is just read here.
  auto *src = impl_of (TVX_QUERY_CAST (const_cast<TvxMiniObject *> (obj)));
  return TVX_MINI_OBJECT_CAST (new_query (src->type, src->structure ? tvx_structure_copy (src->structure) : nullptr));
}

// The structure is borrowed from the query and may be null. There is no type check, so callers
// validate the query first.
const TvxStructure *
structure_of (TvxQuery *q) noexcept
{
  return impl_of (q)->structure;
}

// Takes triples of field name, GType and value, closed by a nullptr. Variadic arguments are not
// converted to the GType that precedes them, so each value must already have the right width: a
// 64-bit field needs G_GINT64_CONSTANT (-1), as a plain -1 would be passed as an int.
TvxStructure *
make_structure (TvxQueryType type, const char *first_field, ...) noexcept
{
  va_list args;
  va_start (args, first_field);
  TvxStructure *s = tvx::new_record_structure (tvx_query_type_get_name (type), first_field, args);
  va_end (args);
  return s;
}

// The common gate of the typed setters. A wrong object, a wrong type or a query that is not
// writable logs a critical and gives null, and the setters then leave without changing anything.
// The object check comes first because the type is read from the object.
TvxStructure *
writable_of (TvxQuery *q, TvxQueryType expected) noexcept
{
  g_return_val_if_fail (TVX_IS_QUERY (q), nullptr);
  g_return_val_if_fail (TVX_QUERY_TYPE (q) == expected, nullptr);
  g_return_val_if_fail (tvx_query_is_writable (q), nullptr);
  return tvx_query_writable_structure (q);
}

// Returns from the calling function, so a failed check leaves the out arguments as they were.
// These are two separate statements without a wrapping block: used as the body of an unbraced if,
// just the first would be conditional. The caller supplies the last semicolon.
#define CHECK_QUERY(q, expected)                                                           \
  g_return_if_fail (TVX_IS_QUERY (q));                                                     \
  g_return_if_fail (TVX_QUERY_TYPE (q) == (expected))

// The same pair of checks for functions with a result; `val` is what the caller of the enclosing
// function gets on failure.
#define CHECK_QUERY_VAL(q, expected, val)                                                  \
  g_return_val_if_fail (TVX_IS_QUERY (q), (val));                                          \
  g_return_val_if_fail (TVX_QUERY_TYPE (q) == (expected), (val))

/* (transfer none) (nullable) the array field of a query */
const GValue *
array_of (TvxQuery *q, const char *field) noexcept
{
  // tvx_query_new_custom accepts any structure, so the field can be missing or hold something
  // else. Both cases give null, and the callers treat that as an empty list. The pointer is
  // borrowed and is invalid once the field is replaced.
  const GValue *v = tvx::field (structure_of (q), field);
  return v && TVX_VALUE_HOLDS_ARRAY (v) ? v : nullptr;
}

// A list that has not been created yet counts as 0, so the constructors need not add empty arrays
// for pools, metas or modes.
guint
array_size (TvxQuery *q, const char *field) noexcept
{
  const GValue *v = array_of (q, field);
  return v ? tvx_value_array_get_size (v) : 0;
}

/* Appends item (taken) to the array field, creating it. */
void
array_append (TvxStructure *s, const char *field, GValue *item) noexcept
{
  // The stored value is const, so the array is copied, extended and written back: with two entries
  // stored, the copy grows to three and replaces the old field. Each append therefore costs a copy
  // of the whole list.
  GValue array = G_VALUE_INIT;
  const GValue *old = tvx_structure_get_value (s, field);
  // A field of another type is not an error here; it is dropped in favour of a fresh array holding
  // the one new item.
  if (old && TVX_VALUE_HOLDS_ARRAY (old))
    tvx_value_init_and_copy (&array, old);
  else
    g_value_init (&array, TVX_TYPE_ARRAY);
  // The contents of `item` move into the array, so the caller must not unset it afterwards.
  tvx_value_array_append_and_take_value (&array, item);
  // Hands the local array to the structure, which is why it is not unset here. `old` must not be
  // used after this, since it pointed at the value being replaced.
  tvx_structure_take_value (s, field, &array);
}

// Reads one format and value pair under the field names given, as convert has two such pairs.
// Either out pointer may be null. Missing fields are given the fallbacks TVX_FORMAT_UNDEFINED and
// -1, the latter being also the constructors' mark for a value not answered yet.
void
parse_format_value (const TvxStructure *s, const char *format_field, const char *value_field, TvxFormat *format,
                    gint64 *value) noexcept
{
  if (format)
    *format = (TvxFormat) tvx::field_enum (s, format_field, TVX_FORMAT_UNDEFINED);
  if (value)
    *value = tvx::field_int64 (s, value_field, -1);
}

} // namespace

extern "C" {

namespace {

/* A nested query prints as its structure, or its type name when it has none. */
char *
query_value_serialize (const GValue *value) noexcept
{
  // A GValue of the boxed query type can be initialised and still hold no query, hence the null
  // case. The literal and the type name are duplicated because the result is a mutable string
  // handed to the caller.
  auto *query = static_cast<TvxQuery *> (g_value_get_boxed (value));
  if (!query)
    return g_strdup ("NULL");
  const TvxStructure *s = structure_of (query);
  return s ? tvx_structure_to_string (s) : g_strdup (tvx_query_type_get_name (query->type));
}

} // namespace

// The boxed copy function is tvx_query_ref, so copying a GValue shares the query instead of
// duplicating it. The extra code runs while the type is being registered, where g_define_type_id
// already holds the new type.
G_DEFINE_BOXED_TYPE_WITH_CODE (TvxQuery, tvx_query, tvx_query_ref, tvx_query_unref, {
  tvx::value_register (tvx::ValueTable{ g_define_type_id, nullptr, query_value_serialize, nullptr });
})

GType
tvx_query_type_get_type (void)
{
  // The function-local static makes registration happen once even when several threads ask first
  // at the same time; GObject does not accept a second type of the same name.
  static const GType type = query_types.register_enum ("TvxQueryType");
  return type;
}

GType
tvx_query_type_flags_get_type (void)
{
  // The table is static because GObject enum and flags classes refer to their value tables for the
  // life of the process. The zero row ends the list.
  static const GFlagsValue values[] = {
    { TVX_QUERY_TYPE_UPSTREAM, "TVX_QUERY_TYPE_UPSTREAM", "upstream" },
    { TVX_QUERY_TYPE_DOWNSTREAM, "TVX_QUERY_TYPE_DOWNSTREAM", "downstream" },
    { TVX_QUERY_TYPE_SERIALIZED, "TVX_QUERY_TYPE_SERIALIZED", "serialized" },
    { 0, nullptr, nullptr },
  };
  // Registered once, under the thread-safe initialisation of a local static.
  static const GType type = tvx::register_flags_type ("TvxQueryTypeFlags", values);
  return type;
}

GType
tvx_pad_mode_get_type (void)
{
  // The short names here match what tvx_pad_mode_get_name returns; a new mode has to be added in
  // both places.
  static const GEnumValue values[] = {
    { TVX_PAD_MODE_NONE, "TVX_PAD_MODE_NONE", "none" },
    { TVX_PAD_MODE_PUSH, "TVX_PAD_MODE_PUSH", "push" },
    { TVX_PAD_MODE_PULL, "TVX_PAD_MODE_PULL", "pull" },
    { 0, nullptr, nullptr },
  };
  static const GType type = tvx::register_enum_type ("TvxPadMode", values);
  return type;
}

GType
tvx_scheduling_flags_get_type (void)
{
  // This type is also what the "flags" field of a scheduling query is stored as, so a flag missing
  // here would have no name when such a field is printed through its GObject type.
  static const GFlagsValue values[] = {
    { TVX_SCHEDULING_FLAG_SEEKABLE, "TVX_SCHEDULING_FLAG_SEEKABLE", "seekable" },
    { TVX_SCHEDULING_FLAG_SEQUENTIAL, "TVX_SCHEDULING_FLAG_SEQUENTIAL", "sequential" },
    { TVX_SCHEDULING_FLAG_BANDWIDTH_LIMITED, "TVX_SCHEDULING_FLAG_BANDWIDTH_LIMITED", "bandwidth-limited" },
    { 0, nullptr, nullptr },
  };
  static const GType type = tvx::register_flags_type ("TvxSchedulingFlags", values);
  return type;
}

const gchar *
tvx_query_type_get_name (TvxQueryType type) noexcept
{
  return query_types.name (type);
}

GQuark
tvx_query_type_to_quark (TvxQueryType type) noexcept
{
  return query_types.quark (type);
}

TvxQueryTypeFlags
tvx_query_type_get_flags (TvxQueryType type) noexcept
{
  // The flags occupy the low TVX_QUERY_NUM_SHIFT bits of the type value, and the type's number
  // sits above them. If the shift were 8, the mask would be 255 and a type of 0x0A03 would give
  // the flags 0x03.
  return (TvxQueryTypeFlags) (type & ((1 << TVX_QUERY_NUM_SHIFT) - 1));
}

const gchar *
tvx_pad_mode_get_name (TvxPadMode mode) noexcept
{
  // There is no default case, so the compiler can warn about an enumerator that is not handled. A
  // value outside the enum falls through to "unknown".
  switch (mode) {
  case TVX_PAD_MODE_NONE:
    return "none";
  case TVX_PAD_MODE_PUSH:
    return "push";
  case TVX_PAD_MODE_PULL:
    return "pull";
  }
  return "unknown";
}

/**
 * tvx_query_ref:
 * Returns: (transfer full)
 */
TvxQuery *
tvx_query_ref (TvxQuery *q) noexcept
{
  // Returns the same query with one more reference, which lets it serve directly as the boxed copy
  // function.
  return TVX_QUERY_CAST (tvx_mini_object_ref (TVX_MINI_OBJECT_CAST (q)));
}

void
tvx_query_unref (TvxQuery *q) noexcept
{
  // Dropping the last reference leads to query_free, which also gives up the structure; pointers
  // borrowed through the parsers end with it.
  tvx_mini_object_unref (TVX_MINI_OBJECT_CAST (q));
}

/**
 * tvx_query_copy:
 * Returns: (transfer full)
 */
TvxQuery *
tvx_query_copy (const TvxQuery *q) noexcept
{
  g_return_val_if_fail (TVX_IS_QUERY (q), nullptr);
  // The generic mini object copy comes back to query_copy, the function installed by new_query, so
  // the structure is duplicated too.
  return TVX_QUERY_CAST (tvx_mini_object_copy (TVX_MINI_OBJECT_CONST_CAST (q)));
}

/**
 * tvx_query_replace: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
gboolean
tvx_query_replace (TvxQuery **old_query, TvxQuery *new_query) noexcept
{
  // Treating the slot as a TvxMiniObject pointer relies on the mini object being at the very start
  // of TvxQuery, so that both pointers hold the same address.
  return tvx_mini_object_replace (reinterpret_cast<TvxMiniObject **> (old_query), TVX_MINI_OBJECT_CAST (new_query));
}

/**
 * tvx_query_take: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
gboolean
tvx_query_take (TvxQuery **old_query, TvxQuery *new_query) noexcept
{
  // The same slot cast as in tvx_query_replace, with the same demand on the layout of TvxQuery.
  return tvx_mini_object_take (reinterpret_cast<TvxMiniObject **> (old_query), TVX_MINI_OBJECT_CAST (new_query));
}

/**
 * tvx_query_new_custom:
 * @structure: (transfer full) (nullable)
 * Returns: (transfer full): a new query of any type.
 */
TvxQuery *
tvx_query_new_custom (TvxQueryType type, TvxStructure *structure) noexcept
{
  // Neither the fields nor their types are compared with what `type` expects. That is why the
  // array readers below test what they find instead of assuming the shape the constructors make.
  return new_query (type, structure);
}

const TvxStructure *
tvx_query_get_structure (TvxQuery *query) noexcept
{
  g_return_val_if_fail (TVX_IS_QUERY (query), nullptr);
  // Gives null for a query made without a structure, as tvx_query_new_drain does. The result
  // belongs to the query.
  return structure_of (query);
}

/**
 * tvx_query_writable_structure:
 * Returns: (transfer none)
 */
TvxStructure *
tvx_query_writable_structure (TvxQuery *query) noexcept
{
  g_return_val_if_fail (TVX_IS_QUERY (query), nullptr);
  // Writability is tested here as well as in writable_of, because this function is public and can
  // be called directly.
  g_return_val_if_fail (tvx_query_is_writable (query), nullptr);
  auto *impl = impl_of (query);
  // The count's address and the quark of the type name go along, the same facts new_query gives to
  // adopt, so whatever structure comes back can be tied to this query and named after its type.
  return impl->writable (&impl->mini_object.refcount, tvx_query_type_to_quark (query->type));
}

gboolean
tvx_query_has_name (TvxQuery *query, const gchar *name) noexcept
{
  g_return_val_if_fail (TVX_IS_QUERY (query), FALSE);
  g_return_val_if_fail (name != nullptr, FALSE);
  return impl_of (query)->has_name (name);
}

/* ---- position, duration ---- */

TvxQuery *
tvx_query_new_position (TvxFormat format) noexcept
{
  // "current" starts at -1, so a query nobody answered parses as the asked format and -1. After an
  // answer of 500 the same parse gives 500.
  return new_query (TVX_QUERY_POSITION, make_structure (TVX_QUERY_POSITION, "format", tvx::format_type (), format,
                                                        "current", G_TYPE_INT64, G_GINT64_CONSTANT (-1), nullptr));
}

void
tvx_query_set_position (TvxQuery *query, TvxFormat format, gint64 cur) noexcept
{
  // The answer writes the format too, so pass the asked format again unless the answer really is
  // in another one.
  TvxStructure *s = writable_of (query, TVX_QUERY_POSITION);
  if (s)
    tvx_structure_set (s, "format", tvx::format_type (), format, "current", G_TYPE_INT64, cur, nullptr);
}

/**
 * tvx_query_parse_position:
 * @format: (out)
 * @cur: (out)
 */
void
tvx_query_parse_position (TvxQuery *query, TvxFormat *format, gint64 *cur) noexcept
{
  // A query of another type returns here with both out arguments untouched, so callers that ignore
  // the critical should initialise them.
  CHECK_QUERY (query, TVX_QUERY_POSITION);
  parse_format_value (structure_of (query), "format", "current", format, cur);
}

TvxQuery *
tvx_query_new_duration (TvxFormat format) noexcept
{
  // Laid out like a position query but with the answer in "duration"; -1 stands there until an
  // answer is set.
  return new_query (TVX_QUERY_DURATION, make_structure (TVX_QUERY_DURATION, "format", tvx::format_type (), format,
                                                        "duration", G_TYPE_INT64, G_GINT64_CONSTANT (-1), nullptr));
}

void
tvx_query_set_duration (TvxQuery *query, TvxFormat format, gint64 duration) noexcept
{
  // Both fields are replaced in one call, so format and duration cannot come from two different
  // answers.
  TvxStructure *s = writable_of (query, TVX_QUERY_DURATION);
  if (s)
    tvx_structure_set (s, "format", tvx::format_type (), format, "duration", G_TYPE_INT64, duration, nullptr);
}

/**
 * tvx_query_parse_duration:
 * @format: (out)
 * @duration: (out)
 */
void
tvx_query_parse_duration (TvxQuery *query, TvxFormat *format, gint64 *duration) noexcept
{
  CHECK_QUERY (query, TVX_QUERY_DURATION);
  parse_format_value (structure_of (query), "format", "duration", format, duration);
}

/* ---- latency ---- */

TvxQuery *
tvx_query_new_latency (void) noexcept
{
  // An unanswered query reads as not live, with minimum 0 and maximum TVX_CLOCK_TIME_NONE. The
  // cast on the 0 matters: the field is read as 64 bits from the variadic list, where a bare 0
  // would be an int.
  return new_query (TVX_QUERY_LATENCY, make_structure (TVX_QUERY_LATENCY, "live", G_TYPE_BOOLEAN, FALSE,
                                                       "min-latency", G_TYPE_UINT64, (guint64) 0, "max-latency",
                                                       G_TYPE_UINT64, TVX_CLOCK_TIME_NONE, nullptr));
}

void
tvx_query_set_latency (TvxQuery *query, gboolean live, TvxClockTime min_latency, TvxClockTime max_latency) noexcept
{
  /* an invalid minimum is a fault of the answering element; it is kept for checks to see */
  TvxStructure *s = writable_of (query, TVX_QUERY_LATENCY);
  // The three values are stored as given, without comparing minimum and maximum.
  if (s)
    tvx_structure_set (s, "live", G_TYPE_BOOLEAN, live, "min-latency", G_TYPE_UINT64, min_latency, "max-latency",
                       G_TYPE_UINT64, max_latency, nullptr);
}

/**
 * tvx_query_parse_latency:
 * @live: (out) (optional)
 * @max_latency: (out) (optional)
 * @min_latency: (out) (optional)
 */
void
tvx_query_parse_latency (TvxQuery *query, gboolean *live, TvxClockTime *min_latency, TvxClockTime *max_latency) noexcept
{
  // The fallbacks repeat the starting values of tvx_query_new_latency, so a missing field and an
  // unanswered one look alike. Change them together.
  CHECK_QUERY (query, TVX_QUERY_LATENCY);
  const TvxStructure *s = structure_of (query);
  if (live)
    *live = tvx::field_boolean (s, "live", FALSE);
  if (min_latency)
    *min_latency = tvx::field_uint64 (s, "min-latency", 0);
  if (max_latency)
    *max_latency = tvx::field_uint64 (s, "max-latency", TVX_CLOCK_TIME_NONE);
}

/* ---- seeking, segment, convert ---- */

TvxQuery *
tvx_query_new_seeking (TvxFormat format) noexcept
{
  // Starts as not seekable with both bounds at -1, so silence from the answering side reads as a
  // refusal to seek.
  return new_query (TVX_QUERY_SEEKING,
                    make_structure (TVX_QUERY_SEEKING, "format", tvx::format_type (), format, "seekable",
                                    G_TYPE_BOOLEAN, FALSE, "segment-start", G_TYPE_INT64, G_GINT64_CONSTANT (-1),
                                    "segment-end", G_TYPE_INT64, G_GINT64_CONSTANT (-1), nullptr));
}

void
tvx_query_set_seeking (TvxQuery *query, TvxFormat format, gboolean seekable, gint64 segment_start,
                       gint64 segment_end) noexcept
{
  // Bounds are not checked against each other, and -1 can be passed to leave an end unknown.
  TvxStructure *s = writable_of (query, TVX_QUERY_SEEKING);
  if (s)
    tvx_structure_set (s, "format", tvx::format_type (), format, "seekable", G_TYPE_BOOLEAN, seekable,
                       "segment-start", G_TYPE_INT64, segment_start, "segment-end", G_TYPE_INT64, segment_end,
                       nullptr);
}

/**
 * tvx_query_parse_seeking:
 * @format: (out) (optional)
 * @seekable: (out) (optional)
 * @segment_start: (out) (optional)
 * @segment_end: (out) (optional)
 */
void
tvx_query_parse_seeking (TvxQuery *query, TvxFormat *format, gboolean *seekable, gint64 *segment_start,
                         gint64 *segment_end) noexcept
{
  // Each out pointer is tested on its own, so a caller interested in just `seekable` can pass null
  // for the rest.
  CHECK_QUERY (query, TVX_QUERY_SEEKING);
  const TvxStructure *s = structure_of (query);
  if (format)
    *format = (TvxFormat) tvx::field_enum (s, "format", TVX_FORMAT_UNDEFINED);
  if (seekable)
    *seekable = tvx::field_boolean (s, "seekable", FALSE);
  if (segment_start)
    *segment_start = tvx::field_int64 (s, "segment-start", -1);
  if (segment_end)
    *segment_end = tvx::field_int64 (s, "segment-end", -1);
}

TvxQuery *
tvx_query_new_segment (TvxFormat format) noexcept
{
  // The rate must be written as 0.0: the field is read as a double, and an integer 0 in a variadic
  // list would not be converted.
  return new_query (TVX_QUERY_SEGMENT,
                    make_structure (TVX_QUERY_SEGMENT, "rate", G_TYPE_DOUBLE, 0.0, "format", tvx::format_type (),
                                    format, "start-value", G_TYPE_INT64, G_GINT64_CONSTANT (-1), "stop-value",
                                    G_TYPE_INT64, G_GINT64_CONSTANT (-1), nullptr));
}

void
tvx_query_set_segment (TvxQuery *query, gdouble rate, TvxFormat format, gint64 start_value, gint64 stop_value) noexcept
{
  // All four fields are overwritten, including the format the asker put in.
  TvxStructure *s = writable_of (query, TVX_QUERY_SEGMENT);
  if (s)
    tvx_structure_set (s, "rate", G_TYPE_DOUBLE, rate, "format", tvx::format_type (), format, "start-value",
                       G_TYPE_INT64, start_value, "stop-value", G_TYPE_INT64, stop_value, nullptr);
}

/**
 * tvx_query_parse_segment:
 * @rate: (out) (optional)
 * @format: (out) (optional)
 * @start_value: (out) (optional)
 * @stop_value: (out) (optional)
 */
void
tvx_query_parse_segment (TvxQuery *query, gdouble *rate, TvxFormat *format, gint64 *start_value,
                         gint64 *stop_value) noexcept
{
  // Missing fields give rate 0.0, an undefined format and -1 for the two positions. Apart from the
  // format, these equal the constructor's starting values.
  CHECK_QUERY (query, TVX_QUERY_SEGMENT);
  const TvxStructure *s = structure_of (query);
  if (rate)
    *rate = tvx::field_double (s, "rate", 0.0);
  if (format)
    *format = (TvxFormat) tvx::field_enum (s, "format", TVX_FORMAT_UNDEFINED);
  if (start_value)
    *start_value = tvx::field_int64 (s, "start-value", -1);
  if (stop_value)
    *stop_value = tvx::field_int64 (s, "stop-value", -1);
}

TvxQuery *
tvx_query_new_convert (TvxFormat src_format, gint64 value, TvxFormat dest_format) noexcept
{
  // The source pair and the destination format are the question; "dest-value" is the answer and
  // starts at -1. An answer of -1 cannot be told from no answer by the value alone.
  return new_query (TVX_QUERY_CONVERT,
                    make_structure (TVX_QUERY_CONVERT, "src-format", tvx::format_type (), src_format, "src-value",
                                    G_TYPE_INT64, value, "dest-format", tvx::format_type (), dest_format,
                                    "dest-value", G_TYPE_INT64, G_GINT64_CONSTANT (-1), nullptr));
}

void
tvx_query_set_convert (TvxQuery *query, TvxFormat src_format, gint64 src_value, TvxFormat dest_format,
                       gint64 dest_value) noexcept
{
  // The question fields are written again along with the answer, so the answering side has to
  // repeat them. For a source value of 1000 that converts to 5, it passes 1000 and 5 with their
  // formats; a 0 for the source would erase what was asked.
  TvxStructure *s = writable_of (query, TVX_QUERY_CONVERT);
  if (s)
    tvx_structure_set (s, "src-format", tvx::format_type (), src_format, "src-value", G_TYPE_INT64, src_value,
                       "dest-format", tvx::format_type (), dest_format, "dest-value", G_TYPE_INT64, dest_value,
                       nullptr);
}

/**
 * tvx_query_parse_convert:
 * @src_format: (out)
 * @src_value: (out)
 * @dest_format: (out)
 * @dest_value: (out)
 */
void
tvx_query_parse_convert (TvxQuery *query, TvxFormat *src_format, gint64 *src_value, TvxFormat *dest_format,
                         gint64 *dest_value) noexcept
{
  // The two pairs are read by the same helper under different field names, which also makes each
  // of the four out pointers optional.
  CHECK_QUERY (query, TVX_QUERY_CONVERT);
  const TvxStructure *s = structure_of (query);
  parse_format_value (s, "src-format", "src-value", src_format, src_value);
  parse_format_value (s, "dest-format", "dest-value", dest_format, dest_value);
}

/* ---- formats ---- */

TvxQuery *
tvx_query_new_formats (void) noexcept
{
  // The structure is built by hand because the starting value is an empty array held in a GValue.
  // tvx_structure_take_value takes over its contents, so there is no unset.
  GValue array = G_VALUE_INIT;
  g_value_init (&array, TVX_TYPE_ARRAY);
  TvxStructure *s = tvx_structure_new_id_empty (tvx_query_type_to_quark (TVX_QUERY_FORMATS));
  tvx_structure_take_value (s, "formats", &array);
  return new_query (TVX_QUERY_FORMATS, s);
}

/**
 * tvx_query_set_formatsv:
 * @formats: (array length=n_formats)
 */
void
tvx_query_set_formatsv (TvxQuery *query, gint n_formats, const TvxFormat *formats) noexcept
{
  g_return_if_fail (n_formats >= 0);
  // A null pointer is accepted together with a count of 0, which stores an empty list.
  g_return_if_fail (n_formats == 0 || formats != nullptr);
  TvxStructure *s = writable_of (query, TVX_QUERY_FORMATS);
  if (!s)
    return;
  // A complete new array is built and then replaces the field, so the call sets the list and does
  // not extend it: after setting three formats and then one, the count is 1.
  GValue array = G_VALUE_INIT;
  g_value_init (&array, TVX_TYPE_ARRAY);
  for (gint i = 0; i < n_formats; i++) {
    // A fresh item is needed in each round, because the append takes its contents.
    GValue item = G_VALUE_INIT;
    g_value_init (&item, tvx::format_type ());
    g_value_set_enum (&item, formats[i]);
    tvx_value_array_append_and_take_value (&array, &item);
  }
  tvx_structure_take_value (s, "formats", &array);
}

void
tvx_query_set_formats (TvxQuery *query, gint n_formats, ...) noexcept
{
  // The bound protects the 64-entry stack array below, and the check runs before any argument is
  // read. Longer lists go through tvx_query_set_formatsv.
  g_return_if_fail (n_formats >= 0 && n_formats <= 64);
  TvxFormat formats[64];
  va_list args;
  va_start (args, n_formats);
  // An enum passed through `...` arrives as an int, so it is read as int and cast back. The caller
  // must really pass n_formats arguments; a shortfall cannot be detected.
  for (gint i = 0; i < n_formats; i++)
    formats[i] = (TvxFormat) va_arg (args, int);
  va_end (args);
  tvx_query_set_formatsv (query, n_formats, formats);
}

/**
 * tvx_query_parse_n_formats:
 * @n_formats: (out) (optional)
 */
void
tvx_query_parse_n_formats (TvxQuery *query, guint *n_formats) noexcept
{
  CHECK_QUERY (query, TVX_QUERY_FORMATS);
  // The count is the upper bound for `nth` in tvx_query_parse_nth_format, whose valid indices run
  // from 0 to the count less one.
  if (n_formats)
    *n_formats = array_size (query, "formats");
}

/**
 * tvx_query_parse_nth_format:
 * @format: (out) (optional)
 */
void
tvx_query_parse_nth_format (TvxQuery *query, guint nth, TvxFormat *format) noexcept
{
  CHECK_QUERY (query, TVX_QUERY_FORMATS);
  if (!format)
    return;
  *format = TVX_FORMAT_UNDEFINED;
  // The out argument was set to TVX_FORMAT_UNDEFINED just before, so a missing list, an index past
  // the end or an item of an unexpected type all end with that value and no warning.
  const GValue *array = array_of (query, "formats");
  if (array && nth < tvx_value_array_get_size (array)) {
    // The constructor and setters here store enums, but a structure supplied from outside may
    // carry plain integers, so both are read.
    const GValue *item = tvx_value_array_get_value (array, nth);
    if (G_VALUE_HOLDS_ENUM (item))
      *format = (TvxFormat) g_value_get_enum (item);
    else if (G_VALUE_HOLDS_INT (item))
      *format = (TvxFormat) g_value_get_int (item);
  }
}

/* ---- buffering ---- */

TvxQuery *
tvx_query_new_buffering (TvxFormat format) noexcept
{
  // The defaults describe finished buffering: not busy and 100 percent. An element that does not
  // buffer can thus leave the query alone. The three range fields start at -1.
  return new_query (TVX_QUERY_BUFFERING,
                    make_structure (TVX_QUERY_BUFFERING, "busy", G_TYPE_BOOLEAN, FALSE, "buffer-percent", G_TYPE_INT,
                                    100, "format", tvx::format_type (), format, "start-value", G_TYPE_INT64,
                                    G_GINT64_CONSTANT (-1), "stop-value", G_TYPE_INT64, G_GINT64_CONSTANT (-1),
                                    "estimated-total", G_TYPE_INT64, G_GINT64_CONSTANT (-1), nullptr));
}

void
tvx_query_set_buffering_percent (TvxQuery *query, gboolean busy, gint percent) noexcept
{
  // A percentage outside 0 to 100 is refused before the query is touched, so the former values
  // stay.
  g_return_if_fail (percent >= 0 && percent <= 100);
  // Percent and range share one query but have separate setters; this one leaves the range fields
  // alone.
  TvxStructure *s = writable_of (query, TVX_QUERY_BUFFERING);
  if (s)
    tvx_structure_set (s, "busy", G_TYPE_BOOLEAN, busy, "buffer-percent", G_TYPE_INT, percent, nullptr);
}

/**
 * tvx_query_parse_buffering_percent:
 * @busy: (out) (optional)
 * @percent: (out) (optional)
 */
void
tvx_query_parse_buffering_percent (TvxQuery *query, gboolean *busy, gint *percent) noexcept
{
  // The fallback of 100 agrees with the constructor, so a missing field reads as fully buffered,
  // not as empty.
  CHECK_QUERY (query, TVX_QUERY_BUFFERING);
  const TvxStructure *s = structure_of (query);
  if (busy)
    *busy = tvx::field_boolean (s, "busy", FALSE);
  if (percent)
    *percent = tvx::field_int (s, "buffer-percent", 100);
}

void
tvx_query_set_buffering_range (TvxQuery *query, TvxFormat format, gint64 start, gint64 stop,
                               gint64 estimated_total) noexcept
{
  // Leaves "busy" and "buffer-percent" as they are, so the order of the two buffering setters does
  // not matter.
  TvxStructure *s = writable_of (query, TVX_QUERY_BUFFERING);
  if (s)
    tvx_structure_set (s, "format", tvx::format_type (), format, "start-value", G_TYPE_INT64, start, "stop-value",
                       G_TYPE_INT64, stop, "estimated-total", G_TYPE_INT64, estimated_total, nullptr);
}

/**
 * tvx_query_parse_buffering_range:
 * @format: (out)
 * @start: (out)
 * @stop: (out) (optional)
 * @estimated_total: (out) (optional)
 */
void
tvx_query_parse_buffering_range (TvxQuery *query, TvxFormat *format, gint64 *start, gint64 *stop,
                                 gint64 *estimated_total) noexcept
{
  // `start` is stored under "start-value" and `stop` under "stop-value"; the names must match
  // those used by the constructor and the setter.
  CHECK_QUERY (query, TVX_QUERY_BUFFERING);
  const TvxStructure *s = structure_of (query);
  parse_format_value (s, "format", "start-value", format, start);
  if (stop)
    *stop = tvx::field_int64 (s, "stop-value", -1);
  if (estimated_total)
    *estimated_total = tvx::field_int64 (s, "estimated-total", -1);
}

/* ---- uri ---- */

TvxQuery *
tvx_query_new_uri (void) noexcept
{
  // There is no "uri" field until an answer sets one. The empty structure is still created, so the
  // query carries its type name from the start.
  return new_query (TVX_QUERY_URI, tvx_structure_new_id_empty (tvx_query_type_to_quark (TVX_QUERY_URI)));
}

void
tvx_query_set_uri (TvxQuery *query, const gchar *uri) noexcept
{
  TvxStructure *s = writable_of (query, TVX_QUERY_URI);
  if (s)
    tvx_structure_set (s, "uri", G_TYPE_STRING, uri, nullptr);
}

/**
 * tvx_query_parse_uri:
 * @uri: (out) (optional) (transfer full)
 */
void
tvx_query_parse_uri (TvxQuery *query, gchar **uri) noexcept
{
  CHECK_QUERY (query, TVX_QUERY_URI);
  // The text is duplicated, so it outlives the query and the caller frees it. g_strdup passes a
  // null on as null, which is how the lack of a string reaches the caller.
  if (uri)
    *uri = g_strdup (tvx::field_string (structure_of (query), "uri"));
}

void
tvx_query_set_uri_redirection (TvxQuery *query, const gchar *uri) noexcept
{
  // The redirection lives in its own field beside "uri", so setting one does not disturb the
  // other.
  TvxStructure *s = writable_of (query, TVX_QUERY_URI);
  if (s)
    tvx_structure_set (s, "uri-redirection", G_TYPE_STRING, uri, nullptr);
}

/**
 * tvx_query_parse_uri_redirection:
 * @uri: (out) (optional) (transfer full)
 */
void
tvx_query_parse_uri_redirection (TvxQuery *query, gchar **uri) noexcept
{
  // Like tvx_query_parse_uri, this hands out a copy that the caller frees with g_free.
  CHECK_QUERY (query, TVX_QUERY_URI);
  if (uri)
    *uri = g_strdup (tvx::field_string (structure_of (query), "uri-redirection"));
}

void
tvx_query_set_uri_redirection_permanent (TvxQuery *query, gboolean permanent) noexcept
{
  // A separate flag next to the redirection; nothing here requires that a redirection has been set
  // as well.
  TvxStructure *s = writable_of (query, TVX_QUERY_URI);
  if (s)
    tvx_structure_set (s, "uri-redirection-permanent", G_TYPE_BOOLEAN, permanent, nullptr);
}

/**
 * tvx_query_parse_uri_redirection_permanent:
 * @permanent: (out) (optional)
 */
void
tvx_query_parse_uri_redirection_permanent (TvxQuery *query, gboolean *permanent) noexcept
{
  // Without the field the redirection counts as not permanent.
  CHECK_QUERY (query, TVX_QUERY_URI);
  if (permanent)
    *permanent = tvx::field_boolean (structure_of (query), "uri-redirection-permanent", FALSE);
}

/* ---- allocation ---- */

/**
 * tvx_query_new_allocation:
 * @caps: (nullable)
 */
TvxQuery *
tvx_query_new_allocation (TvxCaps *caps, gboolean need_pool) noexcept
{
  // Null caps pass, anything else must be real caps. With null the "caps" field is still created,
  // holding no caps.
  g_return_val_if_fail (caps == nullptr || TVX_IS_CAPS (caps), nullptr);
  return new_query (TVX_QUERY_ALLOCATION, make_structure (TVX_QUERY_ALLOCATION, "caps", TVX_TYPE_CAPS, caps,
                                                          "need-pool", G_TYPE_BOOLEAN, need_pool, nullptr));
}

/**
 * tvx_query_parse_allocation:
 * @caps: (out) (optional) (transfer none)
 * @need_pool: (out) (optional)
 */
void
tvx_query_parse_allocation (TvxQuery *query, TvxCaps **caps, gboolean *need_pool) noexcept
{
  // The caps handed out belong to the query. A caller that keeps them beyond the query's life, or
  // past a change of the field, needs its own reference.
  CHECK_QUERY (query, TVX_QUERY_ALLOCATION);
  const TvxStructure *s = structure_of (query);
  if (caps)
    *caps = static_cast<TvxCaps *> (tvx::field_boxed (s, "caps", TVX_TYPE_CAPS));
  if (need_pool)
    *need_pool = tvx::field_boolean (s, "need-pool", FALSE);
}

namespace {

/* One proposed pool: the pool (or none) and its parameters, as a structure
 * in the query's "pools" array. */
GValue
pool_entry (TvxBufferPool *pool, guint size, guint min_buffers, guint max_buffers) noexcept
{
  // The three numbers are stored in every entry, while the "pool" field is added just when there
  // is a pool. The parser can then tell a bare set of parameters by the missing field.
  TvxStructure *entry = tvx_structure_new ("pool", "size", G_TYPE_UINT, size, "min-buffers", G_TYPE_UINT,
                                           min_buffers, "max-buffers", G_TYPE_UINT, max_buffers, nullptr);
  if (pool)
    tvx_structure_set (entry, "pool", TVX_TYPE_BUFFER_POOL, pool, nullptr);
  GValue v = G_VALUE_INIT;
  g_value_init (&v, TVX_TYPE_STRUCTURE);
  // The value takes the structure over. GValue is a plain C struct, so returning it by value
  // passes that ownership on, and the caller must store or unset it.
  g_value_take_boxed (&v, entry);
  return v;
}

} // namespace

/**
 * tvx_query_add_allocation_pool:
 * @pool: (nullable): proposed with its parameters, or only the parameters
 */
void
tvx_query_add_allocation_pool (TvxQuery *query, TvxBufferPool *pool, guint size, guint min_buffers,
                               guint max_buffers) noexcept
{
  g_return_if_fail (pool == nullptr || TVX_IS_BUFFER_POOL (pool));
  TvxStructure *s = writable_of (query, TVX_QUERY_ALLOCATION);
  if (!s)
    return;
  // The entry is made after the query has passed its checks, so a refused call has nothing to
  // free. array_append then takes the contents of `v`.
  GValue v = pool_entry (pool, size, min_buffers, max_buffers);
  array_append (s, "pools", &v);
}

guint
tvx_query_get_n_allocation_pools (TvxQuery *query) noexcept
{
  CHECK_QUERY_VAL (query, TVX_QUERY_ALLOCATION, 0);
  return array_size (query, "pools");
}

/**
 * tvx_query_parse_nth_allocation_pool:
 * @pool: (out) (optional) (nullable) (transfer full): the proposed pool
 * @size: (out) (optional): the buffer size
 * @min_buffers: (out) (optional): the fewest buffers
 * @max_buffers: (out) (optional): the most buffers (0: no limit)
 */
void
tvx_query_parse_nth_allocation_pool (TvxQuery *query, guint index, TvxBufferPool **pool, guint *size,
                                     guint *min_buffers, guint *max_buffers) noexcept
{
  // Cleared before the checks, so the caller does not read or unreference a stray pointer even
  // when the query or the index is refused. The three numbers are not cleared on those paths.
  if (pool)
    *pool = nullptr;
  CHECK_QUERY (query, TVX_QUERY_ALLOCATION);
  const GValue *pools = array_of (query, "pools");
  // An index out of range is treated as a programming error and logged, unlike in
  // tvx_query_parse_nth_allocation_meta, which quietly reports an invalid type. Ask
  // tvx_query_get_n_allocation_pools first.
  g_return_if_fail (pools && index < tvx_value_array_get_size (pools));
  const GValue *v = tvx_value_array_get_value (pools, index);
  const auto *entry = static_cast<const TvxStructure *> (g_value_get_boxed (v));
  // The zeros remain for fields the entry does not have.
  guint s = 0, mn = 0, mx = 0;
  tvx_structure_get_uint (entry, "size", &s);
  tvx_structure_get_uint (entry, "min-buffers", &mn);
  tvx_structure_get_uint (entry, "max-buffers", &mx);
  if (size)
    *size = s;
  if (min_buffers)
    *min_buffers = mn;
  if (max_buffers)
    *max_buffers = mx;
  // g_value_dup_object adds a reference, so the pool stays alive apart from the query and the
  // caller must unreference it. The type test keeps a field of another kind from being cast to a
  // pool.
  if (pool) {
    const GValue *p = tvx_structure_get_value (entry, "pool");
    if (p && G_VALUE_HOLDS (p, TVX_TYPE_BUFFER_POOL))
      *pool = static_cast<TvxBufferPool *> (g_value_dup_object (p));
  }
}

/**
 * tvx_query_set_nth_allocation_pool:
 * @pool: (nullable)
 */
void
tvx_query_set_nth_allocation_pool (TvxQuery *query, guint index, TvxBufferPool *pool, guint size,
                                   guint min_buffers, guint max_buffers) noexcept
{
  g_return_if_fail (pool == nullptr || TVX_IS_BUFFER_POOL (pool));
  TvxStructure *s = writable_of (query, TVX_QUERY_ALLOCATION);
  if (!s)
    return;
  const GValue *old = tvx_structure_get_value (s, "pools");
  // This replaces an existing entry and cannot extend the list: with two pools, index 2 is
  // refused. The critical leaves the query unchanged.
  g_return_if_fail (old && TVX_VALUE_HOLDS_ARRAY (old) && index < tvx_value_array_get_size (old));
  GValue array = G_VALUE_INIT;
  g_value_init (&array, TVX_TYPE_ARRAY);
  // Rebuilds the array with one entry exchanged. For three entries and index 1, entry 0 is copied,
  // the new one is put in second place and entry 2 is copied, so the order is kept.
  for (guint i = 0; i < tvx_value_array_get_size (old); i++) {
    GValue item = G_VALUE_INIT;
    if (i == index)
      item = pool_entry (pool, size, min_buffers, max_buffers);
    else
      tvx_value_init_and_copy (&item, tvx_value_array_get_value (old, i));
    tvx_value_array_append_and_take_value (&array, &item);
  }
  // Done last because `old` points into the field being replaced and is read throughout the loop.
  tvx_structure_take_value (s, "pools", &array);
}

void
tvx_query_add_allocation_meta (TvxQuery *query, GType api, const TvxStructure *params) noexcept
{
  // The API type and its parameters go into two parallel arrays, "metas" and "meta-params",
  // matched by index. Each call must append to both.
  g_return_if_fail (api != G_TYPE_INVALID);
  TvxStructure *s = writable_of (query, TVX_QUERY_ALLOCATION);
  if (!s)
    return;
  // The type is stored by name, and the parser turns the name back into a GType.
  GValue name = G_VALUE_INIT;
  g_value_init (&name, G_TYPE_STRING);
  g_value_set_string (&name, g_type_name (api));
  array_append (s, "metas", &name);
  // An entry is appended even when `params` is null. If it were skipped, the parameters of the
  // next meta would land one index too low and be read for the wrong API. g_value_set_boxed stores
  // a copy, so the caller keeps its structure.
  GValue p = G_VALUE_INIT;
  g_value_init (&p, TVX_TYPE_STRUCTURE);
  g_value_set_boxed (&p, params);
  array_append (s, "meta-params", &p);
}

guint
tvx_query_get_n_allocation_metas (TvxQuery *query) noexcept
{
  CHECK_QUERY_VAL (query, TVX_QUERY_ALLOCATION, 0);
  return array_size (query, "metas");
}

/**
 * tvx_query_parse_nth_allocation_meta:
 * @params: (out) (optional) (transfer none)
 */
GType
tvx_query_parse_nth_allocation_meta (TvxQuery *query, guint index, const TvxStructure **params) noexcept
{
  CHECK_QUERY_VAL (query, TVX_QUERY_ALLOCATION, G_TYPE_INVALID);
  if (params)
    *params = nullptr;
  const GValue *metas = array_of (query, "metas");
  // Quiet on an index past the end: the result is G_TYPE_INVALID and `params` is already null.
  if (!metas || index >= tvx_value_array_get_size (metas))
    return G_TYPE_INVALID;
  const GValue *name = tvx_value_array_get_value (metas, index);
  const GValue *all_params = array_of (query, "meta-params");
  // The parameter array has its own bounds check, since a structure from outside may have fewer
  // parameters than names; such a meta is reported without parameters.
  if (params && all_params && index < tvx_value_array_get_size (all_params)) {
    const GValue *p = tvx_value_array_get_value (all_params, index);
    if (G_VALUE_HOLDS (p, TVX_TYPE_STRUCTURE))
      *params = static_cast<const TvxStructure *> (g_value_get_boxed (p));
  }
  // g_type_from_name gives 0, which equals G_TYPE_INVALID, if no type of that name is registered
  // in this process.
  return G_VALUE_HOLDS_STRING (name) ? g_type_from_name (g_value_get_string (name)) : G_TYPE_INVALID;
}

/**
 * tvx_query_find_allocation_meta:
 * @index: (out) (optional)
 */
gboolean
tvx_query_find_allocation_meta (TvxQuery *query, GType api, guint *index) noexcept
{
  CHECK_QUERY_VAL (query, TVX_QUERY_ALLOCATION, FALSE);
  // A linear search that reports the first match, so later duplicates of an API are not found.
  // When nothing matches, `index` is left untouched.
  guint n = tvx_query_get_n_allocation_metas (query);
  for (guint i = 0; i < n; i++) {
    if (tvx_query_parse_nth_allocation_meta (query, i, nullptr) == api) {
      if (index)
        *index = i;
      return TRUE;
    }
  }
  return FALSE;
}

/* ---- scheduling ---- */

TvxQuery *
tvx_query_new_scheduling (void) noexcept
{
  // Starts with no flags, a minimum of 1, a maximum of -1 and alignment 0. The "modes" list is not
  // created, so an unanswered query offers no scheduling mode.
  return new_query (TVX_QUERY_SCHEDULING,
                    make_structure (TVX_QUERY_SCHEDULING, "flags", TVX_TYPE_SCHEDULING_FLAGS, 0, "minsize",
                                    G_TYPE_INT, 1, "maxsize", G_TYPE_INT, -1, "align", G_TYPE_INT, 0, nullptr));
}

void
tvx_query_set_scheduling (TvxQuery *query, TvxSchedulingFlags flags, gint minsize, gint maxsize, gint align) noexcept
{
  // Writes the flags and the three numbers but not the modes; those are added one by one through
  // tvx_query_add_scheduling_mode.
  TvxStructure *s = writable_of (query, TVX_QUERY_SCHEDULING);
  if (s)
    tvx_structure_set (s, "flags", TVX_TYPE_SCHEDULING_FLAGS, flags, "minsize", G_TYPE_INT, minsize, "maxsize",
                       G_TYPE_INT, maxsize, "align", G_TYPE_INT, align, nullptr);
}

/**
 * tvx_query_parse_scheduling:
 * @flags: (out) (optional)
 * @minsize: (out) (optional)
 * @maxsize: (out) (optional)
 * @align: (out) (optional)
 */
void
tvx_query_parse_scheduling (TvxQuery *query, TvxSchedulingFlags *flags, gint *minsize, gint *maxsize,
                            gint *align) noexcept
{
  // The fallbacks are the constructor's starting values and have to be kept equal to them.
  CHECK_QUERY (query, TVX_QUERY_SCHEDULING);
  const TvxStructure *s = structure_of (query);
  if (flags)
    *flags = (TvxSchedulingFlags) tvx::field_flags (s, "flags", 0);
  if (minsize)
    *minsize = tvx::field_int (s, "minsize", 1);
  if (maxsize)
    *maxsize = tvx::field_int (s, "maxsize", -1);
  if (align)
    *align = tvx::field_int (s, "align", 0);
}

void
tvx_query_add_scheduling_mode (TvxQuery *query, TvxPadMode mode) noexcept
{
  // Modes are appended in call order and without a test for duplicates, so adding the same mode
  // twice raises the count by two.
  TvxStructure *s = writable_of (query, TVX_QUERY_SCHEDULING);
  if (!s)
    return;
  GValue item = G_VALUE_INIT;
  g_value_init (&item, TVX_TYPE_PAD_MODE);
  g_value_set_enum (&item, mode);
  array_append (s, "modes", &item);
}

guint
tvx_query_get_n_scheduling_modes (TvxQuery *query) noexcept
{
  CHECK_QUERY_VAL (query, TVX_QUERY_SCHEDULING, 0);
  return array_size (query, "modes");
}

TvxPadMode
tvx_query_parse_nth_scheduling_mode (TvxQuery *query, guint index) noexcept
{
  CHECK_QUERY_VAL (query, TVX_QUERY_SCHEDULING, TVX_PAD_MODE_NONE);
  const GValue *modes = array_of (query, "modes");
  // An index past the end gives TVX_PAD_MODE_NONE, which is also a mode that can be stored.
  // Compare the index with the count to tell them apart.
  if (!modes || index >= tvx_value_array_get_size (modes))
    return TVX_PAD_MODE_NONE;
  const GValue *item = tvx_value_array_get_value (modes, index);
  // An enum is what the setter stores; a plain integer is accepted for structures made elsewhere.
  if (G_VALUE_HOLDS_ENUM (item))
    return (TvxPadMode) g_value_get_enum (item);
  return G_VALUE_HOLDS_INT (item) ? (TvxPadMode) g_value_get_int (item) : TVX_PAD_MODE_NONE;
}

gboolean
tvx_query_has_scheduling_mode (TvxQuery *query, TvxPadMode mode) noexcept
{
  CHECK_QUERY_VAL (query, TVX_QUERY_SCHEDULING, FALSE);
  // Looks at each stored mode until one matches; an empty list gives FALSE for any mode,
  // TVX_PAD_MODE_NONE included.
  guint n = tvx_query_get_n_scheduling_modes (query);
  for (guint i = 0; i < n; i++)
    if (tvx_query_parse_nth_scheduling_mode (query, i) == mode)
      return TRUE;
  return FALSE;
}

gboolean
tvx_query_has_scheduling_mode_with_flags (TvxQuery *query, TvxPadMode mode, TvxSchedulingFlags flags) noexcept
{
  CHECK_QUERY_VAL (query, TVX_QUERY_SCHEDULING, FALSE);
  // Left uninitialised on purpose of the call below: the type was checked above, so the parser
  // gets past its own checks and writes it.
  TvxSchedulingFlags sched_flags;
  tvx_query_parse_scheduling (query, &sched_flags, nullptr, nullptr, nullptr);
  // Every requested bit must be present, not just one of them. With requested bits 5 and stored
  // bits 1, the mask gives 1, which differs from 5, so the answer is FALSE; stored bits 7 give 5
  // and pass. A request of 0 passes this test.
  if ((sched_flags & flags) != flags)
    return FALSE;
  return tvx_query_has_scheduling_mode (query, mode);
}

/* ---- accept caps, caps ---- */

TvxQuery *
tvx_query_new_accept_caps (TvxCaps *caps) noexcept
{
  // Unlike tvx_query_new_caps, null is refused, because the caps are the question itself. The
  // result starts as FALSE, so a query nobody answers counts as not accepted.
  g_return_val_if_fail (TVX_IS_CAPS (caps), nullptr);
  return new_query (TVX_QUERY_ACCEPT_CAPS, make_structure (TVX_QUERY_ACCEPT_CAPS, "caps", TVX_TYPE_CAPS, caps,
                                                           "result", G_TYPE_BOOLEAN, FALSE, nullptr));
}

/**
 * tvx_query_parse_accept_caps:
 * @caps: (out) (optional) (transfer none)
 */
void
tvx_query_parse_accept_caps (TvxQuery *query, TvxCaps **caps) noexcept
{
  CHECK_QUERY (query, TVX_QUERY_ACCEPT_CAPS);
  // Borrowed from the query: take a reference to keep the caps longer.
  if (caps)
    *caps = static_cast<TvxCaps *> (tvx::field_boxed (structure_of (query), "caps", TVX_TYPE_CAPS));
}

void
tvx_query_set_accept_caps_result (TvxQuery *query, gboolean result) noexcept
{
  // Changes "result" alone, leaving the asked caps in place.
  TvxStructure *s = writable_of (query, TVX_QUERY_ACCEPT_CAPS);
  if (s)
    tvx_structure_set (s, "result", G_TYPE_BOOLEAN, result, nullptr);
}

/**
 * tvx_query_parse_accept_caps_result:
 * @result: (out) (optional)
 */
void
tvx_query_parse_accept_caps_result (TvxQuery *query, gboolean *result) noexcept
{
  // FALSE can mean refused or not answered; the field does not distinguish them.
  CHECK_QUERY (query, TVX_QUERY_ACCEPT_CAPS);
  if (result)
    *result = tvx::field_boolean (structure_of (query), "result", FALSE);
}

/**
 * tvx_query_new_caps:
 * @filter: (nullable)
 */
TvxQuery *
tvx_query_new_caps (TvxCaps *filter) noexcept
{
  g_return_val_if_fail (filter == nullptr || TVX_IS_CAPS (filter), nullptr);
  // Of the two nullptr arguments at the end, the first is the value of "caps", the empty answer,
  // and the second ends the list. Dropping one would leave the variadic reader without its
  // terminator.
  return new_query (TVX_QUERY_CAPS, make_structure (TVX_QUERY_CAPS, "filter", TVX_TYPE_CAPS, filter, "caps",
                                                    TVX_TYPE_CAPS, nullptr, nullptr));
}

/**
 * tvx_query_parse_caps:
 * @filter: (out) (optional) (transfer none)
 */
void
tvx_query_parse_caps (TvxQuery *query, TvxCaps **filter) noexcept
{
  // A null filter means the asker gave none. It is borrowed like the other caps that the parsers
  // hand out.
  CHECK_QUERY (query, TVX_QUERY_CAPS);
  if (filter)
    *filter = static_cast<TvxCaps *> (tvx::field_boxed (structure_of (query), "filter", TVX_TYPE_CAPS));
}

/**
 * tvx_query_set_caps_result:
 * @caps: (nullable)
 */
void
tvx_query_set_caps_result (TvxQuery *query, TvxCaps *caps) noexcept
{
  g_return_if_fail (caps == nullptr || TVX_IS_CAPS (caps));
  // Passing null puts the answer back to its starting state; the filter is not affected.
  TvxStructure *s = writable_of (query, TVX_QUERY_CAPS);
  if (s)
    tvx_structure_set (s, "caps", TVX_TYPE_CAPS, caps, nullptr);
}

/**
 * tvx_query_parse_caps_result:
 * @caps: (out) (optional) (transfer none)
 */
void
tvx_query_parse_caps_result (TvxQuery *query, TvxCaps **caps) noexcept
{
  // Null is given both before an answer and after an answer of null, so the caller must handle it.
  CHECK_QUERY (query, TVX_QUERY_CAPS);
  if (caps)
    *caps = static_cast<TvxCaps *> (tvx::field_boxed (structure_of (query), "caps", TVX_TYPE_CAPS));
}

/* ---- drain, context, bitrate ---- */

TvxQuery *
tvx_query_new_drain (void) noexcept
{
  // A drain query carries no data and gets no structure, which makes it the constructor here whose
  // tvx_query_get_structure result is null from the start.
  return new_query (TVX_QUERY_DRAIN, nullptr);
}

TvxQuery *
tvx_query_new_context (const gchar *context_type) noexcept
{
  g_return_val_if_fail (context_type != nullptr, nullptr);
  // Just the question is stored; the "context" field first appears when tvx_query_set_context
  // answers.
  return new_query (TVX_QUERY_CONTEXT,
                    make_structure (TVX_QUERY_CONTEXT, "context-type", G_TYPE_STRING, context_type, nullptr));
}

/**
 * tvx_query_parse_context_type:
 * @context_type: (out) (optional) (transfer none)
 */
gboolean
tvx_query_parse_context_type (TvxQuery *query, const gchar **context_type) noexcept
{
  CHECK_QUERY_VAL (query, TVX_QUERY_CONTEXT, FALSE);
  // The result tells whether a context type was found, and the out argument, if given, is written
  // in either case. The string belongs to the structure and must not be freed.
  const char *type = tvx::field_string (structure_of (query), "context-type");
  if (context_type)
    *context_type = type;
  return type != nullptr;
}

/**
 * tvx_query_set_context:
 * @context: (nullable)
 */
void
tvx_query_set_context (TvxQuery *query, TvxContext *context) noexcept
{
  g_return_if_fail (context == nullptr || TVX_IS_CONTEXT (context));
  // The context was checked before this point, so a wrong object is refused before a writable
  // structure is requested.
  TvxStructure *s = writable_of (query, TVX_QUERY_CONTEXT);
  if (!s)
    return;
  /* an answer of another type than asked is a fault of the answering element; it passes for checks to see */
  tvx_structure_set (s, "context", TVX_TYPE_CONTEXT, context, nullptr);
}

/**
 * tvx_query_parse_context:
 * @context: (out) (optional) (transfer none)
 */
void
tvx_query_parse_context (TvxQuery *query, TvxContext **context) noexcept
{
  // The context is borrowed and is absent until an answer has been set.
  CHECK_QUERY (query, TVX_QUERY_CONTEXT);
  if (context)
    *context = static_cast<TvxContext *> (tvx::field_boxed (structure_of (query), "context", TVX_TYPE_CONTEXT));
}

TvxQuery *
tvx_query_new_bitrate (void) noexcept
{
  // The 0u matches the unsigned field type; an unanswered query reads as a bitrate of 0.
  return new_query (TVX_QUERY_BITRATE,
                    make_structure (TVX_QUERY_BITRATE, "nominal-bitrate", G_TYPE_UINT, 0u, nullptr));
}

void
tvx_query_set_bitrate (TvxQuery *query, guint nominal_bitrate) noexcept
{
  // Any unsigned value is stored; 0 looks the same as no answer to the parser.
  TvxStructure *s = writable_of (query, TVX_QUERY_BITRATE);
  if (s)
    tvx_structure_set (s, "nominal-bitrate", G_TYPE_UINT, nominal_bitrate, nullptr);
}

/**
 * tvx_query_parse_bitrate:
 * @nominal_bitrate: (out) (optional)
 */
void
tvx_query_parse_bitrate (TvxQuery *query, guint *nominal_bitrate) noexcept
{
  // The fallback of 0 equals the constructor's value, so a custom query without the field reads
  // like an unanswered one.
  CHECK_QUERY (query, TVX_QUERY_BITRATE);
  if (nominal_bitrate)
    *nominal_bitrate = tvx::field_uint (structure_of (query), "nominal-bitrate", 0);
}

} // extern "C"
