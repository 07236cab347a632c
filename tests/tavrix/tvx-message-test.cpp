/* Messages: type names and the flags GType, sources and seqnums, and the
 * constructor/parser round trips; error domains and their texts. */
#include <gtest/gtest.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-error.h>
#include <tvx/tvx-glue.hh>

#include <set>
#include <string>

namespace {

/* A minimal concrete TvxObject to post messages from. */
struct TestSrc {
  // Must stay the first member, because GObject casts treat a pointer to the instance as a pointer
  // to its parent.
  TvxObject parent;
  int level;
};
struct TestSrcClass {
  TvxObjectClass parent_class;
};
G_DEFINE_TYPE (TestSrc, test_src, TVX_TYPE_OBJECT)
void test_src_init (TestSrc *) {}
void test_src_class_init (TestSrcClass *) {}

// The returned RefPtr owns the object, so a caller that needs the source after the statement has
// to keep the pointer in a variable.
tvx::RefPtr<TvxObject>
new_src (const char *name)
{
  return tvx::sink_ref (TVX_OBJECT (g_object_new (test_src_get_type (), "name", name, nullptr)));
}

struct NameCase {
  TvxMessageType type;
  const char *name;
};

// Each name is checked twice, as the result of tvx_message_type_get_name and as the nick in the
// flags GType, so the two have to agree. A type without a row here is not covered by the loop.
const NameCase name_cases[] = {
  { TVX_MESSAGE_EOS, "eos" },
  { TVX_MESSAGE_ERROR, "error" },
  { TVX_MESSAGE_WARNING, "warning" },
  { TVX_MESSAGE_INFO, "info" },
  { TVX_MESSAGE_TAG, "tag" },
  { TVX_MESSAGE_BUFFERING, "buffering" },
  { TVX_MESSAGE_STATE_CHANGED, "state-changed" },
  { TVX_MESSAGE_STATE_DIRTY, "state-dirty" },
  { TVX_MESSAGE_STEP_DONE, "step-done" },
  { TVX_MESSAGE_CLOCK_PROVIDE, "clock-provide" },
  { TVX_MESSAGE_CLOCK_LOST, "clock-lost" },
  { TVX_MESSAGE_NEW_CLOCK, "new-clock" },
  { TVX_MESSAGE_STRUCTURE_CHANGE, "structure-change" },
  { TVX_MESSAGE_STREAM_STATUS, "stream-status" },
  { TVX_MESSAGE_APPLICATION, "application" },
  { TVX_MESSAGE_ELEMENT, "element" },
  { TVX_MESSAGE_SEGMENT_START, "segment-start" },
  { TVX_MESSAGE_SEGMENT_DONE, "segment-done" },
  { TVX_MESSAGE_DURATION_CHANGED, "duration-changed" },
  { TVX_MESSAGE_LATENCY, "latency" },
  { TVX_MESSAGE_ASYNC_START, "async-start" },
  { TVX_MESSAGE_ASYNC_DONE, "async-done" },
  { TVX_MESSAGE_REQUEST_STATE, "request-state" },
  { TVX_MESSAGE_STEP_START, "step-start" },
  { TVX_MESSAGE_QOS, "qos" },
  { TVX_MESSAGE_PROGRESS, "progress" },
  { TVX_MESSAGE_TOC, "toc" },
  { TVX_MESSAGE_RESET_TIME, "reset-time" },
  { TVX_MESSAGE_STREAM_START, "stream-start" },
  { TVX_MESSAGE_NEED_CONTEXT, "need-context" },
  { TVX_MESSAGE_HAVE_CONTEXT, "have-context" },
  { TVX_MESSAGE_PROPERTY_NOTIFY, "property-notify" },
  { TVX_MESSAGE_STREAM_COLLECTION, "stream-collection" },
  { TVX_MESSAGE_STREAMS_SELECTED, "streams-selected" },
  { TVX_MESSAGE_REDIRECT, "redirect" },
};

// The caller owns the returned string and frees it. Messages without a structure give null, so a
// caller that searches the text needs a message that has one.
char *
structure_text (TvxMessage *msg)
{
  const TvxStructure *s = tvx_message_get_structure (msg);
  return s ? tvx_structure_to_string (s) : nullptr;
}

} // namespace

