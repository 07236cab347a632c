/* A minimal reporter for the tests: a GObject with a name and a chosen
 * reporting-details level. */
#pragma once

#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/tvx-glue.hh>

#include <atomic>

G_BEGIN_DECLS

struct TestReporter {
  GObject parent;
  std::atomic<int> level;
};
struct TestReporterClass {
  GObjectClass parent_class;
};

static TvxValidateReportingDetails
test_reporter_get_reporting_level (TvxValidateReporter *reporter)
{
  return static_cast<TvxValidateReportingDetails> (reinterpret_cast<TestReporter *> (reporter)->level.load ());
}

static void
test_reporter_iface_init (TvxValidateReporterInterface *iface)
{
  iface->get_reporting_level = test_reporter_get_reporting_level;
}

G_DEFINE_TYPE_WITH_CODE (TestReporter, test_reporter, G_TYPE_OBJECT,
                         G_IMPLEMENT_INTERFACE (TVX_TYPE_VALIDATE_REPORTER, test_reporter_iface_init))

static void
test_reporter_class_init (TestReporterClass *)
{
}

static void
test_reporter_init (TestReporter *self)
{
  new (&self->level) std::atomic<int> (TVX_VALIDATE_SHOW_UNKNOWN);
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
