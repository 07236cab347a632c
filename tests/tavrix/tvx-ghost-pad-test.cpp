/* Ghost pads: buffers, events, queries and pulls forwarded through the
 * internal pad in both directions; retargeting; the pair's links; chains of
 * ghost pads across nested bins. */
#include <gtest/gtest.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-pad-private.hh>
#include <tvx/tvx-bin.h>
#include <tvx/tvx-element-link.h>
#include <tvx/tvx-ghost-pad.h>
#include <tvx/tvx-init.h>

#include <string>
#include <vector>

namespace {

/* What a sink pad received: "buffer" or the event type name. */
struct Log {
  // Buffers and events go into one list, so the tests can check the order between them and not
  // just the counts.
  std::vector<std::string> items;
};

// Finds its Log through chaindata, which is the pointer given when the function was set. A chain
// function owns the buffer it receives, so it has to release it.
TvxFlowReturn
log_chain (TvxPad *pad, TvxObject *, TvxBuffer *buffer)
{
  static_cast<Log *> (pad->chaindata)->items.emplace_back ("buffer");
  tvx_buffer_unref (buffer);
  return TVX_FLOW_OK;
}

// The same pattern for events, with the Log in eventdata. The type name is read before the unref,
// as the event may be gone afterwards. Returning TRUE reports the event as handled.
gboolean
log_event (TvxPad *pad, TvxObject *, TvxEvent *event)
{
  static_cast<Log *> (pad->eventdata)->items.emplace_back (TVX_EVENT_TYPE_NAME (event));
  tvx_event_unref (event);
  return TRUE;
}

// Builds a sink pad whose template accepts caps_text and whose chain and event functions both
// write to log. The pad keeps the bare pointer, so the Log has to outlive it; the tests declare it
// first so that it is destroyed last.
tvx::RefPtr<TvxPad>
recording_sink (const char *name, const char *caps_text, Log *log)
{
  tvx::RefPtr<TvxCaps> caps{ tvx_caps_from_string (caps_text) };
  auto templ = tvx::sink_ref (tvx_pad_template_new ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, caps.get ()));
  auto pad = tvx::sink_ref (tvx_pad_new_from_template (templ.get (), name));
  tvx_pad_set_chain_function_full (pad.get (), log_chain, log, nullptr);
  tvx_pad_set_event_function_full (pad.get (), log_event, log, nullptr);
  return pad;
}

TvxFlowReturn
serve_range (TvxPad *, TvxObject *, guint64 offset, guint size, TvxBuffer **buffer)
{
  *buffer = tvx_buffer_new_allocate (nullptr, size, nullptr);
  // The requested offset is stored in the buffer, so the test can see that the request arrived
  // unchanged.
  TVX_BUFFER_OFFSET (*buffer) = offset;
  return TVX_FLOW_OK;
}

class GhostPad : public testing::Test {
protected:
  void SetUp () override { tvx_init (nullptr, nullptr); }
};

