/* Playback actions in-process on real pipelines, where the data itself is
 * looked at: a track switch on playbin (properties), playbin3 (stream
 * collections) and an input selector makes the sink receive the new track
 * (a silent one); a storm of flushing seeks through queues and a tee ends
 * without a hang or a report. */
#include <gtest/gtest.h>
#include <tvx/tvx-glue.hh>

#include "support/tvx-deadline.hh"

#include <tvx/tvx.h>
#include <tvx/tvx-bin.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-iterator.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/validate/tvx-validate-bin-monitor.h>
#include <tvx/validate/tvx-validate-monitor-factory.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/tvx-validate-scenario.h>
#include <tvx/validate/validate.h>

#include <glib/gstdio.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

/* What reached a sink after a given moment: silent and sounding buffers. */
struct SinkWatch {
  // Set by action_done_cb and read by count_buffer, which may run on different threads, hence the
  // atomics. Nothing sets it back to false, so each test declares a fresh watch.
  std::atomic<bool> switched{ false };
  // A counted buffer adds one to exactly one of the two. Buffers seen before the switch leave both
  // at zero.
  std::atomic<int> silent_after{ 0 }, sounding_after{ 0 };
};

// Tells the tracks apart by their bytes: a buffer is silent when all of them are zero, so the
// probe needs no caps or stream id. An empty buffer counts as silent too.
TvxPadProbeReturn
count_buffer (TvxPad *, TvxPadProbeInfo *info, gpointer data) noexcept
{
  auto *watch = static_cast<SinkWatch *> (data);
  auto *buffer = TVX_PAD_PROBE_INFO_BUFFER (info);
  if (!buffer || !watch->switched.load ())
    return TVX_PAD_PROBE_OK;
  TvxMapInfo map;
  // A buffer that cannot be mapped goes into neither count.
  if (!tvx_buffer_map (buffer, &map, TVX_MAP_READ))
    return TVX_PAD_PROBE_OK;
  bool silent = true;
  // Ends at the first byte that is not zero. A tone may hold zero samples, but one other byte is
  // enough to make the buffer a sounding one.
  for (gsize i = 0; i < map.size && silent; i++)
    silent = map.data[i] == 0;
  // map.data must not be read after this, which is why the verdict is already held in silent.
  tvx_buffer_unmap (buffer, &map);
  (silent ? watch->silent_after : watch->sounding_after)++;
  return TVX_PAD_PROBE_OK;
}

// Arms the watch. GLib calls it from C code, so no exception may leave it.
void
action_done_cb (TvxValidateScenario *, TvxValidateAction *action, gpointer data) noexcept
{
  // The signal comes for other actions as well, such as a stop at the end, and those must not
  // start the counting.
  if (strcmp (action->type, "switch-track") == 0)
    static_cast<SinkWatch *> (data)->switched.store (true);
}

class ScenarioPlayback : public testing::Test {
protected:
  // Files and runner are made once for the suite and shared by its tests; making the four-second
  // file for each test would be wasted work.
  static void SetUpTestSuite ()
  {
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    /* the runner comes before any element */
    runner_ = tvx_validate_runner_new ();
    tvx::CharPtr dir (g_dir_make_tmp ("tvx-playback-XXXXXX", nullptr));
    dir_ = dir.get ();
    /* a video track and two audio tracks, the second silent; four seconds, so
     * that the demuxer, ahead of the sinks by its queues (two seconds), still
     * has data of the silent track to send after the switch. A one-second
     * file for the seeks. */
    make_file ("av.tvxm", 120);
    make_file ("short.tvxm", 30);
  }

