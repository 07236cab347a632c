/* videotestsrc: generates raw video frames of a test pattern. Each frame is
 * a function of its number alone (snow is seeded from it), so output is the
 * same on every run and after any seek. Frame n has PTS n / framerate; with
 * num-buffers the stream ends after that many frames and the duration is
 * known. The element keeps "num-buffers" itself (the base class would count
 * pushes, which a seek does not rewind). Going backwards (a negative rate)
 * the frames come from the one on show just before the segment's stop down
 * to the one on show at its start. */
#include "tvx-testsrcs.hh"

#include <tvx/base/tvx-push-src.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-pad-template.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-utils.h>
#include <tvx/tvx-value.h>
#include <tvx/video/tvx-video-info.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// These numbers are the values of the "pattern" property, so they must stay fixed for callers that
// set it by integer. A new entry also needs a case in paint() and a row in pattern_get_type();
// paint() draws a number it does not know as black.
enum Pattern {
  PATTERN_SMPTE = 0,
  PATTERN_SNOW = 1,
  PATTERN_BLACK = 2,
  PATTERN_WHITE = 3,
  PATTERN_RED = 4,
  PATTERN_GREEN = 5,
  PATTERN_BLUE = 6,
  PATTERN_CHECKERS_1 = 7,
  PATTERN_CHECKERS_2 = 8,
  PATTERN_CHECKERS_4 = 9,
  PATTERN_CHECKERS_8 = 10,
  PATTERN_BALL = 18,
};

struct Rgb {
  guint8 r, g, b;
};

// Lives in memory that GObject allocates, so init constructs it in place and finalize calls its
// destructor. Property calls and the streaming thread meet at the locked fields; the position
// fields are left to streaming and seeking, which do not overlap.
struct TvxVideoTestSrcPrivate {
  std::mutex lock;
  /* properties, under lock */
  gint pattern = PATTERN_SMPTE;
  // Negative means no limit. Zero is a valid limit too: create then ends the stream before the
  // first frame.
  gint num_buffers = -1;
  /* negotiated format, under lock */
  TvxVideoInfo info{};
  bool have_info = false;
  /* streaming thread (and seeks, which stop it first) */
  guint64 n_frames = 0;
  // Consumed once by create, which then stores TVX_CLOCK_TIME_NONE to show that n_frames is
  // current.
  TvxClockTime pending_start = 0; /* a start time to turn into a frame number once the rate is known */
  bool reverse = false;           /* frames go backwards: pending_start is the segment's stop */
  // Needed because n_frames is unsigned and cannot step below 0: without the flag, frame 0 would
  // be sent again and again.
  bool reverse_ended = false;     /* going backwards, frame 0 went out */
  // The RGB picture that paint() fills and pack() reads. It is kept between frames so that an
  // unchanged size needs no new allocation, and is released in stop.
  std::vector<Rgb> scratch;
};

struct TvxVideoTestSrc {
  TvxPushSrc parent;
};
struct TvxVideoTestSrcClass {
  TvxPushSrcClass parent_class;
};

enum { PROP_0, PROP_PATTERN, PROP_NUM_BUFFERS };

// A framerate of 0/1 is allowed and means a still picture, so code that divides by fps_n has to
// test it first. The size limit of 16384 keeps products such as x * 8 in the painters well inside
// an int.
TvxStaticPadTemplate src_template = TVX_STATIC_PAD_TEMPLATE (
    "src", TVX_PAD_SRC, TVX_PAD_ALWAYS,
    TVX_STATIC_CAPS ("video/x-raw, format=(string){ I420, RGB, RGBA, BGRA, GRAY8, NV12, YUY2 }, "
                     "width=(int)[ 1, 16384 ], height=(int)[ 1, 16384 ], "
                     "framerate=(fraction)[ 0/1, 2147483647/1 ], pixel-aspect-ratio=(fraction)1/1"));

G_DEFINE_TYPE_WITH_PRIVATE (TvxVideoTestSrc, video_test_src, TVX_TYPE_PUSH_SRC)

