/* TvxControlSource: the abstract source of controlled values. */
#include "tvx-control-source.h"

#include <cmath>

// Gives subclasses one hook for a single value and one for a row of evenly spaced values, with a
// default for the second built on the first. The public functions check the arguments and the
// first timestamp, then call the hook; a subclass that fills only get_value thus supports both.
G_DEFINE_ABSTRACT_TYPE (TvxControlSource, tvx_control_source, TVX_TYPE_OBJECT)

namespace {

gboolean
default_get_value_array (TvxControlSource *self, TvxClockTime timestamp, TvxClockTime interval, guint n_values,
                         gdouble *values) noexcept
{
  TvxControlSourceClass *klass = TVX_CONTROL_SOURCE_GET_CLASS (self);
  if (!klass->get_value)
    return FALSE;
  gboolean any = FALSE;
  // A time without a value becomes NAN rather than ending the loop. If only the second of three
  // samples fails, the result is value, NAN, value and TRUE, so callers must test each entry.
  // FALSE means that no sample had a value, which includes n_values of 0.
  for (guint i = 0; i < n_values; i++) {
    gdouble v;
    if (klass->get_value (self, timestamp + guint64 (i) * interval, &v)) {
      values[i] = v;
      any = TRUE;
    } else {
      values[i] = NAN;
    }
  }
  return any;
}

} // namespace

static void
tvx_control_source_class_init (TvxControlSourceClass *klass)
{
  // Set in the base class, so subclasses inherit it unless their own class_init replaces it.
  // get_value stays NULL until a subclass provides it.
  klass->get_value_array = default_get_value_array;
}

static void
tvx_control_source_init (TvxControlSource *)
{
}

/**
 * tvx_control_source_get_value:
 * @value: (out) (optional)
 */
gboolean
tvx_control_source_get_value (TvxControlSource *self, TvxClockTime timestamp, gdouble *value) noexcept
{
  g_return_val_if_fail (TVX_IS_CONTROL_SOURCE (self), FALSE);
  g_return_val_if_fail (value != nullptr, FALSE);
  TvxControlSourceClass *klass = TVX_CONTROL_SOURCE_GET_CLASS (self);
  if (!TVX_CLOCK_TIME_IS_VALID (timestamp) || !klass->get_value)
    return FALSE;
  return klass->get_value (self, timestamp, value);
}

/**
 * tvx_control_source_get_value_array:
 * @values: (out caller-allocates) (array length=n_values)
 */
gboolean
tvx_control_source_get_value_array (TvxControlSource *self, TvxClockTime timestamp, TvxClockTime interval,
                                    guint n_values, gdouble *values) noexcept
{
  g_return_val_if_fail (TVX_IS_CONTROL_SOURCE (self), FALSE);
  g_return_val_if_fail (values != nullptr || n_values == 0, FALSE);
  TvxControlSourceClass *klass = TVX_CONTROL_SOURCE_GET_CLASS (self);
  if (!TVX_CLOCK_TIME_IS_VALID (timestamp) || !klass->get_value_array)
    return FALSE;
  return klass->get_value_array (self, timestamp, interval, n_values, values);
}
