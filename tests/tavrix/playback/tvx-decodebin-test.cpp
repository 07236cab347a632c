/* decodebin and uridecodebin with small test elements: a demuxer that reads
 * a text file naming its streams' media types, and decoders from those types
 * to raw caps. Raw pads appear with "pad-added" and "no-more-pads"; a stream
 * nobody decodes gives a missing-plug-in message; nothing decodable gives an
 * error; the "caps" property and "autoplug-continue" stop plugging early;
 * uridecodebin keeps the demuxer's stream ids. */
#include "support/tvx-test-elements.hh"

#include <tvx/tvx-caps.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-element-link.h>
#include <tvx/tvx-error.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-uri.h>

#include <glib/gstdio.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

TVX_DEFINE_REF_OPS (TvxCaps, tvx_caps_ref, tvx_caps_unref);

namespace {

constexpr int buffers_per_stream = 5;

/* ---- a demuxer: the file's text is "type1;type2;..."; stream i carries
 * buffers of the byte i ---- */

struct TestDemux {
  TvxElement parent;
  TvxPad *sinkpad;
  std::vector<TvxPad *> *srcpads; /* streaming thread */
};
struct TestDemuxClass {
  TvxElementClass parent_class;
};

TvxStaticPadTemplate demux_sink =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("text/plain"));
TvxStaticPadTemplate demux_src =
    TVX_STATIC_PAD_TEMPLATE ("src_%u", TVX_PAD_SRC, TVX_PAD_SOMETIMES, TVX_STATIC_CAPS_ANY);

G_DEFINE_TYPE (TestDemux, test_demux, TVX_TYPE_ELEMENT)

TvxFlowReturn
test_demux_chain (TvxPad *, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  auto *self = reinterpret_cast<TestDemux *> (parent);
  if (!self->srcpads->empty ()) {
    tvx_buffer_unref (buffer);
    return TVX_FLOW_OK;
  }
  TvxMapInfo map;
  tvx_buffer_map (buffer, &map, TVX_MAP_READ);
  std::string text (reinterpret_cast<const char *> (map.data), map.size);
  tvx_buffer_unmap (buffer, &map);
  tvx_buffer_unref (buffer);
  while (!text.empty () && g_ascii_isspace (text.back ()))
    text.pop_back ();
  g_auto (GStrv) types = g_strsplit (text.c_str (), ";", -1);
  for (guint i = 0; types[i]; i++) {
    char name[16], id[16];
    g_snprintf (name, sizeof name, "src_%u", i);
    g_snprintf (id, sizeof id, "s/%03u", i);
    TvxPad *pad = tvx_pad_new_from_static_template (&demux_src, name);
    tvx_pad_use_fixed_caps (pad);
    tvx_pad_set_active (pad, TRUE);
    tvx_element_add_pad (TVX_ELEMENT_CAST (self), pad);
    self->srcpads->push_back (pad);
    tvx_pad_push_event (pad, tvx_event_new_stream_start (id));
    tvx_pad_push_event (pad, tvx_event_new_caps (tvx_caps_from_string (types[i])));
    TvxSegment segment;
    tvx_segment_init (&segment, TVX_FORMAT_TIME);
    tvx_pad_push_event (pad, tvx_event_new_segment (&segment));
  }
  tvx_element_no_more_pads (TVX_ELEMENT_CAST (self));
  for (int n = 0; n < buffers_per_stream; n++) {
    for (guint i = 0; i < self->srcpads->size (); i++) {
      TvxBuffer *out = tvx_buffer_new_allocate (nullptr, 4, nullptr);
      tvx_buffer_memset (out, 0, guint8 (i), 4);
      TVX_BUFFER_PTS (out) = n * TVX_MSECOND;
      TVX_BUFFER_DURATION (out) = TVX_MSECOND;
      /* an undecodable stream is not linked: that is not an error */
      tvx_pad_push ((*self->srcpads)[i], out);
    }
  }
  return TVX_FLOW_OK;
}

gboolean
test_demux_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *self = reinterpret_cast<TestDemux *> (parent);
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_EOS:
    for (TvxPad *src : *self->srcpads)
      tvx_pad_push_event (src, tvx_event_ref (event));
    tvx_event_unref (event);
    return TRUE;
  case TVX_EVENT_CAPS:
  case TVX_EVENT_SEGMENT:
  case TVX_EVENT_STREAM_START:
    tvx_event_unref (event);
    return TRUE;
  default:
    return tvx_pad_event_default (pad, parent, event);
  }
}

