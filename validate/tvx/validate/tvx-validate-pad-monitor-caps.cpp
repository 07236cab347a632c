/* The pad monitor's queries and caps checks: the query wrapper installed on
 * every pad, the field checks of raw audio and video caps, the media fields
 * that a decoder or an encoder must carry from its sink caps to its source
 * caps, the check that such an element's caps answers respect what
 * downstream accepts, and the caps records that explain a failed
 * negotiation.
 *
 * Lock order: the element monitor's lock, then this pad monitor's own lock,
 * then, one at a time, the own lock of another pad monitor of the same
 * element. The query wrapper takes the own lock alone and never while it
 * calls out: the pad's previous query function, the overrides' query
 * handlers and the caps queries sent downstream all run with no lock of
 * this library held. */
#include "tvx-validate-pad-monitor-private.hh"

#include <tvx/tvx-caps-private.hh>
#include <tvx/tvx-query.h>
#include <tvx/tvx-value.h>
#include <tvx/validate/tvx-validate-override.h>

#include <cstring>
#include <initializer_list>
#include <utility>

#define TVX_CAT_DEFAULT tvx::validate::pad_monitor_debug

using tvx::RefPtr;
using tvx::validate::ElementKind;
using tvx::validate::pad_monitor_element_is;
using tvx::validate::pad_monitor_foreach_linked_monitor;
using tvx::validate::pad_monitor_of;
using tvx::validate::pad_monitor_report;
using tvx::validate::pad_monitor_walk_internal_links;

