/* Pads: function slots and their takeover, the event-full trampoline, links,
 * probes (types, returns, blocking), sticky events (order, flushes, late
 * links), last flow returns, rule-breaking traffic, the stream lock, pulls,
 * caps queries and templates. */
#include <gtest/gtest.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-pad-private.hh>
#include <tvx/tvx-element.h>
#include <tvx/tvx-info.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-utils.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

namespace {

/* What a sink pad received, in order: "buffer" or the event type name. */
struct Received {
  // Guards the three vectors below. They grow together, so one index describes the same arrival in
  // all of them.
  std::mutex lock;
  std::vector<std::string> items;
  std::vector<guint32> seqnums;
  std::vector<TvxEvent *> events; /* borrowed pointers, for identity checks */
  // What record_chain answers. A test sets it between pushes to see how a sink's result travels
  // back to the source.
  TvxFlowReturn chain_ret = TVX_FLOW_OK;
  // How many record_chain calls are running now. More than one at a time means that the pad let
  // two pushes in together, which sets overlapped.
  std::atomic<int> inside{ 0 };
  std::atomic<bool> overlapped{ false };
  std::atomic<int> buffers{ 0 };

  // A buffer is stored with seqnum 0 and a null event, which keeps the vectors aligned even when
  // buffers and events are mixed.
  void add (const char *what, TvxEvent *ev = nullptr)
  {
    std::scoped_lock guard (lock);
    items.emplace_back (what);
    seqnums.push_back (ev ? tvx_event_get_seqnum (ev) : 0);
    events.push_back (ev);
  }
  // Hands over the names and empties the record, so a later check sees just what arrived since
  // this call. Tests that need seqnums or event pointers read the vectors directly under the lock
  // instead.
  std::vector<std::string> take ()
  {
    std::scoped_lock guard (lock);
    auto out = std::move (items);
    // A moved-from vector has an unspecified content, so it is cleared explicitly before reuse.
    items.clear ();
    seqnums.clear ();
    events.clear ();
    return out;
  }
};

// Finds its Received through the pad's chaindata, so one function serves many sinks. It owns the
// buffer it is given and releases it whatever chain_ret says.
TvxFlowReturn
record_chain (TvxPad *pad, TvxObject *, TvxBuffer *buffer)
{
  auto *r = static_cast<Received *> (pad->chaindata);
  // fetch_add returns the value before the addition, so anything but 0 means that another call is
  // already inside.
  if (r->inside.fetch_add (1) != 0)
    r->overlapped = true;
  r->buffers++;
  r->add ("buffer");
  r->inside.fetch_sub (1);
  tvx_buffer_unref (buffer);
  return r->chain_ret;
}

// Records the event before giving up its reference, since the name and seqnum are read from it.
// Afterwards the stored pointer serves for comparison and must not be dereferenced.
gboolean
record_event (TvxPad *pad, TvxObject *, TvxEvent *event)
{
  auto *r = static_cast<Received *> (pad->eventdata);
  r->add (tvx_event_type_get_name (TVX_EVENT_TYPE (event)), event);
  tvx_event_unref (event);
  return TRUE;
}

// Builds a fresh time segment event on each call. The pad functions that it is passed to take over
// the reference.
TvxEvent *
segment_event ()
{
  TvxSegment segment;
  tvx_segment_init (&segment, TVX_FORMAT_TIME);
  return tvx_event_new_segment (&segment);
}

// The caller owns the returned caps, which is why the tests wrap the result in a RefPtr.
TvxCaps *
caps (const char *text)
{
  return tvx_caps_from_string (text);
}

/* Two linked, active pads; the sink records what reaches it. */
class LinkedPads : public testing::Test {
protected:
  void SetUp () override
  {
    tvx_init (nullptr, nullptr);
    src = tvx::sink_ref (tvx_pad_new ("src", TVX_PAD_SRC));
    sink = tvx::sink_ref (tvx_pad_new ("sink", TVX_PAD_SINK));
    tvx_pad_set_chain_function_full (sink.get (), record_chain, &received, nullptr);
    tvx_pad_set_event_function_full (sink.get (), record_event, &received, nullptr);
    // Linked before activation. The link also marks the source for reconfiguration, which
    // ReconfigureMarksTheSourcePad relies on.
    ASSERT_EQ (tvx_pad_link (src.get (), sink.get ()), TVX_PAD_LINK_OK);
    ASSERT_TRUE (tvx_pad_set_active (src.get (), TRUE));
    ASSERT_TRUE (tvx_pad_set_active (sink.get (), TRUE));
    g_object_add_weak_pointer (G_OBJECT (src.get ()), &src_alive);
    g_object_add_weak_pointer (G_OBJECT (sink.get ()), &sink_alive);
  }
  void TearDown () override
  {
    src.reset ();
    sink.reset ();
    EXPECT_EQ (src_alive, nullptr);
    EXPECT_EQ (sink_alive, nullptr);
  }
  // Sends the events that open a stream in their sticky order: stream-start, caps, segment. Both
  // pads then store them, so tests can look at resending, replacing or dropping them.
  void start_stream ()
  {
    ASSERT_TRUE (tvx_pad_push_event (src.get (), tvx_event_new_stream_start ("s")));
    tvx::RefPtr<TvxCaps> c{ caps ("video/x-raw") };
    ASSERT_TRUE (tvx_pad_push_event (src.get (), tvx_event_new_caps (c.get ())));
    ASSERT_TRUE (tvx_pad_push_event (src.get (), segment_event ()));
  }

  // Declared before the pads, so it is destroyed after them. The sink's chain and event data point
  // here without a destroy notify.
  Received received;
  tvx::RefPtr<TvxPad> src, sink;
  gpointer src_alive = nullptr, sink_alive = nullptr;
};

/* ---- function slots ---- */

struct Counted {
  // Counts how often a slot's or probe's destroy notify ran and how often the chain function was
  // entered. It must outlive the pads that point to it.
  int notified = 0;
  int called = 0;
};

void
count_notify (gpointer data)
{
  static_cast<Counted *> (data)->notified++;
}

// Reads its counter from chaindata. That still has to be the original's data when a wrapper sits
// in the slot and calls on to here.
TvxFlowReturn
counted_chain (TvxPad *pad, TvxObject *, TvxBuffer *buffer)
{
  static_cast<Counted *> (pad->chaindata)->called++;
  tvx_buffer_unref (buffer);
  return TVX_FLOW_OK;
}

/* A wrapper as a monitor installs it: it keeps the previous function and
 * calls it; the pad's data stays the previous function's. */
TvxPadChainFunction previous_chain;
// Kept outside the pad because chaindata belongs to the wrapped function, which leaves the wrapper
// no data of its own.
int wrapper_calls;

// Passes the buffer on together with its ownership, so it must not release it here as well.
TvxFlowReturn
wrapper_chain (TvxPad *pad, TvxObject *parent, TvxBuffer *buffer)
{
  wrapper_calls++;
  return previous_chain (pad, parent, buffer);
}

TEST (PadSlots, TakeoverKeepsThePreviousFunctionAndItsData)
{
  tvx_init (nullptr, nullptr);
  // Declared outside the block below, so that the counts can still be read after both pads are
  // finalized.
  Counted original, replacement;
  {
    auto src = tvx::sink_ref (tvx_pad_new ("src", TVX_PAD_SRC));
    auto sink = tvx::sink_ref (tvx_pad_new ("sink", TVX_PAD_SINK));
    tvx_pad_set_chain_function_full (sink.get (), counted_chain, &original, count_notify);

    /* take the slot over: read func, data, notify; clear them; install with them */
    TvxPad *p = sink.get ();
    previous_chain = p->chainfunc;
    gpointer data = p->chaindata;
    GDestroyNotify notify = p->chainnotify;
    // Installing a function runs the notify still held by the slot. Clearing the fields first
    // stops that from releasing the data which is about to be installed again with the wrapper.
    p->chaindata = nullptr;
    p->chainnotify = nullptr;
    tvx_pad_set_chain_function_full (p, wrapper_chain, data, notify);
    EXPECT_EQ (original.notified, 0);

    ASSERT_EQ (tvx_pad_link (src.get (), sink.get ()), TVX_PAD_LINK_OK);
    tvx_pad_set_active (src.get (), TRUE);
    tvx_pad_set_active (sink.get (), TRUE);
    // A global keeps its value between repeated runs of the test, so it is reset before the push
    // that is counted.
    wrapper_calls = 0;
    EXPECT_EQ (tvx_pad_push (src.get (), tvx_buffer_new ()), TVX_FLOW_OK);
    EXPECT_EQ (wrapper_calls, 1);
    // One push passes through the wrapper and on to the original, so both counters go to 1. This
    // also shows that the original found its own data in the slot.
    EXPECT_EQ (original.called, 1);

    /* replacing the slot frees the data once; finalizing frees the new one */
    tvx_pad_set_chain_function_full (p, counted_chain, &replacement, count_notify);
    // The wrapper was installed with the original's notify, so replacing the wrapper is what
    // releases the original's data.
    EXPECT_EQ (original.notified, 1);
    EXPECT_EQ (replacement.notified, 0);
  }
  // Still 1 after the pad is gone: the notify left the slot with the data it belonged to and does
  // not run again.
  EXPECT_EQ (original.notified, 1);
  EXPECT_EQ (replacement.notified, 1);
}

// The answer full_event gives next. It is a global because the function is installed without user
// data.
TvxFlowReturn full_ret;
int full_calls;

// Answers with a flow return where a plain event function answers a gboolean. Like the plain kind,
// it owns the event.
TvxFlowReturn
full_event (TvxPad *, TvxObject *, TvxEvent *event)
{
  full_calls++;
  tvx_event_unref (event);
  return full_ret;
}

TEST (PadSlots, EventFullFillsThePlainSlotWithATrampoline)
{
  tvx_init (nullptr, nullptr);
  auto pad = tvx::sink_ref (tvx_pad_new ("sink", TVX_PAD_SINK));
  tvx_pad_set_active (pad.get (), TRUE);
  // A new pad has a plain event function even before a test installs one.
  EXPECT_NE (pad->eventfunc, nullptr); /* the default forwarding */
  EXPECT_EQ (pad->eventfullfunc, nullptr);

  tvx_pad_set_event_full_function (pad.get (), full_event);
  // Code that calls the plain slot directly must keep working, so installing the full function
  // also fills eventfunc.
  ASSERT_NE (pad->eventfunc, nullptr);
  EXPECT_EQ (pad->eventfullfunc, full_event);

  full_calls = 0;
  full_ret = TVX_FLOW_OK;
  EXPECT_TRUE (pad->eventfunc (pad.get (), nullptr, tvx_event_new_eos ()));
  full_ret = TVX_FLOW_EOS;
  // The trampoline turns the flow return into a gboolean: TVX_FLOW_OK gave TRUE above,
  // TVX_FLOW_EOS gives FALSE.
  EXPECT_FALSE (pad->eventfunc (pad.get (), nullptr, tvx_event_new_eos ()));
  EXPECT_FALSE (tvx_pad_send_event (pad.get (), tvx_event_new_eos ()));
  // Two direct calls of the plain slot and one through tvx_pad_send_event all ended in full_event.
  EXPECT_EQ (full_calls, 3);

  tvx_pad_set_event_function (pad.get (), record_event);
  // Setting a plain function clears the full slot, so the two cannot name different handlers.
  EXPECT_EQ (pad->eventfullfunc, nullptr);
  EXPECT_EQ (pad->eventfunc, record_event);
}

/* ---- links ---- */

struct LinkCase {
  // Becomes part of the test's name, so it may hold letters, digits and underscores but no spaces
  // or dashes.
  const char *name;
  const char *src_caps, *sink_caps;
  // reversed passes the sink as the first argument; prelinked ties the source to a third pad
  // before the link that is tested.
  bool reversed, prelinked;
  TvxPadLinkReturn expected;
};

class PadLink : public testing::TestWithParam<LinkCase> {};

TEST_P (PadLink, Answers)
{
  tvx_init (nullptr, nullptr);
  const LinkCase &c = GetParam ();
  tvx::RefPtr<TvxCaps> sc{ caps (c.src_caps) }, kc{ caps (c.sink_caps) };
  // The caps under test sit on the pad templates. No caps event has been sent, so the link has to
  // decide from these alone.
  auto st = tvx::sink_ref (tvx_pad_template_new ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, sc.get ()));
  auto kt = tvx::sink_ref (tvx_pad_template_new ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, kc.get ()));
  auto src = tvx::sink_ref (tvx_pad_new_from_template (st.get (), nullptr));
  auto sink = tvx::sink_ref (tvx_pad_new_from_template (kt.get (), nullptr));
  auto other = tvx::sink_ref (tvx_pad_new ("other", TVX_PAD_SINK));
  if (c.prelinked) {
    ASSERT_EQ (tvx_pad_link (src.get (), other.get ()), TVX_PAD_LINK_OK);
  }
  TvxPadLinkReturn ret = c.reversed ? tvx_pad_link (sink.get (), src.get ()) : tvx_pad_link (src.get (), sink.get ());
  EXPECT_EQ (ret, c.expected);
  tvx::RefPtr<TvxPad> peer{ tvx_pad_get_peer (sink.get ()) };
  // The sink's peer must be the source exactly when the link succeeded. In the "was_linked" row
  // the source stays tied to the other pad and this sink has no peer, so both sides are false.
  EXPECT_EQ (peer.get () == src.get (), c.expected == TVX_PAD_LINK_OK);
}

