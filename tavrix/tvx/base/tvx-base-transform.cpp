/* TvxBaseTransform: caps negotiation, the buffer path and events of a
 * one-in one-out filter.
 *
 * Threads: buffers and serialized events arrive on the upstream streaming
 * thread with the sink pad's stream lock held, so the negotiated caps, the
 * segment and the queued input need no lock of their own there. Mode flags
 * (passthrough, in-place, ...) are atomics so the buffer path takes no lock;
 * QoS values come from downstream threads and sit under qos_lock. caps_lock
 * guards the negotiated caps for readers outside the streaming thread. */
#include "tvx-base-transform.h"

#include <tvx/controller/tvx-control-binding.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-pad-template.h>
#include "../tvx-buffer-private.hh"
#include "../tvx-caps-private.hh"
#include "../tvx-record-private.hh"

#include <atomic>
#include <mutex>

// Per-instance state. GObject hands out raw private memory and knows nothing of C++ members, so
// instance init builds this with placement new and finalize runs the destructor by hand. Both pad
// pointers stay null until constructed has run.
struct TvxBaseTransformPrivate {
  TvxPad *sinkpad = nullptr; /* owned by the element */
  TvxPad *srcpad = nullptr;

  // Checked before always_in_place on the buffer path, so passthrough wins when both are set. The
  // subclass sets it, or configure does when passthrough_on_same_caps is on.
  std::atomic<bool> passthrough{ false };
  // Selects transform_ip for a subclass that has both transform_ip and transform. With only one of
  // the two functions, the class decides and this flag cannot override it.
  std::atomic<bool> always_in_place{ false };
  // While false, buffers flagged GAP skip the transform functions but still travel downstream.
  std::atomic<bool> gap_aware{ false };
  std::atomic<bool> prefer_passthrough{ true };
  std::atomic<bool> qos_enabled{ false };
  // Holds whether the CAPS push at the end of configure worked, and is true as well when the
  // source pad already had those caps. setcaps clears it when no output caps are found, and so
  // does the change from PAUSED to READY.
  std::atomic<bool> negotiated{ false };

  std::mutex caps_lock;
  tvx::RefPtr<TvxCaps> incaps;  /* under caps_lock */
  tvx::RefPtr<TvxCaps> outcaps; /* under caps_lock */

  std::mutex qos_lock;
  gdouble proportion = 1.0;                    /* under qos_lock */
  // A running time, not a timestamp: buffers at or below it count as late. NONE turns dropping off
  // until the next QoS event arrives.
  TvxClockTime earliest_time = TVX_CLOCK_TIME_NONE; /* under qos_lock */
  // processed counts the buffers is_late compared, dropped ones included: ten compared with three
  // late gives 10 and 3. Both restart on READY to PAUSED, while a flush leaves them alone.
  guint64 processed = 0, dropped = 0;          /* under qos_lock */

  /* where output buffers come from: chosen with downstream on the first
   * output after each negotiation (again when a bigger one is wanted),
   * dropped with the caps */
  tvx::PoolHolder pool;

  /* streaming thread only */
  TvxSegment segment{};
  // Owns one reference, from submit_input_buffer until generate_output takes it. A flush stop,
  // deactivation of the sink pad and dispose each release what is still here.
  TvxBuffer *queued = nullptr; /* input kept by submit_input_buffer */
  // Set when a late buffer is dropped; sink_chain then flags the next output DISCONT and clears
  // it.
  bool discont = false;
};

// GObject reserves property id 0, so PROP_0 only fills that slot and props[0] stays null.
enum { PROP_0, PROP_QOS, N_PROPS };
static GParamSpec *props[N_PROPS];

G_DEFINE_TYPE_WITH_PRIVATE (TvxBaseTransform, tvx_base_transform, TVX_TYPE_ELEMENT)

