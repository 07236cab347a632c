/* input-selector: N-to-1 forwarding only the active sink pad's data. On a
 * switch the new pad's sticky events (stream-start, caps, segment, ...) go
 * out before its next buffer; buffers and events of inactive pads are
 * dropped (their sticky events stay stored on their pads). With
 * "sync-streams" an inactive pad's buffer waits while it lies ahead of the
 * active pad's stream (in running time), so that a switch finds the new
 * track where the old one was instead of run off to its end.
 *
 * Locks: push_lock (one item downstream at a time), then the object lock;
 * an inactive pad waits on `cond` with the object lock alone, never with
 * push_lock. */
#include "tvx-coreelements.hh"

#include <algorithm>
#include <utility>

namespace {

// Values of the "sync-mode" property; the first is 0, which a zeroed instance starts with.
enum { SYNC_MODE_ACTIVE_SEGMENT, SYNC_MODE_CLOCK };

struct TvxInputSelector {
  TvxElement parent;
  TvxPad *srcpad;
  GMutex push_lock;       /* one item downstream at a time */
  GCond cond;             /* an input's stream moved on, or waiting must end */
  /* under the object lock */
  TvxPad *active_pad;     /* (owned) */
  gboolean pending_switch; /* the active pad's sticky events must go out */
  gboolean stopping;      /* going down to READY: nobody waits */
  guint pad_counter;
  gboolean sync_streams, cache_buffers;
  gint sync_mode;
};

/* Where the stream of one sink pad is; under the selector's object lock. */
struct InputState {
  TvxSegment segment;                      /* its last SEGMENT; format UNDEFINED before one */
  TvxClockTime reached = TVX_CLOCK_TIME_NONE; /* running time at the end of its last buffer */
  bool sparse = false;                     /* its stream comes in bursts (subtitles) */
  bool eos = false;
  bool flushing = false;

  InputState () { tvx_segment_init (&segment, TVX_FORMAT_UNDEFINED); }
};
struct TvxInputSelectorClass {
  TvxElementClass parent_class;
};

enum { PROP_0, PROP_N_PADS, PROP_ACTIVE_PAD, PROP_SYNC_STREAMS, PROP_SYNC_MODE, PROP_CACHE_BUFFERS };

TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink_%u", TVX_PAD_SINK, TVX_PAD_REQUEST, TVX_STATIC_CAPS_ANY);
TvxStaticPadTemplate src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);

// Generates input_selector_get_type and input_selector_parent_class, and ties in the class and
// instance init functions by name.
G_DEFINE_TYPE (TvxInputSelector, input_selector, TVX_TYPE_ELEMENT)

GQuark
input_state_quark () noexcept
{
  static GQuark quark = g_quark_from_static_string ("tvx-input-selector-state");
  return quark;
}

/* The state of one of the selector's sink pads (made with the pad). */
InputState *
input_state (TvxPad *pad) noexcept
{
  return static_cast<InputState *> (g_object_get_qdata (G_OBJECT (pad), input_state_quark ()));
}

/* The running times at which `buffer` starts and ends in `segment` (NONE
 * when unknown); a reverse segment runs from the buffer's end to its start. */
std::pair<TvxClockTime, TvxClockTime>
running_span (const TvxSegment &segment, TvxBuffer *buffer) noexcept
{
  TvxClockTime pts = TVX_BUFFER_PTS (buffer);
  if (segment.format != TVX_FORMAT_TIME || !TVX_CLOCK_TIME_IS_VALID (pts))
    return { TVX_CLOCK_TIME_NONE, TVX_CLOCK_TIME_NONE };
  TvxClockTime dur = TVX_BUFFER_DURATION (buffer);
  TvxClockTime a = tvx_segment_to_running_time (&segment, TVX_FORMAT_TIME, pts);
  TvxClockTime b = TVX_CLOCK_TIME_IS_VALID (dur) ? tvx_segment_to_running_time (&segment, TVX_FORMAT_TIME, pts + dur) : a;
  if (!TVX_CLOCK_TIME_IS_VALID (a) || !TVX_CLOCK_TIME_IS_VALID (b))
    return { TVX_CLOCK_TIME_NONE, TVX_CLOCK_TIME_NONE };
  return { std::min (a, b), std::max (a, b) };
}

