/* Shared by the toy codec elements: the codec element base, caps renaming,
 * buffers. */
#include "tvx-toycodecs.hh"

#include <cstring>

namespace tvx::toy {

// Carries one input at a time through a subclass's coding function and supplies the caps and
// buffer helpers around it. codec_submit_input_buffer parks the input in pending;
// codec_generate_output takes it out, maps it, calls `code` and then completes the output's
// metadata. The dropped flag lives across calls, so that a gap left by withheld decoder output is
// marked on the next buffer pushed. Flush and stop clear both fields and then call the subclass's
// reset hook. When renaming caps, ANY becomes one plain structure of the new media type, while
// empty caps stay empty.
TvxCaps *
rename_caps (TvxCaps *caps, const char *media_type, std::initializer_list<const char *> fields,
             TvxCaps *filter) noexcept
{
  TvxCaps *res;
  if (tvx_caps_is_any (caps)) {
    res = tvx_caps_new_empty_simple (media_type);
  } else {
    res = tvx_caps_new_empty ();
    for (guint i = 0; i < tvx_caps_get_size (caps); i++) {
      const TvxStructure *in = tvx_caps_get_structure (caps, i);
      TvxStructure *out = tvx_structure_new_empty (media_type);
      for (const char *f : fields)
        if (const GValue *v = tvx_structure_get_value (in, f))
          tvx_structure_set_value (out, f, v);
      res = tvx_caps_merge_structure (res, out);
    }
  }
  if (filter) {
    TvxCaps *f = tvx_caps_intersect_full (filter, res, TVX_CAPS_INTERSECT_FIRST);
    tvx_caps_unref (res);
    res = f;
  }
  return res;
}

TvxBuffer *
buffer_from_bytes (const guint8 *data, gsize size, TvxBaseTransform *pooled) noexcept
{
  // The pool belongs to the transform's output side. A null buffer from either allocator is passed
  // on to the caller.
  TvxBuffer *buf = pooled ? tvx_base_transform_new_output_buffer (pooled, size)
                          : tvx_buffer_new_allocate (nullptr, size, nullptr);
  if (buf && size)
    tvx_buffer_fill (buf, 0, data, size);
  return buf;
}

// Overwrites the times and offsets, so whatever `code` set there is lost.
void
copy_buffer_metadata (TvxBuffer *to, TvxBuffer *from) noexcept
{
  TVX_BUFFER_PTS (to) = TVX_BUFFER_PTS (from);
  TVX_BUFFER_DTS (to) = TVX_BUFFER_DTS (from);
  TVX_BUFFER_DURATION (to) = TVX_BUFFER_DURATION (from);
  TVX_BUFFER_OFFSET (to) = TVX_BUFFER_OFFSET (from);
  TVX_BUFFER_OFFSET_END (to) = TVX_BUFFER_OFFSET_END (from);
  const guint keep = TVX_BUFFER_FLAG_DISCONT | TVX_BUFFER_FLAG_RESYNC | TVX_BUFFER_FLAG_MARKER |
                     TVX_BUFFER_FLAG_GAP | TVX_BUFFER_FLAG_DROPPABLE | TVX_BUFFER_FLAG_DECODE_ONLY |
                     TVX_BUFFER_FLAG_LIVE;
  // OR-ed in, so flags the subclass set itself, such as DELTA_UNIT or DISCONT, survive.
  TVX_MINI_OBJECT_FLAGS (to) |= (TVX_MINI_OBJECT_FLAGS (from) & keep);
}

bool
outside_segment (TvxBaseTransform *trans, TvxBuffer *buffer) noexcept
{
  TvxSegment segment;
  tvx_base_transform_get_segment (trans, &segment);
  // Without a time segment and a PTS nothing can be compared, so the buffer counts as inside.
  if (segment.format != TVX_FORMAT_TIME || !TVX_BUFFER_PTS_IS_VALID (buffer))
    return false;
  guint64 start = TVX_BUFFER_PTS (buffer);
  // An unknown duration leaves the end open. A frame at 1 s lasting 40 ms is tested as 1 s to 1.04
  // s.
  guint64 stop = TVX_BUFFER_DURATION_IS_VALID (buffer) ? start + TVX_BUFFER_DURATION (buffer) : TVX_CLOCK_TIME_NONE;
  return !tvx_segment_clip (&segment, TVX_FORMAT_TIME, start, stop, nullptr, nullptr);
}

} // namespace tvx::toy

