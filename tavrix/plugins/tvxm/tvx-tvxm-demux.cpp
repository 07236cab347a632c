/* tvxmdemux: reads a TVXM file and sends each stream out of its own
 * sometimes pad (video_%u, audio_%u, text_%u, src_%u for other data).
 *
 * Pull mode (preferred when upstream offers it): a task on the sink pad reads
 * the header, the trailer and the index (or scans the records when there is
 * none), then reads record after record; forward and reverse playback and all
 * seeks work. Push mode: the bytes collect in an adapter; when upstream can
 * seek in bytes the demuxer reads the trailer and index first (seeking
 * upstream from its streaming thread, as a file source allows), and answers
 * time seeks with a byte seek upstream to the key packet.
 *
 * Every length read from the file is checked against the file size before it
 * is used; damage ends the stream with an ERROR message naming the offset.
 *
 * Threads: the streaming thread (the task, or upstream's in push mode) holds
 * the sink pad's stream lock; flushing seeks take it after stopping the
 * stream. A non-flushing seek in pull mode does not wait for it (the task
 * may be blocked downstream in a sink's preroll until PLAYING): unless the
 * lock is free, the task applies the seek at its next iteration. The
 * state lock guards what queries read (segment, duration, index state).
 * Lock order: sink pad stream lock, then the state lock; the state lock is
 * never held while pushing, pulling or posting. */
#include "tvx-tvxm.hh"

#include <tvx/base/tvx-adapter.h>
#include <tvx/tvx-debug.h>
#include <tvx/base/tvx-flow-combiner.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-pad-template.h>
#include <tvx/tvx-stream-collection.h>
#include <tvx/tvx-taglist.h>
#include <tvx/tvx-utils.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

// Turns the records of a file into buffers and events on one source pad per stream. In pull mode
// the task function pull_loop runs pull_init once and then reads records itself; in push mode
// demux_chain fills an adapter that push_process works through phase by phase. Both end in
// handle_record and push_packet, and both need setup_streams to have made the pads first. A seek
// computes a segment and a read position from the index: pull mode restarts its task there, push
// mode waits for upstream's matching byte segment. reset clears the shared DemuxState before and
// after each run.
TVX_DEFINE_REF_OPS (TvxFlowCombiner, tvx_flow_combiner_ref, tvx_flow_combiner_unref);

TVX_DEBUG_CATEGORY_STATIC (tvxmdemux_debug);

namespace {

using namespace tvx::tvxm;

struct DemuxStream {
  uint16_t index = 0;
  StreamType type = StreamType::Other;
  TvxPad *pad = nullptr; /* owned by the element once added */
  tvx::RefPtr<TvxCaps> caps;
  tvx::RefPtr<TvxTagList> tags;
  std::string id;
  TvxStreamFlags flags = TVX_STREAM_FLAG_NONE;
  /* streaming thread */
  bool discont = true;
  bool done = false; /* past the segment's end */
};

// Where push mode stands in the file. With a seekable upstream the path is Header, Trailer, Index,
// Packets; otherwise Header leads straight to Packets. Done throws away whatever still arrives,
// until a seek leads back to Packets.
enum class Phase { Header, Trailer, Index, Packets, Done };

struct DemuxState {
  std::mutex lock; /* the state lock: what queries read */
  bool pull = false;
  bool have_header = false;
  bool have_index = false;
  bool upstream_seekable = false;
  uint64_t duration = kNone;
  guint32 last_seek_seqnum = 0;
  bool last_seek_ok = false;
  TvxSegment segment;
  bool task_active = false;          /* pull mode: the task may run */
  tvx::RefPtr<TvxEvent> pending_seek; /* pull mode: a non-flushing seek for the task */

  /* streaming thread (sink pad stream lock) */
  Header header;
  std::vector<std::unique_ptr<DemuxStream>> streams;
  std::vector<IndexEntry> index; /* key packets, by offset */
  std::vector<size_t> keys;       /* the lead stream's entries in the index */
  uint64_t file_size = kNone;
  // The index record's offset, or the place where the scan stopped. It also closes the last chunk
  // of reverse playback. While it is kNone in pull mode, no index exists and seeks are refused.
  uint64_t packets_end = kNone;   /* where the packet records end */
  uint64_t offset = 0; /* next record (pull); file offset of the adapter's first byte (push) */
  // Set at the start and by each seek, cleared when the first packet to be pushed takes the
  // segment along.
  bool need_segment = true;
  guint32 segment_seqnum = 0;
  bool eos_sent = false;
  bool failed = false;
  tvx::RefPtr<TvxFlowCombiner> combiner;
  /* reverse playback: the chunk [rev_start, rev_end) is read next */
  long rev_key = -1;
  // Exclusive, a file offset. Once a chunk is sent, its start becomes the end of the chunk before
  // it.
  uint64_t rev_end = 0;
  tvx::RefPtr<TvxBuffer> cache; /* pull mode: the block read ahead */
  uint64_t cache_offset = 0;
  /* push mode */
  tvx::RefPtr<TvxAdapter> adapter;
  Phase phase = Phase::Header;
  // Zero means that no seek of our own was sent yet. demux_sink_event compares incoming events
  // with it.
  guint32 internal_seqnum = 0; /* flushes of our own upstream seeks */
  /* a time seek answered by a byte seek upstream: applied when its data comes */
  bool seek_pending = false;
  TvxSegment pending_segment;
  guint32 pending_seqnum = 0;
  // The byte offset asked of upstream. A byte segment starting exactly here is taken as the answer
  // to the pending seek.
  uint64_t pending_offset = 0;
};

// GObject allocates this struct as plain zeroed memory and runs no C++ constructors on it, so the
// members that need them live behind `state`, created in tvxm_demux_init and deleted in
// tvxm_demux_finalize.
struct TvxTvxmDemux {
  TvxElement parent;
  TvxPad *sinkpad;
  DemuxState *state;
};
struct TvxTvxmDemuxClass {
  TvxElementClass parent_class;
};

TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("video/x-tvxm"));
// setup_streams indexes this table with the numeric value of the stream type, so the order has to
// match that enum. Values above 3 fall back to the first entry.
TvxStaticPadTemplate src_templates[] = {
  TVX_STATIC_PAD_TEMPLATE ("src_%u", TVX_PAD_SRC, TVX_PAD_SOMETIMES, TVX_STATIC_CAPS_ANY),
  TVX_STATIC_PAD_TEMPLATE ("video_%u", TVX_PAD_SRC, TVX_PAD_SOMETIMES, TVX_STATIC_CAPS_ANY),
  TVX_STATIC_PAD_TEMPLATE ("audio_%u", TVX_PAD_SRC, TVX_PAD_SOMETIMES, TVX_STATIC_CAPS_ANY),
  TVX_STATIC_PAD_TEMPLATE ("text_%u", TVX_PAD_SRC, TVX_PAD_SOMETIMES, TVX_STATIC_CAPS_ANY),
};

G_DEFINE_TYPE (TvxTvxmDemux, tvxm_demux, TVX_TYPE_ELEMENT)

TvxTvxmDemux *
demux_of (gpointer p) noexcept
{
  // Valid because the parent instance is the first member of the struct.
  return reinterpret_cast<TvxTvxmDemux *> (p);
}

TvxStreamType
stream_type_flags (StreamType t) noexcept
{
  switch (t) {
  case StreamType::Video: return TVX_STREAM_TYPE_VIDEO;
  case StreamType::Audio: return TVX_STREAM_TYPE_AUDIO;
  case StreamType::Text: return TVX_STREAM_TYPE_TEXT;
  default: return TVX_STREAM_TYPE_UNKNOWN;
  }
}

/* ---- errors and stream ends ---- */

void
push_to_all (TvxTvxmDemux *demux, TvxEvent *event) noexcept
{
  // Takes over the caller's reference: each pad gets one of its own and the original is dropped at
  // the end. Without streams the event is simply released.
  for (auto &s : demux->state->streams)
    tvx_pad_push_event (s->pad, tvx_event_ref (event));
  tvx_event_unref (event);
}

// Ends the streams once; eos_sent blocks repeats until a seek, a flush or a reset clears it. A
// segment seek gets SEGMENT_DONE as message and event in place of EOS, so the application can
// follow up with the next segment.
void
send_eos (TvxTvxmDemux *demux) noexcept
{
  DemuxState *st = demux->state;
  if (st->eos_sent)
    return;
  st->eos_sent = true;
  TVX_CAT_DEBUG_OBJECT (tvxmdemux_debug, demux, "end of the streams");
  TvxSegment seg;
  {
    std::scoped_lock guard (st->lock);
    seg = st->segment;
  }
  if (seg.flags & TVX_SEGMENT_FLAG_SEGMENT) {
    // The position reported is the end that playback ran towards: for a segment from 2 s to 5 s
    // that is 5 s going forward and 2 s going backward. A forward segment with an open stop
    // reports the duration.
    gint64 pos = gint64 (seg.rate >= 0 ? seg.stop : seg.start);
    if (seg.rate >= 0 && seg.stop == guint64 (-1))
      pos = gint64 (st->duration);
    TvxMessage *msg = tvx_message_new_segment_done (TVX_OBJECT (demux), TVX_FORMAT_TIME, pos);
    tvx_message_set_seqnum (msg, st->segment_seqnum);
    tvx_element_post_message (TVX_ELEMENT (demux), msg);
    TvxEvent *ev = tvx_event_new_segment_done (TVX_FORMAT_TIME, pos);
    tvx_event_set_seqnum (ev, st->segment_seqnum);
    push_to_all (demux, ev);
    return;
  }
  TvxEvent *eos = tvx_event_new_eos ();
  // The seqnum of the seek that began this segment, which lets the application match the end to
  // its request.
  tvx_event_set_seqnum (eos, st->segment_seqnum);
  push_to_all (demux, eos);
}

/* Damage in the file: an ERROR message naming it, then the streams end. */
void
fail_stream (TvxTvxmDemux *demux, gint code, const std::string &text) noexcept
{
  DemuxState *st = demux->state;
  if (st->failed)
    return;
  // Set before the streams end. From here on pull_loop and demux_chain refuse to work and
  // handle_flow posts no second error. A seek does not clear it; only reset does.
  st->failed = true;
  tvx_element_message_full (TVX_ELEMENT (demux), TVX_MESSAGE_ERROR, TVX_STREAM_ERROR, code, g_strdup (text.c_str ()),
                            nullptr, __FILE__, G_STRFUNC, __LINE__);
  send_eos (demux);
}

