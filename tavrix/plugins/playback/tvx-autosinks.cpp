/* autovideosink and autoaudiosink: bins around the best-ranked sink of their
 * medium (klass "Sink/Video" or "Sink/Audio") behind a ghost "sink" pad;
 * "sync" goes to that sink. Also fakeaudiosink, a fakesink that takes only
 * raw audio, so an audio sink exists on machines without sound output. */
#include "tvx-playback.hh"
#include "../coreelements/tvx-coreelements.hh"

namespace {

// Wraps a real sink, picked at construction, in a bin whose ghost pad forwards to it. Each
// concrete subclass only stores its medium in the class; the shared base does the rest. Instance
// init makes the ghost pad without a target, constructed then picks the child and sets the target,
// and a bin left without a child fails on its way from NULL to READY. The fake audio sink at the
// end stands apart: it is derived from fakesink at run time and shares none of this.
struct TvxAutoSink {
  TvxBin parent;
  TvxElement *child; /* (nullable) owned by the bin */
  TvxPad *sinkpad;
  gboolean sync;     /* under the object lock */
};
// media belongs to the class, not the instance: the subclass's class_init fills it in, and
// auto_sink_constructed reads it.
struct TvxAutoSinkClass {
  TvxBinClass parent_class;
  TvxElementFactoryListType media;
};

// GObject reserves property id 0, so slot 0 of props stays null and real ids start at 1.
enum { PROP_0, PROP_SYNC, N_PROPS };
GParamSpec *props[N_PROPS];

TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);

// Abstract, so only the video and audio subclasses can be instantiated. The macro also defines
// auto_sink_parent_class, used for chaining up.
G_DEFINE_ABSTRACT_TYPE (TvxAutoSink, auto_sink, TVX_TYPE_BIN)

const char *const own_factories[] = { "autovideosink", "autoaudiosink", nullptr };

void
auto_sink_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxAutoSink *> (object);
  switch (id) {
  case PROP_SYNC: {
    gboolean sync = g_value_get_boolean (value);
    bool changed;
    {
      // The lock covers only the field and is released before the calls below: a notify handler
      // that reads "sync" enters auto_sink_get_property, which takes the same lock.
      tvx::ObjectLock guard (TVX_OBJECT (self));
      changed = self->sync != sync;
      self->sync = sync;
    }
    // Not every sink need have a "sync" property, and g_object_set warns about an unknown one. The
    // value is passed on even when it equals the stored one.
    if (self->child && g_object_class_find_property (G_OBJECT_GET_CLASS (self->child), "sync"))
      g_object_set (self->child, "sync", sync, nullptr);
    // G_PARAM_EXPLICIT_NOTIFY leaves the notification to this code. Starting from TRUE, setting
    // FALSE twice notifies once.
    if (changed)
      g_object_notify_by_pspec (object, pspec);
    break;
  }
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
auto_sink_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxAutoSink *> (object);
  switch (id) {
  case PROP_SYNC: {
    tvx::ObjectLock guard (TVX_OBJECT (self));
    g_value_set_boolean (value, self->sync);
    break;
  }
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

TvxStateChangeReturn
auto_sink_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  auto *self = reinterpret_cast<TvxAutoSink *> (element);
  // Construction cannot report failure, so a missing child shows up here, as an error message and
  // a failed state change. Other transitions go straight to the parent class.
  if (transition == TVX_STATE_CHANGE_NULL_TO_READY && !self->child) {
    TVX_ELEMENT_ERROR (self, CORE, MISSING_PLUGIN, ("No usable sink found."),
                       ("no sink of this medium in the registry"));
    return TVX_STATE_CHANGE_FAILURE;
  }
  return TVX_ELEMENT_CLASS (auto_sink_parent_class)->change_state (element, transition);
}

// Declared early because class_init below installs it before its definition.
void auto_sink_constructed (GObject *object) noexcept;

void
auto_sink_class_init (TvxAutoSinkClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = auto_sink_set_property;
  gobject_class->get_property = auto_sink_get_property;
  gobject_class->constructed = auto_sink_constructed;
  TVX_ELEMENT_CLASS (klass)->change_state = auto_sink_change_state;
  tvx_element_class_add_static_pad_template (TVX_ELEMENT_CLASS (klass), &sink_template);
  // This is not a construct property, so a value given to g_object_new is set after constructed
  // has run, when the child already exists.
  props[PROP_SYNC] = g_param_spec_boolean ("sync", "Sync", "Sync on the clock (given to the chosen sink)", TRUE,
                                           GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                        G_PARAM_EXPLICIT_NOTIFY));
  g_object_class_install_properties (gobject_class, N_PROPS, props);
}

void
auto_sink_init (TvxAutoSink *self)
{
  // Must match the default in the param spec; the zero-filled field would otherwise read as FALSE.
  self->sync = TRUE;
  TvxPadTemplate *templ = tvx_element_class_get_pad_template (TVX_ELEMENT_GET_CLASS (self), "sink");
  self->sinkpad = tvx_ghost_pad_new_no_target_from_template ("sink", templ);
  tvx_element_add_pad (TVX_ELEMENT_CAST (self), self->sinkpad);
}

