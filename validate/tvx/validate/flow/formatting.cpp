/* The text of flow logs: buffers, events, segments, caps, structures and
 * metas as one line each. Fields of structures are sorted by name so that a
 * line does not depend on the order in which an element set them; times,
 * numbers and separators never change, since stored expectation files are
 * compared with these lines byte for byte. */
#include <tvx/validate/flow/formatting.hh>

#include <tvx/validate/tvx-validate-runner-private.hh>

#include <tvx/audio/tvx-audio-meta.h>
#include <tvx/tvx-caps-private.hh>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-meta.h>
#include <tvx/video/tvx-video-meta.h>
#include <tvx/validate/tvx-validate-utils.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unordered_map>

using namespace tvx::validate;

namespace tvx::validate::flow {

namespace {

// Builds each log line in one std::string that the append helpers extend in place, and hands C
// callers a copy of it. An event is first accepted or refused by its type; its fields then pass a
// filter and are written as a segment, as caps or as a plain structure. Caps and structures are
// rebuilt as filtered, sorted copies before they are serialized, while buffers and segments are
// written part by part in a fixed order. The flag classes and the content numbers are shared by
// the whole process.
template <typename... Args>
void
append_printf (std::string &out, const char *format, Args... args) noexcept
{
  char buf[64];
  int n = std::snprintf (buf, sizeof buf, format, args...);
  // snprintf returns the length the full text would have had, not what it stored. The limit keeps
  // append inside buf: a text of 70 characters adds its first 63.
  if (n > 0)
    out.append (buf, std::min (size_t (n), sizeof buf - 1));
}

/* Appends ", " before every part but the first. */
class Parts {
public:
  // The starting length is remembered so that text already in the string, such as the "segment: "
  // of an event line, does not count as a part and draws no comma.
  explicit Parts (std::string &out) noexcept : out_ (out), start_ (out.size ()) {}
  std::string &next () noexcept
  {
    // The separator is written at once, before the caller knows whether its part has content. A
    // caller that may back out therefore notes the length before calling next and cuts back to it,
    // which removes the comma too.
    if (out_.size () > start_)
      out_ += ", ";
    return out_;
  }
  bool empty () const noexcept { return out_.size () == start_; }

private:
  std::string &out_;
  size_t start_;
};

/* The nicks of a flags word, appended with spaces; false when none. The
 * class is looked up once per type, never per line. */
bool
append_flags_nicknames (std::string &out, GFlagsClass *klass, guint flags) noexcept
{
  bool any = false;
  guint remaining = flags;
  // The body runs once even for 0, because GLib then looks for a value defined as 0 and its nick
  // is shown if the type has one. Bits that no value covers end the loop without a trace.
  do {
    const GFlagsValue *value = g_flags_get_first_value (klass, remaining);
    if (!value)
      break;
    if (any)
      out += ' ';
    out += value->value_nick;
    any = true;
    // Clearing all bits of the value found is what moves the loop on: with values 0x10 and 0x20, a
    // word of 0x30 leaves 0x20 after the first turn and 0 after the second.
    remaining &= ~value->value;
  } while (remaining != 0);
  return any;
}

// The static is initialised once, even with several threads, and its class reference is never
// given back, so the pointer stays valid for the life of the process.
GFlagsClass *
buffer_flags_class () noexcept
{
  static GFlagsClass *klass = G_FLAGS_CLASS (g_type_class_ref (TVX_TYPE_BUFFER_FLAGS));
  return klass;
}

GFlagsClass *
audio_flags_class () noexcept
{
  static GFlagsClass *klass = G_FLAGS_CLASS (g_type_class_ref (TVX_TYPE_AUDIO_FLAGS));
  return klass;
}

/* Equal contents get equal small numbers, in the order in which distinct
 * contents first appear in the process, shared by all overrides. */
int
content_id (const std::string &checksum) noexcept
{
  static std::mutex lock;
  // The map is allocated and never destroyed, so it can still be used while other statics are
  // being torn down at exit.
  static auto &ids = *new std::unordered_map<std::string, int> ();
  std::scoped_lock guard (lock);
  // The size is read before the insertion, so numbers start at 0, and a known checksum keeps the
  // one it has: contents A, B, A give 0, 1, 0.
  auto [it, added] = ids.try_emplace (checksum, int (ids.size ()));
  return it->second;
}

/* false when the buffer could not be read: the line shows no content */
bool
append_content (std::string &out, TvxBuffer *buffer, gint checksum_type) noexcept
{
  TvxMapInfo map;
  // Nothing has been appended yet at this point, but the caller may have written a separator and
  // has to remove it on false.
  if (!tvx_buffer_map (buffer, &map, TVX_MAP_READ)) {
    validate_log (LogLevel::Error, "Buffer could not be mapped.");
    return false;
  }
  switch (checksum_type) {
  // The bytes 01 and ff give "content=0x01 0xff"; a buffer of size 0 gives "content=" alone.
  case VALIDATE_FLOW_CHECKSUM_TYPE_RAW_HEX:
    out += "content=";
    for (gsize i = 0; i < map.size; i++)
      append_printf (out, i == 0 ? "0x%02x" : " 0x%02x", unsigned (map.data[i]));
    break;
  case VALIDATE_FLOW_CHECKSUM_TYPE_AS_ID: {
    tvx::CharPtr sum (g_compute_checksum_for_data (G_CHECKSUM_SHA1, map.data, map.size));
    append_printf (out, "content-id=%d", content_id (sum.get ()));
    break;
  }
  default: {
    // The type goes to GLib as it is, so any value that reaches this branch has to be a valid
    // GChecksumType.
    tvx::CharPtr sum (g_compute_checksum_for_data (GChecksumType (checksum_type), map.data, map.size));
    out += "checksum=";
    out += tvx::str_or_null (sum.get ());
    break;
  }
  }
  // The branches above leave by break and not by return, so that the mapping is undone on each
  // path.
  tvx_buffer_unmap (buffer, &map);
  return true;
}

void
append_audio_meta (std::string &out, const TvxAudioMeta *meta) noexcept
{
  const TvxAudioInfo &info = meta->info;
  out += "TvxAudioMeta[format=";
  out += tvx::str_or_null (tvx_audio_format_to_string (info.format));
  out += ", layout=";
  out += tvx::str_or_null (validate_flow_get_enum_nickname (TVX_TYPE_AUDIO_LAYOUT, info.layout));
  append_printf (out, ", rate=%d, bpf=%d, flags=", info.rate, info.bpf);
  append_flags_nicknames (out, audio_flags_class (), info.flags);
  append_printf (out, ", channels=%d, position=[", info.channels);
  // Unpositioned audio keeps the brackets but lists nothing in them: "position=[]".
  if (!(info.flags & TVX_AUDIO_FLAG_UNPOSITIONED)) {
    // The position array has a fixed size, so the count is limited before it is used as a loop
    // bound. The channels value printed above is the one the meta holds, not the limited one.
    int channels = std::clamp (info.channels, 0, TVX_AUDIO_CHANNELS_MAX);
    for (int i = 0; i < channels; i++) {
      if (i > 0)
        out += ", ";
      out += tvx::str_or_null (validate_flow_get_enum_nickname (TVX_TYPE_AUDIO_CHANNEL_POSITION, info.position[i]));
    }
  }
  out += "]]";
}

/* The metas of a buffer, in the buffer's order; false when none is shown. */
bool
append_metas (std::string &out, TvxBuffer *buffer) noexcept
{
  Parts parts (out);
  // The iteration keeps its place in this pointer, which must be null at the start.
  gpointer state = nullptr;
  while (TvxMeta *meta = tvx_buffer_iterate_meta (buffer, &state)) {
    GType api = meta->info->api;
    std::string &o = parts.next ();
    if (api == TVX_VIDEO_REGION_OF_INTEREST_META_API_TYPE) {
      auto *roi = reinterpret_cast<TvxVideoRegionOfInterestMeta *> (meta);
      append_printf (o, "TvxVideoRegionOfInterestMeta[x=%u, y=%u, width=%u, height=%u]", roi->x, roi->y, roi->w,
                     roi->h);
    } else if (api == TVX_AUDIO_META_API_TYPE) {
      append_audio_meta (o, reinterpret_cast<TvxAudioMeta *> (meta));
    } else {
      // Other metas are shown by the name of their implementation type only, without their
      // contents.
      o += g_type_name (meta->info->type);
    }
  }
  return !parts.empty ();
}

/* The text of a framework string, which is freed. */
std::string
take_text (char *text) noexcept
{
  tvx::CharPtr owned (text);
  return tvx::to_string (owned.get ());
}

// The comparison ignores ASCII case and does not depend on the locale, so the order of fields is
// the same on every machine.
bool
name_less (const char *a, const char *b) noexcept
{
  return g_ascii_strcasecmp (a, b) < 0;
}

// Ignored names win over wanted ones. An absent wanted list keeps every field, while one that is
// present but empty keeps none. The result is a new structure that the caller must free or hand
// over; the names gathered on the way are borrowed from the source, which is left untouched.
TvxStructure *
structure_cleanup (const TvxStructure *structure, const FieldList &wanted, const FieldList &ignored) noexcept
{
  std::vector<const char *> names;
  int n = tvx_structure_n_fields (structure);
  names.reserve (size_t (n));
  for (int i = 0; i < n; i++) {
    const char *name = tvx_structure_nth_field_name (structure, guint (i));
    if (ignored.contains (name) || (wanted.present && !wanted.contains (name)))
      continue;
    names.push_back (name);
  }
  // Names that differ only in case compare as equal, and the stable sort leaves them in their
  // original order. For example width, Format, height becomes Format, height, width.
  std::stable_sort (names.begin (), names.end (), name_less);
  TvxStructure *clean = tvx_structure_new_empty (tvx_structure_get_name (structure));
  for (const char *name : names)
    tvx_structure_set_value (clean, name, tvx_structure_get_value (structure, name));
  return clean;
}

std::string
caps_text (const TvxCaps *caps, const FieldList &wanted, const FieldList &ignored) noexcept
{
  // The copy below starts from empty caps, so ANY would be lost if it went through the loop.
  if (tvx_caps_is_any (caps))
    return "ANY";
  tvx::RefPtr<TvxCaps> clean (tvx_caps_new_empty ());
  for (guint i = 0; i < tvx_caps_get_size (caps); i++) {
    TvxStructure *s = structure_cleanup (tvx_caps_get_structure (caps, i), wanted, ignored);
    TvxCapsFeatures *features = tvx_caps_get_features (caps, i);
    // The new structure is handed to the caps and not freed here, whereas the features still
    // belong to the source caps and must be copied.
    tvx_caps_append_structure_full (clean.get (), s, features ? tvx_caps_features_copy (features) : nullptr);
  }
  return take_text (tvx_caps_to_string (clean.get ()));
}

std::string
structure_text (const TvxStructure *structure, const FieldList &wanted, const FieldList &ignored) noexcept
{
  TvxStructure *clean = structure_cleanup (structure, wanted, ignored);
  std::string text = take_text (tvx_structure_to_string (clean));
  tvx_structure_free (clean);
  return text;
}

// The parts come in a fixed order whatever the order of names in the filter. In the TIME format
// the values are clock times and otherwise plain numbers: 1500000000 is written as
// "0:00:01.500000000" in the first case and as it stands in the second.
void
append_segment (std::string &out, const TvxSegment *segment, const FieldFilter &filter) noexcept
{
  const bool time = segment->format == TVX_FORMAT_TIME;
  auto value = [time] (std::string &o, guint64 v) {
    if (time)
      format_time (o, v);
    else
      format_number (o, v);
  };
  Parts parts (out);
  if (filter.uses ("format")) {
    std::string &o = parts.next ();
    o += "format=";
    // The name is written in capitals; a format without a name is shown by its number.
    if (const char *name = tvx_format_get_name (segment->format)) {
      for (const char *c = name; *c; c++)
        o += g_ascii_toupper (*c);
    } else {
      format_number (o, guint64 (segment->format));
    }
  }
  // The order of the entries in these two tables is the order in the line, with the rates and
  // flags between them.
  const struct {
    const char *name;
    guint64 value;
  } before_rate[] = { { "start", segment->start }, { "offset", segment->offset }, { "stop", segment->stop } },
    after_flags[] = { { "time", segment->time }, { "base", segment->base }, { "position", segment->position } };
  for (const auto &f : before_rate)
    if (filter.uses (f.name)) {
      std::string &o = parts.next ();
      (o += f.name) += '=';
      value (o, f.value);
    }
  /* rates other than 1 always show: they change what every time means */
  if (segment->rate != 1.0)
    append_printf (parts.next (), "rate=%f", segment->rate);
  if (segment->applied_rate != 1.0)
    append_printf (parts.next (), "applied_rate=%f", segment->applied_rate);
  if (segment->flags != 0 && filter.uses ("flags"))
    append_printf (parts.next (), "flags=0x%02x", unsigned (segment->flags));
  for (const auto &f : after_flags)
    if (filter.uses (f.name)) {
      std::string &o = parts.next ();
      (o += f.name) += '=';
      value (o, f.value);
    }
  // An unset duration is left out altogether, unlike an unset stop, which shows as "stop=none" in
  // a TIME segment.
  if (segment->duration != TVX_CLOCK_TIME_NONE && filter.uses ("duration")) {
    std::string &o = parts.next ();
    o += "duration=";
    value (o, segment->duration);
  }
}

// A null list contains nothing. The event filter relies on this: without an ignored list no type
// is ignored, and without an upstream list no upstream-only event is logged.
bool
strv_has (const gchar *const *strv, const char *text) noexcept
{
  return strv && g_strv_contains (strv, text);
}

} // namespace

// The match is exact and minds case, unlike the sort. An absent list answers false, so a caller
// for whom absence means "all" must test present first.
bool
FieldList::contains (std::string_view name) const noexcept
{
  return std::find (names.begin (), names.end (), name) != names.end ();
}

// The present flag keeps a null list apart from an empty one: the first sets no limit, the second
// names no field. field_filter frees its array right after this call, so the names have to be
// copies.
FieldList
FieldList::from_strv (const gchar *const *strv)
{
  FieldList list;
  if (!strv)
    return list;
  list.present = true;
  for (const gchar *const *s = strv; *s; s++)
    list.names.emplace_back (*s);
  return list;
}

// A logged list decides alone and the ignored one is then not consulted: a name in both is shown.
// This differs from structure_cleanup, where a name in both is dropped.
bool
FieldFilter::uses (std::string_view field) const noexcept
{
  if (logged.present)
    return logged.contains (field);
  if (ignored.present)
    return !ignored.contains (field);
  return true;
}

// The kind is the field looked up in both structures: "buffer" for buffers, the type name for
// events. A null structure or a null result leaves that list absent.
FieldFilter
field_filter (TvxStructure *logged_fields, TvxStructure *ignored_fields, const char *kind) noexcept
{
  FieldFilter filter;
  if (logged_fields) {
    tvx::StrvPtr v (tvx_validate_utils_get_strv (logged_fields, kind));
    filter.logged = FieldList::from_strv (v.get ());
  }
  if (ignored_fields) {
    tvx::StrvPtr v (tvx_validate_utils_get_strv (ignored_fields, kind));
    filter.ignored = FieldList::from_strv (v.get ());
  }
  return filter;
}

void
format_time (std::string &out, TvxClockTime time) noexcept
{
  if (time == TVX_CLOCK_TIME_NONE) {
    out += "none";
    return;
  }
  // Hours are neither padded nor wrapped, the other parts have a fixed width: 3661500000000
  // becomes "1:01:01.500000000".
  append_printf (out, "%u:%02u:%02u.%09u", guint (time / (TVX_SECOND * 60 * 60)), guint ((time / (TVX_SECOND * 60)) % 60),
                 guint ((time / TVX_SECOND) % 60), guint (time % TVX_SECOND));
}

void
format_number (std::string &out, guint64 number) noexcept
{
  append_printf (out, "%" G_GUINT64_FORMAT, number);
}

void
append_buffer (std::string &out, TvxBuffer *buffer, gint checksum_type, const FieldFilter &filter) noexcept
{
  Parts parts (out);
  /* a logged "checksum" without a checksum type asks for the default one */
  if (checksum_type == VALIDATE_FLOW_CHECKSUM_TYPE_NONE && filter.logged.contains ("checksum"))
    checksum_type = VALIDATE_FLOW_CHECKSUM_TYPE_SHA1;
  // The filter is not asked here: once a checksum type is set, the content is shown whatever the
  // field lists say.
  if (checksum_type != VALIDATE_FLOW_CHECKSUM_TYPE_NONE) {
    // The mark is taken before next, so cutting back to it removes both the separator and any
    // label when the content cannot be read.
    size_t mark = out.size ();
    if (!append_content (parts.next (), buffer, checksum_type))
      out.resize (mark);
  }
  const struct {
    const char *name;
    TvxClockTime value;
  } times[] = { { "dts", TVX_BUFFER_DTS (buffer) }, { "pts", TVX_BUFFER_PTS (buffer) },
                { "dur", TVX_BUFFER_DURATION (buffer) } };
  // Unset times are left out, so a missing dts in a line means that the buffer had none or that
  // the filter hides it.
  for (const auto &t : times)
    if (t.value != TVX_CLOCK_TIME_NONE && filter.uses (t.name)) {
      std::string &o = parts.next ();
      (o += t.name) += '=';
      format_time (o, t.value);
    }
  /* flags and metas are shown only when there are some */
  if (filter.uses ("flags")) {
    // The label is written before the nicks are known; if no bit has a nick, the cut takes
    // "flags=" away again along with its separator.
    size_t mark = out.size ();
    if (!append_flags_nicknames (parts.next () += "flags=", buffer_flags_class (), TVX_MINI_OBJECT_FLAGS (buffer)))
      out.resize (mark);
  }
  if (filter.uses ("meta")) {
    size_t mark = out.size ();
    if (!append_metas (parts.next () += "meta=", buffer))
      out.resize (mark);
  }
  // Parts that were cut back do not count, so a buffer with nothing to show still gives a visible
  // line.
  if (parts.empty ())
    out += "(empty)";
}

} // namespace tvx::validate::flow

