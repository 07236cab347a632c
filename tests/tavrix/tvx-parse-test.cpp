/* Pipeline descriptions: the topology and property values a description
 * builds (every property type, caps filters, references, pads, bins, several
 * chains, sometimes and request pads), and the errors bad ones give. */
#include <gtest/gtest.h>
#include <tvx/tvx-bin.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-ghost-pad.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-registry.h>
#include <tvx/tvx-value.h>
#include <support/tvx-launch-test-elements.hh>

#include <string>
#include <vector>

// Feeds description strings to the parser and inspects what comes back, either an element tree or
// a GError. The tables drive parameterized tests: strings are launched, pads and properties are
// read back as text, and that text is compared with the text in the table. Later tests cover what
// one string cannot show, such as pads added after the launch or features taken out of the
// registry. The fixture prepares the library and registers the test elements before a test body
// runs. The registry is shared state, and two tests remove features from it while they run.
TVX_DEFINE_REF_OPS (TvxCaps, tvx_caps_ref, tvx_caps_unref);

namespace {

using launchel::register_elements;

/* ---- helpers ---- */

class ParseTest : public testing::Test {
protected:
  // Runs before the body of each test, so elements such as psrc and psink are registered by the
  // time a description is parsed. The environment is changed before tvx_init, so whatever init
  // reads from it is already in place; TRUE replaces a value inherited from the shell.
  void SetUp () override
  {
    g_setenv ("TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
    g_unsetenv ("TVX_PLUGIN_PATH");
    tvx_init (nullptr, nullptr);
    register_elements ();
  }
};

// For descriptions that must parse. An error is reported with its text and message, then freed,
// and the element is returned even so, which is why callers assert on the result before they use
// it. EXPECT is used because gtest's ASSERT macros need a function that returns void.
tvx::RefPtr<TvxElement>
launch (const char *text)
{
  GError *error = nullptr;
  TvxElement *p = tvx_parse_launch (text, &error);
  EXPECT_EQ (error, nullptr) << text << ": " << (error ? error->message : "");
  if (error)
    g_error_free (error);
  return tvx::sink_ref (p);
}

// The search goes into nested bins: from the pipeline it finds f inside bin b in the table below.
// The result holds its own reference, so a caller that wants the element destroyed must reset it
// first.
tvx::RefPtr<TvxElement>
by_name (TvxElement *bin, const char *name)
{
  return tvx::take_ref (tvx_bin_get_by_name (TVX_BIN (bin), name));
}

/* "element:pad" of the peer of `element`'s pad, "" when unlinked; a peer on a
 * ghost pad's internal pad reads as the ghost pad. */
std::string
peer_of (TvxElement *bin, const char *element, const char *pad)
{
  // A missing element or pad comes back as a sentence, so a wrong name shows up as a readable
  // mismatch in the caller's comparison and not as a null dereference.
  auto el = by_name (bin, element);
  if (!el)
    return "no element " + std::string (element);
  // Also finds pads that were requested or added later, under their final names, such as audio_0
  // on a demuxer.
  TvxPad *p = tvx_element_get_static_pad (el.get (), pad);
  if (!p)
    return "no pad " + std::string (pad);
  TvxPad *peer = tvx_pad_get_peer (p);
  tvx_object_unref (p);
  if (!peer)
    return "";
  // TVX_OBJECT_PARENT gives a borrowed pointer, so parent and shown are not released here; only
  // the pad and its peer are.
  TvxObject *parent = TVX_OBJECT_PARENT (peer);
  TvxObject *shown = TVX_OBJECT (peer);
  // An ordinary pad has an element as its parent. When the parent is itself a pad, the peer is the
  // inner side of a ghost pad, so the code moves up one level: for f inside bin b, the peer of
  // f.sink reads "b:sink".
  if (parent && TVX_IS_PAD (parent)) {
    shown = parent;
    parent = TVX_OBJECT_PARENT (parent);
  }
  // The text is built before the peer is released, since the names belong to objects that the
  // peer's reference may be keeping alive.
  std::string out = std::string (parent ? TVX_OBJECT_NAME (parent) : "") + ":" + TVX_OBJECT_NAME (shown);
  tvx_object_unref (peer);
  return out;
}

/* ---- good descriptions ---- */

struct LaunchCase {
  // Must parse without an error and must not be a lone pipeline element, because the test expects
  // a pipeline with a default name. With links and props both empty, only that type and name are
  // checked.
  const char *text;
  /* "element.pad=peer-element:peer-pad" or "element.pad=" (unlinked); a
   * trailing '*' matches the rest of a counted name */
  std::vector<const char *> links;
  /* "element:property=serialized value" */
  std::vector<const char *> props;
};

// One table entry gives one test, with its own SetUp and its own pipeline, so names such as s and
// k can be reused between entries.
class ParseLaunch : public ParseTest, public testing::WithParamInterface<LaunchCase> {};

// Reads only the element and property names from the item, then writes the same form again with
// the value actually found. The caller compares the two strings whole, so a failure shows expected
// and actual side by side.
std::string
prop_text (TvxElement *bin, const std::string &item)
{
  size_t colon = item.find (':');
  // Finds the first '=', so later ones stay in the value. In "s:num=-7" colon is 1 and eq is 5,
  // which gives element "s" and a three-character property name, "num".
  size_t eq = item.find ('=');
  std::string el = item.substr (0, colon), prop = item.substr (colon + 1, eq - colon - 1);
  auto element = by_name (bin, el.c_str ());
  if (!element)
    return "no element " + el;
  GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (element.get ()), prop.c_str ());
  if (!pspec)
    return "no property " + prop;
  // The value is created with the property's declared type, so g_object_get_property stores it
  // without a conversion and the serialized text shows the real type.
  tvx::Value v (pspec->value_type);
  g_object_get_property (G_OBJECT (element.get ()), prop.c_str (), &v);
  // Caps are written with their own function, which gives the bare form used in the table. Other
  // types go through the serializer, which adds quotes where needed: text=hello stays bare, while
  // two words come back quoted.
  tvx::CharPtr text = tvx::take_str (pspec->value_type == TVX_TYPE_CAPS
                                         ? tvx_caps_to_string (static_cast<TvxCaps *> (g_value_get_boxed (&v)))
                                         : tvx_value_serialize (&v));
  // Serializing may give no text, and adding a null char pointer to a std::string is undefined, so
  // a marker is used instead.
  return el + ":" + prop + "=" + (text ? text.get () : "(null)");
}

// Rebuilds each expected link and property from the live pipeline and compares strings. The checks
// inside the loops are EXPECTs, so one wrong link does not hide the others.
TEST_P (ParseLaunch, BuildsTopology)
{
  const LaunchCase &c = GetParam ();
  auto pipeline = launch (c.text);
  ASSERT_TRUE (pipeline) << c.text;
  EXPECT_TRUE (TVX_IS_PIPELINE (pipeline.get ()));
  EXPECT_TRUE (g_str_has_prefix (TVX_OBJECT_NAME (pipeline.get ()), "pipeline"));
  for (const char *item : c.links) {
    std::string s = item;
    // For "s.src=k:sink" dot is 1 and eq is 5, so el is "s" and pad is "src". An unlinked pad
    // gives an empty right-hand side, which matches an item that ends in '='.
    size_t dot = s.find ('.'), eq = s.find ('=');
    std::string el = s.substr (0, dot), pad = s.substr (dot + 1, eq - dot - 1);
    std::string seen = el + "." + pad + "=" + peer_of (pipeline.get (), el.c_str (), pad.c_str ());
    // Counters depend on what was created earlier in the process, so only the part before '*' is
    // compared: against "k.sink=b:ghostpad*", a result of "k.sink=b:ghostpad0" is cut to 17
    // characters and given a '*'. Items must not be empty, since back() needs a character.
    if (s.back () == '*') /* a name with a counter: the prefix */
      seen = seen.substr (0, s.size () - 1) + "*";
    EXPECT_EQ (seen, s) << c.text;
  }
  for (const char *item : c.props)
    EXPECT_EQ (prop_text (pipeline.get (), item), item) << c.text;
}

// Expected values are in serialized form, which can differ from the input: flag=yes reads back as
// true, mode=2 as wild, and width=320 in caps gains its (int). Links may be checked from either
// end, so request pads are often read from the sink side, as in a.sink=t:src_0.
INSTANTIATE_TEST_SUITE_P (
    Table, ParseLaunch,
    testing::Values (
        LaunchCase{ "psrc name=s ! psink name=k", { "s.src=k:sink" }, {} },
        LaunchCase{ "psrc name=s", { "s.src=" }, {} },
        /* one property of each type, bare and quoted */
        LaunchCase{ "psrc name=s num=-7 big=18446744073709551615 ratio=0.25 flag=true mode=fast opts=a+c",
                    {},
                    { "s:num=-7", "s:big=18446744073709551615", "s:ratio=0.25", "s:flag=true", "s:mode=fast",
                      "s:opts=a+c" } },
        LaunchCase{ "psrc name=s text=hello", {}, { "s:text=hello" } },
        LaunchCase{ "psrc name=s text=\"two words\" flag=yes mode=2", {},
                    { "s:text=\"two words\"", "s:flag=true", "s:mode=wild" } },
        LaunchCase{ "psrc name=s text=\"say \\\"hi\\\"\"", {}, { "s:text=\"say \\\"hi\\\"\"" } },
        LaunchCase{ "psrc name=s text='single quoted'", {}, { "s:text=\"single quoted\"" } },
        LaunchCase{ "psrc name=s caps=video/x-raw,width=320", {}, { "s:caps=video/x-raw, width=(int)320" } },
        LaunchCase{ "psrc name=s caps=\"audio/x-raw, rate=(int)48000\"", {},
                    { "s:caps=audio/x-raw, rate=(int)48000" } },
        /* white space around '=' and '!' */
        LaunchCase{ "psrc name = s num = 3 !psink name=k", { "s.src=k:sink" }, { "s:num=3" } },
        /* chains and filters */
        LaunchCase{ "psrc name=s ! pfilter name=f ! psink name=k", { "s.src=f:sink", "f.src=k:sink" }, {} },
        /* references defined before and after */
        LaunchCase{ "psrc name=s  pfilter name=f ! psink name=k  s. ! f.", { "s.src=f:sink", "f.src=k:sink" }, {} },
        LaunchCase{ "s. ! psink name=k  psrc name=s", { "s.src=k:sink" }, {} },
        LaunchCase{ "psrc name=s ! k.sink  psink name=k", { "s.src=k:sink" }, {} },
        /* request pads, by template and by name */
        LaunchCase{ "psrc name=s ! ptee name=t  t. ! psink name=a  t. ! psink name=b",
                    { "s.src=t:sink", "a.sink=t:src_0", "b.sink=t:src_1" }, {} },
        LaunchCase{ "psrc name=s ! ptee name=t  t.src_7 ! psink name=a", { "a.sink=t:src_7" }, {} },
        LaunchCase{ "psrc name=a ! m.sink_%u  psrc name=b ! m.sink_5  pmux name=m ! psink name=k",
                    { "a.src=m:sink_0", "b.src=m:sink_5", "m.src=k:sink" }, {} },
        /* bins, plain and typed, with properties */
        LaunchCase{ "psrc name=s ! ( name=b pfilter name=f ) ! psink name=k",
                    { "s.src=b:sink", "b.src=k:sink", "f.sink=b:sink", "f.src=b:src" }, {} },
        LaunchCase{ "bin.( name=inner psrc name=s ! pfilter name=f ) ! psink name=k",
                    { "s.src=f:sink", "inner.src=k:sink" }, {} },
        /* references into and out of bins link through ghost pads */
        LaunchCase{ "( name=b psink name=k )  psrc name=s ! k.", { "k.sink=b:ghostpad*" }, {} },
        LaunchCase{ "bin.( name=b psrc name=s )  s. ! psink name=k", { "k.sink=b:ghostpad*" }, {} },
        /* several chains, some unlinked */
        LaunchCase{ "psrc name=a ! psink name=b psrc name=c ! psink name=d  psrc name=e",
                    { "a.src=b:sink", "c.src=d:sink", "e.src=" }, {} }));

/* ---- bad descriptions ---- */

struct BadCase {
  const char *text;
  // Compared only after the error domain has been checked, because the same number can mean
  // something else in another domain.
  TvxParseError code;
  // Compared in full, so a change to the parser's wording has to be made here too.
  const char *message; /* nullptr: any */
};

class ParseBad : public ParseTest, public testing::WithParamInterface<BadCase> {};

// Checks that failure gives no element and sets an error with the right domain, code and, where
// given, message.
TEST_P (ParseBad, GivesError)
{
  const BadCase &c = GetParam ();
  GError *error = nullptr;
  TvxElement *p = tvx_parse_launch (c.text, &error);
  EXPECT_EQ (p, nullptr) << c.text;
  // Reached only when a bad description parsed after all. Sinking first turns a floating reference
  // into an owned one, so that the unref really drops it.
  if (p)
    tvx_object_unref (tvx_object_ref_sink (p));
  // Has to be an ASSERT, since the lines after it dereference error.
  ASSERT_NE (error, nullptr) << c.text;
  EXPECT_EQ (error->domain, TVX_PARSE_ERROR);
  EXPECT_EQ (error->code, c.code) << c.text << ": " << error->message;
  if (c.message) {
    EXPECT_STREQ (error->message, c.message) << c.text;
  }
  // Applies to entries without an expected message too: an error must fit on one line, even when
  // the description holds a line break.
  EXPECT_EQ (strchr (error->message, '\n'), nullptr);
  g_error_free (error);
}

// Offsets count characters from zero. "psrc !" is six long, so offset 6 is the end of the text,
// where the next element was expected. For unreadable caps the offset is that of the link before
// them: 5 is the '!', while the caps start at 7. Line breaks and tabs from the input appear
// escaped in messages, and an error inside a nested description is appended to the outer one after
// a colon.
INSTANTIATE_TEST_SUITE_P (
    Table, ParseBad,
    testing::Values (
        BadCase{ "nosuchelement", TVX_PARSE_ERROR_NO_SUCH_ELEMENT, "no element \"nosuchelement\"" },
        BadCase{ "psrc ! nosuch ! psink", TVX_PARSE_ERROR_NO_SUCH_ELEMENT, "no element \"nosuch\"" },
        BadCase{ "psrc name=s bar=1", TVX_PARSE_ERROR_NO_SUCH_PROPERTY, "no property \"bar\" in element \"s\"" },
        BadCase{ "psrc name=s num=x", TVX_PARSE_ERROR_COULD_NOT_SET_PROPERTY,
                 "could not set property \"num\" in element \"s\" to \"x\"" },
        BadCase{ "psrc name=s num=1000", TVX_PARSE_ERROR_COULD_NOT_SET_PROPERTY,
                 "could not set property \"num\" in element \"s\" to \"1000\"" },
        BadCase{ "psrc name=s mode=sideways", TVX_PARSE_ERROR_COULD_NOT_SET_PROPERTY,
                 "could not set property \"mode\" in element \"s\" to \"sideways\"" },
        BadCase{ "psrc name=s opts=a+z", TVX_PARSE_ERROR_COULD_NOT_SET_PROPERTY, nullptr },
        BadCase{ "psrc name=s caps=\"video/x-raw,,\"", TVX_PARSE_ERROR_COULD_NOT_SET_PROPERTY, nullptr },
        BadCase{ "psink name=a ! psrc name=b", TVX_PARSE_ERROR_LINK, "could not link a to b" },
        BadCase{ "psrc name=a ! psink name=b  a. ! psink name=c", TVX_PARSE_ERROR_LINK, "could not link a to c" },
        BadCase{ "psrc name=a ! pvideosink name=v  psrc name=b ! audio/x-raw ! v.", TVX_PARSE_ERROR_LINK,
                 "could not link b to v" },
        BadCase{ "psrc name=a ! nope. ", TVX_PARSE_ERROR_LINK, "no element named \"nope\" to link" },
        /* a reference that links nothing names a missing element too */
        BadCase{ "foo.validatetest", TVX_PARSE_ERROR_LINK, "no element named \"foo\"" },
        BadCase{ "psrc ! psink  nope.", TVX_PARSE_ERROR_LINK, "no element named \"nope\"" },
        BadCase{ "playbin name=p video-sink=\"queue ! nosuch\"", TVX_PARSE_ERROR_COULD_NOT_SET_PROPERTY,
                 "could not set property \"video-sink\" in element \"p\" to \"queue ! nosuch\": no element "
                 "\"nosuch\"" },
        BadCase{ "psrc name=a a.nopad ! psink name=k", TVX_PARSE_ERROR_LINK,
                 "could not link a to k: no pad \"nopad\" in a" },
        BadCase{ "psrc name=a ! psink name=a", TVX_PARSE_ERROR_SYNTAX, nullptr },
        BadCase{ "", TVX_PARSE_ERROR_EMPTY, "empty pipeline not allowed" },
        BadCase{ "   ", TVX_PARSE_ERROR_EMPTY, nullptr },
        BadCase{ "psrc ! ( ) ! psink", TVX_PARSE_ERROR_EMPTY_BIN, nullptr },
        BadCase{ "psrc !", TVX_PARSE_ERROR_SYNTAX, "syntax error at offset 6: a link needs an element after it" },
        BadCase{ "! psink", TVX_PARSE_ERROR_SYNTAX, nullptr },
        BadCase{ "psrc ! ! psink", TVX_PARSE_ERROR_SYNTAX, nullptr },
        BadCase{ "psrc ! video/x-raw", TVX_PARSE_ERROR_SYNTAX, nullptr },
        BadCase{ "psrc text=\"open", TVX_PARSE_ERROR_SYNTAX, nullptr },
        BadCase{ "( psrc ! psink", TVX_PARSE_ERROR_SYNTAX, nullptr },
        BadCase{ "psrc ) psink", TVX_PARSE_ERROR_SYNTAX, nullptr },
        BadCase{ "num=3", TVX_PARSE_ERROR_SYNTAX, nullptr },
        BadCase{ "psrc ! video/x-raw,width=(int)x ! psink", TVX_PARSE_ERROR_SYNTAX, nullptr },
        BadCase{ "file:///tmp/x.tvxm ! psink", TVX_PARSE_ERROR_NO_SUCH_ELEMENT,
                 "no element handles the URI \"file:///tmp/x.tvxm\"" },
        /* quoted input keeps the message on one line */
        BadCase{ "psrc ! video/x-,w=3\n0 ! psink", TVX_PARSE_ERROR_SYNTAX,
                 "syntax error at offset 5: could not read caps \"video/x-,w=3\\n0\"" },
        BadCase{ "psrc name=\"a\tb\" num=x", TVX_PARSE_ERROR_COULD_NOT_SET_PROPERTY,
                 "could not set property \"num\" in element \"a\\tb\" to \"x\"" }));

/* ---- behaviours beyond one description ---- */

TEST_F (ParseTest, PipelinesGetDefaultNames)
{
  auto a = launch ("psrc");
  auto b = launch ("psrc");
  ASSERT_TRUE (a && b);
  unsigned na = 0, nb = 0;
  // sscanf returns the number of conversions, so 1 means that the name is "pipeline" followed by a
  // number. The number itself is not fixed, because earlier tests may have used up some.
  ASSERT_EQ (sscanf (TVX_OBJECT_NAME (a.get ()), "pipeline%u", &na), 1);
  ASSERT_EQ (sscanf (TVX_OBJECT_NAME (b.get ()), "pipeline%u", &nb), 1);
  // Holds as long as nothing between the two launches creates another pipeline with a default
  // name.
  EXPECT_EQ (nb, na + 1);
  /* a lone element sits inside the pipeline */
  EXPECT_EQ (TVX_BIN (a.get ())->numchildren, 1);
}

TEST_F (ParseTest, ALonePipelineIsThePipeline)
{
  auto p = launch ("playbin name=pb");
  ASSERT_TRUE (p);
  // The type, the given name and the missing parent together show that playbin was returned itself
  // and not placed inside a new pipeline.
  EXPECT_STREQ (G_OBJECT_TYPE_NAME (p.get ()), "TvxPlayBin");
  EXPECT_STREQ (TVX_OBJECT_NAME (p.get ()), "pb");
  EXPECT_EQ (TVX_OBJECT_PARENT (p.get ()), nullptr);
  /* in a bin description it is an element like any other */
  GError *error = nullptr;
  // FALSE asks for no ghost pads. Here playbin must be found as a child, unlike in the launch
  // above, where it was the result.
  auto bin = tvx::sink_ref (tvx_parse_bin_from_description ("playbin name=inner", FALSE, &error));
  ASSERT_TRUE (bin) << error->message;
  EXPECT_TRUE (by_name (bin.get (), "inner"));
}

/* A property that holds an element takes a description: one element is
 * set as it is, several are put in a bin with ghost pads. */
struct ElementPropCase {
  // Describes a lone playbin, which launch returns as it is, so the test can read video-sink
  // straight from the result.
  const char *text;
  const char *factory; /* of the element set; nullptr: a bin */
  // Factory names joined by single spaces, in the order of the description; read only when factory
  // is null.
  const char *children; /* the bin's children's factories, in order */
};
class ParseElementProp : public ParseTest, public testing::WithParamInterface<ElementPropCase> {};

TEST_P (ParseElementProp, BuildsAndSetsTheElement)
{
  auto p = launch (GetParam ().text);
  ASSERT_TRUE (p);
  TvxElement *sink = nullptr;
  g_object_get (p.get (), "video-sink", &sink, nullptr);
  ASSERT_NE (sink, nullptr);
  // g_object_get hands over a reference to an object property. owned releases it at the end of the
  // test, and the raw sink pointer stays usable until then.
  auto owned = tvx::take_ref (sink);
  if (GetParam ().factory) {
    EXPECT_STREQ (TVX_OBJECT_NAME (tvx_element_get_factory (sink)), GetParam ().factory);
    // A single element has no children or ghost pads to check, so the bin checks below are
    // skipped.
    return;
  }
  ASSERT_TRUE (TVX_IS_BIN (sink));
  std::string children;
  // The child list has the newest element at its head, so it is walked from the tail: "queue !
  // psink" is stored as psink, queue and read back as "queue psink".
  for (GList *l = g_list_last (TVX_BIN (sink)->children); l; l = l->prev)
    children += std::string (children.empty () ? "" : " ") + TVX_OBJECT_NAME (tvx_element_get_factory (TVX_ELEMENT (l->data)));
  EXPECT_EQ (children, GetParam ().children);
  // The bin needs a sink pad of its own so that playbin can link to it as to a plain sink.
  tvx::RefPtr<TvxPad> ghost (tvx_element_get_static_pad (sink, "sink"));
  EXPECT_TRUE (ghost && TVX_IS_GHOST_PAD (ghost.get ()));
}

// The first two entries show that a lone element is set directly, with or without properties of
// its own; the link in the third is what calls for a bin.
INSTANTIATE_TEST_SUITE_P (Table, ParseElementProp, testing::Values (
    ElementPropCase{ "playbin video-sink=psink", "psink", nullptr },
    ElementPropCase{ "playbin video-sink=\"psink name=k\"", "psink", nullptr },
    ElementPropCase{ "playbin video-sink=\"queue ! psink\"", nullptr, "queue psink" }));

TEST_F (ParseTest, CapsFilterElementCarriesTheCaps)
{
  auto p = launch ("psrc name=s ! video/x-raw, width=(int)320 ! psink name=k");
  ASSERT_TRUE (p);
  std::string peer = peer_of (p.get (), "s", "src");
  /* the built-in capsfilter, or the test's own when that one is missing */
  ASSERT_TRUE (g_str_has_prefix (peer.c_str (), "pcapsfilter") || g_str_has_prefix (peer.c_str (), "capsfilter"))
      << peer;
  // The filter's name was generated, so it is taken from the peer text: "capsfilter0:sink" gives
  // "capsfilter0".
  std::string cf = peer.substr (0, peer.find (':'));
  EXPECT_EQ (peer_of (p.get (), cf.c_str (), "src"), "k:sink");
  auto filter = by_name (p.get (), cf.c_str ());
  TvxCaps *caps = nullptr;
  // Reading a boxed property gives the caller its own reference or copy, which the unref at the
  // end of the test releases.
  g_object_get (filter.get (), "caps", &caps, nullptr);
  ASSERT_NE (caps, nullptr);
  tvx::CharPtr text = tvx::take_str (tvx_caps_to_string (caps));
  EXPECT_STREQ (text.get (), "video/x-raw, width=(int)320");
  tvx_caps_unref (caps);
}

TEST_F (ParseTest, CapsFilterWithoutCapsfilterChoosesPads)
{
  /* without a capsfilter element the caps only pick pads that fit them */
  TvxPluginFeature *f = tvx_registry_lookup_feature (tvx_registry_get (), "capsfilter");
  ASSERT_NE (f, nullptr);
  // The lookup gave a reference, so the feature outlives its removal until the unref that follows.
  // This test does not put the feature back.
  tvx_registry_remove_feature (tvx_registry_get (), f);
  tvx_object_unref (f);
  auto p = launch ("pdemux name=d  psrc name=s ! audio/x-raw ! psink name=k");
  ASSERT_TRUE (p);
  // The peer is k itself, so no element was inserted between the two.
  EXPECT_EQ (peer_of (p.get (), "s", "src"), "k:sink");
  GError *error = nullptr;
  // No pad fits image/png, and since there is no filter element to blame, the error names the two
  // elements on either side of the caps.
  TvxElement *bad = tvx_parse_launch ("psrc name=s ! image/png ! psink name=k", &error);
  EXPECT_EQ (bad, nullptr);
  ASSERT_NE (error, nullptr);
  EXPECT_STREQ (error->message, "could not link s to k");
  g_error_free (error);
}

TEST_F (ParseTest, SometimesPadsLinkWhenTheyAppear)
{
  // The demuxer has no source pads yet, so both links from d stay pending: one takes any pad that
  // fits the video sink, the other only pads from the audio_%u template.
  auto p = launch ("psrc ! pdemux name=d  d. ! pvideosink name=v  d.audio_%u ! psink name=a");
  ASSERT_TRUE (p);
  auto demux = by_name (p.get (), "d");
  /* an audio pad first: the video sink refuses it, the named delayed link takes it */
  auto *audio_templ = tvx_element_get_pad_template (demux.get (), "audio_%u");
  TvxPad *audio = tvx_pad_new_from_template (audio_templ, "audio_0");
  // Pending links are tried while the pad is being added, so the peer can be checked straight
  // away, without running the pipeline.
  ASSERT_TRUE (tvx_element_add_pad (demux.get (), audio));
  EXPECT_EQ (peer_of (p.get (), "d", "audio_0"), "a:sink");
  EXPECT_EQ (peer_of (p.get (), "v", "sink"), "");
  auto *video_templ = tvx_element_get_pad_template (demux.get (), "video_%u");
  TvxPad *video = tvx_pad_new_from_template (video_templ, "video_0");
  // The earlier refusal did not use up the unnamed link: it was still pending and takes the first
  // pad that fits.
  ASSERT_TRUE (tvx_element_add_pad (demux.get (), video));
  EXPECT_EQ (peer_of (p.get (), "d", "video_0"), "v:sink");
  /* links are made once: a second video pad stays unlinked */
  TvxPad *video2 = tvx_pad_new_from_template (video_templ, "video_1");
  ASSERT_TRUE (tvx_element_add_pad (demux.get (), video2));
  EXPECT_EQ (peer_of (p.get (), "d", "video_1"), "");
}

TEST_F (ParseTest, DelayedLinkOutlivesNoSink)
{
  /* the pending link holds no reference: the sink may go first */
  auto p = launch ("pdemux name=d ! psink name=k");
  ASSERT_TRUE (p);
  auto demux = by_name (p.get (), "d");
  auto sink = by_name (p.get (), "k");
  GWeakRef weak;
  g_weak_ref_init (&weak, sink.get ());
  // Drops the bin's reference; the reset that follows drops the test's own. If the pending link
  // held one as well, the weak reference would still return the sink.
  tvx_bin_remove (TVX_BIN (p.get ()), sink.get ());
  sink.reset ();
  EXPECT_EQ (g_weak_ref_get (&weak), nullptr);
  g_weak_ref_clear (&weak);
  TvxPad *video = tvx_pad_new_from_template (tvx_element_get_pad_template (demux.get (), "video_%u"), "video_0");
  // Fires the pending link after its sink is gone. It must do nothing, and the new pad stays
  // unlinked.
  ASSERT_TRUE (tvx_element_add_pad (demux.get (), video));
  EXPECT_EQ (peer_of (p.get (), "d", "video_0"), "");
}

// The error names only the first missing element, while the context collects both, in the order of
// the description, even with the fatal errors flag set.
TEST_F (ParseTest, MissingElementsAreCollected)
{
  g_autoptr (TvxParseContext) ctx = tvx_parse_context_new ();
  GError *error = nullptr;
  TvxElement *p = tvx_parse_launch_full ("psrc ! nope1 ! nope2 ! psink", ctx, TVX_PARSE_FLAG_FATAL_ERRORS, &error);
  EXPECT_EQ (p, nullptr);
  ASSERT_NE (error, nullptr);
  EXPECT_STREQ (error->message, "no element \"nope1\"");
  g_error_free (error);
  g_auto (GStrv) missing = tvx_parse_context_get_missing_elements (ctx);
  ASSERT_NE (missing, nullptr);
  // An ASSERT, because the next lines index the array.
  ASSERT_EQ (g_strv_length (missing), 2u);
  EXPECT_STREQ (missing[0], "nope1");
  EXPECT_STREQ (missing[1], "nope2");
}

TEST_F (ParseTest, LaunchvQuotesWords)
{
  // Each array entry is one word, so the blank and the '!' inside "a b!c" must reach the property
  // unchanged, while the entry that is just "!" still makes a link. The list ends at the null
  // pointer.
  const gchar *argv[] = { "psrc", "name=s", "text=a b!c", "!", "psink", "name=k", nullptr };
  GError *error = nullptr;
  auto p = tvx::sink_ref (tvx_parse_launchv (argv, &error));
  ASSERT_TRUE (p) << (error ? error->message : "");
  EXPECT_EQ (peer_of (p.get (), "s", "src"), "k:sink");
  auto s = by_name (p.get (), "s");
  g_autofree gchar *text = nullptr;
  g_object_get (s.get (), "text", &text, nullptr);
  EXPECT_STREQ (text, "a b!c");
}

TEST_F (ParseTest, BinFromDescriptionGhostsUnlinkedPads)
{
  GError *error = nullptr;
  // With TRUE, the pads left over at the ends are exposed. Linking a to b uses a's source and b's
  // sink, which leaves a's sink and b's source.
  auto bin = tvx::sink_ref (tvx_parse_bin_from_description ("pfilter name=a ! pfilter name=b", TRUE, &error));
  ASSERT_TRUE (bin) << (error ? error->message : "");
  EXPECT_FALSE (TVX_IS_PIPELINE (bin.get ()));
  TvxPad *sink = tvx_element_get_static_pad (bin.get (), "sink");
  TvxPad *src = tvx_element_get_static_pad (bin.get (), "src");
  ASSERT_NE (sink, nullptr);
  ASSERT_NE (src, nullptr);
  // Getting the target gives a new reference, released before the variable is reused for the other
  // pad.
  TvxPad *target = tvx_ghost_pad_get_target (TVX_GHOST_PAD (sink));
  EXPECT_STREQ (TVX_OBJECT_NAME (TVX_OBJECT_PARENT (target)), "a");
  tvx_object_unref (target);
  target = tvx_ghost_pad_get_target (TVX_GHOST_PAD (src));
  EXPECT_STREQ (TVX_OBJECT_NAME (TVX_OBJECT_PARENT (target)), "b");
  tvx_object_unref (target);
  tvx_object_unref (sink);
  tvx_object_unref (src);

  auto plain = tvx::sink_ref (tvx_parse_bin_from_description ("pfilter", FALSE, &error));
  ASSERT_TRUE (plain);
  // The filter's two pads are unlinked here as well, but with FALSE the bin exposes neither.
  EXPECT_EQ (TVX_ELEMENT (plain.get ())->numpads, 0);
}

TEST_F (ParseTest, DeepNestingIsRefused)
{
  /* each level costs stack in the parser and the builder */
  std::string ok, deep;
  // Builds 64 nested bins, the deepest nesting that is accepted; one more pair of brackets around
  // the same text must fail.
  for (int i = 0; i < 64; i++)
    ok += "( ";
  ok += "psrc";
  for (int i = 0; i < 64; i++)
    ok += " )";
  auto p = launch (ok.c_str ());
  EXPECT_TRUE (p);
  deep = "( " + ok + " )";
  GError *error = nullptr;
  EXPECT_EQ (tvx_parse_launch (deep.c_str (), &error), nullptr);
  ASSERT_NE (error, nullptr);
  EXPECT_EQ (error->code, TVX_PARSE_ERROR_SYNTAX);
  // Each opening bracket takes two characters with its blank, so the 65th, the first one too deep,
  // is at 64 * 2 = 128.
  EXPECT_STREQ (error->message, "syntax error at offset 128: bins nested deeper than 64");
  g_error_free (error);
}

TEST_F (ParseTest, NothingLeaksOnError)
{
  /* elements made before the failure go with the half-built pipeline */
  GError *error = nullptr;
  // The unknown element comes last, after a complete chain and a reference, so the failure follows
  // as much valid input as possible.
  TvxElement *p = tvx_parse_launch ("psrc name=s ! psink name=k  k. ! nope", &error);
  EXPECT_EQ (p, nullptr);
  ASSERT_NE (error, nullptr);
  g_error_free (error);
}

} // namespace

