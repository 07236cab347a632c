/* tvxtoyaudioenc and tvxtoyaudiodec: raw audio to toy audio packets and back,
 * exactly. Each packet codes the differences between successive samples of
 * a channel and stands alone (every packet is a key frame), so flushes and
 * seeks need nothing special.
 *
 * Threads: the sample layout is set from caps and read on the streaming
 * thread (sink stream lock held). */
#include "tvx-toycodecs.hh"
#include "tvx-toy-format.hh"

#include <vector>

namespace {

const std::initializer_list<const char *> kSharedFields = { "format", "rate", "channels", "layout",
                                                            "channel-mask" };

struct TvxToyAudioEnc {
  TvxBaseTransform parent;
  /* streaming thread */
  TvxBuffer *pending;
  guint sample_width, channels;
};
struct TvxToyAudioEncClass {
  TvxBaseTransformClass parent_class;
};
struct TvxToyAudioDec {
  TvxBaseTransform parent;
  TvxBuffer *pending; /* streaming thread */
  bool discont;       /* streaming thread: packets outside the segment were dropped */
};
struct TvxToyAudioDecClass {
  TvxBaseTransformClass parent_class;
};

G_DEFINE_TYPE (TvxToyAudioEnc, toy_audio_enc, TVX_TYPE_BASE_TRANSFORM)
G_DEFINE_TYPE (TvxToyAudioDec, toy_audio_dec, TVX_TYPE_BASE_TRANSFORM)

TvxStaticPadTemplate raw_sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("audio/x-raw"));
TvxStaticPadTemplate raw_src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("audio/x-raw"));
TvxStaticPadTemplate coded_sink_template = TVX_STATIC_PAD_TEMPLATE (
    "sink", TVX_PAD_SINK, TVX_PAD_ALWAYS,
    TVX_STATIC_CAPS ("audio/x-tvxtoy, rate=(int)[ 1, 2147483647 ], channels=(int)[ 1, 255 ]"));
TvxStaticPadTemplate coded_src_template = TVX_STATIC_PAD_TEMPLATE (
    "src", TVX_PAD_SRC, TVX_PAD_ALWAYS,
    TVX_STATIC_CAPS ("audio/x-tvxtoy, rate=(int)[ 1, 2147483647 ], channels=(int)[ 1, 255 ]"));

void
drop_pending (TvxBuffer **pending) noexcept
{
  if (*pending) {
    tvx_buffer_unref (*pending);
    *pending = nullptr;
  }
}

/* ---- encoder ---- */

TvxCaps *
enc_transform_caps (TvxBaseTransform *, TvxPadDirection direction, TvxCaps *caps, TvxCaps *filter) noexcept
{
  return tvx::toy::rename_caps (caps, direction == TVX_PAD_SINK ? "audio/x-tvxtoy" : "audio/x-raw", kSharedFields,
                                filter);
}

gboolean
enc_set_caps (TvxBaseTransform *trans, TvxCaps *incaps, TvxCaps *) noexcept
{
  auto *self = reinterpret_cast<TvxToyAudioEnc *> (trans);
  const TvxStructure *s = tvx_caps_get_structure (incaps, 0);
  gint channels = 0;
  if (!s || !tvx_structure_get_int (s, "channels", &channels) || channels < 1)
    return FALSE;
  self->sample_width = tvx::toy::audio_format_width (tvx_structure_get_string (s, "format"));
  self->channels = guint (channels);
  return TRUE;
}

TvxFlowReturn
enc_submit_input_buffer (TvxBaseTransform *trans, gboolean, TvxBuffer *input) noexcept
{
  auto *self = reinterpret_cast<TvxToyAudioEnc *> (trans);
  drop_pending (&self->pending);
  self->pending = input;
  return TVX_FLOW_OK;
}

