/* Events: the type table (names, flags, sticky order), the record itself, and a
 * constructor and parser per type. Data lives in typed fields of a structure
 * named after the type, so the printed event shows it. */
#include "tvx-event.h"
#include "tvx-message.h"
#include "tvx-value.h"
#include "tvx-value-private.hh"
#include "tvx-record-private.hh"
#include "tvx-glue.hh"

#include <mutex>

namespace {

// Makes events as reference-counted records and reads them back. A constructor packs its arguments
// into a structure of named, typed fields and gives it to new_event, which fills in the record's
// defaults and adopts the structure; the matching parser checks the event type and reads the
// fields by the same names, with a fallback for a missing one. Field names are therefore a
// contract between the two sides. Setters go through writable_of, which refuses a shared event, so
// they belong between creation and the moment the event is handed on. The rows here supply the
// names and quarks used for structures and for the registered enum.
tvx::RecordType<TvxEventType> event_rows[] = {
  { TVX_EVENT_UNKNOWN, "TVX_EVENT_UNKNOWN", "unknown", 0 },
  { TVX_EVENT_FLUSH_START, "TVX_EVENT_FLUSH_START", "flush-start", 0 },
  { TVX_EVENT_FLUSH_STOP, "TVX_EVENT_FLUSH_STOP", "flush-stop", 0 },
  { TVX_EVENT_STREAM_START, "TVX_EVENT_STREAM_START", "stream-start", 0 },
  { TVX_EVENT_CAPS, "TVX_EVENT_CAPS", "caps", 0 },
  { TVX_EVENT_SEGMENT, "TVX_EVENT_SEGMENT", "segment", 0 },
  { TVX_EVENT_STREAM_COLLECTION, "TVX_EVENT_STREAM_COLLECTION", "stream-collection", 0 },
  { TVX_EVENT_TAG, "TVX_EVENT_TAG", "tag", 0 },
  { TVX_EVENT_BUFFERSIZE, "TVX_EVENT_BUFFERSIZE", "buffersize", 0 },
  { TVX_EVENT_SINK_MESSAGE, "TVX_EVENT_SINK_MESSAGE", "sink-message", 0 },
  { TVX_EVENT_STREAM_GROUP_DONE, "TVX_EVENT_STREAM_GROUP_DONE", "stream-group-done", 0 },
  { TVX_EVENT_EOS, "TVX_EVENT_EOS", "eos", 0 },
  { TVX_EVENT_TOC, "TVX_EVENT_TOC", "toc", 0 },
  { TVX_EVENT_PROTECTION, "TVX_EVENT_PROTECTION", "protection", 0 },
  { TVX_EVENT_SEGMENT_DONE, "TVX_EVENT_SEGMENT_DONE", "segment-done", 0 },
  { TVX_EVENT_GAP, "TVX_EVENT_GAP", "gap", 0 },
  { TVX_EVENT_INSTANT_RATE_CHANGE, "TVX_EVENT_INSTANT_RATE_CHANGE", "instant-rate-change", 0 },
  { TVX_EVENT_QOS, "TVX_EVENT_QOS", "qos", 0 },
  { TVX_EVENT_SEEK, "TVX_EVENT_SEEK", "seek", 0 },
  { TVX_EVENT_NAVIGATION, "TVX_EVENT_NAVIGATION", "navigation", 0 },
  { TVX_EVENT_LATENCY, "TVX_EVENT_LATENCY", "latency", 0 },
  { TVX_EVENT_STEP, "TVX_EVENT_STEP", "step", 0 },
  { TVX_EVENT_RECONFIGURE, "TVX_EVENT_RECONFIGURE", "reconfigure", 0 },
  { TVX_EVENT_TOC_SELECT, "TVX_EVENT_TOC_SELECT", "toc-select", 0 },
  { TVX_EVENT_SELECT_STREAMS, "TVX_EVENT_SELECT_STREAMS", "select-streams", 0 },
  { TVX_EVENT_INSTANT_RATE_SYNC_TIME, "TVX_EVENT_INSTANT_RATE_SYNC_TIME", "instant-rate-sync-time", 0 },
  { TVX_EVENT_CUSTOM_UPSTREAM, "TVX_EVENT_CUSTOM_UPSTREAM", "custom-upstream", 0 },
  { TVX_EVENT_CUSTOM_DOWNSTREAM, "TVX_EVENT_CUSTOM_DOWNSTREAM", "custom-downstream", 0 },
  { TVX_EVENT_CUSTOM_DOWNSTREAM_OOB, "TVX_EVENT_CUSTOM_DOWNSTREAM_OOB", "custom-downstream-oob", 0 },
  { TVX_EVENT_CUSTOM_DOWNSTREAM_STICKY, "TVX_EVENT_CUSTOM_DOWNSTREAM_STICKY", "custom-downstream-sticky", 0 },
  { TVX_EVENT_CUSTOM_BOTH, "TVX_EVENT_CUSTOM_BOTH", "custom-both", 0 },
  { TVX_EVENT_CUSTOM_BOTH_OOB, "TVX_EVENT_CUSTOM_BOTH_OOB", "custom-both-oob", 0 },
};

// constinit makes the compiler reject any initialisation at run time, so the table is ready even
// when a static initialiser of another source file asks for a type name.
constinit tvx::RecordTypeTable<TvxEventType> event_types (event_rows);

// The private, larger half of an event. Callers hold a TvxEvent pointer, while new_event allocates
// this type, so the structure and the offset stay out of the public record. The structure member
// used throughout comes from tvx::RecordStructure.
struct EventImpl : TvxEvent, tvx::RecordStructure {
  gint64 running_time_offset = 0;
};

// An unchecked downcast. It holds because new_event allocates an EventImpl for each event; a bare
// TvxEvent made elsewhere would be read past its end here.
EventImpl *
impl_of (TvxEvent *event) noexcept
{
  return static_cast<EventImpl *> (event);
}

// Runs as the free callback that new_event registers, when the mini object is finished. The
// structure is released first, while the record that holds it still exists, and the delete goes
// through EventImpl because that is the type that was allocated.
void
event_free (TvxMiniObject *obj) noexcept
{
  auto *impl = impl_of (TVX_EVENT_CAST (obj));
  impl->release ();
  delete impl;
}

// Declared early because the two functions need each other: new_event registers event_copy as a
// callback, and event_copy builds its result with new_event.
TvxMiniObject *event_copy (const TvxMiniObject *obj) noexcept;

/* structure (transfer full) (nullable) */
TvxEvent *
new_event (TvxEventType type, TvxStructure *structure) noexcept
{
  // The empty parentheses matter: they value-initialise the object, so plain fields of the C part
  // start at zero instead of holding whatever was in the memory.
  auto *impl = new EventImpl ();
  // Has to come before adopt below, which is given the address of the reference count set up here.
  // It also registers event_copy and event_free, which is how generic mini object calls find their
  // way back to events.
  tvx_mini_object_init (TVX_MINI_OBJECT_CAST (impl), 0, TVX_TYPE_EVENT, event_copy, nullptr, event_free);
  impl->type = type;
  impl->timestamp = TVX_CLOCK_TIME_NONE;
  // A new event gets its own sequence number. Code that wants to tie it to an earlier event
  // overwrites the number with tvx_event_set_seqnum before sharing it.
  impl->seqnum = tvx::next_seqnum ();
  // From here the event owns the structure. A null one is passed on too: flush-start, eos and
  // reconfigure events carry no data and are created that way.
  impl->adopt (structure, &impl->mini_object.refcount, "event", tvx_event_type_get_name (type));
  return impl;
}

// Builds an independent event through new_event, so the copy has its own reference count and its
// own structure and can be changed without touching the source. What new_event resets to defaults
// is then put back by hand; a new field in EventImpl needs a line here as well, or copies will
// silently lose it.
TvxMiniObject *
event_copy (const TvxMiniObject *obj) noexcept
{
  // The const is cast away just because impl_of takes a mutable pointer; the source is only read.
  const auto *src = impl_of (TVX_EVENT_CAST (const_cast<TvxMiniObject *> (obj)));
  // The structure is duplicated before the call because new_event takes ownership of what it gets;
  // passing the source's own structure would leave two events owning one.
  TvxEvent *copy = new_event (src->type, src->structure ? tvx_structure_copy (src->structure) : nullptr);
  copy->timestamp = src->timestamp;
  // Replaces the fresh number drawn by new_event, so a copy still counts as the same event for
  // code that compares sequence numbers.
  copy->seqnum = src->seqnum;
  impl_of (copy)->running_time_offset = src->running_time_offset;
  return TVX_MINI_OBJECT_CAST (copy);
}

// The result is borrowed from the event, and null when the event carries no data. Parsers pass it
// straight to the tvx::field helpers.
const TvxStructure *
structure_of (TvxEvent *event) noexcept
{
  return impl_of (event)->structure;
}

/* A structure named after the type with the given (name, GType, value) triples. */
TvxStructure *
make_structure (TvxEventType type, const char *first_field, ...) noexcept
{
  // The arguments are read without type checks, so each value must have the width its GType
  // implies: a gint64 variable for G_TYPE_INT64, not a bare int literal. The list must end with
  // nullptr, since that is the sole sign of where the triples stop.
  va_list args;
  va_start (args, first_field);
  TvxStructure *s = tvx::new_record_structure (tvx_event_type_get_name (type), first_field, args);
  va_end (args);
  return s;
}

/* The event's structure for a setter; NULL (after a critical) when the event is shared. */
TvxStructure *
writable_of (TvxEvent *event, TvxEventType expected) noexcept
{
  // The three checks run in this order because the type and the reference count can be read only
  // from a real event. Each failure logs a critical and yields null, which is why setters test the
  // result before they store anything.
  g_return_val_if_fail (TVX_IS_EVENT (event), nullptr);
  g_return_val_if_fail (TVX_EVENT_TYPE (event) == expected, nullptr);
  g_return_val_if_fail (tvx_event_is_writable (event), nullptr);
  return tvx_event_writable_structure (event);
}

// A macro and not a function, so that the return inside it leaves the parser that uses it. It fits
// void functions only, and it expands to two statements, so it cannot be the unbraced body of an
// if. When a check fails the parser's out arguments are left as they were, so callers should
// initialise them.
#define CHECK_EVENT(event, expected)                                                       \
  g_return_if_fail (TVX_IS_EVENT (event));                                                 \
  g_return_if_fail (TVX_EVENT_TYPE (event) == (expected))

} // namespace

