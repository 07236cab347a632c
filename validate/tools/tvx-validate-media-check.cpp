/* tvx-validate-media-check-1.0: describes the media behind a URI (its
 * streams, caps, tags and, with --full, every frame and segment) as a media
 * descriptor, writes it, and compares it with an expected descriptor, each
 * difference a report; the process exits with the runner's verdict. With
 * --media-info it makes the media's summary instead (size, duration, caps
 * and three playback trials), kept in a key file and compared the same
 * way. */
#include <tvx/tvx-tool-args.hh>
#include <tvx/tvx.h>
#include <tvx/tvx-glue.hh>
#include <tvx/validate/media-descriptor-parser.h>
#include <tvx/validate/media-descriptor-writer.h>
#include <tvx/validate/tvx-validate-media-info.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/validate.h>

#include <cstdio>

namespace {

// main fills one Options from the command line, turns the single argument into a URI and passes it
// to describe or, with --media-info, to summarize. describe leaves the differences it finds as
// reports on the runner, so its 0 means only that the work was done, and main then asks the runner
// for the exit status. summarize reaches its own verdict, which main returns unchanged. Options
// owns the strings that option parsing stores in it and releases them when main returns.
struct Options {
  gchar *output_file = nullptr;
  gchar *expected_results = nullptr;
  gboolean full = FALSE;
  gboolean no_parser = FALSE;
  gboolean media_info = FALSE;
  gboolean discover_only = FALSE;
  gchar **uris = nullptr;
  ~Options ()
  {
    g_free (output_file);
    g_free (expected_results);
    g_strfreev (uris);
  }
};

// Both strings are passed whatever the format uses: printf ignores a surplus argument, and a
// format ending in "%s%s" prints the empty default for b. The constant 1 lets a caller leave with
// "return fail (...)".
int
fail (const char *format, const char *a, const char *b = "")
{
  std::fprintf (stderr, format, a, b);
  std::fputc ('\n', stderr);
  return 1;
}

int
describe (const Options &opts, const char *uri, TvxValidateRunner *runner)
{
  /* the expected descriptor is read first: a bad one ends the run before
   * the long work */
  tvx::RefPtr<TvxValidateMediaDescriptorParser> expected;
  GError *error = nullptr;
  if (opts.expected_results) {
    expected.reset (tvx_validate_media_descriptor_parser_new (runner, opts.expected_results, &error));
    if (!expected) {
      // The error is owned here rather than freed by hand because its message is still read by
      // fail; it is released after the return value has been computed.
      tvx::ErrorPtr owned (error);
      return fail ("ERROR: %s%s", error ? error->message : opts.expected_results);
    }
  }
  // The flags are gathered in a guint since C++ has no implicit conversion from an integer back to
  // the enum; the cast comes at the call.
  guint flags = TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_NONE;
  if (opts.full)
    flags |= TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_FULL;
  if (opts.no_parser)
    flags |= TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_NO_PARSER;
  tvx::RefPtr<TvxValidateMediaDescriptorWriter> writer (tvx_validate_media_descriptor_writer_new_discover (
      runner, uri, TvxValidateMediaDescriptorWriterFlags (flags), &error));
  if (!writer) {
    tvx::ErrorPtr owned (error);
    return fail ("ERROR: could not describe %s: %s", uri, error ? error->message : "the media cannot be discovered");
  }
  // Writing comes before comparing, so the description is on disk even when differences are found.
  if (opts.output_file && !tvx_validate_media_descriptor_writer_write (writer.get (), opts.output_file))
    return fail ("ERROR: could not write %s%s", opts.output_file);
  // Nothing is returned from here on purpose of the verdict: the differences become reports on the
  // runner, which main turns into the exit status.
  if (expected)
    tvx_validate_media_descriptors_compare (TVX_VALIDATE_MEDIA_DESCRIPTOR (expected.get ()),
                                            TVX_VALIDATE_MEDIA_DESCRIPTOR (writer.get ()));
  // The XML goes to stdout only when neither a file nor a comparison was asked for.
  if (!opts.output_file && !expected) {
    tvx::CharPtr xml (tvx_validate_media_descriptor_writer_serialize (writer.get ()));
    std::printf ("%s\n", xml.get ());
  }
  return 0;
}

/* The media info mode: 18 when the media regressed against the expected
 * summary or, without one, when a check failed. */
int
summarize (const Options &opts, const char *uri)
{
  tvx::GPtr<TvxValidateMediaInfo> expected;
  GError *error = nullptr;
  if (opts.expected_results) {
    TvxValidateMediaInfo *loaded = tvx_validate_media_info_load (opts.expected_results, &error);
    // Failure is judged by the error, not by the returned pointer, and whatever was returned is
    // freed before leaving.
    if (error) {
      tvx::ErrorPtr owned (error);
      tvx_validate_media_info_free (loaded);
      return fail ("ERROR: %s: %s", opts.expected_results, error->message);
    }
    expected.reset (loaded);
  }
  TvxValidateMediaInfo info;
  tvx_validate_media_info_init (&info);
  info.discover_only = opts.discover_only;
  gboolean passed = tvx_validate_media_info_inspect_uri (&info, uri, opts.discover_only, &error);
  // Only the boolean result of the inspection counts. The error has to be cleared because the save
  // below is given the same variable, and GLib wants it to be null on entry.
  g_clear_error (&error);
  int status = passed ? 0 : 18;
  // The last step that applies sets the status. A failed save gives 1 and skips the comparison.
  // After a good save, or without one, an expected summary replaces the inspection's result: a
  // failed trial set 18, but a match with the expected summary turns it into 0. With no expected
  // summary the 18 stays.
  if (opts.output_file && !tvx_validate_media_info_save (&info, opts.output_file, &error)) {
    tvx::ErrorPtr owned (error);
    status = fail ("ERROR: could not write %s: %s", opts.output_file, error->message);
  } else if (expected) {
    status = tvx_validate_media_info_compare (expected.get (), &info) ? 0 : 18;
  } else if (!opts.output_file) {
    tvx::CharPtr text (tvx_validate_media_info_to_string (&info, nullptr));
    std::printf ("%s", text.get ());
  }
  // info lives on the stack, so only its contents are released; the contents of expected go the
  // same way before its pointer lets go of the struct itself.
  tvx_validate_media_info_clear (&info);
  if (expected)
    tvx_validate_media_info_clear (expected.get ());
  return status;
}

} // namespace

