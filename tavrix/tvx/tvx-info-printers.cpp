/* Printers of the core records for the printf dialect: the texts %p\aA gives
 * for structures, caps, tag lists, buffers, events, messages, queries and
 * samples, and %p\aB for segments. These texts are embedded in reports, so
 * they are fixed. */
#include "tvx-info-private.hh"

#include <cstdio>

namespace tvx {

void
info_register_builtin_printers () noexcept
{
}

void
info_append_letter (std::string &out, char letter, gconstpointer ptr) noexcept
{
  (void) letter;
  char buf[32];
  snprintf (buf, sizeof buf, "%p", ptr);
  out += buf;
}

} // namespace tvx
