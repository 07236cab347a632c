/* Small elements for the description and graph dump tests, registered under
 * the names "psrc" (a source with a property of each type), "psink",
 * "pvideosink", "pfilter", "pdemux" (sometimes pads), "ptee" (request source
 * pads), "pmux" (request sink pads) and "capsfilter". Their always pads come
 * from their class templates; request pads are numbered from 0. */
#pragma once

#include <tvx/tvx-caps.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-pad.h>

#include <string>

namespace launchel {

// Provides small element types whose pads come from the templates held by their classes, so that a
// test can build pipelines by factory name. A shared base type adds the always pads when an
// instance is constructed, and makes or removes request pads when asked. The subclasses add
// templates and metadata while their classes are set up, and two of them also store property
// values for a test to set and read back. The registration function at the end ties each type to
// its name and has to run before a test asks for that name.
struct PBase {
  TvxElement parent;
  // Number for the next generated pad name. It starts at 0 because GObject zero-fills instances,
  // and all request templates of one element share it.
  guint next_request;
};
struct PBaseClass {
  TvxElementClass parent_class;
};

// The macro defines p_base_get_type as an ordinary external function, so one program can include
// this header in a single source file; a second would clash when linking.
G_DEFINE_TYPE (PBase, p_base, TVX_TYPE_ELEMENT)

inline TvxPad *
p_base_request_new_pad (TvxElement *element, TvxPadTemplate *templ, const gchar *name, const TvxCaps *) noexcept
{
  auto *self = reinterpret_cast<PBase *> (element);
  std::string n;
  // A name given by the caller is used as it stands and leaves the counter alone.
  if (name) {
    n = name;
  } else {
    n = templ->name_template;
    // Keeps the text before the '%' and appends the counter: "src_%u" gives "src_0", then "src_1".
    // A template name without '%' is kept whole, with the number added at its end.
    n = n.substr (0, n.find ('%')) + std::to_string (self->next_request++);
  }
  TvxPad *pad = tvx_pad_new_from_template (templ, n.c_str ());
  // When the element refuses the pad, the request fails with null. A number used for the name is
  // spent all the same, so the next request gets a new one.
  if (!tvx_element_add_pad (element, pad))
    return nullptr;
  return pad;
}

// Releasing a pad does not lower next_request: after "src_0" is released, the next generated name
// is still "src_1", so generated numbers are not reused.
inline void
p_base_release_pad (TvxElement *element, TvxPad *pad) noexcept
{
  tvx_element_remove_pad (element, pad);
}

/* in constructed, not init: during init the instance still has the class of
 * the type being initialised, without the subclass's templates */
inline void
p_base_constructed (GObject *object) noexcept
{
  auto *self = reinterpret_cast<PBase *> (object);
  // The parent goes first, so that its part of the construction is finished before pads are added.
  G_OBJECT_CLASS (p_base_parent_class)->constructed (object);
  for (GList *l = tvx_element_get_pad_template_list (TVX_ELEMENT (self)); l; l = l->next) {
    auto *templ = static_cast<TvxPadTemplate *> (l->data);
    // Request templates are skipped because p_base_request_new_pad serves them. Sometimes
    // templates, as in PDemux, get no pad from this code either.
    if (templ->presence == TVX_PAD_ALWAYS)
      tvx_element_add_pad (TVX_ELEMENT (self), tvx_pad_new_from_template (templ, nullptr));
  }
}

// Nothing to set: the instance memory is already zeroed, and the pads have to wait for
// p_base_constructed.
inline void
p_base_init (PBase *)
{
}

// Subclasses start from a copy of this class struct, so they inherit the three functions without
// setting them. One that replaces constructed must chain up, or its always pads are not made.
inline void
p_base_class_init (PBaseClass *klass)
{
  G_OBJECT_CLASS (klass)->constructed = p_base_constructed;
  TVX_ELEMENT_CLASS (klass)->request_new_pad = p_base_request_new_pad;
  TVX_ELEMENT_CLASS (klass)->release_pad = p_base_release_pad;
}

// Takes klass as a gpointer so that the class struct of any subclass can be passed without a cast.
inline void
add_template (gpointer klass, const char *name, TvxPadDirection dir, TvxPadPresence presence, const char *caps)
{
  TvxCaps *c = tvx_caps_from_string (caps);
  tvx_element_class_add_pad_template (TVX_ELEMENT_CLASS (klass), tvx_pad_template_new (name, dir, presence, c));
  // Drops the reference that parsing returned; this must stay after the template has been made
  // from the caps.
  tvx_caps_unref (c);
}

inline void
set_meta (gpointer klass, const char *longname)
{
  // The callers pass string literals for longname, which last as long as the program.
  tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), longname, "Testing", "Parse test element",
                                         "Tavrix developers");
}