  static void make_file (const char *name, int frames)
  {
    // One count serves all three sources because their buffers last about the same: 267 samples at
    // 8000 Hz are 33.4 ms, a frame at 30/1 is 33.3 ms. With 120 buffers the audio lasts 4.005 s
    // and the video 4 s.
    std::string n = std::to_string (frames);
    std::string mux = "videotestsrc num-buffers=" + n + " ! video/x-raw,format=I420,width=64,height=48,framerate=30/1 ! "
                      "tvxtoyvideoenc ! m.video_0 "
                      "audiotestsrc num-buffers=" + n + " samplesperbuffer=267 ! audio/x-raw,rate=8000,channels=1 ! "
                      "tvxtoyaudioenc ! m.audio_0 "
                      "audiotestsrc num-buffers=" + n + " samplesperbuffer=267 wave=silence ! audio/x-raw,rate=8000,channels=1 ! "
                      "tvxtoyaudioenc ! m.audio_1 tvxmmux name=m ! filesink location="
                      + dir_ + "/" + name;
    // The parse error is not kept; a description that cannot be parsed shows up as a null pipeline
    // in the next line.
    auto pipeline = tvx::sink_ref (tvx_parse_launch (mux.c_str (), nullptr));
    ASSERT_TRUE (pipeline);
    tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING);
    tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
    // Waits for the end of stream, as the file is complete only then. On a timeout the result is
    // null, which the assertion below tests before it reads the type.
    TvxMessage *msg = tvx_bus_timed_pop_filtered (bus.get (), 10 * TVX_SECOND,
                                                  static_cast<TvxMessageType> (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
    ASSERT_TRUE (msg && TVX_MESSAGE_TYPE (msg) == TVX_MESSAGE_EOS);
    tvx_message_unref (msg);
    // Back to NULL before the last reference goes away at the end of the function.
    tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  }

  static void TearDownTestSuite ()
  {
    // g_rmdir removes only an empty directory, so the three files go first. A file that was never
    // written is no problem, since the results are ignored.
    g_remove ((dir_ + "/av.tvxm").c_str ());
    g_remove ((dir_ + "/short.tvxm").c_str ());
    g_remove ((dir_ + "/test.scenario").c_str ());
    g_rmdir (dir_.c_str ());
    g_clear_object (&runner_);
  }

  // The variable belongs to the process. It is removed here rather than in run, so that a test
  // that returns early does not leave its scenario to the next monitor.
  void TearDown () override { g_unsetenv ("TVX_VALIDATE_SCENARIO"); }

  /* Runs pipeline under a monitor with the scenario text until the scenario
   * asks for the NULL state; returns the critical reports' count. */
  int run (TvxElement *pipeline, const std::string &text, SinkWatch *watch = nullptr)
  {
    // The same file is written anew by each run.
    std::string path = dir_ + "/test.scenario";
    g_file_set_contents (path.c_str (), text.c_str (), -1, nullptr);
    // Has to be set before the monitor is created, because the scenario is picked up from the
    // environment at that point and asked for right after.
    g_setenv ("TVX_VALIDATE_SCENARIO", path.c_str (), TRUE);
    tvx::RefPtr<TvxValidateMonitor> monitor (tvx_validate_monitor_factory_create (TVX_OBJECT (pipeline), runner_, nullptr));
    tvx::RefPtr<TvxValidateScenario> scenario (
        tvx_validate_bin_monitor_get_scenario (TVX_VALIDATE_BIN_MONITOR (monitor.get ())));
    // Shows that the scenario text was accepted. It is EXPECT and not ASSERT, as the fatal form
    // cannot be used in a function that returns a value.
    EXPECT_TRUE (scenario);
    if (watch)
      g_signal_connect (scenario.get (), "action-done", G_CALLBACK (action_done_cb), watch);

    GMainLoop *loop = g_main_loop_new (nullptr, FALSE);
    tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline)));
    // Ends the loop only when NULL is requested; requests for other states and all other messages
    // pass by.
    gulong id = g_signal_connect (bus.get (), "message", G_CALLBACK (+[] (TvxBus *, TvxMessage *m, gpointer l) {
                                    TvxState state = TVX_STATE_VOID_PENDING;
                                    if (TVX_MESSAGE_TYPE (m) == TVX_MESSAGE_REQUEST_STATE) {
                                      tvx_message_parse_request_state (m, &state);
                                      if (state == TVX_STATE_NULL)
                                        g_main_loop_quit (static_cast<GMainLoop *> (l));
                                    }
                                  }),
                                  loop);
    // Kept as a source and not as an id: destroying it later is then valid whether or not it has
    // already fired and removed itself.
    GSource *guard = g_timeout_source_new_seconds (20);
    // Lives on the stack of run, which works because the source is destroyed before run returns.
    struct GuardData {
      GMainLoop *loop;
      TvxElement *pipeline;
    } guard_data{ loop, pipeline };
    g_source_set_callback (guard, [] (gpointer d) {
      auto *g = static_cast<GuardData *> (d);
      TvxState state = TVX_STATE_VOID_PENDING, pending = TVX_STATE_VOID_PENDING;
      // With a timeout of 0 this reads the state as it is now and does not wait for a pipeline
      // that may be stuck.
      TvxStateChangeReturn ret = tvx_element_get_state (g->pipeline, &state, &pending, 0);
      std::string states;
      // Lists each element with its current and pending state, so that the failure text shows
      // which one holds up the pipeline.
      TvxIterator *it = tvx_bin_iterate_recurse (TVX_BIN (g->pipeline));
      tvx::Value item;
      while (tvx_iterator_next (it, &item) == TVX_ITERATOR_OK) {
        auto *e = static_cast<TvxElement *> (g_value_get_object (item.get ()));
        TvxState s = TVX_STATE_VOID_PENDING, p = TVX_STATE_VOID_PENDING;
        tvx_element_get_state (e, &s, &p, 0);
        tvx::CharPtr name (tvx_object_get_name (TVX_OBJECT (e)));
        states += std::string (" ") + name.get () + "=" + tvx_element_state_get_name (s) + "/" + tvx_element_state_get_name (p);
        // Drops the element held by item before the next round. e is borrowed from item, so this
        // has to come last.
        item.reset ();
      }
      tvx_iterator_free (it);
      ADD_FAILURE () << "the scenario did not end; the pipeline is " << tvx_element_state_get_name (state)
                     << " pending " << tvx_element_state_get_name (pending) << " (" << ret << ")" << states;
      // Lets run go on to its clean-up after the failure instead of blocking the whole program.
      g_main_loop_quit (g->loop);
      return G_SOURCE_REMOVE;
    }, &guard_data, nullptr);
    g_source_attach (guard, nullptr);
    // Playing starts only now, with the message handler and the guard in place, so an early
    // request for NULL is not missed.
    tvx_element_set_state (pipeline, TVX_STATE_PLAYING);
    g_main_loop_run (loop);
    // From here on guard_data is no longer used. The bus handler is disconnected before the loop
    // is released below, as it holds a plain pointer to it.
    g_source_destroy (guard);
    g_source_unref (guard);
    g_signal_handler_disconnect (bus.get (), id);
    // The guard is gone by now, so this state change runs under a check of its own.
    tvxtest::within ("setting the pipeline to NULL", [pipeline] { tvx_element_set_state (pipeline, TVX_STATE_NULL); });
    g_main_loop_unref (loop);

    int criticals = 0;
    GList *reports = tvx_validate_runner_get_reports (runner_);
    for (GList *l = reports; l; l = l->next) {
      auto *r = static_cast<TvxValidateReport *> (l->data);
      // A report of any level fails the test, while only critical ones are counted in the result.
      // A warning therefore fails a test whose run returned 0.
      ADD_FAILURE () << "report: " << r->issue->summary << ": " << tvx::str_or_null (r->message);
      criticals += r->level == TVX_VALIDATE_REPORT_LEVEL_CRITICAL;
    }
    // Frees the list together with the reference held on each report.
    g_list_free_full (reports, reinterpret_cast<GDestroyNotify> (tvx_validate_report_unref));
    return criticals;
  }

  static std::string dir_;
  static TvxValidateRunner *runner_;
};