extern "C" {

namespace {

/* A nested event prints as its structure, or its type name when it has none. */
char *
event_value_serialize (const GValue *value) noexcept
{
  // g_value_get_boxed lends the pointer without adding a reference, so there is nothing to unref
  // here.
  auto *event = static_cast<TvxEvent *> (g_value_get_boxed (value));
  // A value of the event type may hold no event at all. The literal is duplicated because the
  // caller receives a string of its own in every case.
  if (!event)
    return g_strdup ("NULL");
  const TvxStructure *s = structure_of (event);
  return s ? tvx_structure_to_string (s) : g_strdup (tvx_event_type_get_name (event->type));
}

} // namespace

// Boxed values copy with ref and free with unref, so putting an event in a GValue shares it
// instead of duplicating it, and the event then counts as shared for the setters. The braces run
// once, while the type is being registered, so the serializer is in place before anyone can hold
// the type id; g_define_type_id is the local name the macro gives that id.
G_DEFINE_BOXED_TYPE_WITH_CODE (TvxEvent, tvx_event, tvx_event_ref, tvx_event_unref, {
  tvx::value_register (tvx::ValueTable{ g_define_type_id, nullptr, event_value_serialize, nullptr });
  tvx::register_object_value_table ();
})

GType
tvx_event_type_get_type (void)
{
  // A function-local static is initialised once even when several threads arrive together. That
  // matters because GObject refuses to register the same type name twice.
  static const GType type = event_types.register_enum ("TvxEventType");
  return type;
}

GType
tvx_event_type_flags_get_type (void)
{
  // Static because GObject keeps a pointer to such a table instead of copying it. The row with
  // null names ends the table.
  static const GFlagsValue values[] = {
    { TVX_EVENT_TYPE_UPSTREAM, "TVX_EVENT_TYPE_UPSTREAM", "upstream" },
    { TVX_EVENT_TYPE_DOWNSTREAM, "TVX_EVENT_TYPE_DOWNSTREAM", "downstream" },
    { TVX_EVENT_TYPE_SERIALIZED, "TVX_EVENT_TYPE_SERIALIZED", "serialized" },
    { TVX_EVENT_TYPE_STICKY, "TVX_EVENT_TYPE_STICKY", "sticky" },
    { TVX_EVENT_TYPE_STICKY_MULTI, "TVX_EVENT_TYPE_STICKY_MULTI", "sticky-multi" },
    { 0, nullptr, nullptr },
  };
  static const GType type = tvx::register_flags_type ("TvxEventTypeFlags", values);
  return type;
}

GType
tvx_qos_type_get_type (void)
{
  // The enum type behind the "type" field of qos events; tvx_event_new_qos stores its value under
  // this GType, so a printed event can show the nick.
  static const GEnumValue values[] = {
    { TVX_QOS_TYPE_OVERFLOW, "TVX_QOS_TYPE_OVERFLOW", "overflow" },
    { TVX_QOS_TYPE_UNDERFLOW, "TVX_QOS_TYPE_UNDERFLOW", "underflow" },
    { TVX_QOS_TYPE_THROTTLE, "TVX_QOS_TYPE_THROTTLE", "throttle" },
    { 0, nullptr, nullptr },
  };
  static const GType type = tvx::register_enum_type ("TvxQOSType", values);
  return type;
}

GType
tvx_gap_flags_get_type (void)
{
  // The end of the table is recognised by a null name, not by the value, which is why a named row
  // for TVX_GAP_FLAG_NONE can stand first.
  static const GFlagsValue values[] = {
    { TVX_GAP_FLAG_NONE, "TVX_GAP_FLAG_NONE", "none" },
    { TVX_GAP_FLAG_MISSING_DATA, "TVX_GAP_FLAG_MISSING_DATA", "missing-data" },
    { 0, nullptr, nullptr },
  };
  static const GType type = tvx::register_flags_type ("TvxGapFlags", values);
  return type;
}

const gchar *
tvx_event_type_get_name (TvxEventType type) noexcept
{
  // This name also becomes the name of the structure that make_structure builds, so editing a row
  // changes what printed events show and what name comparisons match.
  return event_types.name (type);
}

GQuark
tvx_event_type_to_quark (TvxEventType type) noexcept
{
  // The quark form of the same name. The tag and select-streams constructors use it to name a
  // structure they assemble without make_structure.
  return event_types.quark (type);
}

TvxEventTypeFlags
tvx_event_type_get_flags (TvxEventType type) noexcept
{
  // An event type packs its flags into the low TVX_EVENT_NUM_SHIFT bits and its number above them.
  // The mask keeps the low part: with a shift of 8, for example, (1 << 8) - 1 is 255 and the
  // number falls away.
  return (TvxEventTypeFlags) (type & ((1 << TVX_EVENT_NUM_SHIFT) - 1));
}

guint
tvx_event_type_to_sticky_ordering (TvxEventType type) noexcept
{
  // The cast to unsigned makes this a plain logical shift that drops the flag bits and leaves the
  // number. The sticky flag is not looked at, so types that are not sticky get an order too. For
  // the instant rate change the type's own number is ignored: if the segment's number were 70, the
  // result would be 71, and another type numbered 71 would tie with it.
  guint order = (guint) type >> TVX_EVENT_NUM_SHIFT;
  /* an instant rate change belongs to the segment it modifies: right after it */
  if (type == TVX_EVENT_INSTANT_RATE_CHANGE)
    order = ((guint) TVX_EVENT_SEGMENT >> TVX_EVENT_NUM_SHIFT) + 1;
  return order;
}

/**
 * tvx_event_ref:
 * Returns: (transfer full)
 */
TvxEvent *
tvx_event_ref (TvxEvent *event) noexcept
{
  return TVX_EVENT_CAST (tvx_mini_object_ref (TVX_MINI_OBJECT_CAST (event)));
}

void
tvx_event_unref (TvxEvent *event) noexcept
{
  // When this drops the last reference, the mini object code ends in event_free, and pointers
  // borrowed from the event's structure are no longer valid.
  tvx_mini_object_unref (TVX_MINI_OBJECT_CAST (event));
}

/**
 * tvx_event_copy:
 * Returns: (transfer full)
 */
TvxEvent *
tvx_event_copy (const TvxEvent *event) noexcept
{
  g_return_val_if_fail (TVX_IS_EVENT (event), nullptr);
  // Goes through the generic copy, which calls the event_copy registered in new_event. Use it to
  // get an event that can be changed when the one at hand is shared.
  return TVX_EVENT_CAST (tvx_mini_object_copy (TVX_MINI_OBJECT_CONST_CAST (event)));
}

/**
 * tvx_event_replace: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
gboolean
tvx_event_replace (TvxEvent **old_event, TvxEvent *new_event) noexcept
{
  // Treating the slot as a mini object slot relies on mini_object being the first member of
  // TvxEvent, so that both pointers have the same address. The same holds for take and steal
  // below.
  return tvx_mini_object_replace (reinterpret_cast<TvxMiniObject **> (old_event), TVX_MINI_OBJECT_CAST (new_event));
}

/**
 * tvx_event_take: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
gboolean
tvx_event_take (TvxEvent **old_event, TvxEvent *new_event) noexcept
{
  return tvx_mini_object_take (reinterpret_cast<TvxMiniObject **> (old_event), TVX_MINI_OBJECT_CAST (new_event));
}

/**
 * tvx_event_steal: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
TvxEvent *
tvx_event_steal (TvxEvent **old_event) noexcept
{
  return TVX_EVENT_CAST (tvx_mini_object_steal (reinterpret_cast<TvxMiniObject **> (old_event)));
}

/**
 * tvx_event_new_custom:
 * @structure: (transfer full) (nullable): the event's data
 * Returns: (transfer full): a new event of any type; nothing checks that the
 *     structure suits the type.
 */
TvxEvent *
tvx_event_new_custom (TvxEventType type, TvxStructure *structure) noexcept
{
  // The route for custom event types, and the same path the typed constructors take. With a null
  // structure the event has no data, and a later field lookup has nothing to find.
  return new_event (type, structure);
}

const TvxStructure *
tvx_event_get_structure (TvxEvent *event) noexcept
{
  g_return_val_if_fail (TVX_IS_EVENT (event), nullptr);
  // The structure still belongs to the event: do not free it, and do not use it after giving up
  // the event reference.
  return structure_of (event);
}

/**
 * tvx_event_writable_structure:
 * Returns: (transfer none)
 */
TvxStructure *
tvx_event_writable_structure (TvxEvent *event) noexcept
{
  g_return_val_if_fail (TVX_IS_EVENT (event), nullptr);
  // Others may be reading a shared event, so its structure is not given out for change. Copy the
  // event first in that case.
  g_return_val_if_fail (tvx_event_is_writable (event), nullptr);
  auto *impl = impl_of (event);
  // The reference count address is the same one that new_event passed to adopt. The type's quark
  // goes along so that the structure's name can match the event type.
  return impl->writable (&impl->mini_object.refcount, tvx_event_type_to_quark (event->type));
}

gboolean
tvx_event_has_name (TvxEvent *event, const gchar *name) noexcept
{
  g_return_val_if_fail (TVX_IS_EVENT (event), FALSE);
  g_return_val_if_fail (name != nullptr, FALSE);
  // The comparison concerns the structure's name, which need not be the type's name: a
  // sink-message event answers to the name its sender chose.
  return impl_of (event)->has_name (name);
}

gboolean
tvx_event_has_name_id (TvxEvent *event, GQuark name) noexcept
{
  g_return_val_if_fail (TVX_IS_EVENT (event), FALSE);
  const TvxStructure *s = structure_of (event);
  // An event without a structure matches no name, so a flush-start event gives FALSE even for the
  // quark of "flush-start".
  return s && tvx_structure_get_name_id (s) == name;
}

guint32
tvx_event_get_seqnum (TvxEvent *event) noexcept
{
  g_return_val_if_fail (TVX_IS_EVENT (event), 0);
  return event->seqnum;
}

void
tvx_event_set_seqnum (TvxEvent *event, guint32 seqnum) noexcept
{
  g_return_if_fail (TVX_IS_EVENT (event));
  // The number sits in the record itself, so a change would be seen by every holder of the event;
  // hence the demand for a sole owner.
  g_return_if_fail (tvx_event_is_writable (event));
  event->seqnum = seqnum;
}

gint64
tvx_event_get_running_time_offset (TvxEvent *event) noexcept
{
  g_return_val_if_fail (TVX_IS_EVENT (event), 0);
  return impl_of (event)->running_time_offset;
}

void
tvx_event_set_running_time_offset (TvxEvent *event, gint64 offset) noexcept
{
  g_return_if_fail (TVX_IS_EVENT (event));
  g_return_if_fail (tvx_event_is_writable (event));
  // Replaces the stored offset and does not add to it: code that wants to accumulate must read the
  // old one first. It starts at 0, travels with copies, and is applied by tvx_event_parse_qos at
  // reading time, not here.
  impl_of (event)->running_time_offset = offset;
}

/* ---- flushing ---- */

TvxEvent *
tvx_event_new_flush_start (void) noexcept
{
  // There is nothing to tell beyond the type, so no structure is made and no parser exists.
  return new_event (TVX_EVENT_FLUSH_START, nullptr);
}

TvxEvent *
tvx_event_new_flush_stop (gboolean reset_time) noexcept
{
  // A gboolean is an int, which is what a variadic call passes and what G_TYPE_BOOLEAN expects, so
  // no cast is needed.
  return new_event (TVX_EVENT_FLUSH_STOP,
                    make_structure (TVX_EVENT_FLUSH_STOP, "reset-time", G_TYPE_BOOLEAN, reset_time, nullptr));
}

/**
 * tvx_event_parse_flush_stop:
 * @reset_time: (out) (optional)
 */
void
tvx_event_parse_flush_stop (TvxEvent *event, gboolean *reset_time) noexcept
{
  // An event built through tvx_event_new_custom may lack the field; it then reads as FALSE,
  // meaning no reset of time.
  CHECK_EVENT (event, TVX_EVENT_FLUSH_STOP);
  if (reset_time)
    *reset_time = tvx::field_boolean (structure_of (event), "reset-time", FALSE);
}

/* ---- stream start ---- */

TvxEvent *
tvx_event_new_stream_start (const gchar *stream_id) noexcept
{
  g_return_val_if_fail (stream_id != nullptr, nullptr);
  // The flags are stored from the start, with the empty set as their value, whereas the group id
  // and the stream are added later by setters. A missing group id is thus a normal state that
  // readers must handle.
  return new_event (TVX_EVENT_STREAM_START,
                    make_structure (TVX_EVENT_STREAM_START, "stream-id", G_TYPE_STRING, stream_id, "flags",
                                    TVX_TYPE_STREAM_FLAGS, TVX_STREAM_FLAG_NONE, nullptr));
}

/**
 * tvx_event_parse_stream_start:
 * @stream_id: (out) (optional) (transfer none)
 */
void
tvx_event_parse_stream_start (TvxEvent *event, const gchar **stream_id) noexcept
{
  CHECK_EVENT (event, TVX_EVENT_STREAM_START);
  // The string lives inside the event's structure. Duplicate it to keep it beyond the event or
  // beyond a change of this field.
  if (stream_id)
    *stream_id = tvx::field_string (structure_of (event), "stream-id");
}

/**
 * tvx_event_set_stream:
 * @stream: (nullable)
 */
void
tvx_event_set_stream (TvxEvent *event, TvxStream *stream) noexcept
{
  // Null is accepted and stored as an empty object field, after which tvx_event_parse_stream
  // reports null.
  g_return_if_fail (stream == nullptr || TVX_IS_STREAM (stream));
  TvxStructure *s = writable_of (event, TVX_EVENT_STREAM_START);
  if (s)
    tvx_structure_set (s, "stream", TVX_TYPE_STREAM, stream, nullptr);
}

/**
 * tvx_event_parse_stream:
 * @stream: (out) (optional) (transfer full)
 */
void
tvx_event_parse_stream (TvxEvent *event, TvxStream **stream) noexcept
{
  CHECK_EVENT (event, TVX_EVENT_STREAM_START);
  if (stream) {
    // The lookup lends the object, so a reference is added for the caller, who must unref it. An
    // absent or empty field gives null.
    auto *found = static_cast<TvxStream *> (tvx::field_object (structure_of (event), "stream", TVX_TYPE_STREAM));
    *stream = found ? TVX_STREAM (g_object_ref (found)) : nullptr;
  }
}

void
tvx_event_set_stream_flags (TvxEvent *event, TvxStreamFlags flags) noexcept
{
  // Overwrites the "flags" field the constructor wrote; to add one flag, parse the present set and
  // combine it first.
  TvxStructure *s = writable_of (event, TVX_EVENT_STREAM_START);
  if (s)
    tvx_structure_set (s, "flags", TVX_TYPE_STREAM_FLAGS, flags, nullptr);
}

/**
 * tvx_event_parse_stream_flags:
 * @flags: (out) (optional)
 */
void
tvx_event_parse_stream_flags (TvxEvent *event, TvxStreamFlags *flags) noexcept
{
  CHECK_EVENT (event, TVX_EVENT_STREAM_START);
  if (flags)
    *flags = (TvxStreamFlags) tvx::field_flags (structure_of (event), "flags", TVX_STREAM_FLAG_NONE);
}

void
tvx_event_set_group_id (TvxEvent *event, guint group_id) noexcept
{
  // Any value may be stored, 0 included, because the parser reports presence separately from the
  // value.
  TvxStructure *s = writable_of (event, TVX_EVENT_STREAM_START);
  if (s)
    tvx_structure_set (s, "group-id", G_TYPE_UINT, group_id, nullptr);
}

/**
 * tvx_event_parse_group_id:
 * @group_id: (out) (optional)
 */
gboolean
tvx_event_parse_group_id (TvxEvent *event, guint *group_id) noexcept
{
  // The checks are written out because CHECK_EVENT returns nothing, while this function has to
  // return FALSE.
  g_return_val_if_fail (TVX_IS_EVENT (event), FALSE);
  g_return_val_if_fail (TVX_EVENT_TYPE (event) == TVX_EVENT_STREAM_START, FALSE);
  // The raw field is looked up instead of a read with a default, so that a group id of 0 can be
  // told from no group id. After tvx_event_set_group_id with 0 the result is TRUE and 0; on a new
  // stream-start event it is FALSE and group_id keeps its old content.
  const GValue *v = tvx::field (structure_of (event), "group-id");
  if (!v || !G_VALUE_HOLDS_UINT (v))
    return FALSE;
  if (group_id)
    *group_id = g_value_get_uint (v);
  return TRUE;
}

/* ---- caps ---- */

TvxEvent *
tvx_event_new_caps (TvxCaps *caps) noexcept
{
  // This tests that the pointer is a caps object at all; what the caps contain is not judged.
  g_return_val_if_fail (TVX_IS_CAPS (caps), nullptr);
  /* caps that are not fixed are a fault of the sender; they pass so that checks can see them */
  return new_event (TVX_EVENT_CAPS, make_structure (TVX_EVENT_CAPS, "caps", TVX_TYPE_CAPS, caps, nullptr));
}

/**
 * tvx_event_parse_caps:
 * @caps: (out) (optional) (transfer none)
 */
void
tvx_event_parse_caps (TvxEvent *event, TvxCaps **caps) noexcept
{
  CHECK_EVENT (event, TVX_EVENT_CAPS);
  // The caps are lent, not referenced: take a reference before the event goes if they are needed
  // longer.
  if (caps)
    *caps = static_cast<TvxCaps *> (tvx::field_boxed (structure_of (event), "caps", TVX_TYPE_CAPS));
}

/* ---- segment ---- */

TvxEvent *
tvx_event_new_segment (const TvxSegment *segment) noexcept
{
  g_return_val_if_fail (segment != nullptr, nullptr);
  /* a segment with a bad rate or format is a fault of the sender; it passes for checks to see */
  return new_event (TVX_EVENT_SEGMENT,
                    make_structure (TVX_EVENT_SEGMENT, "segment", TVX_TYPE_SEGMENT, segment, nullptr));
}

/**
 * tvx_event_parse_segment:
 * @segment: (out) (optional) (transfer none)
 */
void
tvx_event_parse_segment (TvxEvent *event, const TvxSegment **segment) noexcept
{
  // The pointer leads into the event's own data. Use tvx_event_copy_segment when the segment must
  // outlive the event.
  CHECK_EVENT (event, TVX_EVENT_SEGMENT);
  if (segment)
    *segment = static_cast<const TvxSegment *> (tvx::field_boxed (structure_of (event), "segment", TVX_TYPE_SEGMENT));
}

void
tvx_event_copy_segment (TvxEvent *event, TvxSegment *segment) noexcept
{
  CHECK_EVENT (event, TVX_EVENT_SEGMENT);
  g_return_if_fail (segment != nullptr);
  auto *found = static_cast<const TvxSegment *> (tvx::field_boxed (structure_of (event), "segment", TVX_TYPE_SEGMENT));
  // When the event carries no segment the caller's struct is left untouched, so initialise it
  // before the call if that case can occur.
  if (found)
    tvx_segment_copy_into (found, segment);
}

/* ---- stream collection ---- */

TvxEvent *
tvx_event_new_stream_collection (TvxStreamCollection *collection) noexcept
{
  g_return_val_if_fail (TVX_IS_STREAM_COLLECTION (collection), nullptr);
  return new_event (TVX_EVENT_STREAM_COLLECTION,
                    make_structure (TVX_EVENT_STREAM_COLLECTION, "collection", TVX_TYPE_STREAM_COLLECTION,
                                    collection, nullptr));
}

/**
 * tvx_event_parse_stream_collection:
 * @collection: (out) (optional) (transfer full)
 */
void
tvx_event_parse_stream_collection (TvxEvent *event, TvxStreamCollection **collection) noexcept
{
  CHECK_EVENT (event, TVX_EVENT_STREAM_COLLECTION);
  // Unlike caps and segments, the collection comes with a reference of its own, which the caller
  // must drop.
  if (collection) {
    auto *found = static_cast<TvxStreamCollection *> (
        tvx::field_object (structure_of (event), "collection", TVX_TYPE_STREAM_COLLECTION));
    *collection = found ? TVX_STREAM_COLLECTION (g_object_ref (found)) : nullptr;
  }
}

/* ---- tags ---- */

/**
 * tvx_event_new_tag:
 * @taglist: (transfer full)
 */
TvxEvent *
tvx_event_new_tag (TvxTagList *taglist) noexcept
{
  g_return_val_if_fail (TVX_IS_TAG_LIST (taglist), nullptr);
  // The list is put in by hand because it is handed over: g_value_take_boxed moves the caller's
  // reference into the value, where setting it would add a second one and leave the first without
  // an owner.
  GValue v = G_VALUE_INIT;
  g_value_init (&v, TVX_TYPE_TAG_LIST);
  g_value_take_boxed (&v, taglist);
  TvxStructure *s = tvx_structure_new_id_empty (tvx_event_type_to_quark (TVX_EVENT_TAG));
  // The value's content moves into the structure, so v must not be unset afterwards; that would
  // free the list the event now holds.
  tvx_structure_take_value (s, "taglist", &v);
  return new_event (TVX_EVENT_TAG, s);
}

/**
 * tvx_event_parse_tag:
 * @taglist: (out) (optional) (transfer none)
 */
void
tvx_event_parse_tag (TvxEvent *event, TvxTagList **taglist) noexcept
{
  CHECK_EVENT (event, TVX_EVENT_TAG);
  // Borrowed, although the constructor took ownership: the list stays with the event.
  if (taglist)
    *taglist = static_cast<TvxTagList *> (tvx::field_boxed (structure_of (event), "taglist", TVX_TYPE_TAG_LIST));
}

/* ---- buffer size ---- */

TvxEvent *
tvx_event_new_buffer_size (TvxFormat format, gint64 minsize, gint64 maxsize, gboolean async) noexcept
{
  // Both sizes are stored as signed 64-bit fields, and the parameters already have that width, as
  // the variadic call requires. No check relates minsize to maxsize.
  return new_event (TVX_EVENT_BUFFERSIZE,
                    make_structure (TVX_EVENT_BUFFERSIZE, "format", tvx::format_type (), format, "minsize",
                                    G_TYPE_INT64, minsize, "maxsize", G_TYPE_INT64, maxsize, "async",
                                    G_TYPE_BOOLEAN, async, nullptr));
}

/**
 * tvx_event_parse_buffer_size:
 * @format: (out) (optional)
 * @minsize: (out) (optional)
 * @maxsize: (out) (optional)
 * @async: (out) (optional)
 */
void
tvx_event_parse_buffer_size (TvxEvent *event, TvxFormat *format, gint64 *minsize, gint64 *maxsize,
                             gboolean *async) noexcept
{
  // Out arguments may be null one by one, so a caller can ask for a single field. A missing size
  // reads as -1, which keeps it apart from a real size of 0.
  CHECK_EVENT (event, TVX_EVENT_BUFFERSIZE);
  const TvxStructure *s = structure_of (event);
  if (format)
    *format = (TvxFormat) tvx::field_enum (s, "format", TVX_FORMAT_UNDEFINED);
  if (minsize)
    *minsize = tvx::field_int64 (s, "minsize", -1);
  if (maxsize)
    *maxsize = tvx::field_int64 (s, "maxsize", -1);
  if (async)
    *async = tvx::field_boolean (s, "async", FALSE);
}

/* ---- sink message ---- */

/**
 * tvx_event_new_sink_message:
 * @msg: (transfer full)
 */
TvxEvent *
tvx_event_new_sink_message (const gchar *name, TvxMessage *msg) noexcept
{
  g_return_val_if_fail (name != nullptr, nullptr);
  g_return_val_if_fail (TVX_IS_MESSAGE (msg), nullptr);
  // The message is moved in, as with tags: the value takes over the caller's reference and the
  // structure then takes over the value.
  GValue v = G_VALUE_INIT;
  g_value_init (&v, TVX_TYPE_MESSAGE);
  g_value_take_boxed (&v, msg);
  // The structure is named after the caller's name and not after the event type, so that a
  // receiver can pick out its own messages with tvx_event_has_name.
  TvxStructure *s = tvx_structure_new_empty (name);
  tvx_structure_take_value (s, "message", &v);
  return new_event (TVX_EVENT_SINK_MESSAGE, s);
}

/**
 * tvx_event_parse_sink_message:
 * @msg: (out) (optional) (transfer full)
 */
void
tvx_event_parse_sink_message (TvxEvent *event, TvxMessage **msg) noexcept
{
  CHECK_EVENT (event, TVX_EVENT_SINK_MESSAGE);
  if (msg) {
    // The lookup lends the message; the added reference belongs to the caller and keeps the
    // message alive after the event is gone.
    auto *found = static_cast<TvxMessage *> (tvx::field_boxed (structure_of (event), "message", TVX_TYPE_MESSAGE));
    *msg = found ? tvx_message_ref (found) : nullptr;
  }
}

/* ---- stream group done, eos ---- */

TvxEvent *
tvx_event_new_stream_group_done (guint group_id) noexcept
{
  return new_event (TVX_EVENT_STREAM_GROUP_DONE,
                    make_structure (TVX_EVENT_STREAM_GROUP_DONE, "group-id", G_TYPE_UINT, group_id, nullptr));
}

/**
 * tvx_event_parse_stream_group_done:
 * @group_id: (out) (optional)
 */
void
tvx_event_parse_stream_group_done (TvxEvent *event, guint *group_id) noexcept
{
  CHECK_EVENT (event, TVX_EVENT_STREAM_GROUP_DONE);
  // A missing field reads as 0 here, which cannot be told from a real group id of 0;
  // tvx_event_parse_group_id makes that distinction for stream-start events.
  if (group_id)
    *group_id = tvx::field_uint (structure_of (event), "group-id", 0);
}

TvxEvent *
tvx_event_new_eos (void) noexcept
{
  return new_event (TVX_EVENT_EOS, nullptr);
}

/* ---- toc ---- */

TvxEvent *
tvx_event_new_toc (const TvxStructure *toc, gboolean updated) noexcept
{
  // The contents are passed as an opaque structure nested in the event's own one, and nothing
  // checks which fields it has.
  g_return_val_if_fail (toc != nullptr, nullptr);
  return new_event (TVX_EVENT_TOC, make_structure (TVX_EVENT_TOC, "toc", TVX_TYPE_STRUCTURE, toc, "updated",
                                                   G_TYPE_BOOLEAN, updated, nullptr));
}

/**
 * tvx_event_parse_toc:
 * @toc: (out) (optional) (transfer full)
 * @updated: (out) (optional)
 */
void
tvx_event_parse_toc (TvxEvent *event, TvxStructure **toc, gboolean *updated) noexcept
{
  CHECK_EVENT (event, TVX_EVENT_TOC);
  const TvxStructure *s = structure_of (event);
  // The caller gets a full copy that can be changed freely and must be freed; the nested structure
  // in the event is not affected.
  if (toc) {
    auto *found = static_cast<const TvxStructure *> (tvx::field_boxed (s, "toc", TVX_TYPE_STRUCTURE));
    *toc = found ? tvx_structure_copy (found) : nullptr;
  }
  if (updated)
    *updated = tvx::field_boolean (s, "updated", FALSE);
}

/* ---- protection ---- */

TvxEvent *
tvx_event_new_protection (const gchar *system_id, TvxBuffer *data, const gchar *origin) noexcept
{
  g_return_val_if_fail (system_id != nullptr, nullptr);
  g_return_val_if_fail (TVX_IS_BUFFER (data), nullptr);
  TvxStructure *s = make_structure (TVX_EVENT_PROTECTION, "data", TVX_TYPE_BUFFER, data, "system-id",
                                    G_TYPE_STRING, system_id, nullptr);
  // An unknown origin is left out altogether instead of being stored as an empty field, so the
  // printed event shows it only when it was given.
  if (origin)
    tvx_structure_set (s, "origin", G_TYPE_STRING, origin, nullptr);
  return new_event (TVX_EVENT_PROTECTION, s);
}

/**
 * tvx_event_parse_protection:
 * @system_id: (out) (optional) (transfer none)
 * @data: (out) (optional) (transfer none)
 * @origin: (out) (optional) (transfer none)
 */
void
tvx_event_parse_protection (TvxEvent *event, const gchar **system_id, TvxBuffer **data, const gchar **origin) noexcept
{
  // The three results all point into the event, so they share its lifetime; nothing is to be
  // freed.
  CHECK_EVENT (event, TVX_EVENT_PROTECTION);
  const TvxStructure *s = structure_of (event);
  if (system_id)
    *system_id = tvx::field_string (s, "system-id");
  if (data)
    *data = static_cast<TvxBuffer *> (tvx::field_boxed (s, "data", TVX_TYPE_BUFFER));
  if (origin)
    *origin = tvx::field_string (s, "origin");
}

/* ---- segment done, gap ---- */

TvxEvent *
tvx_event_new_segment_done (TvxFormat format, gint64 position) noexcept
{
  return new_event (TVX_EVENT_SEGMENT_DONE,
                    make_structure (TVX_EVENT_SEGMENT_DONE, "format", tvx::format_type (), format, "position",
                                    G_TYPE_INT64, position, nullptr));
}

/**
 * tvx_event_parse_segment_done:
 * @format: (out) (optional)
 * @position: (out) (optional)
 */
void
tvx_event_parse_segment_done (TvxEvent *event, TvxFormat *format, gint64 *position) noexcept
{
  CHECK_EVENT (event, TVX_EVENT_SEGMENT_DONE);
  const TvxStructure *s = structure_of (event);
  if (format)
    *format = (TvxFormat) tvx::field_enum (s, "format", TVX_FORMAT_UNDEFINED);
  // The fallback of -1 marks an unknown position, since 0 is a valid one.
  if (position)
    *position = tvx::field_int64 (s, "position", -1);
}

TvxEvent *
tvx_event_new_gap (TvxClockTime timestamp, TvxClockTime duration) noexcept
{
  /* an invalid timestamp is a fault of the sender; it is let through for checkers to see */
  return new_event (TVX_EVENT_GAP, make_structure (TVX_EVENT_GAP, "timestamp", G_TYPE_UINT64, timestamp,
                                                   "duration", G_TYPE_UINT64, duration, nullptr));
}

/**
 * tvx_event_parse_gap:
 * @duration: (out) (optional)
 * @timestamp: (out) (optional)
 */
void
tvx_event_parse_gap (TvxEvent *event, TvxClockTime *timestamp, TvxClockTime *duration) noexcept
{
  // A missing time or duration reads as TVX_CLOCK_TIME_NONE and not as 0, because 0 would be a
  // real time at the very start.
  CHECK_EVENT (event, TVX_EVENT_GAP);
  const TvxStructure *s = structure_of (event);
  if (timestamp)
    *timestamp = tvx::field_uint64 (s, "timestamp", TVX_CLOCK_TIME_NONE);
  if (duration)
    *duration = tvx::field_uint64 (s, "duration", TVX_CLOCK_TIME_NONE);
}

void
tvx_event_set_gap_flags (TvxEvent *event, TvxGapFlags flags) noexcept
{
  // The flags are an optional extra: tvx_event_new_gap does not write the field, and an event
  // without it parses as TVX_GAP_FLAG_NONE.
  TvxStructure *s = writable_of (event, TVX_EVENT_GAP);
  if (s)
    tvx_structure_set (s, "gap-flags", TVX_TYPE_GAP_FLAGS, flags, nullptr);
}

/**
 * tvx_event_parse_gap_flags:
 * @flags: (out) (optional)
 */
void
tvx_event_parse_gap_flags (TvxEvent *event, TvxGapFlags *flags) noexcept
{
  CHECK_EVENT (event, TVX_EVENT_GAP);
  if (flags)
    *flags = (TvxGapFlags) tvx::field_flags (structure_of (event), "gap-flags", TVX_GAP_FLAG_NONE);
}

/* ---- instant rate change ---- */

TvxEvent *
tvx_event_new_instant_rate_change (gdouble rate_multiplier, TvxSegmentFlags new_flags) noexcept
{
  // A multiplier of zero would stop playback, not change its speed, and is refused. Negative
  // values pass this check.
  g_return_val_if_fail (rate_multiplier != 0.0, nullptr);
  return new_event (TVX_EVENT_INSTANT_RATE_CHANGE,
                    make_structure (TVX_EVENT_INSTANT_RATE_CHANGE, "rate", G_TYPE_DOUBLE, rate_multiplier,
                                    "flags", tvx::segment_flags_type (), new_flags, nullptr));
}

/**
 * tvx_event_parse_instant_rate_change:
 * @rate_multiplier: (out) (optional)
 * @new_flags: (out) (optional)
 */
void
tvx_event_parse_instant_rate_change (TvxEvent *event, gdouble *rate_multiplier, TvxSegmentFlags *new_flags) noexcept
{
  // Without a "rate" field the result is 1.0, the multiplier that changes nothing.
  CHECK_EVENT (event, TVX_EVENT_INSTANT_RATE_CHANGE);
  const TvxStructure *s = structure_of (event);
  if (rate_multiplier)
    *rate_multiplier = tvx::field_double (s, "rate", 1.0);
  if (new_flags)
    *new_flags = (TvxSegmentFlags) tvx::field_flags (s, "flags", TVX_SEGMENT_FLAG_NONE);
}

/* ---- qos ---- */

TvxEvent *
tvx_event_new_qos (TvxQOSType type, gdouble proportion, TvxClockTimeDiff diff, TvxClockTime timestamp) noexcept
{
  // The timestamp is stored as given. Any running time offset is added on parsing, so the printed
  // structure shows the unshifted value.
  return new_event (TVX_EVENT_QOS, make_structure (TVX_EVENT_QOS, "type", TVX_TYPE_QOS_TYPE, type, "proportion",
                                                   G_TYPE_DOUBLE, proportion, "diff", G_TYPE_INT64, diff,
                                                   "timestamp", G_TYPE_UINT64, timestamp, nullptr));
}

/**
 * tvx_event_parse_qos:
 * @type: (out) (optional)
 * @proportion: (out) (optional)
 * @diff: (out) (optional)
 * @timestamp: (out) (optional)
 */
void
tvx_event_parse_qos (TvxEvent *event, TvxQOSType *type, gdouble *proportion, TvxClockTimeDiff *diff,
                     TvxClockTime *timestamp) noexcept
{
  CHECK_EVENT (event, TVX_EVENT_QOS);
  const TvxStructure *s = structure_of (event);
  if (type)
    *type = (TvxQOSType) tvx::field_enum (s, "type", TVX_QOS_TYPE_OVERFLOW);
  if (proportion)
    *proportion = tvx::field_double (s, "proportion", 1.0);
  if (diff)
    *diff = tvx::field_int64 (s, "diff", 0);
  // The structure is not altered, so parsing again gives the same result instead of shifting
  // twice. The diff above is a difference of times and is left unshifted.
  if (timestamp) {
    /* the running-time offset of the event shifts the time it refers to */
    TvxClockTime ts = tvx::field_uint64 (s, "timestamp", TVX_CLOCK_TIME_NONE);
    gint64 offset = impl_of (event)->running_time_offset;
    // TVX_CLOCK_TIME_NONE has to pass through unchanged; adding an offset to it would turn "no
    // time" into what looks like a real one.
    if (TVX_CLOCK_TIME_IS_VALID (ts) && offset != 0) {
      // Clock times are unsigned, so a result below zero would wrap to a huge time; it is held at
      // 0 instead. With ts 1000 and offset -300, 300 <= 1000 and the result is 700; with offset
      // -1500, 1500 > 1000 and the result is 0. The negation is evaluated for negative offsets
      // only.
      if (offset > 0 || (TvxClockTime) (-offset) <= ts)
        ts = (TvxClockTime) ((gint64) ts + offset);
      else
        ts = 0;
    }
    *timestamp = ts;
  }
}

/* ---- seek ---- */

TvxEvent *
tvx_event_new_seek (gdouble rate, TvxFormat format, TvxSeekFlags flags, TvxSeekType start_type, gint64 start,
                    TvxSeekType stop_type, gint64 stop) noexcept
{
  // Zero is refused, while a negative rate passes, so receivers must be ready for both signs.
  g_return_val_if_fail (rate != 0.0, nullptr);
  return new_event (TVX_EVENT_SEEK,
                    make_structure (TVX_EVENT_SEEK, "rate", G_TYPE_DOUBLE, rate, "format", tvx::format_type (),
                                    format, "flags", tvx::seek_flags_type (), flags, "start-type",
                                    tvx::seek_type_type (), start_type, "start", G_TYPE_INT64, start,
                                    "stop-type", tvx::seek_type_type (), stop_type, "stop", G_TYPE_INT64, stop,
                                    nullptr));
}

/**
 * tvx_event_parse_seek:
 * @rate: (out) (optional)
 * @format: (out) (optional)
 * @flags: (out) (optional)
 * @start_type: (out) (optional)
 * @start: (out) (optional)
 * @stop_type: (out) (optional)
 * @stop: (out) (optional)
 */
void
tvx_event_parse_seek (TvxEvent *event, gdouble *rate, TvxFormat *format, TvxSeekFlags *flags,
                      TvxSeekType *start_type, gint64 *start, TvxSeekType *stop_type, gint64 *stop) noexcept
{
  // For missing fields the fallbacks describe a seek that moves nothing: rate 1.0, no flags, and
  // TVX_SEEK_TYPE_NONE at both ends, with -1 as the positions.
  CHECK_EVENT (event, TVX_EVENT_SEEK);
  const TvxStructure *s = structure_of (event);
  if (rate)
    *rate = tvx::field_double (s, "rate", 1.0);
  if (format)
    *format = (TvxFormat) tvx::field_enum (s, "format", TVX_FORMAT_UNDEFINED);
  if (flags)
    *flags = (TvxSeekFlags) tvx::field_flags (s, "flags", TVX_SEEK_FLAG_NONE);
  if (start_type)
    *start_type = (TvxSeekType) tvx::field_enum (s, "start-type", TVX_SEEK_TYPE_NONE);
  if (start)
    *start = tvx::field_int64 (s, "start", -1);
  if (stop_type)
    *stop_type = (TvxSeekType) tvx::field_enum (s, "stop-type", TVX_SEEK_TYPE_NONE);
  if (stop)
    *stop = tvx::field_int64 (s, "stop", -1);
}

void
tvx_event_set_seek_trickmode_interval (TvxEvent *event, TvxClockTime interval) noexcept
{
  // The interval is not among the constructor's arguments, so it has to be set after creation and
  // before the event is shared.
  TvxStructure *s = writable_of (event, TVX_EVENT_SEEK);
  if (s)
    tvx_structure_set (s, "trickmode-interval", G_TYPE_UINT64, interval, nullptr);
}

/**
 * tvx_event_parse_seek_trickmode_interval:
 * @interval: (out) (optional)
 */
void
tvx_event_parse_seek_trickmode_interval (TvxEvent *event, TvxClockTime *interval) noexcept
{
  CHECK_EVENT (event, TVX_EVENT_SEEK);
  // An event on which no interval was set reads as 0, the same as one set to 0.
  if (interval)
    *interval = tvx::field_uint64 (structure_of (event), "trickmode-interval", 0);
}

/* ---- navigation, latency, step, reconfigure ---- */

/**
 * tvx_event_new_navigation:
 * @structure: (transfer full)
 */
TvxEvent *
tvx_event_new_navigation (TvxStructure *structure) noexcept
{
  // The structure is the whole content of a navigation event, so an event without one is refused.
  // It is adopted as it stands, and readers get at it through tvx_event_get_structure.
  g_return_val_if_fail (structure != nullptr, nullptr);
  return new_event (TVX_EVENT_NAVIGATION, structure);
}

TvxEvent *
tvx_event_new_latency (TvxClockTime latency) noexcept
{
  return new_event (TVX_EVENT_LATENCY,
                    make_structure (TVX_EVENT_LATENCY, "latency", G_TYPE_UINT64, latency, nullptr));
}

/**
 * tvx_event_parse_latency:
 * @latency: (out) (optional)
 */
void
tvx_event_parse_latency (TvxEvent *event, TvxClockTime *latency) noexcept
{
  CHECK_EVENT (event, TVX_EVENT_LATENCY);
  // A missing latency counts as 0 and not as TVX_CLOCK_TIME_NONE, so the result can be used in a
  // sum directly.
  if (latency)
    *latency = tvx::field_uint64 (structure_of (event), "latency", 0);
}

TvxEvent *
tvx_event_new_step (TvxFormat format, guint64 amount, gdouble rate, gboolean flush, gboolean intermediate) noexcept
{
  // Stricter than the seek check: negative rates are refused along with zero, and so is NaN, for
  // which the comparison is false.
  g_return_val_if_fail (rate > 0.0, nullptr);
  return new_event (TVX_EVENT_STEP, make_structure (TVX_EVENT_STEP, "format", tvx::format_type (), format,
                                                    "amount", G_TYPE_UINT64, amount, "rate", G_TYPE_DOUBLE, rate,
                                                    "flush", G_TYPE_BOOLEAN, flush, "intermediate",
                                                    G_TYPE_BOOLEAN, intermediate, nullptr));
}

/**
 * tvx_event_parse_step:
 * @format: (out) (optional)
 * @amount: (out) (optional)
 * @rate: (out) (optional)
 * @flush: (out) (optional)
 * @intermediate: (out) (optional)
 */
void
tvx_event_parse_step (TvxEvent *event, TvxFormat *format, guint64 *amount, gdouble *rate, gboolean *flush,
                      gboolean *intermediate) noexcept
{
  // The fallbacks add up to a step of nothing: amount 0 in an undefined format at normal rate,
  // without flush.
  CHECK_EVENT (event, TVX_EVENT_STEP);
  const TvxStructure *s = structure_of (event);
  if (format)
    *format = (TvxFormat) tvx::field_enum (s, "format", TVX_FORMAT_UNDEFINED);
  if (amount)
    *amount = tvx::field_uint64 (s, "amount", 0);
  if (rate)
    *rate = tvx::field_double (s, "rate", 1.0);
  if (flush)
    *flush = tvx::field_boolean (s, "flush", FALSE);
  if (intermediate)
    *intermediate = tvx::field_boolean (s, "intermediate", FALSE);
}

TvxEvent *
tvx_event_new_reconfigure (void) noexcept
{
  return new_event (TVX_EVENT_RECONFIGURE, nullptr);
}

/* ---- toc select, select streams, instant rate sync ---- */

TvxEvent *
tvx_event_new_toc_select (const gchar *uid) noexcept
{
  g_return_val_if_fail (uid != nullptr, nullptr);
  return new_event (TVX_EVENT_TOC_SELECT, make_structure (TVX_EVENT_TOC_SELECT, "uid", G_TYPE_STRING, uid, nullptr));
}

/**
 * tvx_event_parse_toc_select:
 * @uid: (out) (optional) (transfer full)
 */
void
tvx_event_parse_toc_select (TvxEvent *event, gchar **uid) noexcept
{
  CHECK_EVENT (event, TVX_EVENT_TOC_SELECT);
  // Here the caller owns the string and frees it with g_free, unlike the borrowed stream id.
  // g_strdup turns null into null, so a missing field needs no test.
  if (uid)
    *uid = g_strdup (tvx::field_string (structure_of (event), "uid"));
}

/**
 * tvx_event_new_select_streams:
 * @streams: (transfer none) (element-type utf8)
 */
TvxEvent *
tvx_event_new_select_streams (GList *streams) noexcept
{
  // The ids become a list value with one string item per entry, which is why make_structure with
  // its fixed triples is not used. A null GList is a valid empty list and leaves an empty
  // "streams" field.
  GValue list = G_VALUE_INIT;
  g_value_init (&list, TVX_TYPE_LIST);
  for (GList *l = streams; l; l = l->next) {
    GValue item = G_VALUE_INIT;
    g_value_init (&item, G_TYPE_STRING);
    // Copies the string, so the caller keeps both its list and the strings in it.
    g_value_set_string (&item, static_cast<const char *> (l->data));
    // The item's content moves into the list, so it must not be unset here; each round starts from
    // a newly initialised value.
    tvx_value_list_append_and_take_value (&list, &item);
  }
  TvxStructure *s = tvx_structure_new_id_empty (tvx_event_type_to_quark (TVX_EVENT_SELECT_STREAMS));
  tvx_structure_take_value (s, "streams", &list);
  return new_event (TVX_EVENT_SELECT_STREAMS, s);
}

/**
 * tvx_event_parse_select_streams:
 * @streams: (out) (transfer full) (element-type utf8)
 */
void
tvx_event_parse_select_streams (TvxEvent *event, GList **streams) noexcept
{
  CHECK_EVENT (event, TVX_EVENT_SELECT_STREAMS);
  // With no place to put the result there is nothing to do. Otherwise it is set to null first, so
  // the early returns below all leave a valid empty list.
  if (!streams)
    return;
  *streams = nullptr;
  const GValue *list = tvx::field (structure_of (event), "streams");
  if (!list)
    return;
  // Text with one id yields a plain string field instead of a list, so it is turned into a list of
  // one element.
  if (G_VALUE_HOLDS_STRING (list)) {
    /* a single id read from text */
    *streams = g_list_append (nullptr, g_value_dup_string (list));
    return;
  }
  // Both container kinds are accepted, since a structure built or written by others may use an
  // array where the constructor uses a list. Any other field type counts as no streams.
  if (!TVX_VALUE_HOLDS_LIST (list) && !TVX_VALUE_HOLDS_ARRAY (list))
    return;
  bool is_list = TVX_VALUE_HOLDS_LIST (list);
  guint n = is_list ? tvx_value_list_get_size (list) : tvx_value_array_get_size (list);
  // Each id is put at the front, which takes constant time, and one reversal at the end restores
  // the order; appending would walk the list every time. Ids a, b, c build up as c, b, a and come
  // out as a, b, c.
  for (guint i = 0; i < n; i++) {
    const GValue *item = is_list ? tvx_value_list_get_value (list, i) : tvx_value_array_get_value (list, i);
    // Items that are not strings are skipped, so the result can be shorter than n. The strings are
    // duplicated: the caller frees them together with the list.
    if (G_VALUE_HOLDS_STRING (item))
      *streams = g_list_prepend (*streams, g_value_dup_string (item));
  }
  *streams = g_list_reverse (*streams);
}

TvxEvent *
tvx_event_new_instant_rate_sync_time (gdouble rate_multiplier, TvxClockTime running_time,
                                      TvxClockTime upstream_running_time) noexcept
{
  // The same rule as in tvx_event_new_instant_rate_change, whose multiplier is repeated here under
  // the same field name. The two running times are not checked.
  g_return_val_if_fail (rate_multiplier != 0.0, nullptr);
  return new_event (TVX_EVENT_INSTANT_RATE_SYNC_TIME,
                    make_structure (TVX_EVENT_INSTANT_RATE_SYNC_TIME, "rate", G_TYPE_DOUBLE, rate_multiplier,
                                    "running-time", G_TYPE_UINT64, running_time, "upstream-running-time",
                                    G_TYPE_UINT64, upstream_running_time, nullptr));
}

/**
 * tvx_event_parse_instant_rate_sync_time:
 * @rate_multiplier: (out) (optional)
 * @running_time: (out) (optional)
 * @upstream_running_time: (out) (optional)
 */
void
tvx_event_parse_instant_rate_sync_time (TvxEvent *event, gdouble *rate_multiplier, TvxClockTime *running_time,
                                        TvxClockTime *upstream_running_time) noexcept
{
  // Missing times read as TVX_CLOCK_TIME_NONE, so test them for validity before calculating with
  // them; a missing rate reads as the neutral 1.0.
  CHECK_EVENT (event, TVX_EVENT_INSTANT_RATE_SYNC_TIME);
  const TvxStructure *s = structure_of (event);
  if (rate_multiplier)
    *rate_multiplier = tvx::field_double (s, "rate", 1.0);
  if (running_time)
    *running_time = tvx::field_uint64 (s, "running-time", TVX_CLOCK_TIME_NONE);
  if (upstream_running_time)
    *upstream_running_time = tvx::field_uint64 (s, "upstream-running-time", TVX_CLOCK_TIME_NONE);
}

} // extern "C"