namespace {

TvxBaseTransformPrivate *
priv_of (TvxBaseTransform *self) noexcept
{
  return static_cast<TvxBaseTransformPrivate *> (tvx_base_transform_get_instance_private (self));
}

/* Unchecked: used per buffer on the transform itself. */
TvxBaseTransformClass *
klass_of (TvxBaseTransform *self) noexcept
{
  // Once the instance is built, g_class is the class of its real type, so callers see the
  // subclass's overrides. During instance init it is still the base class, which is why decisions
  // that depend on vfuncs wait for constructed.
  return reinterpret_cast<TvxBaseTransformClass *> (reinterpret_cast<GTypeInstance *> (self)->g_class);
}

// The single place that picks the intersection mode. The result is a new reference owned by the
// caller, which is why callers wrap it in a RefPtr or return it.
TvxCaps *
intersect_first (TvxCaps *a, TvxCaps *b) noexcept
{
  return tvx_caps_intersect_full (a, b, TVX_CAPS_INTERSECT_FIRST);
}

/* An output buffer of `size` bytes out of the pool. Streaming thread. */
TvxBuffer *
new_output_buffer (TvxBaseTransform *trans, gsize size) noexcept
{
  TvxBaseTransformPrivate *priv = priv_of (trans);
  return priv->pool.alloc (priv->srcpad, size);
}

/* ---- default vfuncs ---- */

TvxCaps *
default_transform_caps (TvxBaseTransform *, TvxPadDirection, TvxCaps *caps, TvxCaps *filter) noexcept
{
  // The default is the identity: whatever one side carries, the other carries too, in either
  // direction. Both branches return a reference the caller owns.
  if (filter)
    return intersect_first (filter, caps);
  return tvx_caps_ref (caps);
}

// Consumes the reference to othercaps and returns one the caller owns. An override has to keep the
// same ownership, since find_transform releases its caps into the call.
TvxCaps *
default_fixate_caps (TvxBaseTransform *, TvxPadDirection, TvxCaps *, TvxCaps *othercaps) noexcept
{
  return tvx_caps_fixate (othercaps);
}

// Calls the subclass's transform_caps, or the identity mapping when the class has cleared that
// slot. Null caps give null back, so callers can pass on an earlier failed result without testing
// it first.
TvxCaps *
do_transform_caps (TvxBaseTransform *trans, TvxPadDirection direction, TvxCaps *caps, TvxCaps *filter) noexcept
{
  TvxBaseTransformClass *klass = klass_of (trans);
  if (!caps)
    return nullptr;
  if (!klass->transform_caps)
    return filter ? intersect_first (filter, caps) : tvx_caps_ref (caps);
  return klass->transform_caps (trans, direction, caps, filter);
}

/* The caps `pad` can take: the peer of the other pad's caps brought over
 * through transform_caps, within both templates and the filter. */
TvxCaps *
query_caps (TvxBaseTransform *trans, TvxPad *pad, TvxCaps *filter) noexcept
{
  TvxBaseTransformPrivate *priv = priv_of (trans);
  // Suppose a subclass halves the width and the source pad is asked with a filter of width 320.
  // The filter is turned into 640 for the sink side, the upstream peer is asked about 640, and its
  // answer is turned back into 320.
  TvxPad *otherpad = pad == priv->srcpad ? priv->sinkpad : priv->srcpad;
  TvxPadDirection dir = TVX_PAD_DIRECTION (pad);
  TvxPadDirection odir = TVX_PAD_DIRECTION (otherpad);
  tvx::RefPtr<TvxCaps> templ (tvx_pad_get_pad_template_caps (pad));
  tvx::RefPtr<TvxCaps> otempl (tvx_pad_get_pad_template_caps (otherpad));

  tvx::RefPtr<TvxCaps> peerfilter;
  if (filter) {
    // The filter speaks in the terms of `pad`, while the peer sits behind the other pad, so it
    // must be transformed before it can be sent there.
    tvx::RefPtr<TvxCaps> t (do_transform_caps (trans, dir, filter, nullptr));
    peerfilter.reset (t ? intersect_first (t.get (), otempl.get ()) : nullptr);
  } else {
    // Without a filter the other pad's template is the widest question that makes sense, since
    // nothing outside it could enter or leave there.
    peerfilter = tvx::make_ref (otempl.get ());
  }
  /* Nothing the filter allows can pass this element: that is the answer.
   * Asking the peer with an EMPTY filter would pass an invalid query on. */
  if (!peerfilter || tvx_caps_is_empty (peerfilter.get ()))
    return tvx_caps_new_empty ();
  tvx::RefPtr<TvxCaps> peercaps (tvx_pad_peer_query_caps (otherpad, peerfilter.get ()));
  tvx::RefPtr<TvxCaps> temp (intersect_first (peercaps.get (), otempl.get ()));
  // The direction is now that of the other pad, because the caps being transformed are the ones
  // found on that side.
  tvx::RefPtr<TvxCaps> caps (do_transform_caps (trans, odir, temp.get (), filter));
  if (!caps)
    return tvx_caps_new_empty ();
  // transform_caps may return more than this pad's template permits, and a subclass may ignore the
  // filter it was given, so both limits are applied again.
  tvx::RefPtr<TvxCaps> res (intersect_first (caps.get (), templ.get ()));
  if (filter)
    res.reset (intersect_first (filter, res.get ()));
  return res.release ();
}

// Checks templates only and never asks the peer. A yes therefore means the element could handle
// these caps, not that downstream will take the result; find_transform settles that later.
gboolean
default_accept_caps (TvxBaseTransform *trans, TvxPadDirection direction, TvxCaps *caps) noexcept
{
  TvxBaseTransformPrivate *priv = priv_of (trans);
  TvxPad *pad = direction == TVX_PAD_SINK ? priv->sinkpad : priv->srcpad;
  TvxPad *otherpad = direction == TVX_PAD_SINK ? priv->srcpad : priv->sinkpad;
  tvx::RefPtr<TvxCaps> templ (tvx_pad_get_pad_template_caps (pad));
  if (!tvx_caps_can_intersect (caps, templ.get ()))
    return FALSE;
  /* something the other side can carry must come out of it */
  tvx::RefPtr<TvxCaps> other (do_transform_caps (trans, direction, caps, nullptr));
  tvx::RefPtr<TvxCaps> otempl (tvx_pad_get_pad_template_caps (otherpad));
  return other && tvx_caps_can_intersect (other.get (), otempl.get ());
}

// Converts a byte count by whole units. With 4-byte input units and 2-byte output units, 1920
// bytes are 480 units and become 960 bytes. 1922 bytes leave a remainder of 2 and are refused,
// since a partial unit has no output size.
gboolean
default_transform_size (TvxBaseTransform *trans, TvxPadDirection, TvxCaps *caps, gsize size, TvxCaps *othercaps,
                        gsize *othersize) noexcept
{
  TvxBaseTransformClass *klass = klass_of (trans);
  // A subclass that reports no unit size is taken to keep the size: output bytes equal input
  // bytes.
  if (!klass->get_unit_size) {
    *othersize = size;
    return TRUE;
  }
  gsize inunit, outunit;
  // The zero test comes before the modulo, which would otherwise divide by zero.
  if (!klass->get_unit_size (trans, caps, &inunit) || !klass->get_unit_size (trans, othercaps, &outunit) ||
      inunit == 0 || size % inunit != 0)
    return FALSE;
  *othersize = (size / inunit) * outunit;
  return TRUE;
}

gboolean
default_copy_metadata (TvxBaseTransform *, TvxBuffer *input, TvxBuffer *outbuf) noexcept
{
  // In place there is one buffer, which already carries its own timestamps and flags.
  if (input == outbuf)
    return TRUE;
  TVX_BUFFER_PTS (outbuf) = TVX_BUFFER_PTS (input);
  TVX_BUFFER_DTS (outbuf) = TVX_BUFFER_DTS (input);
  TVX_BUFFER_DURATION (outbuf) = TVX_BUFFER_DURATION (input);
  TVX_BUFFER_OFFSET (outbuf) = TVX_BUFFER_OFFSET (input);
  TVX_BUFFER_OFFSET_END (outbuf) = TVX_BUFFER_OFFSET_END (input);
  /* the flags that describe the data, not the memory */
  const guint keep = TVX_BUFFER_FLAG_DISCONT | TVX_BUFFER_FLAG_RESYNC | TVX_BUFFER_FLAG_CORRUPTED |
                     TVX_BUFFER_FLAG_MARKER | TVX_BUFFER_FLAG_HEADER | TVX_BUFFER_FLAG_GAP |
                     TVX_BUFFER_FLAG_DROPPABLE | TVX_BUFFER_FLAG_DELTA_UNIT | TVX_BUFFER_FLAG_DECODE_ONLY |
                     TVX_BUFFER_FLAG_LIVE;
  // The flags are added with OR, so those the output buffer already has stay set, and input flags
  // outside the mask are left behind.
  TVX_MINI_OBJECT_FLAGS (outbuf) |= (TVX_MINI_OBJECT_FLAGS (input) & keep);
  return TRUE;
}

// Chooses the output buffer by mode: the input itself in passthrough, the input or a copy in
// place, and otherwise a fresh one from the pool. default_generate_output compares the result with
// the input to know whether it holds one buffer or two, so an override must follow the same
// convention.
TvxFlowReturn
default_prepare_output_buffer (TvxBaseTransform *trans, TvxBuffer *input, TvxBuffer **outbuf) noexcept
{
  TvxBaseTransformPrivate *priv = priv_of (trans);
  TvxBaseTransformClass *klass = klass_of (trans);
  if (priv->passthrough.load (std::memory_order_relaxed)) {
    *outbuf = input;
    return TVX_FLOW_OK;
  }
  // Without a transform function there is nothing that could fill a second buffer, so in place is
  // used even when the flag is off.
  if (klass->transform_ip && (priv->always_in_place.load (std::memory_order_relaxed) || !klass->transform)) {
    /* in place: the input itself (the caller's reference), copied only when
     * shared */
    *outbuf = tvx_mini_object_is_writable (TVX_MINI_OBJECT_CAST (input)) ? input : tvx_buffer_copy (input);
    // The input's reference is not dropped here when a copy was made; default_generate_output does
    // that once it sees two different buffers.
    return *outbuf ? TVX_FLOW_OK : TVX_FLOW_ERROR;
  }
  tvx::RefPtr<TvxCaps> incaps, outcaps;
  {
    // References are taken under the lock and used after it, so transform_size runs unlocked and
    // may call back into this object. The caps stay alive even if they are replaced meanwhile.
    std::scoped_lock guard (priv->caps_lock);
    incaps = tvx::make_ref (priv->incaps.get ());
    outcaps = tvx::make_ref (priv->outcaps.get ());
  }
  // outsize starts as the input size and keeps that value when the class has no transform_size.
  gsize insize = tvx_buffer_get_size (input), outsize = insize;
  if (klass->transform_size &&
      !klass->transform_size (trans, TVX_PAD_SINK, incaps.get (), insize, outcaps.get (), &outsize)) {
    TVX_ELEMENT_ERROR (trans, STREAM, NOT_IMPLEMENTED, ("Could not compute the output size."),
                       ("transform_size failed for %" G_GSIZE_FORMAT " bytes", insize));
    return TVX_FLOW_ERROR;
  }
  TvxBuffer *out = new_output_buffer (trans, outsize);
  if (!out)
    return TVX_FLOW_ERROR;
  // Metadata is copied before the transform runs, so transform can still change the timestamps or
  // flags of its output.
  if (klass->copy_metadata && !klass->copy_metadata (trans, input, out)) {
    tvx_buffer_unref (out);
    return TVX_FLOW_ERROR;
  }
  *outbuf = out;
  return TVX_FLOW_OK;
}

// Decides whether a buffer is too late to be worth transforming. With earliest_time at 2 s, a
// buffer at running time 2 s is dropped and one at 2.04 s goes through. Buffers without a PTS, or
// in a segment that is not in time format, cannot be compared and are never late.
bool
is_late (TvxBaseTransform *trans, TvxBuffer *buf) noexcept
{
  TvxBaseTransformPrivate *priv = priv_of (trans);
  if (!priv->qos_enabled.load (std::memory_order_relaxed) || priv->segment.format != TVX_FORMAT_TIME ||
      !TVX_BUFFER_PTS_IS_VALID (buf))
    return false;
  // QoS values are in running time, so the PTS has to be mapped through the segment before the
  // comparison. It is invalid when the PTS has no running time, and the buffer is then kept.
  TvxClockTime running = tvx_segment_to_running_time (&priv->segment, TVX_FORMAT_TIME, TVX_BUFFER_PTS (buf));
  std::scoped_lock guard (priv->qos_lock);
  priv->processed++;
  if (!TVX_CLOCK_TIME_IS_VALID (running) || !TVX_CLOCK_TIME_IS_VALID (priv->earliest_time) ||
      running > priv->earliest_time)
    return false;
  priv->dropped++;
  return true;
}

// Takes over the input reference on every path: a late buffer is released, any other is stored for
// generate_output. The DROPPED result is internal, and sink_chain turns it into OK so that
// upstream keeps sending.
TvxFlowReturn
default_submit_input_buffer (TvxBaseTransform *trans, gboolean, TvxBuffer *input) noexcept
{
  TvxBaseTransformPrivate *priv = priv_of (trans);
  if (is_late (trans, input)) {
    TvxClockTime running = tvx_segment_to_running_time (&priv->segment, TVX_FORMAT_TIME, TVX_BUFFER_PTS (input));
    TvxClockTime stream = tvx_segment_to_stream_time (&priv->segment, TVX_FORMAT_TIME, TVX_BUFFER_PTS (input));
    TvxMessage *msg = tvx_message_new_qos (TVX_OBJECT (trans), FALSE, running, stream, TVX_BUFFER_PTS (input),
                                           TVX_BUFFER_DURATION (input));
    guint64 processed, dropped;
    {
      // The counters are copied in a short scope so that qos_lock is free again before the message
      // is posted, as posting runs code outside this class.
      std::scoped_lock guard (priv->qos_lock);
      processed = priv->processed;
      dropped = priv->dropped;
    }
    tvx_message_set_qos_stats (msg, TVX_FORMAT_BUFFERS, processed, dropped);
    tvx_element_post_message (TVX_ELEMENT (trans), msg);
    tvx_buffer_unref (input);
    /* the next buffer that gets through starts a discontinuity */
    priv->discont = true;
    return TVX_BASE_TRANSFORM_FLOW_DROPPED;
  }
  // Only one input is held at a time, so one that was never consumed is released rather than
  // leaked.
  if (priv->queued)
    tvx_buffer_unref (priv->queued);
  priv->queued = input;
  return TVX_FLOW_OK;
}

// Turns the queued input into at most one output. sink_chain calls it in a loop: the first call
// returns the buffer, the second finds the queue empty and returns OK with no output, which ends
// the loop.
TvxFlowReturn
default_generate_output (TvxBaseTransform *trans, TvxBuffer **outbuf) noexcept
{
  TvxBaseTransformPrivate *priv = priv_of (trans);
  TvxBaseTransformClass *klass = klass_of (trans);
  *outbuf = nullptr;
  TvxBuffer *inbuf = priv->queued;
  if (!inbuf)
    return TVX_FLOW_OK;
  // From here the reference belongs to this call, so each return below must either release inbuf
  // or hand it on as the output.
  priv->queued = nullptr;

  // Runs before the property sync and before the mode flags are read, so a subclass can still
  // switch passthrough for this very buffer.
  if (klass->before_transform)
    klass->before_transform (trans, inbuf);
  /* controlled properties take their values for this buffer's stream time */
  if (priv->segment.format == TVX_FORMAT_TIME && TVX_BUFFER_PTS_IS_VALID (inbuf)) {
    TvxClockTime stream_time = tvx_segment_to_stream_time (&priv->segment, TVX_FORMAT_TIME, TVX_BUFFER_PTS (inbuf));
    if (TVX_CLOCK_TIME_IS_VALID (stream_time))
      tvx_object_sync_values (TVX_OBJECT (trans), stream_time);
  }

  bool passthrough = priv->passthrough.load (std::memory_order_relaxed);
  // A GAP buffer holds nothing worth processing, so the work is skipped unless the subclass has
  // declared that it handles gaps itself.
  bool skip = TVX_BUFFER_FLAG_IS_SET (inbuf, TVX_BUFFER_FLAG_GAP) && !priv->gap_aware.load (std::memory_order_relaxed);

  /* the hot path: the input goes on as it is, nothing allocated */
  if (passthrough) {
    // Lets a subclass look at the data in passthrough. The buffer has not been made writable on
    // this path and may be shared, so transform_ip must only read it here.
    if (klass->transform_ip_on_passthrough && klass->transform_ip && !skip) {
      TvxFlowReturn ret = klass->transform_ip (trans, inbuf);
      if (ret != TVX_FLOW_OK) {
        tvx_buffer_unref (inbuf);
        return ret;
      }
    }
    *outbuf = inbuf;
    return TVX_FLOW_OK;
  }

  TvxBuffer *out = nullptr;
  TvxFlowReturn ret = klass->prepare_output_buffer ? klass->prepare_output_buffer (trans, inbuf, &out)
                                                   : default_prepare_output_buffer (trans, inbuf, &out);
  // Only the input is released, so a prepare_output_buffer that fails has to clean up whatever it
  // made. OK without a buffer is turned into ERROR, as there would be nothing to write into.
  if (ret != TVX_FLOW_OK || !out) {
    tvx_buffer_unref (inbuf);
    return ret != TVX_FLOW_OK ? ret : TVX_FLOW_ERROR;
  }
  // Matches the in-place test of default_prepare_output_buffer and adds out == inbuf, so an
  // override that hands back the input is never given to transform as both source and target.
  if (out == inbuf || (klass->transform_ip && !klass->transform) ||
      (klass->transform_ip && priv->always_in_place.load (std::memory_order_relaxed))) {
    /* prepare_output_buffer gave the input (or a writable copy) */
    if (out != inbuf)
      tvx_buffer_unref (inbuf);
    // When an override returned the input and the class has no transform_ip, the buffer goes on
    // unchanged.
    if (!skip && klass->transform_ip)
      ret = klass->transform_ip (trans, out);
  } else {
    // The output is a separate buffer here, so the GAP flag is set on it directly; copy_metadata
    // may have been cleared or overridden and cannot be relied on to carry it.
    if (skip)
      TVX_BUFFER_FLAG_SET (out, TVX_BUFFER_FLAG_GAP);
    else if (klass->transform)
      ret = klass->transform (trans, inbuf, out);
    else
      ret = TVX_FLOW_NOT_SUPPORTED;
    tvx_buffer_unref (inbuf);
  }
  // The input is gone by now in both branches, so the output is the only reference left to
  // release.
  if (ret != TVX_FLOW_OK) {
    tvx_buffer_unref (out);
    return ret;
  }
  *outbuf = out;
  return TVX_FLOW_OK;
}

/* ---- negotiation ---- */

/* The output caps for `incaps`: what transform_caps allows, what downstream
 * takes, the input caps themselves when passthrough is preferred, fixated. */
TvxCaps *
find_transform (TvxBaseTransform *trans, TvxCaps *incaps) noexcept
{
  // The returned caps are owned by the caller and fixed, or else are the input caps themselves.
  // Null means that no common format exists, which setcaps reports as a failed negotiation.
  TvxBaseTransformPrivate *priv = priv_of (trans);
  TvxBaseTransformClass *klass = klass_of (trans);
  tvx::RefPtr<TvxCaps> caps (do_transform_caps (trans, TVX_PAD_SINK, incaps, nullptr));
  if (!caps || tvx_caps_is_empty (caps.get ()))
    return nullptr;
  tvx::RefPtr<TvxCaps> otempl (tvx_pad_get_pad_template_caps (priv->srcpad));
  caps.reset (intersect_first (caps.get (), otempl.get ()));
  tvx::RefPtr<TvxCaps> peercaps (tvx_pad_peer_query_caps (priv->srcpad, caps.get ()));
  // If the peer gives no answer, what this element can produce is used alone.
  tvx::RefPtr<TvxCaps> othercaps (peercaps ? intersect_first (peercaps.get (), caps.get ()) : tvx_caps_ref (caps.get ()));
  if (tvx_caps_is_empty (othercaps.get ()))
    return nullptr;
  // The input caps must fit entirely within what downstream takes; a mere overlap is not enough.
  // Input at rate 48000 with downstream taking 8000 to 96000 gives 48000 again, with no fixation.
  if (priv->prefer_passthrough.load () && tvx_caps_can_intersect (incaps, othercaps.get ()) &&
      tvx_caps_is_subset (incaps, othercaps.get ()))
    return tvx_caps_ref (incaps);
  // release hands the reference to the fixating function, so othercaps is empty afterwards and
  // must not be used again.
  TvxCaps *fixed = klass->fixate_caps ? klass->fixate_caps (trans, TVX_PAD_SINK, incaps, othercaps.release ())
                                      : tvx_caps_fixate (othercaps.release ());
  // A subclass's fixate_caps may leave a range open. Such caps cannot describe actual buffers, so
  // they count as failure.
  if (fixed && !tvx_caps_is_fixed (fixed)) {
    tvx_caps_unref (fixed);
    return nullptr;
  }
  return fixed;
}

// Applies a chosen pair of caps in a fixed order: passthrough mode, the subclass, the stored caps,
// the pool, then the CAPS event. The subclass is thus ready before downstream hears of the format,
// and a refusal by set_caps sends nothing.
bool
configure (TvxBaseTransform *trans, TvxCaps *incaps, TvxCaps *outcaps) noexcept
{
  TvxBaseTransformPrivate *priv = priv_of (trans);
  TvxBaseTransformClass *klass = klass_of (trans);
  // Done before set_caps, so a subclass can still override the mode there.
  if (klass->passthrough_on_same_caps)
    tvx_base_transform_set_passthrough (trans, tvx_caps_is_equal (incaps, outcaps));
  if (klass->set_caps && !klass->set_caps (trans, incaps, outcaps))
    return false;
  {
    // Held only for the two assignments. The event push below runs downstream code and must not
    // happen under this lock.
    std::scoped_lock guard (priv->caps_lock);
    priv->incaps = tvx::make_ref (incaps);
    priv->outcaps = tvx::make_ref (outcaps);
  }
  // Compares with what the source pad last carried, so a renegotiation that ends in the same
  // output caps keeps the pool and does not repeat the CAPS event.
  tvx::RefPtr<TvxCaps> current (tvx_pad_get_current_caps (priv->srcpad));
  /* other caps may want other buffers */
  if (!current || !tvx_caps_is_equal (current.get (), outcaps))
    priv->pool.drop ();
  bool ok = true;
  if (!current || !tvx_caps_is_equal (current.get (), outcaps))
    ok = tvx_pad_push_event (priv->srcpad, tvx_event_new_caps (outcaps));
  // After a failed push this is false, and sink_chain refuses buffers for a subclass that has
  // set_caps, unless it is in passthrough.
  priv->negotiated.store (ok);
  return ok;
}

bool
setcaps (TvxBaseTransform *trans, TvxCaps *incaps) noexcept
{
  TvxBaseTransformPrivate *priv = priv_of (trans);
  tvx::RefPtr<TvxCaps> outcaps (find_transform (trans, incaps));
  if (!outcaps) {
    priv->negotiated.store (false);
    // Leaves the pad marked, so the next buffer tries again through reconfigure instead of failing
    // for good; downstream may accept other caps by then.
    tvx_pad_mark_reconfigure (priv->srcpad);
    return false;
  }
  return configure (trans, incaps, outcaps.get ());
}

/* Renegotiates when downstream asked for it. */
TvxFlowReturn
reconfigure (TvxBaseTransform *trans) noexcept
{
  TvxBaseTransformPrivate *priv = priv_of (trans);
  /* the flag is read under the pad's own lock: downstream sets it from its thread */
  if (!tvx_pad_check_reconfigure (priv->srcpad))
    return TVX_FLOW_OK;
  // Takes the sink pad's caps rather than priv->incaps, because the latter are stored only after a
  // successful set_caps.
  tvx::RefPtr<TvxCaps> incaps (tvx_pad_get_current_caps (priv->sinkpad));
  // No CAPS event has arrived yet, so there is nothing to negotiate from; the first one will run
  // setcaps anyway.
  if (!incaps)
    return TVX_FLOW_OK;
  if (setcaps (trans, incaps.get ()))
    return TVX_FLOW_OK;
  return TVX_PAD_IS_FLUSHING (priv->srcpad) ? TVX_FLOW_FLUSHING : TVX_FLOW_NOT_NEGOTIATED;
}

/* ---- pads ---- */

TvxFlowReturn
sink_chain (TvxPad *, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  /* the sink pad's parent is the transform that installed this function */
  auto *trans = TVX_BASE_TRANSFORM_CAST (parent);
  TvxBaseTransformPrivate *priv = priv_of (trans);
  TvxBaseTransformClass *klass = klass_of (trans);
  // Renegotiation comes before the buffer is submitted, so it is transformed into the new output
  // format and not the old one.
  TvxFlowReturn ret = reconfigure (trans);
  if (ret != TVX_FLOW_OK) {
    tvx_buffer_unref (buffer);
    return ret;
  }
  /* A subclass that configures itself from caps cannot work without them.
   * Caps that could not go out because the element is shutting down (its
   * source pad goes first) leave it unconfigured too: upstream then hears
   * FLUSHING and stops quietly. */
  if (klass->set_caps && !priv->negotiated.load (std::memory_order_relaxed) &&
      !priv->passthrough.load (std::memory_order_relaxed)) {
    tvx_buffer_unref (buffer);
    // The flushing flag belongs to the source pad, so it is read under that pad's object lock.
    tvx::ObjectLock guard (TVX_OBJECT (priv->srcpad));
    return TVX_PAD_IS_FLUSHING (priv->srcpad) ? TVX_FLOW_FLUSHING : TVX_FLOW_NOT_NEGOTIATED;
  }
  // The buffer's reference goes to submit_input_buffer whatever it returns, so the error returns
  // below do not release it.
  ret = klass->submit_input_buffer ? klass->submit_input_buffer (trans, TVX_BUFFER_IS_DISCONT (buffer), buffer)
                                   : default_submit_input_buffer (trans, TVX_BUFFER_IS_DISCONT (buffer), buffer);
  if (ret == TVX_BASE_TRANSFORM_FLOW_DROPPED)
    return TVX_FLOW_OK;
  if (ret != TVX_FLOW_OK)
    return ret;
  // One input may give no output, one or several. The loop asks until generate_output has nothing
  // left, and a subclass that overrides it must at some point return without a buffer or this
  // never ends.
  for (;;) {
    TvxBuffer *out = nullptr;
    ret = klass->generate_output ? klass->generate_output (trans, &out) : default_generate_output (trans, &out);
    // DROPPED with a buffer is treated as OK and the buffer is pushed; DROPPED without one ends
    // the loop, and upstream sees OK.
    if (ret == TVX_BASE_TRANSFORM_FLOW_DROPPED) {
      ret = TVX_FLOW_OK;
      if (!out)
        break;
    }
    if (ret != TVX_FLOW_OK || !out) {
      if (out)
        tvx_buffer_unref (out);
      break;
    }
    if (priv->discont) {
      priv->discont = false;
      if (!TVX_BUFFER_IS_DISCONT (out)) {
        // Flags may only change on a buffer held by no one else. In passthrough the output can be
        // the shared input, so this may replace it with a copy.
        out = tvx_buffer_make_writable (out);
        TVX_BUFFER_FLAG_SET (out, TVX_BUFFER_FLAG_DISCONT);
      }
    }
    // The push consumes the buffer. Its result goes back upstream as it is, so FLUSHING or an
    // error from downstream stops the source.
    ret = tvx_pad_push (priv->srcpad, out);
    if (ret != TVX_FLOW_OK)
      break;
  }
  return ret;
}

// Consumes the event on every path. CAPS ends here and a new CAPS event is made by configure,
// while other events are recorded where needed and then forwarded.
gboolean
default_sink_event (TvxBaseTransform *trans, TvxEvent *event) noexcept
{
  TvxBaseTransformPrivate *priv = priv_of (trans);
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_CAPS: {
    TvxCaps *incaps;
    tvx_event_parse_caps (event, &incaps);
    // The parsed caps belong to the event, so a reference is taken before the event is released.
    tvx::RefPtr<TvxCaps> keep (tvx_caps_ref (incaps));
    tvx_event_unref (event);
    TvxBaseTransformClass *klass = klass_of (trans);
    if (klass->accept_caps && !klass->accept_caps (trans, TVX_PAD_SINK, keep.get ()))
      return FALSE;
    /* the output caps go downstream instead of the input caps */
    return setcaps (trans, keep.get ());
  }
  case TVX_EVENT_SEGMENT:
    // Kept for the timestamp conversions in is_late and default_generate_output; the event itself
    // still goes downstream below.
    tvx_event_copy_segment (event, &priv->segment);
    break;
  case TVX_EVENT_FLUSH_STOP: {
    // Positions from before the flush mean nothing now. An undefined format also keeps QoS and
    // property sync idle until the next SEGMENT.
    tvx_segment_init (&priv->segment, TVX_FORMAT_UNDEFINED);
    if (priv->queued) {
      tvx_buffer_unref (priv->queued);
      priv->queued = nullptr;
    }
    // Old lateness must not drop buffers sent after the flush. The case's braces end the lock
    // before the event is pushed downstream.
    std::scoped_lock guard (priv->qos_lock);
    priv->proportion = 1.0;
    priv->earliest_time = TVX_CLOCK_TIME_NONE;
    break;
  }
  default:
    break;
  }
  return tvx_pad_push_event (priv->srcpad, event);
}

