/* Media info: inspects a URI (discovery, file size, and three playback
 * trials: forward to the end, reverse, and switching between the tracks of
 * an input selector), saves and loads the result as a key file, and prints
 * what regressed between a stored summary and a fresh one. Each trial
 * builds its own playbin and tears it down before the next starts. */
#include "tvx-validate-media-info-private.hh"

#include <tvx/tvx-bin.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-debug.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-info.h>
#include <tvx/tvx-iterator.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-record-private.hh>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-media-info.h>

#include <glib/gstdio.h>

#include <atomic>
#include <cstring>
#include <vector>

// Fills a TvxValidateMediaInfo in stages: discovery first, then, unless the caller declines or the
// file is a still image, one Playback per trial, whose destructor stops the pipeline on every
// return path. Bus waits go through wait_for, and a failing trial can leave its reason in the
// matching error field, where compare reads null as no failure. Track switching hangs a
// BufferCountData on the selector's pads; probes fill these from the data flow, and the check
// reads them after removing the probes. Save and load keep only the top-level caps, and compare
// looks at no deeper ones either.
#define TVX_CAT_DEFAULT media_info_debug ()

namespace {

TvxDebugCategory *
media_info_debug () noexcept
{
  static TvxDebugCategory *category = nullptr;
  static gsize once = 0;
  // One thread registers the category while any others wait. The value given to g_once_init_leave
  // must not be zero, hence the 1.
  if (g_once_init_enter (&once)) {
    TVX_DEBUG_CATEGORY_INIT (category, "validatemediainfo", 0, "Validate media info");
    g_once_init_leave (&once, 1);
  }
  return category;
}

// Atomic, so a period stored by another thread during a trial is read whole by that trial's next
// wait.
std::atomic<TvxClockTime> switch_period{ 5 * TVX_SECOND };

void
set_message (gchar **field, const char *message) noexcept
{
  /* a field given a message more than once keeps the last */
  g_free (*field);
  *field = g_strdup (message);
}

/* The first message of the given types, or none when the wait ends (bus
 * filters are bit masks shared with the extended types: checked again). */
tvx::RefPtr<TvxMessage>
wait_for (TvxBus *bus, TvxClockTime timeout, std::initializer_list<TvxMessageType> types) noexcept
{
  // The types are or-ed into one mask for the bus, while the list itself is kept for the exact
  // comparison after each pop.
  guint mask = 0;
  for (TvxMessageType t : types)
    mask |= guint (t);
  // The timeout is in nanoseconds and the monotonic clock in microseconds: 5 s is 5000000000 /
  // 1000 = 5000000 ticks from now. A deadline of 0 stands for waiting without limit.
  const gint64 deadline = timeout == TVX_CLOCK_TIME_NONE ? 0 : g_get_monotonic_time () + gint64 (timeout / 1000);
  for (;;) {
    TvxClockTime left = TVX_CLOCK_TIME_NONE;
    // Worked out again on each pass, so a message that matches the mask but none of the types does
    // not extend the total wait. A timeout of 0 returns here before the bus is looked at.
    if (deadline) {
      gint64 now = g_get_monotonic_time ();
      if (now >= deadline)
        return nullptr;
      left = TvxClockTime (deadline - now) * 1000;
    }
    // The popped message belongs to m; one that fails the exact check below is dropped, not put
    // back on the bus.
    tvx::RefPtr<TvxMessage> m (tvx_bus_timed_pop_filtered (bus, left, TvxMessageType (mask)));
    if (!m)
      return nullptr;
    for (TvxMessageType t : types)
      if (TVX_MESSAGE_TYPE (m.get ()) == t)
        return m;
  }
}

std::string
error_text (TvxMessage *message)
{
  GError *err = nullptr;
  gchar *debug = nullptr;
  tvx_message_parse_error (message, &err, &debug);
  // Either part may be missing, so each null is replaced before it reaches the %s.
  tvx::CharPtr text (g_strdup_printf ("Playback error: %s : %s", err ? err->message : "", debug ? debug : ""));
  g_clear_error (&err);
  g_free (debug);
  return text.get ();
}

/* A playbin on the record's URI with two fake sinks. */
struct Playback {
  tvx::RefPtr<TvxElement> pipeline;
  tvx::RefPtr<TvxBus> bus;
  TvxElement *videosink = nullptr, *audiosink = nullptr; /* the pipeline holds them */

