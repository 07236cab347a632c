/* TvxDiscoverer: prerolls a URI in a pipeline of uridecodebin and a fakesink
 * per decoded pad, then reads what the elements found: the container's caps
 * (the demuxer's input), each stream's caps as its decoder receives them
 * (or as the demuxer gives them when nobody decodes it), its decoded caps,
 * tags and stream id (all from the sticky events of the pads), the duration
 * and the seekability. Missing plug-in messages make the result
 * MISSING_PLUGINS; an ERROR message ERROR; no preroll within the timeout
 * TIMEOUT.
 *
 * Threads: a synchronous discovery runs on the caller's thread; asynchronous
 * ones on one worker thread, one URI at a time, their signals emitted on the
 * main context start() found. Lock: `Impl::lock` (queue, emissions, modes),
 * never held while discovering or emitting. */
#include "tvx-discoverer.h"
#include "tvx-discoverer-private.hh"
#include "tvx-missing-plugins.h"

#include <tvx/tvx-bin.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-error.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-iterator.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-query.h>
#include <tvx/tvx-uri.h>
#include "../tvx-caps-private.hh"
#include "../tvx-record-private.hh"

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr TvxClockTime kMinTimeout = TVX_MSECOND;
constexpr TvxClockTime kMaxTimeout = 3600 * TVX_SECOND;
constexpr TvxClockTime kDefaultTimeout = 5 * TVX_SECOND;
/* how often a waiting discovery looks whether it was stopped */
constexpr TvxClockTime kPollInterval = 20 * TVX_MSECOND;

/* A signal the worker has for the main context. */
struct Emission {
  guint generation;
  guint signal;
  TvxDiscovererInfo *info; /* owned, nullable */
  GError *error;           /* owned, nullable */
};

void
free_emission (Emission &e) noexcept
{
  if (e.info)
    g_object_unref (e.info);
  if (e.error)
    g_error_free (e.error);
}

struct Impl {
  std::mutex lock;
  std::condition_variable cond;
  TvxClockTime timeout = kDefaultTimeout; /* under lock */
  bool sync_running = false;              /* under lock */
  bool started = false;                   /* under lock */
  bool quit = false;                      /* under lock: the worker ends */
  guint generation = 0;                   /* under lock: bumped by start and stop */
  std::deque<std::string> queue;          /* under lock */
  std::deque<Emission> emissions;         /* under lock */
  GMainContext *context = nullptr;        /* under lock */
  GThread *worker = nullptr;              /* start/stop callers only */
  std::atomic<bool> cancel{ false };      /* the current asynchronous discovery is abandoned */
};

} // namespace

struct _TvxDiscoverer {
  GObject parent;
  Impl *impl;
};

G_DEFINE_TYPE (TvxDiscoverer, tvx_discoverer, G_TYPE_OBJECT)

enum { PROP_0, PROP_TIMEOUT, N_PROPS };
enum { SIGNAL_STARTING, SIGNAL_DISCOVERED, SIGNAL_FINISHED, N_SIGNALS };
static GParamSpec *props[N_PROPS];
static guint signals[N_SIGNALS];

