/* TvxTask: a streaming thread that calls one function over and over with a
 * stream lock held, and can be started, paused, stopped and joined. */
#pragma once

#include <tvx/tvx-object.h>

G_BEGIN_DECLS

#define TVX_TYPE_TASK (tvx_task_get_type ())
#define TVX_TASK(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), TVX_TYPE_TASK, TvxTask))
#define TVX_IS_TASK(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TVX_TYPE_TASK))
#define TVX_TASK_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), TVX_TYPE_TASK, TvxTaskClass))
#define TVX_IS_TASK_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), TVX_TYPE_TASK))
#define TVX_TASK_CAST(obj) ((TvxTask *) (obj))

typedef struct _TvxTask TvxTask;
typedef struct _TvxTaskClass TvxTaskClass;

typedef enum {
  TVX_TASK_STARTED,
  TVX_TASK_STOPPED,
  TVX_TASK_PAUSED
} TvxTaskState;

typedef void (*TvxTaskFunction) (gpointer user_data);
/* Enter and leave callbacks, run on the task's thread without any lock. */
typedef void (*TvxTaskThreadFunc) (TvxTask *task, GThread *thread, gpointer user_data);

/* The public fields are read under the object lock (TVX_OBJECT_LOCK). */
struct _TvxTask {
  TvxObject object;

  TvxTaskState state;
  GCond cond;         /* signalled on every state change, waited on with the object lock */
  GRecMutex *lock;    /* the stream lock the function runs under */
  TvxTaskFunction func;
  gpointer user_data;
  GDestroyNotify notify;
  gboolean running;   /* a thread exists for this task */
  GThread *thread;    /* the task's thread while it runs its loop, else NULL */

  gpointer _tvx_reserved[4];
};

struct _TvxTaskClass {
  TvxObjectClass parent_class;
  gpointer padding[8];
};

#define TVX_TASK_STATE(task) (TVX_TASK_CAST (task)->state)
#define TVX_TASK_GET_COND(task) (&TVX_TASK_CAST (task)->cond)
#define TVX_TASK_WAIT(task) g_cond_wait (TVX_TASK_GET_COND (task), TVX_OBJECT_GET_LOCK (task))
#define TVX_TASK_SIGNAL(task) g_cond_signal (TVX_TASK_GET_COND (task))
#define TVX_TASK_BROADCAST(task) g_cond_broadcast (TVX_TASK_GET_COND (task))
#define TVX_TASK_GET_LOCK(task) (TVX_TASK_CAST (task)->lock)

TVX_API GType tvx_task_get_type (void);

/* (transfer full) a stopped task; `notify` frees `user_data` with the task */
TVX_API TvxTask *tvx_task_new (TvxTaskFunction func, gpointer user_data, GDestroyNotify notify) TVX_NOEXCEPT;
/* The stream lock; without one the task uses a lock of its own. Set it while stopped. */
TVX_API void tvx_task_set_lock (TvxTask *task, GRecMutex *mutex) TVX_NOEXCEPT;
TVX_API void tvx_task_set_enter_callback (TvxTask *task, TvxTaskThreadFunc enter_func, gpointer user_data,
                                          GDestroyNotify notify) TVX_NOEXCEPT;
TVX_API void tvx_task_set_leave_callback (TvxTask *task, TvxTaskThreadFunc leave_func, gpointer user_data,
                                          GDestroyNotify notify) TVX_NOEXCEPT;

TVX_API TvxTaskState tvx_task_get_state (TvxTask *task) TVX_NOEXCEPT;
/* Starting or pausing a stopped task makes its thread; FALSE when no thread could be made. */
TVX_API gboolean tvx_task_set_state (TvxTask *task, TvxTaskState state) TVX_NOEXCEPT;
TVX_API gboolean tvx_task_start (TvxTask *task) TVX_NOEXCEPT;
/* The function is not called again until the task is started; the current
 * call finishes (take the stream lock to wait for it). */
TVX_API gboolean tvx_task_pause (TvxTask *task) TVX_NOEXCEPT;
/* The loop ends after the current call; does not wait. */
TVX_API gboolean tvx_task_stop (TvxTask *task) TVX_NOEXCEPT;
/* Stops the task and waits for its thread to end. Never from the task's own
 * thread (that would wait for itself); FALSE then. */
TVX_API gboolean tvx_task_join (TvxTask *task) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxTask, tvx_object_unref)

G_END_DECLS
