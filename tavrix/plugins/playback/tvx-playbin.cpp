/* playbin and playbin3: pipelines that play a URI. A uridecodebin (and a
 * second one for "suburi") decodes it; each raw stream goes to an
 * input-selector per kind (video, audio, text) in front of that kind's sink
 * (the one set as a property, else an automatic sink), so "current-audio"
 * and friends switch streams while playing. Kinds the "flags" leave out go
 * to a fakesink, so they neither stall the preroll nor hold back EOS.
 * Seeks go to every sink and up to the demuxer (reverse rates included);
 * EOS is the pipeline's usual aggregation over the sinks.
 *
 * playbin3 also passes the stream collection its demuxer posts on as its own
 * (applications send their SELECT_STREAMS to the collection's source),
 * answers a SELECT_STREAMS event by switching the selectors to the streams
 * named (or, for streams not exposed yet, by choosing them when they
 * appear), and posts STREAMS_SELECTED.
 *
 * Locks: `pad_lock` serialises the handling of new streams (from streaming
 * threads); the private mutex guards the settings and the
 * per-kind lists and is never held while elements are made, linked or
 * change state. Order: pad_lock, then the mutex. */
#include "tvx-playback.hh"

#include <tvx/pbutils/tvx-play-flags.h>
#include <tvx/tvx-taglist.h>

#include <array>

