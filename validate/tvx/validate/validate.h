/* Start-up and shutdown of the validation library. */
#pragma once

#include <tvx/validate/tvx-validate-types.h>
#include <tvx/tvx-plugin.h>
#include <tvx/tvx-structure.h>

G_BEGIN_DECLS

/* Brings the library up; a second call while it is up does nothing. */
TVX_API void tvx_validate_init (void) TVX_NOEXCEPT;
TVX_API void tvx_validate_deinit (void) TVX_NOEXCEPT;
TVX_API gboolean tvx_validate_is_initialized (void) TVX_NOEXCEPT;
/* Creates the "validate" debug category, for callers that log before init. */
TVX_API void tvx_validate_init_debug (void) TVX_NOEXCEPT;


/* (transfer container) (element-type TvxStructure) the configuration
 * structures named structname, in load order, each counted as used; NULL:
 * all of them, uncounted. Release the list, not the structures. */
TVX_API GList *tvx_validate_get_config (const gchar *structname) TVX_NOEXCEPT;
/* (transfer none) (element-type TvxStructure) the structures named as the
 * plug-in, or "core" for NULL; cached, valid until tvx_validate_deinit. */
TVX_API GList *tvx_validate_plugin_get_config (TvxPlugin *plugin) TVX_NOEXCEPT;

/* Test files (".validatetest"): set up before the library reads any
 * configuration. Returns (transfer none) the file's "meta" structure. */
TVX_API TvxStructure *tvx_validate_setup_test_file (const gchar *testfile, gboolean use_fakesinks) TVX_NOEXCEPT;
/* structs (out) (transfer full) (element-type TvxStructure) (nullable);
 * scenario_name and original_name (out) (transfer none) (nullable) */
TVX_API gboolean tvx_validate_get_test_file_scenario (GList **structs, const gchar **scenario_name,
                                                     gchar **original_name) TVX_NOEXCEPT;
/* (transfer full) (element-type TvxStructure) */
TVX_API GList *tvx_validate_get_test_file_expected_issues (void) TVX_NOEXCEPT;
TVX_API void tvx_validate_set_test_file_globals (TvxStructure *meta, const gchar *testfile,
                                                 gboolean use_fakesinks) TVX_NOEXCEPT;

G_END_DECLS
