/* Missing plug-in messages: building them and reading their description and
 * installer detail. Messages built elsewhere by hand (with the same
 * structure) read the same. */
#include "tvx-missing-plugins.h"

#include <tvx/tvx-glue.hh>
#include <tvx/tvx-structure.h>
#include "../tvx-caps-private.hh"

namespace {

// Used both to name the structure when a message is built and to recognise one later, so the two
// always agree.
constexpr const char kName[] = "missing-plugin";

/* Fields that describe one stream rather than the format: an installer
 * looks for the format. */
const char *const kStreamFields[] = { "width", "height", "framerate", "pixel-aspect-ratio", "rate", "channels",
                                      "channel-mask", "layout", "parsed", "framed", "codec_data", "streamheader",
                                      "interlace-mode" };

/* (transfer full) */
TvxCaps *
format_caps (const TvxCaps *caps) noexcept
{
  // The fields are removed from a copy, because the caller's caps must keep them.
  TvxCaps *out = tvx_caps_copy (caps);
  // Every structure is stripped, not just the first: video/x-h264 with width=1280, height=720 and
  // profile=high keeps only profile=high.
  for (guint i = 0; i < tvx_caps_get_size (out); i++)
    for (const char *f : kStreamFields)
      tvx_structure_remove_field (tvx_caps_get_structure (out, i), f);
  return out;
}

// Returns a new string for the caller to free. Both arguments must be non-null, and the type is
// compared exactly, case included.
char *
describe (const char *type, const char *detail) noexcept
{
  if (g_str_equal (type, "decoder"))
    return g_strdup_printf ("%s decoder", detail);
  if (g_str_equal (type, "encoder"))
    return g_strdup_printf ("%s encoder", detail);
  if (g_str_equal (type, "urisource"))
    return g_strdup_printf ("%s:// source", detail);
  if (g_str_equal (type, "urisink"))
    return g_strdup_printf ("%s:// sink", detail);
  if (g_str_equal (type, "element"))
    return g_strdup_printf ("element '%s'", detail);
  // A type not listed above still gets a text, as hand-built messages may carry any type: "foo"
  // with detail "bar" reads "foo bar".
  return g_strdup_printf ("%s %s", type, detail);
}

// Shared last step of the three constructors. The detail goes into the message as a typed value,
// while detail_text serves only to word the description.
TvxMessage *
new_message (TvxElement *element, const char *type, const GValue *detail, const char *detail_text) noexcept
{
  tvx::CharPtr description (describe (type, detail_text));
  TvxStructure *s = tvx_structure_new (kName, "type", G_TYPE_STRING, type, nullptr);
  tvx_structure_set_value (s, "detail", detail);
  tvx_structure_set (s, "name", G_TYPE_STRING, description.get (), nullptr);
  return tvx_message_new_element (TVX_OBJECT (element), s);
}

/* (transfer full) the detail as text: caps reduced to their format */
char *
detail_text (const TvxStructure *s) noexcept
{
  // Gives null when the field is absent, holds null, or is neither a string nor caps; callers must
  // handle that.
  const GValue *v = tvx_structure_get_value (s, "detail");
  if (!v)
    return nullptr;
  if (G_VALUE_HOLDS_STRING (v))
    return g_value_dup_string (v);
  // The message stores the caps in full, so they are reduced here, by the same helper that the
  // decoder constructor uses for its description.
  if (G_VALUE_HOLDS (v, TVX_TYPE_CAPS)) {
    auto *caps = static_cast<const TvxCaps *> (g_value_get_boxed (v));
    if (!caps)
      return nullptr;
    tvx::RefPtr<TvxCaps> reduced (format_caps (caps));
    return tvx_caps_to_string (reduced.get ());
  }
  return nullptr;
}

} // namespace

/**
 * tvx_missing_decoder_message_new:
 * Returns: (transfer full)
 */
