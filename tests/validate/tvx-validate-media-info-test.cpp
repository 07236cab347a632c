/* Media info: inspecting a movie (the three playback trials) and a still
 * image, saving and loading the key file, and the comparison with each of
 * its messages. */
#include <gtest/gtest.h>

#include "support/media-test-support.hh"

#include <tvx/validate/tvx-validate-media-info-private.hh>
#include <tvx/validate/tvx-validate-media-info.h>
#include <tvx/validate/validate.h>

namespace {

// Fixture whose state is static, so the suites derived from it use the same media files and the
// same output file. The tests compare exact text, which is why they run inside this process and
// read back what the library wrote.
class MediaInfo : public testing::Test {
protected:
  /* once for the program, whichever suite runs first: the output file is
   * opened at initialisation */
  static void SetUpTestSuite ()
  {
    // GoogleTest calls this for MediaInfo and again for the suite of Compare. Without the early
    // return the second call would replace files and output, while the library went on writing to
    // the path it opened first.
    if (files)
      return;
    files = new mediatest::MediaFiles ();
    output = files->path ("output.txt");
    // Has to come before tvx_validate_init (), which opens the file named here. The line after it
    // drops a TVX_VALIDATE setting inherited from the caller's environment.
    g_setenv ("TVX_VALIDATE_FILE", output.c_str (), TRUE);
    g_unsetenv ("TVX_VALIDATE");
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    /* each audio track is played 0.1 s; the inactive one is held in step
     * with the active one, so the second still has buffers when it is
     * chosen */
    tvx::validate::media_info_set_switch_period (100 * TVX_MSECOND);
    // InspectsAMovie depends on these arguments: it expects a duration of 6 seconds and three
    // child streams.
    files->make_movie ("movie.tvxm", "ball", 10, -1, 75);
    files->make_image ("picture.tvxi");
    // Deleted at exit rather than in a suite teardown, because the next suite still needs the
    // files. The lambda captures nothing, as atexit takes a plain function pointer; files is
    // static and needs no capture.
    atexit ([] { delete files; });
  }

  /* What f printed through the library's output. */
  template <typename F> static std::string printed (F f)
  {
    // The output file grows through the whole run, so its size before the call marks where the new
    // text begins: with 40 bytes before and 65 after, the last 25 are returned. This needs the
    // library's text to have reached the file by the time f returns.
    size_t before = mediatest::read_file (output).size ();
    f ();
    return mediatest::read_file (output).substr (before);
  }

