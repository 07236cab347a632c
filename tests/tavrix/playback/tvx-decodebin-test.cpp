/* decodebin and uridecodebin with the small test elements of
 * tvx-playback-test-elements.hh. Raw pads appear with "pad-added" and "no-more-pads"; a stream
 * nobody decodes gives a missing-plug-in message; nothing decodable gives an
 * error; the "caps" property and "autoplug-continue" stop plugging early;
 * uridecodebin keeps the demuxer's stream ids. */
#include "tavrix/playback/tvx-playback-test-elements.hh"

#include <tvx/app/tvx-app-src.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-element-link.h>
#include <tvx/tvx-error.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-uri.h>

#include <glib/gstdio.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// Gives tvx::RefPtr the ref and unref calls for TvxCaps. It stands at global scope, ahead of
// pad_added_cb and the "caps" test, which both hold caps that way.
TVX_DEFINE_REF_OPS (TvxCaps, tvx_caps_ref, tvx_caps_unref);

namespace {

using namespace playtest;

/* ---- the fixture: a file, decodebin or uridecodebin, a fakesink per pad ---- */

struct Exposed {
  std::string caps;
  std::string stream_id;
  std::atomic<int> buffers{ 0 };
  std::atomic<int> first_byte{ -1 };
};

// Fixture with the common course of a test: write_streams fills the temporary file, build puts the
// decoding bin in the pipeline, and run plays it. Meanwhile pad_added_cb hangs a fakesink on each
// new pad and count_cb records what reaches it. Tests then read exposed_ under lock_.
class DecodeBin : public ::testing::Test {
protected:
  static void SetUpTestSuite ()
  {
    testel::init_framework ();
    register_test_elements ();
  }

  void SetUp () override
  {
    char *path = nullptr;
    int fd = g_file_open_tmp ("decodebin-XXXXXX.txt", &path, nullptr);
    ASSERT_GE (fd, 0);
    // Only the name is needed: write_streams fills the file through its path. Until then it has no
    // bytes, which is the state EmptyFile plays it in.
    close (fd);
    file_ = path;
    g_free (path);
    pipeline_ = tvx::sink_ref (tvx_pipeline_new (nullptr));
  }

  void TearDown () override
  {
    // The pipeline is stopped and released before the records are deleted, because the probes on
    // the sinks hold plain pointers to them. The check covers a SetUp that gave up before making a
    // pipeline.
    if (pipeline_)
      tvx_element_set_state (pipeline_.get (), TVX_STATE_NULL);
    pipeline_.reset ();
    sinks_.clear ();
    for (Exposed *e : exposed_)
      delete e;
    g_unlink (file_.c_str ());
  }

  // The text is the whole content: media types separated by ";", one for each stream the test
  // wants. With -1 the length is taken from the string, so no terminating zero is written.
  void write_streams (const char *types) { ASSERT_TRUE (g_file_set_contents (file_.c_str (), types, -1, nullptr)); }

  static TvxPadProbeReturn count_cb (TvxPad *pad, TvxPadProbeInfo *info, gpointer data) noexcept
  {
    auto *e = static_cast<Exposed *> (data);
    if (TVX_PAD_PROBE_INFO_TYPE (info) & TVX_PAD_PROBE_TYPE_BUFFER) {
      TvxMapInfo map;
      TvxBuffer *buffer = TVX_PAD_PROBE_INFO_BUFFER (info);
      if (tvx_buffer_map (buffer, &map, TVX_MAP_READ)) {
        // Each mapped buffer overwrites the value, so the last one counts. An empty buffer gives
        // -1, since it has no byte to read.
        e->first_byte = map.size ? map.data[0] : -1;
        tvx_buffer_unmap (buffer, &map);
      }
      e->buffers++;
    }
    (void) pad;
    return TVX_PAD_PROBE_OK;
  }