/* An enum and a flags type for properties. */
enum PMode { P_MODE_SLOW = 0, P_MODE_FAST = 1, P_MODE_WILD = 2 };
// One bit per value so that they combine: "a" and "c" together are 1 | 4 = 5.
enum POpts { P_OPT_A = 1, P_OPT_B = 2, P_OPT_C = 4 };

inline GType
p_mode_get_type ()
{
  static gsize type = 0;
  // One thread gets in to register the type while others wait here; later calls see a nonzero type
  // and go straight to the return.
  if (g_once_init_enter (&type)) {
    // Static because GLib keeps a pointer to this array instead of copying it. The entry with null
    // names ends the list.
    static const GEnumValue values[] = { { P_MODE_SLOW, "P_MODE_SLOW", "slow" },
                                         { P_MODE_FAST, "P_MODE_FAST", "fast" },
                                         { P_MODE_WILD, "P_MODE_WILD", "wild" },
                                         { 0, nullptr, nullptr } };
    g_once_init_leave (&type, g_enum_register_static ("PParseMode", values));
  }
  return type;
}

inline GType
p_opts_get_type ()
{
  // Same one-time registration as p_mode_get_type, with a flags table in place of an enum one.
  static gsize type = 0;
  if (g_once_init_enter (&type)) {
    static const GFlagsValue values[] = { { P_OPT_A, "P_OPT_A", "a" },
                                          { P_OPT_B, "P_OPT_B", "b" },
                                          { P_OPT_C, "P_OPT_C", "c" },
                                          { 0, nullptr, nullptr } };
    g_once_init_leave (&type, g_flags_register_static ("PParseOpts", values));
  }
  return type;
}

/* PSrc: an always "src" pad (raw video or audio) and a property of each type. */
struct PSrc {
  // Has to stay the first member: the casts between PSrc, PBase and GObject pointers rely on all
  // of them sharing one address.
  PBase parent;
  gint num;
  guint64 big;
  gdouble ratio;
  gboolean flag;
  // Owned copy, or null; replaced in p_src_set_property and freed in p_src_finalize.
  gchar *text;
  gint mode;
  guint opts;
  // Owned, or null while no caps are set.
  TvxCaps *caps;
};
struct PSrcClass {
  PBaseClass parent_class;
};
G_DEFINE_TYPE (PSrc, p_src, p_base_get_type ())

enum { PROP_0, PROP_NUM, PROP_BIG, PROP_RATIO, PROP_FLAG, PROP_TEXT, PROP_MODE, PROP_OPTS, PROP_CAPS };

inline void
p_src_set_property (GObject *object, guint id, const GValue *value, GParamSpec *) noexcept
{
  // GObject checks a value against its param spec before calling here. Setting num to 500, beyond
  // its maximum of 100, gives a warning and leaves the old number in place.
  auto *self = reinterpret_cast<PSrc *> (object);
  switch (id) {
  case PROP_NUM: self->num = g_value_get_int (value); break;
  case PROP_BIG: self->big = g_value_get_uint64 (value); break;
  case PROP_RATIO: self->ratio = g_value_get_double (value); break;
  case PROP_FLAG: self->flag = g_value_get_boolean (value); break;
  // Frees the old string before storing a copy of the new one. Both calls accept null, so the
  // property can be cleared.
  case PROP_TEXT: g_free (self->text); self->text = g_value_dup_string (value); break;
  case PROP_MODE: self->mode = g_value_get_enum (value); break;
  case PROP_OPTS: self->opts = g_value_get_flags (value); break;
  case PROP_CAPS:
    // Unlike g_free, the unref is guarded, since there are no caps before the first set or after a
    // set to null.
    if (self->caps)
      tvx_caps_unref (self->caps);
    self->caps = static_cast<TvxCaps *> (g_value_dup_boxed (value));
    break;
  default: break;
  }
}

