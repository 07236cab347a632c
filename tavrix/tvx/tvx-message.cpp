/* Messages: the type table, the record (source, seqnum, structure), and a
 * constructor and parser per type. Data lives in typed fields of a structure
 * named after the type. */
#include "tvx-message.h"
#include "tvx-value.h"
#include "tvx-value-private.hh"
#include "tvx-record-private.hh"
#include "tvx-glue.hh"

#include <cstring>
#include <mutex>

namespace {

// Builds reference-counted messages and reads them back. Constructors check their arguments,
// gather fields with make_structure or with GValues moved in by hand, and go through new_message,
// which references the source, draws a seqnum and adopts the structure. Parsers check the message
// type, fetch the structure with structure_of and look fields up by name, so a constructor, its
// setters and its parser must agree on field names and GTypes. Setters reach the structure through
// writable_of and work only while the message is still writable. The rows below supply the names
// that the lookups, the structures and the flags type use.
tvx::RecordType<TvxMessageType> message_rows[] = {
  { TVX_MESSAGE_UNKNOWN, "TVX_MESSAGE_UNKNOWN", "unknown", 0 },
  { TVX_MESSAGE_EOS, "TVX_MESSAGE_EOS", "eos", 0 },
  { TVX_MESSAGE_ERROR, "TVX_MESSAGE_ERROR", "error", 0 },
  { TVX_MESSAGE_WARNING, "TVX_MESSAGE_WARNING", "warning", 0 },
  { TVX_MESSAGE_INFO, "TVX_MESSAGE_INFO", "info", 0 },
  { TVX_MESSAGE_TAG, "TVX_MESSAGE_TAG", "tag", 0 },
  { TVX_MESSAGE_BUFFERING, "TVX_MESSAGE_BUFFERING", "buffering", 0 },
  { TVX_MESSAGE_STATE_CHANGED, "TVX_MESSAGE_STATE_CHANGED", "state-changed", 0 },
  { TVX_MESSAGE_STATE_DIRTY, "TVX_MESSAGE_STATE_DIRTY", "state-dirty", 0 },
  { TVX_MESSAGE_STEP_DONE, "TVX_MESSAGE_STEP_DONE", "step-done", 0 },
  { TVX_MESSAGE_CLOCK_PROVIDE, "TVX_MESSAGE_CLOCK_PROVIDE", "clock-provide", 0 },
  { TVX_MESSAGE_CLOCK_LOST, "TVX_MESSAGE_CLOCK_LOST", "clock-lost", 0 },
  { TVX_MESSAGE_NEW_CLOCK, "TVX_MESSAGE_NEW_CLOCK", "new-clock", 0 },
  { TVX_MESSAGE_STRUCTURE_CHANGE, "TVX_MESSAGE_STRUCTURE_CHANGE", "structure-change", 0 },
  { TVX_MESSAGE_STREAM_STATUS, "TVX_MESSAGE_STREAM_STATUS", "stream-status", 0 },
  { TVX_MESSAGE_APPLICATION, "TVX_MESSAGE_APPLICATION", "application", 0 },
  { TVX_MESSAGE_ELEMENT, "TVX_MESSAGE_ELEMENT", "element", 0 },
  { TVX_MESSAGE_SEGMENT_START, "TVX_MESSAGE_SEGMENT_START", "segment-start", 0 },
  { TVX_MESSAGE_SEGMENT_DONE, "TVX_MESSAGE_SEGMENT_DONE", "segment-done", 0 },
  { TVX_MESSAGE_DURATION_CHANGED, "TVX_MESSAGE_DURATION_CHANGED", "duration-changed", 0 },
  { TVX_MESSAGE_LATENCY, "TVX_MESSAGE_LATENCY", "latency", 0 },
  { TVX_MESSAGE_ASYNC_START, "TVX_MESSAGE_ASYNC_START", "async-start", 0 },
  { TVX_MESSAGE_ASYNC_DONE, "TVX_MESSAGE_ASYNC_DONE", "async-done", 0 },
  { TVX_MESSAGE_REQUEST_STATE, "TVX_MESSAGE_REQUEST_STATE", "request-state", 0 },
  { TVX_MESSAGE_STEP_START, "TVX_MESSAGE_STEP_START", "step-start", 0 },
  { TVX_MESSAGE_QOS, "TVX_MESSAGE_QOS", "qos", 0 },
  { TVX_MESSAGE_PROGRESS, "TVX_MESSAGE_PROGRESS", "progress", 0 },
  { TVX_MESSAGE_TOC, "TVX_MESSAGE_TOC", "toc", 0 },
  { TVX_MESSAGE_RESET_TIME, "TVX_MESSAGE_RESET_TIME", "reset-time", 0 },
  { TVX_MESSAGE_STREAM_START, "TVX_MESSAGE_STREAM_START", "stream-start", 0 },
  { TVX_MESSAGE_NEED_CONTEXT, "TVX_MESSAGE_NEED_CONTEXT", "need-context", 0 },
  { TVX_MESSAGE_HAVE_CONTEXT, "TVX_MESSAGE_HAVE_CONTEXT", "have-context", 0 },
  { TVX_MESSAGE_EXTENDED, "TVX_MESSAGE_EXTENDED", "extended", 0 },
  { TVX_MESSAGE_PROPERTY_NOTIFY, "TVX_MESSAGE_PROPERTY_NOTIFY", "property-notify", 0 },
  { TVX_MESSAGE_STREAM_COLLECTION, "TVX_MESSAGE_STREAM_COLLECTION", "stream-collection", 0 },
  { TVX_MESSAGE_STREAMS_SELECTED, "TVX_MESSAGE_STREAMS_SELECTED", "streams-selected", 0 },
  { TVX_MESSAGE_REDIRECT, "TVX_MESSAGE_REDIRECT", "redirect", 0 },
  { TVX_MESSAGE_ANY, "TVX_MESSAGE_ANY", "any", 0 },
};

// constinit makes the build fail if this table would need run-time construction. Name and quark
// lookups therefore work even when they are called from the static initialisers of other code.
constinit tvx::RecordTypeTable<TvxMessageType> message_types (message_rows);

// The allocation behind a public TvxMessage. Callers see only the TvxMessage base, while the
// structure and its adopt, release and writable handling come from RecordStructure and are reached
// through impl_of.
struct MessageImpl : TvxMessage, tvx::RecordStructure {
};

// Downcasts a public message to its private record. The cast is unchecked, so it holds only for
// messages allocated as MessageImpl, which is what new_message does; a TvxMessage allocated in
// some other way must not get here.
MessageImpl *
impl_of (TvxMessage *msg) noexcept
{
  return static_cast<MessageImpl *> (msg);
}

// Free hook installed by new_message. It undoes that function's work: the structure is let go, the
// source reference is dropped, and the lock and condition are cleared before the memory that holds
// them is deleted.
void
message_free (TvxMiniObject *obj) noexcept
{
  auto *impl = impl_of (TVX_MESSAGE_CAST (obj));
  impl->release ();
  // The source is optional, and g_object_unref does not accept null.
  if (impl->src)
    g_object_unref (impl->src);
  g_mutex_clear (&impl->lock);
  g_cond_clear (&impl->cond);
  // Deleting through MessageImpl matches the new in new_message. Deleting through a base pointer
  // would use the wrong type for the allocation.
  delete impl;
}

// Declared ahead because the two functions need each other: new_message installs message_copy as
// the copy hook, and message_copy builds its result with new_message.
TvxMiniObject *message_copy (const TvxMiniObject *obj) noexcept;

// The one place where messages are allocated. It takes its own reference on src, so the caller
// keeps theirs, but it takes over the structure, which the caller must not use or free afterwards.
// Both may be null. Arguments are not checked here; the public constructors do that first.
TvxMessage *
new_message (TvxMessageType type, TvxObject *src, TvxStructure *structure) noexcept
{
  // The empty parentheses value-initialise the record, so members that are not assigned below
  // start out as zero or null.
  auto *impl = new MessageImpl ();
  // Sets up the reference count and the copy and free hooks. This has to come before adopt, which
  // is given the address of that same count.
  tvx_mini_object_init (TVX_MINI_OBJECT_CAST (impl), 0, TVX_TYPE_MESSAGE, message_copy, nullptr, message_free);
  impl->type = type;
  impl->timestamp = TVX_CLOCK_TIME_NONE;
  impl->src = src ? TVX_OBJECT (g_object_ref (src)) : nullptr;
  // A new message gets a number of its own. message_copy and tvx_message_set_seqnum overwrite it
  // when a message should carry another one.
  impl->seqnum = tvx::next_seqnum ();
  g_mutex_init (&impl->lock);
  g_cond_init (&impl->cond);
  // The address of the message's reference count goes along with the structure, tying the
  // structure to this message. That address stays valid because the record is never moved, only
  // deleted in message_free.
  impl->adopt (structure, &impl->mini_object.refcount, "message", tvx_message_type_get_name (type));
  return impl;
}

// Copy hook. It builds a second message of the same type and source with a duplicate of the
// structure, then carries over the timestamp and seqnum. The lock and condition are not copied;
// the new message has its own.
TvxMiniObject *
message_copy (const TvxMiniObject *obj) noexcept
{
  auto *src = impl_of (TVX_MESSAGE_CAST (const_cast<TvxMiniObject *> (obj)));
  // The structure is duplicated because new_message takes over what it is given; passing the
  // original would leave two messages owning one structure. Types without fields may have none,
  // hence the null test.
  TvxMessage *copy = new_message (src->type, src->src, src->structure ? tvx_structure_copy (src->structure) : nullptr);
  copy->timestamp = src->timestamp;
  // Replaces the number that new_message has just drawn. A copy therefore has the same seqnum as
  // its original, for example 41 for both, although a fresh number was used up on the way.
  copy->seqnum = src->seqnum;
  return TVX_MINI_OBJECT_CAST (copy);
}

// Read access for the parsers. The result belongs to the message and may be null, since messages
// such as eos are created without a structure.
const TvxStructure *
structure_of (TvxMessage *msg) noexcept
{
  return impl_of (msg)->structure;
}

// Builds a structure named after the type from a list of field name, GType and value, repeated and
// closed by nullptr. Variadic arguments are not converted to the GType named beside them, so each
// value must already have the right width: a 64-bit field needs a 64-bit argument, and leaving out
// the final nullptr makes the reader run past the list.
TvxStructure *
make_structure (TvxMessageType type, const char *first_field, ...) noexcept
{
  va_list args;
  va_start (args, first_field);
  TvxStructure *s = tvx::new_record_structure (tvx_message_type_get_name (type), first_field, args);
  va_end (args);
  return s;
}

// Common gate for the setters. It returns null after logging a critical when the message is
// invalid, of another type or not writable, so callers test the result and leave the message
// unchanged in those cases. The structure still belongs to the message.
TvxStructure *
writable_of (TvxMessage *msg, TvxMessageType expected) noexcept
{
  g_return_val_if_fail (TVX_IS_MESSAGE (msg), nullptr);
  g_return_val_if_fail (TVX_MESSAGE_TYPE (msg) == expected, nullptr);
  g_return_val_if_fail (tvx_message_is_writable (msg), nullptr);
  return tvx_message_writable_structure (msg);
}

// This is a macro because g_return_if_fail has to return from the parser itself, not from a
// helper. It suits void functions only. When a check fails the out parameters are not written, so
// callers who may pass a wrong message should initialise them.
#define CHECK_MESSAGE(msg, expected)                                                       \
  g_return_if_fail (TVX_IS_MESSAGE (msg));                                                 \
  g_return_if_fail (TVX_MESSAGE_TYPE (msg) == (expected))

/* Error, warning and info share one layout. */
TvxMessage *
new_gerror (TvxMessageType type, TvxObject *src, GError *error, const char *debug, TvxStructure *details) noexcept
{
  // The details were handed over by the caller, so they are freed before the failure is reported.
  // The check below then logs the critical and returns null.
  if (!error) {
    if (details)
      tvx_structure_free (details);
    g_return_val_if_fail (error != nullptr, nullptr);
  }
  // Only the error and debug text go in through the argument list. The details field is added
  // separately, so that a message without details has no such field at all.
  TvxStructure *s = make_structure (type, "gerror", G_TYPE_ERROR, error, "debug", G_TYPE_STRING, debug, nullptr);
  if (details) {
    GValue v = G_VALUE_INIT;
    g_value_init (&v, TVX_TYPE_STRUCTURE);
    // Ownership moves in two steps without a copy: from the details pointer into the GValue, then
    // from the GValue into the structure. That is why v is not unset and details is not freed
    // here.
    g_value_take_boxed (&v, details);
    tvx_structure_take_value (s, "details", &v);
  }
  return new_message (type, src, s);
}

// Shared reader for error, warning and info; the public parsers check the type before calling it.
// Either out pointer may be null to skip that value. The results are the caller's own copies, to
// be released with g_error_free and g_free.
void
parse_gerror (TvxMessage *msg, GError **gerror, char **debug) noexcept
{
  const TvxStructure *s = structure_of (msg);
  if (gerror) {
    auto *e = static_cast<const GError *> (tvx::field_boxed (s, "gerror", G_TYPE_ERROR));
    *gerror = e ? g_error_copy (e) : nullptr;
  }
  // g_strdup passes null through, so a message built without debug text gives a null string.
  if (debug)
    *debug = g_strdup (tvx::field_string (s, "debug"));
}

// Hands out the details still owned by the message, unlike parse_gerror, which copies. The pointer
// must not be freed or used once the message is gone. It is null when the message was built
// without details.
void
parse_details (TvxMessage *msg, const TvxStructure **details) noexcept
{
  if (details)
    *details = static_cast<const TvxStructure *> (tvx::field_boxed (structure_of (msg), "details", TVX_TYPE_STRUCTURE));
}

/* Value-table hooks so a GError field prints as "domain:code:message". */
int
gerror_compare (const GValue *v1, const GValue *v2) noexcept
{
  // Two errors are equal when they are the same pointer, which covers both being null, or when
  // domain, code and message text all match. Errors have no natural order, so any difference gives
  // unordered instead of less or greater: codes 3 and 5 in one domain are simply not equal.
  auto *a = static_cast<const GError *> (g_value_get_boxed (v1));
  auto *b = static_cast<const GError *> (g_value_get_boxed (v2));
  if (a == b)
    return TVX_VALUE_EQUAL;
  if (a && b && a->domain == b->domain && a->code == b->code && g_strcmp0 (a->message, b->message) == 0)
    return TVX_VALUE_EQUAL;
  return TVX_VALUE_UNORDERED;
}

// Writes an error as text that gerror_deserialize can take apart again. A null error becomes the
// word NULL, which contains no colon and so cannot be mistaken for the three-part form.
char *
gerror_serialize (const GValue *value) noexcept
{
  /* the structure printer quotes the text */
  auto *e = static_cast<const GError *> (g_value_get_boxed (value));
  if (!e)
    return g_strdup ("NULL");
  // Domain 0 has no string behind it, so it is written as an empty first part. An error with
  // domain my-error, code 5 and text no file becomes my-error:5:no file.
  return g_strdup_printf ("%s:%d:%s", e->domain ? g_quark_to_string (e->domain) : "", e->code,
                          tvx::str_or_null (e->message));
}

// Splits the text at its first two colons only, so the message part may contain more of them:
// my-error:5:open: denied gives domain my-error, code 5 and message open: denied. A domain name
// with a colon in it would be split in the wrong place. On FALSE, dest is left as it was.
gboolean
gerror_deserialize (GValue *dest, const char *text) noexcept
{
  // The counterpart of the null case in gerror_serialize. It must be tested before the search for
  // a colon, which would reject this word.
  if (strcmp (text, "NULL") == 0) {
    g_value_take_boxed (dest, nullptr);
    return TRUE;
  }
  const char *colon1 = strchr (text, ':');
  if (!colon1)
    return FALSE;
  char *end = nullptr;
  gint64 code = g_ascii_strtoll (colon1 + 1, &end, 10);
  // The code must have at least one digit and be followed directly by the second colon. So a::text
  // fails because no number was read, and a:5x:text fails because parsing stopped at the x.
  if (end == colon1 + 1 || *end != ':')
    return FALSE;
  tvx::CharPtr domain (g_strndup (text, colon1 - text));
  // The domain string is only a temporary copy, which is fine because g_quark_from_string keeps
  // its own. The new error passes to dest, and end + 1 skips the second colon.
  g_value_take_boxed (dest, g_error_new_literal (g_quark_from_string (domain.get ()), (gint) code, end + 1));
  return TRUE;
}

// Returns the pointer as a TvxObject, or null if it is null or some other kind of instance. The
// constructors for clocks and owners use it as a guard. It confirms only that the argument is a
// TvxObject, not that it is a clock or an element.
TvxObject *
object_arg (gpointer obj) noexcept
{
  return obj && TVX_IS_OBJECT (obj) ? TVX_OBJECT (obj) : nullptr;
}

} // namespace