void
fail_demux (TvxTvxmDemux *demux, const std::string &text) noexcept
{
  fail_stream (demux, TVX_STREAM_ERROR_DEMUX, text);
}

/* Queries read the duration from other threads. */
void
set_duration (DemuxState *st, uint64_t duration) noexcept
{
  std::scoped_lock guard (st->lock);
  st->duration = duration;
  // An unknown duration is kept in st->duration for the queries to see, but not written into the
  // segment.
  if (duration != kNone)
    st->segment.duration = duration;
}

/* ---- stream setup ---- */

std::string
hex_sha256 (const void *data, size_t size)
{
  tvx::CharPtr s = tvx::take_str (g_compute_checksum_for_data (G_CHECKSUM_SHA256, static_cast<const guchar *> (data),
                                                              size));
  return tvx::to_string (s.get ());
}

/* The part of the stream ids shared by all streams of the file: a hash of its
 * URI, or of its header when upstream names no URI. */
std::string
stream_id_base (TvxTvxmDemux *demux, const std::vector<uint8_t> &header_bytes)
{
  // The same URI gives the same ids on every run, so a stream chosen once can be found again. With
  // the header as the source, files with identical headers share their ids.
  tvx::RefPtr<TvxQuery> query (tvx_query_new_uri ());
  gchar *uri = nullptr;
  if (tvx_pad_peer_query (demux->sinkpad, query.get ()))
    tvx_query_parse_uri (query.get (), &uri);
  // Frees the string on both ways out; a null is fine when the query went unanswered.
  tvx::CharPtr owned (uri);
  if (uri && *uri)
    return hex_sha256 (uri, strlen (uri));
  return hex_sha256 (header_bytes.data (), header_bytes.size ());
}

