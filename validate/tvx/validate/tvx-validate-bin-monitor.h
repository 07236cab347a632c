/* TvxValidateBinMonitor: an element monitor for bins; wraps every child
 * element in its own monitor, now and when elements are added. */
#pragma once

#include <tvx/tvx-bin.h>
#include <tvx/validate/tvx-validate-element-monitor.h>

G_BEGIN_DECLS

typedef struct _TvxValidateBinMonitor TvxValidateBinMonitor;
typedef struct _TvxValidateBinMonitorClass TvxValidateBinMonitorClass;

#define TVX_TYPE_VALIDATE_BIN_MONITOR (tvx_validate_bin_monitor_get_type ())
#define TVX_VALIDATE_BIN_MONITOR(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), TVX_TYPE_VALIDATE_BIN_MONITOR, TvxValidateBinMonitor))
#define TVX_VALIDATE_BIN_MONITOR_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), TVX_TYPE_VALIDATE_BIN_MONITOR, TvxValidateBinMonitorClass))
#define TVX_IS_VALIDATE_BIN_MONITOR(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TVX_TYPE_VALIDATE_BIN_MONITOR))
#define TVX_IS_VALIDATE_BIN_MONITOR_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), TVX_TYPE_VALIDATE_BIN_MONITOR))
#define TVX_VALIDATE_BIN_MONITOR_CAST(obj) ((TvxValidateBinMonitor *) (obj))

struct _TvxValidateBinMonitor {
  TvxValidateElementMonitor parent;

  GList *element_monitors;      /* TvxValidateElementMonitor, referenced, newest first; under the monitor lock */
  TvxValidateScenario *scenario; /* (nullable) referenced; set by the pipeline monitor */
  gulong element_added_id;
  gulong element_removed_id;

  gpointer _tvx_reserved[4];
};

struct _TvxValidateBinMonitorClass {
  TvxValidateElementMonitorClass parent_class;

  gpointer padding[8];
};

TVX_API GType tvx_validate_bin_monitor_get_type (void);
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxValidateBinMonitor, g_object_unref)

/* (transfer full) (nullable) parent (nullable) */
TVX_API TvxValidateBinMonitor *tvx_validate_bin_monitor_new (TvxBin *bin, TvxValidateRunner *runner,
                                                            TvxValidateMonitor *parent) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxValidateScenario *tvx_validate_bin_monitor_get_scenario (TvxValidateBinMonitor *monitor) TVX_NOEXCEPT;

G_END_DECLS