extern "C" {

namespace {

/* A nested message prints as its structure, or its type name when it has none. */
char *
message_value_serialize (const GValue *value) noexcept
{
  // This runs when a message is stored as a field inside another structure. The result is a new
  // string in all three cases, so the caller can free it the same way each time.
  auto *msg = static_cast<TvxMessage *> (g_value_get_boxed (value));
  if (!msg)
    return g_strdup ("NULL");
  const TvxStructure *s = structure_of (msg);
  return s ? tvx_structure_to_string (s) : g_strdup (tvx_message_type_get_name (msg->type));
}

} // namespace

/* Registering the type also teaches structures to print GError fields and nested messages. */
G_DEFINE_BOXED_TYPE_WITH_CODE (TvxMessage, tvx_message, tvx_message_ref, tvx_message_unref, {
  tvx::value_register (tvx::ValueTable{ G_TYPE_ERROR, gerror_compare, gerror_serialize, gerror_deserialize });
  tvx::value_register (tvx::ValueTable{ g_define_type_id, nullptr, message_value_serialize, nullptr });
  tvx::register_object_value_table ();
})

GType
tvx_message_type_get_type (void)
{
  // The function-local static registers the type on the first call, and C++ guarantees that this
  // happens once even when threads race. Message types are registered as flags, whereas the
  // smaller types below are enums.
  static const GType type = message_types.register_flags ("TvxMessageType");
  return type;
}

GType
tvx_structure_change_type_get_type (void)
{
  // The array is static because GLib enum registration keeps a pointer to the values for the life
  // of the process. The row with null names marks the end of the list; new values have to go above
  // it.
  static const GEnumValue values[] = {
    { TVX_STRUCTURE_CHANGE_TYPE_PAD_LINK, "TVX_STRUCTURE_CHANGE_TYPE_PAD_LINK", "link" },
    { TVX_STRUCTURE_CHANGE_TYPE_PAD_UNLINK, "TVX_STRUCTURE_CHANGE_TYPE_PAD_UNLINK", "unlink" },
    { 0, nullptr, nullptr },
  };
  static const GType type = tvx::register_enum_type ("TvxStructureChangeType", values);
  return type;
}

GType
tvx_stream_status_type_get_type (void)
{
  // The last word of each row is the short nickname by which GLib can look the value up. Changing
  // one affects text that was written with the old nickname.
  static const GEnumValue values[] = {
    { TVX_STREAM_STATUS_TYPE_CREATE, "TVX_STREAM_STATUS_TYPE_CREATE", "create" },
    { TVX_STREAM_STATUS_TYPE_ENTER, "TVX_STREAM_STATUS_TYPE_ENTER", "enter" },
    { TVX_STREAM_STATUS_TYPE_LEAVE, "TVX_STREAM_STATUS_TYPE_LEAVE", "leave" },
    { TVX_STREAM_STATUS_TYPE_DESTROY, "TVX_STREAM_STATUS_TYPE_DESTROY", "destroy" },
    { TVX_STREAM_STATUS_TYPE_START, "TVX_STREAM_STATUS_TYPE_START", "start" },
    { TVX_STREAM_STATUS_TYPE_PAUSE, "TVX_STREAM_STATUS_TYPE_PAUSE", "pause" },
    { TVX_STREAM_STATUS_TYPE_STOP, "TVX_STREAM_STATUS_TYPE_STOP", "stop" },
    { 0, nullptr, nullptr },
  };
  static const GType type = tvx::register_enum_type ("TvxStreamStatusType", values);
  return type;
}

GType
tvx_progress_type_get_type (void)
{
  // Adding a value here also calls for a look at tvx_message_new_progress, which picks its default
  // percent and timeout by type and treats anything other than start and continue as finished.
  static const GEnumValue values[] = {
    { TVX_PROGRESS_TYPE_START, "TVX_PROGRESS_TYPE_START", "start" },
    { TVX_PROGRESS_TYPE_CONTINUE, "TVX_PROGRESS_TYPE_CONTINUE", "continue" },
    { TVX_PROGRESS_TYPE_COMPLETE, "TVX_PROGRESS_TYPE_COMPLETE", "complete" },
    { TVX_PROGRESS_TYPE_CANCELED, "TVX_PROGRESS_TYPE_CANCELED", "canceled" },
    { TVX_PROGRESS_TYPE_ERROR, "TVX_PROGRESS_TYPE_ERROR", "error" },
    { 0, nullptr, nullptr },
  };
  static const GType type = tvx::register_enum_type ("TvxProgressType", values);
  return type;
}

GType
tvx_buffering_mode_get_type (void)
{
  // Stream comes first and is also what tvx_message_new_buffering stores and
  // tvx_message_parse_buffering_stats falls back to, so those places have to stay in step.
  static const GEnumValue values[] = {
    { TVX_BUFFERING_STREAM, "TVX_BUFFERING_STREAM", "stream" },
    { TVX_BUFFERING_DOWNLOAD, "TVX_BUFFERING_DOWNLOAD", "download" },
    { TVX_BUFFERING_TIMESHIFT, "TVX_BUFFERING_TIMESHIFT", "timeshift" },
    { TVX_BUFFERING_LIVE, "TVX_BUFFERING_LIVE", "live" },
    { 0, nullptr, nullptr },
  };
  static const GType type = tvx::register_enum_type ("TvxBufferingMode", values);
  return type;
}

// The returned name is also used as the structure name in make_structure and new_message, so
// changing a row in the table changes what tvx_message_has_name is compared with.
const gchar *
tvx_message_type_get_name (TvxMessageType type) noexcept
{
  return message_types.name (type);
}

// The quark form of the type name, used where a structure is created by id instead of by string.
GQuark
tvx_message_type_to_quark (TvxMessageType type) noexcept
{
  return message_types.quark (type);
}

/**
 * tvx_message_ref:
 * Returns: (transfer full)
 */
TvxMessage *
tvx_message_ref (TvxMessage *msg) noexcept
{
  return TVX_MESSAGE_CAST (tvx_mini_object_ref (TVX_MINI_OBJECT_CAST (msg)));
}

void
tvx_message_unref (TvxMessage *msg) noexcept
{
  tvx_mini_object_unref (TVX_MINI_OBJECT_CAST (msg));
}

/**
 * tvx_message_copy:
 * Returns: (transfer full)
 */
TvxMessage *
tvx_message_copy (const TvxMessage *msg) noexcept
{
  g_return_val_if_fail (TVX_IS_MESSAGE (msg), nullptr);
  // Leads to message_copy, the hook installed in new_message, so the result has the same seqnum
  // and timestamp as msg.
  return TVX_MESSAGE_CAST (tvx_mini_object_copy (TVX_MINI_OBJECT_CONST_CAST (msg)));
}

/**
 * tvx_message_replace: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
gboolean
tvx_message_replace (TvxMessage **old_message, TvxMessage *new_message) noexcept
{
  // The cast treats the message slot as a mini object slot. It depends on the mini object sitting
  // at the very start of TvxMessage, so that both pointers have the same address.
  return tvx_mini_object_replace (reinterpret_cast<TvxMiniObject **> (old_message), TVX_MINI_OBJECT_CAST (new_message));
}

/**
 * tvx_message_take: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
gboolean
tvx_message_take (TvxMessage **old_message, TvxMessage *new_message) noexcept
{
  return tvx_mini_object_take (reinterpret_cast<TvxMiniObject **> (old_message), TVX_MINI_OBJECT_CAST (new_message));
}

/**
 * tvx_message_new_custom:
 * @src: (nullable) (transfer none): the object posting it
 * @structure: (transfer full) (nullable)
 * Returns: (transfer full): a new message of any type.
 */
TvxMessage *
tvx_message_new_custom (TvxMessageType type, TvxObject *src, TvxStructure *structure) noexcept
{
  // A null source is accepted, but a non-null one must be a TvxObject. The structure's fields are
  // not compared with what the type's parser looks for, so a caller who picks a built-in type has
  // to supply matching field names and GTypes.
  g_return_val_if_fail (src == nullptr || TVX_IS_OBJECT (src), nullptr);
  return new_message (type, src, structure);
}

const TvxStructure *
tvx_message_get_structure (TvxMessage *message) noexcept
{
  // May return null, because several types are created without a structure. The result belongs to
  // the message and is for reading; changes go through tvx_message_writable_structure.
  g_return_val_if_fail (TVX_IS_MESSAGE (message), nullptr);
  return structure_of (message);
}

/**
 * tvx_message_writable_structure:
 * Returns: (transfer none)
 */
TvxStructure *
tvx_message_writable_structure (TvxMessage *message) noexcept
{
  g_return_val_if_fail (TVX_IS_MESSAGE (message), nullptr);
  g_return_val_if_fail (tvx_message_is_writable (message), nullptr);
  // The quark of the type goes along so that the structure can be named as make_structure would
  // name it. The message keeps ownership, so the caller edits the structure in place and does not
  // free it.
  auto *impl = impl_of (message);
  return impl->writable (&impl->mini_object.refcount, tvx_message_type_to_quark (message->type));
}

gboolean
tvx_message_has_name (TvxMessage *message, const gchar *name) noexcept
{
  g_return_val_if_fail (TVX_IS_MESSAGE (message), FALSE);
  g_return_val_if_fail (name != nullptr, FALSE);
  // Compares with the structure's name. For application and element messages that name is the one
  // chosen by whoever built the structure, not necessarily the type name.
  return impl_of (message)->has_name (name);
}

guint32
tvx_message_get_seqnum (TvxMessage *message) noexcept
{
  // The 0 returned for an invalid message is an ordinary guint32, so it cannot be told from a
  // message whose seqnum was set to 0.
  g_return_val_if_fail (TVX_IS_MESSAGE (message), 0);
  return message->seqnum;
}

void
tvx_message_set_seqnum (TvxMessage *message, guint32 seqnum) noexcept
{
  g_return_if_fail (TVX_IS_MESSAGE (message));
  g_return_if_fail (tvx_message_is_writable (message));
  // Replaces the number drawn in new_message, which lets several messages share one. A later
  // tvx_message_copy keeps the value set here.
  message->seqnum = seqnum;
}

// Eos has nothing to report beyond its type and source, so it is created without a structure.
// State-dirty, duration-changed, latency and async-start work the same way.
TvxMessage *
tvx_message_new_eos (TvxObject *src) noexcept
{
  return new_message (TVX_MESSAGE_EOS, src, nullptr);
}

/* ---- error, warning, info ---- */

/**
 * tvx_message_new_error:
 * @debug: (nullable)
 */
TvxMessage *
tvx_message_new_error (TvxObject *src, GError *error, const gchar *debug) noexcept
{
  return new_gerror (TVX_MESSAGE_ERROR, src, error, debug, nullptr);
}

/**
 * tvx_message_new_error_with_details:
 * @details: (transfer full) (nullable)
 * @debug: (nullable)
 */
TvxMessage *
tvx_message_new_error_with_details (TvxObject *src, GError *error, const gchar *debug, TvxStructure *details) noexcept
{
  return new_gerror (TVX_MESSAGE_ERROR, src, error, debug, details);
}

/**
 * tvx_message_parse_error:
 * @gerror: (out) (optional) (transfer full)
 * @debug: (out) (optional) (transfer full)
 */
void
tvx_message_parse_error (TvxMessage *message, GError **gerror, gchar **debug) noexcept
{
  // The type check is what separates this parser from the warning and info ones, which read the
  // same fields. An info message passed here logs a critical and leaves both out pointers
  // unwritten.
  CHECK_MESSAGE (message, TVX_MESSAGE_ERROR);
  parse_gerror (message, gerror, debug);
}

/**
 * tvx_message_parse_error_details:
 * @structure: (out) (transfer none)
 */
void
tvx_message_parse_error_details (TvxMessage *message, const TvxStructure **structure) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_ERROR);
  parse_details (message, structure);
}