TEST_F (ParseTest, RemovedFeatureIsNoLongerFound)
{
  // Registers the source type under a name used only here, so that removing it leaves the elements
  // of other tests alone.
  ASSERT_TRUE (tvx_element_register (nullptr, "removablesrc", TVX_RANK_NONE, launchel::p_src_get_type ()));
  // Shows that the name works at first, so the later failure can only come from the removal. This
  // pipeline stays alive while its element's feature is removed.
  auto p = launch ("removablesrc ! psink");
  ASSERT_TRUE (p);
  TvxPluginFeature *f = tvx_registry_lookup_feature (tvx_registry_get (), "removablesrc");
  ASSERT_NE (f, nullptr);
  tvx_registry_remove_feature (tvx_registry_get (), f);
  tvx_object_unref (f);
  GError *error = nullptr;
  TvxElement *gone = tvx_parse_launch ("removablesrc ! psink", &error);
  EXPECT_EQ (gone, nullptr);
  ASSERT_NE (error, nullptr);
  // Checks domain and code together; the message then confirms that the source is the missing
  // element, not psink.
  EXPECT_TRUE (g_error_matches (error, TVX_PARSE_ERROR, TVX_PARSE_ERROR_NO_SUCH_ELEMENT)) << error->message;
  EXPECT_STREQ (error->message, "no element \"removablesrc\"");
  g_error_free (error);
}
