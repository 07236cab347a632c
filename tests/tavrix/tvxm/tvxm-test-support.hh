/* Helpers for the TVXM tests: a source pushing prepared buffers, writing a
 * file through tvxmmux and filesink, and reading one back through tvxmdemux
 * (pull mode straight from filesrc, push mode through typefind) while
 * recording what each stream's pad sends. */
#pragma once

#include "support/tvx-test-elements.hh"

#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-element-link.h>
#include <tvx/tvx-stream-collection.h>
#include <tvx/tvx-taglist.h>

#include <glib/gstdio.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

TVX_DEFINE_REF_OPS (TvxBuffer, tvx_buffer_ref, tvx_buffer_unref);
TVX_DEFINE_REF_OPS (TvxCaps, tvx_caps_ref, tvx_caps_unref);

namespace tvxmtest {

/* ---- PacketSrc: stream start, caps, tags, a time segment, the buffers, EOS ---- */

struct PacketSrc {
  TvxElement parent;
  TvxPad *srcpad;
  std::string *caps;
  std::vector<tvx::RefPtr<TvxBuffer>> *buffers;
  std::vector<tvx::RefPtr<TvxTagList>> *tags; /* each sent before the first buffer */
  /* events sent just before the buffer of that number */
  std::vector<std::pair<size_t, tvx::RefPtr<TvxEvent>>> *events;
  size_t next;
};
struct PacketSrcClass {
  TvxElementClass parent_class;
};

G_DEFINE_TYPE (PacketSrc, packet_src, TVX_TYPE_ELEMENT)

inline void
packet_src_loop (gpointer data)
{
  auto *self = static_cast<PacketSrc *> (data);
  TvxPad *pad = self->srcpad;
  if (self->next == 0) {
    tvx_pad_push_event (pad, tvx_event_new_stream_start (TVX_OBJECT_NAME (self)));
    TvxCaps *caps = tvx_caps_from_string (self->caps->c_str ());
    tvx_pad_push_event (pad, tvx_event_new_caps (caps));
    tvx_caps_unref (caps);
    for (auto &t : *self->tags)
      tvx_pad_push_event (pad, tvx_event_new_tag (tvx_tag_list_ref (t.get ())));
    TvxSegment segment;
    tvx_segment_init (&segment, TVX_FORMAT_TIME);
    tvx_pad_push_event (pad, tvx_event_new_segment (&segment));
  }
  for (auto &[at, event] : *self->events)
    if (at == self->next)
      tvx_pad_push_event (pad, tvx_event_ref (event.get ()));
  if (self->next < self->buffers->size ()) {
    TvxBuffer *b = tvx_buffer_ref ((*self->buffers)[self->next++].get ());
    if (tvx_pad_push (pad, b) == TVX_FLOW_OK)
      return;
  } else {
    tvx_pad_push_event (pad, tvx_event_new_eos ());
  }
  tvx_pad_pause_task (pad);
}

inline gboolean
packet_src_activate_mode (TvxPad *pad, TvxObject *parent, TvxPadMode, gboolean active) noexcept
{
  if (active) {
    reinterpret_cast<PacketSrc *> (parent)->next = 0;
    return tvx_pad_start_task (pad, packet_src_loop, parent, nullptr);
  }
  return tvx_pad_stop_task (pad);
}

inline void
packet_src_finalize (GObject *object)
{
  auto *self = reinterpret_cast<PacketSrc *> (object);
  delete self->caps;
  delete self->buffers;
  delete self->tags;
  delete self->events;
  G_OBJECT_CLASS (packet_src_parent_class)->finalize (object);
}

inline void
packet_src_init (PacketSrc *self)
{
  self->caps = new std::string ();
  self->buffers = new std::vector<tvx::RefPtr<TvxBuffer>> ();
  self->tags = new std::vector<tvx::RefPtr<TvxTagList>> ();
  self->events = new std::vector<std::pair<size_t, tvx::RefPtr<TvxEvent>>> ();
  self->srcpad = tvx_pad_new ("src", TVX_PAD_SRC);
  tvx_pad_set_activatemode_function_full (self->srcpad, packet_src_activate_mode, nullptr, nullptr);
  tvx_element_add_pad (TVX_ELEMENT_CAST (self), self->srcpad);
  TVX_OBJECT_FLAG_SET (self, TVX_ELEMENT_FLAG_SOURCE);
}

inline void
packet_src_class_init (PacketSrcClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = packet_src_finalize;
  tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), "Packet source", "Source/Testing",
                                         "Pushes prepared buffers", "Tavrix developers");
}

