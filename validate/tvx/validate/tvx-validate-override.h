/* TvxValidateOverride: an object that rides along with monitors, changes
 * the severity of chosen issues and sees the data the monitors see. */
#pragma once

#include <tvx/tvx-object.h>
#include <tvx/tvx-buffer.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-query.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-element.h>
#include <tvx/validate/tvx-validate-types.h>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-monitor.h>

/* Offers two ways to extend an override: handlers set on a single instance, and virtual methods
   filled in by a subclass. Handlers receive the data a monitor sees, while the virtual methods
   decide on and follow attachment. Each handler has a setter to install it and a forwarder of
   almost the same name that calls it, so the code driving a monitor need not test for NULL.
   Severity changes are kept apart, in private data reached only through their two functions. */
G_BEGIN_DECLS

typedef struct _TvxValidateOverrideClass TvxValidateOverrideClass;
/* Left opaque so that its contents can change without altering the instance layout subclasses
   build on. */
typedef struct _TvxValidateOverridePrivate TvxValidateOverridePrivate;

#define TVX_TYPE_VALIDATE_OVERRIDE (tvx_validate_override_get_type ())
/* Unless cast checks are compiled out, a wrong type logs a warning, but the pointer is still
   returned; use the IS macro to test. */
#define TVX_VALIDATE_OVERRIDE(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), TVX_TYPE_VALIDATE_OVERRIDE, TvxValidateOverride))
#define TVX_VALIDATE_OVERRIDE_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), TVX_TYPE_VALIDATE_OVERRIDE, TvxValidateOverrideClass))
/* Yields false for NULL too, so the functions guarding with it also turn NULL away. */
#define TVX_IS_VALIDATE_OVERRIDE(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TVX_TYPE_VALIDATE_OVERRIDE))
#define TVX_IS_VALIDATE_OVERRIDE_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), TVX_TYPE_VALIDATE_OVERRIDE))
/* Fetches the class of the object's actual type, which is how a subclass's can_attach and attached
   are found. */
#define TVX_VALIDATE_OVERRIDE_GET_CLASS(obj) \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), TVX_TYPE_VALIDATE_OVERRIDE, TvxValidateOverrideClass))

/* Handlers get no user data pointer; any state they need has to be reachable from the override,
   for instance in a subclass's fields. The buffer is borrowed for the call, so keeping it longer
   takes a reference of one's own. */
typedef void (*TvxValidateOverrideBufferHandler) (TvxValidateOverride *override, TvxValidateMonitor *monitor,
                                                  TvxBuffer *buffer);
typedef void (*TvxValidateOverrideEventHandler) (TvxValidateOverride *override, TvxValidateMonitor *monitor,
                                                 TvxEvent *event);
/* For pad queries this runs before the pad's previous query function, so the query does not yet
   carry that function's answer. No lock of this library is held at that point. */
typedef void (*TvxValidateOverrideQueryHandler) (TvxValidateOverride *override, TvxValidateMonitor *monitor,
                                                 TvxQuery *query);
typedef void (*TvxValidateOverrideGetCapsHandler) (TvxValidateOverride *override, TvxValidateMonitor *monitor,
                                                   TvxCaps *caps);
typedef void (*TvxValidateOverrideSetCapsHandler) (TvxValidateOverride *override, TvxValidateMonitor *monitor,
                                                   TvxCaps *caps);
typedef void (*TvxValidateOverrideElementAddedHandler) (TvxValidateOverride *override,
                                                        TvxValidateMonitor *monitor, TvxElement *element);

/* Subclasses embed this struct at the start of their own, so its size and field order are part of
   the binary interface. */
struct _TvxValidateOverride {
  /* Must stay first: GObject casts rely on the parent sitting at offset zero. */
  TvxObject parent;

  /* These seven pointers are NULL until set. Go through the setters, which check the instance type
     before writing. */
  TvxValidateOverrideBufferHandler buffer_handler;
  TvxValidateOverrideEventHandler event_handler;
  TvxValidateOverrideQueryHandler query_handler;
  /* Has the same signature as buffer_handler but its own slot, so one function can serve both or
     each can have its own. */
  TvxValidateOverrideBufferHandler buffer_probe_handler;
  TvxValidateOverrideGetCapsHandler getcaps_handler;
  TvxValidateOverrideSetCapsHandler setcaps_handler;
  TvxValidateOverrideElementAddedHandler element_added_handler;

  /* Points into the same allocation as the instance, so it is never freed separately; only the
     table inside it is. */
  TvxValidateOverridePrivate *priv;

  /* Room for later pointer-sized fields: taking one from this array, say going from 4 to 3, keeps
     the struct size unchanged. */
  gpointer _tvx_reserved[4];
};

/* A subclass fills these slots in its class_init. Both may stay NULL. */
struct _TvxValidateOverrideClass {
  TvxObjectClass parent_class;

