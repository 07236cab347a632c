/* The structure-file reader: line numbers, metadata and excerpts, includes
 * and their search directories, and every error block with the "Bail out!"
 * text and exit status of a bad file. */
#include <gtest/gtest.h>
#include <tvx/validate/tvx-validate-utils.h>
#include <tvx/validate/tvx-validate-utils-private.hh>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-value.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Installed with g_set_print_handler in the child of a death test. EXPECT_EXIT matches its text
// against standard error, while g_print writes to standard output by default.
void
print_to_stderr (const char *text)
{
  fputs (text, stderr);
}

// Takes over both the list and the structures in it. An empty GList is a null pointer, so the
// result of a read that gave nothing may be passed too.
void
free_structures (GList *list)
{
  g_list_free_full (list, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
}

/* A scratch directory holding the files of one test. */
class StructureFile : public testing::Test {
protected:
  // The "fast" style forks without running the test again from its start. A re-run would come
  // through here once more and make another directory, whose name would not match the paths
  // expected by the parent.
  void SetUp () override
  {
    tvx::CharPtr dir (g_dir_make_tmp ("tvx-validate-sfile-XXXXXX", nullptr));
    dir_ = dir.get ();
    // A search path inherited from the caller's environment would add include directories. Tests
    // that need one set it themselves, and TearDown clears it again for the next test.
    g_unsetenv ("TVX_VALIDATE_SCENARIOS_PATH");
    /* the child must see the files of this very directory */
    GTEST_FLAG_SET (death_test_style, "fast");
  }

  void TearDown () override
  {
    // Goes backwards because g_remove takes away a directory only when it is empty. In
    // IncludesStandAtTheirPlace "inc" is recorded before "inc/sub.scenario", so the file goes
    // first and its directory after it.
    for (auto it = paths_.rbegin (); it != paths_.rend (); ++it)
      g_remove (it->c_str ());
    g_rmdir (dir_.c_str ());
    g_unsetenv ("TVX_VALIDATE_SCENARIOS_PATH");
  }

  // Returns the full path, which the reader repeats in "__filename__" and in error blocks. The
  // name may hold a directory, such as "inc/sub.scenario", but subdir must have made it first.
  std::string write (const std::string &name, const std::string &content)
  {
    std::string path = dir_ + "/" + name;
    g_file_set_contents (path.c_str (), content.c_str (), static_cast<gssize> (content.size ()), nullptr);
    paths_.push_back (path);
    return path;
  }

  // Call this before writing files below it: the order of the calls is the order in paths_, on
  // which the clean-up depends.
  std::string subdir (const std::string &name)
  {
    std::string path = dir_ + "/" + name;
    g_mkdir (path.c_str (), 0700);
    paths_.push_back (path);
    return path;
  }

  /* The structures and the error text of a file read without ending the process. */
  GList *read (const std::string &path, std::string *errors, TvxValidateGetIncludePathsFunc func = nullptr)
  {
    tvx::RefPtr<GFile> file (g_file_new_for_path (path.c_str ()));
    char *text = nullptr;
    // Passing &text makes the reader collect its errors instead of ending the process. A null func
    // means that no include directories are searched. The caller owns the returned list and frees
    // it with free_structures.
    GList *list = tvx::validate::file_get_structures (file.get (), &text, func);
    *errors = tvx::to_string (text);
    // The text must be taken into *errors before this. The assignment replaces what an earlier
    // read left there, so a test can use one string for several reads.
    g_free (text);
    return list;
  }

  std::string dir_;
  // Files and directories in the order they were made. Whatever a test creates without recording
  // it here stays behind and keeps the final g_rmdir from working.
  std::vector<std::string> paths_;
};

// What one structure of the file must give. lineno is the line it starts on, counted from 1; debug
// is the excerpt of its source lines, each with its number right-aligned in six columns.
struct Expected {
  const char *name;
  int lineno;
  const char *debug;
};

TEST_F (StructureFile, LinesCommentsAndContinuations)
{
  std::string path = write ("plain.conf", "# a comment\n"
                                          "first, a=1\n"
                                          "\n"
                                          "second, b=2, \\\n"
                                          "  c=3\n"
                                          "third, list={ 1,\n"
                                          "  2 }\n"
                                          "fourth, d=4, # trailing\n"
                                          "  e=5\n"
                                          "fifth, f=6 # ends here\n"
                                          "\n"
                                          "sixth, g=7,\n"
                                          "\n"
                                          "  h=8\n"
                                          "   # indented comment\n"
                                          "quoted, t=\"a # b\", u=\"{\"\n"
                                          "last, z=\"\\\"#\\\"\"");
  std::string errors;
  GList *list = read (path, &errors);
  EXPECT_EQ (errors, "");
  const Expected expected[] = {
    { "first", 2, "     2 | first, a=1" },
    { "second", 4, "     4 | second, b=2, \\\n     5 |   c=3" },
    { "third", 6, "     6 | third, list={ 1,\n     7 |   2 }" },
    { "fourth", 8, "     8 | fourth, d=4, # trailing\n     9 |   e=5" },
    { "fifth", 10, "    10 | fifth, f=6 # ends here" },
    { "sixth", 12, "    12 | sixth, g=7,\n    14 |   h=8" },
    { "quoted", 16, "    16 | quoted, t=\"a # b\", u=\"{\"" },
    { "last", 17, "    17 | last, z=\"\\\"#\\\"\"" },
  };
  // Stops the test on a wrong count, since the loop below follows l->next without looking for the
  // end of the list.
  ASSERT_EQ (g_list_length (list), G_N_ELEMENTS (expected));
  GList *l = list;
  for (const auto &e : expected) {
    auto *s = static_cast<TvxStructure *> (l->data);
    EXPECT_STREQ (tvx_structure_get_name (s), e.name);
    int lineno = 0;
    EXPECT_TRUE (tvx_structure_get_int (s, "__lineno__", &lineno));
    EXPECT_EQ (lineno, e.lineno) << e.name;
    EXPECT_STREQ (tvx_structure_get_string (s, "__filename__"), path.c_str ());
    EXPECT_STREQ (tvx_structure_get_string (s, "__debug__"), e.debug);
    l = l->next;
  }
  // The excerpts show only that the source lines were gathered. The checks from here on look at
  // fields from continuation lines, to show that those lines were parsed as part of the structure.
  auto *second = static_cast<TvxStructure *> (list->next->data);
  int c = 0;
  EXPECT_TRUE (tvx_structure_get_int (second, "c", &c));
  EXPECT_EQ (c, 3);
  auto *third = static_cast<TvxStructure *> (g_list_nth_data (list, 2));
  EXPECT_EQ (tvx_value_list_get_size (tvx_structure_get_value (third, "list")), 2u);
  auto *fourth = static_cast<TvxStructure *> (g_list_nth_data (list, 3));
  EXPECT_TRUE (tvx_structure_has_field (fourth, "e"));
  auto *quoted = static_cast<TvxStructure *> (g_list_nth_data (list, 6));
  EXPECT_STREQ (tvx_structure_get_string (quoted, "t"), "a # b");
  EXPECT_STREQ (tvx_structure_get_string (quoted, "u"), "{");
  auto *last = static_cast<TvxStructure *> (g_list_nth_data (list, 7));
  // The escaped quotes do not close the string, so the comment character between them is still
  // text: the source "\"#\"" gives the value "#" with its quotes.
  EXPECT_STREQ (tvx_structure_get_string (last, "z"), "\"#\"");
  free_structures (list);
}

/* Continuations hold inside quoted strings, as test files write their
 * configs, expected issues and scenario fields over several lines; a comment
 * character inside quotes stays text. */
struct QuotedCase {
  const char *name;
  // Written without a final line feed, because the test adds one together with a further
  // structure.
  const char *content;
  const char *field;   /* a string field of the one structure read */
  const char *value;   /* its value; for a list, its first element */
  const char *debug;   /* the structure's "__debug__" */
};
// Each case is read in a scratch directory of its own, as the fixture is set up anew for every
// parameter.
class QuotedContinuation : public StructureFile, public testing::WithParamInterface<QuotedCase> {};

TEST_P (QuotedContinuation, ReadsOneStructure)
{
  const QuotedCase &c = GetParam ();
  // The added "after" shows that the quoted structure ended where it should: had the reader run on
  // or stopped too early, the count, the errors or the line number below would differ.
  std::string path = write ("q.conf", std::string (c.content) + "\nafter, a=1\n");
  std::string errors;
  GList *list = read (path, &errors);
  EXPECT_EQ (errors, "");
  ASSERT_EQ (g_list_length (list), 2u);
  auto *s = static_cast<TvxStructure *> (list->data);
  const GValue *v = tvx_structure_get_value (s, c.field);
  ASSERT_NE (v, nullptr) << c.field;
  if (TVX_VALUE_HOLDS_LIST (v))
    v = tvx_value_list_get_value (v, 0);
  ASSERT_TRUE (G_VALUE_HOLDS_STRING (v));
  EXPECT_STREQ (g_value_get_string (v), c.value);
  EXPECT_STREQ (tvx_structure_get_string (s, "__debug__"), c.debug);
  int lineno = 0;
  // The result needs no check of its own: if the field is missing, lineno stays 0, while the
  // number expected below is at least 2.
  tvx_structure_get_int (static_cast<TvxStructure *> (list->next->data), "__lineno__", &lineno);
  EXPECT_EQ (lineno, 1 + int (std::count (c.content, c.content + strlen (c.content), '\n')) + 1);
  free_structures (list);
}

// Joining drops the line feed, and the backslash if there is one, but keeps the comma and all
// indentation. In "backslash" one space before the backslash and two on the next line give three
// between a and b. Case names become part of the test names, so they may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P (
    Table, QuotedContinuation,
    testing::Values (
        QuotedCase{ "comma", "q, t=\"x,\ny\"", "t", "x,y", "     1 | q, t=\"x,\n     2 | y\"" },
        QuotedCase{ "backslash", "q, t=\"a \\\n  b\"", "t", "a   b", "     1 | q, t=\"a \\\n     2 |   b\"" },
        QuotedCase{ "comment_sign", "q, t=\"# a,\n# b\"", "t", "# a,# b", "     1 | q, t=\"# a,\n     2 | # b\"" },
        QuotedCase{ "configs",
                    "meta, configs = {\n"
                    "    \"validateflow, pad=sink,\n"
                    "       caps-properties={ width }\",\n"
                    "    \"other, a=1\" }",
                    "configs", "validateflow, pad=sink,       caps-properties={ width }",
                    "     1 | meta, configs = {\n     2 |     \"validateflow, pad=sink,\n"
                    "     3 |        caps-properties={ width }\",\n     4 |     \"other, a=1\" }" },
        QuotedCase{ "expected_issues",
                    "meta, expected-issues = { \"expected-issue, issue-id=runtime::error-on-bus,\n"
                    "    details=\\\"a, b\\\"\" }",
                    "expected-issues", "expected-issue, issue-id=runtime::error-on-bus,    details=\"a, b\"",
                    "     1 | meta, expected-issues = { \"expected-issue, issue-id=runtime::error-on-bus,\n"
                    "     2 |     details=\\\"a, b\\\"\" }" }),
    [] (const testing::TestParamInfo<QuotedCase> &info) { return std::string (info.param.name); });

