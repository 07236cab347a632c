/* uridecodebin: a source chosen by the URI's scheme ("file" gives filesrc,
 * "appsrc" an appsrc the application feeds), then decodebin. decodebin's
 * pads are ghosted as "src_%u" as they appear; the streams keep the
 * stream-start ids their demuxer gave them. The source is made at
 * NULL->READY, again when the URI changed. */
#include "tvx-playback.hh"

#include <string>

namespace {

// State shared between property calls, decodebin's signal handlers and state changes, which may
// run on different threads. The mutex is not recursive and get_property takes it, so
// notifications, signals and pad additions or removals happen after it is released. uri and caps
// hold what was requested; source and source_uri hold what setup () last built from them.
struct UriDecodeBinPriv {
  std::mutex lock;
  /* below: under lock */
  std::string uri;
  tvx::RefPtr<TvxCaps> caps; /* (nullable) passed to decodebin */
  std::string source_uri;    /* the URI the current source reads */
  // Number for the next ghost pad; it restarts at 0 on every READY to PAUSED change.
  guint pad_counter = 0;
  tvx::RefPtr<TvxElement> source;
  /* made by the first state change (state lock), then kept */
  tvx::RefPtr<TvxElement> decodebin;
  /* under lock: decodebin pad, ghost */
  std::vector<std::pair<tvx::RefPtr<TvxPad>, tvx::RefPtr<TvxPad>>> exposed;
};

// parent has to stay the first member, because GObject code and the casts below treat a pointer to
// this struct as a TvxBin pointer. priv is a separate heap object because GObject allocates the
// instance as plain memory and runs no C++ constructors for it.
struct TvxUriDecodeBin {
  TvxBin parent;
  UriDecodeBinPriv *priv;
};
struct TvxUriDecodeBinClass {
  TvxBinClass parent_class;
};

// PROP_0 takes the id 0, which GObject does not accept for a property, so props[0] stays unused.
enum { PROP_0, PROP_URI, PROP_CAPS, PROP_SOURCE, N_PROPS };
GParamSpec *props[N_PROPS];
enum { SIGNAL_SOURCE_SETUP, N_SIGNALS };
guint signals[N_SIGNALS];

TvxStaticPadTemplate src_template =
    TVX_STATIC_PAD_TEMPLATE ("src_%u", TVX_PAD_SRC, TVX_PAD_SOMETIMES, TVX_STATIC_CAPS_ANY);

G_DEFINE_TYPE (TvxUriDecodeBin, uri_decode_bin, TVX_TYPE_BIN)

void
decodebin_pad_added_cb (TvxElement *, TvxPad *pad, gpointer data) noexcept
{
  auto *self = static_cast<TvxUriDecodeBin *> (data);
  guint n;
  {
    // The number is taken before the ghost exists, so concurrent calls get different names. If the
    // target is then refused the number is still spent: with src_0 exposed and the next pad
    // refused, the one after is src_2.
    std::scoped_lock guard (self->priv->lock);
    n = self->priv->pad_counter++;
  }
  // "src_" plus at most ten digits of a 32-bit number and the terminator need 15 bytes.
  char name[32];
  g_snprintf (name, sizeof name, "src_%u", n);
  TvxPadTemplate *templ = tvx_element_class_get_pad_template (TVX_ELEMENT_GET_CLASS (self), "src_%u");
  tvx::RefPtr<TvxPad> ghost = tvx::sink_ref (tvx_ghost_pad_new_no_target_from_template (name, templ));
  /* active first, so the stream-start and caps of the target are copied */
  tvx_pad_set_active (ghost.get (), TRUE);
  if (!tvx_ghost_pad_set_target (TVX_GHOST_PAD (ghost.get ()), pad))
    return;
  {
    // Recorded before the pad is added, so a removal that follows at once already finds the pair.
    std::scoped_lock guard (self->priv->lock);
    self->priv->exposed.emplace_back (tvx::make_ref (pad), tvx::make_ref (ghost.get ()));
  }
  tvx_element_add_pad (TVX_ELEMENT_CAST (self), ghost.get ());
}

// Finds the ghost by the decodebin pad it stands for. A pad that was never exposed, because its
// target was refused, matches nothing and is ignored.
void
decodebin_pad_removed_cb (TvxElement *, TvxPad *pad, gpointer data) noexcept
{
  auto *self = static_cast<TvxUriDecodeBin *> (data);
  tvx::RefPtr<TvxPad> ghost;
  {
    std::scoped_lock guard (self->priv->lock);
    auto &v = self->priv->exposed;
    for (auto it = v.begin (); it != v.end (); ++it)
      if (it->first.get () == pad) {
        // Moving the reference out keeps the ghost alive past the erase, so it can be taken off
        // the element once the lock is released.
        ghost = std::move (it->second);
        v.erase (it);
        break;
      }
  }
  if (ghost)
    tvx_element_remove_pad (TVX_ELEMENT_CAST (self), ghost.get ());
}

void
decodebin_no_more_pads_cb (TvxElement *, gpointer data) noexcept
{
  tvx_element_no_more_pads (TVX_ELEMENT_CAST (data));
}

/* (transfer floating) (nullable) a source for `uri`; posts the error. */
TvxElement *
make_source (TvxUriDecodeBin *self, const std::string &uri) noexcept
{
  if (uri.empty ()) {
    TVX_ELEMENT_ERROR (self, RESOURCE, NOT_FOUND, ("No URI set to play."), (NULL));
    return nullptr;
  }
  // A string without a valid scheme, such as "/tmp/a.ogg", gives NULL here and ends as an invalid
  // URI; plain paths are not accepted.
  tvx::CharPtr scheme = tvx::take_str (g_uri_parse_scheme (uri.c_str ()));
  if (!scheme) {
    TVX_ELEMENT_ERROR (self, RESOURCE, NOT_FOUND, ("Invalid URI '%s'.", uri.c_str ()), (NULL));
    return nullptr;
  }
  if (g_ascii_strcasecmp (scheme.get (), "file") == 0) {
    GError *e = nullptr;
    char *host = nullptr;
    tvx::CharPtr filename = tvx::take_str (g_filename_from_uri (uri.c_str (), &host, &e));
    tvx::ErrorPtr err (e);
    tvx::CharPtr hostname = tvx::take_str (host);
    /* a file URI naming another machine is not a local path */
    if (filename && hostname && g_ascii_strcasecmp (hostname.get (), "localhost") != 0) {
      TVX_ELEMENT_ERROR (self, RESOURCE, NOT_FOUND, ("Invalid URI '%s'.", uri.c_str ()),
                         ("file URIs of host '%s' are not local files", hostname.get ()));
      return nullptr;
    }
    // GLib sets the error whenever it returns no filename, so err can be dereferenced here.
    if (!filename) {
      TVX_ELEMENT_ERROR (self, RESOURCE, NOT_FOUND, ("Invalid URI '%s'.", uri.c_str ()), ("%s", err->message));
      return nullptr;
    }
    TvxElement *src = tvx_element_factory_make ("filesrc", "source");
    if (src)
      g_object_set (src, "location", filename.get (), nullptr);
    return src;
  }
  // Only the scheme counts; the rest of the URI is not read. If the element can't be made, control
  // falls through to the missing plugin error.
  if (g_ascii_strcasecmp (scheme.get (), "appsrc") == 0) {
    if (TvxElement *src = tvx_element_factory_make ("appsrc", "source"))
      return src;
  }
  TVX_ELEMENT_ERROR (self, CORE, MISSING_PLUGIN, ("No URI handler implemented for \"%s\".", scheme.get ()),
                     ("uri %s", uri.c_str ()));
  return nullptr;
}

/* Makes (or keeps) source and decodebin for the URI set now. */
bool
setup (TvxUriDecodeBin *self) noexcept
{
  UriDecodeBinPriv *priv = self->priv;
  std::string uri;
  tvx::RefPtr<TvxCaps> caps;
  bool keep_source;
  {
    // Works from one snapshot, so a URI set by another thread during setup can't mix with this
    // one; it is picked up at the next NULL to READY change.
    std::scoped_lock guard (priv->lock);
    uri = priv->uri;
    caps = tvx::make_ref (priv->caps.get ());
    keep_source = priv->source && priv->source_uri == uri;
  }
  if (keep_source) {
    if (caps)
      g_object_set (priv->decodebin.get (), "caps", caps.get (), nullptr);
    return true;
  }
  // source_uri keeps its old value, but keep_source also requires a source. If make_source ()
  // fails below, the next attempt therefore builds anew even for the old URI.
  if (priv->source) {
    tvx::playback::remove_element (TVX_BIN (self), priv->source.get ());
    std::scoped_lock guard (priv->lock);
    priv->source.reset ();
  }
  // Made once and reused for later URIs, so its handlers are connected only here. They get self as
  // a bare pointer, which is why dispose has to disconnect them.
  if (!priv->decodebin) {
    TvxElement *dbin = tvx_element_factory_make ("decodebin", "decodebin");
    if (!dbin)
      return false;
    priv->decodebin = tvx::sink_ref (dbin);
    g_signal_connect (dbin, "pad-added", G_CALLBACK (decodebin_pad_added_cb), self);
    g_signal_connect (dbin, "pad-removed", G_CALLBACK (decodebin_pad_removed_cb), self);
    g_signal_connect (dbin, "no-more-pads", G_CALLBACK (decodebin_no_more_pads_cb), self);
    tvx_bin_add (TVX_BIN (self), dbin);
  }
  if (caps)
    g_object_set (priv->decodebin.get (), "caps", caps.get (), nullptr);
  TvxElement *src = make_source (self, uri);
  if (!src)
    return false;
  {
    // Published before the notification and the signal, so a handler that reads the "source"
    // property gets the new element.
    std::scoped_lock guard (priv->lock);
    priv->source = tvx::sink_ref (src);
    priv->source_uri = uri;
  }
  tvx_bin_add (TVX_BIN (self), src);
  g_object_notify_by_pspec (G_OBJECT (self), props[PROP_SOURCE]);
  // Emitted before linking and before the parent class changes the children's states, so the
  // application can still configure the source before it starts.
  g_signal_emit (self, signals[SIGNAL_SOURCE_SETUP], 0, src);
  tvx::RefPtr<TvxPad> srcpad (tvx_element_get_static_pad (src, "src"));
  tvx::RefPtr<TvxPad> sinkpad (tvx_element_get_static_pad (priv->decodebin.get (), "sink"));
  if (!srcpad || tvx_pad_link (srcpad.get (), sinkpad.get ()) != TVX_PAD_LINK_OK) {
    TVX_ELEMENT_ERROR (self, CORE, NEGOTIATION, ("Could not link the source to the decoder."), (NULL));
    return false;
  }
  return true;
}

// Own work comes before chaining up, because the parent class moves the children: source and
// decodebin have to be in the bin by then, and the counter reset before new pads appear.
TvxStateChangeReturn
uri_decode_bin_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  auto *self = reinterpret_cast<TvxUriDecodeBin *> (element);
  if (transition == TVX_STATE_CHANGE_NULL_TO_READY && !setup (self))
    return TVX_STATE_CHANGE_FAILURE;
  if (transition == TVX_STATE_CHANGE_READY_TO_PAUSED) {
    std::scoped_lock guard (self->priv->lock);
    self->priv->pad_counter = 0;
  }
  return TVX_ELEMENT_CLASS (uri_decode_bin_parent_class)->change_state (element, transition);
}

