/* tvxmmux: writes the streams of its request sink pads into one TVXM file.
 * Each sink pad queues what it receives; once every pad has data or is at
 * EOS, the item with the lowest timestamp is written, so the file is
 * interleaved by DTS (PTS when there is no DTS). At the end the index and the
 * trailer follow; when downstream can seek in bytes (a file), the header is
 * rewritten in place with the duration.
 *
 * Threads: each upstream pushes into its sink pad; whichever thread finds the
 * queues ready writes, holding the output lock, so records leave in order.
 * Lock order: a sink pad's stream lock, the output lock, the state lock. The
 * state lock is never held while pushing downstream. */
#include "tvx-tvxm.hh"

#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-pad-template.h>
#include <tvx/tvx-taglist.h>
#include <tvx/tvx-utils.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace tvx::tvxm;

/* How many items a sink pad queues before its upstream waits: enough for
 * streams of very different packet rates, bounded so a stream far ahead of
 * the others cannot fill the memory. */
constexpr size_t kMaxQueued = 256;

/* A queued buffer, or a caps or tag change met after the header was written. */
struct Item {
  tvx::RefPtr<TvxBuffer> buffer;
  uint32_t record = 0; /* kRecordCaps or kRecordTags when not a buffer */
  TextRecord text;
};

struct MuxPad {
  TvxPad *pad = nullptr; /* the element owns it; null once released */
  uint16_t stream = 0;
  StreamType type = StreamType::Other;
  bool typed = false; /* type fixed by the template, else taken from the caps */
  /* under the state lock */
  std::deque<Item> queue;
  tvx::RefPtr<TvxCaps> caps;
  tvx::RefPtr<TvxTagList> tags;
  bool eos = false;
  bool flushing = false;
  guint32 segment_seqnum = 0; /* of the last SEGMENT received, 0 before one */
};

struct MuxState {
  std::mutex lock; /* the state lock */
  std::condition_variable cond; /* a queue shrank, or a pad flushes */
  std::vector<std::unique_ptr<MuxPad>> pads;
  tvx::RefPtr<TvxTagList> file_tags;
  bool header_taken = false; /* the header's content is fixed */
  bool finished = false;
  bool discont = true; /* the next buffer out starts a discontinuity */
  TvxFlowReturn flow = TVX_FLOW_OK; /* downstream's last failure */
  guint counters[4] = {};

  std::mutex output; /* the output lock; the members below are the writer's */
  bool started = false;
  bool seekable = false;
  guint32 seqnum = 0; /* of the output SEGMENTs and the EOS */
  uint64_t offset = 0;
  std::vector<IndexEntry> index;
  uint64_t max_end = kNone;
  FixedHeader fixed;
};

struct TvxTvxmMux {
  TvxElement parent;
  TvxPad *srcpad;
  MuxState *state;
};
struct TvxTvxmMuxClass {
  TvxElementClass parent_class;
};

#define MUX_CAPS "video/x-tvxm"

TvxStaticPadTemplate src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS (MUX_CAPS));
TvxStaticPadTemplate sink_templates[] = {
  TVX_STATIC_PAD_TEMPLATE ("video_%u", TVX_PAD_SINK, TVX_PAD_REQUEST, TVX_STATIC_CAPS_ANY),
  TVX_STATIC_PAD_TEMPLATE ("audio_%u", TVX_PAD_SINK, TVX_PAD_REQUEST, TVX_STATIC_CAPS_ANY),
  TVX_STATIC_PAD_TEMPLATE ("text_%u", TVX_PAD_SINK, TVX_PAD_REQUEST, TVX_STATIC_CAPS_ANY),
  TVX_STATIC_PAD_TEMPLATE ("sink_%u", TVX_PAD_SINK, TVX_PAD_REQUEST, TVX_STATIC_CAPS_ANY),
};
/* the stream types of the templates above; the last one takes it from the caps */
const StreamType template_types[] = { StreamType::Video, StreamType::Audio, StreamType::Text, StreamType::Other };

