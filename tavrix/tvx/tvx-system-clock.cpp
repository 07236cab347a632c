/* TvxSystemClock: internal time from clock_gettime on the clock its "clock-type"
 * names (monotonic by default); waiting is TvxClock's default. The default clock
 * lives in a process-wide slot under its own lock, taken alone. */
#include "tvx-system-clock.h"
#include "tvx-glue.hh"

#include <atomic>
#include <ctime>
#include <mutex>

// The type is atomic because a property write may come from one thread while another reads the
// time, and neither path takes a lock.
struct TvxSystemClockPrivate {
  std::atomic<TvxClockType> clock_type{ TVX_CLOCK_TYPE_MONOTONIC };
};

enum { PROP_0, PROP_CLOCK_TYPE, N_PROPS };
static GParamSpec *props[N_PROPS];

G_DEFINE_TYPE_WITH_PRIVATE (TvxSystemClock, tvx_system_clock, TVX_TYPE_CLOCK)

namespace {

TvxSystemClockPrivate *
priv_of (TvxSystemClock *clock) noexcept
{
  return static_cast<TvxSystemClockPrivate *> (tvx_system_clock_get_instance_private (clock));
}

// Types without a case of their own read the monotonic clock: that covers TVX_CLOCK_TYPE_OTHER,
// and TVX_CLOCK_TYPE_TAI where the platform headers lack CLOCK_TAI.
clockid_t
posix_clock (TvxClockType type) noexcept
{
  switch (type) {
  case TVX_CLOCK_TYPE_REALTIME:
    return CLOCK_REALTIME;
#ifdef CLOCK_TAI
  case TVX_CLOCK_TYPE_TAI:
    return CLOCK_TAI;
#endif
  default:
    return CLOCK_MONOTONIC;
  }
}

TvxClockTime
get_internal_time (TvxClock *clock) noexcept
{
  struct timespec ts;
  if (clock_gettime (posix_clock (priv_of (TVX_SYSTEM_CLOCK (clock))->clock_type), &ts) != 0)
    return 0;
  // Seconds are cast before the multiplication so it is done in TvxClockTime rather than time_t.
  // For example, tv_sec 2 and tv_nsec 5 give 2 * TVX_SECOND + 5. A failed read has already
  // returned 0.
  return static_cast<TvxClockTime> (ts.tv_sec) * TVX_SECOND + static_cast<TvxClockTime> (ts.tv_nsec);
}

TvxClockTime
get_resolution (TvxClock *clock) noexcept
{
  struct timespec ts;
  if (clock_getres (posix_clock (priv_of (TVX_SYSTEM_CLOCK (clock))->clock_type), &ts) != 0)
    return 1;
  TvxClockTime res = static_cast<TvxClockTime> (ts.tv_sec) * TVX_SECOND + static_cast<TvxClockTime> (ts.tv_nsec);
  // The result is at least 1, so callers can divide by it; a reported resolution of 0 gives the
  // same answer as a failed call.
  return res ? res : 1;
}

std::mutex default_lock;
TvxClock *default_clock; /* under default_lock; holds a reference */

} // namespace

