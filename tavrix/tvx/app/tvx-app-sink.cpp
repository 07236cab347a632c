/* TvxAppSink: rendered buffers become samples (with the pad's caps and the
 * segment) in a queue the application pulls from; the preroll buffer is kept
 * apart for pull-preroll. One mutex and condition guard the queue; they are
 * never held while a callback or signal runs or the base class is called.
 * Pullers are released when the sink leaves PAUSED; a flush empties the
 * queue; EOS makes pulls return NULL once the queue is empty. */
#include "tvx-app-sink.h"
#include "tvx-app-private.hh"

#include <tvx/tvx-enum-types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {
using Callbacks = tvx::app::CallbacksPtr<TvxAppSinkCallbacks>;
}

// Sits in the instance's private block, which GObject hands over as zeroed memory without running
// C++ constructors. tvx_app_sink_init therefore builds it with placement new and app_sink_finalize
// runs the destructor by hand; without that pair the deque and the smart pointers would be used
// unbuilt or would leak what they hold.
struct TvxAppSinkPrivate {
  std::mutex lock;
  // Pullers, a render waiting for room and the EOS wait share this one condition, so wake-ups use
  // notify_all: notify_one could wake a thread that has nothing to do yet while the right one
  // sleeps on. Each waiter checks its own state again after waking.
  std::condition_variable cond; /* a sample, a pull, EOS, a flush or a stop */
  /* everything below under lock */
  std::deque<tvx::RefPtr<TvxSample>> queue;
  // Holds at most one sample. A new preroll replaces one that was not taken, and pull moves it
  // out, so a second pull-preroll waits for the next one.
  tvx::RefPtr<TvxSample> preroll;
  // True from READY_TO_PAUSED until PAUSED_TO_READY. While it is false, pull returns NULL and
  // render answers FLUSHING.
  bool started = false;
  // Set by unlock and cleared by unlock_stop or the next start. It turns preroll and render away
  // and ends the EOS wait. pull does not look at it, so a puller sleeps through a flush and gets
  // the first sample that comes after it.
  bool flushing = false;
  // Set when the EOS event arrives, not when the queue has run dry; a flush or the next start
  // clears it. Samples queued before the EOS can still be pulled, because pull looks at the queue
  // before this flag.
  bool is_eos = false;
  tvx::RefPtr<TvxCaps> caps; /* the "caps" property */
  // The defaults of this and the next three settings are repeated in the property specs in
  // tvx_app_sink_class_init. Change both together, or introspection reports a default the sink
  // does not have.
  gboolean emit_signals = FALSE;
  guint max_buffers = 0;
  gboolean drop = FALSE;
  gboolean wait_on_eos = TRUE;
  Callbacks callbacks;
};

// parent must stay the first member: the reinterpret_casts between TvxBaseSink and TvxAppSink
// below rely on both having the same address.
struct _TvxAppSink {
  TvxBaseSink parent;
};

G_DEFINE_TYPE_WITH_PRIVATE (TvxAppSink, tvx_app_sink, TVX_TYPE_BASE_SINK)

namespace {

// GObject reserves property id 0, so PROP_0 fills that slot and props[0] stays null, as
// g_object_class_install_properties expects.
enum { PROP_0, PROP_CAPS, PROP_EOS, PROP_EMIT_SIGNALS, PROP_MAX_BUFFERS, PROP_DROP, PROP_WAIT_ON_EOS, N_PROPS };
GParamSpec *props[N_PROPS];

enum {
  SIGNAL_EOS,
  SIGNAL_NEW_PREROLL,
  SIGNAL_NEW_SAMPLE,
  SIGNAL_PULL_PREROLL,
  SIGNAL_PULL_SAMPLE,
  SIGNAL_TRY_PULL_PREROLL,
  SIGNAL_TRY_PULL_SAMPLE,
  N_SIGNALS
};
guint signals[N_SIGNALS];

TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);