G_DEFINE_TYPE (TvxTvxmMux, tvxm_mux, TVX_TYPE_ELEMENT)

TvxTvxmMux *
mux_of (TvxObject *parent) noexcept
{
  return reinterpret_cast<TvxTvxmMux *> (parent);
}

MuxPad *
find_pad (MuxState *st, TvxPad *pad) noexcept
{
  for (auto &p : st->pads)
    if (p->pad == pad)
      return p.get ();
  return nullptr;
}

StreamType
type_from_caps (TvxCaps *caps) noexcept
{
  if (!caps || tvx_caps_get_size (caps) == 0)
    return StreamType::Other;
  const char *name = tvx_structure_get_name (tvx_caps_get_structure (caps, 0));
  if (g_str_has_prefix (name, "video/") || g_str_has_prefix (name, "image/"))
    return StreamType::Video;
  if (g_str_has_prefix (name, "audio/"))
    return StreamType::Audio;
  if (g_str_has_prefix (name, "text/") || g_str_has_prefix (name, "subtitle/") ||
      g_str_has_prefix (name, "application/x-subtitle"))
    return StreamType::Text;
  return StreamType::Other;
}

std::string
caps_text (TvxCaps *caps)
{
  if (!caps)
    return std::string ();
  tvx::CharPtr s = tvx::take_str (tvx_caps_to_string (caps));
  return tvx::to_string (s.get ());
}

std::string
tags_text (TvxTagList *tags)
{
  if (!tags || tvx_tag_list_is_empty (tags))
    return std::string ();
  tvx::CharPtr s = tvx::take_str (tvx_tag_list_to_string (tags));
  return tvx::to_string (s.get ());
}

/* Marks the buffer DISCONT when it is the first since the output started,
 * since an input flushed, or since a new output segment. */
void
mark_discont (MuxState *st, TvxBuffer *buf) noexcept
{
  std::scoped_lock guard (st->lock);
  if (!st->discont)
    return;
  st->discont = false;
  TVX_BUFFER_FLAG_SET (buf, TVX_BUFFER_FLAG_DISCONT);
}

/* The timestamp items are interleaved by; none counts as the earliest. */
uint64_t
sort_time (const Item &item) noexcept
{
  if (!item.buffer)
    return 0;
  TvxBuffer *b = item.buffer.get ();
  if (TVX_BUFFER_DTS_IS_VALID (b))
    return TVX_BUFFER_DTS (b);
  if (TVX_BUFFER_PTS_IS_VALID (b))
    return TVX_BUFFER_PTS (b);
  return 0;
}

TvxFlowReturn
push_bytes (TvxTvxmMux *mux, const std::vector<uint8_t> &bytes) noexcept
{
  MuxState *st = mux->state;
  TvxBuffer *buf = tvx_buffer_new_memdup (bytes.data (), bytes.size ());
  TVX_BUFFER_OFFSET (buf) = st->offset;
  st->offset += bytes.size ();
  TVX_BUFFER_OFFSET_END (buf) = st->offset;
  mark_discont (st, buf);
  return tvx_pad_push (mux->srcpad, buf);
}

/* Stream start, caps and a byte segment, once. Also learns whether
 * downstream can take the header again at offset 0. */
