/* TvxValidatePadMonitor: watches one pad. It puts its own functions in place
 * of the pad's chain, event, query, activate-mode and get-range functions,
 * probes the data leaving a source pad, and checks the rules of data flow. */
#pragma once

#include <tvx/tvx-pad.h>
#include <tvx/tvx-segment.h>
#include <tvx/tvx-event.h>
#include <tvx/validate/tvx-validate-element-monitor.h>

G_BEGIN_DECLS

typedef struct _TvxValidatePadMonitor TvxValidatePadMonitor;
typedef struct _TvxValidatePadMonitorClass TvxValidatePadMonitorClass;

#define TVX_TYPE_VALIDATE_PAD_MONITOR (tvx_validate_pad_monitor_get_type ())
#define TVX_VALIDATE_PAD_MONITOR(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), TVX_TYPE_VALIDATE_PAD_MONITOR, TvxValidatePadMonitor))
#define TVX_VALIDATE_PAD_MONITOR_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), TVX_TYPE_VALIDATE_PAD_MONITOR, TvxValidatePadMonitorClass))
#define TVX_IS_VALIDATE_PAD_MONITOR(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TVX_TYPE_VALIDATE_PAD_MONITOR))
#define TVX_IS_VALIDATE_PAD_MONITOR_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), TVX_TYPE_VALIDATE_PAD_MONITOR))
#define TVX_VALIDATE_PAD_MONITOR_CAST(obj) ((TvxValidatePadMonitor *) (obj))

/* One seek that went upstream through a source pad. */
typedef struct {
  guint32 seqnum;
  gdouble rate;
  TvxFormat format;
  TvxSeekFlags flags;
  TvxSeekType start_type;
  TvxSeekType stop_type;
  gint64 start;
  gint64 stop;
} TvxValidatePadSeekData;

/* Every field below the monitor base is under the pad monitor's lock. */
struct _TvxValidatePadMonitor {
  TvxValidateMonitor parent;

  gboolean setup;

  TvxPadChainFunction chain_func;
  TvxPadEventFunction event_func;
  TvxPadEventFullFunction event_full_func;
  TvxPadQueryFunction query_func;
  TvxPadActivateModeFunction activatemode_func;
  TvxPadGetRangeFunction get_range_func;

  gulong pad_probe_id;

  TvxCaps *last_caps;
  gboolean caps_is_audio;
  gboolean caps_is_video;
  gboolean caps_is_raw;

  gboolean first_buffer;
  gboolean has_segment;
  gboolean is_eos;              /* also written by other pads' monitors: use g_atomic_int_* */

  gboolean pending_flush_stop;
  guint32 pending_newsegment_seqnum;
  guint32 pending_eos_seqnum;

  GList *seeks;                        /* TvxValidatePadSeekData, owned, oldest first */
  TvxValidatePadSeekData *current_seek; /* borrowed from seeks */

  gboolean pending_buffer_discont;

  TvxEvent *expected_segment;
  GPtrArray *serialized_events;  /* SerializedEventData, owned */
  GList *expired_events;         /* TvxEvent, owned */

  TvxStructure *pending_setcaps_fields; /* "pending-fields" */

  TvxCaps *last_refused_caps;
  TvxCaps *last_query_filter;
  TvxCaps *last_query_res;

  TvxSegment segment;
  TvxClockTime current_timestamp;
  TvxClockTime current_duration;

  TvxClockTime timestamp_range_start;
  TvxClockTime timestamp_range_end;

  GList *all_bufs;      /* TvxBuffer, owned: the expected frames */
  GList *current_buf;   /* position in all_bufs */
  gboolean check_buffers;

  gdouble min_buf_freq;
  gint buffers_pushed;
  gint last_buffers_pushed;
  TvxClockTime min_buf_freq_interval_ts;
  TvxClockTime min_buf_freq_first_buffer_ts;
  TvxClockTime min_buf_freq_start;

  gpointer _tvx_reserved[4];
};

struct _TvxValidatePadMonitorClass {
  TvxValidateMonitorClass parent_class;

  gpointer padding[8];
};

TVX_API GType tvx_validate_pad_monitor_get_type (void);
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxValidatePadMonitor, g_object_unref)

/* (transfer full) (nullable) parent (nullable) */
TVX_API TvxValidatePadMonitor *tvx_validate_pad_monitor_new (TvxPad *pad, TvxValidateRunner *runner,
                                                            TvxValidateElementMonitor *parent) TVX_NOEXCEPT;

G_END_DECLS
