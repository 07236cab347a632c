/* Issues and their registry, severity levels, the TVX_VALIDATE flags with the
 * print and fatal decisions, and the report record. */
#include "tvx-validate-report-private.hh"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

using namespace tvx::validate;

/* The registry is written during initialisation and read from streaming
 * threads afterwards; plug-ins may still register while pipelines run, so
 * readers share a lock with the rare writer. */
std::shared_mutex registry_lock;
// Null until the first registration creates it. The init code also relies on this: it takes a null
// registry to mean that nothing has been registered yet.
GHashTable *registry = nullptr;             // under registry_lock; id -> issue (owned)
/* Never destroyed, like the registry: threads that outlive main may still read it. */
std::vector<TvxValidateIssueId> &registered = *new std::vector<TvxValidateIssueId> (); // under registry_lock

/* The lookup every report makes, without a lock: an insert-only table of
 * the registered issues (they are never removed, nor the registry freed),
 * written under registry_lock, the id published last. Issues beyond its
 * room are found in the locked table. */
struct FastSlot {
  // Zero marks an empty slot, so an issue with id 0 can never be stored here. Once set, an id
  // never changes, as nothing is removed from the table.
  std::atomic<TvxValidateIssueId> id{ 0 };
  // Meaningful to a reader only after it has seen the matching id in the same slot. The pointer is
  // borrowed; the reference belongs to the registry.
  std::atomic<TvxValidateIssue *> issue{ nullptr };
};
// The power of two matters because slots wrap with a mask of fast_slots - 1, here 4095. Any other
// size would leave some slots unreachable.
constexpr size_t fast_slots = 4096; /* a power of two, well above the issues registered */
FastSlot *fast_table = new FastSlot[fast_slots]; // never freed, like the registry
// Counts filled slots and stops at fast_slots / 2, that is 2048, which guarantees that empty slots
// remain to end a probe.
size_t fast_used = 0;                             // under registry_lock
// Goes from false to true once and is never reset. While it is false, a miss in the fast table is
// a definite answer and no lock is needed.
std::atomic<bool> fast_overflowed{ false };

// Picks the slot where probing starts. Only the low 12 bits of the product survive the mask: id 1
// gives 0x9B1, slot 2481, and id 2 gives 0x362, slot 866. The multiplier is odd, so ids that
// differ in their low 12 bits start in different slots, while 1 and 4097 start in the same one and
// are told apart by probing.
size_t
fast_index (TvxValidateIssueId id) noexcept
{
  return (size_t (id) * 0x9E3779B1u) & (fast_slots - 1);
}

/* registry_lock held for writing. */
void
fast_insert (TvxValidateIssue *issue) noexcept
{
  // Filling stops at half the table. That keeps probe runs short and, more importantly, leaves
  // zero ids behind, without which the loops here and in fast_lookup would not end for an id that
  // is absent.
  if (fast_used >= fast_slots / 2) {
    // The caller has already put the issue in the locked table, and the release store pairs with
    // the acquire load in tvx_validate_issue_from_id, so lookups that see the flag go on to that
    // table.
    fast_overflowed.store (true, std::memory_order_release);
    return;
  }
  // Linear probing: try the start slot, then the next ones, wrapping from 4095 to 0. There is no
  // test for an equal id, because tvx_validate_issue_register turns duplicates away before it
  // calls this.
  for (size_t i = fast_index (issue->issue_id);; i = (i + 1) & (fast_slots - 1)) {
    // A relaxed load is enough for the writer, since registry_lock lets only one thread change the
    // ids.
    if (fast_table[i].id.load (std::memory_order_relaxed) == 0) {
      // The pointer must go in before the id. With the two stores swapped, a reader could match
      // the id and still load a null issue.
      fast_table[i].issue.store (issue, std::memory_order_relaxed);
      // The release store publishes the slot: a reader that sees this id through its acquire load
      // also sees the issue pointer and the contents of the issue written before it.
      fast_table[i].id.store (issue->issue_id, std::memory_order_release);
      fast_used++;
      return;
    }
  }
}

/* The issue, or nullptr when not in the table. */
TvxValidateIssue *
fast_lookup (TvxValidateIssueId id) noexcept
{
  // Must follow the same probe sequence as fast_insert. An issue pushed past its start slot by a
  // collision is found only by walking the same way.
  for (size_t i = fast_index (id);; i = (i + 1) & (fast_slots - 1)) {
    // Acquire pairs with the release store of the id in fast_insert, which is why the issue
    // pointer below can be read relaxed.
    TvxValidateIssueId here = fast_table[i].id.load (std::memory_order_acquire);
    if (here == id)
      return fast_table[i].issue.load (std::memory_order_relaxed);
    // An empty slot ends the search: the insert would have used it, and slots are never emptied
    // again, so the id cannot be further along. A registration running at the same moment may be
    // missed, just as if the lookup had come first.
    if (here == 0)
      return nullptr;
  }
}

/* Written by the first tvx_validate_report_init only. */
std::atomic<guint> debug_flags{ 0 };
// Monotonic time of the first tvx_validate_report_init, and at the same time its "already done"
// mark: 0 means not initialised yet. It is never set back, not even by tvx_validate_report_deinit.
std::atomic<TvxClockTime> start_time{ 0 };
// Serialises tvx_validate_report_init and tvx_validate_report_deinit, so the outputs are never
// opened and closed at once. It is taken before registry_lock, and that order has to be kept.
std::mutex init_lock;

