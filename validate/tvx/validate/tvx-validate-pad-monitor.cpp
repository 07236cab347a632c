/* The pad monitor: takes over a pad's chain, event, query, activate-mode and
 * get-range functions, probes what leaves a source pad, and checks buffers,
 * flow returns, timestamps, the pulling thread and the buffer frequency. It
 * also ties a report filed here to the same report filed upstream.
 *
 * Lock order: the parent element monitor's lock, then this monitor's own
 * lock, then (one at a time) the own lock of another pad monitor of the same
 * element, a sink pad's before a source pad's. No lock of this library is held while a pad's previous function
 * or an override runs; the pipeline monitor's lock is taken with no pad
 * monitor lock held. */
#include "tvx-validate-pad-monitor-private.hh"

#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-ghost-pad.h>
#include <tvx/tvx-info.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-utils.h>
#include <tvx/validate/media-descriptor.h>
#include <tvx/validate/tvx-validate-override.h>
#include <tvx/validate/tvx-validate-utils.h>
#include <tvx/validate/validate.h>

#include <atomic>
#include <cstdarg>

namespace tvx::validate {
TvxDebugCategory *pad_monitor_debug = nullptr;
}

#define TVX_CAT_DEFAULT tvx::validate::pad_monitor_debug

using tvx::validate::ElementKind;
using tvx::validate::LinkWalk;

static void tvx_validate_pad_monitor_reporter_init (TvxValidateReporterInterface *iface);

/* The pins of the streaming path. The chain wrapper and the probe find the
 * monitor without a lookup and hold no reference per buffer: the chain
 * wrapper reads it as the pad's watcher, and the probe has it as its data;
 * each of the two holds one pin from its installation until the framework
 * releases it, once no call can read it any more (the pad is idle).
 * Dispose, once it took the monitor off the pad, keeps the object alive
 * with one reference while pins remain, and the last pin drops that
 * reference, so a wrapper never runs on freed memory. A wrapper that finds
 * the monitor disposed checks nothing more. */
struct TvxValidatePadMonitorPrivate {
  std::atomic<guint> pins{ 0 }; /* count, plus disposed_bit once disposed */
  /* the parent monitor when it is an element monitor, found once at setup:
   * the parent is fixed at construction, so the streaming path reads the
   * element's kind through this field without a type test per buffer */
  TvxValidateElementMonitor *element_parent = nullptr;
};

G_DEFINE_TYPE_WITH_CODE (TvxValidatePadMonitor, tvx_validate_pad_monitor, TVX_TYPE_VALIDATE_MONITOR,
                         G_ADD_PRIVATE (TvxValidatePadMonitor)
                         G_IMPLEMENT_INTERFACE (TVX_TYPE_VALIDATE_REPORTER, tvx_validate_pad_monitor_reporter_init))

namespace {

constexpr guint disposed_bit = 1u << 31;

TvxValidatePadMonitorPrivate *
priv_of (TvxValidatePadMonitor *m) noexcept
{
  return static_cast<TvxValidatePadMonitorPrivate *> (tvx_validate_pad_monitor_get_instance_private (m));
}

void
unpin (TvxValidatePadMonitor *m) noexcept
{
  /* the last pin of a disposed monitor drops the reference dispose kept */
  if (priv_of (m)->pins.fetch_sub (1, std::memory_order_acq_rel) == (disposed_bit | 1))
    g_object_unref (m);
}

void
unpin_cb (gpointer data) noexcept
{
  unpin (TVX_VALIDATE_PAD_MONITOR_CAST (data));
}

/* Read with the own lock held: dispose sets the bit before it frees the
 * state under that lock. */
bool
is_disposed (TvxValidatePadMonitor *m) noexcept
{
  return priv_of (m)->pins.load (std::memory_order_acquire) & disposed_bit;
}

} // namespace

bool
tvx::validate::pad_monitor_is_disposed (TvxValidatePadMonitor *m) noexcept
{
  return is_disposed (m);
}

namespace {

constexpr TvxClockTime audio_range_tolerance = 100 * TVX_MSECOND;
constexpr TvxClockTime frequency_interval = TVX_SECOND;
constexpr const char *pending_fields_name = "pending-fields";

TvxFlowReturn chain_cb (TvxPad *pad, TvxObject *parent, TvxBuffer *buffer) noexcept;
TvxFlowReturn get_range_cb (TvxPad *pad, TvxObject *parent, guint64 offset, guint length,
                            TvxBuffer **buffer) noexcept;
gboolean activate_mode_cb (TvxPad *pad, TvxObject *parent, TvxPadMode mode, gboolean active) noexcept;
TvxPadProbeReturn probe_cb (TvxPad *pad, TvxPadProbeInfo *info, gpointer user_data) noexcept;

gpointer
dup_pad_monitor (gpointer data, gpointer) noexcept
{
  return data && TVX_IS_VALIDATE_PAD_MONITOR (data) ? g_object_ref (data) : nullptr;
}

} // namespace

/* ---- shared helpers ---- */

