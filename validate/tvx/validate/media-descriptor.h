/* TvxValidateMediaDescriptor: the description of one media file (its
 * streams with their caps, segments, frames and tags, and the file's own
 * tags), its comparison with another description, and the queries the
 * monitors make of it. The writer and the parser are its subclasses. */
#pragma once

#include <tvx/tvx-object.h>
#include <tvx/tvx-pad.h>
#include <tvx/validate/tvx-validate-types.h>
#include <tvx/validate/tvx-validate-reporter.h>

G_BEGIN_DECLS

#define TVX_TYPE_VALIDATE_MEDIA_DESCRIPTOR (tvx_validate_media_descriptor_get_type ())
TVX_API G_DECLARE_DERIVABLE_TYPE (TvxValidateMediaDescriptor, tvx_validate_media_descriptor, TVX,
                                  VALIDATE_MEDIA_DESCRIPTOR, TvxObject)

struct _TvxValidateMediaDescriptorClass {
  TvxObjectClass parent_class;

  gpointer padding[8];
};

/* Compares `compared` with `reference`, filing each difference as a report
 * on `reference`. FALSE only when their stream counts differ. */
TVX_API gboolean tvx_validate_media_descriptors_compare (TvxValidateMediaDescriptor *reference,
                                                         TvxValidateMediaDescriptor *compared) TVX_NOEXCEPT;
/* Whether frames were recorded when the description was made. */
TVX_API gboolean tvx_validate_media_descriptor_detects_frames (TvxValidateMediaDescriptor *self) TVX_NOEXCEPT;
/* Whether at least one stream holds at least one frame. */
TVX_API gboolean tvx_validate_media_descriptor_has_frame_info (TvxValidateMediaDescriptor *self) TVX_NOEXCEPT;
/* The media duration; TVX_CLOCK_TIME_NONE when unknown. */
TVX_API TvxClockTime tvx_validate_media_descriptor_get_duration (TvxValidateMediaDescriptor *self) TVX_NOEXCEPT;
TVX_API gboolean tvx_validate_media_descriptor_get_seekable (TvxValidateMediaDescriptor *self) TVX_NOEXCEPT;
/* Returns: (transfer full) (element-type TvxPad): a new pad per stream, in
 * stream order, named after the pad the stream was recorded on. */
TVX_API GList *tvx_validate_media_descriptor_get_pads (TvxValidateMediaDescriptor *self) TVX_NOEXCEPT;
/* Adds the frames of the streams that match `pad` (every stream without a
 * pad) to `bufs` as buffers (transfer full) carrying the frame's timing,
 * the DELTA_UNIT flag and, as bytes, the MD5 checksum as zero-terminated
 * text; sorted with `compare_func`, else in frame order. TRUE when a stream
 * was selected. */
TVX_API gboolean tvx_validate_media_descriptor_get_buffers (TvxValidateMediaDescriptor *self, TvxPad *pad,
                                                            GCompareFunc compare_func, GList **bufs) TVX_NOEXCEPT;

G_END_DECLS
