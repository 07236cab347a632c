/* TvxElementFactory: registering element types by name, creating elements,
 * metadata and kind-based factory lists. */
#include "tvx-element-factory.h"
#include "tvx-element-private.hh"
#include "tvx-registry-private.hh"
#include "tvx-tracer-private.hh"
#include "tvx-caps-private.hh"

#include <atomic>
#include <map>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

// Registers element types under a name and later creates, describes and selects them through the
// resulting factories. Registration builds a factory, fixes its type and offers it to the
// registry; lookup by name leads to creation. Metadata and template caps come from two places:
// what was set on the factory, kept under its lock, and what two process-wide hooks report for the
// element class. Selection by kind reads the class metadata, while selection by caps tests the pad
// templates.
struct _TvxElementFactory {
  // Has to stay the first member, since GObject treats a pointer to the factory as a pointer to
  // its parent instance too.
  TvxPluginFeature parent;
};

// Everything mutable sits behind lock except type, which is written once before the registry can
// hand the factory out and is therefore read without locking.
struct TvxElementFactoryPrivate {
  GType type = G_TYPE_INVALID;  // set at registration, before the factory is shared
  std::mutex lock;
  std::map<std::string, tvx::CharPtr> metadata;  // under lock
  /* replaced texts stay alive with the factory: get_metadata lends them out */
  std::vector<tvx::CharPtr> retired;  // under lock
  // Entries are only appended, so adding caps for a direction twice keeps both. Each entry holds
  // its own reference on the caps.
  std::vector<std::pair<TvxPadDirection, tvx::RefPtr<TvxCaps>>> templates;  // under lock
};

G_DEFINE_TYPE_WITH_PRIVATE (TvxElementFactory, tvx_element_factory, TVX_TYPE_PLUGIN_FEATURE)

static TvxElementFactoryPrivate *
priv_of (TvxElementFactory *self)
{
  return static_cast<TvxElementFactoryPrivate *> (tvx_element_factory_get_instance_private (self));
}

// GObject hands over zeroed raw memory and runs no C++ constructors, so placement new is what
// brings the mutex, map and vectors to life. It runs during instance creation, before registration
// sets the type.
static void
tvx_element_factory_init (TvxElementFactory *self)
{
  new (priv_of (self)) TvxElementFactoryPrivate ();
}

// The counterpart of init: destroys the C++ members by hand, which frees current and retired texts
// and drops the caps references. This has to precede the parent's finalize, because GObject
// releases the instance memory, private part included, once the chain is done; only the destructor
// is called, as the memory is not ours to delete.
static void
tvx_element_factory_finalize (GObject *object) noexcept
{
  priv_of (TVX_ELEMENT_FACTORY (object))->~TvxElementFactoryPrivate ();
  G_OBJECT_CLASS (tvx_element_factory_parent_class)->finalize (object);
}

static void
tvx_element_factory_class_init (TvxElementFactoryClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tvx_element_factory_finalize;
}

