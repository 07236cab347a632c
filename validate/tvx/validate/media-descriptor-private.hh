/* The tree of a media descriptor, private to the validation library: the
 * file, stream, frame, segment and tag nodes that the descriptor, its
 * writer and its parser share. Every node owns what it holds. */
#pragma once

#include <tvx/validate/media-descriptor.h>

#include <tvx/tvx-buffer-private.hh>
#include <tvx/tvx-caps-private.hh>
#include <tvx/tvx-record-private.hh>
#include <tvx/tvx-debug.h>
#include <tvx/tvx-segment.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tvx::validate {

struct MediaTagNode {
  tvx::RefPtr<TvxTagList> taglist; /* null when the text did not read */
  bool found = false;              /* an equal tag list was met */
  std::string str_open, str_close; /* XML texts (writer) */
};

struct MediaTagsNode {
  std::vector<std::unique_ptr<MediaTagNode>> tags; /* newest first */
  std::string str_open, str_close;
};

struct MediaFrameNode {
  guint64 id = 0; /* index within the stream; TVX_CLOCK_TIME_NONE (all ones) when unknown */
  guint64 offset = 0, offset_end = 0;
  TvxClockTime duration = 0, pts = 0, dts = 0, running_time = 0;
  gint is_keyframe = 0; /* 1 key frame, 0 delta frame, -1 unknown */
  /* (parser) stands for the frame: its timing, DELTA_UNIT and the checksum
   * text with its terminating zero as bytes */
  tvx::RefPtr<TvxBuffer> buf;
  std::string checksum; /* lowercase hexadecimal MD5 */
  std::string str_open; /* XML text (writer) */
};

struct MediaSegmentNode {
  gint next_frame_id = 0; /* the id of the frame after the segment */
  TvxSegment segment{};
  std::string str_open;
};

struct MediaStreamNode {
  std::vector<MediaFrameNode> frames;
  std::unique_ptr<MediaTagsNode> tags;
  tvx::RefPtr<TvxCaps> caps; /* null when missing or unreadable */
  std::vector<MediaSegmentNode> segments; /* in arrival order */
  std::string id;
  std::string padname;
  tvx::RefPtr<TvxPad> pad; /* bound while parsing or recording */
  size_t cframe = 0;       /* the current frame */
  std::string str_open, str_close;
};

struct MediaFileNode {
  std::vector<std::unique_ptr<MediaStreamNode>> streams;
  std::unique_ptr<MediaTagsNode> tags;
  guint64 id = 0;
  std::string uri;
  TvxClockTime duration = 0;
  bool frame_detection = false;
  bool skip_parsers = false;
  bool seekable = false;
  tvx::RefPtr<TvxCaps> caps;
  std::string str_open, str_close;
};

/* The debug category of descriptors, their writer and their parser. */
TvxDebugCategory *media_descriptor_debug_category () noexcept;

/* The lock the writer holds while it adds frames from streaming threads. */
std::mutex &media_descriptor_lock (TvxValidateMediaDescriptor *self) noexcept;
/* The text of caps for messages and XML; empty for none. */
TVX_API std::string caps_text (const TvxCaps *caps);
/* Text escaped for an XML attribute value: markup characters and the
 * white space that attribute reading would fold become references. */
std::string markup_escape (const char *text);

} // namespace tvx::validate

/* (transfer none) (nullable) the tree of a descriptor */
TVX_API tvx::validate::MediaFileNode *tvx_validate_media_descriptor_get_file_node (TvxValidateMediaDescriptor *self) noexcept;
/* Whether the node's tag list equals taglist; marks the node found when so. */
bool tvx_validate_tag_node_compare (tvx::validate::MediaTagNode &node, const TvxTagList *taglist) noexcept;
