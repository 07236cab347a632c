/* videotestsrc and audiotestsrc in pipelines: the bytes and timestamps of
 * each buffer (the same in two runs, the same after a seek to a frame, and
 * pinned checksums), num-buffers, caps fixation, duration answers, segment
 * seeks ending in one SEGMENT_DONE of the pipeline, reverse playback. */
#include <gtest/gtest.h>
#include <tvx/tvx-bin.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-value.h>

#include <mutex>
#include <string>
#include <vector>

// Checks test sources by running real pipelines and comparing what reaches the sink. PipelineRun
// builds a pipeline from text and appends a fakesink, whose handoff callback turns the buffers it
// is given into Frame records under a mutex. The test thread drives the states, waits on the bus
// and then reads copies of those records. EventLog adds a second view: a pad probe that notes end
// and flush events with their seqnums. Tables of cases feed the parameterised tests, and several
// tests play a stream whole first and use that run as the reference for a seek.
TVX_DEFINE_REF_OPS (TvxMessage, tvx_message_ref, tvx_message_unref);
TVX_DEFINE_REF_OPS (TvxCaps, tvx_caps_ref, tvx_caps_unref);
TVX_DEFINE_REF_OPS (TvxEvent, tvx_event_ref, tvx_event_unref);

namespace {

// What is kept of one rendered buffer. The handoff callback fills it by position, so the order of
// the fields matters there.
struct Frame {
  TvxClockTime pts, duration;
  guint64 offset;
  gsize size;
  std::string sha1;
};

/* A pipeline from a description ending in "fakesink name=sink"; records every
 * rendered buffer. */
class PipelineRun {
public:
  // A failed parse is reported with EXPECT, not ASSERT, because ASSERT returns from the function
  // and cannot be used in a constructor. The object then exists with a null pipeline, and
  // play_to_eos answers false.
  explicit PipelineRun (const std::string &description)
  {
    GError *error = nullptr;
    // The suffix continues the last chain of the description, so with two chains only the last one
    // is recorded. sync=false lets the sink render without waiting for the clock, and
    // signal-handoffs=true is what makes it call handoff_cb.
    pipeline = tvx::sink_ref (tvx_parse_launch ((description + " ! fakesink name=sink silent=true sync=false "
                                                                "signal-handoffs=true").c_str (),
                                                &error));
    EXPECT_EQ (error, nullptr) << (error ? error->message : "");
    if (error)
      g_error_free (error);
    if (!pipeline)
      return;
    tvx::RefPtr<TvxElement> sink (tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "sink"));
    // The callback gets a bare pointer to this object, which therefore has to stay where it is
    // while the pipeline runs. The mutex member already rules out copying.
    g_signal_connect (sink.get (), "handoff", G_CALLBACK (handoff_cb), this);
  }
  // The pipeline has to be stopped here in the body: members are destroyed in reverse order, so
  // recorded and lock go before pipeline, and a handoff arriving then would use dead members.
  ~PipelineRun ()
  {
    if (pipeline)
      tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  }

  /* Runs to EOS from the current state; false on error or timeout. */
  bool
  play_to_eos ()
  {
    // With a null pipeline the test fails here instead of crashing. An asynchronous change is
    // accepted; only an outright FAILURE ends the run at once.
    if (!pipeline || tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING) == TVX_STATE_CHANGE_FAILURE)
      return false;
    // One wait of at most 5 seconds covers the whole run. An error yields TVX_MESSAGE_ERROR and a
    // timeout yields 0, so both compare unequal to EOS and give false.
    bool eos = wait_for (TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)) == TVX_MESSAGE_EOS;
    /* the change to PLAYING finishes on a thread of the pipeline's own: let it end before teardown */
    tvx_element_get_state (pipeline.get (), nullptr, nullptr, 5 * TVX_SECOND);
    return eos;
  }

  // Waits until PAUSED is really reached, at most 5 seconds. The pipeline must have been parsed,
  // as this method does not check for null.
  bool
  pause ()
  {
    tvx_element_set_state (pipeline.get (), TVX_STATE_PAUSED);
    // The result of the set call is not looked at, because this answer also covers a change that
    // finishes later. Anything but SUCCESS, a change still under way included, gives false.
    return tvx_element_get_state (pipeline.get (), nullptr, nullptr, 5 * TVX_SECOND) == TVX_STATE_CHANGE_SUCCESS;
  }

  // Takes the first message of the given types off the bus, so a later wait does not see it again.
  // Returns 0 if none comes within 5 seconds.
  TvxMessageType
  wait_for (TvxMessageType types)
  {
    tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
    tvx::RefPtr<TvxMessage> msg (tvx_bus_timed_pop_filtered (bus.get (), 5 * TVX_SECOND, types));
    return msg ? TVX_MESSAGE_TYPE (msg.get ()) : TvxMessageType (0);
  }

  // Returns a copy made under the lock, so a test can keep its snapshot while the pipeline goes on
  // recording.
  std::vector<Frame>
  frames ()
  {
    std::scoped_lock guard (lock);
    return recorded;
  }
  // Needed between rounds on one pipeline, since neither a seek nor a state change empties the
  // record.
  void
  clear ()
  {
    std::scoped_lock guard (lock);
    recorded.clear ();
  }

  // Public because the tests look up elements, seek and query on it directly.
  tvx::RefPtr<TvxElement> pipeline;

