/* TvxBaseTransform: caps queries through transform_caps with a filter,
 * accept-caps, a transform that changes caps and sizes, the passthrough and
 * in-place paths (no copies), and a source ! transform ! sink pipeline. */
#include "tavrix/base/tvx-base-test-support.hh"

#include <tvx/base/tvx-base-sink.h>
#include <tvx/base/tvx-base-transform.h>
#include <tvx/tvx-pipeline.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace {

using basetest::Recorder;

/* ---- Renamer: test/in <-> test/out, output twice the input size ---- */

struct Renamer {
  // The base struct has to stay the first member: a Renamer pointer and a TvxBaseTransform pointer
  // are then the same address, which the GObject casts rely on.
  TvxBaseTransform parent;
};
struct RenamerClass {
  TvxBaseTransformClass parent_class;
};
G_DEFINE_TYPE (Renamer, renamer, TVX_TYPE_BASE_TRANSFORM)

std::atomic<int> renamer_src_direction_calls{ 0 };
// These counters are globals shared by every Renamer in the process, so a test sets them to 0
// right before the step it measures. They are atomic because the virtual methods can run on
// another thread than the one that reads them.
std::atomic<int> renamer_set_caps_calls{ 0 };

// Counts the call and accepts only the one pairing this element can handle, test/in on the sink
// side with test/out on the source side. Only the names are compared; the range of n is left to
// the pad templates.
gboolean
renamer_set_caps (TvxBaseTransform *, TvxCaps *incaps, TvxCaps *outcaps) noexcept
{
  renamer_set_caps_calls++;
  return tvx_structure_has_name (tvx_caps_get_structure (incaps, 0), "test/in") &&
         tvx_structure_has_name (tvx_caps_get_structure (outcaps, 0), "test/out");
}

// Maps caps seen on the pad given by direction to what the opposite pad can then carry. Sink caps
// "test/in, n=(int)4" come back as "test/out, n=(int)4", and source caps go the other way. Only
// the structure name changes, so n passes through untouched. Every path returns a reference that
// the caller owns.
TvxCaps *
renamer_transform_caps (TvxBaseTransform *, TvxPadDirection direction, TvxCaps *caps, TvxCaps *filter) noexcept
{
  // The count goes up before the early return below, so calls with ANY or EMPTY caps are counted
  // as well.
  if (direction == TVX_PAD_SRC)
    renamer_src_direction_calls++;
  // ANY and EMPTY hold no structure to rename, so the same caps go back with one more reference.
  if (tvx_caps_is_any (caps) || tvx_caps_is_empty (caps))
    return tvx_caps_ref (caps);
  // The renaming needs a private copy, because the argument still belongs to the caller.
  TvxCaps *res = tvx_caps_copy (caps);
  const char *to = direction == TVX_PAD_SINK ? "test/out" : "test/in";
  for (guint i = 0; i < tvx_caps_get_size (res); i++)
    tvx_structure_set_name (tvx_caps_get_structure (res, i), to);
  // The filter is already expressed in terms of the opposite pad, so it is applied after the
  // renaming. Intersecting it with the caps before that would compare test/in with test/out and
  // leave nothing.
  if (filter) {
    TvxCaps *f = tvx_caps_intersect_full (filter, res, TVX_CAPS_INTERSECT_FIRST);
    tvx_caps_unref (res);
    res = f;
  }
  return res;
}

// Converts a buffer size between the two sides: 3 bytes on the sink side need 6 on the source
// side, and 6 on the source side come from 3. It has to agree with renamer_transform, which writes
// two bytes for each one it reads.
gboolean
renamer_transform_size (TvxBaseTransform *, TvxPadDirection direction, TvxCaps *, gsize size, TvxCaps *,
                        gsize *othersize) noexcept
{
  *othersize = direction == TVX_PAD_SINK ? size * 2 : size / 2;
  return TRUE;
}

// Writes each input byte twice: byte i lands at offsets 2 * i and 2 * i + 1, so 1, 2, 3 becomes 1,
// 1, 2, 2, 3, 3. Timestamps and flags are not touched here; ChangesCapsAndBuffers checks that they
// still arrive on the output buffer.
TvxFlowReturn
renamer_transform (TvxBaseTransform *, TvxBuffer *inbuf, TvxBuffer *outbuf) noexcept
{
  gsize n = tvx_buffer_get_size (inbuf);
  guint8 data[64] = {};
  tvx_buffer_extract (inbuf, 0, data, MIN (n, sizeof data));
  for (gsize i = 0; i < n && i < 32; i++) {
    guint8 pair[2] = { data[i], data[i] };
    tvx_buffer_fill (outbuf, 2 * i, pair, 2);
  }
  return TVX_FLOW_OK;
}

