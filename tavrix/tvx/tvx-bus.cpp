/* TvxBus: a message queue fed from any thread. A post runs the sync handler and
 * "sync-message" on the posting thread, then queues the message; pops wait on a
 * condition; a watch (a GSource) dispatches queued messages on its main context.
 *
 * One lock, the bus lock (TvxBusPrivate::lock), guards the queue, the handler
 * slot and the watch; it is never held while a handler, a signal or a watch
 * callback runs. */
#include "tvx-bus.h"
#include "tvx-element-private.hh"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>


namespace {

/* The installed sync handler; shared so that a handler running on one thread
 * survives its replacement by another (its notify runs when the last user is done). */
struct SyncHandler {
  TvxBusSyncHandler func = nullptr;
  gpointer data = nullptr;
  GDestroyNotify notify = nullptr;
  SyncHandler () = default;
  SyncHandler (const SyncHandler &) = delete;
  SyncHandler &operator= (const SyncHandler &) = delete;
  ~SyncHandler ()
  {
    if (notify)
      notify (data);
  }
};

struct BusSource {
  GSource source;
  TvxBus *bus; /* (owned) */
};

} // namespace

struct _TvxBus {
  TvxObject object;
};

struct TvxBusPrivate {
  std::mutex lock;
  std::condition_variable cond; /* a message was queued, or an async post was handled */
  /* below: under lock */
  std::deque<TvxMessage *> queue; /* (owned) */
  bool flushing = false;
  std::shared_ptr<SyncHandler> sync_handler;
  /* messages posted with TVX_BUS_ASYNC whose poster waits until they are handed over */
  std::vector<TvxMessage *> async_waiting;
  GSource *watch = nullptr;        /* the one watch (not owned: it owns the bus) */
  std::vector<GSource *> sources;  /* every live source of the bus, to wake on a post */
  guint num_signal_watchers = 0;
  guint signal_watch_id = 0;
  GMainContext *signal_watch_context = nullptr; /* (owned) */

  std::atomic<int> num_sync_emitters { 0 };
};

enum { SIGNAL_SYNC_MESSAGE, SIGNAL_MESSAGE, N_SIGNALS };
static guint signals[N_SIGNALS];

G_DEFINE_TYPE_WITH_PRIVATE (TvxBus, tvx_bus, TVX_TYPE_OBJECT)

namespace {

TvxBusPrivate *
priv_of (TvxBus *bus) noexcept
{
  return static_cast<TvxBusPrivate *> (tvx_bus_get_instance_private (bus));
}

/* Hands a message out of the queue: an asynchronous poster waiting for it may go on.
 * Called with the bus lock held. */
void
release_async_waiter_locked (TvxBusPrivate *priv, TvxMessage *message) noexcept
{
  auto it = std::find (priv->async_waiting.begin (), priv->async_waiting.end (), message);
  if (it != priv->async_waiting.end ()) {
    priv->async_waiting.erase (it);
    priv->cond.notify_all ();
  }
}

/* Wakes the sources' main contexts; called with the bus lock held, so no
 * source is finalized meanwhile. */
void
wake_watch_locked (TvxBusPrivate *priv) noexcept
{
  for (GSource *source : priv->sources)
    g_source_set_ready_time (source, 0);
}

gboolean
source_prepare (GSource *source, gint *timeout) noexcept
{
  *timeout = -1;
  return tvx_bus_have_pending (reinterpret_cast<BusSource *> (source)->bus);
}

gboolean
source_check (GSource *source) noexcept
{
  return tvx_bus_have_pending (reinterpret_cast<BusSource *> (source)->bus);
}

gboolean
source_dispatch (GSource *source, GSourceFunc callback, gpointer user_data) noexcept
{
  TvxBus *bus = reinterpret_cast<BusSource *> (source)->bus;
  TvxBusPrivate *priv = priv_of (bus);
  TvxMessage *message = nullptr;
  {
    std::scoped_lock guard (priv->lock);
    if (!priv->queue.empty ()) {
      message = priv->queue.front ();
      priv->queue.pop_front ();
    }
    if (priv->queue.empty ())
      g_source_set_ready_time (source, -1);
  }
  if (!message)
    return G_SOURCE_CONTINUE;
  gboolean keep = G_SOURCE_CONTINUE;
  if (callback)
    keep = reinterpret_cast<TvxBusFunc> (reinterpret_cast<void (*) ()> (callback)) (bus, message, user_data);
  {
    std::scoped_lock guard (priv->lock);
    release_async_waiter_locked (priv, message);
  }
  tvx_message_unref (message);
  return keep;
}

void
source_finalize (GSource *source) noexcept
{
  auto *bs = reinterpret_cast<BusSource *> (source);
  TvxBusPrivate *priv = priv_of (bs->bus);
  {
    std::scoped_lock guard (priv->lock);
    if (priv->watch == source)
      priv->watch = nullptr;
    auto it = std::find (priv->sources.begin (), priv->sources.end (), source);
    if (it != priv->sources.end ())
      priv->sources.erase (it);
  }
  g_object_unref (bs->bus);
}

GSourceFuncs bus_source_funcs = {
  source_prepare, source_check, source_dispatch, source_finalize, nullptr, nullptr,
};

} // namespace

