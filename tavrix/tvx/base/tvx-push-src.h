/* TvxPushSrc: a TvxBaseSrc for sources that produce buffers in their own
 * sizes and do not read at offsets (live captures, generators). */
#pragma once

#include <tvx/base/tvx-base-src.h>

G_BEGIN_DECLS

#define TVX_TYPE_PUSH_SRC (tvx_push_src_get_type ())
TVX_API G_DECLARE_DERIVABLE_TYPE (TvxPushSrc, tvx_push_src, TVX, PUSH_SRC, TvxBaseSrc)

struct _TvxPushSrcClass {
  TvxBaseSrcClass parent_class;

  /* *buf (out) (transfer full); default: alloc then fill */
  TvxFlowReturn (*create) (TvxPushSrc *src, TvxBuffer **buf);
  TvxFlowReturn (*alloc) (TvxPushSrc *src, TvxBuffer **buf);
  TvxFlowReturn (*fill) (TvxPushSrc *src, TvxBuffer *buf);

  gpointer padding[8];
};

G_END_DECLS
