/* The mock decryptor: caps transformed between the encrypted and the clear
 * side, and buffers passing through unchanged. */
#include <gtest/gtest.h>
#include <tvx/tvx.h>
#include <tvx/tvx-glue.hh>
#include <tvx/base/tvx-base-transform.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/validate.h>

#include <mutex>
#include <vector>

// Tests an element from two sides: calls its class's transform_caps directly with a table of caps,
// and runs it in PLAYING between two bare pads. make_decryptor brings the library up once per
// process and gives each test a new element. In the streaming test the events and buffers go in at
// an upstream pad, and a chain function on the downstream pad stores what comes out in a
// Collector. The Collector's lock guards the stored buffers, which the test reads after the
// element has gone back to NULL.
TVX_DEFINE_REF_OPS (TvxBuffer, tvx_buffer_ref, tvx_buffer_unref);

namespace {

/* The runner registers the element; one runner per process is enough. */
TvxElement *
make_decryptor ()
{
  // A static local is initialised on the first call only, so later tests reuse the running
  // library. Both init calls must come before the first factory lookup below.
  static bool registered = [] {
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    return true;
  }();
  (void) registered;
  return tvx_element_factory_make ("mockdecryptor", nullptr);
}

// Goes through the class's function pointer, so no pads are linked and nothing is negotiated.
// Returning text lets a failed comparison print both caps in full.
std::string
transformed (TvxElement *element, TvxPadDirection direction, const char *caps_text, const char *filter_text)
{
  auto *klass = reinterpret_cast<TvxBaseTransformClass *> (G_OBJECT_GET_CLASS (element));
  g_autoptr (TvxCaps) caps = tvx_caps_from_string (caps_text);
  // A null filter_text stands for a call without a filter; parsing is skipped because there is no
  // string to parse.
  g_autoptr (TvxCaps) filter = filter_text ? tvx_caps_from_string (filter_text) : nullptr;
  // The result belongs to the caller, so g_autoptr releases it. A null result is handled before
  // tvx_caps_to_string sees it, which keeps it apart from empty caps, printed as EMPTY.
  g_autoptr (TvxCaps) out = klass->transform_caps (TVX_BASE_TRANSFORM_CAST (element), direction, caps, filter);
  if (!out)
    return "(null)";
  // The std::string return value is built before the locals are destroyed, so the text is copied
  // before g_autofree frees it.
  g_autofree char *text = tvx_caps_to_string (out);
  return text;
}

// One row of the table below. The text in out is matched against serialised caps, so it must spell
// out field types: mpegversion=1 goes in and mpegversion=(int)1 comes back.
struct CapsCase {
  TvxPadDirection direction;
  const char *in, *filter, *out;
};

class MockDecryptorCaps : public testing::TestWithParam<CapsCase> {};

} // namespace

TEST (MockDecryptor, IsRegisteredWithItsMetadata)
{
  auto element = tvx::sink_ref (make_decryptor ());
  ASSERT_NE (element, nullptr);
  auto factory = tvx::take_ref (tvx_element_factory_find ("mockdecryptor"));
  EXPECT_EQ (tvx_plugin_feature_get_rank (TVX_PLUGIN_FEATURE (factory.get ())), (guint) TVX_RANK_MARGINAL);
  EXPECT_STREQ (G_OBJECT_TYPE_NAME (element.get ()), "TvxMockDecryptor");
  auto *klass = TVX_ELEMENT_GET_CLASS (element.get ());
  EXPECT_STREQ (tvx_element_class_get_metadata (klass, "long-name"), "Mock decryptor element for unit tests");
  EXPECT_STREQ (tvx_element_class_get_metadata (klass, "klass"), "Decryptor");
  EXPECT_STREQ (tvx_element_class_get_metadata (klass, "description"), "Use in unit tests");
}

