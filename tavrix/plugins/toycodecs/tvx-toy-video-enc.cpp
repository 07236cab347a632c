/* tvxtoyvideoenc: raw video to toy video frames. A key frame every
 * key-int-max frames, delta frames (difference to the previous frame) in
 * between; a force-key-unit request (upstream, or downstream on the sink pad)
 * makes the next frame at or after its running time a key frame, announced by
 * a downstream force-key-unit event just before it.
 *
 * Threads: frames and serialized events come on the streaming thread (the
 * sink pad's stream lock held), so the previous frame needs no lock; requests
 * arrive from any thread and sit under `lock`. */
#include "tvx-toycodecs.hh"
#include "tvx-toy-format.hh"

#include <tvx/video/tvx-video-event.h>

#include <mutex>
#include <vector>

namespace {

// Turns each raw frame handed over by the codec base into one coded frame, either self-contained
// or as a difference to the frame before it. Both event handlers store a force-key-unit request in
// one shared slot, which enc_code empties through due_request once a frame reaches its time. The
// slot and key_int_max cross threads under the mutex, while the previous frame and the key counter
// stay on the streaming thread. Flush, stop and new caps all clear the stream state, but of these
// only stop clears the request too.
constexpr guint kDefaultKeyIntMax = 30;

// There is one slot, not a queue. A default-constructed value means no request, so assigning
// KeyRequest () is how it is cleared.
struct KeyRequest {
  bool pending = false;
  // NONE means as soon as possible: the next frame answers whatever its time.
  TvxClockTime running_time = TVX_CLOCK_TIME_NONE;
  gboolean all_headers = FALSE;
  guint count = 0;
};

struct TvxToyVideoEncPrivate {
  std::mutex lock;
  guint key_int_max = kDefaultKeyIntMax; /* under lock */
  KeyRequest request;                    /* under lock */

  /* streaming thread */
  std::vector<guint8> previous; /* the last frame as raw bytes */
  bool have_previous = false;
  // Frames coded since the last key frame: 0 right after a key frame, 1 after the first delta.
  guint since_key = 0;
};

struct TvxToyVideoEnc {
  TvxToyCodec parent;
};
struct TvxToyVideoEncClass {
  TvxToyCodecClass parent_class;
};

// GObject reserves property id 0, so PROP_0 only holds that place and props[0] stays null.
enum { PROP_0, PROP_KEY_INT_MAX, N_PROPS };
GParamSpec *props[N_PROPS];

G_DEFINE_TYPE_WITH_PRIVATE (TvxToyVideoEnc, toy_video_enc, tvx_toy_codec_get_type ())

TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("video/x-raw"));
TvxStaticPadTemplate src_template = TVX_STATIC_PAD_TEMPLATE (
    "src", TVX_PAD_SRC, TVX_PAD_ALWAYS,
    TVX_STATIC_CAPS ("video/x-tvxtoy, width=(int)[ 1, 2147483647 ], height=(int)[ 1, 2147483647 ]"));

TvxToyVideoEncPrivate *
priv_of (TvxToyVideoEnc *self) noexcept
{
  return static_cast<TvxToyVideoEncPrivate *> (toy_video_enc_get_instance_private (self));
}

// The cast holds because parent is the first member at each level, so the instance and its base
// share one address.
TvxToyVideoEncPrivate *
priv_of (TvxBaseTransform *trans) noexcept
{
  return priv_of (reinterpret_cast<TvxToyVideoEnc *> (trans));
}

// Caps seen on the sink side become toy caps for the source side, and the reverse, so negotiation
// works from either end.
TvxCaps *
enc_transform_caps (TvxBaseTransform *, TvxPadDirection direction, TvxCaps *caps, TvxCaps *filter) noexcept
{
  return tvx::toy::rename_caps (caps, direction == TVX_PAD_SINK ? "video/x-tvxtoy" : "video/x-raw",
                                tvx::toy::video_fields, filter);
}

// Clearing have_previous is what forces the next key frame. The pending request is left alone, so
// one made before a flush or a caps change is still answered afterwards.
void
reset_stream (TvxToyVideoEncPrivate *priv) noexcept
{
  priv->have_previous = false;
  priv->previous.clear ();
  priv->since_key = 0;
}

/* a flush or a stop: the next frame is a key frame */
void
enc_reset (TvxToyCodec *codec) noexcept
{
  reset_stream (priv_of (TVX_BASE_TRANSFORM (codec)));
}

gboolean
enc_set_caps (TvxBaseTransform *trans, TvxCaps *, TvxCaps *) noexcept
{
  /* new caps may change the frame size: start again with a key frame */
  reset_stream (priv_of (trans));
  return TRUE;
}

