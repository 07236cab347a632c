/* capsfilter: restricts the caps that pass to those intersecting its "caps"
 * property; refuses caps that do not, answers caps queries with the
 * intersection, and announces fixed filter caps itself when upstream sends
 * none. Buffers pass unchanged. */
#include "tvx-coreelements.hh"

#include <tvx/base/tvx-base-transform.h>

namespace {

// Keeps one caps value, the filter, and plugs into the base transform at two points: caps handed
// to the element are narrowed by intersecting them with the filter, and each incoming buffer is
// checked for output caps before the base class takes it. The property setter can replace the
// filter while other threads use it, so readers take their own reference under the object lock and
// work on that after unlocking. The filter is never null: it starts as ANY, and setting a null
// value makes it ANY again.
enum { CAPS_CHANGE_IMMEDIATE, CAPS_CHANGE_DELAYED };

// The parent instance has to stay the first member, since the functions below cast between the
// GObject, the base transform and this struct without adjusting the pointer.
struct TvxCapsFilter {
  TvxBaseTransform parent;
  /* under the object lock */
  TvxCaps *filter;
  gint caps_change_mode;
};
struct TvxCapsFilterClass {
  TvxBaseTransformClass parent_class;
};

// GObject reserves property id 0, so PROP_0 only holds that place and real ids start at 1.
enum { PROP_0, PROP_CAPS, PROP_CAPS_CHANGE_MODE };

TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);
TvxStaticPadTemplate src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);

// Also defines caps_filter_parent_class, through which the overrides below chain up.
G_DEFINE_TYPE (TvxCapsFilter, caps_filter, TVX_TYPE_BASE_TRANSFORM)

GType
caps_change_mode_get_type ()
{
  static gsize type = 0;
  static const GEnumValue values[] = {
    { CAPS_CHANGE_IMMEDIATE, "Only the current filter applies", "immediate" },
    { CAPS_CHANGE_DELAYED, "The previous filter applies until new caps arrive", "delayed" },
    { 0, nullptr, nullptr },
  };
  // Of several threads arriving together, one registers the enum and the rest wait for its result,
  // so the type name is registered once. The value table is static because GLib keeps the pointer
  // to it.
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TvxCapsFilterCapsChangeMode", values));
  return type;
}

// Returns a new reference that the caller must release. Taking it under the lock keeps the caps
// alive even if the property is replaced right afterwards.
TvxCaps *
get_filter (TvxCapsFilter *self) noexcept
{
  tvx::ObjectLock guard (TVX_OBJECT (self));
  return tvx_caps_ref (self->filter);
}

/* Caps on one side give the same caps, restricted to the filter, on the other. */
TvxCaps *
caps_filter_transform_caps (TvxBaseTransform *trans, TvxPadDirection, TvxCaps *caps, TvxCaps *filter) noexcept
{
  TvxCaps *mine = get_filter (reinterpret_cast<TvxCapsFilter *> (trans));
  TvxCaps *ret = tvx_caps_intersect_full (caps, mine, TVX_CAPS_INTERSECT_FIRST);
  tvx_caps_unref (mine);
  // The optional query filter narrows the result further. If caps allow widths 1 to 100 and the
  // property allows 50 to 200, ret is 50 to 100; a query filter of 60 to 80 then leaves 60 to 80.
  // The intermediate result is released once it is replaced.
  if (filter) {
    TvxCaps *both = tvx_caps_intersect_full (filter, ret, TVX_CAPS_INTERSECT_FIRST);
    tvx_caps_unref (ret);
    ret = both;
  }
  return ret;
}

/* Data before any caps: a fixed filter announces itself, an open one lets the
 * data pass without caps, anything else cannot say what the data is. */
TvxFlowReturn
caps_filter_submit_input_buffer (TvxBaseTransform *trans, gboolean is_discont, TvxBuffer *input) noexcept
{
  auto *self = reinterpret_cast<TvxCapsFilter *> (trans);
  TvxPad *srcpad = tvx_base_transform_get_src_pad (trans);
  // Once the source pad has caps, later buffers skip this block and go straight to the base class.
  if (!tvx_pad_has_current_caps (srcpad)) {
    TvxCaps *filter = get_filter (self);
    if (tvx_caps_is_fixed (filter)) {
      tvx_pad_push_event (srcpad, tvx_event_new_caps (filter));
    } else if (!tvx_caps_is_any (filter)) {
      // This early return must release both the filter reference and the buffer, because the base
      // class is not reached and nobody else will drop them here.
      tvx_caps_unref (filter);
      tvx_buffer_unref (input);
      TVX_ELEMENT_ERROR (self, CORE, NEGOTIATION, ("Filter caps do not completely specify the output format"),
                         ("Output caps are unfixed"));
      return TVX_FLOW_NOT_NEGOTIATED;
    }
    tvx_caps_unref (filter);
  }
  return TVX_BASE_TRANSFORM_CLASS (caps_filter_parent_class)->submit_input_buffer (trans, is_discont, input);
}

void
caps_filter_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxCapsFilter *> (object);
  switch (id) {
  case PROP_CAPS: {
    const TvxCaps *caps = static_cast<const TvxCaps *> (g_value_get_boxed (value));
    // The GValue keeps ownership of its caps, so the element stores a copy. Building it before
    // locking leaves only the swap inside the critical section.
    TvxCaps *new_caps = caps ? tvx_caps_copy (caps) : tvx_caps_new_any ();
    {
      tvx::ObjectLock guard (TVX_OBJECT (self));
      tvx_caps_take (&self->filter, new_caps);
    }
    /* downstream may now want other caps */
    tvx_base_transform_reconfigure_src (TVX_BASE_TRANSFORM (self));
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
  // Held while the GValue takes its own copy, so a concurrent set cannot replace and free the
  // filter midway.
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
  // No lock is needed, as finalize runs after the last reference is gone. The parent's finalize
  // comes last because it tears down the instance.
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
  klass->parent_class.transform_caps = caps_filter_transform_caps;
  klass->parent_class.submit_input_buffer = caps_filter_submit_input_buffer;
  klass->parent_class.passthrough_on_same_caps = TRUE;
  tvx_element_class_add_static_pad_template (element_class, &sink_template);
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "CapsFilter", "Generic",
                                         "Passes data unchanged, restricting the caps allowed", "Tavrix developers");
  auto rw = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, PROP_CAPS,
      g_param_spec_boxed ("caps", "Filter caps", "Caps the data must match (NULL: ANY)",
                          TVX_TYPE_CAPS, rw));
  g_object_class_install_property (gobject_class, PROP_CAPS_CHANGE_MODE,
      g_param_spec_enum ("caps-change-mode", "Caps Change Mode", "When a new filter applies",
                         caps_change_mode_get_type (), CAPS_CHANGE_IMMEDIATE, rw));
}

void
caps_filter_init (TvxCapsFilter *self)
{
  // Gives the filter a value before any method can run, which lets get_filter take a reference
  // without a null check.
  self->filter = tvx_caps_new_any ();
  tvx_base_transform_set_passthrough (TVX_BASE_TRANSFORM (self), TRUE);
  tvx_base_transform_set_gap_aware (TVX_BASE_TRANSFORM (self), TRUE);
}

} // namespace

// The generated getter is local to the unnamed namespace; this wrapper gives plug-in registration
// a name it can link to.
GType
tvx_caps_filter_get_type (void)
{
  return caps_filter_get_type ();
}