TvxAppSinkPrivate *
priv_of (TvxAppSink *sink) noexcept
{
  return static_cast<TvxAppSinkPrivate *> (tvx_app_sink_get_instance_private (sink));
}

TvxAppSinkPrivate *
priv_of (TvxBaseSink *sink) noexcept
{
  return priv_of (reinterpret_cast<TvxAppSink *> (sink));
}

// Caps and segment are read when the buffer arrives, so a sample pulled much later still describes
// its own buffer even if the stream has changed since. It calls into the base class, so call it
// before taking priv->lock.
TvxSample *
make_sample (TvxBaseSink *sink, TvxBuffer *buffer) noexcept
{
  tvx::RefPtr<TvxCaps> caps (tvx_pad_get_current_caps (tvx_base_sink_get_pad (sink)));
  TvxSegment segment;
  tvx_base_sink_get_segment (sink, &segment);
  return tvx_sample_new (buffer, caps.get (), &segment, nullptr);
}

// The caller holds the lock and sets started, flushing and is_eos itself before letting go, so the
// threads woken here see the queue and the flags change together. On a stop this is the wake-up
// that releases the pullers and a waiting render.
void
clear_locked (TvxAppSinkPrivate *priv) noexcept
{
  priv->queue.clear ();
  priv->preroll.reset ();
  priv->cond.notify_all ();
}

/* Calls the callback, or emits the signal when no callbacks are set. */
TvxFlowReturn
announce (TvxAppSink *sink, TvxFlowReturn (*TvxAppSinkCallbacks::*callback) (TvxAppSink *, gpointer),
          guint signal) noexcept
{
  TvxAppSinkPrivate *priv = priv_of (sink);
  Callbacks cb;
  gboolean emit;
  {
    std::scoped_lock guard (priv->lock);
    // The copy shares ownership of the holder, so a callback that is still running keeps its user
    // data even if another thread replaces the callbacks meanwhile.
    cb = priv->callbacks;
    emit = priv->emit_signals;
  }
  // A set of callbacks wins as a whole: when it is installed but this entry is null, the answer is
  // OK and the signal is not tried.
  if (cb) {
    auto fn = cb->callbacks.*callback;
    return fn ? fn (sink, cb->user_data) : TVX_FLOW_OK;
  }
  TvxFlowReturn ret = TVX_FLOW_OK;
  // With no handler connected, g_signal_emit resets the return value to its type's default, so the
  // emission is skipped and ret keeps its OK.
  if (emit && g_signal_has_handler_pending (sink, signals[signal], 0, FALSE))
    g_signal_emit (sink, signals[signal], 0, &ret);
  return ret;
}

/* Waits for a sample in the queue (preroll: the preroll slot); timeout in ns, NONE for no limit. */
TvxSample *
pull (TvxAppSink *sink, bool preroll, TvxClockTime timeout) noexcept
{
  TvxAppSinkPrivate *priv = priv_of (sink);
  std::unique_lock guard (priv->lock);
  // Fixed once before the loop, so wake-ups that bring nothing do not stretch the wait: with a
  // timeout of 5000000 ns and a wake-up after 3 ms, the next wait lasts at most 2 ms. With NONE
  // the value is not used.
  auto deadline = std::chrono::steady_clock::now () +
                  std::chrono::nanoseconds (TVX_CLOCK_TIME_IS_VALID (timeout) ? timeout : 0);
  for (;;) {
    if (!priv->started)
      return nullptr;
    if (preroll && priv->preroll)
      return priv->preroll.release ();
    // release passes the queue's reference to the caller and leaves a null entry, which pop_front
    // then removes.
    if (!preroll && !priv->queue.empty ()) {
      TvxSample *sample = priv->queue.front ().release ();
      priv->queue.pop_front ();
      /* a render waiting for room may go on */
      priv->cond.notify_all ();
      return sample;
    }
    // Checked after the queue and the preroll slot, so the end does not hide what came before it:
    // with two samples queued at EOS, two pulls return them and the third returns NULL.
    if (priv->is_eos)
      return nullptr;
    // A timeout of 0 gives a deadline that has already passed, so the wait ends at once and the
    // call acts as a poll.
    if (!TVX_CLOCK_TIME_IS_VALID (timeout)) {
      priv->cond.wait (guard);
    } else if (priv->cond.wait_until (guard, deadline) == std::cv_status::timeout) {
      /* one last look: what arrived with the timeout */
      if (preroll && priv->preroll)
        return priv->preroll.release ();
      if (!preroll && !priv->queue.empty ()) {
        TvxSample *sample = priv->queue.front ().release ();
        priv->queue.pop_front ();
        priv->cond.notify_all ();
        return sample;
      }
      return nullptr;
    }
  }
}

