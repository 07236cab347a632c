/* Bins and pipelines: children and their signals, lookup, iterators, the SINK
 * flag, EOS aggregation, and the order of state messages for asynchronous
 * prerolls and lost prerolls after a flushing seek. */
#include <gtest/gtest.h>
#include <support/tvx-test-elements.hh>
#include <tvx/tvx-element-link.h>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-parse.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace {

using testel::make_sink;

// SetUp runs before each test rather than once for the suite, so init_framework is called many
// times in one process and has to bear repeated calls.
class BinTest : public testing::Test {
protected:
  void SetUp () override { testel::init_framework (); }
};

// Log shared by the four signal callbacks below. Its strings stand in the order of emission, which
// is what the tests compare. It has no lock, so the signals have to be emitted on the thread that
// reads it.
struct Seen {
  std::vector<std::string> events;
};

// Writes the emitting bin before the child, as in "added:inner/sink". The user data is a plain
// pointer to the test's log; the callback neither owns nor frees it.
void
element_added_cb (TvxBin *bin, TvxElement *child, Seen *seen)
{
  seen->events.push_back (std::string ("added:") + TVX_OBJECT_NAME (bin) + "/" + TVX_OBJECT_NAME (child));
}

void
element_removed_cb (TvxBin *bin, TvxElement *child, Seen *seen)
{
  seen->events.push_back (std::string ("removed:") + TVX_OBJECT_NAME (bin) + "/" + TVX_OBJECT_NAME (child));
}

// Here two bins matter: the one that emits and the one whose children changed.
// "deep-added@pipe:inner/sink" means that pipe emitted the signal because inner received sink.
void
deep_added_cb (TvxBin *bin, TvxBin *sub_bin, TvxElement *child, Seen *seen)
{
  seen->events.push_back (std::string ("deep-added@") + TVX_OBJECT_NAME (bin) + ":" +
                          TVX_OBJECT_NAME (sub_bin) + "/" + TVX_OBJECT_NAME (child));
}

void
deep_removed_cb (TvxBin *bin, TvxBin *sub_bin, TvxElement *child, Seen *seen)
{
  seen->events.push_back (std::string ("deep-removed@") + TVX_OBJECT_NAME (bin) + ":" +
                          TVX_OBJECT_NAME (sub_bin) + "/" + TVX_OBJECT_NAME (child));
}

// Nothing disconnects these handlers again, so the log must live at least as long as the bin can
// still emit, including while it is being disposed.
void
connect_all (TvxElement *bin, Seen *seen)
{
  g_signal_connect (bin, "element-added", G_CALLBACK (element_added_cb), seen);
  g_signal_connect (bin, "element-removed", G_CALLBACK (element_removed_cb), seen);
  g_signal_connect (bin, "deep-element-added", G_CALLBACK (deep_added_cb), seen);
  g_signal_connect (bin, "deep-element-removed", G_CALLBACK (deep_removed_cb), seen);
}

// Consumes the iterator: it is freed here, so callers pass a fresh one inline and must not use it
// again. The names come back in iteration order.
std::vector<std::string>
names_of (TvxIterator *it)
{
  std::vector<std::string> names;
  GValue item = G_VALUE_INIT;
  TvxIteratorResult res;
  // One value is reused for all the items. The loop stops at the first result other than OK, so a
  // resync or an error is not retried: it fails the DONE check below.
  while ((res = tvx_iterator_next (it, &item)) == TVX_ITERATOR_OK)
    names.emplace_back (TVX_OBJECT_NAME (g_value_get_object (&item)));
  EXPECT_EQ (res, TVX_ITERATOR_DONE);
  // With an empty iterator the value may still be untyped, so it is unset only when it holds
  // something.
  if (G_IS_VALUE (&item))
    g_value_unset (&item);
  tvx_iterator_free (it);
  return names;
}

// A weak reference does not keep its object alive; GObject calls this when the object is disposed.
// The data is the caller's bool, which turns true once the last owner let go.
void
weak_cb (gpointer data, GObject *)
{
  *static_cast<bool *> (data) = true;
}

} // namespace

TEST_F (BinTest, AddAndRemoveEmitOnTheBinAndEveryAncestor)
{
  Seen seen; /* outlives the pipeline, whose disposal removes its children */
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  TvxElement *bin = tvx_bin_new ("inner");
  ASSERT_TRUE (tvx_bin_add (TVX_BIN (pipeline.get ()), bin));
  // Connected only after inner was added, so the log starts empty and holds no "added:pipe/inner"
  // entry.
  connect_all (pipeline.get (), &seen);
  connect_all (bin, &seen);

  // With false the sink finishes its state changes at once. With true, as in the preroll tests
  // further down, going to PAUSED is asynchronous until complete_preroll is called on it.
  TvxElement *sink = make_sink ("sink", false);
  bool gone = false;
  g_object_weak_ref (G_OBJECT (sink), weak_cb, &gone);
  ASSERT_TRUE (tvx_bin_add (TVX_BIN (bin), sink));
  EXPECT_EQ (TVX_OBJECT_PARENT (sink), TVX_OBJECT (bin));
  // Removing drops the bin's reference, and the test holds none of its own: from here on the sink
  // pointer dangles and must not be touched.
  ASSERT_TRUE (tvx_bin_remove (TVX_BIN (bin), sink));

  // For each change the direct parent emits its plain signal first, then the deep signal goes from
  // that parent up to the pipeline. The pipeline emits no plain signal, since sink is not its own
  // child.
  std::vector<std::string> expected = {
    "added:inner/sink",
    "deep-added@inner:inner/sink",
    "deep-added@pipe:inner/sink",
    "removed:inner/sink",
    "deep-removed@inner:inner/sink",
    "deep-removed@pipe:inner/sink",
  };
  EXPECT_EQ (seen.events, expected);
  /* the bin held the only reference */
  EXPECT_TRUE (gone);
}

TEST_F (BinTest, RefusesASecondParentAndADuplicateName)
{
  auto a = tvx::sink_ref (tvx_bin_new ("a"));
  auto b = tvx::sink_ref (tvx_bin_new ("b"));
  TvxElement *sink = make_sink ("sink", false);
  ASSERT_TRUE (tvx_bin_add (TVX_BIN (a.get ()), sink));
  // The sink already belongs to a, so b must refuse it without taking it over or dropping a's
  // reference; the parent check below still uses the pointer.
  EXPECT_FALSE (tvx_bin_add (TVX_BIN (b.get ()), sink));
  EXPECT_EQ (TVX_OBJECT_PARENT (sink), TVX_OBJECT (a.get ()));

  TvxElement *twin = make_sink ("sink", false);
  bool gone = false;
  g_object_weak_ref (G_OBJECT (twin), weak_cb, &gone);
  // The name is taken within a, so the add fails. The twin was still floating and had no other
  // owner, so the failed call destroys it and the pointer is dead afterwards.
  EXPECT_FALSE (tvx_bin_add (TVX_BIN (a.get ()), twin));
  /* the floating reference handed over is released */
  EXPECT_TRUE (gone);
  EXPECT_EQ (TVX_BIN (a.get ())->numchildren, 1);
  // Removing through a bin that is not the parent is refused and leaves the sink where it is.
  EXPECT_FALSE (tvx_bin_remove (TVX_BIN (b.get ()), sink));
}

