/* The core elements plug-in: the element types it registers and the
 * registration of the plug-in itself. */
#pragma once

#include <tvx/tvx-bin.h>
#include <tvx/tvx-buffer.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-clock.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-error.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-message.h>
#include <tvx/tvx-pad-template.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-plugin.h>
#include <tvx/tvx-query.h>
#include <tvx/tvx-sample.h>
#include <tvx/tvx-segment.h>
#include <tvx/tvx-task.h>
#include <tvx/tvx-utils.h>

G_BEGIN_DECLS

GType tvx_fake_src_get_type (void);
GType tvx_fake_sink_get_type (void);
GType tvx_fake_video_sink_get_type (void);
GType tvx_identity_get_type (void);
GType tvx_queue_get_type (void);
GType tvx_tee_get_type (void);
GType tvx_caps_filter_get_type (void);
GType tvx_file_src_get_type (void);
GType tvx_file_sink_get_type (void);
GType tvx_type_find_element_get_type (void);
GType tvx_input_selector_get_type (void);
GType tvx_valve_get_type (void);
GType tvx_funnel_get_type (void);

G_END_DECLS

namespace tvx::core {

/* Registers the built-in "coreelements" plug-in (once per process). */
bool register_plugin () noexcept;

/* The result for an event that `srcpad` failed to send on: FLUSHING while
 * the pad is flushing (a flush or a shutdown: upstream stops quietly), else
 * ERROR (downstream refused it). */
inline TvxFlowReturn
refused_event_flow (TvxPad *srcpad) noexcept
{
  tvx::ObjectLock guard (TVX_OBJECT (srcpad));
  return TVX_PAD_IS_FLUSHING (srcpad) ? TVX_FLOW_FLUSHING : TVX_FLOW_ERROR;
}

} // namespace tvx::core