TEST_P (MockDecryptorCaps, Transforms)
{
  auto element = tvx::sink_ref (make_decryptor ());
  const CapsCase &c = GetParam ();
  EXPECT_EQ (transformed (element.get (), c.direction, c.in, c.filter), c.out);
}

// The direction names the pad that the input caps belong to. In the first row, stream-format
// survives while width, height, framerate, profile and level are dropped. In the filter row the
// filter lists audio first, yet video stays first as in the input. An unknown direction gives
// null.
INSTANTIATE_TEST_SUITE_P (
    Table, MockDecryptorCaps,
    testing::Values (
        /* the clear side's description of a stream becomes one encrypted structure */
        CapsCase{ TVX_PAD_SRC,
                  "video/x-h264, stream-format=avc, width=640, height=480, framerate=30/1, profile=high, level=4",
                  nullptr,
                  "application/x-cenc, stream-format=(string)avc, "
                  "protection-system=(string)edef8ba9-79d6-4ace-a3c8-27dcd51d21ed, "
                  "original-media-type=(string)video/x-h264" },
        /* the encrypted side names the clear type; only its own fields go */
        CapsCase{ TVX_PAD_SINK,
                  "application/x-cenc, original-media-type=audio/mpeg, "
                  "protection-system=edef8ba9-79d6-4ace-a3c8-27dcd51d21ed, mpegversion=1",
                  nullptr, "audio/mpeg, mpegversion=(int)1" },
        /* structures that do not name a clear type contribute nothing */
        CapsCase{ TVX_PAD_SINK, "application/x-cenc, protection-system=abc; video/x-raw", nullptr, "EMPTY" },
        /* two structures differing only in a removed field give one */
        CapsCase{ TVX_PAD_SRC, "video/mp4, width=640; video/mp4, width=1280", nullptr,
                  "application/x-cenc, protection-system=(string)edef8ba9-79d6-4ace-a3c8-27dcd51d21ed, "
                  "original-media-type=(string)video/mp4" },
        /* the filter keeps the result's order */
        CapsCase{ TVX_PAD_SINK,
                  "application/x-cenc, original-media-type=video/x-h264; "
                  "application/x-cenc, original-media-type=audio/mpeg",
                  "audio/mpeg; video/x-h264", "video/x-h264; audio/mpeg" },
        CapsCase{ TVX_PAD_UNKNOWN, "video/mp4", nullptr, "(null)" }));

namespace {

/* Collects what the decryptor pushes out. */
struct Collector {
  std::mutex lock;
  std::vector<tvx::RefPtr<TvxBuffer>> buffers;  // under lock
};

// A chain function owns the buffer it is given, so take_ref adopts that reference without adding
// one. It is noexcept because C code calls it.
TvxFlowReturn
collect_chain (TvxPad *pad, TvxObject *, TvxBuffer *buffer) noexcept
{
  // The collector's address was handed over when the chain function was set on the pad.
  auto *collector = static_cast<Collector *> (pad->chaindata);
  std::scoped_lock guard (collector->lock);
  collector->buffers.push_back (tvx::take_ref (buffer));
  return TVX_FLOW_OK;
}

// Owns the event and must release it. Returning TRUE matters, because the test asserts that its
// stream-start, caps and segment events are accepted.
gboolean
accept_all_event (TvxPad *, TvxObject *, TvxEvent *event) noexcept
{
  tvx_event_unref (event);
  return TRUE;
}

} // namespace

