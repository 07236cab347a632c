/* The discoverer's records: stream infos (container, audio, video,
 * subtitle), and the info of one discovery. Filled by the discoverer on its
 * thread, read-only once handed out, so they have no lock. A stream's link
 * to its container is a weak reference: containers own their streams. */
#include "tvx-discoverer-private.hh"

#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-value.h>
#include "../tvx-caps-private.hh"
#include "../tvx-record-private.hh"

#include <cstring>

/* ---- stream info ---- */

struct TvxDiscovererStreamInfoPrivate {
  // A reference of the record's own, dropped in finalize; null when the stream was made without
  // caps.
  TvxCaps *caps = nullptr;
  // Null instead of an empty list; see fill_common.
  TvxTagList *tags = nullptr;
  char *stream_id = nullptr;
  // Leads back to the container or to the stream before this one, whichever container_add or
  // stream_set_next recorded last.
  GWeakRef previous;
  TvxDiscovererStreamInfo *next = nullptr; /* owned */
};

G_DEFINE_TYPE_WITH_PRIVATE (TvxDiscovererStreamInfo, tvx_discoverer_stream_info, G_TYPE_OBJECT)

namespace {

TvxDiscovererStreamInfoPrivate *
priv_of (TvxDiscovererStreamInfo *info) noexcept
{
  return static_cast<TvxDiscovererStreamInfoPrivate *> (tvx_discoverer_stream_info_get_instance_private (info));
}

} // namespace

static void
tvx_discoverer_stream_info_init (TvxDiscovererStreamInfo *info)
{
  // The constructor must run before g_weak_ref_init, because it would overwrite a weak reference
  // that is already set up.
  TvxDiscovererStreamInfoPrivate *priv = new (priv_of (info)) TvxDiscovererStreamInfoPrivate ();
  g_weak_ref_init (&priv->previous, nullptr);
}

static void
tvx_discoverer_stream_info_dispose (GObject *object) noexcept
{
  TvxDiscovererStreamInfoPrivate *priv = priv_of (TVX_DISCOVERER_STREAM_INFO (object));
  // References to other objects go in dispose, which GObject may run more than once;
  // g_clear_object nulls the pointer, so a second run does nothing.
  g_clear_object (&priv->next);
  G_OBJECT_CLASS (tvx_discoverer_stream_info_parent_class)->dispose (object);
}

static void
tvx_discoverer_stream_info_finalize (GObject *object) noexcept
{
  TvxDiscovererStreamInfoPrivate *priv = priv_of (TVX_DISCOVERER_STREAM_INFO (object));
  if (priv->caps)
    tvx_caps_unref (priv->caps);
  if (priv->tags)
    tvx_tag_list_unref (priv->tags);
  g_free (priv->stream_id);
  // GLib keeps track of the address of a weak reference while its target lives, so it has to be
  // cleared before this memory is freed.
  g_weak_ref_clear (&priv->previous);
  priv->~TvxDiscovererStreamInfoPrivate ();
  G_OBJECT_CLASS (tvx_discoverer_stream_info_parent_class)->finalize (object);
}

static void
tvx_discoverer_stream_info_class_init (TvxDiscovererStreamInfoClass *klass)
{
  G_OBJECT_CLASS (klass)->dispose = tvx_discoverer_stream_info_dispose;
  G_OBJECT_CLASS (klass)->finalize = tvx_discoverer_stream_info_finalize;
}

/* ---- container, audio, video, subtitle ---- */

struct _TvxDiscovererContainerInfo {
  TvxDiscovererStreamInfo parent;
  // Holds one reference for each entry, in the order of the container_add calls.
  GList *streams; /* owned TvxDiscovererStreamInfo */
};
G_DEFINE_TYPE (TvxDiscovererContainerInfo, tvx_discoverer_container_info, TVX_TYPE_DISCOVERER_STREAM_INFO)

static void
tvx_discoverer_container_info_init (TvxDiscovererContainerInfo *)
{
}

static void
tvx_discoverer_container_info_dispose (GObject *object) noexcept
{
  auto *self = TVX_DISCOVERER_CONTAINER_INFO (object);
  g_list_free_full (self->streams, g_object_unref);
  // Dispose may run again; the null keeps a second pass from dropping the same references twice.
  self->streams = nullptr;
  G_OBJECT_CLASS (tvx_discoverer_container_info_parent_class)->dispose (object);
}

static void
tvx_discoverer_container_info_class_init (TvxDiscovererContainerInfoClass *klass)
{
  G_OBJECT_CLASS (klass)->dispose = tvx_discoverer_container_info_dispose;
}