// The tree is pipe holding outer and top, outer holding inner, and inner holding deep. This gives
// one name three levels down and one that can be reached from inner only by climbing.
TEST_F (BinTest, GetByNameLooksDownAndUp)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  TvxElement *outer = tvx_bin_new ("outer");
  TvxElement *inner = tvx_bin_new ("inner");
  tvx_bin_add_many (TVX_BIN (pipeline.get ()), outer, make_sink ("top", false), nullptr);
  tvx_bin_add (TVX_BIN (outer), inner);
  tvx_bin_add (TVX_BIN (inner), make_sink ("deep", false));

  tvx::RefPtr<TvxElement> deep (tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "deep"));
  ASSERT_TRUE (deep);
  EXPECT_EQ (TVX_OBJECT_PARENT (deep.get ()), TVX_OBJECT (inner));
  // The plain lookup searches only below the bin it is called on, so inner does not see top, which
  // sits beside its ancestor outer.
  EXPECT_EQ (tvx_bin_get_by_name (TVX_BIN (inner), "top"), nullptr);
  // This variant goes on to the ancestors when the bin itself has no match: inner, then outer,
  // then pipe, where top is found. A name unknown up to the root gives null, as checked below.
  tvx::RefPtr<TvxElement> top (tvx_bin_get_by_name_recurse_up (TVX_BIN (inner), "top"));
  ASSERT_TRUE (top);
  EXPECT_EQ (TVX_OBJECT_PARENT (top.get ()), TVX_OBJECT (pipeline.get ()));
  EXPECT_EQ (tvx_bin_get_by_name_recurse_up (TVX_BIN (inner), "nowhere"), nullptr);
}

TEST_F (BinTest, IteratorsAndTheSinkFlag)
{
  auto bin = tvx::sink_ref (tvx_bin_new ("bin"));
  TvxBin *b = TVX_BIN (bin.get ());
  TvxElement *plain = TVX_ELEMENT (g_object_new (testel::test_element_get_type (), "name", "plain", nullptr));
  TvxElement *sub = tvx_bin_new ("sub");
  // Filled before sub joins the outer bin, so sub already has the SINK flag when it is added and
  // has to pass it on as part of that add.
  tvx_bin_add (TVX_BIN (sub), make_sink ("subsink", false));
  tvx_bin_add (b, plain);
  // A child that is not a sink leaves the flag clear; only the next add sets it.
  EXPECT_FALSE (TVX_OBJECT_FLAG_IS_SET (b, TVX_ELEMENT_FLAG_SINK));
  TvxElement *sink = make_sink ("sink", false);
  tvx_bin_add_many (b, sink, sub, nullptr);
  EXPECT_TRUE (TVX_OBJECT_FLAG_IS_SET (b, TVX_ELEMENT_FLAG_SINK));
  EXPECT_TRUE (TVX_OBJECT_FLAG_IS_SET (sub, TVX_ELEMENT_FLAG_SINK));

  // Children are listed newest first: plain, sink and sub were added in that order, so they come
  // back reversed.
  EXPECT_EQ (names_of (tvx_bin_iterate_elements (b)), (std::vector<std::string>{ "sub", "sink", "plain" }));
  auto recurse = names_of (tvx_bin_iterate_recurse (b));
  // Compared as a set, so this checks which elements the recursion visits, each level included,
  // and not their order.
  EXPECT_EQ (std::set<std::string> (recurse.begin (), recurse.end ()),
             (std::set<std::string>{ "sub", "subsink", "sink", "plain" }));
  // The sub-bin counts as a sink because of its flag. The iteration does not descend, so subsink
  // is not listed itself.
  EXPECT_EQ (names_of (tvx_bin_iterate_sinks (b)), (std::vector<std::string>{ "sub", "sink" }));
  /* sinks (and bins holding sinks) come before the rest */
  auto sorted = names_of (tvx_bin_iterate_sorted (b));
  ASSERT_EQ (sorted.size (), 3u);
  EXPECT_EQ (sorted.back (), "plain");

  /* a change while iterating asks for a resync */
  TvxIterator *it = tvx_bin_iterate_elements (b);
  GValue item = G_VALUE_INIT;
  EXPECT_EQ (tvx_iterator_next (it, &item), TVX_ITERATOR_OK);
  // Changes the child list behind the live iterator, which must notice at its next step. It also
  // releases the bin's reference to sink, so that pointer is not used again.
  tvx_bin_remove (b, sink);
  EXPECT_EQ (tvx_iterator_next (it, &item), TVX_ITERATOR_RESYNC);
  // Without a resync the iterator cannot go on. Afterwards it walks the changed list, where sub
  // and plain are left, so the next step gives an item again.
  tvx_iterator_resync (it);
  EXPECT_EQ (tvx_iterator_next (it, &item), TVX_ITERATOR_OK);
  g_value_unset (&item);
  tvx_iterator_free (it);

  /* the sub-bin still holds a sink */
  EXPECT_TRUE (TVX_OBJECT_FLAG_IS_SET (b, TVX_ELEMENT_FLAG_SINK));
  // With sink already gone, this takes away the last child that has the flag, so the bin's own
  // flag must be recomputed and cleared.
  tvx_bin_remove (b, sub);
  EXPECT_FALSE (TVX_OBJECT_FLAG_IS_SET (b, TVX_ELEMENT_FLAG_SINK));
}

TEST_F (BinTest, StateChangesRunOnEveryChildAndComeBack)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new (nullptr));
  TvxElement *a = TVX_ELEMENT (g_object_new (testel::test_element_get_type (), "name", "a", nullptr));
  tvx_bin_add (TVX_BIN (pipeline.get ()), a);
  // The only child changes state at once and no sink has to preroll, so the whole way from NULL to
  // PLAYING is finished when the call returns.
  EXPECT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (TVX_STATE (a), TVX_STATE_PLAYING);
  tvx::RefPtr<TvxClock> clock (tvx_element_get_clock (a));
  EXPECT_TRUE (clock) << "the pipeline gives its clock to the children";
  EXPECT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
  // Asking for the state the pipeline is already in is not a no-op: it gives the last entry in the
  // list below, NULL_TO_NULL.
  EXPECT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
  // The first call yields the three upward steps, the first call to NULL the three downward ones,
  // and the repeated NULL the final entry: seven in all, one per step and in order.
  std::vector<TvxStateChange> expected = {
    TVX_STATE_CHANGE_NULL_TO_READY,    TVX_STATE_CHANGE_READY_TO_PAUSED,
    TVX_STATE_CHANGE_PAUSED_TO_PLAYING, TVX_STATE_CHANGE_PLAYING_TO_PAUSED,
    TVX_STATE_CHANGE_PAUSED_TO_READY,  TVX_STATE_CHANGE_READY_TO_NULL,
    TVX_STATE_CHANGE_NULL_TO_NULL, /* the same state again still reaches the children */
  };
  EXPECT_EQ (testel::transitions_of (a), expected);
}

TEST_F (BinTest, AFailingChildFailsTheBin)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new (nullptr));
  TvxElement *a = TVX_ELEMENT (g_object_new (testel::test_element_get_type (), "name", "a", nullptr));
  // The test element refuses exactly this transition, so NULL to READY still succeeds and the
  // failure falls in the middle of the way to PLAYING.
  reinterpret_cast<testel::TestElement *> (a)->fail_on = TVX_STATE_CHANGE_READY_TO_PAUSED;
  tvx_bin_add (TVX_BIN (pipeline.get ()), a);
  EXPECT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  TvxState state, pending;
  // The failure is remembered: a later query without waiting reports it again, with the last state
  // that was reached, READY, and not the requested one.
  EXPECT_EQ (tvx_element_get_state (pipeline.get (), &state, &pending, 0), TVX_STATE_CHANGE_FAILURE);
  EXPECT_EQ (state, TVX_STATE_READY);
  // A failed change must not block the way down; setting NULL succeeds and ends the failed
  // attempt.
  EXPECT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
}

