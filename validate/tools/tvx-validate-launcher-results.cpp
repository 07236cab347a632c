/* The test-suite runner's results: what a person sees while the suite runs
 * (one live line on a terminal, a line per test elsewhere), the summary at
 * the end, and the files CI systems read: JUnit XML and JSON. */
#include "tvx-validate-launcher.hh"

#include <json-glib/json-glib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace tvx::launcher {

namespace {

// Indexed by the numeric value of a Verdict, so the rows must stay in the order of that enum; a
// swapped row would mislabel results everywhere at once. The id goes into the JUnit and JSON
// files, where other programs read it; the label fills the summary table, and the shout form marks
// single results on the screen.
const struct {
  const char *id, *label, *shout;
} verdict_names[N_VERDICTS] = {
  { "passed", "passed", "passed" },
  { "failed", "failed", "FAILED" },
  { "timed-out", "timed out", "TIMED OUT" },
  { "crashed", "crashed", "CRASHED" },
  { "skipped", "skipped", "skipped" },
  { "flaky", "flaky", "FLAKY" },
};

std::string
clock_text (double seconds) noexcept
{
  // Rounds to the nearest second before splitting, so 59.6 becomes 60 and prints as "1:00", never
  // as "0:60". 3725.4 gives 3725 and, being an hour or more, "1:02:05"; 75 gives "1:15".
  long s = long (seconds + 0.5);
  CharPtr t (s >= 3600 ? g_strdup_printf ("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60)
                       : g_strdup_printf ("%ld:%02ld", s / 60, s % 60));
  return t.get ();
}

/* Text as XML 1.0 may carry it: valid UTF-8, without the control
 * characters XML forbids (a log may hold terminal escapes or binary
 * bytes), then escaped. */
std::string
xml_text (const std::string &text) noexcept
{
  // The explicit length makes NUL bytes count as invalid too, so they become U+FFFD here. Without
  // that the loop below, which ends at the first NUL, would drop the rest of the text.
  CharPtr valid (g_utf8_make_valid (text.c_str (), gssize (text.size ())));
  std::string clean;
  for (const char *p = valid.get (); *p; p = g_utf8_next_char (p)) {
    gunichar c = g_utf8_get_char (p);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF) {
      clean += "\xEF\xBF\xBD"; /* U+FFFD */
      continue;
    }
    clean.append (p, size_t (g_utf8_next_char (p) - p));
  }
  // Escaping comes last, on text that is already valid; it also covers quotes, so the result fits
  // attribute values as well as element content.
  CharPtr escaped (g_markup_escape_text (clean.c_str (), -1));
  return escaped.get ();
}

std::string
seconds_attr (double seconds) noexcept
{
  char buf[G_ASCII_DTOSTR_BUF_SIZE];
  // Writes a dot as the decimal separator in whatever locale the runner has; plain printf could
  // turn 1.5 into "1,500", which XML readers do not take as a number.
  g_ascii_formatd (buf, sizeof buf, "%.3f", seconds);
  return buf;
}

/* The attempt that tells most about a result: the last one, or for a flaky
 * test the failure. */
const Attempt *
deciding_attempt (const Result &r) noexcept
{
  // A result may have no attempts at all, so callers must be ready for null. The pointer returned
  // leads into r.attempts and holds as long as that vector is left unchanged.
  if (r.attempts.empty ())
    return nullptr;
  if (r.verdict == Verdict::FLAKY)
    return &r.attempts.front ();
  return &r.attempts.back ();
}

/* Its validate log, or what it printed when it wrote no report. */
std::string
log_of (const Result &r) noexcept
{
  // What comes back is a file's path, not its text. It is empty when there was no attempt or the
  // attempt has neither file; the summary then leaves out its log line and the JSON gets null.
  const Attempt *a = deciding_attempt (r);
  if (!a)
    return {};
  if (!a->log.empty ())
    return a->log;
  return !a->output.empty () ? a->output : std::string ();
}

std::array<size_t, N_VERDICTS>
count_verdicts (const std::vector<Result> &results) noexcept
{
  // The braces zero the array: verdicts that no result has are reported as well, and must show 0.
  std::array<size_t, N_VERDICTS> counts{};
  for (const Result &r : results)
    counts[size_t (r.verdict)]++;
  return counts;
}

// Limit for one log excerpt in the JUnit file. A failing test can carry two of them, its log and
// its output, so the report grows by about 16 KiB at most per failure before escaping and replaced
// bytes.
constexpr size_t TAIL_BYTES = 8192;

} // namespace

