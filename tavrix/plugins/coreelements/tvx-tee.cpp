/* tee: pushes every buffer to each of its request source pads. The result
 * is OK while any branch takes data, NOT_LINKED only when every branch is
 * unlinked (or OK then with "allow-not-linked"), otherwise the first other
 * failure. A new branch gets the sticky events seen so far. */
#include "tvx-coreelements.hh"

#include <vector>

namespace {

// Hands each incoming buffer to all branches by reference, without copying the data. Branches are
// source pads made on request and removed on release, possibly while data flows, so the chain
// function works on a referenced snapshot taken under the object lock and pushes with the lock
// released. The same lock guards the pad counter and the properties. A pad created late is given
// the sticky events stored on the sink pad, so it knows the stream before its first buffer.
enum { PULL_MODE_NEVER, PULL_MODE_SINGLE };

struct TvxTee {
  TvxElement parent;
  TvxPad *sinkpad;
  /* under the object lock */
  guint pad_counter;
  gboolean has_chain, allow_not_linked;
  gint pull_mode;
};
struct TvxTeeClass {
  TvxElementClass parent_class;
};

enum { PROP_0, PROP_NUM_SRC_PADS, PROP_HAS_CHAIN, PROP_ALLOW_NOT_LINKED, PROP_PULL_MODE };

TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);
TvxStaticPadTemplate src_template =
    TVX_STATIC_PAD_TEMPLATE ("src_%u", TVX_PAD_SRC, TVX_PAD_REQUEST, TVX_STATIC_CAPS_ANY);

// Generates `tee_get_type` and `tee_parent_class` and expects `tee_init` and `tee_class_init`
// under exactly these names.
G_DEFINE_TYPE (TvxTee, tee, TVX_TYPE_ELEMENT)

