/* tvx-launch-1.0: builds a pipeline from a description given on the command
 * line, runs it to EOS or an error and reports what happens on the way. */
#include <tvx/tvx-tool-args.hh>
#include <tvx/tvx.h>
#include <tvx/tvx-debug-utils.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-parse.h>

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// Runs one pipeline from a textual description and turns the way it ends into an exit status. main
// parses the options, builds the pipeline and fills a Launch record, which run and the callbacks
// share. run takes the pipeline to PAUSED, waits in the main loop if the change is asynchronous,
// then goes to PLAYING and waits again. The callbacks end a wait by storing an outcome and
// quitting the loop, in that order of meaning: run_loop returns what they stored. The sources and
// the signal handler must be gone before the record is.
enum class Phase { PREROLL, PLAYING };
enum class Outcome { RUNNING, DONE, EOS, ERROR, INTERRUPTED };

// Passed as user data to each callback, so it has to outlive them; it sits in main's stack frame,
// and run removes its sources before it returns. The pipeline pointer is borrowed from the holder
// in main.
struct Launch {
  TvxElement *pipeline = nullptr;
  GMainLoop *loop = nullptr;
  Phase phase = Phase::PREROLL;
  Outcome outcome = Outcome::RUNNING;
  bool messages = false;
  bool eos_on_shutdown = false;
  bool quiet = false;
  bool interrupted = false;
  bool eos_in_preroll = false; /* reported once PLAYING is set */
  guint message_count = 0;
};

// Declared apart from its definition to carry the attribute that lets the compiler check the
// arguments, from the third on, against the format in the second.
void
say (const Launch &l, const char *format, ...) G_GNUC_PRINTF (2, 3);

void
say (const Launch &l, const char *format, ...)
{
  if (l.quiet)
    return;
  va_list args;
  va_start (args, format);
  std::vprintf (format, args);
  va_end (args);
  std::fflush (stdout);
}

// Returns an owned string in both cases, so the caller's holder can free it without knowing
// whether there was an object.
tvx::CharPtr
path_of (TvxObject *object)
{
  if (!object)
    return tvx::dup_str ("(unknown)");
  return tvx::take_str (tvx_object_get_path_string (object));
}

/* Errors and warnings print even with -q: they explain the exit status. */
void
print_error_or_warning (TvxMessage *message, bool error)
{
  GError *err = nullptr;
  gchar *debug = nullptr;
  if (error)
    tvx_message_parse_error (message, &err, &debug);
  else
    tvx_message_parse_warning (message, &err, &debug);
  tvx::CharPtr path = path_of (TVX_MESSAGE_SRC (message));
  std::printf ("%s: from element %s: %s\n", error ? "ERROR" : "WARNING", path.get (),
               err ? err->message : "(no message)");
  if (debug && *debug)
    std::printf ("Additional debug info:\n%s\n", debug);
  std::fflush (stdout);
  if (err)
    g_error_free (err);
  g_free (debug);
}

void
print_message (Launch &l, TvxMessage *message)
{
  // Counted here and not in bus_cb, so the numbers start at 1 and advance only when -m is given.
  l.message_count++;
  TvxObject *src = TVX_MESSAGE_SRC (message);
  const TvxStructure *s = tvx_message_get_structure (message);
  tvx::CharPtr details = tvx::take_str (s ? tvx_structure_to_string (s) : nullptr);
  say (l, "Got message #%u from %s \"%s\" (%s): %s\n", l.message_count,
       src && TVX_IS_PAD (src) ? "pad" : (src && TVX_IS_ELEMENT (src) ? "element" : "object"),
       src ? tvx::str_or_null (TVX_OBJECT_NAME (src)) : "(NULL)",
       tvx_message_type_get_name (TVX_MESSAGE_TYPE (message)), details ? details.get () : "no message details");
}