  // The pipeline has to reach the NULL state before its last reference goes. The members are
  // released after this body has run, so setting the state here gives the right order, also when
  // make or pause failed half way.
  ~Playback ()
  {
    if (pipeline)
      tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  }

  bool make (TvxValidateMediaInfo *mi, gchar **message, bool sync)
  {
    TvxElement *playbin = tvx_element_factory_make ("playbin", "fc-playbin");
    TvxElement *vs = tvx_element_factory_make ("fakesink", "fc-videosink");
    TvxElement *as = tvx_element_factory_make ("fakesink", "fc-audiosink");
    if (!playbin || !vs || !as) {
      // New elements are born floating: sinking turns the floating reference into an owned one,
      // which the unref then drops. This frees whichever of the three could be made.
      for (TvxElement *e : { playbin, vs, as })
        if (e)
          tvx_object_unref (tvx_object_ref_sink (e));
      set_message (message, "Playbin and/or fakesink not available");
      return false;
    }
    // From here the destructor is responsible for the playbin, so later failures need no cleanup
    // of their own.
    pipeline = tvx::sink_ref (playbin);
    videosink = vs;
    audiosink = as;
    /* the track switching plays in real time, so that each track gets its turn */
    if (sync) {
      g_object_set (vs, "sync", TRUE, nullptr);
      g_object_set (as, "sync", TRUE, nullptr);
    }
    g_object_set (playbin, "uri", mi->uri, "video-sink", vs, "audio-sink", as, nullptr);
    bus.reset (tvx_element_get_bus (playbin));
    return true;
  }

  // Brings the pipeline to PAUSED and returns only when that is settled, since the reverse seek is
  // sent straight afterwards.
  bool pause (gchar **message)
  {
    TvxStateChangeReturn ret = tvx_element_set_state (pipeline.get (), TVX_STATE_PAUSED);
    if (ret == TVX_STATE_CHANGE_FAILURE) {
      set_message (message, "Failed to change pipeline to paused");
      return false;
    }
    // Only an asynchronous change needs a wait; other non-failing results go on at once. An error
    // or end of stream also ends the wait, because ASYNC_DONE might then never come.
    if (ret == TVX_STATE_CHANGE_ASYNC) {
      tvx::RefPtr<TvxMessage> m =
          wait_for (bus.get (), TVX_CLOCK_TIME_NONE, { TVX_MESSAGE_ASYNC_DONE, TVX_MESSAGE_ERROR, TVX_MESSAGE_EOS });
      if (!m || TVX_MESSAGE_TYPE (m.get ()) != TVX_MESSAGE_ASYNC_DONE) {
        set_message (message, "Playback finihshed unexpectedly");
        return false;
      }
    }
    return true;
  }

  bool play (gchar **message)
  {
    if (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING) == TVX_STATE_CHANGE_FAILURE) {
      set_message (message, "Failed to set pipeline to playing");
      return false;
    }
    return true;
  }
};

using ConfigureStep = gboolean (*) (TvxValidateMediaInfo *mi, TvxElement *pipeline, gchar **message);

// The configure step of the reverse trial, run between pause and play. Rate -1.0 over a segment
// from 0 to an open stop plays the stream backwards, and the flush discards data already queued in
// the paused pipeline.
gboolean
send_reverse_seek (TvxValidateMediaInfo *, TvxElement *pipeline, gchar **message) noexcept
{
  if (!tvx_element_seek (pipeline, -1.0, TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH, TVX_SEEK_TYPE_SET, 0, TVX_SEEK_TYPE_SET,
                         TVX_CLOCK_TIME_NONE)) {
    set_message (message, "Reverse playback seek failed");
    return FALSE;
  }
  return TRUE;
}

