/* A plug-in for the tools test: "ltsrc" pushes num-buffers buffers from its
 * own streaming thread and then EOS (or, with "fail", posts an error; with
 * "endless", keeps pushing until stopped), "ltsink" takes everything and
 * posts EOS when the EOS event reaches it. Just enough for tvx-launch-1.0 to
 * run a pipeline to its end. */
#include <tvx/tvx.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-plugin.h>

namespace {

/* ---- ltsrc ---- */

struct LtSrc {
  TvxElement parent;
  TvxPad *srcpad;
  gint num_buffers;
  gboolean fail;
  gboolean endless;
  // Starts at 0 on every activation and counts the buffers made since. It selects the opening
  // events, gives each buffer its timestamp and decides when EOS is due.
  gint pushed; /* streaming thread only */
};
struct LtSrcClass {
  TvxElementClass parent_class;
};
G_DEFINE_TYPE (LtSrc, lt_src, TVX_TYPE_ELEMENT)

enum { PROP_0, PROP_NUM_BUFFERS, PROP_FAIL, PROP_ENDLESS };

TvxStaticPadTemplate src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("application/x-test"));
TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);

// Task function of the source pad: each call does one step, and the task calls it again until it
// is paused. With num-buffers=3, calls one to three push a buffer each and call four sends EOS.
void
lt_src_loop (gpointer data) noexcept
{
  auto *self = static_cast<LtSrc *> (data);
  TvxPad *pad = self->srcpad;
  // Stream-start, caps and segment have to go out in this order ahead of the first buffer. They
  // are sent once per activation, since a first pass either counts a buffer or pauses the task.
  // With num-buffers=0 they still precede the EOS.
  if (self->pushed == 0) {
    tvx_pad_push_event (pad, tvx_event_new_stream_start ("ltsrc"));
    TvxCaps *caps = tvx_caps_from_string ("application/x-test");
    tvx_pad_push_event (pad, tvx_event_new_caps (caps));
    tvx_caps_unref (caps);
    TvxSegment segment;
    tvx_segment_init (&segment, TVX_FORMAT_TIME);
    tvx_pad_push_event (pad, tvx_event_new_segment (&segment));
  }
  // Checked after the opening events and before any buffer of this pass. Without the pause the
  // next pass would post the same error again.
  if (self->fail) {
    TVX_ELEMENT_ERROR (self, STREAM, FAILED, ("the test source failed on purpose"), ("asked to by \"fail\""));
    tvx_pad_pause_task (pad);
    return;
  }
  // "endless" overrides the count, so num-buffers matters only while it is off.
  if (self->endless || self->pushed < self->num_buffers) {
    TvxBuffer *buf = tvx_buffer_new_allocate (nullptr, 16, nullptr);
    // Taken from the count before it is raised: buffers 0, 1 and 2 carry 0, 1 and 2 ms.
    TVX_BUFFER_PTS (buf) = static_cast<TvxClockTime> (self->pushed) * TVX_MSECOND;
    self->pushed++;
    TvxFlowReturn ret = tvx_pad_push (pad, buf);
    // Any result but OK ends the streaming, and the early return below means no EOS follows a
    // refused buffer.
    if (ret != TVX_FLOW_OK)
      tvx_pad_pause_task (pad);
    // Paces an endless run at roughly one buffer per millisecond, in step with the timestamps,
    // instead of spinning.
    if (self->endless)
      g_usleep (1000);
    return;
  }
  // Reached once the count is used up and "endless" is off. Pausing afterwards keeps EOS from
  // being sent on every further pass.
  tvx_pad_push_event (pad, tvx_event_new_eos ());
  tvx_pad_pause_task (pad);
}

gboolean
lt_src_activate_mode (TvxPad *pad, TvxObject *parent, TvxPadMode, gboolean active) noexcept
{
  auto *self = reinterpret_cast<LtSrc *> (parent);
  if (active) {
    // Reset before the task starts, while no streaming thread is using the count. A restarted
    // element therefore sends its opening events again and its timestamps begin at 0.
    self->pushed = 0;
    return tvx_pad_start_task (pad, lt_src_loop, self, nullptr);
  }
  return tvx_pad_stop_task (pad);
}

// Does not push EOS itself: it changes the loop's conditions, and the streaming thread sends EOS
// on a later pass, after the buffer it is busy with.
gboolean
lt_src_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  /* an EOS sent to the pipeline (tvx-launch-1.0 -e) ends an endless run */
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_EOS) {
    auto *self = reinterpret_cast<LtSrc *> (parent);
    g_atomic_int_set (&self->endless, FALSE);
    // Clearing "endless" alone would let the loop carry on up to num-buffers; with 0 no count is
    // below the limit. The property itself changes, so it reads 0 from here on until it is set
    // again.
    g_atomic_int_set (&self->num_buffers, 0);
    // The handler owns the event, so it is released on this path; on the other path it is handed
    // to the default handler.
    tvx_event_unref (event);
    return TRUE;
  }
  return tvx_pad_event_default (pad, parent, event);
}

// Sends events given to the element through the pad's handler, so that EOS has the same effect by
// either route.
gboolean
lt_src_send_event (TvxElement *element, TvxEvent *event) noexcept
{
  return lt_src_event (reinterpret_cast<LtSrc *> (element)->srcpad, TVX_OBJECT (element), event);
}