namespace {

constexpr const char pending_fields_name[] = "pending-fields";

/* Only the first six characters name the kind of media. */
bool
structure_is_video (const TvxStructure *s) noexcept
{
  const char *name = tvx_structure_get_name (s);
  return name && strncmp (name, "video/", 6) == 0 && strcmp (name, "video/quicktime") != 0;
}

bool
structure_is_audio (const TvxStructure *s) noexcept
{
  const char *name = tvx_structure_get_name (s);
  return name && strncmp (name, "audio/", 6) == 0;
}

constexpr const char *video_media_fields[] = { "width", "height", "framerate", "pixel-aspect-ratio" };
constexpr const char *audio_media_fields[] = { "rate", "channels" };

/* A decoder or an encoder that is not a converter: its output caps follow
 * from its input caps, so the checks of field propagation and caps-query
 * proxying apply to it. The marks are written once, at the element
 * monitor's setup. */
bool
should_proxy_other_caps (TvxValidatePadMonitor *monitor) noexcept
{
  return (pad_monitor_element_is (monitor, ElementKind::DECODER) ||
          pad_monitor_element_is (monitor, ElementKind::ENCODER)) &&
         !pad_monitor_element_is (monitor, ElementKind::CONVERTER);
}

/* ---- field types ---- */

using TypeGetter = GType (*) () noexcept;

GType int_type () noexcept { return G_TYPE_INT; }
GType string_type () noexcept { return G_TYPE_STRING; }
GType int_range_type () noexcept { return tvx_int_range_get_type (); }
GType fraction_type () noexcept { return tvx_fraction_get_type (); }
GType fraction_range_type () noexcept { return tvx_fraction_range_get_type (); }
GType list_type () noexcept { return tvx_value_list_get_type (); }
GType bitmask_type () noexcept { return tvx_bitmask_get_type (); }

struct FieldRule {
  const char *field;
  bool mandatory;
  std::initializer_list<TypeGetter> types; /* at most four */
};

const FieldRule raw_video_rules[] = {
  { "width", true, { int_type, int_range_type } },
  { "height", true, { int_type, int_range_type } },
  { "framerate", true, { fraction_type, fraction_range_type } },
  { "pixel-aspect-ratio", false, { fraction_type, fraction_range_type } },
  { "format", true, { string_type, list_type } },
};

const FieldRule raw_audio_rules[] = {
  { "format", true, { string_type, list_type } },
  { "layout", true, { string_type, list_type } },
  { "rate", true, { int_type, list_type, int_range_type } },
  { "channels", true, { int_type, list_type, int_range_type } },
};

/* Only needed, and only checked, when there are more than two channels:
 * mono and stereo have an implied layout. */
const FieldRule channel_mask_rule = { "channel-mask", true, { bitmask_type, list_type } };

const char *
type_name (GType type) noexcept
{
  const char *name = tvx_value_type_to_name (type);
  return name ? name : "(none)";
}

/* A present field must have one of the rule's types; a missing one is only
 * a fault when it is mandatory. */
void
check_field_type (TvxValidatePadMonitor *monitor, const TvxStructure *structure, const FieldRule &rule) noexcept
{
  if (!tvx_structure_has_field (structure, rule.field)) {
    if (rule.mandatory) {
      tvx::CharPtr text (tvx_structure_to_string (structure));
      pad_monitor_report (monitor, "caps::is-missing-field", "Field '%s' is missing from structure: %s", rule.field,
                          text.get ());
    }
    return;
  }
  for (TypeGetter t : rule.types)
    if (tvx_structure_has_field_typed (structure, rule.field, t ()))
      return;

  std::string expected;
  for (TypeGetter t : rule.types) {
    if (!expected.empty ())
      expected += " / ";
    expected += type_name (t ());
  }
  tvx::CharPtr text (tvx_structure_to_string (structure));
  pad_monitor_report (monitor, "caps::field-has-bad-type", "Field '%s' has wrong type %s in structure '%s'. Expected: %s",
                      rule.field, type_name (tvx_structure_get_field_type (structure, rule.field)), text.get (),
                      expected.c_str ());
}

/* ---- containment of one structure's field in another's ---- */

bool value_is_contained (const GValue *v1, const GValue *v2) noexcept;

bool
int_in_range (gint v, const GValue *range) noexcept
{
  gint min = tvx_value_get_int_range_min (range);
  gint max = tvx_value_get_int_range_max (range);
  gint step = tvx_value_get_int_range_step (range);
  if (v < min || v > max)
    return false;
  return step <= 1 || (static_cast<gint64> (v) - min) % step == 0;
}

bool
fraction_in_range (const GValue *v, const GValue *range) noexcept
{
  int lower = tvx_value_compare (v, tvx_value_get_fraction_range_min (range));
  int upper = tvx_value_compare (v, tvx_value_get_fraction_range_max (range));
  return (lower == TVX_VALUE_EQUAL || lower == TVX_VALUE_GREATER_THAN) &&
         (upper == TVX_VALUE_EQUAL || upper == TVX_VALUE_LESS_THAN);
}

/* May the fixed value v1 stand where v2 stands? v2 may be a set: a list or
 * an array of values (themselves sets or not), an int range or a fraction
 * range. */
bool
value_is_contained (const GValue *v1, const GValue *v2) noexcept
{
  if (tvx_value_compare (v1, v2) == TVX_VALUE_EQUAL)
    return true;
  GType t2 = G_VALUE_TYPE (v2);
  if (t2 == tvx_value_list_get_type ()) {
    for (guint i = 0, n = tvx_value_list_get_size (v2); i < n; i++)
      if (value_is_contained (v1, tvx_value_list_get_value (v2, i)))
        return true;
    return false;
  }
  if (t2 == tvx_value_array_get_type ()) {
    for (guint i = 0, n = tvx_value_array_get_size (v2); i < n; i++)
      if (value_is_contained (v1, tvx_value_array_get_value (v2, i)))
        return true;
    return false;
  }
  if (t2 == tvx_int_range_get_type () && G_VALUE_HOLDS_INT (v1))
    return int_in_range (g_value_get_int (v1), v2);
  if (t2 == tvx_fraction_range_get_type () && G_VALUE_TYPE (v1) == tvx_fraction_get_type ())
    return fraction_in_range (v1, v2);
  return false;
}

/* May s1's value of field stand where s2's value stands? A field that s2
 * leaves open, or that s1 leaves unfixed, never disagrees. */
bool
structures_field_is_contained (const TvxStructure *s1, const TvxStructure *s2, bool mandatory,
                               const char *field) noexcept
{
  const GValue *v2 = tvx_structure_get_value (s2, field);
  if (!v2)
    return true;
  const GValue *v1 = tvx_structure_get_value (s1, field);
  if (!v1)
    return !mandatory;
  if (!tvx_value_is_fixed (v1))
    return true;
  return value_is_contained (v1, v2);
}

struct ContainedField {
  const char *field;
  bool mandatory;
};

const ContainedField video_contained_fields[] = {
  { "width", true }, { "height", true }, { "framerate", true }, { "pixel-aspect-ratio", false }
};
const ContainedField audio_contained_fields[] = { { "rate", true }, { "channels", true } };

/* ---- caps-query proxying ---- */

TvxStaticCaps empty_caps = TVX_STATIC_CAPS_NONE;

/* The filter, seen through the element: for each pad the sink pad leads
 * to, its template with the filter's media fields applied. NULL when there
 * is no filter. */
tvx::RefPtr<TvxCaps>
transform_filter (TvxPad *pad, TvxCaps *filter) noexcept
{
  if (!filter)
    return nullptr;
  tvx::RefPtr<TvxCaps> result (tvx_caps_new_empty ());
  pad_monitor_walk_internal_links (
      pad,
      [&] (TvxPad *other) {
        tvx::RefPtr<TvxCaps> templ (tvx_pad_get_pad_template_caps (other));
        tvx::RefPtr<TvxCaps> caps (tvx_caps_new_empty ());
        for (guint i = 0, n = tvx_caps_get_size (templ.get ()); i < n; i++) {
          const TvxStructure *s = tvx_caps_get_structure (templ.get (), i);
          TvxCapsFeatures *features = tvx_caps_get_features (templ.get (), i);
          for (guint j = 0, m = tvx_caps_get_size (filter); j < m; j++) {
            const TvxStructure *f = tvx_caps_get_structure (filter, j);
            TvxStructure *copy = tvx_structure_copy (s);
            if (structure_is_video (f)) {
              for (const char *field : video_media_fields)
                if (const GValue *v = tvx_structure_get_value (f, field))
                  tvx_structure_set_value (copy, field, v);
            } else if (structure_is_audio (s)) {
              for (const char *field : audio_media_fields)
                if (const GValue *v = tvx_structure_get_value (f, field))
                  tvx_structure_set_value (copy, field, v);
            }
            tvx_caps_append_structure_full (caps.get (), copy,
                                            features ? tvx_caps_features_copy (features) : nullptr);
          }
        }
        if (!tvx_caps_is_empty (caps.get ()))
          tvx_caps_append (result.get (), caps.release ());
        return tvx::validate::LinkWalk::NEXT;
      },
      [&] { result.reset (tvx_caps_new_empty ()); });
  return result;
}

/* What the peers of the pads that the sink pad leads to accept. */
tvx::RefPtr<TvxCaps>
downstream_caps (TvxPad *pad, TvxCaps *filter) noexcept
{
  tvx::RefPtr<TvxCaps> result (tvx_caps_new_empty ());
  pad_monitor_walk_internal_links (
      pad,
      [&] (TvxPad *other) {
        TvxCaps *peer_caps = tvx_pad_peer_query_caps (other, filter);
        result.reset (tvx_caps_merge (result.release (), peer_caps));
        return tvx::validate::LinkWalk::NEXT;
      },
      [&] { result.reset (tvx_caps_new_empty ()); });
  return result;
}

/* The answer of a decoder's or encoder's sink pad must have, for each kind
 * of media downstream accepts, a structure whose media fields downstream
 * could take. Runs with no lock held: it queries downstream. */
void
check_caps_query_proxying (TvxValidatePadMonitor *monitor, TvxPad *pad, TvxCaps *caps, TvxCaps *filter) noexcept
{
  tvx::RefPtr<TvxCaps> transformed = transform_filter (pad, filter);
  tvx::RefPtr<TvxCaps> others = downstream_caps (pad, transformed.get ());

  for (guint i = 0, n = tvx_caps_get_size (others.get ()); i < n; i++) {
    const TvxStructure *o = tvx_caps_get_structure (others.get (), i);
    bool (*kind) (const TvxStructure *) noexcept;
    const ContainedField *fields;
    size_t n_fields;
    if (structure_is_video (o)) {
      kind = structure_is_video;
      fields = video_contained_fields;
      n_fields = G_N_ELEMENTS (video_contained_fields);
    } else if (structure_is_audio (o)) {
      kind = structure_is_audio;
      fields = audio_contained_fields;
      n_fields = G_N_ELEMENTS (audio_contained_fields);
    } else {
      continue;
    }

    bool found_kind = false, matched = false;
    for (guint j = 0, m = tvx_caps_get_size (caps); j < m && !matched; j++) {
      const TvxStructure *c = tvx_caps_get_structure (caps, j);
      if (!kind (c))
        continue;
      found_kind = true;
      matched = true;
      for (size_t k = 0; k < n_fields && matched; k++)
        matched = structures_field_is_contained (c, o, fields[k].mandatory, fields[k].field);
    }
    if (found_kind && !matched) {
      tvx::CharPtr o_text (tvx_structure_to_string (o));
      tvx::CharPtr caps_text (tvx_caps_to_string (caps));
      pad_monitor_report (monitor, "caps::not-proxying-fields",
                          "Peer pad structure '%s' has no similar version on pad's caps '%s'", o_text.get (),
                          caps_text.get ());
    }
  }
}

/* ---- recording ---- */

void
record_accept_caps (TvxValidatePadMonitor *monitor, TvxQuery *query) noexcept
{
  TvxCaps *caps = nullptr;
  gboolean accepted = FALSE;
  tvx_query_parse_accept_caps (query, &caps);
  tvx_query_parse_accept_caps_result (query, &accepted);
  /* A reference is enough: shared caps are read-only. */
  RefPtr<TvxCaps> old;
  TVX_VALIDATE_MONITOR_LOCK (monitor);
  old.reset (std::exchange (monitor->last_refused_caps, accepted ? nullptr : tvx::make_ref (caps).release ()));
  TVX_VALIDATE_MONITOR_UNLOCK (monitor);
  /* the old record is released out of the lock */
}

void
query_handler_cb (TvxValidateOverride *override, gpointer data) noexcept
{
  auto *args = static_cast<std::pair<TvxValidateMonitor *, TvxQuery *> *> (data);
  tvx_validate_override_query_handler (override, args->first, args->second);
}

} // namespace