static void
tvx_bus_init (TvxBus *bus)
{
  new (priv_of (bus)) TvxBusPrivate ();
}

static void
tvx_bus_dispose (GObject *object) noexcept
{
  TvxBusPrivate *priv = priv_of (TVX_BUS (object));
  std::shared_ptr<SyncHandler> handler;
  std::deque<TvxMessage *> queue;
  GMainContext *context = nullptr;
  {
    std::scoped_lock guard (priv->lock);
    handler.swap (priv->sync_handler);
    queue.swap (priv->queue);
    context = priv->signal_watch_context;
    priv->signal_watch_context = nullptr;
  }
  for (TvxMessage *m : queue)
    tvx_message_unref (m);
  if (context)
    g_main_context_unref (context);
  G_OBJECT_CLASS (tvx_bus_parent_class)->dispose (object);
}

static void
tvx_bus_finalize (GObject *object) noexcept
{
  priv_of (TVX_BUS (object))->~TvxBusPrivate ();
  G_OBJECT_CLASS (tvx_bus_parent_class)->finalize (object);
}

static void
tvx_bus_class_init (TvxBusClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->dispose = tvx_bus_dispose;
  gobject_class->finalize = tvx_bus_finalize;

  /* detailed by the message type's name: "sync-message::eos" */
  signals[SIGNAL_SYNC_MESSAGE] = g_signal_new (
      "sync-message", G_TYPE_FROM_CLASS (klass),
      GSignalFlags (G_SIGNAL_RUN_LAST | G_SIGNAL_DETAILED), 0, nullptr, nullptr, nullptr,
      G_TYPE_NONE, 1, TVX_TYPE_MESSAGE);
  signals[SIGNAL_MESSAGE] = g_signal_new (
      "message", G_TYPE_FROM_CLASS (klass), GSignalFlags (G_SIGNAL_RUN_LAST | G_SIGNAL_DETAILED),
      0, nullptr, nullptr, nullptr, G_TYPE_NONE, 1, TVX_TYPE_MESSAGE);
}

