/* playbin, playbin3 and uridecodebin on a real TVXM file with one video and
 * two audio streams (silence and a sine, told apart by their samples), made
 * in the test with tvxmmux from the test sources and the toy encoders: play
 * to EOS, switch the audio stream mid-stream, reverse playback to the start,
 * accurate and key-unit seeks, stream selection, and the two command lines
 * of the README run through the built tvx-launch-1.0. */
#include "support/tvx-test-elements.hh"

#include <tvx/tvx-caps.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-stream-collection.h>
#include <tvx/tvx-stream.h>

#include <glib/gstdio.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* 2 s: 60 frames at 30/s (a key frame each second), and audio to match */
constexpr int video_frames = 60;
// The 86 buffers hold 86 * 1024 = 88064 samples, about 1.997 s, so the audio ends just before the
// 2 s of video and the file's duration is the video's.
constexpr int audio_buffers = 86; /* 1024 samples at 44100 Hz */

// Set by SetUpTestSuite and read by the tests after it. PlayBinTvxmSeek inherits that static
// function, so each of the two suites writes a file of its own, stores its path here and removes
// it again in TearDownTestSuite.
std::string tvxm_file;

/* The words of the README's line that makes the file, for `path`. */
std::vector<std::string>
make_file_words (const std::string &path)
{
  // One entry is one argument, with no shell quoting, so the same list serves tvx_parse_launchv
  // and the spawned tool. The order of the branches matters: silence is linked to the muxer first
  // and becomes audio stream 0, the sine stream 1. The two num-buffers values must agree with
  // video_frames and audio_buffers.
  return { "videotestsrc", "num-buffers=60", "!", "tvxtoyvideoenc", "!", "tvxmmux", "name=m", "!", "filesink",
           "location=" + path, "audiotestsrc", "num-buffers=86", "wave=silence", "!", "tvxtoyaudioenc", "!",
           "m.audio_%u", "audiotestsrc", "num-buffers=86", "wave=sine", "!", "tvxtoyaudioenc", "!", "m.audio_%u" };
}

/* What a sink received. */
struct Seen {
  std::mutex lock;
  std::vector<TvxClockTime> pts;  /* under lock */
  std::vector<bool> sound;        /* under lock: a non-zero sample in the buffer */
  // record_cb reads this without the lock, so it has to be set before the pipeline starts.
  std::function<void (size_t)> on_buffer; /* called with the count, no lock */
};

// Classes a buffer by its raw bytes: silence is all zero bytes, and one non-zero byte is enough to
// count as sound. A buffer that cannot be mapped is recorded as silent.
TvxPadProbeReturn
record_cb (TvxPad *, TvxPadProbeInfo *info, gpointer data) noexcept
{
  auto *seen = static_cast<Seen *> (data);
  TvxBuffer *buffer = TVX_PAD_PROBE_INFO_BUFFER (info);
  bool sound = false;
  TvxMapInfo map;
  if (tvx_buffer_map (buffer, &map, TVX_MAP_READ)) {
    for (gsize i = 0; i < map.size && !sound; i++)
      sound = map.data[i] != 0;
    tvx_buffer_unmap (buffer, &map);
  }
  // The count is copied under the lock, so on_buffer gets this buffer's number, starting at 1. The
  // call is made after the lock is released, since the callback may change the pipeline.
  size_t n;
  {
    std::scoped_lock guard (seen->lock);
    seen->pts.push_back (TVX_BUFFER_PTS (buffer));
    seen->sound.push_back (sound);
    n = seen->pts.size ();
  }
  if (seen->on_buffer)
    seen->on_buffer (n);
  return TVX_PAD_PROBE_OK;
}

