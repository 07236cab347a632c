/* The "coreelements" plug-in: registers the framework's own elements. It is
 * built into the core library and registered at start-up. */
#include "tvx-coreelements.hh"
#include "../tvx-builtin-plugins.hh"

namespace {

gboolean
plugin_init (TvxPlugin *plugin) noexcept
{
  struct Entry {
    const char *name;
    GType (*get_type) ();
  };
  const Entry entries[] = {
    { "fakesrc", tvx_fake_src_get_type },
    { "fakesink", tvx_fake_sink_get_type },
    { "fakevideosink", tvx_fake_video_sink_get_type },
    { "identity", tvx_identity_get_type },
    { "queue", tvx_queue_get_type },
    { "tee", tvx_tee_get_type },
    { "capsfilter", tvx_caps_filter_get_type },
    { "filesrc", tvx_file_src_get_type },
    { "filesink", tvx_file_sink_get_type },
    { "typefind", tvx_type_find_element_get_type },
    { "input-selector", tvx_input_selector_get_type },
    { "valve", tvx_valve_get_type },
    { "funnel", tvx_funnel_get_type },
  };
  gboolean ok = TRUE;
  for (const Entry &e : entries) {
    /* the files a user points at are more likely wanted than a stand-in */
    guint rank = (g_str_equal (e.name, "filesrc") || g_str_equal (e.name, "filesink")) ? TVX_RANK_PRIMARY
                                                                                         : TVX_RANK_NONE;
    ok = tvx_element_register (plugin, e.name, rank, e.get_type ()) && ok;
  }
  return ok;
}

} // namespace

namespace tvx::core {

bool
register_plugin () noexcept
{
  static bool registered = false;
  if (registered)
    return true;
  registered = tvx_plugin_register_static (TVX_VERSION_MAJOR, TVX_VERSION_MINOR, "coreelements",
                                           "Standard framework elements", plugin_init, "1.0.0", "LGPL",
                                           "tavrix", "Tavrix", "https://tavrix.invalid/");
  return registered;
}

} // namespace tvx::core
