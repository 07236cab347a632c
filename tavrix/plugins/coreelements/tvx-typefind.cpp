/* typefind: finds the caps of a byte stream from its first buffer with a
 * small built-in list of signatures (type-find factories of the registry are
 * not consulted), emits "have-type", sends the caps, then passes the data. */
#include "tvx-coreelements.hh"

#include <cstring>

namespace {

// Settles the caps of a byte stream on its first buffer, then gets out of the way. type_find_chain
// takes force_caps if set, otherwise asks find_type, and then stores the result, emits the signal
// and pushes a caps event ahead of the buffer; later buffers pass straight through. The done flag
// gates this on the streaming thread and is cleared at READY to PAUSED, so each run decides anew.
// The properties share force_caps, minimum and caps with other threads, hence the object lock
// around them.
struct TvxTypeFindElement {
  TvxElement parent;
  TvxPad *sinkpad, *srcpad;
  /* under the object lock */
  TvxCaps *force_caps;
  // From 1 to 100; a find below it counts as no find. At 60, plain text (50) is refused while
  // "ID3" (80) passes.
  guint minimum;
  TvxCaps *caps; /* found */
  /* streaming thread */
  gboolean done;
};
struct TvxTypeFindElementClass {
  TvxElementClass parent_class;
  void (*have_type) (TvxTypeFindElement *element, guint probability, TvxCaps *caps);
};

enum { PROP_0, PROP_CAPS, PROP_MINIMUM, PROP_FORCE_CAPS };
guint have_type_signal = 0;

TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);
TvxStaticPadTemplate src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);

G_DEFINE_TYPE (TvxTypeFindElement, type_find_element, TVX_TYPE_ELEMENT)

struct Signature {
  gsize offset;
  const char *bytes;
  // Given by hand because the literal's closing zero byte must not be compared.
  gsize length;
  const char *caps;
  guint probability;
};

// The first match wins and probabilities are not compared, so an entry whose bytes begin a longer
// one must stand after it.
const Signature signatures[] = {
  { 0, "TVXM", 4, "video/x-tvxm", 100 },
  { 0, "\x89PNG\r\n\x1a\n", 8, "image/png", 100 },
  { 0, "\xff\xd8\xff", 3, "image/jpeg", 80 },
  { 0, "OggS", 4, "application/ogg", 100 },
  { 0, "fLaC", 4, "audio/x-flac", 100 },
  { 0, "ID3", 3, "application/x-id3", 80 },
  { 0, "GIF8", 4, "image/gif", 80 },
  { 0, "\x1a\x45\xdf\xa3", 4, "video/x-matroska", 80 },
  { 8, "WAVE", 4, "audio/x-wav", 100 },
  { 8, "AVI ", 4, "video/x-msvideo", 100 },
  { 4, "ftyp", 4, "video/quicktime", 80 },
  { 0, "TVXTOYIM", 8, "image/x-tvxtoy", 100 },
};

/* (transfer full) (nullable) */
TvxCaps *
find_type (const guint8 *data, gsize size, guint *probability) noexcept
{
  for (const Signature &s : signatures) {
    // The size test comes first to keep memcmp inside the buffer: "WAVE" at offset 8 needs at
    // least 12 bytes.
    if (size >= s.offset + s.length && memcmp (data + s.offset, s.bytes, s.length) == 0) {
      // Entries at offset 8 are RIFF form types, so "RIFF", four bytes of size and "WAVE" match,
      // but "WAVE" alone at 8 does not. A new entry at offset 8 falls under this test too.
      if (s.offset == 8 && memcmp (data, "RIFF", 4) != 0)
        continue;
      *probability = s.probability;
      return tvx_caps_from_string (s.caps);
    }
  }
  /* plain text: printable ASCII and whitespace only */
  if (size > 0) {
    bool text = true;
    // The whole buffer is checked up to the first misfit. Bytes from 0x80 up fail the ASCII tests,
    // so text with UTF-8 accents is not recognised.
    for (gsize i = 0; i < size && text; i++)
      text = g_ascii_isprint (data[i]) || g_ascii_isspace (data[i]);
    if (text) {
      *probability = 50;
      return tvx_caps_from_string ("text/plain");
    }
  }
  // The probability is left unset here, so callers must look at the caps first.
  return nullptr;
}

TvxFlowReturn
type_find_chain (TvxPad *, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  auto *self = reinterpret_cast<TvxTypeFindElement *> (parent);
  if (!self->done) {
    TvxCaps *caps = nullptr;
    // Forced caps keep this 100 and so pass whatever minimum is set.
    guint probability = 100, minimum;
    {
      // Held just long enough to copy; the extra reference keeps the caps alive if the property
      // changes meanwhile.
      tvx::ObjectLock guard (TVX_OBJECT (self));
      if (self->force_caps)
        caps = tvx_caps_ref (self->force_caps);
      minimum = self->minimum;
    }
    if (!caps) {
      TvxMapInfo map;
      // Only this buffer is looked at, nothing is gathered: a first buffer holding just "Ogg"
      // misses the four-byte signature and becomes text/plain at 50. A failed map ends as type not
      // found.
      if (tvx_buffer_map (buffer, &map, TVX_MAP_READ)) {
        caps = find_type (map.data, map.size, &probability);
        tvx_buffer_unmap (buffer, &map);
      }
    }
    if (!caps || probability < minimum) {
      if (caps)
        tvx_caps_unref (caps);
      // The chain function owns the buffer, so the path that does not push it must release it.
      tvx_buffer_unref (buffer);
      TVX_ELEMENT_ERROR (self, STREAM, TYPE_NOT_FOUND, ("Could not determine type of stream."), (NULL));
      return TVX_FLOW_ERROR;
    }
    self->done = TRUE;
    {
      // Released before the signal goes out, as the getter for "caps" takes the same lock.
      tvx::ObjectLock guard (TVX_OBJECT (self));
      tvx_caps_replace (&self->caps, caps);
    }
    // Emitted before the caps event so that a handler can still link the source pad, as decodebin
    // does, and the new peer receives both caps and data.
    g_signal_emit (self, have_type_signal, 0, probability, caps);
    tvx_pad_push_event (self->srcpad, tvx_event_new_caps (caps));
    tvx_caps_unref (caps);
  }
  return tvx_pad_push (self->srcpad, buffer);
}

