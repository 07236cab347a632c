/* TvxBin: an element holding child elements; adds, removes and finds them,
 * runs their state changes (sinks first), collects their messages. */
#pragma once

#include <tvx/tvx-element.h>
#include <tvx/tvx-bus.h>

G_BEGIN_DECLS

#define TVX_TYPE_BIN (tvx_bin_get_type ())
#define TVX_BIN(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), TVX_TYPE_BIN, TvxBin))
#define TVX_BIN_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), TVX_TYPE_BIN, TvxBinClass))
#define TVX_IS_BIN(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TVX_TYPE_BIN))
#define TVX_IS_BIN_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), TVX_TYPE_BIN))
#define TVX_BIN_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), TVX_TYPE_BIN, TvxBinClass))
#define TVX_BIN_CAST(obj) ((TvxBin *) (obj))

typedef struct _TvxBinClass TvxBinClass;

typedef enum {
  TVX_BIN_FLAG_NO_RESYNC = (TVX_ELEMENT_FLAG_LAST << 0),
  TVX_BIN_FLAG_STREAMS_AWARE = (TVX_ELEMENT_FLAG_LAST << 1),
  TVX_BIN_FLAG_LAST = (TVX_ELEMENT_FLAG_LAST << 5)
} TvxBinFlags;

/* Children are read under the object lock; children_cookie changes with them. */
struct _TvxBin {
  TvxElement element;

  gint numchildren;
  GList *children;          /* (element-type TvxElement) (owned) newest first */
  guint32 children_cookie;

  TvxBus *child_bus;        /* (owned) the bus the children post on */

  gpointer _tvx_reserved[8];
};

struct _TvxBinClass {
  TvxElementClass parent_class;

  /* signals */
  void (*element_added) (TvxBin *bin, TvxElement *child);
  void (*element_removed) (TvxBin *bin, TvxElement *child);
  void (*deep_element_added) (TvxBin *bin, TvxBin *sub_bin, TvxElement *child);
  void (*deep_element_removed) (TvxBin *bin, TvxBin *sub_bin, TvxElement *child);
  gboolean (*do_latency) (TvxBin *bin);

  /* virtual methods */
  gboolean (*add_element) (TvxBin *bin, TvxElement *element);
  gboolean (*remove_element) (TvxBin *bin, TvxElement *element);
  /* a message a child posted; the default aggregates and forwards it (takes it) */
  void (*handle_message) (TvxBin *bin, TvxMessage *message);

  gpointer padding[8];
};

TVX_API GType tvx_bin_get_type (void);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxBin, tvx_object_unref)

/* (transfer floating) */
TVX_API TvxElement *tvx_bin_new (const gchar *name) TVX_NOEXCEPT;
/* Takes a floating reference of `element`; FALSE when it has a parent or a
 * child of the bin has its name. Emits "element-added". */
TVX_API gboolean tvx_bin_add (TvxBin *bin, TvxElement *element) TVX_NOEXCEPT;
/* NULL-terminated */
TVX_API void tvx_bin_add_many (TvxBin *bin, TvxElement *element_1, ...) TVX_NOEXCEPT G_GNUC_NULL_TERMINATED;
TVX_API gboolean tvx_bin_remove (TvxBin *bin, TvxElement *element) TVX_NOEXCEPT;
TVX_API void tvx_bin_remove_many (TvxBin *bin, TvxElement *element_1, ...) TVX_NOEXCEPT G_GNUC_NULL_TERMINATED;
/* (transfer full) (nullable) a child or descendant named `name` */
TVX_API TvxElement *tvx_bin_get_by_name (TvxBin *bin, const gchar *name) TVX_NOEXCEPT;
/* (transfer full) (nullable) also looks in the parent bins */
TVX_API TvxElement *tvx_bin_get_by_name_recurse_up (TvxBin *bin, const gchar *name) TVX_NOEXCEPT;
/* (transfer full) (nullable) a descendant implementing `iface` */
TVX_API TvxElement *tvx_bin_get_by_interface (TvxBin *bin, GType iface) TVX_NOEXCEPT;
/* (transfer full) iterators of TvxElement */
TVX_API TvxIterator *tvx_bin_iterate_elements (TvxBin *bin) TVX_NOEXCEPT;
TVX_API TvxIterator *tvx_bin_iterate_recurse (TvxBin *bin) TVX_NOEXCEPT;
TVX_API TvxIterator *tvx_bin_iterate_sinks (TvxBin *bin) TVX_NOEXCEPT;
/* sinks first, then the elements upstream of them */
TVX_API TvxIterator *tvx_bin_iterate_sorted (TvxBin *bin) TVX_NOEXCEPT;
TVX_API TvxIterator *tvx_bin_iterate_sources (TvxBin *bin) TVX_NOEXCEPT;
TVX_API TvxIterator *tvx_bin_iterate_all_by_interface (TvxBin *bin, GType iface) TVX_NOEXCEPT;
TVX_API TvxIterator *tvx_bin_iterate_all_by_element_factory_name (TvxBin *bin,
                                                                  const gchar *factory_name) TVX_NOEXCEPT;
/* (transfer full) (nullable) a pad of `direction` without peer on a child or
 * descendant of the bin, depth first */
TVX_API TvxPad *tvx_bin_find_unlinked_pad (TvxBin *bin, TvxPadDirection direction) TVX_NOEXCEPT;
/* Queries the latency and distributes it as a LATENCY event. */
TVX_API gboolean tvx_bin_recalculate_latency (TvxBin *bin) TVX_NOEXCEPT;
/* Sets every child to the bin's state; FALSE when one failed. */
TVX_API gboolean tvx_bin_sync_children_states (TvxBin *bin) TVX_NOEXCEPT;

G_END_DECLS