const char *
verdict_id (Verdict verdict) noexcept
{
  return verdict_names[size_t (verdict)].id;
}

const char *
verdict_label (Verdict verdict) noexcept
{
  return verdict_names[size_t (verdict)].label;
}

bool
verdict_is_failure (Verdict verdict) noexcept
{
  // FLAKY and SKIPPED do not count as failures. print_summary lists flaky tests by a check of its
  // own, so a change here also shifts the live failure count but not that part of the list.
  return verdict == Verdict::FAILED || verdict == Verdict::TIMED_OUT || verdict == Verdict::CRASHED;
}

std::string
log_tail (const std::string &path, size_t max_bytes) noexcept
{
  // The "e" in the mode closes the file on exec, so a test process started meanwhile does not
  // inherit it. An empty path or a file that does not open gives an empty text, not an error.
  FILE *f = path.empty () ? nullptr : std::fopen (path.c_str (), "re");
  if (!f)
    return {};
  std::string text;
  if (std::fseek (f, 0, SEEK_END) == 0) {
    long size = std::ftell (f);
    // A file of 20000 bytes with a limit of 8192 is read from offset 11808; one shorter than the
    // limit is read from its start.
    long from = size > long (max_bytes) ? size - long (max_bytes) : 0;
    std::fseek (f, from, SEEK_SET);
    text.resize (size_t (size - from));
    // Cuts the buffer to what was really read, as the file may have become shorter since its size
    // was taken.
    text.resize (std::fread (text.data (), 1, text.size (), f));
    /* start at a whole line */
    if (from > 0) {
      // Drops everything up to and including the first newline: "ab\ncd" becomes "cd". A tail
      // without any newline is one long line and is kept whole.
      size_t nl = text.find ('\n');
      text.erase (0, nl == std::string::npos ? 0 : nl + 1);
    }
  }
  std::fclose (f);
  // The cut can fall inside a multibyte character, and logs may hold any bytes. Each replacement
  // takes three bytes, so max_bytes limits what is read, not the exact length returned.
  CharPtr valid (g_utf8_make_valid (text.c_str (), gssize (text.size ())));
  return valid.get ();
}

// The start is taken from the monotonic clock, in microseconds, so setting the system time during
// a run does not disturb the elapsed and remaining times.
Progress::Progress (size_t total, bool tty) noexcept : total_ (total), tty_ (tty), start_ (g_get_monotonic_time ()) {}

void
Progress::started (const Test &test) noexcept
{
  // Kept for draw(), which names the test started last. finished() does not clear it, so with
  // tests in parallel the name shown may belong to one that has already ended.
  last_started_ = test.name;
  if (tty_)
    draw ();
}

void
Progress::finished (const Result &result) noexcept
{
  // Call once per result: draw() subtracts done_ from total_ without a sign, so a count beyond the
  // total would wrap to a huge remaining time.
  done_++;
  bool failure = verdict_is_failure (result.verdict);
  if (failure)
    failures_++;
  // Pads the counter to the digits of the total so that lines align: with 120 tests the seventh
  // reads "[  7/120]". The nine columns for the verdict fit "TIMED OUT", the longest.
  int width = int (std::to_string (total_).size ());
  std::string line;
  {
    CharPtr head (g_strdup_printf ("[%*zu/%zu] %-9s %s (%.2f s)", width, done_, total_,
                                   verdict_names[size_t (result.verdict)].shout, result.test->name.c_str (),
                                   result.duration));
    line = head.get ();
  }
  if (result.verdict != Verdict::PASSED && !result.reason.empty ())
    line += ": " + result.reason;
  if (tty_) {
    /* on a terminal only what needs a look stays on the screen */
    if (result.verdict != Verdict::PASSED)
      std::printf ("\r\033[K%s\n", line.c_str ());
    draw ();
  } else {
    std::printf ("%s\n", line.c_str ());
  }
  // Output to a pipe or file is buffered in blocks; without the flush, a CI log would show results
  // long after they came.
  std::fflush (stdout);
}