// Called from the main loop for each bus message. It keeps the watch installed by returning
// G_SOURCE_CONTINUE, since the same watch serves both the preroll wait and the playing wait.
gboolean
bus_cb (TvxBus *, TvxMessage *message, gpointer data) noexcept
{
  auto &l = *static_cast<Launch *> (data);
  if (l.messages)
    print_message (l, message);
  TvxObject *src = TVX_MESSAGE_SRC (message);
  switch (TVX_MESSAGE_TYPE (message)) {
  case TVX_MESSAGE_ERROR:
    print_error_or_warning (message, true);
    l.outcome = Outcome::ERROR;
    g_main_loop_quit (l.loop);
    break;
  case TVX_MESSAGE_WARNING:
    print_error_or_warning (message, false);
    break;
  case TVX_MESSAGE_EOS:
    // An EOS during preroll must not end the loop, as the pipeline has yet to reach PLAYING. It is
    // only noted: ASYNC_DONE then ends the wait with DONE, run sets PLAYING, finds the flag and
    // finishes with EOS and status 0 without a second wait.
    if (l.phase == Phase::PREROLL) {
      l.eos_in_preroll = true;
    } else {
      say (l, "Got EOS from element \"%s\".\n", tvx::str_or_null (src ? TVX_OBJECT_NAME (src) : nullptr));
      l.outcome = Outcome::EOS;
      g_main_loop_quit (l.loop);
    }
    break;
  case TVX_MESSAGE_ASYNC_DONE:
    // Only the pipeline's own message counts, because one from an element inside it does not mean
    // that the whole is prerolled. After preroll it is ignored, or it would end playback.
    if (l.phase == Phase::PREROLL && src == TVX_OBJECT (l.pipeline)) {
      say (l, "Pipeline is PREROLLED ...\n");
      l.outcome = Outcome::DONE;
      g_main_loop_quit (l.loop);
    }
    break;
  case TVX_MESSAGE_NEW_CLOCK: {
    TvxClock *clock = nullptr;
    tvx_message_parse_new_clock (message, &clock);
    say (l, "New clock: %s\n", clock ? tvx::str_or_null (TVX_OBJECT_NAME (clock)) : "NULL");
    break;
  }
  case TVX_MESSAGE_STATE_CHANGED:
    if (src == TVX_OBJECT (l.pipeline)) {
      TvxState oldstate, newstate, pending;
      tvx_message_parse_state_changed (message, &oldstate, &newstate, &pending);
      /* a dump of each state the pipeline reaches, when dumps are wanted */
      tvx::CharPtr name = tvx::take_str (g_strdup_printf ("tvx-launch.%s_%s", tvx_element_state_get_name (oldstate),
                                                          tvx_element_state_get_name (newstate)));
      tvx_debug_bin_to_dot_file_with_ts (TVX_BIN (l.pipeline), TVX_DEBUG_GRAPH_SHOW_ALL, name.get ());
    }
    break;
  default:
    break;
  }
  return G_SOURCE_CONTINUE;
}

// Runs from the main loop, not in signal context, so it may print and call the library. With -e, a
// first interrupt while PLAYING sends EOS and lets the loop go on; if the EOS arrives, the status
// is 0. A second interrupt, one during preroll, or one without -e stops with status 2.
gboolean
sigint_cb (gpointer data) noexcept
{
  auto &l = *static_cast<Launch *> (data);
  if (l.eos_on_shutdown && l.phase == Phase::PLAYING && !l.interrupted) {
    /* a second interrupt stops at once */
    l.interrupted = true;
    say (l, "EOS on shutdown enabled -- Forcing EOS on the pipeline\n");
    if (tvx_element_send_event (l.pipeline, tvx_event_new_eos ()))
      return G_SOURCE_CONTINUE;
    /* nothing will ever bring the EOS back: stop now */
    say (l, "No element took the EOS event.\n");
  }
  say (l, "handling interrupt.\nInterrupt: Stopping pipeline ...\n");
  l.outcome = Outcome::INTERRUPTED;
  g_main_loop_quit (l.loop);
  return G_SOURCE_CONTINUE;
}

