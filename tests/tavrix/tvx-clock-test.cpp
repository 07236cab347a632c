/* TvxClock and TvxSystemClock: calibration, waits, unscheduling, asynchronous ids,
 * the clock thread's life, the default clock. */
#include <gtest/gtest.h>
#include <tvx/tvx-clock.h>
#include <tvx/tvx-system-clock.h>
#include <tvx/tvx-glue.hh>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

/* A clock whose internal time the test sets, with TvxClock's default waiting. It
 * counts reads of its time from threads other than its creator, so a test knows
 * when a waiter has reached the clock (it reads the time under the entry lock
 * right before it sleeps). */
struct ManualClock {
  // The parent instance has to stay the first member, because GObject casts treat one address as
  // both a ManualClock and a TvxClock.
  TvxClock parent;
};
struct ManualClockClass {
  TvxClockClass parent_class;
};
struct ManualClockPrivate {
  // Atomic because a waiter on another thread reads it without taking the lock, while the test
  // thread may be moving the time.
  std::atomic<TvxClockTime> now{ 0 };
  // The initializer runs in the thread that creates the clock, since manual_clock_init constructs
  // this struct during g_object_new. Reads from that thread are never counted, so a test can query
  // the clock itself without disturbing the count.
  std::thread::id owner = std::this_thread::get_id ();
  std::mutex lock;
  std::condition_variable cond;
  // Only ever grows, so the n given to wait_for_foreign_reads counts from the clock's creation and
  // not from the call.
  int foreign_reads = 0; /* under lock */
};
G_DEFINE_TYPE_WITH_PRIVATE (ManualClock, manual_clock, TVX_TYPE_CLOCK)

ManualClockPrivate *
state_of (gpointer clock)
{
  return static_cast<ManualClockPrivate *> (manual_clock_get_instance_private (static_cast<ManualClock *> (clock)));
}

TvxClockTime
manual_get_internal_time (TvxClock *clock) noexcept
{
  // A foreign read is counted and announced before the time is returned. The waiting test can
  // therefore run on while this call is still finishing, and it relies on the reader holding the
  // entry lock to find that reader asleep afterwards.
  ManualClockPrivate *s = state_of (clock);
  if (std::this_thread::get_id () != s->owner) {
    std::scoped_lock guard (s->lock);
    s->foreign_reads++;
    s->cond.notify_all ();
  }
  return s->now;
}

void
manual_clock_finalize (GObject *object)
{
  // GObject frees the private memory without knowing about C++ members, so the destructor is
  // called by hand. It has to come before chaining up, because the parent's finalize ends with the
  // instance memory being released.
  state_of (object)->~ManualClockPrivate ();
  G_OBJECT_CLASS (manual_clock_parent_class)->finalize (object);
}

void
manual_clock_class_init (ManualClockClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = manual_clock_finalize;
  TVX_CLOCK_CLASS (klass)->get_internal_time = manual_get_internal_time;
}

void
manual_clock_init (ManualClock *self)
{
  // GObject hands out zero-filled memory and runs no C++ constructor. Placement new brings the
  // mutex, the condition variable and the owner id to life in that memory, and the finalizer
  // undoes it.
  new (state_of (self)) ManualClockPrivate ();
}

tvx::RefPtr<TvxClock>
new_manual_clock (TvxClockTime now)
{
  auto clock = tvx::sink_ref (TVX_CLOCK (g_object_new (manual_clock_get_type (), nullptr)));
  // The time is set only after construction, so anything that reads the clock during g_object_new
  // sees 0.
  state_of (clock.get ())->now = now;
  return clock;
}

/* Blocks until a thread other than the creator has read the clock's time n times. */
void
wait_for_foreign_reads (TvxClock *clock, int n)
{
  ManualClockPrivate *s = state_of (clock);
  std::unique_lock lk (s->lock);
  // The predicate also covers reads that took place before this call, so an early waiter is not
  // missed. The 30 seconds turn a hang into a failure, but ASSERT_TRUE leaves only this helper:
  // the calling test goes on after it fails.
  ASSERT_TRUE (s->cond.wait_for (lk, std::chrono::seconds (30), [s, n] { return s->foreign_reads >= n; }));
}