gboolean
default_src_event (TvxBaseTransform *trans, TvxEvent *event) noexcept
{
  TvxBaseTransformPrivate *priv = priv_of (trans);
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_QOS) {
    TvxQOSType type;
    gdouble proportion;
    TvxClockTimeDiff diff;
    TvxClockTime timestamp;
    tvx_event_parse_qos (event, &type, &proportion, &diff, &timestamp);
    // Recorded even while the qos property is off, so turning it on works with the latest report
    // at once. The event still goes upstream, where other elements may react to it.
    tvx_base_transform_update_qos (trans, proportion, diff, timestamp);
  }
  return tvx_pad_push_event (priv->sinkpad, event);
}

/* An event the subclass did not take answers FLUSHING while the source pad
 * is flushing (a flush, or the element shutting down: its source pad goes
 * first), so that upstream stops quietly; else NOT_NEGOTIATED for caps and
 * ERROR for the rest. */
TvxFlowReturn
sink_event (TvxPad *, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *trans = TVX_BASE_TRANSFORM (parent);
  TvxBaseTransformClass *klass = klass_of (trans);
  const bool caps = TVX_EVENT_TYPE (event) == TVX_EVENT_CAPS;
  // The handler owns the event from this call on, whatever it returns; the type was read
  // beforehand because the event may be gone afterwards.
  if (klass->sink_event ? klass->sink_event (trans, event) : default_sink_event (trans, event))
    return TVX_FLOW_OK;
  TvxPad *srcpad = priv_of (trans)->srcpad;
  tvx::ObjectLock guard (TVX_OBJECT (srcpad));
  if (TVX_PAD_IS_FLUSHING (srcpad))
    return TVX_FLOW_FLUSHING;
  return caps ? TVX_FLOW_NOT_NEGOTIATED : TVX_FLOW_ERROR;
}

