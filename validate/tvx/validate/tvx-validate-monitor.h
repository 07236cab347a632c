/* TvxValidateMonitor: the base of every monitor. A monitor watches one
 * framework object (its target) and files the reports about it; monitors
 * form a tree that mirrors the pipeline. */
#pragma once

#include <tvx/tvx-object.h>
#include <tvx/tvx-element.h>
#include <tvx/validate/tvx-validate-types.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-runner.h>

G_BEGIN_DECLS

typedef struct _TvxValidateMonitor TvxValidateMonitor;
typedef struct _TvxValidateMonitorClass TvxValidateMonitorClass;

#define TVX_TYPE_VALIDATE_MONITOR (tvx_validate_monitor_get_type ())
#define TVX_VALIDATE_MONITOR(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), TVX_TYPE_VALIDATE_MONITOR, TvxValidateMonitor))
#define TVX_VALIDATE_MONITOR_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), TVX_TYPE_VALIDATE_MONITOR, TvxValidateMonitorClass))
#define TVX_IS_VALIDATE_MONITOR(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TVX_TYPE_VALIDATE_MONITOR))
#define TVX_IS_VALIDATE_MONITOR_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), TVX_TYPE_VALIDATE_MONITOR))
#define TVX_VALIDATE_MONITOR_GET_CLASS(obj) \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), TVX_TYPE_VALIDATE_MONITOR, TvxValidateMonitorClass))
#define TVX_VALIDATE_MONITOR_CAST(obj) ((TvxValidateMonitor *) (obj))

/* The monitor lock, traced at the framework's trace level. */
#define TVX_VALIDATE_MONITOR_GET_MUTEX(m) (&TVX_VALIDATE_MONITOR_CAST (m)->mutex)
#define TVX_VALIDATE_MONITOR_LOCK(m) tvx_validate_monitor_lock (TVX_VALIDATE_MONITOR_CAST (m))
#define TVX_VALIDATE_MONITOR_UNLOCK(m) tvx_validate_monitor_unlock (TVX_VALIDATE_MONITOR_CAST (m))
#define TVX_VALIDATE_MONITOR_OVERRIDES_LOCK(m) g_mutex_lock (&TVX_VALIDATE_MONITOR_CAST (m)->overrides_mutex)
#define TVX_VALIDATE_MONITOR_OVERRIDES_UNLOCK(m) g_mutex_unlock (&TVX_VALIDATE_MONITOR_CAST (m)->overrides_mutex)

struct _TvxValidateMonitor {
  TvxObject object;

  GWeakRef target;                 /* the monitored object */
  GWeakRef pipeline;               /* the pipeline the target belongs to */
  GMutex mutex;                    /* the monitor lock, for the subclasses' state */
  TvxValidateMonitor *parent;      /* (nullable) not referenced */
  GMutex overrides_mutex;          /* guards overrides */
  GQueue overrides;                /* TvxValidateOverride, not referenced, attachment order */
  TvxValidateMediaDescriptor *media_descriptor; /* (nullable) the expected media description, referenced */
  TvxValidateReportingDetails level;
  TvxValidateVerbosityFlags verbosity;

  gpointer _tvx_reserved[4];
};

struct _TvxValidateMonitorClass {
  TvxObjectClass parent_class;

  /* called once at the end of construction; the base answers TRUE */
  gboolean (*setup) (TvxValidateMonitor *monitor);
  /* (transfer full) (nullable) the element the monitor belongs to */
  TvxElement *(*get_element) (TvxValidateMonitor *monitor);
  /* called after the base stored a new media descriptor */
  void (*set_media_descriptor) (TvxValidateMonitor *monitor, TvxValidateMediaDescriptor *media_descriptor);

  gpointer padding[8];
};

TVX_API GType tvx_validate_monitor_get_type (void);
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxValidateMonitor, g_object_unref)

/* (transfer none) (nullable) the monitor attached to object under "validate-monitor" */
TVX_API TvxValidateMonitor *tvx_validate_get_monitor (GObject *object) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API GObject *tvx_validate_monitor_get_target (TvxValidateMonitor *monitor) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxPipeline *tvx_validate_monitor_get_pipeline (TvxValidateMonitor *monitor) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxElement *tvx_validate_monitor_get_element (TvxValidateMonitor *monitor) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API gchar *tvx_validate_monitor_get_element_name (TvxValidateMonitor *monitor) TVX_NOEXCEPT;
/* media_descriptor (nullable) */
TVX_API void tvx_validate_monitor_set_media_descriptor (TvxValidateMonitor *monitor,
                                                        TvxValidateMediaDescriptor *media_descriptor) TVX_NOEXCEPT;
TVX_API void tvx_validate_monitor_attach_override (TvxValidateMonitor *monitor,
                                                   TvxValidateOverride *override) TVX_NOEXCEPT;

/* The traced take and release of the monitor lock. */
TVX_API void tvx_validate_monitor_lock (TvxValidateMonitor *monitor) TVX_NOEXCEPT;
TVX_API void tvx_validate_monitor_unlock (TvxValidateMonitor *monitor) TVX_NOEXCEPT;

G_END_DECLS
