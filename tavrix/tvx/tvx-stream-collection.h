/* TvxStreamCollection: the set of streams a source or demuxer offers, posted and
 * sent downstream so that applications can select among them. */
#pragma once

#include <tvx/tvx-stream.h>

G_BEGIN_DECLS

#define TVX_TYPE_STREAM_COLLECTION (tvx_stream_collection_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxStreamCollection, tvx_stream_collection, TVX, STREAM_COLLECTION, TvxObject)

/* upstream_id (nullable): the id of the stream this collection was made from */
TVX_API TvxStreamCollection *tvx_stream_collection_new (const gchar *upstream_id) TVX_NOEXCEPT;
TVX_API const gchar *tvx_stream_collection_get_upstream_id (TvxStreamCollection *collection) TVX_NOEXCEPT;
TVX_API guint tvx_stream_collection_get_size (TvxStreamCollection *collection) TVX_NOEXCEPT;
/* (transfer none) (nullable) */
TVX_API TvxStream *tvx_stream_collection_get_stream (TvxStreamCollection *collection, guint index) TVX_NOEXCEPT;
/* stream (transfer full); FALSE (and the stream dropped) when it is already in the collection */
TVX_API gboolean tvx_stream_collection_add_stream (TvxStreamCollection *collection, TvxStream *stream) TVX_NOEXCEPT;

G_END_DECLS
