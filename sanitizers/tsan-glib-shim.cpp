/* ThreadSanitizer builds only: GLib's mutexes and conditions use futexes in
 * uninstrumented code, so the sanitizer cannot see the ordering they give and
 * reports every access they guard as a race. These wrappers, linked into each
 * test program, tell the sanitizer about each lock and unlock and then call
 * GLib's own implementation. */
#include <glib.h>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <mutex>

namespace {

constexpr unsigned kTryLock = __tsan_mutex_try_lock;
constexpr unsigned kTryLockFailed = __tsan_mutex_try_lock_failed;
constexpr unsigned kReentrant = __tsan_mutex_write_reentrant;

template <typename Fn>
Fn
real (const char *name)
{
  return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

#define TVX_REAL(name, ret, ...)                                                           \
  ret (*real_##name ()) (__VA_ARGS__)                                                      \
  {                                                                                        \
    static auto fn = real<ret (*) (__VA_ARGS__)> (#name);                                  \
    return fn;                                                                             \
  }

TVX_REAL (g_mutex_lock, void, GMutex *)
TVX_REAL (g_mutex_unlock, void, GMutex *)
TVX_REAL (g_mutex_trylock, gboolean, GMutex *)
TVX_REAL (g_rec_mutex_lock, void, GRecMutex *)
TVX_REAL (g_rec_mutex_unlock, void, GRecMutex *)
TVX_REAL (g_rec_mutex_trylock, gboolean, GRecMutex *)
TVX_REAL (g_quark_from_string, GQuark, const gchar *)
TVX_REAL (g_quark_from_static_string, GQuark, const gchar *)
TVX_REAL (g_quark_try_string, GQuark, const gchar *)
TVX_REAL (g_quark_to_string, const gchar *, GQuark)
TVX_REAL (g_intern_string, const gchar *, const gchar *)
TVX_REAL (g_intern_static_string, const gchar *, const gchar *)
TVX_REAL (g_mutex_clear, void, GMutex *)
TVX_REAL (g_rec_mutex_clear, void, GRecMutex *)
TVX_REAL (g_object_unref, void, gpointer)
TVX_REAL (g_cond_wait, void, GCond *, GMutex *)
TVX_REAL (g_cond_wait_until, gboolean, GCond *, GMutex *, gint64)

void
released (void *m, unsigned flags = 0)
{
  __tsan_mutex_pre_unlock (m, flags);
  __tsan_mutex_post_unlock (m, flags);
}

void
acquired (void *m, unsigned flags = 0)
{
  __tsan_mutex_pre_lock (m, flags);
  __tsan_mutex_post_lock (m, flags, 0);
}

/* GLib's quark table is guarded by a lock inside GLib that no wrapper can
 * reach; its string copies and compares are still seen (through the
 * sanitizer's memcpy and strcmp interceptors). Our calls into the table take
 * this lock as well, so the sanitizer sees them ordered. */
std::mutex &
quark_lock ()
{
  static std::mutex *lock = new std::mutex ();
  return *lock;
}

} // namespace

extern "C" {

GQuark
g_quark_from_string (const gchar *string)
{
  std::scoped_lock guard (quark_lock ());
  return real_g_quark_from_string () (string);
}

GQuark
g_quark_from_static_string (const gchar *string)
{
  std::scoped_lock guard (quark_lock ());
  return real_g_quark_from_static_string () (string);
}

GQuark
g_quark_try_string (const gchar *string)
{
  std::scoped_lock guard (quark_lock ());
  return real_g_quark_try_string () (string);
}

const gchar *
g_quark_to_string (GQuark quark)
{
  std::scoped_lock guard (quark_lock ());
  return real_g_quark_to_string () (quark);
}

const gchar *
g_intern_string (const gchar *string)
{
  std::scoped_lock guard (quark_lock ());
  return real_g_intern_string () (string);
}

const gchar *
g_intern_static_string (const gchar *string)
{
  std::scoped_lock guard (quark_lock ());
  return real_g_intern_static_string () (string);
}

void
g_mutex_lock (GMutex *m)
{
  __tsan_mutex_pre_lock (m, 0);
  real_g_mutex_lock () (m);
  __tsan_mutex_post_lock (m, 0, 0);
}

void
g_mutex_unlock (GMutex *m)
{
  __tsan_mutex_pre_unlock (m, 0);
  real_g_mutex_unlock () (m);
  __tsan_mutex_post_unlock (m, 0);
}

gboolean
g_mutex_trylock (GMutex *m)
{
  __tsan_mutex_pre_lock (m, kTryLock);
  gboolean ok = real_g_mutex_trylock () (m);
  __tsan_mutex_post_lock (m, ok ? kTryLock : (kTryLock | kTryLockFailed), 0);
  return ok;
}

void
g_rec_mutex_lock (GRecMutex *m)
{
  real_g_rec_mutex_lock () (m);
  acquired (m, kReentrant);
}

void
g_rec_mutex_unlock (GRecMutex *m)
{
  released (m, kReentrant);
  real_g_rec_mutex_unlock () (m);
}

gboolean
g_rec_mutex_trylock (GRecMutex *m)
{
  gboolean ok = real_g_rec_mutex_trylock () (m);
  if (ok)
    acquired (m, kReentrant);
  return ok;
}

/* A cleared lock's memory may hold another lock later (a new pad at the same
 * address): the sanitizer must forget the old one's lock-order history. */
void
g_mutex_clear (GMutex *m)
{
  __tsan_mutex_destroy (m, 0);
  real_g_mutex_clear () (m);
}

void
g_rec_mutex_clear (GRecMutex *m)
{
  __tsan_mutex_destroy (m, kReentrant);
  real_g_rec_mutex_clear () (m);
}

/* GObject's reference count is an atomic in uninstrumented code: the
 * sanitizer does not see that every earlier unref comes before a later one,
 * and so before the last, which finalizes the object. Without that, an object
 * released last on another thread (a bin's continuation thread) looks as if
 * its finalize raced with the other threads' last uses of it, the unlocks of
 * its locks among them. Each unref is a read-modify-write of the count with a
 * full barrier: here it acquires and releases on the object's address, before
 * the object can be gone. */
void
g_object_unref (gpointer object)
{
  if (object) {
    __tsan_acquire (object);
    __tsan_release (object);
  }
  real_g_object_unref () (object);
}

void
g_cond_wait (GCond *c, GMutex *m)
{
  released (m);
  real_g_cond_wait () (c, m);
  acquired (m);
}

gboolean
g_cond_wait_until (GCond *c, GMutex *m, gint64 end_time)
{
  released (m);
  gboolean ok = real_g_cond_wait_until () (c, m, end_time);
  acquired (m);
  return ok;
}

} // extern "C"

namespace {

/* GLib sets up its error-domain table, behind a reader-writer lock the
 * sanitizer cannot see, on the first GError of the process; two streaming
 * threads posting their first errors at once then look like a race. One error
 * made before any thread starts sets it up. */
__attribute__ ((constructor)) void
warm_up_error_domains ()
{
  g_error_free (g_error_new_literal (g_quark_from_static_string ("tvx-tsan-warm-up"), 0, "warm-up"));
}

} // namespace
