/* Issues, severity levels, reports, and the library's text and remote output. */
#pragma once

#include <tvx/tvx-mini-object.h>
#include <tvx/validate/tvx-validate-types.h>
#include <tvx/validate/tvx-validate-enum-types.h>

/* Declares how a broken rule is described, recorded and shown. An issue is the lasting
   description, looked up by its id. A report ties one issue to the reporter it occurred on and
   adds its own level, timestamp and message. Reports can be grouped under a master or collected as
   repeats, and the printing calls turn them into text. References run downwards only: a report
   holds its shadows and repeats, while its links to the issue, the reporter and the master are
   plain pointers. */
G_BEGIN_DECLS

/* The quark of an issue's "area::name" text. */
typedef guint32 TvxValidateIssueId;
/* GLib gives quark 0 to no string, so this value cannot collide with the id of a real "area::name"
   text. */
#define TVX_VALIDATE_ISSUE_ID_NONE ((TvxValidateIssueId) 0)

/* Lower is more severe. */
typedef enum {
  TVX_VALIDATE_REPORT_LEVEL_CRITICAL = 0,
  TVX_VALIDATE_REPORT_LEVEL_WARNING = 1,
  TVX_VALIDATE_REPORT_LEVEL_ISSUE = 2,
  TVX_VALIDATE_REPORT_LEVEL_IGNORE = 3,
  TVX_VALIDATE_REPORT_LEVEL_UNKNOWN = 4,
  TVX_VALIDATE_REPORT_LEVEL_EXPECTED = 5,
  /* Equals the count of the values above it, 0 to 5, so a new level goes before it and raises it
     by one. */
  TVX_VALIDATE_REPORT_LEVEL_NUM_ENTRIES = 6
} TvxValidateReportLevel;

typedef enum {
  TVX_VALIDATE_ISSUE_FLAGS_NONE = 0,
  /* Single bits that may be combined: FULL_DETAILS with FORCE_BACKTRACE gives 1 | 4 = 5. */
  TVX_VALIDATE_ISSUE_FLAGS_FULL_DETAILS = 1 << 0,
  TVX_VALIDATE_ISSUE_FLAGS_NO_BACKTRACE = 1 << 1,
  TVX_VALIDATE_ISSUE_FLAGS_FORCE_BACKTRACE = 1 << 2
} TvxValidateIssueFlags;

/* Set from the TVX_VALIDATE environment variable. */
typedef enum {
  /* Each PRINT bit is the matching FATAL bit shifted left by three, as in 1 << 2 and 1 << 5 for
     criticals. The bits rise with severity while the report levels fall, so a level cannot serve
     directly as a shift count. */
  TVX_VALIDATE_FATAL_DEFAULT = 0,
  TVX_VALIDATE_FATAL_ISSUES = 1 << 0,
  TVX_VALIDATE_FATAL_WARNINGS = 1 << 1,
  TVX_VALIDATE_FATAL_CRITICALS = 1 << 2,
  TVX_VALIDATE_PRINT_ISSUES = 1 << 3,
  TVX_VALIDATE_PRINT_WARNINGS = 1 << 4,
  TVX_VALIDATE_PRINT_CRITICALS = 1 << 5
} TvxValidateDebugFlags;

/* A registered kind of rule breach. */
struct _TvxValidateIssue {
  TvxValidateIssueId issue_id;
  gchar *summary;
  gchar *description;
  gchar *area;
  gchar *name;
  TvxValidateReportLevel default_level;
  gint refcount;
  TvxValidateIssueFlags flags;

  gpointer _tvx_reserved[4];
};

/* One occurrence of an issue on one reporter. */
struct _TvxValidateReport {
  /* Must stay the first member, since a report pointer is also used as a TvxMiniObject pointer. */
  TvxMiniObject mini_object;

  TvxValidateIssue *issue;          /* not referenced: issues live as long as the process */
  /* Kept per report, apart from the default_level of the issue. */
  TvxValidateReportLevel level;
  TvxValidateReporter *reporter;    /* not referenced */
  TvxClockTime timestamp;           /* since the report start time */
  gchar *message;                   /* nullable */

  GMutex shadow_reports_lock;
  /* Set on a shadow and points up to its master. The master already references its shadows, so a
     reference here would form a cycle that keeps both alive. */
  TvxValidateReport *master_report; /* not referenced */
  GList *shadow_reports;            /* under shadow_reports_lock; references */
  GList *repeated_reports;          /* references, appended by the reporter */

