/* Samples: what they hold, copies, and the info structure's ownership. */
#include <gtest/gtest.h>
#include <tvx/tvx-sample.h>

// One buffer's reference count is followed through the life of a sample: the sample adds a
// reference, a copy shares the same buffer, and each of them gives its reference back when it lets
// go. The info structure behaves differently, since it belongs to a single sample and is
// duplicated for the copy.
TEST (TvxSample, HoldsItsPartsAndCopiesShareThem)
{
  g_autoptr (TvxBuffer) buf = tvx_buffer_new_memdup ("data", 4);
  g_autoptr (TvxCaps) caps = tvx_caps_from_string ("video/x-raw, width=(int)320");
  ASSERT_NE (caps, nullptr);
  TvxSegment seg;
  tvx_segment_init (&seg, TVX_FORMAT_BYTES);
  seg.start = 42;
  // The info structure is handed over here and gets no cleanup of its own, while buf and caps stay
  // owned by their g_autoptr variables.
  TvxSample *sample = tvx_sample_new (buf, caps, &seg, tvx_structure_new_empty ("info"));
  ASSERT_NE (sample, nullptr);
  EXPECT_EQ (tvx_sample_get_buffer (sample), buf);
  EXPECT_EQ (tvx_sample_get_caps (sample), caps);
  // One reference is the local variable's, the other the sample's.
  EXPECT_EQ (TVX_MINI_OBJECT_REFCOUNT_VALUE (buf), 2);
  EXPECT_EQ (tvx_sample_get_segment (sample)->format, TVX_FORMAT_BYTES);
  EXPECT_EQ (tvx_sample_get_segment (sample)->start, 42u);
  EXPECT_TRUE (tvx_structure_has_name (tvx_sample_get_info (sample), "info"));
  EXPECT_EQ (tvx_sample_get_buffer_list (sample), nullptr);

  /* the info follows the sample's writability */
  EXPECT_TRUE (tvx_structure_is_writable (tvx_sample_get_info (sample)));
  TvxSample *ref = tvx_sample_ref (sample);
  EXPECT_FALSE (tvx_structure_is_writable (tvx_sample_get_info (sample)));
  // The reference held by ref is used up by this call, so only copy and sample are released at the
  // end.
  TvxSample *copy = tvx_sample_make_writable (ref);
  ASSERT_NE (copy, sample);
  EXPECT_EQ (tvx_sample_get_buffer (copy), buf);
  EXPECT_NE (tvx_sample_get_info (copy), tvx_sample_get_info (sample));
  EXPECT_TRUE (tvx_segment_is_equal (tvx_sample_get_segment (copy), tvx_sample_get_segment (sample)));

  g_autoptr (TvxBufferList) list = tvx_buffer_list_new ();
  tvx_sample_set_buffer_list (copy, list);
  // With the copy alive the count was 3: the local variable, sample and copy. Clearing the field
  // brings it back to 2.
  tvx_sample_set_buffer (copy, nullptr);
  tvx_sample_set_caps (copy, nullptr);
  EXPECT_EQ (tvx_sample_get_buffer_list (copy), list);
  EXPECT_EQ (tvx_sample_get_buffer (copy), nullptr);
  EXPECT_EQ (TVX_MINI_OBJECT_REFCOUNT_VALUE (buf), 2) << "the copy dropped its reference";
  EXPECT_TRUE (tvx_sample_set_info (copy, nullptr));
  EXPECT_EQ (tvx_sample_get_info (copy), nullptr);
  tvx_sample_unref (copy);
  tvx_sample_unref (sample);
  EXPECT_EQ (TVX_MINI_OBJECT_REFCOUNT_VALUE (buf), 1);
}

TEST (TvxSample, DefaultsToAnEmptyTimeSample)
{
  g_autoptr (TvxSample) sample = tvx_sample_new (nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ (tvx_sample_get_buffer (sample), nullptr);
  EXPECT_EQ (tvx_sample_get_caps (sample), nullptr);
  EXPECT_EQ (tvx_sample_get_info (sample), nullptr);
  EXPECT_EQ (tvx_sample_get_segment (sample)->format, TVX_FORMAT_TIME);
  EXPECT_STREQ (g_type_name (TVX_TYPE_SAMPLE), "TvxSample");
}