// Runs one trial from start to teardown. configure may be null, as in the forward trial; when
// given, it acts on the paused pipeline and its failure ends the trial before anything plays. It
// must set the message itself.
gboolean
check_playback_scenario (TvxValidateMediaInfo *mi, ConfigureStep configure, gchar **message) noexcept
{
  Playback p;
  if (!p.make (mi, message, false) || !p.pause (message))
    return FALSE;
  if (configure && !configure (mi, p.pipeline.get (), message))
    return FALSE;
  if (!p.play (message))
    return FALSE;
  // No time limit applies: playback takes as long as the stream lasts, and end of stream is the
  // only outcome that counts as success.
  tvx::RefPtr<TvxMessage> m = wait_for (p.bus.get (), TVX_CLOCK_TIME_NONE, { TVX_MESSAGE_EOS, TVX_MESSAGE_ERROR });
  if (m && TVX_MESSAGE_TYPE (m.get ()) == TVX_MESSAGE_EOS)
    return TRUE;
  set_message (message, m ? error_text (m.get ()).c_str () : "Playback finihshed unexpectedly");
  return FALSE;
}

/* ---- track switching ---- */

struct BufferCountData {
  guint32 counter = 0;      /* buffers that passed this pad */
  guint32 back_counter = 0; /* sink pad: buffers that left the selector while it was active */
  // Kept so that the probe can be removed before the counters are read.
  gulong probe_id = 0;
  // The pad owns this record as object data and the record owns a reference to the pad. That cycle
  // keeps both alive until check_track_selection clears the key.
  tvx::RefPtr<TvxPad> pad;
};

const char *const kCountKey = "buffer-count-data";

BufferCountData *
count_data (TvxPad *pad) noexcept
{
  // Null for a pad that has no record, for instance one added to the selector after the records
  // were attached.
  return static_cast<BufferCountData *> (g_object_get_data (G_OBJECT (pad), kCountKey));
}

// Runs on the thread that pushes the buffer, for the sink and source pads alike. A buffer on the
// source pad is credited to the sink pad active at that moment: if three buffers leave while the
// second sink pad is active, that pad's back_counter grows by 3. The result lets each buffer pass.
TvxPadProbeReturn
input_selector_pad_probe (TvxPad *pad, TvxPadProbeInfo *, gpointer) noexcept
{
  BufferCountData *data = count_data (pad);
  if (!data) {
    TVX_ERROR_OBJECT (pad, "No buffer-count-data found");
    return TVX_PAD_PROBE_OK;
  }
  data->counter++;
  if (TVX_PAD_IS_SRC (pad)) {
    tvx::RefPtr<TvxObject> parent (tvx_object_get_parent (TVX_OBJECT (pad)));
    TvxPad *active = nullptr;
    if (parent)
      g_object_get (parent.get (), "active-pad", &active, nullptr);
    if (active) {
      if (BufferCountData *sink = count_data (active))
        sink->back_counter++;
      else
        TVX_ERROR_OBJECT (active, "No buffer-count-data found");
      // Reading an object property returns a new reference, which has to be dropped for every
      // buffer.
      tvx_object_unref (active);
    }
  }
  return TVX_PAD_PROBE_OK;
}

// Compare function for tvx_iterator_find_custom, where 0 means a match. It goes by the element's
// name prefix, so a selector given another name is passed over, as is one with fewer than two
// pads, where there is nothing to switch.
gint
find_input_selector (gconstpointer item, gconstpointer) noexcept
{
  auto *element = static_cast<TvxElement *> (g_value_get_object (static_cast<const GValue *> (item)));
  const char *name = TVX_OBJECT_NAME (element);
  if (!name || !g_str_has_prefix (name, "inputselector"))
    return 1;
  guint n_pads = 0;
  g_object_get (element, "n-pads", &n_pads, nullptr);
  return n_pads >= 2 ? 0 : 1;
}

/* The pads of an element, in iteration order; false on an iteration error. */
bool
pads_of (TvxElement *element, std::vector<tvx::RefPtr<TvxPad>> &pads, bool sinks_only)
{
  TvxIterator *it = sinks_only ? tvx_element_iterate_sink_pads (element) : tvx_element_iterate_pads (element);
  tvx::Value item;
  bool ok = true;
  for (bool done = false; !done;) {
    switch (tvx_iterator_next (it, &item)) {
    case TVX_ITERATOR_OK:
      pads.push_back (tvx::make_ref (TVX_PAD (g_value_get_object (&item))));
      // Drops the item's hold on the pad before the value is used for the next one; the vector has
      // its own reference by now.
      item.reset ();
      break;
    case TVX_ITERATOR_RESYNC:
      // A resync starts the iteration from the beginning, so pads gathered so far are thrown away;
      // otherwise they would appear twice.
      pads.clear ();
      tvx_iterator_resync (it);
      break;
    case TVX_ITERATOR_ERROR:
      ok = false;
      done = true;
      break;
    case TVX_ITERATOR_DONE:
      done = true;
      break;
    }
  }
  tvx_iterator_free (it);
  return ok;
}