/* With "sync-streams", holds an inactive pad's buffer while it starts after
 * the point the active pad's stream reached (the start of its segment
 * before its first buffer, so that a fast inactive input does not run off
 * before the active one began). A sparse, ended or flushing active stream
 * holds nobody back. Then notes how far this pad's stream got. FALSE when
 * the pad or the element started flushing meanwhile. */
bool
keep_in_step (TvxInputSelector *sel, TvxPad *pad, TvxBuffer *buffer) noexcept
{
  tvx::ObjectLock guard (TVX_OBJECT (sel));
  InputState *state = input_state (pad);
  auto [start, end] = running_span (state->segment, buffer);
  while (TVX_CLOCK_TIME_IS_VALID (start)) {
    if (sel->stopping || state->flushing)
      return false;
    if (!sel->sync_streams || sel->sync_mode != SYNC_MODE_ACTIVE_SEGMENT || !sel->active_pad || sel->active_pad == pad)
      break;
    const InputState *active = input_state (sel->active_pad);
    TvxClockTime reached = TVX_CLOCK_TIME_IS_VALID (active->reached) ? active->reached : active->segment.base;
    if (active->eos || active->flushing || active->sparse || start <= reached)
      break;
    g_cond_wait (&sel->cond, TVX_OBJECT_GET_LOCK (sel));
  }
  if (TVX_CLOCK_TIME_IS_VALID (end)) {
    state->reached = end;
    if (sel->active_pad == pad)
      g_cond_broadcast (&sel->cond);
  }
  return true;
}

/* Keeps what keep_in_step needs of an event reaching `pad`. */
void
note_event (TvxInputSelector *sel, TvxPad *pad, TvxEvent *event) noexcept
{
  tvx::ObjectLock guard (TVX_OBJECT (sel));
  InputState *state = input_state (pad);
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_FLUSH_START:
    state->flushing = true;
    break;
  case TVX_EVENT_FLUSH_STOP: {
    /* the stream goes on, from a new segment */
    bool sparse = state->sparse;
    *state = InputState ();
    state->sparse = sparse;
    break;
  }
  case TVX_EVENT_STREAM_START: {
    TvxStreamFlags flags = TVX_STREAM_FLAG_NONE;
    tvx_event_parse_stream_flags (event, &flags);
    state->sparse = flags & TVX_STREAM_FLAG_SPARSE;
    state->eos = false;
    break;
  }
  case TVX_EVENT_SEGMENT: {
    const TvxSegment *segment = nullptr;
    tvx_event_parse_segment (event, &segment);
    if (segment)
      tvx_segment_copy_into (segment, &state->segment);
    break;
  }
  case TVX_EVENT_EOS:
    state->eos = true;
    break;
  default:
    return;
  }
  g_cond_broadcast (&sel->cond);
}

GType
sync_mode_get_type ()
{
  static gsize type = 0;
  // Static because GObject keeps using the table after registration; the all-null entry ends it.
  static const GEnumValue values[] = {
    { SYNC_MODE_ACTIVE_SEGMENT, "Follow the active pad's segment", "active-segment" },
    { SYNC_MODE_CLOCK, "Follow the clock", "clock" },
    { 0, nullptr, nullptr },
  };
  // Registers the type once even when several threads ask at the same time; the losers wait and
  // read the stored id.
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TvxInputSelectorSyncMode", values));
  return type;
}

/* Whether `pad` is the active one; picks it when none is. With the switch
 * flag taken (cleared) into *switched. */
bool
is_active (TvxInputSelector *sel, TvxPad *pad, bool *switched) noexcept
{
  // Comparing the pad and taking the flag happen under one lock, so a pending switch is handed to
  // a single caller.
  tvx::ObjectLock guard (TVX_OBJECT (sel));
  if (!sel->active_pad) {
    // The selector holds its own reference, dropped in set_active, selector_release_pad or
    // selector_dispose.
    sel->active_pad = TVX_PAD_CAST (g_object_ref (pad));
    sel->pending_switch = FALSE;
  }
  // *switched stays untouched here, so callers set it to false beforehand.
  if (sel->active_pad != pad)
    return false;
  *switched = sel->pending_switch;
  sel->pending_switch = FALSE;
  return true;
}