namespace tvx::validate {

RefPtr<TvxValidatePadMonitor>
pad_monitor_of (TvxPad *pad) noexcept
{
  if (!pad)
    return nullptr;
  return RefPtr<TvxValidatePadMonitor> (static_cast<TvxValidatePadMonitor *> (
      g_object_dup_qdata (G_OBJECT (pad), validate_monitor_key (), dup_pad_monitor, nullptr)));
}

void
pad_monitor_report (TvxValidatePadMonitor *monitor, const char *issue, const char *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  tvx_validate_report_valist (TVX_VALIDATE_REPORTER (monitor), g_quark_from_static_string (issue), format, args);
  va_end (args);
}

bool
pad_monitor_element_is (TvxValidatePadMonitor *monitor, ElementKind kind) noexcept
{
  TvxValidateElementMonitor *parent = pad_monitor_parent (monitor);
  if (!parent)
    return false;
  switch (kind) {
  case ElementKind::DECODER:
    return TVX_VALIDATE_ELEMENT_MONITOR_ELEMENT_IS_DECODER (parent);
  case ElementKind::ENCODER:
    return TVX_VALIDATE_ELEMENT_MONITOR_ELEMENT_IS_ENCODER (parent);
  case ElementKind::DEMUXER:
    return TVX_VALIDATE_ELEMENT_MONITOR_ELEMENT_IS_DEMUXER (parent);
  case ElementKind::CONVERTER:
    return TVX_VALIDATE_ELEMENT_MONITOR_ELEMENT_IS_CONVERTER (parent);
  case ElementKind::SINK:
    return TVX_VALIDATE_ELEMENT_MONITOR_ELEMENT_IS_SINK (parent);
  }
  return false;
}

void
pad_monitor_lock_both (TvxValidatePadMonitor *monitor) noexcept
{
  if (TvxValidateElementMonitor *parent = pad_monitor_parent (monitor))
    TVX_VALIDATE_MONITOR_LOCK (parent);
  else
    TVX_WARNING_OBJECT (monitor, "No parent found, can't lock");
  TVX_VALIDATE_MONITOR_LOCK (monitor);
}

void
pad_monitor_unlock_both (TvxValidatePadMonitor *monitor) noexcept
{
  TVX_VALIDATE_MONITOR_UNLOCK (monitor);
  if (TvxValidateElementMonitor *parent = pad_monitor_parent (monitor))
    TVX_VALIDATE_MONITOR_UNLOCK (parent);
  else
    TVX_WARNING_OBJECT (monitor, "No parent found, can't unlock");
}

TvxValidateElementMonitor *
pad_monitor_parent (TvxValidatePadMonitor *monitor) noexcept
{
  return priv_of (monitor)->element_parent;
}

TvxPad *
pad_monitor_get_pad (TvxValidatePadMonitor *monitor) noexcept
{
  GObject *target = tvx_validate_monitor_get_target (TVX_VALIDATE_MONITOR (monitor));
  if (target && !TVX_IS_PAD (target)) {
    g_object_unref (target);
    return nullptr;
  }
  return TVX_PAD_CAST (target);
}

std::string
pad_monitor_pad_name (TvxPad *pad) noexcept
{
  TvxObject *parent = tvx_object_get_parent (TVX_OBJECT (pad));
  std::string name = parent ? (TVX_OBJECT_NAME (parent) ? TVX_OBJECT_NAME (parent) : "(NULL)") : "''";
  if (parent)
    tvx_object_unref (parent);
  name += ':';
  name += TVX_OBJECT_NAME (pad) ? TVX_OBJECT_NAME (pad) : "(NULL)";
  return name;
}

int
pad_monitor_internal_links_snapshot (TvxPad *pad, TvxPad **out, int max) noexcept
{
  RefPtr<TvxObject> parent;
  {
    ObjectLock guard (TVX_OBJECT (pad));
    if (pad->iterintlinkfunc != tvx_pad_iterate_internal_links_default)
      return -1;
    parent = make_ref (TVX_OBJECT_PARENT (pad));
  }
  if (!parent || !TVX_IS_ELEMENT (parent.get ()))
    return -1;
  TvxElement *element = TVX_ELEMENT_CAST (parent.get ());
  ObjectLock guard (TVX_OBJECT (element));
  GList *others = TVX_PAD_IS_SRC (pad) ? element->sinkpads : element->srcpads;
  int n = 0;
  for (GList *l = others; l; l = l->next) {
    if (n == max)
      return -1;
    out[n++] = static_cast<TvxPad *> (l->data);
  }
  for (int i = 0; i < n; i++)
    tvx_object_ref (out[i]);
  return n;
}

/* The pad that really carries the data flowing into `pad` from upstream,
 * seen through ghost and proxy pads: a ghost source pad stands for its
 * target, the internal pad of a sink ghost pad for that ghost pad's peer,
 * and a sink-side proxy (a ghost sink pad or the internal pad of a ghost
 * source pad) for its peer. */
TvxPad *
pad_monitor_actual_pad (TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), nullptr);
  RefPtr<TvxPad> cur = make_ref (pad);
  /* proxy chains are short; the bound keeps a looped link from hanging */
  for (int hops = 0; cur && TVX_IS_PROXY_PAD (cur.get ()) && hops < 64; hops++) {
    TvxPad *p = cur.get ();
    if (TVX_PAD_IS_SRC (p)) {
      if (TVX_IS_GHOST_PAD (p)) {
        cur.reset (tvx_ghost_pad_get_target (TVX_GHOST_PAD (p)));
      } else {
        RefPtr<TvxPad> ghost (TVX_PAD_CAST (tvx_proxy_pad_get_internal (TVX_PROXY_PAD (p))));
        cur.reset (ghost ? tvx_pad_get_peer (ghost.get ()) : nullptr);
      }
    } else {
      cur.reset (tvx_pad_get_peer (p));
    }
  }
  if (cur && TVX_IS_PROXY_PAD (cur.get ()))
    return nullptr;
  return cur.release ();
}

void
serialized_event_data_free (gpointer data) noexcept
{
  auto *entry = static_cast<SerializedEventData *> (data);
  if (!entry)
    return;
  tvx_event_unref (entry->event);
  g_free (entry);
}

void
pad_monitor_flush (TvxValidatePadMonitor *m) noexcept
{
  if (m->last_caps) {
    tvx_caps_unref (m->last_caps);
    m->last_caps = nullptr;
  }
  m->caps_is_audio = m->caps_is_video = m->caps_is_raw = FALSE;
  m->first_buffer = TRUE;
  m->has_segment = FALSE;
  g_atomic_int_set (&m->is_eos, FALSE);
  m->pending_buffer_discont = TRUE;
  if (m->expected_segment) {
    tvx_event_unref (m->expected_segment);
    m->expected_segment = nullptr;
  }
  if (m->serialized_events && m->serialized_events->len)
    g_ptr_array_remove_range (m->serialized_events, 0, m->serialized_events->len);
  g_list_free_full (m->expired_events, reinterpret_cast<GDestroyNotify> (tvx_event_unref));
  m->expired_events = nullptr;
  tvx_segment_init (&m->segment, TVX_FORMAT_BYTES);
  m->current_timestamp = m->current_duration = TVX_CLOCK_TIME_NONE;
  m->timestamp_range_start = m->timestamp_range_end = TVX_CLOCK_TIME_NONE;
}

void
pad_monitor_reset (TvxValidatePadMonitor *m) noexcept
{
  pad_monitor_flush (m);
  m->pending_flush_stop = FALSE;
  m->pending_newsegment_seqnum = 0;
  m->pending_eos_seqnum = 0;
  if (m->pending_setcaps_fields)
    tvx_structure_free (m->pending_setcaps_fields);
  m->pending_setcaps_fields = tvx_structure_new_empty (pending_fields_name);
  g_list_free_full (m->seeks, g_free);
  m->seeks = nullptr;
  m->current_seek = nullptr;
  tvx_segment_init (&m->segment, TVX_FORMAT_BYTES);
  m->min_buf_freq = 0;
  m->buffers_pushed = m->last_buffers_pushed = 0;
  m->min_buf_freq_interval_ts = m->min_buf_freq_first_buffer_ts = m->min_buf_freq_start = TVX_CLOCK_TIME_NONE;
}

void
pad_monitor_post_segment (SegmentPost &post) noexcept
{
  if (!post.element)
    return;
  TvxStructure *s = tvx_structure_new ("validate-segment", "segment", TVX_TYPE_SEGMENT, &post.segment, nullptr);
  TvxMessage *msg = tvx_message_new_application (TVX_OBJECT (post.element.get ()), s);
  tvx_message_set_seqnum (msg, post.seqnum);
  tvx_element_post_message (post.element.get (), msg);
  post.element.reset ();
}

std::string
pad_monitor_event_text (TvxEvent *event) noexcept
{
  if (const TvxStructure *s = tvx_event_get_structure (event)) {
    CharPtr text (tvx_structure_to_string (s));
    return to_string (text.get ());
  }
  return tvx_event_type_get_name (TVX_EVENT_TYPE (event));
}

} // namespace tvx::validate

using namespace tvx::validate;

/* ---- frames against the media descriptor ---- */

