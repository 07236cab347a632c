/* Fuzz target for caps text: what parses must print, parse back to the same caps
 * and print the same again; intersecting it with a few fixed caps must give a
 * subset of both sides, and simplify must keep the set of formats. */
#include <tvx/tvx-init.h>
#include <tvx/tvx-caps.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// These texts are the fixed side of every intersection, and cover lists, ranges, caps features,
// several structures, ANY and EMPTY. Each input is parsed, printed and parsed again, then
// intersected with every one of them in both modes, and finally simplified and fixated. The input
// caps must survive all of this unchanged, since later steps compare against them. A broken rule
// goes to fail, which prints the caps involved and aborts.
const char *const fixed_texts[] = {
  ("video/x-raw, format=(string){ I420, NV12, RGBA }, width=(int)[ 1, 1920 ], height=(int)[ 1, 1080 ], "
   "framerate=(fraction)[ 0/1, 120/1 ]"),
  "video/x-raw(memory:GLMemory), format=(string)RGBA; video/x-raw(ANY)",
  "audio/x-raw, rate=(int)44100, channels=(int){ 1, 2 }; audio/x-raw, rate=(int)[ 8000, 96000 ]",
  "ANY",
  "EMPTY",
};

// Either caps may be null and then prints as a dash. The strings are not freed because abort ends
// the process.
void
fail (const char *what, const char *input, TvxCaps *a, TvxCaps *b)
{
  char *sa = a ? tvx_caps_to_string (a) : nullptr;
  char *sb = b ? tvx_caps_to_string (b) : nullptr;
  fprintf (stderr, "%s\ninput: %s\na: %s\nb: %s\n", what, input, sa ? sa : "-", sb ? sb : "-");
  abort ();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  static TvxCaps *fixed[G_N_ELEMENTS (fixed_texts)];
  // Runs on the first call only. tvx_init has to come before the texts are parsed, and the parsed
  // caps are then kept for all later inputs.
  static bool ready = [] {
    tvx_init (nullptr, nullptr);
    for (size_t i = 0; i < G_N_ELEMENTS (fixed_texts); i++)
      fixed[i] = tvx_caps_from_string (fixed_texts[i]);
    return true;
  }();
  (void) ready;

  std::string input (reinterpret_cast<const char *> (data), size);
  TvxCaps *caps = tvx_caps_from_string (input.c_str ());
  if (!caps)
    return 0;
  char *text = tvx_caps_to_string (caps);
  TvxCaps *again = tvx_caps_from_string (text);
  if (!again)
    fail ("printed text does not parse", input.c_str (), caps, nullptr);
  if (!tvx_caps_is_strictly_equal (caps, again) || !tvx_caps_is_equal (caps, again))
    fail ("reparsed caps differ", input.c_str (), caps, again);
  char *text2 = tvx_caps_to_string (again);
  if (strcmp (text, text2) != 0)
    fail ("second print differs", input.c_str (), caps, again);

  for (TvxCaps *other : fixed) {
    for (auto mode : { TVX_CAPS_INTERSECT_ZIG_ZAG, TVX_CAPS_INTERSECT_FIRST }) {
      TvxCaps *r = tvx_caps_intersect_full (caps, other, mode);
      if (!tvx_caps_is_subset (r, caps) || !tvx_caps_is_subset (r, other))
        fail ("intersection outside an input", input.c_str (), r, other);
      // The two answers must be opposite, so equal values mean a conflict: true with an empty
      // result, or false with a non-empty one.
      if (tvx_caps_can_intersect (caps, other) == tvx_caps_is_empty (r))
        fail ("can_intersect disagrees with intersect", input.c_str (), caps, other);
      tvx_caps_unref (r);
    }
  }

  // The extra reference is for simplify to use up, so caps is still held for the comparison and
  // the fixate below.
  TvxCaps *simple = tvx_caps_simplify (tvx_caps_ref (caps));
  if (!tvx_caps_is_equal (simple, caps))
    fail ("simplify changed the formats", input.c_str (), simple, caps);
  tvx_caps_unref (simple);
  // The result is not compared with anything; this only checks that fixating runs through.
  TvxCaps *fixated = tvx_caps_fixate (tvx_caps_ref (caps));
  tvx_caps_unref (fixated);

  g_free (text2);
  g_free (text);
  tvx_caps_unref (again);
  tvx_caps_unref (caps);
  return 0;
}
