/* Pad templates: construction (with the name-template rules), the static form,
 * the "pad-created" signal and the presence enum. */
#include "tvx-pad-template.h"
#include "tvx-pad.h"
#include "tvx-enum-types.h"
#include "tvx-record-private.hh"
#include "tvx-caps-private.hh"

#include <cstring>

// Builds pad templates from a name, direction, presence, caps and pad type, and registers the
// GObject type behind them. The constructors funnel into the one taking a pad type, which checks
// its arguments and the name before any object exists; the static form first turns its static caps
// into real ones. From there the values travel as construct-only properties through the property
// setter into the public fields. Dispose drops the caps and finalize the name. The signal table
// filled in class init is what the pad-created call emits from.
enum { PROP_0, PROP_NAME_TEMPLATE, PROP_DIRECTION, PROP_PRESENCE, PROP_CAPS, PROP_GTYPE, N_PROPS };
static GParamSpec *props[N_PROPS];

enum { SIGNAL_PAD_CREATED, N_SIGNALS };
static guint signals[N_SIGNALS];

G_DEFINE_TYPE (TvxPadTemplate, tvx_pad_template, TVX_TYPE_OBJECT)

GType
tvx_static_pad_template_get_type (void)
{
  static GType type = 0;
  // g_once_init_enter lets one thread register the type while others wait, so the name is
  // registered once; later calls find a nonzero value and skip the block.
  if (g_once_init_enter (&type)) {
    /* static templates live in static storage: copying one is sharing it */
    GType t = g_pointer_type_register_static ("TvxStaticPadTemplate");
    g_once_init_leave (&type, t);
  }
  return type;
}

GType
tvx_pad_presence_get_type (void)
{
  // The row of nulls ends the table. The type below is a function-local static, so registration
  // runs once, on the first call, even when several threads arrive together.
  static const GEnumValue values[] = {
    { TVX_PAD_ALWAYS, "TVX_PAD_ALWAYS", "always" },
    { TVX_PAD_SOMETIMES, "TVX_PAD_SOMETIMES", "sometimes" },
    { TVX_PAD_REQUEST, "TVX_PAD_REQUEST", "request" },
    { 0, nullptr, nullptr },
  };
  static GType type = tvx::register_enum_type ("TvxPadPresence", values);
  return type;
}

static void
tvx_pad_template_init (TvxPadTemplate *templ)
{
  // G_TYPE_NONE marks "no pad type chosen". The gtype property has the same default, so a template
  // made by plain g_object_new keeps it, and pad creation then falls back to TVX_TYPE_PAD.
  templ->gtype = G_TYPE_NONE;
}

static void
tvx_pad_template_dispose (GObject *object) noexcept
{
  TvxPadTemplate *templ = TVX_PAD_TEMPLATE (object);
  // Dispose can run more than once; the field is null after the first pass. The name is kept until
  // finalize, so it stays readable on a disposed template.
  tvx_caps_replace (&templ->caps, nullptr);
  G_OBJECT_CLASS (tvx_pad_template_parent_class)->dispose (object);
}

static void
tvx_pad_template_finalize (GObject *object) noexcept
{
  g_free (TVX_PAD_TEMPLATE (object)->name_template);
  G_OBJECT_CLASS (tvx_pad_template_parent_class)->finalize (object);
}

