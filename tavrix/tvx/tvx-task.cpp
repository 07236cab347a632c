/* TvxTask: the streaming-thread loop and its state machine.
 * Lock order: the stream lock, then the task's object lock. The object lock is
 * never held while the function or a callback runs; the stream lock is held
 * around each call of the function and dropped while the task is paused. */
#include "tvx-task.h"
#include "tvx-debug.h"
#include "tvx-glue.hh"

#include <utility>

namespace {

/* Made when the library loads: a log macro tests the thresholds before it
 * evaluates its category, so a category made on first use would never be. */
TvxDebugCategory *const task_category = _tvx_debug_category_new ("tvxtask", 0, "streaming tasks");

TvxDebugCategory *
task_debug () noexcept
{
  return task_category;
}

struct ThreadCallback {
  TvxTaskThreadFunc func = nullptr;
  gpointer user_data = nullptr;
  GDestroyNotify notify = nullptr;

  void reset () noexcept
  {
    if (notify)
      notify (user_data);
    func = nullptr;
    user_data = nullptr;
    notify = nullptr;
  }
};

} // namespace

struct TvxTaskPrivate {
  GRecMutex own_lock;  // the stream lock when none was set
  ThreadCallback enter, leave;  // under the object lock
  GThread *handle = nullptr;  // under the object lock: the thread to join
};

G_DEFINE_TYPE_WITH_PRIVATE (TvxTask, tvx_task, TVX_TYPE_OBJECT)

static TvxTaskPrivate *
priv_of (TvxTask *self)
{
  return static_cast<TvxTaskPrivate *> (tvx_task_get_instance_private (self));
}

static void
tvx_task_init (TvxTask *self)
{
  TvxTaskPrivate *priv = new (priv_of (self)) TvxTaskPrivate ();
  g_rec_mutex_init (&priv->own_lock);
  g_cond_init (&self->cond);
  self->state = TVX_TASK_STOPPED;
}

static void
tvx_task_finalize (GObject *object) noexcept
{
  TvxTask *self = TVX_TASK (object);
  TvxTaskPrivate *priv = priv_of (self);
  /* the thread holds a reference while it runs: it has ended or is ending */
  if (priv->handle)
    g_thread_unref (priv->handle);
  priv->enter.reset ();
  priv->leave.reset ();
  if (self->notify)
    self->notify (self->user_data);
  g_cond_clear (&self->cond);
  g_rec_mutex_clear (&priv->own_lock);
  priv->~TvxTaskPrivate ();
  G_OBJECT_CLASS (tvx_task_parent_class)->finalize (object);
}

static void
tvx_task_class_init (TvxTaskClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tvx_task_finalize;
}

namespace {

void
run_callback (TvxTask *task, ThreadCallback TvxTaskPrivate::*which) noexcept
{
  TvxTaskThreadFunc func;
  gpointer user_data;
  {
    tvx::ObjectLock guard (TVX_OBJECT (task));
    func = (priv_of (task)->*which).func;
    user_data = (priv_of (task)->*which).user_data;
  }
  if (func)
    func (task, g_thread_self (), user_data);
}

/* Calls the function while started; returns once the task is stopped. */
void
task_loop (TvxTask *task) noexcept
{
  GRecMutex *lock;
  {
    tvx::ObjectLock guard (TVX_OBJECT (task));
    lock = task->lock ? task->lock : &priv_of (task)->own_lock;
    task->thread = g_thread_self ();
  }
  for (;;) {
    g_rec_mutex_lock (lock);
    TVX_OBJECT_LOCK (task);
    while (G_UNLIKELY (task->state == TVX_TASK_PAUSED)) {
      /* whoever paused us may be waiting for the stream lock */
      g_rec_mutex_unlock (lock);
      TVX_TASK_BROADCAST (task);
      TVX_TASK_WAIT (task);
      TVX_OBJECT_UNLOCK (task);
      g_rec_mutex_lock (lock);
      TVX_OBJECT_LOCK (task);
    }
    if (task->state == TVX_TASK_STOPPED) {
      TVX_OBJECT_UNLOCK (task);
      g_rec_mutex_unlock (lock);
      break;
    }
    TVX_OBJECT_UNLOCK (task);
    task->func (task->user_data);
    g_rec_mutex_unlock (lock);
  }
  tvx::ObjectLock guard (TVX_OBJECT (task));
  task->thread = nullptr;
}

gpointer
task_thread (gpointer data) noexcept
{
  auto *task = static_cast<TvxTask *> (data);  // the reference the starter gave
  TVX_CAT_DEBUG_OBJECT (task_debug (), task, "thread started");
  for (;;) {
    run_callback (task, &TvxTaskPrivate::enter);
    task_loop (task);
    run_callback (task, &TvxTaskPrivate::leave);
    {
      tvx::ObjectLock guard (TVX_OBJECT (task));
      /* started again while we were leaving: keep this thread */
      if (task->state != TVX_TASK_STOPPED)
        continue;
      task->running = FALSE;
      TVX_TASK_BROADCAST (task);
    }
    /* logged unlocked: printing the task takes its object lock */
    TVX_CAT_DEBUG_OBJECT (task_debug (), task, "thread ends");
    break;
  }
  g_object_unref (task);
  return nullptr;
}

/* Makes the thread; called with the object lock held. */
bool
spawn_locked (TvxTask *task) noexcept
{
  TvxTaskPrivate *priv = priv_of (task);
  /* a previous thread has finished its loop (running is FALSE): reap it */
  if (GThread *old = std::exchange (priv->handle, nullptr))
    g_thread_join (old);
  GError *error = nullptr;
  GThread *thread = g_thread_try_new (TVX_OBJECT_NAME (task), task_thread, g_object_ref (task), &error);
  if (!thread) {
    g_warning ("could not create a thread for task %s: %s", TVX_OBJECT_NAME (task), error->message);
    g_error_free (error);
    g_object_unref (task);
    return false;
  }
  priv->handle = thread;
  task->running = TRUE;
  return true;
}

void
set_callback (TvxTask *task, ThreadCallback TvxTaskPrivate::*which, TvxTaskThreadFunc func,
              gpointer user_data, GDestroyNotify notify) noexcept
{
  ThreadCallback old;
  {
    tvx::ObjectLock guard (TVX_OBJECT (task));
    ThreadCallback &cb = priv_of (task)->*which;
    old = cb;
    cb = { func, user_data, notify };
  }
  old.reset ();
}

} // namespace