// Runs on whichever thread delivers the event. A newer request overwrites one still pending, and
// the four fields change under one lock so that due_request sees them as a set.
void
take_request (TvxToyVideoEncPrivate *priv, TvxClockTime running_time, gboolean all_headers, guint count) noexcept
{
  std::scoped_lock guard (priv->lock);
  priv->request.pending = true;
  priv->request.running_time = running_time;
  priv->request.all_headers = all_headers;
  priv->request.count = count;
}

gboolean
enc_src_event (TvxBaseTransform *trans, TvxEvent *event) noexcept
{
  TvxClockTime running_time;
  gboolean all_headers;
  guint count;
  // The parse succeeds only for a force-key-unit event. Any other event goes to the parent
  // handler, which then takes over the event reference.
  if (tvx_video_event_parse_upstream_force_key_unit (event, &running_time, &all_headers, &count)) {
    /* answered here: the key frame is ours to make */
    take_request (priv_of (trans), running_time, all_headers, count);
    tvx_event_unref (event);
    return TRUE;
  }
  return TVX_BASE_TRANSFORM_CLASS (toy_video_enc_parent_class)->src_event (trans, event);
}

gboolean
enc_sink_event (TvxBaseTransform *trans, TvxEvent *event) noexcept
{
  TvxToyVideoEncPrivate *priv = priv_of (trans);
  TvxClockTime running_time;
  gboolean all_headers;
  guint count;
  // The incoming event's own timestamp and stream time are ignored, since enc_code announces the
  // key frame with the times of the frame that really becomes one.
  if (tvx_video_event_parse_downstream_force_key_unit (event, nullptr, nullptr, &running_time, &all_headers,
                                                       &count)) {
    /* a request from upstream: our own event goes out with the key frame */
    take_request (priv, running_time, all_headers, count);
    tvx_event_unref (event);
    return TRUE;
  }
  return TVX_BASE_TRANSFORM_CLASS (toy_video_enc_parent_class)->sink_event (trans, event);
}

/* Whether the frame at `running` answers the pending request (taken if so). */
bool
due_request (TvxToyVideoEncPrivate *priv, TvxClockTime running, KeyRequest *out) noexcept
{
  std::scoped_lock guard (priv->lock);
  if (!priv->request.pending)
    return false;
  // The frame waits only when both times are known and it is too early. For a request at 2 s, a
  // frame at 1.96 s leaves it pending and one at 2 s takes it. A frame without a running time
  // takes it at once.
  if (TVX_CLOCK_TIME_IS_VALID (priv->request.running_time) && TVX_CLOCK_TIME_IS_VALID (running) &&
      running < priv->request.running_time)
    return false;
  *out = priv->request;
  // Copying and clearing happen under the same lock, so a request is answered once and one
  // arriving just after is kept for a later frame.
  priv->request = KeyRequest ();
  return true;
}

TvxFlowReturn
enc_code (TvxToyCodec *codec, TvxBuffer *in, const guint8 *data, gsize size, TvxBuffer **output) noexcept
{
  auto *trans = TVX_BASE_TRANSFORM (codec);
  TvxToyVideoEncPrivate *priv = priv_of (trans);
  TvxSegment segment;
  tvx_base_transform_get_segment (trans, &segment);
  TvxClockTime pts = TVX_BUFFER_PTS (in);
  TvxClockTime running = TVX_CLOCK_TIME_NONE, stream = TVX_CLOCK_TIME_NONE;
  // Both times stay NONE for a frame without a PTS or in a segment that is not in time format.
  if (segment.format == TVX_FORMAT_TIME && TVX_CLOCK_TIME_IS_VALID (pts)) {
    running = tvx_segment_to_running_time (&segment, TVX_FORMAT_TIME, pts);
    stream = tvx_segment_to_stream_time (&segment, TVX_FORMAT_TIME, pts);
  }
  KeyRequest request;
  bool forced = due_request (priv, running, &request);
  guint key_int_max;
  {
    // The value is copied out so that the lock is not held while encoding or pushing the event.
    std::scoped_lock guard (priv->lock);
    key_int_max = priv->key_int_max;
  }

  // A delta needs a reference of equal size, hence the size test. With key_int_max 30, since_key
  // reaches 29 after 29 deltas and 29 + 1 >= 30 makes the next frame a key, so keys fall on frames
  // 0, 30 and 60. With 1, every frame is a key; with 0 the interval never forces one.
  bool key = forced || !priv->have_previous || priv->previous.size () != size ||
             (key_int_max > 0 && priv->since_key + 1 >= key_int_max);
  std::vector<guint8> coded = tvx::toy::encode_video_frame (data, size, key ? nullptr : priv->previous.data ());
  // Must follow the encoding, which still reads the old frame as its reference. The bytes are
  // copied because data is mapped only while this call lasts.
  priv->previous.assign (data, data + size);
  priv->have_previous = true;
  // A forced key frame also restarts the interval, so the next regular one is counted from it.
  priv->since_key = key ? 0 : priv->since_key + 1;

  // Pushed before the buffer is returned, so downstream sees the event ahead of the key frame. Key
  // frames due only to the interval send no event.
  if (forced)
    tvx_pad_push_event (TVX_BASE_TRANSFORM_SRC_PAD (trans),
                        tvx_video_event_new_downstream_force_key_unit (pts, stream, running, request.all_headers,
                                                                       request.count));

  TvxBuffer *out = tvx::toy::buffer_from_bytes (coded.data (), coded.size ());
  if (!key)
    TVX_BUFFER_FLAG_SET (out, TVX_BUFFER_FLAG_DELTA_UNIT);
  *output = out;
  return TVX_FLOW_OK;
}