  // Turns a new pad into a record and a running fakesink. The order matters: record, add to the
  // pipeline, probe, link, and only then the state, so the sink is complete before data comes.
  static void pad_added_cb (TvxElement *, TvxPad *pad, gpointer data) noexcept
  {
    auto *self = static_cast<DecodeBin *> (data);
    auto *e = new Exposed ();
    tvx::RefPtr<TvxCaps> caps (tvx_pad_get_current_caps (pad));
    if (caps) {
      char *text = tvx_caps_to_string (caps.get ());
      e->caps = text;
      g_free (text);
    }
    char *id = tvx_pad_get_stream_id (pad);
    e->stream_id = tvx::to_string (id);
    g_free (id);
    TvxElement *sink = tvx_element_factory_make ("fakesink", nullptr);
    {
      // The lock covers just the two pushes; adding, linking and the state change below run
      // without it. sinks_ takes a reference of its own, which lets the replay test remove a sink
      // from the pipeline and still hold it.
      std::scoped_lock guard (self->lock_);
      self->exposed_.push_back (e);
      self->sinks_.push_back (tvx::make_ref (sink));
    }
    g_object_set (sink, "sync", FALSE, nullptr);
    tvx_bin_add (TVX_BIN (self->pipeline_.get ()), sink);
    TvxPad *sinkpad = tvx_element_get_static_pad (sink, "sink");
    // Set before the link is made, so the count starts with the very first buffer.
    tvx_pad_add_probe (sinkpad, TVX_PAD_PROBE_TYPE_BUFFER, count_cb, e, nullptr);
    EXPECT_EQ (tvx_pad_link (pad, sinkpad), TVX_PAD_LINK_OK);
    tvx_object_unref (sinkpad);
    // The sink was made while the pipeline was already changing state, so it has to be brought up
    // to its parent's state or it would not take part in the run.
    tvx_element_sync_state_with_parent (sink);
  }

  static void no_more_pads_cb (TvxElement *, gpointer data) noexcept
  {
    static_cast<DecodeBin *> (data)->no_more_pads_++;
  }

  /* filesrc ! decodebin, or uridecodebin alone; returns the decoding bin */
  TvxElement *build (bool uri)
  {
    TvxElement *bin;
    if (uri) {
      bin = tvx_element_factory_make ("uridecodebin", nullptr);
      char *u = g_filename_to_uri (file_.c_str (), nullptr, nullptr);
      g_object_set (bin, "uri", u, nullptr);
      g_free (u);
      tvx_bin_add (TVX_BIN (pipeline_.get ()), bin);
    } else {
      TvxElement *src = tvx_element_factory_make ("filesrc", nullptr);
      g_object_set (src, "location", file_.c_str (), nullptr);
      bin = tvx_element_factory_make ("decodebin", nullptr);
      tvx_bin_add_many (TVX_BIN (pipeline_.get ()), src, bin, nullptr);
      EXPECT_TRUE (tvx_element_link (src, bin));
    }
    // Connected here, before run starts the pipeline, so that no pad appears unseen.
    g_signal_connect (bin, "pad-added", G_CALLBACK (pad_added_cb), this);
    g_signal_connect (bin, "no-more-pads", G_CALLBACK (no_more_pads_cb), this);
    return bin;
  }

