/* Utilities of scenarios and configuration: the expression evaluator, the
 * structure-file reader, variables and their substitution, clock times,
 * enums and flags from text, lists, checked property setting, element matching. */
#pragma once

#include <tvx/tvx-api.h>
#include <tvx/tvx-structure.h>
#include <tvx/validate/tvx-validate-types.h>

#include <gio/gio.h>

G_BEGIN_DECLS

typedef struct _TvxElement TvxElement;

/* Results of executing an action; property setting returns ERROR, OK or ERROR_REPORTED. */
#ifndef TVX_VALIDATE_ACTION_RETURN_DEFINED
#define TVX_VALIDATE_ACTION_RETURN_DEFINED
typedef enum {
  TVX_VALIDATE_EXECUTE_ACTION_ERROR = 0,
  TVX_VALIDATE_EXECUTE_ACTION_OK = 1,
  TVX_VALIDATE_EXECUTE_ACTION_ASYNC = 2,
  TVX_VALIDATE_EXECUTE_ACTION_NON_BLOCKING = 3,
  TVX_VALIDATE_EXECUTE_ACTION_INTERLACED = 3,
  TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED = 4,
  TVX_VALIDATE_EXECUTE_ACTION_IN_PROGRESS = 5,
  TVX_VALIDATE_EXECUTE_ACTION_NONE = 6,
  TVX_VALIDATE_EXECUTE_ACTION_DONE = 7
} TvxValidateActionReturn;
#endif

/* NO_FAILURE and NO_EXPRESSION are one bit: asking for either gives both. */
typedef enum {
  TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_ALL = 0,
  TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_LOCAL_ONLY = 1 << 0,
  TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_NO_FAILURE = 1 << 1,
  TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_NO_EXPRESSION = 1 << 1
} TvxValidateStructureResolveVariablesFlags;

typedef enum {
  TVX_VALIDATE_OBJECT_SET_PROPERTY_FLAGS_OPTIONAL = 1 << 0,
  TVX_VALIDATE_OBJECT_SET_PROPERTY_FLAGS_NO_VALUE_CHECK = 1 << 1
} TvxValidateObjectSetPropertyFlags;

#define TVX_TYPE_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_FLAGS (tvx_validate_structure_resolve_variables_flags_get_type ())
TVX_API GType tvx_validate_structure_resolve_variables_flags_get_type (void);
#define TVX_TYPE_VALIDATE_OBJECT_SET_PROPERTY_FLAGS (tvx_validate_object_set_property_flags_get_type ())
TVX_API GType tvx_validate_object_set_property_flags_get_type (void);

/* Gives the value of a variable name; FALSE when the name is unknown. */
typedef gboolean (*TvxValidateParseVariableFunc) (const gchar *name, gdouble *value, gpointer user_data);

/* Returns (transfer full) (nullable) a NULL-terminated array of directories
 * where the includes of the file at includer are looked for. */
typedef gchar **(*TvxValidateGetIncludePathsFunc) (const gchar *includer);

/* Expressions. error (out) (transfer full) (nullable): the message of a
 * failure, NULL on success; the result is -1.0 on failure. */
TVX_API gdouble tvx_validate_utils_parse_expression (const gchar *expr, TvxValidateParseVariableFunc variable_func,
                                                     gpointer user_data, gchar **error) TVX_NOEXCEPT;

/* Structure files: (transfer full) lists of structures; errors end the process. */
TVX_API GList *tvx_validate_utils_structs_parse_from_filename (const gchar *scenario_file,
                                                              TvxValidateGetIncludePathsFunc get_include_paths_func,
                                                              gchar **file_path) TVX_NOEXCEPT;
TVX_API GList *tvx_validate_structs_parse_from_gfile (GFile *scenario_file,
                                                     TvxValidateGetIncludePathsFunc get_include_paths_func) TVX_NOEXCEPT;
TVX_API gchar **tvx_validate_scenario_get_include_paths (const gchar *includer) TVX_NOEXCEPT;
TVX_API gboolean tvx_validate_structure_file_field_is_metadata (const gchar *fieldname) TVX_NOEXCEPT;

/* Variables */
TVX_API void tvx_validate_set_globals (TvxStructure *structure) TVX_NOEXCEPT;
TVX_API void tvx_validate_structure_set_variables_from_struct_file (TvxStructure *vars,
                                                                   const gchar *struct_file) TVX_NOEXCEPT;
TVX_API gchar *tvx_validate_replace_variables_in_string (gpointer source, TvxStructure *local_vars,
                                                        const gchar *in_string,
                                                        TvxValidateStructureResolveVariablesFlags flags) TVX_NOEXCEPT;
TVX_API void tvx_validate_structure_resolve_variables (gpointer source, TvxStructure *structure,
                                                      TvxStructure *local_variables,
                                                      TvxValidateStructureResolveVariablesFlags flags) TVX_NOEXCEPT;

/* Value helpers */
TVX_API gboolean tvx_validate_utils_get_clocktime (TvxStructure *structure, const gchar *name,
                                                   TvxClockTime *retval) TVX_NOEXCEPT;
TVX_API gboolean tvx_validate_utils_enum_from_str (GType type, const gchar *str_enum, guint *enum_value) TVX_NOEXCEPT;
TVX_API guint tvx_validate_utils_flags_from_str (GType type, const gchar *str_flags) TVX_NOEXCEPT;
TVX_API gchar **tvx_validate_utils_get_strv (TvxStructure *str, const gchar *fieldname) TVX_NOEXCEPT;
TVX_API GList *tvx_validate_utils_get_structures (gpointer source, TvxStructure *str,
                                                 const gchar *fieldname) TVX_NOEXCEPT;
TVX_API gchar *tvx_structure_get_value_as_string (TvxStructure *structure, const gchar *fieldname) TVX_NOEXCEPT;

/* Objects and elements */
TVX_API TvxValidateActionReturn tvx_validate_object_set_property_full (TvxValidateReporter *reporter, GObject *object,
                                                                       const gchar *property, const GValue *value,
                                                                       TvxValidateObjectSetPropertyFlags flags) TVX_NOEXCEPT;
TVX_API TvxValidateActionReturn tvx_validate_object_set_property (TvxValidateReporter *reporter, GObject *object,
                                                                  const gchar *property, const GValue *value,
                                                                  gboolean optional) TVX_NOEXCEPT;
TVX_API gboolean tvx_validate_element_has_klass (TvxElement *element, const gchar *klass) TVX_NOEXCEPT;
TVX_API gboolean tvx_validate_element_matches_target (TvxElement *element, TvxStructure *s) TVX_NOEXCEPT;

/* Miscellaneous */
TVX_API gboolean tvx_validate_has_colored_output (void) TVX_NOEXCEPT;
TVX_API void tvx_validate_spin_on_fault_signals (void) TVX_NOEXCEPT;
TVX_API gboolean tvx_validate_fail_on_missing_plugin (void) TVX_NOEXCEPT;

G_END_DECLS
