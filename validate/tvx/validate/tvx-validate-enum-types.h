/* Type getters of the validation library's enumeration and flags types. */
#pragma once

#include <tvx/tvx-api.h>
#include <glib-object.h>

/* Pairs each enumeration and flags type of the validation library with a macro that expands to a
   call of its getter. The GType is therefore fetched at run time wherever the macro is used, and
   the macro cannot stand where C needs a constant. */
G_BEGIN_DECLS

#define TVX_TYPE_VALIDATE_REPORT_LEVEL (tvx_validate_report_level_get_type ())
TVX_API GType tvx_validate_report_level_get_type (void);

#define TVX_TYPE_VALIDATE_ISSUE_FLAGS (tvx_validate_issue_flags_get_type ())
TVX_API GType tvx_validate_issue_flags_get_type (void);

#define TVX_TYPE_VALIDATE_DEBUG_FLAGS (tvx_validate_debug_flags_get_type ())
TVX_API GType tvx_validate_debug_flags_get_type (void);

#define TVX_TYPE_VALIDATE_REPORTING_DETAILS (tvx_validate_reporting_details_get_type ())
TVX_API GType tvx_validate_reporting_details_get_type (void);

#define TVX_TYPE_VALIDATE_INTERCEPTION_RETURN (tvx_validate_interception_return_get_type ())
TVX_API GType tvx_validate_interception_return_get_type (void);

/* The monitor base class gives this type to g_param_spec_flags for its "verbosity" property, which
   needs a GType derived from G_TYPE_FLAGS. */
#define TVX_TYPE_VALIDATE_VERBOSITY_FLAGS (tvx_validate_verbosity_flags_get_type ())
TVX_API GType tvx_validate_verbosity_flags_get_type (void);

#define TVX_TYPE_VALIDATE_ACTION_RETURN (tvx_validate_action_return_get_type ())
TVX_API GType tvx_validate_action_return_get_type (void);

#define TVX_TYPE_VALIDATE_ACTION_TYPE_FLAGS (tvx_validate_action_type_flags_get_type ())
TVX_API GType tvx_validate_action_type_flags_get_type (void);

#define TVX_TYPE_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS (tvx_validate_media_descriptor_writer_flags_get_type ())
TVX_API GType tvx_validate_media_descriptor_writer_flags_get_type (void);

G_END_DECLS