TvxFlowReturn
enc_generate_output (TvxBaseTransform *trans, TvxBuffer **outbuf) noexcept
{
  auto *self = reinterpret_cast<TvxToyAudioEnc *> (trans);
  *outbuf = nullptr;
  if (!self->pending)
    return TVX_FLOW_OK;
  tvx::RefPtr<TvxBuffer> input (self->pending);
  self->pending = nullptr;
  TvxMapInfo map;
  if (!tvx_buffer_map (input.get (), &map, TVX_MAP_READ)) {
    TVX_ELEMENT_ERROR (trans, STREAM, ENCODE, ("Could not read the input samples."), (NULL));
    return TVX_FLOW_ERROR;
  }
  std::vector<guint8> coded = tvx::toy::encode_audio (map.data, map.size, self->sample_width, self->channels);
  tvx_buffer_unmap (input.get (), &map);
  TvxBuffer *out = tvx::toy::buffer_from_bytes (coded.data (), coded.size ());
  tvx::toy::copy_buffer_metadata (out, input.get ());
  *outbuf = out;
  return TVX_FLOW_OK;
}

gboolean
enc_sink_event (TvxBaseTransform *trans, TvxEvent *event) noexcept
{
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_FLUSH_STOP)
    drop_pending (&reinterpret_cast<TvxToyAudioEnc *> (trans)->pending);
  return TVX_BASE_TRANSFORM_CLASS (toy_audio_enc_parent_class)->sink_event (trans, event);
}

gboolean
enc_stop (TvxBaseTransform *trans) noexcept
{
  drop_pending (&reinterpret_cast<TvxToyAudioEnc *> (trans)->pending);
  return TRUE;
}

gboolean
accept_any_allocation (TvxBaseTransform *, TvxQuery *, TvxQuery *) noexcept
{
  return TRUE;
}

void
enc_dispose (GObject *object) noexcept
{
  drop_pending (&reinterpret_cast<TvxToyAudioEnc *> (object)->pending);
  G_OBJECT_CLASS (toy_audio_enc_parent_class)->dispose (object);
}

void
toy_audio_enc_class_init (TvxToyAudioEncClass *klass)
{
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  TvxBaseTransformClass *trans_class = TVX_BASE_TRANSFORM_CLASS (klass);
  G_OBJECT_CLASS (klass)->dispose = enc_dispose;
  tvx_element_class_add_static_pad_template (element_class, &raw_sink_template);
  tvx_element_class_add_static_pad_template (element_class, &coded_src_template);
  tvx_element_class_set_static_metadata (element_class, "Toy audio encoder", "Codec/Encoder/Audio",
                                         "Encodes raw audio into lossless toy audio packets", "Tavrix developers");
  trans_class->transform_caps = enc_transform_caps;
  trans_class->set_caps = enc_set_caps;
  trans_class->sink_event = enc_sink_event;
  trans_class->submit_input_buffer = enc_submit_input_buffer;
  trans_class->generate_output = enc_generate_output;
  trans_class->stop = enc_stop;
  trans_class->propose_allocation = accept_any_allocation;
}

void
toy_audio_enc_init (TvxToyAudioEnc *self)
{
  self->sample_width = 1;
  self->channels = 1;
}

/* ---- decoder ---- */

TvxCaps *
dec_transform_caps (TvxBaseTransform *, TvxPadDirection direction, TvxCaps *caps, TvxCaps *filter) noexcept
{
  return tvx::toy::rename_caps (caps, direction == TVX_PAD_SINK ? "audio/x-raw" : "audio/x-tvxtoy", kSharedFields,
                                filter);
}

gboolean
dec_set_caps (TvxBaseTransform *, TvxCaps *incaps, TvxCaps *) noexcept
{
  const TvxStructure *s = tvx_caps_get_structure (incaps, 0);
  return s && tvx_structure_get_string (s, "format") != nullptr;
}

TvxFlowReturn
dec_submit_input_buffer (TvxBaseTransform *trans, gboolean, TvxBuffer *input) noexcept
{
  auto *self = reinterpret_cast<TvxToyAudioDec *> (trans);
  drop_pending (&self->pending);
  self->pending = input;
  return TVX_FLOW_OK;
}