// Lets each sink pad of the first matching selector be active for one period, then requires that
// buffers left the selector during each pad's turn. A file without such a selector passes.
gboolean
check_track_selection (TvxValidateMediaInfo *mi, gchar **message) noexcept
{
  Playback p;
  if (!p.make (mi, message, true) || !p.pause (message) || !p.play (message))
    return FALSE;

  tvx::RefPtr<TvxElement> selector;
  {
    // Recursive, because playbin builds its selector inside nested bins. The search comes after
    // pause, when the pipeline has been put together.
    TvxIterator *it = tvx_bin_iterate_recurse (TVX_BIN (p.pipeline.get ()));
    tvx::Value found;
    if (tvx_iterator_find_custom (it, find_input_selector, &found, nullptr))
      selector = tvx::make_ref (TVX_ELEMENT (g_value_get_object (&found)));
    tvx_iterator_free (it);
  }
  /* nothing to switch between */
  if (!selector)
    return TRUE;

  TvxPad *start = nullptr;
  g_object_get (selector.get (), "active-pad", &start, nullptr);
  // Takes over the reference that g_object_get returned. This pad marks the end of the round in
  // the loop below.
  tvx::RefPtr<TvxPad> starting (start);
  if (!starting)
    return FALSE;

  // References to the pads as they are now. The cleanup walks this same list, so each pad given a
  // record and a probe also loses them.
  std::vector<tvx::RefPtr<TvxPad>> all;
  pads_of (selector.get (), all, false);
  for (auto &pad : all) {
    auto *data = new BufferCountData ();
    data->pad = tvx::make_ref (pad.get ());
    // Attached before the probe is added, so the first buffer already finds its record. The
    // destroy function deletes the record when the key is cleared.
    g_object_set_data_full (G_OBJECT (pad.get ()), kCountKey, data,
                            [] (gpointer d) { delete static_cast<BufferCountData *> (d); });
    data->probe_id = tvx_pad_add_probe (pad.get (), TVX_PAD_PROBE_TYPE_BUFFER, input_selector_pad_probe, nullptr, nullptr);
  }

  gboolean result = TRUE;
  // One pass per track. Running out of time is the normal outcome of the wait and means that the
  // current track has had its turn.
  for (;;) {
    tvx::RefPtr<TvxMessage> m = wait_for (p.bus.get (), switch_period.load (), { TVX_MESSAGE_EOS, TVX_MESSAGE_ERROR });
    if (m) {
      /* an end of stream says nothing about the tracks; it leaves an
       * earlier error standing */
      if (TVX_MESSAGE_TYPE (m.get ()) == TVX_MESSAGE_ERROR) {
        set_message (message, error_text (m.get ()).c_str ());
        result = FALSE;
      }
      // Waits again for a full period without switching, so a message prolongs the turn of the
      // current track. After an error the round still goes on, but the result stays FALSE.
      continue;
    }
    TvxPad *active_pad = nullptr;
    g_object_get (selector.get (), "active-pad", &active_pad, nullptr);
    tvx::RefPtr<TvxPad> active (active_pad);
    if (!active) {
      set_message (message, "Failed to get active-pad from input-selector");
      result = FALSE;
      break;
    }
    // Listed afresh on each pass, because the selector's pads may change while it plays.
    std::vector<tvx::RefPtr<TvxPad>> sinks;
    pads_of (selector.get (), sinks, true);
    size_t i = 0;
    while (i < sinks.size () && sinks[i].get () != active.get ())
      i++;
    // The active pad is not among the sink pads, so there is no position to advance from.
    if (i == sinks.size ()) {
      result = FALSE;
      break;
    }
    // Wraps around at the end. With three sink pads and a start at index 1, the turns go 1, 2, 0;
    // the next index is (0 + 1) % 3 = 1, the starting pad, and the loop ends after each pad has
    // had one turn.
    TvxPad *next = sinks[(i + 1) % sinks.size ()].get ();
    if (next == starting.get ())
      break;
    g_object_set (selector.get (), "active-pad", next, nullptr);
  }

  /* the counters, once every probe is gone */
  gboolean counted = TRUE;
  std::vector<tvx::RefPtr<TvxPad>> pads;
  if (!pads_of (selector.get (), pads, false)) {
    set_message (message, "Failed to iterate through pads");
    counted = FALSE;
  }
  // Removes every probe before any counter is read, so that new buffers no longer change the
  // counts being judged.
  for (auto &pad : all)
    if (BufferCountData *data = count_data (pad.get ()))
      tvx_pad_remove_probe (pad.get (), data->probe_id);
  for (auto &pad : all) {
    BufferCountData *data = count_data (pad.get ());
    // Only sink pads are judged, by what left the selector during their turn; buffers that merely
    // arrived at a pad do not help it. If several pads fail, the message names the last of them.
    if (data && TVX_PAD_IS_SINK (pad.get ()) && data->back_counter == 0) {
      tvx::CharPtr text (g_strdup_printf ("No buffer was sent while sink pad %s was active", TVX_PAD_NAME (pad.get ())));
      set_message (message, text.get ());
      counted = FALSE;
    }
    // Deletes the record and with it the reference it held on the pad, which breaks the cycle
    // between the two.
    g_object_set_data (G_OBJECT (pad.get ()), kCountKey, nullptr);
  }
  // Both parts must hold: the round ran without errors, and each sink pad delivered data.
  return result && counted;
}

