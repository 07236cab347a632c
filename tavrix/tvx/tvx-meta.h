/* Metas: typed records attached to buffers. An api (a GType with tags) names what
 * a meta means; a meta info (an implementation of an api) says how to make, free
 * and carry it over when a buffer is copied or transformed. */
#pragma once

#include <tvx/tvx-buffer.h>

G_BEGIN_DECLS

typedef struct _TvxMeta TvxMeta;
typedef struct _TvxMetaInfo TvxMetaInfo;

typedef enum {
  TVX_META_FLAG_NONE = 0,
  TVX_META_FLAG_READONLY = (1 << 0),
  TVX_META_FLAG_POOLED = (1 << 1),
  /* the meta cannot be removed */
  TVX_META_FLAG_LOCKED = (1 << 2),
  TVX_META_FLAG_LAST = (1 << 16)
} TvxMetaFlags;

#define TVX_META_FLAGS(meta) (((TvxMeta *) (meta))->flags)
#define TVX_META_FLAG_IS_SET(meta, flag) (!!(TVX_META_FLAGS (meta) & (flag)))
#define TVX_META_FLAG_SET(meta, flag) (TVX_META_FLAGS (meta) = (TvxMetaFlags) (TVX_META_FLAGS (meta) | (flag)))
#define TVX_META_FLAG_UNSET(meta, flag) (TVX_META_FLAGS (meta) = (TvxMetaFlags) (TVX_META_FLAGS (meta) & ~(flag)))

/* Tags an api may carry: the meta describes the memory bytes, so it does not
 * survive changes to them. */
#define TVX_META_TAG_MEMORY_STR "memory"

/* The first member of every meta record. */
struct _TvxMeta {
  TvxMetaFlags flags;
  const TvxMetaInfo *info;
};

/* params is what tvx_buffer_add_meta was given; FALSE refuses the meta. */
typedef gboolean (*TvxMetaInitFunction) (TvxMeta *meta, gpointer params, TvxBuffer *buffer);
typedef void (*TvxMetaFreeFunction) (TvxMeta *meta, TvxBuffer *buffer);
/* Carries meta from buffer over to transbuf; type says how (TVX_META_TRANSFORM_IS_COPY
 * with a TvxMetaTransformCopy as data). FALSE when the meta was not carried over. */
typedef gboolean (*TvxMetaTransformFunction) (TvxBuffer *transbuf, TvxMeta *meta, TvxBuffer *buffer, GQuark type,
                                              gpointer data);

struct _TvxMetaInfo {
  GType api;  /* the api registered with tvx_meta_api_type_register */
  GType type; /* the implementation, named as registered */
  gsize size; /* of the whole record, TvxMeta first */
  TvxMetaInitFunction init_func;
  TvxMetaFreeFunction free_func;
  TvxMetaTransformFunction transform_func;
  gpointer _tvx_reserved[4];
};

/* The data of a copy transform. */
typedef struct {
  gboolean region; /* only part of the buffer was copied */
  gsize offset;
  gsize size;
} TvxMetaTransformCopy;

TVX_API GQuark tvx_meta_transform_copy_get_quark (void) TVX_NOEXCEPT;
#define TVX_META_TRANSFORM_COPY_QUARK (tvx_meta_transform_copy_get_quark ())
#define TVX_META_TRANSFORM_IS_COPY(type) ((type) == TVX_META_TRANSFORM_COPY_QUARK)

/* Registers an api with its tags (nullable, NULL-terminated); registering a name
 * again gives the same type. */
TVX_API GType tvx_meta_api_type_register (const gchar *api, const gchar **tags) TVX_NOEXCEPT;
TVX_API gboolean tvx_meta_api_type_has_tag (GType api, GQuark tag) TVX_NOEXCEPT;
/* (transfer none) NULL-terminated */
TVX_API const gchar *const *tvx_meta_api_type_get_tags (GType api) TVX_NOEXCEPT;
/* TRUE for a type registered as a meta api. */
TVX_API gboolean tvx_meta_api_type_is_registered (GType api) TVX_NOEXCEPT;

/* (transfer none) the info of implementation impl of api; registering the same impl
 * again with the same size gives the first info, with another size NULL. */
TVX_API const TvxMetaInfo *tvx_meta_register (GType api, const gchar *impl, gsize size, TvxMetaInitFunction init_func,
                                              TvxMetaFreeFunction free_func,
                                              TvxMetaTransformFunction transform_func) TVX_NOEXCEPT;
/* (transfer none) (nullable) */
TVX_API const TvxMetaInfo *tvx_meta_get_info (const gchar *impl) TVX_NOEXCEPT;

/* Metas on a buffer, in insertion order. Adding and removing need a writable buffer. */
/* (transfer none) (nullable): NULL when the init function refused it. */
TVX_API TvxMeta *tvx_buffer_add_meta (TvxBuffer *buffer, const TvxMetaInfo *info, gpointer params) TVX_NOEXCEPT;
/* (transfer none) (nullable) the first meta of api */
TVX_API TvxMeta *tvx_buffer_get_meta (TvxBuffer *buffer, GType api) TVX_NOEXCEPT;
/* How many metas of api (G_TYPE_INVALID: of any api) the buffer holds. */
TVX_API guint tvx_buffer_get_n_meta (TvxBuffer *buffer, GType api) TVX_NOEXCEPT;
/* FALSE when the meta is locked or not on the buffer. */
TVX_API gboolean tvx_buffer_remove_meta (TvxBuffer *buffer, TvxMeta *meta) TVX_NOEXCEPT;
/* state (inout) starts as NULL; returns the metas one by one, then NULL. */
TVX_API TvxMeta *tvx_buffer_iterate_meta (TvxBuffer *buffer, gpointer *state) TVX_NOEXCEPT;
TVX_API TvxMeta *tvx_buffer_iterate_meta_filtered (TvxBuffer *buffer, gpointer *state, GType api) TVX_NOEXCEPT;
/* Return FALSE to stop; set *meta to NULL to remove it (writable buffer, unlocked meta). */
typedef gboolean (*TvxBufferForeachMetaFunc) (TvxBuffer *buffer, TvxMeta **meta, gpointer user_data);
/* FALSE when func stopped the walk. */
TVX_API gboolean tvx_buffer_foreach_meta (TvxBuffer *buffer, TvxBufferForeachMetaFunc func,
                                          gpointer user_data) TVX_NOEXCEPT;

G_END_DECLS
