/* Structure files and expressions: time to read a 10,000-line file with
 * variables and expressions (reading, then resolving every structure), and to
 * evaluate typical scenario expressions. */
#include <benchmark/benchmark.h>
#include <tvx/validate/tvx-validate-utils.h>
#include <tvx/tvx-structure.h>

#include <glib/gstdio.h>

#include <cstring>
#include <unistd.h>
#include <string>

namespace {

// Both benchmarks take fixed input, so runs can be compared. evaluate uses its argument as an
// index into this array and parses that text in each round, with lookup_cb supplying the
// variables. read_file writes its scenario once before the timed loop; its argument, 0 or 1,
// decides whether each round also resolves variables after parsing.
const char *const expressions[] = {
  "1 + 2 * 3",
  "min(5.0, (duration/8))",
  "((position>=1.5)&&(duration!=0))||(2^3^2==512)",
};

// Every name resolves, so no expression stops at an unknown variable. With duration at 80, the
// second text gives min(5, 10) = 5; with position at 2, the left side of the third is true.
gboolean
lookup_cb (const gchar *name, gdouble *value, gpointer)
{
  *value = strcmp (name, "duration") == 0 ? 80.0 : 2.0;
  return TRUE;
}

void
evaluate (benchmark::State &state)
{
  const char *text = expressions[state.range (0)];
  for (auto _ : state) {
    double v = tvx_validate_utils_parse_expression (text, lookup_cb, nullptr, nullptr);
    benchmark::DoNotOptimize (v);
  }
  state.SetLabel (text);
}

/* 10,000 lines: structures on one and on two lines, comments and blank lines. */
std::string
write_big_file ()
{
  std::string content;
  // 2500 rounds of four lines make the 10,000: a comment, a seek continued over two lines by the
  // trailing backslash, and a blank. The i % 10 names must match the ten variables set in
  // read_file.
  for (int i = 0; i < 2500; i++) {
    content += "# step " + std::to_string (i) + "\n";
    content += "seek, start=\"expr(" + std::to_string (i) + " * 0.5)\", flags=accurate+flush, \\\n";
    content += "  stop=\"$(duration_" + std::to_string (i % 10) + ")\", name=\"step $(TMPDIR)\"\n";
    content += "\n";
  }
  char *path = nullptr;
  int fd = g_file_open_tmp ("tvx-validate-bench-XXXXXX.scenario", &path, nullptr);
  close (fd);
  g_file_set_contents (path, content.c_str (), static_cast<gssize> (content.size ()), nullptr);
  std::string result (path);
  g_free (path);
  return result;
}

void
read_file (benchmark::State &state)
{
  std::string path = write_big_file ();
  TvxStructure *locals = tvx_structure_new_empty ("vars");
  for (int i = 0; i < 10; i++)
    tvx_structure_set (locals, ("duration_" + std::to_string (i)).c_str (), G_TYPE_STRING, "0:00:10.0", nullptr);
  for (auto _ : state) {
    GList *list = tvx_validate_utils_structs_parse_from_filename (path.c_str (), nullptr, nullptr);
    if (state.range (0))
      for (GList *l = list; l; l = l->next)
        tvx_validate_structure_resolve_variables (nullptr, static_cast<TvxStructure *> (l->data), locals,
                                                  TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_ALL);
    benchmark::DoNotOptimize (list);
    // Freeing is inside the timed loop, so it counts towards both results.
    g_list_free_full (list, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
  }
  state.SetLabel (state.range (0) ? "read and resolve 10000 lines" : "read 10000 lines");
  tvx_structure_free (locals);
  g_unlink (path.c_str ());
}

} // namespace

// The range includes both ends: 0, 1 and 2 are the valid indices of expressions.
BENCHMARK (evaluate)->DenseRange (0, 2);
BENCHMARK (read_file)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