TvxStateChangeReturn
test_demux_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  TvxStateChangeReturn ret = TVX_ELEMENT_CLASS (test_demux_parent_class)->change_state (element, transition);
  auto *self = reinterpret_cast<TestDemux *> (element);
  if (transition == TVX_STATE_CHANGE_PAUSED_TO_READY) {
    for (TvxPad *pad : *self->srcpads)
      tvx_element_remove_pad (element, pad);
    self->srcpads->clear ();
  }
  return ret;
}

void
test_demux_finalize (GObject *object) noexcept
{
  delete reinterpret_cast<TestDemux *> (object)->srcpads;
  G_OBJECT_CLASS (test_demux_parent_class)->finalize (object);
}

void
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

void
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
  const char *out_caps;
};

struct DecoderKind {
  const char *factory, *in_caps, *out_caps, *klass;
};
const DecoderKind decoder_kinds[] = {
  { "testdeca", "test/x-enc-a", "video/x-raw, format=(string)GRAY8, width=(int)2, height=(int)2", "Codec/Decoder/Video" },
  { "testdecb", "test/x-enc-b", "audio/x-raw, format=(string)S16LE, rate=(int)8000, channels=(int)1", "Codec/Decoder/Audio" },
};

TvxFlowReturn
test_dec_chain (TvxPad *, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  return tvx_pad_push (reinterpret_cast<TestDec *> (parent)->srcpad, buffer);
}

gboolean
test_dec_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *self = reinterpret_cast<TestDec *> (parent);
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_CAPS) {
    tvx_event_unref (event);
    auto *klass = reinterpret_cast<TestDecClass *> (G_OBJECT_GET_CLASS (self));
    return tvx_pad_push_event (self->srcpad, tvx_event_new_caps (tvx_caps_from_string (klass->out_caps)));
  }
  return tvx_pad_event_default (pad, parent, event);
}

void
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

void
test_dec_init (GTypeInstance *instance, gpointer klass)
{
  auto *self = reinterpret_cast<TestDec *> (instance);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  self->sinkpad = tvx_pad_new_from_template (tvx_element_class_get_pad_template (element_class, "sink"), "sink");
  tvx_pad_set_chain_function_full (self->sinkpad, test_dec_chain, nullptr, nullptr);
  tvx_pad_set_event_function_full (self->sinkpad, test_dec_event, nullptr, nullptr);
  tvx_element_add_pad (TVX_ELEMENT_CAST (self), self->sinkpad);
  self->srcpad = tvx_pad_new_from_template (tvx_element_class_get_pad_template (element_class, "src"), "src");
  tvx_pad_use_fixed_caps (self->srcpad);
  tvx_element_add_pad (TVX_ELEMENT_CAST (self), self->srcpad);
}

void
register_test_elements ()
{
  static bool done = false;
  if (done)
    return;
  done = true;
  tvx_element_register (nullptr, "testdemux", TVX_RANK_PRIMARY, test_demux_get_type ());
  for (const DecoderKind &kind : decoder_kinds) {
    GTypeInfo info{};
    info.class_size = sizeof (TestDecClass);
    info.class_init = test_dec_class_init;
    info.class_data = &kind;
    info.instance_size = sizeof (TestDec);
    info.instance_init = test_dec_init;
    std::string type_name = std::string ("TestDec_") + kind.factory;
    GType type = g_type_register_static (TVX_TYPE_ELEMENT, type_name.c_str (), &info, GTypeFlags (0));
    tvx_element_register (nullptr, kind.factory, TVX_RANK_PRIMARY, type);
  }
}

/* ---- the fixture: a file, decodebin or uridecodebin, a fakesink per pad ---- */

struct Exposed {
  std::string caps;
  std::string stream_id;
  std::atomic<int> buffers{ 0 };
  std::atomic<int> first_byte{ -1 };
};

class DecodeBin : public ::testing::Test {
protected:
  static void SetUpTestSuite ()
  {
    testel::init_framework ();
    register_test_elements ();
  }

  void SetUp () override
  {
    char *path = nullptr;
    int fd = g_file_open_tmp ("decodebin-XXXXXX.txt", &path, nullptr);
    ASSERT_GE (fd, 0);
    close (fd);
    file_ = path;
    g_free (path);
    pipeline_ = tvx::sink_ref (tvx_pipeline_new (nullptr));
  }

  void TearDown () override
  {
    if (pipeline_)
      tvx_element_set_state (pipeline_.get (), TVX_STATE_NULL);
    pipeline_.reset ();
    sinks_.clear ();
    for (Exposed *e : exposed_)
      delete e;
    g_unlink (file_.c_str ());
  }