using namespace tvx::validate::flow;

extern "C" {

// The text is newly allocated and the caller frees it with g_free.
gchar *
validate_flow_format_buffer (TvxBuffer *buffer, gint checksum_type, TvxStructure *logged_fields,
                             TvxStructure *ignored_fields) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), nullptr);
  std::string out;
  append_buffer (out, buffer, checksum_type, field_filter (logged_fields, ignored_fields, "buffer"));
  return g_strdup (out.c_str ());
}

// A null result means that the event is not to be logged, so callers must expect it for valid
// events too. The type lists are tested before any text is built.
gchar *
validate_flow_format_event (TvxEvent *event, const gchar *const *caps_properties, TvxStructure *logged_fields,
                            TvxStructure *ignored_fields, const gchar *const *ignored_event_types,
                            const gchar *const *logged_event_types,
                            const gchar *const *logged_upstream_event_types) noexcept
{
  g_return_val_if_fail (TVX_IS_EVENT (event), nullptr);
  const TvxEventType type = TVX_EVENT_TYPE (event);
  const char *type_name = tvx::str_or_null (tvx_event_type_get_name (type));
  const TvxEventTypeFlags flags = tvx_event_type_get_flags (type);
  // Events that can travel only upstream are logged just when their own list names them. All
  // others, including those that go both ways, are logged by default and limited by
  // logged_event_types if it is given. The ignored list is tested last and overrides both.
  const bool upstream_only = (flags & TVX_EVENT_TYPE_UPSTREAM) && !(flags & TVX_EVENT_TYPE_DOWNSTREAM);
  if (upstream_only ? !strv_has (logged_upstream_event_types, type_name)
                    : logged_event_types && !strv_has (logged_event_types, type_name))
    return nullptr;
  if (strv_has (ignored_event_types, type_name))
    return nullptr;

  FieldFilter filter = field_filter (logged_fields, ignored_fields, type_name);
  std::string out = type_name;
  out += ": ";
  switch (type) {
  case TVX_EVENT_SEGMENT: {
    const TvxSegment *segment = nullptr;
    tvx_event_parse_segment (event, &segment);
    if (segment)
      append_segment (out, segment, filter);
    break;
  }
  case TVX_EVENT_CAPS: {
    TvxCaps *caps = nullptr;
    tvx_event_parse_caps (event, &caps);
    // A logged list for caps replaces caps_properties instead of adding to it. With neither, all
    // fields are wanted; the ignored list still removes its names.
    const FieldList wanted = filter.logged.present ? filter.logged : FieldList::from_strv (caps_properties);
    if (caps)
      out += caps_text (caps, wanted, filter.ignored);
    // The semicolon closes the line even when the event carried no caps, and stored expectations
    // include it.
    out += ';';
    break;
  }
  default:
    if (const TvxStructure *s = tvx_event_get_structure (event))
      out += structure_text (s, filter.logged, filter.ignored);
    else
      out += "(no structure)";
    break;
  }
  return g_strdup (out.c_str ());
}

