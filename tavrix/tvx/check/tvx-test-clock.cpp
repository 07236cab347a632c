/* TvxTestClock: time set by the test; synchronous waits sleep on the clock's
 * condition until the time reaches their id, or until unscheduled or released;
 * asynchronous ids fire only when released (process_*, crank), on the releasing
 * thread. Every waited-on or scheduled id sits in the pending list, by time.
 *
 * Lock order: the clock's entry lock, then its calibration lock (through
 * tvx_clock_get_time). No lock is held while a callback or a destroy notify runs. */
#include "tvx/check/tvx-test-clock.h"
#include "tvx/tvx-clock-private.hh"

#include <algorithm>
#include <chrono>
#include <vector>

// Keeps one time-sorted list of pending ids, which test_wait, test_wait_async and fire_all fill
// and the release functions empty. A released waiter is woken through its released flag; a
// released asynchronous id becomes a Firing, whose callback fire_all runs after the unlock. One
// condition serves both sides: waiters sleep on it until let go, and test threads until enough ids
// are pending. Code that takes ids out declares its holders (dropped, fire) before taking the
// lock, so that the references go after the unlock. After construction the time moves through
// set_time_locked alone.
struct _TvxTestClock {
  TvxSystemClock parent_instance;
};

// GObject hands this out as raw memory, so tvx_test_clock_init constructs it in place and finalize
// runs its destructor by hand. A new member needs no other setup or teardown.
struct TvxTestClockPrivate {
  /* written under the entry lock; read without by get_internal_time */
  std::atomic<TvxClockTime> internal_time{ 0 };
  /* below: under the entry lock */
  TvxClockTime start_time = 0;
  std::vector<tvx::ClockEntryPtr> pending; /* by time, stable */
  // Set in dispose and not cleared again: from then on test_wait_async answers TVX_CLOCK_ERROR and
  // fire_all puts no periodic id back.
  bool disposed = false;
};

enum { PROP_0, PROP_START_TIME, N_PROPS };
static GParamSpec *props[N_PROPS];

G_DEFINE_FINAL_TYPE_WITH_PRIVATE (TvxTestClock, tvx_test_clock, TVX_TYPE_SYSTEM_CLOCK)

