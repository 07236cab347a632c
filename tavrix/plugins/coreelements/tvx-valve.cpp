/* valve: drops buffers (and, by "drop-mode", events) while "drop" is set.
 * Sticky events dropped meanwhile are pushed again before the first item
 * after the valve opens. */
#include "tvx-coreelements.hh"

namespace {

// Passes buffers and events from one pad to the other until "drop" is set, then discards them as
// the mode says. The property setter writes both settings, and the streaming functions read them
// atomically as items arrive. The chain and event functions share need_repush_sticky: the event
// function sets it when it drops a sticky event, and whichever of the two next lets a buffer or
// serialized event through calls repush_sticky first. So a CAPS event dropped under DROP_ALL still
// precedes the first buffer after the valve opens.
enum { DROP_ALL, FORWARD_STICKY_EVENTS, TRANSFORM_TO_GAP };

// parent must stay the first member, because the functions below cast between the object, element
// and valve pointers.
struct TvxValve {
  TvxElement parent;
  TvxPad *sinkpad, *srcpad;
  // GObject zero-fills new instances, so drop starts as FALSE and drop_mode as DROP_ALL (0), the
  // defaults that the param specs state.
  gint drop;      /* atomic */
  gint drop_mode; /* atomic */
  /* streaming thread */
  gboolean need_repush_sticky;
};
struct TvxValveClass {
  TvxElementClass parent_class;
};

enum { PROP_0, PROP_DROP, PROP_DROP_MODE };

TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);
TvxStaticPadTemplate src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);

G_DEFINE_TYPE (TvxValve, valve, TVX_TYPE_ELEMENT)

GType
drop_mode_get_type ()
{
  static gsize type = 0;
  static const GEnumValue values[] = {
    { DROP_ALL, "Drop buffers and events", "drop-all" },
    { FORWARD_STICKY_EVENTS, "Drop buffers, pass sticky events", "forward-sticky-events" },
    { TRANSFORM_TO_GAP, "Turn dropped buffers into gaps, pass sticky events",
      "transform-to-gap" },
    { 0, nullptr, nullptr },
  };
  // One thread registers the enum while others wait; later calls find type nonzero and return it.
  // GLib keeps the pointer to values, so the table must be static.
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TvxValveDropMode", values));
  return type;
}

// Called for each sticky event stored on the sink pad, including those that went out before the
// valve closed. The push uses up a reference, so it gets its own and the stored event stays with
// the pad.
gboolean
repush_one (TvxPad *, TvxEvent **event, gpointer user_data) noexcept
{
  auto *valve = static_cast<TvxValve *> (user_data);
  // EOS passes even a closed valve, so it has already gone out and must not be sent twice.
  if (TVX_EVENT_TYPE (*event) != TVX_EVENT_EOS)
    tvx_pad_push_event (valve->srcpad, tvx_event_ref (*event));
  return TRUE;
}

void
repush_sticky (TvxValve *valve) noexcept
{
  if (!valve->need_repush_sticky)
    return;
  // Cleared before the pushes, so each closing leads to one round at most. No lock is needed as
  // long as only the streaming thread touches the flag.
  valve->need_repush_sticky = FALSE;
  tvx_pad_sticky_events_foreach (valve->sinkpad, repush_one, valve);
}

TvxFlowReturn
valve_chain (TvxPad *, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  auto *valve = reinterpret_cast<TvxValve *> (parent);
  if (g_atomic_int_get (&valve->drop)) {
    // A buffer at 2 s lasting 40 ms becomes a gap event for 2 s and 40 ms. Without a valid PTS
    // there is no position to give, so the buffer just vanishes.
    if (g_atomic_int_get (&valve->drop_mode) == TRANSFORM_TO_GAP && TVX_BUFFER_PTS_IS_VALID (buffer))
      tvx_pad_push_event (valve->srcpad, tvx_event_new_gap (TVX_BUFFER_PTS (buffer), TVX_BUFFER_DURATION (buffer)));
    // This function owns the buffer, and the gap event above reads its times, so the release comes
    // last. OK keeps upstream sending.
    tvx_buffer_unref (buffer);
    return TVX_FLOW_OK;
  }
  repush_sticky (valve);
  return tvx_pad_push (valve->srcpad, buffer);
}

