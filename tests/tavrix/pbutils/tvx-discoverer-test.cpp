/* The discoverer on files made in the test: a TVXM file with one video and
 * two audio streams (topology, caps, durations, tags, seekability, stream
 * ids equal to uridecodebin's), a still image (is_image), a stream nobody
 * decodes (MISSING_PLUGINS with the missing decoder's description), bad
 * URIs, a busy discoverer, and asynchronous discovery. */
#include <gtest/gtest.h>
#include <tvx/app/tvx-app-src.h>
#include <tvx/pbutils/tvx-discoverer.h>
#include <tvx/tvx-bin.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-error.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-uri.h>

#include <glib/gstdio.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Used both for waiting on a pipeline and as the timeout given to the discoverers. The limit on
// the stop time in the asynchronous test has to stay below it to mean anything.
constexpr TvxClockTime kTimeout = 10 * TVX_SECOND;

/* Runs a pipeline description to EOS; false on error or timeout. */
bool
run_to_eos (TvxElement *pipeline)
{
  if (tvx_element_set_state (pipeline, TVX_STATE_PLAYING) == TVX_STATE_CHANGE_FAILURE)
    return false;
  g_autoptr (TvxBus) bus = tvx_element_get_bus (pipeline);
  // Returns null when the time runs out, so a timeout gives false without a message text, while an
  // error also adds a test failure with its details.
  TvxMessage *m = tvx_bus_timed_pop_filtered (bus, kTimeout, TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
  bool ok = m && TVX_MESSAGE_TYPE (m) == TVX_MESSAGE_EOS;
  if (m && !ok) {
    GError *err = nullptr;
    gchar *debug = nullptr;
    tvx_message_parse_error (m, &err, &debug);
    ADD_FAILURE () << (err ? err->message : "?") << " " << (debug ? debug : "");
    g_clear_error (&err);
    g_free (debug);
  }
  if (m)
    tvx_message_unref (m);
  // Stops the pipeline before returning, so a file it wrote is finished and closed by the time a
  // discoverer opens it.
  tvx_element_set_state (pipeline, TVX_STATE_NULL);
  return ok;
}

bool
run_description (const std::string &desc)
{
  GError *error = nullptr;
  TvxElement *p = tvx_parse_launch (desc.c_str (), &error);
  EXPECT_NE (p, nullptr) << desc << ": " << (error ? error->message : "");
  // Clears the error before the null check, so that both the failing and the normal path release
  // it.
  g_clear_error (&error);
  if (!p)
    return false;
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (p);
  return run_to_eos (pipeline.get ());
}

/* Pushes a TAG event in front of the first buffer that passes `pad`. */
struct TagInjector {
  // The struct has no destructor, so whoever deletes it must first release this list, as
  // make_movie does.
  TvxTagList *tags; /* owned */
  bool done = false;
};

// Called from C code on a streaming thread, hence noexcept: an exception must not pass through the
// library's frames.
TvxPadProbeReturn
inject_tags_cb (TvxPad *pad, TvxPadProbeInfo *, gpointer data) noexcept
{
  auto *inj = static_cast<TagInjector *> (data);
  if (!inj->done) {
    // Set before the push, so that if this callback is entered again it does not send the tags
    // twice.
    inj->done = true;
    // The event takes over the reference given to it, so an extra one is taken and the injector
    // keeps its own. The probe runs before the buffer moves on, which puts the tags ahead of it.
    tvx_pad_push_event (pad, tvx_event_new_tag (tvx_tag_list_ref (inj->tags)));
  }
  // Removes the probe after its first call; later buffers pass without it.
  return TVX_PAD_PROBE_REMOVE;
}

// The ASSERT macros need a function returning void, and a failure here leaves this function alone,
// not the caller. The pipeline must not have started yet, or the first buffer could pass before
// the probe is in place.
void
add_tags (TvxElement *pipeline, const char *element, const char *tags_text, TvxTagScope scope,
          std::vector<TagInjector *> &keep)
{
  g_autoptr (TvxElement) e = tvx_bin_get_by_name (TVX_BIN (pipeline), element);
  ASSERT_NE (e, nullptr) << element;
  g_autoptr (TvxPad) pad = tvx_element_get_static_pad (e, "src");
  auto *inj = new TagInjector{ tvx_tag_list_new_from_string (tags_text) };
  ASSERT_NE (inj->tags, nullptr) << tags_text;
  tvx_tag_list_set_scope (inj->tags, scope);
  // The probe is added without a destroy function, so nothing else frees the injector. The caller
  // must keep it until the pipeline has stopped.
  keep.push_back (inj);
  // Watches buffers alone, so the tag event pushed from the callback does not trigger the probe
  // itself.
  tvx_pad_add_probe (pad, TVX_PAD_PROBE_TYPE_BUFFER, inject_tags_cb, inj, nullptr);
}

// Makes the media files once for the whole suite and leaves the tests to read them. The suite
// derived from it for bad URIs goes through the same setup and teardown with a directory of its
// own.
class Discoverer : public testing::Test {
protected:
  static void
  SetUpTestSuite ()
  {
    g_setenv ("TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
    // Removed before tvx_init, so that a plugin path inherited from the environment is not there
    // when the library starts.
    g_unsetenv ("TVX_PLUGIN_PATH");
    tvx_init (nullptr, nullptr);
    /* GLib makes the lock of its error domains on first use, with atomics the
     * thread sanitizer does not see; make it here, before two streaming
     * threads post the first errors of the process at once */
    g_error_free (g_error_new_literal (TVX_STREAM_ERROR, TVX_STREAM_ERROR_FAILED, "warm-up"));
    // GLib replaces the six X characters to get a unique name, so test programs running side by
    // side do not share files.
    dir = g_dir_make_tmp ("discoverer-XXXXXX", nullptr);
    ASSERT_NE (dir, nullptr);
    make_movie ();
    make_image ();
    make_undecodable ();
  }

  static void
  TearDownTestSuite ()
  {
    // Must list every file the make functions write: g_rmdir removes only an empty directory, so a
    // name left out would leave the directory behind.
    for (const char *name : { "movie.tvxm", "picture.tvxi", "nobody.tvxm" }) {
      g_autofree char *path = g_build_filename (dir, name, nullptr);
      g_unlink (path);
    }
    g_rmdir (dir);
    // Frees the path and sets the pointer to null, so the derived suite's setup starts without a
    // stale one.
    g_clear_pointer (&dir, g_free);
  }

  static std::string
  uri_of (const char *name)
  {
    g_autofree char *path = g_build_filename (dir, name, nullptr);
    g_autofree char *uri = tvx_filename_to_uri (path, nullptr);
    // Copies the text into the returned string before the automatic cleanup frees it. Nothing
    // checks that the file exists, and the bad URI test uses that to name one that does not.
    return uri;
  }

  static void
  make_movie ()
  {
    g_autofree char *path = g_build_filename (dir, "movie.tvxm", nullptr);
    // The description passes through printf formatting first, so "%%u" is needed for the pipeline
    // parser to see "%u". Ten frames at 25 per second last 400 ms; 5 * 640 samples last 400 ms at
    // 8000 Hz and 200 ms at 16000 Hz. The file's duration is therefore 400 ms, and the tests below
    // expect its streams in the order written here.
    g_autofree char *desc = g_strdup_printf (
        "videotestsrc num-buffers=10 pattern=ball ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! "
        "tvxtoyvideoenc name=venc ! m.video_%%u "
        "audiotestsrc num-buffers=5 samplesperbuffer=640 ! audio/x-raw,format=S16LE,rate=8000,channels=1 ! "
        "tvxtoyaudioenc name=aenc0 ! m.audio_%%u "
        "audiotestsrc num-buffers=5 samplesperbuffer=640 wave=square ! "
        "audio/x-raw,format=F32LE,rate=16000,channels=2 ! tvxtoyaudioenc name=aenc1 ! m.audio_%%u "
        "tvxmmux name=m ! filesink location=\"%s\"", path);
    GError *error = nullptr;
    tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_parse_launch (desc, &error));
    ASSERT_NE (pipeline, nullptr) << (error ? error->message : "");
    std::vector<TagInjector *> keep;
    // The title has global scope and is looked up in the tags of the whole file. The two languages
    // have stream scope, so each is expected on its own audio stream.
    add_tags (pipeline.get (), "venc", "taglist, title=(string)\"Test movie\";", TVX_TAG_SCOPE_GLOBAL, keep);
    add_tags (pipeline.get (), "aenc0", "taglist, language-code=(string)en;", TVX_TAG_SCOPE_STREAM, keep);
    add_tags (pipeline.get (), "aenc1", "taglist, language-code=(string)fr;", TVX_TAG_SCOPE_STREAM, keep);
    ASSERT_TRUE (run_to_eos (pipeline.get ()));
    // The injectors can be freed now because run_to_eos has stopped the pipeline and no probe can
    // still use them.
    for (TagInjector *inj : keep) {
      tvx_tag_list_unref (inj->tags);
      delete inj;
    }
  }

  static void
  make_image ()
  {
    g_autofree char *path = g_build_filename (dir, "picture.tvxi", nullptr);
    // A single buffer with framerate 0/1 describes a picture that does not change, and there is no
    // muxer, so the discoverer finds no container around it.
    g_autofree char *desc = g_strdup_printf (
        "videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=RGB,width=40,height=30,framerate=0/1 ! "
        "tvxtoyimageenc ! filesink location=\"%s\"", path);
    ASSERT_TRUE (run_description (desc));
  }

  /* A TVXM file whose only stream has caps no element decodes. */
  static void
  make_undecodable ()
  {
    g_autofree char *path = g_build_filename (dir, "nobody.tvxm", nullptr);
    g_autofree char *desc = g_strdup_printf ("appsrc name=src format=time caps=video/x-nobody,width=(int)8 ! "
                                             "m.video_%%u tvxmmux name=m ! filesink location=\"%s\"", path);
    GError *error = nullptr;
    tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_parse_launch (desc, &error));
    ASSERT_NE (pipeline, nullptr) << (error ? error->message : "");
    g_autoptr (TvxElement) src = tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "src");
    // Queues three 16-byte buffers at 0, 40 and 80 ms before the pipeline starts. The bytes are
    // arbitrary, because no element decodes this stream.
    for (int i = 0; i < 3; i++) {
      TvxBuffer *b = tvx_buffer_new_allocate (nullptr, 16, nullptr);
      tvx_buffer_memset (b, 0, guint8 (i), 16);
      TVX_BUFFER_PTS (b) = i * 40 * TVX_MSECOND;
      TVX_BUFFER_DURATION (b) = 40 * TVX_MSECOND;
      // The source takes ownership of the buffer, so b must not be used or released after the
      // push.
      ASSERT_EQ (tvx_app_src_push_buffer (TVX_APP_SRC (src), b), TVX_FLOW_OK);
    }
    // End of stream is queued behind the buffers, so run_to_eos sees EOS once all three have gone
    // through.
    tvx_app_src_end_of_stream (TVX_APP_SRC (src));
    ASSERT_TRUE (run_to_eos (pipeline.get ()));
  }

  static char *dir;
};