/**
 * tvx_message_new_warning:
 * @debug: (nullable)
 */
TvxMessage *
tvx_message_new_warning (TvxObject *src, GError *error, const gchar *debug) noexcept
{
  return new_gerror (TVX_MESSAGE_WARNING, src, error, debug, nullptr);
}

/**
 * tvx_message_new_warning_with_details:
 * @details: (transfer full) (nullable)
 * @debug: (nullable)
 */
TvxMessage *
tvx_message_new_warning_with_details (TvxObject *src, GError *error, const gchar *debug, TvxStructure *details) noexcept
{
  return new_gerror (TVX_MESSAGE_WARNING, src, error, debug, details);
}

/**
 * tvx_message_parse_warning:
 * @gerror: (out) (optional) (transfer full)
 * @debug: (out) (optional) (transfer full)
 */
void
tvx_message_parse_warning (TvxMessage *message, GError **gerror, gchar **debug) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_WARNING);
  parse_gerror (message, gerror, debug);
}

/**
 * tvx_message_parse_warning_details:
 * @structure: (out) (transfer none)
 */
void
tvx_message_parse_warning_details (TvxMessage *message, const TvxStructure **structure) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_WARNING);
  parse_details (message, structure);
}

/**
 * tvx_message_new_info:
 * @debug: (nullable)
 */
