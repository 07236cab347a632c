/* The toy codecs plug-in: its element types, the codec element base the
 * encoders and decoders derive from, and the caps helpers they share. */
#pragma once

#include <tvx/base/tvx-base-transform.h>
#include <tvx/tvx-buffer.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-message.h>
#include <tvx/tvx-pad-template.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-query.h>
#include <tvx/tvx-segment.h>
#include <tvx/tvx-value.h>
#include "../../tvx/tvx-buffer-private.hh"
#include "../../tvx/tvx-caps-private.hh"
#include "../../tvx/tvx-record-private.hh"

#include <initializer_list>

G_BEGIN_DECLS

GType tvx_toy_video_enc_get_type (void);
GType tvx_toy_video_dec_get_type (void);
GType tvx_toy_video_parse_get_type (void);
GType tvx_toy_audio_enc_get_type (void);
GType tvx_toy_audio_dec_get_type (void);
GType tvx_toy_image_enc_get_type (void);
GType tvx_toy_image_dec_get_type (void);

/* The base of the one-in one-out toy encoders and decoders: it holds the
 * input between submit_input_buffer and generate_output, maps it for the
 * subclass's `code`, gives the output the input's timestamps, offsets and
 * data flags, and (for decoders) keeps back what lies wholly outside the
 * segment, marking the next buffer DISCONT. It forgets the held input on
 * FLUSH_STOP, stop and dispose, and accepts any allocation upstream
 * proposes. Everything runs on the streaming thread. */
typedef struct {
  TvxBaseTransform parent;
  /* streaming thread */
  TvxBuffer *pending; /* the input being coded */
  gboolean dropped;   /* a decoded buffer outside the segment was kept back */
} TvxToyCodec;

typedef struct {
  TvxBaseTransformClass parent_class;
  /* set in class_init */
  gboolean decoder;       /* keeps back output outside the segment; input errors are DECODE ones */
  const char *unreadable; /* the error text when the input cannot be mapped */
  /* Codes one input (its bytes mapped as data, size) into *output (transfer
   * full, its own flags may be set); or answers
   * TVX_BASE_TRANSFORM_FLOW_DROPPED (nothing to push) or an error it posted. */
  TvxFlowReturn (*code) (TvxToyCodec *codec, TvxBuffer *input, const guint8 *data, gsize size,
                         TvxBuffer **output);
  /* (nullable) forgets the subclass's stream state: FLUSH_STOP and stop */
  void (*reset) (TvxToyCodec *codec);
} TvxToyCodecClass;

GType tvx_toy_codec_get_type (void);

G_END_DECLS

namespace tvx::toy {

/* The fields raw and toy video caps share. */
inline const std::initializer_list<const char *> video_fields = { "format", "width", "height", "framerate",
                                                                  "pixel-aspect-ratio" };

/* (transfer full) Each structure of `caps` renamed to `media_type`, keeping
 * only `fields` (what both sides of a codec share), then intersected with
 * `filter` when given. ANY and EMPTY stay as they are. */
TvxCaps *rename_caps (TvxCaps *caps, const char *media_type, std::initializer_list<const char *> fields,
                      TvxCaps *filter) noexcept;

/* (transfer full) A buffer holding a copy of `data`; from the output pool of
 * `pooled` (nullable: newly allocated) for decoders. */
TvxBuffer *buffer_from_bytes (const guint8 *data, gsize size, TvxBaseTransform *pooled = nullptr) noexcept;

/* Copies timestamps, offsets and the data flags of `from` (not DELTA_UNIT). */
void copy_buffer_metadata (TvxBuffer *to, TvxBuffer *from) noexcept;

/* Whether a decoded buffer lies wholly outside the input segment of `trans`
 * (a time segment, the buffer with a PTS): such a frame was decoded only as
 * a reference for the ones after it and is not pushed. */
bool outside_segment (TvxBaseTransform *trans, TvxBuffer *buffer) noexcept;

} // namespace tvx::toy
