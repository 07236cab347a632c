/* tvx-validate-1.0: runs a pipeline description under the validation
 * library and exits with the runner's verdict. */
#include <cstdio>

int
main (int, char **)
{
  std::fprintf (stderr, "tvx-validate-1.0: not available yet\n");
  return 1;
}