TEST_F (BinTest, PipelinePostsEosOnceEverySinkDid)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  TvxElement *s1 = make_sink ("s1", false);
  TvxElement *s2 = make_sink ("s2", false);
  TvxElement *inner = tvx_bin_new ("inner");
  tvx_bin_add (TVX_BIN (inner), s2);
  // One sink sits directly in the pipeline and the other in inner, so the end of s2 reaches the
  // pipeline only through the sub-bin's own aggregation.
  tvx_bin_add_many (TVX_BIN (pipeline.get ()), s1, inner, nullptr);
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
  ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);

  testel::post_eos (s1);
  testel::post_eos (s1); /* twice from one sink is still one sink */
  // Nothing should arrive, so the wait is kept short: 50 ms is the price of each passing run,
  // while the positive check below may take up to 5 s.
  tvx::RefPtr<TvxMessage> none (tvx_bus_timed_pop_filtered (bus.get (), 50 * TVX_MSECOND, TVX_MESSAGE_EOS));
  EXPECT_FALSE (none) << "one sink of two is not the end";

  testel::post_eos (s2);
  tvx::RefPtr<TvxMessage> eos (tvx_bus_timed_pop_filtered (bus.get (), 5 * TVX_SECOND, TVX_MESSAGE_EOS));
  ASSERT_TRUE (eos);
  // The sinks' own EOS messages are swallowed and replaced by a single one from the pipeline, so
  // the source tells the aggregate from a forwarded original.
  EXPECT_EQ (TVX_MESSAGE_SRC (eos.get ()), TVX_OBJECT (pipeline.get ()));
  tvx::RefPtr<TvxMessage> again (tvx_bus_timed_pop_filtered (bus.get (), 0, TVX_MESSAGE_EOS));
  EXPECT_FALSE (again);
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
}

TEST_F (BinTest, ErrorsReachThePipelineBusFromTheirSource)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  TvxElement *inner = tvx_bin_new ("inner");
  TvxElement *sink = make_sink ("sink", false);
  tvx_bin_add (TVX_BIN (inner), sink);
  tvx_bin_add (TVX_BIN (pipeline.get ()), inner);
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
  // Posted on the test's own thread, without any state change before it, so the message is already
  // on the bus and the pop below needs no timeout.
  TVX_ELEMENT_ERROR (sink, STREAM, FAILED, ("broken %d", 1), (NULL));
  tvx::RefPtr<TvxMessage> m (tvx_bus_timed_pop_filtered (bus.get (), 0, TVX_MESSAGE_ERROR));
  ASSERT_TRUE (m);
  // Unlike EOS, an error is not replaced on its way up: it passes inner and the pipeline with the
  // failing element still as its source.
  EXPECT_EQ (TVX_MESSAGE_SRC (m.get ()), TVX_OBJECT (sink));
}

/* The order of the pipeline's own messages while an asynchronous sink
 * prerolls, with the sink directly in the pipeline or in a sub-bin. */
class AsyncPreroll : public BinTest, public testing::WithParamInterface<bool> {};

TEST_P (AsyncPreroll, NullToPlayingPostsStateChangedAsyncDoneStateChanged)
{
  bool nested = GetParam ();
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  TvxElement *sink = make_sink ("sink", true);
  // A second child that changes state at once, so the pipeline has to wait for the sink although
  // its other child is done.
  TvxElement *other = TVX_ELEMENT (g_object_new (testel::test_element_get_type (), "name", "src", nullptr));
  if (nested) {
    TvxElement *inner = tvx_bin_new ("inner");
    tvx_bin_add (TVX_BIN (inner), sink);
    tvx_bin_add_many (TVX_BIN (pipeline.get ()), inner, other, nullptr);
  } else {
    tvx_bin_add_many (TVX_BIN (pipeline.get ()), sink, other, nullptr);
  }
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));

  // The call returns before the target is reached, because the sink has no preroll yet. Until then
  // the last completed state is READY and the pending one is the final target, PLAYING, not the
  // next step PAUSED.
  ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_ASYNC);
  TvxState state, pending;
  EXPECT_EQ (tvx_element_get_state (pipeline.get (), &state, &pending, 0), TVX_STATE_CHANGE_ASYNC);
  EXPECT_EQ (state, TVX_STATE_READY);
  EXPECT_EQ (pending, TVX_STATE_PLAYING);

  /* the preroll arrives on another thread, as a streaming thread's would */
  GThread *t = g_thread_new ("preroll", [] (gpointer s) -> gpointer {
    testel::complete_preroll (TVX_ELEMENT (s));
    return nullptr;
  }, sink);
  g_thread_join (t);

  // Joining the thread above proves only that the preroll was delivered. The step on to PLAYING
  // may still be running elsewhere, so this waits for it without a limit.
  EXPECT_EQ (tvx_element_get_state (pipeline.get (), &state, &pending, TVX_CLOCK_TIME_NONE),
             TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, TVX_STATE_PLAYING);
  EXPECT_EQ (pending, TVX_STATE_VOID_PENDING);
  EXPECT_EQ (TVX_STATE (sink), TVX_STATE_PLAYING);

  // Only messages whose source is the pipeline are collected, since the children post state
  // changes too. The last string marks the end of the sequence.
  auto seen = testel::collect_until (bus.get (), TVX_OBJECT (pipeline.get ()),
                                     TvxMessageType (TVX_MESSAGE_STATE_CHANGED | TVX_MESSAGE_ASYNC_DONE),
                                     "state-changed PAUSED->PLAYING (VOID_PENDING)");
  // The state in brackets is the one still pending. It stays PLAYING through the first two steps
  // and becomes VOID_PENDING with the last. The async-done must fall between reaching PAUSED and
  // leaving it.
  std::vector<std::string> expected = {
    "state-changed NULL->READY (PLAYING)",
    "state-changed READY->PAUSED (PLAYING)",
    "async-done",
    "state-changed PAUSED->PLAYING (VOID_PENDING)",
  };
  EXPECT_EQ (seen, expected);
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
}

INSTANTIATE_TEST_SUITE_P (Layouts, AsyncPreroll, testing::Values (false, true),
                          [] (const testing::TestParamInfo<bool> &info) {
                            return info.param ? std::string ("InSubBin") : std::string ("Direct");
                          });

/* A flushing seek makes the sink lose its preroll; the pipeline goes back
 * to PAUSED with its target pending and returns there once the sink prerolled. */