namespace {

/* ---- one discovery ---- */

/* The pads uridecodebin exposed, each with the fakesink that prerolls it. */
struct Run {
  TvxElement *pipeline = nullptr; /* owned by the caller */
  std::mutex lock;
  std::vector<tvx::RefPtr<TvxPad>> pads;      /* under lock */
  std::vector<tvx::RefPtr<TvxElement>> sinks; /* under lock */
  std::atomic<bool> no_more_pads{ false };
};

void
no_more_pads_cb (TvxElement *, gpointer data) noexcept
{
  static_cast<Run *> (data)->no_more_pads.store (true);
}

/* Every stream is exposed and its fakesink prerolled. The pipeline's
 * ASYNC_DONE says as much, but a sink added while the pipeline finishes its
 * change may preroll after it, so this is looked at too. */
bool
all_prerolled (Run &run) noexcept
{
  if (!run.no_more_pads.load ())
    return false;
  std::vector<tvx::RefPtr<TvxElement>> sinks;
  {
    std::scoped_lock guard (run.lock);
    for (auto &s : run.sinks)
      sinks.push_back (tvx::make_ref (s.get ()));
  }
  if (sinks.empty ())
    return false;
  for (auto &s : sinks) {
    TvxState current = TVX_STATE_VOID_PENDING;
    if (tvx_element_get_state (s.get (), &current, nullptr, 0) != TVX_STATE_CHANGE_SUCCESS ||
        current != TVX_STATE_PAUSED)
      return false;
  }
  return true;
}

void
pad_added_cb (TvxElement *, TvxPad *pad, gpointer data) noexcept
{
  auto *run = static_cast<Run *> (data);
  if (TVX_PAD_DIRECTION (pad) != TVX_PAD_SRC)
    return;
  TvxElement *sink = tvx_element_factory_make ("fakesink", nullptr);
  if (!sink)
    return;
  g_object_set (sink, "sync", FALSE, nullptr);
  tvx_bin_add (TVX_BIN (run->pipeline), sink);
  tvx::RefPtr<TvxPad> sinkpad (tvx_element_get_static_pad (sink, "sink"));
  tvx_pad_link (pad, sinkpad.get ());
  tvx_element_sync_state_with_parent (sink);
  std::scoped_lock guard (run->lock);
  run->pads.push_back (tvx::make_ref (pad));
  run->sinks.push_back (tvx::make_ref (sink));
}

std::string
stream_id_of (TvxPad *pad) noexcept
{
  tvx::RefPtr<TvxEvent> ev (tvx_pad_get_sticky_event (pad, TVX_EVENT_STREAM_START, 0));
  const char *id = nullptr;
  if (ev)
    tvx_event_parse_stream_start (ev.get (), &id);
  return id ? id : "";
}

/* Merges the pad's sticky tag lists into `stream` and `global` by scope. */
void
collect_tags (TvxPad *pad, TvxTagList *stream, TvxTagList *global) noexcept
{
  for (guint i = 0;; i++) {
    tvx::RefPtr<TvxEvent> ev (tvx_pad_get_sticky_event (pad, TVX_EVENT_TAG, i));
    if (!ev)
      break;
    TvxTagList *tags = nullptr;
    tvx_event_parse_tag (ev.get (), &tags);
    if (!tags)
      continue;
    tvx_tag_list_insert (tvx_tag_list_get_scope (tags) == TVX_TAG_SCOPE_GLOBAL ? global : stream, tags,
                         TVX_TAG_MERGE_KEEP);
  }
}

/* Whether `element` is a codec element (not a bin) whose klass holds `word`. */
bool
klass_has (TvxElement *element, const char *word) noexcept
{
  if (TVX_IS_BIN (element))
    return false;
  const char *klass = tvx_element_get_metadata (element, TVX_ELEMENT_METADATA_KLASS);
  return klass && strstr (klass, word);
}

std::vector<tvx::RefPtr<TvxPad>>
pads_of (TvxElement *element, TvxPadDirection direction) noexcept
{
  std::vector<tvx::RefPtr<TvxPad>> out;
  tvx::ObjectLock guard (TVX_OBJECT (element));
  for (GList *l = direction == TVX_PAD_SRC ? element->srcpads : element->sinkpads; l; l = l->next)
    out.push_back (tvx::make_ref (TVX_PAD (l->data)));
  return out;
}

std::vector<tvx::RefPtr<TvxElement>>
elements_of (TvxBin *bin) noexcept
{
  std::vector<tvx::RefPtr<TvxElement>> out;
  TvxIterator *it = tvx_bin_iterate_recurse (bin);
  tvx::Value item;
  for (bool done = false; !done;) {
    switch (tvx_iterator_next (it, &item)) {
    case TVX_ITERATOR_OK:
      out.push_back (tvx::make_ref (TVX_ELEMENT (g_value_get_object (&item))));
      item.reset ();
      break;
    case TVX_ITERATOR_RESYNC:
      out.clear ();
      tvx_iterator_resync (it);
      break;
    default: done = true; break;
    }
  }
  tvx_iterator_free (it);
  return out;
}

/* Reads the topology once the pipeline prerolled (or stopped on missing
 * plug-ins): a stream per demuxer source pad, else per exposed pad. */
void
collect_topology (Run &run, TvxElement *decodebin, TvxDiscovererInfo *info, TvxTagList *global_tags) noexcept
{
  std::vector<tvx::RefPtr<TvxPad>> outputs;
  {
    std::scoped_lock guard (run.lock);
    for (auto &p : run.pads)
      outputs.push_back (tvx::make_ref (p.get ()));
  }
  auto elements = elements_of (TVX_BIN (decodebin));
  TvxElement *demuxer = nullptr;
  std::vector<TvxElement *> decoders;
  for (auto &e : elements) {
    if (!demuxer && klass_has (e.get (), "Demux"))
      demuxer = e.get ();
    if (klass_has (e.get (), "Decoder"))
      decoders.push_back (e.get ());
  }

  /* the pad each stream starts from, in order */
  std::vector<tvx::RefPtr<TvxPad>> heads;
  if (demuxer) {
    for (auto &p : pads_of (demuxer, TVX_PAD_SRC))
      heads.push_back (std::move (p));
  } else {
    for (auto &p : outputs)
      heads.push_back (tvx::make_ref (p.get ()));
  }

  std::vector<TvxDiscovererStreamInfo *> streams;
  for (auto &head : heads) {
    std::string id = stream_id_of (head.get ());
    tvx::RefPtr<TvxCaps> caps;
    for (TvxElement *dec : decoders) {
      bool carries = false;
      for (auto &p : pads_of (dec, TVX_PAD_SRC))
        carries = carries || (!id.empty () && stream_id_of (p.get ()) == id);
      if (!carries)
        continue;
      auto sinks = pads_of (dec, TVX_PAD_SINK);
      if (!sinks.empty ())
        caps.reset (tvx_pad_get_current_caps (sinks.front ().get ()));
      break;
    }
    if (!caps)
      caps.reset (tvx_pad_get_current_caps (head.get ()));
    tvx::RefPtr<TvxTagList> tags (tvx_tag_list_new_empty ());
    collect_tags (head.get (), tags.get (), global_tags);
    tvx::RefPtr<TvxCaps> raw;
    for (auto &out : outputs) {
      if (out.get () != head.get () && (id.empty () || stream_id_of (out.get ()) != id))
        continue;
      raw.reset (tvx_pad_get_current_caps (out.get ()));
      if (out.get () != head.get ())
        collect_tags (out.get (), tags.get (), global_tags);
      break;
    }
    if (!caps && !raw)
      continue;
    streams.push_back (tvx::discoverer::new_stream (caps.get (), raw.get (), id.empty () ? nullptr : id.c_str (),
                                                    tags.get ()));
  }

  tvx::RefPtr<TvxDiscovererStreamInfo> top;
  if (demuxer) {
    auto sinks = pads_of (demuxer, TVX_PAD_SINK);
    tvx::RefPtr<TvxCaps> caps (sinks.empty () ? nullptr : tvx_pad_get_current_caps (sinks.front ().get ()));
    TvxDiscovererContainerInfo *container = tvx::discoverer::new_container (caps.get (), global_tags);
    for (TvxDiscovererStreamInfo *s : streams)
      tvx::discoverer::container_add (container, s);
    top.reset (TVX_DISCOVERER_STREAM_INFO (container));
  } else if (!streams.empty ()) {
    top = tvx::make_ref (streams.front ());
    for (size_t i = 1; i < streams.size (); i++)
      tvx::discoverer::stream_set_next (streams[i - 1], streams[i]);
  }
  tvx::discoverer::info_set_topology (info, top.get (), streams);
  for (TvxDiscovererStreamInfo *s : streams)
    g_object_unref (s);
}

bool
seekable_answer (TvxQuery *query) noexcept
{
  gboolean seekable = FALSE;
  tvx_query_parse_seeking (query, nullptr, &seekable, nullptr, nullptr);
  return seekable;
}

/* Seekable in time: the pipeline's answer, else (a pipeline need not answer
 * this query) that of any decoded stream, asked from its pad upstream. */
bool
query_seekable (Run &run, TvxElement *pipeline) noexcept
{
  tvx::RefPtr<TvxQuery> query (tvx_query_new_seeking (TVX_FORMAT_TIME));
  if (tvx_element_query (pipeline, query.get ()))
    return seekable_answer (query.get ());
  std::vector<tvx::RefPtr<TvxPad>> pads;
  {
    std::scoped_lock guard (run.lock);
    for (auto &p : run.pads)
      pads.push_back (tvx::make_ref (p.get ()));
  }
  for (auto &pad : pads) {
    query.reset (tvx_query_new_seeking (TVX_FORMAT_TIME));
    if (tvx_pad_query (pad.get (), query.get ()) && seekable_answer (query.get ()))
      return true;
  }
  return false;
}

void
note_missing (TvxDiscovererInfo *info, TvxMessage *msg, std::vector<std::string> &seen) noexcept
{
  tvx::CharPtr detail (tvx_missing_plugin_message_get_installer_detail (msg));
  tvx::CharPtr description (tvx_missing_plugin_message_get_description (msg));
  if (!detail)
    return;
  for (const auto &s : seen)
    if (s == detail.get ())
      return;
  seen.emplace_back (detail.get ());
  tvx::discoverer::info_add_missing (info, detail.get (), description ? description.get () : "");
}

/* (transfer full) Discovers `uri`; `error` is set for the ERROR result.
 * `cancel` (nullable) abandons the run when it becomes true. */
TvxDiscovererInfo *
discover (const char *uri, TvxClockTime timeout, const std::atomic<bool> *cancel, GError **error) noexcept
{
  TvxDiscovererInfo *info = tvx::discoverer::new_info (uri);
  if (!uri || !tvx_uri_is_valid (uri)) {
    tvx::discoverer::info_set_result (info, TVX_DISCOVERER_URI_INVALID);
    return info;
  }
  TvxElement *decodebin = tvx_element_factory_make ("uridecodebin", nullptr);
  if (!decodebin) {
    tvx::discoverer::info_set_result (info, TVX_DISCOVERER_ERROR);
    g_set_error (error, TVX_CORE_ERROR, TVX_CORE_ERROR_MISSING_PLUGIN, "The uridecodebin element is missing");
    return info;
  }
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_pipeline_new (nullptr));
  Run run;
  run.pipeline = pipeline.get ();
  g_object_set (decodebin, "uri", uri, nullptr);
  g_signal_connect (decodebin, "pad-added", G_CALLBACK (pad_added_cb), &run);
  g_signal_connect (decodebin, "no-more-pads", G_CALLBACK (no_more_pads_cb), &run);
  tvx_bin_add (TVX_BIN (pipeline.get ()), decodebin);
  tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline.get ()));

  /* the timeout covers the whole run, starting the pipeline included */
  gint64 deadline = g_get_monotonic_time () + gint64 (timeout / TVX_USECOND);
  TvxStateChangeReturn ret = tvx_element_set_state (pipeline.get (), TVX_STATE_PAUSED);
  tvx::discoverer::info_set_live (info, ret == TVX_STATE_CHANGE_NO_PREROLL);

  GError *failure = nullptr;
  std::vector<std::string> missing;
  tvx::RefPtr<TvxTagList> global_tags (tvx_tag_list_new_empty ());
  bool done = false, timed_out = false;
  const auto types = TvxMessageType (TVX_MESSAGE_ERROR | TVX_MESSAGE_ASYNC_DONE | TVX_MESSAGE_ELEMENT |
                                     TVX_MESSAGE_TAG | TVX_MESSAGE_EOS);
  while (!done) {
    if (cancel && cancel->load ())
      break;
    gint64 left = deadline - g_get_monotonic_time ();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    TvxClockTime wait = MIN (kPollInterval, TvxClockTime (left) * TVX_USECOND);
    tvx::RefPtr<TvxMessage> msg (tvx_bus_timed_pop_filtered (bus.get (), wait, types));
    if (!msg) {
      done = all_prerolled (run);
      continue;
    }
    switch (TVX_MESSAGE_TYPE (msg.get ())) {
    case TVX_MESSAGE_ERROR:
      if (!failure)
        tvx_message_parse_error (msg.get (), &failure, nullptr);
      done = true;
      break;
    case TVX_MESSAGE_ELEMENT:
      if (tvx_is_missing_plugin_message (msg.get ()))
        note_missing (info, msg.get (), missing);
      break;
    case TVX_MESSAGE_TAG: {
      TvxTagList *tags = nullptr;
      tvx_message_parse_tag (msg.get (), &tags);
      if (tags) {
        tvx_tag_list_insert (global_tags.get (), tags, TVX_TAG_MERGE_KEEP);
        tvx_tag_list_unref (tags);
      }
      break;
    }
    case TVX_MESSAGE_ASYNC_DONE:
      done = TVX_MESSAGE_SRC (msg.get ()) == TVX_OBJECT (pipeline.get ());
      break;
    case TVX_MESSAGE_EOS: done = true; break;
    default: break;
    }
  }
  /* live sources do not preroll: take what came within the wait */
  if (timed_out && ret == TVX_STATE_CHANGE_NO_PREROLL)
    timed_out = false;

  TvxDiscovererResult result = TVX_DISCOVERER_OK;
  if (!missing.empty ())
    result = TVX_DISCOVERER_MISSING_PLUGINS;
  else if (failure)
    result = TVX_DISCOVERER_ERROR;
  else if (timed_out)
    result = TVX_DISCOVERER_TIMEOUT;
  tvx::discoverer::info_set_result (info, result);

  if (result == TVX_DISCOVERER_OK || result == TVX_DISCOVERER_MISSING_PLUGINS) {
    collect_topology (run, decodebin, info, global_tags.get ());
    gint64 duration = -1;
    if (tvx_element_query_duration (pipeline.get (), TVX_FORMAT_TIME, &duration) && duration >= 0)
      tvx::discoverer::info_set_duration (info, TvxClockTime (duration));
    tvx::discoverer::info_set_seekable (info, query_seekable (run, pipeline.get ()));
  }
  tvx::discoverer::info_set_tags (info, global_tags.get ());
  /* streaming has stopped once NULL is reached, so no pad comes after the
   * disconnection; a fakesink added while going down is brought down too */
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  g_signal_handlers_disconnect_by_data (decodebin, &run);
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);

  if (result == TVX_DISCOVERER_ERROR && failure)
    g_propagate_error (error, failure);
  else if (failure)
    g_error_free (failure);
  return info;
}

