/* Extra checks: the instance-count check. Each "extrachecks" structure with
 * "num-instances" becomes an override attached to the monitor of every bin:
 * it counts the elements of a classification added to a named pipeline,
 * reports as soon as there are more than configured, and at the end of the
 * run when the count differs. Elements are added from any thread, to any
 * bin of the pipeline, so the count is atomic. */
#include "tvx-validate-extra-checks.hh"

#include <tvx/tvx-bin.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-structure.h>
#include <tvx/validate/tvx-validate-override-registry.h>
#include <tvx/validate/tvx-validate-override.h>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/tvx-validate-utils.h>
#include <tvx/validate/validate.h>

#include <atomic>
#include <string>

namespace {

const char *const kIssue = "extrachecks::wrong-number-of-instances";

struct CheckNumInstanceData {
  std::string pname;
  std::string klass;
  gint expected_n_instances = 0;
  std::atomic<gint> n_instances{ 0 };
  gpointer stopping_runner = nullptr; /* the runner whose end is watched, not referenced */
};

CheckNumInstanceData *
data_of (TvxValidateOverride *override) noexcept
{
  return static_cast<CheckNumInstanceData *> (g_object_get_data (G_OBJECT (override), "check-data"));
}

void
report (TvxValidateOverride *override, const char *format, gint expected, const char *pipeline, gint n) noexcept
{
  tvx_validate_report (TVX_VALIDATE_REPORTER (override), g_quark_from_static_string (kIssue), format, expected,
                       pipeline, n);
}

} // namespace

/* The element-added hook of every bin monitor. */
void
tvx_validate_check_num_instances (TvxValidateOverride *override, TvxValidateMonitor *monitor, TvxElement *element) noexcept
{
  CheckNumInstanceData *data = data_of (override);
  tvx::RefPtr<TvxPipeline> pipeline (tvx_validate_monitor_get_pipeline (monitor));
  if (!data || !pipeline)
    return;
  tvx::CharPtr name (tvx_object_get_name (TVX_OBJECT (pipeline.get ())));
  if (g_strcmp0 (name.get (), data->pname.c_str ()) != 0)
    return;
  if (!tvx_validate_element_has_klass (element, data->klass.c_str ()))
    return;
  const gint n = data->n_instances.fetch_add (1) + 1;
  if (n > data->expected_n_instances)
    report (override, "%d instances allows in pipeline %s but already %d where added.", data->expected_n_instances,
            name.get (), n);
}

namespace {

void
runner_stopping_cb (TvxValidateRunner *, gpointer user_data) noexcept
{
  auto *override = TVX_VALIDATE_OVERRIDE (user_data);
  CheckNumInstanceData *data = data_of (override);
  const gint n = data->n_instances.load ();
  if (n != data->expected_n_instances)
    report (override, "%d instances expected in pipeline %s but %d where added.", data->expected_n_instances,
            data->pname.c_str (), n);
}

/* Watches the end of each runner the override is given. */
void
runner_notify_cb (GObject *object, GParamSpec *, gpointer) noexcept
{
  auto *override = TVX_VALIDATE_OVERRIDE (object);
  CheckNumInstanceData *data = data_of (override);
  tvx::RefPtr<TvxValidateRunner> runner (tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (override)));
  if (!runner || runner.get () == data->stopping_runner)
    return;
  data->stopping_runner = runner.get ();
  /* disconnected when the override goes */
  g_signal_connect_object (runner.get (), "stopping", G_CALLBACK (runner_stopping_cb), override, GConnectFlags (0));
}

void
register_num_instances_check (const TvxStructure *check) noexcept
{
  gint expected = 0;
  if (!tvx_structure_get_int (check, "num-instances", &expected))
    tvx_validate_abort ("[CONFIG ERROR] Mandatory field `num-instances` not found in extra-check `num-instances`");
  const char *pname = tvx_structure_get_string (check, "pipeline-name");
  if (!pname)
    tvx_validate_abort ("[CONFIG ERROR] Mandatory field `pipeline` not found in extra-check `num-instances`");
  const char *klass = tvx_structure_get_string (check, "element-klass");
  if (!klass)
    tvx_validate_abort ("[CONFIG ERROR] Mandatory field `element-klass` not found in extra-check `num-instances`");

  tvx::RefPtr<TvxValidateOverride> override (tvx_validate_override_new ());
  auto *data = new CheckNumInstanceData ();
  data->pname = pname;
  data->klass = klass;
  data->expected_n_instances = expected;
  g_object_set_data_full (G_OBJECT (override.get ()), "check-data", data,
                          [] (gpointer d) { delete static_cast<CheckNumInstanceData *> (d); });
  tvx_validate_override_set_element_added_handler (override.get (), tvx_validate_check_num_instances);
  g_signal_connect (override.get (), "notify::" TVX_VALIDATE_REPORTER_PROP_RUNNER, G_CALLBACK (runner_notify_cb),
                    nullptr);
  /* every bin's monitor, the pipeline's included; the registry keeps it */
  tvx_validate_override_register_by_type (TVX_TYPE_BIN, override.get ());
}

} // namespace

gboolean
tvx_validate_extra_checks_init () noexcept
{
  GList *config = tvx_validate_get_config ("extrachecks");
  if (!config)
    return TRUE;
  for (GList *l = config; l; l = l->next) {
    auto *check = static_cast<const TvxStructure *> (l->data);
    if (tvx_structure_has_field (check, "num-instances"))
      register_num_instances_check (check);
  }
  g_list_free (config);
  tvx_validate_issue_register (tvx_validate_issue_new (
      g_quark_from_static_string (kIssue),
      "The configured number of possible instances of an element type in a pipeline is not respected.",
      "The `num-instances` extra checks allow user to make sure that a previously defined number of instances of an "
      "element is added in a given pipeline, that test failed.",
      TVX_VALIDATE_REPORT_LEVEL_CRITICAL));
  return TRUE;
}
