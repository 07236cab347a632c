/* Registry, plug-ins and element factories: loading the test plug-in from
 * TVX_PLUGIN_PATH, ranks, removal, re-registration, built-in plug-ins. */
#include <gtest/gtest.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>
#include <tvx/tvx-registry.h>
#include <tvx/tvx-tracer-factory.h>

#include <glib/gstdio.h>


#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

/* A test-local "element" for factories registered without a plug-in. */
struct LocalElem {
  // GObject casts an instance to its parent type by address, so the parent has to be the first
  // member.
  TvxObject parent;
};
struct LocalElemClass {
  // As with the instance, the parent class has to come first.
  TvxObjectClass parent_class;
};
// The macro defines local_elem_get_type and declares the two init functions below, whose names it
// derives from `local_elem`. The type is registered with GObject on the first get_type call and
// lasts for the process, across tvx_deinit.
G_DEFINE_TYPE (LocalElem, local_elem, TVX_TYPE_OBJECT)
void local_elem_class_init (LocalElemClass *) {}
void local_elem_init (LocalElem *) {}

// A second type of the same shape, used to show that a factory name cannot pass from one type to
// another.
struct OtherElem {
  TvxObject parent;
};
struct OtherElemClass {
  TvxObjectClass parent_class;
};
G_DEFINE_TYPE (OtherElem, other_elem, TVX_TYPE_OBJECT)
void other_elem_class_init (OtherElemClass *) {}
void other_elem_init (OtherElem *) {}

/* The names of the features, those starting with `prefix` only. */
std::vector<std::string>
names_of (GList *features, const char *prefix = "")
{
  // The names are copied, so the result stays valid after the feature list is freed.
  std::vector<std::string> names;
  for (GList *l = features; l; l = l->next)
    if (g_str_has_prefix (TVX_OBJECT_NAME (l->data), prefix))
      names.emplace_back (TVX_OBJECT_NAME (l->data));
  return names;
}

/* Whether the list runs from the highest rank down, names in order within a
 * rank, and every feature has at least `minrank`. */
bool
ordered_by_rank (GList *features, guint minrank)
{
  // Each feature is compared with its successor only, which is enough to prove the whole order. An
  // empty list counts as ordered.
  for (GList *l = features; l; l = l->next) {
    auto *f = TVX_PLUGIN_FEATURE (l->data);
    // Checked before the break below, so the last feature, which has no successor, is tested
    // against the minimum too.
    if (tvx_plugin_feature_get_rank (f) < minrank)
      return false;
    if (!l->next)
      break;
    auto *g = TVX_PLUGIN_FEATURE (l->next->data);
    guint rf = tvx_plugin_feature_get_rank (f), rg = tvx_plugin_feature_get_rank (g);
    // Ranks 2, 2, 1 named "a", "b", "a" pass: the names rise within rank 2 and start over at the
    // lower rank. Ranks 2, 2 named "b", "a" fail, and so does any step up in rank.
    if (rf < rg || (rf == rg && g_strcmp0 (TVX_OBJECT_NAME (f), TVX_OBJECT_NAME (g)) > 0))
      return false;
  }
  return true;
}

/* The default registry filled from the test plug-in directory only. */
class Registry : public testing::Test {
protected:
  void SetUp () override
  {
    // The variables have to be set before tvx_init, which loads the plug-ins. TRUE replaces a
    // value inherited from the environment.
    g_setenv ("TVX_PLUGIN_PATH", TVX_TEST_PLUGIN_DIR, TRUE);
    g_setenv ("TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
    // Keeps a tracer setting of the calling shell out of the tests.
    g_unsetenv ("TVX_TRACERS");
    tvx_init (nullptr, nullptr);
    // Borrowed: the fixture takes no reference, and the pointer dies with tvx_deinit. A test that
    // initialises again has to fetch the registry anew.
    registry = tvx_registry_get ();
  }
  // GoogleTest runs this after a failed assertion as well, so no test leaves the library
  // initialised. It also means that a test which calls tvx_deinit itself has to call tvx_init
  // again before it ends.
  void TearDown () override { tvx_deinit (); }

  TvxRegistry *registry = nullptr;
};

} // namespace