std::string ScenarioPlayback::dir_;
TvxValidateRunner *ScenarioPlayback::runner_ = nullptr;

// The (string) keeps the sign as part of the value: +1 means the next track, not track number 1.
// The switch comes at 0.05 s, early in the four-second file.
constexpr const char SWITCH[] = "switch-track, playback-time=0.05, type=audio, index=(string)+1\n";

class PlaybinSwitch : public ScenarioPlayback, public testing::WithParamInterface<const char *> {};

/* playbin switches through its properties, playbin3 through a stream selection */
TEST_P (PlaybinSwitch, PlaysTheNextAudioTrack)
{
  auto playbin = tvx::sink_ref (tvx_element_factory_make (GetParam (), nullptr));
  ASSERT_TRUE (playbin);
  TvxElement *sink = tvx_element_factory_make ("fakesink", "audio-out");
  // A fakesink does not wait for the clock by default. Without this the file could run through
  // before the switch is due.
  g_object_set (sink, "sync", TRUE, nullptr);
  tvx::RefPtr<TvxPad> pad (tvx_element_get_static_pad (sink, "sink"));
  SinkWatch watch;
  // Put on the pad before the pipeline starts, so that no buffer passes unseen.
  tvx_pad_add_probe (pad.get (), TVX_PAD_PROBE_TYPE_BUFFER, count_buffer, &watch, nullptr);
  tvx::CharPtr uri (g_strdup_printf ("file://%s/av.tvxm", dir_.c_str ()));
  g_object_set (playbin.get (), "uri", uri.get (), "audio-sink", sink, nullptr);
  EXPECT_EQ (run (playbin.get (), SWITCH, &watch), 0);
  // Without this check a switch that never happened would also satisfy the last one, as the counts
  // would stay at zero.
  EXPECT_TRUE (watch.switched.load ());
  EXPECT_GT (watch.silent_after.load (), 0);
  // A single buffer of the old track after action-done fails the test, so the action may report
  // itself done only when the old data is out of the way.
  EXPECT_EQ (watch.sounding_after.load (), 0);
}

