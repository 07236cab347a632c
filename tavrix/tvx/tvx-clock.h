/* TvxClock: the base of the framework's clocks. Gives a calibrated time from a
 * subclass's internal time, and clock ids that threads wait on, synchronously
 * or through a callback on the clock's own thread. */
#pragma once

#include <tvx/tvx-object.h>

G_BEGIN_DECLS

/* An opaque, reference-counted clock entry. */
typedef gpointer TvxClockID;

typedef enum {
  TVX_CLOCK_OK = 0,
  TVX_CLOCK_EARLY = 1,
  TVX_CLOCK_UNSCHEDULED = 2,
  TVX_CLOCK_BUSY = 3,
  TVX_CLOCK_BADTIME = 4,
  TVX_CLOCK_ERROR = 5,
  TVX_CLOCK_UNSUPPORTED = 6,
  TVX_CLOCK_DONE = 7
} TvxClockReturn;

typedef enum {
  TVX_CLOCK_ENTRY_SINGLE = 0,
  TVX_CLOCK_ENTRY_PERIODIC = 1
} TvxClockEntryType;

typedef enum {
  TVX_CLOCK_FLAG_CAN_DO_SINGLE_SYNC = (TVX_OBJECT_FLAG_LAST << 0),
  TVX_CLOCK_FLAG_CAN_DO_SINGLE_ASYNC = (TVX_OBJECT_FLAG_LAST << 1),
  TVX_CLOCK_FLAG_CAN_DO_PERIODIC_SYNC = (TVX_OBJECT_FLAG_LAST << 2),
  TVX_CLOCK_FLAG_CAN_DO_PERIODIC_ASYNC = (TVX_OBJECT_FLAG_LAST << 3),
  TVX_CLOCK_FLAG_CAN_SET_RESOLUTION = (TVX_OBJECT_FLAG_LAST << 4),
  TVX_CLOCK_FLAG_CAN_SET_MASTER = (TVX_OBJECT_FLAG_LAST << 5),
  TVX_CLOCK_FLAG_NEEDS_STARTUP_SYNC = (TVX_OBJECT_FLAG_LAST << 6),
  /* subclasses start their flags here */
  TVX_CLOCK_FLAG_LAST = (TVX_OBJECT_FLAG_LAST << 8)
} TvxClockFlags;

/* Difference e - s as a signed value. */
#define TVX_CLOCK_DIFF(s, e) ((TvxClockTimeDiff) ((e) - (s)))

#define TVX_TYPE_CLOCK_RETURN (tvx_clock_return_get_type ())
#define TVX_TYPE_CLOCK_ENTRY_TYPE (tvx_clock_entry_type_get_type ())
#define TVX_TYPE_CLOCK_FLAGS (tvx_clock_flags_get_type ())
TVX_API GType tvx_clock_return_get_type (void);
TVX_API GType tvx_clock_entry_type_get_type (void);
TVX_API GType tvx_clock_flags_get_type (void);

#define TVX_TYPE_CLOCK (tvx_clock_get_type ())
TVX_API G_DECLARE_DERIVABLE_TYPE (TvxClock, tvx_clock, TVX, CLOCK, TvxObject)
#define TVX_CLOCK_CAST(obj) ((TvxClock *) (obj))

/* Called on the clock's thread (or, for a test clock, the thread that releases the
 * entry) with no lock held; the return value is ignored. */
typedef gboolean (*TvxClockCallback) (TvxClock *clock, TvxClockTime time, TvxClockID id,
                                      gpointer user_data);

struct _TvxClockClass {
  TvxObjectClass parent_class;

  /* returns the resolution the clock now has */
  TvxClockTime (*change_resolution) (TvxClock *clock, TvxClockTime old_resolution,
                                     TvxClockTime new_resolution);
  TvxClockTime (*get_resolution) (TvxClock *clock);
  /* required: the uncalibrated time in nanoseconds; must not call back into the clock's
   * waiting functions (it may run under the clock's entry lock) */
  TvxClockTime (*get_internal_time) (TvxClock *clock);

  /* Waiting. The defaults assume the internal time advances with real time; a clock
   * whose time moves otherwise overrides all three. */
  TvxClockReturn (*wait) (TvxClock *clock, TvxClockID id, TvxClockTimeDiff *jitter);
  TvxClockReturn (*wait_async) (TvxClock *clock, TvxClockID id);
  void (*unschedule) (TvxClock *clock, TvxClockID id);

  /* signal "synced" */
  void (*synced) (TvxClock *clock, gboolean synced);

  gpointer padding[8];
};