/* ---- streams to write ---- */

struct StreamSpec {
  const char *pad;  /* request pad template of the muxer: "video_%u", ... */
  const char *caps;
  int count;        /* buffers */
  TvxClockTime duration; /* of each buffer */
  int key_every;    /* 1: every buffer is a key unit */
  gsize size;       /* payload bytes (varies a little per buffer) */
};

/* Deterministic buffers: PTS = DTS = i * duration, DELTA_UNIT between key
 * units, DISCONT on the first (as a source marks its start). */
inline std::vector<tvx::RefPtr<TvxBuffer>>
make_buffers (const StreamSpec &stream_desc, guint seed)
{
  std::vector<tvx::RefPtr<TvxBuffer>> out;
  for (int i = 0; i < stream_desc.count; i++) {
    gsize size = stream_desc.size + gsize (i % 7);
    std::vector<guint8> bytes (size);
    for (gsize k = 0; k < size; k++)
      bytes[k] = guint8 (seed * 31 + guint (i) * 7 + k * 13);
    TvxBuffer *b = tvx_buffer_new_memdup (bytes.data (), size);
    TVX_BUFFER_PTS (b) = TvxClockTime (i) * stream_desc.duration;
    TVX_BUFFER_DTS (b) = TvxClockTime (i) * stream_desc.duration;
    TVX_BUFFER_DURATION (b) = stream_desc.duration;
    if (i % stream_desc.key_every != 0)
      TVX_BUFFER_FLAG_SET (b, TVX_BUFFER_FLAG_DELTA_UNIT);
    if (i == 0)
      TVX_BUFFER_FLAG_SET (b, TVX_BUFFER_FLAG_DISCONT);
    out.emplace_back (b);
  }
  return out;
}

/* A temporary directory removed with its files. */
struct TempDir {
  std::string path;
  TempDir ()
  {
    gchar *d = g_dir_make_tmp ("tvxm-XXXXXX", nullptr);
    path = d;
    g_free (d);
  }
  ~TempDir ()
  {
    if (GDir *dir = g_dir_open (path.c_str (), 0, nullptr)) {
      while (const char *name = g_dir_read_name (dir))
        g_remove ((path + "/" + name).c_str ());
      g_dir_close (dir);
    }
    g_rmdir (path.c_str ());
  }
  std::string file (const char *name) const { return path + "/" + name; }
};

inline std::string
read_bytes (const std::string &path)
{
  gchar *data = nullptr;
  gsize len = 0;
  if (!g_file_get_contents (path.c_str (), &data, &len, nullptr))
    return std::string ();
  std::string s (data, len);
  g_free (data);
  return s;
}

inline void
write_bytes (const std::string &path, const std::string &bytes)
{
  ASSERT_TRUE (g_file_set_contents (path.c_str (), bytes.data (), gssize (bytes.size ()), nullptr));
}

inline TvxElement *
make (const char *factory, const char *name = nullptr)
{
  TvxElement *e = tvx_element_factory_make (factory, name);
  EXPECT_NE (e, nullptr) << factory;
  return e;
}

/* Waits for EOS or ERROR; the error's text goes to `error`. (The bus filter
 * is a bit mask, and the extended message types share bits with EOS and
 * ERROR, so the type is checked again.) */
inline TvxMessageType
wait_end (TvxElement *pipeline, std::string *error = nullptr, TvxClockTime timeout = 10 * TVX_SECOND)
{
  tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline));
  gint64 deadline = g_get_monotonic_time () + gint64 (timeout / 1000);
  for (;;) {
    gint64 left = deadline - g_get_monotonic_time ();
    if (left <= 0)
      return TvxMessageType (0);
    tvx::RefPtr<TvxMessage> m (tvx_bus_timed_pop_filtered (bus.get (), TvxClockTime (left) * 1000,
                                                           TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)));
    if (!m)
      return TvxMessageType (0);
    TvxMessageType type = TVX_MESSAGE_TYPE (m.get ());
    if (type == TVX_MESSAGE_ERROR) {
      GError *err = nullptr;
      tvx_message_parse_error (m.get (), &err, nullptr);
      if (error)
        *error = err->message;
      else
        ADD_FAILURE () << "error: " << err->message;
      g_error_free (err);
    }
    if (type == TVX_MESSAGE_ERROR || type == TVX_MESSAGE_EOS)
      return type;
  }
}