void
deep_notify_cb (TvxObject *, TvxObject *orig, GParamSpec *pspec, gpointer data) noexcept
{
  auto &l = *static_cast<Launch *> (data);
  if (!(pspec->flags & G_PARAM_READABLE))
    return;
  tvx::Value value (pspec->value_type);
  g_object_get_property (G_OBJECT (orig), pspec->name, &value);
  tvx::CharPtr text;
  if (pspec->value_type == TVX_TYPE_CAPS) {
    auto *caps = static_cast<TvxCaps *> (g_value_get_boxed (&value));
    // The literal is duplicated because the holder frees whatever it is given.
    text = tvx::take_str (caps ? tvx_caps_to_string (caps) : g_strdup ("NULL"));
  } else {
    text = tvx::take_str (tvx_value_serialize (&value));
  }
  tvx::CharPtr path = path_of (orig);
  say (l, "%s: %s = %s\n", path.get (), pspec->name, text ? text.get () : "(unprintable)");
}

/* Runs the main loop until the bus callback ends the phase. */
Outcome
run_loop (Launch &l)
{
  // Reset first, so that the DONE left by preroll cannot be taken for the result of the second
  // wait.
  l.outcome = Outcome::RUNNING;
  g_main_loop_run (l.loop);
  return l.outcome;
}

// Returns 0 after EOS, 1 after an error and 2 after an interrupt. Whatever the outcome, it goes
// through the same clean-up at the end, with the pipeline set to NULL.
int
run (Launch &l)
{
  TvxBus *bus = tvx_pipeline_get_bus (TVX_PIPELINE (l.pipeline));
  guint watch = tvx_bus_add_watch (bus, bus_cb, &l);
  /* SIGTERM, as CI systems end jobs, is an interrupt too */
  guint sigint = g_unix_signal_add (SIGINT, sigint_cb, &l);
  guint sigterm = g_unix_signal_add (SIGTERM, sigint_cb, &l);
  int status = 0;

  say (l, "Setting pipeline to PAUSED ...\n");
  TvxStateChangeReturn ret = tvx_element_set_state (l.pipeline, TVX_STATE_PAUSED);
  // DONE is the starting value so that a live pipeline, or one that prerolled at once, goes
  // straight on to PLAYING without running the loop.
  Outcome outcome = Outcome::DONE;
  switch (ret) {
  case TVX_STATE_CHANGE_FAILURE:
    // The loop has not run, so bus_cb has not seen these messages; they are taken off the bus by
    // hand.
    std::printf ("ERROR: Pipeline doesn't want to pause.\n");
    /* the element that failed usually said why */
    while (TvxMessage *m = tvx_bus_pop_filtered (bus, TVX_MESSAGE_ERROR)) {
      print_error_or_warning (m, true);
      tvx_message_unref (m);
    }
    outcome = Outcome::ERROR;
    break;
  case TVX_STATE_CHANGE_NO_PREROLL:
    say (l, "Pipeline is live and does not need PREROLL ...\n");
    break;
  case TVX_STATE_CHANGE_ASYNC:
    say (l, "Pipeline is PREROLLING ...\n");
    outcome = run_loop (l);
    break;
  default:
    say (l, "Pipeline is PREROLLED ...\n");
    break;
  }

  if (outcome == Outcome::DONE) {
    // Set before the state change, so that an EOS handled in the next wait ends it and -e takes
    // effect.
    l.phase = Phase::PLAYING;
    say (l, "Setting pipeline to PLAYING ...\n");
    TvxClockTime start = tvx_util_get_timestamp ();
    if (tvx_element_set_state (l.pipeline, TVX_STATE_PLAYING) == TVX_STATE_CHANGE_FAILURE) {
      std::printf ("ERROR: pipeline doesn't want to play.\n");
      while (TvxMessage *m = tvx_bus_pop_filtered (bus, TVX_MESSAGE_ERROR)) {
        print_error_or_warning (m, true);
        tvx_message_unref (m);
      }
      outcome = Outcome::ERROR;
    } else if (l.eos_in_preroll) {
      // The early EOS message is gone by now and its source was not kept, so the pipeline's own
      // name is printed.
      say (l, "Got EOS from element \"%s\".\n", tvx::str_or_null (TVX_OBJECT_NAME (l.pipeline)));
      outcome = Outcome::EOS;
    } else {
      outcome = run_loop (l);
    }
    TvxClockTime elapsed = tvx_util_get_timestamp () - start;
    say (l, "Execution ended after %" TVX_TIME_FORMAT "\n", TVX_TIME_ARGS (elapsed));
  }
  if (outcome == Outcome::ERROR)
    status = 1;
  else if (outcome == Outcome::INTERRUPTED)
    status = 2;

  // Removed while the record and its loop still exist, since the callbacks use both. main releases
  // the loop right after this function returns.
  g_source_remove (sigint);
  g_source_remove (sigterm);
  g_source_remove (watch);
  say (l, "Setting pipeline to NULL ...\n");
  tvx_element_set_state (l.pipeline, TVX_STATE_NULL);
  tvx_object_unref (bus);
  return status;
}

} // namespace

