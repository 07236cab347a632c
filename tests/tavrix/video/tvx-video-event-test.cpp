/* Force-key-unit events: what the constructors put in is what the parsers
 * read, each parser refuses the other direction and other events, and events
 * built from text parse too. */
#include <gtest/gtest.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-structure.h>
#include <tvx/video/tvx-video-event.h>

namespace {

// Exercises force-key-unit events as single objects, with no pad or pipeline involved. Events come
// either from the two video constructors or from structure text, and then go through the type
// check and the parsers. Out variables start at values different from the expected ones, so a
// parser that returned TRUE without writing them would be caught. The suite setup calls tvx_init
// once, before the first event is made.
class VideoEvent : public testing::Test {
protected:
  static void SetUpTestSuite () { tvx_init (nullptr, nullptr); }
};

TEST_F (VideoEvent, UpstreamRoundTrip)
{
  g_autoptr (TvxEvent) ev = tvx_video_event_new_upstream_force_key_unit (3 * TVX_SECOND, TRUE, 7);
  EXPECT_EQ (TVX_EVENT_TYPE (ev), TVX_EVENT_CUSTOM_UPSTREAM);
  EXPECT_TRUE (tvx_video_event_is_force_key_unit (ev));
  TvxClockTime running = 0;
  gboolean all_headers = FALSE;
  guint count = 0;
  ASSERT_TRUE (tvx_video_event_parse_upstream_force_key_unit (ev, &running, &all_headers, &count));
  EXPECT_EQ (running, 3 * TVX_SECOND);
  EXPECT_TRUE (all_headers);
  EXPECT_EQ (count, 7u);
  // The event passes the force-key-unit check, yet the downstream parser must still refuse it:
  // direction is checked as well as the name.
  EXPECT_FALSE (tvx_video_event_parse_downstream_force_key_unit (ev, nullptr, nullptr, nullptr, nullptr, nullptr));
  /* every out argument is optional */
  EXPECT_TRUE (tvx_video_event_parse_upstream_force_key_unit (ev, nullptr, nullptr, nullptr));
}

TEST_F (VideoEvent, DownstreamRoundTrip)
{
  // The three times all differ, so a constructor or parser that swapped two of them would fail.
  // TVX_CLOCK_TIME_NONE has to come back unchanged as the running time.
  g_autoptr (TvxEvent) ev =
      tvx_video_event_new_downstream_force_key_unit (TVX_SECOND, 2 * TVX_SECOND, TVX_CLOCK_TIME_NONE, FALSE, 1);
  EXPECT_EQ (TVX_EVENT_TYPE (ev), TVX_EVENT_CUSTOM_DOWNSTREAM);
  EXPECT_TRUE (tvx_video_event_is_force_key_unit (ev));
  TvxClockTime ts = 0, stream = 0, running = 0;
  gboolean all_headers = TRUE;
  guint count = 0;
  ASSERT_TRUE (tvx_video_event_parse_downstream_force_key_unit (ev, &ts, &stream, &running, &all_headers, &count));
  EXPECT_EQ (ts, TVX_SECOND);
  EXPECT_EQ (stream, 2 * TVX_SECOND);
  EXPECT_EQ (running, TVX_CLOCK_TIME_NONE);
  EXPECT_FALSE (all_headers);
  EXPECT_EQ (count, 1u);
  EXPECT_FALSE (tvx_video_event_parse_upstream_force_key_unit (ev, nullptr, nullptr, nullptr));
}

/* Events from text (scenario files give plain ints or leave fields out) and
 * events that only look alike. */
TEST_F (VideoEvent, TextBuiltAndLookalikeEvents)
{
  g_autoptr (TvxEvent) text = tvx_event_new_custom (
      TVX_EVENT_CUSTOM_UPSTREAM, tvx_structure_new_from_string ("TvxForceKeyUnit, running-time=5, count=2;"));
  TvxClockTime running = 0;
  // Starts TRUE because the text has no all-headers field: the parser must write FALSE itself for
  // a missing field, not leave the variable alone.
  gboolean all_headers = TRUE;
  guint count = 0;
  ASSERT_TRUE (tvx_video_event_parse_upstream_force_key_unit (text, &running, &all_headers, &count));
  EXPECT_EQ (running, 5u);
  EXPECT_FALSE (all_headers);
  EXPECT_EQ (count, 2u);

  g_autoptr (TvxEvent) other_name =
      tvx_event_new_custom (TVX_EVENT_CUSTOM_UPSTREAM, tvx_structure_new_from_string ("something-else, count=2;"));
  // Right name, wrong type: an event that may travel both ways counts as neither direction.
  g_autoptr (TvxEvent) other_type = tvx_event_new_custom (
      TVX_EVENT_CUSTOM_BOTH, tvx_structure_new_from_string ("TvxForceKeyUnit, count=2;"));
  g_autoptr (TvxEvent) eos = tvx_event_new_eos ();
  // The list holds plain pointers; the g_autoptr variables above keep ownership and release the
  // events.
  for (TvxEvent *e : { other_name, other_type, eos }) {
    EXPECT_FALSE (tvx_video_event_is_force_key_unit (e));
    EXPECT_FALSE (tvx_video_event_parse_upstream_force_key_unit (e, nullptr, nullptr, nullptr));
    EXPECT_FALSE (tvx_video_event_parse_downstream_force_key_unit (e, nullptr, nullptr, nullptr, nullptr, nullptr));
  }
}

} // namespace
