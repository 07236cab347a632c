/* Linking elements: pad selection (free static pads first, then request
 * templates), caps compatibility through caps queries, and ghost pads on the
 * bins between two elements that do not share a parent. */
#include "tvx-element-link.h"
#include "tvx-bin.h"
#include "tvx-ghost-pad.h"
#include "tvx-element-private.hh"
#include "tvx-caps-private.hh"

#include <cstdarg>
#include <vector>

namespace {

using PadRef = tvx::RefPtr<TvxPad>;

// Copies the pad list of one direction under the element's object lock, with a reference on each
// pad. Callers then query, link and request with the lock released, and the copy stays valid while
// those calls change the element's own lists. Any direction other than TVX_PAD_SRC selects the
// sink pads.
std::vector<PadRef>
pads_of (TvxElement *element, TvxPadDirection dir)
{
  std::vector<PadRef> out;
  tvx::ObjectLock guard (TVX_OBJECT (element));
  for (GList *l = dir == TVX_PAD_SRC ? element->srcpads : element->sinkpads; l; l = l->next)
    out.push_back (tvx::make_ref (TVX_PAD (l->data)));
  return out;
}

// Asks both pads for their caps without a filter and tests for an overlap. A failed query on
// either side counts as incompatible. It screens candidates before a link is attempted, so ghost
// pads are not built for a pair that cannot agree.
bool
caps_compatible (TvxPad *src, TvxPad *sink) noexcept
{
  tvx::RefPtr<TvxCaps> a (tvx_pad_query_caps (src, nullptr));
  tvx::RefPtr<TvxCaps> b (tvx_pad_query_caps (sink, nullptr));
  return a && b && tvx_caps_can_intersect (a.get (), b.get ());
}

// The same test against a template, before a pad exists: requesting a pad changes the element, so
// a template that cannot match is ruled out first. The template's caps are borrowed here, while
// the queried ones are owned and dropped on return.
bool
template_compatible (TvxPad *pad, TvxPadTemplate *templ) noexcept
{
  tvx::RefPtr<TvxCaps> caps (tvx_pad_query_caps (pad, nullptr));
  TvxCaps *tcaps = TVX_PAD_TEMPLATE_CAPS (templ);
  return caps && tcaps && tvx_caps_can_intersect (caps.get (), tcaps);
}

/* (transfer full) (nullable) the named pad: a static one, else a request pad */
TvxPad *
named_pad (TvxElement *element, const char *name) noexcept
{
  // With "sink_3" an existing pad of that name is reused, else one is requested under that name.
  // With "sink_%u" no pad normally has that name, so the request path finds the template and the
  // element picks the name.
  if (TvxPad *pad = tvx_element_get_static_pad (element, name))
    return pad;
  return tvx_element_request_pad_simple (element, name);
}

/* The bins above `element`, closest first. */
std::vector<tvx::RefPtr<TvxObject>>
ancestors (TvxObject *object)
{
  // Each parent comes with a reference that the vector keeps, so the chain stays alive while the
  // caller compares pointers. The object itself is not in the result, and an object without a
  // parent gives an empty vector.
  std::vector<tvx::RefPtr<TvxObject>> out;
  for (TvxObject *p = tvx_object_get_parent (object); p; p = tvx_object_get_parent (out.back ().get ()))
    out.push_back (tvx::take_ref (p));
  return out;
}

/* Puts ghost pads for `pad` on each bin from the pad's element up to (not
 * including) `top`; answers the outermost pad. (transfer full) */
PadRef
ghost_up_to (TvxPad *pad, TvxObject *top) noexcept
{
  // With the pad's element in bin A, A in bin B and B in `top`, the first round puts a ghost of
  // the pad on A, the second a ghost of that ghost on B, and B's is returned. When the element
  // sits directly in `top`, the loop stops at once and the pad itself is returned.
  PadRef cur = tvx::make_ref (pad);
  tvx::RefPtr<TvxObject> element = tvx::take_ref (tvx_object_get_parent (TVX_OBJECT (pad)));
  if (!element)
    return cur;
  for (auto &bin : ancestors (element.get ())) {
    if (bin.get () == top)
      break;
    // An ancestor that is not an element cannot carry pads, so the chain cannot be bridged.
    if (!TVX_IS_ELEMENT (bin.get ()))
      return nullptr;
    TvxPad *ghost = tvx_ghost_pad_new (nullptr, cur.get ());
    if (!ghost)
      return nullptr;
    // Takes over the floating reference before the pad is handed to the bin, so that `cur` still
    // holds the ghost when it becomes the target of the next one.
    auto held = tvx::sink_ref (ghost);
    if (!tvx_element_add_pad (TVX_ELEMENT (bin.get ()), ghost))
      return nullptr;
    cur = std::move (held);
  }
  return cur;
}

// Decides whether a plain link will do or ghost pads are needed. Pads without a parent, elements
// without a bin and elements in the same bin go straight to tvx_pad_link_full.
TvxPadLinkReturn
link_maybe_ghosting (TvxPad *src, TvxPad *sink, TvxPadLinkCheck flags) noexcept
{
  tvx::RefPtr<TvxObject> src_el = tvx::take_ref (tvx_object_get_parent (TVX_OBJECT (src)));
  tvx::RefPtr<TvxObject> sink_el = tvx::take_ref (tvx_object_get_parent (TVX_OBJECT (sink)));
  if (!src_el || !sink_el)
    return tvx_pad_link_full (src, sink, flags);
  auto src_up = ancestors (src_el.get ());
  auto sink_up = ancestors (sink_el.get ());
  if (src_up.empty () || sink_up.empty () || src_up.front () == sink_up.front ())
    return tvx_pad_link_full (src, sink, flags);
  /* the closest bin holding both */
  TvxObject *common = nullptr;
  // Both lists run from the closest bin outwards, so the first match is the innermost shared one.
  // With src in A in P and sink in B in P the lists are [A, P] and [B, P]: P is common, and A and
  // B each get a ghost. With src directly in P, only the sink side gets one.
  for (auto &a : src_up) {
    for (auto &b : sink_up)
      if (a.get () == b.get ()) {
        common = a.get ();
        break;
      }
    if (common)
      break;
  }
  // Settled before any ghost pad is made, so this failure leaves both hierarchies as they were.
  if (!common)
    return TVX_PAD_LINK_WRONG_HIERARCHY;
  PadRef outer_src = ghost_up_to (src, common);
  PadRef outer_sink = ghost_up_to (sink, common);
  if (!outer_src || !outer_sink)
    return TVX_PAD_LINK_REFUSED;
  return tvx_pad_link_full (outer_src.get (), outer_sink.get (), flags);
}

// Reduces the link result to yes or no for the search loops, which move on to the next candidate
// whatever the reason for a failure.
bool
try_link (TvxPad *src, TvxPad *sink, TvxPadLinkCheck flags) noexcept
{
  return link_maybe_ghosting (src, sink, flags) == TVX_PAD_LINK_OK;
}

/* Links `pad` to a free compatible pad of `other` (of the opposite direction),
 * a static pad first, else one from a request template. */
bool
link_to_any (TvxPad *pad, TvxElement *other, TvxPadLinkCheck flags) noexcept
{
  bool pad_is_src = tvx_pad_get_direction (pad) == TVX_PAD_SRC;
  TvxPadDirection want = pad_is_src ? TVX_PAD_SINK : TVX_PAD_SRC;
  for (auto &cand : pads_of (other, want)) {
    if (tvx_pad_is_linked (cand.get ()))
      continue;
    // The link functions take the source first, so the pair is put in order here, whichever side
    // `pad` is on.
    TvxPad *s = pad_is_src ? pad : cand.get ();
    TvxPad *k = pad_is_src ? cand.get () : pad;
    if (caps_compatible (s, k) && try_link (s, k, flags))
      return true;
  }
  for (GList *l = tvx_element_get_pad_template_list (other); l; l = l->next) {
    auto *templ = TVX_PAD_TEMPLATE (l->data);
    if (TVX_PAD_TEMPLATE_PRESENCE (templ) != TVX_PAD_REQUEST || TVX_PAD_TEMPLATE_DIRECTION (templ) != want)
      continue;
    // Tested before the request, so that no pad is created and released again for a template whose
    // caps rule it out.
    if (!template_compatible (pad, templ))
      continue;
    PadRef req (tvx_element_request_pad (other, templ, nullptr, nullptr));
    if (!req)
      continue;
    TvxPad *s = pad_is_src ? pad : req.get ();
    TvxPad *k = pad_is_src ? req.get () : pad;
    if (try_link (s, k, flags))
      return true;
    // A pad requested for an attempt that failed is handed back, or each failed search would leave
    // another unused pad on the element. `req` still holds its own reference during the call.
    tvx_element_release_request_pad (other, req.get ());
  }
  return false;
}

} // namespace