struct LostCase {
  // The state the pipeline is in before the seek, and the one it must return to afterwards.
  TvxState state;
  bool nested; /* the sink sits in a sub-bin */
  // The pipeline's messages when the preroll is lost and when it is regained. The last one also
  // ends the collecting, so it must differ from the first. For PAUSED only the pending part in
  // brackets tells the two apart.
  const char *first, *last;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// LostCase. Without it a failing case is printed as raw bytes.
void
PrintTo (const LostCase &c, std::ostream *os)
{
  *os << tvx_element_state_get_name (c.state) << (c.nested ? " nested" : "");
}

class LostPreroll : public BinTest, public testing::WithParamInterface<LostCase> {};

TEST_P (LostPreroll, FlushingSeekPostsStateChangedAsyncDoneStateChanged)
{
  const LostCase &c = GetParam ();
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  TvxElement *sink = make_sink ("sink", true);
  if (c.nested) {
    TvxElement *inner = tvx_bin_new ("inner");
    tvx_bin_add (TVX_BIN (inner), sink);
    tvx_bin_add (TVX_BIN (pipeline.get ()), inner);
  } else {
    tvx_bin_add (TVX_BIN (pipeline.get ()), sink);
  }
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));

  ASSERT_EQ (tvx_element_set_state (pipeline.get (), c.state), TVX_STATE_CHANGE_ASYNC);
  // First preroll, needed to reach the starting state: a flushing seek can only lose a preroll
  // that was completed.
  testel::complete_preroll (sink);
  TvxState state, pending;
  ASSERT_EQ (tvx_element_get_state (pipeline.get (), &state, &pending, TVX_CLOCK_TIME_NONE),
             TVX_STATE_CHANGE_SUCCESS);
  ASSERT_EQ (state, c.state);
  /* everything up to here is not what this test looks at */
  while (TvxMessage *m = tvx_bus_pop (bus.get ()))
    tvx_message_unref (m);

  // Sent to the pipeline, which has to hand it down to the sink, through inner in the nested
  // cases. The sink counts it, and exactly one seek must arrive however deep the sink sits.
  ASSERT_TRUE (tvx_element_seek_simple (pipeline.get (), TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH, 0));
  EXPECT_EQ (reinterpret_cast<testel::TestSink *> (sink)->seeks, 1);
  // The zero timeout looks at the state straight after the seek. A pipeline that was PLAYING has
  // fallen back to PAUSED with PLAYING pending; one that was PAUSED shows PAUSED for both.
  EXPECT_EQ (tvx_element_get_state (pipeline.get (), &state, &pending, 0), TVX_STATE_CHANGE_ASYNC);
  EXPECT_EQ (state, TVX_STATE_PAUSED);
  EXPECT_EQ (pending, c.state);

  testel::complete_preroll (sink);
  EXPECT_EQ (tvx_element_get_state (pipeline.get (), &state, &pending, TVX_CLOCK_TIME_NONE),
             TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, c.state);
  EXPECT_EQ (pending, TVX_STATE_VOID_PENDING);

  auto seen = testel::collect_until (bus.get (), TVX_OBJECT (pipeline.get ()),
                                     TvxMessageType (TVX_MESSAGE_STATE_CHANGED | TVX_MESSAGE_ASYNC_DONE),
                                     c.last);
  // Exactly three messages: the regained preroll must not announce the step to PAUSED a second
  // time before the async-done.
  std::vector<std::string> expected = { c.first, "async-done", c.last };
  EXPECT_EQ (seen, expected);
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
}

INSTANTIATE_TEST_SUITE_P (
    States, LostPreroll,
    testing::Values (LostCase{ TVX_STATE_PAUSED, false, "state-changed PAUSED->PAUSED (PAUSED)",
                               "state-changed PAUSED->PAUSED (VOID_PENDING)" },
                     LostCase{ TVX_STATE_PLAYING, false, "state-changed PLAYING->PAUSED (PLAYING)",
                               "state-changed PAUSED->PLAYING (VOID_PENDING)" },
                     LostCase{ TVX_STATE_PAUSED, true, "state-changed PAUSED->PAUSED (PAUSED)",
                               "state-changed PAUSED->PAUSED (VOID_PENDING)" },
                     LostCase{ TVX_STATE_PLAYING, true, "state-changed PLAYING->PAUSED (PLAYING)",
                               "state-changed PAUSED->PLAYING (VOID_PENDING)" }),
    [] (const testing::TestParamInfo<LostCase> &info) {
      // Joins state and layout into names such as PAUSEDInSubBin. googletest requires these names
      // to be unique and without spaces.
      return std::string (tvx_element_state_get_name (info.param.state)) +
             (info.param.nested ? "InSubBin" : "Direct");
    });

TEST_F (BinTest, PipelineAnswersLatencyAndSegmentWithoutLiveSinks)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  tvx_bin_add (TVX_BIN (pipeline.get ()), make_sink ("sink", false));
  tvx::RefPtr<TvxQuery> latency (tvx_query_new_latency ());
  ASSERT_TRUE (tvx_element_query (pipeline.get (), latency.get ()));
  // The starting values are the opposite of what is expected, so a parse that leaves an output
  // untouched fails the checks: live goes from TRUE to FALSE, min from 1 to 0, max from 0 to NONE.
  gboolean live = TRUE;
  TvxClockTime min = 1, max = 0;
  tvx_query_parse_latency (latency.get (), &live, &min, &max);
  EXPECT_FALSE (live);
  EXPECT_EQ (min, 0u);
  // With no live sink nothing limits the latency from above, and this is expressed as NONE rather
  // than zero.
  EXPECT_EQ (max, TVX_CLOCK_TIME_NONE);

  // The result is not looked at. The segment query that follows is the check: it must report the
  // rate of this seek, 2.0, instead of the preset 0.
  tvx_element_seek (pipeline.get (), 2.0, TVX_FORMAT_TIME, TVX_SEEK_FLAG_NONE, TVX_SEEK_TYPE_SET, 0,
                    TVX_SEEK_TYPE_NONE, -1);
  tvx::RefPtr<TvxQuery> segment (tvx_query_new_segment (TVX_FORMAT_TIME));
  ASSERT_TRUE (tvx_element_query (pipeline.get (), segment.get ()));
  gdouble rate = 0;
  tvx_query_parse_segment (segment.get (), &rate, nullptr, nullptr, nullptr);
  EXPECT_EQ (rate, 2.0);
}

TEST_F (BinTest, SortedFollowsTheLinksFromTheSinksUp)
{
  auto bin = tvx::sink_ref (tvx_bin_new ("bin"));
  TvxElement *sink = TVX_ELEMENT (g_object_new (testel::count_sink_get_type (), "name", "sink", nullptr));
  TvxElement *src = TVX_ELEMENT (g_object_new (testel::test_src_get_type (), "name", "src", nullptr));
  TvxElement *mid = TVX_ELEMENT (g_object_new (testel::test_element_get_type (), "name", "mid", nullptr));
  // The plain test element gets its two pads here, so that it can stand in the middle of a chain.
  TvxPad *mid_sink = tvx_pad_new ("sink", TVX_PAD_SINK);
  TvxPad *mid_src = tvx_pad_new ("src", TVX_PAD_SRC);
  tvx_element_add_pad (mid, mid_sink);
  tvx_element_add_pad (mid, mid_src);
  /* added in an order unlike the stream's */
  tvx_bin_add_many (TVX_BIN (bin.get ()), sink, src, mid, nullptr);
  // Before linking, both mid and sink have a free sink pad. Either will do, so only the existence
  // of a result is checked.
  tvx::RefPtr<TvxPad> free_sink (tvx_bin_find_unlinked_pad (TVX_BIN (bin.get ()), TVX_PAD_SINK));
  EXPECT_TRUE (free_sink);
  ASSERT_EQ (tvx_pad_link (testel::src_pad_of (src), mid_sink), TVX_PAD_LINK_OK);
  ASSERT_EQ (tvx_pad_link (mid_src, reinterpret_cast<testel::CountSink *> (sink)->sinkpad), TVX_PAD_LINK_OK);
  // Newest first would give mid, src, sink. The links must win over the order of adding, so that
  // each element comes after the one it feeds.
  EXPECT_EQ (names_of (tvx_bin_iterate_sorted (TVX_BIN (bin.get ()))),
             (std::vector<std::string>{ "sink", "mid", "src" }));
  // An unlinked source pad is not what makes a source here: mid has a source pad too, yet only
  // src, which has nothing upstream, is listed.
  EXPECT_EQ (names_of (tvx_bin_iterate_sources (TVX_BIN (bin.get ()))), (std::vector<std::string>{ "src" }));
  EXPECT_EQ (tvx_bin_find_unlinked_pad (TVX_BIN (bin.get ()), TVX_PAD_SINK), nullptr);
  EXPECT_EQ (tvx_bin_find_unlinked_pad (TVX_BIN (bin.get ()), TVX_PAD_SRC), nullptr);
}