inline void
p_src_get_property (GObject *object, guint id, GValue *value, GParamSpec *) noexcept
{
  auto *self = reinterpret_cast<PSrc *> (object);
  switch (id) {
  case PROP_NUM: g_value_set_int (value, self->num); break;
  case PROP_BIG: g_value_set_uint64 (value, self->big); break;
  case PROP_RATIO: g_value_set_double (value, self->ratio); break;
  case PROP_FLAG: g_value_set_boolean (value, self->flag); break;
  // The string and boxed setters give the GValue its own copy, so the reader does not take over
  // the element's fields.
  case PROP_TEXT: g_value_set_string (value, self->text); break;
  case PROP_MODE: g_value_set_enum (value, self->mode); break;
  case PROP_OPTS: g_value_set_flags (value, self->opts); break;
  case PROP_CAPS: g_value_set_boxed (value, self->caps); break;
  default: break;
  }
}

inline void
p_src_finalize (GObject *object) noexcept
{
  auto *self = reinterpret_cast<PSrc *> (object);
  g_free (self->text);
  if (self->caps)
    tvx_caps_unref (self->caps);
  // Chaining up comes last because the parent's finalize goes on to tear down the instance that
  // the lines above still use.
  G_OBJECT_CLASS (p_src_parent_class)->finalize (object);
}

inline void
p_src_init (PSrc *self)
{
  // These repeat the defaults in the param specs, 1 and 1.0, because GObject does not apply a
  // default to a property without a construct flag. The other defaults are zero, false or null,
  // which the zeroed instance already has.
  self->num = 1;
  self->ratio = 1.0;
}

inline void
p_src_class_init (PSrcClass *klass)
{
  auto *oc = G_OBJECT_CLASS (klass);
  oc->set_property = p_src_set_property;
  oc->get_property = p_src_get_property;
  oc->finalize = p_src_finalize;
  // The static strings flag tells GLib to keep pointers to the names and descriptions, which works
  // because they are literals.
  auto f = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (oc, PROP_NUM, g_param_spec_int ("num", "Num", "An int", -100, 100, 1, f));
  g_object_class_install_property (oc, PROP_BIG,
                                   g_param_spec_uint64 ("big", "Big", "A uint64", 0, G_MAXUINT64, 0, f));
  g_object_class_install_property (oc, PROP_RATIO,
                                   g_param_spec_double ("ratio", "Ratio", "A double", -10, 10, 1.0, f));
  g_object_class_install_property (oc, PROP_FLAG, g_param_spec_boolean ("flag", "Flag", "A boolean", FALSE, f));
  g_object_class_install_property (oc, PROP_TEXT, g_param_spec_string ("text", "Text", "A string", nullptr, f));
  g_object_class_install_property (oc, PROP_MODE,
                                   g_param_spec_enum ("mode", "Mode", "An enum", p_mode_get_type (), 0, f));
  g_object_class_install_property (oc, PROP_OPTS,
                                   g_param_spec_flags ("opts", "Opts", "Flags", p_opts_get_type (), 0, f));
  g_object_class_install_property (oc, PROP_CAPS,
                                   g_param_spec_boxed ("caps", "Caps", "Caps", TVX_TYPE_CAPS, f));
  // Two alternatives in one template: the pad can carry raw video or raw audio.
  add_template (klass, "src", TVX_PAD_SRC, TVX_PAD_ALWAYS, "video/x-raw; audio/x-raw");
  set_meta (klass, "Parse test source");
}