// Gives the same text as a segment event without the type name in front, with the two lists used
// directly as the filter.
gchar *
validate_flow_format_segment (const TvxSegment *segment, const gchar *const *logged,
                              const gchar *const *ignored) noexcept
{
  g_return_val_if_fail (segment != nullptr, nullptr);
  FieldFilter filter{ FieldList::from_strv (logged), FieldList::from_strv (ignored) };
  std::string out;
  append_segment (out, segment, filter);
  return g_strdup (out.c_str ());
}

// Unlike the line of a caps event, the text has neither the type name in front nor the semicolon
// this file adds at the end.
gchar *
validate_flow_format_caps (const TvxCaps *caps, const gchar *const *wanted_fields,
                           const gchar *const *ignored_fields) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), nullptr);
  return g_strdup (
      caps_text (caps, FieldList::from_strv (wanted_fields), FieldList::from_strv (ignored_fields)).c_str ());
}

// The caller owns the returned structure; the source is only read.
TvxStructure *
validate_flow_structure_cleanup (const TvxStructure *structure, const gchar *const *wanted_fields,
                                 const gchar *const *ignored_fields) noexcept
{
  g_return_val_if_fail (structure != nullptr, nullptr);
  return structure_cleanup (structure, FieldList::from_strv (wanted_fields), FieldList::from_strv (ignored_fields));
}

