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

// Fields that both caps sides share. The sample format has to travel in the coded caps because a
// packet header stores only the sample width and channel count, and S16LE and S16BE both have
// width 2. The list sits at namespace scope, so its backing array lives as long as the program.
const std::initializer_list<const char *> kSharedFields = { "format", "rate", "channels", "layout",
                                                            "channel-mask" };

// Adds the sample layout to the common codec element. `parent` has to stay the first member:
// enc_set_caps and enc_code get a pointer to the base type and cast it back to this struct.
struct TvxToyAudioEnc {
  TvxToyCodec parent;
  guint sample_width, channels; /* streaming thread */
};
struct TvxToyAudioEncClass {
  TvxToyCodecClass parent_class;
};
// Needs no fields of its own, since every packet names its sample width and channel count in its
// header.
struct TvxToyAudioDec {
  TvxToyCodec parent;
};
struct TvxToyAudioDecClass {
  TvxToyCodecClass parent_class;
};

G_DEFINE_TYPE (TvxToyAudioEnc, toy_audio_enc, tvx_toy_codec_get_type ())
G_DEFINE_TYPE (TvxToyAudioDec, toy_audio_dec, tvx_toy_codec_get_type ())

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

/* ---- encoder ---- */

TvxCaps *
enc_transform_caps (TvxBaseTransform *, TvxPadDirection direction, TvxCaps *caps, TvxCaps *filter) noexcept
{
  // Caps seen on the sink pad are raw and map to the coded type; caps seen on the source pad are
  // coded and map back to raw. The decoder's version has the two names swapped.
  return tvx::toy::rename_caps (caps, direction == TVX_PAD_SINK ? "audio/x-tvxtoy" : "audio/x-raw", kSharedFields,
                                filter);
}

gboolean
enc_set_caps (TvxBaseTransform *trans, TvxCaps *incaps, TvxCaps *) noexcept
{
  auto *self = reinterpret_cast<TvxToyAudioEnc *> (trans);
  const TvxStructure *s = tvx_caps_get_structure (incaps, 0);
  gint channels = 0;
  // All checks come before the first write to `self`, so refused caps leave the previous layout in
  // place.
  if (!s || !tvx_structure_get_int (s, "channels", &channels) || channels < 1)
    return FALSE;
  // Width in bytes of one sample of one channel, so S16LE gives 2 whatever the channel count. An
  // unknown format name gives 1.
  self->sample_width = tvx::toy::audio_format_width (tvx_structure_get_string (s, "format"));
  self->channels = guint (channels);
  return TRUE;
}

TvxFlowReturn
enc_code (TvxToyCodec *codec, TvxBuffer *, const guint8 *data, gsize size, TvxBuffer **output) noexcept
{
  auto *self = reinterpret_cast<TvxToyAudioEnc *> (codec);
  // Width and channel count decide which earlier sample each one is compared with. With S16LE
  // stereo, left samples 100 then 103 differ by 3, stored as zigzag 6; right samples 200 then 198
  // differ by -2, stored as 3. Each takes one byte instead of two.
  std::vector<guint8> coded = tvx::toy::encode_audio (data, size, self->sample_width, self->channels);
  *output = tvx::toy::buffer_from_bytes (coded.data (), coded.size ());
  return TVX_FLOW_OK;
}

void
toy_audio_enc_class_init (TvxToyAudioEncClass *klass)
{
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  TvxBaseTransformClass *trans_class = TVX_BASE_TRANSFORM_CLASS (klass);
  tvx_element_class_add_static_pad_template (element_class, &raw_sink_template);
  tvx_element_class_add_static_pad_template (element_class, &coded_src_template);
  tvx_element_class_set_static_metadata (element_class, "Toy audio encoder", "Codec/Encoder/Audio",
                                         "Encodes raw audio into lossless toy audio packets", "Tavrix developers");
  trans_class->transform_caps = enc_transform_caps;
  trans_class->set_caps = enc_set_caps;
  klass->parent_class.unreadable = "Could not read the input samples.";
  // Hook through which the base class hands over the bytes of each input buffer; set_caps must
  // have stored the layout by then for the differences to follow the real channels.
  klass->parent_class.code = enc_code;
}

void
toy_audio_enc_init (TvxToyAudioEnc *self)
{
  // Until caps arrive the layout is one-byte mono, so neither value is ever zero in the encoder.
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
  // Only the format is required here: dec_code takes width and channel count from each packet, but
  // no packet can tell which format of that width the samples have.
  return s && tvx_structure_get_string (s, "format") != nullptr;
}

TvxFlowReturn
dec_code (TvxToyCodec *codec, TvxBuffer *input, const guint8 *data, gsize size, TvxBuffer **output) noexcept
{
  std::vector<guint8> samples;
  // A null result means success; otherwise the string names the damage and `samples` is not used.
  if (const char *problem = tvx::toy::decode_audio (data, size, samples)) {
    // Posts the message before returning the flow error, so the application learns the packet's
    // size, time and the exact problem. No output buffer is set on this path.
    TVX_ELEMENT_ERROR (codec, STREAM, DECODE, ("Could not decode the stream."),
                       ("corrupted packet of %" G_GSIZE_FORMAT " bytes at pts %" G_GUINT64_FORMAT ": %s", size,
                        TVX_BUFFER_PTS (input), problem));
    return TVX_FLOW_ERROR;
  }
  *output = tvx::toy::buffer_from_bytes (samples.data (), samples.size (), TVX_BASE_TRANSFORM (codec));
  return TVX_FLOW_OK;
}

void
toy_audio_dec_class_init (TvxToyAudioDecClass *klass)
{
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  TvxBaseTransformClass *trans_class = TVX_BASE_TRANSFORM_CLASS (klass);
  tvx_element_class_add_static_pad_template (element_class, &coded_sink_template);
  tvx_element_class_add_static_pad_template (element_class, &raw_src_template);
  tvx_element_class_set_static_metadata (element_class, "Toy audio decoder", "Codec/Decoder/Audio",
                                         "Decodes toy audio packets into raw audio", "Tavrix developers");
  trans_class->transform_caps = dec_transform_caps;
  trans_class->set_caps = dec_set_caps;
  klass->parent_class.decoder = TRUE;
  klass->parent_class.unreadable = "Could not read the input packet.";
  klass->parent_class.code = dec_code;
}

void
toy_audio_dec_init (TvxToyAudioDec *)
{
}

} // namespace

// The generated type function is local to this file through the unnamed namespace; this wrapper
// makes the type reachable from outside.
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