TvxVideoTestSrcPrivate *
priv_of (TvxBaseSrc *src) noexcept
{
  return static_cast<TvxVideoTestSrcPrivate *> (
      video_test_src_get_instance_private (reinterpret_cast<TvxVideoTestSrc *> (src)));
}

/* ---- patterns: an RGB picture per frame ---- */

constexpr Rgb smpte_top[] = { { 191, 191, 191 }, { 191, 191, 0 }, { 0, 191, 191 }, { 0, 191, 0 },
                              { 191, 0, 191 },   { 191, 0, 0 },   { 0, 0, 191 } };
constexpr Rgb smpte_mid[] = { { 0, 0, 191 }, { 19, 19, 19 }, { 191, 0, 191 }, { 19, 19, 19 },
                              { 0, 191, 191 }, { 19, 19, 19 }, { 191, 191, 191 } };
constexpr Rgb smpte_bottom[] = { { 0, 33, 76 }, { 255, 255, 255 }, { 50, 0, 106 }, { 19, 19, 19 },
                                 { 9, 9, 9 },   { 19, 19, 19 },    { 29, 29, 29 },  { 19, 19, 19 } };

void
paint_smpte (std::vector<Rgb> &pic, int w, int h) noexcept
{
  // Splits the height into bands ending at 2/3 and 3/4: for 240 rows, the top bars fill rows 0 to
  // 159, the middle strip 160 to 179 and the bottom the rest. Column x picks bar x * 7 / w, so at
  // width 320 the second bar starts at x = 46. As x stays below w, the index stays inside the
  // table.
  int top = h * 2 / 3, mid = h * 3 / 4;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      Rgb c;
      if (y < top)
        c = smpte_top[x * 7 / w];
      else if (y < mid)
        c = smpte_mid[x * 7 / w];
      else
        c = smpte_bottom[x * 8 / w];
      pic[size_t (y) * w + x] = c;
    }
}

void
paint_snow (std::vector<Rgb> &pic, guint64 frame) noexcept
{
  // A fresh generator per frame number makes a frame's snow independent of which frames were drawn
  // before it, also backwards.
  tvx::testsrcs::Noise noise (tvx::testsrcs::noise_seed ^ frame);
  for (Rgb &c : pic) {
    guint8 v = guint8 (noise.next () >> 24);
    c = { v, v, v };
  }
}

void
paint_checkers (std::vector<Rgb> &pic, int w, int h, int size) noexcept
{
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // Cells with an odd sum of column and row are white. With size 8, pixel (0, 0) is black, (8,
      // 0) white and (8, 8) black again.
      guint8 v = ((x / size + y / size) & 1) ? 255 : 0;
      pic[size_t (y) * w + x] = { v, v, v };
    }
}

/* A white ball on black going round an ellipse, one turn per 60 frames. */
void
paint_ball (std::vector<Rgb> &pic, int w, int h, guint64 frame) noexcept
{
  // A tenth of the shorter side, but at least 1 so that a ball remains in tiny pictures; 320x240
  // gives 24.
  double radius = std::max (1.0, std::min (w, h) / 10.0);
  double angle = 2.0 * G_PI * double (frame % 60) / 60.0;
  // The path is drawn in by one radius so the ball just touches the edges. At 320x240, frame 0 has
  // its centre at (296, 120) and frame 15 at (160, 216): y grows downwards, so the ball turns
  // clockwise.
  double cx = w / 2.0 + (w / 2.0 - radius) * std::cos (angle);
  double cy = h / 2.0 + (h / 2.0 - radius) * std::sin (angle);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // Measures from the pixel's centre, hence the added half.
      double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      guint8 v = dx * dx + dy * dy <= radius * radius ? 255 : 0;
      pic[size_t (y) * w + x] = { v, v, v };
    }
}