// One row of the table below, in constant form. register_builtin_issues turns each row into a
// reference-counted TvxValidateIssue on the heap.
struct BuiltinIssue {
  // Has to be a string that lives as long as the process, since g_quark_from_static_string keeps
  // the pointer and makes no copy. It must contain "::" or issue_create rejects the row.
  const char *id;
  TvxValidateReportLevel level;
  // Held as a plain integer because some rows combine two flags with |, and C++ does not convert
  // that result back to the enum by itself. The cast is made at registration.
  guint flags;
  const char *summary;
  // May be null where the summary says it all; g_strdup passes the null on to the issue.
  const char *description;
};

// The order of the rows is the order of registration, and so the order in which registered_issues
// lists them. Ids must be unique, as only the first issue with a given id is stored.
const BuiltinIssue builtin_issues[] = {
  { "buffer::before-segment", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "buffer was received before a segment",
    "in push mode, a segment event must be received before a buffer" },
  { "buffer::is-out-of-segment", TVX_VALIDATE_REPORT_LEVEL_ISSUE, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "buffer is out of the segment range",
    "buffer being pushed is out of the current segment's start-stop range. Meaning it is going to be discarded downstream without any use" },
  { "buffer::timestamp-out-of-received-range", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "buffer timestamp is out of the received buffer timestamps' range",
    "a buffer leaving an element should have its timestamps in the range of the received buffers timestamps. i.e. If an element received buffers with timestamps from 0s to 10s, it can't push a buffer with a 11s timestamp, because it doesn't have data for that" },
  { "buffer::not-expected-one", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "Received buffer does not correspond to wanted one.",
    "When checking playback of a file against a MediaInfo file all buffers coming into the decoders might be checked and should have the exact expected metadatas and hash of the content" },
  { "buffer::wrong-flow-return", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "flow return from pad push doesn't match expected value",
    "flow return from a 1:1 sink/src pad element is as simple as returning what downstream returned. For elements that have multiple src pads, flow returns should be properly combined" },
  { "buffer::after-eos", TVX_VALIDATE_REPORT_LEVEL_ISSUE, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "buffer was received after EOS",
    "a pad shouldn't receive any more buffers after it gets EOS" },
  { "buffer::flow-error-without-error-message", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "TVX_FLOW_ERROR returned without posting an ERROR on the bus",
    "Element MUST post a TVX_MESSAGE_ERROR with TVX_ELEMENT_ERROR before returning TVX_FLOW_ERROR" },
  { "buffer::missing-discont", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "Buffer didn't have expected DISCONT flag",
    "Buffers after SEGMENT and FLUSH must have a DISCONT flag" },
  { "caps::is-missing-field", TVX_VALIDATE_REPORT_LEVEL_ISSUE, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "caps is missing a required field for its type",
    "some caps types are expected to contain a set of basic fields. For example, raw video should have 'width', 'height', 'framerate' and 'pixel-aspect-ratio'" },
  { "caps::field-has-bad-type", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "caps field has an unexpected type",
    "some common caps fields should always use the same expected types" },
  { "caps::expected-field-not-found", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "caps expected field wasn't present",
    "a field that should be present in the caps wasn't found. Fields sets on a sink pad caps should be propagated downstream when it makes sense to do so" },
  { "caps::not-proxying-fields", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "getcaps function isn't proxying downstream fields correctly",
    "elements should set downstream caps restrictions on its caps when replying upstream's getcaps queries to avoid upstream sending data in an unsupported format" },
  { "caps::field-unexpected-value", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "a field in caps has an unexpected value",
    "fields set on a sink pad should be propagated downstream via set caps" },
  { "event::newsegment-not-pushed", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "new segment event wasn't propagated downstream",
    "segments received from upstream should be pushed downstream" },
  { "event::serialized-event-wasnt-pushed-in-time", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "a serialized event received should be pushed in the same 'time' as it was received",
    "serialized events should be pushed in the same order they are received and serialized with buffers. If an event is received after a buffer with timestamp end 'X', it should be pushed right after buffers with timestamp end 'X'" },
  { "event::eos-has-wrong-seqnum", TVX_VALIDATE_REPORT_LEVEL_ISSUE, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "EOS events that are part of the same pipeline 'operation' should have the same seqnum",
    "when events/messages are created from another event/message, they should have their seqnums set to the original event/message seqnum" },
  { "event::flush-start-has-wrong-seqnum", TVX_VALIDATE_REPORT_LEVEL_ISSUE, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "FLUSH_START events that are part of the same pipeline 'operation' should have the same seqnum",
    "when events/messages are created from another event/message, they should have their seqnums set to the original event/message seqnum" },
  { "event::flush-stop-has-wrong-seqnum", TVX_VALIDATE_REPORT_LEVEL_ISSUE, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "FLUSH_STOP events that are part of the same pipeline 'operation' should have the same seqnum",
    "when events/messages are created from another event/message, they should have their seqnums set to the original event/message seqnum" },
  { "event::segment-has-wrong-seqnum", TVX_VALIDATE_REPORT_LEVEL_ISSUE, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "SEGMENT events that are part of the same pipeline 'operation' should have the same seqnum",
    "when events/messages are created from another event/message, they should have their seqnums set to the original event/message seqnum" },
  { "event::segment-has-wrong-start", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "A segment doesn't have the proper time value after an ACCURATE seek",
    "If a seek with the ACCURATE flag was accepted, the following segment should have a time value corresponding exactly to the requested start seek time" },
  { "event::serialized-out-of-order", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "a serialized event received should be pushed in the same order as it was received",
    "serialized events should be pushed in the same order they are received." },
  { "event::segment-mismatch", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "a new segment event has different value than the received one",
    "when receiving a new segment, an element should push an equivalent segment downstream" },
  { "event::flush-start-unexpected", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "received an unexpected flush start event",
    nullptr },
  { "event::flush-stop-unexpected", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "received an unexpected flush stop event",
    nullptr },
  { "event::caps-duplicate", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "received the same caps twice",
    nullptr },
  { "event::seek-not-handled", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "seek event wasn't handled",
    nullptr },
  { "event::seek-result-position-wrong", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "position after a seek is wrong",
    nullptr },
  { "event::seek-invalid_seqnum", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "segments after a seek don't have the same seqnum",
    nullptr },
  { "event::eos-without-segment", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "EOS received without segment event before",
    "A segment event should always be sent before data flow EOS being some kind of data flow, there is no exception in that regard" },
  { "event::invalid-seqnum", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "Event has an invalid seqnum",
    "An event is using TVX_SEQNUM_INVALID. This should never happen" },
  { "state::change-failure", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "state change failed",
    nullptr },
  { "file-checking::size-incorrect", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "resulting file size wasn't within the expected values",
    nullptr },
  { "file-checking::duration-incorrect", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "resulting file duration wasn't within the expected values",
    nullptr },
  { "file-checking::seekable-incorrect", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "resulting file wasn't seekable or not seekable as expected",
    nullptr },
  { "file-checking::profile-incorrect", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "resulting file stream profiles didn't match expected values",
    nullptr },
  { "file-checking::tag-detection-incorrect", TVX_VALIDATE_REPORT_LEVEL_ISSUE, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "detected tags are different than expected ones",
    nullptr },
  { "file-checking::frames-incorrect", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "resulting file frames are not as expected",
    nullptr },
  { "file-checking::segment-incorrect", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "resulting segment is not as expected",
    nullptr },
  { "file-checking::no-stream-info", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "the discoverer could not determine the stream info",
    nullptr },
  { "file-checking::no-stream-id", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "the discoverer found a stream that had no stream ID",
    nullptr },
  { "runtime::allocation-failure", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "a memory allocation failed during Validate run",
    nullptr },
  { "runtime::missing-plugin", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "a tavrix plugin is missing and prevented Validate from running",
    nullptr },
  { "runtime::not-negotiated", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "a NOT NEGOTIATED message has been posted on the bus.",
    nullptr },
  { "runtime::warning-on-bus", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "We got a WARNING message on the bus",
    nullptr },
  { "runtime::error-on-bus", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "We got an ERROR message on the bus",
    nullptr },
  { "query::position-superior-duration", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "Query position reported a value superior than what query duration returned",
    nullptr },
  { "query::position-out-of-segment", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "Query position reported a value outside of the current expected segment",
    nullptr },
  { "scenario::not-ended", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "The program stopped before some actions were executed",
    nullptr },
  { "scenario::action-timeout", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "The execution of an action timed out",
    nullptr },
  { "scenario::malformed", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "The scenario file was malformed",
    nullptr },
  { "scenario::execution-error", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_FULL_DETAILS | TVX_VALIDATE_ISSUE_FLAGS_NO_BACKTRACE,
    "The execution of an action did not properly happen",
    nullptr },
  { "scenario::check-error", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_FULL_DETAILS | TVX_VALIDATE_ISSUE_FLAGS_NO_BACKTRACE,
    "A check action failed",
    nullptr },
  { "scenario::execution-issue", TVX_VALIDATE_REPORT_LEVEL_ISSUE, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "An issue happened during the execution of a scenario",
    nullptr },
  { "scenario::action-ended-early", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "Got EOS before an action playback time",
    nullptr },
  { "config::latency-too-high", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "The pipeline latency is higher than the maximum allowed by the scenario",
    nullptr },
  { "config::too-many-buffers-dropped", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "The number of dropped buffers is higher than the maximum allowed by the scenario",
    nullptr },
  { "config::buffer-frequency-too-low", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "Pad buffers push frequency is lower than the minimum required by the config",
    nullptr },
  { "g-log::warning", TVX_VALIDATE_REPORT_LEVEL_WARNING, TVX_VALIDATE_ISSUE_FLAGS_FULL_DETAILS | TVX_VALIDATE_ISSUE_FLAGS_FORCE_BACKTRACE,
    "We got a g_log warning",
    nullptr },
  { "g-log::critical", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_FULL_DETAILS | TVX_VALIDATE_ISSUE_FLAGS_FORCE_BACKTRACE,
    "We got a g_log critical issue",
    nullptr },
  { "g-log::issue", TVX_VALIDATE_REPORT_LEVEL_ISSUE, TVX_VALIDATE_ISSUE_FLAGS_FULL_DETAILS | TVX_VALIDATE_ISSUE_FLAGS_FORCE_BACKTRACE,
    "We got a g_log issue",
    nullptr },
  { "threading::pull-range-from-wrong-thread", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, TVX_VALIDATE_ISSUE_FLAGS_NONE,
    "tvx_pad_pull_range called from wrong thread",
    "tvx_pad_pull_range has to be called from the sinkpad task thread." },
};

