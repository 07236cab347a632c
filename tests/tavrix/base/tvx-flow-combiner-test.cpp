/* TvxFlowCombiner: a table of pad flow sets, each combined in every order of
 * the pads, through update_pad_flow and update_flow. */
#include "tavrix/base/tvx-base-test-support.hh"

#include <tvx/base/tvx-flow-combiner.h>

#include <algorithm>
#include <memory>

namespace {

// Stands in for a downstream element with a fixed answer. A chain function owns its buffer, so it
// is released here; the answer travels as an integer inside the pad's chaindata pointer.
TvxFlowReturn
fixed_chain (TvxPad *pad, TvxObject *, TvxBuffer *buffer) noexcept
{
  tvx_buffer_unref (buffer);
  return TvxFlowReturn (GPOINTER_TO_INT (pad->chaindata));
}

/* A source pad whose last flow return is `ret`: pushed into a sink pad
 * answering `ret`, or unlinked for NOT_LINKED. */
struct FlowPad {
  // sink stays empty for NOT_LINKED, and the destructor uses that to tell whether there is a link
  // to undo.
  tvx::RefPtr<TvxPad> src, sink;

  explicit FlowPad (TvxFlowReturn ret)
  {
    src = tvx::sink_ref (tvx_pad_new (nullptr, TVX_PAD_SRC));
    // The pad has to be active before the push below, since an inactive pad refuses data with a
    // flow return of its own.
    tvx_pad_set_active (src.get (), TRUE);
    if (ret != TVX_FLOW_NOT_LINKED) {
      sink = tvx::sink_ref (tvx_pad_new (nullptr, TVX_PAD_SINK));
      tvx_pad_set_chain_function_full (sink.get (), fixed_chain, GINT_TO_POINTER (ret), nullptr);
      tvx_pad_set_active (sink.get (), TRUE);
      tvx_pad_link (src.get (), sink.get ());
    }
    // The returned value is ignored because the pad remembers it; the combiner reads it from
    // there, and the test checks it with tvx_pad_get_last_flow_return.
    tvx_pad_push (src.get (), tvx_buffer_new ());
  }
  ~FlowPad ()
  {
    if (sink) {
      tvx_pad_unlink (src.get (), sink.get ());
      tvx_pad_set_active (sink.get (), FALSE);
    }
    tvx_pad_set_active (src.get (), FALSE);
  }
};

struct CombineCase {
  std::vector<TvxFlowReturn> pads;
  // The combined result of all pads, which is what an EOS or NOT_LINKED push is answered with.
  TvxFlowReturn expected;
};

std::string
describe (const CombineCase &c)
{
  std::string s;
  for (auto r : c.pads)
    s += std::string (tvx_flow_get_name (r)) + " ";
  return s;
}

class FlowCombine : public testing::TestWithParam<CombineCase> {
protected:
  static void SetUpTestSuite () { basetest::init_framework (); }
};

TEST_P (FlowCombine, SameResultInEveryOrder)
{
  const CombineCase &c = GetParam ();
  // A permutation of indices into pads and c.pads, so that the flow values and their pads stay
  // matched in every order.
  std::vector<size_t> order (c.pads.size ());
  for (size_t i = 0; i < order.size (); i++)
    order[i] = i;
  std::vector<std::unique_ptr<FlowPad>> pads;
  for (auto r : c.pads) {
    // The unique_ptrs let the vector grow without moving a FlowPad, whose destructor unlinks and
    // deactivates its pads.
    pads.push_back (std::make_unique<FlowPad> (r));
    ASSERT_EQ (tvx_pad_get_last_flow_return (pads.back ()->src.get ()), r) << tvx_flow_get_name (r);
  }
  // next_permutation reaches every order only when it starts from the sorted one; three pads then
  // give six rounds.
  std::sort (order.begin (), order.end ());
  do {
    // A new combiner for each round, so that the order in which pads were added is the only thing
    // that differs.
    g_autoptr (TvxFlowCombiner) combiner = tvx_flow_combiner_new ();
    for (size_t i : order)
      tvx_flow_combiner_add_pad (combiner, pads[i]->src.get ());
    /* an OK, error or FLUSHING push is returned at once; EOS and NOT_LINKED
     * get the combined answer */
    auto want_for = [&c] (TvxFlowReturn r) {
      // The errors in the table lie below EOS numerically, while FLUSHING does not and needs its
      // own test. For the pads ERROR and EOS, pushing ERROR gives ERROR as it is, and pushing EOS
      // gives the combined value, again ERROR.
      return (r == TVX_FLOW_OK || r < TVX_FLOW_EOS || r == TVX_FLOW_FLUSHING) ? r : c.expected;
    };
    /* the last pad in this order is the one that just pushed */
    size_t last = order.back ();
    EXPECT_EQ (tvx_flow_combiner_update_pad_flow (combiner, pads[last]->src.get (), c.pads[last]),
               want_for (c.pads[last]))
        << describe (c) << "pushed " << tvx_flow_get_name (c.pads[last]);
    for (auto r : c.pads) {
      TvxFlowReturn want = want_for (r);
      EXPECT_EQ (tvx_flow_combiner_update_flow (combiner, r), want) << describe (c) << "fret " << tvx_flow_get_name (r);
    }
  } while (std::next_permutation (order.begin (), order.end ()));
}

// The rows fix the precedence: an error beats FLUSHING, FLUSHING beats EOS, and OK beats EOS and
// NOT_LINKED. EOS is the result only when no pad is OK and none has failed, and NOT_LINKED only
// when no pad is linked.
INSTANTIATE_TEST_SUITE_P (Table, FlowCombine, testing::Values (
    CombineCase{ { TVX_FLOW_OK }, TVX_FLOW_OK },
    CombineCase{ { TVX_FLOW_EOS }, TVX_FLOW_EOS },
    CombineCase{ { TVX_FLOW_NOT_LINKED }, TVX_FLOW_NOT_LINKED },
    CombineCase{ { TVX_FLOW_OK, TVX_FLOW_EOS }, TVX_FLOW_OK },
    CombineCase{ { TVX_FLOW_EOS, TVX_FLOW_EOS }, TVX_FLOW_EOS },
    CombineCase{ { TVX_FLOW_EOS, TVX_FLOW_NOT_LINKED }, TVX_FLOW_EOS },
    CombineCase{ { TVX_FLOW_EOS, TVX_FLOW_EOS, TVX_FLOW_NOT_LINKED }, TVX_FLOW_EOS },
    CombineCase{ { TVX_FLOW_NOT_LINKED, TVX_FLOW_NOT_LINKED }, TVX_FLOW_NOT_LINKED },
    CombineCase{ { TVX_FLOW_OK, TVX_FLOW_NOT_LINKED }, TVX_FLOW_OK },
    CombineCase{ { TVX_FLOW_OK, TVX_FLOW_EOS, TVX_FLOW_NOT_LINKED }, TVX_FLOW_OK },
    CombineCase{ { TVX_FLOW_ERROR, TVX_FLOW_EOS }, TVX_FLOW_ERROR },
    CombineCase{ { TVX_FLOW_NOT_NEGOTIATED, TVX_FLOW_NOT_LINKED }, TVX_FLOW_NOT_NEGOTIATED },
    CombineCase{ { TVX_FLOW_FLUSHING, TVX_FLOW_EOS }, TVX_FLOW_FLUSHING },
    CombineCase{ { TVX_FLOW_FLUSHING, TVX_FLOW_ERROR, TVX_FLOW_NOT_LINKED }, TVX_FLOW_ERROR },
    CombineCase{ { TVX_FLOW_NOT_SUPPORTED, TVX_FLOW_ERROR }, TVX_FLOW_NOT_SUPPORTED }));

TEST (FlowCombiner, RemovedAndClearedPadsNoLongerCount)
{
  basetest::init_framework ();
  FlowPad eos (TVX_FLOW_EOS), ok (TVX_FLOW_OK);
  g_autoptr (TvxFlowCombiner) combiner = tvx_flow_combiner_new ();
  tvx_flow_combiner_add_pad (combiner, eos.src.get ());
  tvx_flow_combiner_add_pad (combiner, ok.src.get ());
  // The pad that is still OK keeps the whole element going, so the EOS is turned into OK.
  EXPECT_EQ (tvx_flow_combiner_update_flow (combiner, TVX_FLOW_EOS), TVX_FLOW_OK);
  tvx_flow_combiner_remove_pad (combiner, ok.src.get ());
  // With the OK pad removed only the EOS pad counts, so the same call now yields EOS.
  EXPECT_EQ (tvx_flow_combiner_update_flow (combiner, TVX_FLOW_EOS), TVX_FLOW_EOS);
  tvx_flow_combiner_clear (combiner);
  // With no pads left there is nothing to combine, and the value passed in comes back.
  EXPECT_EQ (tvx_flow_combiner_update_flow (combiner, TVX_FLOW_NOT_LINKED), TVX_FLOW_NOT_LINKED);
  tvx_flow_combiner_reset (combiner);
  /* the combiner keeps a reference to its pads */
  tvx_flow_combiner_add_pad (combiner, ok.src.get ());
  GValue v = G_VALUE_INIT;
  g_value_init (&v, TVX_TYPE_FLOW_COMBINER);
  // Setting the boxed value and unsetting it runs the type's registered copy and free functions;
  // the combiner must survive both, as the autoptr still releases it afterwards.
  g_value_set_boxed (&v, combiner);
  g_value_unset (&v);
}

} // namespace
