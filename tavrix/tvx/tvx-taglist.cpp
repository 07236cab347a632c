/* Tag lists: the tag registry (types, nicks, merge functions) and lists held as
 * a structure named "taglist" whose fields are tags; a tag with several values
 * holds a TvxValueList. Registry lock: one mutex, never held while calling out. */
#include "tvx-taglist.h"
#include "tvx-value.h"
#include "tvx-value-private.hh"
#include "tvx-record-private.hh"
#include "tvx-glue.hh"

#include <gobject/gvaluecollector.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

// One registry entry. The three strings are interned, so GLib keeps them for the life of the
// process, and a TagInfo copied out by lookup_tag can be used freely after the lock is dropped.
// merge_func also decides how a tag stores values: null marks a fixed tag, which holds a single
// value, while any function lets values pile up in a list that the function reduces to one value
// when read.
struct TagInfo {
  const char *name; /* interned */
  TvxTagFlag flag;
  GType type;
  const char *nick; /* interned */
  const char *blurb; /* interned */
  TvxTagMergeFunc merge_func;
};

std::mutex registry_lock;
// Created by the first register_tag call and kept for the whole process, so no destructor at exit
// can pull it away from a late lookup. It is non-null once ensure_registry has returned, because
// the built-in table has rows to register.
std::unordered_map<GQuark, TagInfo> *registry; // under registry_lock
// Makes one thread run register_builtins while others that arrive meanwhile wait for it, so no
// lookup sees a half-filled set of built-ins.
std::once_flag builtins_once;

void register_builtins () noexcept;

// Called by the lookups and the public registration before they touch the registry. The code run
// inside call_once must not come back here: register_builtins therefore uses register_tag, which
// does not call this function, since a nested call on the same once_flag would deadlock.
void
ensure_registry () noexcept
{
  std::call_once (builtins_once, register_builtins);
}

// Stores one tag under its quark. Callers other than register_builtins must call ensure_registry
// first, so that the built-in definitions are in place before any added one.
void
register_tag (const char *name, TvxTagFlag flag, GType type, const char *nick, const char *blurb,
              TvxTagMergeFunc func) noexcept
{
  GQuark q = g_quark_from_string (name);
  std::scoped_lock guard (registry_lock);
  if (!registry)
    registry = new std::unordered_map<GQuark, TagInfo> ();
  // The first registration of a name wins and a later one is silently ignored. The test and the
  // insertion share one lock hold, so two threads registering the same name cannot both get past
  // it.
  if (registry->count (q))
    return;
  // name, nick and blurb may be temporary buffers of the caller. The entry points at the quark's
  // own string and at interned copies instead.
  registry->emplace (q, TagInfo{ g_quark_to_string (q), flag, type, g_intern_string (nick),
                                 g_intern_string (blurb), func });
}

/* A copy of the registration, or false. */
bool
lookup_tag (GQuark q, TagInfo *info) noexcept
{
  ensure_registry ();
  // The entry is copied out under the lock rather than returned by pointer, so callers can run
  // merge functions and other outside code with the lock released.
  std::scoped_lock guard (registry_lock);
  auto it = registry->find (q);
  if (it == registry->end ())
    return false;
  *info = it->second;
  return true;
}

bool
lookup_tag (const char *tag, TagInfo *info) noexcept
{
  /* the built-in names become quarks when they are registered */
  ensure_registry ();
  // g_quark_try_string finds a quark without making one. Quarks are never freed, so asking about
  // arbitrary unknown names does not grow the quark table. A result of 0 means the name has never
  // been a quark and so cannot have been registered.
  GQuark q = g_quark_try_string (tag);
  return q && lookup_tag (q, info);
}

// A row of the built-in table, turned into a TagInfo by register_builtins.
struct Builtin {
  const char *name;
  TvxTagFlag flag;
  // A function rather than a GType because G_TYPE_DATE_TIME is itself a call into GLib. The type
  // is thus asked for while the table is walked, and the rows hold plain function pointers.
  GType (*type) ();
  const char *nick;
  const char *blurb;
  TvxTagMergeFunc func;
};

GType type_string () { return G_TYPE_STRING; }
GType type_uint () { return G_TYPE_UINT; }
GType type_uint64 () { return G_TYPE_UINT64; }
GType type_double () { return G_TYPE_DOUBLE; }
GType type_date_time () { return G_TYPE_DATE_TIME; }

