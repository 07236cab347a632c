/* TvxClock: calibrated time over a subclass's internal time, clock ids, and the
 * default waiting: synchronous waits sleep on the clock's condition with a deadline
 * taken from the internal time, asynchronous ones run on one clock thread per clock,
 * started on the first asynchronous wait and stopped in dispose.
 *
 * Lock order: entry lock (Core::lock), then calibration lock (calib_lock). The
 * subclass's get_internal_time may run under both; no lock is held while an
 * asynchronous callback or an entry's destroy notify runs. */
#include "tvx-clock.h"
#include "tvx-clock-private.hh"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

/* State shared with the clock thread, which may outlive the clock when the clock's
 * last reference goes away inside one of its own callbacks. */
struct Core {
  std::mutex lock;
  std::condition_variable cond;
  /* below: under lock */
  std::vector<tvx::ClockEntryPtr> queue; /* asynchronous entries, by time, stable */
  GThread *thread = nullptr;
  bool stopping = false;
  bool synced = false;
};

} // namespace

struct TvxClockPrivate {
  std::shared_ptr<Core> core = std::make_shared<Core> ();

  std::mutex calib_lock;
  /* below: under calib_lock */
  TvxClockTime internal_calibration = 0;
  TvxClockTime external_calibration = 0;
  TvxClockTime rate_numerator = 1;
  TvxClockTime rate_denominator = 1;
  TvxClockTime last_time = 0; /* keeps tvx_clock_get_time from going back */
};

enum { SIGNAL_SYNCED, N_SIGNALS };
static guint signals[N_SIGNALS];

G_DEFINE_ABSTRACT_TYPE_WITH_PRIVATE (TvxClock, tvx_clock, TVX_TYPE_OBJECT)

