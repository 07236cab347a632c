/* The pad monitor's events: the sink and source event wrappers and the
 * probe's event steps. They follow one stream through one element: the
 * sequence numbers that a seek announces for the flushes, segments and EOS
 * after it, flush pairing, segments that must leave the element as they
 * entered it, and serialized events that must leave in order and in time.
 *
 * Lock order as in the core file: the parent element monitor's lock, this
 * monitor's own lock, then one at a time the own lock of another pad monitor
 * of the same element. Both are left while the overrides and the pad's
 * previous event function run. */
#include "tvx-validate-pad-monitor-private.hh"

#include <tvx/tvx-caps.h>
#include <tvx/tvx-info.h>
#include <tvx/tvx-structure.h>
#include <tvx/validate/tvx-validate-override.h>

#define TVX_CAT_DEFAULT tvx::validate::pad_monitor_debug

using namespace tvx::validate;

namespace {

TvxValidatePadSeekData *
find_seek (TvxValidatePadMonitor *m, guint32 seqnum) noexcept
{
  for (GList *l = m->seeks; l; l = l->next) {
    auto *seek = static_cast<TvxValidatePadSeekData *> (l->data);
    if (seek->seqnum == seqnum)
      return seek;
  }
  return nullptr;
}

/* The oldest seek still waiting for its segment; the current seek was
 * answered already. Through a tee, the flushes of a seek that went up one
 * branch reach the other branches before (or without) their own copy of the
 * seek, so only unanswered seeks say which number a flush must carry. */
TvxValidatePadSeekData *
oldest_pending_seek (TvxValidatePadMonitor *m) noexcept
{
  for (GList *l = m->seeks; l; l = l->next)
    if (l->data != m->current_seek)
      return static_cast<TvxValidatePadSeekData *> (l->data);
  return nullptr;
}

/* Checks every event seen in either direction; own lock held. */
void
common_event_check (TvxValidatePadMonitor *m, TvxEvent *event) noexcept
{
  const guint32 seqnum = tvx_event_get_seqnum (event);
  if (seqnum == 0)
    pad_monitor_report (m, "event::invalid-seqnum", "Event %p (%s) has an invalid SEQNUM", static_cast<void *> (event),
                        tvx_event_type_get_name (TVX_EVENT_TYPE (event)));

  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_FLUSH_START:
    if (TvxValidatePadSeekData *seek = find_seek (m, seqnum)) {
      if (!(seek->flags & TVX_SEEK_FLAG_FLUSH))
        pad_monitor_report (m, "event::flush-start-unexpected", "Received flush-start for a non-flushing seek");
    } else if (TvxValidatePadSeekData *pending = oldest_pending_seek (m)) {
      pad_monitor_report (m, "event::flush-start-has-wrong-seqnum", "Got: %u Expected: %u", seqnum, pending->seqnum);
    }
    if (m->pending_flush_stop)
      pad_monitor_report (m, "event::flush-start-unexpected",
                          "Received flush-start from when flush-stop was expected");
    m->pending_flush_stop = TRUE;
    if (m->current_seek) {
      m->seeks = g_list_remove (m->seeks, m->current_seek);
      g_free (m->current_seek);
      m->current_seek = nullptr;
    }
    break;
  case TVX_EVENT_FLUSH_STOP:
    if (!find_seek (m, seqnum)) {
      if (TvxValidatePadSeekData *pending = oldest_pending_seek (m))
        pad_monitor_report (m, "event::flush-stop-has-wrong-seqnum", "Got: %u Expected: %u", seqnum,
                            pending->seqnum);
    }
    m->pending_newsegment_seqnum = seqnum;
    m->pending_eos_seqnum = seqnum;
    if (!m->pending_flush_stop) {
      std::string text = pad_monitor_event_text (event);
      pad_monitor_report (m, "event::flush-stop-unexpected", "Unexpected flush-stop %s", text.c_str ());
    }
    m->pending_flush_stop = FALSE;
    m->pending_buffer_discont = TRUE;
    pad_monitor_flush (m);
    break;
  default:
    break;
  }
}

/* ---- segments ---- */