/* ---- asynchronous mode ---- */

/* Emissions go from the worker to the main context through the queue in
 * Impl (under its lock); an idle source on the context takes them out in
 * order and emits those of the current start(). */
gboolean
emit_cb (gpointer data) noexcept
{
  auto *d = static_cast<TvxDiscoverer *> (data);
  Impl *impl = d->impl;
  std::deque<Emission> ready;
  guint generation;
  {
    std::scoped_lock guard (impl->lock);
    ready.swap (impl->emissions);
    generation = impl->started ? impl->generation : 0;
  }
  for (Emission &e : ready) {
    if (generation != 0 && e.generation == generation) {
      if (e.signal == SIGNAL_DISCOVERED)
        g_signal_emit (d, signals[SIGNAL_DISCOVERED], 0, e.info, e.error);
      else
        g_signal_emit (d, signals[e.signal], 0);
    }
    free_emission (e);
  }
  return G_SOURCE_REMOVE;
}

/* Lock held. Takes `info` and `error`. */
void
post_locked (TvxDiscoverer *d, guint generation, guint signal, TvxDiscovererInfo *info, GError *error) noexcept
{
  Impl *impl = d->impl;
  Emission e{ generation, signal, info, error };
  if (!impl->started || generation != impl->generation) {
    /* stopped meanwhile: nobody is to hear of it */
    free_emission (e);
    return;
  }
  impl->emissions.push_back (e);
  GSource *source = g_idle_source_new ();
  g_source_set_callback (source, emit_cb, g_object_ref (d), g_object_unref);
  g_source_attach (source, impl->context);
  g_source_unref (source);
}

