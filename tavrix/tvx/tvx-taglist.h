/* TvxTagList: stream metadata (title, codec, bitrate...) as a structure named
 * "taglist", and the registry of known tags with their types and merge rules. */
#pragma once

#include <tvx/tvx-mini-object.h>
#include <tvx/tvx-structure.h>

G_BEGIN_DECLS

typedef struct _TvxTagList TvxTagList;

struct _TvxTagList {
  TvxMiniObject mini_object;
};

#define TVX_TYPE_TAG_LIST (tvx_tag_list_get_type ())
#define TVX_TAG_LIST(obj) ((TvxTagList *) (obj))
#define TVX_TAG_LIST_CAST(obj) ((TvxTagList *) (obj))
#define TVX_IS_TAG_LIST(obj) (TVX_IS_MINI_OBJECT_TYPE ((obj), TVX_TYPE_TAG_LIST))
#define TVX_VALUE_HOLDS_TAG_LIST(x) (G_VALUE_HOLDS ((x), TVX_TYPE_TAG_LIST))

/* How values of a second list (or new values) combine with those already there. */
typedef enum {
  TVX_TAG_MERGE_UNDEFINED,
  TVX_TAG_MERGE_REPLACE_ALL, /* the old list is dropped entirely */
  TVX_TAG_MERGE_REPLACE,     /* new values replace old ones of the same tag */
  TVX_TAG_MERGE_APPEND,      /* new values go after the old ones */
  TVX_TAG_MERGE_PREPEND,     /* new values go before the old ones */
  TVX_TAG_MERGE_KEEP,        /* old values stay; new ones only fill missing tags */
  TVX_TAG_MERGE_KEEP_ALL,    /* the old list stays as it is */
  TVX_TAG_MERGE_COUNT
} TvxTagMergeMode;

#define TVX_TAG_MODE_IS_VALID(mode) (((mode) > TVX_TAG_MERGE_UNDEFINED) && ((mode) < TVX_TAG_MERGE_COUNT))

typedef enum {
  TVX_TAG_FLAG_UNDEFINED,
  TVX_TAG_FLAG_META,
  TVX_TAG_FLAG_ENCODED,
  TVX_TAG_FLAG_DECODED,
  TVX_TAG_FLAG_COUNT
} TvxTagFlag;

typedef enum {
  TVX_TAG_SCOPE_STREAM,
  TVX_TAG_SCOPE_GLOBAL
} TvxTagScope;

#define TVX_TYPE_TAG_MERGE_MODE (tvx_tag_merge_mode_get_type ())
#define TVX_TYPE_TAG_FLAG (tvx_tag_flag_get_type ())
#define TVX_TYPE_TAG_SCOPE (tvx_tag_scope_get_type ())

typedef void (*TvxTagForeachFunc) (const TvxTagList *list, const gchar *tag, gpointer user_data);
/* dest is uninitialised; src holds a TvxValueList of the tag's values. */
typedef void (*TvxTagMergeFunc) (GValue *dest, const GValue *src);

