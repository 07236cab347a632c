/* decodebin: finds the type of a byte stream, then plugs demuxers, parsers
 * and decoders from the registry (factories whose sink templates take the
 * current caps, best rank first) until every stream reaches raw caps (or the
 * "caps" property). Each final stream appears as a ghost source pad "src_%u";
 * a stream nobody decodes posts a missing-plug-in message, and when nothing at
 * all can be decoded the bin posts an error.
 *
 * Plugging happens on the streaming threads: a pad is analysed when its caps
 * are stored ("notify::caps", before the CAPS event leaves the pad), so the
 * next element is linked before the caps and the first buffer reach it. A
 * queue follows every demuxer pad, so one stream prerolling a sink does not
 * starve the others. The bin holds its parent's preroll (ASYNC_START at
 * READY->PAUSED, ASYNC_DONE with "no-more-pads") until every stream is
 * exposed or known to be undecodable, so sinks a parent adds for the pads
 * join the same preroll.
 *
 * Lock: the private mutex guards the counters and lists; it is never held
 * while an element is made, linked, changes state or a signal is emitted. */
#include "tvx-playback.hh"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace {

TVX_DEBUG_CATEGORY_STATIC (decodebin_debug);

struct Watch;

/* A final stream held back (its data blocked) until the setup is over, so
 * that the pads appear in the demuxer's order whatever thread found them. */
struct Ready {
  guint order;
  tvx::RefPtr<TvxPad> ghost;
  tvx::RefPtr<TvxPad> target;
  gulong probe;
};

struct DecodeBinPriv {
  std::mutex lock;
  /* below: under lock */
  tvx::RefPtr<TvxCaps> caps; /* where plugging stops */
  guint pending = 0;         /* pads waiting for caps + elements waiting for no-more-pads */
  guint exposed_count = 0;
  guint order_counter = 0;   /* demuxer pads in the order they appeared */
  guint32 last_seek = 0;     /* seqnum of the last seek sent upstream */
  guint missing_count = 0;
  guint pad_counter = 0;
  guint32 generation = 1;    /* bumped when the bin resets: older callbacks do nothing */
  guint32 typefind_generation = 0; /* the setup waiting for typefind's answer */
  bool async_pending = false;
  bool finished = false;
  std::string first_missing;
  std::vector<tvx::RefPtr<TvxElement>> plugged;
  std::vector<tvx::RefPtr<TvxPad>> exposed;
  std::vector<struct Ready> ready; /* final pads held until every stream is known */
};

struct TvxDecodeBin {
  TvxBin parent;
  TvxElement *typefind; /* owned by the bin */
  TvxPad *sinkpad;      /* ghost pad to typefind's sink */
  DecodeBinPriv *priv;
};
struct TvxDecodeBinClass {
  TvxBinClass parent_class;
  gboolean (*autoplug_continue) (TvxElement *bin, TvxPad *pad, TvxCaps *caps);
};

enum { PROP_0, PROP_CAPS, N_PROPS };
GParamSpec *props[N_PROPS];
enum { SIGNAL_AUTOPLUG_CONTINUE, N_SIGNALS };
guint signals[N_SIGNALS];

TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);
TvxStaticPadTemplate src_template =
    TVX_STATIC_PAD_TEMPLATE ("src_%u", TVX_PAD_SRC, TVX_PAD_SOMETIMES, TVX_STATIC_CAPS_ANY);

G_DEFINE_TYPE (TvxDecodeBin, decode_bin, TVX_TYPE_BIN)

/* A pad whose caps decide what comes next. */
struct Watch {
  TvxDecodeBin *dbin;  /* not owned: the bin outlives its children's pads */
  guint32 generation;
  TvxElement *origin;  /* the element owning the pad (not owned) */
  bool demuxer_pad;
  guint order;         /* where the stream sorts among the streams */
  std::atomic<bool> done{ false };
};

/* An element whose sometimes pads are still coming. */
struct ElementWatch {
  TvxDecodeBin *dbin;
  guint32 generation;
  guint order;
  std::atomic<bool> done{ false };
};

void analyze_pad (TvxDecodeBin *dbin, TvxPad *pad, TvxCaps *caps, TvxElement *origin, bool demuxer_pad,
                  guint order) noexcept;
void check_finished (TvxDecodeBin *dbin) noexcept;

bool
current_generation (TvxDecodeBin *dbin, guint32 generation) noexcept
{
  std::scoped_lock guard (dbin->priv->lock);
  return dbin->priv->generation == generation;
}

/* One fewer thing to wait for; the last one finishes the bin's setup. */
void
pending_done (TvxDecodeBin *dbin, guint32 generation) noexcept
{
  {
    std::scoped_lock guard (dbin->priv->lock);
    if (dbin->priv->generation != generation || dbin->priv->pending == 0)
      return;
    dbin->priv->pending--;
  }
  check_finished (dbin);
}

void
run_watch (TvxPad *pad, Watch *watch) noexcept
{
  if (watch->done.exchange (true))
    return;
  TvxDecodeBin *dbin = watch->dbin;
  if (!current_generation (dbin, watch->generation))
    return;
  tvx::RefPtr<TvxCaps> caps (tvx_pad_get_current_caps (pad));
  if (caps)
    analyze_pad (dbin, pad, caps.get (), watch->origin, watch->demuxer_pad, watch->order);
  pending_done (dbin, watch->generation);
}

