/* A plug-in module for the registry and tracer tests: element factories of
 * several kinds and ranks, and a tracer that counts the elements made. */
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-plugin.h>
#include <tvx/tvx-tracer.h>

#include <atomic>
#include <cstdlib>
#include <utility>

namespace {

/* Stands in for an element until the element class exists. */
struct TestElement {
  TvxObject parent;
};
struct TestElementClass {
  TvxObjectClass parent_class;
};
// One type serves all the factories in the table below; they differ only in what plugin_init sets
// on each factory.
G_DEFINE_TYPE (TestElement, test_element, TVX_TYPE_OBJECT)
void test_element_class_init (TestElementClass *) {}
void test_element_init (TestElement *) {}

/* "level=<n>" in its params; counts "element-new" and keeps the last name. */
struct TestTracer {
  TvxTracer parent;
  int level;
  std::atomic<int> element_count;
  // Owned by the tracer and NULL until the first element is seen.
  char *last_element;
};
struct TestTracerClass {
  TvxTracerClass parent_class;
};
G_DEFINE_TYPE (TestTracer, test_tracer, TVX_TYPE_TRACER)

enum { PROP_0, PROP_LEVEL, PROP_ELEMENT_COUNT, PROP_LAST_ELEMENT };

// Hook for "element-new". g_free accepts NULL, so the first call needs no special case; the name
// is a string the tracer owns, to be freed by the next call or by finalize.
void
element_new_cb (GObject *self, TvxClockTime, TvxElement *element)
{
  auto *tracer = reinterpret_cast<TestTracer *> (self);
  g_free (tracer->last_element);
  tracer->last_element = tvx_object_get_name (TVX_OBJECT (element));
  tracer->element_count++;
}

// The params are read here and not in the init function because GObject sets construction
// properties between the two.
void
test_tracer_constructed (GObject *object)
{
  auto *self = reinterpret_cast<TestTracer *> (object);
  G_OBJECT_CLASS (test_tracer_parent_class)->constructed (object);
  char *params = nullptr;
  g_object_get (object, "params", &params, nullptr);
  // Six is the length of "level=", so "level=7" gives atoi the text "7". Missing params or another
  // prefix leave the level at 0.
  if (params && g_str_has_prefix (params, "level="))
    self->level = atoi (params + 6);
  g_free (params);
  // Registered last, so the level is already set when the first callback comes.
  tvx_tracing_register_hook (TVX_TRACER (object), "element-new", G_CALLBACK (element_new_cb));
}

void
test_tracer_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  auto *self = reinterpret_cast<TestTracer *> (object);
  switch (prop_id) {
  case PROP_LEVEL:
    g_value_set_int (value, self->level);
    break;
  case PROP_ELEMENT_COUNT:
    g_value_set_int (value, self->element_count.load ());
    break;
  case PROP_LAST_ELEMENT:
    // GValue takes its own copy, so the caller's string stays valid after the next element
    // replaces this one.
    g_value_set_string (value, self->last_element);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

void
test_tracer_finalize (GObject *object)
{
  // Freed before chaining up, because the instance must not be used once the parent's finalize has
  // run.
  g_free (reinterpret_cast<TestTracer *> (object)->last_element);
  G_OBJECT_CLASS (test_tracer_parent_class)->finalize (object);
}

void
test_tracer_class_init (TestTracerClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->constructed = test_tracer_constructed;
  gobject_class->get_property = test_tracer_get_property;
  gobject_class->finalize = test_tracer_finalize;
  // All three properties are read-only, which is why the class has no set_property; the level can
  // only come in through the params.
  g_object_class_install_property (gobject_class, PROP_LEVEL,
      g_param_spec_int ("level", "Level", "From the params", 0, 100, 0, G_PARAM_READABLE));
  g_object_class_install_property (gobject_class, PROP_ELEMENT_COUNT,
      g_param_spec_int ("element-count", "Element count", "Elements seen", 0, G_MAXINT, 0,
                        G_PARAM_READABLE));
  g_object_class_install_property (gobject_class, PROP_LAST_ELEMENT,
      g_param_spec_string ("last-element", "Last element", "Name of the last element seen", nullptr,
                           G_PARAM_READABLE));
}

void
test_tracer_init (TestTracer *self)
{
  // GObject hands out zeroed memory without running C++ constructors, so the atomic is constructed
  // in place. The other fields are fine as zero and NULL.
  new (&self->element_count) std::atomic<int> (0);
}

// One row per factory. The name also serves as the long name, and a null caps string leaves out
// the template for that direction.
const struct {
  const char *name;
  guint rank;
  const char *klass;
  const char *sink_caps, *src_caps;  // nullptr: no such template
} elements[] = {
  { "tvxtestsrc", TVX_RANK_PRIMARY, "Source/Video", nullptr, "video/x-raw" },
  { "tvxtestdec", TVX_RANK_SECONDARY, "Codec/Decoder/Video", "video/x-tvxtoy", "video/x-raw" },
  { "tvxtestdec2", TVX_RANK_PRIMARY, "Codec/Decoder/Audio", "audio/x-tvxtoy", "audio/x-raw" },
  { "tvxtestparse", TVX_RANK_MARGINAL, "Codec/Parser/Video", "video/x-tvxtoy",
    "video/x-tvxtoy, parsed=(boolean)true" },
  { "tvxtestsink", TVX_RANK_NONE, "Sink/Audio", "audio/x-raw; video/x-raw", nullptr },
};

gboolean
plugin_init (TvxPlugin *plugin)
{
  for (const auto &e : elements) {
    // Has to come first: the lookup below finds the factory by the name registered here.
    if (!tvx_element_register (plugin, e.name, e.rank, test_element_get_type ()))
      return FALSE;
    // The reference from the lookup is dropped at the end of each pass, also when the loop moves
    // on early.
    g_autoptr (TvxElementFactory) factory = tvx_element_factory_find (e.name);
    // Set on the factory and not on the element class, since a class shared by all rows could not
    // hold different values for each.
    tvx_element_factory_set_metadata (factory, TVX_ELEMENT_METADATA_KLASS, e.klass);
    tvx_element_factory_set_metadata (factory, TVX_ELEMENT_METADATA_LONGNAME, e.name);
    tvx_element_factory_set_metadata (factory, TVX_ELEMENT_METADATA_AUTHOR, "Test Author");
    // "tvxtestdec" gets a sink and a source template, "tvxtestsrc" only a source one and
    // "tvxtestsink" only a sink one.
    for (auto [dir, text] : { std::pair{ TVX_PAD_SINK, e.sink_caps }, std::pair{ TVX_PAD_SRC, e.src_caps } }) {
      if (!text)
        continue;
      TvxCaps *caps = tvx_caps_from_string (text);
      tvx_element_factory_add_pad_template_caps (factory, dir, caps);
      tvx_caps_unref (caps);
    }
  }
  // Reached only when every element was registered; its result becomes that of the plug-in.
  return tvx_tracer_register (plugin, "testtracer", test_tracer_get_type ());
}

} // namespace

TVX_PLUGIN_DEFINE (TVX_PLUGIN_MAJOR_VERSION, TVX_PLUGIN_MINOR_VERSION, tvxtest, "Test elements and tracer",
                   plugin_init, "1.2.3", "LGPL", "tvx-tests", "https://example.org/tvx-tests")