namespace {

using tvx::playback::StreamKind;

// Builds the playback graph piece by piece as streams turn up. Going from READY to PAUSED, setup
// adds the decoders; a pad they expose reaches decoder_pad_added_cb, which discards the stream or
// gives it a pad on its kind's selector, made with its sink by chain_selector. Selection by
// property or event ends in select_stream, which sets the selector's active pad. Going back to
// READY, teardown removes these elements, while the settings stay in PlayBinPriv for the next run.
// Kinds are indexed 0 video, 1 audio, 2 text, and the per-kind arrays follow that order.
constexpr int n_kinds = 3;
constexpr guint default_flags = TVX_PLAY_FLAG_VIDEO | TVX_PLAY_FLAG_AUDIO | TVX_PLAY_FLAG_TEXT |
                                TVX_PLAY_FLAG_SOFT_VOLUME | TVX_PLAY_FLAG_DEINTERLACE |
                                TVX_PLAY_FLAG_SOFT_COLORBALANCE;
// The order must match index_of, as the kind's index picks the flag to test.
constexpr guint kind_flags[n_kinds] = { TVX_PLAY_FLAG_VIDEO, TVX_PLAY_FLAG_AUDIO, TVX_PLAY_FLAG_TEXT };

/* The streams of one kind: a selector in front of a sink. */
struct Chain {
  // Null until the first stream of the kind arrives; chain_selector sets it together with the
  // sink.
  tvx::RefPtr<TvxElement> selector;
  tvx::RefPtr<TvxElement> sink;
  std::vector<tvx::RefPtr<TvxPad>> pads; /* the selector's sink pads, stream order */
  // stream_ids[i] belongs to pads[i]: both grow in the same locked section, so one index serves as
  // the stream number for both.
  std::vector<std::string> stream_ids;   /* of each pad */
};

struct PlayBinPriv {
  std::mutex pad_lock;
  std::mutex lock;
  /* below: under lock */
  std::string uri, suburi;
  guint flags = default_flags;
  std::array<tvx::RefPtr<TvxElement>, n_kinds> user_sinks;
  std::array<gint, n_kinds> current{ { -1, -1, -1 } };
  gdouble volume = 1.0;
  gboolean mute = FALSE;
  std::array<Chain, n_kinds> chains;
  std::vector<tvx::RefPtr<TvxElement>> decoders;  /* the uridecodebins */
  TvxElement *sub_decoder = nullptr;              /* the one of "suburi", in decoders */
  std::vector<tvx::RefPtr<TvxElement>> discards;  /* fakesinks of streams left out */
  tvx::RefPtr<TvxStreamCollection> collection;    /* the latest one posted */
  /* per kind: the stream id a selection chose before its pad was there */
  std::array<std::string, n_kinds> wanted_ids;
};

struct TvxPlayBin {
  // Must come first, as GObject casts between the instance types rely on it.
  TvxPipeline parent;
  PlayBinPriv *priv;
};
// A flag in the class lets both player types share one no-more-pads callback. Class memory starts
// zeroed, so it is FALSE until play_bin3_class_init sets it.
struct TvxPlayBinClass {
  TvxPipelineClass parent_class;
  /* STREAMS_SELECTED once a decoder's streams are all there (playbin3) */
  gboolean announce_selection;
};

// The video, audio and text entries of a group must stay adjacent and in this order, because the
// kind is computed from the id: PROP_CURRENT_AUDIO - PROP_CURRENT_VIDEO gives 1, and PROP_N_VIDEO
// + 2 gives PROP_N_TEXT.
enum {
  PROP_0,
  PROP_URI,
  PROP_CURRENT_URI,
  PROP_SUBURI,
  PROP_FLAGS,
  PROP_VIDEO_SINK,
  PROP_AUDIO_SINK,
  PROP_TEXT_SINK,
  PROP_N_VIDEO,
  PROP_N_AUDIO,
  PROP_N_TEXT,
  PROP_CURRENT_VIDEO,
  PROP_CURRENT_AUDIO,
  PROP_CURRENT_TEXT,
  PROP_VOLUME,
  PROP_MUTE,
  N_PROPS
};
GParamSpec *props[N_PROPS];

// The actions table in play_bin_class_init is filled by position, so its order must match this
// one.
enum {
  SIGNAL_GET_VIDEO_PAD,
  SIGNAL_GET_AUDIO_PAD,
  SIGNAL_GET_TEXT_PAD,
  SIGNAL_GET_VIDEO_TAGS,
  SIGNAL_GET_AUDIO_TAGS,
  SIGNAL_GET_TEXT_TAGS,
  N_SIGNALS
};
guint signals[N_SIGNALS];

// Also defines play_bin_parent_class, through which the overrides below reach TvxPipeline.
G_DEFINE_TYPE (TvxPlayBin, play_bin, TVX_TYPE_PIPELINE)

int
index_of (StreamKind kind) noexcept
{
  // OTHER also lands on 2, so a caller must rule it out before it treats the result as a kind.
  return kind == StreamKind::VIDEO ? 0 : kind == StreamKind::AUDIO ? 1 : 2;
}

/* (transfer floating) the sink for a kind when none is set */
TvxElement *
default_sink (int k) noexcept
{
  if (k == 0)
    return tvx_element_factory_make ("autovideosink", nullptr);
  if (k == 1)
    return tvx_element_factory_make ("autoaudiosink", nullptr);
  /* text comes sparsely: a sink that waited for it would hold the preroll */
  TvxElement *sink = tvx_element_factory_make ("fakesink", nullptr);
  if (sink)
    g_object_set (sink, "sync", TRUE, "async", FALSE, nullptr);
  return sink;
}

bool
has_property (gpointer object, const char *name) noexcept
{
  // Asks the object's class, since a sink set by the application may have no volume or mute
  // property and GObject warns about unknown names.
  return g_object_class_find_property (G_OBJECT_GET_CLASS (object), name) != nullptr;
}

// Hands the stored volume and mute to the audio sink in use. Before there is one it does nothing:
// the values wait in priv until chain_selector has made the audio chain and calls this.
void
apply_volume (TvxPlayBin *self) noexcept
{
  tvx::RefPtr<TvxElement> sink;
  gdouble volume;
  gboolean mute;
  {
    // The values and a reference to the sink are copied out, so the sink's own property code runs
    // with the mutex free.
    std::scoped_lock guard (self->priv->lock);
    sink = tvx::make_ref (self->priv->chains[1].sink.get ());
    volume = self->priv->volume;
    mute = self->priv->mute;
  }
  if (!sink)
    return;
  if (has_property (sink.get (), "volume"))
    g_object_set (sink.get (), "volume", volume, nullptr);
  if (has_property (sink.get (), "mute"))
    g_object_set (sink.get (), "mute", mute, nullptr);
}

/* The selector (in front of the sink) of kind `k`, made on first use;
 * pad_lock held. (nullable) */
tvx::RefPtr<TvxElement>
chain_selector (TvxPlayBin *self, int k) noexcept
{
  PlayBinPriv *priv = self->priv;
  tvx::RefPtr<TvxElement> sink;
  {
    std::scoped_lock guard (priv->lock);
    // Later streams of a kind share the selector made for the first.
    if (priv->chains[k].selector)
      return tvx::make_ref (priv->chains[k].selector.get ());
    sink = tvx::make_ref (priv->user_sinks[k].get ());
  }
  if (!sink)
    sink = tvx::sink_ref (default_sink (k));
  tvx::RefPtr<TvxElement> selector = tvx::sink_ref (tvx_element_factory_make ("input-selector", nullptr));
  // Both are checked before either joins the bin, so a failure leaves nothing to take out again.
  // The caller then discards the stream.
  if (!sink || !selector) {
    TVX_ELEMENT_ERROR (self, CORE, MISSING_PLUGIN, ("No sink available for the %s stream.",
                       k == 0 ? "video" : k == 1 ? "audio" : "text"), (NULL));
    return nullptr;
  }
  // Can fail for a sink set as a property that already has a parent. The sink is added before the
  // selector, so this way out leaves no stray selector in the bin.
  if (!tvx_bin_add (TVX_BIN (self), sink.get ())) {
    TVX_ELEMENT_ERROR (self, CORE, FAILED, ("The sink for the %s stream is in use elsewhere.",
                       k == 0 ? "video" : k == 1 ? "audio" : "text"), (NULL));
    return nullptr;
  }
  tvx_bin_add (TVX_BIN (self), selector.get ());
  tvx::RefPtr<TvxPad> src (tvx_element_get_static_pad (selector.get (), "src"));
  tvx::RefPtr<TvxPad> sinkpad (tvx_element_get_static_pad (sink.get (), "sink"));
  if (!sinkpad || tvx_pad_link (src.get (), sinkpad.get ()) != TVX_PAD_LINK_OK)
    TVX_ELEMENT_ERROR (self, CORE, NEGOTIATION, ("Could not link the %s sink.",
                       k == 0 ? "video" : k == 1 ? "audio" : "text"), (NULL));
  {
    // Recorded before apply_volume runs, as that looks for the sink here. The mutex was free since
    // the check above, so it is pad_lock that keeps two new streams from each making a chain for
    // the same kind.
    std::scoped_lock guard (priv->lock);
    priv->chains[k].selector = tvx::make_ref (selector.get ());
    priv->chains[k].sink = tvx::make_ref (sink.get ());
  }
  /* downstream first: the sink is ready when the first item comes */
  tvx_element_sync_state_with_parent (sink.get ());
  tvx_element_sync_state_with_parent (selector.get ());
  if (k == 1)
    apply_volume (self);
  return selector;
}

/* A stream the flags leave out (or of no kind played) runs into a fakesink. */
void
discard_stream (TvxPlayBin *self, TvxPad *pad) noexcept
{
  TvxElement *sink = tvx_element_factory_make ("fakesink", nullptr);
  if (!sink)
    return;
  // No waiting for the clock and no part in the preroll: the data is dropped as it comes.
  g_object_set (sink, "sync", FALSE, "async", FALSE, nullptr);
  tvx_bin_add (TVX_BIN (self), sink);
  {
    std::scoped_lock guard (self->priv->lock);
    // Listed so that teardown can find and remove it.
    self->priv->discards.push_back (tvx::make_ref (sink));
  }
  tvx::RefPtr<TvxPad> sinkpad (tvx_element_get_static_pad (sink, "sink"));
  tvx_pad_link (pad, sinkpad.get ());
  tvx_element_sync_state_with_parent (sink);
}

// Fetches the selector and the pad of a stream as references, so the caller can set "active-pad"
// after it releases the lock. Both outputs stay untouched, null at the callers here, when the
// number is negative or too large or there is no selector; that is how callers see that there is
// nothing to switch. The mutex must be held.
void
set_active_locked (PlayBinPriv *priv, int k, gint stream, tvx::RefPtr<TvxElement> *selector,
                   tvx::RefPtr<TvxPad> *pad) noexcept
{
  Chain &chain = priv->chains[k];
  if (stream < 0 || guint (stream) >= chain.pads.size () || !chain.selector)
    return;
  *selector = tvx::make_ref (chain.selector.get ());
  *pad = tvx::make_ref (chain.pads[stream].get ());
}

void
decoder_pad_added_cb (TvxElement *, TvxPad *pad, gpointer data) noexcept
{
  auto *self = static_cast<TvxPlayBin *> (data);
  PlayBinPriv *priv = self->priv;
  std::scoped_lock pad_guard (priv->pad_lock);
  tvx::RefPtr<TvxCaps> caps (tvx_pad_get_current_caps (pad));
  if (!caps)
    caps = tvx::take_ref (tvx_pad_query_caps (pad, nullptr));
  StreamKind kind = tvx::playback::stream_kind_of (caps.get ());
  guint flags;
  {
    std::scoped_lock guard (priv->lock);
    flags = priv->flags;
  }
  int k = index_of (kind);
  if (kind == StreamKind::OTHER || !(flags & kind_flags[k])) {
    discard_stream (self, pad);
    return;
  }
  tvx::RefPtr<TvxElement> selector = chain_selector (self, k);
  if (!selector) {
    discard_stream (self, pad);
    return;
  }
  tvx::RefPtr<TvxPad> selpad (tvx_element_request_pad_simple (selector.get (), "sink_%u"));
  if (!selpad || tvx_pad_link (pad, selpad.get ()) != TVX_PAD_LINK_OK) {
    TVX_ELEMENT_ERROR (self, CORE, NEGOTIATION, ("Could not link a decoded stream."), (NULL));
    return;
  }
  tvx::CharPtr stream_id = tvx::take_str (tvx_pad_get_stream_id (pad));
  tvx::RefPtr<TvxElement> switch_selector;
  tvx::RefPtr<TvxPad> switch_pad;
  gint n;
  {
    std::scoped_lock guard (priv->lock);
    Chain &chain = priv->chains[k];
    chain.pads.push_back (tvx::make_ref (selpad.get ()));
    chain.stream_ids.push_back (tvx::to_string (stream_id.get ()));
    n = gint (chain.pads.size ());
    /* the stream asked for (the first by default) is active from its start;
     * a stream a selection chose before it appeared wins */
    std::string &wanted_id = priv->wanted_ids[k];
    gint want = priv->current[k] < 0 ? 0 : priv->current[k];
    if (!wanted_id.empty ()) {
      want = wanted_id == chain.stream_ids.back () ? n - 1 : -1;
      if (want >= 0) {
        priv->current[k] = want;
        wanted_id.clear ();
      }
    }
    if (want == n - 1)
      set_active_locked (priv, k, want, &switch_selector, &switch_pad);
  }
  if (switch_selector)
    g_object_set (switch_selector.get (), "active-pad", switch_pad.get (), nullptr);
  g_object_notify_by_pspec (G_OBJECT (self), props[PROP_N_VIDEO + k]);
}

// Declared early, as it is defined with the playbin3 code but called from the callback below.
void post_initial_selection (TvxPlayBin *self) noexcept;

/* A decoder's streams are all there. */
void
decoder_no_more_pads_cb (TvxElement *, gpointer data) noexcept
{
  auto *self = static_cast<TvxPlayBin *> (data);
  // With a suburi there are two decoders to signal this, so a selection can be announced for each,
  // listing the streams active by then.
  if (reinterpret_cast<TvxPlayBinClass *> (G_OBJECT_GET_CLASS (self))->announce_selection)
    post_initial_selection (self);
}

/* Back to READY: the decoders, selectors and sinks go (sinks set as
 * properties are kept for the next run). Streaming has stopped by now, so
 * no new stream comes meanwhile; pad_lock is not taken, as the removals take
 * state and stream locks that a streaming thread holds before pad_lock. */
void
teardown (TvxPlayBin *self) noexcept
{
  PlayBinPriv *priv = self->priv;
  std::vector<tvx::RefPtr<TvxElement>> elements;
  {
    std::scoped_lock guard (priv->lock);
    for (auto &d : priv->decoders)
      elements.push_back (std::move (d));
    priv->decoders.clear ();
    for (auto &d : priv->discards)
      elements.push_back (std::move (d));
    priv->discards.clear ();
    for (Chain &chain : priv->chains) {
      if (chain.selector)
        elements.push_back (std::move (chain.selector));
      if (chain.sink)
        elements.push_back (std::move (chain.sink));
      chain = Chain ();
    }
    priv->collection.reset ();
    for (std::string &id : priv->wanted_ids)
      id.clear ();
    priv->sub_decoder = nullptr;
  }
  for (auto &element : elements)
    tvx::playback::remove_element (TVX_BIN (self), element.get ());
}

// Makes a uridecodebin for each URI that is set and adds it to the bin. A failure can leave an
// earlier decoder in place; play_bin_change_state calls teardown for that case. Only the main URI
// is required.
bool
setup (TvxPlayBin *self) noexcept
{
  PlayBinPriv *priv = self->priv;
  std::string uri, suburi;
  {
    std::scoped_lock guard (priv->lock);
    uri = priv->uri;
    suburi = priv->suburi;
  }
  if (uri.empty ()) {
    TVX_ELEMENT_ERROR (self, RESOURCE, NOT_FOUND, ("No URI set to play."), (NULL));
    return false;
  }
  for (const std::string *u : { &uri, &suburi }) {
    if (u->empty ())
      continue;
    TvxElement *dec = tvx_element_factory_make ("uridecodebin", nullptr);
    if (!dec) {
      TVX_ELEMENT_ERROR (self, CORE, MISSING_PLUGIN, ("No uridecodebin element."), (NULL));
      return false;
    }
    g_object_set (dec, "uri", u->c_str (), nullptr);
    // Compares addresses, not text, so a suburi that equals the uri is still recognised as the
    // subtitle one.
    if (u == &suburi) {
      std::scoped_lock guard (priv->lock);
      priv->sub_decoder = dec;
    }
    // Connected before the decoder joins the bin and starts, so no pad is missed. The callbacks
    // get self without a reference, which is why play_bin_dispose disconnects them from decoders
    // still listed.
    g_signal_connect (dec, "pad-added", G_CALLBACK (decoder_pad_added_cb), self);
    g_signal_connect (dec, "no-more-pads", G_CALLBACK (decoder_no_more_pads_cb), self);
    {
      std::scoped_lock guard (priv->lock);
      priv->decoders.push_back (tvx::make_ref (dec));
    }
    tvx_bin_add (TVX_BIN (self), dec);
  }
  return true;
}

/* Whether `object` is `ancestor` or inside it. */
bool
is_inside (TvxObject *object, TvxElement *ancestor) noexcept
{
  // Climbs from the object towards the top, as the sender is often nested: from a source in the
  // decoder the first step up may already match. One reference is held at a time; assigning the
  // parent drops the child's. An object outside the decoder climbs until there is no parent, and
  // the answer is false.
  tvx::RefPtr<TvxObject> cur = tvx::make_ref (object);
  while (cur) {
    if (cur.get () == TVX_OBJECT (ancestor))
      return true;
    cur = tvx::take_ref (tvx_object_get_parent (cur.get ()));
  }
  return false;
}

void
drop_sub_decoder_cb (TvxElement *element, gpointer data) noexcept
{
  auto *self = reinterpret_cast<TvxPlayBin *> (element);
  auto *sub = TVX_ELEMENT (data);
  // Tells whether the decoder was still listed. If teardown took it first, the removal is
  // teardown's job and must not be done twice.
  bool ours = false;
  {
    std::scoped_lock guard (self->priv->lock);
    auto &v = self->priv->decoders;
    for (auto it = v.begin (); it != v.end (); ++it)
      if (it->get () == sub) {
        // Does not free the decoder: the reference passed along as data lasts until this call is
        // over.
        v.erase (it);
        ours = true;
        break;
      }
  }
  /* leaving the bin ends the preroll it still held */
  if (ours)
    tvx::playback::remove_element (TVX_BIN (self), sub);
}

/* Subtitles that cannot be read are not worth stopping the playback for:
 * their error becomes a warning and their decoder leaves (from another
 * thread: this one posted the error). */
void
play_bin_handle_message (TvxBin *bin, TvxMessage *message) noexcept
{
  auto *self = reinterpret_cast<TvxPlayBin *> (bin);
  if (TVX_MESSAGE_TYPE (message) == TVX_MESSAGE_ERROR) {
    tvx::RefPtr<TvxElement> sub;
    {
      std::scoped_lock guard (self->priv->lock);
      // A reference is needed because is_inside runs without the mutex and the decoder could leave
      // in the meantime.
      sub = tvx::make_ref (self->priv->sub_decoder);
    }
    if (sub && TVX_MESSAGE_SRC (message) && is_inside (TVX_MESSAGE_SRC (message), sub.get ())) {
      {
        std::scoped_lock guard (self->priv->lock);
        // Checked again, as the mutex was free in between. Clearing the pointer claims the
        // removal, so drop_sub_decoder_cb is queued once for a decoder.
        if (self->priv->sub_decoder == sub.get ())
          self->priv->sub_decoder = nullptr;
        else
          sub.reset ();
      }
      if (sub) {
        GError *error = nullptr;
        char *debug = nullptr;
        tvx_message_parse_error (message, &error, &debug);
        // Keeps the error's source, so listeners still see which element failed.
        TvxMessage *warning = tvx_message_new_warning (TVX_MESSAGE_SRC (message), error, debug);
        g_error_free (error);
        g_free (debug);
        // The handler owns the message it was given; the error goes no further, so it is released
        // here and the warning travels on in its place.
        tvx_message_unref (message);
        // release () gives the reference to the asynchronous call, and g_object_unref drops it
        // when that is done.
        tvx_element_call_async (TVX_ELEMENT_CAST (bin), drop_sub_decoder_cb, sub.release (), g_object_unref);
        TVX_BIN_CLASS (play_bin_parent_class)->handle_message (bin, warning);
        return;
      }
    }
  }
  TVX_BIN_CLASS (play_bin_parent_class)->handle_message (bin, message);
}

TvxStateChangeReturn
play_bin_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  auto *self = reinterpret_cast<TvxPlayBin *> (element);
  /* the decoders are children before the bin sets its children's states */
  if (transition == TVX_STATE_CHANGE_READY_TO_PAUSED && !setup (self)) {
    // The main decoder may already exist when the one for the subtitles cannot be made, so what
    // setup left is removed here.
    teardown (self);
    return TVX_STATE_CHANGE_FAILURE;
  }
  TvxStateChangeReturn ret = TVX_ELEMENT_CLASS (play_bin_parent_class)->change_state (element, transition);
  // The parent runs first, so the children are stopped before they are removed. A failed start
  // needs the same removal, because the next attempt calls setup again and would add a second set
  // of decoders.
  if (transition == TVX_STATE_CHANGE_PAUSED_TO_READY ||
      (transition == TVX_STATE_CHANGE_READY_TO_PAUSED && ret == TVX_STATE_CHANGE_FAILURE))
    teardown (self);
  return ret;
}

