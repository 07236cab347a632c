/* TvxTestClock: waiters block until the time reaches them or they are released,
 * pending ids in time order, crank, advance_time, asynchronous ids. */
#include <gtest/gtest.h>
#include <tvx/check/tvx-test-clock.h>
#include <tvx/tvx-glue.hh>

#include <memory>
#include <thread>
#include <vector>

namespace {

// A TvxClockID is an untyped pointer, hence the unique_ptr over void with its own deleter.
struct IdUnref {
  void operator() (void *id) const noexcept { tvx_clock_id_unref (id); }
};
using IdPtr = std::unique_ptr<void, IdUnref>;

// The lists handed out by the clock own a reference on each id, so the ids are released along with
// the list nodes.
struct ListFree {
  void operator() (GList *l) const noexcept { g_list_free_full (l, tvx_clock_id_unref); }
};
using IdList = std::unique_ptr<GList, ListFree>;

/* A thread waiting on one id; the results are read after join (). */
struct Waiter {
  TvxClockReturn ret = TVX_CLOCK_ERROR;
  TvxClockTimeDiff jitter = 0;
  // Must stay the last member: members are initialised in declaration order and the thread starts
  // writing ret and jitter as soon as it exists. Declared earlier, it could have its results
  // overwritten by their initialisers.
  std::thread thread;
  explicit Waiter (TvxClockID id)
      : thread ([this, id] { ret = tvx_clock_id_wait (id, &jitter); })
  {
  }
  // Destroying a std::thread that is still joinable ends the program. A test that leaves early
  // through an ASSERT gets here without having called join ().
  ~Waiter ()
  {
    if (thread.joinable ())
      thread.join ();
  }
  void join () { thread.join (); }
};

class TestClock : public testing::Test {
protected:
  // take_ref adopts the reference as it is, because a new test clock is not floating, which the
  // first test checks.
  tvx::RefPtr<TvxClock> clock_ = tvx::take_ref (tvx_test_clock_new ());
  TvxTestClock *tc () { return TVX_TEST_CLOCK (clock_.get ()); }
  IdPtr single (TvxClockTime t) { return IdPtr (tvx_clock_new_single_shot_id (clock_.get (), t)); }
};

/* Fired times, in firing order; runs on the thread that releases the id. */
gboolean
append_time_cb (TvxClock *, TvxClockTime time, TvxClockID, gpointer data) noexcept
{
  // No lock is needed: the callback runs inside the call that releases the id, and the tests make
  // that call on their own thread.
  static_cast<std::vector<TvxClockTime> *> (data)->push_back (time);
  return TRUE;
}

} // namespace

TEST_F (TestClock, NewClocksAndStartTime)
{
  EXPECT_FALSE (g_object_is_floating (clock_.get ()));
  EXPECT_EQ (tvx_clock_get_time (clock_.get ()), 0u);
  auto later = tvx::take_ref (tvx_test_clock_new_with_start_time (5 * TVX_SECOND));
  EXPECT_EQ (tvx_clock_get_time (later.get ()), 5 * TVX_SECOND);
  guint64 start = 0;
  g_object_get (later.get (), "start-time", &start, nullptr);
  EXPECT_EQ (start, 5 * TVX_SECOND);
  TvxClockType type;
  g_object_get (later.get (), "clock-type", &type, nullptr);
  EXPECT_EQ (type, TVX_CLOCK_TYPE_MONOTONIC);
  // With nothing pending the three queries answer at once with NONE, FALSE and null and do not
  // block.
  EXPECT_EQ (tvx_test_clock_get_next_entry_time (tc ()), TVX_CLOCK_TIME_NONE);
  EXPECT_FALSE (tvx_test_clock_peek_next_pending_id (tc (), nullptr));
  EXPECT_EQ (tvx_test_clock_process_next_clock_id (tc ()), nullptr);
}

