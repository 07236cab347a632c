/* No report at all on correct pipelines: the framework's own elements,
 * monitored from the start, answer caps queries, run to EOS, take flushing
 * seeks in PAUSED and PLAYING and go through state cycles, and not one
 * report may come of it. A report here is a fault of a check or of an
 * element. */
#include "validate/validate-test-fixture.hh"

#include <gtest/gtest.h>
#include <tvx/validate/tvx-validate-monitor-factory.h>
#include <tvx/validate/tvx-validate-monitor.h>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/validate.h>

#include <tvx/tvx-bin.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-caps-private.hh>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-iterator.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-query.h>
#include <tvx/tvx-record-private.hh>

#include <glib/gstdio.h>

#include <string>
#include <vector>

namespace {

using tvx::RefPtr;

/* Every pad of every element of the pipeline, nested bins included. */
std::vector<RefPtr<TvxPad>>
all_pads (TvxElement *pipeline)
{
  std::vector<RefPtr<TvxElement>> elements;
  // The recursive iterator gives what is inside the bin and not the bin itself, so the pipeline is
  // put in first.
  elements.emplace_back (tvx::make_ref (pipeline));
  TvxIterator *it = tvx_bin_iterate_recurse (TVX_BIN (pipeline));
  tvx::Value item;
  for (bool done = false; !done;) {
    switch (tvx_iterator_next (it, item.get ())) {
    case TVX_ITERATOR_OK:
      elements.emplace_back (tvx::make_ref (TVX_ELEMENT (g_value_get_object (item.get ()))));
      // The vector has its own reference by now, and the value is emptied for the next turn of the
      // iterator.
      item.reset ();
      break;
    case TVX_ITERATOR_RESYNC:
      // The bin changed during the walk. Everything but the pipeline is dropped before starting
      // over, or elements seen earlier would be listed twice.
      elements.resize (1);
      tvx_iterator_resync (it);
      break;
    // Both the normal end and an iterator error come here; the walk ends with what has been
    // gathered.
    default:
      done = true;
      break;
    }
  }
  tvx_iterator_free (it);

  std::vector<RefPtr<TvxPad>> pads;
  for (auto &element : elements) {
    // Streaming threads can add or remove pads, so the list is read under the element's lock. Each
    // pad gets a reference while the lock is held, so the caller can query it after the lock is
    // gone.
    tvx::ObjectLock guard (TVX_OBJECT (element.get ()));
    for (GList *l = element->pads; l; l = l->next)
      pads.emplace_back (tvx::make_ref (TVX_PAD (l->data)));
  }
  return pads;
}

/* What a negotiating element asks of every pad: its caps, its caps within
 * its own answer, and whether it accepts a fixed choice of them. */
void
query_caps_everywhere (TvxElement *pipeline)
{
  for (auto &pad : all_pads (pipeline)) {
    /* a pad nobody watches would give no report either */
    EXPECT_NE (tvx_validate_get_monitor (G_OBJECT (pad.get ())), nullptr)
        << tvx::CharPtr (tvx_object_get_path_string (TVX_OBJECT (pad.get ()))).get ();
    // A null or empty answer leaves nothing to filter by or to fixate, so the pad is done.
    RefPtr<TvxCaps> all (tvx_pad_query_caps (pad.get (), nullptr));
    if (!all || tvx_caps_is_empty (all.get ()))
      continue;
    // The answer itself is not looked at: the monitor watches the query, and a fault would show as
    // a report.
    RefPtr<TvxCaps> within (tvx_pad_query_caps (pad.get (), all.get ()));
    // ANY stands for every format and cannot be narrowed to a fixed one, so the accept-caps step
    // is left out.
    if (tvx_caps_is_any (all.get ()))
      continue;
    // Fixation takes over the caps it is given, so it gets a copy and the first answer stays
    // whole. The result is checked because not all caps can be made fixed this way.
    RefPtr<TvxCaps> fixed (tvx_caps_fixate (tvx_caps_copy (all.get ())));
    if (tvx_caps_is_fixed (fixed.get ()))
      tvx_pad_query_accept_caps (pad.get (), fixed.get ());
  }
}

/* Waits for EOS; an ERROR or a timeout fails the test. */
void
wait_eos (TvxElement *pipeline)
{
  RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline));
  RefPtr<TvxMessage> m (tvx_bus_timed_pop_filtered (bus.get (), 20 * TVX_SECOND,
                                                    TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)));
  // A null message means that 20 s went by. The ASSERT leaves only this function, which is why
  // callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_NE (m, nullptr) << "no EOS";
  if (TVX_MESSAGE_TYPE (m.get ()) == TVX_MESSAGE_ERROR) {
    GError *err = nullptr;
    gchar *debug = nullptr;
    tvx_message_parse_error (m.get (), &err, &debug);
    // Not fatal, so that the error and the debug text are still freed below.
    ADD_FAILURE () << "error: " << err->message << " (" << (debug ? debug : "") << ")";
    g_error_free (err);
    g_free (debug);
  }
}