  void write_streams (const char *types) { ASSERT_TRUE (g_file_set_contents (file_.c_str (), types, -1, nullptr)); }

  static TvxPadProbeReturn count_cb (TvxPad *pad, TvxPadProbeInfo *info, gpointer data) noexcept
  {
    auto *e = static_cast<Exposed *> (data);
    if (TVX_PAD_PROBE_INFO_TYPE (info) & TVX_PAD_PROBE_TYPE_BUFFER) {
      TvxMapInfo map;
      TvxBuffer *buffer = TVX_PAD_PROBE_INFO_BUFFER (info);
      if (tvx_buffer_map (buffer, &map, TVX_MAP_READ)) {
        e->first_byte = map.size ? map.data[0] : -1;
        tvx_buffer_unmap (buffer, &map);
      }
      e->buffers++;
    }
    (void) pad;
    return TVX_PAD_PROBE_OK;
  }

  static void pad_added_cb (TvxElement *, TvxPad *pad, gpointer data) noexcept
  {
    auto *self = static_cast<DecodeBin *> (data);
    auto *e = new Exposed ();
    tvx::RefPtr<TvxCaps> caps (tvx_pad_get_current_caps (pad));
    if (caps) {
      char *text = tvx_caps_to_string (caps.get ());
      e->caps = text;
      g_free (text);
    }
    char *id = tvx_pad_get_stream_id (pad);
    e->stream_id = tvx::to_string (id);
    g_free (id);
    TvxElement *sink = tvx_element_factory_make ("fakesink", nullptr);
    {
      std::scoped_lock guard (self->lock_);
      self->exposed_.push_back (e);
      self->sinks_.push_back (tvx::make_ref (sink));
    }
    g_object_set (sink, "sync", FALSE, nullptr);
    tvx_bin_add (TVX_BIN (self->pipeline_.get ()), sink);
    TvxPad *sinkpad = tvx_element_get_static_pad (sink, "sink");
    tvx_pad_add_probe (sinkpad, TVX_PAD_PROBE_TYPE_BUFFER, count_cb, e, nullptr);
    EXPECT_EQ (tvx_pad_link (pad, sinkpad), TVX_PAD_LINK_OK);
    tvx_object_unref (sinkpad);
    tvx_element_sync_state_with_parent (sink);
  }

  static void no_more_pads_cb (TvxElement *, gpointer data) noexcept
  {
    static_cast<DecodeBin *> (data)->no_more_pads_++;
  }

  /* filesrc ! decodebin, or uridecodebin alone; returns the decoding bin */
  TvxElement *build (bool uri)
  {
    TvxElement *bin;
    if (uri) {
      bin = tvx_element_factory_make ("uridecodebin", nullptr);
      char *u = g_filename_to_uri (file_.c_str (), nullptr, nullptr);
      g_object_set (bin, "uri", u, nullptr);
      g_free (u);
      tvx_bin_add (TVX_BIN (pipeline_.get ()), bin);
    } else {
      TvxElement *src = tvx_element_factory_make ("filesrc", nullptr);
      g_object_set (src, "location", file_.c_str (), nullptr);
      bin = tvx_element_factory_make ("decodebin", nullptr);
      tvx_bin_add_many (TVX_BIN (pipeline_.get ()), src, bin, nullptr);
      EXPECT_TRUE (tvx_element_link (src, bin));
    }
    g_signal_connect (bin, "pad-added", G_CALLBACK (pad_added_cb), this);
    g_signal_connect (bin, "no-more-pads", G_CALLBACK (no_more_pads_cb), this);
    return bin;
  }

