/* funnel: N-to-1 without any synchronisation: whatever arrives on any
 * request sink pad goes out of "src", one item at a time. With
 * "forward-sticky-events" the sticky events of a pad go out again before
 * its data whenever the pad pushing changes; EOS goes out once every sink
 * pad had one. */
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

gboolean
forward_one (TvxPad *, TvxEvent **event, gpointer user_data) noexcept
{
  auto *funnel = static_cast<TvxFunnel *> (user_data);
  if (TVX_EVENT_TYPE (*event) != TVX_EVENT_EOS)
    tvx_pad_push_event (funnel->srcpad, tvx_event_ref (*event));
  return TRUE;
}

/* with push_lock */
void
switch_to (TvxFunnel *funnel, TvxPad *pad) noexcept
{
  if (funnel->last_sinkpad == pad)
    return;
  funnel->last_sinkpad = pad;
  if (g_atomic_int_get (&funnel->forward_sticky))
    tvx_pad_sticky_events_foreach (pad, forward_one, funnel);
}

TvxFlowReturn
funnel_chain (TvxPad *pad, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  auto *funnel = reinterpret_cast<TvxFunnel *> (parent);
  g_mutex_lock (&funnel->push_lock);
  switch_to (funnel, pad);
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

gboolean
funnel_sink_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *funnel = reinterpret_cast<TvxFunnel *> (parent);
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_FLUSH_STOP:
    mark_eos (funnel, pad, false);
    return tvx_pad_push_event (funnel->srcpad, event);
  case TVX_EVENT_FLUSH_START:
    return tvx_pad_push_event (funnel->srcpad, event);
  case TVX_EVENT_EOS:
    if (!mark_eos (funnel, pad, true)) {
      tvx_event_unref (event);
      return TRUE;
    }
    break;
  default:
    break;
  }
  if (!TVX_EVENT_IS_SERIALIZED (event))
    return tvx_pad_push_event (funnel->srcpad, event);
  g_mutex_lock (&funnel->push_lock);
  gboolean res;
  if (TVX_EVENT_IS_STICKY (event) && g_atomic_int_get (&funnel->forward_sticky) && funnel->last_sinkpad &&
      funnel->last_sinkpad != pad && TVX_EVENT_TYPE (event) != TVX_EVENT_EOS) {
    /* stored on the pad: it goes out when this pad pushes data */
    tvx_event_unref (event);
    res = TRUE;
  } else {
    res = tvx_pad_push_event (funnel->srcpad, event);
  }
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
  tvx_pad_set_event_function_full (pad, funnel_sink_event, nullptr, nullptr);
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
