/* Error domains core, library, resource and stream: quarks, enum types and the
 * default texts of their codes. */
#include "tvx-error.h"
#include "tvx-record-private.hh"

namespace {

// One row of a message table. The code carries no domain, and the same number may stand for
// different errors in different domains, which is why each domain has a table of its own.
struct ErrorText {
  gint code;
  const char *text;
};

// There is no closing row, because find_text takes the length from the array type.
// TVX_CORE_ERROR_NUM_ERRORS is left out here though its enum type registers it, so asking for its
// message gives the fallback text. The order of rows does not matter for the result as long as no
// code occurs twice.
const ErrorText core_texts[] = {
  { TVX_CORE_ERROR_FAILED, "Internal error in the framework core. Please report it." },
  { TVX_CORE_ERROR_TOO_LAZY, "The framework core does not do this yet." },
  { TVX_CORE_ERROR_NOT_IMPLEMENTED, "This feature is not implemented." },
  { TVX_CORE_ERROR_STATE_CHANGE, "Could not change the state." },
  { TVX_CORE_ERROR_PAD, "Error while linking or using a pad." },
  { TVX_CORE_ERROR_THREAD, "Error while starting or handling a thread." },
  { TVX_CORE_ERROR_NEGOTIATION, "Could not agree on a format (negotiation failed)." },
  { TVX_CORE_ERROR_EVENT, "Error while handling an event." },
  { TVX_CORE_ERROR_SEEK, "Error while seeking." },
  { TVX_CORE_ERROR_CAPS, "Error while handling caps." },
  { TVX_CORE_ERROR_TAG, "Error while handling tags." },
  { TVX_CORE_ERROR_MISSING_PLUGIN, "A plug-in needed to handle this stream is missing." },
  { TVX_CORE_ERROR_CLOCK, "Clock error." },
  { TVX_CORE_ERROR_DISABLED, "This feature is disabled in this build." },
};

// A new code needs a row here and another in the values of tvx_library_error_get_type. Nothing
// ties the two lists together at compile time: without the row here the code still has a nick, but
// tvx_error_get_message answers with the fallback text. The same holds for the other domains.
const ErrorText library_texts[] = {
  { TVX_LIBRARY_ERROR_FAILED, "Internal error in a support library." },
  { TVX_LIBRARY_ERROR_TOO_LAZY, "A support library does not do this yet." },
  { TVX_LIBRARY_ERROR_INIT, "Could not initialise a support library." },
  { TVX_LIBRARY_ERROR_SHUTDOWN, "Could not shut down a support library." },
  { TVX_LIBRARY_ERROR_SETTINGS, "Could not configure a support library." },
  { TVX_LIBRARY_ERROR_ENCODE, "Encoding error in a support library." },
};

const ErrorText resource_texts[] = {
  { TVX_RESOURCE_ERROR_FAILED, "Internal error while using a resource." },
  { TVX_RESOURCE_ERROR_TOO_LAZY, "This resource is not handled yet." },
  { TVX_RESOURCE_ERROR_NOT_FOUND, "Resource not found." },
  { TVX_RESOURCE_ERROR_BUSY, "Resource busy or not available." },
  { TVX_RESOURCE_ERROR_OPEN_READ, "Could not open resource for reading." },
  { TVX_RESOURCE_ERROR_OPEN_WRITE, "Could not open resource for writing." },
  { TVX_RESOURCE_ERROR_OPEN_READ_WRITE, "Could not open resource for reading and writing." },
  { TVX_RESOURCE_ERROR_CLOSE, "Could not close resource." },
  { TVX_RESOURCE_ERROR_READ, "Could not read from resource." },
  { TVX_RESOURCE_ERROR_WRITE, "Could not write to resource." },
  { TVX_RESOURCE_ERROR_SEEK, "Could not seek in resource." },
  { TVX_RESOURCE_ERROR_SYNC, "Could not synchronise on resource." },
  { TVX_RESOURCE_ERROR_SETTINGS, "Could not get or set the settings of the resource." },
  { TVX_RESOURCE_ERROR_NO_SPACE_LEFT, "No space left on the resource." },
  { TVX_RESOURCE_ERROR_NOT_AUTHORIZED, "Not authorised to access the resource." },
};

const ErrorText stream_texts[] = {
  { TVX_STREAM_ERROR_FAILED, "Internal data stream error." },
  { TVX_STREAM_ERROR_TOO_LAZY, "This kind of stream is not handled yet." },
  { TVX_STREAM_ERROR_NOT_IMPLEMENTED, "Handling this stream is not implemented." },
  { TVX_STREAM_ERROR_TYPE_NOT_FOUND, "Could not determine the type of the stream." },
  { TVX_STREAM_ERROR_WRONG_TYPE, "The stream is of a different type than the element handles." },
  { TVX_STREAM_ERROR_CODEC_NOT_FOUND, "No codec is available to handle this stream." },
  { TVX_STREAM_ERROR_DECODE, "Could not decode the stream." },
  { TVX_STREAM_ERROR_ENCODE, "Could not encode the stream." },
  { TVX_STREAM_ERROR_DEMUX, "Could not demultiplex the stream." },
  { TVX_STREAM_ERROR_MUX, "Could not multiplex the stream." },
  { TVX_STREAM_ERROR_FORMAT, "The stream is in the wrong format." },
  { TVX_STREAM_ERROR_DECRYPT, "The stream is encrypted and cannot be decrypted." },
  { TVX_STREAM_ERROR_DECRYPT_NOKEY, "The stream is encrypted and no key is available to decrypt it." },
};

// Takes the table by reference to an array, so N is deduced and the loop visits exactly the rows
// that exist. A plain pointer would lose the length and does not compile here. If a code were
// listed twice, the first row would win.
template <size_t N>
const char *
find_text (const ErrorText (&table)[N], gint code) noexcept
{
  for (const auto &entry : table)
    if (entry.code == code)
      return entry.text;
  // Null means only that this table has no such code. It is no message in itself;
  // tvx_error_get_message replaces it before anything reaches the caller.
  return nullptr;
}

} // namespace