TEST_F (Registry, PluginFromPathWithDescriptionAndFeatures)
{
  // The lookup returns a reference of its own, which the smart pointer drops at the end of the
  // test.
  auto plugin = tvx::take_ref (tvx_registry_find_plugin (registry, "tvxtest"));
  ASSERT_TRUE (plugin) << "the test plug-in is loaded from TVX_PLUGIN_PATH at init";
  EXPECT_STREQ (tvx_plugin_get_name (plugin.get ()), "tvxtest");
  EXPECT_STREQ (tvx_plugin_get_description (plugin.get ()), "Test elements and tracer");
  EXPECT_STREQ (tvx_plugin_get_version (plugin.get ()), "1.2.3");
  EXPECT_STREQ (tvx_plugin_get_license (plugin.get ()), "LGPL");
  EXPECT_STREQ (tvx_plugin_get_package (plugin.get ()), "tvx-tests");
  EXPECT_STREQ (tvx_plugin_get_source (plugin.get ()), "tvx-tests") << "no source given: the package";
  EXPECT_STREQ (tvx_plugin_get_origin (plugin.get ()), "https://example.org/tvx-tests");
  EXPECT_TRUE (g_str_has_suffix (tvx_plugin_get_filename (plugin.get ()), "/libtvxtestplugin.so"));
  EXPECT_TRUE (tvx_plugin_is_loaded (plugin.get ()));

  GList *features = tvx_registry_get_feature_list_by_plugin (registry, "tvxtest");
  // Comparing vectors checks the order as well as the content: the features come sorted by name,
  // with the tracer among the elements. A feature added to the test plug-in has to be added here
  // too.
  EXPECT_EQ (names_of (features), (std::vector<std::string>{ "testtracer", "tvxtestdec", "tvxtestdec2",
                                                             "tvxtestparse", "tvxtestsink", "tvxtestsrc" }));
  for (GList *l = features; l; l = l->next) {
    // The owner is returned with a new reference for each feature, so it is released in every
    // round.
    auto owner = tvx::take_ref (tvx_plugin_feature_get_plugin (TVX_PLUGIN_FEATURE (l->data)));
    EXPECT_EQ (owner.get (), plugin.get ());
  }
  tvx_plugin_feature_list_free (features);

  // The lookup takes a name and a type, and both have to fit. The same name asked for as an
  // element factory finds nothing.
  auto tracer = tvx::take_ref (tvx_registry_find_feature (registry, "testtracer", TVX_TYPE_TRACER_FACTORY));
  EXPECT_TRUE (tracer);
  EXPECT_EQ (tvx_registry_find_feature (registry, "testtracer", TVX_TYPE_ELEMENT_FACTORY), nullptr)
      << "find_feature checks the type";

  auto factory = tvx::take_ref (tvx_element_factory_find ("tvxtestdec"));
  ASSERT_TRUE (factory);
  EXPECT_STREQ (tvx_element_factory_get_metadata (factory.get (), TVX_ELEMENT_METADATA_KLASS),
                "Codec/Decoder/Video");
  EXPECT_STREQ (tvx_element_factory_get_metadata (factory.get (), TVX_ELEMENT_METADATA_AUTHOR), "Test Author");
  // A metadata key that the element did not set gives null, not an empty string.
  EXPECT_EQ (tvx_element_factory_get_metadata (factory.get (), TVX_ELEMENT_METADATA_DESCRIPTION), nullptr);
}

