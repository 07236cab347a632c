/* The bus: posts from many threads keep each thread's order, the sync handler
 * and "sync-message" run on the posting thread, counted enables, watches on a
 * main context, filtered and timed pops, flushing, asynchronous replies. */
#include <gtest/gtest.h>
#include <tvx/tvx-stream-collection.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

// Names the calls by which tvx::RefPtr takes and drops a message reference; the tests below hold
// popped and peeked messages that way.
TVX_DEFINE_REF_OPS (TvxMessage, tvx_message_ref, tvx_message_unref);

namespace {

// Each test gets a new bus and must have given back every reference to it by the time TearDown
// runs, or the leak check there fails.
class BusTest : public testing::Test {
protected:
  void SetUp () override
  {
    // Set before tvx_init, so the variable is already in place when the library starts.
    g_setenv ("TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
    tvx_init (nullptr, nullptr);
    bus = tvx::take_ref (tvx_bus_new ());
    // The weak pointer holds no reference; GObject sets watch_bus to null when the bus goes away,
    // which is what TearDown looks at.
    g_object_add_weak_pointer (G_OBJECT (bus.get ()), reinterpret_cast<gpointer *> (&watch_bus));
    watch_bus = bus.get ();
  }
  void TearDown () override
  {
    // The fixture's own reference goes first. If a source, a message or a test still holds
    // another, watch_bus stays set and the check fails.
    bus.reset ();
    EXPECT_EQ (watch_bus, nullptr) << "the bus leaked";
  }

  tvx::RefPtr<TvxBus> bus;
  TvxBus *watch_bus = nullptr;
};

// The message has no source object. tvx_bus_post takes over the returned reference, so a caller
// that does not post the message must unref it.
TvxMessage *
app_message (const char *name, int thread = 0, int index = 0)
{
  return tvx_message_new_application (
      nullptr, tvx_structure_new (name, "thread", G_TYPE_INT, thread, "index", G_TYPE_INT, index, nullptr));
}

// A missing or non-integer field leaves v at -1, a value no test posts, so a comparison with an
// expected index fails.
int
field (TvxMessage *m, const char *name)
{
  int v = -1;
  tvx_structure_get_int (tvx_message_get_structure (m), name, &v);
  return v;
}

} // namespace

TEST_F (BusTest, PostsFromManyThreadsKeepEachThreadsOrder)
{
  // Makes 2000 messages in all. Order is checked within each thread only; how the eight streams
  // interleave is left open.
  constexpr int threads = 8, per_thread = 250;
  /* the field names become quarks here, not in eight threads at once */
  tvx_message_unref (app_message ("m"));
  std::vector<std::thread> posters;
  // t is captured by value because the loop variable changes while the threads run.
  for (int t = 0; t < threads; t++)
    posters.emplace_back ([this, t] {
      for (int i = 0; i < per_thread; i++)
        EXPECT_TRUE (tvx_bus_post (bus.get (), app_message ("m", t, i)));
    });
  /* pop while they post: a pop with a timeout wakes for each new message */
  std::map<int, int> next;
  int total = 0;
  while (total < threads * per_thread) {
    // The five second limit turns a lost message into a null result and a failed test rather than
    // an endless wait.
    tvx::RefPtr<TvxMessage> m (tvx_bus_timed_pop (bus.get (), 5 * TVX_SECOND));
    ASSERT_TRUE (m);
    int t = field (m.get (), "thread");
    // A thread's entry in next starts at 0 and grows by one per message. If index 6 arrived right
    // after index 4, it would be compared with 5 and fail, so gaps, repeats and swaps all show.
    EXPECT_EQ (field (m.get (), "index"), next[t]++);
    total++;
  }
  for (auto &p : posters)
    p.join ();
  EXPECT_FALSE (tvx_bus_have_pending (bus.get ()));
}

namespace {

// Plain fields are enough: the posting thread writes them, and the test reads them after joining
// it.
struct HandlerState {
  GThread *thread = nullptr;
  int calls = 0;
  int notified = 0;
};

// Records the calling thread, then decides by name: "drop" never reaches the queue, any other
// message is queued as usual.
TvxBusSyncReply
drop_named_drop (TvxBus *, TvxMessage *message, gpointer data)
{
  auto *st = static_cast<HandlerState *> (data);
  st->thread = g_thread_self ();
  st->calls++;
  return tvx_message_has_name (message, "drop") ? TVX_BUS_DROP : TVX_BUS_PASS;
}

void
notify_cb (gpointer data)
{
  static_cast<HandlerState *> (data)->notified++;
}

} // namespace

TEST_F (BusTest, SyncHandlerRunsOnThePostingThreadAndDecides)
{
  // This lives on the stack while the bus lasts until TearDown, so the handler must be cleared
  // before the test returns.
  HandlerState st;
  tvx_bus_set_sync_handler (bus.get (), drop_named_drop, &st, notify_cb);
  GThread *poster = nullptr;
  std::thread t ([&] {
    poster = g_thread_self ();
    tvx_bus_post (bus.get (), app_message ("drop"));
    tvx_bus_post (bus.get (), app_message ("keep"));
  });
  t.join ();
  EXPECT_EQ (st.calls, 2);
  EXPECT_EQ (st.thread, poster);
  // "drop" was posted first, so finding "keep" at the head shows that the dropped message was
  // never queued.
  tvx::RefPtr<TvxMessage> m (tvx_bus_pop (bus.get ()));
  ASSERT_TRUE (m);
  EXPECT_TRUE (tvx_message_has_name (m.get (), "keep"));
  EXPECT_FALSE (tvx_bus_have_pending (bus.get ()));

  /* replacing the handler releases the old user data */
  tvx_bus_set_sync_handler (bus.get (), nullptr, nullptr, nullptr);
  EXPECT_EQ (st.notified, 1);
  // Without a handler even a message named "drop" is queued, and the call count stays at 2.
  tvx_bus_post (bus.get (), app_message ("drop"));
  EXPECT_EQ (st.calls, 2);
  EXPECT_TRUE (tvx_bus_have_pending (bus.get ()));
}

namespace {

void
count_cb (TvxBus *, TvxMessage *, gpointer data)
{
  ++*static_cast<int *> (data);
}

} // namespace

TEST_F (BusTest, SyncMessageEmissionIsCountedAndDetailed)
{
  int eos = 0, any = 0;
  // The detail limits this handler to EOS messages, while the one without a detail sees every
  // emission.
  g_signal_connect (bus.get (), "sync-message::eos", G_CALLBACK (count_cb), &eos);
  g_signal_connect (bus.get (), "sync-message", G_CALLBACK (count_cb), &any);
  auto post_eos = [&] { tvx_bus_post (bus.get (), tvx_message_new_eos (nullptr)); };

  post_eos ();
  EXPECT_EQ (any, 0) << "no emission before it is enabled";
  tvx_bus_enable_sync_message_emission (bus.get ());
  tvx_bus_enable_sync_message_emission (bus.get ());
  // With two enables in force, this post raises both counters to 1 and the application message
  // raises only any, to 2. One disable leaves emission on, the second ends it.
  post_eos ();
  tvx_bus_post (bus.get (), app_message ("other"));
  EXPECT_EQ (eos, 1);
  EXPECT_EQ (any, 2);
  tvx_bus_disable_sync_message_emission (bus.get ());
  post_eos ();
  EXPECT_EQ (eos, 2) << "one enable is still in force";
  tvx_bus_disable_sync_message_emission (bus.get ());
  post_eos ();
  EXPECT_EQ (eos, 2);
  // Nothing pops the messages posted here, so flushing clears what is still queued before
  // teardown.
  tvx_bus_set_flushing (bus.get (), TRUE);
}

namespace {

struct WatchState {
  GThread *thread = nullptr;
  int received = 0;
};

void
message_cb (TvxBus *, TvxMessage *message, gpointer data)
{
  auto *st = static_cast<WatchState *> (data);
  if (tvx_message_has_name (message, "hello")) {
    st->thread = g_thread_self ();
    st->received++;
  }
}

} // namespace

TEST_F (BusTest, SignalWatchDispatchesOnTheCallersMainContextAndIsCounted)
{
  GMainContext *context = g_main_context_new ();
  // Must come before the watch is added, because a watch attaches to the thread default context of
  // the thread that adds it.
  g_main_context_push_thread_default (context);
  WatchState st;
  g_signal_connect (bus.get (), "message::application", G_CALLBACK (message_cb), &st);
  tvx_bus_add_signal_watch (bus.get ());
  tvx_bus_add_signal_watch (bus.get ());
  // The signal watch already occupies the bus, so adding another kind of watch yields the id 0.
  EXPECT_EQ (tvx_bus_add_watch (bus.get (), tvx_bus_async_signal_func, nullptr), 0u)
      << "one watch per bus";

  // Posting from another thread makes the thread check meaningful: the callback must run where the
  // context is iterated, not where the post was made.
  std::thread t ([this] { tvx_bus_post (bus.get (), app_message ("hello")); });
  t.join ();
  while (st.received == 0)
    g_main_context_iteration (context, TRUE);
  EXPECT_EQ (st.thread, g_thread_self ());

  /* the first remove leaves the second watcher's watch in place */
  tvx_bus_remove_signal_watch (bus.get ());
  tvx_bus_post (bus.get (), app_message ("hello"));
  while (st.received == 1)
    g_main_context_iteration (context, TRUE);

  tvx_bus_remove_signal_watch (bus.get ());
  tvx_bus_post (bus.get (), app_message ("hello"));
  // Runs without blocking until nothing is left to dispatch, so a watch that was still attached
  // would have had its chance to take the third message.
  while (g_main_context_iteration (context, FALSE))
    ;
  EXPECT_EQ (st.received, 2);
  EXPECT_TRUE (tvx_bus_have_pending (bus.get ())) << "no watch took it";

  g_main_context_pop_thread_default (context);
  g_main_context_unref (context);
  tvx_bus_set_flushing (bus.get (), TRUE);
}

namespace {

// Returning G_SOURCE_REMOVE makes the main loop destroy the watch after a single message.
gboolean
stop_after_one (TvxBus *, TvxMessage *, gpointer data)
{
  ++*static_cast<int *> (data);
  return G_SOURCE_REMOVE;
}

} // namespace

TEST_F (BusTest, AWatchReturningFalseGoesAway)
{
  GMainContext *context = g_main_context_new ();
  g_main_context_push_thread_default (context);
  int calls = 0;
  EXPECT_NE (tvx_bus_add_watch (bus.get (), stop_after_one, &calls), 0u);
  // Both messages are queued before the context runs, so a watch that outlived its first callback
  // would also take "b" and bring calls to 2.
  tvx_bus_post (bus.get (), app_message ("a"));
  tvx_bus_post (bus.get (), app_message ("b"));
  while (calls == 0)
    g_main_context_iteration (context, TRUE);
  while (g_main_context_iteration (context, FALSE))
    ;
  EXPECT_EQ (calls, 1);
  /* the watch is gone: a new one can be added and gets the rest */
  EXPECT_NE (tvx_bus_add_watch (bus.get (), stop_after_one, &calls), 0u);
  while (calls == 1)
    g_main_context_iteration (context, TRUE);
  while (g_main_context_iteration (context, FALSE))
    ;
  EXPECT_FALSE (tvx_bus_remove_watch (bus.get ())) << "it removed itself";
  g_main_context_pop_thread_default (context);
  g_main_context_unref (context);
}

TEST_F (BusTest, TimedPopFilteredDropsOtherTypesAndWaitsForTheWantedOne)
{
  tvx_bus_post (bus.get (), app_message ("skipped"));
  // A zero timeout looks through what is queued and returns at once; messages that do not match
  // are discarded on the way.
  EXPECT_EQ (tvx_bus_timed_pop_filtered (bus.get (), 0, TVX_MESSAGE_EOS), nullptr);
  EXPECT_FALSE (tvx_bus_have_pending (bus.get ())) << "the application message was dropped";

  gint64 before = g_get_monotonic_time ();
  EXPECT_EQ (tvx_bus_timed_pop_filtered (bus.get (), 20 * TVX_MSECOND, TVX_MESSAGE_EOS), nullptr);
  // The monotonic clock counts microseconds, so 20 milliseconds are 20000.
  EXPECT_GE (g_get_monotonic_time () - before, 20000) << "it waited for the timeout";

  std::thread t ([this] {
    tvx_bus_post (bus.get (), app_message ("noise"));
    tvx_bus_post (bus.get (), tvx_message_new_eos (nullptr));
  });
  // The noise message must not end the wait: the same call drops it and goes on until EOS arrives.
  // Combining two enumerators gives an integer, hence the cast.
  tvx::RefPtr<TvxMessage> eos (tvx_bus_timed_pop_filtered (bus.get (), TVX_CLOCK_TIME_NONE,
                                                           TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)));
  t.join ();
  ASSERT_TRUE (eos);
  EXPECT_EQ (TVX_MESSAGE_TYPE (eos.get ()), TVX_MESSAGE_EOS);