/* A pipeline muxing `stream_descs` (with the file tags `file_tags`, stream tags
 * `stream_tags` per stream, both nullable texts) into `path` through
 * filesink; its sources are `sources` (owned by the pipeline). */
inline tvx::RefPtr<TvxElement>
writer (const std::string &path, const std::vector<StreamSpec> &stream_descs, const char *file_tags = nullptr,
        const std::vector<const char *> &stream_tags = {}, std::vector<PacketSrc *> *sources = nullptr)
{
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_pipeline_new (nullptr));
  TvxElement *mux = make ("tvxmmux");
  TvxElement *sink = make ("filesink");
  g_object_set (sink, "location", path.c_str (), nullptr);
  tvx_bin_add (TVX_BIN (pipeline.get ()), mux);
  tvx_bin_add (TVX_BIN (pipeline.get ()), sink);
  EXPECT_TRUE (tvx_element_link (mux, sink));
  for (size_t i = 0; i < stream_descs.size (); i++) {
    auto *src = static_cast<PacketSrc *> (g_object_new (packet_src_get_type (), nullptr));
    *src->caps = stream_descs[i].caps;
    *src->buffers = make_buffers (stream_descs[i], guint (i));
    if (i == 0 && file_tags) {
      TvxTagList *t = tvx_tag_list_new_from_string (file_tags);
      tvx_tag_list_set_scope (t, TVX_TAG_SCOPE_GLOBAL);
      src->tags->emplace_back (t);
    }
    if (i < stream_tags.size () && stream_tags[i]) {
      TvxTagList *t = tvx_tag_list_new_from_string (stream_tags[i]);
      tvx_tag_list_set_scope (t, TVX_TAG_SCOPE_STREAM);
      src->tags->emplace_back (t);
    }
    tvx_bin_add (TVX_BIN (pipeline.get ()), TVX_ELEMENT (src));
    if (sources)
      sources->push_back (src);
    TvxPad *sinkpad = tvx_element_request_pad_simple (mux, stream_descs[i].pad);
    EXPECT_NE (sinkpad, nullptr);
    if (!sinkpad)
      continue;
    EXPECT_EQ (tvx_pad_link (src->srcpad, sinkpad), TVX_PAD_LINK_OK);
    g_object_unref (sinkpad);
  }
  return pipeline;
}

/* Runs a writer pipeline to its end. */
inline void
run_writer (TvxElement *pipeline)
{
  tvx_element_set_state (pipeline, TVX_STATE_PLAYING);
  EXPECT_EQ (wait_end (pipeline), TVX_MESSAGE_EOS);
  tvx_element_set_state (pipeline, TVX_STATE_NULL);
}

inline void
write_file (const std::string &path, const std::vector<StreamSpec> &stream_descs, const char *file_tags = nullptr,
            const std::vector<const char *> &stream_tags = {})
{
  run_writer (writer (path, stream_descs, file_tags, stream_tags).get ());
}

/* ---- reading back ---- */

struct Seen {
  TvxClockTime pts, dts, duration;
  guint flags;
  std::string bytes;
};

/* What one demuxer pad sent. */
struct PadRecord {
  std::string name;
  std::vector<Seen> buffers;
  std::vector<TvxSegment> segments;
  std::vector<size_t> segment_at; /* buffers before each segment */
  std::string stream_id;
  TvxStreamFlags stream_flags = TVX_STREAM_FLAG_NONE;
  std::string caps;
  tvx::RefPtr<TvxTagList> tags;
  bool eos = false;
};

/* Reads a file through tvxmdemux: each new pad goes through a queue to a
 * fakesink (or straight to it: the demuxer's thread then waits in the sink's
 * preroll), and a probe on the pad records buffers and events. */