namespace {

using Entries = std::vector<tvx::ClockEntryPtr>;

TvxTestClockPrivate *
priv_of (TvxTestClock *clock) noexcept
{
  return static_cast<TvxTestClockPrivate *> (tvx_test_clock_get_instance_private (clock));
}

TvxTestClock *
self_of (TvxClock *clock) noexcept
{
  return TVX_TEST_CLOCK (clock);
}

std::mutex &
lock_of (TvxTestClock *self) noexcept
{
  return tvx::clock_entry_lock (TVX_CLOCK (self));
}

std::condition_variable &
cond_of (TvxTestClock *self) noexcept
{
  return tvx::clock_entry_cond (TVX_CLOCK (self));
}

// Entry lock held. upper_bound places a new id after those of equal time, so equal ids are
// released in the order they came: 20 put into 10, 20, 20, 30 lands just before 30. The entry's
// time must not change while it is in the list, or the order breaks.
void
insert_sorted (Entries &pending, tvx::ClockEntryPtr entry) noexcept
{
  TvxClockTime t = entry->time;
  auto pos = std::upper_bound (pending.begin (), pending.end (), t,
                               [] (TvxClockTime v, const tvx::ClockEntryPtr &e) { return v < e->time; });
  pending.insert (pos, std::move (entry));
}

// Searches by address, since several ids can share a time. Entry lock held; the iterator is good
// only until the next insert or erase.
Entries::iterator
find_pending (TvxTestClockPrivate *priv, tvx::ClockEntry *e) noexcept
{
  return std::find_if (priv->pending.begin (), priv->pending.end (),
                       [e] (const tvx::ClockEntryPtr &p) { return p.get () == e; });
}

/* An asynchronous id taken out of the pending list, to fire with no lock held. */
struct Firing {
  // Keeps the entry alive until its callback has returned, even if the callback drops the user's
  // own reference.
  tvx::ClockEntryPtr entry;
  // The time at release, given to the callback and used by fire_all as the base of the next
  // period.
  TvxClockTime time;
  TvxClockCallback func;
  gpointer user_data;
};

/* Takes a pending id out (entry lock held): a synchronous waiter is let go, an
 * asynchronous id is added to fire. The list's reference goes to dropped or fire. */
void
release_locked (TvxTestClockPrivate *priv, Entries::iterator it, std::vector<Firing> &fire,
                Entries &dropped) noexcept
{
  // Moved out before the erase: erasing a slot that still held the last reference would run the
  // destroy notify under the lock.
  tvx::ClockEntryPtr e = std::move (*it);
  priv->pending.erase (it);
  // A waiter gets no callback; its thread returns from test_wait once it sees released. Nothing is
  // notified here, so each caller must call notify_all before it unlocks.
  if (e->waiting) {
    e->released = true;
    dropped.push_back (std::move (e));
    return;
  }
  /* a periodic id stays scheduled through its callback; a single shot may be re-armed in it */
  if (e->type != TVX_CLOCK_ENTRY_PERIODIC)
    e->scheduled = false;
  // Read before e is moved: the fields of a braced initialiser are evaluated left to right, so e
  // would already be given away when the second one is reached.
  TvxClockTime time = e->time;
  TvxClockCallback func = e->func;
  gpointer user_data = e->user_data;
  fire.push_back (Firing{ std::move (e), time, func, user_data });
}

/* Sets the internal time (entry lock held) and lets go the waiters now due.
 * Returns FALSE, changing nothing, for a time earlier than the current one. */
bool
set_time_locked (TvxTestClock *self, TvxClockTime new_time, Entries &dropped) noexcept
{
  TvxTestClockPrivate *priv = priv_of (self);
  // An equal time is accepted and still runs the scan below.
  if (new_time < priv->internal_time)
    return false;
  priv->internal_time = new_time;
  // Ids are in clock time, not internal time, so the comparison goes through the calibration: if
  // that adds 5, an internal time of 95 lets go a waiter at 100.
  TvxClockTime now = tvx_clock_get_time (TVX_CLOCK (self));
  for (auto it = priv->pending.begin (); it != priv->pending.end ();) {
    // Asynchronous ids stay even when due. With a waiter at 10, an asynchronous id at 20 and a
    // waiter at 30, moving the time to 25 takes out only the first.
    if ((*it)->waiting && (*it)->time <= now) {
      (*it)->released = true;
      dropped.push_back (std::move (*it));
      it = priv->pending.erase (it);
    } else {
      ++it;
    }
  }
  // notify_all rather than notify_one, because waiters and test threads with different predicates
  // share the condition and a single wake-up could reach the wrong one.
  cond_of (self).notify_all ();
  return true;
}

/* Runs the callbacks of released asynchronous ids; periodic ones go back in the list
 * at their next time unless unscheduled meanwhile. */
void
fire_all (TvxTestClock *self, std::vector<Firing> &fire) noexcept
{
  TvxTestClockPrivate *priv = priv_of (self);
  for (auto &f : fire) {
    // The callback may call back into this clock, for instance to unschedule its own id or arm
    // another, which would deadlock if the entry lock were held.
    if (f.func)
      f.func (TVX_CLOCK (self), f.time, f.entry.get (), f.user_data);
    if (f.entry->type != TVX_CLOCK_ENTRY_PERIODIC)
      continue;
    std::scoped_lock guard (lock_of (self));
    // During the callback the id is not in the list, so unscheduling it then leaves only the flag;
    // it is looked at here, under the lock, before the id goes back.
    if (!f.entry->unscheduled && !priv->disposed) {
      // Counted from the release time, not from the clock's: an id at 100 with interval 50 goes
      // back at 150 even if the clock already shows 180, so no period is skipped.
      f.entry->time = f.time + f.entry->interval;
      insert_sorted (priv->pending, std::move (f.entry));
      cond_of (self).notify_all ();
    } else {
      // test_unschedule clears scheduled only for an id it finds in the list, so for one caught in
      // its callback that is done here.
      f.entry->scheduled = false;
    }
  }
  fire.clear (); /* entry references go here, with no lock held */
}

// Takes no lock, because tvx_clock_get_time reaches it from code that already holds the entry
// lock, and a std::mutex cannot be locked twice by one thread.
TvxClockTime
test_get_internal_time (TvxClock *clock) noexcept
{
  return priv_of (self_of (clock))->internal_time;
}

TvxClockTime
test_get_resolution (TvxClock *) noexcept
{
  return 1;
}

TvxClockReturn
test_wait (TvxClock *clock, TvxClockID id, TvxClockTimeDiff *jitter) noexcept
{
  TvxTestClock *self = self_of (clock);
  TvxTestClockPrivate *priv = priv_of (self);
  tvx::ClockEntry *e = tvx::clock_entry (id);
  Entries dropped;
  std::unique_lock lk (lock_of (self));
  // The flag is not cleared here, so an id once unscheduled fails later waits too. This return and
  // the next leave jitter unwritten.
  if (e->unscheduled)
    return TVX_CLOCK_UNSCHEDULED;
  if (e->waiting)
    return TVX_CLOCK_BUSY;
  TvxClockTime target = e->time;
  // Negative while the id lies ahead: for an id at 100, a clock at 70 gives -30 and sleeps, at 100
  // gives 0 and OK, and at 130 gives 30 and EARLY without sleeping.
  TvxClockTimeDiff diff = TVX_CLOCK_DIFF (target, tvx_clock_get_time (clock));
  if (jitter)
    *jitter = diff;
  TvxClockReturn ret = diff > 0 ? TVX_CLOCK_EARLY : TVX_CLOCK_OK;
  if (diff < 0) {
    e->waiting = true;
    e->released = false;
    // Listed and notified before sleeping, so a test blocked until an id is pending wakes up and
    // can release this one.
    insert_sorted (priv->pending, tvx::make_ref (e));
    cond_of (self).notify_all ();
    // The wait gives up the entry lock, which is what lets another thread move the time, release
    // the id or unschedule it. The predicate guards against the wake-ups meant for others.
    cond_of (self).wait (lk, [e] { return e->released || e->unscheduled; });
    e->waiting = false;
    // A release wins if both flags are set by the time this thread runs again.
    ret = e->released ? TVX_CLOCK_OK : TVX_CLOCK_UNSCHEDULED;
    auto it = find_pending (priv, e);
    if (it != priv->pending.end ()) {
      dropped.push_back (std::move (*it));
      priv->pending.erase (it);
    }
  }
  // A periodic id moves on one interval from its own time, late or not: target 100 with interval
  // 40 gives 140 for the next wait. An unscheduled one keeps its time.
  if (ret != TVX_CLOCK_UNSCHEDULED && e->type == TVX_CLOCK_ENTRY_PERIODIC)
    e->time = target + e->interval;
  lk.unlock ();
  return ret;
}

TvxClockReturn
test_wait_async (TvxClock *clock, TvxClockID id) noexcept
{
  TvxTestClock *self = self_of (clock);
  TvxTestClockPrivate *priv = priv_of (self);
  tvx::ClockEntry *e = tvx::clock_entry (id);
  std::scoped_lock guard (lock_of (self));
  // Checked under the lock, so no id can slip into the list after dispose has emptied it.
  if (priv->disposed)
    return TVX_CLOCK_ERROR;
  if (e->unscheduled)
    return TVX_CLOCK_UNSCHEDULED;
  if (e->scheduled)
    return TVX_CLOCK_BUSY;
  e->scheduled = true;
  insert_sorted (priv->pending, tvx::make_ref (e));
  cond_of (self).notify_all ();
  return TVX_CLOCK_OK;
}

void
test_unschedule (TvxClock *clock, TvxClockID id) noexcept
{
  TvxTestClock *self = self_of (clock);
  TvxTestClockPrivate *priv = priv_of (self);
  tvx::ClockEntry *e = tvx::clock_entry (id);
  // Declared before the guard, so it is destroyed after the unlock: this may be the last
  // reference, and its destroy notify must not run under the lock.
  tvx::ClockEntryPtr dropped;
  std::scoped_lock guard (lock_of (self));
  // Set even when the id is not pending, which stops a periodic id in its callback from going back
  // and makes later waits fail.
  e->unscheduled = true;
  auto it = find_pending (priv, e);
  if (it != priv->pending.end ()) {
    dropped = std::move (*it);
    priv->pending.erase (it);
    // A waiting id is listed by test_wait, which does not use scheduled, so the flag is left alone
    // for it.
    if (!e->waiting)
      e->scheduled = false;
  }
  cond_of (self).notify_all ();
}

/* A list of new references to the pending ids (entry lock held). */
GList *
pending_list_locked (TvxTestClockPrivate *priv) noexcept
{
  GList *list = nullptr;
  // Walks backwards because each prepend puts an id in front: ids at 10, 20, 30 are added as 30,
  // 20, 10 and the list reads 10, 20, 30, without a walk to its end for each append.
  for (auto it = priv->pending.rbegin (); it != priv->pending.rend (); ++it)
    list = g_list_prepend (list, tvx_clock_id_ref (it->get ()));
  return list;
}

} // namespace

