/* Test elements for the auto-plugging tests: a demuxer reading a text file
 * that names its streams' media types ("type1;type2;..."), whose stream i
 * carries buffers filled with the byte i and id "s/00i", and decoders from
 * those types to raw caps (a: video, b: audio, c: text). */
#pragma once

#include "support/tvx-test-elements.hh"

#include <tvx/tvx-caps.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-stream-collection.h>
#include <tvx/tvx-stream.h>

#include <string>
#include <vector>

namespace playtest {

// A sink that plays one stream to the end once therefore sees exactly five buffers; a test that
// plays twice expects ten.
inline constexpr int buffers_per_stream = 5;

/* ---- a demuxer: the file's text is "type1;type2;..."; stream i carries
 * buffers of the byte i ---- */

struct TestDemux {
  // The parent instance has to stay the first member, because GObject and the casts here treat a
  // pointer to it and a pointer to the element as the same address.
  TvxElement parent;
  TvxPad *sinkpad;
  // A pointer rather than a plain vector, since GObject hands out zeroed memory and runs no C++
  // constructors: init creates it and finalize deletes it. It holds plain pointers without
  // references of its own, and the index of a pad is its stream number.
  std::vector<TvxPad *> *srcpads; /* streaming thread */
};
struct TestDemuxClass {
  TvxElementClass parent_class;
};

inline TvxStaticPadTemplate demux_sink =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("text/plain"));
// Source pads exist only once the text has been read, and their caps come from that text, so the
// template can promise neither.
inline TvxStaticPadTemplate demux_src =
    TVX_STATIC_PAD_TEMPLATE ("src_%u", TVX_PAD_SRC, TVX_PAD_SOMETIMES, TVX_STATIC_CAPS_ANY);

G_DEFINE_TYPE (TestDemux, test_demux, TVX_TYPE_ELEMENT)

inline TvxFlowReturn
test_demux_chain (TvxPad *, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  auto *self = reinterpret_cast<TestDemux *> (parent);
  // A filled pad list means the text has already been handled, so the streams come from the first
  // buffer alone and later ones are dropped. The list is emptied on the way to READY, which lets
  // the next run start over.
  if (!self->srcpads->empty ()) {
    tvx_buffer_unref (buffer);
    return TVX_FLOW_OK;
  }
  TvxMapInfo map;
  tvx_buffer_map (buffer, &map, TVX_MAP_READ);
  // The mapped bytes have no terminating zero and are gone after the unmap, so they are copied
  // with their length first.
  std::string text (reinterpret_cast<const char *> (map.data), map.size);
  tvx_buffer_unmap (buffer, &map);
  tvx_buffer_unref (buffer);
  // Without this a newline at the end of the file would become part of the last stream's caps
  // string.
  while (!text.empty () && g_ascii_isspace (text.back ()))
    text.pop_back ();
  // "test/x-enc-a;test/x-enc-b" gives two entries and so the pads src_0 and src_1 with the ids
  // s/000 and s/001. An empty text gives no entries, and then neither pads nor buffers.
  g_auto (GStrv) types = g_strsplit (text.c_str (), ";", -1);
  for (guint i = 0; types[i]; i++) {
    char name[16], id[16];
    g_snprintf (name, sizeof name, "src_%u", i);
    g_snprintf (id, sizeof id, "s/%03u", i);
    TvxPad *pad = tvx_pad_new_from_static_template (&demux_src, name);
    tvx_pad_use_fixed_caps (pad);
    // The pad is activated before it is added, so that whoever links it on being told of it can
    // receive the events that follow at once.
    tvx_pad_set_active (pad, TRUE);
    tvx_element_add_pad (TVX_ELEMENT_CAST (self), pad);
    self->srcpads->push_back (pad);
    // Stream-start, caps and segment go out in this order ahead of the first buffer, as downstream
    // has to know the stream and its format before data arrives.
    tvx_pad_push_event (pad, tvx_event_new_stream_start (id));
    TvxCaps *caps = tvx_caps_from_string (types[i]);
    tvx_pad_push_event (pad, tvx_event_new_caps (caps));
    tvx_caps_unref (caps);
    TvxSegment segment;
    tvx_segment_init (&segment, TVX_FORMAT_TIME);
    tvx_pad_push_event (pad, tvx_event_new_segment (&segment));
  }
  // The new collection has a floating reference; sinking it makes it ours, to be released after
  // the message has been posted.
  auto *collection = TVX_STREAM_COLLECTION (g_object_ref_sink (tvx_stream_collection_new ("test")));
  for (guint i = 0; types[i]; i++) {
    char id[16];
    // The ids are built just as for the stream-start events, so a stream picked from the
    // collection can be matched to its pad.
    g_snprintf (id, sizeof id, "s/%03u", i);
    TvxCaps *caps = tvx_caps_from_string (types[i]);
    tvx_stream_collection_add_stream (collection, tvx_stream_new (id, caps, TVX_STREAM_TYPE_UNKNOWN,
                                                                  TVX_STREAM_FLAG_NONE));
    tvx_caps_unref (caps);
  }
  tvx_element_post_message (TVX_ELEMENT_CAST (self),
                            tvx_message_new_stream_collection (TVX_OBJECT (self), collection));
  tvx_object_unref (collection);
  // Sent after the last pad was added and before the first buffer, so listeners know the full set
  // of streams before data flows.
  tvx_element_no_more_pads (TVX_ELEMENT_CAST (self));
  // The streams are interleaved: buffer n of each goes out before buffer n + 1 of the first.
  // Timestamps run from 0 to 4 ms in every stream, so none gets ahead of the others by more than
  // one buffer.
  for (int n = 0; n < buffers_per_stream; n++) {
    for (guint i = 0; i < self->srcpads->size (); i++) {
      TvxBuffer *out = tvx_buffer_new_allocate (nullptr, 4, nullptr);
      // The stream number becomes the content: stream 2 sends 02 02 02 02, which lets a sink's
      // probe tell where a buffer came from.
      tvx_buffer_memset (out, 0, guint8 (i), 4);
      TVX_BUFFER_PTS (out) = n * TVX_MSECOND;
      TVX_BUFFER_DURATION (out) = TVX_MSECOND;
      /* an undecodable stream is not linked: that is not an error */
      tvx_pad_push ((*self->srcpads)[i], out);
    }
  }
  return TVX_FLOW_OK;
}