/* ---- stream selection ---- */

/* Makes stream `stream` of kind `k` the one played; FALSE when it does not exist. */
bool
select_stream (TvxPlayBin *self, int k, gint stream) noexcept
{
  tvx::RefPtr<TvxElement> selector;
  tvx::RefPtr<TvxPad> pad;
  {
    std::scoped_lock guard (self->priv->lock);
    set_active_locked (self->priv, k, stream, &selector, &pad);
    if (!selector) {
      /* not there yet: the stream is taken when it appears */
      if (self->priv->chains[k].pads.empty () && stream >= 0)
        self->priv->current[k] = stream;
      // Also the answer when the number was only stored for later, as nothing was switched.
      return false;
    }
    // Outlives the chain: the next run starts with this number.
    self->priv->current[k] = stream;
  }
  g_object_set (selector.get (), "active-pad", pad.get (), nullptr);
  return true;
}

// Asks the selector for its active pad and turns that into a stream number, instead of relying on
// the stored one, which stays -1 while the first stream plays by default. Without a selector the
// stored choice is all there is to return.
gint
current_stream (TvxPlayBin *self, int k) noexcept
{
  tvx::RefPtr<TvxElement> selector;
  // Bare pointers are enough: they are only compared with the active pad and never followed.
  std::vector<TvxPad *> pads;
  gint stored;
  {
    std::scoped_lock guard (self->priv->lock);
    Chain &chain = self->priv->chains[k];
    selector = tvx::make_ref (chain.selector.get ());
    for (auto &p : chain.pads)
      pads.push_back (p.get ());
    stored = self->priv->current[k];
  }
  if (!selector)
    return stored;
  TvxPad *active = nullptr;
  // g_object_get returns a reference, dropped again after the comparison.
  g_object_get (selector.get (), "active-pad", &active, nullptr);
  gint index = -1;
  for (size_t i = 0; i < pads.size (); i++)
    if (pads[i] == active)
      index = gint (i);
  if (active)
    g_object_unref (active);
  return index;
}

