/* Caps: an ordered list of structures, each with a feature set, or ANY. The text
 * form, and the algebra pads negotiate with (intersect, subset, subtract, merge,
 * normalise, simplify, fixate), built on the structure and value operations.
 * A caps owns its structures and feature sets; they follow its refcount, so they
 * are read-only while the caps is shared. */
#include "tvx-caps.h"
#include "tvx-caps-private.hh"
#include "tvx-value.h"
#include "tvx-value-private.hh"

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

struct StructureFree {
  void operator() (TvxStructure *s) const noexcept { tvx_structure_free (s); }
};
using StructurePtr = std::unique_ptr<TvxStructure, StructureFree>;

struct CapsEntry {
  TvxStructure *structure;
  TvxCapsFeatures *features; /* nullptr: system memory */
};

struct CapsImpl : TvxCaps { /* new CapsImpl () zeroes the C part */
  std::vector<CapsEntry> entries;
};

CapsImpl *
impl (const TvxCaps *caps) noexcept
{
  return static_cast<CapsImpl *> (const_cast<TvxCaps *> (caps));
}

bool
is_any (const TvxCaps *caps) noexcept
{
  return TVX_MINI_OBJECT_FLAG_IS_SET (caps, TVX_CAPS_FLAG_ANY);
}

size_t
size_of (const TvxCaps *caps) noexcept
{
  return impl (caps)->entries.size ();
}

const std::vector<CapsEntry> &
entries_of (const TvxCaps *caps) noexcept
{
  return impl (caps)->entries;
}

/* ---- feature sets, where NULL means system memory ---- */

bool
features_any (const TvxCapsFeatures *f) noexcept
{
  return f && tvx_caps_features_is_any (f);
}

bool
features_equal (const TvxCapsFeatures *a, const TvxCapsFeatures *b) noexcept
{
  bool sa = tvx::caps_features_is_system_memory (a), sb = tvx::caps_features_is_system_memory (b);
  if (sa || sb)
    return sa && sb;
  return tvx_caps_features_is_equal (a, b);
}

/* Everything a set stands for is also in sup. */
bool
features_subset (const TvxCapsFeatures *sub, const TvxCapsFeatures *sup) noexcept
{
  if (features_any (sup))
    return true;
  if (features_any (sub))
    return false;
  return features_equal (sub, sup);
}

/* An owned copy for a new caps entry; system memory becomes NULL. */
TvxCapsFeatures *
copy_features (const TvxCapsFeatures *f) noexcept
{
  if (tvx::caps_features_is_system_memory (f))
    return nullptr;
  return tvx_caps_features_copy (f);
}

bool
features_meet (const TvxCapsFeatures *a, const TvxCapsFeatures *b) noexcept
{
  return features_any (a) || features_any (b) || features_equal (a, b);
}

/* The features of an intersection (owned), to be called when features_meet. */
TvxCapsFeatures *
features_intersect (const TvxCapsFeatures *a, const TvxCapsFeatures *b) noexcept
{
  if (features_any (a))
    return copy_features (b);
  return copy_features (a);
}

/* ---- entries ---- */

CapsImpl *
caps_new_impl (guint flags) noexcept;

/* Takes s and f (nullable). When s already belongs to another record (a caller's
 * fault, reported by the structure code) it is left alone, f is dropped, and the
 * result is false. */
bool
adopt (CapsImpl *caps, TvxStructure *s, TvxCapsFeatures *f) noexcept
{
  if (f && tvx::caps_features_is_static (f))
    f = tvx::caps_features_is_system_memory (f) ? nullptr : tvx_caps_features_copy (f);
  if (!tvx_structure_set_parent_refcount (s, &caps->mini_object.refcount)) {
    if (f)
      tvx_caps_features_free (f);
    return false;
  }
  if (f && !tvx_caps_features_set_parent_refcount (f, &caps->mini_object.refcount)) {
    tvx_structure_set_parent_refcount (s, nullptr);
    return false;
  }
  caps->entries.push_back ({ s, f });
  return true;
}

void
release (CapsEntry &e) noexcept
{
  tvx_structure_set_parent_refcount (e.structure, nullptr);
  tvx_structure_free (e.structure);
  if (e.features) {
    tvx_caps_features_set_parent_refcount (e.features, nullptr);
    tvx_caps_features_free (e.features);
  }
  e = { nullptr, nullptr };
}

/* Detaches an entry from its caps, handing both parts to the caller. */
std::pair<TvxStructure *, TvxCapsFeatures *>
detach (CapsEntry &e) noexcept
{
  tvx_structure_set_parent_refcount (e.structure, nullptr);
  if (e.features)
    tvx_caps_features_set_parent_refcount (e.features, nullptr);
  auto out = std::make_pair (e.structure, e.features);
  e = { nullptr, nullptr };
  return out;
}

void
clear_entries (CapsImpl *caps) noexcept
{
  for (auto &e : caps->entries)
    release (e);
  caps->entries.clear ();
}

bool
entry_is_subset (const TvxStructure *s1, const TvxCapsFeatures *f1, const TvxStructure *s2,
                 const TvxCapsFeatures *f2) noexcept
{
  return features_subset (f1, f2) && tvx_structure_is_subset (s1, s2);
}

/* Appends s/f unless an entry already expresses them; takes both either way. */
void
merge_entry (CapsImpl *caps, TvxStructure *s, TvxCapsFeatures *f) noexcept
{
  for (const auto &e : caps->entries) {
    if (entry_is_subset (s, f, e.structure, e.features)) {
      tvx_structure_free (s);
      if (f)
        tvx_caps_features_free (f);
      return;
    }
  }
  adopt (caps, s, f);
}

/* ---- the mini object ---- */

TvxMiniObject *
caps_copy_mini (const TvxMiniObject *obj) noexcept
{
  const TvxCaps *src = reinterpret_cast<const TvxCaps *> (obj);
  CapsImpl *dst = caps_new_impl (TVX_CAPS_FLAGS (src) & TVX_CAPS_FLAG_ANY);
  dst->entries.reserve (size_of (src));
  for (const auto &e : entries_of (src))
    adopt (dst, tvx_structure_copy (e.structure), e.features ? tvx_caps_features_copy (e.features) : nullptr);
  return TVX_MINI_OBJECT_CAST (dst);
}

