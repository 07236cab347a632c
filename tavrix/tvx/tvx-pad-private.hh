/* Pad internals shared by the pad, ghost pad and element code: holder lines
 * for the records pads pass around, and the hooks between pads and their
 * parent element. */
#pragma once

#include "tvx-pad.h"
#include "tvx-glue.hh"
#include "tvx-buffer-private.hh"
#include "tvx-caps-private.hh"
#include "tvx-record-private.hh"

#include <atomic>
#include <vector>

TVX_DEFINE_REF_OPS (TvxBufferList, tvx_buffer_list_ref, tvx_buffer_list_unref);

namespace tvx {

/* One installed probe. Heap-allocated when added; the data path holds a
 * reference while it calls the callback, so a probe removed meanwhile frees
 * its data (notify) only once the last caller is done with it. */
struct Probe {
  std::atomic<int> refcount{ 1 };
  std::atomic<bool> removed{ false };
  gulong id = 0;
  guint mask = 0;
  bool idle_called = false; /* under the object lock */
  TvxPadProbeCallback callback = nullptr;
  gpointer data = nullptr;
  GDestroyNotify notify = nullptr;
};

void probe_unref (Probe *probe) noexcept;

struct StickyEvent {
  RefPtr<TvxEvent> event;
  bool received = false; /* the peer has it (source pads) */
};

/* The busy word of a pad: the data-path calls in progress on it (low bits,
 * what IDLE probes wait for), the pins held by pushes into it as a peer
 * (pin units), and the keep-alive bit a dispose sets while either remains:
 * the pad then holds one reference on itself, which the last one out drops.
 * A push pins its peer under its own object lock while the link stands, so
 * a peer unlinked and let go meanwhile is never freed under the call, and
 * no GObject reference is taken per hop. */
constexpr int busy_count_mask = 0xffff;
constexpr int busy_pin_unit = 1 << 16;
constexpr int busy_pin_mask = 0x3fff0000;
constexpr int busy_keep_alive = 1 << 30;

} // namespace tvx

struct _TvxPadPrivate {
  /* below: under the object lock */
  /* each holds one reference. Calls that count as busy read them without a
   * reference of their own: a probe removed meanwhile waits in `retired`
   * until the pad is idle. Other calls (queries, non-serialized events)
   * take a reference on each probe they call. */
  std::vector<tvx::Probe *> probes;
  std::vector<tvx::Probe *> retired;
  /* changed under the object lock, read without it: installed IDLE probes,
   * which hold new data back, and removed probes waiting for the pad to be
   * idle */
  std::atomic<int> num_idle{ 0 };
  std::atomic<int> num_retired{ 0 };
  /* see busy_count_mask; calls and pins are taken under an object lock
   * (the pad's, or its upstream peer's for a pin) and dropped without it */
  std::atomic<int> busy{ 0 };
  /* tvx_pad_set_watcher: the pointer (written under the object lock, read
   * without it) and the record that carries its notify, retired like a
   * removed probe */
  std::atomic<gpointer> watcher{ nullptr };
  tvx::Probe *watcher_anchor = nullptr; /* under the object lock */
  /* bumped by every link and unlink (under the object lock): a push that
   * read its peer before its probes ran sees whether one relinked the pad */
  std::atomic<guint> link_cookie{ 0 };
  std::vector<tvx::StickyEvent> events; /* in sticky order */
  /* read and written without a lock */
  std::atomic<int> last_flowret{ TVX_FLOW_FLUSHING };
};

namespace tvx {

/* Called by dispose once the pad is unlinked and its probes retired: frees
 * them now when the pad is idle and unpinned, else keeps the pad alive
 * until the last call or pin is gone. */
void pad_release_when_idle (TvxPad *pad) noexcept;
/* Frees the retired probes; object lock not held. */
void pad_free_retired (TvxPad *pad) noexcept;

/* Emits notify::caps (no lock held). */
void pad_notify_caps (TvxPad *pad) noexcept;
/* Marks every stored sticky event as not yet received by the peer (object lock held). */
void pad_mark_events_pending_locked (TvxPad *pad) noexcept;
/* Drops the per-stream sticky events (segment, EOS, stream-group-done) and the EOS flag. */
void pad_remove_stream_events (TvxPad *pad) noexcept;

/* Sends the sticky events the peer of a source pad does not have yet. */
TvxFlowReturn pad_check_sticky (TvxPad *pad) noexcept;
/* Runs the query probes of `type` on pad: FALSE when one dropped the query;
 * *handled when one answered it. */
bool pad_query_probes (TvxPad *pad, TvxQuery *query, guint type, bool *handled) noexcept;

/* tvx_element_query on the element. */
bool element_query (TvxObject *element, TvxQuery *query) noexcept;

/* TRUE when `object` is a TvxElement. */
bool is_element (gpointer object) noexcept;

/* (transfer full) (nullable): an iterator over the pads of `element` of the
 * direction opposite to `pad`'s, under the element's object lock and pads
 * cookie. Lives with the element code (tvx-pad-element.cpp). */
TvxIterator *element_iterate_other_pads (TvxPad *pad, TvxObject *element) noexcept;

} // namespace tvx