GType
pull_mode_get_type ()
{
  static gsize type = 0;
  // The table has to be static because the type system keeps the pointer instead of copying it,
  // and the all-null entry marks its end.
  static const GEnumValue values[] = {
    { PULL_MODE_NEVER, "No pull mode", "never" },
    { PULL_MODE_SINGLE, "One source pad may pull", "single" },
    { 0, nullptr, nullptr },
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TvxTeePullMode", values));
  return type;
}

// Owns `buffer`: each branch gets a reference of its own and the original one is dropped at the
// end. Branches are served one after another on this thread, so a slow one delays those after it.
// With no branches the loop is skipped and the result is NOT_LINKED, or OK when allow-not-linked
// is set.
TvxFlowReturn
tee_chain (TvxPad *, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  auto *tee = reinterpret_cast<TvxTee *> (parent);
  TvxElement *element = TVX_ELEMENT_CAST (tee);
  /* a snapshot of the branches; on the stack for the usual few */
  TvxPad *stack_pads[16];
  std::vector<TvxPad *> heap_pads;
  TvxPad **pads = stack_pads;
  guint n = 0;
  gboolean allow_not_linked;
  {
    tvx::ObjectLock guard (TVX_OBJECT (tee));
    allow_not_linked = tee->allow_not_linked;
    // Up to 16 branches fit in the stack array; from 17 on the vector is used. Count and list are
    // read under one lock, so the array cannot be too small for the loop below.
    if (element->numsrcpads > G_N_ELEMENTS (stack_pads)) {
      heap_pads.resize (element->numsrcpads);
      pads = heap_pads.data ();
    }
    // The reference keeps a pad alive if tee_release_pad removes it during the pushes. It is
    // dropped right after that pad's push.
    for (GList *l = element->srcpads; l; l = l->next)
      pads[n++] = TVX_PAD_CAST (g_object_ref (l->data));
  }
  // NOT_LINKED doubles as "no other failure seen yet", so only the first different failure is
  // kept. Results NOT_LINKED, ERROR, EOS give ERROR; if a fourth branch returned OK, the answer
  // would be OK.
  TvxFlowReturn result = TVX_FLOW_NOT_LINKED;
  bool any_ok = false;
  for (guint i = 0; i < n; i++) {
    // Pushed without the object lock, since a push runs arbitrary downstream code that may request
    // or release pads on this tee and needs that lock.
    TvxFlowReturn ret = tvx_pad_push (pads[i], tvx_buffer_ref (buffer));
    if (ret == TVX_FLOW_OK)
      any_ok = true;
    else if (ret != TVX_FLOW_NOT_LINKED && result == TVX_FLOW_NOT_LINKED)
      result = ret;
    g_object_unref (pads[i]);
  }
  tvx_buffer_unref (buffer);
  if (any_ok)
    return TVX_FLOW_OK;
  if (result == TVX_FLOW_NOT_LINKED && allow_not_linked)
    return TVX_FLOW_OK;
  return result;
}

// Stores the event on the new pad instead of pushing it, as the pad is normally not linked yet at
// this point. Returning TRUE keeps the iteration going to the next event.
gboolean
copy_sticky (TvxPad *, TvxEvent **event, gpointer user_data) noexcept
{
  tvx_pad_store_sticky_event (TVX_PAD_CAST (user_data), *event);
  return TRUE;
}

// Creates a branch under the requested name or the next free number. Returns null when the element
// refuses the pad, for instance because the name is already taken.
TvxPad *
tee_request_new_pad (TvxElement *element, TvxPadTemplate *templ, const gchar *name, const TvxCaps *) noexcept
{
  auto *tee = reinterpret_cast<TvxTee *> (element);
  tvx::CharPtr pad_name;
  {
    tvx::ObjectLock guard (TVX_OBJECT (tee));
    if (name) {
      pad_name = tvx::take_str (g_strdup (name));
      guint index;
      // A requested number moves the counter past itself so that automatic names do not collide
      // with it: after "src_7" on a fresh tee the next automatic name is "src_8". A lower number,
      // or a name that does not match, leaves the counter alone.
      if (sscanf (name, "src_%u", &index) == 1 && index >= tee->pad_counter)
        tee->pad_counter = index + 1;
    } else {
      pad_name = tvx::take_str (g_strdup_printf ("src_%u", tee->pad_counter++));
    }
  }
  TvxPad *pad = tvx_pad_new_from_template (templ, pad_name.get ());
  TVX_PAD_SET_PROXY_CAPS (pad);
  /* added first: a pad of a running tee is activated then, and only an
   * active pad stores events */
  if (!tvx_element_add_pad (element, pad))
    return nullptr;
  tvx_pad_sticky_events_foreach (tee->sinkpad, copy_sticky, pad);
  // Notified with the object lock released, because a handler reading the property enters
  // tee_get_property, which takes that lock.
  g_object_notify (G_OBJECT (tee), "num-src-pads");
  return pad;
}

// Numbers are not reused: the counter stays where it is, so a later automatic pad gets a new name.
// A push in progress on this pad can finish thanks to the reference held by tee_chain.
void
tee_release_pad (TvxElement *element, TvxPad *pad) noexcept
{
  tvx_element_remove_pad (element, pad);
  g_object_notify (G_OBJECT (element), "num-src-pads");
}

void
tee_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *tee = reinterpret_cast<TvxTee *> (object);
  tvx::ObjectLock guard (TVX_OBJECT (tee));
  switch (id) {
  case PROP_HAS_CHAIN: tee->has_chain = g_value_get_boolean (value); break;
  case PROP_ALLOW_NOT_LINKED: tee->allow_not_linked = g_value_get_boolean (value); break;
  case PROP_PULL_MODE: tee->pull_mode = g_value_get_enum (value); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
tee_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *tee = reinterpret_cast<TvxTee *> (object);
  tvx::ObjectLock guard (TVX_OBJECT (tee));
  switch (id) {
  // The count lives in the element base, which changes it under the same object lock that is held
  // here.
  case PROP_NUM_SRC_PADS: g_value_set_int (value, TVX_ELEMENT_CAST (tee)->numsrcpads); break;
  case PROP_HAS_CHAIN: g_value_set_boolean (value, tee->has_chain); break;
  case PROP_ALLOW_NOT_LINKED: g_value_set_boolean (value, tee->allow_not_linked); break;
  case PROP_PULL_MODE: g_value_set_enum (value, tee->pull_mode); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
tee_class_init (TvxTeeClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  gobject_class->set_property = tee_set_property;
  gobject_class->get_property = tee_get_property;
  element_class->request_new_pad = tee_request_new_pad;
  element_class->release_pad = tee_release_pad;
  tvx_element_class_add_static_pad_template (element_class, &sink_template);
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "Tee pipe fitting", "Generic",
                                         "Copies one stream to any number of branches", "Tavrix developers");
  auto rw = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  // Readable only, hence no case for it in the setter; its value changes through requesting and
  // releasing pads.
  g_object_class_install_property (gobject_class, PROP_NUM_SRC_PADS,
      g_param_spec_int ("num-src-pads", "Num Src Pads", "The number of source pads", 0, G_MAXINT, 0,
                        GParamFlags (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (gobject_class, PROP_HAS_CHAIN,
      g_param_spec_boolean ("has-chain", "Has Chain", "Whether data can be pushed into the element", TRUE,
                            GParamFlags (rw | G_PARAM_CONSTRUCT)));
  g_object_class_install_property (gobject_class, PROP_ALLOW_NOT_LINKED,
      g_param_spec_boolean ("allow-not-linked", "Allow not linked",
                            "Answer OK when no branch is linked", FALSE, rw));
  g_object_class_install_property (gobject_class, PROP_PULL_MODE,
      g_param_spec_enum ("pull-mode", "Pull mode", "What pull mode does", pull_mode_get_type (),
                         PULL_MODE_NEVER, rw));
}

void
tee_init (TvxTee *tee)
{
  // Instances start zeroed, so the fields not set here begin as 0 or FALSE, which matches the
  // declared defaults of allow-not-linked and pull-mode.
  tee->has_chain = TRUE;
  tee->sinkpad = tvx_pad_new_from_static_template (&sink_template, "sink");
  tvx_pad_set_chain_function_full (tee->sinkpad, tee_chain, nullptr, nullptr);
  TVX_PAD_SET_PROXY_CAPS (tee->sinkpad);
  tvx_element_add_pad (TVX_ELEMENT_CAST (tee), tee->sinkpad);
}

} // namespace

// The generated getter sits in the anonymous namespace, so this wrapper is what other code can
// link against.
GType
tvx_tee_get_type (void)
{
  return tee_get_type ();
}
