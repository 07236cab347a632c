/* playbin and playbin3 with the small test demuxer and decoders: streams
 * reach the sinks through one selector per kind, "current-audio" picks the
 * audio stream played, the flags leave kinds out, the pad and tag action
 * signals, and playbin3 answering SELECT_STREAMS with STREAMS_SELECTED. */
#include "tavrix/playback/tvx-playback-test-elements.hh"

#include <tvx/pbutils/tvx-play-flags.h>
#include <tvx/tvx-error.h>
#include <tvx/tvx-iterator.h>
#include <tvx/tvx-taglist.h>

#include <glib/gstdio.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using namespace playtest;

/* What one sink received: buffers and the byte that fills them. */
struct Seen {
  // The probe fills the vector on a streaming thread, while the tests look at it from their own
  // thread after the run has ended.
  std::mutex lock;
  std::vector<int> bytes; /* under lock */
};

TvxPadProbeReturn
record_cb (TvxPad *, TvxPadProbeInfo *info, gpointer data) noexcept
{
  auto *seen = static_cast<Seen *> (data);
  TvxMapInfo map;
  TvxBuffer *buffer = TVX_PAD_PROBE_INFO_BUFFER (info);
  if (tvx_buffer_map (buffer, &map, TVX_MAP_READ)) {
    std::scoped_lock guard (seen->lock);
    // The demuxer fills a buffer with a single value, so the first byte stands for the whole. An
    // empty buffer is recorded as -1, which no byte can equal.
    seen->bytes.push_back (map.size ? map.data[0] : -1);
    tvx_buffer_unmap (buffer, &map);
  }
  return TVX_PAD_PROBE_OK;
}

class PlayBin : public ::testing::Test {
protected:
  static void SetUpTestSuite ()
  {
    testel::init_framework ();
    register_test_elements ();
  }

  // Each test gets a file of its own with stream 0 for the video decoder and streams 1 and 2 for
  // the audio decoder. Audio stream n of playbin is thus the demuxer's stream n + 1.
  void SetUp () override
  {
    char *path = nullptr;
    int fd = g_file_open_tmp ("playbin-XXXXXX.txt", &path, nullptr);
    ASSERT_GE (fd, 0);
    // The open call serves to reserve a unique name; the content is written by name below, so the
    // descriptor is not needed.
    close (fd);
    file_ = path;
    g_free (path);
    ASSERT_TRUE (g_file_set_contents (file_.c_str (), "test/x-enc-a;test/x-enc-b;test/x-enc-b", -1, nullptr));
  }

  void TearDown () override
  {
    // An element has to be in the NULL state before its last reference goes. The pointer can be
    // empty here, when a test has already dropped the element itself.
    if (playbin_)
      tvx_element_set_state (playbin_.get (), TVX_STATE_NULL);
    // The probes on the sinks point at video_ and audio_, which C++ destroys before playbin_
    // because they are declared after it. Dropping the element here ends that use while they still
    // exist.
    playbin_.reset ();
    g_unlink (file_.c_str ());
  }

  // The probe keeps the plain pointer `seen`, so the record has to live as long as data can reach
  // the sink. With sync off the sink does not wait for the clock, and a run takes no longer than
  // its processing.
  TvxElement *make_sink (Seen *seen)
  {
    TvxElement *sink = tvx_element_factory_make ("fakesink", nullptr);
    g_object_set (sink, "sync", FALSE, nullptr);
    TvxPad *pad = tvx_element_get_static_pad (sink, "sink");
    tvx_pad_add_probe (pad, TVX_PAD_PROBE_TYPE_BUFFER, record_cb, seen, nullptr);
    tvx_object_unref (pad);
    return sink;
  }

  void make (const char *factory)
  {
    playbin_ = tvx::sink_ref (tvx_element_factory_make (factory, nullptr));
    ASSERT_TRUE (playbin_);
    char *uri = g_filename_to_uri (file_.c_str (), nullptr, nullptr);
    // Both sinks are given explicitly, so the tests need no display or sound device and can see
    // what arrives.
    g_object_set (playbin_.get (), "uri", uri, "video-sink", make_sink (&video_), "audio-sink", make_sink (&audio_),
                  nullptr);
    g_free (uri);
  }