gboolean demux_src_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept;
gboolean demux_src_query (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept;

/* Makes the pads, sends their stream start, caps and tags, posts the stream
 * collection, adds the pads and announces there are no more. */
bool
setup_streams (TvxTvxmDemux *demux, const std::vector<uint8_t> &header_bytes) noexcept
{
  DemuxState *st = demux->state;
  const Header &h = st->header;
  if (h.streams.empty ()) {
    fail_demux (demux, "No streams in the file");
    return false;
  }
  std::string base = stream_id_base (demux, header_bytes);
  tvx::RefPtr<TvxTagList> file_tags;
  if (!h.tags.empty ()) {
    file_tags.reset (tvx_tag_list_new_from_string (h.tags.c_str ()));
    if (!file_tags) {
      fail_demux (demux, "Corrupted header: unreadable file tags");
      return false;
    }
    tvx_tag_list_set_scope (file_tags.get (), TVX_TAG_SCOPE_GLOBAL);
  }
  TvxStreamCollection *collection = tvx_stream_collection_new (base.c_str ());
  tvx::RefPtr<TvxStreamCollection> collection_ref = tvx::sink_ref (collection);
  std::vector<tvx::RefPtr<TvxStream>> stream_objects;
  guint counters[4] = {};
  for (const StreamEntry &e : h.streams) {
    auto s = std::make_unique<DemuxStream> ();
    s->index = e.index;
    s->type = e.type;
    s->caps.reset (tvx_caps_from_string (e.caps.c_str ()));
    if (!s->caps || !tvx_caps_is_fixed (s->caps.get ())) {
      fail_stream (demux, TVX_STREAM_ERROR_FORMAT,
                   "Corrupted header: stream " + std::to_string (e.index) + " has unusable caps '" + e.caps + "'");
      return false;
    }
    if (!e.tags.empty ()) {
      s->tags.reset (tvx_tag_list_new_from_string (e.tags.c_str ()));
      if (!s->tags) {
        fail_demux (demux, "Corrupted header: stream " + std::to_string (e.index) + " has unreadable tags");
        return false;
      }
    }
    char suffix[16];
    snprintf (suffix, sizeof suffix, "/%03u", unsigned (e.index));
    s->id = base + suffix;
    /* text comes in bursts: elements that keep streams in step must not wait for it */
    s->flags = e.type == StreamType::Text ? TVX_STREAM_FLAG_SPARSE : TVX_STREAM_FLAG_NONE;
    TvxStream *obj = tvx_stream_new (s->id.c_str (), s->caps.get (), stream_type_flags (e.type), s->flags);
    tvx::RefPtr<TvxStream> obj_ref = tvx::sink_ref (obj);
    if (s->tags)
      tvx_stream_set_tags (obj, s->tags.get ());
    tvx_stream_collection_add_stream (collection, TVX_STREAM (g_object_ref (obj)));
    stream_objects.push_back (std::move (obj_ref));

    size_t t = size_t (e.type) <= 3 ? size_t (e.type) : 0;
    std::string name (src_templates[t].name_template);
    name.resize (name.size () - 2);
    name += std::to_string (counters[t]++);
    s->pad = tvx_pad_new_from_static_template (&src_templates[t], name.c_str ());
    tvx_pad_set_event_function_full (s->pad, demux_src_event, nullptr, nullptr);
    tvx_pad_set_query_function_full (s->pad, demux_src_query, nullptr, nullptr);
    tvx_pad_use_fixed_caps (s->pad);
    tvx_pad_set_element_private (s->pad, s.get ());
    st->streams.push_back (std::move (s));
  }
  guint group = tvx_util_group_id_next ();
  for (size_t i = 0; i < st->streams.size (); i++) {
    DemuxStream *s = st->streams[i].get ();
    /* sticky events are stored only on an active pad */
    tvx_pad_set_active (s->pad, TRUE);
    TvxEvent *start = tvx_event_new_stream_start (s->id.c_str ());
    tvx_event_set_group_id (start, group);
    tvx_event_set_stream (start, stream_objects[i].get ());
    if (s->flags != TVX_STREAM_FLAG_NONE)
      tvx_event_set_stream_flags (start, s->flags);
    tvx_pad_push_event (s->pad, start);
    tvx_pad_push_event (s->pad, tvx_event_new_caps (s->caps.get ()));
    tvx_pad_push_event (s->pad, tvx_event_new_stream_collection (collection));
    /* one tag event per pad: the stream's tags, then the file's */
    tvx::RefPtr<TvxTagList> tags;
    if (s->tags) {
      tags.reset (tvx_tag_list_copy (s->tags.get ()));
      if (file_tags)
        tvx_tag_list_insert (tags.get (), file_tags.get (), TVX_TAG_MERGE_KEEP);
      tvx_tag_list_set_scope (tags.get (), TVX_TAG_SCOPE_STREAM);
    } else if (file_tags) {
      tags.reset (tvx_tag_list_copy (file_tags.get ()));
    }
    if (tags)
      tvx_pad_push_event (s->pad, tvx_event_new_tag (tags.release ()));
  }
  for (auto &s : st->streams) {
    tvx_element_add_pad (TVX_ELEMENT (demux), s->pad);
    tvx_flow_combiner_add_pad (st->combiner.get (), s->pad);
  }
  tvx_element_post_message (TVX_ELEMENT (demux), tvx_message_new_stream_collection (TVX_OBJECT (demux), collection));
  if (file_tags)
    tvx_element_post_message (TVX_ELEMENT (demux),
                              tvx_message_new_tag (TVX_OBJECT (demux), tvx_tag_list_copy (file_tags.get ())));
  tvx_element_no_more_pads (TVX_ELEMENT (demux));
  {
    std::scoped_lock guard (st->lock);
    st->have_header = true;
  }
  return true;
}

/* ---- records ---- */

DemuxStream *
stream_at (DemuxState *st, uint16_t index) noexcept
{
  // The stream number is used directly as the position in the vector, so setup_streams must have
  // added the streams in the order of their indexes. A number beyond the end gives null.
  return index < st->streams.size () ? st->streams[index].get () : nullptr;
}

void
send_pending_segment (TvxTvxmDemux *demux) noexcept
{
  DemuxState *st = demux->state;
  if (!st->need_segment)
    return;
  st->need_segment = false;
  TvxSegment seg;
  {
    std::scoped_lock guard (st->lock);
    seg = st->segment;
  }
  /* a segment seek's playback begins: the bins wait for its SEGMENT_DONE */
  if (seg.flags & TVX_SEGMENT_FLAG_SEGMENT) {
    TvxMessage *msg = tvx_message_new_segment_start (TVX_OBJECT (demux), TVX_FORMAT_TIME,
                                                     gint64 (seg.rate < 0 ? seg.stop : seg.start));
    tvx_message_set_seqnum (msg, st->segment_seqnum);
    tvx_element_post_message (TVX_ELEMENT (demux), msg);
  }
  TvxEvent *ev = tvx_event_new_segment (&seg);
  tvx_event_set_seqnum (ev, st->segment_seqnum);
  push_to_all (demux, ev);
}

/* Whether every stream has passed the segment's end. */
bool
all_done (DemuxState *st) noexcept
{
  for (auto &s : st->streams)
    if (!s->done)
      return false;
  return true;
}

// Turns one parsed packet into a buffer on its stream's pad. Packets of unknown streams and of
// streams already past the segment's end are dropped with OK, so reading goes on for the others.
TvxFlowReturn
push_packet (TvxTvxmDemux *demux, const Packet &p, TvxBuffer *body) noexcept
{
  DemuxState *st = demux->state;
  DemuxStream *s = stream_at (st, p.stream);
  if (!s || s->done)
    return TVX_FLOW_OK;
  TvxSegment seg;
  {
    std::scoped_lock guard (st->lock);
    seg = st->segment;
  }
  // The decoding time stands in for a missing presentation time; with neither, the packet is
  // pushed without a check against the stop.
  uint64_t ts = p.pts != kNone ? p.pts : p.dts;
  // The stop is exclusive: with a stop of 5 s a packet at 4.9 s goes out and one at 5 s closes its
  // stream. EOS is returned only when the last stream closes, because interleaved packets of other
  // streams may still follow. Reverse playback skips this test, since its chunks already bound
  // what is read.
  if (seg.rate > 0 && seg.stop != guint64 (-1) && ts != kNone && ts >= seg.stop) {
    s->done = true;
    return all_done (st) ? TVX_FLOW_EOS : TVX_FLOW_OK;
  }
  send_pending_segment (demux);
  // The region starts behind the packet fields and shares the record's memory instead of copying
  // the payload.
  TvxBuffer *buf = tvx_buffer_copy_region (body, TVX_BUFFER_COPY_MEMORY, kPacketFieldsSize, p.payload_length);
  /* a sub-buffer of the record: its memory is the payload, nothing changed it */
  TVX_BUFFER_FLAG_UNSET (buf, TVX_BUFFER_FLAG_TAG_MEMORY);
  TVX_BUFFER_PTS (buf) = p.pts;
  TVX_BUFFER_DTS (buf) = p.dts;
  TVX_BUFFER_DURATION (buf) = p.duration;
  set_buffer_flags (buf, p.flags);
  // True for the first buffer after the start, after a seek, and for each chunk in reverse.
  if (s->discont) {
    TVX_BUFFER_FLAG_SET (buf, TVX_BUFFER_FLAG_DISCONT);
    s->discont = false;
  }
  // The position only moves up: frames stored in decoding order with times 1, 3, 2 leave it at 3.
  // In reverse pull_reverse sets it once per chunk.
  if (ts != kNone && seg.rate > 0) {
    std::scoped_lock guard (st->lock);
    if (st->segment.position == guint64 (-1) || ts > st->segment.position)
      st->segment.position = ts;
  }
  TvxFlowReturn ret = tvx_pad_push (s->pad, buf);
  // The combined result hides NOT_LINKED from one pad as long as another pad is still linked, so
  // an unused stream does not stop the file.
  return tvx_flow_combiner_update_pad_flow (st->combiner.get (), s->pad, ret);
}

/* One record read whole: body holds `r.length` bytes. */
TvxFlowReturn
handle_record (TvxTvxmDemux *demux, uint64_t offset, const RecordHeader &r, TvxBuffer *body) noexcept
{
  DemuxState *st = demux->state;
  const uint16_t count = st->header.fixed.stream_count;
  std::string error;
  if (r.type == kRecordPacket) {
    /* only the fields are read: the payload goes on in the memory it came in */
    uint8_t fields[kPacketFieldsSize];
    // The number of bytes really copied is passed on with the record's length, so parse_packet can
    // see a body too short for the fields.
    gsize got = tvx_buffer_extract (body, 0, fields, sizeof fields);
    Packet p;
    if (!parse_packet (fields, got, r.length, offset, count, p, error)) {
      fail_demux (demux, error);
      return TVX_FLOW_ERROR;
    }
    return push_packet (demux, p, body);
  }
  TvxMapInfo map;
  if (!tvx_buffer_map (body, &map, TVX_MAP_READ))
    return TVX_FLOW_ERROR;
  TvxFlowReturn ret = TVX_FLOW_OK;
  switch (r.type) {
  case kRecordTags:
  case kRecordCaps: {
    TextRecord t;
    bool ok = parse_text_record (map.data, map.size, offset, count, t, error);
    tvx_buffer_unmap (body, &map);
    if (!ok) {
      fail_demux (demux, error);
      return TVX_FLOW_ERROR;
    }
    if (r.type == kRecordCaps) {
      tvx::RefPtr<TvxCaps> caps (tvx_caps_from_string (t.text.c_str ()));
      DemuxStream *s = stream_at (st, t.stream);
      if (!caps || !s || !tvx_caps_is_fixed (caps.get ())) {
        fail_stream (demux, TVX_STREAM_ERROR_FORMAT,
                     "Corrupted caps record at offset " + std::to_string (offset) + ": '" + t.text + "'");
        return TVX_FLOW_ERROR;
      }
      // The new caps are remembered and sent in line with the data, so packets read before this
      // record keep the old caps and those after it get the new ones.
      s->caps = tvx::make_ref (caps.get ());
      tvx_pad_push_event (s->pad, tvx_event_new_caps (caps.get ()));
      return TVX_FLOW_OK;
    }
    TvxTagList *tags = tvx_tag_list_new_from_string (t.text.c_str ());
    if (!tags) {
      fail_demux (demux, "Corrupted tags record at offset " + std::to_string (offset));
      return TVX_FLOW_ERROR;
    }
    // Tags of the whole file go to the application as a message and to every pad as an event; tags
    // of one stream go to its pad alone.
    if (t.stream == kFileStream) {
      tvx_tag_list_set_scope (tags, TVX_TAG_SCOPE_GLOBAL);
      tvx_element_post_message (TVX_ELEMENT (demux), tvx_message_new_tag (TVX_OBJECT (demux), tvx_tag_list_copy (tags)));
      push_to_all (demux, tvx_event_new_tag (tags));
    } else {
      tvx_tag_list_set_scope (tags, TVX_TAG_SCOPE_STREAM);
      tvx_pad_push_event (stream_at (st, t.stream)->pad, tvx_event_new_tag (tags));
    }
    return TVX_FLOW_OK;
  }
  case kRecordIndex:
  case kRecordTrailer:
    /* the packets are over */
    ret = TVX_FLOW_EOS;
    break;
  default:
    /* records of later versions are skipped */
    break;
  }
  tvx_buffer_unmap (body, &map);
  return ret;
}

/* The end of the streaming: EOS goes out for EOS; errors are posted. */
void
handle_flow (TvxTvxmDemux *demux, TvxFlowReturn ret) noexcept
{
  // OK and FLUSHING fall through without any action, as a flush means that a seek or shutdown is
  // already taking over. NOT_LINKED is tested by name because the comparison with EOS does not
  // cover it. An error already posted by fail_stream is not posted again.
  if (ret == TVX_FLOW_EOS) {
    send_eos (demux);
  } else if (ret == TVX_FLOW_NOT_LINKED || (ret < TVX_FLOW_EOS && ret != TVX_FLOW_FLUSHING)) {
    if (!demux->state->failed) {
      TVX_ELEMENT_ERROR (demux, STREAM, FAILED, ("Internal data stream error."),
                         ("streaming stopped, reason %s (%d)", tvx_flow_get_name (ret), int (ret)));
      demux->state->failed = true;
    }
    send_eos (demux);
  }
}

/* ---- index lookups ---- */

/* The stream whose key packets mark the chunks of reverse playback and the
 * targets of key-unit seeks: the first video stream, else the first. */
uint16_t
lead_stream (DemuxState *st) noexcept
{
  for (const StreamEntry &e : st->header.streams)
    if (e.type == StreamType::Video)
      return e.index;
  return 0;
}

/* The index is complete: note where the lead stream's key packets are.
 * Called before the index is announced to seeks (have_index). */
void
index_ready (DemuxState *st) noexcept
{
  // Keeps positions in the index, not copies of its entries, so the index must not change
  // afterwards. With entries of streams 0, 1, 0, 1 and lead stream 0 the result is 0, 2. Entries
  // without a time are left out because snapping and reverse playback compare times.
  st->keys.clear ();
  uint16_t lead = lead_stream (st);
  for (size_t i = 0; i < st->index.size (); i++)
    if (st->index[i].stream == lead && st->index[i].pts != kNone)
      st->keys.push_back (i);
}

/* Index positions of the lead stream's key packets. */
const std::vector<size_t> &
lead_keys (DemuxState *st) noexcept
{
  return st->keys;
}

/* The key time of the lead stream to snap `target` to: the last at or before
 * it, or with SNAP_AFTER the first at or after it. kNone without keys. */
uint64_t
snap_key (DemuxState *st, uint64_t target, bool after) noexcept
{
  // Looks at all keys instead of stopping early, so the result does not depend on their times
  // being in order. With keys at 0, 4 and 8 s a target of 5 s gives 4 s, or 8 s with `after`.
  uint64_t best = kNone;
  for (size_t i : lead_keys (st)) {
    uint64_t t = st->index[i].pts;
    if (after) {
      if (t >= target && (best == kNone || t < best))
        best = t;
    } else if (t <= target && (best == kNone || t > best)) {
      best = t;
    }
  }
  // A target before the first key has nothing at or before it, so the earliest key is taken: keys
  // at 2 and 4 s with a target of 1 s give 2 s. The inner call has `after` set and cannot recurse
  // further. A target past the last key with `after` stays kNone.
  if (best == kNone && !after)
    best = snap_key (st, target, true);
  return best;
}

/* Where to read from so that every stream starts at a key packet at or
 * before `target`. */
uint64_t
offset_for (DemuxState *st, uint64_t target) noexcept
{
  // Takes the smallest offset over all streams. If the video key before the target lies at 9000
  // and the audio key at 8800, reading starts at 8800; starting at 9000 would leave the audio
  // without its key packet.
  uint64_t offset = kNone;
  for (auto &s : st->streams) {
    uint64_t best = kNone;
    for (const IndexEntry &e : st->index)
      if (e.stream == s->index && e.pts != kNone && e.pts <= target)
        best = e.offset; /* entries are in file order */
    // One stream without a key at or before the target is enough to read from the first record on.
    if (best == kNone)
      return st->header.fixed.header_length;
    offset = std::min (offset, best);
  }
  return offset == kNone ? st->header.fixed.header_length : offset;
}

/* ---- pull mode ---- */

/* Pull mode reads ahead this much, so that small records cost no pull each. */
constexpr uint64_t kReadAhead = 64 * 1024;

/* `size` bytes at `offset`, from the read-ahead block when it holds them. A
 * short answer is a file cut short; with `end_ok`, no byte at all is the end
 * of a file whose size upstream did not tell. */
TvxFlowReturn
pull (TvxTvxmDemux *demux, uint64_t offset, uint64_t size, tvx::RefPtr<TvxBuffer> &out, const char *what,
      bool end_ok = false) noexcept
{
  DemuxState *st = demux->state;
  // tvx_pad_pull_range takes its size as a guint, so a larger value would be cut down silently.
  if (size > G_MAXUINT32) {
    fail_demux (demux, std::string ("Corrupted ") + what + " at offset " + std::to_string (offset));
    return TVX_FLOW_ERROR;
  }
  // Records may have an empty body; they get an empty buffer without bothering upstream.
  if (size == 0) {
    out.reset (tvx_buffer_new ());
    return TVX_FLOW_OK;
  }
  // Answers with a sub-buffer that shares the block's memory. Only valid once the cache is known
  // to cover the whole request.
  auto from_cache = [&] () {
    TvxBuffer *b = tvx_buffer_copy_region (st->cache.get (), TVX_BUFFER_COPY_MEMORY, gsize (offset - st->cache_offset),
                                           gsize (size));
    TVX_BUFFER_FLAG_UNSET (b, TVX_BUFFER_FLAG_TAG_MEMORY);
    out.reset (b);
  };
  // Compares differences, not sums, so that a huge offset or size from the file cannot overflow.
  // With a block of 65536 bytes at offset 1000, a request for 100 bytes at 66500 starts inside it
  // but finds only 36 left, so it is read anew.
  if (st->cache && offset >= st->cache_offset && offset - st->cache_offset <= tvx_buffer_get_size (st->cache.get ()) &&
      size <= tvx_buffer_get_size (st->cache.get ()) - (offset - st->cache_offset)) {
    from_cache ();
    return TVX_FLOW_OK;
  }
  // Small requests grow to the read-ahead size but not past the file's end: 16 bytes wanted with
  // 200 left reads 200. The outer max keeps `want` from falling below `size`, so a request
  // reaching beyond the end shows up as a short answer below.
  uint64_t want = size;
  if (size < kReadAhead) {
    want = kReadAhead;
    if (st->file_size != kNone && st->file_size > offset)
      want = std::max (size, std::min (want, st->file_size - offset));
  }
  TvxBuffer *buf = nullptr;
  TvxFlowReturn ret = tvx_pad_pull_range (demux->sinkpad, offset, guint (want), &buf);
  if (end_ok && (ret == TVX_FLOW_EOS || (ret == TVX_FLOW_OK && tvx_buffer_get_size (buf) == 0))) {
    if (buf)
      tvx_buffer_unref (buf);
    return TVX_FLOW_EOS;
  }
  // Only fewer bytes than `size` count as truncated. An answer shorter than the read-ahead but
  // long enough for the request is fine, which matters when the file size is unknown.
  if (ret == TVX_FLOW_EOS || (ret == TVX_FLOW_OK && tvx_buffer_get_size (buf) < size)) {
    gsize got = buf ? tvx_buffer_get_size (buf) : 0;
    if (buf)
      tvx_buffer_unref (buf);
    fail_demux (demux, std::string ("Truncated ") + what + " at offset " + std::to_string (offset) + ": " +
                           std::to_string (got) + " of " + std::to_string (size) + " bytes");
    return TVX_FLOW_ERROR;
  }
  if (ret != TVX_FLOW_OK)
    return ret;
  // Nothing was read beyond the request, so the buffer goes straight to the caller and the cached
  // block stays for later reads.
  if (want == size) {
    out.reset (buf);
    return TVX_FLOW_OK;
  }
  st->cache.reset (buf);
  st->cache_offset = offset;
  from_cache ();
  return TVX_FLOW_OK;
}

bool
map_parse_fixed (TvxBuffer *buf, uint64_t file_size, FixedHeader &fixed, std::string &error) noexcept
{
  TvxMapInfo map;
  if (!tvx_buffer_map (buf, &map, TVX_MAP_READ))
    return false;
  bool ok = parse_fixed_header (map.data, map.size, file_size, fixed, error);
  tvx_buffer_unmap (buf, &map);
  return ok;
}

std::vector<uint8_t>
bytes_of (TvxBuffer *buf)
{
  std::vector<uint8_t> v (tvx_buffer_get_size (buf));
  tvx_buffer_extract (buf, 0, v.data (), v.size ());
  return v;
}

/* Reads the trailer and the index at the end of the file; false (and no
 * index) when they are missing or damaged: the file is then scanned. */
bool
pull_index (TvxTvxmDemux *demux) noexcept
{
  // The trailer occupies the last bytes of the file and names the offset of the index record,
  // which must fill the space up to the trailer. The trailer is therefore read first.
  DemuxState *st = demux->state;
  const uint32_t hl = st->header.fixed.header_length;
  if (st->file_size == kNone || st->file_size < hl + kTrailerSize)
    return false;
  uint64_t at = st->file_size - kTrailerSize;
  TvxBuffer *buf = nullptr;
  // Reads directly and not through pull(), which would post an error for a short answer. A missing
  // trailer is no error here, it only leads to the scan.
  if (tvx_pad_pull_range (demux->sinkpad, at, kTrailerSize, &buf) != TVX_FLOW_OK)
    return false;
  tvx::RefPtr<TvxBuffer> owned (buf);
  std::vector<uint8_t> t = bytes_of (buf);
  Trailer trailer;
  std::string error;
  if (t.size () < kTrailerSize || !parse_trailer (t.data (), at, hl, trailer, error))
    return false;
  buf = nullptr;
  // With the trailer at 9980 and an index offset of 9500 the record has 480 bytes in all. The
  // check below wants its length field to account for exactly these, less the record header.
  uint64_t len = at - trailer.index_offset;
  if (tvx_pad_pull_range (demux->sinkpad, trailer.index_offset, guint (len), &buf) != TVX_FLOW_OK)
    return false;
  owned.reset (buf);
  std::vector<uint8_t> idx = bytes_of (buf);
  RecordHeader r;
  if (idx.size () != len || !parse_record_header (idx.data (), trailer.index_offset, st->file_size, r, error) ||
      r.type != kRecordIndex || r.length != len - kRecordHeaderSize ||
      !parse_index (idx.data () + kRecordHeaderSize, r.length, trailer.index_offset, hl, st->header.fixed.stream_count,
                    st->index, error)) {
    // parse_index may have stored entries before it gave up; pull_scan appends to this vector and
    // has to find it empty.
    st->index.clear ();
    return false;
  }
  st->packets_end = trailer.index_offset;
  // A duration given in the header takes precedence over the trailer's.
  if (st->duration == kNone)
    set_duration (st, trailer.duration);
  return true;
}

/* Builds the index by walking the record headers; stops at the first damage,
 * which playback reports when it gets there. */
void
pull_scan (TvxTvxmDemux *demux) noexcept
{
  // Leaves the index in file order, as offset_for needs it. Payloads are not read, the position
  // jumps over them. Reads go to the pad directly so that damage ends the walk without a message.
  DemuxState *st = demux->state;
  uint64_t pos = st->header.fixed.header_length;
  uint64_t max_end = kNone;
  std::string error;
  while (pos < st->file_size) {
    if (st->file_size - pos < kRecordHeaderSize)
      break;
    // Enough for a record header and the fields of a packet, or less when the file ends sooner.
    uint64_t want = std::min<uint64_t> (kRecordHeaderSize + kPacketFieldsSize, st->file_size - pos);
    TvxBuffer *buf = nullptr;
    if (tvx_pad_pull_range (demux->sinkpad, pos, guint (want), &buf) != TVX_FLOW_OK)
      break;
    std::vector<uint8_t> b = bytes_of (buf);
    tvx_buffer_unref (buf);
    RecordHeader r;
    if (b.size () < kRecordHeaderSize || !parse_record_header (b.data (), pos, st->file_size, r, error))
      break;
    if (r.type == kRecordIndex || r.type == kRecordTrailer)
      break;
    if (r.type == kRecordPacket) {
      Packet p;
      if (b.size () < kRecordHeaderSize + kPacketFieldsSize ||
          !parse_packet (b.data () + kRecordHeaderSize, b.size () - kRecordHeaderSize, r.length, pos,
                         st->header.fixed.stream_count, p, error))
        break;
      // Only packets without the delta flag enter the index, as reading can start only there.
      // Their time falls back to the decoding time, as in push_packet.
      uint64_t t = p.pts != kNone ? p.pts : p.dts;
      if (!(p.flags & kPacketDelta))
        st->index.push_back (IndexEntry{ p.stream, t, pos });
      // The latest end counts, not the last packet's: packets covering 0 to 40, 80 to 120 and 40
      // to 80 ms give 120 ms.
      if (t != kNone) {
        uint64_t end = t + (p.duration != kNone ? p.duration : 0);
        if (max_end == kNone || end > max_end)
          max_end = end;
      }
    }
    pos += kRecordHeaderSize + r.length;
  }
  // Also set after damage, to the record where the walk stopped, so seeking still works in the
  // part before it and reverse playback does not run into it.
  st->packets_end = pos;
  if (st->duration == kNone)
    set_duration (st, max_end);
}

// Runs once per start, on the task's first pass. The order matters: the file size bounds the
// parsing, the header gives the layout, the index must be ready before the pads appear, and
// packets are read only after that.
bool
pull_init (TvxTvxmDemux *demux) noexcept
{
  DemuxState *st = demux->state;
  gint64 size = -1;
  // Upstream may not know its size. file_size then stays kNone, the file is neither searched for
  // an index nor scanned, and seeks are refused; plain forward playback still works.
  if (tvx_pad_peer_query_duration (demux->sinkpad, TVX_FORMAT_BYTES, &size) && size >= 0)
    st->file_size = guint64 (size);
  tvx::RefPtr<TvxBuffer> buf;
  if (st->file_size != kNone && st->file_size < kFixedHeaderSize) {
    fail_demux (demux, "Truncated header: " + std::to_string (st->file_size) + " bytes, a header needs " +
                           std::to_string (kFixedHeaderSize));
    return false;
  }
  // The fixed part comes first because it tells how long the whole header is. The second read
  // starts at 0 again and is served from the read-ahead block when the header fits in it.
  if (pull (demux, 0, kFixedHeaderSize, buf, "header") != TVX_FLOW_OK)
    return false;
  std::string error;
  FixedHeader fixed;
  if (!map_parse_fixed (buf.get (), st->file_size, fixed, error)) {
    fail_stream (demux, TVX_STREAM_ERROR_WRONG_TYPE, error);
    return false;
  }
  if (pull (demux, 0, fixed.header_length, buf, "header") != TVX_FLOW_OK)
    return false;
  std::vector<uint8_t> bytes = bytes_of (buf.get ());
  if (!parse_header (bytes.data (), bytes.size (), st->file_size, st->header, error)) {
    fail_demux (demux, error);
    return false;
  }
  // Must come before the index is read: pull_index and pull_scan fill in a duration only when the
  // header left it unknown.
  set_duration (st, st->header.fixed.duration);
  if (!pull_index (demux) && st->file_size != kNone)
    pull_scan (demux);
  index_ready (st);
  {
    std::scoped_lock guard (st->lock);
    // True after a scan as well, even one that was cut short by damage. It stays false only when
    // the file size is unknown.
    st->have_index = st->packets_end != kNone;
  }
  st->offset = st->header.fixed.header_length;
  if (!setup_streams (demux, bytes))
    return false;
  tvx_element_post_message (TVX_ELEMENT (demux), tvx_message_new_duration_changed (TVX_OBJECT (demux)));
  return true;
}

/* Reads the record at `offset` whole. */
TvxFlowReturn
pull_record (TvxTvxmDemux *demux, uint64_t offset, RecordHeader &r, tvx::RefPtr<TvxBuffer> &body) noexcept
{
  DemuxState *st = demux->state;
  // The subtraction relies on an offset that is not past the file's end; pull_forward checks this
  // before it calls.
  if (st->file_size != kNone && st->file_size - offset < kRecordHeaderSize) {
    fail_demux (demux, "Truncated record at offset " + std::to_string (offset) + ": " +
                           std::to_string (st->file_size - offset) + " bytes left");
    return TVX_FLOW_ERROR;
  }
  tvx::RefPtr<TvxBuffer> head;
  // Without a known size, finding no byte at a record boundary is the normal end of the file. The
  // body read below does not allow this: once a header was read, missing bytes are an error.
  TvxFlowReturn ret = pull (demux, offset, kRecordHeaderSize, head, "record", st->file_size == kNone);
  if (ret != TVX_FLOW_OK)
    return ret;
  std::vector<uint8_t> h = bytes_of (head.get ());
  std::string error;
  if (!parse_record_header (h.data (), offset, st->file_size, r, error)) {
    fail_demux (demux, error);
    return TVX_FLOW_ERROR;
  }
  return pull (demux, offset + kRecordHeaderSize, r.length, body, r.type == kRecordPacket ? "packet" : "record");
}

/* Forward: one record per iteration. */
TvxFlowReturn
pull_forward (TvxTvxmDemux *demux) noexcept
{
  DemuxState *st = demux->state;
  if (st->file_size != kNone && st->offset >= st->file_size)
    return TVX_FLOW_EOS;
  RecordHeader r;
  tvx::RefPtr<TvxBuffer> body;
  TvxFlowReturn ret = pull_record (demux, st->offset, r, body);
  if (ret != TVX_FLOW_OK)
    return ret;
  // The position moves on before the record is handled, and `at` keeps the record's start for
  // error messages.
  uint64_t at = st->offset;
  st->offset += kRecordHeaderSize + r.length;
  return handle_record (demux, at, r, body.get ());
}

/* Reverse: one chunk per iteration, from a key packet of the lead stream to
 * the next one, sent in file order; each stream's first buffer of a chunk is
 * marked DISCONT. The chunks go from the segment's end back to its start. */
TvxFlowReturn
pull_reverse (TvxTvxmDemux *demux) noexcept
{
  DemuxState *st = demux->state;
  const std::vector<size_t> &keys = lead_keys (st);
  // No key packet in the index means there is nothing to begin a chunk with, so reverse playback
  // ends at once.
  if (st->rev_key < 0 || keys.empty ())
    return TVX_FLOW_EOS;
  size_t k = size_t (st->rev_key);
  // The first chunk begins at the first record and not at its key packet, so that packets of other
  // streams stored ahead of that key are played too.
  uint64_t from = k == 0 ? st->header.fixed.header_length : st->index[keys[k]].offset;
  uint64_t to = st->rev_end;
  for (auto &s : st->streams)
    s->discont = true;
  TvxFlowReturn ret = TVX_FLOW_OK;
  // With lead keys at 100, 500 and 900 and packets ending at 1300, the chunks are 900 to 1300, 500
  // to 900, then the first record to 500. Inside a chunk the records are read forward, as a
  // decoder needs the key packet first.
  for (uint64_t pos = from; pos < to && ret == TVX_FLOW_OK;) {
    RecordHeader r;
    tvx::RefPtr<TvxBuffer> body;
    ret = pull_record (demux, pos, r, body);
    if (ret != TVX_FLOW_OK)
      return ret;
    ret = handle_record (demux, pos, r, body.get ());
    pos += kRecordHeaderSize + r.length;
  }
  if (ret != TVX_FLOW_OK)
    return ret;
  uint64_t start;
  {
    std::scoped_lock guard (st->lock);
    start = st->segment.start;
    st->segment.position = st->index[keys[k]].pts;
  }
  // Tested after the chunk was sent, since the chunk whose key lies at or before the start holds
  // the start itself. With keys at 0, 2, 4 and 6 s and a start of 3 s, the chunk from 2 s is the
  // last.
  if (k == 0 || st->index[keys[k]].pts <= start)
    return TVX_FLOW_EOS;
  st->rev_end = from;
  st->rev_key = long (k) - 1;
  return TVX_FLOW_OK;
}

bool apply_pull_seek (TvxTvxmDemux *demux, TvxEvent *event) noexcept;
void resume_for_pending_seek (TvxTvxmDemux *demux) noexcept;

void
pull_loop (gpointer data) noexcept
{
  TvxTvxmDemux *demux = demux_of (data);
  DemuxState *st = demux->state;
  TvxFlowReturn ret;
  tvx::RefPtr<TvxEvent> seek;
  {
    std::scoped_lock guard (st->lock);
    seek = std::move (st->pending_seek);
  }
  if (seek)
    apply_pull_seek (demux, seek.get ());
  if (st->failed) {
    tvx_pad_pause_task (demux->sinkpad);
    return;
  }
  if (!st->have_header) {
    if (!pull_init (demux)) {
      tvx_pad_pause_task (demux->sinkpad);
      return;
    }
  }
  double rate;
  {
    std::scoped_lock guard (st->lock);
    rate = st->segment.rate;
  }
  ret = rate < 0 ? pull_reverse (demux) : pull_forward (demux);
  if (ret == TVX_FLOW_OK)
    return;
  tvx_pad_pause_task (demux->sinkpad);
  /* a seek left pending while this iteration ran reads on from its target */
  resume_for_pending_seek (demux);
  handle_flow (demux, ret);
}

/* ---- push mode ---- */

/* Asks upstream for the bytes from `offset` on; the flushes it causes are
 * ours and go no further. From the streaming thread. */
bool
internal_seek (TvxTvxmDemux *demux, uint64_t offset) noexcept
{
  DemuxState *st = demux->state;
  TvxEvent *seek = tvx_event_new_seek (1.0, TVX_FORMAT_BYTES, TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE),
                                       TVX_SEEK_TYPE_SET, gint64 (offset), TVX_SEEK_TYPE_NONE, -1);
  // Stored before the push: upstream may send its flushes while the call is still running, and
  // demux_sink_event must recognise them by then.
  st->internal_seqnum = tvx_event_get_seqnum (seek);
  TVX_CAT_DEBUG_OBJECT (tvxmdemux_debug, demux, "reading on at offset %" G_GUINT64_FORMAT, offset);
  if (!tvx_pad_push_event (demux->sinkpad, seek)) {
    TVX_CAT_DEBUG_OBJECT (tvxmdemux_debug, demux, "upstream did not seek");
    return false;
  }
  // The bytes collected so far belong to the old place. Offset and adapter change together, since
  // the offset always names the file position of the adapter's first byte.
  tvx_adapter_clear (st->adapter.get ());
  st->offset = offset;
  return true;
}