/* ---- base class ---- */

TvxCaps *
app_sink_get_caps (TvxBaseSink *bsink, TvxCaps *filter) noexcept
{
  return tvx::app::caps_query_answer (priv_of (bsink), filter);
}

// Releases a render waiting for room and the EOS wait. The flag stays up until unlock_stop, so a
// buffer that arrives in between is refused too instead of starting a new wait.
gboolean
app_sink_unlock (TvxBaseSink *bsink) noexcept
{
  TvxAppSinkPrivate *priv = priv_of (bsink);
  std::scoped_lock guard (priv->lock);
  priv->flushing = true;
  priv->cond.notify_all ();
  return TRUE;
}

gboolean
app_sink_unlock_stop (TvxBaseSink *bsink) noexcept
{
  TvxAppSinkPrivate *priv = priv_of (bsink);
  std::scoped_lock guard (priv->lock);
  priv->flushing = false;
  return TRUE;
}

gboolean
app_sink_event (TvxBaseSink *bsink, TvxEvent *event) noexcept
{
  auto *sink = reinterpret_cast<TvxAppSink *> (bsink);
  TvxAppSinkPrivate *priv = priv_of (sink);
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_FLUSH_STOP: {
    std::scoped_lock guard (priv->lock);
    // Samples from before the flush are dropped and the end is forgotten with them, so later pulls
    // wait for new data instead of returning NULL.
    clear_locked (priv);
    priv->is_eos = false;
    break;
  }
  case TVX_EVENT_EOS: {
    gboolean wait;
    {
      std::scoped_lock guard (priv->lock);
      priv->is_eos = true;
      // A puller blocked on an empty queue gets its NULL now, before the application hears of the
      // end. wait-on-eos is read once here, so a change made during the wait below counts from the
      // next EOS.
      priv->cond.notify_all ();
      wait = priv->wait_on_eos;
    }
    Callbacks cb;
    gboolean emit;
    {
      std::scoped_lock guard (priv->lock);
      cb = priv->callbacks;
      emit = priv->emit_signals;
    }
    if (cb) {
      if (cb->callbacks.eos)
        cb->callbacks.eos (sink, cb->user_data);
    } else if (emit) {
      g_signal_emit (sink, signals[SIGNAL_EOS], 0);
    }
    g_object_notify_by_pspec (G_OBJECT (sink), props[PROP_EOS]);
    // Holds the streaming thread before the base class sees the event. With three samples queued,
    // the third pull empties the queue and its notify ends the wait; a stop or an unlock ends it
    // early, so an application that no longer pulls cannot block the shutdown.
    if (wait) {
      /* the pipeline's EOS comes once the application has every sample */
      std::unique_lock guard (priv->lock);
      priv->cond.wait (guard, [priv] { return priv->queue.empty () || !priv->started || priv->flushing; });
    }
    break;
  }
  default:
    break;
  }
  return TVX_BASE_SINK_CLASS (tvx_app_sink_parent_class)->event (bsink, event);
}

