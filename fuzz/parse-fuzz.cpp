/* Fuzz target for pipeline descriptions: every text either builds a pipeline
 * (which then dumps as a graph) or fails with one line of the parse error
 * domain; nothing crashes, leaks or logs a critical. */
#include "../tests/support/tvx-launch-test-elements.hh"

#include <tvx/tvx-debug-utils.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-parse.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  static bool ready = [] {
    g_setenv ("TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
    g_unsetenv ("TVX_PLUGIN_PATH");
    g_log_set_always_fatal (GLogLevelFlags (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    tvx_init (nullptr, nullptr);
    launchel::register_elements ();
    return true;
  }();
  (void) ready;

  std::string input (reinterpret_cast<const char *> (data), size);
  GError *error = nullptr;
  TvxElement *pipeline = tvx_parse_launch (input.c_str (), &error);
  if (pipeline) {
    if (error)
      abort ();
    g_object_ref_sink (pipeline);
    gchar *dot = tvx_debug_bin_to_dot_data (TVX_BIN (pipeline), TVX_DEBUG_GRAPH_SHOW_VERBOSE);
    g_free (dot);
    g_object_unref (pipeline);
    return 0;
  }
  if (!error || error->domain != TVX_PARSE_ERROR || strchr (error->message, '\n')) {
    fprintf (stderr, "bad failure for input \"%s\": %s\n", input.c_str (), error ? error->message : "no error");
    abort ();
  }
  g_error_free (error);
  return 0;
}
