/* The controller: interpolation by mode, the control points of a timed-value
 * source, direct and absolute bindings onto properties of several types, and
 * element properties following control values while a pipeline runs. */
#include <gtest/gtest.h>
#include <tvx/controller/tvx-direct-control-binding.h>
#include <tvx/controller/tvx-interpolation-control-source.h>
#include <tvx/tvx-bin.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

// Pipeline::run keeps the popped message in a tvx::RefPtr, and this pairs TvxMessage with its own
// ref and unref functions, since a message is not handled through g_object_ref here.
TVX_DEFINE_REF_OPS (TvxMessage, tvx_message_ref, tvx_message_unref);

namespace {

/* ---- a controllable object ---- */

struct Controlled {
  // Must stay the first member: GObject casts freely between TvxObject and Controlled pointers, so
  // both have to start at the same address.
  TvxObject parent;
  gint level;
  gdouble gain;
  guint64 big;
  gboolean on;
  gint mode;
  gint fixed; /* construct-only: cannot be controlled */
  // Counts calls, not changes: setting "level" to the value it already has still adds one, which
  // is how a test can spot a needless set.
  gint sets;  /* how often "level" was set */
};
struct ControlledClass {
  TvxObjectClass parent_class;
};
// GObject reserves property id 0, so PROP_0 only takes up that number and is never installed.
enum { PROP_0, PROP_LEVEL, PROP_GAIN, PROP_BIG, PROP_ON, PROP_MODE, PROP_FIXED };

// Declares controlled_init and controlled_class_init as static functions and defines
// controlled_get_type. The two declared functions are defined further down and must keep these
// exact names and signatures.
G_DEFINE_TYPE (Controlled, controlled, TVX_TYPE_OBJECT)

} // namespace

// Placed at global scope, so the unnamed namespace is closed before it and reopened after it. Both
// parts are one namespace, so the functions below still match what G_DEFINE_TYPE declared.
TVX_GOBJECT_REF_OPS (Controlled);

