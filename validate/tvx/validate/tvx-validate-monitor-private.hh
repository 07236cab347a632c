/* What the monitor modules share, private to the validation library: the
 * pad monitor's internal operations used across its source files and by the
 * pipeline monitor, and the hooks through which monitors reach modules that
 * may not exist (scenarios, test files). */
#pragma once

#include "validate-private.hh"

#include <string>

#include <tvx/validate/tvx-validate-monitor.h>
#include <tvx/validate/tvx-validate-pad-monitor.h>
#include <tvx/validate/tvx-validate-pipeline-monitor.h>

namespace tvx::validate {

/* One entry of a pad monitor's serialized_events. */
struct SerializedEventData {
  TvxClockTime timestamp; /* end of the last buffer the sink pad had received, or NONE */
  TvxEvent *event;        /* owned */
};
void serialized_event_data_free (gpointer data) noexcept;

/* ---- pad monitor, core module (tvx-validate-pad-monitor.cpp) ---- */

/* The parent lock (element monitor) then the own lock; "No parent found"
 * warnings when there is no parent. */
void pad_monitor_lock_both (TvxValidatePadMonitor *monitor) noexcept;
void pad_monitor_unlock_both (TvxValidatePadMonitor *monitor) noexcept;
/* Clears the per-stream state (after FLUSH_STOP); own lock held. */
void pad_monitor_flush (TvxValidatePadMonitor *monitor) noexcept;
/* Flush plus the per-activation state; own lock held. */
void pad_monitor_reset (TvxValidatePadMonitor *monitor) noexcept;
/* (transfer none) (nullable) the parent element monitor */
TvxValidateElementMonitor *pad_monitor_parent (TvxValidatePadMonitor *monitor) noexcept;
/* (transfer full) (nullable) the pad */
TvxPad *pad_monitor_get_pad (TvxValidatePadMonitor *monitor) noexcept;
/* The pad name used in messages: "parent:pad", with '' and (NULL). */
std::string pad_monitor_pad_name (TvxPad *pad) noexcept;

/* ---- events (tvx-validate-pad-monitor-events.cpp, same owner as core) ---- */
TvxFlowReturn pad_monitor_sink_event_full_func (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept;
gboolean pad_monitor_sink_event_func (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept;
gboolean pad_monitor_src_event_func (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept;
/* The probe's event steps; both locks NOT held on entry. */
void pad_monitor_probe_event (TvxValidatePadMonitor *monitor, TvxEvent *event) noexcept;

/* ---- queries and caps (tvx-validate-pad-monitor-caps.cpp) ---- */

/* The query wrapper installed on every pad. */
TVX_API gboolean pad_monitor_query_func (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept;
/* The caps completeness check (raw video and audio field types). */
TVX_API void pad_monitor_check_caps_complete (TvxValidatePadMonitor *monitor, TvxCaps *caps) noexcept;
/* The pending-field check of structure (the first of caps) against
 * pending_setcaps_fields; own lock held. */
TVX_API void pad_monitor_check_pending_fields (TvxValidatePadMonitor *monitor, TvxCaps *caps,
                                               const TvxStructure *structure) noexcept;
/* Propagates the media fields of structure to the internally linked pads;
 * both locks held, takes each linked monitor's own lock in turn. */
TVX_API void pad_monitor_propagate_pending_fields (TvxValidatePadMonitor *monitor, const TvxStructure *structure) noexcept;
/* Empties the pending fields of the internally linked pads (a refused CAPS). */
TVX_API void pad_monitor_clear_linked_pending_fields (TvxValidatePadMonitor *monitor) noexcept;

/* The caps records, copied under the monitor's own lock; each out argument
 * nullable, each result (transfer full) (nullable). The query filter is
 * NULL when the last CAPS query had none. */
TVX_API void pad_monitor_dup_caps_records (TvxValidatePadMonitor *monitor, TvxCaps **last_refused_caps,
                                           TvxCaps **last_query_filter, TvxCaps **last_query_res) noexcept;

/* ---- the actual pad behind ghost and proxy pads ---- */
/* (transfer full) (nullable) */
TvxPad *pad_monitor_actual_pad (TvxPad *pad) noexcept;

/* ---- monitor base ---- */
/* Applies the attached overrides' severities (intercept_report); the pad
 * monitor calls it from its own interception. */
void monitor_apply_overrides (TvxValidateMonitor *monitor, TvxValidateReport *report) noexcept;
/* Calls func on a copied list of the attached overrides, holding each with a
 * reference, under no monitor lock. */
void monitor_foreach_override (TvxValidateMonitor *monitor, void (*func) (TvxValidateOverride *, gpointer),
                               gpointer data) noexcept;

/* ---- override registry ---- */
/* Empties and frees the registry; a later tvx_validate_override_registry_get
 * makes a new, empty one (de-initialisation). */
void override_registry_deinit () noexcept;
/* Gives runner to every registered override (a new runner). */
void override_registry_give_runner (TvxValidateRunner *runner) noexcept;
/* Gives runner to every registered override without a runner, so that one
 * never attached to a monitor still reports at the end of the run. */
void override_registry_adopt (TvxValidateRunner *runner) noexcept;

/* ---- hooks to modules that come later; null members answer "nothing" ---- */
struct MonitorHooks {
  /* test files: the scenario structures, the scenario file name and the test file name (all transfer none) */
  gboolean (*get_test_file_scenario) (GList **structs, const char **scenario_name,
                                      const char **test_file_name) noexcept;
  /* scenarios: (transfer full) (nullable) */
  TvxValidateScenario *(*scenario_factory_create) (TvxValidateRunner *runner, TvxElement *pipeline,
                                                   const char *scenario_name) noexcept;
  TvxValidateScenario *(*scenario_from_structs) (TvxValidateRunner *runner, TvxElement *pipeline,
                                                 GList *structs, const char *origin) noexcept;
  gboolean (*scenario_handles_states) (TvxValidateScenario *scenario) noexcept;
};
/* hooks (nullable): must live until replaced */
TVX_API void set_monitor_hooks (const MonitorHooks *hooks) noexcept;
const MonitorHooks *monitor_hooks () noexcept;

} // namespace tvx::validate
