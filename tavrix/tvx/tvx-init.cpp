/* tvx_init and tvx_deinit: read the environment, bring up the modules once. */
#include "tvx.h"
#include "tvx-private.hh"
#include "check/tvx-test-clock.h"
#include "base/tvx-adapter.h"
#include "base/tvx-base-sink.h"
#include "base/tvx-base-src.h"
#include "base/tvx-base-transform.h"
#include "base/tvx-flow-combiner.h"
#include "base/tvx-push-src.h"
#include "app/tvx-app-sink.h"
#include "app/tvx-app-src.h"
#include "controller/tvx-control-binding.h"
#include "controller/tvx-control-source.h"
#include "controller/tvx-direct-control-binding.h"
#include "controller/tvx-interpolation-control-source.h"
#include "controller/tvx-timed-value-control-source.h"
#include "pbutils/tvx-discoverer.h"
#include "pbutils/tvx-play-flags.h"
#include "video/tvx-video-info.h"
#include "video/tvx-video-meta.h"
#include "audio/tvx-audio-info.h"
#include "audio/tvx-audio-meta.h"

#include <mutex>

namespace {
/* Recursive: tracers created and finalised under it may ask whether we are initialised. */
std::recursive_mutex init_lock;
// Marks that initialisation has begun rather than ended: it is set before runtime_init and cleared
// before runtime_deinit. Only the thread that holds init_lock can observe it during those calls.
bool initialized = false; // under init_lock

/* Every core type is registered when the library loads, so that texts naming a
 * type ("(caps)...", "(TvxFormat)time") read the same with or without tvx_init. */
GType (*const core_types[]) () = {
  tvx_allocation_params_get_type,
  tvx_allocator_get_type,
  tvx_bin_get_type,
  tvx_buffer_list_get_type,
  tvx_buffer_pool_get_type,
  tvx_buffer_get_type,
  tvx_buffer_flags_get_type,
  tvx_buffer_copy_flags_get_type,
  tvx_bus_sync_reply_get_type,
  tvx_bus_get_type,
  tvx_caps_features_get_type,
  tvx_caps_get_type,
  tvx_static_caps_get_type,
  tvx_clock_return_get_type,
  tvx_clock_entry_type_get_type,
  tvx_clock_flags_get_type,
  tvx_clock_get_type,
  tvx_context_get_type,
  tvx_debug_graph_details_get_type,
  tvx_element_factory_get_type,
  tvx_element_get_type,
  tvx_format_get_type,
  tvx_state_get_type,
  tvx_state_change_return_get_type,
  tvx_state_change_get_type,
  tvx_flow_return_get_type,
  tvx_pad_direction_get_type,
  tvx_rank_get_type,
  tvx_seek_type_get_type,
  tvx_seek_flags_get_type,
  tvx_segment_flags_get_type,
  tvx_object_flags_get_type,
  tvx_mini_object_flags_get_type,
  tvx_debug_level_get_type,
  tvx_debug_color_flags_get_type,
  tvx_stack_trace_flags_get_type,
  tvx_core_error_get_type,
  tvx_library_error_get_type,
  tvx_resource_error_get_type,
  tvx_stream_error_get_type,
  tvx_event_get_type,
  tvx_event_type_get_type,
  tvx_event_type_flags_get_type,
  tvx_qos_type_get_type,
  tvx_gap_flags_get_type,
  tvx_proxy_pad_get_type,
  tvx_ghost_pad_get_type,
  tvx_iterator_get_type,
  tvx_memory_get_type,
  tvx_message_get_type,
  tvx_message_type_get_type,
  tvx_structure_change_type_get_type,
  tvx_stream_status_type_get_type,
  tvx_progress_type_get_type,
  tvx_buffering_mode_get_type,
  tvx_object_get_type,
  tvx_pad_template_get_type,
  tvx_static_pad_template_get_type,
  tvx_pad_presence_get_type,
  tvx_pad_get_type,
  tvx_pad_link_return_get_type,
  tvx_pad_link_check_get_type,
  tvx_pad_flags_get_type,
  tvx_pad_probe_type_get_type,
  tvx_pad_probe_return_get_type,
  tvx_parse_error_get_type,
  tvx_parse_flags_get_type,
  tvx_parse_context_get_type,
  tvx_pipeline_get_type,
  tvx_plugin_feature_get_type,
  tvx_plugin_get_type,
  tvx_query_get_type,
  tvx_query_type_get_type,
  tvx_query_type_flags_get_type,
  tvx_pad_mode_get_type,
  tvx_scheduling_flags_get_type,
  tvx_registry_get_type,
  tvx_sample_get_type,
  tvx_segment_get_type,
  tvx_stream_collection_get_type,
  tvx_stream_type_get_type,
  tvx_stream_flags_get_type,
  tvx_stream_get_type,
  tvx_structure_get_type,
  tvx_clock_type_get_type,
  tvx_system_clock_get_type,
  tvx_tag_list_get_type,
  tvx_tag_merge_mode_get_type,
  tvx_tag_flag_get_type,
  tvx_tag_scope_get_type,
  tvx_task_get_type,
  tvx_tracer_factory_get_type,
  tvx_tracer_get_type,
  tvx_uri_get_type,
  tvx_fraction_get_type,
  tvx_int_range_get_type,
  tvx_int64_range_get_type,
  tvx_double_range_get_type,
  tvx_fraction_range_get_type,
  tvx_value_list_get_type,
  tvx_value_array_get_type,
  tvx_bitmask_get_type,
  tvx_flagset_get_type,
  tvx_test_clock_get_type,
  tvx_adapter_get_type,
  tvx_base_sink_get_type,
  tvx_base_src_get_type,
  tvx_base_transform_get_type,
  tvx_flow_combiner_get_type,
  tvx_push_src_get_type,
  tvx_app_sink_get_type,
  tvx_app_stream_type_get_type,
  tvx_app_src_get_type,
  tvx_control_binding_get_type,
  tvx_control_source_get_type,
  tvx_direct_control_binding_get_type,
  tvx_interpolation_mode_get_type,
  tvx_interpolation_control_source_get_type,
  tvx_timed_value_control_source_get_type,
  tvx_discoverer_result_get_type,
  tvx_discoverer_stream_info_get_type,
  tvx_discoverer_container_info_get_type,
  tvx_discoverer_audio_info_get_type,
  tvx_discoverer_video_info_get_type,
  tvx_discoverer_subtitle_info_get_type,
  tvx_discoverer_info_get_type,
  tvx_discoverer_get_type,
  tvx_play_flags_get_type,
  tvx_video_info_get_type,
  tvx_video_format_get_type,
  tvx_video_interlace_mode_get_type,
  tvx_video_region_of_interest_meta_api_get_type,
  tvx_video_time_code_get_type,
  tvx_video_time_code_meta_api_get_type,
  tvx_audio_info_get_type,
  tvx_audio_format_get_type,
  tvx_audio_layout_get_type,
  tvx_audio_flags_get_type,
  tvx_audio_channel_position_get_type,
  tvx_audio_meta_api_get_type,
};

// Runs when the library is loaded, before main or within dlopen. The table it walks holds only
// function addresses, so it is filled in before any constructor runs. It neither takes init_lock
// nor touches initialized: the types exist while tvx_is_initialized still returns FALSE.
__attribute__ ((constructor)) void
register_core_types () noexcept
{
  // Calling get_type is what registers a type. A new core type needs an entry in the table, or its
  // name stays unknown to GType until something else calls its get_type function.
  for (auto get_type : core_types)
    g_type_ensure (get_type ());
}
} // namespace

