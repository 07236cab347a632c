/* fakesrc: pushes buffers of chosen sizes and contents, optionally with a
 * "handoff" signal per buffer; timestamps from "datarate" in TIME format. */
#include "tvx-coreelements.hh"

#include <tvx/base/tvx-base-src.h>

#include <cstring>

namespace {

// Generates buffers on demand for the base source class, which calls the hooks installed in the
// class set-up. The create hook copies the settings under the object lock, picks a size, gets a
// buffer, fills it, stamps it with time and offset, and may emit a signal before handing it over.
// The start hook clears the running counters and the seek hook moves the byte counter to the new
// position, so timestamps follow from that counter alone. Events and queries go on to the base
// class, except a repeated seek and a scheduling query while pull mode is disabled.
enum { SIZETYPE_EMPTY = 1, SIZETYPE_FIXED, SIZETYPE_RANDOM };
enum { FILLTYPE_NOTHING = 1, FILLTYPE_ZERO, FILLTYPE_RANDOM, FILLTYPE_PATTERN, FILLTYPE_PATTERN_CONT };

// The parent instance must stay the first member: the hooks reinterpret_cast between the base type
// and this one, and GObject relies on the same layout.
struct TvxFakeSrc {
  TvxBaseSrc parent;
  /* under the object lock */
  gint sizetype, sizemin, sizemax, filltype, datarate;
  gboolean signal_handoffs, can_pull, can_push;
  /* streaming thread */
  guint8 pattern_byte;
  guint64 bytes;            /* sent in the current segment, for timestamps */
  guint32 last_seek_seqnum; /* atomic: the last seek done */
};
struct TvxFakeSrcClass {
  TvxBaseSrcClass parent_class;
};

// GObject calls the property handlers of the class that installed a property, so these ids need
// only be nonzero and distinct within this class.
enum {
  PROP_0 = 100,
  PROP_SIZETYPE, PROP_SIZEMIN, PROP_SIZEMAX, PROP_FILLTYPE, PROP_DATARATE, PROP_SIGNAL_HANDOFFS,
  PROP_CAN_ACTIVATE_PULL, PROP_CAN_ACTIVATE_PUSH
};
// Filled in by the class set-up, which GObject runs before the first instance exists, so the id is
// valid whenever a buffer is created.
guint handoff_signal = 0;

TvxStaticPadTemplate src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);