namespace {

// Hooks for data declared on the element class. They stay null until a setter below stores a
// function, and every reader checks for that and then uses the factory's own data alone. They are
// atomic so that storing and reading need no lock.
std::atomic<tvx::ElementClassMetadataFunc> class_metadata_func{ nullptr };
std::atomic<tvx::ElementClassTemplateCapsFunc> class_template_caps_func{ nullptr };

// Maps each kind flag to the word looked for in the klass metadata. The comparison is exact and
// case-sensitive, so a klass has to spell the word as it stands here.
const struct {
  TvxElementFactoryListType flag;
  const char *word;
} kind_words[] = {
  { TVX_ELEMENT_FACTORY_TYPE_DECODER, "Decoder" },
  { TVX_ELEMENT_FACTORY_TYPE_ENCODER, "Encoder" },
  { TVX_ELEMENT_FACTORY_TYPE_SINK, "Sink" },
  { TVX_ELEMENT_FACTORY_TYPE_SRC, "Source" },
  { TVX_ELEMENT_FACTORY_TYPE_MUXER, "Muxer" },
  { TVX_ELEMENT_FACTORY_TYPE_DEMUXER, "Demuxer" },
  { TVX_ELEMENT_FACTORY_TYPE_PARSER, "Parser" },
  { TVX_ELEMENT_FACTORY_TYPE_PAYLOADER, "Payloader" },
  { TVX_ELEMENT_FACTORY_TYPE_DEPAYLOADER, "Depayloader" },
  { TVX_ELEMENT_FACTORY_TYPE_FORMATTER, "Formatter" },
  { TVX_ELEMENT_FACTORY_TYPE_DECRYPTOR, "Decryptor" },
  { TVX_ELEMENT_FACTORY_TYPE_ENCRYPTOR, "Encryptor" },
  { TVX_ELEMENT_FACTORY_TYPE_HARDWARE, "Hardware" },
  { TVX_ELEMENT_FACTORY_TYPE_TIMESTAMPER, "Timestamper" },
};

// Kept apart from the kinds because list_is_type judges the two groups separately and requires
// both to pass.
const struct {
  TvxElementFactoryListType flag;
  const char *word;
} media_words[] = {
  { TVX_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, "Video" },
  { TVX_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, "Audio" },
  { TVX_ELEMENT_FACTORY_TYPE_MEDIA_IMAGE, "Image" },
  { TVX_ELEMENT_FACTORY_TYPE_MEDIA_SUBTITLE, "Subtitle" },
  { TVX_ELEMENT_FACTORY_TYPE_MEDIA_METADATA, "Metadata" },
};

/* Is `word` one of the '/'-separated words of `klass`? */
bool
klass_has_word (const char *klass, const char *word) noexcept
{
  // Length is compared before content so that only whole words match. For "Codec/Decoder/Video"
  // and "Decoder", the first word has 5 characters against 7 and is skipped, the second matches.
  // In the same way "Demuxer" does not count as "Muxer". A null or empty klass skips the loop and
  // gives false.
  size_t len = strlen (word);
  for (const char *p = klass; p && *p;) {
    const char *end = strchr (p, '/');
    size_t n = end ? size_t (end - p) : strlen (p);
    if (n == len && strncmp (p, word, len) == 0)
      return true;
    // After the last word p becomes null, which ends the loop; a trailing slash leaves p at the
    // terminator and ends it as well.
    p = end ? end + 1 : nullptr;
  }
  return false;
}

/* The caps of the factory's templates of `direction`, referenced. */
std::vector<tvx::RefPtr<TvxCaps>>
template_caps (TvxElementFactory *factory, TvxPadDirection direction) noexcept
{
  TvxElementFactoryPrivate *priv = priv_of (factory);
  std::vector<tvx::RefPtr<TvxCaps>> result;
  {
    // The lock covers only the copying. The references taken here keep the caps alive afterwards,
    // so the hook and the caps comparisons run without the lock held.
    std::scoped_lock guard (priv->lock);
    for (auto &[dir, caps] : priv->templates)
      if (dir == direction)
        result.push_back (tvx::make_ref (caps.get ()));
  }
  if (auto func = class_template_caps_func.load ()) {
    // The array has no element free function, so freeing it below releases only the pointer
    // storage. Each caps reference the hook puts in it passes to the result, which means the hook
    // must add references it gives away.
    GPtrArray *more = g_ptr_array_new ();
    func (priv->type, direction, more);
    for (guint i = 0; i < more->len; i++)
      result.push_back (tvx::take_ref (static_cast<TvxCaps *> (g_ptr_array_index (more, i))));
    g_ptr_array_free (more, TRUE);
  }
  return result;
}

/* Does a template of `direction` take all of `caps` (subset) or some of it? */
bool
templates_accept (TvxElementFactory *factory, TvxPadDirection direction, const TvxCaps *caps,
                  bool subset) noexcept
{
  // Templates are tested one at a time, not as a union: caps spread over two templates, with
  // neither covering them all, fail the subset test yet pass the intersection test. Without
  // templates in that direction the answer is false.
  for (auto &tmpl : template_caps (factory, direction))
    if (subset ? tvx_caps_is_subset (caps, tmpl.get ()) : tvx_caps_can_intersect (caps, tmpl.get ()))
      return true;
  return false;
}

} // namespace

namespace tvx {

// Replaces the previous function; passing null turns the class lookup off again. Factories keep no
// copy, so the change applies to their next query.
void
set_element_class_template_caps_func (ElementClassTemplateCapsFunc func) noexcept
{
  class_template_caps_func.store (func);
}

void
set_element_class_metadata_func (ElementClassMetadataFunc func) noexcept
{
  class_metadata_func.store (func);
}

} // namespace tvx