void
compare_segments (TvxValidatePadMonitor *m, const TvxSegment *expected, const TvxSegment *seg) noexcept
{
  const gdouble rate = seg->rate * seg->applied_rate;
  const gdouble expected_rate = expected->rate * expected->applied_rate;
  if (rate != expected_rate)
    pad_monitor_report (m, "event::segment-mismatch", "Rate * applied_rate %f != expected %f", rate, expected_rate);
  if (seg->start != expected->start)
    pad_monitor_report (m, "event::segment-mismatch", "Start %" TVX_TIME_FORMAT " != expected %" TVX_TIME_FORMAT,
                        TVX_TIME_ARGS (seg->start), TVX_TIME_ARGS (expected->start));
  if (seg->stop != expected->stop)
    pad_monitor_report (m, "event::segment-mismatch", "Stop %" TVX_TIME_FORMAT " != expected %" TVX_TIME_FORMAT,
                        TVX_TIME_ARGS (seg->stop), TVX_TIME_ARGS (expected->stop));
  if (seg->position != expected->position)
    pad_monitor_report (m, "event::segment-mismatch", "Position %" TVX_TIME_FORMAT " != expected %" TVX_TIME_FORMAT,
                        TVX_TIME_ARGS (seg->position), TVX_TIME_ARGS (expected->position));
}

/* Both locks held. */
void
segment_pre_check (TvxValidatePadMonitor *m, TvxPad *pad, TvxEvent *event) noexcept
{
  const guint32 seqnum = tvx_event_get_seqnum (event);
  const TvxSegment *seg = nullptr;
  tvx_event_parse_segment (event, &seg);
  TvxValidatePadSeekData *seekdata = find_seek (m, seqnum);

  /* The first SEGMENT after a flush must carry the flush's number; later
   * ones belong to later (possibly non-flushing) seeks. */
  if (m->pending_newsegment_seqnum) {
    if (m->pending_newsegment_seqnum != seqnum)
      pad_monitor_report (m, "event::segment-has-wrong-seqnum", "Got: %u Expected: %u", seqnum,
                          m->pending_newsegment_seqnum);
    m->pending_newsegment_seqnum = 0;
  }

  /* Only a seek to an absolute position in the segment's own format says
   * where the segment must start. */
  if (seekdata && seekdata != m->current_seek && (seekdata->flags & TVX_SEEK_FLAG_ACCURATE)
      && seekdata->start_type == TVX_SEEK_TYPE_SET && seekdata->format == seg->format
      && seg->time != static_cast<guint64> (seekdata->start))
    pad_monitor_report (m, "event::segment-has-wrong-start",
                        "After an accurate seek, got: %" TVX_TIME_FORMAT " Expected: %" TVX_TIME_FORMAT,
                        TVX_TIME_ARGS (seg->time), TVX_TIME_ARGS (static_cast<TvxClockTime> (seekdata->start)));

  m->pending_eos_seqnum = seqnum;

  if (TVX_PAD_IS_SINK (pad)) {
    bool walked = pad_monitor_foreach_linked_monitor (
        pad, [&] (TvxValidatePadMonitor *om) { tvx_event_replace (&om->expected_segment, event); });
    if (!walked)
      TVX_DEBUG_OBJECT (pad, "No internally linked pad");
  } else if (m->expected_segment) {
    if (m->expected_segment != event) {
      const TvxSegment *expected = nullptr;
      tvx_event_parse_segment (m->expected_segment, &expected);
      if (expected->format == seg->format)
        compare_segments (m, expected, seg);
    }
    tvx_event_unref (m->expected_segment);
    m->expected_segment = nullptr;
  }

  if (seekdata) {
    /* older seeks that this segment overtook */
    while (m->seeks && m->seeks->data != seekdata) {
      g_free (m->seeks->data);
      m->seeks = g_list_delete_link (m->seeks, m->seeks);
    }
  }
  m->current_seek = seekdata;
}

bool
segment_is_update (const TvxSegment *cur, const TvxSegment *seg) noexcept
{
  if (cur->rate != seg->rate || cur->applied_rate != seg->applied_rate || cur->format != seg->format
      || cur->time != seg->time)
    return false;
  return seg->rate > 0 ? cur->start == seg->start : cur->stop == seg->stop;
}

/* Both locks held; the post is made by the caller once they are left. */
void
segment_post_check (TvxValidatePadMonitor *m, TvxPad *pad, TvxEvent *event, SegmentPost &post) noexcept
{
  const TvxSegment *seg = nullptr;
  tvx_event_parse_segment (event, &seg);
  if (!segment_is_update (&m->segment, seg))
    m->pending_buffer_discont = TRUE;
  tvx_segment_copy_into (seg, &m->segment);
  m->has_segment = TRUE;
  pad_monitor_position_frames (m);
  if (pad_monitor_element_is (m, ElementKind::SINK)) {
    if (TvxElement *element = tvx_pad_get_parent_element (pad)) {
      post.element.reset (element);
      tvx_segment_copy_into (seg, &post.segment);
      post.seqnum = tvx_event_get_seqnum (event);
    }
  }
}

/* ---- caps ---- */