void
caps_free_mini (TvxMiniObject *obj) noexcept
{
  CapsImpl *caps = impl (reinterpret_cast<TvxCaps *> (obj));
  clear_entries (caps);
  delete caps;
}

CapsImpl *
caps_new_impl (guint flags) noexcept
{
  auto *caps = new CapsImpl ();
  tvx_mini_object_init (TVX_MINI_OBJECT_CAST (caps), flags, tvx_caps_get_type (), caps_copy_mini, nullptr,
                        caps_free_mini);
  return caps;
}

/* ---- subtraction, the base of subset tests ---- */

/* Beyond this many pieces a difference is given up as not expressible. */
constexpr size_t MAX_PIECES = 1024;

/* Appends to out the parts of p that lie outside t (same name). Returns false when
 * t constrains a field p leaves open: that difference has no form, p stays whole.
 * The pieces overlap, but their union is exactly p minus t: a point of p is outside
 * t when at least one of t's fields rejects it. */
bool
structure_subtract (const TvxStructure *p, const TvxStructure *t, std::vector<StructurePtr> &out) noexcept
{
  int n = tvx_structure_n_fields (t);
  for (int i = 0; i < n; i++)
    if (!tvx_structure_has_field (p, tvx_structure_nth_field_name (t, i)))
      return false;
  for (int i = 0; i < n; i++) {
    const char *field = tvx_structure_nth_field_name (t, i);
    tvx::Value diff;
    if (tvx_value_subtract (&diff, tvx_structure_get_value (p, field), tvx_structure_get_value (t, field))) {
      StructurePtr piece (tvx_structure_copy (p));
      tvx_structure_take_value (piece.get (), field, &diff);
      out.push_back (std::move (piece));
    }
  }
  return true;
}

/* Drops pieces contained in another piece (the first of equal ones stays). */
void
prune (std::vector<StructurePtr> &pieces) noexcept
{
  for (size_t i = 0; i < pieces.size ();) {
    bool covered = false;
    for (size_t j = 0; j < pieces.size () && !covered; j++) {
      if (i == j || !tvx_structure_is_subset (pieces[i].get (), pieces[j].get ()))
        continue;
      covered = j < i || !tvx_structure_is_subset (pieces[j].get (), pieces[i].get ());
    }
    if (covered)
      pieces.erase (pieces.begin () + i);
    else
      i++;
  }
}

/* What remains of one entry (s, f) once every entry of sub is taken away. Sets
 * *exact to false when part of the result only approximates the difference (it
 * then contains it). */
std::vector<StructurePtr>
subtract_entry (const TvxStructure *s, const TvxCapsFeatures *f, const TvxCaps *sub, bool *exact) noexcept
{
  std::vector<StructurePtr> pieces;
  pieces.emplace_back (tvx_structure_copy (s));
  *exact = true;
  for (const auto &t : entries_of (sub)) {
    if (!features_meet (f, t.features))
      continue;
    if (!features_subset (f, t.features)) {
      /* an ANY entry minus one feature set: no form for the rest */
      *exact = false;
      continue;
    }
    std::vector<StructurePtr> next;
    for (auto &p : pieces) {
      if (!tvx_structure_can_intersect (p.get (), t.structure)) {
        next.push_back (std::move (p));
        continue;
      }
      std::vector<StructurePtr> parts;
      if (!structure_subtract (p.get (), t.structure, parts)) {
        *exact = false;
        next.push_back (std::move (p));
        continue;
      }
      for (auto &q : parts)
        next.push_back (std::move (q));
    }
    if (next.size () > 1)
      prune (next);
    pieces = std::move (next);
    if (pieces.empty ())
      break;
    if (pieces.size () > MAX_PIECES) {
      pieces.clear ();
      pieces.emplace_back (tvx_structure_copy (s));
      *exact = false;
      break;
    }
  }
  return pieces;
}

bool
entry_covered_by (const TvxStructure *s, const TvxCapsFeatures *f, const TvxCaps *sup) noexcept
{
  for (const auto &t : entries_of (sup))
    if (entry_is_subset (s, f, t.structure, t.features))
      return true;
  bool exact;
  return subtract_entry (s, f, sup, &exact).empty ();
}

/* ---- intersection ---- */

/* The intersection of two entries, merged into result. */
void
intersect_into (CapsImpl *result, const CapsEntry &a, const CapsEntry &b) noexcept
{
  if (tvx_structure_get_name_id (a.structure) != tvx_structure_get_name_id (b.structure) ||
      !features_meet (a.features, b.features))
    return;
  TvxStructure *s = tvx_structure_intersect (a.structure, b.structure);
  if (!s)
    return;
  merge_entry (result, s, features_intersect (a.features, b.features));
}

bool
entries_can_intersect (const CapsEntry &a, const CapsEntry &b) noexcept
{
  return tvx_structure_get_name_id (a.structure) == tvx_structure_get_name_id (b.structure) &&
         features_meet (a.features, b.features) && tvx_structure_can_intersect (a.structure, b.structure);
}

/* ---- normalisation ---- */

/* Expands the list fields of s, first field outermost, appending the results. */
void
expand_lists (CapsImpl *result, StructurePtr s, const TvxCapsFeatures *f) noexcept
{
  int n = tvx_structure_n_fields (s.get ());
  for (int i = 0; i < n; i++) {
    const char *field = tvx_structure_nth_field_name (s.get (), i);
    const GValue *v = tvx_structure_get_value (s.get (), field);
    if (!TVX_VALUE_HOLDS_LIST (v))
      continue;
    tvx::Value list;
    tvx_value_init_and_copy (&list, v);
    GQuark field_id = g_quark_from_string (field);
    guint len = tvx_value_list_get_size (&list);
    for (guint k = 0; k < len; k++) {
      StructurePtr c (k + 1 == len ? s.release () : tvx_structure_copy (s.get ()));
      tvx_structure_id_set_value (c.get (), field_id, tvx_value_list_get_value (&list, k));
      expand_lists (result, std::move (c), f);
    }
    return; /* an empty list leaves no structure */
  }
  adopt (result, s.release (), copy_features (f));
}

bool
has_list_field (const TvxStructure *s) noexcept
{
  int n = tvx_structure_n_fields (s);
  for (int i = 0; i < n; i++)
    if (TVX_VALUE_HOLDS_LIST (tvx_structure_get_value (s, tvx_structure_nth_field_name (s, i))))
      return true;
  return false;
}

