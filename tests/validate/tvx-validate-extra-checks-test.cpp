/* The instance-count check: too many decoders reported when the one too
 * many is added and at the end, too few at the end, the right number
 * silent, other pipelines not counted, additions from several threads into
 * nested bins counted exactly, and malformed checks ending the process. */
#include <gtest/gtest.h>

#include "validate/validate-test-child.hh"

#include <tvx/tvx-bin.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/validate/tvx-validate-monitor-factory.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/validate.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <thread>

#include <unistd.h>

namespace {

// The file lives as long as the object, which must therefore stay in scope until run_child_test
// has returned: the child opens the file by the path given in TVX_VALIDATE_CONFIG.
struct ConfigFile {
  std::string path;
  explicit ConfigFile (const char *text)
  {
    gchar *p = nullptr;
    int fd = g_file_open_tmp ("extrachecks-XXXXXX.config", &p, nullptr);
    // Only the unique name is wanted from the open call; the text is written by path below, with
    // -1 as length because it is NUL-terminated.
    close (fd);
    path = p;
    g_free (p);
    g_file_set_contents (path.c_str (), text, -1, nullptr);
  }
  ~ConfigFile () { g_unlink (path.c_str ()); }
};

int
env_int (const char *name)
{
  const char *v = g_getenv (name);
  // An unset variable reads as 0, and so does text that does not start with a number.
  return v ? atoi (v) : 0;
}

/* In the child: a monitored pipeline named TVX_TEST_PIPELINE gets
 * TVX_TEST_DECODERS decoders from each of TVX_TEST_THREADS threads (1 when
 * unset), each thread into a bin of its own below the pipeline when there
 * are several; then the run ends with its verdict. */
void
add_decoders_and_exit ()
{
  tvx_init (nullptr, nullptr);
  tvx_validate_init ();
  TvxValidateRunner *runner = tvx_validate_runner_new ();
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_pipeline_new (g_getenv ("TVX_TEST_PIPELINE")));
  // The monitor is attached while the pipeline is still empty, so that the decoders below are all
  // added under its watch.
  tvx::RefPtr<TvxValidateMonitor> monitor (tvx_validate_monitor_factory_create (TVX_OBJECT (pipeline.get ()), runner, nullptr));
  // An unset count comes back as 0 and is raised to 1; the single worker then adds straight into
  // the pipeline.
  const int threads = std::max (1, env_int ("TVX_TEST_THREADS"));
  const int each = env_int ("TVX_TEST_DECODERS");
  std::vector<TvxBin *> bins;
  for (int t = 0; t < threads; t++) {
    TvxBin *bin = TVX_BIN (pipeline.get ());
    if (threads > 1) {
      bin = TVX_BIN (tvx_bin_new (nullptr));
      // The nested bin joins the pipeline before any worker starts, so the decoders arrive in a
      // bin that already belongs to the monitored tree.
      tvx_bin_add (TVX_BIN (pipeline.get ()), TVX_ELEMENT (bin));
    }
    bins.push_back (bin);
  }
  std::vector<std::thread> workers;
  // Each thread gets its own copy of the bin pointer, since the loop variable may have moved on
  // before the thread first reads it.
  for (TvxBin *bin : bins)
    workers.emplace_back ([bin, each] {
      for (int i = 0; i < each; i++)
        tvx_bin_add (bin, tvx_element_factory_make ("tvxtoyvideodec", nullptr));
    });
  // The additions must be complete before the runner gives its verdict, and destroying a thread
  // that was not joined would terminate the process.
  for (auto &w : workers)
    w.join ();
  /* elements of no other classification count */
  tvx_bin_add (TVX_BIN (pipeline.get ()), tvx_element_factory_make ("identity", nullptr));
  int status = tvx_validate_runner_exit (runner, TRUE);
  fflush (stdout);
  // Ending here keeps the child out of the parent's half of the test, where it would start a child
  // of its own.
  exit (status);
}

const char *const kOneDecoder = "extrachecks, num-instances=1, pipeline-name=pipeline0, element-klass=Decoder\n";

struct CountCase {
  const char *name;
  const char *pipeline;
  // The decoder count is per thread: 50 decoders with 4 threads add 200 in all.
  int decoders, threads;
  const char *config;
  int exit_code;
  std::vector<std::string> printed; /* texts the output holds, in order */
  std::vector<std::string> absent;  /* texts it does not hold */
};

// gtest finds this overload by argument lookup and shows the case name in its messages instead of
// the raw bytes of the struct.
void
PrintTo (const CountCase &c, std::ostream *os)
{
  *os << c.name;
}

class InstanceCount : public testing::TestWithParam<CountCase> {};