void
caps_notify_cb (TvxPad *pad, GParamSpec *, gpointer data) noexcept
{
  run_watch (pad, static_cast<Watch *> (data));
}

void
free_watch (gpointer data, GClosure *) noexcept
{
  delete static_cast<Watch *> (data);
}

/* Analyses `pad` once it has caps (now, when it has them already). */
void
watch_pad (TvxDecodeBin *dbin, TvxPad *pad, TvxElement *origin, bool demuxer_pad, guint order) noexcept
{
  auto *watch = new Watch ();
  watch->dbin = dbin;
  watch->origin = origin;
  watch->demuxer_pad = demuxer_pad;
  watch->order = order;
  {
    std::scoped_lock guard (dbin->priv->lock);
    watch->generation = dbin->priv->generation;
    dbin->priv->pending++;
  }
  /* connected before looking, so caps stored meanwhile are not missed */
  g_signal_connect_data (pad, "notify::caps", G_CALLBACK (caps_notify_cb), watch, free_watch, GConnectFlags (0));
  if (tvx_pad_has_current_caps (pad))
    run_watch (pad, watch);
}

/* ---- elements with dynamic pads ---- */

void
element_pad_added_cb (TvxElement *element, TvxPad *pad, gpointer data) noexcept
{
  auto *ew = static_cast<ElementWatch *> (data);
  if (TVX_PAD_DIRECTION (pad) != TVX_PAD_SRC || !current_generation (ew->dbin, ew->generation))
    return;
  bool demuxer = tvx_element_factory_list_is_type (tvx_element_get_factory (element), TVX_ELEMENT_FACTORY_TYPE_DEMUXER);
  guint order = ew->order;
  if (demuxer) {
    std::scoped_lock guard (ew->dbin->priv->lock);
    order = ++ew->dbin->priv->order_counter;
  }
  watch_pad (ew->dbin, pad, element, demuxer, order);
}

void
element_no_more_pads_cb (TvxElement *, gpointer data) noexcept
{
  auto *ew = static_cast<ElementWatch *> (data);
  if (ew->done.exchange (true))
    return;
  pending_done (ew->dbin, ew->generation);
}

void
free_element_watch (gpointer data, GClosure *) noexcept
{
  delete static_cast<ElementWatch *> (data);
}

bool
has_dynamic_src_pads (TvxElement *element) noexcept
{
  for (GList *l = tvx_element_get_pad_template_list (element); l; l = l->next) {
    auto *templ = TVX_PAD_TEMPLATE (l->data);
    if (templ->direction == TVX_PAD_SRC && templ->presence == TVX_PAD_SOMETIMES)
      return true;
  }
  return false;
}

/* ---- plugging ---- */

bool
is_final_caps (TvxDecodeBin *dbin, TvxCaps *caps) noexcept
{
  tvx::RefPtr<TvxCaps> target;
  {
    std::scoped_lock guard (dbin->priv->lock);
    target = tvx::make_ref (dbin->priv->caps.get ());
  }
  return tvx_caps_can_intersect (caps, target.get ());
}

bool
autoplug_continue (TvxDecodeBin *dbin, TvxPad *pad, TvxCaps *caps) noexcept
{
  gboolean go = TRUE;
  g_signal_emit (dbin, signals[SIGNAL_AUTOPLUG_CONTINUE], 0, pad, caps, &go);
  return go;
}

/* Adds `element` to the bin and keeps it for the next reset. */
bool
add_plugged (TvxDecodeBin *dbin, TvxElement *element) noexcept
{
  tvx::RefPtr<TvxElement> ref = tvx::sink_ref (element);
  if (!tvx_bin_add (TVX_BIN (dbin), ref.get ()))
    return false;
  std::scoped_lock guard (dbin->priv->lock);
  dbin->priv->plugged.push_back (std::move (ref));
  return true;
}

void
remove_plugged (TvxDecodeBin *dbin, TvxElement *element) noexcept
{
  tvx::RefPtr<TvxElement> keep = tvx::make_ref (element);
  {
    std::scoped_lock guard (dbin->priv->lock);
    auto &v = dbin->priv->plugged;
    for (auto it = v.begin (); it != v.end (); ++it)
      if (it->get () == element) {
        v.erase (it);
        break;
      }
  }
  tvx::playback::remove_element (TVX_BIN (dbin), element);
}

/* (transfer full) (nullable) the element's first sink pad */
TvxPad *
first_sink_pad (TvxElement *element) noexcept
{
  if (TvxPad *pad = tvx_element_get_static_pad (element, "sink"))
    return pad;
  tvx::ObjectLock guard (TVX_OBJECT (element));
  return element->sinkpads ? TVX_PAD_CAST (g_object_ref (element->sinkpads->data)) : nullptr;
}