  /* EOS or ERROR (0 on timeout) */
  TvxMessageType wait_end ()
  {
    tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (playbin_.get ()));
    tvx::RefPtr<TvxMessage> m;
    do {
      // The timeout of 10 s applies to each wait, so it starts afresh after a warning.
      m.reset (tvx_bus_timed_pop_filtered (bus.get (), 10 * TVX_SECOND,
                                           TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR | TVX_MESSAGE_WARNING)));
      // Warnings are noted and the wait goes on, because playback may still reach its end after
      // one.
      if (m && TVX_MESSAGE_TYPE (m.get ()) == TVX_MESSAGE_WARNING) {
        GError *error = nullptr;
        tvx_message_parse_warning (m.get (), &error, nullptr);
        warnings_.push_back (g_quark_to_string (error->domain) + std::string (":") + std::to_string (error->code));
        g_error_free (error);
      }
      /* extended types share bits with the ones asked for */
    } while (m && TVX_MESSAGE_TYPE (m.get ()) != TVX_MESSAGE_EOS && TVX_MESSAGE_TYPE (m.get ()) != TVX_MESSAGE_ERROR);
    // The error's text is added as a test failure here, where it is still known; callers just
    // compare the returned type.
    if (m && TVX_MESSAGE_TYPE (m.get ()) == TVX_MESSAGE_ERROR) {
      GError *error = nullptr;
      g_autofree char *debug = nullptr;
      tvx_message_parse_error (m.get (), &error, &debug);
      ADD_FAILURE () << error->message << " (" << tvx::str_or_null (debug) << ") from "
                     << tvx::str_or_null (TVX_MESSAGE_SRC_NAME (m.get ()));
      g_error_free (error);
    }
    return m ? TVX_MESSAGE_TYPE (m.get ()) : TvxMessageType (0);
  }

  int get_int (const char *name)
  {
    // -2 stands for "not written": -1 would not do, as it is a value the tests use for
    // current-audio.
    int v = -2;
    g_object_get (playbin_.get (), name, &v, nullptr);
    return v;
  }

  std::string file_;
  tvx::RefPtr<TvxElement> playbin_;
  Seen video_, audio_;
  std::vector<std::string> warnings_; /* "domain:code" of the warnings wait_end saw */
};

struct AudioChoice {
  // -1 makes no choice, and the test then expects playbin to report 0, the first audio stream.
  int current_audio; /* set before playing */
  int byte;          /* the stream that reaches the audio sink */
};

class PlayBinAudioChoice : public PlayBin, public ::testing::WithParamInterface<AudioChoice> {};