struct _TvxDiscovererAudioInfo {
  TvxDiscovererStreamInfo parent;
  // Zero means not known: GObject clears the instance, and new_stream stores channels and sample
  // rate only when they are positive.
  guint channels, sample_rate, depth, bitrate, max_bitrate;
  // Owned copy of the language tag, or null without one.
  char *language;
};
G_DEFINE_TYPE (TvxDiscovererAudioInfo, tvx_discoverer_audio_info, TVX_TYPE_DISCOVERER_STREAM_INFO)

static void
tvx_discoverer_audio_info_init (TvxDiscovererAudioInfo *)
{
}

static void
tvx_discoverer_audio_info_finalize (GObject *object) noexcept
{
  g_free (TVX_DISCOVERER_AUDIO_INFO (object)->language);
  G_OBJECT_CLASS (tvx_discoverer_audio_info_parent_class)->finalize (object);
}

static void
tvx_discoverer_audio_info_class_init (TvxDiscovererAudioInfoClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tvx_discoverer_audio_info_finalize;
}

struct _TvxDiscovererVideoInfo {
  TvxDiscovererStreamInfo parent;
  // Zero in width, height, depth or a bitrate means not known. The two fractions start with a
  // denominator of 1 instead.
  guint width, height, depth, fps_n, fps_d, par_n, par_d, bitrate, max_bitrate;
  gboolean interlaced, is_image;
};
G_DEFINE_TYPE (TvxDiscovererVideoInfo, tvx_discoverer_video_info, TVX_TYPE_DISCOVERER_STREAM_INFO)

static void
tvx_discoverer_video_info_init (TvxDiscovererVideoInfo *self)
{
  // Square pixels and a frame rate of 0/1 until the caps say otherwise. new_stream replaces the
  // denominators only with positive numbers, so a reader can divide by them.
  self->par_n = self->par_d = 1;
  self->fps_d = 1;
}

static void
tvx_discoverer_video_info_class_init (TvxDiscovererVideoInfoClass *)
{
}

struct _TvxDiscovererSubtitleInfo {
  TvxDiscovererStreamInfo parent;
  char *language;
};
G_DEFINE_TYPE (TvxDiscovererSubtitleInfo, tvx_discoverer_subtitle_info, TVX_TYPE_DISCOVERER_STREAM_INFO)

static void
tvx_discoverer_subtitle_info_init (TvxDiscovererSubtitleInfo *)
{
}

static void
tvx_discoverer_subtitle_info_finalize (GObject *object) noexcept
{
  g_free (TVX_DISCOVERER_SUBTITLE_INFO (object)->language);
  G_OBJECT_CLASS (tvx_discoverer_subtitle_info_parent_class)->finalize (object);
}

static void
tvx_discoverer_subtitle_info_class_init (TvxDiscovererSubtitleInfoClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tvx_discoverer_subtitle_info_finalize;
}

/* ---- discovery info ---- */

struct _TvxDiscovererInfo {
  GObject parent;
  char *uri;
  TvxDiscovererResult result;
  TvxClockTime duration;
  gboolean seekable, live;
  // Own copy, null when there are no tags or the list given was empty.
  TvxTagList *tags;
  // The same object may also be in streams; each place holds its own reference, and
  // tvx_discoverer_info_get_streams takes care not to list it twice.
  TvxDiscovererStreamInfo *top; /* owned */
  GList *streams;               /* owned */
  GPtrArray *installer_details, *descriptions; /* NULL-terminated */
};
G_DEFINE_TYPE (TvxDiscovererInfo, tvx_discoverer_info, G_TYPE_OBJECT)

static void
tvx_discoverer_info_init (TvxDiscovererInfo *self)
{
  // GObject's zero fill would read as a real duration of 0, so an unknown one needs its own mark.
  self->duration = TVX_CLOCK_TIME_NONE;
  // Both arrays begin with just their terminator, so the getters can hand out pdata as a valid
  // empty string array before anything is added. The free function also meets that NULL, which
  // g_free accepts.
  self->installer_details = g_ptr_array_new_with_free_func (g_free);
  g_ptr_array_add (self->installer_details, nullptr);
  self->descriptions = g_ptr_array_new_with_free_func (g_free);
  g_ptr_array_add (self->descriptions, nullptr);
}

static void
tvx_discoverer_info_dispose (GObject *object) noexcept
{
  auto *self = TVX_DISCOVERER_INFO (object);
  g_clear_object (&self->top);
  g_list_free_full (self->streams, g_object_unref);
  // As in the container, this makes a repeated dispose harmless for the list.
  self->streams = nullptr;
  G_OBJECT_CLASS (tvx_discoverer_info_parent_class)->dispose (object);
}

