/* GTypes of the core enums and flags (names and nicks are kept stable: they
 * appear in structure texts and files), and the name functions of formats,
 * states, state changes and flow returns. */
#pragma once

#include <tvx/tvx-types.h>
#include <tvx/tvx-object.h>
#include <tvx/tvx-mini-object.h>

G_BEGIN_DECLS

TVX_API GType tvx_format_get_type (void);
TVX_API GType tvx_state_get_type (void);
TVX_API GType tvx_state_change_return_get_type (void);
TVX_API GType tvx_state_change_get_type (void);
TVX_API GType tvx_flow_return_get_type (void);
TVX_API GType tvx_pad_direction_get_type (void);
TVX_API GType tvx_rank_get_type (void);
TVX_API GType tvx_seek_type_get_type (void);
TVX_API GType tvx_seek_flags_get_type (void);
TVX_API GType tvx_segment_flags_get_type (void);
TVX_API GType tvx_object_flags_get_type (void);
TVX_API GType tvx_mini_object_flags_get_type (void);
TVX_API GType tvx_debug_level_get_type (void);
TVX_API GType tvx_debug_color_flags_get_type (void);
TVX_API GType tvx_stack_trace_flags_get_type (void);

#define TVX_TYPE_FORMAT (tvx_format_get_type ())
#define TVX_TYPE_STATE (tvx_state_get_type ())
#define TVX_TYPE_STATE_CHANGE_RETURN (tvx_state_change_return_get_type ())
#define TVX_TYPE_STATE_CHANGE (tvx_state_change_get_type ())
#define TVX_TYPE_FLOW_RETURN (tvx_flow_return_get_type ())
#define TVX_TYPE_PAD_DIRECTION (tvx_pad_direction_get_type ())
#define TVX_TYPE_RANK (tvx_rank_get_type ())
#define TVX_TYPE_SEEK_TYPE (tvx_seek_type_get_type ())
#define TVX_TYPE_SEEK_FLAGS (tvx_seek_flags_get_type ())
#define TVX_TYPE_SEGMENT_FLAGS (tvx_segment_flags_get_type ())
#define TVX_TYPE_OBJECT_FLAGS (tvx_object_flags_get_type ())
#define TVX_TYPE_MINI_OBJECT_FLAGS (tvx_mini_object_flags_get_type ())
#define TVX_TYPE_DEBUG_LEVEL (tvx_debug_level_get_type ())
#define TVX_TYPE_DEBUG_COLOR_FLAGS (tvx_debug_color_flags_get_type ())
#define TVX_TYPE_STACK_TRACE_FLAGS (tvx_stack_trace_flags_get_type ())

/* "undefined", "default", "bytes", "time", "buffers", "percent"; NULL for others */
TVX_API const gchar *tvx_format_get_name (TvxFormat format) TVX_NOEXCEPT;
/* The format of a nick ("time"), TVX_FORMAT_UNDEFINED when none has it. */
TVX_API TvxFormat tvx_format_get_by_nick (const gchar *nick) TVX_NOEXCEPT;
/* "VOID_PENDING", "NULL", "READY", "PAUSED", "PLAYING"; "UNKNOWN!(<n>)" for others */
TVX_API const gchar *tvx_element_state_get_name (TvxState state) TVX_NOEXCEPT;
/* "FAILURE", "SUCCESS", "ASYNC", "NO PREROLL"; "UNKNOWN!(<n>)" for others */
TVX_API const gchar *tvx_element_state_change_return_get_name (TvxStateChangeReturn state_ret) TVX_NOEXCEPT;
/* "NULL->READY", ..., "PLAYING->PLAYING"; "UNKNOWN!(<n>)" for others */
TVX_API const gchar *tvx_state_change_get_name (TvxStateChange transition) TVX_NOEXCEPT;
/* "ok", "not-linked", "flushing", "eos", "not-negotiated", "error",
 * "not-supported", "custom-success" (and above), "custom-error" (and below),
 * "unknown" for the rest */
TVX_API const gchar *tvx_flow_get_name (TvxFlowReturn ret) TVX_NOEXCEPT;
TVX_API GQuark tvx_flow_to_quark (TvxFlowReturn ret) TVX_NOEXCEPT;

G_END_DECLS