gboolean
src_event (TvxPad *, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *trans = TVX_BASE_TRANSFORM (parent);
  TvxBaseTransformClass *klass = klass_of (trans);
  return klass->src_event ? klass->src_event (trans, event) : default_src_event (trans, event);
}

// Answers caps and allocation queries from this element's own knowledge and hands the rest to the
// peer on the opposite side. The return value says whether the query was handled, not whether the
// answer was favourable.
gboolean
default_query (TvxBaseTransform *trans, TvxPadDirection direction, TvxQuery *query) noexcept
{
  TvxBaseTransformPrivate *priv = priv_of (trans);
  TvxBaseTransformClass *klass = klass_of (trans);
  TvxPad *pad = direction == TVX_PAD_SINK ? priv->sinkpad : priv->srcpad;
  TvxPad *otherpad = direction == TVX_PAD_SINK ? priv->srcpad : priv->sinkpad;
  switch (TVX_QUERY_TYPE (query)) {
  case TVX_QUERY_CAPS: {
    TvxCaps *filter;
    tvx_query_parse_caps (query, &filter);
    tvx::RefPtr<TvxCaps> caps (query_caps (trans, pad, filter));
    tvx_query_set_caps_result (query, caps.get ());
    return TRUE;
  }
  case TVX_QUERY_ACCEPT_CAPS: {
    TvxCaps *caps;
    tvx_query_parse_accept_caps (query, &caps);
    gboolean ok = klass->accept_caps ? klass->accept_caps (trans, direction, caps)
                                     : default_accept_caps (trans, direction, caps);
    // A refusal is stored in the query; returning TRUE only says that the question has been
    // answered.
    tvx_query_set_accept_caps_result (query, ok);
    return TRUE;
  }
  case TVX_QUERY_ALLOCATION: {
    // Allocation is proposed to upstream, so the query makes sense only when it arrives on the
    // sink pad.
    if (direction != TVX_PAD_SINK)
      return FALSE;
    if (priv->passthrough.load ()) {
      /* downstream's answer serves upstream as it is */
      gboolean ok = tvx_pad_peer_query (priv->srcpad, query);
      // The subclass sees the query after downstream has filled it in and may add to it. The first
      // argument is non-null only in passthrough, which lets propose_allocation tell the two cases
      // apart.
      if (klass->propose_allocation)
        klass->propose_allocation (trans, query, query);
      return ok;
    }
    // Outside passthrough, upstream's buffers end here, so downstream's answer does not apply and
    // only the subclass can propose something.
    return klass->propose_allocation ? klass->propose_allocation (trans, nullptr, query) : FALSE;
  }
  case TVX_QUERY_POSITION: {
    /* downstream of us knows where playback is; upstream of us the segment */
    return tvx_pad_peer_query (otherpad, query);
  }
  default:
    return tvx_pad_peer_query (otherpad, query);
  }
}