// Runs once, inside ensure_registry. To add a built-in tag, add a row here; a second row with the
// same name would have no effect, since register_tag keeps the first.
void
register_builtins () noexcept
{
  const auto comma = tvx_tag_merge_strings_with_comma;
  const auto first = tvx_tag_merge_use_first;
  // The last column sets how several values read back as one. Rows with comma join them, which
  // yields a string and so suits string tags only. Rows with first still store every value but
  // give the first in a merged read. The three sortname rows have nullptr and are fixed tags,
  // where a second value is not stored beside the first.
  static const Builtin builtins[] = {
    { TVX_TAG_TITLE, TVX_TAG_FLAG_META, type_string, "title", "commonly used title", comma },
    { TVX_TAG_TITLE_SORTNAME, TVX_TAG_FLAG_META, type_string, "title sortname", "commonly used title for sorting purposes", nullptr },
    { TVX_TAG_ARTIST, TVX_TAG_FLAG_META, type_string, "artist", "person(s) responsible for the recording", comma },
    { TVX_TAG_ARTIST_SORTNAME, TVX_TAG_FLAG_META, type_string, "artist sortname", "person(s) responsible for the recording for sorting purposes", nullptr },
    { TVX_TAG_ALBUM, TVX_TAG_FLAG_META, type_string, "album", "album containing this data", comma },
    { TVX_TAG_ALBUM_SORTNAME, TVX_TAG_FLAG_META, type_string, "album sortname", "album containing this data for sorting purposes", nullptr },
    { TVX_TAG_ALBUM_ARTIST, TVX_TAG_FLAG_META, type_string, "album artist", "the artist of the entire album", comma },
    { TVX_TAG_COMPOSER, TVX_TAG_FLAG_META, type_string, "composer", "person(s) who composed the recording", comma },
    { TVX_TAG_CONDUCTOR, TVX_TAG_FLAG_META, type_string, "conductor", "conductor or performer refinement", comma },
    { TVX_TAG_PERFORMER, TVX_TAG_FLAG_META, type_string, "performer", "person(s) performing", comma },
    { TVX_TAG_DATE_TIME, TVX_TAG_FLAG_META, type_date_time, "date-time", "date and time the data was created", first },
    { TVX_TAG_GENRE, TVX_TAG_FLAG_META, type_string, "genre", "genre this data belongs to", comma },
    { TVX_TAG_COMMENT, TVX_TAG_FLAG_META, type_string, "comment", "free text commenting the data", comma },
    { TVX_TAG_EXTENDED_COMMENT, TVX_TAG_FLAG_META, type_string, "extended comment", "free text commenting the data in key=value form", first },
    { TVX_TAG_DESCRIPTION, TVX_TAG_FLAG_META, type_string, "description", "short text describing the content", comma },
    { TVX_TAG_TRACK_NUMBER, TVX_TAG_FLAG_META, type_uint, "track number", "track number inside a collection", first },
    { TVX_TAG_TRACK_COUNT, TVX_TAG_FLAG_META, type_uint, "track count", "count of tracks inside the collection", first },
    { TVX_TAG_ALBUM_VOLUME_NUMBER, TVX_TAG_FLAG_META, type_uint, "disc number", "disc number inside a collection", first },
    { TVX_TAG_ALBUM_VOLUME_COUNT, TVX_TAG_FLAG_META, type_uint, "disc count", "count of discs inside the collection", first },
    { TVX_TAG_LOCATION, TVX_TAG_FLAG_META, type_string, "location", "origin of the media as a URI", first },
    { TVX_TAG_HOMEPAGE, TVX_TAG_FLAG_META, type_string, "homepage", "homepage for this media", first },
    { TVX_TAG_VERSION, TVX_TAG_FLAG_META, type_string, "version", "version of this data", first },
    { TVX_TAG_ISRC, TVX_TAG_FLAG_META, type_string, "ISRC", "international standard recording code", first },
    { TVX_TAG_ORGANIZATION, TVX_TAG_FLAG_META, type_string, "organization", "organization", comma },
    { TVX_TAG_COPYRIGHT, TVX_TAG_FLAG_META, type_string, "copyright", "copyright notice of the data", first },
    { TVX_TAG_COPYRIGHT_URI, TVX_TAG_FLAG_META, type_string, "copyright uri", "URI to the copyright notice of the data", first },
    { TVX_TAG_ENCODED_BY, TVX_TAG_FLAG_META, type_string, "encoded by", "name of the encoding person or organization", comma },
    { TVX_TAG_CONTACT, TVX_TAG_FLAG_META, type_string, "contact", "contact information", comma },
    { TVX_TAG_LICENSE, TVX_TAG_FLAG_META, type_string, "license", "license of the data", first },
    { TVX_TAG_LICENSE_URI, TVX_TAG_FLAG_META, type_string, "license uri", "URI to the license of the data", first },
    { TVX_TAG_PUBLISHER, TVX_TAG_FLAG_META, type_string, "publisher", "name of the label or publisher", comma },
    { TVX_TAG_KEYWORDS, TVX_TAG_FLAG_META, type_string, "keywords", "comma separated keywords describing the content", comma },
    { TVX_TAG_DURATION, TVX_TAG_FLAG_DECODED, type_uint64, "duration", "length in nanoseconds", first },
    { TVX_TAG_CODEC, TVX_TAG_FLAG_ENCODED, type_string, "codec", "codec the data is stored in", comma },
    { TVX_TAG_VIDEO_CODEC, TVX_TAG_FLAG_ENCODED, type_string, "video codec", "codec the video data is stored in", first },
    { TVX_TAG_AUDIO_CODEC, TVX_TAG_FLAG_ENCODED, type_string, "audio codec", "codec the audio data is stored in", first },
    { TVX_TAG_SUBTITLE_CODEC, TVX_TAG_FLAG_ENCODED, type_string, "subtitle codec", "codec subtitle data is stored in", first },
    { TVX_TAG_CONTAINER_FORMAT, TVX_TAG_FLAG_ENCODED, type_string, "container format", "container format the data is stored in", first },
    { TVX_TAG_BITRATE, TVX_TAG_FLAG_ENCODED, type_uint, "bitrate", "exact or average bitrate in bits/s", first },
    { TVX_TAG_NOMINAL_BITRATE, TVX_TAG_FLAG_ENCODED, type_uint, "nominal bitrate", "nominal bitrate in bits/s", first },
    { TVX_TAG_MINIMUM_BITRATE, TVX_TAG_FLAG_ENCODED, type_uint, "minimum bitrate", "minimum bitrate in bits/s", first },
    { TVX_TAG_MAXIMUM_BITRATE, TVX_TAG_FLAG_ENCODED, type_uint, "maximum bitrate", "maximum bitrate in bits/s", first },
    { TVX_TAG_SERIAL, TVX_TAG_FLAG_ENCODED, type_uint, "serial", "serial number of track", first },
    { TVX_TAG_ENCODER, TVX_TAG_FLAG_ENCODED, type_string, "encoder", "encoder used to encode this stream", first },
    { TVX_TAG_ENCODER_VERSION, TVX_TAG_FLAG_ENCODED, type_uint, "encoder version", "version of the encoder used to encode this stream", first },
    { TVX_TAG_TRACK_GAIN, TVX_TAG_FLAG_META, type_double, "replaygain track gain", "track gain in db", first },
    { TVX_TAG_TRACK_PEAK, TVX_TAG_FLAG_META, type_double, "replaygain track peak", "peak of the track", first },
    { TVX_TAG_ALBUM_GAIN, TVX_TAG_FLAG_META, type_double, "replaygain album gain", "album gain in db", first },
    { TVX_TAG_ALBUM_PEAK, TVX_TAG_FLAG_META, type_double, "replaygain album peak", "peak of the album", first },
    { TVX_TAG_REFERENCE_LEVEL, TVX_TAG_FLAG_META, type_double, "replaygain reference level", "reference level of track and album gain values", first },
    { TVX_TAG_LANGUAGE_CODE, TVX_TAG_FLAG_META, type_string, "language code", "language code for this stream (ISO-639)", first },
    { TVX_TAG_LANGUAGE_NAME, TVX_TAG_FLAG_META, type_string, "language name", "language name for this stream", first },
    { TVX_TAG_BEATS_PER_MINUTE, TVX_TAG_FLAG_META, type_double, "beats per minute", "number of beats per minute in audio", first },
    { TVX_TAG_APPLICATION_NAME, TVX_TAG_FLAG_META, type_string, "application name", "application used to create the media", first },
    { TVX_TAG_USER_RATING, TVX_TAG_FLAG_META, type_uint, "user rating", "rating attributed by a user (0 to 100)", first },
    { TVX_TAG_IMAGE_ORIENTATION, TVX_TAG_FLAG_META, type_string, "image orientation", "how the image should be rotated or flipped", first },
    { TVX_TAG_DEVICE_MANUFACTURER, TVX_TAG_FLAG_META, type_string, "device manufacturer", "manufacturer of the device used to create this media", first },
    { TVX_TAG_DEVICE_MODEL, TVX_TAG_FLAG_META, type_string, "device model", "model of the device used to create this media", first },
    { TVX_TAG_GEO_LOCATION_NAME, TVX_TAG_FLAG_META, type_string, "geo location name", "human readable name of where the media was recorded", first },
    { TVX_TAG_GEO_LOCATION_LATITUDE, TVX_TAG_FLAG_META, type_double, "geo location latitude", "latitude in degrees", first },
    { TVX_TAG_GEO_LOCATION_LONGITUDE, TVX_TAG_FLAG_META, type_double, "geo location longitude", "longitude in degrees", first },
    { TVX_TAG_GEO_LOCATION_ELEVATION, TVX_TAG_FLAG_META, type_double, "geo location elevation", "elevation in meters", first },
    { TVX_TAG_GEO_LOCATION_COUNTRY, TVX_TAG_FLAG_META, type_string, "geo location country", "country where the media was recorded", first },
    { TVX_TAG_GEO_LOCATION_CITY, TVX_TAG_FLAG_META, type_string, "geo location city", "city where the media was recorded", first },
    { TVX_TAG_SHOW_NAME, TVX_TAG_FLAG_META, type_string, "show name", "name of the tv or podcast show", comma },
    { TVX_TAG_SHOW_EPISODE_NUMBER, TVX_TAG_FLAG_META, type_uint, "episode number", "episode number in the season", first },
    { TVX_TAG_SHOW_SEASON_NUMBER, TVX_TAG_FLAG_META, type_uint, "season number", "season number of the show", first },
    { TVX_TAG_LYRICS, TVX_TAG_FLAG_META, type_string, "lyrics", "the lyrics of the media", comma },
    { TVX_TAG_GROUPING, TVX_TAG_FLAG_META, type_string, "grouping", "groups related media spanning several tracks", comma },
    { TVX_TAG_MIDI_BASE_NOTE, TVX_TAG_FLAG_META, type_uint, "midi base note", "MIDI note number of the audio track", first },
    { TVX_TAG_PRIVATE_DATA, TVX_TAG_FLAG_META, type_string, "private data", "private data as text", first },
  };
  for (const auto &b : builtins)
    register_tag (b.name, b.flag, b.type (), b.nick, b.blurb, b.func);
}