void
start_output (TvxTvxmMux *mux) noexcept
{
  MuxState *st = mux->state;
  if (st->started)
    return;
  st->started = true;
  /* The output's SEGMENTs and EOS share one seqnum: that of the inputs'
   * SEGMENTs when they all carry the same (they come from one seek), else a
   * new one. */
  {
    std::scoped_lock guard (st->lock);
    guint32 common = 0;
    bool agree = true;
    for (auto &p : st->pads) {
      if (!p->segment_seqnum)
        continue;
      if (common && p->segment_seqnum != common)
        agree = false;
      common = p->segment_seqnum;
    }
    st->seqnum = agree && common ? common : tvx_util_seqnum_next ();
    st->discont = true;
  }
  tvx::CharPtr id = tvx::take_str (tvx_pad_create_stream_id (mux->srcpad, TVX_ELEMENT (mux), nullptr));
  TvxEvent *ss = tvx_event_new_stream_start (id.get ());
  tvx_event_set_group_id (ss, tvx_util_group_id_next ());
  tvx_pad_push_event (mux->srcpad, ss);
  tvx_pad_push_event (mux->srcpad, tvx_event_new_caps (tvx::take_ref (tvx_caps_from_string (MUX_CAPS)).get ()));
  TvxSegment segment;
  tvx_segment_init (&segment, TVX_FORMAT_BYTES);
  TvxEvent *seg_event = tvx_event_new_segment (&segment);
  tvx_event_set_seqnum (seg_event, st->seqnum);
  tvx_pad_push_event (mux->srcpad, seg_event);
  tvx::RefPtr<TvxQuery> query (tvx_query_new_seeking (TVX_FORMAT_BYTES));
  gboolean seekable = FALSE;
  if (tvx_pad_peer_query (mux->srcpad, query.get ()))
    tvx_query_parse_seeking (query.get (), nullptr, &seekable, nullptr, nullptr);
  st->seekable = seekable;
}

/* What the writer does next, chosen under the state lock. */
struct Step {
  enum { NONE, ITEM, FINISH } kind = NONE;
  Item item;
  uint16_t stream = 0;
  bool header = false;
  Header header_content;
};

/* Chooses the next step: every live pad must have an item or be at EOS. */
Step
next_step (MuxState *st) noexcept
{
  Step step;
  if (st->pads.empty () || st->finished || st->flow != TVX_FLOW_OK)
    return step;
  MuxPad *best = nullptr;
  bool all_eos = true;
  for (auto &p : st->pads) {
    if (p->queue.empty ()) {
      if (!p->eos)
        return step;
      continue;
    }
    all_eos = false;
    /* caps and tag changes go out as soon as they are at the head */
    if (!p->queue.front ().buffer) {
      best = p.get ();
      break;
    }
    if (!best || sort_time (p->queue.front ()) < sort_time (best->queue.front ()))
      best = p.get ();
  }
  if (!st->header_taken) {
    st->header_taken = true;
    step.header = true;
    Header &h = step.header_content;
    h.tags = tags_text (st->file_tags.get ());
    /* a pad that ended without caps (and so without data) is no stream */
    uint16_t number = 0;
    for (auto &p : st->pads) {
      if (!p->caps) {
        p->stream = kFileStream;
        continue;
      }
      p->stream = number++;
      if (!p->typed)
        p->type = type_from_caps (p->caps.get ());
      h.streams.push_back (StreamEntry{ p->stream, p->type, caps_text (p->caps.get ()), tags_text (p->tags.get ()) });
    }
  }
  if (all_eos) {
    st->finished = true;
    step.kind = Step::FINISH;
    return step;
  }
  step.kind = Step::ITEM;
  step.stream = best->stream;
  step.item = std::move (best->queue.front ());
  best->queue.pop_front ();
  return step;
}

TvxFlowReturn
write_packet (TvxTvxmMux *mux, uint16_t stream, TvxBuffer *buffer) noexcept
{
  MuxState *st = mux->state;
  Packet p;
  p.stream = stream;
  p.flags = packet_flags_of (buffer);
  p.pts = TVX_BUFFER_PTS (buffer);
  p.dts = TVX_BUFFER_DTS (buffer);
  p.duration = TVX_BUFFER_DURATION (buffer);
  p.payload_length = uint32_t (tvx_buffer_get_size (buffer));
  if (!(p.flags & kPacketDelta))
    st->index.push_back (IndexEntry{ stream, p.pts != kNone ? p.pts : p.dts, st->offset });
  uint64_t t = p.pts != kNone ? p.pts : p.dts;
  if (t != kNone) {
    uint64_t end = t + (p.duration != kNone ? p.duration : 0);
    if (st->max_end == kNone || end > st->max_end)
      st->max_end = end;
  }
  std::vector<uint8_t> start = write_packet_start (p);
  TvxBuffer *out = tvx_buffer_new_memdup (start.data (), start.size ());
  /* the payload's memory goes on as it is, behind the packet fields */
  TvxBuffer *payload = tvx_buffer_copy_region (buffer, TVX_BUFFER_COPY_MEMORY, 0, gsize (-1));
  out = tvx_buffer_append (out, payload);
  TVX_BUFFER_OFFSET (out) = st->offset;
  st->offset += start.size () + p.payload_length;
  TVX_BUFFER_OFFSET_END (out) = st->offset;
  mark_discont (st, out);
  return tvx_pad_push (mux->srcpad, out);
}