tvx::RefPtr<TvxClock>
new_system_clock ()
{
  return tvx::sink_ref (TVX_CLOCK (g_object_new (TVX_TYPE_SYSTEM_CLOCK, nullptr)));
}

/* Owns a clock id. */
struct IdUnref {
  void operator() (void *id) const noexcept { tvx_clock_id_unref (id); }
};
using IdPtr = std::unique_ptr<void, IdUnref>;

/* Records asynchronous callbacks; wait () blocks until n arrived. */
struct Recorder {
  // Guards both vectors, which the clock thread fills while the test thread reads them. Entry i of
  // one belongs to entry i of the other.
  std::mutex lock;
  std::condition_variable cond;
  std::vector<TvxClockTime> times; /* the time each callback was given */
  std::vector<TvxClockTime> now;   /* the clock's time when it ran */
  bool wait (size_t n)
  {
    std::unique_lock lk (lock);
    // Returns false if fewer than n callbacks arrived within 30 seconds. More than n also counts
    // as success, so a test that needs an exact number has to compare the recorded times as well.
    return cond.wait_for (lk, std::chrono::seconds (30), [this, n] { return times.size () >= n; });
  }
  std::vector<TvxClockTime> snapshot ()
  {
    // Hands out a copy, so the caller can compare it without the lock even if another callback is
    // recorded meanwhile.
    std::scoped_lock guard (lock);
    return times;
  }
};

gboolean
record_cb (TvxClock *clock, TvxClockTime time, TvxClockID, gpointer data) noexcept
{
  auto *r = static_cast<Recorder *> (data);
  // The time is read before the recorder's lock is taken, so the recorder never calls into the
  // clock while holding its own lock, and a wait for that lock cannot make the callback look later
  // than it was.
  TvxClockTime now = tvx_clock_get_time (clock);
  std::scoped_lock guard (r->lock);
  r->times.push_back (time);
  r->now.push_back (now);
  r->cond.notify_all ();
  return TRUE;
}

} // namespace

TEST (TvxSystemClock, MonotonicAndDefault)
{
  g_autoptr (TvxClock) a = tvx_system_clock_obtain ();
  g_autoptr (TvxClock) b = tvx_system_clock_obtain ();
  ASSERT_TRUE (TVX_IS_SYSTEM_CLOCK (a));
  EXPECT_EQ (a, b) << "obtain gives the one default clock";
  EXPECT_FALSE (g_object_is_floating (a));
  EXPECT_GE (tvx_clock_get_resolution (a), 1u);

  TvxClockType type;
  g_object_get (a, "clock-type", &type, nullptr);
  EXPECT_EQ (type, TVX_CLOCK_TYPE_MONOTONIC);
  TvxClockTime prev = tvx_clock_get_time (a);
  for (int i = 0; i < 10000; i++) {
    TvxClockTime t = tvx_clock_get_time (a);
    // Equal readings are allowed, since two calls can fall within one tick of the clock. Only a
    // step backwards fails.
    ASSERT_GE (t, prev);
    prev = t;
  }
  /* the internal time is the monotonic clock's */
  struct timespec ts;
  clock_gettime (CLOCK_MONOTONIC, &ts);
  // This sample is taken before both internal reads, so neither may lie below it. The extra second
  // in the upper bound allows for the test being held up between the calls.
  TvxClockTime mono = TvxClockTime (ts.tv_sec) * TVX_SECOND + TvxClockTime (ts.tv_nsec);
  EXPECT_LE (tvx_clock_get_internal_time (a), mono + TVX_SECOND);
  EXPECT_GE (tvx_clock_get_internal_time (a), mono);

  auto realtime = new_system_clock ();
  g_object_set (realtime.get (), "clock-type", TVX_CLOCK_TYPE_REALTIME, nullptr);
  // g_get_real_time counts microseconds, hence the scaling to the clock's unit. The comparison
  // leaves a millisecond of slack below and a second above, because the two readings are taken one
  // after the other.
  TvxClockTime wall = TvxClockTime (g_get_real_time ()) * TVX_USECOND;
  TvxClockTime rt = tvx_clock_get_internal_time (realtime.get ());
  EXPECT_GE (rt + TVX_MSECOND, wall);
  EXPECT_LE (rt, wall + TVX_SECOND);

  auto other = new_system_clock ();
  tvx_system_clock_set_default (other.get ());
  g_autoptr (TvxClock) c = tvx_system_clock_obtain ();
  EXPECT_EQ (c, other.get ());
  // Clearing the default makes the next obtain create a clock. Both a and other are still
  // referenced here, so their addresses cannot be reused and the two inequality checks really do
  // prove a new object.
  tvx_system_clock_set_default (nullptr);
  g_autoptr (TvxClock) d = tvx_system_clock_obtain ();
  EXPECT_NE (d, other.get ()) << "a cleared default is made afresh";
  EXPECT_NE (d, a);
  // Puts back the clock that was the default when the test began, so the swap does not carry over
  // to later tests in the process.
  tvx_system_clock_set_default (a);
}