/* A line feed inside quotes that follows no continuation character still
 * ends the structure. */
TEST_F (StructureFile, QuotedStringEndsAtAPlainLineFeed)
{
  std::string path = write ("q.conf", "q, t=\"x\ny\"\nafter, a=1\n");
  std::string errors;
  GList *list = read (path, &errors);
  EXPECT_EQ (errors, "\n" + path + ":1-1: Invalid structure\n     1 | q, t=\"x\n" + "\n" + path +
                         ":2-2: Invalid structure\n     2 | y\"\n");
  /* reading goes on after an error */
  ASSERT_EQ (g_list_length (list), 1u);
  EXPECT_STREQ (tvx_structure_get_name (static_cast<TvxStructure *> (list->data)), "after");
  free_structures (list);
}

TEST_F (StructureFile, EmptyAndMissingFilesGiveNothing)
{
  std::string errors;
  EXPECT_EQ (read (write ("empty.conf", ""), &errors), nullptr);
  EXPECT_EQ (errors, "");
  EXPECT_EQ (read (write ("blank.conf", "\n  \n# only\n"), &errors), nullptr);
  EXPECT_EQ (errors, "");
  /* with an include-path function a missing file is only logged */
  EXPECT_EQ (read (dir_ + "/missing.scenario", &errors, tvx_validate_scenario_get_include_paths), nullptr);
  EXPECT_EQ (errors, "");
  // No error text can be returned here, so reaching the next statement also shows that the missing
  // file did not end the process.
  EXPECT_EQ (tvx_validate_utils_structs_parse_from_filename ((dir_ + "/missing.scenario").c_str (),
                                                            tvx_validate_scenario_get_include_paths, nullptr),
             nullptr);
}

