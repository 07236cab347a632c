/* Export and noexcept macros shared by every public header. */
#pragma once

#include <glib.h>

#if defined(TVX_COMPILATION) || defined(TVX_VALIDATE_COMPILATION)
#define TVX_API __attribute__ ((visibility ("default")))
#else
#define TVX_API
#endif

/* Our own C++ build declares the exported functions noexcept so that a stray
 * exception aborts instead of unwinding through C callers. */
#if defined(__cplusplus) && (defined(TVX_COMPILATION) || defined(TVX_VALIDATE_COMPILATION))
#define TVX_NOEXCEPT noexcept
#else
#define TVX_NOEXCEPT
#endif