TvxFlowReturn
app_sink_preroll (TvxBaseSink *bsink, TvxBuffer *buffer) noexcept
{
  auto *sink = reinterpret_cast<TvxAppSink *> (bsink);
  TvxAppSinkPrivate *priv = priv_of (sink);
  tvx::RefPtr<TvxSample> sample (make_sample (bsink, buffer));
  {
    std::scoped_lock guard (priv->lock);
    if (priv->flushing)
      return TVX_FLOW_FLUSHING;
    priv->preroll = std::move (sample);
    priv->cond.notify_all ();
  }
  // The lock is free again here and the sample is in its slot, so the callback may pull it right
  // away.
  return announce (sink, &TvxAppSinkCallbacks::new_preroll, SIGNAL_NEW_PREROLL);
}

TvxFlowReturn
app_sink_render (TvxBaseSink *bsink, TvxBuffer *buffer) noexcept
{
  auto *sink = reinterpret_cast<TvxAppSink *> (bsink);
  TvxAppSinkPrivate *priv = priv_of (sink);
  tvx::RefPtr<TvxSample> sample (make_sample (bsink, buffer));
  {
    std::unique_lock guard (priv->lock);
    // Every turn checks for a stop first, then for room. With max_buffers 2 and two samples
    // queued, drop removes the oldest, the next turn finds one, and the push makes two again. If
    // the limit was lowered from 5 to 2 with five queued, the loop drops four before it pushes.
    // Without drop it sleeps until a pull, a changed setting, a flush or a stop wakes it.
    for (;;) {
      if (priv->flushing || !priv->started)
        return TVX_FLOW_FLUSHING;
      if (!priv->max_buffers || priv->queue.size () < priv->max_buffers)
        break;
      if (priv->drop)
        priv->queue.pop_front (); /* the oldest goes: the application wants the latest */
      else
        priv->cond.wait (guard);
    }
    priv->queue.push_back (std::move (sample));
    priv->cond.notify_all ();
  }
  // The sample is queued before the application is told, so a new_sample callback can pull it from
  // inside the call. Its return value becomes the answer to the stream.
  return announce (sink, &TvxAppSinkCallbacks::new_sample, SIGNAL_NEW_SAMPLE);
}

TvxStateChangeReturn
app_sink_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  TvxAppSinkPrivate *priv = priv_of (TVX_APP_SINK (element));
  switch (transition) {
  case TVX_STATE_CHANGE_READY_TO_PAUSED: {
    std::scoped_lock guard (priv->lock);
    // Must be set before the base class changes state below: render refuses buffers while started
    // is false, so the first one has to find it true. Flags left over from an earlier run are
    // cleared along with it.
    priv->started = true;
    priv->flushing = false;
    priv->is_eos = false;
    clear_locked (priv);
    break;
  }
  case TVX_STATE_CHANGE_PAUSED_TO_READY: {
    /* before the base class stops the stream: a render waiting for room and
     * the pullers must go */
    std::scoped_lock guard (priv->lock);
    priv->started = false;
    clear_locked (priv);
    break;
  }
  default:
    break;
  }
  return TVX_ELEMENT_CLASS (tvx_app_sink_parent_class)->change_state (element, transition);
}

/* ---- action signals ---- */

TvxSample *
pull_sample_action (TvxAppSink *sink) noexcept
{
  return tvx_app_sink_pull_sample (sink);
}

TvxSample *
pull_preroll_action (TvxAppSink *sink) noexcept
{
  return tvx_app_sink_pull_preroll (sink);
}

TvxSample *
try_pull_sample_action (TvxAppSink *sink, guint64 timeout) noexcept
{
  return tvx_app_sink_try_pull_sample (sink, timeout);
}

TvxSample *
try_pull_preroll_action (TvxAppSink *sink, guint64 timeout) noexcept
{
  return tvx_app_sink_try_pull_preroll (sink, timeout);
}

/* ---- GObject ---- */