namespace {

// GObject converts the value to the property's type and fits it to the declared range before
// calling this, so the cases store what they get without checks of their own.
void
controlled_set_property (GObject *object, guint id, const GValue *value, GParamSpec *)
{
  auto *self = reinterpret_cast<Controlled *> (object);
  switch (id) {
  case PROP_LEVEL:
    self->level = g_value_get_int (value);
    // "level" is not a construct property, so g_object_new does not come through here and the
    // count is still 0 when a test starts syncing.
    self->sets++;
    break;
  case PROP_GAIN: self->gain = g_value_get_double (value); break;
  case PROP_BIG: self->big = g_value_get_uint64 (value); break;
  case PROP_ON: self->on = g_value_get_boolean (value); break;
  case PROP_MODE: self->mode = g_value_get_enum (value); break;
  case PROP_FIXED: self->fixed = g_value_get_int (value); break;
  default: break;
  }
}

void
controlled_get_property (GObject *object, guint id, GValue *value, GParamSpec *)
{
  auto *self = reinterpret_cast<Controlled *> (object);
  switch (id) {
  case PROP_LEVEL: g_value_set_int (value, self->level); break;
  case PROP_GAIN: g_value_set_double (value, self->gain); break;
  case PROP_BIG: g_value_set_uint64 (value, self->big); break;
  case PROP_ON: g_value_set_boolean (value, self->on); break;
  case PROP_MODE: g_value_set_enum (value, self->mode); break;
  case PROP_FIXED: g_value_set_int (value, self->fixed); break;
  default: break;
  }
}

void
controlled_class_init (ControlledClass *klass)
{
  // The accessors go into the class before the properties are installed, because GObject checks
  // for a matching setter or getter when it installs a writable or readable property.
  GObjectClass *oc = G_OBJECT_CLASS (klass);
  oc->set_property = controlled_set_property;
  oc->get_property = controlled_get_property;
  auto rw = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  // A direct binding spreads control values 0..1 over this range, so changing the limits changes
  // the expected texts in the Binding table: 0.75 gives -100 + 0.75 * 200 = 50.
  g_object_class_install_property (oc, PROP_LEVEL, g_param_spec_int ("level", "", "", -100, 100, 0, rw));
  g_object_class_install_property (oc, PROP_GAIN, g_param_spec_double ("gain", "", "", 0.0, 10.0, 0.0, rw));
  // G_MAXUINT64 has no exact double; the nearest one is 2^64, which is already out of range. The
  // cases for "big" therefore test the conversion at the very top of the type.
  g_object_class_install_property (oc, PROP_BIG, g_param_spec_uint64 ("big", "", "", 0, G_MAXUINT64, 0, rw));
  g_object_class_install_property (oc, PROP_ON, g_param_spec_boolean ("on", "", "", FALSE, rw));
  g_object_class_install_property (oc, PROP_MODE, g_param_spec_enum ("mode", "", "", TVX_TYPE_INTERPOLATION_MODE,
                                                                     TVX_INTERPOLATION_MODE_NONE, rw));
  // Construct-only means GObject sets it once inside g_object_new and refuses later writes, so a
  // binding onto it has to be rejected.
  g_object_class_install_property (oc, PROP_FIXED, g_param_spec_int ("fixed", "", "", 0, 10, 0,
                                                                      GParamFlags (rw | G_PARAM_CONSTRUCT_ONLY)));
}

// Nothing to do, because GObject hands out instance memory filled with zeros; level, gain, big and
// sets therefore start at 0.
void
controlled_init (Controlled *)
{
}

class Controller : public testing::Test {
protected:
  static void
  SetUpTestSuite ()
  {
    // Has to come before tvx_init so that the variable is already in place when the library
    // starts. TRUE overwrites a value inherited from the shell.
    g_setenv ("TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
    tvx_init (nullptr, nullptr);
  }
};

/* ---- interpolation ---- */

struct InterpolationCase {
  TvxInterpolationMode mode;
  TvxClockTime at;
  bool has_value;
  // Not looked at when has_value is false; those rows just carry 0.
  double value;
};

class Interpolation : public testing::TestWithParam<InterpolationCase> {
protected:
  // The parameterized suites do not derive from Controller, so they start the library themselves
  // and can also run alone under a test filter.
  static void SetUpTestSuite () { tvx_init (nullptr, nullptr); }
};

/* points: 1 s -> 0, 2 s -> 1, 3 s -> 0 */
TEST_P (Interpolation, ValueBetweenPoints)
{
  const InterpolationCase &c = GetParam ();
  auto cs = tvx::sink_ref (tvx_interpolation_control_source_new ());
  g_object_set (cs.get (), "mode", c.mode, nullptr);
  auto *tv = TVX_TIMED_VALUE_CONTROL_SOURCE (cs.get ());
  // The points go in as 1 s, 3 s, 2 s on purpose of order: the last one lands between two existing
  // points, so the results below also depend on the source sorting by time.
  ASSERT_TRUE (tvx_timed_value_control_source_set (tv, 1 * TVX_SECOND, 0.0));
  ASSERT_TRUE (tvx_timed_value_control_source_set (tv, 3 * TVX_SECOND, 0.0));
  ASSERT_TRUE (tvx_timed_value_control_source_set (tv, 2 * TVX_SECOND, 1.0));
  // Lies outside the 0..1 results in the table, so a call that reports success without writing a
  // value fails the comparison.
  gdouble v = -99;
  ASSERT_EQ (tvx_control_source_get_value (cs.get (), c.at, &v), c.has_value);
  if (c.has_value) {
    EXPECT_NEAR (v, c.value, 1e-9);
  }
}

constexpr TvxClockTime ms = TVX_MSECOND;
// NONE holds the latest point at or before the time: 1999 ms still gives 0, 2500 ms gives 1, and
// 9000 ms keeps the last point's 0. Times before the first point have no value. LINEAR at 2250 ms
// is a quarter of the way from 1 down to 0, so 0.75. CUBIC halfway is 0.5 + 3/16 = 0.6875.
// CUBIC_MONOTONIC halfway is 0.5 + 1/8 = 0.625, from slope 1 at the outer point and 0 at the peak.
INSTANTIATE_TEST_SUITE_P (
    Table, Interpolation,
    testing::Values (
        InterpolationCase{ TVX_INTERPOLATION_MODE_NONE, 500 * ms, false, 0 },
        InterpolationCase{ TVX_INTERPOLATION_MODE_NONE, 1000 * ms, true, 0 },
        InterpolationCase{ TVX_INTERPOLATION_MODE_NONE, 1999 * ms, true, 0 },
        InterpolationCase{ TVX_INTERPOLATION_MODE_NONE, 2500 * ms, true, 1 },
        InterpolationCase{ TVX_INTERPOLATION_MODE_NONE, 9000 * ms, true, 0 },
        InterpolationCase{ TVX_INTERPOLATION_MODE_LINEAR, 500 * ms, false, 0 },
        InterpolationCase{ TVX_INTERPOLATION_MODE_LINEAR, 1500 * ms, true, 0.5 },
        InterpolationCase{ TVX_INTERPOLATION_MODE_LINEAR, 2250 * ms, true, 0.75 },
        InterpolationCase{ TVX_INTERPOLATION_MODE_LINEAR, 9000 * ms, true, 0 },
        /* natural spline: second derivative -3 at the middle point */
        InterpolationCase{ TVX_INTERPOLATION_MODE_CUBIC, 1500 * ms, true, 0.6875 },
        InterpolationCase{ TVX_INTERPOLATION_MODE_CUBIC, 2000 * ms, true, 1 },
        InterpolationCase{ TVX_INTERPOLATION_MODE_CUBIC, 2500 * ms, true, 0.6875 },
        /* monotonic: flat at the peak, so it never passes 1 */
        InterpolationCase{ TVX_INTERPOLATION_MODE_CUBIC_MONOTONIC, 1500 * ms, true, 0.625 },
        InterpolationCase{ TVX_INTERPOLATION_MODE_CUBIC_MONOTONIC, 2500 * ms, true, 0.625 },
        InterpolationCase{ TVX_INTERPOLATION_MODE_CUBIC_MONOTONIC, 500 * ms, false, 0 }));

// A natural spline has no curvature at its ends, and with two points there are only ends, so the
// curve is a line: from 0 at 0 s to 1 at 2 s it passes 0.5 at 1 s.
TEST_F (Controller, CubicWithTwoPointsIsAStraightLineAndFollowsChanges)
{
  auto cs = tvx::sink_ref (tvx_interpolation_control_source_new ());
  g_object_set (cs.get (), "mode", TVX_INTERPOLATION_MODE_CUBIC, nullptr);
  auto *tv = TVX_TIMED_VALUE_CONTROL_SOURCE (cs.get ());
  tvx_timed_value_control_source_set (tv, 0, 0.0);
  tvx_timed_value_control_source_set (tv, 2 * TVX_SECOND, 1.0);
  gdouble v;
  ASSERT_TRUE (tvx_control_source_get_value (cs.get (), TVX_SECOND, &v));
  EXPECT_NEAR (v, 0.5, 1e-9);
  /* a third point changes the curve: the cached one must not be used */
  tvx_timed_value_control_source_set (tv, TVX_SECOND, 1.0);
  ASSERT_TRUE (tvx_control_source_get_value (cs.get (), TVX_SECOND, &v));
  EXPECT_NEAR (v, 1.0, 1e-9);
  // Checked away from the points, where only a recomputed curve gives the right answer. Through 0,
  // 1, 1 the middle second derivative is -1.5, so the value here is 0.5 + 1.5/16, about 0.594,
  // above the straight line's 0.5.
  ASSERT_TRUE (tvx_control_source_get_value (cs.get (), 500 * ms, &v));
  EXPECT_GT (v, 0.5);
  // Removing a point has to refresh the curve just as adding one does: back at two points, 1 s
  // gives 0.5 again.
  tvx_timed_value_control_source_unset (tv, TVX_SECOND);
  ASSERT_TRUE (tvx_control_source_get_value (cs.get (), TVX_SECOND, &v));
  EXPECT_NEAR (v, 0.5, 1e-9);
  gdouble values[4];
  // Four values from 0 in steps of 500 ms fall at 0, 500, 1000 and 1500 ms; the last is 1500/2000
  // = 0.75 on the line.
  ASSERT_TRUE (tvx_control_source_get_value_array (cs.get (), 0, 500 * ms, 4, values));
  EXPECT_NEAR (values[3], 0.75, 1e-9);
}

TEST_F (Controller, TimedValuesKeepTimeOrderAndRefuseBadPoints)
{
  auto cs = tvx::sink_ref (tvx_interpolation_control_source_new ());
  auto *tv = TVX_TIMED_VALUE_CONTROL_SOURCE (cs.get ());
  EXPECT_TRUE (tvx_timed_value_control_source_set (tv, 3 * TVX_SECOND, 0.3));
  EXPECT_TRUE (tvx_timed_value_control_source_set (tv, 1 * TVX_SECOND, 0.1));
  EXPECT_TRUE (tvx_timed_value_control_source_set (tv, 3 * TVX_SECOND, 0.4)); /* replaces */
  EXPECT_FALSE (tvx_timed_value_control_source_set (tv, TVX_CLOCK_TIME_NONE, 0.5));
  EXPECT_FALSE (tvx_timed_value_control_source_set (tv, 2 * TVX_SECOND, NAN));
  EXPECT_FALSE (tvx_timed_value_control_source_set (tv, 2 * TVX_SECOND, INFINITY));
  // Five calls after the first leave two points: the second one at 3 s took the place of the
  // first, and the refused ones left nothing behind.
  EXPECT_EQ (tvx_timed_value_control_source_get_count (tv), 2);
  GList *all = tvx_timed_value_control_source_get_all (tv);
  ASSERT_EQ (g_list_length (all), 2u);
  auto *first = static_cast<TvxTimedValue *> (all->data);
  auto *second = static_cast<TvxTimedValue *> (all->next->data);
  EXPECT_EQ (first->timestamp, TVX_SECOND);
  EXPECT_EQ (second->timestamp, 3 * TVX_SECOND);
  EXPECT_DOUBLE_EQ (second->value, 0.4);
  // The caller owns both the list and its entries, so first and second must not be used after
  // this.
  g_list_free_full (all, g_free);
  // No point was ever stored at 2 s, since both attempts were refused, so there is nothing to
  // remove and the call reports that.
  EXPECT_FALSE (tvx_timed_value_control_source_unset (tv, 2 * TVX_SECOND));
  EXPECT_TRUE (tvx_timed_value_control_source_unset (tv, TVX_SECOND));
  tvx_timed_value_control_source_unset_all (tv);
  EXPECT_EQ (tvx_timed_value_control_source_get_count (tv), 0);
  gdouble v;
  // A source without points has no value at any time, the same answer as for a time before the
  // first point.
  EXPECT_FALSE (tvx_control_source_get_value (cs.get (), TVX_SECOND, &v));
}

/* ---- bindings ---- */

struct BindingCase {
  const char *property;
  bool absolute;
  // For a direct binding, a position in 0..1 across the property's range; for an absolute one, a
  // value in the property's own units.
  double control;
  // Text lets one table cover int, double, uint64, boolean and enum. The format is that of
  // g_strdup_value_contents, so doubles show six decimals and enums a cast with the value name.
  const char *expected; /* the property's value as text after syncing */
};

class Binding : public testing::TestWithParam<BindingCase> {
protected:
  static void SetUpTestSuite () { tvx_init (nullptr, nullptr); }
};

TEST_P (Binding, SetsThePropertyFromTheControlValue)
{
  const BindingCase &c = GetParam ();
  auto object = tvx::sink_ref (static_cast<Controlled *> (g_object_new (controlled_get_type (), nullptr)));
  auto *obj = TVX_OBJECT (object.get ());
  auto cs = tvx::sink_ref (tvx_interpolation_control_source_new ());
  // A single point at 0 is enough: it still applies at 1 s, the time used for syncing below.
  tvx_timed_value_control_source_set (TVX_TIMED_VALUE_CONTROL_SOURCE (cs.get ()), 0, c.control);
  TvxControlBinding *binding = c.absolute ? tvx_direct_control_binding_new_absolute (obj, c.property, cs.get ())
                                          : tvx_direct_control_binding_new (obj, c.property, cs.get ());
  ASSERT_TRUE (tvx_object_add_control_binding (obj, binding));
  EXPECT_TRUE (tvx_object_sync_values (obj, TVX_SECOND));
  GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (obj), c.property);
  // The GValue takes its type from the property itself, so reading it back involves no conversion
  // that could hide a wrong result.
  tvx::Value prop (G_PARAM_SPEC_VALUE_TYPE (pspec));
  g_object_get_property (G_OBJECT (obj), c.property, &prop);
  tvx::CharPtr text (g_strdup_value_contents (&prop));
  EXPECT_STREQ (text.get (), c.expected);
  /* the value the binding gives matches what it set */
  GValue *got = tvx_object_get_value (obj, c.property, TVX_SECOND);
  ASSERT_NE (got, nullptr);
  tvx::CharPtr got_text (g_strdup_value_contents (got));
  EXPECT_STREQ (got_text.get (), c.expected);
  // The returned GValue belongs to the caller. The check above is an EXPECT, so a mismatch still
  // reaches this release.
  tvx::ValueDeleter () (got);
}

// The absolute "level" rows show rounding to the nearest integer: -7.6 becomes -8, where
// truncation would give -7. For "mode", 1.0 picks the last mode, and 0.34 lands just past a third
// of the way, on LINEAR.
INSTANTIATE_TEST_SUITE_P (
    Table, Binding,
    testing::Values (BindingCase{ "level", false, 0.0, "-100" }, BindingCase{ "level", false, 0.75, "50" },
                     BindingCase{ "level", false, 1.5, "100" }, /* clamped to 0..1 first */
                     BindingCase{ "level", true, 42.4, "42" }, BindingCase{ "level", true, -7.6, "-8" },
                     BindingCase{ "level", true, 1e12, "100" }, /* clamped to the range */
                     BindingCase{ "gain", false, 0.25, "2.500000" }, BindingCase{ "gain", true, 0.25, "0.250000" },
                     BindingCase{ "gain", true, -3.0, "0.000000" },
                     BindingCase{ "big", false, 1.0, "18446744073709551615" },
                     BindingCase{ "big", true, 1e30, "18446744073709551615" },
                     BindingCase{ "on", false, 0.7, "TRUE" }, BindingCase{ "on", false, 0.2, "FALSE" },
                     BindingCase{ "mode", false, 1.0, "((TvxInterpolationMode) TVX_INTERPOLATION_MODE_CUBIC_MONOTONIC)" },
                     BindingCase{ "mode", false, 0.34, "((TvxInterpolationMode) TVX_INTERPOLATION_MODE_LINEAR)" },
                     BindingCase{ "mode", true, 2.0, "((TvxInterpolationMode) TVX_INTERPOLATION_MODE_CUBIC)" }));

TEST_F (Controller, BindingsReplaceRemoveDisableAndRefuse)
{
  auto object = tvx::sink_ref (static_cast<Controlled *> (g_object_new (controlled_get_type (), nullptr)));
  auto *obj = TVX_OBJECT (object.get ());
  auto cs = tvx::sink_ref (tvx_interpolation_control_source_new ());
  auto *tv = TVX_TIMED_VALUE_CONTROL_SOURCE (cs.get ());
  tvx_timed_value_control_source_set (tv, 0, 10.0);

  /* no such property, or one that cannot change after construction */
  EXPECT_FALSE (tvx_object_add_control_binding (obj, tvx_direct_control_binding_new_absolute (obj, "nope", cs.get ())));
  EXPECT_FALSE (tvx_object_add_control_binding (obj, tvx_direct_control_binding_new_absolute (obj, "fixed", cs.get ())));
  /* a binding made for another object */
  auto other = tvx::sink_ref (static_cast<Controlled *> (g_object_new (controlled_get_type (), nullptr)));
  EXPECT_FALSE (tvx_object_add_control_binding (
      obj, tvx_direct_control_binding_new_absolute (TVX_OBJECT (other.get ()), "level", cs.get ())));
  // The refused bindings must leave no trace on the object.
  EXPECT_FALSE (tvx_object_has_active_control_bindings (obj));

  ASSERT_TRUE (tvx_object_add_control_binding (obj, tvx_direct_control_binding_new_absolute (obj, "level", cs.get ())));
  tvx::RefPtr<TvxControlBinding> first (tvx_object_get_control_binding (obj, "level"));
  ASSERT_NE (first, nullptr);
  TvxControlSource *held = nullptr;
  // g_object_get returns a new reference for an object property, which is why held is released
  // after the comparison.
  g_object_get (first.get (), "control-source", &held, nullptr);
  EXPECT_EQ (held, cs.get ());
  g_object_unref (held);

  tvx_object_sync_values (obj, 0);
  // The point at 0 holds, so this second sync computes 10 again and must not reach the setter.
  tvx_object_sync_values (obj, TVX_SECOND);
  EXPECT_EQ (object->level, 10);
  EXPECT_EQ (object->sets, 1); /* an unchanged value is not set again */

  // The source changes to 20 while the binding is off; the sync must leave level at 10, and a
  // disabled binding does not count as active.
  tvx_object_set_control_binding_disabled (obj, "level", TRUE);
  tvx_timed_value_control_source_set (tv, 0, 20.0);
  tvx_object_sync_values (obj, 0);
  EXPECT_EQ (object->level, 10);
  EXPECT_FALSE (tvx_object_has_active_control_bindings (obj));
  // The call for the whole object also lifts the disabling done for "level" alone, and the next
  // sync picks up the 20 stored meanwhile.
  tvx_object_set_control_bindings_disabled (obj, FALSE);
  tvx_object_sync_values (obj, 0);
  EXPECT_EQ (object->level, 20);

  /* a second binding of the property replaces the first */
  ASSERT_TRUE (tvx_object_add_control_binding (obj, tvx_direct_control_binding_new (obj, "level", cs.get ())));
  tvx::RefPtr<TvxControlBinding> second (tvx_object_get_control_binding (obj, "level"));
  // Comparing addresses is sound only because first still holds a reference: a freed binding's
  // memory could be reused for the new one.
  EXPECT_NE (second.get (), first.get ());
  // A replaced binding is no longer attached, so removing it fails and must not touch its
  // successor.
  EXPECT_FALSE (tvx_object_remove_control_binding (obj, first.get ()));
  EXPECT_TRUE (tvx_object_remove_control_binding (obj, second.get ()));
  EXPECT_EQ (tvx_object_get_control_binding (obj, "level"), nullptr);
  EXPECT_EQ (tvx_object_get_value (obj, "level", 0), nullptr);
}

// Ownership runs from object to binding to source. A strong reference from the binding back to the
// object would form a cycle, and the source would outlive the last outside reference.
TEST_F (Controller, BindingDoesNotKeepItsObjectAlive)
{
  auto object = tvx::sink_ref (static_cast<Controlled *> (g_object_new (controlled_get_type (), nullptr)));
  auto cs = tvx::sink_ref (tvx_interpolation_control_source_new ());
  ASSERT_TRUE (tvx_object_add_control_binding (
      TVX_OBJECT (object.get ()), tvx_direct_control_binding_new (TVX_OBJECT (object.get ()), "gain", cs.get ())));
  GWeakRef weak;
  // Watches the source without keeping it alive, so whether it still exists shows who else holds
  // it.
  g_weak_ref_init (&weak, cs.get ());
  cs.reset (); /* the binding holds the source */
  GObject *alive = static_cast<GObject *> (g_weak_ref_get (&weak));
  EXPECT_NE (alive, nullptr);
  // g_weak_ref_get returns a strong reference. Keeping it would hold the source alive past
  // object.reset and make the second check fail.
  if (alive)
    g_object_unref (alive);
  object.reset (); /* the object and its bindings go, and with them the source */
  alive = static_cast<GObject *> (g_weak_ref_get (&weak));
  EXPECT_EQ (alive, nullptr);
  if (alive)
    g_object_unref (alive);
  // GObject keeps track of the address of weak, so it has to be cleared before this local variable
  // goes away.
  g_weak_ref_clear (&weak);
}

/* ---- in a running pipeline ---- */

class Pipeline {
public:
  explicit Pipeline (const char *description)
  {
    GError *error = nullptr;
    pipeline = tvx::sink_ref (tvx_parse_launch (description, &error));
    // EXPECT rather than ASSERT, because googletest's fatal assertions cannot be used in a
    // constructor; the error is then freed even after a failure.
    EXPECT_EQ (error, nullptr);
    if (error)
      g_error_free (error);
  }
  ~Pipeline ()
  {
    // Runs before the members are destroyed, so the pipeline is brought down to NULL while its
    // references are still held.
    if (pipeline)
      tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  }
  TvxObject *
  element (const char *name)
  {
    TvxElement *e = tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), name);
    // Takes over the reference from the lookup, so the plain pointer returned to the test stays
    // valid as long as this Pipeline exists.
    held.push_back (tvx::take_ref (e));
    return TVX_OBJECT (e);
  }
  // Blocks until the stream ends, an error is posted or 5 s pass. Only the end of stream gives
  // true; on a timeout msg is null, so it is tested before its type is read.
  bool
  run ()
  {
    tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING);
    tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
    tvx::RefPtr<TvxMessage> msg (
        tvx_bus_timed_pop_filtered (bus.get (), 5 * TVX_SECOND, TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)));
    return msg && TVX_MESSAGE_TYPE (msg.get ()) == TVX_MESSAGE_EOS;
  }
  tvx::RefPtr<TvxElement> pipeline;
  std::vector<tvx::RefPtr<TvxElement>> held;
};

