/* Caps internals shared by the caps and caps-features code, and the holder line
 * for caps references. */
#pragma once

#include "tvx-caps.h"
#include "tvx-glue.hh"

TVX_DEFINE_REF_OPS (TvxCaps, tvx_caps_ref, tvx_caps_unref);

namespace tvx {

/* NULL, a set without features and exactly { memory:SystemMemory } all mean system memory. */
bool caps_features_is_system_memory (const TvxCapsFeatures *features) noexcept;
/* The shared TVX_CAPS_FEATURES_ANY and TVX_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY sets. */
bool caps_features_is_static (const TvxCapsFeatures *features) noexcept;

} // namespace tvx