TVX_API TvxClockTime tvx_clock_set_resolution (TvxClock *clock, TvxClockTime resolution) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_clock_get_resolution (TvxClock *clock) TVX_NOEXCEPT;

/* Calibrated, never decreasing. */
TVX_API TvxClockTime tvx_clock_get_time (TvxClock *clock) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_clock_get_internal_time (TvxClock *clock) TVX_NOEXCEPT;

/* external = (internal - cinternal) * rate_num / rate_denom + cexternal */
TVX_API void tvx_clock_set_calibration (TvxClock *clock, TvxClockTime internal,
                                        TvxClockTime external, TvxClockTime rate_num,
                                        TvxClockTime rate_denom) TVX_NOEXCEPT;
TVX_API void tvx_clock_get_calibration (TvxClock *clock, TvxClockTime *internal,
                                        TvxClockTime *external, TvxClockTime *rate_num,
                                        TvxClockTime *rate_denom) TVX_NOEXCEPT;
/* Convert with the clock's calibration; they take no object lock, so a caller holding
 * the object lock may call them. */
TVX_API TvxClockTime tvx_clock_adjust_unlocked (TvxClock *clock, TvxClockTime internal) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_clock_unadjust_unlocked (TvxClock *clock, TvxClockTime external) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_clock_adjust_with_calibration (TvxClock *clock, TvxClockTime internal_target,
                                                        TvxClockTime cinternal, TvxClockTime cexternal,
                                                        TvxClockTime cnum, TvxClockTime cdenom) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_clock_unadjust_with_calibration (TvxClock *clock, TvxClockTime external_target,
                                                          TvxClockTime cinternal, TvxClockTime cexternal,
                                                          TvxClockTime cnum, TvxClockTime cdenom) TVX_NOEXCEPT;

/* A clock without TVX_CLOCK_FLAG_NEEDS_STARTUP_SYNC is always synced. */
TVX_API gboolean tvx_clock_is_synced (TvxClock *clock) TVX_NOEXCEPT;
TVX_API void tvx_clock_set_synced (TvxClock *clock, gboolean synced) TVX_NOEXCEPT;
/* timeout in nanoseconds, TVX_CLOCK_TIME_NONE for no limit; returns whether synced */
TVX_API gboolean tvx_clock_wait_for_sync (TvxClock *clock, TvxClockTime timeout) TVX_NOEXCEPT;

TVX_API TvxClockID tvx_clock_new_single_shot_id (TvxClock *clock, TvxClockTime time) TVX_NOEXCEPT;
TVX_API TvxClockID tvx_clock_new_periodic_id (TvxClock *clock, TvxClockTime start_time,
                                              TvxClockTime interval) TVX_NOEXCEPT;
/* Re-arm an id that is neither waited on nor scheduled; clears "unscheduled". */
TVX_API gboolean tvx_clock_single_shot_id_reinit (TvxClock *clock, TvxClockID id,
                                                  TvxClockTime time) TVX_NOEXCEPT;
TVX_API gboolean tvx_clock_periodic_id_reinit (TvxClock *clock, TvxClockID id,
                                               TvxClockTime start_time, TvxClockTime interval) TVX_NOEXCEPT;

TVX_API TvxClockID tvx_clock_id_ref (TvxClockID id) TVX_NOEXCEPT;
TVX_API void tvx_clock_id_unref (TvxClockID id) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_clock_id_get_time (TvxClockID id) TVX_NOEXCEPT;
TVX_API TvxClockEntryType tvx_clock_id_get_entry_type (TvxClockID id) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_clock_id_get_interval (TvxClockID id) TVX_NOEXCEPT;
TVX_API TvxClockReturn tvx_clock_id_wait (TvxClockID id, TvxClockTimeDiff *jitter) TVX_NOEXCEPT;
TVX_API TvxClockReturn tvx_clock_id_wait_async (TvxClockID id, TvxClockCallback func,
                                                gpointer user_data, GDestroyNotify destroy_data) TVX_NOEXCEPT;
TVX_API void tvx_clock_id_unschedule (TvxClockID id) TVX_NOEXCEPT;
TVX_API gboolean tvx_clock_id_is_unscheduled (TvxClockID id) TVX_NOEXCEPT;
TVX_API gint tvx_clock_id_compare_func (gconstpointer id1, gconstpointer id2) TVX_NOEXCEPT;
TVX_API TvxClock *tvx_clock_id_get_clock (TvxClockID id) TVX_NOEXCEPT;
TVX_API gboolean tvx_clock_id_uses_clock (TvxClockID id, TvxClock *clock) TVX_NOEXCEPT;

G_END_DECLS