namespace {

TvxClockPrivate *
priv_of (TvxClock *clock) noexcept
{
  return static_cast<TvxClockPrivate *> (tvx_clock_get_instance_private (clock));
}

/* value * num / denom without overflow; saturates at the largest valid time */
TvxClockTime
scale (TvxClockTime value, TvxClockTime num, TvxClockTime denom) noexcept
{
  if (denom == 0)
    return TVX_CLOCK_TIME_NONE - 1;
  unsigned __int128 r = static_cast<unsigned __int128> (value) * num / denom;
  if (r >= TVX_CLOCK_TIME_NONE)
    return TVX_CLOCK_TIME_NONE - 1;
  return static_cast<TvxClockTime> (r);
}

/* target - base mapped through num/denom and added to result_base, both directions */
TvxClockTime
map_time (TvxClockTime target, TvxClockTime base, TvxClockTime result_base, TvxClockTime num,
          TvxClockTime denom) noexcept
{
  if (!TVX_CLOCK_TIME_IS_VALID (target))
    return TVX_CLOCK_TIME_NONE;
  if (target >= base) {
    TvxClockTime d = scale (target - base, num, denom);
    return (TVX_CLOCK_TIME_NONE - 1 - result_base < d) ? TVX_CLOCK_TIME_NONE - 1 : result_base + d;
  }
  TvxClockTime d = scale (base - target, num, denom);
  return result_base > d ? result_base - d : 0;
}

bool
has_flag (TvxClock *clock, guint32 flag) noexcept
{
  tvx::ObjectLock guard (TVX_OBJECT (clock));
  return TVX_OBJECT_FLAG_IS_SET (clock, flag);
}

/* Real time in which the clock's time advances by span, under its calibration rate
 * (the internal time is taken to advance with real time). */
std::chrono::steady_clock::time_point
deadline_for (TvxClock *clock, TvxClockTime span) noexcept
{
  TvxClockPrivate *priv = priv_of (clock);
  TvxClockTime internal_span;
  {
    std::scoped_lock guard (priv->calib_lock);
    internal_span = scale (span, priv->rate_denominator, priv->rate_numerator);
  }
  /* re-check at least hourly: keeps the chrono arithmetic far from overflow */
  constexpr TvxClockTime max_step = 3600 * TVX_SECOND;
  return std::chrono::steady_clock::now () +
         std::chrono::nanoseconds (static_cast<gint64> (std::min (internal_span, max_step)));
}

/* Inserts after entries of the same time, so equal times fire in scheduling order. */
void
insert_sorted (std::vector<tvx::ClockEntryPtr> &queue, tvx::ClockEntryPtr entry) noexcept
{
  TvxClockTime t = entry->time;
  auto pos = std::upper_bound (queue.begin (), queue.end (), t,
                               [] (TvxClockTime v, const tvx::ClockEntryPtr &e) { return v < e->time; });
  queue.insert (pos, std::move (entry));
}

struct ThreadArgs {
  std::shared_ptr<Core> core;
  TvxClock *clock;
};

/* The clock thread: fires asynchronous entries in time order. It holds no
 * reference on the clock (dispose stops it) and touches the clock only while
 * Core::stopping is unset. */
gpointer
clock_thread_main (gpointer data) noexcept
{
  std::unique_ptr<ThreadArgs> args (static_cast<ThreadArgs *> (data));
  std::shared_ptr<Core> core = args->core;
  TvxClock *clock = args->clock;
  std::unique_lock lk (core->lock);
  while (!core->stopping) {
    if (core->queue.empty ()) {
      core->cond.wait (lk);
      continue;
    }
    TvxClockTime target = core->queue.front ()->time;
    TvxClockTime now = tvx_clock_get_time (clock);
    if (now < target) {
      core->cond.wait_until (lk, deadline_for (clock, target - now));
      continue;
    }
    tvx::ClockEntryPtr entry = std::move (core->queue.front ());
    core->queue.erase (core->queue.begin ());
    bool periodic = entry->type == TVX_CLOCK_ENTRY_PERIODIC;
    /* a fired single shot may be re-armed from its own callback */
    if (!periodic)
      entry->scheduled = false;
    TvxClockCallback func = entry->func;
    gpointer user_data = entry->user_data;
    lk.unlock ();
    if (func)
      func (clock, target, entry.get (), user_data);
    lk.lock ();
    if (periodic) {
      if (!entry->unscheduled && !core->stopping) {
        entry->time = target + entry->interval;
        insert_sorted (core->queue, std::move (entry));
      } else {
        entry->scheduled = false;
      }
    }
    if (entry) {
      /* the last reference may run a destroy notify: not under the lock */
      lk.unlock ();
      entry.reset ();
      lk.lock ();
    }
  }
  return nullptr;
}

TvxClockReturn
default_wait (TvxClock *clock, TvxClockID id, TvxClockTimeDiff *jitter) noexcept
{
  tvx::ClockEntry *e = tvx::clock_entry (id);
  Core &core = *priv_of (clock)->core;
  std::unique_lock lk (core.lock);
  if (e->unscheduled)
    return TVX_CLOCK_UNSCHEDULED;
  if (e->waiting)
    return TVX_CLOCK_BUSY;
  TvxClockTime target = e->time;
  TvxClockTime now = tvx_clock_get_time (clock);
  TvxClockTimeDiff diff = TVX_CLOCK_DIFF (target, now);
  if (jitter)
    *jitter = diff;
  TvxClockReturn ret = diff > 0 ? TVX_CLOCK_EARLY : TVX_CLOCK_OK;
  if (diff < 0) {
    e->waiting = true;
    while (true) {
      if (e->unscheduled) {
        ret = TVX_CLOCK_UNSCHEDULED;
        break;
      }
      if (now >= target)
        break;
      core.cond.wait_until (lk, deadline_for (clock, target - now));
      now = tvx_clock_get_time (clock);
    }
    e->waiting = false;
  }
  if (ret != TVX_CLOCK_UNSCHEDULED && e->type == TVX_CLOCK_ENTRY_PERIODIC)
    e->time = target + e->interval;
  return ret;
}

TvxClockReturn
default_wait_async (TvxClock *clock, TvxClockID id) noexcept
{
  tvx::ClockEntry *e = tvx::clock_entry (id);
  const std::shared_ptr<Core> &core = priv_of (clock)->core;
  std::scoped_lock guard (core->lock);
  if (core->stopping)
    return TVX_CLOCK_ERROR;
  if (e->unscheduled)
    return TVX_CLOCK_UNSCHEDULED;
  if (e->scheduled)
    return TVX_CLOCK_BUSY;
  if (!core->thread) {
    GError *error = nullptr;
    auto args = std::make_unique<ThreadArgs> (ThreadArgs{ core, clock });
    core->thread = g_thread_try_new ("tvxclock", clock_thread_main, args.get (), &error);
    if (!core->thread) {
      g_error_free (error);
      return TVX_CLOCK_ERROR;
    }
    args.release (); /* the thread owns it now */
  }
  e->scheduled = true;
  insert_sorted (core->queue, tvx::make_ref (e));
  core->cond.notify_all ();
  return TVX_CLOCK_OK;
}

void
default_unschedule (TvxClock *clock, TvxClockID id) noexcept
{
  tvx::ClockEntry *e = tvx::clock_entry (id);
  Core &core = *priv_of (clock)->core;
  tvx::ClockEntryPtr dropped;
  {
    std::scoped_lock guard (core.lock);
    e->unscheduled = true;
    auto it = std::find_if (core.queue.begin (), core.queue.end (),
                            [e] (const tvx::ClockEntryPtr &p) { return p.get () == e; });
    if (it != core.queue.end ()) {
      dropped = std::move (*it);
      core.queue.erase (it);
      e->scheduled = false;
    }
    core.cond.notify_all ();
  }
}

tvx::ClockEntry *
new_entry (TvxClock *clock, TvxClockEntryType type, TvxClockTime time, TvxClockTime interval) noexcept
{
  auto *e = new tvx::ClockEntry ();
  g_weak_ref_init (&e->clock, clock);
  e->type = type;
  e->time = time;
  e->interval = interval;
  return e;
}

GType
register_enum (const char *name, const GEnumValue *values) noexcept
{
  return g_enum_register_static (name, values);
}

} // namespace