TEST (MockDecryptor, BuffersPassUnchanged)
{
  auto element = tvx::sink_ref (make_decryptor ());
  auto upstream = tvx::sink_ref (tvx_pad_new ("up", TVX_PAD_SRC));
  auto downstream = tvx::sink_ref (tvx_pad_new ("down", TVX_PAD_SINK));
  // The pad keeps just the address of this local, so pushing must end before it goes out of scope.
  Collector collector;
  tvx_pad_set_chain_function_full (downstream.get (), collect_chain, &collector, nullptr);
  tvx_pad_set_event_function_full (downstream.get (), accept_all_event, nullptr, nullptr);
  auto sink = tvx::take_ref (tvx_element_get_static_pad (element.get (), "sink"));
  auto src = tvx::take_ref (tvx_element_get_static_pad (element.get (), "src"));
  ASSERT_EQ (tvx_pad_link (upstream.get (), sink.get ()), TVX_PAD_LINK_OK);
  ASSERT_EQ (tvx_pad_link (src.get (), downstream.get ()), TVX_PAD_LINK_OK);
  // These two pads belong to no element, so the state change below does not activate them.
  tvx_pad_set_active (upstream.get (), TRUE);
  tvx_pad_set_active (downstream.get (), TRUE);
  ASSERT_NE (tvx_element_set_state (element.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);

  // Stream-start, caps and segment have to arrive in this order, ahead of the first buffer.
  ASSERT_TRUE (tvx_pad_push_event (upstream.get (), tvx_event_new_stream_start ("cenc-stream")));
  g_autoptr (TvxCaps) caps = tvx_caps_from_string (
      "application/x-cenc, original-media-type=(string)video/x-h264, "
      "protection-system=(string)edef8ba9-79d6-4ace-a3c8-27dcd51d21ed");
  ASSERT_TRUE (tvx_pad_push_event (upstream.get (), tvx_event_new_caps (caps)));
  TvxSegment segment;
  tvx_segment_init (&segment, TVX_FORMAT_TIME);
  ASSERT_TRUE (tvx_pad_push_event (upstream.get (), tvx_event_new_segment (&segment)));

  struct Sent {
    guint8 byte;
    TvxClockTime pts, duration;
    guint flags;
  };
  // Each buffer has its own fill byte and start time, so a swapped, lost or repeated buffer shows
  // up in the comparison.
  const Sent sent[] = { { 0x11, 0, 40 * TVX_MSECOND, TVX_BUFFER_FLAG_DISCONT },
                        { 0x22, 40 * TVX_MSECOND, 40 * TVX_MSECOND, TVX_BUFFER_FLAG_DELTA_UNIT },
                        { 0x33, 80 * TVX_MSECOND, 40 * TVX_MSECOND, 0 } };
  for (const Sent &s : sent) {
    TvxBuffer *buffer = tvx_buffer_new_allocate (nullptr, 16, nullptr);
    tvx_buffer_memset (buffer, 0, s.byte, 16);
    TVX_BUFFER_PTS (buffer) = s.pts;
    TVX_BUFFER_DURATION (buffer) = s.duration;
    TVX_BUFFER_FLAG_SET (buffer, s.flags);
    // The push takes over the buffer reference, so nothing is released here.
    ASSERT_EQ (tvx_pad_push (upstream.get (), buffer), TVX_FLOW_OK);
  }

  tvx_element_set_state (element.get (), TVX_STATE_NULL);
  /* streaming is over: nothing pushes any more */
  std::scoped_lock guard (collector.lock);
  // The count is asserted first because the loop indexes the collected buffers by position.
  ASSERT_EQ (collector.buffers.size (), G_N_ELEMENTS (sent));
  for (size_t i = 0; i < G_N_ELEMENTS (sent); i++) {
    TvxBuffer *out = collector.buffers[i].get ();
    EXPECT_EQ (TVX_BUFFER_PTS (out), sent[i].pts);
    EXPECT_EQ (TVX_BUFFER_DURATION (out), sent[i].duration);
    // The mask leaves other flag bits out of the comparison. For the third buffer the expected
    // value 0 means that neither of the two flags was added.
    EXPECT_EQ (TVX_BUFFER_FLAGS (out) & (TVX_BUFFER_FLAG_DISCONT | TVX_BUFFER_FLAG_DELTA_UNIT), sent[i].flags);
    guint8 expected[16];
    memset (expected, sent[i].byte, sizeof expected);
    EXPECT_EQ (tvx_buffer_memcmp (out, 0, expected, sizeof expected), 0);
  }
}
