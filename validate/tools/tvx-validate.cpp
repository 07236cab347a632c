/* tvx-validate-1.0: runs a pipeline description under the validation
 * library: every element, pad and bus message of the pipeline is checked,
 * a scenario may drive it, and the process exits with the runner's verdict
 * (18 when a critical issue was found). A ".validatetest" file in place of
 * the description gives the description, the scenario and the
 * expectations. */
#include <tvx/tvx-tool-args.hh>
#include <tvx/tvx.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/validate/media-descriptor-parser.h>
#include <tvx/validate/tvx-validate-bin-monitor.h>
#include <tvx/validate/tvx-validate-monitor-factory.h>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/tvx-validate-scenario.h>
#include <tvx/validate/validate.h>

#include <tvx/tvx-value.h>

#include <glib-unix.h>

#include <csignal>
#include <cstdio>

namespace {

struct Run {
  TvxElement *pipeline = nullptr;
  GMainLoop *loop = nullptr;
  bool has_scenario = false;            /* the scenario ends the run with a request for NULL */
  bool scenario_handles_states = false; /* and sets the first state itself */
  bool playing = false; /* the pipeline reached PLAYING once */
  bool interrupted = false;
  bool error = false;
};

void
bus_cb (TvxBus *, TvxMessage *message, gpointer data) noexcept
{
  auto &run = *static_cast<Run *> (data);
  switch (TVX_MESSAGE_TYPE (message)) {
  case TVX_MESSAGE_ERROR:
    /* the monitor has reported it; with a scenario, the scenario ends the run */
    run.error = true;
    if (!run.has_scenario)
      g_main_loop_quit (run.loop);
    break;
  case TVX_MESSAGE_EOS:
    if (!run.has_scenario)
      g_main_loop_quit (run.loop);
    break;
  case TVX_MESSAGE_STATE_CHANGED:
    if (TVX_MESSAGE_SRC (message) == TVX_OBJECT (run.pipeline) && !run.playing) {
      TvxState oldstate, newstate, pending;
      tvx_message_parse_state_changed (message, &oldstate, &newstate, &pending);
      if (newstate == TVX_STATE_PLAYING) {
        run.playing = true;
        std::printf ("Pipeline is PLAYING ...\n");
        std::fflush (stdout);
      }
    }
    break;
  case TVX_MESSAGE_REQUEST_STATE: {
    TvxState state = TVX_STATE_VOID_PENDING;
    tvx_message_parse_request_state (message, &state);
    if (state == TVX_STATE_NULL)
      g_main_loop_quit (run.loop);
    else
      tvx_element_set_state (run.pipeline, state);
    break;
  }
  default:
    break;
  }
}

gboolean
sigint_cb (gpointer data) noexcept
{
  auto &run = *static_cast<Run *> (data);
  if (!run.interrupted && run.playing) {
    /* the first interrupt ends the stream, so that the run ends normally;
     * before PLAYING nothing streams yet and the run stops at once */
    run.interrupted = true;
    std::printf ("Interrupt: sending EOS to the pipeline ...\n");
    std::fflush (stdout);
    if (tvx_element_send_event (run.pipeline, tvx_event_new_eos ()))
      return G_SOURCE_CONTINUE;
  }
  std::printf ("Interrupt: stopping the pipeline ...\n");
  std::fflush (stdout);
  g_main_loop_quit (run.loop);
  return G_SOURCE_CONTINUE;
}

/* Whether the monitor drives the pipeline with a scenario, and whether
 * that scenario sets the states itself. */
void
read_scenario (Run &run, TvxValidateMonitor *monitor) noexcept
{
  if (!monitor || !TVX_IS_VALIDATE_BIN_MONITOR (monitor))
    return;
  if (TvxValidateScenario *scenario = tvx_validate_bin_monitor_get_scenario (TVX_VALIDATE_BIN_MONITOR (monitor))) {
    run.has_scenario = true;
    g_object_unref (scenario);
  }
  gboolean handles = FALSE;
  g_object_get (monitor, "handles-states", &handles, nullptr);
  run.scenario_handles_states = handles;
}

/* Runs the pipeline until EOS, an error or a request for the NULL state. */
void
run_pipeline (Run &run) noexcept
{
  TvxBus *bus = tvx_pipeline_get_bus (TVX_PIPELINE (run.pipeline));
  /* a signal watch, which the scenario shares */
  tvx_bus_add_signal_watch (bus);
  gulong watch = g_signal_connect (bus, "message", G_CALLBACK (bus_cb), &run);
  /* CI systems end jobs with SIGTERM: it ends the run as an interrupt does,
   * so the summary still reaches every output */
  guint sigint = g_unix_signal_add (SIGINT, sigint_cb, &run);
  guint sigterm = g_unix_signal_add (SIGTERM, sigint_cb, &run);
  bool start = true;
  if (!run.scenario_handles_states
      && tvx_element_set_state (run.pipeline, TVX_STATE_PLAYING) == TVX_STATE_CHANGE_FAILURE) {
    /* the element that failed posted its error, which the monitor reported */
    std::printf ("ERROR: the pipeline does not want to play.\n");
    std::fflush (stdout);
    start = false;
  }
  if (start)
    g_main_loop_run (run.loop);
  g_source_remove (sigint);
  g_source_remove (sigterm);
  g_signal_handler_disconnect (bus, watch);
  tvx_bus_remove_signal_watch (bus);
  tvx_element_set_state (run.pipeline, TVX_STATE_NULL);
  tvx_object_unref (bus);
}

/* The description a test file gives in "tvx-validate-args": one text, or
 * a list or array of words. (transfer full) */
gchar **
test_file_words (TvxStructure *meta) noexcept
{
  const GValue *args = meta ? tvx_structure_get_value (meta, "tvx-validate-args") : nullptr;
  if (!args)
    return nullptr;
  if (G_VALUE_HOLDS_STRING (args)) {
    gchar **words = g_new0 (gchar *, 2);
    words[0] = g_value_dup_string (args);
    return words;
  }
  bool is_list = G_VALUE_TYPE (args) == TVX_TYPE_LIST;
  if (!is_list && G_VALUE_TYPE (args) != TVX_TYPE_ARRAY)
    return nullptr;
  guint n = is_list ? tvx_value_list_get_size (args) : tvx_value_array_get_size (args);
  gchar **words = g_new0 (gchar *, n + 1);
  for (guint i = 0; i < n; i++) {
    const GValue *word = is_list ? tvx_value_list_get_value (args, i) : tvx_value_array_get_value (args, i);
    words[i] = G_VALUE_HOLDS_STRING (word) ? g_value_dup_string (word) : tvx_value_serialize (word);
  }
  return words;
}

int
finish (GOptionContext *ctx, gchar **words, int status) noexcept
{
  g_strfreev (words);
  if (ctx)
    g_option_context_free (ctx);
  tvx_validate_deinit ();
  tvx_deinit ();
  return status;
}

} // namespace