// In the "ok" row the two caps differ but overlap, as width 320 is one case of video/x-raw. In
// "noformat" nothing is common to video and audio. The "direction" and "was_linked" rows use ANY
// on both sides, so caps cannot be the cause of the refusal.
INSTANTIATE_TEST_SUITE_P (
    Table, PadLink,
    testing::Values (LinkCase{ "ok", "video/x-raw", "video/x-raw, width=(int)320", false, false, TVX_PAD_LINK_OK },
                     LinkCase{ "any", "ANY", "audio/x-raw", false, false, TVX_PAD_LINK_OK },
                     LinkCase{ "noformat", "video/x-raw", "audio/x-raw", false, false, TVX_PAD_LINK_NOFORMAT },
                     LinkCase{ "direction", "ANY", "ANY", true, false, TVX_PAD_LINK_WRONG_DIRECTION },
                     LinkCase{ "was_linked", "ANY", "ANY", false, true, TVX_PAD_LINK_WAS_LINKED }),
    [] (const testing::TestParamInfo<LinkCase> &info) { return std::string (info.param.name); });

// Logs the emitting pad first and its peer second, so "src>sink" is the source's own signal and
// "sink>src" the sink's.
void
on_link_signal (TvxPad *pad, TvxPad *peer, gpointer data)
{
  auto *log = static_cast<std::vector<std::string> *> (data);
  log->push_back (std::string (TVX_PAD_NAME (pad)) + ">" + TVX_PAD_NAME (peer));
}

TEST (PadLinkSignals, LinkedAndUnlinkedOnBothPads)
{
  tvx_init (nullptr, nullptr);
  auto src = tvx::sink_ref (tvx_pad_new ("src", TVX_PAD_SRC));
  auto sink = tvx::sink_ref (tvx_pad_new ("sink", TVX_PAD_SINK));
  std::vector<std::string> linked, unlinked;
  for (TvxPad *p : { src.get (), sink.get () }) {
    g_signal_connect (p, "linked", G_CALLBACK (on_link_signal), &linked);
    g_signal_connect (p, "unlinked", G_CALLBACK (on_link_signal), &unlinked);
  }
  // Unlinking pads that are not linked fails and emits nothing. An emission here would show up as
  // extra entries in the list checked below.
  EXPECT_FALSE (tvx_pad_unlink (src.get (), sink.get ()));
  ASSERT_EQ (tvx_pad_link (src.get (), sink.get ()), TVX_PAD_LINK_OK);
  EXPECT_TRUE (tvx_pad_is_linked (src.get ()));
  EXPECT_TRUE (tvx_pad_unlink (src.get (), sink.get ()));
  EXPECT_FALSE (tvx_pad_is_linked (sink.get ()));
  // Both pads emit for one link, the source before the sink, and the same order holds for the
  // unlink.
  EXPECT_EQ (linked, (std::vector<std::string>{ "src>sink", "sink>src" }));
  EXPECT_EQ (unlinked, (std::vector<std::string>{ "src>sink", "sink>src" }));
  // The pads are unlinked as well as inactive here, so this also fixes which answer wins: FLUSHING
  // first, NOT_LINKED once the source is active.
  EXPECT_EQ (tvx_pad_push (src.get (), tvx_buffer_new ()), TVX_FLOW_FLUSHING); /* inactive */
  tvx_pad_set_active (src.get (), TRUE);
  EXPECT_EQ (tvx_pad_push (src.get (), tvx_buffer_new ()), TVX_FLOW_NOT_LINKED);
}

/* ---- probes ---- */

struct ProbeLog {
  // The raw type mask of every call, in order, so tests can compare the exact bits and not just
  // the kind of data.
  std::vector<guint> types;
  TvxPadProbeReturn answer = TVX_PAD_PROBE_OK;
  int calls = 0;
};

// Records the call and gives the configured answer. With HANDLED the pad no longer looks after the
// data, so a buffer has to be released here.
TvxPadProbeReturn
log_probe (TvxPad *, TvxPadProbeInfo *info, gpointer data)
{
  auto *log = static_cast<ProbeLog *> (data);
  log->calls++;
  log->types.push_back (info->type);
  if (log->answer == TVX_PAD_PROBE_HANDLED) {
    /* the probe owns what it handled */
    if (info->type & TVX_PAD_PROBE_TYPE_BUFFER)
      tvx_buffer_unref (TVX_PAD_PROBE_INFO_BUFFER (info));
    // The flow return stored in the info is what the pusher gets for a handled buffer.
    // CUSTOM_SUCCESS differs from the plain OK of the other answers, so the test can tell where it
    // came from.
    TVX_PAD_PROBE_INFO_FLOW_RETURN (info) = TVX_FLOW_CUSTOM_SUCCESS;
  }
  return log->answer;
}

TEST_F (LinkedPads, FlushEventsCarryDownstreamAndFlushBits)
{
  ProbeLog with_flush, without_flush;
  tvx_pad_add_probe (src.get (),
                     (TvxPadProbeType) (TVX_PAD_PROBE_TYPE_BUFFER | TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                        TVX_PAD_PROBE_TYPE_EVENT_FLUSH),
                     log_probe, &with_flush, nullptr);
  tvx_pad_add_probe (src.get (), TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, log_probe, &without_flush, nullptr);

  EXPECT_TRUE (tvx_pad_push_event (src.get (), tvx_event_new_flush_start ()));
  EXPECT_TRUE (tvx_pad_push_event (src.get (), tvx_event_new_flush_stop (TRUE)));
  EXPECT_TRUE (tvx_pad_push_event (src.get (), tvx_event_new_eos ()));

  // The masks are compared whole: what is pushed carries the PUSH bit too, and a flush event has
  // the FLUSH bit on top of its direction. EOS has the direction and PUSH alone.
  const guint flush = TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | TVX_PAD_PROBE_TYPE_EVENT_FLUSH | TVX_PAD_PROBE_TYPE_PUSH;
  const guint plain = TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | TVX_PAD_PROBE_TYPE_PUSH;
  EXPECT_EQ (with_flush.types, (std::vector<guint>{ flush, flush, plain }));
  /* flush events only reach probes that ask for them */
  EXPECT_EQ (without_flush.types, (std::vector<guint>{ plain }));
  // Probes that were not asked about the flush events do not hold them back: the sink still gets
  // all three.
  EXPECT_EQ (received.take (), (std::vector<std::string>{ "flush-start", "flush-stop", "eos" }));
}