struct CalibCase {
  // The pair cint and cext is the point where both time scales meet, and num/denom is the rate
  // between them: external = cext + (internal - cint) * num / denom. With 100, 1000, 2, 1 an
  // internal time of 150 gives 1000 + 50 * 2 = 1100. An internal time of 50 lies before the point
  // and gives 1000 - 50 * 2 = 900.
  TvxClockTime cint, cext, num, denom, internal, external;
};
class ClockCalibration : public testing::TestWithParam<CalibCase> {};

TEST_P (ClockCalibration, AdjustsBothWays)
{
  const CalibCase &c = GetParam ();
  // Each case needs a fresh clock. tvx_clock_get_time does not go below a time it has already
  // given, so a clock shared between cases could hide a smaller result such as 900.
  auto clock = new_manual_clock (c.internal);
  tvx_clock_set_calibration (clock.get (), c.cint, c.cext, c.num, c.denom);
  TvxClockTime i, e, n, d;
  tvx_clock_get_calibration (clock.get (), &i, &e, &n, &d);
  EXPECT_EQ (i, c.cint);
  EXPECT_EQ (e, c.cext);
  EXPECT_EQ (n, c.num);
  EXPECT_EQ (d, c.denom);
  EXPECT_EQ (tvx_clock_adjust_unlocked (clock.get (), c.internal), c.external);
  EXPECT_EQ (tvx_clock_unadjust_unlocked (clock.get (), c.external), c.internal);
  // The same conversion with the calibration passed in, which works here without a clock. It has
  // to agree with the results that use the calibration stored in the clock.
  EXPECT_EQ (tvx_clock_adjust_with_calibration (nullptr, c.internal, c.cint, c.cext, c.num, c.denom), c.external);
  EXPECT_EQ (tvx_clock_unadjust_with_calibration (nullptr, c.external, c.cint, c.cext, c.num, c.denom), c.internal);
  EXPECT_EQ (tvx_clock_get_time (clock.get ()), c.external);
}

// The rows are chosen to be exact in both directions, since each one is converted there and back:
// 3 seconds at a rate of 1/3 is exactly 1 second. In the last row G_MAXUINT64 / 4 times 1000000
// does not fit in 64 bits, although the final result does.
INSTANTIATE_TEST_SUITE_P (Table, ClockCalibration, testing::Values (
    CalibCase{ 0, 0, 1, 1, 12345, 12345 },
    CalibCase{ 100, 1000, 2, 1, 150, 1100 },         /* twice as fast */
    CalibCase{ 100, 1000, 2, 1, 50, 900 },           /* before the calibration point */
    CalibCase{ 0, 0, 1, 3, 3 * TVX_SECOND, TVX_SECOND },
    CalibCase{ 10 * TVX_SECOND, 0, 1, 1, 12 * TVX_SECOND, 2 * TVX_SECOND },
    /* large times do not overflow the intermediate product */
    CalibCase{ 0, 0, 1000000, 1000000, G_MAXUINT64 / 4, G_MAXUINT64 / 4 }));