TEST_F (Registry, ScanAndLoadSkipWhatIsLoadedAndRejectNonPlugins)
{
  // The cookie stands for the state of the feature list. Equal values before and after the scan
  // show that the scan changed nothing.
  guint32 cookie = tvx_registry_get_feature_list_cookie (registry);
  // The result tells whether the scan added something. SetUp has already loaded the plug-in from
  // this directory.
  EXPECT_FALSE (tvx_registry_scan_path (registry, TVX_TEST_PLUGIN_DIR)) << "nothing new to load";
  EXPECT_EQ (tvx_registry_get_feature_list_cookie (registry), cookie);

  auto loaded = tvx::take_ref (tvx_registry_find_plugin (registry, "tvxtest"));
  GError *error = nullptr;
  std::string file = std::string (TVX_TEST_PLUGIN_DIR) + "/libtvxtestplugin.so";
  // Loading a file by name is not an error when its plug-in is present; the call returns the
  // existing object.
  auto again = tvx::take_ref (tvx_plugin_load_file (file.c_str (), &error));
  EXPECT_EQ (again.get (), loaded.get ()) << "a file loads once";

  /* a file named like a module that is none */
  tvx::CharPtr dir = tvx::take_str (g_dir_make_tmp ("tvx-registry-XXXXXX", nullptr));
  ASSERT_TRUE (dir);
  std::string bogus = std::string (dir.get ()) + "/libbogus.so";
  // A length of -1 makes GLib measure the string itself. The file name looks like a plug-in, so
  // only the content can cause the refusal.
  ASSERT_TRUE (g_file_set_contents (bogus.c_str (), "not a module", -1, nullptr));
  // `error` can be reused without a reset, as the successful load above left it null.
  EXPECT_EQ (tvx_plugin_load_file (bogus.c_str (), &error), nullptr);
  ASSERT_NE (error, nullptr);
  EXPECT_TRUE (g_error_matches (error, TVX_PLUGIN_ERROR, TVX_PLUGIN_ERROR_MODULE));
  g_clear_error (&error);
  // The file goes first, for two reasons: the scan that follows is meant to see an empty
  // directory, and g_rmdir removes only empty ones.
  g_remove (bogus.c_str ());
  EXPECT_FALSE (tvx_registry_scan_path (registry, dir.get ())) << "an empty directory adds nothing";
  g_rmdir (dir.get ());
  // A missing directory is treated like an empty one: nothing is added, and the result is FALSE.
  EXPECT_FALSE (tvx_registry_scan_path (registry, "/nonexistent/tvx-plugins"));
}

TEST_F (Registry, RefusesOtherVersionsAndModulesWithoutDescription)
{
  struct Case {
    const char *file;
    TvxPluginError code;
  };
  // A plug-in built for another version is reported as a dependency error. A module without a
  // description and a file that does not exist share the module error.
  const Case cases[] = {
    { "libtvxtestfutureversion.so", TVX_PLUGIN_ERROR_DEPENDENCIES },
    { "libtvxtestnodesc.so", TVX_PLUGIN_ERROR_MODULE },
    { "libnosuchfile.so", TVX_PLUGIN_ERROR_MODULE },
  };
  for (const auto &c : cases) {
    std::string path = std::string (TVX_TEST_BAD_PLUGIN_DIR) + "/" + c.file;
    // Declared inside the loop, so each load starts with a null error as GError requires; it is
    // freed at the end of the round.
    GError *error = nullptr;
    EXPECT_EQ (tvx_plugin_load_file (path.c_str (), &error), nullptr) << c.file;
    ASSERT_NE (error, nullptr) << c.file;
    EXPECT_TRUE (g_error_matches (error, TVX_PLUGIN_ERROR, c.code)) << c.file << ": " << error->message;
    EXPECT_NE (strstr (error->message, c.file), nullptr) << "the message names the file: " << error->message;
    g_error_free (error);
  }
  // The refused plug-in must leave no entry behind.
  EXPECT_EQ (tvx_registry_find_plugin (registry, "tvxfuture"), nullptr);
  guint32 cookie = tvx_registry_get_feature_list_cookie (registry);
  // A scan has no error output. Files it cannot use are passed over and show only in the FALSE
  // result.
  EXPECT_FALSE (tvx_registry_scan_path (registry, TVX_TEST_BAD_PLUGIN_DIR));
  EXPECT_EQ (tvx_registry_get_feature_list_cookie (registry), cookie) << "nothing was added";
}

