/* Include once in a test program that makes GObjects on several threads.
 * GLib's slice allocator passes blocks between threads through locks that are
 * invisible to the thread sanitizer, so zeroing a fresh instance made on one
 * thread looks like a race with the thread that used the block before. */
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__ ((visibility ("default"))) const char *
__tsan_default_suppressions ()
{
  return "race:g_slice_alloc0\n";
}
#endif
