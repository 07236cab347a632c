/* Flow recording as a user meets it: tvx-validate-1.0 with a "validateflow"
 * configuration writes the expected log of real pipelines on a first run and
 * compares on the next, byte for byte; a changed log fails the run with the
 * diff; a pattern that matched nothing, a missing expectation and two pads
 * sharing a log are reported. Runs that need to drive the pipeline (seeks,
 * checkpoints, an application source, stopping while streaming) run in a
 * child process of this program. */
#include <gtest/gtest.h>
#include <tvx/tvx-glue.hh>

#include "support/tvx-tool-run.hh"
#include "validate/validate-test-child.hh"

#include <tvx/validate/flow/tvxvalidateflow.hh>
#include <tvx/validate/tvx-validate-monitor-factory.h>
#include <tvx/validate/tvx-validate-override-registry.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/validate.h>

#include <tvx/app/tvx-app-src.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/video/tvx-video-meta.h>

#include <glib/gstdio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

// A process reports its exit status as one byte, so -18 arrives as 256 - 18 = 238. That keeps a
// refused configuration apart from the plain 18 of a run that played and found errors.
constexpr int BAIL_OUT = 256 - 18; /* the status of an input error, -18 */

/* A file's content, or a note naming it when it cannot be read: two missing
 * files never compare equal. */
std::string
file_text (const std::string &path)
{
  // The note holds the path, so a missing expected log and a missing actual log give two different
  // texts and an equality check on them fails instead of passing on nothing.
  return g_file_test (path.c_str (), G_FILE_TEST_IS_REGULAR) ? read_file (path) : "<no file " + path + ">";
}

void
write_file (const std::string &path, const std::string &text)
{
  // ASSERT_TRUE leaves this function alone: the failure is recorded, but the calling test goes on.
  // The explicit length writes the text as it is, and existing content is replaced, which the
  // tests rely on to edit an expected log.
  ASSERT_TRUE (g_file_set_contents (path.c_str (), text.data (), gssize (text.size ()), nullptr));
}

bool
contains (const std::string &text, const std::string &part)
{
  return text.find (part) != std::string::npos;
}

// Counts the places where part starts in text. The search resumes one character after each hit, so
// overlapping hits count too: "aa" is found twice in "aaa".
size_t
count_of (const std::string &text, const std::string &part)
{
  size_t n = 0;
  for (size_t pos = text.find (part); pos != std::string::npos; pos = text.find (part, pos + 1))
    n++;
  return n;
}

/* A directory of its own per test, removed afterwards. */
class TempDir {
public:
  // GLib puts the directory under the system's temporary directory and replaces the X's with a
  // unique suffix, so tests running at the same time don't share logs.
  TempDir () { dir_ = tvx::to_string (tvx::CharPtr (g_dir_make_tmp ("flow-XXXXXX", nullptr)).get ()); }
  ~TempDir ()
  {
    // The arguments go to rm directly, without a shell, so the path needs no quoting. The outcome
    // is ignored: a directory that stays behind doesn't fail a test.
    const char *argv[] = { "rm", "-rf", dir_.c_str (), nullptr };
    g_spawn_sync (nullptr, const_cast<char **> (argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr);
  }
  const std::string &path () const { return dir_; }
  std::string operator/ (const std::string &name) const { return dir_ + "/" + name; }

private:
  std::string dir_;
};

/* Runs a tool of the build tree in dir with the configuration file config
 * (none when empty) and no other validation setting. */
ToolRun
run_in (const std::string &tool, const std::string &dir, const std::string &config,
          const std::vector<std::string> &args, const std::vector<std::pair<const char *, std::string>> &env = {})
{
  // The first element is the program itself, as argv[0]; the caller's arguments follow.
  std::vector<std::string> argv{ tool };
  argv.insert (argv.end (), args.begin (), args.end ());
  gchar **envp = tool_environ ({ "TVX_PLUGIN_PATH", "TVX_VALIDATE_OVERRIDE" });
  // g_environ_setenv takes the array over and returns the one to use from then on, so each call
  // must assign its result back to envp.
  if (!config.empty ())
    envp = g_environ_setenv (envp, "TVX_VALIDATE_CONFIG", config.c_str (), TRUE);
  // These come last and overwrite, so a caller's value wins over one already in the environment,
  // such as the plugin path in the tracer test.
  for (const auto &[key, value] : env)
    envp = g_environ_setenv (envp, key, value.c_str (), TRUE);
  // Takes ownership only once the array has its final form; the calls above may each have replaced
  // it. It stays alive until the tool has ended.
  tvx::StrvPtr owned_env (envp);
  ToolRun r = ::run_tool (argv, envp, dir.c_str ());
  // Checked for each run made through here, including those meant to fail: a run may end with an
  // error status, but not with a GLib warning or critical on its standard error.
  EXPECT_FALSE (contains (r.err, "-CRITICAL **") || contains (r.err, "-WARNING **")) << r.err;
  return r;
}

class FlowRuns : public testing::Test {
protected:
  // Skipping in SetUp keeps the test body from running at all, so a build without the tool gives
  // skipped tests and not failed ones.
  void SetUp () override
  {
    validate_ = tool_build_dir () + "/validate/tools/tvx-validate-1.0";
    if (!g_file_test (validate_.c_str (), G_FILE_TEST_IS_EXECUTABLE))
      GTEST_SKIP () << validate_ << " is not built";
  }