/* ---- simplification ---- */

/* The one field in which a and b differ, when they have the same name, features
 * and field names and differ in exactly one field; else 0. */
GQuark
single_difference (const CapsEntry &a, const CapsEntry &b) noexcept
{
  if (tvx_structure_get_name_id (a.structure) != tvx_structure_get_name_id (b.structure) ||
      !features_equal (a.features, b.features))
    return 0;
  int n = tvx_structure_n_fields (a.structure);
  if (n != tvx_structure_n_fields (b.structure))
    return 0;
  GQuark diff = 0;
  for (int i = 0; i < n; i++) {
    const char *field = tvx_structure_nth_field_name (a.structure, i);
    const GValue *vb = tvx_structure_get_value (b.structure, field);
    if (!vb)
      return 0;
    if (tvx_value_compare (tvx_structure_get_value (a.structure, field), vb) == TVX_VALUE_EQUAL)
      continue;
    if (diff)
      return 0;
    diff = g_quark_from_string (field);
  }
  return diff;
}

/* One pass: drops an entry another contains, or folds two entries differing in
 * one field into the first. True when something changed. */
bool
simplify_step (CapsImpl *caps) noexcept
{
  auto &v = caps->entries;
  for (size_t i = 0; i < v.size (); i++) {
    for (size_t j = 0; j < v.size (); j++) {
      if (i == j || !entry_is_subset (v[i].structure, v[i].features, v[j].structure, v[j].features))
        continue;
      /* of two equal entries the first stays */
      if (j > i && entry_is_subset (v[j].structure, v[j].features, v[i].structure, v[i].features))
        continue;
      release (v[i]);
      v.erase (v.begin () + i);
      return true;
    }
  }
  for (size_t i = 0; i < v.size (); i++) {
    for (size_t j = i + 1; j < v.size (); j++) {
      GQuark field = single_difference (v[i], v[j]);
      if (!field)
        continue;
      tvx::Value u;
      if (!tvx_value_union (&u, tvx_structure_id_get_value (v[i].structure, field),
                            tvx_structure_id_get_value (v[j].structure, field)))
        continue;
      tvx_structure_id_take_value (v[i].structure, field, &u);
      release (v[j]);
      v.erase (v.begin () + j);
      return true;
    }
  }
  return false;
}

/* ---- text ---- */

bool
is_name_char (char c) noexcept
{
  return g_ascii_isalnum (c) || c == '_' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

const char *
skip_space (const char *p) noexcept
{
  while (*p && g_ascii_isspace (*p))
    p++;
  return p;
}

/* "ANY", "EMPTY" and "NONE" alone are whole caps texts, so no structure takes these names. */
bool
is_reserved_name (std::string_view name) noexcept
{
  return name == "ANY" || name == "EMPTY" || name == "NONE";
}

TvxCaps *
parse_caps (const char *text) noexcept
{
  std::string_view whole (skip_space (text));
  while (!whole.empty () && g_ascii_isspace (whole.back ()))
    whole.remove_suffix (1);
  if (whole == "ANY")
    return tvx_caps_new_any ();
  if (whole.empty () || whole == "EMPTY" || whole == "NONE")
    return tvx_caps_new_empty ();

  /* The structure parser reads "name, fields": the "(features)" after each name is
   * cut out of a private copy (blanked with spaces) before it runs. */
  std::string buf (whole);
  auto caps = tvx::take_ref (tvx_caps_new_empty ());
  char *p = buf.data ();
  while (true) {
    p = const_cast<char *> (skip_space (p));
    char *start = p;
    if (!g_ascii_isalpha (*p))
      return nullptr;
    while (is_name_char (*p))
      p++;
    if (is_reserved_name (std::string_view (start, p - start)))
      return nullptr;
    TvxCapsFeatures *features = nullptr;
    char *q = const_cast<char *> (skip_space (p));
    if (*q == '(') {
      char *close = strchr (q, ')');
      if (!close)
        return nullptr;
      std::string ftext (q + 1, close - q - 1);
      features = tvx_caps_features_from_string (ftext.c_str ());
      if (!features)
        return nullptr;
      if (tvx::caps_features_is_system_memory (features)) {
        tvx_caps_features_free (features);
        features = nullptr;
      }
      memset (q, ' ', close - q + 1);
    }
    char *end = nullptr;
    TvxStructure *s = tvx_structure_from_string (start, &end);
    if (!s) {
      if (features)
        tvx_caps_features_free (features);
      return nullptr;
    }
    tvx_caps_append_structure_full (caps.get (), s, features);
    if (!end)
      break;
    /* a separating ';' either ends the structure text or follows it */
    const char *b = end;
    while (b > start && g_ascii_isspace (b[-1]))
      b--;
    bool ate = b > start && b[-1] == ';';
    const char *r = skip_space (end);
    bool separated = ate;
    if (*r == ';') {
      if (ate)
        return nullptr;
      r++;
      separated = true;
    }
    r = skip_space (r);
    if (*r == '\0')
      break;
    if (!separated)
      return nullptr;
    p = const_cast<char *> (r);
  }
  return caps.release ();
}

void
append_entry_text (GString *out, const CapsEntry &e) noexcept
{
  tvx::CharPtr text = tvx::take_str (tvx_structure_serialize_no_semicolon (e.structure));
  if (tvx::caps_features_is_system_memory (e.features)) {
    g_string_append (out, text.get ());
    return;
  }
  const char *name = tvx_structure_get_name (e.structure);
  size_t name_len = strlen (name);
  if (strncmp (text.get (), name, name_len) != 0)
    name_len = strcspn (text.get (), ",");
  tvx::CharPtr ftext = tvx::take_str (tvx_caps_features_to_string (e.features));
  g_string_append_len (out, text.get (), name_len);
  g_string_append_c (out, '(');
  g_string_append (out, ftext.get ());
  g_string_append_c (out, ')');
  g_string_append (out, text.get () + name_len);
}

/* ---- GValue and boxed glue ---- */

gpointer
caps_boxed_copy (gpointer p) noexcept
{
  return tvx_caps_ref (static_cast<TvxCaps *> (p));
}

void
caps_boxed_free (gpointer p) noexcept
{
  tvx_caps_unref (static_cast<TvxCaps *> (p));
}

TvxCaps *
caps_of (const GValue *v) noexcept
{
  return static_cast<TvxCaps *> (g_value_get_boxed (v));
}

int
caps_value_compare (const GValue *v1, const GValue *v2) noexcept
{
  TvxCaps *a = caps_of (v1), *b = caps_of (v2);
  if (a == b || (a && b && tvx_caps_is_equal (a, b)))
    return TVX_VALUE_EQUAL;
  return TVX_VALUE_UNORDERED;
}

char *
caps_value_serialize (const GValue *v) noexcept
{
  TvxCaps *caps = caps_of (v);
  return caps ? tvx_caps_to_string (caps) : g_strdup ("NULL");
}

gboolean
caps_value_deserialize (GValue *dest, const char *text) noexcept
{
  TvxCaps *caps = tvx_caps_from_string (text);
  if (!caps)
    return FALSE;
  g_value_take_boxed (dest, caps);
  return TRUE;
}

/* Sets dest to caps (taken); FALSE for an empty result. */
gboolean
caps_value_result (GValue *dest, TvxCaps *caps) noexcept
{
  if (tvx_caps_is_empty (caps)) {
    tvx_caps_unref (caps);
    return FALSE;
  }
  if (!dest) {
    tvx_caps_unref (caps);
    return TRUE;
  }
  if (!G_IS_VALUE (dest))
    g_value_init (dest, TVX_TYPE_CAPS);
  g_value_take_boxed (dest, caps);
  return TRUE;
}

gboolean
caps_value_intersect (GValue *dest, const GValue *v1, const GValue *v2) noexcept
{
  TvxCaps *a = caps_of (v1), *b = caps_of (v2);
  if (!a || !b)
    return FALSE;
  if (!dest)
    return tvx_caps_can_intersect (a, b);
  return caps_value_result (dest, tvx_caps_intersect (a, b));
}

gboolean
caps_value_union (GValue *dest, const GValue *v1, const GValue *v2) noexcept
{
  TvxCaps *a = caps_of (v1), *b = caps_of (v2);
  if (!a || !b)
    return FALSE;
  TvxCaps *merged = tvx_caps_merge (tvx_caps_copy (a), tvx_caps_copy (b));
  if (!dest) {
    tvx_caps_unref (merged);
    return TRUE;
  }
  if (!G_IS_VALUE (dest))
    g_value_init (dest, TVX_TYPE_CAPS);
  g_value_take_boxed (dest, merged);
  return TRUE;
}

gboolean
caps_value_subtract (GValue *dest, const GValue *v1, const GValue *v2) noexcept
{
  TvxCaps *a = caps_of (v1), *b = caps_of (v2);
  if (!a || !b)
    return FALSE;
  return caps_value_result (dest, tvx_caps_subtract (a, b));
}

gboolean
fixed_field_cb (GQuark, const GValue *value, gpointer) noexcept
{
  return tvx_value_is_fixed (value);
}

/* The feature set handed to callbacks: the shared system-memory set for NULL. */
TvxCapsFeatures *
features_for_callback (CapsEntry &e, CapsImpl *caps, bool writable) noexcept
{
  if (e.features)
    return e.features;
  if (!writable)
    return TVX_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY;
  /* a callback that may change the set needs one of the entry's own */
  e.features = tvx_caps_features_new_single (TVX_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY);
  tvx_caps_features_set_parent_refcount (e.features, &caps->mini_object.refcount);
  return e.features;
}

} // namespace

