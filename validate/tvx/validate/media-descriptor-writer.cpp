/* The media descriptor writer: builds a descriptor from a discovery of a
 * URI and, with the FULL flag, from a decoding run that records every frame
 * (its timing and the MD5 of its bytes) and every segment of every stream,
 * then serialises it. Each node keeps its XML text, escaped when it is
 * made, so that whatever a stream id, caps or tag text holds reads back.
 *
 * Threads: the decoding run's pad-added handler and probes run on
 * streaming threads; every change of the tree they make (binding pads,
 * frames, segments, the file's flags) is under the descriptor's lock. */
#include "media-descriptor-private.hh"

#include <tvx/pbutils/tvx-discoverer.h>
#include <tvx/tvx-bin.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-debug-utils.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-error.h>
#include <tvx/tvx-info.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/validate/media-descriptor-writer.h>
#include <tvx/validate/tvx-validate-monitor-factory.h>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-runner.h>

#include <cstring>

using namespace tvx::validate;

// Fills a descriptor tree in two stages and joins the XML texts stored in its nodes on request.
// The discovery comes first and creates the stream nodes together with the caps at which decoding
// is to stop. The optional analysis then plays the URI: pad_added_cb binds each new pad to a
// stream by stream id, the probe appends segments and frames to the bound stream, and bus_callback
// ends the main loop. Streams must therefore exist before the analysis starts, and the flags must
// be set before both stages. A node's text is made together with the node, so changing its fields
// later does not change the output.
#define TVX_CAT_DEFAULT media_descriptor_debug_category ()

struct _TvxValidateMediaDescriptorWriter {
  TvxValidateMediaDescriptor parent;
};

struct TvxValidateMediaDescriptorWriterPrivate {
  // Borrowed: run_frame_analysis holds the reference and clears this pointer before it returns.
  TvxElement *pipeline = nullptr; /* the frame-analysis pipeline while it runs */
  // Grows by the caps of each stream that add_stream records; null leaves the decoder at its own
  // default.
  tvx::RefPtr<TvxCaps> raw_caps;  /* where decoding stops during the analysis */
  // Created and released by run_frame_analysis, and non-null while bus_callback may need to quit
  // it.
  GMainLoop *loop = nullptr;
  GList *parsers = nullptr; /* TvxElementFactory, owned: parsers of rank marginal or more */
  // Stays at NONE for a writer made by the plain constructor; new_discover sets it before it adds
  // streams.
  TvxValidateMediaDescriptorWriterFlags flags = TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_NONE;
};

G_DEFINE_TYPE_WITH_PRIVATE (TvxValidateMediaDescriptorWriter, tvx_validate_media_descriptor_writer,
                            TVX_TYPE_VALIDATE_MEDIA_DESCRIPTOR)