gpointer
worker_main (gpointer data) noexcept
{
  auto *d = static_cast<TvxDiscoverer *> (data);
  Impl *impl = d->impl;
  bool in_batch = false;
  for (;;) {
    std::string uri;
    TvxClockTime timeout;
    guint generation;
    {
      std::unique_lock guard (impl->lock);
      if (impl->queue.empty () && in_batch) {
        in_batch = false;
        post_locked (d, impl->generation, SIGNAL_FINISHED, nullptr, nullptr);
      }
      impl->cond.wait (guard, [&] { return impl->quit || !impl->queue.empty (); });
      if (impl->quit)
        break;
      uri = std::move (impl->queue.front ());
      impl->queue.pop_front ();
      timeout = impl->timeout;
      generation = impl->generation;
      if (!in_batch) {
        in_batch = true;
        post_locked (d, generation, SIGNAL_STARTING, nullptr, nullptr);
      }
    }
    GError *error = nullptr;
    TvxDiscovererInfo *info = discover (uri.c_str (), timeout, &impl->cancel, &error);
    std::unique_lock guard (impl->lock);
    if (impl->cancel.load () || !impl->started) {
      guard.unlock ();
      g_object_unref (info);
      g_clear_error (&error);
    } else {
      post_locked (d, generation, SIGNAL_DISCOVERED, info, error);
    }
  }
  return nullptr;
}

