/* Graph dumps: walks a bin (children, their pads, the links between pads and
 * ghost pads to their targets) and writes it as a graphviz digraph. Bins and
 * elements are clusters, pads are nodes inside them, links are edges labelled
 * with their caps. Children and pads are copied under the object lock and
 * described with no lock held. */
#include "tvx-debug-utils.h"
#include "tvx-caps-private.hh"
#include "tvx-enum-types.h"
#include "tvx-ghost-pad.h"
#include "tvx-glue.hh"
#include "tvx-pad.h"
#include "tvx-query.h"
#include "tvx-structure.h"
#include "tvx-utils.h"
#include "tvx-value.h"

#include <cstdio>
#include <string>
#include <vector>



namespace {

/* The time base of the "_with_ts" names: when the library was loaded. */
const gint64 load_time_us = g_get_monotonic_time ();

/* Text for a double-quoted dot label: `"` and `\` escaped, new lines as "\n". */
std::string
escape (const char *text)
{
  // Builds the escaped copy byte by byte; null gives an empty string. A text of a"b becomes a\"b.
  // Text must pass through once only, since a second pass would escape the backslashes added by
  // the first.
  std::string out;
  for (const char *p = text ? text : ""; *p; p++) {
    if (*p == '"' || *p == '\\')
      out += '\\';
    if (*p == '\n') {
      out += "\\n";
      continue;
    }
    out += *p;
  }
  return out;
}

// Makes a graph id from the object's address, so a node and the edges naming it agree without a
// lookup table. Prefix "pad" and address 4096 give "pad_4096".
std::string
node_id (const char *prefix, gconstpointer ptr)
{
  char buf[64];
  g_snprintf (buf, sizeof buf, "%s_%" G_GUINTPTR_FORMAT, prefix, reinterpret_cast<guintptr> (ptr));
  return buf;
}

// Two spaces a level, so depth 3 gives six. The depth must not be negative, because it is cast to
// an unsigned size.
std::string
indent (int depth)
{
  return std::string (static_cast<size_t> (depth) * 2, ' ');
}

// Each pad is referenced while the lock is held, so the returned pads stay alive after the lock is
// dropped, even if the element removes them meanwhile.
std::vector<tvx::RefPtr<TvxPad>>
pads_of (TvxElement *element)
{
  std::vector<tvx::RefPtr<TvxPad>> out;
  tvx::ObjectLock guard (TVX_OBJECT (element));
  for (GList *l = element->pads; l; l = l->next)
    out.push_back (tvx::make_ref (TVX_PAD (l->data)));
  return out;
}

// Takes references under the bin's lock, as pads_of does. Inserting at the front reverses the
// list: C, B, A comes out as A, B, C.
std::vector<tvx::RefPtr<TvxElement>>
children_of (TvxBin *bin)
{
  std::vector<tvx::RefPtr<TvxElement>> out;
  tvx::ObjectLock guard (TVX_OBJECT (bin));
  /* the list is newest first: show them in the order they were added */
  for (GList *l = bin->children; l; l = l->next)
    out.insert (out.begin (), tvx::make_ref (TVX_ELEMENT (l->data)));
  return out;
}

// Gives unescaped text, which the caller passes through escape. Null caps give an empty string,
// and then the edge gets no label. The details flag wins over the media type when both are set.
std::string
caps_label (TvxCaps *caps, TvxDebugGraphDetails details)
{
  if (!caps)
    return std::string ();
  if (details & TVX_DEBUG_GRAPH_SHOW_CAPS_DETAILS) {
    tvx::CharPtr text = tvx::take_str (tvx_caps_to_string (caps));
    /* one field a line keeps the edges readable */
    std::string out;
    for (const char *p = text.get (); *p; p++) {
      // Breaks the text at each comma or semicolon followed by a space. The extra p++ swallows the
      // space, so "video/x-raw, width=320" becomes two lines, "video/x-raw" and "width=320". A
      // comma without a space stays as it is.
      if (p[0] == ',' && p[1] == ' ') {
        out += "\n";
        p++;
      } else if (p[0] == ';' && p[1] == ' ') {
        out += ";\n";
        p++;
      } else {
        out += *p;
      }
    }
    return out;
  }
  if (tvx_caps_is_any (caps))
    return "ANY";
  if (tvx_caps_is_empty (caps))
    return "EMPTY";
  std::string out;
  // Only the structure names are shown here, one a line, with no newline after the last.
  for (guint i = 0; i < tvx_caps_get_size (caps); i++) {
    if (i)
      out += "\n";
    out += tvx_structure_get_name (tvx_caps_get_structure (caps, i));
  }
  return out;
}

// Lists the properties whose value differs from the default, each as a new line of the form
// name=value. The leading newline lets the result be appended straight to the element's name.
// Reading a property runs the object's own getter, so call this without holding the object's lock.
std::string
params_label (GObject *object, TvxDebugGraphDetails details)
{
  std::string out;
  guint n = 0;
  GParamSpec **specs = g_object_class_list_properties (G_OBJECT_GET_CLASS (object), &n);
  for (guint i = 0; i < n; i++) {
    GParamSpec *pspec = specs[i];
    // The name is already in the label, and the parent shows through the nesting of the clusters.
    if (!(pspec->flags & G_PARAM_READABLE) || g_str_equal (pspec->name, "name") ||
        g_str_equal (pspec->name, "parent"))
      continue;
    // Objects, interfaces and raw pointers are skipped before their value is read.
    if (G_TYPE_IS_OBJECT (pspec->value_type) || G_TYPE_IS_INTERFACE (pspec->value_type) ||
        pspec->value_type == G_TYPE_POINTER)
      continue;
    tvx::Value value (pspec->value_type);
    g_object_get_property (object, pspec->name, &value);
    if (g_param_value_defaults (pspec, &value))
      continue;
    tvx::CharPtr text = tvx::take_str (tvx_value_serialize (&value));
    std::string v = text ? text.get () : "?";
    // A long value is cut to 77 bytes plus three dots, 80 in all; one of exactly 80 bytes is kept
    // whole.
    if (!(details & TVX_DEBUG_GRAPH_SHOW_FULL_PARAMS) && v.size () > 80)
      v = v.substr (0, 77) + "...";
    out += "\n";
    out += pspec->name;
    out += "=";
    out += v;
  }
  // Only the array is ours to free; the param specs belong to the class.
  g_free (specs);
  return out;
}

// Both states are read under one lock so that they belong together, and the text is built after it
// is released. An element going from READY to PAUSED shows both names with an arrow between them;
// with nothing pending only the current one appears.
std::string
state_label (TvxElement *element)
{
  TvxState cur, pending;
  {
    tvx::ObjectLock guard (TVX_OBJECT (element));
    cur = TVX_STATE (element);
    pending = TVX_STATE_PENDING (element);
  }
  std::string out = "\n[";
  out += tvx_element_state_get_name (cur);
  if (pending != TVX_STATE_VOID_PENDING) {
    out += " -> ";
    out += tvx_element_state_get_name (pending);
  }
  out += "]";
  return out;
}

// Builds one digraph. The walk writes clusters and pad nodes straight to the output string and
// collects the links in edges_, which run adds at the end. As edges_ is not cleared, a Writer
// serves for a single run.
class Writer {
public:
  explicit Writer (TvxDebugGraphDetails details) : details_ (details) {}