TEST_F (GhostPad, SinkGhostForwardsBuffersEventsAndQueriesToItsTarget)
{
  Log log;
  auto target = recording_sink ("target", "video/x-raw, width=(int)64", &log);
  // No direction is passed: the ghost takes it from its target and becomes a sink pad as well.
  auto ghost = tvx::sink_ref (tvx_ghost_pad_new ("ghost", target.get ()));
  ASSERT_NE (ghost, nullptr);
  EXPECT_EQ (tvx_pad_get_direction (ghost.get ()), TVX_PAD_SINK);
  tvx::RefPtr<TvxPad> got{ tvx_ghost_pad_get_target (TVX_GHOST_PAD (ghost.get ())) };
  EXPECT_EQ (got.get (), target.get ());

  /* the internal pad: other direction, parented by the ghost, pointing back */
  tvx::RefPtr<TvxProxyPad> internal{ tvx_proxy_pad_get_internal (TVX_PROXY_PAD (ghost.get ())) };
  ASSERT_NE (internal, nullptr);
  // The internal pad is what links to the target, so with a sink target it has to be a source pad.
  EXPECT_EQ (tvx_pad_get_direction (TVX_PAD (internal.get ())), TVX_PAD_SRC);
  EXPECT_EQ (TVX_OBJECT_PARENT (internal.get ()), TVX_OBJECT (ghost.get ()));
  tvx::RefPtr<TvxProxyPad> back{ tvx_proxy_pad_get_internal (internal.get ()) };
  EXPECT_EQ (TVX_PAD (back.get ()), ghost.get ());

  auto upstream = tvx::sink_ref (tvx_pad_new ("up", TVX_PAD_SRC));
  ASSERT_EQ (tvx_pad_link (upstream.get (), ghost.get ()), TVX_PAD_LINK_OK);
  // The internal pad is left out on purpose: activating the ghost has to activate it too, which is
  // checked right after the loop.
  for (TvxPad *p : { upstream.get (), ghost.get (), target.get () })
    ASSERT_TRUE (tvx_pad_set_active (p, TRUE));
  EXPECT_TRUE (tvx_pad_is_active (TVX_PAD (internal.get ())));

  tvx::RefPtr<TvxCaps> caps{ tvx_caps_from_string ("video/x-raw, width=(int)64") };
  // The stream start goes before the caps and the caps before the buffer. The log must show the
  // same order after the trip through ghost and internal pad.
  EXPECT_TRUE (tvx_pad_push_event (upstream.get (), tvx_event_new_stream_start ("g")));
  EXPECT_TRUE (tvx_pad_push_event (upstream.get (), tvx_event_new_caps (caps.get ())));
  EXPECT_EQ (tvx_pad_push (upstream.get (), tvx_buffer_new ()), TVX_FLOW_OK);
  EXPECT_EQ (log.items, (std::vector<std::string>{ "stream-start", "caps", "buffer" }));
  // Besides passing the caps event on, the ghost remembers it, so its current caps can be asked
  // for directly.
  tvx::RefPtr<TvxCaps> ghost_caps{ tvx_pad_get_current_caps (ghost.get ()) };
  EXPECT_TRUE (tvx_caps_is_equal (ghost_caps.get (), caps.get ()));

  /* the peer of the ghost pad sees the target's caps */
  tvx::RefPtr<TvxCaps> peer_caps{ tvx_pad_peer_query_caps (upstream.get (), nullptr) };
  EXPECT_TRUE (tvx_caps_is_equal (peer_caps.get (), caps.get ()));
  tvx::RefPtr<TvxCaps> audio{ tvx_caps_from_string ("audio/x-raw") };
  // The answer comes from the target's template, which takes video alone, so audio is refused
  // through the ghost.
  EXPECT_FALSE (tvx_pad_peer_query_accept_caps (upstream.get (), audio.get ()));
}

TEST_F (GhostPad, SourceGhostForwardsDownstreamAndUpstream)
{
  Log down_log, up_log;
  auto target = tvx::sink_ref (tvx_pad_new ("target", TVX_PAD_SRC));
  // The target is a source pad, so its event function sees what travels upstream. A second Log
  // keeps that apart from the downstream items.
  tvx_pad_set_event_function_full (target.get (), log_event, &up_log, nullptr);
  auto ghost = tvx::sink_ref (tvx_ghost_pad_new ("ghost", target.get ()));
  auto downstream = recording_sink ("down", "ANY", &down_log);
  ASSERT_EQ (tvx_pad_link (ghost.get (), downstream.get ()), TVX_PAD_LINK_OK);
  for (TvxPad *p : { target.get (), ghost.get (), downstream.get () })
    ASSERT_TRUE (tvx_pad_set_active (p, TRUE));

  EXPECT_TRUE (tvx_pad_push_event (target.get (), tvx_event_new_stream_start ("s")));
  EXPECT_EQ (tvx_pad_push (target.get (), tvx_buffer_new ()), TVX_FLOW_OK);
  EXPECT_TRUE (tvx_pad_push_event (target.get (), tvx_event_new_eos ()));
  EXPECT_EQ (down_log.items, (std::vector<std::string>{ "stream-start", "buffer", "eos" }));

  // A reconfigure event pushed from a sink pad goes upstream, from downstream through the ghost to
  // the target.
  EXPECT_TRUE (tvx_pad_push_event (downstream.get (), tvx_event_new_reconfigure ()));
  EXPECT_EQ (up_log.items, (std::vector<std::string>{ "reconfigure" }));
  // The id is read from the stream-start event that passed through the ghost earlier, so this
  // works only after that push.
  tvx::CharPtr id{ tvx_pad_get_stream_id (ghost.get ()) };
  EXPECT_STREQ (id.get (), "s");
}