TEST (TvxClock, TimeNeverGoesBackWithCalibration)
{
  auto clock = new_manual_clock (10 * TVX_SECOND);
  EXPECT_EQ (tvx_clock_get_time (clock.get ()), 10 * TVX_SECOND);
  // Maps internal 10 s to external 5 s, which would throw the clock back by five seconds from the
  // time it has just given.
  tvx_clock_set_calibration (clock.get (), 10 * TVX_SECOND, 5 * TVX_SECOND, 1, 1);
  EXPECT_EQ (tvx_clock_get_time (clock.get ()), 10 * TVX_SECOND) << "held at the last time given";
  // The plain conversion does show the 5 s, so the hold belongs to tvx_clock_get_time and not to
  // the calibration.
  EXPECT_EQ (tvx_clock_adjust_unlocked (clock.get (), 10 * TVX_SECOND), 5 * TVX_SECOND);
  state_of (clock.get ())->now = 16 * TVX_SECOND;
  // 5 + (16 - 10) = 11 s is past the held 10 s, so the calibrated time is given again.
  EXPECT_EQ (tvx_clock_get_time (clock.get ()), 11 * TVX_SECOND);
}

struct WaitCase {
  TvxClockTime id_time;
  TvxClockReturn expected;
  // The clock's time minus the id's time, so a positive value means the id was late: 1000 - 400 =
  // 600.
  TvxClockTimeDiff jitter;
};
class ClockImmediateWait : public testing::TestWithParam<WaitCase> {};

/* Waits that need not sleep: the clock stands at 1000. */
TEST_P (ClockImmediateWait, ReturnsAtOnce)
{
  const WaitCase &c = GetParam ();
  auto clock = new_manual_clock (1000);
  IdPtr id (tvx_clock_new_single_shot_id (clock.get (), c.id_time));
  // A value that no row expects, so the check also shows that the wait writes the jitter in each
  // case, even for an invalid time.
  TvxClockTimeDiff jitter = 12345;
  EXPECT_EQ (tvx_clock_id_wait (id.get (), &jitter), c.expected);
  EXPECT_EQ (jitter, c.jitter);
}

INSTANTIATE_TEST_SUITE_P (Table, ClockImmediateWait, testing::Values (
    WaitCase{ 1000, TVX_CLOCK_OK, 0 },    /* exactly on time */
    WaitCase{ 400, TVX_CLOCK_EARLY, 600 }, /* already passed, by the jitter */
    WaitCase{ TVX_CLOCK_TIME_NONE, TVX_CLOCK_BADTIME, 0 }));

TEST (TvxClock, SingleShotWaitsForItsTime)
{
  auto clock = new_system_clock ();
  TvxClockTime target = tvx_clock_get_time (clock.get ()) + 20 * TVX_MSECOND;
  IdPtr id (tvx_clock_new_single_shot_id (clock.get (), target));
  EXPECT_EQ (tvx_clock_id_get_time (id.get ()), target);
  EXPECT_EQ (tvx_clock_id_get_entry_type (id.get ()), TVX_CLOCK_ENTRY_SINGLE);
  TvxClockTimeDiff jitter = 0;
  EXPECT_EQ (tvx_clock_id_wait (id.get (), &jitter), TVX_CLOCK_OK);
  // Jitter is measured on entry to the wait, as now minus target. Entering 19 ms ahead of the
  // target would give about -19 ms.
  EXPECT_LT (jitter, 0) << "it had to wait";
  EXPECT_GE (tvx_clock_get_time (clock.get ()), target);
  /* waiting again on a passed single shot reports it late */
  EXPECT_EQ (tvx_clock_id_wait (id.get (), &jitter), TVX_CLOCK_EARLY);
  EXPECT_GT (jitter, 0);
}