namespace tvx {

std::mutex &
clock_entry_lock (TvxClock *clock) noexcept
{
  return priv_of (clock)->core->lock;
}

std::condition_variable &
clock_entry_cond (TvxClock *clock) noexcept
{
  return priv_of (clock)->core->cond;
}

} // namespace tvx

static void
tvx_clock_dispose (GObject *object) noexcept
{
  TvxClock *clock = TVX_CLOCK (object);
  std::shared_ptr<Core> core = priv_of (clock)->core;
  std::vector<tvx::ClockEntryPtr> queue;
  GThread *thread;
  {
    std::scoped_lock guard (core->lock);
    core->stopping = true;
    queue.swap (core->queue);
    for (auto &e : queue)
      e->scheduled = false;
    thread = core->thread;
    core->thread = nullptr;
    core->cond.notify_all ();
  }
  if (thread) {
    /* the last reference may go inside a callback, on the clock thread itself */
    if (thread == g_thread_self ())
      g_thread_unref (thread);
    else
      g_thread_join (thread);
  }
  queue.clear ();
  G_OBJECT_CLASS (tvx_clock_parent_class)->dispose (object);
}

static void
tvx_clock_finalize (GObject *object) noexcept
{
  priv_of (TVX_CLOCK (object))->~TvxClockPrivate ();
  G_OBJECT_CLASS (tvx_clock_parent_class)->finalize (object);
}

static void
tvx_clock_class_init (TvxClockClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->dispose = tvx_clock_dispose;
  gobject_class->finalize = tvx_clock_finalize;
  klass->wait = default_wait;
  klass->wait_async = default_wait_async;
  klass->unschedule = default_unschedule;

  signals[SIGNAL_SYNCED] = g_signal_new ("synced", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
      G_STRUCT_OFFSET (TvxClockClass, synced), nullptr, nullptr, nullptr, G_TYPE_NONE, 1,
      G_TYPE_BOOLEAN);
}

static void
tvx_clock_init (TvxClock *clock)
{
  new (priv_of (clock)) TvxClockPrivate ();
}

