/* TvxBaseSrc: the base of source elements. It runs a streaming task on its
 * "src" pad that asks the subclass for buffers (create, or alloc + fill) and
 * pushes them after STREAM_START, CAPS and SEGMENT; handles live sources,
 * seeking, position, duration and seeking queries, num-buffers and EOS. */
#pragma once

#include <tvx/tvx-element.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-buffer.h>
#include <tvx/tvx-segment.h>

G_BEGIN_DECLS

#define TVX_TYPE_BASE_SRC (tvx_base_src_get_type ())
TVX_API G_DECLARE_DERIVABLE_TYPE (TvxBaseSrc, tvx_base_src, TVX, BASE_SRC, TvxElement)

#define TVX_BASE_SRC_CAST(obj) ((TvxBaseSrc *) (obj))
#define TVX_BASE_SRC_PAD(obj) (tvx_base_src_get_pad (TVX_BASE_SRC_CAST (obj)))

/* Flags of TvxBaseSrc elements. */
typedef enum {
  TVX_BASE_SRC_FLAG_STARTING = (TVX_ELEMENT_FLAG_LAST << 0),
  TVX_BASE_SRC_FLAG_STARTED = (TVX_ELEMENT_FLAG_LAST << 1),
  TVX_BASE_SRC_FLAG_LAST = (TVX_ELEMENT_FLAG_LAST << 6)
} TvxBaseSrcFlags;

struct _TvxBaseSrcClass {
  TvxElementClass parent_class;

  /* (transfer full) the caps the source can produce (default: the template's) */
  TvxCaps *(*get_caps) (TvxBaseSrc *src, TvxCaps *filter);
  /* picks caps with downstream and calls tvx_base_src_set_caps */
  gboolean (*negotiate) (TvxBaseSrc *src);
  /* caps (transfer full), (transfer full) fixed caps */
  TvxCaps *(*fixate) (TvxBaseSrc *src, TvxCaps *caps);
  gboolean (*set_caps) (TvxBaseSrc *src, TvxCaps *caps);

  gboolean (*start) (TvxBaseSrc *src);
  gboolean (*stop) (TvxBaseSrc *src);

  /* the running-time interval a live source waits for before pushing */
  void (*get_times) (TvxBaseSrc *src, TvxBuffer *buffer, TvxClockTime *start, TvxClockTime *end);
  gboolean (*get_size) (TvxBaseSrc *src, guint64 *size);
  gboolean (*is_seekable) (TvxBaseSrc *src);
  /* turns the seek event into a segment (default: tvx_segment_do_seek) */
  gboolean (*prepare_seek_segment) (TvxBaseSrc *src, TvxEvent *seek, TvxSegment *segment);
  /* moves to segment->start (default: accepts) */
  gboolean (*do_seek) (TvxBaseSrc *src, TvxSegment *segment);

  /* make a blocking create return (FLUSHING) / end that */
  gboolean (*unlock) (TvxBaseSrc *src);
  gboolean (*unlock_stop) (TvxBaseSrc *src);

  gboolean (*query) (TvxBaseSrc *src, TvxQuery *query);
  /* event (transfer none) */
  gboolean (*event) (TvxBaseSrc *src, TvxEvent *event);

  /* *buf (out) (transfer full); default: alloc then fill */
  TvxFlowReturn (*create) (TvxBaseSrc *src, guint64 offset, guint size, TvxBuffer **buf);
  TvxFlowReturn (*alloc) (TvxBaseSrc *src, guint64 offset, guint size, TvxBuffer **buf);
  TvxFlowReturn (*fill) (TvxBaseSrc *src, guint64 offset, guint size, TvxBuffer *buf);

  gpointer padding[8];
};

/* (transfer none) the "src" pad */
TVX_API TvxPad *tvx_base_src_get_pad (TvxBaseSrc *src) TVX_NOEXCEPT;

TVX_API void tvx_base_src_set_live (TvxBaseSrc *src, gboolean live) TVX_NOEXCEPT;
TVX_API gboolean tvx_base_src_is_live (TvxBaseSrc *src) TVX_NOEXCEPT;
TVX_API void tvx_base_src_set_format (TvxBaseSrc *src, TvxFormat format) TVX_NOEXCEPT;
TVX_API void tvx_base_src_set_do_timestamp (TvxBaseSrc *src, gboolean timestamp) TVX_NOEXCEPT;
TVX_API gboolean tvx_base_src_get_do_timestamp (TvxBaseSrc *src) TVX_NOEXCEPT;
TVX_API void tvx_base_src_set_blocksize (TvxBaseSrc *src, guint blocksize) TVX_NOEXCEPT;
TVX_API guint tvx_base_src_get_blocksize (TvxBaseSrc *src) TVX_NOEXCEPT;
/* For sources that start asynchronously: reports the outcome of start. */
TVX_API void tvx_base_src_start_complete (TvxBaseSrc *src, TvxFlowReturn ret) TVX_NOEXCEPT;
/* Called from create by a live source: blocks until PLAYING; FLUSHING when
 * the source is flushing or stopping. */
TVX_API TvxFlowReturn tvx_base_src_wait_playing (TvxBaseSrc *src) TVX_NOEXCEPT;
/* A new segment (copied) to push before the next buffer; FALSE when its
 * format is not the source's. */
TVX_API gboolean tvx_base_src_new_segment (TvxBaseSrc *src, const TvxSegment *segment) TVX_NOEXCEPT;
/* Configures the subclass and pushes a CAPS event. */
TVX_API gboolean tvx_base_src_set_caps (TvxBaseSrc *src, TvxCaps *caps) TVX_NOEXCEPT;
/* The default negotiation: template caps with downstream's, fixated. */
TVX_API gboolean tvx_base_src_negotiate (TvxBaseSrc *src) TVX_NOEXCEPT;
/* Sets the duration (in the source's format; -1: unknown) that duration
 * queries answer; posts DURATION_CHANGED when it changes. */
TVX_API void tvx_base_src_set_duration (TvxBaseSrc *src, gint64 duration) TVX_NOEXCEPT;
/* Copies the current segment into `segment`. */
TVX_API void tvx_base_src_get_segment (TvxBaseSrc *src, TvxSegment *segment) TVX_NOEXCEPT;

G_END_DECLS
