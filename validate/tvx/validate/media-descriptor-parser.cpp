/* The media descriptor parser: reads a descriptor's XML with GLib's markup
 * parser into the descriptor tree. Each frame also becomes a buffer that
 * carries its timing, its DELTA_UNIT flag and its checksum text, which the
 * pad monitors compare decoded input with. Anything outside the shape the
 * writer produces that would leave a node without its parent (a frame or a
 * segment outside a stream, a tag outside tags, a frame without checksum)
 * is a parse error naming the line. */
#include "media-descriptor-private.hh"

#include <tvx/validate/media-descriptor-parser.h>
#include <tvx/tvx-info.h>
#include <tvx/validate/tvx-validate-runner.h>

#include <algorithm>
#include <cstring>

using namespace tvx::validate;

// Loads a whole descriptor document into memory and runs it through the markup callbacks in one
// pass, filling the file node that the base descriptor holds. The callbacks share one ReadState on
// the stack of parse, and the stream being read sits at the front of the file's list, which is
// where segments, frames and stream tags are put. A failed parse drops the half-filled descriptor,
// so callers see a complete tree or NULL. Afterwards add_stream and add_taglist match live pads
// and tag lists against the tree and leave their marks in its nodes, and the two "all found"
// queries read those marks.
#define TVX_CAT_DEFAULT media_descriptor_debug_category ()

struct _TvxValidateMediaDescriptorParser {
  TvxValidateMediaDescriptor parent;
};

namespace {

struct ParserState {
  std::string xmlpath;   /* empty for a text */
  bool has_path = false;
};

/* What the markup callbacks track while one document is read. */
struct ReadState {
  // Borrowed from the descriptor, which outlives this state because parse keeps the state on its
  // stack.
  MediaFileNode *file;
  // While this is true the file's stream list has a front element, which read_segment, read_frame
  // and read_tags rely on.
  bool in_stream = false;  /* a stream element is open */
  // Tells tags between two streams, which are refused, from tags after the closing streams
  // element, which belong to the file.
  int streams_depth = 0;   /* open streams elements */
  // Borrowed from the stream or file that owns the node; null means that a tag element has nowhere
  // to go.
  MediaTagsNode *tags = nullptr; /* the open tags element's node */
};

} // namespace

// Lives in the raw memory GObject reserves for private data, so init constructs it in place and
// finalize destroys it by hand.
struct TvxValidateMediaDescriptorParserPrivate {
  ParserState state;
};

G_DEFINE_TYPE_WITH_PRIVATE (TvxValidateMediaDescriptorParser, tvx_validate_media_descriptor_parser,
                            TVX_TYPE_VALIDATE_MEDIA_DESCRIPTOR)

