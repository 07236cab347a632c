/* Streams: id, type, flags, caps and tags of one elementary stream. The mutable
 * fields are guarded by the object lock; notify is emitted with it released. */
#include "tvx-stream.h"
#include "tvx-record-private.hh"
#include "tvx-caps-private.hh"
#include "tvx-value-private.hh"

#include <new>

// Holds the description of one stream and announces changes to it. The GObject property functions
// go through the public setters and getters, so both routes share the same locking and change
// checks. A setter compares and stores under the object lock, then notifies after releasing it if
// the value differed. The id is fixed at construction and is read without the lock. Caps and tags
// are reference counted: a setter takes its own reference and a getter hands a new one to the
// caller.
struct _TvxStream {
  TvxObject parent;
};

namespace {

// Constructed by placement new in init and destroyed by hand in finalize, since GObject hands out
// plain memory and does not run C++ constructors. Null caps or tags mean that none are set, which
// is also the starting state.
struct TvxStreamPrivate {
  tvx::CharPtr stream_id; // set once at construction
  /* under the object lock */
  TvxStreamType type = TVX_STREAM_TYPE_UNKNOWN;
  TvxStreamFlags flags = TVX_STREAM_FLAG_NONE;
  tvx::RefPtr<TvxCaps> caps;
  tvx::RefPtr<TvxTagList> tags;
};

// Ids start at 1 because GObject reserves 0. The setters use the props entries to notify by pspec,
// which avoids a lookup by name.
enum { PROP_0, PROP_STREAM_ID, PROP_STREAM_FLAGS, PROP_STREAM_TYPE, PROP_CAPS, PROP_TAGS, N_PROPS };
GParamSpec *props[N_PROPS];

} // namespace

namespace {

/* A stream field prints as the stream's id: that is what selection works with. */
char *
stream_value_serialize (const GValue *value) noexcept;

} // namespace

// The block runs once, inside the get_type function, right after the type is registered, when
// g_define_type_id is already set. It names the serializer before its body appears, hence the
// declaration above; the body has to come later because it needs priv_of, which relies on the
// private accessor this macro generates.
G_DEFINE_TYPE_WITH_CODE (TvxStream, tvx_stream, TVX_TYPE_OBJECT, G_ADD_PRIVATE (TvxStream) {
  tvx::value_register (tvx::ValueTable{ g_define_type_id, nullptr, stream_value_serialize, nullptr });
  tvx::register_object_value_table ();
})

static TvxStreamPrivate *
priv_of (TvxStream *self)
{
  return static_cast<TvxStreamPrivate *> (tvx_stream_get_instance_private (self));
}

namespace {

// The caller gets a newly allocated string in both cases. A value holding no stream gives the text
// "NULL", not a null pointer.
char *
stream_value_serialize (const GValue *value) noexcept
{
  auto *stream = static_cast<TvxStream *> (g_value_get_object (value));
  return stream ? g_strdup (priv_of (stream)->stream_id.get ()) : g_strdup ("NULL");
}

} // namespace

static void
tvx_stream_init (TvxStream *self)
{
  new (priv_of (self)) TvxStreamPrivate ();
}

static void
tvx_stream_finalize (GObject *object) noexcept
{
  // Drops the references to caps and tags and frees the id. It has to precede the parent's
  // finalize, after which the instance memory is gone.
  priv_of (TVX_STREAM (object))->~TvxStreamPrivate ();
  G_OBJECT_CLASS (tvx_stream_parent_class)->finalize (object);
}

