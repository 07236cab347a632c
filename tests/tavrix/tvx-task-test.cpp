/* TvxTask: start, pause, stop, join; the function runs under the stream lock;
 * the thread handle; pausing and stopping from the task's own thread. */
#include <gtest/gtest.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-debug.h>
#include <tvx/tvx-task.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

/* The task's shared state, and a way to wait for the function's progress. */
struct Loop {
  // The function touches this state on the task's thread while the test reads it from another, so
  // the flags and the counter are atomic. The two checks, violated and saw_own_thread, change in
  // one direction only, so a single bad call stays visible to the end.
  GRecMutex stream_lock;
  TvxTask *task = nullptr;
  std::atomic<int> iterations{ 0 };
  std::atomic<bool> inside{ false };
  std::atomic<bool> must_not_run{ false };
  std::atomic<bool> violated{ false };
  std::atomic<bool> saw_own_thread{ true };
  int pause_after = -1;  // pause itself after this many iterations
  std::mutex lock;
  std::condition_variable cond;

  // Returns at once when the count has already been reached. The count goes up outside this mutex,
  // so the wait relies on loop_func taking the mutex before it notifies.
  void wait_for (int n)
  {
    std::unique_lock guard (lock);
    cond.wait (guard, [&] { return iterations.load () >= n; });
  }
};

void
loop_func (gpointer user_data)
{
  auto *loop = static_cast<Loop *> (user_data);
  if (loop->must_not_run.load ())
    loop->violated = true;
  loop->inside = true;
  {
    // The thread field belongs to the task and is read under its object lock. The guard ends
    // before the pause below, which is called without that lock.
    tvx::ObjectLock guard (TVX_OBJECT (loop->task));
    if (loop->task->thread != g_thread_self ())
      loop->saw_own_thread = false;
  }
  int n = ++loop->iterations;
  if (n == loop->pause_after)
    tvx_task_pause (loop->task);
  loop->inside = false;
  {
    // The empty block is needed. A waiter may have checked the count and not yet be asleep; taking
    // the mutex once makes sure that it is waiting, so the notification cannot get lost in
    // between.
    std::scoped_lock guard (loop->lock);
  }
  loop->cond.notify_all ();
}

class Task : public testing::Test {
protected:
  void SetUp () override
  {
    g_rec_mutex_init (&loop.stream_lock);
    loop.task = tvx_task_new (loop_func, &loop, nullptr);
    // The lock is set while the task is still stopped, before a thread can run the function.
    tvx_task_set_lock (loop.task, &loop.stream_lock);
  }
  void TearDown () override
  {
    // The join comes first because the thread uses the loop and its mutex. The mutex is cleared
    // only after the task has been released.
    tvx_task_join (loop.task);
    // A weak reference does not keep the task alive. It turns null when the last reference is
    // gone, so it reveals one that the thread failed to drop.
    GWeakRef weak;
    g_weak_ref_init (&weak, loop.task);
    g_object_unref (loop.task);
    EXPECT_EQ (g_weak_ref_get (&weak), nullptr) << "the task is freed once joined and released";
    g_weak_ref_clear (&weak);
    g_rec_mutex_clear (&loop.stream_lock);
  }

  Loop loop;
};

} // namespace