extern "C" {

GType
tvx_clock_return_get_type (void)
{
  static gsize type = 0;
  static const GEnumValue values[] = {
    { TVX_CLOCK_OK, "TVX_CLOCK_OK", "ok" },
    { TVX_CLOCK_EARLY, "TVX_CLOCK_EARLY", "early" },
    { TVX_CLOCK_UNSCHEDULED, "TVX_CLOCK_UNSCHEDULED", "unscheduled" },
    { TVX_CLOCK_BUSY, "TVX_CLOCK_BUSY", "busy" },
    { TVX_CLOCK_BADTIME, "TVX_CLOCK_BADTIME", "badtime" },
    { TVX_CLOCK_ERROR, "TVX_CLOCK_ERROR", "error" },
    { TVX_CLOCK_UNSUPPORTED, "TVX_CLOCK_UNSUPPORTED", "unsupported" },
    { TVX_CLOCK_DONE, "TVX_CLOCK_DONE", "done" },
    { 0, nullptr, nullptr },
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, register_enum ("TvxClockReturn", values));
  return type;
}

GType
tvx_clock_entry_type_get_type (void)
{
  static gsize type = 0;
  static const GEnumValue values[] = {
    { TVX_CLOCK_ENTRY_SINGLE, "TVX_CLOCK_ENTRY_SINGLE", "single" },
    { TVX_CLOCK_ENTRY_PERIODIC, "TVX_CLOCK_ENTRY_PERIODIC", "periodic" },
    { 0, nullptr, nullptr },
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, register_enum ("TvxClockEntryType", values));
  return type;
}

GType
tvx_clock_flags_get_type (void)
{
  static gsize type = 0;
  static const GFlagsValue values[] = {
    { TVX_CLOCK_FLAG_CAN_DO_SINGLE_SYNC, "TVX_CLOCK_FLAG_CAN_DO_SINGLE_SYNC", "can-do-single-sync" },
    { TVX_CLOCK_FLAG_CAN_DO_SINGLE_ASYNC, "TVX_CLOCK_FLAG_CAN_DO_SINGLE_ASYNC", "can-do-single-async" },
    { TVX_CLOCK_FLAG_CAN_DO_PERIODIC_SYNC, "TVX_CLOCK_FLAG_CAN_DO_PERIODIC_SYNC", "can-do-periodic-sync" },
    { TVX_CLOCK_FLAG_CAN_DO_PERIODIC_ASYNC, "TVX_CLOCK_FLAG_CAN_DO_PERIODIC_ASYNC", "can-do-periodic-async" },
    { TVX_CLOCK_FLAG_CAN_SET_RESOLUTION, "TVX_CLOCK_FLAG_CAN_SET_RESOLUTION", "can-set-resolution" },
    { TVX_CLOCK_FLAG_CAN_SET_MASTER, "TVX_CLOCK_FLAG_CAN_SET_MASTER", "can-set-master" },
    { TVX_CLOCK_FLAG_NEEDS_STARTUP_SYNC, "TVX_CLOCK_FLAG_NEEDS_STARTUP_SYNC", "needs-startup-sync" },
    { TVX_CLOCK_FLAG_LAST, "TVX_CLOCK_FLAG_LAST", "last" },
    { 0, nullptr, nullptr },
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_flags_register_static ("TvxClockFlags", values));
  return type;
}

/**
 * tvx_clock_set_resolution:
 * Asks a clock that can (TVX_CLOCK_FLAG_CAN_SET_RESOLUTION) for another resolution.
 *
 * Returns: the resolution the clock has afterwards
 */
TvxClockTime
tvx_clock_set_resolution (TvxClock *clock, TvxClockTime resolution) noexcept
{
  g_return_val_if_fail (TVX_IS_CLOCK (clock), 0);
  g_return_val_if_fail (resolution != 0, 0);
  TvxClockClass *klass = TVX_CLOCK_GET_CLASS (clock);
  if (klass->change_resolution)
    klass->change_resolution (clock, tvx_clock_get_resolution (clock), resolution);
  return tvx_clock_get_resolution (clock);
}

TvxClockTime
tvx_clock_get_resolution (TvxClock *clock) noexcept
{
  g_return_val_if_fail (TVX_IS_CLOCK (clock), 0);
  TvxClockClass *klass = TVX_CLOCK_GET_CLASS (clock);
  return klass->get_resolution ? klass->get_resolution (clock) : 1;
}

/**
 * tvx_clock_get_internal_time:
 * Returns: the subclass's uncalibrated time, TVX_CLOCK_TIME_NONE when it gives none
 */
TvxClockTime
tvx_clock_get_internal_time (TvxClock *clock) noexcept
{
  g_return_val_if_fail (TVX_IS_CLOCK (clock), TVX_CLOCK_TIME_NONE);
  TvxClockClass *klass = TVX_CLOCK_GET_CLASS (clock);
  return klass->get_internal_time ? klass->get_internal_time (clock) : TVX_CLOCK_TIME_NONE;
}

/**
 * tvx_clock_get_time:
 * Returns: the calibrated time; it never goes back, even when the calibration does
 */
TvxClockTime
tvx_clock_get_time (TvxClock *clock) noexcept
{
  g_return_val_if_fail (TVX_IS_CLOCK (clock), TVX_CLOCK_TIME_NONE);
  TvxClockTime internal = tvx_clock_get_internal_time (clock);
  if (!TVX_CLOCK_TIME_IS_VALID (internal))
    return TVX_CLOCK_TIME_NONE;
  TvxClockPrivate *priv = priv_of (clock);
  std::scoped_lock guard (priv->calib_lock);
  TvxClockTime t = map_time (internal, priv->internal_calibration, priv->external_calibration,
                             priv->rate_numerator, priv->rate_denominator);
  if (t < priv->last_time)
    t = priv->last_time;
  else
    priv->last_time = t;
  return t;
}

/**
 * tvx_clock_set_calibration:
 * Sets the mapping from internal to external time; rate_num and rate_denom must be
 * non-zero. Waiters recompute their deadlines.
 */
void
tvx_clock_set_calibration (TvxClock *clock, TvxClockTime internal, TvxClockTime external,
                           TvxClockTime rate_num, TvxClockTime rate_denom) noexcept
{
  g_return_if_fail (TVX_IS_CLOCK (clock));
  g_return_if_fail (TVX_CLOCK_TIME_IS_VALID (internal) && TVX_CLOCK_TIME_IS_VALID (external));
  g_return_if_fail (rate_num != 0 && rate_num != TVX_CLOCK_TIME_NONE);
  g_return_if_fail (rate_denom != 0 && rate_denom != TVX_CLOCK_TIME_NONE);
  TvxClockPrivate *priv = priv_of (clock);
  {
    std::scoped_lock guard (priv->calib_lock);
    priv->internal_calibration = internal;
    priv->external_calibration = external;
    priv->rate_numerator = rate_num;
    priv->rate_denominator = rate_denom;
  }
  std::scoped_lock guard (priv->core->lock);
  priv->core->cond.notify_all ();
}

/**
 * tvx_clock_get_calibration:
 * @external: (out) (optional)
 * @internal: (out) (optional)
 * @rate_denom: (out) (optional)
 * @rate_num: (out) (optional)
 */
void
tvx_clock_get_calibration (TvxClock *clock, TvxClockTime *internal, TvxClockTime *external,
                           TvxClockTime *rate_num, TvxClockTime *rate_denom) noexcept
{
  g_return_if_fail (TVX_IS_CLOCK (clock));
  TvxClockPrivate *priv = priv_of (clock);
  std::scoped_lock guard (priv->calib_lock);
  if (internal)
    *internal = priv->internal_calibration;
  if (external)
    *external = priv->external_calibration;
  if (rate_num)
    *rate_num = priv->rate_numerator;
  if (rate_denom)
    *rate_denom = priv->rate_denominator;
}

TvxClockTime
tvx_clock_adjust_with_calibration (TvxClock *clock, TvxClockTime internal_target,
                                   TvxClockTime cinternal, TvxClockTime cexternal,
                                   TvxClockTime cnum, TvxClockTime cdenom) noexcept
{
  g_return_val_if_fail (clock == nullptr || TVX_IS_CLOCK (clock), TVX_CLOCK_TIME_NONE);
  g_return_val_if_fail (cdenom != 0, TVX_CLOCK_TIME_NONE);
  return map_time (internal_target, cinternal, cexternal, cnum, cdenom);
}

TvxClockTime
tvx_clock_unadjust_with_calibration (TvxClock *clock, TvxClockTime external_target,
                                     TvxClockTime cinternal, TvxClockTime cexternal,
                                     TvxClockTime cnum, TvxClockTime cdenom) noexcept
{
  g_return_val_if_fail (clock == nullptr || TVX_IS_CLOCK (clock), TVX_CLOCK_TIME_NONE);
  g_return_val_if_fail (cnum != 0, TVX_CLOCK_TIME_NONE);
  return map_time (external_target, cexternal, cinternal, cdenom, cnum);
}

TvxClockTime
tvx_clock_adjust_unlocked (TvxClock *clock, TvxClockTime internal) noexcept
{
  g_return_val_if_fail (TVX_IS_CLOCK (clock), TVX_CLOCK_TIME_NONE);
  TvxClockPrivate *priv = priv_of (clock);
  std::scoped_lock guard (priv->calib_lock);
  return map_time (internal, priv->internal_calibration, priv->external_calibration,
                   priv->rate_numerator, priv->rate_denominator);
}

TvxClockTime
tvx_clock_unadjust_unlocked (TvxClock *clock, TvxClockTime external) noexcept
{
  g_return_val_if_fail (TVX_IS_CLOCK (clock), TVX_CLOCK_TIME_NONE);
  TvxClockPrivate *priv = priv_of (clock);
  std::scoped_lock guard (priv->calib_lock);
  return map_time (external, priv->external_calibration, priv->internal_calibration,
                   priv->rate_denominator, priv->rate_numerator);
}

gboolean
tvx_clock_is_synced (TvxClock *clock) noexcept
{
  g_return_val_if_fail (TVX_IS_CLOCK (clock), TRUE);
  if (!has_flag (clock, TVX_CLOCK_FLAG_NEEDS_STARTUP_SYNC))
    return TRUE;
  Core &core = *priv_of (clock)->core;
  std::scoped_lock guard (core.lock);
  return core.synced;
}

/**
 * tvx_clock_set_synced:
 * Marks a clock that needs a startup sync as synced or not; emits "synced" on a change.
 */
void
tvx_clock_set_synced (TvxClock *clock, gboolean synced) noexcept
{
  g_return_if_fail (TVX_IS_CLOCK (clock));
  Core &core = *priv_of (clock)->core;
  bool changed;
  {
    std::scoped_lock guard (core.lock);
    changed = core.synced != bool (synced);
    core.synced = synced;
    core.cond.notify_all ();
  }
  if (changed)
    g_signal_emit (clock, signals[SIGNAL_SYNCED], 0, synced);
}

gboolean
tvx_clock_wait_for_sync (TvxClock *clock, TvxClockTime timeout) noexcept
{
  g_return_val_if_fail (TVX_IS_CLOCK (clock), FALSE);
  if (!has_flag (clock, TVX_CLOCK_FLAG_NEEDS_STARTUP_SYNC))
    return TRUE;
  Core &core = *priv_of (clock)->core;
  std::unique_lock lk (core.lock);
  if (!TVX_CLOCK_TIME_IS_VALID (timeout)) {
    core.cond.wait (lk, [&core] { return core.synced; });
    return TRUE;
  }
  auto deadline = std::chrono::steady_clock::now () +
                  std::chrono::nanoseconds (static_cast<gint64> (std::min<TvxClockTime> (timeout, G_MAXINT64 / 2)));
  return core.cond.wait_until (lk, deadline, [&core] { return core.synced; });
}

/**
 * tvx_clock_new_single_shot_id:
 * Returns: (transfer full): an id due at time, in the clock's (calibrated) time
 */
TvxClockID
tvx_clock_new_single_shot_id (TvxClock *clock, TvxClockTime time) noexcept
{
  g_return_val_if_fail (TVX_IS_CLOCK (clock), nullptr);
  return new_entry (clock, TVX_CLOCK_ENTRY_SINGLE, time, 0);
}

/**
 * tvx_clock_new_periodic_id:
 * Returns: (transfer full): an id due at start_time, then every interval
 */
TvxClockID
tvx_clock_new_periodic_id (TvxClock *clock, TvxClockTime start_time, TvxClockTime interval) noexcept
{
  g_return_val_if_fail (TVX_IS_CLOCK (clock), nullptr);
  g_return_val_if_fail (TVX_CLOCK_TIME_IS_VALID (start_time), nullptr);
  g_return_val_if_fail (interval != 0 && TVX_CLOCK_TIME_IS_VALID (interval), nullptr);
  return new_entry (clock, TVX_CLOCK_ENTRY_PERIODIC, start_time, interval);
}

static gboolean
reinit (TvxClock *clock, TvxClockID id, TvxClockEntryType type, TvxClockTime time,
        TvxClockTime interval) noexcept
{
  tvx::ClockEntry *e = tvx::clock_entry (id);
  g_return_val_if_fail (tvx_clock_id_uses_clock (id, clock), FALSE);
  std::scoped_lock guard (tvx::clock_entry_lock (clock));
  if (e->waiting || e->scheduled)
    return FALSE;
  e->type = type;
  e->time = time;
  e->interval = interval;
  e->unscheduled = false;
  e->released = false;
  return TRUE;
}

/**
 * tvx_clock_single_shot_id_reinit:
 * Re-arms an id of clock for time, also after it was unscheduled.
 *
 * Returns: FALSE when the id is being waited on or is scheduled
 */
gboolean
tvx_clock_single_shot_id_reinit (TvxClock *clock, TvxClockID id, TvxClockTime time) noexcept
{
  g_return_val_if_fail (TVX_IS_CLOCK (clock), FALSE);
  g_return_val_if_fail (id != nullptr, FALSE);
  return reinit (clock, id, TVX_CLOCK_ENTRY_SINGLE, time, 0);
}

gboolean
tvx_clock_periodic_id_reinit (TvxClock *clock, TvxClockID id, TvxClockTime start_time,
                              TvxClockTime interval) noexcept
{
  g_return_val_if_fail (TVX_IS_CLOCK (clock), FALSE);
  g_return_val_if_fail (id != nullptr, FALSE);
  g_return_val_if_fail (TVX_CLOCK_TIME_IS_VALID (start_time), FALSE);
  g_return_val_if_fail (interval != 0 && TVX_CLOCK_TIME_IS_VALID (interval), FALSE);
  return reinit (clock, id, TVX_CLOCK_ENTRY_PERIODIC, start_time, interval);
}

TvxClockID
tvx_clock_id_ref (TvxClockID id) noexcept
{
  g_return_val_if_fail (id != nullptr, nullptr);
  tvx::clock_entry (id)->refcount.fetch_add (1, std::memory_order_relaxed);
  return id;
}

void
tvx_clock_id_unref (TvxClockID id) noexcept
{
  g_return_if_fail (id != nullptr);
  tvx::ClockEntry *e = tvx::clock_entry (id);
  if (e->refcount.fetch_sub (1, std::memory_order_acq_rel) != 1)
    return;
  g_weak_ref_clear (&e->clock);
  if (e->destroy_data)
    e->destroy_data (e->user_data);
  delete e;
}

TvxClockTime
tvx_clock_id_get_time (TvxClockID id) noexcept
{
  g_return_val_if_fail (id != nullptr, TVX_CLOCK_TIME_NONE);
  return tvx::clock_entry (id)->time;
}

TvxClockEntryType
tvx_clock_id_get_entry_type (TvxClockID id) noexcept
{
  g_return_val_if_fail (id != nullptr, TVX_CLOCK_ENTRY_SINGLE);
  return tvx::clock_entry (id)->type.load ();
}

TvxClockTime
tvx_clock_id_get_interval (TvxClockID id) noexcept
{
  g_return_val_if_fail (id != nullptr, 0);
  return tvx::clock_entry (id)->interval;
}

/**
 * tvx_clock_id_wait:
 * @jitter: (out) (optional): clock time at the start of the wait minus the id's time
 * Blocks until the id's time. A periodic id then moves on to its next time.
 * Returns: OK after waiting (or exactly on time), EARLY when the time had passed,
 * UNSCHEDULED when unscheduled before or during the wait, BUSY when another thread
 * waits on it, BADTIME for an id without a valid time, ERROR when its clock is gone
 */
TvxClockReturn
tvx_clock_id_wait (TvxClockID id, TvxClockTimeDiff *jitter) noexcept
{
  g_return_val_if_fail (id != nullptr, TVX_CLOCK_ERROR);
  tvx::ClockEntry *e = tvx::clock_entry (id);
  if (jitter)
    *jitter = 0;
  if (e->unscheduled)
    return TVX_CLOCK_UNSCHEDULED;
  if (!TVX_CLOCK_TIME_IS_VALID (e->time.load ()))
    return TVX_CLOCK_BADTIME;
  auto clock = tvx::take_ref (static_cast<TvxClock *> (g_weak_ref_get (&e->clock)));
  if (!clock)
    return TVX_CLOCK_ERROR;
  TvxClockClass *klass = TVX_CLOCK_GET_CLASS (clock.get ());
  if (!klass->wait)
    return TVX_CLOCK_UNSUPPORTED;
  return klass->wait (clock.get (), id, jitter);
}

/**
 * tvx_clock_id_wait_async:
 * @func: called once the id's time has come (periodic ids: at each time)
 * @destroy_data: (nullable): frees user_data when the id is freed or re-armed with
 *   another callback
 * Returns: OK when scheduled, BUSY when already scheduled, UNSCHEDULED, BADTIME,
 * ERROR (clock gone or being disposed)
 */
TvxClockReturn
tvx_clock_id_wait_async (TvxClockID id, TvxClockCallback func, gpointer user_data,
                         GDestroyNotify destroy_data) noexcept
{
  g_return_val_if_fail (id != nullptr, TVX_CLOCK_ERROR);
  g_return_val_if_fail (func != nullptr, TVX_CLOCK_ERROR);
  tvx::ClockEntry *e = tvx::clock_entry (id);
  if (e->unscheduled)
    return TVX_CLOCK_UNSCHEDULED;
  if (!TVX_CLOCK_TIME_IS_VALID (e->time.load ()))
    return TVX_CLOCK_BADTIME;
  auto clock = tvx::take_ref (static_cast<TvxClock *> (g_weak_ref_get (&e->clock)));
  if (!clock)
    return TVX_CLOCK_ERROR;
  TvxClockClass *klass = TVX_CLOCK_GET_CLASS (clock.get ());
  if (!klass->wait_async)
    return TVX_CLOCK_UNSUPPORTED;
  GDestroyNotify old_destroy = nullptr;
  gpointer old_data = nullptr;
  {
    std::scoped_lock guard (tvx::clock_entry_lock (clock.get ()));
    if (e->scheduled)
      return TVX_CLOCK_BUSY;
    old_destroy = e->destroy_data;
    old_data = e->user_data;
    e->func = func;
    e->user_data = user_data;
    e->destroy_data = destroy_data;
  }
  if (old_destroy)
    old_destroy (old_data);
  return klass->wait_async (clock.get (), id);
}

/**
 * tvx_clock_id_unschedule:
 * Cancels the id: a thread waiting on it returns UNSCHEDULED at once, an
 * asynchronous callback that has not started will not run, and later waits return
 * UNSCHEDULED until the id is re-armed.
 */
void
tvx_clock_id_unschedule (TvxClockID id) noexcept
{
  g_return_if_fail (id != nullptr);
  tvx::ClockEntry *e = tvx::clock_entry (id);
  e->unscheduled = true;
  auto clock = tvx::take_ref (static_cast<TvxClock *> (g_weak_ref_get (&e->clock)));
  if (!clock)
    return;
  TvxClockClass *klass = TVX_CLOCK_GET_CLASS (clock.get ());
  if (klass->unschedule)
    klass->unschedule (clock.get (), id);
}

gboolean
tvx_clock_id_is_unscheduled (TvxClockID id) noexcept
{
  g_return_val_if_fail (id != nullptr, FALSE);
  return tvx::clock_entry (id)->unscheduled;
}

/* Orders ids by time, for sorted lists. */
gint
tvx_clock_id_compare_func (gconstpointer id1, gconstpointer id2) noexcept
{
  TvxClockTime t1 = tvx::clock_entry (const_cast<gpointer> (id1))->time;
  TvxClockTime t2 = tvx::clock_entry (const_cast<gpointer> (id2))->time;
  return t1 < t2 ? -1 : (t1 > t2 ? 1 : 0);
}

/**
 * tvx_clock_id_get_clock:
 * Returns: (transfer full) (nullable): the id's clock, NULL once it is gone
 */
TvxClock *
tvx_clock_id_get_clock (TvxClockID id) noexcept
{
  g_return_val_if_fail (id != nullptr, nullptr);
  return static_cast<TvxClock *> (g_weak_ref_get (&tvx::clock_entry (id)->clock));
}

gboolean
tvx_clock_id_uses_clock (TvxClockID id, TvxClock *clock) noexcept
{
  g_return_val_if_fail (id != nullptr, FALSE);
  g_return_val_if_fail (TVX_IS_CLOCK (clock), FALSE);
  auto own = tvx::take_ref (tvx_clock_id_get_clock (id));
  return own.get () == clock;
}

} // extern "C"