  /* Plays to EOS or ERROR; answers the end and the missing-plug-in details. */
  TvxMessageType run (std::vector<std::string> *missing, GError **error = nullptr)
  {
    tvx_element_set_state (pipeline_.get (), TVX_STATE_PLAYING);
    tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline_.get ()));
    for (;;) {
      tvx::RefPtr<TvxMessage> m (tvx_bus_timed_pop_filtered (
          bus.get (), 10 * TVX_SECOND, TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR | TVX_MESSAGE_ELEMENT)));
      if (!m)
        return TvxMessageType (0);
      if (TVX_MESSAGE_TYPE (m.get ()) == TVX_MESSAGE_ELEMENT) {
        const TvxStructure *s = tvx_message_get_structure (m.get ());
        if (s && tvx_structure_has_name (s, "missing-plugin") && missing) {
          const TvxCaps *detail = nullptr;
          const GValue *v = tvx_structure_get_value (s, "detail");
          if (v && G_VALUE_HOLDS (v, TVX_TYPE_CAPS))
            detail = static_cast<const TvxCaps *> (g_value_get_boxed (v));
          char *text = detail ? tvx_caps_to_string (detail) : g_strdup ("(none)");
          missing->push_back (std::string (tvx_structure_get_string (s, "type")) + " " + text + " " +
                              tvx_structure_get_string (s, "name"));
          g_free (text);
        }
        continue;
      }
      if (TVX_MESSAGE_TYPE (m.get ()) == TVX_MESSAGE_ERROR && error)
        tvx_message_parse_error (m.get (), error, nullptr);
      return TVX_MESSAGE_TYPE (m.get ());
    }
  }

  std::string file_;
  tvx::RefPtr<TvxElement> pipeline_;
  std::mutex lock_;
  std::vector<Exposed *> exposed_; /* under lock_ */
  std::vector<tvx::RefPtr<TvxElement>> sinks_; /* under lock_ */
  std::atomic<int> no_more_pads_{ 0 };
};

TEST_F (DecodeBin, PlugsDemuxerAndDecodersAndGivesRawPads)
{
  write_streams ("test/x-enc-a;test/x-enc-b");
  TvxElement *dbin = build (false);
  std::vector<std::string> missing;
  ASSERT_EQ (run (&missing), TVX_MESSAGE_EOS);
  EXPECT_TRUE (missing.empty ());
  EXPECT_EQ (no_more_pads_.load (), 1);
  std::scoped_lock guard (lock_);
  ASSERT_EQ (exposed_.size (), 2u);
  std::map<std::string, int> bytes_by_caps;
  for (Exposed *e : exposed_) {
    EXPECT_EQ (e->buffers.load (), buffers_per_stream) << e->caps;
    bytes_by_caps[e->caps.substr (0, e->caps.find (','))] = e->first_byte;
  }
  EXPECT_EQ (bytes_by_caps["video/x-raw"], 0);
  EXPECT_EQ (bytes_by_caps["audio/x-raw"], 1);
  /* the pads are named in order and the chain holds demuxer, queues and decoders */
  tvx::RefPtr<TvxPad> src0 (tvx_element_get_static_pad (dbin, "src_0"));
  tvx::RefPtr<TvxPad> src1 (tvx_element_get_static_pad (dbin, "src_1"));
  EXPECT_TRUE (src0 && src1);
  EXPECT_EQ (TVX_BIN (dbin)->numchildren, 6); /* typefind, demuxer, 2 queues, 2 decoders */
}

struct MissingCase {
  const char *streams;
  size_t exposed;
  const char *missing;       /* the missing-plug-in detail expected */
  TvxMessageType end;
};

class DecodeBinMissing : public DecodeBin, public ::testing::WithParamInterface<MissingCase> {};

TEST_P (DecodeBinMissing, PostsMissingPluginAndErrorsOnlyWhenNothingPlays)
{
  const MissingCase &c = GetParam ();
  write_streams (c.streams);
  build (false);
  std::vector<std::string> missing;
  GError *error = nullptr;
  EXPECT_EQ (run (&missing, &error), c.end);
  ASSERT_EQ (missing.size (), 1u);
  EXPECT_EQ (missing[0], c.missing);
  if (c.end == TVX_MESSAGE_ERROR) {
    ASSERT_NE (error, nullptr);
    EXPECT_TRUE (g_error_matches (error, TVX_CORE_ERROR, TVX_CORE_ERROR_MISSING_PLUGIN)) << error->message;
    EXPECT_EQ (no_more_pads_.load (), 0);
  }
  g_clear_error (&error);
  std::scoped_lock guard (lock_);
  EXPECT_EQ (exposed_.size (), c.exposed);
}

INSTANTIATE_TEST_SUITE_P (Table, DecodeBinMissing, ::testing::Values (
    MissingCase{ "test/x-enc-a;test/x-unknown", 1, "decoder test/x-unknown test/x-unknown decoder", TVX_MESSAGE_EOS },
    MissingCase{ "test/x-unknown", 0, "decoder test/x-unknown test/x-unknown decoder", TVX_MESSAGE_ERROR }));

gboolean
stop_at_b_cb (TvxElement *, TvxPad *, TvxCaps *caps, gpointer) noexcept
{
  return !g_str_equal (tvx_structure_get_name (tvx_caps_get_structure (caps, 0)), "test/x-enc-b");
}