namespace {

/* Whether buffers entering this pad are compared with the descriptor's
 * frames; the decision is taken again when forced or before the first
 * buffer. Own lock held. */
gboolean
should_check_buffers (TvxValidatePadMonitor *m, gboolean force) noexcept
{
  if (!force && !m->first_buffer)
    return m->check_buffers;
  m->check_buffers = FALSE;
  TvxValidateMonitor *base = TVX_VALIDATE_MONITOR (m);
  if (m->segment.rate != 1.0)
    return FALSE;
  if (!pad_monitor_element_is (m, ElementKind::DECODER))
    return FALSE;
  tvx::RefPtr<TvxPad> pad (pad_monitor_get_pad (m));
  if (!pad || !TVX_PAD_IS_SINK (pad.get ()))
    return FALSE;
  if (!m->caps_is_video || !base->media_descriptor)
    return FALSE;
  if (!tvx_validate_media_descriptor_detects_frames (base->media_descriptor))
    return FALSE;
  if (!m->all_bufs
      && !tvx_validate_media_descriptor_get_buffers (base->media_descriptor, pad.get (), nullptr, &m->all_bufs))
    return FALSE;
  m->check_buffers = TRUE;
  if (!m->current_buf)
    m->current_buf = m->all_bufs;
  TVX_DEBUG_OBJECT (m, "comparing buffers with %u described frames", g_list_length (m->all_bufs));
  return TRUE;
}

void
compare_frame (TvxValidatePadMonitor *m, TvxBuffer *buffer) noexcept
{
  if (!m->current_buf) {
    TVX_INFO_OBJECT (m, "No current buffer one pad, Why?");
    return;
  }
  auto *expected = static_cast<TvxBuffer *> (m->current_buf->data);
  if (TVX_BUFFER_PTS_IS_VALID (expected) && TVX_BUFFER_PTS_IS_VALID (buffer)
      && TVX_BUFFER_PTS (expected) != TVX_BUFFER_PTS (buffer))
    pad_monitor_report (m, "buffer::not-expected-one",
                        "buffer %" TVX_PTR_FORMAT " PTS %" TVX_TIME_FORMAT " different than expected: %" TVX_TIME_FORMAT,
                        buffer, TVX_TIME_ARGS (TVX_BUFFER_PTS (buffer)), TVX_TIME_ARGS (TVX_BUFFER_PTS (expected)));
  if (TVX_BUFFER_DTS (expected) != TVX_BUFFER_DTS (buffer))
    pad_monitor_report (m, "buffer::not-expected-one",
                        "buffer %" TVX_PTR_FORMAT " DTS %" TVX_TIME_FORMAT " different than expected: %" TVX_TIME_FORMAT,
                        buffer, TVX_TIME_ARGS (TVX_BUFFER_DTS (buffer)), TVX_TIME_ARGS (TVX_BUFFER_DTS (expected)));
  if (TVX_BUFFER_DURATION (expected) != TVX_BUFFER_DURATION (buffer))
    pad_monitor_report (m, "buffer::not-expected-one",
                        "buffer %" TVX_PTR_FORMAT " DURATION %" TVX_TIME_FORMAT
                        " different than expected: %" TVX_TIME_FORMAT,
                        buffer, TVX_TIME_ARGS (TVX_BUFFER_DURATION (buffer)),
                        TVX_TIME_ARGS (TVX_BUFFER_DURATION (expected)));
  const bool delta = TVX_BUFFER_FLAG_IS_SET (buffer, TVX_BUFFER_FLAG_DELTA_UNIT);
  const bool expected_delta = TVX_BUFFER_FLAG_IS_SET (expected, TVX_BUFFER_FLAG_DELTA_UNIT);
  if (delta != expected_delta)
    pad_monitor_report (m, "buffer::not-expected-one", "buffer %" TVX_PTR_FORMAT "  Delta unit is set to %s but expected %s",
                        buffer, delta ? "True" : "False", expected_delta ? "True" : "False");

  /* A buffer or frame that cannot be read is not compared by checksum: the
   * comparison would say nothing about the data. */
  TvxMapInfo info = TVX_MAP_INFO_INIT;
  TvxMapInfo expected_info = TVX_MAP_INFO_INIT;
  if (tvx_buffer_map (buffer, &info, TVX_MAP_READ)) {
    if (tvx_buffer_map (expected, &expected_info, TVX_MAP_READ)) {
      tvx::CharPtr sum (g_compute_checksum_for_data (G_CHECKSUM_MD5, info.data, info.size));
      /* the frame holds its checksum as text, zero-terminated within its bytes */
      std::string want (reinterpret_cast<const char *> (expected_info.data),
                        strnlen (reinterpret_cast<const char *> (expected_info.data), expected_info.size));
      if (want != sum.get ())
        pad_monitor_report (m, "buffer::not-expected-one",
                            "buffer %" TVX_PTR_FORMAT " checksum %s different from expected: %s", buffer, sum.get (),
                            want.c_str ());
      tvx_buffer_unmap (expected, &expected_info);
    } else {
      TVX_WARNING_OBJECT (m, "Could not map the expected frame, checksum not compared");
    }
    tvx_buffer_unmap (buffer, &info);
  } else {
    TVX_WARNING_OBJECT (m, "Could not map buffer, checksum not compared");
  }
  m->current_buf = m->current_buf->next;
}

} // namespace

void
tvx::validate::pad_monitor_position_frames (TvxValidatePadMonitor *m) noexcept
{
  if (!should_check_buffers (m, TRUE))
    return;
  const guint64 start = m->segment.start;
  bool passed = false;
  GList *stop_at = nullptr;
  for (GList *l = g_list_last (m->all_bufs); l; l = l->prev) {
    auto *frame = static_cast<TvxBuffer *> (l->data);
    TvxClockTime t = TVX_BUFFER_DTS_OR_PTS (frame);
    if (!TVX_CLOCK_TIME_IS_VALID (t))
      continue;
    if (t <= start)
      passed = true;
    if (!passed)
      continue;
    if (!TVX_BUFFER_FLAG_IS_SET (frame, TVX_BUFFER_FLAG_DELTA_UNIT)) {
      stop_at = l;
      break;
    }
  }
  m->current_buf = stop_at ? stop_at : m->all_bufs;
}

/* ---- buffer checks ---- */

