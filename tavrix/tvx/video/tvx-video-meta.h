/* Video metas: regions of interest (a rectangle of a frame with a type, an id,
 * a parent and parameter structures) and time codes (the SMPTE-style label of
 * a frame). */
#pragma once

#include <tvx/tvx-meta.h>
#include <tvx/tvx-structure.h>

G_BEGIN_DECLS

/* ---- regions of interest ---- */

typedef struct {
  TvxMeta meta;
  GQuark roi_type; /* what the region shows, e.g. "face" */
  gint id;         /* unique on the buffer */
  gint parent_id;  /* the enclosing region's id, -1 for none */
  guint x, y, w, h;
  GList *params; /* (element-type TvxStructure) (owned) */
} TvxVideoRegionOfInterestMeta;

#define TVX_VIDEO_REGION_OF_INTEREST_META_API_TYPE (tvx_video_region_of_interest_meta_api_get_type ())
#define TVX_VIDEO_REGION_OF_INTEREST_META_INFO (tvx_video_region_of_interest_meta_get_info ())
TVX_API GType tvx_video_region_of_interest_meta_api_get_type (void);
TVX_API const TvxMetaInfo *tvx_video_region_of_interest_meta_get_info (void) TVX_NOEXCEPT;

/* (transfer none) the new meta; ids count up from 0 on each buffer. */
TVX_API TvxVideoRegionOfInterestMeta *tvx_buffer_add_video_region_of_interest_meta (TvxBuffer *buffer,
    const gchar *roi_type, guint x, guint y, guint w, guint h) TVX_NOEXCEPT;
TVX_API TvxVideoRegionOfInterestMeta *tvx_buffer_add_video_region_of_interest_meta_id (TvxBuffer *buffer,
    GQuark roi_type, guint x, guint y, guint w, guint h) TVX_NOEXCEPT;
/* (transfer none) (nullable) the region with this id */
TVX_API TvxVideoRegionOfInterestMeta *tvx_buffer_get_video_region_of_interest_meta_id (TvxBuffer *buffer,
                                                                                      gint id) TVX_NOEXCEPT;
/* s (transfer full) */
TVX_API void tvx_video_region_of_interest_meta_add_param (TvxVideoRegionOfInterestMeta *meta,
                                                          TvxStructure *s) TVX_NOEXCEPT;
/* (transfer none) (nullable) the first parameter structure named name */
TVX_API TvxStructure *tvx_video_region_of_interest_meta_get_param (TvxVideoRegionOfInterestMeta *meta,
                                                                   const gchar *name) TVX_NOEXCEPT;

#define tvx_buffer_get_video_region_of_interest_meta(b)                                                        \
  ((TvxVideoRegionOfInterestMeta *) tvx_buffer_get_meta ((b), TVX_VIDEO_REGION_OF_INTEREST_META_API_TYPE))

/* ---- time codes ---- */

typedef enum {
  TVX_VIDEO_TIME_CODE_FLAGS_NONE = 0,
  TVX_VIDEO_TIME_CODE_FLAGS_DROP_FRAME = (1 << 0),
  TVX_VIDEO_TIME_CODE_FLAGS_INTERLACED = (1 << 1),
} TvxVideoTimeCodeFlags;

typedef struct {
  guint fps_n, fps_d;
  TvxVideoTimeCodeFlags flags;
  GDateTime *latest_daily_jam; /* (nullable) (owned) */
} TvxVideoTimeCodeConfig;

typedef struct {
  TvxVideoTimeCodeConfig config;
  guint hours, minutes, seconds, frames;
  guint field_count; /* 0 for progressive, 1 or 2 for interlaced */
} TvxVideoTimeCode;

#define TVX_TYPE_VIDEO_TIME_CODE (tvx_video_time_code_get_type ())
TVX_API GType tvx_video_time_code_get_type (void);

/* latest_daily_jam (nullable) (transfer none) */
TVX_API void tvx_video_time_code_init (TvxVideoTimeCode *tc, guint fps_n, guint fps_d, GDateTime *latest_daily_jam,
                                       TvxVideoTimeCodeFlags flags, guint hours, guint minutes, guint seconds,
                                       guint frames, guint field_count) TVX_NOEXCEPT;
TVX_API void tvx_video_time_code_clear (TvxVideoTimeCode *tc) TVX_NOEXCEPT;
TVX_API TvxVideoTimeCode *tvx_video_time_code_new (guint fps_n, guint fps_d, GDateTime *latest_daily_jam,
                                                   TvxVideoTimeCodeFlags flags, guint hours, guint minutes,
                                                   guint seconds, guint frames, guint field_count) TVX_NOEXCEPT;
TVX_API TvxVideoTimeCode *tvx_video_time_code_copy (const TvxVideoTimeCode *tc) TVX_NOEXCEPT;
TVX_API void tvx_video_time_code_free (TvxVideoTimeCode *tc) TVX_NOEXCEPT;
/* A frame rate and fields in range; drop-frame only at 30000/1001 and 60000/1001. */
TVX_API gboolean tvx_video_time_code_is_valid (const TvxVideoTimeCode *tc) TVX_NOEXCEPT;
/* (transfer full) "hh:mm:ss:ff", with ';' before the frames for drop-frame codes */
TVX_API gchar *tvx_video_time_code_to_string (const TvxVideoTimeCode *tc) TVX_NOEXCEPT;
/* The count of frames since 00:00:00:00 (drop-frame codes skip their dropped labels). */
TVX_API guint64 tvx_video_time_code_frames_since_daily_jam (const TvxVideoTimeCode *tc) TVX_NOEXCEPT;

typedef struct {
  TvxMeta meta;
  TvxVideoTimeCode tc;
} TvxVideoTimeCodeMeta;

#define TVX_VIDEO_TIME_CODE_META_API_TYPE (tvx_video_time_code_meta_api_get_type ())
#define TVX_VIDEO_TIME_CODE_META_INFO (tvx_video_time_code_meta_get_info ())
TVX_API GType tvx_video_time_code_meta_api_get_type (void);
TVX_API const TvxMetaInfo *tvx_video_time_code_meta_get_info (void) TVX_NOEXCEPT;

/* (transfer none) (nullable) NULL when tc is not valid; tc is copied */
TVX_API TvxVideoTimeCodeMeta *tvx_buffer_add_video_time_code_meta (TvxBuffer *buffer,
                                                                   const TvxVideoTimeCode *tc) TVX_NOEXCEPT;
TVX_API TvxVideoTimeCodeMeta *tvx_buffer_add_video_time_code_meta_full (TvxBuffer *buffer, guint fps_n, guint fps_d,
    GDateTime *latest_daily_jam, TvxVideoTimeCodeFlags flags, guint hours, guint minutes, guint seconds,
    guint frames, guint field_count) TVX_NOEXCEPT;

#define tvx_buffer_get_video_time_code_meta(b)                                                                 \
  ((TvxVideoTimeCodeMeta *) tvx_buffer_get_meta ((b), TVX_VIDEO_TIME_CODE_META_API_TYPE))

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxVideoTimeCode, tvx_video_time_code_free)

G_END_DECLS
