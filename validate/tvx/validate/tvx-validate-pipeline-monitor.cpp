/* The pipeline monitor: the root of a monitor tree. A bin monitor that also
 * listens to the pipeline's bus on the posting thread: it turns ERROR and
 * WARNING messages into reports, explains failed caps negotiations from what
 * the pad monitors recorded, prints the position periodically and at EOS,
 * follows buffering, prints messages and property changes on request, keeps
 * the stream collection and selection, and creates the scenario.
 *
 * Locks: the monitor lock guards the position source, buffering, got_error,
 * the property watch id, the stream collection and the selected streams; it
 * is held for short steps only, never while a query, a print or a report
 * runs, and no other lock of the library or of a framework object is taken
 * under it (only GLib's own, to attach a source or connect the property
 * watch). The negotiation walk holds one
 * element's object lock at a time, just long enough to copy its source pads,
 * so no pad function or pad monitor lock ever runs under it.
 *
 * Lifetime: the bus handler and the position source reach the monitor
 * through a weak reference, so neither can use a monitor that is going away
 * on another thread; dispose disconnects the handler, removes the source and
 * the property watch. */
#include "tvx-validate-monitor-private.hh"

#include <tvx/tvx-bus.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-caps-private.hh>
#include <tvx/tvx-error.h>
#include <tvx/tvx-ghost-pad.h>
#include <tvx/tvx-info.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-query.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-stream.h>
#include <tvx/tvx-taglist.h>
#include <tvx/tvx-value.h>
#include <tvx/validate/tvx-validate-utils.h>

#include <string>
#include <unordered_set>
#include <vector>

using namespace tvx::validate;

// Built by placement new in the instance init function and destroyed by hand in finalize, because
// GObject hands out zeroed memory and runs no C++ constructors or destructors. Without that, the
// TRUE below would read as FALSE.
struct TvxValidatePipelineMonitorPrivate {
  /* written while the monitor is made */
  gboolean print_position = TRUE;
  // Taken from the pipeline in connect_bus. Non-null means that the handler is connected and sync
  // emission was enabled, so dispose uses it to decide whether there is anything to undo.
  TvxBus *bus = nullptr; /* referenced while the handler is connected */
  gulong sync_handler_id = 0;
  // Null while no source runs; start_position_source and stop_position_source both decide by it.
  // The public print_pos_srcid holds the same source's id and changes together with it.
  GSource *print_pos_source = nullptr; /* referenced; under the monitor lock */
};

// Besides the type function, this macro generates the private accessor behind priv_of and the
// parent_class pointer through which dispose and finalize chain up.
G_DEFINE_TYPE_WITH_PRIVATE (TvxValidatePipelineMonitor, tvx_validate_pipeline_monitor,
                            TVX_TYPE_VALIDATE_BIN_MONITOR)

enum { PROP_0, PROP_VERBOSITY };

