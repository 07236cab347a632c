/* The pads' view of their parent element: the default internal links (every
 * pad of the other direction). */
#include "tvx-pad-private.hh"

TvxIterator *
tvx::element_iterate_other_pads (TvxPad *pad, TvxObject *element) noexcept
{
  /* the element's pad lists come with the element module */
  (void) pad;
  (void) element;
  return nullptr;
}
