/* Helpers for the base class tests: a push source producing timestamped
 * buffers (TestPushSrc), and a Recorder: a bare sink pad that notes every
 * item it receives and lets a test wait for one. */
#pragma once

#include <gtest/gtest.h>
#include <tvx/base/tvx-push-src.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-pad-template.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-segment.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace basetest {

inline void
init_framework ()
{
  g_setenv ("TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
  g_unsetenv ("TVX_PLUGIN_PATH");
  tvx_init (nullptr, nullptr);
}

/* ---- TestPushSrc: buffers of 4 bytes, PTS n * 10 ms, seekable in TIME ---- */

constexpr TvxClockTime kFrame = 10 * TVX_MSECOND;

struct TestPushSrc {
  TvxPushSrc parent;
  gint produced;          /* streaming thread only */
  gint fail_at;           /* -1: never; else create fails with ERROR there */
};
struct TestPushSrcClass {
  TvxPushSrcClass parent_class;
};

G_DEFINE_TYPE (TestPushSrc, test_push_src, TVX_TYPE_PUSH_SRC)

inline TvxFlowReturn
test_push_src_create (TvxPushSrc *psrc, TvxBuffer **buf) noexcept
{
  auto *self = reinterpret_cast<TestPushSrc *> (psrc);
  if (self->fail_at >= 0 && self->produced == self->fail_at)
    return TVX_FLOW_ERROR;
  TvxSegment seg;
  tvx_base_src_get_segment (TVX_BASE_SRC (psrc), &seg);
  /* after a seek the stream starts again from the segment's position */
  TvxClockTime pts = seg.position != guint64 (-1) ? seg.position : 0;
  TvxBuffer *b = tvx_buffer_new_allocate (nullptr, 4, nullptr);
  TVX_BUFFER_PTS (b) = pts;
  TVX_BUFFER_DURATION (b) = kFrame;
  self->produced++;
  *buf = b;
  return TVX_FLOW_OK;
}

inline gboolean
test_push_src_is_seekable (TvxBaseSrc *) noexcept
{
  return TRUE;
}

inline void
test_push_src_init (TestPushSrc *self)
{
  self->fail_at = -1;
  tvx_base_src_set_format (TVX_BASE_SRC (self), TVX_FORMAT_TIME);
}

inline TvxStaticPadTemplate test_src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("test/x-data"));

inline void
test_push_src_class_init (TestPushSrcClass *klass)
{
  tvx_element_class_add_static_pad_template (TVX_ELEMENT_CLASS (klass), &test_src_template);
  tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), "Test push source", "Source/Testing",
                                         "Timestamped buffers", "Tavrix developers");
  TVX_PUSH_SRC_CLASS (klass)->create = test_push_src_create;
  TVX_BASE_SRC_CLASS (klass)->is_seekable = test_push_src_is_seekable;
}

/* (transfer full) a sunk source */
inline tvx::RefPtr<TvxElement>
make_src (gint num_buffers)
{
  auto *e = TVX_ELEMENT (g_object_new (test_push_src_get_type (), "num-buffers", num_buffers, nullptr));
  return tvx::sink_ref (e);
}

/* ---- Recorder ---- */

struct Item {
  std::string what; /* event type name or "buffer" */
  guint32 seqnum = 0;
  bool discont = false;
  TvxClockTime pts = TVX_CLOCK_TIME_NONE;
  TvxSegment segment{};
};

struct Recorder {
  std::mutex lock;
  std::condition_variable cond;
  std::vector<Item> items;    /* under lock */
  int eos_after = -1;         /* return EOS for the n-th buffer since the last flush */
  int since_flush = 0;        /* under lock */
  TvxPad *pad = nullptr;

  Recorder ()
  {
    pad = TVX_PAD (g_object_ref_sink (tvx_pad_new ("sink", TVX_PAD_SINK)));
    tvx_pad_set_chain_function_full (pad, chain, this, nullptr);
    tvx_pad_set_event_function_full (pad, event, this, nullptr);
  }
  ~Recorder () { g_object_unref (pad); }

  static Item
  buffer_item (TvxBuffer *buffer)
  {
    Item it;
    it.what = "buffer";
    it.discont = TVX_BUFFER_IS_DISCONT (buffer);
    it.pts = TVX_BUFFER_PTS (buffer);
    return it;
  }

  static Item
  event_item (TvxEvent *event)
  {
    Item it;
    it.what = tvx_event_type_get_name (TVX_EVENT_TYPE (event));
    it.seqnum = tvx_event_get_seqnum (event);
    if (TVX_EVENT_TYPE (event) == TVX_EVENT_SEGMENT)
      tvx_event_copy_segment (event, &it.segment);
    return it;
  }

  /* Returns the number of buffers since the last flush. */
  int
  note (const Item &it)
  {
    std::scoped_lock guard (lock);
    if (it.what == "flush-stop")
      since_flush = 0;
    else if (it.what == "buffer")
      since_flush++;
    items.push_back (it);
    cond.notify_all ();
    return since_flush;
  }

  static TvxFlowReturn
  chain (TvxPad *pad, TvxObject *, TvxBuffer *buffer) noexcept
  {
    auto *self = static_cast<Recorder *> (pad->chaindata);
    Item it = buffer_item (buffer);
    tvx_buffer_unref (buffer);
    int n = self->note (it);
    return self->eos_after >= 0 && n >= self->eos_after ? TVX_FLOW_EOS : TVX_FLOW_OK;
  }

  static gboolean
  event (TvxPad *pad, TvxObject *, TvxEvent *event) noexcept
  {
    auto *self = static_cast<Recorder *> (pad->eventdata);
    Item it = event_item (event);
    tvx_event_unref (event);
    self->note (it);
    return TRUE;
  }

  static TvxPadProbeReturn
  probe (TvxPad *, TvxPadProbeInfo *info, gpointer data) noexcept
  {
    auto *self = static_cast<Recorder *> (data);
    if (TVX_PAD_PROBE_INFO_TYPE (info) & TVX_PAD_PROBE_TYPE_BUFFER)
      self->note (buffer_item (TVX_PAD_PROBE_INFO_BUFFER (info)));
    else
      self->note (event_item (TVX_PAD_PROBE_INFO_EVENT (info)));
    return TVX_PAD_PROBE_OK;
  }

  /* Also notes what reaches `other`, a pad of some element (a sink's pad). */
  void
  watch (TvxPad *other)
  {
    tvx_pad_add_probe (other, TvxPadProbeType (TVX_PAD_PROBE_TYPE_BUFFER | TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                       probe, this, nullptr);
  }

  /* Waits (at most 10 s) until `count` items named `what` arrived. */
  bool
  wait_for (const std::string &what, size_t count = 1)
  {
    std::unique_lock guard (lock);
    return cond.wait_for (guard, std::chrono::seconds (10), [&] {
      size_t n = 0;
      for (const auto &i : items)
        n += i.what == what;
      return n >= count;
    });
  }

  /* Waits (at most 10 s) until pred (items) holds. */
  template <typename Pred>
  bool
  wait_until (Pred pred)
  {
    std::unique_lock guard (lock);
    return cond.wait_for (guard, std::chrono::seconds (10), [&] { return pred (items); });
  }

  std::vector<Item>
  snapshot ()
  {
    std::scoped_lock guard (lock);
    return items;
  }

  void
  clear ()
  {
    std::scoped_lock guard (lock);
    items.clear ();
  }
};

inline std::vector<std::string>
names (const std::vector<Item> &items)
{
  std::vector<std::string> out;
  for (const auto &i : items)
    out.push_back (i.what);
  return out;
}

} // namespace basetest