// Words accepted in TVX_VALIDATE. For example "fatal_criticals,print_warnings" sets two bits:
// critical reports then make tvx_validate_report_check_abort true, and only warnings and criticals
// pass tvx_validate_report_should_print.
const GDebugKey debug_keys[] = {
  { "fatal_criticals", TVX_VALIDATE_FATAL_CRITICALS },
  { "fatal_warnings", TVX_VALIDATE_FATAL_WARNINGS },
  { "fatal_issues", TVX_VALIDATE_FATAL_ISSUES },
  { "print_issues", TVX_VALIDATE_PRINT_ISSUES },
  { "print_warnings", TVX_VALIDATE_PRINT_WARNINGS },
  { "print_criticals", TVX_VALIDATE_PRINT_CRITICALS },
};

// Indexed by the numeric value of TvxValidateReportLevel, so the order must match the enum. A
// level added there needs its name at the same position here.
const char *const level_names[] = { "critical", "warning", "issue", "ignore", "unknown", "expected" };

// Builds an issue with one reference, owned by the caller, copying all its texts. Returns nullptr
// and logs a critical when the id's string is not of the form "area::name".
TvxValidateIssue *
issue_create (TvxValidateIssueId issue_id, const char *summary, const char *description,
              TvxValidateReportLevel default_level, TvxValidateIssueFlags flags) noexcept
{
  // Null for an id that is no known quark, 0 included. It is then split as an empty string, which
  // yields no pieces and is rejected by the check below.
  const char *text = g_quark_to_string (issue_id);
  // A limit of 2 splits at the first "::" only: "buffer::after-eos" gives "buffer" and
  // "after-eos", "a::b::c" gives "a" and "b::c", and "buffer" alone gives one piece and fails.
  tvx::StrvPtr pieces (g_strsplit (text ? text : "", "::", 2));
  if (!pieces.get ()[0] || !pieces.get ()[1]) {
    g_critical ("Wrong issue ID: %s (should be in the form: area::name)", tvx::str_or_null (text));
    return nullptr;
  }
  auto *issue = g_new0 (TvxValidateIssue, 1);
  issue->issue_id = issue_id;
  // Copied even when the caller passes literals, because tvx_validate_issue_unref frees each of
  // these strings with g_free.
  issue->summary = g_strdup (summary);
  issue->description = g_strdup (description);
  issue->area = g_strdup (pieces.get ()[0]);
  issue->name = g_strdup (pieces.get ()[1]);
  issue->default_level = default_level;
  issue->refcount = 1;
  issue->flags = flags;
  return issue;
}