// The range 1 to 10 is what makes the caps tests interesting: values such as 20 or 30 have the
// right name and are still refused by the template.
TvxStaticPadTemplate renamer_sink = TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS,
                                                             TVX_STATIC_CAPS ("test/in, n=(int)[ 1, 10 ]"));
TvxStaticPadTemplate renamer_src = TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS,
                                                            TVX_STATIC_CAPS ("test/out, n=(int)[ 1, 10 ]"));

void
renamer_init (Renamer *)
{
}

void
renamer_class_init (RenamerClass *klass)
{
  TvxElementClass *e = TVX_ELEMENT_CLASS (klass);
  tvx_element_class_add_static_pad_template (e, &renamer_sink);
  tvx_element_class_add_static_pad_template (e, &renamer_src);
  tvx_element_class_set_static_metadata (e, "Renamer", "Filter/Testing", "Renames caps, doubles bytes",
                                         "Tavrix developers");
  TvxBaseTransformClass *t = TVX_BASE_TRANSFORM_CLASS (klass);
  t->transform_caps = renamer_transform_caps;
  t->transform_size = renamer_transform_size;
  t->transform = renamer_transform;
  t->set_caps = renamer_set_caps;
}

/* ---- InPlace: any caps, counts transform_ip calls ---- */

struct InPlace {
  TvxBaseTransform parent;
  // A pointer, because GObject hands out zeroed memory and runs no C++ constructors on it.
  // in_place_init creates the counter and in_place_finalize deletes it.
  std::atomic<int> *calls;
};
struct InPlaceClass {
  TvxBaseTransformClass parent_class;
};
G_DEFINE_TYPE (InPlace, in_place, TVX_TYPE_BASE_TRANSFORM)

TvxFlowReturn
in_place_transform_ip (TvxBaseTransform *trans, TvxBuffer *) noexcept
{
  // The streaming thread adds while the test thread may read, hence the atomic.
  reinterpret_cast<InPlace *> (trans)->calls->fetch_add (1);
  return TVX_FLOW_OK;
}

void
in_place_init (InPlace *self)
{
  self->calls = new std::atomic<int> (0);
}

void
in_place_finalize (GObject *object) noexcept
{
  delete reinterpret_cast<InPlace *> (object)->calls;
  // Chaining up comes last, since the parent's finalize ends the life of the instance that the
  // line above still reads.
  G_OBJECT_CLASS (in_place_parent_class)->finalize (object);
}

TvxStaticPadTemplate any_sink = TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);
TvxStaticPadTemplate any_src = TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);

void
in_place_class_init (InPlaceClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = in_place_finalize;
  TvxElementClass *e = TVX_ELEMENT_CLASS (klass);
  tvx_element_class_add_static_pad_template (e, &any_sink);
  tvx_element_class_add_static_pad_template (e, &any_src);
  tvx_element_class_set_static_metadata (e, "In place", "Filter/Testing", "Counts in-place calls",
                                         "Tavrix developers");
  TVX_BASE_TRANSFORM_CLASS (klass)->transform_ip = in_place_transform_ip;
  // With this off, a buffer in passthrough mode goes by without a transform_ip call, so the
  // counter tells the two modes apart.
  TVX_BASE_TRANSFORM_CLASS (klass)->transform_ip_on_passthrough = FALSE;
}

/* ---- Holding: an InPlace that holds its first input between
 * submit_input_buffer and generate_output until told to go on ---- */

struct Holding {
  // Deriving from InPlace rather than from the base transform brings transform_ip and the call
  // counter along; in_place_init runs before holding_init.
  InPlace parent;
  std::mutex *lock;
  std::condition_variable *cond;
  // Both start out false because GObject clears the instance memory. held is set by the streaming
  // thread once it has an input queued, released by the test when that thread may go on. Neither
  // is ever set back.
  bool held, released; /* under lock */
};
struct HoldingClass {
  InPlaceClass parent_class;
};
// The parent type is the one registered for InPlace, so holding_parent_class leads to InPlace's
// class and, for methods it does not override, to the base transform's.
G_DEFINE_TYPE (Holding, holding, in_place_get_type ())

TvxFlowReturn
holding_submit_input_buffer (TvxBaseTransform *trans, gboolean discont, TvxBuffer *input) noexcept
{
  auto *self = reinterpret_cast<Holding *> (trans);
  // The parent's method runs first, so the input is already queued when the thread stops below.
  // Holding before this call would leave nothing queued for the test to observe.
  TvxFlowReturn ret = TVX_BASE_TRANSFORM_CLASS (holding_parent_class)->submit_input_buffer (trans, discont, input);
  std::unique_lock guard (*self->lock);
  // Only the first buffer is held. Later ones find held already true and pass straight on with the
  // parent's result.
  if (!self->held) {
    self->held = true;
    self->cond->notify_all ();
    // Waiting gives up the mutex, which lets the test look at held and later set released. The
    // predicate covers spurious wakeups and a release that came before the wait began.
    self->cond->wait (guard, [self] { return self->released; });
  }
  return ret;
}

