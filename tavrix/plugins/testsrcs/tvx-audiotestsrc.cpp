/* audiotestsrc: generates raw audio of a test wave. The stream is counted in
 * samples: buffer k starts at sample k * samplesperbuffer (or at the sample
 * a seek chose), its PTS is that sample's time. Waves are computed from the
 * sample index (the phase is set from it after a seek, noise is seeded from
 * it), so the same pipeline gives the same bytes on every run. "freq" and
 * "volume" are read for each buffer, so controlled values take effect at the
 * next one. The element keeps "num-buffers" itself, in buffers of
 * samplesperbuffer from the stream's start, so a seek moves within them.
 * Going backwards (a negative rate) the buffers come in reverse order, each
 * holding its samples forwards, on the same grid of samplesperbuffer from
 * the stream's start: the first ends at the segment's stop. */
#include "tvx-testsrcs.hh"

#include <tvx/audio/tvx-audio-info.h>
#include <tvx/base/tvx-push-src.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-pad-template.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-utils.h>
#include <tvx/tvx-value.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// The numbers are the values the "wave" property carries, so renumbering one changes what a caller
// passing an integer gets. The first four waves are computed by periodic() from a running phase;
// silence, noise and ticks have their own branches in create.
enum Wave {
  WAVE_SINE = 0,
  WAVE_SQUARE = 1,
  WAVE_SAW = 2,
  WAVE_TRIANGLE = 3,
  WAVE_SILENCE = 4,
  WAVE_WHITE_NOISE = 5,
  WAVE_TICKS = 8,
};

// Holds C++ members that GObject's raw memory does not construct, so init builds it with placement
// new and finalize destroys it by hand. Create copies the locked fields out once per buffer, so a
// property change cannot alter a buffer halfway through.
struct TvxAudioTestSrcPrivate {
  std::mutex lock;
  /* properties, under lock */
  gint wave = WAVE_SINE;
  // The properties are installed without G_PARAM_CONSTRUCT, so GObject does not write their
  // defaults here. These initial values have to agree with the defaults declared in class_init.
  gdouble freq = 440.0;
  gdouble volume = 0.8;
  gint samples_per_buffer = 1024;
  // A negative count means no limit: going forwards create then has no end to test against, and
  // the announced duration is -1.
  gint num_buffers = -1;
  /* negotiated format, under lock */
  TvxAudioInfo info{};
  // Set by set_caps and cleared by stop. While it is false create returns not-negotiated, so it
  // does not compute with a rate that has not been set.
  bool have_info = false;
  /* streaming thread (and seeks, which stop it first) */
  guint64 next_sample = 0;
  // TVX_CLOCK_TIME_NONE here means that nothing is pending and that next_sample and phase are
  // already current.
  TvxClockTime pending_start = 0; /* turned into a sample once the rate is known */
  bool reverse = false;           /* buffers go backwards: next_sample is where the next one ends */
  gdouble phase = 0;              /* of the periodic waves, in turns [0, 1) */
};

// The parent has to be the first member: GObject casts between the types reuse the same pointer.
struct TvxAudioTestSrc {
  TvxPushSrc parent;
};
struct TvxAudioTestSrcClass {
  TvxPushSrcClass parent_class;
};

enum { PROP_0, PROP_WAVE, PROP_FREQ, PROP_VOLUME, PROP_SAMPLES_PER_BUFFER, PROP_NUM_BUFFERS };

// The rate starts at 1, so the divisions by it below do not meet zero. The limit of 8 channels is
// also the largest layout default_channel_mask knows.
TvxStaticPadTemplate src_template = TVX_STATIC_PAD_TEMPLATE (
    "src", TVX_PAD_SRC, TVX_PAD_ALWAYS,
    TVX_STATIC_CAPS ("audio/x-raw, format=(string){ S16LE, F32LE }, layout=(string)interleaved, "
                     "rate=(int)[ 1, 2147483647 ], channels=(int)[ 1, 8 ]"));

G_DEFINE_TYPE_WITH_PRIVATE (TvxAudioTestSrc, audio_test_src, TVX_TYPE_PUSH_SRC)