/* ---- inspection ---- */

void
check_is_image (TvxValidateMediaInfo *mi, TvxDiscovererInfo *info)
{
  GList *video = tvx_discoverer_info_get_video_streams (info);
  GList *audio = tvx_discoverer_info_get_audio_streams (info);
  // A still image is exactly one video stream, no audio, and the discoverer's own verdict on that
  // stream. A picture with a sound track therefore counts as ordinary media and goes through the
  // trials.
  mi->is_image = video && !video->next && !audio
                 && tvx_discoverer_video_info_is_image (TVX_DISCOVERER_VIDEO_INFO (video->data));
  tvx_discoverer_stream_info_list_free (video);
  tvx_discoverer_stream_info_list_free (audio);
}

bool
check_file_size (TvxValidateMediaInfo *mi)
{
  // Only a file URI converts to a path. For any other scheme the check fails and file_size keeps
  // the value it had.
  tvx::CharPtr path (g_filename_from_uri (mi->uri, nullptr, nullptr));
  GStatBuf st;
  if (!path || g_stat (path.get (), &st) != 0)
    return false;
  mi->file_size = guint64 (st.st_size);
  return true;
}

// Accepts a null record or null caps, so compare can print both sides even when one has no caps.
std::string
caps_text_of (const TvxValidateStreamInfo *info)
{
  tvx::CharPtr text (info && info->caps ? tvx_caps_to_string (info->caps) : nullptr);
  return tvx::to_string (text.get ());
}

} // namespace

void
tvx::validate::media_info_set_switch_period (TvxClockTime period) noexcept
{
  // The switching loop loads the period before every wait, so a trial under way picks up the new
  // value at its next wait.
  switch_period.store (period);
}

/**
 * tvx_validate_stream_info_from_discoverer_info: (skip):
 *
 * Skipped by bindings: the stream record is a plain C record without a boxed type.
 *
 * Returns: (transfer full): the stream tree
 */