TEST_F (TestClock, WaiterBlocksUntilCrank)
{
  IdPtr id = single (TVX_SECOND);
  Waiter w (id.get ());
  TvxClockID pending = nullptr;
  // Blocks until the waiter's thread has registered its id; without it the checks below would race
  // with the thread's start. The id comes back with a reference that has to be released.
  tvx_test_clock_wait_for_next_pending_id (tc (), &pending);
  EXPECT_EQ (pending, id.get ());
  tvx_clock_id_unref (pending);
  EXPECT_TRUE (tvx_test_clock_has_id (tc (), id.get ()));
  EXPECT_EQ (tvx_test_clock_peek_id_count (tc ()), 1u);
  EXPECT_EQ (tvx_test_clock_get_next_entry_time (tc ()), TVX_SECOND);
  EXPECT_EQ (tvx_clock_get_time (clock_.get ()), 0u) << "time does not move by itself";

  // A crank moves the time to the next pending id, here from 0 to 1 s, and releases it.
  EXPECT_TRUE (tvx_test_clock_crank (tc ()));
  w.join ();
  EXPECT_EQ (w.ret, TVX_CLOCK_OK);
  // Jitter is the clock's time at the start of the wait minus the id's time: 0 - 1 s = -1 s.
  EXPECT_EQ (w.jitter, -TvxClockTimeDiff (TVX_SECOND));
  EXPECT_EQ (tvx_clock_get_time (clock_.get ()), TVX_SECOND);
  EXPECT_EQ (tvx_test_clock_peek_id_count (tc ()), 0u);
  EXPECT_FALSE (tvx_test_clock_has_id (tc (), id.get ()));
}

TEST_F (TestClock, DueIdsDoNotBlock)
{
  // At 2 s, an id for 2 s is exactly due (jitter 0, OK) and one for 1 s is overdue (jitter 2 s - 1
  // s = 1 s, EARLY). Neither is queued, so the waits can run on the test's own thread.
  tvx_test_clock_set_time (tc (), 2 * TVX_SECOND);
  IdPtr now = single (2 * TVX_SECOND);
  IdPtr past = single (TVX_SECOND);
  TvxClockTimeDiff jitter = 0;
  EXPECT_EQ (tvx_clock_id_wait (now.get (), &jitter), TVX_CLOCK_OK);
  EXPECT_EQ (jitter, 0);
  EXPECT_EQ (tvx_clock_id_wait (past.get (), &jitter), TVX_CLOCK_EARLY);
  EXPECT_EQ (jitter, TvxClockTimeDiff (TVX_SECOND));
  EXPECT_EQ (tvx_test_clock_peek_id_count (tc ()), 0u);
}

TEST_F (TestClock, CrankReleasesInTimeOrder)
{
  std::vector<TvxClockTime> fired;
  std::vector<IdPtr> ids;
  // Added out of order and with a duplicate, so the order of firing can only come from the clock's
  // sorting.
  for (TvxClockTime t : { 3 * TVX_SECOND, TVX_SECOND, 2 * TVX_SECOND, 2 * TVX_SECOND }) {
    ids.push_back (single (t));
    ASSERT_EQ (tvx_clock_id_wait_async (ids.back ().get (), append_time_cb, &fired, nullptr), TVX_CLOCK_OK);
  }
  /* a synchronous waiter between them */
  IdPtr sync_id = single (TVX_SECOND + 500 * TVX_MSECOND);
  Waiter w (sync_id.get ());
  // Four asynchronous ids and the waiter make five. The waiter registers from its own thread, so
  // cranking any sooner could pass it by.
  tvx_test_clock_wait_for_multiple_pending_ids (tc (), 5, nullptr);

  std::vector<TvxClockTime> times_after;
  for (int i = 0; i < 5; i++) {
    ASSERT_TRUE (tvx_test_clock_crank (tc ()));
    times_after.push_back (tvx_clock_get_time (clock_.get ()));
    // The waiter's 1.5 s comes second, after 1 s. Joining right here proves that this crank
    // released it and not a later one.
    if (i == 1) {
      w.join ();
      EXPECT_EQ (w.ret, TVX_CLOCK_OK) << "the second crank released the waiter";
    }
  }
  std::vector<TvxClockTime> expected_fired = { TVX_SECOND, 2 * TVX_SECOND, 2 * TVX_SECOND, 3 * TVX_SECOND };
  EXPECT_EQ (fired, expected_fired);
  // The 2 s entry appears twice because each crank releases a single id: the second one at the
  // same time needs a crank of its own and leaves the time where it is.
  std::vector<TvxClockTime> expected_times = { TVX_SECOND, TVX_SECOND + 500 * TVX_MSECOND, 2 * TVX_SECOND,
                                               2 * TVX_SECOND, 3 * TVX_SECOND };
  EXPECT_EQ (times_after, expected_times);
  EXPECT_EQ (tvx_test_clock_peek_id_count (tc ()), 0u);
}

