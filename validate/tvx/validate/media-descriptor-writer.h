/* TvxValidateMediaDescriptorWriter: makes the media descriptor of a URI
 * from a discovery and, on request, from a decoding run that records every
 * frame and segment, and writes it as XML. Its adding operations let an
 * application build or extend a descriptor itself. */
#pragma once

#include <tvx/tvx-buffer.h>
#include <tvx/tvx-taglist.h>
#include <tvx/validate/media-descriptor.h>
#include <tvx/validate/tvx-validate-enum-types.h>

G_BEGIN_DECLS

#define TVX_TYPE_VALIDATE_MEDIA_DESCRIPTOR_WRITER (tvx_validate_media_descriptor_writer_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxValidateMediaDescriptorWriter, tvx_validate_media_descriptor_writer, TVX,
                              VALIDATE_MEDIA_DESCRIPTOR_WRITER, TvxValidateMediaDescriptor)

/* Returns: (transfer full): an empty descriptor of uri reporting to runner. */
TVX_API TvxValidateMediaDescriptorWriter *tvx_validate_media_descriptor_writer_new (TvxValidateRunner *runner,
                                                                                    const gchar *uri,
                                                                                    TvxClockTime duration,
                                                                                    gboolean seekable) TVX_NOEXCEPT;
/* Returns: (transfer full) (nullable): the descriptor of what uri holds,
 * with its frames when flags has FULL; NULL when it cannot be discovered
 * (error set when the discoverer gave one). Blocks until done. */
TVX_API TvxValidateMediaDescriptorWriter *
tvx_validate_media_descriptor_writer_new_discover (TvxValidateRunner *runner, const gchar *uri,
                                                   TvxValidateMediaDescriptorWriterFlags flags,
                                                   GError **error) TVX_NOEXCEPT;
/* Adds a stream for pad unless one is bound to it; FALSE in all cases. */
TVX_API gboolean tvx_validate_media_descriptor_writer_add_pad (TvxValidateMediaDescriptorWriter *writer,
                                                               TvxPad *pad) TVX_NOEXCEPT;
/* Records buffer as the next frame of the stream bound to pad; FALSE when
 * no stream is bound to it or the buffer cannot be read. Any thread. */
TVX_API gboolean tvx_validate_media_descriptor_writer_add_frame (TvxValidateMediaDescriptorWriter *writer, TvxPad *pad,
                                                                 TvxBuffer *buffer) TVX_NOEXCEPT;
/* Adds taglist to the stream of that id; TRUE when an equal one was there. */
TVX_API gboolean tvx_validate_media_descriptor_writer_add_tags (TvxValidateMediaDescriptorWriter *writer,
                                                                const gchar *stream_id,
                                                                const TvxTagList *taglist) TVX_NOEXCEPT;
/* The same for the file's tags. */
TVX_API gboolean tvx_validate_media_descriptor_writer_add_taglist (TvxValidateMediaDescriptorWriter *writer,
                                                                   const TvxTagList *taglist) TVX_NOEXCEPT;
/* Returns: (transfer full): the descriptor as XML. */
TVX_API gchar *tvx_validate_media_descriptor_writer_serialize (TvxValidateMediaDescriptorWriter *writer) TVX_NOEXCEPT;
/* Writes the XML to filename, replacing it; FALSE when writing failed. */
TVX_API gboolean tvx_validate_media_descriptor_writer_write (TvxValidateMediaDescriptorWriter *writer,
                                                             const gchar *filename) TVX_NOEXCEPT;

G_END_DECLS