char *Discoverer::dir = nullptr;

/* The stream-start ids of the pads uridecodebin exposes for `uri`. */
std::set<std::string>
uridecodebin_stream_ids (const std::string &uri)
{
  std::set<std::string> ids;
  std::mutex lock;
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_pipeline_new (nullptr));
  TvxElement *udb = tvx_element_factory_make ("uridecodebin", nullptr);
  g_object_set (udb, "uri", uri.c_str (), nullptr);
  tvx_bin_add (TVX_BIN (pipeline.get ()), udb);
  // Lives on this function's stack, which is enough because the pipeline is set to NULL before the
  // function returns and the signal cannot fire afterwards.
  struct Ctx {
    TvxElement *pipeline;
  } ctx{ pipeline.get () };
  g_signal_connect (udb, "pad-added", G_CALLBACK (+[] (TvxElement *, TvxPad *pad, gpointer data) {
                      auto *c = static_cast<Ctx *> (data);
                      // Every exposed pad gets a sink of its own. A pad left unlinked could stop
                      // the stream with an error, and the pipeline reaches PAUSED only when its
                      // sinks have received data.
                      TvxElement *sink = tvx_element_factory_make ("fakesink", nullptr);
                      tvx_bin_add (TVX_BIN (c->pipeline), sink);
                      g_autoptr (TvxPad) sinkpad = tvx_element_get_static_pad (sink, "sink");
                      tvx_pad_link (pad, sinkpad);
                      // The sink joins a bin that is already changing state and does not follow it
                      // by itself; without this call it would stay in NULL and refuse data.
                      tvx_element_sync_state_with_parent (sink);
                    }),
                    &ctx);
  tvx_element_set_state (pipeline.get (), TVX_STATE_PAUSED);
  // Waits until the change to PAUSED is complete. The pads exist and carry their stream-start
  // events by then, so the loop below sees them all.
  EXPECT_EQ (tvx_element_get_state (pipeline.get (), nullptr, nullptr, kTimeout), TVX_STATE_CHANGE_SUCCESS);
  TvxIterator *it = tvx_element_iterate_src_pads (udb);
  tvx::Value item;
  while (tvx_iterator_next (it, &item) == TVX_ITERATOR_OK) {
    auto *pad = TVX_PAD (g_value_get_object (&item));
    TvxEvent *ev = tvx_pad_get_sticky_event (pad, TVX_EVENT_STREAM_START, 0);
    if (ev) {
      const char *id = nullptr;
      tvx_event_parse_stream_start (ev, &id);
      // The id belongs to the event, so it is copied into the set before the event is released.
      if (id)
        ids.insert (id);
      tvx_event_unref (ev);
    }
    // Drops the reference to the pad before the next step fills the value again; the pad pointer
    // must not be used after this.
    item.reset ();
  }
  tvx_iterator_free (it);
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  return ids;
}