  /* peek leaves it queued; pop_filtered takes the matching one */
  tvx_bus_post (bus.get (), app_message ("x"));
  tvx_bus_post (bus.get (), tvx_message_new_eos (nullptr));
  tvx::RefPtr<TvxMessage> peeked (tvx_bus_peek (bus.get ()));
  ASSERT_TRUE (peeked);
  EXPECT_EQ (TVX_MESSAGE_TYPE (peeked.get ()), TVX_MESSAGE_APPLICATION);
  // "x" is ahead of the EOS message and is discarded to reach it, which is why the queue is empty
  // afterwards.
  tvx::RefPtr<TvxMessage> popped (tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_EOS));
  ASSERT_TRUE (popped);
  EXPECT_FALSE (tvx_bus_have_pending (bus.get ()));
}

/* Extended types are the EXTENDED bit plus a number: their low bits are no
 * plain types, so EOS | ERROR must not take a stream collection (2) or a
 * property notification (1). */
TEST_F (BusTest, FiltersTellExtendedTypesFromPlainOnes)
{
  // The expected types are listed in posting order, since the result is compared element by
  // element.
  struct Case {
    TvxMessageType filter;
    std::vector<TvxMessageType> taken;
  };
  // The property notification filter also takes EOS because its number, 1, is the EOS bit. The
  // stream collection's number, 2, shares no bit with EOS or with 1, so that filter takes its own
  // type alone.
  const Case cases[] = {
    { TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR), { TVX_MESSAGE_EOS } },
    { TVX_MESSAGE_STREAM_COLLECTION, { TVX_MESSAGE_STREAM_COLLECTION } },
    { TVX_MESSAGE_PROPERTY_NOTIFY, { TVX_MESSAGE_EOS, TVX_MESSAGE_PROPERTY_NOTIFY } },
    /* a combined filter covers the numbers 1 and 2 of extended types */
    { TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_STREAM_COLLECTION),
      { TVX_MESSAGE_EOS, TVX_MESSAGE_PROPERTY_NOTIFY, TVX_MESSAGE_STREAM_COLLECTION } },
    { TVX_MESSAGE_ANY, { TVX_MESSAGE_EOS, TVX_MESSAGE_PROPERTY_NOTIFY, TVX_MESSAGE_STREAM_COLLECTION } },
  };
  for (const Case &c : cases) {
    tvx::RefPtr<TvxStreamCollection> collection (tvx_stream_collection_new (nullptr));
    GValue v = G_VALUE_INIT;
    g_value_init (&v, G_TYPE_INT);
    tvx_bus_post (bus.get (), tvx_message_new_eos (nullptr));
    tvx_bus_post (bus.get (), tvx_message_new_property_notify (TVX_OBJECT (bus.get ()), "p", &v));
    tvx_bus_post (bus.get (), tvx_message_new_stream_collection (nullptr, collection.get ()));
    std::vector<TvxMessageType> taken;
    // Each message is released at the end of its round, and the loop stops at the null returned
    // once no match is left.
    while (tvx::RefPtr<TvxMessage> m { tvx_bus_pop_filtered (bus.get (), c.filter) })
      taken.push_back (TVX_MESSAGE_TYPE (m.get ()));
    EXPECT_EQ (taken, c.taken) << "filter 0x" << std::hex << guint (c.filter);
    // Turning flushing on empties the queue, and turning it off lets the next case post again.
    tvx_bus_set_flushing (bus.get (), TRUE);
    tvx_bus_set_flushing (bus.get (), FALSE);
  }
}