gboolean
enc_stop (TvxBaseTransform *trans) noexcept
{
  {
    TvxToyVideoEncPrivate *priv = priv_of (trans);
    std::scoped_lock guard (priv->lock);
    // Cleared here because the base's stop reaches only the streaming state, through enc_reset.
    // The lock is needed as requests may come from other threads.
    priv->request = KeyRequest ();
  }
  return TVX_BASE_TRANSFORM_CLASS (toy_video_enc_parent_class)->stop (trans);
}

void
enc_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  TvxToyVideoEncPrivate *priv = priv_of (reinterpret_cast<TvxToyVideoEnc *> (object));
  switch (id) {
  case PROP_KEY_INT_MAX: {
    guint v = g_value_get_uint (value);
    bool changed;
    {
      std::scoped_lock guard (priv->lock);
      changed = priv->key_int_max != v;
      priv->key_int_max = v;
    }
    // Notified after the lock is released: a handler that reads the property would otherwise lock
    // the same non-recursive mutex again. Setting the same value notifies nobody.
    if (changed)
      g_object_notify_by_pspec (object, props[PROP_KEY_INT_MAX]);
    break;
  }
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
enc_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  TvxToyVideoEncPrivate *priv = priv_of (reinterpret_cast<TvxToyVideoEnc *> (object));
  switch (id) {
  case PROP_KEY_INT_MAX: {
    std::scoped_lock guard (priv->lock);
    g_value_set_uint (value, priv->key_int_max);
    break;
  }
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
enc_finalize (GObject *object) noexcept
{
  // The placement new in init has no matching delete, so the destructor is called by hand, before
  // the parent's finalize frees the instance memory.
  priv_of (reinterpret_cast<TvxToyVideoEnc *> (object))->~TvxToyVideoEncPrivate ();
  G_OBJECT_CLASS (toy_video_enc_parent_class)->finalize (object);
}

void
toy_video_enc_class_init (TvxToyVideoEncClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  TvxBaseTransformClass *trans_class = TVX_BASE_TRANSFORM_CLASS (klass);
  gobject_class->set_property = enc_set_property;
  gobject_class->get_property = enc_get_property;
  gobject_class->finalize = enc_finalize;
  // EXPLICIT_NOTIFY turns off GObject's automatic notification, leaving it to enc_set_property.
  props[PROP_KEY_INT_MAX] = g_param_spec_uint (
      "key-int-max", "Maximum key frame interval",
      "Frames from one key frame to the next at most (1: every frame, 0: only the first and requested ones)", 0,
      G_MAXINT, kDefaultKeyIntMax,
      GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY));
  g_object_class_install_properties (gobject_class, N_PROPS, props);

  tvx_element_class_add_static_pad_template (element_class, &sink_template);
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "Toy video encoder", "Codec/Encoder/Video",
                                         "Encodes raw video into lossless toy video frames", "Tavrix developers");
  trans_class->transform_caps = enc_transform_caps;
  trans_class->set_caps = enc_set_caps;
  trans_class->src_event = enc_src_event;
  trans_class->sink_event = enc_sink_event;
  // These overrides replace the codec base's sink_event and stop, so both must chain up or the
  // held input and stream state would survive a flush or stop.
  trans_class->stop = enc_stop;
  klass->parent_class.unreadable = "Could not read the input frame.";
  klass->parent_class.code = enc_code;
  klass->parent_class.reset = enc_reset;
}

void
toy_video_enc_init (TvxToyVideoEnc *self)
{
  // GObject hands out raw zeroed memory; the mutex, the vector and the default values need a real
  // constructor.
  new (priv_of (self)) TvxToyVideoEncPrivate ();
}

} // namespace

GType
tvx_toy_video_enc_get_type (void)
{
  return toy_video_enc_get_type ();
}
