/* tvxtoyimageenc and tvxtoyimagedec: still images in the toy image file
 * form (a header naming format, width and height, then one key frame).
 *
 * The encoder turns each raw frame into a complete file. The decoder reads
 * bytes in any chunks (a file source, a type finder), decodes each complete
 * image and announces the caps the file describes, so it takes the caps
 * event of the byte stream as given and sends its own. It holds the segment
 * until those caps are out (events go caps first, then segment) and turns a
 * byte segment into a time segment from 0. Damaged or truncated files end
 * with an ERROR message.
 *
 * Threads: the decoder's state is used on the streaming thread (sink stream
 * lock held) and reset in PAUSED->READY once the pads are inactive. */
#include "tvx-toycodecs.hh"
#include "tvx-toy-format.hh"

#include <tvx/base/tvx-adapter.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

/* ---- encoder ---- */

struct TvxToyImageEnc {
  // Has to stay first, because the hooks cast base pointers to this struct. GObject allocates
  // instances as zeroed memory and runs no C++ constructors, which is why `format` is a pointer
  // made in the init function and not a plain std::string member.
  TvxToyCodec parent;
  /* streaming thread */
  std::string *format;
  // Taken from the caps and written into the header of each file; enc_set_caps lets only values of
  // 1 or more through.
  guint32 width, height;
};
struct TvxToyImageEncClass {
  TvxToyCodecClass parent_class;
};

G_DEFINE_TYPE (TvxToyImageEnc, toy_image_enc, tvx_toy_codec_get_type ())

TvxStaticPadTemplate enc_sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("video/x-raw"));
TvxStaticPadTemplate enc_src_template = TVX_STATIC_PAD_TEMPLATE (
    "src", TVX_PAD_SRC, TVX_PAD_ALWAYS,
    TVX_STATIC_CAPS ("image/x-tvxtoy, width=(int)[ 1, 2147483647 ], height=(int)[ 1, 2147483647 ]"));

TvxCaps *
enc_transform_caps (TvxBaseTransform *, TvxPadDirection direction, TvxCaps *caps, TvxCaps *filter) noexcept
{
  // Raw caps on the sink pad become image caps, and image caps on the source pad become raw ones.
  // The framerate is not in the list, as a still image file has no place for it.
  return tvx::toy::rename_caps (caps, direction == TVX_PAD_SINK ? "image/x-tvxtoy" : "video/x-raw",
                                { "format", "width", "height", "pixel-aspect-ratio" }, filter);
}

gboolean
enc_set_caps (TvxBaseTransform *trans, TvxCaps *incaps, TvxCaps *) noexcept
{
  auto *self = reinterpret_cast<TvxToyImageEnc *> (trans);
  const TvxStructure *s = tvx_caps_get_structure (incaps, 0);
  gint width = 0, height = 0;
  const char *format = s ? tvx_structure_get_string (s, "format") : nullptr;
  // Format, width and height are all needed to write a file header, so caps lacking one are
  // refused. Nothing is stored until all three have passed, which keeps the old values intact on
  // failure.
  if (!format || !tvx_structure_get_int (s, "width", &width) || !tvx_structure_get_int (s, "height", &height) ||
      width < 1 || height < 1)
    return FALSE;
  *self->format = format;
  self->width = guint32 (width);
  self->height = guint32 (height);
  return TRUE;
}

TvxFlowReturn
enc_code (TvxToyCodec *codec, TvxBuffer *, const guint8 *data, gsize size, TvxBuffer **output) noexcept
{
  auto *self = reinterpret_cast<TvxToyImageEnc *> (codec);
  // Each input buffer yields a whole file with its own header and key frame, so no state passes
  // from one frame to the next and the outputs can be stored or decoded separately.
  std::vector<guint8> file = tvx::toy::encode_image (self->format->c_str (), self->width, self->height, data, size);
  *output = tvx::toy::buffer_from_bytes (file.data (), file.size ());
  return TVX_FLOW_OK;
}

void
enc_finalize (GObject *object) noexcept
{
  // The string is this type's own allocation and the parent knows nothing of it. It has to go
  // before the parent's finalize, after which the instance may no longer be touched.
  delete reinterpret_cast<TvxToyImageEnc *> (object)->format;
  G_OBJECT_CLASS (toy_image_enc_parent_class)->finalize (object);
}