/* Index, trailer, the header again when downstream can seek, then EOS. */
TvxFlowReturn
finish (TvxTvxmMux *mux) noexcept
{
  MuxState *st = mux->state;
  Trailer trailer{ st->offset, st->max_end };
  TvxFlowReturn ret = push_bytes (mux, write_index (st->index));
  if (ret == TVX_FLOW_OK)
    ret = push_bytes (mux, write_trailer (trailer));
  if (ret == TVX_FLOW_OK && st->seekable) {
    TvxSegment segment;
    tvx_segment_init (&segment, TVX_FORMAT_BYTES);
    segment.start = 0;
    TvxEvent *seg_event = tvx_event_new_segment (&segment);
    tvx_event_set_seqnum (seg_event, st->seqnum);
    tvx_pad_push_event (mux->srcpad, seg_event);
    {
      /* the bytes jump back to the start of the file */
      std::scoped_lock guard (st->lock);
      st->discont = true;
    }
    FixedHeader fixed = st->fixed;
    fixed.duration = st->max_end;
    fixed.flags |= kHeaderSeekable;
    uint8_t full[kFixedHeaderSize];
    write_fixed_header (fixed, full);
    /* the tags length after these bytes stays as it was written */
    std::vector<uint8_t> bytes (full, full + kFixedHeaderSize - 4);
    uint64_t end = st->offset;
    st->offset = 0;
    ret = push_bytes (mux, bytes);
    st->offset = end;
  }
  TvxEvent *eos = tvx_event_new_eos ();
  tvx_event_set_seqnum (eos, st->seqnum);
  tvx_pad_push_event (mux->srcpad, eos);
  return ret == TVX_FLOW_OK ? TVX_FLOW_EOS : ret;
}

/* Writes whatever the queues allow. Called by any thread that queued
 * something, without the state lock. */
TvxFlowReturn
drain (TvxTvxmMux *mux) noexcept
{
  MuxState *st = mux->state;
  std::scoped_lock output (st->output);
  for (;;) {
    Step step;
    {
      std::scoped_lock guard (st->lock);
      step = next_step (st);
      if (step.kind == Step::NONE)
        return st->finished ? TVX_FLOW_EOS : st->flow;
    }
    st->cond.notify_all ();
    start_output (mux);
    TvxFlowReturn ret = TVX_FLOW_OK;
    if (step.header) {
      std::vector<uint8_t> bytes = write_header (step.header_content);
      std::string unused;
      parse_fixed_header (bytes.data (), bytes.size (), kNone, st->fixed, unused);
      ret = push_bytes (mux, bytes);
    }
    if (ret == TVX_FLOW_OK && step.kind == Step::ITEM) {
      if (step.item.buffer)
        ret = write_packet (mux, step.stream, step.item.buffer.get ());
      else
        ret = push_bytes (mux, write_text_record (step.item.record, step.item.text));
    }
    if (step.kind == Step::FINISH)
      ret = finish (mux);
    if (ret != TVX_FLOW_OK) {
      std::scoped_lock guard (st->lock);
      if (st->flow == TVX_FLOW_OK)
        st->flow = ret;
      st->cond.notify_all ();
      return ret;
    }
  }
}

