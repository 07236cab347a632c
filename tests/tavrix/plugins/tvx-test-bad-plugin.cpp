/* Modules the registry must refuse: built with TVX_TEST_FUTURE_VERSION it is a
 * plug-in for a framework version that does not exist; with TVX_TEST_NO_DESC
 * it exports no description at all. */
#include <tvx/tvx-plugin.h>

#ifdef TVX_TEST_NO_DESC
extern "C" {
__attribute__ ((visibility ("default"))) int tvx_test_not_a_plugin = 1;
}
#else
namespace {
gboolean
plugin_init (TvxPlugin *)
{
  return TRUE;
}
} // namespace

TVX_PLUGIN_DEFINE (TVX_PLUGIN_MAJOR_VERSION + 1, 0, tvxfuture, "From the future", plugin_init, "9.9", "LGPL",
                   "tvx-tests", "https://example.org/tvx-tests")
#endif