void
toy_image_enc_class_init (TvxToyImageEncClass *klass)
{
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  TvxBaseTransformClass *trans_class = TVX_BASE_TRANSFORM_CLASS (klass);
  G_OBJECT_CLASS (klass)->finalize = enc_finalize;
  tvx_element_class_add_static_pad_template (element_class, &enc_sink_template);
  tvx_element_class_add_static_pad_template (element_class, &enc_src_template);
  tvx_element_class_set_static_metadata (element_class, "Toy image encoder", "Codec/Encoder/Image",
                                         "Encodes raw frames into toy image files", "Tavrix developers");
  trans_class->transform_caps = enc_transform_caps;
  trans_class->set_caps = enc_set_caps;
  /* allocation queries are not answered, as the base transform does */
  trans_class->propose_allocation = nullptr;
  klass->parent_class.unreadable = "Could not read the input image.";
  klass->parent_class.code = enc_code;
}

void
toy_image_enc_init (TvxToyImageEnc *self)
{
  // Created with the instance so that enc_set_caps can assign to it and enc_finalize can delete it
  // without a null check.
  self->format = new std::string ();
}

/* ---- decoder ---- */

struct TvxToyImageDec {
  // Derives from the plain element, not the codec base, because input buffers and images do not
  // match one to one: an image may span many buffers, and one buffer may hold several images.
  TvxElement parent;
  TvxPad *sinkpad, *srcpad;
  /* streaming thread */
  TvxAdapter *adapter;
  // Owned reference, always in time format. It is kept after being sent and replaced by the next
  // segment event.
  TvxEvent *segment; /* held until the caps are out */
  // Cleared by each new segment, so that the next image sends it on first.
  bool segment_sent;
  // Set by the first decoded image and cleared only in dec_reset, not by a flush. It decides the
  // DISCONT flag and whether an end of stream with no bytes left is an error.
  bool decoded_any;
};
struct TvxToyImageDecClass {
  TvxElementClass parent_class;
};

G_DEFINE_TYPE (TvxToyImageDec, toy_image_dec, TVX_TYPE_ELEMENT)

TvxStaticPadTemplate dec_sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("image/x-tvxtoy"));
TvxStaticPadTemplate dec_src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("video/x-raw"));

void
dec_reset (TvxToyImageDec *self) noexcept
{
  // Drops the partial image, the held segment and both flags together; leftover bytes would
  // otherwise be read as the start of the next stream's first image.
  tvx_adapter_clear (self->adapter);
  tvx_event_replace (&self->segment, nullptr);
  self->segment_sent = false;
  self->decoded_any = false;
}

/* (transfer full) a time segment for a segment event of any format */
TvxEvent *
time_segment (TvxEvent *event) noexcept
{
  // Borrowed from the event, so it is valid only while the event is. A time segment is passed on
  // as a new reference to the same event. Anything else, say a byte segment starting at 4096,
  // becomes a fresh time segment from 0, as byte positions say nothing about time.
  const TvxSegment *in;
  tvx_event_parse_segment (event, &in);
  if (in->format == TVX_FORMAT_TIME)
    return tvx_event_ref (event);
  TvxSegment seg;
  tvx_segment_init (&seg, TVX_FORMAT_TIME);
  TvxEvent *out = tvx_event_new_segment (&seg);
  // Keeps the sequence number, so the new event still belongs to the same seek or stream start as
  // the one it replaces.
  tvx_event_set_seqnum (out, tvx_event_get_seqnum (event));
  return out;
}

// `offset` counts from the start of the image being read, not from the start of the stream. The
// adapter is emptied because there is no way to find the next image after damaged data.
TvxFlowReturn
decode_error (TvxToyImageDec *self, const char *problem, gsize offset) noexcept
{
  TVX_ELEMENT_ERROR (self, STREAM, DECODE, ("Could not decode the image."),
                     ("corrupted image at offset %" G_GSIZE_FORMAT ": %s", offset, problem));
  tvx_adapter_clear (self->adapter);
  return TVX_FLOW_ERROR;
}

