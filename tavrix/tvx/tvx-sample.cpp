/* Samples: a buffer or buffer list with its caps, segment and info. A writable
 * sample is changed only by its single owner. */
#include "tvx-sample.h"
#include "tvx-glue.hh"

namespace {

// Bundles a buffer, a buffer list, caps, a segment and an info structure into one refcounted mini
// object. The public type shows only the mini object header, and the accessors check the type,
// then reach the fields through impl_of. Buffer, list and caps are held by reference and the
// segment by value, while info is owned outright and linked to the sample's refcount. Setters
// refuse a sample that is not writable, and getters lend out what the sample still holds.
// sample_free releases everything once the last reference goes.
struct SampleImpl : TvxSample {
  TvxBuffer *buffer = nullptr;
  TvxBufferList *buffer_list = nullptr;
  TvxCaps *caps = nullptr;
  TvxSegment segment{};
  TvxStructure *info = nullptr; /* its parent refcount is the sample's */
};

SampleImpl *
impl_of (const TvxSample *sample) noexcept
{
  // The downcast holds only for samples made by tvx_sample_new, which allocates a SampleImpl.
  // Const is dropped so that tvx_sample_copy can use it too; it only reads through the result.
  return static_cast<SampleImpl *> (const_cast<TvxSample *> (sample));
}

void
drop_info (SampleImpl *s) noexcept
{
  if (!s->info)
    return;
  // The structure still points at the sample's refcount, so the link is cut before it is freed.
  tvx_structure_set_parent_refcount (s->info, nullptr);
  tvx_structure_free (s->info);
  s->info = nullptr;
}

void
sample_free (TvxMiniObject *obj) noexcept
{
  SampleImpl *s = impl_of (TVX_SAMPLE_CAST (obj));
  if (s->buffer)
    tvx_buffer_unref (s->buffer);
  if (s->buffer_list)
    tvx_buffer_list_unref (s->buffer_list);
  if (s->caps)
    tvx_caps_unref (s->caps);
  // Must come before the delete, because info points into the sample's memory.
  drop_info (s);
  delete s;
}

// Adapter for tvx_mini_object_init, so a copy made through the mini object follows the same rules
// as tvx_sample_copy.
TvxMiniObject *
sample_copy_func (const TvxMiniObject *obj) noexcept
{
  return TVX_MINI_OBJECT_CAST (tvx_sample_copy (TVX_SAMPLE_CAST (obj)));
}

} // namespace

// Copying a boxed sample value takes another reference, so both values share one sample.
G_DEFINE_BOXED_TYPE (TvxSample, tvx_sample, tvx_sample_ref, tvx_sample_unref)