extern "C" {

GType
tvx_caps_get_type (void)
{
  static gsize type_id = 0;
  if (g_once_init_enter (&type_id)) {
    GType t = g_boxed_type_register_static ("TvxCaps", caps_boxed_copy, caps_boxed_free);
    tvx::value_register ({ t, caps_value_compare, caps_value_serialize, caps_value_deserialize });
    tvx::value_register_type_name ("caps", t);
    tvx::value_register_intersect (t, t, caps_value_intersect);
    tvx::value_register_union (t, t, caps_value_union);
    tvx::value_register_subtract (t, t, caps_value_subtract);
    tvx_caps_features_get_type ();
    g_once_init_leave (&type_id, t);
  }
  return type_id;
}

GType
tvx_static_caps_get_type (void)
{
  static gsize type_id = 0;
  if (g_once_init_enter (&type_id))
    g_once_init_leave (&type_id, g_pointer_type_register_static ("TvxStaticCaps"));
  return type_id;
}

/**
 * tvx_caps_ref:
 * Returns: (transfer full)
 */
TvxCaps *
tvx_caps_ref (TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), nullptr);
  return TVX_CAPS_CAST (tvx_mini_object_ref (TVX_MINI_OBJECT_CAST (caps)));
}

void
tvx_caps_unref (TvxCaps *caps) noexcept
{
  g_return_if_fail (TVX_IS_CAPS (caps));
  tvx_mini_object_unref (TVX_MINI_OBJECT_CAST (caps));
}

/**
 * tvx_caps_copy:
 *
 * Returns: (transfer full): a deep, writable copy
 */
TvxCaps *
tvx_caps_copy (const TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), nullptr);
  return TVX_CAPS_CAST (tvx_mini_object_copy (TVX_MINI_OBJECT_CONST_CAST (caps)));
}

/**
 * tvx_caps_replace: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
gboolean
tvx_caps_replace (TvxCaps **old_caps, TvxCaps *new_caps) noexcept
{
  return tvx_mini_object_replace (reinterpret_cast<TvxMiniObject **> (old_caps), TVX_MINI_OBJECT_CAST (new_caps));
}

/**
 * tvx_caps_take: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
gboolean
tvx_caps_take (TvxCaps **old_caps, TvxCaps *new_caps) noexcept
{
  return tvx_mini_object_take (reinterpret_cast<TvxMiniObject **> (old_caps), TVX_MINI_OBJECT_CAST (new_caps));
}

TvxCaps *
tvx_caps_new_empty (void) noexcept
{
  return caps_new_impl (0);
}

TvxCaps *
tvx_caps_new_any (void) noexcept
{
  return caps_new_impl (TVX_CAPS_FLAG_ANY);
}

TvxCaps *
tvx_caps_new_empty_simple (const char *media_type) noexcept
{
  g_return_val_if_fail (media_type != nullptr, nullptr);
  TvxStructure *s = tvx_structure_new_empty (media_type);
  g_return_val_if_fail (s != nullptr, nullptr);
  TvxCaps *caps = tvx_caps_new_empty ();
  tvx_caps_append_structure (caps, s);
  return caps;
}

TvxCaps *
tvx_caps_new_simple (const char *media_type, const char *fieldname, ...) noexcept
{
  g_return_val_if_fail (media_type != nullptr, nullptr);
  va_list args;
  va_start (args, fieldname);
  TvxStructure *s = tvx_structure_new_valist (media_type, fieldname, args);
  va_end (args);
  g_return_val_if_fail (s != nullptr, nullptr);
  TvxCaps *caps = tvx_caps_new_empty ();
  tvx_caps_append_structure (caps, s);
  return caps;
}

TvxCaps *
tvx_caps_new_full (TvxStructure *struct1, ...) noexcept
{
  TvxCaps *caps = tvx_caps_new_empty ();
  va_list args;
  va_start (args, struct1);
  for (TvxStructure *s = struct1; s; s = va_arg (args, TvxStructure *))
    tvx_caps_append_structure (caps, s);
  va_end (args);
  return caps;
}

/**
 * tvx_caps_from_string:
 * @string: "ANY", "EMPTY" (or "NONE", or nothing), or structures joined by ';',
 *   each name optionally followed by "(features)"
 *
 * Returns: (transfer full) (nullable): the caps, NULL on bad text
 */