extern "C" {

/**
 * tvx_element_register:
 * @plugin: (nullable)
 */
gboolean
tvx_element_register (TvxPlugin *plugin, const gchar *name, guint rank, GType type) noexcept
{
  // Type and plugin are set before the factory is offered to the registry, since other threads may
  // find it from then on. A null result from the add means the new factory went in. Otherwise the
  // existing feature stays, and the new object is dropped when its local reference goes out of
  // scope.
  g_return_val_if_fail (plugin == nullptr || TVX_IS_PLUGIN (plugin), FALSE);
  g_return_val_if_fail (name != nullptr, FALSE);
  g_return_val_if_fail (g_type_is_a (type, TVX_TYPE_OBJECT), FALSE);
  tvx::RefPtr<TvxRegistry> registry = tvx::registry_for_plugin (plugin);

  auto factory = tvx::sink_ref (
      TVX_ELEMENT_FACTORY (g_object_new (TVX_TYPE_ELEMENT_FACTORY, "name", name, nullptr)));
  priv_of (factory.get ())->type = type;
  tvx_plugin_feature_set_rank (TVX_PLUGIN_FEATURE (factory.get ()), rank);
  tvx::plugin_feature_set_plugin (TVX_PLUGIN_FEATURE (factory.get ()), plugin);
  /* registering again under the same name and type only changes the rank */
  auto existing = tvx::registry_add_feature_if_absent (registry.get (), TVX_PLUGIN_FEATURE (factory.get ()));
  if (!existing)
    return TRUE;
  // The name is taken by another sort of feature or by a factory for a different type: the call
  // fails and leaves the existing entry, rank included, as it was.
  if (!TVX_IS_ELEMENT_FACTORY (existing.get ()) ||
      priv_of (TVX_ELEMENT_FACTORY (existing.get ()))->type != type)
    return FALSE;
  tvx_plugin_feature_set_rank (existing.get (), rank);
  return TRUE;
}

/**
 * tvx_element_factory_find:
 * Returns: (transfer full) (nullable): the factory called `name`
 */
TvxElementFactory *
tvx_element_factory_find (const gchar *name) noexcept
{
  g_return_val_if_fail (name != nullptr, nullptr);
  return TVX_ELEMENT_FACTORY (
      tvx_registry_find_feature (tvx_registry_get (), name, TVX_TYPE_ELEMENT_FACTORY));
}

GType
tvx_element_factory_get_element_type (TvxElementFactory *factory) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT_FACTORY (factory), G_TYPE_INVALID);
  return priv_of (factory)->type;
}

/**
 * tvx_element_factory_create:
 * Returns: (transfer floating) (nullable): a new element, or NULL for an abstract type
 */
TvxElement *
tvx_element_factory_create (TvxElementFactory *factory, const gchar *name) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT_FACTORY (factory), nullptr);
  GType type = priv_of (factory)->type;
  // g_object_new cannot instantiate an abstract type, so this is caught first and reported as
  // NULL.
  if (G_TYPE_IS_ABSTRACT (type))
    return nullptr;
  GObject *element = G_OBJECT (g_object_new (type, "name", name, nullptr));
  if (TVX_IS_ELEMENT (element))
    /* elements announce themselves ("element-new") when constructed */
    tvx::element_set_factory (TVX_ELEMENT (element), factory);
  else
    /* factories of other object types (tests) are announced here */
    tvx::tracing::element_new (reinterpret_cast<TvxElement *> (element));
  // For a type that is not a TvxElement this cast only changes the pointer's static type, so such
  // callers must treat the result as the plain object it is.
  return reinterpret_cast<TvxElement *> (element);
}

/**
 * tvx_element_factory_make:
 * Returns: (transfer floating) (nullable): a new element, or NULL when no
 * factory is called `factoryname`
 */
TvxElement *
tvx_element_factory_make (const gchar *factoryname, const gchar *name) noexcept
{
  g_return_val_if_fail (factoryname != nullptr, nullptr);
  // Takes over the reference that find returns, so it is released on every path, after the element
  // has been created.
  auto factory = tvx::take_ref (tvx_element_factory_find (factoryname));
  if (!factory)
    return nullptr;
  return tvx_element_factory_create (factory.get (), name);
}

const gchar *
tvx_element_factory_get_metadata (TvxElementFactory *factory, const gchar *key) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT_FACTORY (factory), nullptr);
  g_return_val_if_fail (key != nullptr, nullptr);
  TvxElementFactoryPrivate *priv = priv_of (factory);
  {
    // A value set on the factory wins over the one from the element class. The lock ends with this
    // block, before the hook is called. The returned text is borrowed and must not be freed.
    std::scoped_lock guard (priv->lock);
    auto it = priv->metadata.find (key);
    if (it != priv->metadata.end () && it->second)
      return it->second.get ();
  }
  /* the element class's metadata lives as long as the (never unloaded) type */
  if (auto func = class_metadata_func.load ())
    return func (priv->type, key);
  return nullptr;
}