class Reader {
public:
  explicit Reader (const std::string &path, bool push_mode, bool queues = true) : queues_ (queues)
  {
    pipeline_ = tvx::sink_ref (tvx_pipeline_new (nullptr));
    TvxElement *src = make ("filesrc");
    g_object_set (src, "location", path.c_str (), nullptr);
    demux_ = make ("tvxmdemux");
    tvx_bin_add (TVX_BIN (pipeline_.get ()), src);
    tvx_bin_add (TVX_BIN (pipeline_.get ()), demux_);
    if (push_mode) {
      /* typefind offers no pull mode: the demuxer is pushed to */
      TvxElement *tf = make ("typefind");
      tvx_bin_add (TVX_BIN (pipeline_.get ()), tf);
      EXPECT_TRUE (tvx_element_link (src, tf));
      EXPECT_TRUE (tvx_element_link (tf, demux_));
    } else {
      EXPECT_TRUE (tvx_element_link (src, demux_));
    }
    watch ();
  }

  /* Streams made by PacketSrcs go through tvxmmux straight into the
   * demuxer: no file, nothing to seek in, no size. */
  explicit Reader (const std::vector<StreamSpec> &stream_descs)
  {
    pipeline_ = tvx::sink_ref (tvx_pipeline_new (nullptr));
    TvxElement *mux = make ("tvxmmux");
    demux_ = make ("tvxmdemux");
    tvx_bin_add (TVX_BIN (pipeline_.get ()), mux);
    tvx_bin_add (TVX_BIN (pipeline_.get ()), demux_);
    EXPECT_TRUE (tvx_element_link (mux, demux_));
    for (size_t i = 0; i < stream_descs.size (); i++) {
      auto *src = static_cast<PacketSrc *> (g_object_new (packet_src_get_type (), nullptr));
      *src->caps = stream_descs[i].caps;
      *src->buffers = make_buffers (stream_descs[i], guint (i));
      tvx_bin_add (TVX_BIN (pipeline_.get ()), TVX_ELEMENT (src));
      TvxPad *sinkpad = tvx_element_request_pad_simple (mux, stream_descs[i].pad);
      EXPECT_EQ (tvx_pad_link (src->srcpad, sinkpad), TVX_PAD_LINK_OK);
      g_object_unref (sinkpad);
    }
    watch ();
  }
  ~Reader ()
  {
    tvx_element_set_state (pipeline_.get (), TVX_STATE_NULL);
    tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline_.get ()));
    tvx_bus_set_sync_handler (bus.get (), nullptr, nullptr, nullptr);
  }

  TvxElement *pipeline () { return pipeline_.get (); }
  TvxElement *demux () { return demux_; }

  /* Plays until an EOS event reached every sink behind the demuxer (after
   * its no-more-pads), or an ERROR comes from anywhere: the error's text goes
   * to `error`, else it fails the test. 0 on timeout. (What the demuxer's
   * streams reaching their end means; the pipeline's summary of its sinks is
   * the bins' business.) */
  TvxMessageType play (std::string *error = nullptr)
  {
    tvx_element_set_state (pipeline_.get (), TVX_STATE_PLAYING);
    std::unique_lock guard (lock_);
    bool done = cond_.wait_for (guard, std::chrono::seconds (10), [this] {
      if (!error_.empty ())
        return true;
      if (!no_more_pads_ || sinks_.empty ())
        return false;
      for (TvxElement *sink : sinks_)
        if (!eos_from_.count (sink))
          return false;
      return true;
    });
    if (!done)
      return TvxMessageType (0);
    if (error_.empty ())
      return TVX_MESSAGE_EOS;
    if (error)
      *error = error_;
    else
      ADD_FAILURE () << "error: " << error_;
    return TVX_MESSAGE_ERROR;
  }

  /* Goes to PAUSED and waits until the demuxer made its pads and every
   * sink behind them prerolled. (The pipeline reaches PAUSED before: it has
   * no sink until the demuxer has read the header.) */
  bool pause ()
  {
    tvx_element_set_state (pipeline_.get (), TVX_STATE_PAUSED);
    std::vector<TvxElement *> sinks;
    {
      std::unique_lock guard (lock_);
      if (!cond_.wait_for (guard, std::chrono::seconds (10), [this] { return no_more_pads_; }))
        return false;
      sinks = sinks_;
    }
    for (TvxElement *sink : sinks) {
      TvxState state;
      if (tvx_element_get_state (sink, &state, nullptr, 10 * TVX_SECOND) != TVX_STATE_CHANGE_SUCCESS ||
          state != TVX_STATE_PAUSED)
        return false;
    }
    /* the late sinks made the pipeline preroll again: wait until it has
     * committed PAUSED, or a change to PLAYING would race with that */
    TvxState state;
    return tvx_element_get_state (pipeline_.get (), &state, nullptr, 10 * TVX_SECOND) == TVX_STATE_CHANGE_SUCCESS &&
           state == TVX_STATE_PAUSED;
  }

  /* Forgets what was recorded (before a seek). */
  void clear ()
  {
    std::scoped_lock guard (lock_);
    for (auto &[pad, r] : pads_) {
      r.buffers.clear ();
      r.segments.clear ();
      r.segment_at.clear ();
      r.eos = false;
    }
  }

  std::map<std::string, PadRecord> records ()
  {
    std::scoped_lock guard (lock_);
    std::map<std::string, PadRecord> out;
    for (auto &[pad, r] : pads_) {
      PadRecord copy;
      copy.name = r.name;
      copy.buffers = r.buffers;
      copy.segments = r.segments;
      copy.segment_at = r.segment_at;
      copy.stream_id = r.stream_id;
      copy.stream_flags = r.stream_flags;
      copy.caps = r.caps;
      copy.tags = tvx::make_ref (r.tags.get ());
      copy.eos = r.eos;
      out[r.name] = std::move (copy);
    }
    return out;
  }

  /* The demuxer's messages of `type`, in order. */
  std::vector<tvx::RefPtr<TvxMessage>> messages (TvxMessageType type)
  {
    std::scoped_lock guard (lock_);
    std::vector<tvx::RefPtr<TvxMessage>> out;
    for (auto &m : messages_)
      if (TVX_MESSAGE_TYPE (m.get ()) == type)
        out.push_back (tvx::make_ref (m.get ()));
    return out;
  }

  bool no_more_pads ()
  {
    std::scoped_lock guard (lock_);
    return no_more_pads_;
  }