TEST (TvxClock, PeriodicIdMovesOnEachWait)
{
  auto clock = new_system_clock ();
  const TvxClockTime interval = 10 * TVX_MSECOND;
  TvxClockTime start = tvx_clock_get_time (clock.get ()) + 5 * TVX_MSECOND;
  IdPtr id (tvx_clock_new_periodic_id (clock.get (), start, interval));
  EXPECT_EQ (tvx_clock_id_get_entry_type (id.get ()), TVX_CLOCK_ENTRY_PERIODIC);
  EXPECT_EQ (tvx_clock_id_get_interval (id.get ()), interval);
  for (int i = 0; i < 3; i++) {
    // Each wait moves the id on by one interval from its own time and not from the time of waking,
    // so delays do not add up. That is why the exact value start + i * interval can be expected.
    EXPECT_EQ (tvx_clock_id_get_time (id.get ()), start + i * interval);
    TvxClockReturn ret = tvx_clock_id_wait (id.get (), nullptr);
    // EARLY is accepted because the test thread may fall behind and reach a wait after that
    // period's time has passed.
    EXPECT_TRUE (ret == TVX_CLOCK_OK || ret == TVX_CLOCK_EARLY) << ret;
    EXPECT_GE (tvx_clock_get_time (clock.get ()), start + i * interval);
  }
  EXPECT_EQ (tvx_clock_id_get_time (id.get ()), start + 3 * interval);
}

TEST (TvxClock, UnscheduleWakesWaiterAtOnce)
{
  // The manual clock stays at 0, so the 60 s target is never reached in clock time. Only the
  // real-time sleep could end the wait by itself, and the 20 s limit further down is well short of
  // that.
  auto clock = new_manual_clock (0);
  IdPtr id (tvx_clock_new_single_shot_id (clock.get (), 60 * TVX_SECOND));
  TvxClockReturn ret = TVX_CLOCK_ERROR;
  std::chrono::steady_clock::duration waited{};
  std::thread waiter ([&] {
    auto t0 = std::chrono::steady_clock::now ();
    ret = tvx_clock_id_wait (id.get (), nullptr);
    waited = std::chrono::steady_clock::now () - t0;
  });
  /* the waiter reads the time under the entry lock and sleeps without releasing it
   * first, so once it has read it, unschedule finds it asleep */
  wait_for_foreign_reads (clock.get (), 1);
  // Unscheduling before the waiter got there would give the same return value without any sleep,
  // and the test would then say nothing about waking. After the join, ret and waited can be read
  // without a lock.
  tvx_clock_id_unschedule (id.get ());
  waiter.join ();
  EXPECT_EQ (ret, TVX_CLOCK_UNSCHEDULED);
  EXPECT_LT (waited, std::chrono::seconds (20)) << "woken by unschedule, not by its deadline";
  EXPECT_TRUE (tvx_clock_id_is_unscheduled (id.get ()));
  EXPECT_EQ (tvx_clock_id_wait (id.get (), nullptr), TVX_CLOCK_UNSCHEDULED) << "stays unscheduled";

  /* re-armed, the id works again */
  ASSERT_TRUE (tvx_clock_single_shot_id_reinit (clock.get (), id.get (), 0));
  EXPECT_FALSE (tvx_clock_id_is_unscheduled (id.get ()));
  // The new time 0 equals the clock's time, so the wait is exactly on time and gives OK rather
  // than EARLY.
  EXPECT_EQ (tvx_clock_id_wait (id.get (), nullptr), TVX_CLOCK_OK);
}

TEST (TvxClock, SecondWaiterOnOneIdIsBusy)
{
  auto clock = new_manual_clock (0);
  IdPtr id (tvx_clock_new_single_shot_id (clock.get (), 60 * TVX_SECOND));
  TvxClockReturn ret = TVX_CLOCK_ERROR;
  std::thread waiter ([&] { ret = tvx_clock_id_wait (id.get (), nullptr); });
  wait_for_foreign_reads (clock.get (), 1);
  // This call comes from the clock's creator thread while the other one sleeps, and it has to
  // return at once instead of queueing behind it.
  EXPECT_EQ (tvx_clock_id_wait (id.get (), nullptr), TVX_CLOCK_BUSY);
  EXPECT_FALSE (tvx_clock_single_shot_id_reinit (clock.get (), id.get (), 0)) << "in use";
  // Releases the sleeper. Without it the join would block until the 60 s sleep ran out.
  tvx_clock_id_unschedule (id.get ());
  waiter.join ();
  EXPECT_EQ (ret, TVX_CLOCK_UNSCHEDULED);
}