gboolean
valve_sink_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *valve = reinterpret_cast<TvxValve *> (parent);
  /* flushes and EOS always pass, so that a closed valve neither hangs a
   * seek nor keeps the pipeline from finishing */
  bool flush = TVX_EVENT_TYPE (event) == TVX_EVENT_FLUSH_START || TVX_EVENT_TYPE (event) == TVX_EVENT_FLUSH_STOP ||
               TVX_EVENT_TYPE (event) == TVX_EVENT_EOS;
  if (g_atomic_int_get (&valve->drop) && !flush) {
    bool sticky = TVX_EVENT_IS_STICKY (event);
    // With the valve closed, a CAPS event is held back under DROP_ALL but goes on in the other two
    // modes; an event that is not sticky is dropped in all three.
    if (g_atomic_int_get (&valve->drop_mode) == DROP_ALL || !sticky) {
      /* the pad stored a sticky one: it goes out when the valve opens */
      if (sticky)
        valve->need_repush_sticky = TRUE;
      tvx_event_unref (event);
      return TRUE;
    }
  }
  // Events that are not serialized may come from other threads, so they must not touch the
  // streaming thread's flag.
  if (!flush && TVX_EVENT_IS_SERIALIZED (event))
    repush_sticky (valve);
  return tvx_pad_event_default (pad, parent, event);
}

void
valve_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *valve = reinterpret_cast<TvxValve *> (object);
  switch (id) {
  // Nothing is pushed from here: opening the valve takes effect when the next item arrives on the
  // streaming thread.
  case PROP_DROP: g_atomic_int_set (&valve->drop, g_value_get_boolean (value)); break;
  case PROP_DROP_MODE: g_atomic_int_set (&valve->drop_mode, g_value_get_enum (value)); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
valve_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *valve = reinterpret_cast<TvxValve *> (object);
  switch (id) {
  case PROP_DROP: g_value_set_boolean (value, g_atomic_int_get (&valve->drop)); break;
  case PROP_DROP_MODE: g_value_set_enum (value, g_atomic_int_get (&valve->drop_mode)); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
valve_class_init (TvxValveClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  gobject_class->set_property = valve_set_property;
  gobject_class->get_property = valve_get_property;
  tvx_element_class_add_static_pad_template (element_class, &sink_template);
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "Valve element", "Filter",
                                         "Lets data through or drops it", "Tavrix developers");
  auto rw = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, PROP_DROP,
      g_param_spec_boolean ("drop", "Drop buffers and events", "Drop data while set",
                            FALSE, rw));
  g_object_class_install_property (gobject_class, PROP_DROP_MODE,
      g_param_spec_enum ("drop-mode", "Drop mode", "The drop mode to use", drop_mode_get_type (), DROP_ALL, rw));
}

void
valve_init (TvxValve *valve)
{
  valve->sinkpad = tvx_pad_new_from_static_template (&sink_template, "sink");
  tvx_pad_set_chain_function_full (valve->sinkpad, valve_chain, nullptr, nullptr);
  tvx_pad_set_event_function_full (valve->sinkpad, valve_sink_event, nullptr, nullptr);
  TVX_PAD_SET_PROXY_CAPS (valve->sinkpad);
  TVX_PAD_SET_PROXY_ALLOCATION (valve->sinkpad);
  tvx_element_add_pad (TVX_ELEMENT_CAST (valve), valve->sinkpad);
  valve->srcpad = tvx_pad_new_from_static_template (&src_template, "src");
  TVX_PAD_SET_PROXY_CAPS (valve->srcpad);
  TVX_PAD_SET_PROXY_SCHEDULING (valve->srcpad);
  tvx_element_add_pad (TVX_ELEMENT_CAST (valve), valve->srcpad);
}

} // namespace

// The type function made by G_DEFINE_TYPE sits in the unnamed namespace, so other files need this
// one to reach it.
GType
tvx_valve_get_type (void)
{
  return valve_get_type ();
}
