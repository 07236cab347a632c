/* Stream collections: an ordered set of streams with the id of the stream they
 * came from. Re-emits each stream's notify as "stream-notify". The stream list is
 * guarded by the object lock; signals are emitted with it released. */
#include "tvx-stream-collection.h"
#include "tvx-record-private.hh"

#include <new>
#include <vector>

// Adding a stream takes over a reference to it, connects to its notify signal, and stores the
// stream and the handler id at the same index of two vectors. When a property of that stream
// changes, the handler emits the collection's own signal with the property name as detail. Callers
// read the streams by index, in the order they were added. Dispose empties both vectors together
// and disconnects the handlers, and finalize then destroys the private data.
struct _TvxStreamCollection {
  TvxObject parent;
};

namespace {

// These are C++ members in memory that GObject allocates, so init constructs them with placement
// new and finalize calls the destructor by hand. streams[i] and notify_ids[i] belong together:
// change both under one hold of the lock, or dispose would disconnect with the wrong id.
struct TvxStreamCollectionPrivate {
  tvx::CharPtr upstream_id; // set once at construction
  std::vector<tvx::RefPtr<TvxStream>> streams; // under the object lock
  std::vector<gulong> notify_ids;               // under the object lock, one per stream
};

// GObject reserves property id 0, so the real ids start at 1 and props[0] stays null.
enum { PROP_0, PROP_UPSTREAM_ID, N_PROPS };
GParamSpec *props[N_PROPS];

enum { SIGNAL_STREAM_NOTIFY, N_SIGNALS };
guint signals[N_SIGNALS];

} // namespace

G_DEFINE_TYPE_WITH_CODE (TvxStreamCollection, tvx_stream_collection, TVX_TYPE_OBJECT,
                         G_ADD_PRIVATE (TvxStreamCollection) tvx::register_object_value_table ();)

static TvxStreamCollectionPrivate *
priv_of (TvxStreamCollection *self)
{
  return static_cast<TvxStreamCollectionPrivate *> (tvx_stream_collection_get_instance_private (self));
}

// user_data is the collection, connected without a reference, so the handler must be gone before
// the collection is freed; dispose sees to that. With the property name as detail, a listener on
// "stream-notify::caps" hears about caps changes alone.
static void
stream_notify_cb (GObject *stream, GParamSpec *pspec, gpointer user_data) noexcept
{
  g_signal_emit (user_data, signals[SIGNAL_STREAM_NOTIFY], g_param_spec_get_name_quark (pspec), stream, pspec);
}

static void
tvx_stream_collection_init (TvxStreamCollection *self)
{
  new (priv_of (self)) TvxStreamCollectionPrivate ();
}

// GObject may run dispose more than once. A second run finds both vectors empty and just chains
// up.
static void
tvx_stream_collection_dispose (GObject *object) noexcept
{
  auto *priv = priv_of (TVX_STREAM_COLLECTION (object));
  std::vector<tvx::RefPtr<TvxStream>> streams;
  std::vector<gulong> ids;
  {
    tvx::ObjectLock guard (TVX_OBJECT (object));
    streams.swap (priv->streams);
    ids.swap (priv->notify_ids);
  }
  // The local vector still holds the references, so the streams are alive while their handlers are
  // disconnected. The references go when the function returns, outside the lock.
  for (size_t i = 0; i < streams.size (); i++)
    g_signal_handler_disconnect (streams[i].get (), ids[i]);
  G_OBJECT_CLASS (tvx_stream_collection_parent_class)->dispose (object);
}

static void
tvx_stream_collection_finalize (GObject *object) noexcept
{
  // Must come before the parent's finalize, which ends with the instance memory, private data
  // included, being freed.
  priv_of (TVX_STREAM_COLLECTION (object))->~TvxStreamCollectionPrivate ();
  G_OBJECT_CLASS (tvx_stream_collection_parent_class)->finalize (object);
}

