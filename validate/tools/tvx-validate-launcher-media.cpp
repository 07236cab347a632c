/* The media of the shipped suite: TVXM files made from the test sources and
 * the toy codecs, so that the suite runs on a machine without media files. */
#include "tvx-validate-launcher.hh"

#include <tvx/tvx.h>
#include <tvx/tvx-parse.h>

#include <cerrno>

namespace tvx::launcher {

namespace {

/* Long enough for the shipped scenarios' seeks and waits (the longest asks
 * for 1 s), short enough for a suite of many of them: 2 s of video at
 * 30 frames a second, of audio in buffers of 1024 samples at 44.1 kHz. */
#define VIDEO "videotestsrc num-buffers=60 ! video/x-raw,width=160,height=120,framerate=30/1 ! tvxtoyvideoenc"
#define AUDIO(wave) "audiotestsrc num-buffers=87 wave=" wave " ! tvxtoyaudioenc"

/* The audio-video file has two audio tracks, so the track-switching
 * scenario plays on it. */
const struct {
  const char *name;
  const char *description; /* "out" is the file sink */
} default_media[] = {
  { "av.tvxm", VIDEO " ! tvxmmux name=m ! filesink name=out " AUDIO ("sine") " ! m.audio_%u " AUDIO ("square")
               " ! m.audio_%u" },
  { "video.tvxm", VIDEO " ! tvxmmux ! filesink name=out" },
  { "audio.tvxm", AUDIO ("sine") " ! tvxmmux ! filesink name=out" },
};
#undef VIDEO
#undef AUDIO

bool
make_one (const std::string &path, const char *description, std::string &error) noexcept
{
  GError *e = nullptr;
  TvxElement *parsed = tvx_parse_launch (description, &e);
  if (!parsed) {
    error = std::string ("could not build the pipeline for ") + path + ": " + (e ? e->message : "");
    g_clear_error (&e);
    return false;
  }
  g_clear_error (&e);
  auto pipeline = tvx::sink_ref (parsed);
  {
    auto sink = tvx::take_ref (tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "out"));
    g_object_set (sink.get (), "location", path.c_str (), nullptr);
  }
  auto bus = tvx::take_ref (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
  bool ok = tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING) != TVX_STATE_CHANGE_FAILURE;
  if (ok) {
    TvxMessage *msg = tvx_bus_timed_pop_filtered (bus.get (), 60 * TVX_SECOND,
                                                  TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
    ok = msg && TVX_MESSAGE_TYPE (msg) == TVX_MESSAGE_EOS;
    if (msg && !ok) {
      GError *err = nullptr;
      tvx_message_parse_error (msg, &err, nullptr);
      error = "could not make " + path + ": " + (err ? err->message : "error");
      g_clear_error (&err);
    } else if (!msg) {
      error = "could not make " + path + ": no end in 60 s";
    }
    if (msg)
      tvx_message_unref (msg);
  } else {
    error = "could not make " + path + ": the pipeline does not play";
  }
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  return ok;
}

} // namespace

bool
make_default_media (const std::string &dir, std::string &error) noexcept
{
  if (g_mkdir_with_parents (dir.c_str (), 0755) != 0) {
    error = "could not make " + dir + ": " + g_strerror (errno);
    return false;
  }
  for (const auto &m : default_media) {
    CharPtr path (g_build_filename (dir.c_str (), m.name, nullptr));
    if (!make_one (path.get (), m.description, error))
      return false;
  }
  return true;
}

} // namespace tvx::launcher