static void
tvx_discoverer_info_finalize (GObject *object) noexcept
{
  auto *self = TVX_DISCOVERER_INFO (object);
  g_free (self->uri);
  if (self->tags)
    tvx_tag_list_unref (self->tags);
  // Frees the strings as well, through the array's free function, so pointers obtained from the
  // two getters for missing elements end here.
  g_ptr_array_unref (self->installer_details);
  g_ptr_array_unref (self->descriptions);
  G_OBJECT_CLASS (tvx_discoverer_info_parent_class)->finalize (object);
}

static void
tvx_discoverer_info_class_init (TvxDiscovererInfoClass *klass)
{
  G_OBJECT_CLASS (klass)->dispose = tvx_discoverer_info_dispose;
  G_OBJECT_CLASS (klass)->finalize = tvx_discoverer_info_finalize;
}

GType
tvx_discoverer_result_get_type (void)
{
  static gsize id = 0;
  // Static because GObject keeps using the table after registration; the all-null entry marks its
  // end.
  static const GEnumValue values[] = {
    { TVX_DISCOVERER_OK, "TVX_DISCOVERER_OK", "ok" },
    { TVX_DISCOVERER_URI_INVALID, "TVX_DISCOVERER_URI_INVALID", "uri-invalid" },
    { TVX_DISCOVERER_ERROR, "TVX_DISCOVERER_ERROR", "error" },
    { TVX_DISCOVERER_TIMEOUT, "TVX_DISCOVERER_TIMEOUT", "timeout" },
    { TVX_DISCOVERER_BUSY, "TVX_DISCOVERER_BUSY", "busy" },
    { TVX_DISCOVERER_MISSING_PLUGINS, "TVX_DISCOVERER_MISSING_PLUGINS", "missing-plugins" },
    { 0, nullptr, nullptr },
  };
  // One thread registers the type while others that arrive meanwhile wait, so the name is
  // registered once.
  if (g_once_init_enter (&id))
    g_once_init_leave (&id, g_enum_register_static ("TvxDiscovererResult", values));
  return id;
}

/* ---- filling (tvx-discoverer-private.hh) ---- */

namespace {

/* Bits per pixel of the raw video formats we know. */
guint
video_depth (const char *format) noexcept
{
  // The planar 4:2:0 formats average 12 bits: 8 for luma plus two chroma samples of 8 bits shared
  // by four pixels, 2 + 2. For RGBx and BGRx the unused byte counts too. Names must match exactly,
  // case included, and one that is not in the table gives 0.
  static const struct {
    const char *name;
    guint bits;
  } table[] = { { "GRAY8", 8 }, { "RGB", 24 }, { "BGR", 24 }, { "RGBA", 32 }, { "BGRA", 32 }, { "ARGB", 32 },
                { "ABGR", 32 }, { "RGBx", 32 }, { "BGRx", 32 }, { "I420", 12 }, { "YV12", 12 }, { "NV12", 12 },
                { "NV21", 12 }, { "YUY2", 16 }, { "UYVY", 16 }, { "GRAY16_LE", 16 }, { "GRAY16_BE", 16 } };
  if (!format)
    return 0;
  for (const auto &e : table)
    if (g_str_equal (e.name, format))
      return e.bits;
  return 0;
}

/* Bits per sample of a raw audio format name: S16LE 16, F32LE 32, U8 8. */
guint
audio_depth (const char *format) noexcept
{
  if (!format || !format[0])
    return 0;
  // Skips the leading letter and reads digits up to the first other character: S16LE gives 1, then
  // 16, and stops at L; S24_32LE stops at the underscore with 24. A name with no digit in second
  // place gives 0. The limit of 1000 ends the loop after a few digits, so bits cannot overflow.
  guint bits = 0;
  for (const char *p = format + 1; *p >= '0' && *p <= '9' && bits < 1000; p++)
    bits = bits * 10 + guint (*p - '0');
  return bits;
}

/* The structure that describes the stream: the caps' own, else the decoded one. */
bool
get_int (const TvxStructure *s, const TvxStructure *raw, const char *field, gint *out) noexcept
{
  // raw is asked only when s is null or lacks the field as an int. When neither has it the result
  // is false, and callers must then not use out.
  return (s && tvx_structure_get_int (s, field, out)) || (raw && tvx_structure_get_int (raw, field, out));
}

bool
get_fraction (const TvxStructure *s, const TvxStructure *raw, const char *field, gint *n, gint *d) noexcept
{
  // Numerator and denominator are taken from a single successful lookup, so a fraction is not put
  // together from two structures.
  return (s && tvx_structure_get_fraction (s, field, n, d)) || (raw && tvx_structure_get_fraction (raw, field, n, d));
}

const char *
get_string (const TvxStructure *s, const TvxStructure *raw, const char *field) noexcept
{
  const char *v = s ? tvx_structure_get_string (s, field) : nullptr;
  // Borrowed from whichever structure had the field, so it is good only while those caps are.
  return v ? v : raw ? tvx_structure_get_string (raw, field) : nullptr;
}

guint
tag_uint (const TvxTagList *tags, const char *tag) noexcept
{
  // Zero is the answer without a tag list, which matches the not-known value of the bitrate
  // fields.
  guint v = 0;
  if (tags)
    tvx_tag_list_get_uint (tags, tag, &v);
  return v;
}

char *
tag_string (const TvxTagList *tags, const char *tag) noexcept
{
  // The caller takes over the string; the audio and subtitle records free it with g_free in
  // finalize.
  char *v = nullptr;
  if (tags)
    tvx_tag_list_get_string (tags, tag, &v);
  return v;
}

void
fill_common (TvxDiscovererStreamInfo *info, TvxCaps *caps, const char *stream_id, const TvxTagList *tags) noexcept
{
  TvxDiscovererStreamInfoPrivate *priv = priv_of (info);
  // For a freshly made record only: the three fields are assigned without releasing earlier
  // contents. The caps gain a reference, while the id and tags are copied, so the caller keeps its
  // own.
  priv->caps = caps ? tvx_caps_ref (caps) : nullptr;
  priv->stream_id = g_strdup (stream_id);
  // An empty list becomes null, so readers have a single case for no tags.
  priv->tags = tags && !tvx_tag_list_is_empty (tags) ? tvx_tag_list_copy (tags) : nullptr;
}

} // namespace

