/* Elements: class metadata and its inheritance, pad lists and their signals,
 * request pads, the state machine and its STATE_CHANGED messages, get_state
 * timeouts, lost state, error posting, the "element-new" hook and factories. */
#include <gtest/gtest.h>
#include <support/tvx-test-elements.hh>
#include <tvx/tvx-element-link.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-pad-template.h>
#include <tvx/tvx-system-clock.h>
#include <tvx/tvx-tracer.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Base fixture for the whole suite, parameterised tests included: SetUp runs before each test
// body, so init_framework is called many times in one process.
class ElementTest : public testing::Test {
protected:
  void SetUp () override { testel::init_framework (); }
};

/* A subclass of the test element that overrides one metadata text and
 * offers "always" and request templates. */
struct SubElement {
  // The parent instance has to be the first member, because GObject casts a SubElement pointer
  // directly to its base types. The class struct below follows the same layout rule.
  testel::TestElement parent;
};
struct SubElementClass {
  testel::TestElementClass parent_class;
};

// Generates sub_element_get_type and registers the type under the name "SubElement" on its first
// call. It expects functions named sub_element_init and sub_element_class_init, so those names
// must change together with this line.
G_DEFINE_TYPE (SubElement, sub_element, testel::test_element_get_type ())

TvxStaticPadTemplate sub_sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink_%u", TVX_PAD_SINK, TVX_PAD_REQUEST, TVX_STATIC_CAPS_ANY);

// Serves as the request_new_pad method of SubElement. It creates the pad from the template it was
// handed, adds it to the element and returns the same pointer; the element owns the pad, the
// caller merely gets to see it.
TvxPad *
sub_request_new_pad (TvxElement *element, TvxPadTemplate *templ, const gchar *name, const TvxCaps *) noexcept
{
  // The counter is shared by all SubElement instances for the life of the process, so a generated
  // name depends on which tests ran earlier. Tests should therefore not expect a particular
  // generated name.
  static int counter = 0;
  // A given name is used as it stands and does not advance the counter. With no name, the first
  // call yields "sink_0" and the next "sink_1".
  std::string pad_name = name ? name : "sink_" + std::to_string (counter++);
  TvxPad *pad = tvx_pad_new_from_template (templ, pad_name.c_str ());
  tvx_element_add_pad (element, pad);
  return pad;
}

void
sub_element_init (SubElement *)
{
}

void
sub_element_class_init (SubElementClass *klass)
{
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  // Replaces the description inherited from the test element, while "doc-uri" on the next line is
  // a key the parent lacks. Texts not set here, such as "klass", stay inherited; the
  // ElementMetadata table checks all three situations.
  tvx_element_class_add_metadata (element_class, TVX_ELEMENT_METADATA_DESCRIPTION, "A subclass");
  tvx_element_class_add_metadata (element_class, "doc-uri", "https://example.invalid/sub");
  tvx_element_class_add_static_pad_template (element_class, &sub_sink_template);
  // This override is what lets the request-pad and linking tests obtain pads, since the only
  // template of the class is a request template.
  element_class->request_new_pad = sub_request_new_pad;
}

// Event log handed to the two signal callbacks as user data. Additions and removals share one
// vector, so their relative order can be checked too.
struct PadSeen {
  std::vector<std::string> events;
};

void
pad_added_cb (TvxElement *, TvxPad *pad, PadSeen *seen)
{
  seen->events.push_back (std::string ("added:") + TVX_OBJECT_NAME (pad));
}

void
pad_removed_cb (TvxElement *, TvxPad *pad, PadSeen *seen)
{
  seen->events.push_back (std::string ("removed:") + TVX_OBJECT_NAME (pad));
}

// The new element's reference is still floating: a caller either sinks it or hands the element to
// a bin, which then owns it.
TvxElement *
new_test_element (const char *name = nullptr)
{
  return TVX_ELEMENT (g_object_new (testel::test_element_get_type (), "name", name, nullptr));
}

// Empties the bus of state-changed messages and returns them as text in the order posted. Each
// popped message belongs to this function and is released once described, so a second call reports
// only what was posted in between.
std::vector<std::string>
drain_states (TvxBus *bus)
{
  std::vector<std::string> out;
  while (TvxMessage *m = tvx_bus_pop_filtered (bus, TVX_MESSAGE_STATE_CHANGED)) {
    out.push_back (testel::describe (m));
    tvx_message_unref (m);
  }
  return out;
}

} // namespace