inline gboolean
test_demux_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *self = reinterpret_cast<TestDemux *> (parent);
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_EOS:
    // Every source pad is handed a reference of its own, and the one that came in is dropped
    // afterwards.
    for (TvxPad *src : *self->srcpads)
      tvx_pad_push_event (src, tvx_event_ref (event));
    tvx_event_unref (event);
    return TRUE;
  // These describe the text file, not the streams in it. The chain function sends each source pad
  // its own set, so the incoming ones end here.
  case TVX_EVENT_CAPS:
  case TVX_EVENT_SEGMENT:
  case TVX_EVENT_STREAM_START:
    tvx_event_unref (event);
    return TRUE;
  default:
    return tvx_pad_event_default (pad, parent, event);
  }
}

inline TvxStateChangeReturn
test_demux_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  // The parent class goes first: on the way down it deactivates the pads, which ends the streaming
  // before the pads are removed and the list is cleared below.
  TvxStateChangeReturn ret = TVX_ELEMENT_CLASS (test_demux_parent_class)->change_state (element, transition);
  auto *self = reinterpret_cast<TestDemux *> (element);
  if (transition == TVX_STATE_CHANGE_PAUSED_TO_READY) {
    for (TvxPad *pad : *self->srcpads)
      tvx_element_remove_pad (element, pad);
    self->srcpads->clear ();
  }
  return ret;
}

inline void
test_demux_finalize (GObject *object) noexcept
{
  delete reinterpret_cast<TestDemux *> (object)->srcpads;
  G_OBJECT_CLASS (test_demux_parent_class)->finalize (object);
}

inline void
test_demux_class_init (TestDemuxClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = test_demux_finalize;
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  element_class->change_state = test_demux_change_state;
  tvx_element_class_add_static_pad_template (element_class, &demux_sink);
  tvx_element_class_add_static_pad_template (element_class, &demux_src);
  tvx_element_class_set_static_metadata (element_class, "Test demuxer", "Codec/Demuxer",
                                         "Streams named by a text", "Tavrix developers");
}

inline void
test_demux_init (TestDemux *self)
{
  self->srcpads = new std::vector<TvxPad *> ();
  self->sinkpad = tvx_pad_new_from_static_template (&demux_sink, "sink");
  tvx_pad_set_chain_function_full (self->sinkpad, test_demux_chain, nullptr, nullptr);
  tvx_pad_set_event_function_full (self->sinkpad, test_demux_event, nullptr, nullptr);
  tvx_element_add_pad (TVX_ELEMENT_CAST (self), self->sinkpad);
}

/* ---- decoders: one type per (input caps, output caps) pair ---- */

struct TestDec {
  TvxElement parent;
  TvxPad *sinkpad, *srcpad;
};
struct TestDecClass {
  TvxElementClass parent_class;
  // Points into decoder_kinds, whose entries last as long as the program, so nothing is copied or
  // freed.
  const char *out_caps;
};