namespace {

TvxValidateMediaDescriptorParserPrivate *
priv_of (TvxValidateMediaDescriptorParser *self) noexcept
{
  return static_cast<TvxValidateMediaDescriptorParserPrivate *> (
      tvx_validate_media_descriptor_parser_get_instance_private (self));
}

void
finalize (GObject *object) noexcept
{
  // GObject frees the private memory without running C++ destructors, so the path string would
  // leak without this explicit call.
  priv_of (TVX_VALIDATE_MEDIA_DESCRIPTOR_PARSER (object))->~TvxValidateMediaDescriptorParserPrivate ();
  G_OBJECT_CLASS (tvx_validate_media_descriptor_parser_parent_class)->finalize (object);
}

// Reading stops at the first character that is no digit of the base, so "12abc" gives 12. A
// leading minus negates modulo 2^64: "-1" gives all ones, which read_segment narrows back to -1.
guint64
read_number (const char *text) noexcept
{
  /* automatic base: decimal, 0x hexadecimal, leading 0 octal; what does not
   * read is 0 */
  return g_ascii_strtoull (text, nullptr, 0);
}

// Both spellings of an unknown value end up the same: the word "unknown" is mapped here, and the
// all-ones number 18446744073709551615 that the writer prints reads back as TVX_CLOCK_TIME_NONE by
// itself.
guint64
read_number_or_unknown (const char *text) noexcept
{
  return g_strcmp0 (text, "unknown") == 0 ? TVX_CLOCK_TIME_NONE : read_number (text);
}

// Setting the error from inside a callback is what makes GLib stop the parse; the position is put
// in front of the message by the flag given in parse.
void
fail (GError **error, const char *what) noexcept
{
  g_set_error_literal (error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, what);
}

// An attribute that is absent leaves the node's default, and an attribute not named here, such as
// the writer's skip-parsers, is ignored. The two booleans are written differently: frame-detection
// is a number, so "1" is true, while seekable has to be exactly "true".
void
read_file (ReadState &st, const char **names, const char **values) noexcept
{
  for (int i = 0; names[i]; i++) {
    const char *n = names[i], *v = values[i];
    if (!strcmp (n, "uri"))
      st.file->uri = v;
    else if (!strcmp (n, "id"))
      st.file->id = read_number (v);
    else if (!strcmp (n, "frame-detection"))
      st.file->frame_detection = read_number (v) != 0;
    else if (!strcmp (n, "duration"))
      st.file->duration = read_number (v);
    else if (!strcmp (n, "seekable"))
      st.file->seekable = !strcmp (v, "true");
  }
}

// Caps that are missing or do not read leave a null pointer, and add_stream then cannot bind a pad
// to this stream. Because new streams go to the front, a document listing A then B gives the list
// B, A.
void
read_stream (ReadState &st, const char **names, const char **values)
{
  auto stream = std::make_unique<MediaStreamNode> ();
  for (int i = 0; names[i]; i++) {
    const char *n = names[i], *v = values[i];
    if (!strcmp (n, "id"))
      stream->id = v;
    else if (!strcmp (n, "caps"))
      stream->caps.reset (tvx_caps_from_string (v));
    else if (!strcmp (n, "padname"))
      stream->padname = v;
  }
  /* the stream being read is the first of the list */
  st.file->streams.insert (st.file->streams.begin (), std::move (stream));
  // Raised after the insertion, since the flag promises that the front of the list is the open
  // stream.
  st.in_stream = true;
}

// Attributes that are absent keep the value-initialised fields of the node. The 32-bit fields are
// read as 64-bit numbers and then narrowed, so a negative number printed with %d comes back with
// its sign.
void
read_segment (ReadState &st, const char **names, const char **values)
{
  MediaSegmentNode node;
  TvxSegment &s = node.segment;
  static const struct {
    const char *name;
    // A pointer to member ties an attribute name to its field, so a further 64-bit field needs
    // just one more table entry; fields of another type need their own branch below.
    guint64 TvxSegment::*field;
  } numbers[] = { { "base", &TvxSegment::base }, { "offset", &TvxSegment::offset },   { "start", &TvxSegment::start },
                  { "stop", &TvxSegment::stop }, { "time", &TvxSegment::time },       { "position", &TvxSegment::position },
                  { "duration", &TvxSegment::duration } };
  for (int i = 0; names[i]; i++) {
    const char *n = names[i], *v = values[i];
    if (!strcmp (n, "next-frame-id"))
      node.next_frame_id = gint (guint32 (read_number (v)));
    else if (!strcmp (n, "flags"))
      s.flags = TvxSegmentFlags (guint32 (read_number (v)));
    else if (!strcmp (n, "format"))
      s.format = TvxFormat (guint32 (read_number (v)));
    else if (!strcmp (n, "rate"))
      s.rate = g_ascii_strtod (v, nullptr);
    else if (!strcmp (n, "applied-rate"))
      s.applied_rate = g_ascii_strtod (v, nullptr);
    else
      for (const auto &f : numbers)
        if (!strcmp (n, f.name)) {
          // The plain reader is enough here: an unlimited stop is written as its all-ones number,
          // while the word "unknown" would read as 0.
          s.*f.field = read_number (v);
          break;
        }
  }
  // Appending keeps document order, the same order in which the writer recorded the segments.
  st.file->streams.front ()->segments.push_back (node);
}

bool
read_frame (ReadState &st, const char **names, const char **values, GError **error)
{
  MediaFrameNode frame;
  // Separates a missing checksum, which is an error, from an empty one, which is accepted.
  bool has_checksum = false;
  static const struct {
    const char *name;
    guint64 MediaFrameNode::*field;
  } numbers[] = { { "id", &MediaFrameNode::id },
                  { "offset", &MediaFrameNode::offset },
                  { "offset-end", &MediaFrameNode::offset_end },
                  { "duration", &MediaFrameNode::duration },
                  { "pts", &MediaFrameNode::pts },
                  { "dts", &MediaFrameNode::dts },
                  { "running-time", &MediaFrameNode::running_time } };
  for (int i = 0; names[i]; i++) {
    const char *n = names[i], *v = values[i];
    if (!strcmp (n, "checksum")) {
      frame.checksum = v;
      has_checksum = true;
    } else if (!strcmp (n, "is-keyframe")) {
      // Three results, ignoring case: "true" gives 1, "unknown" gives -1, and other text, "false"
      // included, gives 0.
      frame.is_keyframe = !g_ascii_strcasecmp (v, "true") ? 1 : !g_ascii_strcasecmp (v, "unknown") ? -1 : 0;
    } else {
      for (const auto &f : numbers)
        if (!strcmp (n, f.name)) {
          // A number attribute that is absent stays at the node's default of 0, which is not the
          // same as unknown.
          frame.*f.field = read_number_or_unknown (v);
          break;
        }
    }
  }
  if (!has_checksum) {
    fail (error, "a frame without checksum");
    return false;
  }
  /* the buffer's bytes are the checksum text with its terminating zero */
  TvxBuffer *buf = tvx_buffer_new_memdup (frame.checksum.c_str (), frame.checksum.size () + 1);
  TVX_BUFFER_OFFSET (buf) = frame.offset;
  TVX_BUFFER_OFFSET_END (buf) = frame.offset_end;
  TVX_BUFFER_DURATION (buf) = frame.duration;
  TVX_BUFFER_PTS (buf) = frame.pts;
  TVX_BUFFER_DTS (buf) = frame.dts;
  // Just a known delta frame gets the flag; a frame of unknown kind (-1) looks like a key frame in
  // its buffer.
  if (frame.is_keyframe == 0)
    TVX_BUFFER_FLAG_SET (buf, TVX_BUFFER_FLAG_DELTA_UNIT);
  // The frame takes over the reference that creating the buffer returned, so there is no unref
  // here.
  frame.buf.reset (buf);

  /* in ascending id order; files list their frames in order, so the place
   * is almost always the end */
  MediaStreamNode &stream = *st.file->streams.front ();
  auto &frames = stream.frames;
  // Equal ids count as in order, so duplicates keep their document order. An unknown id is all
  // ones and sorts last, which sends a later frame with a known id to the insertion below.
  if (frames.empty () || frames.back ().id <= frame.id) {
    frames.push_back (std::move (frame));
  } else {
    // Finds the first frame with a greater id: with 0, 1, 3 present, a frame 2 goes in before 3.
    // Insertion moves the frames behind it, so pointers to frames must not be kept while reading.
    auto at = std::upper_bound (frames.begin (), frames.end (), frame.id,
                                [] (guint64 id, const MediaFrameNode &f) { return id < f.id; });
    frames.insert (at, std::move (frame));
  }
  // Playback through the stream starts from the first frame again, whatever was inserted.
  stream.cframe = 0;
  return true;
}

// A second tags element for the same owner replaces the first together with its tag nodes, and the
// borrowed pointer in the state moves to the new node in the same step.
void
read_tags (ReadState &st)
{
  std::unique_ptr<MediaTagsNode> &slot = st.in_stream ? st.file->streams.front ()->tags : st.file->tags;
  slot = std::make_unique<MediaTagsNode> ();
  st.tags = slot.get ();
}

// A node is added even when its content is missing or does not read; its tag list is then null,
// which all_tags_found logs separately.
void
read_tag (ReadState &st, const char **names, const char **values)
{
  auto tag = std::make_unique<MediaTagNode> ();
  for (int i = 0; names[i]; i++)
    if (!strcmp (names[i], "content"))
      tag->taglist.reset (tvx_tag_list_new_from_string (values[i]));
  st.tags->tags.insert (st.tags->tags.begin (), std::move (tag));
}

// GLib lends the names and values for the duration of the call, as parallel arrays ended by a
// null, so the readers copy what they keep. Elements not named here, such as the segments wrapper,
// are passed over while their children are still read.
void
on_start_element_cb (GMarkupParseContext *, const char *element, const char **names, const char **values,
                     gpointer data, GError **error) noexcept
{
  auto &st = *static_cast<ReadState *> (data);
  if (!strcmp (element, "file")) {
    read_file (st, names, values);
  } else if (!strcmp (element, "streams")) {
    st.streams_depth++;
  } else if (!strcmp (element, "stream")) {
    read_stream (st, names, values);
  } else if (!strcmp (element, "segment")) {
    // Without this check read_segment would take the front of a list that may be empty.
    if (!st.in_stream)
      return fail (error, "a segment outside any stream");
    read_segment (st, names, values);
  } else if (!strcmp (element, "frame")) {
    if (!st.in_stream)
      return fail (error, "a frame outside any stream");
    // The result can be ignored, because the error that read_frame sets already ends the parse.
    read_frame (st, names, values, error);
  } else if (!strcmp (element, "tags")) {
    /* tags belong to the stream they are in, or, outside the streams, to the file */
    if (!st.in_stream && st.streams_depth > 0)
      return fail (error, "tags outside any stream");
    read_tags (st);
  } else if (!strcmp (element, "tag")) {
    if (!st.tags)
      return fail (error, "a tag outside tags");
    read_tag (st, names, values);
  }
}

void
on_end_element_cb (GMarkupParseContext *, const char *element, gpointer data, GError **) noexcept
{
  auto &st = *static_cast<ReadState *> (data);
  if (!strcmp (element, "stream")) {
    st.in_stream = false;
    st.tags = nullptr;
  } else if (!strcmp (element, "streams")) {
    // Cannot fall below zero, since GLib rejects a closing tag that does not match the open
    // element before calling this.
    st.streams_depth--;
  } else if (!strcmp (element, "tags")) {
    st.tags = nullptr;
  }
}

// Called for GLib's own syntax errors as well as for those set through fail. The error belongs to
// the parser context and is not freed here.
void
on_error_cb (GMarkupParseContext *, GError *error, gpointer) noexcept
{
  TVX_ERROR ("Error parsing file: %s", error->message);
}

// There is no text callback because the format keeps its content in attributes, so character data
// between elements is ignored.
const GMarkupParser markup_parser = { on_start_element_cb, on_end_element_cb, nullptr, nullptr, on_error_cb };

// The closing call to end_parse is what catches a document that is empty or stops with elements
// still open. It is skipped once the first call has failed.
bool
parse (TvxValidateMediaDescriptorParser *self, const char *xml, gsize len, GError **error) noexcept
{
  ReadState st{ tvx_validate_media_descriptor_get_file_node (TVX_VALIDATE_MEDIA_DESCRIPTOR (self)) };
  GMarkupParseContext *context = g_markup_parse_context_new (
      &markup_parser, GMarkupParseFlags (G_MARKUP_TREAT_CDATA_AS_TEXT | G_MARKUP_PREFIX_ERROR_POSITION), &st, nullptr);
  bool ok = g_markup_parse_context_parse (context, xml, gssize (len), error)
            && g_markup_parse_context_end_parse (context, error);
  g_markup_parse_context_free (context);
  return ok;
}

// Sinks the floating reference of the new object, so the RefPtr of the caller owns a full one.
TvxValidateMediaDescriptorParser *
make (TvxValidateRunner *runner) noexcept
{
  return TVX_VALIDATE_MEDIA_DESCRIPTOR_PARSER (g_object_ref_sink (
      g_object_new (TVX_TYPE_VALIDATE_MEDIA_DESCRIPTOR_PARSER, TVX_VALIDATE_REPORTER_PROP_RUNNER, runner, nullptr)));
}

/* The tree of a parser, or a programming-error warning naming what failed. */
MediaFileNode *
checked_file_node (TvxValidateMediaDescriptorParser *parser, const char *func) noexcept
{
  // The warning is raised by hand so that it names the public function passed in func instead of
  // this helper.
  if (!TVX_IS_VALIDATE_MEDIA_DESCRIPTOR_PARSER (parser)) {
    g_return_if_fail_warning (G_LOG_DOMAIN, func, "TVX_IS_VALIDATE_MEDIA_DESCRIPTOR_PARSER (parser)");
    return nullptr;
  }
  MediaFileNode *node = tvx_validate_media_descriptor_get_file_node (TVX_VALIDATE_MEDIA_DESCRIPTOR (parser));
  if (!node)
    g_return_if_fail_warning (G_LOG_DOMAIN, func, "tvx_validate_media_descriptor_get_file_node (parser)");
  return node;
}

} // namespace

