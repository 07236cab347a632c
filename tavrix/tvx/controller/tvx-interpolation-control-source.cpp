/* TvxInterpolationControlSource: the value between control points by the
 * chosen mode. Times are taken in seconds for the curves. The cubic modes
 * need the slopes of the whole set; they are computed once per change of the
 * points (the points' version) and kept, under the points' lock. With fewer
 * than three points the cubic modes draw straight lines, the only curve such
 * points define. */
#include "tvx-interpolation-control-source.h"
#include "tvx-controller-private.hh"

#include <atomic>
#include <cmath>
#include <vector>

// Computes a value for a stream time from the control points on either side of it, which live in a
// map owned by the timed-value base class. interpolate holds that map's lock throughout, and the
// same lock guards the cached curve data here, so refresh_locked may be called only from under it.
// The mode is atomic instead, because the property setter does not take the lock. A changed mode
// or point set does not clear the cache; the next cubic lookup notices the difference and rebuilds
// it.
struct TvxInterpolationControlSourcePrivate {
  std::atomic<int> mode{ TVX_INTERPOLATION_MODE_NONE };
  /* under the points' lock: the curve data of `version` for `cached_mode` */
  guint64 version = G_MAXUINT64;
  // Part of the cache key because k means something different in each cubic mode.
  int cached_mode = -1;
  std::vector<double> x, y, k; /* seconds, values, and second derivatives (cubic) or tangents (monotonic) */
};

G_DEFINE_TYPE_WITH_PRIVATE (TvxInterpolationControlSource, tvx_interpolation_control_source,
                            TVX_TYPE_TIMED_VALUE_CONTROL_SOURCE)

