/* Clock internals shared by TvxClock and the clocks of this library that replace
 * its waiting (the test clock): the entry record and the per-clock entry lock. */
#pragma once

#include "tvx-clock.h"
#include "tvx-glue.hh"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tvx {

/* What a TvxClockID points to. Fields marked "entry lock" are guarded by the lock
 * of the clock the entry was made for. */
struct ClockEntry {
  std::atomic<int> refcount{ 1 };
  GWeakRef clock; /* ids do not keep their clock alive */
  /* kind, next due time and period; written under the entry lock, readable without */
  std::atomic<TvxClockEntryType> type{ TVX_CLOCK_ENTRY_SINGLE };
  std::atomic<TvxClockTime> time{ TVX_CLOCK_TIME_NONE };
  std::atomic<TvxClockTime> interval{ 0 };
  /* set by unschedule; readable without the lock once the clock is gone */
  std::atomic<bool> unscheduled{ false };

  bool waiting = false;   /* entry lock: a synchronous wait is in progress */
  bool scheduled = false; /* entry lock: in an asynchronous queue or pending list */
  bool released = false;  /* entry lock: a test clock let the waiter go */

  /* entry lock; set by wait_async, destroyed with the entry */
  TvxClockCallback func = nullptr;
  gpointer user_data = nullptr;
  GDestroyNotify destroy_data = nullptr;
};

inline ClockEntry *
clock_entry (TvxClockID id) noexcept
{
  return static_cast<ClockEntry *> (id);
}

/* The lock guarding a clock's entries and the condition every waiter of the clock
 * sleeps on (notified with notify_all on any change). */
std::mutex &clock_entry_lock (TvxClock *clock) noexcept;
std::condition_variable &clock_entry_cond (TvxClock *clock) noexcept;

inline ClockEntry *
clock_entry_ref (ClockEntry *entry) noexcept
{
  return clock_entry (tvx_clock_id_ref (entry));
}

inline void
clock_entry_unref (ClockEntry *entry) noexcept
{
  tvx_clock_id_unref (entry);
}

} // namespace tvx

TVX_DEFINE_REF_OPS (tvx::ClockEntry, tvx::clock_entry_ref, tvx::clock_entry_unref);

namespace tvx {
using ClockEntryPtr = RefPtr<ClockEntry>;
} // namespace tvx