private:
  // Called by the sink with the PipelineRun as user data, from whichever thread renders the
  // buffer. The checksum is computed before the lock is taken, so a reader waits only for the
  // push.
  static void
  handoff_cb (TvxElement *, TvxBuffer *buf, TvxPad *, PipelineRun *self)
  {
    TvxMapInfo map;
    // The checksum starts empty and stays so if the buffer cannot be mapped; the frame is recorded
    // all the same and still counts.
    Frame f{ TVX_BUFFER_PTS (buf), TVX_BUFFER_DURATION (buf), TVX_BUFFER_OFFSET (buf), tvx_buffer_get_size (buf), {} };
    if (tvx_buffer_map (buf, &map, TVX_MAP_READ)) {
      tvx::CharPtr sum (g_compute_checksum_for_data (G_CHECKSUM_SHA1, map.data, map.size));
      f.sha1 = sum.get ();
      tvx_buffer_unmap (buf, &map);
    }
    std::scoped_lock guard (self->lock);
    self->recorded.push_back (f);
  }

  // Guards recorded between the rendering side and the test thread.
  std::mutex lock;
  std::vector<Frame> recorded; /* under lock */
};

class TestSrcs : public testing::Test {
protected:
  // Runs once, before the first test of the suite. TRUE makes g_setenv replace a value inherited
  // from the caller, and the change lasts for the rest of the process.
  static void
  SetUpTestSuite ()
  {
    g_setenv ("TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
    tvx_init (nullptr, nullptr);
  }
};

// One stream and what its buffers must look like. Count has to be at least 1, because the test
// reads the first frame of the run.
struct OutputCase {
  const char *description;
  guint count;
  TvxClockTime frame;     /* duration of each buffer */
  gsize size;             /* of each buffer */
  const char *first_sha1; /* pinned: the output must not drift between versions or machines */
};

// Parameterised suites derive from TestWithParam instead of TestSrcs, so each brings its own call
// to tvx_init.
class TestSrcOutput : public testing::TestWithParam<OutputCase> {
protected:
  static void SetUpTestSuite () { tvx_init (nullptr, nullptr); }
};

TEST_P (TestSrcOutput, SameBytesEveryRunWithFrameTimestamps)
{
  const OutputCase &c = GetParam ();
  std::vector<Frame> runs[2];
  // Each pass builds a fresh pipeline and destroys it before the next, so equal checksums cannot
  // come from state kept in an element.
  for (auto &frames : runs) {
    PipelineRun run (c.description);
    ASSERT_TRUE (run.play_to_eos ());
    frames = run.frames ();
  }
  // Both sizes are asserted before the loop, which indexes the two vectors up to count.
  ASSERT_EQ (runs[0].size (), c.count);
  ASSERT_EQ (runs[1].size (), c.count);
  for (guint i = 0; i < c.count; i++) {
    // Timestamps are exact multiples with no gap: at 10/1 the three frames lie at 0, 100 and 200
    // ms.
    EXPECT_EQ (runs[0][i].pts, i * c.frame) << i;
    EXPECT_EQ (runs[0][i].duration, c.frame) << i;
    EXPECT_EQ (runs[0][i].size, c.size) << i;
    EXPECT_EQ (runs[0][i].sha1, runs[1][i].sha1) << i;
  }
  // Only the first buffer is pinned; the later ones are held to equality between the two runs.
  EXPECT_EQ (runs[0][0].sha1, c.first_sha1);
}

// Sizes follow from the caps. I420 at 16x8 takes 16 * 8 * 3 / 2 = 192 bytes. RGB 5 pixels wide
// needs 15 bytes a row, padded to 16, so three rows take 48. Stereo F32LE takes 80 samples * 2
// channels * 4 bytes = 640. Audio durations are samples over rate: 100 / 10000 is 10 ms.
INSTANTIATE_TEST_SUITE_P (
    Table, TestSrcOutput,
    testing::Values (
        OutputCase{ "videotestsrc num-buffers=3 ! video/x-raw,width=16,height=8,framerate=10/1", 3,
                    100 * TVX_MSECOND, 16 * 8 * 3 / 2, "dcf9b25ccf7f2b17a6a1b01b7c5c442364782749" },
        OutputCase{ "videotestsrc pattern=snow num-buffers=3 ! video/x-raw,format=RGB,width=5,height=3,"
                    "framerate=25/1",
                    3, 40 * TVX_MSECOND, 16 * 3, "a149a854bdda0374ab20cd36b0e27695ea09a2f9" },
        OutputCase{ "videotestsrc pattern=ball num-buffers=2 ! video/x-raw,format=RGBA,width=8,height=8,"
                    "framerate=50/1",
                    2, 20 * TVX_MSECOND, 8 * 8 * 4, "45864fa9bb4b59b3ab335bd4bf55382e2ef7ae19" },
        OutputCase{ "videotestsrc pattern=white num-buffers=2 ! video/x-raw,format=GRAY8,width=4,height=2,"
                    "framerate=1/1",
                    2, TVX_SECOND, 8, "350b3e4970051a862285ae35ed486d2bc874b3c2" },
        OutputCase{ "audiotestsrc num-buffers=4 samplesperbuffer=100 ! audio/x-raw,rate=10000", 4,
                    10 * TVX_MSECOND, 200, "1164afeb0c5c478fea2239a2398432fd335a6746" },
        OutputCase{ "audiotestsrc wave=white-noise num-buffers=2 samplesperbuffer=80 ! "
                    "audio/x-raw,format=F32LE,rate=8000,channels=2",
                    2, 10 * TVX_MSECOND, 640, "5ce1d1d1932d1412a5329319a2e7910a772884cd" },
        OutputCase{ "audiotestsrc wave=square freq=1000 num-buffers=2 samplesperbuffer=80 ! "
                    "audio/x-raw,rate=8000",
                    2, 10 * TVX_MSECOND, 160, "b64ca6a8b4a28278a08526ab38ef2c8c543a738d" }));

// The description sets no caps, so what the pad carries in PAUSED is the source's own choice.
TEST_F (TestSrcs, VideoFixatesToDefaultsAndAnswersDuration)
{
  PipelineRun run ("videotestsrc name=src num-buffers=15");
  ASSERT_TRUE (run.pause ());
  tvx::RefPtr<TvxElement> src (tvx_bin_get_by_name (TVX_BIN (run.pipeline.get ()), "src"));
  tvx::RefPtr<TvxPad> pad (tvx_element_get_static_pad (src.get (), "src"));
  tvx::RefPtr<TvxCaps> caps (tvx_pad_get_current_caps (pad.get ()));
  ASSERT_NE (caps, nullptr);
  tvx::CharPtr text (tvx_caps_to_string (caps.get ()));
  EXPECT_STREQ (text.get (), "video/x-raw, format=(string)I420, width=(int)320, height=(int)240, "
                             "framerate=(fraction)30/1, pixel-aspect-ratio=(fraction)1/1");
  gint64 duration = -1;
  EXPECT_TRUE (tvx_element_query_duration (run.pipeline.get (), TVX_FORMAT_TIME, &duration));
  // 15 frames at the default 30/1 last 15 / 30 s = 500 ms.
  EXPECT_EQ (duration, gint64 (500 * TVX_MSECOND));
}

/* Audio caps are complete: more than two channels carry the channel mask of
 * their usual layout, unless downstream chose one. */
struct ChannelCase {
  // Caps text put between the source and the sink; it fixes the channel count and, in one case,
  // the mask too.
  const char *filter;
  const char *mask; /* the caps' channel-mask text; nullptr: none */
};
class TestSrcChannels : public testing::TestWithParam<ChannelCase> {
protected:
  static void SetUpTestSuite () { tvx_init (nullptr, nullptr); }
};

TEST_P (TestSrcChannels, NameTheirLayout)
{
  PipelineRun run (std::string ("audiotestsrc name=src num-buffers=2 ! ") + GetParam ().filter);
  // The caps are read in PAUSED, after preroll, when they have been negotiated.
  ASSERT_TRUE (run.pause ());
  tvx::RefPtr<TvxElement> src (tvx_bin_get_by_name (TVX_BIN (run.pipeline.get ()), "src"));
  tvx::RefPtr<TvxPad> pad (tvx_element_get_static_pad (src.get (), "src"));
  tvx::RefPtr<TvxCaps> caps (tvx_pad_get_current_caps (pad.get ()));
  ASSERT_NE (caps, nullptr);
  const TvxStructure *s = tvx_caps_get_structure (caps.get (), 0);
  const GValue *mask = tvx_structure_get_value (s, "channel-mask");
  // A null mask means the field must be missing from the caps, not merely zero; there is then
  // nothing to serialize.
  if (!GetParam ().mask) {
    EXPECT_EQ (mask, nullptr);
    return;
  }
  ASSERT_NE (mask, nullptr);
  tvx::CharPtr text (tvx_value_serialize (mask));
  EXPECT_STREQ (text.get (), GetParam ().mask);
}

// Each default mask has as many bits set as there are channels: 0x33 has 4, 0x3f has 6 and 0xc3f
// has 8. The last case sets a mask of 0 for three channels, which must be kept and not replaced by
// a default layout.
INSTANTIATE_TEST_SUITE_P (Table, TestSrcChannels, testing::Values (
    ChannelCase{ "audio/x-raw,channels=1", nullptr }, ChannelCase{ "audio/x-raw,channels=2", nullptr },
    ChannelCase{ "audio/x-raw,channels=4", "0x0000000000000033" },
    ChannelCase{ "audio/x-raw,channels=6", "0x000000000000003f" },
    ChannelCase{ "audio/x-raw,channels=8", "0x0000000000000c3f" },
    ChannelCase{ "audio/x-raw,channels=3,channel-mask=(bitmask)0x0", "0x0000000000000000" }));

/* A seek lands on the frame (or sample) at the seek time, and that frame has
 * the bytes it has when played from the start. */
struct SeekCase {
  const char *description;
  // May fall inside a frame. Frames that start before it are left out of the comparison.
  TvxClockTime seek_to;
  // Index in the full run of the first frame compared. For 250 ms at 10 frames a second, the
  // frames at 0, 100 and 200 ms start earlier, so it is 3.
  guint skipped; /* buffers before the seek point */
};

class TestSrcSeek : public testing::TestWithParam<SeekCase> {
protected:
  static void SetUpTestSuite () { tvx_init (nullptr, nullptr); }
};

// The full run is the reference, and its pipeline is gone before the second one is built. Frame i
// after the seek must equal frame i + skipped of that run.
TEST_P (TestSrcSeek, ResumesAtTheSeekPointWithTheSameBytes)
{
  const SeekCase &c = GetParam ();
  std::vector<Frame> whole;
  {
    PipelineRun run (c.description);
    ASSERT_TRUE (run.play_to_eos ());
    whole = run.frames ();
  }
  PipelineRun run (c.description);
  ASSERT_TRUE (run.pause ());
  ASSERT_TRUE (tvx_element_seek_simple (run.pipeline.get (), TVX_FORMAT_TIME,
                                        TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE),
                                        gint64 (c.seek_to)));
  // The flush makes the sink lose its preroll, so the state is waited for again before the
  // snapshot is taken.
  ASSERT_EQ (tvx_element_get_state (run.pipeline.get (), nullptr, nullptr, 5 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  /* the preroll before the seek is not what we compare */
  std::vector<Frame> before = run.frames ();
  ASSERT_TRUE (run.play_to_eos ());
  std::vector<Frame> after = run.frames ();
  // The record is only appended to here, so the first before.size () entries of the new snapshot
  // are exactly the old ones.
  after.erase (after.begin (), after.begin () + long (before.size ()));
  /* after a flushing seek in PAUSED the sink prerolls on the first new buffer: drop the old ones */
  while (!after.empty () && after.front ().pts < c.seek_to)
    after.erase (after.begin ());
  // Asserted first, as it keeps the index i + skipped inside the full run. With 10 frames and 5
  // skipped, 5 must remain.
  ASSERT_EQ (after.size (), whole.size () - c.skipped);
  for (size_t i = 0; i < after.size (); i++) {
    EXPECT_EQ (after[i].pts, whole[i + c.skipped].pts) << i;
    // Equal offsets show that the source's position count also moved with the seek and did not
    // restart at 0.
    EXPECT_EQ (after[i].offset, whole[i + c.skipped].offset) << i;
    EXPECT_EQ (after[i].sha1, whole[i + c.skipped].sha1) << i;
  }
}

// The audio buffers last 100 / 10000 s = 10 ms, so seeks to 30 and 60 ms skip 3 and 6 of them.
INSTANTIATE_TEST_SUITE_P (
    Table, TestSrcSeek,
    testing::Values (SeekCase{ "videotestsrc pattern=snow num-buffers=10 ! video/x-raw,width=8,height=8,framerate=10/1",
                               500 * TVX_MSECOND, 5 },
                     SeekCase{ "videotestsrc pattern=ball num-buffers=10 ! video/x-raw,width=8,height=8,framerate=10/1",
                               250 * TVX_MSECOND, 3 },
                     SeekCase{ "audiotestsrc num-buffers=8 samplesperbuffer=100 ! audio/x-raw,rate=10000",
                               30 * TVX_MSECOND, 3 },
                     SeekCase{ "audiotestsrc wave=white-noise num-buffers=8 samplesperbuffer=100 ! "
                               "audio/x-raw,rate=10000",
                               60 * TVX_MSECOND, 6 }));

TEST_F (TestSrcs, AudioAnswersDurationFromNumBuffers)
{
  PipelineRun run ("audiotestsrc num-buffers=10 samplesperbuffer=441");
  ASSERT_TRUE (run.pause ());
  gint64 duration = -1;
  EXPECT_TRUE (tvx_element_query_duration (run.pipeline.get (), TVX_FORMAT_TIME, &duration));
  // 10 * 441 = 4410 samples make 100 ms at the 44100 Hz the source picks when no rate is given.
  EXPECT_EQ (duration, gint64 (100 * TVX_MSECOND));
  ASSERT_TRUE (run.play_to_eos ());
  std::vector<Frame> frames = run.frames ();
  ASSERT_EQ (frames.size (), 10u);
  EXPECT_EQ (frames.back ().pts, 90 * TVX_MSECOND);
  // Audio offsets count samples, not buffers: the tenth buffer starts at sample 9 * 441 = 3969.
  EXPECT_EQ (frames.back ().offset, 9u * 441u);
}

/* A restart from READY keeps the pad's caps but not the source's format:
 * the source is told its caps again and plays the whole stream each time. */
TEST_F (TestSrcs, EveryRunAfterReadyPlaysTheWholeStream)
{
  for (const char *description :
       { "videotestsrc num-buffers=5 ! video/x-raw, format=(string)I420, width=(int)64, height=(int)48",
         "audiotestsrc num-buffers=5 samplesperbuffer=441" }) {
    SCOPED_TRACE (description);
    PipelineRun run (description);
    for (int round = 0; round < 3; round++) {
      SCOPED_TRACE (round);
      // Frames of the round before are still recorded, and without this the second round would
      // count 10 instead of 5.
      run.clear ();
      ASSERT_TRUE (run.pause ());
      ASSERT_TRUE (run.play_to_eos ());
      EXPECT_EQ (run.frames ().size (), 5u);
      // Stops at READY, not NULL, because the next round has to start with the caps still on the
      // pad.
      ASSERT_EQ (tvx_element_set_state (run.pipeline.get (), TVX_STATE_READY), TVX_STATE_CHANGE_SUCCESS);
    }
  }
}

TEST_F (TestSrcs, LiveSourcesDoNotPrerollAndKeepTheirTimestamps)
{
  for (const char *description :
       { "videotestsrc is-live=true num-buffers=3 ! video/x-raw,width=4,height=4,framerate=100/1",
         "audiotestsrc is-live=true num-buffers=3 samplesperbuffer=80 ! audio/x-raw,rate=8000" }) {
    PipelineRun run (description);
    // The state is set directly and not through pause (), which takes only SUCCESS as an answer. A
    // live source produces no data in PAUSED, hence NO_PREROLL.
    EXPECT_EQ (tvx_element_set_state (run.pipeline.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_NO_PREROLL)
        << description;
    ASSERT_TRUE (run.play_to_eos ()) << description;
    std::vector<Frame> frames = run.frames ();
    ASSERT_EQ (frames.size (), 3u) << description;
    // Buffers last 10 ms in both cases (1 / 100 s and 80 / 8000 s), so the third starts at 20 ms.
    EXPECT_EQ (frames[2].pts, 20 * TVX_MSECOND) << description;
  }
}

// Reads the first sample of a square wave at three volumes, taken from an identity element ahead
// of the sink because Frame keeps only a checksum.
TEST_F (TestSrcs, AudioVolumeScalesSamples)
{
  std::vector<gint16> peak;
  for (const char *volume : { "1.0", "0.5", "0" }) {
    PipelineRun run (std::string ("audiotestsrc wave=square freq=100 num-buffers=1 samplesperbuffer=100 volume=") + volume +
             " ! audio/x-raw,rate=10000 ! identity name=tap signal-handoffs=true");
    tvx::RefPtr<TvxElement> tap (tvx_bin_get_by_name (TVX_BIN (run.pipeline.get ()), "tap"));
    gint16 first = 0;
    // The plus sign turns the lambda into a plain function pointer, which the G_CALLBACK cast
    // needs. With num-buffers=1 the handler has a single buffer to read.
    g_signal_connect (tap.get (), "handoff", G_CALLBACK (+[] (TvxElement *, TvxBuffer *buf, gint16 *out) {
                        tvx_buffer_extract (buf, 0, out, 2);
                      }),
                      &first);
    ASSERT_TRUE (run.play_to_eos ());
    // The two bytes were copied raw and are little-endian, so they are converted for the host
    // before the comparison.
    peak.push_back (GINT16_FROM_LE (first));
  }
  // Half of 32767 is 16383.5, and the expected 16384 requires rounding up and not cutting off.
  EXPECT_EQ (peak, (std::vector<gint16>{ 32767, 16384, 0 }));
}

/* The ends (EOS, SEGMENT_DONE) and flushes a pad sends, in order. */
class EventLog {
public:
  // The log begins when the probe is added, so it is created before the state change or seek whose
  // events matter.
  explicit EventLog (TvxElement *element, const char *pad_name)
  {
    tvx::RefPtr<TvxPad> pad (tvx_element_get_static_pad (element, pad_name));
    // Flush events are asked for with a flag of their own, next to the one for downstream events.
    tvx_pad_add_probe (pad.get (), TvxPadProbeType (TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | TVX_PAD_PROBE_TYPE_EVENT_FLUSH),
                       probe_cb, this, nullptr);
  }
  std::vector<std::pair<TvxEventType, guint32>>
  events ()
  {
    std::scoped_lock guard (lock);
    return seen;
  }

private:
  static TvxPadProbeReturn
  probe_cb (TvxPad *, TvxPadProbeInfo *info, gpointer data)
  {
    auto *self = static_cast<EventLog *> (data);
    TvxEvent *event = TVX_PAD_PROBE_INFO_EVENT (info);
    // Only the start of a flush is kept, so one flushing seek leaves one entry.
    if (TVX_EVENT_TYPE (event) == TVX_EVENT_EOS || TVX_EVENT_TYPE (event) == TVX_EVENT_SEGMENT_DONE ||
        TVX_EVENT_TYPE (event) == TVX_EVENT_FLUSH_START) {
      std::scoped_lock guard (self->lock);
      self->seen.emplace_back (TVX_EVENT_TYPE (event), tvx_event_get_seqnum (event));
    }
    // The probe only watches: OK lets the event go on unchanged.
    return TVX_PAD_PROBE_OK;
  }
  std::mutex lock;
  std::vector<std::pair<TvxEventType, guint32>> seen;
};

/* A segment seek on two sources: each ends its segment with SEGMENT_DONE (a
 * message, and an event downstream) instead of EOS; the pipeline tells the
 * application once, when both are done, with the seek's seqnum and stop. A
 * non-flushing seek from there plays on to EOS. */
TEST_F (TestSrcs, SegmentSeekEndsWithOneSegmentDoneOfThePipeline)
{
  // Two separate chains. The audio one ends in its own sink, a, and the video one is joined to the
  // recording sink, so run.frames () holds video only. Both last 2 s: 20 * 1000 / 10000 for audio
  // and 20 / 10 for video.
  PipelineRun run ("audiotestsrc name=asrc num-buffers=20 samplesperbuffer=1000 ! audio/x-raw,rate=10000 ! "
                   "fakesink name=a sync=false silent=true "
                   "videotestsrc name=vsrc num-buffers=20 ! video/x-raw,width=8,height=8,framerate=10/1");
  tvx::RefPtr<TvxElement> asrc (tvx_bin_get_by_name (TVX_BIN (run.pipeline.get ()), "asrc"));
  tvx::RefPtr<TvxElement> vsrc (tvx_bin_get_by_name (TVX_BIN (run.pipeline.get ()), "vsrc"));
  EventLog alog (asrc.get (), "src"), vlog (vsrc.get (), "src");
  ASSERT_TRUE (run.pause ());
  const TvxClockTime stop = 500 * TVX_MSECOND;
  TvxEvent *seek = tvx_event_new_seek (1.0, TVX_FORMAT_TIME, TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_SEGMENT),
                                       TVX_SEEK_TYPE_SET, 0, TVX_SEEK_TYPE_SET, gint64 (stop));
  // Read before sending, as the event is not touched once it has been sent.
  guint32 seqnum = tvx_event_get_seqnum (seek);
  ASSERT_TRUE (tvx_element_send_event (run.pipeline.get (), seek));
  /* ASYNC while the sinks preroll again after the flush, SUCCESS when they already have */
  ASSERT_NE (tvx_element_set_state (run.pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);

  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (run.pipeline.get ())));
  const auto types = TvxMessageType (TVX_MESSAGE_SEGMENT_START | TVX_MESSAGE_SEGMENT_DONE | TVX_MESSAGE_EOS |
                                     TVX_MESSAGE_ERROR);
  // Gives the next message of interest, or null when a wait of 5 seconds runs out. EOS and ERROR
  // are in the filter so that one arriving too early fails the type checks below instead of
  // passing unseen.
  auto next = [&] () {
    tvx::RefPtr<TvxMessage> m;
    /* the filter's bits are shared by extended types: check the type again */
    do
      m.reset (tvx_bus_timed_pop_filtered (bus.get (), 5 * TVX_SECOND, types));
    while (m && (TVX_MESSAGE_TYPE (m.get ()) & ~types));
    return m;
  };
  tvx::RefPtr<TvxMessage> m = next ();
  ASSERT_TRUE (m);
  ASSERT_EQ (TVX_MESSAGE_TYPE (m.get ()), TVX_MESSAGE_SEGMENT_START);
  // The source must be the pipeline itself: a message forwarded from one of the two elements would
  // fail here.
  EXPECT_EQ (TVX_MESSAGE_SRC (m.get ()), TVX_OBJECT (run.pipeline.get ()));
  EXPECT_EQ (TVX_MESSAGE_SEQNUM (m.get ()), seqnum);
  // This must be the very next message, so a second SEGMENT_START, one for each source for
  // example, would be caught.
  m = next ();
  ASSERT_TRUE (m);
  ASSERT_EQ (TVX_MESSAGE_TYPE (m.get ()), TVX_MESSAGE_SEGMENT_DONE);
  EXPECT_EQ (TVX_MESSAGE_SRC (m.get ()), TVX_OBJECT (run.pipeline.get ()));
  EXPECT_EQ (TVX_MESSAGE_SEQNUM (m.get ()), seqnum);
  TvxFormat format = TVX_FORMAT_UNDEFINED;
  gint64 position = -1;
  tvx_message_parse_segment_done (m.get (), &format, &position);
  EXPECT_EQ (format, TVX_FORMAT_TIME);
  EXPECT_EQ (position, gint64 (stop));
  std::vector<Frame> frames = run.frames ();
  ASSERT_FALSE (frames.empty ());
  // The stop is exclusive: with a stop of 500 ms the last 100 ms frame starts at 400.
  EXPECT_EQ (frames.back ().pts, stop - 100 * TVX_MSECOND);

  // Without FLUSH and with an open stop, the stream goes on from 500 ms to its natural end. The
  // last of the 20 frames then starts at 1900 ms.
  TvxEvent *on = tvx_event_new_seek (1.0, TVX_FORMAT_TIME, TVX_SEEK_FLAG_NONE, TVX_SEEK_TYPE_SET, gint64 (stop),
                                     TVX_SEEK_TYPE_SET, -1);
  guint32 on_seqnum = tvx_event_get_seqnum (on);
  ASSERT_TRUE (tvx_element_send_event (run.pipeline.get (), on));
  m = next ();
  ASSERT_TRUE (m);
  ASSERT_EQ (TVX_MESSAGE_TYPE (m.get ()), TVX_MESSAGE_EOS);
  EXPECT_EQ (run.frames ().back ().pts, 1900 * TVX_MSECOND);
  using Seen = std::vector<std::pair<TvxEventType, guint32>>;
  // The whole list is compared, so it also shows what must not occur: no EOS after the first
  // segment and no flush from the second seek. Each end carries the seqnum of the seek that led to
  // it.
  const Seen expected{ { TVX_EVENT_FLUSH_START, seqnum }, { TVX_EVENT_SEGMENT_DONE, seqnum }, { TVX_EVENT_EOS, on_seqnum } };
  EXPECT_EQ (alog.events (), expected);
  EXPECT_EQ (vlog.events (), expected);
  // EOS was popped directly here, so the wait that play_to_eos makes before teardown is repeated.
  tvx_element_get_state (run.pipeline.get (), nullptr, nullptr, 5 * TVX_SECOND);
}

/* Reverse playback: the buffers of the segment come last first, each with
 * the timestamps and (whole buffers) the bytes it has played forwards, and
 * the stream ends at the segment's start. */
struct ReverseCase {
  const char *description;
  // Start is below stop although playback runs from stop down to start.
  TvxClockTime start, stop; /* stop none: from the end */
  // Expected timestamps in playing order, highest first.
  std::vector<TvxClockTime> pts;
};

class TestSrcReverse : public testing::TestWithParam<ReverseCase> {
protected:
  static void SetUpTestSuite () { tvx_init (nullptr, nullptr); }
};

// A forward run supplies the reference bytes; the same description is then played at rate -1.0 and
// its order and content are checked.
TEST_P (TestSrcReverse, PlaysTheSegmentBackwards)
{
  const ReverseCase &c = GetParam ();
  std::vector<Frame> whole;
  {
    PipelineRun run (c.description);
    ASSERT_TRUE (run.play_to_eos ());
    whole = run.frames ();
  }
  PipelineRun run (c.description);
  ASSERT_TRUE (run.pause ());
  // Drops whatever was recorded before the seek, so that the list of timestamps holds only the
  // reverse run.
  run.clear ();
  // A stop of none is passed as -1, which leaves the end open and makes playback begin at the last
  // buffer.
  ASSERT_TRUE (tvx_element_seek (run.pipeline.get (), -1.0, TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH, TVX_SEEK_TYPE_SET,
                                 gint64 (c.start), TVX_SEEK_TYPE_SET,
                                 c.stop == TVX_CLOCK_TIME_NONE ? -1 : gint64 (c.stop)));
  ASSERT_TRUE (run.play_to_eos ());
  std::vector<Frame> frames = run.frames ();
  std::vector<TvxClockTime> pts;
  for (const Frame &f : frames)
    pts.push_back (f.pts);
  EXPECT_EQ (pts, c.pts);
  // Frames are paired by timestamp and size. A buffer whose size differs from that of the forward
  // run finds no partner and has only its timestamp checked.
  for (const Frame &f : frames)
    for (const Frame &w : whole)
      if (w.pts == f.pts && w.size == f.size) {
        EXPECT_EQ (f.sha1, w.sha1) << f.pts;
      }
}

/* A flushing seek the segment cannot take (its start after its stop) is
 * refused before anything is flushed: the stream plays on in its segment. */
TEST_F (TestSrcs, RefusedFlushingSeekFlushesNothing)
{
  PipelineRun run ("videotestsrc name=src num-buffers=10 ! video/x-raw,width=8,height=8,framerate=10/1");
  tvx::RefPtr<TvxElement> src (tvx_bin_get_by_name (TVX_BIN (run.pipeline.get ()), "src"));
  // Attached before the pause, so a flush sent at any time during the test would be in the log.
  EventLog log (src.get (), "src");
  ASSERT_TRUE (run.pause ());
  // Start 800 ms lies after stop 200 ms, so the seek has to return false.
  EXPECT_FALSE (tvx_element_seek (run.pipeline.get (), 1.0, TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH, TVX_SEEK_TYPE_SET,
                                  gint64 (800 * TVX_MSECOND), TVX_SEEK_TYPE_SET, gint64 (200 * TVX_MSECOND)));
  ASSERT_TRUE (run.play_to_eos ());
  EXPECT_EQ (run.frames ().size (), 10u);
  // EOS as the only entry proves that no FLUSH_START passed the source pad, and the 10 frames show
  // that the original segment was played in full.
  ASSERT_EQ (log.events ().size (), 1u);
  EXPECT_EQ (log.events ().front ().first, TVX_EVENT_EOS);
}

// Buffers that only partly overlap the segment are included at both ends. For audio from 15 to 55
// ms with 10 ms buffers, the one at 50 holds the stop and the one at 10 holds the start, so the
// order is 50, 40, 30, 20, 10.
INSTANTIATE_TEST_SUITE_P (
    Table, TestSrcReverse,
    testing::Values (
        ReverseCase{ "videotestsrc pattern=ball num-buffers=10 ! video/x-raw,width=8,height=8,framerate=10/1",
                     200 * TVX_MSECOND, 750 * TVX_MSECOND,
                     { 700 * TVX_MSECOND, 600 * TVX_MSECOND, 500 * TVX_MSECOND, 400 * TVX_MSECOND,
                       300 * TVX_MSECOND, 200 * TVX_MSECOND } },
        /* the frame on show at the start is the last one */
        ReverseCase{ "videotestsrc num-buffers=10 ! video/x-raw,width=8,height=8,framerate=10/1", 650 * TVX_MSECOND,
                     TVX_CLOCK_TIME_NONE, { 900 * TVX_MSECOND, 800 * TVX_MSECOND, 700 * TVX_MSECOND, 600 * TVX_MSECOND } },
        ReverseCase{ "videotestsrc num-buffers=4 ! video/x-raw,width=8,height=8,framerate=10/1", 0, TVX_CLOCK_TIME_NONE,
                     { 300 * TVX_MSECOND, 200 * TVX_MSECOND, 100 * TVX_MSECOND, 0 } },
        ReverseCase{ "audiotestsrc num-buffers=8 samplesperbuffer=100 ! audio/x-raw,rate=10000", 15 * TVX_MSECOND,
                     55 * TVX_MSECOND,
                     { 50 * TVX_MSECOND, 40 * TVX_MSECOND, 30 * TVX_MSECOND, 20 * TVX_MSECOND, 10 * TVX_MSECOND } },
        ReverseCase{ "audiotestsrc wave=white-noise num-buffers=3 samplesperbuffer=100 ! audio/x-raw,rate=10000", 0,
                     TVX_CLOCK_TIME_NONE, { 20 * TVX_MSECOND, 10 * TVX_MSECOND, 0 } }));

} // namespace