gboolean
forward_sticky (TvxPad *, TvxEvent **event, gpointer user_data) noexcept
{
  auto *sel = static_cast<TvxInputSelector *> (user_data);
  if (TVX_EVENT_TYPE (*event) == TVX_EVENT_EOS)
    return TRUE;
  if (TVX_EVENT_TYPE (*event) == TVX_EVENT_CAPS) {
    /* tracks of one kind often share their caps: the same caps again would
     * tell downstream of a change that is none */
    TvxCaps *caps = nullptr;
    tvx_event_parse_caps (*event, &caps);
    TvxCaps *current = tvx_pad_get_current_caps (sel->srcpad);
    bool same = current && caps && tvx_caps_is_equal (current, caps);
    if (current)
      tvx_caps_unref (current);
    if (same)
      return TRUE;
  }
  tvx_pad_push_event (sel->srcpad, tvx_event_ref (*event));
  return TRUE;
}

TvxFlowReturn
selector_chain (TvxPad *pad, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  auto *sel = reinterpret_cast<TvxInputSelector *> (parent);
  if (!keep_in_step (sel, pad, buffer)) {
    tvx_buffer_unref (buffer);
    return TVX_FLOW_FLUSHING;
  }
  g_mutex_lock (&sel->push_lock);
  bool switched = false;
  if (!is_active (sel, pad, &switched)) {
    g_mutex_unlock (&sel->push_lock);
    tvx_buffer_unref (buffer);
    return TVX_FLOW_OK;
  }
  if (switched) {
    tvx_pad_sticky_events_foreach (pad, forward_sticky, sel);
    buffer = tvx_buffer_make_writable (buffer);
    TVX_BUFFER_FLAG_SET (buffer, TVX_BUFFER_FLAG_DISCONT);
  }
  TvxFlowReturn ret = tvx_pad_push (sel->srcpad, buffer);
  g_mutex_unlock (&sel->push_lock);
  return ret;
}

/* An event the active pad could not send on answers FLUSHING while the
 * source pad is flushing (it is deactivated before the sink pads when the
 * element shuts down), so that upstream stops quietly instead of seeing an
 * error; events of inactive pads are dropped as handled. */
TvxFlowReturn
selector_sink_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *sel = reinterpret_cast<TvxInputSelector *> (parent);
  note_event (sel, pad, event);
  bool serialized = TVX_EVENT_IS_SERIALIZED (event);
  if (serialized)
    g_mutex_lock (&sel->push_lock);
  bool switched = false;
  TvxFlowReturn ret = TVX_FLOW_OK;
  if (is_active (sel, pad, &switched)) {
    if (switched && TVX_EVENT_TYPE (event) != TVX_EVENT_FLUSH_START && TVX_EVENT_TYPE (event) != TVX_EVENT_FLUSH_STOP)
      tvx_pad_sticky_events_foreach (pad, forward_sticky, sel);
    const bool caps = TVX_EVENT_TYPE (event) == TVX_EVENT_CAPS;
    if (!tvx_pad_push_event (sel->srcpad, event)) {
      ret = tvx::core::refused_event_flow (sel->srcpad);
      if (caps && ret == TVX_FLOW_ERROR)
        ret = TVX_FLOW_NOT_NEGOTIATED;
    }
  } else {
    tvx_event_unref (event);
  }
  if (serialized)
    g_mutex_unlock (&sel->push_lock);
  return ret;
}

TvxIterator *
selector_iterate_internal (TvxPad *pad, TvxObject *parent) noexcept
{
  auto *sel = reinterpret_cast<TvxInputSelector *> (parent);
  /* upstream queries and events go to the active pad only */
  if (pad == sel->srcpad) {
    TvxPad *active;
    {
      tvx::ObjectLock guard (TVX_OBJECT (sel));
      active = sel->active_pad ? TVX_PAD_CAST (g_object_ref (sel->active_pad)) : nullptr;
    }
    GValue v = G_VALUE_INIT;
    g_value_init (&v, TVX_TYPE_PAD);
    if (active)
      g_value_take_object (&v, active);
    TvxIterator *it = active ? tvx_iterator_new_single (TVX_TYPE_PAD, &v) : tvx_iterator_new_single (TVX_TYPE_PAD, nullptr);
    g_value_unset (&v);
    return it;
  }
  /* only the active input goes to the output: an inactive one's events
   * and buffers are dropped, so it is linked to nothing; before any input
   * is active, each may become it */
  bool active;
  {
    tvx::ObjectLock guard (TVX_OBJECT (sel));
    active = !sel->active_pad || sel->active_pad == pad;
  }
  if (!active)
    return tvx_iterator_new_single (TVX_TYPE_PAD, nullptr);
  return tvx_pad_iterate_internal_links_default (pad, parent);
}