static void
tvx_validate_media_descriptor_parser_class_init (TvxValidateMediaDescriptorParserClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = finalize;
}

static void
tvx_validate_media_descriptor_parser_init (TvxValidateMediaDescriptorParser *self)
{
  new (priv_of (self)) TvxValidateMediaDescriptorParserPrivate ();
}

/**
 * tvx_validate_media_descriptor_parser_new:
 * Returns: (transfer full) (nullable): the descriptor, or NULL with error
 * set ("<path>: Error on line L char C: ...")
 */
TvxValidateMediaDescriptorParser *
tvx_validate_media_descriptor_parser_new (TvxValidateRunner *runner, const gchar *xmlpath, GError **error) noexcept
{
  // A null path is a programming error: it returns NULL and leaves error unset.
  g_return_val_if_fail (xmlpath != nullptr, nullptr);
  gchar *content = nullptr;
  gsize len = 0;
  if (!g_file_get_contents (xmlpath, &content, &len, error))
    return nullptr;
  // Takes over the file's text, so that each return below frees it; content stays valid for the
  // parse until then.
  tvx::CharPtr owned (content);
  tvx::RefPtr<TvxValidateMediaDescriptorParser> parser (make (runner));
  ParserState &state = priv_of (parser.get ())->state;
  state.xmlpath = xmlpath;
  state.has_path = true;
  tvx_validate_reporter_set_name (TVX_VALIDATE_REPORTER (parser.get ()), g_strdup (xmlpath));
  // Gathered in a local so that the path can be put in front of the message; g_propagate_error
  // then hands it over, or frees it when the caller passed no error pointer.
  GError *err = nullptr;
  if (!parse (parser.get (), content, len, &err)) {
    g_prefix_error (&err, "%s: ", xmlpath);
    g_propagate_error (error, err);
    return nullptr;
  }
  return parser.release ();
}