// The body serves two processes: the parent starts this same test again as a child, and the child
// takes the first branch, which does not return.
TEST_P (InstanceCount, ReportsWrongCounts)
{
  if (in_child_process ())
    add_decoders_and_exit ();
  const CountCase &c = GetParam ();
  ConfigFile config (c.config);
  // The name must be the full one gtest gives the case: instantiation prefix, suite, test, and the
  // name returned by the generator at the end of the table.
  ChildResult r = run_child_test (std::string ("Table/InstanceCount.ReportsWrongCounts/") + c.name,
                                  { { "TVX_VALIDATE_CONFIG", config.path },
                                    { "TVX_VALIDATE_FILE", "stdout" },
                                    { "TVX_VALIDATE_REPORTING_DETAILS", "all" },
                                    { "TVX_TEST_PIPELINE", c.pipeline },
                                    { "TVX_TEST_DECODERS", std::to_string (c.decoders) },
                                    { "TVX_TEST_THREADS", std::to_string (c.threads) } });
  EXPECT_EQ (r.exit_code, c.exit_code) << r.out << r.err;
  // Each search starts where the previous text was found, which enforces the order. A miss leaves
  // the position at npos, so the texts after it are reported missing too.
  size_t at = 0;
  for (const std::string &text : c.printed) {
    at = r.out.find (text, at);
    EXPECT_NE (at, std::string::npos) << text << "\n" << r.out;
  }
  for (const std::string &text : c.absent)
    EXPECT_EQ (r.out.find (text), std::string::npos) << text << "\n" << r.out;
}

// The child also adds one "identity", so "exact" (1 decoder) passes only if that element is left
// out of the count. "other_pipeline" adds 3 decoders to a pipeline of another name, which leaves
// the count for pipeline0 at 0, the same outcome as "none".
INSTANTIATE_TEST_SUITE_P (
    Table, InstanceCount,
    testing::Values (
        CountCase{ "too_many", "pipeline0", 2, 1, kOneDecoder, 18,
                   { "1 instances allows in pipeline pipeline0 but already 2 where added.",
                     "1 instances expected in pipeline pipeline0 but 2 where added." },
                   {} },
        CountCase{ "none", "pipeline0", 0, 1, kOneDecoder, 18,
                   { "1 instances expected in pipeline pipeline0 but 0 where added." },
                   { "instances allows" } },
        CountCase{ "exact", "pipeline0", 1, 1, kOneDecoder, 0, {}, { "wrong-number-of-instances", "instances" } },
        CountCase{ "other_pipeline", "other", 3, 1, kOneDecoder, 18,
                   { "1 instances expected in pipeline pipeline0 but 0 where added." },
                   { "instances allows" } },
        /* four threads adding into four bins of the pipeline at once */
        CountCase{ "threads", "pipeline0", 50, 4,
                   "extrachecks, num-instances=200, pipeline-name=pipeline0, element-klass=Decoder/Video\n", 0, {},
                   { "instances" } },
        /* a structure without num-instances is no check */
        CountCase{ "other_check", "pipeline0", 1, 1, "extrachecks, something=else\n", 0, {}, { "instances" } }),
    [] (const testing::TestParamInfo<CountCase> &info) { return std::string (info.param.name); });

struct BadCase {
  const char *name;
  const char *config;
  const char *message;
};

class MalformedCheck : public testing::TestWithParam<BadCase> {};

// The child prints "not ended" and exits with 0 only if initialisation returns, so a missing text
// together with a non-zero exit code shows that the process ended inside it.
TEST_P (MalformedCheck, EndsTheProcess)
{
  if (in_child_process ()) {
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    puts ("not ended");
    exit (0);
  }
  ConfigFile config (GetParam ().config);
  ChildResult r = run_child_test (std::string ("Table/MalformedCheck.EndsTheProcess/") + GetParam ().name,
                                  { { "TVX_VALIDATE_CONFIG", config.path }, { "TVX_VALIDATE_FILE", "stdout" } });
  EXPECT_NE (r.exit_code, 0);
  EXPECT_EQ (r.out.find ("not ended"), std::string::npos) << r.out;
  // The message may come out on either stream, so both are searched.
  EXPECT_NE ((r.out + r.err).find (GetParam ().message), std::string::npos) << r.out << r.err;
}

// Each case spoils one field. "num-instances=one" is present but reads as a string, and it is
// reported with the same message as an absent field.
INSTANTIATE_TEST_SUITE_P (
    Table, MalformedCheck,
    testing::Values (
        BadCase{ "string_count", "extrachecks, num-instances=one, pipeline-name=p, element-klass=Decoder\n",
                 "[CONFIG ERROR] Mandatory field `num-instances` not found in extra-check `num-instances`" },
        BadCase{ "no_pipeline", "extrachecks, num-instances=1, element-klass=Decoder\n",
                 "[CONFIG ERROR] Mandatory field `pipeline` not found in extra-check `num-instances`" },
        BadCase{ "no_klass", "extrachecks, num-instances=1, pipeline-name=p\n",
                 "[CONFIG ERROR] Mandatory field `element-klass` not found in extra-check `num-instances`" }),
    [] (const testing::TestParamInfo<BadCase> &info) { return std::string (info.param.name); });

} // namespace