namespace tvx::discoverer {

TvxDiscovererStreamInfo *
new_stream (TvxCaps *caps, TvxCaps *raw_caps, const char *stream_id, const TvxTagList *tags) noexcept
{
  // ANY caps and empty caps have no structure to read, so they count as absent. Of several
  // structures only the first is looked at.
  const TvxStructure *s = caps && !tvx_caps_is_any (caps) && tvx_caps_get_size (caps) > 0
                              ? tvx_caps_get_structure (caps, 0)
                              : nullptr;
  const TvxStructure *raw = raw_caps && !tvx_caps_is_any (raw_caps) && tvx_caps_get_size (raw_caps) > 0
                                ? tvx_caps_get_structure (raw_caps, 0)
                                : nullptr;
  // The name picks the kind of record, and the stream's own caps win over the decoded ones. With
  // video/x-vp8 in caps and video/x-raw, format I420, in raw_caps, the kind comes from the first
  // and a depth of 12 from the second. With neither, the empty name matches no prefix and a plain
  // record results.
  const char *name = s ? tvx_structure_get_name (s) : raw ? tvx_structure_get_name (raw) : "";
  TvxDiscovererStreamInfo *info;
  // Reused by the lookups below; each value is read only after its own lookup succeeded.
  gint n = 0, d = 0;
  if (g_str_has_prefix (name, "video/") || g_str_has_prefix (name, "image/")) {
    auto *v = TVX_DISCOVERER_VIDEO_INFO (g_object_new (TVX_TYPE_DISCOVERER_VIDEO_INFO, nullptr));
    // The sign test comes before the cast, as a negative int would turn into a huge guint.
    if (get_int (s, raw, "width", &n) && n > 0)
      v->width = guint (n);
    if (get_int (s, raw, "height", &n) && n > 0)
      v->height = guint (n);
    // A numerator of 0 is accepted here, but not a denominator of 0; a refused fraction leaves the
    // 0/1 from init in place. 30000/1001 is stored as it stands.
    if (get_fraction (s, raw, "framerate", &n, &d) && n >= 0 && d > 0) {
      v->fps_n = guint (n);
      v->fps_d = guint (d);
    }
    // Stricter than the frame rate: a ratio with a 0 in either part keeps the default of 1/1.
    if (get_fraction (s, raw, "pixel-aspect-ratio", &n, &d) && n > 0 && d > 0) {
      v->par_n = guint (n);
      v->par_d = guint (d);
    }
    v->depth = video_depth (get_string (s, raw, "format"));
    const char *interlace = get_string (s, raw, "interlace-mode");
    // A missing field counts as progressive; any other mode, such as mixed, counts as interlaced.
    v->interlaced = interlace && !g_str_equal (interlace, "progressive");
    // Still images share the video record, and this flag is what tells them apart.
    v->is_image = g_str_has_prefix (name, "image/");
    v->bitrate = tag_uint (tags, TVX_TAG_BITRATE);
    v->max_bitrate = tag_uint (tags, TVX_TAG_MAXIMUM_BITRATE);
    info = TVX_DISCOVERER_STREAM_INFO (v);
  } else if (g_str_has_prefix (name, "audio/")) {
    auto *a = TVX_DISCOVERER_AUDIO_INFO (g_object_new (TVX_TYPE_DISCOVERER_AUDIO_INFO, nullptr));
    if (get_int (s, raw, "channels", &n) && n > 0)
      a->channels = guint (n);
    if (get_int (s, raw, "rate", &n) && n > 0)
      a->sample_rate = guint (n);
    // Encoded caps often have no format field, in which case the depth comes from the decoded
    // caps.
    a->depth = audio_depth (get_string (s, raw, "format"));
    a->bitrate = tag_uint (tags, TVX_TAG_BITRATE);
    a->max_bitrate = tag_uint (tags, TVX_TAG_MAXIMUM_BITRATE);
    a->language = tag_string (tags, TVX_TAG_LANGUAGE_CODE);
    info = TVX_DISCOVERER_STREAM_INFO (a);
  } else if (g_str_has_prefix (name, "text/") || g_str_has_prefix (name, "subtitle/") ||
             g_str_has_prefix (name, "application/x-subtitle")) {
    auto *t = TVX_DISCOVERER_SUBTITLE_INFO (g_object_new (TVX_TYPE_DISCOVERER_SUBTITLE_INFO, nullptr));
    t->language = tag_string (tags, TVX_TAG_LANGUAGE_CODE);
    info = TVX_DISCOVERER_STREAM_INFO (t);
  } else {
    // The base type itself serves for any other media type; its nick is "unknown".
    info = TVX_DISCOVERER_STREAM_INFO (g_object_new (TVX_TYPE_DISCOVERER_STREAM_INFO, nullptr));
  }
  // Records the stream's own caps where there are any, and the decoded ones only in their absence.
  fill_common (info, caps ? caps : raw_caps, stream_id, tags);
  return info;
}

TvxDiscovererContainerInfo *
new_container (TvxCaps *caps, const TvxTagList *tags) noexcept
{
  auto *c = TVX_DISCOVERER_CONTAINER_INFO (g_object_new (TVX_TYPE_DISCOVERER_CONTAINER_INFO, nullptr));
  // A container has no stream id, so its getter returns null.
  fill_common (TVX_DISCOVERER_STREAM_INFO (c), caps, nullptr, tags);
  return c;
}

void
container_add (TvxDiscovererContainerInfo *container, TvxDiscovererStreamInfo *stream) noexcept
{
  // The back link is weak and the list entry below is strong; two strong links would keep
  // container and stream alive for ever.
  g_weak_ref_set (&priv_of (stream)->previous, container);
  // The list takes a reference of its own, so the caller still has to drop the one it holds.
  // Appending keeps the streams in the order they were added.
  container->streams = g_list_append (container->streams, g_object_ref (stream));
}

void
stream_set_next (TvxDiscovererStreamInfo *info, TvxDiscovererStreamInfo *next) noexcept
{
  // Neither argument may be null, as the private data of both is used. This replaces a back link
  // that container_add may have set.
  g_weak_ref_set (&priv_of (next)->previous, info);
  // Takes a reference to the new stream and drops the one to any earlier next.
  g_set_object (&priv_of (info)->next, next);
}

TvxDiscovererInfo *
new_info (const char *uri) noexcept
{
  auto *info = TVX_DISCOVERER_INFO (g_object_new (TVX_TYPE_DISCOVERER_INFO, nullptr));
  info->uri = g_strdup (uri);
  return info;
}

void
info_set_result (TvxDiscovererInfo *info, TvxDiscovererResult result) noexcept
{
  info->result = result;
}

void
info_set_duration (TvxDiscovererInfo *info, TvxClockTime duration) noexcept
{
  info->duration = duration;
}

void
info_set_seekable (TvxDiscovererInfo *info, gboolean seekable) noexcept
{
  info->seekable = seekable;
}

void
info_set_live (TvxDiscovererInfo *info, gboolean live) noexcept
{
  info->live = live;
}

void
info_set_tags (TvxDiscovererInfo *info, const TvxTagList *tags) noexcept
{
  // May be called repeatedly; the former copy is released first.
  if (info->tags)
    tvx_tag_list_unref (info->tags);
  info->tags = tags && !tvx_tag_list_is_empty (tags) ? tvx_tag_list_copy (tags) : nullptr;
}

void
info_set_topology (TvxDiscovererInfo *info, TvxDiscovererStreamInfo *top,
                   const std::vector<TvxDiscovererStreamInfo *> &streams) noexcept
{
  g_set_object (&info->top, top);
  // Replaces the result of an earlier call. The vector holds bare pointers, so the caller must
  // keep its own references until this returns: a stream held by the old list alone would be freed
  // here before it could be referenced again.
  g_list_free_full (info->streams, g_object_unref);
  info->streams = nullptr;
  for (TvxDiscovererStreamInfo *s : streams)
    info->streams = g_list_append (info->streams, g_object_ref (s));
}

void
info_add_missing (TvxDiscovererInfo *info, const char *installer_detail, const char *description) noexcept
{
  /* keep the terminating NULL last */
  g_ptr_array_insert (info->installer_details, gint (info->installer_details->len - 1), g_strdup (installer_detail));
  // len - 1 is the index of the terminator, so the insert pushes it along: the first call turns {
  // NULL } into { text, NULL }. Both arrays grow together, so equal indexes describe the same
  // element. Neither string may be null, since g_strdup would pass the null on and readers would
  // take it for the end.
  g_ptr_array_insert (info->descriptions, gint (info->descriptions->len - 1), g_strdup (description));
}

} // namespace tvx::discoverer

