/* Hooks between the reporting core's files and the modules that build on it
 * (runner, scenario actions), private to the validation library. */
#pragma once

#include <tvx/tvx-glue.hh>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-reporter.h>

#include <json-glib/json-glib.h>

#include <cstdarg>
#include <optional>
#include <string>
#include <vector>

typedef struct _TvxStructure TvxStructure;
typedef struct _TvxDebugCategory TvxDebugCategory;

namespace tvx::validate {

/* Debug log levels of the framework's categories. */
enum class LogLevel { Error = 1, Warning = 2, Fixme = 3, Info = 4, Debug = 5, Log = 6 };

/* Logs on cat, about object (nullable), when cat lets level through: the one
 * log path of the library's categories. */
void category_logv (TvxDebugCategory *cat, LogLevel level, gpointer object, const char *format,
                    va_list args) noexcept;
/* Logs on the "tvxvalidatereport" category. */
void report_log (LogLevel level, const char *format, ...) noexcept G_GNUC_PRINTF (2, 3);
bool report_log_enabled (LogLevel level) noexcept;
/* Creates the reporting debug category if it does not exist yet. */
void report_debug_init () noexcept;

/* The framework services the reporting core uses, in one place. */
char *info_vprintf (const char *format, va_list args) noexcept G_GNUC_PRINTF (1, 0);
char *info_printf (const char *format, ...) noexcept G_GNUC_PRINTF (1, 2);
/* (transfer full) (nullable) the full stack trace of the calling thread */
char *full_stack_trace () noexcept;
/* Monotonic nanoseconds. */
TvxClockTime monotonic_timestamp () noexcept;
/* (transfer full) the terminal colour of red text */
char *term_color_red () noexcept;

/* The name of a level value, "unknown" for any value out of range. */
const char *level_name (guint level) noexcept;

/* Every registered issue, in registration order. */
std::vector<TvxValidateIssue *> registered_issues () noexcept;

/* The report start time and whether standard output is a terminal. */
TvxClockTime report_start_time () noexcept;
bool output_is_tty () noexcept;

/* Output side of tvx_validate_report_init and _deinit. */
void output_init () noexcept;
void output_deinit () noexcept;

/* Ends the process with status -18 after a "Bail out!" line, at once:
 * no exit handler runs (a tracer runner's would print a summary, and may
 * wait for a lock the failing thread holds). Printed output is flushed and
 * queued remote messages get a moment to leave. */
[[noreturn]] void bail_out_exit () noexcept;

/* Sends a JSON node to the remote receiver, if there is one; takes the node. */
TVX_API void remote_send (JsonNode *node) noexcept;
bool remote_is_connected () noexcept;
/* (transfer full) the JSON object of a report */
TVX_API JsonNode *report_to_json (TvxValidateReport *report) noexcept;

/* The runner of a reporter as report creation sees it. Filled in by the
 * runner module; without one every value is unknown. */
struct RunnerView {
  bool present = false;
  TvxValidateReportingDetails default_details = TVX_VALIDATE_SHOW_UNKNOWN;
  TvxValidateReportingDetails for_issue = TVX_VALIDATE_SHOW_UNKNOWN;
};
RunnerView reporter_runner_view (TvxValidateReporter *reporter, const char *issue_id_text) noexcept;
/* The same for a runner already in hand (nullable). */
RunnerView runner_view (TvxValidateRunner *runner, const char *issue_id_text) noexcept;
/* tvx_validate_report_new for the reporter's runner already in hand
 * (nullable): the reporter's weak reference is read once per report. */
TvxValidateReport *report_new_for_runner (TvxValidateIssue *issue, TvxValidateReporter *reporter,
                                          const gchar *message, TvxValidateRunner *runner) noexcept;

/* What the action layouts need of an action. */
struct ActionInfo {
  const char *type_name = nullptr;
  const char *filename = nullptr;
  int lineno = 0;
  const char *scenario_name = nullptr; /* null: "no scenario" */
  int repeat = 0;                      /* 0: the action does not repeat */
  int current_repeat = 0;
  const char *range_name = nullptr;    /* null: "repeat" */
  int nesting_level = 0;
  const TvxStructure *structure = nullptr;
  const char *debug = nullptr;         /* the source excerpt of the action, or null */
};

struct ActionParameterDoc {
  std::string name;
  std::string description;
  bool mandatory = false;
  std::string types;              /* empty: none */
  std::string possible_variables; /* empty: none */
  std::optional<std::string> def; /* the default text of an optional parameter */
};

struct ActionTypeDoc {
  std::string name;
  std::string description;
  std::string implementer_namespace;
  bool is_config = false;
  bool can_be_optional = false;
  std::vector<ActionParameterDoc> parameters; /* sorted by the formatter */
};

/* Installed by the scenario module; until then sources are never actions. */
struct ActionHooks {
  bool (*is_action) (gpointer source) noexcept;
  /* Sets the action's printed mark (sending it to the remote receiver the
   * first time) and returns whether it was already set. */
  bool (*test_and_set_printed) (gpointer action) noexcept;
  void (*describe_action) (gpointer action, ActionInfo *info) noexcept;
  bool (*is_action_type) (gpointer source) noexcept;
  /* Fills the documentation and writes the sorted parameter order back. */
  void (*describe_action_type) (gpointer action_type, ActionTypeDoc *doc) noexcept;
};
TVX_API void set_action_hooks (const ActionHooks *hooks) noexcept;
const ActionHooks *action_hooks () noexcept;

/* The layouts themselves, exported for the tests. */
TVX_API std::string format_action_line (const ActionInfo &info) noexcept;
/* Empty for a type that is not documented ("priv_" names). */
TVX_API std::string format_action_type_doc (ActionTypeDoc &doc) noexcept;
TVX_API std::string action_prefix (int nesting_level) noexcept;

} // namespace tvx::validate

TVX_DEFINE_REF_OPS (TvxValidateReport, tvx_validate_report_ref, tvx_validate_report_unref);
TVX_DEFINE_REF_OPS (TvxValidateIssue, tvx_validate_issue_ref, tvx_validate_issue_unref);