GType
sizetype_get_type ()
{
  // Zero means not registered yet. g_once_init_enter lets one thread register while others wait,
  // and the value table is static because GObject keeps pointing to it.
  static gsize type = 0;
  static const GEnumValue values[] = {
    { SIZETYPE_EMPTY, "Buffers without memory", "empty" },
    { SIZETYPE_FIXED, "Buffers of sizemax bytes", "fixed" },
    { SIZETYPE_RANDOM, "Buffers of a random size from sizemin to sizemax", "random" },
    { 0, nullptr, nullptr },
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TvxTvxFakeSrcSizeType", values));
  return type;
}

GType
filltype_get_type ()
{
  static gsize type = 0;
  static const GEnumValue values[] = {
    { FILLTYPE_NOTHING, "Memory left as allocated", "nothing" },
    { FILLTYPE_ZERO, "Zero bytes", "zero" },
    { FILLTYPE_RANDOM, "Random bytes", "random" },
    { FILLTYPE_PATTERN, "Bytes counting up from 0 in each buffer", "pattern" },
    { FILLTYPE_PATTERN_CONT, "Bytes counting up across buffers", "pattern-span" },
    { 0, nullptr, nullptr },
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TvxTvxFakeSrcFillType", values));
  return type;
}

// Generates fake_src_get_type and fake_src_parent_class, and expects fake_src_class_init and
// fake_src_init further down. The parent class pointer is what the event and query hooks chain up
// through.
G_DEFINE_TYPE (TvxFakeSrc, fake_src, TVX_TYPE_BASE_SRC)

TvxFlowReturn
fake_src_create (TvxBaseSrc *base, guint64 offset, guint length, TvxBuffer **out) noexcept
{
  auto *self = reinterpret_cast<TvxFakeSrc *> (base);
  gint sizetype, sizemin, sizemax, filltype, datarate;
  gboolean handoffs;
  {
    // Copies all settings in one go, so a property change takes effect from the next buffer and
    // never halfway through one. The lock is dropped before allocating and signalling, since a
    // handler that sets a property here needs the same lock.
    tvx::ObjectLock guard (TVX_OBJECT (self));
    sizetype = self->sizetype;
    sizemin = self->sizemin;
    sizemax = self->sizemax;
    filltype = self->filltype;
    datarate = self->datarate;
    handoffs = self->signal_handoffs;
  }
  TvxPad *pad = tvx_base_src_get_pad (base);
  gsize size = 0;
  // A pull request with a length overrides "sizetype": a request for 512 bytes gets 512 even in
  // the empty mode. A length of guint (-1) gives no size, so the properties decide. The random
  // range excludes its upper end, hence the + 1: sizemin 10 and sizemax 20 can give 20. In the
  // empty mode the size stays 0.
  if (tvx_pad_get_mode (pad) == TVX_PAD_MODE_PULL && length != guint (-1))
    size = length; /* a puller asks for a size */
  else if (sizetype == SIZETYPE_FIXED)
    size = gsize (sizemax);
  else if (sizetype == SIZETYPE_RANDOM)
    size = gsize (g_random_int_range (sizemin, sizemax + 1));
  /* sized buffers come from the base class, which reuses them through its pool */
  TvxBuffer *buffer = nullptr;
  // A size of 0 can also come from a fixed sizemax of 0 or a random draw, and then no memory is
  // requested. A failed allocation passes its own flow result up and leaves *out unset.
  if (size) {
    TvxFlowReturn ret = TVX_BASE_SRC_GET_CLASS (base)->alloc (base, offset, guint (size), &buffer);
    if (ret != TVX_FLOW_OK)
      return ret;
  } else {
    buffer = tvx_buffer_new ();
  }
  if (!buffer)
    return TVX_FLOW_ERROR;
  if (size && filltype != FILLTYPE_NOTHING) {
    TvxMapInfo map;
    if (tvx_buffer_map (buffer, &map, TVX_MAP_WRITE)) {
      switch (filltype) {
      case FILLTYPE_ZERO:
        memset (map.data, 0, map.size);
        break;
      case FILLTYPE_RANDOM:
        for (gsize i = 0; i < map.size; i++)
          map.data[i] = guint8 (g_random_int_range (0, 256));
        break;
      // The cast keeps the low 8 bits, so the count wraps after 255: a 300-byte buffer holds 0 to
      // 255 and then 0 to 43.
      case FILLTYPE_PATTERN:
        for (gsize i = 0; i < map.size; i++)
          map.data[i] = guint8 (i);
        break;
      // The counter lives in the instance and wraps as a guint8. After a first buffer of 300
      // bytes, the next one starts at 44.
      case FILLTYPE_PATTERN_CONT:
        for (gsize i = 0; i < map.size; i++)
          map.data[i] = self->pattern_byte++;
        break;
      default:
        break;
      }
      tvx_buffer_unmap (buffer, &map);
    }
  }
  // The timestamp uses the byte count before this buffer is added. At a datarate of 1000 with
  // 500-byte buffers, the first gets time 0 and the second 0.5 s, each lasting 0.5 s. With a
  // datarate of 0 the buffer is not timestamped and the counter stands still.
  if (datarate > 0) {
    /* the stream time follows the bytes sent at the data rate */
    TVX_BUFFER_PTS (buffer) = tvx_util_uint64_scale (self->bytes, TVX_SECOND, datarate);
    TVX_BUFFER_DURATION (buffer) = tvx_util_uint64_scale (size, TVX_SECOND, datarate);
    self->bytes += size;
  }
  // The end offset is exclusive: offset 100 with 50 bytes ends at 150, where the next contiguous
  // buffer would begin.
  TVX_BUFFER_OFFSET (buffer) = offset;
  TVX_BUFFER_OFFSET_END (buffer) = offset + size;
  // Emitted once contents, timestamps and offsets are set, so handlers see the finished buffer.
  // They run synchronously in the thread that called create, so a slow handler delays the buffer.
  if (handoffs)
    g_signal_emit (self, handoff_signal, 0, buffer, pad);
  *out = buffer;
  return TVX_FLOW_OK;
}

gboolean
fake_src_start (TvxBaseSrc *base) noexcept
{
  auto *self = reinterpret_cast<TvxFakeSrc *> (base);
  // Each start begins again at time 0 and pattern byte 0. The remembered seek is dropped too, or a
  // seek with the same seqnum would be skipped in the new run.
  self->bytes = 0;
  self->pattern_byte = 0;
  g_atomic_int_set (&self->last_seek_seqnum, 0);
  return TRUE;
}

gboolean
fake_src_do_seek (TvxBaseSrc *base, TvxSegment *segment) noexcept
{
  auto *self = reinterpret_cast<TvxFakeSrc *> (base);
  gint datarate;
  {
    // Converts a time back into bytes, the inverse of the timestamp calculation in create. A start
    // of 2 s at a datarate of 1000 sets the counter to 2000, so the next buffer is stamped 2 s.
    // The pattern counter is left alone and runs on across seeks.
    tvx::ObjectLock guard (TVX_OBJECT (self));
    datarate = self->datarate;
  }
  /* timestamps restart at the segment's start */
  if (datarate > 0 && segment->format == TVX_FORMAT_TIME)
    self->bytes = tvx_util_uint64_scale (segment->start, datarate, TVX_SECOND);
  else if (segment->format == TVX_FORMAT_BYTES)
    self->bytes = segment->start;
  return TRUE;
}

gboolean
fake_src_event (TvxBaseSrc *base, TvxEvent *event) noexcept
{
  auto *self = reinterpret_cast<TvxFakeSrc *> (base);
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_SEEK) {
    /* the same seek reaching us through several branches is done once */
    guint32 seqnum = tvx_event_get_seqnum (event);
    if (seqnum == guint32 (g_atomic_int_get (&self->last_seek_seqnum)))
      return TRUE;
    gboolean ok = TVX_BASE_SRC_CLASS (fake_src_parent_class)->event (base, event);
    // The seqnum is remembered only after success, so a seek that failed can be tried again with
    // the same seqnum.
    if (ok)
      g_atomic_int_set (&self->last_seek_seqnum, gint (seqnum));
    return ok;
  }
  return TVX_BASE_SRC_CLASS (fake_src_parent_class)->event (base, event);
}

gboolean
fake_src_query (TvxBaseSrc *base, TvxQuery *query) noexcept
{
  auto *self = reinterpret_cast<TvxFakeSrc *> (base);
  // With pull disabled, the answer offers push mode only, so downstream is not told that it can
  // pull. Otherwise the base class answers.
  if (TVX_QUERY_TYPE (query) == TVX_QUERY_SCHEDULING) {
    gboolean pull;
    {
      tvx::ObjectLock guard (TVX_OBJECT (self));
      pull = self->can_pull;
    }
    if (!pull) {
      tvx_query_set_scheduling (query, TvxSchedulingFlags (0), 1, -1, 0);
      tvx_query_add_scheduling_mode (query, TVX_PAD_MODE_PUSH);
      return TRUE;
    }
  }
  return TVX_BASE_SRC_CLASS (fake_src_parent_class)->query (base, query);
}

// The data is made up on the spot, so any position can be produced without a real source behind
// it.
gboolean
fake_src_is_seekable (TvxBaseSrc *) noexcept
{
  return TRUE;
}

void
fake_src_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxFakeSrc *> (object);
  // The same lock guards the copy made in create, so the streaming thread never reads a setting
  // while it is being written.
  tvx::ObjectLock guard (TVX_OBJECT (self));
  switch (id) {
  case PROP_SIZETYPE: self->sizetype = g_value_get_enum (value); break;
  case PROP_SIZEMIN: self->sizemin = g_value_get_int (value); break;
  case PROP_SIZEMAX: self->sizemax = g_value_get_int (value); break;
  case PROP_FILLTYPE: self->filltype = g_value_get_enum (value); break;
  case PROP_DATARATE: self->datarate = g_value_get_int (value); break;
  case PROP_SIGNAL_HANDOFFS: self->signal_handoffs = g_value_get_boolean (value); break;
  case PROP_CAN_ACTIVATE_PULL: self->can_pull = g_value_get_boolean (value); break;
  case PROP_CAN_ACTIVATE_PUSH: self->can_push = g_value_get_boolean (value); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
fake_src_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxFakeSrc *> (object);
  tvx::ObjectLock guard (TVX_OBJECT (self));
  switch (id) {
  case PROP_SIZETYPE: g_value_set_enum (value, self->sizetype); break;
  case PROP_SIZEMIN: g_value_set_int (value, self->sizemin); break;
  case PROP_SIZEMAX: g_value_set_int (value, self->sizemax); break;
  case PROP_FILLTYPE: g_value_set_enum (value, self->filltype); break;
  case PROP_DATARATE: g_value_set_int (value, self->datarate); break;
  case PROP_SIGNAL_HANDOFFS: g_value_set_boolean (value, self->signal_handoffs); break;
  case PROP_CAN_ACTIVATE_PULL: g_value_set_boolean (value, self->can_pull); break;
  case PROP_CAN_ACTIVATE_PUSH: g_value_set_boolean (value, self->can_push); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
fake_src_class_init (TvxFakeSrcClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  /* GObject routes the base class's properties to its own handlers */
  gobject_class->set_property = fake_src_set_property;
  gobject_class->get_property = fake_src_get_property;
  klass->parent_class.create = fake_src_create;
  klass->parent_class.start = fake_src_start;
  klass->parent_class.do_seek = fake_src_do_seek;
  klass->parent_class.event = fake_src_event;
  klass->parent_class.query = fake_src_query;
  klass->parent_class.is_seekable = fake_src_is_seekable;
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "Fake Source", "Source",
                                         "Produces buffers of chosen sizes and contents", "Tavrix developers");
  auto flags = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, PROP_SIZETYPE,
      g_param_spec_enum ("sizetype", "sizetype", "How buffer sizes are chosen", sizetype_get_type (),
                         SIZETYPE_EMPTY, flags));
  g_object_class_install_property (gobject_class, PROP_SIZEMIN,
      g_param_spec_int ("sizemin", "sizemin", "Minimum buffer size", 0, G_MAXINT, 0, flags));
  g_object_class_install_property (gobject_class, PROP_SIZEMAX,
      g_param_spec_int ("sizemax", "sizemax", "Maximum buffer size", 0, G_MAXINT, 4096, flags));
  g_object_class_install_property (gobject_class, PROP_FILLTYPE,
      g_param_spec_enum ("filltype", "filltype", "What the buffers contain", filltype_get_type (),
                         FILLTYPE_ZERO, flags));
  g_object_class_install_property (gobject_class, PROP_DATARATE,
      g_param_spec_int ("datarate", "Datarate", "Bytes per second used to timestamp buffers (0: no timestamps)",
                        0, G_MAXINT, 0, flags));
  g_object_class_install_property (gobject_class, PROP_SIGNAL_HANDOFFS,
      g_param_spec_boolean ("signal-handoffs", "Signal handoffs", "Emit \"handoff\" for every buffer",
                            FALSE, flags));
  // G_PARAM_CONSTRUCT makes GObject set this property during construction, after the instance
  // initialiser, so the default given here replaces the value set there.
  g_object_class_install_property (gobject_class, PROP_CAN_ACTIVATE_PULL,
      g_param_spec_boolean ("can-activate-pull", "Can activate pull", "Can activate in pull mode", TRUE,
                            GParamFlags (flags | G_PARAM_CONSTRUCT)));
  g_object_class_install_property (gobject_class, PROP_CAN_ACTIVATE_PUSH,
      g_param_spec_boolean ("can-activate-push", "Can activate push", "Can activate in push mode", TRUE,
                            GParamFlags (flags | G_PARAM_CONSTRUCT)));
  // The static scope flag passes the buffer to handlers without a boxed copy, so one that keeps it
  // beyond the callback must take its own reference.
  handoff_signal = g_signal_new ("handoff", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                                 nullptr, nullptr, G_TYPE_NONE, 2,
                                 TVX_TYPE_BUFFER | G_SIGNAL_TYPE_STATIC_SCOPE, TVX_TYPE_PAD);
}

void
fake_src_init (TvxFakeSrc *self)
{
  // GObject does not apply the defaults of properties without G_PARAM_CONSTRUCT, so these values
  // must match the ones in their param specs. The data rate and handoff flag rely on GObject
  // zeroing the instance.
  self->sizetype = SIZETYPE_EMPTY;
  self->sizemin = 0;
  self->sizemax = 4096;
  self->filltype = FILLTYPE_ZERO;
  self->can_pull = TRUE;
  self->can_push = TRUE;
}

} // namespace

// The generated type function has internal linkage in the unnamed namespace; this wrapper is the
// symbol that the plug-in's element table refers to.
GType
tvx_fake_src_get_type (void)
{
  return fake_src_get_type ();
}
