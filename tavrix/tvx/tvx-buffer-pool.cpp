/* TvxBufferPool: buffers of one size made once and handed out again.
 *
 * A buffer out of the pool holds a reference to it; when its last reference
 * drops, its dispose function hands it back, and the pool keeps it for the
 * next acquire once it is a fresh buffer again: one block of the configured
 * size, no timestamps, offsets, flags, metas, qdata or weak references. A
 * buffer whose memory was replaced, shared, mapped or grown is freed
 * instead, so nobody ever writes through memory another buffer sees.
 *
 * Locks: the pool's own mutex, never held while a buffer is freed or made
 * (their notifies may run code of others). */
#include "tvx-buffer-pool.h"
#include "tvx-buffer-private.hh"
#include "tvx-caps-private.hh"
#include "tvx-record-private.hh"
#include "tvx-debug.h"
#include "tvx-pad.h"
#include "tvx-query.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

TVX_DEBUG_CATEGORY_STATIC (pool_debug);
#define TVX_CAT_DEFAULT pool_debug

namespace {

struct PoolPrivate {
  std::mutex lock;
  std::condition_variable returned;
  /* below: under lock */
  tvx::RefPtr<TvxCaps> caps;
  guint size = 0, min_buffers = 0, max_buffers = 0;
  bool configured = false;
  bool active = false;
  bool flushing = false;
  guint outstanding = 0;            /* made and not freed: idle or out */
  std::vector<TvxBuffer *> idle;    /* ready for acquire */
};

PoolPrivate *
priv_of (TvxBufferPool *pool) noexcept
{
  return static_cast<PoolPrivate *> (pool->priv);
}

constexpr const char *config_name = "TvxBufferPoolConfig";

gboolean pool_buffer_dispose (TvxMiniObject *obj) noexcept;

/* A new buffer of the pool's size; no lock held. */
TvxBuffer *
make_buffer (TvxBufferPool *, guint size) noexcept
{
  TvxBuffer *buf = tvx_buffer_new_allocate (nullptr, size, nullptr);
  if (buf)
    TVX_MINI_OBJECT_CAST (buf)->dispose = pool_buffer_dispose;
  return buf;
}

/* A buffer coming back: can it start a new life as it is? */
bool
reusable (tvx::BufferImpl *buf, guint size) noexcept
{
  if (buf->memories.size () != 1 || TVX_MINI_OBJECT_FLAG_IS_SET (buf, TVX_MINI_OBJECT_FLAG_LOCK_READONLY))
    return false;
  TvxMemory *mem = buf->memories[0];
  /* one reference (the buffer's) and one holder: not mapped, not shared */
  return TVX_MINI_OBJECT_REFCOUNT_VALUE (mem) == 1 && tvx::memory_is_writable (mem) && mem->maxsize >= size;
}

/* Makes a returned buffer a fresh one. */
void
reset (tvx::BufferImpl *buf, guint size) noexcept
{
  tvx::mini_object_reset_extra (TVX_MINI_OBJECT_CAST (buf));
  tvx::buffer_free_metas (buf);
  buf->pts = buf->dts = buf->duration = TVX_CLOCK_TIME_NONE;
  buf->offset = buf->offset_end = TVX_BUFFER_OFFSET_NONE;
  /* the buffer flags go; the mini-object's own flags stay */
  TVX_MINI_OBJECT_FLAGS (buf) &= (TVX_MINI_OBJECT_FLAG_LAST - 1);
  TvxMemory *mem = buf->memories[0];
  mem->offset = 0;
  mem->size = size;
}

/* The buffer's last reference dropped: back to the pool (FALSE: resurrected)
 * or freed (TRUE). */
gboolean
pool_buffer_dispose (TvxMiniObject *obj) noexcept
{
  auto *buf = tvx::buffer_impl (TVX_BUFFER_CAST (obj));
  TvxBufferPool *pool = buf->pool;
  if (!pool)
    return TRUE;
  buf->pool = nullptr;
  PoolPrivate *priv = priv_of (pool);
  guint size;
  bool keep;
  {
    std::scoped_lock guard (priv->lock);
    size = priv->size;
    keep = priv->active && reusable (buf, size);
  }
  if (keep) {
    reset (buf, size);
    /* alive again: the pool holds the one reference */
    g_atomic_int_set (&obj->refcount, 1);
    std::scoped_lock guard (priv->lock);
    /* deactivated or reconfigured meanwhile: this one goes after all */
    keep = priv->active && priv->size == size;
    if (keep) {
      priv->idle.push_back (buf);
      priv->returned.notify_one ();
    }
  }
  if (!keep) {
    std::scoped_lock guard (priv->lock);
    priv->outstanding--;
    priv->returned.notify_one ();
  }
  g_object_unref (pool);
  if (keep)
    return FALSE;
  if (g_atomic_int_get (&obj->refcount) == 1) {
    /* resurrected above, then refused: freed with a last unref */
    obj->dispose = nullptr;
    tvx_mini_object_unref (obj);
    return FALSE;
  }
  return TRUE;
}

/* Frees buffers made by the pool; no lock held. */
void
free_buffers (std::vector<TvxBuffer *> &buffers) noexcept
{
  for (TvxBuffer *b : buffers) {
    TVX_MINI_OBJECT_CAST (b)->dispose = nullptr;
    tvx_buffer_unref (b);
  }
  buffers.clear ();
}

} // namespace

