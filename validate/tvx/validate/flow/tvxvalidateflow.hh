/* Flow recording: overrides made from the "validateflow" configuration that
 * write every buffer and event seen on chosen pads into a log, and compare
 * it with an expected log when the runner stops. */
#pragma once

#include <tvx/tvx-api.h>

#include <glib.h>

G_BEGIN_DECLS

/* Creates the overrides of the configuration, chooses their modes and opens
 * their logs (errors in the configuration end the process). Called once by
 * initialisation, after the overrides of files and modules are loaded. */
gboolean tvx_validate_flow_init (void) TVX_NOEXCEPT;

/* Writes a checkpoint, "\nCHECKPOINT: text\n\n" (text nullable), into the
 * log of every flow override. */
TVX_API void tvx_validate_flow_checkpoint (const gchar *text) TVX_NOEXCEPT;

G_END_DECLS
