/* tvxtoyvideoparse: frames a toy video stream. Input may be whole frames
 * (from a demuxer or the encoder) or any byte chunks; output is one frame per
 * buffer with DELTA_UNIT set on delta frames and caps marked parsed=true.
 * A frame starting a buffer takes its timestamps; later frames of a buffer
 * follow the previous one by the frame duration of the caps' framerate.
 * Bytes that are not a frame are skipped up to the next frame start.
 *
 * Threads: everything runs on the streaming thread (sink stream lock held). */
#include "tvx-toycodecs.hh"
#include "tvx-toy-format.hh"

#include <tvx/base/tvx-adapter.h>
#include <tvx/tvx-utils.h>

#include <cstring>

namespace {

struct TvxToyVideoParse {
  TvxBaseTransform parent;
  /* streaming thread */
  TvxAdapter *adapter;
  TvxClockTime next_pts;
  TvxClockTime frame_duration;
  bool skipped; /* bytes were skipped: the next frame is a discontinuity */
};
struct TvxToyVideoParseClass {
  TvxBaseTransformClass parent_class;
};

G_DEFINE_TYPE (TvxToyVideoParse, toy_video_parse, TVX_TYPE_BASE_TRANSFORM)

TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("video/x-tvxtoy"));
TvxStaticPadTemplate src_template = TVX_STATIC_PAD_TEMPLATE (
    "src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("video/x-tvxtoy, parsed=(boolean)true"));

TvxToyVideoParse *
self_of (TvxBaseTransform *trans) noexcept
{
  return reinterpret_cast<TvxToyVideoParse *> (trans);
}

void
reset (TvxToyVideoParse *self) noexcept
{
  tvx_adapter_clear (self->adapter);
  self->next_pts = TVX_CLOCK_TIME_NONE;
  self->skipped = false;
}

TvxCaps *
parse_transform_caps (TvxBaseTransform *, TvxPadDirection direction, TvxCaps *caps, TvxCaps *filter) noexcept
{
  TvxCaps *res = tvx_caps_copy (caps);
  for (guint i = 0; i < tvx_caps_get_size (res); i++) {
    TvxStructure *s = tvx_caps_get_structure (res, i);
    if (direction == TVX_PAD_SINK)
      tvx_structure_set (s, "parsed", G_TYPE_BOOLEAN, TRUE, nullptr);
    else
      tvx_structure_remove_field (s, "parsed");
  }
  if (filter) {
    TvxCaps *f = tvx_caps_intersect_full (filter, res, TVX_CAPS_INTERSECT_FIRST);
    tvx_caps_unref (res);
    res = f;
  }
  return res;
}

gboolean
parse_set_caps (TvxBaseTransform *trans, TvxCaps *incaps, TvxCaps *) noexcept
{
  TvxToyVideoParse *self = self_of (trans);
  const TvxStructure *s = tvx_caps_get_structure (incaps, 0);
  gint num = 0, den = 0;
  self->frame_duration = TVX_CLOCK_TIME_NONE;
  if (s && tvx_structure_get_fraction (s, "framerate", &num, &den) && num > 0 && den > 0)
    self->frame_duration = tvx_util_uint64_scale_int (TVX_SECOND, den, num);
  return TRUE;
}

gboolean
parse_sink_event (TvxBaseTransform *trans, TvxEvent *event) noexcept
{
  TvxToyVideoParse *self = self_of (trans);
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_FLUSH_STOP:
  case TVX_EVENT_SEGMENT:
    reset (self);
    break;
  case TVX_EVENT_EOS:
    /* an incomplete frame at the end cannot be decoded: drop it */
    tvx_adapter_clear (self->adapter);
    break;
  default:
    break;
  }
  return TVX_BASE_TRANSFORM_CLASS (toy_video_parse_parent_class)->sink_event (trans, event);
}

TvxFlowReturn
parse_submit_input_buffer (TvxBaseTransform *trans, gboolean, TvxBuffer *input) noexcept
{
  TvxToyVideoParse *self = self_of (trans);
  if (TVX_BUFFER_IS_DISCONT (input)) {
    /* what was pending does not continue into this buffer */
    if (tvx_adapter_available (self->adapter) > 0)
      self->skipped = true;
    tvx_adapter_clear (self->adapter);
  }
  tvx_adapter_push (self->adapter, input);
  return TVX_FLOW_OK;
}

