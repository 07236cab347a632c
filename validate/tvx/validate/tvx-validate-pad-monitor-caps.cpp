/* The pad monitor's queries and caps checks: a stand-in until the checks
 * are written. The query wrapper answers as the pad's previous function. */
#include "tvx-validate-monitor-private.hh"

namespace tvx::validate {

gboolean
pad_monitor_query_func (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
{
  auto *monitor = reinterpret_cast<TvxValidatePadMonitor *> (
      tvx_validate_get_monitor (G_OBJECT (pad)));
  if (monitor && monitor->query_func)
    return monitor->query_func (pad, parent, query);
  return tvx_pad_query_default (pad, parent, query);
}

void
pad_monitor_check_caps_complete (TvxValidatePadMonitor *, TvxCaps *) noexcept
{
}

void
pad_monitor_check_pending_fields (TvxValidatePadMonitor *, TvxCaps *, const TvxStructure *) noexcept
{
}

void
pad_monitor_propagate_pending_fields (TvxValidatePadMonitor *, const TvxStructure *) noexcept
{
}

void
pad_monitor_clear_linked_pending_fields (TvxValidatePadMonitor *) noexcept
{
}

void
pad_monitor_dup_caps_records (TvxValidatePadMonitor *, TvxCaps **last_refused_caps, TvxCaps **last_query_filter,
                              TvxCaps **last_query_res) noexcept
{
  if (last_refused_caps)
    *last_refused_caps = nullptr;
  if (last_query_filter)
    *last_query_filter = nullptr;
  if (last_query_res)
    *last_query_res = nullptr;
}

} // namespace tvx::validate
