/* filesink: writes every buffer to a file ("append" keeps what is there).
 * A byte segment moves the write position to its start, so a writer can go
 * back and fill in a header; seeking queries in bytes say so. */
#include "tvx-coreelements.hh"

#include <tvx/base/tvx-base-sink.h>

#include <cerrno>
#include <cstdio>
#include <glib/gstdio.h>

namespace {

struct TvxFileSink {
  // First member by necessity, so that a TvxBaseSink pointer can be cast to TvxFileSink and back.
  TvxBaseSink parent;
  // Owned by the instance: replaced in file_sink_set_property and freed in file_sink_finalize.
  gchar *location; /* under the object lock */
  gboolean append; /* under the object lock */
  // Null means not open, which is what render, event, stop and finalize test before touching it.
  FILE *file;      /* opened at start, streaming side only */
};
struct TvxFileSinkClass {
  TvxBaseSinkClass parent_class;
};

enum { PROP_0 = 100, PROP_LOCATION, PROP_APPEND, PROP_SYNC };

TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);

G_DEFINE_TYPE (TvxFileSink, file_sink, TVX_TYPE_BASE_SINK)

gboolean
file_sink_start (TvxBaseSink *base) noexcept
{
  auto *self = reinterpret_cast<TvxFileSink *> (base);
  tvx::CharPtr location;
  gboolean append;
  {
    // Works on a private copy of the path, so the lock is not held during a slow open and another
    // thread can replace the property meanwhile.
    tvx::ObjectLock guard (TVX_OBJECT (self));
    location = tvx::take_str (g_strdup (self->location));
    append = self->append;
  }
  // An unset location is null and a cleared one may be empty; both are refused before anything is
  // opened.
  if (!location || !*location.get ()) {
    TVX_ELEMENT_ERROR (self, RESOURCE, NOT_FOUND, ("No file name specified for writing."), (NULL));
    return FALSE;
  }
  // "wb" empties an existing file, while "ab" keeps it and puts each write at the end, whatever
  // the file position.
  self->file = g_fopen (location.get (), append ? "ab" : "wb");
  if (!self->file) {
    // Saved at once, because calls made while the message is being built may change errno.
    int err = errno;
    TVX_ELEMENT_ERROR (self, RESOURCE, OPEN_WRITE, ("Could not open file \"%s\" for writing.", location.get ()),
                       ("system error: %s", g_strerror (err)));
    return FALSE;
  }
  return TRUE;
}

gboolean
file_sink_stop (TvxBaseSink *base) noexcept
{
  auto *self = reinterpret_cast<TvxFileSink *> (base);
  // fclose writes out what stdio still buffers, so a full disk may show up here first. It is
  // reported, but the stop itself still succeeds.
  if (self->file && fclose (self->file) != 0)
    TVX_ELEMENT_ERROR (self, RESOURCE, CLOSE, (NULL), ("system error: %s", g_strerror (errno)));
  // Cleared even when fclose failed, since the stream may not be used again afterwards; it also
  // keeps file_sink_finalize from closing it twice.
  self->file = nullptr;
  return TRUE;
}

TvxFlowReturn
file_sink_render (TvxBaseSink *base, TvxBuffer *buffer) noexcept
{
  auto *self = reinterpret_cast<TvxFileSink *> (base);
  if (!self->file)
    return TVX_FLOW_ERROR;
  TvxMapInfo map;
  if (!tvx_buffer_map (buffer, &map, TVX_MAP_READ))
    return TVX_FLOW_ERROR;
  // An empty buffer skips fwrite and passes as written, with 0 equal to 0. A short count is an
  // error, as fwrite already tries to write the full amount. Success means stdio took the bytes,
  // which may not be on disk yet.
  size_t n = map.size ? fwrite (map.data, 1, map.size, self->file) : 0;
  bool ok = n == map.size;
  tvx_buffer_unmap (buffer, &map);
  if (!ok) {
    TVX_ELEMENT_ERROR (self, RESOURCE, WRITE, ("Error while writing to file."), ("system error: %s", g_strerror (errno)));
    return TVX_FLOW_ERROR;
  }
  return TVX_FLOW_OK;
}

bool
file_sink_appends (TvxFileSink *self) noexcept
{
  // The lock ends with this call, so callers are free to do file work or call the base class
  // afterwards.
  tvx::ObjectLock guard (TVX_OBJECT (self));
  return self->append;
}

gboolean
file_sink_query (TvxBaseSink *base, TvxQuery *query) noexcept
{
  auto *self = reinterpret_cast<TvxFileSink *> (base);
  if (TVX_QUERY_TYPE (query) == TVX_QUERY_SEEKING) {
    TvxFormat format;
    tvx_query_parse_seeking (query, &format, nullptr, nullptr, nullptr);
    // Appending rules out seeking because "ab" would send the bytes to the end anyway. A query in
    // time format is answered too, with seekable false; TRUE below says that the query was
    // handled, not that seeking works.
    gboolean seekable = format == TVX_FORMAT_BYTES && !file_sink_appends (self);
    tvx_query_set_seeking (query, format, seekable, 0, -1);
    return TRUE;
  }
  return TVX_BASE_SINK_CLASS (file_sink_parent_class)->query (base, query);
}