namespace {

TvxValidateMediaDescriptorWriterPrivate *
priv_of (TvxValidateMediaDescriptorWriter *self) noexcept
{
  return static_cast<TvxValidateMediaDescriptorWriterPrivate *> (
      tvx_validate_media_descriptor_writer_get_instance_private (self));
}

MediaFileNode *
file_of (TvxValidateMediaDescriptorWriter *writer) noexcept
{
  return tvx_validate_media_descriptor_get_file_node (TVX_VALIDATE_MEDIA_DESCRIPTOR (writer));
}

void
finalize (GObject *object) noexcept
{
  TvxValidateMediaDescriptorWriterPrivate *priv = priv_of (TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER (object));
  // A plain GList has no destructor, so the list and its references are released here, before the
  // members are destroyed.
  tvx_plugin_feature_list_free (priv->parsers);
  // Releases raw_caps; GObject frees the private memory without running C++ destructors.
  priv->~TvxValidateMediaDescriptorWriterPrivate ();
  G_OBJECT_CLASS (tvx_validate_media_descriptor_writer_parent_class)->finalize (object);
}

/* The tree of a writer, or a critical naming what failed. */
MediaFileNode *
checked_file_node (TvxValidateMediaDescriptorWriter *writer, const char *func) noexcept
{
  // Raised by hand so that the message carries the public function's name from func and not this
  // helper's.
  if (!TVX_IS_VALIDATE_MEDIA_DESCRIPTOR_WRITER (writer)) {
    g_return_if_fail_warning (G_LOG_DOMAIN, func, "TVX_IS_VALIDATE_MEDIA_DESCRIPTOR_WRITER (writer)");
    return nullptr;
  }
  MediaFileNode *node = file_of (writer);
  if (!node)
    g_return_if_fail_warning (G_LOG_DOMAIN, func,
                              "tvx_validate_media_descriptor_get_file_node ( (TvxValidateMediaDescriptor *) writer)");
  return node;
}

/* printf into a std::string; the arguments are escaped by the caller. */
std::string
format (const char *fmt, ...) G_GNUC_PRINTF (1, 2);

// The text is allocated at whatever length it needs, so long caps are not cut. Since values come
// in as arguments, a percent sign inside caps or tags is copied and not interpreted.
std::string
format (const char *fmt, ...)
{
  va_list args;
  va_start (args, fmt);
  tvx::CharPtr text (g_strdup_vprintf (fmt, args));
  va_end (args);
  return tvx::to_string (text.get ());
}

// A stream without caps gives an empty text, which ends up as caps="" in the XML.
std::string
escaped_caps (const TvxCaps *caps)
{
  return markup_escape (caps_text (caps).c_str ());
}

std::string
escaped_tags (const TvxTagList *taglist)
{
  tvx::CharPtr text (tvx_tag_list_to_string (taglist));
  return markup_escape (text.get ());
}

// Uses a point as decimal separator in every locale, as the parser's g_ascii_strtod expects. Six
// decimals are kept: 1.5 becomes "1.500000" and a third becomes "0.333333".
std::string
decimal (double value)
{
  char buf[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_formatd (buf, sizeof buf, "%f", value);
}

/* The stream bound to pad; descriptor lock held. */
MediaStreamNode *
stream_of_pad (MediaFileNode *file, TvxPad *pad) noexcept
{
  // Compares pointers. A stream that is not bound holds a null pad and so does not match a real
  // one; the reference a bound stream holds keeps the pad's address from being reused.
  for (auto &stream : file->streams)
    if (stream->pad.get () == pad)
      return stream.get ();
  return nullptr;
}

/* Adds taglist to a tags node (made when missing); TRUE when an equal
 * tag list was there already. */
gboolean
add_tags_to (TvxValidateMediaDescriptorWriter *writer, std::unique_ptr<MediaTagsNode> &tags, const TvxTagList *taglist)
{
  // A node made just now has nothing to compare with, so the search for a duplicate runs just for
  // an existing one. On a match the comparison also marks the existing tag list as found.
  if (!tags) {
    tags = std::make_unique<MediaTagsNode> ();
    tags->str_open = "<tags>";
    tags->str_close = "</tags>";
  } else {
    for (auto &tag : tags->tags)
      if (tvx_validate_tag_node_compare (*tag, taglist)) {
        TVX_DEBUG_OBJECT (writer, "Tag already in... not adding again %" TVX_PTR_FORMAT, taglist);
        return TRUE;
      }
  }
  auto tag = std::make_unique<MediaTagNode> ();
  // The node keeps its own copy, because the caller's list is borrowed.
  tag->taglist.reset (tvx_tag_list_copy (taglist));
  // The whole element is self-closing and fits in the opening text; append_tags accordingly writes
  // no closing text for it.
  tag->str_open = "<tag content=\"" + escaped_tags (taglist) + "\"/>";
  // The newest goes first, so the XML lists tags in the reverse of the order they were added.
  tags->tags.insert (tags->tags.begin (), std::move (tag));
  return FALSE;
}

/* ---- from a discovery ---- */

const char *
stream_type (TvxDiscovererStreamInfo *info) noexcept
{
  if (TVX_IS_DISCOVERER_AUDIO_INFO (info))
    return "audio";
  // Still images arrive as video information, so the image question is asked inside the video
  // branch.
  if (TVX_IS_DISCOVERER_VIDEO_INFO (info))
    return tvx_discoverer_video_info_is_image (TVX_DISCOVERER_VIDEO_INFO (info)) ? "image" : "video";
  if (TVX_IS_DISCOVERER_SUBTITLE_INFO (info))
    return "subtitle";
  return "Unknown";
}

/* The caps decoding stops at: only the media types with NO_PARSER, so that
 * the frames are the demuxer's as they come. */
tvx::RefPtr<TvxCaps>
strip_caps_to_avoid_parsers (TvxValidateMediaDescriptorWriter *writer, const TvxCaps *caps)
{
  // Without the flag the full caps are kept. With it the fields are dropped: "video/x-h264,
  // width=640" is reduced to "video/x-h264", so the stop no longer depends on details that a
  // parser would add or change.
  if (!(priv_of (writer)->flags & TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_NO_PARSER))
    return tvx::RefPtr<TvxCaps> (tvx_caps_copy (caps));
  tvx::RefPtr<TvxCaps> stripped (tvx_caps_new_empty ());
  for (guint i = 0; i < tvx_caps_get_size (caps); i++)
    tvx_caps_append_structure (stripped.get (),
                               tvx_structure_new_empty (tvx_structure_get_name (tvx_caps_get_structure (caps, i))));
  return stripped;
}

// Makes the stream's node and adds its caps to the set where decoding stops. The caller keeps
// info.
void
tvx_validate_media_descriptor_writer_add_stream (TvxValidateMediaDescriptorWriter *writer, TvxDiscovererStreamInfo *info)
{
  tvx::RefPtr<TvxCaps> caps (tvx_discoverer_stream_info_get_caps (info));
  const char *id = tvx_discoverer_stream_info_get_stream_id (info);
  // A stream without an id is reported and left out, because both add_tags and the later binding
  // of pads find streams by id.
  if (!id) {
    std::string text = caps_text (caps.get ());
    tvx_validate_report (TVX_VALIDATE_REPORTER (writer), g_quark_from_string ("file-checking::no-stream-id"),
                         "Stream with caps: %s has no stream ID", text.c_str ());
    return;
  }
  auto stream = std::make_unique<MediaStreamNode> ();
  stream->id = id;
  stream->str_open = format ("<stream type=\"%s\" caps=\"%s\" id=\"%s\">", stream_type (info),
                             escaped_caps (caps.get ()).c_str (), markup_escape (id).c_str ());
  stream->str_close = "</stream>";
  // Takes a further reference, since caps is still needed below for the raw caps.
  stream->caps = tvx::make_ref (caps.get ());
  MediaFileNode *file = file_of (writer);
  // Goes to the front, so the list and the XML hold the streams in the reverse of discovery order.
  file->streams.insert (file->streams.begin (), std::move (stream));
  // Has to follow the insertion, because add_tags looks the stream up by id in the file's list.
  if (const TvxTagList *tags = tvx_discoverer_stream_info_get_tags (info))
    tvx_validate_media_descriptor_writer_add_tags (writer, id, tags);
  if (caps) {
    TvxValidateMediaDescriptorWriterPrivate *priv = priv_of (writer);
    tvx::RefPtr<TvxCaps> raw = strip_caps_to_avoid_parsers (writer, caps.get ());
    // The first stream's caps start the set and later ones are merged in. The merge consumes both
    // arguments, hence the two release calls.
    if (!priv->raw_caps)
      priv->raw_caps = std::move (raw);
    else
      priv->raw_caps.reset (tvx_caps_merge (priv->raw_caps.release (), raw.release ()));
  }
}

/* The streams of the discovery, by the shape of its top. */
void
add_streams (TvxValidateMediaDescriptorWriter *writer, TvxDiscovererInfo *info, TvxDiscovererStreamInfo *top)
{
  // A container gives its list of streams. Audio or video at the top starts a chain that is
  // followed through get_next. Another kind of top with a successor is treated as a wrapper: its
  // caps become the file's and the chain starts after it. Without a successor it is recorded as a
  // stream itself.
  MediaFileNode *file = file_of (writer);
  TvxValidateMediaDescriptorWriterPrivate *priv = priv_of (writer);
  if (TVX_IS_DISCOVERER_CONTAINER_INFO (top)) {
    file->caps.reset (tvx_discoverer_stream_info_get_caps (top));
    GList *streams = tvx_discoverer_info_get_stream_list (info);
    for (GList *l = streams; l; l = l->next)
      tvx_validate_media_descriptor_writer_add_stream (writer, TVX_DISCOVERER_STREAM_INFO (l->data));
    // With no streams listed nothing was merged, so decoding stops at the container's own caps.
    if (!streams && file->caps)
      priv->raw_caps.reset (tvx_caps_copy (file->caps.get ()));
    tvx_discoverer_stream_info_list_free (streams);
    return;
  }
  tvx::RefPtr<TvxDiscovererStreamInfo> next;
  if (TVX_IS_DISCOVERER_AUDIO_INFO (top) || TVX_IS_DISCOVERER_VIDEO_INFO (top)) {
    // The top is borrowed from the caller while next owns what it holds, so a reference is taken.
    next = tvx::make_ref (top);
  } else {
    next.reset (tvx_discoverer_stream_info_get_next (top));
    if (next)
      file->caps.reset (tvx_discoverer_stream_info_get_caps (top));
    else
      next = tvx::make_ref (top);
  }
  while (next) {
    tvx_validate_media_descriptor_writer_add_stream (writer, next.get ());
    // The successor is fetched before reset lets go of the current entry, so the entry is still
    // alive during the call.
    next.reset (tvx_discoverer_stream_info_get_next (next.get ()));
  }
  // The wrapper's caps replace what add_stream has merged, so decoding stops at the wrapper
  // format.
  if (file->caps)
    priv->raw_caps.reset (tvx_caps_copy (file->caps.get ()));
}

/* ---- frame analysis ---- */

tvx::RefPtr<TvxElement>
get_parser (TvxValidateMediaDescriptorWriter *writer, TvxPad *pad)
{
  // Picks the first parser that can both produce and accept the caps the pad has now. Null means
  // the pad is recorded directly.
  tvx::RefPtr<TvxCaps> caps (tvx_pad_get_current_caps (pad));
  TVX_DEBUG_OBJECT (writer, "Getting list of parsers for format %" TVX_PTR_FORMAT, caps.get ());
  /* a pad that does not know its caps yet could take any parser, even one
   * that refuses what comes */
  if (!caps) {
    TVX_DEBUG_OBJECT (writer, "Couldn't find any compatible parsers");
    return nullptr;
  }
  // Two passes narrow the list, first by source pads and then by sink pads. Each pass returns a
  // new list, so both are freed here while the writer's own list stays untouched.
  GList *src = tvx_element_factory_list_filter (priv_of (writer)->parsers, caps.get (), TVX_PAD_SRC, FALSE);
  GList *both = tvx_element_factory_list_filter (src, caps.get (), TVX_PAD_SINK, FALSE);
  tvx_plugin_feature_list_free (src);
  tvx::RefPtr<TvxElement> parser;
  if (both)
    parser = tvx::sink_ref (tvx_element_factory_create (TVX_ELEMENT_FACTORY (both->data), nullptr));
  else
    TVX_DEBUG_OBJECT (writer, "Couldn't find any compatible parsers");
  tvx_plugin_feature_list_free (both);
  return parser;
}

// Carries the writer in and the outcome out through the single data pointer of the sticky event
// iteration.
struct FindStream {
  TvxValidateMediaDescriptorWriter *writer;
  bool found = false;
};

/* Binds pad to the stream its STREAM_START names; descriptor lock held. */
gboolean
find_stream_id (TvxPad *pad, TvxEvent **event, gpointer data) noexcept
{
  // Returning TRUE goes on to the next sticky event and FALSE ends the iteration, so the search
  // stops once the stream is bound.
  auto &find = *static_cast<FindStream *> (data);
  if (TVX_EVENT_TYPE (*event) != TVX_EVENT_STREAM_START)
    return TRUE;
  const char *id = nullptr;
  tvx_event_parse_stream_start (*event, &id);
  // A stream that already has a pad is passed over, so a second pad with the same stream id stays
  // unbound and is reported by pad_added_cb.
  for (auto &stream : file_of (find.writer)->streams)
    if (id && stream->id == id && !stream->pad) {
      stream->pad = tvx::make_ref (pad);
      find.found = true;
      return FALSE;
    }
  return TRUE;
}

TvxPadProbeReturn uridecodebin_probe (TvxPad *pad, TvxPadProbeInfo *info, gpointer data) noexcept;

// Builds the branch behind a new decoder pad while the pipeline is running: an optional parser,
// then a fakesink. The order is bind, add the probe, link the sink, and link the decoder pad to
// the parser last, so that recording is ready before data arrives.
void
pad_added_cb (TvxElement *, TvxPad *pad, gpointer data) noexcept
{
  auto *writer = TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER (data);
  TvxValidateMediaDescriptorWriterPrivate *priv = priv_of (writer);
  auto *bin = TVX_BIN (priv->pipeline);
  tvx::RefPtr<TvxElement> parser;
  if (!(priv->flags & TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_NO_PARSER))
    parser = get_parser (writer, pad);

  // The pad whose data is recorded: the parser's source pad when there is a parser, otherwise the
  // decoder's pad itself.
  tvx::RefPtr<TvxPad> recording = tvx::make_ref (pad);
  if (parser) {
    tvx_bin_add (bin, parser.get ());
    recording.reset (tvx_element_get_static_pad (parser.get (), "src"));
  }

  /* bound and watched before anything is linked: data may flow as soon as
   * the pad is */
  bool bound;
  {
    // The lock ends with this block, before the probe is added and pads are linked. The probe's
    // functions take the same mutex, which is not recursive, so linking while holding it could
    // block.
    std::scoped_lock guard (media_descriptor_lock (TVX_VALIDATE_MEDIA_DESCRIPTOR (writer)));
    FindStream find{ writer };
    tvx_pad_sticky_events_foreach (pad, find_stream_id, &find);
    bound = find.found;
    // The stream was bound to the decoder's pad, where the STREAM_START event is found. With a
    // parser the binding moves to the parser's source pad, because that is the pad the probe will
    // pass on.
    if (bound && parser)
      if (MediaStreamNode *stream = stream_of_pad (file_of (writer), pad))
        stream->pad = tvx::make_ref (recording.get ());
  }
  // An unbound pad still gets its probe and sink, so the run goes on; add_segment and add_frame
  // find no stream for it and record nothing.
  if (!bound) {
    tvx::RefPtr<TvxObject> parent (tvx_object_get_parent (TVX_OBJECT (pad)));
    tvx_validate_report (TVX_VALIDATE_REPORTER (writer), g_quark_from_string ("file-checking::no-stream-id"),
                         "Got pad %s:%s where Discoverer found no stream ID",
                         parent && TVX_OBJECT_NAME (parent.get ()) ? TVX_OBJECT_NAME (parent.get ()) : "''",
                         TVX_OBJECT_NAME (pad) ? TVX_OBJECT_NAME (pad) : "''");
  }
  // One callback serves buffers and downstream events and tells them apart by the type in the
  // probe info.
  tvx_pad_add_probe (recording.get (), TvxPadProbeType (TVX_PAD_PROBE_TYPE_BUFFER | TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                     uridecodebin_probe, writer, nullptr);

  /* downstream first, so that no element pushes into an unlinked pad */
  TvxElement *fakesink = tvx_element_factory_make ("fakesink", nullptr);
  tvx_bin_add (bin, fakesink);
  tvx::RefPtr<TvxPad> sinkpad (tvx_element_get_static_pad (fakesink, "sink"));
  tvx_pad_link (recording.get (), sinkpad.get ());
  // An element added to a running bin does not follow its state by itself; left in NULL the sink
  // would not accept data.
  tvx_element_sync_state_with_parent (fakesink);
  if (parser) {
    tvx_element_sync_state_with_parent (parser.get ());
    tvx::RefPtr<TvxPad> parser_sink (tvx_element_get_static_pad (parser.get (), "sink"));
    // With a parser this link opens the flow, which is why it comes after the sink and the parser
    // have been started.
    tvx_pad_link (pad, parser_sink.get ());
  }
}

// Stores the segment for the stream bound to pad. Later frames compute their running time from it,
// so it has to be recorded before they are.
void
add_segment (TvxValidateMediaDescriptorWriter *writer, TvxPad *pad, const TvxSegment *segment)
{
  std::scoped_lock guard (media_descriptor_lock (TVX_VALIDATE_MEDIA_DESCRIPTOR (writer)));
  MediaStreamNode *stream = stream_of_pad (file_of (writer), pad);
  if (!stream)
    return;
  MediaSegmentNode node;
  // The number of frames so far is the id add_frame gives to the next one: after frames 0 to 24
  // the segment gets 25.
  node.next_frame_id = gint (stream->frames.size ());
  // Copied by value, because the segment passed in belongs to the event.
  node.segment = *segment;
  const TvxSegment &s = *segment;
  // Flags and format are written as plain numbers and the 64-bit fields in decimal, so an unset
  // stop appears as 18446744073709551615 and reads back as the same value.
  node.str_open = format ("<segment next-frame-id=\"%d\" flags=\"%d\" rate=\"%s\" applied-rate=\"%s\" format=\"%d\" "
                          "base=\"%" G_GUINT64_FORMAT "\" offset=\"%" G_GUINT64_FORMAT "\" start=\"%" G_GUINT64_FORMAT
                          "\" stop=\"%" G_GUINT64_FORMAT "\" time=\"%" G_GUINT64_FORMAT "\" position=\"%" G_GUINT64_FORMAT
                          "\" duration=\"%" G_GUINT64_FORMAT "\"/>",
                          node.next_frame_id, int (s.flags), decimal (s.rate).c_str (), decimal (s.applied_rate).c_str (),
                          int (s.format), s.base, s.offset, s.start, s.stop, s.time, s.position, s.duration);
  /* kept in arrival order: the most recent is the last */
  stream->segments.push_back (std::move (node));
}

// Runs for data passing a recording pad. It returns OK in each case, so everything recorded still
// travels on to the fakesink.
TvxPadProbeReturn
uridecodebin_probe (TvxPad *pad, TvxPadProbeInfo *info, gpointer data) noexcept
{
  auto *writer = TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER (data);
  if (info->type & TVX_PAD_PROBE_TYPE_BUFFER) {
    tvx_validate_media_descriptor_writer_add_frame (writer, pad, TVX_PAD_PROBE_INFO_BUFFER (info));
  } else if (info->type & TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    TvxEvent *event = TVX_PAD_PROBE_INFO_EVENT (info);
    // Other downstream events carry nothing that the descriptor keeps.
    if (TVX_EVENT_TYPE (event) == TVX_EVENT_SEGMENT) {
      const TvxSegment *segment = nullptr;
      tvx_event_parse_segment (event, &segment);
      add_segment (writer, pad, segment);
    }
  }
  return TVX_PAD_PROBE_OK;
}

// Called from the main loop that run_frame_analysis runs, through the bus signal watch, so
// quitting the loop here lets that function go on to its cleanup.
gboolean
bus_callback (TvxBus *, TvxMessage *message, gpointer data) noexcept
{
  auto *writer = TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER (data);
  TvxValidateMediaDescriptorWriterPrivate *priv = priv_of (writer);
  switch (TVX_MESSAGE_TYPE (message)) {
  // Holds the pipeline in PAUSED until buffering reports exactly 100 percent: 99 pauses, 100 plays
  // again.
  case TVX_MESSAGE_BUFFERING: {
    gint percent = 0;
    tvx_message_parse_buffering (message, &percent);
    tvx_element_set_state (priv->pipeline, percent == 100 ? TVX_STATE_PLAYING : TVX_STATE_PAUSED);
    break;
  }
  case TVX_MESSAGE_EOS:
    TVX_INFO_OBJECT (writer, "Got EOS!");
    g_main_loop_quit (priv->loop);
    break;
  // An error ends the run the same way as EOS. Frames recorded up to then stay in the tree, and
  // new_discover still returns the descriptor.
  case TVX_MESSAGE_ERROR: {
    GError *err = nullptr;
    gchar *debug = nullptr;
    tvx_message_parse_error (message, &err, &debug);
    TVX_WARNING_OBJECT (writer, "The frame analysis ends on an error: %s (%s)", err ? err->message : "",
                        debug ? debug : "");
    g_clear_error (&err);
    g_free (debug);
    tvx_debug_bin_to_dot_file_with_ts (TVX_BIN (priv->pipeline), TvxDebugGraphDetails (15),
                                       "tvx-validate-media-check.error");
    g_main_loop_quit (priv->loop);
    break;
  }
  case TVX_MESSAGE_STATE_CHANGED:
    // Elements inside the pipeline post state changes too; the pipeline's own are the ones of
    // interest here.
    if (TVX_MESSAGE_SRC (message) == TVX_OBJECT (priv->pipeline)) {
      TvxState oldstate, newstate, pending;
      tvx_message_parse_state_changed (message, &oldstate, &newstate, &pending);
      TVX_DEBUG_OBJECT (writer, "State changed (old: %s, new: %s, pending: %s)", tvx_element_state_get_name (oldstate),
                        tvx_element_state_get_name (newstate), tvx_element_state_get_name (pending));
      if (newstate == TVX_STATE_PLAYING)
        tvx_debug_bin_to_dot_file_with_ts (TVX_BIN (priv->pipeline), TvxDebugGraphDetails (15),
                                           "tvx-validate-media-descriptor-writer.playing");
    }
    break;
  default:
    break;
  }
  return TRUE;
}

/* Decodes uri up to the raw caps and records what reaches the recording
 * pads; blocks until EOS or an error. */
void
run_frame_analysis (TvxValidateMediaDescriptorWriter *writer, TvxValidateRunner *runner, const char *uri)
{
  // Sets priv->pipeline and priv->loop for the callbacks, runs the loop, and clears both again. On
  // a failure it returns without a result, leaving the tree with what was recorded so far.
  TvxValidateMediaDescriptorWriterPrivate *priv = priv_of (writer);
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_pipeline_new ("frame-analysis"));
  TvxElement *decoder = tvx_element_factory_make ("uridecodebin", nullptr);
  if (!pipeline || !decoder) {
    // A decoder that was never added to a bin still has its floating reference, so it is sunk
    // first and then released.
    if (decoder)
      tvx_object_unref (tvx_object_ref_sink (decoder));
    return;
  }
  // Set before the state change, because pad_added_cb adds its elements to this pipeline.
  priv->pipeline = pipeline.get ();
  /* monitored when there is a runner to report to */
  tvx::RefPtr<TvxValidateMonitor> monitor (
      runner ? tvx_validate_monitor_factory_create (TVX_OBJECT (pipeline.get ()), runner, nullptr) : nullptr);
  if (monitor)
    tvx_validate_reporter_set_handle_g_logs (TVX_VALIDATE_REPORTER (monitor.get ()));
  g_object_set (decoder, "uri", uri, nullptr);
  // Makes the decoder expose a pad as soon as its format matches these caps, so the frames
  // recorded are still encoded ones where the caps say so.
  if (priv->raw_caps)
    g_object_set (decoder, "caps", priv->raw_caps.get (), nullptr);
  g_signal_connect (decoder, "pad-added", G_CALLBACK (pad_added_cb), writer);
  tvx_bin_add (TVX_BIN (pipeline.get ()), decoder);

  // The loop must exist before the bus handler is connected, since that handler quits it.
  priv->loop = g_main_loop_new (nullptr, FALSE);
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
  // Turns bus messages into "message" signals, delivered while the main loop runs.
  tvx_bus_add_signal_watch (bus.get ());
  gulong handler = g_signal_connect (bus.get (), "message", G_CALLBACK (bus_callback), writer);

  // When the state change fails at once the loop is not entered, because no EOS may ever come to
  // end it.
  if (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING) == TVX_STATE_CHANGE_FAILURE)
    tvx_validate_printf (nullptr, "Pipeline failed to go to PLAYING state\n");
  else
    g_main_loop_run (priv->loop);

  /* released the same way whether the run played or not */
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  // The pipeline is in the NULL state by now, so its streaming threads have stopped before the
  // loop and the pointers that the callbacks use are taken away.
  g_signal_handler_disconnect (bus.get (), handler);
  tvx_bus_remove_signal_watch (bus.get ());
  g_main_loop_unref (priv->loop);
  priv->loop = nullptr;
  priv->pipeline = nullptr;
  pipeline.reset ();
  if (monitor)
    tvx_validate_reporter_purge_reports (TVX_VALIDATE_REPORTER (monitor.get ()));
}

} // namespace

