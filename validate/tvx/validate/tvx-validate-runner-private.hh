/* What the runner and initialisation share with each other and with the
 * modules that build on them, private to the validation library. */
#pragma once

#include "tvx-validate-report-private.hh"
#include <tvx/validate/tvx-validate-runner.h>

namespace tvx::validate {

/* Logs on the library's "validate" category. */
void validate_log (LogLevel level, const char *format, ...) noexcept G_GNUC_PRINTF (2, 3);
void validate_log_object (LogLevel level, gpointer object, const char *format, ...) noexcept G_GNUC_PRINTF (3, 4);

/* What the runner asks of modules that come later (test files,
 * configuration, monitors, overrides, graph dumps). A null function, or no
 * hooks at all, answers "nothing". */
struct RunnerHooks {
  /* (transfer full) (element-type TvxStructure) copies of the expected issues */
  GList *(*expected_issues) () noexcept;
  /* (transfer full) (element-type TvxStructure) the configuration structures
   * named name, usage counted; name null: every structure, not counted */
  GList *(*get_config) (const char *name) noexcept;
  /* attaches a monitor reporting to runner to pipeline (the monitor factory) */
  void (*monitor_pipeline) (GObject *pipeline, TvxValidateRunner *runner) noexcept;
  /* gives runner to every registered override */
  void (*attach_overrides) (TvxValidateRunner *runner) noexcept;
  /* writes the graph of pipeline as name.dot, with the given details */
  void (*dump_pipeline) (TvxPipeline *pipeline, int details, const char *name) noexcept;
  /* gives runner to every registered override that has no runner yet */
  void (*adopt_overrides) (TvxValidateRunner *runner) noexcept;
};
/* hooks (nullable): must live until replaced */
TVX_API void set_runner_hooks (const RunnerHooks *hooks) noexcept;
const RunnerHooks *runner_hooks () noexcept;

/* A new "validate-runner" property for a class that implements the reporter
 * interface (monitors, overrides, scenarios, media descriptors), to install
 * in its class_init: the interface's own property reads "Validate Runner",
 * these objects show "VALIDATE Runner". Read and written through the
 * reporter's runner. */
GParamSpec *reporter_runner_param_spec () noexcept;

/* Initialisation's part: make the first runner unless one exists. */
void runner_create_first () noexcept;
/* De-initialisation's part: release the first runner if nobody took it. */
void runner_release_first () noexcept;

/* The library's start time, set by tvx_validate_init. */
TVX_API TvxClockTime validate_start_time () noexcept;

/* The "element-new" hook of the runners, also reached by the tests. */
TVX_API void runner_element_new (TvxValidateRunner *runner, GObject *element) noexcept;

} // namespace tvx::validate