struct MetadataCase {
  // A get_type function rather than a GType value: building the table then registers no type,
  // which happens only when a row is named, printed or run.
  GType (*type) ();
  // A null value means the class must not have the key. EXPECT_STREQ treats two null pointers as
  // equal and null as different from "", so such a row passes only if the lookup returns null.
  const char *key, *value;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter in
// its output, so it must stay in the same namespace as MetadataCase.
void
PrintTo (const MetadataCase &c, std::ostream *os)
{
  *os << g_type_name (c.type ()) << " " << c.key;
}

class ElementMetadata : public ElementTest, public testing::WithParamInterface<MetadataCase> {};

TEST_P (ElementMetadata, ReadsBackThroughTheClass)
{
  const MetadataCase &c = GetParam ();
  // Taking a class reference runs class_init if the class does not exist yet, so the metadata can
  // be read without creating an element. The reference is kept until the comparison is over, as
  // the text read belongs to the class.
  gpointer klass = g_type_class_ref (c.type ());
  EXPECT_STREQ (tvx_element_class_get_metadata (TVX_ELEMENT_CLASS (klass), c.key), c.value);
  g_type_class_unref (klass);
}

INSTANTIATE_TEST_SUITE_P (
    Table, ElementMetadata,
    testing::Values (MetadataCase{ testel::test_element_get_type, "long-name", "Test element" },
                     MetadataCase{ testel::test_element_get_type, "klass", "Testing/Element" },
                     MetadataCase{ testel::test_element_get_type, "description", "Records its state changes" },
                     MetadataCase{ testel::test_element_get_type, "author", "Tavrix developers" },
                     MetadataCase{ testel::test_element_get_type, "doc-uri", nullptr },
                     /* a subclass inherits, overrides one text and adds a key */
                     MetadataCase{ sub_element_get_type, "klass", "Testing/Element" },
                     MetadataCase{ sub_element_get_type, "description", "A subclass" },
                     MetadataCase{ sub_element_get_type, "doc-uri", "https://example.invalid/sub" },
                     MetadataCase{ tvx_bin_get_type, "klass", "Generic/Bin" }),
    [] (const testing::TestParamInfo<MetadataCase> &info) {
      // GoogleTest wants unique test names made of letters, digits and underscores. The type name
      // is included because several rows share a key, and other characters are replaced:
      // SubElement with "doc-uri" becomes "SubElement_doc_uri".
      std::string name = std::string (g_type_name (info.param.type ())) + "_" + info.param.key;
      for (char &ch : name)
        if (!g_ascii_isalnum (ch))
          ch = '_';
      return name;
    });

TEST_F (ElementTest, FactoriesSeeTheClassMetadataAndElementsTheirFactory)
{
  ASSERT_TRUE (tvx_element_register (nullptr, "testelement", TVX_RANK_NONE, testel::test_element_get_type ()));
  tvx::RefPtr<TvxElementFactory> factory (tvx_element_factory_find ("testelement"));
  ASSERT_TRUE (factory);
  EXPECT_STREQ (tvx_element_factory_get_metadata (factory.get (), TVX_ELEMENT_METADATA_KLASS), "Testing/Element");
  auto element = tvx::sink_ref (tvx_element_factory_make ("testelement", "made"));
  ASSERT_TRUE (element);
  // The element must point back to the very factory object that the lookup returned, not to an
  // equal one.
  EXPECT_EQ (tvx_element_get_factory (element.get ()), factory.get ());
  EXPECT_STREQ (TVX_OBJECT_NAME (element.get ()), "made");

  /* the class's templates tell the factory what it takes */
  ASSERT_TRUE (tvx_element_register (nullptr, "testmixer", TVX_RANK_NONE, sub_element_get_type ()));
  tvx::RefPtr<TvxElementFactory> mixer (tvx_element_factory_find ("testmixer"));
  ASSERT_TRUE (mixer);
  g_autoptr (TvxCaps) caps = tvx_caps_from_string ("video/x-raw");
  // The same caps are put to both factories. The mixer's sink template accepts any caps, so raw
  // video fits; the second check shows that the answer comes from the templates and is not simply
  // true for every factory.
  EXPECT_TRUE (tvx_element_factory_can_sink_any_caps (mixer.get (), caps));
  EXPECT_FALSE (tvx_element_factory_can_sink_any_caps (factory.get (), caps)) << "no templates";
}

namespace {

struct NewElementTracer {
  TvxTracer parent;
};
struct NewElementTracerClass {
  TvxTracerClass parent_class;
};

// Generates new_element_tracer_get_type, with the two init functions below as its hooks. The
// tracer takes effect through its instance init, so creating one object is enough to start
// listening.
G_DEFINE_TYPE (NewElementTracer, new_element_tracer, TVX_TYPE_TRACER)

std::vector<TvxElement *> *announced;

// Stores the bare address without taking a reference, so entries are good for comparison only
// while the test still holds the elements. While announced is null, elements are ignored.
void
element_new_hook (GObject *, TvxClockTime, TvxElement *element)
{
  if (announced)
    announced->push_back (element);
}

void
new_element_tracer_init (NewElementTracer *self)
{
  // Registration happens per instance: a second tracer object would make each element show up
  // twice in the list.
  tvx_tracing_register_hook (TVX_TRACER (self), "element-new", G_CALLBACK (element_new_hook));
}

void
new_element_tracer_class_init (NewElementTracerClass *)
{
}

} // namespace

TEST_F (ElementTest, EveryConstructedElementIsAnnouncedOnce)
{
  // One tracer serves the whole process, even when the test is repeated, because a further
  // instance would register the hook again. release() gives up the smart pointer's reference
  // without dropping it, which keeps the tracer alive after this test.
  static TvxTracer *tracer = nullptr;
  if (!tracer)
    tracer = TVX_TRACER (tvx::sink_ref (G_OBJECT (g_object_new (new_element_tracer_get_type (), nullptr))).release ());
  std::vector<TvxElement *> seen;
  // Recording starts just before the three constructions, which cover a plain g_object_new, a bin
  // and a factory.
  announced = &seen;
  auto a = tvx::sink_ref (new_test_element ("a"));
  auto bin = tvx::sink_ref (tvx_bin_new ("b"));
  ASSERT_TRUE (tvx_element_register (nullptr, "testelement", TVX_RANK_NONE, testel::test_element_get_type ()));
  auto made = tvx::sink_ref (tvx_element_factory_make ("testelement", "c"));
  // The vector is local, so the global pointer is reset before later tests create elements that
  // the still registered hook would try to append to it.
  announced = nullptr;
  std::vector<TvxElement *> expected = { a.get (), bin.get (), made.get () };
  EXPECT_EQ (seen, expected) << "a factory-made element is announced once, like the others";
  auto factory = tvx::take_ref (tvx_element_factory_find ("testelement"));
  EXPECT_EQ (tvx_element_get_factory (made.get ()), factory.get ());
}

TEST_F (ElementTest, PadsAreAddedOnceByNameAndSignalled)
{
  PadSeen seen; /* outlives the element, whose disposal removes its pads */
  auto element = tvx::sink_ref (new_test_element ("e"));
  g_signal_connect (element.get (), "pad-added", G_CALLBACK (pad_added_cb), &seen);
  g_signal_connect (element.get (), "pad-removed", G_CALLBACK (pad_removed_cb), &seen);

  // The element takes over the pads when they are added, so these raw pointers carry no reference
  // of their own.
  TvxPad *sink = tvx_pad_new ("sink", TVX_PAD_SINK);
  TvxPad *src = tvx_pad_new ("src", TVX_PAD_SRC);
  ASSERT_TRUE (tvx_element_add_pad (element.get (), sink));
  ASSERT_TRUE (tvx_element_add_pad (element.get (), src));
  // A refused pad must leave no trace: the counts below stay at two pads, one each way, and the
  // final event list holds a single "added:src".
  EXPECT_FALSE (tvx_element_add_pad (element.get (), tvx_pad_new ("src", TVX_PAD_SRC))) << "name taken";
  EXPECT_EQ (element->numpads, 2);
  EXPECT_EQ (element->numsrcpads, 1);
  EXPECT_EQ (element->numsinkpads, 1);
  EXPECT_EQ (TVX_OBJECT_PARENT (src), TVX_OBJECT (element.get ()));

  // The lookup returns a reference of its own. Besides checking identity, it keeps src alive after
  // the element lets go of it, so the second removal attempt below still passes a valid pointer.
  tvx::RefPtr<TvxPad> found (tvx_element_get_static_pad (element.get (), "src"));
  EXPECT_EQ (found.get (), src);
  EXPECT_EQ (tvx_element_get_static_pad (element.get (), "nope"), nullptr);

  int n = 0;
  TvxIterator *it = tvx_element_iterate_sink_pads (element.get ());
  GValue v = G_VALUE_INIT;
  // Any result other than OK ends the loop, errors included, so the count checked afterwards is
  // what proves that the one sink pad was really visited.
  while (tvx_iterator_next (it, &v) == TVX_ITERATOR_OK) {
    EXPECT_EQ (g_value_get_object (&v), sink);
    n++;
  }
  // The value still holds a reference to the last pad it was given, and unsetting it drops that
  // reference.
  g_value_unset (&v);
  tvx_iterator_free (it);
  EXPECT_EQ (n, 1);

  std::vector<TvxPad *> visited;
  // The callback is a plain C function pointer, so the lambda cannot capture anything and receives
  // the vector through the data argument instead.
  EXPECT_TRUE (tvx_element_foreach_pad (element.get (), [] (TvxElement *, TvxPad *pad, gpointer data) -> gboolean {
    static_cast<std::vector<TvxPad *> *> (data)->push_back (pad);
    return TRUE;
  }, &visited));
  EXPECT_EQ (visited, (std::vector<TvxPad *>{ sink, src })) << "in the order added";
  // With one source pad present the callback runs and returns FALSE, which must become the result
  // of the whole iteration.
  EXPECT_FALSE (tvx_element_foreach_src_pad (element.get (), [] (TvxElement *, TvxPad *, gpointer) -> gboolean {
    return FALSE;
  }, nullptr));

  ASSERT_TRUE (tvx_element_remove_pad (element.get (), src));
  EXPECT_FALSE (tvx_element_remove_pad (element.get (), src)) << "not its pad any more";
  // Only the explicit removal of src is listed. The sink pad goes when the element is disposed of,
  // after this comparison.
  std::vector<std::string> expected = { "added:sink", "added:src", "removed:src" };
  EXPECT_EQ (seen.events, expected);
}

TEST_F (ElementTest, PadsAddedWhilePausedAreActivatedAndDeactivatedGoingDown)
{
  auto element = tvx::sink_ref (new_test_element ("e"));
  // Two pads cover both routes to activation: this one is activated by the element's own change to
  // PAUSED, the late one by being added to an element that is already paused. Going to NULL must
  // deactivate both, however they became active.
  TvxPad *before = tvx_pad_new ("before", TVX_PAD_SINK);
  tvx_element_add_pad (element.get (), before);
  ASSERT_EQ (tvx_element_set_state (element.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_TRUE (tvx_pad_is_active (before));
  TvxPad *late = tvx_pad_new ("late", TVX_PAD_SRC);
  tvx_element_add_pad (element.get (), late);
  EXPECT_TRUE (tvx_pad_is_active (late));
  ASSERT_EQ (tvx_element_set_state (element.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_FALSE (tvx_pad_is_active (before));
  EXPECT_FALSE (tvx_pad_is_active (late));
}

TEST_F (ElementTest, RequestPadsComeFromTheRequestTemplate)
{
  auto element = tvx::sink_ref (TVX_ELEMENT (g_object_new (sub_element_get_type (), "name", "sub", nullptr)));
  // Asks by template name, leaving the choice of pad name open, so only the pad's parent is
  // checked. The next request gives a concrete name that has to match the "sink_%u" pattern and be
  // kept.
  tvx::RefPtr<TvxPad> any (tvx_element_request_pad_simple (element.get (), "sink_%u"));
  ASSERT_TRUE (any);
  EXPECT_EQ (TVX_OBJECT_PARENT (any.get ()), TVX_OBJECT (element.get ()));
  tvx::RefPtr<TvxPad> named (tvx_element_request_pad_simple (element.get (), "sink_7"));
  ASSERT_TRUE (named);
  EXPECT_STREQ (TVX_OBJECT_NAME (named.get ()), "sink_7");
  EXPECT_EQ (tvx_element_request_pad_simple (element.get (), "sink_7"), nullptr) << "taken";
  EXPECT_EQ (tvx_element_request_pad_simple (element.get (), "src_0"), nullptr) << "no such template";
  // Two pads remain from four requests, as the two refused ones must not add any.
  EXPECT_EQ (element->numsinkpads, 2);
  // The smart pointer still holds the released pad, so only the element's count changes here and
  // the pad object lives until the end of the test.
  tvx_element_release_request_pad (element.get (), named.get ());
  EXPECT_EQ (element->numsinkpads, 1);
  ASSERT_EQ (g_list_length (tvx_element_get_pad_template_list (element.get ())), 1u);
  EXPECT_NE (tvx_element_get_pad_template (element.get (), "sink_%u"), nullptr);
}

TEST_F (ElementTest, EachStepRunsOnceAndPostsStateChanged)
{
  auto element = tvx::sink_ref (new_test_element ("e"));
  tvx::RefPtr<TvxBus> bus (tvx_bus_new ());
  tvx_element_set_bus (element.get (), bus.get ());

  EXPECT_EQ (tvx_element_set_state (element.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  // Each text reads old->new (pending). Going from NULL to PLAYING takes three steps; the first
  // two name PLAYING as the state still to be reached, and the last has nothing pending.
  EXPECT_EQ (drain_states (bus.get ()), (std::vector<std::string>{
                                            "state-changed NULL->READY (PLAYING)",
                                            "state-changed READY->PAUSED (PLAYING)",
                                            "state-changed PAUSED->PLAYING (VOID_PENDING)",
                                        }));
  EXPECT_EQ (tvx_element_set_state (element.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_TRUE (drain_states (bus.get ()).empty ()) << "the state it is in is no change";
  EXPECT_EQ (tvx_element_set_state (element.get (), TVX_STATE_READY), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (tvx_element_set_state (element.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
  // The way down uses two calls, which shows in the pending states: PLAYING->PAUSED still aims at
  // READY, while PAUSED->READY and READY->NULL each finish their own call.
  EXPECT_EQ (drain_states (bus.get ()), (std::vector<std::string>{
                                            "state-changed PLAYING->PAUSED (READY)",
                                            "state-changed PAUSED->READY (VOID_PENDING)",
                                            "state-changed READY->NULL (VOID_PENDING)",
                                        }));
  // The repeated request for PLAYING posts no message, yet the element's change function does run
  // for it, hence PLAYING_TO_PLAYING in the middle. Seven transitions therefore stand against six
  // messages.
  std::vector<TvxStateChange> expected = {
    TVX_STATE_CHANGE_NULL_TO_READY,    TVX_STATE_CHANGE_READY_TO_PAUSED,
    TVX_STATE_CHANGE_PAUSED_TO_PLAYING, TVX_STATE_CHANGE_PLAYING_TO_PLAYING,
    TVX_STATE_CHANGE_PLAYING_TO_PAUSED, TVX_STATE_CHANGE_PAUSED_TO_READY,
    TVX_STATE_CHANGE_READY_TO_NULL,
  };
  EXPECT_EQ (testel::transitions_of (element.get ()), expected);
  tvx_element_set_bus (element.get (), nullptr);
}

TEST_F (ElementTest, AFailedStepStopsWhereItWasAndTheNextChangeStartsOver)
{
  auto element = tvx::sink_ref (new_test_element ("e"));
  // The first step to READY succeeds and the second fails, so the element must be found in READY:
  // neither back in NULL nor on its way to PLAYING.
  reinterpret_cast<testel::TestElement *> (element.get ())->fail_on = TVX_STATE_CHANGE_READY_TO_PAUSED;
  EXPECT_EQ (tvx_element_set_state (element.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  TvxState state, pending;
  // TVX_CLOCK_TIME_NONE sets no time limit, so this call would hang the test if a failed change
  // were treated as one still in progress.
  EXPECT_EQ (tvx_element_get_state (element.get (), &state, &pending, TVX_CLOCK_TIME_NONE),
             TVX_STATE_CHANGE_FAILURE) << "a failure is answered at once";
  EXPECT_EQ (state, TVX_STATE_READY);
  // The way down from READY does not touch the transition set to fail, so it succeeds and must
  // also replace the remembered failure.
  EXPECT_EQ (tvx_element_set_state (element.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (tvx_element_get_state (element.get (), &state, &pending, 0), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, TVX_STATE_NULL);
  EXPECT_EQ (pending, TVX_STATE_VOID_PENDING);
}

TEST_F (ElementTest, GetStateWaitsAsLongAsAskedForAnAsynchronousChange)
{
  auto sink = tvx::sink_ref (testel::make_sink ("sink", true));
  tvx::RefPtr<TvxBus> bus (tvx_bus_new ());
  tvx_element_set_bus (sink.get (), bus.get ());
  // This sink answers ASYNC and stays in READY with PAUSED pending until complete_preroll is
  // called, which gives the test control over when the change ends.
  ASSERT_EQ (tvx_element_set_state (sink.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_ASYNC);

  TvxState state, pending;
  // A timeout of zero only looks at the current situation and must return without waiting.
  EXPECT_EQ (tvx_element_get_state (sink.get (), &state, &pending, 0), TVX_STATE_CHANGE_ASYNC);
  EXPECT_EQ (state, TVX_STATE_READY);
  EXPECT_EQ (pending, TVX_STATE_PAUSED);
  gint64 before = g_get_monotonic_time ();
  EXPECT_EQ (tvx_element_get_state (sink.get (), &state, &pending, 20 * TVX_MSECOND), TVX_STATE_CHANGE_ASYNC);
  // The timeout is given in nanoseconds but g_get_monotonic_time counts microseconds: 20 ms is
  // 20000 here. Only a lower bound is checked, since a busy machine may wake the thread late.
  EXPECT_GE (g_get_monotonic_time () - before, 20000);

  // The unlimited wait needs another thread to end it. The expected result is the same whether the
  // completer runs before or during the wait.
  std::thread completer ([&] { testel::complete_preroll (sink.get ()); });
  EXPECT_EQ (tvx_element_get_state (sink.get (), &state, &pending, TVX_CLOCK_TIME_NONE),
             TVX_STATE_CHANGE_SUCCESS);
  // The lambda refers to the local sink, so the thread has to be finished before that variable
  // goes away.
  completer.join ();
  EXPECT_EQ (state, TVX_STATE_PAUSED);
  EXPECT_EQ (pending, TVX_STATE_VOID_PENDING);
  /* the asynchronous step is announced when it commits */
  EXPECT_EQ (drain_states (bus.get ()), (std::vector<std::string>{
                                            "state-changed NULL->READY (PAUSED)",
                                            "state-changed READY->PAUSED (VOID_PENDING)",
                                        }));
  tvx_element_set_state (sink.get (), TVX_STATE_NULL);
  tvx_element_set_bus (sink.get (), nullptr);
}

// One starting state with the two messages expected from it: the one posted when the state is
// lost, and the one posted when it is reached again.
struct LostStateCase {
  TvxState from;
  const char *lost, *regained;
};

void
PrintTo (const LostStateCase &c, std::ostream *os)
{
  *os << tvx_element_state_get_name (c.from);
}

class ElementLostState : public ElementTest, public testing::WithParamInterface<LostStateCase> {};

TEST_P (ElementLostState, GoesToPausedPendingAndPostsAsyncStart)
{
  const LostStateCase &c = GetParam ();
  auto element = tvx::sink_ref (new_test_element ("e"));
  tvx::RefPtr<TvxBus> bus (tvx_bus_new ());
  tvx_element_set_bus (element.get (), bus.get ());
  ASSERT_EQ (tvx_element_set_state (element.get (), c.from), TVX_STATE_CHANGE_SUCCESS);
  // Discards everything posted on the way up, so that the next two messages popped are those of
  // tvx_element_lost_state.
  while (TvxMessage *m = tvx_bus_pop (bus.get ()))
    tvx_message_unref (m);

  tvx_element_lost_state (element.get ());
  TvxState state, pending;
  EXPECT_EQ (tvx_element_get_state (element.get (), &state, &pending, 0), TVX_STATE_CHANGE_ASYNC);
  // PAUSED is both the current and the pending state: the element has to reach PAUSED anew, even
  // when it was playing before.
  EXPECT_EQ (state, TVX_STATE_PAUSED);
  EXPECT_EQ (pending, TVX_STATE_PAUSED);
  // The two pops fix the order as well: the state change comes first, then async-start.
  tvx::RefPtr<TvxMessage> sc (tvx_bus_pop (bus.get ()));
  tvx::RefPtr<TvxMessage> start (tvx_bus_pop (bus.get ()));
  ASSERT_TRUE (sc && start);
  EXPECT_EQ (testel::describe (sc.get ()), c.lost);
  EXPECT_EQ (TVX_MESSAGE_TYPE (start.get ()), TVX_MESSAGE_ASYNC_START);

  // Stands in for the element finishing its asynchronous work. Success commits the pending PAUSED,
  // which posts the second message with nothing left pending.
  tvx_element_continue_state (element.get (), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (tvx_element_get_state (element.get (), &state, &pending, 0), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, TVX_STATE_PAUSED);
  EXPECT_EQ (drain_states (bus.get ()), std::vector<std::string>{ c.regained });
  tvx_element_set_state (element.get (), TVX_STATE_NULL);
  tvx_element_set_bus (element.get (), nullptr);
}

INSTANTIATE_TEST_SUITE_P (
    States, ElementLostState,
    testing::Values (LostStateCase{ TVX_STATE_PAUSED, "state-changed PAUSED->PAUSED (PAUSED)",
                                    "state-changed PAUSED->PAUSED (VOID_PENDING)" },
                     LostStateCase{ TVX_STATE_PLAYING, "state-changed PAUSED->PAUSED (PAUSED)",
                                    "state-changed PAUSED->PAUSED (VOID_PENDING)" }),
    [] (const testing::TestParamInfo<LostStateCase> &info) {
      return std::string (tvx_element_state_get_name (info.param.from));
    });

TEST_F (ElementTest, ErrorsCarryTheTextTheDebugPlaceAndDetails)
{
  // The bin is there to give the element a parent, so that the debug text has a path of more than
  // one part, "/outer/e".
  auto bin = tvx::sink_ref (tvx_bin_new ("outer"));
  TvxElement *element = new_test_element ("e");
  tvx_bin_add (TVX_BIN (bin.get ()), element);
  tvx::RefPtr<TvxBus> bus (tvx_bus_new ());
  tvx_element_set_bus (element, bus.get ());

  // Must stay directly above the error macro. The macro records its own line, and a line inserted
  // between the two would make the expected debug text wrong by one.
  int line = __LINE__ + 1;
  // The text and the debug part are each a parenthesised printf argument list, so the parentheses
  // belong to the macro's syntax. The three messages are popped below in the order posted here.
  TVX_ELEMENT_ERROR (element, RESOURCE, NOT_FOUND, ("No file %s", "x.tvxm"), ("errno %d", 2));
  TVX_ELEMENT_WARNING (element, STREAM, DECODE, (NULL), (NULL));
  TVX_ELEMENT_INFO_WITH_DETAILS (element, CORE, FAILED, ("note"), (NULL),
                                 tvx_structure_new ("details", "n", G_TYPE_INT, 5, nullptr));

  tvx::RefPtr<TvxMessage> err (tvx_bus_pop (bus.get ()));
  ASSERT_TRUE (err);
  ASSERT_EQ (TVX_MESSAGE_TYPE (err.get ()), TVX_MESSAGE_ERROR);
  GError *error = nullptr;
  gchar *debug = nullptr;
  tvx_message_parse_error (err.get (), &error, &debug);
  EXPECT_TRUE (g_error_matches (error, TVX_RESOURCE_ERROR, TVX_RESOURCE_ERROR_NOT_FOUND));
  EXPECT_STREQ (error->message, "No file x.tvxm");
  // The format is file(line): function (): object path:, then a newline and the debug text. The
  // function name is that of the class GoogleTest generates from the fixture and test names, so
  // renaming either means changing this string.
  std::string expected_debug = "tvx-element-test.cpp(" + std::to_string (line) + "): " +
                               "virtual void ElementTest_ErrorsCarryTheTextTheDebugPlaceAndDetails_Test::TestBody() (): " +
                               "/outer/e:\nerrno 2";
  EXPECT_EQ (std::string (debug), expected_debug);
  g_clear_error (&error);
  g_free (debug);

  tvx::RefPtr<TvxMessage> warn (tvx_bus_pop (bus.get ()));
  ASSERT_TRUE (warn);
  ASSERT_EQ (TVX_MESSAGE_TYPE (warn.get ()), TVX_MESSAGE_WARNING);
  // error can be used again because g_clear_error set it back to null; GLib requires an empty
  // error location.
  tvx_message_parse_warning (warn.get (), &error, nullptr);
  g_autofree gchar *default_text = tvx_error_get_message (TVX_STREAM_ERROR, TVX_STREAM_ERROR_DECODE);
  EXPECT_STREQ (error->message, default_text) << "no text: the code's own";
  g_clear_error (&error);

  tvx::RefPtr<TvxMessage> info (tvx_bus_pop (bus.get ()));
  ASSERT_TRUE (info);
  // The details are borrowed from the message, so they are not freed here and are read while info
  // still holds it.
  const TvxStructure *details = nullptr;
  tvx_message_parse_info_details (info.get (), &details);
  ASSERT_NE (details, nullptr);
  int n = 0;
  EXPECT_TRUE (tvx_structure_get_int (details, "n", &n));
  EXPECT_EQ (n, 5);
  tvx_element_set_bus (element, nullptr);
}

TEST_F (ElementTest, RunningTimeIsClockTimeLessBaseTime)
{
  auto element = tvx::sink_ref (new_test_element ("e"));
  EXPECT_EQ (tvx_element_get_current_running_time (element.get ()), TVX_CLOCK_TIME_NONE) << "no clock";
  tvx::RefPtr<TvxClock> clock (tvx_system_clock_obtain ());
  ASSERT_TRUE (tvx_element_set_clock (element.get (), clock.get ()));
  // The current time becomes the base time, so the running time starts close to zero.
  TvxClockTime now = tvx_clock_get_time (clock.get ());
  tvx_element_set_base_time (element.get (), now);
  tvx_element_set_start_time (element.get (), 42);
  EXPECT_EQ (tvx_element_get_base_time (element.get ()), now);
  EXPECT_EQ (tvx_element_get_start_time (element.get ()), 42u);
  TvxClockTime rt = tvx_element_get_current_running_time (element.get ());
  // The clock is read again after the running time was taken, which makes the difference an upper
  // bound. With a base of 1000, a running time taken at 1030 is 30, and a second reading at 1050
  // allows up to 50.
  EXPECT_LE (rt, tvx_clock_get_time (clock.get ()) - now);
  tvx::RefPtr<TvxClock> got (tvx_element_get_clock (element.get ()));
  EXPECT_EQ (got.get (), clock.get ());
}

namespace {

struct PadCalls {
  std::vector<std::string> events;
};

// Event function for both pads. The log arrives through the pad's eventdata, and the pad name is
// put in front of the event type so that one shared list shows where each event entered. The
// function owns the event and must release it.
gboolean
record_event (TvxPad *pad, TvxObject *, TvxEvent *event) noexcept
{
  auto *calls = static_cast<PadCalls *> (pad->eventdata);
  calls->events.push_back (std::string (TVX_OBJECT_NAME (pad)) + ":" + TVX_EVENT_TYPE_NAME (event));
  tvx_event_unref (event);
  return TRUE;
}

// Answers position queries only and returns FALSE for the rest. The fixed 7 makes it certain that
// a position read through the element came from here.
gboolean
answer_position (TvxPad *, TvxObject *, TvxQuery *query) noexcept
{
  if (TVX_QUERY_TYPE (query) != TVX_QUERY_POSITION)
    return FALSE;
  tvx_query_set_position (query, TVX_FORMAT_TIME, 7);
  return TRUE;
}

} // namespace

TEST_F (ElementTest, EventsAndQueriesEnterThroughTheElementsOwnPads)
{
  PadCalls calls;
  auto element = tvx::sink_ref (new_test_element ("e"));
  TvxPad *src = tvx_pad_new ("src", TVX_PAD_SRC);
  TvxPad *sink = tvx_pad_new ("sink", TVX_PAD_SINK);
  tvx_pad_set_event_function_full (src, record_event, &calls, nullptr);
  tvx_pad_set_event_function_full (sink, record_event, &calls, nullptr);
  tvx_pad_set_query_function_full (src, answer_position, nullptr, nullptr);
  tvx_element_add_pad (element.get (), src);
  tvx_element_add_pad (element.get (), sink);
  // These two pads belong to no element. They act as the neighbours on either side, and the test
  // has to activate and deactivate them by hand because the element's state changes cover only its
  // own pads.
  auto up = tvx::sink_ref (tvx_pad_new ("up", TVX_PAD_SRC));
  auto down = tvx::sink_ref (tvx_pad_new ("down", TVX_PAD_SINK));

  /* nothing linked: nowhere to go */
  EXPECT_FALSE (tvx_element_seek_simple (element.get (), TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH, 0));
  ASSERT_EQ (tvx_pad_link (src, down.get ()), TVX_PAD_LINK_OK);
  ASSERT_EQ (tvx_pad_link (up.get (), sink), TVX_PAD_LINK_OK);
  ASSERT_EQ (tvx_element_set_state (element.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_SUCCESS);
  tvx_pad_set_active (up.get (), TRUE);
  tvx_pad_set_active (down.get (), TRUE);

  EXPECT_TRUE (tvx_element_seek_simple (element.get (), TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH, 0));
  EXPECT_TRUE (tvx_element_send_event (element.get (), tvx_event_new_eos ()));
  // The seek, which travels upstream, enters at the source pad, and end-of-stream, which travels
  // downstream, at the sink pad. The earlier seek, sent with nothing linked, must not appear in
  // the list.
  EXPECT_EQ (calls.events, (std::vector<std::string>{ "src:seek", "sink:eos" }));
  gint64 pos = 0;
  EXPECT_TRUE (tvx_element_query_position (element.get (), TVX_FORMAT_TIME, &pos));
  EXPECT_EQ (pos, 7);
  tvx_element_set_state (element.get (), TVX_STATE_NULL);
  tvx_pad_set_active (up.get (), FALSE);
  tvx_pad_set_active (down.get (), FALSE);
}

TEST_F (ElementTest, LinkingPicksFreePadsThenRequestsOneAndUnlinkingGivesItBack)
{
  auto bin = tvx::sink_ref (tvx_bin_new ("bin"));
  TvxElement *src = TVX_ELEMENT (g_object_new (testel::test_src_get_type (), "name", "src", nullptr));
  TvxElement *src2 = TVX_ELEMENT (g_object_new (testel::test_src_get_type (), "name", "src2", nullptr));
  TvxElement *sink = TVX_ELEMENT (g_object_new (testel::count_sink_get_type (), "name", "sink", nullptr));
  TvxElement *mixer = TVX_ELEMENT (g_object_new (sub_element_get_type (), "name", "mixer", nullptr));
  // The bin owns the four elements from here on, so the raw pointers are valid for as long as the
  // bin is. The null ends the variable argument list.
  tvx_bin_add_many (TVX_BIN (bin.get ()), src, src2, sink, mixer, nullptr);

  ASSERT_TRUE (tvx_element_link (src, sink));
  tvx::RefPtr<TvxPad> peer (tvx_pad_get_peer (testel::src_pad_of (src)));
  EXPECT_EQ (peer.get (), reinterpret_cast<testel::CountSink *> (sink)->sinkpad);
  EXPECT_FALSE (tvx_element_link (src2, sink)) << "the only sink pad is taken";

  /* the mixer only has a request template: linking asks it for a pad */
  ASSERT_TRUE (tvx_element_link_pads (src2, "src", mixer, nullptr));
  EXPECT_EQ (mixer->numsinkpads, 1);
  tvx::RefPtr<TvxPad> requested (tvx_pad_get_peer (testel::src_pad_of (src2)));
  ASSERT_TRUE (requested);
  EXPECT_EQ (TVX_OBJECT_PARENT (requested.get ()), TVX_OBJECT (mixer));

  tvx_element_unlink (src2, mixer);
  EXPECT_FALSE (tvx_pad_is_linked (testel::src_pad_of (src2)));
  // The local reference in requested keeps the pad object alive, so this count shows that the
  // mixer itself gave the pad up on unlinking.
  EXPECT_EQ (mixer->numsinkpads, 0) << "the requested pad went back";
  EXPECT_FALSE (tvx_element_link_pads (src2, "nope", mixer, nullptr));
}

namespace {

// Shared between the test thread and the worker. The lock guards the results, and the condition
// tells the waiting test that done was set.
struct AsyncCallState {
  GMutex lock;
  GCond cond;
  GThread *thread = nullptr;
  gpointer element = nullptr; /* a weak pointer: cleared when the element is finalised */
  bool released_first = false;
  bool done = false;
};

} // namespace

TEST_F (ElementTest, CallAsyncRunsElsewhereThenReleasesItsData)
{
  /* ours exists throughout, so the worker's cannot have the same address */
  GThread *self = g_thread_self ();
  AsyncCallState st;
  g_mutex_init (&st.lock);
  g_cond_init (&st.cond);
  TvxElement *element = new_test_element ("e");
  g_object_ref_sink (element);
  st.element = element;
  // GObject sets st.element to null when the object goes away, without the pointer counting as a
  // reference. That is how the release function can tell whether the element is already gone.
  g_object_add_weak_pointer (G_OBJECT (element), &st.element);
  /* Held until this thread waits: the call cannot finish before our reference
   * is gone, so the call's own reference is the last one whatever the timing. */
  g_mutex_lock (&st.lock);
  // The first function runs on the worker with the element, the second releases the data
  // afterwards. The state change is made before taking the lock, so the lock covers nothing but
  // the write to the shared struct.
  tvx_element_call_async (element, [] (TvxElement *e, gpointer data) {
    auto *s = static_cast<AsyncCallState *> (data);
    tvx_element_set_state (e, TVX_STATE_READY);
    g_mutex_lock (&s->lock);
    s->thread = g_thread_self ();
    g_mutex_unlock (&s->lock);
  }, &st, [] (gpointer data) {
    auto *s = static_cast<AsyncCallState *> (data);
    g_mutex_lock (&s->lock);
    /* the element goes before the data: finalised by now */
    s->released_first = s->element == nullptr;
    // Set in the release function rather than in the call itself, so the test wakes only when both
    // have run. Until then st, which lives on the test's stack, must stay valid.
    s->done = true;
    g_cond_signal (&s->cond);
    g_mutex_unlock (&s->lock);
  });
  /* the call keeps the element: dropping ours is safe */
  g_object_unref (element);
  // Waiting gives up the lock, which is what lets the worker go on. The loop checks done again on
  // each wake-up, because a condition may wake without having been signalled.
  while (!st.done)
    g_cond_wait (&st.cond, &st.lock);
  EXPECT_NE (st.thread, nullptr);
  EXPECT_NE (st.thread, self);
  EXPECT_TRUE (st.released_first);
  g_mutex_unlock (&st.lock);
  g_mutex_clear (&st.lock);
  g_cond_clear (&st.cond);
}