/* Copies `size` bytes from the adapter's head. */
std::vector<uint8_t>
peek (TvxAdapter *adapter, size_t size)
{
  std::vector<uint8_t> v (size);
  tvx_adapter_copy (adapter, v.data (), 0, size);
  return v;
}

/* Consumes what the adapter holds, as far as it goes. */
TvxFlowReturn
push_process (TvxTvxmDemux *demux) noexcept
{
  // Each phase looks at the adapter's head without consuming it until all it needs has arrived.
  // Too few bytes means OK and another try with the next buffer, so a phase may parse the same
  // head several times.
  DemuxState *st = demux->state;
  TvxAdapter *adapter = st->adapter.get ();
  std::string error;
  for (;;) {
    size_t avail = tvx_adapter_available (adapter);
    switch (st->phase) {
    case Phase::Header: {
      if (avail < kFixedHeaderSize)
        return TVX_FLOW_OK;
      FixedHeader fixed;
      std::vector<uint8_t> b = peek (adapter, kFixedHeaderSize);
      if (!parse_fixed_header (b.data (), b.size (), st->file_size, fixed, error)) {
        fail_stream (demux, TVX_STREAM_ERROR_WRONG_TYPE, error);
        return TVX_FLOW_ERROR;
      }
      if (avail < fixed.header_length)
        return TVX_FLOW_OK;
      std::vector<uint8_t> bytes = peek (adapter, fixed.header_length);
      if (!parse_header (bytes.data (), bytes.size (), st->file_size, st->header, error)) {
        fail_demux (demux, error);
        return TVX_FLOW_ERROR;
      }
      tvx_adapter_flush (adapter, fixed.header_length);
      st->offset += fixed.header_length;
      set_duration (st, st->header.fixed.duration);
      if (!setup_streams (demux, bytes))
        return TVX_FLOW_ERROR;
      // Reading on with the packets is the default. The detour to the trailer is taken only when
      // the size is known, the file has room for a trailer and upstream accepts the seek;
      // otherwise the stream plays without seeking.
      st->phase = Phase::Packets;
      const uint64_t hl = st->header.fixed.header_length;
      if (st->upstream_seekable && st->file_size != kNone && st->file_size >= hl + kTrailerSize &&
          internal_seek (demux, st->file_size - kTrailerSize)) {
        st->phase = Phase::Trailer;
        return TVX_FLOW_OK;
      }
      break;
    }
    case Phase::Trailer: {
      if (avail < kTrailerSize)
        return TVX_FLOW_OK;
      std::vector<uint8_t> b = peek (adapter, kTrailerSize);
      Trailer trailer;
      const uint64_t hl = st->header.fixed.header_length;
      // st->offset is the trailer's own file offset here, set by the internal seek that led to
      // this phase. The index seek is tried only with a valid trailer.
      if (parse_trailer (b.data (), st->offset, uint32_t (hl), trailer, error) &&
          internal_seek (demux, trailer.index_offset)) {
        if (st->duration == kNone)
          set_duration (st, trailer.duration);
        st->packets_end = trailer.index_offset;
        st->phase = Phase::Index;
        return TVX_FLOW_OK;
      }
      // No usable trailer, or no way to the index: go back to the first record and play without an
      // index. The bytes after the header were dropped by the first seek, so failing to return
      // there is fatal.
      st->phase = Phase::Packets;
      if (!internal_seek (demux, hl)) {
        fail_demux (demux, "Could not read the file from its start again");
        return TVX_FLOW_ERROR;
      }
      return TVX_FLOW_OK;
    }
    case Phase::Index: {
      // The index record fills the space between its offset and the trailer, the same layout that
      // pull_index checks. For a trailer at 9980 and an index at 9500 this waits for 480 bytes.
      uint64_t len = st->file_size - kTrailerSize - st->packets_end;
      if (avail < len)
        return TVX_FLOW_OK;
      std::vector<uint8_t> b = peek (adapter, size_t (len));
      RecordHeader r;
      const uint32_t hl = st->header.fixed.header_length;
      bool ok = len >= kRecordHeaderSize && parse_record_header (b.data (), st->offset, st->file_size, r, error) &&
                r.type == kRecordIndex && r.length == len - kRecordHeaderSize &&
                parse_index (b.data () + kRecordHeaderSize, r.length, st->offset, hl, st->header.fixed.stream_count,
                             st->index, error);
      // A damaged index costs only seeking: the entries are dropped, have_index stays false and
      // the packets are played all the same.
      if (!ok)
        st->index.clear ();
      index_ready (st);
      {
        std::scoped_lock guard (st->lock);
        st->have_index = ok;
      }
      st->phase = Phase::Packets;
      if (!internal_seek (demux, hl)) {
        fail_demux (demux, "Could not read the file from its start again");
        return TVX_FLOW_ERROR;
      }
      tvx_element_post_message (TVX_ELEMENT (demux), tvx_message_new_duration_changed (TVX_OBJECT (demux)));
      return TVX_FLOW_OK;
    }
    case Phase::Packets: {
      if (avail < kRecordHeaderSize)
        return TVX_FLOW_OK;
      std::vector<uint8_t> b = peek (adapter, kRecordHeaderSize);
      RecordHeader r;
      if (!parse_record_header (b.data (), st->offset, st->file_size, r, error)) {
        fail_demux (demux, error);
        return TVX_FLOW_ERROR;
      }
      // The header stays in the adapter until the whole record is there, so returning here loses
      // nothing. The sum is taken in 64 bits, as a length near the 32-bit limit would wrap
      // otherwise.
      if (avail < kRecordHeaderSize + uint64_t (r.length))
        return TVX_FLOW_OK;
      tvx_adapter_flush (adapter, kRecordHeaderSize);
      /* the record as the pieces it arrived in, not copied together */
      tvx::RefPtr<TvxBuffer> body (r.length ? tvx_adapter_take_buffer_fast (adapter, r.length) : tvx_buffer_new ());
      uint64_t at = st->offset;
      st->offset += kRecordHeaderSize + r.length;
      TvxFlowReturn ret = handle_record (demux, at, r, body.get ());
      // EOS can mean two things here. Reaching the index or trailer record only ends the packets,
      // so upstream may finish normally; EOS from a packet means that all streams passed the
      // segment's stop, and it goes back to upstream to stop it.
      if (ret == TVX_FLOW_EOS && (r.type == kRecordIndex || r.type == kRecordTrailer)) {
        /* the rest is the index: upstream's EOS ends the streams */
        st->phase = Phase::Done;
        tvx_adapter_clear (adapter);
        return TVX_FLOW_OK;
      }
      if (ret != TVX_FLOW_OK)
        return ret;
      break;
    }
    case Phase::Done:
      tvx_adapter_clear (adapter);
      return TVX_FLOW_OK;
    }
  }
}

