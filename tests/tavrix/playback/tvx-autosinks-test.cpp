/* autovideosink and autoaudiosink: the sink they pick from the registry,
 * their ghost "sink" pad, "sync" given to the sink, and a run to EOS. */
#include "support/tvx-test-elements.hh"

#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-element-link.h>
#include <tvx/tvx-ghost-pad.h>
#include <tvx/tvx-parse.h>

#include <string>

namespace {

// Fixture of both tests: the suite setup starts the framework once, before the first test makes an
// element. AutoSinkPick inherits it and adds the table of picks.
class AutoSinks : public ::testing::Test {
protected:
  static void SetUpTestSuite () { testel::init_framework (); }
};

// One row of the table: the auto element to make, and the factory its single child must come from.
struct Pick {
  const char *factory, *child;
};

class AutoSinkPick : public AutoSinks, public ::testing::WithParamInterface<Pick> {};

TEST_P (AutoSinkPick, WrapsTheBestSinkOfItsMediumAndForwardsSync)
{
  tvx::RefPtr<TvxElement> bin = tvx::sink_ref (tvx_element_factory_make (GetParam ().factory, nullptr));
  ASSERT_TRUE (bin);
  // No state change has been asked for yet, so the child must be picked while the bin is being
  // made.
  ASSERT_EQ (TVX_BIN (bin.get ())->numchildren, 1);
  auto *child = TVX_ELEMENT (TVX_BIN (bin.get ())->children->data);
  // Compares the factory's name, since the child element's own name is not what identifies the
  // pick.
  EXPECT_STREQ (TVX_OBJECT_NAME (tvx_element_get_factory (child)), GetParam ().child);
  tvx::RefPtr<TvxPad> pad (tvx_element_get_static_pad (bin.get (), "sink"));
  ASSERT_TRUE (pad);
  tvx::RefPtr<TvxPad> target (tvx_ghost_pad_get_target (TVX_GHOST_PAD (pad.get ())));
  EXPECT_EQ (TVX_OBJECT_PARENT (target.get ()), TVX_OBJECT (child));
  /* it stands for a device: it syncs from the start */
  gboolean fresh_sync = FALSE;
  g_object_get (child, "sync", &fresh_sync, nullptr);
  EXPECT_TRUE (fresh_sync);
  // The child starts with sync on, so FALSE goes first: that pass shows a real change, and TRUE
  // then shows the way back.
  for (gboolean sync : { gboolean (FALSE), gboolean (TRUE) }) {
    g_object_set (bin.get (), "sync", sync, nullptr);
    // Starts as the opposite of the expected value, so a read that stores nothing fails the check.
    gboolean child_sync = !sync;
    g_object_get (child, "sync", &child_sync, nullptr);
    EXPECT_EQ (child_sync, sync);
  }
}

INSTANTIATE_TEST_SUITE_P (Table, AutoSinkPick, ::testing::Values (
    Pick{ "autovideosink", "fakevideosink" }, Pick{ "autoaudiosink", "fakeaudiosink" }));

TEST_F (AutoSinks, RunToEosWithoutSync)
{
  GError *error = nullptr;
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_parse_launch (
      "videotestsrc num-buffers=5 ! autovideosink sync=false  audiotestsrc num-buffers=5 ! autoaudiosink sync=false",
      &error));
  ASSERT_TRUE (pipeline) << error->message;
  tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING);
  tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline.get ()));
  tvx::RefPtr<TvxMessage> m;
  // Pops again if another type of message gets past the filter. A wait of 10 s without a message
  // leaves m null, which ends the loop and fails the assertion below.
  do {
    m.reset (tvx_bus_timed_pop_filtered (bus.get (), 10 * TVX_SECOND, TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)));
  } while (m && TVX_MESSAGE_TYPE (m.get ()) != TVX_MESSAGE_EOS && TVX_MESSAGE_TYPE (m.get ()) != TVX_MESSAGE_ERROR);
  ASSERT_TRUE (m);
  EXPECT_EQ (TVX_MESSAGE_TYPE (m.get ()), TVX_MESSAGE_EOS);
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
}

} // namespace