struct ReturnCase {
  TvxPadProbeReturn answer;
  TvxFlowReturn push_result;
  int delivered; /* of two buffers */
  // Probe calls over both pushes. This is below 2 when the probe goes away after the first.
  int calls;
};

class ProbeReturns : public LinkedPads, public testing::WithParamInterface<ReturnCase> {};

// Pushes two buffers. The first shows what the answer means to the pusher, the second whether the
// probe is still installed.
TEST_P (ProbeReturns, ActOnBuffers)
{
  const ReturnCase &c = GetParam ();
  ProbeLog log;
  log.answer = c.answer;
  gulong id = tvx_pad_add_probe (src.get (), TVX_PAD_PROBE_TYPE_BUFFER, log_probe, &log, nullptr);
  ASSERT_NE (id, 0u);
  EXPECT_EQ (tvx_pad_push (src.get (), tvx_buffer_new ()), c.push_result);
  tvx_pad_push (src.get (), tvx_buffer_new ());
  EXPECT_EQ (received.buffers.load (), c.delivered);
  EXPECT_EQ (log.calls, c.calls);
}

// REMOVE lets the current buffer through and then drops the probe, so 2 buffers arrive but it is
// called once. DROP still answers OK to the pusher, although none of the buffers reaches the sink.
INSTANTIATE_TEST_SUITE_P (Table, ProbeReturns,
                          testing::Values (ReturnCase{ TVX_PAD_PROBE_OK, TVX_FLOW_OK, 2, 2 },
                                           ReturnCase{ TVX_PAD_PROBE_PASS, TVX_FLOW_OK, 2, 2 },
                                           ReturnCase{ TVX_PAD_PROBE_DROP, TVX_FLOW_OK, 0, 2 },
                                           ReturnCase{ TVX_PAD_PROBE_REMOVE, TVX_FLOW_OK, 2, 1 },
                                           ReturnCase{ TVX_PAD_PROBE_HANDLED, TVX_FLOW_CUSTOM_SUCCESS, 0, 2 }));

TEST_F (LinkedPads, RemovedProbeFreesItsDataOnce)
{
  Counted c;
  ProbeLog log;
  gulong id = tvx_pad_add_probe (src.get (), TVX_PAD_PROBE_TYPE_BUFFER, log_probe, &log,
                                 [] (gpointer) {});
  gulong id2 = tvx_pad_add_probe (sink.get (), TVX_PAD_PROBE_TYPE_BUFFER, log_probe, &log, nullptr);
  // No upstream event is sent in this test, so the probe is not called. It stays installed until
  // the sink goes away, to show that the pad then releases its data.
  tvx_pad_add_probe (sink.get (), TVX_PAD_PROBE_TYPE_EVENT_UPSTREAM,
                     [] (TvxPad *, TvxPadProbeInfo *, gpointer) { return TVX_PAD_PROBE_OK; }, &c, count_notify);
  EXPECT_NE (id, id2);
  tvx_pad_push (src.get (), tvx_buffer_new ());
  EXPECT_EQ (log.calls, 2); /* leaving the source and entering the sink */
  tvx_pad_remove_probe (src.get (), id);
  tvx_pad_remove_probe (sink.get (), id2);
  tvx_pad_push (src.get (), tvx_buffer_new ());
  // Both logging probes are gone, so the second push adds nothing to the 2 calls of the first.
  EXPECT_EQ (log.calls, 2);
  EXPECT_EQ (c.notified, 0);
  sink.reset ();
  // Removing the other probes left this one's data alone; the end of the pad releases it, and once
  // only.
  EXPECT_EQ (c.notified, 1);
}

TEST_F (LinkedPads, IdleProbeRunsAtOnceOnAnIdlePad)
{
  ProbeLog log;
  log.answer = TVX_PAD_PROBE_REMOVE;
  // With no push in progress the callback runs inside tvx_pad_add_probe itself. It answers REMOVE,
  // so nothing stays installed, and the id is 0 although the call did its work.
  EXPECT_EQ (tvx_pad_add_probe (src.get (), TVX_PAD_PROBE_TYPE_IDLE, log_probe, &log, nullptr), 0u);
  // The type is IDLE alone, without a data or PUSH bit, because no data is passing.
  EXPECT_EQ (log.types, (std::vector<guint>{ TVX_PAD_PROBE_TYPE_IDLE }));
  EXPECT_EQ (tvx_pad_push (src.get (), tvx_buffer_new ()), TVX_FLOW_OK);
}

/* A chain function that waits at a gate, so a push stays in progress. */
struct Gate {
  // Guards the three flags. One condition variable serves all of them, so waiters test their own
  // flag in a predicate and every change wakes all waiters.
  std::mutex lock;
  std::condition_variable cond;
  bool inside = false, open = false, idle_called = false;
};

// Reports that it is inside and then sleeps until the gate opens, which keeps the source's push
// unfinished. The wait gives up the lock, so the test can take it to read the flags and to open
// the gate.
TvxFlowReturn
gated_chain (TvxPad *pad, TvxObject *, TvxBuffer *buffer)
{
  auto *g = static_cast<Gate *> (pad->chaindata);
  std::unique_lock guard (g->lock);
  g->inside = true;
  g->cond.notify_all ();
  g->cond.wait (guard, [g] { return g->open; });
  tvx_buffer_unref (buffer);
  return TVX_FLOW_OK;
}

// Runs when the pad falls idle and removes itself. The flag is set for the exact IDLE type; with
// another type the test would go on waiting.
TvxPadProbeReturn
idle_probe (TvxPad *, TvxPadProbeInfo *info, gpointer data)
{
  auto *g = static_cast<Gate *> (data);
  std::scoped_lock guard (g->lock);
  g->idle_called = info->type == TVX_PAD_PROBE_TYPE_IDLE;
  g->cond.notify_all ();
  return TVX_PAD_PROBE_REMOVE;
}

TEST_F (LinkedPads, IdleProbeOnABusyPadRunsWhenThePushEnds)
{
  Gate gate;
  tvx_pad_set_chain_function_full (sink.get (), gated_chain, &gate, nullptr);
  std::thread pusher ([this] { tvx_pad_push (src.get (), tvx_buffer_new ()); });
  {
    std::unique_lock guard (gate.lock);
    // The probe may be added only once the push is in the chain function. Added earlier, it would
    // find an idle pad and run at once.
    gate.cond.wait (guard, [&] { return gate.inside; });
  }
  // Unlike on an idle pad, the probe has to be stored for later, so the id is not 0.
  EXPECT_NE (tvx_pad_add_probe (src.get (), TVX_PAD_PROBE_TYPE_IDLE, idle_probe, &gate, nullptr), 0u);
  {
    std::unique_lock guard (gate.lock);
    EXPECT_FALSE (gate.idle_called);
    gate.open = true;
    gate.cond.notify_all ();
    // Waiting releases the lock, which gated_chain needs to return and idle_probe needs to set its
    // flag. Holding it across the join would stop both.
    gate.cond.wait (guard, [&] { return gate.idle_called; });
  }
  pusher.join ();
  // Read after the join, when the pusher is finished. The probe's REMOVE answer has taken it off
  // the pad again.
  EXPECT_EQ (src->num_probes, 0);
}

// The answer itself is packed into the data pointer, so no log object is needed. For HANDLED the
// callback has to do the pad's work: fill in a query's result, or release an event.
TvxPadProbeReturn
answer_probe (TvxPad *, TvxPadProbeInfo *info, gpointer data)
{
  auto answer = (TvxPadProbeReturn) GPOINTER_TO_INT (data);
  if (answer == TVX_PAD_PROBE_HANDLED) {
    // A query stays with whoever sent it, so it is filled in and not released. The event in the
    // other branch is owned here and must be.
    if (TvxQuery *q = tvx_pad_probe_info_get_query (info)) {
      tvx::RefPtr<TvxCaps> c{ caps ("text/x-raw") };
      tvx_query_set_caps_result (q, c.get ());
    } else if (TvxEvent *ev = tvx_pad_probe_info_get_event (info)) {
      tvx_event_unref (ev);
    }
  }
  return answer;
}