// Takes over the buffer: it is released when the demuxer has failed or ended, and handed to the
// adapter otherwise.
TvxFlowReturn
demux_chain (TvxPad *, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  TvxTvxmDemux *demux = demux_of (parent);
  DemuxState *st = demux->state;
  if (st->failed) {
    tvx_buffer_unref (buffer);
    return TVX_FLOW_ERROR;
  }
  if (st->eos_sent) {
    tvx_buffer_unref (buffer);
    return TVX_FLOW_EOS;
  }
  // True only before the first byte is kept, so upstream is asked for its size and seekability
  // once per file and not for each buffer. push_process relies on both answers when the header is
  // complete.
  if (st->phase == Phase::Header && tvx_adapter_available (st->adapter.get ()) == 0 && st->offset == 0) {
    gint64 size = -1;
    if (tvx_pad_peer_query_duration (demux->sinkpad, TVX_FORMAT_BYTES, &size) && size >= 0)
      st->file_size = guint64 (size);
    tvx::RefPtr<TvxQuery> q (tvx_query_new_seeking (TVX_FORMAT_BYTES));
    gboolean seekable = FALSE;
    if (tvx_pad_peer_query (demux->sinkpad, q.get ()))
      tvx_query_parse_seeking (q.get (), nullptr, &seekable, nullptr, nullptr);
    std::scoped_lock guard (st->lock);
    st->upstream_seekable = seekable;
  }
  tvx_adapter_push (st->adapter.get (), buffer);
  TvxFlowReturn ret = push_process (demux);
  if (ret == TVX_FLOW_EOS)
    send_eos (demux);
  else if (ret != TVX_FLOW_OK && ret != TVX_FLOW_FLUSHING)
    handle_flow (demux, ret);
  return ret;
}