/* A queue after a demuxer pad: its own thread carries the stream on. */
TvxPad *
insert_queue (TvxDecodeBin *dbin, TvxPad *pad) noexcept
{
  TvxElement *queue = tvx_element_factory_make ("queue", nullptr);
  if (!queue)
    return nullptr;
  /* bounded by time, not by count: streams of few large buffers still flow */
  g_object_set (queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time",
                guint64 (2 * TVX_SECOND), nullptr);
  if (!add_plugged (dbin, queue))
    return nullptr;
  tvx::RefPtr<TvxPad> sink (tvx_element_get_static_pad (queue, "sink"));
  if (tvx_pad_link (pad, sink.get ()) != TVX_PAD_LINK_OK ||
      !tvx_element_sync_state_with_parent (queue)) {
    remove_plugged (dbin, queue);
    return nullptr;
  }
  return tvx_element_get_static_pad (queue, "src");
}

gboolean
copy_sticky_cb (TvxPad *, TvxEvent **event, gpointer data) noexcept
{
  tvx_pad_store_sticky_event (TVX_PAD (data), *event);
  return TRUE;
}

/* A seek comes to every stream's pad (a pipeline sends it to each sink);
 * the demuxer behind them needs it once. */
TvxPadProbeReturn
seek_once_cb (TvxPad *, TvxPadProbeInfo *info, gpointer data) noexcept
{
  auto *dbin = static_cast<TvxDecodeBin *> (data);
  TvxEvent *event = TVX_PAD_PROBE_INFO_EVENT (info);
  if (TVX_EVENT_TYPE (event) != TVX_EVENT_SEEK)
    return TVX_PAD_PROBE_OK;
  guint32 seqnum = tvx_event_get_seqnum (event);
  std::scoped_lock guard (dbin->priv->lock);
  if (seqnum == dbin->priv->last_seek)
    return TVX_PAD_PROBE_DROP;
  dbin->priv->last_seek = seqnum;
  return TVX_PAD_PROBE_OK;
}

/* Data for an output nobody linked: dropped while another output is
 * linked, as a demuxer's flow combining would have it (NOT_LINKED only when
 * every stream is), so the linked streams play on to their end; with no
 * output linked the push stays NOT_LINKED and the stream fails. The probe is
 * on the pad the output ghosts (the ghost pad would first fail to send its
 * sticky events to no peer), with the ghost pad as its data. */
TvxPadProbeReturn
unlinked_output_cb (TvxPad *, TvxPadProbeInfo *, gpointer data) noexcept
{
  auto *ghost = static_cast<TvxPad *> (data);
  if (tvx_pad_is_linked (ghost))
    return TVX_PAD_PROBE_OK;
  tvx::RefPtr<TvxObject> parent (tvx_object_get_parent (TVX_OBJECT (ghost)));
  if (!parent)
    return TVX_PAD_PROBE_OK;
  auto *dbin = reinterpret_cast<TvxDecodeBin *> (parent.get ());
  std::vector<tvx::RefPtr<TvxPad>> others;
  {
    std::scoped_lock guard (dbin->priv->lock);
    for (auto &p : dbin->priv->exposed)
      if (p.get () != ghost)
        others.push_back (tvx::make_ref (p.get ()));
  }
  for (auto &p : others)
    if (tvx_pad_is_linked (p.get ()))
      return TVX_PAD_PROBE_DROP;
  return TVX_PAD_PROBE_OK;
}

/* Adds a prepared ghost pad to the bin ("pad-added" runs here: the
 * application links it before data comes). */
void
add_exposed (TvxDecodeBin *dbin, TvxPad *ghost) noexcept
{
  guint n;
  {
    std::scoped_lock guard (dbin->priv->lock);
    n = dbin->priv->pad_counter++;
  }
  char name[32];
  g_snprintf (name, sizeof name, "src_%u", n);
  tvx_object_set_name (TVX_OBJECT (ghost), name);
  tvx_pad_add_probe (ghost, TVX_PAD_PROBE_TYPE_EVENT_UPSTREAM, seek_once_cb, dbin, nullptr);
  TVX_CAT_DEBUG_OBJECT (decodebin_debug, dbin, "exposing %s", name);
  if (!tvx_element_add_pad (TVX_ELEMENT_CAST (dbin), ghost))
    return;
  std::scoped_lock guard (dbin->priv->lock);
  dbin->priv->exposed.push_back (tvx::make_ref (ghost));
}

TvxPadProbeReturn
hold_cb (TvxPad *, TvxPadProbeInfo *, gpointer) noexcept
{
  return TVX_PAD_PROBE_OK;
}

/* Exposes `pad` as a ghost pad; `stream_pad` (upstream of a queue) already
 * carries the stream-start and caps that will come through it. Before the
 * setup is over the pad is held back and its data blocked. */
void
expose_pad (TvxDecodeBin *dbin, TvxPad *pad, TvxPad *stream_pad, guint order) noexcept
{
  TvxPadTemplate *templ = tvx_element_class_get_pad_template (TVX_ELEMENT_GET_CLASS (dbin), "src_%u");
  tvx::RefPtr<TvxPad> ghost = tvx::sink_ref (tvx_ghost_pad_new_no_target_from_template (nullptr, templ));
  /* active first: the target's stream-start and caps are then copied, so the
   * pad shows its caps to "pad-added" handlers */
  tvx_pad_set_active (ghost.get (), TRUE);
  if (!tvx_ghost_pad_set_target (TVX_GHOST_PAD (ghost.get ()), pad))
    return;
  tvx_pad_add_probe (pad, TvxPadProbeType (TVX_PAD_PROBE_TYPE_BUFFER | TVX_PAD_PROBE_TYPE_BUFFER_LIST),
                     unlinked_output_cb, g_object_ref (ghost.get ()), g_object_unref);
  if (stream_pad != pad)
    tvx_pad_sticky_events_foreach (stream_pad, copy_sticky_cb, ghost.get ());
  {
    std::scoped_lock guard (dbin->priv->lock);
    if (!dbin->priv->finished) {
      dbin->priv->exposed_count++;
      gulong probe = tvx_pad_add_probe (pad, TvxPadProbeType (TVX_PAD_PROBE_TYPE_BLOCK | TVX_PAD_PROBE_TYPE_DATA_DOWNSTREAM),
                                        hold_cb, nullptr, nullptr);
      dbin->priv->ready.push_back (Ready{ order, std::move (ghost), tvx::make_ref (pad), probe });
      return;
    }
  }
  add_exposed (dbin, ghost.get ());
}