// The index counts audio streams, the byte counts streams of the demuxer. With current-audio 1 the
// second audio stream plays, which is stream 2 after the video, so the audio sink must see 2 five
// times. A single byte from the other audio stream would make the comparison fail.
TEST_P (PlayBinAudioChoice, PlaysTheChosenAudioStreamAndTheVideoToEos)
{
  make ("playbin");
  // The choice is made before the file has been opened, so playbin has to remember it until the
  // audio streams turn up.
  g_object_set (playbin_.get (), "current-audio", GetParam ().current_audio, nullptr);
  ASSERT_NE (tvx_element_set_state (playbin_.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  ASSERT_EQ (wait_end (), TVX_MESSAGE_EOS);
  EXPECT_EQ (get_int ("n-video"), 1);
  EXPECT_EQ (get_int ("n-audio"), 2);
  EXPECT_EQ (get_int ("n-text"), 0);
  EXPECT_EQ (get_int ("current-audio"), GetParam ().current_audio < 0 ? 0 : GetParam ().current_audio);
  EXPECT_EQ (video_.bytes, std::vector<int> (buffers_per_stream, 0));
  EXPECT_EQ (audio_.bytes, std::vector<int> (buffers_per_stream, GetParam ().byte));
}

INSTANTIATE_TEST_SUITE_P (Table, PlayBinAudioChoice, ::testing::Values (
    AudioChoice{ -1, 1 }, AudioChoice{ 0, 1 }, AudioChoice{ 1, 2 }));

TEST_F (PlayBin, ActionSignalsGiveTheSelectorPadsOfEachStream)
{
  make ("playbin");
  ASSERT_NE (tvx_element_set_state (playbin_.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
  // The change to PAUSED can complete later on other threads. Waiting for it makes sure the sinks
  // have data, and so that the streams are connected, before the pads are asked for.
  ASSERT_EQ (tvx_element_get_state (playbin_.get (), nullptr, nullptr, 10 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  for (int i = 0; i < 3; i++) {
    TvxPad *pad = nullptr;
    g_signal_emit_by_name (playbin_.get (), "get-audio-pad", i, &pad);
    // The file has two audio streams, so index 2 is the first one out of range and must give null
    // rather than a pad.
    if (i == 2) {
      EXPECT_EQ (pad, nullptr);
      continue;
    }
    ASSERT_NE (pad, nullptr);
    char *name = tvx_object_get_name (TVX_OBJECT (pad));
    EXPECT_EQ (std::string (name), "sink_" + std::to_string (i));
    g_free (name);
    /* the pad's stream is the demuxer's audio stream i (streams 1 and 2);
     * the decoder's pad has the stream-start from the start */
    TvxPad *peer = tvx_pad_get_peer (pad);
    ASSERT_NE (peer, nullptr);
    char *id = tvx_pad_get_stream_id (peer);
    tvx_object_unref (peer);
    EXPECT_STREQ (id, i == 0 ? "s/001" : "s/002");
    g_free (id);
    // The signal hands over a reference to the pad, which the caller has to release.
    tvx_object_unref (pad);
  }
  TvxPad *video = nullptr;
  g_signal_emit_by_name (playbin_.get (), "get-video-pad", 0, &video);
  ASSERT_NE (video, nullptr);
  tvx_object_unref (video);
  // Starting from a pointer that is not null shows that the signal really wrote its null answer.
  // The value is never followed.
  TvxTagList *tags = reinterpret_cast<TvxTagList *> (0x1);
  g_signal_emit_by_name (playbin_.get (), "get-audio-tags", 0, &tags);
  EXPECT_EQ (tags, nullptr); /* the test streams carry none */
}

TEST_F (PlayBin, FlagsLeaveKindsOutWithoutStallingTheEnd)
{
  make ("playbin");
  // With just the video flag set, both audio streams are left out although an audio sink was
  // given. The pipeline must still report EOS, without waiting for a sink that gets no data.
  g_object_set (playbin_.get (), "flags", TVX_PLAY_FLAG_VIDEO, nullptr);
  ASSERT_NE (tvx_element_set_state (playbin_.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  ASSERT_EQ (wait_end (), TVX_MESSAGE_EOS);
  EXPECT_EQ (video_.bytes.size (), size_t (buffers_per_stream));
  EXPECT_TRUE (audio_.bytes.empty ());
  EXPECT_EQ (get_int ("n-audio"), 0);
}

TEST_F (PlayBin, PlaysAgainAfterGoingBackToReady)
{
  make ("playbin");
  // The same playbin and sinks are used twice without going down to NULL. The records are not
  // cleared in between, so each ends with 2 * 5 = 10 buffers. The second run depends on the
  // demuxer removing its pads on the way to READY.
  for (int run = 0; run < 2; run++) {
    ASSERT_NE (tvx_element_set_state (playbin_.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
    ASSERT_EQ (wait_end (), TVX_MESSAGE_EOS) << "run " << run;
    ASSERT_EQ (tvx_element_set_state (playbin_.get (), TVX_STATE_READY), TVX_STATE_CHANGE_SUCCESS);
  }
  EXPECT_EQ (video_.bytes.size (), size_t (2 * buffers_per_stream));
  EXPECT_EQ (audio_.bytes.size (), size_t (2 * buffers_per_stream));
}

TvxPadProbeReturn
count_seeks_cb (TvxPad *, TvxPadProbeInfo *info, gpointer data) noexcept
{
  // The probe sees every event going upstream, such as QoS or latency, so seeks have to be picked
  // out.
  if (TVX_EVENT_TYPE (TVX_PAD_PROBE_INFO_EVENT (info)) == TVX_EVENT_SEEK)
    (*static_cast<std::atomic<int> *> (data))++;
  return TVX_PAD_PROBE_OK;
}

TEST_F (PlayBin, ASeekReachesTheDemuxerOnceThoughEverySinkSendsIt)
{
  make ("playbin");
  ASSERT_NE (tvx_element_set_state (playbin_.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
  ASSERT_EQ (tvx_element_get_state (playbin_.get (), nullptr, nullptr, 10 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  // The demuxer sits in bins nested inside playbin, so the search goes through all levels.
  TvxIterator *it = tvx_bin_iterate_all_by_element_factory_name (TVX_BIN (playbin_.get ()), "testdemux");
  GValue item = G_VALUE_INIT;
  ASSERT_EQ (tvx_iterator_next (it, &item), TVX_ITERATOR_OK);
  auto *demux = TVX_ELEMENT (g_value_get_object (&item));
  std::atomic<int> seeks{ 0 };
  // A seek may come in through any of the demuxer's source pads, so all of them are watched and
  // share one counter.
  for (GList *l = demux->srcpads; l; l = l->next)
    tvx_pad_add_probe (TVX_PAD (l->data), TVX_PAD_PROBE_TYPE_EVENT_UPSTREAM, count_seeks_cb, &seeks, nullptr);
  g_value_unset (&item);
  tvx_iterator_free (it);
  /* the test demuxer cannot seek: only how often it is asked matters */
  tvx_element_seek_simple (playbin_.get (), TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH, 0);
  // The video and the audio branch can each carry the seek upstream, so a count of 2 would mean
  // that both copies got through.
  EXPECT_EQ (seeks.load (), 1);
}

TEST_F (PlayBin, TextOfTheSubtitleUriReachesTheTextSink)
{
  make ("playbin");
  char *path = nullptr;
  int fd = g_file_open_tmp ("playbin-sub-XXXXXX.txt", &path, nullptr);
  ASSERT_GE (fd, 0);
  close (fd);
  std::string sub = path;
  g_free (path);
  // One stream of the type that testdecc turns into raw text.
  ASSERT_TRUE (g_file_set_contents (sub.c_str (), "test/x-enc-c", -1, nullptr));
  char *uri = g_filename_to_uri (sub.c_str (), nullptr, nullptr);
  // This record is local, unlike those for video and audio, so the test itself stops and drops
  // playbin below, before the record goes out of scope.
  Seen text;
  g_object_set (playbin_.get (), "suburi", uri, "text-sink", make_sink (&text), nullptr);
  g_free (uri);
  ASSERT_NE (tvx_element_set_state (playbin_.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  EXPECT_EQ (wait_end (), TVX_MESSAGE_EOS);
  EXPECT_EQ (get_int ("n-text"), 1);
  /* the subtitle file's only stream has the byte 0 */
  EXPECT_EQ (text.bytes, std::vector<int> (buffers_per_stream, 0));
  tvx_element_set_state (playbin_.get (), TVX_STATE_NULL);
  playbin_.reset ();
  g_unlink (sub.c_str ());
}

TEST_F (PlayBin, SubtitlesThatCannotBeDecodedOnlyWarn)
{
  make ("playbin");
  char *path = nullptr;
  int fd = g_file_open_tmp ("playbin-sub-XXXXXX.txt", &path, nullptr);
  ASSERT_GE (fd, 0);
  close (fd);
  std::string sub = path;
  g_free (path);
  // None of the test decoders takes this type, so the subtitle stream has nowhere to go.
  ASSERT_TRUE (g_file_set_contents (sub.c_str (), "test/x-unknown", -1, nullptr));
  char *uri = g_filename_to_uri (sub.c_str (), nullptr, nullptr);
  g_object_set (playbin_.get (), "suburi", uri, nullptr);
  g_free (uri);
  ASSERT_NE (tvx_element_set_state (playbin_.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  EXPECT_EQ (wait_end (), TVX_MESSAGE_EOS);
  // Put together in the same "domain:code" form that wait_end stores.
  std::string missing = std::string (g_quark_to_string (TVX_CORE_ERROR)) + ":" +
                        std::to_string (int (TVX_CORE_ERROR_MISSING_PLUGIN));
  // Comparing the whole list also shows that there was just one warning and that it was not
  // repeated.
  EXPECT_EQ (warnings_, std::vector<std::string>{ missing });
  // Both main streams must arrive complete: the failed subtitle file may not cost them a buffer.
  EXPECT_EQ (video_.bytes.size (), size_t (buffers_per_stream));
  EXPECT_EQ (audio_.bytes.size (), size_t (buffers_per_stream));
  g_unlink (sub.c_str ());
}

TEST_F (PlayBin, WithoutUriTheStateChangeFails)
{
  // The element is made directly, since make() would set a uri. Having nothing to play has to show
  // in the result of the state change itself, not later on the bus.
  playbin_ = tvx::sink_ref (tvx_element_factory_make ("playbin", nullptr));
  EXPECT_EQ (tvx_element_set_state (playbin_.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
}

TEST_F (PlayBin, PlayBin3AnswersSelectStreamsWithStreamsSelected)
{
  make ("playbin3");
  ASSERT_NE (tvx_element_set_state (playbin_.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
  ASSERT_EQ (tvx_element_get_state (playbin_.get (), nullptr, nullptr, 10 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (playbin_.get ()));
  /* the demuxer's collection reached the application */
  tvx::RefPtr<TvxMessage> posted (tvx_bus_timed_pop_filtered (bus.get (), TVX_SECOND, TVX_MESSAGE_STREAM_COLLECTION));
  ASSERT_TRUE (posted);

  /* the streams played by default were announced once they were all there */
  {
    tvx::RefPtr<TvxMessage> first (tvx_bus_timed_pop_filtered (bus.get (), TVX_SECOND, TVX_MESSAGE_STREAMS_SELECTED));
    ASSERT_TRUE (first);
    std::vector<std::string> chosen;
    for (guint i = 0; i < tvx_message_streams_selected_get_size (first.get ()); i++) {
      TvxStream *stream = tvx_message_streams_selected_get_stream (first.get (), i);
      chosen.push_back (tvx_stream_get_stream_id (stream));
      tvx_object_unref (stream);
    }
    // By default the first stream of each kind plays: s/000 for video and s/001 for audio, with
    // s/002 left out.
    EXPECT_EQ (chosen, (std::vector<std::string>{ "s/000", "s/001" }));
  }

  // The ids are string literals, so the list is later freed without its contents.
  GList *ids = g_list_append (g_list_append (nullptr, (gpointer) "s/000"), (gpointer) "s/002");
  TvxEvent *select = tvx_event_new_select_streams (ids);
  // Sending gives the event away, so its number is read beforehand.
  guint32 seqnum = tvx_event_get_seqnum (select);
  g_list_free (ids);
  EXPECT_TRUE (tvx_element_send_event (playbin_.get (), select));
  tvx::RefPtr<TvxMessage> m (tvx_bus_timed_pop_filtered (bus.get (), TVX_SECOND, TVX_MESSAGE_STREAMS_SELECTED));
  ASSERT_TRUE (m);
  // The answer carries the number of the request, which tells it apart from the earlier
  // announcement of the default streams.
  EXPECT_EQ (tvx_message_get_seqnum (m.get ()), seqnum);
  std::vector<std::string> selected;
  for (guint i = 0; i < tvx_message_streams_selected_get_size (m.get ()); i++) {
    TvxStream *stream = tvx_message_streams_selected_get_stream (m.get (), i);
    selected.push_back (tvx_stream_get_stream_id (stream));
    tvx_object_unref (stream);
  }
  EXPECT_EQ (selected, (std::vector<std::string>{ "s/000", "s/002" }));
  TvxStreamCollection *collection = nullptr;
  tvx_message_parse_streams_selected (m.get (), &collection);
  ASSERT_NE (collection, nullptr);
  // The message names the two selected streams but refers to the full collection, which still has
  // all three.
  EXPECT_EQ (tvx_stream_collection_get_size (collection), 3u);
  tvx_object_unref (collection);
  // s/002 is the second audio stream, so selecting it by id also has to move the index property
  // from 0 to 1.
  EXPECT_EQ (get_int ("current-audio"), 1);

  /* a stream nobody has is refused */
  GList *unknown = g_list_append (nullptr, (gpointer) "no/such");
  EXPECT_FALSE (tvx_element_send_event (playbin_.get (), tvx_event_new_select_streams (unknown)));
  g_list_free (unknown);
}

} // namespace
