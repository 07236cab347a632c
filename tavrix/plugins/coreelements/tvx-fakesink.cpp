/* fakesink: swallows buffers, with "handoff" and "preroll-handoff" signals,
 * a buffer count after which it answers EOS, and a printed line per buffer
 * unless "silent". fakevideosink: the same with a video caps template. */
#include "tvx-coreelements.hh"

#include <tvx/base/tvx-base-sink.h>

namespace {

// Consumes each buffer by optionally printing it, emitting a signal and dumping its bytes, then
// tells the base sink whether to go on or stop with EOS. Start loads the countdown from the
// num-buffers property, and render alone decrements it, so a preroll does not use up the count.
// Settings are copied out under the object lock and acted on after it is released. The sync
// setting is not stored here but forwarded to the base sink. The video variant derives from the
// plain sink and reuses its handlers, changing the caps template and the timing defaults.
struct TvxFakeSink {
  TvxBaseSink parent;
  /* under the object lock */
  gboolean signal_handoffs, silent, dump, can_pull;
  gint num_buffers;
  gint num_buffers_left; /* streaming thread */
};
struct TvxFakeSinkClass {
  TvxBaseSinkClass parent_class;
};

// Ids run from 101 to 106. The video variant installs its own "sync" under the same PROP_SYNC,
// which is why the shared property handlers work for both classes.
enum {
  PROP_0 = 100,
  PROP_SIGNAL_HANDOFFS, PROP_SILENT, PROP_DUMP, PROP_CAN_ACTIVATE_PULL, PROP_NUM_BUFFERS, PROP_SYNC
};
enum { SIGNAL_HANDOFF, SIGNAL_PREROLL_HANDOFF, N_SIGNALS };
// Filled once in the class setup and indexed by the enum above; instances of both sinks emit
// through these ids.
guint signals[N_SIGNALS];

TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);
TvxStaticPadTemplate video_sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("video/x-raw(ANY)"));

G_DEFINE_TYPE (TvxFakeSink, fake_sink, TVX_TYPE_BASE_SINK)

void
describe (TvxFakeSink *self, const char *what, TvxBuffer *buffer) noexcept
{
  // The name is a copy owned by the smart pointer, which frees it on return.
  tvx::CharPtr name = tvx::take_str (tvx_object_get_name (TVX_OBJECT (self)));
  g_print ("%s (%s): %s buffer of %" G_GSIZE_FORMAT " bytes, pts %" G_GUINT64_FORMAT ", offset %" G_GUINT64_FORMAT
           ", flags 0x%x\n",
           name.get (), "sink", what, tvx_buffer_get_size (buffer), TVX_BUFFER_PTS (buffer),
           TVX_BUFFER_OFFSET (buffer), tvx_buffer_get_flags (buffer));
}

// Runs the print and signal steps only. It neither checks nor changes num_buffers_left, so even
// with num-buffers at 0 a preroll is announced and answered with OK.
TvxFlowReturn
fake_sink_preroll (TvxBaseSink *base, TvxBuffer *buffer) noexcept
{
  auto *self = reinterpret_cast<TvxFakeSink *> (base);
  gboolean handoffs, silent;
  {
    // The lock covers just the copies. A signal handler may set a property on this sink, and the
    // setter takes the same lock, so emitting with it held could deadlock.
    tvx::ObjectLock guard (TVX_OBJECT (self));
    handoffs = self->signal_handoffs;
    silent = self->silent;
  }
  if (!silent)
    describe (self, "preroll", buffer);
  if (handoffs)
    g_signal_emit (self, signals[SIGNAL_PREROLL_HANDOFF], 0, buffer, tvx_base_sink_get_pad (base));
  return TVX_FLOW_OK;
}

TvxFlowReturn
fake_sink_render (TvxBaseSink *base, TvxBuffer *buffer) noexcept
{
  auto *self = reinterpret_cast<TvxFakeSink *> (base);
  gboolean handoffs, silent, dump;
  {
    tvx::ObjectLock guard (TVX_OBJECT (self));
    handoffs = self->signal_handoffs;
    silent = self->silent;
    dump = self->dump;
  }
  // Catches a limit of 0 on the first buffer, and any buffer that still arrives after the count
  // ran out; such buffers are neither printed nor signalled.
  if (self->num_buffers_left == 0)
    return TVX_FLOW_EOS;
  if (!silent)
    describe (self, "chain", buffer);
  if (handoffs)
    g_signal_emit (self, signals[SIGNAL_HANDOFF], 0, buffer, tvx_base_sink_get_pad (base));
  if (dump) {
    TvxMapInfo map;
    // A buffer that cannot be mapped is just not dumped; it still counts as rendered.
    if (tvx_buffer_map (buffer, &map, TVX_MAP_READ)) {
      tvx_util_dump_mem (map.data, guint (map.size));
      tvx_buffer_unmap (buffer, &map);
    }
  }
  // The last permitted buffer is handled in full and then answered with EOS. With num-buffers at
  // 3, the first two calls leave 2 and 1 and return OK, while the third leaves 0 and returns EOS.
  // A negative count is left untouched, so -1 never ends the stream.
  if (self->num_buffers_left > 0 && --self->num_buffers_left == 0)
    return TVX_FLOW_EOS;
  return TVX_FLOW_OK;
}