TEST_F (BinTest, BuffersFlowFromASourceThreadAndTheEndReachesTheApplication)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  TvxElement *src = TVX_ELEMENT (g_object_new (testel::test_src_get_type (), "name", "src", nullptr));
  TvxElement *sink = TVX_ELEMENT (g_object_new (testel::count_sink_get_type (), "name", "sink", nullptr));
  reinterpret_cast<testel::TestSrc *> (src)->num_buffers = 25;
  tvx_bin_add_many (TVX_BIN (pipeline.get ()), src, sink, nullptr);
  ASSERT_EQ (tvx_pad_link (testel::src_pad_of (src), reinterpret_cast<testel::CountSink *> (sink)->sinkpad),
             TVX_PAD_LINK_OK);
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));

  ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  // Errors are accepted as well, so a broken stream fails the type check below at once instead of
  // using up the full five seconds.
  tvx::RefPtr<TvxMessage> eos (tvx_bus_timed_pop_filtered (bus.get (), 5 * TVX_SECOND,
                                                           TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)));
  ASSERT_TRUE (eos);
  EXPECT_EQ (TVX_MESSAGE_TYPE (eos.get ()), TVX_MESSAGE_EOS);
  EXPECT_EQ (TVX_MESSAGE_SRC (eos.get ()), TVX_OBJECT (pipeline.get ()));
  // The sink counts on the streaming thread, hence the atomic read. All 25 buffers must have
  // arrived before the pipeline reported the end.
  EXPECT_EQ (g_atomic_int_get (&reinterpret_cast<testel::CountSink *> (sink)->buffers), 25);

  /* going down deactivates the pads on this thread: the task has stopped by then */
  ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (tvx_pad_get_task_state (testel::src_pad_of (src)), TVX_TASK_STOPPED);
  EXPECT_FALSE (tvx_pad_is_active (testel::src_pad_of (src)));
}

/* The sink prerolls on its streaming thread, often while the pipeline is still
 * setting its other children: the pipeline's messages do not depend on who wins. */
TEST_F (BinTest, APrerollRacingTheStateChangeGivesTheSameMessages)
{
  // Which thread wins depends on timing, so one run proves little. Each round builds a new
  // pipeline, because the messages start at NULL to READY.
  for (int round = 0; round < 20; round++) {
    auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
    TvxElement *src = TVX_ELEMENT (g_object_new (testel::test_src_get_type (), "name", "src", nullptr));
    TvxElement *sink = TVX_ELEMENT (g_object_new (testel::count_sink_get_type (), "name", "sink", nullptr));
    // Makes this sink asynchronous: it now completes its preroll by itself when data arrives,
    // where the earlier tests call complete_preroll by hand.
    reinterpret_cast<testel::CountSink *> (sink)->prerolls = TRUE;
    tvx_bin_add_many (TVX_BIN (pipeline.get ()), src, sink, nullptr);
    ASSERT_EQ (tvx_pad_link (testel::src_pad_of (src), reinterpret_cast<testel::CountSink *> (sink)->sinkpad),
               TVX_PAD_LINK_OK);
    tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));

    // The answer must be ASYNC even in rounds where the buffer reached the sink before the
    // pipeline had finished with its children.
    ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_ASYNC);
    auto seen = testel::collect_until (bus.get (), TVX_OBJECT (pipeline.get ()),
                                       TvxMessageType (TVX_MESSAGE_STATE_CHANGED | TVX_MESSAGE_ASYNC_DONE),
                                       "state-changed PAUSED->PLAYING (VOID_PENDING)");
    std::vector<std::string> expected = {
      "state-changed NULL->READY (PLAYING)",
      "state-changed READY->PAUSED (PLAYING)",
      "async-done",
      "state-changed PAUSED->PLAYING (VOID_PENDING)",
    };
    ASSERT_EQ (seen, expected) << "round " << round;
    ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
  }
}

TEST_F (BinTest, PositionAndDurationComeFromTheSinksInTime)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  TvxElement *a = make_sink ("a", false);
  TvxElement *b = make_sink ("b", false);
  TvxElement *silent = make_sink ("silent", false);
  // Only a knows a duration, a and b know a position, and silent knows neither. The pipeline must
  // pass over those without an answer and combine the rest.
  reinterpret_cast<testel::TestSink *> (a)->position = 2 * TVX_SECOND;
  reinterpret_cast<testel::TestSink *> (a)->duration = 10 * TVX_SECOND;
  reinterpret_cast<testel::TestSink *> (b)->position = 3 * TVX_SECOND;
  tvx_bin_add_many (TVX_BIN (pipeline.get ()), a, b, silent, nullptr);

  gint64 pos = 0, dur = 0;
  ASSERT_TRUE (tvx_element_query_position (pipeline.get (), TVX_FORMAT_TIME, &pos));
  // The largest answer wins, max(2 s, 3 s) = 3 s, and the sink without a position neither fails
  // the query nor lowers the result.
  EXPECT_EQ (pos, gint64 (3 * TVX_SECOND)) << "the furthest sink";
  ASSERT_TRUE (tvx_element_query_duration (pipeline.get (), TVX_FORMAT_TIME, &dur));
  EXPECT_EQ (dur, gint64 (10 * TVX_SECOND));
  // No sink answers in bytes, so the query fails. It must also overwrite the 3 s left in pos from
  // the query above, with -1 as the mark for unknown.
  EXPECT_FALSE (tvx_element_query_position (pipeline.get (), TVX_FORMAT_BYTES, &pos));
  EXPECT_EQ (pos, -1);
}

TEST_F (BinTest, ALateChildCatchesUpWithItsParent)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  // An empty pipeline has nothing to wait for, so it reaches PLAYING within the call.
  ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  TvxElement *late = TVX_ELEMENT (g_object_new (testel::test_element_get_type (), "name", "late", nullptr));
  tvx_bin_add (TVX_BIN (pipeline.get ()), late);
  // Adding a child to a running bin does not start it. The caller has to sync it explicitly, which
  // takes it from NULL to PLAYING in one call.
  EXPECT_EQ (TVX_STATE (late), TVX_STATE_NULL);
  EXPECT_TRUE (tvx_element_sync_state_with_parent (late));
  EXPECT_EQ (TVX_STATE (late), TVX_STATE_PLAYING);
  tvx::RefPtr<TvxClock> clock (tvx_element_get_clock (late));
  EXPECT_TRUE (clock) << "added children get the bin's clock";
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
}