void
post_missing (TvxDecodeBin *dbin, TvxCaps *caps) noexcept
{
  const TvxStructure *s = tvx_caps_get_size (caps) > 0 ? tvx_caps_get_structure (caps, 0) : nullptr;
  const char *media = s ? tvx_structure_get_name (s) : "unknown";
  tvx::CharPtr description = tvx::take_str (g_strdup_printf ("%s decoder", media));
  {
    std::scoped_lock guard (dbin->priv->lock);
    if (dbin->priv->missing_count++ == 0)
      dbin->priv->first_missing = media;
  }
  TVX_CAT_DEBUG_OBJECT (decodebin_debug, dbin, "no decoder for %" TVX_PTR_FORMAT, caps);
  TvxStructure *st = tvx_structure_new ("missing-plugin", "type", G_TYPE_STRING, "decoder", "detail",
                                        TVX_TYPE_CAPS, caps, "name", G_TYPE_STRING, description.get (), nullptr);
  tvx_element_post_message (TVX_ELEMENT_CAST (dbin), tvx_message_new_element (TVX_OBJECT (dbin), st));
}

/* (transfer full) the factories that may take `caps`, best first; never the
 * factory of `origin` again (a parser whose output it would take itself). */
GList *
candidate_factories (TvxCaps *caps, TvxElement *origin) noexcept
{
  GList *all = tvx_element_factory_list_get_elements (TVX_ELEMENT_FACTORY_TYPE_DECODABLE, TVX_RANK_MARGINAL);
  GList *fit = tvx_element_factory_list_filter (all, caps, TVX_PAD_SINK, FALSE);
  tvx_plugin_feature_list_free (all);
  TvxElementFactory *skip = origin ? tvx_element_get_factory (origin) : nullptr;
  if (skip) {
    for (GList *l = fit; l;) {
      GList *next = l->next;
      if (l->data == skip) {
        tvx_object_unref (l->data);
        fit = g_list_delete_link (fit, l);
      }
      l = next;
    }
  }
  return fit;
}

/* Makes an element of `factory`, links `pad` to it and starts it. */
bool
try_plug (TvxDecodeBin *dbin, TvxPad *pad, TvxCaps *caps, TvxElementFactory *factory, guint order) noexcept
{
  TvxElement *element = tvx_element_factory_create (factory, nullptr);
  if (!element)
    return false;
  if (!add_plugged (dbin, element))
    return false;
  tvx::RefPtr<TvxPad> sink (first_sink_pad (element));
  if (!sink || !tvx_pad_query_accept_caps (sink.get (), caps) ||
      tvx_pad_link (pad, sink.get ()) != TVX_PAD_LINK_OK) {
    remove_plugged (dbin, element);
    return false;
  }
  bool demuxer = tvx_element_factory_list_is_type (factory, TVX_ELEMENT_FACTORY_TYPE_DEMUXER);
  ElementWatch *ew = nullptr;
  if (has_dynamic_src_pads (element)) {
    ew = new ElementWatch ();
    ew->dbin = dbin;
    ew->order = order;
    {
      std::scoped_lock guard (dbin->priv->lock);
      ew->generation = dbin->priv->generation;
      dbin->priv->pending++;
    }
    g_signal_connect (element, "pad-added", G_CALLBACK (element_pad_added_cb), ew);
    g_signal_connect_data (element, "no-more-pads", G_CALLBACK (element_no_more_pads_cb), ew,
                           free_element_watch, GConnectFlags (0));
  }
  /* the pads it has from the start */
  std::vector<tvx::RefPtr<TvxPad>> srcpads;
  {
    tvx::ObjectLock guard (TVX_OBJECT (element));
    for (GList *l = element->srcpads; l; l = l->next)
      srcpads.push_back (tvx::make_ref (TVX_PAD_CAST (l->data)));
  }
  for (auto &src : srcpads)
    watch_pad (dbin, src.get (), element, demuxer, order);
  if (!tvx_element_sync_state_with_parent (element)) {
    TVX_CAT_DEBUG_OBJECT (decodebin_debug, dbin, "%" TVX_PTR_FORMAT " could not start", element);
    if (ew && !ew->done.exchange (true)) {
      std::scoped_lock guard (dbin->priv->lock);
      dbin->priv->pending--;
    }
    /* its static pads will never get caps */
    {
      std::scoped_lock guard (dbin->priv->lock);
      dbin->priv->pending -= std::min<guint> (dbin->priv->pending, guint (srcpads.size ()));
    }
    g_signal_handlers_disconnect_by_data (element, ew);
    for (auto &src : srcpads)
      g_signal_handlers_disconnect_matched (src.get (), G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                            (gpointer) caps_notify_cb, nullptr);
    tvx_pad_unlink (pad, sink.get ());
    remove_plugged (dbin, element);
    return false;
  }
  TVX_CAT_DEBUG_OBJECT (decodebin_debug, dbin, "plugged %" TVX_PTR_FORMAT " for %" TVX_PTR_FORMAT, element, caps);
  return true;
}