TEST_F (LinkedPads, ProbesDropOrAnswerEventsAndQueries)
{
  gulong id = tvx_pad_add_probe (src.get (), TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, answer_probe,
                                 GINT_TO_POINTER (TVX_PAD_PROBE_DROP), nullptr);
  // For an event, DROP and HANDLED both count as success to the pusher. The empty record further
  // down shows that neither event reached the sink.
  EXPECT_TRUE (tvx_pad_push_event (src.get (), tvx_event_new_gap (0, 1)));
  tvx_pad_remove_probe (src.get (), id);
  id = tvx_pad_add_probe (src.get (), TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, answer_probe,
                          GINT_TO_POINTER (TVX_PAD_PROBE_HANDLED), nullptr);
  EXPECT_TRUE (tvx_pad_push_event (src.get (), tvx_event_new_gap (0, 1)));
  tvx_pad_remove_probe (src.get (), id);
  EXPECT_TRUE (received.take ().empty ());

  // Installed on the sink, where the source's peer query comes in.
  id = tvx_pad_add_probe (sink.get (), TVX_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, answer_probe,
                          GINT_TO_POINTER (TVX_PAD_PROBE_DROP), nullptr);
  tvx::RefPtr<TvxQuery> q{ tvx_query_new_caps (nullptr) };
  // A dropped query has no result to give, so it fails, while a dropped event reports success.
  EXPECT_FALSE (tvx_pad_peer_query (src.get (), q.get ()));
  tvx_pad_remove_probe (sink.get (), id);
  id = tvx_pad_add_probe (sink.get (), TVX_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, answer_probe,
                          GINT_TO_POINTER (TVX_PAD_PROBE_HANDLED), nullptr);
  // The sink has no template that would yield text/x-raw, so this result can come from the probe
  // alone.
  tvx::RefPtr<TvxCaps> answered{ tvx_pad_peer_query_caps (src.get (), nullptr) };
  tvx::RefPtr<TvxCaps> expected{ caps ("text/x-raw") };
  EXPECT_TRUE (tvx_caps_is_equal (answered.get (), expected.get ()));
}

TEST_F (LinkedPads, ReconfigureMarksTheSourcePad)
{
  // tvx_pad_check_reconfigure reads the mark and clears it; tvx_pad_needs_reconfigure in the next
  // line just reads it.
  EXPECT_TRUE (tvx_pad_check_reconfigure (src.get ())); /* from the link */
  EXPECT_FALSE (tvx_pad_needs_reconfigure (src.get ()));
  tvx_pad_mark_reconfigure (sink.get ());
  // On its way upstream the event clears the mark set on the sink in the line above and puts one
  // on the source.
  tvx_pad_push_event (sink.get (), tvx_event_new_reconfigure ());
  EXPECT_FALSE (tvx_pad_needs_reconfigure (sink.get ()));
  EXPECT_TRUE (tvx_pad_check_reconfigure (src.get ()));
  EXPECT_FALSE (tvx_pad_check_reconfigure (src.get ()));
}

TEST_F (LinkedPads, UpstreamFlushMarksBothPadsFlushing)
{
  ProbeLog up;
  tvx_pad_add_probe (src.get (),
                     (TvxPadProbeType) (TVX_PAD_PROBE_TYPE_EVENT_UPSTREAM | TVX_PAD_PROBE_TYPE_EVENT_FLUSH),
                     log_probe, &up, nullptr);
  EXPECT_TRUE (tvx_pad_push_event (sink.get (), tvx_event_new_flush_start ()));
  // PUSH tells how the event was sent, not which way it goes, so an upstream event carries it as
  // well.
  EXPECT_EQ (up.types, (std::vector<guint>{ TVX_PAD_PROBE_TYPE_EVENT_UPSTREAM | TVX_PAD_PROBE_TYPE_EVENT_FLUSH |
                                            TVX_PAD_PROBE_TYPE_PUSH }));
  EXPECT_EQ (tvx_pad_get_last_flow_return (src.get ()), TVX_FLOW_FLUSHING);
  // The sink started the flush, yet it refuses data too: the event marks the pad it leaves as well
  // as the one it enters.
  EXPECT_EQ (tvx_pad_get_last_flow_return (sink.get ()), TVX_FLOW_FLUSHING);
  EXPECT_EQ (tvx_pad_push (src.get (), tvx_buffer_new ()), TVX_FLOW_FLUSHING);
  EXPECT_TRUE (tvx_pad_push_event (sink.get (), tvx_event_new_flush_stop (TRUE)));
  // The flush-stop takes the same way upstream and clears the state on both pads, so data flows
  // again.
  EXPECT_EQ (tvx_pad_push (src.get (), tvx_buffer_new ()), TVX_FLOW_OK);
}

/* A source pad that serves pulls, for the pull tests. */
TvxFlowReturn
serve_range (TvxPad *, TvxObject *, guint64 offset, guint size, TvxBuffer **buffer)
{
  *buffer = tvx_buffer_new_allocate (nullptr, size, nullptr);
  // Echoes the requested offset into the buffer, so the puller can check that its arguments
  // arrived unchanged.
  TVX_BUFFER_OFFSET (*buffer) = offset;
  return TVX_FLOW_OK;
}

TEST (PadPull, PulledBuffersCarryThePullBit)
{
  tvx_init (nullptr, nullptr);
  auto src = tvx::sink_ref (tvx_pad_new ("src", TVX_PAD_SRC));
  auto sink = tvx::sink_ref (tvx_pad_new ("sink", TVX_PAD_SINK));
  // Pulls asked for on the sink end in this function on the source.
  tvx_pad_set_getrange_function (src.get (), serve_range);
  ASSERT_EQ (tvx_pad_link (src.get (), sink.get ()), TVX_PAD_LINK_OK);
  /* a sink in pull mode puts its peer in pull mode */
  ASSERT_TRUE (tvx_pad_activate_mode (sink.get (), TVX_PAD_MODE_PULL, TRUE));
  EXPECT_EQ (tvx_pad_get_mode (src.get ()), TVX_PAD_MODE_PULL);

  ProbeLog on_src, on_sink;
  tvx_pad_add_probe (src.get (), TVX_PAD_PROBE_TYPE_BUFFER, log_probe, &on_src, nullptr);
  tvx_pad_add_probe (sink.get (), TVX_PAD_PROBE_TYPE_BUFFER, log_probe, &on_sink, nullptr);
  TvxBuffer *buffer = nullptr;
  // The call is made on the sink, crosses the link and reaches serve_range on the source, which
  // stamps offset 100 on the 16 byte buffer.
  ASSERT_EQ (tvx_pad_pull_range (sink.get (), 100, 16, &buffer), TVX_FLOW_OK);
  ASSERT_NE (buffer, nullptr);
  EXPECT_EQ (TVX_BUFFER_OFFSET (buffer), 100u);
  // A pulled buffer belongs to the caller.
  tvx_buffer_unref (buffer);
  // The same BUFFER probe sees pulls and pushes; the PULL bit in place of PUSH tells them apart.
  const guint pulled = TVX_PAD_PROBE_TYPE_BUFFER | TVX_PAD_PROBE_TYPE_PULL;
  EXPECT_EQ (on_src.types, (std::vector<guint>{ pulled }));
  EXPECT_EQ (on_sink.types, (std::vector<guint>{ pulled }));
  EXPECT_EQ (tvx_pad_get_last_flow_return (src.get ()), TVX_FLOW_OK);

  /* pushing on a pulled pad is refused; deactivation stops pulls */
  EXPECT_EQ (tvx_pad_push (src.get (), tvx_buffer_new ()), TVX_FLOW_ERROR);
  ASSERT_TRUE (tvx_pad_set_active (sink.get (), FALSE));
  // The sink brought the source into pull mode, and deactivating the sink takes the source out
  // again.
  EXPECT_FALSE (tvx_pad_is_active (src.get ()));
  buffer = nullptr;
  EXPECT_EQ (tvx_pad_pull_range (sink.get (), 0, 16, &buffer), TVX_FLOW_FLUSHING);
  // A failed pull leaves the caller's pointer as it was, so there is nothing to release.
  EXPECT_EQ (buffer, nullptr);
}

TEST (PadPull, GetRangeSlotAloneDoesNotOfferPull)
{
  tvx_init (nullptr, nullptr);
  auto src = tvx::sink_ref (tvx_pad_new ("src", TVX_PAD_SRC));
  tvx_pad_set_getrange_function (src.get (), serve_range);
  tvx::RefPtr<TvxQuery> query{ tvx_query_new_scheduling () };
  tvx_pad_query (src.get (), query.get ());
  // The filled slot makes pulls possible, but the default answer to the scheduling query does not
  // list pull mode because of it.
  EXPECT_FALSE (tvx_query_has_scheduling_mode (query.get (), TVX_PAD_MODE_PULL));
}

/* ---- blocking ---- */

class BlockedPad : public LinkedPads {
protected:
  // Starts a push and returns once it is held by a blocking probe. Such a probe must be installed
  // first: without one the buffer would pass and the loop would not end. The test has to let the
  // push go and join the thread.
  void push_in_thread ()
  {
    pusher = std::thread ([this] { result = tvx_pad_push (src.get (), tvx_buffer_new ()); });
    while (!tvx_pad_is_blocked (src.get ()))
      std::this_thread::yield ();
  }
  std::thread pusher;
  // Starts with a value that the tests here do not expect, so a push that never stored its result
  // is noticed. It is atomic because the pusher thread writes it.
  std::atomic<TvxFlowReturn> result{ TVX_FLOW_CUSTOM_ERROR };
};

TEST_F (BlockedPad, FlushStartFromAnotherThreadUnblocks)
{
  ProbeLog log;
  tvx_pad_add_probe (src.get (), TVX_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, log_probe, &log, nullptr);
  // "Blocking" says that a blocking probe is installed; "blocked", checked in push_in_thread, says
  // that a push is held by it.
  EXPECT_TRUE (tvx_pad_is_blocking (src.get ()));
  push_in_thread ();
  // The flush must get past the held push, as it is what ends the wait. It comes from this thread
  // because the pusher is stuck.
  EXPECT_TRUE (tvx_pad_push_event (src.get (), tvx_event_new_flush_start ()));
  pusher.join ();
  EXPECT_EQ (result.load (), TVX_FLOW_FLUSHING);
  EXPECT_EQ (received.buffers.load (), 0);
  EXPECT_FALSE (tvx_pad_is_blocked (src.get ()));
  // The first recorded call is the one for the held buffer, and its mask has the BLOCK bit besides
  // the data kind and PUSH. With the answer OK a blocking probe goes on holding the data.
  EXPECT_EQ (log.types.at (0), (guint) (TVX_PAD_PROBE_TYPE_BUFFER | TVX_PAD_PROBE_TYPE_PUSH | TVX_PAD_PROBE_TYPE_BLOCK));
}