/**
 * tvx_element_factory_get_metadata_keys:
 * Returns: (transfer full) (nullable): the keys set on the factory
 */
gchar **
tvx_element_factory_get_metadata_keys (TvxElementFactory *factory) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT_FACTORY (factory), nullptr);
  TvxElementFactoryPrivate *priv = priv_of (factory);
  GStrvBuilder *builder = g_strv_builder_new ();
  {
    std::scoped_lock guard (priv->lock);
    for (auto &[key, value] : priv->metadata)
      if (value)
        g_strv_builder_add (builder, key.c_str ());
  }
  if (auto func = class_metadata_func.load ()) {
    // The hook answers for one key at a time and cannot list what it has, so just these six keys
    // are tried. Those already on the factory are passed over to avoid listing them twice, and the
    // lock is dropped before each hook call.
    for (const char *key : { TVX_ELEMENT_METADATA_LONGNAME, TVX_ELEMENT_METADATA_KLASS,
                             TVX_ELEMENT_METADATA_DESCRIPTION, TVX_ELEMENT_METADATA_AUTHOR,
                             TVX_ELEMENT_METADATA_DOC_URI, TVX_ELEMENT_METADATA_ICON_NAME }) {
      bool on_factory;
      {
        std::scoped_lock guard (priv->lock);
        on_factory = priv->metadata.count (key) != 0;
      }
      if (!on_factory && func (priv->type, key))
        g_strv_builder_add (builder, key);
    }
  }
  char **keys = g_strv_builder_end (builder);
  g_strv_builder_unref (builder);
  // The builder yields an array even when nothing was added; an empty one is turned into the NULL
  // that callers are promised.
  if (!keys[0]) {
    g_strfreev (keys);
    return nullptr;
  }
  return keys;
}

void
tvx_element_factory_set_metadata (TvxElementFactory *factory, const gchar *key, const gchar *value) noexcept
{
  g_return_if_fail (TVX_IS_ELEMENT_FACTORY (factory));
  g_return_if_fail (key != nullptr);
  TvxElementFactoryPrivate *priv = priv_of (factory);
  std::scoped_lock guard (priv->lock);
  // Indexing creates an empty slot for a new key. An old text is moved to retired, not freed:
  // after setting "A" and then "B", a caller still holding the pointer to "A" can read it until
  // the factory is finalized. Each replacement therefore adds to the factory's memory.
  auto &slot = priv->metadata[key];
  if (slot)
    priv->retired.push_back (std::move (slot));
  slot = tvx::dup_str (value);
}

gboolean
tvx_element_factory_list_is_type (TvxElementFactory *factory, TvxElementFactoryListType type) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT_FACTORY (factory), FALSE);
  const char *klass = tvx_element_factory_get_metadata (factory, TVX_ELEMENT_METADATA_KLASS);
  if (!klass)
    klass = "";

  // Within a group one matching word is enough, but both groups must pass. Asking for DECODER with
  // MEDIA_VIDEO accepts "Codec/Decoder/Video" and refuses "Codec/Decoder/Audio". A group with no
  // bits set does not restrict, and the full kind mask accepts a klass without looking at its
  // words.
  TvxElementFactoryListType kinds = type & TVX_ELEMENT_FACTORY_TYPE_ANY;
  TvxElementFactoryListType media = type & TVX_ELEMENT_FACTORY_TYPE_MEDIA_ANY;
  bool kind_ok = kinds == 0 || kinds == TVX_ELEMENT_FACTORY_TYPE_ANY;
  for (const auto &k : kind_words)
    if (!kind_ok && (kinds & k.flag) && klass_has_word (klass, k.word))
      kind_ok = true;
  bool media_ok = media == 0;
  for (const auto &m : media_words)
    if (!media_ok && (media & m.flag) && klass_has_word (klass, m.word))
      media_ok = true;
  // The last condition makes a request with no bits in either group match nothing, although both
  // groups alone would have let it through.
  return kind_ok && media_ok && (kinds != 0 || media != 0);
}

/**
 * tvx_element_factory_list_get_elements:
 * Returns: (transfer full) (element-type TvxElementFactory): the matching factories, highest rank first
 */