TvxMessage *
tvx_message_new_info (TvxObject *src, GError *error, const gchar *debug) noexcept
{
  return new_gerror (TVX_MESSAGE_INFO, src, error, debug, nullptr);
}

/**
 * tvx_message_new_info_with_details:
 * @details: (transfer full) (nullable)
 * @debug: (nullable)
 */
TvxMessage *
tvx_message_new_info_with_details (TvxObject *src, GError *error, const gchar *debug, TvxStructure *details) noexcept
{
  return new_gerror (TVX_MESSAGE_INFO, src, error, debug, details);
}

/**
 * tvx_message_parse_info:
 * @gerror: (out) (optional) (transfer full)
 * @debug: (out) (optional) (transfer full)
 */
void
tvx_message_parse_info (TvxMessage *message, GError **gerror, gchar **debug) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_INFO);
  parse_gerror (message, gerror, debug);
}

/**
 * tvx_message_parse_info_details:
 * @structure: (out) (transfer none)
 */
void
tvx_message_parse_info_details (TvxMessage *message, const TvxStructure **structure) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_INFO);
  parse_details (message, structure);
}

/* ---- tag, buffering ---- */

/**
 * tvx_message_new_tag:
 * @tag_list: (transfer full)
 */
TvxMessage *
tvx_message_new_tag (TvxObject *src, TvxTagList *tag_list) noexcept
{
  g_return_val_if_fail (TVX_IS_TAG_LIST (tag_list), nullptr);
  GValue v = G_VALUE_INIT;
  g_value_init (&v, TVX_TYPE_TAG_LIST);
  // The list moves into the GValue and then into the structure without an extra reference, so the
  // caller's reference ends up in the message and v needs no unset.
  g_value_take_boxed (&v, tag_list);
  TvxStructure *s = tvx_structure_new_id_empty (tvx_message_type_to_quark (TVX_MESSAGE_TAG));
  tvx_structure_take_value (s, "taglist", &v);
  return new_message (TVX_MESSAGE_TAG, src, s);
}

/**
 * tvx_message_parse_tag:
 * @tag_list: (out) (optional) (transfer full)
 */
void
tvx_message_parse_tag (TvxMessage *message, TvxTagList **tag_list) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_TAG);
  if (tag_list) {
    // The message keeps its own reference and the caller gets another, to be released with
    // tvx_tag_list_unref. The caller's list therefore outlives the message.
    auto *found = static_cast<TvxTagList *> (tvx::field_boxed (structure_of (message), "taglist", TVX_TYPE_TAG_LIST));
    *tag_list = found ? tvx_tag_list_ref (found) : nullptr;
  }
}

TvxMessage *
tvx_message_new_buffering (TvxObject *src, gint percent) noexcept
{
  // Both ends are allowed: 0 and 100 give a message, while -1 and 101 log a critical and give
  // null.
  g_return_val_if_fail (percent >= 0 && percent <= 100, nullptr);
  // The statistics fields are filled with defaults right away, with -1 for the rates and the
  // remaining time, so they exist before tvx_message_set_buffering_stats is called. The last -1
  // uses the 64-bit constant macro because a plain -1 would be passed as an int while the reader
  // takes 64 bits.
  return new_message (TVX_MESSAGE_BUFFERING,
                      src, make_structure (TVX_MESSAGE_BUFFERING, "buffer-percent", G_TYPE_INT, percent,
                                           "buffering-mode", TVX_TYPE_BUFFERING_MODE, TVX_BUFFERING_STREAM,
                                           "avg-in-rate", G_TYPE_INT, -1, "avg-out-rate", G_TYPE_INT, -1,
                                           "buffering-left", G_TYPE_INT64, G_GINT64_CONSTANT (-1), nullptr));
}

/**
 * tvx_message_parse_buffering:
 * @percent: (out) (optional)
 */
void
tvx_message_parse_buffering (TvxMessage *message, gint *percent) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_BUFFERING);
  if (percent)
    *percent = tvx::field_int (structure_of (message), "buffer-percent", 0);
}

void
tvx_message_set_buffering_stats (TvxMessage *message, TvxBufferingMode mode, gint avg_in, gint avg_out,
                                 gint64 buffering_left) noexcept
{
  // Overwrites the four defaults from tvx_message_new_buffering and leaves buffer-percent alone.
  // If writable_of refuses the message, nothing is changed.
  TvxStructure *s = writable_of (message, TVX_MESSAGE_BUFFERING);
  if (s)
    tvx_structure_set (s, "buffering-mode", TVX_TYPE_BUFFERING_MODE, mode, "avg-in-rate", G_TYPE_INT, avg_in,
                       "avg-out-rate", G_TYPE_INT, avg_out, "buffering-left", G_TYPE_INT64, buffering_left, nullptr);
}

/**
 * tvx_message_parse_buffering_stats:
 * @mode: (out) (optional)
 * @avg_in: (out) (optional)
 * @avg_out: (out) (optional)
 * @buffering_left: (out) (optional)
 */
void
tvx_message_parse_buffering_stats (TvxMessage *message, TvxBufferingMode *mode, gint *avg_in, gint *avg_out,
                                   gint64 *buffering_left) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_BUFFERING);
  const TvxStructure *s = structure_of (message);
  // Each out pointer is tested on its own, so a caller can ask for a single value. The fallbacks
  // given here match the constructor's defaults, so a missing field reads like statistics that
  // were never set.
  if (mode)
    *mode = (TvxBufferingMode) tvx::field_enum (s, "buffering-mode", TVX_BUFFERING_STREAM);
  if (avg_in)
    *avg_in = tvx::field_int (s, "avg-in-rate", -1);
  if (avg_out)
    *avg_out = tvx::field_int (s, "avg-out-rate", -1);
  if (buffering_left)
    *buffering_left = tvx::field_int64 (s, "buffering-left", -1);
}

/* ---- states ---- */

TvxMessage *
tvx_message_new_state_changed (TvxObject *src, TvxState oldstate, TvxState newstate, TvxState pending) noexcept
{
  // The field names are shared by hand with the parser below. Each state is stored with the state
  // enum type, and the parser reads the fields back as enums for that reason.
  return new_message (TVX_MESSAGE_STATE_CHANGED, src,
                      make_structure (TVX_MESSAGE_STATE_CHANGED, "old-state", tvx::state_type (), oldstate,
                                      "new-state", tvx::state_type (), newstate, "pending-state",
                                      tvx::state_type (), pending, nullptr));
}

/**
 * tvx_message_parse_state_changed:
 * @oldstate: (out) (optional)
 * @newstate: (out) (optional)
 * @pending: (out) (optional)
 */
void
tvx_message_parse_state_changed (TvxMessage *message, TvxState *oldstate, TvxState *newstate, TvxState *pending) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_STATE_CHANGED);
  const TvxStructure *s = structure_of (message);
  // The three values are independent and can be skipped with a null pointer.
  // TVX_STATE_VOID_PENDING is handed over as the value for a field that cannot be read.
  if (oldstate)
    *oldstate = (TvxState) tvx::field_enum (s, "old-state", TVX_STATE_VOID_PENDING);
  if (newstate)
    *newstate = (TvxState) tvx::field_enum (s, "new-state", TVX_STATE_VOID_PENDING);
  if (pending)
    *pending = (TvxState) tvx::field_enum (s, "pending-state", TVX_STATE_VOID_PENDING);
}

TvxMessage *
tvx_message_new_state_dirty (TvxObject *src) noexcept
{
  return new_message (TVX_MESSAGE_STATE_DIRTY, src, nullptr);
}

TvxMessage *
tvx_message_new_request_state (TvxObject *src, TvxState state) noexcept
{
  // Uses the same field name as state-changed, new-state, but there is no clash because each
  // parser checks the message type before it reads.
  return new_message (TVX_MESSAGE_REQUEST_STATE, src,
                      make_structure (TVX_MESSAGE_REQUEST_STATE, "new-state", tvx::state_type (), state, nullptr));
}

/**
 * tvx_message_parse_request_state:
 * @state: (out) (optional)
 */
void
tvx_message_parse_request_state (TvxMessage *message, TvxState *state) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_REQUEST_STATE);
  if (state)
    *state = (TvxState) tvx::field_enum (structure_of (message), "new-state", TVX_STATE_VOID_PENDING);
}

/* ---- stepping ---- */

TvxMessage *
tvx_message_new_step_done (TvxObject *src, TvxFormat format, guint64 amount, gdouble rate, gboolean flush,
                           gboolean intermediate, guint64 duration, gboolean eos) noexcept
{
  // Amount and duration are unsigned 64-bit values and rate is a double. In a variadic list they
  // must arrive as exactly those types, which the typed parameters of this function ensure.
  return new_message (TVX_MESSAGE_STEP_DONE, src,
                      make_structure (TVX_MESSAGE_STEP_DONE, "format", tvx::format_type (), format, "amount",
                                      G_TYPE_UINT64, amount, "rate", G_TYPE_DOUBLE, rate, "flush", G_TYPE_BOOLEAN,
                                      flush, "intermediate", G_TYPE_BOOLEAN, intermediate, "duration",
                                      G_TYPE_UINT64, duration, "eos", G_TYPE_BOOLEAN, eos, nullptr));
}

/**
 * tvx_message_parse_step_done:
 * @format: (out) (optional)
 * @amount: (out) (optional)
 * @rate: (out) (optional)
 * @flush: (out) (optional)
 * @intermediate: (out) (optional)
 * @duration: (out) (optional)
 * @eos: (out) (optional)
 */