TEST_F (BinTest, MessageForwardWrapsEveryChildMessage)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  TvxElement *inner = tvx_bin_new ("inner");
  TvxElement *sink = make_sink ("sink", false);
  tvx_bin_add (TVX_BIN (inner), sink);
  tvx_bin_add (TVX_BIN (pipeline.get ()), inner);
  // Set on inner and not on the pipeline, so it is inner that wraps the message and appears as the
  // source of the wrapper.
  g_object_set (inner, "message-forward", TRUE, nullptr);
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));

  testel::post_eos (sink); /* consumed by the bin, yet forwarded wrapped */
  tvx::RefPtr<TvxMessage> m (tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_ELEMENT));
  ASSERT_TRUE (m);
  EXPECT_EQ (TVX_MESSAGE_SRC (m.get ()), TVX_OBJECT (inner));
  ASSERT_TRUE (tvx_message_has_name (m.get (), "TvxBinForwarded"));
  // Both this value and the message taken from it below are borrowed from m, so they hold only
  // while m is alive and are not released here.
  const GValue *v = tvx_structure_get_value (tvx_message_get_structure (m.get ()), "message");
  ASSERT_TRUE (v && G_VALUE_HOLDS (v, TVX_TYPE_MESSAGE));
  auto *wrapped = static_cast<TvxMessage *> (g_value_get_boxed (v));
  EXPECT_EQ (TVX_MESSAGE_TYPE (wrapped), TVX_MESSAGE_EOS);
  EXPECT_EQ (TVX_MESSAGE_SRC (wrapped), TVX_OBJECT (sink));
}

TEST_F (BinTest, ADeepPropertyWatchReportsChangesBelowThePipeline)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  TvxElement *inner = tvx_bin_new ("inner");
  tvx_bin_add (TVX_BIN (pipeline.get ()), inner);
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
  // The null name ties the watch to no single property, and TRUE asks for the new value to travel
  // in the message. The returned id is needed to remove the watch.
  gulong id = tvx_element_add_property_deep_notify_watch (pipeline.get (), nullptr, TRUE);
  ASSERT_NE (id, 0u);

  g_object_set (inner, "async-handling", TRUE, nullptr);
  tvx::RefPtr<TvxMessage> m (tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_PROPERTY_NOTIFY));
  ASSERT_TRUE (m);
  TvxObject *object = nullptr;
  const gchar *name = nullptr;
  const GValue *value = nullptr;
  // The three results point into the message and are not freed here; m has to outlive their use.
  tvx_message_parse_property_notify (m.get (), &object, &name, &value);
  EXPECT_EQ (object, TVX_OBJECT (inner));
  EXPECT_STREQ (name, "async-handling");
  ASSERT_TRUE (value && G_VALUE_HOLDS_BOOLEAN (value));
  EXPECT_TRUE (g_value_get_boolean (value));

  tvx_element_remove_property_notify_watch (pipeline.get (), id);
  // Goes from TRUE back to FALSE, so this is a real change. The silence checked next therefore
  // comes from the removed watch and not from an unchanged value.
  g_object_set (inner, "async-handling", FALSE, nullptr);
  EXPECT_FALSE (tvx::RefPtr<TvxMessage> (tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_PROPERTY_NOTIFY)));
}

TEST_F (BinTest, LinksAcrossBinsGoThroughGhostPadsAndCarryTheStream)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  TvxElement *left = tvx_bin_new ("left");
  TvxElement *right = tvx_bin_new ("right");
  TvxElement *deeper = tvx_bin_new ("deeper");
  TvxElement *src = TVX_ELEMENT (g_object_new (testel::test_src_get_type (), "name", "src", nullptr));
  TvxElement *sink = TVX_ELEMENT (g_object_new (testel::count_sink_get_type (), "name", "sink", nullptr));
  reinterpret_cast<testel::TestSrc *> (src)->num_buffers = 5;
  tvx_bin_add (TVX_BIN (left), src);
  tvx_bin_add (TVX_BIN (deeper), sink);
  tvx_bin_add (TVX_BIN (right), deeper);
  tvx_bin_add_many (TVX_BIN (pipeline.get ()), left, right, nullptr);

  // The two elements share no direct parent: src is in left, and sink is in deeper inside right.
  // One call has to add a ghost pad to each of the three bins crossed, as the pad counts below
  // confirm.
  ASSERT_TRUE (tvx_element_link (src, sink));
  EXPECT_EQ (left->numsrcpads, 1);
  EXPECT_EQ (right->numsinkpads, 1);
  EXPECT_EQ (deeper->numsinkpads, 1);

  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
  ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  tvx::RefPtr<TvxMessage> eos (tvx_bus_timed_pop_filtered (bus.get (), 5 * TVX_SECOND,
                                                           TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)));
  ASSERT_TRUE (eos);
  EXPECT_EQ (TVX_MESSAGE_TYPE (eos.get ()), TVX_MESSAGE_EOS);
  EXPECT_EQ (g_atomic_int_get (&reinterpret_cast<testel::CountSink *> (sink)->buffers), 5);
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
}

/* From READY straight to PLAYING the preroll, the bin's own step on to
 * PLAYING and the sink's EOS race each other: the EOS reaches the
 * application whatever the order. */
TEST_F (BinTest, AnEndReachedOnTheWayFromReadyToPlayingIsPosted)
{
  // The queue puts the sink on a thread other than the source's, which changes how the EOS and the
  // state change can overlap.
  for (const char *description : { "fakesrc num-buffers=2 ! fakesink sync=false",
                                    "fakesrc num-buffers=2 ! queue ! fakesink sync=false" }) {
    SCOPED_TRACE (description);
    GError *error = nullptr;
    auto pipeline = tvx::sink_ref (tvx_parse_launch (description, &error));
    ASSERT_EQ (error, nullptr);
    tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
    for (int round = 0; round < 100; round++) {
      SCOPED_TRACE (round);
      ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_READY), TVX_STATE_CHANGE_SUCCESS);
      // Switching flushing on and off empties the bus. Otherwise an EOS left from the previous
      // round could satisfy this round's wait. It comes after READY, when the old stream has
      // stopped posting.
      tvx_bus_set_flushing (bus.get (), TRUE);
      tvx_bus_set_flushing (bus.get (), FALSE);
      // The preroll may or may not be complete when the call returns, so both immediate success
      // and ASYNC are fine, and only a failure is ruled out.
      ASSERT_NE (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
      tvx::RefPtr<TvxMessage> eos (tvx_bus_timed_pop_filtered (bus.get (), 5 * TVX_SECOND,
                                                               TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)));
      ASSERT_TRUE (eos) << "no EOS";
      EXPECT_EQ (TVX_MESSAGE_TYPE (eos.get ()), TVX_MESSAGE_EOS);
      // Lets the change settle before the next round asks for READY, since the EOS can be seen
      // while the pipeline is still finishing its step to PLAYING.
      ASSERT_EQ (tvx_element_get_state (pipeline.get (), nullptr, nullptr, 5 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
    }
    tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  }
}

/* A sink whose stream ends while its pipeline, already PLAYING, is set to
 * PLAYING once more: the EOS arrives in the middle of that change. */
TvxStateChangeReturn
eos_on_replay_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  // Posted before the parent class handles the transition, so the pipeline receives the EOS while
  // its own change is still under way.
  if (transition == TVX_STATE_CHANGE_PLAYING_TO_PLAYING)
    testel::post_eos (element);
  // Looked up by the parent's type and not through the element. The element's own class holds this
  // very function, so going through it would recurse without end. The class is loaded as long as
  // an instance of the derived type exists.
  auto *parent = static_cast<TvxElementClass *> (g_type_class_peek (testel::test_sink_get_type ()));
  return parent->change_state (element, transition);
}

// Registers a subclass of the test sink that differs only in change_state. It takes the class and
// instance sizes from the parent, so it has no room for fields of its own.
GType
eos_on_replay_sink_get_type ()
{
  static gsize type = 0;
  // Registration may happen only once per process. The first caller gets in here, and others wait
  // until the type is published by the leave call below.
  if (g_once_init_enter (&type)) {
    GTypeQuery query;
    g_type_query (testel::test_sink_get_type (), &query);
    GType t = g_type_register_static_simple (
        testel::test_sink_get_type (), "EosOnReplaySink", query.class_size,
        [] (gpointer klass, gpointer) { TVX_ELEMENT_CLASS (klass)->change_state = eos_on_replay_change_state; },
        query.instance_size, nullptr, GTypeFlags (0));
    g_once_init_leave (&type, t);
  }
  return type;
}