TEST (TvxClock, AsyncWaitsFireInTimeOrder)
{
  auto clock = new_system_clock ();
  Recorder rec;
  TvxClockTime base = tvx_clock_get_time (clock.get ());
  // Deliberately not in time order: the 10 ms id is added when a wait for 30 ms is already pending
  // and has to overtake it. The expected result is 10, 20, 30.
  const TvxClockTime offsets[] = { 30 * TVX_MSECOND, 10 * TVX_MSECOND, 20 * TVX_MSECOND };
  std::vector<IdPtr> ids;
  for (TvxClockTime off : offsets) {
    ids.emplace_back (tvx_clock_new_single_shot_id (clock.get (), base + off));
    ASSERT_EQ (tvx_clock_id_wait_async (ids.back ().get (), record_cb, &rec, nullptr), TVX_CLOCK_OK);
  }
  EXPECT_EQ (tvx_clock_id_wait_async (ids[0].get (), record_cb, &rec, nullptr), TVX_CLOCK_BUSY);
  /* unscheduled before its time: never runs */
  IdPtr cancelled (tvx_clock_new_single_shot_id (clock.get (), base + 15 * TVX_MSECOND));
  ASSERT_EQ (tvx_clock_id_wait_async (cancelled.get (), record_cb, &rec, nullptr), TVX_CLOCK_OK);
  tvx_clock_id_unschedule (cancelled.get ());

  ASSERT_TRUE (rec.wait (3));
  // Set later than the 15 ms of the cancelled id, so once this one has fired the cancelled id has
  // had its chance to run, and its absence from the record means something.
  IdPtr last (tvx_clock_new_single_shot_id (clock.get (), base + 40 * TVX_MSECOND));
  ASSERT_EQ (tvx_clock_id_wait_async (last.get (), record_cb, &rec, nullptr), TVX_CLOCK_OK);
  ASSERT_TRUE (rec.wait (4));
  std::vector<TvxClockTime> expected = { base + 10 * TVX_MSECOND, base + 20 * TVX_MSECOND,
                                         base + 30 * TVX_MSECOND, base + 40 * TVX_MSECOND };
  EXPECT_EQ (rec.snapshot (), expected) << "the unscheduled id did not fire";
  // Taken only after snapshot has returned, since snapshot locks the same mutex and std::mutex
  // cannot be locked twice by one thread.
  std::scoped_lock guard (rec.lock);
  for (size_t i = 0; i < rec.now.size (); i++)
    EXPECT_GE (rec.now[i], rec.times[i]) << "fired before its time";
}

namespace {

struct PeriodicState {
  Recorder rec;
  int stop_after = 3;
};

gboolean
periodic_cb (TvxClock *clock, TvxClockTime time, TvxClockID id, gpointer data) noexcept
{
  auto *s = static_cast<PeriodicState *> (data);
  bool last;
  {
    std::scoped_lock guard (s->rec.lock);
    // The current call is not recorded yet, hence the + 1. With stop_after at 3 the sizes seen are
    // 0, 1 and 2, and the third call gives 2 + 1 >= 3.
    last = int (s->rec.times.size ()) + 1 >= s->stop_after;
  }
  /* unscheduling from its own callback stops the series */
  if (last)
    tvx_clock_id_unschedule (id);
  // The block above has to release the lock first, because record_cb takes the same one. Recording
  // after the unschedule also means that a test which sees three entries knows the series has been
  // stopped.
  return record_cb (clock, time, id, &s->rec);
}

void
set_flag_cb (gpointer data) noexcept
{
  static_cast<std::atomic<bool> *> (data)->store (true);
}

gboolean
never_cb (TvxClock *, TvxClockTime, TvxClockID, gpointer) noexcept
{
  ADD_FAILURE () << "fired";
  return TRUE;
}

} // namespace