// Takes a new reference under the mutex, so the pad stays valid even if teardown clears the chain
// right after; it belongs to the caller. Null for a number out of range. The pad signals return it
// as it is, and get_tags reads its events.
TvxPad *
selector_pad (TvxPlayBin *self, StreamKind kind, gint stream) noexcept
{
  std::scoped_lock guard (self->priv->lock);
  Chain &chain = self->priv->chains[index_of (kind)];
  if (stream < 0 || guint (stream) >= chain.pads.size ())
    return nullptr;
  return TVX_PAD_CAST (g_object_ref (chain.pads[stream].get ()));
}

TvxPad *
get_video_pad_cb (TvxPlayBin *self, gint stream) noexcept
{
  return selector_pad (self, StreamKind::VIDEO, stream);
}

TvxPad *
get_audio_pad_cb (TvxPlayBin *self, gint stream) noexcept
{
  return selector_pad (self, StreamKind::AUDIO, stream);
}

TvxPad *
get_text_pad_cb (TvxPlayBin *self, gint stream) noexcept
{
  return selector_pad (self, StreamKind::TEXT, stream);
}

/* (transfer full) (nullable) the tags the stream carried last */
TvxTagList *
get_tags (TvxPlayBin *self, StreamKind kind, gint stream) noexcept
{
  tvx::RefPtr<TvxPad> pad = tvx::take_ref (selector_pad (self, kind, stream));
  if (!pad)
    return nullptr;
  // The pad keeps its latest tag event, so the tags can be read long after they passed; null means
  // none has come yet.
  TvxEvent *event = tvx_pad_get_sticky_event (pad.get (), TVX_EVENT_TAG, 0);
  if (!event)
    return nullptr;
  TvxTagList *tags = nullptr;
  tvx_event_parse_tag (event, &tags);
  // The parsed list belongs to the event, so it needs a reference of its own before the event is
  // released.
  if (tags)
    tvx_tag_list_ref (tags);
  tvx_event_unref (event);
  return tags;
}