std::string
caps_text (TvxDiscovererStreamInfo *info)
{
  g_autoptr (TvxCaps) caps = tvx_discoverer_stream_info_get_caps (info);
  g_autofree char *text = caps ? tvx_caps_to_string (caps) : nullptr;
  // Gives an empty string for a stream without caps, so a comparison fails with readable text
  // instead of using a null pointer.
  return text ? text : "";
}

TEST_F (Discoverer, DescribesAContainerWithThreeStreams)
{
  GError *error = nullptr;
  g_autoptr (TvxDiscoverer) d = tvx_discoverer_new (kTimeout, &error);
  ASSERT_NE (d, nullptr);
  std::string uri = uri_of ("movie.tvxm");
  g_autoptr (TvxDiscovererInfo) info = tvx_discoverer_discover_uri (d, uri.c_str (), &error);
  ASSERT_NE (info, nullptr);
  // gtest evaluates the text after << only when the check fails, and then the error is set, so a
  // null error is not read here.
  EXPECT_EQ (error, nullptr) << error->message;
  ASSERT_EQ (tvx_discoverer_info_get_result (info), TVX_DISCOVERER_OK);
  EXPECT_STREQ (tvx_discoverer_info_get_uri (info), uri.c_str ());
  EXPECT_EQ (tvx_discoverer_info_get_duration (info), 400 * TVX_MSECOND);
  EXPECT_TRUE (tvx_discoverer_info_get_seekable (info));
  const TvxTagList *tags = tvx_discoverer_info_get_tags (info);
  g_autofree char *title = nullptr;
  EXPECT_TRUE (tags && tvx_tag_list_get_string (tags, TVX_TAG_TITLE, &title));
  EXPECT_STREQ (title, "Test movie");

  g_autoptr (TvxDiscovererStreamInfo) top = tvx_discoverer_info_get_stream_info (info);
  ASSERT_TRUE (TVX_IS_DISCOVERER_CONTAINER_INFO (top));
  EXPECT_EQ (caps_text (top), "video/x-tvxm");
  EXPECT_STREQ (tvx_discoverer_stream_info_get_stream_type_nick (top), "container");
  // Both lists hold the same three streams: the container is not counted in the list of all
  // streams. Their entries carry references, which are given back at the end of the test.
  GList *children = tvx_discoverer_container_info_get_streams (TVX_DISCOVERER_CONTAINER_INFO (top));
  GList *all = tvx_discoverer_info_get_stream_list (info);
  ASSERT_EQ (g_list_length (children), 3u);
  ASSERT_EQ (g_list_length (all), 3u);
  // Holds plain pointers borrowed from the list, so they are valid only until the lists are freed.
  std::vector<TvxDiscovererStreamInfo *> s;
  for (GList *l = all; l; l = l->next)
    s.push_back (TVX_DISCOVERER_STREAM_INFO (l->data));
  EXPECT_EQ (children->data, all->data);
  for (auto *stream : s) {
    // Each stream leads back to the container, and none has a next one: the three are siblings
    // inside it, not a chain.
    g_autoptr (TvxDiscovererStreamInfo) prev = tvx_discoverer_stream_info_get_previous (stream);
    EXPECT_EQ (prev, top);
    g_autoptr (TvxDiscovererStreamInfo) next = tvx_discoverer_stream_info_get_next (stream);
    EXPECT_EQ (next, nullptr);
  }

  ASSERT_TRUE (TVX_IS_DISCOVERER_VIDEO_INFO (s[0]));
  auto *v = TVX_DISCOVERER_VIDEO_INFO (s[0]);
  EXPECT_EQ (tvx_discoverer_video_info_get_width (v), 64u);
  EXPECT_EQ (tvx_discoverer_video_info_get_height (v), 48u);
  EXPECT_EQ (tvx_discoverer_video_info_get_framerate_num (v), 25u);
  EXPECT_EQ (tvx_discoverer_video_info_get_framerate_denom (v), 1u);
  EXPECT_EQ (tvx_discoverer_video_info_get_par_num (v), 1u);
  // I420 has 8 bits of luma per pixel and two 8-bit chroma planes at a quarter of the size, so 8 +
  // 2 + 2 = 12 bits.
  EXPECT_EQ (tvx_discoverer_video_info_get_depth (v), 12u);
  EXPECT_FALSE (tvx_discoverer_video_info_is_image (v));
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // and ignores the other caps fields.
  EXPECT_EQ (caps_text (s[0]).rfind ("video/x-tvxtoy", 0), 0u) << caps_text (s[0]);

  ASSERT_TRUE (TVX_IS_DISCOVERER_AUDIO_INFO (s[1]));
  ASSERT_TRUE (TVX_IS_DISCOVERER_AUDIO_INFO (s[2]));
  auto *a0 = TVX_DISCOVERER_AUDIO_INFO (s[1]);
  auto *a1 = TVX_DISCOVERER_AUDIO_INFO (s[2]);
  EXPECT_EQ (tvx_discoverer_audio_info_get_channels (a0), 1u);
  EXPECT_EQ (tvx_discoverer_audio_info_get_sample_rate (a0), 8000u);
  // The depths follow the raw formats given to the encoders: 16 bits for S16LE here and 32 for
  // F32LE in the second stream.
  EXPECT_EQ (tvx_discoverer_audio_info_get_depth (a0), 16u);
  EXPECT_STREQ (tvx_discoverer_audio_info_get_language (a0), "en");
  EXPECT_EQ (tvx_discoverer_audio_info_get_channels (a1), 2u);
  EXPECT_EQ (tvx_discoverer_audio_info_get_sample_rate (a1), 16000u);
  EXPECT_EQ (tvx_discoverer_audio_info_get_depth (a1), 32u);
  EXPECT_STREQ (tvx_discoverer_audio_info_get_language (a1), "fr");
  EXPECT_EQ (caps_text (s[1]).rfind ("audio/x-tvxtoy", 0), 0u) << caps_text (s[1]);

  GList *audio = tvx_discoverer_info_get_audio_streams (info);
  GList *video = tvx_discoverer_info_get_video_streams (info);
  GList *subs = tvx_discoverer_info_get_subtitle_streams (info);
  GList *containers = tvx_discoverer_info_get_container_streams (info);
  EXPECT_EQ (g_list_length (audio), 2u);
  EXPECT_EQ (g_list_length (video), 1u);
  EXPECT_EQ (g_list_length (subs), 0u);
  EXPECT_EQ (g_list_length (containers), 1u);

  /* the ids are those of the decoded pads */
  std::set<std::string> ids;
  for (auto *stream : s) {
    const char *id = tvx_discoverer_stream_info_get_stream_id (stream);
    ASSERT_NE (id, nullptr);
    ids.insert (id);
  }
  // Three entries in a set mean that the ids differ from each other; equal ids would have merged
  // and could have hidden a mismatch below.
  EXPECT_EQ (ids.size (), 3u);
  EXPECT_EQ (ids, uridecodebin_stream_ids (uri));
  const gchar **missing = tvx_discoverer_info_get_missing_elements_installer_details (info);
  // With nothing missing, the result is still an array, one that holds just its closing null.
  ASSERT_NE (missing, nullptr);
  EXPECT_EQ (missing[0], nullptr);

  for (GList *l : { children, all, audio, video, subs, containers })
    tvx_discoverer_stream_info_list_free (l);
}