/* ---- public accessors ---- */

/**
 * tvx_discoverer_stream_info_get_previous:
 * Returns: (transfer full) (nullable)
 */
TvxDiscovererStreamInfo *
tvx_discoverer_stream_info_get_previous (TvxDiscovererStreamInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_STREAM_INFO (info), nullptr);
  // Gives a new strong reference, or null once the target is gone. Holding a stream alone
  // therefore does not keep its container reachable.
  return static_cast<TvxDiscovererStreamInfo *> (g_weak_ref_get (&priv_of (info)->previous));
}

/**
 * tvx_discoverer_stream_info_get_next:
 * Returns: (transfer full) (nullable)
 */
TvxDiscovererStreamInfo *
tvx_discoverer_stream_info_get_next (TvxDiscovererStreamInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_STREAM_INFO (info), nullptr);
  TvxDiscovererStreamInfo *next = priv_of (info)->next;
  return next ? TVX_DISCOVERER_STREAM_INFO (g_object_ref (next)) : nullptr;
}

/**
 * tvx_discoverer_stream_info_get_caps:
 * Returns: (transfer full) (nullable)
 */
TvxCaps *
tvx_discoverer_stream_info_get_caps (TvxDiscovererStreamInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_STREAM_INFO (info), nullptr);
  TvxCaps *caps = priv_of (info)->caps;
  // The caller gets its own reference and must drop it, unlike the tags and stream id below, which
  // are borrowed.
  return caps ? tvx_caps_ref (caps) : nullptr;
}