/* ---- GObject ---- */

void
set_timeout (TvxDiscoverer *d, TvxClockTime timeout) noexcept
{
  bool changed;
  {
    std::scoped_lock guard (d->impl->lock);
    changed = d->impl->timeout != timeout;
    d->impl->timeout = timeout;
  }
  if (changed)
    g_object_notify_by_pspec (G_OBJECT (d), props[PROP_TIMEOUT]);
}

} // namespace

static void
tvx_discoverer_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  switch (id) {
  case PROP_TIMEOUT: set_timeout (TVX_DISCOVERER (object), g_value_get_uint64 (value)); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

static void
tvx_discoverer_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  Impl *impl = TVX_DISCOVERER (object)->impl;
  switch (id) {
  case PROP_TIMEOUT: {
    std::scoped_lock guard (impl->lock);
    g_value_set_uint64 (value, impl->timeout);
    break;
  }
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

static void
tvx_discoverer_dispose (GObject *object) noexcept
{
  tvx_discoverer_stop (TVX_DISCOVERER (object));
  G_OBJECT_CLASS (tvx_discoverer_parent_class)->dispose (object);
}

static void
tvx_discoverer_finalize (GObject *object) noexcept
{
  delete TVX_DISCOVERER (object)->impl;
  G_OBJECT_CLASS (tvx_discoverer_parent_class)->finalize (object);
}

static void
tvx_discoverer_init (TvxDiscoverer *self)
{
  self->impl = new Impl ();
}

static void
tvx_discoverer_class_init (TvxDiscovererClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = tvx_discoverer_set_property;
  gobject_class->get_property = tvx_discoverer_get_property;
  gobject_class->dispose = tvx_discoverer_dispose;
  gobject_class->finalize = tvx_discoverer_finalize;
  props[PROP_TIMEOUT] = g_param_spec_uint64 ("timeout", "Timeout", "Longest time a URI may take, in nanoseconds",
                                             kMinTimeout, kMaxTimeout, kDefaultTimeout,
                                             GParamFlags (G_PARAM_READWRITE | G_PARAM_CONSTRUCT |
                                                          G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY));
  g_object_class_install_properties (gobject_class, N_PROPS, props);
  signals[SIGNAL_STARTING] = g_signal_new ("starting", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                                           nullptr, nullptr, G_TYPE_NONE, 0);
  signals[SIGNAL_DISCOVERED] = g_signal_new ("discovered", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                                             nullptr, nullptr, G_TYPE_NONE, 2, TVX_TYPE_DISCOVERER_INFO,
                                             G_TYPE_ERROR);
  signals[SIGNAL_FINISHED] = g_signal_new ("finished", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                                           nullptr, nullptr, G_TYPE_NONE, 0);
  /* the record classes are made here, on the creating thread, rather than
   * first on a worker while the caller makes one too (kept for good) */
  for (GType t : { TVX_TYPE_DISCOVERER_INFO, TVX_TYPE_DISCOVERER_STREAM_INFO, TVX_TYPE_DISCOVERER_CONTAINER_INFO,
                   TVX_TYPE_DISCOVERER_AUDIO_INFO, TVX_TYPE_DISCOVERER_VIDEO_INFO, TVX_TYPE_DISCOVERER_SUBTITLE_INFO })
    g_type_class_ref (t);
}

/* ---- API ---- */

TvxDiscoverer *
tvx_discoverer_new (TvxClockTime timeout, GError **error) noexcept
{
  g_return_val_if_fail (timeout >= kMinTimeout && timeout <= kMaxTimeout, nullptr);
  tvx::RefPtr<TvxElementFactory> factory (tvx_element_factory_find ("uridecodebin"));
  if (!factory) {
    g_set_error (error, TVX_CORE_ERROR, TVX_CORE_ERROR_MISSING_PLUGIN,
                 "Cannot discover URIs: the uridecodebin element is missing");
    return nullptr;
  }
  return TVX_DISCOVERER (g_object_new (TVX_TYPE_DISCOVERER, "timeout", guint64 (timeout), nullptr));
}

/**
 * tvx_discoverer_discover_uri:
 * Returns: (transfer full) (nullable)
 */
TvxDiscovererInfo *
tvx_discoverer_discover_uri (TvxDiscoverer *discoverer, const gchar *uri, GError **error) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER (discoverer), nullptr);
  g_return_val_if_fail (uri != nullptr, nullptr);
  Impl *impl = discoverer->impl;
  TvxClockTime timeout;
  {
    std::scoped_lock guard (impl->lock);
    if (impl->started || impl->sync_running) {
      TvxDiscovererInfo *info = tvx::discoverer::new_info (uri);
      tvx::discoverer::info_set_result (info, TVX_DISCOVERER_BUSY);
      return info;
    }
    impl->sync_running = true;
    timeout = impl->timeout;
  }
  TvxDiscovererInfo *info = discover (uri, timeout, nullptr, error);
  std::scoped_lock guard (impl->lock);
  impl->sync_running = false;
  return info;
}