static void
tvx_test_clock_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) noexcept
{
  TvxTestClock *self = TVX_TEST_CLOCK (object);
  TvxTestClockPrivate *priv = priv_of (self);
  switch (prop_id) {
  case PROP_START_TIME: {
    std::scoped_lock guard (lock_of (self));
    // The property is construct-only, so this runs while the clock is being built. start_time
    // keeps the value for reading back, while internal_time moves on from it.
    priv->start_time = g_value_get_uint64 (value);
    priv->internal_time = priv->start_time;
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tvx_test_clock_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) noexcept
{
  TvxTestClock *self = TVX_TEST_CLOCK (object);
  TvxTestClockPrivate *priv = priv_of (self);
  switch (prop_id) {
  case PROP_START_TIME: {
    std::scoped_lock guard (lock_of (self));
    g_value_set_uint64 (value, priv->start_time);
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tvx_test_clock_dispose (GObject *object) noexcept
{
  TvxTestClock *self = TVX_TEST_CLOCK (object);
  TvxTestClockPrivate *priv = priv_of (self);
  // Swapped out under the lock and cleared after it, so destroy notifies run unlocked. A second
  // dispose finds an empty list and does no harm.
  Entries pending;
  {
    std::scoped_lock guard (lock_of (self));
    priv->disposed = true;
    /* waiters hold a reference on the clock, so only asynchronous ids are left */
    pending.swap (priv->pending);
    for (auto &e : pending)
      e->scheduled = false;
  }
  pending.clear ();
  G_OBJECT_CLASS (tvx_test_clock_parent_class)->dispose (object);
}

static void
tvx_test_clock_finalize (GObject *object) noexcept
{
  // Pairs with the placement new in tvx_test_clock_init; GObject frees the memory but knows
  // nothing of the vector inside.
  priv_of (TVX_TEST_CLOCK (object))->~TvxTestClockPrivate ();
  G_OBJECT_CLASS (tvx_test_clock_parent_class)->finalize (object);
}

static void
tvx_test_clock_class_init (TvxTestClockClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxClockClass *clock_class = TVX_CLOCK_CLASS (klass);
  gobject_class->set_property = tvx_test_clock_set_property;
  gobject_class->get_property = tvx_test_clock_get_property;
  gobject_class->dispose = tvx_test_clock_dispose;
  gobject_class->finalize = tvx_test_clock_finalize;
  clock_class->get_internal_time = test_get_internal_time;
  clock_class->get_resolution = test_get_resolution;
  // wait, wait_async and unschedule are replaced as a set, since they work on the same pending
  // list and entry flags.
  clock_class->wait = test_wait;
  clock_class->wait_async = test_wait_async;
  clock_class->unschedule = test_unschedule;

  props[PROP_START_TIME] = g_param_spec_uint64 ("start-time", "Start time",
      "The clock's time at creation, in nanoseconds", 0, G_MAXUINT64 - 1, 0,
      GParamFlags (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties (gobject_class, N_PROPS, props);
}

static void
tvx_test_clock_init (TvxTestClock *self)
{
  new (priv_of (self)) TvxTestClockPrivate ();
}

extern "C" {

/**
 * tvx_test_clock_new:
 * Returns: (transfer full)
 */
TvxClock *
tvx_test_clock_new (void) noexcept
{
  return tvx_test_clock_new_with_start_time (0);
}

/**
 * tvx_test_clock_new_with_start_time:
 * Returns: (transfer full)
 */
TvxClock *
tvx_test_clock_new_with_start_time (TvxClockTime start_time) noexcept
{
  g_return_val_if_fail (TVX_CLOCK_TIME_IS_VALID (start_time), nullptr);
  // Sinks the floating reference, so the caller owns the one returned.
  return TVX_CLOCK (g_object_ref_sink (g_object_new (TVX_TYPE_TEST_CLOCK, "start-time", start_time, nullptr)));
}

/**
 * tvx_test_clock_set_time:
 * Sets the internal time; synchronous waiters whose time has come return OK.
 * Asynchronous ids wait to be released.
 */
void
tvx_test_clock_set_time (TvxTestClock *test_clock, TvxClockTime new_time) noexcept
{
  g_return_if_fail (TVX_IS_TEST_CLOCK (test_clock));
  g_return_if_fail (TVX_CLOCK_TIME_IS_VALID (new_time));
  Entries dropped;
  bool ok;
  TvxClockTime current;
  {
    std::scoped_lock guard (lock_of (test_clock));
    // Read under the same lock as the comparison, so the message below shows the time that
    // new_time was compared with. The message itself is logged after the unlock.
    current = priv_of (test_clock)->internal_time;
    ok = set_time_locked (test_clock, new_time, dropped);
  }
  if (!ok)
    g_critical ("tvx_test_clock_set_time: %" TVX_TIME_FORMAT " is before the clock's time %" TVX_TIME_FORMAT
                ", ignored", TVX_TIME_ARGS (new_time), TVX_TIME_ARGS (current));
}

void
tvx_test_clock_advance_time (TvxTestClock *test_clock, TvxClockTimeDiff delta) noexcept
{
  g_return_if_fail (TVX_IS_TEST_CLOCK (test_clock));
  g_return_if_fail (delta >= 0);
  Entries dropped;
  std::scoped_lock guard (lock_of (test_clock));
  TvxClockTime now = priv_of (test_clock)->internal_time;
  // The latest valid time; a larger sum stops here instead of wrapping or hitting
  // TVX_CLOCK_TIME_NONE. With now at max - 5, a delta of 10 gives max and a delta of 3 gives max -
  // 2. The result is never before now, so the return value can be ignored.
  TvxClockTime max = TVX_CLOCK_TIME_NONE - 1;
  TvxClockTime d = static_cast<TvxClockTime> (delta);
  set_time_locked (test_clock, d > max - now ? max : now + d, dropped);
}

guint
tvx_test_clock_peek_id_count (TvxTestClock *test_clock) noexcept
{
  g_return_val_if_fail (TVX_IS_TEST_CLOCK (test_clock), 0);
  std::scoped_lock guard (lock_of (test_clock));
  return priv_of (test_clock)->pending.size ();
}

gboolean
tvx_test_clock_has_id (TvxTestClock *test_clock, TvxClockID id) noexcept
{
  g_return_val_if_fail (TVX_IS_TEST_CLOCK (test_clock), FALSE);
  g_return_val_if_fail (id != nullptr, FALSE);
  TvxTestClockPrivate *priv = priv_of (test_clock);
  std::scoped_lock guard (lock_of (test_clock));
  // FALSE as well for a periodic id whose callback is running, as it is out of the list until
  // fire_all puts it back.
  return find_pending (priv, tvx::clock_entry (id)) != priv->pending.end ();
}

gboolean
tvx_test_clock_peek_next_pending_id (TvxTestClock *test_clock, TvxClockID *pending_id) noexcept
{
  g_return_val_if_fail (TVX_IS_TEST_CLOCK (test_clock), FALSE);
  TvxTestClockPrivate *priv = priv_of (test_clock);
  std::scoped_lock guard (lock_of (test_clock));
  if (priv->pending.empty ())
    return FALSE;
  // Referenced under the lock, since another thread could release the id right after the unlock.
  // The id need not be due.
  if (pending_id)
    *pending_id = tvx_clock_id_ref (priv->pending.front ().get ());
  return TRUE;
}

void
tvx_test_clock_wait_for_next_pending_id (TvxTestClock *test_clock, TvxClockID *pending_id) noexcept
{
  g_return_if_fail (TVX_IS_TEST_CLOCK (test_clock));
  TvxTestClockPrivate *priv = priv_of (test_clock);
  std::unique_lock lk (lock_of (test_clock));
  // Has no timeout: it returns only once some thread waits on or schedules an id.
  cond_of (test_clock).wait (lk, [priv] { return !priv->pending.empty (); });
  if (pending_id)
    *pending_id = tvx_clock_id_ref (priv->pending.front ().get ());
}

/**
 * tvx_test_clock_wait_for_multiple_pending_ids:
 * @pending_list: (out) (optional) (element-type TvxClockID) (transfer full)
 */
void
tvx_test_clock_wait_for_multiple_pending_ids (TvxTestClock *test_clock, guint count,
                                              GList **pending_list) noexcept
{
  g_return_if_fail (TVX_IS_TEST_CLOCK (test_clock));
  TvxTestClockPrivate *priv = priv_of (test_clock);
  std::unique_lock lk (lock_of (test_clock));
  // At least count, so the list may hold more. A count of 0 returns at once, with a NULL list if
  // nothing is pending.
  cond_of (test_clock).wait (lk, [priv, count] { return priv->pending.size () >= count; });
  if (pending_list)
    *pending_list = pending_list_locked (priv);
}

/**
 * tvx_test_clock_timed_wait_for_multiple_pending_ids:
 * @pending_list: (out) (optional) (element-type TvxClockID) (transfer full)
 */
gboolean
tvx_test_clock_timed_wait_for_multiple_pending_ids (TvxTestClock *test_clock, guint count,
                                                    guint timeout_ms, GList **pending_list) noexcept
{
  g_return_val_if_fail (TVX_IS_TEST_CLOCK (test_clock), FALSE);
  TvxTestClockPrivate *priv = priv_of (test_clock);
  std::unique_lock lk (lock_of (test_clock));
  // Real time from the steady clock, as the test clock stands still while this thread sleeps. A
  // timeout of 0 just checks the count.
  auto deadline = std::chrono::steady_clock::now () + std::chrono::milliseconds (timeout_ms);
  if (!cond_of (test_clock).wait_until (lk, deadline, [priv, count] { return priv->pending.size () >= count; }))
    return FALSE;
  if (pending_list)
    *pending_list = pending_list_locked (priv);
  return TRUE;
}

TvxClockID
tvx_test_clock_process_next_clock_id (TvxTestClock *test_clock) noexcept
{
  g_return_val_if_fail (TVX_IS_TEST_CLOCK (test_clock), nullptr);
  TvxTestClockPrivate *priv = priv_of (test_clock);
  std::vector<Firing> fire;
  Entries dropped;
  TvxClockID id = nullptr;
  {
    std::scoped_lock guard (lock_of (test_clock));
    TvxClockTime now = tvx_clock_get_time (TVX_CLOCK (test_clock));
    // The list is sorted, so if the first id is not due none is. Both waiters and asynchronous ids
    // count here.
    if (!priv->pending.empty () && priv->pending.front ()->time <= now) {
      // A reference of the caller's own, taken before release_locked gives the list's one away.
      id = tvx_clock_id_ref (priv->pending.front ().get ());
      release_locked (priv, priv->pending.begin (), fire, dropped);
      cond_of (test_clock).notify_all ();
    }
  }
  fire_all (test_clock, fire);
  return id;
}

TvxClockTime
tvx_test_clock_get_next_entry_time (TvxTestClock *test_clock) noexcept
{
  g_return_val_if_fail (TVX_IS_TEST_CLOCK (test_clock), TVX_CLOCK_TIME_NONE);
  TvxTestClockPrivate *priv = priv_of (test_clock);
  std::scoped_lock guard (lock_of (test_clock));
  return priv->pending.empty () ? TVX_CLOCK_TIME_NONE : priv->pending.front ()->time.load ();
}

/**
 * tvx_test_clock_crank:
 * Waits for a pending id, moves the time forward to it and releases it (with any
 * other synchronous waiter the new time reaches).
 *
 * Returns: TRUE when an id was released
 */
gboolean
tvx_test_clock_crank (TvxTestClock *test_clock) noexcept
{
  g_return_val_if_fail (TVX_IS_TEST_CLOCK (test_clock), FALSE);
  TvxTestClockPrivate *priv = priv_of (test_clock);
  std::vector<Firing> fire;
  Entries dropped;
  {
    std::unique_lock lk (lock_of (test_clock));
    cond_of (test_clock).wait (lk, [priv] { return !priv->pending.empty (); });
    // A bare pointer is enough: if set_time_locked takes the id out, its reference moves to
    // dropped, which outlives this block.
    tvx::ClockEntry *next = priv->pending.front ().get ();
    TvxClockTime target = next->time;
    // The id's time is in clock time, so it is mapped back to the internal time that produces it.
    // An id already in the past gives an earlier value and the time stays put.
    TvxClockTime internal = tvx_clock_unadjust_unlocked (TVX_CLOCK (test_clock), target);
    if (internal > priv->internal_time)
      set_time_locked (test_clock, internal, dropped);
    /* rounding through the calibration may leave it a nanosecond short */
    auto it = find_pending (priv, next);
    // Not found means set_time_locked has already let it go as a due waiter. An asynchronous id is
    // still in the list and is released here.
    if (it != priv->pending.end ())
      release_locked (priv, it, fire, dropped);
    cond_of (test_clock).notify_all ();
  }
  fire_all (test_clock, fire);
  return TRUE;
}

gboolean
tvx_test_clock_process_id (TvxTestClock *test_clock, TvxClockID pending_id) noexcept
{
  g_return_val_if_fail (TVX_IS_TEST_CLOCK (test_clock), FALSE);
  g_return_val_if_fail (pending_id != nullptr, FALSE);
  TvxTestClockPrivate *priv = priv_of (test_clock);
  std::vector<Firing> fire;
  Entries dropped;
  {
    std::scoped_lock guard (lock_of (test_clock));
    auto it = find_pending (priv, tvx::clock_entry (pending_id));
    // Covers an id that was released or unscheduled by another thread first, so one pending entry
    // is not released twice.
    if (it == priv->pending.end ())
      return FALSE;
    release_locked (priv, it, fire, dropped);
    cond_of (test_clock).notify_all ();
  }
  fire_all (test_clock, fire);
  return TRUE;
}

/**
 * tvx_test_clock_process_id_list:
 * @pending_list: (element-type TvxClockID) (transfer none) (nullable)
 */
guint
tvx_test_clock_process_id_list (TvxTestClock *test_clock, const GList *pending_list) noexcept
{
  g_return_val_if_fail (TVX_IS_TEST_CLOCK (test_clock), 0);
  guint n = 0;
  // Each id is handled under its own lock, with its callback run before the next. A single shot
  // listed twice counts once unless its callback re-arms it; a periodic one goes back in between
  // and can count twice.
  for (const GList *l = pending_list; l; l = l->next)
    n += tvx_test_clock_process_id (test_clock, l->data) ? 1 : 0;
  return n;
}

/**
 * tvx_test_clock_id_list_get_latest_time:
 * @pending_list: (element-type TvxClockID) (transfer none) (nullable)
 */
TvxClockTime
tvx_test_clock_id_list_get_latest_time (const GList *pending_list) noexcept
{
  TvxClockTime latest = 0;
  for (const GList *l = pending_list; l; l = l->next)
    latest = std::max (latest, tvx_clock_id_get_time (l->data));
  return latest;
}

} // extern "C"