TvxCaps *
tvx_caps_from_string (const gchar *string) noexcept
{
  g_return_val_if_fail (string != nullptr, nullptr);
  return parse_caps (string);
}

/**
 * tvx_caps_to_string:
 *
 * Returns: (transfer full): "ANY", "EMPTY", or the structures joined by "; ";
 *   features follow a name only when they are not plain system memory
 */
gchar *
tvx_caps_to_string (const TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), nullptr);
  if (is_any (caps))
    return g_strdup ("ANY");
  if (size_of (caps) == 0)
    return g_strdup ("EMPTY");
  tvx::StringPtr out (g_string_new (nullptr));
  bool first = true;
  for (const auto &e : entries_of (caps)) {
    if (!first)
      g_string_append (out.get (), "; ");
    first = false;
    append_entry_text (out.get (), e);
  }
  return tvx::string_steal (std::move (out));
}

/**
 * tvx_static_caps_get:
 *
 * Returns: (transfer full): the caps, parsed on first use
 */
TvxCaps *
tvx_static_caps_get (TvxStaticCaps *static_caps) noexcept
{
  g_return_val_if_fail (static_caps != nullptr, nullptr);
  g_return_val_if_fail (static_caps->string != nullptr, nullptr);
  std::atomic_ref<TvxCaps *> slot (static_caps->caps);
  TvxCaps *caps = slot.load (std::memory_order_acquire);
  if (!caps) {
    /* threads racing for the first use may each parse; one result is kept */
    TvxCaps *made = tvx_caps_from_string (static_caps->string);
    if (!made) {
      g_critical ("could not parse static caps '%s'", static_caps->string);
      made = tvx_caps_new_empty ();
    }
    /* lives as long as the program unless cleaned up */
    TVX_MINI_OBJECT_FLAG_SET (made, TVX_MINI_OBJECT_FLAG_MAY_BE_LEAKED);
    if (slot.compare_exchange_strong (caps, made, std::memory_order_acq_rel, std::memory_order_acquire))
      caps = made;
    else
      tvx_caps_unref (made);
  }
  return tvx_caps_ref (caps);
}

void
tvx_static_caps_cleanup (TvxStaticCaps *static_caps) noexcept
{
  g_return_if_fail (static_caps != nullptr);
  TvxCaps *caps = std::atomic_ref<TvxCaps *> (static_caps->caps).exchange (nullptr, std::memory_order_acq_rel);
  if (caps)
    tvx_caps_unref (caps);
}

/**
 * tvx_caps_append_structure:
 * @structure: (transfer full)
 */
void
tvx_caps_append_structure (TvxCaps *caps, TvxStructure *structure) noexcept
{
  tvx_caps_append_structure_full (caps, structure, nullptr);
}

/* structure and features (transfer full); features NULL means system memory. */
/**
 * tvx_caps_append_structure_full:
 * @structure: (transfer full)
 * @features: (transfer full) (nullable)
 */
void
tvx_caps_append_structure_full (TvxCaps *caps, TvxStructure *structure, TvxCapsFeatures *features) noexcept
{
  g_return_if_fail (TVX_IS_CAPS (caps));
  g_return_if_fail (tvx_caps_is_writable (caps));
  g_return_if_fail (structure != nullptr);
  g_return_if_fail (features == nullptr || tvx_is_caps_features (features));
  if (is_any (caps)) {
    /* ANY already holds everything */
    tvx_structure_free (structure);
    if (features && !tvx::caps_features_is_static (features))
      tvx_caps_features_free (features);
    return;
  }
  adopt (impl (caps), structure, features);
}

void
tvx_caps_remove_structure (TvxCaps *caps, guint idx) noexcept
{
  g_return_if_fail (TVX_IS_CAPS (caps));
  g_return_if_fail (tvx_caps_is_writable (caps));
  g_return_if_fail (idx < size_of (caps));
  auto &v = impl (caps)->entries;
  release (v[idx]);
  v.erase (v.begin () + idx);
}

/**
 * tvx_caps_append:
 * @caps2: (transfer full)
 */
void
tvx_caps_append (TvxCaps *caps1, TvxCaps *caps2) noexcept
{
  g_return_if_fail (TVX_IS_CAPS (caps1));
  g_return_if_fail (TVX_IS_CAPS (caps2));
  g_return_if_fail (tvx_caps_is_writable (caps1));
  auto other = tvx::take_ref (caps2);
  if (is_any (caps1))
    return;
  if (is_any (caps2)) {
    clear_entries (impl (caps1));
    TVX_MINI_OBJECT_FLAG_SET (caps1, TVX_CAPS_FLAG_ANY);
    return;
  }
  other.reset (tvx_caps_make_writable (other.release ()));
  for (auto &e : impl (other.get ())->entries) {
    auto [s, f] = detach (e);
    adopt (impl (caps1), s, f);
  }
  impl (other.get ())->entries.clear ();
}

/**
 * tvx_caps_merge:
 * @caps1: (transfer full)
 * @caps2: (transfer full)
 *
 * Returns: (transfer full): caps1 followed by the structures of caps2 it does not
 *   already express
 */
