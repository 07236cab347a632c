/* A pipeline from a description for the appsrc and appsink tests, with the
 * elements named "src" and "sink" at hand and helpers for its bus. */
#pragma once

#include <gtest/gtest.h>
#include <tvx/app/tvx-app-sink.h>
#include <tvx/app/tvx-app-src.h>
#include <tvx/tvx-bin.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>

#include <string>

// Gives the appsrc and appsink tests their common ground: start the framework, make filled
// buffers, and run a pipeline parsed from text. The reference operations come first because RefPtr
// needs them for messages, samples, caps and buffers. Pipeline then keeps the elements and bus at
// hand for as long as the test runs.
TVX_DEFINE_REF_OPS (TvxMessage, tvx_message_ref, tvx_message_unref);
TVX_DEFINE_REF_OPS (TvxSample, tvx_sample_ref, tvx_sample_unref);
TVX_DEFINE_REF_OPS (TvxCaps, tvx_caps_ref, tvx_caps_unref);
TVX_DEFINE_REF_OPS (TvxBuffer, tvx_buffer_ref, tvx_buffer_unref);

namespace apptest {

inline void
init_framework ()
{
  // Set before tvx_init so that it is in place when the framework starts. TRUE replaces a value
  // inherited from the environment.
  g_setenv ("TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
  tvx_init (nullptr, nullptr);
}

// The caller owns the returned buffer. The duration is one second whatever the size, so buffers at
// 0, 1 and 2 s follow each other without gaps.
inline TvxBuffer *
buffer_at (TvxClockTime pts, gsize size = 4, guint8 fill = 0)
{
  TvxBuffer *buf = tvx_buffer_new_allocate (nullptr, size, nullptr);
  TvxMapInfo map;
  if (tvx_buffer_map (buf, &map, TVX_MAP_WRITE)) {
    memset (map.data, fill, map.size);
    tvx_buffer_unmap (buf, &map);
  }
  TVX_BUFFER_PTS (buf) = pts;
  TVX_BUFFER_DURATION (buf) = TVX_SECOND;
  return buf;
}

struct Pipeline {
  explicit Pipeline (const char *description)
  {
    GError *error = nullptr;
    pipeline = tvx::sink_ref (tvx_parse_launch (description, &error));
    // A constructor cannot use the ASSERT macros, so a bad description is only recorded here. The
    // members may stay null, which is why tests assert src and sink themselves.
    EXPECT_EQ (error, nullptr) << (error ? error->message : "");
    if (error)
      g_error_free (error);
    if (!pipeline)
      return;
    bus = tvx::take_ref (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
    // The lookup returns a reference, which src takes over when the type fits and which is
    // released otherwise.
    TvxElement *s = tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "src");
    if (s && TVX_IS_APP_SRC (s))
      src = tvx::take_ref (TVX_APP_SRC (s));
    else if (s)
      tvx_object_unref (s);
    TvxElement *k = tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "sink");
    if (k && TVX_IS_APP_SINK (k))
      sink = tvx::take_ref (TVX_APP_SINK (k));
    else if (k)
      tvx_object_unref (k);
  }
  ~Pipeline ()
  {
    // Stops the streaming before the members drop their references.
    if (pipeline)
      tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  }

  TvxStateChangeReturn
  set_state (TvxState state)
  {
    tvx_element_set_state (pipeline.get (), state);
    // A state change can finish later, so this waits up to 5 s for the outcome. A change still
    // under way by then is not reported as SUCCESS.
    return tvx_element_get_state (pipeline.get (), nullptr, nullptr, 5 * TVX_SECOND);
  }

  /* The next message of these types within 5 s, else 0. */
  TvxMessageType
  wait_for (TvxMessageType types, TvxClockTime timeout = 5 * TVX_SECOND)
  {
    tvx::RefPtr<TvxMessage> msg (tvx_bus_timed_pop_filtered (bus.get (), timeout, types));
    return msg ? TVX_MESSAGE_TYPE (msg.get ()) : TvxMessageType (0);
  }

  tvx::RefPtr<TvxElement> pipeline;
  tvx::RefPtr<TvxBus> bus;
  tvx::RefPtr<TvxAppSrc> src;
  tvx::RefPtr<TvxAppSink> sink;
};

} // namespace apptest
