/* Structure-file fuzzing: any file content reads into structures and error
 * text (the path that hands errors back instead of ending the process), never
 * crashes, and includes of the file itself stop as cycles. */
#include <tvx/validate/tvx-validate-utils.h>
#include <tvx/validate/tvx-validate-utils-private.hh>

#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

/* Made once and kept (not a static string: the exit handler needs it after
 * static destructors could have run). */
const std::string &
scratch_dir ()
{
  static const std::string *dir = [] {
    char *d = g_dir_make_tmp ("tvx-validate-sfile-fuzz-XXXXXX", nullptr);
    auto *s = new std::string (d ? d : g_get_tmp_dir ());
    g_free (d);
    /* leave no scratch files behind */
    atexit ([] {
      g_remove ((scratch_dir () + "/input.scenario").c_str ());
      g_rmdir (scratch_dir ().c_str ());
    });
    return s;
  }();
  return *dir;
}

/* Includes are looked for in the scratch directory only, so that an input
 * never opens a device or a file outside it. */
gchar **
scratch_paths (const gchar *)
{
  gchar **dirs = g_new0 (gchar *, 2);
  dirs[0] = g_strdup (scratch_dir ().c_str ());
  return dirs;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string text (reinterpret_cast<const char *> (data), size);
  /* no path of the input may leave the scratch directory */
  if (text.find ('/') != std::string::npos || text.find ('\\') != std::string::npos)
    return 0;
  g_setenv ("TVX_VALIDATE_SCENARIOS_PATH", scratch_dir ().c_str (), TRUE);
  std::string path = scratch_dir () + "/input.scenario";
  /* a plain write: no sync per input */
  FILE *out = fopen (path.c_str (), "wb");
  if (!out)
    return 0;
  fwrite (text.data (), 1, text.size (), out);
  fclose (out);
  GFile *file = g_file_new_for_path (path.c_str ());
  for (TvxValidateGetIncludePathsFunc func : { scratch_paths, static_cast<TvxValidateGetIncludePathsFunc> (nullptr) }) {
    char *errors = nullptr;
    GList *list = tvx::validate::file_get_structures (file, &errors, func);
    for (GList *l = list; l; l = l->next)
      if (!tvx_structure_has_field (static_cast<TvxStructure *> (l->data), "__lineno__"))
        abort ();
    g_list_free_full (list, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
    g_free (errors);
  }
  g_object_unref (file);
  return 0;
}