TEST_F (StructureFile, IncludesStandAtTheirPlace)
{
  std::string inc = subdir ("inc");
  write ("inc/sub.scenario", "from-sub, x=1\n");
  write ("rel.conf", "from-rel, y=2\n");
  std::string path = write ("main.scenario", "before\n"
                                             "include, location=sub.scenario\n"
                                             "include, location=gone.scenario\n"
                                             "middle\n"
                                             "include, location=rel.conf\n"
                                             "after\n");
  // The first directory does not exist and must be passed over; sub.scenario is found in the
  // second. rel.conf is in neither, but lies beside main.scenario, whose own directory is searched
  // too.
  g_setenv ("TVX_VALIDATE_SCENARIOS_PATH", ("/nonexistent;" + inc).c_str (), TRUE);
  tvx::CharPtr full;
  char *file_path = nullptr;
  GList *list = tvx_validate_utils_structs_parse_from_filename (path.c_str (), tvx_validate_scenario_get_include_paths,
                                                                &file_path);
  // The out parameter belongs to the caller; full frees it from here on.
  full.reset (file_path);
  EXPECT_STREQ (full.get (), path.c_str ());
  std::vector<std::string> names;
  for (GList *l = list; l; l = l->next)
    names.emplace_back (tvx_structure_get_name (static_cast<TvxStructure *> (l->data)));
  // Six lines give five structures: two includes are replaced by the content of their files, in
  // place, and gone.scenario adds nothing.
  EXPECT_EQ (names, (std::vector<std::string>{ "before", "from-sub", "middle", "from-rel", "after" }));
  auto *sub = static_cast<TvxStructure *> (list->next->data);
  EXPECT_STREQ (tvx_structure_get_string (sub, "__filename__"), (inc + "/sub.scenario").c_str ());
  free_structures (list);
}