gboolean
fake_sink_start (TvxBaseSink *base) noexcept
{
  auto *self = reinterpret_cast<TvxFakeSink *> (base);
  tvx::ObjectLock guard (TVX_OBJECT (self));
  // Changing num-buffers while running therefore has no effect on the current countdown; it
  // applies from the next start.
  self->num_buffers_left = self->num_buffers;
  return TRUE;
}

/* Stores `value` in `field`; TRUE when that changed it. */
template <typename T>
bool
store (T &field, T value) noexcept
{
  bool changed = field != value;
  field = value;
  return changed;
}

/* The properties notify explicitly, once per change: "sync" through the
 * base class's setter, which notifies this class's "sync". */
void
fake_sink_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxFakeSink *> (object);
  // Handled before the lock is taken, as the value belongs to the base sink and that setter does
  // its own notifying.
  if (id == PROP_SYNC) {
    tvx_base_sink_set_sync (TVX_BASE_SINK (self), g_value_get_boolean (value));
    return;
  }
  bool changed = false;
  {
  tvx::ObjectLock guard (TVX_OBJECT (self));
  switch (id) {
  case PROP_SIGNAL_HANDOFFS: changed = store (self->signal_handoffs, g_value_get_boolean (value)); break;
  case PROP_SILENT: changed = store (self->silent, g_value_get_boolean (value)); break;
  case PROP_DUMP: changed = store (self->dump, g_value_get_boolean (value)); break;
  case PROP_CAN_ACTIVATE_PULL: changed = store (self->can_pull, g_value_get_boolean (value)); break;
  case PROP_NUM_BUFFERS: changed = store (self->num_buffers, g_value_get_int (value)); break;
  // Returns from inside the locked block; the guard's destructor releases the lock, and no
  // notification follows for an unknown id.
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec); return;
  }
  }
  // The base sink holds its own copy of this setting, so it is passed on after unlocking, even
  // when the value did not change.
  if (id == PROP_CAN_ACTIVATE_PULL)
    tvx_base_sink_set_can_activate_pull (TVX_BASE_SINK (self), g_value_get_boolean (value));
  // Emitted with the lock released, so that a notify handler can read the property back through
  // the getter, which locks again.
  if (changed)
    g_object_notify_by_pspec (object, pspec);
}

void
fake_sink_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxFakeSink *> (object);
  // Remembers that sync was asked for, so the base sink is queried only after this object's lock
  // has been dropped.
  bool get_sync = false;
  {
  tvx::ObjectLock guard (TVX_OBJECT (self));
  switch (id) {
  case PROP_SIGNAL_HANDOFFS: g_value_set_boolean (value, self->signal_handoffs); break;
  case PROP_SILENT: g_value_set_boolean (value, self->silent); break;
  case PROP_DUMP: g_value_set_boolean (value, self->dump); break;
  case PROP_CAN_ACTIVATE_PULL: g_value_set_boolean (value, self->can_pull); break;
  case PROP_NUM_BUFFERS: g_value_set_int (value, self->num_buffers); break;
  case PROP_SYNC: get_sync = true; break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
  }
  if (get_sync)
    g_value_set_boolean (value, tvx_base_sink_get_sync (TVX_BASE_SINK (self)));
}

/* An upstream event sent to the element (a seek) leaves through the sink
 * pad; the base class leaves that to the element's default, which looks for
 * a source pad. */
gboolean
fake_sink_send_event (TvxElement *element, TvxEvent *event) noexcept
{
  TvxPad *pad = tvx_base_sink_get_pad (TVX_BASE_SINK (element));
  // Upstream events are pushed out of the sink pad towards its peer; other events are delivered to
  // the pad itself, as if they had arrived from upstream.
  if (TVX_EVENT_IS_UPSTREAM (event))
    return tvx_pad_push_event (pad, event);
  return tvx_pad_send_event (pad, event);
}

