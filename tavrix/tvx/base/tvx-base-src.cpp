/* TvxBaseSrc: the streaming loop of a source and its control (states,
 * seeking, queries).
 *
 * Threads: the streaming task runs `loop` with the src pad's stream lock
 * held; the application thread changes states and seeks. A flushing seek
 * stops the loop (unblocking create through unlock), takes the stream lock,
 * applies the segment and restarts the task. A non-flushing seek never waits
 * for the stream lock: while a sink prerolls, the streaming thread holds it,
 * blocked in the push until PLAYING. Unless the lock is free, the seek is
 * left pending and the streaming thread applies it at its next iteration.
 *
 * Lock order: stream lock, then priv->lock. priv->lock guards the fields
 * below it and is never held while calling the subclass, pushing, posting or
 * waiting on a clock. */
#include "tvx-base-src.h"

#include <tvx/controller/tvx-control-binding.h>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-pad-template.h>
#include <tvx/tvx-utils.h>
#include "../tvx-buffer-private.hh"
#include "../tvx-caps-private.hh"
#include "../tvx-flow-error-private.hh"
#include "../tvx-record-private.hh"

#include <condition_variable>
#include <mutex>

struct TvxBaseSrcPrivate {
  TvxPad *srcpad = nullptr; /* owned by the element */

  std::mutex lock;
  std::condition_variable live_cond;
  /* properties */
  gint num_buffers = -1;
  gboolean is_live = FALSE;
  gboolean do_timestamp = FALSE;
  guint blocksize = 4096;
  gboolean typefind = FALSE;
  /* streaming state */
  TvxSegment segment{};
  guint32 segment_seqnum = 0;
  gint num_buffers_left = -1;
  guint64 offset = 0;
  bool live_running = false;
  bool flushing = true;
  bool started = false;
  bool need_stream_start = true;
  bool need_segment = true;
  bool discont = true;
  /* An EOS sent to the element: pending until the streaming thread pushes
   * it, then sent; from then on the source pushes nothing until a flushing
   * seek or a restart from READY. */
  bool pending_eos = false;
  bool eos_sent = false;
  gpointer clock_id = nullptr; /* a live source's wait, for unlock */
  /* A non-flushing seek the streaming thread has yet to apply; a later
   * seek replaces it, a flush or a restart drops it. */
  tvx::RefPtr<TvxEvent> pending_seek;
  /* The subclass took caps in this run. The pad keeps its CAPS across a
   * restart from READY, but the subclass may have forgotten them in stop:
   * until it is told again, equal caps on the pad do not spare the call. */
  bool caps_set = false;
  TvxFlowReturn start_result = TVX_FLOW_OK;
  /* where default_alloc takes its buffers: chosen with downstream on the
   * first allocation after each negotiation, dropped at stop */
  tvx::PoolHolder pool;
};

enum {
  PROP_0,
  PROP_BLOCKSIZE,
  PROP_NUM_BUFFERS,
  PROP_TYPEFIND,
  PROP_DO_TIMESTAMP,
  PROP_IS_LIVE,
  PROP_FORMAT,
  N_PROPS
};
static GParamSpec *props[N_PROPS];

G_DEFINE_TYPE_WITH_PRIVATE (TvxBaseSrc, tvx_base_src, TVX_TYPE_ELEMENT)