  /* Plays to EOS or ERROR; answers the end and the missing-plug-in details. */
  TvxMessageType run (std::vector<std::string> *missing, GError **error = nullptr)
  {
    tvx_element_set_state (pipeline_.get (), TVX_STATE_PLAYING);
    tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline_.get ()));
    for (;;) {
      // The 10 s start afresh with every message, so they limit the silence between messages and
      // not the whole run.
      tvx::RefPtr<TvxMessage> m (tvx_bus_timed_pop_filtered (
          bus.get (), 10 * TVX_SECOND, TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR | TVX_MESSAGE_ELEMENT)));
      // The 0 equals neither EOS nor ERROR, so a stalled pipeline fails the caller's comparison
      // instead of hanging the test.
      if (!m)
        return TvxMessageType (0);
      /* extended types share bits with the ones asked for */
      TvxMessageType type = TVX_MESSAGE_TYPE (m.get ());
      if (type != TVX_MESSAGE_EOS && type != TVX_MESSAGE_ERROR && type != TVX_MESSAGE_ELEMENT)
        continue;
      if (TVX_MESSAGE_TYPE (m.get ()) == TVX_MESSAGE_ELEMENT) {
        const TvxStructure *s = tvx_message_get_structure (m.get ());
        // Callers that pass no vector ignore these messages; any other element message is dropped
        // as well.
        if (s && tvx_structure_has_name (s, "missing-plugin") && missing) {
          const TvxCaps *detail = nullptr;
          const GValue *v = tvx_structure_get_value (s, "detail");
          // The type is checked before the value is read as caps; a missing or different "detail"
          // shows up as "(none)" in the text.
          if (v && G_VALUE_HOLDS (v, TVX_TYPE_CAPS))
            detail = static_cast<const TvxCaps *> (g_value_get_boxed (v));
          char *text = detail ? tvx_caps_to_string (detail) : g_strdup ("(none)");
          // Joins type, caps and name with spaces: "decoder", "test/x-unknown" and "test/x-unknown
          // decoder" become "decoder test/x-unknown test/x-unknown decoder", the form MissingCase
          // expects.
          missing->push_back (std::string (tvx_structure_get_string (s, "type")) + " " + text + " " +
                              tvx_structure_get_string (s, "name"));
          g_free (text);
        }
        continue;
      }
      // Filled in only on ERROR and only if asked for; the caller then owns the error and clears
      // it.
      if (TVX_MESSAGE_TYPE (m.get ()) == TVX_MESSAGE_ERROR && error)
        tvx_message_parse_error (m.get (), error, nullptr);
      return TVX_MESSAGE_TYPE (m.get ());
    }
  }

  std::string file_;
  tvx::RefPtr<TvxElement> pipeline_;
  // Needed because pads can be added from a thread other than the test's.
  std::mutex lock_;
  std::vector<Exposed *> exposed_; /* under lock_ */
  std::vector<tvx::RefPtr<TvxElement>> sinks_; /* under lock_ */
  // A count rather than a flag, so a signal given twice in one run, or once in each of two runs,
  // can be told apart.
  std::atomic<int> no_more_pads_{ 0 };
};

TEST_F (DecodeBin, PlugsDemuxerAndDecodersAndGivesRawPads)
{
  write_streams ("test/x-enc-a;test/x-enc-b");
  TvxElement *dbin = build (false);
  std::vector<std::string> missing;
  ASSERT_EQ (run (&missing), TVX_MESSAGE_EOS);
  EXPECT_TRUE (missing.empty ());
  EXPECT_EQ (no_more_pads_.load (), 1);
  std::scoped_lock guard (lock_);
  ASSERT_EQ (exposed_.size (), 2u);
  std::map<std::string, int> bytes_by_caps;
  for (Exposed *e : exposed_) {
    EXPECT_EQ (e->buffers.load (), buffers_per_stream) << e->caps;
    // Keyed by the media type, the text before the first comma, so the checks below do not depend
    // on which pad came first. Without a comma the whole text is the key.
    bytes_by_caps[e->caps.substr (0, e->caps.find (','))] = e->first_byte;
  }
  EXPECT_EQ (bytes_by_caps["video/x-raw"], 0);
  EXPECT_EQ (bytes_by_caps["audio/x-raw"], 1);
  /* the pads are named in order and the chain holds demuxer, queues and decoders */
  tvx::RefPtr<TvxPad> src0 (tvx_element_get_static_pad (dbin, "src_0"));
  tvx::RefPtr<TvxPad> src1 (tvx_element_get_static_pad (dbin, "src_1"));
  EXPECT_TRUE (src0 && src1);
  // Counts direct children only: 1 + 1 + 2 + 2 = 6, so a leftover or an additional element fails
  // the test.
  EXPECT_EQ (TVX_BIN (dbin)->numchildren, 6); /* typefind, demuxer, 2 queues, 2 decoders */
}

// One row: the streams in the file, how many pads must appear, and how the run must end.
struct MissingCase {
  const char *streams;
  size_t exposed;
  const char *missing;       /* the missing-plug-in detail expected */
  TvxMessageType end;
};

class DecodeBinMissing : public DecodeBin, public ::testing::WithParamInterface<MissingCase> {};