const TvxTagList *
tvx_discoverer_stream_info_get_tags (TvxDiscovererStreamInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_STREAM_INFO (info), nullptr);
  // Belongs to the record and is valid as long as it lives.
  return priv_of (info)->tags;
}

const gchar *
tvx_discoverer_stream_info_get_stream_id (TvxDiscovererStreamInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_STREAM_INFO (info), nullptr);
  return priv_of (info)->stream_id;
}

const gchar *
tvx_discoverer_stream_info_get_stream_type_nick (TvxDiscovererStreamInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_STREAM_INFO (info), nullptr);
  // The four kinds each derive directly from the base type, so at most one check matches and their
  // order does not matter.
  if (TVX_IS_DISCOVERER_CONTAINER_INFO (info))
    return "container";
  if (TVX_IS_DISCOVERER_AUDIO_INFO (info))
    return "audio";
  if (TVX_IS_DISCOVERER_VIDEO_INFO (info))
    return TVX_DISCOVERER_VIDEO_INFO (info)->is_image ? "video(image)" : "video";
  if (TVX_IS_DISCOVERER_SUBTITLE_INFO (info))
    return "subtitles";
  return "unknown";
}

/**
 * tvx_discoverer_stream_info_list_free: (skip)
 * Bindings free the lists they are given themselves.
 */
void
tvx_discoverer_stream_info_list_free (GList *infos) noexcept
{
  // Drops one reference for each entry and frees the cells, which undoes what copy_list hands out.
  g_list_free_full (infos, g_object_unref);
}

