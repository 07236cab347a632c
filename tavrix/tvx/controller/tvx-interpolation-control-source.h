/* TvxInterpolationControlSource: control points joined by steps, straight
 * lines or cubic curves ("mode"). Before the first point there is no value;
 * from the last point on, the last value holds. */
#pragma once

#include <tvx/controller/tvx-timed-value-control-source.h>

G_BEGIN_DECLS

typedef enum {
  TVX_INTERPOLATION_MODE_NONE = 0,            /* the value of the last point until the next */
  TVX_INTERPOLATION_MODE_LINEAR = 1,          /* straight lines between points */
  TVX_INTERPOLATION_MODE_CUBIC = 2,           /* a natural cubic spline through every point */
  TVX_INTERPOLATION_MODE_CUBIC_MONOTONIC = 3, /* a cubic that never overshoots its points */
} TvxInterpolationMode;

#define TVX_TYPE_INTERPOLATION_MODE (tvx_interpolation_mode_get_type ())
TVX_API GType tvx_interpolation_mode_get_type (void);

#define TVX_TYPE_INTERPOLATION_CONTROL_SOURCE (tvx_interpolation_control_source_get_type ())
TVX_API G_DECLARE_DERIVABLE_TYPE (TvxInterpolationControlSource, tvx_interpolation_control_source, TVX,
                                  INTERPOLATION_CONTROL_SOURCE, TvxTimedValueControlSource)

struct _TvxInterpolationControlSourceClass {
  TvxTimedValueControlSourceClass parent_class;
  gpointer padding[8];
};

/* (transfer floating) */
TVX_API TvxControlSource *tvx_interpolation_control_source_new (void) TVX_NOEXCEPT;

G_END_DECLS