TvxAudioTestSrcPrivate *
priv_of (TvxBaseSrc *src) noexcept
{
  return static_cast<TvxAudioTestSrcPrivate *> (
      audio_test_src_get_instance_private (reinterpret_cast<TvxAudioTestSrc *> (src)));
}

/* One sample in [-1, 1] of a periodic wave at phase p (turns). */
double
periodic (int wave, double p) noexcept
{
  // Expects p in [0, 1), which create maintains. At p = 0.25 the sine gives 1, the square 1, the
  // saw -0.5 and the triangle 0; the triangle climbs from -1 at p = 0 to 1 at p = 0.5 and then
  // falls back.
  switch (wave) {
  case WAVE_SINE: return std::sin (2.0 * G_PI * p);
  case WAVE_SQUARE: return p < 0.5 ? 1.0 : -1.0;
  case WAVE_SAW: return 2.0 * p - 1.0;
  case WAVE_TRIANGLE: return p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p;
  default: return 0.0;
  }
}

TvxClockTime
sample_time (const TvxAudioInfo &info, guint64 sample) noexcept
{
  // A plain 64-bit product of sample and TVX_SECOND would overflow after about 18.4 billion
  // samples, some 4.8 days at 44100 Hz, hence the scaling helper.
  return tvx_util_uint64_scale (sample, TVX_SECOND, guint64 (info.rate));
}

// Runs after new caps and after changes of the two buffer properties, as either side may arrive
// first. With 100 buffers of 1024 samples at 44100 Hz it announces 102400 samples, about 2.32 s;
// with the rate or the count unknown it announces -1.
void
update_duration (TvxBaseSrc *src) noexcept
{
  TvxAudioTestSrcPrivate *priv = priv_of (src);
  gint64 duration = -1;
  {
    std::scoped_lock guard (priv->lock);
    if (priv->have_info && priv->num_buffers >= 0)
      duration = gint64 (sample_time (priv->info, guint64 (priv->num_buffers) * guint64 (priv->samples_per_buffer)));
  }
  // Called after the guard's scope has ended, so the private lock is not held while the base class
  // runs.
  tvx_base_src_set_duration (src, duration);
}

/* The usual layout of `channels` channels, as a channel mask: 3.0, quad,
 * 5.0, 5.1, 6.1 and 7.1. Mono and stereo need none. */
guint64
default_channel_mask (gint channels) noexcept
{
  auto bit = [] (TvxAudioChannelPosition p) { return guint64 (1) << p; };
  const guint64 front = bit (TVX_AUDIO_CHANNEL_POSITION_FRONT_LEFT) | bit (TVX_AUDIO_CHANNEL_POSITION_FRONT_RIGHT);
  const guint64 rear = bit (TVX_AUDIO_CHANNEL_POSITION_REAR_LEFT) | bit (TVX_AUDIO_CHANNEL_POSITION_REAR_RIGHT);
  const guint64 center = bit (TVX_AUDIO_CHANNEL_POSITION_FRONT_CENTER);
  const guint64 lfe = bit (TVX_AUDIO_CHANNEL_POSITION_LFE1);
  switch (channels) {
  case 3: return front | center;
  case 4: return front | rear;
  case 5: return front | center | rear;
  case 6: return front | center | lfe | rear;
  case 7: return front | center | lfe | rear | bit (TVX_AUDIO_CHANNEL_POSITION_REAR_CENTER);
  case 8:
    return front | center | lfe | rear | bit (TVX_AUDIO_CHANNEL_POSITION_SIDE_LEFT) |
           bit (TVX_AUDIO_CHANNEL_POSITION_SIDE_RIGHT);
  default: return 0;
  }
}

