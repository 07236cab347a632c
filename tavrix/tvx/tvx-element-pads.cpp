/* The pad operations the element module needs, in one place. This version
 * stands in while the pad module is not built: it answers neutrally. */
#include "tvx-element-private.hh"

namespace tvx::padops {

GType pad_type () noexcept { return TVX_TYPE_OBJECT; }

TvxPadDirection
direction (TvxPad *pad) noexcept
{
  GObjectClass *klass = G_OBJECT_GET_CLASS (pad);
  GParamSpec *pspec = g_object_class_find_property (klass, "direction");
  if (!pspec || !G_IS_PARAM_SPEC_ENUM (pspec))
    return TVX_PAD_UNKNOWN;
  gint dir = TVX_PAD_UNKNOWN;
  g_object_get (pad, "direction", &dir, nullptr);
  return TvxPadDirection (dir);
}

gboolean set_active (TvxPad *, gboolean) noexcept { return TRUE; }
TvxPad *get_peer (TvxPad *) noexcept { return nullptr; }
void unlink (TvxPad *) noexcept {}

gboolean
send_event (TvxPad *, TvxEvent *event) noexcept
{
  tvx_event_unref (event);
  return FALSE;
}

gboolean query (TvxPad *, TvxQuery *) noexcept { return FALSE; }
TvxPadTemplate *static_template_get (TvxStaticPadTemplate *) noexcept { return nullptr; }
GType pad_template_type () noexcept { return TVX_TYPE_OBJECT; }
const char *template_name (TvxPadTemplate *templ) noexcept { return TVX_OBJECT_NAME (templ); }
TvxPadDirection template_direction (TvxPadTemplate *) noexcept { return TVX_PAD_UNKNOWN; }
gboolean template_is_request (TvxPadTemplate *) noexcept { return FALSE; }
TvxPad *new_from_template (TvxPadTemplate *, const char *) noexcept { return nullptr; }

} // namespace tvx::padops