TEST_F (BlockedPad, RemovingTheProbeLetsTheBufferThrough)
{
  ProbeLog log;
  gulong id = tvx_pad_add_probe (src.get (), TVX_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, log_probe, &log, nullptr);
  push_in_thread ();
  // With its last blocking probe gone, the pad lets the waiting push continue with the same
  // buffer, so the thread can be joined.
  tvx_pad_remove_probe (src.get (), id);
  pusher.join ();
  EXPECT_EQ (result.load (), TVX_FLOW_OK);
  EXPECT_EQ (received.buffers.load (), 1);
  EXPECT_FALSE (tvx_pad_is_blocking (src.get ()));
}

/* The usual work of a blocking probe: relink while the buffer waits. The
 * buffer goes to the new peer, and the old one, let go meanwhile, is freed
 * once the push is done with it. */
TEST_F (BlockedPad, RelinkedWhileBlockedTheBufferGoesToTheNewPeerAndTheOldOneIsFreed)
{
  Received other;
  auto next = tvx::sink_ref (tvx_pad_new ("next", TVX_PAD_SINK));
  tvx_pad_set_chain_function_full (next.get (), record_chain, &other, nullptr);
  ASSERT_TRUE (tvx_pad_set_active (next.get (), TRUE));
  ProbeLog log;
  gulong id = tvx_pad_add_probe (src.get (), TVX_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, log_probe, &log, nullptr);
  push_in_thread ();
  // The pusher is held in the source's probe and has not entered the sink, so the link can be
  // changed under it.
  ASSERT_TRUE (tvx_pad_unlink (src.get (), sink.get ()));
  sink.reset ();
  ASSERT_EQ (tvx_pad_link (src.get (), next.get ()), TVX_PAD_LINK_OK);
  // Must come after the new link is made. Released earlier, the buffer could find no peer or go on
  // before "next" is in place.
  tvx_pad_remove_probe (src.get (), id);
  pusher.join ();
  EXPECT_EQ (result.load (), TVX_FLOW_OK);
  EXPECT_EQ (received.buffers.load (), 0);
  EXPECT_EQ (other.buffers.load (), 1);
  EXPECT_EQ (sink_alive, nullptr) << "the old peer outlived the push";
}

/* A probe that relinks from its callback: the buffer follows the new link. */
TvxPadProbeReturn
relink_probe (TvxPad *pad, TvxPadProbeInfo *, gpointer data)
{
  auto *next = static_cast<TvxPad *> (data);
  // Holds a reference of its own, so the old peer stays valid through the unlink.
  tvx::RefPtr<TvxPad> peer (tvx_pad_get_peer (pad));
  // Makes the callback harmless to repeat: once the pad leads to "next", or has no peer, later
  // buffers change nothing.
  if (peer && peer.get () != next) {
    tvx_pad_unlink (pad, peer.get ());
    tvx_pad_link (pad, next);
  }
  return TVX_PAD_PROBE_OK;
}

TEST_F (LinkedPads, AProbeThatRelinksSendsTheBufferToTheNewPeer)
{
  Received other;
  auto next = tvx::sink_ref (tvx_pad_new ("next", TVX_PAD_SINK));
  tvx_pad_set_chain_function_full (next.get (), record_chain, &other, nullptr);
  ASSERT_TRUE (tvx_pad_set_active (next.get (), TRUE));
  // The peer is looked up after the probes have run. If the pad picked it before, the buffer would
  // still arrive at the old sink.
  tvx_pad_add_probe (src.get (), TVX_PAD_PROBE_TYPE_BUFFER, relink_probe, next.get (), nullptr);
  EXPECT_EQ (tvx_pad_push (src.get (), tvx_buffer_new ()), TVX_FLOW_OK);
  EXPECT_EQ (received.buffers.load (), 0);
  EXPECT_EQ (other.buffers.load (), 1);
}

/* ---- the watcher slot ---- */

struct WatcherCall {
  // Counts notify runs across the whole test; one object stands for each watcher that is set in
  // turn.
  std::atomic<int> notified{ 0 };
  // Stays -1 if the chain function did not run, so the expected 0 also proves that it did.
  int notified_inside = -1; /* when the chain replaced the watcher */
  gpointer seen = nullptr;
};

void
watcher_notify (gpointer data)
{
  static_cast<WatcherCall *> (data)->notified++;
}

// Takes the watcher off the pad from inside a call on that pad, then samples the count before
// returning. The same object is chaindata and watcher, so it can record what it sees.
TvxFlowReturn
replace_watcher_chain (TvxPad *pad, TvxObject *, TvxBuffer *buffer)
{
  auto *w = static_cast<WatcherCall *> (pad->chaindata);
  w->seen = tvx_pad_get_watcher (pad);
  tvx_pad_set_watcher (pad, nullptr, nullptr);
  w->notified_inside = w->notified.load ();
  tvx_buffer_unref (buffer);
  return TVX_FLOW_OK;
}

/* A watcher replaced while a call runs on the pad stays valid through the
 * call: its notify runs once the pad is idle; the pad's dispose runs the
 * notify of the one still set. */
TEST_F (LinkedPads, AWatcherOutlivesTheCallsThatMayReadIt)
{
  WatcherCall w;
  tvx_pad_set_chain_function_full (sink.get (), replace_watcher_chain, &w, nullptr);
  tvx_pad_set_watcher (sink.get (), &w, watcher_notify);
  EXPECT_EQ (tvx_pad_get_watcher (sink.get ()), &w);
  EXPECT_EQ (tvx_pad_push (src.get (), tvx_buffer_new ()), TVX_FLOW_OK);
  EXPECT_EQ (w.seen, &w);
  // The watcher was already replaced at this point, but the chain call was still running, so its
  // notify had to wait.
  EXPECT_EQ (w.notified_inside, 0) << "freed under the running call";
  // The call is over and the pad idle, so the postponed notify has run exactly once.
  EXPECT_EQ (w.notified.load (), 1);
  EXPECT_EQ (tvx_pad_get_watcher (sink.get ()), nullptr);

  /* replaced outside any call: at once; the last one goes with the pad */
  tvx_pad_set_watcher (sink.get (), &w, watcher_notify);
  // Setting the same pointer again still counts as a replacement. No call is running, so the
  // notify of the first setting runs at once and the count goes from 1 to 2.
  tvx_pad_set_watcher (sink.get (), &w, watcher_notify);
  EXPECT_EQ (w.notified.load (), 2);
  tvx_pad_set_chain_function_full (sink.get (), record_chain, &received, nullptr);
  sink.reset ();
  // The second setting was still in place; disposing the pad runs its notify, the third and last.
  EXPECT_EQ (w.notified.load (), 3);
}

/* ---- sticky events ---- */

TEST_F (LinkedPads, StickyEventsResentAfterFlushStopInStickyOrder)
{
  start_stream ();
  tvx_pad_push (src.get (), tvx_buffer_new ());
  // Taking the record here empties it, so the second check covers the flush and what follows
  // alone.
  EXPECT_EQ (received.take (), (std::vector<std::string>{ "stream-start", "caps", "segment", "buffer" }));

  tvx_pad_push_event (src.get (), tvx_event_new_flush_start ());
  tvx_pad_push_event (src.get (), tvx_event_new_flush_stop (TRUE));
  /* the sink keeps stream-start and caps, drops the segment */
  tvx::RefPtr<TvxEvent> kept{ tvx_pad_get_sticky_event (sink.get (), TVX_EVENT_CAPS, 0) };
  // A segment does not outlive a flush, so a new one has to be sent before the next buffer.
  // Stream-start and caps remain valid.
  tvx::RefPtr<TvxEvent> dropped{ tvx_pad_get_sticky_event (sink.get (), TVX_EVENT_SEGMENT, 0) };
  EXPECT_NE (kept, nullptr);
  EXPECT_EQ (dropped, nullptr);

  // Only the segment is pushed, yet stream-start and caps reach the sink before it: the source
  // sends its stored events again after a flush.
  tvx_pad_push_event (src.get (), segment_event ());
  tvx_pad_push (src.get (), tvx_buffer_new ());
  EXPECT_EQ (received.take (), (std::vector<std::string>{ "flush-start", "flush-stop", "stream-start", "caps",
                                                          "segment", "buffer" }));
}

