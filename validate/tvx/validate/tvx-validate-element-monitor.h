/* TvxValidateElementMonitor: watches one element, wraps each of its pads in
 * a pad monitor and classifies it for the pad checks. */
#pragma once

#include <tvx/validate/tvx-validate-monitor.h>

G_BEGIN_DECLS

typedef struct _TvxValidateElementMonitor TvxValidateElementMonitor;
typedef struct _TvxValidateElementMonitorClass TvxValidateElementMonitorClass;

#define TVX_TYPE_VALIDATE_ELEMENT_MONITOR (tvx_validate_element_monitor_get_type ())
/* Checked cast: GObject warns when obj is of another type. Bin monitors pass, being a subclass. */
#define TVX_VALIDATE_ELEMENT_MONITOR(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), TVX_TYPE_VALIDATE_ELEMENT_MONITOR, TvxValidateElementMonitor))
#define TVX_VALIDATE_ELEMENT_MONITOR_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), TVX_TYPE_VALIDATE_ELEMENT_MONITOR, TvxValidateElementMonitorClass))
#define TVX_IS_VALIDATE_ELEMENT_MONITOR(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TVX_TYPE_VALIDATE_ELEMENT_MONITOR))
#define TVX_IS_VALIDATE_ELEMENT_MONITOR_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_TYPE ((klass), TVX_TYPE_VALIDATE_ELEMENT_MONITOR))
/* Plain cast without a type check. The classification macros below rely on it, so their argument
   must already be known to be an element monitor. */
#define TVX_VALIDATE_ELEMENT_MONITOR_CAST(obj) ((TvxValidateElementMonitor *) (obj))

/* the classification, written once during setup */
#define TVX_VALIDATE_ELEMENT_MONITOR_ELEMENT_IS_DECODER(m) (TVX_VALIDATE_ELEMENT_MONITOR_CAST (m)->is_decoder)
#define TVX_VALIDATE_ELEMENT_MONITOR_ELEMENT_IS_ENCODER(m) (TVX_VALIDATE_ELEMENT_MONITOR_CAST (m)->is_encoder)
#define TVX_VALIDATE_ELEMENT_MONITOR_ELEMENT_IS_DEMUXER(m) (TVX_VALIDATE_ELEMENT_MONITOR_CAST (m)->is_demuxer)
#define TVX_VALIDATE_ELEMENT_MONITOR_ELEMENT_IS_CONVERTER(m) (TVX_VALIDATE_ELEMENT_MONITOR_CAST (m)->is_converter)
#define TVX_VALIDATE_ELEMENT_MONITOR_ELEMENT_IS_SINK(m) (TVX_VALIDATE_ELEMENT_MONITOR_CAST (m)->is_sink)

/* The parent instance must stay the first member, because GObject casts between the two by
   address. */
struct _TvxValidateElementMonitor {
  TvxValidateMonitor parent;

  /* Handler id on the element, 0 while not connected; dispose needs it to disconnect. */
  gulong pad_added_id;
  GList *pad_monitors; /* TvxValidatePadMonitor, referenced, newest first; under the monitor lock */
  /* The flags are independent of each other, and they stay zero for bins. */
  gboolean is_decoder;
  gboolean is_encoder;
  gboolean is_demuxer;
  gboolean is_converter;
  /* Set from the base sink type, not from the klass text. */
  gboolean is_sink;

  /* Spare room, so that fields can be added without changing the size that subclasses build on. */
  gpointer _tvx_reserved[4];
};

struct _TvxValidateElementMonitorClass {
  TvxValidateMonitorClass parent_class;

  /* Spare slots for further virtual functions, for the same reason. */
  gpointer padding[8];
};

TVX_API GType tvx_validate_element_monitor_get_type (void);
/* Lets g_autoptr release a monitor with g_object_unref when it goes out of scope. */
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxValidateElementMonitor, g_object_unref)

/* (transfer full) (nullable) parent (nullable) */
TVX_API TvxValidateElementMonitor *tvx_validate_element_monitor_new (TvxElement *element, TvxValidateRunner *runner,
                                                                    TvxValidateMonitor *parent) TVX_NOEXCEPT;

G_END_DECLS