TEST_P (DecodeBinMissing, PostsMissingPluginAndErrorsOnlyWhenNothingPlays)
{
  const MissingCase &c = GetParam ();
  write_streams (c.streams);
  build (false);
  std::vector<std::string> missing;
  GError *error = nullptr;
  EXPECT_EQ (run (&missing, &error), c.end);
  // Exactly one message: a stream that cannot be decoded must not be reported twice.
  ASSERT_EQ (missing.size (), 1u);
  EXPECT_EQ (missing[0], c.missing);
  if (c.end == TVX_MESSAGE_ERROR) {
    ASSERT_NE (error, nullptr);
    EXPECT_TRUE (g_error_matches (error, TVX_CORE_ERROR, TVX_CORE_ERROR_MISSING_PLUGIN)) << error->message;
    // When nothing could be plugged the signal must not come at all, as there are no pads to
    // complete.
    EXPECT_EQ (no_more_pads_.load (), 0);
  }
  g_clear_error (&error);
  std::scoped_lock guard (lock_);
  EXPECT_EQ (exposed_.size (), c.exposed);
}

// In the first row stream a still plays, so the run reaches EOS with one pad. In the second the
// unknown stream is alone and the run ends in an error.
INSTANTIATE_TEST_SUITE_P (Table, DecodeBinMissing, ::testing::Values (
    MissingCase{ "test/x-enc-a;test/x-unknown", 1, "decoder test/x-unknown test/x-unknown decoder", TVX_MESSAGE_EOS },
    MissingCase{ "test/x-unknown", 0, "decoder test/x-unknown test/x-unknown decoder", TVX_MESSAGE_ERROR }));

gboolean
stop_at_b_cb (TvxElement *, TvxPad *, TvxCaps *caps, gpointer) noexcept
{
  // FALSE stops the plugging at these caps, and the pad is exposed with them as they are. Every
  // other type answers TRUE and goes on.
  return !g_str_equal (tvx_structure_get_name (tvx_caps_get_structure (caps, 0)), "test/x-enc-b");
}

TEST_F (DecodeBin, CapsPropertyAndAutoplugContinueStopEarly)
{
  write_streams ("test/x-enc-a;test/x-enc-b");
  TvxElement *dbin = build (false);
  /* stream a stops at its encoded caps through "caps", stream b through the signal */
  tvx::RefPtr<TvxCaps> caps (tvx_caps_from_string ("test/x-enc-a; video/x-raw; audio/x-raw"));
  // test/x-enc-b is left out of the list on purpose: only the signal handler can then account for
  // stream b staying encoded.
  g_object_set (dbin, "caps", caps.get (), nullptr);
  g_signal_connect (dbin, "autoplug-continue", G_CALLBACK (stop_at_b_cb), nullptr);
  ASSERT_EQ (run (nullptr), TVX_MESSAGE_EOS);
  std::scoped_lock guard (lock_);
  std::vector<std::string> got;
  for (Exposed *e : exposed_)
    got.push_back (e->caps);
  // Sorted because the two pads may be recorded in either order.
  std::sort (got.begin (), got.end ());
  EXPECT_EQ (got, (std::vector<std::string>{ "test/x-enc-a", "test/x-enc-b" }));
}

TEST_F (DecodeBin, UriDecodeBinReadsAFileAndKeepsTheDemuxersStreamIds)
{
  write_streams ("test/x-enc-a;test/x-enc-b");
  build (true);
  ASSERT_EQ (run (nullptr), TVX_MESSAGE_EOS);
  EXPECT_EQ (no_more_pads_.load (), 1);
  std::scoped_lock guard (lock_);
  ASSERT_EQ (exposed_.size (), 2u);
  std::vector<std::string> ids;
  for (Exposed *e : exposed_) {
    ids.push_back (e->stream_id);
    EXPECT_EQ (e->buffers.load (), buffers_per_stream);
  }
  // The ids are compared as a sorted set, so only their values matter and not the order of the
  // pads.
  std::sort (ids.begin (), ids.end ());
  EXPECT_EQ (ids, (std::vector<std::string>{ "s/000", "s/001" }));
}

