/* Overrides: a stand-in until severities and hooks are written. An override
 * changes nothing and sees nothing. */
#include "tvx-validate-monitor-private.hh"

#include <tvx/validate/tvx-validate-override.h>

G_DEFINE_TYPE (TvxValidateOverride, tvx_validate_override, TVX_TYPE_OBJECT)

static void
tvx_validate_override_class_init (TvxValidateOverrideClass *)
{
}

static void
tvx_validate_override_init (TvxValidateOverride *)
{
}

TvxValidateOverride *
tvx_validate_override_new (void) noexcept
{
  return TVX_VALIDATE_OVERRIDE (g_object_new (TVX_TYPE_VALIDATE_OVERRIDE, nullptr));
}

TvxValidateReportLevel
tvx_validate_override_get_severity (TvxValidateOverride *, TvxValidateIssueId,
                                    TvxValidateReportLevel default_level) noexcept
{
  return default_level;
}

gboolean
tvx_validate_override_can_attach (TvxValidateOverride *, TvxValidateMonitor *) noexcept
{
  return TRUE;
}

void
tvx_validate_override_attached (TvxValidateOverride *) noexcept
{
}

void
tvx_validate_override_buffer_handler (TvxValidateOverride *, TvxValidateMonitor *, TvxBuffer *) noexcept
{
}

void
tvx_validate_override_buffer_probe_handler (TvxValidateOverride *, TvxValidateMonitor *, TvxBuffer *) noexcept
{
}

void
tvx_validate_override_event_handler (TvxValidateOverride *, TvxValidateMonitor *, TvxEvent *) noexcept
{
}

void
tvx_validate_override_query_handler (TvxValidateOverride *, TvxValidateMonitor *, TvxQuery *) noexcept
{
}

void
tvx_validate_override_setcaps_handler (TvxValidateOverride *, TvxValidateMonitor *, TvxCaps *) noexcept
{
}

void
tvx_validate_override_element_added_handler (TvxValidateOverride *, TvxValidateMonitor *, TvxElement *) noexcept
{
}