namespace {

G_DEFINE_ABSTRACT_TYPE (TvxToyCodec, toy_codec, TVX_TYPE_BASE_TRANSFORM)

TvxToyCodecClass *
codec_class_of (TvxToyCodec *codec) noexcept
{
  return reinterpret_cast<TvxToyCodecClass *> (G_OBJECT_GET_CLASS (codec));
}

// Clears the pointer after the unref, so repeated calls do nothing more.
void
drop_pending (TvxToyCodec *codec) noexcept
{
  if (codec->pending) {
    tvx_buffer_unref (codec->pending);
    codec->pending = nullptr;
  }
}

/* FLUSH_STOP and stop: nothing of the old stream is kept */
void
forget_stream (TvxToyCodec *codec) noexcept
{
  drop_pending (codec);
  codec->dropped = FALSE;
  if (TvxToyCodecClass *klass = codec_class_of (codec); klass->reset)
    klass->reset (codec);
}

// Takes over the reference to input. An earlier input that was never coded is released first.
TvxFlowReturn
codec_submit_input_buffer (TvxBaseTransform *trans, gboolean, TvxBuffer *input) noexcept
{
  auto *codec = reinterpret_cast<TvxToyCodec *> (trans);
  drop_pending (codec);
  codec->pending = input;
  return TVX_FLOW_OK;
}

TvxFlowReturn
codec_generate_output (TvxBaseTransform *trans, TvxBuffer **outbuf) noexcept
{
  auto *codec = reinterpret_cast<TvxToyCodec *> (trans);
  TvxToyCodecClass *klass = codec_class_of (codec);
  *outbuf = nullptr;
  // No input means OK with a null *outbuf, which is also the answer to a second call after the
  // same input.
  if (!codec->pending)
    return TVX_FLOW_OK;
  // The reference moves from pending into the RefPtr, so every return below releases the input and
  // pending never refers to a consumed buffer.
  tvx::RefPtr<TvxBuffer> input (codec->pending);
  codec->pending = nullptr;
  TvxMapInfo map;
  if (!tvx_buffer_map (input.get (), &map, TVX_MAP_READ)) {
    if (klass->decoder)
      TVX_ELEMENT_ERROR (trans, STREAM, DECODE, ("%s", klass->unreadable), (NULL));
    else
      TVX_ELEMENT_ERROR (trans, STREAM, ENCODE, ("%s", klass->unreadable), (NULL));
    return TVX_FLOW_ERROR;
  }
  TvxBuffer *out = nullptr;
  TvxFlowReturn ret = klass->code (codec, input.get (), map.data, map.size, &out);
  // Unmapped before the result is checked, so failures unmap too. The data pointer is dead from
  // here on, and a subclass must have copied what it keeps.
  tvx_buffer_unmap (input.get (), &map);
  // Covers errors and a subclass's own DROPPED; neither touches codec->dropped here.
  if (ret != TVX_FLOW_OK)
    return ret;
  // Must come before the segment test, which reads the PTS and duration copied here.
  tvx::toy::copy_buffer_metadata (out, input.get ());
  if (klass->decoder && tvx::toy::outside_segment (trans, out)) {
    tvx_buffer_unref (out);
    codec->dropped = TRUE;
    return TVX_BASE_TRANSFORM_FLOW_DROPPED;
  }
  // Only the first buffer after a withheld run gets the flag: if frames 1 to 3 are kept back,
  // frame 4 is DISCONT and frame 5 is not.
  if (codec->dropped) {
    codec->dropped = FALSE;
    TVX_BUFFER_FLAG_SET (out, TVX_BUFFER_FLAG_DISCONT);
  }
  *outbuf = out;
  return TVX_FLOW_OK;
}

gboolean
codec_sink_event (TvxBaseTransform *trans, TvxEvent *event) noexcept
{
  // The state is cleared before the event goes to the parent handler.
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_FLUSH_STOP)
    forget_stream (reinterpret_cast<TvxToyCodec *> (trans));
  return TVX_BASE_TRANSFORM_CLASS (toy_codec_parent_class)->sink_event (trans, event);
}

gboolean
codec_stop (TvxBaseTransform *trans) noexcept
{
  forget_stream (reinterpret_cast<TvxToyCodec *> (trans));
  return TRUE;
}

/* any memory will do: inputs are read, never kept */
gboolean
codec_propose_allocation (TvxBaseTransform *, TvxQuery *, TvxQuery *) noexcept
{
  return TRUE;
}

// GObject may run dispose more than once; drop_pending allows for that.
void
codec_dispose (GObject *object) noexcept
{
  drop_pending (reinterpret_cast<TvxToyCodec *> (object));
  G_OBJECT_CLASS (toy_codec_parent_class)->dispose (object);
}

void
toy_codec_class_init (TvxToyCodecClass *klass)
{
  TvxBaseTransformClass *trans_class = TVX_BASE_TRANSFORM_CLASS (klass);
  G_OBJECT_CLASS (klass)->dispose = codec_dispose;
  trans_class->sink_event = codec_sink_event;
  trans_class->submit_input_buffer = codec_submit_input_buffer;
  trans_class->generate_output = codec_generate_output;
  trans_class->stop = codec_stop;
  trans_class->propose_allocation = codec_propose_allocation;
  // A default that a subclass's class_init, which runs later, may replace. `code` has no default
  // and is called unchecked, so each concrete subclass must set it.
  klass->unreadable = "Could not read the input.";
}

void
toy_codec_init (TvxToyCodec *)
{
}

} // namespace

GType
tvx_toy_codec_get_type (void)
{
  return toy_codec_get_type ();
}