namespace {

TvxBaseSrcPrivate *
priv_of (TvxBaseSrc *self) noexcept
{
  return static_cast<TvxBaseSrcPrivate *> (tvx_base_src_get_instance_private (self));
}

TvxBaseSrcClass *
klass_of (TvxBaseSrc *self) noexcept
{
  return TVX_BASE_SRC_GET_CLASS (self);
}

TvxFormat
segment_format (TvxBaseSrcPrivate *priv) noexcept
{
  // The result is a snapshot: the format may change once the lock is released. Callers use it
  // because they go on to call the subclass, which must happen without the lock.
  std::scoped_lock guard (priv->lock);
  return priv->segment.format;
}

/* ---- default vfuncs ---- */

TvxCaps *
default_get_caps (TvxBaseSrc *src, TvxCaps *filter) noexcept
{
  TvxCaps *caps = tvx_pad_get_pad_template_caps (priv_of (src)->srcpad);
  // A pad without template caps sets no limit, which is expressed as ANY; default_negotiate then
  // leaves the choice to downstream.
  if (!caps)
    caps = tvx_caps_new_any ();
  // The filter comes first in the intersection, so its order of preference wins. With a filter of
  // "B, A" and a template of "A, B" the result is "B, A".
  if (filter) {
    TvxCaps *res = tvx_caps_intersect_full (filter, caps, TVX_CAPS_INTERSECT_FIRST);
    tvx_caps_unref (caps);
    caps = res;
  }
  return caps;
}

TvxCaps *
default_fixate (TvxBaseSrc *, TvxCaps *caps) noexcept
{
  return tvx_caps_fixate (caps);
}

gboolean
default_negotiate (TvxBaseSrc *src) noexcept
{
  // Narrows the caps of the subclass by those of the peer, fixates what remains and hands it to
  // tvx_base_src_set_caps. ANY counts as success with no caps set; empty caps at either step are a
  // failure.
  TvxBaseSrcPrivate *priv = priv_of (src);
  TvxBaseSrcClass *klass = klass_of (src);
  tvx::RefPtr<TvxCaps> thiscaps (klass->get_caps ? klass->get_caps (src, nullptr) : nullptr);
  /* a source that can produce anything leaves the choice to downstream */
  if (!thiscaps || tvx_caps_is_any (thiscaps.get ()))
    return TRUE;
  if (tvx_caps_is_empty (thiscaps.get ()))
    return FALSE;
  tvx::RefPtr<TvxCaps> peercaps (tvx_pad_peer_query_caps (priv->srcpad, thiscaps.get ()));
  tvx::RefPtr<TvxCaps> caps;
  // The peer's caps come first, so downstream's preference decides between formats both sides can
  // handle. A missing or ANY answer from the peer adds no limit, and the source's own caps are
  // used as they are.
  if (peercaps && !tvx_caps_is_any (peercaps.get ()))
    caps.reset (tvx_caps_intersect_full (peercaps.get (), thiscaps.get (), TVX_CAPS_INTERSECT_FIRST));
  else
    caps = std::move (thiscaps);
  if (!caps || tvx_caps_is_empty (caps.get ()))
    return FALSE;
  if (tvx_caps_is_any (caps.get ()))
    return TRUE;
  // fixate takes ownership of the caps, hence the release; its result is owned again by the RefPtr
  // below, so each return path frees it.
  TvxCaps *fixed = klass->fixate ? klass->fixate (src, caps.release ()) : caps.release ();
  tvx::RefPtr<TvxCaps> result (fixed);
  // Caps that still hold a range or a list cannot describe actual data, so a fixate that leaves
  // them open fails the negotiation.
  if (!result || !tvx_caps_is_fixed (result.get ()))
    return FALSE;
  return tvx_base_src_set_caps (src, result.get ());
}

gboolean
default_prepare_seek_segment (TvxBaseSrc *src, TvxEvent *seek, TvxSegment *segment) noexcept
{
  gdouble rate;
  TvxFormat format;
  TvxSeekFlags flags;
  TvxSeekType start_type, stop_type;
  gint64 start, stop;
  tvx_event_parse_seek (seek, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  (void) src;
  // The seek is not converted between formats. The caller passes a copy of the current segment, so
  // refusing here leaves the streaming state as it was.
  if (format != segment->format)
    return FALSE;
  return tvx_segment_do_seek (segment, rate, format, flags, start_type, guint64 (start), stop_type,
                              guint64 (stop), nullptr);
}

gboolean
default_do_seek (TvxBaseSrc *, TvxSegment *segment) noexcept
{
  /* a byte source without its own seeking reads on from the new start */
  segment->time = segment->start;
  return TRUE;
}

gboolean
default_is_seekable (TvxBaseSrc *) noexcept
{
  return FALSE;
}

TvxFlowReturn
default_alloc (TvxBaseSrc *src, guint64, guint size, TvxBuffer **buf) noexcept
{
  TvxBaseSrcPrivate *priv = priv_of (src);
  *buf = priv->pool.alloc (priv->srcpad, size);
  return *buf ? TVX_FLOW_OK : TVX_FLOW_ERROR;
}

TvxFlowReturn
default_create (TvxBaseSrc *src, guint64 offset, guint size, TvxBuffer **buf) noexcept
{
  // Builds create out of alloc and fill. A subclass that provides fill needs no create of its own,
  // and one with neither gets NOT_SUPPORTED.
  TvxBaseSrcClass *klass = klass_of (src);
  if (!klass->fill)
    return TVX_FLOW_NOT_SUPPORTED;
  // A buffer supplied by the caller is filled in place; otherwise one is allocated here. The flag
  // records which case applies, since a failing fill may free only the buffer allocated here.
  TvxBuffer *res = *buf;
  bool ours = false;
  if (!res) {
    if (!klass->alloc)
      return TVX_FLOW_NOT_SUPPORTED;
    TvxFlowReturn ret = klass->alloc (src, offset, size, &res);
    if (ret != TVX_FLOW_OK)
      return ret;
    ours = true;
  }
  TvxFlowReturn ret = klass->fill (src, offset, size, res);
  if (ret != TVX_FLOW_OK) {
    // The caller keeps its own buffer on failure, and *buf is still unchanged at this point, so no
    // freed pointer gets out.
    if (ours)
      tvx_buffer_unref (res);
    return ret;
  }
  *buf = res;
  return TVX_FLOW_OK;
}

gboolean
default_query (TvxBaseSrc *src, TvxQuery *query) noexcept
{
  TvxBaseSrcPrivate *priv = priv_of (src);
  TvxBaseSrcClass *klass = klass_of (src);
  switch (TVX_QUERY_TYPE (query)) {
  case TVX_QUERY_POSITION: {
    TvxFormat format;
    tvx_query_parse_position (query, &format, nullptr);
    std::unique_lock guard (priv->lock);
    // A position in bytes is answered from the read offset whatever format the segment has; any
    // other format must match the segment's.
    if (format == TVX_FORMAT_BYTES) {
      tvx_query_set_position (query, format, gint64 (priv->offset));
      return TRUE;
    }
    if (format != priv->segment.format)
      return FALSE;
    guint64 pos = priv->segment.position;
    // The position is the end of the last buffer, which can lie past the stop. With a stop of 10 s
    // and a last buffer at 9.98 s lasting 40 ms, the position is 10.02 s and is reported as 10 s.
    // The duration then limits it in the same way.
    if (priv->segment.stop != TVX_CLOCK_TIME_NONE && pos != TVX_CLOCK_TIME_NONE && pos > priv->segment.stop)
      pos = priv->segment.stop;
    if (priv->segment.duration != TVX_CLOCK_TIME_NONE && pos != TVX_CLOCK_TIME_NONE &&
        pos > priv->segment.duration)
      pos = priv->segment.duration;
    tvx_query_set_position (query, format, gint64 (pos));
    return TRUE;
  }
  case TVX_QUERY_DURATION: {
    TvxFormat format;
    tvx_query_parse_duration (query, &format, nullptr);
    TvxFormat ours = segment_format (priv);
    // A size in bytes is useful even when the segment is in time, so get_size is asked before the
    // formats are compared. If it fails, the query falls through to the duration kept in the
    // segment.
    if (format == TVX_FORMAT_BYTES && klass->get_size) {
      guint64 size;
      if (klass->get_size (src, &size)) {
        tvx_query_set_duration (query, format, gint64 (size));
        return TRUE;
      }
    }
    if (format != ours)
      return FALSE;
    guint64 duration;
    {
      std::scoped_lock guard (priv->lock);
      duration = priv->segment.duration;
    }
    if (duration == TVX_CLOCK_TIME_NONE && ours == TVX_FORMAT_BYTES && klass->get_size) {
      guint64 size;
      if (klass->get_size (src, &size))
        duration = size;
    }
    tvx_query_set_duration (query, format, gint64 (duration));
    return duration != TVX_CLOCK_TIME_NONE;
  }
  case TVX_QUERY_SEEKING: {
    TvxFormat format;
    tvx_query_parse_seeking (query, &format, nullptr, nullptr, nullptr);
    TvxFormat ours = segment_format (priv);
    // Seeking is offered in the segment's format alone, matching the check in perform_seek. For
    // another format the query still succeeds, with seekable false and a range of -1 to -1.
    gboolean seekable = format == ours && klass->is_seekable && klass->is_seekable (src);
    gint64 duration;
    {
      std::scoped_lock guard (priv->lock);
      duration = gint64 (priv->segment.duration);
    }
    tvx_query_set_seeking (query, format, seekable, seekable ? 0 : -1, seekable ? duration : -1);
    return TRUE;
  }
  case TVX_QUERY_SEGMENT: {
    std::scoped_lock guard (priv->lock);
    const TvxSegment &seg = priv->segment;
    // The answer is in stream time, not in the raw values of the segment. An open stop is replaced
    // by the duration, which itself may be unknown (-1).
    gint64 start = gint64 (tvx_segment_to_stream_time (&seg, seg.format, seg.start));
    gint64 stop = seg.stop == guint64 (-1)
                      ? gint64 (seg.duration)
                      : gint64 (tvx_segment_to_stream_time (&seg, seg.format, seg.stop));
    tvx_query_set_segment (query, seg.rate, seg.format, start, stop);
    return TRUE;
  }
  case TVX_QUERY_FORMATS: {
    TvxFormat ours = segment_format (priv);
    tvx_query_set_formats (query, 3, TVX_FORMAT_DEFAULT, ours, TVX_FORMAT_BYTES);
    return TRUE;
  }
  case TVX_QUERY_LATENCY: {
    gboolean live;
    {
      std::scoped_lock guard (priv->lock);
      live = priv->is_live;
    }
    // The base class adds no latency of its own: the minimum is 0 and the maximum has no limit. A
    // subclass that holds data back has to answer this query itself.
    tvx_query_set_latency (query, live, 0, TVX_CLOCK_TIME_NONE);
    return TRUE;
  }
  case TVX_QUERY_SCHEDULING: {
    // Pull mode hands byte offsets to src_getrange, so it is offered only if the subclass can seek
    // and its segment is in bytes. Push mode is offered in either case.
    gboolean random = klass->is_seekable && klass->is_seekable (src) &&
                      segment_format (priv) == TVX_FORMAT_BYTES;
    tvx_query_set_scheduling (query, random ? TVX_SCHEDULING_FLAG_SEEKABLE : TvxSchedulingFlags (0), 1, -1, 0);
    tvx_query_add_scheduling_mode (query, TVX_PAD_MODE_PUSH);
    if (random)
      tvx_query_add_scheduling_mode (query, TVX_PAD_MODE_PULL);
    return TRUE;
  }
  case TVX_QUERY_CAPS: {
    TvxCaps *filter;
    tvx_query_parse_caps (query, &filter);
    tvx::RefPtr<TvxCaps> caps (klass->get_caps ? klass->get_caps (src, filter) : nullptr);
    if (!caps)
      return FALSE;
    tvx_query_set_caps_result (query, caps.get ());
    return TRUE;
  }
  default:
    return tvx_pad_query_default (priv->srcpad, TVX_OBJECT (src), query);
  }
}

bool perform_seek (TvxBaseSrc *src, TvxEvent *event) noexcept;

gboolean
default_event (TvxBaseSrc *src, TvxEvent *event) noexcept
{
  // The event is borrowed: src_event and send_event drop the reference after this returns. The
  // types that return TRUE without an action are accepted so that the sender does not take them
  // for a failure.
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_SEEK:
    return perform_seek (src, event);
  case TVX_EVENT_FLUSH_START:
  case TVX_EVENT_FLUSH_STOP:
  case TVX_EVENT_QOS:
  case TVX_EVENT_LATENCY:
  case TVX_EVENT_RECONFIGURE:
    return TRUE;
  default:
    return FALSE;
  }
}

/* ---- streaming ---- */

void
set_flushing (TvxBaseSrc *src, bool flushing) noexcept
{
  TvxBaseSrcPrivate *priv = priv_of (src);
  TvxBaseSrcClass *klass = klass_of (src);
  gpointer id = nullptr;
  {
    std::scoped_lock guard (priv->lock);
    priv->flushing = flushing;
    if (flushing && priv->clock_id)
      id = tvx_clock_id_ref (priv->clock_id);
    priv->live_cond.notify_all ();
  }
  /* a streaming thread waiting for a pooled buffer gives up */
  priv->pool.set_flushing (flushing);
  if (flushing) {
    if (id) {
      tvx_clock_id_unschedule (id);
      tvx_clock_id_unref (id);
    }
    if (klass->unlock)
      klass->unlock (src);
  } else if (klass->unlock_stop) {
    klass->unlock_stop (src);
  }
}

void
push_eos (TvxBaseSrc *src, guint32 seqnum) noexcept
{
  TvxEvent *eos = tvx_event_new_eos ();
  // A seqnum of 0 means there is none to pass on; the event then keeps the one it was created
  // with.
  if (seqnum)
    tvx_event_set_seqnum (eos, seqnum);
  tvx_pad_push_event (priv_of (src)->srcpad, eos);
}

/* The end of a segment seek's segment: instead of EOS, SEGMENT_DONE goes to
 * the application (which may seek on without a flush) and downstream, both
 * with the segment's seqnum. The position is where playback stopped: the
 * stop going forwards (or the last position without one), the start going
 * backwards. */
void
post_segment_done (TvxBaseSrc *src, const TvxSegment &seg, guint32 seqnum) noexcept
{
  gint64 position;
  if (seg.rate < 0)
    position = gint64 (seg.start);
  else
    position = gint64 (seg.stop != guint64 (-1) ? seg.stop : seg.position);
  TvxMessage *msg = tvx_message_new_segment_done (TVX_OBJECT (src), seg.format, position);
  TvxEvent *ev = tvx_event_new_segment_done (seg.format, position);
  if (seqnum) {
    tvx_message_set_seqnum (msg, seqnum);
    tvx_event_set_seqnum (ev, seqnum);
  }
  tvx_element_post_message (TVX_ELEMENT (src), msg);
  tvx_pad_push_event (priv_of (src)->srcpad, ev);
}

/* Pushes STREAM_START, CAPS and SEGMENT as needed; FALSE on a failed
 * negotiation. */
TvxFlowReturn
push_pending_events (TvxBaseSrc *src) noexcept
{
  TvxBaseSrcPrivate *priv = priv_of (src);
  TvxBaseSrcClass *klass = klass_of (src);
  bool stream_start;
  {
    std::scoped_lock guard (priv->lock);
    stream_start = priv->need_stream_start;
    priv->need_stream_start = false;
  }
  if (stream_start) {
    tvx::CharPtr id (tvx_pad_create_stream_id (priv->srcpad, TVX_ELEMENT (src), nullptr));
    TvxEvent *ev = tvx_event_new_stream_start (id.get ());
    tvx_event_set_group_id (ev, tvx_util_group_id_next ());
    tvx_pad_push_event (priv->srcpad, ev);
  }
  if (stream_start || tvx_pad_check_reconfigure (priv->srcpad)) {
    tvx::RefPtr<TvxCaps> before (tvx_pad_get_current_caps (priv->srcpad));
    if (klass->negotiate && !klass->negotiate (src)) {
      tvx_pad_mark_reconfigure (priv->srcpad);
      /* a flush (a seek) that began while the caps were being chosen
       * refuses their event: that is the flush, not a failed negotiation,
       * and the stream negotiates again after it */
      std::scoped_lock guard (priv->lock);
      return priv->flushing || TVX_PAD_IS_FLUSHING (priv->srcpad) ? TVX_FLOW_FLUSHING : TVX_FLOW_NOT_NEGOTIATED;
    }
    /* new caps may want other buffers: the pool is chosen again */
    tvx::RefPtr<TvxCaps> after (tvx_pad_get_current_caps (priv->srcpad));
    if (stream_start || !before != !after || (before && !tvx_caps_is_equal (before.get (), after.get ())))
      priv->pool.drop ();
  }
  TvxEvent *seg_event = nullptr;
  TvxMessage *seg_start = nullptr;
  {
    std::scoped_lock guard (priv->lock);
    if (priv->need_segment) {
      priv->need_segment = false;
      seg_event = tvx_event_new_segment (&priv->segment);
      if (priv->segment_seqnum)
        tvx_event_set_seqnum (seg_event, priv->segment_seqnum);
      else
        priv->segment_seqnum = tvx_event_get_seqnum (seg_event);
      /* a segment seek's playback begins: the bins wait for its end */
      if (priv->segment.flags & TVX_SEGMENT_FLAG_SEGMENT) {
        const TvxSegment &seg = priv->segment;
        seg_start = tvx_message_new_segment_start (TVX_OBJECT (src), seg.format,
                                                   gint64 (seg.rate < 0 ? seg.stop : seg.start));
        tvx_message_set_seqnum (seg_start, priv->segment_seqnum);
      }
    }
  }
  if (seg_start)
    tvx_element_post_message (TVX_ELEMENT (src), seg_start);
  if (seg_event)
    tvx_pad_push_event (priv->srcpad, seg_event);
  return TVX_FLOW_OK;
}

/* A live source waits for the running time its buffer belongs to. */
TvxFlowReturn
do_sync (TvxBaseSrc *src, TvxBuffer *buf) noexcept
{
  TvxBaseSrcPrivate *priv = priv_of (src);
  TvxBaseSrcClass *klass = klass_of (src);
  // Without get_times, without a valid start or without a clock there is nothing to wait for, and
  // the buffer goes out at once.
  if (!klass->get_times)
    return TVX_FLOW_OK;
  TvxClockTime start = TVX_CLOCK_TIME_NONE, end = TVX_CLOCK_TIME_NONE;
  klass->get_times (src, buf, &start, &end);
  if (!TVX_CLOCK_TIME_IS_VALID (start))
    return TVX_FLOW_OK;
  tvx::RefPtr<TvxClock> clock (tvx_element_get_clock (TVX_ELEMENT (src)));
  if (!clock)
    return TVX_FLOW_OK;
  TvxClockTime base = tvx_element_get_base_time (TVX_ELEMENT (src));
  // The clock counts in absolute time, so the running time is added to the base time. With a base
  // time of 100 s and a buffer at 2 s, the wait ends when the clock shows 102 s.
  gpointer id = tvx_clock_new_single_shot_id (clock.get (), base + start);
  {
    std::scoped_lock guard (priv->lock);
    // The flushing check and the store of the id share one critical section. Were they apart, a
    // flush in between would find no id to unschedule, and the wait would run to its full length.
    if (priv->flushing) {
      tvx_clock_id_unref (id);
      return TVX_FLOW_FLUSHING;
    }
    priv->clock_id = id;
  }
  TvxClockReturn cret = tvx_clock_id_wait (id, nullptr);
  {
    std::scoped_lock guard (priv->lock);
    priv->clock_id = nullptr;
  }
  tvx_clock_id_unref (id);
  // An unscheduled wait means someone wants the thread back, so the buffer must not go out. Other
  // results, such as a time already past, let it through.
  return cret == TVX_CLOCK_UNSCHEDULED ? TVX_FLOW_FLUSHING : TVX_FLOW_OK;
}

/* Gets one buffer from the subclass with its flags and timestamps set;
 * EOS at num-buffers or past the segment's stop. */
TvxFlowReturn
get_range (TvxBaseSrc *src, guint64 offset, guint length, TvxBuffer **buf) noexcept
{
  TvxBaseSrcPrivate *priv = priv_of (src);
  TvxBaseSrcClass *klass = klass_of (src);
  bool live, do_ts;
  {
    std::scoped_lock guard (priv->lock);
    if (priv->flushing)
      return TVX_FLOW_FLUSHING;
    if (priv->num_buffers_left == 0 || priv->pending_eos || priv->eos_sent)
      return TVX_FLOW_EOS;
    if (priv->num_buffers_left > 0)
      priv->num_buffers_left--;
    live = priv->is_live;
    do_ts = priv->do_timestamp;
  }
  if (live) {
    TvxFlowReturn ret = tvx_base_src_wait_playing (src);
    if (ret != TVX_FLOW_OK)
      return ret;
  }
  /* controlled properties take their values for the stream time this buffer starts at */
  {
    TvxSegment seg;
    {
      std::scoped_lock guard (priv->lock);
      seg = priv->segment;
    }
    if (seg.format == TVX_FORMAT_TIME) {
      TvxClockTime stream_time = tvx_segment_to_stream_time (&seg, TVX_FORMAT_TIME, seg.position);
      if (TVX_CLOCK_TIME_IS_VALID (stream_time))
        tvx_object_sync_values (TVX_OBJECT (src), stream_time);
    }
  }

  TvxBuffer *res = *buf;
  TvxFlowReturn ret = klass->create ? klass->create (src, offset, length, &res) : TVX_FLOW_NOT_SUPPORTED;
  if (ret != TVX_FLOW_OK)
    return ret;
  if (!res)
    return TVX_FLOW_ERROR;
  if (do_ts && !TVX_BUFFER_PTS_IS_VALID (res)) {
    TvxClockTime now = tvx_element_get_current_running_time (TVX_ELEMENT (src));
    if (TVX_CLOCK_TIME_IS_VALID (now)) {
      res = tvx_buffer_make_writable (res);
      TVX_BUFFER_PTS (res) = now;
    }
  }
  {
    std::scoped_lock guard (priv->lock);
    const TvxSegment &seg = priv->segment;
    if (seg.format == TVX_FORMAT_TIME && seg.stop != guint64 (-1) && TVX_BUFFER_PTS_IS_VALID (res) &&
        TVX_BUFFER_PTS (res) >= seg.stop && seg.rate > 0) {
      tvx_buffer_unref (res);
      return TVX_FLOW_EOS;
    }
    /* going backwards the segment ends with the last buffer that reaches
     * into it past its start */
    if (seg.format == TVX_FORMAT_TIME && seg.rate < 0 && TVX_BUFFER_PTS_IS_VALID (res)) {
      TvxClockTime pts = TVX_BUFFER_PTS (res);
      bool before = TVX_BUFFER_DURATION_IS_VALID (res) ? pts + TVX_BUFFER_DURATION (res) <= seg.start
                                                       : pts < seg.start;
      if (before) {
        tvx_buffer_unref (res);
        return TVX_FLOW_EOS;
      }
    }
  }
  if (live && klass->get_times) {
    ret = do_sync (src, res);
    if (ret != TVX_FLOW_OK) {
      tvx_buffer_unref (res);
      return ret;
    }
  }
  *buf = res;
  return TVX_FLOW_OK;
}

/* Takes the EOS sent to the element if the streaming thread has yet to push
 * it; only one thread ever gets it, so it goes downstream once. It carries
 * the seqnum of the segment it ends, as every EOS of the stream does: it is
 * part of the stream's operation, and downstream checks it against the
 * segment. */
bool
claim_sent_eos (TvxBaseSrcPrivate *priv, guint32 *seqnum) noexcept
{
  std::scoped_lock guard (priv->lock);
  if (priv->flushing || !priv->pending_eos)
    return false;
  priv->pending_eos = false;
  priv->eos_sent = true;
  *seqnum = priv->segment_seqnum;
  return true;
}

bool apply_seek (TvxBaseSrc *src, TvxEvent *event) noexcept;
void resume_for_pending_seek (TvxBaseSrc *src) noexcept;

void
loop (gpointer data) noexcept
{
  auto *src = static_cast<TvxBaseSrc *> (data);
  TvxBaseSrcPrivate *priv = priv_of (src);
  TvxPad *pad = priv->srcpad;
  guint32 seqnum = 0;
  bool idle;
  tvx::RefPtr<TvxEvent> seek;
  {
    std::scoped_lock guard (priv->lock);
    seek = std::move (priv->pending_seek);
  }
  /* a non-flushing seek made while this thread was busy (or blocked in a preroll) */
  if (seek)
    apply_seek (src, seek.get ());
  {
    std::scoped_lock guard (priv->lock);
    /* flushing: a seek or a state change takes it from here; after a sent
     * EOS nothing more goes downstream */
    idle = priv->flushing || priv->eos_sent;
  }
  if (idle) {
    tvx_pad_pause_task (pad);
    return;
  }
  TvxFlowReturn ret = push_pending_events (src);
  if (ret == TVX_FLOW_OK) {
    guint64 offset;
    guint blocksize;
    {
      std::scoped_lock guard (priv->lock);
      offset = priv->offset;
      blocksize = priv->blocksize;
    }
    /* get_range answers EOS once an EOS was sent */
    TvxBuffer *buf = nullptr;
    ret = get_range (src, offset, blocksize, &buf);
    if (ret == TVX_FLOW_OK) {
      bool discont, ending;
      {
        std::scoped_lock guard (priv->lock);
        /* an EOS sent while create ran replaces this buffer */
        ending = priv->pending_eos;
        discont = priv->discont;
        if (!ending) {
          priv->discont = false;
          TvxSegment &seg = priv->segment;
          gsize size = tvx_buffer_get_size (buf);
          priv->offset += size;
          switch (seg.format) {
          case TVX_FORMAT_TIME:
            if (TVX_BUFFER_PTS_IS_VALID (buf)) {
              /* the position is where playback reached: the buffer's end
               * going forwards, its start going backwards */
              TvxClockTime pos = TVX_BUFFER_PTS (buf);
              if (TVX_BUFFER_DURATION_IS_VALID (buf) && seg.rate > 0)
                pos += TVX_BUFFER_DURATION (buf);
              seg.position = pos;
            }
            break;
          case TVX_FORMAT_BYTES:
            seg.position = seg.start + priv->offset;
            break;
          case TVX_FORMAT_BUFFERS:
            seg.position = seg.position == guint64 (-1) ? 1 : seg.position + 1;
            break;
          default:
            break;
          }
        }
      }
      if (ending) {
        tvx_buffer_unref (buf);
        ret = TVX_FLOW_EOS;
      } else {
        if (discont) {
          buf = tvx_buffer_make_writable (buf);
          TVX_BUFFER_FLAG_SET (buf, TVX_BUFFER_FLAG_DISCONT);
        }
        ret = tvx_pad_push (pad, buf);
        if (ret == TVX_FLOW_OK)
          return;
      }
    }
  }

  tvx_pad_pause_task (pad);
  /* a seek left pending while this iteration ran starts the stream again */
  resume_for_pending_seek (src);
  bool fatal = ret == TVX_FLOW_NOT_LINKED || ret < TVX_FLOW_EOS;
  if (fatal)
    TVX_FLOW_ERROR_POST (src, ret);
  /* A sent EOS ends the stream with its own seqnum, whatever stopped this
   * iteration: create unlocked for it (FLUSHING), the EOS answer of
   * get_range, or an error. */
  if (claim_sent_eos (priv, &seqnum)) {
    push_eos (src, seqnum);
    return;
  }
  if (ret == TVX_FLOW_EOS || fatal) {
    TvxSegment seg;
    {
      std::scoped_lock guard (priv->lock);
      seqnum = priv->segment_seqnum;
      seg = priv->segment;
    }
    /* the end of a segment seek's segment leaves the stream open for the
     * next seek; an error still ends it */
    if (!fatal && (seg.flags & TVX_SEGMENT_FLAG_SEGMENT))
      post_segment_done (src, seg, seqnum);
    else
      push_eos (src, seqnum);
  }
  /* FLUSHING: a seek or a state change takes it from here */
}

bool
start_streaming (TvxBaseSrc *src) noexcept
{
  TvxBaseSrcPrivate *priv = priv_of (src);
  TvxBaseSrcClass *klass = klass_of (src);
  {
    std::scoped_lock guard (priv->lock);
    if (priv->started)
      return true;
  }
  if (klass->start && !klass->start (src))
    return false;
  std::scoped_lock guard (priv->lock);
  priv->started = true;
  priv->offset = 0;
  priv->num_buffers_left = priv->num_buffers;
  priv->need_stream_start = true;
  priv->need_segment = true;
  priv->discont = true;
  /* an EOS sent before the start or to the last run does not end this one */
  priv->pending_eos = false;
  priv->eos_sent = false;
  priv->caps_set = false;
  priv->pending_seek.reset ();
  /* a seek done in READY already set the segment */
  if (priv->segment_seqnum == 0) {
    /* the duration a subclass announced survives the restart */
    TvxFormat format = priv->segment.format;
    guint64 duration = priv->segment.duration;
    tvx_segment_init (&priv->segment, format);
    priv->segment.duration = duration;
  }
  return true;
}

void
stop_streaming (TvxBaseSrc *src) noexcept
{
  TvxBaseSrcPrivate *priv = priv_of (src);
  TvxBaseSrcClass *klass = klass_of (src);
  {
    std::scoped_lock guard (priv->lock);
    if (!priv->started)
      return;
    priv->started = false;
    priv->segment_seqnum = 0;
  }
  if (klass->stop)
    klass->stop (src);
  priv->pool.drop ();
}

gboolean
activate_mode (TvxPad *pad, TvxObject *parent, TvxPadMode mode, gboolean active) noexcept
{
  auto *src = TVX_BASE_SRC (parent);
  if (active) {
    if (!start_streaming (src))
      return FALSE;
    // Flushing has to be off before the task starts: loop would otherwise find the flag set and
    // pause itself at once. The subclass is started before both, so create does not run on a
    // source that is not open.
    set_flushing (src, false);
    if (mode == TVX_PAD_MODE_PUSH)
      return tvx_pad_start_task (pad, loop, src, nullptr);
    return TRUE;
  }
  // Flushing comes before stopping the task, since stopping has to wait for the current iteration
  // and a blocked create would keep that from ending. The subclass's stop is left to change_state.
  set_flushing (src, true);
  gboolean ok = mode == TVX_PAD_MODE_PUSH ? tvx_pad_stop_task (pad) : TRUE;
  return ok;
}

TvxFlowReturn
src_getrange (TvxPad *, TvxObject *parent, guint64 offset, guint length, TvxBuffer **buf) noexcept
{
  // The caller supplies the offset, so the source's own offset and position stay as they are. The
  // first buffer after a start or a seek is marked DISCONT, just as in loop.
  auto *src = TVX_BASE_SRC (parent);
  TvxBaseSrcPrivate *priv = priv_of (src);
  TvxFlowReturn ret = get_range (src, offset, length, buf);
  if (ret == TVX_FLOW_OK) {
    std::scoped_lock guard (priv->lock);
    if (priv->discont) {
      priv->discont = false;
      *buf = tvx_buffer_make_writable (*buf);
      TVX_BUFFER_FLAG_SET (*buf, TVX_BUFFER_FLAG_DISCONT);
    }
  }
  return ret;
}

gboolean
src_query (TvxPad *, TvxObject *parent, TvxQuery *query) noexcept
{
  auto *src = TVX_BASE_SRC (parent);
  TvxBaseSrcClass *klass = klass_of (src);
  return klass->query ? klass->query (src, query) : FALSE;
}

gboolean
src_event (TvxPad *, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *src = TVX_BASE_SRC (parent);
  TvxBaseSrcClass *klass = klass_of (src);
  gboolean ret = klass->event ? klass->event (src, event) : FALSE;
  // The pad function owns the event, while the event handler of the class borrows it, so the
  // reference is dropped here whatever the handler returned.
  tvx_event_unref (event);
  return ret;
}

/* Applies a seek with the stream lock held: computes the new segment, which
 * the next SEGMENT carries with the seek's seqnum. */
bool
apply_seek (TvxBaseSrc *src, TvxEvent *event) noexcept
{
  TvxBaseSrcPrivate *priv = priv_of (src);
  TvxBaseSrcClass *klass = klass_of (src);
  TvxSegment seeksegment;
  {
    std::scoped_lock guard (priv->lock);
    seeksegment = priv->segment;
  }
  bool ok = klass->prepare_seek_segment && klass->prepare_seek_segment (src, event, &seeksegment);
  if (ok && klass->do_seek)
    ok = klass->do_seek (src, &seeksegment);
  TvxSeekFlags flags;
  tvx_event_parse_seek (event, nullptr, nullptr, &flags, nullptr, nullptr, nullptr, nullptr);
  if (ok && (flags & TVX_SEEK_FLAG_ACCURATE))
    seeksegment.time = seeksegment.start;
  if (!ok)
    return false;
  std::scoped_lock guard (priv->lock);
  priv->segment = seeksegment;
  /* playback goes on from the start, or backwards from the stop */
  priv->segment.position = seeksegment.rate < 0 ? seeksegment.position : seeksegment.start;
  priv->segment_seqnum = tvx_event_get_seqnum (event);
  priv->need_segment = true;
  priv->discont = true;
  if (seeksegment.format == TVX_FORMAT_BYTES)
    priv->offset = seeksegment.start;
  return true;
}

/* Called with the stream lock held. The streaming task (again) runs while
 * the source streams in push mode. */
void
restart_task_locked (TvxBaseSrc *src) noexcept
{
  TvxBaseSrcPrivate *priv = priv_of (src);
  TvxPad *pad = priv->srcpad;
  bool active;
  {
    std::scoped_lock guard (priv->lock);
    active = priv->started && !priv->flushing;
  }
  if (active && tvx_pad_get_mode (pad) == TVX_PAD_MODE_PUSH)
    tvx_pad_start_task (pad, loop, src, nullptr);
}

/* A pending seek needs one more iteration of the loop. The task is started
 * under priv->lock: deactivation marks the source flushing under it before
 * it stops the task, so no task is started after that. */
void
resume_for_pending_seek (TvxBaseSrc *src) noexcept
{
  TvxBaseSrcPrivate *priv = priv_of (src);
  TvxPad *pad = priv->srcpad;
  std::scoped_lock guard (priv->lock);
  if (priv->pending_seek && priv->started && !priv->flushing && tvx_pad_get_mode (pad) == TVX_PAD_MODE_PUSH)
    tvx_pad_start_task (pad, loop, src, nullptr);
}

/* A seek: flushing ones push FLUSH_START and FLUSH_STOP with the seek's
 * seqnum; either kind makes the next SEGMENT carry that seqnum. */
bool
perform_seek (TvxBaseSrc *src, TvxEvent *event) noexcept
{
  TvxBaseSrcPrivate *priv = priv_of (src);
  TvxBaseSrcClass *klass = klass_of (src);
  if (!klass->is_seekable || !klass->is_seekable (src))
    return false;
  gdouble rate;
  TvxFormat format;
  TvxSeekFlags flags;
  TvxSeekType start_type, stop_type;
  gint64 start, stop;
  tvx_event_parse_seek (event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (format != segment_format (priv))
    return false;
  guint32 seqnum = tvx_event_get_seqnum (event);
  TvxPad *pad = priv->srcpad;

  if (!(flags & TVX_SEEK_FLAG_FLUSH)) {
    /* refused now if the segment cannot take it; applied on the stream */
    {
      TvxSegment check;
      {
        std::scoped_lock guard (priv->lock);
        check = priv->segment;
      }
      if (!klass->prepare_seek_segment || !klass->prepare_seek_segment (src, event, &check))
        return false;
    }
    {
      std::scoped_lock guard (priv->lock);
      priv->pending_seek = tvx::make_ref (event);
    }
    if (!TVX_PAD_STREAM_TRYLOCK (pad)) {
      /* the streaming thread runs, or waits downstream (a preroll in
       * PAUSED): it takes the seek at its next iteration */
      resume_for_pending_seek (src);
      return true;
    }
    tvx::RefPtr<TvxEvent> seek;
    {
      std::scoped_lock guard (priv->lock);
      seek = std::move (priv->pending_seek);
    }
    bool ok = !seek || apply_seek (src, seek.get ());
    /* the task restarts after a seek even after EOS */
    restart_task_locked (src);
    TVX_PAD_STREAM_UNLOCK (pad);
    return ok;
  }

  /* a seek the segment cannot take is refused before anything is flushed:
   * downstream keeps its segment and the stream goes on */
  {
    TvxSegment check;
    {
      std::scoped_lock guard (priv->lock);
      check = priv->segment;
    }
    if (!klass->prepare_seek_segment || !klass->prepare_seek_segment (src, event, &check))
      return false;
  }
  TvxEvent *fs = tvx_event_new_flush_start ();
  tvx_event_set_seqnum (fs, seqnum);
  tvx_pad_push_event (pad, fs);
  set_flushing (src, true);
  {
    /* The flush takes an EOS sent before it away: the stream may run again.
     * Nothing claims an EOS while flushing, so one sent from now on stays
     * pending and ends the stream that follows the seek. A non-flushing
     * seek not yet applied is overtaken by this one. */
    std::scoped_lock guard (priv->lock);
    priv->pending_eos = false;
    priv->eos_sent = false;
    priv->pending_seek.reset ();
  }
  /* the loop stops at its next check, or returns from an unlocked create */
  tvx_pad_pause_task (pad);
  TVX_PAD_STREAM_LOCK (pad);
  set_flushing (src, false);
  TvxEvent *fstop = tvx_event_new_flush_stop (TRUE);
  tvx_event_set_seqnum (fstop, seqnum);
  tvx_pad_push_event (pad, fstop);
  bool ok = apply_seek (src, event);
  if (!ok) {
    /* the subclass refused it after the flush: the old segment goes out
     * again, so that what follows the flush is in a segment */
    std::scoped_lock guard (priv->lock);
    priv->need_segment = true;
    priv->discont = true;
  }
  restart_task_locked (src);
  TVX_PAD_STREAM_UNLOCK (pad);
  return ok;
}

/* ---- element ---- */

TvxStateChangeReturn
change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  // The live flags change before the parent class runs on the way up and after it on the way down.
  // On READY to PAUSED the parent activates the pad, so live_running must be false before the task
  // can look at it.
  auto *src = TVX_BASE_SRC (element);
  TvxBaseSrcPrivate *priv = priv_of (src);
  bool no_preroll = false;
  switch (transition) {
  case TVX_STATE_CHANGE_READY_TO_PAUSED: {
    std::scoped_lock guard (priv->lock);
    no_preroll = priv->is_live;
    priv->live_running = false;
    break;
  }
  case TVX_STATE_CHANGE_PAUSED_TO_PLAYING: {
    std::scoped_lock guard (priv->lock);
    priv->live_running = true;
    priv->live_cond.notify_all ();
    break;
  }
  default:
    break;
  }
  TvxStateChangeReturn ret =
      TVX_ELEMENT_CLASS (tvx_base_src_parent_class)->change_state (element, transition);
  // A failure is returned as it is; the NO_PREROLL answer at the end must not hide it.
  if (ret == TVX_STATE_CHANGE_FAILURE)
    return ret;
  switch (transition) {
  case TVX_STATE_CHANGE_PLAYING_TO_PAUSED: {
    gpointer id = nullptr;
    {
      std::scoped_lock guard (priv->lock);
      no_preroll = priv->is_live;
      priv->live_running = false;
      if (priv->clock_id)
        id = tvx_clock_id_ref (priv->clock_id);
    }
    /* a live source waiting for its time must not push in PAUSED */
    if (id) {
      tvx_clock_id_unschedule (id);
      tvx_clock_id_unref (id);
    }
    break;
  }
  case TVX_STATE_CHANGE_PAUSED_TO_READY:
    // The parent has deactivated the pad by now and the task has ended, so stop cannot run while
    // create does.
    stop_streaming (src);
    break;
  default:
    break;
  }
  // A live source yields no data in PAUSED, so a sink behind it cannot preroll. This result tells
  // the pipeline not to wait for that.
  return no_preroll ? TVX_STATE_CHANGE_NO_PREROLL : ret;
}

gboolean
send_event (TvxElement *element, TvxEvent *event) noexcept
{
  auto *src = TVX_BASE_SRC (element);
  TvxBaseSrcPrivate *priv = priv_of (src);
  auto owned = tvx::take_ref (event);
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_SEEK: {
    /* the seek is applied while no state change of the source runs */
    tvx::RecLock state_guard (&element->state_lock);
    bool started;
    {
      std::scoped_lock guard (priv->lock);
      started = priv->started;
    }
    if (started)
      return perform_seek (src, event);
    /* before streaming starts: configure the segment the first SEGMENT carries */
    TvxBaseSrcClass *klass = klass_of (src);
    if (!klass->is_seekable)
      return FALSE;
    TvxSegment seg;
    {
      std::scoped_lock guard (priv->lock);
      seg = priv->segment;
    }
    if (!klass->prepare_seek_segment || !klass->prepare_seek_segment (src, event, &seg))
      return FALSE;
    std::scoped_lock guard (priv->lock);
    priv->segment = seg;
    priv->segment_seqnum = tvx_event_get_seqnum (event);
    return TRUE;
  }
  case TVX_EVENT_EOS: {
    /* The streaming thread pushes the EOS. This thread never takes the
     * stream lock: while a sink prerolls, the streaming thread holds it
     * blocked in the push. It only wakes the thread where it may wait for
     * data: a create blocked on its input (unlock; unlock_stop follows at
     * the next flush or start, as create is not called again before) or a
     * live source's clock wait. */
    gpointer id = nullptr;
    {
      std::scoped_lock guard (priv->lock);
      /* the first EOS stands */
      if (priv->pending_eos || priv->eos_sent)
        return TRUE;
      priv->pending_eos = true;
      if (priv->clock_id)
        id = tvx_clock_id_ref (priv->clock_id);
    }
    if (id) {
      tvx_clock_id_unschedule (id);
      tvx_clock_id_unref (id);
    }
    TvxBaseSrcClass *klass = klass_of (src);
    if (klass->unlock)
      klass->unlock (src);
    return TRUE;
  }
  default:
    break;
  }
  if (TVX_EVENT_IS_UPSTREAM (event)) {
    TvxBaseSrcClass *klass = klass_of (src);
    return klass->event ? klass->event (src, event) : FALSE;
  }
  return tvx_pad_push_event (priv->srcpad, owned.release ());
}

