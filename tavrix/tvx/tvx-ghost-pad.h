/* TvxProxyPad and TvxGhostPad: a ghost pad lets a bin expose a pad of one of
 * its children. It owns an internal proxy pad of the other direction, linked
 * to the target; each forwards what it receives to the other. */
#pragma once

#include <tvx/tvx-pad.h>

G_BEGIN_DECLS

#define TVX_TYPE_PROXY_PAD (tvx_proxy_pad_get_type ())
#define TVX_PROXY_PAD(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), TVX_TYPE_PROXY_PAD, TvxProxyPad))
#define TVX_PROXY_PAD_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), TVX_TYPE_PROXY_PAD, TvxProxyPadClass))
#define TVX_IS_PROXY_PAD(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TVX_TYPE_PROXY_PAD))
#define TVX_IS_PROXY_PAD_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), TVX_TYPE_PROXY_PAD))
#define TVX_PROXY_PAD_CAST(obj) ((TvxProxyPad *) (obj))

#define TVX_TYPE_GHOST_PAD (tvx_ghost_pad_get_type ())
#define TVX_GHOST_PAD(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), TVX_TYPE_GHOST_PAD, TvxGhostPad))
#define TVX_GHOST_PAD_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), TVX_TYPE_GHOST_PAD, TvxGhostPadClass))
#define TVX_IS_GHOST_PAD(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TVX_TYPE_GHOST_PAD))
#define TVX_IS_GHOST_PAD_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), TVX_TYPE_GHOST_PAD))
#define TVX_GHOST_PAD_CAST(obj) ((TvxGhostPad *) (obj))

typedef struct _TvxProxyPad TvxProxyPad;
typedef struct _TvxProxyPadClass TvxProxyPadClass;
typedef struct _TvxGhostPad TvxGhostPad;
typedef struct _TvxGhostPadClass TvxGhostPadClass;

struct _TvxProxyPad {
  TvxPad pad;
  gpointer _tvx_reserved[4];
};

struct _TvxProxyPadClass {
  TvxPadClass parent_class;
  gpointer padding[8];
};

struct _TvxGhostPad {
  TvxProxyPad pad;
  gpointer _tvx_reserved[4];
};

struct _TvxGhostPadClass {
  TvxProxyPadClass parent_class;
  gpointer padding[8];
};

TVX_API GType tvx_proxy_pad_get_type (void);
TVX_API GType tvx_ghost_pad_get_type (void);

/* (transfer full) (nullable): the other pad of the pair (the internal pad of a
 * ghost pad, or the ghost pad of an internal pad) */
TVX_API TvxProxyPad *tvx_proxy_pad_get_internal (TvxProxyPad *pad) TVX_NOEXCEPT;

/* Forwarding defaults, installed on both pads of a ghost pad. */
TVX_API TvxFlowReturn tvx_proxy_pad_chain_default (TvxPad *pad, TvxObject *parent, TvxBuffer *buffer) TVX_NOEXCEPT;
TVX_API TvxFlowReturn tvx_proxy_pad_chain_list_default (TvxPad *pad, TvxObject *parent,
                                                        TvxBufferList *list) TVX_NOEXCEPT;
TVX_API TvxFlowReturn tvx_proxy_pad_getrange_default (TvxPad *pad, TvxObject *parent, guint64 offset, guint size,
                                                      TvxBuffer **buffer) TVX_NOEXCEPT;
TVX_API gboolean tvx_proxy_pad_event_default (TvxPad *pad, TvxObject *parent, TvxEvent *event) TVX_NOEXCEPT;
TVX_API gboolean tvx_proxy_pad_query_default (TvxPad *pad, TvxObject *parent, TvxQuery *query) TVX_NOEXCEPT;
/* (transfer full): an iterator over the one internal pad */
TVX_API TvxIterator *tvx_proxy_pad_iterate_internal_links_default (TvxPad *pad, TvxObject *parent) TVX_NOEXCEPT;

/* (transfer floating) (nullable): a ghost pad of target's direction, linked
 * to target; name (nullable): a default name. NULL when the link fails. */
TVX_API TvxPad *tvx_ghost_pad_new (const gchar *name, TvxPad *target) TVX_NOEXCEPT;
TVX_API TvxPad *tvx_ghost_pad_new_no_target (const gchar *name, TvxPadDirection dir) TVX_NOEXCEPT;
TVX_API TvxPad *tvx_ghost_pad_new_from_template (const gchar *name, TvxPad *target,
                                                 TvxPadTemplate *templ) TVX_NOEXCEPT;
TVX_API TvxPad *tvx_ghost_pad_new_no_target_from_template (const gchar *name, TvxPadTemplate *templ) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxPad *tvx_ghost_pad_get_target (TvxGhostPad *gpad) TVX_NOEXCEPT;
/* newtarget (nullable): unlinks the old target; FALSE when the new one has the
 * wrong direction or cannot be linked. */
TVX_API gboolean tvx_ghost_pad_set_target (TvxGhostPad *gpad, TvxPad *newtarget) TVX_NOEXCEPT;
/* Activation defaults of the ghost pad and of its internal pad. */
TVX_API gboolean tvx_ghost_pad_activate_mode_default (TvxPad *pad, TvxObject *parent, TvxPadMode mode,
                                                      gboolean active) TVX_NOEXCEPT;
TVX_API gboolean tvx_ghost_pad_internal_activate_mode_default (TvxPad *pad, TvxObject *parent, TvxPadMode mode,
                                                               gboolean active) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxGhostPad, tvx_object_unref)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxProxyPad, tvx_object_unref)

G_END_DECLS