static void
tvx_validate_media_descriptor_writer_class_init (TvxValidateMediaDescriptorWriterClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = finalize;
}

static void
tvx_validate_media_descriptor_writer_init (TvxValidateMediaDescriptorWriter *self)
{
  auto *priv = new (priv_of (self)) TvxValidateMediaDescriptorWriterPrivate ();
  // Fetched once for the writer's lifetime; get_parser filters this list for each new pad.
  priv->parsers = tvx_element_factory_list_get_elements (TVX_ELEMENT_FACTORY_TYPE_PARSER, TVX_RANK_MARGINAL);
}

/**
 * tvx_validate_media_descriptor_writer_new:
 * Returns: (transfer full): a descriptor of uri with no streams
 */
TvxValidateMediaDescriptorWriter *
tvx_validate_media_descriptor_writer_new (TvxValidateRunner *runner, const gchar *uri, TvxClockTime duration,
                                          gboolean seekable) noexcept
{
  // Sinks the floating reference, so the caller receives a full one.
  auto *writer = TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER (g_object_ref_sink (
      g_object_new (TVX_TYPE_VALIDATE_MEDIA_DESCRIPTOR_WRITER, TVX_VALIDATE_REPORTER_PROP_RUNNER, runner, nullptr)));
  MediaFileNode *file = file_of (writer);
  file->uri = tvx::to_string (uri);
  file->duration = duration;
  file->seekable = seekable;
  // Just the closing text is stored. The opening tag is built in serialize, because
  // frame-detection and skip-parsers can still change while frames are added.
  file->str_close = "</file>";
  // A null uri is accepted and leaves the reporter's name as it is.
  if (uri)
    tvx_validate_reporter_set_name (TVX_VALIDATE_REPORTER (writer), g_strdup (uri));
  return writer;
}