TEST_F (StructureFile, AbsoluteIncludeNamesItsFile)
{
  std::string other = subdir ("other");
  std::string target = write ("other/abs.scenario", "from-abs\n");
  // The directory "other" is in no search path, so the file can be found by its absolute location
  // alone.
  std::string path = write ("main.scenario", "include, location=\"" + target + "\"\n");
  std::string errors;
  GList *list = read (path, &errors, tvx_validate_scenario_get_include_paths);
  EXPECT_EQ (errors, "");
  ASSERT_EQ (g_list_length (list), 1u);
  EXPECT_STREQ (tvx_structure_get_string (static_cast<TvxStructure *> (list->data), "__filename__"), target.c_str ());
  free_structures (list);
}

TEST_F (StructureFile, ScenarioIncludeDirectories)
{
  tvx::CharPtr user (g_build_filename (g_get_user_data_dir (), "tavrix-1.0", "validate", "scenarios", nullptr));
  tvx::StrvPtr bare (tvx_validate_scenario_get_include_paths (nullptr));
  /* the user's directory, the installed one, and the one beside a library
   * that no longer sits where it was installed */
  guint n = g_strv_length (bare.get ());
  ASSERT_TRUE (n == 2u || n == 3u) << n;
  EXPECT_STREQ (bare.get ()[0], user.get ());
  for (guint i = 1; i < n; i++)
    EXPECT_TRUE (g_str_has_suffix (bare.get ()[i], "/tavrix-1.0/validate/scenarios")) << bare.get ()[i];

  // The value splits into three entries, the empty one in the middle included. With the directory
  // of the given file that makes four, and the n directories of the bare call follow, so user
  // moves from index 0 to index 4.
  g_setenv ("TVX_VALIDATE_SCENARIOS_PATH", "/a;;/b", TRUE);
  tvx::StrvPtr dirs (tvx_validate_scenario_get_include_paths ("/x/y.scenario"));
  ASSERT_EQ (g_strv_length (dirs.get ()), 4u + n);
  EXPECT_STREQ (dirs.get ()[0], "/a");
  EXPECT_STREQ (dirs.get ()[1], "");
  EXPECT_STREQ (dirs.get ()[2], "/b");
  EXPECT_STREQ (dirs.get ()[3], "/x");
  EXPECT_STREQ (dirs.get ()[4], user.get ());
}