TvxValidateStreamInfo *
tvx_validate_stream_info_from_discoverer_info (TvxDiscovererStreamInfo *info) noexcept
{
  g_return_val_if_fail (TVX_IS_DISCOVERER_STREAM_INFO (info), nullptr);
  auto *node = g_new0 (TvxValidateStreamInfo, 1);
  // The node takes over this caps reference; tvx_validate_stream_info_free releases it.
  node->caps = tvx_discoverer_stream_info_get_caps (info);
  if (TVX_IS_DISCOVERER_CONTAINER_INFO (info)) {
    GList *streams = tvx_discoverer_container_info_get_streams (TVX_DISCOVERER_CONTAINER_INFO (info));
    // Recurses, so a container within a container becomes a subtree. Children keep the order of
    // the discoverer's list.
    for (GList *l = streams; l; l = l->next)
      node->children = g_list_append (node->children,
                                      tvx_validate_stream_info_from_discoverer_info (TVX_DISCOVERER_STREAM_INFO (l->data)));
    tvx_discoverer_stream_info_list_free (streams);
  }
  return node;
}

// Frees the whole subtree: the list's destroy function is this function again. Null is accepted,
// so records without a stream tree need no test at the call.
void
tvx_validate_stream_info_free (TvxValidateStreamInfo *info) noexcept
{
  if (!info)
    return;
  if (info->caps)
    tvx_caps_unref (info->caps);
  g_list_free_full (info->children, reinterpret_cast<GDestroyNotify> (tvx_validate_stream_info_free));
  g_free (info);
}

// Overwrites the record without freeing anything, so it is meant for fresh or cleared memory.
void
tvx_validate_media_info_init (TvxValidateMediaInfo *mi) noexcept
{
  g_return_if_fail (mi != nullptr);
  *mi = TvxValidateMediaInfo{};
  // 0 would be a valid duration, so unknown needs its own value.
  mi->duration = TVX_CLOCK_TIME_NONE;
}

// The freed pointers stay in the record, so a second clear without an init in between would free
// them twice.
void
tvx_validate_media_info_clear (TvxValidateMediaInfo *mi) noexcept
{
  g_return_if_fail (mi != nullptr);
  g_free (mi->uri);
  g_free (mi->playback_error);
  g_free (mi->reverse_playback_error);
  g_free (mi->track_switch_error);
  tvx_validate_stream_info_free (mi->stream_info);
}

// The struct itself goes to g_free, so a record on the stack must use
// tvx_validate_media_info_clear instead.
void
tvx_validate_media_info_free (TvxValidateMediaInfo *mi) noexcept
{
  if (!mi)
    return;
  tvx_validate_media_info_clear (mi);
  g_free (mi);
}

/**
 * tvx_validate_media_info_to_string:
 * @length: (out) (optional): the text's length
 *
 * Returns: (transfer full): the key-file text
 */
gchar *
tvx_validate_media_info_to_string (TvxValidateMediaInfo *mi, gsize *length) noexcept
{
  g_return_val_if_fail (mi != nullptr, nullptr);
  GKeyFile *kf = g_key_file_new ();
  g_key_file_set_string (kf, "file-info", "uri", mi->uri ? mi->uri : "");
  g_key_file_set_uint64 (kf, "file-info", "file-size", mi->file_size);
  g_key_file_set_uint64 (kf, "media-info", "file-duration", mi->duration);
  g_key_file_set_boolean (kf, "media-info", "seekable", mi->seekable);
  g_key_file_set_boolean (kf, "media-info", "is-image", mi->is_image);
  // Only the caps of the top node are written; the children are not, so a loaded record has a tree
  // of a single node. Without caps the key is left out, and loading then leaves stream_info null.
  if (mi->stream_info && mi->stream_info->caps)
    g_key_file_set_string (kf, "media-info", "caps", caps_text_of (mi->stream_info).c_str ());
  // The three error keys are written even when a trial reported nothing; loading turns an empty
  // text back into null.
  g_key_file_set_string (kf, "playback-tests", "playback-error", mi->playback_error ? mi->playback_error : "");
  g_key_file_set_string (kf, "playback-tests", "reverse-playback-error",
                         mi->reverse_playback_error ? mi->reverse_playback_error : "");
  g_key_file_set_string (kf, "playback-tests", "track-switch-error", mi->track_switch_error ? mi->track_switch_error : "");
  gchar *text = g_key_file_to_data (kf, length, nullptr);
  g_key_file_free (kf);
  return text;
}

