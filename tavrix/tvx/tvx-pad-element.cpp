/* The pads' view of their parent element: the default internal links, every
 * pad of the other direction, walked under the element's object lock and
 * pads cookie; element queries for stream ids; links across bins. */
#include "tvx-pad-private.hh"
#include "tvx-bin.h"
#include "tvx-element.h"
#include "tvx-ghost-pad.h"

#include <algorithm>
#include <vector>

TvxIterator *
tvx::element_iterate_other_pads (TvxPad *pad, TvxObject *parent) noexcept
{
  TvxElement *element = TVX_ELEMENT (parent);
  GList **list = pad->direction == TVX_PAD_SRC ? &element->sinkpads : &element->srcpads;
  return tvx_iterator_new_list (TVX_TYPE_PAD, TVX_OBJECT_GET_LOCK (element), &element->pads_cookie, list,
                                G_OBJECT (element), nullptr);
}

bool
tvx::is_element (gpointer object) noexcept
{
  return object && TVX_IS_ELEMENT (object);
}

bool
tvx::element_query (TvxObject *element, TvxQuery *query) noexcept
{
  return tvx_element_query (TVX_ELEMENT (element), query);
}

namespace {

/* The pad's element and every bin above it, nearest first; each held. */
std::vector<tvx::RefPtr<TvxObject>>
ancestors_of (TvxPad *pad) noexcept
{
  std::vector<tvx::RefPtr<TvxObject>> chain;
  for (TvxObject *cur = tvx_object_get_parent (TVX_OBJECT (pad)); cur;
       cur = tvx_object_get_parent (chain.back ().get ()))
    chain.emplace_back (cur);
  return chain;
}

/* Exposes `pad` on each bin of `bins` in turn (nearest first); answers the
 * outermost pad with a reference, or NULL. */
TvxPad *
ghost_through (TvxPad *pad, const std::vector<TvxObject *> &bins) noexcept
{
  TvxPad *cur = TVX_PAD (g_object_ref (pad));
  for (TvxObject *bin : bins) {
    TvxPad *ghost = tvx_ghost_pad_new (nullptr, cur);
    g_object_unref (cur);
    if (!ghost)
      return nullptr;
    g_object_ref_sink (ghost);
    if (!tvx_element_add_pad (TVX_ELEMENT (bin), ghost)) {
      g_object_unref (ghost);
      return nullptr;
    }
    cur = ghost;
  }
  return cur;
}

} // namespace

gboolean
tvx_pad_link_maybe_ghosting_full (TvxPad *src, TvxPad *sink, TvxPadLinkCheck flags) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (src) && TVX_PAD_IS_SRC (src), FALSE);
  g_return_val_if_fail (TVX_IS_PAD (sink) && TVX_PAD_IS_SINK (sink), FALSE);

  auto src_chain = ancestors_of (src);
  auto sink_chain = ancestors_of (sink);
  /* the closest ancestor of the source's element that also holds the sink's */
  size_t src_common = src_chain.size (), sink_common = sink_chain.size ();
  for (size_t i = 1; i < src_chain.size () && src_common == src_chain.size (); i++)
    for (size_t j = 1; j < sink_chain.size (); j++)
      if (src_chain[i] == sink_chain[j]) {
        src_common = i;
        sink_common = j;
        break;
      }
  if (src_chain.empty () || sink_chain.empty () || src_common == src_chain.size ())
    return tvx_pad_link_full (src, sink, flags) == TVX_PAD_LINK_OK;

  std::vector<TvxObject *> src_bins, sink_bins;
  for (size_t i = 1; i < src_common; i++)
    src_bins.push_back (src_chain[i].get ());
  for (size_t j = 1; j < sink_common; j++)
    sink_bins.push_back (sink_chain[j].get ());
  if (!std::all_of (src_bins.begin (), src_bins.end (), [] (TvxObject *o) { return TVX_IS_BIN (o); }) ||
      !std::all_of (sink_bins.begin (), sink_bins.end (), [] (TvxObject *o) { return TVX_IS_BIN (o); }))
    return FALSE;

  tvx::RefPtr<TvxPad> outer_src{ ghost_through (src, src_bins) };
  tvx::RefPtr<TvxPad> outer_sink{ outer_src ? ghost_through (sink, sink_bins) : nullptr };
  if (!outer_src || !outer_sink)
    return FALSE;
  return tvx_pad_link_full (outer_src.get (), outer_sink.get (), flags) == TVX_PAD_LINK_OK;
}

gboolean
tvx_pad_link_maybe_ghosting (TvxPad *src, TvxPad *sink) noexcept
{
  return tvx_pad_link_maybe_ghosting_full (src, sink, TVX_PAD_LINK_CHECK_DEFAULT);
}