TEST (StructureFileFields, MetadataNames)
{
  EXPECT_TRUE (tvx_validate_structure_file_field_is_metadata ("__filename__"));
  EXPECT_TRUE (tvx_validate_structure_file_field_is_metadata ("__lineno__"));
  EXPECT_TRUE (tvx_validate_structure_file_field_is_metadata ("__debug__"));
  EXPECT_FALSE (tvx_validate_structure_file_field_is_metadata ("__other__"));
  EXPECT_FALSE (tvx_validate_structure_file_field_is_metadata (nullptr));
}

/* ---- error blocks and the end of the process ---- */

std::string
load_error (const std::string &path)
{
  // Loads the same file through GIO and takes its message, so that the expected blocks hold
  // whatever wording the platform and locale give. The result is empty if loading succeeds.
  tvx::RefPtr<GFile> file (g_file_new_for_path (path.c_str ()));
  GError *error = nullptr;
  char *contents = nullptr;
  g_file_load_contents (file.get (), nullptr, &contents, nullptr, nullptr, &error);
  g_free (contents);
  std::string message = error ? error->message : "";
  g_clear_error (&error);
  return message;
}

/* Reads a file whose errors end the process, printing to standard error. */
void
parse_and_exit (const std::string &path)
{
  g_set_print_handler (print_to_stderr);
  tvx_validate_utils_structs_parse_from_filename (path.c_str (), nullptr, nullptr);
  // Reached only if the errors did not end the process. Status 0 then fails the expected 238.
  exit (0);
}

TEST_F (StructureFile, InvalidStructureOnOneLine)
{
  std::string path = write ("one.conf", "good, a=1\nbad, a=(int)x\n");
  std::string expected = "\n" + path + ":2-2: Invalid structure\n     2 | bad, a=(int)x\n";
  std::string errors;
  free_structures (read (path, &errors));
  EXPECT_EQ (errors, expected);
  // The process ends with -18, of which the exit status keeps the low eight bits: 256 - 18 = 238.
  // Eq compares all of standard error, so any further output fails the test.
  EXPECT_EXIT (parse_and_exit (path), testing::ExitedWithCode (238),
               testing::Eq ("Bail out! Could not get structures from " + path + ":\n" + expected + "\n\n"));
}