namespace {

/* A buffer met while the pad is flushing is refused by the pad and goes
 * nowhere. It can still reach the wrapper or the probe: a deactivation
 * resets the monitor before the streaming thread has left the pad, and a
 * source pad's push is not under its own stream lock. Such a buffer is not
 * checked against the state that the reset just cleared. Read with the
 * monitor's own lock held, so a reset cannot slip in between: the pad is
 * marked flushing before its deactivation resets the monitor under that
 * lock. The flag itself is read atomically, without the pad's lock. */
bool
pad_is_flushing (TvxPad *pad) noexcept
{
  return TVX_PAD_IS_FLUSHING (pad);
}

/* Own lock held. */
void
check_discont (TvxValidatePadMonitor *m, TvxBuffer *buffer) noexcept
{
  if (!m->pending_buffer_discont)
    return;
  if (!TVX_BUFFER_IS_DISCONT (buffer))
    pad_monitor_report (m, "buffer::missing-discont", "Buffer is missing a DISCONT flag");
  m->pending_buffer_discont = FALSE;
}

/* First-buffer check, timestamp tracking and after-EOS check; own lock held. */
void
check_buffer_common (TvxValidatePadMonitor *m, TvxPad *pad, TvxBuffer *buffer) noexcept
{
  if (m->first_buffer) {
    m->first_buffer = FALSE;
    if (!m->has_segment && TVX_PAD_MODE (pad) == TVX_PAD_MODE_PUSH)
      pad_monitor_report (m, "buffer::before-segment", "Received buffer before Segment event");
  }
  const TvxClockTime pts = TVX_BUFFER_PTS (buffer);
  const TvxClockTime duration = TVX_BUFFER_DURATION (buffer);
  m->current_timestamp = pts;
  m->current_duration = duration;
  if (TVX_CLOCK_TIME_IS_VALID (pts)) {
    if (!TVX_CLOCK_TIME_IS_VALID (m->timestamp_range_start) || m->timestamp_range_start > pts)
      m->timestamp_range_start = pts;
    if (TVX_CLOCK_TIME_IS_VALID (duration)) {
      const TvxClockTime end = pts + duration;
      if (!TVX_CLOCK_TIME_IS_VALID (m->timestamp_range_end) || m->timestamp_range_end < end)
        m->timestamp_range_end = end;
    }
  }
  if (g_atomic_int_get (&m->is_eos))
    pad_monitor_report (m, "buffer::after-eos", "Received buffer %" TVX_PTR_FORMAT " after EOS", buffer);
}

/* Whether ts lies within what the pad received, give or take tolerance. */
bool
timestamp_in_received_range (TvxValidatePadMonitor *m, TvxClockTime ts, TvxClockTime tolerance) noexcept
{
  if (!TVX_CLOCK_TIME_IS_VALID (m->timestamp_range_start) || !TVX_CLOCK_TIME_IS_VALID (m->timestamp_range_end))
    return true;
  const bool after_start = m->timestamp_range_start < tolerance || ts >= m->timestamp_range_start - tolerance;
  const bool before_end = ts < tolerance || ts - tolerance <= m->timestamp_range_end;
  return after_start && before_end;
}

/* Source pads of decoders and encoders: the buffer's interval must lie
 * within what one of the element's sink pads received. Both locks held on
 * entry and on return; the own lock is left while the sink pads' monitors
 * are read, because the sink side takes its own lock before this one's
 * (handing over events) and two pads must not wait for each other in
 * opposite orders. */
void
check_received_range (TvxValidatePadMonitor *m, TvxPad *pad, TvxBuffer *buffer, TvxClockTime tolerance) noexcept
{
  if (!TVX_BUFFER_PTS_IS_VALID (buffer) || !TVX_BUFFER_DURATION_IS_VALID (buffer))
    return;
  const TvxClockTime ts = TVX_BUFFER_PTS (buffer);
  const TvxClockTime ts_end = ts + TVX_BUFFER_DURATION (buffer);
  bool seen = false, found = false;
  TVX_VALIDATE_MONITOR_UNLOCK (m);
  bool has_iterator = pad_monitor_walk_internal_links (
      pad,
      [&] (TvxPad *other) {
        tvx::RefPtr<TvxValidatePadMonitor> om = pad_monitor_of (other);
        if (!om)
          return LinkWalk::NEXT;
        TVX_VALIDATE_MONITOR_LOCK (om.get ());
        const bool in_range = timestamp_in_received_range (om.get (), ts, tolerance)
                              && timestamp_in_received_range (om.get (), ts_end, tolerance);
        TVX_VALIDATE_MONITOR_UNLOCK (om.get ());
        seen = true;
        if (in_range) {
          found = true;
          return LinkWalk::STOP;
        }
        return LinkWalk::NEXT;
      },
      [&] { seen = found = false; });
  TVX_VALIDATE_MONITOR_LOCK (m);
  if (!has_iterator) {
    TVX_WARNING_OBJECT (pad, "No iterator available");
    return;
  }
  if (seen && !found)
    pad_monitor_report (m, "buffer::timestamp-out-of-received-range",
                        "Timestamp %" TVX_TIME_FORMAT " - %" TVX_TIME_FORMAT " is out of range of received input",
                        TVX_TIME_ARGS (ts), TVX_TIME_ARGS (ts_end));
}

/* Serialized events expected before ts that have not left the pad. Own lock held. */
void
check_late_serialized_events (TvxValidatePadMonitor *m, TvxPad *pad, TvxClockTime ts) noexcept
{
  guint late = 0;
  for (; late < m->serialized_events->len; late++) {
    auto *entry = static_cast<SerializedEventData *> (g_ptr_array_index (m->serialized_events, late));
    if (!TVX_CLOCK_TIME_IS_VALID (entry->timestamp) || entry->timestamp >= ts)
      break;
    std::string text = pad_monitor_event_text (entry->event);
    std::string name = pad_monitor_pad_name (pad);
    pad_monitor_report (m, "event::serialized-event-wasnt-pushed-in-time",
                        "Serialized event %s wasn't pushed before expected timestamp %" TVX_TIME_FORMAT " on pad %s",
                        text.c_str (), TVX_TIME_ARGS (entry->timestamp), name.c_str ());
  }
  if (late)
    g_ptr_array_remove_range (m->serialized_events, 0, late);
}

/* Source pads of decoders: nothing wholly outside the segment. Own lock held. */
void
check_out_of_segment (TvxValidatePadMonitor *m, TvxBuffer *buffer) noexcept
{
  if (!TVX_BUFFER_PTS_IS_VALID (buffer) || !TVX_BUFFER_DURATION_IS_VALID (buffer))
    return;
  const TvxClockTime pts = TVX_BUFFER_PTS (buffer);
  const TvxClockTime duration = TVX_BUFFER_DURATION (buffer);
  if (!tvx_segment_clip (&m->segment, m->segment.format, pts, pts + duration, nullptr, nullptr)
      || (m->caps_is_raw && pts + duration < m->segment.start))
    pad_monitor_report (m, "buffer::is-out-of-segment",
                        "buffer is out of segment and shouldn't be pushed. Timestamp: %" TVX_TIME_FORMAT
                        " - Duration: %" TVX_TIME_FORMAT ". Range: %" TVX_TIME_FORMAT " - %" TVX_TIME_FORMAT,
                        TVX_TIME_ARGS (pts), TVX_TIME_ARGS (duration), TVX_TIME_ARGS (m->segment.start),
                        TVX_TIME_ARGS (m->segment.stop));
}

/* Source pads with a configured minimum rate. Own lock held. */
void
check_buffer_frequency (TvxValidatePadMonitor *m) noexcept
{
  const TvxClockTime now = tvx_util_get_timestamp ();
  m->buffers_pushed++;
  if (!TVX_CLOCK_TIME_IS_VALID (m->min_buf_freq_first_buffer_ts)) {
    m->min_buf_freq_first_buffer_ts = now;
    m->min_buf_freq_interval_ts = now;
    return;
  }
  if (now - m->min_buf_freq_interval_ts <= frequency_interval)
    return;
  const guint32 seconds = static_cast<guint32> ((now - m->min_buf_freq_interval_ts) / 1e9);
  const gdouble fps = static_cast<gdouble> (m->buffers_pushed - m->last_buffers_pushed) / seconds;
  if (fps < m->min_buf_freq) {
    if (!TVX_CLOCK_TIME_IS_VALID (m->min_buf_freq_start) || now - m->min_buf_freq_first_buffer_ts >= m->min_buf_freq_start)
      pad_monitor_report (m, "config::buffer-frequency-too-low",
                          "Buffers are not pushed fast enough on this pad: %.2f/sec (minimum: %.2f)", fps,
                          m->min_buf_freq);
    else
      TVX_LOG_OBJECT (m, "buffer frequency is too low (%.2f) but ignore for now (buffer-frequency-start =%" TVX_TIME_FORMAT ")",
                      fps, TVX_TIME_ARGS (m->min_buf_freq_start));
  }
  m->last_buffers_pushed = m->buffers_pushed;
  m->min_buf_freq_interval_ts = now;
}

/* After a chain call returned an error: one report per pipeline until the
 * pipeline monitor sees an error message. No pad monitor lock held. */
void
check_flow_error (TvxValidatePadMonitor *m) noexcept
{
  TvxValidateMonitor *top = TVX_VALIDATE_MONITOR (m);
  while (top->parent)
    top = top->parent;
  if (!TVX_IS_VALIDATE_PIPELINE_MONITOR (top))
    return;
  auto *pipeline = TVX_VALIDATE_PIPELINE_MONITOR (top);
  bool report;
  TVX_VALIDATE_MONITOR_LOCK (top);
  report = !pipeline->got_error;
  pipeline->got_error = TRUE;
  TVX_VALIDATE_MONITOR_UNLOCK (top);
  /* filed with the lock left: the report path must not wait on a monitor lock */
  if (report)
    pad_monitor_report (m, "buffer::flow-error-without-error-message",
                        "Pad return TVX_FLOW_ERROR but no TVX_MESSAGE_ERROR was received on the bus");
}

/* A chain call returned EOS: this pad and the pad upstream that pushed are
 * at end of stream. The other monitor's flag is written atomically as its
 * lock may be held by its own streaming thread. */
void
mark_eos (TvxValidatePadMonitor *m, TvxPad *pad) noexcept
{
  g_atomic_int_set (&m->is_eos, TRUE);
  tvx::RefPtr<TvxPad> peer (tvx_pad_get_peer (pad));
  if (!peer)
    return;
  tvx::RefPtr<TvxPad> actual (pad_monitor_actual_pad (peer.get ()));
  if (!actual)
    return;
  if (tvx::RefPtr<TvxValidatePadMonitor> om = pad_monitor_of (actual.get ()))
    g_atomic_int_set (&om->is_eos, TRUE);
}

} // namespace