void
uri_decode_bin_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxUriDecodeBin *> (object);
  bool changed = false;
  {
    std::scoped_lock guard (self->priv->lock);
    switch (id) {
    case PROP_URI: {
      // Setting the same URI again sends no notification, whereas setting caps sends one each
      // time. Neither touches the running elements; setup () applies the values.
      std::string uri = tvx::to_string (g_value_get_string (value));
      changed = uri != self->priv->uri;
      self->priv->uri = uri;
      break;
    }
    case PROP_CAPS: {
      auto *caps = static_cast<TvxCaps *> (g_value_get_boxed (value));
      self->priv->caps = tvx::make_ref (caps);
      changed = true;
      break;
    }
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec); return;
    }
  }
  if (changed)
    g_object_notify_by_pspec (object, pspec);
}

// The setters copy the string and take their own hold on caps and source while the lock is held,
// so the returned value stays valid if the property changes afterwards. An unset URI reads as
// NULL.
void
uri_decode_bin_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxUriDecodeBin *> (object);
  switch (id) {
  case PROP_URI: {
    std::scoped_lock guard (self->priv->lock);
    g_value_set_string (value, self->priv->uri.empty () ? nullptr : self->priv->uri.c_str ());
    break;
  }
  case PROP_CAPS: {
    std::scoped_lock guard (self->priv->lock);
    g_value_set_boxed (value, self->priv->caps.get ());
    break;
  }
  case PROP_SOURCE: {
    std::scoped_lock guard (self->priv->lock);
    g_value_set_object (value, self->priv->source.get ());
    break;
  }
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
uri_decode_bin_dispose (GObject *object) noexcept
{
  auto *self = reinterpret_cast<TvxUriDecodeBin *> (object);
  // Disconnected before the parent's dispose takes the bin apart, so no pad handler runs on a
  // half-disposed object. GObject may call dispose more than once; the null test and the resets
  // allow that.
  if (self->priv->decodebin)
    g_signal_handlers_disconnect_by_data (self->priv->decodebin.get (), self);
  self->priv->exposed.clear ();
  self->priv->source.reset ();
  self->priv->decodebin.reset ();
  G_OBJECT_CLASS (uri_decode_bin_parent_class)->dispose (object);
}

void
uri_decode_bin_finalize (GObject *object) noexcept
{
  // priv goes before chaining up, because the parent's finalize ends with the instance memory
  // being freed.
  delete reinterpret_cast<TvxUriDecodeBin *> (object)->priv;
  G_OBJECT_CLASS (uri_decode_bin_parent_class)->finalize (object);
}

void
uri_decode_bin_class_init (TvxUriDecodeBinClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  gobject_class->set_property = uri_decode_bin_set_property;
  gobject_class->get_property = uri_decode_bin_get_property;
  gobject_class->dispose = uri_decode_bin_dispose;
  gobject_class->finalize = uri_decode_bin_finalize;
  element_class->change_state = uri_decode_bin_change_state;
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "URI Decoder", "Generic/Bin/Decoder",
                                         "Reads a URI and decodes its streams to raw data", "Tavrix developers");
  // With explicit notify, g_object_set () sends no notification of its own; set_property does it
  // when changed is true.
  auto rw = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
  props[PROP_URI] = g_param_spec_string ("uri", "URI", "The URI to decode", nullptr, rw);
  props[PROP_CAPS] = g_param_spec_boxed ("caps", "Caps", "The caps where decoding stops (default: raw media)",
                                         TVX_TYPE_CAPS, rw);
  props[PROP_SOURCE] = g_param_spec_object ("source", "Source", "The source element reading the URI",
                                            TVX_TYPE_ELEMENT,
                                            GParamFlags (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties (gobject_class, N_PROPS, props);
  signals[SIGNAL_SOURCE_SETUP] = g_signal_new ("source-setup", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0,
                                               nullptr, nullptr, nullptr, G_TYPE_NONE, 1, TVX_TYPE_ELEMENT);
}

void
uri_decode_bin_init (TvxUriDecodeBin *self)
{
  self->priv = new UriDecodeBinPriv ();
}

} // namespace

GType
tvx_uri_decode_bin_get_type (void)
{
  return uri_decode_bin_get_type ();
}
