/* TvxControlSource: the abstract source of a controlled value: a double for
 * each stream time, which a control binding turns into a property value. */
#pragma once

#include <tvx/tvx-object.h>
#include <tvx/tvx-clock.h>

G_BEGIN_DECLS

#define TVX_TYPE_CONTROL_SOURCE (tvx_control_source_get_type ())
TVX_API G_DECLARE_DERIVABLE_TYPE (TvxControlSource, tvx_control_source, TVX, CONTROL_SOURCE, TvxObject)

struct _TvxControlSourceClass {
  TvxObjectClass parent_class;

  /* FALSE when there is no value at timestamp */
  gboolean (*get_value) (TvxControlSource *self, TvxClockTime timestamp, gdouble *value);
  /* n_values values from timestamp, interval apart; missing ones are NaN.
   * FALSE when there is no value at all. Default: get_value for each. */
  gboolean (*get_value_array) (TvxControlSource *self, TvxClockTime timestamp, TvxClockTime interval,
                               guint n_values, gdouble *values);

  gpointer padding[8];
};

TVX_API gboolean tvx_control_source_get_value (TvxControlSource *self, TvxClockTime timestamp,
                                               gdouble *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_control_source_get_value_array (TvxControlSource *self, TvxClockTime timestamp,
                                                     TvxClockTime interval, guint n_values,
                                                     gdouble *values) TVX_NOEXCEPT;

G_END_DECLS