TEST_F (GhostPad, PullsGoThroughTheGhostToTheTarget)
{
  auto target = tvx::sink_ref (tvx_pad_new ("target", TVX_PAD_SRC));
  tvx_pad_set_getrange_function (target.get (), serve_range);
  auto ghost = tvx::sink_ref (tvx_ghost_pad_new ("ghost", target.get ()));
  auto puller = tvx::sink_ref (tvx_pad_new ("puller", TVX_PAD_SINK));
  ASSERT_EQ (tvx_pad_link (ghost.get (), puller.get ()), TVX_PAD_LINK_OK);
  // Just the puller is activated. Pull mode has to spread upstream through the ghost to the
  // target, and deactivating the puller further down has to undo it there.
  ASSERT_TRUE (tvx_pad_activate_mode (puller.get (), TVX_PAD_MODE_PULL, TRUE));
  EXPECT_EQ (tvx_pad_get_mode (target.get ()), TVX_PAD_MODE_PULL);

  TvxBuffer *buffer = nullptr;
  // A request for 4 bytes at offset 7 passes through the ghost to serve_range. The returned buffer
  // belongs to the caller, so it is released below.
  ASSERT_EQ (tvx_pad_pull_range (puller.get (), 7, 4, &buffer), TVX_FLOW_OK);
  EXPECT_EQ (TVX_BUFFER_OFFSET (buffer), 7u);
  tvx_buffer_unref (buffer);
  ASSERT_TRUE (tvx_pad_set_active (puller.get (), FALSE));
  EXPECT_EQ (tvx_pad_get_mode (target.get ()), TVX_PAD_MODE_NONE);
}

TEST_F (GhostPad, RetargetingMovesTheStream)
{
  Log first_log, second_log;
  auto first = recording_sink ("first", "ANY", &first_log);
  auto second = recording_sink ("second", "ANY", &second_log);
  // With no target to copy from, the direction has to be passed in.
  auto ghost = tvx::sink_ref (tvx_ghost_pad_new_no_target ("ghost", TVX_PAD_SINK));
  tvx::RefPtr<TvxPad> none{ tvx_ghost_pad_get_target (TVX_GHOST_PAD (ghost.get ())) };
  EXPECT_EQ (none, nullptr);
  auto upstream = tvx::sink_ref (tvx_pad_new ("up", TVX_PAD_SRC));
  ASSERT_EQ (tvx_pad_link (upstream.get (), ghost.get ()), TVX_PAD_LINK_OK);
  // Both possible targets are activated up front, so that a later switch finds them ready for
  // data.
  for (TvxPad *p : { upstream.get (), ghost.get (), first.get (), second.get () })
    tvx_pad_set_active (p, TRUE);

  // The upstream pad is linked to the ghost, but the ghost has nowhere to send the buffer, so the
  // push reports not-linked.
  EXPECT_EQ (tvx_pad_push (upstream.get (), tvx_buffer_new ()), TVX_FLOW_NOT_LINKED);
  ASSERT_TRUE (tvx_ghost_pad_set_target (TVX_GHOST_PAD (ghost.get ()), first.get ()));
  EXPECT_TRUE (tvx_pad_push_event (upstream.get (), tvx_event_new_stream_start ("r")));
  EXPECT_EQ (tvx_pad_push (upstream.get (), tvx_buffer_new ()), TVX_FLOW_OK);

  // No new stream-start is pushed after this switch. The one in the second log is the event kept
  // from before, and the old target has to be unlinked so that it gets nothing more.
  ASSERT_TRUE (tvx_ghost_pad_set_target (TVX_GHOST_PAD (ghost.get ()), second.get ()));
  EXPECT_FALSE (tvx_pad_is_linked (first.get ()));
  EXPECT_EQ (tvx_pad_push (upstream.get (), tvx_buffer_new ()), TVX_FLOW_OK);
  EXPECT_EQ (first_log.items, (std::vector<std::string>{ "stream-start", "buffer" }));
  /* the new target gets the stream's sticky events before the data */
  EXPECT_EQ (second_log.items, (std::vector<std::string>{ "stream-start", "buffer" }));

  // A null target detaches the ghost while its link to upstream stays, so the push fails as it did
  // before the first target was set.
  ASSERT_TRUE (tvx_ghost_pad_set_target (TVX_GHOST_PAD (ghost.get ()), nullptr));
  EXPECT_EQ (tvx_pad_push (upstream.get (), tvx_buffer_new ()), TVX_FLOW_NOT_LINKED);
}

TEST_F (GhostPad, ReleasingTheGhostUnlinksAndFreesTheInternalPad)
{
  Log log;
  auto target = recording_sink ("target", "ANY", &log);
  gpointer ghost_alive = nullptr, internal_alive = nullptr;
  {
    auto ghost = tvx::sink_ref (tvx_ghost_pad_new ("ghost", target.get ()));
    // This reference is declared after the ghost, so it is dropped first at the end of the block,
    // and the ghost's release is then what must free the internal pad.
    tvx::RefPtr<TvxProxyPad> internal{ tvx_proxy_pad_get_internal (TVX_PROXY_PAD (ghost.get ())) };
    ghost_alive = ghost.get ();
    internal_alive = internal.get ();
    // GObject sets a weak pointer to null when its object goes away. Both variables are filled
    // first, so a null after the block proves that the objects were freed.
    g_object_add_weak_pointer (G_OBJECT (ghost.get ()), &ghost_alive);
    g_object_add_weak_pointer (G_OBJECT (internal.get ()), &internal_alive);
    EXPECT_TRUE (tvx_pad_is_linked (target.get ()));
  }
  EXPECT_EQ (ghost_alive, nullptr);
  EXPECT_EQ (internal_alive, nullptr);
  // The target outlives the ghost and must be left without a peer, ready to be linked again.
  EXPECT_FALSE (tvx_pad_is_linked (target.get ()));
}