void
register_builtin_issues () noexcept
{
  // The reference from issue_create goes straight to the registry. Should an id be malformed,
  // issue_create returns nullptr and the register call refuses it, so the remaining rows still go
  // in.
  for (const auto &b : builtin_issues)
    tvx_validate_issue_register (issue_create (g_quark_from_static_string (b.id), b.summary, b.description,
                                               b.level, static_cast<TvxValidateIssueFlags> (b.flags)));
}

/* Shared by should_print and check_abort: a flag for a level covers the more
 * severe levels too. */
bool
level_selected (TvxValidateReportLevel level, guint flags, guint issues_flag, guint warnings_flag,
                guint criticals_flag) noexcept
{
  // Relies on the enum running from the most severe level, critical, through warning to issue.
  // Whatever comes after issue, such as ignore or unknown, is never selected, whichever flags are
  // set.
  if (level > TVX_VALIDATE_REPORT_LEVEL_ISSUE)
    return false;
  // The tests go from the widest flag to the narrowest. With only the warnings flag set, an issue
  // gets past this one and stops at the next test with false, while a warning or a critical is
  // accepted by the warnings flag.
  if (flags & issues_flag)
    return true;
  if (level == TVX_VALIDATE_REPORT_LEVEL_ISSUE)
    return false;
  if (flags & warnings_flag)
    return true;
  // Only warning and critical get this far. The criticals flag covers criticals alone, so a
  // warning ends as false here.
  return level == TVX_VALIDATE_REPORT_LEVEL_CRITICAL && (flags & criticals_flag);
}

// Runs when the last reference to a report is dropped; report_new_for_runner installs it. The
// issue, the reporter and master_report are not released, since the report only borrows them. Not
// holding the master also avoids a cycle, as the master owns references to its shadows.
void
report_free (TvxMiniObject *obj) noexcept
{
  auto *report = TVX_VALIDATE_REPORT_CAST (obj);
  g_free (report->message);
  g_free (report->reporter_name);
  g_free (report->trace);
  g_free (report->dotfile_name);
  // Each list owns one reference per entry, so a shadow or repeated report that someone else still
  // holds survives this one.
  g_list_free_full (report->shadow_reports, reinterpret_cast<GDestroyNotify> (tvx_validate_report_unref));
  g_list_free_full (report->repeated_reports, reinterpret_cast<GDestroyNotify> (tvx_validate_report_unref));
  g_mutex_clear (&report->shadow_reports_lock);
  // Matches the new in report_new_for_runner; the strings above come from GLib's allocator and go
  // back through g_free.
  delete report;
}