TEST_F (Registry, RanksOrderFactoryLists)
{
  struct Case {
    TvxElementFactoryListType type;
    guint minrank;
    // The expected names in list order, after features without the "tvxtest" prefix are dropped.
    std::vector<std::string> names;
  };
  // Type bits narrow the result when a media bit joins: both decoders match DECODER, but only
  // tvxtestdec is also video. The minimum rank is inclusive. In the ANY row tvxtestsrc precedes
  // tvxtestdec against the alphabet, so it must rank higher. tvxtestparse appears from MARGINAL
  // but not from SECONDARY, so its rank lies in between.
  const Case cases[] = {
    { TVX_ELEMENT_FACTORY_TYPE_DECODER, TVX_RANK_NONE, { "tvxtestdec2", "tvxtestdec" } },
    { TVX_ELEMENT_FACTORY_TYPE_DECODER, TVX_RANK_PRIMARY, { "tvxtestdec2" } },
    { TVX_ELEMENT_FACTORY_TYPE_DECODER | TVX_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, TVX_RANK_NONE, { "tvxtestdec" } },
    { TVX_ELEMENT_FACTORY_TYPE_DECODABLE, TVX_RANK_MARGINAL, { "tvxtestdec2", "tvxtestdec", "tvxtestparse" } },
    { TVX_ELEMENT_FACTORY_TYPE_SRC, TVX_RANK_NONE, { "tvxtestsrc" } },
    { TVX_ELEMENT_FACTORY_TYPE_SINK, TVX_RANK_NONE, { "tvxtestsink" } },
    { TVX_ELEMENT_FACTORY_TYPE_AUDIOVIDEO_SINKS, TVX_RANK_NONE, { "tvxtestsink" } },
    { TVX_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, TVX_RANK_NONE, { "tvxtestdec2", "tvxtestsink" } },
    { TVX_ELEMENT_FACTORY_TYPE_ANY, TVX_RANK_SECONDARY, { "tvxtestdec2", "tvxtestsrc", "tvxtestdec" } },
    { TVX_ELEMENT_FACTORY_TYPE_MUXER, TVX_RANK_NONE, {} },
  };
  for (const auto &c : cases) {
    GList *list = tvx_element_factory_list_get_elements (c.type, c.minrank);
    /* built-in plug-ins add factories of their own: look at the test
     * plug-in's, and at the order of the whole list */
    EXPECT_EQ (names_of (list, "tvxtest"), c.names) << "type 0x" << std::hex << c.type << " min rank " << c.minrank;
    EXPECT_TRUE (ordered_by_rank (list, c.minrank)) << "type 0x" << std::hex << c.type << " min rank " << c.minrank;
    tvx_plugin_feature_list_free (list);
  }

  auto dec = tvx::take_ref (tvx_element_factory_find ("tvxtestdec"));
  // tvxtestdec2 came first before, with at least PRIMARY. The change is made on the registered
  // factory itself, and the next list reflects it without another registration.
  tvx_plugin_feature_set_rank (TVX_PLUGIN_FEATURE (dec.get ()), TVX_RANK_PRIMARY + 1);
  GList *list = tvx_element_factory_list_get_elements (TVX_ELEMENT_FACTORY_TYPE_DECODER, TVX_RANK_NONE);
  EXPECT_EQ (names_of (list, "tvxtest"), (std::vector<std::string>{ "tvxtestdec", "tvxtestdec2" }))
      << "a new rank reorders";
  EXPECT_TRUE (ordered_by_rank (list, TVX_RANK_NONE));
  tvx_plugin_feature_list_free (list);
}