/* Decodes and pushes every complete image the adapter holds. */
TvxFlowReturn
dec_drain (TvxToyImageDec *self) noexcept
{
  // Each round handles one image and leaves the loop when bytes run short, an error occurs or
  // downstream does not return OK. Every return for lack of bytes leaves the adapter as it was, so
  // the next dec_chain call starts again at the same image header.
  for (;;) {
    gsize avail = tvx_adapter_available (self->adapter);
    if (avail < tvx::toy::kImageHeaderSize)
      return TVX_FLOW_OK;
    // The most that both headers can take: 20 fixed bytes, a name of up to 32 and a frame header
    // of 20, so 72. The payload is left out of the mapping until it is known to be complete.
    gsize peek = MIN (avail, tvx::toy::kImageHeaderSize + tvx::toy::kMaxFormatLength + tvx::toy::kFrameHeaderSize);
    auto *data = static_cast<const guint8 *> (tvx_adapter_map (self->adapter, peek));
    tvx::toy::ImageHeader image;
    bool have_image = data && tvx::toy::parse_image_header (data, peek, &image);
    // A false result can mean too few bytes or wrong ones. From 52 bytes on, even the longest name
    // is complete, so the header must be wrong. Below that the magic decides: if it matches, more
    // bytes are awaited.
    if (!have_image) {
      tvx_adapter_unmap (self->adapter);
      /* too short yet for the name, or not an image at all */
      if (data && peek >= tvx::toy::kImageHeaderSize + tvx::toy::kMaxFormatLength)
        return decode_error (self, "not a toy image header", 0);
      if (data && peek >= tvx::toy::kImageHeaderSize && memcmp (data, tvx::toy::kImageMagic, 8) != 0)
        return decode_error (self, "not a toy image header", 0);
      return TVX_FLOW_OK;
    }
    tvx::toy::FrameHeader frame;
    // The frame header starts right after the name. With the format "RGBA" the image header is 24
    // bytes, so at least 44 are needed; with 30 in hand the function waits.
    bool have_frame = peek >= image.header_size + tvx::toy::kFrameHeaderSize;
    bool frame_ok = have_frame && tvx::toy::parse_frame_header (data + image.header_size, peek - image.header_size,
                                                                &frame);
    tvx_adapter_unmap (self->adapter);
    if (!have_frame)
      return TVX_FLOW_OK;
    // A file stands alone, so a delta frame, which needs an earlier picture, is refused along with
    // malformed headers.
    if (!frame_ok || frame.kind != tvx::toy::Kind::key)
      return decode_error (self, "the image holds no key frame", image.header_size);
    // Size of the whole image. With a 24-byte image header and a payload of 100 bytes this is 24 +
    // 20 + 100 = 144; at 143 available bytes nothing is consumed yet.
    gsize total = image.header_size + frame.total_size ();
    if (avail < total)
      return TVX_FLOW_OK;

    guint64 distance = 0;
    // Has to be asked before the flush, while the adapter still stands at the first byte of the
    // image. `distance` is the number of bytes since the buffer that carried the timestamp.
    TvxClockTime pts = tvx_adapter_prev_pts (self->adapter, &distance);
    // Removes the image header, so that the buffer taken next holds exactly the frame header and
    // payload that decode_video_frame expects. Both sizes are covered by the check against
    // `total`.
    tvx_adapter_flush (self->adapter, image.header_size);
    TvxBuffer *coded = tvx_adapter_take_buffer (self->adapter, frame.total_size ());
    std::vector<guint8> pixels;
    // Starts as an error, so a failed take or map is reported too; only a successful decode sets
    // it to null.
    const char *problem = "could not read the frame";
    TvxMapInfo map;
    if (coded && tvx_buffer_map (coded, &map, TVX_MAP_READ)) {
      problem = tvx::toy::decode_video_frame (map.data, map.size, nullptr, pixels);
      tvx_buffer_unmap (coded, &map);
    }
    // Released before the result is checked, so the error path does not leak it.
    if (coded)
      tvx_buffer_unref (coded);
    if (problem)
      return decode_error (self, problem, image.header_size);

    // Framerate 0/1 stands for no fixed rate, which suits still images.
    tvx::RefPtr<TvxCaps> caps (tvx_caps_new_simple ("video/x-raw", "format", G_TYPE_STRING, image.format.c_str (),
                                                    "width", G_TYPE_INT, gint (image.width), "height", G_TYPE_INT,
                                                    gint (image.height), "framerate", TVX_TYPE_FRACTION, 0, 1,
                                                    nullptr));
    tvx::RefPtr<TvxCaps> current (tvx_pad_get_current_caps (self->srcpad));
    // Caps are sent for the first image and again only when format or size changes, so a run of
    // equal images does not renegotiate. This comes before the segment and the buffer, as
    // downstream must know the format first.
    if (!current || !tvx_caps_is_equal (current.get (), caps.get ())) {
      if (!tvx_pad_push_event (self->srcpad, tvx_event_new_caps (caps.get ()))) {
        TVX_ELEMENT_ERROR (self, CORE, NEGOTIATION, ("Downstream refused the image's format."), (NULL));
        return TVX_FLOW_NOT_NEGOTIATED;
      }
    }
    TvxClockTime start = 0;
    if (!self->segment_sent) {
      // Upstream may have sent no segment, or a flush may have dropped it; a time segment from 0
      // then takes its place, since a buffer may not go out without one.
      if (!self->segment) {
        TvxSegment seg;
        tvx_segment_init (&seg, TVX_FORMAT_TIME);
        self->segment = tvx_event_new_segment (&seg);
      }
      const TvxSegment *seg;
      tvx_event_parse_segment (self->segment, &seg);
      start = seg->start;
      // Pushing gives away a reference, so an extra one is taken and the held event stays valid.
      tvx_pad_push_event (self->srcpad, tvx_event_ref (self->segment));
      self->segment_sent = true;
    }
    TvxBuffer *out = tvx::toy::buffer_from_bytes (pixels.data (), pixels.size ());
    // The input timestamp applies only if the image begins at the first byte of the buffer that
    // carried it. If one buffer holds two images of 144 bytes, the second is at distance 144 and
    // does not reuse the first one's time.
    TVX_BUFFER_PTS (out) = distance == 0 && TVX_CLOCK_TIME_IS_VALID (pts) ? pts : start;
    if (!self->decoded_any)
      TVX_BUFFER_FLAG_SET (out, TVX_BUFFER_FLAG_DISCONT);
    // Set before the push, so the image counts as decoded even if downstream refuses the buffer.
    self->decoded_any = true;
    // The push takes over the buffer. A result other than OK goes back to upstream through
    // dec_chain, and images still in the adapter stay there.
    TvxFlowReturn ret = tvx_pad_push (self->srcpad, out);
    if (ret != TVX_FLOW_OK)
      return ret;
  }
}