TEST_F (Controller, SourceVolumeFollowsALinearRamp)
{
  /* a square wave at 50 Hz starts every 10 ms buffer at full swing: its first
   * sample shows the volume the buffer was made with */
  Pipeline p ("audiotestsrc name=src wave=square freq=50 num-buffers=11 samplesperbuffer=100 ! "
              "audio/x-raw,rate=10000 ! identity name=tap signal-handoffs=true ! fakesink sync=false");
  TvxObject *src = p.element ("src");
  auto cs = tvx::sink_ref (tvx_interpolation_control_source_new ());
  g_object_set (cs.get (), "mode", TVX_INTERPOLATION_MODE_LINEAR, nullptr);
  auto *tv = TVX_TIMED_VALUE_CONTROL_SOURCE (cs.get ());
  tvx_timed_value_control_source_set (tv, 0, 0.0);
  tvx_timed_value_control_source_set (tv, 100 * ms, 1.0);
  // Eleven buffers of 100 samples at 10000 Hz start at 0, 10, ... 100 ms, so buffer k gets volume
  // k/10 and the last one sits exactly on the final point.
  ASSERT_TRUE (tvx_object_add_control_binding (src, tvx_direct_control_binding_new (src, "volume", cs.get ())));
  std::vector<int> peaks;
  // The unary plus turns the lambda into a plain function pointer, which the G_CALLBACK cast
  // needs; it works only while the lambda captures nothing, so the vector is passed as user data.
  g_signal_connect (p.element ("tap"), "handoff", G_CALLBACK (+[] (TvxElement *, TvxBuffer *buf, std::vector<int> *out) {
                      gint16 s = 0;
                      tvx_buffer_extract (buf, 0, &s, 2);
                      // A 50 Hz half wave lasts 10 ms, so the sign flips from one buffer to the
                      // next; only the size tells the volume.
                      out->push_back (std::abs (GINT16_FROM_LE (s)));
                    }),
                    &peaks);
  ASSERT_TRUE (p.run ());
  ASSERT_EQ (peaks.size (), 11u);
  // Buffer 3, for example, should peak near 32767 * 0.3 = 9830; the tolerance of 1 leaves room for
  // rounding to an integer sample.
  for (size_t k = 0; k < peaks.size (); k++)
    EXPECT_NEAR (peaks[k], 32767.0 * double (k) / 10.0, 1.0) << "buffer " << k;
}