  std::string run (TvxBin *bin)
  {
    std::string out;
    out += "digraph pipeline {\n";
    out += "  rankdir=LR;\n  fontname=\"sans\";\n  fontsize=\"10\";\n  labelloc=t;\n";
    out += "  nodesep=.1;\n  ranksep=.2;\n";
    out += "  label=\"" + element_label (TVX_ELEMENT (bin)) + "\";\n";
    out += "  node [style=\"filled,rounded\", shape=box, fontsize=\"9\", fontname=\"sans\", margin=\"0.0,0.0\"];\n";
    out += "  edge [labelfontsize=\"6\", fontsize=\"9\", fontname=\"monospace\"];\n\n";
    // The dumped bin's own pads go at the top level, outside any cluster; its children follow.
    pads (TVX_ELEMENT (bin), out, 1);
    children (bin, out, 1);
    // Graphviz puts a node into the subgraph where it is named, so an edge written inside one
    // cluster could pull in a pad of another. Adding the edges last, at the top level, keeps every
    // pad in its own cluster.
    out += edges_;
    out += "}\n";
    return out;
  }

private:
  TvxDebugGraphDetails details_;
  std::string edges_; /* written after every node */

  std::string element_label (TvxElement *element)
  {
    // The "\\n" here is already dot syntax, so this part is not passed through escape. The name
    // and the extra lines are escaped separately, which turns their real newlines into the same
    // form.
    std::string label = "<" + std::string (G_OBJECT_TYPE_NAME (element)) + ">\\n";
    label += escape (TVX_OBJECT_NAME (element));
    std::string extra;
    if (details_ & TVX_DEBUG_GRAPH_SHOW_STATES)
      extra += state_label (element);
    if (details_ & TVX_DEBUG_GRAPH_SHOW_NON_DEFAULT_PARAMS)
      extra += params_label (G_OBJECT (element), details_);
    return label + escape (extra.c_str ());
  }