extern "C" {

gboolean
tvx_pad_link_maybe_ghosting_full (TvxPad *src, TvxPad *sink, TvxPadLinkCheck flags) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (src), FALSE);
  g_return_val_if_fail (TVX_IS_PAD (sink), FALSE);
  return link_maybe_ghosting (src, sink, flags) == TVX_PAD_LINK_OK;
}

gboolean
tvx_pad_link_maybe_ghosting (TvxPad *src, TvxPad *sink) noexcept
{
  return tvx_pad_link_maybe_ghosting_full (src, sink, TVX_PAD_LINK_CHECK_DEFAULT);
}

// Works in four cases by which names are given: both named pads are linked directly, one named pad
// is matched against the other element's pads and templates, and with no names the source side is
// searched as well.
gboolean
tvx_element_link_pads_full (TvxElement *src, const gchar *srcpadname, TvxElement *dest,
                            const gchar *destpadname, TvxPadLinkCheck flags) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (src), FALSE);
  g_return_val_if_fail (TVX_IS_ELEMENT (dest), FALSE);
  PadRef srcpad, destpad;
  if (srcpadname && !(srcpad = PadRef (named_pad (src, srcpadname))))
    return FALSE;
  if (destpadname && !(destpad = PadRef (named_pad (dest, destpadname))))
    return FALSE;
  if (srcpad && destpad)
    return try_link (srcpad.get (), destpad.get (), flags);
  // link_to_any reads the direction from the pad it gets, so the same call serves a named source
  // pad here and a named sink pad below.
  if (srcpad)
    return link_to_any (srcpad.get (), dest, flags);
  if (destpad)
    return link_to_any (destpad.get (), src, flags);

  /* any free source pad, then source request templates */
  for (auto &pad : pads_of (src, TVX_PAD_SRC))
    if (!tvx_pad_is_linked (pad.get ()) && link_to_any (pad.get (), dest, flags))
      return TRUE;
  // Reached when no existing free source pad could be linked. A source pad is requested from each
  // template in turn and released again if nothing on `dest` accepts it.
  for (GList *l = tvx_element_get_pad_template_list (src); l; l = l->next) {
    auto *templ = TVX_PAD_TEMPLATE (l->data);
    if (TVX_PAD_TEMPLATE_PRESENCE (templ) != TVX_PAD_REQUEST || TVX_PAD_TEMPLATE_DIRECTION (templ) != TVX_PAD_SRC)
      continue;
    PadRef req (tvx_element_request_pad (src, templ, nullptr, nullptr));
    if (!req)
      continue;
    if (link_to_any (req.get (), dest, flags))
      return TRUE;
    tvx_element_release_request_pad (src, req.get ());
  }
  return FALSE;
}