/* Whether `pad` speaks for the output: the active pad, or any pad while
 * none is. Unlike is_active, picks nothing. */
bool
is_output (TvxInputSelector *sel, TvxPad *pad) noexcept
{
  tvx::ObjectLock guard (TVX_OBJECT (sel));
  return !sel->active_pad || sel->active_pad == pad;
}

/* Every input, active or not, answers caps and accept-caps queries as
 * downstream does: it may become the active one. */
gboolean
forward_query (TvxInputSelector *sel, TvxPad *pad, TvxQuery *query) noexcept
{
  switch (TVX_QUERY_TYPE (query)) {
  case TVX_QUERY_CAPS:
  case TVX_QUERY_ACCEPT_CAPS:
    if (tvx_pad_peer_query (sel->srcpad, query))
      return TRUE;
    break;
  default:
    break;
  }
  return tvx_pad_query_default (pad, TVX_OBJECT (sel), query);
}

/* A serialized query (allocation, drain) is an item of its pad's stream:
 * leaving the source pad, it first sends the sticky events still pending
 * there. The active pad's goes out under push_lock like its buffers, after
 * the pad's sticky events when it was just switched to. An inactive pad's
 * is refused (upstream then allocates on its own): sent downstream, even one
 * at a time, it would make each source pad on the way send the events it
 * owes since a flush out of turn, and the active stream's own events,
 * resent after that flush, would then bring the same caps again. */
