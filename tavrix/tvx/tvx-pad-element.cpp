/* The pads' view of their parent element: the default internal links, every
 * pad of the other direction, walked under the element's object lock and
 * pads cookie; element queries for stream ids. */
#include "tvx-pad-private.hh"
#include "tvx-element.h"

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