  /* The details level of this one report. The reporter has a separate one, which reads as
     TVX_VALIDATE_SHOW_UNKNOWN when its interface supplies no get_reporting_level. */
  TvxValidateReportingDetails reporting_level;
  /* Held as text, so it can be read without following the unreferenced reporter pointer. */
  gchar *reporter_name;
  gchar *trace;                     /* nullable */
  /* For a dump at "dir/x.dot" this holds "x"; whoever opens the file has to add both other parts. */
  gchar *dotfile_name;              /* nullable, no directory, no ".dot" */

  gpointer _tvx_reserved[4];
};


#define TVX_TYPE_VALIDATE_ISSUE (tvx_validate_issue_get_type ())
#define TVX_TYPE_VALIDATE_REPORT (tvx_validate_report_get_type ())
/* A plain C cast without a type check; use TVX_IS_VALIDATE_REPORT first when the type is in doubt. */
#define TVX_VALIDATE_REPORT_CAST(obj) ((TvxValidateReport *) (obj))
#define TVX_IS_VALIDATE_REPORT(obj) (TVX_IS_MINI_OBJECT_TYPE ((obj), TVX_TYPE_VALIDATE_REPORT))

TVX_API GType tvx_validate_issue_get_type (void);
TVX_API GType tvx_validate_report_get_type (void);

/* Issues and the registry */
TVX_API TvxValidateIssue *tvx_validate_issue_new (TvxValidateIssueId issue_id, const gchar *summary,
                                                  const gchar *description,
                                                  TvxValidateReportLevel default_level) TVX_NOEXCEPT;
/* Area and name are not parameters: the text behind issue_id, such as "a::b", is the only argument
   that carries them. */
TVX_API TvxValidateIssue *tvx_validate_issue_new_full (TvxValidateIssueId issue_id, const gchar *summary,
                                                       const gchar *description,
                                                       TvxValidateReportLevel default_level,
                                                       TvxValidateIssueFlags flags) TVX_NOEXCEPT;
TVX_API TvxValidateIssue *tvx_validate_issue_ref (TvxValidateIssue *issue) TVX_NOEXCEPT;
TVX_API void tvx_validate_issue_unref (TvxValidateIssue *issue) TVX_NOEXCEPT;
/* Reports point at their issue without a reference, so an issue in use must not be freed while the
   process runs. */
TVX_API void tvx_validate_issue_register (TvxValidateIssue *issue) TVX_NOEXCEPT;
TVX_API TvxValidateIssue *tvx_validate_issue_from_id (TvxValidateIssueId issue_id) TVX_NOEXCEPT;
TVX_API TvxValidateIssueId tvx_validate_issue_get_id (TvxValidateIssue *issue) TVX_NOEXCEPT;
TVX_API void tvx_validate_issue_set_default_level (TvxValidateIssue *issue,
                                                   TvxValidateReportLevel default_level) TVX_NOEXCEPT;

/* Levels and the print and fatal decisions */
TVX_API const gchar *tvx_validate_report_level_get_name (TvxValidateReportLevel level) TVX_NOEXCEPT;
TVX_API TvxValidateReportLevel tvx_validate_report_level_from_name (const gchar *level_name) TVX_NOEXCEPT;
TVX_API gboolean tvx_validate_report_should_print (TvxValidateReport *report) TVX_NOEXCEPT;
/* Gives its decision back as a return value, unlike tvx_validate_abort, which does not return. */
TVX_API gboolean tvx_validate_report_check_abort (TvxValidateReport *report) TVX_NOEXCEPT;

TVX_API void tvx_validate_report_init (void) TVX_NOEXCEPT;
TVX_API void tvx_validate_report_deinit (void) TVX_NOEXCEPT;

/* Reports */
TVX_API TvxValidateReport *tvx_validate_report_new (TvxValidateIssue *issue, TvxValidateReporter *reporter,
                                                    const gchar *message) TVX_NOEXCEPT;
/* Keeps the report alive but not its reporter, which the report does not reference. */
TVX_API TvxValidateReport *tvx_validate_report_ref (TvxValidateReport *report) TVX_NOEXCEPT;
TVX_API void tvx_validate_report_unref (TvxValidateReport *report) TVX_NOEXCEPT;