struct CapsHook {
  TvxValidatePadMonitor *monitor;
  TvxCaps *caps;
};

void
setcaps_override_cb (TvxValidateOverride *override, gpointer data) noexcept
{
  auto *hook = static_cast<CapsHook *> (data);
  tvx_validate_override_setcaps_handler (override, TVX_VALIDATE_MONITOR (hook->monitor), hook->caps);
}

/* Both locks held; the caps overrides run with them held. */
void
caps_pre_check (TvxValidatePadMonitor *m, TvxPad *pad, TvxCaps *caps) noexcept
{
  if (TVX_PAD_IS_SINK (pad) && m->last_caps && caps && tvx_caps_is_equal (m->last_caps, caps)) {
    tvx::CharPtr text (tvx_caps_to_string (caps));
    pad_monitor_report (m, "event::caps-duplicate", "%s", text.get ());
  }
  pad_monitor_check_caps_complete (m, caps);
  if (caps && tvx_caps_get_size (caps) > 0) {
    const TvxStructure *structure = tvx_caps_get_structure (caps, 0);
    pad_monitor_check_pending_fields (m, caps, structure);
    if (TVX_PAD_IS_SINK (pad)
        && (pad_monitor_element_is (m, ElementKind::DECODER) || pad_monitor_element_is (m, ElementKind::ENCODER))
        && !pad_monitor_element_is (m, ElementKind::CONVERTER))
      pad_monitor_propagate_pending_fields (m, structure);
  }
  if (m->pending_setcaps_fields)
    tvx_structure_free (m->pending_setcaps_fields);
  m->pending_setcaps_fields = tvx_structure_new_empty ("pending-fields");

  CapsHook hook{ m, caps };
  monitor_foreach_override (TVX_VALIDATE_MONITOR (m), setcaps_override_cb, &hook);
}

bool
name_starts_with (const char *name, const char *prefix) noexcept
{
  return name && g_str_has_prefix (name, prefix);
}

void
caps_post_check (TvxValidatePadMonitor *m, TvxCaps *caps, bool accepted) noexcept
{
  if (!accepted) {
    pad_monitor_clear_linked_pending_fields (m);
    return;
  }
  if (!caps)
    return;
  tvx_caps_replace (&m->last_caps, caps);
  if (!tvx_caps_is_fixed (caps)) {
    /* logged, not raised: the caps travel on and the flags keep their last values */
    TVX_WARNING_OBJECT (m, "assertion 'tvx_caps_is_fixed (caps)' failed");
    return;
  }
  m->caps_is_audio = m->caps_is_video = FALSE;
  const char *name = tvx_caps_get_size (caps) ? tvx_structure_get_name (tvx_caps_get_structure (caps, 0)) : nullptr;
  if (name_starts_with (name, "audio/"))
    m->caps_is_audio = TRUE;
  else if (name_starts_with (name, "video/"))
    m->caps_is_video = TRUE;
  m->caps_is_raw = name_starts_with (name, "audio/x-raw") || name_starts_with (name, "video/x-raw");
}

/* ---- the downstream event check ---- */

struct EventHook {
  TvxValidatePadMonitor *monitor;
  TvxEvent *event;
};

void
event_override_cb (TvxValidateOverride *override, gpointer data) noexcept
{
  auto *hook = static_cast<EventHook *> (data);
  tvx_validate_override_event_handler (override, TVX_VALIDATE_MONITOR (hook->monitor), hook->event);
}

/* Calls the pad's previous event function on event (transfer full). A pad
 * without one answers as the bare pad would: the event is not handled. */
TvxFlowReturn
call_previous_event (TvxValidatePadMonitor *m, TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  if (m->event_full_func)
    return m->event_full_func (pad, parent, event);
  if (m->event_func)
    return m->event_func (pad, parent, event) ? TVX_FLOW_OK : TVX_FLOW_ERROR;
  tvx_event_unref (event);
  return TVX_FLOW_NOT_SUPPORTED;
}

/* The checks before an event travelling downstream is passed on: both
 * locks held on entry, none on return (the override hooks have run).
 * Answers the caps of a CAPS event (borrowed from it). */