/**
 * tvx_validate_media_descriptor_writer_new_discover:
 * Returns: (transfer full) (nullable): the descriptor, NULL when the URI
 * could not be discovered
 */
TvxValidateMediaDescriptorWriter *
tvx_validate_media_descriptor_writer_new_discover (TvxValidateRunner *runner, const gchar *uri,
                                                   TvxValidateMediaDescriptorWriterFlags flags, GError **error) noexcept
{
  // A null uri is a programming error and leaves error unset.
  g_return_val_if_fail (uri != nullptr, nullptr);
  GError *err = nullptr;
  // Gives the discovery of the URI 60 seconds at most.
  tvx::RefPtr<TvxDiscoverer> discoverer (tvx_discoverer_new (60 * TVX_SECOND, &err));
  if (!discoverer) {
    TVX_ERROR ("Could not create discoverer");
    g_propagate_error (error, err);
    return nullptr;
  }
  // Blocks until the discovery has finished or timed out.
  tvx::RefPtr<TvxDiscovererInfo> info (tvx_discoverer_discover_uri (discoverer.get (), uri, &err));
  if (err) {
    // Logged before the error is handed on, because g_propagate_error frees it when the caller
    // gave no error pointer.
    TVX_ERROR ("Could not discover URI: %s (error: %s)", uri, err->message);
    g_propagate_error (error, err);
    return nullptr;
  }
  /* the results without an error of the discoverer's get one here, so that
   * a caller can tell why there is no descriptor */
  switch (tvx_discoverer_info_get_result (info.get ())) {
  case TVX_DISCOVERER_URI_INVALID:
    TVX_ERROR ("URI is not valid");
    g_set_error (error, TVX_CORE_ERROR, TVX_CORE_ERROR_FAILED, "URI is not valid");
    return nullptr;
  case TVX_DISCOVERER_TIMEOUT:
    TVX_ERROR ("Analyzing URI timed out\n");
    g_set_error (error, TVX_CORE_ERROR, TVX_CORE_ERROR_FAILED, "Analyzing URI timed out");
    return nullptr;
  case TVX_DISCOVERER_BUSY:
    TVX_ERROR ("Discoverer was busy\n");
    g_set_error (error, TVX_CORE_ERROR, TVX_CORE_ERROR_FAILED, "Discoverer was busy");
    return nullptr;
  case TVX_DISCOVERER_MISSING_PLUGINS: {
    TVX_ERROR ("Missing plugins");
    std::string missing = "Missing plugins";
    // The list ends with a null entry and may itself be null. Two entries a and b give "Missing
    // plugins (a) (b)".
    const gchar **details = tvx_discoverer_info_get_missing_elements_installer_details (info.get ());
    for (; details && *details; details++) {
      TVX_ERROR ("(%s)", *details);
      missing += std::string (" (") + *details + ")";
    }
    // The literal form is used because the details could contain percent signs.
    g_set_error_literal (error, TVX_CORE_ERROR, TVX_CORE_ERROR_MISSING_PLUGIN, missing.c_str ());
    return nullptr;
  }
  // The remaining results go on; whether there is anything to describe is decided below by the
  // stream information.
  default:
    break;
  }

  tvx::RefPtr<TvxValidateMediaDescriptorWriter> writer (tvx_validate_media_descriptor_writer_new (
      runner, tvx_discoverer_info_get_uri (info.get ()), tvx_discoverer_info_get_duration (info.get ()),
      tvx_discoverer_info_get_seekable (info.get ())));
  tvx::RefPtr<TvxDiscovererStreamInfo> top (tvx_discoverer_info_get_stream_info (info.get ()));
  if (!top) {
    /* filed on the descriptor that would have been, which reports to the runner */
    tvx_validate_report (TVX_VALIDATE_REPORTER (writer.get ()), g_quark_from_string ("file-checking::no-stream-info"),
                         "Discoverer info, does not contain the stream info");
    g_set_error (error, TVX_CORE_ERROR, TVX_CORE_ERROR_FAILED, "Discoverer info, does not contain the stream info");
    return nullptr;
  }
  // Must come before add_streams, which reads NO_PARSER when it builds the raw caps; pad_added_cb
  // and add_frame read the flags later.
  priv_of (writer.get ())->flags = flags;
  if (flags & TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_HANDLE_GLOGS)
    tvx_validate_reporter_set_handle_g_logs (TVX_VALIDATE_REPORTER (writer.get ()));
  if (const TvxTagList *tags = tvx_discoverer_info_get_tags (info.get ()))
    tvx_validate_media_descriptor_writer_add_taglist (writer.get (), tags);
  add_streams (writer.get (), info.get (), top.get ());
  // Runs after add_streams, because pads are bound to the streams recorded there.
  if (flags & TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_FULL)
    run_frame_analysis (writer.get (), runner, uri);
  return writer.release ();
}

