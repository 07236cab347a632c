/* TvxFlowCombiner: the pads' last flow returns (kept by the pads themselves)
 * folded into one. Not thread-safe on its own: the element calls it from its
 * streaming thread, or under its own lock. */
#include "tvx-flow-combiner.h"

#include <tvx/tvx-glue.hh>

#include <algorithm>
#include <atomic>
#include <vector>

struct _TvxFlowCombiner {
  std::atomic<int> refcount{ 1 };
  std::vector<tvx::RefPtr<TvxPad>> pads;
  TvxFlowReturn last_ret = TVX_FLOW_OK;
};

G_DEFINE_BOXED_TYPE (TvxFlowCombiner, tvx_flow_combiner, tvx_flow_combiner_ref, tvx_flow_combiner_unref)

TvxFlowCombiner *
tvx_flow_combiner_new (void) noexcept
{
  return new TvxFlowCombiner ();
}

/**
 * tvx_flow_combiner_ref:
 * Returns: (transfer full)
 */
TvxFlowCombiner *
tvx_flow_combiner_ref (TvxFlowCombiner *combiner) noexcept
{
  g_return_val_if_fail (combiner != nullptr, nullptr);
  combiner->refcount.fetch_add (1);
  return combiner;
}

void
tvx_flow_combiner_unref (TvxFlowCombiner *combiner) noexcept
{
  g_return_if_fail (combiner != nullptr);
  if (combiner->refcount.fetch_sub (1) == 1)
    delete combiner;
}

void
tvx_flow_combiner_free (TvxFlowCombiner *combiner) noexcept
{
  tvx_flow_combiner_unref (combiner);
}

void
tvx_flow_combiner_add_pad (TvxFlowCombiner *combiner, TvxPad *pad) noexcept
{
  g_return_if_fail (combiner != nullptr);
  g_return_if_fail (TVX_IS_PAD (pad));
  combiner->pads.push_back (tvx::make_ref (pad));
}

void
tvx_flow_combiner_remove_pad (TvxFlowCombiner *combiner, TvxPad *pad) noexcept
{
  g_return_if_fail (combiner != nullptr);
  g_return_if_fail (TVX_IS_PAD (pad));
  auto &pads = combiner->pads;
  auto it = std::find_if (pads.begin (), pads.end (), [pad] (const auto &p) { return p.get () == pad; });
  if (it != pads.end ())
    pads.erase (it);
}

void
tvx_flow_combiner_clear (TvxFlowCombiner *combiner) noexcept
{
  g_return_if_fail (combiner != nullptr);
  combiner->pads.clear ();
  combiner->last_ret = TVX_FLOW_OK;
}

void
tvx_flow_combiner_reset (TvxFlowCombiner *combiner) noexcept
{
  g_return_if_fail (combiner != nullptr);
  combiner->last_ret = TVX_FLOW_OK;
}

namespace {

/* Every pad is looked at before deciding, so that the result is the same
 * whatever order the pads were added in: the worst error among them wins
 * (a real error before FLUSHING); unlinked pads do not count against EOS. */
TvxFlowReturn
combine (TvxFlowCombiner *combiner, TvxPad *self, TvxFlowReturn fret) noexcept
{
  if (fret >= TVX_FLOW_OK || fret < TVX_FLOW_EOS || fret == TVX_FLOW_FLUSHING)
    return fret;
  bool all_eos = true, all_not_linked = true, any = false, flushing = false;
  TvxFlowReturn worst = TVX_FLOW_OK;
  for (const auto &pad : combiner->pads) {
    /* the pushing pad's own result may not be stored yet */
    TvxFlowReturn r = pad.get () == self ? fret : tvx_pad_get_last_flow_return (pad.get ());
    any = true;
    if (r < TVX_FLOW_EOS) {
      worst = MIN (worst, r);
      continue;
    }
    if (r == TVX_FLOW_FLUSHING) {
      flushing = true;
      continue;
    }
    if (r != TVX_FLOW_NOT_LINKED) {
      all_not_linked = false;
      if (r != TVX_FLOW_EOS)
        all_eos = false;
    }
  }
  if (worst < TVX_FLOW_OK)
    return worst;
  if (flushing)
    return TVX_FLOW_FLUSHING;
  if (!any)
    return fret;
  if (all_not_linked)
    return TVX_FLOW_NOT_LINKED;
  if (all_eos)
    return TVX_FLOW_EOS;
  return TVX_FLOW_OK;
}

} // namespace

TvxFlowReturn
tvx_flow_combiner_update_flow (TvxFlowCombiner *combiner, TvxFlowReturn fret) noexcept
{
  g_return_val_if_fail (combiner != nullptr, TVX_FLOW_ERROR);
  TvxFlowReturn ret = combine (combiner, nullptr, fret);
  combiner->last_ret = ret;
  return ret;
}

TvxFlowReturn
tvx_flow_combiner_update_pad_flow (TvxFlowCombiner *combiner, TvxPad *pad, TvxFlowReturn fret) noexcept
{
  g_return_val_if_fail (combiner != nullptr, TVX_FLOW_ERROR);
  g_return_val_if_fail (TVX_IS_PAD (pad), TVX_FLOW_ERROR);
  TvxFlowReturn ret = combine (combiner, pad, fret);
  combiner->last_ret = ret;
  return ret;
}
