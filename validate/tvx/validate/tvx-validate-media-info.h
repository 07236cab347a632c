/* TvxValidateMediaInfo: a compact summary of one media file (duration,
 * size, seekability, whether it is a still image, the caps of its streams,
 * and the outcome of a forward playback, a reverse playback and a track
 * switching trial), computed from a URI, kept in a key file, and compared
 * with a stored summary to find regressions. */
#pragma once

#include <tvx/tvx-caps.h>
#include <tvx/pbutils/tvx-discoverer.h>
#include <tvx/validate/tvx-validate-types.h>

G_BEGIN_DECLS

/* A node of the tree of stream caps: a container has a child per stream. */
typedef struct _TvxValidateStreamInfo {
  TvxCaps *caps;  /* (nullable) owned */
  GList *children; /* (element-type TvxValidateStreamInfo) owned */
} TvxValidateStreamInfo;

typedef struct {
  TvxClockTime duration; /* TVX_CLOCK_TIME_NONE when unknown */
  gboolean is_image;
  guint64 file_size; /* 0 when unknown */
  gboolean seekable;
  gchar *playback_error;         /* (nullable) why forward playback failed */
  gchar *reverse_playback_error; /* (nullable) why reverse playback failed */
  gchar *track_switch_error;     /* (nullable) why track switching failed */
  gchar *uri;
  gboolean discover_only; /* set by the caller: no playback trials; comparing ignores their errors */
  TvxValidateStreamInfo *stream_info; /* (nullable) */
} TvxValidateMediaInfo;

/* Returns: (transfer full): the caps tree of a discovered stream. */
TVX_API TvxValidateStreamInfo *tvx_validate_stream_info_from_discoverer_info (TvxDiscovererStreamInfo *info) TVX_NOEXCEPT;
TVX_API void tvx_validate_stream_info_free (TvxValidateStreamInfo *info) TVX_NOEXCEPT;

/* Sets the initial values in a record the caller provides. */
TVX_API void tvx_validate_media_info_init (TvxValidateMediaInfo *mi) TVX_NOEXCEPT;
/* Releases what the record owns; init it again before reuse. */
TVX_API void tvx_validate_media_info_clear (TvxValidateMediaInfo *mi) TVX_NOEXCEPT;
/* Clears and frees a record made by tvx_validate_media_info_load. */
TVX_API void tvx_validate_media_info_free (TvxValidateMediaInfo *mi) TVX_NOEXCEPT;
/* Returns: (transfer full): the key-file text; length (optional) its size. */
TVX_API gchar *tvx_validate_media_info_to_string (TvxValidateMediaInfo *mi, gsize *length) TVX_NOEXCEPT;
TVX_API gboolean tvx_validate_media_info_save (TvxValidateMediaInfo *mi, const gchar *path, GError **error) TVX_NOEXCEPT;
/* Returns: (transfer full) (nullable): the record stored at path. */
TVX_API TvxValidateMediaInfo *tvx_validate_media_info_load (const gchar *path, GError **error) TVX_NOEXCEPT;
/* Fills the record from uri; TRUE when every check passed. Blocks. */
TVX_API gboolean tvx_validate_media_info_inspect_uri (TvxValidateMediaInfo *mi, const gchar *uri, gboolean discover_only,
                                                      GError **error) TVX_NOEXCEPT;
/* Prints every regression of extracted against expected; TRUE when none. */
TVX_API gboolean tvx_validate_media_info_compare (TvxValidateMediaInfo *expected,
                                                  TvxValidateMediaInfo *extracted) TVX_NOEXCEPT;

G_END_DECLS