gboolean
element_query (TvxElement *element, TvxQuery *query) noexcept
{
  auto *src = TVX_BASE_SRC (element);
  TvxBaseSrcClass *klass = klass_of (src);
  return klass->query ? klass->query (src, query) : FALSE;
}

} // namespace

static void
tvx_base_src_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *src = TVX_BASE_SRC (object);
  TvxBaseSrcPrivate *priv = priv_of (src);
  switch (prop_id) {
  case PROP_BLOCKSIZE:
    tvx_base_src_set_blocksize (src, g_value_get_uint (value));
    break;
  case PROP_NUM_BUFFERS:
    tvx::set_setting (object, priv, &TvxBaseSrcPrivate::num_buffers, g_value_get_int (value), pspec);
    break;
  case PROP_TYPEFIND:
    tvx::set_setting (object, priv, &TvxBaseSrcPrivate::typefind, g_value_get_boolean (value), pspec);
    break;
  case PROP_DO_TIMESTAMP:
    tvx_base_src_set_do_timestamp (src, g_value_get_boolean (value));
    break;
  case PROP_IS_LIVE:
    tvx_base_src_set_live (src, g_value_get_boolean (value));
    break;
  case PROP_FORMAT:
    tvx_base_src_set_format (src, TvxFormat (g_value_get_enum (value)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

static void
tvx_base_src_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) noexcept
{
  TvxBaseSrcPrivate *priv = priv_of (TVX_BASE_SRC (object));
  std::scoped_lock guard (priv->lock);
  switch (prop_id) {
  case PROP_BLOCKSIZE:
    g_value_set_uint (value, priv->blocksize);
    break;
  case PROP_NUM_BUFFERS:
    g_value_set_int (value, priv->num_buffers);
    break;
  case PROP_TYPEFIND:
    g_value_set_boolean (value, priv->typefind);
    break;
  case PROP_DO_TIMESTAMP:
    g_value_set_boolean (value, priv->do_timestamp);
    break;
  case PROP_IS_LIVE:
    g_value_set_boolean (value, priv->is_live);
    break;
  case PROP_FORMAT:
    g_value_set_enum (value, priv->segment.format);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

static void
tvx_base_src_finalize (GObject *object) noexcept
{
  priv_of (TVX_BASE_SRC (object))->~TvxBaseSrcPrivate ();
  G_OBJECT_CLASS (tvx_base_src_parent_class)->finalize (object);
}

static void
tvx_base_src_init (TvxBaseSrc *src)
{
  // Builds the private struct in the memory GObject has set aside for it, so the default values of
  // its members apply from here on. This must come before anything else touches the struct.
  TvxBaseSrcPrivate *priv = new (priv_of (src)) TvxBaseSrcPrivate ();
  tvx_segment_init (&priv->segment, TVX_FORMAT_BYTES);
  TVX_OBJECT_FLAG_SET (src, TVX_ELEMENT_FLAG_SOURCE);
}

/* The pad comes from the subclass's template, so it is made once the
 * instance has its final class. */
static void
tvx_base_src_constructed (GObject *object) noexcept
{
  G_OBJECT_CLASS (tvx_base_src_parent_class)->constructed (object);
  auto *src = TVX_BASE_SRC (object);
  TvxBaseSrcPrivate *priv = priv_of (src);
  TvxPadTemplate *templ =
      tvx_element_class_get_pad_template (TVX_ELEMENT_GET_CLASS (src), "src");
  // Without a template srcpad stays null, and the functions that use the pad cannot work. A
  // subclass must therefore register a pad template named "src" in its class init.
  if (!templ) {
    g_warning ("%s: the subclass has no \"src\" pad template", G_OBJECT_TYPE_NAME (src));
    return;
  }
  TvxPad *pad = tvx_pad_new_from_template (templ, "src");
  // The callbacks are in place before the pad is added to the element, so nobody can reach the pad
  // while it lacks them.
  tvx_pad_set_activatemode_function_full (pad, activate_mode, nullptr, nullptr);
  tvx_pad_set_getrange_function_full (pad, src_getrange, nullptr, nullptr);
  tvx_pad_set_query_function_full (pad, src_query, nullptr, nullptr);
  tvx_pad_set_event_function_full (pad, src_event, nullptr, nullptr);
  priv->srcpad = pad;
  tvx_element_add_pad (TVX_ELEMENT (src), pad);
}

static void
tvx_base_src_class_init (TvxBaseSrcClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = tvx_base_src_set_property;
  gobject_class->get_property = tvx_base_src_get_property;
  gobject_class->finalize = tvx_base_src_finalize;
  gobject_class->constructed = tvx_base_src_constructed;

  // With explicit notify, setting a property does not notify by itself. The setters do it, and
  // just when the value has changed.
  auto flags = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
  props[PROP_BLOCKSIZE] = g_param_spec_uint ("blocksize", "Block size", "Bytes to read per buffer",
                                             1, G_MAXUINT, 4096, flags);
  props[PROP_NUM_BUFFERS] = g_param_spec_int ("num-buffers", "Number of buffers",
                                              "Buffers to push before EOS (-1: unlimited)", -1,
                                              G_MAXINT, -1, flags);
  props[PROP_TYPEFIND] = g_param_spec_boolean ("typefind", "Typefind",
                                               "Find the type of the data before pushing", FALSE, flags);
  props[PROP_DO_TIMESTAMP] = g_param_spec_boolean ("do-timestamp", "Do timestamp",
                                                   "Stamp buffers with the running time", FALSE, flags);
  props[PROP_IS_LIVE] = g_param_spec_boolean ("is-live", "Is live",
                                              "Produce data only in PLAYING", FALSE, flags);
  props[PROP_FORMAT] = g_param_spec_enum ("format", "Format", "The format of the segment",
                                          TVX_TYPE_FORMAT, TVX_FORMAT_BYTES, flags);
  g_object_class_install_properties (gobject_class, N_PROPS, props);

  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  element_class->change_state = change_state;
  element_class->send_event = send_event;
  element_class->query = element_query;

  // These are the defaults a subclass may override. Vfuncs not listed here, such as start, stop,
  // unlock, fill and get_times, are optional, and their callers test for null first.
  klass->get_caps = default_get_caps;
  klass->negotiate = default_negotiate;
  klass->fixate = default_fixate;
  klass->prepare_seek_segment = default_prepare_seek_segment;
  klass->do_seek = default_do_seek;
  klass->is_seekable = default_is_seekable;
  klass->query = default_query;
  klass->event = default_event;
  klass->create = default_create;
  klass->alloc = default_alloc;
}

/**
 * tvx_base_src_get_pad:
 * Returns: (transfer none)
 */
TvxPad *
tvx_base_src_get_pad (TvxBaseSrc *src) noexcept
{
  g_return_val_if_fail (TVX_IS_BASE_SRC (src), nullptr);
  return priv_of (src)->srcpad;
}

#define TVX_SRC_ACCESSORS(setter, getter, Type, field, prop, neutral)                     \
  TVX_DEFINE_SETTING_ACCESSORS (setter, getter, TvxBaseSrc, TVX_IS_BASE_SRC, TvxBaseSrcPrivate, Type, \
                                field, props[prop], neutral)

TVX_SRC_ACCESSORS (tvx_base_src_set_live, tvx_base_src_is_live, gboolean, is_live, PROP_IS_LIVE, FALSE)

void
tvx_base_src_set_format (TvxBaseSrc *src, TvxFormat format) noexcept
{
  g_return_if_fail (TVX_IS_BASE_SRC (src));
  TvxBaseSrcPrivate *priv = priv_of (src);
  bool changed;
  {
    std::scoped_lock guard (priv->lock);
    // A new format makes the old values of the segment meaningless, so the whole segment is reset,
    // including a duration set earlier. Setting the format it already has keeps everything.
    changed = priv->segment.format != format;
    if (changed)
      tvx_segment_init (&priv->segment, format);
  }
  if (changed)
    g_object_notify_by_pspec (G_OBJECT (src), props[PROP_FORMAT]);
}

TVX_SRC_ACCESSORS (tvx_base_src_set_do_timestamp, tvx_base_src_get_do_timestamp, gboolean, do_timestamp,
                   PROP_DO_TIMESTAMP, FALSE)

TVX_SRC_ACCESSORS (tvx_base_src_set_blocksize, tvx_base_src_get_blocksize, guint, blocksize, PROP_BLOCKSIZE, 0)

void
tvx_base_src_start_complete (TvxBaseSrc *src, TvxFlowReturn ret) noexcept
{
  g_return_if_fail (TVX_IS_BASE_SRC (src));
  TvxBaseSrcPrivate *priv = priv_of (src);
  std::scoped_lock guard (priv->lock);
  priv->start_result = ret;
  if (ret != TVX_FLOW_OK)
    priv->started = false;
}

TvxFlowReturn
tvx_base_src_wait_playing (TvxBaseSrc *src) noexcept
{
  g_return_val_if_fail (TVX_IS_BASE_SRC (src), TVX_FLOW_ERROR);
  TvxBaseSrcPrivate *priv = priv_of (src);
  std::unique_lock guard (priv->lock);
  // The predicate is checked again after each wakeup, which covers spurious ones. Flushing ends
  // the wait in any state and is reported in preference to PLAYING; a source that is not live
  // passes straight through.
  priv->live_cond.wait (guard, [priv] { return priv->flushing || !priv->is_live || priv->live_running; });
  return priv->flushing ? TVX_FLOW_FLUSHING : TVX_FLOW_OK;
}

gboolean
tvx_base_src_new_segment (TvxBaseSrc *src, const TvxSegment *segment) noexcept
{
  g_return_val_if_fail (TVX_IS_BASE_SRC (src), FALSE);
  g_return_val_if_fail (segment != nullptr, FALSE);
  TvxBaseSrcPrivate *priv = priv_of (src);
  std::scoped_lock guard (priv->lock);
  // The format is fixed by tvx_base_src_set_format; a segment in another one is refused and the
  // current one stays.
  if (segment->format != priv->segment.format)
    return FALSE;
  priv->segment = *segment;
  // The fresh seqnum separates this segment from the one before it, and the EOS that ends it will
  // carry the same number. The SEGMENT itself goes out from the next loop iteration, ahead of its
  // buffer.
  priv->segment_seqnum = tvx_util_seqnum_next ();
  priv->need_segment = true;
  priv->discont = true;
  return TRUE;
}

gboolean
tvx_base_src_set_caps (TvxBaseSrc *src, TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_BASE_SRC (src), FALSE);
  g_return_val_if_fail (caps != nullptr, FALSE);
  TvxBaseSrcPrivate *priv = priv_of (src);
  TvxBaseSrcClass *klass = klass_of (src);
  bool caps_set;
  {
    std::scoped_lock guard (priv->lock);
    caps_set = priv->caps_set;
  }
  tvx::RefPtr<TvxCaps> current (tvx_pad_get_current_caps (priv->srcpad));
  // Equal caps are skipped when the subclass has already taken them in this run, so a
  // renegotiation with the same outcome does not reconfigure it.
  bool same = current && tvx_caps_is_equal (current.get (), caps);
  if (same && caps_set)
    return TRUE;
  // The subclass is asked before anything is sent, so downstream does not see caps that the source
  // cannot produce.
  if (klass->set_caps && !klass->set_caps (src, caps))
    return FALSE;
  {
    std::scoped_lock guard (priv->lock);
    priv->caps_set = true;
  }
  /* the pad still holds equal caps from the last run and sends them again
   * on its own before the next item */
  if (same)
    return TRUE;
  return tvx_pad_push_event (priv->srcpad, tvx_event_new_caps (caps));
}

gboolean
tvx_base_src_negotiate (TvxBaseSrc *src) noexcept
{
  g_return_val_if_fail (TVX_IS_BASE_SRC (src), FALSE);
  TvxBaseSrcClass *klass = klass_of (src);
  // Lets a subclass renegotiate from its own code. If a subclass has cleared the vfunc, this falls
  // back to the default, whereas push_pending_events then skips negotiation.
  return klass->negotiate ? klass->negotiate (src) : default_negotiate (src);
}

void
tvx_base_src_set_duration (TvxBaseSrc *src, gint64 duration) noexcept
{
  g_return_if_fail (TVX_IS_BASE_SRC (src));
  TvxBaseSrcPrivate *priv = priv_of (src);
  bool changed;
  {
    std::scoped_lock guard (priv->lock);
    // The duration is stored unsigned, so -1 becomes the all-ones value that stands for unknown,
    // the same as TVX_CLOCK_TIME_NONE.
    changed = priv->segment.duration != guint64 (duration);
    priv->segment.duration = guint64 (duration);
  }
  // Posted after the lock is released, since a handler may query the duration at once and that
  // query takes the lock.
  if (changed)
    tvx_element_post_message (TVX_ELEMENT (src), tvx_message_new_duration_changed (TVX_OBJECT (src)));
}

void
tvx_base_src_get_segment (TvxBaseSrc *src, TvxSegment *segment) noexcept
{
  g_return_if_fail (TVX_IS_BASE_SRC (src));
  g_return_if_fail (segment != nullptr);
  TvxBaseSrcPrivate *priv = priv_of (src);
  // The copy is made under the lock, so the caller gets a consistent segment and not one half
  // replaced by a seek.
  std::scoped_lock guard (priv->lock);
  *segment = priv->segment;
}