// Feeds the same kind of stream list as the file tests, but from memory: the handler pushes one
// buffer with the text and ends the stream, and the rest runs as with a file.
TEST_F (DecodeBin, UriDecodeBinFeedsFromAnAppSrcTheApplicationSetsUp)
{
  TvxElement *bin = tvx_element_factory_make ("uridecodebin", nullptr);
  g_object_set (bin, "uri", "appsrc://", nullptr);
  tvx_bin_add (TVX_BIN (pipeline_.get ()), bin);
  g_signal_connect (bin, "pad-added", G_CALLBACK (pad_added_cb), this);
  /* "source-setup" hands over the source before it runs: pushes made now wait for it */
  g_signal_connect (bin, "source-setup", G_CALLBACK (+[] (TvxElement *, TvxElement *source, gpointer) {
                      ASSERT_TRUE (TVX_IS_APP_SRC (source));
                      const char text[] = "test/x-enc-b";
                      // Leaves out the terminating zero: sizeof text is 13, so 12 bytes are
                      // allocated and filled, just as write_streams would put them in a file.
                      TvxBuffer *buffer = tvx_buffer_new_allocate (nullptr, sizeof text - 1, nullptr);
                      tvx_buffer_fill (buffer, 0, text, sizeof text - 1);
                      tvx_app_src_push_buffer (TVX_APP_SRC (source), buffer);
                      // Queued behind the buffer, so the source first delivers the text and then
                      // ends; the run needs this to reach EOS.
                      tvx_app_src_end_of_stream (TVX_APP_SRC (source));
                    }),
                    nullptr);
  ASSERT_EQ (run (nullptr), TVX_MESSAGE_EOS);
  std::scoped_lock guard (lock_);
  ASSERT_EQ (exposed_.size (), 1u);
  // "audio/x-raw" has 11 characters; the fields that follow it in the caps are not compared.
  EXPECT_EQ (exposed_[0]->caps.substr (0, 11), "audio/x-raw");
  EXPECT_EQ (exposed_[0]->buffers.load (), buffers_per_stream);
}

// Plays the same pipeline twice with one stream. The records of the first run are kept, so the
// totals at the end cover both runs.
TEST_F (DecodeBin, ReplaysAfterGoingBackToReady)
{
  write_streams ("test/x-enc-a");
  TvxElement *dbin = build (false);
  ASSERT_EQ (run (nullptr), TVX_MESSAGE_EOS);
  // SUCCESS means the change is complete on return, so the checks that follow see the bin after
  // its cleanup.
  ASSERT_EQ (tvx_element_set_state (pipeline_.get (), TVX_STATE_READY), TVX_STATE_CHANGE_SUCCESS);
  /* the pads of the first run are gone */
  tvx::RefPtr<TvxPad> old (tvx_element_get_static_pad (dbin, "src_0"));
  EXPECT_EQ (old, nullptr);
  /* the application's sinks of the old pads go too */
  for (auto &sink : sinks_) {
    // Each sink is shut down before it leaves the pipeline, since afterwards the pipeline no
    // longer changes its state. The next run makes a new sink through pad_added_cb.
    tvx_element_set_state (sink.get (), TVX_STATE_NULL);
    tvx_bin_remove (TVX_BIN (pipeline_.get ()), sink.get ());
  }
  sinks_.clear ();
  GError *error = nullptr;
  ASSERT_EQ (run (nullptr, &error), TVX_MESSAGE_EOS) << (error ? error->message : "");
  std::scoped_lock guard (lock_);
  // One pad from each run: 1 + 1 = 2 records, and likewise two "no-more-pads" signals.
  EXPECT_EQ (exposed_.size (), 2u);
  EXPECT_EQ (no_more_pads_.load (), 2);
}

struct BadUriCase {
  const char *uri;
  // Kept as a function because the table is built before the framework is started; the quark is
  // fetched when the test runs.
  GQuark (*domain) ();
  int code;
};

class UriDecodeBinBadUri : public DecodeBin, public ::testing::WithParamInterface<BadUriCase> {};