TvxTagList *
get_video_tags_cb (TvxPlayBin *self, gint stream) noexcept
{
  return get_tags (self, StreamKind::VIDEO, stream);
}

TvxTagList *
get_audio_tags_cb (TvxPlayBin *self, gint stream) noexcept
{
  return get_tags (self, StreamKind::AUDIO, stream);
}

TvxTagList *
get_text_tags_cb (TvxPlayBin *self, gint stream) noexcept
{
  return get_tags (self, StreamKind::TEXT, stream);
}

/* ---- properties ---- */

void
set_user_sink (TvxPlayBin *self, int k, TvxElement *sink) noexcept
{
  // Takes over the floating reference of a new element, so the player owns the sink before it
  // joins the bin. Null clears the setting and brings the default sink back for the next chain.
  tvx::RefPtr<TvxElement> ref = sink ? tvx::sink_ref (sink) : nullptr;
  std::scoped_lock guard (self->priv->lock);
  self->priv->user_sinks[k] = std::move (ref);
}

void
play_bin_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxPlayBin *> (object);
  PlayBinPriv *priv = self->priv;
  switch (id) {
  case PROP_URI:
  case PROP_SUBURI: {
    std::string v = tvx::to_string (g_value_get_string (value));
    bool changed;
    {
      std::scoped_lock guard (priv->lock);
      std::string &slot = id == PROP_URI ? priv->uri : priv->suburi;
      changed = slot != v;
      slot = v;
    }
    // Sent after the mutex is released: a notify handler may read the property, which locks the
    // same mutex.
    if (changed)
      g_object_notify_by_pspec (object, pspec);
    break;
  }
  case PROP_FLAGS: {
    std::scoped_lock guard (priv->lock);
    // Looked at when a stream appears, so a change leaves streams already routed where they are.
    priv->flags = g_value_get_flags (value);
    break;
  }
  case PROP_VIDEO_SINK:
  case PROP_AUDIO_SINK:
  case PROP_TEXT_SINK:
    set_user_sink (self, int (id - PROP_VIDEO_SINK), TVX_ELEMENT (g_value_get_object (value)));
    break;
  case PROP_CURRENT_VIDEO:
  case PROP_CURRENT_AUDIO:
  case PROP_CURRENT_TEXT:
    select_stream (self, int (id - PROP_CURRENT_VIDEO), g_value_get_int (value));
    g_object_notify_by_pspec (object, pspec);
    break;
  case PROP_VOLUME:
  case PROP_MUTE: {
    {
      std::scoped_lock guard (priv->lock);
      if (id == PROP_VOLUME)
        priv->volume = g_value_get_double (value);
      else
        priv->mute = g_value_get_boolean (value);
    }
    apply_volume (self);
    g_object_notify_by_pspec (object, pspec);
    break;
  }
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
play_bin_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxPlayBin *> (object);
  PlayBinPriv *priv = self->priv;
  switch (id) {
  case PROP_URI:
  case PROP_CURRENT_URI: {
    std::scoped_lock guard (priv->lock);
    // An empty string stands for "not set" and is read back as NULL.
    g_value_set_string (value, priv->uri.empty () ? nullptr : priv->uri.c_str ());
    break;
  }
  case PROP_SUBURI: {
    std::scoped_lock guard (priv->lock);
    g_value_set_string (value, priv->suburi.empty () ? nullptr : priv->suburi.c_str ());
    break;
  }
  case PROP_FLAGS: {
    std::scoped_lock guard (priv->lock);
    g_value_set_flags (value, priv->flags);
    break;
  }
  case PROP_VIDEO_SINK:
  case PROP_AUDIO_SINK:
  case PROP_TEXT_SINK: {
    int k = int (id - PROP_VIDEO_SINK);
    std::scoped_lock guard (priv->lock);
    /* the sink in use, else the one set */
    TvxElement *sink = priv->chains[k].sink ? priv->chains[k].sink.get () : priv->user_sinks[k].get ();
    g_value_set_object (value, sink);
    break;
  }
  case PROP_N_VIDEO:
  case PROP_N_AUDIO:
  case PROP_N_TEXT: {
    std::scoped_lock guard (priv->lock);
    // Counts the streams that got a selector pad; discarded ones are not included.
    g_value_set_int (value, gint (priv->chains[id - PROP_N_VIDEO].pads.size ()));
    break;
  }
  case PROP_CURRENT_VIDEO:
  case PROP_CURRENT_AUDIO:
  case PROP_CURRENT_TEXT:
    // No lock is taken here, since current_stream takes it and the mutex cannot be locked twice by
    // one thread.
    g_value_set_int (value, current_stream (self, int (id - PROP_CURRENT_VIDEO)));
    break;
  case PROP_VOLUME: {
    std::scoped_lock guard (priv->lock);
    g_value_set_double (value, priv->volume);
    break;
  }
  case PROP_MUTE: {
    std::scoped_lock guard (priv->lock);
    g_value_set_boolean (value, priv->mute);
    break;
  }
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

// GObject may run dispose more than once, so references are dropped by emptying the lists and
// pointers, which does no harm the second time. The sinks set as properties go as well, unlike in
// teardown.
void
play_bin_dispose (GObject *object) noexcept
{
  auto *self = reinterpret_cast<TvxPlayBin *> (object);
  {
    std::scoped_lock guard (self->priv->lock);
    // The callbacks hold self as a plain pointer and must not fire once the instance is going
    // away.
    for (auto &d : self->priv->decoders)
      g_signal_handlers_disconnect_by_data (d.get (), self);
    self->priv->decoders.clear ();
    self->priv->discards.clear ();
    for (Chain &chain : self->priv->chains)
      chain = Chain ();
    for (auto &s : self->priv->user_sinks)
      s.reset ();
    self->priv->collection.reset ();
  }
  G_OBJECT_CLASS (play_bin_parent_class)->dispose (object);
}

void
play_bin_finalize (GObject *object) noexcept
{
  // Freed here and not in dispose, because property calls can still reach the object between the
  // two and they read priv.
  delete reinterpret_cast<TvxPlayBin *> (object)->priv;
  G_OBJECT_CLASS (play_bin_parent_class)->finalize (object);
}

void
play_bin_class_init (TvxPlayBinClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  gobject_class->set_property = play_bin_set_property;
  gobject_class->get_property = play_bin_get_property;
  gobject_class->dispose = play_bin_dispose;
  gobject_class->finalize = play_bin_finalize;
  element_class->change_state = play_bin_change_state;
  TVX_BIN_CLASS (klass)->handle_message = play_bin_handle_message;
  tvx_element_class_set_static_metadata (element_class, "Player Bin", "Generic/Bin/Player",
                                         "Plays a URI: decodes it and shows its streams on sinks",
                                         "Tavrix developers");

  // EXPLICIT_NOTIFY leaves the notification to play_bin_set_property, which for the URIs sends it
  // only on a real change. "flags" and the sink properties lack it, so GObject notifies whenever
  // they are set.
  auto rw = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
  auto ro = GParamFlags (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  props[PROP_URI] = g_param_spec_string ("uri", "URI", "The URI to play", nullptr, rw);
  props[PROP_CURRENT_URI] = g_param_spec_string ("current-uri", "Current URI", "The URI playing now", nullptr, ro);
  props[PROP_SUBURI] = g_param_spec_string ("suburi", "Subtitle URI", "A URI of subtitles to show", nullptr, rw);
  props[PROP_FLAGS] = g_param_spec_flags ("flags", "Flags", "What to play and how", TVX_TYPE_PLAY_FLAGS,
                                          default_flags, GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  props[PROP_VIDEO_SINK] = g_param_spec_object ("video-sink", "Video sink", "The sink of the video (default: autovideosink)",
                                                TVX_TYPE_ELEMENT, GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  props[PROP_AUDIO_SINK] = g_param_spec_object ("audio-sink", "Audio sink", "The sink of the audio (default: autoaudiosink)",
                                                TVX_TYPE_ELEMENT, GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  props[PROP_TEXT_SINK] = g_param_spec_object ("text-sink", "Text sink", "The sink of subtitles (default: a fakesink)",
                                               TVX_TYPE_ELEMENT, GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  props[PROP_N_VIDEO] = g_param_spec_int ("n-video", "Video streams", "The number of video streams", 0, G_MAXINT, 0, ro);
  props[PROP_N_AUDIO] = g_param_spec_int ("n-audio", "Audio streams", "The number of audio streams", 0, G_MAXINT, 0, ro);
  props[PROP_N_TEXT] = g_param_spec_int ("n-text", "Text streams", "The number of text streams", 0, G_MAXINT, 0, ro);
  props[PROP_CURRENT_VIDEO] = g_param_spec_int ("current-video", "Current video", "The video stream played (-1: the first)",
                                                -1, G_MAXINT, -1, rw);
  props[PROP_CURRENT_AUDIO] = g_param_spec_int ("current-audio", "Current audio", "The audio stream played (-1: the first)",
                                                -1, G_MAXINT, -1, rw);
  props[PROP_CURRENT_TEXT] = g_param_spec_int ("current-text", "Current text", "The text stream shown (-1: the first)",
                                               -1, G_MAXINT, -1, rw);
  props[PROP_VOLUME] = g_param_spec_double ("volume", "Volume", "The audio volume (1.0: 100%), given to the audio sink",
                                            0.0, 10.0, 1.0, rw);
  props[PROP_MUTE] = g_param_spec_boolean ("mute", "Mute", "Mute the audio (given to the audio sink)", FALSE, rw);
  // Entry 0 stays null, as GObject property ids start at 1.
  g_object_class_install_properties (gobject_class, N_PROPS, props);

  struct ActionSignal {
    const char *name;
    GCallback handler;
    GType type;
  };
  const ActionSignal actions[N_SIGNALS] = {
    { "get-video-pad", G_CALLBACK (get_video_pad_cb), TVX_TYPE_PAD },
    { "get-audio-pad", G_CALLBACK (get_audio_pad_cb), TVX_TYPE_PAD },
    { "get-text-pad", G_CALLBACK (get_text_pad_cb), TVX_TYPE_PAD },
    { "get-video-tags", G_CALLBACK (get_video_tags_cb), TVX_TYPE_TAG_LIST },
    { "get-audio-tags", G_CALLBACK (get_audio_tags_cb), TVX_TYPE_TAG_LIST },
    { "get-text-tags", G_CALLBACK (get_text_tags_cb), TVX_TYPE_TAG_LIST },
  };
  // Action signals work as methods called by name: the application emits one with a stream number
  // and gets the handler's return value. The pad or tag list returned is a reference the caller
  // must drop.
  for (int i = 0; i < N_SIGNALS; i++)
    signals[i] = g_signal_new_class_handler (actions[i].name, G_TYPE_FROM_CLASS (klass),
                                             GSignalFlags (G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION), actions[i].handler,
                                             nullptr, nullptr, nullptr, actions[i].type, 1, G_TYPE_INT);
}

void
play_bin_init (TvxPlayBin *self)
{
  // GObject zeroes the instance but runs no C++ constructors, so the mutexes, strings and vectors
  // live in a struct made with new.
  self->priv = new PlayBinPriv ();
}

/* ---- playbin3 ---- */

struct TvxPlayBin3 {
  // Adds no fields of its own: what playbin3 remembers, such as the collection, is in PlayBinPriv,
  // so instances can be cast to TvxPlayBin and passed to its helpers.
  TvxPlayBin parent;
};
struct TvxPlayBin3Class {
  TvxPlayBinClass parent_class;
};

G_DEFINE_TYPE (TvxPlayBin3, play_bin3, play_bin_get_type ())

/* The collection's stream with `id`; (nullable) (transfer none). */
TvxStream *
find_stream (TvxStreamCollection *collection, const char *id) noexcept
{
  // A null collection counts as empty, so the search simply finds nothing.
  guint n = collection ? tvx_stream_collection_get_size (collection) : 0;
  for (guint i = 0; i < n; i++) {
    TvxStream *stream = tvx_stream_collection_get_stream (collection, i);
    if (g_strcmp0 (tvx_stream_get_stream_id (stream), id) == 0)
      return stream;
  }
  return nullptr;
}

/* Posts STREAMS_SELECTED for the streams `selected` (by id); a `seqnum` of 0
 * leaves the message its own. */
void
post_streams_selected (TvxPlayBin *self, TvxStreamCollection *posted, const std::vector<std::string> &selected,
                       guint32 seqnum) noexcept
{
  tvx::RefPtr<TvxStreamCollection> collection = tvx::make_ref (posted);
  if (!collection) {
    /* no demuxer posted one: the streams the selectors know make it up */
    collection = tvx::sink_ref (tvx_stream_collection_new (nullptr));
    // Held to the end of this block only. The message is posted with the mutex free, as posting
    // may run handlers that need it.
    std::scoped_lock guard (self->priv->lock);
    for (Chain &chain : self->priv->chains)
      for (const std::string &id : chain.stream_ids)
        tvx_stream_collection_add_stream (collection.get (),
                                          tvx_stream_new (id.c_str (), nullptr, TVX_STREAM_TYPE_UNKNOWN,
                                                          TVX_STREAM_FLAG_NONE));
  }
  TvxMessage *msg = tvx_message_new_streams_selected (TVX_OBJECT (self), collection.get ());
  // An id that the collection does not list is left out of the message.
  for (const std::string &id : selected)
    if (TvxStream *stream = find_stream (collection.get (), id.c_str ()))
      tvx_message_streams_selected_add (msg, stream);
  // Gives the answer the number of the event that asked for it, so the application can match the
  // two.
  if (seqnum)
    tvx_message_set_seqnum (msg, seqnum);
  tvx_element_post_message (TVX_ELEMENT_CAST (self), msg);
}

/* The kind (index) a stream of the collection is played as; -1: none. */
int
kind_of_stream (TvxStream *stream) noexcept
{
  TvxStreamType type = tvx_stream_get_stream_type (stream);
  if (type & TVX_STREAM_TYPE_VIDEO)
    return 0;
  if (type & TVX_STREAM_TYPE_AUDIO)
    return 1;
  if (type & TVX_STREAM_TYPE_TEXT)
    return 2;
  tvx::RefPtr<TvxCaps> caps (tvx_stream_get_caps (stream));
  StreamKind kind = caps ? tvx::playback::stream_kind_of (caps.get ()) : StreamKind::OTHER;
  return kind == StreamKind::OTHER ? -1 : index_of (kind);
}

/* Streams are named by their ids: those the selectors carry switch at once;
 * those the collection has but whose pads are not there yet are chosen when
 * they appear (a selection made as soon as the collection is posted comes
 * before the streams are exposed). */
bool
handle_select_streams (TvxPlayBin *self, TvxEvent *event) noexcept
{
  GList *ids = nullptr;
  tvx_event_parse_select_streams (event, &ids);
  guint32 seqnum = tvx_event_get_seqnum (event);
  /* the stream of each kind to play, by its place among that kind's pads */
  std::array<gint, n_kinds> wanted{ { -1, -1, -1 } };
  std::vector<std::string> selected;
  tvx::RefPtr<TvxStreamCollection> collection;
  bool all_known = true;
  {
    std::scoped_lock guard (self->priv->lock);
    collection = tvx::make_ref (self->priv->collection.get ());
    for (GList *l = ids; l; l = l->next) {
      auto *id = static_cast<const char *> (l->data);
      bool found = false;
      for (int k = 0; k < n_kinds && !found; k++) {
        const auto &v = self->priv->chains[k].stream_ids;
        for (size_t i = 0; i < v.size () && !found; i++)
          if (v[i] == id) {
            found = true;
            /* one stream per kind is played: the first named wins */
            if (wanted[k] < 0) {
              wanted[k] = gint (i);
              selected.push_back (id);
            }
          }
      }
      if (!found) {
        TvxStream *stream = find_stream (collection.get (), id);
        int k = stream ? kind_of_stream (stream) : -1;
        if (k >= 0) {
          found = true;
          if (wanted[k] < 0 && self->priv->wanted_ids[k].empty ()) {
            self->priv->wanted_ids[k] = id;
            selected.push_back (id);
          }
        }
      }
      all_known = all_known && found;
    }
    /* a kind switched now has no choice left pending */
    for (int k = 0; k < n_kinds; k++)
      if (wanted[k] >= 0)
        self->priv->wanted_ids[k].clear ();
  }
  g_list_free_full (ids, g_free);
  if (selected.empty ())
    return false;
  for (int k = 0; k < n_kinds; k++)
    if (wanted[k] >= 0) {
      select_stream (self, k, wanted[k]);
      g_object_notify_by_pspec (G_OBJECT (self), props[PROP_CURRENT_VIDEO + k]);
    }
  post_streams_selected (self, collection.get (), selected, seqnum);
  return all_known;
}

/* The streams played by default, announced as a selection would be. */
void
post_initial_selection (TvxPlayBin *self) noexcept
{
  std::vector<std::string> selected;
  tvx::RefPtr<TvxStreamCollection> collection;
  for (int k = 0; k < n_kinds; k++) {
    // Asked before the guard below, as current_stream locks the same mutex.
    gint active = current_stream (self, k);
    std::scoped_lock guard (self->priv->lock);
    const auto &ids = self->priv->chains[k].stream_ids;
    // A kind without streams can still report a stored choice: with "current-text" set to 1 and no
    // text, active is 1 and ids is empty, so the size check drops it.
    if (active >= 0 && size_t (active) < ids.size ())
      selected.push_back (ids[active]);
  }
  {
    std::scoped_lock guard (self->priv->lock);
    collection = tvx::make_ref (self->priv->collection.get ());
  }
  // Stays silent when no kind has an active stream, for instance when the flags discarded them
  // all.
  if (!selected.empty ())
    post_streams_selected (self, collection.get (), selected, 0);
}

gboolean
play_bin3_send_event (TvxElement *element, TvxEvent *event) noexcept
{
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_SELECT_STREAMS) {
    // The event ends here and is not passed on to the children, so it is released once it has been
    // handled.
    bool ok = handle_select_streams (reinterpret_cast<TvxPlayBin *> (element), event);
    tvx_event_unref (event);
    return ok;
  }
  return TVX_ELEMENT_CLASS (play_bin3_parent_class)->send_event (element, event);
}

void
play_bin3_handle_message (TvxBin *bin, TvxMessage *message) noexcept
{
  if (TVX_MESSAGE_TYPE (message) == TVX_MESSAGE_STREAM_COLLECTION && TVX_MESSAGE_SRC (message) != TVX_OBJECT (bin)) {
    TvxStreamCollection *collection = nullptr;
    tvx_message_parse_stream_collection (message, &collection);
    auto *self = reinterpret_cast<TvxPlayBin *> (bin);
    {
      std::scoped_lock guard (self->priv->lock);
      self->priv->collection = tvx::make_ref (collection);
    }
    /* the collection is playbin3's to select from: it goes on with
     * playbin3 as its source, which the SELECT_STREAMS is sent to */
    if (collection) {
      TvxMessage *own = tvx_message_new_stream_collection (TVX_OBJECT (bin), collection);
      tvx_message_set_seqnum (own, TVX_MESSAGE_SEQNUM (message));
      tvx_object_unref (collection);
      tvx_message_unref (message);
      message = own;
    }
  }
  TVX_BIN_CLASS (play_bin3_parent_class)->handle_message (bin, message);
}

void
play_bin3_class_init (TvxPlayBin3Class *klass)
{
  TVX_ELEMENT_CLASS (klass)->send_event = play_bin3_send_event;
  TVX_BIN_CLASS (klass)->handle_message = play_bin3_handle_message;
  // A derived class starts as a copy of its parent's, so this sets the flag for playbin3 and
  // leaves playbin's FALSE.
  reinterpret_cast<TvxPlayBinClass *> (klass)->announce_selection = TRUE;
  tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), "Player Bin 3", "Generic/Bin/Player",
                                         "Plays a URI, selecting streams from its stream collection",
                                         "Tavrix developers");
}

void
play_bin3_init (TvxPlayBin3 *)
{
}

} // namespace

GType
tvx_play_bin_get_type (void)
{
  return play_bin_get_type ();
}

GType
tvx_play_bin3_get_type (void)
{
  return play_bin3_get_type ();
}