extern "C" {

/**
 * tvx_task_new:
 * Returns: (transfer full): a stopped task
 */
TvxTask *
tvx_task_new (TvxTaskFunction func, gpointer user_data, GDestroyNotify notify) noexcept
{
  g_return_val_if_fail (func != nullptr, nullptr);
  auto *task = TVX_TASK (g_object_ref_sink (g_object_new (TVX_TYPE_TASK, nullptr)));
  task->func = func;
  task->user_data = user_data;
  task->notify = notify;
  return task;
}

void
tvx_task_set_lock (TvxTask *task, GRecMutex *mutex) noexcept
{
  g_return_if_fail (TVX_IS_TASK (task));
  tvx::ObjectLock guard (TVX_OBJECT (task));
  /* a running loop keeps the lock it started with */
  g_return_if_fail (!task->running);
  task->lock = mutex;
}

void
tvx_task_set_enter_callback (TvxTask *task, TvxTaskThreadFunc enter_func, gpointer user_data,
                             GDestroyNotify notify) noexcept
{
  g_return_if_fail (TVX_IS_TASK (task));
  set_callback (task, &TvxTaskPrivate::enter, enter_func, user_data, notify);
}

void
tvx_task_set_leave_callback (TvxTask *task, TvxTaskThreadFunc leave_func, gpointer user_data,
                             GDestroyNotify notify) noexcept
{
  g_return_if_fail (TVX_IS_TASK (task));
  set_callback (task, &TvxTaskPrivate::leave, leave_func, user_data, notify);
}

TvxTaskState
tvx_task_get_state (TvxTask *task) noexcept
{
  g_return_val_if_fail (TVX_IS_TASK (task), TVX_TASK_STOPPED);
  tvx::ObjectLock guard (TVX_OBJECT (task));
  return task->state;
}

gboolean
tvx_task_set_state (TvxTask *task, TvxTaskState state) noexcept
{
  g_return_val_if_fail (TVX_IS_TASK (task), FALSE);
  tvx::ObjectLock guard (TVX_OBJECT (task));
  if (state != TVX_TASK_STOPPED && !task->running && !spawn_locked (task))
    return FALSE;
  task->state = state;
  TVX_TASK_BROADCAST (task);
  return TRUE;
}

gboolean
tvx_task_start (TvxTask *task) noexcept
{
  return tvx_task_set_state (task, TVX_TASK_STARTED);
}

gboolean
tvx_task_pause (TvxTask *task) noexcept
{
  return tvx_task_set_state (task, TVX_TASK_PAUSED);
}

gboolean
tvx_task_stop (TvxTask *task) noexcept
{
  return tvx_task_set_state (task, TVX_TASK_STOPPED);
}

gboolean
tvx_task_join (TvxTask *task) noexcept
{
  g_return_val_if_fail (TVX_IS_TASK (task), FALSE);
  TvxTaskPrivate *priv = priv_of (task);
  TVX_OBJECT_LOCK (task);
  if (priv->handle == g_thread_self ()) {
    TVX_OBJECT_UNLOCK (task);
    TVX_CAT_WARNING_OBJECT (task_debug (), task, "join from the task's own thread would wait forever");
    return FALSE;
  }
  task->state = TVX_TASK_STOPPED;
  TVX_TASK_BROADCAST (task);
  if (GThread *thread = std::exchange (priv->handle, nullptr)) {
    TVX_OBJECT_UNLOCK (task);
    g_thread_join (thread);
    TVX_OBJECT_LOCK (task);
  }
  /* another joiner took the handle: wait for the thread to finish all the same */
  while (task->running)
    TVX_TASK_WAIT (task);
  TVX_OBJECT_UNLOCK (task);
  return TRUE;
}

} // extern "C"
