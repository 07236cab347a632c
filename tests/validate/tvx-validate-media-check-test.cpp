/* tvx-validate-media-check-1.0 as a user runs it: describe a file, check
 * the same file and a changed one against the description, refuse a bad
 * or missing description in one line; and tvx-validate-1.0 checking a
 * playback against a description. */
#include <gtest/gtest.h>

#include "support/media-test-support.hh"

#include <algorithm>

namespace {

std::string
tool (const char *name)
{
  return tool_build_dir () + "/validate/tools/" + name;
}

/* Runs program with args and none of the validation settings of the test. */
ToolRun
run (const std::string &program, std::vector<std::string> args)
{
  args.insert (args.begin (), program);
  tvx::StrvPtr envp (environ_without ({ "TVX_VALIDATE", "TVX_VALIDATE_FILE", "TVX_VALIDATE_CONFIG",
                                        "TVX_VALIDATE_SCENARIO", "TVX_VALIDATE_REPORTING_DETAILS", "TVX_TRACERS" }));
  return run_tool (args, envp.get ());
}

bool
contains (const std::string &text, const std::string &part)
{
  return text.find (part) != std::string::npos;
}

class MediaCheck : public testing::Test {
protected:
  static void SetUpTestSuite ()
  {
    tvx_init (nullptr, nullptr);
    files = new mediatest::MediaFiles ();
    files->make_movie ("movie.tvxm");
    files->make_movie ("changed.tvxm", "ball", 10, 9);
    files->make_movie ("long.tvxm", "ball", 20);
  }
  static void TearDownTestSuite ()
  {
    delete files;
    files = nullptr;
  }
  void SetUp () override
  {
    check_ = tool ("tvx-validate-media-check-1.0");
    validate_ = tool ("tvx-validate-1.0");
    for (const std::string &t : { check_, validate_ })
      if (!g_file_test (t.c_str (), G_FILE_TEST_IS_EXECUTABLE))
        GTEST_SKIP () << t << " is not built";
  }
  /* the description of movie.tvxm with its frames */
  std::string describe_movie ()
  {
    std::string xml = files->path ("movie.xml");
    ToolRun r = run (check_, { "--full", "--output-file", xml, files->path ("movie.tvxm") });
    EXPECT_EQ (r.status, 0) << r.out << r.err;
    return xml;
  }