void
holding_init (Holding *self)
{
  self->lock = new std::mutex;
  self->cond = new std::condition_variable;
}

void
holding_finalize (GObject *object) noexcept
{
  auto *self = reinterpret_cast<Holding *> (object);
  delete self->lock;
  delete self->cond;
  // This leads on to in_place_finalize, which frees the call counter, so only the members added by
  // Holding are deleted here.
  G_OBJECT_CLASS (holding_parent_class)->finalize (object);
}

void
holding_class_init (HoldingClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = holding_finalize;
  TVX_BASE_TRANSFORM_CLASS (klass)->submit_input_buffer = holding_submit_input_buffer;
}

/* ---- fixture: upstream src pad ! trans ! recorder ---- */

/* caps queries that reached upstream with an EMPTY filter */
std::atomic<int> upstream_empty_filters{ 0 };

// Plays the upstream element for caps queries: it answers with the caps that make() stored as the
// pad's query data, narrowed by the filter if there is one. Other query types are refused. An
// EMPTY filter is counted, since TransformCapsQuery expects that such a query never gets this far.
gboolean
upstream_query (TvxPad *pad, TvxObject *, TvxQuery *query) noexcept
{
  if (TVX_QUERY_TYPE (query) != TVX_QUERY_CAPS)
    return FALSE;
  auto *caps = static_cast<TvxCaps *> (pad->querydata);
  TvxCaps *filter;
  tvx_query_parse_caps (query, &filter);
  if (filter && tvx_caps_is_empty (filter))
    upstream_empty_filters++;
  g_autoptr (TvxCaps) res = filter ? tvx_caps_intersect_full (filter, caps, TVX_CAPS_INTERSECT_FIRST)
                                   : tvx_caps_ref (caps);
  tvx_query_set_caps_result (query, res);
  return TRUE;
}

class BaseTransform : public testing::Test {
protected:
  static void SetUpTestSuite () { basetest::init_framework (); }