void
tvx_message_parse_step_done (TvxMessage *message, TvxFormat *format, guint64 *amount, gdouble *rate,
                             gboolean *flush, gboolean *intermediate, guint64 *duration, gboolean *eos) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_STEP_DONE);
  const TvxStructure *s = structure_of (message);
  // The fallbacks differ by meaning: amount falls back to 0 and rate to 1.0, but duration to
  // TVX_CLOCK_TIME_NONE, so an unknown duration is not taken for a length of zero.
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
  if (duration)
    *duration = tvx::field_uint64 (s, "duration", TVX_CLOCK_TIME_NONE);
  if (eos)
    *eos = tvx::field_boolean (s, "eos", FALSE);
}

TvxMessage *
tvx_message_new_step_start (TvxObject *src, gboolean active, TvxFormat format, guint64 amount, gdouble rate,
                            gboolean flush, gboolean intermediate) noexcept
{
  // Differs from step-done in having an active flag and no duration or eos. The fields that both
  // share have the same names and types, so a change to one of them should be made in both pairs.
  return new_message (TVX_MESSAGE_STEP_START, src,
                      make_structure (TVX_MESSAGE_STEP_START, "active", G_TYPE_BOOLEAN, active, "format",
                                      tvx::format_type (), format, "amount", G_TYPE_UINT64, amount, "rate",
                                      G_TYPE_DOUBLE, rate, "flush", G_TYPE_BOOLEAN, flush, "intermediate",
                                      G_TYPE_BOOLEAN, intermediate, nullptr));
}

/**
 * tvx_message_parse_step_start:
 * @active: (out) (optional)
 * @format: (out) (optional)
 * @amount: (out) (optional)
 * @rate: (out) (optional)
 * @flush: (out) (optional)
 * @intermediate: (out) (optional)
 */
void
tvx_message_parse_step_start (TvxMessage *message, gboolean *active, TvxFormat *format, guint64 *amount,
                              gdouble *rate, gboolean *flush, gboolean *intermediate) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_STEP_START);
  const TvxStructure *s = structure_of (message);
  if (active)
    *active = tvx::field_boolean (s, "active", FALSE);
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

/* ---- clocks ---- */

TvxMessage *
tvx_message_new_clock_provide (TvxObject *src, TvxClock *clock, gboolean ready) noexcept
{
  // Refuses null and anything that is not a TvxObject. The field is declared with the general
  // object type, so the parser must ask for that same type and then cast to a clock.
  g_return_val_if_fail (object_arg (clock) != nullptr, nullptr);
  return new_message (TVX_MESSAGE_CLOCK_PROVIDE, src,
                      make_structure (TVX_MESSAGE_CLOCK_PROVIDE, "clock", TVX_TYPE_OBJECT, clock, "ready",
                                      G_TYPE_BOOLEAN, ready, nullptr));
}

/**
 * tvx_message_parse_clock_provide:
 * @clock: (out) (optional) (transfer none)
 * @ready: (out) (optional)
 */
void
tvx_message_parse_clock_provide (TvxMessage *message, TvxClock **clock, gboolean *ready) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_CLOCK_PROVIDE);
  const TvxStructure *s = structure_of (message);
  // The clock still belongs to the message. A caller who wants it after the message is released
  // must take a reference first. The cast is unchecked and relies on the constructor having been
  // given a real clock.
  if (clock)
    *clock = static_cast<TvxClock *> (tvx::field_object (s, "clock", TVX_TYPE_OBJECT));
  if (ready)
    *ready = tvx::field_boolean (s, "ready", FALSE);
}

TvxMessage *
tvx_message_new_clock_lost (TvxObject *src, TvxClock *clock) noexcept
{
  g_return_val_if_fail (object_arg (clock) != nullptr, nullptr);
  return new_message (TVX_MESSAGE_CLOCK_LOST, src,
                      make_structure (TVX_MESSAGE_CLOCK_LOST, "clock", TVX_TYPE_OBJECT, clock, nullptr));
}

/**
 * tvx_message_parse_clock_lost:
 * @clock: (out) (optional) (transfer none)
 */
void
tvx_message_parse_clock_lost (TvxMessage *message, TvxClock **clock) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_CLOCK_LOST);
  // Borrowed from the message in the same way as in tvx_message_parse_clock_provide; there is no
  // reference for the caller to drop.
  if (clock)
    *clock = static_cast<TvxClock *> (tvx::field_object (structure_of (message), "clock", TVX_TYPE_OBJECT));
}

TvxMessage *
tvx_message_new_new_clock (TvxObject *src, TvxClock *clock) noexcept
{
  g_return_val_if_fail (object_arg (clock) != nullptr, nullptr);
  // The doubled word in the function name follows from the type being called new-clock. The layout
  // is that of clock-lost, a single clock field, and only the message type tells them apart.
  return new_message (TVX_MESSAGE_NEW_CLOCK, src,
                      make_structure (TVX_MESSAGE_NEW_CLOCK, "clock", TVX_TYPE_OBJECT, clock, nullptr));
}

/**
 * tvx_message_parse_new_clock:
 * @clock: (out) (optional) (transfer none)
 */
void
tvx_message_parse_new_clock (TvxMessage *message, TvxClock **clock) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_NEW_CLOCK);
  if (clock)
    *clock = static_cast<TvxClock *> (tvx::field_object (structure_of (message), "clock", TVX_TYPE_OBJECT));
}

/* ---- structure change, stream status ---- */

TvxMessage *
tvx_message_new_structure_change (TvxObject *src, TvxStructureChangeType type, TvxElement *owner,
                                  gboolean busy) noexcept
{
  // The owner is required here, while src may be null. The check looks only for a TvxObject, so
  // passing a real element is up to the caller, as the parser casts back to TvxElement without a
  // test.
  g_return_val_if_fail (object_arg (owner) != nullptr, nullptr);
  return new_message (TVX_MESSAGE_STRUCTURE_CHANGE, src,
                      make_structure (TVX_MESSAGE_STRUCTURE_CHANGE, "type", TVX_TYPE_STRUCTURE_CHANGE_TYPE, type,
                                      "owner", TVX_TYPE_OBJECT, owner, "busy", G_TYPE_BOOLEAN, busy, nullptr));
}

/**
 * tvx_message_parse_structure_change:
 * @type: (out) (optional)
 * @owner: (out) (optional) (transfer none)
 * @busy: (out) (optional)
 */
void
tvx_message_parse_structure_change (TvxMessage *message, TvxStructureChangeType *type, TvxElement **owner,
                                    gboolean *busy) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_STRUCTURE_CHANGE);
  const TvxStructure *s = structure_of (message);
  if (type)
    *type = (TvxStructureChangeType) tvx::field_enum (s, "type", TVX_STRUCTURE_CHANGE_TYPE_PAD_LINK);
  // The owner is lent by the message and is not referenced for the caller.
  if (owner)
    *owner = static_cast<TvxElement *> (tvx::field_object (s, "owner", TVX_TYPE_OBJECT));
  if (busy)
    *busy = tvx::field_boolean (s, "busy", FALSE);
}

TvxMessage *
tvx_message_new_stream_status (TvxObject *src, TvxStreamStatusType type, TvxElement *owner) noexcept
{
  g_return_val_if_fail (object_arg (owner) != nullptr, nullptr);
  // Stores only the type and the owner. The object field is optional and is added afterwards with
  // tvx_message_set_stream_status_object.
  return new_message (TVX_MESSAGE_STREAM_STATUS, src,
                      make_structure (TVX_MESSAGE_STREAM_STATUS, "type", TVX_TYPE_STREAM_STATUS_TYPE, type,
                                      "owner", TVX_TYPE_OBJECT, owner, nullptr));
}

/**
 * tvx_message_parse_stream_status:
 * @type: (out) (optional)
 * @owner: (out) (optional) (transfer none)
 */
void
tvx_message_parse_stream_status (TvxMessage *message, TvxStreamStatusType *type, TvxElement **owner) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_STREAM_STATUS);
  const TvxStructure *s = structure_of (message);
  if (type)
    *type = (TvxStreamStatusType) tvx::field_enum (s, "type", TVX_STREAM_STATUS_TYPE_CREATE);
  if (owner)
    *owner = static_cast<TvxElement *> (tvx::field_object (s, "owner", TVX_TYPE_OBJECT));
}

void
tvx_message_set_stream_status_object (TvxMessage *message, const GValue *object) noexcept
{
  // The field can hold any kind of value, so the only demand is an initialised GValue. A zeroed
  // one has no type and is refused before the message is touched.
  g_return_if_fail (G_IS_VALUE (object));
  TvxStructure *s = writable_of (message, TVX_MESSAGE_STREAM_STATUS);
  if (s)
    tvx_structure_set_value (s, "object", object);
}

const GValue *
tvx_message_get_stream_status_object (TvxMessage *message) noexcept
{
  g_return_val_if_fail (TVX_IS_MESSAGE (message), nullptr);
  g_return_val_if_fail (TVX_MESSAGE_TYPE (message) == TVX_MESSAGE_STREAM_STATUS, nullptr);
  // Returns a value that lives inside the message, so it must not be unset, and it may be replaced
  // by a later call to the setter. Callers should be ready for null when no object was set.
  return tvx::field (structure_of (message), "object");
}

/* ---- application, element ---- */

/**
 * tvx_message_new_application:
 * @structure: (transfer full) (nullable)
 */
TvxMessage *
tvx_message_new_application (TvxObject *src, TvxStructure *structure) noexcept
{
  // The caller's structure is the whole content of the message, so null is refused. It becomes the
  // message's property and keeps the name it was given.
  g_return_val_if_fail (structure != nullptr, nullptr);
  return new_message (TVX_MESSAGE_APPLICATION, src, structure);
}

/**
 * tvx_message_new_element:
 * @structure: (transfer full)
 */
TvxMessage *
tvx_message_new_element (TvxObject *src, TvxStructure *structure) noexcept
{
  // Same contract as the application constructor; the type alone tells a receiver which kind of
  // sender the structure came from.
  g_return_val_if_fail (structure != nullptr, nullptr);
  return new_message (TVX_MESSAGE_ELEMENT, src, structure);
}

/* ---- segments, duration, latency, async ---- */

