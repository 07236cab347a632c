/* funnel: N-to-1 without any synchronisation: whatever arrives on any
 * request sink pad goes out of "src", one item at a time. With
 * "forward-sticky-events" the sticky events of a pad go out again before
 * its data whenever the pad pushing changes, and when they start another
 * stream or a segment that is not an update of the last one, the next
 * buffer is marked DISCONT; EOS goes out once every sink pad had one, with
 * the seqnum of the segment that went out last. */
#include "tvx-coreelements.hh"

namespace {

struct TvxFunnel {
  TvxElement parent;
  TvxPad *srcpad;
  GMutex push_lock;     /* one item downstream at a time */
  TvxPad *last_sinkpad; /* under push_lock; not a reference, compared only */
  gboolean forward_sticky; /* atomic */
  guint pad_counter;    /* under the object lock */
};
struct TvxFunnelClass {
  TvxElementClass parent_class;
};

enum { PROP_0, PROP_FORWARD_STICKY_EVENTS };

TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink_%u", TVX_PAD_SINK, TVX_PAD_REQUEST, TVX_STATIC_CAPS_ANY);
TvxStaticPadTemplate src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);

G_DEFINE_TYPE (TvxFunnel, funnel, TVX_TYPE_ELEMENT)

struct ForwardContext {
  TvxFunnel *funnel;
  bool discont; /* a forwarded event broke the stream */
};

/* TRUE when `next` only moves the segment `cur` on (same rate, format,
 * time base and start): the data stays continuous across it. */
bool
segment_is_update (const TvxSegment *cur, const TvxSegment *next) noexcept
{
  if (cur->rate != next->rate || cur->applied_rate != next->applied_rate || cur->format != next->format
      || cur->time != next->time || cur->base != next->base)
    return false;
  return next->rate > 0 ? cur->start == next->start : cur->stop == next->stop;
}

/* TRUE when `event`, about to go out of `srcpad`, starts another stream or
 * a segment that does not continue the one the pad carries. */
bool
breaks_stream (TvxPad *srcpad, TvxEvent *event) noexcept
{
  const TvxEventType type = TVX_EVENT_TYPE (event);
  if (type != TVX_EVENT_STREAM_START && type != TVX_EVENT_SEGMENT)
    return false;
  TvxEvent *current = tvx_pad_get_sticky_event (srcpad, type, 0);
  if (!current)
    return true;
  bool breaks;
  if (current == event) {
    breaks = false;
  } else if (type == TVX_EVENT_STREAM_START) {
    const gchar *cur_id = nullptr, *next_id = nullptr;
    tvx_event_parse_stream_start (current, &cur_id);
    tvx_event_parse_stream_start (event, &next_id);
    breaks = g_strcmp0 (cur_id, next_id) != 0;
  } else {
    const TvxSegment *cur = nullptr, *next = nullptr;
    tvx_event_parse_segment (current, &cur);
    tvx_event_parse_segment (event, &next);
    breaks = !segment_is_update (cur, next);
  }
  tvx_event_unref (current);
  return breaks;
}

gboolean
forward_one (TvxPad *, TvxEvent **event, gpointer user_data) noexcept
{
  auto *ctx = static_cast<ForwardContext *> (user_data);
  if (TVX_EVENT_TYPE (*event) == TVX_EVENT_EOS)
    return TRUE;
  if (breaks_stream (ctx->funnel->srcpad, *event))
    ctx->discont = true;
  tvx_pad_push_event (ctx->funnel->srcpad, tvx_event_ref (*event));
  return TRUE;
}

/* With push_lock. TRUE when the sticky events sent for the new pad broke
 * the stream, so that the next buffer must be DISCONT. */
bool
switch_to (TvxFunnel *funnel, TvxPad *pad) noexcept
{
  if (funnel->last_sinkpad == pad)
    return false;
  funnel->last_sinkpad = pad;
  if (!g_atomic_int_get (&funnel->forward_sticky))
    return false;
  ForwardContext ctx{ funnel, false };
  tvx_pad_sticky_events_foreach (pad, forward_one, &ctx);
  return ctx.discont;
}