TvxCaps *
audio_test_src_fixate (TvxBaseSrc *src, TvxCaps *caps) noexcept
{
  // Narrows the caps to their first structure, which is then fixed in place. Work on the returned
  // pointer: making caps writable may hand back a different object.
  caps = tvx_caps_truncate (tvx_caps_make_writable (caps));
  TvxStructure *s = tvx_caps_get_structure (caps, 0);
  tvx_structure_fixate_field_nearest_int (s, "rate", 44100);
  tvx_structure_fixate_field_nearest_int (s, "channels", 1);
  /* more than two channels have no implied layout: the caps name one */
  gint channels = 0;
  // Caps that already name a mask keep it. For 6 channels without one, the mask gets front left
  // and right, centre, LFE and the rear pair.
  if (tvx_structure_get_int (s, "channels", &channels) && channels > 2 &&
      !tvx_structure_has_field (s, "channel-mask")) {
    tvx::Value mask (TVX_TYPE_BITMASK);
    tvx_value_set_bitmask (&mask, default_channel_mask (channels));
    tvx_structure_set_value (s, "channel-mask", &mask);
  }
  // Fields not chosen here, such as a format that is still a list, are left to the parent's
  // fixate.
  return TVX_BASE_SRC_CLASS (audio_test_src_parent_class)->fixate (src, caps);
}

gboolean
audio_test_src_set_caps (TvxBaseSrc *src, TvxCaps *caps) noexcept
{
  TvxAudioTestSrcPrivate *priv = priv_of (src);
  // Parsed into a local first, so refused caps leave the format in use untouched.
  TvxAudioInfo info;
  tvx_audio_info_init (&info);
  if (!tvx_audio_info_from_caps (&info, caps) || info.layout != TVX_AUDIO_LAYOUT_INTERLEAVED ||
      (info.format != TVX_AUDIO_FORMAT_S16LE && info.format != TVX_AUDIO_FORMAT_F32LE))
    return FALSE;
  {
    std::scoped_lock guard (priv->lock);
    priv->info = info;
    priv->have_info = true;
  }
  update_duration (src);
  return TRUE;
}

gboolean
audio_test_src_start (TvxBaseSrc *src) noexcept
{
  TvxAudioTestSrcPrivate *priv = priv_of (src);
  // A pending start of 0 makes the first create derive sample 0 and phase 0 by the same path that
  // a seek takes.
  priv->next_sample = 0;
  priv->pending_start = 0;
  priv->reverse = false;
  priv->phase = 0;
  return TRUE;
}

gboolean
audio_test_src_stop (TvxBaseSrc *src) noexcept
{
  TvxAudioTestSrcPrivate *priv = priv_of (src);
  std::scoped_lock guard (priv->lock);
  // Forgets the format, so a restarted element has to negotiate again before create produces data.
  priv->have_info = false;
  return TRUE;
}

gboolean
audio_test_src_is_seekable (TvxBaseSrc *) noexcept
{
  return TRUE;
}

// Only records the target as a time. The rate may not be negotiated yet, so create does the
// conversion to a sample and a phase on its next call.
gboolean
audio_test_src_do_seek (TvxBaseSrc *src, TvxSegment *segment) noexcept
{
  TvxAudioTestSrcPrivate *priv = priv_of (src);
  segment->time = segment->start;
  if (segment->rate < 0) {
    /* backwards from the stop, or from the end of a stream of known length */
    TvxClockTime from = segment->stop != guint64 (-1) ? segment->stop : segment->duration;
    // Without a stop or a known duration there is no sample to count back from, so the seek is
    // refused and the previous direction and position stay as they were.
    if (from == TVX_CLOCK_TIME_NONE)
      return FALSE;
    priv->reverse = true;
    priv->pending_start = from;
    return TRUE;
  }
  priv->reverse = false;
  priv->pending_start = segment->start;
  return TRUE;
}

void
audio_test_src_get_times (TvxBaseSrc *src, TvxBuffer *buffer, TvxClockTime *start, TvxClockTime *end) noexcept
{
  // Without times the base class has nothing to wait for, so a source that is not live runs as
  // fast as downstream accepts data.
  if (!tvx_base_src_is_live (src)) {
    *start = *end = TVX_CLOCK_TIME_NONE;
    return;
  }
  *start = TVX_BUFFER_PTS (buffer);
  *end = TVX_BUFFER_DURATION_IS_VALID (buffer) ? *start + TVX_BUFFER_DURATION (buffer) : TVX_CLOCK_TIME_NONE;
}