TEST_F (TestClock, WaitForNextPendingIdFromAnotherThread)
{
  IdPtr id = single (10 * TVX_SECOND);
  TvxClockID seen = nullptr;
  // The watcher may begin before or after the id is registered; the call has to return the id in
  // both cases.
  std::thread watcher ([this, &seen] { tvx_test_clock_wait_for_next_pending_id (tc (), &seen); });
  Waiter w (id.get ());
  watcher.join ();
  EXPECT_EQ (seen, id.get ());
  tvx_clock_id_unref (seen);
  TvxClockID peeked = nullptr;
  ASSERT_TRUE (tvx_test_clock_peek_next_pending_id (tc (), &peeked));
  EXPECT_EQ (peeked, id.get ());
  /* released whatever its time: the waiter returns OK and the time stays */
  EXPECT_TRUE (tvx_test_clock_process_id (tc (), peeked));
  EXPECT_FALSE (tvx_test_clock_process_id (tc (), peeked)) << "no longer pending";
  // The reference from the peek is held until both process_id calls are done, so the second one is
  // still given a valid id.
  tvx_clock_id_unref (peeked);
  w.join ();
  EXPECT_EQ (w.ret, TVX_CLOCK_OK);
  EXPECT_EQ (tvx_clock_get_time (clock_.get ()), 0u);
}

TEST_F (TestClock, AdvanceTimeReleasesDueWaiters)
{
  IdPtr id = single (100 * TVX_MSECOND);
  Waiter w (id.get ());
  tvx_test_clock_wait_for_next_pending_id (tc (), nullptr);
  // Half of the 100 ms. The waiter must still be pending here, and the second step of 50 ms makes
  // it exactly due.
  tvx_test_clock_advance_time (tc (), 50 * TVX_MSECOND);
  EXPECT_EQ (tvx_clock_get_time (clock_.get ()), 50 * TVX_MSECOND);
  EXPECT_EQ (tvx_test_clock_peek_id_count (tc ()), 1u) << "not yet due";
  tvx_test_clock_advance_time (tc (), 50 * TVX_MSECOND);
  EXPECT_EQ (tvx_test_clock_peek_id_count (tc ()), 0u) << "released by the time itself";
  w.join ();
  EXPECT_EQ (w.ret, TVX_CLOCK_OK);

  /* the time never goes back */
  g_test_expect_message ("Tavrix", G_LOG_LEVEL_CRITICAL, "*before the clock's time*");
  // Setting the clock back is refused with a critical message, which has to be announced
  // beforehand to count as expected. The time stays at 100 ms.
  tvx_test_clock_set_time (tc (), 10 * TVX_MSECOND);
  g_test_assert_expected_messages ();
  EXPECT_EQ (tvx_clock_get_time (clock_.get ()), 100 * TVX_MSECOND);
}