/* Skips to the next frame start; whether a complete header is at the head. */
bool
find_header (TvxToyVideoParse *self, tvx::toy::FrameHeader *header) noexcept
{
  for (;;) {
    gsize avail = tvx_adapter_available (self->adapter);
    if (avail < tvx::toy::kFrameHeaderSize)
      return false;
    auto *data = static_cast<const guint8 *> (tvx_adapter_map (self->adapter, tvx::toy::kFrameHeaderSize));
    bool ok = data && tvx::toy::parse_frame_header (data, tvx::toy::kFrameHeaderSize, header) &&
              header->kind != tvx::toy::Kind::audio;
    tvx_adapter_unmap (self->adapter);
    if (ok)
      return true;
    /* resynchronise on the next magic */
    gssize at = tvx_adapter_masked_scan_uint32 (self->adapter, 0xffffffff, 0x54595631 /* "TYV1" */, 1, avail - 1);
    self->skipped = true;
    if (at < 0) {
      /* keep the last bytes: they may begin a magic */
      tvx_adapter_flush (self->adapter, avail - 3);
      return false;
    }
    tvx_adapter_flush (self->adapter, gsize (at));
  }
}

TvxFlowReturn
parse_generate_output (TvxBaseTransform *trans, TvxBuffer **outbuf) noexcept
{
  TvxToyVideoParse *self = self_of (trans);
  *outbuf = nullptr;
  tvx::toy::FrameHeader header;
  if (!find_header (self, &header) || tvx_adapter_available (self->adapter) < header.total_size ())
    return TVX_FLOW_OK;

  guint64 distance = 0;
  TvxClockTime pts = tvx_adapter_prev_pts (self->adapter, &distance);
  TvxClockTime dts = tvx_adapter_prev_dts (self->adapter, nullptr);
  TvxBuffer *frame = tvx_adapter_take_buffer (self->adapter, header.total_size ());
  if (!frame)
    return TVX_FLOW_ERROR;
  frame = tvx_buffer_make_writable (frame);
  if ((distance != 0 || !TVX_CLOCK_TIME_IS_VALID (pts)) && TVX_CLOCK_TIME_IS_VALID (self->next_pts)) {
    /* inside an input buffer: the time follows from the previous frame */
    pts = self->next_pts;
    dts = pts;
  }
  TVX_BUFFER_PTS (frame) = pts;
  TVX_BUFFER_DTS (frame) = dts;
  if (!TVX_BUFFER_DURATION_IS_VALID (frame) || distance != 0)
    TVX_BUFFER_DURATION (frame) = self->frame_duration;
  TvxClockTime duration = TVX_BUFFER_DURATION (frame);
  self->next_pts = TVX_CLOCK_TIME_IS_VALID (pts) && TVX_CLOCK_TIME_IS_VALID (duration) ? pts + duration
                                                                                        : TVX_CLOCK_TIME_NONE;
  if (header.kind == tvx::toy::Kind::delta)
    TVX_BUFFER_FLAG_SET (frame, TVX_BUFFER_FLAG_DELTA_UNIT);
  else
    TVX_BUFFER_FLAG_UNSET (frame, TVX_BUFFER_FLAG_DELTA_UNIT);
  if (self->skipped) {
    TVX_BUFFER_FLAG_SET (frame, TVX_BUFFER_FLAG_DISCONT);
    self->skipped = false;
  }
  *outbuf = frame;
  return TVX_FLOW_OK;
}

gboolean
parse_stop (TvxBaseTransform *trans) noexcept
{
  reset (self_of (trans));
  return TRUE;
}

void
parse_finalize (GObject *object) noexcept
{
  g_object_unref (reinterpret_cast<TvxToyVideoParse *> (object)->adapter);
  G_OBJECT_CLASS (toy_video_parse_parent_class)->finalize (object);
}

void
toy_video_parse_class_init (TvxToyVideoParseClass *klass)
{
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  TvxBaseTransformClass *trans_class = TVX_BASE_TRANSFORM_CLASS (klass);
  G_OBJECT_CLASS (klass)->finalize = parse_finalize;
  tvx_element_class_add_static_pad_template (element_class, &sink_template);
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "Toy video parser", "Codec/Parser/Video",
                                         "Frames a toy video stream", "Tavrix developers");
  trans_class->transform_caps = parse_transform_caps;
  trans_class->set_caps = parse_set_caps;
  trans_class->sink_event = parse_sink_event;
  trans_class->submit_input_buffer = parse_submit_input_buffer;
  trans_class->generate_output = parse_generate_output;
  trans_class->stop = parse_stop;
}

void
toy_video_parse_init (TvxToyVideoParse *self)
{
  self->adapter = tvx_adapter_new ();
  self->next_pts = TVX_CLOCK_TIME_NONE;
  self->frame_duration = TVX_CLOCK_TIME_NONE;
}

} // namespace

GType
tvx_toy_video_parse_get_type (void)
{
  return toy_video_parse_get_type ();
}
