/* A plain C program built against the installed tree. */
#include <tvx/tvx.h>
#include <stdio.h>
#include <string.h>

int
main (int argc, char **argv)
{
  tvx_init (&argc, &argv);
  TvxStructure *s = tvx_structure_new_from_string ("hello, who=world, n=3");
  if (!s)
    return 2;
  gchar *text = tvx_structure_to_string (s);
  printf ("%s\n", text);
  int ok = strcmp (text, "hello, who=(string)world, n=(int)3;") == 0;
  g_free (text);
  tvx_structure_free (s);
  tvx_deinit ();
  return ok ? 0 : 1;
}