TEST (TvxMessage, TypeNamesAndFlagsType)
{
  std::set<std::string> names;
  // The flag values found below belong to this class, so the reference is held until the loop has
  // finished with them.
  GFlagsClass *klass = static_cast<GFlagsClass *> (g_type_class_ref (TVX_TYPE_MESSAGE_TYPE));
  for (const auto &c : name_cases) {
    EXPECT_STREQ (tvx_message_type_get_name (c.type), c.name);
    // The insertion reports false for a name already in the set, which would mean that two message
    // types share one name.
    EXPECT_TRUE (names.insert (c.name).second) << c.name;
    GFlagsValue *v = g_flags_get_value_by_nick (klass, c.name);
    ASSERT_NE (v, nullptr) << c.name;
    EXPECT_EQ (v->value, (guint) c.type);
  }
  g_type_class_unref (klass);
  EXPECT_STREQ (g_type_name (TVX_TYPE_MESSAGE_TYPE), "TvxMessageType");
  EXPECT_EQ (TVX_MESSAGE_EOS, 1 << 0);
  // The value 3 has two bits set, so it is a combination and not a single message type, and the
  // lookup falls back to "unknown".
  EXPECT_STREQ (tvx_message_type_get_name ((TvxMessageType) 3), "unknown");
  // The temporary source pointer is dropped at the end of this statement, and the message goes on
  // being used after it.
  g_autoptr (TvxMessage) m = tvx_message_new_property_notify (new_src ("x").get (), "p", nullptr);
  EXPECT_TRUE (TVX_MESSAGE_TYPE_IS_EXTENDED (m));
}

TEST (TvxMessage, SourceSeqnumAndCopies)
{
  auto src = new_src ("sink0");
  // Taken as a baseline because the test needs just the difference: the message must add exactly
  // one reference of its own.
  guint refs = TVX_OBJECT_REFCOUNT_VALUE (src.get ());
  g_autoptr (TvxMessage) a = tvx_message_new_eos (src.get ());
  EXPECT_EQ (TVX_OBJECT_REFCOUNT_VALUE (src.get ()), refs + 1);
  EXPECT_EQ (TVX_MESSAGE_SRC (a), src.get ());
  EXPECT_STREQ (TVX_MESSAGE_SRC_NAME (a), "sink0");
  g_autoptr (TvxMessage) b = tvx_message_new_eos (nullptr);
  EXPECT_STREQ (TVX_MESSAGE_SRC_NAME (b), "(NULL)");
  EXPECT_NE (TVX_MESSAGE_SEQNUM (a), 0u);
  EXPECT_NE (TVX_MESSAGE_SEQNUM (a), TVX_MESSAGE_SEQNUM (b));
  // A copy keeps the sequence number and the source of the original, so it still stands for the
  // same occurrence until a new number is set on it.
  g_autoptr (TvxMessage) copy = tvx_message_copy (a);
  EXPECT_EQ (TVX_MESSAGE_SEQNUM (copy), TVX_MESSAGE_SEQNUM (a));
  EXPECT_EQ (TVX_MESSAGE_SRC (copy), src.get ());
  tvx_message_set_seqnum (copy, 99);
  EXPECT_EQ (tvx_message_get_seqnum (copy), 99u);
  EXPECT_EQ (tvx_message_get_structure (a), nullptr);
}