TvxFlowReturn
audio_test_src_create (TvxPushSrc *psrc, TvxBuffer **out) noexcept
{
  auto *src = TVX_BASE_SRC (psrc);
  TvxAudioTestSrcPrivate *priv = priv_of (src);
  TvxAudioInfo info;
  gint wave, spb, num_buffers;
  gdouble freq, volume;
  {
    // Takes one snapshot of format and properties, then generates without the lock, so property
    // calls do not wait for a whole buffer.
    std::scoped_lock guard (priv->lock);
    if (!priv->have_info)
      return TVX_FLOW_NOT_NEGOTIATED;
    info = priv->info;
    wave = priv->wave;
    spb = priv->samples_per_buffer;
    num_buffers = priv->num_buffers;
    freq = priv->freq;
    volume = priv->volume;
  }
  if (priv->pending_start != TVX_CLOCK_TIME_NONE) {
    // Rounds to the nearest sample because PTS values are cut to whole nanoseconds. At 44100 Hz
    // sample 1 has PTS 22675, which scales back to 0.99997; rounding down would land on sample 0.
    priv->next_sample = tvx_util_uint64_scale_round (priv->pending_start, guint64 (info.rate), TVX_SECOND);
    /* the phase the wave has at that sample when played from the start */
    priv->phase = std::fmod (double (priv->next_sample) * freq / info.rate, 1.0);
    priv->pending_start = TVX_CLOCK_TIME_NONE;
  }
  guint64 first = priv->next_sample;
  guint64 count = guint64 (spb);
  if (priv->reverse) {
    /* the buffer of the grid that ends at next_sample (or holds it) */
    guint64 end = first;
    if (num_buffers >= 0)
      end = MIN (end, guint64 (num_buffers) * guint64 (spb));
    if (end == 0)
      return TVX_FLOW_EOS;
    // With 1024 samples per buffer and a stop at sample 44100, first is 43 * 1024 = 44032 and
    // count is 68. The next call ends at 44032 and gets a full buffer from 43008. Using end - 1
    // keeps an end that lies on the grid from yielding an empty buffer.
    first = (end - 1) / guint64 (spb) * guint64 (spb);
    count = end - first;
    // The phase left by the previous call belongs to later samples, so going backwards it is
    // worked out afresh for each buffer.
    priv->phase = std::fmod (double (first) * freq / info.rate, 1.0);
  } else if (num_buffers >= 0) {
    guint64 end = guint64 (num_buffers) * guint64 (spb);
    if (first >= end)
      return TVX_FLOW_EOS;
    // Shortens the last buffer after a seek off the grid: with 2 buffers of 1024 and a start at
    // sample 1500, one buffer of 548 samples remains before the end at 2048.
    count = MIN (count, end - first);
  }
  const guint channels = guint (info.channels);
  const gsize size = gsize (count) * gsize (info.bpf);
  /* from the base class's pool: nothing allocated per buffer once running */
  TvxBuffer *buf = nullptr;
  // On failure the position has not moved, so a later call would try the same samples again.
  if (TvxFlowReturn ret = TVX_BASE_SRC_GET_CLASS (src)->alloc (src, first, guint (size), &buf); ret != TVX_FLOW_OK)
    return ret;
  TvxMapInfo map;
  if (!tvx_buffer_map (buf, &map, TVX_MAP_WRITE)) {
    tvx_buffer_unref (buf);
    return TVX_FLOW_ERROR;
  }
  // Mixing in the first sample's index gives buffers different noise, while a buffer that starts
  // at the same sample repeats its bytes.
  tvx::testsrcs::Noise noise (tvx::testsrcs::noise_seed ^ first);
  const double step = freq / info.rate;
  double phase = priv->phase;
  for (guint64 i = 0; i < count; i++) {
    double v;
    guint64 index = first + i;
    if (wave == WAVE_SILENCE) {
      v = 0;
    } else if (wave == WAVE_WHITE_NOISE) {
      // Maps the 32-bit range onto [-1, 1]: 0 becomes -1 and G_MAXUINT32 becomes 1. One value is
      // drawn per sample index and shared by the channels.
      v = double (noise.next ()) / double (G_MAXUINT32) * 2.0 - 1.0;
    } else if (wave == WAVE_TICKS) {
      /* a short sine burst at the start of every second */
      guint64 in_second = index % guint64 (info.rate);
      // The burst lasts rate / 50 + 1 samples, 883 at 44100 Hz or about 20 ms. Its phase counts
      // from the start of the second, not from the running phase, so the bursts begin alike at
      // zero.
      v = in_second < guint64 (info.rate / 50 + 1) ? std::sin (2.0 * G_PI * double (in_second) * step) : 0.0;
    } else {
      v = periodic (wave, phase);
    }
    v *= volume;
    phase += step;
    // Keeps the phase in [0, 1) as periodic() needs. Subtracting the floor also works when freq
    // exceeds the rate and one step spans several turns.
    phase -= std::floor (phase);
    for (guint c = 0; c < channels; c++) {
      gsize at = gsize (i) * gsize (info.bpf);
      if (info.format == TVX_AUDIO_FORMAT_S16LE) {
        // Scaling by 32767 keeps both signs symmetric and within 16 bits; a value of 0.8 becomes
        // 26214.
        gint16 s = gint16 (std::lrint (CLAMP (v, -1.0, 1.0) * 32767.0));
        guint16 le = GUINT16_TO_LE (guint16 (s));
        memcpy (map.data + at + c * 2, &le, 2);
      } else {
        float f = float (v);
        guint32 bits;
        memcpy (&bits, &f, 4);
        // The caps promise little-endian samples, so the float's bits are swapped on a big-endian
        // host.
        bits = GUINT32_TO_LE (bits);
        memcpy (map.data + at + c * 4, &bits, 4);
      }
    }
  }
  tvx_buffer_unmap (buf, &map);
  priv->phase = phase;
  // Going backwards the next buffer must end where this one begins; going forwards it starts where
  // this one ends.
  priv->next_sample = priv->reverse ? first : first + count;
  TVX_BUFFER_PTS (buf) = sample_time (info, first);
  TVX_BUFFER_DTS (buf) = TVX_BUFFER_PTS (buf);
  // Taken as a difference of two timestamps so that neighbouring buffers meet exactly. At 44100 Hz
  // the first two buffers of 1024 samples last 23219954 and 23219955 ns; a fixed duration would
  // drift.
  TVX_BUFFER_DURATION (buf) = sample_time (info, first + count) - TVX_BUFFER_PTS (buf);
  TVX_BUFFER_OFFSET (buf) = first;
  TVX_BUFFER_OFFSET_END (buf) = first + count;
  *out = buf;
  return TVX_FLOW_OK;
}

