/* Media descriptors: the class that holds a description tree, the
 * comparison of two descriptions (every difference a report on the
 * reference), and the queries of the pad monitors and the scenarios. The
 * comparison and the queries take no lock: they run on complete trees. */
#include "media-descriptor-private.hh"
#include "tvx-validate-runner-private.hh"

#include <tvx/tvx-debug.h>
#include <tvx/tvx-info.h>
#include <tvx/tvx-structure.h>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-runner.h>

#include <algorithm>

using namespace tvx::validate;

#define TVX_CAT_DEFAULT media_descriptor_debug_category ()

// The memory of this struct comes from GObject, which runs no C++ constructors or destructors on
// it. The instance init builds it in place and finalize destroys it by hand, so members with
// constructors can be added freely. The tree is made together with the struct, so a live
// descriptor has a file node from the start, even before anything is described.
struct TvxValidateMediaDescriptorPrivate {
  std::mutex lock; /* held by the writer while it adds frames */
  std::unique_ptr<MediaFileNode> filenode = std::make_unique<MediaFileNode> ();
};

namespace {

enum { PROP_0, PROP_RUNNER, N_PROPS };

} // namespace

// Generates the type function, the parent class pointer and the instance-private accessor that the
// functions below use, so it has to stand before them. The reporter interface is added without an
// interface init function, so no methods of it are overridden here.
G_DEFINE_TYPE_WITH_CODE (TvxValidateMediaDescriptor, tvx_validate_media_descriptor, TVX_TYPE_OBJECT,
                         G_ADD_PRIVATE (TvxValidateMediaDescriptor)
                         G_IMPLEMENT_INTERFACE (TVX_TYPE_VALIDATE_REPORTER, nullptr))