TEST_F (BinTest, AnEndReachedWhilePlayingIsSetAgainIsPosted)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  TvxElement *sink = TVX_ELEMENT (g_object_new (eos_on_replay_sink_get_type (), "name", "sink", nullptr));
  tvx_bin_add (TVX_BIN (pipeline.get ()), sink);
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
  ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  // The test is about this second, seemingly idle request: it sends PLAYING_TO_PLAYING to the
  // sink, whose hook then posts the EOS.
  ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  // Pops without waiting: the EOS must be on the bus by the time set_state returned.
  tvx::RefPtr<TvxMessage> eos (tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_EOS));
  ASSERT_TRUE (eos);
  EXPECT_EQ (TVX_MESSAGE_SRC (eos.get ()), TVX_OBJECT (pipeline.get ()));
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
}

/* Set to NULL and released while its continuation thread may still go on
 * to PLAYING: that thread can hold the last reference, and the pipeline is
 * finalized there, once, with no lock of it still in use. */
TEST_F (BinTest, APipelineReleasedWhileGoingToPlayingIsFinalized)
{
  for (int round = 0; round < 50; round++) {
    SCOPED_TRACE (round);
    GError *error = nullptr;
    // Held as a raw pointer rather than in a RefPtr, so the test decides exactly when its
    // reference goes.
    TvxElement *pipeline = tvx_parse_launch ("fakesrc num-buffers=1 ! fakesink sync=false", &error);
    ASSERT_EQ (error, nullptr);
    g_object_ref_sink (pipeline);
    // Atomic because the weak notification can run on the pipeline's continuation thread while
    // this thread polls the flag.
    std::atomic<bool> finalized{ false };
    g_object_weak_ref (
        G_OBJECT (pipeline), [] (gpointer data, GObject *) { static_cast<std::atomic<bool> *> (data)->store (true); },
        &finalized);
    ASSERT_NE (tvx_element_set_state (pipeline, TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
    EXPECT_EQ (tvx_element_set_state (pipeline, TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
    // Gives up the only reference the test has. If another thread still holds one, the object
    // lives on until that thread lets go, so it may not be gone yet here.
    g_object_unref (pipeline);
    // Polls for up to 500 times 10 ms, about five seconds, and leaves at once when the flag is
    // set.
    for (int i = 0; i < 500 && !finalized.load (); i++)
      g_usleep (10000);
    ASSERT_TRUE (finalized.load ());
  }
}

TEST_F (BinTest, AnEndReachedWhilePausedIsPostedOncePlaying)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  TvxElement *sink = make_sink ("sink", false);
  tvx_bin_add (TVX_BIN (pipeline.get ()), sink);
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
  ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_SUCCESS);
  testel::post_eos (sink);
  // The only sink has ended, but the pipeline must keep its EOS back while it is PAUSED.
  EXPECT_FALSE (tvx::RefPtr<TvxMessage> (tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_EOS)));
  ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  // The held EOS comes out as part of the change to PLAYING, so no wait is needed; the sink has
  // not posted a second one.
  tvx::RefPtr<TvxMessage> eos (tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_EOS));
  ASSERT_TRUE (eos);
  EXPECT_EQ (TVX_MESSAGE_SRC (eos.get ()), TVX_OBJECT (pipeline.get ()));
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
}

/* A preroll committed on a streaming thread announces PAUSED after leaving
 * the lock; the application, which saw PAUSED already, may have set PLAYING
 * and had that announced first. The late announcement must not hold back the
 * pipeline's EOS once the sink ends. */
TEST_F (BinTest, ALateAnnouncementOfAnEarlierStateDoesNotHoldTheEnd)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  TvxElement *sink = make_sink ("sink", false);
  tvx_bin_add (TVX_BIN (pipeline.get ()), sink);
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
  // Reaches PLAYING first, so that the READY to PAUSED announcement made by hand below is out of
  // date when the bin handles it.
  ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  /* what announcing it runs on the bin */
  TVX_ELEMENT_GET_CLASS (pipeline.get ())
      ->state_changed (pipeline.get (), TVX_STATE_READY, TVX_STATE_PAUSED, TVX_STATE_VOID_PENDING);
  testel::post_eos (sink);
  // The bin is still PLAYING, whatever was announced last, so the EOS must be posted at once and
  // not kept as it would be in PAUSED.
  tvx::RefPtr<TvxMessage> eos (tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_EOS));
  ASSERT_TRUE (eos) << "the late PAUSED announcement held the end";
  EXPECT_EQ (TVX_MESSAGE_SRC (eos.get ()), TVX_OBJECT (pipeline.get ()));
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
}

/* One sink ends while playing, the pipeline pauses, the other ends, and the
 * pipeline plays again: the first sink stays at its end (it posts no second
 * EOS), so the pipeline's EOS comes once the second one has ended. */
TEST_F (BinTest, AnEndKeptThroughPauseCountsWhenPlayingAgain)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  TvxElement *first = make_sink ("first", false);
  TvxElement *second = make_sink ("second", false);
  tvx_bin_add (TVX_BIN (pipeline.get ()), first);
  tvx_bin_add (TVX_BIN (pipeline.get ()), second);
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
  ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  testel::post_eos (first);
  ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_SUCCESS);
  testel::post_eos (second);
  // Both sinks have ended by now, one before the pause and one during it, but the pipeline is not
  // PLAYING and must stay silent.
  EXPECT_FALSE (tvx::RefPtr<TvxMessage> (tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_EOS)));
  ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  tvx::RefPtr<TvxMessage> eos (tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_EOS));
  ASSERT_TRUE (eos) << "the first sink's end was forgotten in PAUSED";
  EXPECT_EQ (TVX_MESSAGE_SRC (eos.get ()), TVX_OBJECT (pipeline.get ()));
  /* going down to READY starts the streams again */
  ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_READY), TVX_STATE_CHANGE_SUCCESS);
  ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  // Only the second sink ends after the restart. If the end of first were still remembered from
  // the run before READY, the pipeline would count two and post an EOS here.
  testel::post_eos (second);
  EXPECT_FALSE (tvx::RefPtr<TvxMessage> (tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_EOS)));
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
}

TEST_F (BinTest, ABinHandlingItsOwnPrerollDoesNotHoldItsParent)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  TvxElement *inner = tvx_bin_new ("inner");
  // With this set, inner deals with its sink's preroll alone and does not report it upward as
  // something the pipeline has to wait for.
  g_object_set (inner, "async-handling", TRUE, nullptr);
  TvxElement *sink = make_sink ("sink", true);
  tvx_bin_add (TVX_BIN (inner), sink);
  tvx_bin_add (TVX_BIN (pipeline.get ()), inner);

  tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING);
  TvxState state, pending;
  // Waits without a limit, although the sink has not prerolled: if inner held its parent back,
  // this call would hang rather than fail.
  EXPECT_EQ (tvx_element_get_state (pipeline.get (), &state, &pending, TVX_CLOCK_TIME_NONE),
             TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, TVX_STATE_PLAYING) << "the pipeline went on without the inner preroll";
  // At the same moment the sub-bin itself is still waiting. Its parent's state does not tell
  // whether it has arrived.
  EXPECT_EQ (tvx_element_get_state (inner, &state, &pending, 0), TVX_STATE_CHANGE_ASYNC);

  testel::complete_preroll (sink);
  // Once the sink has prerolled, inner carries on to PLAYING by itself, taking the sink along,
  // with no further call on the pipeline.
  EXPECT_EQ (tvx_element_get_state (inner, &state, &pending, TVX_CLOCK_TIME_NONE), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, TVX_STATE_PLAYING);
  EXPECT_EQ (TVX_STATE (sink), TVX_STATE_PLAYING);
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
}