/* ---- demuxer flow combining ---- */

TvxFlowReturn
tvx::validate::pad_monitor_combine_flows (TvxFlowReturn a, TvxFlowReturn b) noexcept
{
  if (a == b)
    return a;
  if (a <= TVX_FLOW_NOT_NEGOTIATED)
    return a;
  if (b <= TVX_FLOW_NOT_NEGOTIATED)
    return b;
  if (a == TVX_FLOW_FLUSHING || b == TVX_FLOW_FLUSHING)
    return TVX_FLOW_FLUSHING;
  if (a == TVX_FLOW_OK || b == TVX_FLOW_OK)
    return TVX_FLOW_OK;
  if (a == TVX_FLOW_NOT_LINKED)
    return b;
  if (b == TVX_FLOW_NOT_LINKED)
    return a;
  return b;
}

namespace {

bool
state_is_ready_or_lower (TvxElement *element) noexcept
{
  TvxState state = TVX_STATE_VOID_PENDING, pending = TVX_STATE_VOID_PENDING;
  tvx_element_get_state (element, &state, &pending, 0);
  return state <= TVX_STATE_READY || pending <= TVX_STATE_READY;
}

/* Sink pads of demuxers: the chain call must return what the source pads'
 * results combine to. Both locks held. */
void
check_aggregated_return (TvxValidatePadMonitor *m, TvxPad *pad, TvxObject *parent, TvxFlowReturn ret) noexcept
{
  TvxFlowReturn aggregated = TVX_FLOW_NOT_LINKED;
  bool found = false;
  pad_monitor_walk_internal_links (pad, [&] (TvxPad *other) {
    tvx::RefPtr<TvxPad> peer (tvx_pad_get_peer (other));
    if (peer) {
      found = true;
      aggregated = pad_monitor_combine_flows (aggregated, tvx_pad_get_last_flow_return (peer.get ()));
    }
    return LinkWalk::NEXT;
  });
  if (!found)
    return;
  TvxElement *element = parent && TVX_IS_ELEMENT (parent) ? TVX_ELEMENT (parent) : nullptr;
  if (aggregated == TVX_FLOW_FLUSHING) {
    if (!element || state_is_ready_or_lower (element))
      return;
  } else if (aggregated == TVX_FLOW_OK || aggregated == TVX_FLOW_EOS) {
    bool flushing;
    {
      tvx::ObjectLock guard (TVX_OBJECT (pad));
      flushing = TVX_PAD_IS_FLUSHING (pad);
    }
    if (flushing && ret == TVX_FLOW_FLUSHING)
      return;
    if (ret == TVX_FLOW_FLUSHING && element && state_is_ready_or_lower (element))
      return;
    if (ret == TVX_FLOW_EOS)
      return;
  }
  if (ret != aggregated)
    pad_monitor_report (m, "buffer::wrong-flow-return", "Wrong combined flow return %s(%d). Expected: %s(%d)",
                        tvx_flow_get_name (ret), ret, tvx_flow_get_name (aggregated), aggregated);
}

/* ---- overrides ---- */

struct BufferHook {
  TvxValidatePadMonitor *monitor;
  TvxBuffer *buffer;
  bool probe;
};

void
buffer_override_cb (TvxValidateOverride *override, gpointer data) noexcept
{
  auto *hook = static_cast<BufferHook *> (data);
  if (hook->probe)
    tvx_validate_override_buffer_probe_handler (override, TVX_VALIDATE_MONITOR_CAST (hook->monitor), hook->buffer);
  else
    tvx_validate_override_buffer_handler (override, TVX_VALIDATE_MONITOR_CAST (hook->monitor), hook->buffer);
}

/* ---- wrappers ---- */

/* The checks of a buffer entering a sink pad and of the chain call's
 * result. They read and write this monitor's state only, so the own lock is
 * enough: the parent lock orders the own locks of two pad monitors, and it
 * is taken for the result checks that reach other pads (EOS marking,
 * demuxer flow combining). */
TvxFlowReturn
chain_cb (TvxPad *pad, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  /* the pad's watcher: valid through this call, which the pad counts as
   * busy (the monitor's pin on it is let go once the pad is idle) */
  gpointer watcher = tvx_pad_get_watcher (pad);
  TvxValidatePadMonitor *m =
      watcher && TVX_IS_VALIDATE_PAD_MONITOR (watcher) ? TVX_VALIDATE_PAD_MONITOR_CAST (watcher) : nullptr;
  if (!m) {
    /* no monitor any more: a pad without chain function */
    tvx_buffer_unref (buffer);
    return TVX_FLOW_NOT_SUPPORTED;
  }

  TVX_VALIDATE_MONITOR_LOCK (m);
  const bool disposed = is_disposed (m);
  if (!disposed && !pad_is_flushing (pad)) {
    check_discont (m, buffer);
    if (should_check_buffers (m, FALSE))
      compare_frame (m, buffer);
    check_buffer_common (m, pad, buffer);
  }
  TvxPadChainFunction chain = m->chain_func;
  TVX_VALIDATE_MONITOR_UNLOCK (m);

  if (!disposed) {
    BufferHook hook{ m, buffer, false };
    monitor_foreach_override (TVX_VALIDATE_MONITOR_CAST (m), buffer_override_cb, &hook);
  }

  TvxFlowReturn ret;
  if (chain) {
    ret = chain (pad, parent, buffer);
  } else {
    tvx_buffer_unref (buffer);
    ret = TVX_FLOW_NOT_SUPPORTED;
  }

  /* an override or the chain call itself may have let the monitor go */
  if (disposed || is_disposed (m))
    return ret;
  if (ret == TVX_FLOW_ERROR)
    check_flow_error (m);

  const bool demuxer = pad_monitor_element_is (m, ElementKind::DEMUXER);
  if (ret == TVX_FLOW_EOS || demuxer) {
    pad_monitor_lock_both (m);
    if (!is_disposed (m)) {
      if (ret == TVX_FLOW_EOS)
        mark_eos (m, pad);
      if (demuxer)
        check_aggregated_return (m, pad, parent, ret);
    }
    pad_monitor_unlock_both (m);
  }
  return ret;
}

/* The probe's data is the monitor, pinned for as long as the probe exists. */
TvxPadProbeReturn
probe_cb (TvxPad *pad, TvxPadProbeInfo *info, gpointer user_data) noexcept
{
  auto *m = TVX_VALIDATE_PAD_MONITOR_CAST (user_data);
  if (info->type & TVX_PAD_PROBE_TYPE_BUFFER) {
    if (TvxBuffer *buffer = TVX_PAD_PROBE_INFO_BUFFER (info))
      pad_monitor_probe_buffer (m, pad, buffer, (info->type & TVX_PAD_PROBE_TYPE_PULL) != 0);
  } else if (info->type & TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    if (TvxEvent *event = TVX_PAD_PROBE_INFO_EVENT (info))
      pad_monitor_probe_event (m, event);
  }
  return TVX_PAD_PROBE_OK;
}

TvxFlowReturn
get_range_cb (TvxPad *pad, TvxObject *parent, guint64 offset, guint length, TvxBuffer **buffer) noexcept
{
  tvx::RefPtr<TvxValidatePadMonitor> m = pad_monitor_of (pad);
  TvxPadGetRangeFunction get_range = m ? m->get_range_func : nullptr;
  if (!get_range)
    return TVX_FLOW_NOT_SUPPORTED;

  if (tvx::RefPtr<TvxPad> peer{ tvx_pad_get_peer (pad) }) {
    tvx::RefPtr<TvxTask> task;
    {
      tvx::ObjectLock guard (TVX_OBJECT (peer.get ()));
      task = tvx::make_ref (TVX_PAD_TASK (peer.get ()));
    }
    GThread *thread = nullptr;
    if (task) {
      tvx::ObjectLock guard (TVX_OBJECT (task.get ()));
      if (task->state == TVX_TASK_STARTED)
        thread = task->thread;
    }
    /* the thread is compared by identity only, never used */
    if (thread && thread != g_thread_self ())
      pad_monitor_report (m.get (), "threading::pull-range-from-wrong-thread",
                          "Pulling from wrong thread, expected pad thread: %p, got %p", static_cast<void *> (thread),
                          static_cast<void *> (g_thread_self ()));
  }
  return get_range (pad, parent, offset, length, buffer);
}

gboolean
activate_mode_cb (TvxPad *pad, TvxObject *parent, TvxPadMode mode, gboolean active) noexcept
{
  tvx::RefPtr<TvxValidatePadMonitor> m = pad_monitor_of (pad);
  if (!m)
    return TRUE;
  TvxPadActivateModeFunction func = m->activatemode_func;
  gboolean result = func ? func (pad, parent, mode, active) : TRUE;
  if (!active && result) {
    TVX_VALIDATE_MONITOR_LOCK (m.get ());
    pad_monitor_reset (m.get ());
    TVX_VALIDATE_MONITOR_UNLOCK (m.get ());
  }
  return result;
}

} // namespace