  static mediatest::MediaFiles *files;
  std::string check_, validate_;
};

mediatest::MediaFiles *MediaCheck::files = nullptr;

TEST_F (MediaCheck, DescribesAndChecksAFile)
{
  std::string xml = describe_movie ();
  EXPECT_TRUE (contains (mediatest::read_file (xml), "<frame ")) << mediatest::read_file (xml);
  /* the same file, by path and by URI */
  for (const std::string &media : { files->path ("movie.tvxm"), files->uri ("movie.tvxm") }) {
    ToolRun same = run (check_, { "--full", "--expected-results", xml, media });
    EXPECT_EQ (same.status, 0) << same.out << same.err;
    EXPECT_FALSE (contains (same.out, "resulting")) << "no difference: " << same.out;
  }
  /* a longer file: critical differences */
  ToolRun other = run (check_, { "--full", "--expected-results", xml, files->path ("long.tvxm") });
  EXPECT_EQ (other.status, 18) << other.out << other.err;
  EXPECT_TRUE (contains (other.out, "Stream reference has 10 frames, compared one has 20 frames")) << other.out;
  /* without an output file or a reference the description is printed */
  ToolRun printed = run (check_, { files->path ("movie.tvxm") });
  EXPECT_EQ (printed.status, 0) << printed.err;
  EXPECT_TRUE (contains (printed.out, "<streams caps=\"video/x-tvxm\">")) << printed.out;
}

TEST_F (MediaCheck, BadDescriptionsAreOneLine)
{
  std::string bad = files->path ("bad.xml");
  ASSERT_TRUE (g_file_set_contents (bad.c_str (), "<file>\n<streams>\n<frame checksum=\"x\"/>", -1, nullptr));
  std::string missing = files->path ("missing.xml");
  for (const std::string &program : { check_, validate_ }) {
    std::vector<std::string> media = program == check_ ? std::vector<std::string>{ files->path ("movie.tvxm") }
                                                       : std::vector<std::string>{ "fakesrc", "num-buffers=1", "!",
                                                                                   "fakesink" };
    std::vector<std::string> args{ program == check_ ? "--expected-results" : "--media-descriptor", bad };
    args.insert (args.end (), media.begin (), media.end ());
    ToolRun r = run (program, args);
    EXPECT_EQ (r.status, 1) << program;
    EXPECT_EQ (r.err, "ERROR: " + bad + ": Error on line 3 char 22: a frame outside any stream\n") << program;
    args[1] = missing;
    r = run (program, args);
    EXPECT_EQ (r.status, 1) << program;
    EXPECT_TRUE (contains (r.err, missing)) << r.err;
    EXPECT_EQ (std::count (r.err.begin (), r.err.end (), '\n'), 1) << r.err;
  }
}

/* The media info mode keeps a summary in a key file and compares with it
 * (discovery only here: the track switching trial plays each track 5 s). */
TEST_F (MediaCheck, MediaInfoSummaries)
{
  std::string ini = files->path ("movie.ini");
  ToolRun saved = run (check_, { "--media-info", "--discover-only", "-o", ini, files->path ("movie.tvxm") });
  EXPECT_EQ (saved.status, 0) << saved.out << saved.err;
  EXPECT_TRUE (contains (mediatest::read_file (ini), "[media-info]\nfile-duration=400000000\n"))
      << mediatest::read_file (ini);
  ToolRun same = run (check_, { "-m", "-d", "-e", ini, files->path ("movie.tvxm") });
  EXPECT_EQ (same.status, 0) << same.out << same.err;
  ToolRun other = run (check_, { "-m", "-d", "-e", ini, files->path ("long.tvxm") });
  EXPECT_EQ (other.status, 18) << other.out << other.err;
  EXPECT_TRUE (contains (other.out, "Duration changed: 0:00:00.400000000 -> 0:00:00.800000000\n")) << other.out;
  ToolRun missing = run (check_, { "-m", "-e", files->path ("none.ini"), files->path ("movie.tvxm") });
  EXPECT_EQ (missing.status, 1);
  EXPECT_TRUE (contains (missing.err, "none.ini")) << missing.err;
}

TEST_F (MediaCheck, HelpNamesEveryOption)
{
  ToolRun r = run (check_, { "--help" });
  EXPECT_EQ (r.status, 0);
  for (const char *option : { "--output-file", "--expected-results", "--full", "--no-parser", "--media-info",
                              "--discover-only" })
    EXPECT_TRUE (contains (r.out, option)) << option << "\n" << r.out;
  ToolRun none = run (check_, {});
  EXPECT_EQ (none.status, 1);
}

/* tvx-validate-1.0 --media-descriptor: the playback of the file described
 * is clean; the file with one changed frame gets that frame reported. */
TEST_F (MediaCheck, PlaybackAgainstADescription)
{
  std::string xml = describe_movie ();
  ToolRun clean = run (validate_, { "--media-descriptor", xml, "playbin", "uri=" + files->uri ("movie.tvxm") });
  const char *frame_issue = "Received buffer does not correspond to wanted one.";
  EXPECT_EQ (clean.status, 0) << clean.out << clean.err;
  EXPECT_TRUE (contains (clean.out, "Issues found: 0")) << clean.out;
  ToolRun changed = run (validate_, { "--media-descriptor", xml, "playbin", "uri=" + files->uri ("changed.tvxm") });
  EXPECT_TRUE (contains (changed.out, "Issues found: 1")) << changed.out;
  EXPECT_TRUE (contains (changed.out, frame_issue)) << changed.out;
  EXPECT_TRUE (contains (changed.out, "Detected on <toyvideodec0:sink>")) << changed.out;
}

} // namespace
