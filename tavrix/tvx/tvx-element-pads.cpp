/* The pad operations the element module needs, in one place: the rest of the
 * element, bin and pipeline code reaches pads only through these. */
#include "tvx-element-private.hh"
#include "tvx-pad.h"
#include "tvx-pad-template.h"

namespace tvx::padops {

GType pad_type () noexcept { return TVX_TYPE_PAD; }

TvxPadDirection
direction (TvxPad *pad) noexcept
{
  return tvx_pad_get_direction (pad);
}

// The result is passed on unchanged. tvx_element_pads_activate stops on a failure when activating
// and ignores it when deactivating.
gboolean
set_active (TvxPad *pad, gboolean active) noexcept
{
  return tvx_pad_set_active (pad, active);
}

TvxPad *
get_peer (TvxPad *pad) noexcept
{
  return tvx_pad_get_peer (pad);
}

void
unlink (TvxPad *pad) noexcept
{
  // The peer comes with a reference, which keeps it alive across the unlinking and is dropped at
  // the end. An unlinked pad has no peer and nothing happens.
  TvxPad *peer = tvx_pad_get_peer (pad);
  if (!peer)
    return;
  // tvx_pad_unlink wants the source pad first, so the order of the arguments follows the direction
  // of `pad`.
  if (tvx_pad_get_direction (pad) == TVX_PAD_SRC)
    tvx_pad_unlink (pad, peer);
  else
    tvx_pad_unlink (peer, pad);
  g_object_unref (peer);
}

gboolean
send_event (TvxPad *pad, TvxEvent *event) noexcept
{
  return tvx_pad_send_event (pad, event);
}

gboolean
query (TvxPad *pad, TvxQuery *query) noexcept
{
  return tvx_pad_query (pad, query);
}

TvxPadTemplate *
static_template_get (TvxStaticPadTemplate *templ) noexcept
{
  return tvx_static_pad_template_get (templ);
}

GType pad_template_type () noexcept { return TVX_TYPE_PAD_TEMPLATE; }

const char *
template_name (TvxPadTemplate *templ) noexcept
{
  return TVX_PAD_TEMPLATE_NAME_TEMPLATE (templ);
}

TvxPadDirection
template_direction (TvxPadTemplate *templ) noexcept
{
  return TVX_PAD_TEMPLATE_DIRECTION (templ);
}

// Request templates are the ones tvx_element_request_pad accepts; other presences are turned down
// there.
gboolean
template_is_request (TvxPadTemplate *templ) noexcept
{
  return TVX_PAD_TEMPLATE_PRESENCE (templ) == TVX_PAD_REQUEST;
}

TvxPad *
new_from_template (TvxPadTemplate *templ, const char *name) noexcept
{
  return tvx_pad_new_from_template (templ, name);
}

// The caps come with a reference the caller must drop, or pass on as the factory lookup in the
// element module does.
TvxCaps *
template_caps (TvxPadTemplate *templ) noexcept
{
  return tvx_pad_template_get_caps (templ);
}

} // namespace tvx::padops
