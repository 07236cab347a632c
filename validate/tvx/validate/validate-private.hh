/* What start-up, shutdown and configuration share, private to the
 * validation library: the configuration store, the plug-in registry of the
 * library and the directory it was loaded from. */
#pragma once

#include "tvx-validate-runner-private.hh"

#include <tvx/tvx-registry.h>
#include <tvx/tvx-structure.h>

namespace tvx::validate {

/* (transfer none) (element-type TvxStructure) the structures of the test
 * file, whose first "meta" structure may carry "configs". Installed by the
 * test-file module; until then there is no test file. */
using TestFileStructuresFunc = const GList *(*) () noexcept;
TVX_API void set_test_file_structures_func (TestFileStructuresFunc func) noexcept;

/* The runner hooks that initialisation installs when none are (get_config
 * filled); modules built later fill their own members of this record. */
extern TVX_API RunnerHooks library_runner_hooks;

/* Installs the configuration's answers to the utilities and the runner. */
void install_config_hooks () noexcept;
/* The object-data key of monitors, "validate-monitor", interned at init. */
TVX_API GQuark validate_monitor_key () noexcept;

/* Whether the configuration was gathered already (a test file must come first). */
bool config_gathered () noexcept;

/* How often the configuration structure was asked for by name; 0 for one
 * never asked for (or not of the configuration). Thread-safe. */
TVX_API int config_usages (const TvxStructure *structure) noexcept;

/* Forgets the "core" cache and every plug-in cache, then releases the
 * configuration structures; later lookups find none. */
void config_deinit () noexcept;

/* (transfer none) (nullable) the library's own plug-in registry, NULL
 * until initialisation scans the plug-in directories. */
TVX_API TvxRegistry *plugin_registry () noexcept;
/* Makes the registry if needed and scans the plug-in directories into it. */
void load_plugins () noexcept;
/* Drops the registry (de-initialisation). */
void drop_plugin_registry () noexcept;

/* (transfer full) the installation prefix of a library installed at path:
 * the parent of the nearest enclosing directory named "lib", "lib64" or
 * "bin"; without one, the parent of the library's directory. */
TVX_API char *prefix_from_library_path (const char *path) noexcept;

/* The installation prefix of the library, found from the file it was
 * loaded from; NULL when it is unknown. */
TVX_API const char *library_prefix () noexcept;

} // namespace tvx::validate