TvxFlowReturn
dec_chain (TvxPad *, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  auto *self = reinterpret_cast<TvxToyImageDec *> (parent);
  // The adapter takes ownership of the buffer, so it is not released here.
  tvx_adapter_push (self->adapter, buffer);
  return dec_drain (self);
}

gboolean
dec_sink_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *self = reinterpret_cast<TvxToyImageDec *> (parent);
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_CAPS:
    /* the file says what it holds; our caps go out with the first image */
    tvx_event_unref (event);
    return TRUE;
  case TVX_EVENT_SEGMENT:
    // time_segment returns its own reference, so the event can be released afterwards even when
    // the held segment is that same event. Nothing is forwarded yet: dec_drain sends it after the
    // caps.
    tvx_event_take (&self->segment, time_segment (event));
    tvx_event_unref (event);
    self->segment_sent = false;
    return TRUE;
  case TVX_EVENT_FLUSH_STOP:
    // Bytes from before the flush do not join up with those after it, and the old segment no
    // longer applies. The event itself is still forwarded.
    tvx_adapter_clear (self->adapter);
    tvx_event_replace (&self->segment, nullptr);
    self->segment_sent = false;
    break;
  case TVX_EVENT_EOS:
    // Fails on leftover bytes, such as a file cut off in its payload, and on a stream that gave no
    // image at all, even an empty one. The end of stream is forwarded in both cases so that
    // downstream can finish.
    if (tvx_adapter_available (self->adapter) > 0 || !self->decoded_any) {
      gsize left = tvx_adapter_available (self->adapter);
      TVX_ELEMENT_ERROR (self, STREAM, DECODE, ("Could not decode the image."),
                         ("the stream ended %s (%" G_GSIZE_FORMAT " bytes left)",
                          self->decoded_any ? "inside an image" : "before a complete image", left));
      tvx_adapter_clear (self->adapter);
    }
    break;
  default:
    break;
  }
  return tvx_pad_event_default (pad, parent, event);
}