// Decides whether a new report gets a stack trace. It reads the issue and the level of the report,
// so both must be set before the call.
bool
wants_trace (TvxValidateReport *report, TvxValidateReportingDetails reporter_level, const RunnerView &runner) noexcept
{
  // The reporter's own setting comes first: at any other level, not even FORCE_BACKTRACE brings a
  // trace.
  if (reporter_level != TVX_VALIDATE_SHOW_ALL && reporter_level != TVX_VALIDATE_SHOW_UNKNOWN)
    return false;
  // Tested before NO_BACKTRACE, so FORCE wins if an issue carries both. g-log::warning gets its
  // trace this way although it is only a warning.
  if (report->issue->flags & TVX_VALIDATE_ISSUE_FLAGS_FORCE_BACKTRACE)
    return true;
  // Has to come before the severity test: scenario::check-error is critical and would otherwise be
  // traced.
  if (report->issue->flags & TVX_VALIDATE_ISSUE_FLAGS_NO_BACKTRACE)
    return false;
  // For an issue with neither flag. buffer::before-segment, a warning, is traced only if the
  // runner shows everything, by default or for this issue, or if fatal_warnings or fatal_issues
  // makes it abort; a critical is traced regardless.
  return runner.default_details == TVX_VALIDATE_SHOW_ALL || runner.for_issue == TVX_VALIDATE_SHOW_ALL
         || tvx_validate_report_check_abort (report) || report->level == TVX_VALIDATE_REPORT_LEVEL_CRITICAL;
}

/* The runner sends accepted reports through json_boxed_serialize. */
JsonNode *
serialize_report (gconstpointer boxed) noexcept
{
  return report_to_json (static_cast<TvxValidateReport *> (const_cast<gpointer> (boxed)));
}

} // namespace

namespace tvx::validate {

// Takes any number: 1 gives "warning", while 6 and above give "unknown" and never read past the
// array. The strings are static and must not be freed.
const char *
level_name (guint level) noexcept
{
  return level < G_N_ELEMENTS (level_names) ? level_names[level] : "unknown";
}

// 0 until the first tvx_validate_report_init, and constant from then on.
TvxClockTime
report_start_time () noexcept
{
  return start_time.load ();
}

} // namespace tvx::validate

