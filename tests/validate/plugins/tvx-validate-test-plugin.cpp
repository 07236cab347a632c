/* A plug-in of the validation library for its start-up tests: at load it
 * asks for its own configuration, starts the library again (which must do
 * nothing while it is starting) and notes what it saw on itself. */
#include <tvx/tvx-plugin.h>
#include <tvx/validate/validate.h>

namespace {

gboolean
plugin_init (TvxPlugin *plugin)
{
  GList *config = tvx_validate_plugin_get_config (plugin);
  g_object_set_data (G_OBJECT (plugin), "test-configs-at-init", GUINT_TO_POINTER (g_list_length (config)));
  g_object_set_data (G_OBJECT (plugin), "test-initialized-at-init",
                     GINT_TO_POINTER (tvx_validate_is_initialized ()));
  tvx_validate_init ();
  return TRUE;
}

} // namespace

TVX_PLUGIN_DEFINE (TVX_PLUGIN_MAJOR_VERSION, TVX_PLUGIN_MINOR_VERSION, validatetest,
                   "Asks for its configuration at load", plugin_init, "1.0.0", "LGPL", "tvx-tests",
                   "https://example.org/tvx-tests")