void
Progress::tick () noexcept
{
  if (tty_)
    draw ();
}

void
Progress::draw () noexcept
{
  double elapsed = double (g_get_monotonic_time () - start_) / G_USEC_PER_SEC;
  std::string left = "?";
  // The mean wall time per finished test times the tests left: 3 of 12 done after 30 s gives 30 /
  // 3 * 9 = 90, shown as "1:30". Parallel runs are thereby accounted for. Before the first result
  // there is no mean, hence the "?".
  if (done_ > 0)
    left = clock_text (elapsed / double (done_) * double (total_ - done_));
  // Returns to the first column and erases the old line, so a shorter text leaves no remains. No
  // newline follows, which lets the next draw() or finished() overwrite it.
  std::printf ("\r\033[K[%zu/%zu] %zu failed, %s elapsed, ~%s left  %s", done_, total_, failures_,
               clock_text (elapsed).c_str (), left.c_str (), done_ < total_ ? last_started_.c_str () : "");
  std::fflush (stdout);
}

void
Progress::close () noexcept
{
  if (tty_) {
    // Erases the live line so that what is printed next starts on an empty one.
    std::printf ("\r\033[K");
    std::fflush (stdout);
  }
}

void
print_summary (const std::vector<Result> &results, double elapsed, size_t not_run) noexcept
{
  auto counts = count_verdicts (results);
  std::printf ("\nVerdicts:\n");
  for (int v = 0; v < N_VERDICTS; v++)
    std::printf ("  %-10s %5zu\n", verdict_names[v].label, counts[size_t (v)]);
  // The total counts results only; tests that an interruption kept from running are listed apart
  // and are not part of it.
  std::printf ("  %-10s %5zu in %.1f s\n", "total", results.size (), elapsed);
  if (not_run)
    std::printf ("  %-10s %5zu (interrupted)\n", "not run", not_run);

  bool header = false;
  for (const Result &r : results) {
    if (!verdict_is_failure (r.verdict) && r.verdict != Verdict::FLAKY)
      continue;
    // The heading waits for the first entry, so a run without failed or flaky tests prints none.
    if (!header) {
      std::printf ("\nFailures:\n");
      header = true;
    }
    std::printf ("  %-9s %s\n", verdict_names[size_t (r.verdict)].shout, r.test->name.c_str ());
    if (!r.reason.empty ())
      std::printf ("            %s\n", r.reason.c_str ());
    std::string log = log_of (r);
    if (!log.empty ())
      std::printf ("            log: %s\n", log.c_str ());
  }
  std::fflush (stdout);
}