void
fake_sink_class_init (TvxFakeSinkClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  element_class->send_event = fake_sink_send_event;
  gobject_class->set_property = fake_sink_set_property;
  gobject_class->get_property = fake_sink_get_property;
  klass->parent_class.render = fake_sink_render;
  klass->parent_class.preroll = fake_sink_preroll;
  klass->parent_class.start = fake_sink_start;
  tvx_element_class_add_static_pad_template (element_class, &sink_template);
  tvx_element_class_set_static_metadata (element_class, "Fake Sink", "Sink",
                                         "Takes buffers and discards them", "Tavrix developers");
  // With explicit notify, GObject does not announce a set by itself; the setter does so only on a
  // real change.
  auto flags = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
  g_object_class_install_property (gobject_class, PROP_SIGNAL_HANDOFFS,
      g_param_spec_boolean ("signal-handoffs", "Signal handoffs", "Emit \"handoff\" for every buffer",
                            FALSE, flags));
  g_object_class_install_property (gobject_class, PROP_SILENT,
      g_param_spec_boolean ("silent", "Silent", "Print nothing per buffer", TRUE, flags));
  g_object_class_install_property (gobject_class, PROP_DUMP,
      g_param_spec_boolean ("dump", "Dump", "Print the bytes of every buffer", FALSE, flags));
  g_object_class_install_property (gobject_class, PROP_CAN_ACTIVATE_PULL,
      g_param_spec_boolean ("can-activate-pull", "Can activate pull", "Can activate in pull mode", FALSE, flags));
  g_object_class_install_property (gobject_class, PROP_NUM_BUFFERS,
      g_param_spec_int ("num-buffers", "num-buffers", "Buffers to take before answering EOS (-1: no limit)",
                        -1, G_MAXINT, -1, flags));
  // Index 0 becomes "handoff" and index 1 "preroll-handoff", both with a buffer and a pad as
  // arguments. Static scope means the buffer is not copied for the emission, so a handler that
  // wants to keep it must take its own reference.
  for (int i = 0; i < N_SIGNALS; i++)
    signals[i] = g_signal_new (i == SIGNAL_HANDOFF ? "handoff" : "preroll-handoff", G_TYPE_FROM_CLASS (klass),
                               G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 2,
                               TVX_TYPE_BUFFER | G_SIGNAL_TYPE_STATIC_SCOPE, TVX_TYPE_PAD);
  /* a test sink: no clock waits unless asked (shadows the base's default) */
  g_object_class_install_property (gobject_class, PROP_SYNC,
      g_param_spec_boolean ("sync", "Sync", "Sync on the clock", FALSE, flags));
}

// GObject does not apply the declared defaults of these properties to a new instance, so those
// that are not zero are repeated here and must match the class setup. The remaining flags rely on
// instances being zero-filled, which reads as FALSE.
void
fake_sink_init (TvxFakeSink *self)
{
  self->silent = TRUE;
  self->num_buffers = -1;
  self->num_buffers_left = -1;
  tvx_base_sink_set_sync (TVX_BASE_SINK (self), FALSE);
}

/* ---- fakevideosink ---- */

struct TvxFakeVideoSink {
  // Embedding the whole plain sink first lets the inherited handlers cast this instance to
  // TvxFakeSink.
  TvxFakeSink parent;
};
struct TvxFakeVideoSinkClass {
  TvxFakeSinkClass parent_class;
};

G_DEFINE_TYPE (TvxFakeVideoSink, fake_video_sink, fake_sink_get_type ())

void
fake_video_sink_class_init (TvxFakeVideoSinkClass *klass)
{
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  tvx_element_class_add_static_pad_template (element_class, &video_sink_template);
  tvx_element_class_set_static_metadata (element_class, "Fake Video Sink", "Video/Sink",
                                         "A video sink that discards what it receives",
                                         "Tavrix developers");
  /* a video sink syncs by default; the class installing a property needs
   * its own handlers */
  G_OBJECT_CLASS (klass)->set_property = fake_sink_set_property;
  // GObject calls the handlers of the class that installed a property: "sync" comes through this
  // class, while the inherited properties still go through the parent's.
  G_OBJECT_CLASS (klass)->get_property = fake_sink_get_property;
  g_object_class_install_property (G_OBJECT_CLASS (klass), PROP_SYNC,
      g_param_spec_boolean ("sync", "Sync", "Sync on the clock", TRUE,
                            GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY)));
}

// Runs after the parent's instance setup, which has just switched sync off; the last call turns it
// on again to agree with the TRUE default declared for this class.
void
fake_video_sink_init (TvxFakeVideoSink *self)
{
  TvxBaseSink *base = TVX_BASE_SINK (self);
  tvx_base_sink_set_qos_enabled (base, TRUE);
  // Sets the lateness limit to 20 milliseconds.
  tvx_base_sink_set_max_lateness (base, 20 * TVX_MSECOND);
  tvx_base_sink_set_sync (base, TRUE);
}

} // namespace

GType
tvx_fake_sink_get_type (void)
{
  return fake_sink_get_type ();
}

GType
tvx_fake_video_sink_get_type (void)
{
  return fake_video_sink_get_type ();
}
