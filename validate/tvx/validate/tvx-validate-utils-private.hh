/* Private side of the utilities: the structure-file reader that hands its
 * errors back as text, literal strings, the global store's lifetime, and the
 * hooks to the reporter and configuration modules. */
#pragma once

#include <tvx/validate/tvx-validate-utils.h>
#include <tvx/validate/tvx-validate-report.h>

typedef struct _TvxDebugCategory TvxDebugCategory;

namespace tvx::validate {

/* The "tvxvalidateutils" debug category. */
TvxDebugCategory *utils_category () noexcept;

/* Stores text with every backslash doubled, as paths must be to survive a
 * later read of the structure's text form. */
TVX_API void structure_set_string_literal (TvxStructure *structure, const char *field, const char *text) noexcept;

/* Reads a structure file without ending the process: errors (every block of
 * them) go to *error_text when it is given, else the first error makes the
 * read return NULL. (transfer full) the structures. */
TVX_API GList *file_get_structures (GFile *file, char **error_text,
                                    TvxValidateGetIncludePathsFunc get_include_paths_func) noexcept;

/* (transfer none) the global variable store, created on first use. */
TVX_API TvxStructure *global_vars () noexcept;
/* Frees the global store; called at de-initialisation. */
TVX_API void utils_deinit () noexcept;

/* Files a report on a reporter. Installed by the reporter module; until then
 * the message goes to the debug log at warning level. */
using ReportFunc = void (*) (TvxValidateReporter *reporter, const char *issue_id, const char *message);
TVX_API void set_report_func (ReportFunc func) noexcept;

/* The core configuration structures (the name NULL of the configuration
 * lookup). Installed by the configuration module; until then there are none. */
using CoreConfigFunc = GList *(*) (void);
TVX_API void set_core_config_func (CoreConfigFunc func) noexcept;

} // namespace tvx::validate
