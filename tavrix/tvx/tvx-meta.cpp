/* Metas: the registries of meta apis and meta infos (one lock, never held while
 * a meta function runs), and the metas of each buffer in insertion order. */
#include "tvx-buffer-private.hh"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

using tvx::BufferImpl;
using tvx::buffer_impl;

namespace {

struct ApiEntry {
  std::vector<GQuark> tags;
  tvx::StrvPtr tag_names; /* NULL-terminated, never empty of its terminator */
};

struct Registry {
  std::mutex lock;
  std::unordered_map<GType, std::unique_ptr<ApiEntry>> apis;     // under lock
  std::map<std::string, std::unique_ptr<TvxMetaInfo>> infos;    // under lock, by impl name
};

Registry &
registry () noexcept
{
  static Registry *r = new Registry ();
  return *r;
}

void
free_meta (TvxBuffer *buffer, TvxMeta *meta) noexcept
{
  if (meta->info->free_func)
    meta->info->free_func (meta, buffer);
  g_free (meta);
}

} // namespace

void
tvx::buffer_free_metas (TvxBuffer *buffer) noexcept
{
  BufferImpl *buf = buffer_impl (buffer);
  std::vector<TvxMeta *> metas;
  metas.swap (buf->metas);
  for (TvxMeta *meta : metas)
    free_meta (buffer, meta);
}

void
tvx::buffer_copy_metas (TvxBuffer *dest, TvxBuffer *src, bool region, gsize offset, gsize size) noexcept
{
  TvxMetaTransformCopy copy_data{ region, offset, size };
  /* a transform may add metas to dest only; src is not changed while we walk it */
  for (TvxMeta *meta : buffer_impl (src)->metas) {
    const TvxMetaInfo *info = meta->info;
    if (!info->transform_func)
      continue;
    info->transform_func (dest, meta, src, TVX_META_TRANSFORM_COPY_QUARK, &copy_data);
  }
}

extern "C" {

GQuark
tvx_meta_transform_copy_get_quark (void) noexcept
{
  static GQuark quark = g_quark_from_static_string ("tvx-copy");
  return quark;
}

/**
 * tvx_meta_api_type_register:
 * @tags: (nullable) (array zero-terminated=1): tags of the api
 * Returns: the api's type, the same for every registration of a name; 0 when the
 * name belongs to a type that is not a meta api.
 */
GType
tvx_meta_api_type_register (const gchar *api, const gchar **tags) noexcept
{
  g_return_val_if_fail (api != nullptr, G_TYPE_INVALID);
  Registry &r = registry ();
  std::scoped_lock guard (r.lock);
  GType type = g_type_from_name (api);
  if (type != G_TYPE_INVALID)
    return r.apis.count (type) ? type : G_TYPE_INVALID;
  type = g_pointer_type_register_static (api);
  if (type == G_TYPE_INVALID)
    return G_TYPE_INVALID;
  auto entry = std::make_unique<ApiEntry> ();
  entry->tag_names.reset (g_strdupv (const_cast<gchar **> (tags)));
  if (!entry->tag_names)
    entry->tag_names.reset (g_new0 (gchar *, 1));
  for (gchar **t = entry->tag_names.get (); *t; t++)
    entry->tags.push_back (g_quark_from_string (*t));
  r.apis.emplace (type, std::move (entry));
  return type;
}

gboolean
tvx_meta_api_type_has_tag (GType api, GQuark tag) noexcept
{
  g_return_val_if_fail (api != G_TYPE_INVALID, FALSE);
  g_return_val_if_fail (tag != 0, FALSE);
  Registry &r = registry ();
  std::scoped_lock guard (r.lock);
  auto it = r.apis.find (api);
  if (it == r.apis.end ())
    return FALSE;
  auto &tags = it->second->tags;
  return std::find (tags.begin (), tags.end (), tag) != tags.end ();
}

const gchar *const *
tvx_meta_api_type_get_tags (GType api) noexcept
{
  g_return_val_if_fail (api != G_TYPE_INVALID, nullptr);
  Registry &r = registry ();
  std::scoped_lock guard (r.lock);
  auto it = r.apis.find (api);
  /* entries are never removed, so the text outlives the lock */
  return it == r.apis.end () ? nullptr : it->second->tag_names.get ();
}

gboolean
tvx_meta_api_type_is_registered (GType api) noexcept
{
  Registry &r = registry ();
  std::scoped_lock guard (r.lock);
  return r.apis.count (api) != 0;
}

/**
 * tvx_meta_register: (skip)
 * Meta implementations are C: the functions work on the C structure of the meta.
 *
 * Returns: (transfer none) (nullable): the info of impl, valid for the life of
 * the process; NULL when impl is already registered differently or names another type.
 */
const TvxMetaInfo *
tvx_meta_register (GType api, const gchar *impl, gsize size, TvxMetaInitFunction init_func,
                   TvxMetaFreeFunction free_func, TvxMetaTransformFunction transform_func) noexcept
{
  g_return_val_if_fail (api != G_TYPE_INVALID, nullptr);
  g_return_val_if_fail (impl != nullptr, nullptr);
  g_return_val_if_fail (size >= sizeof (TvxMeta), nullptr);
  Registry &r = registry ();
  std::scoped_lock guard (r.lock);
  g_return_val_if_fail (r.apis.count (api) != 0, nullptr);
  auto it = r.infos.find (impl);
  if (it != r.infos.end ()) {
    const TvxMetaInfo *info = it->second.get ();
    bool same = info->api == api && info->size == size && info->init_func == init_func &&
                info->free_func == free_func && info->transform_func == transform_func;
    return same ? info : nullptr;
  }
  if (g_type_from_name (impl) != G_TYPE_INVALID)
    return nullptr;
  GType type = g_pointer_type_register_static (impl);
  if (type == G_TYPE_INVALID)
    return nullptr;
  auto info = std::make_unique<TvxMetaInfo> ();
  info->api = api;
  info->type = type;
  info->size = size;
  info->init_func = init_func;
  info->free_func = free_func;
  info->transform_func = transform_func;
  const TvxMetaInfo *result = info.get ();
  r.infos.emplace (impl, std::move (info));
  return result;
}

const TvxMetaInfo *
tvx_meta_get_info (const gchar *impl) noexcept
{
  g_return_val_if_fail (impl != nullptr, nullptr);
  Registry &r = registry ();
  std::scoped_lock guard (r.lock);
  auto it = r.infos.find (impl);
  return it == r.infos.end () ? nullptr : it->second.get ();
}

/**
 * tvx_buffer_add_meta:
 * Returns: (transfer none) (nullable)
 */
TvxMeta *
tvx_buffer_add_meta (TvxBuffer *buffer, const TvxMetaInfo *info, gpointer params) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), nullptr);
  g_return_val_if_fail (info != nullptr, nullptr);
  g_return_val_if_fail (tvx_buffer_is_writable (buffer), nullptr);
  auto *meta = static_cast<TvxMeta *> (g_malloc0 (info->size));
  meta->info = info;
  if (info->init_func && !info->init_func (meta, params, buffer)) {
    g_free (meta);
    return nullptr;
  }
  buffer_impl (buffer)->metas.push_back (meta);
  return meta;
}

