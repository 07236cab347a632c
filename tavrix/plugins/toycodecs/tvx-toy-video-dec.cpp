/* tvxtoyvideodec: toy video frames back to the exact raw video. Each input
 * buffer holds one frame (the parser frames a byte stream). A delta frame
 * with no key frame before it (at the start, after a flush or a drop) is
 * dropped, with one warning message for the run, until the next key frame;
 * data that do not decode end the stream with an ERROR message. Frames that
 * lie wholly outside the segment (before the start of an accurate seek) are
 * decoded, as references, but not pushed.
 *
 * Threads: everything runs on the streaming thread (sink stream lock held). */
#include "tvx-toycodecs.hh"
#include "tvx-toy-format.hh"

#include <vector>

namespace {

struct TvxToyVideoDecPrivate {
  /* streaming thread */
  std::vector<guint8> previous;
  bool have_previous = false;
  bool warned = false;          /* for the current run of dropped frames */
  bool allocation_asked = false; /* since the last caps */
};

struct TvxToyVideoDec {
  TvxToyCodec parent;
};
struct TvxToyVideoDecClass {
  TvxToyCodecClass parent_class;
};

G_DEFINE_TYPE_WITH_PRIVATE (TvxToyVideoDec, toy_video_dec, tvx_toy_codec_get_type ())

TvxStaticPadTemplate sink_template = TVX_STATIC_PAD_TEMPLATE (
    "sink", TVX_PAD_SINK, TVX_PAD_ALWAYS,
    TVX_STATIC_CAPS ("video/x-tvxtoy, width=(int)[ 1, 2147483647 ], height=(int)[ 1, 2147483647 ]"));
TvxStaticPadTemplate src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("video/x-raw"));

TvxToyVideoDecPrivate *
priv_of (TvxBaseTransform *trans) noexcept
{
  return static_cast<TvxToyVideoDecPrivate *> (
      toy_video_dec_get_instance_private (reinterpret_cast<TvxToyVideoDec *> (trans)));
}

void
reset_stream (TvxToyVideoDecPrivate *priv) noexcept
{
  priv->previous.clear ();
  priv->have_previous = false;
  priv->warned = false;
}

void
dec_reset (TvxToyCodec *codec) noexcept
{
  reset_stream (priv_of (TVX_BASE_TRANSFORM (codec)));
}

/* Sink caps answer what downstream takes, with its width, height and framerate. */
TvxCaps *
dec_transform_caps (TvxBaseTransform *, TvxPadDirection direction, TvxCaps *caps, TvxCaps *filter) noexcept
{
  return tvx::toy::rename_caps (caps, direction == TVX_PAD_SINK ? "video/x-raw" : "video/x-tvxtoy",
                                tvx::toy::video_fields, filter);
}

gboolean
dec_set_caps (TvxBaseTransform *trans, TvxCaps *incaps, TvxCaps *) noexcept
{
  TvxToyVideoDecPrivate *priv = priv_of (trans);
  const TvxStructure *s = tvx_caps_get_structure (incaps, 0);
  /* the raw caps need the format to mean anything */
  if (!s || !tvx_structure_get_string (s, "format"))
    return FALSE;
  priv->allocation_asked = false;
  return TRUE;
}

/* Downstream hears of the output caps before the first frame; any memory
 * will do, so the answer is not used. */
void
ask_allocation (TvxBaseTransform *trans, TvxToyVideoDecPrivate *priv) noexcept
{
  if (priv->allocation_asked)
    return;
  priv->allocation_asked = true;
  TvxPad *srcpad = TVX_BASE_TRANSFORM_SRC_PAD (trans);
  tvx::RefPtr<TvxCaps> caps (tvx_pad_get_current_caps (srcpad));
  if (!caps)
    return;
  tvx::RefPtr<TvxQuery> query (tvx_query_new_allocation (caps.get (), TRUE));
  tvx_pad_peer_query (srcpad, query.get ());
}

TvxFlowReturn
dec_code (TvxToyCodec *codec, TvxBuffer *input, const guint8 *data, gsize size, TvxBuffer **output) noexcept
{
  auto *trans = TVX_BASE_TRANSFORM (codec);
  TvxToyVideoDecPrivate *priv = priv_of (trans);
  tvx::toy::FrameHeader header;
  bool parsed = tvx::toy::parse_frame_header (data, size, &header);
  if (parsed && header.kind == tvx::toy::Kind::delta && !priv->have_previous) {
    if (!priv->warned) {
      priv->warned = true;
      TVX_ELEMENT_WARNING (trans, STREAM, DECODE, ("Dropping delta frames until the next key frame."),
                           ("delta frame at pts %" G_GUINT64_FORMAT " without a key frame before it",
                            TVX_BUFFER_PTS (input)));
    }
    return TVX_BASE_TRANSFORM_FLOW_DROPPED;
  }
  std::vector<guint8> frame;
  const char *problem =
      tvx::toy::decode_video_frame (data, size, priv->have_previous ? &priv->previous : nullptr, frame);
  if (problem) {
    TVX_ELEMENT_ERROR (trans, STREAM, DECODE, ("Could not decode the stream."),
                       ("corrupted frame of %" G_GSIZE_FORMAT " bytes at pts %" G_GUINT64_FORMAT ": %s", size,
                        TVX_BUFFER_PTS (input), problem));
    /* the stream starts again at a key frame */
    reset_stream (priv);
    codec->dropped = FALSE;
    return TVX_FLOW_ERROR;
  }
  ask_allocation (trans, priv);
  TvxBuffer *out = tvx::toy::buffer_from_bytes (frame.data (), frame.size (), trans);
  if (header.kind == tvx::toy::Kind::key && priv->warned)
    TVX_BUFFER_FLAG_SET (out, TVX_BUFFER_FLAG_DISCONT); /* frames were dropped before it */
  /* the reference of later frames, shown or not (outside the segment) */
  priv->previous = std::move (frame);
  priv->have_previous = true;
  priv->warned = false;
  *output = out;
  return TVX_FLOW_OK;
}

void
dec_finalize (GObject *object) noexcept
{
  priv_of (TVX_BASE_TRANSFORM (object))->~TvxToyVideoDecPrivate ();
  G_OBJECT_CLASS (toy_video_dec_parent_class)->finalize (object);
}

void
toy_video_dec_class_init (TvxToyVideoDecClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  TvxBaseTransformClass *trans_class = TVX_BASE_TRANSFORM_CLASS (klass);
  gobject_class->finalize = dec_finalize;
  tvx_element_class_add_static_pad_template (element_class, &sink_template);
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "Toy video decoder", "Codec/Decoder/Video",
                                         "Decodes toy video frames into raw video", "Tavrix developers");
  trans_class->transform_caps = dec_transform_caps;
  trans_class->set_caps = dec_set_caps;
  klass->parent_class.decoder = TRUE;
  klass->parent_class.unreadable = "Could not read the input frame.";
  klass->parent_class.code = dec_code;
  klass->parent_class.reset = dec_reset;
}

void
toy_video_dec_init (TvxToyVideoDec *self)
{
  new (priv_of (TVX_BASE_TRANSFORM (self))) TvxToyVideoDecPrivate ();
}

} // namespace

GType
tvx_toy_video_dec_get_type (void)
{
  return toy_video_dec_get_type ();
}