INSTANTIATE_TEST_SUITE_P (Factories, PlaybinSwitch, testing::Values ("playbin", "playbin3"));

/* A relative switch back from the first pad lands on the last one. Live
 * sources keep the inactive track in step with the active one. */
TEST_F (ScenarioPlayback, SwitchTrackOnAnInputSelectorWrapsBackwards)
{
  auto pipeline = tvx::sink_ref (tvx_parse_launch (
      "audiotestsrc is-live=true num-buffers=30 samplesperbuffer=267 ! audio/x-raw,rate=8000,channels=1 ! s.sink_0 "
      "audiotestsrc is-live=true num-buffers=30 samplesperbuffer=267 wave=silence ! audio/x-raw,rate=8000,channels=1 ! "
      "s.sink_1 "
      "input-selector name=s ! fakesink name=out sync=true",
      nullptr));
  ASSERT_TRUE (pipeline);
  /* the sounding track plays first, whichever source starts first */
  tvx::RefPtr<TvxElement> selector (tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "s"));
  // active-pad is set before run starts the pipeline, so the relative index counts from sink_0.
  tvx::RefPtr<TvxPad> first (tvx_element_get_static_pad (selector.get (), "sink_0"));
  g_object_set (selector.get (), "active-pad", first.get (), nullptr);
  tvx::RefPtr<TvxElement> out (tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "out"));
  tvx::RefPtr<TvxPad> pad (tvx_element_get_static_pad (out.get (), "sink"));
  SinkWatch watch;
  tvx_pad_add_probe (pad.get (), TVX_PAD_PROBE_TYPE_BUFFER, count_buffer, &watch, nullptr);
  // One step back from sink_0 leaves the range and has to come round to sink_1. Each source sends
  // 30 * 267 / 8000, about 1 s, so some 0.8 s of silence is left after 0.2 s.
  EXPECT_EQ (run (pipeline.get (), "switch-track, playback-time=0.2, type=audio, index=(string)-1\n", &watch), 0);
  EXPECT_TRUE (watch.switched.load ());
  EXPECT_GT (watch.silent_after.load (), 0);
  EXPECT_EQ (watch.sounding_after.load (), 0);
}

/* Hundreds of flushing seeks through queues and a tee, one after another. */
TEST_F (ScenarioPlayback, FlushingSeekStormEndsCleanly)
{
  // Three sinks behind four queues. The two behind the tee have different limits, so their
  // branches fill up differently when a flush arrives. The second audio track of the file is not
  // linked.
  std::string description = "filesrc location=" + dir_ + "/short.tvxm ! tvxmdemux name=d d.video_0 ! queue ! "
                            "tvxtoyvideodec ! tee name=t t. ! queue ! fakesink sync=true "
                            "t. ! queue max-size-buffers=3 ! fakesink sync=true "
                            "d.audio_0 ! queue ! tvxtoyaudiodec ! fakesink sync=true";
  auto pipeline = tvx::sink_ref (tvx_parse_launch (description.c_str (), nullptr));
  ASSERT_TRUE (pipeline);
  // 400 seeks in all, which must end within the 20 seconds of the guard. Each goes back to its own
  // playback-time, so the next repeat is due as soon as the position is there again.
  EXPECT_EQ (run (pipeline.get (), "seek, playback-time=0.1, start=0.1, flags=flush, repeat=300\n"
                                   "seek, playback-time=0.2, start=0.2, flags=accurate+flush, repeat=100\n"),
             0);
}

} // namespace