  // Builds the chain upstream ! trans ! rec.pad around a new element of the given type and brings
  // it to PAUSED. Each test calls it before anything else. It returns void because gtest's ASSERT
  // macros need that.
  void
  make (GType type, const char *upstream_caps = "ANY")
  {
    trans = tvx::sink_ref (TVX_ELEMENT (g_object_new (type, nullptr)));
    upstream = tvx::sink_ref (tvx_pad_new ("up", TVX_PAD_SRC));
    // The parsed caps become the pad's query data, and the destroy notify drops them when the pad
    // lets go of that data.
    tvx_pad_set_query_function_full (upstream.get (), upstream_query, tvx_caps_from_string (upstream_caps),
                                     reinterpret_cast<GDestroyNotify> (tvx_caps_unref));
    ASSERT_EQ (tvx_pad_link (upstream.get (), sinkpad ()), TVX_PAD_LINK_OK);
    ASSERT_EQ (tvx_pad_link (srcpad (), rec.pad), TVX_PAD_LINK_OK);
    // The two outer pads belong to no element, so no state change activates them; it has to be
    // done by hand before data can flow. The transform's own pads follow its state below.
    tvx_pad_set_active (upstream.get (), TRUE);
    tvx_pad_set_active (rec.pad, TRUE);
    // SUCCESS rather than ASYNC is expected: a lone transform has no preroll to wait for.
    ASSERT_EQ (tvx_element_set_state (trans.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_SUCCESS);
  }

  void
  TearDown () override
  {
    // A test that never called make() has nothing to take down.
    if (!trans)
      return;
    EXPECT_EQ (tvx_element_set_state (trans.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
    tvx_pad_unlink (upstream.get (), sinkpad ());
    tvx_pad_unlink (srcpad (), rec.pad);
    tvx_pad_set_active (rec.pad, FALSE);
    // The weak reference shows whether the fixture held the last reference to the element. If
    // anything still keeps it after the reset, g_weak_ref_get returns a new strong reference; the
    // test then fails and that reference is dropped again.
    GWeakRef weak;
    g_weak_ref_init (&weak, trans.get ());
    trans.reset ();
    GObject *alive = static_cast<GObject *> (g_weak_ref_get (&weak));
    EXPECT_EQ (alive, nullptr);
    if (alive)
      g_object_unref (alive);
    g_weak_ref_clear (&weak);
  }

  TvxPad *sinkpad () { return tvx_base_transform_get_sink_pad (TVX_BASE_TRANSFORM (trans.get ())); }
  TvxPad *srcpad () { return tvx_base_transform_get_src_pad (TVX_BASE_TRANSFORM (trans.get ())); }

  // Sends the events a buffer needs ahead of it, in their required order: stream-start, caps,
  // segment. Negotiation happens inside the caps push, so its result is the one asserted.
  void
  start_stream (const char *caps)
  {
    tvx_pad_push_event (upstream.get (), tvx_event_new_stream_start ("transform-test"));
    g_autoptr (TvxCaps) c = tvx_caps_from_string (caps);
    ASSERT_TRUE (tvx_pad_push_event (upstream.get (), tvx_event_new_caps (c)));
    TvxSegment seg;
    tvx_segment_init (&seg, TVX_FORMAT_TIME);
    tvx_pad_push_event (upstream.get (), tvx_event_new_segment (&seg));
  }

  Recorder rec;
  tvx::RefPtr<TvxElement> trans;
  tvx::RefPtr<TvxPad> upstream;
};

std::string
caps_text (TvxCaps *caps)
{
  // Null caps turn into readable text, so a failed comparison prints a message instead of
  // crashing. The C string is freed only after the return value has been built from it.
  g_autofree char *s = caps ? tvx_caps_to_string (caps) : g_strdup ("(null)");
  return s;
}

/* A caps query on the src pad asks upstream for what the filter becomes on
 * the sink side, then brings the answer back through transform_caps. */
struct CapsQueryCase {
  const char *filter; /* nullable */
  const char *expected;
};
class TransformCapsQuery : public BaseTransform, public testing::WithParamInterface<CapsQueryCase> {};

TEST_P (TransformCapsQuery, GoesThroughTransformCapsWithTheFilter)
{
  // Upstream offers 1, 2 and 20, but the sink template stops at 10. Without a filter the answer is
  // therefore 1 and 2, renamed to test/out.
  make (renamer_get_type (), "test/in, n=(int){ 1, 2, 20 }");
  // Reset after make(), so calls made while linking and changing state are not counted.
  renamer_src_direction_calls = 0;
  upstream_empty_filters = 0;
  g_autoptr (TvxCaps) filter = GetParam ().filter ? tvx_caps_from_string (GetParam ().filter) : nullptr;
  g_autoptr (TvxCaps) caps = tvx_pad_query_caps (srcpad (), filter);
  EXPECT_EQ (caps_text (caps), GetParam ().expected);
  /* a filter nothing passes is answered here, never asked upstream */
  EXPECT_EQ (upstream_empty_filters.load (), 0);
  // A filter given on the source pad must be turned into sink caps, which shows up as a call with
  // the SRC direction. Without a filter no such call is demanded.
  if (GetParam ().filter) {
    EXPECT_GT (renamer_src_direction_calls.load (), 0);
  }
}

// n=3 and n=20 end up EMPTY for different reasons: 3 fits the templates but upstream does not
// offer it, while 20 is offered upstream but lies outside the templates.
INSTANTIATE_TEST_SUITE_P (Table, TransformCapsQuery, testing::Values (
    CapsQueryCase{ nullptr, "test/out, n=(int){ 1, 2 }" },
    CapsQueryCase{ "test/out, n=(int)2", "test/out, n=(int)2" },
    CapsQueryCase{ "test/out, n=(int)3", "EMPTY" },
    CapsQueryCase{ "other/x", "EMPTY" },
    /* brought to the sink side, the filter is outside the sink template */
    CapsQueryCase{ "test/out, n=(int)20", "EMPTY" }));

// Of the three caps only the first has both the sink template's name and an n within 1 to 10; the
// second has the wrong name, the third the wrong number.
TEST_F (BaseTransform, AcceptCapsFollowsTheTemplates)
{
  make (renamer_get_type ());
  g_autoptr (TvxCaps) in = tvx_caps_from_string ("test/in, n=(int)3");
  g_autoptr (TvxCaps) out = tvx_caps_from_string ("test/out, n=(int)3");
  g_autoptr (TvxCaps) big = tvx_caps_from_string ("test/in, n=(int)30");
  EXPECT_TRUE (tvx_pad_query_accept_caps (sinkpad (), in));
  EXPECT_FALSE (tvx_pad_query_accept_caps (sinkpad (), out));
  EXPECT_FALSE (tvx_pad_query_accept_caps (sinkpad (), big));
}

TEST_F (BaseTransform, BuffersBeforeCapsAreNotNegotiated)
{
  make (renamer_get_type ());
  tvx_pad_push_event (upstream.get (), tvx_event_new_stream_start ("transform-test"));
  EXPECT_EQ (tvx_pad_push (upstream.get (), tvx_buffer_new_allocate (nullptr, 2, nullptr)), TVX_FLOW_NOT_NEGOTIATED);
}

TEST_F (BaseTransform, ChangesCapsAndBuffers)
{
  make (renamer_get_type ());
  // Reset after make(), so the count of 1 below belongs to the caps event alone.
  renamer_set_caps_calls = 0;
  start_stream ("test/in, n=(int)4");
  EXPECT_EQ (renamer_set_caps_calls.load (), 1);
  // Read from the recorder's pad, so the renamed caps must really have travelled downstream.
  g_autoptr (TvxCaps) out = tvx_pad_get_current_caps (rec.pad);
  EXPECT_EQ (caps_text (out), "test/out, n=(int)4");
  EXPECT_FALSE (tvx_base_transform_is_passthrough (TVX_BASE_TRANSFORM (trans.get ())));

  const guint8 bytes[3] = { 1, 2, 3 };
  TvxBuffer *in = tvx_buffer_new_memdup (bytes, sizeof bytes);
  TVX_BUFFER_PTS (in) = 7 * TVX_MSECOND;
  TVX_BUFFER_FLAG_SET (in, TVX_BUFFER_FLAG_DISCONT);
  TvxBuffer *seen = nullptr;
  // The probe takes its own reference because the recorder drops the buffer in its chain function;
  // without it, seen would dangle once the push returns.
  gulong probe = tvx_pad_add_probe (srcpad (), TVX_PAD_PROBE_TYPE_BUFFER,
                                    [] (TvxPad *, TvxPadProbeInfo *info, gpointer data) -> TvxPadProbeReturn {
                                      *static_cast<TvxBuffer **> (data) = tvx_buffer_ref (TVX_PAD_PROBE_INFO_BUFFER (info));
                                      return TVX_PAD_PROBE_OK;
                                    }, &seen, nullptr);
  EXPECT_EQ (tvx_pad_push (upstream.get (), in), TVX_FLOW_OK);
  tvx_pad_remove_probe (srcpad (), probe);
  ASSERT_NE (seen, nullptr);
  EXPECT_EQ (tvx_buffer_get_size (seen), 6u);
  const guint8 doubled[6] = { 1, 1, 2, 2, 3, 3 };
  EXPECT_EQ (tvx_buffer_memcmp (seen, 0, doubled, 6), 0);
  // The output is a different buffer from the input, so the timestamp and the DISCONT flag must
  // have been carried over to it.
  EXPECT_EQ (TVX_BUFFER_PTS (seen), 7 * TVX_MSECOND);
  EXPECT_TRUE (TVX_BUFFER_IS_DISCONT (seen));
  tvx_buffer_unref (seen);
}

TEST_F (BaseTransform, RefusesCapsOutsideTheTemplate)
{
  make (renamer_get_type ());
  tvx_pad_push_event (upstream.get (), tvx_event_new_stream_start ("transform-test"));
  g_autoptr (TvxCaps) c = tvx_caps_from_string ("test/other");
  EXPECT_FALSE (tvx_pad_push_event (upstream.get (), tvx_event_new_caps (c)));
}

/* Passthrough hands the very buffer on; in place reuses a writable buffer
 * and copies a shared one. */
TEST_F (BaseTransform, PassthroughAndInPlaceKeepTheBuffer)
{
  make (in_place_get_type ());
  auto *self = reinterpret_cast<InPlace *> (trans.get ());
  start_stream ("test/any");
  TvxBuffer *out = nullptr;
  // This probe stores the bare pointer without a reference. That is enough because out is only
  // compared with other addresses, never read through.
  gulong probe = tvx_pad_add_probe (srcpad (), TVX_PAD_PROBE_TYPE_BUFFER,
                                    [] (TvxPad *, TvxPadProbeInfo *info, gpointer data) -> TvxPadProbeReturn {
                                      *static_cast<TvxBuffer **> (data) = TVX_PAD_PROBE_INFO_BUFFER (info);
                                      return TVX_PAD_PROBE_OK;
                                    }, &out, nullptr);

  tvx_base_transform_set_passthrough (TVX_BASE_TRANSFORM (trans.get ()), TRUE);
  TvxBuffer *in = tvx_buffer_new_allocate (nullptr, 8, nullptr);
  EXPECT_EQ (tvx_pad_push (upstream.get (), in), TVX_FLOW_OK);
  EXPECT_EQ (out, in);
  EXPECT_EQ (self->calls->load (), 0); /* transform_ip_on_passthrough is off */

  tvx_base_transform_set_passthrough (TVX_BASE_TRANSFORM (trans.get ()), FALSE);
  in = tvx_buffer_new_allocate (nullptr, 8, nullptr);
  EXPECT_EQ (tvx_pad_push (upstream.get (), in), TVX_FLOW_OK);
  EXPECT_EQ (out, in);
  EXPECT_EQ (self->calls->load (), 1);

  in = tvx_buffer_new_allocate (nullptr, 8, nullptr);
  // The second reference makes the buffer shared and so not writable. It also keeps the address in
  // use, so the copy cannot end up at the same place and spoil the comparison below.
  TvxBuffer *keep = tvx_buffer_ref (in);
  EXPECT_EQ (tvx_pad_push (upstream.get (), in), TVX_FLOW_OK);
  EXPECT_NE (out, keep); /* shared: written into a copy */
  EXPECT_EQ (self->calls->load (), 2);
  tvx_buffer_unref (keep);
  tvx_pad_remove_probe (srcpad (), probe);
}

TEST_F (BaseTransform, QosDropsLateBuffers)
{
  make (in_place_get_type ());
  start_stream ("test/any");
  g_object_set (trans.get (), "qos", TRUE, nullptr);
  // Reports that the sink had reached 1 s. The buffer at 0.5 s is then too late and is dropped,
  // while the one at 2 s passes. A drop is no error, so both pushes return OK.
  tvx_base_transform_update_qos (TVX_BASE_TRANSFORM (trans.get ()), 1.0, 0, TVX_SECOND);
  TvxBuffer *late = tvx_buffer_new ();
  TVX_BUFFER_PTS (late) = TVX_SECOND / 2;
  EXPECT_EQ (tvx_pad_push (upstream.get (), late), TVX_FLOW_OK);
  TvxBuffer *ok = tvx_buffer_new ();
  TVX_BUFFER_PTS (ok) = 2 * TVX_SECOND;
  EXPECT_EQ (tvx_pad_push (upstream.get (), ok), TVX_FLOW_OK);
  auto items = rec.snapshot ();
  ASSERT_EQ (items.back ().what, "buffer");
  EXPECT_EQ (items.back ().pts, 2 * TVX_SECOND);
  EXPECT_TRUE (items.back ().discont); /* the first after a drop */
  // The last item alone would not prove the drop, since the late buffer could stand before it; the
  // count does.
  int buffers = 0;
  for (const auto &i : items)
    buffers += i.what == "buffer";
  EXPECT_EQ (buffers, 1);
}

/* ---- a whole pipeline ---- */

struct CountingSink {
  TvxBaseSink parent;
};
struct CountingSinkClass {
  TvxBaseSinkClass parent_class;
};
G_DEFINE_TYPE (CountingSink, counting_sink, TVX_TYPE_BASE_SINK)

void
counting_sink_init (CountingSink *)
{
}

void
counting_sink_class_init (CountingSinkClass *klass)
{
  tvx_element_class_add_static_pad_template (TVX_ELEMENT_CLASS (klass), &any_sink);
  tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), "Counting sink", "Sink/Testing",
                                         "Renders nothing", "Tavrix developers");
}

/* src ! in-place transform ! sink in a pipeline; the source's num-buffers. */
struct Chain {
  tvx::RefPtr<TvxElement> pipeline;
  // Borrowed pointers: the pipeline owns the three elements once they are added, so they are valid
  // as long as it is.
  TvxElement *src, *trans, *sink;

