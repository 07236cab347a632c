/* A chain of elements driven by hand for the codec tests: a bare source pad
 * the test pushes events and buffers from, the elements linked in order and
 * in PAUSED, and a sink pad that keeps every buffer (bytes, times, flags) and
 * event it receives. Messages of the elements go to a bus the test reads. */
#pragma once

#include <gtest/gtest.h>
#include <tvx/tvx-buffer.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-segment.h>

#include <mutex>
#include <string>
#include <vector>

namespace toytest {

// The environment is changed before tvx_init runs, so what it sees is an empty system plugin path
// and no extra path, whatever the machine has set. Setting them later would miss anything it reads
// at start.
inline void
init_framework ()
{
  g_setenv ("TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
  g_unsetenv ("TVX_PLUGIN_PATH");
  tvx_init (nullptr, nullptr);
}

using Bytes = std::vector<guint8>;

// One entry is either a buffer or an event: for a buffer `event` stays null, for an event the
// other fields keep their defaults. There is no destructor, so copying an entry copies the bare
// pointer without a new reference; ~Chain releases the one reference held per event.
struct Received {
  bool is_buffer = false;
  Bytes data;
  TvxClockTime pts = TVX_CLOCK_TIME_NONE, dts = TVX_CLOCK_TIME_NONE, duration = TVX_CLOCK_TIME_NONE;
  guint flags = 0;
  TvxEvent *event = nullptr; /* owned */
};

// Copies the bytes out and leaves the caller's reference alone; an empty buffer gives an empty
// vector.
inline Bytes
bytes_of (TvxBuffer *buffer)
{
  Bytes out (tvx_buffer_get_size (buffer));
  tvx_buffer_extract (buffer, 0, out.data (), out.size ());
  return out;
}

// The caller owns the result. DTS is set equal to PTS, so passing TVX_CLOCK_TIME_NONE leaves both
// unset.
inline TvxBuffer *
make_buffer (const Bytes &data, TvxClockTime pts, TvxClockTime duration)
{
  TvxBuffer *buf = tvx_buffer_new_allocate (nullptr, data.size (), nullptr);
  tvx_buffer_fill (buf, 0, data.data (), data.size ());
  TVX_BUFFER_PTS (buf) = pts;
  TVX_BUFFER_DTS (buf) = pts;
  TVX_BUFFER_DURATION (buf) = duration;
  return buf;
}

// The pad callbacks hold `this`, so a Chain has to stay at one address for its whole life; the
// mutex member already rules out copies and moves.
class Chain {
public:
  /* factory names, linked in order */
  explicit Chain (std::initializer_list<const char *> factories)
  {
    bus = tvx_bus_new ();
    src = TVX_PAD (g_object_ref_sink (tvx_pad_new ("src", TVX_PAD_SRC)));
    sink = TVX_PAD (g_object_ref_sink (tvx_pad_new ("sink", TVX_PAD_SINK)));
    tvx_pad_set_chain_function_full (sink, chain_cb, this, nullptr);
    tvx_pad_set_event_function_full (sink, event_cb, this, nullptr);
    // `prev` is borrowed while it is `src`, but an owned reference once it comes from an element,
    // hence the check before each unref.
    TvxPad *prev = src;
    for (const char *name : factories) {
      TvxElement *e = tvx_element_factory_make (name, nullptr);
      EXPECT_NE (e, nullptr) << name;
      // ASSERT macros cannot be used in a constructor, so a missing factory records a failure and
      // is skipped; the next element is then linked to the same `prev`.
      if (!e)
        continue;
      elements.push_back (tvx::sink_ref (e));
      // Set before any state change, so messages posted while starting up reach the bus too.
      tvx_element_set_bus (e, bus);
      g_autoptr (TvxPad) esink = tvx_element_get_static_pad (e, "sink");
      EXPECT_EQ (tvx_pad_link (prev, esink), TVX_PAD_LINK_OK) << name;
      if (prev != src)
        g_object_unref (prev);
      prev = tvx_element_get_static_pad (e, "src");
    }
    EXPECT_EQ (tvx_pad_link (prev, sink), TVX_PAD_LINK_OK);
    if (prev != src)
      g_object_unref (prev);
    // Activation runs from the sink back to the source, so each part finds everything downstream
    // of it ready before data can arrive.
    tvx_pad_set_active (sink, TRUE);
    for (auto it = elements.rbegin (); it != elements.rend (); ++it)
      EXPECT_NE (tvx_element_set_state (it->get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
    tvx_pad_set_active (src, TRUE);
  }

  // Teardown starts at the source to stop new input, then the elements, then the sink. After that
  // no callback runs, so `received` is read without the lock.
  ~Chain ()
  {
    tvx_pad_set_active (src, FALSE);
    for (auto &e : elements) {
      tvx_element_set_state (e.get (), TVX_STATE_NULL);
      tvx_element_set_bus (e.get (), nullptr);
    }
    tvx_pad_set_active (sink, FALSE);
    /* queued messages hold their elements */
    while (TvxMessage *m = tvx_bus_pop (bus))
      tvx_message_unref (m);
    for (auto &r : received)
      if (r.event)
        tvx_event_unref (r.event);
    elements.clear ();
    g_object_unref (src);
    g_object_unref (sink);
    g_object_unref (bus);
  }

  TvxElement *element (size_t i) { return elements.at (i).get (); }

  /* stream-start, caps and a TIME segment from 0 */
  bool
  start (const char *caps_text)
  {
    g_autoptr (TvxCaps) caps = tvx_caps_from_string (caps_text);
    TvxSegment segment;
    tvx_segment_init (&segment, TVX_FORMAT_TIME);
    // The order matters, and && stops at the first event that is refused.
    return tvx_pad_push_event (src, tvx_event_new_stream_start ("toy-test")) &&
           tvx_pad_push_event (src, tvx_event_new_caps (caps)) &&
           tvx_pad_push_event (src, tvx_event_new_segment (&segment));
  }

  TvxFlowReturn push (const Bytes &data, TvxClockTime pts, TvxClockTime duration = 10 * TVX_MSECOND)
  {
    return tvx_pad_push (src, make_buffer (data, pts, duration));
  }

  std::vector<Received> buffers ()
  {
    std::scoped_lock guard (lock);
    std::vector<Received> out;
    // The copies get a null event, so ownership stays with `received`.
    for (const auto &r : received)
      if (r.is_buffer)
        out.push_back (Received{ true, r.data, r.pts, r.dts, r.duration, r.flags, nullptr });
    return out;
  }

  /* names of the events received, in order */
  std::vector<std::string> event_names ()
  {
    std::scoped_lock guard (lock);
    std::vector<std::string> out;
    for (const auto &r : received)
      out.push_back (r.is_buffer ? "buffer" : tvx_event_type_get_name (TVX_EVENT_TYPE (r.event)));
    return out;
  }

  /* (transfer full) the events received, in order */
  std::vector<TvxEvent *> events ()
  {
    std::scoped_lock guard (lock);
    std::vector<TvxEvent *> out;
    // Buffers are skipped, so indexes count events alone: after start(), 1 is the caps and 2 the
    // segment.
    for (const auto &r : received)
      if (!r.is_buffer)
        out.push_back (tvx_event_ref (r.event));
    return out;
  }

  /* (transfer full) (nullable) the next message of `types` on the bus */
  TvxMessage *pop (TvxMessageType types) { return tvx_bus_pop_filtered (bus, types); }

  TvxBus *bus = nullptr;
  TvxPad *src = nullptr, *sink = nullptr;
  std::vector<tvx::RefPtr<TvxElement>> elements;

private:
  static TvxFlowReturn
  chain_cb (TvxPad *pad, TvxObject *, TvxBuffer *buffer) noexcept
  {
    auto *self = static_cast<Chain *> (pad->chaindata);
    Received r;
    r.is_buffer = true;
    // All fields are read before the unref below, which gives up the reference this function was
    // handed.
    r.data = bytes_of (buffer);
    r.pts = TVX_BUFFER_PTS (buffer);
    r.dts = TVX_BUFFER_DTS (buffer);
    r.duration = TVX_BUFFER_DURATION (buffer);
    r.flags = TVX_MINI_OBJECT_FLAGS (buffer);
    tvx_buffer_unref (buffer);
    std::scoped_lock guard (self->lock);
    self->received.push_back (std::move (r));
    return TVX_FLOW_OK;
  }

  static gboolean
  event_cb (TvxPad *pad, TvxObject *, TvxEvent *event) noexcept
  {
    auto *self = static_cast<Chain *> (pad->eventdata);
    Received r;
    // The reference moves into `received` instead of being dropped here.
    r.event = event;
    std::scoped_lock guard (self->lock);
    self->received.push_back (std::move (r));
    return TRUE;
  }

  std::mutex lock;
  std::vector<Received> received; /* under lock */
};

} // namespace toytest