int
main (int argc, char *argv[])
{
  tvx::tool_set_locale ();
  gboolean verbose = FALSE, messages = FALSE, eos_on_shutdown = FALSE, quiet = FALSE, version = FALSE;
  gchar **words = nullptr;
  GOptionEntry entries[] = {
    { "verbose", 'v', 0, G_OPTION_ARG_NONE, &verbose, "Print property changes", nullptr },
    { "messages", 'm', 0, G_OPTION_ARG_NONE, &messages, "Print every bus message", nullptr },
    { "eos-on-shutdown", 'e', 0, G_OPTION_ARG_NONE, &eos_on_shutdown,
      "Send EOS on interrupt and wait for it before stopping", nullptr },
    { "quiet", 'q', 0, G_OPTION_ARG_NONE, &quiet, "Print only errors", nullptr },
    { "version", 0, 0, G_OPTION_ARG_NONE, &version, "Print the version", nullptr },
    { G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &words, nullptr, "DESCRIPTION..." },
    { nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr },
  };
  GOptionContext *ctx = g_option_context_new ("DESCRIPTION... - run a pipeline");
  g_option_context_add_main_entries (ctx, entries, nullptr);
  GError *error = nullptr;
  if (!g_option_context_parse (ctx, &argc, &argv, &error) || !tvx::tool_words_to_utf8 (words, &error)) {
    std::fprintf (stderr, "ERROR: %s\n", error->message);
    g_error_free (error);
    g_strfreev (words);
    g_option_context_free (ctx);
    return 1;
  }
  g_option_context_free (ctx);

  if (!tvx_init_check (&argc, &argv, &error)) {
    std::fprintf (stderr, "ERROR: could not initialise: %s\n", error ? error->message : "unknown error");
    if (error)
      g_error_free (error);
    g_strfreev (words);
    return 1;
  }
  if (version) {
    tvx::CharPtr v = tvx::take_str (tvx_version_string ());
    std::printf ("tvx-launch-1.0 version %s\n", v.get ());
    g_strfreev (words);
    tvx_deinit ();
    return 0;
  }
  if (!words || !words[0]) {
    std::fprintf (stderr, "Usage: tvx-launch-1.0 [-v] [-m] [-e] [-q] DESCRIPTION...\n");
    g_strfreev (words);
    tvx_deinit ();
    return 1;
  }

  TvxElement *pipeline = tvx_parse_launchv (const_cast<const gchar **> (words), &error);
  g_strfreev (words);
  if (!pipeline) {
    std::printf ("ERROR: pipeline could not be constructed: %s.\n", error ? error->message : "unknown error");
    if (error)
      g_error_free (error);
    tvx_deinit ();
    return 1;
  }
  auto owned = tvx::sink_ref (pipeline);

  Launch l;
  l.pipeline = pipeline;
  l.messages = messages;
  l.eos_on_shutdown = eos_on_shutdown;
  l.quiet = quiet;
  l.loop = g_main_loop_new (nullptr, FALSE);
  gulong notify = 0;
  // Connected only once the pipeline is built, so property changes made while parsing the
  // description are not printed.
  if (verbose)
    notify = g_signal_connect (pipeline, "deep-notify", G_CALLBACK (deep_notify_cb), &l);

  int status = run (l);

  if (notify)
    g_signal_handler_disconnect (pipeline, notify);
  g_main_loop_unref (l.loop);
  say (l, "Freeing pipeline ...\n");
  // Dropped by hand because the holder would otherwise release the pipeline at the end of main,
  // after the library has been shut down.
  owned.reset ();
  /* tracers finish their work here */
  tvx_deinit ();
  return status;
}