/* Upstream's end: what is left in the adapter is a record cut short. */
void
push_eos (TvxTvxmDemux *demux) noexcept
{
  DemuxState *st = demux->state;
  size_t left = tvx_adapter_available (st->adapter.get ());
  // In this phase no pads exist yet, so even an upstream that sent nothing at all ends in an error
  // and not in a silent EOS.
  if (st->phase == Phase::Header) {
    fail_demux (demux, "Truncated header: " + std::to_string (left) + " bytes");
    return;
  }
  // Whole records have been consumed already, so leftover bytes are the start of one that never
  // got complete. With none left, the file ends on a record boundary and that is a normal end,
  // trailer or not.
  if (st->phase == Phase::Packets && left > 0) {
    fail_demux (demux, "Truncated record at offset " + std::to_string (st->offset) + ": " + std::to_string (left) +
                           " bytes left");
    return;
  }
  send_eos (demux);
}

/* ---- seeking ---- */

void
reset_streams (DemuxState *st) noexcept
{
  // Makes the streams ready for data from a new position. The combiner is reset too, as results
  // such as EOS or FLUSHING from before would otherwise weigh on the new data.
  for (auto &s : st->streams) {
    s->discont = true;
    s->done = false;
  }
  st->eos_sent = false;
  if (st->combiner)
    tvx_flow_combiner_reset (st->combiner.get ());
}