extern "C" {

GType
tvx_bus_sync_reply_get_type (void)
{
  static gsize id = 0;
  static const GEnumValue values[] = {
    { TVX_BUS_DROP, "TVX_BUS_DROP", "drop" },
    { TVX_BUS_PASS, "TVX_BUS_PASS", "pass" },
    { TVX_BUS_ASYNC, "TVX_BUS_ASYNC", "async" },
    { 0, nullptr, nullptr },
  };
  if (g_once_init_enter (&id))
    g_once_init_leave (&id, g_enum_register_static ("TvxBusSyncReply", values));
  return id;
}

/**
 * tvx_bus_new:
 * Returns: (transfer full): a new bus
 */
TvxBus *
tvx_bus_new (void) noexcept
{
  return tvx::sink_ref (TVX_BUS (g_object_new (TVX_TYPE_BUS, nullptr))).release ();
}

/**
 * tvx_bus_post:
 * @message: (transfer full)
 */
gboolean
tvx_bus_post (TvxBus *bus, TvxMessage *message) noexcept
{
  g_return_val_if_fail (TVX_IS_BUS (bus), FALSE);
  g_return_val_if_fail (message != nullptr, FALSE);
  tvx::RefPtr<TvxMessage> msg (message);
  TvxBusPrivate *priv = priv_of (bus);

  std::shared_ptr<SyncHandler> handler;
  {
    std::scoped_lock guard (priv->lock);
    if (priv->flushing)
      return FALSE;
    handler = priv->sync_handler;
  }

  TvxBusSyncReply reply = TVX_BUS_PASS;
  if (handler && handler->func)
    reply = handler->func (bus, msg.get (), handler->data);
  handler.reset ();
  /* sync emission runs after the installed handler, when it passed the message */
  if (reply == TVX_BUS_PASS && priv->num_sync_emitters.load () > 0)
    g_signal_emit (bus, signals[SIGNAL_SYNC_MESSAGE],
                   tvx_message_type_to_quark (TVX_MESSAGE_TYPE (msg.get ())), msg.get ());

  switch (reply) {
  case TVX_BUS_DROP:
    return TRUE;
  case TVX_BUS_PASS: {
    std::scoped_lock guard (priv->lock);
    if (priv->flushing)
      return FALSE;
    priv->queue.push_back (msg.release ());
    priv->cond.notify_all ();
    wake_watch_locked (priv);
    return TRUE;
  }
  case TVX_BUS_ASYNC: {
    /* the poster waits until the message is handed to a reader */
    TvxMessage *m = msg.get ();
    std::unique_lock guard (priv->lock);
    if (priv->flushing)
      return FALSE;
    priv->queue.push_back (msg.release ());
    priv->async_waiting.push_back (m);
    priv->cond.notify_all ();
    wake_watch_locked (priv);
    priv->cond.wait (guard, [&] {
      return std::find (priv->async_waiting.begin (), priv->async_waiting.end (), m) ==
             priv->async_waiting.end ();
    });
    return TRUE;
  }
  }
  return TRUE;
}

gboolean
tvx_bus_have_pending (TvxBus *bus) noexcept
{
  g_return_val_if_fail (TVX_IS_BUS (bus), FALSE);
  TvxBusPrivate *priv = priv_of (bus);
  std::scoped_lock guard (priv->lock);
  return !priv->queue.empty ();
}

/**
 * tvx_bus_peek:
 * Returns: (transfer full) (nullable): the oldest message, still queued
 */
TvxMessage *
tvx_bus_peek (TvxBus *bus) noexcept
{
  g_return_val_if_fail (TVX_IS_BUS (bus), nullptr);
  TvxBusPrivate *priv = priv_of (bus);
  std::scoped_lock guard (priv->lock);
  return priv->queue.empty () ? nullptr : tvx_message_ref (priv->queue.front ());
}

/* Whether a message of type `type` is one of `types`. Plain types are bits.
 * An extended type is the EXTENDED bit plus a number, so its low bits are
 * not plain types: it matches only a filter that has the EXTENDED bit and
 * all of its number's bits (EOS | ERROR never matches a stream collection). */
static bool
message_type_matches (TvxMessageType type, TvxMessageType types) noexcept
{
  const guint t = guint (type), f = guint (types), ext = guint (TVX_MESSAGE_EXTENDED);
  if (f == guint (TVX_MESSAGE_ANY))
    return true;
  if (t & ext)
    return (f & ext) && (t & ~ext & f) == (t & ~ext);
  return (t & f & ~ext) != 0;
}

/**
 * tvx_bus_timed_pop_filtered:
 * Returns: (transfer full) (nullable): the oldest message of one of `types`
 */
TvxMessage *
tvx_bus_timed_pop_filtered (TvxBus *bus, TvxClockTime timeout, TvxMessageType types) noexcept
{
  g_return_val_if_fail (TVX_IS_BUS (bus), nullptr);
  g_return_val_if_fail (types != 0, nullptr);
  TvxBusPrivate *priv = priv_of (bus);
  auto deadline = std::chrono::steady_clock::now ();
  if (TVX_CLOCK_TIME_IS_VALID (timeout))
    deadline += std::chrono::nanoseconds (std::min<TvxClockTime> (timeout, G_MAXINT64 / 2));

  std::vector<TvxMessage *> dropped;
  TvxMessage *result = nullptr;
  {
    std::unique_lock guard (priv->lock);
    for (;;) {
      while (!priv->queue.empty ()) {
        TvxMessage *m = priv->queue.front ();
        priv->queue.pop_front ();
        release_async_waiter_locked (priv, m);
        if (message_type_matches (TVX_MESSAGE_TYPE (m), types)) {
          result = m;
          break;
        }
        dropped.push_back (m);
      }
      if (result || priv->flushing)
        break;
      if (!TVX_CLOCK_TIME_IS_VALID (timeout)) {
        priv->cond.wait (guard);
      } else if (timeout == 0 ||
                 priv->cond.wait_until (guard, deadline) == std::cv_status::timeout) {
        /* one last look at what arrived with the timeout */
        if (priv->queue.empty ())
          break;
      }
    }
  }
  for (TvxMessage *m : dropped)
    tvx_message_unref (m);
  return result;
}

/**
 * tvx_bus_timed_pop:
 * Returns: (transfer full) (nullable)
 */
TvxMessage *
tvx_bus_timed_pop (TvxBus *bus, TvxClockTime timeout) noexcept
{
  return tvx_bus_timed_pop_filtered (bus, timeout, TVX_MESSAGE_ANY);
}

/**
 * tvx_bus_pop:
 * Returns: (transfer full) (nullable)
 */
TvxMessage *
tvx_bus_pop (TvxBus *bus) noexcept
{
  return tvx_bus_timed_pop_filtered (bus, 0, TVX_MESSAGE_ANY);
}

/**
 * tvx_bus_pop_filtered:
 * Returns: (transfer full) (nullable)
 */
TvxMessage *
tvx_bus_pop_filtered (TvxBus *bus, TvxMessageType types) noexcept
{
  return tvx_bus_timed_pop_filtered (bus, 0, types);
}

void
tvx_bus_set_flushing (TvxBus *bus, gboolean flushing) noexcept
{
  g_return_if_fail (TVX_IS_BUS (bus));
  TvxBusPrivate *priv = priv_of (bus);
  std::deque<TvxMessage *> queue;
  {
    std::scoped_lock guard (priv->lock);
    priv->flushing = flushing != FALSE;
    if (flushing) {
      queue.swap (priv->queue);
      priv->async_waiting.clear ();
      priv->cond.notify_all ();
    }
  }
  for (TvxMessage *m : queue)
    tvx_message_unref (m);
}

void
tvx_bus_set_sync_handler (TvxBus *bus, TvxBusSyncHandler func, gpointer user_data,
                          GDestroyNotify notify) noexcept
{
  g_return_if_fail (TVX_IS_BUS (bus));
  TvxBusPrivate *priv = priv_of (bus);
  std::shared_ptr<SyncHandler> handler;
  if (func) {
    handler = std::make_shared<SyncHandler> ();
    handler->func = func;
    handler->data = user_data;
    handler->notify = notify;
  }
  std::shared_ptr<SyncHandler> old;
  {
    std::scoped_lock guard (priv->lock);
    old.swap (priv->sync_handler);
    priv->sync_handler = std::move (handler);
  }
  /* the old notify runs here, or when a post still using it is done */
}

TvxBusSyncReply
tvx_bus_sync_signal_handler (TvxBus *bus, TvxMessage *message, gpointer) noexcept
{
  g_return_val_if_fail (TVX_IS_BUS (bus), TVX_BUS_DROP);
  g_return_val_if_fail (message != nullptr, TVX_BUS_DROP);
  g_signal_emit (bus, signals[SIGNAL_SYNC_MESSAGE],
                 tvx_message_type_to_quark (TVX_MESSAGE_TYPE (message)), message);
  return TVX_BUS_PASS;
}

void
tvx_bus_enable_sync_message_emission (TvxBus *bus) noexcept
{
  g_return_if_fail (TVX_IS_BUS (bus));
  priv_of (bus)->num_sync_emitters.fetch_add (1);
}

void
tvx_bus_disable_sync_message_emission (TvxBus *bus) noexcept
{
  g_return_if_fail (TVX_IS_BUS (bus));
  TvxBusPrivate *priv = priv_of (bus);
  int n = priv->num_sync_emitters.load ();
  do {
    g_return_if_fail (n > 0);
  } while (!priv->num_sync_emitters.compare_exchange_weak (n, n - 1));
}

/**
 * tvx_bus_create_watch:
 * Returns: (transfer full): a source for the bus's messages
 */
GSource *
tvx_bus_create_watch (TvxBus *bus) noexcept
{
  g_return_val_if_fail (TVX_IS_BUS (bus), nullptr);
  GSource *source = g_source_new (&bus_source_funcs, sizeof (BusSource));
  g_source_set_name (source, "TvxBus watch");
  reinterpret_cast<BusSource *> (source)->bus = TVX_BUS (g_object_ref (bus));
  TvxBusPrivate *priv = priv_of (bus);
  std::scoped_lock guard (priv->lock);
  priv->sources.push_back (source);
  if (!priv->queue.empty ())
    g_source_set_ready_time (source, 0);
  return source;
}

/**
 * tvx_bus_add_watch_full: (rename-to tvx_bus_add_watch)
 */
guint
tvx_bus_add_watch_full (TvxBus *bus, gint priority, TvxBusFunc func, gpointer user_data,
                        GDestroyNotify notify) noexcept
{
  g_return_val_if_fail (TVX_IS_BUS (bus), 0);
  g_return_val_if_fail (func != nullptr, 0);
  TvxBusPrivate *priv = priv_of (bus);
  GSource *source = tvx_bus_create_watch (bus);
  g_source_set_priority (source, priority);
  g_source_set_callback (source, reinterpret_cast<GSourceFunc> (reinterpret_cast<void (*) ()> (func)), user_data, notify);
  guint id = 0;
  {
    std::scoped_lock guard (priv->lock);
    if (priv->watch == nullptr || g_source_is_destroyed (priv->watch)) {
      priv->watch = source;
      id = g_source_attach (source, g_main_context_get_thread_default ());
    }
  }
  if (id == 0) {
    /* one watch per bus: the user data goes back to its owner */
    g_source_destroy (source);
  }
  g_source_unref (source);
  return id;
}

/**
 * tvx_bus_add_watch: (skip)
 * Has no destroy function for its data; bindings use tvx_bus_add_watch_full, under this name.
 */
guint
tvx_bus_add_watch (TvxBus *bus, TvxBusFunc func, gpointer user_data) noexcept
{
  return tvx_bus_add_watch_full (bus, G_PRIORITY_DEFAULT, func, user_data, nullptr);
}

gboolean
tvx_bus_remove_watch (TvxBus *bus) noexcept
{
  g_return_val_if_fail (TVX_IS_BUS (bus), FALSE);
  TvxBusPrivate *priv = priv_of (bus);
  GSource *source = nullptr;
  {
    std::scoped_lock guard (priv->lock);
    if (priv->watch == nullptr || priv->num_signal_watchers > 0 ||
        g_source_is_destroyed (priv->watch))
      return FALSE;
    source = g_source_ref (priv->watch);
    priv->watch = nullptr;
  }
  g_source_destroy (source);
  g_source_unref (source);
  return TRUE;
}

gboolean
tvx_bus_async_signal_func (TvxBus *bus, TvxMessage *message, gpointer) noexcept
{
  g_return_val_if_fail (TVX_IS_BUS (bus), TRUE);
  g_return_val_if_fail (message != nullptr, TRUE);
  g_signal_emit (bus, signals[SIGNAL_MESSAGE],
                 tvx_message_type_to_quark (TVX_MESSAGE_TYPE (message)), message);
  return G_SOURCE_CONTINUE;
}

void
tvx_bus_add_signal_watch_full (TvxBus *bus, gint priority) noexcept
{
  g_return_if_fail (TVX_IS_BUS (bus));
  TvxBusPrivate *priv = priv_of (bus);
  GMainContext *context = g_main_context_get_thread_default ();
  /* made before taking the lock: making a source takes it too */
  GSource *source = tvx_bus_create_watch (bus);
  g_source_set_priority (source, priority);
  g_source_set_callback (
      source, reinterpret_cast<GSourceFunc> (reinterpret_cast<void (*) ()> (tvx_bus_async_signal_func)),
      nullptr, nullptr);
  bool used = false, busy = false;
  {
    std::scoped_lock guard (priv->lock);
    if (priv->num_signal_watchers > 0) {
      priv->num_signal_watchers++;
    } else if (priv->watch && !g_source_is_destroyed (priv->watch)) {
      busy = true;
    } else {
      priv->watch = source;
      priv->signal_watch_id = g_source_attach (source, context);
      priv->signal_watch_context = context ? g_main_context_ref (context) : nullptr;
      priv->num_signal_watchers = 1;
      used = true;
    }
  }
  if (!used)
    g_source_destroy (source);
  g_source_unref (source);
  if (busy)
    g_critical ("%s: the bus already has a watch", G_STRFUNC);
}

void
tvx_bus_add_signal_watch (TvxBus *bus) noexcept
{
  tvx_bus_add_signal_watch_full (bus, G_PRIORITY_DEFAULT);
}

void
tvx_bus_remove_signal_watch (TvxBus *bus) noexcept
{
  g_return_if_fail (TVX_IS_BUS (bus));
  TvxBusPrivate *priv = priv_of (bus);
  GSource *source = nullptr;
  GMainContext *context = nullptr;
  {
    std::scoped_lock guard (priv->lock);
    g_return_if_fail (priv->num_signal_watchers > 0);
    if (--priv->num_signal_watchers > 0)
      return;
    if (priv->watch)
      source = g_source_ref (priv->watch);
    priv->watch = nullptr;
    priv->signal_watch_id = 0;
    context = priv->signal_watch_context;
    priv->signal_watch_context = nullptr;
  }
  if (source) {
    g_source_destroy (source);
    g_source_unref (source);
  }
  if (context)
    g_main_context_unref (context);
}

} // extern "C"