/* A sink added and started while the pipeline plays, after another sink has
 * already reached its end: the new sink's preroll does not undo the first
 * sink's EOS, and the pipeline posts EOS once the new sink ends too. */
TEST_F (BinTest, ASinkStartedAfterAnotherEndedStillLetsThePipelineEnd)
{
  GError *error = nullptr;
  // Two separate chains in one pipeline, each with its own source and sink, so one can end while
  // the other has not started.
  auto pipeline = tvx::sink_ref (tvx_parse_launch ("fakesrc num-buffers=2 ! fakesink name=first sync=false "
                                                   "fakesrc name=late_src num-buffers=2 ! fakesink name=late sync=false",
                                                   &error));
  ASSERT_EQ (error, nullptr);
  tvx::RefPtr<TvxElement> late_src (tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "late_src"));
  tvx::RefPtr<TvxElement> late (tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "late"));
  tvx::RefPtr<TvxElement> first (tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "first"));
  /* the late branch stays down until the first sink has ended */
  tvx_element_set_locked_state (late_src.get (), TRUE);
  // A locked child is passed over when the pipeline changes state. Both ends of the late branch
  // are locked, so neither its source nor its sink starts.
  tvx_element_set_locked_state (late.get (), TRUE);
  std::atomic<bool> first_ended{ false };
  tvx::RefPtr<TvxPad> pad (tvx_element_get_static_pad (first.get (), "sink"));
  // Runs on the streaming thread, hence the atomic flag. It sees the event before the sink has
  // dealt with it, which is why a short sleep follows the polling. Returning OK lets the event
  // through.
  tvx_pad_add_probe (pad.get (), TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                     [] (TvxPad *, TvxPadProbeInfo *info, gpointer data) noexcept {
                       if (TVX_EVENT_TYPE (TVX_PAD_PROBE_INFO_EVENT (info)) == TVX_EVENT_EOS)
                         static_cast<std::atomic<bool> *> (data)->store (true);
                       return TVX_PAD_PROBE_OK;
                     },
                     &first_ended, nullptr);
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
  ASSERT_NE (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  // Completes although late has not prerolled, because a locked sink is not waited for.
  ASSERT_EQ (tvx_element_get_state (pipeline.get (), nullptr, nullptr, 5 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  for (int i = 0; i < 500 && !first_ended; i++)
    g_usleep (1000);
  ASSERT_TRUE (first_ended);
  g_usleep (10000); /* the first sink's EOS message has reached the pipeline */
  EXPECT_FALSE (tvx::RefPtr<TvxMessage> (tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_EOS)))
      << "EOS while a sink had not started";

  // Unlocking only allows the state change; the sync calls below carry it out. The sink is synced
  // before the source, so it is ready when the source's first buffer arrives.
  tvx_element_set_locked_state (late.get (), FALSE);
  tvx_element_set_locked_state (late_src.get (), FALSE);
  EXPECT_TRUE (tvx_element_sync_state_with_parent (late.get ()));
  EXPECT_TRUE (tvx_element_sync_state_with_parent (late_src.get ()));
  tvx::RefPtr<TvxMessage> eos (
      tvx_bus_timed_pop_filtered (bus.get (), 5 * TVX_SECOND, TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)));
  ASSERT_TRUE (eos) << "no EOS";
  EXPECT_EQ (TVX_MESSAGE_TYPE (eos.get ()), TVX_MESSAGE_EOS);
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
}

/* A source inside a bin that pushes as soon as it is active (its activation
 * returns only once the first buffer went out): the bin's ghost pad already
 * carries it. */
struct EagerSrc {
  // Buffers seen by the probe on the source pad. Written on the streaming thread and polled by the
  // thread that activates the pad.
  std::atomic<int> probed{ 0 };
};

// Wraps the test source's activation and stretches it until a buffer has gone out. This forces the
// order in which data flows before the state change has gone any further.
gboolean
eager_activate_mode (TvxPad *pad, TvxObject *parent, TvxPadMode mode, gboolean active) noexcept
{
  gboolean ok = testel::test_src_activate_mode (pad, parent, mode, active);
  if (active) {
    auto *eager = static_cast<EagerSrc *> (g_object_get_data (G_OBJECT (pad), "eager"));
    // Waits at most 1000 times 1 ms. If no buffer shows up, activation returns all the same, and
    // the test fails on its later checks instead of hanging.
    for (int i = 0; i < 1000 && !eager->probed; i++)
      g_usleep (1000);
    g_usleep (20000); /* the first push has returned */
  }
  return ok;
}

TEST_F (BinTest, ASourceThatPushesAtOnceReachesTheSinkThroughItsBinsGhostPad)
{
  auto pipeline = tvx::sink_ref (tvx_pipeline_new ("pipe"));
  TvxElement *left = tvx_bin_new ("left");
  TvxElement *src = TVX_ELEMENT (g_object_new (testel::test_src_get_type (), "name", "src", nullptr));
  TvxElement *sink = TVX_ELEMENT (g_object_new (testel::count_sink_get_type (), "name", "sink", nullptr));
  reinterpret_cast<testel::TestSrc *> (src)->num_buffers = 3;
  EagerSrc eager;
  TvxPad *srcpad = reinterpret_cast<testel::TestSrc *> (src)->srcpad;
  // The activation function and the probe both fetch the counter from the pad under this key, so
  // it must be attached before the pad is activated.
  g_object_set_data (G_OBJECT (srcpad), "eager", &eager);
  // Replaces the function the source installed for itself; the wrapper calls the original one, so
  // the task still starts as usual.
  tvx_pad_set_activatemode_function_full (srcpad, eager_activate_mode, nullptr, nullptr);
  tvx_pad_add_probe (srcpad, TVX_PAD_PROBE_TYPE_BUFFER,
                     [] (TvxPad *pad, TvxPadProbeInfo *, gpointer) noexcept {
                       static_cast<EagerSrc *> (g_object_get_data (G_OBJECT (pad), "eager"))->probed++;
                       return TVX_PAD_PROBE_OK;
                     },
                     nullptr, nullptr);
  tvx_bin_add (TVX_BIN (left), src);
  tvx_bin_add_many (TVX_BIN (pipeline.get ()), left, sink, nullptr);
  // Only left is crossed on the way to sink, so its ghost pad is the single extra hop. It must
  // already pass data when the source pad starts.
  ASSERT_TRUE (tvx_element_link (src, sink));

  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
  ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  tvx::RefPtr<TvxMessage> eos (tvx_bus_timed_pop_filtered (bus.get (), 5 * TVX_SECOND,
                                                           TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)));
  ASSERT_TRUE (eos) << "the stream was lost";
  EXPECT_EQ (TVX_MESSAGE_TYPE (eos.get ()), TVX_MESSAGE_EOS);
  // A first buffer pushed into a ghost pad that was not yet active would be missing here, and the
  // count would fall short of 3.
  EXPECT_EQ (g_atomic_int_get (&reinterpret_cast<testel::CountSink *> (sink)->buffers), 3);
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
}