TEST (TvxClock, PeriodicAsyncFiresUntilUnscheduled)
{
  auto clock = new_system_clock ();
  PeriodicState state;
  const TvxClockTime interval = 5 * TVX_MSECOND;
  // The series starts at the current time, so the first callback is due at once and the others
  // follow 5 and 10 ms later. The probe at 50 ms lies beyond several further periods that would
  // have shown up in the record.
  TvxClockTime start = tvx_clock_get_time (clock.get ());
  IdPtr id (tvx_clock_new_periodic_id (clock.get (), start, interval));
  ASSERT_EQ (tvx_clock_id_wait_async (id.get (), periodic_cb, &state, nullptr), TVX_CLOCK_OK);
  ASSERT_TRUE (state.rec.wait (3));
  /* a later id on the same thread fires, proving the series did not go on before it */
  Recorder after;
  IdPtr probe (tvx_clock_new_single_shot_id (clock.get (), start + 10 * interval));
  ASSERT_EQ (tvx_clock_id_wait_async (probe.get (), record_cb, &after, nullptr), TVX_CLOCK_OK);
  ASSERT_TRUE (after.wait (1));
  std::vector<TvxClockTime> expected = { start, start + interval, start + 2 * interval };
  EXPECT_EQ (state.rec.snapshot (), expected);
}

TEST (TvxClock, DisposeStopsTheClockThread)
{
  std::atomic<bool> destroyed{ false };
  // A bare id rather than an IdPtr, because the test has to choose the moment of the last unref
  // and look at the flag on both sides of it.
  TvxClockID id;
  {
    auto clock = new_system_clock ();
    id = tvx_clock_new_single_shot_id (clock.get (), tvx_clock_get_time (clock.get ()) + 3600 * TVX_SECOND);
    ASSERT_EQ (tvx_clock_id_wait_async (id, never_cb, &destroyed, set_flag_cb), TVX_CLOCK_OK);
    GWeakRef weak;
    g_weak_ref_init (&weak, clock.get ());
    clock.reset (); /* joins the clock thread, which sleeps for an hour */
    EXPECT_EQ (g_weak_ref_get (&weak), nullptr);
    g_weak_ref_clear (&weak);
  }
  EXPECT_EQ (tvx_clock_id_get_clock (id), nullptr);
  EXPECT_EQ (tvx_clock_id_wait (id, nullptr), TVX_CLOCK_ERROR) << "its clock is gone";
  // Destroying the clock does not release the user data. That happens when the id itself goes, so
  // data passed to an asynchronous wait has to live as long as the id does.
  EXPECT_FALSE (destroyed) << "the id still holds its callback data";
  tvx_clock_id_unref (id);
  EXPECT_TRUE (destroyed);
}

namespace {

struct SelfDrop {
  TvxClock *clock; /* the only reference */
  std::mutex lock;
  std::condition_variable cond;
  bool done = false;
};

gboolean
drop_clock_cb (TvxClock *, TvxClockTime, TvxClockID, gpointer data) noexcept
{
  auto *s = static_cast<SelfDrop *> (data);
  g_object_unref (s->clock); /* disposes the clock on its own thread */
  // Locking only after the unref means that done is not set until the clock has been dropped.
  // Notifying under the lock keeps the test from returning, and destroying this struct, while the
  // condition variable is still in use.
  std::scoped_lock guard (s->lock);
  s->done = true;
  s->cond.notify_all ();
  return TRUE;
}

} // namespace

