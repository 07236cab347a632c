/* TvxValidateReporter: the interface of everything that files reports
 * (monitors, scenarios, overrides, media descriptors). */
#pragma once

#include <tvx/validate/tvx-validate-types.h>
#include <tvx/validate/tvx-validate-enum-types.h>

G_BEGIN_DECLS

/* What becomes of a report after its reporter looked at it. */
typedef enum {
  TVX_VALIDATE_REPORTER_DROP = 0,   /* discard it */
  TVX_VALIDATE_REPORTER_KEEP = 1,   /* store it on the reporter, keep it from the runner */
  TVX_VALIDATE_REPORTER_REPORT = 2  /* store it and give it to the runner */
} TvxValidateInterceptionReturn;

#define TVX_TYPE_VALIDATE_REPORTER (tvx_validate_reporter_get_type ())
TVX_API G_DECLARE_INTERFACE (TvxValidateReporter, tvx_validate_reporter, TVX, VALIDATE_REPORTER, GObject)

struct _TvxValidateReporterInterface {
  GTypeInterface parent;

  /* absent: TVX_VALIDATE_REPORTER_REPORT */
  TvxValidateInterceptionReturn (*intercept_report) (TvxValidateReporter *reporter, TvxValidateReport *report);
  /* absent: TVX_VALIDATE_SHOW_UNKNOWN */
  TvxValidateReportingDetails (*get_reporting_level) (TvxValidateReporter *reporter);
  /* (transfer full) (nullable); absent: NULL */
  TvxPipeline *(*get_pipeline) (TvxValidateReporter *reporter);

  gpointer padding[8];
};

/* name (transfer full) (nullable) */
TVX_API void tvx_validate_reporter_set_name (TvxValidateReporter *reporter, gchar *name) TVX_NOEXCEPT;
/* (transfer none) (nullable) */
TVX_API const gchar *tvx_validate_reporter_get_name (TvxValidateReporter *reporter) TVX_NOEXCEPT;
TVX_API TvxValidateReportingDetails tvx_validate_reporter_get_reporting_level (TvxValidateReporter *reporter) TVX_NOEXCEPT;

G_END_DECLS