static void
tvx_pad_template_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) noexcept
{
  TvxPadTemplate *templ = TVX_PAD_TEMPLATE (object);
  switch (prop_id) {
  case PROP_NAME_TEMPLATE:
    g_free (templ->name_template);
    templ->name_template = g_value_dup_string (value);
    break;
  case PROP_DIRECTION:
    templ->direction = (TvxPadDirection) g_value_get_enum (value);
    break;
  case PROP_PRESENCE:
    templ->presence = (TvxPadPresence) g_value_get_enum (value);
    break;
  case PROP_CAPS:
    // g_value_get_boxed only lends the caps, so the value still owns its own reference after this
    // call.
    tvx_caps_replace (&templ->caps, static_cast<TvxCaps *> (g_value_get_boxed (value)));
    break;
  case PROP_GTYPE:
    templ->gtype = g_value_get_gtype (value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tvx_pad_template_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) noexcept
{
  TvxPadTemplate *templ = TVX_PAD_TEMPLATE (object);
  switch (prop_id) {
  case PROP_NAME_TEMPLATE:
    g_value_set_string (value, templ->name_template);
    break;
  case PROP_DIRECTION:
    g_value_set_enum (value, templ->direction);
    break;
  case PROP_PRESENCE:
    g_value_set_enum (value, templ->presence);
    break;
  case PROP_CAPS:
    g_value_set_boxed (value, templ->caps);
    break;
  case PROP_GTYPE:
    g_value_set_gtype (value, templ->gtype);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tvx_pad_template_class_init (TvxPadTemplateClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->dispose = tvx_pad_template_dispose;
  gobject_class->finalize = tvx_pad_template_finalize;
  gobject_class->set_property = tvx_pad_template_set_property;
  gobject_class->get_property = tvx_pad_template_get_property;

  // Construct-only means g_object_set cannot change a value later. That is what allows the fields
  // to be read without a lock once the object has been built.
  const auto flags = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
  props[PROP_NAME_TEMPLATE] = g_param_spec_string ("name-template", "Name template",
                                                   "The name template of the pads", nullptr, flags);
  props[PROP_DIRECTION] = g_param_spec_enum ("direction", "Direction", "The direction of the pads",
                                             TVX_TYPE_PAD_DIRECTION, TVX_PAD_UNKNOWN, flags);
  props[PROP_PRESENCE] = g_param_spec_enum ("presence", "Presence", "When the pads are available",
                                            TVX_TYPE_PAD_PRESENCE, TVX_PAD_ALWAYS, flags);
  props[PROP_CAPS] = g_param_spec_boxed ("caps", "Caps", "The caps of the pads", TVX_TYPE_CAPS, flags);
  props[PROP_GTYPE] = g_param_spec_gtype ("gtype", "GType", "The type of the pads", G_TYPE_NONE, flags);
  // GObject reserves property id 0, so slot PROP_0 of the array stays null and real ids start at
  // 1.
  g_object_class_install_properties (gobject_class, N_PROPS, props);

  signals[SIGNAL_PAD_CREATED] =
      g_signal_new ("pad-created", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                    G_STRUCT_OFFSET (TvxPadTemplateClass, pad_created), nullptr, nullptr, nullptr, G_TYPE_NONE, 1,
                    TVX_TYPE_PAD);
}

namespace {

/* "%u", "%d" and "%s" make a template for several pads: only sometimes and
 * request templates may have them, at most one "%s" or several numbers. */
bool
name_is_valid (const char *name, TvxPadPresence presence) noexcept
{
  // Walks from one '%' to the next and looks at the character after it. A name without '%' passes
  // for every presence; a '%' at the very end is refused, since the terminator is not an allowed
  // conversion.
  const char *p = strchr (name, '%');
  if (!p)
    return true;
  // An always template stands for one pad whose name is used literally, so "sink" passes here
  // while "sink_%u" does not.
  if (presence == TVX_PAD_ALWAYS) {
    g_warning ("invalid name template %s: conversion specifications are not allowed for always templates",
               name);
    return false;
  }
  bool seen_string = false;
  for (; p; p = strchr (p + 1, '%')) {
    char c = p[1];
    if (c == 's') {
      // Any '%' after a "%s" fails: "%s_%u" is refused at its first conversion, whereas
      // "src_%u_%u" passes. Reading from p + 2 stays inside the string because p[1] is known to be
      // 's'.
      if (seen_string || strchr (p + 2, '%')) {
        g_warning ("invalid name template %s: only one %%s may appear, and last", name);
        return false;
      }
      seen_string = true;
    } else if (c != 'u' && c != 'd') {
      g_warning ("invalid name template %s: only %%u, %%d and %%s are allowed", name);
      return false;
    }
  }
  return true;
}

} // namespace

TvxPadTemplate *
tvx_pad_template_new_with_gtype (const gchar *name_template, TvxPadDirection direction, TvxPadPresence presence,
                                 TvxCaps *caps, GType pad_type) noexcept
{
  g_return_val_if_fail (name_template != nullptr, nullptr);
  g_return_val_if_fail (caps != nullptr, nullptr);
  g_return_val_if_fail (direction == TVX_PAD_SRC || direction == TVX_PAD_SINK, nullptr);
  // The range test relies on TVX_PAD_ALWAYS being the first and TVX_PAD_REQUEST the last presence;
  // a new value has to go between them or change this check.
  g_return_val_if_fail (presence >= TVX_PAD_ALWAYS && presence <= TVX_PAD_REQUEST, nullptr);
  g_return_val_if_fail (pad_type == G_TYPE_NONE || g_type_is_a (pad_type, TVX_TYPE_PAD), nullptr);

  if (!name_is_valid (name_template, presence))
    return nullptr;
  // From here on the template names a concrete pad type, so templates made by this function do not
  // carry G_TYPE_NONE.
  if (pad_type == G_TYPE_NONE)
    pad_type = TVX_TYPE_PAD;
  // The name template also becomes the object's own name. The variadic list needs the closing
  // nullptr and values of the property types.
  return TVX_PAD_TEMPLATE (g_object_new (TVX_TYPE_PAD_TEMPLATE, "name", name_template, "name-template",
                                         name_template, "direction", direction, "presence", presence, "caps",
                                         caps, "gtype", pad_type, nullptr));
}

TvxPadTemplate *
tvx_pad_template_new (const gchar *name_template, TvxPadDirection direction, TvxPadPresence presence,
                      TvxCaps *caps) noexcept
{
  return tvx_pad_template_new_with_gtype (name_template, direction, presence, caps, G_TYPE_NONE);
}

TvxPadTemplate *
tvx_pad_template_new_from_static_pad_template_with_gtype (TvxStaticPadTemplate *pad_template,
                                                          GType pad_type) noexcept
{
  g_return_val_if_fail (pad_template != nullptr, nullptr);
  // Holds the full reference for the length of the call and drops it on return, also when the name
  // is refused and no template results.
  tvx::RefPtr<TvxCaps> caps (tvx_static_pad_template_get_caps (pad_template));
  return tvx_pad_template_new_with_gtype (pad_template->name_template, pad_template->direction,
                                          pad_template->presence, caps.get (), pad_type);
}

/**
 * tvx_static_pad_template_get:
 * Returns: (transfer floating)
 */
TvxPadTemplate *
tvx_static_pad_template_get (TvxStaticPadTemplate *pad_template) noexcept
{
  // Each call builds a new template object; nothing is cached in the static one.
  return tvx_pad_template_new_from_static_pad_template_with_gtype (pad_template, G_TYPE_NONE);
}

/**
 * tvx_static_pad_template_get_caps:
 * Returns: (transfer full)
 */
TvxCaps *
tvx_static_pad_template_get_caps (TvxStaticPadTemplate *templ) noexcept
{
  g_return_val_if_fail (templ != nullptr, nullptr);
  return tvx_static_caps_get (&templ->static_caps);
}

/**
 * tvx_pad_template_get_caps:
 * Returns: (transfer full)
 */
TvxCaps *
tvx_pad_template_get_caps (TvxPadTemplate *templ) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD_TEMPLATE (templ), nullptr);
  // The field is null if the template was built without caps or has been disposed; callers then
  // get ANY caps instead of null and have a reference to release either way.
  return templ->caps ? tvx_caps_ref (templ->caps) : tvx_caps_new_any ();
}

void
tvx_pad_template_pad_created (TvxPadTemplate *templ, TvxPad *pad) noexcept
{
  g_return_if_fail (TVX_IS_PAD_TEMPLATE (templ));
  g_return_if_fail (TVX_IS_PAD (pad));
  // The signal is run-last, so connected handlers come before the class's pad_created handler.
  g_signal_emit (templ, signals[SIGNAL_PAD_CREATED], 0, pad);
}