TvxCaps *
downstream_event_pre_check (TvxValidatePadMonitor *m, TvxPad *pad, TvxEvent *event) noexcept
{
  const guint32 seqnum = tvx_event_get_seqnum (event);
  TvxCaps *caps = nullptr;

  common_event_check (m, event);
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_STREAM_START:
    m->pending_buffer_discont = TRUE;
    break;
  case TVX_EVENT_SEGMENT:
    segment_pre_check (m, pad, event);
    break;
  case TVX_EVENT_CAPS:
    tvx_event_parse_caps (event, &caps);
    caps_pre_check (m, pad, caps);
    break;
  case TVX_EVENT_EOS:
    g_atomic_int_set (&m->is_eos, TRUE);
    if (m->pending_eos_seqnum == 0)
      pad_monitor_report (m, "event::eos-without-segment", "EOS %" TVX_PTR_FORMAT " received before a segment was received",
                          event);
    else if (m->pending_eos_seqnum != seqnum)
      pad_monitor_report (m, "event::eos-has-wrong-seqnum", "Got: %u. Expected: %u", seqnum, m->pending_eos_seqnum);
    break;
  default:
    break;
  }

  pad_monitor_unlock_both (m);
  EventHook hook{ m, event };
  monitor_foreach_override (TVX_VALIDATE_MONITOR (m), event_override_cb, &hook);
  return caps;
}

/* The checks after it was passed on with the result ret: no lock held on
 * entry, both on return. */
void
downstream_event_post_check (TvxValidatePadMonitor *m, TvxPad *pad, TvxEvent *event, TvxCaps *caps, TvxFlowReturn ret,
                             SegmentPost &post) noexcept
{
  pad_monitor_lock_both (m);
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_CAPS)
    caps_post_check (m, caps, ret == TVX_FLOW_OK);
  else if (TVX_EVENT_TYPE (event) == TVX_EVENT_SEGMENT && ret == TVX_FLOW_OK)
    segment_post_check (m, pad, event, post);
}

/* Pre-checks and post-checks of an event travelling downstream that is not
 * passed on here. Both locks held on entry and on return. */
void
downstream_event_check (TvxValidatePadMonitor *m, TvxPad *pad, TvxEvent *event, SegmentPost &post) noexcept
{
  TvxCaps *caps = downstream_event_pre_check (m, pad, event);
  downstream_event_post_check (m, pad, event, caps, TVX_FLOW_OK, post);
}

/* A sink pad's event before the element sees it: the serialized-event
 * bookkeeping and the pre-checks. Answers the monitor (a reference the
 * caller gives to sink_event_after), or null for a pad without one. Kept
 * out of the wrapper: the wrapper's own frame stays on the stack while the
 * event goes on through every element downstream. */
[[gnu::noinline]] TvxValidatePadMonitor *
sink_event_before (TvxPad *pad, TvxEvent *event, TvxCaps **caps) noexcept
{
  tvx::RefPtr<TvxValidatePadMonitor> holder = pad_monitor_of (pad);
  TvxValidatePadMonitor *m = holder.get ();
  if (!m)
    return nullptr;
  pad_monitor_lock_both (m);
  if (TVX_EVENT_IS_SERIALIZED (event) && TVX_EVENT_TYPE (event) != TVX_EVENT_TAG) {
    TvxClockTime last_ts = TVX_CLOCK_TIME_NONE;
    if (TVX_CLOCK_TIME_IS_VALID (m->current_timestamp)) {
      last_ts = m->current_timestamp;
      if (TVX_CLOCK_TIME_IS_VALID (m->current_duration))
        last_ts += m->current_duration;
    }
    pad_monitor_foreach_linked_monitor (pad, [&] (TvxValidatePadMonitor *om) {
      if (!om->serialized_events)
        return;
      auto *entry = g_new (SerializedEventData, 1);
      entry->timestamp = last_ts;
      entry->event = tvx_event_ref (event);
      g_ptr_array_add (om->serialized_events, entry);
    });
  }
  *caps = downstream_event_pre_check (m, pad, event);
  return holder.release ();
}

/* After the element took the event with the result ret: the post-checks;
 * releases the monitor and the event (the reference kept for them). */
[[gnu::noinline]] void
sink_event_after (TvxValidatePadMonitor *m, TvxPad *pad, TvxEvent *event, TvxCaps *caps, TvxFlowReturn ret) noexcept
{
  tvx::RefPtr<TvxValidatePadMonitor> holder (m);
  SegmentPost post;
  downstream_event_post_check (m, pad, event, caps, ret, post);
  pad_monitor_unlock_both (m);
  tvx_event_unref (event);
  /* posted with no monitor lock held: a bus handler may reach other monitors */
  pad_monitor_post_segment (post);
}

} // namespace