namespace {

GList *
copy_list (GList *list) noexcept
{
  // Only the list cells are new; the objects are shared and each gains a reference. An empty list
  // gives NULL.
  return g_list_copy_deep (list, [] (gconstpointer p, gpointer) -> gpointer { return g_object_ref (G_OBJECT (p)); },
                           nullptr);
}

} // namespace

/**
 * tvx_discoverer_container_info_get_streams:
 * Returns: (transfer full) (element-type TvxDiscovererStreamInfo)
 */
GList *
tvx_discoverer_container_info_get_streams (TvxDiscovererContainerInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_CONTAINER_INFO (info), nullptr);
  // Direct children only; the streams of a nested container are had from that container.
  return copy_list (info->streams);
}

const TvxTagList *
tvx_discoverer_container_info_get_tags (TvxDiscovererContainerInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_CONTAINER_INFO (info), nullptr);
  // The tags live in the base type's private data, so this is the same borrowed list as
  // tvx_discoverer_stream_info_get_tags returns.
  return priv_of (TVX_DISCOVERER_STREAM_INFO (info))->tags;
}

// Writes one getter for each field name. An argument of the wrong type gives 0, the same as a
// value that is not known.
#define AUDIO_GETTER(field)                                                                                       \
  guint tvx_discoverer_audio_info_get_##field (TvxDiscovererAudioInfo *info) noexcept                           \
  {                                                                                                               \
    g_return_val_if_fail (TVX_IS_DISCOVERER_AUDIO_INFO (info), 0);                                                \
    return info->field;                                                                                           \
  }
AUDIO_GETTER (channels)
AUDIO_GETTER (sample_rate)
AUDIO_GETTER (depth)
AUDIO_GETTER (bitrate)
AUDIO_GETTER (max_bitrate)
#undef AUDIO_GETTER

const gchar *
tvx_discoverer_audio_info_get_language (TvxDiscovererAudioInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_AUDIO_INFO (info), nullptr);
  return info->language;
}

// Takes the public name and the field apart, because some differ: framerate_num reads fps_n. A
// failed type check returns 0 for the denominators too, although a real record has at least 1
// there.
#define VIDEO_GETTER(name, field)                                                                                 \
  guint tvx_discoverer_video_info_get_##name (TvxDiscovererVideoInfo *info) noexcept                            \
  {                                                                                                               \
    g_return_val_if_fail (TVX_IS_DISCOVERER_VIDEO_INFO (info), 0);                                                \
    return info->field;                                                                                           \
  }
VIDEO_GETTER (width, width)
VIDEO_GETTER (height, height)
VIDEO_GETTER (depth, depth)
VIDEO_GETTER (framerate_num, fps_n)
VIDEO_GETTER (framerate_denom, fps_d)
VIDEO_GETTER (par_num, par_n)
VIDEO_GETTER (par_denom, par_d)
VIDEO_GETTER (bitrate, bitrate)
VIDEO_GETTER (max_bitrate, max_bitrate)
#undef VIDEO_GETTER

gboolean
tvx_discoverer_video_info_is_interlaced (TvxDiscovererVideoInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_VIDEO_INFO (info), FALSE);
  return info->interlaced;
}

gboolean
tvx_discoverer_video_info_is_image (TvxDiscovererVideoInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_VIDEO_INFO (info), FALSE);
  return info->is_image;
}

const gchar *
tvx_discoverer_subtitle_info_get_language (TvxDiscovererSubtitleInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_SUBTITLE_INFO (info), nullptr);
  return info->language;
}

const gchar *
tvx_discoverer_info_get_uri (TvxDiscovererInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_INFO (info), nullptr);
  return info->uri;
}

TvxDiscovererResult
tvx_discoverer_info_get_result (TvxDiscovererInfo *info) noexcept
{
  // A failed check is reported as an error result, so it cannot pass for a successful discovery.
  g_return_val_if_fail (TVX_IS_DISCOVERER_INFO (info), TVX_DISCOVERER_ERROR);
  return info->result;
}

TvxClockTime
tvx_discoverer_info_get_duration (TvxDiscovererInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_INFO (info), TVX_CLOCK_TIME_NONE);
  // TVX_CLOCK_TIME_NONE until info_set_duration has stored something else.
  return info->duration;
}

gboolean
tvx_discoverer_info_get_seekable (TvxDiscovererInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_INFO (info), FALSE);
  return info->seekable;
}

gboolean
tvx_discoverer_info_get_live (TvxDiscovererInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_INFO (info), FALSE);
  return info->live;
}

const TvxTagList *
tvx_discoverer_info_get_tags (TvxDiscovererInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_INFO (info), nullptr);
  return info->tags;
}