gboolean
tvx_element_link_pads (TvxElement *src, const gchar *srcpadname, TvxElement *dest,
                       const gchar *destpadname) noexcept
{
  return tvx_element_link_pads_full (src, srcpadname, dest, destpadname, TVX_PAD_LINK_CHECK_DEFAULT);
}

gboolean
tvx_element_link (TvxElement *src, TvxElement *dest) noexcept
{
  return tvx_element_link_pads (src, nullptr, dest, nullptr);
}

// Links neighbours in order: for a, b, c it links a to b, then b to c. It stops at the first
// failure, and links already made stay in place. The list must end with NULL, since that is what
// ends the loop.
gboolean
tvx_element_link_many (TvxElement *element_1, TvxElement *element_2, ...) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element_1), FALSE);
  g_return_val_if_fail (TVX_IS_ELEMENT (element_2), FALSE);
  va_list args;
  va_start (args, element_2);
  gboolean res = TRUE;
  for (TvxElement *a = element_1, *b = element_2; b; a = b, b = va_arg (args, TvxElement *)) {
    if (!tvx_element_link (a, b)) {
      res = FALSE;
      break;
    }
  }
  va_end (args);
  return res;
}

gboolean
tvx_element_link_filtered (TvxElement *src, TvxElement *dest, TvxCaps *filter) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (src), FALSE);
  g_return_val_if_fail (TVX_IS_ELEMENT (dest), FALSE);
  if (!filter)
    return tvx_element_link (src, dest);
  // The filter element needs a bin to live in, so `src` must already be in one. `dest` may be in
  // another bin, as the links below can go through ghost pads.
  tvx::RefPtr<TvxObject> parent = tvx::take_ref (tvx_object_get_parent (TVX_OBJECT (src)));
  if (!parent || !TVX_IS_BIN (parent.get ()))
    return FALSE;
  TvxElement *capsfilter = tvx_element_factory_make ("capsfilter", nullptr);
  if (!capsfilter)
    return FALSE;
  // Set before linking, so that the caps queries made while linking meet an element that already
  // has its filter.
  g_object_set (capsfilter, "caps", filter, nullptr);
  if (!tvx_bin_add (TVX_BIN (parent.get ()), capsfilter))
    return FALSE;
  if (tvx_element_link (src, capsfilter) && tvx_element_link (capsfilter, dest)) {
    // Done once both links stand, so the new element follows its bin's state with its neighbours
    // in place.
    tvx_element_sync_state_with_parent (capsfilter);
    return TRUE;
  }
  // A failed link takes the helper out again, brought to NULL before it leaves the bin.
  tvx_element_set_state (capsfilter, TVX_STATE_NULL);
  tvx_bin_remove (TVX_BIN (parent.get ()), capsfilter);
  return FALSE;
}