TEST (TvxMessage, ErrorWithDetailsRoundTrip)
{
  auto src = new_src ("dec");
  // Formatted at once, so the stored message is "bad frame 3", the text expected after parsing.
  GError *err = g_error_new (TVX_STREAM_ERROR, TVX_STREAM_ERROR_DECODE, "bad frame %d", 3);
  g_autoptr (TvxMessage) msg = tvx_message_new_error_with_details (
      src.get (), err, "decoder.c:12: broken", tvx_structure_new_from_string ("details, frame=(int)3"));
  // Freed before the message is parsed, so the values checked below must come from the message's
  // own copy of the error.
  g_error_free (err);
  EXPECT_TRUE (tvx_message_has_name (msg, "error"));
  GError *got = nullptr;
  g_autofree char *debug = nullptr;
  tvx_message_parse_error (msg, &got, &debug);
  ASSERT_NE (got, nullptr);
  EXPECT_TRUE (g_error_matches (got, TVX_STREAM_ERROR, TVX_STREAM_ERROR_DECODE));
  EXPECT_STREQ (got->message, "bad frame 3");
  EXPECT_STREQ (debug, "decoder.c:12: broken");
  g_error_free (got);
  // The details are borrowed from the message: they are not freed here and are used while the
  // message is alive. The error and debug text from the parser belong to the caller and are
  // released.
  const TvxStructure *details = nullptr;
  tvx_message_parse_error_details (msg, &details);
  ASSERT_NE (details, nullptr);
  gint frame = 0;
  EXPECT_TRUE (tvx_structure_get_int (details, "frame", &frame));
  EXPECT_EQ (frame, 3);
  /* the printed message shows the error */
  g_autofree char *text = structure_text (msg);
  // The domain string, a number and the message text are joined with colons. A substring search is
  // used because the structure holds other fields too, which this check leaves alone.
  EXPECT_NE (strstr (text, "gerror=(GError)\"tvx-stream-error-quark:7:bad frame 3\""), nullptr) << text;

  // One error feeds both a warning and an info message and is then freed, so each message has to
  // keep its own copy.
  GError *w = g_error_new_literal (TVX_CORE_ERROR, TVX_CORE_ERROR_CLOCK, "late");
  g_autoptr (TvxMessage) warn = tvx_message_new_warning (src.get (), w, nullptr);
  g_autoptr (TvxMessage) info = tvx_message_new_info (src.get (), w, "dbg");
  g_error_free (w);
  g_autofree char *warn_debug = nullptr;
  tvx_message_parse_warning (warn, &got, &warn_debug);
  EXPECT_TRUE (g_error_matches (got, TVX_CORE_ERROR, TVX_CORE_ERROR_CLOCK));
  EXPECT_EQ (warn_debug, nullptr);
  g_error_free (got);
  // The variable still points to the error message's details, so reading null shows that the
  // parser clears the output when there are none.
  tvx_message_parse_warning_details (warn, &details);
  EXPECT_EQ (details, nullptr);
  tvx_message_parse_info (info, &got, nullptr);
  EXPECT_STREQ (got->message, "late");
  g_error_free (got);
}

TEST (TvxMessage, StateChangedAndRequestState)
{
  auto src = new_src ("pipeline0");
  // The three states differ from each other, so a constructor or parser that swapped two of them
  // would be caught.
  g_autoptr (TvxMessage) msg =
      tvx_message_new_state_changed (src.get (), TVX_STATE_READY, TVX_STATE_PAUSED, TVX_STATE_PLAYING);
  TvxState o, n, p;
  tvx_message_parse_state_changed (msg, &o, &n, &p);
  EXPECT_EQ (o, TVX_STATE_READY);
  EXPECT_EQ (n, TVX_STATE_PAUSED);
  EXPECT_EQ (p, TVX_STATE_PLAYING);
  g_autofree char *text = structure_text (msg);
  // States appear by their short names, not as numbers, and the structure's text ends with a
  // semicolon.
  EXPECT_STREQ (text, "state-changed, old-state=(TvxState)ready, new-state=(TvxState)paused, "
                      "pending-state=(TvxState)playing;");

  g_autoptr (TvxMessage) req = tvx_message_new_request_state (src.get (), TVX_STATE_NULL);
  // Starts with a state other than the expected one, so the check can pass only if the parser
  // writes the output.
  TvxState s = TVX_STATE_PLAYING;
  tvx_message_parse_request_state (req, &s);
  EXPECT_EQ (s, TVX_STATE_NULL);
}

