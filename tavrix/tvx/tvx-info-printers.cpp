/* Printers of the core records for the printf dialect: the texts %p\aA gives
 * for structures, buffers and the other records, and %p\aB for segments.
 * These texts are embedded in reports, so they are fixed. */
#include "tvx-info-private.hh"
#include "tvx-buffer-list.h"
#include "tvx-buffer.h"
#include "tvx-memory.h"
#include "tvx-caps.h"
#include "tvx-enum-types.h"
#include "tvx-event.h"
#include "tvx-message.h"
#include "tvx-object.h"
#include "tvx-query.h"
#include "tvx-sample.h"
#include "tvx-segment.h"
#include "tvx-structure.h"
#include "tvx-taglist.h"

#include <cinttypes>
#include <cstdio>

namespace {

// Turns one record at a time into readable text for the printf engine. Short records go straight
// to a GLib or library formatter, while longer ones grow a std::string that is duplicated at the
// end, so either way the caller gets a text it must release with g_free.
// info_register_builtin_printers enters the printers in the engine's type table, but segments
// bypass that table and arrive by letter through info_append_letter. The sample printer calls back
// into the engine for its parts, so a printer must run with the table's lock released.
void
append_printf (std::string &out, const char *format, ...) noexcept G_GNUC_PRINTF (2, 3);

// Formats through GLib's own vprintf, not through the dialect, so a %p\a extension has no meaning
// in these formats. The prototype above stands apart because GCC takes the format attribute on a
// declaration, not after the declarator of a definition.
void
append_printf (std::string &out, const char *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  tvx::CharPtr s = tvx::take_str (g_strdup_vprintf (format, args));
  va_end (args);
  out += s.get ();
}

/* A buffer's times: the clock time, or "none". */
void
append_buffer_time (std::string &out, TvxClockTime t) noexcept
{
  // A missing time reads "none" here, whereas info_append_time would print it as
  // 99:99:99.999999999, as the segment text does.
  if (TVX_CLOCK_TIME_IS_VALID (t))
    tvx::info_append_time (out, t);
  else
    out += "none";
}

// The serialised text is already an owned allocation, so it is handed on without another copy.
gchar *
structure_printer (gconstpointer ptr) noexcept
{
  return tvx_structure_to_string (static_cast<const TvxStructure *> (ptr));
}

gchar *
buffer_printer (gconstpointer ptr) noexcept
{
  // The cast only drops const for the accessor and the field reads below; a printer must leave its
  // record unchanged.
  auto *buf = static_cast<TvxBuffer *> (const_cast<gpointer> (ptr));
  std::string s;
  append_printf (s, "buffer: %p, pts ", ptr);
  append_buffer_time (s, buf->pts);
  s += ", dts ";
  append_buffer_time (s, buf->dts);
  s += ", dur ";
  append_buffer_time (s, buf->duration);
  // Offsets print unsigned, so one with all bits set shows as 18446744073709551615 and not as -1.
  append_printf (s, ", size %" G_GSIZE_FORMAT ", offset %" G_GUINT64_FORMAT ", offset_end %" G_GUINT64_FORMAT
                    ", flags 0x%x",
                 tvx_buffer_get_size (buf), buf->offset, buf->offset_end, TVX_MINI_OBJECT_FLAGS (buf));
  return g_strdup (s.c_str ());
}

void
append_structure_or_null (std::string &out, const TvxStructure *structure) noexcept
{
  // A record without a structure is a normal case for the event, message and query printers, so it
  // is tested before the serialiser is called.
  if (!structure) {
    out += "(NULL)";
    return;
  }
  tvx::CharPtr text = tvx::take_str (tvx_structure_to_string (structure));
  out += text.get ();
}

// Gives the address and the count alone, for instance "3 buffers", and does not print the buffers
// themselves.
gchar *
buffer_list_printer (gconstpointer ptr) noexcept
{
  auto *list = static_cast<TvxBufferList *> (const_cast<gpointer> (ptr));
  return g_strdup_printf ("bufferlist: %p, %u buffers", ptr, tvx_buffer_list_length (list));
}

// Reads just the bookkeeping fields, so the memory need not be mapped to be printed.
gchar *
memory_printer (gconstpointer ptr) noexcept
{
  auto *mem = static_cast<const TvxMemory *> (ptr);
  return g_strdup_printf ("memory: %p, offset %" G_GSIZE_FORMAT ", size %" G_GSIZE_FORMAT ", maxsize %" G_GSIZE_FORMAT,
                          ptr, mem->offset, mem->size, mem->maxsize);
}

gchar *
caps_printer (gconstpointer ptr) noexcept
{
  return tvx_caps_to_string (static_cast<const TvxCaps *> (ptr));
}

gchar *
tag_list_printer (gconstpointer ptr) noexcept
{
  return tvx_tag_list_to_string (static_cast<const TvxTagList *> (ptr));
}

gchar *
event_printer (gconstpointer ptr) noexcept
{
  auto *event = static_cast<TvxEvent *> (const_cast<gpointer> (ptr));
  // A std::string must not be built from a null pointer, so a type without a name becomes "(null)"
  // first.
  std::string s = tvx::str_or_null (tvx_event_type_get_name (event->type));
  append_printf (s, " event: seqnum %u, ", event->seqnum);
  append_structure_or_null (s, tvx_event_get_structure (event));
  return g_strdup (s.c_str ());
}

gchar *
message_printer (gconstpointer ptr) noexcept
{
  auto *message = static_cast<TvxMessage *> (const_cast<gpointer> (ptr));
  std::string s = tvx::str_or_null (tvx_message_type_get_name (message->type));
  s += " message from ";
  /* the name is read under the source's lock: it may be renamed meanwhile */
  tvx::CharPtr src_name = tvx::take_str (message->src ? tvx_object_get_name (message->src) : nullptr);
  // A message without a source and a source without a name both give "(NULL)".
  s += src_name ? src_name.get () : "(NULL)";
  append_printf (s, " (seqnum %u): ", message->seqnum);
  append_structure_or_null (s, tvx_message_get_structure (message));
  return g_strdup (s.c_str ());
}

gchar *
query_printer (gconstpointer ptr) noexcept
{
  auto *query = static_cast<TvxQuery *> (const_cast<gpointer> (ptr));
  std::string s = tvx::str_or_null (tvx_query_type_get_name (query->type));
  s += " query: ";
  append_structure_or_null (s, tvx_query_get_structure (query));
  return g_strdup (s.c_str ());
}

gchar *
sample_printer (gconstpointer ptr) noexcept
{
  auto *sample = static_cast<TvxSample *> (const_cast<gpointer> (ptr));
  std::string s = "sample: ";
  // Buffer and caps go back through the engine, which finds their printers by type and writes
  // "(NULL)" for a missing one.
  tvx::info_append_object (s, tvx_sample_get_buffer (sample));
  s += ", caps ";
  tvx::info_append_object (s, tvx_sample_get_caps (sample));
  return g_strdup (s.c_str ());
}

/* Segment positions: clock times in TIME segments, signed numbers (none is -1)
 * in the others. */
void
append_segment_value (std::string &out, const TvxSegment *segment, guint64 v) noexcept
{
  // The cast below is what makes none signed: 18446744073709551615 becomes -1.
  if (segment->format == TVX_FORMAT_TIME)
    tvx::info_append_time (out, v);
  else
    append_printf (out, "%" G_GINT64_FORMAT, static_cast<gint64> (v));
}

void
append_segment (std::string &out, const TvxSegment *segment) noexcept
{
  const char *format = tvx_format_get_name (segment->format);
  // A format without a name still prints its number, so value 42 gives "format-42".
  if (format)
    out += format;
  else
    append_printf (out, "format-%d", static_cast<int> (segment->format));
  out += " segment start=";
  append_segment_value (out, segment, segment->start);
  out += ", offset=";
  append_segment_value (out, segment, segment->offset);
  out += ", stop=";
  append_segment_value (out, segment, segment->stop);
  append_printf (out, ", rate=%f, applied_rate=%f, flags=0x%02x, time=", segment->rate, segment->applied_rate,
                 static_cast<guint> (segment->flags));
  append_segment_value (out, segment, segment->time);
  out += ", base=";
  append_segment_value (out, segment, segment->base);
  // Position and duration are followed by a space where the earlier fields have '='; readers of
  // the fixed text depend on this.
  out += ", position ";
  append_segment_value (out, segment, segment->position);
  out += ", duration ";
  append_segment_value (out, segment, segment->duration);
}

} // namespace