bool
write_junit_xml (const std::string &path, const std::vector<Result> &results, double elapsed,
                 std::string &error) noexcept
{
  /* one testsuite per suite, in the order their first test came */
  std::vector<std::string> suites;
  for (const Result &r : results)
    if (std::find (suites.begin (), suites.end (), r.test->suite) == suites.end ())
      suites.push_back (r.test->suite);

  auto counts = count_verdicts (results);
  size_t failures = counts[size_t (Verdict::FAILED)];
  // JUnit tells failed checks from tests that broke: 2 failed, 1 timed out and 1 crashed give
  // failures="2" and errors="2". The per-suite counters below follow the same split, so they add
  // up to these totals.
  size_t errors = counts[size_t (Verdict::TIMED_OUT)] + counts[size_t (Verdict::CRASHED)];
  CharPtr now (g_date_time_format_iso8601 (std::unique_ptr<GDateTime, decltype (&g_date_time_unref)> (
                                               g_date_time_new_now_local (), g_date_time_unref)
                                               .get ()));
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites name=\"tvx-validate-launcher\" tests=\"" + std::to_string (results.size ()) + "\" failures=\""
         + std::to_string (failures) + "\" errors=\"" + std::to_string (errors) + "\" skipped=\""
         + std::to_string (counts[size_t (Verdict::SKIPPED)]) + "\" time=\"" + seconds_attr (elapsed) + "\">\n";
  for (const std::string &suite : suites) {
    size_t n = 0, f = 0, e = 0, s = 0;
    double time = 0;
    std::string cases;
    for (const Result &r : results) {
      if (r.test->suite != suite)
        continue;
      n++;
      // A sum of test durations, which can exceed the elapsed time of the whole run when tests ran
      // in parallel.
      time += r.duration;
      cases += "    <testcase name=\"" + xml_text (r.test->name) + "\" classname=\"" + xml_text (suite)
               + "\" time=\"" + seconds_attr (r.duration) + "\"";
      std::string body;
      const Attempt *a = deciding_attempt (r);
      switch (r.verdict) {
      case Verdict::PASSED:
        break;
      case Verdict::SKIPPED:
        s++;
        body += "      <skipped message=\"" + xml_text (r.reason) + "\"/>\n";
        break;
      case Verdict::FLAKY:
        // Flaky tests get no failure element and raise no counter but the number of tests, so CI
        // takes them as passed, with the reason kept as output.
        body += "      <system-out>" + xml_text ("flaky: " + r.reason) + "</system-out>\n";
        break;
      case Verdict::FAILED:
      case Verdict::TIMED_OUT:
      case Verdict::CRASHED: {
        const char *element = r.verdict == Verdict::FAILED ? "failure" : "error";
        (r.verdict == Verdict::FAILED ? f : e)++;
        std::string log = log_of (r);
        std::string tail = log.empty () ? std::string () : log_tail (log, TAIL_BYTES);
        body += std::string ("      <") + element + " message=\"" + xml_text (r.reason) + "\" type=\""
                + verdict_id (r.verdict) + "\">" + xml_text (tail) + "</" + element + ">\n";
        // When there was no validate log, log_of already fell back to the output and its tail
        // stands in the element above; the comparison keeps it from appearing twice.
        if (a && a->output != log && !a->output.empty ())
          body += "      <system-out>" + xml_text (log_tail (a->output, TAIL_BYTES)) + "</system-out>\n";
        break;
      }
      }
      cases += body.empty () ? "/>\n" : ">\n" + body + "    </testcase>\n";
    }
    xml += "  <testsuite name=\"" + xml_text (suite) + "\" tests=\"" + std::to_string (n) + "\" failures=\""
           + std::to_string (f) + "\" errors=\"" + std::to_string (e) + "\" skipped=\"" + std::to_string (s)
           + "\" time=\"" + seconds_attr (time) + "\" timestamp=\"" + xml_text (tvx::to_string (now.get ()))
           + "\">\n" + cases + "  </testsuite>\n";
  }
  xml += "</testsuites>\n";

  GError *e = nullptr;
  // Writes to a temporary file and renames it into place, so a CI job does not pick up a
  // half-written report.
  if (!g_file_set_contents (path.c_str (), xml.c_str (), gssize (xml.size ()), &e)) {
    error = e ? e->message : "could not write " + path;
    g_clear_error (&e);
    return false;
  }
  return true;
}