/* Built-in tags. */
#define TVX_TAG_TITLE "title"
#define TVX_TAG_TITLE_SORTNAME "title-sortname"
#define TVX_TAG_ARTIST "artist"
#define TVX_TAG_ARTIST_SORTNAME "artist-sortname"
#define TVX_TAG_ALBUM "album"
#define TVX_TAG_ALBUM_SORTNAME "album-sortname"
#define TVX_TAG_ALBUM_ARTIST "album-artist"
#define TVX_TAG_COMPOSER "composer"
#define TVX_TAG_CONDUCTOR "conductor"
#define TVX_TAG_PERFORMER "performer"
#define TVX_TAG_DATE_TIME "date-time"
#define TVX_TAG_GENRE "genre"
#define TVX_TAG_COMMENT "comment"
#define TVX_TAG_EXTENDED_COMMENT "extended-comment"
#define TVX_TAG_DESCRIPTION "description"
#define TVX_TAG_TRACK_NUMBER "track-number"
#define TVX_TAG_TRACK_COUNT "track-count"
#define TVX_TAG_ALBUM_VOLUME_NUMBER "album-disc-number"
#define TVX_TAG_ALBUM_VOLUME_COUNT "album-disc-count"
#define TVX_TAG_LOCATION "location"
#define TVX_TAG_HOMEPAGE "homepage"
#define TVX_TAG_VERSION "version"
#define TVX_TAG_ISRC "isrc"
#define TVX_TAG_ORGANIZATION "organization"
#define TVX_TAG_COPYRIGHT "copyright"
#define TVX_TAG_COPYRIGHT_URI "copyright-uri"
#define TVX_TAG_ENCODED_BY "encoded-by"
#define TVX_TAG_CONTACT "contact"
#define TVX_TAG_LICENSE "license"
#define TVX_TAG_LICENSE_URI "license-uri"
#define TVX_TAG_PUBLISHER "publisher"
#define TVX_TAG_KEYWORDS "keywords"
#define TVX_TAG_DURATION "duration"
#define TVX_TAG_CODEC "codec"
#define TVX_TAG_VIDEO_CODEC "video-codec"
#define TVX_TAG_AUDIO_CODEC "audio-codec"
#define TVX_TAG_SUBTITLE_CODEC "subtitle-codec"
#define TVX_TAG_CONTAINER_FORMAT "container-format"
#define TVX_TAG_BITRATE "bitrate"
#define TVX_TAG_NOMINAL_BITRATE "nominal-bitrate"
#define TVX_TAG_MINIMUM_BITRATE "minimum-bitrate"
#define TVX_TAG_MAXIMUM_BITRATE "maximum-bitrate"
#define TVX_TAG_SERIAL "serial"
#define TVX_TAG_ENCODER "encoder"
#define TVX_TAG_ENCODER_VERSION "encoder-version"
#define TVX_TAG_TRACK_GAIN "replaygain-track-gain"
#define TVX_TAG_TRACK_PEAK "replaygain-track-peak"
#define TVX_TAG_ALBUM_GAIN "replaygain-album-gain"
#define TVX_TAG_ALBUM_PEAK "replaygain-album-peak"
#define TVX_TAG_REFERENCE_LEVEL "replaygain-reference-level"
#define TVX_TAG_LANGUAGE_CODE "language-code"
#define TVX_TAG_LANGUAGE_NAME "language-name"
#define TVX_TAG_BEATS_PER_MINUTE "beats-per-minute"
#define TVX_TAG_APPLICATION_NAME "application-name"
#define TVX_TAG_USER_RATING "user-rating"
#define TVX_TAG_IMAGE_ORIENTATION "image-orientation"
#define TVX_TAG_DEVICE_MANUFACTURER "device-manufacturer"
#define TVX_TAG_DEVICE_MODEL "device-model"
#define TVX_TAG_GEO_LOCATION_NAME "geo-location-name"
#define TVX_TAG_GEO_LOCATION_LATITUDE "geo-location-latitude"
#define TVX_TAG_GEO_LOCATION_LONGITUDE "geo-location-longitude"
#define TVX_TAG_GEO_LOCATION_ELEVATION "geo-location-elevation"
#define TVX_TAG_GEO_LOCATION_COUNTRY "geo-location-country"
#define TVX_TAG_GEO_LOCATION_CITY "geo-location-city"
#define TVX_TAG_SHOW_NAME "show-name"
#define TVX_TAG_SHOW_EPISODE_NUMBER "show-episode-number"
#define TVX_TAG_SHOW_SEASON_NUMBER "show-season-number"
#define TVX_TAG_LYRICS "lyrics"
#define TVX_TAG_GROUPING "grouping"
#define TVX_TAG_MIDI_BASE_NOTE "midi-base-note"
#define TVX_TAG_PRIVATE_DATA "private-data"

TVX_API GType tvx_tag_list_get_type (void);
TVX_API GType tvx_tag_merge_mode_get_type (void);
TVX_API GType tvx_tag_flag_get_type (void);
TVX_API GType tvx_tag_scope_get_type (void);

/* Registry. Registering a name again keeps the first registration. */
TVX_API void tvx_tag_register (const gchar *name, TvxTagFlag flag, GType type, const gchar *nick,
                               const gchar *blurb, TvxTagMergeFunc func) TVX_NOEXCEPT;
TVX_API void tvx_tag_register_static (const gchar *name, TvxTagFlag flag, GType type, const gchar *nick,
                                      const gchar *blurb, TvxTagMergeFunc func) TVX_NOEXCEPT;