TvxCaps *
tvx_caps_merge (TvxCaps *caps1, TvxCaps *caps2) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps1), caps2);
  g_return_val_if_fail (TVX_IS_CAPS (caps2), caps1);
  if (is_any (caps1) || (!is_any (caps2) && size_of (caps2) == 0)) {
    tvx_caps_unref (caps2);
    return caps1;
  }
  if (is_any (caps2) || size_of (caps1) == 0) {
    tvx_caps_unref (caps1);
    return caps2;
  }
  caps1 = tvx_caps_make_writable (caps1);
  caps2 = tvx_caps_make_writable (caps2);
  for (auto &e : impl (caps2)->entries) {
    auto [s, f] = detach (e);
    merge_entry (impl (caps1), s, f);
  }
  impl (caps2)->entries.clear ();
  tvx_caps_unref (caps2);
  return caps1;
}

/**
 * tvx_caps_merge_structure:
 * @caps: (transfer full)
 * @structure: (transfer full)
 * Returns: (transfer full)
 */
TvxCaps *
tvx_caps_merge_structure (TvxCaps *caps, TvxStructure *structure) noexcept
{
  return tvx_caps_merge_structure_full (caps, structure, nullptr);
}

/* caps, structure, features (transfer full): appends them unless caps already expresses them. */
/**
 * tvx_caps_merge_structure_full:
 * @caps: (transfer full)
 * @structure: (transfer full)
 * @features: (transfer full) (nullable)
 * Returns: (transfer full)
 */
TvxCaps *
tvx_caps_merge_structure_full (TvxCaps *caps, TvxStructure *structure, TvxCapsFeatures *features) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), nullptr);
  g_return_val_if_fail (structure != nullptr, caps);
  g_return_val_if_fail (features == nullptr || tvx_is_caps_features (features), caps);
  if (features && tvx::caps_features_is_static (features))
    features = tvx::caps_features_is_system_memory (features) ? nullptr : tvx_caps_features_copy (features);
  if (is_any (caps)) {
    tvx_structure_free (structure);
    if (features)
      tvx_caps_features_free (features);
    return caps;
  }
  caps = tvx_caps_make_writable (caps);
  merge_entry (impl (caps), structure, features);
  return caps;
}

guint
tvx_caps_get_size (const TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), 0);
  return static_cast<guint> (size_of (caps));
}

/**
 * tvx_caps_get_structure:
 * Returns: (transfer none)
 */
TvxStructure *
tvx_caps_get_structure (const TvxCaps *caps, guint index) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), nullptr);
  g_return_val_if_fail (index < size_of (caps), nullptr);
  return entries_of (caps)[index].structure;
}

/**
 * tvx_caps_steal_structure:
 *
 * Returns: (transfer full): the structure, removed from caps (its features are dropped)
 */
TvxStructure *
tvx_caps_steal_structure (TvxCaps *caps, guint index) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), nullptr);
  g_return_val_if_fail (tvx_caps_is_writable (caps), nullptr);
  g_return_val_if_fail (index < size_of (caps), nullptr);
  auto &v = impl (caps)->entries;
  auto [s, f] = detach (v[index]);
  v.erase (v.begin () + index);
  if (f)
    tvx_caps_features_free (f);
  return s;
}

/* (transfer none): the shared TVX_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY for a
 * structure without features of its own. */
/**
 * tvx_caps_get_features:
 * Returns: (transfer none) (nullable)
 */
TvxCapsFeatures *
tvx_caps_get_features (const TvxCaps *caps, guint index) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), nullptr);
  g_return_val_if_fail (index < size_of (caps), nullptr);
  TvxCapsFeatures *f = entries_of (caps)[index].features;
  return f ? f : TVX_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY;
}

/* features (transfer full) (nullable): NULL means system memory. */
/**
 * tvx_caps_set_features:
 * @features: (transfer full) (nullable)
 */
void
tvx_caps_set_features (TvxCaps *caps, guint index, TvxCapsFeatures *features) noexcept
{
  g_return_if_fail (TVX_IS_CAPS (caps));
  g_return_if_fail (tvx_caps_is_writable (caps));
  g_return_if_fail (index < size_of (caps));
  g_return_if_fail (features == nullptr || tvx_is_caps_features (features));
  if (features && tvx::caps_features_is_static (features))
    features = tvx::caps_features_is_system_memory (features) ? nullptr : tvx_caps_features_copy (features);
  if (features && !tvx_caps_features_set_parent_refcount (features, &caps->mini_object.refcount))
    return;
  CapsEntry &e = impl (caps)->entries[index];
  if (e.features) {
    tvx_caps_features_set_parent_refcount (e.features, nullptr);
    tvx_caps_features_free (e.features);
  }
  e.features = features;
}

/* Gives every structure of caps these features (transfer full). */
/**
 * tvx_caps_set_features_simple:
 * @features: (transfer full) (nullable)
 */
void
tvx_caps_set_features_simple (TvxCaps *caps, TvxCapsFeatures *features) noexcept
{
  g_return_if_fail (TVX_IS_CAPS (caps));
  g_return_if_fail (tvx_caps_is_writable (caps));
  g_return_if_fail (features == nullptr || tvx_is_caps_features (features));
  guint n = tvx_caps_get_size (caps);
  for (guint i = 1; i < n; i++)
    tvx_caps_set_features (caps, i, features ? tvx_caps_features_copy (features) : nullptr);
  if (n > 0)
    tvx_caps_set_features (caps, 0, features);
  else if (features && !tvx::caps_features_is_static (features))
    tvx_caps_features_free (features);
}

/**
 * tvx_caps_copy_nth:
 *
 * Returns: (transfer full): a caps of a copy of the nth structure and its features
 */
TvxCaps *
tvx_caps_copy_nth (const TvxCaps *caps, guint nth) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), nullptr);
  CapsImpl *out = caps_new_impl (0);
  if (nth < size_of (caps)) {
    const CapsEntry &e = entries_of (caps)[nth];
    adopt (out, tvx_structure_copy (e.structure), e.features ? tvx_caps_features_copy (e.features) : nullptr);
  }
  return out;
}

void
tvx_caps_set_value (TvxCaps *caps, const char *field, const GValue *value) noexcept
{
  g_return_if_fail (TVX_IS_CAPS (caps));
  g_return_if_fail (tvx_caps_is_writable (caps));
  g_return_if_fail (field != nullptr);
  g_return_if_fail (G_IS_VALUE (value));
  for (auto &e : impl (caps)->entries)
    tvx_structure_set_value (e.structure, field, value);
}