// Adds a stream for a pad directly, with no discovery behind it. A pad that already has a stream
// is left alone, so repeated calls do not create duplicates.
gboolean
tvx_validate_media_descriptor_writer_add_pad (TvxValidateMediaDescriptorWriter *writer, TvxPad *pad) noexcept
{
  MediaFileNode *file = checked_file_node (writer, G_STRFUNC);
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  if (!file)
    return FALSE;
  std::scoped_lock guard (media_descriptor_lock (TVX_VALIDATE_MEDIA_DESCRIPTOR (writer)));
  if (stream_of_pad (file, pad))
    return FALSE;
  auto stream = std::make_unique<MediaStreamNode> ();
  // Null when the pad has no caps yet; the attribute is then written empty.
  stream->caps.reset (tvx_pad_get_current_caps (pad));
  stream->pad = tvx::make_ref (pad);
  stream->str_open = format ("<stream padname=\"%s\" caps=\"%s\" id=\"%i\">", markup_escape (TVX_PAD_NAME (pad)).c_str (),
                             escaped_caps (stream->caps.get ()).c_str (), 0);
  stream->str_close = "</stream>";
  file->streams.insert (file->streams.begin (), std::move (stream));
  return FALSE;
}

// Records one buffer of the stream bound to pad and returns TRUE when a frame was added. The
// buffer is read and not kept.
gboolean
tvx_validate_media_descriptor_writer_add_frame (TvxValidateMediaDescriptorWriter *writer, TvxPad *pad,
                                                TvxBuffer *buffer) noexcept
{
  MediaFileNode *file = checked_file_node (writer, G_STRFUNC);
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), FALSE);
  if (!file)
    return FALSE;
  const bool skip_parsers = priv_of (writer)->flags & TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_NO_PARSER;
  // Held until the frame is stored, so that the id taken from the frame count still matches the
  // frame's position and serialize does not see a half-made entry.
  std::scoped_lock guard (media_descriptor_lock (TVX_VALIDATE_MEDIA_DESCRIPTOR (writer)));
  // Set before the stream is looked up, so a buffer on an unbound pad also marks the file as
  // analysed.
  file->frame_detection = true;
  file->skip_parsers = skip_parsers;
  MediaStreamNode *stream = stream_of_pad (file, pad);
  if (!stream)
    return FALSE;
  /* a buffer that cannot be read has no checksum to record */
  TvxMapInfo map = TVX_MAP_INFO_INIT;
  if (!tvx_buffer_map (buffer, &map, TVX_MAP_READ))
    return FALSE;
  // The digest covers the buffer's bytes alone; timing and flags are recorded beside it. It is
  // computed before the unmap, after which map.data may no longer be read.
  tvx::CharPtr sum (g_compute_checksum_for_data (G_CHECKSUM_MD5, map.data, map.size));
  tvx_buffer_unmap (buffer, &map);

  MediaFrameNode frame;
  // Ids count from 0 without gaps, because buffers that are skipped above do not reach this line.
  frame.id = stream->frames.size ();
  frame.offset = TVX_BUFFER_OFFSET (buffer);
  frame.offset_end = TVX_BUFFER_OFFSET_END (buffer);
  frame.duration = TVX_BUFFER_DURATION (buffer);
  frame.pts = TVX_BUFFER_PTS (buffer);
  frame.dts = TVX_BUFFER_DTS (buffer);
  /* in the most recent segment; unknown before any, or in another format */
  frame.running_time = TVX_CLOCK_TIME_NONE;
  // For a segment with rate 1, base 0, offset 0 and start at 1 s, a pts of 3 s gives a running
  // time of 2 s.
  if (!stream->segments.empty () && stream->segments.back ().segment.format == TVX_FORMAT_TIME)
    frame.running_time = tvx_segment_to_running_time (&stream->segments.back ().segment, TVX_FORMAT_TIME, frame.pts);
  // The buffer flag decides it, so a recorded frame is 0 or 1; the unknown value -1 can come just
  // from a file that was read.
  frame.is_keyframe = TVX_BUFFER_FLAG_IS_SET (buffer, TVX_BUFFER_FLAG_DELTA_UNIT) ? 0 : 1;
  frame.checksum = sum.get ();
  // Unset times and offsets are printed as the all-ones number, which the parser turns back into
  // the unknown value.
  frame.str_open = format (" <frame duration=\"%" G_GUINT64_FORMAT "\" id=\"%i\" is-keyframe=\"%s\" offset=\"%" G_GUINT64_FORMAT
                           "\" offset-end=\"%" G_GUINT64_FORMAT "\" pts=\"%" G_GUINT64_FORMAT "\" dts=\"%" G_GUINT64_FORMAT
                           "\" running-time=\"%" G_GUINT64_FORMAT "\" checksum=\"%s\"/>",
                           frame.duration, int (frame.id), frame.is_keyframe ? "true" : "false", frame.offset,
                           frame.offset_end, frame.pts, frame.dts, frame.running_time, sum.get ());
  stream->frames.push_back (std::move (frame));
  return TRUE;
}