  /* Return FALSE to refuse the monitor; NULL counts as acceptance. */
  gboolean (*can_attach) (TvxValidateOverride *override, TvxValidateMonitor *monitor);
  /* Gets no monitor, so a subclass that needs to know which one was involved has to note it in
     can_attach. */
  void (*attached) (TvxValidateOverride *override);

  /* Spare slots for new virtual methods, serving the same purpose as the reserved array in the
     instance. */
  gpointer padding[8];
};

TVX_API GType tvx_validate_override_get_type (void);
/* Lets g_autoptr drop the reference at scope end, which suits the full reference returned by the
   constructor. */
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxValidateOverride, g_object_unref)

/* (transfer full) */
TVX_API TvxValidateOverride *tvx_validate_override_new (void) TVX_NOEXCEPT;
/* Call this before the override is registered; the table has no lock to protect a reader on
   another thread. */
TVX_API void tvx_validate_override_change_severity (TvxValidateOverride *override, TvxValidateIssueId issue_id,
                                                    TvxValidateReportLevel new_level) TVX_NOEXCEPT;
/* Returns default_level when the id has no entry, and also when override is not a valid instance,
   so the result can be used directly. */
TVX_API TvxValidateReportLevel tvx_validate_override_get_severity (TvxValidateOverride *override,
                                                                  TvxValidateIssueId issue_id,
                                                                  TvxValidateReportLevel default_level) TVX_NOEXCEPT;

/* Each setter overwrites the earlier handler instead of chaining to it, and NULL removes it. The
   write is unlocked, so install handlers before the override is in use. */
TVX_API void tvx_validate_override_set_buffer_handler (TvxValidateOverride *override,
                                                       TvxValidateOverrideBufferHandler handler) TVX_NOEXCEPT;
TVX_API void tvx_validate_override_set_event_handler (TvxValidateOverride *override,
                                                      TvxValidateOverrideEventHandler handler) TVX_NOEXCEPT;
TVX_API void tvx_validate_override_set_query_handler (TvxValidateOverride *override,
                                                      TvxValidateOverrideQueryHandler handler) TVX_NOEXCEPT;
TVX_API void tvx_validate_override_set_buffer_probe_handler (TvxValidateOverride *override,
                                                             TvxValidateOverrideBufferHandler handler) TVX_NOEXCEPT;
TVX_API void tvx_validate_override_set_getcaps_handler (TvxValidateOverride *override,
                                                        TvxValidateOverrideGetCapsHandler handler) TVX_NOEXCEPT;
TVX_API void tvx_validate_override_set_setcaps_handler (TvxValidateOverride *override,
                                                        TvxValidateOverrideSetCapsHandler handler) TVX_NOEXCEPT;
TVX_API void tvx_validate_override_set_element_added_handler (
    TvxValidateOverride *override, TvxValidateOverrideElementAddedHandler handler) TVX_NOEXCEPT;

/* The forwarders check only the override; monitor and data go to the handler as they came. */
TVX_API void tvx_validate_override_buffer_handler (TvxValidateOverride *override, TvxValidateMonitor *monitor,
                                                   TvxBuffer *buffer) TVX_NOEXCEPT;
TVX_API void tvx_validate_override_event_handler (TvxValidateOverride *override, TvxValidateMonitor *monitor,
                                                  TvxEvent *event) TVX_NOEXCEPT;
/* The pad monitor's query wrapper calls this for each override of its monitor, even for queries
   that later fail. */
TVX_API void tvx_validate_override_query_handler (TvxValidateOverride *override, TvxValidateMonitor *monitor,
                                                  TvxQuery *query) TVX_NOEXCEPT;
TVX_API void tvx_validate_override_buffer_probe_handler (TvxValidateOverride *override,
                                                         TvxValidateMonitor *monitor, TvxBuffer *buffer) TVX_NOEXCEPT;
TVX_API void tvx_validate_override_getcaps_handler (TvxValidateOverride *override, TvxValidateMonitor *monitor,
                                                    TvxCaps *caps) TVX_NOEXCEPT;
TVX_API void tvx_validate_override_setcaps_handler (TvxValidateOverride *override, TvxValidateMonitor *monitor,
                                                    TvxCaps *caps) TVX_NOEXCEPT;
TVX_API void tvx_validate_override_element_added_handler (TvxValidateOverride *override,
                                                          TvxValidateMonitor *monitor,
                                                          TvxElement *element) TVX_NOEXCEPT;

/* Answers FALSE for an invalid override, unlike a missing virtual method, which gives TRUE. */
TVX_API gboolean tvx_validate_override_can_attach (TvxValidateOverride *override,
                                                   TvxValidateMonitor *monitor) TVX_NOEXCEPT;
/* Does nothing unless a subclass supplies the virtual method. */
TVX_API void tvx_validate_override_attached (TvxValidateOverride *override) TVX_NOEXCEPT;

G_END_DECLS