void
tvx::validate::pad_monitor_probe_buffer (TvxValidatePadMonitor *m, TvxPad *pad, TvxBuffer *buffer,
                                         gboolean pulled) noexcept
{
  /* the element's kind is set before its pads are monitored and never
   * changes; only the received-range check of decoders and encoders reads
   * other pad monitors and needs the parent lock */
  const bool decoder = pad_monitor_element_is (m, ElementKind::DECODER);
  const bool range = decoder || pad_monitor_element_is (m, ElementKind::ENCODER);
  if (range)
    pad_monitor_lock_both (m);
  else
    TVX_VALIDATE_MONITOR_LOCK (m);
  const bool disposed = is_disposed (m);
  if (!disposed && !pad_is_flushing (pad)) {
    if (!pulled)
      check_discont (m, buffer);
    check_buffer_common (m, pad, buffer);
    if (range)
      check_received_range (m, pad, buffer, m->caps_is_audio ? audio_range_tolerance : 0);
    if (TVX_BUFFER_PTS_IS_VALID (buffer))
      check_late_serialized_events (m, pad, TVX_BUFFER_PTS (buffer));
    if (decoder)
      check_out_of_segment (m, buffer);
    if (TVX_PAD_IS_SRC (pad) && m->min_buf_freq != 0)
      check_buffer_frequency (m);
  }
  if (range)
    pad_monitor_unlock_both (m);
  else
    TVX_VALIDATE_MONITOR_UNLOCK (m);

  if (!disposed) {
    BufferHook hook{ m, buffer, true };
    monitor_foreach_override (TVX_VALIDATE_MONITOR_CAST (m), buffer_override_cb, &hook);
  }
}

/* ---- reporter interface ---- */

namespace {

/* Ties report to the same issue's report held by the monitor of the pad
 * that really feeds `pad`. The held report is referenced: its reporter may
 * drop it on another thread meanwhile. */
bool
find_master_report (TvxPad *pad, TvxValidateReport *report) noexcept
{
  tvx::RefPtr<TvxPad> actual (pad_monitor_actual_pad (pad));
  if (!actual) {
    TVX_DEBUG_OBJECT (pad, "Does not have a target yet");
    return false;
  }
  tvx::RefPtr<TvxValidatePadMonitor> om = pad_monitor_of (actual.get ());
  if (!om)
    return false;
  tvx::RefPtr<TvxValidateReport> prev;
  GList *reports = tvx_validate_reporter_get_reports (TVX_VALIDATE_REPORTER (om.get ()));
  for (GList *l = reports; l; l = l->next) {
    auto *r = static_cast<TvxValidateReport *> (l->data);
    if (!prev && r->issue->issue_id == report->issue->issue_id)
      prev = tvx::make_ref (r);
  }
  g_list_free_full (reports, reinterpret_cast<GDestroyNotify> (tvx_validate_report_unref));
  if (!prev)
    return false;
  TvxValidateReport *master = prev->master_report ? prev->master_report : prev.get ();
  return tvx_validate_report_set_master_report (report, master);
}

TvxValidateInterceptionReturn
pad_monitor_intercept_report (TvxValidateReporter *reporter, TvxValidateReport *report)
{
  TvxValidatePadMonitor *m = TVX_VALIDATE_PAD_MONITOR (reporter);
  TvxValidateReportingDetails level = tvx_validate_reporter_get_reporting_level (reporter);
  monitor_apply_overrides (TVX_VALIDATE_MONITOR (m), report);

  TvxValidateInterceptionReturn answer = TVX_VALIDATE_REPORTER_REPORT;
  if (level == TVX_VALIDATE_SHOW_NONE) {
    answer = TVX_VALIDATE_REPORTER_DROP;
  } else if (level == TVX_VALIDATE_SHOW_UNKNOWN) {
    tvx::RefPtr<TvxPad> pad (pad_monitor_get_pad (m));
    bool found = false;
    if (pad && TVX_PAD_IS_SINK (pad.get ())) {
      if (tvx::RefPtr<TvxPad> peer{ tvx_pad_get_peer (pad.get ()) })
        found = find_master_report (peer.get (), report);
    } else if (pad) {
      pad_monitor_walk_internal_links (pad.get (), [&] (TvxPad *other) {
        found = find_master_report (other, report);
        return found ? LinkWalk::STOP : LinkWalk::NEXT;
      });
    }
    if (found)
      answer = TVX_VALIDATE_REPORTER_KEEP;
  }
  tvx_validate_report_set_reporting_level (report, level);
  return answer;
}

} // namespace