// Adds to the first stream with this id. The result tells whether the list was there before and
// not whether the call worked: TRUE for a duplicate, FALSE for a new list as well as for an
// unknown stream.
gboolean
tvx_validate_media_descriptor_writer_add_tags (TvxValidateMediaDescriptorWriter *writer, const gchar *stream_id,
                                               const TvxTagList *taglist) noexcept
{
  MediaFileNode *file = checked_file_node (writer, G_STRFUNC);
  g_return_val_if_fail (taglist != nullptr, FALSE);
  if (!file || !stream_id)
    return FALSE;
  for (auto &stream : file->streams)
    if (stream->id == stream_id)
      return add_tags_to (writer, stream->tags, taglist);
  TVX_WARNING_OBJECT (writer, "Could not find stream with id: %s", stream_id);
  return FALSE;
}

// Does the same for the file's own tags, with the same meaning of the result: FALSE also when the
// list was newly added.
gboolean
tvx_validate_media_descriptor_writer_add_taglist (TvxValidateMediaDescriptorWriter *writer,
                                                  const TvxTagList *taglist) noexcept
{
  MediaFileNode *file = checked_file_node (writer, G_STRFUNC);
  g_return_val_if_fail (taglist != nullptr, FALSE);
  if (!file)
    return FALSE;
  return add_tags_to (writer, file->tags, taglist);
}