void
analyze_pad (TvxDecodeBin *dbin, TvxPad *pad, TvxCaps *caps, TvxElement *origin, bool demuxer_pad,
             guint order) noexcept
{
  TVX_CAT_DEBUG_OBJECT (decodebin_debug, dbin, "analysing %" TVX_PTR_FORMAT " with %" TVX_PTR_FORMAT, pad, caps);
  if (is_final_caps (dbin, caps) || !autoplug_continue (dbin, pad, caps)) {
    tvx::RefPtr<TvxPad> out = demuxer_pad ? tvx::take_ref (insert_queue (dbin, pad)) : tvx::make_ref (pad);
    if (out)
      expose_pad (dbin, out.get (), pad, order);
    return;
  }
  GList *factories = candidate_factories (caps, origin);
  if (!factories) {
    post_missing (dbin, caps);
    return;
  }
  tvx::RefPtr<TvxPad> from = tvx::make_ref (pad);
  TvxElement *queue = nullptr;
  if (demuxer_pad) {
    from = tvx::take_ref (insert_queue (dbin, pad));
    if (from)
      queue = TVX_ELEMENT_CAST (TVX_OBJECT_PARENT (from.get ()));
  }
  bool plugged = false;
  for (GList *l = factories; from && l && !plugged; l = l->next)
    plugged = try_plug (dbin, from.get (), caps, TVX_ELEMENT_FACTORY (l->data), order);
  tvx_plugin_feature_list_free (factories);
  if (!plugged) {
    if (queue)
      remove_plugged (dbin, queue);
    post_missing (dbin, caps);
  }
}

/* ---- pull mode: a demuxer that can read upstream itself does so ---- */

void
found_type_cb (TvxElement *, guint, TvxCaps *caps, gpointer data) noexcept
{
  *static_cast<tvx::RefPtr<TvxCaps> *> (data) = tvx::make_ref (caps);
}

/* (transfer full) (nullable) the type of the stream's first bytes, found by
 * a typefind of our own (typefind itself only runs in push mode) */
TvxCaps *
find_type_of (TvxBuffer *head) noexcept
{
  tvx::RefPtr<TvxElement> typefind = tvx::sink_ref (tvx_element_factory_make ("typefind", nullptr));
  if (!typefind) {
    tvx_buffer_unref (head);
    return nullptr;
  }
  tvx::RefPtr<TvxCaps> caps;
  g_signal_connect (typefind.get (), "have-type", G_CALLBACK (found_type_cb), &caps);
  tvx::RefPtr<TvxPad> sink (tvx_element_get_static_pad (typefind.get (), "sink"));
  tvx_pad_set_active (sink.get (), TRUE);
  /* what it pushes on goes nowhere: only the signal matters */
  tvx_pad_chain (sink.get (), head);
  tvx_pad_set_active (sink.get (), FALSE);
  g_signal_handlers_disconnect_by_data (typefind.get (), &caps);
  return caps.release ();
}

/* Plugs a demuxer of `factory` straight behind the sink pad; TRUE when it
 * took the stream in pull mode. */
bool
plug_pulling (TvxDecodeBin *dbin, TvxElementFactory *factory, TvxCaps *caps) noexcept
{
  TvxElement *element = tvx_element_factory_create (factory, nullptr);
  if (!element || !add_plugged (dbin, element))
    return false;
  tvx::RefPtr<TvxPad> sink (first_sink_pad (element));
  if (!sink || !tvx_ghost_pad_set_target (TVX_GHOST_PAD (dbin->sinkpad), sink.get ())) {
    remove_plugged (dbin, element);
    return false;
  }
  auto *ew = new ElementWatch ();
  ew->dbin = dbin;
  ew->order = 0;
  {
    std::scoped_lock guard (dbin->priv->lock);
    ew->generation = dbin->priv->generation;
    dbin->priv->pending++;
  }
  /* connected first: the demuxer's task adds its pads as soon as it runs */
  g_signal_connect (element, "pad-added", G_CALLBACK (element_pad_added_cb), ew);
  g_signal_connect_data (element, "no-more-pads", G_CALLBACK (element_no_more_pads_cb), ew, free_element_watch,
                         GConnectFlags (0));
  if (tvx_element_sync_state_with_parent (element) && TVX_PAD_MODE (sink.get ()) == TVX_PAD_MODE_PULL) {
    TVX_CAT_DEBUG_OBJECT (decodebin_debug, dbin, "%" TVX_PTR_FORMAT " reads upstream in pull mode", element);
    /* no CAPS event comes in pull mode: the pad shows the stream's type as
     * it would behind typefind (stored without the stream lock, which the
     * demuxer's task may hold) */
    tvx::RefPtr<TvxEvent> event (tvx_event_new_caps (caps));
    tvx_pad_store_sticky_event (sink.get (), event.get ());
    return true;
  }
  /* it would wait for data pushed to it: the push path takes over */
  if (!ew->done.exchange (true)) {
    std::scoped_lock guard (dbin->priv->lock);
    dbin->priv->pending--;
  }
  g_signal_handlers_disconnect_by_data (element, ew);
  tvx_ghost_pad_set_target (TVX_GHOST_PAD (dbin->sinkpad), nullptr);
  remove_plugged (dbin, element);
  return false;
}