GType
wave_get_type () noexcept
{
  static gsize type = 0;
  static const GEnumValue values[] = {
    { WAVE_SINE, "Sine", "sine" },
    { WAVE_SQUARE, "Square", "square" },
    { WAVE_SAW, "Saw", "saw" },
    { WAVE_TRIANGLE, "Triangle", "triangle" },
    { WAVE_SILENCE, "Silence", "silence" },
    { WAVE_WHITE_NOISE, "White uniform noise", "white-noise" },
    { WAVE_TICKS, "Periodic ticks", "ticks" },
    { 0, nullptr, nullptr },
  };
  // Registers the type once even when several threads ask at the same time. GObject keeps using
  // the values array, which is why it is static.
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TvxAudioTestSrcWave", values));
  return type;
}

void
audio_test_src_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *src = TVX_BASE_SRC (object);
  TvxAudioTestSrcPrivate *priv = priv_of (src);
  bool duration_changed = false;
  {
    std::scoped_lock guard (priv->lock);
    switch (id) {
    case PROP_WAVE: priv->wave = g_value_get_enum (value); break;
    case PROP_FREQ: priv->freq = g_value_get_double (value); break;
    case PROP_VOLUME: priv->volume = g_value_get_double (value); break;
    case PROP_SAMPLES_PER_BUFFER:
      priv->samples_per_buffer = g_value_get_int (value);
      duration_changed = true;
      break;
    case PROP_NUM_BUFFERS:
      priv->num_buffers = g_value_get_int (value);
      duration_changed = true;
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
    }
  }
  // Done after the guard is gone: update_duration takes the same lock, and a std::mutex locked
  // twice by one thread would hang.
  if (duration_changed)
    update_duration (src);
}

