/* TvxVideoInfo: the layout of raw video ("video/x-raw") read from and written
 * to caps: pixel format, size, frame rate, pixel aspect ratio, interlacing,
 * and the offsets and strides of the planes of one frame. */
#pragma once

#include <tvx/tvx-caps.h>

G_BEGIN_DECLS

/* Raw pixel formats, by their caps names. */
typedef enum {
  TVX_VIDEO_FORMAT_UNKNOWN = 0,
  TVX_VIDEO_FORMAT_I420, /* planar 4:2:0 Y, U, V */
  TVX_VIDEO_FORMAT_RGB,  /* packed 24 bits */
  TVX_VIDEO_FORMAT_RGBA, /* packed 32 bits */
  TVX_VIDEO_FORMAT_BGRA,
  TVX_VIDEO_FORMAT_GRAY8,
  TVX_VIDEO_FORMAT_NV12, /* planar Y, interleaved UV 4:2:0 */
  TVX_VIDEO_FORMAT_YUY2, /* packed 4:2:2 Y0 U Y1 V */
} TvxVideoFormat;

typedef enum {
  TVX_VIDEO_INTERLACE_MODE_PROGRESSIVE = 0,
  TVX_VIDEO_INTERLACE_MODE_INTERLEAVED,
  TVX_VIDEO_INTERLACE_MODE_MIXED,
} TvxVideoInterlaceMode;

#define TVX_VIDEO_MAX_PLANES 4

/* Every format's caps, for templates. */
#define TVX_VIDEO_FORMATS_ALL "{ I420, RGB, RGBA, BGRA, GRAY8, NV12, YUY2 }"

typedef struct {
  TvxVideoFormat format;
  TvxVideoInterlaceMode interlace_mode;
  gint width;
  gint height;
  gsize size; /* bytes of one frame */
  gint par_n, par_d;
  gint fps_n, fps_d; /* 0/1: unknown or variable */
  guint n_planes;
  gsize offset[TVX_VIDEO_MAX_PLANES];
  gint stride[TVX_VIDEO_MAX_PLANES];
  gpointer _tvx_reserved[4];
} TvxVideoInfo;

#define TVX_VIDEO_INFO_FORMAT(i) ((i)->format)
#define TVX_VIDEO_INFO_WIDTH(i) ((i)->width)
#define TVX_VIDEO_INFO_HEIGHT(i) ((i)->height)
#define TVX_VIDEO_INFO_SIZE(i) ((i)->size)
#define TVX_VIDEO_INFO_FPS_N(i) ((i)->fps_n)
#define TVX_VIDEO_INFO_FPS_D(i) ((i)->fps_d)
#define TVX_VIDEO_INFO_PAR_N(i) ((i)->par_n)
#define TVX_VIDEO_INFO_PAR_D(i) ((i)->par_d)
#define TVX_VIDEO_INFO_INTERLACE_MODE(i) ((i)->interlace_mode)
#define TVX_VIDEO_INFO_N_PLANES(i) ((i)->n_planes)
#define TVX_VIDEO_INFO_PLANE_OFFSET(i, p) ((i)->offset[p])
#define TVX_VIDEO_INFO_PLANE_STRIDE(i, p) ((i)->stride[p])

#define TVX_TYPE_VIDEO_INFO (tvx_video_info_get_type ())
TVX_API GType tvx_video_info_get_type (void);

/* Enum types of the two, nicks in lower case ("i420", "progressive"). */
#define TVX_TYPE_VIDEO_FORMAT (tvx_video_format_get_type ())
TVX_API GType tvx_video_format_get_type (void);
#define TVX_TYPE_VIDEO_INTERLACE_MODE (tvx_video_interlace_mode_get_type ())
TVX_API GType tvx_video_interlace_mode_get_type (void);

/* UNKNOWN for a name we do not know. */
TVX_API TvxVideoFormat tvx_video_format_from_string (const gchar *format) TVX_NOEXCEPT;
/* (nullable) NULL for UNKNOWN */
TVX_API const gchar *tvx_video_format_to_string (TvxVideoFormat format) TVX_NOEXCEPT;
TVX_API const gchar *tvx_video_interlace_mode_to_string (TvxVideoInterlaceMode mode) TVX_NOEXCEPT;
TVX_API TvxVideoInterlaceMode tvx_video_interlace_mode_from_string (const gchar *mode) TVX_NOEXCEPT;

/* An unknown format of size 0, par 1/1, fps 0/1, progressive. */
TVX_API void tvx_video_info_init (TvxVideoInfo *info) TVX_NOEXCEPT;
TVX_API TvxVideoInfo *tvx_video_info_new (void) TVX_NOEXCEPT;
TVX_API TvxVideoInfo *tvx_video_info_copy (const TvxVideoInfo *info) TVX_NOEXCEPT;
TVX_API void tvx_video_info_free (TvxVideoInfo *info) TVX_NOEXCEPT;
/* Sets format and size and computes the planes (other fields kept); FALSE
 * for an unknown format, a size of 0 or one too large to address. */
TVX_API gboolean tvx_video_info_set_format (TvxVideoInfo *info, TvxVideoFormat format, guint width,
                                            guint height) TVX_NOEXCEPT;
/* Reads fixed "video/x-raw" caps; FALSE (info untouched) when they are not
 * such caps or describe no usable frame. */
TVX_API gboolean tvx_video_info_from_caps (TvxVideoInfo *info, const TvxCaps *caps) TVX_NOEXCEPT;
/* (transfer full) (nullable) NULL for an unknown format */
TVX_API TvxCaps *tvx_video_info_to_caps (const TvxVideoInfo *info) TVX_NOEXCEPT;
TVX_API gboolean tvx_video_info_is_equal (const TvxVideoInfo *info, const TvxVideoInfo *other) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxVideoInfo, tvx_video_info_free)

G_END_DECLS