// Defines a PBase subclass with no state of its own. The last argument may hold several
// add_template calls split by semicolons, since commas inside their parentheses do not separate
// macro arguments. The metadata long name is the type name as text, such as "PSink".
#define P_ELEMENT(Name, name, templates)                                                 \
  struct Name {                                                                         \
    PBase parent;                                                                       \
  };                                                                                    \
  struct Name##Class {                                                                  \
    PBaseClass parent_class;                                                            \
  };                                                                                    \
  G_DEFINE_TYPE (Name, name, p_base_get_type ())                                        \
  void name##_init (Name *) {}                                                          \
  void name##_class_init (Name##Class *klass)                                           \
  {                                                                                     \
    templates;                                                                          \
    set_meta (klass, #Name);                                                            \
  }

// A new PTee has just its "sink" pad and a new PMux just its "src" pad; the numbered pads on the
// other side appear on request. PSink takes any caps, while PVideoSink is limited to raw video.
P_ELEMENT (PSink, p_sink, add_template (klass, "sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, "ANY"))
P_ELEMENT (PVideoSink, p_video_sink, add_template (klass, "sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, "video/x-raw"))
P_ELEMENT (PFilter, p_filter,
           add_template (klass, "sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, "ANY");
           add_template (klass, "src", TVX_PAD_SRC, TVX_PAD_ALWAYS, "ANY"))
P_ELEMENT (PDemux, p_demux,
           add_template (klass, "sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, "ANY");
           add_template (klass, "video_%u", TVX_PAD_SRC, TVX_PAD_SOMETIMES, "video/x-raw");
           add_template (klass, "audio_%u", TVX_PAD_SRC, TVX_PAD_SOMETIMES, "audio/x-raw"))
P_ELEMENT (PTee, p_tee,
           add_template (klass, "sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, "ANY");
           add_template (klass, "src_%u", TVX_PAD_SRC, TVX_PAD_REQUEST, "ANY"))
P_ELEMENT (PMux, p_mux,
           add_template (klass, "sink_%u", TVX_PAD_SINK, TVX_PAD_REQUEST, "ANY");
           add_template (klass, "src", TVX_PAD_SRC, TVX_PAD_ALWAYS, "ANY"))

/* PCapsFilter: stands in for the core "capsfilter" element. */
struct PCapsFilter {
  PBase parent;
  // Owned, or null until set. The value is held for reading back; this class does not apply it to
  // its pads.
  TvxCaps *caps;
};
struct PCapsFilterClass {
  PBaseClass parent_class;
};
G_DEFINE_TYPE (PCapsFilter, p_caps_filter, p_base_get_type ())

inline void
p_caps_filter_set_property (GObject *object, guint, const GValue *value, GParamSpec *) noexcept
{
  // The property id is ignored because the class installs a single property.
  auto *self = reinterpret_cast<PCapsFilter *> (object);
  if (self->caps)
    tvx_caps_unref (self->caps);
  self->caps = static_cast<TvxCaps *> (g_value_dup_boxed (value));
}

inline void
p_caps_filter_get_property (GObject *object, guint, GValue *value, GParamSpec *) noexcept
{
  g_value_set_boxed (value, reinterpret_cast<PCapsFilter *> (object)->caps);
}

inline void
p_caps_filter_finalize (GObject *object) noexcept
{
  auto *self = reinterpret_cast<PCapsFilter *> (object);
  if (self->caps)
    tvx_caps_unref (self->caps);
  // Last, as in p_src_finalize, after the caps have been released.
  G_OBJECT_CLASS (p_caps_filter_parent_class)->finalize (object);
}

inline void
p_caps_filter_init (PCapsFilter *)
{
}

inline void
p_caps_filter_class_init (PCapsFilterClass *klass)
{
  auto *oc = G_OBJECT_CLASS (klass);
  oc->set_property = p_caps_filter_set_property;
  oc->get_property = p_caps_filter_get_property;
  oc->finalize = p_caps_filter_finalize;
  // Ids start at 1, as GObject reserves 0.
  g_object_class_install_property (
      oc, 1, g_param_spec_boxed ("caps", "Caps", "Caps", TVX_TYPE_CAPS, GParamFlags (G_PARAM_READWRITE)));
  // Both are always templates, so p_base_constructed gives each instance its "sink" and "src"
  // pads.
  add_template (klass, "sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, "ANY");
  add_template (klass, "src", TVX_PAD_SRC, TVX_PAD_ALWAYS, "ANY");
  set_meta (klass, "Caps filter");
}

inline void
register_elements ()
{
  // The null first argument means that no plugin is named as the owner. Calling each get_type
  // function here also registers the GType on first use.
  tvx_element_register (nullptr, "psrc", TVX_RANK_NONE, p_src_get_type ());
  tvx_element_register (nullptr, "psink", TVX_RANK_NONE, p_sink_get_type ());
  tvx_element_register (nullptr, "pvideosink", TVX_RANK_NONE, p_video_sink_get_type ());
  tvx_element_register (nullptr, "pfilter", TVX_RANK_NONE, p_filter_get_type ());
  tvx_element_register (nullptr, "pdemux", TVX_RANK_NONE, p_demux_get_type ());
  tvx_element_register (nullptr, "ptee", TVX_RANK_NONE, p_tee_get_type ());
  tvx_element_register (nullptr, "pmux", TVX_RANK_NONE, p_mux_get_type ());
  tvx_element_register (nullptr, "capsfilter", TVX_RANK_NONE, p_caps_filter_get_type ());
}

} // namespace launchel