TEST_F (Controller, TransformPropertyFollowsStepsByBufferTime)
{
  /* identity drops everything from 0.5 s on: the value comes from each buffer's stream time */
  Pipeline p ("videotestsrc num-buffers=10 ! video/x-raw,width=4,height=4,framerate=10/1 ! "
              "identity name=gate ! fakesink name=sink sync=false signal-handoffs=true");
  TvxObject *gate = p.element ("gate");
  // No mode is set here, and the test relies on the source stepping by default: a value between 0
  // and 1 before 500 ms would drop buffers at random.
  auto cs = tvx::sink_ref (tvx_interpolation_control_source_new ());
  auto *tv = TVX_TIMED_VALUE_CONTROL_SOURCE (cs.get ());
  tvx_timed_value_control_source_set (tv, 0, 0.0);
  tvx_timed_value_control_source_set (tv, 500 * ms, 1.0);
  ASSERT_TRUE (
      tvx_object_add_control_binding (gate, tvx_direct_control_binding_new_absolute (gate, "drop-probability", cs.get ())));
  // Atomic because the handoff handler may run on another thread than the test body.
  std::atomic<int> passed{ 0 };
  g_signal_connect (p.element ("sink"), "handoff",
                    G_CALLBACK (+[] (TvxElement *, TvxBuffer *, TvxPad *, std::atomic<int> *n) { (*n)++; }), &passed);
  ASSERT_TRUE (p.run ());
  // At 10 frames per second the buffers lie at 0, 100, ... 900 ms. Those at 0 to 400 ms see
  // probability 0 and pass; the one at exactly 500 ms already sees 1, leaving five.
  EXPECT_EQ (passed.load (), 5);
}

} // namespace