// Looks up existing pads by name and does nothing if either is absent. Unlike tvx_element_unlink
// it leaves request pads on their element.
void
tvx_element_unlink_pads (TvxElement *src, const gchar *srcpadname, TvxElement *dest,
                         const gchar *destpadname) noexcept
{
  g_return_if_fail (TVX_IS_ELEMENT (src));
  g_return_if_fail (TVX_IS_ELEMENT (dest));
  g_return_if_fail (srcpadname != nullptr && destpadname != nullptr);
  PadRef srcpad (tvx_element_get_static_pad (src, srcpadname));
  PadRef destpad (tvx_element_get_static_pad (dest, destpadname));
  if (srcpad && destpad)
    tvx_pad_unlink (srcpad.get (), destpad.get ());
}

void
tvx_element_unlink (TvxElement *src, TvxElement *dest) noexcept
{
  g_return_if_fail (TVX_IS_ELEMENT (src));
  g_return_if_fail (TVX_IS_ELEMENT (dest));
  for (auto &pad : pads_of (src, TVX_PAD_SRC)) {
    PadRef peer (tvx_pad_get_peer (pad.get ()));
    if (!peer)
      continue;
    // The link counts only when the peer belongs directly to `dest`. A link that runs through a
    // ghost pad has a peer owned by a bin, and is left alone.
    tvx::RefPtr<TvxObject> owner = tvx::take_ref (tvx_object_get_parent (TVX_OBJECT (peer.get ())));
    if (owner.get () != TVX_OBJECT (dest))
      continue;
    tvx_pad_unlink (pad.get (), peer.get ());
    /* a pad requested for the link goes back */
    TvxPadTemplate *templ = tvx_pad_get_pad_template (peer.get ());
    bool request = templ && TVX_PAD_TEMPLATE_PRESENCE (templ) == TVX_PAD_REQUEST;
    if (templ)
      g_object_unref (templ);
    if (request)
      tvx_element_release_request_pad (dest, peer.get ());
  }
}

// Walks neighbouring pairs as tvx_element_link_many does, so the same NULL-terminated list undoes
// its direct links.
void
tvx_element_unlink_many (TvxElement *element_1, TvxElement *element_2, ...) noexcept
{
  g_return_if_fail (TVX_IS_ELEMENT (element_1));
  g_return_if_fail (TVX_IS_ELEMENT (element_2));
  va_list args;
  va_start (args, element_2);
  for (TvxElement *a = element_1, *b = element_2; b; a = b, b = va_arg (args, TvxElement *))
    tvx_element_unlink (a, b);
  va_end (args);
}

} // extern "C"