  /* tvx-validate-1.0 on description in the test's directory, with the
   * configuration text written to a file there */
  ToolRun validate (const std::string &config_text, const std::string &description)
  {
    // The same file is written again on each call, so a test can run the tool several times in one
    // directory. An empty text still gives a file and still sets TVX_VALIDATE_CONFIG, unlike an
    // empty path given to run_in.
    std::string config = dir_ / "flow.config";
    write_file (config, config_text);
    // The tool runs inside the test's directory, which is why the messages name logs as
    // "./log-..." and why file names in a pipeline, such as data.raw, can be relative.
    return run_in (validate_, dir_.path (), config, split (description));
  }

  // Cuts a pipeline description into the arguments a shell would pass, but knows no quotes: a word
  // of a description cannot hold a space. Empty pieces from doubled spaces are dropped.
  static std::vector<std::string> split (const std::string &description)
  {
    tvx::StrvPtr words (g_strsplit (description.c_str (), " ", -1));
    std::vector<std::string> args;
    for (char **w = words.get (); *w; w++)
      if (**w)
        args.emplace_back (*w);
    return args;
  }

  std::string validate_;
  // googletest builds a new fixture object for each test and each table row, so every one starts
  // in an empty directory and its first run finds no expected log.
  TempDir dir_;
};

/* ---- a first run writes the expectations, the next compares ---- */

struct RecordCase {
  // Becomes the last part of the test's name, so it must be unique in the table and use only
  // letters, digits and underscores.
  const char *name;
  const char *prepare;     /* a pipeline run first, without recording, or nullptr */
  const char *pipeline;
  const char *config;      /* the "validateflow" structure(s) */
  const char *pad;         /* the pad pattern, as the skip line names it */
  // Must end in "expected": the test replaces that ending to get the name of the actual log.
  const char *file;        /* the expected log's name */
  // Each entry is compared as a full line, without its line break; an entry that is only the start
  // of a line doesn't match.
  std::vector<const char *> lines; /* lines the expected log holds */
  const char *whole;       /* the whole expected log, when it is fixed, or nullptr */
};

class Recording : public FlowRuns, public testing::WithParamInterface<RecordCase> {};

// Runs the same pipeline twice in one directory. The first run finds no expected log and writes
// it; the second finds it and compares. The files are then compared here as well, so the test
// doesn't depend on the tool's own verdict.
TEST_P (Recording, FirstRunWritesExpectationsNextRunMatchesThem)
{
  const RecordCase &c = GetParam ();
  // Some pipelines read a file that must exist first. It is made with an empty configuration, so
  // this run leaves no log behind that the first recorded run could mistake for its expectations.
  if (c.prepare) {
    ToolRun prepared = validate ("", c.prepare);
    ASSERT_EQ (prepared.status, 0) << prepared.out << prepared.err;
  }

  ToolRun first = validate (c.config, c.pipeline);
  EXPECT_EQ (first.status, 0) << first.out << first.err;
  EXPECT_TRUE (contains (first.out, std::string ("**-> Writing expectations file: './") + c.file + "'**"))
      << first.out;
  EXPECT_TRUE (contains (first.out, std::string ("ok 1 # SKIP wrote expectation files for ") + c.pad + "."))
      << first.out;
  const std::string expected = file_text (dir_ / c.file);
  // A line counts when it has a line break on both sides. The very first line has none before it,
  // so the second half of the condition accepts a match at position 0 (rfind with position 0 tests
  // for a prefix).
  for (const char *line : c.lines)
    EXPECT_TRUE (contains (expected, std::string ("\n") + line + "\n") || expected.rfind (std::string (line) + "\n", 0) == 0)
        << "no line \"" << line << "\" in\n" << expected;
  if (c.whole) {
    EXPECT_EQ (expected, c.whole);
  }

  // Nothing changed but the expected log now being there, and that alone switches the tool from
  // writing to checking.
  ToolRun second = validate (c.config, c.pipeline);
  EXPECT_EQ (second.status, 0) << second.out << second.err;
  EXPECT_TRUE (contains (second.out, std::string ("**-> Checking expectations file: './") + c.file + "'**"))
      << second.out;
  EXPECT_TRUE (contains (second.out, "OK\n")) << second.out;
  // A skip line here would mean that the expectations were written again and nothing was compared.
  EXPECT_FALSE (contains (second.out, "# SKIP")) << second.out;
  // Replaces the last eight characters, so "log-sink-sink-expected" becomes
  // "log-sink-sink-actual".
  std::string actual_name = std::string (c.file);
  actual_name.replace (actual_name.size () - strlen ("expected"), strlen ("expected"), "actual");
  // The actual log must equal the text read after the first run. Checking the expected file
  // against that same text shows that the second run left it alone.
  EXPECT_EQ (file_text (dir_ / actual_name), expected);
  EXPECT_EQ (file_text (dir_ / c.file), expected) << "the expectations were rewritten";
}

// Fixed caps and a fixed number of buffers make the log the same on each run. At the source's 30
// frames a second, three buffers last 0.1 s, the duration the segment line below holds.
const char *const VIDEO = "videotestsrc num-buffers=3 ! video/x-raw,format=GRAY8,width=2,height=2 ! fakesink name=sink";
// Two short buffers without a caps filter: the format is left to negotiation, so the audio rows
// don't check a caps line.
const char *const AUDIO = "audiotestsrc num-buffers=2 samplesperbuffer=16 ! fakesink name=sink";

// Rows cover the checksum kinds, event and field filters, and pads of different elements. A log's
// name is the pad pattern with ":" turned into "-": enc:src gives log-enc-src-expected. In the toy
// codec row, 0.033333333 is the second frame at 30 frames a second. In the file row, 64-byte
// blocks cut the data into one 8x8 GRAY8 frame each; the BYTES segment prints its unset stop as
// the number 2^64 - 1, where a TIME segment prints "none".
INSTANTIATE_TEST_SUITE_P (
    Pipelines, Recording,
    testing::Values (
        RecordCase{ "video_sha1",
                    nullptr,
                    VIDEO,
                    "validateflow, pad=sink:sink, buffers-checksum=true",
                    "sink:sink",
                    "log-sink-sink-expected",
                    { "event stream-start: stream-start, flags=(TvxStreamFlags)none, group-id=(uint)1;",
                      "event caps: video/x-raw, format=(string)GRAY8, framerate=(fraction)30/1, height=(int)2, "
                      "pixel-aspect-ratio=(fraction)1/1, width=(int)2;",
                      "event segment: format=TIME, start=0:00:00.000000000, offset=0:00:00.000000000, stop=none, "
                      "time=0:00:00.000000000, base=0:00:00.000000000, position=0:00:00.000000000, "
                      "duration=0:00:00.100000000",
                      "event eos: (no structure)" },
                    nullptr },
        /* the whole log, fixed: GRAY8 smpte bytes of a 2x2 frame, as hex */
        RecordCase{ "video_raw_hex_and_caps_properties",
                    nullptr,
                    "videotestsrc num-buffers=2 ! video/x-raw,format=GRAY8,width=2,height=2 ! fakesink name=sink",
                    "validateflow, pad=sink:sink, buffers-checksum=raw-hex, caps-properties={width, height}, "
                    "logged-event-types={caps, eos}",
                    "sink:sink",
                    "log-sink-sink-expected",
                    {},
                    nullptr },
        RecordCase{ "audio_md5", nullptr, AUDIO, "validateflow, pad=sink:sink, buffers-checksum=md5", "sink:sink",
                    "log-sink-sink-expected", { "event eos: (no structure)" }, nullptr },
        RecordCase{ "audio_sha256_event_filter",
                    nullptr,
                    AUDIO,
                    "validateflow, pad=sink:sink, buffers-checksum=sha256, ignored-event-types={stream-start, caps}, "
                    "ignored-fields=\"buffer={dts, dur}\"",
                    "sink:sink",
                    "log-sink-sink-expected",
                    {},
                    nullptr },
        RecordCase{ "audio_sha512_logged_fields",
                    nullptr,
                    AUDIO,
                    "validateflow, pad=sink:sink, buffers-checksum=sha512, logged-event-types=segment, "
                    "logged-fields=\"segment={format, start, stop}\"",
                    "sink:sink",
                    "log-sink-sink-expected",
                    { "event segment: format=TIME, start=0:00:00.000000000, stop=none" },
                    nullptr },
        /* black frames are all alike: one content id for all of them */
        RecordCase{ "video_as_id_events_only",
                    nullptr,
                    "videotestsrc pattern=black num-buffers=3 ! video/x-raw,format=GRAY8,width=4,height=4 ! "
                    "fakesink name=sink",
                    "validateflow, pad=sink:sink, buffers-checksum=as-id, logged-event-types={segment, eos}, "
                    "logged-fields=\"buffer=checksum, segment={start, stop}\"",
                    "sink:sink",
                    "log-sink-sink-expected",
                    {},
                    "event segment: start=0:00:00.000000000, stop=none\n"
                    "buffer: content-id=0\nbuffer: content-id=0\nbuffer: content-id=0\n"
                    "event eos: (no structure)\n" },
        RecordCase{ "toy_codec_source_pad",
                    nullptr,
                    "videotestsrc pattern=ball num-buffers=4 ! video/x-raw,width=16,height=16 ! tvxtoyvideoenc name=enc "
                    "! tvxtoyvideodec ! fakesink",
                    "validateflow, pad=enc:src, record-buffers=true, caps-properties={width}",
                    "enc:src",
                    "log-enc-src-expected",
                    { "event caps: video/x-tvxtoy, width=(int)16;",
                      "buffer: dts=0:00:00.033333333, pts=0:00:00.033333333, dur=0:00:00.033333333, "
                      "flags=delta-unit" },
                    nullptr },
        RecordCase{ "file_source_bytes_segment",
                    "videotestsrc num-buffers=2 ! video/x-raw,format=GRAY8,width=8,height=8 ! filesink "
                    "location=data.raw",
                    "filesrc location=data.raw blocksize=64 ! identity name=id ! fakesink",
                    "validateflow, pad=id:sink, record-buffers=true, logged-event-types=segment",
                    "id:sink",
                    "log-id-sink-expected",
                    { "event segment: format=BYTES, start=0, offset=0, stop=18446744073709551615, time=0, base=0, "
                      "position=0" },
                    nullptr },
        RecordCase{ "tvxm_demuxer",
                    "videotestsrc num-buffers=3 ! video/x-raw,width=16,height=16 ! tvxtoyvideoenc ! tvxmmux ! "
                    "filesink location=in.tvxm",
                    "filesrc location=in.tvxm ! tvxmdemux name=demux ! tvxtoyvideodec ! fakesink",
                    "validateflow, pad=demux:video_0, buffers-checksum=as-id, caps-properties={width, height}",
                    "demux:video_0",
                    "log-demux-video_0-expected",
                    { "event caps: video/x-tvxtoy, height=(int)16, width=(int)16;", "event eos: (no structure)" },
                    nullptr }),
    [] (const testing::TestParamInfo<RecordCase> &info) { return std::string (info.param.name); });

/* ---- a test file with $(validateflow) and checkpoints ---- */

/* The test file names where its logs go: the expectations beside it, the
 * actual log under the logs directory. */
TEST_F (FlowRuns, ATestFileRecordsThenComparesWithCheckpoints)
{
  // handles-states=true leaves pausing and playing to the actions below it. Pausing lets the sink
  // get its first buffer before the first checkpoint; the flushing seek to 0.1 s makes it get a
  // new one before the second. Each checkpoint therefore falls at a fixed place in the log.
  write_file (dir_ / "seek.validatetest",
              "meta, handles-states=true, \\\n"
              "    tvx-validate-args={ \"videotestsrc num-buffers=6 ! video/x-raw,format=GRAY8,width=2,height=2 ! "
              "fakesink name=sink sync=false\" }, \\\n"
              "    configs={ \"$(validateflow), pad=sink:sink, buffers-checksum=as-id\" }\n"
              "pause;\n"
              "checkpoint, text=\"paused\";\n"
              "seek, start=0.1, flags=flush+accurate, rate=2.0;\n"
              "checkpoint;\n"
              "play;\n");
  // Both places take a directory named after the test file, "seek": the expectations go to
  // seek/flow-expectations, the actual log to logs/seek.
  const std::vector<std::pair<const char *, std::string>> env{ { "TVX_VALIDATE_LOGSDIR", dir_ / "logs" } };
  // The configuration path is empty because the flow configuration comes from the configs field of
  // the test file.
  ToolRun first = run_in (validate_, dir_.path (), "", { "seek.validatetest" }, env);
  EXPECT_EQ (first.status, 0) << first.out << first.err;
  EXPECT_TRUE (contains (first.out, "ok 1 # SKIP wrote expectation files for sink:sink.")) << first.out;
  const std::string expected = file_text (dir_ / "seek/flow-expectations/log-sink-sink-expected");
  // A checkpoint stands between two empty lines. Before it is the one buffer the paused sink got,
  // after it the first event of the flushing seek.
  EXPECT_TRUE (contains (expected, "flags=discont\n\nCHECKPOINT: paused\n\nevent flush-start: (no structure)\n"))
      << expected;
  EXPECT_TRUE (contains (expected, "event segment: format=TIME, start=0:00:00.100000000, offset=0:00:00.000000000, "
                                   "stop=none, rate=2.000000, flags=0x01, time=0:00:00.100000000"))
      << expected;
  // The second checkpoint has no text, so its line is the bare word. Playing resumes after it, so
  // the next line is a buffer.
  EXPECT_TRUE (contains (expected, "\n\nCHECKPOINT\n\nbuffer: ")) << expected;
  EXPECT_TRUE (contains (expected, "\nevent eos: (no structure)\n")) << expected;

  ToolRun second = run_in (validate_, dir_.path (), "", { "seek.validatetest" }, env);
  EXPECT_EQ (second.status, 0) << second.out << second.err;
  EXPECT_TRUE (contains (second.out, "OK\n")) << second.out;
  EXPECT_EQ (file_text (dir_ / "logs/seek/log-sink-sink-actual"), expected);

  /* without the first checkpoint in the expectations, the run differs on an
   * empty line: the line after it is shown */
  std::string edited = expected;
  const std::string marker = "\n\nCHECKPOINT: paused\n";
  // The + 1 keeps the line break that ends the buffer line. Erasing as many characters as the
  // marker has then takes the empty line, the checkpoint line and the empty line after it, so that
  // "flags=discont" is followed directly by "event flush-start".
  edited.erase (edited.find (marker) + 1, marker.size ());
  write_file (dir_ / "seek/flow-expectations/log-sink-sink-expected", edited);
  ToolRun third = run_in (validate_, dir_.path (), "", { "seek.validatetest" }, env);
  EXPECT_EQ (third.status, 18) << third.out << third.err;
  EXPECT_TRUE (contains (third.err, ". Expected:\nevent flush-start: (no structure)\nActual:\nCHECKPOINT: paused\n"))
      << third.err;
}

/* ---- a changed log fails the run ---- */

struct MismatchCase {
  const char *name;
  int drop_line; /* the line of the expectations to change (from 1); negative: remove the last line */
  // Text the error message must hold, from the pad and line number, or from "Expected:", up to the
  // start of the actual line.
  const char *reported;
};

class Mismatches : public FlowRuns, public testing::WithParamInterface<MismatchCase> {};

// Records a log, spoils one line of the expectations and runs the same pipeline again. The
// pipeline gives the same log both times, so the edit is the single difference, and the original
// line must come back as the actual one.
TEST_P (Mismatches, ReportTheFirstDifferenceWithTheDiff)
{
  const MismatchCase &c = GetParam ();
  const char *config = "validateflow, pad=sink:sink, record-buffers=true";
  ToolRun first = validate (config, VIDEO);
  ASSERT_EQ (first.status, 0) << first.out << first.err;
  std::string expected = file_text (dir_ / "log-sink-sink-expected");
  std::vector<std::string> lines;
  // Splits at line breaks and keeps the lines without them. The end is assigned inside the
  // condition, so the loop stops after the last line break and adds no empty line at the end.
  for (size_t start = 0, end; (end = expected.find ('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back (expected.substr (start, end - start));
  // Must hold before going on: the code below indexes the fifth line and removes the last one.
  ASSERT_GT (lines.size (), 5u);
  std::string changed_line;
  if (c.drop_line > 0) {
    changed_line = lines[size_t (c.drop_line - 1)];
    lines[size_t (c.drop_line - 1)] = "buffer: (empty)";
  } else {
    // With the last line gone, the expectations are a prefix of the actual log, and the difference
    // is a line that has no counterpart.
    changed_line = lines.back ();
    lines.pop_back ();
  }
  std::string edited;
  for (const auto &l : lines)
    edited += l + "\n";
  write_file (dir_ / "log-sink-sink-expected", edited);

  ToolRun second = validate (config, VIDEO);
  EXPECT_EQ (second.status, 18) << second.out << second.err;
  /* the summary on standard error shows the whole message */
  EXPECT_TRUE (contains (second.err, c.reported)) << second.err;
  // changed_line is the text from before the edit, which the second run produces again. It must
  // show up in the message and as an added line of the diff, whose old side is the expected log.
  EXPECT_TRUE (contains (second.err, changed_line)) << second.err;
  EXPECT_TRUE (contains (second.err, "``` diff\n--- ./log-sink-sink-expected")) << second.err;
  EXPECT_TRUE (contains (second.err, "\n+" + changed_line + "\n")) << second.err;
  EXPECT_TRUE (contains (second.err, "\n```\n")) << second.err;
}

// The second row gives no line number, as it depends on the length of the log; the test after this
// table works it out.
INSTANTIATE_TEST_SUITE_P (
    Table, Mismatches,
    testing::Values (MismatchCase{ "changed_line", 5,
                                   "Mismatch error in pad sink:sink, line 5. Expected:\nbuffer: (empty)\nActual:\n" },
                     /* the common part matches, then the actual log goes on */
                     MismatchCase{ "one_line_more", -1, "Expected:\n<nothing>\nActual:\n" }),
    [] (const testing::TestParamInfo<MismatchCase> &info) { return std::string (info.param.name); });

// Cuts the last line off the expectations and checks the exact line number reported for it.
TEST_F (FlowRuns, ALongerActualLogShowsNothingExpected)
{
  const char *config = "validateflow, pad=sink:sink, record-buffers=true";
  ASSERT_EQ (validate (config, VIDEO).status, 0);
  std::string expected = file_text (dir_ / "log-sink-sink-expected");
  // The log ends in a line break at size - 1. Searching back from size - 2 skips it and finds the
  // one before the last line: in "a\nb\n" that is position 1, and keeping two characters leaves
  // "a\n".
  size_t last = expected.rfind ('\n', expected.size () - 2);
  write_file (dir_ / "log-sink-sink-expected", expected.substr (0, last + 1));
  const size_t n = size_t (std::count (expected.begin (), expected.end (), '\n'));
  ToolRun second = validate (config, VIDEO);
  EXPECT_EQ (second.status, 18);
  // The lines both logs have are equal, so "OK" is printed although the run fails. The exit status
  // and the message on standard error carry the result.
  EXPECT_TRUE (contains (second.out, "OK\n")) << second.out;
  EXPECT_TRUE (contains (second.err, "Mismatch error in pad sink:sink, line " + std::to_string (n)
                                         + ". Expected:\n<nothing>\nActual:\nevent eos: (no structure)\n"))
      << second.err;
}

/* ---- reported configurations ---- */

TEST_F (FlowRuns, APatternThatMatchedNothingIsReportedAndNothingCompared)
{
  // The pipeline itself plays without an error, so the status 18 comes from the pattern alone.
  // Neither a skip line nor a check may appear: without a pad there is nothing to write or
  // compare.
  ToolRun r = validate ("validateflow, pad=nosuchpad:src, record-buffers=true", VIDEO);
  EXPECT_EQ (r.status, 18) << r.out << r.err;
  EXPECT_TRUE (contains (r.out, "The test ended without the pad ever being attached: nosuchpad:src")) << r.out;
  EXPECT_FALSE (contains (r.out, "# SKIP")) << r.out;
  EXPECT_FALSE (contains (r.out, "Checking that flow")) << r.out;
}

struct RefusedCase {
  const char *name;
  // The full text of the configuration file; a line break separates two structures.
  const char *config;
  const char *message;
};

class RefusedConfigs : public FlowRuns, public testing::WithParamInterface<RefusedCase> {};

// A refused configuration ends the program with the input error status, not with 18, and the
// pipeline must not have reached PLAYING.
TEST_P (RefusedConfigs, EndTheRunBeforeThePipelinePlays)
{
  const RefusedCase &c = GetParam ();
  ToolRun r = validate (c.config, VIDEO);
  EXPECT_EQ (r.status, BAIL_OUT) << r.out << r.err;
  // Both streams are searched, so the test doesn't fix which of them carries the message.
  EXPECT_TRUE (contains (r.out + r.err, c.message)) << r.out << r.err;
  EXPECT_FALSE (contains (r.out, "Pipeline is PLAYING")) << r.out;
}

// A structure without a pad can set generate-expectations for the structures after it, as in the
// second row, but one with record-buffers and no pad is an error. ":", "/" and "|" each become "-"
// in a file name, so sink:sink and sink/sink both name log-sink-sink-expected. The row with sub/..
// shows that directories are compared by where they lead and not by how they are spelled.
INSTANTIATE_TEST_SUITE_P (
    Table, RefusedConfigs,
    testing::Values (
        RefusedCase{ "no_expectations_for_the_pad", "validateflow, pad=sink:sink, generate-expectations=false",
                     "Not writing expectations and configured expectation file ./log-sink-sink-expected doesn't "
                     "exist in config:" },
        RefusedCase{ "no_expectations_for_all", "validateflow, generate-expectations=false\n"
                                                "validateflow, pad=sink:sink",
                     "Not writing expectations and configured expectation file ./log-sink-sink-expected" },
        RefusedCase{ "no_pad", "validateflow, record-buffers=true", "pad property is mandatory, not found in" },
        RefusedCase{ "two_pads_one_file", "validateflow, pad=sink:sink\nvalidateflow, pad=sink/sink",
                     "The flow logs of pads 'sink:sink' and 'sink/sink' are the same file: ./log-sink-sink-expected" },
        RefusedCase{ "same_file_through_another_dir_name",
                     "validateflow, pad=sink:sink\nvalidateflow, pad=\"sink|sink\", expectations-dir=sub/..",
                     "The flow logs of pads 'sink:sink' and 'sink|sink' are the same file: "
                     "sub/../log-sink-sink-expected" },
        RefusedCase{ "bad_generate_value", "validateflow, generate-expectations=maybe",
                     "Field 'generate-expectations' should be a boolean" }),
    [] (const testing::TestParamInfo<RefusedCase> &info) { return std::string (info.param.name); });

/* A pattern holding separators and ".." still names a file inside the
 * chosen directory. */
TEST_F (FlowRuns, PadPatternsCannotLeaveTheChosenDirectories)
{
  // The group is optional, so the pattern still matches the pad sink:sink. In the file name "/",
  // "?" and ":" become "-" while the brackets and dots stay, which gives
  // log-(..-)-sink-sink-expected.
  ToolRun r = validate ("validateflow, pad=\"(../)?sink:sink\", record-buffers=true, expectations-dir=logs/exp, "
                        "actual-results-dir=logs/act",
                        VIDEO);
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_TRUE (g_file_test ((dir_ / "logs/exp/log-(..-)-sink-sink-expected").c_str (), G_FILE_TEST_IS_REGULAR))
      << r.out;
  tvx::StrvPtr entries;
  GDir *d = g_dir_open ((dir_ / "logs").c_str (), 0, nullptr);
  ASSERT_NE (d, nullptr);
  std::vector<std::string> names;
  // g_dir_read_name leaves out "." and "..", and the name it returns belongs to the directory
  // handle, so it is copied before the next call.
  while (const char *name = g_dir_read_name (d))
    names.emplace_back (name);
  g_dir_close (d);
  // One entry means that no file landed beside the chosen directory. The directory for actual
  // results is absent too, as a first run has nothing to compare.
  EXPECT_EQ (names, std::vector<std::string>{ "exp" });
}

/* The framework's tracer runner takes the overrides no monitor took. */
TEST_F (FlowRuns, TheTracerRunnerReportsAPadNeverAttached)
{
  std::string launch = tool_build_dir () + "/tavrix/tools/tvx-launch-1.0";
  if (!g_file_test (launch.c_str (), G_FILE_TEST_IS_EXECUTABLE))
    GTEST_SKIP () << launch << " is not built";
  std::string config = dir_ / "flow.config";
  write_file (config, "validateflow, pad=nosuchpad:src, record-buffers=true");
  // The launcher loads validation as a tracer, so it needs the tracer's name and the path to the
  // plugin directory. The status isn't checked; the report is what matters here.
  ToolRun r = run_in (launch, dir_.path (), config, split (VIDEO),
                        { { "TVX_TRACERS", "validate" }, { "TVX_PLUGIN_PATH", tool_build_dir () + "/validate/plugins" } });
  EXPECT_TRUE (contains (r.out + r.err, "The test ended without the pad ever being attached: nosuchpad:src"))
      << r.out << r.err;
}

/* ---- runs driven from this program, in a child process ---- */

/* The library up with the child's configuration, a runner and a monitored
 * pipeline of description. */
class FlowChild : public testing::Test {
protected:
  // A test of this fixture runs in two processes. The parent skips this setup and, in the second
  // half of the test body, starts the program again for the same test; that child sets up here and
  // drives the pipeline in the first half. The library is started in the child because its
  // configuration is in the child's environment.
  void SetUp () override
  {
    if (!in_child_process ())
      return;
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    runner_ = tvx_validate_runner_new ();
  }

  // The order matters: the pipeline stops before its reference is dropped, and the monitor,
  // pipeline and runner are released before the validation library is shut down. pipeline_ is
  // empty if start failed or wasn't reached.
  void TearDown () override
  {
    if (!in_child_process ())
      return;
    if (pipeline_)
      tvx_element_set_state (pipeline_.get (), TVX_STATE_NULL);
    monitor_.reset ();
    pipeline_.reset ();
    g_clear_object (&runner_);
    tvx_validate_deinit ();
  }

  // Call it before any state change, so that the monitor is in place when data starts to flow. A
  // failed ASSERT_TRUE returns from here alone; the test body goes on.
  void start (const char *description)
  {
    GError *error = nullptr;
    pipeline_ = tvx::sink_ref (tvx_parse_launch (description, &error));
    ASSERT_TRUE (pipeline_) << (error ? error->message : "");
    monitor_.reset (tvx_validate_monitor_factory_create (TVX_OBJECT (pipeline_.get ()), runner_, nullptr));
  }

  /* the next EOS or error message of the pipeline */
  TvxMessageType wait_end ()
  {
    tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline_.get ())));
    // Waits at most 20 seconds. A timeout gives no message and is returned as TVX_MESSAGE_UNKNOWN,
    // so a caller that asserts EOS fails on a hang as well as on an error.
    TvxMessage *m = tvx_bus_timed_pop_filtered (bus.get (), 20 * TVX_SECOND,
                                                TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
    // The type is read before the message is released.
    TvxMessageType type = m ? TVX_MESSAGE_TYPE (m) : TVX_MESSAGE_UNKNOWN;
    if (m)
      tvx_message_unref (m);
    return type;
  }

  /* The child's test run twice with the flow structure config (its
   * directories added): the first run writes the expected log of sink:sink,
   * the second compares, equal. Gives the expected log. */
  static std::string record_twice (const char *test, const std::string &config)
  {
    // One directory for both child runs: the second must find what the first wrote. It is removed
    // when this function returns, so the log is handed back as text.
    TempDir dir;
    // The directories are added as further fields, so config must be a single structure. They are
    // absolute because the child isn't started in this directory.
    write_file (dir / "flow.config", config + ", expectations-dir=\"" + dir.path () + "\", actual-results-dir=\""
                                         + dir.path () + "\"");
    std::vector<std::pair<std::string, std::string>> env{ { "TVX_VALIDATE_CONFIG", dir / "flow.config" } };
    // test is the full name of the calling test, as "Suite.Name"; the child then takes the first
    // branch of the same test body.
    ChildResult first = run_child_test (test, env);
    EXPECT_EQ (first.exit_code, 0) << first.out << first.err;
    EXPECT_TRUE (contains (first.out, "ok 1 # SKIP wrote expectation files for sink:sink.")) << first.out;
    ChildResult second = run_child_test (test, env);
    EXPECT_EQ (second.exit_code, 0) << second.out << second.err;
    EXPECT_TRUE (contains (second.out, "OK\n")) << second.out;
    std::string log = file_text (dir / "log-sink-sink-expected");
    EXPECT_EQ (file_text (dir / "log-sink-sink-actual"), log);
    return log;
  }

  // An owned reference, released in TearDown; it stays null in the parent process.
  TvxValidateRunner *runner_ = nullptr;
  tvx::RefPtr<TvxElement> pipeline_;
  tvx::RefPtr<TvxValidateMonitor> monitor_;
};

/* A seek with a rate, between two checkpoints. */
TEST_F (FlowChild, SeekWithRateAndCheckpoints)
{
  if (in_child_process ()) {
    start ("videotestsrc num-buffers=6 ! video/x-raw,format=GRAY8,width=2,height=2 ! fakesink name=sink sync=false");
    tvx_element_set_state (pipeline_.get (), TVX_STATE_PAUSED);
    // Waits until the sink holds its first buffer. Without the wait the checkpoint could fall
    // before or after that buffer, and the two runs would give different logs.
    ASSERT_EQ (tvx_element_get_state (pipeline_.get (), nullptr, nullptr, 10 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
    tvx_validate_flow_checkpoint ("before the seek");
    // A second divided by 15 in whole nanoseconds is 66666666, hence the start 0:00:00.066666666
    // checked below. The stop type NONE leaves the end unset, logged as "stop=none".
    ASSERT_TRUE (tvx_element_seek (pipeline_.get (), 2.0, TVX_FORMAT_TIME,
                                   TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE), TVX_SEEK_TYPE_SET,
                                   TVX_SECOND / 15, TVX_SEEK_TYPE_NONE, 0));
    // The flush empties the sink, so this waits for the first buffer after the seek; the second
    // checkpoint then has a fixed place as well.
    ASSERT_EQ (tvx_element_get_state (pipeline_.get (), nullptr, nullptr, 10 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
    tvx_validate_flow_checkpoint (nullptr);
    tvx_element_set_state (pipeline_.get (), TVX_STATE_PLAYING);
    ASSERT_EQ (wait_end (), TVX_MESSAGE_EOS);
    // Stopping before the runner exits means that no streaming thread can still add lines while
    // the log is finished.
    tvx_element_set_state (pipeline_.get (), TVX_STATE_NULL);
    EXPECT_EQ (tvx_validate_runner_exit (runner_, TRUE), 0);
    // Ends the child's half; what follows belongs to the parent.
    return;
  }
  std::string log
      = record_twice ("FlowChild.SeekWithRateAndCheckpoints", "validateflow, pad=sink:sink, buffers-checksum=as-id");
  EXPECT_TRUE (contains (log, "\n\nCHECKPOINT: before the seek\n\nevent flush-start: (no structure)\n")) << log;
  EXPECT_TRUE (contains (log, "event segment: format=TIME, start=0:00:00.066666666, offset=0:00:00.000000000, "
                              "stop=none, rate=2.000000, flags=0x"))
      << log;
  EXPECT_TRUE (contains (log, "\n\nCHECKPOINT\n\n")) << log;
}

/* Buffers an application pushes with metas. */
TEST_F (FlowChild, MetasOfApplicationBuffers)
{
  if (in_child_process ()) {
    start ("appsrc name=src format=time caps=video/x-raw,format=GRAY8,width=2,height=2,framerate=1/1 ! fakesink "
           "name=sink sync=false");
    auto *appsrc = TVX_APP_SRC (tvx_bin_get_by_name (TVX_BIN (pipeline_.get ()), "src"));
    tvx_element_set_state (pipeline_.get (), TVX_STATE_PLAYING);
    for (guint i = 0; i < 2; i++) {
      // Four bytes, one for each pixel of the 2x2 GRAY8 frame the caps announce.
      TvxBuffer *b = tvx_buffer_new_memdup ("abcd", 4);
      TVX_BUFFER_PTS (b) = i * TVX_SECOND;
      TVX_BUFFER_DURATION (b) = TVX_SECOND;
      // The index is used as x, so the two buffers differ in their meta: the one at 0 s has x=0,
      // the one at 1 s has x=1, which is the line checked below. The meta is added before the
      // push, after which the buffer belongs to the source.
      tvx_buffer_add_video_region_of_interest_meta (b, "face", i, 0, 1, 1);
      tvx_app_src_push_buffer (appsrc, b);
    }
    // An application source doesn't end by itself; without this call wait_end would run into its
    // timeout.
    tvx_app_src_end_of_stream (appsrc);
    tvx_object_unref (appsrc);
    ASSERT_EQ (wait_end (), TVX_MESSAGE_EOS);
    tvx_element_set_state (pipeline_.get (), TVX_STATE_NULL);
    EXPECT_EQ (tvx_validate_runner_exit (runner_, TRUE), 0);
    return;
  }
  std::string log
      = record_twice ("FlowChild.MetasOfApplicationBuffers", "validateflow, pad=sink:sink, record-buffers=true");
  EXPECT_TRUE (contains (log, "buffer: pts=0:00:01.000000000, dur=0:00:01.000000000, "
                              "meta=TvxVideoRegionOfInterestMeta[x=1, y=0, width=1, height=1]\n"))
      << log;
}

/* The runner stops while a live source still streams: lines that come
 * after the log was closed are dropped, and the log holds whole lines. */
TEST_F (FlowChild, StoppingWhileStreamingDropsLaterLines)
{
  if (in_child_process ()) {
    // No num-buffers, so the source streams until it is stopped, and 1000 frames a second keep the
    // waits short.
    start ("videotestsrc is-live=true ! video/x-raw,format=GRAY8,width=2,height=2,framerate=1000/1 ! identity "
           "name=id ! fakesink sync=false");
    TvxElement *id = tvx_bin_get_by_name (TVX_BIN (pipeline_.get ()), "id");
    // Shared between the streaming thread, which counts, and the test's thread, which waits. It
    // lives on the stack, so the pipeline must be stopped before this block is left.
    struct Counter {
      std::mutex lock;
      std::condition_variable changed;
      int passed = 0;
    } counter;
    g_object_set (id, "signal-handoffs", TRUE, nullptr);
    // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK needs.
    g_signal_connect (id, "handoff", G_CALLBACK (+[] (TvxElement *, TvxBuffer *, Counter *c) {
                        std::scoped_lock guard (c->lock);
                        c->passed++;
                        c->changed.notify_all ();
                      }),
                      &counter);
    tvx_element_set_state (pipeline_.get (), TVX_STATE_PLAYING);
    // The condition is checked under the lock before each wait, so a count reached earlier returns
    // at once. A failed assertion leaves the lambda, not the test.
    auto wait_for = [&counter] (int n) {
      std::unique_lock guard (counter.lock);
      ASSERT_TRUE (counter.changed.wait_for (guard, std::chrono::seconds (20), [&] { return counter.passed >= n; }));
    };
    auto passed = [&counter] {
      std::scoped_lock guard (counter.lock);
      return counter.passed;
    };
    // Makes sure that lines have been recorded before the log is closed.
    wait_for (20);
    EXPECT_EQ (tvx_validate_runner_exit (runner_, TRUE), 0);
    /* a second stop changes nothing */
    EXPECT_EQ (tvx_validate_runner_exit (runner_, TRUE), 0);
    // Fifty more buffers, counted from the current number, must pass after the log was closed.
    // This shows that the stream goes on and that its late lines do no harm.
    wait_for (passed () + 50);
    tvx_element_set_state (pipeline_.get (), TVX_STATE_NULL);
    tvx_object_unref (id);
    return;
  }
  TempDir dir;
  // A single run writes expectations and compares nothing, so no directory for actual results is
  // set.
  write_file (dir / "flow.config", "validateflow, pad=id:src, record-buffers=true, expectations-dir=\"" + dir.path ()
                                       + "\"");
  ChildResult r = run_child_test ("FlowChild.StoppingWhileStreamingDropsLaterLines",
                                  { { "TVX_VALIDATE_CONFIG", dir / "flow.config" } });
  EXPECT_EQ (r.exit_code, 0) << r.out << r.err;
  // Exactly one, although the child calls the runner's exit twice.
  EXPECT_EQ (count_of (r.out, "ok 1 # SKIP wrote expectation files for id:src."), 1u) << r.out;
  std::string log = file_text (dir / "log-id-src-expected");
  ASSERT_FALSE (log.empty ());
  // A line cut short by the closing would leave the log without a line break at its end.
  EXPECT_EQ (log.back (), '\n');
  /* the handoff of a buffer comes before it is recorded on the way out */
  EXPECT_GE (count_of (log, "buffer: "), 10u);
  // Each line but the first follows a line break and must start with "buffer: " or "event ". In a
  // log of four lines, one event first, then two events and a buffer, that is 4 = 1 + 2 + 1; a
  // torn or mixed line breaks the sum.
  EXPECT_EQ (count_of (log, "\n"), count_of (log, "\nbuffer: ") + count_of (log, "\nevent ") + 1) << log;
}

/* A runner given to the override again and again ends its run once. */
TEST_F (FlowChild, EachRunnerEndsTheRunOnce)
{
  if (in_child_process ()) {
    GList *overrides = tvx_validate_override_registry_get_override_list (tvx_validate_override_registry_get ());
    // One "validateflow" structure in the configuration gives one override.
    ASSERT_EQ (g_list_length (overrides), 1u);
    auto *reporter = TVX_VALIDATE_REPORTER (overrides->data);
    // Frees the list cells but not the override in them, so reporter can still be used.
    g_list_free (overrides);
    // If each call added another handler for the end of the run, the skip line would be printed
    // several times; the parent counts exactly one.
    for (int i = 0; i < 3; i++)
      tvx_validate_reporter_set_runner (reporter, runner_);
    start ("videotestsrc num-buffers=1 ! fakesink name=sink");
    tvx_element_set_state (pipeline_.get (), TVX_STATE_PLAYING);
    ASSERT_EQ (wait_end (), TVX_MESSAGE_EOS);
    tvx_element_set_state (pipeline_.get (), TVX_STATE_NULL);
    EXPECT_EQ (tvx_validate_runner_exit (runner_, TRUE), 0);
    return;
  }
  TempDir dir;
  write_file (dir / "flow.config", "validateflow, pad=sink:sink, expectations-dir=\"" + dir.path () + "\"");
  ChildResult r = run_child_test ("FlowChild.EachRunnerEndsTheRunOnce",
                                  { { "TVX_VALIDATE_CONFIG", dir / "flow.config" } });
  EXPECT_EQ (r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ (count_of (r.out, "ok 1 # SKIP wrote expectation files for sink:sink."), 1u) << r.out;
}

} // namespace