TEST_F (Discoverer, FindsAStillImage)
{
  g_autoptr (TvxDiscoverer) d = tvx_discoverer_new (kTimeout, nullptr);
  ASSERT_NE (d, nullptr);
  std::string uri = uri_of ("picture.tvxi");
  GError *error = nullptr;
  g_autoptr (TvxDiscovererInfo) info = tvx_discoverer_discover_uri (d, uri.c_str (), &error);
  ASSERT_EQ (tvx_discoverer_info_get_result (info), TVX_DISCOVERER_OK) << (error ? error->message : "");
  g_autoptr (TvxDiscovererStreamInfo) top = tvx_discoverer_info_get_stream_info (info);
  // The file has no container, so the top of the topology is the picture's own stream.
  ASSERT_TRUE (TVX_IS_DISCOVERER_VIDEO_INFO (top));
  auto *v = TVX_DISCOVERER_VIDEO_INFO (top);
  EXPECT_TRUE (tvx_discoverer_video_info_is_image (v));
  EXPECT_EQ (tvx_discoverer_video_info_get_width (v), 40u);
  EXPECT_EQ (tvx_discoverer_video_info_get_height (v), 30u);
  EXPECT_EQ (caps_text (top), "image/x-tvxtoy");
  EXPECT_STREQ (tvx_discoverer_stream_info_get_stream_type_nick (top), "video(image)");
  EXPECT_NE (tvx_discoverer_stream_info_get_stream_id (top), nullptr);
  GList *video = tvx_discoverer_info_get_video_streams (info);
  GList *audio = tvx_discoverer_info_get_audio_streams (info);
  EXPECT_EQ (g_list_length (video), 1u);
  // An absent kind of stream gives a null list, so there is nothing to free for it.
  EXPECT_EQ (audio, nullptr);
  tvx_discoverer_stream_info_list_free (video);
}