namespace {

enum { PROP_0, PROP_MODE, N_PROPS };
GParamSpec *props[N_PROPS];

TvxInterpolationControlSourcePrivate *
priv_of (TvxInterpolationControlSource *self) noexcept
{
  return static_cast<TvxInterpolationControlSourcePrivate *> (
      tvx_interpolation_control_source_get_instance_private (self));
}

double
seconds (TvxClockTime t) noexcept
{
  // Both sides become doubles before the division, so half of TVX_SECOND gives 0.5 and not 0.
  return double (t) / double (TVX_SECOND);
}

/* Second derivatives of the natural spline (zero at both ends), by the tridiagonal (Thomas) algorithm. */
void
natural_spline (const std::vector<double> &x, const std::vector<double> &y, std::vector<double> &m) noexcept
{
  size_t n = x.size ();
  // Both end entries keep this zero, which is what makes the spline natural. x must rise strictly,
  // since its gaps are divisors below.
  m.assign (n, 0.0);
  if (n < 3)
    return;
  std::vector<double> c (n, 0.0), d (n, 0.0);
  // Forward sweep. For x 0, 1, 2 and y 0, 1, 0 the only inner row has b = 4 and r = -12, giving c
  // = 0.25, d = -3 and a second derivative of -3 at the middle point.
  for (size_t i = 1; i + 1 < n; i++) {
    double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
    double a = h0, b = 2.0 * (h0 + h1), cc = h1;
    double r = 6.0 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
    double denom = b - a * c[i - 1];
    c[i] = cc / denom;
    d[i] = (r - a * d[i - 1]) / denom;
  }
  // Back substitution needs m[i + 1] first, so it runs downwards. Stopping at 1 leaves m[0] at
  // zero and keeps the unsigned index from wrapping.
  for (size_t i = n - 2; i >= 1; i--)
    m[i] = d[i] - c[i] * m[i + 1];
}

/* Tangents that keep each piece within its points (Fritsch and Carlson). */
void
monotonic_tangents (const std::vector<double> &x, const std::vector<double> &y, std::vector<double> &t) noexcept
{
  size_t n = x.size ();
  t.assign (n, 0.0);
  if (n < 2)
    return;
  std::vector<double> d (n - 1);
  for (size_t i = 0; i + 1 < n; i++)
    d[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
  t[0] = d[0];
  t[n - 1] = d[n - 2];
  // Where the slope changes sign or one side is flat, a zero tangent keeps the curve from
  // overshooting the point.
  for (size_t i = 1; i + 1 < n; i++)
    t[i] = d[i - 1] * d[i] <= 0 ? 0.0 : (d[i - 1] + d[i]) / 2.0;
  for (size_t i = 0; i + 1 < n; i++) {
    // A flat piece needs level tangents at both ends to stay flat, and its zero slope could not be
    // divided by below.
    if (d[i] == 0) {
      t[i] = t[i + 1] = 0;
      continue;
    }
    double a = t[i] / d[i], b = t[i + 1] / d[i];
    double s = a * a + b * b;
    // Limits the two tangents, relative to the piece's slope, to a circle of radius 3. With slopes
    // 1 and 9 the first piece starts with tangents 1 and 5, so s is 26 and they shrink to about
    // 0.59 and 2.94. Scaling only shrinks, so pieces already handled stay within the limit.
    if (s > 9.0) {
      double tau = 3.0 / std::sqrt (s);
      t[i] = tau * a * d[i];
      t[i + 1] = tau * b * d[i];
    }
  }
}

/* Under the points' lock: brings the curve data up to date. */
void
refresh_locked (TvxInterpolationControlSourcePrivate *priv, const tvx::controller::TimedValues &tv,
                int mode) noexcept
{
  if (priv->version == tv.version && priv->cached_mode == mode)
    return;
  priv->x.clear ();
  priv->y.clear ();
  // The map iterates in time order, so index i here is the i-th point, as interpolate assumes when
  // it indexes k.
  for (const auto &[t, v] : tv.points) {
    priv->x.push_back (seconds (t));
    priv->y.push_back (v);
  }
  if (mode == TVX_INTERPOLATION_MODE_CUBIC)
    natural_spline (priv->x, priv->y, priv->k);
  else if (mode == TVX_INTERPOLATION_MODE_CUBIC_MONOTONIC)
    monotonic_tangents (priv->x, priv->y, priv->k);
  priv->version = tv.version;
  priv->cached_mode = mode;
}

gboolean
interpolate (TvxControlSource *source, TvxClockTime timestamp, gdouble *value) noexcept
{
  auto *self = TVX_INTERPOLATION_CONTROL_SOURCE (source);
  TvxInterpolationControlSourcePrivate *priv = priv_of (self);
  auto &tv = tvx::controller::timed_values_of (TVX_TIMED_VALUE_CONTROL_SOURCE (self));
  // Read once, so a mode change during the call cannot mix two curves.
  int mode = priv->mode.load ();
  std::scoped_lock guard (tv.lock);
  // Finds the first point strictly later, so a point exactly at timestamp becomes prev and yields
  // its own value. With no points, begin equals end and the result is FALSE.
  auto next = tv.points.upper_bound (timestamp);
  if (next == tv.points.begin ())
    return FALSE; /* before the first point */
  auto prev = std::prev (next);
  // After the last point its value is held. This return also keeps the end iterator from being
  // dereferenced below.
  if (next == tv.points.end () || mode == TVX_INTERPOLATION_MODE_NONE) {
    *value = prev->second;
    return TRUE;
  }
  double x0 = seconds (prev->first), x1 = seconds (next->first), x = seconds (timestamp);
  double y0 = prev->second, y1 = next->second, h = x1 - x0;
  bool cubic = mode == TVX_INTERPOLATION_MODE_CUBIC || mode == TVX_INTERPOLATION_MODE_CUBIC_MONOTONIC;
  // A quarter of the way from 2 to 6 gives 3.
  if (!cubic || tv.points.size () < 3) {
    *value = y0 + (y1 - y0) * (x - x0) / h;
    return TRUE;
  }
  refresh_locked (priv, tv, mode);
  size_t i = size_t (std::distance (tv.points.begin (), prev));
  if (mode == TVX_INTERPOLATION_MODE_CUBIC) {
    // At x0, t0 is 0 and t1 is h, so the m0 terms cancel and y0 remains; x1 likewise gives y1. In
    // the middle of the first piece of the 0, 1, 0 example the result is 0.6875, where a straight
    // line gives 0.5.
    double m0 = priv->k[i], m1 = priv->k[i + 1];
    double t1 = x1 - x, t0 = x - x0;
    *value = m0 * t1 * t1 * t1 / (6.0 * h) + m1 * t0 * t0 * t0 / (6.0 * h) + (y0 / h - m0 * h / 6.0) * t1 +
             (y1 / h - m1 * h / 6.0) * t0;
  } else {
    // Cubic Hermite form. t runs from 0 to 1 over the piece while the tangents are per second,
    // hence the factor h.
    double t = (x - x0) / h, t2 = t * t, t3 = t2 * t;
    *value = (2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * h * priv->k[i] + (-2 * t3 + 3 * t2) * y1 +
             (t3 - t2) * h * priv->k[i + 1];
  }
  return TRUE;
}

void
set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = TVX_INTERPOLATION_CONTROL_SOURCE (object);
  switch (id) {
  case PROP_MODE:
    // exchange returns the old mode, so a notification goes out only on a real change;
    // G_PARAM_EXPLICIT_NOTIFY turns off GObject's automatic one.
    if (priv_of (self)->mode.exchange (g_value_get_enum (value)) != g_value_get_enum (value))
      g_object_notify_by_pspec (object, props[PROP_MODE]);
    break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = TVX_INTERPOLATION_CONTROL_SOURCE (object);
  switch (id) {
  case PROP_MODE: g_value_set_enum (value, priv_of (self)->mode.load ()); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
finalize (GObject *object) noexcept
{
  // Frees the vectors' storage, which GObject knows nothing about.
  priv_of (TVX_INTERPOLATION_CONTROL_SOURCE (object))->~TvxInterpolationControlSourcePrivate ();
  G_OBJECT_CLASS (tvx_interpolation_control_source_parent_class)->finalize (object);
}

} // namespace

GType
tvx_interpolation_mode_get_type (void)
{
  static gsize type = 0;
  // GObject keeps a pointer to this table, so it must be static; the zero entry ends it.
  static const GEnumValue values[] = {
    { TVX_INTERPOLATION_MODE_NONE, "TVX_INTERPOLATION_MODE_NONE", "none" },
    { TVX_INTERPOLATION_MODE_LINEAR, "TVX_INTERPOLATION_MODE_LINEAR", "linear" },
    { TVX_INTERPOLATION_MODE_CUBIC, "TVX_INTERPOLATION_MODE_CUBIC", "cubic" },
    { TVX_INTERPOLATION_MODE_CUBIC_MONOTONIC, "TVX_INTERPOLATION_MODE_CUBIC_MONOTONIC", "cubic-monotonic" },
    { 0, nullptr, nullptr },
  };
  // Lets one thread register the type while others wait; 0 means not yet registered.
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TvxInterpolationMode", values));
  return type;
}

static void
tvx_interpolation_control_source_class_init (TvxInterpolationControlSourceClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = set_property;
  gobject_class->get_property = get_property;
  gobject_class->finalize = finalize;
  TVX_CONTROL_SOURCE_CLASS (klass)->get_value = interpolate;
  // This is not a construct property, so GObject does not apply the default given here; the
  // private struct's initial mode must match it.
  props[PROP_MODE] = g_param_spec_enum ("mode", "Mode", "How values between control points are found",
                                        TVX_TYPE_INTERPOLATION_MODE, TVX_INTERPOLATION_MODE_NONE,
                                        GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                     G_PARAM_EXPLICIT_NOTIFY));
  g_object_class_install_properties (gobject_class, N_PROPS, props);
}

static void
tvx_interpolation_control_source_init (TvxInterpolationControlSource *self)
{
  new (priv_of (self)) TvxInterpolationControlSourcePrivate ();
}

TvxControlSource *
tvx_interpolation_control_source_new (void) noexcept
{
  return TVX_CONTROL_SOURCE (g_object_new (TVX_TYPE_INTERPOLATION_CONTROL_SOURCE, nullptr));
}