void
lt_src_set_property (GObject *object, guint id, const GValue *value, GParamSpec *) noexcept
{
  auto *self = reinterpret_cast<LtSrc *> (object);
  if (id == PROP_NUM_BUFFERS)
    self->num_buffers = g_value_get_int (value);
  else if (id == PROP_FAIL)
    self->fail = g_value_get_boolean (value);
  else if (id == PROP_ENDLESS)
    self->endless = g_value_get_boolean (value);
}

void
lt_src_get_property (GObject *object, guint id, GValue *value, GParamSpec *) noexcept
{
  auto *self = reinterpret_cast<LtSrc *> (object);
  if (id == PROP_NUM_BUFFERS)
    g_value_set_int (value, self->num_buffers);
  else if (id == PROP_FAIL)
    g_value_set_boolean (value, self->fail);
  else if (id == PROP_ENDLESS)
    g_value_set_boolean (value, self->endless);
}

void
lt_src_init (LtSrc *self)
{
  // Has to agree with the default in the property's param spec: without a construct flag GObject
  // does not apply that default itself. "fail" and "endless" start FALSE because instance memory
  // is zeroed.
  self->num_buffers = 3;
  self->srcpad = tvx_pad_new_from_static_template (&src_template, "src");
  tvx_pad_set_activatemode_function (self->srcpad, lt_src_activate_mode);
  tvx_pad_set_event_function (self->srcpad, lt_src_event);
  tvx_element_add_pad (TVX_ELEMENT (self), self->srcpad);
  TVX_OBJECT_FLAG_SET (self, TVX_ELEMENT_FLAG_SOURCE);
}

void
lt_src_class_init (LtSrcClass *klass)
{
  auto *oc = G_OBJECT_CLASS (klass);
  oc->set_property = lt_src_set_property;
  oc->get_property = lt_src_get_property;
  auto flags = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (oc, PROP_NUM_BUFFERS,
                                   g_param_spec_int ("num-buffers", "Buffers", "Buffers before EOS", 0,
                                                     G_MAXINT, 3, flags));
  g_object_class_install_property (oc, PROP_FAIL,
                                   g_param_spec_boolean ("fail", "Fail", "Post an error instead", FALSE, flags));
  g_object_class_install_property (oc, PROP_ENDLESS,
                                   g_param_spec_boolean ("endless", "Endless", "Push until EOS is sent", FALSE,
                                                         flags));
  auto *ec = TVX_ELEMENT_CLASS (klass);
  ec->send_event = lt_src_send_event;
  tvx_element_class_add_static_pad_template (ec, &src_template);
  tvx_element_class_set_static_metadata (ec, "Launch test source", "Source", "Pushes a few buffers",
                                         "Tavrix developers");
}

/* ---- ltsink ---- */

struct LtSink {
  TvxElement parent;
};
struct LtSinkClass {
  TvxElementClass parent_class;
};
G_DEFINE_TYPE (LtSink, lt_sink, TVX_TYPE_ELEMENT)

TvxFlowReturn
lt_sink_chain (TvxPad *, TvxObject *, TvxBuffer *buffer) noexcept
{
  // The chain function owns the buffer it gets, so dropping it here is what frees the stream's
  // data. Returning OK keeps the source's loop going.
  tvx_buffer_unref (buffer);
  return TVX_FLOW_OK;
}

gboolean
lt_sink_event (TvxPad *, TvxObject *parent, TvxEvent *event) noexcept
{
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_EOS)
    tvx_element_post_message (TVX_ELEMENT (parent), tvx_message_new_eos (parent));
  // Stream-start, caps and segment are consumed here as well, with nothing passed to the default
  // handler.
  tvx_event_unref (event);
  return TRUE;
}

void
lt_sink_init (LtSink *self)
{
  TvxPad *pad = tvx_pad_new_from_static_template (&sink_template, "sink");
  tvx_pad_set_chain_function (pad, lt_sink_chain);
  tvx_pad_set_event_function (pad, lt_sink_event);
  tvx_element_add_pad (TVX_ELEMENT (self), pad);
  TVX_OBJECT_FLAG_SET (self, TVX_ELEMENT_FLAG_SINK);
}

void
lt_sink_class_init (LtSinkClass *klass)
{
  auto *ec = TVX_ELEMENT_CLASS (klass);
  tvx_element_class_add_static_pad_template (ec, &sink_template);
  tvx_element_class_set_static_metadata (ec, "Launch test sink", "Sink", "Takes everything",
                                         "Tavrix developers");
}

gboolean
plugin_init (TvxPlugin *plugin)
{
  // If the first registration fails, the second is not tried and the plug-in reports failure.
  return tvx_element_register (plugin, "ltsrc", TVX_RANK_NONE, lt_src_get_type ()) &&
         tvx_element_register (plugin, "ltsink", TVX_RANK_NONE, lt_sink_get_type ());
}

} // namespace

TVX_PLUGIN_DEFINE (TVX_PLUGIN_MAJOR_VERSION, TVX_PLUGIN_MINOR_VERSION, tvxlaunchtest, "Elements for the tools test",
                   plugin_init, "1.0", "LGPL", "tvx-tests", "https://example.org/tvx-tests")