extern "C" {

/**
 * tvx_init_check:
 * @argc: (inout) (optional) (nullable)
 * @argv: (transfer full) (inout) (array length=argc) (optional) (nullable)
 */
gboolean
tvx_init_check (int *argc, char **argv[], GError **error) noexcept
{
  (void) argc;
  (void) argv;
  (void) error;
  // Held until the function returns, so a second thread that calls in meanwhile waits and gets
  // TRUE only after runtime_init has finished. The same thread can re-enter, as the mutex is
  // recursive.
  std::scoped_lock guard (init_lock);
  // Calls are not counted. After three calls to tvx_init a single tvx_deinit takes everything
  // down, so separate users in one process have to agree on who calls it.
  if (initialized)
    return TRUE;
  // Debug comes up before the runtime and goes down after it in tvx_deinit, so it is there for the
  // whole life of the runtime.
  tvx::debug_init ();
  /* tracers made by runtime_init may call tvx_init themselves: they see it done */
  initialized = true;
  tvx::runtime_init ();
  return TRUE;
}

/**
 * tvx_init:
 * @argc: (inout) (optional) (nullable)
 * @argv: (transfer full) (inout) (array length=argc) (optional) (nullable)
 */
void
tvx_init (int *argc, char **argv[]) noexcept
{
  // Starts as nullptr, as GLib requires of a GError that is handed to a function to be set.
  GError *error = nullptr;
  // Unlike tvx_init_check, this has no way to report a failure to its caller, so it prints the
  // message and ends the process. The message is read only if an error was set.
  if (!tvx_init_check (argc, argv, &error)) {
    g_printerr ("Could not initialise Tavrix: %s\n", error ? error->message : "unknown error");
    g_clear_error (&error);
    exit (1);
  }
}

gboolean
tvx_is_initialized (void) noexcept
{
  // Can block: while another thread is in tvx_init_check or tvx_deinit, the answer waits for it to
  // finish. Called from code that runs inside runtime_init it returns TRUE at once, and inside
  // runtime_deinit FALSE.
  std::scoped_lock guard (init_lock);
  return initialized;
}

void
tvx_deinit (void) noexcept
{
  std::scoped_lock guard (init_lock);
  // Makes a call without a matching tvx_init, or a second one, do nothing. Since the flag is
  // cleared below, a later tvx_init goes through both start-up steps again.
  if (!initialized)
    return;
  /* a tracer finalised here that calls tvx_deinit again finds nothing left to do */
  initialized = false;
  // Takes the modules down in the reverse of the order in tvx_init_check. The types registered at
  // load time are left alone.
  tvx::runtime_deinit ();
  tvx::debug_deinit ();
}

/**
 * tvx_version:
 * @major: (out) (optional)
 * @minor: (out) (optional)
 * @micro: (out) (optional)
 * @nano: (out) (optional)
 */
void
tvx_version (guint *major, guint *minor, guint *micro, guint *nano) noexcept
{
  // Each pointer may be NULL on its own, so a caller can ask for just the parts it needs. No
  // initialisation is required, as the values are compile-time constants.
  if (major)
    *major = TVX_VERSION_MAJOR;
  if (minor)
    *minor = TVX_VERSION_MINOR;
  if (micro)
    *micro = TVX_VERSION_MICRO;
  if (nano)
    *nano = 0;
}

gchar *
tvx_version_string (void) noexcept
{
  // Uses GLib's own formatter rather than the dialect, since only plain integers are printed. The
  // string is new on each call and the caller releases it with g_free.
  return g_strdup_printf ("Tavrix %d.%d.%d", TVX_VERSION_MAJOR, TVX_VERSION_MINOR, TVX_VERSION_MICRO);
}

} // extern "C"