static void
tvx_stream_collection_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) noexcept
{
  switch (prop_id) {
  case PROP_UPSTREAM_ID:
    // The property is construct-only, so this runs during g_object_new and not later, which is why
    // the id is read elsewhere without the lock. A null string stays null.
    priv_of (TVX_STREAM_COLLECTION (object))->upstream_id.reset (g_value_dup_string (value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

static void
tvx_stream_collection_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) noexcept
{
  switch (prop_id) {
  case PROP_UPSTREAM_ID:
    g_value_set_string (value, priv_of (TVX_STREAM_COLLECTION (object))->upstream_id.get ());
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

static void
tvx_stream_collection_class_init (TvxStreamCollectionClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->dispose = tvx_stream_collection_dispose;
  gobject_class->finalize = tvx_stream_collection_finalize;
  gobject_class->set_property = tvx_stream_collection_set_property;
  gobject_class->get_property = tvx_stream_collection_get_property;
  props[PROP_UPSTREAM_ID] = g_param_spec_string (
      "upstream-id", "Upstream ID", "The stream ID of the parent stream", nullptr,
      static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties (gobject_class, N_PROPS, props);
  /* (stream, pspec): a property of one of the streams changed */
  signals[SIGNAL_STREAM_NOTIFY] =
      g_signal_new ("stream-notify", G_TYPE_FROM_CLASS (klass),
                    static_cast<GSignalFlags> (G_SIGNAL_RUN_FIRST | G_SIGNAL_NO_RECURSE | G_SIGNAL_DETAILED |
                                               G_SIGNAL_NO_HOOKS),
                    0, nullptr, nullptr, nullptr, G_TYPE_NONE, 2, TVX_TYPE_STREAM, G_TYPE_PARAM);
}

extern "C" {

/**
 * tvx_stream_collection_new:
 * @upstream_id: (nullable)
 * Returns: (transfer floating): a new, empty collection.
 */
TvxStreamCollection *
tvx_stream_collection_new (const gchar *upstream_id) noexcept
{
  return TVX_STREAM_COLLECTION (g_object_new (TVX_TYPE_STREAM_COLLECTION, "upstream-id", upstream_id, nullptr));
}

const gchar *
tvx_stream_collection_get_upstream_id (TvxStreamCollection *collection) noexcept
{
  g_return_val_if_fail (TVX_IS_STREAM_COLLECTION (collection), nullptr);
  return priv_of (collection)->upstream_id.get ();
}

guint
tvx_stream_collection_get_size (TvxStreamCollection *collection) noexcept
{
  g_return_val_if_fail (TVX_IS_STREAM_COLLECTION (collection), 0);
  tvx::ObjectLock guard (TVX_OBJECT (collection));
  return static_cast<guint> (priv_of (collection)->streams.size ());
}

/**
 * tvx_stream_collection_get_stream:
 * Returns: (transfer none) (nullable)
 */
TvxStream *
tvx_stream_collection_get_stream (TvxStreamCollection *collection, guint index) noexcept
{
  g_return_val_if_fail (TVX_IS_STREAM_COLLECTION (collection), nullptr);
  tvx::ObjectLock guard (TVX_OBJECT (collection));
  auto &streams = priv_of (collection)->streams;
  // With 3 streams, index 2 gives the last one and index 3 gives null. The pointer is borrowed
  // from the collection's reference, so a caller that needs it for longer than the collection
  // lives must take its own.
  return index < streams.size () ? streams[index].get () : nullptr;
}

/**
 * tvx_stream_collection_add_stream:
 * @stream: (transfer full)
 */
gboolean
tvx_stream_collection_add_stream (TvxStreamCollection *collection, TvxStream *stream) noexcept
{
  g_return_val_if_fail (TVX_IS_STREAM_COLLECTION (collection), FALSE);
  g_return_val_if_fail (TVX_IS_STREAM (stream), FALSE);
  /* the caller's reference becomes ours: a floating one is sunk, a full one adopted */
  tvx::RefPtr<TvxStream> owned =
      g_object_is_floating (stream) ? tvx::sink_ref (stream) : tvx::take_ref (stream);
  auto *priv = priv_of (collection);
  {
    tvx::ObjectLock guard (TVX_OBJECT (collection));
    // Duplicates are matched by pointer, so two different objects with the same stream id are both
    // accepted. On a match the lock is released before owned drops the caller's reference.
    for (auto &s : priv->streams)
      if (s.get () == stream)
        return FALSE;
  }
  gulong id = g_signal_connect (stream, "notify", G_CALLBACK (stream_notify_cb), collection);
  tvx::ObjectLock guard (TVX_OBJECT (collection));
  // The stream and its handler id go in under the same hold of the lock, which keeps the two
  // indexes in step.
  priv->streams.push_back (std::move (owned));
  priv->notify_ids.push_back (id);
  return TRUE;
}

} // extern "C"