TvxMessage *
tvx_message_new_segment_start (TvxObject *src, TvxFormat format, gint64 position) noexcept
{
  // The position is signed and counted in the given format, so the two fields have to be read
  // together.
  return new_message (TVX_MESSAGE_SEGMENT_START, src,
                      make_structure (TVX_MESSAGE_SEGMENT_START, "format", tvx::format_type (), format, "position",
                                      G_TYPE_INT64, position, nullptr));
}

/**
 * tvx_message_parse_segment_start:
 * @format: (out) (optional)
 * @position: (out) (optional)
 */
void
tvx_message_parse_segment_start (TvxMessage *message, TvxFormat *format, gint64 *position) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_SEGMENT_START);
  const TvxStructure *s = structure_of (message);
  if (format)
    *format = (TvxFormat) tvx::field_enum (s, "format", TVX_FORMAT_UNDEFINED);
  // -1 stands in for an unreadable position, which keeps it apart from a real position of 0.
  if (position)
    *position = tvx::field_int64 (s, "position", -1);
}

TvxMessage *
tvx_message_new_segment_done (TvxObject *src, TvxFormat format, gint64 position) noexcept
{
  // Field names and types equal those of segment-start. The two message types have separate
  // parsers, and each rejects the other's messages.
  return new_message (TVX_MESSAGE_SEGMENT_DONE, src,
                      make_structure (TVX_MESSAGE_SEGMENT_DONE, "format", tvx::format_type (), format, "position",
                                      G_TYPE_INT64, position, nullptr));
}

/**
 * tvx_message_parse_segment_done:
 * @format: (out) (optional)
 * @position: (out) (optional)
 */
void
tvx_message_parse_segment_done (TvxMessage *message, TvxFormat *format, gint64 *position) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_SEGMENT_DONE);
  const TvxStructure *s = structure_of (message);
  if (format)
    *format = (TvxFormat) tvx::field_enum (s, "format", TVX_FORMAT_UNDEFINED);
  if (position)
    *position = tvx::field_int64 (s, "position", -1);
}

TvxMessage *
tvx_message_new_duration_changed (TvxObject *src) noexcept
{
  return new_message (TVX_MESSAGE_DURATION_CHANGED, src, nullptr);
}

TvxMessage *
tvx_message_new_latency (TvxObject *src) noexcept
{
  // Carries no value: a receiver learns only that the source posted a latency message and has to
  // get figures elsewhere.
  return new_message (TVX_MESSAGE_LATENCY, src, nullptr);
}

TvxMessage *
tvx_message_new_async_start (TvxObject *src) noexcept
{
  return new_message (TVX_MESSAGE_ASYNC_START, src, nullptr);
}

TvxMessage *
tvx_message_new_async_done (TvxObject *src, TvxClockTime running_time) noexcept
{
  return new_message (TVX_MESSAGE_ASYNC_DONE, src,
                      make_structure (TVX_MESSAGE_ASYNC_DONE, "running-time", G_TYPE_UINT64, running_time, nullptr));
}

/**
 * tvx_message_parse_async_done:
 * @running_time: (out) (optional)
 */
void
tvx_message_parse_async_done (TvxMessage *message, TvxClockTime *running_time) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_ASYNC_DONE);
  // The fallback is TVX_CLOCK_TIME_NONE and not 0, since 0 is a valid running time.
  if (running_time)
    *running_time = tvx::field_uint64 (structure_of (message), "running-time", TVX_CLOCK_TIME_NONE);
}

/* ---- qos ---- */

TvxMessage *
tvx_message_new_qos (TvxObject *src, gboolean live, guint64 running_time, guint64 stream_time, guint64 timestamp,
                     guint64 duration) noexcept
{
  // Every field that the two setters below can change is created here with a default: jitter 0,
  // proportion 1.0, quality 1000000, undefined format, and all bits set for both counters. A
  // message with no later setter calls can thus still be parsed in full. The 64-bit constants are
  // written with explicit types because the argument list does not widen a plain int.
  return new_message (TVX_MESSAGE_QOS, src,
                      make_structure (TVX_MESSAGE_QOS, "live", G_TYPE_BOOLEAN, live, "running-time", G_TYPE_UINT64,
                                      running_time, "stream-time", G_TYPE_UINT64, stream_time, "timestamp",
                                      G_TYPE_UINT64, timestamp, "duration", G_TYPE_UINT64, duration, "jitter",
                                      G_TYPE_INT64, G_GINT64_CONSTANT (0), "proportion", G_TYPE_DOUBLE, 1.0,
                                      "quality", G_TYPE_INT, 1000000, "format", tvx::format_type (),
                                      TVX_FORMAT_UNDEFINED, "processed", G_TYPE_UINT64, (guint64) -1, "dropped",
                                      G_TYPE_UINT64, (guint64) -1, nullptr));
}

void
tvx_message_set_qos_values (TvxMessage *message, gint64 jitter, gdouble proportion, gint quality) noexcept
{
  // Changes jitter, proportion and quality only. It can be called before or after
  // tvx_message_set_qos_stats, as the two touch different fields.
  TvxStructure *s = writable_of (message, TVX_MESSAGE_QOS);
  if (s)
    tvx_structure_set (s, "jitter", G_TYPE_INT64, jitter, "proportion", G_TYPE_DOUBLE, proportion, "quality",
                       G_TYPE_INT, quality, nullptr);
}

void
tvx_message_set_qos_stats (TvxMessage *message, TvxFormat format, guint64 processed, guint64 dropped) noexcept
{
  // The counters are measured in the format passed along with them, which is why the three are set
  // in one call.
  TvxStructure *s = writable_of (message, TVX_MESSAGE_QOS);
  if (s)
    tvx_structure_set (s, "format", tvx::format_type (), format, "processed", G_TYPE_UINT64, processed, "dropped",
                       G_TYPE_UINT64, dropped, nullptr);
}

/**
 * tvx_message_parse_qos:
 * @live: (out) (optional)
 * @running_time: (out) (optional)
 * @stream_time: (out) (optional)
 * @timestamp: (out) (optional)
 * @duration: (out) (optional)
 */
void
tvx_message_parse_qos (TvxMessage *message, gboolean *live, guint64 *running_time, guint64 *stream_time,
                       guint64 *timestamp, guint64 *duration) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_QOS);
  const TvxStructure *s = structure_of (message);
  // Reads only what tvx_message_new_qos received as arguments; the values and statistics have
  // parsers of their own. For the four times, TVX_CLOCK_TIME_NONE means unknown.
  if (live)
    *live = tvx::field_boolean (s, "live", FALSE);
  if (running_time)
    *running_time = tvx::field_uint64 (s, "running-time", TVX_CLOCK_TIME_NONE);
  if (stream_time)
    *stream_time = tvx::field_uint64 (s, "stream-time", TVX_CLOCK_TIME_NONE);
  if (timestamp)
    *timestamp = tvx::field_uint64 (s, "timestamp", TVX_CLOCK_TIME_NONE);
  if (duration)
    *duration = tvx::field_uint64 (s, "duration", TVX_CLOCK_TIME_NONE);
}

/**
 * tvx_message_parse_qos_values:
 * @jitter: (out) (optional)
 * @proportion: (out) (optional)
 * @quality: (out) (optional)
 */
void
tvx_message_parse_qos_values (TvxMessage *message, gint64 *jitter, gdouble *proportion, gint *quality) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_QOS);
  const TvxStructure *s = structure_of (message);
  // These fallbacks repeat the constructor's defaults. If one changes, the other must follow, or a
  // missing field would read differently from one that was never set.
  if (jitter)
    *jitter = tvx::field_int64 (s, "jitter", 0);
  if (proportion)
    *proportion = tvx::field_double (s, "proportion", 1.0);
  if (quality)
    *quality = tvx::field_int (s, "quality", 1000000);
}

/**
 * tvx_message_parse_qos_stats:
 * @format: (out) (optional)
 * @processed: (out) (optional)
 * @dropped: (out) (optional)
 */
void
tvx_message_parse_qos_stats (TvxMessage *message, TvxFormat *format, guint64 *processed, guint64 *dropped) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_QOS);
  const TvxStructure *s = structure_of (message);
  if (format)
    *format = (TvxFormat) tvx::field_enum (s, "format", TVX_FORMAT_UNDEFINED);
  // All bits set, the largest guint64, marks an unknown count, so a real count of 0 dropped can
  // still be recognised.
  if (processed)
    *processed = tvx::field_uint64 (s, "processed", (guint64) -1);
  if (dropped)
    *dropped = tvx::field_uint64 (s, "dropped", (guint64) -1);
}

/* ---- progress, toc, reset time, stream start ---- */

TvxMessage *
tvx_message_new_progress (TvxObject *src, TvxProgressType type, const gchar *code, const gchar *text) noexcept
{
  g_return_val_if_fail (code != nullptr && text != nullptr, nullptr);
  // Defaults for a type that ends the operation, such as complete, canceled or error: percent 100
  // and timeout -1. Start and continue replace them below with 0 and 10. Both values are only
  // stored as fields; tvx_message_parse_progress does not return them.
  gint percent = 100, timeout = -1;
  if (type == TVX_PROGRESS_TYPE_START || type == TVX_PROGRESS_TYPE_CONTINUE) {
    percent = 0;
    timeout = 10;
  }
  return new_message (TVX_MESSAGE_PROGRESS, src,
                      make_structure (TVX_MESSAGE_PROGRESS, "type", TVX_TYPE_PROGRESS_TYPE, type, "code",
                                      G_TYPE_STRING, code, "text", G_TYPE_STRING, text, "percent", G_TYPE_INT,
                                      percent, "timeout", G_TYPE_INT, timeout, nullptr));
}

/**
 * tvx_message_parse_progress:
 * @type: (out) (optional)
 * @code: (out) (optional) (transfer full)
 * @text: (out) (optional) (transfer full)
 */