gboolean
file_sink_event (TvxBaseSink *base, TvxEvent *event) noexcept
{
  auto *self = reinterpret_cast<TvxFileSink *> (base);
  // Hands the buffered bytes to the system before the base class deals with the end of stream, so
  // whoever reacts to it can read the complete file.
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_EOS && self->file)
    fflush (self->file);
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_SEGMENT && self->file && !file_sink_appends (self)) {
    const TvxSegment *segment;
    tvx_event_parse_segment (event, &segment);
    // After 1000 bytes, a segment starting at 0 makes the next buffer overwrite the file from its
    // first byte; what lies beyond it stays, as nothing is truncated. Flushing first reports a
    // failed earlier write here. A start of -1 or another format leaves the position alone.
    if (segment->format == TVX_FORMAT_BYTES && segment->start != guint64 (-1) &&
        (fflush (self->file) != 0 || fseeko (self->file, off_t (segment->start), SEEK_SET) != 0)) {
      TVX_ELEMENT_ERROR (self, RESOURCE, SEEK, ("Could not seek in the file."), ("system error: %s", g_strerror (errno)));
      // The event belongs to this function until it is passed to the base class, so the early
      // return has to release it.
      tvx_event_unref (event);
      return FALSE;
    }
  }
  return TVX_BASE_SINK_CLASS (file_sink_parent_class)->event (base, event);
}

void
file_sink_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxFileSink *> (object);
  // The base class keeps this setting, so it goes through the accessor and is dealt with before
  // the lock below is taken.
  if (id == PROP_SYNC) {
    tvx_base_sink_set_sync (TVX_BASE_SINK (self), g_value_get_boolean (value));
    return;
  }
  tvx::ObjectLock guard (TVX_OBJECT (self));
  switch (id) {
  case PROP_LOCATION:
    g_free (self->location);
    // Duplicated because the GValue keeps its own string. A null value yields null, which
    // file_sink_start refuses.
    self->location = g_value_dup_string (value);
    break;
  case PROP_APPEND: self->append = g_value_get_boolean (value); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
file_sink_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxFileSink *> (object);
  if (id == PROP_SYNC) {
    g_value_set_boolean (value, tvx_base_sink_get_sync (TVX_BASE_SINK (self)));
    return;
  }
  tvx::ObjectLock guard (TVX_OBJECT (self));
  switch (id) {
  // g_value_set_string copies, so the caller holds no pointer into the instance once the lock is
  // gone.
  case PROP_LOCATION: g_value_set_string (value, self->location); break;
  case PROP_APPEND: g_value_set_boolean (value, self->append); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
file_sink_finalize (GObject *object) noexcept
{
  auto *self = reinterpret_cast<TvxFileSink *> (object);
  // Covers an instance destroyed while its file is still open; after a normal stop the pointer is
  // null.
  if (self->file)
    fclose (self->file);
  g_free (self->location);
  // Chained last, because the parent's finalize tears down the part of the instance this one is
  // built on.
  G_OBJECT_CLASS (file_sink_parent_class)->finalize (object);
}

/* An upstream event sent to the element (a seek) leaves through the sink
 * pad; the base class leaves that to the element's default, which looks for
 * a source pad. */
gboolean
file_sink_send_event (TvxElement *element, TvxEvent *event) noexcept
{
  TvxPad *pad = tvx_base_sink_get_pad (TVX_BASE_SINK (element));
  if (TVX_EVENT_IS_UPSTREAM (event))
    return tvx_pad_push_event (pad, event);
  // Downstream events are delivered into the sink pad, as if they had come from the element
  // upstream.
  return tvx_pad_send_event (pad, event);
}

void
file_sink_class_init (TvxFileSinkClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  element_class->send_event = file_sink_send_event;
  gobject_class->set_property = file_sink_set_property;
  gobject_class->get_property = file_sink_get_property;
  gobject_class->finalize = file_sink_finalize;
  // The slots depend on each other: start opens the file, render and event use it, and stop closes
  // it.
  klass->parent_class.render = file_sink_render;
  klass->parent_class.start = file_sink_start;
  klass->parent_class.stop = file_sink_stop;
  klass->parent_class.event = file_sink_event;
  klass->parent_class.query = file_sink_query;
  tvx_element_class_add_static_pad_template (element_class, &sink_template);
  tvx_element_class_set_static_metadata (element_class, "File Sink", "Sink/File", "Writes the stream to a file",
                                         "Tavrix developers");
  auto rw = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, PROP_LOCATION,
      g_param_spec_string ("location", "File Location", "Location of the file to write", nullptr, rw));
  g_object_class_install_property (gobject_class, PROP_APPEND,
      g_param_spec_boolean ("append", "Append", "Append to an already existing file", FALSE, rw));
  /* writing a file does not wait for the clock unless asked */
  g_object_class_install_property (gobject_class, PROP_SYNC,
      g_param_spec_boolean ("sync", "Sync", "Sync on the clock", FALSE, rw));
}

void
file_sink_init (TvxFileSink *self)
{
  // Set here as well as in the property's default, because that default is not applied on
  // construction. Without this line the base class's own setting would stay in force.
  tvx_base_sink_set_sync (TVX_BASE_SINK (self), FALSE);
}

} // namespace

// Gives other source files access to the type, whose generated getter is local to this one.
GType
tvx_file_sink_get_type (void)
{
  return file_sink_get_type ();
}