static void
tvx_stream_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) noexcept
{
  TvxStream *self = TVX_STREAM (object);
  switch (prop_id) {
  // Construct-only properties are set during construction even when the caller leaves them out,
  // with the default of null, so a stream made without an id also gets a random one. Four 32-bit
  // numbers, padded to 8 hex digits each, make 32 characters; the number 255 contributes 000000ff.
  case PROP_STREAM_ID: {
    const char *id = g_value_get_string (value);
    /* an id is needed to select streams: make a random one when none is given */
    priv_of (self)->stream_id.reset (id ? g_strdup (id)
                                        : g_strdup_printf ("%08x%08x%08x%08x", g_random_int (), g_random_int (),
                                                           g_random_int (), g_random_int ()));
    break;
  }
  case PROP_STREAM_FLAGS:
    tvx_stream_set_stream_flags (self, (TvxStreamFlags) g_value_get_flags (value));
    break;
  case PROP_STREAM_TYPE:
    tvx_stream_set_stream_type (self, (TvxStreamType) g_value_get_flags (value));
    break;
  case PROP_CAPS:
    // The value keeps its own reference and lends the pointer; the setter takes another one for
    // the stream.
    tvx_stream_set_caps (self, static_cast<TvxCaps *> (g_value_get_boxed (value)));
    break;
  case PROP_TAGS:
    tvx_stream_set_tags (self, static_cast<TvxTagList *> (g_value_get_boxed (value)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

static void
tvx_stream_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) noexcept
{
  TvxStream *self = TVX_STREAM (object);
  switch (prop_id) {
  case PROP_STREAM_ID:
    g_value_set_string (value, tvx_stream_get_stream_id (self));
    break;
  case PROP_STREAM_FLAGS:
    g_value_set_flags (value, tvx_stream_get_stream_flags (self));
    break;
  case PROP_STREAM_TYPE:
    g_value_set_flags (value, tvx_stream_get_stream_type (self));
    break;
  case PROP_CAPS:
    // The getter returns a new reference and take_boxed hands it to the value. Using set_boxed
    // here would take a further one and leak the getter's.
    g_value_take_boxed (value, tvx_stream_get_caps (self));
    break;
  case PROP_TAGS:
    g_value_take_boxed (value, tvx_stream_get_tags (self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

static void
tvx_stream_class_init (TvxStreamClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = tvx_stream_finalize;
  gobject_class->set_property = tvx_stream_set_property;
  gobject_class->get_property = tvx_stream_get_property;
  // Explicit notify turns off the automatic notification that g_object_set would send, leaving it
  // to the setters, which notify on a real change. Without it, setting the same flags again
  // through g_object_set would still notify.
  auto flags = static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
  props[PROP_STREAM_ID] = g_param_spec_string (
      "stream-id", "Stream ID", "The stream ID of the stream", nullptr,
      static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS));
  props[PROP_STREAM_FLAGS] = g_param_spec_flags ("stream-flags", "Stream Flags", "The stream flags",
                                                 TVX_TYPE_STREAM_FLAGS, TVX_STREAM_FLAG_NONE, flags);
  props[PROP_STREAM_TYPE] = g_param_spec_flags ("stream-type", "Stream Type", "The type of stream",
                                                TVX_TYPE_STREAM_TYPE, TVX_STREAM_TYPE_UNKNOWN, flags);
  props[PROP_CAPS] = g_param_spec_boxed ("caps", "Caps", "The caps of the stream", TVX_TYPE_CAPS, flags);
  props[PROP_TAGS] = g_param_spec_boxed ("tags", "Tags", "The tags of the stream", TVX_TYPE_TAG_LIST, flags);
  g_object_class_install_properties (gobject_class, N_PROPS, props);
}

extern "C" {

GType
tvx_stream_type_get_type (void)
{
  // The entry with null names ends the table. The table is static so that it outlives the call
  // that registers it.
  static const GFlagsValue values[] = {
    { TVX_STREAM_TYPE_UNKNOWN, "TVX_STREAM_TYPE_UNKNOWN", "unknown" },
    { TVX_STREAM_TYPE_AUDIO, "TVX_STREAM_TYPE_AUDIO", "audio" },
    { TVX_STREAM_TYPE_VIDEO, "TVX_STREAM_TYPE_VIDEO", "video" },
    { TVX_STREAM_TYPE_CONTAINER, "TVX_STREAM_TYPE_CONTAINER", "container" },
    { TVX_STREAM_TYPE_TEXT, "TVX_STREAM_TYPE_TEXT", "text" },
    { 0, nullptr, nullptr },
  };
  // A function-local static is initialised once even when several threads arrive together, so the
  // type is registered a single time.
  static const GType type = tvx::register_flags_type ("TvxStreamType", values);
  return type;
}

GType
tvx_stream_flags_get_type (void)
{
  static const GFlagsValue values[] = {
    { TVX_STREAM_FLAG_NONE, "TVX_STREAM_FLAG_NONE", "none" },
    { TVX_STREAM_FLAG_SPARSE, "TVX_STREAM_FLAG_SPARSE", "sparse" },
    { TVX_STREAM_FLAG_SELECT, "TVX_STREAM_FLAG_SELECT", "select" },
    { TVX_STREAM_FLAG_UNSELECT, "TVX_STREAM_FLAG_UNSELECT", "unselect" },
    { 0, nullptr, nullptr },
  };
  static const GType type = tvx::register_flags_type ("TvxStreamFlags", values);
  return type;
}

/**
 * tvx_stream_new:
 * @stream_id: (nullable)
 * @caps: (nullable)
 * Returns: (transfer floating): a new stream.
 */
TvxStream *
tvx_stream_new (const gchar *stream_id, TvxCaps *caps, TvxStreamType type, TvxStreamFlags flags) noexcept
{
  g_return_val_if_fail (caps == nullptr || TVX_IS_CAPS (caps), nullptr);
  // Properties are set by name, so the setters above run for caps, type and flags. Null caps match
  // the initial state and change nothing. The list must end with a null pointer.
  return TVX_STREAM (g_object_new (TVX_TYPE_STREAM, "stream-id", stream_id, "caps", caps, "stream-type", type,
                                   "stream-flags", flags, nullptr));
}

const gchar *
tvx_stream_get_stream_id (TvxStream *stream) noexcept
{
  g_return_val_if_fail (TVX_IS_STREAM (stream), nullptr);
  return priv_of (stream)->stream_id.get ();
}

void
tvx_stream_set_stream_flags (TvxStream *stream, TvxStreamFlags flags) noexcept
{
  g_return_if_fail (TVX_IS_STREAM (stream));
  bool changed;
  {
    tvx::ObjectLock guard (TVX_OBJECT (stream));
    // The comparison and the store share one hold of the lock, so another thread cannot change the
    // flags between them. Setting the sparse flag twice in a row notifies the first time and not
    // the second.
    changed = priv_of (stream)->flags != flags;
    priv_of (stream)->flags = flags;
  }
  // The notification comes after the lock is released because handlers run inside this call and
  // may use the getters, which take the same lock. A collection holding this stream passes the
  // change on from here.
  if (changed)
    g_object_notify_by_pspec (G_OBJECT (stream), props[PROP_STREAM_FLAGS]);
}

TvxStreamFlags
tvx_stream_get_stream_flags (TvxStream *stream) noexcept
{
  g_return_val_if_fail (TVX_IS_STREAM (stream), TVX_STREAM_FLAG_NONE);
  tvx::ObjectLock guard (TVX_OBJECT (stream));
  return priv_of (stream)->flags;
}

void
tvx_stream_set_stream_type (TvxStream *stream, TvxStreamType stream_type) noexcept
{
  g_return_if_fail (TVX_IS_STREAM (stream));
  bool changed;
  {
    tvx::ObjectLock guard (TVX_OBJECT (stream));
    // As with the flags, the result is kept in a local so that the decision to notify does not
    // read the field again after unlocking.
    changed = priv_of (stream)->type != stream_type;
    priv_of (stream)->type = stream_type;
  }
  if (changed)
    g_object_notify_by_pspec (G_OBJECT (stream), props[PROP_STREAM_TYPE]);
}

TvxStreamType
tvx_stream_get_stream_type (TvxStream *stream) noexcept
{
  g_return_val_if_fail (TVX_IS_STREAM (stream), TVX_STREAM_TYPE_UNKNOWN);
  tvx::ObjectLock guard (TVX_OBJECT (stream));
  return priv_of (stream)->type;
}

/**
 * tvx_stream_set_tags:
 * @tags: (nullable)
 */
void
tvx_stream_set_tags (TvxStream *stream, TvxTagList *tags) noexcept
{
  g_return_if_fail (TVX_IS_STREAM (stream));
  g_return_if_fail (tags == nullptr || TVX_IS_TAG_LIST (tags));
  // Declared outside the locked block so that the previous list is released when the function
  // returns, after the unlock and the notification. Dropping the last reference can free the list,
  // and that work stays out of the lock.
  tvx::RefPtr<TvxTagList> old;
  {
    tvx::ObjectLock guard (TVX_OBJECT (stream));
    // Compares pointers, not contents: passing the same list again does nothing, while a different
    // list with equal tags replaces the old one and notifies. Null when no tags are set also
    // returns here.
    if (priv_of (stream)->tags.get () == tags)
      return;
    old = std::move (priv_of (stream)->tags);
    priv_of (stream)->tags = tvx::make_ref (tags);
  }
  g_object_notify_by_pspec (G_OBJECT (stream), props[PROP_TAGS]);
}

/**
 * tvx_stream_get_tags:
 * Returns: (transfer full) (nullable)
 */
TvxTagList *
tvx_stream_get_tags (TvxStream *stream) noexcept
{
  g_return_val_if_fail (TVX_IS_STREAM (stream), nullptr);
  tvx::ObjectLock guard (TVX_OBJECT (stream));
  // The new reference is taken while the lock is held, so a setter in another thread cannot
  // release the list first. release() then gives that reference to the caller, who must unref it.
  return tvx::make_ref (priv_of (stream)->tags.get ()).release ();
}

/**
 * tvx_stream_set_caps:
 * @caps: (nullable)
 */
void
tvx_stream_set_caps (TvxStream *stream, TvxCaps *caps) noexcept
{
  g_return_if_fail (TVX_IS_STREAM (stream));
  g_return_if_fail (caps == nullptr || TVX_IS_CAPS (caps));
  tvx::RefPtr<TvxCaps> old;
  {
    tvx::ObjectLock guard (TVX_OBJECT (stream));
    if (priv_of (stream)->caps.get () == caps)
      return;
    // The old caps move out before the new ones are stored, so the assignment has nothing to
    // release under the lock. Passing null clears the field.
    old = std::move (priv_of (stream)->caps);
    priv_of (stream)->caps = tvx::make_ref (caps);
  }
  g_object_notify_by_pspec (G_OBJECT (stream), props[PROP_CAPS]);
}

/**
 * tvx_stream_get_caps:
 * Returns: (transfer full) (nullable)
 */
TvxCaps *
tvx_stream_get_caps (TvxStream *stream) noexcept
{
  g_return_val_if_fail (TVX_IS_STREAM (stream), nullptr);
  tvx::ObjectLock guard (TVX_OBJECT (stream));
  // The reference is taken under the lock, so the caller's caps stay valid even if the stream gets
  // new ones straight afterwards.
  return tvx::make_ref (priv_of (stream)->caps.get ()).release ();
}

const gchar *
tvx_stream_type_get_name (TvxStreamType stype) noexcept
{
  // The type is a set of bits and the first match in this order wins: audio and video together
  // give "audio", and the unknown bit takes precedence over the rest. The strings are constants
  // and must not be freed.
  if (stype & TVX_STREAM_TYPE_UNKNOWN)
    return "unknown";
  if (stype & TVX_STREAM_TYPE_AUDIO)
    return "audio";
  if (stype & TVX_STREAM_TYPE_VIDEO)
    return "video";
  if (stype & TVX_STREAM_TYPE_CONTAINER)
    return "container";
  if (stype & TVX_STREAM_TYPE_TEXT)
    return "text";
  // Reached when none of the tested bits is set, for example for a value of 0, so callers must be
  // ready for null.
  return nullptr;
}

} // extern "C"
