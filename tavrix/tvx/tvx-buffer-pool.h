/* TvxBufferPool: buffers of one size made once and handed out again, so a
 * source or a decoder allocates nothing per buffer in steady state. */
#pragma once

#include <tvx/tvx-object.h>
#include <tvx/tvx-buffer.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-structure.h>

G_BEGIN_DECLS

#define TVX_TYPE_BUFFER_POOL (tvx_buffer_pool_get_type ())
#define TVX_BUFFER_POOL(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), TVX_TYPE_BUFFER_POOL, TvxBufferPool))
#define TVX_IS_BUFFER_POOL(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TVX_TYPE_BUFFER_POOL))
#define TVX_BUFFER_POOL_CAST(obj) ((TvxBufferPool *) (obj))

typedef struct _TvxBufferPool TvxBufferPool;
typedef struct _TvxBufferPoolClass TvxBufferPoolClass;

struct _TvxBufferPool {
  TvxObject object;
  gpointer priv;
  gpointer _tvx_reserved[4];
};

struct _TvxBufferPoolClass {
  TvxObjectClass parent_class;
  gpointer padding[8];
};

typedef enum {
  TVX_BUFFER_POOL_ACQUIRE_FLAG_NONE = 0,
  /* answer TVX_FLOW_EOS at once instead of waiting when max buffers are out */
  TVX_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT = (1 << 1),
} TvxBufferPoolAcquireFlags;

typedef struct {
  TvxFormat format;
  gint64 start;
  gint64 stop;
  TvxBufferPoolAcquireFlags flags;
  gpointer _tvx_reserved[4];
} TvxBufferPoolAcquireParams;

TVX_API GType tvx_buffer_pool_get_type (void);
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxBufferPool, g_object_unref)

/* Returns: (transfer full): a new, unconfigured, inactive pool */
TVX_API TvxBufferPool *tvx_buffer_pool_new (void) TVX_NOEXCEPT;

/* Returns: (transfer full): a copy of the configuration */
TVX_API TvxStructure *tvx_buffer_pool_get_config (TvxBufferPool *pool) TVX_NOEXCEPT;
/* config (transfer full). FALSE, and the configuration kept, while the pool
 * is active or when the parameters are unusable (no size, min > max). */
TVX_API gboolean tvx_buffer_pool_set_config (TvxBufferPool *pool, TvxStructure *config) TVX_NOEXCEPT;
/* caps (nullable); max 0: no limit */
TVX_API void tvx_buffer_pool_config_set_params (TvxStructure *config, TvxCaps *caps, guint size, guint min_buffers,
                                                guint max_buffers) TVX_NOEXCEPT;
/* caps (out) (transfer none) (optional); the others (out) (optional) */
TVX_API gboolean tvx_buffer_pool_config_get_params (TvxStructure *config, TvxCaps **caps, guint *size,
                                                    guint *min_buffers, guint *max_buffers) TVX_NOEXCEPT;

/* Activating makes the min buffers; deactivating frees the idle ones (those
 * still out are freed when they come back). */
TVX_API gboolean tvx_buffer_pool_set_active (TvxBufferPool *pool, gboolean active) TVX_NOEXCEPT;
TVX_API gboolean tvx_buffer_pool_is_active (TvxBufferPool *pool) TVX_NOEXCEPT;
/* While flushing, acquiring answers TVX_FLOW_FLUSHING and waiters wake up. */
TVX_API void tvx_buffer_pool_set_flushing (TvxBufferPool *pool, gboolean flushing) TVX_NOEXCEPT;

/* *buffer (out) (transfer full): a buffer of the configured size, with no
 * timestamps, offsets, flags or metas. It comes back to the pool when its
 * last reference drops. Waits while max buffers are out, unless DONTWAIT
 * (then TVX_FLOW_EOS); TVX_FLOW_FLUSHING when inactive or flushing.
 * params (nullable). */
TVX_API TvxFlowReturn tvx_buffer_pool_acquire_buffer (TvxBufferPool *pool, TvxBuffer **buffer,
                                                      TvxBufferPoolAcquireParams *params) TVX_NOEXCEPT;
/* The pool a buffer came from, or NULL. */
TVX_API TvxBufferPool *tvx_buffer_get_pool (TvxBuffer *buffer) TVX_NOEXCEPT;

G_END_DECLS
