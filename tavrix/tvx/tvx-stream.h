/* TvxStream: one elementary stream offered by a source or demuxer: its id,
 * type (audio, video, container, text), flags, caps and tags. */
#pragma once

#include <tvx/tvx-object.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-taglist.h>

G_BEGIN_DECLS

typedef enum {
  TVX_STREAM_TYPE_UNKNOWN = 1 << 0,
  TVX_STREAM_TYPE_AUDIO = 1 << 1,
  TVX_STREAM_TYPE_VIDEO = 1 << 2,
  TVX_STREAM_TYPE_CONTAINER = 1 << 3,
  TVX_STREAM_TYPE_TEXT = 1 << 4
} TvxStreamType;

typedef enum {
  TVX_STREAM_FLAG_NONE = 0,
  TVX_STREAM_FLAG_SPARSE = 1 << 0,
  TVX_STREAM_FLAG_SELECT = 1 << 1,
  TVX_STREAM_FLAG_UNSELECT = 1 << 2
} TvxStreamFlags;

#define TVX_TYPE_STREAM_TYPE (tvx_stream_type_get_type ())
#define TVX_TYPE_STREAM_FLAGS (tvx_stream_flags_get_type ())
TVX_API GType tvx_stream_type_get_type (void);
TVX_API GType tvx_stream_flags_get_type (void);

#define TVX_TYPE_STREAM (tvx_stream_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxStream, tvx_stream, TVX, STREAM, TvxObject)

/* stream_id (nullable): NULL makes a random one; caps (nullable) (transfer none) */
TVX_API TvxStream *tvx_stream_new (const gchar *stream_id, TvxCaps *caps, TvxStreamType type,
                                   TvxStreamFlags flags) TVX_NOEXCEPT;
TVX_API const gchar *tvx_stream_get_stream_id (TvxStream *stream) TVX_NOEXCEPT;
TVX_API void tvx_stream_set_stream_flags (TvxStream *stream, TvxStreamFlags flags) TVX_NOEXCEPT;
TVX_API TvxStreamFlags tvx_stream_get_stream_flags (TvxStream *stream) TVX_NOEXCEPT;
TVX_API void tvx_stream_set_stream_type (TvxStream *stream, TvxStreamType stream_type) TVX_NOEXCEPT;
TVX_API TvxStreamType tvx_stream_get_stream_type (TvxStream *stream) TVX_NOEXCEPT;
/* tags, caps (nullable) (transfer none) */
TVX_API void tvx_stream_set_tags (TvxStream *stream, TvxTagList *tags) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxTagList *tvx_stream_get_tags (TvxStream *stream) TVX_NOEXCEPT;
TVX_API void tvx_stream_set_caps (TvxStream *stream, TvxCaps *caps) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxCaps *tvx_stream_get_caps (TvxStream *stream) TVX_NOEXCEPT;

/* "audio", "video", "container", "text", "unknown" for the first matching bit; NULL for none */
TVX_API const gchar *tvx_stream_type_get_name (TvxStreamType stype) TVX_NOEXCEPT;

G_END_DECLS
