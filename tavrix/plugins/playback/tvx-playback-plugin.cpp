/* The "playback" plug-in: auto-plugging and playback bins, automatic sinks.
 * Built into the core library and registered at start-up. Also the helpers
 * the bins share. */
#include "tvx-playback.hh"
#include "../tvx-builtin-plugins.hh"

#include <cstring>

namespace {

// Registers this plug-in's element types with the core and gives its bins their shared helpers.
// One helper sorts a stream by its caps and another tries factories in list order until one yields
// an element. The last two take an element out of a bin: remove_element stops it, calls
// unlink_pads and then has the bin drop it. register_plugin hands plugin_init to the core.
gboolean
plugin_init (TvxPlugin *plugin) noexcept
{
  struct Entry {
    const char *name;
    GType (*get_type) ();
  };
  const Entry entries[] = {
    { "decodebin", tvx_decode_bin_get_type },
    { "uridecodebin", tvx_uri_decode_bin_get_type },
    { "playbin", tvx_play_bin_get_type },
    { "playbin3", tvx_play_bin3_get_type },
    { "autovideosink", tvx_auto_video_sink_get_type },
    { "autoaudiosink", tvx_auto_audio_sink_get_type },
    { "fakeaudiosink", tvx_fake_audio_sink_get_type },
  };
  gboolean ok = TRUE;
  // The call stands left of the && so that it runs even after an earlier entry failed; the result
  // is still FALSE then.
  for (const Entry &e : entries)
    ok = tvx_element_register (plugin, e.name, TVX_RANK_NONE, e.get_type ()) && ok;
  return ok;
}

} // namespace

namespace tvx::playback {

StreamKind
stream_kind_of (const TvxCaps *caps) noexcept
{
  if (!caps || tvx_caps_get_size (caps) == 0)
    return StreamKind::OTHER;
  // Later structures are not read: "audio/x-raw; video/x-raw" counts as AUDIO.
  const char *name = tvx_structure_get_name (tvx_caps_get_structure (caps, 0));
  if (g_str_has_prefix (name, "video/") || g_str_has_prefix (name, "image/"))
    return StreamKind::VIDEO;
  if (g_str_has_prefix (name, "audio/"))
    return StreamKind::AUDIO;
  if (g_str_has_prefix (name, "text/") || g_str_has_prefix (name, "subtitle/"))
    return StreamKind::TEXT;
  return StreamKind::OTHER;
}

TvxElement *
make_best_element (TvxElementFactoryListType type, const char *const *skip) noexcept
{
  GList *factories = tvx_element_factory_list_get_elements (type, TVX_RANK_NONE);
  TvxElement *element = nullptr;
  // A factory that gives no element does not end the search; null comes back once the list runs
  // out.
  for (GList *l = factories; l && !element; l = l->next) {
    auto *factory = TVX_ELEMENT_FACTORY (l->data);
    const char *name = TVX_PLUGIN_FEATURE_NAME (factory);
    bool skipped = false;
    for (const char *const *s = skip; s && *s && !skipped; s++)
      skipped = std::strcmp (*s, name) == 0;
    if (!skipped)
      element = tvx_element_factory_create (factory, nullptr);
  }
  tvx_plugin_feature_list_free (factories);
  return element;
}

void
unlink_pads (TvxElement *element) noexcept
{
  // The references keep the pads valid once the object lock is released, so the unlinking can run
  // without it.
  std::vector<tvx::RefPtr<TvxPad>> pads;
  {
    tvx::ObjectLock guard (TVX_OBJECT (element));
    for (GList *l = element->pads; l; l = l->next)
      pads.push_back (tvx::make_ref (TVX_PAD_CAST (l->data)));
  }
  for (auto &pad : pads) {
    tvx::RefPtr<TvxPad> peer (tvx_pad_get_peer (pad.get ()));
    if (!peer)
      continue;
    // tvx_pad_unlink takes the source pad first, so the direction decides the order.
    if (TVX_PAD_DIRECTION (pad.get ()) == TVX_PAD_SRC)
      tvx_pad_unlink (pad.get (), peer.get ());
    else
      tvx_pad_unlink (peer.get (), pad.get ());
  }
}

void
remove_element (TvxBin *bin, TvxElement *element) noexcept
{
  // Keeps the element alive when the bin drops its reference.
  tvx::RefPtr<TvxElement> keep = tvx::make_ref (element);
  tvx_element_set_state (element, TVX_STATE_NULL);
  unlink_pads (element);
  tvx_bin_remove (bin, element);
}

bool
register_plugin () noexcept
{
  static bool registered = false;
  if (registered)
    return true;
  // A failure leaves the flag false, so a later call tries again.
  registered = tvx_plugin_register_static (TVX_VERSION_MAJOR, TVX_VERSION_MINOR, "playback",
                                           "Auto-plugging and playback bins", plugin_init, "1.0.0", "LGPL",
                                           "tavrix", "Tavrix", "https://tavrix.invalid/");
  return registered;
}

} // namespace tvx::playback