TEST_F (Discoverer, ReportsMissingPlugins)
{
  g_autoptr (TvxDiscoverer) d = tvx_discoverer_new (kTimeout, nullptr);
  ASSERT_NE (d, nullptr);
  std::string uri = uri_of ("nobody.tvxm");
  GError *error = nullptr;
  g_autoptr (TvxDiscovererInfo) info = tvx_discoverer_discover_uri (d, uri.c_str (), &error);
  // A missing decoder is told through the result alone; the error stays unset.
  EXPECT_EQ (error, nullptr);
  g_clear_error (&error);
  ASSERT_EQ (tvx_discoverer_info_get_result (info), TVX_DISCOVERER_MISSING_PLUGINS);
  const gchar **details = tvx_discoverer_info_get_missing_elements_installer_details (info);
  const gchar **descriptions = tvx_discoverer_info_get_missing_elements_descriptions (info);
  // The array ends with a null, so these two checks together mean exactly one missing element.
  ASSERT_NE (details[0], nullptr);
  EXPECT_EQ (details[1], nullptr);
  // The fields are separated by "|". Only the first two and the last are compared; what lies
  // between them is left open.
  EXPECT_TRUE (g_str_has_prefix (details[0], "tavrix|1.0|")) << details[0];
  EXPECT_TRUE (g_str_has_suffix (details[0], "|decoder-video/x-nobody")) << details[0];
  EXPECT_STREQ (descriptions[0], "video/x-nobody decoder");
  /* the stream is still listed, with its caps */
  GList *all = tvx_discoverer_info_get_stream_list (info);
  ASSERT_EQ (g_list_length (all), 1u);
  EXPECT_EQ (caps_text (TVX_DISCOVERER_STREAM_INFO (all->data)), "video/x-nobody, width=(int)8");
  tvx_discoverer_stream_info_list_free (all);
}

