/* TvxTimedValueControlSource: control points in a map ordered by time under
 * one mutex. The base class gives no value of its own (its subclasses
 * interpolate); on its own it answers the value of the point at or before a
 * time, as steps do. */
#include "tvx-controller-private.hh"

#include <cmath>

// Keeps the control points in per-instance private data and takes that data's mutex around each
// lookup, change or copy. A change also raises the version counter under the same lock, so code
// that reaches the data through timed_values_of can tell that results it cached are out of date.
// Lookups arrive through the class's get_value slot, which a subclass may replace with its own.
// The struct holds C++ objects in memory that GObject allocates, so init constructs it in place
// and finalize destroys it by hand.
struct TvxTimedValueControlSourcePrivate {
  tvx::controller::TimedValues values;
};

G_DEFINE_TYPE_WITH_PRIVATE (TvxTimedValueControlSource, tvx_timed_value_control_source, TVX_TYPE_CONTROL_SOURCE)

namespace {

TvxTimedValueControlSourcePrivate *
priv_of (TvxTimedValueControlSource *self) noexcept
{
  return static_cast<TvxTimedValueControlSourcePrivate *> (tvx_timed_value_control_source_get_instance_private (self));
}

gboolean
step_get_value (TvxControlSource *source, TvxClockTime timestamp, gdouble *value) noexcept
{
  auto &tv = priv_of (TVX_TIMED_VALUE_CONTROL_SOURCE (source))->values;
  std::scoped_lock guard (tv.lock);
  // Finds the first point strictly later than timestamp; the one before it is the answer. With
  // points at 10 and 20, time 15 gives the point at 10, time 20 the point at 20, and time 5 lands
  // on begin, so there is no value. An empty map also ends there, as its begin equals its end.
  auto it = tv.points.upper_bound (timestamp);
  if (it == tv.points.begin ())
    return FALSE;
  *value = std::prev (it)->second;
  return TRUE;
}

void
finalize (GObject *object) noexcept
{
  // Must come before the parent's finalize, since that chain ends by freeing the memory the map
  // and mutex live in.
  priv_of (TVX_TIMED_VALUE_CONTROL_SOURCE (object))->~TvxTimedValueControlSourcePrivate ();
  G_OBJECT_CLASS (tvx_timed_value_control_source_parent_class)->finalize (object);
}

} // namespace

tvx::controller::TimedValues &
tvx::controller::timed_values_of (TvxTimedValueControlSource *self) noexcept
{
  // Takes no lock: the caller must hold values.lock while it reads points or version, and keep
  // self alive as long as it uses the reference.
  return priv_of (self)->values;
}

static void
tvx_timed_value_control_source_class_init (TvxTimedValueControlSourceClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = finalize;
  TVX_CONTROL_SOURCE_CLASS (klass)->get_value = step_get_value;
}

static void
tvx_timed_value_control_source_init (TvxTimedValueControlSource *self)
{
  new (priv_of (self)) TvxTimedValueControlSourcePrivate ();
}

gboolean
tvx_timed_value_control_source_set (TvxTimedValueControlSource *self, TvxClockTime timestamp, gdouble value) noexcept
{
  g_return_val_if_fail (TVX_IS_TIMED_VALUE_CONTROL_SOURCE (self), FALSE);
  /* a NaN or an infinity would poison every interpolation around it */
  if (!TVX_CLOCK_TIME_IS_VALID (timestamp) || !std::isfinite (value))
    return FALSE;
  auto &tv = priv_of (self)->values;
  std::scoped_lock guard (tv.lock);
  tv.points[timestamp] = value;
  // Raised even when the new value equals the old one.
  tv.version++;
  return TRUE;
}

/**
 * tvx_timed_value_control_source_set_from_list:
 * @timedvalues: (transfer none) (element-type TvxTimedValue)
 */
gboolean
tvx_timed_value_control_source_set_from_list (TvxTimedValueControlSource *self, const GSList *timedvalues) noexcept
{
  g_return_val_if_fail (TVX_IS_TIMED_VALUE_CONTROL_SOURCE (self), FALSE);
  gboolean ok = TRUE;
  // A refused or null entry does not stop the rest from being set. The lock is taken anew for each
  // entry, so another thread can see the list half applied.
  for (const GSList *l = timedvalues; l; l = l->next) {
    const auto *tv = static_cast<const TvxTimedValue *> (l->data);
    if (!tv || !tvx_timed_value_control_source_set (self, tv->timestamp, tv->value))
      ok = FALSE;
  }
  return ok;
}

gboolean
tvx_timed_value_control_source_unset (TvxTimedValueControlSource *self, TvxClockTime timestamp) noexcept
{
  g_return_val_if_fail (TVX_IS_TIMED_VALUE_CONTROL_SOURCE (self), FALSE);
  auto &tv = priv_of (self)->values;
  std::scoped_lock guard (tv.lock);
  // Nothing was removed, so version stays as it is and caches remain valid.
  if (tv.points.erase (timestamp) == 0)
    return FALSE;
  tv.version++;
  return TRUE;
}

void
tvx_timed_value_control_source_unset_all (TvxTimedValueControlSource *self) noexcept
{
  g_return_if_fail (TVX_IS_TIMED_VALUE_CONTROL_SOURCE (self));
  auto &tv = priv_of (self)->values;
  std::scoped_lock guard (tv.lock);
  tv.points.clear ();
  tv.version++;
}

/**
 * tvx_timed_value_control_source_get_all:
 * Returns: (transfer full) (element-type TvxTimedValue)
 */
GList *
tvx_timed_value_control_source_get_all (TvxTimedValueControlSource *self) noexcept
{
  g_return_val_if_fail (TVX_IS_TIMED_VALUE_CONTROL_SOURCE (self), nullptr);
  auto &tv = priv_of (self)->values;
  std::scoped_lock guard (tv.lock);
  GList *list = nullptr;
  // Walking from the last point to the first while prepending yields ascending time order without
  // a walk to the list's tail for each point.
  for (auto it = tv.points.rbegin (); it != tv.points.rend (); ++it) {
    auto *copy = g_new (TvxTimedValue, 1);
    copy->timestamp = it->first;
    copy->value = it->second;
    list = g_list_prepend (list, copy);
  }
  return list;
}

gint
tvx_timed_value_control_source_get_count (TvxTimedValueControlSource *self) noexcept
{
  g_return_val_if_fail (TVX_IS_TIMED_VALUE_CONTROL_SOURCE (self), 0);
  auto &tv = priv_of (self)->values;
  std::scoped_lock guard (tv.lock);
  return gint (tv.points.size ());
}