/* Computes the segment of a time seek and where reading starts. */
bool
prepare_seek (DemuxState *st, TvxEvent *event, TvxSegment &seg, uint64_t &offset) noexcept
{
  gdouble rate;
  TvxFormat format;
  TvxSeekFlags flags;
  TvxSeekType start_type, stop_type;
  gint64 start, stop;
  // Works on copies and changes nothing in the state, so a refused seek leaves playback as it was.
  tvx_event_parse_seek (event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (format != TVX_FORMAT_TIME || rate == 0)
    return false;
  {
    // The current segment is the base, so that an end the seek leaves unchanged keeps its present
    // value.
    std::scoped_lock guard (st->lock);
    if (!st->have_header || !st->have_index)
      return false;
    seg = st->segment;
  }
  if (!tvx_segment_do_seek (&seg, rate, format, flags, start_type, guint64 (start), stop_type, guint64 (stop),
                            nullptr))
    return false;
  bool key_unit = (flags & TVX_SEEK_FLAG_KEY_UNIT) != 0;
  // With both snap flags given, the key before the target is used.
  bool after = (flags & TVX_SEEK_FLAG_SNAP_AFTER) && !(flags & TVX_SEEK_FLAG_SNAP_BEFORE);
  if (rate > 0) {
    if (key_unit) {
      uint64_t key = snap_key (st, seg.start, after);
      if (key != kNone) {
        // Start and stream time move together, otherwise the position shown would be off by the
        // distance to the key. With keys at 0, 4 and 8 s a key-unit seek to 5 s makes both 4 s.
        seg.start = key;
        seg.time = key;
      }
    }
    seg.position = seg.start;
    offset = offset_for (st, seg.start);
  } else {
    // Reverse playback begins at the end, so an open stop needs a known duration to stand in for
    // it.
    uint64_t stop_at = seg.stop != guint64 (-1) ? seg.stop : st->duration;
    if (stop_at == kNone)
      return false;
    if (key_unit) {
      uint64_t key = snap_key (st, stop_at, after);
      // A key at or before the start would leave an empty segment; the requested stop is kept
      // then.
      if (key != kNone && key > seg.start)
        seg.stop = stop_at = key;
    }
    seg.position = stop_at;
    // Not used for reading in this direction: start_reverse picks the chunk by key packet.
    offset = 0;
  }
  if (flags & TVX_SEEK_FLAG_ACCURATE)
    seg.time = seg.start;
  return true;
}

/* Sets up reverse playback: the chunk holding the segment's end comes first. */
void
start_reverse (DemuxState *st) noexcept
{
  // With keys at 0, 2, 4 and 6 s and a stop of 5 s, the chunk from 4 s is first and ends where the
  // key at 6 s begins. For a stop of 7 s it is the chunk from 6 s, ending at packets_end. Needs
  // the new segment in place and the stream lock held.
  const std::vector<size_t> &keys = lead_keys (st);
  uint64_t stop = st->segment.stop != guint64 (-1) ? st->segment.stop : kNone;
  st->rev_key = -1;
  for (size_t i = 0; i < keys.size (); i++)
    if (stop == kNone || st->index[keys[i]].pts <= stop)
      st->rev_key = long (i);
  // A stop before the first key still lies in the first chunk, which begins at the first record.
  if (st->rev_key < 0 && !keys.empty ())
    st->rev_key = 0;
  size_t next = size_t (st->rev_key + 1);
  st->rev_end = next < keys.size () ? st->index[keys[next]].offset : st->packets_end;
}

/* Pull mode, with the sink pad's stream lock held: reading goes on from
 * the seek's target, in the segment it makes. */
bool
apply_pull_seek (TvxTvxmDemux *demux, TvxEvent *event) noexcept
{
  DemuxState *st = demux->state;
  TvxSegment seg;
  uint64_t offset;
  if (!prepare_seek (st, event, seg, offset))
    return false;
  {
    std::scoped_lock guard (st->lock);
    st->segment = seg;
  }
  st->offset = offset;
  st->need_segment = true;
  st->segment_seqnum = tvx_event_get_seqnum (event);
  reset_streams (st);
  if (seg.rate < 0)
    start_reverse (st);
  return true;
}

/* A pending seek needs one more iteration of the task. Deactivation clears
 * task_active under the state lock before it stops the task, so no task is
 * started after that. */
void
resume_for_pending_seek (TvxTvxmDemux *demux) noexcept
{
  DemuxState *st = demux->state;
  std::scoped_lock guard (st->lock);
  if (st->pending_seek && st->task_active)
    tvx_pad_start_task (demux->sinkpad, pull_loop, demux, nullptr);
}

bool
pull_seek (TvxTvxmDemux *demux, TvxEvent *event) noexcept
{
  DemuxState *st = demux->state;
  TvxSeekFlags flags;
  tvx_event_parse_seek (event, nullptr, nullptr, &flags, nullptr, nullptr, nullptr, nullptr);
  guint32 seqnum = tvx_event_get_seqnum (event);
  bool flush = (flags & TVX_SEEK_FLAG_FLUSH) != 0;
  TvxSegment seg;
  uint64_t offset;
  /* refused now if it cannot be done; the task applies it */
  if (!prepare_seek (st, event, seg, offset))
    return false;
  if (!flush) {
    {
      std::scoped_lock guard (st->lock);
      st->pending_seek = tvx::make_ref (event);
    }
    if (!TVX_PAD_STREAM_TRYLOCK (demux->sinkpad)) {
      resume_for_pending_seek (demux);
      return true;
    }
  } else {
    {
      /* overtaken by this seek */
      std::scoped_lock guard (st->lock);
      st->pending_seek.reset ();
    }
    TvxEvent *fs = tvx_event_new_flush_start ();
    tvx_event_set_seqnum (fs, seqnum);
    push_to_all (demux, fs);
    tvx_pad_pause_task (demux->sinkpad);
    TVX_PAD_STREAM_LOCK (demux->sinkpad);
    fs = tvx_event_new_flush_stop (TRUE);
    tvx_event_set_seqnum (fs, seqnum);
    push_to_all (demux, fs);
  }
  tvx::RefPtr<TvxEvent> seek;
  if (flush) {
    seek = tvx::make_ref (event);
  } else {
    std::scoped_lock guard (st->lock);
    seek = std::move (st->pending_seek);
  }
  /* a pending seek already taken by the task counts as done */
  bool ok = !seek || apply_pull_seek (demux, seek.get ());
  if (!st->failed)
    tvx_pad_start_task (demux->sinkpad, pull_loop, demux, nullptr);
  TVX_PAD_STREAM_UNLOCK (demux->sinkpad);
  return ok;
}

/* Push mode: a byte seek upstream to the key packet; the new segment is
 * applied when upstream's data from there arrives. */
bool
push_seek (TvxTvxmDemux *demux, TvxEvent *event) noexcept
{
  DemuxState *st = demux->state;
  gdouble rate;
  TvxSeekFlags flags;
  tvx_event_parse_seek (event, &rate, nullptr, &flags, nullptr, nullptr, nullptr, nullptr);
  {
    std::scoped_lock guard (st->lock);
    if (!st->upstream_seekable)
      return false;
  }
  /* going backwards needs a seek upstream per chunk: not offered here */
  if (rate < 0)
    return false;
  TvxSegment seg;
  uint64_t offset;
  if (!prepare_seek (st, event, seg, offset))
    return false;
  // Noted down before the seek goes upstream, because the answering byte segment may arrive on
  // another thread, or during the call itself.
  guint32 seqnum = tvx_event_get_seqnum (event);
  {
    std::scoped_lock guard (st->lock);
    st->seek_pending = true;
    st->pending_segment = seg;
    st->pending_seqnum = seqnum;
    st->pending_offset = offset;
  }
  // Only the flush flag is passed on. Key units, snapping and rate are already worked into the
  // segment and the offset, so upstream just reads bytes forward at normal rate.
  TvxSeekFlags up = TvxSeekFlags ((flags & TVX_SEEK_FLAG_FLUSH) | TVX_SEEK_FLAG_ACCURATE);
  TvxEvent *seek = tvx_event_new_seek (1.0, TVX_FORMAT_BYTES, up, TVX_SEEK_TYPE_SET, gint64 (offset),
                                       TVX_SEEK_TYPE_NONE, -1);
  // Using the application's seqnum makes upstream's flushes differ from those of internal_seek, so
  // demux_sink_event lets them through downstream.
  tvx_event_set_seqnum (seek, seqnum);
  bool ok = tvx_pad_push_event (demux->sinkpad, seek);
  // Upstream refused, so the pending segment is withdrawn; otherwise a later byte segment that
  // happens to start at this offset would apply it.
  if (!ok) {
    std::scoped_lock guard (st->lock);
    st->seek_pending = false;
  }
  return ok;
}

// Does not take over the event: both callers release it themselves. The lock is let go while the
// seek runs, since that pushes events and waits for the stream lock. A failed seek is remembered
// like a good one, so its copies from other pads fail too.
bool
handle_seek (TvxTvxmDemux *demux, TvxEvent *event) noexcept
{
  DemuxState *st = demux->state;
  guint32 seqnum = tvx_event_get_seqnum (event);
  bool pull_mode;
  {
    std::scoped_lock guard (st->lock);
    /* a pipeline sends its seek to every sink: each stream brings it here */
    if (seqnum == st->last_seek_seqnum)
      return st->last_seek_ok;
    pull_mode = st->pull;
  }
  bool ok = pull_mode ? pull_seek (demux, event) : push_seek (demux, event);
  std::scoped_lock guard (st->lock);
  st->last_seek_seqnum = seqnum;
  st->last_seek_ok = ok;
  return ok;
}

/* ---- pads ---- */

gboolean
demux_src_event (TvxPad *, TvxObject *parent, TvxEvent *event) noexcept
{
  TvxTvxmDemux *demux = demux_of (parent);
  // Releases the event on each way out except the last, where release() hands it on upstream.
  tvx::RefPtr<TvxEvent> owned (event);
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_SEEK:
    return handle_seek (demux, event);
  case TVX_EVENT_RECONFIGURE:
  case TVX_EVENT_QOS:
  case TVX_EVENT_LATENCY:
  case TVX_EVENT_NAVIGATION:
    /* about one stream: upstream holds all of them */
    return TRUE;
  default:
    return tvx_pad_push_event (demux->sinkpad, owned.release ());
  }
}

