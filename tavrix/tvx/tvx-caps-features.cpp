/* Caps features: the set of memory and meta requirements ("memory:SystemMemory",
 * "meta:Foo") attached to one caps structure, or ANY. An owned feature set follows
 * its caps' refcount and is read-only while that caps is shared. */
#include "tvx-caps-features.h"
#include "tvx-value.h"
#include "tvx-value-private.hh"
#include "tvx-caps-private.hh"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

/* Marks a live record so that tvx_is_caps_features can tell one from other memory. */
constexpr guint32 FEATURES_MAGIC = 0x54564346; /* "TVCF" */

} // namespace

// An ANY set keeps its feature list empty: the constructors leave it so and adding to ANY is
// refused. An empty list therefore means either ANY or "no feature", and code that treats the two
// differently must test is_any first.
struct _TvxCapsFeatures {
  guint32 magic = FEATURES_MAGIC;
  bool is_any = false;
  /* The shared ANY and system-memory sets: never freed, never changed. */
  bool is_static = false;
  // Borrowed pointer to the reference count inside the caps that holds this set, NULL while the
  // set stands alone. It must be reset before that caps goes away, since is_writable reads through
  // it.
  gint *parent_refcount = nullptr;
  std::vector<GQuark> features; /* insertion order, no duplicates */
};

namespace {

GQuark
sysmem_quark () noexcept
{
  static GQuark q = g_quark_from_static_string (TVX_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY);
  return q;
}

TvxCapsFeatures *
make_static (bool any) noexcept
{
  auto *f = new TvxCapsFeatures ();
  // This flag makes is_writable, free and set_parent_refcount refuse the set, so a caps that wants
  // it has to take a copy or store NULL for system memory.
  f->is_static = true;
  f->is_any = any;
  if (!any)
    f->features.push_back (g_quark_from_static_string (TVX_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY));
  return f;
}

bool
is_feature_char (char c) noexcept
{
  // Space, ',' and the parentheses are left out because the text forms use them: from_string
  // splits at ',' and the caps parser ends a feature list at the first ')'.
  return g_ascii_isalnum (c) || c == '_' || c == '+' || c == '/' || c == '.' || c == '-' || c == ':';
}

/* "namespace:Name": a letter first, bare-word characters, one ':' inside. Anything
 * else could not be printed inside "name(...)" and read back. */
bool
is_valid_feature (std::string_view s) noexcept
{
  if (s.empty () || !g_ascii_isalpha (s[0]))
    return false;
  size_t colon = s.find (':');
  // The npos test has to come first, because npos + 1 wraps to 0. For "memory:" the colon is at 6
  // and 7 >= 7 rejects the empty name; "a:b:c" fails on its second colon.
  if (colon == std::string_view::npos || colon + 1 >= s.size () || s.find (':', colon + 1) != std::string_view::npos)
    return false;
  return std::all_of (s.begin (), s.end (), is_feature_char);
}

bool
is_writable (const TvxCapsFeatures *f) noexcept
{
  // A standalone set can be changed freely. An attached one can be changed only while its caps has
  // a single reference; at a count of 2 another holder would see the change.
  return !f->is_static && (!f->parent_refcount || g_atomic_int_get (f->parent_refcount) == 1);
}

void
add_quark (TvxCapsFeatures *f, GQuark q) noexcept
{
  // Uniqueness matters beyond tidiness: is_equal compares sizes and then looks one way only, so a
  // list {A, A} would wrongly match {A, B}.
  if (std::find (f->features.begin (), f->features.end (), q) == f->features.end ())
    f->features.push_back (q);
}

std::string_view
trim (std::string_view s) noexcept
{
  // Only the view shrinks; the result still points into the caller's text and must not outlive it.
  // Text of spaces alone becomes empty.
  while (!s.empty () && g_ascii_isspace (s.front ()))
    s.remove_prefix (1);
  while (!s.empty () && g_ascii_isspace (s.back ()))
    s.remove_suffix (1);
  return s;
}

gpointer
features_boxed_copy (gpointer p) noexcept
{
  return tvx_caps_features_copy (static_cast<const TvxCapsFeatures *> (p));
}

void
features_boxed_free (gpointer p) noexcept
{
  tvx_caps_features_free (static_cast<TvxCapsFeatures *> (p));
}

int
features_value_compare (const GValue *v1, const GValue *v2) noexcept
{
  auto *f1 = static_cast<const TvxCapsFeatures *> (g_value_get_boxed (v1));
  auto *f2 = static_cast<const TvxCapsFeatures *> (g_value_get_boxed (v2));
  // Two NULL values are equal through the pointer test; NULL against a set is unordered. Sets have
  // no less or greater, so callers get only these two answers.
  if (f1 == f2 || (f1 && f2 && tvx_caps_features_is_equal (f1, f2)))
    return TVX_VALUE_EQUAL;
  return TVX_VALUE_UNORDERED;
}

char *
features_value_serialize (const GValue *v) noexcept
{
  auto *f = static_cast<const TvxCapsFeatures *> (g_value_get_boxed (v));
  return f ? tvx_caps_features_to_string (f) : g_strdup ("NULL");
}

gboolean
features_value_deserialize (GValue *dest, const char *text) noexcept
{
  TvxCapsFeatures *f = tvx_caps_features_from_string (text);
  if (!f)
    return FALSE;
  // Hands the new set over without another copy. Since parsing comes first, bad text leaves dest
  // as it was.
  g_value_take_boxed (dest, f);
  return TRUE;
}

} // namespace

