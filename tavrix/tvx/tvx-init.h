/* Start-up and shutdown of the framework. */
#pragma once

#include <tvx/tvx-types.h>

G_BEGIN_DECLS

TVX_API void tvx_init (int *argc, char **argv[]) TVX_NOEXCEPT;
TVX_API gboolean tvx_init_check (int *argc, char **argv[], GError **error) TVX_NOEXCEPT;
TVX_API gboolean tvx_is_initialized (void) TVX_NOEXCEPT;
/* Releases tracers and registries; the framework may be initialised again afterwards. */
TVX_API void tvx_deinit (void) TVX_NOEXCEPT;
TVX_API void tvx_version (guint *major, guint *minor, guint *micro, guint *nano) TVX_NOEXCEPT;
/* (transfer full) "Tavrix 1.0.0" */
TVX_API gchar *tvx_version_string (void) TVX_NOEXCEPT;

G_END_DECLS