gboolean
dec_sink_query (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
{
  auto *self = reinterpret_cast<TvxToyImageDec *> (parent);
  if (TVX_QUERY_TYPE (query) != TVX_QUERY_CAPS)
    return tvx_pad_query_default (pad, parent, query);
  /* the coded images that decode into what downstream takes */
  TvxCaps *filter;
  tvx_query_parse_caps (query, &filter);
  // Asks downstream which raw formats and sizes it takes and offers the same ones as coded images.
  // Only the three fields that the file header stores are carried over.
  tvx::RefPtr<TvxCaps> peer (tvx_pad_peer_query_caps (self->srcpad, nullptr));
  tvx::RefPtr<TvxCaps> coded (tvx::toy::rename_caps (peer.get (), "image/x-tvxtoy", { "format", "width", "height" },
                                                     nullptr));
  tvx::RefPtr<TvxCaps> templ (tvx_pad_get_pad_template_caps (pad));
  tvx::RefPtr<TvxCaps> res (tvx_caps_intersect_full (coded.get (), templ.get (), TVX_CAPS_INTERSECT_FIRST));
  // The filter goes first so that the result follows the caller's order of preference.
  if (filter)
    res.reset (tvx_caps_intersect_full (filter, res.get (), TVX_CAPS_INTERSECT_FIRST));
  tvx_query_set_caps_result (query, res.get ());
  return TRUE;
}

gboolean
dec_src_query (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
{
  if (TVX_QUERY_TYPE (query) != TVX_QUERY_CAPS)
    return tvx_pad_query_default (pad, parent, query);
  TvxCaps *filter;
  tvx_query_parse_caps (query, &filter);
  // Once an image has set the caps, only those are reported. Before that the format is unknown, so
  // the template stands in.
  tvx::RefPtr<TvxCaps> caps (tvx_pad_get_current_caps (pad));
  if (!caps)
    caps.reset (tvx_pad_get_pad_template_caps (pad));
  if (filter)
    caps.reset (tvx_caps_intersect_full (filter, caps.get (), TVX_CAPS_INTERSECT_FIRST));
  tvx_query_set_caps_result (query, caps.get ());
  return TRUE;
}

TvxStateChangeReturn
dec_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  auto *self = reinterpret_cast<TvxToyImageDec *> (element);
  // The parent goes first because on the way down it deactivates the pads; clearing the adapter
  // earlier could collide with a running dec_chain. The reset does not depend on the parent's
  // result.
  TvxStateChangeReturn ret = TVX_ELEMENT_CLASS (toy_image_dec_parent_class)->change_state (element, transition);
  if (transition == TVX_STATE_CHANGE_PAUSED_TO_READY || transition == TVX_STATE_CHANGE_READY_TO_PAUSED)
    dec_reset (self);
  return ret;
}

void
dec_finalize (GObject *object) noexcept
{
  auto *self = reinterpret_cast<TvxToyImageDec *> (object);
  // Only the segment and adapter are released here; the pads were handed to the element by
  // tvx_element_add_pad.
  tvx_event_replace (&self->segment, nullptr);
  g_object_unref (self->adapter);
  G_OBJECT_CLASS (toy_image_dec_parent_class)->finalize (object);
}

void
toy_image_dec_class_init (TvxToyImageDecClass *klass)
{
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  G_OBJECT_CLASS (klass)->finalize = dec_finalize;
  element_class->change_state = dec_change_state;
  tvx_element_class_add_static_pad_template (element_class, &dec_sink_template);
  tvx_element_class_add_static_pad_template (element_class, &dec_src_template);
  tvx_element_class_set_static_metadata (element_class, "Toy image decoder", "Codec/Decoder/Image",
                                         "Decodes toy image files into raw frames", "Tavrix developers");
}

void
toy_image_dec_init (TvxToyImageDec *self)
{
  // Made before the pads, whose chain and event functions use it. Each pad gets its functions
  // before it is added, so it is never visible with default handling.
  self->adapter = tvx_adapter_new ();
  self->sinkpad = tvx_pad_new_from_static_template (&dec_sink_template, "sink");
  tvx_pad_set_chain_function_full (self->sinkpad, dec_chain, nullptr, nullptr);
  tvx_pad_set_event_function_full (self->sinkpad, dec_sink_event, nullptr, nullptr);
  tvx_pad_set_query_function_full (self->sinkpad, dec_sink_query, nullptr, nullptr);
  tvx_element_add_pad (TVX_ELEMENT (self), self->sinkpad);
  self->srcpad = tvx_pad_new_from_static_template (&dec_src_template, "src");
  tvx_pad_set_query_function_full (self->srcpad, dec_src_query, nullptr, nullptr);
  tvx_element_add_pad (TVX_ELEMENT (self), self->srcpad);
}

} // namespace

// Gives code outside the unnamed namespace access to the type.
GType
tvx_toy_image_enc_get_type (void)
{
  return toy_image_enc_get_type ();
}

GType
tvx_toy_image_dec_get_type (void)
{
  return toy_image_dec_get_type ();
}
