/* The error a streaming task posts when it stops on a fatal flow return:
 * STREAM/FAILED, the flow named in the debug text, and the flow as the
 * integer "flow-return" of the details so that a program can tell a
 * negotiation failure from other errors without parsing text. */
#pragma once

#include <tvx/tvx-element.h>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-structure.h>

/* A macro, not a function, so that the message names the caller's file,
 * function and line. `ret` is evaluated more than once. */
#define TVX_FLOW_ERROR_POST(el, ret)                                                               \
  TVX_ELEMENT_ERROR_WITH_DETAILS (el, STREAM, FAILED, ("Internal data stream error."),            \
                                  ("streaming stopped, reason %s (%d)", tvx_flow_get_name (ret), \
                                   int (ret)),                                                     \
                                  tvx_structure_new ("details", "flow-return", G_TYPE_INT,         \
                                                     int (ret), NULL))