/* A bare element to hold pads inside bins. */
struct GhostTestElement {
  // The parent instance has to come first, because GObject treats a pointer to this struct as a
  // pointer to its parent type.
  TvxElement parent;
};
struct GhostTestElementClass {
  TvxElementClass parent_class;
};
// The macro declares the two init functions and registers the type on first use. Both must exist
// under these names, even with empty bodies.
G_DEFINE_TYPE (GhostTestElement, ghost_test_element, TVX_TYPE_ELEMENT)
void ghost_test_element_init (GhostTestElement *) {}
void ghost_test_element_class_init (GhostTestElementClass *) {}

TEST_F (GhostPad, ChainsOfGhostPadsCarryDataAcrossNestedBins)
{
  Log log;
  // The test holds just the top bin. The other elements are handed to their bins, so the raw
  // pointers below are good while top lives.
  auto top = tvx::sink_ref (tvx_bin_new ("top"));
  TvxElement *inner = tvx_bin_new ("inner");
  TvxElement *deep = tvx_bin_new ("deep");
  TvxElement *a = TVX_ELEMENT (g_object_new (ghost_test_element_get_type (), "name", "a", nullptr));
  TvxElement *b = TVX_ELEMENT (g_object_new (ghost_test_element_get_type (), "name", "b", nullptr));
  ASSERT_TRUE (tvx_bin_add (TVX_BIN (top.get ()), inner));
  ASSERT_TRUE (tvx_bin_add (TVX_BIN (inner), deep));
  ASSERT_TRUE (tvx_bin_add (TVX_BIN (deep), a));
  ASSERT_TRUE (tvx_bin_add (TVX_BIN (top.get ()), b));
  TvxPad *out = tvx_pad_new ("src", TVX_PAD_SRC);
  TvxPad *in = tvx_pad_new ("sink", TVX_PAD_SINK);
  // No event function of the test is set on this pad, so the log will hold buffers alone.
  tvx_pad_set_chain_function_full (in, log_chain, &log, nullptr);
  ASSERT_TRUE (tvx_element_add_pad (a, out));
  ASSERT_TRUE (tvx_element_add_pad (b, in));

  // A plain link is refused because a sits two bins deeper than b, so their pads do not share a
  // level.
  EXPECT_EQ (tvx_pad_link (out, in), TVX_PAD_LINK_WRONG_HIERARCHY);
  // This call adds a ghost pad on each bin that the link has to leave, deep and then inner, so
  // that the last link is made between two children of top.
  ASSERT_TRUE (tvx_pad_link_maybe_ghosting (out, in));

  /* a -> ghost on deep -> ghost on inner -> b */
  tvx::RefPtr<TvxPad> peer{ tvx_pad_get_peer (in) };
  ASSERT_TRUE (TVX_IS_GHOST_PAD (peer.get ()));
  EXPECT_EQ (TVX_OBJECT_PARENT (peer.get ()), TVX_OBJECT (inner));
  tvx::RefPtr<TvxPad> t1{ tvx_ghost_pad_get_target (TVX_GHOST_PAD (peer.get ())) };
  ASSERT_TRUE (TVX_IS_GHOST_PAD (t1.get ()));
  EXPECT_EQ (TVX_OBJECT_PARENT (t1.get ()), TVX_OBJECT (deep));
  tvx::RefPtr<TvxPad> t2{ tvx_ghost_pad_get_target (TVX_GHOST_PAD (t1.get ())) };
  EXPECT_EQ (t2.get (), out);

  // No element changes state in this test, so the pads are activated by hand, the two new ghosts
  // included.
  for (TvxPad *p : { out, t1.get (), peer.get (), in })
    tvx_pad_set_active (p, TRUE);
  EXPECT_EQ (tvx_pad_push (out, tvx_buffer_new ()), TVX_FLOW_OK);
  EXPECT_EQ (log.items, (std::vector<std::string>{ "buffer" }));
  // The pads are deactivated while the elements still exist, before top goes out of scope.
  for (TvxPad *p : { out, t1.get (), peer.get (), in })
    tvx_pad_set_active (p, FALSE);
}

} // namespace