/* (field name, GType, value) triples ended by NULL, set on every structure. */
void
tvx_caps_set_simple (TvxCaps *caps, const char *field, ...) noexcept
{
  g_return_if_fail (TVX_IS_CAPS (caps));
  g_return_if_fail (tvx_caps_is_writable (caps));
  va_list args;
  va_start (args, field);
  for (auto &e : impl (caps)->entries) {
    va_list copy;
    va_copy (copy, args);
    tvx_structure_set_valist (e.structure, field, copy);
    va_end (copy);
  }
  va_end (args);
}

/**
 * tvx_caps_foreach:
 * @func: (scope call)
 */
gboolean
tvx_caps_foreach (const TvxCaps *caps, TvxCapsForeachFunc func, gpointer user_data) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), FALSE);
  g_return_val_if_fail (func != nullptr, FALSE);
  for (auto &e : impl (caps)->entries)
    if (!func (features_for_callback (e, impl (caps), false), e.structure, user_data))
      return FALSE;
  return TRUE;
}

/**
 * tvx_caps_map_in_place:
 * @func: (scope call)
 */
gboolean
tvx_caps_map_in_place (TvxCaps *caps, TvxCapsMapFunc func, gpointer user_data) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), FALSE);
  g_return_val_if_fail (tvx_caps_is_writable (caps), FALSE);
  g_return_val_if_fail (func != nullptr, FALSE);
  for (auto &e : impl (caps)->entries)
    if (!func (features_for_callback (e, impl (caps), true), e.structure, user_data))
      return FALSE;
  return TRUE;
}

/**
 * tvx_caps_filter_and_map_in_place:
 * @func: (scope call)
 */
void
tvx_caps_filter_and_map_in_place (TvxCaps *caps, TvxCapsFilterMapFunc func, gpointer user_data) noexcept
{
  g_return_if_fail (TVX_IS_CAPS (caps));
  g_return_if_fail (tvx_caps_is_writable (caps));
  g_return_if_fail (func != nullptr);
  auto &v = impl (caps)->entries;
  for (size_t i = 0; i < v.size ();) {
    if (func (features_for_callback (v[i], impl (caps), true), v[i].structure, user_data)) {
      i++;
      continue;
    }
    release (v[i]);
    v.erase (v.begin () + i);
  }
}

gboolean
tvx_caps_is_any (const TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), FALSE);
  return is_any (caps);
}

gboolean
tvx_caps_is_empty (const TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), FALSE);
  return !is_any (caps) && size_of (caps) == 0;
}

/* One structure, concrete features, every field fixed. */
gboolean
tvx_caps_is_fixed (const TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), FALSE);
  if (is_any (caps) || size_of (caps) != 1)
    return FALSE;
  const CapsEntry &e = entries_of (caps)[0];
  if (features_any (e.features))
    return FALSE;
  return tvx_structure_foreach (e.structure, fixed_field_cb, nullptr);
}

/* Every media format caps1 describes is also in caps2. */
gboolean
tvx_caps_is_always_compatible (const TvxCaps *caps1, const TvxCaps *caps2) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps1), FALSE);
  g_return_val_if_fail (TVX_IS_CAPS (caps2), FALSE);
  return tvx_caps_is_subset (caps1, caps2);
}

gboolean
tvx_caps_is_subset (const TvxCaps *subset, const TvxCaps *superset) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (subset), FALSE);
  g_return_val_if_fail (TVX_IS_CAPS (superset), FALSE);
  if (subset == superset || is_any (superset))
    return TRUE;
  if (is_any (subset))
    return FALSE;
  for (const auto &e : entries_of (subset))
    if (!entry_covered_by (e.structure, e.features, superset))
      return FALSE;
  return TRUE;
}

gboolean
tvx_caps_is_subset_structure (const TvxCaps *caps, const TvxStructure *structure) noexcept
{
  return tvx_caps_is_subset_structure_full (caps, structure, nullptr);
}

/* Whether structure (with features, NULL for system memory) lies inside caps. */
gboolean
tvx_caps_is_subset_structure_full (const TvxCaps *caps, const TvxStructure *structure,
                                   const TvxCapsFeatures *features) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), FALSE);
  g_return_val_if_fail (structure != nullptr, FALSE);
  if (is_any (caps))
    return TRUE;
  return entry_covered_by (structure, features, caps);
}

/* Same set of media formats, whatever the order of structures or fields. */
gboolean
tvx_caps_is_equal (const TvxCaps *caps1, const TvxCaps *caps2) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps1), FALSE);
  g_return_val_if_fail (TVX_IS_CAPS (caps2), FALSE);
  if (caps1 == caps2)
    return TRUE;
  if (is_any (caps1) || is_any (caps2))
    return is_any (caps1) && is_any (caps2);
  if (tvx_caps_is_strictly_equal (caps1, caps2))
    return TRUE;
  if (tvx_caps_is_fixed (caps1) && tvx_caps_is_fixed (caps2))
    return FALSE; /* the strict comparison above decided fixed caps */
  return tvx_caps_is_subset (caps1, caps2) && tvx_caps_is_subset (caps2, caps1);
}

gboolean
tvx_caps_is_equal_fixed (const TvxCaps *caps1, const TvxCaps *caps2) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps1), FALSE);
  g_return_val_if_fail (TVX_IS_CAPS (caps2), FALSE);
  if (!tvx_caps_is_fixed (caps1) || !tvx_caps_is_fixed (caps2))
    return tvx_caps_is_equal (caps1, caps2);
  const CapsEntry &a = entries_of (caps1)[0], &b = entries_of (caps2)[0];
  return features_equal (a.features, b.features) && tvx_structure_is_equal (a.structure, b.structure);
}

/* The same structures with the same features in the same order. */
gboolean
tvx_caps_is_strictly_equal (const TvxCaps *caps1, const TvxCaps *caps2) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps1), FALSE);
  g_return_val_if_fail (TVX_IS_CAPS (caps2), FALSE);
  if (caps1 == caps2)
    return TRUE;
  if (is_any (caps1) != is_any (caps2) || size_of (caps1) != size_of (caps2))
    return FALSE;
  const auto &a = entries_of (caps1), &b = entries_of (caps2);
  for (size_t i = 0; i < a.size (); i++)
    if (!features_equal (a[i].features, b[i].features) || !tvx_structure_is_equal (a[i].structure, b[i].structure))
      return FALSE;
  return TRUE;
}