G_DEFINE_TYPE (TvxBufferPool, tvx_buffer_pool, TVX_TYPE_OBJECT)

static void
tvx_buffer_pool_finalize (GObject *object) noexcept
{
  TvxBufferPool *pool = TVX_BUFFER_POOL (object);
  PoolPrivate *priv = priv_of (pool);
  /* every buffer out holds a reference, so only idle ones are left */
  free_buffers (priv->idle);
  delete priv;
  G_OBJECT_CLASS (tvx_buffer_pool_parent_class)->finalize (object);
}

static void
tvx_buffer_pool_class_init (TvxBufferPoolClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tvx_buffer_pool_finalize;
  TVX_DEBUG_CATEGORY_INIT (pool_debug, "bufferpool", 0, "buffer pools");
}

static void
tvx_buffer_pool_init (TvxBufferPool *pool)
{
  pool->priv = new PoolPrivate ();
}

/**
 * tvx_buffer_pool_new:
 * Returns: (transfer full): a new pool, unconfigured and inactive
 */
TvxBufferPool *
tvx_buffer_pool_new (void) noexcept
{
  auto *pool = TVX_BUFFER_POOL (g_object_new (TVX_TYPE_BUFFER_POOL, nullptr));
  g_object_ref_sink (pool);
  return pool;
}

/**
 * tvx_buffer_pool_config_set_params:
 * @caps: (nullable)
 * @max_buffers: 0 for no limit
 */
void
tvx_buffer_pool_config_set_params (TvxStructure *config, TvxCaps *caps, guint size, guint min_buffers,
                                   guint max_buffers) noexcept
{
  g_return_if_fail (config != nullptr);
  tvx_structure_set (config, "caps", TVX_TYPE_CAPS, caps, "size", G_TYPE_UINT, size, "min-buffers", G_TYPE_UINT,
                     min_buffers, "max-buffers", G_TYPE_UINT, max_buffers, nullptr);
}

/**
 * tvx_buffer_pool_config_get_params:
 * @caps: (out) (optional) (nullable) (transfer none): the caps of the configuration
 * @size: (out) (optional): the size of each buffer
 * @min_buffers: (out) (optional): the buffers made up front
 * @max_buffers: (out) (optional): the most buffers out at once (0: no limit)
 *
 * Returns: TRUE when the configuration holds every parameter
 */
gboolean
tvx_buffer_pool_config_get_params (TvxStructure *config, TvxCaps **caps, guint *size, guint *min_buffers,
                                   guint *max_buffers) noexcept
{
  g_return_val_if_fail (config != nullptr, FALSE);
  if (caps) {
    const GValue *v = tvx_structure_get_value (config, "caps");
    *caps = v && G_VALUE_HOLDS (v, TVX_TYPE_CAPS) ? static_cast<TvxCaps *> (g_value_get_boxed (v)) : nullptr;
  }
  guint s = 0, mn = 0, mx = 0;
  gboolean ok = tvx_structure_get_uint (config, "size", &s) && tvx_structure_get_uint (config, "min-buffers", &mn) &&
                tvx_structure_get_uint (config, "max-buffers", &mx);
  if (size)
    *size = s;
  if (min_buffers)
    *min_buffers = mn;
  if (max_buffers)
    *max_buffers = mx;
  return ok;
}

/**
 * tvx_buffer_pool_get_config:
 *
 * Returns: (transfer full): a copy of the pool's configuration
 */
TvxStructure *
tvx_buffer_pool_get_config (TvxBufferPool *pool) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER_POOL (pool), nullptr);
  PoolPrivate *priv = priv_of (pool);
  TvxStructure *config = tvx_structure_new_empty (config_name);
  std::scoped_lock guard (priv->lock);
  tvx_buffer_pool_config_set_params (config, priv->caps.get (), priv->size, priv->min_buffers, priv->max_buffers);
  return config;
}