TEST_F (TestClock, MultiplePendingIds)
{
  std::vector<IdPtr> ids;
  // Declared after ids, so on leaving the test the waiters are joined before the ids they wait on
  // are released.
  std::vector<std::unique_ptr<Waiter>> waiters;
  for (TvxClockTime t : { 3 * TVX_SECOND, TVX_SECOND, 2 * TVX_SECOND }) {
    ids.push_back (single (t));
    waiters.push_back (std::make_unique<Waiter> (ids.back ().get ()));
  }
  GList *raw = nullptr;
  tvx_test_clock_wait_for_multiple_pending_ids (tc (), 3, &raw);
  // Takes ownership at once, so the list is freed even when an assertion below ends the test.
  IdList list (raw);
  ASSERT_EQ (g_list_length (list.get ()), 3u);
  std::vector<TvxClockTime> times;
  for (GList *l = list.get (); l; l = l->next)
    times.push_back (tvx_clock_id_get_time (l->data));
  std::vector<TvxClockTime> expected = { TVX_SECOND, 2 * TVX_SECOND, 3 * TVX_SECOND };
  EXPECT_EQ (times, expected);
  EXPECT_EQ (tvx_test_clock_id_list_get_latest_time (list.get ()), 3 * TVX_SECOND);
  EXPECT_EQ (tvx_test_clock_id_list_get_latest_time (nullptr), 0u);
  // Only three ids are pending, so waiting for a fourth has to run into the timeout and return
  // FALSE.
  EXPECT_FALSE (tvx_test_clock_timed_wait_for_multiple_pending_ids (tc (), 4, 1, nullptr));

  EXPECT_EQ (tvx_test_clock_process_id_list (tc (), list.get ()), 3u);
  for (auto &w : waiters) {
    w->join ();
    EXPECT_EQ (w->ret, TVX_CLOCK_OK);
  }
  // The list still holds its references, so the ids are valid, but they are no longer pending and
  // none is counted.
  EXPECT_EQ (tvx_test_clock_process_id_list (tc (), list.get ()), 0u) << "none left to release";
}

TEST_F (TestClock, ProcessNextClockIdOnlyWhenDue)
{
  std::vector<TvxClockTime> fired;
  IdPtr id = single (TVX_SECOND);
  ASSERT_EQ (tvx_clock_id_wait_async (id.get (), append_time_cb, &fired, nullptr), TVX_CLOCK_OK);
  EXPECT_EQ (tvx_test_clock_process_next_clock_id (tc ()), nullptr) << "not due yet";
  tvx_test_clock_set_time (tc (), 2 * TVX_SECOND);
  // Passing an asynchronous id's time does not fire it, unlike a thread's wait, which set_time
  // releases; it stays queued until it is processed.
  EXPECT_EQ (tvx_test_clock_peek_id_count (tc ()), 1u) << "asynchronous ids wait to be released";
  EXPECT_TRUE (fired.empty ());
  TvxClockID processed = tvx_test_clock_process_next_clock_id (tc ());
  EXPECT_EQ (processed, id.get ());
  tvx_clock_id_unref (processed);
  // The callback gets the time the id was set for, 1 s, and not the clock's current 2 s.
  EXPECT_EQ (fired, std::vector<TvxClockTime>{ TVX_SECOND });
  EXPECT_EQ (tvx_test_clock_peek_id_count (tc ()), 0u);
}