int
main (int argc, char *argv[])
{
  tvx::tool_set_locale ();
  g_set_prgname ("tvx-validate-1.0");
  gboolean print_issues = FALSE, list_scenarios = FALSE, inspect_action_type = FALSE, use_fakesinks = FALSE;
  gchar *scenario = nullptr, *scenarios_file = nullptr, *media_descriptor = nullptr;
  gchar **words = nullptr;
  GOptionEntry entries[] = {
    { "set-scenario", 0, 0, G_OPTION_ARG_STRING, &scenario,
      "Let you set a scenario, it can be a full path to a scenario file or the name of the scenario (name of the "
      "file without the '.scenario' extension).",
      "NAME|PATH" },
    { "list-scenarios", 'l', 0, G_OPTION_ARG_NONE, &list_scenarios, "List the available scenarios that can be run",
      nullptr },
    { "scenarios-defs-output-file", 0, 0, G_OPTION_ARG_FILENAME, &scenarios_file,
      "The output file to store scenarios details. Implies --list-scenarios", "FILE" },
    { "inspect-action-type", 't', 0, G_OPTION_ARG_NONE, &inspect_action_type,
      "Inspect the action types with which to write scenarios: all of them, or those named after the option "
      "(type names or implementer namespaces; \"all\" prints every type in full)",
      nullptr },
    { "use-fakesinks", 0, 0, G_OPTION_ARG_NONE, &use_fakesinks,
      "Use fakesinks for the sinks of a test file (its videosink and audiosink variables)", nullptr },
    { "print-issue-types", 0, 0, G_OPTION_ARG_NONE, &print_issues, "List every issue type that can be reported",
      nullptr },
    { "media-descriptor", 0, 0, G_OPTION_ARG_FILENAME, &media_descriptor,
      "Check the decoded frames against the media descriptor in FILE (made by tvx-validate-media-check-1.0)",
      "FILE" },
    { G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &words, nullptr, nullptr },
    { nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr },
  };
  GOptionContext *ctx = g_option_context_new ("DESCRIPTION...|TESTFILE.validatetest - run a pipeline and validate it");
  g_option_context_set_summary (ctx,
                                "Builds the pipeline the description gives, checks everything that flows through "
                                "it, runs a scenario on it when one is set, and exits with 0 when no critical issue "
                                "was found, 18 when one was. A .validatetest file gives the description, the "
                                "scenario and the expected issues itself.");
  g_option_context_add_main_entries (ctx, entries, nullptr);
  GError *error = nullptr;
  if (!g_option_context_parse (ctx, &argc, &argv, &error) || !tvx::tool_words_to_utf8 (words, &error)) {
    std::fprintf (stderr, "ERROR: %s\n", error->message);
    g_error_free (error);
    g_strfreev (words);
    g_option_context_free (ctx);
    return 1;
  }
  tvx::CharPtr scenario_owned (scenario), scenarios_file_owned (scenarios_file);
  tvx::CharPtr descriptor_path (media_descriptor);

  if (!tvx_init_check (&argc, &argv, &error)) {
    std::fprintf (stderr, "ERROR: could not initialise: %s\n", error ? error->message : "unknown error");
    if (error)
      g_error_free (error);
    g_strfreev (words);
    g_option_context_free (ctx);
    return 1;
  }

  /* a test file is read before the library gathers its configuration */
  if (words && words[0] && g_str_has_suffix (words[0], ".validatetest")) {
    TvxStructure *meta = tvx_validate_setup_test_file (words[0], use_fakesinks);
    g_strfreev (words);
    words = test_file_words (meta);
  }
  if (scenario)
    g_setenv ("TVX_VALIDATE_SCENARIO", scenario, TRUE);
  tvx_validate_init ();

  if (print_issues) {
    tvx_validate_print_issues ();
    return finish (ctx, words, 0);
  }
  if (list_scenarios || scenarios_file) {
    int n = words ? static_cast<int> (g_strv_length (words)) : 0;
    int status = tvx_validate_list_scenarios (words, n, scenarios_file) ? 1 : 0;
    return finish (ctx, words, status);
  }
  if (inspect_action_type) {
    int n = words ? static_cast<int> (g_strv_length (words)) : 0;
    gboolean found = tvx_validate_print_action_types (const_cast<const gchar **> (words), n);
    if (!found)
      std::fprintf (stderr, "ERROR: no such action type\n");
    return finish (ctx, words, found ? 0 : 1);
  }
  if (!words || !words[0]) {
    tvx::CharPtr help (g_option_context_get_help (ctx, TRUE, nullptr));
    std::fprintf (stderr, "%s", help.get ());
    return finish (ctx, words, 1);
  }
  g_option_context_free (ctx);
  ctx = nullptr;

  /* the runner must exist before the first element does */
  TvxValidateRunner *runner = tvx_validate_runner_new ();
  tvx::RefPtr<TvxValidateMediaDescriptorParser> descriptor;
  if (descriptor_path) {
    descriptor.reset (tvx_validate_media_descriptor_parser_new (runner, descriptor_path.get (), &error));
    if (!descriptor) {
      std::fprintf (stderr, "ERROR: %s\n", error->message);
      g_error_free (error);
      g_strfreev (words);
      g_object_unref (runner);
      tvx_validate_deinit ();
      tvx_deinit ();
      return 1;
    }
  }
  TvxElement *parsed = tvx_parse_launchv (const_cast<const gchar **> (words), &error);
  g_strfreev (words);
  if (!parsed) {
    std::fprintf (stderr, "ERROR: the pipeline could not be built: %s\n", error ? error->message : "unknown error");
    if (error)
      g_error_free (error);
    g_object_unref (runner);
    tvx_validate_deinit ();
    tvx_deinit ();
    return 1;
  }
  auto pipeline = tvx::sink_ref (parsed);
  if (error) {
    /* a description that built with a problem: the problem is told, the run goes on */
    std::fprintf (stderr, "WARNING: %s\n", error->message);
    g_clear_error (&error);
  }

  TvxValidateMonitor *monitor = tvx_validate_monitor_factory_create (TVX_OBJECT (pipeline.get ()), runner, nullptr);
  if (monitor && descriptor)
    tvx_validate_monitor_set_media_descriptor (monitor, TVX_VALIDATE_MEDIA_DESCRIPTOR (descriptor.get ()));

  Run run;
  run.pipeline = pipeline.get ();
  run.loop = g_main_loop_new (nullptr, FALSE);
  read_scenario (run, monitor);
  run_pipeline (run);
  g_main_loop_unref (run.loop);

  int status = tvx_validate_runner_exit (runner, TRUE);

  if (monitor)
    g_object_unref (monitor);
  pipeline.reset ();
  g_object_unref (runner);
  tvx_validate_deinit ();
  tvx_deinit ();
  return status;
}