TEST (TvxMessage, PropertyNotify)
{
  auto src = new_src ("volume0");
  GValue v = G_VALUE_INIT;
  g_value_init (&v, G_TYPE_DOUBLE);
  // 0.5 is exact in binary floating point, so the value can be compared with plain equality after
  // the round trip.
  g_value_set_double (&v, 0.5);
  g_autoptr (TvxMessage) msg = tvx_message_new_property_notify (src.get (), "volume", &v);
  EXPECT_FALSE (G_IS_VALUE (&v)); /* taken */
  // The object, the name and the value are all read without being released, as they stay the
  // property of the message.
  TvxObject *obj = nullptr;
  const char *name = nullptr;
  const GValue *value = nullptr;
  tvx_message_parse_property_notify (msg, &obj, &name, &value);
  EXPECT_EQ (obj, src.get ());
  EXPECT_STREQ (name, "volume");
  ASSERT_NE (value, nullptr);
  EXPECT_EQ (g_value_get_double (value), 0.5);

  g_autoptr (TvxMessage) no_value = tvx_message_new_property_notify (src.get (), "volume", nullptr);
  // The outputs that are not wanted are passed as null. The value still points into the first
  // message here, so the null read afterwards is one the parser wrote.
  tvx_message_parse_property_notify (no_value, nullptr, nullptr, &value);
  EXPECT_EQ (value, nullptr);
}

TEST (TvxMessage, StreamsSelected)
{
  auto collection = tvx::sink_ref (tvx_stream_collection_new (nullptr));
  // The test does not release the two streams itself. It uses the raw pointers while the
  // collection they were added to is still held.
  TvxStream *a = tvx_stream_new ("a", nullptr, TVX_STREAM_TYPE_AUDIO, TVX_STREAM_FLAG_NONE);
  TvxStream *v = tvx_stream_new ("v", nullptr, TVX_STREAM_TYPE_VIDEO, TVX_STREAM_FLAG_NONE);
  ASSERT_TRUE (tvx_stream_collection_add_stream (collection.get (), a));
  ASSERT_TRUE (tvx_stream_collection_add_stream (collection.get (), v));
  EXPECT_EQ (tvx_stream_collection_get_size (collection.get ()), 2u);

  // The selection starts empty although the collection has two streams. Selected streams are added
  // one by one, so after adding v the size is 1 and index 0 gives v.
  g_autoptr (TvxMessage) msg = tvx_message_new_streams_selected (nullptr, collection.get ());
  EXPECT_EQ (tvx_message_streams_selected_get_size (msg), 0u);
  tvx_message_streams_selected_add (msg, v);
  ASSERT_EQ (tvx_message_streams_selected_get_size (msg), 1u);
  // Returns a new reference that has to be released. An index past the end, such as 1 here, gives
  // null and leaves nothing to release.
  TvxStream *got = tvx_message_streams_selected_get_stream (msg, 0);
  EXPECT_EQ (got, v);
  g_object_unref (got);
  EXPECT_EQ (tvx_message_streams_selected_get_stream (msg, 1), nullptr);
  TvxStreamCollection *got_collection = nullptr;
  // This parser also hands over a reference, so each successful parse of the collection is
  // followed by an unref.
  tvx_message_parse_streams_selected (msg, &got_collection);
  EXPECT_EQ (got_collection, collection.get ());
  g_object_unref (got_collection);

  g_autoptr (TvxMessage) cmsg = tvx_message_new_stream_collection (nullptr, collection.get ());
  tvx_message_parse_stream_collection (cmsg, &got_collection);
  EXPECT_EQ (got_collection, collection.get ());
  g_object_unref (got_collection);
}

