/* TvxFlowCombiner: combines the flow returns of an element's source pads into
 * the one its streaming thread should act on (demuxers, tees). */
#pragma once

#include <tvx/tvx-pad.h>

G_BEGIN_DECLS

typedef struct _TvxFlowCombiner TvxFlowCombiner;

#define TVX_TYPE_FLOW_COMBINER (tvx_flow_combiner_get_type ())

TVX_API GType tvx_flow_combiner_get_type (void);

/* (transfer full) an empty combiner */
TVX_API TvxFlowCombiner *tvx_flow_combiner_new (void) TVX_NOEXCEPT;
TVX_API TvxFlowCombiner *tvx_flow_combiner_ref (TvxFlowCombiner *combiner) TVX_NOEXCEPT;
TVX_API void tvx_flow_combiner_unref (TvxFlowCombiner *combiner) TVX_NOEXCEPT;
TVX_API void tvx_flow_combiner_free (TvxFlowCombiner *combiner) TVX_NOEXCEPT;

/* The combiner holds a reference to each pad it combines. */
TVX_API void tvx_flow_combiner_add_pad (TvxFlowCombiner *combiner, TvxPad *pad) TVX_NOEXCEPT;
TVX_API void tvx_flow_combiner_remove_pad (TvxFlowCombiner *combiner, TvxPad *pad) TVX_NOEXCEPT;
/* Removes every pad. */
TVX_API void tvx_flow_combiner_clear (TvxFlowCombiner *combiner) TVX_NOEXCEPT;
/* Forgets the last combined value (after a flush). */
TVX_API void tvx_flow_combiner_reset (TvxFlowCombiner *combiner) TVX_NOEXCEPT;

/* Combines `fret` with the last flow return of every pad: an error (below
 * EOS: not-negotiated, error, not-supported) or FLUSHING in `fret` is
 * returned at once, and one on a pad (the worst error, else FLUSHING) is the
 * result; NOT_LINKED when every pad is NOT_LINKED; EOS when every linked pad
 * is EOS (EOS wins over NOT_LINKED); else OK. The result does not depend on
 * the order of the pads. */
TVX_API TvxFlowReturn tvx_flow_combiner_update_flow (TvxFlowCombiner *combiner, TvxFlowReturn fret) TVX_NOEXCEPT;
/* The same, for `fret` as the result of a push on `pad`. */
TVX_API TvxFlowReturn tvx_flow_combiner_update_pad_flow (TvxFlowCombiner *combiner, TvxPad *pad,
                                                         TvxFlowReturn fret) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxFlowCombiner, tvx_flow_combiner_unref)

G_END_DECLS
