/* capsfilter: restricts the caps that pass to those intersecting its "caps"
 * property; refuses caps that do not, answers caps queries with the
 * intersection, and announces fixed filter caps itself when upstream sends
 * none. Buffers pass unchanged. */
#include "tvx-coreelements.hh"

namespace {

enum { CAPS_CHANGE_IMMEDIATE, CAPS_CHANGE_DELAYED };

struct TvxCapsFilter {
  TvxElement parent;
  TvxPad *sinkpad, *srcpad;
  /* under the object lock */
  TvxCaps *filter;
  gint caps_change_mode;
  /* streaming thread */
  gboolean have_caps;
};
struct TvxCapsFilterClass {
  TvxElementClass parent_class;
};

enum { PROP_0, PROP_CAPS, PROP_CAPS_CHANGE_MODE };

TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);
TvxStaticPadTemplate src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);

G_DEFINE_TYPE (TvxCapsFilter, caps_filter, TVX_TYPE_ELEMENT)

GType
caps_change_mode_get_type ()
{
  static gsize type = 0;
  static const GEnumValue values[] = {
    { CAPS_CHANGE_IMMEDIATE, "Only accept the current filter caps", "immediate" },
    { CAPS_CHANGE_DELAYED, "Temporarily accept previous filter caps", "delayed" },
    { 0, nullptr, nullptr },
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TvxCapsFilterCapsChangeMode", values));
  return type;
}

TvxCaps *
get_filter (TvxCapsFilter *self) noexcept
{
  tvx::ObjectLock guard (TVX_OBJECT (self));
  return tvx_caps_ref (self->filter);
}

TvxFlowReturn
caps_filter_chain (TvxPad *, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  auto *self = reinterpret_cast<TvxCapsFilter *> (parent);
  if (!self->have_caps && !tvx_pad_has_current_caps (self->srcpad)) {
    TvxCaps *filter = get_filter (self);
    if (tvx_caps_is_any (filter)) {
      /* nothing to announce: data without caps passes an open filter */
      tvx_caps_unref (filter);
      self->have_caps = TRUE;
      return tvx_pad_push (self->srcpad, buffer);
    }
    bool fixed = tvx_caps_is_fixed (filter);
    if (fixed)
      tvx_pad_push_event (self->srcpad, tvx_event_new_caps (filter));
    tvx_caps_unref (filter);
    if (!fixed) {
      tvx_buffer_unref (buffer);
      TVX_ELEMENT_ERROR (self, CORE, NEGOTIATION, ("Filter caps do not completely specify the output format"),
                         ("Output caps are unfixed"));
      return TVX_FLOW_NOT_NEGOTIATED;
    }
    self->have_caps = TRUE;
  }
  return tvx_pad_push (self->srcpad, buffer);
}

gboolean
caps_filter_sink_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *self = reinterpret_cast<TvxCapsFilter *> (parent);
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_CAPS) {
    TvxCaps *caps;
    tvx_event_parse_caps (event, &caps);
    TvxCaps *filter = get_filter (self);
    bool ok = tvx_caps_can_intersect (caps, filter);
    tvx_caps_unref (filter);
    if (!ok) {
      tvx_event_unref (event);
      return FALSE;
    }
    self->have_caps = TRUE;
  } else if (TVX_EVENT_TYPE (event) == TVX_EVENT_FLUSH_STOP) {
    /* the caps stay: flushes keep them */
  }
  return tvx_pad_event_default (pad, parent, event);
}