extern "C" {

// Copying a boxed issue adds a reference and does not duplicate it, so all copies see a later
// change of the default level.
G_DEFINE_BOXED_TYPE (TvxValidateIssue, tvx_validate_issue, tvx_validate_issue_ref, tvx_validate_issue_unref)

static TvxValidateReport *
report_boxed_ref (TvxValidateReport *report)
{
  return tvx_validate_report_ref (report);
}

static void
report_boxed_unref (TvxValidateReport *report)
{
  tvx_validate_report_unref (report);
}

// Boxed copies of a report are likewise the same report with one more reference.
G_DEFINE_BOXED_TYPE (TvxValidateReport, tvx_validate_report, report_boxed_ref, report_boxed_unref)

/**
 * tvx_validate_issue_new_full:
 * Returns: (transfer full) (nullable): a new issue, or NULL when the id is not
 * written "area::name"
 */
TvxValidateIssue *
tvx_validate_issue_new_full (TvxValidateIssueId issue_id, const gchar *summary, const gchar *description,
                             TvxValidateReportLevel default_level, TvxValidateIssueFlags flags) noexcept
{
  return issue_create (issue_id, summary, description, default_level, flags);
}

TvxValidateIssue *
tvx_validate_issue_new (TvxValidateIssueId issue_id, const gchar *summary, const gchar *description,
                        TvxValidateReportLevel default_level) noexcept
{
  return issue_create (issue_id, summary, description, default_level, TVX_VALIDATE_ISSUE_FLAGS_NONE);
}

/**
 * tvx_validate_issue_ref:
 * Returns: (transfer full)
 */
TvxValidateIssue *
tvx_validate_issue_ref (TvxValidateIssue *issue) noexcept
{
  g_return_val_if_fail (issue != NULL, nullptr);
  g_atomic_int_inc (&issue->refcount);
  return issue;
}

// Frees the issue with its last reference. A registered issue never gets that far through balanced
// ref and unref calls, because the registry keeps its own reference for the life of the process.
void
tvx_validate_issue_unref (TvxValidateIssue *issue) noexcept
{
  g_return_if_fail (issue != NULL);
  if (!g_atomic_int_dec_and_test (&issue->refcount))
    return;
  g_free (issue->summary);
  g_free (issue->description);
  g_free (issue->area);
  g_free (issue->name);
  g_free (issue);
}

/**
 * tvx_validate_issue_register:
 * @issue: (transfer full): the registry takes the caller's reference
 */
void
tvx_validate_issue_register (TvxValidateIssue *issue) noexcept
{
  g_return_if_fail (issue != NULL);
  std::unique_lock guard (registry_lock);
  // Keys are ids packed into pointers and need no freeing; the values are released through
  // tvx_validate_issue_unref, in keeping with the reference handed over by the caller.
  if (!registry)
    registry = g_hash_table_new_full (g_direct_hash, g_direct_equal, nullptr,
                                      reinterpret_cast<GDestroyNotify> (tvx_validate_issue_unref));
  // The first issue registered under an id stays. Replacing it would free an issue that the fast
  // table, running lookups and existing reports still point to.
  if (g_hash_table_contains (registry, GUINT_TO_POINTER (issue->issue_id))) {
    guard.unlock ();
    g_return_if_fail (!g_hash_table_contains (registry, GUINT_TO_POINTER (issue->issue_id)));
    return;
  }
  g_hash_table_insert (registry, GUINT_TO_POINTER (issue->issue_id), issue);
  // The hash table keeps no order, so the ids are also listed here in the order they arrive.
  registered.push_back (issue->issue_id);
  fast_insert (issue);
}

/**
 * tvx_validate_issue_from_id:
 * Returns: (transfer none) (nullable): the registered issue
 */
TvxValidateIssue *
tvx_validate_issue_from_id (TvxValidateIssueId issue_id) noexcept
{
  // 0 is the mark of an empty slot, so it must not reach fast_lookup: it would match a slot whose
  // issue pointer has been written but whose id has not, and return an issue nobody asked for.
  if (issue_id == 0)
    return nullptr;
  if (TvxValidateIssue *issue = fast_lookup (issue_id))
    return issue;
  // Without an overflow every registered issue is in the fast table, so the miss is final. This
  // keeps lookups of unknown ids free of the lock too.
  if (!fast_overflowed.load (std::memory_order_acquire))
    return nullptr;
  std::shared_lock guard (registry_lock);
  if (!registry)
    return nullptr;
  return static_cast<TvxValidateIssue *> (g_hash_table_lookup (registry, GUINT_TO_POINTER (issue_id)));
}

TvxValidateIssueId
tvx_validate_issue_get_id (TvxValidateIssue *issue) noexcept
{
  g_return_val_if_fail (issue != NULL, TVX_VALIDATE_ISSUE_ID_NONE);
  return issue->issue_id;
}

// Affects reports made from now on; existing ones keep the level they copied when they were
// created.
void
tvx_validate_issue_set_default_level (TvxValidateIssue *issue, TvxValidateReportLevel default_level) noexcept
{
  g_return_if_fail (issue != NULL);
  report_log (LogLevel::Info, "Setting issue %s::%s default level to %s", issue->area, issue->name,
              tvx_validate_report_level_get_name (default_level));
  // Atomic because streaming threads may be creating reports from this issue at the same time;
  // report_new_for_runner reads the field in the same way. Relaxed order is enough, as nothing
  // else depends on the value.
  std::atomic_ref<TvxValidateReportLevel> (issue->default_level).store (default_level, std::memory_order_relaxed);
}

const gchar *
tvx_validate_report_level_get_name (TvxValidateReportLevel level) noexcept
{
  /* C callers may pass any integer: read it as one. */
  guint value;
  memcpy (&value, &level, sizeof value);
  return level_name (value);
}

// The reverse of tvx_validate_report_level_get_name, but only for critical, warning, issue and
// ignore, spelled exactly so. "expected", "Warning" and null all give the unknown level.
TvxValidateReportLevel
tvx_validate_report_level_from_name (const gchar *level_name) noexcept
{
  if (!level_name)
    return TVX_VALIDATE_REPORT_LEVEL_UNKNOWN;
  for (guint i = TVX_VALIDATE_REPORT_LEVEL_CRITICAL; i <= TVX_VALIDATE_REPORT_LEVEL_IGNORE; i++)
    if (strcmp (level_name, level_names[i]) == 0)
      return static_cast<TvxValidateReportLevel> (i);
  return TVX_VALIDATE_REPORT_LEVEL_UNKNOWN;
}

gboolean
tvx_validate_report_should_print (TvxValidateReport *report) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORT (report), FALSE);
  guint flags = debug_flags.load ();
  // With no print flag set, everything is printed, reports at the ignore level included. Setting
  // one print flag turns this into a filter: with print_criticals alone, warnings and issues are
  // no longer printed.
  if (!(flags & (TVX_VALIDATE_PRINT_ISSUES | TVX_VALIDATE_PRINT_WARNINGS | TVX_VALIDATE_PRINT_CRITICALS)))
    return TRUE;
  return level_selected (report->level, flags, TVX_VALIDATE_PRINT_ISSUES, TVX_VALIDATE_PRINT_WARNINGS,
                         TVX_VALIDATE_PRINT_CRITICALS);
}

// Tells whether the level of this report is fatal under TVX_VALIDATE. Unlike printing, no flag
// means no: without any fatal_ word the answer is false for every level. It only answers; stopping
// the run is up to the caller.
gboolean
tvx_validate_report_check_abort (TvxValidateReport *report) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORT (report), FALSE);
  return level_selected (report->level, debug_flags.load (), TVX_VALIDATE_FATAL_ISSUES,
                         TVX_VALIDATE_FATAL_WARNINGS, TVX_VALIDATE_FATAL_CRITICALS);
}

/**
 * tvx_validate_report_init:
 *
 * Reads TVX_VALIDATE and registers the built-in issues on the first call of the
 * process; every call sets up the outputs again, keeping those already open.
 */