TEST_P (UriDecodeBinBadUri, FailsWithAnError)
{
  TvxElement *bin = tvx_element_factory_make ("uridecodebin", nullptr);
  g_object_set (bin, "uri", GetParam ().uri, nullptr);
  tvx_bin_add (TVX_BIN (pipeline_.get ()), bin);
  // The failure must come back from the state change itself, not only later as a message.
  EXPECT_EQ (tvx_element_set_state (pipeline_.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
  tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline_.get ()));
  tvx::RefPtr<TvxMessage> m (tvx_bus_timed_pop_filtered (bus.get (), TVX_SECOND, TVX_MESSAGE_ERROR));
  ASSERT_TRUE (m);
  GError *error = nullptr;
  tvx_message_parse_error (m.get (), &error, nullptr);
  EXPECT_TRUE (g_error_matches (error, GetParam ().domain (), GetParam ().code)) << error->message;
  g_clear_error (&error);
  /* one failure is one error */
  tvx::RefPtr<TvxMessage> second (tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_ERROR));
  EXPECT_FALSE (second);
}

INSTANTIATE_TEST_SUITE_P (Table, UriDecodeBinBadUri, ::testing::Values (
    BadUriCase{ "nosuchscheme://x/y", tvx_core_error_quark, TVX_CORE_ERROR_MISSING_PLUGIN },
    BadUriCase{ "not a uri", tvx_resource_error_quark, TVX_RESOURCE_ERROR_NOT_FOUND },
    BadUriCase{ "file://remotehost/etc/passwd", tvx_resource_error_quark, TVX_RESOURCE_ERROR_NOT_FOUND },
    /* a file that cannot be opened: the source's start fails once */
    BadUriCase{ "file:///nonexistent/missing.tvxm", tvx_resource_error_quark, TVX_RESOURCE_ERROR_NOT_FOUND }));

/* An empty file: the stream ends before its type is known. Every way of
 * playing it fails with an error instead of waiting for a preroll for ever. */
struct EmptyCase {
  // Also becomes the end of the test's name through the function given with the table, so it has
  // to be unique and made of letters, digits or underscores.
  const char *name;
  const char *description; /* %s: the file's path, or its URI */
  bool uri;
};

class EmptyFile : public DecodeBin, public ::testing::WithParamInterface<EmptyCase> {};

// Never calls write_streams, so the file from SetUp stays at zero bytes. The pipeline is built
// from the row's text instead of by build.
TEST_P (EmptyFile, FailsWithTypeNotFound)
{
  tvx::CharPtr where (GetParam ().uri ? g_filename_to_uri (file_.c_str (), nullptr, nullptr)
                                      : g_strdup (file_.c_str ()));
  tvx::CharPtr description (g_strdup_printf (GetParam ().description, where.get ()));
  GError *error = nullptr;
  // Takes the place of the pipeline SetUp made, so run plays this one and TearDown stops it.
  pipeline_ = tvx::sink_ref (tvx_parse_launch (description.get (), &error));
  // The same variable is handed to run next, so it must still be null for the new error to be
  // stored in it.
  ASSERT_EQ (error, nullptr) << error->message;
  ASSERT_EQ (run (nullptr, &error), TVX_MESSAGE_ERROR);
  EXPECT_TRUE (g_error_matches (error, TVX_STREAM_ERROR, TVX_STREAM_ERROR_TYPE_NOT_FOUND)) << error->message;
  EXPECT_STREQ (error->message, "Stream contains no data.");
  g_clear_error (&error);
}

INSTANTIATE_TEST_SUITE_P (
    Table, EmptyFile,
    ::testing::Values (EmptyCase{ "typefind", "filesrc location=\"%s\" ! typefind ! fakesink", false },
                       EmptyCase{ "decodebin", "filesrc location=\"%s\" ! decodebin ! fakesink", false },
                       EmptyCase{ "uridecodebin", "uridecodebin uri=\"%s\" ! fakesink", true },
                       EmptyCase{ "playbin", "playbin uri=\"%s\"", true }),
    [] (const ::testing::TestParamInfo<EmptyCase> &info) { return std::string (info.param.name); });

} // namespace
