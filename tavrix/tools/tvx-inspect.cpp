/* tvx-inspect-1.0: lists the registered plug-ins and features, or describes
 * one element factory (metadata, plug-in, pad templates, properties and
 * signals) or one plug-in. */
#include <tvx/tvx-tool-args.hh>
#include <tvx/tvx.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-pad.h>

#include <cstdio>
#include <string>
#include <vector>

// Prints a text description of the plug-in registry, or of one thing in it. main parses the
// options, initialises the library and hands the first name to inspect, or calls list_all when
// there is none. inspect tries the name as an element factory, then as a plug-in, then as any
// other feature, and the first match decides what is printed and the exit status. An element is
// described from a live instance, which describe_element creates and passes to the print helpers.
// These write straight to stdout, so the order of the calls is the order of the sections.
TVX_DEFINE_REF_OPS (TvxCaps, tvx_caps_ref, tvx_caps_unref);

namespace {

// Names the exact rank constants only. A rank between two of them falls to the default, so callers
// print the number next to the name.
const char *
rank_name (guint rank)
{
  switch (rank) {
  case TVX_RANK_NONE: return "none";
  case TVX_RANK_MARGINAL: return "marginal";
  case TVX_RANK_SECONDARY: return "secondary";
  case TVX_RANK_PRIMARY: return "primary";
  default: return "unknown";
  }
}

const char *
or_unknown (const char *s)
{
  return s && *s ? s : "(unknown)";
}

/* What a feature is, in the listing: the long name of an element factory,
 * else the kind of feature. */
std::string
feature_summary (TvxPluginFeature *feature)
{
  if (TVX_IS_ELEMENT_FACTORY (feature))
    return or_unknown (tvx_element_factory_get_metadata (TVX_ELEMENT_FACTORY (feature),
                                                         TVX_ELEMENT_METADATA_LONGNAME));
  if (TVX_IS_TRACER_FACTORY (feature))
    return "tracer";
  return G_OBJECT_TYPE_NAME (feature);
}

// Walks the whole feature list once for each plug-in name, which groups the features without
// sorting them. With 3 plug-ins and 40 features the comparison runs 4 * 40 = 160 times, the fourth
// pass being for features that have no plug-in.
int
list_all ()
{
  TvxRegistry *registry = tvx_registry_get ();
  GList *features = tvx_registry_get_feature_list (registry, TVX_TYPE_PLUGIN_FEATURE);
  std::vector<std::string> plugins;
  guint n_features = 0;
  /* one line a feature, grouped by plug-in ("static" for those of none) */
  GList *plugin_list = tvx_registry_get_plugin_list (registry);
  // The names are copied into strings because the plug-in list is freed before they are compared.
  std::vector<std::string> names;
  for (GList *l = plugin_list; l; l = l->next)
    names.emplace_back (tvx_plugin_get_name (TVX_PLUGIN (l->data)));
  tvx_plugin_list_free (plugin_list);
  // The empty name comes last and collects the features whose plug-in name is NULL, which the
  // comparison below turns into an empty string as well.
  names.emplace_back ("");
  for (const auto &plugin : names) {
    for (GList *l = features; l; l = l->next) {
      auto *f = TVX_PLUGIN_FEATURE (l->data);
      const char *pname = tvx_plugin_feature_get_plugin_name (f);
      if (plugin != (pname ? pname : ""))
        continue;
      std::printf ("%s:  %s: %s\n", plugin.empty () ? "static" : plugin.c_str (), TVX_OBJECT_NAME (f),
                   feature_summary (f).c_str ());
      n_features++;
    }
  }
  tvx_plugin_feature_list_free (features);
  // The empty entry is no plug-in, hence size minus one, and a size of 2 means exactly one
  // plug-in, printed without the plural "s".
  std::printf ("\nTotal count: %zu plugin%s, %u feature%s\n", names.size () - 1, names.size () == 2 ? "" : "s",
               n_features, n_features == 1 ? "" : "s");
  return 0;
}

void
print_plugin_details (TvxPlugin *plugin)
{
  std::printf ("Plugin Details:\n");
  std::printf ("  %-25s%s\n", "Name", or_unknown (tvx_plugin_get_name (plugin)));
  std::printf ("  %-25s%s\n", "Description", or_unknown (tvx_plugin_get_description (plugin)));
  std::printf ("  %-25s%s\n", "Filename", tvx_plugin_get_filename (plugin) ? tvx_plugin_get_filename (plugin) : "(null)");
  std::printf ("  %-25s%s\n", "Version", or_unknown (tvx_plugin_get_version (plugin)));
  std::printf ("  %-25s%s\n", "License", or_unknown (tvx_plugin_get_license (plugin)));
  std::printf ("  %-25s%s\n", "Source module", or_unknown (tvx_plugin_get_source (plugin)));
  std::printf ("  %-25s%s\n", "Binary package", or_unknown (tvx_plugin_get_package (plugin)));
  std::printf ("  %-25s%s\n", "Origin URL", or_unknown (tvx_plugin_get_origin (plugin)));
  std::printf ("\n");
}

void
print_hierarchy (GType type)
{
  std::vector<GType> chain;
  for (GType t = type; t; t = g_type_parent (t))
    chain.insert (chain.begin (), t);
  for (size_t i = 0; i < chain.size (); i++) {
    // The root has no branch. Below it each level moves 6 columns to the right: i = 1 is indented
    // by 1, i = 2 by 7 and i = 3 by 13, which puts each branch under the name above it.
    if (i == 0)
      std::printf ("%s\n", g_type_name (chain[i]));
    else
      std::printf ("%*s+----%s\n", static_cast<int> (1 + (i - 1) * 6), "", g_type_name (chain[i]));
  }
  std::printf ("\n");
}

void
print_caps (const TvxCaps *caps, const char *indent)
{
  if (!caps) {
    std::printf ("%sNONE\n", indent);
    return;
  }
  if (tvx_caps_is_any (caps) || tvx_caps_is_empty (caps)) {
    std::printf ("%s%s\n", indent, tvx_caps_is_any (caps) ? "ANY" : "EMPTY");
    return;
  }
  for (guint i = 0; i < tvx_caps_get_size (caps); i++) {
    const TvxStructure *s = tvx_caps_get_structure (caps, i);
    tvx::CharPtr text = tvx::take_str (tvx_structure_to_string (s));
    std::string t = text.get ();
    /* the media type on a line, each field below it */
    size_t pos = t.find (", ");
    // Without a separator the text is the name alone, and its last character, the closing
    // semicolon, is cut off. Otherwise the name ends at the first separator: in "audio/x-raw,
    // rate=8000;" pos is 11 and the line reads "audio/x-raw".
    std::printf ("%s%s\n", indent, t.substr (0, pos == std::string::npos ? t.size () - 1 : pos).c_str ());
    // Each round takes the text between two separators, skipping the 2 characters of the separator
    // itself. In the same example the field starts at 13 and next is npos, so "rate=8000;" is
    // taken, loses its semicolon and is the last one.
    while (pos != std::string::npos) {
      size_t next = t.find (", ", pos + 2);
      std::string field = t.substr (pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      if (!field.empty () && field.back () == ';')
        field.pop_back ();
      std::printf ("%s  %s\n", indent, field.c_str ());
      pos = next;
    }
  }
}

void
print_pad_templates (TvxElement *element)
{
  std::printf ("Pad Templates:\n");
  GList *templs = tvx_element_get_pad_template_list (element);
  if (!templs)
    std::printf ("  none\n");
  for (GList *l = templs; l; l = l->next) {
    auto *t = static_cast<TvxPadTemplate *> (l->data);
    const char *dir = t->direction == TVX_PAD_SRC ? "SRC" : t->direction == TVX_PAD_SINK ? "SINK" : "UNKNOWN";
    const char *presence = t->presence == TVX_PAD_ALWAYS      ? "Always"
                           : t->presence == TVX_PAD_SOMETIMES ? "Sometimes"
                                                              : "On request";
    std::printf ("  %s template: '%s'\n    Availability: %s\n    Capabilities:\n", dir, t->name_template, presence);
    print_caps (t->caps, "      ");
    std::printf ("\n");
  }
  // Each template closes with its own blank line, so only the empty case needs one here.
  if (!templs)
    std::printf ("\n");
}

void
print_pads (TvxElement *element)
{
  std::printf ("Pads:\n");
  std::vector<tvx::RefPtr<TvxPad>> pads;
  {
    // The object lock covers the walk over the list, and each pad gets a reference of its own, so
    // it stays valid once the lock is gone. Printing is done outside the lock, which is then not
    // held across calls into the pads.
    tvx::ObjectLock guard (TVX_OBJECT (element));
    for (GList *l = element->pads; l; l = l->next)
      pads.push_back (tvx::make_ref (TVX_PAD (l->data)));
  }
  if (pads.empty ())
    std::printf ("  none\n");
  for (auto &pad : pads) {
    std::printf ("  %s: '%s'\n", TVX_PAD_DIRECTION (pad.get ()) == TVX_PAD_SRC ? "SRC" : "SINK",
                 TVX_OBJECT_NAME (pad.get ()));
    if (TvxPadTemplate *t = tvx_pad_get_pad_template (pad.get ())) {
      std::printf ("    Pad Template: '%s'\n", t->name_template);
      tvx_object_unref (t);
    }
  }
  std::printf ("\n");
}

std::string
flags_text (GParamFlags flags)
{
  std::string out;
  auto add = [&out] (const char *s) {
    if (!out.empty ())
      out += ", ";
    out += s;
  };
  if (flags & G_PARAM_READABLE)
    add ("readable");
  if (flags & G_PARAM_WRITABLE)
    add ("writable");
  // Construct-only is tested first, so a property that carries both construct flags gets just the
  // stricter name.
  if (flags & G_PARAM_CONSTRUCT_ONLY)
    add ("construct-only");
  else if (flags & G_PARAM_CONSTRUCT)
    add ("construct");
  if (flags & G_PARAM_DEPRECATED)
    add ("deprecated");
  return out;
}

// Gives the text for the Default and Current parts. Strings, caps and NULL boxed values are
// handled before the general serialiser so that a NULL has a readable form: a missing string is
// null, while an empty one is a pair of quotes.
std::string
value_text (const GValue *value)
{
  if (G_VALUE_HOLDS_STRING (value)) {
    const char *s = g_value_get_string (value);
    return s ? std::string ("\"") + s + "\"" : "null";
  }
  if (G_VALUE_TYPE (value) == TVX_TYPE_CAPS) {
    auto *caps = static_cast<TvxCaps *> (g_value_get_boxed (value));
    tvx::CharPtr t = tvx::take_str (caps ? tvx_caps_to_string (caps) : nullptr);
    return t ? t.get () : "NULL";
  }
  if (G_VALUE_HOLDS_BOXED (value) && !g_value_get_boxed (value))
    return "NULL";
  tvx::CharPtr t = tvx::take_str (tvx_value_serialize (value));
  return t ? t.get () : "(unprintable)";
}

// Prints the blurb, the flags and then one line built from the type or range, the default and the
// current value if it differs. An int property from 0 to 100 with default 5 and value 7 reads
// "Integer. Range: 0 - 100 Default: 5 Current: 7".
void
print_property (GObject *object, GParamSpec *pspec)
{
  std::printf ("  %-20s: %s\n", pspec->name, or_unknown (g_param_spec_get_blurb (pspec)));
  std::printf ("  %-20s  flags: %s\n", "", flags_text (pspec->flags).c_str ());
  // The value needs the property's type before it can be read into. For a write-only property it
  // keeps its initial content, which is why the Current part below asks for readable as well.
  tvx::Value current (pspec->value_type);
  bool readable = (pspec->flags & G_PARAM_READABLE) != 0;
  if (readable)
    g_object_get_property (object, pspec->name, &current);
  const GValue *def = g_param_spec_get_default_value (pspec);
  std::string line;
  char buf[256];
  GType t = G_PARAM_SPEC_VALUE_TYPE (pspec);
// Name and fmt must be string literals, since they are joined into one format at compile time. The
// cast has to yield the type that fmt expects, as printf arguments are not converted to match.
// Text longer than buf would be cut off.
#define RANGE(ParamOf, Name, fmt, cast)                                                          \
  g_snprintf (buf, sizeof buf, Name ". Range: " fmt " - " fmt, cast (ParamOf (pspec)->minimum),   \
              cast (ParamOf (pspec)->maximum));                                                   \
  line = buf
  if (G_IS_PARAM_SPEC_INT (pspec)) {
    RANGE (G_PARAM_SPEC_INT, "Integer", "%d", static_cast<int>);
  } else if (G_IS_PARAM_SPEC_UINT (pspec)) {
    RANGE (G_PARAM_SPEC_UINT, "Unsigned Integer", "%u", static_cast<unsigned>);
  } else if (G_IS_PARAM_SPEC_INT64 (pspec)) {
    RANGE (G_PARAM_SPEC_INT64, "Integer64", "%" G_GINT64_FORMAT, static_cast<gint64>);
  } else if (G_IS_PARAM_SPEC_UINT64 (pspec)) {
    RANGE (G_PARAM_SPEC_UINT64, "Unsigned Integer64", "%" G_GUINT64_FORMAT, static_cast<guint64>);
  } else if (G_IS_PARAM_SPEC_LONG (pspec)) {
    RANGE (G_PARAM_SPEC_LONG, "Long", "%ld", static_cast<long>);
  } else if (G_IS_PARAM_SPEC_ULONG (pspec)) {
    RANGE (G_PARAM_SPEC_ULONG, "Unsigned Long", "%lu", static_cast<unsigned long>);
  } else if (G_IS_PARAM_SPEC_DOUBLE (pspec)) {
    RANGE (G_PARAM_SPEC_DOUBLE, "Double", "%g", static_cast<double>);
  } else if (G_IS_PARAM_SPEC_FLOAT (pspec)) {
    RANGE (G_PARAM_SPEC_FLOAT, "Float", "%g", static_cast<double>);
  } else if (G_IS_PARAM_SPEC_BOOLEAN (pspec)) {
    line = "Boolean.";
  } else if (G_IS_PARAM_SPEC_STRING (pspec)) {
    line = "String.";
  } else if (G_IS_PARAM_SPEC_ENUM (pspec)) {
    line = std::string ("Enum \"") + g_type_name (t) + "\"";
  } else if (G_IS_PARAM_SPEC_FLAGS (pspec)) {
    line = std::string ("Flags \"") + g_type_name (t) + "\"";
  } else if (G_IS_PARAM_SPEC_OBJECT (pspec)) {
    line = std::string ("Object of type \"") + g_type_name (t) + "\"";
  } else if (G_IS_PARAM_SPEC_BOXED (pspec)) {
    line = std::string ("Boxed pointer of type \"") + g_type_name (t) + "\"";
  } else {
    line = std::string ("Value of type \"") + g_type_name (t) + "\"";
  }
#undef RANGE
  // Object and pointer properties show only their type, because their value is an address that
  // tells the reader nothing.
  bool printable = !G_IS_PARAM_SPEC_OBJECT (pspec) && !G_IS_PARAM_SPEC_POINTER (pspec);
  if (printable && def)
    line += " Default: " + value_text (def);
  // g_param_values_cmp returns 0 for equal values, so an untouched property shows only its
  // default. The earlier conditions must hold first: current was read only if readable, and def
  // must exist to be compared.
  if (printable && readable && def && g_param_values_cmp (pspec, &current, def) != 0)
    line += " Current: " + value_text (&current);
  std::printf ("  %-20s  %s\n", "", line.c_str ());
  if (G_IS_PARAM_SPEC_ENUM (pspec)) {
    // The param spec holds the enum or flags class, so its value table can be walked without
    // taking a class reference here.
    GEnumClass *klass = G_PARAM_SPEC_ENUM (pspec)->enum_class;
    for (guint i = 0; i < klass->n_values; i++)
      std::printf ("  %-20s     (%d): %-16s - %s\n", "", klass->values[i].value, klass->values[i].value_nick,
                   klass->values[i].value_name);
  } else if (G_IS_PARAM_SPEC_FLAGS (pspec)) {
    GFlagsClass *klass = G_PARAM_SPEC_FLAGS (pspec)->flags_class;
    for (guint i = 0; i < klass->n_values; i++)
      std::printf ("  %-20s     (0x%08x): %-16s - %s\n", "", klass->values[i].value, klass->values[i].value_nick,
                   klass->values[i].value_name);
  }
  std::printf ("\n");
}

void
print_properties (TvxElement *element)
{
  std::printf ("Element Properties:\n");
  guint n = 0;
  GParamSpec **specs = g_object_class_list_properties (G_OBJECT_GET_CLASS (element), &n);
  if (n == 0)
    std::printf ("  none\n\n");
  for (guint i = 0; i < n; i++)
    print_property (G_OBJECT (element), specs[i]);
  // Only the array is freed, as the specs in it belong to the class.
  g_free (specs);
}

void
print_signals (GType type)
{
  for (int actions = 0; actions < 2; actions++) {
    std::vector<guint> ids;
    // g_signal_list_ids gives just the signals of the type itself, so the parents are visited one
    // by one, the most derived type first. TVX_TYPE_ELEMENT is the last type included. For a type
    // that is no element the loop does not start, and both sections say none.
    for (GType t = type; t && g_type_is_a (t, TVX_TYPE_ELEMENT); t = g_type_parent (t)) {
      guint n = 0;
      guint *list = g_signal_list_ids (t, &n);
      for (guint i = 0; i < n; i++) {
        GSignalQuery q;
        g_signal_query (list[i], &q);
        // Pass 0 keeps the signals without the action flag and pass 1 those with it, so each
        // signal lands in exactly one section.
        if (((q.signal_flags & G_SIGNAL_ACTION) != 0) == (actions == 1))
          ids.push_back (list[i]);
      }
      g_free (list);
    }
    std::printf ("%s:\n", actions ? "Element Actions" : "Element Signals");
    if (ids.empty ())
      std::printf ("  none\n");
    for (guint id : ids) {
      GSignalQuery q;
      g_signal_query (id, &q);
      std::string args = std::string (g_type_name (q.itype)) + " * object";
      for (guint a = 0; a < q.n_params; a++) {
        // GLib keeps the static-scope hint as a bit in the type number, and g_type_name needs the
        // number without it, so it is masked off here and in the return type. Two guint parameters
        // give ", guint arg0, guint arg1".
        GType pt = q.param_types[a] & ~G_SIGNAL_TYPE_STATIC_SCOPE;
        args += std::string (", ") + g_type_name (pt) + (G_TYPE_IS_CLASSED (pt) || G_TYPE_IS_BOXED (pt) ? " *" : "") +
                " arg" + std::to_string (a);
      }
      std::printf ("  \"%s\" :  %s user_function (%s%s);\n", q.signal_name,
                   g_type_name (q.return_type & ~G_SIGNAL_TYPE_STATIC_SCOPE), args.c_str (),
                   actions ? "" : ", gpointer user_data");
    }
    std::printf ("\n");
  }
}

// Creates an instance because existing pads and current property values can only be read from a
// live object. If that fails it returns 1 before any section is printed. The factory reference
// stays with the caller.
int
describe_element (TvxElementFactory *factory)
{
  TvxElement *element = tvx_element_factory_create (factory, nullptr);
  if (!element) {
    std::printf ("could not create an element from factory '%s'\n", TVX_OBJECT_NAME (factory));
    return 1;
  }
  // The holder takes over the new element and releases it on return, so the plain pointer can be
  // lent to the helpers until then.
  auto owned = tvx::sink_ref (element);
  guint rank = tvx_plugin_feature_get_rank (TVX_PLUGIN_FEATURE (factory));
  std::printf ("Factory Details:\n");
  std::printf ("  %-25s%s (%u)\n", "Rank", rank_name (rank), rank);
  static const struct { const char *label, *key; } keys[] = {
    { "Long-name", TVX_ELEMENT_METADATA_LONGNAME },
    { "Klass", TVX_ELEMENT_METADATA_KLASS },
    { "Description", TVX_ELEMENT_METADATA_DESCRIPTION },
    { "Author", TVX_ELEMENT_METADATA_AUTHOR },
  };
  for (const auto &k : keys)
    std::printf ("  %-25s%s\n", k.label, or_unknown (tvx_element_factory_get_metadata (factory, k.key)));
  std::printf ("\n");
  if (TvxPlugin *plugin = tvx_plugin_feature_get_plugin (TVX_PLUGIN_FEATURE (factory))) {
    print_plugin_details (plugin);
    tvx_object_unref (plugin);
  } else {
    std::printf ("Plugin Details:\n  (registered by the program, not by a plug-in)\n\n");
  }
  print_hierarchy (G_OBJECT_TYPE (element));
  // A factory may produce an object that is no element, whatever the pointer's type says, so this
  // run-time check guards the helpers that read element fields.
  if (TVX_IS_ELEMENT (element)) {
    print_pad_templates (element);
    print_pads (element);
  } else {
    /* a factory of some other object type: what the factory records */
    std::printf ("Pad Templates:\n");
    for (auto dir : { TVX_PAD_SINK, TVX_PAD_SRC }) {
      tvx::RefPtr<TvxCaps> caps = tvx::take_ref (tvx_element_factory_get_pad_template_caps (factory, dir));
      if (caps && !tvx_caps_is_empty (caps.get ())) {
        std::printf ("  %s caps:\n", dir == TVX_PAD_SRC ? "SRC" : "SINK");
        print_caps (caps.get (), "      ");
      }
    }
    std::printf ("\n");
  }
  // These two run for either kind of object: properties are read through the GObject class, and
  // print_signals copes with types outside the element hierarchy.
  print_properties (element);
  print_signals (G_OBJECT_TYPE (element));
  return 0;
}

int
describe_plugin (TvxPlugin *plugin)
{
  print_plugin_details (plugin);
  GList *features = tvx_registry_get_feature_list_by_plugin (tvx_registry_get (), tvx_plugin_get_name (plugin));
  guint n = 0;
  for (GList *l = features; l; l = l->next, n++)
    std::printf ("  %s: %s\n", TVX_OBJECT_NAME (l->data), feature_summary (TVX_PLUGIN_FEATURE (l->data)).c_str ());
  tvx_plugin_feature_list_free (features);
  std::printf ("\n  %u feature%s\n", n, n == 1 ? "" : "s");
  return 0;
}

// Returns the exit status for one name. Each successful lookup hands over a reference, which is
// dropped before its branch returns. If an element and a plug-in share a name, the element is
// described and the plug-in cannot be reached by that name.
int
inspect (const char *name)
{
  TvxRegistry *registry = tvx_registry_get ();
  if (TvxElementFactory *factory = tvx_element_factory_find (name)) {
    int ret = describe_element (factory);
    tvx_object_unref (factory);
    return ret;
  }
  if (TvxPlugin *plugin = tvx_registry_find_plugin (registry, name)) {
    int ret = describe_plugin (plugin);
    tvx_object_unref (plugin);
    return ret;
  }
  if (TvxPluginFeature *feature = tvx_registry_lookup_feature (registry, name)) {
    std::printf ("%s: %s\n  Rank %s (%u)\n  Plugin %s\n", TVX_OBJECT_NAME (feature), feature_summary (feature).c_str (),
                 rank_name (tvx_plugin_feature_get_rank (feature)), tvx_plugin_feature_get_rank (feature),
                 or_unknown (tvx_plugin_feature_get_plugin_name (feature)));
    tvx_object_unref (feature);
    return 0;
  }
  std::printf ("No such element or plugin '%s'\n", name);
  return 1;
}

} // namespace

int
main (int argc, char *argv[])
{
  tvx::tool_set_locale ();
  gchar **words = nullptr;
  GOptionEntry entries[] = {
    { G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &words, nullptr, "[NAME]" },
    { nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr },
  };
  GOptionContext *ctx = g_option_context_new ("[NAME] - describe plug-ins and elements");
  g_option_context_add_main_entries (ctx, entries, nullptr);
  GError *error = nullptr;
  // The second call runs only if the first succeeded, so error holds one report at most. The words
  // are converted because this option type delivers file names in the system's encoding, not
  // necessarily UTF-8.
  if (!g_option_context_parse (ctx, &argc, &argv, &error) || !tvx::tool_words_to_utf8 (words, &error)) {
    std::fprintf (stderr, "ERROR: %s\n", error->message);
    g_error_free (error);
    g_strfreev (words);
    g_option_context_free (ctx);
    return 1;
  }
  g_option_context_free (ctx);
  // Runs after the parse, so the library sees argc and argv without the arguments already
  // consumed. error may be NULL even on failure, hence the fallback text.
  if (!tvx_init_check (&argc, &argv, &error)) {
    std::fprintf (stderr, "ERROR: could not initialise: %s\n", error ? error->message : "unknown error");
    if (error)
      g_error_free (error);
    g_strfreev (words);
    return 1;
  }
  int status = (words && words[0]) ? inspect (words[0]) : list_all ();
  g_strfreev (words);
  tvx_deinit ();
  return status;
}
