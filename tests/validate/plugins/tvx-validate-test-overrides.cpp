/* An override module for the override registry's tests: its entry point
 * registers three overrides, one of a class of its own whose code runs
 * whenever a monitor is made, so the module must stay loaded. Built three
 * ways: as is, with TVX_TEST_OVERRIDES_FAIL (the entry point reports a
 * failure) and with TVX_TEST_OVERRIDES_NO_ENTRY (no entry point). */
#include <tvx/validate/tvx-validate-override-registry.h>
#include <tvx/validate/tvx-validate-override.h>

#include <gmodule.h>
#include <string.h>

#if !defined(TVX_TEST_OVERRIDES_FAIL) && !defined(TVX_TEST_OVERRIDES_NO_ENTRY)
namespace {

struct ModuleOverride {
  TvxValidateOverride parent;
};
struct ModuleOverrideClass {
  TvxValidateOverrideClass parent_class;
};

G_DEFINE_TYPE (ModuleOverride, module_override, TVX_TYPE_VALIDATE_OVERRIDE)

/* Only element monitors: the pad monitors of "victim" stay as they are. */
gboolean
module_override_can_attach (TvxValidateOverride *, TvxValidateMonitor *monitor)
{
  const char *name = tvx_validate_reporter_get_name (TVX_VALIDATE_REPORTER (monitor));
  return name && !strchr (name, ':');
}

void
module_override_class_init (ModuleOverrideClass *klass)
{
  TVX_VALIDATE_OVERRIDE_CLASS (klass)->can_attach = module_override_can_attach;
}

void
module_override_init (ModuleOverride *)
{
}

void
register_plain (const char *name)
{
  TvxValidateOverride *override = tvx_validate_override_new ();
  tvx_validate_override_register_by_name (name, override);
  g_object_unref (override);
}

} // namespace
#endif

#ifndef TVX_TEST_OVERRIDES_NO_ENTRY
extern "C" G_MODULE_EXPORT int
tvx_validate_create_overrides (void)
{
#ifdef TVX_TEST_OVERRIDES_FAIL
  return -1;
#else
  auto *override = static_cast<TvxValidateOverride *> (g_object_new (module_override_get_type (), nullptr));
  g_object_ref_sink (override);
  /* a warning turned into a critical on the element named "victim" */
  tvx_validate_override_change_severity (override, g_quark_from_string ("buffer::before-segment"),
                                         TVX_VALIDATE_REPORT_LEVEL_CRITICAL);
  tvx_validate_override_register_by_name ("^victim$", override);
  g_object_unref (override);
  register_plain ("^module-a$");
  register_plain ("^module-b$");
  return 3;
#endif
}
#endif