gboolean
tvx_validate_media_info_save (TvxValidateMediaInfo *mi, const gchar *path, GError **error) noexcept
{
  g_return_val_if_fail (mi != nullptr && path != nullptr, FALSE);
  gsize length = 0;
  tvx::CharPtr text (tvx_validate_media_info_to_string (mi, &length));
  // The length is passed on explicitly, so the text is not measured again.
  return g_file_set_contents (path, text.get (), gssize (length), error);
}

/**
 * tvx_validate_media_info_load: (skip)
 *
 * Skipped by bindings: the media info is a plain C record without a boxed type.
 *
 * Returns: (transfer full) (nullable): the record, free with
 * tvx_validate_media_info_free; with error set, the record as far as it
 * was read
 */
TvxValidateMediaInfo *
tvx_validate_media_info_load (const gchar *path, GError **error) noexcept
{
  g_return_val_if_fail (path != nullptr, nullptr);
  GKeyFile *kf = g_key_file_new ();
  // An unreadable or malformed file is the one failure that returns no record at all.
  if (!g_key_file_load_from_file (kf, path, G_KEY_FILE_NONE, error)) {
    g_key_file_free (kf);
    return nullptr;
  }
  auto *mi = g_new0 (TvxValidateMediaInfo, 1);
  tvx_validate_media_info_init (mi);
  mi->uri = g_key_file_get_string (kf, "file-info", "uri", error);
  // The URI and file size are required. If either is missing, the caller gets both the error and a
  // partly filled record, which it still has to free. The early returns depend on the caller
  // passing an error pointer.
  if (error && *error) {
    g_key_file_free (kf);
    return mi;
  }
  mi->file_size = g_key_file_get_uint64 (kf, "file-info", "file-size", error);
  if (error && *error) {
    g_key_file_free (kf);
    return mi;
  }
  // From here on the keys are optional: null is passed for the error, so a missing one does not
  // fail the load.
  mi->duration = g_key_file_get_uint64 (kf, "media-info", "file-duration", nullptr);
  mi->seekable = g_key_file_get_boolean (kf, "media-info", "seekable", nullptr);
  mi->is_image = g_key_file_get_boolean (kf, "media-info", "is-image", nullptr);
  if (tvx::CharPtr caps{ g_key_file_get_string (kf, "media-info", "caps", nullptr) }) {
    mi->stream_info = g_new0 (TvxValidateStreamInfo, 1);
    mi->stream_info->caps = tvx_caps_from_string (caps.get ());
  }
  // Pairs each key with the field it fills through a pointer to member, so one loop handles all
  // three texts.
  static const struct {
    const char *key;
    gchar *TvxValidateMediaInfo::*field;
  } errors[] = { { "playback-error", &TvxValidateMediaInfo::playback_error },
                 { "reverse-playback-error", &TvxValidateMediaInfo::reverse_playback_error },
                 { "track-switch-error", &TvxValidateMediaInfo::track_switch_error } };
  for (const auto &e : errors) {
    gchar *text = g_key_file_get_string (kf, "playback-tests", e.key, nullptr);
    // Empty and missing both end up as null, the form in which compare recognises a trial without
    // an error.
    if (text && !*text)
      g_clear_pointer (&text, g_free);
    mi->*e.field = text;
  }
  g_key_file_free (kf);
  return mi;
}