// Waits until a pending state change is over. A pipeline that is still changing after 10 s fails,
// as only SUCCESS will do.
void
settle (TvxElement *pipeline)
{
  ASSERT_EQ (tvx_element_get_state (pipeline, nullptr, nullptr, 10 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
}

// An asynchronous change is accepted from the first call, since settle then waits for it; only an
// outright failure stops here.
void
set_state (TvxElement *pipeline, TvxState state)
{
  ASSERT_NE (tvx_element_set_state (pipeline, state), TVX_STATE_CHANGE_FAILURE) << tvx_element_state_get_name (state);
  settle (pipeline);
}

// A negative stop leaves the end open. The flush makes the sinks preroll again, so the function
// returns only once the pipeline has settled and the next step can rely on its state.
void
flushing_seek (TvxElement *pipeline, gint64 start, gint64 stop = -1)
{
  ASSERT_TRUE (tvx_element_seek (pipeline, 1.0, TVX_FORMAT_TIME,
                                 TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE), TVX_SEEK_TYPE_SET, start,
                                 stop < 0 ? TVX_SEEK_TYPE_NONE : TVX_SEEK_TYPE_SET, stop));
  settle (pipeline);
}

/* The reports kept after the first `skip` ones. */
std::string
describe_reports (TvxValidateRunner *runner, guint skip)
{
  std::string text;
  GList *reports = tvx_validate_runner_get_reports (runner);
  // When no more than skip reports exist, g_list_nth gives null and the text stays empty. The
  // caller passes its starting count as skip, which leaves out the reports of earlier rows.
  for (GList *l = g_list_nth (reports, skip); l; l = l->next) {
    auto *r = static_cast<TvxValidateReport *> (l->data);
    text += std::string ("\n  ") + g_quark_to_string (r->issue->issue_id) + " on " +
            tvx::str_or_null (r->reporter_name) + ": " + tvx::str_or_null (r->message);
  }
  // The list came with a reference on each report, so both the nodes and the references are given
  // back.
  g_list_free_full (reports, reinterpret_cast<GDestroyNotify> (tvx_validate_report_unref));
  return text;
}

struct CleanCase {
  // Becomes the last part of the test's name, so it must be unique within its table and use only
  // letters, digits and underscores.
  const char *name;
  // Launch text, in which @TMP@ stands for the row's own directory.
  const char *description;
  bool seekable; /* takes time seeks; runs to EOS from a seek with a stop */
  const char *needs = nullptr; /* an element factory the row needs, skipped without it */
  /* a fault of an element or a check that this row shows and that is not
   * mended yet: the row is skipped with this text until it is */
  const char *known_fault = nullptr;
  /* run first, unmonitored, to write the files the row reads */
  const char *prepare = nullptr;
  /* READY removes the pads a demuxer made, and the links made for them
   * once are not made again: such rows cycle through PAUSED only */
  bool dynamic_pads = false;
};

// GoogleTest finds this by its name and parameter type; without it, a failing row would be printed
// as raw bytes.
void
PrintTo (const CleanCase &c, std::ostream *os)
{
  *os << c.description;
}

// One runner serves all rows of a table, while the pipeline, the monitor and the directory belong
// to one row. Reports therefore pile up in the runner, and each row compares the count with the
// one at its own start. Each of the two tables is a suite of its own to GoogleTest, so the library
// is started and shut down once for each.
class CleanPipelines : public testing::TestWithParam<CleanCase> {
protected:
  static void SetUpTestSuite ()
  {
    // The environment is put in order before the library starts. Clearing the three variables
    // keeps a scenario or configuration from the caller's shell out of the run.
    g_setenv ("TVX_VALIDATE_REPORTING_DETAILS", "all", TRUE);
    vtest::unset_env ({ "TVX_VALIDATE", "TVX_VALIDATE_SCENARIO", "TVX_VALIDATE_CONFIG" });
    runner_ = vtest::start_library ();
  }

  static void TearDownTestSuite ()
  {
    // The shared reference is dropped before the library is shut down.
    runner_.reset ();
    tvx_validate_deinit ();
    g_unsetenv ("TVX_VALIDATE_REPORTING_DETAILS");
  }

  void SetUp () override
  {
    // A skip returns from SetUp and the test body does not run, but TearDown does; pipeline_ and
    // tmp_ are then still empty, and TearDown checks for that.
    if (const char *fault = GetParam ().known_fault)
      GTEST_SKIP () << "known fault: " << fault;
    if (const char *needs = GetParam ().needs) {
      RefPtr<TvxElementFactory> factory (tvx_element_factory_find (needs));
      if (!factory)
        GTEST_SKIP () << needs << " is not built";
    }
    // Set only after the skip checks, so an empty tmp_ means that no directory was made.
    tmp_ = tvx::CharPtr (g_dir_make_tmp ("tvx-clean-XXXXXX", nullptr)).get ();
    if (const char *prepare = GetParam ().prepare) {
      GError *error = nullptr;
      RefPtr<TvxElement> writer (tvx::sink_ref (tvx_parse_launch (in_tmp (prepare).c_str (), &error)));
      // The text after the macro is evaluated only on failure, so error->message is not touched
      // while error is null.
      ASSERT_EQ (error, nullptr) << prepare << ": " << error->message;
      ASSERT_NE (tvx_element_set_state (writer.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
      ASSERT_NO_FATAL_FAILURE (wait_eos (writer.get ()));
      // Stopping the writer closes its file, so the row's pipeline opens a finished one.
      ASSERT_EQ (tvx_element_set_state (writer.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
    }
    std::string description = in_tmp (GetParam ().description);
    GError *error = nullptr;
    pipeline_ = tvx::sink_ref (tvx_parse_launch (description.c_str (), &error));
    ASSERT_EQ (error, nullptr) << description << ": " << error->message;
    ASSERT_NE (pipeline_, nullptr);
    // The monitor is attached before the first query and the first state change, so it sees the
    // pipeline's whole run.
    monitor_ = tvx::take_ref (
        tvx_validate_monitor_factory_create (TVX_OBJECT (pipeline_.get ()), runner_.get (), nullptr));
    ASSERT_NE (monitor_, nullptr);
    // Taken as the last step of SetUp: what the runner holds by now, earlier rows' reports
    // included, does not count against this row.
    reports_before_ = tvx_validate_runner_get_reports_count (runner_.get ());
  }

  void TearDown () override
  {
    if (pipeline_) {
      // The pipeline is stopped while its monitor is still attached, and only then are both
      // released.
      EXPECT_EQ (tvx_element_set_state (pipeline_.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
    }
    monitor_.reset ();
    pipeline_.reset ();
    if (!tmp_.empty ()) {
      // Removes the files directly in the directory, because g_rmdir works on an empty one only. A
      // row that made a subdirectory would need more than this.
      if (GDir *dir = g_dir_open (tmp_.c_str (), 0, nullptr)) {
        while (const char *name = g_dir_read_name (dir))
          g_unlink ((tmp_ + "/" + name).c_str ());
        g_dir_close (dir);
      }
      g_rmdir (tmp_.c_str ());
    }
  }

  std::string in_tmp (std::string description)
  {
    // The 5 is the length of the marker. The search starts from the front after each replacement,
    // so tmp_ must not contain the marker itself, or the loop would not end.
    for (size_t at; (at = description.find ("@TMP@")) != std::string::npos;)
      description.replace (at, 5, tmp_);
    return description;
  }

  void expect_no_report ()
  {
    EXPECT_EQ (tvx_validate_runner_get_reports_count (runner_.get ()), reports_before_)
        << describe_reports (runner_.get (), reports_before_);
  }

  // Shared by the rows of a table; inline lets the member be defined within the class.
  static inline RefPtr<TvxValidateRunner> runner_;
  std::string tmp_;
  RefPtr<TvxElement> pipeline_;
  RefPtr<TvxValidateMonitor> monitor_;
  guint reports_before_ = 0;
};

TEST_P (CleanPipelines, GiveNoReport)
{
  TvxElement *pipeline = pipeline_.get ();
  // The first round comes before any state change, when the pads have no negotiated caps yet.
  // Later rounds ask the same pads while playing and after EOS.
  query_caps_everywhere (pipeline);

  if (GetParam ().seekable) {
    ASSERT_NO_FATAL_FAILURE (set_state (pipeline, TVX_STATE_PAUSED));
    // The targets are 0, 100, 200, 0 and 100 ms, so the row seeks forwards, backwards and to the
    // start again, each time waiting for the preroll.
    for (int i = 0; i < 5; i++)
      ASSERT_NO_FATAL_FAILURE (flushing_seek (pipeline, gint64 (i % 3) * 100 * TVX_MSECOND));
    ASSERT_NO_FATAL_FAILURE (set_state (pipeline, TVX_STATE_PLAYING));
    query_caps_everywhere (pipeline);
    // Alternates between 0 and 200 ms while data is flowing, so each flush has to interrupt
    // running streaming threads.
    for (int i = 0; i < 5; i++)
      ASSERT_NO_FATAL_FAILURE (flushing_seek (pipeline, gint64 (i % 2) * 200 * TVX_MSECOND));
    /* state cycles on the way */
    ASSERT_NO_FATAL_FAILURE (set_state (pipeline, TVX_STATE_PAUSED));
    if (!GetParam ().dynamic_pads) {
      ASSERT_NO_FATAL_FAILURE (set_state (pipeline, TVX_STATE_READY));
      ASSERT_NO_FATAL_FAILURE (set_state (pipeline, TVX_STATE_PAUSED));
    }
    ASSERT_NO_FATAL_FAILURE (set_state (pipeline, TVX_STATE_PLAYING));
    // Sources such as TIMED_SRC have no buffer limit, so the stop at 300 ms is what brings the EOS
    // awaited below.
    ASSERT_NO_FATAL_FAILURE (flushing_seek (pipeline, 100 * TVX_MSECOND, 300 * TVX_MSECOND));
  } else {
    /* Each step waits for the one before: a jump from READY to PLAYING
     * can lose the pipeline's EOS (see the notes). */
    ASSERT_NO_FATAL_FAILURE (set_state (pipeline, TVX_STATE_PAUSED));
    // A row with dynamic pads goes up to PLAYING here instead of down to READY, so it still gets
    // an extra state cycle without losing its demuxer's pads.
    ASSERT_NO_FATAL_FAILURE (set_state (pipeline, GetParam ().dynamic_pads ? TVX_STATE_PLAYING : TVX_STATE_READY));
    ASSERT_NO_FATAL_FAILURE (set_state (pipeline, TVX_STATE_PAUSED));
    ASSERT_NO_FATAL_FAILURE (set_state (pipeline, TVX_STATE_PLAYING));
  }
  ASSERT_NO_FATAL_FAILURE (wait_eos (pipeline));
  query_caps_everywhere (pipeline);
  // Goes down step by step before the count is checked, so that a report raised while stopping
  // counts too.
  ASSERT_NO_FATAL_FAILURE (set_state (pipeline, TVX_STATE_READY));
  ASSERT_NO_FATAL_FAILURE (set_state (pipeline, TVX_STATE_NULL));
  expect_no_report ();
}

// 640 bytes at 64000 bytes per second make each buffer 10 ms long, so the 200 ms between the last
// seek's start and stop are 20 buffers.
#define TIMED_SRC "fakesrc format=time datarate=64000 sizetype=fixed sizemax=640"
// Without sync the sink does not wait for the clock, so a row runs as fast as its elements allow.
#define SINK "fakesink sync=false"

// The macros are string literals that the compiler joins to their neighbours, hence no commas
// around them. A row marked false must end by itself, here through num-buffers; a row marked true
// has an endless source and is ended by the last seek.
INSTANTIATE_TEST_SUITE_P (
    CoreElements, CleanPipelines,
    testing::Values (
        CleanCase{ "src_sink", "fakesrc num-buffers=100 ! " SINK, false },
        CleanCase{ "queue_identity", "fakesrc num-buffers=100 ! queue ! identity ! " SINK, false },
        CleanCase{ "tee", "fakesrc num-buffers=100 ! tee name=t t. ! queue ! " SINK " t. ! queue ! identity ! " SINK,
                   false },
        CleanCase{ "nested_bins",
                   "fakesrc num-buffers=100 ! ( name=outer queue ! ( name=inner identity ! queue ) ) ! " SINK,
                   false },
        CleanCase{ "raw_video_capsfilter",
                   "fakesrc num-buffers=50 sizetype=fixed sizemax=64 ! capsfilter caps=\"video/x-raw, "
                   "format=(string)I420, width=(int)320, height=(int)240, framerate=(fraction)30/1\" ! " SINK,
                   false },
        CleanCase{ "valve", "fakesrc num-buffers=50 ! valve ! queue ! " SINK, false },
        CleanCase{ "funnel",
                   "funnel name=f ! " SINK " fakesrc num-buffers=30 ! queue ! f. fakesrc num-buffers=30 ! queue ! f.",
                   false },
        CleanCase{ "input_selector",
                   "input-selector name=s ! " SINK " fakesrc num-buffers=30 ! queue ! s. fakesrc num-buffers=30 ! queue ! s.",
                   false },
        CleanCase{ "funnel_one_input", "fakesrc num-buffers=30 ! funnel ! " SINK, false },
        CleanCase{ "file_round_trip",
                   "fakesrc num-buffers=30 sizetype=fixed sizemax=100 filltype=pattern ! filesink location=@TMP@/out",
                   false },
        CleanCase{ "timed_queue_identity", TIMED_SRC " ! queue ! identity ! " SINK, true },
        CleanCase{ "timed_tee", TIMED_SRC " ! tee name=t t. ! queue ! " SINK " t. ! queue max-size-buffers=3 ! " SINK,
                   true },
        CleanCase{ "tee_to_eos",
                   TIMED_SRC " num-buffers=40 ! tee name=t t. ! queue ! " SINK " t. ! queue max-size-buffers=3 ! " SINK,
                   false },
        CleanCase{ "timed_nested_bins", TIMED_SRC " ! ( name=outer queue ! ( name=inner identity ) ) ! " SINK,
                   true },
        CleanCase{ "timed_raw_audio",
                   TIMED_SRC " ! capsfilter caps=\"audio/x-raw, format=(string)S16LE, layout=(string)interleaved, "
                             "rate=(int)32000, channels=(int)1\" ! queue ! " SINK,
                   true }),
    [] (const testing::TestParamInfo<CleanCase> &info) { return std::string (info.param.name); });

// Fixed small caps keep the rows quick: an I420 frame of 64 by 48 has 4608 bytes, and 20 frames at
// 30 per second last about two thirds of a second.
#define SMALL_VIDEO "video/x-raw, format=(string)I420, width=(int)64, height=(int)48, framerate=(fraction)30/1"
#define SMALL_AUDIO "audio/x-raw, rate=(int)8000, channels=(int)1"

/* A toy video and a toy audio stream in a TVXM file, and back. */
#define MUX_AV(file)                                                                                                  \
  "videotestsrc num-buffers=20 ! " SMALL_VIDEO " ! tvxtoyvideoenc ! m.video_0 audiotestsrc num-buffers=20 ! "         \
  SMALL_AUDIO " ! tvxtoyaudioenc ! m.audio_0 tvxmmux name=m ! filesink location=" file
// The demuxer makes its pads only once it has read the file, so the links to d.video_0 and
// d.audio_0 are completed later; rows using this text set dynamic_pads. The file name must match
// the one given to MUX_AV in the row's prepare text.
#define DEMUX_AV                                                                                                      \
  "filesrc location=@TMP@/av.tvxm ! tvxmdemux name=d d.video_0 ! queue ! tvxtoyvideodec ! " SINK                      \
  " d.audio_0 ! queue ! tvxtoyaudiodec ! " SINK

/* The media layer: test sources, the toy codecs, auto-plugging. A row whose
 * elements are not built is skipped. */
INSTANTIATE_TEST_SUITE_P (
    MediaLayer, CleanPipelines,
    testing::Values (
        CleanCase{ "videotestsrc", "videotestsrc num-buffers=20 ! " SMALL_VIDEO " ! queue ! " SINK, false,
                   "videotestsrc" },
        CleanCase{ "audiotestsrc", "audiotestsrc num-buffers=20 ! " SMALL_AUDIO " ! queue ! " SINK, false,
                   "audiotestsrc" },
        CleanCase{ "audiotestsrc_six_channels", "audiotestsrc num-buffers=20 ! audio/x-raw,channels=6 ! " SINK,
                   false, "audiotestsrc" },
        CleanCase{ "toy_video_codec",
                   "videotestsrc num-buffers=20 ! " SMALL_VIDEO " ! tvxtoyvideoenc ! queue ! tvxtoyvideodec ! " SINK,
                   false, "tvxtoyvideodec" },
        CleanCase{ "toy_audio_codec",
                   "audiotestsrc num-buffers=20 ! " SMALL_AUDIO " ! tvxtoyaudioenc ! tvxtoyaudiodec ! queue ! " SINK,
                   false, "tvxtoyaudiodec" },
        CleanCase{ "toy_video_parse",
                   "videotestsrc num-buffers=20 ! " SMALL_VIDEO
                   " ! tvxtoyvideoenc ! tvxtoyvideoparse ! tvxtoyvideodec ! " SINK,
                   false, "tvxtoyvideoparse" },
        CleanCase{ "timed_videotestsrc", "videotestsrc ! " SMALL_VIDEO " ! queue ! " SINK, true, "videotestsrc" },
        CleanCase{ "timed_toy_video_codec",
                   "videotestsrc ! " SMALL_VIDEO " ! tvxtoyvideoenc ! tvxtoyvideodec ! queue ! " SINK, true,
                   "tvxtoyvideodec" },
        CleanCase{ "timed_toy_audio_codec",
                   "audiotestsrc ! " SMALL_AUDIO " ! tvxtoyaudioenc ! queue ! tvxtoyaudiodec ! " SINK, true,
                   "tvxtoyaudiodec" },
        CleanCase{ "toy_codecs_in_bins",
                   "videotestsrc num-buffers=20 ! " SMALL_VIDEO
                   " ! ( name=encode tvxtoyvideoenc ) ! ( name=decode queue ! tvxtoyvideodec ) ! " SINK,
                   false, "tvxtoyvideodec" },
        CleanCase{ "video_decodebin",
                   "videotestsrc num-buffers=20 ! " SMALL_VIDEO " ! tvxtoyvideoenc ! decodebin ! " SINK, false,
                   "decodebin", nullptr, nullptr, true },
        CleanCase{ "tvxm_mux", MUX_AV ("@TMP@/av.tvxm"), false, "tvxmmux" },
        CleanCase{ "tvxm_demux_decoders", DEMUX_AV, false, "tvxmdemux", nullptr,
                   MUX_AV ("@TMP@/av.tvxm"), true },
        CleanCase{ "timed_tvxm_demux_decoders", DEMUX_AV, true, "tvxmdemux", nullptr,
                   MUX_AV ("@TMP@/av.tvxm"), true },
        CleanCase{ "tvxm_decodebin",
                   "filesrc location=@TMP@/av.tvxm ! decodebin name=db db. ! queue ! " SINK " db. ! queue ! " SINK, false,
                   "decodebin", nullptr,
                   MUX_AV ("@TMP@/av.tvxm"), true }),
    [] (const testing::TestParamInfo<CleanCase> &info) { return std::string (info.param.name); });

} // namespace