TEST (TvxClock, LastReferenceDroppedInItsOwnCallback)
{
  SelfDrop s;
  // release gives up the smart pointer's reference without dropping it, so the callback's unref is
  // the one that ends the clock.
  s.clock = tvx::sink_ref (TVX_CLOCK (g_object_new (TVX_TYPE_SYSTEM_CLOCK, nullptr))).release ();
  // Time 0 has long passed on a system clock, so the callback is due as soon as the wait is set
  // up. From then on s.clock may be gone and the test does not touch it again.
  IdPtr id (tvx_clock_new_single_shot_id (s.clock, 0));
  ASSERT_EQ (tvx_clock_id_wait_async (id.get (), drop_clock_cb, &s, nullptr), TVX_CLOCK_OK);
  std::unique_lock lk (s.lock);
  ASSERT_TRUE (s.cond.wait_for (lk, std::chrono::seconds (30), [&s] { return s.done; }));
  EXPECT_EQ (tvx_clock_id_get_clock (id.get ()), nullptr);
}

TEST (TvxClock, StartupSync)
{
  auto plain = new_manual_clock (0);
  EXPECT_TRUE (tvx_clock_is_synced (plain.get ())) << "a clock that needs no sync is synced";
  EXPECT_TRUE (tvx_clock_wait_for_sync (plain.get (), 0));

  auto clock = new_manual_clock (0);
  TVX_OBJECT_FLAG_SET (clock.get (), TVX_CLOCK_FLAG_NEEDS_STARTUP_SYNC);
  EXPECT_FALSE (tvx_clock_is_synced (clock.get ()));
  // A timeout of 0 only asks for the state, so this returns without blocking although nobody has
  // synced the clock yet.
  EXPECT_FALSE (tvx_clock_wait_for_sync (clock.get (), 0));
  int signalled = 0;
  g_signal_connect (clock.get (), "synced", G_CALLBACK (+[] (TvxClock *, gboolean synced, int *n) {
                      EXPECT_TRUE (synced);
                      (*n)++;
                    }),
                    &signalled);
  std::thread syncer ([&] { tvx_clock_set_synced (clock.get (), TRUE); });
  // Waits without a limit. It does not matter which thread gets there first, because the synced
  // state stays set. The plain counter is read only after the join, when the other thread can no
  // longer be writing it.
  EXPECT_TRUE (tvx_clock_wait_for_sync (clock.get (), TVX_CLOCK_TIME_NONE));
  syncer.join ();
  EXPECT_TRUE (tvx_clock_is_synced (clock.get ()));
  EXPECT_EQ (signalled, 1);
  tvx_clock_set_synced (clock.get (), TRUE);
  EXPECT_EQ (signalled, 1) << "no change, no signal";
}

TEST (TvxClock, IdsSortAndKnowTheirClock)
{
  auto clock = new_manual_clock (0);
  auto other = new_manual_clock (0);
  IdPtr a (tvx_clock_new_single_shot_id (clock.get (), 30));
  IdPtr b (tvx_clock_new_single_shot_id (clock.get (), 10));
  IdPtr c (tvx_clock_new_periodic_id (clock.get (), 20, 5));
  GList *list = nullptr;
  // Inserted as 30, 10, 20 and expected as 10, 20, 30, so the order comes from the times alone and
  // the periodic id sorts among the single shots.
  for (TvxClockID id : { a.get (), b.get (), c.get () })
    list = g_list_insert_sorted (list, id, tvx_clock_id_compare_func);
  EXPECT_EQ (list->data, b.get ());
  EXPECT_EQ (list->next->data, c.get ());
  EXPECT_EQ (list->next->next->data, a.get ());
  g_list_free (list);

  EXPECT_TRUE (tvx_clock_id_uses_clock (a.get (), clock.get ()));
  EXPECT_FALSE (tvx_clock_id_uses_clock (a.get (), other.get ()));
  g_autoptr (TvxClock) got = tvx_clock_id_get_clock (a.get ());
  EXPECT_EQ (got, clock.get ());
  // Taking a reference gives back the same pointer. The unref below balances this extra reference,
  // and a keeps its own.
  EXPECT_EQ (tvx_clock_id_ref (a.get ()), a.get ());
  tvx_clock_id_unref (a.get ());
}