namespace tvx::validate {

gboolean
pad_monitor_query_func (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
{
  RefPtr<TvxValidatePadMonitor> holder = pad_monitor_of (pad);
  TvxValidatePadMonitor *monitor = holder.get ();
  if (!monitor)
    return tvx_pad_query_default (pad, parent, query);

  std::pair<TvxValidateMonitor *, TvxQuery *> args (TVX_VALIDATE_MONITOR (monitor), query);
  monitor_foreach_override (TVX_VALIDATE_MONITOR (monitor), query_handler_cb, &args);

  /* A pad that had no query function of its own answers as a bare pad. */
  TvxPadQueryFunction previous = monitor->query_func;
  gboolean ret = previous ? previous (pad, parent, query) : tvx_pad_query_default (pad, parent, query);
  if (!ret)
    return ret;

  switch (TVX_QUERY_TYPE (query)) {
  case TVX_QUERY_ACCEPT_CAPS:
    record_accept_caps (monitor, query);
    break;
  case TVX_QUERY_CAPS: {
    TvxCaps *filter = nullptr, *result = nullptr;
    tvx_query_parse_caps (query, &filter);
    tvx_query_parse_caps_result (query, &result);
    /* References, taken before the records change, keep the caps alive
     * for the check below, which runs out of the lock. */
    RefPtr<TvxCaps> res (result ? tvx::make_ref (result) : tvx::take_ref (tvx_static_caps_get (&empty_caps)));
    RefPtr<TvxCaps> old_res, old_filter;
    TVX_VALIDATE_MONITOR_LOCK (monitor);
    old_res.reset (std::exchange (monitor->last_query_res, tvx::make_ref (res.get ()).release ()));
    /* No filter stays none: an empty filter would claim the query asked for nothing. */
    old_filter.reset (std::exchange (monitor->last_query_filter, tvx::make_ref (filter).release ()));
    TVX_VALIDATE_MONITOR_UNLOCK (monitor);
    /* the old records are released out of the lock */

    if (result && TVX_PAD_IS_SINK (pad) && should_proxy_other_caps (monitor))
      check_caps_query_proxying (monitor, pad, res.get (), filter);
    break;
  }
  default:
    break;
  }
  return ret;
}

void
pad_monitor_check_caps_complete (TvxValidatePadMonitor *monitor, TvxCaps *caps) noexcept
{
  if (!caps)
    return;
  for (guint i = 0, n = tvx_caps_get_size (caps); i < n; i++) {
    const TvxStructure *s = tvx_caps_get_structure (caps, i);
    if (tvx_structure_has_name (s, "video/x-raw")) {
      for (const FieldRule &rule : raw_video_rules)
        check_field_type (monitor, s, rule);
    } else if (tvx_structure_has_name (s, "audio/x-raw")) {
      for (const FieldRule &rule : raw_audio_rules)
        check_field_type (monitor, s, rule);
      gint channels = 0;
      if (tvx_structure_get_int (s, "channels", &channels) && channels > 2)
        check_field_type (monitor, s, channel_mask_rule);
    }
  }
}

void
pad_monitor_check_pending_fields (TvxValidatePadMonitor *monitor, TvxCaps *caps,
                                  const TvxStructure *structure) noexcept
{
  const TvxStructure *pending = monitor->pending_setcaps_fields;
  if (!pending || !structure)
    return;
  for (gint i = 0, n = tvx_structure_n_fields (pending); i < n; i++) {
    const char *field = tvx_structure_nth_field_name (pending, i);
    const GValue *expected = tvx_structure_get_value (pending, field);
    const GValue *actual = tvx_structure_get_value (structure, field);
    if (!actual) {
      tvx::CharPtr caps_text (tvx_caps_to_string (caps));
      pad_monitor_report (monitor, "caps::expected-field-not-found", "Field %s is missing from setcaps caps '%s'",
                          field, caps_text.get ());
    } else if (tvx_value_compare (actual, expected) != TVX_VALUE_EQUAL) {
      tvx::CharPtr caps_text (tvx_caps_to_string (caps));
      tvx::CharPtr pending_text (tvx_structure_to_string (pending));
      pad_monitor_report (monitor, "caps::field-unexpected-value",
                          "Field %s from setcaps caps '%s' is different from expected value in caps '%s'", field,
                          caps_text.get (), pending_text.get ());
    }
  }
}

void
pad_monitor_propagate_pending_fields (TvxValidatePadMonitor *monitor, const TvxStructure *structure) noexcept
{
  if (!structure)
    return;
  const char *const *fields;
  size_t n_fields;
  if (structure_is_video (structure)) {
    fields = video_media_fields;
    n_fields = G_N_ELEMENTS (video_media_fields);
  } else if (structure_is_audio (structure)) {
    fields = audio_media_fields;
    n_fields = G_N_ELEMENTS (audio_media_fields);
  } else {
    return;
  }
  bool any = false;
  for (size_t i = 0; i < n_fields; i++)
    any = any || tvx_structure_has_field (structure, fields[i]);
  if (!any)
    return;

  tvx::RefPtr<TvxPad> pad (pad_monitor_get_pad (monitor));
  if (!pad)
    return;
  /* Setting a field twice gives the same record, so a restarted walk needs
   * no undoing. */
  pad_monitor_foreach_linked_monitor (pad.get (), [&] (TvxValidatePadMonitor *other) {
    if (other == monitor)
      return;
    if (!other->pending_setcaps_fields)
      other->pending_setcaps_fields = tvx_structure_new_empty (pending_fields_name);
    for (size_t i = 0; i < n_fields; i++)
      if (const GValue *v = tvx_structure_get_value (structure, fields[i]))
        tvx_structure_set_value (other->pending_setcaps_fields, fields[i], v);
  });
}

void
pad_monitor_clear_linked_pending_fields (TvxValidatePadMonitor *monitor) noexcept
{
  tvx::RefPtr<TvxPad> pad (pad_monitor_get_pad (monitor));
  if (!pad)
    return;
  bool walked = pad_monitor_foreach_linked_monitor (pad.get (), [&] (TvxValidatePadMonitor *other) {
    if (other == monitor)
      return;
    if (other->pending_setcaps_fields)
      tvx_structure_free (other->pending_setcaps_fields);
    other->pending_setcaps_fields = tvx_structure_new_empty (pending_fields_name);
  });
  if (!walked)
    TVX_DEBUG_OBJECT (monitor, "No internally linked pad");
}

void
pad_monitor_dup_caps_records (TvxValidatePadMonitor *monitor, TvxCaps **last_refused_caps,
                              TvxCaps **last_query_filter, TvxCaps **last_query_res) noexcept
{
  /* References suffice: the records are only ever replaced, never edited. */
  TVX_VALIDATE_MONITOR_LOCK (monitor);
  if (last_refused_caps)
    *last_refused_caps = tvx::make_ref (monitor->last_refused_caps).release ();
  if (last_query_filter)
    *last_query_filter = tvx::make_ref (monitor->last_query_filter).release ();
  if (last_query_res)
    *last_query_res = tvx::make_ref (monitor->last_query_res).release ();
  TVX_VALIDATE_MONITOR_UNLOCK (monitor);
}

} // namespace tvx::validate