void
tvx_message_parse_progress (TvxMessage *message, TvxProgressType *type, gchar **code, gchar **text) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_PROGRESS);
  const TvxStructure *s = structure_of (message);
  if (type)
    *type = (TvxProgressType) tvx::field_enum (s, "type", TVX_PROGRESS_TYPE_START);
  // Both strings are copies for the caller to release with g_free, so they stay valid after the
  // message is gone.
  if (code)
    *code = g_strdup (tvx::field_string (s, "code"));
  if (text)
    *text = g_strdup (tvx::field_string (s, "text"));
}

TvxMessage *
tvx_message_new_toc (TvxObject *src, const TvxStructure *toc, gboolean updated) noexcept
{
  // The toc is passed in as a const structure and stays with the caller, unlike the structures
  // given to the application and element constructors, which are taken over.
  g_return_val_if_fail (toc != nullptr, nullptr);
  return new_message (TVX_MESSAGE_TOC, src,
                      make_structure (TVX_MESSAGE_TOC, "toc", TVX_TYPE_STRUCTURE, toc, "updated", G_TYPE_BOOLEAN,
                                      updated, nullptr));
}

/**
 * tvx_message_parse_toc:
 * @toc: (out) (optional) (transfer full)
 * @updated: (out) (optional)
 */
void
tvx_message_parse_toc (TvxMessage *message, TvxStructure **toc, gboolean *updated) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_TOC);
  const TvxStructure *s = structure_of (message);
  if (toc) {
    // The caller gets a separate copy and has to free it. Changing that copy does not affect the
    // message or other receivers.
    auto *found = static_cast<const TvxStructure *> (tvx::field_boxed (s, "toc", TVX_TYPE_STRUCTURE));
    *toc = found ? tvx_structure_copy (found) : nullptr;
  }
  if (updated)
    *updated = tvx::field_boolean (s, "updated", FALSE);
}

TvxMessage *
tvx_message_new_reset_time (TvxObject *src, TvxClockTime running_time) noexcept
{
  // Has the same single field as async-done, but the message type keeps the two parsers apart.
  return new_message (TVX_MESSAGE_RESET_TIME, src,
                      make_structure (TVX_MESSAGE_RESET_TIME, "running-time", G_TYPE_UINT64, running_time, nullptr));
}

/**
 * tvx_message_parse_reset_time:
 * @running_time: (out) (optional)
 */
void
tvx_message_parse_reset_time (TvxMessage *message, TvxClockTime *running_time) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_RESET_TIME);
  if (running_time)
    *running_time = tvx::field_uint64 (structure_of (message), "running-time", TVX_CLOCK_TIME_NONE);
}

TvxMessage *
tvx_message_new_stream_start (TvxObject *src) noexcept
{
  // Starts with an empty structure because group-id is optional and is added later by
  // tvx_message_set_group_id. Until then tvx_message_parse_group_id returns FALSE.
  return new_message (TVX_MESSAGE_STREAM_START, src,
                      tvx_structure_new_id_empty (tvx_message_type_to_quark (TVX_MESSAGE_STREAM_START)));
}

void
tvx_message_set_group_id (TvxMessage *message, guint group_id) noexcept
{
  TvxStructure *s = writable_of (message, TVX_MESSAGE_STREAM_START);
  if (s)
    tvx_structure_set (s, "group-id", G_TYPE_UINT, group_id, nullptr);
}

/**
 * tvx_message_parse_group_id:
 * @group_id: (out) (optional)
 */
gboolean
tvx_message_parse_group_id (TvxMessage *message, guint *group_id) noexcept
{
  g_return_val_if_fail (TVX_IS_MESSAGE (message), FALSE);
  g_return_val_if_fail (TVX_MESSAGE_TYPE (message) == TVX_MESSAGE_STREAM_START, FALSE);
  // Fetches the raw value instead of using a reader with a default, since every guint, including
  // 0, could be a real id. The return value is what tells a missing id from an id of 0.
  const GValue *v = tvx::field (structure_of (message), "group-id");
  if (!v || !G_VALUE_HOLDS_UINT (v))
    return FALSE;
  // The pointer may be null when a caller only wants to know whether an id is present. On FALSE it
  // is not written.
  if (group_id)
    *group_id = g_value_get_uint (v);
  return TRUE;
}

/* ---- contexts ---- */

TvxMessage *
tvx_message_new_need_context (TvxObject *src, const gchar *context_type) noexcept
{
  g_return_val_if_fail (context_type != nullptr, nullptr);
  return new_message (TVX_MESSAGE_NEED_CONTEXT, src,
                      make_structure (TVX_MESSAGE_NEED_CONTEXT, "context-type", G_TYPE_STRING, context_type, nullptr));
}

/**
 * tvx_message_parse_context_type:
 * @context_type: (out) (optional) (transfer none)
 */
gboolean
tvx_message_parse_context_type (TvxMessage *message, const gchar **context_type) noexcept
{
  g_return_val_if_fail (TVX_IS_MESSAGE (message), FALSE);
  g_return_val_if_fail (TVX_MESSAGE_TYPE (message) == TVX_MESSAGE_NEED_CONTEXT, FALSE);
  // The string belongs to the message. When the type matches but the field has no string, the out
  // pointer is set to null and the result is FALSE; when the checks above fail, it is not written
  // at all.
  const char *type = tvx::field_string (structure_of (message), "context-type");
  if (context_type)
    *context_type = type;
  return type != nullptr;
}

/**
 * tvx_message_new_have_context:
 * @context: (transfer full)
 */
TvxMessage *
tvx_message_new_have_context (TvxObject *src, TvxContext *context) noexcept
{
  g_return_val_if_fail (TVX_IS_CONTEXT (context), nullptr);
  GValue v = G_VALUE_INIT;
  g_value_init (&v, TVX_TYPE_CONTEXT);
  // Moves the caller's reference to the context into the message, first through v and then through
  // the structure, so neither needs releasing here.
  g_value_take_boxed (&v, context);
  TvxStructure *s = tvx_structure_new_id_empty (tvx_message_type_to_quark (TVX_MESSAGE_HAVE_CONTEXT));
  tvx_structure_take_value (s, "context", &v);
  return new_message (TVX_MESSAGE_HAVE_CONTEXT, src, s);
}

/**
 * tvx_message_parse_have_context:
 * @context: (out) (optional) (transfer full)
 */
void
tvx_message_parse_have_context (TvxMessage *message, TvxContext **context) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_HAVE_CONTEXT);
  if (context) {
    // Adds a reference for the caller, who must drop it; the message's own stays in place.
    auto *found = static_cast<TvxContext *> (tvx::field_boxed (structure_of (message), "context", TVX_TYPE_CONTEXT));
    *context = found ? tvx_context_ref (found) : nullptr;
  }
}

/* ---- property notify ---- */

/**
 * tvx_message_new_property_notify:
 * @val: (transfer full) (nullable)
 */
TvxMessage *
tvx_message_new_property_notify (TvxObject *src, const gchar *property_name, GValue *val) noexcept
{
  // Unlike in the other constructors a source is required, because the object whose property
  // changed is not stored as a field. The parser returns the message source in its place.
  g_return_val_if_fail (TVX_IS_OBJECT (src), nullptr);
  g_return_val_if_fail (property_name != nullptr, nullptr);
  TvxStructure *s = make_structure (TVX_MESSAGE_PROPERTY_NOTIFY, "property-name", G_TYPE_STRING, property_name, nullptr);
  // The value is optional. With null or an uninitialised GValue the field is left out, and the
  // message says only that the property changed. Otherwise the contents move into the structure,
  // and the caller must not unset them.
  if (val && G_IS_VALUE (val))
    tvx_structure_take_value (s, "property-value", val);
  return new_message (TVX_MESSAGE_PROPERTY_NOTIFY, src, s);
}

/**
 * tvx_message_parse_property_notify:
 * @object: (out) (optional) (transfer none)
 * @property_name: (out) (optional) (transfer none)
 * @property_value: (out) (optional) (transfer none)
 */
void
tvx_message_parse_property_notify (TvxMessage *message, TvxObject **object, const gchar **property_name,
                                   const GValue **property_value) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_PROPERTY_NOTIFY);
  const TvxStructure *s = structure_of (message);
  // All three results are borrowed from the message. The object is its source, not a structure
  // field.
  if (object)
    *object = TVX_MESSAGE_SRC (message);
  if (property_name)
    *property_name = tvx::field_string (s, "property-name");
  if (property_value)
    *property_value = tvx::field (s, "property-value");
}

/* ---- streams ---- */

TvxMessage *
tvx_message_new_stream_collection (TvxObject *src, TvxStreamCollection *collection) noexcept
{
  // The structure is built with the collection's own type here, not the general object type used
  // for clocks, so the parser asks for that type as well.
  g_return_val_if_fail (TVX_IS_STREAM_COLLECTION (collection), nullptr);
  return new_message (TVX_MESSAGE_STREAM_COLLECTION, src,
                      make_structure (TVX_MESSAGE_STREAM_COLLECTION, "collection", TVX_TYPE_STREAM_COLLECTION,
                                      collection, nullptr));
}

/**
 * tvx_message_parse_stream_collection:
 * @collection: (out) (optional) (transfer full)
 */
void
tvx_message_parse_stream_collection (TvxMessage *message, TvxStreamCollection **collection) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_STREAM_COLLECTION);
  if (collection) {
    // The field lookup lends the object, and g_object_ref then gives the caller a reference of
    // their own, to be released with g_object_unref.
    auto *found = static_cast<TvxStreamCollection *> (
        tvx::field_object (structure_of (message), "collection", TVX_TYPE_STREAM_COLLECTION));
    *collection = found ? TVX_STREAM_COLLECTION (g_object_ref (found)) : nullptr;
  }
}

TvxMessage *
tvx_message_new_streams_selected (TvxObject *src, TvxStreamCollection *collection) noexcept
{
  g_return_val_if_fail (TVX_IS_STREAM_COLLECTION (collection), nullptr);
  GValue streams = G_VALUE_INIT;
  // Begins with an empty array, so the size is 0 until tvx_message_streams_selected_add is called.
  // The array is moved into the structure below and needs no unset.
  g_value_init (&streams, TVX_TYPE_ARRAY);
  TvxStructure *s = make_structure (TVX_MESSAGE_STREAMS_SELECTED, "collection", TVX_TYPE_STREAM_COLLECTION,
                                    collection, nullptr);
  tvx_structure_take_value (s, "streams", &streams);
  return new_message (TVX_MESSAGE_STREAMS_SELECTED, src, s);
}

