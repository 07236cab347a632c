/* What the two source files of the pad monitor share: its debug category,
 * the lookup of a pad's monitor, report filing, the walk over a pad's
 * internal links and the checks one file runs for the other. */
#pragma once

#include "tvx-validate-monitor-private.hh"

#include <tvx/tvx-debug.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-iterator.h>
#include <tvx/tvx-segment.h>
#include <tvx/validate/tvx-validate-element-monitor.h>

namespace tvx::validate {

extern TvxDebugCategory *pad_monitor_debug;

/* (transfer full) (nullable) the pad monitor stored on pad, taken under the
 * pad's data lock so that a concurrent dispose cannot free it in between. */
RefPtr<TvxValidatePadMonitor> pad_monitor_of (TvxPad *pad) noexcept;

/* Whether the monitor was disposed while a wrapper held it; read with the
 * own lock held, the state is then no longer checked. */
bool pad_monitor_is_disposed (TvxValidatePadMonitor *monitor) noexcept;

/* Files a report of issue (an "area::name" text) on the pad monitor. */
void pad_monitor_report (TvxValidatePadMonitor *monitor, const char *issue, const char *format, ...) noexcept
    G_GNUC_PRINTF (3, 4);

/* The element classification of the parent element monitor; FALSE without one. */
enum class ElementKind { DECODER, ENCODER, DEMUXER, CONVERTER, SINK };
bool pad_monitor_element_is (TvxValidatePadMonitor *monitor, ElementKind kind) noexcept;

/* What a walk over the internal links does next. */
enum class LinkWalk { NEXT, STOP };

/* Calls on_pad for every pad internally linked to pad and on_resync when the
 * links changed meanwhile (the walk then starts over). Returns FALSE when the
 * pad gave no iterator. An iterator error ends the walk with a warning. */
/* The pads internally linked to pad, each referenced into out, when pad
 * links to the other pads of its element in the default way and the element
 * has at most max of them: read in one go under the element's object lock,
 * without an iterator. Returns the number stored, or -1 when the caller must
 * walk an iterator. */
int pad_monitor_internal_links_snapshot (TvxPad *pad, TvxPad **out, int max) noexcept;

template <typename OnPad, typename OnResync>
bool
pad_monitor_walk_internal_links (TvxPad *pad, OnPad &&on_pad, OnResync &&on_resync) noexcept
{
  /* the streaming path walks the links of demuxers and codecs per buffer:
   * a snapshot on the stack spares the iterator's allocation */
  constexpr int snapshot_max = 16;
  TvxPad *links[snapshot_max];
  if (int n = pad_monitor_internal_links_snapshot (pad, links, snapshot_max); n >= 0) {
    int i = 0;
    for (; i < n && on_pad (links[i]) != LinkWalk::STOP; i++)
      ;
    for (int j = 0; j < n; j++)
      tvx_object_unref (links[j]);
    return true;
  }
  TvxIterator *it = tvx_pad_iterate_internal_links (pad);
  if (!it)
    return false;
  tvx::Value item;
  bool done = false;
  while (!done) {
    switch (tvx_iterator_next (it, &item)) {
    case TVX_ITERATOR_OK: {
      auto *other = static_cast<TvxPad *> (g_value_get_object (item.get ()));
      LinkWalk next = on_pad (other);
      item.reset ();
      if (next == LinkWalk::STOP)
        done = true;
      break;
    }
    case TVX_ITERATOR_RESYNC:
      tvx_iterator_resync (it);
      on_resync ();
      break;
    case TVX_ITERATOR_ERROR:
      TVX_CAT_WARNING_OBJECT (pad_monitor_debug, pad, "Internal links pad iteration error");
      done = true;
      break;
    case TVX_ITERATOR_DONE:
      done = true;
      break;
    }
  }
  item.reset ();
  tvx_iterator_free (it);
  return true;
}

template <typename OnPad>
bool
pad_monitor_walk_internal_links (TvxPad *pad, OnPad &&on_pad) noexcept
{
  return pad_monitor_walk_internal_links (pad, on_pad, [] {});
}

/* Runs fn on every pad monitor of a pad internally linked to pad, under
 * that monitor's own lock (the caller holds the common parent lock). A
 * resync starts over. Returns FALSE when the pad gave no iterator. */
template <typename Fn>
bool
pad_monitor_foreach_linked_monitor (TvxPad *pad, Fn &&fn) noexcept
{
  return pad_monitor_walk_internal_links (pad, [&] (TvxPad *other) {
    if (RefPtr<TvxValidatePadMonitor> m = pad_monitor_of (other)) {
      TVX_VALIDATE_MONITOR_LOCK (m.get ());
      fn (m.get ());
      TVX_VALIDATE_MONITOR_UNLOCK (m.get ());
    }
    return LinkWalk::NEXT;
  });
}

/* Exported for the tests (declared in the monitors' shared header too). */
TVX_API TvxPad *pad_monitor_actual_pad (TvxPad *pad) noexcept;

/* ---- core checks used by the event code (own lock held) ---- */

/* Moves the frame position to the last key frame at or before the segment's
 * start (after an accepted SEGMENT). */
void pad_monitor_position_frames (TvxValidatePadMonitor *monitor) noexcept;

/* A SEGMENT that a sink element accepted, posted once the locks are left. */
struct SegmentPost {
  RefPtr<TvxElement> element; /* null: nothing to post */
  TvxSegment segment;
  guint32 seqnum = 0;
};
void pad_monitor_post_segment (SegmentPost &post) noexcept;

/* The probe's buffer steps on pad; no lock held on entry. */
void pad_monitor_probe_buffer (TvxValidatePadMonitor *monitor, TvxPad *pad, TvxBuffer *buffer,
                               gboolean pulled) noexcept;

/* The combination of two flow returns, independent of the order in which
 * the pads are met: an error wins (the first one met), then flushing, then
 * success, then end of stream; not-linked stands only when every pad is not
 * linked. Exported for the tests. */
TVX_API TvxFlowReturn pad_monitor_combine_flows (TvxFlowReturn a, TvxFlowReturn b) noexcept;

/* The text of an event for messages: its structure, or its type's name. */
std::string pad_monitor_event_text (TvxEvent *event) noexcept;

} // namespace tvx::validate
