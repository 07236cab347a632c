/* The toy codecs in running pipelines fed by the test sources: through a
 * tee, the decoded branch sees exactly the bytes of the raw branch, for
 * video, image and audio (a table of patterns, formats and waves). */
#include "tavrix/toycodecs/toy-chain.hh"

#include <tvx/tvx-bin.h>
#include <tvx/tvx-parse.h>

#include <mutex>

namespace {

using toytest::Bytes;

struct Collected {
  std::mutex lock;
  std::vector<Bytes> frames;
};

void
handoff_cb (TvxElement *, TvxBuffer *buffer, TvxPad *, gpointer data) noexcept
{
  auto *c = static_cast<Collected *> (data);
  Bytes b = toytest::bytes_of (buffer);
  std::scoped_lock guard (c->lock);
  c->frames.push_back (std::move (b));
}

struct PipelineCase {
  const char *source; /* a raw source with its caps */
  const char *encode; /* the encoding chain */
};

class ToyCodecPipeline : public testing::TestWithParam<PipelineCase> {
protected:
  static void SetUpTestSuite () { toytest::init_framework (); }
};

/* source ! tee: one branch raw, one encoded, parsed and decoded; both sinks
 * see the same bytes, frame by frame. */
TEST_P (ToyCodecPipeline, DecodedEqualsRaw)
{
  g_autofree char *desc = g_strdup_printf (
      "%s ! tee name=t t. ! queue ! fakesink name=raw sync=false signal-handoffs=true "
      "t. ! queue ! %s ! fakesink name=decoded sync=false signal-handoffs=true",
      GetParam ().source, GetParam ().encode);
  GError *error = nullptr;
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_parse_launch (desc, &error));
  ASSERT_NE (pipeline, nullptr) << (error ? error->message : "");
  Collected raw, decoded;
  g_autoptr (TvxElement) raw_sink = tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "raw");
  g_autoptr (TvxElement) decoded_sink = tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "decoded");
  g_signal_connect (raw_sink, "handoff", G_CALLBACK (handoff_cb), &raw);
  g_signal_connect (decoded_sink, "handoff", G_CALLBACK (handoff_cb), &decoded);
  ASSERT_NE (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  g_autoptr (TvxBus) bus = tvx_element_get_bus (pipeline.get ());
  g_autoptr (TvxMessage) m = tvx_bus_timed_pop_filtered (bus, 10 * TVX_SECOND,
                                                         TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
  ASSERT_NE (m, nullptr);
  EXPECT_EQ (TVX_MESSAGE_TYPE (m), TVX_MESSAGE_EOS);
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  ASSERT_EQ (raw.frames.size (), 6u);
  EXPECT_EQ (decoded.frames, raw.frames);
}

INSTANTIATE_TEST_SUITE_P (Table, ToyCodecPipeline, testing::Values (
    PipelineCase{ "videotestsrc num-buffers=6 pattern=ball ! video/x-raw,format=I420,width=48,height=32,framerate=30/1",
                  "tvxtoyvideoenc key-int-max=4 ! tvxtoyvideoparse ! tvxtoyvideodec" },
    PipelineCase{ "videotestsrc num-buffers=6 pattern=snow ! video/x-raw,format=RGBA,width=17,height=9,framerate=30/1",
                  "tvxtoyvideoenc ! tvxtoyvideodec" },
    PipelineCase{ "videotestsrc num-buffers=6 pattern=smpte ! video/x-raw,format=RGB,width=40,height=30,framerate=30/1",
                  "tvxtoyimageenc ! tvxtoyimagedec" },
    PipelineCase{ "audiotestsrc num-buffers=6 samplesperbuffer=300 wave=sine ! audio/x-raw,format=S16LE,rate=22050,channels=2",
                  "tvxtoyaudioenc ! tvxtoyaudiodec" },
    PipelineCase{ "audiotestsrc num-buffers=6 wave=white-noise ! audio/x-raw,format=F32LE,rate=8000,channels=1",
                  "tvxtoyaudioenc ! tvxtoyaudiodec" }));

} // namespace