namespace {

void
append_line (std::string &out, int indent, const std::string &text)
{
  out.append (size_t (indent), ' ');
  out += text;
  out += '\n';
}

// Writes the tags two columns deeper than their parent element.
void
append_tags (std::string &out, int indent, const MediaTagsNode &tags)
{
  append_line (out, indent, tags.str_open);
  for (const auto &tag : tags.tags)
    append_line (out, indent + 2, tag->str_open);
  append_line (out, indent, tags.str_close);
}

} // namespace

// Joins the stored texts under the descriptor's lock, so it can be called while frames are being
// added. The caller frees the result with g_free.
gchar *
tvx_validate_media_descriptor_writer_serialize (TvxValidateMediaDescriptorWriter *writer) noexcept
{
  MediaFileNode *file = checked_file_node (writer, G_STRFUNC);
  if (!file)
    return nullptr;
  std::scoped_lock guard (media_descriptor_lock (TVX_VALIDATE_MEDIA_DESCRIPTOR (writer)));
  // Built here from the current fields and not stored, so it shows whether frames have been
  // recorded up to now.
  std::string out =
      format ("<file duration=\"%" G_GUINT64_FORMAT "\" frame-detection=\"%i\" skip-parsers=\"%i\" uri=\"%s\" "
              "seekable=\"%s\">\n",
              file->duration, int (file->frame_detection), int (file->skip_parsers),
              markup_escape (file->uri.c_str ()).c_str (), file->seekable ? "true" : "false");
  append_line (out, 2, "<streams caps=\"" + escaped_caps (file->caps.get ()) + "\">");
  for (const auto &stream : file->streams) {
    append_line (out, 4, stream->str_open);
    // The wrapper is written even for a stream without segments. Segments stand together ahead of
    // the frames, and next-frame-id tells where each one belongs among them.
    append_line (out, 6, "<segments>");
    for (const auto &segment : stream->segments)
      append_line (out, 8, segment.str_open);
    append_line (out, 6, "</segments>");
    for (const auto &frame : stream->frames)
      append_line (out, 6, frame.str_open);
    if (stream->tags)
      append_tags (out, 6, *stream->tags);
    append_line (out, 4, stream->str_close);
  }
  append_line (out, 2, "</streams>");
  // Written after the closing streams element, which is the place where the parser assigns tags to
  // the file.
  if (file->tags)
    append_tags (out, 2, *file->tags);
  // The text ends with the closing tag and has no newline after it.
  out += file->str_close;
  return g_strdup (out.c_str ());
}

// Returns FALSE when there is no text to write or the file cannot be written; the reason for a
// failed write is not passed on.
gboolean
tvx_validate_media_descriptor_writer_write (TvxValidateMediaDescriptorWriter *writer, const gchar *filename) noexcept
{
  g_return_val_if_fail (filename != nullptr, FALSE);
  tvx::CharPtr text (tvx_validate_media_descriptor_writer_serialize (writer));
  // The length -1 means up to the terminating zero. GLib writes a temporary file and renames it,
  // so an existing descriptor is replaced as a whole and not left half written.
  return text && g_file_set_contents (filename, text.get (), -1, nullptr);
}