struct BadUri {
  // Also becomes the end of the test's name, so it must be unique and consist of letters, digits
  // and underscores.
  const char *name;
  const char *uri; /* nullptr: a file that does not exist */
  TvxDiscovererResult result;
  bool error;
};

// Discoverer already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class DiscovererBadUri : public Discoverer, public testing::WithParamInterface<BadUri> {};

TEST_P (DiscovererBadUri, GivesItsResult)
{
  g_autoptr (TvxDiscoverer) d = tvx_discoverer_new (kTimeout, nullptr);
  ASSERT_NE (d, nullptr);
  std::string uri = GetParam ().uri ? GetParam ().uri : uri_of ("no-such-file.tvxm");
  GError *error = nullptr;
  g_autoptr (TvxDiscovererInfo) info = tvx_discoverer_discover_uri (d, uri.c_str (), &error);
  // A failed discovery still gives an info object that carries the result, so callers can ask it
  // for the reason.
  ASSERT_NE (info, nullptr);
  EXPECT_EQ (tvx_discoverer_info_get_result (info), GetParam ().result);
  EXPECT_EQ (error != nullptr, GetParam ().error);
  g_clear_error (&error);
  g_autoptr (TvxDiscovererStreamInfo) top = tvx_discoverer_info_get_stream_info (info);
  // When the URI cannot be opened at all, there is no stream to describe.
  EXPECT_EQ (top, nullptr);
}

