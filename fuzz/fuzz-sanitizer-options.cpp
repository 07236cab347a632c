/* Sanitizer settings shared by every fuzz target.
 *
 * GLib keeps some allocations for the life of the process by design: quark
 * tables (every structure, field and feature name read is interned, and the
 * table grows by replacing its arrays without freeing the old ones), type
 * registrations and what loaded libraries set up. They are not leaks of
 * ours, and a long run that interns many names must not end in a leak
 * report. Full allocation stacks let the rules see the GLib frames. */

extern "C" const char *
__lsan_default_suppressions ()
{
  return "leak:g_quark_from_string\n"
         "leak:g_quark_from_static_string\n"
         "leak:g_quark_try_string\n"
         "leak:g_intern_string\n"
         "leak:g_intern_static_string\n"
         "leak:g_type_register\n"
         "leak:_dl_init\n";
}

extern "C" const char *
__asan_default_options ()
{
  return "fast_unwind_on_malloc=0";
}