TvxFlowReturn
mux_chain (TvxPad *pad, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  TvxTvxmMux *mux = mux_of (parent);
  MuxState *st = mux->state;
  tvx::RefPtr<TvxBuffer> owned (buffer);
  {
    std::unique_lock guard (st->lock);
    MuxPad *p = find_pad (st, pad);
    if (!p)
      return TVX_FLOW_NOT_LINKED;
    st->cond.wait (guard, [&] { return p->queue.size () < kMaxQueued || p->flushing || st->flow != TVX_FLOW_OK; });
    if (p->flushing)
      return TVX_FLOW_FLUSHING;
    if (st->finished || p->eos)
      return TVX_FLOW_EOS;
    if (st->flow != TVX_FLOW_OK)
      return st->flow;
    if (!p->caps) {
      guard.unlock ();
      TVX_ELEMENT_ERROR (mux, CORE, NEGOTIATION, ("Data on stream %u before its caps.", unsigned (p->stream)),
                         ("pad %s", TVX_PAD_NAME (pad)));
      return TVX_FLOW_NOT_NEGOTIATED;
    }
    p->queue.push_back (Item{ std::move (owned), 0, {} });
  }
  TvxFlowReturn ret = drain (mux);
  /* a finished file and a pad whose data waits are both fine for upstream */
  return ret == TVX_FLOW_EOS ? TVX_FLOW_OK : ret;
}

/* A caps or tag change: before the header it goes into the header, after it
 * into the stream of records. Called with the state lock held. */
void
note_text (MuxState *st, MuxPad *p, uint32_t record, uint16_t stream, TvxCaps *caps, TvxTagList *tags) noexcept
{
  if (!st->header_taken) {
    if (caps) {
      p->caps = tvx::make_ref (caps);
    } else if (stream == kFileStream) {
      if (!st->file_tags)
        st->file_tags.reset (tvx_tag_list_new_empty ());
      tvx_tag_list_insert (st->file_tags.get (), tags, TVX_TAG_MERGE_REPLACE);
    } else {
      if (!p->tags)
        p->tags.reset (tvx_tag_list_new_empty ());
      tvx_tag_list_insert (p->tags.get (), tags, TVX_TAG_MERGE_REPLACE);
    }
    return;
  }
  if (caps && p->caps && tvx_caps_is_equal (caps, p->caps.get ()))
    return;
  if (caps)
    p->caps = tvx::make_ref (caps);
  Item item;
  item.record = record;
  item.text.stream = stream;
  item.text.text = caps ? caps_text (caps) : tags_text (tags);
  p->queue.push_back (std::move (item));
}

gboolean
mux_sink_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  TvxTvxmMux *mux = mux_of (parent);
  MuxState *st = mux->state;
  tvx::RefPtr<TvxEvent> owned (event);
  bool drain_after = false;
  {
    std::scoped_lock guard (st->lock);
    MuxPad *p = find_pad (st, pad);
    if (!p)
      return FALSE;
    switch (TVX_EVENT_TYPE (event)) {
    case TVX_EVENT_CAPS: {
      TvxCaps *caps;
      tvx_event_parse_caps (event, &caps);
      note_text (st, p, kRecordCaps, p->stream, caps, nullptr);
      drain_after = st->header_taken;
      break;
    }
    case TVX_EVENT_TAG: {
      TvxTagList *tags;
      tvx_event_parse_tag (event, &tags);
      bool global = tvx_tag_list_get_scope (tags) == TVX_TAG_SCOPE_GLOBAL;
      note_text (st, p, kRecordTags, global ? kFileStream : p->stream, nullptr, tags);
      drain_after = st->header_taken;
      break;
    }
    case TVX_EVENT_EOS:
      p->eos = true;
      drain_after = true;
      break;
    case TVX_EVENT_FLUSH_START:
      p->flushing = true;
      st->cond.notify_all ();
      break;
    case TVX_EVENT_FLUSH_STOP:
      p->flushing = false;
      p->eos = false;
      p->queue.clear ();
      /* what this input sends next does not follow what was written */
      st->discont = true;
      break;
    case TVX_EVENT_SEGMENT:
      p->segment_seqnum = tvx_event_get_seqnum (event);
      break;
    default:
      /* stream-start, segment and the like describe the inputs, not the file */
      break;
    }
  }
  if (drain_after)
    drain (mux);
  return TRUE;
}