TEST_F (BusTest, FlushingEmptiesTheQueueAndRefusesPosts)
{
  tvx_bus_post (bus.get (), app_message ("a"));
  std::atomic<bool> woke { false };
  std::thread waiter ([&] {
    /* a waiting pop returns when the bus starts flushing */
    tvx::RefPtr<TvxMessage> m (tvx_bus_timed_pop_filtered (bus.get (), TVX_CLOCK_TIME_NONE, TVX_MESSAGE_EOS));
    EXPECT_FALSE (m);
    woke = true;
  });
  // The waiter may already be blocked or may not have started its pop yet; in both cases the pop
  // has to return null, so flushing stays on until the join.
  tvx_bus_set_flushing (bus.get (), TRUE);
  waiter.join ();
  EXPECT_TRUE (woke);
  EXPECT_FALSE (tvx_bus_have_pending (bus.get ()));
  EXPECT_FALSE (tvx_bus_post (bus.get (), app_message ("b")));
  tvx_bus_set_flushing (bus.get (), FALSE);
  EXPECT_TRUE (tvx_bus_post (bus.get (), app_message ("c")));
  EXPECT_TRUE (tvx_bus_have_pending (bus.get ()));
}

namespace {

TvxBusSyncReply
always_async (TvxBus *, TvxMessage *, gpointer)
{
  return TVX_BUS_ASYNC;
}

} // namespace