bool
write_json (const std::string &path, const Options &options, const std::vector<Result> &results, double elapsed,
            std::string &error) noexcept
{
  RefPtr<JsonBuilder> b (json_builder_new ());
  json_builder_begin_object (b.get ());
  json_builder_set_member_name (b.get (), "elapsed");
  json_builder_add_double_value (b.get (), elapsed);
  json_builder_set_member_name (b.get (), "jobs");
  json_builder_add_int_value (b.get (), options.jobs);
  json_builder_set_member_name (b.get (), "shard");
  if (options.shard_count > 0) {
    CharPtr s (g_strdup_printf ("%d/%d", options.shard_index, options.shard_count));
    json_builder_add_string_value (b.get (), s.get ());
  } else {
    json_builder_add_null_value (b.get ());
  }
  json_builder_set_member_name (b.get (), "summary");
  json_builder_begin_object (b.get ());
  auto counts = count_verdicts (results);
  // Writes a member for each verdict even at zero, so readers need not handle absent keys.
  for (int v = 0; v < N_VERDICTS; v++) {
    json_builder_set_member_name (b.get (), verdict_names[v].id);
    json_builder_add_int_value (b.get (), gint64 (counts[size_t (v)]));
  }
  json_builder_set_member_name (b.get (), "total");
  json_builder_add_int_value (b.get (), gint64 (results.size ()));
  json_builder_end_object (b.get ());

  // Turns an empty string into null, so "does not apply" looks the same throughout: a test made
  // from a test file has null for scenario and media.
  auto add_string = [&b] (const char *name, const std::string &value) {
    json_builder_set_member_name (b.get (), name);
    if (value.empty ())
      json_builder_add_null_value (b.get ());
    else
      json_builder_add_string_value (b.get (), value.c_str ());
  };
  json_builder_set_member_name (b.get (), "tests");
  json_builder_begin_array (b.get ());
  for (const Result &r : results) {
    json_builder_begin_object (b.get ());
    add_string ("name", r.test->name);
    add_string ("suite", r.test->suite);
    add_string ("verdict", verdict_id (r.verdict));
    add_string ("reason", r.reason);
    json_builder_set_member_name (b.get (), "started");
    json_builder_add_double_value (b.get (), r.started);
    json_builder_set_member_name (b.get (), "duration");
    json_builder_add_double_value (b.get (), r.duration);
    add_string ("file", r.test->file);
    add_string ("scenario", r.test->scenario);
    add_string ("media", r.test->media);
    add_string ("log", log_of (r));
    json_builder_set_member_name (b.get (), "command");
    json_builder_begin_array (b.get ());
    // Arguments bypass add_string, since an empty argument is a real one and must stay "". A test
    // whose file could not be read has no arguments and gets an empty array.
    for (const std::string &a : r.test->argv)
      json_builder_add_string_value (b.get (), a.c_str ());
    json_builder_end_array (b.get ());
    json_builder_set_member_name (b.get (), "attempts");
    json_builder_begin_array (b.get ());
    for (const Attempt &a : r.attempts) {
      json_builder_begin_object (b.get ());
      add_string ("verdict", verdict_id (a.verdict));
      add_string ("reason", a.reason);
      json_builder_set_member_name (b.get (), "exit-status");
      // Zero is a real exit status and is written as 0; a negative value means there is none and
      // becomes null. For the signal below, zero is the value that means none.
      if (a.exit_status >= 0)
        json_builder_add_int_value (b.get (), a.exit_status);
      else
        json_builder_add_null_value (b.get ());
      json_builder_set_member_name (b.get (), "signal");
      if (a.signal)
        json_builder_add_int_value (b.get (), a.signal);
      else
        json_builder_add_null_value (b.get ());
      json_builder_set_member_name (b.get (), "duration");
      json_builder_add_double_value (b.get (), a.duration);
      add_string ("log", a.log);
      add_string ("output", a.output);
      add_string ("debug-log", a.debug_log);
      json_builder_end_object (b.get ());
    }
    json_builder_end_array (b.get ());
    json_builder_end_object (b.get ());
  }
  json_builder_end_array (b.get ());
  json_builder_end_object (b.get ());

  RefPtr<JsonGenerator> gen (json_generator_new ());
  // This root is a reference of our own. The generator keeps its own copy, so it is released here
  // before the file is written.
  JsonNode *root = json_builder_get_root (b.get ());
  json_generator_set_root (gen.get (), root);
  json_generator_set_pretty (gen.get (), TRUE);
  json_node_unref (root);
  GError *e = nullptr;
  if (!json_generator_to_file (gen.get (), path.c_str (), &e)) {
    error = e ? e->message : "could not write " + path;
    g_clear_error (&e);
    return false;
  }
  return true;
}

} // namespace tvx::launcher
