/* A stand-in for a validation tool, run by the test-suite runner's tests: it
 * passes, fails with a critical report, bails out, crashes, hangs, skips or
 * fails only on its first run, as its words say, writing what a real tool
 * writes where a real tool writes it (reports to TVX_VALIDATE_FILE, the
 * "Bail out!" line to stdout).
 *
 *   pass | fail | bail | crash | skip | hang | hang-hard (ignores SIGTERM)
 *   exit=N | sleep=MS | flaky=STATEFILE (fails when STATEFILE is missing,
 *   after making it) | touch=FILE (writes its pid there) | print=TEXT (with
 *   C escapes) | args (prints its arguments)
 *
 * The words come from the "tvx-validate-args" of the test file given as its
 * first argument, as a real tool reads them, or else from its arguments;
 * options before them are skipped. */
#include <tvx/tvx-value.h>
#include <tvx/validate/tvx-validate-utils-private.hh>

#include <glib.h>
#include <glib/gstdio.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

FILE *
validate_output ()
{
  static FILE *out = nullptr;
  if (!out) {
    const char *path = g_getenv ("TVX_VALIDATE_FILE");
    out = path && *path ? std::fopen (path, "we") : nullptr;
    if (!out)
      out = stdout;
  }
  return out;
}

void
report_critical ()
{
  FILE *out = validate_output ();
  std::fprintf (out, "  critical : The child failed on purpose\n"
                     "             Detected on <child>\n"
                     "             Details : its words asked for it\n"
                     "             Description : a failure made for the runner's tests\n\n");
  std::fprintf (out, "Issues found: 1\n");
  std::fflush (out);
  std::fprintf (stderr, "\n\n**Got criticals. Return value set to 18**:\n  * critical error its words asked for it\n\n");
  std::exit (18);
}

void
pass ()
{
  std::fprintf (validate_output (), "Issues found: 0\n");
  std::exit (0);
}

[[noreturn]] void
hang ()
{
  for (;;)
    pause ();
}

/* The words of a test file's meta: a string, or a list of them. */
std::vector<std::string>
test_file_words (const char *path)
{
  std::vector<std::string> words;
  GFile *file = g_file_new_for_path (path);
  char *errors = nullptr;
  GList *structs = tvx::validate::file_get_structures (file, &errors, nullptr);
  g_object_unref (file);
  if (errors) {
    std::printf ("Bail out! ERROR: %s\n", errors);
    std::exit (238);
  }
  for (GList *l = structs; l; l = l->next) {
    auto *s = static_cast<TvxStructure *> (l->data);
    if (!tvx_structure_has_name (s, "meta"))
      continue;
    const GValue *args = tvx_structure_get_value (s, "tvx-validate-args");
    if (args && G_VALUE_HOLDS_STRING (args))
      words.emplace_back (g_value_get_string (args));
    else if (args && G_VALUE_TYPE (args) == TVX_TYPE_LIST)
      for (guint i = 0; i < tvx_value_list_get_size (args); i++)
        words.emplace_back (g_value_get_string (tvx_value_list_get_value (args, i)));
    break;
  }
  g_list_free_full (structs, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
  return words;
}

} // namespace

int
main (int argc, char *argv[])
{
  int first = 1;
  while (first < argc && g_str_has_prefix (argv[first], "--"))
    first++;
  std::vector<std::string> words;
  if (first < argc && g_str_has_suffix (argv[first], ".validatetest"))
    words = test_file_words (argv[first]);
  else
    words.assign (argv + first, argv + argc);
  for (const std::string &word : words) {
    const char *w = word.c_str ();
    if (strcmp (w, "pass") == 0) {
      pass ();
    } else if (strcmp (w, "fail") == 0) {
      report_critical ();
    } else if (strcmp (w, "bail") == 0) {
      std::printf ("Bail out! ERROR: child.validatetest:3: the child bails out\n\n");
      std::fflush (stdout);
      std::exit (238);
    } else if (strcmp (w, "crash") == 0) {
      std::abort ();
    } else if (strcmp (w, "skip") == 0) {
      std::fprintf (validate_output (), "ok 1 # SKIP the child has nothing to test\n");
      std::exit (0);
    } else if (strcmp (w, "hang") == 0) {
      hang ();
    } else if (strcmp (w, "hang-hard") == 0) {
      signal (SIGTERM, SIG_IGN);
      hang ();
    } else if (g_str_has_prefix (w, "exit=")) {
      std::exit (atoi (w + 5));
    } else if (g_str_has_prefix (w, "sleep=")) {
      g_usleep (gulong (atol (w + 6)) * 1000);
    } else if (g_str_has_prefix (w, "flaky=")) {
      const char *state = w + 6;
      if (g_file_test (state, G_FILE_TEST_EXISTS))
        pass ();
      g_file_set_contents (state, "failed once\n", -1, nullptr);
      report_critical ();
    } else if (g_str_has_prefix (w, "touch=")) {
      char *pid = g_strdup_printf ("%d", int (getpid ()));
      /* written whole under another name first: a reader never sees half of it */
      char *tmp = g_strconcat (w + 6, ".part", nullptr);
      g_file_set_contents (tmp, pid, -1, nullptr);
      g_rename (tmp, w + 6);
      g_free (tmp);
      g_free (pid);
    } else if (g_str_has_prefix (w, "print=")) {
      char *text = g_strcompress (w + 6);
      std::fputs (text, stdout);
      std::fflush (stdout);
      g_free (text);
    } else if (strcmp (w, "args") == 0) {
      for (int a = 0; a < argc; a++)
        std::printf ("arg: %s\n", argv[a]);
      std::fflush (stdout);
    } else {
      std::fprintf (stderr, "unknown word %s\n", w);
      return 2;
    }
  }
  pass ();
}