/* When upstream can be read at random, typefinds its first bytes and lets
 * the demuxer for them pull the stream (seeks of every kind then work, reverse
 * ones included). FALSE leaves the sink pad as it was, for push mode. */
bool
try_pull_mode (TvxDecodeBin *dbin, bool *failed) noexcept
{
  TvxPad *ghost = dbin->sinkpad;
  *failed = false;
  {
    tvx::RefPtr<TvxQuery> query (tvx_query_new_scheduling ());
    if (!tvx_pad_peer_query (ghost, query.get ()) ||
        !tvx_query_has_scheduling_mode_with_flags (query.get (), TVX_PAD_MODE_PULL, TVX_SCHEDULING_FLAG_SEEKABLE))
      return false;
  }
  guint32 generation;
  {
    std::scoped_lock guard (dbin->priv->lock);
    generation = dbin->priv->typefind_generation;
    if (generation == 0 || generation != dbin->priv->generation)
      return false;
  }
  tvx::RefPtr<TvxPad> typefind_sink (tvx_element_get_static_pad (dbin->typefind, "sink"));
  tvx::RefPtr<TvxPad> peer (tvx_pad_get_peer (ghost));
  bool peer_idle = peer && TVX_PAD_MODE (peer.get ()) == TVX_PAD_MODE_NONE;
  tvx_ghost_pad_set_target (TVX_GHOST_PAD (ghost), nullptr);
  bool ok = tvx_pad_activate_mode (ghost, TVX_PAD_MODE_PULL, TRUE);
  if (!ok && peer_idle) {
    /* the source said it can be pulled and could not start: it posted its
     * error, and starting it again in push mode would only post it twice */
    tvx_ghost_pad_set_target (TVX_GHOST_PAD (ghost), typefind_sink.get ());
    *failed = true;
    return false;
  }
  TvxBuffer *head = nullptr;
  ok = ok && tvx_pad_pull_range (ghost, 0, 4096, &head) == TVX_FLOW_OK;
  tvx::RefPtr<TvxCaps> caps = tvx::take_ref (ok ? find_type_of (head) : nullptr);
  GList *factories = caps ? candidate_factories (caps.get (), nullptr) : nullptr;
  auto *best = factories ? TVX_ELEMENT_FACTORY (factories->data) : nullptr;
  ok = best && tvx_element_factory_list_is_type (best, TVX_ELEMENT_FACTORY_TYPE_DEMUXER) && plug_pulling (dbin, best, caps.get ());
  tvx_plugin_feature_list_free (factories);
  if (!ok) {
    if (TVX_PAD_MODE (ghost) == TVX_PAD_MODE_PULL)
      tvx_pad_activate_mode (ghost, TVX_PAD_MODE_PULL, FALSE);
    tvx_ghost_pad_set_target (TVX_GHOST_PAD (ghost), typefind_sink.get ());
    return false;
  }
  {
    std::scoped_lock guard (dbin->priv->lock);
    dbin->priv->typefind_generation = 0;
  }
  pending_done (dbin, generation);
  return true;
}

gboolean
sink_activate (TvxPad *pad, TvxObject *parent) noexcept
{
  bool failed;
  if (try_pull_mode (reinterpret_cast<TvxDecodeBin *> (parent), &failed))
    return TRUE;
  if (failed)
    return FALSE;
  return tvx_pad_activate_mode (pad, TVX_PAD_MODE_PUSH, TRUE);
}

/* The end of a setup, carried out on a thread of its own. */
struct Finish {
  TvxDecodeBin *dbin; /* (owned) */
  guint32 generation;
  bool any_exposed;
  std::string missing;
  std::vector<Ready> ready;
};

/* Announces the streams: every pad is added ("pad-added") before the data of
 * any of them flows, then "no-more-pads" and the end of the preroll. It runs
 * with no lock of the streaming threads held, as the handlers of
 * "pad-added" make and start sinks (their state locks must not come after a
 * stream lock), and under the bin's state lock, so a state change of the
 * bin is either over or not yet begun. */
gpointer
finish_func (gpointer data) noexcept
{
  auto *f = static_cast<Finish *> (data);
  TvxDecodeBin *dbin = f->dbin;
  TvxElement *element = TVX_ELEMENT_CAST (dbin);
  {
    tvx::RecLock state_guard (&element->state_lock);
    bool post_async = false, current;
    {
      std::scoped_lock guard (dbin->priv->lock);
      current = dbin->priv->generation == f->generation;
      if (current) {
        post_async = dbin->priv->async_pending;
        dbin->priv->async_pending = false;
      }
    }
    if (current) {
      for (Ready &r : f->ready)
        add_exposed (dbin, r.ghost.get ());
      for (Ready &r : f->ready)
        tvx_pad_remove_probe (r.target.get (), r.probe);
      if (!f->any_exposed) {
        TVX_ELEMENT_ERROR (dbin, CORE, MISSING_PLUGIN, ("No decoder available for type '%s'.", f->missing.c_str ()),
                           ("none of the streams can be decoded"));
      } else {
        tvx_element_no_more_pads (element);
        if (post_async) {
          tvx_element_continue_state (element, TVX_STATE_CHANGE_SUCCESS);
          tvx_element_post_message (element, tvx_message_new_async_done (TVX_OBJECT (dbin), TVX_CLOCK_TIME_NONE));
        }
      }
    }
  }
  delete f;
  g_object_unref (dbin);
  return nullptr;
}