TEST (PadSticky, LateLinkGetsTheStoredEventsInStickyOrder)
{
  tvx_init (nullptr, nullptr);
  Received received;
  auto src = tvx::sink_ref (tvx_pad_new ("src", TVX_PAD_SRC));
  auto sink = tvx::sink_ref (tvx_pad_new ("sink", TVX_PAD_SINK));
  tvx_pad_set_chain_function_full (sink.get (), record_chain, &received, nullptr);
  tvx_pad_set_event_function_full (sink.get (), record_event, &received, nullptr);
  tvx_pad_set_active (src.get (), TRUE);
  tvx_pad_set_active (sink.get (), TRUE);

  /* stored while unlinked, even out of order */
  tvx::RefPtr<TvxCaps> c{ caps ("audio/x-raw") };
  // The tag event takes the list over, so it is not released here.
  TvxTagList *tags = tvx_tag_list_new_empty ();
  // Without a peer a sticky event is stored on the source, and storing it counts as success.
  EXPECT_TRUE (tvx_pad_push_event (src.get (), tvx_event_new_tag (tags)));
  EXPECT_TRUE (tvx_pad_push_event (src.get (), tvx_event_new_caps (c.get ())));
  EXPECT_TRUE (tvx_pad_push_event (src.get (), tvx_event_new_stream_start ("late")));
  EXPECT_TRUE (tvx_pad_push_event (src.get (), segment_event ()));
  // A buffer is not kept for a later link. The push fails and this buffer is gone, unlike the
  // events above.
  EXPECT_EQ (tvx_pad_push (src.get (), tvx_buffer_new ()), TVX_FLOW_NOT_LINKED);
  EXPECT_TRUE (received.take ().empty ());

  ASSERT_EQ (tvx_pad_link (src.get (), sink.get ()), TVX_PAD_LINK_OK);
  // Linking delivers nothing by itself that this test depends on; by the time the buffer arrives,
  // the stored events have gone ahead of it.
  EXPECT_EQ (tvx_pad_push (src.get (), tvx_buffer_new ()), TVX_FLOW_OK);
  // Pushed as tag, caps, stream-start, segment, they arrive as stream-start, caps, segment, tag:
  // the event type sets the order, not the time of the push.
  EXPECT_EQ (received.take (), (std::vector<std::string>{ "stream-start", "caps", "segment", "tag", "buffer" }));

  /* the sink's current caps and stream id come from what it accepted */
  tvx::RefPtr<TvxCaps> current{ tvx_pad_get_current_caps (sink.get ()) };
  EXPECT_TRUE (tvx_caps_is_equal (current.get (), c.get ()));
  tvx::CharPtr id{ tvx_pad_get_stream_id (sink.get ()) };
  EXPECT_STREQ (id.get (), "late");

  std::vector<std::string> order;
  tvx_pad_sticky_events_foreach (
      sink.get (),
      [] (TvxPad *, TvxEvent **ev, gpointer data) -> gboolean {
        static_cast<std::vector<std::string> *> (data)->push_back (TVX_EVENT_TYPE_NAME (*ev));
        // TRUE continues with the next stored event; the slot is left as it is, so this walk just
        // reads.
        return TRUE;
      },
      &order);
  EXPECT_EQ (order, (std::vector<std::string>{ "stream-start", "caps", "segment", "tag" }));
}

TEST_F (LinkedPads, StickyForeachReplacesAndDropsEvents)
{
  start_stream ();
  tvx_pad_push_event (src.get (), tvx_event_new_tag (tvx_tag_list_new_empty ()));
  tvx_pad_sticky_events_foreach (
      src.get (),
      [] (TvxPad *, TvxEvent **ev, gpointer) -> gboolean {
        if (TVX_EVENT_TYPE (*ev) == TVX_EVENT_TAG) {
          // The slot's reference belongs to the callback while it changes it. It releases the old
          // event and leaves null to remove the entry, or a new event to replace it.
          tvx_event_unref (*ev);
          *ev = nullptr;
        } else if (TVX_EVENT_TYPE (*ev) == TVX_EVENT_CAPS) {
          tvx_event_unref (*ev);
          tvx::RefPtr<TvxCaps> c{ tvx_caps_from_string ("video/x-raw, width=(int)8") };
          *ev = tvx_event_new_caps (c.get ());
        }
        return TRUE;
      },
      nullptr);
  tvx::RefPtr<TvxEvent> tag{ tvx_pad_get_sticky_event (src.get (), TVX_EVENT_TAG, 0) };
  EXPECT_EQ (tag, nullptr);
  tvx::RefPtr<TvxCaps> current{ tvx_pad_get_current_caps (src.get ()) };
  tvx::RefPtr<TvxCaps> expected{ caps ("video/x-raw, width=(int)8") };
  EXPECT_TRUE (tvx_caps_is_equal (current.get (), expected.get ()));
  // The callback did not touch the segment, so it must survive the changes made around it.
  tvx::RefPtr<TvxEvent> seg{ tvx_pad_get_sticky_event (src.get (), TVX_EVENT_SEGMENT, 0) };
  EXPECT_NE (seg, nullptr);
}

void
count_caps_notify (GObject *, GParamSpec *, gpointer data)
{
  ++*static_cast<int *> (data);
}

TEST_F (LinkedPads, CapsPropertyNotifiesOnChange)
{
  int src_notes = 0, sink_notes = 0;
  // Connected before the stream starts, so the first caps are counted as a change too.
  g_signal_connect (src.get (), "notify::caps", G_CALLBACK (count_caps_notify), &src_notes);
  g_signal_connect (sink.get (), "notify::caps", G_CALLBACK (count_caps_notify), &sink_notes);
  start_stream ();
  tvx::RefPtr<TvxCaps> same{ caps ("video/x-raw") }, other{ caps ("video/x-raw, width=(int)2") };
  tvx_pad_push_event (src.get (), tvx_event_new_caps (same.get ()));
  tvx_pad_push_event (src.get (), tvx_event_new_caps (other.get ()));
  // Three caps events, two changes: the first caps count, the equal ones do not, and the ones with
  // width 2 do.
  EXPECT_EQ (src_notes, 2);
  EXPECT_EQ (sink_notes, 2);
  TvxCaps *prop = nullptr;
  g_object_get (sink.get (), "caps", &prop, nullptr);
  EXPECT_TRUE (tvx_caps_is_equal (prop, other.get ()));
  // g_object_get returns a reference for boxed values, which the caller has to release.
  tvx_caps_unref (prop);
}

/* ---- flow returns ---- */

TEST (PadFlow, LastFlowReturnOnBothPadsThroughTheirLife)
{
  tvx_init (nullptr, nullptr);
  Received received;
  auto src = tvx::sink_ref (tvx_pad_new ("src", TVX_PAD_SRC));
  auto sink = tvx::sink_ref (tvx_pad_new ("sink", TVX_PAD_SINK));
  tvx_pad_set_chain_function_full (sink.get (), record_chain, &received, nullptr);
  tvx_pad_set_event_function_full (sink.get (), record_event, &received, nullptr);
  ASSERT_EQ (tvx_pad_link (src.get (), sink.get ()), TVX_PAD_LINK_OK);
  // Checks source and sink together, since every step below is expected to leave the same value on
  // both.
  auto both = [&] (TvxFlowReturn expected) {
    EXPECT_EQ (tvx_pad_get_last_flow_return (src.get ()), expected);
    EXPECT_EQ (tvx_pad_get_last_flow_return (sink.get ()), expected);
  };
  // The pads are linked but not active yet, and an inactive pad reports FLUSHING.
  both (TVX_FLOW_FLUSHING);
  tvx_pad_set_active (src.get (), TRUE);
  tvx_pad_set_active (sink.get (), TRUE);
  both (TVX_FLOW_OK);
  received.chain_ret = TVX_FLOW_NOT_NEGOTIATED;
  EXPECT_EQ (tvx_pad_push (src.get (), tvx_buffer_new ()), TVX_FLOW_NOT_NEGOTIATED);
  // The sink's answer is returned to the pusher and also remembered on both pads.
  both (TVX_FLOW_NOT_NEGOTIATED);
  tvx_pad_push_event (src.get (), tvx_event_new_flush_start ());
  both (TVX_FLOW_FLUSHING);
  EXPECT_EQ (tvx_pad_push (src.get (), tvx_buffer_new ()), TVX_FLOW_FLUSHING);
  tvx_pad_push_event (src.get (), tvx_event_new_flush_stop (TRUE));
  // The flush-stop wipes out the earlier NOT_NEGOTIATED. The chain function still answers it, but
  // it has not been called again.
  both (TVX_FLOW_OK);
  received.chain_ret = TVX_FLOW_OK;
  tvx_pad_push_event (src.get (), tvx_event_new_eos ());
  // record_chain would answer OK now, so the EOS comes from the pad, which refuses data after the
  // EOS event.
  EXPECT_EQ (tvx_pad_push (src.get (), tvx_buffer_new ()), TVX_FLOW_EOS);
  both (TVX_FLOW_EOS);
  tvx_pad_set_active (src.get (), FALSE);
  tvx_pad_set_active (sink.get (), FALSE);
  both (TVX_FLOW_FLUSHING);
}

/* ---- rule-breaking traffic ---- */

TEST_F (LinkedPads, EventsAndSeqnumsPassUnchangedRuleBreakingOnesIncluded)
{
  ProbeLog seen;
  tvx_pad_add_probe (src.get (), TVX_PAD_PROBE_TYPE_BUFFER, log_probe, &seen, nullptr);

  /* a buffer before any segment, a flush-stop without flush-start, seqnum 0 */
  EXPECT_EQ (tvx_pad_push (src.get (), tvx_buffer_new ()), TVX_FLOW_OK);
  TvxEvent *stop = tvx_event_new_flush_stop (FALSE);
  // Zero is set by hand, to show that the pads pass on even this value and do not put a fresh
  // seqnum in its place.
  tvx_event_set_seqnum (stop, 0);
  TvxEvent *seg = segment_event ();
  tvx_event_set_seqnum (seg, 4242);
  TvxEvent *eos = tvx_event_new_eos ();
  // Read before the push, because pushing gives the event away.
  guint32 eos_seqnum = tvx_event_get_seqnum (eos);
  EXPECT_TRUE (tvx_pad_push_event (src.get (), stop));
  EXPECT_TRUE (tvx_pad_push_event (src.get (), seg));
  EXPECT_TRUE (tvx_pad_push_event (src.get (), eos));
  /* after EOS: the source's probes see the buffer, the sink answers EOS */
  EXPECT_EQ (tvx_pad_push (src.get (), tvx_buffer_new ()), TVX_FLOW_EOS);
  // Two buffers were pushed and both passed the source's probe, though the second did not reach
  // the sink's chain function.
  EXPECT_EQ (seen.calls, 2);

  /* the very same sticky event pushed twice reaches the peer twice */
  TvxEvent *again = tvx_event_new_tag (tvx_tag_list_new_empty ());
  // Each push consumes one reference, so the first one gets an extra reference and the second uses
  // up the original.
  EXPECT_TRUE (tvx_pad_push_event (src.get (), tvx_event_ref (again)));
  EXPECT_TRUE (tvx_pad_push_event (src.get (), again));

  // The vectors are read in place here, as take() would discard the seqnums and pointers.
  std::scoped_lock guard (received.lock);
  EXPECT_EQ (received.items, (std::vector<std::string>{ "buffer", "flush-stop", "segment", "eos", "tag", "tag" }));
  // Index 0 is the buffer, so flush-stop, segment and EOS are at 1, 2 and 3.
  EXPECT_EQ (received.seqnums[1], 0u);
  EXPECT_EQ (received.seqnums[2], 4242u);
  EXPECT_EQ (received.seqnums[3], eos_seqnum);
  EXPECT_EQ (received.events[1], stop); /* the very event, not a copy */
  EXPECT_EQ (received.events[2], seg);
}