TEST_F (Registry, FilterFactoriesByTemplateCaps)
{
  struct Case {
    const char *caps;
    TvxPadDirection direction;
    gboolean subset_only;
    std::vector<std::string> names;
  };
  // Without subset_only it is enough that the caps overlap a template; with it they must lie
  // wholly inside. tvxtestparse shows the difference on its source side: plain video/x-tvxtoy
  // overlaps but is too wide, parsed=true fits inside, and parsed=false does not even overlap.
  // With ANY each test factory that has a sink template matches, which leaves out tvxtestsrc.
  const Case cases[] = {
    { "video/x-tvxtoy", TVX_PAD_SINK, FALSE, { "tvxtestdec", "tvxtestparse" } },
    { "video/x-tvxtoy", TVX_PAD_SRC, FALSE, { "tvxtestparse" } },
    { "video/x-tvxtoy", TVX_PAD_SRC, TRUE, {} },
    { "video/x-tvxtoy, parsed=(boolean)true", TVX_PAD_SRC, TRUE, { "tvxtestparse" } },
    { "video/x-tvxtoy, parsed=(boolean)false", TVX_PAD_SRC, FALSE, {} },
    { "audio/x-raw", TVX_PAD_SRC, FALSE, { "tvxtestdec2" } },
    { "audio/x-raw", TVX_PAD_SINK, FALSE, { "tvxtestsink" } },
    { "ANY", TVX_PAD_SINK, FALSE, { "tvxtestdec2", "tvxtestdec", "tvxtestparse", "tvxtestsink" } },
  };
  // One list serves all cases: the filter returns a new list and leaves this one intact, so it is
  // freed only after the loop.
  GList *all = tvx_element_factory_list_get_elements (TVX_ELEMENT_FACTORY_TYPE_ANY, TVX_RANK_NONE);
  for (const auto &c : cases) {
    TvxCaps *caps = tvx_caps_from_string (c.caps);
    ASSERT_NE (caps, nullptr) << c.caps;
    GList *list = tvx_element_factory_list_filter (all, caps, c.direction, c.subset_only);
    EXPECT_EQ (names_of (list, "tvxtest"), c.names) << c.caps << (c.direction == TVX_PAD_SRC ? " src" : " sink")
                                         << (c.subset_only ? " subset" : "");
    tvx_plugin_feature_list_free (list);
    tvx_caps_unref (caps);
  }
  tvx_plugin_feature_list_free (all);

  auto sink = tvx::take_ref (tvx_element_factory_find ("tvxtestsink"));
  TvxCaps *raw = tvx_caps_from_string ("video/x-raw, width=(int)320");
  // Every video/x-raw caps with a width lies inside the plain video/x-raw of the template, so the
  // sink accepts all of it. The same caps fail in the source direction.
  EXPECT_TRUE (tvx_element_factory_can_sink_all_caps (sink.get (), raw));
  EXPECT_FALSE (tvx_element_factory_can_src_any_caps (sink.get (), raw));
  tvx_caps_unref (raw);
  // The caps of the factory's sink templates come back as one caps with two structures, and the
  // caller releases it.
  TvxCaps *tmpl = tvx_element_factory_get_pad_template_caps (sink.get (), TVX_PAD_SINK);
  tvx::CharPtr text = tvx::take_str (tvx_caps_to_string (tmpl));
  EXPECT_STREQ (text.get (), "audio/x-raw; video/x-raw");
  tvx_caps_unref (tmpl);
}

TEST_F (Registry, MakeCreatesNamedElementsUntilTheFeatureIsRemoved)
{
  // New elements go through sink_ref, whereas objects found by a lookup go through take_ref.
  auto elem = tvx::sink_ref (TVX_OBJECT (tvx_element_factory_make ("tvxtestsrc", "src0")));
  ASSERT_TRUE (elem);
  EXPECT_STREQ (G_OBJECT_TYPE_NAME (elem.get ()), "TestElement");
  EXPECT_STREQ (TVX_OBJECT_NAME (elem.get ()), "src0");
  auto unnamed = tvx::sink_ref (TVX_OBJECT (tvx_element_factory_make ("tvxtestsrc", nullptr)));
  ASSERT_TRUE (unnamed);
  // Without a name the element is called after its type in lower case. Only the prefix is checked,
  // as the rest of the generated name is not fixed here.
  EXPECT_TRUE (g_str_has_prefix (TVX_OBJECT_NAME (unnamed.get ()), "testelement"));
  EXPECT_EQ (tvx_element_factory_make ("nosuchelement", nullptr), nullptr);

  // This reference keeps the factory alive past its removal from the registry; the creation at the
  // end of the test depends on it.
  auto feature = tvx::take_ref (tvx_registry_lookup_feature (registry, "tvxtestsrc"));
  ASSERT_TRUE (feature);
  tvx_registry_remove_feature (registry, feature.get ());
  EXPECT_EQ (tvx_element_factory_make ("tvxtestsrc", nullptr), nullptr);
  EXPECT_EQ (tvx_registry_lookup_feature (registry, "tvxtestsrc"), nullptr);
  /* no source factory of the test plug-in is left (the built-in ones stay) */
  GList *list = tvx_element_factory_list_get_elements (TVX_ELEMENT_FACTORY_TYPE_SRC, TVX_RANK_NONE);
  // A factory of no plug-in has a null plug-in name, which EXPECT_STRNE counts as different from
  // "tvxtest".
  for (GList *l = list; l; l = l->next)
    EXPECT_STRNE (tvx_plugin_feature_get_plugin_name (TVX_PLUGIN_FEATURE (l->data)), "tvxtest");
  tvx_plugin_feature_list_free (list);
  /* the removed factory still works for whoever holds it */
  auto late = tvx::sink_ref (TVX_OBJECT (
      tvx_element_factory_create (TVX_ELEMENT_FACTORY (feature.get ()), "late")));
  EXPECT_TRUE (late);
}