TEST_F (DecodeBin, CapsPropertyAndAutoplugContinueStopEarly)
{
  write_streams ("test/x-enc-a;test/x-enc-b");
  TvxElement *dbin = build (false);
  /* stream a stops at its encoded caps through "caps", stream b through the signal */
  tvx::RefPtr<TvxCaps> caps (tvx_caps_from_string ("test/x-enc-a; video/x-raw; audio/x-raw"));
  g_object_set (dbin, "caps", caps.get (), nullptr);
  g_signal_connect (dbin, "autoplug-continue", G_CALLBACK (stop_at_b_cb), nullptr);
  ASSERT_EQ (run (nullptr), TVX_MESSAGE_EOS);
  std::scoped_lock guard (lock_);
  std::vector<std::string> got;
  for (Exposed *e : exposed_)
    got.push_back (e->caps);
  std::sort (got.begin (), got.end ());
  EXPECT_EQ (got, (std::vector<std::string>{ "test/x-enc-a", "test/x-enc-b" }));
}

TEST_F (DecodeBin, UriDecodeBinReadsAFileAndKeepsTheDemuxersStreamIds)
{
  write_streams ("test/x-enc-a;test/x-enc-b");
  build (true);
  ASSERT_EQ (run (nullptr), TVX_MESSAGE_EOS);
  EXPECT_EQ (no_more_pads_.load (), 1);
  std::scoped_lock guard (lock_);
  ASSERT_EQ (exposed_.size (), 2u);
  std::vector<std::string> ids;
  for (Exposed *e : exposed_) {
    ids.push_back (e->stream_id);
    EXPECT_EQ (e->buffers.load (), buffers_per_stream);
  }
  std::sort (ids.begin (), ids.end ());
  EXPECT_EQ (ids, (std::vector<std::string>{ "s/000", "s/001" }));
}

TEST_F (DecodeBin, ReplaysAfterGoingBackToReady)
{
  write_streams ("test/x-enc-a");
  TvxElement *dbin = build (false);
  ASSERT_EQ (run (nullptr), TVX_MESSAGE_EOS);
  ASSERT_EQ (tvx_element_set_state (pipeline_.get (), TVX_STATE_READY), TVX_STATE_CHANGE_SUCCESS);
  /* the pads of the first run are gone */
  tvx::RefPtr<TvxPad> old (tvx_element_get_static_pad (dbin, "src_0"));
  EXPECT_EQ (old, nullptr);
  /* the application's sinks of the old pads go too */
  for (auto &sink : sinks_) {
    tvx_element_set_state (sink.get (), TVX_STATE_NULL);
    tvx_bin_remove (TVX_BIN (pipeline_.get ()), sink.get ());
  }
  sinks_.clear ();
  GError *error = nullptr;
  ASSERT_EQ (run (nullptr, &error), TVX_MESSAGE_EOS) << (error ? error->message : "");
  std::scoped_lock guard (lock_);
  EXPECT_EQ (exposed_.size (), 2u);
  EXPECT_EQ (no_more_pads_.load (), 2);
}

struct BadUriCase {
  const char *uri;
  GQuark (*domain) ();
  int code;
};

class UriDecodeBinBadUri : public DecodeBin, public ::testing::WithParamInterface<BadUriCase> {};

TEST_P (UriDecodeBinBadUri, FailsWithAnError)
{
  TvxElement *bin = tvx_element_factory_make ("uridecodebin", nullptr);
  g_object_set (bin, "uri", GetParam ().uri, nullptr);
  tvx_bin_add (TVX_BIN (pipeline_.get ()), bin);
  EXPECT_EQ (tvx_element_set_state (pipeline_.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
  tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline_.get ()));
  tvx::RefPtr<TvxMessage> m (tvx_bus_timed_pop_filtered (bus.get (), TVX_SECOND, TVX_MESSAGE_ERROR));
  ASSERT_TRUE (m);
  GError *error = nullptr;
  tvx_message_parse_error (m.get (), &error, nullptr);
  EXPECT_TRUE (g_error_matches (error, GetParam ().domain (), GetParam ().code)) << error->message;
  g_clear_error (&error);
}

INSTANTIATE_TEST_SUITE_P (Table, UriDecodeBinBadUri, ::testing::Values (
    BadUriCase{ "nosuchscheme://x/y", tvx_core_error_quark, TVX_CORE_ERROR_MISSING_PLUGIN },
    BadUriCase{ "not a uri", tvx_resource_error_quark, TVX_RESOURCE_ERROR_NOT_FOUND },
    BadUriCase{ "file://remotehost/etc/passwd", tvx_resource_error_quark, TVX_RESOURCE_ERROR_NOT_FOUND }));

} // namespace
