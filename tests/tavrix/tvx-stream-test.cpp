/* Streams and stream collections: properties and their notifies, random ids,
 * ownership of added streams, re-emitted notifies, printing in records. */
#include <gtest/gtest.h>
#include <tvx/tvx-stream-collection.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-glue.hh>

namespace {

// A notify handler that adds one to the int passed as user data, which must outlive any emission.
void
count_cb (GObject *, GParamSpec *, gpointer data)
{
  ++*static_cast<int *> (data);
}

// Writes the stream's id and the property name as "id:property". Each call overwrites the last, so
// the string shows the most recent notify and not how many there were.
void
stream_notify_cb (TvxStreamCollection *, TvxStream *stream, GParamSpec *pspec, gpointer data)
{
  auto *seen = static_cast<std::string *> (data);
  *seen = std::string (tvx_stream_get_stream_id (stream)) + ":" + g_param_spec_get_name (pspec);
}

} // namespace

TEST (TvxStream, PropertiesAndNotifyOnChangeOnly)
{
  g_autoptr (TvxCaps) caps = tvx_caps_from_string ("audio/x-raw");
  // A new stream starts with a floating reference. sink_ref turns it into one owned by the holder,
  // which releases it at the end of the test.
  auto stream = tvx::sink_ref (tvx_stream_new ("demux/audio_0", caps, TVX_STREAM_TYPE_AUDIO, TVX_STREAM_FLAG_SPARSE));
  EXPECT_STREQ (tvx_stream_get_stream_id (stream.get ()), "demux/audio_0");
  EXPECT_EQ (tvx_stream_get_stream_type (stream.get ()), TVX_STREAM_TYPE_AUDIO);
  EXPECT_EQ (tvx_stream_get_stream_flags (stream.get ()), TVX_STREAM_FLAG_SPARSE);
  // The getter returns a new reference, hence the g_autoptr, whereas the id above is borrowed from
  // the stream and must not be freed.
  g_autoptr (TvxCaps) got = tvx_stream_get_caps (stream.get ());
  EXPECT_EQ (got, caps);
  EXPECT_EQ (tvx_stream_get_tags (stream.get ()), nullptr);

  int notifies = 0;
  g_signal_connect (stream.get (), "notify::stream-flags", G_CALLBACK (count_cb), &notifies);
  // Setting the value it already has must stay silent, so handlers run only on real changes.
  tvx_stream_set_stream_flags (stream.get (), TVX_STREAM_FLAG_SPARSE);
  EXPECT_EQ (notifies, 0);
  tvx_stream_set_stream_flags (stream.get (), TVX_STREAM_FLAG_SELECT);
  EXPECT_EQ (notifies, 1);

  g_autoptr (TvxTagList) tags = tvx_tag_list_new (TVX_TAG_LANGUAGE_CODE, "en", nullptr);
  g_object_set (stream.get (), "tags", tags, nullptr);
  g_autoptr (TvxTagList) got_tags = tvx_stream_get_tags (stream.get ());
  EXPECT_EQ (got_tags, tags);
  g_autofree char *id = nullptr;
  // Reading a string through g_object_get gives a copy that the caller frees, unlike the direct
  // getter.
  g_object_get (stream.get (), "stream-id", &id, nullptr);
  EXPECT_STREQ (id, "demux/audio_0");
}

TEST (TvxStream, RandomIdsAndTypeNames)
{
  // A null id asks the stream to generate one. Two streams are made so that their ids can be
  // compared, as no fixed value can be expected.
  auto a = tvx::sink_ref (tvx_stream_new (nullptr, nullptr, TVX_STREAM_TYPE_VIDEO, TVX_STREAM_FLAG_NONE));
  auto b = tvx::sink_ref (tvx_stream_new (nullptr, nullptr, TVX_STREAM_TYPE_VIDEO, TVX_STREAM_FLAG_NONE));
  ASSERT_NE (tvx_stream_get_stream_id (a.get ()), nullptr);
  EXPECT_EQ (strlen (tvx_stream_get_stream_id (a.get ())), 32u);
  EXPECT_STRNE (tvx_stream_get_stream_id (a.get ()), tvx_stream_get_stream_id (b.get ()));
  EXPECT_STREQ (tvx_stream_type_get_name (TVX_STREAM_TYPE_AUDIO), "audio");
  EXPECT_STREQ (tvx_stream_type_get_name (TVX_STREAM_TYPE_VIDEO), "video");
  EXPECT_STREQ (tvx_stream_type_get_name (TVX_STREAM_TYPE_CONTAINER), "container");
  EXPECT_STREQ (tvx_stream_type_get_name (TVX_STREAM_TYPE_TEXT), "text");
  EXPECT_STREQ (tvx_stream_type_get_name (TVX_STREAM_TYPE_UNKNOWN), "unknown");
}