gboolean
selector_sink_query (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
{
  auto *sel = reinterpret_cast<TvxInputSelector *> (parent);
  if (!TVX_QUERY_IS_SERIALIZED (query))
    return forward_query (sel, pad, query);
  if (!is_output (sel, pad))
    return FALSE;
  g_mutex_lock (&sel->push_lock);
  bool switched = false;
  gboolean res = FALSE;
  if (is_active (sel, pad, &switched)) {
    if (switched)
      tvx_pad_sticky_events_foreach (pad, forward_sticky, sel);
    res = tvx_pad_peer_query (sel->srcpad, query);
  }
  g_mutex_unlock (&sel->push_lock);
  return res;
}

void
set_active (TvxInputSelector *sel, TvxPad *pad) noexcept
{
  tvx::ObjectLock guard (TVX_OBJECT (sel));
  if (pad == sel->active_pad)
    return;
  if (sel->active_pad)
    g_object_unref (sel->active_pad);
  sel->active_pad = pad ? TVX_PAD_CAST (g_object_ref (pad)) : nullptr;
  sel->pending_switch = pad != nullptr;
  /* the new active pad may be waiting, and the others now follow it */
  g_cond_broadcast (&sel->cond);
}

void
send_end_of (TvxElement *element, gpointer data) noexcept
{
  auto *sel = reinterpret_cast<TvxInputSelector *> (element);
  auto *pad = static_cast<TvxPad *> (data);
  TvxEvent *eos = tvx_pad_get_sticky_event (pad, TVX_EVENT_EOS, 0);
  if (!eos)
    return;
  g_mutex_lock (&sel->push_lock);
  bool switched = false;
  if (is_active (sel, pad, &switched) && switched) {
    tvx_pad_sticky_events_foreach (pad, forward_sticky, sel);
    tvx_pad_push_event (sel->srcpad, tvx_event_ref (eos));
  }
  g_mutex_unlock (&sel->push_lock);
  tvx_event_unref (eos);
}

/* A pad switched to after its stream ended sends no more data: its end
 * goes downstream now, or the downstream elements would wait forever. From
 * another thread: the old pad's streaming thread may hold the push lock,
 * waiting in a sink's preroll until PLAYING, and so may the EOS itself. */
void
finish_if_ended (TvxInputSelector *sel, TvxPad *pad) noexcept
{
  if (!pad)
    return;
  TvxEvent *eos = tvx_pad_get_sticky_event (pad, TVX_EVENT_EOS, 0);
  if (!eos)
    return;
  tvx_event_unref (eos);
  tvx_element_call_async (TVX_ELEMENT (sel), send_end_of, g_object_ref (pad), g_object_unref);
}

TvxPad *
selector_request_new_pad (TvxElement *element, TvxPadTemplate *templ, const gchar *name, const TvxCaps *) noexcept
{
  auto *sel = reinterpret_cast<TvxInputSelector *> (element);
  tvx::CharPtr pad_name;
  {
    tvx::ObjectLock guard (TVX_OBJECT (sel));
    pad_name = tvx::take_str (name ? g_strdup (name) : g_strdup_printf ("sink_%u", sel->pad_counter++));
  }
  TvxPad *pad = tvx_pad_new_from_template (templ, pad_name.get ());
  g_object_set_qdata_full (G_OBJECT (pad), input_state_quark (), new InputState (),
                           [] (gpointer p) { delete static_cast<InputState *> (p); });
  tvx_pad_set_chain_function_full (pad, selector_chain, nullptr, nullptr);
  tvx_pad_set_event_full_function_full (pad, selector_sink_event, nullptr, nullptr);
  tvx_pad_set_query_function_full (pad, selector_sink_query, nullptr, nullptr);
  tvx_pad_set_iterate_internal_links_function_full (pad, selector_iterate_internal, nullptr, nullptr);
  TVX_PAD_SET_PROXY_CAPS (pad);
  TVX_PAD_SET_PROXY_ALLOCATION (pad);
  if (!tvx_element_add_pad (element, pad))
    return nullptr;
  g_object_notify (G_OBJECT (sel), "n-pads");
  return pad;
}

void
selector_release_pad (TvxElement *element, TvxPad *pad) noexcept
{
  auto *sel = reinterpret_cast<TvxInputSelector *> (element);
  {
    tvx::ObjectLock guard (TVX_OBJECT (sel));
    if (sel->active_pad == pad) {
      g_object_unref (sel->active_pad);
      sel->active_pad = nullptr;
    }
    /* a buffer of the pad still waiting gives up: the pad goes */
    input_state (pad)->flushing = true;
    g_cond_broadcast (&sel->cond);
  }
  tvx_element_remove_pad (element, pad);
  g_object_notify (G_OBJECT (sel), "n-pads");
}

void
selector_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *sel = reinterpret_cast<TvxInputSelector *> (object);
  switch (id) {
  case PROP_ACTIVE_PAD: {
    auto *pad = static_cast<TvxPad *> (g_value_get_object (value));
    if (pad && (TVX_PAD_PARENT (pad) != TVX_ELEMENT_CAST (sel) || !TVX_PAD_IS_SINK (pad)))
      return;
    set_active (sel, pad);
    finish_if_ended (sel, pad);
    break;
  }
  case PROP_SYNC_STREAMS: {
    tvx::ObjectLock guard (TVX_OBJECT (sel));
    sel->sync_streams = g_value_get_boolean (value);
    g_cond_broadcast (&sel->cond);
    break;
  }
  case PROP_SYNC_MODE: {
    tvx::ObjectLock guard (TVX_OBJECT (sel));
    sel->sync_mode = g_value_get_enum (value);
    g_cond_broadcast (&sel->cond);
    break;
  }
  case PROP_CACHE_BUFFERS: {
    tvx::ObjectLock guard (TVX_OBJECT (sel));
    sel->cache_buffers = g_value_get_boolean (value);
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
selector_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *sel = reinterpret_cast<TvxInputSelector *> (object);
  tvx::ObjectLock guard (TVX_OBJECT (sel));
  switch (id) {
  case PROP_N_PADS: g_value_set_uint (value, TVX_ELEMENT_CAST (sel)->numsinkpads); break;
  // The value takes its own reference while the lock still keeps the pad from being released.
  case PROP_ACTIVE_PAD: g_value_set_object (value, sel->active_pad); break;
  case PROP_SYNC_STREAMS: g_value_set_boolean (value, sel->sync_streams); break;
  case PROP_SYNC_MODE: g_value_set_enum (value, sel->sync_mode); break;
  case PROP_CACHE_BUFFERS: g_value_set_boolean (value, sel->cache_buffers); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
selector_dispose (GObject *object) noexcept
{
  auto *sel = reinterpret_cast<TvxInputSelector *> (object);
  TvxPad *active;
  {
    tvx::ObjectLock guard (TVX_OBJECT (sel));
    active = sel->active_pad;
    // GObject may run dispose more than once; the cleared pointer makes a second run release
    // nothing. The unref itself comes after the lock is gone.
    sel->active_pad = nullptr;
  }
  if (active)
    g_object_unref (active);
  G_OBJECT_CLASS (input_selector_parent_class)->dispose (object);
}

/* Going down, waiting buffers give up (the pads' deactivation waits for
 * their streaming threads); going up, a new run starts. */
TvxStateChangeReturn
selector_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  auto *sel = reinterpret_cast<TvxInputSelector *> (element);
  if (transition == TVX_STATE_CHANGE_PAUSED_TO_READY || transition == TVX_STATE_CHANGE_READY_TO_PAUSED) {
    tvx::ObjectLock guard (TVX_OBJECT (sel));
    sel->stopping = transition == TVX_STATE_CHANGE_PAUSED_TO_READY;
    if (sel->stopping)
      g_cond_broadcast (&sel->cond);
    else
      for (GList *l = element->sinkpads; l; l = l->next)
        *input_state (TVX_PAD_CAST (l->data)) = InputState ();
  }
  return TVX_ELEMENT_CLASS (input_selector_parent_class)->change_state (element, transition);
}

void
selector_finalize (GObject *object) noexcept
{
  g_cond_clear (&reinterpret_cast<TvxInputSelector *> (object)->cond);
  g_mutex_clear (&reinterpret_cast<TvxInputSelector *> (object)->push_lock);
  G_OBJECT_CLASS (input_selector_parent_class)->finalize (object);
}

void
input_selector_class_init (TvxInputSelectorClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  gobject_class->set_property = selector_set_property;
  gobject_class->get_property = selector_get_property;
  gobject_class->dispose = selector_dispose;
  gobject_class->finalize = selector_finalize;
  element_class->request_new_pad = selector_request_new_pad;
  element_class->release_pad = selector_release_pad;
  element_class->change_state = selector_change_state;
  tvx_element_class_add_static_pad_template (element_class, &sink_template);
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "Input selector", "Generic",
                                         "Forwards one of several input streams", "Tavrix developers");
  auto rw = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, PROP_N_PADS,
      g_param_spec_uint ("n-pads", "Number of Pads", "The number of sink pads", 0, G_MAXUINT, 0,
                         GParamFlags (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (gobject_class, PROP_ACTIVE_PAD,
      g_param_spec_object ("active-pad", "Active pad", "The currently active sink pad", TVX_TYPE_PAD, rw));
  g_object_class_install_property (gobject_class, PROP_SYNC_STREAMS,
      g_param_spec_boolean ("sync-streams", "Sync Streams",
                            "Keep inactive streams at the active one's running time", TRUE, rw));
  g_object_class_install_property (gobject_class, PROP_SYNC_MODE,
      g_param_spec_enum ("sync-mode", "Sync mode", "How streams are kept in step", sync_mode_get_type (),
                         SYNC_MODE_ACTIVE_SEGMENT, rw));
  g_object_class_install_property (gobject_class, PROP_CACHE_BUFFERS,
      g_param_spec_boolean ("cache-buffers", "Cache Buffers", "Keep buffers for a switch", FALSE, rw));
}

void
input_selector_init (TvxInputSelector *sel)
{
  g_mutex_init (&sel->push_lock);
  g_cond_init (&sel->cond);
  sel->sync_streams = TRUE;
  sel->srcpad = tvx_pad_new_from_static_template (&src_template, "src");
  tvx_pad_set_iterate_internal_links_function_full (sel->srcpad, selector_iterate_internal, nullptr, nullptr);
  TVX_PAD_SET_PROXY_CAPS (sel->srcpad);
  tvx_element_add_pad (TVX_ELEMENT_CAST (sel), sel->srcpad);
}

} // namespace

GType
tvx_input_selector_get_type (void)
{
  return input_selector_get_type ();
}