/* Every stream is exposed or known to be undecodable: announce it. */
void
check_finished (TvxDecodeBin *dbin) noexcept
{
  auto *f = new Finish ();
  {
    std::scoped_lock guard (dbin->priv->lock);
    DecodeBinPriv *priv = dbin->priv;
    if (priv->pending > 0 || priv->finished) {
      delete f;
      return;
    }
    priv->finished = true;
    f->generation = priv->generation;
    f->any_exposed = priv->exposed_count > 0;
    f->missing = priv->first_missing;
    f->ready.swap (priv->ready);
  }
  std::stable_sort (f->ready.begin (), f->ready.end (),
                    [] (const Ready &a, const Ready &b) { return a.order < b.order; });
  f->dbin = static_cast<TvxDecodeBin *> (g_object_ref (dbin));
  g_thread_unref (g_thread_new ("tvx-decodebin-expose", finish_func, f));
}

/* Back to an empty bin around typefind. */
void
reset (TvxDecodeBin *dbin) noexcept
{
  std::vector<tvx::RefPtr<TvxElement>> plugged;
  std::vector<tvx::RefPtr<TvxPad>> exposed;
  {
    std::scoped_lock guard (dbin->priv->lock);
    DecodeBinPriv *priv = dbin->priv;
    priv->generation++;
    priv->pending = 0;
    priv->exposed_count = priv->missing_count = 0;
    priv->pad_counter = 0;
    priv->finished = false;
    priv->async_pending = false;
    priv->first_missing.clear ();
    priv->order_counter = 0;
    priv->ready.clear ();
    plugged.swap (priv->plugged);
    exposed.swap (priv->exposed);
  }
  for (auto &pad : exposed)
    tvx_element_remove_pad (TVX_ELEMENT_CAST (dbin), pad.get ());
  for (auto &element : plugged)
    tvx::playback::remove_element (TVX_BIN (dbin), element.get ());
  /* a demuxer that pulled had the sink pad to itself */
  tvx::RefPtr<TvxPad> target (tvx_ghost_pad_get_target (TVX_GHOST_PAD (dbin->sinkpad)));
  tvx::RefPtr<TvxPad> typefind_sink (tvx_element_get_static_pad (dbin->typefind, "sink"));
  if (target.get () != typefind_sink.get ())
    tvx_ghost_pad_set_target (TVX_GHOST_PAD (dbin->sinkpad), typefind_sink.get ());
}

/* typefind found the stream's type; its caps go out right after this. */
void
have_type_cb (TvxElement *typefind, guint, TvxCaps *caps, gpointer data) noexcept
{
  auto *dbin = static_cast<TvxDecodeBin *> (data);
  guint32 generation;
  {
    std::scoped_lock guard (dbin->priv->lock);
    generation = dbin->priv->typefind_generation;
    dbin->priv->typefind_generation = 0;
    if (generation != dbin->priv->generation)
      return;
  }
  tvx::RefPtr<TvxPad> src (tvx_element_get_static_pad (typefind, "src"));
  analyze_pad (dbin, src.get (), caps, typefind, false, 0);
  pending_done (dbin, generation);
}

/* Caps that upstream announces for the stream (a source that knows its
 * type) are taken as they are instead of guessing from the bytes. */
TvxPadProbeReturn
upstream_caps_probe (TvxPad *, TvxPadProbeInfo *info, gpointer data) noexcept
{
  auto *dbin = static_cast<TvxDecodeBin *> (data);
  TvxEvent *event = TVX_PAD_PROBE_INFO_EVENT (info);
  if (TVX_EVENT_TYPE (event) != TVX_EVENT_CAPS)
    return TVX_PAD_PROBE_OK;
  TvxCaps *caps = nullptr;
  tvx_event_parse_caps (event, &caps);
  if (caps && tvx_caps_is_fixed (caps) &&
      !g_str_equal (tvx_structure_get_name (tvx_caps_get_structure (caps, 0)), "application/octet-stream"))
    g_object_set (dbin->typefind, "force-caps", caps, nullptr);
  return TVX_PAD_PROBE_OK;
}