TEST (TvxMessage, ScalarRoundTrips)
{
  auto src = new_src ("e");
  {
    g_autoptr (TvxMessage) m = tvx_message_new_buffering (src.get (), 40);
    gint percent = 0;
    tvx_message_parse_buffering (m, &percent);
    EXPECT_EQ (percent, 40);
    // The statistics are added to the finished message in a separate call, with four different
    // values so that a mix-up between fields would show.
    tvx_message_set_buffering_stats (m, TVX_BUFFERING_DOWNLOAD, 10, 20, 3000);
    TvxBufferingMode mode;
    gint in, out;
    gint64 left;
    tvx_message_parse_buffering_stats (m, &mode, &in, &out, &left);
    EXPECT_EQ (mode, TVX_BUFFERING_DOWNLOAD);
    EXPECT_EQ (in, 10);
    EXPECT_EQ (out, 20);
    EXPECT_EQ (left, 3000);
  }
  {
    g_autoptr (TvxMessage) m = tvx_message_new_async_done (src.get (), 5 * TVX_SECOND);
    TvxClockTime rt = 0;
    tvx_message_parse_async_done (m, &rt);
    EXPECT_EQ (rt, 5 * TVX_SECOND);
  }
  {
    g_autoptr (TvxMessage) m = tvx_message_new_qos (src.get (), TRUE, 1, 2, 3, 4);
    tvx_message_set_qos_values (m, -7, 0.5, 900000);
    tvx_message_set_qos_stats (m, TVX_FORMAT_BUFFERS, 100, 2);
    gboolean live;
    guint64 rt, st, ts, dur, processed, dropped;
    tvx_message_parse_qos (m, &live, &rt, &st, &ts, &dur);
    EXPECT_TRUE (live);
    // The four times were given as 1, 2, 3 and 4, so one sum of 10 covers them all.
    EXPECT_EQ (rt + st + ts + dur, 10u);
    gint64 jitter;
    gdouble prop;
    gint quality;
    tvx_message_parse_qos_values (m, &jitter, &prop, &quality);
    EXPECT_EQ (jitter, -7);
    EXPECT_EQ (prop, 0.5);
    EXPECT_EQ (quality, 900000);
    TvxFormat f;
    tvx_message_parse_qos_stats (m, &f, &processed, &dropped);
    EXPECT_EQ (f, TVX_FORMAT_BUFFERS);
    EXPECT_EQ (processed, 100u);
    EXPECT_EQ (dropped, 2u);
  }
  {
    g_autoptr (TvxMessage) m = tvx_message_new_segment_done (src.get (), TVX_FORMAT_TIME, 9);
    TvxFormat f;
    gint64 pos;
    tvx_message_parse_segment_done (m, &f, &pos);
    EXPECT_EQ (f, TVX_FORMAT_TIME);
    EXPECT_EQ (pos, 9);
  }
  {
    // The parser accepts null for outputs that are not needed, so this block reads just the
    // amount, the duration and the end-of-stream flag.
    g_autoptr (TvxMessage) m = tvx_message_new_step_done (src.get (), TVX_FORMAT_BUFFERS, 2, 1.0, TRUE, FALSE, 40, TRUE);
    guint64 amount, duration;
    gboolean eos;
    tvx_message_parse_step_done (m, nullptr, &amount, nullptr, nullptr, nullptr, &duration, &eos);
    EXPECT_EQ (amount, 2u);
    EXPECT_EQ (duration, 40u);
    EXPECT_TRUE (eos);
  }
  {
    g_autoptr (TvxMessage) m = tvx_message_new_progress (src.get (), TVX_PROGRESS_TYPE_COMPLETE, "open", "Opened");
    TvxProgressType t;
    // The parser returns allocated strings, so both are freed by g_autofree when the block ends.
    g_autofree char *code = nullptr, *text = nullptr;
    tvx_message_parse_progress (m, &t, &code, &text);
    EXPECT_EQ (t, TVX_PROGRESS_TYPE_COMPLETE);
    EXPECT_STREQ (code, "open");
    EXPECT_STREQ (text, "Opened");
  }
  {
    g_autoptr (TvxMessage) m = tvx_message_new_stream_start (src.get ());
    guint g = 0;
    // A new stream-start message has no group id, and the parser says so by returning FALSE. After
    // the id is set, the same call returns TRUE and fills in the 4.
    EXPECT_FALSE (tvx_message_parse_group_id (m, &g));
    tvx_message_set_group_id (m, 4);
    EXPECT_TRUE (tvx_message_parse_group_id (m, &g));
    EXPECT_EQ (g, 4u);
  }
  {
    g_autoptr (TvxMessage) m = tvx_message_new_need_context (src.get (), "display");
    const char *type = nullptr;
    EXPECT_TRUE (tvx_message_parse_context_type (m, &type));
    EXPECT_STREQ (type, "display");
  }
  {
    // The test does not release this pointer after passing it to the message. Once parsed there
    // are two holders, the message and got, which is why the context is not writable.
    TvxContext *context = tvx_context_new ("display", FALSE);
    g_autoptr (TvxMessage) m = tvx_message_new_have_context (src.get (), context);
    TvxContext *got = nullptr;
    tvx_message_parse_have_context (m, &got);
    EXPECT_EQ (got, context);
    EXPECT_TRUE (tvx_context_has_context_type (got, "display"));
    EXPECT_FALSE (tvx_context_is_persistent (got));
    /* shared with the message: a change needs a copy, which keeps type and data */
    EXPECT_FALSE (tvx_context_is_writable (got));
    // Replaces got with the copy and gives up the old reference, so one unref at the end is
    // enough. The message still holds the original, which keeps the comparison with context valid.
    got = tvx_context_make_writable (got);
    EXPECT_NE (got, context);
    EXPECT_STREQ (tvx_context_get_context_type (got), "display");
    tvx_context_unref (got);
  }
}