/**
 * tvx_buffer_get_meta:
 * Returns: (transfer none) (nullable)
 */
TvxMeta *
tvx_buffer_get_meta (TvxBuffer *buffer, GType api) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), nullptr);
  for (TvxMeta *meta : buffer_impl (buffer)->metas)
    if (meta->info->api == api)
      return meta;
  return nullptr;
}

guint
tvx_buffer_get_n_meta (TvxBuffer *buffer, GType api) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), 0);
  auto &metas = buffer_impl (buffer)->metas;
  if (api == G_TYPE_INVALID)
    return metas.size ();
  return std::count_if (metas.begin (), metas.end (), [api] (TvxMeta *m) { return m->info->api == api; });
}

gboolean
tvx_buffer_remove_meta (TvxBuffer *buffer, TvxMeta *meta) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), FALSE);
  g_return_val_if_fail (meta != nullptr, FALSE);
  g_return_val_if_fail (tvx_buffer_is_writable (buffer), FALSE);
  if (TVX_META_FLAG_IS_SET (meta, TVX_META_FLAG_LOCKED))
    return FALSE;
  auto &metas = buffer_impl (buffer)->metas;
  auto it = std::find (metas.begin (), metas.end (), meta);
  if (it == metas.end ())
    return FALSE;
  metas.erase (it);
  free_meta (buffer, meta);
  return TRUE;
}

/* The state holds the index of the next meta to look at, plus one. */
/**
 * tvx_buffer_iterate_meta_filtered:
 * Returns: (transfer none) (nullable)
 */
TvxMeta *
tvx_buffer_iterate_meta_filtered (TvxBuffer *buffer, gpointer *state, GType api) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), nullptr);
  g_return_val_if_fail (state != nullptr, nullptr);
  auto &metas = buffer_impl (buffer)->metas;
  gsize i = *state ? GPOINTER_TO_SIZE (*state) - 1 : 0;
  for (; i < metas.size (); i++) {
    if (api == G_TYPE_INVALID || metas[i]->info->api == api) {
      *state = GSIZE_TO_POINTER (i + 2);
      return metas[i];
    }
  }
  *state = GSIZE_TO_POINTER (metas.size () + 1);
  return nullptr;
}

/**
 * tvx_buffer_iterate_meta:
 * Returns: (transfer none) (nullable)
 */
TvxMeta *
tvx_buffer_iterate_meta (TvxBuffer *buffer, gpointer *state) noexcept
{
  return tvx_buffer_iterate_meta_filtered (buffer, state, G_TYPE_INVALID);
}

/**
 * tvx_buffer_foreach_meta:
 * @func: (scope call)
 */
gboolean
tvx_buffer_foreach_meta (TvxBuffer *buffer, TvxBufferForeachMetaFunc func, gpointer user_data) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), FALSE);
  g_return_val_if_fail (func != nullptr, FALSE);
  auto &metas = buffer_impl (buffer)->metas;
  /* by index: func may add metas (they are visited too); it removes one only by
   * clearing *meta */
  for (gsize i = 0; i < metas.size ();) {
    TvxMeta *meta = metas[i];
    TvxMeta *kept = meta;
    gboolean more = func (buffer, &kept, user_data);
    if (!kept && !TVX_META_FLAG_IS_SET (meta, TVX_META_FLAG_LOCKED)) {
      g_return_val_if_fail (tvx_buffer_is_writable (buffer), FALSE);
      metas.erase (metas.begin () + i);
      free_meta (buffer, meta);
    } else {
      i++;
    }
    if (!more)
      return FALSE;
  }
  return TRUE;
}

} // extern "C"
