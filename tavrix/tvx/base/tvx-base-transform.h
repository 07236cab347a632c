/* TvxBaseTransform: the base of filters with one sink and one src pad that
 * turn each input buffer into an output buffer: caps negotiation through
 * transform_caps, passthrough and in-place modes, QoS. */
#pragma once

#include <tvx/tvx-element.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-buffer.h>
#include <tvx/tvx-meta.h>
#include <tvx/tvx-segment.h>

G_BEGIN_DECLS

#define TVX_TYPE_BASE_TRANSFORM (tvx_base_transform_get_type ())
TVX_API G_DECLARE_DERIVABLE_TYPE (TvxBaseTransform, tvx_base_transform, TVX, BASE_TRANSFORM, TvxElement)

#define TVX_BASE_TRANSFORM_CAST(obj) ((TvxBaseTransform *) (obj))
#define TVX_BASE_TRANSFORM_SINK_PAD(obj) (tvx_base_transform_get_sink_pad (TVX_BASE_TRANSFORM_CAST (obj)))
#define TVX_BASE_TRANSFORM_SRC_PAD(obj) (tvx_base_transform_get_src_pad (TVX_BASE_TRANSFORM_CAST (obj)))
/* A flow return of generate_output: no buffer this time, keep going. */
#define TVX_BASE_TRANSFORM_FLOW_DROPPED TVX_FLOW_CUSTOM_SUCCESS

struct _TvxBaseTransformClass {
  TvxElementClass parent_class;

  /* passthrough when the input and output caps are equal */
  gboolean passthrough_on_same_caps;
  /* call transform_ip on buffers that pass through */
  gboolean transform_ip_on_passthrough;

  /* (transfer full) the caps on the other pad for `caps` on the pad of
   * `direction`, intersected with `filter` (caps on the other pad) when given;
   * default: the same caps */
  TvxCaps *(*transform_caps) (TvxBaseTransform *trans, TvxPadDirection direction, TvxCaps *caps,
                              TvxCaps *filter);
  /* othercaps (transfer full), (transfer full) fixed caps; default: tvx_caps_fixate */
  TvxCaps *(*fixate_caps) (TvxBaseTransform *trans, TvxPadDirection direction, TvxCaps *caps,
                           TvxCaps *othercaps);
  gboolean (*accept_caps) (TvxBaseTransform *trans, TvxPadDirection direction, TvxCaps *caps);
  gboolean (*set_caps) (TvxBaseTransform *trans, TvxCaps *incaps, TvxCaps *outcaps);
  gboolean (*query) (TvxBaseTransform *trans, TvxPadDirection direction, TvxQuery *query);

  gboolean (*decide_allocation) (TvxBaseTransform *trans, TvxQuery *query);
  /* decide_query (nullable): the query downstream answered, in passthrough */
  gboolean (*propose_allocation) (TvxBaseTransform *trans, TvxQuery *decide_query, TvxQuery *query);

  /* the size of the buffer on the other pad for `size` bytes with `caps` */
  gboolean (*transform_size) (TvxBaseTransform *trans, TvxPadDirection direction, TvxCaps *caps, gsize size,
                              TvxCaps *othercaps, gsize *othersize);
  gboolean (*get_unit_size) (TvxBaseTransform *trans, TvxCaps *caps, gsize *size);

  gboolean (*start) (TvxBaseTransform *trans);
  gboolean (*stop) (TvxBaseTransform *trans);

  /* event (transfer full) */
  gboolean (*sink_event) (TvxBaseTransform *trans, TvxEvent *event);
  gboolean (*src_event) (TvxBaseTransform *trans, TvxEvent *event);

  /* *outbuf (out) (transfer full): the buffer transform writes into */
  TvxFlowReturn (*prepare_output_buffer) (TvxBaseTransform *trans, TvxBuffer *input, TvxBuffer **outbuf);
  gboolean (*copy_metadata) (TvxBaseTransform *trans, TvxBuffer *input, TvxBuffer *outbuf);
  /* whether `meta` of inbuf goes onto outbuf */
  gboolean (*transform_meta) (TvxBaseTransform *trans, TvxBuffer *outbuf, TvxMeta *meta, TvxBuffer *inbuf);
  void (*before_transform) (TvxBaseTransform *trans, TvxBuffer *buffer);