TEST_F (Task, StartPauseStopJoin)
{
  EXPECT_EQ (tvx_task_get_state (loop.task), TVX_TASK_STOPPED);
  ASSERT_TRUE (tvx_task_start (loop.task));
  EXPECT_EQ (tvx_task_get_state (loop.task), TVX_TASK_STARTED);
  loop.wait_for (3);

  ASSERT_TRUE (tvx_task_pause (loop.task));
  EXPECT_EQ (tvx_task_get_state (loop.task), TVX_TASK_PAUSED);
  /* once we had the stream lock after pausing, the function is not called again */
  g_rec_mutex_lock (&loop.stream_lock);
  // The flag is set while the stream lock is held, so no call is in progress. A call that came
  // later would see the flag and set violated.
  loop.must_not_run = true;
  g_rec_mutex_unlock (&loop.stream_lock);
  {
    tvx::ObjectLock guard (TVX_OBJECT (loop.task));
    EXPECT_TRUE (loop.task->running) << "a paused task keeps its thread";
  }
  // The flag must be cleared before the restart, or the next regular call would count as a
  // violation.
  loop.must_not_run = false;
  int before = loop.iterations.load ();
  ASSERT_TRUE (tvx_task_start (loop.task));
  loop.wait_for (before + 3);

  ASSERT_TRUE (tvx_task_stop (loop.task));
  // Stopping only asks the thread to end, while the join waits for it. The checks on the thread
  // and running fields hold only after that.
  ASSERT_TRUE (tvx_task_join (loop.task));
  EXPECT_EQ (tvx_task_get_state (loop.task), TVX_TASK_STOPPED);
  EXPECT_FALSE (loop.violated.load ());
  EXPECT_TRUE (loop.saw_own_thread.load ()) << "the thread handle is the running thread";
  tvx::ObjectLock guard (TVX_OBJECT (loop.task));
  EXPECT_EQ (loop.task->thread, nullptr);
  EXPECT_FALSE (loop.task->running);
}

TEST_F (Task, FunctionRunsUnderTheStreamLock)
{
  ASSERT_TRUE (tvx_task_start (loop.task));
  for (int i = 0; i < 200; i++) {
    loop.wait_for (i);
    g_rec_mutex_lock (&loop.stream_lock);
    // The function sets inside on entry and clears it on return. If it runs under the stream lock,
    // the flag cannot be true while this thread holds that lock.
    EXPECT_FALSE (loop.inside.load ()) << "the function ran while another thread held the lock";
    g_rec_mutex_unlock (&loop.stream_lock);
  }
}

TEST_F (Task, StateChangesFromManyThreadsEndJoined)
{
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; t++)
    threads.emplace_back ([this, t] {
      for (int i = 0; i < 100; i++) {
        // The thread number shifts the sequence: at i = 0 the three threads start, pause and stop,
        // so different requests meet at the same moment.
        switch ((i + t) % 3) {
        case 0:
          tvx_task_start (loop.task);
          break;
        case 1:
          tvx_task_pause (loop.task);
          break;
        default:
          tvx_task_stop (loop.task);
          break;
        }
      }
    });
  for (auto &t : threads)
    t.join ();
  // The task is joined only after all the threads have finished, so none of them can start it
  // again.
  EXPECT_TRUE (tvx_task_join (loop.task));
  tvx::ObjectLock guard (TVX_OBJECT (loop.task));
  EXPECT_FALSE (loop.task->running);
  EXPECT_EQ (loop.task->state, TVX_TASK_STOPPED);
}

TEST_F (Task, PausingItselfThenJoinFromOutside)
{
  loop.pause_after = 5;
  ASSERT_TRUE (tvx_task_start (loop.task));
  loop.wait_for (5);
  // The wait ends when the count is 5, which is before the function has paused the task. Getting
  // the stream lock waits for that call to return, and from then on the state is settled.
  g_rec_mutex_lock (&loop.stream_lock);
  EXPECT_EQ (tvx_task_get_state (loop.task), TVX_TASK_PAUSED);
  EXPECT_EQ (loop.iterations.load (), 5);
  g_rec_mutex_unlock (&loop.stream_lock);
  /* joining a paused task wakes it to stop */
  EXPECT_TRUE (tvx_task_join (loop.task));
  EXPECT_EQ (loop.iterations.load (), 5);
}

TEST_F (Task, PauseWhileStoppedMakesAWaitingThread)
{
  ASSERT_TRUE (tvx_task_pause (loop.task));
  {
    tvx::ObjectLock guard (TVX_OBJECT (loop.task));
    EXPECT_TRUE (loop.task->running);
  }
  ASSERT_TRUE (tvx_task_start (loop.task));
  loop.wait_for (1);
  EXPECT_TRUE (tvx_task_join (loop.task));
  /* a joined task starts again on a new thread */
  int before = loop.iterations.load ();
  ASSERT_TRUE (tvx_task_start (loop.task));
  loop.wait_for (before + 1);
  EXPECT_TRUE (tvx_task_join (loop.task));
}

