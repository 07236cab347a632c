/* The test sources plug-in: its element types and what they share. */
#pragma once

#include <tvx/tvx-caps.h>
#include <tvx/tvx-glue.hh>

G_BEGIN_DECLS

GType tvx_video_test_src_get_type (void);
GType tvx_audio_test_src_get_type (void);
GType tvx_video_test_src_pattern_get_type (void);
GType tvx_audio_test_src_wave_get_type (void);

G_END_DECLS

namespace tvx::testsrcs {

/* A small deterministic generator (xorshift64*): the same seed gives the same
 * bytes on every run and machine. */
struct Noise {
  guint64 state;
  explicit Noise (guint64 seed) noexcept : state (seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull)
  {
    if (state == 0)
      state = 1;
  }
  guint32
  next () noexcept
  {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return guint32 ((state * 0x2545F4914F6CDD1Dull) >> 32);
  }
};

/* The seed of the noise patterns: fixed, so runs compare equal. */
constexpr guint64 noise_seed = 0x7476786dull;

} // namespace tvx::testsrcs