TEST (TvxMessage, ObjectCarryingRoundTrips)
{
  auto src = new_src ("e");
  // A plain test object stands in for a clock and, further down, for an element. The casts work
  // because the messages just carry the pointer and the tests compare it, without calling any
  // clock or element function on it.
  auto clock = new_src ("clock0");
  {
    g_autoptr (TvxMessage) m = tvx_message_new_clock_provide (src.get (), (TvxClock *) clock.get (), TRUE);
    // Unlike the collection parsers, this one lends the object, so no unref follows.
    TvxClock *c = nullptr;
    gboolean ready = FALSE;
    tvx_message_parse_clock_provide (m, &c, &ready);
    EXPECT_EQ ((gpointer) c, (gpointer) clock.get ());
    EXPECT_TRUE (ready);
  }
  {
    g_autoptr (TvxMessage) m = tvx_message_new_new_clock (src.get (), (TvxClock *) clock.get ());
    TvxClock *c = nullptr;
    tvx_message_parse_new_clock (m, &c);
    EXPECT_EQ ((gpointer) c, (gpointer) clock.get ());
  }
  {
    g_autoptr (TvxMessage) m = tvx_message_new_structure_change (src.get (), TVX_STRUCTURE_CHANGE_TYPE_PAD_UNLINK,
                                                                 (TvxElement *) clock.get (), TRUE);
    TvxStructureChangeType t;
    TvxElement *owner = nullptr;
    gboolean busy = FALSE;
    tvx_message_parse_structure_change (m, &t, &owner, &busy);
    EXPECT_EQ (t, TVX_STRUCTURE_CHANGE_TYPE_PAD_UNLINK);
    EXPECT_EQ ((gpointer) owner, (gpointer) clock.get ());
    EXPECT_TRUE (busy);
  }
  {
    // The new tag list is handed over to the message. The parser then returns a separate
    // reference, which is released at the end of the block.
    g_autoptr (TvxMessage) m = tvx_message_new_tag (src.get (), tvx_tag_list_new (TVX_TAG_TITLE, "x", nullptr));
    TvxTagList *tags = nullptr;
    tvx_message_parse_tag (m, &tags);
    ASSERT_NE (tags, nullptr);
    EXPECT_EQ (tvx_tag_list_n_tags (tags), 1);
    tvx_tag_list_unref (tags);
  }
  {
    // The constructor already creates entry 0, here without tags or structure, and the call below
    // appends entry 1, so the count is 2.
    g_autoptr (TvxMessage) m = tvx_message_new_redirect (src.get (), "file:///a", nullptr, nullptr);
    tvx_message_add_redirect_entry (m, "file:///b", tvx_tag_list_new_empty (),
                                    tvx_structure_new_from_string ("entry, bitrate=(int)5"));
    ASSERT_EQ (tvx_message_get_num_redirect_entries (m), 2u);
    const char *loc = nullptr;
    TvxTagList *tags = nullptr;
    const TvxStructure *entry = nullptr;
    tvx_message_parse_redirect_entry (m, 0, &loc, &tags, &entry);
    EXPECT_STREQ (loc, "file:///a");
    EXPECT_EQ (tags, nullptr);
    EXPECT_EQ (entry, nullptr);
    // The same variables are filled again, and now the tags and the structure are present. They
    // belong to the message and are not released here.
    tvx_message_parse_redirect_entry (m, 1, &loc, &tags, &entry);
    EXPECT_STREQ (loc, "file:///b");
    EXPECT_NE (tags, nullptr);
    ASSERT_NE (entry, nullptr);
    EXPECT_TRUE (tvx_structure_has_name (entry, "entry"));
  }
  {
    g_autoptr (TvxMessage) m = tvx_message_new_element (src.get (), tvx_structure_new_from_string ("level, rms=1.0"));
    // An element message takes its name from the structure it was given, while its type remains
    // TVX_MESSAGE_ELEMENT.
    EXPECT_TRUE (tvx_message_has_name (m, "level"));
    EXPECT_EQ (TVX_MESSAGE_TYPE (m), TVX_MESSAGE_ELEMENT);
  }
}

