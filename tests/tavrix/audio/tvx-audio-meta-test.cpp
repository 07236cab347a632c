/* TvxAudioMeta: plane offsets of non-interleaved audio, defaults, planes that
 * do not fit or overlap, and more channels than the inline offsets hold. */
#include <gtest/gtest.h>
#include <tvx/tvx-init.h>
#include <tvx/audio/tvx-audio-meta.h>

namespace {

class AudioMeta : public testing::Test {
protected:
  static void SetUpTestSuite () { tvx_init (nullptr, nullptr); }

  // Builds info for 16-bit planar audio, so one sample takes 2 bytes in its channel's plane. The
  // layout is set before set_format, and the tests rely on that call keeping it.
  static TvxAudioInfo
  planar (gint channels)
  {
    TvxAudioInfo info;
    tvx_audio_info_init (&info);
    info.layout = TVX_AUDIO_LAYOUT_NON_INTERLEAVED;
    tvx_audio_info_set_format (&info, TVX_AUDIO_FORMAT_S16LE, 8000, channels, nullptr);
    return info;
  }
};

TEST_F (AudioMeta, PlanesDefaultToConsecutive)
{
  TvxAudioInfo info = planar (2);
  // Each plane is 10 samples * 2 bytes = 20 bytes, so two planes fill the 40 bytes and the second
  // starts at 20.
  g_autoptr (TvxBuffer) buf = tvx_buffer_new_allocate (nullptr, 40, nullptr);
  TvxAudioMeta *meta = tvx_buffer_add_audio_meta (buf, &info, 10, nullptr);
  ASSERT_NE (meta, nullptr);
  EXPECT_EQ (meta->info.bpf, 4);
  EXPECT_EQ (meta->info.flags, TVX_AUDIO_FLAG_NONE);
  ASSERT_NE (meta->offsets, nullptr);
  EXPECT_EQ (meta->offsets[0], 0u);
  EXPECT_EQ (meta->offsets[1], 20u);
  EXPECT_EQ (tvx_buffer_get_audio_meta (buf), meta);
}

TEST_F (AudioMeta, RefusesPlanesOutsideTheBufferOrOverlapping)
{
  TvxAudioInfo info = planar (2);
  g_autoptr (TvxBuffer) buf = tvx_buffer_new_allocate (nullptr, 40, nullptr);
  // The second plane would cover bytes 30 to 49, past the end at 40.
  const gsize outside[] = { 0, 30 };
  // Both planes fit the buffer but share bytes 10 to 19.
  const gsize overlap[] = { 0, 10 };
  // Adding the 20-byte plane size to this offset wraps round to 15, so a bounds check by plain
  // addition would let it through.
  const gsize huge[] = { 0, G_MAXSIZE - 4 };
  EXPECT_EQ (tvx_buffer_add_audio_meta (buf, &info, 10, outside), nullptr);
  EXPECT_EQ (tvx_buffer_add_audio_meta (buf, &info, 10, overlap), nullptr);
  EXPECT_EQ (tvx_buffer_add_audio_meta (buf, &info, 10, huge), nullptr);
  // 11 samples need 22 bytes a plane, 44 in all.
  EXPECT_EQ (tvx_buffer_add_audio_meta (buf, &info, 11, nullptr), nullptr);
  EXPECT_EQ (tvx_buffer_get_n_meta (buf, TVX_AUDIO_META_API_TYPE), 0u);
}

TEST_F (AudioMeta, ManyChannelsAndCopies)
{
  TvxAudioInfo info = planar (12);
  EXPECT_EQ (info.flags, TVX_AUDIO_FLAG_UNPOSITIONED);
  // 12 planes of 4 samples * 2 bytes are 8 bytes each, which puts the last one at 11 * 8 = 88.
  g_autoptr (TvxBuffer) buf = tvx_buffer_new_allocate (nullptr, 12 * 8, nullptr);
  TvxAudioMeta *meta = tvx_buffer_add_audio_meta (buf, &info, 4, nullptr);
  ASSERT_NE (meta, nullptr);
  EXPECT_EQ (meta->offsets[11], 88u);
  g_autoptr (TvxBuffer) copy = tvx_buffer_copy (buf);
  TvxAudioMeta *cm = tvx_buffer_get_audio_meta (copy);
  ASSERT_NE (cm, nullptr);
  // The copy must own its offsets array, because either buffer may be freed before the other.
  EXPECT_NE (cm->offsets, meta->offsets);
  EXPECT_EQ (cm->offsets[11], 88u);
  EXPECT_EQ (cm->samples, 4u);
}

TEST_F (AudioMeta, InterleavedHasNoOffsets)
{
  TvxAudioInfo info;
  tvx_audio_info_init (&info);
  tvx_audio_info_set_format (&info, TVX_AUDIO_FORMAT_F32LE, 8000, 2, nullptr);
  g_autoptr (TvxBuffer) buf = tvx_buffer_new_allocate (nullptr, 80, nullptr);
  const gsize offsets[] = { 0, 40 };
  // Interleaved channels share one block, so plane offsets are refused even when they would fit.
  EXPECT_EQ (tvx_buffer_add_audio_meta (buf, &info, 10, offsets), nullptr);
  TvxAudioMeta *meta = tvx_buffer_add_audio_meta (buf, &info, 10, nullptr);
  ASSERT_NE (meta, nullptr);
  EXPECT_EQ (meta->offsets, nullptr);
}

} // namespace