/**
 * tvx_buffer_pool_set_config:
 * @config: (transfer full)
 */
gboolean
tvx_buffer_pool_set_config (TvxBufferPool *pool, TvxStructure *config) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER_POOL (pool), FALSE);
  g_return_val_if_fail (config != nullptr, FALSE);
  std::unique_ptr<TvxStructure, decltype (&tvx_structure_free)> owned (config, tvx_structure_free);
  TvxCaps *caps = nullptr;
  guint size = 0, min_buffers = 0, max_buffers = 0;
  if (!tvx_buffer_pool_config_get_params (config, &caps, &size, &min_buffers, &max_buffers) || size == 0 ||
      (max_buffers != 0 && min_buffers > max_buffers)) {
    TVX_WARNING_OBJECT (pool, "unusable configuration: size %u, min %u, max %u", size, min_buffers, max_buffers);
    return FALSE;
  }
  std::vector<TvxBuffer *> stale;
  {
    PoolPrivate *priv = priv_of (pool);
    std::scoped_lock guard (priv->lock);
    if (priv->active) {
      TVX_WARNING_OBJECT (pool, "configured while active: refused");
      return FALSE;
    }
    priv->caps = tvx::make_ref (caps);
    priv->size = size;
    priv->min_buffers = min_buffers;
    priv->max_buffers = max_buffers;
    priv->configured = true;
    stale.swap (priv->idle);
    priv->outstanding -= (guint) stale.size ();
  }
  free_buffers (stale);
  return TRUE;
}

gboolean
tvx_buffer_pool_set_active (TvxBufferPool *pool, gboolean active) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER_POOL (pool), FALSE);
  PoolPrivate *priv = priv_of (pool);
  std::vector<TvxBuffer *> freed;
  guint size, wanted;
  {
    std::scoped_lock guard (priv->lock);
    if (bool (active) == priv->active)
      return TRUE;
    if (!active) {
      priv->active = false;
      freed.swap (priv->idle);
      priv->outstanding -= (guint) freed.size ();
      priv->returned.notify_all ();
    } else if (!priv->configured) {
      TVX_WARNING_OBJECT (pool, "activated without a configuration");
      return FALSE;
    }
    size = priv->size;
    wanted = priv->min_buffers;
  }
  if (!active) {
    free_buffers (freed);
    return TRUE;
  }
  /* the min buffers are made at once, outside the lock */
  std::vector<TvxBuffer *> made;
  for (guint i = 0; i < wanted; i++) {
    TvxBuffer *b = make_buffer (pool, size);
    if (!b) {
      free_buffers (made);
      return FALSE;
    }
    made.push_back (b);
  }
  std::scoped_lock guard (priv->lock);
  priv->active = true;
  priv->flushing = false;
  priv->outstanding += (guint) made.size ();
  priv->idle.insert (priv->idle.end (), made.begin (), made.end ());
  return TRUE;
}

gboolean
tvx_buffer_pool_is_active (TvxBufferPool *pool) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER_POOL (pool), FALSE);
  PoolPrivate *priv = priv_of (pool);
  std::scoped_lock guard (priv->lock);
  return priv->active;
}

void
tvx_buffer_pool_set_flushing (TvxBufferPool *pool, gboolean flushing) noexcept
{
  g_return_if_fail (TVX_IS_BUFFER_POOL (pool));
  PoolPrivate *priv = priv_of (pool);
  std::scoped_lock guard (priv->lock);
  priv->flushing = flushing;
  priv->returned.notify_all ();
}

/**
 * tvx_buffer_pool_acquire_buffer:
 * @buffer: (out) (transfer full): the buffer taken from the pool
 * @params: (nullable): how to acquire
 *
 * Returns: OK, or FLUSHING, EOS or ERROR with no buffer
 */
TvxFlowReturn
tvx_buffer_pool_acquire_buffer (TvxBufferPool *pool, TvxBuffer **buffer, TvxBufferPoolAcquireParams *params) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER_POOL (pool), TVX_FLOW_ERROR);
  g_return_val_if_fail (buffer != nullptr, TVX_FLOW_ERROR);
  *buffer = nullptr;
  const bool dontwait = params && (params->flags & TVX_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT);
  PoolPrivate *priv = priv_of (pool);
  TvxBuffer *buf = nullptr;
  guint size;
  {
    std::unique_lock guard (priv->lock);
    for (;;) {
      if (!priv->active || priv->flushing)
        return TVX_FLOW_FLUSHING;
      if (!priv->idle.empty ()) {
        buf = priv->idle.back ();
        priv->idle.pop_back ();
        break;
      }
      if (priv->max_buffers == 0 || priv->outstanding < priv->max_buffers) {
        priv->outstanding++; /* made below, outside the lock */
        break;
      }
      if (dontwait)
        return TVX_FLOW_EOS;
      priv->returned.wait (guard);
    }
    size = priv->size;
  }
  if (!buf) {
    buf = make_buffer (pool, size);
    if (!buf) {
      std::scoped_lock guard (priv->lock);
      priv->outstanding--;
      priv->returned.notify_one ();
      return TVX_FLOW_ERROR;
    }
  }
  tvx::buffer_impl (buf)->pool = TVX_BUFFER_POOL (g_object_ref (pool));
  *buffer = buf;
  return TVX_FLOW_OK;
}