/**
 * tvx_discoverer_info_get_stream_info:
 * Returns: (transfer full) (nullable)
 */
TvxDiscovererStreamInfo *
tvx_discoverer_info_get_stream_info (TvxDiscovererInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_INFO (info), nullptr);
  // The caller owns the returned reference; null means that no topology was set or that it has no
  // top.
  return info->top ? TVX_DISCOVERER_STREAM_INFO (g_object_ref (info->top)) : nullptr;
}

/**
 * tvx_discoverer_info_get_stream_list:
 * Returns: (transfer full) (element-type TvxDiscovererStreamInfo)
 */
GList *
tvx_discoverer_info_get_stream_list (TvxDiscovererInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_INFO (info), nullptr);
  return copy_list (info->streams);
}

/**
 * tvx_discoverer_info_get_streams:
 * Returns: (transfer full) (element-type TvxDiscovererStreamInfo)
 */
GList *
tvx_discoverer_info_get_streams (TvxDiscovererInfo *info, GType stream_type) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_INFO (info), nullptr);
  GList *out = nullptr;
  // The top goes first, but only if streams does not contain it already. With a container as top
  // and its audio and video in streams, asking for containers gives just the top, and asking for
  // the base type gives all three.
  if (info->top && G_TYPE_CHECK_INSTANCE_TYPE (info->top, stream_type) && !g_list_find (info->streams, info->top))
    out = g_list_append (out, g_object_ref (info->top));
  // The type check accepts derived types too, so TVX_TYPE_DISCOVERER_STREAM_INFO matches every
  // entry. Each match gets a reference that the caller must drop, for instance with
  // tvx_discoverer_stream_info_list_free.
  for (GList *l = info->streams; l; l = l->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE (l->data, stream_type))
      out = g_list_append (out, g_object_ref (l->data));
  return out;
}

/**
 * tvx_discoverer_info_get_audio_streams:
 * Returns: (transfer full) (element-type TvxDiscovererStreamInfo)
 */
GList *
tvx_discoverer_info_get_audio_streams (TvxDiscovererInfo *info) noexcept
{
  // info is checked in the function called, which returns null for a wrong one; the three getters
  // below rely on the same.
  return tvx_discoverer_info_get_streams (info, TVX_TYPE_DISCOVERER_AUDIO_INFO);
}

/**
 * tvx_discoverer_info_get_video_streams:
 * Returns: (transfer full) (element-type TvxDiscovererStreamInfo)
 */
GList *
tvx_discoverer_info_get_video_streams (TvxDiscovererInfo *info) noexcept
{
  // Includes still images, since they use the video record; tvx_discoverer_video_info_is_image
  // separates them.
  return tvx_discoverer_info_get_streams (info, TVX_TYPE_DISCOVERER_VIDEO_INFO);
}

/**
 * tvx_discoverer_info_get_subtitle_streams:
 * Returns: (transfer full) (element-type TvxDiscovererStreamInfo)
 */
GList *
tvx_discoverer_info_get_subtitle_streams (TvxDiscovererInfo *info) noexcept
{
  return tvx_discoverer_info_get_streams (info, TVX_TYPE_DISCOVERER_SUBTITLE_INFO);
}

/**
 * tvx_discoverer_info_get_container_streams:
 * Returns: (transfer full) (element-type TvxDiscovererStreamInfo)
 */
GList *
tvx_discoverer_info_get_container_streams (TvxDiscovererInfo *info) noexcept
{
  return tvx_discoverer_info_get_streams (info, TVX_TYPE_DISCOVERER_CONTAINER_INFO);
}

/**
 * tvx_discoverer_info_get_missing_elements_installer_details:
 * Returns: (transfer none) (array zero-terminated=1)
 */
const gchar **
tvx_discoverer_info_get_missing_elements_installer_details (TvxDiscovererInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_INFO (info), nullptr);
  // This is the array's own storage: another info_add_missing may move it, and it goes away with
  // info. With nothing missing it is not null but points at a lone terminator.
  return const_cast<const gchar **> (reinterpret_cast<gchar **> (info->installer_details->pdata));
}

/**
 * tvx_discoverer_info_get_missing_elements_descriptions:
 * Returns: (transfer none) (array zero-terminated=1)
 */
const gchar **
tvx_discoverer_info_get_missing_elements_descriptions (TvxDiscovererInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_INFO (info), nullptr);
  // Entry i belongs to entry i of the installer details, and the same limits on its lifetime
  // apply.
  return const_cast<const gchar **> (reinterpret_cast<gchar **> (info->descriptions->pdata));
}
