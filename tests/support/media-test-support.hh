/* Helpers for the media descriptor and media info tests: the reports a
 * reporter filed (repetitions included), descriptors parsed from texts, and
 * media files made in the test (a TVXM movie of one video and two audio
 * streams with tags, a still image) in a directory removed afterwards. */
#pragma once

#include <gtest/gtest.h>
#include "support/tvx-tool-run.hh"
#include <tvx/app/tvx-app-src.h>
#include <tvx/tvx-bin.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-taglist.h>
#include <tvx/tvx-uri.h>
#include <tvx/validate/media-descriptor-parser.h>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-reporter.h>

#include <glib/gstdio.h>

#include <string>
#include <utility>
#include <vector>

namespace mediatest {

struct Filed {
  std::string issue, message;
};

inline void
PrintTo (const Filed &f, std::ostream *os)
{
  *os << f.issue << ": " << f.message;
}

/* Every report reporter filed, each issue's repetitions after its first. */
inline std::vector<Filed>
filed (gpointer reporter)
{
  std::vector<Filed> out;
  GList *reports = tvx_validate_reporter_get_reports (TVX_VALIDATE_REPORTER (reporter));
  for (GList *l = reports; l; l = l->next) {
    auto *r = static_cast<TvxValidateReport *> (l->data);
    std::string issue = g_quark_to_string (tvx_validate_report_get_issue_id (r));
    out.push_back ({ issue, tvx::to_string (r->message) });
    for (GList *k = r->repeated_reports; k; k = k->next)
      out.push_back ({ issue, tvx::to_string (static_cast<TvxValidateReport *> (k->data)->message) });
  }
  g_list_free_full (reports, reinterpret_cast<GDestroyNotify> (tvx_validate_report_unref));
  return out;
}

inline tvx::RefPtr<TvxValidateMediaDescriptorParser>
parse_xml (const std::string &xml)
{
  GError *error = nullptr;
  tvx::RefPtr<TvxValidateMediaDescriptorParser> parser (
      tvx_validate_media_descriptor_parser_new_from_xml (nullptr, xml.c_str (), &error));
  EXPECT_NE (parser, nullptr) << (error ? error->message : "") << "\n" << xml;
  g_clear_error (&error);
  return parser;
}

/* Replaces every occurrence of from in text. */
inline std::string
replaced (std::string text, const std::string &from, const std::string &to)
{
  EXPECT_NE (text.find (from), std::string::npos) << from;
  for (size_t at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size ()))
    text.replace (at, from.size (), to);
  return text;
}

using ::read_file;

/* Runs a pipeline to its end; false on error or after 20 s. */
inline bool
run_pipeline (TvxElement *pipeline)
{
  if (tvx_element_set_state (pipeline, TVX_STATE_PLAYING) == TVX_STATE_CHANGE_FAILURE)
    return false;
  tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline));
  TvxMessage *m = tvx_bus_timed_pop_filtered (bus.get (), 20 * TVX_SECOND,
                                              TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
  bool ok = m && TVX_MESSAGE_TYPE (m) == TVX_MESSAGE_EOS;
  if (m)
    tvx_message_unref (m);
  tvx_element_set_state (pipeline, TVX_STATE_NULL);
  return ok;
}

inline bool
run_description (const std::string &desc)
{
  GError *error = nullptr;
  TvxElement *p = tvx_parse_launch (desc.c_str (), &error);
  EXPECT_NE (p, nullptr) << desc << ": " << (error ? error->message : "");
  g_clear_error (&error);
  if (!p)
    return false;
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (p);
  return run_pipeline (pipeline.get ());
}

/* The tags a muxer stores: file tags on the video stream's first buffer
 * come out as the file's, stream tags as their stream's. */
inline TvxPadProbeReturn
inject_tags_cb (TvxPad *pad, TvxPadProbeInfo *, gpointer data) noexcept
{
  auto *tags = static_cast<TvxTagList *> (data);
  tvx_pad_push_event (pad, tvx_event_new_tag (tvx_tag_list_ref (tags)));
  return TVX_PAD_PROBE_REMOVE;
}

inline void
add_tags (TvxElement *pipeline, const char *element, const char *text, TvxTagScope scope)
{
  tvx::RefPtr<TvxElement> e (tvx_bin_get_by_name (TVX_BIN (pipeline), element));
  ASSERT_NE (e, nullptr) << element;
  tvx::RefPtr<TvxPad> pad (tvx_element_get_static_pad (e.get (), "src"));
  TvxTagList *tags = tvx_tag_list_new_from_string (text);
  ASSERT_NE (tags, nullptr) << text;
  tvx_tag_list_set_scope (tags, scope);
  tvx_pad_add_probe (pad.get (), TVX_PAD_PROBE_TYPE_BUFFER, inject_tags_cb, tags,
                     reinterpret_cast<GDestroyNotify> (tvx_tag_list_unref));
}

/* Inverts the bytes of the raw video frame of one number, so that the file
 * differs from the others of its kind in that frame alone. */
struct FrameChanger {
  int next = 0;
  int changed;
};