extern "C" {

/* Built when the library loads; they touch no GType so that load order cannot matter. */
TvxCapsFeatures *_tvx_caps_features_any = make_static (true);
TvxCapsFeatures *_tvx_caps_features_memory_system_memory = make_static (false);

GType
tvx_caps_features_get_type (void)
{
  static gsize type_id = 0;
  if (g_once_init_enter (&type_id)) {
    GType t = g_boxed_type_register_static ("TvxCapsFeatures", features_boxed_copy, features_boxed_free);
    // The value functions are registered before g_once_init_leave publishes the type, so a thread
    // that gets the id from here finds them in place.
    tvx::value_register ({ t, features_value_compare, features_value_serialize, features_value_deserialize });
    g_once_init_leave (&type_id, t);
  }
  return type_id;
}

gboolean
tvx_is_caps_features (gconstpointer obj) noexcept
{
  // Reads the first field of obj, so anything other than NULL must point at readable memory.
  return obj != nullptr && static_cast<const TvxCapsFeatures *> (obj)->magic == FEATURES_MAGIC;
}

TvxCapsFeatures *
tvx_caps_features_new_empty (void) noexcept
{
  return new TvxCapsFeatures ();
}

TvxCapsFeatures *
tvx_caps_features_new_any (void) noexcept
{
  auto *f = new TvxCapsFeatures ();
  f->is_any = true;
  return f;
}

TvxCapsFeatures *
tvx_caps_features_new_single (const gchar *feature) noexcept
{
  g_return_val_if_fail (feature != nullptr, nullptr);
  // Checked before interning, because a quark and its string stay for the life of the process. The
  // NULL check above must precede it, as a string_view cannot be built from NULL.
  g_return_val_if_fail (is_valid_feature (feature), nullptr);
  auto *f = new TvxCapsFeatures ();
  f->features.push_back (g_quark_from_string (feature));
  return f;
}

TvxCapsFeatures *
tvx_caps_features_new (const gchar *feature1, ...) noexcept
{
  auto *f = new TvxCapsFeatures ();
  va_list args;
  va_start (args, feature1);
  // The argument list must end with NULL; a NULL first argument gives a set without features.
  for (const char *s = feature1; s; s = va_arg (args, const char *)) {
    if (!is_valid_feature (s)) {
      g_critical ("invalid caps feature '%s'", s);
      // A bad name is reported and skipped, so the caller still gets a set of the valid ones,
      // whereas new_single returns NULL.
      continue;
    }
    add_quark (f, g_quark_from_string (s));
  }
  va_end (args);
  return f;
}

/**
 * tvx_caps_features_from_string:
 * @features: "ANY", "" (no feature) or features joined by ','
 *
 * Returns: (transfer full) (nullable): the feature set, NULL on bad text
 */
TvxCapsFeatures *
tvx_caps_features_from_string (const gchar *features) noexcept
{
  g_return_val_if_fail (features != nullptr, nullptr);
  std::string_view text = trim (features);
  // ANY counts only as the whole text. In "ANY, meta:Foo" it is read as a feature name and fails
  // for lack of a colon.
  if (text == "ANY")
    return tvx_caps_features_new_any ();
  auto *f = new TvxCapsFeatures ();
  if (text.empty ())
    return f;
  while (true) {
    size_t comma = text.find (',');
    // Without a comma, substr takes all that is left. Empty items are invalid, so "meta:Foo,"
    // yields "meta:Foo", then an empty item, and the whole parse returns NULL.
    std::string_view item = trim (text.substr (0, comma));
    if (!is_valid_feature (item)) {
      delete f;
      return nullptr;
    }
    // The view is not NUL-terminated at the comma, so the quark call needs a terminated copy.
    add_quark (f, g_quark_from_string (std::string (item).c_str ()));
    if (comma == std::string_view::npos)
      break;
    text.remove_prefix (comma + 1);
  }
  return f;
}

/**
 * tvx_caps_features_to_string:
 *
 * Returns: (transfer full): "ANY", or the features in insertion order joined by ", "
 */
gchar *
tvx_caps_features_to_string (const TvxCapsFeatures *features) noexcept
{
  g_return_val_if_fail (tvx_is_caps_features (features), nullptr);
  if (features->is_any)
    return g_strdup ("ANY");
  GString *s = g_string_new (nullptr);
  for (size_t i = 0; i < features->features.size (); i++) {
    if (i)
      g_string_append (s, ", ");
    g_string_append (s, g_quark_to_string (features->features[i]));
  }
  return g_string_free (s, FALSE);
}

/**
 * tvx_caps_features_copy:
 * Returns: (transfer full)
 */
TvxCapsFeatures *
tvx_caps_features_copy (const TvxCapsFeatures *features) noexcept
{
  g_return_val_if_fail (tvx_is_caps_features (features), nullptr);
  // The static flag and parent pointer keep their defaults, so a copy of a shared or attached set
  // stands alone and can be changed and freed.
  auto *f = new TvxCapsFeatures ();
  f->is_any = features->is_any;
  f->features = features->features;
  return f;
}

void
tvx_caps_features_free (TvxCapsFeatures *features) noexcept
{
  g_return_if_fail (tvx_is_caps_features (features));
  g_return_if_fail (!features->is_static);
  // A caps must detach the set with set_parent_refcount (NULL) before freeing it; otherwise its
  // entry would be left pointing at freed memory.
  g_return_if_fail (features->parent_refcount == nullptr);
  features->magic = 0;
  delete features;
}

/* A set joins at most one caps; NULL detaches it again. */
/**
 * tvx_caps_features_set_parent_refcount: (skip)
 * Ties the features to the reference count of the caps that hold them, inside the library.
 */
gboolean
tvx_caps_features_set_parent_refcount (TvxCapsFeatures *features, gint *refcount) noexcept
{
  g_return_val_if_fail (tvx_is_caps_features (features), FALSE);
  g_return_val_if_fail (!features->is_static, FALSE);
  // Moving a set between caps takes two calls, NULL first and then the new count; even the same
  // count is refused while one is set.
  if (refcount && features->parent_refcount) {
    g_critical ("caps features %p already belong to a caps", (void *) features);
    return FALSE;
  }
  features->parent_refcount = refcount;
  return TRUE;
}

guint
tvx_caps_features_get_size (const TvxCapsFeatures *features) noexcept
{
  g_return_val_if_fail (tvx_is_caps_features (features), 0);
  // ANY reports 0, just as a set without features does.
  return static_cast<guint> (features->features.size ());
}

const gchar *
tvx_caps_features_get_nth (const TvxCapsFeatures *features, guint i) noexcept
{
  g_return_val_if_fail (tvx_is_caps_features (features), nullptr);
  g_return_val_if_fail (i < features->features.size (), nullptr);
  // The string belongs to the quark table and stays valid after the set is freed.
  return g_quark_to_string (features->features[i]);
}

/* ANY contains every feature. */
gboolean
tvx_caps_features_contains (const TvxCapsFeatures *features, const gchar *feature) noexcept
{
  g_return_val_if_fail (tvx_is_caps_features (features), FALSE);
  g_return_val_if_fail (feature != nullptr, FALSE);
  if (features->is_any)
    return TRUE;
  // Looks the name up without interning it. A name with no quark cannot be in any set, since sets
  // store quarks.
  GQuark q = g_quark_try_string (feature);
  if (!q)
    return FALSE;
  return std::find (features->features.begin (), features->features.end (), q) != features->features.end ();
}

/* Same set whatever the order; ANY equals only ANY. A set without any feature
 * stands for system memory, as a structure without features does. */
gboolean
tvx_caps_features_is_equal (const TvxCapsFeatures *features1, const TvxCapsFeatures *features2) noexcept
{
  g_return_val_if_fail (tvx_is_caps_features (features1), FALSE);
  g_return_val_if_fail (tvx_is_caps_features (features2), FALSE);
  if (features1 == features2)
    return TRUE;
  // Settled before the lists are compared, because the empty list of ANY would otherwise be taken
  // for system memory.
  if (features1->is_any || features2->is_any)
    return features1->is_any == features2->is_any;
  auto effective = [] (const TvxCapsFeatures *f) {
    return f->features.empty () ? std::vector<GQuark>{ sysmem_quark () } : f->features;
  };
  std::vector<GQuark> a = effective (features1), b = effective (features2);
  if (a.size () != b.size ())
    return FALSE;
  // With equal sizes and no duplicates, finding each quark of a in b is enough: {A, B} and {B, A}
  // match, while {A, B} and {A, C} stop at B.
  for (GQuark q : a)
    if (std::find (b.begin (), b.end (), q) == b.end ())
      return FALSE;
  return TRUE;
}

gboolean
tvx_caps_features_is_any (const TvxCapsFeatures *features) noexcept
{
  g_return_val_if_fail (tvx_is_caps_features (features), FALSE);
  return features->is_any;
}

void
tvx_caps_features_add (TvxCapsFeatures *features, const gchar *feature) noexcept
{
  g_return_if_fail (tvx_is_caps_features (features));
  g_return_if_fail (is_writable (features));
  g_return_if_fail (!features->is_any);
  g_return_if_fail (feature != nullptr && is_valid_feature (feature));
  add_quark (features, g_quark_from_string (feature));
}

void
tvx_caps_features_remove (TvxCapsFeatures *features, const gchar *feature) noexcept
{
  g_return_if_fail (tvx_is_caps_features (features));
  g_return_if_fail (is_writable (features));
  g_return_if_fail (feature != nullptr);
  GQuark q = g_quark_try_string (feature);
  if (!q)
    return;
  auto &v = features->features;
  // The remaining features keep their order. Removing the last one leaves an empty set, which then
  // compares equal to system memory.
  v.erase (std::remove (v.begin (), v.end (), q), v.end ());
}

} // extern "C"

namespace tvx {

bool
caps_features_is_system_memory (const TvxCapsFeatures *features) noexcept
{
  if (!features)
    return true;
  // Must precede the empty-list test, which ANY would also pass.
  if (features->is_any)
    return false;
  return features->features.empty () ||
         (features->features.size () == 1 && features->features[0] == sysmem_quark ());
}

bool
caps_features_is_static (const TvxCapsFeatures *features) noexcept
{
  // Callers in the caps code ask this before taking a set over, as a shared one can be neither
  // attached nor freed; NULL answers false.
  return features && features->is_static;
}

} // namespace tvx