/* The sink is chosen when the bin is made, so the ghost pad has its target
 * (and the caps it takes) before anyone links to it. Not in _init: there the
 * instance still has the abstract class, which knows no medium. */
void
auto_sink_constructed (GObject *object) noexcept
{
  G_OBJECT_CLASS (auto_sink_parent_class)->constructed (object);
  auto *self = reinterpret_cast<TvxAutoSink *> (object);
  auto *klass = reinterpret_cast<TvxAutoSinkClass *> (G_OBJECT_GET_CLASS (self));
  self->child = tvx::playback::make_best_element (TVX_ELEMENT_FACTORY_TYPE_SINK | klass->media, own_factories);
  if (!self->child)
    return;
  /* the chosen sink stands for a device, which plays in time: it syncs
   * as the bin's "sync" says, whatever its own default */
  if (g_object_class_find_property (G_OBJECT_GET_CLASS (self->child), "sync"))
    g_object_set (self->child, "sync", self->sync, nullptr);
  tvx_bin_add (TVX_BIN (self), self->child);
  TvxPad *target = tvx_element_get_static_pad (self->child, "sink");
  if (target) {
    tvx_ghost_pad_set_target (TVX_GHOST_PAD (self->sinkpad), target);
    tvx_object_unref (target);
  }
}

/* ---- the two media ---- */

struct TvxAutoVideoSink {
  TvxAutoSink parent;
};
struct TvxAutoVideoSinkClass {
  TvxAutoSinkClass parent_class;
};
G_DEFINE_TYPE (TvxAutoVideoSink, auto_video_sink, auto_sink_get_type ())

void
auto_video_sink_class_init (TvxAutoVideoSinkClass *klass)
{
  // Runs after the base class has been set up, whose methods this class inherits; the medium is
  // the only behaviour it adds.
  reinterpret_cast<TvxAutoSinkClass *> (klass)->media = TVX_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO;
  tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), "Auto video sink", "Sink/Video/Bin",
                                         "Plays video on the best-ranked video sink", "Tavrix developers");
}

// Empty, but G_DEFINE_TYPE needs the function; the base type's init has already made the pad.
void
auto_video_sink_init (TvxAutoVideoSink *)
{
}

struct TvxAutoAudioSink {
  TvxAutoSink parent;
};
struct TvxAutoAudioSinkClass {
  TvxAutoSinkClass parent_class;
};
G_DEFINE_TYPE (TvxAutoAudioSink, auto_audio_sink, auto_sink_get_type ())

void
auto_audio_sink_class_init (TvxAutoAudioSinkClass *klass)
{
  // Written to this subclass's own copy of the class structure, so the video class keeps its
  // value.
  reinterpret_cast<TvxAutoSinkClass *> (klass)->media = TVX_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO;
  tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), "Auto audio sink", "Sink/Audio/Bin",
                                         "Plays audio on the best-ranked audio sink", "Tavrix developers");
}

void
auto_audio_sink_init (TvxAutoAudioSink *)
{
}

/* ---- fakeaudiosink: a fakesink class with a raw audio template ---- */

TvxStaticPadTemplate audio_sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("audio/x-raw"));

// Has the two-pointer signature of GTypeInfo's class_init, because this type is registered by hand
// and not through G_DEFINE_TYPE.
void
fake_audio_sink_class_init (gpointer klass, gpointer) noexcept
{
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  tvx_element_class_add_static_pad_template (element_class, &audio_sink_template);
  tvx_element_class_set_static_metadata (element_class, "Fake Audio Sink", "Audio/Sink",
                                         "An audio sink that discards what it receives", "Tavrix developers");
}

} // namespace

GType
tvx_auto_video_sink_get_type (void)
{
  return auto_video_sink_get_type ();
}

GType
tvx_auto_audio_sink_get_type (void)
{
  return auto_audio_sink_get_type ();
}

/* fakesink's structures are private to its file: the subclass takes their
 * sizes from the type system. */
GType
tvx_fake_audio_sink_get_type (void)
{
  static gsize type = 0;
  if (g_once_init_enter (&type)) {
    // Asking for the parent's type registers fakesink first if nobody has used it yet.
    GType parent = tvx_fake_sink_get_type ();
    GTypeQuery query;
    g_type_query (parent, &query);
    // Zeroed, so there is no instance init of its own: fakesink's sets up the object.
    GTypeInfo info{};
    // A subclass may not be smaller than its parent. This one adds no fields, so both sizes are
    // the parent's own, narrowed to the 16 bits GTypeInfo has for them.
    info.class_size = guint16 (query.class_size);
    info.class_init = fake_audio_sink_class_init;
    info.instance_size = guint16 (query.instance_size);
    // Stores the nonzero type id and wakes the threads waiting in g_once_init_enter.
    g_once_init_leave (&type, g_type_register_static (parent, "TvxFakeAudioSink", &info, GTypeFlags (0)));
  }
  return type;
}