gboolean
caps_filter_query (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
{
  auto *self = reinterpret_cast<TvxCapsFilter *> (parent);
  switch (TVX_QUERY_TYPE (query)) {
  case TVX_QUERY_CAPS: {
    TvxCaps *qfilter;
    tvx_query_parse_caps (query, &qfilter);
    TvxCaps *filter = get_filter (self);
    TvxCaps *wanted = qfilter ? tvx_caps_intersect (qfilter, filter) : tvx_caps_ref (filter);
    TvxPad *other = pad == self->srcpad ? self->sinkpad : self->srcpad;
    TvxCaps *peer = tvx_pad_peer_query_caps (other, wanted);
    TvxCaps *result = tvx_caps_intersect (peer, wanted);
    tvx_query_set_caps_result (query, result);
    tvx_caps_unref (result);
    tvx_caps_unref (peer);
    tvx_caps_unref (wanted);
    tvx_caps_unref (filter);
    return TRUE;
  }
  case TVX_QUERY_ACCEPT_CAPS: {
    TvxCaps *caps;
    tvx_query_parse_accept_caps (query, &caps);
    TvxCaps *filter = get_filter (self);
    gboolean ok = tvx_caps_can_intersect (caps, filter);
    tvx_caps_unref (filter);
    if (ok && pad == self->sinkpad)
      ok = tvx_pad_peer_query_accept_caps (self->srcpad, caps);
    tvx_query_set_accept_caps_result (query, ok);
    return TRUE;
  }
  default:
    return tvx_pad_query_default (pad, parent, query);
  }
}

TvxStateChangeReturn
caps_filter_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  if (transition == TVX_STATE_CHANGE_READY_TO_PAUSED)
    reinterpret_cast<TvxCapsFilter *> (element)->have_caps = FALSE;
  return TVX_ELEMENT_CLASS (caps_filter_parent_class)->change_state (element, transition);
}

void
caps_filter_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxCapsFilter *> (object);
  switch (id) {
  case PROP_CAPS: {
    const TvxCaps *caps = static_cast<const TvxCaps *> (g_value_get_boxed (value));
    TvxCaps *new_caps = caps ? tvx_caps_copy (caps) : tvx_caps_new_any ();
    {
      tvx::ObjectLock guard (TVX_OBJECT (self));
      tvx_caps_take (&self->filter, new_caps);
    }
    /* downstream may now want other caps */
    tvx_pad_mark_reconfigure (self->srcpad);
    break;
  }
  case PROP_CAPS_CHANGE_MODE: {
    tvx::ObjectLock guard (TVX_OBJECT (self));
    self->caps_change_mode = g_value_get_enum (value);
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
caps_filter_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxCapsFilter *> (object);
  tvx::ObjectLock guard (TVX_OBJECT (self));
  switch (id) {
  case PROP_CAPS: g_value_set_boxed (value, self->filter); break;
  case PROP_CAPS_CHANGE_MODE: g_value_set_enum (value, self->caps_change_mode); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
caps_filter_finalize (GObject *object) noexcept
{
  tvx_caps_unref (reinterpret_cast<TvxCapsFilter *> (object)->filter);
  G_OBJECT_CLASS (caps_filter_parent_class)->finalize (object);
}

void
caps_filter_class_init (TvxCapsFilterClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  gobject_class->set_property = caps_filter_set_property;
  gobject_class->get_property = caps_filter_get_property;
  gobject_class->finalize = caps_filter_finalize;
  element_class->change_state = caps_filter_change_state;
  tvx_element_class_add_static_pad_template (element_class, &sink_template);
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "CapsFilter", "Generic",
                                         "Pass data without modification, limiting formats", "Tavrix developers");
  auto rw = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, PROP_CAPS,
      g_param_spec_boxed ("caps", "Filter caps", "Restrict the possible allowed capabilities (NULL means ANY)",
                          TVX_TYPE_CAPS, rw));
  g_object_class_install_property (gobject_class, PROP_CAPS_CHANGE_MODE,
      g_param_spec_enum ("caps-change-mode", "Caps Change Mode", "Filter caps change behaviour",
                         caps_change_mode_get_type (), CAPS_CHANGE_IMMEDIATE, rw));
}

void
caps_filter_init (TvxCapsFilter *self)
{
  self->filter = tvx_caps_new_any ();
  self->sinkpad = tvx_pad_new_from_static_template (&sink_template, "sink");
  tvx_pad_set_chain_function_full (self->sinkpad, caps_filter_chain, nullptr, nullptr);
  tvx_pad_set_event_function_full (self->sinkpad, caps_filter_sink_event, nullptr, nullptr);
  tvx_pad_set_query_function_full (self->sinkpad, caps_filter_query, nullptr, nullptr);
  tvx_element_add_pad (TVX_ELEMENT_CAST (self), self->sinkpad);
  self->srcpad = tvx_pad_new_from_static_template (&src_template, "src");
  tvx_pad_set_query_function_full (self->srcpad, caps_filter_query, nullptr, nullptr);
  TVX_PAD_SET_PROXY_SCHEDULING (self->srcpad);
  tvx_element_add_pad (TVX_ELEMENT_CAST (self), self->srcpad);
}

} // namespace

GType
tvx_caps_filter_get_type (void)
{
  return caps_filter_get_type ();
}
