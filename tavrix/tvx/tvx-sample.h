/* TvxSample: a buffer (or buffer list) with the caps and segment it belongs to
 * and an optional info structure, as handed to applications. */
#pragma once

#include <tvx/tvx-buffer.h>
#include <tvx/tvx-buffer-list.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-segment.h>
#include <tvx/tvx-structure.h>

G_BEGIN_DECLS

typedef struct _TvxSample TvxSample;

struct _TvxSample {
  TvxMiniObject mini_object;
};

#define TVX_TYPE_SAMPLE (tvx_sample_get_type ())
#define TVX_SAMPLE(obj) ((TvxSample *) (obj))
#define TVX_SAMPLE_CAST(obj) ((TvxSample *) (obj))
#define TVX_IS_SAMPLE(obj) (TVX_IS_MINI_OBJECT_TYPE ((obj), TVX_TYPE_SAMPLE))

TVX_API GType tvx_sample_get_type (void);

/* (transfer full). buffer, caps, segment (nullable) are referenced or copied; info
 * (nullable) (transfer full) must have no other parent. No segment gives a TIME segment. */
TVX_API TvxSample *tvx_sample_new (TvxBuffer *buffer, TvxCaps *caps, const TvxSegment *segment,
                                   TvxStructure *info) TVX_NOEXCEPT;
TVX_API TvxSample *tvx_sample_ref (TvxSample *sample) TVX_NOEXCEPT;
TVX_API void tvx_sample_unref (TvxSample *sample) TVX_NOEXCEPT;
/* (transfer full) shares buffer, list and caps; copies segment and info */
TVX_API TvxSample *tvx_sample_copy (const TvxSample *sample) TVX_NOEXCEPT;
#define tvx_sample_is_writable(s) tvx_mini_object_is_writable (TVX_MINI_OBJECT_CAST (s))
#define tvx_sample_make_writable(s) TVX_SAMPLE_CAST (tvx_mini_object_make_writable (TVX_MINI_OBJECT_CAST (s)))

/* Getters: (transfer none) (nullable). */
TVX_API TvxBuffer *tvx_sample_get_buffer (TvxSample *sample) TVX_NOEXCEPT;
TVX_API TvxBufferList *tvx_sample_get_buffer_list (TvxSample *sample) TVX_NOEXCEPT;
TVX_API TvxCaps *tvx_sample_get_caps (TvxSample *sample) TVX_NOEXCEPT;
/* (not nullable) */
TVX_API TvxSegment *tvx_sample_get_segment (TvxSample *sample) TVX_NOEXCEPT;
TVX_API const TvxStructure *tvx_sample_get_info (TvxSample *sample) TVX_NOEXCEPT;

/* Setters need a writable sample; the values are referenced or copied. */
TVX_API void tvx_sample_set_buffer (TvxSample *sample, TvxBuffer *buffer) TVX_NOEXCEPT;
TVX_API void tvx_sample_set_buffer_list (TvxSample *sample, TvxBufferList *buffer_list) TVX_NOEXCEPT;
TVX_API void tvx_sample_set_caps (TvxSample *sample, TvxCaps *caps) TVX_NOEXCEPT;
TVX_API void tvx_sample_set_segment (TvxSample *sample, const TvxSegment *segment) TVX_NOEXCEPT;
/* info (nullable) (transfer full); FALSE (info not taken) when it already has a parent */
TVX_API gboolean tvx_sample_set_info (TvxSample *sample, TvxStructure *info) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxSample, tvx_sample_unref)

G_END_DECLS
