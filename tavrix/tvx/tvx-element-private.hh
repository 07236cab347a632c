/* Element internals shared by the element, bin and pipeline modules, and the
 * narrow set of pad operations the element module needs (kept in
 * tvx-element-pads.cpp, the one file of this module that calls the pad API). */
#pragma once

#include "tvx-element.h"
#include "tvx-glue.hh"
#include "tvx-record-private.hh" /* RefPtr support for messages, events, queries */

namespace tvx {

/* Records the factory that created `element` (the element keeps a reference);
 * tvx_element_get_factory answers it. For the element factory module. */
void element_set_factory (TvxElement *element, TvxElementFactory *factory) noexcept;

/* Runs the class's state_changed and posts STATE_CHANGED; no lock held. */
void element_post_state_changed (TvxElement *element, TvxState oldstate, TvxState newstate,
                                 TvxState pending) noexcept;

namespace padops {

/* TvxPad's GType (TVX_TYPE_OBJECT until the pad module is in). */
GType pad_type () noexcept;
TvxPadDirection direction (TvxPad *pad) noexcept;
gboolean set_active (TvxPad *pad, gboolean active) noexcept;
/* (transfer full) (nullable) */
TvxPad *get_peer (TvxPad *pad) noexcept;
/* Unlinks the pad from its peer, whichever direction it has. */
void unlink (TvxPad *pad) noexcept;
/* Takes `event`. */
gboolean send_event (TvxPad *pad, TvxEvent *event) noexcept;
gboolean query (TvxPad *pad, TvxQuery *query) noexcept;

/* Templates. (transfer floating) */
TvxPadTemplate *static_template_get (TvxStaticPadTemplate *templ) noexcept;
GType pad_template_type () noexcept;
/* the name template ("sink_%u"); lives as long as the template */
const char *template_name (TvxPadTemplate *templ) noexcept;
TvxPadDirection template_direction (TvxPadTemplate *templ) noexcept;
/* TRUE for request templates */
gboolean template_is_request (TvxPadTemplate *templ) noexcept;
/* (transfer full) the template's caps */
TvxCaps *template_caps (TvxPadTemplate *templ) noexcept;
/* (transfer floating) (nullable) a pad made from the template */
TvxPad *new_from_template (TvxPadTemplate *templ, const char *name) noexcept;

} // namespace padops
} // namespace tvx