gchar *
validate_flow_get_flags_nicknames (GType type, guint flags) noexcept
{
  g_return_val_if_fail (G_TYPE_IS_FLAGS (type), nullptr);
  auto *klass = G_FLAGS_CLASS (g_type_class_ref (type));
  std::string out;
  bool any = append_flags_nicknames (out, klass, flags);
  // The nicks belong to the class, so they must be copied into out before this reference is given
  // up.
  g_type_class_unref (klass);
  return any ? g_strdup (out.c_str ()) : nullptr;
}

// The nick is borrowed from the class and must not be freed. An unknown value gives null, which
// callers have to handle before adding it to a string.
const gchar *
validate_flow_get_enum_nickname (GType type, gint value) noexcept
{
  g_return_val_if_fail (G_TYPE_IS_ENUM (type), nullptr);
  /* enum classes of registered static types are never freed once made */
  gpointer klass = g_type_class_peek (type);
  // Peeking finds nothing until the class has been made. The reference taken then is kept, which
  // is what keeps the returned nick valid, and later calls find the class without adding another.
  if (!klass)
    klass = g_type_class_ref (type);
  const GEnumValue *v = g_enum_get_value (G_ENUM_CLASS (klass), value);
  return v ? v->value_nick : nullptr;
}

// The newlines are part of the text, so a checkpoint stands apart from the lines around it; a null
// text gives the bare form without the colon.
gchar *
validate_flow_format_checkpoint (const gchar *text) noexcept
{
  return text ? g_strdup_printf ("\nCHECKPOINT: %s\n\n", text) : g_strdup ("\nCHECKPOINT\n\n");
}

} // extern "C"
