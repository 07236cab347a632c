/* filesrc: reads a file, from its own task in push mode or through
 * get_range in pull mode; seekable in bytes; the duration is the file size. */
#include "tvx-coreelements.hh"

#include <tvx/base/tvx-base-src.h>
#include <tvx/tvx-uri.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TvxFileSrc {
  // Kept first so that the casts from TvxBaseSrc are valid.
  TvxBaseSrc parent;
  gchar *location; /* under the object lock */
  // -1 means closed. 0 will not do for that, as it is a valid descriptor.
  int fd;          /* opened at start, streaming side only */
  // Length taken once when the file is opened, or -1 when it is not a regular file and the length
  // is unknown.
  gint64 size;
  gint last_seek_seqnum; /* atomic: the last seek done */
};
struct TvxFileSrcClass {
  TvxBaseSrcClass parent_class;
};

enum { PROP_0 = 100, PROP_LOCATION };

TvxStaticPadTemplate src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);

G_DEFINE_TYPE (TvxFileSrc, file_src, TVX_TYPE_BASE_SRC)

gboolean
file_src_start (TvxBaseSrc *base) noexcept
{
  auto *self = reinterpret_cast<TvxFileSrc *> (base);
  tvx::CharPtr location;
  {
    tvx::ObjectLock guard (TVX_OBJECT (self));
    location = tvx::take_str (g_strdup (self->location));
  }
  if (!location || !*location.get ()) {
    TVX_ELEMENT_ERROR (self, RESOURCE, NOT_FOUND, ("No file name specified for reading."), (NULL));
    return FALSE;
  }
  // A file that is already open is kept along with its size; opening again would lose the old
  // descriptor.
  if (self->fd >= 0)
    return TRUE;
  int fd = g_open (location.get (), O_RDONLY, 0);
  if (fd < 0) {
    int err = errno;
    // Both branches fail the start and differ in the error code alone, so an application can tell
    // a missing file from one that cannot be opened.
    if (err == ENOENT)
      TVX_ELEMENT_ERROR (self, RESOURCE, NOT_FOUND, ("Could not open file \"%s\" for reading.", location.get ()),
                         ("system error: %s", g_strerror (err)));
    else
      TVX_ELEMENT_ERROR (self, RESOURCE, OPEN_READ, ("Could not open file \"%s\" for reading.", location.get ()),
                         ("system error: %s", g_strerror (err)));
    return FALSE;
  }
  struct stat st;
  // Opening a directory read-only succeeds, so it has to be caught here. fstat looks at the open
  // descriptor, not the path, and so describes the file that will be read even if the path changes
  // meanwhile.
  if (fstat (fd, &st) != 0 || S_ISDIR (st.st_mode)) {
    TVX_ELEMENT_ERROR (self, RESOURCE, OPEN_READ, ("\"%s\" is a directory.", location.get ()), (NULL));
    close (fd);
    return FALSE;
  }
  // Stored after the checks have passed: a failed start leaves -1 behind, and file_src_create then
  // refuses to read.
  self->fd = fd;
  // Pipes and devices report no useful st_size, so they get -1, which turns off the end checks in
  // file_src_create and the answer in file_src_get_size.
  self->size = S_ISREG (st.st_mode) ? gint64 (st.st_size) : -1;
  return TRUE;
}

gboolean
file_src_stop (TvxBaseSrc *base) noexcept
{
  auto *self = reinterpret_cast<TvxFileSrc *> (base);
  if (self->fd >= 0)
    close (self->fd);
  self->fd = -1;
  return TRUE;
}

TvxFlowReturn
file_src_create (TvxBaseSrc *base, guint64 offset, guint length, TvxBuffer **out) noexcept
{
  auto *self = reinterpret_cast<TvxFileSrc *> (base);
  if (self->fd < 0)
    return TVX_FLOW_FLUSHING;
  // guint (-1) means the caller leaves the size open, and the base class's block size is used.
  guint size = length == guint (-1) ? tvx_base_src_get_blocksize (base) : length;
  if (self->size >= 0 && offset >= guint64 (self->size))
    return TVX_FLOW_EOS;
  // Trims the last block: in a file of 10000 bytes, a request for 4096 at 8192 would end at 12288
  // and is cut to 1808. The check above has ruled out an offset at or past the end, so the result
  // is at least 1.
  if (self->size >= 0 && offset + size > guint64 (self->size))
    size = guint (guint64 (self->size) - offset);
  TvxBuffer *buffer = tvx_buffer_new_allocate (nullptr, size, nullptr);
  TvxMapInfo map;
  if (!tvx_buffer_map (buffer, &map, TVX_MAP_WRITE)) {
    tvx_buffer_unref (buffer);
    return TVX_FLOW_ERROR;
  }
  gsize done = 0;
  // pread may deliver less than asked, so the loop goes on from offset + done until the block is
  // full. Since pread takes its position as an argument, requests at scattered offsets need no
  // seek in between.
  while (done < size) {
    ssize_t n = pread (self->fd, map.data + done, size - done, off_t (offset + done));
    // A signal interrupted the call before any data was read, so it is simply repeated.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      // Keep errno before the clean-up calls, which may overwrite it.
      int err = errno;
      tvx_buffer_unmap (buffer, &map);
      tvx_buffer_unref (buffer);
      TVX_ELEMENT_ERROR (self, RESOURCE, READ, (NULL), ("system error: %s", g_strerror (err)));
      return TVX_FLOW_ERROR;
    }
    // End of file before the block is full: the size was unknown, or the file has shrunk since it
    // was opened.
    if (n == 0)
      break;
    done += gsize (n);
  }
  tvx_buffer_unmap (buffer, &map);
  // Nothing at all was read, which is the end of the stream and not an empty buffer to send on.
  if (done == 0) {
    tvx_buffer_unref (buffer);
    return TVX_FLOW_EOS;
  }
  // Cuts the buffer to what was read, so a short read does not pass on unfilled memory. The
  // offsets below use the same count: the 1808 bytes above run from 8192 to 10000.
  tvx_buffer_set_size (buffer, gssize (done));
  TVX_BUFFER_OFFSET (buffer) = offset;
  TVX_BUFFER_OFFSET_END (buffer) = offset + done;
  *out = buffer;
  return TVX_FLOW_OK;
}