void
app_sink_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *sink = TVX_APP_SINK (object);
  switch (id) {
  case PROP_CAPS: tvx_app_sink_set_caps (sink, static_cast<const TvxCaps *> (g_value_get_boxed (value))); break;
  case PROP_EMIT_SIGNALS: tvx_app_sink_set_emit_signals (sink, g_value_get_boolean (value)); break;
  case PROP_MAX_BUFFERS: tvx_app_sink_set_max_buffers (sink, g_value_get_uint (value)); break;
  case PROP_DROP: tvx_app_sink_set_drop (sink, g_value_get_boolean (value)); break;
  case PROP_WAIT_ON_EOS: tvx_app_sink_set_wait_on_eos (sink, g_value_get_boolean (value)); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
app_sink_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *sink = TVX_APP_SINK (object);
  // Handled before the lock is taken: tvx_app_sink_is_eos locks the same mutex, which is not
  // recursive, so calling it from the switch below would deadlock.
  if (id == PROP_EOS) {
    g_value_set_boolean (value, tvx_app_sink_is_eos (sink));
    return;
  }
  TvxAppSinkPrivate *priv = priv_of (sink);
  std::scoped_lock guard (priv->lock);
  switch (id) {
  case PROP_CAPS: g_value_set_boxed (value, priv->caps.get ()); break;
  case PROP_EMIT_SIGNALS: g_value_set_boolean (value, priv->emit_signals); break;
  case PROP_MAX_BUFFERS: g_value_set_uint (value, priv->max_buffers); break;
  case PROP_DROP: g_value_set_boolean (value, priv->drop); break;
  case PROP_WAIT_ON_EOS: g_value_set_boolean (value, priv->wait_on_eos); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
app_sink_finalize (GObject *object) noexcept
{
  // Ends the lifetime begun in tvx_app_sink_init; it must come before the parent's finalize, while
  // the instance still exists.
  priv_of (TVX_APP_SINK (object))->~TvxAppSinkPrivate ();
  G_OBJECT_CLASS (tvx_app_sink_parent_class)->finalize (object);
}

void
app_sink_dispose (GObject *object) noexcept
{
  // GObject may run dispose more than once. Each step leaves an empty state behind, so a second
  // run finds nothing to do.
  TvxAppSinkPrivate *priv = priv_of (TVX_APP_SINK (object));
  Callbacks old;
  {
    std::scoped_lock guard (priv->lock);
    old = std::move (priv->callbacks);
    priv->queue.clear ();
    priv->preroll.reset ();
  }
  old.reset (); /* the user data goes with the sink, not later */
  G_OBJECT_CLASS (tvx_app_sink_parent_class)->dispose (object);
}

} // namespace

static void
tvx_app_sink_class_init (TvxAppSinkClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  TvxBaseSinkClass *base_class = TVX_BASE_SINK_CLASS (klass);
  gobject_class->set_property = app_sink_set_property;
  gobject_class->get_property = app_sink_get_property;
  gobject_class->dispose = app_sink_dispose;
  gobject_class->finalize = app_sink_finalize;
  element_class->change_state = app_sink_change_state;
  base_class->get_caps = app_sink_get_caps;
  base_class->unlock = app_sink_unlock;
  base_class->unlock_stop = app_sink_unlock_stop;
  base_class->event = app_sink_event;
  base_class->preroll = app_sink_preroll;
  base_class->render = app_sink_render;
  tvx_element_class_add_static_pad_template (element_class, &sink_template);
  tvx_element_class_set_static_metadata (element_class, "AppSink", "Generic/Sink",
                                         "Lets the application take the buffers of a pipeline",
                                         "Tavrix developers");

  // With EXPLICIT_NOTIFY, g_object_set sends no notify of its own; the setters have to do it,
  // which lets them stay silent when the value did not change.
  auto flags = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
  props[PROP_CAPS] = g_param_spec_boxed ("caps", "Caps", "The caps the sink accepts", TVX_TYPE_CAPS, flags);
  props[PROP_EOS] = g_param_spec_boolean ("eos", "EOS", "The end of the stream was reached and pulled", TRUE,
                                          GParamFlags (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  props[PROP_EMIT_SIGNALS] = g_param_spec_boolean ("emit-signals", "Emit signals",
                                                   "Emit new-preroll and new-sample", FALSE, flags);
  props[PROP_MAX_BUFFERS] = g_param_spec_uint ("max-buffers", "Max buffers",
                                               "Samples queued at most (0: no limit)", 0, G_MAXUINT, 0, flags);
  props[PROP_DROP] = g_param_spec_boolean ("drop", "Drop", "Drop the oldest sample when the queue is full", FALSE,
                                           flags);
  props[PROP_WAIT_ON_EOS] = g_param_spec_boolean ("wait-on-eos", "Wait on EOS",
                                                  "Post EOS only once every sample was pulled", TRUE, flags);
  g_object_class_install_properties (gobject_class, N_PROPS, props);

  GType type = G_TYPE_FROM_CLASS (klass);
  signals[SIGNAL_EOS] = g_signal_new ("eos", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
  signals[SIGNAL_NEW_PREROLL] = g_signal_new ("new-preroll", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                                              TVX_TYPE_FLOW_RETURN, 0);
  signals[SIGNAL_NEW_SAMPLE] = g_signal_new ("new-sample", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                                             TVX_TYPE_FLOW_RETURN, 0);
  auto action = GSignalFlags (G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION);
  // Action signals are called by emitting them: the class handler does the work and the pulled
  // sample is the result of the emission.
  signals[SIGNAL_PULL_PREROLL] = g_signal_new_class_handler ("pull-preroll", type, action,
                                                             G_CALLBACK (pull_preroll_action), nullptr, nullptr,
                                                             nullptr, TVX_TYPE_SAMPLE, 0);
  signals[SIGNAL_PULL_SAMPLE] = g_signal_new_class_handler ("pull-sample", type, action,
                                                            G_CALLBACK (pull_sample_action), nullptr, nullptr,
                                                            nullptr, TVX_TYPE_SAMPLE, 0);
  signals[SIGNAL_TRY_PULL_PREROLL] = g_signal_new_class_handler ("try-pull-preroll", type, action,
                                                                 G_CALLBACK (try_pull_preroll_action), nullptr,
                                                                 nullptr, nullptr, TVX_TYPE_SAMPLE, 1,
                                                                 G_TYPE_UINT64);
  signals[SIGNAL_TRY_PULL_SAMPLE] = g_signal_new_class_handler ("try-pull-sample", type, action,
                                                                G_CALLBACK (try_pull_sample_action), nullptr,
                                                                nullptr, nullptr, TVX_TYPE_SAMPLE, 1, G_TYPE_UINT64);
}

static void
tvx_app_sink_init (TvxAppSink *self)
{
  new (priv_of (self)) TvxAppSinkPrivate ();
}

/* ---- public API ---- */

void
tvx_app_sink_set_callbacks (TvxAppSink *appsink, const TvxAppSinkCallbacks *callbacks, gpointer user_data,
                            GDestroyNotify notify) noexcept
{
  g_return_if_fail (TVX_IS_APP_SINK (appsink));
  g_return_if_fail (callbacks != nullptr);
  auto holder = std::make_shared<tvx::app::CallbacksHolder<TvxAppSinkCallbacks>> ();
  holder->callbacks = *callbacks;
  holder->user_data = user_data;
  holder->notify = notify;
  // Declared outside the locked block, so the previous callbacks are let go after the lock is
  // released and their notify may call into the sink.
  Callbacks old;
  TvxAppSinkPrivate *priv = priv_of (appsink);
  {
    std::scoped_lock guard (priv->lock);
    old = std::move (priv->callbacks);
    priv->callbacks = std::move (holder);
  }
}

/**
 * tvx_app_sink_pull_sample:
 * Returns: (transfer full) (nullable)
 */
TvxSample *
tvx_app_sink_pull_sample (TvxAppSink *appsink) noexcept
{
  g_return_val_if_fail (TVX_IS_APP_SINK (appsink), nullptr);
  return pull (appsink, false, TVX_CLOCK_TIME_NONE);
}

/**
 * tvx_app_sink_try_pull_sample:
 * Returns: (transfer full) (nullable)
 */
TvxSample *
tvx_app_sink_try_pull_sample (TvxAppSink *appsink, TvxClockTime timeout) noexcept
{
  g_return_val_if_fail (TVX_IS_APP_SINK (appsink), nullptr);
  return pull (appsink, false, timeout);
}

/**
 * tvx_app_sink_pull_preroll:
 * Returns: (transfer full) (nullable)
 */
TvxSample *
tvx_app_sink_pull_preroll (TvxAppSink *appsink) noexcept
{
  g_return_val_if_fail (TVX_IS_APP_SINK (appsink), nullptr);
  return pull (appsink, true, TVX_CLOCK_TIME_NONE);
}

/**
 * tvx_app_sink_try_pull_preroll:
 * Returns: (transfer full) (nullable)
 */
TvxSample *
tvx_app_sink_try_pull_preroll (TvxAppSink *appsink, TvxClockTime timeout) noexcept
{
  g_return_val_if_fail (TVX_IS_APP_SINK (appsink), nullptr);
  return pull (appsink, true, timeout);
}

gboolean
tvx_app_sink_is_eos (TvxAppSink *appsink) noexcept
{
  g_return_val_if_fail (TVX_IS_APP_SINK (appsink), FALSE);
  TvxAppSinkPrivate *priv = priv_of (appsink);
  std::scoped_lock guard (priv->lock);
  /* a sink that is not running has nothing more to give */
  if (!priv->started)
    return TRUE;
  // The preroll slot does not count: this can be TRUE while a preroll sample is still there to be
  // taken.
  return priv->is_eos && priv->queue.empty ();
}

/**
 * tvx_app_sink_set_caps:
 * @caps: (nullable)
 */
void
tvx_app_sink_set_caps (TvxAppSink *appsink, const TvxCaps *caps) noexcept
{
  g_return_if_fail (TVX_IS_APP_SINK (appsink));
  // The hook is empty because no waiting thread depends on the caps; the source's counterpart
  // queues an item there.
  tvx::app::set_caps_setting (G_OBJECT (appsink), priv_of (appsink), caps, props[PROP_CAPS], [] {});
}

/**
 * tvx_app_sink_get_caps:
 * Returns: (transfer full) (nullable)
 */
TvxCaps *
tvx_app_sink_get_caps (TvxAppSink *appsink) noexcept
{
  g_return_val_if_fail (TVX_IS_APP_SINK (appsink), nullptr);
  return tvx::app::get_caps (priv_of (appsink));
}

/* a render waiting for room looks again */
#define TVX_APP_SINK_ACCESSORS(name, Type, field, prop)                                                        \
  TVX_DEFINE_SETTING_ACCESSORS (tvx_app_sink_set_##name, tvx_app_sink_get_##name, TvxAppSink, TVX_IS_APP_SINK,  \
                                TvxAppSinkPrivate, Type, field, props[prop], Type (),                            \
                                [] (TvxAppSinkPrivate *priv) { priv->cond.notify_all (); })

// The wake-up matters for max_buffers and drop, which a blocked render reads again on each turn.
// For the other two it only makes the waiters check and go back to sleep.
TVX_APP_SINK_ACCESSORS (emit_signals, gboolean, emit_signals, PROP_EMIT_SIGNALS)
TVX_APP_SINK_ACCESSORS (max_buffers, guint, max_buffers, PROP_MAX_BUFFERS)
TVX_APP_SINK_ACCESSORS (drop, gboolean, drop, PROP_DROP)
TVX_APP_SINK_ACCESSORS (wait_on_eos, gboolean, wait_on_eos, PROP_WAIT_ON_EOS)