TEST_F (BusTest, AnAsyncReplyHoldsThePosterUntilTheMessageIsTaken)
{
  tvx_bus_set_sync_handler (bus.get (), always_async, nullptr, nullptr);
  std::atomic<bool> returned { false };
  std::thread poster ([&] {
    EXPECT_TRUE (tvx_bus_post (bus.get (), app_message ("held")));
    returned = true;
  });
  // The post cannot finish before this pop, so joining the poster any earlier would deadlock.
  tvx::RefPtr<TvxMessage> m (tvx_bus_timed_pop (bus.get (), 5 * TVX_SECOND));
  ASSERT_TRUE (m);
  // m still holds the message here, so it is taking it from the queue, not releasing it, that lets
  // the post return.
  poster.join ();
  EXPECT_TRUE (returned);
}

TEST_F (BusTest, ASourceFromCreateWatchWakesItsContextOnAPost)
{
  GMainContext *context = g_main_context_new ();
  GSource *source = tvx_bus_create_watch (bus.get ());
  int calls = 0;
  // The source calls back with the bus signature, not that of GSourceFunc. The plus sign turns the
  // lambda into a function pointer, and the step through void (*) () keeps compilers from warning
  // about the mismatched cast.
  g_source_set_callback (source, reinterpret_cast<GSourceFunc> (reinterpret_cast<void (*) ()> (
                                     +[] (TvxBus *, TvxMessage *, gpointer data) -> gboolean {
                                       ++*static_cast<int *> (data);
                                       return G_SOURCE_CONTINUE;
                                     })),
                         &calls, nullptr);
  g_source_attach (source, context);
  std::thread t ([this] { tvx_bus_post (bus.get (), app_message ("wake")); });
  /* blocks in poll until the post wakes the context */
  while (calls == 0)
    g_main_context_iteration (context, TRUE);
  t.join ();
  EXPECT_EQ (calls, 1);
  // Destroying detaches the source from the context; the unref then drops the reference that came
  // from creating it. An unref alone would leave it attached.
  g_source_destroy (source);
  g_source_unref (source);
  g_main_context_unref (context);
}