// Shared by both pads; the pad's direction tells the handler which side is asking.
gboolean
pad_query (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
{
  auto *trans = TVX_BASE_TRANSFORM (parent);
  TvxBaseTransformClass *klass = klass_of (trans);
  TvxPadDirection dir = TVX_PAD_DIRECTION (pad);
  return klass->query ? klass->query (trans, dir, query) : default_query (trans, dir, query);
}

gboolean
sink_activate_mode (TvxPad *pad, TvxObject *parent, TvxPadMode, gboolean active) noexcept
{
  auto *trans = TVX_BASE_TRANSFORM (parent);
  TvxBaseTransformPrivate *priv = priv_of (trans);
  if (!active) {
    /* The pad is flushing already, but a buffer may still be between
     * submit_input_buffer and generate_output on the streaming thread: the
     * queued input is the streaming thread's until it leaves the pad. */
    TVX_PAD_STREAM_LOCK (pad);
    if (priv->queued) {
      tvx_buffer_unref (priv->queued);
      priv->queued = nullptr;
    }
    TVX_PAD_STREAM_UNLOCK (pad);
  } else {
    // Activation comes before any data flows, so the streaming state can be reset here without the
    // stream lock.
    tvx_segment_init (&priv->segment, TVX_FORMAT_UNDEFINED);
    priv->discont = false;
  }
  return TRUE;
}

TvxStateChangeReturn
change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  auto *trans = TVX_BASE_TRANSFORM (element);
  TvxBaseTransformPrivate *priv = priv_of (trans);
  TvxBaseTransformClass *klass = klass_of (trans);
  if (transition == TVX_STATE_CHANGE_READY_TO_PAUSED) {
    // start runs before the parent's part of the change, so the subclass is ready before the
    // element reaches PAUSED. A failure stops the change there.
    if (klass->start && !klass->start (trans))
      return TVX_STATE_CHANGE_FAILURE;
    std::scoped_lock guard (priv->qos_lock);
    priv->proportion = 1.0;
    priv->earliest_time = TVX_CLOCK_TIME_NONE;
    priv->processed = priv->dropped = 0;
  }
  // Cleanup for PAUSED to READY comes after this call, so caps and pool are still present while
  // the parent carries out its part of the change.
  TvxStateChangeReturn ret = TVX_ELEMENT_CLASS (tvx_base_transform_parent_class)->change_state (element, transition);
  if (ret == TVX_STATE_CHANGE_FAILURE)
    return ret;
  if (transition == TVX_STATE_CHANGE_PAUSED_TO_READY) {
    {
      // Dropped so that the next run negotiates afresh and update_src_caps cannot pick up input
      // caps from the previous one.
      std::scoped_lock guard (priv->caps_lock);
      priv->incaps.reset ();
      priv->outcaps.reset ();
    }
    priv->negotiated.store (false);
    // Released before stop, so the pool is gone by the time the subclass closes its resources.
    priv->pool.drop ();
    if (klass->stop && !klass->stop (trans))
      return TVX_STATE_CHANGE_FAILURE;
  }
  return ret;
}

} // namespace