/* Any caps are welcome on every input; what downstream takes is the file. */
gboolean
mux_sink_query (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
{
  switch (TVX_QUERY_TYPE (query)) {
  case TVX_QUERY_CAPS: {
    TvxCaps *filter;
    tvx_query_parse_caps (query, &filter);
    tvx::RefPtr<TvxCaps> caps (filter ? tvx_caps_ref (filter) : tvx_caps_new_any ());
    tvx_query_set_caps_result (query, caps.get ());
    return TRUE;
  }
  case TVX_QUERY_ACCEPT_CAPS:
    tvx_query_set_accept_caps_result (query, TRUE);
    return TRUE;
  default:
    return tvx_pad_query_default (pad, parent, query);
  }
}

gboolean
mux_src_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  /* the file is written front to back: a seek cannot be honoured */
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_SEEK) {
    tvx_event_unref (event);
    return FALSE;
  }
  return tvx_pad_event_default (pad, parent, event);
}

gboolean
mux_src_query (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
{
  if (TVX_QUERY_TYPE (query) == TVX_QUERY_SEEKING) {
    TvxFormat format;
    tvx_query_parse_seeking (query, &format, nullptr, nullptr, nullptr);
    tvx_query_set_seeking (query, format, FALSE, -1, -1);
    return TRUE;
  }
  return tvx_pad_query_default (pad, parent, query);
}

TvxPad *
mux_request_new_pad (TvxElement *element, TvxPadTemplate *templ, const gchar *name, const TvxCaps *) noexcept
{
  TvxTvxmMux *mux = mux_of (TVX_OBJECT (element));
  MuxState *st = mux->state;
  size_t which = G_N_ELEMENTS (sink_templates);
  for (size_t i = 0; i < G_N_ELEMENTS (sink_templates); i++)
    if (g_str_equal (TVX_PAD_TEMPLATE_NAME_TEMPLATE (templ), sink_templates[i].name_template))
      which = i;
  if (which == G_N_ELEMENTS (sink_templates))
    return nullptr;
  auto p = std::make_unique<MuxPad> ();
  tvx::CharPtr pad_name;
  {
    std::scoped_lock guard (st->lock);
    /* the stream table is written with the first packet */
    if (st->header_taken)
      return nullptr;
    std::string base (sink_templates[which].name_template);
    base.resize (base.size () - 2);
    if (name) {
      pad_name = tvx::dup_str (name);
      /* later automatic names count on from a number asked for */
      guint number;
      if (g_str_has_prefix (name, base.c_str ()) && sscanf (name + base.size (), "%u", &number) == 1 &&
          number >= st->counters[which])
        st->counters[which] = number + 1;
    } else {
      pad_name = tvx::take_str (g_strdup_printf ("%s%u", base.c_str (), st->counters[which]++));
    }
  }
  TvxPad *pad = tvx_pad_new_from_template (templ, pad_name.get ());
  tvx_pad_set_chain_function_full (pad, mux_chain, nullptr, nullptr);
  tvx_pad_set_event_function_full (pad, mux_sink_event, nullptr, nullptr);
  tvx_pad_set_query_function_full (pad, mux_sink_query, nullptr, nullptr);
  p->pad = pad;
  p->type = template_types[which];
  p->typed = which < 3;
  {
    std::scoped_lock guard (st->lock);
    if (st->pads.size () >= kFileStream) {
      g_object_ref_sink (pad);
      g_object_unref (pad);
      return nullptr;
    }
    p->stream = uint16_t (st->pads.size ());
    st->pads.push_back (std::move (p));
  }
  tvx::RefPtr<TvxPad> keep = tvx::sink_ref (pad);
  if (!tvx_element_add_pad (element, pad)) {
    /* the name is taken */
    std::scoped_lock guard (st->lock);
    st->pads.pop_back ();
    return nullptr;
  }
  return pad;
}

void
mux_release_pad (TvxElement *element, TvxPad *pad) noexcept
{
  TvxTvxmMux *mux = mux_of (TVX_OBJECT (element));
  MuxState *st = mux->state;
  bool drain_after = false;
  {
    std::scoped_lock guard (st->lock);
    for (size_t i = 0; i < st->pads.size (); i++) {
      MuxPad *p = st->pads[i].get ();
      if (p->pad != pad)
        continue;
      if (!st->header_taken) {
        st->pads.erase (st->pads.begin () + long (i));
        for (size_t j = 0; j < st->pads.size (); j++)
          st->pads[j]->stream = uint16_t (j);
      } else {
        /* its stream is in the table already: it simply ends */
        p->pad = nullptr;
        p->eos = true;
        drain_after = true;
      }
      break;
    }
    st->cond.notify_all ();
  }
  tvx_element_remove_pad (element, pad);
  if (drain_after)
    drain (mux);
}

void
reset (MuxState *st) noexcept
{
  std::scoped_lock output (st->output);
  std::scoped_lock guard (st->lock);
  for (auto &p : st->pads) {
    p->queue.clear ();
    p->eos = false;
    p->flushing = false;
    p->segment_seqnum = 0;
  }
  st->header_taken = false;
  st->finished = false;
  st->discont = true;
  st->seqnum = 0;
  st->flow = TVX_FLOW_OK;
  st->started = false;
  st->seekable = false;
  st->offset = 0;
  st->index.clear ();
  st->max_end = kNone;
  st->fixed = FixedHeader ();
}

TvxStateChangeReturn
mux_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  TvxTvxmMux *mux = mux_of (TVX_OBJECT (element));
  MuxState *st = mux->state;
  if (transition == TVX_STATE_CHANGE_READY_TO_PAUSED)
    reset (st);
  if (transition == TVX_STATE_CHANGE_PAUSED_TO_READY) {
    /* upstream threads waiting for room must leave before the pads deactivate */
    std::scoped_lock guard (st->lock);
    for (auto &p : st->pads)
      p->flushing = true;
    st->cond.notify_all ();
  }
  TvxStateChangeReturn ret = TVX_ELEMENT_CLASS (tvxm_mux_parent_class)->change_state (element, transition);
  if (transition == TVX_STATE_CHANGE_PAUSED_TO_READY)
    reset (st);
  return ret;
}

