/* Printf dialect internals shared by the engine (tvx-info.cpp), the record
 * printers (tvx-info-printers.cpp) and the debug log. */
#pragma once

#include "tvx-info.h"
#include "tvx-glue.hh"

#include <string>

namespace tvx {

/* Registers the printers of the core records (structures, caps, buffers, ...).
 * Called once, on the first use of the dialect. */
void info_register_builtin_printers () noexcept;

/* tvx_info_register_printer without the first-use registration of the
 * built-in printers, for info_register_builtin_printers itself. */
void info_add_printer (GType type, TvxInfoPrinterFunc func) noexcept;

/* Appends the %p\aA text of ptr (NULL included). */
void info_append_object (std::string &out, gconstpointer ptr) noexcept;

/* Appends a clock time as %u:%02u:%02u.%09u, none as 99:99:99.999999999. */
void info_append_time (std::string &out, TvxClockTime time) noexcept;

/* Appends the text of %p\a<letter> for letters other than A and T (B: a
 * segment); an unknown letter prints the pointer as %p does. */
void info_append_letter (std::string &out, char letter, gconstpointer ptr) noexcept;

/* The dialect's formatting into out; false on a format error. */
bool info_format (std::string &out, const char *format, va_list args) noexcept;

} // namespace tvx