extern "C" {

// The string is the identity of the domain: equal text gives the same quark anywhere in the
// process, so the spelling must not change. The number is handed out at run time and can differ
// between runs, so store or send the string and not the number. GLib keeps the pointer, which a
// literal allows.
GQuark
tvx_core_error_quark (void) noexcept
{
  return g_quark_from_static_string ("tvx-core-error-quark");
}

GQuark
tvx_library_error_quark (void) noexcept
{
  return g_quark_from_static_string ("tvx-library-error-quark");
}

GQuark
tvx_resource_error_quark (void) noexcept
{
  return g_quark_from_static_string ("tvx-resource-error-quark");
}

// The four domain strings must differ from each other. Two equal ones would give one quark, and
// the first matching branch in tvx_error_get_message would then answer for both domains.
GQuark
tvx_stream_error_quark (void) noexcept
{
  return g_quark_from_static_string ("tvx-stream-error-quark");
}

// The four error type getters work alike: the static local is initialised by the first call, C++
// makes concurrent callers wait for it, and later calls return the stored type. Until that first
// call the function has registered nothing.
GType
tvx_core_error_get_type (void)
{
  // Static, so the rows remain valid after the function returns. The null row closes the list as
  // GEnumValue tables require, unlike the message tables above, which have no such row.
  static const GEnumValue values[] = {
    { TVX_CORE_ERROR_FAILED, "TVX_CORE_ERROR_FAILED", "failed" },
    { TVX_CORE_ERROR_TOO_LAZY, "TVX_CORE_ERROR_TOO_LAZY", "too-lazy" },
    { TVX_CORE_ERROR_NOT_IMPLEMENTED, "TVX_CORE_ERROR_NOT_IMPLEMENTED", "not-implemented" },
    { TVX_CORE_ERROR_STATE_CHANGE, "TVX_CORE_ERROR_STATE_CHANGE", "state-change" },
    { TVX_CORE_ERROR_PAD, "TVX_CORE_ERROR_PAD", "pad" },
    { TVX_CORE_ERROR_THREAD, "TVX_CORE_ERROR_THREAD", "thread" },
    { TVX_CORE_ERROR_NEGOTIATION, "TVX_CORE_ERROR_NEGOTIATION", "negotiation" },
    { TVX_CORE_ERROR_EVENT, "TVX_CORE_ERROR_EVENT", "event" },
    { TVX_CORE_ERROR_SEEK, "TVX_CORE_ERROR_SEEK", "seek" },
    { TVX_CORE_ERROR_CAPS, "TVX_CORE_ERROR_CAPS", "caps" },
    { TVX_CORE_ERROR_TAG, "TVX_CORE_ERROR_TAG", "tag" },
    { TVX_CORE_ERROR_MISSING_PLUGIN, "TVX_CORE_ERROR_MISSING_PLUGIN", "missing-plugin" },
    { TVX_CORE_ERROR_CLOCK, "TVX_CORE_ERROR_CLOCK", "clock" },
    { TVX_CORE_ERROR_DISABLED, "TVX_CORE_ERROR_DISABLED", "disabled" },
    { TVX_CORE_ERROR_NUM_ERRORS, "TVX_CORE_ERROR_NUM_ERRORS", "num-errors" },
    { 0, nullptr, nullptr },
  };
  static const GType type = tvx::register_enum_type ("TvxCoreError", values);
  return type;
}

GType
tvx_library_error_get_type (void)
{
  static const GEnumValue values[] = {
    { TVX_LIBRARY_ERROR_FAILED, "TVX_LIBRARY_ERROR_FAILED", "failed" },
    { TVX_LIBRARY_ERROR_TOO_LAZY, "TVX_LIBRARY_ERROR_TOO_LAZY", "too-lazy" },
    { TVX_LIBRARY_ERROR_INIT, "TVX_LIBRARY_ERROR_INIT", "init" },
    { TVX_LIBRARY_ERROR_SHUTDOWN, "TVX_LIBRARY_ERROR_SHUTDOWN", "shutdown" },
    { TVX_LIBRARY_ERROR_SETTINGS, "TVX_LIBRARY_ERROR_SETTINGS", "settings" },
    { TVX_LIBRARY_ERROR_ENCODE, "TVX_LIBRARY_ERROR_ENCODE", "encode" },
    { TVX_LIBRARY_ERROR_NUM_ERRORS, "TVX_LIBRARY_ERROR_NUM_ERRORS", "num-errors" },
    { 0, nullptr, nullptr },
  };
  // Must follow the values array, which it passes on for registration. The name has to be unique
  // among all types of the process.
  static const GType type = tvx::register_enum_type ("TvxLibraryError", values);
  return type;
}

GType
tvx_resource_error_get_type (void)
{
  // Nicks and messages are spelled independently: the nick is "not-authorized", while the message
  // in resource_texts says "authorised". Code that compares text should use the nick, as messages
  // are meant for people.
  static const GEnumValue values[] = {
    { TVX_RESOURCE_ERROR_FAILED, "TVX_RESOURCE_ERROR_FAILED", "failed" },
    { TVX_RESOURCE_ERROR_TOO_LAZY, "TVX_RESOURCE_ERROR_TOO_LAZY", "too-lazy" },
    { TVX_RESOURCE_ERROR_NOT_FOUND, "TVX_RESOURCE_ERROR_NOT_FOUND", "not-found" },
    { TVX_RESOURCE_ERROR_BUSY, "TVX_RESOURCE_ERROR_BUSY", "busy" },
    { TVX_RESOURCE_ERROR_OPEN_READ, "TVX_RESOURCE_ERROR_OPEN_READ", "open-read" },
    { TVX_RESOURCE_ERROR_OPEN_WRITE, "TVX_RESOURCE_ERROR_OPEN_WRITE", "open-write" },
    { TVX_RESOURCE_ERROR_OPEN_READ_WRITE, "TVX_RESOURCE_ERROR_OPEN_READ_WRITE", "open-read-write" },
    { TVX_RESOURCE_ERROR_CLOSE, "TVX_RESOURCE_ERROR_CLOSE", "close" },
    { TVX_RESOURCE_ERROR_READ, "TVX_RESOURCE_ERROR_READ", "read" },
    { TVX_RESOURCE_ERROR_WRITE, "TVX_RESOURCE_ERROR_WRITE", "write" },
    { TVX_RESOURCE_ERROR_SEEK, "TVX_RESOURCE_ERROR_SEEK", "seek" },
    { TVX_RESOURCE_ERROR_SYNC, "TVX_RESOURCE_ERROR_SYNC", "sync" },
    { TVX_RESOURCE_ERROR_SETTINGS, "TVX_RESOURCE_ERROR_SETTINGS", "settings" },
    { TVX_RESOURCE_ERROR_NO_SPACE_LEFT, "TVX_RESOURCE_ERROR_NO_SPACE_LEFT", "no-space-left" },
    { TVX_RESOURCE_ERROR_NOT_AUTHORIZED, "TVX_RESOURCE_ERROR_NOT_AUTHORIZED", "not-authorized" },
    { TVX_RESOURCE_ERROR_NUM_ERRORS, "TVX_RESOURCE_ERROR_NUM_ERRORS", "num-errors" },
    { 0, nullptr, nullptr },
  };
  static const GType type = tvx::register_enum_type ("TvxResourceError", values);
  return type;
}

GType
tvx_stream_error_get_type (void)
{
  static const GEnumValue values[] = {
    { TVX_STREAM_ERROR_FAILED, "TVX_STREAM_ERROR_FAILED", "failed" },
    { TVX_STREAM_ERROR_TOO_LAZY, "TVX_STREAM_ERROR_TOO_LAZY", "too-lazy" },
    { TVX_STREAM_ERROR_NOT_IMPLEMENTED, "TVX_STREAM_ERROR_NOT_IMPLEMENTED", "not-implemented" },
    { TVX_STREAM_ERROR_TYPE_NOT_FOUND, "TVX_STREAM_ERROR_TYPE_NOT_FOUND", "type-not-found" },
    { TVX_STREAM_ERROR_WRONG_TYPE, "TVX_STREAM_ERROR_WRONG_TYPE", "wrong-type" },
    { TVX_STREAM_ERROR_CODEC_NOT_FOUND, "TVX_STREAM_ERROR_CODEC_NOT_FOUND", "codec-not-found" },
    { TVX_STREAM_ERROR_DECODE, "TVX_STREAM_ERROR_DECODE", "decode" },
    { TVX_STREAM_ERROR_ENCODE, "TVX_STREAM_ERROR_ENCODE", "encode" },
    { TVX_STREAM_ERROR_DEMUX, "TVX_STREAM_ERROR_DEMUX", "demux" },
    { TVX_STREAM_ERROR_MUX, "TVX_STREAM_ERROR_MUX", "mux" },
    { TVX_STREAM_ERROR_FORMAT, "TVX_STREAM_ERROR_FORMAT", "format" },
    { TVX_STREAM_ERROR_DECRYPT, "TVX_STREAM_ERROR_DECRYPT", "decrypt" },
    { TVX_STREAM_ERROR_DECRYPT_NOKEY, "TVX_STREAM_ERROR_DECRYPT_NOKEY", "decrypt-nokey" },
    { TVX_STREAM_ERROR_NUM_ERRORS, "TVX_STREAM_ERROR_NUM_ERRORS", "num-errors" },
    { 0, nullptr, nullptr },
  };
  // The registered list includes "num-errors" as an ordinary value, so code that walks the values
  // of this type meets one entry that has no message in stream_texts.
  static const GType type = tvx::register_enum_type ("TvxStreamError", values);
  return type;
}

/**
 * tvx_error_get_message:
 * Returns: (transfer full): the default text of @code in @domain.
 */
gchar *
tvx_error_get_message (GQuark domain, gint code) noexcept
{
  // Stays null in two cases, an unknown domain and an unknown code in a known domain, so that one
  // fallback below serves both.
  const char *text = nullptr;
  // The domain has to be settled first, because a code has a meaning only within its domain.
  // Quarks are run-time numbers and cannot be case labels, hence the chain of comparisons.
  if (domain == TVX_CORE_ERROR)
    text = find_text (core_texts, code);
  else if (domain == TVX_LIBRARY_ERROR)
    text = find_text (library_texts, code);
  else if (domain == TVX_RESOURCE_ERROR)
    text = find_text (resource_texts, code);
  else if (domain == TVX_STREAM_ERROR)
    text = find_text (stream_texts, code);
  // Domain 0 means no quark, for which g_quark_to_string returns null, so "(none)" is printed in
  // its place. Domain 0 with code 7 gives "No error message for domain (none), code 7."
  if (!text)
    return g_strdup_printf ("No error message for domain %s, code %d.",
                            domain ? g_quark_to_string (domain) : "(none)", code);
  // The table text is copied so that both paths return memory from the heap. The caller can then
  // release the result with g_free without knowing whether a message was found.
  return g_strdup (text);
}

} // extern "C"