TEST_F (LinkedPads, PushesFromSeveralThreadsAreSerializedByTheStreamLock)
{
  // 4 threads with 2000 buffers each give 8000 calls, enough for pushes to meet on the one source
  // pad.
  constexpr int threads = 4, per_thread = 2000;
  std::vector<std::thread> pushers;
  for (int t = 0; t < threads; t++)
    pushers.emplace_back ([this] {
      for (int i = 0; i < per_thread; i++)
        tvx_pad_push (src.get (), tvx_buffer_new ());
    });
  for (auto &t : pushers)
    t.join ();
  EXPECT_EQ (received.buffers.load (), threads * per_thread);
  // record_chain sets the flag when it is entered while another call is inside. The count above
  // shows that no push was lost, this that no two ran together.
  EXPECT_FALSE (received.overlapped.load ());
}

TEST_F (LinkedPads, RelinkingWhilePushingLosesNothingItAccepted)
{
  std::atomic<int> ok{ 0 }, bad{ 0 };
  std::atomic<bool> done{ false };
  std::thread pusher ([&] {
    for (int i = 0; i < 5000; i++) {
      TvxFlowReturn r = tvx_pad_push (src.get (), tvx_buffer_new ());
      // While the main thread relinks, a push may find the link there or not. OK and NOT_LINKED
      // are both proper answers; anything else counts as bad.
      if (r == TVX_FLOW_OK)
        ok++;
      else if (r != TVX_FLOW_NOT_LINKED)
        bad++;
    }
    done = true;
  });
  while (!done.load ()) {
    tvx_pad_unlink (src.get (), sink.get ());
    tvx_pad_link (src.get (), sink.get ());
  }
  pusher.join ();
  EXPECT_EQ (bad.load (), 0);
  // An OK must mean that the buffer was delivered, and a delivered buffer must be reported as OK,
  // so the two counts agree exactly whatever the timing was.
  EXPECT_EQ (received.buffers.load (), ok.load ());
}

/* ---- queries and caps ---- */

TEST (PadCaps, QueriesAnswerFromTemplateFilterAndInternalLinks)
{
  tvx_init (nullptr, nullptr);
  tvx::RefPtr<TvxCaps> templ_caps{ caps ("video/x-raw, format=(string){ I420, RGB }") };
  auto templ = tvx::sink_ref (tvx_pad_template_new ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, templ_caps.get ()));
  auto sink = tvx::sink_ref (tvx_pad_new_from_template (templ.get (), nullptr));
  // Without a name of its own the pad takes the template's.
  EXPECT_STREQ (TVX_PAD_NAME (sink.get ()), "sink");

  tvx::RefPtr<TvxCaps> all{ tvx_pad_query_caps (sink.get (), nullptr) };
  EXPECT_TRUE (tvx_caps_is_equal (all.get (), templ_caps.get ()));
  tvx::RefPtr<TvxCaps> filter{ caps ("video/x-raw, format=(string)RGB") };
  tvx::RefPtr<TvxCaps> filtered{ tvx_pad_query_caps (sink.get (), filter.get ()) };
  // RGB is one of the template's two formats, so the common part of template and filter is the
  // filter itself.
  EXPECT_TRUE (tvx_caps_is_equal (filtered.get (), filter.get ()));

  /* no peer: the filter, or ANY */
  tvx::RefPtr<TvxCaps> peer_any{ tvx_pad_peer_query_caps (sink.get (), nullptr) };
  EXPECT_TRUE (tvx_caps_is_any (peer_any.get ()));
  tvx::RefPtr<TvxCaps> peer_filter{ tvx_pad_peer_query_caps (sink.get (), filter.get ()) };
  EXPECT_TRUE (tvx_caps_is_equal (peer_filter.get (), filter.get ()));

  tvx::RefPtr<TvxCaps> yuv{ caps ("video/x-raw, format=(string)I420, width=(int)2") };
  tvx::RefPtr<TvxCaps> gray{ caps ("video/x-raw, format=(string)GRAY8") };
  // One of the listed formats with an added width still lies within the template, while GRAY8 is
  // not listed at all.
  EXPECT_TRUE (tvx_pad_query_accept_caps (sink.get (), yuv.get ()));
  EXPECT_FALSE (tvx_pad_query_accept_caps (sink.get (), gray.get ()));
  // The sink itself refused these caps, but with no peer there is nobody to object, so the answer
  // is yes.
  EXPECT_TRUE (tvx_pad_peer_query_accept_caps (sink.get (), gray.get ()));
}

/* The sink's internal link goes to `out`, linked to a peer with narrower caps. */
TvxPad *internal_out;

// The function gets no user data, so the pad to answer with comes from internal_out, which has to
// be set before the first query or event.
TvxIterator *
iterate_to_out (TvxPad *, TvxObject *)
{
  tvx::Value v (TVX_TYPE_PAD);
  g_value_set_object (v.get (), internal_out);
  return tvx_iterator_new_single (TVX_TYPE_PAD, v.get ());
}

TEST (PadCaps, CapsQueriesGoThroughInternalLinksAndEventsFollow)
{
  tvx_init (nullptr, nullptr);
  Received received;
  tvx::RefPtr<TvxCaps> templ_caps{ caps ("video/x-raw") };
  auto templ = tvx::sink_ref (tvx_pad_template_new ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, templ_caps.get ()));
  auto in = tvx::sink_ref (tvx_pad_new_from_template (templ.get (), "in"));
  auto out = tvx::sink_ref (tvx_pad_new ("out", TVX_PAD_SRC));
  // Two alternatives, of which the query on "in" can use one: its own template allows video alone.
  tvx::RefPtr<TvxCaps> down_caps{ caps ("video/x-raw, width=(int)320; audio/x-raw") };
  auto down_templ = tvx::sink_ref (tvx_pad_template_new ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, down_caps.get ()));
  auto down = tvx::sink_ref (tvx_pad_new_from_template (down_templ.get (), "down"));
  tvx_pad_set_event_function_full (down.get (), record_event, &received, nullptr);
  ASSERT_EQ (tvx_pad_link (out.get (), down.get ()), TVX_PAD_LINK_OK);
  // Set before the links function is installed and before any query runs, since iterate_to_out
  // reads it.
  internal_out = out.get ();
  tvx_pad_set_iterate_internal_links_function (in.get (), iterate_to_out);
  for (TvxPad *p : { in.get (), out.get (), down.get () })
    tvx_pad_set_active (p, TRUE);

  tvx::RefPtr<TvxCaps> result{ tvx_pad_query_caps (in.get (), nullptr) };
  tvx::RefPtr<TvxCaps> expected{ caps ("video/x-raw, width=(int)320") };
  // The query goes from "in" over the internal link to "out" and on to "down". What comes back is
  // cut down to the template of "in", leaving video with width 320 and no audio.
  EXPECT_TRUE (tvx_caps_is_equal (result.get (), expected.get ()));

  /* the default event function forwards to the internal links */
  EXPECT_TRUE (tvx_pad_send_event (in.get (), tvx_event_new_stream_start ("fw")));
  EXPECT_EQ (received.take (), (std::vector<std::string>{ "stream-start" }));
}

/* A bare element, for the parts of pads that depend on their element. */
struct PadTestElement {
  TvxElement parent;
};
struct PadTestElementClass {
  TvxElementClass parent_class;
};
// The macro needs both init functions to exist, so they are defined empty below.
G_DEFINE_TYPE (PadTestElement, pad_test_element, TVX_TYPE_ELEMENT)
void pad_test_element_init (PadTestElement *) {}
void pad_test_element_class_init (PadTestElementClass *) {}