void
paint (std::vector<Rgb> &pic, int pattern, int w, int h, guint64 frame) noexcept
{
  // Fills the vector at its current size, so the caller has to resize it to w * h before calling
  // paint.
  auto fill = [&pic] (Rgb c) { std::fill (pic.begin (), pic.end (), c); };
  switch (pattern) {
  case PATTERN_SMPTE: paint_smpte (pic, w, h); break;
  case PATTERN_SNOW: paint_snow (pic, frame); break;
  case PATTERN_BLACK: fill ({ 0, 0, 0 }); break;
  case PATTERN_WHITE: fill ({ 255, 255, 255 }); break;
  case PATTERN_RED: fill ({ 255, 0, 0 }); break;
  case PATTERN_GREEN: fill ({ 0, 255, 0 }); break;
  case PATTERN_BLUE: fill ({ 0, 0, 255 }); break;
  case PATTERN_CHECKERS_1: paint_checkers (pic, w, h, 1); break;
  case PATTERN_CHECKERS_2: paint_checkers (pic, w, h, 2); break;
  case PATTERN_CHECKERS_4: paint_checkers (pic, w, h, 4); break;
  case PATTERN_CHECKERS_8: paint_checkers (pic, w, h, 8); break;
  case PATTERN_BALL: paint_ball (pic, w, h, frame); break;
  default: fill ({ 0, 0, 0 }); break;
  }
}

/* ---- packing the picture into the negotiated format (BT.601, studio range) ---- */