TvxFlowReturn
funnel_chain (TvxPad *pad, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  auto *funnel = reinterpret_cast<TvxFunnel *> (parent);
  g_mutex_lock (&funnel->push_lock);
  if (switch_to (funnel, pad) && !TVX_BUFFER_IS_DISCONT (buffer)) {
    buffer = tvx_buffer_make_writable (buffer);
    TVX_BUFFER_FLAG_SET (buffer, TVX_BUFFER_FLAG_DISCONT);
  }
  TvxFlowReturn ret = tvx_pad_push (funnel->srcpad, buffer);
  g_mutex_unlock (&funnel->push_lock);
  return ret;
}

/* Marks `pad` at EOS (or not); TRUE when every sink pad is. The mark lives
 * in the pad's element-private pointer, read and written under our lock. */
bool
mark_eos (TvxFunnel *funnel, TvxPad *pad, bool eos) noexcept
{
  tvx::ObjectLock guard (TVX_OBJECT (funnel));
  TVX_PAD_ELEMENT_PRIVATE (pad) = GINT_TO_POINTER (eos ? 1 : 0);
  for (GList *l = TVX_ELEMENT_CAST (funnel)->sinkpads; l; l = l->next)
    if (!TVX_PAD_ELEMENT_PRIVATE (l->data))
      return false;
  return true;
}

/* The result for an event that went out of the source pad or not: a
 * refusal while the source pad is flushing answers FLUSHING, so that
 * upstream stops quietly during a flush or a shutdown. */
TvxFlowReturn
pushed_flow (TvxFunnel *funnel, TvxEventType type, gboolean pushed) noexcept
{
  if (pushed)
    return TVX_FLOW_OK;
  TvxFlowReturn ret = tvx::core::refused_event_flow (funnel->srcpad);
  return ret == TVX_FLOW_ERROR && type == TVX_EVENT_CAPS ? TVX_FLOW_NOT_NEGOTIATED : ret;
}

TvxFlowReturn
funnel_sink_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *funnel = reinterpret_cast<TvxFunnel *> (parent);
  const TvxEventType type = TVX_EVENT_TYPE (event);
  switch (type) {
  case TVX_EVENT_FLUSH_STOP:
    mark_eos (funnel, pad, false);
    return pushed_flow (funnel, type, tvx_pad_push_event (funnel->srcpad, event));
  case TVX_EVENT_FLUSH_START:
    return pushed_flow (funnel, type, tvx_pad_push_event (funnel->srcpad, event));
  case TVX_EVENT_EOS:
    if (!mark_eos (funnel, pad, true)) {
      tvx_event_unref (event);
      return TVX_FLOW_OK;
    }
    break;
  default:
    break;
  }
  if (!TVX_EVENT_IS_SERIALIZED (event))
    return pushed_flow (funnel, type, tvx_pad_push_event (funnel->srcpad, event));
  g_mutex_lock (&funnel->push_lock);
  gboolean res;
  if (TVX_EVENT_IS_STICKY (event) && g_atomic_int_get (&funnel->forward_sticky) && funnel->last_sinkpad &&
      funnel->last_sinkpad != pad && type != TVX_EVENT_EOS) {
    /* stored on the pad: it goes out when this pad pushes data */
    tvx_event_unref (event);
    res = TRUE;
  } else {
    if (type == TVX_EVENT_EOS && funnel->last_sinkpad && funnel->last_sinkpad != pad) {
      /* the last input to end is not the one whose segment went out last:
       * the EOS ends that segment, so it carries its seqnum */
      if (TvxEvent *segment = tvx_pad_get_sticky_event (funnel->srcpad, TVX_EVENT_SEGMENT, 0)) {
        event = tvx_event_make_writable (event);
        tvx_event_set_seqnum (event, tvx_event_get_seqnum (segment));
        tvx_event_unref (segment);
      }
    }
    res = tvx_pad_push_event (funnel->srcpad, event);
  }
  TvxFlowReturn ret = pushed_flow (funnel, type, res);
  g_mutex_unlock (&funnel->push_lock);
  return ret;
}

/* A serialized query leaving the source pad first sends the sticky events
 * still pending there: it goes out under push_lock, one item at a time, or
 * another input's thread would send those events at the same time, and
 * twice. */