TvxStateChangeReturn
decode_bin_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  auto *dbin = reinterpret_cast<TvxDecodeBin *> (element);
  if (transition == TVX_STATE_CHANGE_READY_TO_PAUSED) {
    reset (dbin);
    g_object_set (dbin->typefind, "force-caps", (TvxCaps *) nullptr, nullptr);
    {
      std::scoped_lock guard (dbin->priv->lock);
      dbin->priv->async_pending = true;
    }
    /* typefind's answer is the first thing to wait for */
    {
      std::scoped_lock guard (dbin->priv->lock);
      dbin->priv->pending++;
      dbin->priv->typefind_generation = dbin->priv->generation;
    }
    /* announced before data flows, so the end of the setup cannot overtake it */
    tvx_element_post_message (element, tvx_message_new_async_start (TVX_OBJECT (element)));
  }
  TvxStateChangeReturn ret = TVX_ELEMENT_CLASS (decode_bin_parent_class)->change_state (element, transition);
  if (ret == TVX_STATE_CHANGE_FAILURE) {
    std::scoped_lock guard (dbin->priv->lock);
    dbin->priv->async_pending = false;
    return ret;
  }
  switch (transition) {
  case TVX_STATE_CHANGE_READY_TO_PAUSED: {
    /* the setup may already be over */
    std::scoped_lock guard (dbin->priv->lock);
    if (dbin->priv->async_pending)
      ret = TVX_STATE_CHANGE_ASYNC;
    break;
  }
  case TVX_STATE_CHANGE_PAUSED_TO_READY:
    reset (dbin);
    break;
  default:
    break;
  }
  return ret;
}

gboolean
autoplug_continue_default (TvxElement *, TvxPad *, TvxCaps *) noexcept
{
  return TRUE;
}

void
decode_bin_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *dbin = reinterpret_cast<TvxDecodeBin *> (object);
  switch (id) {
  case PROP_CAPS: {
    auto *caps = static_cast<TvxCaps *> (g_value_get_boxed (value));
    std::scoped_lock guard (dbin->priv->lock);
    dbin->priv->caps = caps ? tvx::make_ref (caps) : tvx::take_ref (tvx_caps_from_string (tvx::playback::raw_caps_text));
    break;
  }
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
decode_bin_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *dbin = reinterpret_cast<TvxDecodeBin *> (object);
  switch (id) {
  case PROP_CAPS: {
    std::scoped_lock guard (dbin->priv->lock);
    g_value_set_boxed (value, dbin->priv->caps.get ());
    break;
  }
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
decode_bin_dispose (GObject *object) noexcept
{
  auto *dbin = reinterpret_cast<TvxDecodeBin *> (object);
  {
    std::scoped_lock guard (dbin->priv->lock);
    dbin->priv->generation++;
    dbin->priv->plugged.clear ();
    dbin->priv->exposed.clear ();
  }
  G_OBJECT_CLASS (decode_bin_parent_class)->dispose (object);
}

void
decode_bin_finalize (GObject *object) noexcept
{
  delete reinterpret_cast<TvxDecodeBin *> (object)->priv;
  G_OBJECT_CLASS (decode_bin_parent_class)->finalize (object);
}

void
decode_bin_class_init (TvxDecodeBinClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  gobject_class->set_property = decode_bin_set_property;
  gobject_class->get_property = decode_bin_get_property;
  gobject_class->dispose = decode_bin_dispose;
  gobject_class->finalize = decode_bin_finalize;
  element_class->change_state = decode_bin_change_state;
  klass->autoplug_continue = autoplug_continue_default;
  tvx_element_class_add_static_pad_template (element_class, &sink_template);
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "Decoder Bin", "Generic/Bin/Decoder",
                                         "Finds the type of a stream and plugs demuxers and decoders until raw data",
                                         "Tavrix developers");
  props[PROP_CAPS] = g_param_spec_boxed ("caps", "Caps", "The caps where plugging stops (default: raw media)",
                                         TVX_TYPE_CAPS, GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties (gobject_class, N_PROPS, props);
  signals[SIGNAL_AUTOPLUG_CONTINUE] =
      g_signal_new ("autoplug-continue", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                    G_STRUCT_OFFSET (TvxDecodeBinClass, autoplug_continue), g_signal_accumulator_first_wins,
                    nullptr, nullptr, G_TYPE_BOOLEAN, 2, TVX_TYPE_PAD, TVX_TYPE_CAPS);
  TVX_DEBUG_CATEGORY_INIT (decodebin_debug, "decodebin", 0, "auto-plugging decoder bin");
}

void
decode_bin_init (TvxDecodeBin *dbin)
{
  dbin->priv = new DecodeBinPriv ();
  dbin->priv->caps = tvx::take_ref (tvx_caps_from_string (tvx::playback::raw_caps_text));
  dbin->typefind = tvx_element_factory_make ("typefind", "typefind");
  tvx_bin_add (TVX_BIN (dbin), dbin->typefind);
  TvxPad *target = tvx_element_get_static_pad (dbin->typefind, "sink");
  TvxPadTemplate *templ = tvx_element_class_get_pad_template (TVX_ELEMENT_GET_CLASS (dbin), "sink");
  dbin->sinkpad = tvx_ghost_pad_new_from_template ("sink", target, templ);
  tvx_pad_add_probe (target, TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, upstream_caps_probe, dbin, nullptr);
  g_signal_connect (dbin->typefind, "have-type", G_CALLBACK (have_type_cb), dbin);
  tvx_object_unref (target);
  tvx_pad_set_activate_function_full (dbin->sinkpad, sink_activate, nullptr, nullptr);
  tvx_element_add_pad (TVX_ELEMENT_CAST (dbin), dbin->sinkpad);
}

} // namespace

GType
tvx_decode_bin_get_type (void)
{
  return decode_bin_get_type ();
}