guint8
clamp8 (int v) noexcept
{
  // Inputs come as int so that values outside a byte are cut to its limits instead of wrapping
  // round.
  return guint8 (v < 0 ? 0 : v > 255 ? 255 : v);
}
guint8
luma (Rgb c) noexcept
{
  // The weights are in 1/256 and the 128 rounds. White gives (220 * 255 + 128) >> 8 = 219, plus 16
  // is 235; black gives 16.
  return clamp8 (((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16);
}
guint8
chroma_u (Rgb c) noexcept
{
  // The weights add up to zero, so greys land on the neutral 128. Pure blue gives 112 + 128 = 240,
  // the top of the range.
  return clamp8 (((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128);
}
guint8
chroma_v (Rgb c) noexcept
{
  return clamp8 (((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128);
}

void
pack (const std::vector<Rgb> &pic, const TvxVideoInfo &info, guint8 *data) noexcept
{
  // Plane offsets, strides and the total size come from the negotiated info, so the rows are
  // placed as the caps describe and not as width alone would suggest.
  const int w = info.width, h = info.height;
  memset (data, 0, info.size); /* row padding too: the bytes must not depend on the allocator */
  auto at = [&] (int x, int y) { return pic[size_t (y) * w + x]; };
  switch (info.format) {
  case TVX_VIDEO_FORMAT_I420:
  case TVX_VIDEO_FORMAT_NV12:
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        data[info.offset[0] + size_t (y) * info.stride[0] + x] = luma (at (x, y));
    /* chroma from the top-left pixel of each 2x2 block */
    for (int y = 0; y < (h + 1) / 2; y++)
      for (int x = 0; x < (w + 1) / 2; x++) {
        // Halving rounds up, so an odd last column or row still gets chroma: 5 rows make 3 chroma
        // rows, and the last one reads picture row 4, which exists.
        Rgb c = at (x * 2, y * 2);
        if (info.format == TVX_VIDEO_FORMAT_I420) {
          data[info.offset[1] + size_t (y) * info.stride[1] + x] = chroma_u (c);
          data[info.offset[2] + size_t (y) * info.stride[2] + x] = chroma_v (c);
        } else {
          // NV12 keeps both chroma values in plane 1 as U, V pairs, so x advances two bytes; I420
          // puts them in separate planes.
          data[info.offset[1] + size_t (y) * info.stride[1] + x * 2] = chroma_u (c);
          data[info.offset[1] + size_t (y) * info.stride[1] + x * 2 + 1] = chroma_v (c);
        }
      }
    break;
  case TVX_VIDEO_FORMAT_YUY2:
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x += 2) {
        guint8 *p = data + size_t (y) * info.stride[0] + size_t (x) * 2;
        // Two pixels share four bytes and one chroma pair, taken from the left pixel. At an odd
        // width the last pixel has no partner and its own luma is used twice.
        Rgb c0 = at (x, y), c1 = x + 1 < w ? at (x + 1, y) : c0;
        p[0] = luma (c0);
        p[1] = chroma_u (c0);
        p[2] = luma (c1);
        p[3] = chroma_v (c0);
      }
    break;
  case TVX_VIDEO_FORMAT_GRAY8:
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        data[size_t (y) * info.stride[0] + x] = luma (at (x, y));
    break;
  case TVX_VIDEO_FORMAT_RGB:
  case TVX_VIDEO_FORMAT_RGBA:
  case TVX_VIDEO_FORMAT_BGRA: {
    int bpp = info.format == TVX_VIDEO_FORMAT_RGB ? 3 : 4;
    bool bgr = info.format == TVX_VIDEO_FORMAT_BGRA;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        guint8 *p = data + size_t (y) * info.stride[0] + size_t (x) * bpp;
        Rgb c = at (x, y);
        // The three colour formats differ here only in whether red or blue comes first; the fourth
        // byte, where there is one, is full opacity.
        p[0] = bgr ? c.b : c.r;
        p[1] = c.g;
        p[2] = bgr ? c.r : c.b;
        if (bpp == 4)
          p[3] = 255;
      }
    break;
  }
  default:
    break;
  }
}

/* ---- timing ---- */

TvxClockTime
frame_time (const TvxVideoInfo &info, guint64 n) noexcept
{
  // Needs fps_n above 0. Working from the frame number keeps rounding from adding up: at
  // 30000/1001, frame 30 falls exactly on 1.001 s.
  return tvx_util_uint64_scale (n, guint64 (info.fps_d) * TVX_SECOND, guint64 (info.fps_n));
}

/* Announces the duration when both the rate and num-buffers are known. */
void
update_duration (TvxBaseSrc *src) noexcept
{
  TvxVideoTestSrcPrivate *priv = priv_of (src);
  gint64 duration = -1;
  {
    std::scoped_lock guard (priv->lock);
    // A still picture has no frame duration to multiply, and fps_n = 0 would be the divisor in
    // frame_time, so its duration is announced as -1.
    if (priv->have_info && priv->num_buffers >= 0 && priv->info.fps_n > 0)
      duration = gint64 (frame_time (priv->info, guint64 (priv->num_buffers)));
  }
  // The lock has been dropped by now, so the base class is not entered while holding it.
  tvx_base_src_set_duration (src, duration);
}

/* ---- vfuncs ---- */

TvxCaps *
video_test_src_fixate (TvxBaseSrc *src, TvxCaps *caps) noexcept
{
  // Keeps the first structure alone, made writable because the fields are changed in place; the
  // pointer passed in must not be used afterwards.
  caps = tvx_caps_truncate (tvx_caps_make_writable (caps));
  TvxStructure *s = tvx_caps_get_structure (caps, 0);
  tvx_structure_fixate_field_nearest_int (s, "width", 320);
  tvx_structure_fixate_field_nearest_int (s, "height", 240);
  // Create and the duration need a rate, so a peer's caps that leave the framerate out get 30/1
  // added instead of staying without one.
  if (tvx_structure_has_field (s, "framerate"))
    tvx_structure_fixate_field_nearest_fraction (s, "framerate", 30, 1);
  else
    tvx_structure_set (s, "framerate", TVX_TYPE_FRACTION, 30, 1, nullptr);
  if (tvx_structure_has_field (s, "pixel-aspect-ratio"))
    tvx_structure_fixate_field_nearest_fraction (s, "pixel-aspect-ratio", 1, 1);
  // The parent settles what is still open, for instance a list of formats.
  return TVX_BASE_SRC_CLASS (video_test_src_parent_class)->fixate (src, caps);
}

gboolean
video_test_src_set_caps (TvxBaseSrc *src, TvxCaps *caps) noexcept
{
  TvxVideoTestSrcPrivate *priv = priv_of (src);
  // Filled in locally and copied under the lock on success, so caps that fail to parse do not
  // disturb the current format.
  TvxVideoInfo info;
  tvx_video_info_init (&info);
  if (!tvx_video_info_from_caps (&info, caps))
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
video_test_src_start (TvxBaseSrc *src) noexcept
{
  TvxVideoTestSrcPrivate *priv = priv_of (src);
  priv->n_frames = 0;
  // Zero, not TVX_CLOCK_TIME_NONE, so the first create sets the frame number through the same code
  // as a seek to the beginning.
  priv->pending_start = 0;
  priv->reverse = false;
  priv->reverse_ended = false;
  return TRUE;
}

gboolean
video_test_src_stop (TvxBaseSrc *src) noexcept
{
  TvxVideoTestSrcPrivate *priv = priv_of (src);
  std::scoped_lock guard (priv->lock);
  // After this create reports not-negotiated until set_caps has run again.
  priv->have_info = false;
  priv->scratch.clear ();
  // Clearing alone would keep the capacity; shrinking asks for the picture's memory back while the
  // element is stopped.
  priv->scratch.shrink_to_fit ();
  return TRUE;
}

gboolean
video_test_src_is_seekable (TvxBaseSrc *) noexcept
{
  return TRUE;
}

// Stores the direction and a time, not a frame number, since the framerate may still be unknown or
// may change before the next create.
gboolean
video_test_src_do_seek (TvxBaseSrc *src, TvxSegment *segment) noexcept
{
  TvxVideoTestSrcPrivate *priv = priv_of (src);
  if (segment->rate < 0) {
    /* backwards from the stop, or from the end of a stream of known length */
    TvxClockTime from = segment->stop != guint64 (-1) ? segment->stop : segment->duration;
    // With neither a stop nor a known duration there is no last frame to begin from. The refusal
    // comes before a field is changed.
    if (from == TVX_CLOCK_TIME_NONE)
      return FALSE;
    segment->time = segment->start;
    priv->reverse = true;
    priv->reverse_ended = false;
    priv->pending_start = from;
    return TRUE;
  }
  segment->time = segment->start;
  /* the frame on show at the new start: after an accurate seek the sink
   * clips it to the start, so the position is exactly the target */
  priv->reverse = false;
  priv->pending_start = segment->start;
  return TRUE;
}

// Gives the base class the span to wait for. Create sets no duration on a still picture, so the
// end can be unknown while the start is known.
void
video_test_src_get_times (TvxBaseSrc *src, TvxBuffer *buffer, TvxClockTime *start, TvxClockTime *end) noexcept
{
  /* only a live source waits for its frames' times */
  if (!tvx_base_src_is_live (src)) {
    *start = *end = TVX_CLOCK_TIME_NONE;
    return;
  }
  *start = TVX_BUFFER_PTS (buffer);
  *end = TVX_BUFFER_DURATION_IS_VALID (buffer) ? *start + TVX_BUFFER_DURATION (buffer) : TVX_CLOCK_TIME_NONE;
}

TvxFlowReturn
video_test_src_create (TvxPushSrc *psrc, TvxBuffer **out) noexcept
{
  auto *src = TVX_BASE_SRC (psrc);
  TvxVideoTestSrcPrivate *priv = priv_of (src);
  TvxVideoInfo info;
  gint pattern, num_buffers;
  {
    // Copies what this frame needs, so painting and packing run without the lock and with settings
    // that cannot change midway.
    std::scoped_lock guard (priv->lock);
    if (!priv->have_info)
      return TVX_FLOW_NOT_NEGOTIATED;
    info = priv->info;
    pattern = priv->pattern;
    num_buffers = priv->num_buffers;
  }
  if (priv->pending_start != TVX_CLOCK_TIME_NONE) {
    if (priv->reverse) {
      /* the last frame that begins before the stop (a still picture: its one frame) */
      guint64 end = info.fps_n > 0 ? tvx_util_uint64_scale_ceil (priv->pending_start, guint64 (info.fps_n),
                                                                 guint64 (info.fps_d) * TVX_SECOND)
                                   : 1;
      if (num_buffers >= 0)
        end = MIN (end, guint64 (num_buffers));
      // An end of 0, from a stop at 0 or a limit of no frames, leaves nothing to send. The flag
      // records that, as n_frames = 0 alone would mean that frame 0 is due.
      priv->reverse_ended = end == 0;
      priv->n_frames = end > 0 ? end - 1 : 0;
    } else {
      // Rounds down to the frame that covers the time: at 30 fps a start of 50 ms gives 1.5 and so
      // frame 1.
      priv->n_frames = info.fps_n > 0 ? tvx_util_uint64_scale (priv->pending_start, guint64 (info.fps_n),
                                                               guint64 (info.fps_d) * TVX_SECOND)
                                      : 0;
    }
    priv->pending_start = TVX_CLOCK_TIME_NONE;
  }
  if (priv->reverse && priv->reverse_ended)
    return TVX_FLOW_EOS;
  guint64 n = priv->n_frames;
  // Compares the frame number with the limit, so after a seek back the frames up to the limit are
  // produced again.
  if (num_buffers >= 0 && n >= guint64 (num_buffers))
    return TVX_FLOW_EOS;
  /* a still picture (framerate 0/1) is one frame */
  if (info.fps_n == 0 && n > 0)
    return TVX_FLOW_EOS;

  /* from the base class's pool: nothing allocated per buffer once running */
  TvxBuffer *buf = nullptr;
  // A failure leaves n_frames alone, so the same frame is still the next one due.
  if (TvxFlowReturn ret = TVX_BASE_SRC_GET_CLASS (src)->alloc (src, n, guint (info.size), &buf); ret != TVX_FLOW_OK)
    return ret;
  // Must come before paint, whose painters index or fill the vector without checking its size. It
  // reallocates only when the picture outgrows the capacity.
  priv->scratch.resize (size_t (info.width) * size_t (info.height));
  paint (priv->scratch, pattern, info.width, info.height, n);
  TvxMapInfo map;
  if (!tvx_buffer_map (buf, &map, TVX_MAP_WRITE)) {
    // The buffer has not been handed to the caller yet, so this function still has to drop its
    // reference.
    tvx_buffer_unref (buf);
    return TVX_FLOW_ERROR;
  }
  pack (priv->scratch, info, map.data);
  tvx_buffer_unmap (buf, &map);

  if (info.fps_n > 0) {
    TVX_BUFFER_PTS (buf) = frame_time (info, n);
    // Subtracting neighbouring timestamps leaves no gaps: at 30 fps the first three frames last
    // 33333333, 33333333 and 33333334 ns, together exactly 0.1 s.
    TVX_BUFFER_DURATION (buf) = frame_time (info, n + 1) - TVX_BUFFER_PTS (buf);
  } else {
    TVX_BUFFER_PTS (buf) = 0;
  }
  TVX_BUFFER_DTS (buf) = TVX_BUFFER_PTS (buf);
  TVX_BUFFER_OFFSET (buf) = n;
  TVX_BUFFER_OFFSET_END (buf) = n + 1;
  if (priv->reverse) {
    // Sending frame 0 ends the backward run, so the next call returns end of stream.
    priv->reverse_ended = n == 0;
    priv->n_frames = n > 0 ? n - 1 : 0;
  } else {
    priv->n_frames = n + 1;
  }
  *out = buf;
  return TVX_FLOW_OK;
}

GType
pattern_get_type () noexcept
{
  static gsize type = 0;
  static const GEnumValue values[] = {
    { PATTERN_SMPTE, "SMPTE 100% color bars", "smpte" },
    { PATTERN_SNOW, "Random (television snow)", "snow" },
    { PATTERN_BLACK, "100% Black", "black" },
    { PATTERN_WHITE, "100% White", "white" },
    { PATTERN_RED, "Red", "red" },
    { PATTERN_GREEN, "Green", "green" },
    { PATTERN_BLUE, "Blue", "blue" },
    { PATTERN_CHECKERS_1, "Checkers 1px", "checkers-1" },
    { PATTERN_CHECKERS_2, "Checkers 2px", "checkers-2" },
    { PATTERN_CHECKERS_4, "Checkers 4px", "checkers-4" },
    { PATTERN_CHECKERS_8, "Checkers 8px", "checkers-8" },
    { PATTERN_BALL, "Moving ball", "ball" },
    { 0, nullptr, nullptr },
  };
  // Guards the registration so that it happens once across threads. The table is static because
  // GObject goes on using it, and its zero row marks the end.
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TvxVideoTestSrcPattern", values));
  return type;
}

void
video_test_src_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *src = TVX_BASE_SRC (object);
  TvxVideoTestSrcPrivate *priv = priv_of (src);
  switch (id) {
  case PROP_PATTERN: {
    std::scoped_lock guard (priv->lock);
    priv->pattern = g_value_get_enum (value);
    break;
  }
  case PROP_NUM_BUFFERS: {
    {
      std::scoped_lock guard (priv->lock);
      priv->num_buffers = g_value_get_int (value);
    }
    // Placed outside the inner block because update_duration locks the same non-recursive mutex.
    update_duration (src);
    break;
  }
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
video_test_src_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  TvxVideoTestSrcPrivate *priv = priv_of (TVX_BASE_SRC (object));
  std::scoped_lock guard (priv->lock);
  switch (id) {
  case PROP_PATTERN: g_value_set_enum (value, priv->pattern); break;
  case PROP_NUM_BUFFERS: g_value_set_int (value, priv->num_buffers); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
video_test_src_finalize (GObject *object) noexcept
{
  // Frees the scratch vector and the mutex, which GObject knows nothing about, while the instance
  // is still whole; the parent's finalize follows.
  priv_of (TVX_BASE_SRC (object))->~TvxVideoTestSrcPrivate ();
  G_OBJECT_CLASS (video_test_src_parent_class)->finalize (object);
}

void
video_test_src_class_init (TvxVideoTestSrcClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  TvxBaseSrcClass *base_class = TVX_BASE_SRC_CLASS (klass);
  gobject_class->set_property = video_test_src_set_property;
  gobject_class->get_property = video_test_src_get_property;
  gobject_class->finalize = video_test_src_finalize;
  base_class->fixate = video_test_src_fixate;
  base_class->set_caps = video_test_src_set_caps;
  base_class->start = video_test_src_start;
  base_class->stop = video_test_src_stop;
  base_class->is_seekable = video_test_src_is_seekable;
  base_class->do_seek = video_test_src_do_seek;
  base_class->get_times = video_test_src_get_times;
  // Create is a hook of the push source class, hence the other route than through base_class.
  klass->parent_class.create = video_test_src_create;
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "Video test source", "Source/Video",
                                         "Creates a test video stream", "Tavrix developers");
  auto flags = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  // The default given here is descriptive: without G_PARAM_CONSTRUCT GObject does not apply it, so
  // it has to match the initial value in the private struct.
  g_object_class_install_property (gobject_class, PROP_PATTERN,
      g_param_spec_enum ("pattern", "Pattern", "Type of test pattern to generate", pattern_get_type (),
                         PATTERN_SMPTE, flags));
  /* frames, not pushes: a seek moves within them */
  g_object_class_override_property (gobject_class, PROP_NUM_BUFFERS, "num-buffers");
}

void
video_test_src_init (TvxVideoTestSrc *self)
{
  // Constructs the private data in the memory GObject reserved; the result of priv_of is a usable
  // object only after this.
  TvxVideoTestSrcPrivate *priv = new (priv_of (TVX_BASE_SRC (self))) TvxVideoTestSrcPrivate ();
  tvx_video_info_init (&priv->info);
  // Segments and seeks are then in nanoseconds, which do_seek and create rely on when they convert
  // times to frame numbers.
  tvx_base_src_set_format (TVX_BASE_SRC (self), TVX_FORMAT_TIME);
}

} // namespace

// Exports the type to the plug-in's registration code, since the macro's own function is local to
// this source through the unnamed namespace.
GType
tvx_video_test_src_get_type (void)
{
  return video_test_src_get_type ();
}

GType
tvx_video_test_src_pattern_get_type (void)
{
  return pattern_get_type ();
}