struct DecoderKind {
  const char *factory, *in_caps, *out_caps, *klass;
};
// A type missing from this table, such as test/x-unknown, has no decoder among these elements.
inline const DecoderKind decoder_kinds[] = {
  { "testdeca", "test/x-enc-a", "video/x-raw, format=(string)GRAY8, width=(int)2, height=(int)2", "Codec/Decoder/Video" },
  { "testdecb", "test/x-enc-b", "audio/x-raw, format=(string)S16LE, rate=(int)8000, channels=(int)1", "Codec/Decoder/Audio" },
  { "testdecc", "test/x-enc-c", "text/x-raw, format=(string)utf8", "Codec/Decoder/Subtitle" },
};

inline TvxFlowReturn
test_dec_chain (TvxPad *, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  // The data passes unchanged, so the byte the demuxer wrote reaches the sink, and the result from
  // downstream goes back to the caller.
  return tvx_pad_push (reinterpret_cast<TestDec *> (parent)->srcpad, buffer);
}

/* The decoder's own caps go downstream in place of the coded ones. When they
 * cannot because the decoder is shutting down (its source pad is flushing),
 * upstream hears FLUSHING and stops quietly, as from a real decoder. */
inline TvxFlowReturn
test_dec_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *self = reinterpret_cast<TestDec *> (parent);
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_CAPS) {
    tvx_event_unref (event);
    auto *klass = reinterpret_cast<TestDecClass *> (G_OBJECT_GET_CLASS (self));
    TvxCaps *caps = tvx_caps_from_string (klass->out_caps);
    gboolean ok = tvx_pad_push_event (self->srcpad, tvx_event_new_caps (caps));
    tvx_caps_unref (caps);
    if (ok)
      return TVX_FLOW_OK;
    // The flushing flag can be changed by the thread that shuts the pad down, so it is read under
    // the pad's object lock.
    tvx::ObjectLock guard (TVX_OBJECT (self->srcpad));
    return TVX_PAD_IS_FLUSHING (self->srcpad) ? TVX_FLOW_FLUSHING : TVX_FLOW_NOT_NEGOTIATED;
  }
  return tvx_pad_event_default (pad, parent, event) ? TVX_FLOW_OK : TVX_FLOW_ERROR;
}

inline void
test_dec_class_init (gpointer klass, gpointer data)
{
  auto *kind = static_cast<const DecoderKind *> (data);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  reinterpret_cast<TestDecClass *> (klass)->out_caps = kind->out_caps;
  tvx_element_class_add_pad_template (element_class,
      tvx_pad_template_new ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, tvx_caps_from_string (kind->in_caps)));
  tvx_element_class_add_pad_template (element_class,
      tvx_pad_template_new ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, tvx_caps_from_string (kind->out_caps)));
  tvx_element_class_set_static_metadata (element_class, "Test decoder", kind->klass, "Passes data on as raw",
                                         "Tavrix developers");
}

inline void
test_dec_init (GTypeInstance *instance, gpointer klass)
{
  auto *self = reinterpret_cast<TestDec *> (instance);
  // The class passed in is that of the concrete type being created, so one init function finds the
  // right templates for all three decoders.
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  self->sinkpad = tvx_pad_new_from_template (tvx_element_class_get_pad_template (element_class, "sink"), "sink");
  tvx_pad_set_chain_function_full (self->sinkpad, test_dec_chain, nullptr, nullptr);
  tvx_pad_set_event_full_function_full (self->sinkpad, test_dec_event, nullptr, nullptr);
  tvx_element_add_pad (TVX_ELEMENT_CAST (self), self->sinkpad);
  self->srcpad = tvx_pad_new_from_template (tvx_element_class_get_pad_template (element_class, "src"), "src");
  tvx_pad_use_fixed_caps (self->srcpad);
  tvx_element_add_pad (TVX_ELEMENT_CAST (self), self->srcpad);
}

inline void
register_test_elements ()
{
  // googletest runs the suite setup once for each suite built on the fixture, while a GType name
  // can be registered only once per process.
  static bool done = false;
  if (done)
    return;
  done = true;
  tvx_element_register (nullptr, "testdemux", TVX_RANK_PRIMARY, test_demux_get_type ());
  for (const DecoderKind &kind : decoder_kinds) {
    GTypeInfo info{};
    info.class_size = sizeof (TestDecClass);
    info.class_init = test_dec_class_init;
    // GObject reads this pointer when the class is first used, after this function has returned.
    // It must therefore point at the table entry itself, not at a local copy.
    info.class_data = &kind;
    info.instance_size = sizeof (TestDec);
    info.instance_init = test_dec_init;
    std::string type_name = std::string ("TestDec_") + kind.factory;
    GType type = g_type_register_static (TVX_TYPE_ELEMENT, type_name.c_str (), &info, GTypeFlags (0));
    tvx_element_register (nullptr, kind.factory, TVX_RANK_PRIMARY, type);
  }
}

} // namespace playtest