TEST (PadElement, DefaultInternalLinksAreThePadsOfTheOtherDirection)
{
  tvx_init (nullptr, nullptr);
  Received received;
  auto element = tvx::sink_ref (TVX_ELEMENT (g_object_new (pad_test_element_get_type (), "name", "el", nullptr)));
  // Plain pointers, because the element takes the new pads over when they are added and keeps them
  // alive until it goes away.
  TvxPad *in = tvx_pad_new ("sink", TVX_PAD_SINK);
  TvxPad *out1 = tvx_pad_new ("src1", TVX_PAD_SRC);
  TvxPad *out2 = tvx_pad_new ("src2", TVX_PAD_SRC);
  for (TvxPad *p : { in, out1, out2 })
    ASSERT_TRUE (tvx_element_add_pad (element.get (), p));
  tvx::RefPtr<TvxElement> parent{ tvx_pad_get_parent_element (in) };
  EXPECT_EQ (parent.get (), element.get ());
  tvx::CharPtr path{ tvx_object_get_path_string (TVX_OBJECT (out1)) };
  EXPECT_STREQ (path.get (), "/el.src1");

  /* an element cannot link to itself */
  EXPECT_EQ (tvx_pad_link (out1, in), TVX_PAD_LINK_WRONG_HIERARCHY);

  auto down1 = tvx::sink_ref (tvx_pad_new ("down1", TVX_PAD_SINK));
  auto down2 = tvx::sink_ref (tvx_pad_new ("down2", TVX_PAD_SINK));
  for (TvxPad *d : { down1.get (), down2.get () })
    tvx_pad_set_event_function_full (d, record_event, &received, nullptr);
  ASSERT_EQ (tvx_pad_link (out1, down1.get ()), TVX_PAD_LINK_OK);
  ASSERT_EQ (tvx_pad_link (out2, down2.get ()), TVX_PAD_LINK_OK);
  for (TvxPad *p : { in, out1, out2, down1.get (), down2.get () })
    tvx_pad_set_active (p, TRUE);

  std::vector<std::string> names;
  TvxIterator *it = tvx_pad_iterate_internal_links (in);
  ASSERT_NE (it, nullptr);
  tvx::Value item;
  // The value is reused from one call to the next, and the loop ends at the first answer that is
  // not OK.
  while (tvx_iterator_next (it, &item) == TVX_ITERATOR_OK)
    names.emplace_back (TVX_PAD_NAME (g_value_get_object (item.get ())));
  tvx_iterator_free (it);
  // The walk from the sink pad gives the source pads in the order they were added, and not the
  // sink pad itself.
  EXPECT_EQ (names, (std::vector<std::string>{ "src1", "src2" }));

  /* the default event function sends to every one of them */
  EXPECT_TRUE (tvx_pad_send_event (in, tvx_event_new_stream_start ("e")));
  // One event sent in comes out twice, once at each downstream pad.
  EXPECT_EQ (received.take (), (std::vector<std::string>{ "stream-start", "stream-start" }));
  tvx::CharPtr id{ tvx_pad_create_stream_id (out1, element.get (), "video") };
  // The element's sink pad has received the stream id "e", so the new id is that one, a slash and
  // the given name.
  EXPECT_STREQ (id.get (), "e/video");
  tvx::CharPtr printed{ tvx_info_strdup_printf ("%p\aA", (void *) out2) };
  // The plain C format would print an address. The suffix after %p makes this function print the
  // object, here as element and pad name.
  EXPECT_STREQ (printed.get (), "<el:src2>");
  // The element's pads are deactivated before the element, their owner, is released at the end of
  // the scope.
  for (TvxPad *p : { in, out1, out2 })
    tvx_pad_set_active (p, FALSE);
}

// Answers the URI query and leaves all others to the default handler, so the pad otherwise behaves
// as usual.
gboolean
answer_uri (TvxPad *pad, TvxObject *parent, TvxQuery *query)
{
  if (TVX_QUERY_TYPE (query) != TVX_QUERY_URI)
    return tvx_pad_query_default (pad, parent, query);
  tvx_query_set_uri (query, "file:///media/clip.tvxm");
  return TRUE;
}

TEST (PadStreamId, SourcesDeriveIdsFromTheirUri)
{
  tvx_init (nullptr, nullptr);
  auto a = tvx::sink_ref (tvx_pad_new ("a", TVX_PAD_SRC));
  auto b = tvx::sink_ref (tvx_pad_new ("b", TVX_PAD_SRC));
  auto c = tvx::sink_ref (tvx_pad_new ("c", TVX_PAD_SRC));
  tvx_pad_set_query_function (a.get (), answer_uri);
  tvx_pad_set_query_function (b.get (), answer_uri);
  // The printf form expands "video_%u" with 1 to "video_1", the same text that b passes directly,
  // so the two forms can be compared.
  tvx::CharPtr ida{ tvx_pad_create_stream_id_printf (a.get (), nullptr, "video_%u", 1u) };
  tvx::CharPtr idb{ tvx_pad_create_stream_id (b.get (), nullptr, "video_1") };
  tvx::CharPtr idc{ tvx_pad_create_stream_id (c.get (), nullptr, "video_1") };
  // The length -1 makes GLib hash the string up to its terminating zero.
  tvx::CharPtr hash{ g_compute_checksum_for_string (G_CHECKSUM_SHA256, "file:///media/clip.tvxm", -1) };
  std::string expected = std::string (hash.get ()) + "/video_1";
  // With a URI the id is the SHA-256 of the URI in hex, a slash and the given name. It depends on
  // nothing else, so two pads with the same URI agree.
  EXPECT_EQ (std::string (ida.get ()), expected);
  EXPECT_STREQ (ida.get (), idb.get ());
  /* without a URI: random, so two calls differ */
  tvx::CharPtr idc2{ tvx_pad_create_stream_id (c.get (), nullptr, nullptr) };
  // c has no URI function, so even with the same name its id cannot be the one derived from the
  // URI.
  EXPECT_STRNE (idc.get (), expected.c_str ());
  EXPECT_STRNE (idc2.get (), idc.get ());
}

TEST (PadTemplate, NamesPresenceAndStaticForm)
{
  tvx_init (nullptr, nullptr);
  static TvxStaticPadTemplate video =
      TVX_STATIC_PAD_TEMPLATE ("video_%u", TVX_PAD_SRC, TVX_PAD_SOMETIMES, TVX_STATIC_CAPS ("video/x-raw"));
  auto templ = tvx::sink_ref (tvx_static_pad_template_get (&video));
  ASSERT_NE (templ, nullptr);
  EXPECT_STREQ (TVX_PAD_TEMPLATE_NAME_TEMPLATE (templ.get ()), "video_%u");
  EXPECT_EQ (TVX_PAD_TEMPLATE_PRESENCE (templ.get ()), TVX_PAD_SOMETIMES);
  tvx::RefPtr<TvxCaps> c{ tvx_pad_template_get_caps (templ.get ()) };
  tvx::RefPtr<TvxCaps> expected{ caps ("video/x-raw") };
  EXPECT_TRUE (tvx_caps_is_equal (c.get (), expected.get ()));

  auto pad = tvx::sink_ref (tvx_pad_new_from_static_template (&video, "video_0"));
  EXPECT_EQ (tvx_pad_get_direction (pad.get ()), TVX_PAD_SRC);
  tvx::RefPtr<TvxPadTemplate> from_pad{ tvx_pad_get_pad_template (pad.get ()) };
  // The pad remembers its template, whose name stays the pattern although the pad itself is called
  // "video_0".
  EXPECT_STREQ (TVX_PAD_TEMPLATE_NAME_TEMPLATE (from_pad.get ()), "video_%u");

  tvx::RefPtr<TvxCaps> any{ tvx_caps_new_any () };
  /* conversion specifications belong to sometimes and request templates */
  EXPECT_EQ (tvx_pad_template_new ("src_%u", TVX_PAD_SRC, TVX_PAD_ALWAYS, any.get ()), nullptr);
  // The presence would allow a conversion here, so it is %x itself that is refused.
  EXPECT_EQ (tvx_pad_template_new ("src_%x", TVX_PAD_SRC, TVX_PAD_REQUEST, any.get ()), nullptr);
  // More than one conversion in a name is accepted for a request template.
  auto req = tvx::sink_ref (tvx_pad_template_new ("sink_%u_%u", TVX_PAD_SINK, TVX_PAD_REQUEST, any.get ()));
  EXPECT_NE (req, nullptr);
}

TEST (PadTask, StartPauseStop)
{
  tvx_init (nullptr, nullptr);
  auto pad = tvx::sink_ref (tvx_pad_new ("src", TVX_PAD_SRC));
  struct State {
    TvxPad *pad;
    // Atomic because the task's thread increments it while the test reads it.
    std::atomic<int> runs{ 0 };
  } state{ pad.get () };
  EXPECT_EQ (tvx_pad_get_task_state (pad.get ()), TVX_TASK_STOPPED);
  ASSERT_TRUE (tvx_pad_start_task (
      pad.get (),
      [] (gpointer data) {
        auto *s = static_cast<State *> (data);
        s->runs++;
        std::this_thread::yield ();
      },
      &state, nullptr));
  // Waiting for 3 runs shows that the task calls the function again and again, not just once.
  while (state.runs.load () < 3)
    std::this_thread::yield ();
  EXPECT_EQ (tvx_pad_get_task_state (pad.get ()), TVX_TASK_STARTED);
  EXPECT_TRUE (tvx_pad_pause_task (pad.get ()));
  EXPECT_EQ (tvx_pad_get_task_state (pad.get ()), TVX_TASK_PAUSED);
  int runs = state.runs.load ();
  /* paused: the function does not run, and the stream lock can be taken.
   * The paused thread takes the lock for a moment to look at the state, so
   * a try-lock right after the pause may fail: wait for the lock instead. */
  std::this_thread::sleep_for (std::chrono::milliseconds (20));
  TVX_PAD_STREAM_LOCK (pad.get ());
  TVX_PAD_STREAM_UNLOCK (pad.get ());
  EXPECT_EQ (state.runs.load (), runs);
  // The task function points at the local state, which is destroyed before the pad is, so the task
  // has to be stopped here.
  EXPECT_TRUE (tvx_pad_stop_task (pad.get ()));
  EXPECT_EQ (tvx_pad_get_task_state (pad.get ()), TVX_TASK_STOPPED);
}

} // namespace