static void
tvx_system_clock_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) noexcept
{
  TvxSystemClockPrivate *priv = priv_of (TVX_SYSTEM_CLOCK (object));
  switch (prop_id) {
  case PROP_CLOCK_TYPE: {
    auto type = static_cast<TvxClockType> (g_value_get_enum (value));
    // exchange stores the new type and returns the old one in a single step, so notify fires just
    // for a real change: setting monotonic on a fresh clock emits nothing. The next time read uses
    // the new clock, whose values may be far from the previous ones.
    if (priv->clock_type.exchange (type) != type)
      g_object_notify_by_pspec (object, props[PROP_CLOCK_TYPE]);
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tvx_system_clock_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) noexcept
{
  TvxSystemClockPrivate *priv = priv_of (TVX_SYSTEM_CLOCK (object));
  switch (prop_id) {
  case PROP_CLOCK_TYPE:
    g_value_set_enum (value, priv->clock_type);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tvx_system_clock_finalize (GObject *object) noexcept
{
  // GObject frees the private memory but runs no C++ destructors, so this one is called by hand,
  // before the parent's finalize.
  priv_of (TVX_SYSTEM_CLOCK (object))->~TvxSystemClockPrivate ();
  G_OBJECT_CLASS (tvx_system_clock_parent_class)->finalize (object);
}

static void
tvx_system_clock_class_init (TvxSystemClockClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxClockClass *clock_class = TVX_CLOCK_CLASS (klass);
  gobject_class->set_property = tvx_system_clock_set_property;
  gobject_class->get_property = tvx_system_clock_get_property;
  gobject_class->finalize = tvx_system_clock_finalize;
  clock_class->get_internal_time = get_internal_time;
  clock_class->get_resolution = get_resolution;

  // This is not a construct property, so GObject never applies the default given here; it has to
  // match the initializer in TvxSystemClockPrivate. Explicit notify leaves signalling to the
  // setter.
  props[PROP_CLOCK_TYPE] = g_param_spec_enum ("clock-type", "Clock type",
      "The operating system clock the time comes from", TVX_TYPE_CLOCK_TYPE, TVX_CLOCK_TYPE_MONOTONIC,
      GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY));
  g_object_class_install_properties (gobject_class, N_PROPS, props);
}

static void
tvx_system_clock_init (TvxSystemClock *clock)
{
  // GObject supplies zero-filled memory, so placement new is what starts the atomic's lifetime and
  // sets the monotonic default.
  new (priv_of (clock)) TvxSystemClockPrivate ();
  TVX_OBJECT_FLAG_SET (clock, TVX_CLOCK_FLAG_CAN_DO_SINGLE_SYNC | TVX_CLOCK_FLAG_CAN_DO_SINGLE_ASYNC |
                                  TVX_CLOCK_FLAG_CAN_DO_PERIODIC_SYNC | TVX_CLOCK_FLAG_CAN_DO_PERIODIC_ASYNC);
}

extern "C" {

GType
tvx_clock_type_get_type (void)
{
  static gsize type = 0;
  // The table must be static because GObject keeps the pointer instead of copying the entries.
  static const GEnumValue values[] = {
    { TVX_CLOCK_TYPE_REALTIME, "TVX_CLOCK_TYPE_REALTIME", "realtime" },
    { TVX_CLOCK_TYPE_MONOTONIC, "TVX_CLOCK_TYPE_MONOTONIC", "monotonic" },
    { TVX_CLOCK_TYPE_OTHER, "TVX_CLOCK_TYPE_OTHER", "other" },
    { TVX_CLOCK_TYPE_TAI, "TVX_CLOCK_TYPE_TAI", "tai" },
    { 0, nullptr, nullptr },
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TvxClockType", values));
  return type;
}

/**
 * tvx_system_clock_obtain:
 * Returns: (transfer full): the default clock; the first call makes a monotonic
 * system clock named "TvxSystemClock", kept for the life of the process
 */
TvxClock *
tvx_system_clock_obtain (void) noexcept
{
  // The clock is built and its object lock taken while default_lock is held. Construction must
  // therefore not call back into this function, as the mutex is not recursive.
  std::scoped_lock guard (default_lock);
  if (!default_clock) {
    default_clock = TVX_CLOCK (g_object_ref_sink (g_object_new (TVX_TYPE_SYSTEM_CLOCK, "name", "TvxSystemClock", nullptr)));
    /* the default slot keeps it until exit */
    tvx::ObjectLock object_guard (TVX_OBJECT (default_clock));
    TVX_OBJECT_FLAG_SET (default_clock, TVX_OBJECT_FLAG_MAY_BE_LEAKED);
  }
  // The caller's reference is taken under the lock, so a concurrent tvx_system_clock_set_default
  // cannot release the clock first.
  return TVX_CLOCK (g_object_ref (default_clock));
}

/**
 * tvx_system_clock_set_default:
 * @new_clock: (nullable) (transfer none): the clock tvx_system_clock_obtain returns from now on
 */
void
tvx_system_clock_set_default (TvxClock *new_clock) noexcept
{
  g_return_if_fail (new_clock == nullptr || TVX_IS_CLOCK (new_clock));
  // Declared outside the locked block so its destructor runs after default_lock is released; a
  // last unref may run finalizers that need the lock.
  tvx::RefPtr<TvxClock> old;
  {
    std::scoped_lock guard (default_lock);
    if (new_clock == default_clock)
      return;
    old.reset (default_clock);
    // Passing NULL empties the slot, and the next tvx_system_clock_obtain creates a new clock.
    default_clock = new_clock ? TVX_CLOCK (g_object_ref (new_clock)) : nullptr;
  }
}

} // extern "C"
