/* TvxPushSrc: maps TvxBaseSrc's offset-based vfuncs onto offset-free ones. */
#include "tvx-push-src.h"

// Installs wrappers in the base class's slots that drop the offset and look up the instance's own
// create, alloc or fill on each call. Missing create and alloc fall back to the parent, but a
// missing fill returns NOT_SUPPORTED, so a subclass needs either create or fill.
G_DEFINE_TYPE (TvxPushSrc, tvx_push_src, TVX_TYPE_BASE_SRC)

namespace {

TvxFlowReturn
push_create (TvxBaseSrc *bsrc, guint64, guint, TvxBuffer **buf) noexcept
{
  auto *src = TVX_PUSH_SRC (bsrc);
  TvxPushSrcClass *klass = TVX_PUSH_SRC_GET_CLASS (src);
  // The fallback goes through tvx_push_src_parent_class because the base create slot in klass
  // normally holds push_create itself and would recurse.
  if (klass->create)
    return klass->create (src, buf);
  /* no create of its own: the base class's alloc + fill path */
  return TVX_BASE_SRC_CLASS (tvx_push_src_parent_class)->create (bsrc, 0, 0, buf);
}

TvxFlowReturn
push_alloc (TvxBaseSrc *bsrc, guint64, guint size, TvxBuffer **buf) noexcept
{
  auto *src = TVX_PUSH_SRC (bsrc);
  TvxPushSrcClass *klass = TVX_PUSH_SRC_GET_CLASS (src);
  // A subclass alloc picks its own size; otherwise a size of 0 becomes the blocksize, while 512
  // stays 512.
  if (klass->alloc)
    return klass->alloc (src, buf);
  /* the base class's pool */
  return TVX_BASE_SRC_CLASS (tvx_push_src_parent_class)->alloc (bsrc, 0, size ? size : tvx_base_src_get_blocksize (bsrc),
                                                                buf);
}

TvxFlowReturn
push_fill (TvxBaseSrc *bsrc, guint64, guint, TvxBuffer *buf) noexcept
{
  auto *src = TVX_PUSH_SRC (bsrc);
  TvxPushSrcClass *klass = TVX_PUSH_SRC_GET_CLASS (src);
  if (!klass->fill)
    return TVX_FLOW_NOT_SUPPORTED;
  return klass->fill (src, buf);
}

gboolean
push_query (TvxBaseSrc *src, TvxQuery *query) noexcept
{
  /* no offsets: pull mode cannot be offered */
  if (TVX_QUERY_TYPE (query) == TVX_QUERY_SCHEDULING) {
    tvx_query_set_scheduling (query, TvxSchedulingFlags (0), 1, -1, 0);
    // PUSH is the one mode added, and returning without chaining up keeps the parent from adding
    // others.
    tvx_query_add_scheduling_mode (query, TVX_PAD_MODE_PUSH);
    return TRUE;
  }
  return TVX_BASE_SRC_CLASS (tvx_push_src_parent_class)->query (src, query);
}

} // namespace

static void
tvx_push_src_init (TvxPushSrc *)
{
}

static void
tvx_push_src_class_init (TvxPushSrcClass *klass)
{
  // These are the base class's slots; the same-named TvxPushSrcClass members stay null, which the
  // wrappers test for.
  TvxBaseSrcClass *base_class = TVX_BASE_SRC_CLASS (klass);
  base_class->create = push_create;
  base_class->alloc = push_alloc;
  base_class->fill = push_fill;
  base_class->query = push_query;
}
