/* TvxBaseSrc through a test push source: the order of the stream's first
 * events, num-buffers and EOS seqnums, DISCONT marking, flushing and
 * non-flushing seeks, live sources and errors from create. */
#include "tavrix/base/tvx-base-test-support.hh"

namespace {

using basetest::Recorder;

class BaseSrc : public testing::Test {
protected:
  static void SetUpTestSuite () { basetest::init_framework (); }

  void
  start (gint num_buffers, TvxState state = TVX_STATE_PAUSED)
  {
    src = basetest::make_src (num_buffers);
    bus = tvx::take_ref (tvx_bus_new ());
    tvx_element_set_bus (src.get (), bus.get ());
    ASSERT_EQ (tvx_pad_link (tvx_base_src_get_pad (TVX_BASE_SRC (src.get ())), rec.pad), TVX_PAD_LINK_OK);
    tvx_pad_set_active (rec.pad, TRUE);
    if (state != TVX_STATE_NULL)
      tvx_element_set_state (src.get (), state);
  }

  void
  TearDown () override
  {
    if (src) {
      EXPECT_EQ (tvx_element_set_state (src.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
      tvx_pad_set_active (rec.pad, FALSE);
      tvx_pad_unlink (tvx_base_src_get_pad (TVX_BASE_SRC (src.get ())), rec.pad);
      GWeakRef weak;
      g_weak_ref_init (&weak, src.get ());
      tvx_element_set_bus (src.get (), nullptr);
      tvx_bus_set_flushing (bus.get (), TRUE); /* queued messages hold the source */
      src.reset ();
      GObject *alive = static_cast<GObject *> (g_weak_ref_get (&weak));
      EXPECT_EQ (alive, nullptr);
      if (alive)
        g_object_unref (alive);
      g_weak_ref_clear (&weak);
    }
  }

  bool
  seek (TvxSeekFlags flags, TvxClockTime start, guint32 *seqnum)
  {
    TvxEvent *ev = tvx_event_new_seek (1.0, TVX_FORMAT_TIME, flags, TVX_SEEK_TYPE_SET, gint64 (start),
                                       TVX_SEEK_TYPE_NONE, -1);
    *seqnum = tvx_event_get_seqnum (ev);
    return tvx_element_send_event (src.get (), ev);
  }

  Recorder rec;
  tvx::RefPtr<TvxElement> src;
  tvx::RefPtr<TvxBus> bus;
};

TEST_F (BaseSrc, StreamStartsWithStickyEventsThenEndsWithTheSegmentSeqnum)
{
  start (3);
  ASSERT_TRUE (rec.wait_for ("eos"));
  auto items = rec.snapshot ();
  std::vector<std::string> expected = { "stream-start", "caps", "segment", "buffer", "buffer", "buffer", "eos" };
  ASSERT_EQ (basetest::names (items), expected);
  EXPECT_TRUE (items[3].discont);
  EXPECT_FALSE (items[4].discont);
  EXPECT_FALSE (items[5].discont);
  EXPECT_EQ (items[3].pts, 0u);
  EXPECT_EQ (items[5].pts, 2 * basetest::kFrame);
  EXPECT_EQ (items[6].seqnum, items[2].seqnum);
  EXPECT_EQ (items[2].segment.format, TVX_FORMAT_TIME);

  g_autoptr (TvxCaps) caps = tvx_pad_get_current_caps (rec.pad);
  ASSERT_NE (caps, nullptr);
  g_autofree char *text = tvx_caps_to_string (caps);
  EXPECT_STREQ (text, "test/x-data");
  g_autofree char *id = tvx_pad_get_stream_id (rec.pad);
  EXPECT_NE (id, nullptr);
}

TEST_F (BaseSrc, ZeroBuffersGivesEosAtOnce)
{
  start (0);
  ASSERT_TRUE (rec.wait_for ("eos"));
  std::vector<std::string> expected = { "stream-start", "caps", "segment", "eos" };
  EXPECT_EQ (basetest::names (rec.snapshot ()), expected);
}

/* Flushing seeks: FLUSH_START, FLUSH_STOP and the SEGMENT carry the seek's
 * seqnum, an accurate seek's segment has time = start, and the first buffer
 * after the flush is DISCONT. Non-flushing seeks only bring a new SEGMENT. */
struct SeekCase {
  TvxSeekFlags flags;
  bool flushes;
};
class BaseSrcSeek : public BaseSrc, public testing::WithParamInterface<SeekCase> {};

TEST_P (BaseSrcSeek, SeqnumsSegmentAndDiscont)
{
  const bool flushes = GetParam ().flushes;
  /* a flushing seek restarts a source that ended; a non-flushing one is done
   * while it streams */
  rec.eos_after = flushes ? 2 : -1;
  start (-1);
  ASSERT_TRUE (rec.wait_for (flushes ? "eos" : "buffer"));
  guint32 seqnum;
  const TvxClockTime target = 500 * TVX_MSECOND;
  ASSERT_TRUE (seek (GetParam ().flags, target, &seqnum));
  auto segment_at = [seqnum] (const std::vector<basetest::Item> &items) -> size_t {
    for (size_t i = 0; i < items.size (); i++)
      if (items[i].what == "segment" && items[i].seqnum == seqnum)
        return i;
    return items.size ();
  };
  ASSERT_TRUE (rec.wait_until ([&] (const std::vector<basetest::Item> &items) {
    size_t at = segment_at (items);
    size_t buffers = 0;
    for (size_t i = at; i < items.size (); i++)
      buffers += items[i].what == "buffer";
    return buffers >= 2;
  }));
  tvx_element_set_state (src.get (), TVX_STATE_READY);
  auto items = rec.snapshot ();
  size_t at = segment_at (items);
  if (flushes) {
    std::vector<std::string> flush_events;
    for (size_t i = 0; i < at; i++) {
      if (items[i].what == "flush-start" || items[i].what == "flush-stop") {
        flush_events.push_back (items[i].what);
        EXPECT_EQ (items[i].seqnum, seqnum) << items[i].what;
      }
    }
    EXPECT_EQ (flush_events, (std::vector<std::string>{ "flush-start", "flush-stop" }));
  }
  EXPECT_EQ (items[at].segment.start, target);
  if (GetParam ().flags & TVX_SEEK_FLAG_ACCURATE) {
    EXPECT_EQ (items[at].segment.time, target);
  }
  ASSERT_GT (items.size (), at + 2);
  EXPECT_EQ (items[at + 1].what, "buffer");
  EXPECT_TRUE (items[at + 1].discont);
  EXPECT_EQ (items[at + 1].pts, target);
  EXPECT_EQ (items[at + 2].what, "buffer");
  EXPECT_FALSE (items[at + 2].discont);
}

INSTANTIATE_TEST_SUITE_P (Flags, BaseSrcSeek, testing::Values (
    SeekCase{ TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE), true },
    SeekCase{ TVX_SEEK_FLAG_FLUSH, true },
    SeekCase{ TVX_SEEK_FLAG_NONE, false }));

TEST_F (BaseSrc, EosAfterAFlushingSeekCarriesTheSeekSeqnum)
{
  start (-1, TVX_STATE_NULL);
  rec.eos_after = 1;
  tvx_element_set_state (src.get (), TVX_STATE_PAUSED);
  ASSERT_TRUE (rec.wait_for ("eos"));
  guint32 seqnum;
  ASSERT_TRUE (seek (TVX_SEEK_FLAG_FLUSH, 0, &seqnum));
  ASSERT_TRUE (rec.wait_for ("eos", 2));
  auto items = rec.snapshot ();
  EXPECT_EQ (items.back ().what, "eos");
  EXPECT_EQ (items.back ().seqnum, seqnum);
}

TEST_F (BaseSrc, AnswersDurationPositionAndSeeking)
{
  start (2);
  ASSERT_TRUE (rec.wait_for ("eos"));
  gint64 pos = -1;
  EXPECT_TRUE (tvx_element_query_position (src.get (), TVX_FORMAT_TIME, &pos));
  EXPECT_EQ (pos, gint64 (2 * basetest::kFrame));
  g_autoptr (TvxQuery) q = tvx_query_new_seeking (TVX_FORMAT_TIME);
  ASSERT_TRUE (tvx_element_query (src.get (), q));
  gboolean seekable = FALSE;
  tvx_query_parse_seeking (q, nullptr, &seekable, nullptr, nullptr);
  EXPECT_TRUE (seekable);
  /* a format the source does not run in */
  EXPECT_FALSE (tvx_element_query_position (src.get (), TVX_FORMAT_PERCENT, &pos));

  gint64 duration = -1;
  EXPECT_FALSE (tvx_element_query_duration (src.get (), TVX_FORMAT_TIME, &duration));
  tvx_base_src_set_duration (TVX_BASE_SRC (src.get ()), gint64 (TVX_SECOND));
  EXPECT_TRUE (tvx_element_query_duration (src.get (), TVX_FORMAT_TIME, &duration));
  EXPECT_EQ (duration, gint64 (TVX_SECOND));
  g_autoptr (TvxMessage) changed = tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_DURATION_CHANGED);
  EXPECT_NE (changed, nullptr);
  EXPECT_FALSE (tvx_element_query_duration (src.get (), TVX_FORMAT_BYTES, &duration));
}

TEST_F (BaseSrc, LiveSourceGivesNoPrerollAndProducesInPlaying)
{
  start (2, TVX_STATE_NULL);
  tvx_base_src_set_live (TVX_BASE_SRC (src.get ()), TRUE);
  EXPECT_EQ (tvx_element_set_state (src.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_NO_PREROLL);
  for (const auto &i : rec.snapshot ())
    EXPECT_NE (i.what, "buffer");
  EXPECT_EQ (tvx_element_set_state (src.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  ASSERT_TRUE (rec.wait_for ("eos"));
  EXPECT_EQ (tvx_element_set_state (src.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_NO_PREROLL);
}

TEST_F (BaseSrc, LiveSourceStopsWhileWaitingForPlaying)
{
  start (-1, TVX_STATE_NULL);
  tvx_base_src_set_live (TVX_BASE_SRC (src.get ()), TRUE);
  EXPECT_EQ (tvx_element_set_state (src.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_NO_PREROLL);
  /* the streaming thread blocks in wait_playing; READY must release it */
  EXPECT_EQ (tvx_element_set_state (src.get (), TVX_STATE_READY), TVX_STATE_CHANGE_SUCCESS);
  for (const auto &i : rec.snapshot ())
    EXPECT_NE (i.what, "buffer");
}

TEST_F (BaseSrc, CreateErrorPostsErrorAndPushesEos)
{
  start (-1, TVX_STATE_NULL);
  reinterpret_cast<basetest::TestPushSrc *> (src.get ())->fail_at = 1;
  tvx_element_set_state (src.get (), TVX_STATE_PAUSED);
  ASSERT_TRUE (rec.wait_for ("eos"));
  g_autoptr (TvxMessage) msg = tvx_bus_timed_pop_filtered (bus.get (), 5 * TVX_SECOND, TVX_MESSAGE_ERROR);
  ASSERT_NE (msg, nullptr);
  GError *err = nullptr;
  gchar *debug = nullptr;
  tvx_message_parse_error (msg, &err, &debug);
  ASSERT_NE (err, nullptr);
  EXPECT_EQ (err->domain, TVX_STREAM_ERROR);
  EXPECT_NE (strstr (debug, "error"), nullptr) << debug;
  g_error_free (err);
  g_free (debug);
  auto items = rec.snapshot ();
  EXPECT_EQ (basetest::names (items).size (), 5u); /* stream-start caps segment buffer eos */
}

} // namespace