  // Writes one cluster for each child and recurses into child bins, so the nesting of the graph
  // follows that of the bins.
  void children (TvxBin *bin, std::string &out, int depth)
  {
    for (auto &child : children_of (bin)) {
      TvxElement *el = child.get ();
      std::string in = indent (depth);
      // Graphviz draws a box only for subgraphs whose name starts with "cluster". substr (8) drops
      // the eight characters of "element_", so "element_4096" gives "cluster_4096".
      out += in + "subgraph cluster_" + node_id ("element", el).substr (8) + " {\n";
      out += in + "  fontname=\"sans\";\n  " + in + "fontsize=\"10\";\n";
      out += in + "  style=\"filled,rounded\";\n";
      out += in + "  color=black;\n";
      out += in + "  fillcolor=\"" + std::string (TVX_IS_BIN (el) ? "#ffffff" : "#aaffaa") + "\";\n";
      out += in + "  label=\"" + element_label (el) + "\";\n";
      /* an element without pads still shows as a node of its own */
      out += in + "  " + node_id ("element", el) + " [label=\"\", style=invis, width=0.1, height=0.1];\n";
      pads (el, out, depth + 1);
      if (TVX_IS_BIN (el))
        children (TVX_BIN (el), out, depth + 1);
      out += in + "}\n\n";
    }
  }

  // Writes a node for each pad and queues the links that start at it. The colours tell source from
  // sink and ghost from ordinary pads, and ghost pads also get a dashed outline.
  void pads (TvxElement *element, std::string &out, int depth)
  {
    for (auto &p : pads_of (element)) {
      TvxPad *pad = p.get ();
      bool src = TVX_PAD_DIRECTION (pad) == TVX_PAD_SRC;
      std::string label = escape (TVX_OBJECT_NAME (pad));
      if (details_ & TVX_DEBUG_GRAPH_SHOW_STATES) {
        std::string st = "\n[";
        st += tvx_pad_mode_get_name (tvx_pad_get_mode (pad));
        st += "]";
        /* streaming threads change the flags under the pad's lock */
        guint32 flags;
        {
          tvx::ObjectLock guard (TVX_OBJECT (pad));
          flags = TVX_OBJECT_FLAGS (pad);
        }
        if (flags & TVX_PAD_FLAG_FLUSHING)
          st += "[flushing]";
        if (flags & TVX_PAD_FLAG_EOS)
          st += "[eos]";
        if (flags & TVX_PAD_FLAG_BLOCKED)
          st += "[blocked]";
        // The state text holds real newlines, so it is escaped here, apart from the name that was
        // escaped above.
        label += escape (st.c_str ());
      }
      const char *fill = TVX_IS_GHOST_PAD (pad) ? (src ? "#ffdddd" : "#ddddff") : (src ? "#ffaaaa" : "#aaaaff");
      out += indent (depth) + node_id ("pad", pad) + " [color=black, fillcolor=\"" + fill + "\", label=\"" +
             label + "\", height=\"0.2\", style=\"filled," +
             (TVX_IS_GHOST_PAD (pad) ? "dashed" : "solid") + "\"];\n";
      edges (pad);
    }
  }

