/* TvxValidateReporter: the interface of everything that files reports
 * (monitors, scenarios, overrides, media descriptors). */
#pragma once

#include <tvx/validate/tvx-validate-types.h>
#include <tvx/validate/tvx-validate-enum-types.h>
#include <tvx/validate/tvx-validate-report.h>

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

/* The interface's property, which every implementing class overrides
 * (g_object_class_override_property) and forwards to set_runner/get_runner. */
#define TVX_VALIDATE_REPORTER_PROP_RUNNER "validate-runner"

/* Sets the name (a copy) and makes the reporter's private record. */
TVX_API void tvx_validate_reporter_init (TvxValidateReporter *reporter, const gchar *name) TVX_NOEXCEPT;
/* name (transfer full) (nullable) */
TVX_API void tvx_validate_reporter_set_name (TvxValidateReporter *reporter, gchar *name) TVX_NOEXCEPT;
/* (transfer none) (nullable) */
TVX_API const gchar *tvx_validate_reporter_get_name (TvxValidateReporter *reporter) TVX_NOEXCEPT;
/* runner (nullable): weakly linked */
TVX_API void tvx_validate_reporter_set_runner (TvxValidateReporter *reporter, TvxValidateRunner *runner) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxValidateRunner *tvx_validate_reporter_get_runner (TvxValidateReporter *reporter) TVX_NOEXCEPT;
TVX_API TvxValidateReportingDetails tvx_validate_reporter_get_reporting_level (TvxValidateReporter *reporter) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxPipeline *tvx_validate_reporter_get_pipeline (TvxValidateReporter *reporter) TVX_NOEXCEPT;

/* (transfer none) (nullable) the report stored for issue_id */
TVX_API TvxValidateReport *tvx_validate_reporter_get_report (TvxValidateReporter *reporter,
                                                             TvxValidateIssueId issue_id) TVX_NOEXCEPT;
/* (transfer full) a list of new references to the stored reports */
TVX_API GList *tvx_validate_reporter_get_reports (TvxValidateReporter *reporter) TVX_NOEXCEPT;
/* The number of stored reports, one per issue. */
TVX_API gint tvx_validate_reporter_get_reports_count (TvxValidateReporter *reporter) TVX_NOEXCEPT;
TVX_API void tvx_validate_reporter_purge_reports (TvxValidateReporter *reporter) TVX_NOEXCEPT;

/* Routes GLib warnings and criticals to this reporter as "g-log::" reports. */
TVX_API void tvx_validate_reporter_set_handle_g_logs (TvxValidateReporter *reporter) TVX_NOEXCEPT;

/* Files a report of issue_id; format uses the framework's printf dialect. */
TVX_API void tvx_validate_report (TvxValidateReporter *reporter, TvxValidateIssueId issue_id,
                                  const gchar *format, ...) TVX_NOEXCEPT G_GNUC_PRINTF (3, 4);
TVX_API void tvx_validate_report_valist (TvxValidateReporter *reporter, TvxValidateIssueId issue_id,
                                         const gchar *format, va_list args) TVX_NOEXCEPT G_GNUC_PRINTF (3, 0);
/* message (nullable): the details, as they are */
TVX_API void tvx_validate_reporter_report_simple (TvxValidateReporter *reporter, TvxValidateIssueId issue_id,
                                                  const gchar *message) TVX_NOEXCEPT;
/* A report about a scenario action (nullable: a plain report), with the
 * action's location in front of the details, and an error block printed. */
TVX_API void tvx_validate_report_action (TvxValidateReporter *reporter, TvxValidateAction *action,
                                         TvxValidateIssueId issue_id, const gchar *format, ...) TVX_NOEXCEPT
    G_GNUC_PRINTF (4, 5);

G_END_DECLS