// The real object behind each TvxTagList pointer made here. It owns the structure, whose fields
// are the tags; scope lives beside the structure and therefore plays no part in its text form or
// in comparison.
struct TagListImpl : TvxTagList {
  TvxStructure *structure = nullptr;
  TvxTagScope scope = TVX_TAG_SCOPE_STREAM;
};

// Valid only for lists made by new_with_structure, since the downcast is unchecked. It also drops
// const, so a function taking a const list must itself take care not to write through the result.
TagListImpl *
impl_of (const TvxTagList *list) noexcept
{
  return static_cast<TagListImpl *> (const_cast<TvxTagList *> (list));
}

TvxStructure *
structure_of (const TvxTagList *list) noexcept
{
  return impl_of (list)->structure;
}

// The hook that runs when a list is destroyed; it releases the structure along with the list.
void
tag_list_free (TvxMiniObject *obj) noexcept
{
  auto *impl = impl_of (TVX_TAG_LIST_CAST (obj));
  // The structure holds a pointer to this list's refcount, set in new_with_structure. It is
  // unhooked before the structure and then the list are freed, so nothing refers to a count about
  // to vanish.
  tvx_structure_set_parent_refcount (impl->structure, nullptr);
  tvx_structure_free (impl->structure);
  delete impl;
}

// Declared early because the two functions need each other: tag_list_copy builds its result with
// new_with_structure, which in turn installs tag_list_copy as the copy hook.
TvxTagList *new_with_structure (TvxStructure *structure) noexcept;

// Copies the structure, so later changes to either list's tags do not show in the other. The scope
// has to be carried over by hand because a new list starts with stream scope.
TvxMiniObject *
tag_list_copy (const TvxMiniObject *obj) noexcept
{
  const auto *src = impl_of (TVX_TAG_LIST_CAST (obj));
  TvxTagList *copy = new_with_structure (tvx_structure_copy (src->structure));
  impl_of (copy)->scope = src->scope;
  return TVX_MINI_OBJECT_CAST (copy);
}

// Wraps a structure in a new list and takes ownership of it: the caller must not free it
// afterwards. The structure should be named "taglist" and have no other owner.
TvxTagList *
new_with_structure (TvxStructure *structure) noexcept
{
  auto *impl = new TagListImpl ();
  tvx_mini_object_init (TVX_MINI_OBJECT_CAST (impl), 0, TVX_TYPE_TAG_LIST, tag_list_copy, nullptr,
                        tag_list_free);
  impl->structure = structure;
  // Ties the structure to the list's own refcount, so whether the structure may be changed follows
  // from the references on the list. This comes after tvx_mini_object_init, which sets up that
  // count.
  tvx_structure_set_parent_refcount (structure, &impl->mini_object.refcount);
  return impl;
}

// The types are compared first, so tvx_value_compare is asked only about values of one type. A
// uint 5 and an int 5 therefore count as different.
bool
values_equal (const GValue *a, const GValue *b) noexcept
{
  return G_VALUE_TYPE (a) == G_VALUE_TYPE (b) && tvx_value_compare (a, b) == TVX_VALUE_EQUAL;
}

/* Appends the values of src (one value or a list) to the list dest, skipping
 * those dest already holds. */
void
append_unique (GValue *dest, const GValue *src) noexcept
{
  // The return inside the loop leaves only this lambda, so a duplicate is skipped and the
  // remaining elements of src are still looked at. Each new value is compared with those already
  // kept, so the cost grows with the product of the two sizes.
  auto append_one = [dest] (const GValue *v) {
    guint n = tvx_value_list_get_size (dest);
    for (guint i = 0; i < n; i++)
      if (values_equal (tvx_value_list_get_value (dest, i), v))
        return;
    tvx_value_list_append_value (dest, v);
  };
  if (TVX_VALUE_HOLDS_LIST (src)) {
    guint n = tvx_value_list_get_size (src);
    for (guint i = 0; i < n; i++)
      append_one (tvx_value_list_get_value (src, i));
  } else {
    append_one (src);
  }
}

/* first then second, as one value when only one remains. */
void
combine (GValue *dest, const GValue *first, const GValue *second) noexcept
{
  // Starting from an empty list means duplicates inside first are dropped as well as those shared
  // with second. For example, {A, B} followed by B gives {A, B}, while B followed by {A, B} gives
  // {B, A}. The temporary list is released on return, which is why dest receives a copy.
  tvx::Value list (TVX_TYPE_LIST);
  append_unique (&list, first);
  append_unique (&list, second);
  // A single survivor is stored as a plain value: A combined with A gives A, not a list of one.
  if (tvx_value_list_get_size (&list) == 1)
    tvx_value_init_and_copy (dest, tvx_value_list_get_value (&list, 0));
  else
    tvx_value_init_and_copy (dest, &list);
}

/* Adds one value (or a list of values) of a tag following mode. */
void
add_value_internal (TvxStructure *s, TvxTagMergeMode mode, GQuark tag, const GValue *value,
                    const TagInfo &info) noexcept
{
  // Borrowed from the structure and valid only until the field is changed. The merge below
  // finishes with it before storing the result.
  const GValue *old = tvx_structure_id_get_value (s, tag);
  // Fixed tags take only the first element of an incoming list. That element is borrowed from the
  // caller's list, so it stays valid through the calls below.
  bool fixed = info.merge_func == nullptr;
  if (fixed && TVX_VALUE_HOLDS_LIST (value) && tvx_value_list_get_size (value) > 0)
    value = tvx_value_list_get_value (value, 0);
  switch (mode) {
  // Both modes act alike here, because this function sees one tag only. Clearing the other tags
  // for REPLACE_ALL is done by tvx_tag_list_insert before its loop; adding a single value with
  // REPLACE_ALL leaves the other tags in place.
  case TVX_TAG_MERGE_REPLACE_ALL:
  case TVX_TAG_MERGE_REPLACE:
    tvx_structure_id_set_value (s, tag, value);
    break;
  case TVX_TAG_MERGE_APPEND:
  case TVX_TAG_MERGE_PREPEND:
    // With no earlier value the new one is stored as given, so a list passed in keeps its own
    // duplicates. They are dropped only when a later append or prepend goes through combine.
    if (!old) {
      tvx_structure_id_set_value (s, tag, value);
    } else if (fixed) {
      /* a fixed tag holds one value: the one that would come first */
      if (mode == TVX_TAG_MERGE_PREPEND)
        tvx_structure_id_set_value (s, tag, value);
    } else {
      GValue merged = G_VALUE_INIT;
      if (mode == TVX_TAG_MERGE_APPEND)
        combine (&merged, old, value);
      else
        combine (&merged, value, old);
      // The structure takes over the contents of merged, so it must not be unset here.
      tvx_structure_id_take_value (s, tag, &merged);
    }
    break;
  case TVX_TAG_MERGE_KEEP:
    if (!old)
      tvx_structure_id_set_value (s, tag, value);
    break;
  case TVX_TAG_MERGE_KEEP_ALL:
    break;
  // Callers check the mode with TVX_TAG_MODE_IS_VALID first, so reaching this point is a
  // programming error.
  default:
    g_assert_not_reached ();
  }
}

/* Whether value (or each element of a list) has the tag's type. */
bool
value_fits (const GValue *value, GType type) noexcept
{
  if (TVX_VALUE_HOLDS_LIST (value)) {
    guint n = tvx_value_list_get_size (value);
    for (guint i = 0; i < n; i++)
      if (!G_VALUE_HOLDS (tvx_value_list_get_value (value, i), type))
        return false;
    // An empty list does not fit, so add_checked refuses it rather than storing a tag that is
    // present but has no value.
    return n > 0;
  }
  return G_VALUE_HOLDS (value, type);
}