/**
 * tvx_validate_media_descriptor_parser_new_from_xml:
 * Returns: (transfer full) (nullable): the descriptor, or NULL with error set
 */
TvxValidateMediaDescriptorParser *
tvx_validate_media_descriptor_parser_new_from_xml (TvxValidateRunner *runner, const gchar *xml, GError **error) noexcept
{
  g_return_val_if_fail (xml != nullptr, nullptr);
  tvx::RefPtr<TvxValidateMediaDescriptorParser> parser (make (runner));
  // The text has to be zero-terminated. The path state stays unset, which is how get_xml_path
  // later knows to return NULL.
  if (!parse (parser.get (), xml, strlen (xml), error))
    return nullptr;
  return parser.release ();
}

gchar *
tvx_validate_media_descriptor_parser_get_xml_path (TvxValidateMediaDescriptorParser *parser) noexcept
{
  if (!checked_file_node (parser, G_STRFUNC))
    return nullptr;
  const ParserState &state = priv_of (parser)->state;
  // The caller owns the copy and frees it with g_free.
  return state.has_path ? g_strdup (state.xmlpath.c_str ()) : nullptr;
}

// Caps have to be equal, a subset does not match. Streams with equal caps are taken in list order:
// of two such streams the first call binds one, the second call the other, and a third returns
// FALSE.
gboolean
tvx_validate_media_descriptor_parser_add_stream (TvxValidateMediaDescriptorParser *parser, TvxPad *pad) noexcept
{
  MediaFileNode *file = checked_file_node (parser, G_STRFUNC);
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  if (!file)
    return FALSE;
  tvx::RefPtr<TvxCaps> caps (tvx_pad_query_caps (pad, nullptr));
  for (auto &stream : file->streams)
    if (!stream->pad && caps && stream->caps && tvx_caps_is_equal (stream->caps.get (), caps.get ())) {
      stream->pad = tvx::make_ref (pad);
      return TRUE;
    }
  return FALSE;
}