TEST_F (Registry, RemovePluginRemovesItsFeaturesOnly)
{
  // A null plug-in registers the factory on its own, so the removal below has something to leave
  // alone.
  ASSERT_TRUE (tvx_element_register (nullptr, "localelem", TVX_RANK_MARGINAL, local_elem_get_type ()));
  auto plugin = tvx::take_ref (tvx_registry_find_plugin (registry, "tvxtest"));
  ASSERT_TRUE (plugin);
  // `plugin` still holds a reference, so the object outlives its removal.
  tvx_registry_remove_plugin (registry, plugin.get ());

  EXPECT_EQ (tvx_registry_find_plugin (registry, "tvxtest"), nullptr);
  // A null GList is the empty list, so there is nothing to free.
  EXPECT_EQ (tvx_registry_get_feature_list_by_plugin (registry, "tvxtest"), nullptr);
  EXPECT_EQ (tvx_element_factory_make ("tvxtestdec", nullptr), nullptr);
  // The removal covers the tracer factory too, not only the elements.
  EXPECT_EQ (tvx_registry_lookup_feature (registry, "testtracer"), nullptr);
  auto local = tvx::take_ref (tvx_registry_lookup_feature (registry, "localelem"));
  EXPECT_TRUE (local) << "a feature of no plug-in stays";
}

TEST_F (Registry, RegisterAgainChangesTheRankOfTheSameType)
{
  ASSERT_TRUE (tvx_element_register (nullptr, "localelem", TVX_RANK_MARGINAL, local_elem_get_type ()));
  auto first = tvx::take_ref (tvx_element_factory_find ("localelem"));
  // A factory registered without a plug-in reports null as its plug-in name.
  EXPECT_EQ (tvx_plugin_feature_get_plugin_name (TVX_PLUGIN_FEATURE (first.get ())), nullptr);
  EXPECT_EQ (tvx_element_factory_get_element_type (first.get ()), local_elem_get_type ());

  // The same name with the same type counts as success and updates the factory in place. `first`,
  // fetched before, therefore shows the new rank below.
  EXPECT_TRUE (tvx_element_register (nullptr, "localelem", TVX_RANK_PRIMARY, local_elem_get_type ()));
  auto second = tvx::take_ref (tvx_element_factory_find ("localelem"));
  EXPECT_EQ (second.get (), first.get ()) << "the factory is kept";
  EXPECT_EQ (tvx_plugin_feature_get_rank (TVX_PLUGIN_FEATURE (first.get ())), guint (TVX_RANK_PRIMARY));

  EXPECT_FALSE (tvx_element_register (nullptr, "localelem", TVX_RANK_PRIMARY, other_elem_get_type ()))
      << "the name belongs to another type";
  // Feature names are shared by all kinds of factories. An element cannot take the name of a
  // tracer, even though no element has it.
  EXPECT_FALSE (tvx_element_register (nullptr, "testtracer", TVX_RANK_PRIMARY, local_elem_get_type ()))
      << "the name belongs to a tracer factory";
}