// The shared path for values that arrive as a GValue. An unknown tag or a wrong type is reported
// and leaves the list unchanged. The type test is strict and nothing is converted: an int 3 is
// refused for a uint tag. Only coerce_field_cb, used when reading text, converts.
void
add_checked (TvxTagList *list, TvxTagMergeMode mode, const char *tag, const GValue *value) noexcept
{
  TagInfo info;
  if (!lookup_tag (tag, &info)) {
    g_critical ("unknown tag '%s'", tag);
    return;
  }
  if (!value_fits (value, info.type)) {
    g_critical ("tag '%s' takes values of type %s, not %s", tag, g_type_name (info.type),
                G_VALUE_TYPE_NAME (value));
    return;
  }
  add_value_internal (structure_of (list), mode, g_quark_from_string (tag), value, info);
}

/* Gives an untyped value read from text the type of its tag where it converts. */
gboolean
coerce_field_cb (GQuark field, GValue *value, gpointer) noexcept
{
  TagInfo info;
  // Unregistered tags are kept with the type they were read with, and values that already fit are
  // left alone. An int 5 under the track number, a uint tag, goes on to be converted to uint 5.
  if (!lookup_tag (field, &info) || value_fits (value, info.type))
    return TRUE;
  auto convert = [&info] (const GValue *src, GValue *dst) {
    g_value_init (dst, info.type);
    if (g_value_type_transformable (G_VALUE_TYPE (src), info.type) && g_value_transform (src, dst))
      return true;
    // On failure dst is unset here, so callers have nothing to release for an element that would
    // not convert.
    g_value_unset (dst);
    return false;
  };
  if (TVX_VALUE_HOLDS_LIST (value)) {
    // The new list is built aside and swapped in only when each element has converted. On an early
    // return converted cleans up after itself and value is still intact. An empty list passes
    // through the loop untouched and stays empty, which is why tvx_tag_list_copy_value has to
    // check for one.
    tvx::Value converted (TVX_TYPE_LIST);
    guint n = tvx_value_list_get_size (value);
    for (guint i = 0; i < n; i++) {
      GValue item = G_VALUE_INIT;
      if (!convert (tvx_value_list_get_value (value, i), &item))
        return FALSE;
      tvx_value_list_append_and_take_value (&converted, &item);
    }
    g_value_unset (value);
    tvx_value_init_and_copy (value, &converted);
    return TRUE;
  }
  GValue item = G_VALUE_INIT;
  if (!convert (value, &item))
    return FALSE;
  // The old contents are released first, then item is moved in by plain struct assignment.
  // Ownership passes to value, so item must not be unset afterwards.
  g_value_unset (value);
  *value = item;
  return TRUE;
}

/* Value-table hooks: a tag list inside a structure prints as a quoted text. */
int
taglist_value_compare (const GValue *v1, const GValue *v2) noexcept
{
  auto *a = static_cast<const TvxTagList *> (g_value_get_boxed (v1));
  auto *b = static_cast<const TvxTagList *> (g_value_get_boxed (v2));
  // The same pointer covers two null values as well as one shared list. Tag lists have no order
  // among themselves, so the answer is either equal or unordered, and a null against a list is
  // unordered.
  if (a == b)
    return TVX_VALUE_EQUAL;
  if (a && b && tvx_tag_list_is_equal (a, b))
    return TVX_VALUE_EQUAL;
  return TVX_VALUE_UNORDERED;
}

char *
taglist_value_serialize (const GValue *value) noexcept
{
  /* the structure printer quotes the text */
  auto *list = static_cast<const TvxTagList *> (g_value_get_boxed (value));
  // A list's own text begins with its structure name "taglist", so the word NULL cannot be
  // mistaken for one when taglist_value_deserialize reads it back.
  return list ? tvx_tag_list_to_string (list) : g_strdup ("NULL");
}

gboolean
taglist_value_deserialize (GValue *dest, const char *text) noexcept
{
  TvxTagList *list = nullptr;
  if (strcmp (text, "NULL") != 0) {
    list = tvx_tag_list_new_from_string (text);
    if (!list)
      return FALSE;
  }
  // dest takes over the reference made by the parser, so there is no unref here. For the text NULL
  // it receives a null pointer, and that counts as success.
  g_value_take_boxed (dest, list);
  return TRUE;
}

} // namespace