static void
tvx_validate_pad_monitor_reporter_init (TvxValidateReporterInterface *iface)
{
  iface->intercept_report = pad_monitor_intercept_report;
}

/* ---- setup and teardown ---- */

namespace {

/* Reads the minimum buffer frequency of a source pad from the "core"
 * configuration; a later applying structure wins. */
void
read_frequency_config (TvxValidatePadMonitor *m, TvxPad *pad) noexcept
{
  tvx::RefPtr<TvxElement> element (tvx_pad_get_parent_element (pad));
  for (GList *l = tvx_validate_plugin_get_config (nullptr); l; l = l->next) {
    auto *s = static_cast<TvxStructure *> (l->data);
    gdouble freq;
    if (!tvx_structure_get_double (s, "min-buffer-frequency", &freq)) {
      gint ifreq;
      if (!tvx_structure_get_int (s, "min-buffer-frequency", &ifreq))
        continue;
      freq = ifreq;
    }
    const char *name = tvx_structure_get_string (s, "name");
    if (g_strcmp0 (name ? name : "src", TVX_PAD_NAME (pad)) != 0)
      continue;
    if (!element || !tvx_validate_element_matches_target (element.get (), s))
      continue;
    m->min_buf_freq = freq;
    TvxClockTime start;
    if (tvx_validate_utils_get_clocktime (s, "buffer-frequency-start", &start))
      m->min_buf_freq_start = start;
    TVX_DEBUG_OBJECT (pad, "pad has a minimum buffer frequency of %f", freq);
  }
}

/* Takes a slot's user data and notify away from the pad, so that the
 * wrapper is installed with them and the pad does not destroy them. */
template <typename Data, typename Notify>
void
take_slot_data (TvxPad *pad, Data &data, Notify &notify, gpointer &out_data, GDestroyNotify &out_notify) noexcept
{
  tvx::ObjectLock guard (TVX_OBJECT (pad));
  out_data = data;
  out_notify = notify;
  data = nullptr;
  notify = nullptr;
}

gboolean
pad_monitor_setup (TvxValidateMonitor *monitor)
{
  TvxValidatePadMonitor *m = TVX_VALIDATE_PAD_MONITOR (monitor);
  if (TvxValidateMonitor *parent = monitor->parent; parent && TVX_IS_VALIDATE_ELEMENT_MONITOR (parent))
    priv_of (m)->element_parent = TVX_VALIDATE_ELEMENT_MONITOR_CAST (parent);
  GObject *target = tvx_validate_monitor_get_target (monitor);
  if (!target || !TVX_IS_PAD (target)) {
    TVX_WARNING_OBJECT (monitor, "Trying to create pad monitor with other type of object");
    if (target)
      g_object_unref (target);
    return FALSE;
  }
  tvx::RefPtr<TvxPad> holder (TVX_PAD (target));
  TvxPad *pad = holder.get ();
  if (tvx_validate_get_monitor (G_OBJECT (pad))) {
    TVX_WARNING_OBJECT (monitor, "Pad already has a validate-monitor associated");
    return FALSE;
  }
  g_object_set_qdata (G_OBJECT (pad), validate_monitor_key (), m);

  gpointer data;
  GDestroyNotify notify;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    m->event_func = pad->eventfunc;
    m->event_full_func = pad->eventfullfunc;
  }
  take_slot_data (pad, pad->eventdata, pad->eventnotify, data, notify);
  if (TVX_PAD_IS_SINK (pad)) {
    gpointer chain_data;
    GDestroyNotify chain_notify;
    {
      tvx::ObjectLock guard (TVX_OBJECT (pad));
      m->chain_func = pad->chainfunc;
    }
    if (m->chain_func) {
      /* the chain wrapper finds the monitor as the pad's watcher, which
       * holds a pin until no call can read it any more */
      priv_of (m)->pins.fetch_add (1, std::memory_order_relaxed);
      tvx_pad_set_watcher (pad, m, unpin_cb);
      take_slot_data (pad, pad->chaindata, pad->chainnotify, chain_data, chain_notify);
      tvx_pad_set_chain_function_full (pad, chain_cb, chain_data, chain_notify);
    }
    if (m->event_full_func)
      tvx_pad_set_event_full_function_full (pad, pad_monitor_sink_event_full_func, data, notify);
    else
      tvx_pad_set_event_function_full (pad, pad_monitor_sink_event_func, data, notify);
  } else {
    tvx_pad_set_event_function_full (pad, pad_monitor_src_event_func, data, notify);
    /* the probe's pin: released by the framework once the probe is gone and
     * no call of it runs any more */
    priv_of (m)->pins.fetch_add (1, std::memory_order_relaxed);
    m->pad_probe_id = tvx_pad_add_probe (
        pad,
        static_cast<TvxPadProbeType> (TVX_PAD_PROBE_TYPE_BUFFER | TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM
                                      | TVX_PAD_PROBE_TYPE_EVENT_FLUSH),
        probe_cb, m, unpin_cb);
    if (!m->pad_probe_id)
      unpin (m);
  }

  {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    m->query_func = pad->queryfunc;
  }
  take_slot_data (pad, pad->querydata, pad->querynotify, data, notify);
  tvx_pad_set_query_function_full (pad, pad_monitor_query_func, data, notify);

  {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    m->activatemode_func = pad->activatemodefunc;
  }
  take_slot_data (pad, pad->activatemodedata, pad->activatemodenotify, data, notify);
  tvx_pad_set_activatemode_function_full (pad, activate_mode_cb, data, notify);

  if (TVX_PAD_IS_SRC (pad)) {
    {
      tvx::ObjectLock guard (TVX_OBJECT (pad));
      m->get_range_func = pad->getrangefunc;
    }
    take_slot_data (pad, pad->getrangedata, pad->getrangenotify, data, notify);
    tvx_pad_set_getrange_function_full (pad, get_range_cb, data, notify);
  }

  std::string name = pad_monitor_pad_name (pad);
  tvx_validate_reporter_set_name (TVX_VALIDATE_REPORTER (m), g_strdup (name.c_str ()));
  if (!TVX_OBJECT_PARENT (pad))
    TVX_FIXME_OBJECT (pad, "Saw a pad not belonging to any object");

  if (TVX_PAD_IS_SRC (pad))
    read_frequency_config (m, pad);
  return TRUE;
}

TvxElement *
pad_monitor_get_element (TvxValidateMonitor *monitor)
{
  tvx::RefPtr<TvxPad> pad (pad_monitor_get_pad (TVX_VALIDATE_PAD_MONITOR (monitor)));
  if (!pad)
    return nullptr;
  TvxObject *parent = tvx_object_get_parent (TVX_OBJECT (pad.get ()));
  if (parent && !TVX_IS_ELEMENT (parent)) {
    tvx_object_unref (parent);
    return nullptr;
  }
  return TVX_ELEMENT_CAST (parent);
}

/* Puts a slot's previous function back when the pad still calls the
 * wrapper: the user data on the pad is the previous function's, handed
 * back with it. A slot that another function took over is left alone. */
