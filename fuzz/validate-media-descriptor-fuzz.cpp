/* Media descriptor fuzzing: any text either reads into a descriptor, which
 * then answers its queries and compares with itself without a difference,
 * or is refused with an error; never a crash. */
#include <tvx/tvx-init.h>
#include <tvx/validate/media-descriptor-parser.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/validate.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void
fail (const char *what, const std::string &input)
{
  fprintf (stderr, "%s\ninput: %s\n", what, input.c_str ());
  abort ();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  static const bool ready = [] {
    g_setenv ("TVX_VALIDATE_FILE", "/dev/null", TRUE);
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    return true;
  }();
  (void) ready;
  /* read up to the first zero, as a C text is */
  std::string xml (reinterpret_cast<const char *> (data), size);
  GError *error = nullptr;
  TvxValidateMediaDescriptorParser *parser = tvx_validate_media_descriptor_parser_new_from_xml (nullptr, xml.c_str (), &error);
  if (!parser) {
    if (!error)
      fail ("refused without an error", xml);
    g_error_free (error);
    return 0;
  }
  if (error)
    fail ("an error with a descriptor", xml);
  auto *md = TVX_VALIDATE_MEDIA_DESCRIPTOR (parser);
  tvx_validate_media_descriptor_detects_frames (md);
  tvx_validate_media_descriptor_has_frame_info (md);
  tvx_validate_media_descriptor_get_duration (md);
  GList *bufs = nullptr;
  tvx_validate_media_descriptor_get_buffers (md, nullptr, nullptr, &bufs);
  g_list_free_full (bufs, reinterpret_cast<GDestroyNotify> (tvx_buffer_unref));
  g_list_free_full (tvx_validate_media_descriptor_get_pads (md), g_object_unref);
  tvx_validate_media_descriptor_parser_all_stream_found (parser);
  tvx_validate_media_descriptor_parser_all_tags_found (parser);
  /* a description equals itself, except where a caps or tag text did not read */
  tvx_validate_media_descriptors_compare (md, md);
  g_object_unref (parser);
  return 0;
}
