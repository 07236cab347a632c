/* Controller internals: the control points of a timed-value source, shared
 * with the subclasses that interpolate between them. */
#pragma once

#include "tvx-timed-value-control-source.h"

#include <map>
#include <mutex>

namespace tvx::controller {

struct TimedValues {
  std::mutex lock;
  std::map<TvxClockTime, double> points; /* under lock */
  guint64 version = 0;                   /* under lock; counts changes, for caches */
};

/* (transfer none) */
TimedValues &timed_values_of (TvxTimedValueControlSource *self) noexcept;

} // namespace tvx::controller