  /* input (transfer full): keeps the input for generate_output */
  TvxFlowReturn (*submit_input_buffer) (TvxBaseTransform *trans, gboolean is_discont, TvxBuffer *input);
  /* *outbuf (out) (transfer full) (nullable): the next output, NULL when done */
  TvxFlowReturn (*generate_output) (TvxBaseTransform *trans, TvxBuffer **outbuf);

  TvxFlowReturn (*transform) (TvxBaseTransform *trans, TvxBuffer *inbuf, TvxBuffer *outbuf);
  TvxFlowReturn (*transform_ip) (TvxBaseTransform *trans, TvxBuffer *buf);

  gpointer padding[8];
};

/* (transfer none) */
TVX_API TvxPad *tvx_base_transform_get_sink_pad (TvxBaseTransform *trans) TVX_NOEXCEPT;
TVX_API TvxPad *tvx_base_transform_get_src_pad (TvxBaseTransform *trans) TVX_NOEXCEPT;

TVX_API void tvx_base_transform_set_passthrough (TvxBaseTransform *trans, gboolean passthrough) TVX_NOEXCEPT;
TVX_API gboolean tvx_base_transform_is_passthrough (TvxBaseTransform *trans) TVX_NOEXCEPT;
TVX_API void tvx_base_transform_set_in_place (TvxBaseTransform *trans, gboolean in_place) TVX_NOEXCEPT;
TVX_API gboolean tvx_base_transform_is_in_place (TvxBaseTransform *trans) TVX_NOEXCEPT;
/* Buffers with the GAP flag reach transform only when gap-aware. */
TVX_API void tvx_base_transform_set_gap_aware (TvxBaseTransform *trans, gboolean gap_aware) TVX_NOEXCEPT;
/* Negotiation prefers output caps equal to the input caps (default TRUE). */
TVX_API void tvx_base_transform_set_prefer_passthrough (TvxBaseTransform *trans, gboolean prefer) TVX_NOEXCEPT;
TVX_API void tvx_base_transform_set_qos_enabled (TvxBaseTransform *trans, gboolean enabled) TVX_NOEXCEPT;
TVX_API gboolean tvx_base_transform_is_qos_enabled (TvxBaseTransform *trans) TVX_NOEXCEPT;
/* Records QoS values from downstream: buffers ending before
 * timestamp + diff (running time) are dropped while QoS is on. */
TVX_API void tvx_base_transform_update_qos (TvxBaseTransform *trans, gdouble proportion, TvxClockTimeDiff diff,
                                            TvxClockTime timestamp) TVX_NOEXCEPT;
/* Asks upstream to negotiate again. */
TVX_API void tvx_base_transform_reconfigure_sink (TvxBaseTransform *trans) TVX_NOEXCEPT;
/* Negotiates the output again before the next buffer. */
TVX_API void tvx_base_transform_reconfigure_src (TvxBaseTransform *trans) TVX_NOEXCEPT;
/* Replaces the output caps (with the same input caps); pushes a CAPS event. */
TVX_API gboolean tvx_base_transform_update_src_caps (TvxBaseTransform *trans, TvxCaps *updated_caps) TVX_NOEXCEPT;
/* Copies the input segment. */
TVX_API void tvx_base_transform_get_segment (TvxBaseTransform *trans, TvxSegment *segment) TVX_NOEXCEPT;
/* (transfer full) (nullable): an output buffer of size bytes from the pool
 * chosen with downstream, for subclasses that make their own output */
TVX_API TvxBuffer *tvx_base_transform_new_output_buffer (TvxBaseTransform *trans, gsize size) TVX_NOEXCEPT;

G_END_DECLS