// The result combines every check that ran, but the steps differ in weight: a failed discovery
// ends the inspection with only uri changed, while a failed size check lets it go on and return
// FALSE at the end.
gboolean
tvx_validate_media_info_inspect_uri (TvxValidateMediaInfo *mi, const gchar *uri, gboolean discover_only,
                                     GError **error) noexcept
{
  g_return_val_if_fail (mi != nullptr, FALSE);
  // Discovery may take up to 60 s before it gives up.
  tvx::RefPtr<TvxDiscoverer> discoverer (tvx_discoverer_new (60 * TVX_SECOND, error));
  g_return_val_if_fail (uri != nullptr, FALSE);
  g_free (mi->uri);
  mi->uri = g_strdup (uri);
  if (!discoverer)
    return FALSE;
  tvx::RefPtr<TvxDiscovererInfo> info (tvx_discoverer_discover_uri (discoverer.get (), uri, nullptr));
  if (!info || tvx_discoverer_info_get_result (info.get ()) != TVX_DISCOVERER_OK)
    return FALSE;

  check_is_image (mi, info.get ());
  gboolean ret = check_file_size (mi);
  if (tvx::RefPtr<TvxDiscovererStreamInfo> top{ tvx_discoverer_info_get_stream_info (info.get ()) }) {
    // Releases the tree of an earlier inspection, so the same record can be inspected again
    // without leaking it.
    tvx_validate_stream_info_free (mi->stream_info);
    mi->stream_info = tvx_validate_stream_info_from_discoverer_info (top.get ());
  }
  mi->duration = tvx_discoverer_info_get_duration (info.get ());
  // A still image has no timeline to play, reverse or switch, so it skips the trials and leaves
  // seekable as it was.
  if (mi->is_image)
    return ret;
  mi->seekable = tvx_discoverer_info_get_seekable (info.get ());
  // The parameter governs this call only. Compare looks at the record's own discover_only field,
  // which is not set here.
  if (discover_only)
    return ret;
  // Combined with &= rather than &&, so a failed trial does not stop the later ones and each gets
  // the chance to record its own error.
  ret &= check_playback_scenario (mi, nullptr, &mi->playback_error);
  ret &= check_playback_scenario (mi, send_reverse_seek, &mi->reverse_playback_error);
  ret &= check_track_selection (mi, &mi->track_switch_error);
  return ret;
}

// Differences in duration, size, seekability and trials are collected, so one run prints them all.
// The stream checks come last because they return at once.
gboolean
tvx_validate_media_info_compare (TvxValidateMediaInfo *expected, TvxValidateMediaInfo *extracted) noexcept
{
  g_return_val_if_fail (expected != nullptr && extracted != nullptr, FALSE);
  gboolean ret = TRUE;
  if (expected->duration != extracted->duration) {
    tvx_validate_printf (nullptr, "Duration changed: %" TVX_TIME_FORMAT " -> %" TVX_TIME_FORMAT "\n",
                         TVX_TIME_ARGS (expected->duration), TVX_TIME_ARGS (extracted->duration));
    ret = FALSE;
  }
  if (expected->file_size != extracted->file_size) {
    tvx_validate_printf (nullptr, "File size changed: %" G_GUINT64_FORMAT " -> %" G_GUINT64_FORMAT "\n",
                         expected->file_size, extracted->file_size);
    ret = FALSE;
  }
  // Only losing seekability is a regression; a file that has become seekable passes.
  if (expected->seekable && !extracted->seekable) {
    tvx_validate_printf (nullptr, "File isn't seekable anymore\n");
    ret = FALSE;
  }
  if (!extracted->discover_only) {
    static const struct {
      gchar *TvxValidateMediaInfo::*field;
      const char *format;
    } trials[] = { { &TvxValidateMediaInfo::playback_error, "Playback is now failing with: %s\n" },
                   { &TvxValidateMediaInfo::reverse_playback_error, "Reverse playback is now failing with: %s\n" },
                   { &TvxValidateMediaInfo::track_switch_error, "Track switching is now failing with: %s\n" } };
    // Reports only errors that are new. Null before and a text now prints the text and fails; a
    // text on both sides passes even if the wording differs, and so does an error that has gone.
    for (const auto &t : trials)
      if (!(expected->*t.field) && extracted->*t.field) {
        tvx_validate_printf (nullptr, t.format, extracted->*t.field);
        ret = FALSE;
      }
  }
  // The caps below are read through both trees, so a missing tree on either side ends the
  // comparison as a failure.
  if (!expected->stream_info || !extracted->stream_info) {
    tvx_validate_printf (nullptr, "Stream infos could not be retrieved, an error occured\n");
    return FALSE;
  }
  TvxCaps *a = expected->stream_info->caps, *b = extracted->stream_info->caps;
  // Caps missing on either side count as a change, even when both are missing. The null tests must
  // come first, as the comparison needs two real caps.
  if (!a || !b || !tvx_caps_is_equal_fixed (a, b)) {
    tvx_validate_printf (nullptr, "Media caps changed: '%s' -> '%s'\n", caps_text_of (expected->stream_info).c_str (),
                         caps_text_of (extracted->stream_info).c_str ());
    return FALSE;
  }
  return ret;
}