void
tvx_discoverer_start (TvxDiscoverer *discoverer) noexcept
{
  g_return_if_fail (TVX_IS_DISCOVERER (discoverer));
  Impl *impl = discoverer->impl;
  {
    std::scoped_lock guard (impl->lock);
    if (impl->started)
      return;
    impl->started = true;
    impl->quit = false;
    impl->generation++;
    impl->context = g_main_context_ref_thread_default ();
  }
  impl->cancel.store (false);
  /* the worker holds no reference: stop() (also from dispose) joins it */
  impl->worker = g_thread_new ("tvx-discoverer", worker_main, discoverer);
}

void
tvx_discoverer_stop (TvxDiscoverer *discoverer) noexcept
{
  g_return_if_fail (TVX_IS_DISCOVERER (discoverer));
  Impl *impl = discoverer->impl;
  GMainContext *context;
  {
    std::scoped_lock guard (impl->lock);
    if (!impl->started)
      return;
    impl->started = false;
    impl->quit = true;
    impl->generation++;
    impl->queue.clear ();
    context = impl->context;
    impl->context = nullptr;
  }
  /* the worker, once joined, posts nothing more; what it posted is dropped
   * here (idle sources still pending find the queue empty) */
  impl->cancel.store (true);
  impl->cond.notify_all ();
  if (impl->worker) {
    g_thread_join (impl->worker);
    impl->worker = nullptr;
  }
  std::deque<Emission> dropped;
  {
    std::scoped_lock guard (impl->lock);
    dropped.swap (impl->emissions);
  }
  for (Emission &e : dropped)
    free_emission (e);
  g_main_context_unref (context);
}

gboolean
tvx_discoverer_discover_uri_async (TvxDiscoverer *discoverer, const gchar *uri) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER (discoverer), FALSE);
  g_return_val_if_fail (uri != nullptr, FALSE);
  Impl *impl = discoverer->impl;
  {
    std::scoped_lock guard (impl->lock);
    if (!impl->started)
      return FALSE;
    impl->queue.emplace_back (uri);
  }
  impl->cond.notify_all ();
  return TRUE;
}
