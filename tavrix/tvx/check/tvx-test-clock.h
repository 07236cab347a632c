/* TvxTestClock: a clock for tests whose time moves only when told, and that shows
 * which ids are being waited on so a test can release them one by one. */
#pragma once

#include <tvx/tvx-system-clock.h>

G_BEGIN_DECLS

#define TVX_TYPE_TEST_CLOCK (tvx_test_clock_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxTestClock, tvx_test_clock, TVX, TEST_CLOCK, TvxSystemClock)
#define TVX_TEST_CLOCK_CAST(obj) ((TvxTestClock *) (obj))

/* Both return (transfer full) a clock that is not floating, at time 0 or start_time. */
TVX_API TvxClock *tvx_test_clock_new (void) TVX_NOEXCEPT;
TVX_API TvxClock *tvx_test_clock_new_with_start_time (TvxClockTime start_time) TVX_NOEXCEPT;

/* The time never goes back: an earlier time is a critical and is ignored. Waiters
 * whose time has come return. */
TVX_API void tvx_test_clock_set_time (TvxTestClock *test_clock, TvxClockTime new_time) TVX_NOEXCEPT;
TVX_API void tvx_test_clock_advance_time (TvxTestClock *test_clock, TvxClockTimeDiff delta) TVX_NOEXCEPT;

/* Pending ids: those a thread waits on, and those scheduled asynchronously, by time. */
TVX_API guint tvx_test_clock_peek_id_count (TvxTestClock *test_clock) TVX_NOEXCEPT;
TVX_API gboolean tvx_test_clock_has_id (TvxTestClock *test_clock, TvxClockID id) TVX_NOEXCEPT;
/* pending_id: (out) (optional) (transfer full) */
TVX_API gboolean tvx_test_clock_peek_next_pending_id (TvxTestClock *test_clock,
                                                      TvxClockID *pending_id) TVX_NOEXCEPT;
/* Blocks until an id is pending. pending_id: (out) (optional) (transfer full) */
TVX_API void tvx_test_clock_wait_for_next_pending_id (TvxTestClock *test_clock,
                                                      TvxClockID *pending_id) TVX_NOEXCEPT;
/* Blocks until count ids are pending. pending_list: (out) (optional) (transfer full),
 * free with g_list_free_full (list, tvx_clock_id_unref) */
TVX_API void tvx_test_clock_wait_for_multiple_pending_ids (TvxTestClock *test_clock, guint count,
                                                           GList **pending_list) TVX_NOEXCEPT;
/* As above, giving up after timeout_ms: returns FALSE then (and sets no list). */
TVX_API gboolean tvx_test_clock_timed_wait_for_multiple_pending_ids (TvxTestClock *test_clock,
                                                                     guint count, guint timeout_ms,
                                                                     GList **pending_list) TVX_NOEXCEPT;

/* Releases the earliest pending id whose time has come. Returns: (transfer full)
 * (nullable) the id, NULL when none is due */
TVX_API TvxClockID tvx_test_clock_process_next_clock_id (TvxTestClock *test_clock) TVX_NOEXCEPT;
/* Time of the earliest pending id, TVX_CLOCK_TIME_NONE when none. */
TVX_API TvxClockTime tvx_test_clock_get_next_entry_time (TvxTestClock *test_clock) TVX_NOEXCEPT;
/* Waits for a pending id, advances the time to it (never back) and releases it. */
TVX_API gboolean tvx_test_clock_crank (TvxTestClock *test_clock) TVX_NOEXCEPT;
/* Releases a pending id whatever its time; the id is borrowed. FALSE when not pending. */
TVX_API gboolean tvx_test_clock_process_id (TvxTestClock *test_clock, TvxClockID pending_id) TVX_NOEXCEPT;
/* Returns: how many of the (borrowed) ids were pending and are now released */
TVX_API guint tvx_test_clock_process_id_list (TvxTestClock *test_clock,
                                              const GList *pending_list) TVX_NOEXCEPT;
/* The latest time of the ids, 0 for an empty list. */
TVX_API TvxClockTime tvx_test_clock_id_list_get_latest_time (const GList *pending_list) TVX_NOEXCEPT;

G_END_DECLS
