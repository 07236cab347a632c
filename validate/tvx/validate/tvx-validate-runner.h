/* TvxValidateRunner: collects the reports of one validation run, prints the
 * summary and gives the exit code; also a tracer that can monitor every
 * pipeline the process creates. */
#pragma once

#include <tvx/tvx-tracer.h>
#include <tvx/validate/tvx-validate-types.h>
#include <tvx/validate/tvx-validate-report.h>

G_BEGIN_DECLS

#define TVX_TYPE_VALIDATE_RUNNER (tvx_validate_runner_get_type ())
TVX_API G_DECLARE_DERIVABLE_TYPE (TvxValidateRunner, tvx_validate_runner, TVX, VALIDATE_RUNNER, TvxTracer)

struct _TvxValidateRunnerClass {
  TvxTracerClass parent_class;
  gpointer padding[8];
};

/* The exit code of a run with a critical report kept. */
#define TVX_VALIDATE_RUNNER_CRITICALS_EXIT_CODE 18

/* (transfer full) the first runner if nobody took it yet, else a new one */
TVX_API TvxValidateRunner *tvx_validate_runner_new (void) TVX_NOEXCEPT;

TVX_API void tvx_validate_runner_add_report (TvxValidateRunner *runner, TvxValidateReport *report) TVX_NOEXCEPT;
TVX_API TvxValidateReportingDetails tvx_validate_runner_get_default_reporting_level (TvxValidateRunner *runner) TVX_NOEXCEPT;
TVX_API TvxValidateReportingDetails tvx_validate_runner_get_default_reporting_details (TvxValidateRunner *runner) TVX_NOEXCEPT;
/* The level of the first pattern matching name ("::" read as "__"), or unknown. */
TVX_API TvxValidateReportingDetails tvx_validate_runner_get_reporting_level_for_name (TvxValidateRunner *runner,
                                                                                     const gchar *name) TVX_NOEXCEPT;
/* (transfer full) new references to the reports kept for individual printing */
TVX_API GList *tvx_validate_runner_get_reports (TvxValidateRunner *runner) TVX_NOEXCEPT;
/* Individual reports with their repeats, plus one per synthesised issue. */
TVX_API guint tvx_validate_runner_get_reports_count (TvxValidateRunner *runner) TVX_NOEXCEPT;
/* Prints the summary; returns 18 when a critical report was kept, else 0. */
TVX_API int tvx_validate_runner_printf (TvxValidateRunner *runner) TVX_NOEXCEPT;
/* Ends the run: "stopping", the summary when print_result, the checks of
 * unused configuration and missing expected issues; returns the exit code. */
TVX_API int tvx_validate_runner_exit (TvxValidateRunner *runner, gboolean print_result) TVX_NOEXCEPT;
TVX_API void tvx_validate_runner_set_monitor_all_pipelines (TvxValidateRunner *runner,
                                                            gboolean monitor_all_pipelines) TVX_NOEXCEPT;

G_END_DECLS