extern "C" {

/* Registering the type also teaches structures to print and read tag lists. */
G_DEFINE_BOXED_TYPE_WITH_CODE (TvxTagList, tvx_tag_list, tvx_tag_list_ref, tvx_tag_list_unref, {
  tvx::value_register (tvx::ValueTable{ g_define_type_id, taglist_value_compare, taglist_value_serialize,
                                        taglist_value_deserialize });
  tvx::value_register_type_name ("taglist", g_define_type_id);
})

GType
tvx_tag_merge_mode_get_type (void)
{
  // The row with null names ends the table. UNDEFINED and COUNT have nicks here, yet neither is a
  // mode that add_value_internal can carry out.
  static const GEnumValue values[] = {
    { TVX_TAG_MERGE_UNDEFINED, "TVX_TAG_MERGE_UNDEFINED", "undefined" },
    { TVX_TAG_MERGE_REPLACE_ALL, "TVX_TAG_MERGE_REPLACE_ALL", "replace-all" },
    { TVX_TAG_MERGE_REPLACE, "TVX_TAG_MERGE_REPLACE", "replace" },
    { TVX_TAG_MERGE_APPEND, "TVX_TAG_MERGE_APPEND", "append" },
    { TVX_TAG_MERGE_PREPEND, "TVX_TAG_MERGE_PREPEND", "prepend" },
    { TVX_TAG_MERGE_KEEP, "TVX_TAG_MERGE_KEEP", "keep" },
    { TVX_TAG_MERGE_KEEP_ALL, "TVX_TAG_MERGE_KEEP_ALL", "keep-all" },
    { TVX_TAG_MERGE_COUNT, "TVX_TAG_MERGE_COUNT", "count" },
    { 0, nullptr, nullptr },
  };
  // A function-local static is initialised once even when several threads call at the same time,
  // so the type is registered a single time. The two functions below work the same way.
  static const GType type = tvx::register_enum_type ("TvxTagMergeMode", values);
  return type;
}

GType
tvx_tag_flag_get_type (void)
{
  static const GEnumValue values[] = {
    { TVX_TAG_FLAG_UNDEFINED, "TVX_TAG_FLAG_UNDEFINED", "undefined" },
    { TVX_TAG_FLAG_META, "TVX_TAG_FLAG_META", "meta" },
    { TVX_TAG_FLAG_ENCODED, "TVX_TAG_FLAG_ENCODED", "encoded" },
    { TVX_TAG_FLAG_DECODED, "TVX_TAG_FLAG_DECODED", "decoded" },
    { TVX_TAG_FLAG_COUNT, "TVX_TAG_FLAG_COUNT", "count" },
    { 0, nullptr, nullptr },
  };
  static const GType type = tvx::register_enum_type ("TvxTagFlag", values);
  return type;
}

GType
tvx_tag_scope_get_type (void)
{
  static const GEnumValue values[] = {
    { TVX_TAG_SCOPE_STREAM, "TVX_TAG_SCOPE_STREAM", "stream" },
    { TVX_TAG_SCOPE_GLOBAL, "TVX_TAG_SCOPE_GLOBAL", "global" },
    { 0, nullptr, nullptr },
  };
  static const GType type = tvx::register_enum_type ("TvxTagScope", values);
  return type;
}

/**
 * tvx_tag_register:
 * @func: (scope forever) (nullable)
 */
void
tvx_tag_register (const gchar *name, TvxTagFlag flag, GType type, const gchar *nick, const gchar *blurb,
                  TvxTagMergeFunc func) noexcept
{
  g_return_if_fail (name != nullptr);
  g_return_if_fail (nick != nullptr);
  // A list type is refused because a list already means several values of one tag. value_fits
  // checks the elements of a list against the tag's type, so a tag whose own type was a list could
  // not be told apart from that.
  g_return_if_fail (type != G_TYPE_INVALID && type != TVX_TYPE_LIST);
  // Built-ins go in first, so together with the first-wins rule a caller cannot redefine a
  // built-in tag by registering it early.
  ensure_registry ();
  // A null blurb is swapped for a real string, so for a non-null tag a null from
  // tvx_tag_get_description means that the tag is not registered.
  register_tag (name, flag, type, nick, blurb ? blurb : "", func);
}

/**
 * tvx_tag_register_static:
 * @func: (scope forever) (nullable)
 */
void
tvx_tag_register_static (const gchar *name, TvxTagFlag flag, GType type, const gchar *nick,
                         const gchar *blurb, TvxTagMergeFunc func) noexcept
{
  tvx_tag_register (name, flag, type, nick, blurb, func);
}

gboolean
tvx_tag_exists (const gchar *tag) noexcept
{
  g_return_val_if_fail (tag != nullptr, FALSE);
  TagInfo info;
  return lookup_tag (tag, &info);
}

GType
tvx_tag_get_type (const gchar *tag) noexcept
{
  g_return_val_if_fail (tag != nullptr, G_TYPE_INVALID);
  TagInfo info;
  return lookup_tag (tag, &info) ? info.type : G_TYPE_INVALID;
}

const gchar *
tvx_tag_get_nick (const gchar *tag) noexcept
{
  g_return_val_if_fail (tag != nullptr, nullptr);
  TagInfo info;
  // The string is interned, so it stays valid after info goes out of scope. The caller must not
  // free it; the same holds for the description below.
  return lookup_tag (tag, &info) ? info.nick : nullptr;
}

const gchar *
tvx_tag_get_description (const gchar *tag) noexcept
{
  g_return_val_if_fail (tag != nullptr, nullptr);
  TagInfo info;
  return lookup_tag (tag, &info) ? info.blurb : nullptr;
}

TvxTagFlag
tvx_tag_get_flag (const gchar *tag) noexcept
{
  g_return_val_if_fail (tag != nullptr, TVX_TAG_FLAG_UNDEFINED);
  TagInfo info;
  return lookup_tag (tag, &info) ? info.flag : TVX_TAG_FLAG_UNDEFINED;
}

gboolean
tvx_tag_is_fixed (const gchar *tag) noexcept
{
  g_return_val_if_fail (tag != nullptr, FALSE);
  TagInfo info;
  // FALSE covers two cases, a tag that may hold several values and a tag that is not registered.
  // Use tvx_tag_exists to tell them apart.
  return lookup_tag (tag, &info) && info.merge_func == nullptr;
}

/**
 * tvx_tag_merge_use_first:
 * @dest: (out caller-allocates)
 */
void
tvx_tag_merge_use_first (GValue *dest, const GValue *src) noexcept
{
  g_return_if_fail (dest != nullptr && src != nullptr);
  // A plain value is its own first value, so this also works on a tag that was never merged.
  const GValue *first = TVX_VALUE_HOLDS_LIST (src) ? tvx_value_list_get_value (src, 0) : src;
  g_return_if_fail (first != nullptr);
  tvx_value_init_and_copy (dest, first);
}

/**
 * tvx_tag_merge_strings_with_comma:
 * @dest: (out caller-allocates)
 */
void
tvx_tag_merge_strings_with_comma (GValue *dest, const GValue *src) noexcept
{
  g_return_if_fail (dest != nullptr && src != nullptr);
  if (!TVX_VALUE_HOLDS_LIST (src)) {
    tvx_value_init_and_copy (dest, src);
    return;
  }
  // The list {"A", "B"} becomes "A, B". The parts are not escaped, so a value that itself contains
  // a comma cannot be split out again; the index getters return the separate values.
  tvx::StringPtr joined (g_string_new (nullptr));
  guint n = tvx_value_list_get_size (src);
  for (guint i = 0; i < n; i++) {
    const GValue *v = tvx_value_list_get_value (src, i);
    if (i > 0)
      g_string_append (joined.get (), ", ");
    if (G_VALUE_HOLDS_STRING (v))
      g_string_append (joined.get (), tvx::str_or_null (g_value_get_string (v)));
  }
  // dest must come in unset, as g_value_init accepts only a zeroed GValue. The joined buffer is
  // then handed over without another copy.
  g_value_init (dest, G_TYPE_STRING);
  g_value_take_string (dest, tvx::string_steal (std::move (joined)));
}

/**
 * tvx_tag_list_new_empty:
 * Returns: (transfer full): a new, empty, stream-scoped tag list.
 */
TvxTagList *
tvx_tag_list_new_empty (void) noexcept
{
  ensure_registry ();
  return new_with_structure (tvx_structure_new_empty ("taglist"));
}

TvxTagList *
tvx_tag_list_new_valist (va_list var_args) noexcept
{
  TvxTagList *list = tvx_tag_list_new_empty ();
  // The first tag is read here because tvx_tag_list_add_valist takes it as a separate argument and
  // goes on reading var_args from the first value onwards.
  const char *tag = va_arg (var_args, const char *);
  if (tag)
    tvx_tag_list_add_valist (list, TVX_TAG_MERGE_APPEND, tag, var_args);
  return list;
}

// Arguments are tag, value, tag, value and so on, ended by a null pointer in place of a tag. A
// null first tag gives an empty list. Since APPEND is used, naming a tag twice collects both
// values, unless the tag is fixed, in which case the first stays.
TvxTagList *
tvx_tag_list_new (const gchar *tag, ...) noexcept
{
  TvxTagList *list = tvx_tag_list_new_empty ();
  if (tag) {
    va_list args;
    va_start (args, tag);
    tvx_tag_list_add_valist (list, TVX_TAG_MERGE_APPEND, tag, args);
    va_end (args);
  }
  return list;
}

/**
 * tvx_tag_list_new_from_string:
 * Returns: (transfer full) (nullable): the list read from "taglist, tag=(type)value, ...;".
 */
TvxTagList *
tvx_tag_list_new_from_string (const gchar *str) noexcept
{
  g_return_val_if_fail (str != nullptr, nullptr);
  ensure_registry ();
  TvxStructure *s = tvx_structure_new_from_string (str);
  if (!s)
    return nullptr;
  // The name is tested before the fields are converted, so text describing some other structure is
  // turned down at once. Until new_with_structure takes over, this function owns s and has to free
  // it on failure.
  if (!tvx_structure_has_name (s, "taglist") || !tvx_structure_map_in_place (s, coerce_field_cb, nullptr)) {
    tvx_structure_free (s);
    return nullptr;
  }
  return new_with_structure (s);
}

/**
 * tvx_tag_list_to_string:
 * Returns: (transfer full): "taglist, title=(string)Foo;".
 */
gchar *
tvx_tag_list_to_string (const TvxTagList *list) noexcept
{
  g_return_val_if_fail (TVX_IS_TAG_LIST (list), nullptr);
  return tvx_structure_to_string (structure_of (list));
}

/**
 * tvx_tag_list_ref:
 * Returns: (transfer full)
 */
TvxTagList *
tvx_tag_list_ref (TvxTagList *list) noexcept
{
  return TVX_TAG_LIST_CAST (tvx_mini_object_ref (TVX_MINI_OBJECT_CAST (list)));
}

void
tvx_tag_list_unref (TvxTagList *list) noexcept
{
  tvx_mini_object_unref (TVX_MINI_OBJECT_CAST (list));
}

/**
 * tvx_tag_list_copy:
 * Returns: (transfer full)
 */
TvxTagList *
tvx_tag_list_copy (const TvxTagList *list) noexcept
{
  g_return_val_if_fail (TVX_IS_TAG_LIST (list), nullptr);
  // Runs tag_list_copy, the hook installed in new_with_structure, and so keeps the scope. Copying
  // a GValue that holds a list is different: the boxed type copies by taking a reference, so both
  // values share one list.
  return TVX_TAG_LIST_CAST (tvx_mini_object_copy (TVX_MINI_OBJECT_CONST_CAST (list)));
}

/**
 * tvx_tag_list_replace: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
gboolean
tvx_tag_list_replace (TvxTagList **old_taglist, TvxTagList *new_taglist) noexcept
{
  // The cast treats a slot for a list as a slot for a mini object, which works only as long as the
  // mini object sits at the very start of TvxTagList.
  return tvx_mini_object_replace (reinterpret_cast<TvxMiniObject **> (old_taglist),
                                  TVX_MINI_OBJECT_CAST (new_taglist));
}

/**
 * tvx_tag_list_take: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
gboolean
tvx_tag_list_take (TvxTagList **old_taglist, TvxTagList *new_taglist) noexcept
{
  return tvx_mini_object_take (reinterpret_cast<TvxMiniObject **> (old_taglist),
                               TVX_MINI_OBJECT_CAST (new_taglist));
}

void
tvx_tag_list_set_scope (TvxTagList *list, TvxTagScope scope) noexcept
{
  g_return_if_fail (TVX_IS_TAG_LIST (list));
  g_return_if_fail (tvx_tag_list_is_writable (list));
  impl_of (list)->scope = scope;
}

TvxTagScope
tvx_tag_list_get_scope (const TvxTagList *list) noexcept
{
  g_return_val_if_fail (TVX_IS_TAG_LIST (list), TVX_TAG_SCOPE_STREAM);
  return impl_of (list)->scope;
}

gboolean
tvx_tag_list_is_empty (const TvxTagList *list) noexcept
{
  g_return_val_if_fail (TVX_IS_TAG_LIST (list), FALSE);
  return tvx_structure_n_fields (structure_of (list)) == 0;
}

gboolean
tvx_tag_list_is_equal (const TvxTagList *list1, const TvxTagList *list2) noexcept
{
  g_return_val_if_fail (TVX_IS_TAG_LIST (list1), FALSE);
  g_return_val_if_fail (TVX_IS_TAG_LIST (list2), FALSE);
  // Only the tags are compared. Two lists with the same tags but different scopes are equal.
  return tvx_structure_is_equal (structure_of (list1), structure_of (list2));
}

void
tvx_tag_list_insert (TvxTagList *into, const TvxTagList *from, TvxTagMergeMode mode) noexcept
{
  g_return_if_fail (TVX_IS_TAG_LIST (into));
  g_return_if_fail (tvx_tag_list_is_writable (into));
  g_return_if_fail (TVX_IS_TAG_LIST (from));
  g_return_if_fail (TVX_TAG_MODE_IS_VALID (mode));
  // KEEP_ALL leaves into exactly as it was: not even tags that it lacks are brought in.
  if (mode == TVX_TAG_MERGE_KEEP_ALL)
    return;
  TvxStructure *dest = structure_of (into);
  // Emptying dest first makes the result hold just the tags of from, even when from is empty.
  if (mode == TVX_TAG_MERGE_REPLACE_ALL)
    tvx_structure_remove_all_fields (dest);
  const TvxStructure *src = structure_of (from);
  gint n = tvx_structure_n_fields (src);
  for (gint i = 0; i < n; i++) {
    const char *tag = tvx_structure_nth_field_name (src, i);
    GQuark q = g_quark_from_string (tag);
    const GValue *value = tvx_structure_id_get_value (src, q);
    TagInfo info;
    // With no registration there is nothing to say whether values may be collected, so APPEND and
    // PREPEND overwrite here just as REPLACE does. Only KEEP respects a field that is already
    // present.
    if (!lookup_tag (q, &info)) {
      /* a tag read from text need not be registered: carry it over as it is */
      if (mode != TVX_TAG_MERGE_KEEP || !tvx_structure_id_has_field (dest, q))
        tvx_structure_id_set_value (dest, q, value);
      continue;
    }
    add_value_internal (dest, mode, q, value, info);
  }
}