namespace {

struct SelfStop {
  TvxTask *task = nullptr;
  std::atomic<int> iterations{ 0 };
  // It starts as TRUE so that the FALSE checked at the end can come only from the join in the
  // function.
  std::atomic<gboolean> join_result{ TRUE };
  std::atomic<int> enters{ 0 }, leaves{ 0 };
  std::atomic<bool> callbacks_on_task_thread{ true };
  bool enter_freed = false;
};

void
self_stop_func (gpointer user_data)
{
  auto *s = static_cast<SelfStop *> (user_data);
  if (++s->iterations == 3) {
    s->join_result = tvx_task_join (s->task);  // refused: it would wait for itself
    tvx_task_stop (s->task);
  }
}

void
enter_cb (TvxTask *task, GThread *thread, gpointer user_data)
{
  auto *s = static_cast<SelfStop *> (user_data);
  s->enters++;
  if (thread != g_thread_self () || task != s->task)
    s->callbacks_on_task_thread = false;
}

void
leave_cb (TvxTask *task, GThread *thread, gpointer user_data)
{
  auto *s = static_cast<SelfStop *> (user_data);
  s->leaves++;
  if (thread != g_thread_self () || task != s->task)
    s->callbacks_on_task_thread = false;
}

} // namespace

TEST (TaskSelf, StopFromItsOwnThreadAndCallbacks)
{
  SelfStop s;
  s.task = tvx_task_new (self_stop_func, &s, nullptr);
  tvx_task_set_enter_callback (s.task, enter_cb, &s,
                               [] (gpointer data) { static_cast<SelfStop *> (data)->enter_freed = true; });
  tvx_task_set_leave_callback (s.task, leave_cb, &s, nullptr);
  ASSERT_TRUE (tvx_task_start (s.task));
  {
    /* the thread ends by itself: wait on the task's condition */
    tvx::ObjectLock guard (TVX_OBJECT (s.task));
    // The wait is repeated until running is false, since a wakeup alone does not prove that the
    // thread has ended. A join at this point could stop the task before its third call.
    while (s.task->running)
      TVX_TASK_WAIT (s.task);
  }
  EXPECT_TRUE (tvx_task_join (s.task)) << "no deadlock when the task stopped itself";
  EXPECT_EQ (s.iterations.load (), 3) << "the loop ends after the call that stopped it";
  EXPECT_FALSE (s.join_result.load ());
  // The callbacks belong to the thread and not to the single call: three iterations give one enter
  // and one leave.
  EXPECT_EQ (s.enters.load (), 1);
  EXPECT_EQ (s.leaves.load (), 1);
  EXPECT_TRUE (s.callbacks_on_task_thread.load ());
  // The task is released here, so the destroy function has already set the flag when it is read on
  // the next line.
  g_object_unref (s.task);
  EXPECT_TRUE (s.enter_freed) << "callback data is freed with the task";
}

namespace {
/* Formats every message, as a real log function does (the task prints as an object). */
void
formatting_log_function (TvxDebugCategory *, TvxDebugLevel, const gchar *, const gchar *, gint, GObject *,
                         TvxDebugMessage *message, gpointer) noexcept
{
  (void) tvx_debug_message_get (message);
}
} // namespace

/* With the task category logging, a thread that ends must not print the task
 * (which takes its object lock) while it still holds that lock. */
TEST_F (Task, EndsWhileItsCategoryLogs)
{
  tvx_debug_set_threshold_for_name ("tvxtask", TVX_LEVEL_TRACE);
  tvx_debug_add_log_function (formatting_log_function, nullptr, nullptr);
  ASSERT_TRUE (tvx_task_start (loop.task));
  loop.wait_for (2);
  ASSERT_TRUE (tvx_task_stop (loop.task));
  EXPECT_TRUE (tvx_task_join (loop.task));
  // The log function and the threshold apply to the whole process, so both are taken back for the
  // tests that follow.
  tvx_debug_remove_log_function (formatting_log_function);
  tvx_debug_unset_threshold_for_name ("tvxtask");
}