// The domain is kept as a function because its quark is a number assigned at run time. The nick is
// the short name expected for the code in the matching enum type.
struct ErrorCase {
  GQuark (*domain) ();
  gint code;
  const char *enum_nick;
};

TEST (TvxError, DomainsCodesAndTexts)
{
  const ErrorCase cases[] = {
    { tvx_core_error_quark, TVX_CORE_ERROR_NEGOTIATION, "negotiation" },
    { tvx_core_error_quark, TVX_CORE_ERROR_DISABLED, "disabled" },
    { tvx_library_error_quark, TVX_LIBRARY_ERROR_ENCODE, "encode" },
    { tvx_resource_error_quark, TVX_RESOURCE_ERROR_NOT_FOUND, "not-found" },
    { tvx_resource_error_quark, TVX_RESOURCE_ERROR_NOT_AUTHORIZED, "not-authorized" },
    { tvx_stream_error_quark, TVX_STREAM_ERROR_DECRYPT_NOKEY, "decrypt-nokey" },
  };
  // Runs parallel to the domains array, so both must keep the same order. The loop searches
  // domains for the quark and takes the type at the same index: the resource domain is at index 2
  // and selects TVX_TYPE_RESOURCE_ERROR.
  GType types[] = { TVX_TYPE_CORE_ERROR, TVX_TYPE_LIBRARY_ERROR, TVX_TYPE_RESOURCE_ERROR, TVX_TYPE_STREAM_ERROR };
  GQuark domains[] = { TVX_CORE_ERROR, TVX_LIBRARY_ERROR, TVX_RESOURCE_ERROR, TVX_STREAM_ERROR };
  for (const auto &c : cases) {
    g_autofree char *text = tvx_error_get_message (c.domain (), c.code);
    ASSERT_NE (text, nullptr);
    // The prefix marks the fallback text for codes that have no message of their own. Each listed
    // code must have a real text, and the last check shows that the code 999 does get the
    // fallback.
    EXPECT_FALSE (g_str_has_prefix (text, "No error message")) << text;
    GType t = types[0];
    for (size_t i = 0; i < G_N_ELEMENTS (domains); i++)
      if (domains[i] == c.domain ())
        t = types[i];
    // The value found through this class belongs to it, so the class is released after the nick
    // has been compared.
    GEnumClass *klass = static_cast<GEnumClass *> (g_type_class_ref (t));
    GEnumValue *v = g_enum_get_value (klass, c.code);
    ASSERT_NE (v, nullptr);
    EXPECT_STREQ (v->value_nick, c.enum_nick);
    g_type_class_unref (klass);
  }
  EXPECT_EQ (TVX_CORE_ERROR_FAILED, 1);
  EXPECT_STRNE (g_quark_to_string (TVX_CORE_ERROR), g_quark_to_string (TVX_STREAM_ERROR));
  g_autofree char *unknown = tvx_error_get_message (TVX_CORE_ERROR, 999);
  EXPECT_TRUE (g_str_has_prefix (unknown, "No error message")) << unknown;
}
