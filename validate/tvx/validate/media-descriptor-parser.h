/* TvxValidateMediaDescriptorParser: a media descriptor read from its XML
 * file or text, with the binding of pads and tag lists to what it
 * describes. */
#pragma once

#include <tvx/tvx-taglist.h>
#include <tvx/validate/media-descriptor.h>

G_BEGIN_DECLS

#define TVX_TYPE_VALIDATE_MEDIA_DESCRIPTOR_PARSER (tvx_validate_media_descriptor_parser_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxValidateMediaDescriptorParser, tvx_validate_media_descriptor_parser, TVX,
                              VALIDATE_MEDIA_DESCRIPTOR_PARSER, TvxValidateMediaDescriptor)

/* Returns: (transfer full) (nullable): the descriptor of the file at
 * xmlpath, or NULL with error set when the file cannot be read or does not
 * describe media; the message names the file and the line. */
TVX_API TvxValidateMediaDescriptorParser *tvx_validate_media_descriptor_parser_new (TvxValidateRunner *runner,
                                                                                    const gchar *xmlpath,
                                                                                    GError **error) TVX_NOEXCEPT;
/* The same from an XML text; the message names the line. */
TVX_API TvxValidateMediaDescriptorParser *
tvx_validate_media_descriptor_parser_new_from_xml (TvxValidateRunner *runner, const gchar *xml,
                                                   GError **error) TVX_NOEXCEPT;
/* Returns: (transfer full) (nullable): the path read, NULL for a text. */
TVX_API gchar *tvx_validate_media_descriptor_parser_get_xml_path (TvxValidateMediaDescriptorParser *parser) TVX_NOEXCEPT;
/* Binds pad to the first stream without a pad whose caps equal the pad's. */
TVX_API gboolean tvx_validate_media_descriptor_parser_add_stream (TvxValidateMediaDescriptorParser *parser,
                                                                  TvxPad *pad) TVX_NOEXCEPT;
/* Whether every stream has a pad. */
TVX_API gboolean tvx_validate_media_descriptor_parser_all_stream_found (TvxValidateMediaDescriptorParser *parser) TVX_NOEXCEPT;
/* Marks the first file-level tag list equal to taglist as found. */
TVX_API gboolean tvx_validate_media_descriptor_parser_add_taglist (TvxValidateMediaDescriptorParser *parser,
                                                                   TvxTagList *taglist) TVX_NOEXCEPT;
/* Whether every file-level tag list was found. */
TVX_API gboolean tvx_validate_media_descriptor_parser_all_tags_found (TvxValidateMediaDescriptorParser *parser) TVX_NOEXCEPT;

G_END_DECLS
