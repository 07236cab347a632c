/* TvxTracer: the base of tracers, objects that hook into the framework's data
 * and control paths (element creation, pushes, events, state changes, ...). */
#pragma once

#include <tvx/tvx-object.h>
#include <tvx/tvx-plugin.h>

G_BEGIN_DECLS

#define TVX_TYPE_TRACER (tvx_tracer_get_type ())
TVX_API G_DECLARE_DERIVABLE_TYPE (TvxTracer, tvx_tracer, TVX, TRACER, TvxObject)

struct _TvxTracerClass {
  TvxObjectClass parent_class;
  gpointer padding[8];
};

/* Repeated typedefs of the modules that define these types; valid C11 and C++. */
typedef struct _TvxElement TvxElement;
typedef struct _TvxBin TvxBin;
typedef struct _TvxPad TvxPad;
typedef struct _TvxBuffer TvxBuffer;
typedef struct _TvxBufferList TvxBufferList;
typedef struct _TvxEvent TvxEvent;
typedef struct _TvxQuery TvxQuery;
typedef struct _TvxMessage TvxMessage;

/* Hook signatures, by hook name. `self` is the tracer that registered the hook,
 * `ts` the time since tracing started, in nanoseconds. Hooks run on the thread
 * doing the work, with no framework lock held except a pad's stream lock. */
/* "element-new": after an element is constructed */
typedef void (*TvxTracerHookElementNew) (GObject *self, TvxClockTime ts, TvxElement *element);
/* "pad-push-pre", "pad-push-post" */
typedef void (*TvxTracerHookPadPushPre) (GObject *self, TvxClockTime ts, TvxPad *pad, TvxBuffer *buffer);
typedef void (*TvxTracerHookPadPushPost) (GObject *self, TvxClockTime ts, TvxPad *pad, TvxFlowReturn res);
/* "pad-push-list-pre", "pad-push-list-post" */
typedef void (*TvxTracerHookPadPushListPre) (GObject *self, TvxClockTime ts, TvxPad *pad, TvxBufferList *list);
typedef void (*TvxTracerHookPadPushListPost) (GObject *self, TvxClockTime ts, TvxPad *pad, TvxFlowReturn res);
/* "pad-pull-range-pre", "pad-pull-range-post" */
typedef void (*TvxTracerHookPadPullRangePre) (GObject *self, TvxClockTime ts, TvxPad *pad, guint64 offset,
                                              guint size);
typedef void (*TvxTracerHookPadPullRangePost) (GObject *self, TvxClockTime ts, TvxPad *pad,
                                               TvxBuffer *buffer, TvxFlowReturn res);
/* "pad-push-event-pre", "pad-push-event-post" */
typedef void (*TvxTracerHookPadPushEventPre) (GObject *self, TvxClockTime ts, TvxPad *pad, TvxEvent *event);
typedef void (*TvxTracerHookPadPushEventPost) (GObject *self, TvxClockTime ts, TvxPad *pad, gboolean res);
/* "pad-query-pre", "pad-query-post" */
typedef void (*TvxTracerHookPadQueryPre) (GObject *self, TvxClockTime ts, TvxPad *pad, TvxQuery *query);
typedef void (*TvxTracerHookPadQueryPost) (GObject *self, TvxClockTime ts, TvxPad *pad, TvxQuery *query,
                                           gboolean res);
/* "pad-link-pre", "pad-link-post" (res is a TvxPadLinkReturn) */
typedef void (*TvxTracerHookPadLinkPre) (GObject *self, TvxClockTime ts, TvxPad *srcpad, TvxPad *sinkpad);
typedef void (*TvxTracerHookPadLinkPost) (GObject *self, TvxClockTime ts, TvxPad *srcpad, TvxPad *sinkpad,
                                          gint res);
/* "pad-unlink-pre", "pad-unlink-post" */
typedef void (*TvxTracerHookPadUnlinkPre) (GObject *self, TvxClockTime ts, TvxPad *srcpad, TvxPad *sinkpad);
typedef void (*TvxTracerHookPadUnlinkPost) (GObject *self, TvxClockTime ts, TvxPad *srcpad,
                                            TvxPad *sinkpad, gboolean res);
/* "element-post-message-pre", "element-post-message-post" */
typedef void (*TvxTracerHookElementPostMessagePre) (GObject *self, TvxClockTime ts, TvxElement *element,
                                                    TvxMessage *message);
typedef void (*TvxTracerHookElementPostMessagePost) (GObject *self, TvxClockTime ts, TvxElement *element,
                                                     gboolean res);
/* "element-query-pre", "element-query-post" */
typedef void (*TvxTracerHookElementQueryPre) (GObject *self, TvxClockTime ts, TvxElement *element,
                                              TvxQuery *query);
typedef void (*TvxTracerHookElementQueryPost) (GObject *self, TvxClockTime ts, TvxElement *element,
                                               TvxQuery *query, gboolean res);
/* "element-add-pad", "element-remove-pad" */
typedef void (*TvxTracerHookElementAddPad) (GObject *self, TvxClockTime ts, TvxElement *element, TvxPad *pad);
typedef void (*TvxTracerHookElementRemovePad) (GObject *self, TvxClockTime ts, TvxElement *element,
                                               TvxPad *pad);
/* "element-change-state-pre", "element-change-state-post" */
typedef void (*TvxTracerHookElementChangeStatePre) (GObject *self, TvxClockTime ts, TvxElement *element,
                                                    TvxStateChange transition);
typedef void (*TvxTracerHookElementChangeStatePost) (GObject *self, TvxClockTime ts, TvxElement *element,
                                                     TvxStateChange transition,
                                                     TvxStateChangeReturn result);
/* "bin-add-pre", "bin-add-post", "bin-remove-pre", "bin-remove-post" */
typedef void (*TvxTracerHookBinAddPre) (GObject *self, TvxClockTime ts, TvxBin *bin, TvxElement *element);
typedef void (*TvxTracerHookBinAddPost) (GObject *self, TvxClockTime ts, TvxBin *bin, TvxElement *element,
                                         gboolean success);
typedef void (*TvxTracerHookBinRemovePre) (GObject *self, TvxClockTime ts, TvxBin *bin, TvxElement *element);
typedef void (*TvxTracerHookBinRemovePost) (GObject *self, TvxClockTime ts, TvxBin *bin, gboolean success);

/* Registers `func` for the hook named `detail` (NULL: every hook). Tracers
 * register their hooks when they are made; the tracer stays referenced by the
 * framework until tvx_deinit. */
TVX_API void tvx_tracing_register_hook (TvxTracer *tracer, const gchar *detail, GCallback func) TVX_NOEXCEPT;
/* (transfer full) the tracers created from TVX_TRACERS */
TVX_API GList *tvx_tracing_get_active_tracers (void) TVX_NOEXCEPT;

/* Registers a tracer factory `name` for `type` (a TvxTracer) in the registry
 * of `plugin` (nullable: the default registry). */
TVX_API gboolean tvx_tracer_register (TvxPlugin *plugin, const gchar *name, GType type) TVX_NOEXCEPT;

G_END_DECLS