namespace {

// Valid only between the placement new in the instance init and the destructor call in finalize;
// outside that span the bytes hold no live object.
TvxValidateMediaDescriptorPrivate *
priv_of (TvxValidateMediaDescriptor *self) noexcept
{
  return static_cast<TvxValidateMediaDescriptorPrivate *> (tvx_validate_media_descriptor_get_instance_private (self));
}

void
set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) noexcept
{
  switch (prop_id) {
  case PROP_RUNNER:
    // The value only lends the runner here: g_value_get_object adds no reference for this function
    // to drop.
    tvx_validate_reporter_set_runner (TVX_VALIDATE_REPORTER (object),
                                      static_cast<TvxValidateRunner *> (g_value_get_object (value)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

void
get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) noexcept
{
  switch (prop_id) {
  case PROP_RUNNER:
    // The value takes over the reference that the getter hands back, so there is no unref here.
    g_value_take_object (value, tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (object)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

void
finalize (GObject *object) noexcept
{
  auto *self = TVX_VALIDATE_MEDIA_DESCRIPTOR (object);
  // GObject frees private memory as plain bytes, so without this explicit call the tree and all
  // its nodes would leak. Nothing after this line may go through priv_of.
  priv_of (self)->~TvxValidateMediaDescriptorPrivate ();
  tvx_validate_reporter_set_name (TVX_VALIDATE_REPORTER (object), nullptr);
  // The parent's finalize comes last because it tears down the base object, which the reporter
  // call above still works on.
  G_OBJECT_CLASS (tvx_validate_media_descriptor_parent_class)->finalize (object);
}

} // namespace

static void
tvx_validate_media_descriptor_class_init (TvxValidateMediaDescriptorClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  // The accessors are set before the property is installed, because GObject refuses a writable or
  // readable property on a class that lacks the matching function.
  gobject_class->set_property = set_property;
  gobject_class->get_property = get_property;
  gobject_class->finalize = finalize;
  /* "VALIDATE Runner", construct-only: a descriptor reports to the runner it was made for */
  g_object_class_install_property (gobject_class, PROP_RUNNER, reporter_runner_param_spec ());
}

static void
tvx_validate_media_descriptor_init (TvxValidateMediaDescriptor *self)
{
  // This has to come first: GObject delivers this memory zeroed but not constructed, and
  // construct-time properties are set only after the instance init has run.
  new (priv_of (self)) TvxValidateMediaDescriptorPrivate ();
  /* the writer and the parser rename it after the media or the file */
  tvx_validate_reporter_init (TVX_VALIDATE_REPORTER (self), "media-descriptor");
}

/* ---- shared with the writer and the parser ---- */

TvxDebugCategory *
tvx::validate::media_descriptor_debug_category () noexcept
{
  static TvxDebugCategory *category = nullptr;
  static gsize once = 0;
  // One thread creates the category while others that arrive meanwhile wait here; later calls skip
  // the block. The category is stored before the leave call, so a thread that gets past the check
  // sees it set. The value given to leave must not be zero, as zero means "not yet done".
  if (g_once_init_enter (&once)) {
    TVX_DEBUG_CATEGORY_INIT (category, "validatemediadescriptor", 0, "Validate media descriptors");
    g_once_init_leave (&once, 1);
  }
  return category;
}

// The pointer is borrowed: the descriptor owns the tree and destroys it in finalize, so callers
// must neither free it nor keep it beyond the descriptor's life. No lock is taken here.
MediaFileNode *
tvx_validate_media_descriptor_get_file_node (TvxValidateMediaDescriptor *self) noexcept
{
  return priv_of (self)->filenode.get ();
}

// The mutex lives inside the descriptor, so whoever holds it must also keep the descriptor alive.
// It is not recursive: a thread that holds it must not lock it again.
std::mutex &
tvx::validate::media_descriptor_lock (TvxValidateMediaDescriptor *self) noexcept
{
  return priv_of (self)->lock;
}

// Besides answering, a match sets the node's found mark, and this function never clears it. A
// missing list on either side is no match, even when both are missing.
bool
tvx_validate_tag_node_compare (MediaTagNode &node, const TvxTagList *taglist) noexcept
{
  if (!node.taglist || !taglist || !tvx_tag_list_is_equal (node.taglist.get (), taglist))
    return false;
  node.found = true;
  return true;
}

std::string
tvx::validate::caps_text (const TvxCaps *caps)
{
  if (!caps)
    return std::string ();
  tvx::CharPtr text (tvx_caps_to_string (caps));
  return tvx::to_string (text.get ());
}

std::string
tvx::validate::markup_escape (const char *text)
{
  // Markup is escaped first and white space replaced afterwards. The other way round, the
  // ampersand of a replaced tab would itself be escaped and the reader would get the literal text
  // instead of a tab. For example, "a<b", a tab and "c" become "a&lt;b&#x9;c". A null text gives
  // an empty string.
  tvx::CharPtr escaped (g_markup_escape_text (text ? text : "", -1));
  std::string out;
  for (const char *p = escaped.get (); *p; p++) {
    switch (*p) {
    /* a reader folds these to spaces in attribute values */
    case '\t': out += "&#x9;"; break;
    case '\n': out += "&#xa;"; break;
    case '\r': out += "&#xd;"; break;
    default: out += *p; break;
    }
  }
  return out;
}

/* ---- comparison ---- */

namespace {

// Declared apart from its definition to carry the printf attribute, which lets the compiler check
// the arguments from the fourth on against the format in the third.
void
report (TvxValidateMediaDescriptor *reporter, const char *issue, const char *format, ...) noexcept
    G_GNUC_PRINTF (3, 4);

void
report (TvxValidateMediaDescriptor *reporter, const char *issue, const char *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  tvx_validate_report_valist (TVX_VALIDATE_REPORTER (reporter), g_quark_from_string (issue), format, args);
  va_end (args);
}

const char *
seekable_text (bool seekable) noexcept
{
  return seekable ? "seekable" : "not seekable";
}

/* Whether the URI names media whose stream ids start with the hash of the URI. */
bool
uri_hashes_stream_ids (const std::string &uri) noexcept
{
  static const char *const prefixes[] = { "file://", "imagesequence:/", "http://127." };
  for (const char *prefix : prefixes)
    if (uri.rfind (prefix, 0) == 0)
      return true;
  return false;
}

bool
stream_ids_match (const std::string &uri, const std::string &rid, const std::string &cid)
{
  // Equal ids match for any URI. The looser rules below apply only when the reference's ids are
  // built from the hash of its URI, which changes when the same media lies elsewhere.
  if (rid == cid)
    return true;
  if (!uri_hashes_stream_ids (uri))
    return false;
  tvx::CharPtr sum (g_compute_checksum_for_string (G_CHECKSUM_SHA256, uri.c_str (), -1));
  const std::string digest (sum.get ());
  // An id that is the bare digest has no part after it to compare, so it accepts whatever id the
  // compared stream has.
  if (rid == digest)
    return true;
  if (rid.rfind (digest, 0) != 0)
    return false;
  // A hex digest contains no slash, so the first slash of rid lies after it. Only the text from
  // the slash on is compared. With H the digest of the reference's URI and G another one, "H/001"
  // matches "G/001" but not "G/002". An id without a slash on either side does not match.
  const size_t rslash = rid.find ('/');
  const size_t cslash = cid.find ('/');
  return rslash != std::string::npos && cslash != std::string::npos
         && rid.compare (rslash, std::string::npos, cid, cslash, std::string::npos) == 0;
}

/* A copy of caps without the fields that parsers add or change. */
tvx::RefPtr<TvxCaps>
caps_cleaned (const TvxCaps *caps)
{
  if (!caps)
    return nullptr;
  // The fields are removed from every structure of a copy, so the caps in the tree stay as they
  // were read.
  tvx::RefPtr<TvxCaps> copy (tvx_caps_copy (caps));
  for (guint i = 0; i < tvx_caps_get_size (copy.get ()); i++)
    tvx_structure_remove_fields (tvx_caps_get_structure (copy.get (), i), "stream-format", "codec_data", "parsed",
                                 "frames", "alignment", nullptr);
  return copy;
}

void
compare_caps (TvxValidateMediaDescriptor *ref, const MediaStreamNode &rstream, const MediaStreamNode &cstream)
{
  // Both sides are cleaned before the test, so caps that differ only in, say, "alignment" count as
  // equal.
  tvx::RefPtr<TvxCaps> rcaps = caps_cleaned (rstream.caps.get ());
  tvx::RefPtr<TvxCaps> ccaps = caps_cleaned (cstream.caps.get ());
  /* caps that are missing or did not read equal nothing */
  if (rcaps && ccaps && tvx_caps_is_equal (rcaps.get (), ccaps.get ()))
    return;
  // The message shows the cleaned caps, so the removed fields do not appear in it even when the
  // originals had them.
  tvx::CharPtr rtext (rcaps ? tvx_caps_to_string (rcaps.get ()) : nullptr);
  tvx::CharPtr ctext (ccaps ? tvx_caps_to_string (ccaps.get ()) : nullptr);
  report (ref, "file-checking::profile-incorrect",
          "Reference descriptor for stream %s has caps: %s but compared stream %s has caps: %s", rstream.id.c_str (),
          tvx::str_or_null (rtext.get ()), cstream.id.c_str (), tvx::str_or_null (ctext.get ()));
}

/* Every tag list of the node as text, each followed by a newline. */
std::string
tags_text (const MediaTagsNode &tags)
{
  std::string out;
  for (const auto &tag : tags.tags) {
    tvx::CharPtr text (tag->taglist ? tvx_tag_list_to_string (tag->taglist.get ()) : nullptr);
    out += tvx::str_or_null (text.get ());
    out += '\n';
  }
  return out;
}

void
compare_tags (TvxValidateMediaDescriptor *ref, const MediaStreamNode &rstream, MediaStreamNode &cstream)
{
  const char *issue = "file-checking::tag-detection-incorrect";
  // No tags node on either side is agreement; a node on one side alone is a single report that
  // lists all its tags.
  if (!rstream.tags && !cstream.tags)
    return;
  if (!rstream.tags) {
    report (ref, issue, "Reference descriptor for stream %s has NO tags but tags found: %s", rstream.id.c_str (),
            tags_text (*cstream.tags).c_str ());
    return;
  }
  if (!cstream.tags) {
    report (ref, issue, "Reference descriptor for stream %s has tags:\n %s\n but NO tags found on the stream",
            rstream.id.c_str (), tags_text (*rstream.tags).c_str ());
    return;
  }
  // The test runs one way: each reference list needs an equal one in the compared stream, while
  // extra compared lists go unreported. Reference lists A and B pass against A, B and C, but
  // against A and C the missing B is reported. A compared list is not used up by a match, so two
  // equal reference lists can both match it. Matching marks nodes of the compared tree as found,
  // which is why cstream is not const.
  for (const auto &rtag : rstream.tags->tags) {
    bool found = false;
    for (auto &ctag : cstream.tags->tags)
      if (tvx_validate_tag_node_compare (*ctag, rtag->taglist.get ())) {
        found = true;
        break;
      }
    // The first list without a match ends the check, so a stream gives at most one tag report.
    if (!found) {
      tvx::CharPtr text (rtag->taglist ? tvx_tag_list_to_string (rtag->taglist.get ()) : nullptr);
      report (ref, issue,
              "Reference descriptor for stream %s has tags %s but no equivalent taglist was found on the compared "
              "stream",
              rstream.id.c_str (), tvx::str_or_null (text.get ()));
      return;
    }
  }
}

std::string
segments_diff (const MediaStreamNode &rstream, const MediaStreamNode &cstream)
{
  std::string out;
  // Nothing is aligned or left out: all reference segments come first with '-', then all compared
  // ones with '+'. Two against one gives three lines, even if the first of each are equal.
  for (auto [sign, stream] : { std::pair{ '-', &rstream }, std::pair{ '+', &cstream } })
    for (const MediaSegmentNode &s : stream->segments) {
      tvx::CharPtr line (tvx_info_strdup_printf ("%c %" TVX_SEGMENT_FORMAT "\n", sign, &s.segment));
      out += tvx::str_or_null (line.get ());
    }
  return out;
}

/* The first difference of two segments, reported; true when one was found. */
bool
compare_segment (TvxValidateMediaDescriptor *ref, const std::string &id, int i, const MediaSegmentNode &r,
                 const MediaSegmentNode &c)
{
  const char *issue = "file-checking::segment-incorrect";
  const TvxSegment &rs = r.segment, &cs = c.segment;
  auto log_pair = [&] () {
    TVX_ERROR_OBJECT (ref, "Expected: %" TVX_SEGMENT_FORMAT " got: %" TVX_SEGMENT_FORMAT, &rs, &cs);
  };
  // The position in the stream is checked before the contents: a segment is tied to the frame it
  // precedes, so a shifted one is reported as such, whatever its fields hold.
  if (r.next_frame_id != c.next_frame_id) {
    report (ref, issue,
            "Segment %" TVX_SEGMENT_FORMAT " didn't come before the same frame ID, expected to come before %d, came "
            "before %d",
            &rs, r.next_frame_id, c.next_frame_id);
    return true;
  }
  if (rs.flags != cs.flags) {
    log_pair ();
    report (ref, issue, "Stream %s segment %d has flags mismatch, Expected %d got: %d", id.c_str (), i, int (rs.flags),
            int (cs.flags));
    return true;
  }
  // Member pointers let one loop test and report each field by name; a further field of this type
  // needs only another row. The doubles are compared exactly, without tolerance.
  static const struct {
    const char *name;
    double TvxSegment::*field;
  } doubles[] = { { "rate", &TvxSegment::rate }, { "applied_rate", &TvxSegment::applied_rate } };
  for (const auto &d : doubles)
    if (rs.*d.field != cs.*d.field) {
      log_pair ();
      report (ref, issue, "Stream %s segment %d has %s mismatch, Expected %f got: %f", id.c_str (), i, d.name,
              rs.*d.field, cs.*d.field);
      return true;
    }
  // The order of the rows decides which difference is reported: if base and stop both differ, only
  // base is named. An unset value is compared like any other number here, so unset against set is
  // a mismatch, unlike in compare_frames.
  static const struct {
    const char *name;
    guint64 TvxSegment::*field;
  } numbers[] = { { "base", &TvxSegment::base }, { "offset", &TvxSegment::offset }, { "start", &TvxSegment::start },
                  { "stop", &TvxSegment::stop },   { "time", &TvxSegment::time },     { "duration", &TvxSegment::duration } };
  for (const auto &n : numbers)
    if (rs.*n.field != cs.*n.field) {
      log_pair ();
      report (ref, issue, "Stream %s segment %d has %s mismatch, Expected %" G_GUINT64_FORMAT " got: %" G_GUINT64_FORMAT,
              id.c_str (), i, n.name, rs.*n.field, cs.*n.field);
      return true;
    }
  return false;
}

void
compare_segments (TvxValidateMediaDescriptor *ref, const MediaStreamNode &rstream, const MediaStreamNode &cstream)
{
  // A reference without segments makes no statement about them, so whatever the compared stream
  // has is accepted.
  if (rstream.segments.empty ())
    return;
  // A different count does not end the check. With three segments against two, the count is
  // reported with the full listing, then pairs 0 and 1 are still compared and may add one more
  // report.
  if (rstream.segments.size () != cstream.segments.size ())
    report (ref, "file-checking::segment-incorrect", "Stream reference has %i segments, compared one has %i segments\n%s",
            int (rstream.segments.size ()), int (cstream.segments.size ()), segments_diff (rstream, cstream).c_str ());
  /* pairwise, as far as the shorter list goes */
  const size_t n = std::min (rstream.segments.size (), cstream.segments.size ());
  for (size_t i = 0; i < n; i++)
    if (compare_segment (ref, rstream.id, int (i), rstream.segments[i], cstream.segments[i]))
      return;
}

void
compare_frames (TvxValidateMediaDescriptor *ref, const MediaStreamNode &rstream, const MediaStreamNode &cstream)
{
  const char *issue = "file-checking::frames-incorrect";
  // Frames are paired by index, so with unequal counts one missing frame would shift all later
  // pairs; the check stops at the count. Unlike with segments, an empty reference is not skipped:
  // 0 frames against 10 is reported.
  if (rstream.frames.size () != cstream.frames.size ()) {
    report (ref, issue, "Stream reference has %i frames, compared one has %i frames", int (rstream.frames.size ()),
            int (cstream.frames.size ()));
    return;
  }
  static const struct {
    const char *name;
    TvxClockTime MediaFrameNode::*field;
  } times[] = { { "pts", &MediaFrameNode::pts },
                { "dts", &MediaFrameNode::dts },
                { "duration", &MediaFrameNode::duration },
                { "running_time", &MediaFrameNode::running_time } };
  const char *id = rstream.id.c_str ();
  for (size_t i = 0; i < rstream.frames.size (); i++) {
    const MediaFrameNode &r = rstream.frames[i], &c = cstream.frames[i];
    // Ids come first because the later messages name the pair by the reference's id alone.
    if (r.id != c.id) {
      report (ref, issue, "Stream frame %s ids mismatch: %" G_GUINT64_FORMAT " != %" G_GUINT64_FORMAT, id, r.id, c.id);
      return;
    }
    // An unset time in the reference means it is not checked. A reference dts that is unset
    // accepts 40000000, but a reference pts of 0 against an unset one is reported.
    for (const auto &t : times)
      if (r.*t.field != TVX_CLOCK_TIME_NONE && r.*t.field != c.*t.field) {
        report (ref, issue,
                "Stream %s frames with id %" G_GUINT64_FORMAT " have %s mismatch. Expected %" G_GUINT64_FORMAT
                ", got %" G_GUINT64_FORMAT,
                id, r.id, t.name, r.*t.field, c.*t.field);
        return;
      }
    // -1 in the reference plays the same part as an unset time: the flag is not checked.
    if (r.is_keyframe != -1 && r.is_keyframe != c.is_keyframe) {
      report (ref, issue, "Stream %s frames with id %" G_GUINT64_FORMAT " have is_keyframe mismatch. Expected %d, got %d",
              id, r.id, r.is_keyframe, c.is_keyframe);
      return;
    }
  }
}

/* The tree of a descriptor, or a programming-error warning naming what failed. */
MediaFileNode *
checked_file_node (TvxValidateMediaDescriptor *self, const char *func) noexcept
{
  // The type is tested before the tree is fetched, since the fetch reads the private data of self.
  // The warning function only logs, hence the explicit return. Callers pass G_STRFUNC so that the
  // log names the public function that was misused, not this helper.
  if (!TVX_IS_VALIDATE_MEDIA_DESCRIPTOR (self)) {
    g_return_if_fail_warning (G_LOG_DOMAIN, func, "TVX_IS_VALIDATE_MEDIA_DESCRIPTOR (self)");
    return nullptr;
  }
  MediaFileNode *node = tvx_validate_media_descriptor_get_file_node (self);
  if (!node)
    g_return_if_fail_warning (G_LOG_DOMAIN, func, "tvx_validate_media_descriptor_get_file_node (self)");
  return node;
}

} // namespace

// TRUE means that the streams were walked, not that the descriptions agree: differences show only
// as reports on ref. FALSE comes from an invalid argument or from unequal stream counts. The order
// of arguments matters, as unset values and missing segments are excused only in the reference.
gboolean
tvx_validate_media_descriptors_compare (TvxValidateMediaDescriptor *ref, TvxValidateMediaDescriptor *compared) noexcept
{
  MediaFileNode *rfile = checked_file_node (ref, G_STRFUNC);
  // The second descriptor is checked only when the first passed, so a bad call logs one warning,
  // not two.
  MediaFileNode *cfile = rfile ? checked_file_node (compared, G_STRFUNC) : nullptr;
  if (!rfile || !cfile)
    return FALSE;
  if (rfile->duration != cfile->duration)
    report (ref, "file-checking::duration-incorrect",
            "Duration %" TVX_TIME_FORMAT " is different from the reference %" TVX_TIME_FORMAT,
            TVX_TIME_ARGS (cfile->duration), TVX_TIME_ARGS (rfile->duration));
  if (rfile->seekable != cfile->seekable)
    report (ref, "file-checking::seekable-incorrect", "File known as %s but is reported %s now",
            seekable_text (rfile->seekable), seekable_text (cfile->seekable));
  // Duration and seekability have been reported by now, but streams are not paired when their
  // numbers differ.
  if (rfile->streams.size () != cfile->streams.size ()) {
    report (ref, "file-checking::profile-incorrect",
            "Reference descriptor has %i streams != compared which has %i streams", int (rfile->streams.size ()),
            int (cfile->streams.size ()));
    return FALSE;
  }
  for (const auto &rstream : rfile->streams) {
    // Streams are paired by id, not by position, so the two files may list them in different
    // orders; the first compared stream that matches is taken. The reference's URI is passed
    // because the digest is looked for in the reference's ids.
    MediaStreamNode *cstream = nullptr;
    for (const auto &c : cfile->streams)
      if (stream_ids_match (rfile->uri, rstream->id, c->id)) {
        cstream = c.get ();
        break;
      }
    if (!cstream) {
      report (ref, "file-checking::profile-incorrect", "Could not find stream %s in the compared descriptor",
              rstream->id.c_str ());
      // A stream that is not found does not stop the others from being compared, nor does it
      // change the result.
      continue;
    }
    // The four checks are independent: each reports on its own, and a mismatch in one does not
    // keep the next from running.
    compare_caps (ref, *rstream, *cstream);
    compare_tags (ref, *rstream, *cstream);
    compare_segments (ref, *rstream, *cstream);
    compare_frames (ref, *rstream, *cstream);
  }
  return TRUE;
}

/* ---- queries ---- */

gboolean
tvx_validate_media_descriptor_detects_frames (TvxValidateMediaDescriptor *self) noexcept
{
  MediaFileNode *file = checked_file_node (self, G_STRFUNC);
  // This reads the flag stored in the tree and does not look for frames; has_frame_info does that.
  return file && file->frame_detection;
}

gboolean
tvx_validate_media_descriptor_has_frame_info (TvxValidateMediaDescriptor *self) noexcept
{
  MediaFileNode *file = checked_file_node (self, G_STRFUNC);
  if (!file)
    return FALSE;
  // One stream with at least one frame is enough; a descriptor without streams gives FALSE.
  return std::any_of (file->streams.begin (), file->streams.end (),
                      [] (const auto &s) { return !s->frames.empty (); });
}

TvxClockTime
tvx_validate_media_descriptor_get_duration (TvxValidateMediaDescriptor *self) noexcept
{
  MediaFileNode *file = checked_file_node (self, G_STRFUNC);
  // An invalid descriptor gives TVX_CLOCK_TIME_NONE, because 0 would read as a real duration.
  return file ? file->duration : TVX_CLOCK_TIME_NONE;
}

gboolean
tvx_validate_media_descriptor_get_seekable (TvxValidateMediaDescriptor *self) noexcept
{
  MediaFileNode *file = checked_file_node (self, G_STRFUNC);
  // FALSE stands both for media that is not seekable and for an invalid descriptor; only the
  // logged warning tells them apart.
  return file && file->seekable;
}

/**
 * tvx_validate_media_descriptor_get_pads:
 *
 * Returns: (transfer full) (element-type TvxPad): a pad for each stream described
 */
GList *
tvx_validate_media_descriptor_get_pads (TvxValidateMediaDescriptor *self) noexcept
{
  MediaFileNode *file = checked_file_node (self, G_STRFUNC);
  if (!file)
    return nullptr;
  GList *pads = nullptr;
  for (const auto &stream : file->streams) {
    /* made through the type: the pads of a description have no direction */
    auto *pad = static_cast<TvxPad *> (g_object_new (TVX_TYPE_PAD, "name",
                                                     stream->padname.empty () ? nullptr : stream->padname.c_str (),
                                                     "direction", TVX_PAD_UNKNOWN, nullptr));
    // A new pad has a floating reference; sinking it gives the list a full one, which the caller
    // has to drop. The pad is not stored in the stream node, so get_buffers cannot recognise it by
    // identity later.
    pads = g_list_prepend (pads, g_object_ref_sink (pad));
  }
  // Prepending is constant-time, and this single reversal restores the order of the streams.
  return g_list_reverse (pads);
}

/**
 * tvx_validate_media_descriptor_get_buffers:
 * @pad: (nullable): the pad whose stream's frames are wanted
 * @compare_func: (scope call) (nullable): the order of the frames, or NULL for the file's
 * @bufs: (out) (transfer full) (element-type TvxBuffer): the expected frames
 *
 * Returns: TRUE when the pad's stream was found
 */
gboolean
tvx_validate_media_descriptor_get_buffers (TvxValidateMediaDescriptor *self, TvxPad *pad, GCompareFunc compare_func,
                                           GList **bufs) noexcept
{
  MediaFileNode *file = checked_file_node (self, G_STRFUNC);
  // Frames are added to the list that bufs already points to, which is never reset here, so the
  // caller has to start it as NULL.
  g_return_val_if_fail (bufs != nullptr, FALSE);
  if (!file)
    return FALSE;
  tvx::RefPtr<TvxCaps> pad_caps (pad ? tvx_pad_get_current_caps (pad) : nullptr);
  bool selected_any = false;
  for (const auto &stream : file->streams) {
    if (pad) {
      // A stream bound to a pad is selected by that pad alone, even if another pad has fitting
      // caps. An unbound stream is selected when the pad's current caps are a subset of its own;
      // if either side has no caps, it is passed over.
      const bool selected = stream->pad ? stream->pad.get () == pad
                                        : pad_caps && stream->caps && tvx_caps_is_subset (pad_caps.get (), stream->caps.get ());
      if (!selected)
        continue;
    }
    // Set before the frames are looked at, so a stream that was found but holds no buffers still
    // gives TRUE, with nothing added to the list.
    selected_any = true;
    for (const MediaFrameNode &frame : stream->frames) {
      // Frames can be described without a buffer, so the list may be shorter than the stream's
      // frames.
      if (!frame.buf)
        continue;
      // The list gets a reference of its own for each buffer, so the buffers outlive the
      // descriptor if need be and the caller must unref them.
      TvxBuffer *buf = tvx_buffer_ref (frame.buf.get ());
      *bufs = compare_func ? g_list_insert_sorted (*bufs, buf, compare_func) : g_list_prepend (*bufs, buf);
    }
    // With a pad, only the first stream that fits is used, which matters when two unbound streams
    // have the same caps. Without a pad, the frames of all streams go into one list.
    if (pad)
      break;
  }
  // Undoes the prepending and so gives file order. A list built with compare_func is already in
  // its final order and must not be reversed.
  if (!compare_func)
    *bufs = g_list_reverse (*bufs);
  return selected_any;
}
