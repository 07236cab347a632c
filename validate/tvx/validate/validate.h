/* Start-up and shutdown of the validation library. */
#pragma once

#include <tvx/validate/tvx-validate-types.h>

G_BEGIN_DECLS

/* Brings the library up; a second call while it is up does nothing. */
TVX_API void tvx_validate_init (void) TVX_NOEXCEPT;
TVX_API void tvx_validate_deinit (void) TVX_NOEXCEPT;
TVX_API gboolean tvx_validate_is_initialized (void) TVX_NOEXCEPT;
/* Creates the "validate" debug category, for callers that log before init. */
TVX_API void tvx_validate_init_debug (void) TVX_NOEXCEPT;

G_END_DECLS