TEST_F (TestClock, PeriodicIds)
{
  std::vector<TvxClockTime> fired;
  IdPtr async_id (tvx_clock_new_periodic_id (clock_.get (), TVX_SECOND, TVX_SECOND));
  ASSERT_EQ (tvx_clock_id_wait_async (async_id.get (), append_time_cb, &fired, nullptr), TVX_CLOCK_OK);
  for (int i = 0; i < 3; i++)
    ASSERT_TRUE (tvx_test_clock_crank (tc ()));
  EXPECT_EQ (fired, (std::vector<TvxClockTime>{ TVX_SECOND, 2 * TVX_SECOND, 3 * TVX_SECOND }));
  EXPECT_EQ (tvx_test_clock_get_next_entry_time (tc ()), 4 * TVX_SECOND) << "back in the list at its next time";
  // A periodic id goes back into the list after each firing, so only unscheduling removes it. It
  // would otherwise be mixed up with the synchronous id that follows.
  tvx_clock_id_unschedule (async_id.get ());
  EXPECT_EQ (tvx_test_clock_peek_id_count (tc ()), 0u);

  /* a synchronous periodic waiter moves on after each wait */
  IdPtr sync_id (tvx_clock_new_periodic_id (clock_.get (), 4 * TVX_SECOND, TVX_SECOND));
  // The clock stands at 3 s after the three cranks, so the waits fall due at 4 s and then 5 s, and
  // the id ends up set for 6 s.
  for (int i = 0; i < 2; i++) {
    Waiter w (sync_id.get ());
    tvx_test_clock_wait_for_next_pending_id (tc (), nullptr);
    EXPECT_EQ (tvx_test_clock_get_next_entry_time (tc ()), (4 + i) * TVX_SECOND);
    tvx_test_clock_crank (tc ());
    w.join ();
    EXPECT_EQ (w.ret, TVX_CLOCK_OK);
  }
  EXPECT_EQ (tvx_clock_id_get_time (sync_id.get ()), 6 * TVX_SECOND);
}

TEST_F (TestClock, UnscheduleWakesWaiter)
{
  IdPtr id = single (TVX_SECOND);
  Waiter w (id.get ());
  tvx_test_clock_wait_for_next_pending_id (tc (), nullptr);
  tvx_clock_id_unschedule (id.get ());
  w.join ();
  // The waiter is woken with its own return value, and the clock's time does not move, which sets
  // this apart from a release by crank.
  EXPECT_EQ (w.ret, TVX_CLOCK_UNSCHEDULED);
  EXPECT_EQ (tvx_test_clock_peek_id_count (tc ()), 0u);
  EXPECT_EQ (tvx_clock_get_time (clock_.get ()), 0u);
}

TEST_F (TestClock, DisposeDropsAsyncIds)
{
  bool destroyed = false;
  IdPtr id = single (TVX_SECOND);
  // The null data is never used, because nothing in this test makes the callback fire.
  ASSERT_EQ (tvx_clock_id_wait_async (id.get (), append_time_cb, nullptr, nullptr), TVX_CLOCK_OK);
  // The id is already queued, so the second request is turned down and must not replace the
  // callback data. The notify passed here would set destroyed, which is checked further down.
  EXPECT_EQ (tvx_clock_id_wait_async (id.get (), append_time_cb, &destroyed,
                                      [] (gpointer data) { *static_cast<bool *> (data) = true; }),
             TVX_CLOCK_BUSY)
      << "a scheduled id keeps its callback";
  tvx_clock_id_unschedule (id.get ());
  EXPECT_EQ (tvx_test_clock_peek_id_count (tc ()), 0u);
  EXPECT_EQ (tvx_clock_id_wait_async (id.get (), append_time_cb, nullptr, nullptr), TVX_CLOCK_UNSCHEDULED);
  // An unscheduled id refuses further waits until it is set up again with a new time.
  ASSERT_TRUE (tvx_clock_single_shot_id_reinit (clock_.get (), id.get (), 2 * TVX_SECOND));
  ASSERT_EQ (tvx_clock_id_wait_async (id.get (), append_time_cb, &destroyed,
                                      [] (gpointer data) { *static_cast<bool *> (data) = true; }),
             TVX_CLOCK_OK);
  EXPECT_EQ (tvx_test_clock_peek_id_count (tc ()), 1u);
  clock_.reset (); /* disposed with the id pending */
  // The id does not keep its clock alive; once the clock is gone it reports null.
  EXPECT_EQ (tvx_clock_id_get_clock (id.get ()), nullptr);
  EXPECT_FALSE (destroyed) << "the id keeps its data";
  // The last reference to the id goes here, and only then does the destroy notify run on the
  // callback data.
  id.reset ();
  EXPECT_TRUE (destroyed);
}