TVX_API TvxValidateIssue *tvx_validate_report_get_issue (TvxValidateReport *report) TVX_NOEXCEPT;
TVX_API TvxValidateIssueId tvx_validate_report_get_issue_id (TvxValidateReport *report) TVX_NOEXCEPT;
TVX_API TvxValidateReportLevel tvx_validate_report_get_level (TvxValidateReport *report) TVX_NOEXCEPT;
TVX_API TvxValidateReporter *tvx_validate_report_get_reporter (TvxValidateReport *report) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_validate_report_get_timestamp (TvxValidateReport *report) TVX_NOEXCEPT;
TVX_API gchar *tvx_validate_report_get_message (TvxValidateReport *report) TVX_NOEXCEPT;
TVX_API gchar *tvx_validate_report_get_reporter_name (TvxValidateReport *report) TVX_NOEXCEPT;
TVX_API gchar *tvx_validate_report_get_trace (TvxValidateReport *report) TVX_NOEXCEPT;
TVX_API gchar *tvx_validate_report_get_dotfile_name (TvxValidateReport *report) TVX_NOEXCEPT;
TVX_API TvxValidateReportingDetails tvx_validate_report_get_reporting_level (TvxValidateReport *report) TVX_NOEXCEPT;

TVX_API gboolean tvx_validate_report_set_master_report (TvxValidateReport *report,
                                                        TvxValidateReport *master_report) TVX_NOEXCEPT;
TVX_API void tvx_validate_report_set_reporting_level (TvxValidateReport *report,
                                                      TvxValidateReportingDetails level) TVX_NOEXCEPT;
TVX_API void tvx_validate_report_add_repeated_report (TvxValidateReport *report,
                                                      TvxValidateReport *repeated_report) TVX_NOEXCEPT;

/* Printing; every line goes through tvx_validate_printf */
TVX_API void tvx_validate_report_print_level (TvxValidateReport *report) TVX_NOEXCEPT;
TVX_API void tvx_validate_report_print_detected_on (TvxValidateReport *report) TVX_NOEXCEPT;
TVX_API void tvx_validate_report_print_details (TvxValidateReport *report) TVX_NOEXCEPT;
TVX_API void tvx_validate_report_print_description (TvxValidateReport *report) TVX_NOEXCEPT;
TVX_API void tvx_validate_report_printf (TvxValidateReport *report) TVX_NOEXCEPT;

/* source (nullable): an action, an action type, a reporter, a framework object or any GObject */
TVX_API void tvx_validate_printf (gpointer source, const gchar *format, ...) TVX_NOEXCEPT G_GNUC_PRINTF (2, 3);
/* The 0 in the format attribute means that only the format string is checked, as a va_list cannot
   be. A caller that needs args again afterwards has to pass a va_copy. */
TVX_API void tvx_validate_printf_valist (gpointer source, const gchar *format, va_list args) TVX_NOEXCEPT
    G_GNUC_PRINTF (2, 0);
TVX_API void tvx_validate_print_action (TvxValidateAction *action, const gchar *message) TVX_NOEXCEPT;
/* extra_info (transfer full) (nullable) */
TVX_API void tvx_validate_print_position (TvxClockTime position, TvxClockTime duration, gdouble rate,
                                          gchar *extra_info) TVX_NOEXCEPT;
TVX_API void tvx_validate_print_issues (void) TVX_NOEXCEPT;
/* Not marked as noreturn, so the caller must be ready to continue after it. */
TVX_API void tvx_validate_skip_test (const gchar *format, ...) TVX_NOEXCEPT G_GNUC_PRINTF (1, 2);

/* Print a "Bail out!" line and end the process with status -18. */
TVX_API void tvx_validate_error_structure (gpointer structure, const gchar *format, ...) TVX_NOEXCEPT
    G_GNUC_PRINTF (2, 3) G_GNUC_NORETURN;
/* Code after the call does not run, nor do the scope cleanups of the caller. POSIX keeps only the
   low eight bits of an exit status, so a parent process sees -18 as 256 - 18 = 238. */
TVX_API void tvx_validate_abort (const gchar *format, ...) TVX_NOEXCEPT G_GNUC_PRINTF (1, 2) G_GNUC_NORETURN;

/* Lets g_autoptr drop one reference at the end of a scope. Use it only on a variable that owns
   one: on a pointer borrowed from the issue field of a report it would release a reference nobody
   took. */
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxValidateIssue, tvx_validate_issue_unref)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxValidateReport, tvx_validate_report_unref)

G_END_DECLS