gboolean
file_src_get_size (TvxBaseSrc *base, guint64 *size) noexcept
{
  auto *self = reinterpret_cast<TvxFileSrc *> (base);
  // FALSE tells the base class that the length is unknown, instead of passing -1 off as a huge
  // unsigned size.
  if (self->size < 0)
    return FALSE;
  *size = guint64 (self->size);
  return TRUE;
}

gboolean
file_src_event (TvxBaseSrc *base, TvxEvent *event) noexcept
{
  auto *self = reinterpret_cast<TvxFileSrc *> (base);
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_SEEK) {
    /* the same seek reaching us through several branches is done once */
    guint32 seqnum = tvx_event_get_seqnum (event);
    if (seqnum == guint32 (g_atomic_int_get (&self->last_seek_seqnum)))
      return TRUE;
    // Recorded on success alone, so that a seek that failed on one branch can still be done when
    // it arrives through another.
    gboolean ok = TVX_BASE_SRC_CLASS (file_src_parent_class)->event (base, event);
    if (ok)
      g_atomic_int_set (&self->last_seek_seqnum, gint (seqnum));
    return ok;
  }
  return TVX_BASE_SRC_CLASS (file_src_parent_class)->event (base, event);
}

/* The file's URI, so that elements downstream can name their streams after it. */
gboolean
file_src_query (TvxBaseSrc *base, TvxQuery *query) noexcept
{
  auto *self = reinterpret_cast<TvxFileSrc *> (base);
  if (TVX_QUERY_TYPE (query) == TVX_QUERY_URI) {
    tvx::CharPtr location;
    {
      tvx::ObjectLock guard (TVX_OBJECT (self));
      // Copied under the lock, so the conversion to a URI below can run without it.
      location = tvx::dup_str (self->location);
    }
    if (!location)
      return FALSE;
    // The conversion returns a new string that uri takes over and frees. The null second argument
    // drops the reason for a failure, which simply leaves the query unanswered.
    tvx::CharPtr uri = tvx::take_str (tvx_filename_to_uri (location.get (), nullptr));
    if (!uri)
      return FALSE;
    tvx_query_set_uri (query, uri.get ());
    return TRUE;
  }
  return TVX_BASE_SRC_CLASS (file_src_parent_class)->query (base, query);
}

gboolean
file_src_true (TvxBaseSrc *) noexcept
{
  return TRUE;
}

void
file_src_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxFileSrc *> (object);
  tvx::ObjectLock guard (TVX_OBJECT (self));
  switch (id) {
  case PROP_LOCATION:
    /* the file opens at READY -> PAUSED; a running source keeps its file */
    g_free (self->location);
    // Takes its own copy, as the GValue's string may go away after this call.
    self->location = g_value_dup_string (value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
file_src_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxFileSrc *> (object);
  tvx::ObjectLock guard (TVX_OBJECT (self));
  switch (id) {
  case PROP_LOCATION: g_value_set_string (value, self->location); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
file_src_finalize (GObject *object) noexcept
{
  auto *self = reinterpret_cast<TvxFileSrc *> (object);
  // Closes a descriptor that is still open. After an earlier stop it does nothing, because stop
  // leaves -1 behind.
  file_src_stop (&self->parent);
  g_free (self->location);
  G_OBJECT_CLASS (file_src_parent_class)->finalize (object);
}

void
file_src_class_init (TvxFileSrcClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  gobject_class->set_property = file_src_set_property;
  gobject_class->get_property = file_src_get_property;
  gobject_class->finalize = file_src_finalize;
  // create depends on start having opened the file and recorded its size; get_size passes that
  // size to the base class.
  klass->parent_class.create = file_src_create;
  klass->parent_class.start = file_src_start;
  klass->parent_class.stop = file_src_stop;
  klass->parent_class.get_size = file_src_get_size;
  klass->parent_class.is_seekable = file_src_true;
  klass->parent_class.event = file_src_event;
  klass->parent_class.query = file_src_query;
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "File Source", "Source/File", "Reads a file",
                                         "Tavrix developers");
  auto rw = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, PROP_LOCATION,
      g_param_spec_string ("location", "File Location", "Location of the file to read", nullptr, rw));
}

void
file_src_init (TvxFileSrc *self)
{
  // Instances start zero-filled, and 0 would look like an open descriptor: file_src_start would
  // skip opening, and file_src_stop would close standard input.
  self->fd = -1;
  self->size = -1;
}

} // namespace

// The way in for code outside, since the generated getter is hidden in the unnamed namespace.
GType
tvx_file_src_get_type (void)
{
  return file_src_get_type ();
}