extern "C" {

/**
 * tvx_sample_new:
 * @info: (transfer full) (nullable)
 * @buffer: (nullable)
 * @caps: (nullable)
 * @segment: (nullable)
 * Returns: (transfer full) (nullable): NULL when info already belongs elsewhere.
 */
TvxSample *
tvx_sample_new (TvxBuffer *buffer, TvxCaps *caps, const TvxSegment *segment, TvxStructure *info) noexcept
{
  g_return_val_if_fail (buffer == nullptr || TVX_IS_BUFFER (buffer), nullptr);
  g_return_val_if_fail (caps == nullptr || TVX_IS_CAPS (caps), nullptr);
  auto *s = new SampleImpl ();
  // Set up before tvx_sample_set_info runs below, since that checks the type and the single owner
  // and hands out the refcount's address.
  tvx_mini_object_init (TVX_MINI_OBJECT_CAST (s), 0, TVX_TYPE_SAMPLE, sample_copy_func, nullptr, sample_free);
  if (buffer)
    s->buffer = tvx_buffer_ref (buffer);
  if (caps)
    s->caps = tvx_caps_ref (caps);
  if (segment)
    tvx_segment_copy_into (segment, &s->segment);
  else
    tvx_segment_init (&s->segment, TVX_FORMAT_TIME);
  // When info is refused, s->info is still null, so the unref gives back the buffer and caps
  // references and leaves info with its owner.
  if (info && !tvx_sample_set_info (s, info)) {
    tvx_sample_unref (s);
    return nullptr;
  }
  return s;
}

/**
 * tvx_sample_ref:
 * Returns: (transfer full)
 */
TvxSample *
tvx_sample_ref (TvxSample *sample) noexcept
{
  g_return_val_if_fail (TVX_IS_SAMPLE (sample), nullptr);
  return TVX_SAMPLE_CAST (tvx_mini_object_ref (TVX_MINI_OBJECT_CAST (sample)));
}

void
tvx_sample_unref (TvxSample *sample) noexcept
{
  g_return_if_fail (TVX_IS_SAMPLE (sample));
  tvx_mini_object_unref (TVX_MINI_OBJECT_CAST (sample));
}

/**
 * tvx_sample_copy:
 * Returns: (transfer full)
 */
TvxSample *
tvx_sample_copy (const TvxSample *sample) noexcept
{
  g_return_val_if_fail (TVX_IS_SAMPLE (sample), nullptr);
  SampleImpl *from = impl_of (sample);
  // Info is duplicated because a structure can belong to one sample only; the new sample takes
  // over the duplicate.
  TvxSample *copy = tvx_sample_new (from->buffer, from->caps, &from->segment,
                                    from->info ? tvx_structure_copy (from->info) : nullptr);
  // tvx_sample_new has no list parameter, so the shared list is added afterwards with its own
  // reference.
  if (copy && from->buffer_list)
    impl_of (copy)->buffer_list = tvx_buffer_list_ref (from->buffer_list);
  return copy;
}

/**
 * tvx_sample_get_buffer:
 * Returns: (transfer none) (nullable)
 */
TvxBuffer *
tvx_sample_get_buffer (TvxSample *sample) noexcept
{
  g_return_val_if_fail (TVX_IS_SAMPLE (sample), nullptr);
  return impl_of (sample)->buffer;
}

/**
 * tvx_sample_get_buffer_list:
 * Returns: (transfer none) (nullable)
 */
TvxBufferList *
tvx_sample_get_buffer_list (TvxSample *sample) noexcept
{
  g_return_val_if_fail (TVX_IS_SAMPLE (sample), nullptr);
  return impl_of (sample)->buffer_list;
}

/**
 * tvx_sample_get_caps:
 * Returns: (transfer none) (nullable)
 */
TvxCaps *
tvx_sample_get_caps (TvxSample *sample) noexcept
{
  g_return_val_if_fail (TVX_IS_SAMPLE (sample), nullptr);
  return impl_of (sample)->caps;
}

/**
 * tvx_sample_get_segment:
 * Returns: (transfer none)
 */
TvxSegment *
tvx_sample_get_segment (TvxSample *sample) noexcept
{
  g_return_val_if_fail (TVX_IS_SAMPLE (sample), nullptr);
  // Points into the sample itself, so it lives no longer than the sample, and a later
  // tvx_sample_set_segment changes what it shows.
  return &impl_of (sample)->segment;
}

// The structure stays the sample's; setting another info frees it, and a pointer obtained earlier
// then dangles.
const TvxStructure *
tvx_sample_get_info (TvxSample *sample) noexcept
{
  g_return_val_if_fail (TVX_IS_SAMPLE (sample), nullptr);
  return impl_of (sample)->info;
}

/**
 * tvx_sample_set_buffer:
 * @buffer: (nullable)
 */
void
tvx_sample_set_buffer (TvxSample *sample, TvxBuffer *buffer) noexcept
{
  g_return_if_fail (TVX_IS_SAMPLE (sample));
  g_return_if_fail (buffer == nullptr || TVX_IS_BUFFER (buffer));
  g_return_if_fail (tvx_sample_is_writable (sample));
  tvx_buffer_replace (&impl_of (sample)->buffer, buffer);
}

/**
 * tvx_sample_set_buffer_list:
 * @buffer_list: (nullable)
 */
void
tvx_sample_set_buffer_list (TvxSample *sample, TvxBufferList *buffer_list) noexcept
{
  g_return_if_fail (TVX_IS_SAMPLE (sample));
  g_return_if_fail (buffer_list == nullptr || TVX_IS_BUFFER_LIST (buffer_list));
  g_return_if_fail (tvx_sample_is_writable (sample));
  tvx_buffer_list_replace (&impl_of (sample)->buffer_list, buffer_list);
}

/**
 * tvx_sample_set_caps:
 * @caps: (nullable)
 */
void
tvx_sample_set_caps (TvxSample *sample, TvxCaps *caps) noexcept
{
  g_return_if_fail (TVX_IS_SAMPLE (sample));
  g_return_if_fail (caps == nullptr || TVX_IS_CAPS (caps));
  g_return_if_fail (tvx_sample_is_writable (sample));
  SampleImpl *s = impl_of (sample);
  // Covers null for null as well, and leaves the reference count alone.
  if (s->caps == caps)
    return;
  if (caps)
    tvx_caps_ref (caps);
  if (s->caps)
    tvx_caps_unref (s->caps);
  s->caps = caps;
}

// The segment is copied by value, so later changes to the caller's segment do not reach the
// sample.
void
tvx_sample_set_segment (TvxSample *sample, const TvxSegment *segment) noexcept
{
  g_return_if_fail (TVX_IS_SAMPLE (sample));
  g_return_if_fail (segment != nullptr);
  g_return_if_fail (tvx_sample_is_writable (sample));
  tvx_segment_copy_into (segment, &impl_of (sample)->segment);
}

/**
 * tvx_sample_set_info:
 * @info: (transfer full) (nullable)
 */
gboolean
tvx_sample_set_info (TvxSample *sample, TvxStructure *info) noexcept
{
  g_return_val_if_fail (TVX_IS_SAMPLE (sample), FALSE);
  g_return_val_if_fail (tvx_sample_is_writable (sample), FALSE);
  SampleImpl *s = impl_of (sample);
  // Without this, drop_info below could free the very structure about to be stored.
  if (info == s->info)
    return TRUE;
  // The new info is claimed before the old one is dropped, so a refusal leaves the sample with the
  // info it had.
  if (info && !tvx_structure_set_parent_refcount (info, &s->mini_object.refcount))
    return FALSE;
  drop_info (s);
  s->info = info;
  return TRUE;
}

} // extern "C"