void
audio_test_src_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  TvxAudioTestSrcPrivate *priv = priv_of (TVX_BASE_SRC (object));
  std::scoped_lock guard (priv->lock);
  switch (id) {
  case PROP_WAVE: g_value_set_enum (value, priv->wave); break;
  case PROP_FREQ: g_value_set_double (value, priv->freq); break;
  case PROP_VOLUME: g_value_set_double (value, priv->volume); break;
  case PROP_SAMPLES_PER_BUFFER: g_value_set_int (value, priv->samples_per_buffer); break;
  case PROP_NUM_BUFFERS: g_value_set_int (value, priv->num_buffers); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
audio_test_src_finalize (GObject *object) noexcept
{
  // GObject frees the private memory without running C++ destructors, so this must come before the
  // parent's finalize.
  priv_of (TVX_BASE_SRC (object))->~TvxAudioTestSrcPrivate ();
  G_OBJECT_CLASS (audio_test_src_parent_class)->finalize (object);
}

void
audio_test_src_class_init (TvxAudioTestSrcClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  TvxBaseSrcClass *base_class = TVX_BASE_SRC_CLASS (klass);
  gobject_class->set_property = audio_test_src_set_property;
  gobject_class->get_property = audio_test_src_get_property;
  gobject_class->finalize = audio_test_src_finalize;
  base_class->fixate = audio_test_src_fixate;
  base_class->set_caps = audio_test_src_set_caps;
  base_class->start = audio_test_src_start;
  base_class->stop = audio_test_src_stop;
  base_class->is_seekable = audio_test_src_is_seekable;
  base_class->do_seek = audio_test_src_do_seek;
  base_class->get_times = audio_test_src_get_times;
  // The create hook belongs to the push source class, one level below the base source class that
  // holds the other hooks.
  klass->parent_class.create = audio_test_src_create;
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "Audio test source", "Source/Audio",
                                         "Creates audio test signals of given frequency and volume",
                                         "Tavrix developers");
  auto flags = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, PROP_WAVE,
      g_param_spec_enum ("wave", "Waveform", "Oscillator waveform", wave_get_type (), WAVE_SINE, flags));
  g_object_class_install_property (gobject_class, PROP_FREQ,
      g_param_spec_double ("freq", "Frequency", "Frequency of the test signal (Hz)", 0.0, 20000.0, 440.0, flags));
  g_object_class_install_property (gobject_class, PROP_VOLUME,
      g_param_spec_double ("volume", "Volume", "Volume of the test signal", 0.0, 1.0, 0.8, flags));
  g_object_class_install_property (gobject_class, PROP_SAMPLES_PER_BUFFER,
      g_param_spec_int ("samplesperbuffer", "Samples per buffer", "Number of samples in each outgoing buffer", 1,
                        G_MAXINT, 1024, flags));
  // Reuses the parent's property definition but routes reads and writes to this class's handlers,
  // under this class's own id.
  g_object_class_override_property (gobject_class, PROP_NUM_BUFFERS, "num-buffers");
}

void
audio_test_src_init (TvxAudioTestSrc *self)
{
  // Must run before another method touches the private data, since the mutex and the non-zero
  // defaults exist only from here on.
  TvxAudioTestSrcPrivate *priv = new (priv_of (TVX_BASE_SRC (self))) TvxAudioTestSrcPrivate ();
  tvx_audio_info_init (&priv->info);
  tvx_base_src_set_format (TVX_BASE_SRC (self), TVX_FORMAT_TIME);
}

} // namespace

// The type function made by the macro sits in the unnamed namespace, so other sources reach it
// through this exported wrapper.
GType
tvx_audio_test_src_get_type (void)
{
  return audio_test_src_get_type ();
}

GType
tvx_audio_test_src_wave_get_type (void)
{
  return wave_get_type ();
}