TvxMessage *
tvx_missing_decoder_message_new (TvxElement *element, const TvxCaps *decode_caps) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), nullptr);
  g_return_val_if_fail (decode_caps != nullptr, nullptr);
  // ANY and EMPTY caps name no particular format, so there would be no decoder to describe.
  g_return_val_if_fail (!tvx_caps_is_any (decode_caps) && !tvx_caps_is_empty (decode_caps), nullptr);
  tvx::RefPtr<TvxCaps> reduced (format_caps (decode_caps));
  tvx::CharPtr text (tvx_caps_to_string (reduced.get ()));
  tvx::Value v (TVX_TYPE_CAPS);
  // The full caps go into the message; the reduced ones only supply the text. Setting a boxed
  // value copies it through its type, so the caller keeps its own caps.
  g_value_set_boxed (&v, decode_caps);
  return new_message (element, "decoder", &v, text.get ());
}

/**
 * tvx_missing_element_message_new:
 * Returns: (transfer full)
 */
TvxMessage *
tvx_missing_element_message_new (TvxElement *element, const gchar *factory_name) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), nullptr);
  g_return_val_if_fail (factory_name != nullptr, nullptr);
  tvx::Value v (G_TYPE_STRING);
  g_value_set_string (&v, factory_name);
  return new_message (element, "element", &v, factory_name);
}

/**
 * tvx_missing_uri_source_message_new:
 * Returns: (transfer full)
 */
TvxMessage *
tvx_missing_uri_source_message_new (TvxElement *element, const gchar *protocol) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), nullptr);
  g_return_val_if_fail (protocol != nullptr, nullptr);
  tvx::Value v (G_TYPE_STRING);
  g_value_set_string (&v, protocol);
  return new_message (element, "urisource", &v, protocol);
}

// "type" has to read as a string, but "detail" only has to exist. A message can therefore pass
// this test and still have no detail that detail_text() can turn into text.
gboolean
tvx_is_missing_plugin_message (TvxMessage *msg) noexcept
{
  g_return_val_if_fail (msg != nullptr, FALSE);
  if (TVX_MESSAGE_TYPE (msg) != TVX_MESSAGE_ELEMENT)
    return FALSE;
  const TvxStructure *s = tvx_message_get_structure (msg);
  return s && tvx_structure_has_name (s, kName) && tvx_structure_get_string (s, "type") &&
         tvx_structure_has_field (s, "detail");
}

gchar *
tvx_missing_plugin_message_get_description (TvxMessage *msg) noexcept
{
  g_return_val_if_fail (msg != nullptr, nullptr);
  if (!tvx_is_missing_plugin_message (msg))
    return nullptr;
  const TvxStructure *s = tvx_message_get_structure (msg);
  const char *name = tvx_structure_get_string (s, "name");
  // An empty name counts as missing, and the description is then made from the type and detail.
  if (name && *name)
    return g_strdup (name);
  tvx::CharPtr detail (detail_text (s));
  return detail ? describe (tvx_structure_get_string (s, "type"), detail.get ()) : nullptr;
}

// For a program called "player" that lacks a decoder for video/x-h264 the result is
// "tavrix|1.0|player|video/x-h264 decoder|decoder-video/x-h264".
gchar *
tvx_missing_plugin_message_get_installer_detail (TvxMessage *msg) noexcept
{
  g_return_val_if_fail (msg != nullptr, nullptr);
  if (!tvx_is_missing_plugin_message (msg))
    return nullptr;
  const TvxStructure *s = tvx_message_get_structure (msg);
  tvx::CharPtr detail (detail_text (s));
  tvx::CharPtr description (tvx_missing_plugin_message_get_description (msg));
  // A message with a "name" can have a description but no readable detail; without both there is
  // no result.
  if (!detail || !description)
    return nullptr;
  /* '|' separates the parts: none may hold one */
  g_strdelimit (description.get (), "|", '/');
  // These edits happen in place on private copies, so the message itself is unchanged.
  g_strdelimit (detail.get (), "|", '/');
  const char *program = g_get_prgname ();
  // The program name belongs to GLib and may be unset, so a copy is edited. An unset name leaves
  // an empty part, which keeps the number of parts the same.
  tvx::CharPtr prog (g_strdup (program ? program : ""));
  g_strdelimit (prog.get (), "|", '/');
  return g_strdup_printf ("tavrix|1.0|%s|%s|%s-%s", prog.get (), description.get (),
                          tvx_structure_get_string (s, "type"), detail.get ());
}