namespace {

using PipelineMonitorPtr = tvx::RefPtr<TvxValidatePipelineMonitor>;
using CapsPtr = tvx::RefPtr<TvxCaps>;
using PadPtr = tvx::RefPtr<TvxPad>;
using ElementPtr = tvx::RefPtr<TvxElement>;

TvxValidatePipelineMonitorPrivate *
priv_of (TvxValidatePipelineMonitor *self) noexcept
{
  return static_cast<TvxValidatePipelineMonitorPrivate *> (tvx_validate_pipeline_monitor_get_instance_private (self));
}

TvxValidateMonitor *
as_monitor (TvxValidatePipelineMonitor *self) noexcept
{
  return TVX_VALIDATE_MONITOR (self);
}

TvxValidateReporter *
as_reporter (TvxValidatePipelineMonitor *self) noexcept
{
  return TVX_VALIDATE_REPORTER (self);
}

// GLib keeps the pointer itself for a static quark string, without copying it, so id must be a
// literal or another string that lives as long as the process.
TvxValidateIssueId
issue (const char *id) noexcept
{
  return g_quark_from_static_string (id);
}

/* ---- weak references for the bus handler and the position source ---- */

struct MonitorRef {
  GWeakRef ref;
};

// Each user gets a MonitorRef of its own, released by its own destroy function, so the bus handler
// and the position source can go away in either order. It lives on the heap because a GWeakRef
// must stay at one address while it is set.
MonitorRef *
monitor_ref_new (TvxValidatePipelineMonitor *self) noexcept
{
  auto *r = g_new0 (MonitorRef, 1);
  g_weak_ref_init (&r->ref, self);
  return r;
}

void
monitor_ref_free (gpointer data) noexcept
{
  auto *r = static_cast<MonitorRef *> (data);
  g_weak_ref_clear (&r->ref);
  g_free (r);
}

// Same release as monitor_ref_free, in the two-argument form that a signal closure's destroy
// notify needs; the timeout source takes the one-argument form.
void
monitor_ref_closure_free (gpointer data, GClosure *) noexcept
{
  monitor_ref_free (data);
}

// Turns the weak reference into a strong one in a single atomic step, or gives null once the
// monitor is going away. The caller keeps the returned pointer for the whole callback, so the
// monitor can't be finalized halfway through on another thread.
PipelineMonitorPtr
monitor_ref_get (gpointer data) noexcept
{
  auto *r = static_cast<MonitorRef *> (data);
  return PipelineMonitorPtr (static_cast<TvxValidatePipelineMonitor *> (g_weak_ref_get (&r->ref)));
}

/* ---- position ---- */

void
print_position (TvxValidatePipelineMonitor *self) noexcept
{
  // The flag is tested here and not where the source is started. The source may therefore tick
  // without printing, and a change of verbosity shows at the next tick.
  TvxValidateMonitor *monitor = as_monitor (self);
  if (!(monitor->verbosity & TVX_VALIDATE_VERBOSITY_POSITION))
    return;
  tvx::RefPtr<TvxPipeline> pipeline (tvx_validate_monitor_get_pipeline (monitor));
  if (!pipeline)
    return;
  TvxElement *element = TVX_ELEMENT (pipeline.get ());
  gint64 position = -1, duration = -1;
  if (!tvx_element_query_position (element, TVX_FORMAT_TIME, &position)) {
    validate_log_object (LogLevel::Debug, monitor, "Could not query position");
    return;
  }
  if (!tvx_element_query_duration (element, TVX_FORMAT_TIME, &duration)) {
    validate_log_object (LogLevel::Debug, monitor, "Could not query duration");
    return;
  }
  auto pos = static_cast<TvxClockTime> (position), dur = static_cast<TvxClockTime> (duration);
  // The validity tests keep an unknown time out of the comparison. A position of 5 s with a
  // duration of 4 s is reported; a position equal to the duration, as at the end of a stream, is
  // not.
  if (TVX_CLOCK_TIME_IS_VALID (pos) && TVX_CLOCK_TIME_IS_VALID (dur) && pos > dur)
    tvx_validate_report (as_reporter (self), issue ("query::position-superior-duration"),
                         "Reported position %" TVX_TIME_FORMAT " > reported duration %" TVX_TIME_FORMAT,
                         TVX_TIME_ARGS (pos), TVX_TIME_ARGS (dur));

  // A pipeline that can't answer the segment query is printed with the normal rate of 1.0; unlike
  // a missing position or duration, this doesn't suppress the line.
  gdouble rate = 1.0;
  if (TvxQuery *query = tvx_query_new_segment (TVX_FORMAT_DEFAULT)) {
    if (tvx_element_query (element, query))
      tvx_query_parse_segment (query, &rate, nullptr, nullptr, nullptr);
    tvx_query_unref (query);
  }
  tvx_validate_print_position (pos, dur, rate, nullptr);
}

/* The end-of-stream position line. The EOS comes on the streaming thread
 * deep in its stack: the event went down every element, and the queries go
 * up them all again. The position is asked from a thread of its own, with a
 * stack of its own, while this one waits, so a monitored chain is as long as
 * an unmonitored one can be. */
void
print_position_on_fresh_stack (TvxValidatePipelineMonitor *self) noexcept
{
  // The thread gets a plain pointer without a reference of its own. That holds because this
  // function joins it before returning, and the caller keeps the monitor alive meanwhile.
  GThread *thread = g_thread_try_new ("validate-position",
                                      [] (gpointer data) noexcept -> gpointer {
                                        print_position (static_cast<TvxValidatePipelineMonitor *> (data));
                                        return nullptr;
                                      },
                                      self, nullptr);
  // Joining also releases the thread handle. When no thread could be created, the position is
  // asked on the current stack, so the line isn't lost.
  if (thread)
    g_thread_join (thread);
  else
    print_position (self);
}

gboolean
print_position_cb (gpointer data) noexcept
{
  // Once the monitor is gone the tick does nothing. The source still isn't ended from here, since
  // stop_position_source owns its removal and expects the stored pointer to match a source that it
  // has to destroy.
  if (PipelineMonitorPtr self = monitor_ref_get (data))
    print_position (self.get ());
  /* the source lives until it is removed */
  return G_SOURCE_CONTINUE;
}

/* Starts the periodic position source unless one runs already. */
void
start_position_source (TvxValidatePipelineMonitor *self) noexcept
{
  TvxValidatePipelineMonitorPrivate *priv = priv_of (self);
  TVX_VALIDATE_MONITOR_LOCK (self);
  // The test and the store share one locked section. A state change and the end of buffering may
  // arrive on different threads, and without the lock both could attach a source, of which just
  // one would be remembered.
  if (!priv->print_pos_source) {
    // 250 ms gives about four position lines a second. With a null context the source is attached
    // to GLib's default main context, so it ticks while some thread iterates that context.
    GSource *source = g_timeout_source_new (250);
    g_source_set_callback (source, print_position_cb, monitor_ref_new (self), monitor_ref_free);
    self->print_pos_srcid = g_source_attach (source, nullptr);
    // The reference from g_timeout_source_new is kept here; the context took its own on attaching.
    // stop_position_source gives this one back after destroying the source.
    priv->print_pos_source = source;
  }
  TVX_VALIDATE_MONITOR_UNLOCK (self);
}

// May be called at any time, also when no source runs: the pointer is taken out under the lock, so
// of two concurrent callers one gets the source and the other finds null.
void
stop_position_source (TvxValidatePipelineMonitor *self) noexcept
{
  TvxValidatePipelineMonitorPrivate *priv = priv_of (self);
  TVX_VALIDATE_MONITOR_LOCK (self);
  GSource *source = priv->print_pos_source;
  priv->print_pos_source = nullptr;
  self->print_pos_srcid = 0;
  TVX_VALIDATE_MONITOR_UNLOCK (self);
  /* destroyed outside the lock: it releases the callback's data */
  if (source) {
    // Destroying a source doesn't wait for a callback that already runs on another thread. Such a
    // tick finishes with the strong reference it took through monitor_ref_get.
    g_source_destroy (source);
    g_source_unref (source);
  }
}

/* ---- message and property printing ---- */

/* The name of an object for the message heads; "(NULL)" when it has none. */
std::string
name_of (TvxObject *object) noexcept
{
  tvx::CharPtr name (tvx_object_get_name (object));
  return name ? name.get () : "(NULL)";
}

void
print_message (TvxMessage *message) noexcept
{
  TvxObject *src = TVX_MESSAGE_SRC (message);
  guint seqnum = TVX_MESSAGE_SEQNUM (message);
  const char *type_name = TVX_MESSAGE_TYPE_NAME (message);
  tvx::CharPtr head;
  // Elements and pads are objects too, so the narrower types are tested first; in the other order,
  // the general object form would catch them all.
  if (src && TVX_IS_ELEMENT (src)) {
    head.reset (g_strdup_printf ("Got message #%u from element \"%s\" (%s): ", seqnum, name_of (src).c_str (),
                                 type_name));
  } else if (src && TVX_IS_PAD (src)) {
    tvx::RefPtr<TvxObject> parent (tvx_object_get_parent (src));
    // A pad without a parent gets two single quotes as the parent's name, so a pad called src
    // shows as "'':src" in the head.
    std::string parent_name = parent ? name_of (parent.get ()) : "''";
    head.reset (g_strdup_printf ("Got message #%u from pad \"%s:%s\" (%s): ", seqnum, parent_name.c_str (),
                                 name_of (src).c_str (), type_name));
  } else if (src && TVX_IS_OBJECT (src)) {
    head.reset (g_strdup_printf ("Got message #%u from object \"%s\" (%s): ", seqnum, name_of (src).c_str (),
                                 type_name));
  } else {
    head.reset (g_strdup_printf ("Got message #%u (%s): ", seqnum, type_name));
  }
  const TvxStructure *s = tvx_message_get_structure (message);
  tvx::CharPtr details (s ? tvx_structure_to_string (s) : nullptr);
  if (details)
    tvx_validate_printf (nullptr, "%s%s\n", head.get (), details.get ());
  else
    tvx_validate_printf (nullptr, "%sno message details\n", head.get ());
}

/* A property value as text: strings as they are, caps, tag lists and
 * structures in their text forms, other values serialised. */
tvx::CharPtr
value_text (const GValue *value) noexcept
{
  // A notification can come without a value; this test must stay first, because the type checks
  // below need a real GValue.
  if (!value)
    return tvx::dup_str ("(no value)");
  if (G_VALUE_HOLDS_STRING (value))
    return tvx::dup_str (tvx::str_or_null (g_value_get_string (value)));
  if (G_VALUE_HOLDS (value, TVX_TYPE_CAPS)) {
    auto *caps = static_cast<const TvxCaps *> (g_value_get_boxed (value));
    return tvx::take_str (caps ? tvx_caps_to_string (caps) : g_strdup ("(NULL)"));
  }
  if (G_VALUE_HOLDS (value, TVX_TYPE_TAG_LIST)) {
    auto *tags = static_cast<const TvxTagList *> (g_value_get_boxed (value));
    return tvx::take_str (tags ? tvx_tag_list_to_string (tags) : g_strdup ("(NULL)"));
  }
  if (G_VALUE_HOLDS (value, TVX_TYPE_STRUCTURE)) {
    auto *s = static_cast<const TvxStructure *> (g_value_get_boxed (value));
    return tvx::take_str (s ? tvx_structure_to_string (s) : g_strdup ("(NULL)"));
  }
  // Values that have no text form give null here and are shown as "(unprintable)", so the property
  // line is still written.
  tvx::CharPtr text (tvx_value_serialize (value));
  return text ? std::move (text) : tvx::dup_str ("(unprintable)");
}

void
print_property_notify (TvxMessage *message) noexcept
{
  TvxObject *object = nullptr;
  const gchar *property_name = nullptr;
  const GValue *value = nullptr;
  tvx_message_parse_property_notify (message, &object, &property_name, &value);
  // Both branches yield a newly allocated string, since the CharPtr frees whatever it holds; a
  // bare literal in the null case would be passed to the free function. The object, name and value
  // are not released here: they are used while the message is alive.
  tvx::CharPtr path (object ? tvx_object_get_path_string (object) : g_strdup ("(NULL)"));
  tvx::CharPtr text = value_text (value);
  tvx_validate_printf (nullptr, "%s: %s = %s\n", path.get (), tvx::str_or_null (property_name), text.get ());
}

/* ---- the negotiation explanation ---- */

/* The pad at the other end of pad's link, seen through ghost and proxy pads. */
PadPtr
real_peer (TvxPad *pad) noexcept
{
  PadPtr peer (tvx_pad_get_peer (pad));
  /* a bounded walk: a malformed ring of proxies must not loop for ever */
  for (int hops = 0; peer && TVX_IS_PROXY_PAD (peer.get ()) && hops < 64; hops++) {
    TvxPad *p = peer.get ();
    if (TVX_PAD_IS_SINK (p) && TVX_IS_GHOST_PAD (p))
      peer.reset (tvx_ghost_pad_get_target (TVX_GHOST_PAD (p)));
    else if (TVX_PAD_IS_SINK (p))
      peer.reset (reinterpret_cast<TvxPad *> (tvx_proxy_pad_get_internal (TVX_PROXY_PAD (p))));
    else
      peer.reset (tvx_pad_get_peer (p));
  }
  // Still a proxy after 64 hops: the pad counts as unlinked, and walk_from_pad ends this branch. A
  // ghost pad without a target or peer ends the loop earlier with null and has the same effect.
  if (peer && TVX_IS_PROXY_PAD (peer.get ()))
    return nullptr;
  return peer;
}

/* The source pads of element, with references, copied under its object lock. */
std::vector<PadPtr>
src_pads_of (TvxElement *element) noexcept
{
  std::vector<PadPtr> pads;
  tvx::ObjectLock guard (TVX_OBJECT (element));
  for (GList *l = element->srcpads; l; l = l->next)
    pads.push_back (tvx::make_ref (TVX_PAD (l->data)));
  return pads;
}

// State shared by the whole recursion. The two failures hold references, because the explanation
// is written after the walk, when the pads and their monitors might otherwise be gone.
struct NegotiationWalk {
  tvx::RefPtr<TvxValidatePadMonitor> query_caps_failure;
  tvx::RefPtr<TvxValidatePadMonitor> refused_caps_failure;
  std::unordered_set<TvxPad *> visited;
  std::vector<PadPtr> held; /* keeps the visited pads alive for the set */
};

// Looks at the caps records of one pad's monitor. A later hit replaces an earlier one, so after
// the walk each failure field names the last matching pad in walk order. Pads without a pad
// monitor are passed over, and the walk goes on beyond them.
void
check_pad (TvxPad *pad, NegotiationWalk &walk) noexcept
{
  TvxValidateMonitor *m = tvx_validate_get_monitor (G_OBJECT (pad));
  if (!m || !TVX_IS_VALIDATE_PAD_MONITOR (m)) {
    validate_log_object (LogLevel::Debug, pad, "Has no monitor");
    return;
  }
  auto *pm = TVX_VALIDATE_PAD_MONITOR (m);
  TvxCaps *refused = nullptr, *result = nullptr;
  // The records are handed out as copies that the caller owns, so they can be examined after the
  // pad monitor's lock has been released. The CapsPtr objects on the next line free them.
  pad_monitor_dup_caps_records (pm, &refused, nullptr, &result);
  CapsPtr refused_ptr (refused), result_ptr (result);
  // A null result means that no caps query was recorded and is no failure; an EMPTY result means
  // that the query left no possible format. For refused caps the mere presence of a record is the
  // failure.
  if (result && tvx_caps_is_empty (result))
    walk.query_caps_failure = tvx::make_ref (pm);
  if (refused)
    walk.refused_caps_failure = tvx::make_ref (pm);
}

// Depth-first walk downstream: this source pad, its real peer, then the source pads of the peer's
// element. For a:src linked to b:sink and b:src linked to c:sink the order is a:src, b:sink,
// b:src, c:sink. If both sinks refused caps, the one of c is kept.
void
walk_from_pad (TvxPad *pad, NegotiationWalk &walk) noexcept
{
  // Marked before going further, so branches that join again downstream are followed once and a
  // loop in the graph ends. Without it, each split and join would double the work and a loop would
  // recurse without end.
  if (!walk.visited.insert (pad).second)
    return;
  walk.held.push_back (tvx::make_ref (pad));
  PadPtr peer = real_peer (pad);
  check_pad (pad, walk);
  if (!peer)
    return;
  check_pad (peer.get (), walk);
  ElementPtr parent (tvx_pad_get_parent_element (peer.get ()));
  if (!parent)
    return;
  for (PadPtr &p : src_pads_of (parent.get ()))
    walk_from_pad (p.get (), walk);
}

// Declared apart from its definition because GCC doesn't accept the attribute on a definition in
// this position. It lets the compiler check the arguments against the format at each call.
void
append_printf (std::string &text, const char *format, ...) noexcept G_GNUC_PRINTF (2, 3);

void
append_printf (std::string &text, const char *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  tvx::CharPtr piece (info_vprintf (format, args));
  va_end (args);
  text += tvx::str_or_null (piece.get ());
}

std::string
caps_text (const TvxCaps *caps) noexcept
{
  tvx::CharPtr text (caps ? tvx_caps_to_string (caps) : nullptr);
  return text ? text.get () : "(NULL)";
}

std::string
value_serialized (const GValue *value) noexcept
{
  tvx::CharPtr text (tvx_value_serialize (value));
  return text ? text.get () : "(NULL)";
}

/* The value type's name as structure texts write it ("int", "string"). */
const char *
type_name (const GValue *value) noexcept
{
  const char *name = tvx_value_type_to_name (G_VALUE_TYPE (value));
  return name ? name : G_VALUE_TYPE_NAME (value);
}

// Collects reasons into the caller's string, which must outlive it. The two flags differ:
// header_done keeps the heading from being written twice, while found records that some reason was
// given. A name difference can set found without a heading, when compare_caps gets name_header as
// false.
struct ReasonText {
  std::string &text;
  bool header_done = false;
  bool found = false;