gboolean
type_find_sink_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *self = reinterpret_cast<TvxTypeFindElement *> (parent);
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_CAPS:
    /* the stream's own caps are replaced by what was found */
    tvx_event_unref (event);
    return TRUE;
  case TVX_EVENT_EOS:
    /* A stream that ends before its type is known is an error: nothing
     * downstream of an auto-plugger exists yet to end, and its pipeline
     * would wait for a preroll for ever. The EOS still goes on. */
    if (!self->done)
      TVX_ELEMENT_ERROR (self, STREAM, TYPE_NOT_FOUND, ("Stream contains no data."), (NULL));
    break;
  default:
    break;
  }
  return tvx_pad_event_default (pad, parent, event);
}

TvxStateChangeReturn
type_find_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  auto *self = reinterpret_cast<TvxTypeFindElement *> (element);
  if (transition == TVX_STATE_CHANGE_READY_TO_PAUSED) {
    // Cleared before the parent class runs the transition, so the new run's first buffer cannot
    // meet the old flag. force_caps and minimum are kept.
    self->done = FALSE;
    tvx::ObjectLock guard (TVX_OBJECT (self));
    tvx_caps_replace (&self->caps, nullptr);
  }
  return TVX_ELEMENT_CLASS (type_find_element_parent_class)->change_state (element, transition);
}

void
type_find_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxTypeFindElement *> (object);
  tvx::ObjectLock guard (TVX_OBJECT (self));
  switch (id) {
  case PROP_MINIMUM: self->minimum = g_value_get_uint (value); break;
  case PROP_FORCE_CAPS: {
    auto *caps = static_cast<TvxCaps *> (g_value_get_boxed (value));
    // The value only lends its caps, so the element takes its own reference. Null brings detection
    // back; a change after the type is settled waits for the next start.
    tvx_caps_replace (&self->force_caps, caps);
    break;
  }
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
type_find_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxTypeFindElement *> (object);
  tvx::ObjectLock guard (TVX_OBJECT (self));
  switch (id) {
  // The value gets its own reference under the lock, so the streaming thread cannot replace the
  // caps halfway.
  case PROP_CAPS: g_value_set_boxed (value, self->caps); break;
  case PROP_MINIMUM: g_value_set_uint (value, self->minimum); break;
  case PROP_FORCE_CAPS: g_value_set_boxed (value, self->force_caps); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
type_find_finalize (GObject *object) noexcept
{
  auto *self = reinterpret_cast<TvxTypeFindElement *> (object);
  tvx_caps_replace (&self->caps, nullptr);
  tvx_caps_replace (&self->force_caps, nullptr);
  G_OBJECT_CLASS (type_find_element_parent_class)->finalize (object);
}

void
type_find_element_class_init (TvxTypeFindElementClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  gobject_class->set_property = type_find_set_property;
  gobject_class->get_property = type_find_get_property;
  gobject_class->finalize = type_find_finalize;
  element_class->change_state = type_find_change_state;
  tvx_element_class_add_static_pad_template (element_class, &sink_template);
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "TypeFind", "Generic",
                                         "Finds the media type of a byte stream", "Tavrix developers");
  auto rw = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, PROP_CAPS,
      g_param_spec_boxed ("caps", "caps", "Caps found for the stream", TVX_TYPE_CAPS,
                          GParamFlags (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (gobject_class, PROP_MINIMUM,
      g_param_spec_uint ("minimum", "minimum", "Lowest probability accepted", 1, 100, 1, rw));
  g_object_class_install_property (gobject_class, PROP_FORCE_CAPS,
      g_param_spec_boxed ("force-caps", "force caps", "Caps to announce without looking at the data", TVX_TYPE_CAPS, rw));
  // Static scope passes the caps without copying: a handler that keeps them must take a reference.
  have_type_signal = g_signal_new ("have-type", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                                   G_STRUCT_OFFSET (TvxTypeFindElementClass, have_type), nullptr, nullptr, nullptr,
                                   G_TYPE_NONE, 2, G_TYPE_UINT, TVX_TYPE_CAPS | G_SIGNAL_TYPE_STATIC_SCOPE);
}

void
type_find_element_init (TvxTypeFindElement *self)
{
  // Must agree with the default declared for "minimum", which GObject does not apply by itself to
  // a property without a construct flag.
  self->minimum = 1;
  self->sinkpad = tvx_pad_new_from_static_template (&sink_template, "sink");
  tvx_pad_set_chain_function_full (self->sinkpad, type_find_chain, nullptr, nullptr);
  tvx_pad_set_event_function_full (self->sinkpad, type_find_sink_event, nullptr, nullptr);
  tvx_element_add_pad (TVX_ELEMENT_CAST (self), self->sinkpad);
  self->srcpad = tvx_pad_new_from_static_template (&src_template, "src");
  tvx_pad_use_fixed_caps (self->srcpad);
  tvx_element_add_pad (TVX_ELEMENT_CAST (self), self->srcpad);
}

} // namespace

GType
tvx_type_find_element_get_type (void)
{
  return type_find_element_get_type ();
}