TVX_API gboolean tvx_tag_exists (const gchar *tag) TVX_NOEXCEPT;
/* G_TYPE_INVALID for an unknown tag */
TVX_API GType tvx_tag_get_type (const gchar *tag) TVX_NOEXCEPT;
TVX_API const gchar *tvx_tag_get_nick (const gchar *tag) TVX_NOEXCEPT;
TVX_API const gchar *tvx_tag_get_description (const gchar *tag) TVX_NOEXCEPT;
TVX_API TvxTagFlag tvx_tag_get_flag (const gchar *tag) TVX_NOEXCEPT;
/* TRUE when the tag holds one value only (it has no merge function). */
TVX_API gboolean tvx_tag_is_fixed (const gchar *tag) TVX_NOEXCEPT;
/* Merge functions for registrations: the first value; all strings joined by ", ". */
TVX_API void tvx_tag_merge_use_first (GValue *dest, const GValue *src) TVX_NOEXCEPT;
TVX_API void tvx_tag_merge_strings_with_comma (GValue *dest, const GValue *src) TVX_NOEXCEPT;

/* Lists. */
TVX_API TvxTagList *tvx_tag_list_new_empty (void) TVX_NOEXCEPT;
/* (tag name, value) pairs ended by NULL; each value of the tag's registered type */
TVX_API TvxTagList *tvx_tag_list_new (const gchar *tag, ...) TVX_NOEXCEPT G_GNUC_NULL_TERMINATED;
TVX_API TvxTagList *tvx_tag_list_new_valist (va_list var_args) TVX_NOEXCEPT;
/* "taglist, title=(string)Foo;"; NULL on bad text or another structure name */
TVX_API TvxTagList *tvx_tag_list_new_from_string (const gchar *str) TVX_NOEXCEPT;
TVX_API gchar *tvx_tag_list_to_string (const TvxTagList *list) TVX_NOEXCEPT;

TVX_API TvxTagList *tvx_tag_list_ref (TvxTagList *list) TVX_NOEXCEPT;
TVX_API void tvx_tag_list_unref (TvxTagList *list) TVX_NOEXCEPT;
TVX_API TvxTagList *tvx_tag_list_copy (const TvxTagList *list) TVX_NOEXCEPT;
TVX_API gboolean tvx_tag_list_replace (TvxTagList **old_taglist, TvxTagList *new_taglist) TVX_NOEXCEPT;
TVX_API gboolean tvx_tag_list_take (TvxTagList **old_taglist, TvxTagList *new_taglist) TVX_NOEXCEPT;
#define tvx_tag_list_is_writable(taglist) tvx_mini_object_is_writable (TVX_MINI_OBJECT_CAST (taglist))
#define tvx_tag_list_make_writable(taglist) ((TvxTagList *) tvx_mini_object_make_writable (TVX_MINI_OBJECT_CAST (taglist)))

TVX_API void tvx_tag_list_set_scope (TvxTagList *list, TvxTagScope scope) TVX_NOEXCEPT;
TVX_API TvxTagScope tvx_tag_list_get_scope (const TvxTagList *list) TVX_NOEXCEPT;

TVX_API gboolean tvx_tag_list_is_empty (const TvxTagList *list) TVX_NOEXCEPT;
/* Same tags with equal values in the same order per tag; scope is not compared. */
TVX_API gboolean tvx_tag_list_is_equal (const TvxTagList *list1, const TvxTagList *list2) TVX_NOEXCEPT;
/* Combines from into into (which must be writable) following mode. */
TVX_API void tvx_tag_list_insert (TvxTagList *into, const TvxTagList *from, TvxTagMergeMode mode) TVX_NOEXCEPT;
/* (transfer full) (nullable): a new list; NULL when both are NULL or the result is empty */
TVX_API TvxTagList *tvx_tag_list_merge (const TvxTagList *list1, const TvxTagList *list2, TvxTagMergeMode mode) TVX_NOEXCEPT;
TVX_API guint tvx_tag_list_get_tag_size (const TvxTagList *list, const gchar *tag) TVX_NOEXCEPT;
TVX_API gint tvx_tag_list_n_tags (const TvxTagList *list) TVX_NOEXCEPT;
TVX_API const gchar *tvx_tag_list_nth_tag_name (const TvxTagList *list, guint index) TVX_NOEXCEPT;