namespace tvx {

// Records are matched exactly by their GType, so a new record type needs its own line here even if
// it resembles a listed one. Registering a type again replaces its printer.
void
info_register_builtin_printers () noexcept
{
  info_add_printer (TVX_TYPE_STRUCTURE, structure_printer);
  info_add_printer (TVX_TYPE_BUFFER, buffer_printer);
  info_add_printer (TVX_TYPE_BUFFER_LIST, buffer_list_printer);
  info_add_printer (TVX_TYPE_MEMORY, memory_printer);
  info_add_printer (TVX_TYPE_CAPS, caps_printer);
  info_add_printer (TVX_TYPE_TAG_LIST, tag_list_printer);
  info_add_printer (TVX_TYPE_EVENT, event_printer);
  info_add_printer (TVX_TYPE_MESSAGE, message_printer);
  info_add_printer (TVX_TYPE_QUERY, query_printer);
  info_add_printer (TVX_TYPE_SAMPLE, sample_printer);
}

void
info_append_letter (std::string &out, char letter, gconstpointer ptr) noexcept
{
  // Null is handled before the letter is looked at, so a null segment and a null pointer with an
  // unknown letter both print "(NULL)".
  if (!ptr)
    out += "(NULL)";
  else if (letter == 'B')
    append_segment (out, static_cast<const TvxSegment *> (ptr));
  else
    append_printf (out, "%p", ptr);
}

} // namespace tvx