// A file without streams counts as complete, because all_of is true for an empty list.
gboolean
tvx_validate_media_descriptor_parser_all_stream_found (TvxValidateMediaDescriptorParser *parser) noexcept
{
  MediaFileNode *file = checked_file_node (parser, G_STRFUNC);
  if (!file)
    return FALSE;
  return std::all_of (file->streams.begin (), file->streams.end (), [] (const auto &s) { return bool (s->pad); });
}

// Looks at the file's own tags and not at those of its streams. The comparison sets the found mark
// itself, and a list that was matched before matches again.
gboolean
tvx_validate_media_descriptor_parser_add_taglist (TvxValidateMediaDescriptorParser *parser, TvxTagList *taglist) noexcept
{
  MediaFileNode *file = checked_file_node (parser, G_STRFUNC);
  g_return_val_if_fail (TVX_IS_TAG_LIST (taglist), FALSE);
  if (!file || !file->tags)
    return FALSE;
  for (auto &tag : file->tags->tags)
    if (tvx_validate_tag_node_compare (*tag, taglist)) {
      TVX_DEBUG_OBJECT (parser, "Adding tag %" TVX_PTR_FORMAT, taglist);
      return TRUE;
    }
  return FALSE;
}

gboolean
tvx_validate_media_descriptor_parser_all_tags_found (TvxValidateMediaDescriptorParser *parser) noexcept
{
  MediaFileNode *file = checked_file_node (parser, G_STRFUNC);
  if (!file)
    return FALSE;
  /* a file without tags has none left to find */
  if (!file->tags)
    return TRUE;
  gboolean all = TRUE;
  // Runs on after the first miss so that the debug log shows the state of each tag list.
  for (const auto &tag : file->tags->tags) {
    tvx::CharPtr text (tag->taglist ? tvx_tag_list_to_string (tag->taglist.get ()) : nullptr);
    if (!tag->found) {
      all = FALSE;
      if (tag->taglist)
        TVX_DEBUG_OBJECT (parser, "Tag not found %s", text.get ());
      else
        TVX_DEBUG_OBJECT (parser, "Tag not properly deserialized");
    } else {
      TVX_DEBUG_OBJECT (parser, "Tag properly found %s", text.get ());
    }
  }
  return all;
}