void
tvx_validate_report_init (void) noexcept
{
  std::scoped_lock guard (init_lock);
  /* the category is there for whoever sets its threshold, logged on or not */
  tvx::validate::report_debug_init ();
  static std::once_flag serializer_once;
  // The JSON library keeps this registration for the whole process, so it is made once, however
  // often init is called.
  std::call_once (serializer_once, [] {
    json_boxed_register_serialize_func (tvx_validate_report_get_type (), JSON_NODE_OBJECT, serialize_report);
  });
  // True only on the first call. A later init, even after a deinit, neither reads TVX_VALIDATE
  // again nor registers the built-in issues a second time.
  if (start_time.load () == 0) {
    TvxClockTime now = monotonic_timestamp ();
    // A clock reading of 0 is stored as 1, otherwise the next call would take the process for
    // uninitialised.
    start_time.store (now ? now : 1);
    if (const char *env = g_getenv ("TVX_VALIDATE"))
      debug_flags.store (g_parse_debug_string (env, debug_keys, G_N_ELEMENTS (debug_keys)));
    bool exists;
    {
      // The shared lock ends with this block. register_builtin_issues takes the same lock
      // exclusively for every issue, and still holding it here would block this thread for good.
      std::shared_lock rguard (registry_lock);
      exists = registry != nullptr;
    }
    // The registry exists already if an issue was registered before the first init. That logs a
    // warning and leaves the built-in issues out, so additional issues have to be registered after
    // init.
    g_warn_if_fail (!exists);
    if (!exists)
      register_builtin_issues ();
  }
  output_init ();
}

// Closes the outputs only. The registry, the flags and the start time stay as they are, so issue
// pointers remain valid and a later init just sets up the outputs again.
void
tvx_validate_report_deinit (void) noexcept
{
  std::scoped_lock guard (init_lock);
  output_deinit ();
}

/**
 * tvx_validate_report_new:
 * @reporter: (transfer none): not referenced by the report
 * Returns: (transfer full): a report at the issue's current default level
 */
TvxValidateReport *
tvx_validate_report_new (TvxValidateIssue *issue, TvxValidateReporter *reporter, const gchar *message) noexcept
{
  g_return_val_if_fail (issue != NULL, nullptr);
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORTER (reporter), nullptr);
  // The getter returns a reference, which is kept until the report is built and dropped on return;
  // the report itself does not store the runner.
  auto runner = tvx::take_ref (tvx_validate_reporter_get_runner (reporter));
  return report_new_for_runner (issue, reporter, message, runner.get ());
}

} // extern "C"

// Creates the report for a caller that already has the runner, whose reference it does not take
// over. The steps depend on their order: type, issue and level must be in place before wants_trace
// is asked, since it looks at all three.
TvxValidateReport *
tvx::validate::report_new_for_runner (TvxValidateIssue *issue, TvxValidateReporter *reporter, const gchar *message,
                                      TvxValidateRunner *runner_in_hand) noexcept
{

  auto *report = new TvxValidateReport ();
  tvx_mini_object_init (TVX_MINI_OBJECT_CAST (report), TVX_MINI_OBJECT_FLAG_MAY_BE_LEAKED, TVX_TYPE_VALIDATE_REPORT,
                        nullptr, nullptr, report_free);
  // The reporter and the issue are stored without a reference, so both must outlive any use made
  // of them through the report. Registered issues always do. The reporter's name is copied and
  // stays readable in any case.
  report->reporter = reporter;
  report->issue = issue;
  report->reporter_name = g_strdup (tvx_validate_reporter_get_name (reporter));
  report->message = g_strdup (message);
  g_mutex_init (&report->shadow_reports_lock);
  // Relative to the first init: with a start at 5 s, a breach at 7 s is stamped 2 s. Before any
  // init the start is 0 and the raw clock value is stored.
  report->timestamp = monotonic_timestamp () - report_start_time ();
  // Unknown until tvx_validate_report_set_reporting_level is called, and in that state the report
  // accepts shadows.
  report->reporting_level = TVX_VALIDATE_SHOW_UNKNOWN;
  // A copy taken once, so the report keeps its level if the default of the issue changes later.
  report->level = std::atomic_ref<TvxValidateReportLevel> (issue->default_level).load (std::memory_order_relaxed);

  TvxValidateReportingDetails reporter_level = tvx_validate_reporter_get_reporting_level (reporter);
  // The id is passed as its string, from which the view gives the detail level set for this issue;
  // wants_trace uses it next to the runner's default.
  RunnerView runner = runner_view (runner_in_hand, g_quark_to_string (issue->issue_id));
  // The trace is taken now because the stack that led to the breach is gone after the return. If
  // none is wanted, the field stays null and tvx_validate_report_get_trace returns NULL.
  if (wants_trace (report, reporter_level, runner))
    report->trace = full_stack_trace ();
  return report;
}

extern "C" {

/**
 * tvx_validate_report_ref:
 * Returns: (transfer full)
 */
TvxValidateReport *
tvx_validate_report_ref (TvxValidateReport *report) noexcept
{
  g_return_val_if_fail (report != NULL, nullptr);
  return TVX_VALIDATE_REPORT_CAST (tvx_mini_object_ref (TVX_MINI_OBJECT_CAST (report)));
}

void
tvx_validate_report_unref (TvxValidateReport *report) noexcept
{
  g_return_if_fail (report != NULL);
  tvx_mini_object_unref (TVX_MINI_OBJECT_CAST (report));
}

/**
 * tvx_validate_report_get_issue:
 * Returns: (transfer full): the issue, with a reference added
 */
TvxValidateIssue *
tvx_validate_report_get_issue (TvxValidateReport *report) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORT (report), nullptr);
  return report->issue ? tvx_validate_issue_ref (report->issue) : nullptr;
}

// Gives the id without touching the reference count of the issue, which makes it the simpler
// choice for comparisons than tvx_validate_report_get_issue.
TvxValidateIssueId
tvx_validate_report_get_issue_id (TvxValidateReport *report) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORT (report), TVX_VALIDATE_ISSUE_ID_NONE);
  return report->issue ? report->issue->issue_id : TVX_VALIDATE_ISSUE_ID_NONE;
}