void
tvxm_mux_finalize (GObject *object) noexcept
{
  TvxTvxmMux *mux = mux_of (TVX_OBJECT (object));
  delete mux->state;
  G_OBJECT_CLASS (tvxm_mux_parent_class)->finalize (object);
}

void
tvxm_mux_class_init (TvxTvxmMuxClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  gobject_class->finalize = tvxm_mux_finalize;
  element_class->request_new_pad = mux_request_new_pad;
  element_class->release_pad = mux_release_pad;
  element_class->change_state = mux_change_state;
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  for (auto &t : sink_templates)
    tvx_element_class_add_static_pad_template (element_class, &t);
  tvx_element_class_set_static_metadata (element_class, "TVXM muxer", "Codec/Muxer",
                                         "Writes streams into a TVXM file", "Tavrix developers");
}

void
tvxm_mux_init (TvxTvxmMux *mux)
{
  mux->state = new MuxState ();
  mux->srcpad = tvx_pad_new_from_static_template (&src_template, "src");
  tvx_pad_set_event_function_full (mux->srcpad, mux_src_event, nullptr, nullptr);
  tvx_pad_set_query_function_full (mux->srcpad, mux_src_query, nullptr, nullptr);
  tvx_pad_use_fixed_caps (mux->srcpad);
  tvx_element_add_pad (TVX_ELEMENT_CAST (mux), mux->srcpad);
}

} // namespace

GType
tvx_tvxm_mux_get_type (void)
{
  return tvxm_mux_get_type ();
}