/* EOS or ERROR from `bus` (0 on timeout); an error fails the test. */
TvxMessageType
wait_end (TvxBus *bus)
{
  // The 20 s limit holds for one wait and starts again after a message that is neither of the two,
  // so it bounds the gap between messages and not the whole run.
  for (;;) {
    tvx::RefPtr<TvxMessage> m (
        tvx_bus_timed_pop_filtered (bus, 20 * TVX_SECOND, TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)));
    if (!m)
      return TvxMessageType (0);
    TvxMessageType type = TVX_MESSAGE_TYPE (m.get ());
    if (type == TVX_MESSAGE_ERROR) {
      GError *error = nullptr;
      char *debug = nullptr;
      tvx_message_parse_error (m.get (), &error, &debug);
      ADD_FAILURE () << error->message << "\n" << tvx::str_or_null (debug);
      g_error_free (error);
      g_free (debug);
    }
    /* extended types share bits with the ones asked for */
    if (type == TVX_MESSAGE_EOS || type == TVX_MESSAGE_ERROR)
      return type;
  }
}

// The usual course of a test is make(), which builds the player around two recording sinks, then
// preroll() and clear_seen() if it seeks, then PLAYING and wait_end(). The results are read from
// video_ and audio_, and TearDown stops the player even when an assertion left the test early.
class PlayBinTvxm : public ::testing::Test {
protected:
  static void SetUpTestSuite ()
  {
    testel::init_framework ();
    char *dir = g_dir_make_tmp ("playbin-tvxm-XXXXXX", nullptr);
    tvxm_file = std::string (dir) + "/av.tvxm";
    g_free (dir);
    std::vector<std::string> words = make_file_words (tvxm_file);
    std::vector<const char *> argv;
    for (auto &w : words)
      argv.push_back (w.c_str ());
    argv.push_back (nullptr);
    GError *error = nullptr;
    tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_parse_launchv (argv.data (), &error));
    ASSERT_TRUE (pipeline) << error->message;
    tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING);
    tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline.get ()));
    ASSERT_EQ (wait_end (bus.get ()), TVX_MESSAGE_EOS);
    // NULL makes filesink close the file before the first test opens it, and an element has to be
    // in NULL before its last reference goes.
    tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  }

  static void TearDownTestSuite ()
  {
    g_unlink (tvxm_file.c_str ());
    char *dir = g_path_get_dirname (tvxm_file.c_str ());
    g_rmdir (dir);
    g_free (dir);
  }

  void TearDown () override
  {
    // make() may have failed, hence the check. Going to NULL ends the streaming, whose probes hold
    // pointers into this fixture, so it must come before the reset and before video_ and audio_
    // are destroyed.
    if (playbin_)
      tvx_element_set_state (playbin_.get (), TVX_STATE_NULL);
    playbin_.reset ();
  }

  static TvxElement *make_sink (Seen *seen)
  {
    TvxElement *sink = tvx_element_factory_make ("fakesink", nullptr);
    g_object_set (sink, "sync", FALSE, nullptr);
    TvxPad *pad = tvx_element_get_static_pad (sink, "sink");
    // The probe sees a buffer before fakesink's own code does, so on_buffer runs while the push is
    // still in progress. The Seen must outlive the sink.
    tvx_pad_add_probe (pad, TVX_PAD_PROBE_TYPE_BUFFER, record_cb, seen, nullptr);
    tvx_object_unref (pad);
    return sink;
  }

  void make (const char *factory = "playbin")
  {
    playbin_ = tvx::sink_ref (tvx_element_factory_make (factory, nullptr));
    ASSERT_TRUE (playbin_);
    char *uri = g_filename_to_uri (tvxm_file.c_str (), nullptr, nullptr);
    video_sink_ = make_sink (&video_);
    audio_sink_ = make_sink (&audio_);
    g_object_set (playbin_.get (), "uri", uri, "video-sink", video_sink_, "audio-sink", audio_sink_, nullptr);
    g_free (uri);
    bus_ = tvx::take_ref (tvx_element_get_bus (playbin_.get ()));
  }

  void preroll ()
  {
    // PAUSED completes asynchronously, once both sinks hold a first buffer, so the state is waited
    // for. The recorders then already contain that prerolled buffer.
    ASSERT_NE (tvx_element_set_state (playbin_.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
    ASSERT_EQ (tvx_element_get_state (playbin_.get (), nullptr, nullptr, 20 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  }

  void clear_seen ()
  {
    // To be called in PAUSED right before a flushing seek: the sinks are blocked on their
    // prerolled buffers, so what is recorded afterwards comes from the seek.
    for (Seen *s : { &video_, &audio_ }) {
      std::scoped_lock guard (s->lock);
      s->pts.clear ();
      s->sound.clear ();
    }
  }

  int get_int (const char *name)
  {
    // No test expects -2, so a property that was not read cannot pass for a real value.
    int v = -2;
    g_object_get (playbin_.get (), name, &v, nullptr);
    return v;
  }

  /* the segment the video sink holds now */
  TvxSegment video_segment ()
  {
    TvxSegment segment;
    tvx_segment_init (&segment, TVX_FORMAT_UNDEFINED);
    TvxPad *pad = tvx_element_get_static_pad (video_sink_, "sink");
    if (TvxEvent *event = tvx_pad_get_sticky_event (pad, TVX_EVENT_SEGMENT, 0)) {
      const TvxSegment *s = nullptr;
      tvx_event_parse_segment (event, &s);
      tvx_segment_copy_into (s, &segment);
      tvx_event_unref (event);
    }
    tvx_object_unref (pad);
    return segment;
  }

  tvx::RefPtr<TvxElement> playbin_;
  tvx::RefPtr<TvxBus> bus_;
  TvxElement *video_sink_ = nullptr, *audio_sink_ = nullptr; /* owned by playbin_ */
  // Declared after playbin_ and so destroyed before it; the sinks' probes point here, which is why
  // TearDown drops the player first.
  Seen video_, audio_;
};

TEST_F (PlayBinTvxm, PlaysOneVideoAndTheFirstAudioStreamToEos)
{
  make ();
  ASSERT_NE (tvx_element_set_state (playbin_.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  ASSERT_EQ (wait_end (bus_.get ()), TVX_MESSAGE_EOS);
  EXPECT_EQ (get_int ("n-video"), 1);
  EXPECT_EQ (get_int ("n-audio"), 2);
  EXPECT_EQ (get_int ("n-text"), 0);
  std::scoped_lock guard (video_.lock, audio_.lock);
  EXPECT_EQ (video_.pts.size (), size_t (video_frames));
  EXPECT_EQ (audio_.pts.size (), size_t (audio_buffers));
  /* the first audio stream is the silent one */
  EXPECT_EQ (std::count (audio_.sound.begin (), audio_.sound.end (), true), 0);
}

/* With its default (auto) sinks, which sync as the devices they stand for,
 * the position in PLAYING follows the clock: it is never ahead of the time
 * spent playing by more than a buffer. */
TEST_F (PlayBinTvxm, PositionWithTheDefaultSinksFollowsTheClock)
{
  playbin_ = tvx::sink_ref (tvx_element_factory_make ("playbin", nullptr));
  ASSERT_TRUE (playbin_);
  tvx::CharPtr uri (g_filename_to_uri (tvxm_file.c_str (), nullptr, nullptr));
  g_object_set (playbin_.get (), "uri", uri.get (), nullptr);
  // The start is taken before the state change and the end after the position query, so spent can
  // be too large but not too small. With 40 ms between the two readings, 40000 us * 1000 gives
  // 40000000 ns and the position may be at most 140 ms.
  gint64 started = g_get_monotonic_time ();
  ASSERT_NE (tvx_element_set_state (playbin_.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  ASSERT_EQ (tvx_element_get_state (playbin_.get (), nullptr, nullptr, 20 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  gint64 position = -1;
  ASSERT_TRUE (tvx_element_query_position (playbin_.get (), TVX_FORMAT_TIME, &position));
  gint64 spent = (g_get_monotonic_time () - started) * 1000;
  EXPECT_LE (position, spent + gint64 (100 * TVX_MSECOND)) << "played " << spent << " ns";
}

TEST_F (PlayBinTvxm, SwitchingCurrentAudioMidStreamChangesWhatTheAudioSinkGets)
{
  make ();
  /* the second stream waits at its selector pad until the switch, so it
   * still has its data when it becomes the one played */
  struct Hold {
    TvxPad *pad = nullptr;
    gulong probe = 0;
  } hold;
  g_signal_connect (playbin_.get (), "notify::n-audio", G_CALLBACK (+[] (GObject *playbin, GParamSpec *, gpointer data) {
                      auto *h = static_cast<Hold *> (data);
                      int n = 0;
                      g_object_get (playbin, "n-audio", &n, nullptr);
                      if (n != 2)
                        return;
                      g_signal_emit_by_name (playbin, "get-audio-pad", 1, &h->pad);
                      // For a blocking probe, OK keeps the pad blocked; data flows again once the
                      // probe is removed.
                      h->probe = tvx_pad_add_probe (h->pad, TVX_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
                                                    [] (TvxPad *, TvxPadProbeInfo *, gpointer) noexcept {
                                                      return TVX_PAD_PROBE_OK;
                                                    },
                                                    nullptr, nullptr);
                    }),
                    &hold);
  constexpr size_t switch_at = 5;
  TvxElement *playbin = playbin_.get ();
  audio_.on_buffer = [&] (size_t n) {
    if (n != switch_at)
      return;
    // This runs in the streaming thread of the fifth audio buffer. The switch comes first and the
    // unblocking second; the other way round, sine buffers could reach the selector while their
    // pad is still inactive and be dropped, and the last count below would be too small.
    g_object_set (playbin, "current-audio", 1, nullptr);
    tvx_pad_remove_probe (hold.pad, hold.probe);
  };
  ASSERT_NE (tvx_element_set_state (playbin_.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  ASSERT_EQ (wait_end (bus_.get ()), TVX_MESSAGE_EOS);
  EXPECT_EQ (get_int ("current-audio"), 1);
  ASSERT_NE (hold.pad, nullptr);
  tvx_object_unref (hold.pad);
  std::scoped_lock guard (audio_.lock);
  ASSERT_GT (audio_.sound.size (), switch_at);
  /* silence up to the switch, the sine from then on, to its end */
  std::vector<bool> before (audio_.sound.begin (), audio_.sound.begin () + switch_at);
  std::vector<bool> after (audio_.sound.begin () + switch_at, audio_.sound.end ());
  EXPECT_EQ (before, std::vector<bool> (switch_at, false));
  EXPECT_EQ (after, std::vector<bool> (after.size (), true));
  // Nothing of the sine is lost: 5 silent buffers and all 86 of the second stream make 91.
  EXPECT_EQ (audio_.sound.size (), switch_at + audio_buffers);
}

TEST_F (PlayBinTvxm, ReversePlaybackPlaysToTheStart)
{
  make ();
  preroll ();
  clear_seen ();
  gint64 duration = -1;
  ASSERT_TRUE (tvx_element_query_duration (playbin_.get (), TVX_FORMAT_TIME, &duration));
  EXPECT_EQ (duration, 2 * gint64 (TVX_SECOND));
  // At a negative rate playback runs from the stop position down to the start, so both ends are
  // given: it begins at 2 s and finishes at 0.
  ASSERT_TRUE (tvx_element_seek (playbin_.get (), -1.0, TVX_FORMAT_TIME,
                                 TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE), TVX_SEEK_TYPE_SET, 0,
                                 TVX_SEEK_TYPE_SET, duration));
  ASSERT_NE (tvx_element_set_state (playbin_.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  ASSERT_EQ (wait_end (bus_.get ()), TVX_MESSAGE_EOS);
  TvxSegment segment = video_segment ();
  EXPECT_EQ (segment.rate, -1.0);
  std::scoped_lock guard (video_.lock);
  ASSERT_FALSE (video_.pts.empty ());
  /* it starts near the end and ends at the first frame */
  EXPECT_GE (video_.pts.front (), TVX_SECOND);
  // With a key frame each second the file has one group of frames from 0 and one from 1 s. The
  // checks cover the smallest timestamp and the groups of the first and the last buffer, and leave
  // the order inside a group open.
  EXPECT_EQ (*std::min_element (video_.pts.begin (), video_.pts.end ()), 0u);
  EXPECT_LT (video_.pts.back (), TVX_SECOND);
}

struct SeekCase {
  const char *name;
  TvxSeekFlags flags;
  TvxClockTime target;
  TvxClockTime position; /* where playback stands after the seek */
};

class PlayBinTvxmSeek : public PlayBinTvxm, public ::testing::WithParamInterface<SeekCase> {};

TEST_P (PlayBinTvxmSeek, LandsWhereItShould)
{
  const SeekCase &c = GetParam ();
  make ();
  preroll ();
  clear_seen ();
  // The flush throws the prerolled data away and the pipeline prerolls again at the new place; the
  // next call waits for that, so the position and segment read afterwards belong to the seek.
  ASSERT_TRUE (tvx_element_seek_simple (playbin_.get (), TVX_FORMAT_TIME, TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | c.flags),
                                        gint64 (c.target)));
  ASSERT_EQ (tvx_element_get_state (playbin_.get (), nullptr, nullptr, 20 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  gint64 position = -1;
  ASSERT_TRUE (tvx_element_query_position (playbin_.get (), TVX_FORMAT_TIME, &position));
  EXPECT_EQ (position, gint64 (c.position));
  TvxSegment segment = video_segment ();
  EXPECT_EQ (segment.time, c.position);
  {
    /* the demuxer starts at the key frame before the target; the decoder
     * shows nothing before the segment's start */
    std::scoped_lock guard (video_.lock);
    ASSERT_FALSE (video_.pts.empty ());
    EXPECT_EQ (video_.pts.front (), c.position);
  }
  ASSERT_NE (tvx_element_set_state (playbin_.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  ASSERT_EQ (wait_end (bus_.get ()), TVX_MESSAGE_EOS);
  std::scoped_lock guard (video_.lock);
  // The last frame has index 59, and 59 * 1000000000 / 30 is 1966666666 ns in integer arithmetic.
  EXPECT_EQ (video_.pts.back (), TvxClockTime (video_frames - 1) * TVX_SECOND / 30);
}

// Key frames lie at 0 and 1 s. The accurate case stays at 1.5 s, the time of frame 45, while the
// key-unit case asks for 1.3 s and lands back on 1 s. Test names may hold only letters, digits and
// underscores, so "key-unit" becomes "key_unit".
INSTANTIATE_TEST_SUITE_P (Table, PlayBinTvxmSeek, ::testing::Values (
    SeekCase{ "accurate", TVX_SEEK_FLAG_ACCURATE, 1500 * TVX_MSECOND, 1500 * TVX_MSECOND },
    SeekCase{ "key-unit", TVX_SEEK_FLAG_KEY_UNIT, 1300 * TVX_MSECOND, TVX_SECOND }),
    [] (const ::testing::TestParamInfo<SeekCase> &info) {
      std::string name = info.param.name;
      std::replace (name.begin (), name.end (), '-', '_');
      return name;
    });

TEST_F (PlayBinTvxm, PlayBin3SelectsStreamsOfTheDemuxersCollection)
{
  make ("playbin3");
  preroll ();
  tvx::RefPtr<TvxMessage> posted (tvx_bus_timed_pop_filtered (bus_.get (), TVX_SECOND, TVX_MESSAGE_STREAM_COLLECTION));
  ASSERT_TRUE (posted);
  TvxStreamCollection *collection = nullptr;
  tvx_message_parse_stream_collection (posted.get (), &collection);
  ASSERT_NE (collection, nullptr);
  ASSERT_EQ (tvx_stream_collection_get_size (collection), 3u);
  EXPECT_EQ (get_int ("n-audio"), 2);
  /* the video and the second audio stream, by the ids the demuxer gave */
  std::vector<std::string> ids;
  for (guint i = 0; i < 3; i++)
    ids.push_back (tvx_stream_get_stream_id (tvx_stream_collection_get_stream (collection, i)));
  tvx_object_unref (collection);
  GList *want = g_list_append (g_list_append (nullptr, (gpointer) ids[0].c_str ()), (gpointer) ids[2].c_str ());
  TvxEvent *select = tvx_event_new_select_streams (want);
  guint32 seqnum = tvx_event_get_seqnum (select);
  g_list_free (want);
  EXPECT_TRUE (tvx_element_send_event (playbin_.get (), select));
  /* the first announcement (the default choice) may still be queued */
  tvx::RefPtr<TvxMessage> m;
  // The answer to a selection carries the seqnum of the event that asked for it. Other
  // announcements are skipped, and 1 s without one ends the loop with a null message.
  do
    m.reset (tvx_bus_timed_pop_filtered (bus_.get (), TVX_SECOND, TVX_MESSAGE_STREAMS_SELECTED));
  while (m && tvx_message_get_seqnum (m.get ()) != seqnum);
  ASSERT_TRUE (m);
  std::vector<std::string> selected;
  for (guint i = 0; i < tvx_message_streams_selected_get_size (m.get ()); i++) {
    TvxStream *stream = tvx_message_streams_selected_get_stream (m.get (), i);
    selected.push_back (tvx_stream_get_stream_id (stream));
    tvx_object_unref (stream);
  }
  EXPECT_EQ (selected, (std::vector<std::string>{ ids[0], ids[2] }));
  EXPECT_EQ (get_int ("current-audio"), 1);
}

/* The collection reaches the application from playbin3 itself; a selection
 * sent to it from the bus's sync handler, before any stream is exposed,
 * is what plays: the video and the second (sine) audio stream, from the
 * first buffer to the end. */
TEST_F (PlayBinTvxm, PlayBin3PlaysTheStreamsSelectedOnItsCollection)
{
  make ("playbin3");
  struct Selection {
    std::mutex lock;
    TvxObject *source = nullptr;
    guint32 seqnum = 0;
    bool sent = false;
  } sel;
  // A sync handler runs in the posting thread before the message is queued, so the selection is
  // sent before that thread goes on. PASS lets the message continue to the bus.
  tvx_bus_set_sync_handler (
      bus_.get (),
      [] (TvxBus *, TvxMessage *message, gpointer data) noexcept {
        auto *sel = static_cast<Selection *> (data);
        if (TVX_MESSAGE_TYPE (message) != TVX_MESSAGE_STREAM_COLLECTION)
          return TVX_BUS_PASS;
        TvxStreamCollection *collection = nullptr;
        tvx_message_parse_stream_collection (message, &collection);
        GList *ids = nullptr;
        for (guint i : { 0u, 2u })
          ids = g_list_append (ids, (gpointer) tvx_stream_get_stream_id (tvx_stream_collection_get_stream (collection, i)));
        TvxEvent *select = tvx_event_new_select_streams (ids);
        g_list_free (ids);
        // The type check above returns before this lock is taken; a message of another type posted
        // by this thread during send_event therefore does not block on the mutex, which is not
        // recursive.
        std::scoped_lock guard (sel->lock);
        sel->source = TVX_MESSAGE_SRC (message);
        sel->seqnum = tvx_event_get_seqnum (select);
        sel->sent = tvx_element_send_event (TVX_ELEMENT (TVX_MESSAGE_SRC (message)), select);
        tvx_object_unref (collection);
        return TVX_BUS_PASS;
      },
      &sel, nullptr);
  ASSERT_NE (tvx_element_set_state (playbin_.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  tvx::RefPtr<TvxMessage> m;
  for (;;) {
    m.reset (tvx_bus_timed_pop_filtered (bus_.get (), 10 * TVX_SECOND,
                                         TvxMessageType (TVX_MESSAGE_STREAMS_SELECTED | TVX_MESSAGE_ERROR)));
    if (!m || TVX_MESSAGE_TYPE (m.get ()) == TVX_MESSAGE_ERROR)
      break;
    std::scoped_lock guard (sel.lock);
    if (TVX_MESSAGE_TYPE (m.get ()) == TVX_MESSAGE_STREAMS_SELECTED && tvx_message_get_seqnum (m.get ()) == sel.seqnum)
      break;
  }
  ASSERT_TRUE (m);
  ASSERT_EQ (TVX_MESSAGE_TYPE (m.get ()), TVX_MESSAGE_STREAMS_SELECTED);
  {
    std::scoped_lock guard (sel.lock);
    EXPECT_EQ (sel.source, TVX_OBJECT (playbin_.get ()));
    EXPECT_TRUE (sel.sent);
  }
  EXPECT_EQ (tvx_message_streams_selected_get_size (m.get ()), 2u);
  ASSERT_EQ (wait_end (bus_.get ()), TVX_MESSAGE_EOS);
  // The handler points to sel on this stack frame, and stopping the player in TearDown still posts
  // messages, so it is removed here.
  tvx_bus_set_sync_handler (bus_.get (), nullptr, nullptr, nullptr);
  EXPECT_EQ (get_int ("current-audio"), 1);
  std::scoped_lock guard (video_.lock, audio_.lock);
  EXPECT_EQ (video_.pts.size (), size_t (video_frames));
  // A single silent buffer among the 86 would mean that the default audio stream played before the
  // selection took effect.
  EXPECT_EQ (audio_.sound, std::vector<bool> (size_t (audio_buffers), true));
}

/* ---- the README's command lines through the built tool ---- */

std::string
build_dir ()
{
  // The environment variable wins. Otherwise the directory two levels above the running program is
  // used: for /b/tests/prog the first call gives /b/tests and the second /b. If the link cannot be
  // read, the current directory remains.
  if (const char *d = g_getenv ("TVX_TEST_BUILDDIR"))
    return d;
  std::string dir = ".";
  if (gchar *exe = g_file_read_link ("/proc/self/exe", nullptr)) {
    gchar *tests = g_path_get_dirname (exe);
    gchar *build = g_path_get_dirname (tests);
    dir = build;
    g_free (build);
    g_free (tests);
    g_free (exe);
  }
  return dir;
}

bool
configured_with (const char *option)
{
  // A plain substring search in CMake's cache, so the option must be spelled as it is there, with
  // type and value. An unreadable cache counts as not configured.
  gchar *cache = nullptr;
  std::string path = build_dir () + "/CMakeCache.txt";
  if (!g_file_get_contents (path.c_str (), &cache, nullptr, nullptr))
    return false;
  bool found = strstr (cache, option) != nullptr;
  g_free (cache);
  return found;
}

/* exit status and standard output */
std::pair<int, std::string>
run_tool (std::vector<std::string> words)
{
  std::vector<gchar *> args;
  for (auto &w : words)
    args.push_back (const_cast<gchar *> (w.c_str ()));
  args.push_back (nullptr);
  gchar **env = g_get_environ ();
  env = g_environ_unsetenv (env, "TVX_PLUGIN_PATH");
  env = g_environ_setenv (env, "TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
  gchar *out = nullptr, *err = nullptr;
  gint status = -1;
  GError *error = nullptr;
  std::string text;
  // The program is given as a path, since no search of PATH is asked for. The text holds standard
  // output followed by standard error. When the spawn itself fails, status stays -1, so the
  // caller's comparison with 0 fails and prints the reason from text.
  if (g_spawn_sync (nullptr, args.data (), env, GSpawnFlags (0), nullptr, nullptr, &out, &err, &status, &error)) {
    text = std::string (out) + err;
  } else {
    text = error->message;
    g_error_free (error);
  }
  g_free (out);
  g_free (err);
  g_strfreev (env);
  return { status, text };
}

TEST (ReadmeCommandLines, MakeATvxmFileAndPlayIt)
{
  std::string tool = build_dir () + "/tavrix/tools/tvx-launch-1.0";
  if (!g_file_test (tool.c_str (), G_FILE_TEST_IS_EXECUTABLE))
    GTEST_SKIP () << "no " << tool;
  /* programs spawned from the tests carry no lock wrappers for the thread sanitizer */
  if (configured_with ("TVX_TSAN:BOOL=ON"))
    GTEST_SKIP () << "tool runs are not checked under ThreadSanitizer";
  char *dir = g_dir_make_tmp ("readme-XXXXXX", nullptr);
  std::string path = std::string (dir) + "/av.tvxm";
  std::vector<std::string> make = make_file_words (path);
  make.insert (make.begin (), tool);
  auto made = run_tool (make);
  EXPECT_EQ (made.first, 0) << made.second;
  EXPECT_NE (made.second.find ("Got EOS"), std::string::npos) << made.second;

  char *uri = g_filename_to_uri (path.c_str (), nullptr, nullptr);
  auto played = run_tool ({ tool, "playbin", std::string ("uri=") + uri });
  EXPECT_EQ (played.first, 0) << played.second;
  EXPECT_NE (played.second.find ("Got EOS"), std::string::npos) << played.second;
  g_free (uri);
  g_unlink (path.c_str ());
  g_rmdir (dir);
  g_free (dir);
}

} // namespace