  explicit Chain (gint num_buffers)
  {
    basetest::init_framework ();
    pipeline = tvx::sink_ref (tvx_pipeline_new (nullptr));
    src = TVX_ELEMENT (g_object_new (basetest::test_push_src_get_type (), "num-buffers", num_buffers, nullptr));
    trans = TVX_ELEMENT (g_object_new (in_place_get_type (), nullptr));
    // With sync off the sink does not wait for the clock, so the tests run as fast as the buffers
    // come.
    sink = TVX_ELEMENT (g_object_new (counting_sink_get_type (), "sync", FALSE, nullptr));
    tvx_bin_add (TVX_BIN (pipeline.get ()), src);
    tvx_bin_add (TVX_BIN (pipeline.get ()), trans);
    tvx_bin_add (TVX_BIN (pipeline.get ()), sink);
    tvx_pad_link (tvx_base_src_get_pad (TVX_BASE_SRC (src)), tvx_base_transform_get_sink_pad (TVX_BASE_TRANSFORM (trans)));
    tvx_pad_link (tvx_base_transform_get_src_pad (TVX_BASE_TRANSFORM (trans)), tvx_base_sink_get_pad (TVX_BASE_SINK (sink)));
  }
  ~Chain ()
  {
    // The destructor body runs before the members are destroyed, so the pipeline is stopped while
    // it is still referenced.
    EXPECT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
  }
};

// Gives the message type's name, and for state changes also the old, new and pending state, as in
// "state-changed PLAYING->PAUSED (PLAYING)". SeekStateCase holds strings in exactly this form.
std::string
describe_message (TvxMessage *m)
{
  std::string s = tvx_message_type_get_name (TVX_MESSAGE_TYPE (m));
  if (TVX_MESSAGE_TYPE (m) == TVX_MESSAGE_STATE_CHANGED) {
    TvxState o, n, p;
    tvx_message_parse_state_changed (m, &o, &n, &p);
    s += std::string (" ") + tvx_element_state_get_name (o) + "->" + tvx_element_state_get_name (n) + " (" +
         tvx_element_state_get_name (p) + ")";
  }
  return s;
}

/* The pipeline's own messages until one reads `last` (at most 10 s each). */
std::vector<std::string>
pipeline_messages_until (TvxElement *pipeline, TvxBus *bus, const std::string &last)
{
  std::vector<std::string> out;
  for (;;) {
    g_autoptr (TvxMessage) m = tvx_bus_timed_pop_filtered (
        bus, 10 * TVX_SECOND, TvxMessageType (TVX_MESSAGE_STATE_CHANGED | TVX_MESSAGE_ASYNC_DONE | TVX_MESSAGE_ERROR));
    // On a timeout the list so far is returned, so the caller's comparison shows which messages
    // did come.
    if (!m)
      break;
    // State changes of the child elements are skipped, but an error from any element is kept and
    // ends the wait, since the awaited message may then never come.
    if (TVX_MESSAGE_SRC (m) != TVX_OBJECT (pipeline) && TVX_MESSAGE_TYPE (m) != TVX_MESSAGE_ERROR)
      continue;
    out.push_back (describe_message (m));
    if (out.back () == last || TVX_MESSAGE_TYPE (m) == TVX_MESSAGE_ERROR)
      break;
  }
  return out;
}

/* A flushing seek: the sink loses its preroll and gets it back, the pipeline
 * says so in the fixed order, and after an accurate seek in PAUSED the
 * position is the seek start. */
struct SeekStateCase {
  TvxState state;
  const char *first, *last;
};
class PipelineSeek : public testing::TestWithParam<SeekStateCase> {};

TEST_P (PipelineSeek, PrerollsAgainAtTheTarget)
{
  // An unlimited source, so the stream cannot end before or after the seek.
  Chain c (-1);
  g_autoptr (TvxBus) bus = tvx_element_get_bus (c.pipeline.get ());
  /* PAUSED is reached at once when the sink prerolls before the pipeline
   * has set every child; PLAYING goes on from there asynchronously */
  TvxStateChangeReturn started = tvx_element_set_state (c.pipeline.get (), GetParam ().state);
  if (GetParam ().state == TVX_STATE_PLAYING)
    ASSERT_EQ (started, TVX_STATE_CHANGE_ASYNC);
  else
    ASSERT_NE (started, TVX_STATE_CHANGE_FAILURE);
  ASSERT_EQ (tvx_element_get_state (c.pipeline.get (), nullptr, nullptr, 10 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  // Empties the bus of the messages from starting up; the list compared below must begin with
  // those of the seek.
  while (g_autoptr (TvxMessage) m = tvx_bus_pop (bus))
    ;
  // 250 ms is the start of a frame, 25 times 10 ms, and the test source resumes with a buffer at
  // just that time.
  const TvxClockTime target = 250 * TVX_MSECOND;
  ASSERT_TRUE (tvx_element_seek_simple (c.pipeline.get (), TVX_FORMAT_TIME,
                                        TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE), gint64 (target)));
  auto messages = pipeline_messages_until (c.pipeline.get (), bus, GetParam ().last);
  std::vector<std::string> expected = { GetParam ().first, "async-done", GetParam ().last };
  EXPECT_EQ (messages, expected);
  ASSERT_EQ (tvx_element_get_state (c.pipeline.get (), nullptr, nullptr, 10 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  gint64 pos = -1;
  EXPECT_TRUE (tvx_element_query_position (c.pipeline.get (), TVX_FORMAT_TIME, &pos));
  // In PAUSED the position stays at the prerolled target. In PLAYING it may have moved on by the
  // time of the query, so only a lower bound holds.
  if (GetParam ().state == TVX_STATE_PAUSED)
    EXPECT_EQ (pos, gint64 (target));
  else
    EXPECT_GE (pos, gint64 (target));
}

INSTANTIATE_TEST_SUITE_P (States, PipelineSeek, testing::Values (
    SeekStateCase{ TVX_STATE_PAUSED, "state-changed PAUSED->PAUSED (PAUSED)",
                   "state-changed PAUSED->PAUSED (VOID_PENDING)" },
    SeekStateCase{ TVX_STATE_PLAYING, "state-changed PLAYING->PAUSED (PLAYING)",
                   "state-changed PAUSED->PLAYING (VOID_PENDING)" }));

TEST (BaseClassesPipeline, SourceTransformSinkRunToEos)
{
  Chain c (5);
  TvxElement *trans = c.trans;
  tvx::RefPtr<TvxElement> &pipeline = c.pipeline;
  g_autoptr (TvxBus) bus = tvx_element_get_bus (pipeline.get ());
  EXPECT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_ASYNC);
  g_autoptr (TvxMessage) msg = tvx_bus_timed_pop_filtered (
      bus, 10 * TVX_SECOND, TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
  ASSERT_NE (msg, nullptr);
  EXPECT_EQ (TVX_MESSAGE_TYPE (msg), TVX_MESSAGE_EOS);
  // The EOS has to come from the pipeline itself, not from the sink inside it.
  EXPECT_EQ (TVX_MESSAGE_SRC (msg), TVX_OBJECT (pipeline.get ()));
  EXPECT_EQ (reinterpret_cast<InPlace *> (trans)->calls->load (), 5);
  gint64 pos = -1;
  EXPECT_TRUE (tvx_element_query_position (pipeline.get (), TVX_FORMAT_TIME, &pos));
  // Five frames of 10 ms: the last buffer starts at 40 ms and lasts 10 ms, so the position at EOS
  // is 50 ms.
  EXPECT_EQ (pos, gint64 (5 * basetest::kFrame));
}

/* The pipeline stops while a buffer sits between submit_input_buffer and
 * generate_output on the streaming thread: the queued input stays the
 * streaming thread's until it leaves the pad, and the stop waits for it.
 * Clearing it at once raced the streaming thread's read (a freed buffer
 * now and then, and a race the thread sanitizer reports every time). */
TEST (BaseClassesPipeline, StoppingWaitsForTheQueuedInput)
{
  basetest::init_framework ();
  auto pipeline = tvx::sink_ref (tvx_pipeline_new (nullptr));
  TvxElement *src = TVX_ELEMENT (g_object_new (basetest::test_push_src_get_type (), "num-buffers", -1, nullptr));
  TvxElement *trans = TVX_ELEMENT (g_object_new (holding_get_type (), nullptr));
  TvxElement *sink = TVX_ELEMENT (g_object_new (counting_sink_get_type (), "sync", FALSE, nullptr));
  tvx_bin_add_many (TVX_BIN (pipeline.get ()), src, trans, sink, nullptr);
  ASSERT_EQ (tvx_pad_link (tvx_base_src_get_pad (TVX_BASE_SRC (src)),
                           tvx_base_transform_get_sink_pad (TVX_BASE_TRANSFORM (trans))),
             TVX_PAD_LINK_OK);
  ASSERT_EQ (tvx_pad_link (tvx_base_transform_get_src_pad (TVX_BASE_TRANSFORM (trans)),
                           tvx_base_sink_get_pad (TVX_BASE_SINK (sink))),
             TVX_PAD_LINK_OK);
  auto *holding = reinterpret_cast<Holding *> (trans);
  // PAUSED cannot be waited for here: the sink gets no buffer to preroll with while the transform
  // holds the first one. The test waits for held instead.
  ASSERT_NE (tvx_element_set_state (pipeline.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
  {
    std::unique_lock guard (*holding->lock);
    ASSERT_TRUE (holding->cond->wait_for (guard, std::chrono::seconds (10), [holding] { return holding->held; }));
  }
  // The stop needs its own thread because it blocks until the streaming thread leaves the pad, and
  // it is this thread that lets the streaming thread go. Called directly, it would never return.
  std::future<TvxStateChangeReturn> stop =
      std::async (std::launch::async, [&] { return tvx_element_set_state (pipeline.get (), TVX_STATE_NULL); });
  /* the stop reaches the transform's sink pad meanwhile, or waits before it */
  EXPECT_EQ (stop.wait_for (std::chrono::milliseconds (100)), std::future_status::timeout);
  {
    std::scoped_lock guard (*holding->lock);
    // Set under the lock, so the change cannot slip in between the waiter's check of the predicate
    // and its going to sleep.
    holding->released = true;
    holding->cond->notify_all ();
  }
  ASSERT_EQ (stop.wait_for (std::chrono::seconds (10)), std::future_status::ready);
  EXPECT_EQ (stop.get (), TVX_STATE_CHANGE_SUCCESS);
}

} // namespace