gboolean
funnel_sink_query (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
{
  auto *funnel = reinterpret_cast<TvxFunnel *> (parent);
  if (!TVX_QUERY_IS_SERIALIZED (query))
    return tvx_pad_query_default (pad, parent, query);
  g_mutex_lock (&funnel->push_lock);
  gboolean res = tvx_pad_query_default (pad, parent, query);
  g_mutex_unlock (&funnel->push_lock);
  return res;
}

TvxPad *
funnel_request_new_pad (TvxElement *element, TvxPadTemplate *templ, const gchar *name, const TvxCaps *) noexcept
{
  auto *funnel = reinterpret_cast<TvxFunnel *> (element);
  tvx::CharPtr pad_name;
  {
    tvx::ObjectLock guard (TVX_OBJECT (funnel));
    pad_name = tvx::take_str (name ? g_strdup (name) : g_strdup_printf ("sink_%u", funnel->pad_counter++));
  }
  TvxPad *pad = tvx_pad_new_from_template (templ, pad_name.get ());
  tvx_pad_set_chain_function_full (pad, funnel_chain, nullptr, nullptr);
  tvx_pad_set_event_full_function_full (pad, funnel_sink_event, nullptr, nullptr);
  tvx_pad_set_query_function_full (pad, funnel_sink_query, nullptr, nullptr);
  TVX_PAD_SET_PROXY_CAPS (pad);
  TVX_PAD_SET_PROXY_ALLOCATION (pad);
  if (!tvx_element_add_pad (element, pad))
    return nullptr;
  return pad;
}

void
funnel_release_pad (TvxElement *element, TvxPad *pad) noexcept
{
  auto *funnel = reinterpret_cast<TvxFunnel *> (element);
  g_mutex_lock (&funnel->push_lock);
  if (funnel->last_sinkpad == pad)
    funnel->last_sinkpad = nullptr;
  g_mutex_unlock (&funnel->push_lock);
  tvx_element_remove_pad (element, pad);
}

/* A new start forgets the last run: no pad pushed yet and none at EOS, so
 * that the first pad's events go straight out and EOS waits for every pad
 * again. */
TvxStateChangeReturn
funnel_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  auto *funnel = reinterpret_cast<TvxFunnel *> (element);
  if (transition == TVX_STATE_CHANGE_READY_TO_PAUSED) {
    g_mutex_lock (&funnel->push_lock);
    funnel->last_sinkpad = nullptr;
    g_mutex_unlock (&funnel->push_lock);
    tvx::ObjectLock guard (TVX_OBJECT (funnel));
    for (GList *l = element->sinkpads; l; l = l->next)
      TVX_PAD_ELEMENT_PRIVATE (l->data) = nullptr;
  }
  return TVX_ELEMENT_CLASS (funnel_parent_class)->change_state (element, transition);
}

void
funnel_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *funnel = reinterpret_cast<TvxFunnel *> (object);
  if (id == PROP_FORWARD_STICKY_EVENTS)
    g_atomic_int_set (&funnel->forward_sticky, g_value_get_boolean (value));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
}

void
funnel_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *funnel = reinterpret_cast<TvxFunnel *> (object);
  if (id == PROP_FORWARD_STICKY_EVENTS)
    g_value_set_boolean (value, g_atomic_int_get (&funnel->forward_sticky));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
}

void
funnel_finalize (GObject *object) noexcept
{
  g_mutex_clear (&reinterpret_cast<TvxFunnel *> (object)->push_lock);
  G_OBJECT_CLASS (funnel_parent_class)->finalize (object);
}

void
funnel_class_init (TvxFunnelClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  gobject_class->set_property = funnel_set_property;
  gobject_class->get_property = funnel_get_property;
  gobject_class->finalize = funnel_finalize;
  element_class->request_new_pad = funnel_request_new_pad;
  element_class->release_pad = funnel_release_pad;
  element_class->change_state = funnel_change_state;
  tvx_element_class_add_static_pad_template (element_class, &sink_template);
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "Funnel pipe fitting", "Generic",
                                         "Merges several streams into one", "Tavrix developers");
  g_object_class_install_property (gobject_class, PROP_FORWARD_STICKY_EVENTS,
      g_param_spec_boolean ("forward-sticky-events", "Forward sticky events",
                            "Send the sticky events of a pad again when the pushing pad changes", TRUE,
                            GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

void
funnel_init (TvxFunnel *funnel)
{
  g_mutex_init (&funnel->push_lock);
  funnel->forward_sticky = TRUE;
  funnel->srcpad = tvx_pad_new_from_static_template (&src_template, "src");
  TVX_PAD_SET_PROXY_CAPS (funnel->srcpad);
  tvx_element_add_pad (TVX_ELEMENT_CAST (funnel), funnel->srcpad);
}

} // namespace

GType
tvx_funnel_get_type (void)
{
  return funnel_get_type ();
}