/* (tag name, value) pairs ended by NULL */
TVX_API void tvx_tag_list_add (TvxTagList *list, TvxTagMergeMode mode, const gchar *tag, ...) TVX_NOEXCEPT G_GNUC_NULL_TERMINATED;
TVX_API void tvx_tag_list_add_valist (TvxTagList *list, TvxTagMergeMode mode, const gchar *tag, va_list var_args) TVX_NOEXCEPT;
/* (tag name, const GValue *) pairs ended by NULL */
TVX_API void tvx_tag_list_add_values (TvxTagList *list, TvxTagMergeMode mode, const gchar *tag, ...) TVX_NOEXCEPT G_GNUC_NULL_TERMINATED;
TVX_API void tvx_tag_list_add_valist_values (TvxTagList *list, TvxTagMergeMode mode, const gchar *tag, va_list var_args) TVX_NOEXCEPT;
TVX_API void tvx_tag_list_add_value (TvxTagList *list, TvxTagMergeMode mode, const gchar *tag, const GValue *value) TVX_NOEXCEPT;
TVX_API void tvx_tag_list_remove_tag (TvxTagList *list, const gchar *tag) TVX_NOEXCEPT;
TVX_API void tvx_tag_list_foreach (const TvxTagList *list, TvxTagForeachFunc func, gpointer user_data) TVX_NOEXCEPT;

/* (transfer none) (nullable) */
TVX_API const GValue *tvx_tag_list_get_value_index (const TvxTagList *list, const gchar *tag, guint index) TVX_NOEXCEPT;
/* dest (out caller-allocates): the single value, or several merged by the tag's merge function */
TVX_API gboolean tvx_tag_list_copy_value (GValue *dest, const TvxTagList *list, const gchar *tag) TVX_NOEXCEPT;

/* Typed getters: without _index several values are merged by the tag's merge
 * function; FALSE when the tag is missing or of another type. */
TVX_API gboolean tvx_tag_list_get_boolean (const TvxTagList *list, const gchar *tag, gboolean *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_tag_list_get_boolean_index (const TvxTagList *list, const gchar *tag, guint index, gboolean *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_tag_list_get_int (const TvxTagList *list, const gchar *tag, gint *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_tag_list_get_int_index (const TvxTagList *list, const gchar *tag, guint index, gint *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_tag_list_get_uint (const TvxTagList *list, const gchar *tag, guint *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_tag_list_get_uint_index (const TvxTagList *list, const gchar *tag, guint index, guint *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_tag_list_get_int64 (const TvxTagList *list, const gchar *tag, gint64 *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_tag_list_get_int64_index (const TvxTagList *list, const gchar *tag, guint index, gint64 *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_tag_list_get_uint64 (const TvxTagList *list, const gchar *tag, guint64 *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_tag_list_get_uint64_index (const TvxTagList *list, const gchar *tag, guint index, guint64 *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_tag_list_get_double (const TvxTagList *list, const gchar *tag, gdouble *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_tag_list_get_double_index (const TvxTagList *list, const gchar *tag, guint index, gdouble *value) TVX_NOEXCEPT;
/* value (out) (transfer full): a copy; FALSE for a missing or empty string */
TVX_API gboolean tvx_tag_list_get_string (const TvxTagList *list, const gchar *tag, gchar **value) TVX_NOEXCEPT;
TVX_API gboolean tvx_tag_list_get_string_index (const TvxTagList *list, const gchar *tag, guint index, gchar **value) TVX_NOEXCEPT;
/* value (out) (transfer none) */
TVX_API gboolean tvx_tag_list_peek_string_index (const TvxTagList *list, const gchar *tag, guint index, const gchar **value) TVX_NOEXCEPT;
/* value (out) (transfer full) */
TVX_API gboolean tvx_tag_list_get_date_time (const TvxTagList *list, const gchar *tag, GDateTime **value) TVX_NOEXCEPT;
TVX_API gboolean tvx_tag_list_get_date_time_index (const TvxTagList *list, const gchar *tag, guint index, GDateTime **value) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxTagList, tvx_tag_list_unref)

G_END_DECLS