  // Draws each link from one end only: source pads draw towards their peer, and ordinary sink pads
  // return without output. Ghost sink pads are the exception, as they draw the inner step to their
  // target.
  void edges (TvxPad *pad)
  {
    if (TVX_IS_GHOST_PAD (pad) && TVX_PAD_DIRECTION (pad) == TVX_PAD_SINK) {
      /* a ghost sink pad forwards into its target */
      TvxProxyPad *internal = tvx_proxy_pad_get_internal (TVX_PROXY_PAD (pad));
      if (internal) {
        // The target is found as the peer of the ghost pad's internal pad. Both calls return a
        // reference that is released here; an untargeted ghost pad gets no edge.
        if (TvxPad *target = tvx_pad_get_peer (TVX_PAD (internal))) {
          edges_ += "  " + node_id ("pad", pad) + " -> " + node_id ("pad", target) + " [style=dashed];\n";
          tvx_object_unref (target);
        }
        tvx_object_unref (internal);
      }
      return;
    }
    if (TVX_PAD_DIRECTION (pad) != TVX_PAD_SRC)
      return;
    tvx::RefPtr<TvxPad> peer = tvx::take_ref (tvx_pad_get_peer (pad));
    if (!peer)
      return;
    /* linked to a ghost source pad's internal pad: draw it to the ghost pad */
    TvxObject *peer_parent = TVX_OBJECT_PARENT (peer.get ());
    // An internal pad has the ghost pad as its parent and gets no node of its own, so the edge
    // must end at the parent. The ghost pad's outer link is drawn when its own turn comes in pads.
    if (peer_parent && TVX_IS_GHOST_PAD (peer_parent)) {
      edges_ += "  " + node_id ("pad", pad) + " -> " + node_id ("pad", peer_parent) + " [style=dashed];\n";
      return;
    }
    std::string label;
    if (details_ & (TVX_DEBUG_GRAPH_SHOW_MEDIA_TYPE | TVX_DEBUG_GRAPH_SHOW_CAPS_DETAILS)) {
      // Current caps exist only after negotiation; before that the template caps show what the pad
      // could carry.
      tvx::RefPtr<TvxCaps> caps = tvx::take_ref (tvx_pad_get_current_caps (pad));
      if (!caps)
        caps = tvx::take_ref (tvx_pad_get_pad_template_caps (pad));
      label = escape (caps_label (caps.get (), details_).c_str ());
    }
    edges_ += "  " + node_id ("pad", pad) + " -> " + node_id ("pad", peer.get ());
    if (!label.empty ())
      edges_ += " [label=\"" + label + "\"]";
    edges_ += ";\n";
  }
};

// Does nothing unless the environment variable names a directory. It builds the file name, has the
// graph made and writes it out. A failed write only logs a warning, so a dump never reports an
// error to its caller.
void
write_file (TvxBin *bin, TvxDebugGraphDetails details, const char *file_name, bool with_ts) noexcept
{
  const char *dir = g_getenv ("TVX_DEBUG_DUMP_DOT_DIR");
  if (!dir || !*dir)
    return;
  std::string base;
  if (with_ts) {
    // Time since load_time_us, turned from microseconds into nanoseconds. 3725000004 us prints as
    // "1.02.05.000004000-": hours, minutes, seconds and nanoseconds. The padded fields keep the
    // names of dumps in time order when sorted, as long as the hours have the same number of
    // digits.
    guint64 ns = static_cast<guint64> (g_get_monotonic_time () - load_time_us) * 1000;
    char ts[64];
    g_snprintf (ts, sizeof ts, "%u.%02u.%02u.%09u-", static_cast<guint> (ns / (3600 * TVX_SECOND)),
                static_cast<guint> ((ns / (60 * TVX_SECOND)) % 60), static_cast<guint> ((ns / TVX_SECOND) % 60),
                static_cast<guint> (ns % TVX_SECOND));
    base = ts;
  }
  base += file_name;
  base += ".dot";
  /* the name is a file name, never a path: keep it inside the directory */
  for (auto &c : base)
    if (c == '/' || c == '\\')
      c = '_';
  tvx::CharPtr path = tvx::take_str (g_build_filename (dir, base.c_str (), nullptr));
  tvx::CharPtr data = tvx::take_str (tvx_debug_bin_to_dot_data (bin, details));
  GError *error = nullptr;
  // The length -1 makes GLib take the data up to its terminating null.
  if (!g_file_set_contents (path.get (), data.get (), -1, &error)) {
    g_warning ("could not write the graph dump %s: %s", path.get (), error->message);
    g_error_free (error);
  }
}

} // namespace