// A well-formed URI with no file behind it fails while being read and sets an error. Text that is
// no URI, the empty one included, is turned down with a result and no error.
INSTANTIATE_TEST_SUITE_P (Table, DiscovererBadUri, testing::Values (
    BadUri{ "missing_file", nullptr, TVX_DISCOVERER_ERROR, true },
    BadUri{ "not_a_uri", "just some words", TVX_DISCOVERER_URI_INVALID, false },
    BadUri{ "empty", "", TVX_DISCOVERER_URI_INVALID, false }),
    [] (const testing::TestParamInfo<BadUri> &info) { return std::string (info.param.name); });

/* start() + two queued URIs: "starting", a "discovered" for each (in
 * order), then "finished", on the caller's main context; a synchronous
 * discovery meanwhile is BUSY. */
TEST_F (Discoverer, DiscoversAsynchronously)
{
  g_autoptr (GMainContext) context = g_main_context_new ();
  // Must come before the discoverer is made, so that it picks up this context. The test then
  // decides when signals arrive, since none is delivered unless it iterates the context.
  g_main_context_push_thread_default (context);
  g_autoptr (TvxDiscoverer) d = tvx_discoverer_new (kTimeout, nullptr);
  ASSERT_NE (d, nullptr);
  struct Seen {
    std::vector<std::string> events;
    bool finished = false;
  } seen;
  g_signal_connect (d, "starting", G_CALLBACK (+[] (TvxDiscoverer *, gpointer data) {
                      static_cast<Seen *> (data)->events.push_back ("starting");
                    }),
                    &seen);
  g_signal_connect (d, "discovered", G_CALLBACK (+[] (TvxDiscoverer *, TvxDiscovererInfo *info, GError *, gpointer data) {
                      g_autofree char *base = g_path_get_basename (tvx_discoverer_info_get_uri (info));
                      // Writes the file name and the number of the result, so that one comparison
                      // at the end checks both the order and the outcome.
                      static_cast<Seen *> (data)->events.push_back (
                          std::string (base) + ":" + std::to_string (tvx_discoverer_info_get_result (info)));
                    }),
                    &seen);
  g_signal_connect (d, "finished", G_CALLBACK (+[] (TvxDiscoverer *, gpointer data) {
                      static_cast<Seen *> (data)->events.push_back ("finished");
                      static_cast<Seen *> (data)->finished = true;
                    }),
                    &seen);
  // Before start() nothing can be queued; the call returns false and leaves no entry behind, as
  // the expected event list shows.
  EXPECT_FALSE (tvx_discoverer_discover_uri_async (d, uri_of ("picture.tvxi").c_str ()));
  tvx_discoverer_start (d);
  ASSERT_TRUE (tvx_discoverer_discover_uri_async (d, uri_of ("picture.tvxi").c_str ()));
  ASSERT_TRUE (tvx_discoverer_discover_uri_async (d, uri_of ("nobody.tvxm").c_str ()));
  // Two URIs are still queued and the context has not been iterated, so the discoverer is certain
  // to be occupied at this point.
  g_autoptr (TvxDiscovererInfo) busy = tvx_discoverer_discover_uri (d, uri_of ("movie.tvxm").c_str (), nullptr);
  EXPECT_EQ (tvx_discoverer_info_get_result (busy), TVX_DISCOVERER_BUSY);
  // A deadline of 20 s turns a "finished" signal that never comes into a failed comparison instead
  // of a hang.
  gint64 end = g_get_monotonic_time () + 20 * G_USEC_PER_SEC;
  // FALSE keeps the iteration from blocking, so the deadline is checked each time round. The sleep
  // of 1 ms happens only when nothing was dispatched and keeps the loop from using a whole
  // processor.
  while (!seen.finished && g_get_monotonic_time () < end)
    g_main_context_iteration (context, FALSE) || (g_usleep (1000), true);
  // The numbers are result codes: 0 is TVX_DISCOVERER_OK for the picture and 5 is
  // TVX_DISCOVERER_MISSING_PLUGINS for the stream without a decoder.
  EXPECT_EQ (seen.events, (std::vector<std::string>{ "starting", "picture.tvxi:0", "nobody.tvxm:5", "finished" }));
  tvx_discoverer_stop (d);
  /* stopped: no more signals, discovery is synchronous again */
  g_autoptr (TvxDiscovererInfo) again = tvx_discoverer_discover_uri (d, uri_of ("picture.tvxi").c_str (), nullptr);
  EXPECT_EQ (tvx_discoverer_info_get_result (again), TVX_DISCOVERER_OK);
  // Delivers whatever is still waiting in the context. The count staying at 4 then proves that
  // neither stop() nor the synchronous call left a signal behind.
  while (g_main_context_iteration (context, FALSE))
    ;
  EXPECT_EQ (seen.events.size (), 4u);

  /* stopping mid-queue drops the rest without a signal and without waiting
   * out the discoveries */
  tvx_discoverer_start (d);
  for (int i = 0; i < 3; i++)
    ASSERT_TRUE (tvx_discoverer_discover_uri_async (d, uri_of ("movie.tvxm").c_str ()));
  gint64 before = g_get_monotonic_time ();
  tvx_discoverer_stop (d);
  // The limit of 5 s is half of kTimeout, so a stop that waited for a discovery to time out would
  // fail here.
  EXPECT_LT (g_get_monotonic_time () - before, 5 * G_USEC_PER_SEC);
  while (g_main_context_iteration (context, FALSE))
    ;
  EXPECT_EQ (seen.events.size (), 4u);
  // Has to match the push above, on the same thread and while the context still exists.
  g_main_context_pop_thread_default (context);
}

} // namespace