TEST_F (StructureFile, InvalidStructureOnSeveralLines)
{
  std::string path = write ("several.conf", "bad, a=1,\n  b=(int)x\n");
  // The range 1-2 gives the first and last line. A structure of several lines also gets a line
  // after ">" with the joined text that was parsed, and then an empty line.
  std::string expected = "\n" + path +
                         ":1-2: Invalid structure\n     1 | bad, a=1,\n     2 |   b=(int)x\n"
                         "       > bad, a=1,  b=(int)x\n\n";
  std::string errors;
  free_structures (read (path, &errors));
  EXPECT_EQ (errors, expected);
  EXPECT_EXIT (parse_and_exit (path), testing::ExitedWithCode (238),
               testing::Eq ("Bail out! Could not get structures from " + path + ":\n" + expected + "\n\n"));
}

TEST_F (StructureFile, MissingIncludeLocation)
{
  std::string path = write ("noloc.conf", "include, file=x.conf\nkept\n");
  std::string expected = "\n" + path + ":1-1: Missing field 'location' in `include` structure\n"
                                       "     1 | include, file=x.conf\n";
  std::string errors;
  GList *list = read (path, &errors);
  EXPECT_EQ (errors, expected);
  // The faulty include is left out, and reading goes on to "kept".
  EXPECT_EQ (g_list_length (list), 1u);
  free_structures (list);
  EXPECT_EXIT (parse_and_exit (path), testing::ExitedWithCode (238),
               testing::Eq ("Bail out! Could not get structures from " + path + ":\n" + expected + "\n\n"));
}

TEST_F (StructureFile, FailedIncludeNestsTheLoadError)
{
  std::string path = write ("inc.conf", "include, location=missing.conf\n");
  std::string missing = dir_ + "/missing.conf";
  /* the nested text ends in its own last character: nothing of it is lost */
  std::string expected = "\n" + path + ":1-1: Error including missing.conf\n"
                                       "     1 | include, location=missing.conf\n"
                                       "       | " +
                         missing + ": Failed to load content\n       |       | " + load_error (missing);
  std::string errors;
  free_structures (read (path, &errors));
  EXPECT_EQ (errors, expected);
  EXPECT_EXIT (parse_and_exit (path), testing::ExitedWithCode (238),
               testing::Eq ("Bail out! Could not get structures from " + path + ":\n" + expected + "\n\n"));
}

TEST_F (StructureFile, UnloadableFilesWithoutIncludeDirectories)
{
  /* a configuration file (no include directories) that is missing ends the process */
  std::string missing = dir_ + "/absent.conf";
  std::string expected = "\n" + missing + ": Failed to load content\n      | " + load_error (missing);
  std::string errors;
  EXPECT_EQ (read (missing, &errors), nullptr);
  EXPECT_EQ (errors, expected);
  EXPECT_EXIT (parse_and_exit (missing), testing::ExitedWithCode (238),
               testing::Eq ("Bail out! Could not get structures from " + missing + ":\n" + expected + "\n\n"));

  /* a scenario include that is nowhere, from a configuration file */
  std::string path = write ("conf.conf", "kept\ninclude, location=gone.scenario\n");
  GList *list = read (path, &errors);
  EXPECT_EQ (g_list_length (list), 1u);
  free_structures (list);
  // Compares just the start, because the directory named in the nested error depends on the
  // search; the next check looks for the rest of that line.
  EXPECT_TRUE (g_str_has_prefix (errors.c_str (), ("\n" + path + ":2-2: Error including gone.scenario\n").c_str ()))
      << errors;
  EXPECT_NE (errors.find ("/gone.scenario: Failed to load content\n       |       | "), std::string::npos) << errors;

  /* read from a GFile, the process ends naming the file's URI */
  std::string bad = write ("bad.conf", "bad, a=(int)x\n");
  tvx::RefPtr<GFile> file (g_file_new_for_path (bad.c_str ()));
  tvx::CharPtr uri (g_file_get_uri (file.get ()));
  // The handler is set inside the statement, which runs in the child, so the test process keeps
  // its own. The first line names the URI, while the error block below it names the local path.
  EXPECT_EXIT (
      {
        g_set_print_handler (print_to_stderr);
        tvx_validate_structs_parse_from_gfile (file.get (), nullptr);
      },
      testing::ExitedWithCode (238),
      testing::Eq (std::string ("Bail out! Could not get structures from ") + uri.get () + ":\n\n" + bad +
                   ":1-1: Invalid structure\n     1 | bad, a=(int)x\n\n\n"));
}