TvxValidateReportLevel
tvx_validate_report_get_level (TvxValidateReport *report) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORT (report), TVX_VALIDATE_REPORT_LEVEL_UNKNOWN);
  return report->level;
}

/**
 * tvx_validate_report_get_reporter:
 * Returns: (transfer full): the reporter, with a reference added
 */
TvxValidateReporter *
tvx_validate_report_get_reporter (TvxValidateReport *report) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORT (report), nullptr);
  return report->reporter ? static_cast<TvxValidateReporter *> (g_object_ref (report->reporter)) : nullptr;
}

// Time since the first init, not wall-clock time. TVX_CLOCK_TIME_NONE is returned for something
// that is not a report.
TvxClockTime
tvx_validate_report_get_timestamp (TvxValidateReport *report) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORT (report), TVX_CLOCK_TIME_NONE);
  return report->timestamp;
}

/* Returns: (transfer full) (nullable) */
gchar *
tvx_validate_report_get_message (TvxValidateReport *report) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORT (report), nullptr);
  return g_strdup (report->message);
}

/* Returns: (transfer full) (nullable) */
gchar *
tvx_validate_report_get_reporter_name (TvxValidateReport *report) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORT (report), nullptr);
  return g_strdup (report->reporter_name);
}

/* Returns: (transfer full) (nullable) */
gchar *
tvx_validate_report_get_trace (TvxValidateReport *report) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORT (report), nullptr);
  return g_strdup (report->trace);
}

/* Returns: (transfer full) (nullable) */
gchar *
tvx_validate_report_get_dotfile_name (TvxValidateReport *report) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORT (report), nullptr);
  return g_strdup (report->dotfile_name);
}

// Starts as TVX_VALIDATE_SHOW_UNKNOWN. It belongs to this one report and is separate from the
// levels of its reporter and of the runner.
TvxValidateReportingDetails
tvx_validate_report_get_reporting_level (TvxValidateReport *report) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORT (report), TVX_VALIDATE_SHOW_UNKNOWN);
  return report->reporting_level;
}

/**
 * tvx_validate_report_set_master_report:
 *
 * Makes @report a shadow of @master_report, the same breach seen further up a
 * chain of pads. At most one shadow is kept per reporter.
 *
 * Returns: FALSE when the master shows every report on its own (details
 * monitor or all)
 */
gboolean
tvx_validate_report_set_master_report (TvxValidateReport *report, TvxValidateReport *master_report) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORT (report), FALSE);
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORT (master_report), FALSE);
  // Decided before anything is changed, so after FALSE the report has no link to this master and
  // can be shown on its own.
  if (master_report->reporting_level == TVX_VALIDATE_SHOW_MONITOR
      || master_report->reporting_level == TVX_VALIDATE_SHOW_ALL)
    return FALSE;

  // A borrowed pointer, set even when the list below already has a shadow from the same reporter.
  // The master must therefore outlive any use of this field.
  report->master_report = master_report;
  // Held across both the search and the append. Otherwise two threads could each find no entry for
  // a reporter and both add one.
  tvx::ObjectLock guard (&master_report->shadow_reports_lock);
  for (GList *l = master_report->shadow_reports; l; l = l->next)
    if (static_cast<TvxValidateReport *> (l->data)->reporter == report->reporter)
      return TRUE;
  // The master holds a reference to each shadow until report_free. If one reporter sends three
  // reports, all three return TRUE and point to the master, but only the first is in the list.
  master_report->shadow_reports = g_list_append (master_report->shadow_reports, tvx_validate_report_ref (report));
  return TRUE;
}

// Best set before other reports are attached: tvx_validate_report_set_master_report checks the
// level at the time of its call, and shadows already accepted stay in the list.
void
tvx_validate_report_set_reporting_level (TvxValidateReport *report, TvxValidateReportingDetails level) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_REPORT (report));
  report->reporting_level = level;
}

// Keeps a further occurrence of the same breach with the first report, holding a reference until
// report_free. Unlike shadows, entries are not limited to one per reporter. A report must not be
// added to itself, as its own reference would keep it alive forever.
void
tvx_validate_report_add_repeated_report (TvxValidateReport *report, TvxValidateReport *repeated_report) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_REPORT (report));
  g_return_if_fail (TVX_IS_VALIDATE_REPORT (repeated_report));
  report->repeated_reports = g_list_append (report->repeated_reports, tvx_validate_report_ref (repeated_report));
}

} // extern "C"

namespace tvx::validate {

/* Registration order, for the issue catalogue. */
std::vector<TvxValidateIssue *>
registered_issues () noexcept
{
  // Covers the id list and the hash table together; both change under one exclusive lock, so each
  // listed id is found in the table. Before the first registration the list is empty and the null
  // registry is never looked at.
  std::shared_lock guard (registry_lock);
  std::vector<TvxValidateIssue *> issues;
  issues.reserve (registered.size ());
  for (TvxValidateIssueId id : registered)
    issues.push_back (static_cast<TvxValidateIssue *> (g_hash_table_lookup (registry, GUINT_TO_POINTER (id))));
  // The pointers are borrowed, without added references. They stay valid after the lock is
  // released because registered issues are never removed.
  return issues;
}

} // namespace tvx::validate
