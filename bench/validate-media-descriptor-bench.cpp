/* Media descriptors at scale: parsing the XML of a stream of 100,000 frames
 * and comparing two such descriptors, with the heap the parsed tree holds
 * per frame (so that growth proportional to the frames shows). */
#include <benchmark/benchmark.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>
#include <tvx/validate/media-descriptor-parser.h>
#include <tvx/validate/validate.h>

#include <malloc.h>

#include <string>

namespace {

/* A descriptor of one video stream with `frames` frames of 40 ms. */
std::string
descriptor_xml (int frames)
{
  // The ull suffix makes the product 64 bits wide: 100,000 frames of 40,000,000 ns come to
  // 4,000,000,000,000, far beyond an int.
  std::string xml = "<file duration=\"" + std::to_string (frames * 40000000ull)
                    + "\" frame-detection=\"1\" skip-parsers=\"0\" uri=\"file:///bench.tvxm\" seekable=\"true\">\n"
                      "  <streams caps=\"video/x-tvxm\">\n"
                      "    <stream type=\"video\" caps=\"video/x-tvxtoy, width=(int)64, height=(int)48\" id=\"b/000\">\n"
                      "      <segments>\n"
                      "        <segment next-frame-id=\"0\" flags=\"0\" rate=\"1.000000\" applied-rate=\"1.000000\" "
                      "format=\"3\" base=\"0\" offset=\"0\" start=\"0\" stop=\"18446744073709551615\" time=\"0\" "
                      "position=\"0\" duration=\"18446744073709551615\"/>\n"
                      "      </segments>\n";
  // Timestamps and ids both follow from i, so frames are contiguous and in order: frame 30 starts
  // at 1,200,000,000 ns, and as a multiple of 30 it is a keyframe, like frame 0.
  for (int i = 0; i < frames; i++) {
    const std::string t = std::to_string (i * 40000000ull);
    xml += "       <frame duration=\"40000000\" id=\"" + std::to_string (i) + "\" is-keyframe=\""
           + (i % 30 == 0 ? "true" : "false")
           + "\" offset=\"18446744073709551615\" offset-end=\"18446744073709551615\" pts=\"" + t + "\" dts=\"" + t
           + "\" running-time=\"" + t + "\" checksum=\"0f407371845aace5123f54115b4e70a3\"/>\n";
  }
  xml += "    </stream>\n  </streams>\n</file>";
  return xml;
}

constexpr int kFrames = 100000;

const std::string &
xml ()
{
  // Runs once, on the first call from either benchmark. The variable is set before the library
  // starts, and the library is up before a caller can hold the text, so anything that goes through
  // here may create a parser.
  static const std::string text = [] {
    g_setenv ("TVX_VALIDATE_FILE", "/dev/null", TRUE);
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    return descriptor_xml (kFrames);
  }();
  return text;
}

tvx::RefPtr<TvxValidateMediaDescriptorParser>
parse ()
{
  return tvx::RefPtr<TvxValidateMediaDescriptorParser> (
      tvx_validate_media_descriptor_parser_new_from_xml (nullptr, xml ().c_str (), nullptr));
}

void
BM_Parse100kFrames (benchmark::State &state)
{
  // Fetched ahead of the loop so that library start-up and building the text stay out of the timed
  // iterations.
  const std::string &text = xml ();
  for (auto _ : state) {
    auto parser = parse ();
    benchmark::DoNotOptimize (parser.get ());
  }
  /* what a parsed tree holds on the heap, per frame */
  const size_t before = mallinfo2 ().uordblks;
  // The tree must still be alive at the second reading, hence a named variable. The text already
  // existed at the first reading, so it isn't part of the difference; a growth of 50,000,000 bytes
  // would show as 500 per frame.
  auto kept = parse ();
  const size_t after = mallinfo2 ().uordblks;
  state.counters["heap_bytes_per_frame"] = double (after - before) / kFrames;
  state.counters["xml_bytes_per_frame"] = double (text.size ()) / kFrames;
  state.SetItemsProcessed (state.iterations () * kFrames);
}
BENCHMARK (BM_Parse100kFrames)->Unit (benchmark::kMillisecond);

void
BM_Compare100kFrames (benchmark::State &state)
{
  // Two separate trees from the same text, both parsed before the loop so that only the comparison
  // is timed.
  auto reference = parse ();
  auto compared = parse ();
  for (auto _ : state)
    benchmark::DoNotOptimize (tvx_validate_media_descriptors_compare (
        TVX_VALIDATE_MEDIA_DESCRIPTOR (reference.get ()), TVX_VALIDATE_MEDIA_DESCRIPTOR (compared.get ())));
  // One iteration counts as 100,000 items, which makes the reported rate frames compared per
  // second.
  state.SetItemsProcessed (state.iterations () * kFrames);
}
BENCHMARK (BM_Compare100kFrames)->Unit (benchmark::kMillisecond);

} // namespace