TEST_F (Registry, ConcurrentRegistrationAgreesOnOneFactory)
{
  std::vector<std::thread> threads;
  // The threads only count failures, and the main thread checks the total after they are done. The
  // counter is atomic because all four may raise it at once.
  std::atomic<int> failures{ 0 };
  for (int t = 0; t < 4; t++)
    threads.emplace_back ([&failures] {
      // All threads use the same 50 names with the same type and rank. That makes 200
      // registrations, of which 50 create a factory; the others have to find the name in use and
      // still succeed.
      for (int i = 0; i < 50; i++) {
        std::string name = "racer" + std::to_string (i);
        if (!tvx_element_register (nullptr, name.c_str (), guint (i), local_elem_get_type ()))
          failures++;
        // Whichever thread created the factory, it has to be visible as soon as the own
        // registration returns.
        auto f = tvx::take_ref (tvx_element_factory_find (name.c_str ()));
        if (!f)
          failures++;
        // Listing while other threads still register makes readers and writers of the registry
        // overlap.
        GList *list = tvx_registry_get_feature_list (tvx_registry_get (), TVX_TYPE_ELEMENT_FACTORY);
        tvx_plugin_feature_list_free (list);
      }
    });
  // Joining comes before the count is read and before TearDown takes the registry away from the
  // threads.
  for (auto &t : threads)
    t.join ();
  EXPECT_EQ (failures.load (), 0);
  GList *list = tvx_registry_get_feature_list (registry, TVX_TYPE_ELEMENT_FACTORY);
  guint racers = 0;
  for (GList *l = list; l; l = l->next)
    racers += g_str_has_prefix (TVX_OBJECT_NAME (l->data), "racer");
  EXPECT_EQ (racers, 50u) << "one factory per name";
  tvx_plugin_feature_list_free (list);
}

namespace {

// Runs during registration. Its result decides whether the plug-in is kept, so a refused element
// refuses the plug-in too.
gboolean
static_plugin_init (TvxPlugin *plugin)
{
  /* "<plug-in name>-elem": each round of the test registers a plug-in of its own */
  std::string name = std::string (tvx_plugin_get_name (plugin)) + "-elem";
  return tvx_element_register (plugin, name.c_str (), TVX_RANK_SECONDARY, local_elem_get_type ());
}

gboolean
failing_plugin_init (TvxPlugin *plugin)
{
  // The element is registered before the failure is reported, so the registry has a feature to
  // take back.
  tvx_element_register (plugin, "halfelem", TVX_RANK_SECONDARY, local_elem_get_type ());
  return FALSE;
}

// Both signals pass the registry, the added object and the user data. The last is a pointer to a
// counter, which has to live as long as the handler is connected.
void
count_cb (GObject *, GObject *, gpointer user_data)
{
  (*static_cast<int *> (user_data))++;
}

} // namespace

