/* Sanitizer settings shared by every fuzz target.
 *
 * Some allocations live as long as the process by design: GLib's quark
 * tables (every structure, field and feature name read is interned, and the
 * table grows by replacing its arrays without freeing the old ones), type
 * registrations and classes, what loaded libraries set up, and the
 * framework's registry of plug-ins and elements made by tvx_init. They are
 * not leaks of ours, and a long run that interns many names must not end in
 * a leak report. Full allocation stacks let the rules see the GLib frames. */

extern "C" const char *
__lsan_default_suppressions ()
{
  return "leak:g_quark_from_string\n"
         "leak:g_quark_from_static_string\n"
         "leak:g_quark_try_string\n"
         "leak:g_intern_string\n"
         "leak:g_intern_static_string\n"
         "leak:g_type_register\n"
         "leak:g_type_class_ref\n"
         "leak:tvx_element_register\n"
         "leak:tvx_init\n"
         "leak:_dl_init\n";
}

extern "C" const char *
__asan_default_options ()
{
  return "fast_unwind_on_malloc=0";
}
