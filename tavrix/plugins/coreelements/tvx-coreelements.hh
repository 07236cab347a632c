/* The core elements plug-in: the element types it registers, and the small
 * private base its sources share (a source pushing from its own task, with
 * seeking). Sinks derive from the public TvxBaseSink. */
#pragma once

#include <tvx/tvx-bin.h>
#include <tvx/tvx-buffer.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-clock.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-error.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-message.h>
#include <tvx/tvx-pad-template.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-plugin.h>
#include <tvx/tvx-query.h>
#include <tvx/tvx-sample.h>
#include <tvx/tvx-segment.h>
#include <tvx/tvx-task.h>
#include <tvx/tvx-utils.h>

G_BEGIN_DECLS

GType tvx_fake_src_get_type (void);
GType tvx_fake_sink_get_type (void);
GType tvx_fake_video_sink_get_type (void);
GType tvx_identity_get_type (void);
GType tvx_queue_get_type (void);
GType tvx_tee_get_type (void);
GType tvx_caps_filter_get_type (void);
GType tvx_file_src_get_type (void);
GType tvx_file_sink_get_type (void);
GType tvx_type_find_element_get_type (void);
GType tvx_input_selector_get_type (void);
GType tvx_valve_get_type (void);
GType tvx_funnel_get_type (void);

G_END_DECLS

namespace tvx::core {

/* Registers the built-in "coreelements" plug-in (once per process). */
bool register_plugin () noexcept;

/* ---- the source base: a task on "src" pushing what `create` makes ---- */

struct SrcBase;
struct SrcBaseClass {
  TvxElementClass parent_class;
  /* makes the next buffer at `offset` (bytes) of at most `size` (-1: the element's choice) */
  TvxFlowReturn (*create) (SrcBase *src, guint64 offset, guint size, TvxBuffer **buffer);
  gboolean (*start) (SrcBase *src);
  gboolean (*stop) (SrcBase *src);
  /* total size in the source's format, or -1 */
  gint64 (*get_size) (SrcBase *src);
  gboolean (*is_seekable) (SrcBase *src);
  /* pull mode allowed */
  gboolean (*can_pull) (SrcBase *src);
};

struct SrcBase {
  TvxElement parent;
  TvxPad *srcpad;
  /* under the object lock */
  gint num_buffers;
  gboolean is_live;
  TvxFormat format;
  /* under the stream lock (the streaming thread, or a seek holding it) */
  TvxSegment segment;
  gboolean need_stream_start;
  gboolean need_segment;
  gboolean discont;
  guint32 segment_seqnum;
  gint last_seek_seqnum; /* atomic: the last seek done */
  gint buffers_done;
  guint64 offset;
  /* live sources wait for PLAYING; under the object lock */
  gboolean playing;
  gboolean flushing;
  GCond live_cond;
};

GType src_base_get_type () noexcept;

} // namespace tvx::core