namespace tvx::validate {

TvxFlowReturn
pad_monitor_sink_event_full_func (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  TvxCaps *caps = nullptr;
  TvxValidatePadMonitor *m = sink_event_before (pad, event, &caps);
  if (!m)
    return tvx_pad_event_default (pad, parent, event) ? TVX_FLOW_OK : TVX_FLOW_ERROR;
  /* the previous function consumes the event; the post-checks still read it */
  tvx_event_ref (event);
  TvxFlowReturn ret = call_previous_event (m, pad, parent, event);
  sink_event_after (m, pad, event, caps, ret);
  return ret;
}

gboolean
pad_monitor_sink_event_func (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  return pad_monitor_sink_event_full_func (pad, parent, event) == TVX_FLOW_OK;
}

gboolean
pad_monitor_src_event_func (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  RefPtr<TvxValidatePadMonitor> holder = pad_monitor_of (pad);
  TvxValidatePadMonitor *m = holder.get ();
  if (!m)
    return tvx_pad_event_default (pad, parent, event);

  EventHook hook{ m, event };
  monitor_foreach_override (TVX_VALIDATE_MONITOR (m), event_override_cb, &hook);

  TVX_VALIDATE_MONITOR_LOCK (m);
  common_event_check (m, event);
  if (!m->event_func && !m->event_full_func) {
    TVX_VALIDATE_MONITOR_UNLOCK (m);
    tvx_event_unref (event);
    return FALSE;
  }
  TvxValidatePadSeekData *seek = nullptr;
  /* A seek whose flush or segment already passed this pad went up another
   * branch first (a pipeline seeks every sink in turn): it was answered
   * already and announces nothing more here. */
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_SEEK && m->pending_eos_seqnum != tvx_event_get_seqnum (event)) {
    seek = g_new0 (TvxValidatePadSeekData, 1);
    seek->seqnum = tvx_event_get_seqnum (event);
    tvx_event_parse_seek (event, &seek->rate, &seek->format, &seek->flags, &seek->start_type, &seek->start,
                          &seek->stop_type, &seek->stop);
    m->seeks = g_list_append (m->seeks, seek);
  }
  TVX_VALIDATE_MONITOR_UNLOCK (m);
  gboolean ret = call_previous_event (m, pad, parent, event) == TVX_FLOW_OK;
  TVX_VALIDATE_MONITOR_LOCK (m);
  /* While the seek ran, its flush and segment may have passed this pad: the
   * record may be the current seek, or already freed as an overtaken one. */
  if (seek && !ret) {
    if (m->current_seek == seek)
      m->current_seek = nullptr;
    if (GList *link = g_list_find (m->seeks, seek)) {
      TVX_DEBUG_OBJECT (pad, "Failed seek, removing stored seek data");
      m->seeks = g_list_delete_link (m->seeks, link);
      g_free (seek);
    }
  }
  TVX_VALIDATE_MONITOR_UNLOCK (m);
  return ret;
}

void
pad_monitor_probe_event (TvxValidatePadMonitor *m, TvxEvent *event) noexcept
{
  RefPtr<TvxPad> pad (pad_monitor_get_pad (m));
  if (!pad)
    return;
  pad_monitor_lock_both (m);
  if (pad_monitor_is_disposed (m)) {
    pad_monitor_unlock_both (m);
    return;
  }
  if (TVX_EVENT_IS_SERIALIZED (event)) {
    if (GList *expired = g_list_find (m->expired_events, event)) {
      std::string text = pad_monitor_event_text (event);
      pad_monitor_report (m, "event::serialized-out-of-order", "Serialized event was pushed out of order: %s",
                          text.c_str ());
      m->expired_events = g_list_delete_link (m->expired_events, expired);
      tvx_event_unref (event);
    } else if (m->serialized_events) {
      GPtrArray *pending = m->serialized_events;
      guint i = 0;
      for (; i < pending->len; i++) {
        TvxEvent *e = static_cast<SerializedEventData *> (g_ptr_array_index (pending, i))->event;
        if (e == event || TVX_EVENT_TYPE (e) == TVX_EVENT_TYPE (event))
          break;
      }
      if (i < pending->len) {
        guint end = i;
        while (end < pending->len
               && TVX_EVENT_TYPE (static_cast<SerializedEventData *> (g_ptr_array_index (pending, end))->event)
                      == TVX_EVENT_TYPE (event))
          end++;
        g_ptr_array_remove_range (pending, i, end - i);
        for (guint k = 0; k < i; k++) {
          auto *entry = static_cast<SerializedEventData *> (g_ptr_array_index (pending, k));
          m->expired_events = g_list_append (m->expired_events, tvx_event_ref (entry->event));
        }
        g_ptr_array_remove_range (pending, 0, i);
      }
    }
  }
  SegmentPost post;
  downstream_event_check (m, pad.get (), event, post);
  pad_monitor_unlock_both (m);
  pad_monitor_post_segment (post);
}

} // namespace tvx::validate