/**
 * tvx_tag_list_merge:
 * @list2: (nullable)
 * Returns: (transfer full) (nullable): list2 combined into a copy of list1.
 */
TvxTagList *
tvx_tag_list_merge (const TvxTagList *list1, const TvxTagList *list2, TvxTagMergeMode mode) noexcept
{
  // Null stands for an empty list on either side. The result has the scope of list1, or stream
  // scope when list1 is null; the scope of list2 is not used.
  g_return_val_if_fail (list1 == nullptr || TVX_IS_TAG_LIST (list1), nullptr);
  g_return_val_if_fail (list2 == nullptr || TVX_IS_TAG_LIST (list2), nullptr);
  g_return_val_if_fail (TVX_TAG_MODE_IS_VALID (mode), nullptr);
  if (!list1 && !list2)
    return nullptr;
  TvxTagList *result = list1 ? tvx_tag_list_copy (list1) : tvx_tag_list_new_empty ();
  if (list2)
    tvx_tag_list_insert (result, list2, mode);
  // An empty result is given back as null, so callers need just one test for "no tags". This
  // happens, for example, with REPLACE_ALL and an empty list2, or with KEEP_ALL when list1 is
  // null.
  if (tvx_tag_list_is_empty (result)) {
    tvx_tag_list_unref (result);
    return nullptr;
  }
  return result;
}

guint
tvx_tag_list_get_tag_size (const TvxTagList *list, const gchar *tag) noexcept
{
  g_return_val_if_fail (TVX_IS_TAG_LIST (list), 0);
  g_return_val_if_fail (tag != nullptr, 0);
  const GValue *value = tvx_structure_get_value (structure_of (list), tag);
  if (!value)
    return 0;
  // The count matches the indexes accepted by tvx_tag_list_get_value_index: a plain value counts
  // as 1 and is reached with index 0.
  return TVX_VALUE_HOLDS_LIST (value) ? tvx_value_list_get_size (value) : 1;
}

gint
tvx_tag_list_n_tags (const TvxTagList *list) noexcept
{
  g_return_val_if_fail (TVX_IS_TAG_LIST (list), 0);
  return tvx_structure_n_fields (structure_of (list));
}

const gchar *
tvx_tag_list_nth_tag_name (const TvxTagList *list, guint index) noexcept
{
  g_return_val_if_fail (TVX_IS_TAG_LIST (list), nullptr);
  return tvx_structure_nth_field_name (structure_of (list), index);
}

void
tvx_tag_list_add_value (TvxTagList *list, TvxTagMergeMode mode, const gchar *tag, const GValue *value) noexcept
{
  g_return_if_fail (TVX_IS_TAG_LIST (list));
  g_return_if_fail (tvx_tag_list_is_writable (list));
  g_return_if_fail (TVX_TAG_MODE_IS_VALID (mode));
  g_return_if_fail (tag != nullptr);
  g_return_if_fail (G_IS_VALUE (value));
  add_checked (list, mode, tag, value);
}