void
tvx_message_streams_selected_add (TvxMessage *message, TvxStream *stream) noexcept
{
  g_return_if_fail (TVX_IS_STREAM (stream));
  TvxStructure *s = writable_of (message, TVX_MESSAGE_STREAMS_SELECTED);
  if (!s)
    return;
  GValue streams = G_VALUE_INIT;
  // The stored value is read-only, so the array is copied, extended and put back. With two streams
  // stored, the copy has two, the append makes it three, and the three-element array then replaces
  // the old field. Each call copies the whole list, so adding n streams takes work that grows with
  // the square of n.
  const GValue *old = tvx_structure_get_value (s, "streams");
  if (old && TVX_VALUE_HOLDS_ARRAY (old))
    tvx_value_init_and_copy (&streams, old);
  else
    g_value_init (&streams, TVX_TYPE_ARRAY);
  GValue item = G_VALUE_INIT;
  g_value_init (&item, TVX_TYPE_STREAM);
  // Setting the object takes a new reference, so the caller keeps theirs. The item is then moved
  // into the array, and that reference goes with it.
  g_value_set_object (&item, stream);
  tvx_value_array_append_and_take_value (&streams, &item);
  tvx_structure_take_value (s, "streams", &streams);
}

guint
tvx_message_streams_selected_get_size (TvxMessage *message) noexcept
{
  g_return_val_if_fail (TVX_IS_MESSAGE (message), 0);
  g_return_val_if_fail (TVX_MESSAGE_TYPE (message) == TVX_MESSAGE_STREAMS_SELECTED, 0);
  const GValue *streams = tvx::field (structure_of (message), "streams");
  // A missing field or one of another type counts as an empty list, so a loop up to this size
  // needs no extra check.
  return streams && TVX_VALUE_HOLDS_ARRAY (streams) ? tvx_value_array_get_size (streams) : 0;
}

/**
 * tvx_message_streams_selected_get_stream:
 * Returns: (transfer full) (nullable)
 */
TvxStream *
tvx_message_streams_selected_get_stream (TvxMessage *message, guint idx) noexcept
{
  g_return_val_if_fail (TVX_IS_MESSAGE (message), nullptr);
  g_return_val_if_fail (TVX_MESSAGE_TYPE (message) == TVX_MESSAGE_STREAMS_SELECTED, nullptr);
  const GValue *streams = tvx::field (structure_of (message), "streams");
  // An index equal to the size is already out of range: with three streams, 0 to 2 are valid and 3
  // gives null without logging a critical.
  if (!streams || !TVX_VALUE_HOLDS_ARRAY (streams) || idx >= tvx_value_array_get_size (streams))
    return nullptr;
  const GValue *item = tvx_value_array_get_value (streams, idx);
  if (!G_VALUE_HOLDS (item, TVX_TYPE_STREAM))
    return nullptr;
  // g_value_dup_object adds a reference, so the stream belongs to the caller and outlives the
  // message.
  return TVX_STREAM (g_value_dup_object (item));
}

/**
 * tvx_message_parse_streams_selected:
 * @collection: (out) (optional) (transfer full)
 */
void
tvx_message_parse_streams_selected (TvxMessage *message, TvxStreamCollection **collection) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_STREAMS_SELECTED);
  if (collection) {
    auto *found = static_cast<TvxStreamCollection *> (
        tvx::field_object (structure_of (message), "collection", TVX_TYPE_STREAM_COLLECTION));
    *collection = found ? TVX_STREAM_COLLECTION (g_object_ref (found)) : nullptr;
  }
}

/* ---- redirect ---- */

/**
 * tvx_message_new_redirect:
 * @tag_list: (transfer full) (nullable)
 * @entry_struct: (transfer full) (nullable)
 */
TvxMessage *
tvx_message_new_redirect (TvxObject *src, const gchar *location, TvxTagList *tag_list,
                          TvxStructure *entry_struct) noexcept
{
  g_return_val_if_fail (location != nullptr, nullptr);
  TvxStructure *s = tvx_structure_new_id_empty (tvx_message_type_to_quark (TVX_MESSAGE_REDIRECT));
  const char *fields[] = { "locations", "tag-lists", "entry-structures" };
  // The three arrays run in parallel: position n in each describes entry n. They are created
  // together and empty, and then grow by one element per entry.
  for (const char *f : fields) {
    GValue array = G_VALUE_INIT;
    g_value_init (&array, TVX_TYPE_ARRAY);
    tvx_structure_take_value (s, f, &array);
  }
  TvxMessage *message = new_message (TVX_MESSAGE_REDIRECT, src, s);
  // The first entry takes the same route as later ones. The message was created just above and
  // nobody else holds it yet, so it can still be written. Ownership of tag_list and entry_struct
  // passes on with this call.
  tvx_message_add_redirect_entry (message, location, tag_list, entry_struct);
  return message;
}

/**
 * tvx_message_add_redirect_entry:
 * @tag_list: (transfer full) (nullable)
 * @entry_struct: (transfer full) (nullable)
 */
void
tvx_message_add_redirect_entry (TvxMessage *message, const gchar *location, TvxTagList *tag_list,
                                TvxStructure *entry_struct) noexcept
{
  g_return_if_fail (location != nullptr);
  TvxStructure *s = writable_of (message, TVX_MESSAGE_REDIRECT);
  // The caller has given both objects away, so when the message cannot be edited they are released
  // here.
  if (!s) {
    if (tag_list)
      tvx_tag_list_unref (tag_list);
    if (entry_struct)
      tvx_structure_free (entry_struct);
    return;
  }
  // Copies the stored array, adds the item and puts the result back, since the stored value is
  // only readable. The item's contents are moved into the array, which is why the same GValue v
  // can be initialised again after each call; g_value_init needs an empty one.
  auto append = [s] (const char *field, GValue *item) {
    GValue array = G_VALUE_INIT;
    const GValue *old = tvx_structure_get_value (s, field);
    if (old && TVX_VALUE_HOLDS_ARRAY (old))
      tvx_value_init_and_copy (&array, old);
    else
      g_value_init (&array, TVX_TYPE_ARRAY);
    tvx_value_array_append_and_take_value (&array, item);
    tvx_structure_take_value (s, field, &array);
  };
  GValue v = G_VALUE_INIT;
  g_value_init (&v, G_TYPE_STRING);
  g_value_set_string (&v, location);
  append ("locations", &v);
  g_value_init (&v, TVX_TYPE_TAG_LIST);
  // A null list is still appended, as a null boxed value. Skipping it would shift later entries:
  // with no tags for entry 0 and tags T for entry 1, the array must be null, T so that index 1
  // finds T. The same holds for entry_struct below.
  g_value_take_boxed (&v, tag_list);
  append ("tag-lists", &v);
  g_value_init (&v, TVX_TYPE_STRUCTURE);
  g_value_take_boxed (&v, entry_struct);
  append ("entry-structures", &v);
}

gsize
tvx_message_get_num_redirect_entries (TvxMessage *message) noexcept
{
  g_return_val_if_fail (TVX_IS_MESSAGE (message), 0);
  g_return_val_if_fail (TVX_MESSAGE_TYPE (message) == TVX_MESSAGE_REDIRECT, 0);
  // Locations serve as the count because every entry must have one, whereas tag lists and
  // structures may be null.
  const GValue *locations = tvx::field (structure_of (message), "locations");
  return locations && TVX_VALUE_HOLDS_ARRAY (locations) ? tvx_value_array_get_size (locations) : 0;
}

/**
 * tvx_message_parse_redirect_entry:
 * @location: (out) (optional) (transfer none)
 * @tag_list: (out) (optional) (transfer none)
 * @entry_struct: (out) (optional) (transfer none)
 */
void
tvx_message_parse_redirect_entry (TvxMessage *message, gsize entry_index, const gchar **location,
                                  TvxTagList **tag_list, const TvxStructure **entry_struct) noexcept
{
  CHECK_MESSAGE (message, TVX_MESSAGE_REDIRECT);
  // An index past the last entry logs a critical and leaves the out pointers unwritten. The count
  // comes from the locations array only.
  g_return_if_fail (entry_index < tvx_message_get_num_redirect_entries (message));
  const TvxStructure *s = structure_of (message);
  auto nth = [s, entry_index] (const char *field) -> const GValue * {
    const GValue *array = tvx::field (s, field);
    // Each array is measured again because the check above covered only locations. In a message
    // built with tvx_message_new_custom the other arrays might be missing or shorter, and the
    // result is then null.
    if (!array || !TVX_VALUE_HOLDS_ARRAY (array) || entry_index >= tvx_value_array_get_size (array))
      return nullptr;
    // The cast to guint loses nothing, as the index has just been found smaller than the array
    // size.
    return tvx_value_array_get_value (array, (guint) entry_index);
  };
  if (location) {
    const GValue *v = nth ("locations");
    *location = v && G_VALUE_HOLDS_STRING (v) ? g_value_get_string (v) : nullptr;
  }
  // The list and the structure stay with the message. Null is the normal answer for an entry that
  // was added without them, not a sign of failure.
  if (tag_list) {
    const GValue *v = nth ("tag-lists");
    *tag_list = v && G_VALUE_HOLDS (v, TVX_TYPE_TAG_LIST) ? static_cast<TvxTagList *> (g_value_get_boxed (v)) : nullptr;
  }
  if (entry_struct) {
    const GValue *v = nth ("entry-structures");
    *entry_struct = v && G_VALUE_HOLDS (v, TVX_TYPE_STRUCTURE)
                        ? static_cast<const TvxStructure *> (g_value_get_boxed (v))
                        : nullptr;
  }
}

} // extern "C"
