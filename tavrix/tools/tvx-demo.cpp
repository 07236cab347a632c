/* tvx-demo: a short tour of what the framework layer can do so far. */
#include <tvx/tvx.h>
#include <tvx/tvx-glue.hh>

#include <cstdio>

int
main (int argc, char **argv)
{
  tvx_init (&argc, &argv);
  tvx::CharPtr version = tvx::take_str (tvx_version_string ());
  std::printf ("%s: core data model demo\n\n", version.get ());

  const char *text = argc > 1 ? argv[1] : "video/x-raw, format=I420, width=[ 16, 4096 ], framerate=30/1";
  std::printf ("A structure read from text:\n  %s\n", text);
  TvxStructure *s = tvx_structure_new_from_string (text);
  if (!s) {
    std::printf ("  -> not a valid structure\n");
    tvx_deinit ();
    return 1;
  }
  tvx::CharPtr printed = tvx::take_str (tvx_structure_to_string (s));
  std::printf ("and printed back with every type written out:\n  %s\n", printed.get ());
  tvx_structure_free (s);
  tvx_deinit ();
  return 0;
}