GList *
tvx_element_factory_list_get_elements (TvxElementFactoryListType type, guint minrank) noexcept
{
  GList *all = tvx_registry_get_feature_list (tvx_registry_get (), TVX_TYPE_ELEMENT_FACTORY);
  GList *result = nullptr;
  for (GList *l = all; l; l = l->next) {
    auto *factory = TVX_ELEMENT_FACTORY (l->data);
    // The cheap rank test comes first and spares the metadata lookup. Matches get a reference of
    // their own because freeing the full list drops the ones it holds.
    if (tvx_plugin_feature_get_rank (TVX_PLUGIN_FEATURE (factory)) >= minrank &&
        tvx_element_factory_list_is_type (factory, type))
      result = g_list_prepend (result, g_object_ref (factory));
  }
  tvx_plugin_feature_list_free (all);
  return g_list_sort (result, tvx_plugin_feature_rank_compare_func);
}

void
tvx_element_factory_add_pad_template_caps (TvxElementFactory *factory, TvxPadDirection direction,
                                           TvxCaps *caps) noexcept
{
  g_return_if_fail (TVX_IS_ELEMENT_FACTORY (factory));
  g_return_if_fail (direction == TVX_PAD_SRC || direction == TVX_PAD_SINK);
  g_return_if_fail (caps != nullptr);
  TvxElementFactoryPrivate *priv = priv_of (factory);
  std::scoped_lock guard (priv->lock);
  // Takes an additional reference, so the caller keeps its own.
  priv->templates.emplace_back (direction, tvx::make_ref (caps));
}

/**
 * tvx_element_factory_get_pad_template_caps:
 * Returns: (transfer full): the merged template caps of `direction`
 */
TvxCaps *
tvx_element_factory_get_pad_template_caps (TvxElementFactory *factory, TvxPadDirection direction) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT_FACTORY (factory), nullptr);
  // Starts from empty caps, so a direction without templates gives empty caps and not NULL. The
  // merge consumes both arguments, hence the extra reference on each template and the reassignment
  // of result.
  TvxCaps *result = tvx_caps_new_empty ();
  for (auto &tmpl : template_caps (factory, direction))
    result = tvx_caps_merge (result, tvx_caps_ref (tmpl.get ()));
  return result;
}

// True when a single sink template covers the caps completely; the "any" variant below is content
// with an overlap.
gboolean
tvx_element_factory_can_sink_all_caps (TvxElementFactory *factory, const TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT_FACTORY (factory) && caps != nullptr, FALSE);
  return templates_accept (factory, TVX_PAD_SINK, caps, true);
}

gboolean
tvx_element_factory_can_sink_any_caps (TvxElementFactory *factory, const TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT_FACTORY (factory) && caps != nullptr, FALSE);
  return templates_accept (factory, TVX_PAD_SINK, caps, false);
}

// Same tests as for the sink side, applied to the source templates: "all" asks whether one
// template contains the given caps entirely.
gboolean
tvx_element_factory_can_src_all_caps (TvxElementFactory *factory, const TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT_FACTORY (factory) && caps != nullptr, FALSE);
  return templates_accept (factory, TVX_PAD_SRC, caps, true);
}

gboolean
tvx_element_factory_can_src_any_caps (TvxElementFactory *factory, const TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT_FACTORY (factory) && caps != nullptr, FALSE);
  return templates_accept (factory, TVX_PAD_SRC, caps, false);
}

/**
 * tvx_element_factory_list_filter:
 * @list: (transfer none) (element-type TvxElementFactory)
 * Returns: (transfer full) (element-type TvxElementFactory): the matching factories of `list`, in its order
 */
GList *
tvx_element_factory_list_filter (GList *list, const TvxCaps *caps, TvxPadDirection direction,
                                 gboolean subset_only) noexcept
{
  g_return_val_if_fail (caps != nullptr, nullptr);
  g_return_val_if_fail (direction == TVX_PAD_SRC || direction == TVX_PAD_SINK, nullptr);
  GList *result = nullptr;
  for (GList *l = list; l; l = l->next) {
    // Entries that are not element factories are passed over, so a mixed feature list can be
    // given.
    if (!TVX_IS_ELEMENT_FACTORY (l->data))
      continue;
    auto *factory = TVX_ELEMENT_FACTORY (l->data);
    if (templates_accept (factory, direction, caps, subset_only))
      result = g_list_prepend (result, g_object_ref (factory));
  }
  // Prepending avoids walking the list for each match; the single reversal here restores the input
  // order. The input list and its references are untouched.
  return g_list_reverse (result);
}

} // extern "C"