template <typename Func, typename Data, typename Notify, typename Setter, typename Prev>
void
restore_slot (TvxPad *pad, Func &slot, Func wrapper, Data &data, Notify &notify, Setter setter, Prev prev) noexcept
{
  gpointer d;
  GDestroyNotify n;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    if (slot != wrapper)
      return;
    d = data;
    n = notify;
    data = nullptr;
    notify = nullptr;
  }
  setter (pad, prev, d, n);
}

void
restore_pad (TvxValidatePadMonitor *m, TvxPad *pad) noexcept
{
  /* a monitor whose setup was refused installed nothing */
  if (g_object_get_qdata (G_OBJECT (pad), validate_monitor_key ()) != m)
    return;
  if (m->pad_probe_id) {
    tvx_pad_remove_probe (pad, m->pad_probe_id);
    m->pad_probe_id = 0;
  }
  if (TVX_PAD_IS_SINK (pad)) {
    restore_slot (pad, pad->chainfunc, static_cast<TvxPadChainFunction> (chain_cb), pad->chaindata,
                  pad->chainnotify, tvx_pad_set_chain_function_full, m->chain_func);
    if (tvx_pad_get_watcher (pad) == m)
      tvx_pad_set_watcher (pad, nullptr, nullptr);
    if (m->event_full_func)
      restore_slot (pad, pad->eventfullfunc, static_cast<TvxPadEventFullFunction> (pad_monitor_sink_event_full_func),
                    pad->eventdata, pad->eventnotify, tvx_pad_set_event_full_function_full, m->event_full_func);
    else
      restore_slot (pad, pad->eventfunc, static_cast<TvxPadEventFunction> (pad_monitor_sink_event_func),
                    pad->eventdata, pad->eventnotify, tvx_pad_set_event_function_full, m->event_func);
  } else {
    if (m->event_full_func)
      restore_slot (pad, pad->eventfunc, static_cast<TvxPadEventFunction> (pad_monitor_src_event_func), pad->eventdata,
                    pad->eventnotify, tvx_pad_set_event_full_function_full, m->event_full_func);
    else
      restore_slot (pad, pad->eventfunc, static_cast<TvxPadEventFunction> (pad_monitor_src_event_func), pad->eventdata,
                    pad->eventnotify, tvx_pad_set_event_function_full, m->event_func);
    restore_slot (pad, pad->getrangefunc, static_cast<TvxPadGetRangeFunction> (get_range_cb), pad->getrangedata,
                  pad->getrangenotify, tvx_pad_set_getrange_function_full, m->get_range_func);
  }
  restore_slot (pad, pad->queryfunc, static_cast<TvxPadQueryFunction> (pad_monitor_query_func), pad->querydata,
                pad->querynotify, tvx_pad_set_query_function_full, m->query_func);
  restore_slot (pad, pad->activatemodefunc, static_cast<TvxPadActivateModeFunction> (activate_mode_cb),
                pad->activatemodedata, pad->activatemodenotify, tvx_pad_set_activatemode_function_full,
                m->activatemode_func);
  g_object_set_qdata (G_OBJECT (pad), validate_monitor_key (), nullptr);
}

} // namespace

static void
tvx_validate_pad_monitor_dispose (GObject *object)
{
  TvxValidatePadMonitor *m = TVX_VALIDATE_PAD_MONITOR (object);
  if (tvx::RefPtr<TvxPad> pad{ pad_monitor_get_pad (m) })
    restore_pad (m, pad.get ());
  m->pad_probe_id = 0;

  /* No new pin can be taken now (the pad no longer stores the monitor and
   * the probe is removed). Running wrappers keep their pins: the object
   * stays alive with a reference that the last of them drops. The state
   * below is freed under the own lock after the bit is set, so a wrapper
   * that takes the lock afterwards sees it and checks nothing. */
  TvxValidatePadMonitorPrivate *priv = priv_of (m);
  if (!(priv->pins.load (std::memory_order_acquire) & disposed_bit)) {
    g_object_ref (m);
    if ((priv->pins.fetch_or (disposed_bit, std::memory_order_acq_rel) & ~disposed_bit) == 0)
      g_object_unref (m);
  }

  TVX_VALIDATE_MONITOR_LOCK (m);
  if (m->expected_segment) {
    tvx_event_unref (m->expected_segment);
    m->expected_segment = nullptr;
  }
  if (m->pending_setcaps_fields) {
    tvx_structure_free (m->pending_setcaps_fields);
    m->pending_setcaps_fields = nullptr;
  }
  if (m->serialized_events) {
    g_ptr_array_unref (m->serialized_events);
    m->serialized_events = nullptr;
  }
  g_list_free_full (m->expired_events, reinterpret_cast<GDestroyNotify> (tvx_event_unref));
  m->expired_events = nullptr;
  g_list_free_full (m->all_bufs, reinterpret_cast<GDestroyNotify> (tvx_buffer_unref));
  m->all_bufs = nullptr;
  m->current_buf = nullptr;
  for (TvxCaps **caps : { &m->last_caps, &m->last_query_res, &m->last_query_filter, &m->last_refused_caps }) {
    if (*caps) {
      tvx_caps_unref (*caps);
      *caps = nullptr;
    }
  }
  g_list_free_full (m->seeks, g_free);
  m->seeks = nullptr;
  m->current_seek = nullptr;
  TVX_VALIDATE_MONITOR_UNLOCK (m);

  G_OBJECT_CLASS (tvx_validate_pad_monitor_parent_class)->dispose (object);
}

static void
tvx_validate_pad_monitor_finalize (GObject *object)
{
  priv_of (TVX_VALIDATE_PAD_MONITOR (object))->~TvxValidatePadMonitorPrivate ();
  G_OBJECT_CLASS (tvx_validate_pad_monitor_parent_class)->finalize (object);
}

static void
tvx_validate_pad_monitor_class_init (TvxValidatePadMonitorClass *klass)
{
  TVX_DEBUG_CATEGORY_INIT (tvx::validate::pad_monitor_debug, "validate_pad_monitor", 0, "Validate pad monitor");
  G_OBJECT_CLASS (klass)->dispose = tvx_validate_pad_monitor_dispose;
  G_OBJECT_CLASS (klass)->finalize = tvx_validate_pad_monitor_finalize;
  TvxValidateMonitorClass *monitor_class = TVX_VALIDATE_MONITOR_CLASS (klass);
  monitor_class->setup = pad_monitor_setup;
  monitor_class->get_element = pad_monitor_get_element;
}

static void
tvx_validate_pad_monitor_init (TvxValidatePadMonitor *m)
{
  new (priv_of (m)) TvxValidatePadMonitorPrivate ();
  m->serialized_events = g_ptr_array_new_with_free_func (serialized_event_data_free);
  tvx_segment_init (&m->segment, TVX_FORMAT_BYTES);
  pad_monitor_reset (m);
}

/**
 * tvx_validate_pad_monitor_new:
 * @parent: (nullable)
 *
 * Returns: (transfer floating)
 */
TvxValidatePadMonitor *
tvx_validate_pad_monitor_new (TvxPad *pad, TvxValidateRunner *runner, TvxValidateElementMonitor *parent) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), nullptr);
  g_return_val_if_fail (runner != NULL, nullptr);
  return TVX_VALIDATE_PAD_MONITOR (g_object_new (TVX_TYPE_VALIDATE_PAD_MONITOR, "object", pad, "validate-runner",
                                                 runner, "validate-parent", parent, nullptr));
}
