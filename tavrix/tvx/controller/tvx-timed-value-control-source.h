/* TvxTimedValueControlSource: a control source holding values at given
 * times (control points), kept ordered by time; subclasses say how the
 * value between the points is found. */
#pragma once

#include <tvx/controller/tvx-control-source.h>

G_BEGIN_DECLS

/* A control point. */
typedef struct {
  TvxClockTime timestamp;
  gdouble value;
} TvxTimedValue;

#define TVX_TYPE_TIMED_VALUE_CONTROL_SOURCE (tvx_timed_value_control_source_get_type ())
TVX_API G_DECLARE_DERIVABLE_TYPE (TvxTimedValueControlSource, tvx_timed_value_control_source, TVX,
                                  TIMED_VALUE_CONTROL_SOURCE, TvxControlSource)

struct _TvxTimedValueControlSourceClass {
  TvxControlSourceClass parent_class;
  gpointer padding[8];
};

/* Sets (or replaces) the point at timestamp; FALSE for an invalid timestamp
 * or a value that is not a finite number. */
TVX_API gboolean tvx_timed_value_control_source_set (TvxTimedValueControlSource *self, TvxClockTime timestamp,
                                                     gdouble value) TVX_NOEXCEPT;
/* timedvalues (element-type TvxTimedValue) (transfer none); FALSE when one was refused. */
TVX_API gboolean tvx_timed_value_control_source_set_from_list (TvxTimedValueControlSource *self,
                                                               const GSList *timedvalues) TVX_NOEXCEPT;
/* FALSE when there is no point at timestamp. */
TVX_API gboolean tvx_timed_value_control_source_unset (TvxTimedValueControlSource *self,
                                                       TvxClockTime timestamp) TVX_NOEXCEPT;
TVX_API void tvx_timed_value_control_source_unset_all (TvxTimedValueControlSource *self) TVX_NOEXCEPT;
/* (transfer full) (element-type TvxTimedValue) copies of the points in time order; free with
 * g_list_free_full (list, g_free) */
TVX_API GList *tvx_timed_value_control_source_get_all (TvxTimedValueControlSource *self) TVX_NOEXCEPT;
TVX_API gint tvx_timed_value_control_source_get_count (TvxTimedValueControlSource *self) TVX_NOEXCEPT;

G_END_DECLS