void
tvx_tag_list_add_valist (TvxTagList *list, TvxTagMergeMode mode, const gchar *tag, va_list var_args) noexcept
{
  g_return_if_fail (TVX_IS_TAG_LIST (list));
  g_return_if_fail (tvx_tag_list_is_writable (list));
  g_return_if_fail (TVX_TAG_MODE_IS_VALID (mode));
  while (tag) {
    TagInfo info;
    // The registered type decides how many bytes the next argument takes, so each value must be
    // passed with exactly that type. The duration tag, for instance, is read as a guint64, and
    // passing a plain int for it is undefined behaviour.
    if (!lookup_tag (tag, &info)) {
      /* the rest of the arguments cannot be read without the tag's type */
      g_critical ("unknown tag '%s'", tag);
      return;
    }
    GValue value = G_VALUE_INIT;
    char *error = nullptr;
    // This is a macro, so it advances this function's own var_args, leaving the next tag name as
    // the next argument to read. The value is collected with the tag's type already, which is why
    // value_fits is not needed here.
    G_VALUE_COLLECT_INIT (&value, info.type, var_args, 0, &error);
    // A failed collect can leave value in no state to be unset, so it is left alone. The position
    // in the arguments is no longer known either, so the call stops; tags added before this one
    // stay in the list.
    if (error) {
      g_critical ("tag '%s': %s", tag, error);
      g_free (error);
      return;
    }
    add_value_internal (structure_of (list), mode, g_quark_from_string (tag), &value, info);
    g_value_unset (&value);
    // The end marker is read as a pointer, so callers must pass NULL or a null char pointer, not a
    // bare 0, which may be narrower than a pointer.
    tag = va_arg (var_args, const char *);
  }
}

void
tvx_tag_list_add (TvxTagList *list, TvxTagMergeMode mode, const gchar *tag, ...) noexcept
{
  va_list args;
  va_start (args, tag);
  tvx_tag_list_add_valist (list, mode, tag, args);
  va_end (args);
}

void
tvx_tag_list_add_valist_values (TvxTagList *list, TvxTagMergeMode mode, const gchar *tag, va_list var_args) noexcept
{
  g_return_if_fail (TVX_IS_TAG_LIST (list));
  g_return_if_fail (tvx_tag_list_is_writable (list));
  g_return_if_fail (TVX_TAG_MODE_IS_VALID (mode));
  while (tag) {
    // Here each value is a GValue pointer whatever the tag, so an unknown tag does not upset the
    // reading of the rest: add_checked reports it and the loop goes on. Only an invalid GValue
    // ends the call, and the tags before it stay added.
    const GValue *value = va_arg (var_args, const GValue *);
    g_return_if_fail (G_IS_VALUE (value));
    add_checked (list, mode, tag, value);
    tag = va_arg (var_args, const char *);
  }
}

void
tvx_tag_list_add_values (TvxTagList *list, TvxTagMergeMode mode, const gchar *tag, ...) noexcept
{
  va_list args;
  va_start (args, tag);
  tvx_tag_list_add_valist_values (list, mode, tag, args);
  va_end (args);
}

void
tvx_tag_list_remove_tag (TvxTagList *list, const gchar *tag) noexcept
{
  g_return_if_fail (TVX_IS_TAG_LIST (list));
  g_return_if_fail (tvx_tag_list_is_writable (list));
  g_return_if_fail (tag != nullptr);
  // Drops the tag with all its values. No registration is needed, so tags carried over from text
  // can be removed too.
  tvx_structure_remove_field (structure_of (list), tag);
}

/**
 * tvx_tag_list_foreach:
 * @func: (scope call)
 */
void
tvx_tag_list_foreach (const TvxTagList *list, TvxTagForeachFunc func, gpointer user_data) noexcept
{
  g_return_if_fail (TVX_IS_TAG_LIST (list));
  g_return_if_fail (func != nullptr);
  /* names first: the callback may not change the list, but must not see a half-walked one either */
  const TvxStructure *s = structure_of (list);
  gint n = tvx_structure_n_fields (s);
  for (gint i = 0; i < n; i++)
    func (list, tvx_structure_nth_field_name (s, i), user_data);
}

// Returns a pointer into the list, not a copy: the caller must not unset it, and it is good only
// while the list lives and the tag is left unchanged.
const GValue *
tvx_tag_list_get_value_index (const TvxTagList *list, const gchar *tag, guint index) noexcept
{
  g_return_val_if_fail (TVX_IS_TAG_LIST (list), nullptr);
  g_return_val_if_fail (tag != nullptr, nullptr);
  const GValue *value = tvx_structure_get_value (structure_of (list), tag);
  if (!value)
    return nullptr;
  if (TVX_VALUE_HOLDS_LIST (value))
    return index < tvx_value_list_get_size (value) ? tvx_value_list_get_value (value, index) : nullptr;
  return index == 0 ? value : nullptr;
}

/**
 * tvx_tag_list_copy_value:
 * @dest: (out caller-allocates)
 */
gboolean
tvx_tag_list_copy_value (GValue *dest, const TvxTagList *list, const gchar *tag) noexcept
{
  // dest must be zeroed, not yet initialised, because the copy and merge functions below
  // initialise it themselves. On FALSE it is left that way.
  g_return_val_if_fail (dest != nullptr && !G_IS_VALUE (dest), FALSE);
  g_return_val_if_fail (TVX_IS_TAG_LIST (list), FALSE);
  g_return_val_if_fail (tag != nullptr, FALSE);
  const GValue *value = tvx_structure_get_value (structure_of (list), tag);
  if (!value)
    return FALSE;
  if (!TVX_VALUE_HOLDS_LIST (value)) {
    tvx_value_init_and_copy (dest, value);
    return TRUE;
  }
  if (tvx_value_list_get_size (value) == 0)
    return FALSE;
  TagInfo info;
  // A list {3, 5} under the track number gives 3, and titles {"A", "B"} give "A, B". A tag with no
  // registration or no merge function falls back to its first value. The lookup has already
  // released the registry lock, so a merge function may itself call the tag functions.
  if (lookup_tag (tag, &info) && info.merge_func)
    info.merge_func (dest, value);
  else
    tvx_value_init_and_copy (dest, tvx_value_list_get_value (value, 0));
  return TRUE;
}

} // extern "C"

namespace {

/* One typed getter pair per scalar type: merged (through copy_value) and by index. */
template <typename T, GType (*Type) (), T (*Get) (const GValue *)>
gboolean
get_merged (const TvxTagList *list, const char *tag, T *out) noexcept
{
  g_return_val_if_fail (TVX_IS_TAG_LIST (list), FALSE);
  g_return_val_if_fail (tag != nullptr && out != nullptr, FALSE);
  tvx::Value v;
  // The type is checked after merging, because a merge function supplied from outside may produce
  // another type than the tag's. Nothing is converted, so asking for an int from a uint tag gives
  // FALSE, and out is left untouched.
  if (!tvx_tag_list_copy_value (&v, list, tag) || !G_VALUE_HOLDS (&v, Type ()))
    return FALSE;
  *out = Get (&v);
  return TRUE;
}

// Reads one stored value without merging. Here v belongs to the list, so a Get that returns a
// borrowed pointer is usable, as in tvx_tag_list_peek_string_index. In get_merged the value is a
// local released on return, so Get must hand out something that the caller owns.
template <typename T, GType (*Type) (), T (*Get) (const GValue *)>
gboolean
get_index (const TvxTagList *list, const char *tag, guint index, T *out) noexcept
{
  g_return_val_if_fail (TVX_IS_TAG_LIST (list), FALSE);
  g_return_val_if_fail (tag != nullptr && out != nullptr, FALSE);
  const GValue *v = tvx_tag_list_get_value_index (list, tag, index);
  if (!v || !G_VALUE_HOLDS (v, Type ()))
    return FALSE;
  *out = Get (v);
  return TRUE;
}

// Wrappers that let a type be a template argument, which has to be a compile-time constant:
// G_TYPE_DATE_TIME is a function call and could not be passed directly.
GType t_boolean () { return G_TYPE_BOOLEAN; }
GType t_int () { return G_TYPE_INT; }
GType t_uint () { return G_TYPE_UINT; }
GType t_int64 () { return G_TYPE_INT64; }
GType t_uint64 () { return G_TYPE_UINT64; }
GType t_double () { return G_TYPE_DOUBLE; }
GType t_string () { return G_TYPE_STRING; }
GType t_date_time () { return G_TYPE_DATE_TIME; }
gchar *dup_string (const GValue *v) { return g_value_dup_string (v); }
GDateTime *dup_date_time (const GValue *v)
{
  auto *dt = static_cast<GDateTime *> (g_value_get_boxed (v));
  // A GDateTime cannot be changed after it is made, so another reference serves as well as a copy.
  // The caller releases it with g_date_time_unref.
  return dt ? g_date_time_ref (dt) : nullptr;
}

} // namespace