private:
  static TvxPadProbeReturn probe_cb (TvxPad *pad, TvxPadProbeInfo *info, gpointer data)
  {
    auto *self = static_cast<Reader *> (data);
    std::scoped_lock guard (self->lock_);
    PadRecord &r = self->pads_[pad];
    if (info->type & TVX_PAD_PROBE_TYPE_BUFFER) {
      TvxBuffer *b = TVX_PAD_PROBE_INFO_BUFFER (info);
      Seen s{ TVX_BUFFER_PTS (b), TVX_BUFFER_DTS (b), TVX_BUFFER_DURATION (b), TVX_MINI_OBJECT_FLAGS (b), {} };
      s.bytes.resize (tvx_buffer_get_size (b));
      tvx_buffer_extract (b, 0, s.bytes.data (), s.bytes.size ());
      r.buffers.push_back (std::move (s));
      return TVX_PAD_PROBE_OK;
    }
    TvxEvent *e = TVX_PAD_PROBE_INFO_EVENT (info);
    switch (TVX_EVENT_TYPE (e)) {
    case TVX_EVENT_SEGMENT: {
      const TvxSegment *seg;
      tvx_event_parse_segment (e, &seg);
      r.segments.push_back (*seg);
      r.segment_at.push_back (r.buffers.size ());
      break;
    }
    case TVX_EVENT_STREAM_START: {
      const gchar *id;
      tvx_event_parse_stream_start (e, &id);
      r.stream_id = id;
      tvx_event_parse_stream_flags (e, &r.stream_flags);
      break;
    }
    case TVX_EVENT_CAPS: {
      TvxCaps *caps;
      tvx_event_parse_caps (e, &caps);
      gchar *s = tvx_caps_to_string (caps);
      r.caps = s;
      g_free (s);
      break;
    }
    case TVX_EVENT_TAG: {
      TvxTagList *tags;
      tvx_event_parse_tag (e, &tags);
      r.tags = tvx::make_ref (tags);
      break;
    }
    case TVX_EVENT_EOS: r.eos = true; break;
    default: break;
    }
    return TVX_PAD_PROBE_OK;
  }

  static TvxPadProbeReturn sink_eos_cb (TvxPad *pad, TvxPadProbeInfo *info, gpointer data)
  {
    auto *self = static_cast<Reader *> (data);
    if (TVX_EVENT_TYPE (TVX_PAD_PROBE_INFO_EVENT (info)) == TVX_EVENT_EOS) {
      std::scoped_lock guard (self->lock_);
      self->eos_from_.insert (TVX_OBJECT_PARENT (pad));
      self->cond_.notify_all ();
    }
    return TVX_PAD_PROBE_OK;
  }

  static void pad_added_cb (TvxElement *, TvxPad *pad, gpointer data)
  {
    auto *self = static_cast<Reader *> (data);
    {
      std::scoped_lock guard (self->lock_);
      self->pads_[pad].name = TVX_PAD_NAME (pad);
    }
    /* the sticky events sent before the pad was added are seen when the
     * link passes them on, so the probe goes on before the link */
    tvx_pad_add_probe (pad, TvxPadProbeType (TVX_PAD_PROBE_TYPE_BUFFER | TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                       probe_cb, self, nullptr);
    TvxElement *queue = self->queues_ ? tvx_element_factory_make ("queue", nullptr) : nullptr;
    TvxElement *sink = tvx_element_factory_make ("fakesink", nullptr);
    g_object_set (sink, "sync", FALSE, nullptr);
    if (queue)
      tvx_bin_add (TVX_BIN (self->pipeline_.get ()), queue);
    tvx_bin_add (TVX_BIN (self->pipeline_.get ()), sink);
    {
      std::scoped_lock guard (self->lock_);
      self->sinks_.push_back (sink);
    }
    if (queue)
      tvx_element_link (queue, sink);
    TvxPad *sinkpad = tvx_element_get_static_pad (sink, "sink");
    tvx_pad_add_probe (sinkpad, TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, sink_eos_cb, self, nullptr);
    tvx_element_sync_state_with_parent (sink);
    if (queue)
      tvx_element_sync_state_with_parent (queue);
    TvxPad *qsink = queue ? tvx_element_get_static_pad (queue, "sink") : TVX_PAD (g_object_ref (sinkpad));
    EXPECT_EQ (tvx_pad_link (pad, qsink), TVX_PAD_LINK_OK);
    g_object_unref (qsink);
    g_object_unref (sinkpad);
  }

  void watch ()
  {
    g_signal_connect (demux_, "pad-added", G_CALLBACK (pad_added_cb), this);
    g_signal_connect (demux_, "no-more-pads", G_CALLBACK (no_more_pads_cb), this);
    tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline_.get ()));
    tvx_bus_set_sync_handler (bus.get (), sync_cb, this, nullptr);
  }

  static TvxBusSyncReply sync_cb (TvxBus *, TvxMessage *message, gpointer data)
  {
    auto *self = static_cast<Reader *> (data);
    std::scoped_lock guard (self->lock_);
    if (TVX_MESSAGE_SRC (message) == TVX_OBJECT (self->demux_))
      self->messages_.push_back (tvx::make_ref (message));
    if (TVX_MESSAGE_TYPE (message) == TVX_MESSAGE_ERROR && self->error_.empty ()) {
      GError *err = nullptr;
      tvx_message_parse_error (message, &err, nullptr);
      self->error_ = err->message;
      g_error_free (err);
      self->cond_.notify_all ();
    }
    return TVX_BUS_PASS;
  }

  static void no_more_pads_cb (TvxElement *, gpointer data)
  {
    auto *self = static_cast<Reader *> (data);
    std::scoped_lock guard (self->lock_);
    self->no_more_pads_ = true;
    self->cond_.notify_all ();
  }

  tvx::RefPtr<TvxElement> pipeline_;
  TvxElement *demux_;
  bool queues_ = true;
  std::mutex lock_;
  std::condition_variable cond_;
  std::vector<TvxElement *> sinks_; /* the pipeline holds them */
  std::map<TvxPad *, PadRecord> pads_;
  std::vector<tvx::RefPtr<TvxMessage>> messages_;
  std::set<gpointer> eos_from_; /* sinks an EOS event reached */
  std::string error_;           /* the first error's text */
  bool no_more_pads_ = false;
};

} // namespace tvxmtest