  void header () noexcept
  {
    if (!header_done)
      text += " for the following possible reasons:";
    header_done = true;
  }
};

/* Compares every field of a (structure i) with the field of the same name
 * in b (structure j). */
void
compare_fields (ReasonText &reasons, const TvxStructure *a, guint i, const TvxStructure *b, guint j) noexcept
{
  gint n = tvx_structure_n_fields (a);
  for (gint f = 0; f < n; f++) {
    const char *field = tvx_structure_nth_field_name (a, guint (f));
    const GValue *v = tvx_structure_get_value (a, field);
    const GValue *w = tvx_structure_get_value (b, field);
    // A field that is missing on one side puts no restriction on the other, so it can't be why the
    // two don't match.
    if (!v || !w)
      continue;
    // Two stages: can values of these types meet at all, and if so, do these two values meet. The
    // null destination asks for the answer without the common value. A width of 320 against a
    // range from 640 to 1920 fails the second stage; a string against an integer fails the first
    // and gets the ending about types.
    bool types = !tvx_value_can_intersect (v, w);
    if (!types && tvx_value_intersect (nullptr, v, w))
      continue;
    reasons.header ();
    reasons.found = true;
    append_printf (reasons.text,
                   "\n    -> Field '%s' downstream value from structure %d '(%s)%s' can't intersect with filter value "
                   "from structure number %d '(%s)%s'%s",
                   field, int (i), type_name (v), value_serialized (v).c_str (), int (j),
                   type_name (w), value_serialized (w).c_str (), types ? " because of their types." : "");
  }
}

/* Compares the structures of downstream (C or R) with those of other (F or
 * C); name_header: whether a name difference opens the reasons header. */
void
compare_caps (ReasonText &reasons, const TvxCaps *downstream, const TvxCaps *other, bool name_header) noexcept
{
  // Missing caps on either side leave found unset, which append_query_caps_details uses to fall
  // back to the raw information. Caps without structures do the same, since the loops then have
  // nothing to compare.
  if (!downstream || !other)
    return;
  guint n = tvx_caps_get_size (downstream), m = tvx_caps_get_size (other);
  for (guint i = 0; i < n; i++) {
    const TvxStructure *a = tvx_caps_get_structure (downstream, i);
    // Every pair is compared, and each mismatch is written even if another pair would fit: two
    // downstream structures against three filter structures make six comparisons. The result is a
    // list of possible reasons, not one proven cause.
    for (guint j = 0; j < m; j++) {
      const TvxStructure *b = tvx_caps_get_structure (other, j);
      if (g_strcmp0 (tvx_structure_get_name (a), tvx_structure_get_name (b)) != 0) {
        if (name_header)
          reasons.header ();
        reasons.found = true;
        append_printf (reasons.text,
                       "\n    -> Downstream caps struct %d name '%s' differs from filter caps struct %d name '%s'",
                       int (i), tvx_structure_get_name (a), int (j), tvx_structure_get_name (b));
      } else {
        compare_fields (reasons, a, i, b, j);
      }
    }
  }
}

void
append_query_caps_details (std::string &text, TvxValidatePadMonitor *m) noexcept
{
  TvxCaps *filter_raw = nullptr;
  // The recorded filter is copied before the new caps query below. That query goes to the same
  // pad, whose query function the monitor has replaced, so it could change the records.
  pad_monitor_dup_caps_records (m, nullptr, &filter_raw, nullptr);
  CapsPtr filter (filter_raw);
  PadPtr pad (TVX_PAD (tvx_validate_monitor_get_target (TVX_VALIDATE_MONITOR (m))));
  // Asked without a filter, to learn what the pad could accept on its own; comparing that with the
  // recorded filter shows which names or fields left nothing over. It is null when the monitored
  // pad is already gone.
  CapsPtr possible (pad ? tvx_pad_query_caps (pad.get (), nullptr) : nullptr);
  const char *name = tvx::str_or_null (tvx_validate_reporter_get_name (TVX_VALIDATE_REPORTER (m)));

  append_printf (text, "\n Caps negotiation failed starting from pad '%s' as the QUERY_CAPS returned EMPTY caps", name);
  bool filter_empty = filter && tvx_caps_is_empty (filter.get ());
  // An EMPTY filter leaves nothing to choose from whatever this pad supports, so the blame goes to
  // the element at the other end of the link. Without a peer or parent the text says "no suspect".
  if (filter_empty) {
    PadPtr peer = pad ? real_peer (pad.get ()) : nullptr;
    ElementPtr suspect (peer ? tvx_pad_get_parent_element (peer.get ()) : nullptr);
    tvx::CharPtr path (suspect ? tvx_object_get_path_string (TVX_OBJECT (suspect.get ())) : g_strdup ("no suspect"));
    append_printf (text,
                   "\n - The QUERY filter caps is EMPTY, this is invalid and is a bug in a previous element "
                   "(probably in: '%s')\n",
                   path.get ());
  }
  ReasonText reasons{ text };
  compare_caps (reasons, possible.get (), filter.get (), true);
  // The raw caps are added when the comparison found nothing. With an EMPTY filter it finds
  // nothing either, as there are no structures to compare, but the cause has then been named
  // above.
  if (!filter_empty && !reasons.found)
    append_printf (text,
                   ". The exact reason could not be determined but here is the gathered information:\n"
                   " - %s last query caps filter: %s\n"
                   " - %s possible caps (as returned by a query on it without filter): %s\n",
                   name, caps_text (filter.get ()).c_str (), name, caps_text (possible.get ()).c_str ());
}

// The counterpart for a pad that refused fixed or offered caps: these are compared with what the
// pad says it can take now. No fallback text is needed when no difference turns up, because the
// refused caps already stand in the first line.
void
append_refused_caps_details (std::string &text, TvxValidatePadMonitor *m) noexcept
{
  TvxCaps *refused_raw = nullptr;
  pad_monitor_dup_caps_records (m, &refused_raw, nullptr, nullptr);
  CapsPtr refused (refused_raw);
  PadPtr pad (TVX_PAD (tvx_validate_monitor_get_target (TVX_VALIDATE_MONITOR (m))));
  CapsPtr possible (pad ? tvx_pad_query_caps (pad.get (), nullptr) : nullptr);
  const char *name = tvx::str_or_null (tvx_validate_reporter_get_name (TVX_VALIDATE_REPORTER (m)));
  append_printf (text, "\n Caps negotiation failed at pad '%s' as it refused caps: %s", name,
                 caps_text (refused.get ()).c_str ());
  ReasonText reasons{ text };
  // With false, lines about differing names follow without the reasons heading; a differing field
  // still writes it.
  compare_caps (reasons, refused.get (), possible.get (), false);
}

std::string
explain_not_negotiated (TvxMessage *message) noexcept
{
  TvxObject *src = TVX_MESSAGE_SRC (message);
  std::string text = "Error message posted by: " + (src ? name_of (src) : std::string ("(NULL)"));
  NegotiationWalk walk;
  // The search starts at the source pads of the element that posted the error and goes downstream
  // from there. If the message came from something other than an element, nothing is walked and
  // the text stays at its first line.
  if (src && TVX_IS_ELEMENT (src))
    for (PadPtr &p : src_pads_of (TVX_ELEMENT (src)))
      walk_from_pad (p.get (), walk);
  // One failure is explained even if the walk found both kinds; an EMPTY query result goes before
  // refused caps.
  if (walk.query_caps_failure)
    append_query_caps_details (text, walk.query_caps_failure.get ());
  else if (walk.refused_caps_failure)
    append_refused_caps_details (text, walk.refused_caps_failure.get ());
  else
    validate_log (LogLevel::Error,
                  "We should always be able to generate a detailed report about why negotiation failed. Please "
                  "report a bug against tvx-devtools:validate with this message and a way to reproduce.");
  return text;
}

/* ---- bus messages ---- */

void
handle_error (TvxValidatePipelineMonitor *self, TvxMessage *message) noexcept
{
  GError *error_raw = nullptr;
  gchar *debug_raw = nullptr;
  const TvxStructure *details = nullptr;
  tvx_message_parse_error (message, &error_raw, &debug_raw);
  tvx_message_parse_error_details (message, &details);
  tvx::ErrorPtr error (error_raw);
  tvx::CharPtr debug (debug_raw);
  const char *text = error ? error->message : nullptr;

  gint flow_return = 0;
  // A failed negotiation arrives in two forms: as a FORMAT error, or as a general FAILED error
  // whose details carry the flow return NOT_NEGOTIATED. A FAILED error without details, or with
  // another flow return, is an ordinary error on the bus. A null error matches neither, so it ends
  // up there as well.
  bool not_negotiated = g_error_matches (error.get (), TVX_STREAM_ERROR, TVX_STREAM_ERROR_FORMAT)
                        || (g_error_matches (error.get (), TVX_STREAM_ERROR, TVX_STREAM_ERROR_FAILED) && details
                            && tvx_structure_get_int (details, "flow-return", &flow_return)
                            && flow_return == TVX_FLOW_NOT_NEGOTIATED);

  // A missing plugin is a problem of the installation: unless the settings ask for a failure, the
  // test is marked as skipped and no issue is reported.
  if (g_error_matches (error.get (), TVX_CORE_ERROR, TVX_CORE_ERROR_MISSING_PLUGIN)) {
    if (tvx_validate_fail_on_missing_plugin ())
      tvx_validate_report (as_reporter (self), issue ("runtime::missing-plugin"), "Error: %s -- Debug message: %s",
                           tvx::str_or_null (text), tvx::str_or_null (debug.get ()));
    else
      tvx_validate_skip_test ("missing plugin: %s -- Debug message: %s\n", tvx::str_or_null (text),
                              tvx::str_or_null (debug.get ()));
  } else if (not_negotiated) {
    std::string explanation = explain_not_negotiated (message);
    tvx_validate_report (as_reporter (self), issue ("runtime::not-negotiated"), "%s", explanation.c_str ());
  } else {
    tvx_validate_report (as_reporter (self), issue ("runtime::error-on-bus"),
                         "Got error: %s -- Debug message: %s (%" TVX_PTR_FORMAT ")", tvx::str_or_null (text),
                         tvx::str_or_null (debug.get ()), details);
  }

  // Set after the report, which must run without the lock, and for all three kinds of error.
  // handle_state_changed clears it when the pipeline goes back down to READY or NULL.
  TVX_VALIDATE_MONITOR_LOCK (self);
  self->got_error = TRUE;
  TVX_VALIDATE_MONITOR_UNLOCK (self);
}

void
handle_warning (TvxValidatePipelineMonitor *self, TvxMessage *message) noexcept
{
  GError *error_raw = nullptr;
  gchar *debug_raw = nullptr;
  tvx_message_parse_warning (message, &error_raw, &debug_raw);
  tvx::ErrorPtr error (error_raw);
  tvx::CharPtr debug (debug_raw);
  tvx_validate_report (as_reporter (self), issue ("runtime::warning-on-bus"), "Got warning: %s -- Debug message: %s",
                       tvx::str_or_null (error ? error->message : nullptr), tvx::str_or_null (debug.get ()));
}

void
handle_buffering (TvxValidatePipelineMonitor *self, TvxMessage *message) noexcept
{
  gint percent = 0;
  tvx_message_parse_buffering (message, &percent);
  TvxBufferingMode mode;
  gint avg_in = 0, avg_out = 0;
  gint64 left = 0;
  tvx_message_parse_buffering_stats (message, &mode, &avg_in, &avg_out, &left);

  const char *state;
  bool restart_position = false, suspend_position = false;
  TVX_VALIDATE_MONITOR_LOCK (self);
  // With buffering unset at first, messages of 10, 50 and 100 percent give "started", "progress"
  // and "done". A lone 100 also gives "done" but leaves restart_position false, so it doesn't
  // start a position source that no buffering had stopped.
  if (percent >= 100) {
    state = "done";
    restart_position = self->buffering;
    self->buffering = FALSE;
  } else if (self->buffering) {
    state = "progress";
  } else {
    self->buffering = TRUE;
    state = "started";
    suspend_position = true;
  }
  TVX_VALIDATE_MONITOR_UNLOCK (self);

  // The decisions were made under the lock and are carried out after it, because printing must not
  // hold it and the functions that start and stop the source take it themselves.
  if (percent >= 100) {
    tvx_validate_printf (nullptr, "\nDone buffering\n");
    /* a sub-pipeline never prints the position on its own */
    if (restart_position && priv_of (self)->print_position)
      start_position_source (self);
  } else if (suspend_position) {
    tvx_validate_printf (nullptr, "\nStart buffering\n");
    stop_position_source (self);
  }
  // The carriage return lets the next percentage overwrite this one on a terminal. In a log file
  // the pieces would pile up in one long line, so they are left out there.
  if (percent < 100 && output_is_tty ())
    tvx_validate_printf (nullptr, "%s %d%%  \r", "Buffering...", percent);

  if (!remote_is_connected ())
    return;
  // The builder needs this order: a member name before its value, all between begin and end. At 45
  // percent the object reads type "buffering", state "progress", position 45; here the position is
  // the percentage, not a time.
  JsonBuilder *builder = json_builder_new ();
  json_builder_begin_object (builder);
  json_builder_set_member_name (builder, "type");
  json_builder_add_string_value (builder, "buffering");
  json_builder_set_member_name (builder, "state");
  json_builder_add_string_value (builder, state);
  json_builder_set_member_name (builder, "position");
  json_builder_add_int_value (builder, percent);
  json_builder_end_object (builder);
  remote_send (json_builder_get_root (builder));
  g_object_unref (builder);
}

void
handle_state_changed (TvxValidatePipelineMonitor *self, TvxMessage *message) noexcept
{
  tvx::RefPtr<TvxPipeline> pipeline (tvx_validate_monitor_get_pipeline (as_monitor (self)));
  // Elements inside the pipeline report their own state changes on the same bus. Without this
  // test, a child reaching PAUSED would start the position source and a child going down would
  // stop it and clear got_error.
  if (!pipeline || TVX_MESSAGE_SRC (message) != TVX_OBJECT (pipeline.get ()))
    return;
  TvxState oldstate, newstate, pending;
  tvx_message_parse_state_changed (message, &oldstate, &newstate, &pending);
  // The source starts on the way up and stays through PAUSED to PLAYING and back, which match
  // neither branch. Leaving PAUSED or PLAYING for READY or NULL stops it, so a pipeline that is
  // restarted gets a new one.
  if (oldstate == TVX_STATE_READY && newstate == TVX_STATE_PAUSED) {
    if (priv_of (self)->print_position)
      start_position_source (self);
  } else if ((oldstate == TVX_STATE_PAUSED || oldstate == TVX_STATE_PLAYING)
             && (newstate == TVX_STATE_READY || newstate == TVX_STATE_NULL)) {
    stop_position_source (self);
    TVX_VALIDATE_MONITOR_LOCK (self);
    self->got_error = FALSE;
    TVX_VALIDATE_MONITOR_UNLOCK (self);
  }
}

void
handle_stream_collection (TvxValidatePipelineMonitor *self, TvxMessage *message) noexcept
{
  TvxStreamCollection *collection = nullptr;
  tvx_message_parse_stream_collection (message, &collection);
  // The reference obtained from the message moves into the monitor. The old collection is released
  // after unlocking, since dropping a last reference can run its dispose code, which must not
  // happen under the monitor lock.
  TVX_VALIDATE_MONITOR_LOCK (self);
  TvxStreamCollection *old = self->stream_collection;
  self->stream_collection = collection;
  TVX_VALIDATE_MONITOR_UNLOCK (self);
  if (old)
    g_object_unref (old);
}

void
handle_streams_selected (TvxValidatePipelineMonitor *self, TvxMessage *message) noexcept
{
  GList *streams = nullptr;
  guint n = tvx_message_streams_selected_get_size (message);
  for (guint i = 0; i < n; i++)
    if (TvxStream *stream = tvx_message_streams_selected_get_stream (message, i))
      streams = g_list_prepend (streams, stream);
  streams = g_list_reverse (streams);
  TVX_VALIDATE_MONITOR_LOCK (self);
  GList *old = self->streams_selected;
  self->streams_selected = streams;
  TVX_VALIDATE_MONITOR_UNLOCK (self);
  g_list_free_full (old, g_object_unref);
}

void
handle_message (TvxValidatePipelineMonitor *self, TvxMessage *message) noexcept
{
  // Read once, so that both tests below use the same value even if the verbosity is changed
  // meanwhile. Property notifications are left out of the general print because they have a flag
  // and a format of their own.
  TvxValidateVerbosityFlags verbosity = as_monitor (self)->verbosity;
  TvxMessageType type = TVX_MESSAGE_TYPE (message);
  if ((verbosity & TVX_VALIDATE_VERBOSITY_MESSAGES) && type != TVX_MESSAGE_PROPERTY_NOTIFY)
    print_message (message);

  switch (type) {
  case TVX_MESSAGE_EOS:
    print_position_on_fresh_stack (self);
    break;
  case TVX_MESSAGE_ERROR:
    handle_error (self, message);
    break;
  case TVX_MESSAGE_WARNING:
    handle_warning (self, message);
    break;
  case TVX_MESSAGE_BUFFERING:
    handle_buffering (self, message);
    break;
  case TVX_MESSAGE_STATE_CHANGED:
    handle_state_changed (self, message);
    break;
  case TVX_MESSAGE_PROPERTY_NOTIFY:
    if (verbosity & TVX_VALIDATE_VERBOSITY_PROPS_CHANGES)
      print_property_notify (message);
    break;
  case TVX_MESSAGE_STREAM_COLLECTION:
    handle_stream_collection (self, message);
    break;
  case TVX_MESSAGE_STREAMS_SELECTED:
    handle_streams_selected (self, message);
    break;
  default:
    break;
  }
}

void
sync_message_cb (TvxBus *, TvxMessage *message, gpointer data) noexcept
{
  // Runs on whichever thread posted the message, so several may be in here together; the handlers
  // lock the fields they share. A message that arrives while the monitor goes away is ignored.
  if (PipelineMonitorPtr self = monitor_ref_get (data))
    handle_message (self.get (), message);
}

/* ---- the property-change watch ---- */

void
update_props_watch (TvxValidatePipelineMonitor *self) noexcept
{
  tvx::RefPtr<TvxPipeline> pipeline (tvx_validate_monitor_get_pipeline (as_monitor (self)));
  if (!pipeline)
    return;
  TvxElement *element = TVX_ELEMENT (pipeline.get ());
  // Choosing and changing the watch in one locked section keeps two threads from adding two
  // watches, of which one could never be removed. An id of 0 means no watch, so a call that finds
  // the wanted state already in place changes nothing.
  TVX_VALIDATE_MONITOR_LOCK (self);
  bool wanted = as_monitor (self)->verbosity & TVX_VALIDATE_VERBOSITY_PROPS_CHANGES;
  if (wanted && !self->deep_notify_id) {
    self->deep_notify_id = tvx_element_add_property_deep_notify_watch (element, nullptr, TRUE);
  } else if (!wanted && self->deep_notify_id) {
    tvx_element_remove_property_notify_watch (element, self->deep_notify_id);
    self->deep_notify_id = 0;
  }
  TVX_VALIDATE_MONITOR_UNLOCK (self);
}

/* ---- scenarios ---- */

void
set_scenario (TvxValidatePipelineMonitor *self, TvxValidateScenario *scenario) noexcept
{
  if (!scenario)
    return;
  TvxValidateBinMonitor *bin = TVX_VALIDATE_BIN_MONITOR (self);
  TvxValidateScenario *old = bin->scenario;
  bin->scenario = scenario;
  if (old)
    g_object_unref (old);
}

void
create_scenarios (TvxValidatePipelineMonitor *self, const char *scenario_name, GList *actions,
                  gboolean is_sub_pipeline) noexcept
{
  const MonitorHooks *hooks = monitor_hooks ();
  tvx::RefPtr<TvxValidateRunner> runner (tvx_validate_reporter_get_runner (as_reporter (self)));
  tvx::RefPtr<TvxPipeline> pipeline (tvx_validate_monitor_get_pipeline (as_monitor (self)));
  TvxElement *element = pipeline ? TVX_ELEMENT (pipeline.get ()) : nullptr;
  // Both helpers give null when the hook isn't installed or the pipeline is gone. set_scenario
  // accepts that, so the choices below need no checks of their own.
  auto by_name = [&] (const char *name) -> TvxValidateScenario * {
    return hooks && hooks->scenario_factory_create && element
               ? hooks->scenario_factory_create (runner.get (), element, name)
               : nullptr;
  };
  auto from_structs = [&] (GList *structs, const char *origin) -> TvxValidateScenario * {
    return hooks && hooks->scenario_from_structs && element
               ? hooks->scenario_from_structs (runner.get (), element, structs, origin)
               : nullptr;
  };

  GList *test_structs = nullptr;
  const char *test_scenario = nullptr, *test_file = nullptr;
  bool test_file_in_use = hooks && hooks->get_test_file_scenario
                          && hooks->get_test_file_scenario (&test_structs, &test_scenario, &test_file);

  // Here the scenario comes from the arguments or the test file, and the return at the end keeps
  // TVX_VALIDATE_SCENARIO from being read. A name given by the caller wins over the test file's:
  // with "a" passed in and "b" in the file, "a" is created. Inline actions give way to the test
  // file's structures, except in a sub-pipeline.
  if (is_sub_pipeline || test_file_in_use) {
    // Must be set before connect_bus, since from then on messages on other threads read it without
    // a lock.
    priv_of (self)->print_position = !is_sub_pipeline;
    const char *origin = is_sub_pipeline ? scenario_name : test_file;
    /* a sub-pipeline's own inline scenario comes before the test file's */
    if (is_sub_pipeline && actions) {
      // The test file's structures were handed over to this function and aren't used in this case,
      // so they are released here, elements and list together.
      g_list_free_full (test_structs, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
      set_scenario (self, from_structs (actions, origin));
    } else if (test_scenario)
      set_scenario (self, by_name (scenario_name ? scenario_name : test_scenario));
    else if (scenario_name && !actions)
      set_scenario (self, by_name (scenario_name));
    else if (actions)
      set_scenario (self, from_structs (test_structs ? test_structs : actions, origin));
    else if (test_structs)
      set_scenario (self, from_structs (test_structs, origin));
    return;
  }

  // The setting is a list separated by semicolons, each entry a scenario name with an optional
  // pattern for the pipeline's name. "a->pipe*;b" gives "a" for pipelines whose names begin with
  // "pipe", and "b" without a condition. If several entries create a scenario, the last one stays.
  const char *setting = g_getenv ("TVX_VALIDATE_SCENARIO");
  if (!setting)
    return;
  tvx::CharPtr pipeline_name (element ? tvx_object_get_name (TVX_OBJECT (element)) : nullptr);
  tvx::StrvPtr entries (g_strsplit (setting, ";", -1));
  for (char **e = entries.get (); *e; e++) {
    // Empty entries, as from a trailing semicolon, must be skipped before the split: splitting an
    // empty string gives an empty vector, which has no name and no second slot to read.
    if (!**e)
      continue;
    tvx::StrvPtr parts (g_strsplit (*e, "->", 2));
    const char *name = parts.get ()[0];
    // Without "->" the vector holds one string, and this reads its terminating null, which means
    // no pattern. The limit of 2 leaves any further "->" inside the pattern.
    const char *pattern = parts.get ()[1];
    if (pattern && !g_pattern_match_simple (pattern, tvx::str_or_null (pipeline_name.get ()))) {
      validate_log_object (LogLevel::Info, self, "Not attaching to pipeline %" TVX_PTR_FORMAT " as not matching pattern %s",
                           element, pattern);
      break;
    }
    tvx::RefPtr<GObject> target (tvx_validate_monitor_get_target (as_monitor (self)));
    if (!target) {
      validate_log_object (LogLevel::Info, self, "Not creating scenario as monitor already does not have a target.");
      continue;
    }
    set_scenario (self, by_name (name));
  }
}

// Called once, as the last step of making the monitor: after the connection, messages may be
// handled on other threads straight away. The emission enabled here is disabled again in dispose.
void
connect_bus (TvxValidatePipelineMonitor *self) noexcept
{
  TvxValidatePipelineMonitorPrivate *priv = priv_of (self);
  tvx::RefPtr<TvxPipeline> pipeline (tvx_validate_monitor_get_pipeline (as_monitor (self)));
  if (!pipeline)
    return;
  if (TvxBus *bus = tvx_pipeline_get_bus (pipeline.get ())) {
    tvx_bus_enable_sync_message_emission (bus);
    priv->sync_handler_id = g_signal_connect_data (bus, "sync-message", G_CALLBACK (sync_message_cb),
                                                   monitor_ref_new (self), monitor_ref_closure_free, GConnectFlags (0));
    // The reference returned with the bus is kept, so that dispose can disconnect from this same
    // bus even when the pipeline is already gone.
    priv->bus = bus;
  }
  update_props_watch (self);
  const char *type_name = G_OBJECT_TYPE_NAME (pipeline.get ());
  // Compares the exact type name, so no link to the playback plugin is needed; a type derived from
  // one of these two isn't recognised.
  self->is_playbin = g_strcmp0 (type_name, "TvxPlayBin") == 0;
  self->is_playbin3 = g_strcmp0 (type_name, "TvxPlayBin3") == 0;
}

} // namespace

/* ---- the class ---- */

static void
tvx_validate_pipeline_monitor_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  auto *self = TVX_VALIDATE_PIPELINE_MONITOR (object);
  switch (prop_id) {
  case PROP_VERBOSITY: {
    auto verbosity = static_cast<TvxValidateVerbosityFlags> (g_value_get_flags (value));
    TvxValidateMonitor *monitor = as_monitor (self);
    bool changed = monitor->verbosity != verbosity;
    // Stored before the watch is updated, because update_props_watch reads the verbosity back from
    // the monitor to decide whether to add or remove it.
    monitor->verbosity = verbosity;
    update_props_watch (self);
    if (changed)
      g_object_notify_by_pspec (object, pspec);
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

static void
tvx_validate_pipeline_monitor_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  auto *self = TVX_VALIDATE_PIPELINE_MONITOR (object);
  switch (prop_id) {
  case PROP_VERBOSITY:
    g_value_set_flags (value, as_monitor (self)->verbosity);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

// GObject may run dispose more than once, so each resource is cleared as it is released and a
// second run finds nothing to do. The callbacks are cut off first, then the data that they fill in
// is dropped.
static void
tvx_validate_pipeline_monitor_dispose (GObject *object)
{
  auto *self = TVX_VALIDATE_PIPELINE_MONITOR (object);
  TvxValidatePipelineMonitorPrivate *priv = priv_of (self);

  stop_position_source (self);
  if (priv->bus) {
    g_signal_handler_disconnect (priv->bus, priv->sync_handler_id);
    tvx_bus_disable_sync_message_emission (priv->bus);
    priv->sync_handler_id = 0;
    g_clear_object (&priv->bus);
  }
  gulong watch;
  TVX_VALIDATE_MONITOR_LOCK (self);
  // The id and both stream fields are taken out under the lock and released after it, as in the
  // message handlers, because the releases can run code of other objects.
  watch = self->deep_notify_id;
  self->deep_notify_id = 0;
  TvxStreamCollection *collection = self->stream_collection;
  self->stream_collection = nullptr;
  GList *streams = self->streams_selected;
  self->streams_selected = nullptr;
  TVX_VALIDATE_MONITOR_UNLOCK (self);
  if (watch) {
    /* a pipeline already gone took its watch with it */
    tvx::RefPtr<TvxPipeline> pipeline (tvx_validate_monitor_get_pipeline (as_monitor (self)));
    if (pipeline)
      tvx_element_remove_property_notify_watch (TVX_ELEMENT (pipeline.get ()), watch);
  }
  if (collection)
    g_object_unref (collection);
  g_list_free_full (streams, g_object_unref);

  // Chained up last, since the steps above still ask the monitor for its pipeline and use its
  // lock.
  G_OBJECT_CLASS (tvx_validate_pipeline_monitor_parent_class)->dispose (object);
}

static void
tvx_validate_pipeline_monitor_finalize (GObject *object)
{
  // Ends the C++ object while its memory is still there; GObject frees the private block along
  // with the instance after the parent's finalize.
  priv_of (TVX_VALIDATE_PIPELINE_MONITOR (object))->~TvxValidatePipelineMonitorPrivate ();
  G_OBJECT_CLASS (tvx_validate_pipeline_monitor_parent_class)->finalize (object);
}

static void
tvx_validate_pipeline_monitor_class_init (TvxValidatePipelineMonitorClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = tvx_validate_pipeline_monitor_set_property;
  gobject_class->get_property = tvx_validate_pipeline_monitor_get_property;
  gobject_class->dispose = tvx_validate_pipeline_monitor_dispose;
  gobject_class->finalize = tvx_validate_pipeline_monitor_finalize;
  // The property is declared by a parent class or interface. Overriding it routes reads and writes
  // to the two functions above, so that a change can also update the property watch.
  g_object_class_override_property (gobject_class, PROP_VERBOSITY, "verbosity");
}

static void
tvx_validate_pipeline_monitor_init (TvxValidatePipelineMonitor *self)
{
  new (priv_of (self)) TvxValidatePipelineMonitorPrivate ();
}

/**
 * tvx_validate_pipeline_monitor_new_full:
 * @scenario_name: (nullable): the scenario to run
 * @actions: (nullable) (element-type TvxStructure) (transfer none): an inline scenario
 * @is_sub_pipeline: made by a scenario for a pipeline of its own
 *
 * Returns: (transfer full) (nullable): the monitor of pipeline, listening to
 * its bus; not floating
 */
TvxValidatePipelineMonitor *
tvx_validate_pipeline_monitor_new_full (TvxPipeline *pipeline, TvxValidateRunner *runner, TvxValidateMonitor *parent,
                                        const gchar *scenario_name, GList *actions, gboolean is_sub_pipeline) noexcept
{
  g_return_val_if_fail (TVX_IS_PIPELINE (pipeline), nullptr);
  g_return_val_if_fail (runner != NULL, nullptr);
  auto *self = TVX_VALIDATE_PIPELINE_MONITOR (g_object_new (TVX_TYPE_VALIDATE_PIPELINE_MONITOR, "object", pipeline,
                                                            "validate-runner", runner, "validate-parent", parent,
                                                            "pipeline", pipeline, nullptr));
  /* the caller owns the one reference, which is not floating */
  g_object_ref_sink (self);
  // The scenario comes before the bus: create_scenarios decides whether this monitor prints the
  // position, and the message handlers rely on that from the first message on.
  create_scenarios (self, scenario_name, actions, is_sub_pipeline);
  connect_bus (self);
  return self;
}

/* Returns: (transfer full) (nullable) */
/**
 * tvx_validate_pipeline_monitor_new:
 * @parent: (nullable)
 *
 * Returns: (transfer full) (nullable)
 */
TvxValidatePipelineMonitor *
tvx_validate_pipeline_monitor_new (TvxPipeline *pipeline, TvxValidateRunner *runner,
                                   TvxValidateMonitor *parent) noexcept
{
  // As no sub-pipeline, the monitor prints the position itself and takes its scenario from the
  // test file if one is in use, otherwise from TVX_VALIDATE_SCENARIO.
  return tvx_validate_pipeline_monitor_new_full (pipeline, runner, parent, nullptr, nullptr, FALSE);
}