extern "C" {

/**
 * tvx_tag_list_get_boolean:
 * @value: (out)
 */
gboolean
tvx_tag_list_get_boolean (const TvxTagList *list, const gchar *tag, gboolean *value) noexcept
{
  // No built-in tag has a boolean, int or int64 type. The getters for these types serve tags added
  // with tvx_tag_register, or unregistered ones read from text.
  return get_merged<gboolean, t_boolean, g_value_get_boolean> (list, tag, value);
}

/**
 * tvx_tag_list_get_boolean_index:
 * @value: (out)
 */
gboolean
tvx_tag_list_get_boolean_index (const TvxTagList *list, const gchar *tag, guint index, gboolean *value) noexcept
{
  return get_index<gboolean, t_boolean, g_value_get_boolean> (list, tag, index, value);
}

/**
 * tvx_tag_list_get_int:
 * @value: (out)
 */
gboolean
tvx_tag_list_get_int (const TvxTagList *list, const gchar *tag, gint *value) noexcept
{
  return get_merged<gint, t_int, g_value_get_int> (list, tag, value);
}

/**
 * tvx_tag_list_get_int_index:
 * @value: (out)
 */
gboolean
tvx_tag_list_get_int_index (const TvxTagList *list, const gchar *tag, guint index, gint *value) noexcept
{
  return get_index<gint, t_int, g_value_get_int> (list, tag, index, value);
}

/**
 * tvx_tag_list_get_uint:
 * @value: (out)
 */
gboolean
tvx_tag_list_get_uint (const TvxTagList *list, const gchar *tag, guint *value) noexcept
{
  return get_merged<guint, t_uint, g_value_get_uint> (list, tag, value);
}

/**
 * tvx_tag_list_get_uint_index:
 * @value: (out)
 */
gboolean
tvx_tag_list_get_uint_index (const TvxTagList *list, const gchar *tag, guint index, guint *value) noexcept
{
  return get_index<guint, t_uint, g_value_get_uint> (list, tag, index, value);
}

/**
 * tvx_tag_list_get_int64:
 * @value: (out)
 */
gboolean
tvx_tag_list_get_int64 (const TvxTagList *list, const gchar *tag, gint64 *value) noexcept
{
  return get_merged<gint64, t_int64, g_value_get_int64> (list, tag, value);
}

/**
 * tvx_tag_list_get_int64_index:
 * @value: (out)
 */
gboolean
tvx_tag_list_get_int64_index (const TvxTagList *list, const gchar *tag, guint index, gint64 *value) noexcept
{
  return get_index<gint64, t_int64, g_value_get_int64> (list, tag, index, value);
}

/**
 * tvx_tag_list_get_uint64:
 * @value: (out)
 */
gboolean
tvx_tag_list_get_uint64 (const TvxTagList *list, const gchar *tag, guint64 *value) noexcept
{
  // The duration tag needs this width: it counts nanoseconds, and 5 seconds is already 5000000000,
  // more than the 4294967295 that a 32-bit guint can hold.
  return get_merged<guint64, t_uint64, g_value_get_uint64> (list, tag, value);
}

/**
 * tvx_tag_list_get_uint64_index:
 * @value: (out)
 */
gboolean
tvx_tag_list_get_uint64_index (const TvxTagList *list, const gchar *tag, guint index, guint64 *value) noexcept
{
  return get_index<guint64, t_uint64, g_value_get_uint64> (list, tag, index, value);
}

/**
 * tvx_tag_list_get_double:
 * @value: (out)
 */
gboolean
tvx_tag_list_get_double (const TvxTagList *list, const gchar *tag, gdouble *value) noexcept
{
  return get_merged<gdouble, t_double, g_value_get_double> (list, tag, value);
}

/**
 * tvx_tag_list_get_double_index:
 * @value: (out)
 */
gboolean
tvx_tag_list_get_double_index (const TvxTagList *list, const gchar *tag, guint index, gdouble *value) noexcept
{
  return get_index<gdouble, t_double, g_value_get_double> (list, tag, index, value);
}

/**
 * tvx_tag_list_get_string:
 * @value: (out) (transfer full)
 */
gboolean
tvx_tag_list_get_string (const TvxTagList *list, const gchar *tag, gchar **value) noexcept
{
  // get_merged checks its arguments too, but value is read again below, so it is tested here
  // before anything else.
  g_return_val_if_fail (value != nullptr, FALSE);
  if (!get_merged<gchar *, t_string, dup_string> (list, tag, value))
    return FALSE;
  // A null or empty string counts as no value: the copy is freed, the slot is set to null and the
  // result is FALSE. When the tag is missing or of another type, the slot is not written at all,
  // so callers should look at it only after TRUE.
  if (*value && **value)
    return TRUE;
  g_clear_pointer (value, g_free);
  return FALSE;
}

/**
 * tvx_tag_list_get_string_index:
 * @value: (out) (transfer full)
 */
gboolean
tvx_tag_list_get_string_index (const TvxTagList *list, const gchar *tag, guint index, gchar **value) noexcept
{
  g_return_val_if_fail (value != nullptr, FALSE);
  if (!get_index<gchar *, t_string, dup_string> (list, tag, index, value))
    return FALSE;
  if (*value && **value)
    return TRUE;
  g_clear_pointer (value, g_free);
  return FALSE;
}

/**
 * tvx_tag_list_peek_string_index:
 * @value: (out) (transfer none)
 */
gboolean
tvx_tag_list_peek_string_index (const TvxTagList *list, const gchar *tag, guint index, const gchar **value) noexcept
{
  g_return_val_if_fail (value != nullptr, FALSE);
  // Uses g_value_get_string instead of dup_string, so the text still belongs to the list and must
  // not be freed. It stays valid until the tag is changed or the list goes away.
  if (!get_index<const gchar *, t_string, g_value_get_string> (list, tag, index, value))
    return FALSE;
  // An empty string gives FALSE as in the copying getters, but the slot has been written by then
  // and is not reset, there being no copy to free.
  return *value && **value;
}

/**
 * tvx_tag_list_get_date_time:
 * @value: (out) (transfer full)
 */
gboolean
tvx_tag_list_get_date_time (const TvxTagList *list, const gchar *tag, GDateTime **value) noexcept
{
  g_return_val_if_fail (value != nullptr, FALSE);
  // A tag can hold a null date. The read itself then succeeds and writes null to the slot, and the
  // last test turns that into FALSE, so TRUE means that the caller has a reference to release.
  return get_merged<GDateTime *, t_date_time, dup_date_time> (list, tag, value) && *value;
}

/**
 * tvx_tag_list_get_date_time_index:
 * @value: (out) (transfer full)
 */
gboolean
tvx_tag_list_get_date_time_index (const TvxTagList *list, const gchar *tag, guint index, GDateTime **value) noexcept
{
  g_return_val_if_fail (value != nullptr, FALSE);
  return get_index<GDateTime *, t_date_time, dup_date_time> (list, tag, index, value) && *value;
}

} // extern "C"