  static mediatest::MediaFiles *files;
  static std::string output;
};

mediatest::MediaFiles *MediaInfo::files = nullptr;
std::string MediaInfo::output;

// Ties init and clear to a scope, so the struct is also cleared when a failed ASSERT leaves the
// test early. Pass get () instead of copying an Info: a copy would hold the same pointers and
// clear them a second time.
struct Info {
  TvxValidateMediaInfo mi;
  Info () { tvx_validate_media_info_init (&mi); }
  ~Info () { tvx_validate_media_info_clear (&mi); }
  TvxValidateMediaInfo *operator->() { return &mi; }
  TvxValidateMediaInfo *get () { return &mi; }
};

std::string
caps_of (const TvxValidateStreamInfo *info)
{
  // Null info or null caps skip the conversion. The CharPtr owns the converted string, and callers
  // receive a std::string that outlives it.
  tvx::CharPtr text (info && info->caps ? tvx_caps_to_string (info->caps) : nullptr);
  return tvx::to_string (text.get ());
}

TEST_F (MediaInfo, InspectsAMovie)
{
  Info info;
  GError *error = nullptr;
  EXPECT_TRUE (tvx_validate_media_info_inspect_uri (info.get (), files->uri ("movie.tvxm").c_str (), FALSE, &error));
  EXPECT_EQ (error, nullptr);
  EXPECT_STREQ (info->uri, files->uri ("movie.tvxm").c_str ());
  EXPECT_EQ (info->duration, 6 * TVX_SECOND);
  EXPECT_EQ (info->file_size, mediatest::read_file (files->path ("movie.tvxm")).size ());
  EXPECT_TRUE (info->seekable);
  EXPECT_FALSE (info->is_image);
  // The text after << is evaluated only if the expectation fails, and then the pointer is not
  // null.
  EXPECT_EQ (info->playback_error, nullptr) << info->playback_error;
  EXPECT_EQ (info->reverse_playback_error, nullptr) << info->reverse_playback_error;
  EXPECT_EQ (info->track_switch_error, nullptr) << info->track_switch_error;
  // An ASSERT, since the children are read through this pointer below.
  ASSERT_NE (info->stream_info, nullptr);
  EXPECT_EQ (caps_of (info->stream_info), "video/x-tvxm");
  EXPECT_EQ (g_list_length (info->stream_info->children), 3u);

  /* saved and loaded: the children and discover_only are not kept */
  std::string path = files->path ("movie.ini");
  ASSERT_TRUE (tvx_validate_media_info_save (info.get (), path.c_str (), nullptr));
  // The loader returns a struct of its own, released with tvx_validate_media_info_free () and not
  // through an Info.
  TvxValidateMediaInfo *loaded = tvx_validate_media_info_load (path.c_str (), nullptr);
  ASSERT_NE (loaded, nullptr);
  EXPECT_STREQ (loaded->uri, info->uri);
  EXPECT_EQ (loaded->duration, info->duration);
  EXPECT_EQ (loaded->file_size, info->file_size);
  EXPECT_TRUE (loaded->seekable);
  EXPECT_EQ (loaded->playback_error, nullptr) << "an empty value reads as none";
  ASSERT_NE (loaded->stream_info, nullptr);
  EXPECT_EQ (loaded->stream_info->children, nullptr);
  // The loaded side has no children and the inspected side has three, yet the comparison succeeds
  // and prints nothing.
  EXPECT_EQ (printed ([&] { EXPECT_TRUE (tvx_validate_media_info_compare (loaded, info.get ())); }), "");
  tvx_validate_media_info_free (loaded);
}

/* An image gets its duration and caps; no seekability, no trials. */
TEST_F (MediaInfo, InspectsAnImage)
{
  Info info;
  EXPECT_TRUE (tvx_validate_media_info_inspect_uri (info.get (), files->uri ("picture.tvxi").c_str (), FALSE, nullptr));
  EXPECT_TRUE (info->is_image);
  EXPECT_FALSE (info->seekable);
  // A prefix test: rfind from position 0 can match only at the start, giving 0 or npos. Further
  // caps fields may follow the name.
  EXPECT_EQ (caps_of (info->stream_info).rfind ("image/x-tvxtoy", 0), 0u) << caps_of (info->stream_info);
  EXPECT_EQ (info->playback_error, nullptr);
  EXPECT_EQ (info->reverse_playback_error, nullptr);
  EXPECT_EQ (info->track_switch_error, nullptr);
}

TEST_F (MediaInfo, UndiscoverableUriKeepsOnlyTheUri)
{
  Info info;
  std::string uri = files->uri ("missing.tvxm");
  EXPECT_FALSE (tvx_validate_media_info_inspect_uri (info.get (), uri.c_str (), FALSE, nullptr));
  EXPECT_STREQ (info->uri, uri.c_str ());
  EXPECT_EQ (info->stream_info, nullptr);
  // An unknown duration is TVX_CLOCK_TIME_NONE, not 0.
  EXPECT_EQ (info->duration, TVX_CLOCK_TIME_NONE);
}

TEST_F (MediaInfo, KeyFileLayoutAndMissingKeys)
{
  Info info;
  // Heap copies, because the struct owns its strings and Info clears them at the end of the test.
  info->uri = g_strdup ("file:///m");
  info->file_size = 12;
  info->duration = TVX_CLOCK_TIME_NONE;
  info->playback_error = g_strdup ("broken");
  gsize length = 0;
  tvx::CharPtr text (tvx_validate_media_info_to_string (info.get (), &length));
  EXPECT_EQ (length, strlen (text.get ()));
  // The unset duration is written as the unsigned 64-bit maximum, null errors become empty values,
  // and with no stream info there is no caps line.
  EXPECT_STREQ (text.get (), "[file-info]\nuri=file:///m\nfile-size=12\n\n[media-info]\n"
                             "file-duration=18446744073709551615\nseekable=false\nis-image=false\n\n"
                             "[playback-tests]\nplayback-error=broken\nreverse-playback-error=\ntrack-switch-error=\n");

  std::string path = files->path ("partial.ini");
  ASSERT_TRUE (g_file_set_contents (path.c_str (), "[file-info]\nuri=file:///m\nfile-size=3\n", -1, nullptr));
  TvxValidateMediaInfo *loaded = tvx_validate_media_info_load (path.c_str (), nullptr);
  ASSERT_NE (loaded, nullptr);
  EXPECT_EQ (loaded->duration, 0u) << "a missing duration reads as 0";
  EXPECT_EQ (loaded->stream_info, nullptr);
  tvx_validate_media_info_free (loaded);

  /* with an error location, a missing file size is an error */
  ASSERT_TRUE (g_file_set_contents (path.c_str (), "[file-info]\nuri=file:///m\n", -1, nullptr));
  GError *error = nullptr;
  loaded = tvx_validate_media_info_load (path.c_str (), &error);
  EXPECT_NE (error, nullptr);
  // Frees the error and resets the pointer to null, which the next call needs of its error
  // location.
  g_clear_error (&error);
  tvx_validate_media_info_free (loaded);
  EXPECT_EQ (tvx_validate_media_info_load (files->path ("none.ini").c_str (), &error), nullptr);
  EXPECT_NE (error, nullptr);
  g_clear_error (&error);
}

// One row of the table. change edits two equal infos, and being a plain function pointer it
// accepts only lambdas without captures. name becomes part of the test name, so it must be unique
// and made of letters, digits and underscores.
struct CompareCase {
  const char *name;
  void (*change) (TvxValidateMediaInfo *expected, TvxValidateMediaInfo *extracted);
  const char *printed;
  gboolean result;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of CompareCase.
// Failures then show the row's name instead of its raw bytes.
void
PrintTo (const CompareCase &c, std::ostream *os)
{
  *os << c.name;
}

class Compare : public MediaInfo, public testing::WithParamInterface<CompareCase> {};

TEST_P (Compare, PrintsEachRegression)
{
  Info expected, extracted;
  // Both sides start equal but with separately allocated stream info and caps, since each Info
  // clears its own. Whatever is printed later therefore comes from the row's change.
  for (TvxValidateMediaInfo *mi : { expected.get (), extracted.get () }) {
    mi->duration = TVX_SECOND;
    mi->file_size = 100;
    mi->seekable = TRUE;
    mi->stream_info = g_new0 (TvxValidateStreamInfo, 1);
    mi->stream_info->caps = tvx_caps_from_string ("video/x-tvxm");
  }
  GetParam ().change (expected.get (), extracted.get ());
  gboolean result = TRUE;
  std::string out = printed ([&] { result = tvx_validate_media_info_compare (expected.get (), extracted.get ()); });
  EXPECT_EQ (out, GetParam ().printed);
  EXPECT_EQ (result, GetParam ().result);
}

INSTANTIATE_TEST_SUITE_P (
    Table, Compare,
    testing::Values (
        CompareCase{ "same", [] (TvxValidateMediaInfo *, TvxValidateMediaInfo *) {}, "", TRUE },
        CompareCase{ "duration", [] (TvxValidateMediaInfo *, TvxValidateMediaInfo *x) { x->duration = TVX_CLOCK_TIME_NONE; },
                     "Duration changed: 0:00:01.000000000 -> 99:99:99.999999999\n", FALSE },
        CompareCase{ "file_size", [] (TvxValidateMediaInfo *, TvxValidateMediaInfo *x) { x->file_size = 7; },
                     "File size changed: 100 -> 7\n", FALSE },
        CompareCase{ "no_longer_seekable", [] (TvxValidateMediaInfo *, TvxValidateMediaInfo *x) { x->seekable = FALSE; },
                     "File isn't seekable anymore\n", FALSE },
        CompareCase{ "now_seekable", [] (TvxValidateMediaInfo *e, TvxValidateMediaInfo *) { e->seekable = FALSE; }, "",
                     TRUE },
        CompareCase{ "trials_failing",
                     [] (TvxValidateMediaInfo *, TvxValidateMediaInfo *x) {
                       x->playback_error = g_strdup ("a");
                       x->reverse_playback_error = g_strdup ("b");
                       x->track_switch_error = g_strdup ("c");
                     },
                     "Playback is now failing with: a\nReverse playback is now failing with: b\n"
                     "Track switching is now failing with: c\n",
                     FALSE },
        CompareCase{ "trials_ignored_for_discovery",
                     [] (TvxValidateMediaInfo *, TvxValidateMediaInfo *x) {
                       x->playback_error = g_strdup ("a");
                       // Set on the extracted side, this keeps the playback error above from being
                       // reported.
                       x->discover_only = TRUE;
                     },
                     "", TRUE },
        /* an error that went away or changed its text is no regression */
        CompareCase{ "error_changed",
                     [] (TvxValidateMediaInfo *e, TvxValidateMediaInfo *x) {
                       // One error changes from a to b and another goes from c to none. Only a
                       // step from no error to an error counts as a regression.
                       e->playback_error = g_strdup ("a");
                       x->playback_error = g_strdup ("b");
                       e->track_switch_error = g_strdup ("c");
                     },
                     "", TRUE },
        CompareCase{ "caps",
                     [] (TvxValidateMediaInfo *, TvxValidateMediaInfo *x) {
                       // The old reference is dropped before the pointer is overwritten, or it
                       // would leak.
                       tvx_caps_unref (x->stream_info->caps);
                       x->stream_info->caps = tvx_caps_from_string ("video/x-other");
                     },
                     "Media caps changed: 'video/x-tvxm' -> 'video/x-other'\n", FALSE },
        CompareCase{ "no_stream_info",
                     [] (TvxValidateMediaInfo *e, TvxValidateMediaInfo *x) {
                       // A second difference, showing that the size is still reported when the
                       // stream info is absent.
                       x->file_size = 1;
                       tvx_validate_stream_info_free (e->stream_info);
                       // Reset after the free so that the destructor of Info does not release it
                       // again.
                       e->stream_info = nullptr;
                     },
                     "File size changed: 100 -> 1\nStream infos could not be retrieved, an error occured\n", FALSE }),
    [] (const testing::TestParamInfo<CompareCase> &info) { return std::string (info.param.name); });

} // namespace