TEST_F (StructureFile, NestedErrorsKeepTheirLastCharacter)
{
  write ("inner.conf", "inner, a=(int)x\n");
  std::string path = write ("outer.conf", "include,\n  location=inner.conf\n");
  std::string errors;
  free_structures (read (path, &errors));
  // The empty line before the nested part is the one that closes the joined text of a two-line
  // include. The nested block loses its final line feed, but not the x before it.
  EXPECT_EQ (errors, "\n" + path + ":1-2: Error including inner.conf\n"
                                   "     1 | include,\n     2 |   location=inner.conf\n"
                                   "       > include,  location=inner.conf\n"
                                   "\n       | " +
                         dir_ + "/inner.conf:1-1: Invalid structure\n       |      1 | inner, a=(int)x");
}

TEST_F (StructureFile, IncludeCycleStops)
{
  std::string a = write ("a.conf", "include, location=b.conf\n");
  std::string b = write ("b.conf", "b-first\ninclude, location=a.conf\n");
  std::string expected = "\n" + a + ":1-1: Error including b.conf\n     1 | include, location=b.conf\n       | " + b +
                         ":2-2: Include cycle: " + a + " -> " + b + " -> " + a +
                         "\n       |      2 | include, location=a.conf";
  std::string errors;
  GList *list = read (a, &errors);
  EXPECT_EQ (errors, expected);
  // "b-first" was read before the cycle was met and is kept.
  EXPECT_EQ (g_list_length (list), 1u);
  free_structures (list);
  EXPECT_EXIT (parse_and_exit (a), testing::ExitedWithCode (238),
               testing::Eq ("Bail out! Could not get structures from " + a + ":\n" + expected + "\n\n"));

  std::string self = write ("self.conf", "include, location=self.conf\n");
  free_structures (read (self, &errors));
  // Here the file itself holds the faulty include, so the block is not nested and keeps its final
  // line feed.
  EXPECT_EQ (errors, "\n" + self + ":1-1: Include cycle: " + self + " -> " + self +
                         "\n     1 | include, location=self.conf\n");
}

TEST_F (StructureFile, SameFileTwiceIsNoCycle)
{
  write ("leaf.conf", "leaf\n");
  // Only files still being read count for a cycle. leaf.conf is finished before the second include
  // opens it, so it is read again and gives a second structure.
  std::string path = write ("twice.conf", "include, location=leaf.conf\ninclude, location=leaf.conf\n");
  std::string errors;
  GList *list = read (path, &errors);
  EXPECT_EQ (errors, "");
  EXPECT_EQ (g_list_length (list), 2u);
  free_structures (list);
}

TEST_F (StructureFile, WithoutErrorTextTheFirstErrorGivesNothing)
{
  std::string path = write ("partial.conf", "good\nbad, a=(int)x\nlater\n");
  tvx::RefPtr<GFile> file (g_file_new_for_path (path.c_str ()));
  // With no place for the error text the result is null: "good", read before the error, is not
  // returned, and neither is "later".
  EXPECT_EQ (tvx::validate::file_get_structures (file.get (), nullptr, nullptr), nullptr);
}

} // namespace