extern "C" {

GType
tvx_debug_graph_details_get_type (void)
{
  // The once guard makes concurrent first calls register the type a single time; later calls
  // return the stored id.
  static gsize type = 0;
  if (g_once_init_enter (&type)) {
    // Static because GLib keeps using this table after registration. The zero entry marks its end.
    static const GFlagsValue values[] = {
      { TVX_DEBUG_GRAPH_SHOW_MEDIA_TYPE, "TVX_DEBUG_GRAPH_SHOW_MEDIA_TYPE", "media-type" },
      { TVX_DEBUG_GRAPH_SHOW_CAPS_DETAILS, "TVX_DEBUG_GRAPH_SHOW_CAPS_DETAILS", "caps-details" },
      { TVX_DEBUG_GRAPH_SHOW_NON_DEFAULT_PARAMS, "TVX_DEBUG_GRAPH_SHOW_NON_DEFAULT_PARAMS",
        "non-default-params" },
      { TVX_DEBUG_GRAPH_SHOW_STATES, "TVX_DEBUG_GRAPH_SHOW_STATES", "states" },
      { TVX_DEBUG_GRAPH_SHOW_FULL_PARAMS, "TVX_DEBUG_GRAPH_SHOW_FULL_PARAMS", "full-params" },
      { 0, nullptr, nullptr },
    };
    g_once_init_leave (&type, g_flags_register_static ("TvxDebugGraphDetails", values));
  }
  return type;
}

/**
 * tvx_debug_bin_to_dot_data:
 * Returns: (transfer full): the dot text
 */
gchar *
tvx_debug_bin_to_dot_data (TvxBin *bin, TvxDebugGraphDetails details) noexcept
{
  g_return_val_if_fail (TVX_IS_BIN (bin), nullptr);
  // A fresh Writer for each call keeps the edges of one dump out of the next. The text is
  // duplicated with g_strdup so that the caller can release it with g_free.
  Writer writer (details);
  return g_strdup (writer.run (bin).c_str ());
}

void
tvx_debug_bin_to_dot_file (TvxBin *bin, TvxDebugGraphDetails details, const gchar *file_name) noexcept
{
  g_return_if_fail (TVX_IS_BIN (bin));
  g_return_if_fail (file_name != nullptr);
  write_file (bin, details, file_name, false);
}

void
tvx_debug_bin_to_dot_file_with_ts (TvxBin *bin, TvxDebugGraphDetails details, const gchar *file_name) noexcept
{
  g_return_if_fail (TVX_IS_BIN (bin));
  g_return_if_fail (file_name != nullptr);
  write_file (bin, details, file_name, true);
}

} // extern "C"
