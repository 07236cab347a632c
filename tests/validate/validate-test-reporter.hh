/* A minimal reporter for the tests: a GObject with a name and a chosen
 * reporting-details level. */
#pragma once

#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/tvx-glue.hh>

#include <atomic>

G_BEGIN_DECLS

struct TestReporter {
  GObject parent;
  std::atomic<int> level;
  std::atomic<int> fate; /* what interception answers */
  GObject *pipeline;     /* what get_pipeline answers (a new reference), or null */
};
struct TestReporterClass {
  GObjectClass parent_class;
};

static TvxValidateReportingDetails
test_reporter_get_reporting_level (TvxValidateReporter *reporter)
{
  return static_cast<TvxValidateReportingDetails> (reinterpret_cast<TestReporter *> (reporter)->level.load ());
}

static TvxValidateInterceptionReturn
test_reporter_intercept_report (TvxValidateReporter *reporter, TvxValidateReport *)
{
  return static_cast<TvxValidateInterceptionReturn> (reinterpret_cast<TestReporter *> (reporter)->fate.load ());
}

static TvxPipeline *
test_reporter_get_pipeline (TvxValidateReporter *reporter)
{
  GObject *pipeline = reinterpret_cast<TestReporter *> (reporter)->pipeline;
  return reinterpret_cast<TvxPipeline *> (pipeline ? g_object_ref (pipeline) : nullptr);
}

static void
test_reporter_iface_init (TvxValidateReporterInterface *iface)
{
  iface->get_pipeline = test_reporter_get_pipeline;
  iface->get_reporting_level = test_reporter_get_reporting_level;
  iface->intercept_report = test_reporter_intercept_report;
}

G_DEFINE_TYPE_WITH_CODE (TestReporter, test_reporter, G_TYPE_OBJECT,
                         G_IMPLEMENT_INTERFACE (TVX_TYPE_VALIDATE_REPORTER, test_reporter_iface_init))

/* The interface's "validate-runner" property, forwarded as it should be. */
static void
test_reporter_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  if (prop_id == 1)
    tvx_validate_reporter_set_runner (TVX_VALIDATE_REPORTER (object),
                                      static_cast<TvxValidateRunner *> (g_value_get_object (value)));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

static void
test_reporter_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  if (prop_id == 1)
    g_value_take_object (value, tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (object)));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

static void
test_reporter_dispose (GObject *object)
{
  g_clear_object (&reinterpret_cast<TestReporter *> (object)->pipeline);
  G_OBJECT_CLASS (test_reporter_parent_class)->dispose (object);
}

static void
test_reporter_class_init (TestReporterClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->dispose = test_reporter_dispose;
  gobject_class->set_property = test_reporter_set_property;
  gobject_class->get_property = test_reporter_get_property;
  g_object_class_override_property (gobject_class, 1, TVX_VALIDATE_REPORTER_PROP_RUNNER);
}

static void
test_reporter_init (TestReporter *self)
{
  new (&self->level) std::atomic<int> (TVX_VALIDATE_SHOW_UNKNOWN);
  new (&self->fate) std::atomic<int> (TVX_VALIDATE_REPORTER_REPORT);
}

G_END_DECLS

/* A reporter named name whose own details level is level; MONITOR keeps
 * stack traces out of reports, so layouts are exact. */
inline tvx::RefPtr<TvxValidateReporter>
make_test_reporter (const char *name, TvxValidateReportingDetails level = TVX_VALIDATE_SHOW_MONITOR)
{
  auto *self = static_cast<TestReporter *> (g_object_new (test_reporter_get_type (), nullptr));
  self->level = level;
  auto *reporter = TVX_VALIDATE_REPORTER (self);
  tvx_validate_reporter_set_name (reporter, g_strdup (name));
  return tvx::take_ref (reporter);
}