gboolean
tvx_caps_can_intersect (const TvxCaps *caps1, const TvxCaps *caps2) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps1), FALSE);
  g_return_val_if_fail (TVX_IS_CAPS (caps2), FALSE);
  if (tvx_caps_is_empty (caps1) || tvx_caps_is_empty (caps2))
    return FALSE;
  if (is_any (caps1) || is_any (caps2) || caps1 == caps2)
    return TRUE;
  for (const auto &a : entries_of (caps1))
    for (const auto &b : entries_of (caps2))
      if (entries_can_intersect (a, b))
        return TRUE;
  return FALSE;
}

/**
 * tvx_caps_intersect:
 * Returns: (transfer full)
 */
TvxCaps *
tvx_caps_intersect (TvxCaps *caps1, TvxCaps *caps2) noexcept
{
  return tvx_caps_intersect_full (caps1, caps2, TVX_CAPS_INTERSECT_ZIG_ZAG);
}

/**
 * tvx_caps_intersect_full:
 * @mode: ZIG_ZAG walks the pairs (i of caps1, j of caps2) by rising i + j, and
 *   within one sum by falling i, so both preference orders count; FIRST keeps
 *   caps1's order, each structure of caps1 against caps2 in caps2's order.
 *
 * Returns: (transfer full): the formats both describe; a result already expressed
 *   by an earlier one is left out
 */
TvxCaps *
tvx_caps_intersect_full (TvxCaps *caps1, TvxCaps *caps2, TvxCapsIntersectMode mode) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps1), nullptr);
  g_return_val_if_fail (TVX_IS_CAPS (caps2), nullptr);
  if (caps1 == caps2 || is_any (caps2))
    return tvx_caps_ref (caps1);
  if (is_any (caps1))
    return tvx_caps_ref (caps2);
  CapsImpl *result = caps_new_impl (0);
  const auto &a = entries_of (caps1), &b = entries_of (caps2);
  size_t n1 = a.size (), n2 = b.size ();
  if (n1 == 0 || n2 == 0)
    return result;
  if (mode == TVX_CAPS_INTERSECT_FIRST) {
    for (size_t i = 0; i < n1; i++)
      for (size_t j = 0; j < n2; j++)
        intersect_into (result, a[i], b[j]);
    return result;
  }
  for (size_t k = 0; k + 1 < n1 + n2; k++) {
    size_t i = k < n1 ? k : n1 - 1;
    for (;; i--) {
      size_t j = k - i;
      if (j >= n2)
        break;
      intersect_into (result, a[i], b[j]);
      if (i == 0)
        break;
    }
  }
  return result;
}

/**
 * tvx_caps_subtract:
 *
 * Returns: (transfer full): the formats of minuend outside subtrahend, simplified.
 *   Where a difference has no form (subtrahend constrains a field minuend leaves
 *   open, or takes one feature set out of ANY), the minuend structure stays whole.
 */
TvxCaps *
tvx_caps_subtract (TvxCaps *minuend, TvxCaps *subtrahend) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (minuend), nullptr);
  g_return_val_if_fail (TVX_IS_CAPS (subtrahend), nullptr);
  if (is_any (subtrahend))
    return tvx_caps_new_empty ();
  if (tvx_caps_is_empty (subtrahend) || is_any (minuend))
    return tvx_caps_ref (minuend);
  CapsImpl *result = caps_new_impl (0);
  for (const auto &m : entries_of (minuend)) {
    bool exact;
    for (auto &piece : subtract_entry (m.structure, m.features, subtrahend, &exact))
      merge_entry (result, piece.release (), copy_features (m.features));
  }
  return tvx_caps_simplify (result);
}

/**
 * tvx_caps_normalize:
 * @caps: (transfer full)
 *
 * Returns: (transfer full): the same formats with every list field expanded into
 *   structures of one value each; the first list field varies slowest
 */
TvxCaps *
tvx_caps_normalize (TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), nullptr);
  if (is_any (caps))
    return caps;
  bool lists = false;
  for (const auto &e : entries_of (caps))
    lists = lists || has_list_field (e.structure);
  if (!lists)
    return caps;
  auto in = tvx::take_ref (caps);
  CapsImpl *result = caps_new_impl (0);
  for (const auto &e : entries_of (in.get ()))
    expand_lists (result, StructurePtr (tvx_structure_copy (e.structure)), e.features);
  return result;
}

/**
 * tvx_caps_simplify:
 * @caps: (transfer full)
 *
 * Returns: (transfer full): the same formats in fewer structures: a structure
 *   another contains is dropped, two that differ in one field become one with the
 *   union of that field, in the place of the first. Order is otherwise kept.
 */
TvxCaps *
tvx_caps_simplify (TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), nullptr);
  if (is_any (caps) || size_of (caps) < 2)
    return caps;
  caps = tvx_caps_make_writable (caps);
  while (simplify_step (impl (caps))) {
  }
  return caps;
}

/**
 * tvx_caps_fixate:
 * @caps: (transfer full)
 *
 * Returns: (transfer full): the first structure alone with each field fixed (as
 *   tvx_structure_fixate does), ANY features made system memory. ANY and EMPTY
 *   come back unchanged.
 */
TvxCaps *
tvx_caps_fixate (TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), nullptr);
  if (is_any (caps) || size_of (caps) == 0)
    return caps;
  caps = tvx_caps_make_writable (tvx_caps_truncate (caps));
  CapsEntry &e = impl (caps)->entries[0];
  tvx_structure_fixate (e.structure);
  if (features_any (e.features))
    tvx_caps_set_features (caps, 0, nullptr);
  return caps;
}

/**
 * tvx_caps_truncate:
 * @caps: (transfer full)
 *
 * Returns: (transfer full): the first structure alone (ANY stays ANY)
 */
TvxCaps *
tvx_caps_truncate (TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_CAPS (caps), nullptr);
  if (is_any (caps) || size_of (caps) < 2)
    return caps;
  caps = tvx_caps_make_writable (caps);
  auto &v = impl (caps)->entries;
  for (size_t i = 1; i < v.size (); i++)
    release (v[i]);
  v.resize (1);
  return caps;
}

} // extern "C"
