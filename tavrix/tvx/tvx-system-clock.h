/* TvxSystemClock: a clock on the operating system's clocks (monotonic by default),
 * and the process-wide default clock. */
#pragma once

#include <tvx/tvx-clock.h>

G_BEGIN_DECLS

typedef enum {
  TVX_CLOCK_TYPE_REALTIME = 0,
  TVX_CLOCK_TYPE_MONOTONIC = 1,
  TVX_CLOCK_TYPE_OTHER = 2,
  TVX_CLOCK_TYPE_TAI = 3
} TvxClockType;

#define TVX_TYPE_CLOCK_TYPE (tvx_clock_type_get_type ())
TVX_API GType tvx_clock_type_get_type (void);

#define TVX_TYPE_SYSTEM_CLOCK (tvx_system_clock_get_type ())
TVX_API G_DECLARE_DERIVABLE_TYPE (TvxSystemClock, tvx_system_clock, TVX, SYSTEM_CLOCK, TvxClock)
#define TVX_SYSTEM_CLOCK_CAST(obj) ((TvxSystemClock *) (obj))

struct _TvxSystemClockClass {
  TvxClockClass parent_class;

  gpointer padding[8];
};

/* Returns: (transfer full): the default clock, made on first use */
TVX_API TvxClock *tvx_system_clock_obtain (void) TVX_NOEXCEPT;
/* NULL makes the next tvx_system_clock_obtain create a fresh system clock. */
TVX_API void tvx_system_clock_set_default (TvxClock *new_clock) TVX_NOEXCEPT;

G_END_DECLS