TvxFlowReturn
dec_generate_output (TvxBaseTransform *trans, TvxBuffer **outbuf) noexcept
{
  auto *self = reinterpret_cast<TvxToyAudioDec *> (trans);
  *outbuf = nullptr;
  if (!self->pending)
    return TVX_FLOW_OK;
  tvx::RefPtr<TvxBuffer> input (self->pending);
  self->pending = nullptr;
  TvxMapInfo map;
  if (!tvx_buffer_map (input.get (), &map, TVX_MAP_READ)) {
    TVX_ELEMENT_ERROR (trans, STREAM, DECODE, ("Could not read the input packet."), (NULL));
    return TVX_FLOW_ERROR;
  }
  std::vector<guint8> samples;
  const char *problem = tvx::toy::decode_audio (map.data, map.size, samples);
  gsize in_size = map.size;
  tvx_buffer_unmap (input.get (), &map);
  if (problem) {
    TVX_ELEMENT_ERROR (trans, STREAM, DECODE, ("Could not decode the stream."),
                       ("corrupted packet of %" G_GSIZE_FORMAT " bytes at pts %" G_GUINT64_FORMAT ": %s", in_size,
                        TVX_BUFFER_PTS (input.get ()), problem));
    return TVX_FLOW_ERROR;
  }
  TvxBuffer *out = tvx::toy::buffer_from_bytes (samples.data (), samples.size (), trans);
  tvx::toy::copy_buffer_metadata (out, input.get ());
  if (tvx::toy::outside_segment (trans, out)) {
    tvx_buffer_unref (out);
    self->discont = true;
    return TVX_BASE_TRANSFORM_FLOW_DROPPED;
  }
  if (self->discont) {
    self->discont = false;
    TVX_BUFFER_FLAG_SET (out, TVX_BUFFER_FLAG_DISCONT);
  }
  *outbuf = out;
  return TVX_FLOW_OK;
}

gboolean
dec_sink_event (TvxBaseTransform *trans, TvxEvent *event) noexcept
{
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_FLUSH_STOP) {
    drop_pending (&reinterpret_cast<TvxToyAudioDec *> (trans)->pending);
    reinterpret_cast<TvxToyAudioDec *> (trans)->discont = false;
  }
  return TVX_BASE_TRANSFORM_CLASS (toy_audio_dec_parent_class)->sink_event (trans, event);
}

gboolean
dec_stop (TvxBaseTransform *trans) noexcept
{
  drop_pending (&reinterpret_cast<TvxToyAudioDec *> (trans)->pending);
  return TRUE;
}

void
dec_dispose (GObject *object) noexcept
{
  drop_pending (&reinterpret_cast<TvxToyAudioDec *> (object)->pending);
  G_OBJECT_CLASS (toy_audio_dec_parent_class)->dispose (object);
}

void
toy_audio_dec_class_init (TvxToyAudioDecClass *klass)
{
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  TvxBaseTransformClass *trans_class = TVX_BASE_TRANSFORM_CLASS (klass);
  G_OBJECT_CLASS (klass)->dispose = dec_dispose;
  tvx_element_class_add_static_pad_template (element_class, &coded_sink_template);
  tvx_element_class_add_static_pad_template (element_class, &raw_src_template);
  tvx_element_class_set_static_metadata (element_class, "Toy audio decoder", "Codec/Decoder/Audio",
                                         "Decodes toy audio packets into raw audio", "Tavrix developers");
  trans_class->transform_caps = dec_transform_caps;
  trans_class->set_caps = dec_set_caps;
  trans_class->sink_event = dec_sink_event;
  trans_class->submit_input_buffer = dec_submit_input_buffer;
  trans_class->generate_output = dec_generate_output;
  trans_class->stop = dec_stop;
  trans_class->propose_allocation = accept_any_allocation;
}

void
toy_audio_dec_init (TvxToyAudioDec *)
{
}

} // namespace

GType
tvx_toy_audio_enc_get_type (void)
{
  return toy_audio_enc_get_type ();
}

GType
tvx_toy_audio_dec_get_type (void)
{
  return toy_audio_dec_get_type ();
}