TEST_F (Registry, StaticPluginsRegisterAndSignal)
{
  int plugins_added = 0, features_added = 0;
  gulong h1 = g_signal_connect (registry, "plugin-added", G_CALLBACK (count_cb), &plugins_added);
  gulong h2 = g_signal_connect (registry, "feature-added", G_CALLBACK (count_cb), &features_added);

  /* built-in plug-ins last for the process: a new name for each run of this test */
  static int round = 0;
  // The first run uses "builtin0" and "builtin0-elem", a repeated run in the same process
  // "builtin1" and so on.
  std::string builtin = "builtin" + std::to_string (round++), elem_name = builtin + "-elem";
  EXPECT_TRUE (tvx_plugin_register_static (TVX_PLUGIN_MAJOR_VERSION, TVX_PLUGIN_MINOR_VERSION, builtin.c_str (),
                                           "Built in", static_plugin_init, "1.0", "LGPL", "src", "pkg",
                                           "origin"));
  // The handlers have run by the time the registration returns, so the counters can be read at
  // once: one plug-in and its one element.
  EXPECT_EQ (plugins_added, 1);
  EXPECT_EQ (features_added, 1);
  auto plugin = tvx::take_ref (tvx_registry_find_plugin (registry, builtin.c_str ()));
  ASSERT_TRUE (plugin);
  // A built-in plug-in has no file behind it, so its file name is null.
  EXPECT_EQ (tvx_plugin_get_filename (plugin.get ()), nullptr);
  EXPECT_STREQ (tvx_plugin_get_source (plugin.get ()), "src");
  auto factory = tvx::take_ref (tvx_element_factory_find (elem_name.c_str ()));
  ASSERT_TRUE (factory);
  auto owner = tvx::take_ref (tvx_plugin_feature_get_plugin (TVX_PLUGIN_FEATURE (factory.get ())));
  EXPECT_EQ (owner.get (), plugin.get ());
  EXPECT_STREQ (tvx_plugin_feature_get_plugin_name (TVX_PLUGIN_FEATURE (factory.get ())), builtin.c_str ());

  EXPECT_FALSE (tvx_plugin_register_static (TVX_PLUGIN_MAJOR_VERSION, TVX_PLUGIN_MINOR_VERSION, builtin.c_str (),
                                            "Again", static_plugin_init, "1.0", "LGPL", "src", "pkg", "o"))
      << "the name is taken";
  EXPECT_FALSE (tvx_plugin_register_static (TVX_PLUGIN_MAJOR_VERSION + 1, 0, "future", "Future",
                                            static_plugin_init, "1.0", "LGPL", "src", "pkg", "o"))
      << "another major version";
  EXPECT_FALSE (tvx_plugin_register_static (TVX_PLUGIN_MAJOR_VERSION, TVX_PLUGIN_MINOR_VERSION, "failing",
                                            "Fails", failing_plugin_init, "1.0", "LGPL", "src", "pkg", "o"));
  EXPECT_EQ (tvx_registry_find_plugin (registry, "failing"), nullptr);
  EXPECT_EQ (tvx_registry_lookup_feature (registry, "halfelem"), nullptr)
      << "a failed init takes its features back";
  // Still 1 after the three refusals: none of them announced a plug-in.
  EXPECT_EQ (plugins_added, 1);

  // The handler ids belong to this registry and the counters are locals of this test, so both
  // handlers go before tvx_deinit.
  g_signal_handler_disconnect (registry, h1);
  g_signal_handler_disconnect (registry, h2);

  /* the registry of the next initialisation has it too */
  tvx_deinit ();
  tvx_init (nullptr, nullptr);
  // The old pointer is invalid after tvx_deinit and has to be replaced before the lookups below.
  registry = tvx_registry_get ();
  auto again = tvx::take_ref (tvx_registry_find_plugin (registry, builtin.c_str ()));
  EXPECT_TRUE (again);
  // The element factory is back as well, so the new registry holds the plug-in with its features
  // and not just its name.
  auto elem = tvx::sink_ref (TVX_OBJECT (tvx_element_factory_make (elem_name.c_str (), nullptr)));
  EXPECT_TRUE (elem);
  EXPECT_EQ (tvx_registry_find_plugin (registry, "failing"), nullptr) << "only successful ones are kept";
}

TEST_F (Registry, DeinitReleasesTheRegistryAndInitScansAgain)
{
  GWeakRef weak;
  // A weak reference does not keep the registry alive. It turns null when the last real reference
  // is gone, so one leaked inside the library would show here.
  g_weak_ref_init (&weak, registry);
  tvx_deinit ();
  EXPECT_EQ (g_weak_ref_get (&weak), nullptr) << "deinit releases the default registry";
  // The weak reference lives on the stack and has to be cleared before its memory goes away.
  g_weak_ref_clear (&weak);

  // Needed for the checks below and also for TearDown, which calls tvx_deinit once more.
  tvx_init (nullptr, nullptr);
  registry = tvx_registry_get ();
  auto plugin = tvx::take_ref (tvx_registry_find_plugin (registry, "tvxtest"));
  EXPECT_TRUE (plugin) << "the resident module registers again";
  // Creating an element goes further than finding the plug-in: its factories must work after the
  // second registration.
  auto elem = tvx::sink_ref (TVX_OBJECT (tvx_element_factory_make ("tvxtestdec", "again")));
  EXPECT_TRUE (elem);
}

// A plain test without the fixture, so the switch is used without a tvx_init of its own.
TEST (RegistryToggles, ForkScanningIsAToggle)
{
  gboolean was = tvx_registry_fork_is_enabled ();
  tvx_registry_fork_set_enabled (!was);
  EXPECT_EQ (tvx_registry_fork_is_enabled (), !was);
  // The setting outlives this test, so the value found at the start is put back for the others.
  tvx_registry_fork_set_enabled (was);
}