inline TvxPadProbeReturn
change_frame_cb (TvxPad *, TvxPadProbeInfo *info, gpointer data) noexcept
{
  auto *changer = static_cast<FrameChanger *> (data);
  if (changer->next++ != changer->changed)
    return TVX_PAD_PROBE_OK;
  TvxBuffer *buf = tvx_buffer_make_writable (TVX_PAD_PROBE_INFO_BUFFER (info));
  TvxMapInfo map = TVX_MAP_INFO_INIT;
  if (tvx_buffer_map (buf, &map, TVX_MAP_WRITE)) {
    for (gsize i = 0; i < map.size; i++)
      map.data[i] = guint8 (~map.data[i]);
    tvx_buffer_unmap (buf, &map);
  }
  TVX_PAD_PROBE_INFO_DATA (info) = buf;
  return TVX_PAD_PROBE_OK;
}

/* Media files made once per test program. */
class MediaFiles {
public:
  MediaFiles ()
  {
    tvx::CharPtr d (g_dir_make_tmp ("media-XXXXXX", nullptr));
    dir_ = d.get ();
  }
  ~MediaFiles ()
  {
    if (GDir *dir = g_dir_open (dir_.c_str (), 0, nullptr)) {
      while (const char *name = g_dir_read_name (dir))
        g_remove ((dir_ + "/" + name).c_str ());
      g_dir_close (dir);
    }
    g_rmdir (dir_.c_str ());
  }

  std::string path (const char *name) const { return dir_ + "/" + name; }
  std::string uri (const char *name) const
  {
    tvx::CharPtr u (tvx_filename_to_uri (path (name).c_str (), nullptr));
    return tvx::to_string (u.get ());
  }

  /* A movie: num_buffers video frames of 40 ms (a key frame every 4), two
   * audio streams of audio_buffers packets of 80 ms, a file title and a
   * language per audio stream. changed_frame, when given, is the one video
   * frame whose picture is inverted. */
  void make_movie (const char *name, const char *pattern = "ball", int num_buffers = 10, int changed_frame = -1,
                   int audio_buffers = 5)
  {
    tvx::CharPtr desc (g_strdup_printf (
        "videotestsrc name=vsrc num-buffers=%d pattern=%s ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! "
        "tvxtoyvideoenc name=venc key-int-max=4 ! m.video_%%u "
        "audiotestsrc num-buffers=%d samplesperbuffer=640 ! audio/x-raw,format=S16LE,rate=8000,channels=1 ! "
        "tvxtoyaudioenc name=aenc0 ! m.audio_%%u "
        "audiotestsrc num-buffers=%d samplesperbuffer=640 wave=square ! "
        "audio/x-raw,format=F32LE,rate=16000,channels=2 ! tvxtoyaudioenc name=aenc1 ! m.audio_%%u "
        "tvxmmux name=m ! filesink location=\"%s\"",
        num_buffers, pattern, audio_buffers, audio_buffers, path (name).c_str ()));
    GError *error = nullptr;
    tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_parse_launch (desc.get (), &error));
    ASSERT_NE (pipeline, nullptr) << (error ? error->message : "");
    add_tags (pipeline.get (), "venc", "taglist, title=(string)\"Test movie\";", TVX_TAG_SCOPE_GLOBAL);
    add_tags (pipeline.get (), "aenc0", "taglist, language-code=(string)en;", TVX_TAG_SCOPE_STREAM);
    add_tags (pipeline.get (), "aenc1", "taglist, language-code=(string)fr;", TVX_TAG_SCOPE_STREAM);
    if (changed_frame >= 0) {
      tvx::RefPtr<TvxElement> src (tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "vsrc"));
      tvx::RefPtr<TvxPad> pad (tvx_element_get_static_pad (src.get (), "src"));
      tvx_pad_add_probe (pad.get (), TVX_PAD_PROBE_TYPE_BUFFER, change_frame_cb, new FrameChanger{ 0, changed_frame },
                         [] (gpointer p) { delete static_cast<FrameChanger *> (p); });
    }
    ASSERT_TRUE (run_pipeline (pipeline.get ()));
  }

  /* A still image. */
  void make_image (const char *name)
  {
    tvx::CharPtr desc (g_strdup_printf (
        "videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=RGB,width=40,height=30,framerate=0/1 ! "
        "tvxtoyimageenc ! filesink location=\"%s\"",
        path (name).c_str ()));
    ASSERT_TRUE (run_description (desc.get ()));
  }

  /* A TVXM file whose only stream has caps nothing decodes. */
  void make_undecodable (const char *name)
  {
    tvx::CharPtr desc (g_strdup_printf ("appsrc name=src format=time caps=video/x-nobody,width=(int)8 ! "
                                        "m.video_%%u tvxmmux name=m ! filesink location=\"%s\"",
                                        path (name).c_str ()));
    GError *error = nullptr;
    tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_parse_launch (desc.get (), &error));
    ASSERT_NE (pipeline, nullptr) << (error ? error->message : "");
    tvx::RefPtr<TvxElement> src (tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "src"));
    for (int i = 0; i < 3; i++) {
      TvxBuffer *b = tvx_buffer_new_allocate (nullptr, 16, nullptr);
      tvx_buffer_memset (b, 0, guint8 (i), 16);
      TVX_BUFFER_PTS (b) = i * 40 * TVX_MSECOND;
      TVX_BUFFER_DURATION (b) = 40 * TVX_MSECOND;
      ASSERT_EQ (tvx_app_src_push_buffer (TVX_APP_SRC (src.get ()), b), TVX_FLOW_OK);
    }
    tvx_app_src_end_of_stream (TVX_APP_SRC (src.get ()));
    ASSERT_TRUE (run_pipeline (pipeline.get ()));
  }

private:
  std::string dir_;
};

} // namespace mediatest
