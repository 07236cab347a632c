/* Error domains of the framework (core, library, resource, stream) and their codes,
 * carried by error and warning messages. */
#pragma once

#include <tvx/tvx-types.h>

G_BEGIN_DECLS

typedef enum {
  /* Numbering starts at 1, so 0 never names an error. The last entry is a marker one past the real
     codes: here DISABLED is 14 and NUM_ERRORS 15. New codes go just before it, since inserting one
     earlier renumbers those that follow. */
  TVX_CORE_ERROR_FAILED = 1,
  TVX_CORE_ERROR_TOO_LAZY,
  TVX_CORE_ERROR_NOT_IMPLEMENTED,
  TVX_CORE_ERROR_STATE_CHANGE,
  TVX_CORE_ERROR_PAD,
  TVX_CORE_ERROR_THREAD,
  TVX_CORE_ERROR_NEGOTIATION,
  TVX_CORE_ERROR_EVENT,
  TVX_CORE_ERROR_SEEK,
  TVX_CORE_ERROR_CAPS,
  TVX_CORE_ERROR_TAG,
  TVX_CORE_ERROR_MISSING_PLUGIN,
  TVX_CORE_ERROR_CLOCK,
  TVX_CORE_ERROR_DISABLED,
  TVX_CORE_ERROR_NUM_ERRORS
} TvxCoreError;

typedef enum {
  /* A code means nothing without its domain: 3 is INIT here, NOT_FOUND for resources and
     NOT_IMPLEMENTED for core and stream. */
  TVX_LIBRARY_ERROR_FAILED = 1,
  TVX_LIBRARY_ERROR_TOO_LAZY,
  TVX_LIBRARY_ERROR_INIT,
  TVX_LIBRARY_ERROR_SHUTDOWN,
  TVX_LIBRARY_ERROR_SETTINGS,
  TVX_LIBRARY_ERROR_ENCODE,
  TVX_LIBRARY_ERROR_NUM_ERRORS
} TvxLibraryError;

typedef enum {
  /* FAILED and TOO_LAZY hold 1 and 2 in all four enums, so these two keep their number across
     domains. */
  TVX_RESOURCE_ERROR_FAILED = 1,
  TVX_RESOURCE_ERROR_TOO_LAZY,
  TVX_RESOURCE_ERROR_NOT_FOUND,
  TVX_RESOURCE_ERROR_BUSY,
  TVX_RESOURCE_ERROR_OPEN_READ,
  TVX_RESOURCE_ERROR_OPEN_WRITE,
  TVX_RESOURCE_ERROR_OPEN_READ_WRITE,
  TVX_RESOURCE_ERROR_CLOSE,
  TVX_RESOURCE_ERROR_READ,
  TVX_RESOURCE_ERROR_WRITE,
  TVX_RESOURCE_ERROR_SEEK,
  TVX_RESOURCE_ERROR_SYNC,
  TVX_RESOURCE_ERROR_SETTINGS,
  TVX_RESOURCE_ERROR_NO_SPACE_LEFT,
  TVX_RESOURCE_ERROR_NOT_AUTHORIZED,
  TVX_RESOURCE_ERROR_NUM_ERRORS
} TvxResourceError;

typedef enum {
  TVX_STREAM_ERROR_FAILED = 1,
  TVX_STREAM_ERROR_TOO_LAZY,
  TVX_STREAM_ERROR_NOT_IMPLEMENTED,
  TVX_STREAM_ERROR_TYPE_NOT_FOUND,
  TVX_STREAM_ERROR_WRONG_TYPE,
  TVX_STREAM_ERROR_CODEC_NOT_FOUND,
  TVX_STREAM_ERROR_DECODE,
  TVX_STREAM_ERROR_ENCODE,
  TVX_STREAM_ERROR_DEMUX,
  TVX_STREAM_ERROR_MUX,
  TVX_STREAM_ERROR_FORMAT,
  TVX_STREAM_ERROR_DECRYPT,
  TVX_STREAM_ERROR_DECRYPT_NOKEY,
  /* Evaluates to 14, as DECRYPT_NOKEY is 13. */
  TVX_STREAM_ERROR_NUM_ERRORS
} TvxStreamError;

/* Each use calls a function that returns the domain's quark, a number assigned at run time.
   Compare it with ==; it cannot serve as a case label or a static initializer in C. */
#define TVX_CORE_ERROR (tvx_core_error_quark ())
#define TVX_LIBRARY_ERROR (tvx_library_error_quark ())
#define TVX_RESOURCE_ERROR (tvx_resource_error_quark ())
#define TVX_STREAM_ERROR (tvx_stream_error_quark ())

/* These name the GLib types of the enums, not the error domains above. */
#define TVX_TYPE_CORE_ERROR (tvx_core_error_get_type ())
#define TVX_TYPE_LIBRARY_ERROR (tvx_library_error_get_type ())
#define TVX_TYPE_RESOURCE_ERROR (tvx_resource_error_get_type ())
#define TVX_TYPE_STREAM_ERROR (tvx_stream_error_get_type ())

TVX_API GQuark tvx_core_error_quark (void) TVX_NOEXCEPT;
TVX_API GQuark tvx_library_error_quark (void) TVX_NOEXCEPT;
TVX_API GQuark tvx_resource_error_quark (void) TVX_NOEXCEPT;
TVX_API GQuark tvx_stream_error_quark (void) TVX_NOEXCEPT;

TVX_API GType tvx_core_error_get_type (void);
TVX_API GType tvx_library_error_get_type (void);
TVX_API GType tvx_resource_error_get_type (void);
TVX_API GType tvx_stream_error_get_type (void);

/* (transfer full): a default, human-readable text for a code of one of the four
 * domains; a generic text for an unknown domain or code. */
TVX_API gchar *tvx_error_get_message (GQuark domain, gint code) TVX_NOEXCEPT;

G_END_DECLS