gboolean
demux_src_query (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
{
  TvxTvxmDemux *demux = demux_of (parent);
  DemuxState *st = demux->state;
  switch (TVX_QUERY_TYPE (query)) {
  case TVX_QUERY_DURATION: {
    TvxFormat format;
    tvx_query_parse_duration (query, &format, nullptr);
    if (format != TVX_FORMAT_TIME)
      return FALSE;
    std::scoped_lock guard (st->lock);
    if (!st->have_header || st->duration == kNone)
      return FALSE;
    tvx_query_set_duration (query, TVX_FORMAT_TIME, gint64 (st->duration));
    return TRUE;
  }
  case TVX_QUERY_POSITION: {
    TvxFormat format;
    tvx_query_parse_position (query, &format, nullptr);
    if (format != TVX_FORMAT_TIME)
      return FALSE;
    std::scoped_lock guard (st->lock);
    if (!st->have_header)
      return FALSE;
    // Before the first packet there is no position yet, so the segment's start is reported.
    guint64 pos = st->segment.position != guint64 (-1) ? st->segment.position : st->segment.start;
    tvx_query_set_position (query, TVX_FORMAT_TIME, gint64 (pos));
    return TRUE;
  }
  case TVX_QUERY_SEEKING: {
    TvxFormat format;
    tvx_query_parse_seeking (query, &format, nullptr, nullptr, nullptr);
    std::scoped_lock guard (st->lock);
    // An index is needed in both modes to find a key packet; push mode also needs an upstream that
    // can go to it. Other formats than time are answered as not seekable.
    bool seekable = format == TVX_FORMAT_TIME && st->have_index && (st->pull || st->upstream_seekable);
    tvx_query_set_seeking (query, format, seekable, seekable ? 0 : -1,
                           seekable && st->duration != kNone ? gint64 (st->duration) : -1);
    return TRUE;
  }
  case TVX_QUERY_SEGMENT: {
    std::scoped_lock guard (st->lock);
    const TvxSegment &seg = st->segment;
    gint64 start = gint64 (tvx_segment_to_stream_time (&seg, TVX_FORMAT_TIME, seg.start));
    // An open stop is reported as the duration, which may itself be unknown and then comes out as
    // -1.
    gint64 stop = seg.stop == guint64 (-1) ? gint64 (st->duration)
                                           : gint64 (tvx_segment_to_stream_time (&seg, TVX_FORMAT_TIME, seg.stop));
    tvx_query_set_segment (query, seg.rate, TVX_FORMAT_TIME, start, stop);
    return TRUE;
  }
  default:
    return tvx_pad_query_default (pad, parent, query);
  }
}

gboolean
demux_sink_event (TvxPad *, TvxObject *parent, TvxEvent *event) noexcept
{
  TvxTvxmDemux *demux = demux_of (parent);
  DemuxState *st = demux->state;
  tvx::RefPtr<TvxEvent> owned (event);
  guint32 seqnum = tvx_event_get_seqnum (event);
  // The zero check keeps events from matching before any seek of our own was sent.
  bool ours = st->internal_seqnum != 0 && seqnum == st->internal_seqnum;
  TVX_CAT_DEBUG_OBJECT (tvxmdemux_debug, demux, "%s event, seqnum %u%s", TVX_EVENT_TYPE_NAME (event), seqnum,
                        ours ? " (our own seek)" : "");
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_FLUSH_START:
    // Our own seeks for trailer, index and first record happen without the streams noticing.
    // Passed on, their flushes would reach pads that have done nothing but get their first events.
    if (!ours)
      push_to_all (demux, owned.release ());
    return TRUE;
  case TVX_EVENT_FLUSH_STOP:
    // Emptied for foreign and own flushes alike, since the bytes come from before the jump.
    tvx_adapter_clear (st->adapter.get ());
    if (!ours) {
      reset_streams (st);
      push_to_all (demux, owned.release ());
    }
    return TRUE;
  case TVX_EVENT_SEGMENT: {
    const TvxSegment *seg;
    tvx_event_parse_segment (event, &seg);
    if (seg->format == TVX_FORMAT_BYTES) {
      // What follows starts at the segment's start, so adapter and offset are set together to keep
      // error offsets and the index layout checks right.
      tvx_adapter_clear (st->adapter.get ());
      st->offset = seg->start;
      std::scoped_lock guard (st->lock);
      // Matching on the offset tells the answer to the time seek from other byte segments. The
      // prepared segment takes effect here and not in push_seek, so that packets from the old
      // position are never sent under it.
      if (st->seek_pending && seg->start == st->pending_offset) {
        st->seek_pending = false;
        st->segment = st->pending_segment;
        st->segment_seqnum = st->pending_seqnum;
        st->need_segment = true;
        for (auto &s : st->streams) {
          s->discont = true;
          s->done = false;
        }
        st->eos_sent = false;
        // Done throws data away, so a seek after the end of the packets has to return to reading
        // records.
        if (st->phase == Phase::Done)
          st->phase = Phase::Packets;
      }
    }
    /* the demuxer's own time segment goes downstream before the data */
    return TRUE;
  }
  case TVX_EVENT_EOS:
    // The streams have already been ended, for instance at the segment's stop, and must not get a
    // second end.
    if (st->failed || st->eos_sent)
      return TRUE;
    push_eos (demux);
    return TRUE;
  case TVX_EVENT_STREAM_START:
  case TVX_EVENT_CAPS:
  case TVX_EVENT_TAG:
  case TVX_EVENT_STREAM_COLLECTION:
    /* about the file itself; the streams get their own */
    return TRUE;
  default:
    push_to_all (demux, owned.release ());
    return TRUE;
  }
}

/* The sink takes files; the caps of the streams inside are another matter. */
gboolean
demux_sink_query (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
{
  switch (TVX_QUERY_TYPE (query)) {
  case TVX_QUERY_CAPS: {
    TvxCaps *filter;
    tvx_query_parse_caps (query, &filter);
    tvx::RefPtr<TvxCaps> caps (tvx_pad_get_pad_template_caps (pad));
    if (filter)
      caps.reset (tvx_caps_intersect_full (filter, caps.get (), TVX_CAPS_INTERSECT_FIRST));
    tvx_query_set_caps_result (query, caps.get ());
    return TRUE;
  }
  case TVX_QUERY_ACCEPT_CAPS: {
    TvxCaps *caps;
    tvx_query_parse_accept_caps (query, &caps);
    tvx::RefPtr<TvxCaps> templ (tvx_pad_get_pad_template_caps (pad));
    // Any caps within the template are accepted, whatever streams the file holds.
    tvx_query_set_accept_caps_result (query, tvx_caps_is_subset (caps, templ.get ()));
    return TRUE;
  }
  default:
    return tvx_pad_query_default (pad, parent, query);
  }
}

gboolean
demux_sink_activate (TvxPad *pad, TvxObject *) noexcept
{
  // Pull mode needs an upstream that reads at any offset, since the index lies at the file's end
  // and seeks jump about. Without that, upstream drives the demuxer with buffers.
  tvx::RefPtr<TvxQuery> query (tvx_query_new_scheduling ());
  if (tvx_pad_peer_query (pad, query.get ()) &&
      tvx_query_has_scheduling_mode_with_flags (query.get (), TVX_PAD_MODE_PULL, TVX_SCHEDULING_FLAG_SEEKABLE))
    return tvx_pad_activate_mode (pad, TVX_PAD_MODE_PULL, TRUE);
  return tvx_pad_activate_mode (pad, TVX_PAD_MODE_PUSH, TRUE);
}

gboolean
demux_sink_activate_mode (TvxPad *pad, TvxObject *parent, TvxPadMode mode, gboolean active) noexcept
{
  TvxTvxmDemux *demux = demux_of (parent);
  DemuxState *st = demux->state;
  if (mode == TVX_PAD_MODE_PULL) {
    if (active) {
      {
        std::scoped_lock guard (st->lock);
        st->pull = true;
        st->task_active = true;
      }
      return tvx_pad_start_task (pad, pull_loop, demux, nullptr);
    }
    {
      std::scoped_lock guard (st->lock);
      st->task_active = false;
      st->pending_seek.reset ();
    }
    return tvx_pad_stop_task (pad);
  }
  if (active) {
    std::scoped_lock guard (st->lock);
    st->pull = false;
  }
  return TRUE;
}

/* ---- element ---- */

void
reset (TvxTvxmDemux *demux) noexcept
{
  DemuxState *st = demux->state;
  for (auto &s : st->streams)
    tvx_element_remove_pad (TVX_ELEMENT (demux), s->pad);
  std::scoped_lock guard (st->lock);
  st->streams.clear ();
  st->header = Header ();
  st->index.clear ();
  st->keys.clear ();
  st->have_header = st->have_index = st->upstream_seekable = false;
  st->duration = st->file_size = st->packets_end = kNone;
  tvx_segment_init (&st->segment, TVX_FORMAT_TIME);
  st->offset = 0;
  st->need_segment = true;
  /* until a seek gives its own, the first SEGMENT and the EOS share this one */
  st->segment_seqnum = tvx_util_seqnum_next ();
  st->eos_sent = st->failed = false;
  st->combiner.reset (tvx_flow_combiner_new ());
  st->rev_key = -1;
  st->rev_end = 0;
  tvx_adapter_clear (st->adapter.get ());
  st->cache.reset ();
  st->phase = Phase::Header;
  st->internal_seqnum = 0;
  st->seek_pending = false;
  st->pending_seek.reset ();
}

TvxStateChangeReturn
demux_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  TvxTvxmDemux *demux = demux_of (element);
  // On the way up the state is cleared before the parent class activates the pads, since
  // activation starts the task that uses it.
  if (transition == TVX_STATE_CHANGE_READY_TO_PAUSED)
    reset (demux);
  TvxStateChangeReturn ret = TVX_ELEMENT_CLASS (tvxm_demux_parent_class)->change_state (element, transition);
  // On the way down it is cleared after the parent class has deactivated the pads, when no
  // streaming thread can touch it any more.
  if (transition == TVX_STATE_CHANGE_PAUSED_TO_READY)
    reset (demux);
  return ret;
}

gboolean
demux_send_event (TvxElement *element, TvxEvent *event) noexcept
{
  // A seek on the element is treated like one arriving on a source pad. handle_seek leaves the
  // event to its caller, so it is released here; other events go to the parent class, which takes
  // them over.
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_SEEK) {
    gboolean ok = handle_seek (demux_of (element), event);
    tvx_event_unref (event);
    return ok;
  }
  return TVX_ELEMENT_CLASS (tvxm_demux_parent_class)->send_event (element, event);
}

void
tvxm_demux_finalize (GObject *object) noexcept
{
  TvxTvxmDemux *demux = demux_of (object);
  // The reference holders inside the state release adapter, combiner, cache and caps along with
  // it.
  delete demux->state;
  G_OBJECT_CLASS (tvxm_demux_parent_class)->finalize (object);
}

void
tvxm_demux_class_init (TvxTvxmDemuxClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  gobject_class->finalize = tvxm_demux_finalize;
  element_class->change_state = demux_change_state;
  element_class->send_event = demux_send_event;
  tvx_element_class_add_static_pad_template (element_class, &sink_template);
  for (auto &t : src_templates)
    tvx_element_class_add_static_pad_template (element_class, &t);
  TVX_DEBUG_CATEGORY_INIT (tvxmdemux_debug, "tvxmdemux", 0, "TVXM demuxer");
  tvx_element_class_set_static_metadata (element_class, "TVXM demuxer", "Codec/Demuxer",
                                         "Splits a TVXM file into its streams", "Tavrix developers");
}

void
tvxm_demux_init (TvxTvxmDemux *demux)
{
  demux->state = new DemuxState ();
  demux->state->adapter.reset (tvx_adapter_new ());
  demux->state->combiner.reset (tvx_flow_combiner_new ());
  tvx_segment_init (&demux->state->segment, TVX_FORMAT_TIME);
  demux->sinkpad = tvx_pad_new_from_static_template (&sink_template, "sink");
  tvx_pad_set_chain_function_full (demux->sinkpad, demux_chain, nullptr, nullptr);
  tvx_pad_set_event_function_full (demux->sinkpad, demux_sink_event, nullptr, nullptr);
  tvx_pad_set_query_function_full (demux->sinkpad, demux_sink_query, nullptr, nullptr);
  // The first function picks the mode, the second carries it out by starting or stopping the task.
  // All functions are set before the pad is added, so it is complete once others can see it.
  tvx_pad_set_activate_function_full (demux->sinkpad, demux_sink_activate, nullptr, nullptr);
  tvx_pad_set_activatemode_function_full (demux->sinkpad, demux_sink_activate_mode, nullptr, nullptr);
  tvx_element_add_pad (TVX_ELEMENT_CAST (demux), demux->sinkpad);
}

} // namespace

GType
tvx_tvxm_demux_get_type (void)
{
  return tvxm_demux_get_type ();
}
