/* Graph dumps: the dot text shows bins, elements, pads, links with their caps
 * and quotes names safely; files appear only when TVX_DEBUG_DUMP_DOT_DIR is
 * set, with the timestamp prefix for the _with_ts form. */
#include <gtest/gtest.h>
#include <support/tvx-launch-test-elements.hh>
#include <tvx/tvx-bin.h>
#include <tvx/tvx-debug-utils.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>

#include <glib/gstdio.h>

#include <regex>
#include <string>

namespace {

// Each test dumps a graph made by build() and checks either the returned dot text or the files it
// leaves in a temporary directory. SetUp makes that directory afresh and TearDown empties and
// removes it, so tests share no files. The dump variable is process-wide, so a test that sets it
// relies on TearDown to clear it again.
class DotTest : public testing::Test {
protected:
  void SetUp () override
  {
    // The environment is settled before tvx_init, so whatever initialisation reads from it is
    // already the test's own choice.
    g_setenv ("TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
    g_unsetenv ("TVX_PLUGIN_PATH");
    tvx_init (nullptr, nullptr);
    launchel::register_elements ();
    // GLib replaces the six X's with a unique suffix and creates the directory; it returns null on
    // failure, which the assertion catches.
    dir_ = tvx::take_str (g_dir_make_tmp ("tvx-dot-XXXXXX", nullptr));
    ASSERT_TRUE (dir_);
  }

  void TearDown () override
  {
    // Left set, the variable would send dumps of later tests into a directory that is about to
    // vanish.
    g_unsetenv ("TVX_DEBUG_DUMP_DOT_DIR");
    if (GDir *d = g_dir_open (dir_.get (), 0, nullptr)) {
      while (const char *n = g_dir_read_name (d)) {
        tvx::CharPtr path = tvx::take_str (g_build_filename (dir_.get (), n, nullptr));
        g_remove (path.get ());
      }
      g_dir_close (d);
    }
    // g_rmdir removes an empty directory and nothing else, hence the loop above that deletes the
    // files first.
    g_rmdir (dir_.get ());
  }

  // The names come in whatever order the file system gives, so a caller that compares by position
  // sorts them first.
  std::vector<std::string> files ()
  {
    std::vector<std::string> out;
    if (GDir *d = g_dir_open (dir_.get (), 0, nullptr)) {
      while (const char *n = g_dir_read_name (d))
        out.emplace_back (n);
      g_dir_close (d);
    }
    return out;
  }

  // A parse error marks the test as failed but does not stop it, so callers assert the result
  // before they use it. The floating reference is sunk here, which makes the caller the owner.
  tvx::RefPtr<TvxElement> build (const char *text)
  {
    GError *error = nullptr;
    TvxElement *p = tvx_parse_launch (text, &error);
    EXPECT_EQ (error, nullptr) << (error ? error->message : "");
    if (error)
      g_error_free (error);
    return tvx::sink_ref (p);
  }

  tvx::CharPtr dir_;
};

TEST_F (DotTest, ShowsElementsPadsAndLinks)
{
  auto p = build ("psrc name=s num=5 ! ( name=inner pfilter name=f ) ! psink name=k");
  ASSERT_TRUE (p);
  tvx::CharPtr dot = tvx::take_str (tvx_debug_bin_to_dot_data (TVX_BIN (p.get ()), TVX_DEBUG_GRAPH_SHOW_ALL));
  std::string text = dot.get ();
  // A search from the end limited to position 0 can match at the very start alone, so this is a
  // prefix test.
  EXPECT_EQ (text.rfind ("digraph pipeline {\n", 0), 0u);
  EXPECT_EQ (text.substr (text.size () - 2), "}\n");
  // The dot text holds a literal backslash and n around each name, so a name as short as s is
  // found as a whole label line and not inside some other word.
  for (const char *name : { "\\ns\\n", "\\nf\\n", "\\nk\\n", "\\ninner\\n", "<PSrc>", "<TvxBin>" })
    EXPECT_NE (text.find (name), std::string::npos) << name << "\n" << text;
  /* states and the property that is not at its default */
  EXPECT_NE (text.find ("[NULL]"), std::string::npos);
  EXPECT_NE (text.find ("num=5"), std::string::npos);
  /* the bin is a cluster inside which the filter is another */
  size_t inner = text.find ("\\ninner\\n");
  size_t filter = text.find ("\\nf\\n");
  EXPECT_LT (inner, filter);
  /* every edge joins two declared nodes: three solid links and two dashed ghost links */
  std::regex edge ("  (pad_[0-9]+) -> (pad_[0-9]+)( \\[[^\\]]*\\])?;");
  int solid = 0, dashed = 0;
  for (auto it = std::sregex_iterator (text.begin (), text.end (), edge); it != std::sregex_iterator (); ++it) {
    // The space and bracket after the name keep pad_1 from matching pad_10.
    EXPECT_NE (text.find ((*it)[1].str () + " ["), std::string::npos);
    EXPECT_NE (text.find ((*it)[2].str () + " ["), std::string::npos);
    // The third group is the attribute list and is empty for an edge without one, which then
    // counts as solid.
    if ((*it)[3].str ().find ("dashed") != std::string::npos)
      dashed++;
    else
      solid++;
  }
  EXPECT_EQ (solid, 2) << text;  /* s -> inner.sink, inner.src -> k */
  EXPECT_EQ (dashed, 2) << text; /* inner.sink -> f.sink, f.src -> inner.src */
  /* links are labelled with their caps, in full or by media type */
  EXPECT_NE (text.find ("label=\"video/x-raw;\\naudio/x-raw\""), std::string::npos) << text;
  // With the media type flag alone, the caps label loses its semicolon and the state texts
  // disappear.
  tvx::CharPtr brief =
      tvx::take_str (tvx_debug_bin_to_dot_data (TVX_BIN (p.get ()), TVX_DEBUG_GRAPH_SHOW_MEDIA_TYPE));
  EXPECT_NE (std::string (brief.get ()).find ("label=\"video/x-raw\\naudio/x-raw\""), std::string::npos);
  EXPECT_EQ (std::string (brief.get ()).find ("[NULL]"), std::string::npos);
}

TEST_F (DotTest, QuotesNamesSafely)
{
  // The name is we"ird\name; in the dot text the quote and the backslash each gain a backslash in
  // front.
  TvxElement *bin = tvx_pipeline_new ("we\"ird\\name");
  auto owned = tvx::sink_ref (bin);
  tvx::CharPtr dot = tvx::take_str (tvx_debug_bin_to_dot_data (TVX_BIN (bin), TVX_DEBUG_GRAPH_SHOW_ALL));
  EXPECT_NE (std::string (dot.get ()).find ("we\\\"ird\\\\name"), std::string::npos) << dot.get ();
}

TEST_F (DotTest, WritesFilesOnlyWhenAsked)
{
  auto p = build ("psrc name=s ! psink name=k");
  ASSERT_TRUE (p);
  // The surrounding environment may have the variable set, so it is cleared before testing that
  // nothing is written.
  g_unsetenv ("TVX_DEBUG_DUMP_DOT_DIR");
  TVX_DEBUG_BIN_TO_DOT_FILE (TVX_BIN (p.get ()), TVX_DEBUG_GRAPH_SHOW_ALL, "nowhere");
  EXPECT_TRUE (files ().empty ());

  g_setenv ("TVX_DEBUG_DUMP_DOT_DIR", dir_.get (), TRUE);
  TVX_DEBUG_BIN_TO_DOT_FILE (TVX_BIN (p.get ()), TVX_DEBUG_GRAPH_SHOW_ALL, "plain");
  TVX_DEBUG_BIN_TO_DOT_FILE_WITH_TS (TVX_BIN (p.get ()), TVX_DEBUG_GRAPH_SHOW_VERBOSE, "stamped");
  /* a name never leaves the directory */
  TVX_DEBUG_BIN_TO_DOT_FILE (TVX_BIN (p.get ()), TVX_DEBUG_GRAPH_SHOW_MEDIA_TYPE, "../escape");
  auto names = files ();
  ASSERT_EQ (names.size (), 3u);
  // Dots sort before digits and digits before letters, which fixes the positions: escaped name,
  // stamped name, plain name.
  std::sort (names.begin (), names.end ());
  EXPECT_EQ (names[0], ".._escape.dot");
  EXPECT_TRUE (std::regex_match (names[1], std::regex ("[0-9]+\\.[0-9]{2}\\.[0-9]{2}\\.[0-9]{9}-stamped\\.dot")))
      << names[1];
  EXPECT_EQ (names[2], "plain.dot");

  tvx::CharPtr path = tvx::take_str (g_build_filename (dir_.get (), "plain.dot", nullptr));
  gchar *contents = nullptr;
  ASSERT_TRUE (g_file_get_contents (path.get (), &contents, nullptr, nullptr));
  // The pipeline has not changed and the flags are the same, so the file must equal a fresh dump
  // byte for byte; pad numbering therefore has to repeat between dumps.
  tvx::CharPtr expected = tvx::take_str (tvx_debug_bin_to_dot_data (TVX_BIN (p.get ()), TVX_DEBUG_GRAPH_SHOW_ALL));
  EXPECT_STREQ (contents, expected.get ());
  g_free (contents);
}

} // namespace