// Adding hands the caller's reference to the collection, whether it was floating or already sunk,
// so neither stream is released here. The weak reference then shows whether the collection's end
// is also the stream's end.
TEST (TvxStreamCollection, OwnsStreamsRefusesDuplicatesReemitsNotify)
{
  auto collection = tvx::sink_ref (tvx_stream_collection_new ("upstream-id"));
  EXPECT_STREQ (tvx_stream_collection_get_upstream_id (collection.get ()), "upstream-id");
  TvxStream *floating = tvx_stream_new ("s1", nullptr, TVX_STREAM_TYPE_AUDIO, TVX_STREAM_FLAG_NONE);
  TvxStream *full = TVX_STREAM (g_object_ref_sink (tvx_stream_new ("s2", nullptr, TVX_STREAM_TYPE_TEXT, TVX_STREAM_FLAG_NONE)));
  GWeakRef weak;
  // A weak reference does not keep the stream alive, so it leaves the ownership under test
  // undisturbed.
  g_weak_ref_init (&weak, full);
  EXPECT_TRUE (tvx_stream_collection_add_stream (collection.get (), floating));
  EXPECT_TRUE (tvx_stream_collection_add_stream (collection.get (), full));
  /* adding it again gives the (extra) reference back to nobody: it is dropped */
  EXPECT_FALSE (tvx_stream_collection_add_stream (collection.get (), TVX_STREAM (g_object_ref (full))));
  ASSERT_EQ (tvx_stream_collection_get_size (collection.get ()), 2u);
  EXPECT_EQ (tvx_stream_collection_get_stream (collection.get (), 1), full);
  EXPECT_EQ (tvx_stream_collection_get_stream (collection.get (), 2), nullptr);

  std::string seen;
  // The detail after "::" limits the handler to one property. The change is made on the stream
  // itself and reaches the handler through the collection.
  g_signal_connect (collection.get (), "stream-notify::stream-flags", G_CALLBACK (stream_notify_cb), &seen);
  tvx_stream_set_stream_flags (full, TVX_STREAM_FLAG_SELECT);
  EXPECT_EQ (seen, "s2:stream-flags");

  // From here on full may point to a finalized object, so the stream is looked up through the weak
  // reference only.
  collection.reset ();
  GObject *still = static_cast<GObject *> (g_weak_ref_get (&weak));
  EXPECT_EQ (still, nullptr); /* the collection held the only reference */
  // g_weak_ref_get returns a strong reference when the object still lives, so a failed check must
  // release it to avoid a leak.
  if (still)
    g_object_unref (still);
  g_weak_ref_clear (&weak);
}

// The object field prints as the stream's id instead of an address, which keeps the text the same
// from run to run and lets it be compared exactly.
TEST (TvxStream, PrintsAsItsIdInRecords)
{
  auto stream = tvx::sink_ref (tvx_stream_new ("src/v", nullptr, TVX_STREAM_TYPE_VIDEO, TVX_STREAM_FLAG_NONE));
  g_autoptr (TvxEvent) ev = tvx_event_new_stream_start ("src/v");
  tvx_event_set_stream (ev, stream.get ());
  g_autofree char *text = tvx_structure_to_string (tvx_event_get_structure (ev));
  EXPECT_STREQ (text, "stream-start, stream-id=(string)src/v, flags=(TvxStreamFlags)none, stream=(TvxStream)src/v;");
}