int
main (int argc, char *argv[])
{
  tvx::tool_set_locale ();
  g_set_prgname ("tvx-validate-media-check-1.0");
  Options opts;
  // The entries hold addresses of the members of opts, so opts must stay in place until parsing is
  // done.
  GOptionEntry entries[] = {
    { "output-file", 'o', 0, G_OPTION_ARG_FILENAME, &opts.output_file,
      "Write the description of the media to FILE (without this and --expected-results it is printed)", "FILE" },
    { "expected-results", 'e', 0, G_OPTION_ARG_FILENAME, &opts.expected_results,
      "Compare the media with the description in FILE; every difference is a report", "FILE" },
    { "full", 'f', 0, G_OPTION_ARG_NONE, &opts.full,
      "Decode the media and describe every frame and segment of every stream", nullptr },
    { "no-parser", 'n', 0, G_OPTION_ARG_NONE, &opts.no_parser,
      "With --full, describe the frames as the demuxer gives them, without parsers", nullptr },
    { "media-info", 'm', 0, G_OPTION_ARG_NONE, &opts.media_info,
      "Summarize the media instead (size, duration, caps, forward and reverse playback, track switching) as a key "
      "file; --output-file and --expected-results then name key files",
      nullptr },
    { "discover-only", 'd', 0, G_OPTION_ARG_NONE, &opts.discover_only,
      "With --media-info, leave the playback trials out", nullptr },
    { G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &opts.uris, nullptr, nullptr },
    { nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr },
  };
  GOptionContext *ctx = g_option_context_new ("URI - describe a media file and check it against a description");
  g_option_context_set_summary (ctx, "Describes the streams, caps, tags and, with --full, the frames of the media at "
                                     "URI. Exits with 0 when the media matches the expected description, 18 when a "
                                     "critical difference was found, 1 when the work could not be done.");
  g_option_context_add_main_entries (ctx, entries, nullptr);
  GError *error = nullptr;
  // The words are converted only after a successful parse. Either step may set the error, and both
  // share this exit.
  if (!g_option_context_parse (ctx, &argc, &argv, &error) || !tvx::tool_words_to_utf8 (opts.uris, &error)) {
    std::fprintf (stderr, "ERROR: %s\n", error->message);
    g_error_free (error);
    g_option_context_free (ctx);
    return 1;
  }
  // Exactly one URI is accepted. The tests run in this order because the array is null when no
  // word was given, and its second slot may be read only once the first is known to be filled.
  if (!opts.uris || !opts.uris[0] || opts.uris[1]) {
    tvx::CharPtr help (g_option_context_get_help (ctx, TRUE, nullptr));
    std::fprintf (stderr, "%s", help.get ());
    g_option_context_free (ctx);
    return 1;
  }
  g_option_context_free (ctx);
  if (!tvx_init_check (&argc, &argv, &error)) {
    std::fprintf (stderr, "ERROR: could not initialise: %s\n", error ? error->message : "unknown error");
    g_clear_error (&error);
    return 1;
  }
  tvx_validate_init ();

  /* a path is taken for the file it names */
  tvx::CharPtr uri (tvx_uri_is_valid (opts.uris[0]) ? g_strdup (opts.uris[0])
                                                     : tvx_filename_to_uri (opts.uris[0], nullptr));
  /* the runner must exist before the first element does */
  TvxValidateRunner *runner = tvx_validate_runner_new ();
  // When no URI could be made from the path, the raw argument is passed on, so that the chosen
  // mode meets the problem and reports it.
  const char *target = uri ? uri.get () : opts.uris[0];
  int status = opts.media_info ? summarize (opts, target) : describe (opts, target, runner);
  // The runner is asked only after a describe that did its work; a 1 from describe must not be
  // overwritten by a verdict on reports that are incomplete.
  if (status == 0 && !opts.media_info)
    status = tvx_validate_runner_exit (runner, TRUE);
  // The runner is released before the libraries it belongs to are shut down.
  g_object_unref (runner);
  tvx_validate_deinit ();
  tvx_deinit ();
  return status;
}