static void
tvx_base_transform_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) noexcept
{
  switch (prop_id) {
  case PROP_QOS:
    tvx_base_transform_set_qos_enabled (TVX_BASE_TRANSFORM (object), g_value_get_boolean (value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

static void
tvx_base_transform_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) noexcept
{
  switch (prop_id) {
  case PROP_QOS:
    g_value_set_boolean (value, tvx_base_transform_is_qos_enabled (TVX_BASE_TRANSFORM (object)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

static void
tvx_base_transform_dispose (GObject *object) noexcept
{
  TvxBaseTransformPrivate *priv = priv_of (TVX_BASE_TRANSFORM (object));
  // GObject may run dispose more than once, so the pointer is cleared after the release.
  if (priv->queued) {
    tvx_buffer_unref (priv->queued);
    priv->queued = nullptr;
  }
  G_OBJECT_CLASS (tvx_base_transform_parent_class)->dispose (object);
}

static void
tvx_base_transform_finalize (GObject *object) noexcept
{
  // Ends the C++ members' lifetimes before the parent's finalize, after which GObject frees the
  // memory they live in.
  priv_of (TVX_BASE_TRANSFORM (object))->~TvxBaseTransformPrivate ();
  G_OBJECT_CLASS (tvx_base_transform_parent_class)->finalize (object);
}

static void
tvx_base_transform_init (TvxBaseTransform *trans)
{
  // The memory exists but no constructor has run on it; this starts the lifetime of the mutexes,
  // atomics and smart pointers.
  TvxBaseTransformPrivate *priv = new (priv_of (trans)) TvxBaseTransformPrivate ();
  tvx_segment_init (&priv->segment, TVX_FORMAT_UNDEFINED);
}

/* The pads come from the subclass's templates, so they are made once the
 * instance has its final class. */
static void
tvx_base_transform_constructed (GObject *object) noexcept
{
  G_OBJECT_CLASS (tvx_base_transform_parent_class)->constructed (object);
  auto *trans = TVX_BASE_TRANSFORM (object);
  TvxBaseTransformPrivate *priv = priv_of (trans);
  TvxBaseTransformClass *klass = klass_of (trans);
  TvxElementClass *eklass = TVX_ELEMENT_CLASS (klass);
  TvxPadTemplate *sink_templ = tvx_element_class_get_pad_template (eklass, "sink");
  TvxPadTemplate *src_templ = tvx_element_class_get_pad_template (eklass, "src");
  // Without both templates no pad is made, and sinkpad and srcpad stay null for the life of the
  // object.
  if (!sink_templ || !src_templ) {
    g_warning ("%s: the subclass needs \"sink\" and \"src\" pad templates", G_OBJECT_TYPE_NAME (object));
    return;
  }
  priv->sinkpad = tvx_pad_new_from_template (sink_templ, "sink");
  // The functions are installed before the pad is added to the element, so it is never visible
  // there without its handlers. The chain function exists on the sink pad only, as buffers enter
  // there.
  tvx_pad_set_chain_function_full (priv->sinkpad, sink_chain, nullptr, nullptr);
  tvx_pad_set_event_full_function_full (priv->sinkpad, sink_event, nullptr, nullptr);
  tvx_pad_set_query_function_full (priv->sinkpad, pad_query, nullptr, nullptr);
  tvx_pad_set_activatemode_function_full (priv->sinkpad, sink_activate_mode, nullptr, nullptr);
  tvx_element_add_pad (TVX_ELEMENT (trans), priv->sinkpad);

  priv->srcpad = tvx_pad_new_from_template (src_templ, "src");
  tvx_pad_set_event_function_full (priv->srcpad, src_event, nullptr, nullptr);
  tvx_pad_set_query_function_full (priv->srcpad, pad_query, nullptr, nullptr);
  tvx_element_add_pad (TVX_ELEMENT (trans), priv->srcpad);

  /* a filter with only an in-place function starts in place */
  if (klass->transform_ip && !klass->transform)
    priv->always_in_place.store (true);
}

static void
tvx_base_transform_class_init (TvxBaseTransformClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = tvx_base_transform_set_property;
  gobject_class->get_property = tvx_base_transform_get_property;
  gobject_class->dispose = tvx_base_transform_dispose;
  gobject_class->finalize = tvx_base_transform_finalize;
  gobject_class->constructed = tvx_base_transform_constructed;

  // Explicit notify leaves the signal to set_qos_enabled, which sends it only on a real change, so
  // setting the same value twice notifies once at most.
  props[PROP_QOS] = g_param_spec_boolean ("qos", "QoS", "Drop buffers downstream reports as too late", FALSE,
                                          GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                       G_PARAM_EXPLICIT_NOTIFY));
  g_object_class_install_properties (gobject_class, N_PROPS, props);

  TVX_ELEMENT_CLASS (klass)->change_state = change_state;

  // Defaults that a subclass overrides in its own class_init. Slots not set here, such as
  // transform, transform_ip, set_caps and get_unit_size, stay null until a subclass fills them,
  // and callers test for that.
  klass->passthrough_on_same_caps = FALSE;
  klass->transform_ip_on_passthrough = TRUE;
  klass->transform_caps = default_transform_caps;
  klass->fixate_caps = default_fixate_caps;
  klass->accept_caps = default_accept_caps;
  klass->query = default_query;
  klass->transform_size = default_transform_size;
  klass->sink_event = default_sink_event;
  klass->src_event = default_src_event;
  klass->prepare_output_buffer = default_prepare_output_buffer;
  klass->copy_metadata = default_copy_metadata;
  klass->submit_input_buffer = default_submit_input_buffer;
  klass->generate_output = default_generate_output;
}

/**
 * tvx_base_transform_get_sink_pad:
 * Returns: (transfer none)
 */
TvxPad *
tvx_base_transform_get_sink_pad (TvxBaseTransform *trans) noexcept
{
  g_return_val_if_fail (TVX_IS_BASE_TRANSFORM (trans), nullptr);
  return priv_of (trans)->sinkpad;
}

/**
 * tvx_base_transform_get_src_pad:
 * Returns: (transfer none)
 */
TvxPad *
tvx_base_transform_get_src_pad (TvxBaseTransform *trans) noexcept
{
  g_return_val_if_fail (TVX_IS_BASE_TRANSFORM (trans), nullptr);
  return priv_of (trans)->srcpad;
}

void
tvx_base_transform_set_passthrough (TvxBaseTransform *trans, gboolean passthrough) noexcept
{
  g_return_if_fail (TVX_IS_BASE_TRANSFORM (trans));
  TvxBaseTransformPrivate *priv = priv_of (trans);
  // exchange stores the new value and returns the old one in a single step, so two threads that
  // switch at once cannot both see the same change.
  bool was = priv->passthrough.exchange (passthrough != FALSE);
  /* leaving passthrough may need other buffers downstream */
  if (was && !passthrough && priv->srcpad)
    tvx_pad_mark_reconfigure (priv->srcpad);
}

gboolean
tvx_base_transform_is_passthrough (TvxBaseTransform *trans) noexcept
{
  g_return_val_if_fail (TVX_IS_BASE_TRANSFORM (trans), FALSE);
  return priv_of (trans)->passthrough.load ();
}

void
tvx_base_transform_set_in_place (TvxBaseTransform *trans, gboolean in_place) noexcept
{
  g_return_if_fail (TVX_IS_BASE_TRANSFORM (trans));
  TvxBaseTransformClass *klass = klass_of (trans);
  /* in place needs an in-place function; copying needs a copying one */
  if ((in_place && !klass->transform_ip) || (!in_place && !klass->transform))
    return;
  // A request the class cannot carry out was ignored above, so callers that need to know the
  // outcome should ask is_in_place.
  priv_of (trans)->always_in_place.store (in_place != FALSE);
}

gboolean
tvx_base_transform_is_in_place (TvxBaseTransform *trans) noexcept
{
  g_return_val_if_fail (TVX_IS_BASE_TRANSFORM (trans), FALSE);
  return priv_of (trans)->always_in_place.load ();
}

void
tvx_base_transform_set_gap_aware (TvxBaseTransform *trans, gboolean gap_aware) noexcept
{
  g_return_if_fail (TVX_IS_BASE_TRANSFORM (trans));
  priv_of (trans)->gap_aware.store (gap_aware != FALSE);
}

void
tvx_base_transform_set_prefer_passthrough (TvxBaseTransform *trans, gboolean prefer) noexcept
{
  g_return_if_fail (TVX_IS_BASE_TRANSFORM (trans));
  priv_of (trans)->prefer_passthrough.store (prefer != FALSE);
}

void
tvx_base_transform_set_qos_enabled (TvxBaseTransform *trans, gboolean enabled) noexcept
{
  g_return_if_fail (TVX_IS_BASE_TRANSFORM (trans));
  // Comparing with the old value limits the notification to real changes. The property setter and
  // direct callers both come through here.
  bool was = priv_of (trans)->qos_enabled.exchange (enabled != FALSE);
  if (was != (enabled != FALSE))
    g_object_notify_by_pspec (G_OBJECT (trans), props[PROP_QOS]);
}

gboolean
tvx_base_transform_is_qos_enabled (TvxBaseTransform *trans) noexcept
{
  g_return_val_if_fail (TVX_IS_BASE_TRANSFORM (trans), FALSE);
  return priv_of (trans)->qos_enabled.load ();
}

// Works out the running time up to which buffers are late. Timestamp 1000 with diff 300 gives
// 1300, and with diff -200 gives 800. The result is read by is_late on the streaming thread, while
// this usually runs on a downstream thread.
void
tvx_base_transform_update_qos (TvxBaseTransform *trans, gdouble proportion, TvxClockTimeDiff diff,
                               TvxClockTime timestamp) noexcept
{
  g_return_if_fail (TVX_IS_BASE_TRANSFORM (trans));
  TvxBaseTransformPrivate *priv = priv_of (trans);
  std::scoped_lock guard (priv->qos_lock);
  priv->proportion = proportion;
  // The unsigned clock time cannot go below zero: timestamp 1000 with diff -1500 is held at 0
  // instead of wrapping round to a huge value that would make every buffer late.
  if (!TVX_CLOCK_TIME_IS_VALID (timestamp))
    priv->earliest_time = TVX_CLOCK_TIME_NONE;
  else if (diff < 0 && TvxClockTime (-diff) > timestamp)
    priv->earliest_time = 0;
  else
    priv->earliest_time = TvxClockTime (TvxClockTimeDiff (timestamp) + diff);
}

void
tvx_base_transform_reconfigure_sink (TvxBaseTransform *trans) noexcept
{
  g_return_if_fail (TVX_IS_BASE_TRANSFORM (trans));
  // An event pushed on the sink pad travels upstream, asking the elements there to negotiate
  // again.
  tvx_pad_push_event (priv_of (trans)->sinkpad, tvx_event_new_reconfigure ());
}

void
tvx_base_transform_reconfigure_src (TvxBaseTransform *trans) noexcept
{
  g_return_if_fail (TVX_IS_BASE_TRANSFORM (trans));
  // Only sets the mark. The negotiation itself happens on the streaming thread, when sink_chain
  // handles the next buffer.
  tvx_pad_mark_reconfigure (priv_of (trans)->srcpad);
}

// Replaces the output caps while the input caps stay the same. The given caps go straight to
// configure, with no fixation and no check against the template or the peer, so the caller must
// pass fixed caps that fit.
gboolean
tvx_base_transform_update_src_caps (TvxBaseTransform *trans, TvxCaps *updated_caps) noexcept
{
  g_return_val_if_fail (TVX_IS_BASE_TRANSFORM (trans), FALSE);
  g_return_val_if_fail (updated_caps != nullptr, FALSE);
  TvxBaseTransformPrivate *priv = priv_of (trans);
  tvx::RefPtr<TvxCaps> incaps;
  {
    std::scoped_lock guard (priv->caps_lock);
    incaps = tvx::make_ref (priv->incaps.get ());
  }
  // Before the first successful configure no input caps are stored, so the sink pad's current ones
  // are used. With neither, there is nothing to pair the new caps with.
  if (!incaps)
    incaps.reset (tvx_pad_get_current_caps (priv->sinkpad));
  if (!incaps)
    return FALSE;
  return configure (trans, incaps.get (), updated_caps);
}

void
tvx_base_transform_get_segment (TvxBaseTransform *trans, TvxSegment *segment) noexcept
{
  // The segment is copied without a lock because it belongs to the streaming thread, so call this
  // from there, for instance from a transform function.
  g_return_if_fail (TVX_IS_BASE_TRANSFORM (trans));
  g_return_if_fail (segment != nullptr);
  *segment = priv_of (trans)->segment;
}

/**
 * tvx_base_transform_new_output_buffer:
 *
 * An output buffer of size bytes for a subclass that makes its own output:
 * from the buffer pool chosen with downstream, so nothing is allocated per
 * buffer in steady state.
 *
 * Returns: (transfer full) (nullable): the buffer
 */
TvxBuffer *
tvx_base_transform_new_output_buffer (TvxBaseTransform *trans, gsize size) noexcept
{
  g_return_val_if_fail (TVX_IS_BASE_TRANSFORM (trans), nullptr);
  // Uses the same pool as the default path and must likewise run on the streaming thread. No
  // metadata is copied, so the subclass sets timestamps and flags itself.
  return new_output_buffer (trans, size);
}
