/* Missing plug-in messages: element messages an element posts when it needs
 * a plug-in that is not installed (a decoder for some caps, an element by
 * name, a source for a URI scheme), and the texts derived from them: a
 * description for people and an installer detail for installer programs. */
#pragma once

#include <tvx/tvx-caps.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-message.h>

G_BEGIN_DECLS

/* (transfer full): "missing-plugin, type=decoder, detail=<caps>, name=<description>" from `element` */
TVX_API TvxMessage *tvx_missing_decoder_message_new (TvxElement *element, const TvxCaps *decode_caps) TVX_NOEXCEPT;
/* (transfer full): the same with type "element" and the factory name as detail */
TVX_API TvxMessage *tvx_missing_element_message_new (TvxElement *element, const gchar *factory_name) TVX_NOEXCEPT;
/* (transfer full): the same with type "urisource" and the URI scheme as detail */
TVX_API TvxMessage *tvx_missing_uri_source_message_new (TvxElement *element, const gchar *protocol) TVX_NOEXCEPT;
/* Whether `msg` is a missing plug-in message (an element message named
 * "missing-plugin" with "type" and "detail" fields). */
TVX_API gboolean tvx_is_missing_plugin_message (TvxMessage *msg) TVX_NOEXCEPT;
/* (transfer full) (nullable): "tavrix|1.0|<program>|<description>|<type>-<detail>" */
TVX_API gchar *tvx_missing_plugin_message_get_installer_detail (TvxMessage *msg) TVX_NOEXCEPT;
/* (transfer full) (nullable): the message's description ("name" field), or
 * one made from its type and detail */
TVX_API gchar *tvx_missing_plugin_message_get_description (TvxMessage *msg) TVX_NOEXCEPT;

G_END_DECLS