/**
 * tvx_buffer_get_pool:
 *
 * Returns: (transfer none) (nullable): the pool the buffer returns to
 */
TvxBufferPool *
tvx_buffer_get_pool (TvxBuffer *buffer) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), nullptr);
  return tvx::buffer_impl (buffer)->pool;
}

/* ---- for the base classes ---- */

namespace {

/* An active pool for buffers of `size` bytes out of srcpad (see PoolHolder).
 * Returns: (transfer full) (nullable) */
TvxBufferPool *
negotiate (TvxPad *srcpad, guint size) noexcept
{
  tvx::RefPtr<TvxCaps> caps (tvx_pad_get_current_caps (srcpad));
  tvx::RefPtr<TvxQuery> query (tvx_query_new_allocation (caps.get (), TRUE));
  TvxBufferPool *proposed = nullptr;
  guint psize = 0, min_buffers = 0, max_buffers = 0;
  if (tvx_pad_peer_query (srcpad, query.get ()) && tvx_query_get_n_allocation_pools (query.get ()) > 0)
    tvx_query_parse_nth_allocation_pool (query.get (), 0, &proposed, &psize, &min_buffers, &max_buffers);
  tvx::RefPtr<TvxBufferPool> pool (proposed);
  /* the proposal's pool when it takes our configuration, else our own */
  for (int attempt = 0; attempt < 2; attempt++) {
    if (!pool)
      pool = tvx::take_ref (tvx_buffer_pool_new ());
    TvxStructure *config = tvx_buffer_pool_get_config (pool.get ());
    tvx_buffer_pool_config_set_params (config, caps.get (), MAX (psize, size), min_buffers, max_buffers);
    if (tvx_buffer_pool_set_config (pool.get (), config) && tvx_buffer_pool_set_active (pool.get (), TRUE))
      return pool.release ();
    pool.reset ();
    min_buffers = max_buffers = 0;
  }
  return nullptr;
}

} // namespace

TvxBuffer *
tvx::PoolHolder::alloc (TvxPad *srcpad, gsize size) noexcept
{
  tvx::RefPtr<TvxBufferPool> pool;
  bool choose;
  {
    std::scoped_lock guard (lock_);
    choose = size && size <= G_MAXUINT && (!chosen_ || size > size_);
    if (!choose)
      pool = tvx::make_ref (pool_.get ());
  }
  if (choose) {
    drop ();
    pool.reset (negotiate (srcpad, guint (size)));
    std::scoped_lock guard (lock_);
    pool_ = tvx::make_ref (pool.get ());
    size_ = size;
    chosen_ = true;
  }
  if (pool) {
    guint psize;
    {
      PoolPrivate *priv = priv_of (pool.get ());
      std::scoped_lock guard (priv->lock);
      psize = priv->size;
    }
    TvxBuffer *buf = nullptr;
    if (size <= psize && tvx_buffer_pool_acquire_buffer (pool.get (), &buf, nullptr) == TVX_FLOW_OK) {
      if (size < psize)
        tvx_buffer_set_size (buf, (gssize) size);
      return buf;
    }
  }
  return tvx_buffer_new_allocate (nullptr, size, nullptr);
}

void
tvx::PoolHolder::drop () noexcept
{
  tvx::RefPtr<TvxBufferPool> pool;
  {
    std::scoped_lock guard (lock_);
    pool = std::move (pool_);
    size_ = 0;
    chosen_ = false;
  }
  if (pool)
    tvx_buffer_pool_set_active (pool.get (), FALSE);
}

void
tvx::PoolHolder::set_flushing (bool flushing) noexcept
{
  tvx::RefPtr<TvxBufferPool> pool;
  {
    std::scoped_lock guard (lock_);
    pool = tvx::make_ref (pool_.get ());
  }
  if (pool)
    tvx_buffer_pool_set_flushing (pool.get (), flushing);
}
