/* The mock decryptor element: encrypted caps ("application/x-cenc" naming the
 * clear media type) on its sink side, the clear media type on its source side,
 * buffers untouched. */
#include "tvx-validate-mockdecryptor.hh"

#include <tvx/tvx.h>
#include <tvx/tvx-glue.hh>
#include <tvx/base/tvx-base-transform.h>

namespace {

// Negotiates caps between an encrypted sink side and a clear source side without decrypting
// anything. For each request, mockdecryptor_transform_caps() runs every structure through
// transform_structure(), drops duplicates and applies the optional filter. Buffers go through
// mockdecryptor_transform_ip(), which reports success without looking at them. The class
// initialiser installs both functions and the two pad templates; the instances hold no state of
// their own.
TvxDebugCategory *mockdecryptor_debug = nullptr;
#define TVX_CAT_DEFAULT mockdecryptor_debug

// Must stay equal to the protection-system value in sink_template, or the caps built for the
// encrypted side would not match that template.
constexpr const char *kProtectionSystem = "edef8ba9-79d6-4ace-a3c8-27dcd51d21ed";

TvxStaticPadTemplate sink_template = TVX_STATIC_PAD_TEMPLATE (
    "sink", TVX_PAD_SINK, TVX_PAD_ALWAYS,
    TVX_STATIC_CAPS ("application/x-cenc, original-media-type=(string)video/x-h264, "
                     "protection-system=(string)edef8ba9-79d6-4ace-a3c8-27dcd51d21ed; "
                     "application/x-cenc, original-media-type=(string)audio/mpeg, "
                     "protection-system=(string)edef8ba9-79d6-4ace-a3c8-27dcd51d21ed"));

TvxStaticPadTemplate src_template = TVX_STATIC_PAD_TEMPLATE (
    "src", TVX_PAD_SRC, TVX_PAD_ALWAYS,
    TVX_STATIC_CAPS ("video/webm; audio/webm; video/mp4; audio/mp4; audio/mpeg; video/x-h264"));

/* Fields that only the encrypted side carries. */
const char *const encryption_fields[] = { "protection-system", "original-media-type", "encryption-algorithm",
                                          "encoding-scope", "cipher-mode" };
/* Fields of the clear side that the encrypted side does not describe. */
const char *const clear_only_fields[] = { "base-profile", "codec_data", "height", "framerate", "level",
                                          "pixel-aspect-ratio", "profile", "rate", "width" };

/* The structure for the other side, or null when this one contributes nothing. */
TvxStructure *
transform_structure (const TvxStructure *in, TvxPadDirection direction) noexcept
{
  // The direction names the side the given caps belong to, so SINK means encrypted in, clear out.
  // "application/x-cenc, original-media-type=video/x-h264, rate=1" becomes "video/x-h264, rate=1".
  if (direction == TVX_PAD_SINK) {
    const char *original = tvx_structure_get_string (in, "original-media-type");
    // Encrypted caps that do not name their clear type have no counterpart, and the caller skips
    // them.
    if (!original)
      return nullptr;
    TvxStructure *out = tvx_structure_copy (in);
    tvx_structure_set_name (out, original);
    for (const char *field : encryption_fields)
      tvx_structure_remove_field (out, field);
    return out;
  }
  // The reverse case: "video/x-h264, width=320" loses its width and becomes "application/x-cenc"
  // with original-media-type "video/x-h264". The clear name is read from the input, so renaming
  // the copy cannot disturb it.
  TvxStructure *out = tvx_structure_copy (in);
  for (const char *field : clear_only_fields)
    tvx_structure_remove_field (out, field);
  tvx_structure_set (out, "protection-system", G_TYPE_STRING, kProtectionSystem, "original-media-type",
                     G_TYPE_STRING, tvx_structure_get_name (in), nullptr);
  tvx_structure_set_name (out, "application/x-cenc");
  return out;
}

// The caller owns the result. It may be empty when no structure could be converted or the filter
// excludes them all; null is returned just for an unknown direction.
TvxCaps *
mockdecryptor_transform_caps (TvxBaseTransform *trans, TvxPadDirection direction, TvxCaps *caps,
                              TvxCaps *filter) noexcept
{
  if (direction == TVX_PAD_UNKNOWN)
    return nullptr;
  TVX_DEBUG_OBJECT (trans, "direction: %s, caps: %" TVX_PTR_FORMAT " filter: %" TVX_PTR_FORMAT,
                    direction == TVX_PAD_SRC ? "src" : "sink", caps, filter);
  TvxCaps *result = tvx_caps_new_empty ();
  guint n = tvx_caps_get_size (caps);
  for (guint i = 0; i < n; i++) {
    TvxStructure *out = transform_structure (tvx_caps_get_structure (caps, i), direction);
    if (!out)
      continue;
    // Dropping fields can make different inputs equal: H.264 structures of width 320 and 640 both
    // turn into the same encrypted one. The repeat is freed here, since it is not handed to the
    // result.
    bool duplicate = false;
    for (guint j = 0; j < tvx_caps_get_size (result) && !duplicate; j++)
      duplicate = tvx_structure_is_equal (tvx_caps_get_structure (result, j), out);
    if (duplicate)
      tvx_structure_free (out);
    else
      tvx_caps_append_structure (result, out);
  }
  if (filter) {
    TVX_DEBUG_OBJECT (trans, "Using filter caps %" TVX_PTR_FORMAT, filter);
    // The intersection is a separate caps object, so the unfiltered one is released before the
    // pointer is replaced.
    TvxCaps *filtered = tvx_caps_intersect_full (result, filter, TVX_CAPS_INTERSECT_FIRST);
    tvx_caps_unref (result);
    result = filtered;
  }
  TVX_DEBUG_OBJECT (trans, "returning %" TVX_PTR_FORMAT, result);
  return result;
}

TvxFlowReturn
mockdecryptor_transform_ip (TvxBaseTransform *, TvxBuffer *) noexcept
{
  return TVX_FLOW_OK;
}

} // namespace

struct TvxMockDecryptor {
  // Has to stay the first member, because GObject treats a pointer to the instance as a pointer to
  // its parent type.
  TvxBaseTransform parent;
};

struct TvxMockDecryptorClass {
  TvxBaseTransformClass parent_class;
};

// The debug category is set up while the type is registered, hence before an instance can log
// through it.
G_DEFINE_TYPE_WITH_CODE (TvxMockDecryptor, tvx_mockdecryptor, TVX_TYPE_BASE_TRANSFORM,
                         TVX_DEBUG_CATEGORY_INIT (mockdecryptor_debug, "mockdecryptor", 0,
                                                  "mock decryptor element"))

static void
tvx_mockdecryptor_class_init (TvxMockDecryptorClass *klass)
{
  auto *element_class = TVX_ELEMENT_CLASS (klass);
  auto *base_class = reinterpret_cast<TvxBaseTransformClass *> (klass);
  tvx_element_class_add_static_pad_template (element_class, &sink_template);
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "Mock decryptor element for unit tests", "Decryptor",
                                         "Use in unit tests", "Tavrix developers");
  base_class->transform_caps = mockdecryptor_transform_caps;
  base_class->transform_ip = mockdecryptor_transform_ip;
  base_class->transform_ip_on_passthrough = FALSE;
}

static void
tvx_mockdecryptor_init (TvxMockDecryptor *)
{
}
