/* The library's text output (tvx_validate_printf and the output list of
 * TVX_VALIDATE_FILE), the remote channel to a test harness, and the lines
 * that end a run: position, skip, abort.
 *
 * Locks, never nested: output_lock (the output list and writes to it),
 * remote_lock (which sender is current), a sender's own queue lock. */
#include "tvx-validate-report-private.hh"

#include <tvx/tvx-object.h>
#include <tvx/tvx-uri.h>

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace tvx::validate;

struct Output {
  FILE *file;
  std::string path; /* empty for standard output and error, which are never closed */
};

std::mutex output_lock;
/* Never destroyed: threads that outlive main may still print. */
std::vector<Output> &outputs = *new std::vector<Output> (); // under output_lock; empty before the first init: standard output
std::atomic<bool> stdout_is_tty{ false };

/* Opens the list of TVX_VALIDATE_FILE, reusing files that are already open so
 * that a second initialisation neither truncates nor leaks them. */
std::vector<Output>
open_outputs (const std::vector<Output> &current) noexcept
{
  std::vector<Output> list;
  const char *env = g_getenv ("TVX_VALIDATE_FILE");
  if (!env || !*env) {
    list.push_back ({ stdout, {} });
    return list;
  }
  tvx::StrvPtr pieces (g_strsplit (env, ";", -1));
  for (char **p = pieces.get (); *p; p++) {
    if (strcmp (*p, "stderr") == 0) {
      list.push_back ({ stderr, {} });
      continue;
    }
    if (strcmp (*p, "stdout") == 0) {
      list.push_back ({ stdout, {} });
      continue;
    }
    auto same = [p] (const Output &o) { return !o.path.empty () && o.path == *p; };
    if (auto it = std::find_if (list.begin (), list.end (), same); it != list.end ()) {
      list.push_back (*it);
      continue;
    }
    if (auto it = std::find_if (current.begin (), current.end (), same); it != current.end ()) {
      list.push_back (*it);
      continue;
    }
    FILE *file = g_fopen (*p, "w");
    if (!file) {
      int err = errno;
      fprintf (stderr, "Could not open log file '%s' for writing: %s\n", *p, g_strerror (err));
      list.push_back ({ stderr, {} });
      continue;
    }
    list.push_back ({ file, *p });
  }
  return list;
}

void
write_outputs (const char *text, size_t len) noexcept
{
  std::scoped_lock guard (output_lock);
  if (outputs.empty ()) {
    fwrite (text, 1, len, stdout);
    fflush (stdout);
    return;
  }
  for (const auto &o : outputs) {
    fwrite (text, 1, len, o.file);
    fflush (o.file);
  }
}

/* One thread writes every frame, so frames never interleave and keep the
 * order in which they were queued. Streaming threads only queue: a receiver
 * that is gone or stops reading never blocks them; its frames are dropped. */
class RemoteSender {
public:
  RemoteSender (GSocketClient *client, GSocketConnection *connection) noexcept
      : client_ (client), connection_ (connection),
        stream_ (g_io_stream_get_output_stream (G_IO_STREAM (connection)))
  {
    thread_ = std::thread ([this] { run (); });
  }

  ~RemoteSender ()
  {
    g_object_unref (connection_);
    g_object_unref (client_);
  }

  void queue (std::string frame) noexcept
  {
    {
      std::scoped_lock guard (lock_);
      if (failed_ || stopping_)
        return;
      if (queue_.size () >= max_queued) {
        report_log (LogLevel::Warning, "Remote receiver is not keeping up, dropping a message");
        return;
      }
      queue_.push_back (std::move (frame));
    }
    cv_.notify_all ();
  }

  /* Waits until every queued frame is written or the receiver failed. */
  void drain (gint64 timeout_us) noexcept
  {
    std::unique_lock guard (lock_);
    cv_.wait_for (guard, std::chrono::microseconds (timeout_us),
                  [this] { return failed_ || (queue_.empty () && !writing_); });
  }

  /* Drains, then stops the thread; a write stuck on a receiver that does not
   * read is cut by shutting the socket down. */
  void close (gint64 timeout_us) noexcept
  {
    drain (timeout_us);
    bool stuck;
    {
      std::scoped_lock guard (lock_);
      stopping_ = true;
      stuck = writing_;
    }
    cv_.notify_all ();
    if (stuck)
      g_socket_shutdown (g_socket_connection_get_socket (connection_), FALSE, TRUE, nullptr);
    thread_.join ();
    g_io_stream_close (G_IO_STREAM (connection_), nullptr, nullptr);
  }

private:
  static constexpr size_t max_queued = 10000;

  void run () noexcept
  {
    std::unique_lock guard (lock_);
    for (;;) {
      cv_.wait (guard, [this] { return stopping_ || (!queue_.empty () && !failed_); });
      if (queue_.empty () || failed_)
        return; /* stopping */
      std::string frame = std::move (queue_.front ());
      queue_.pop_front ();
      writing_ = true;
      guard.unlock ();
      bool ok = write_frame (frame);
      guard.lock ();
      writing_ = false;
      if (!ok) {
        failed_ = true;
        queue_.clear ();
      }
      cv_.notify_all ();
    }
  }

  bool write_frame (const std::string &frame) noexcept
  {
    GError *error = nullptr;
    if (!g_output_stream_write_all (stream_, frame.data (), frame.size (), nullptr, nullptr, &error)) {
      report_log (LogLevel::Error, "ERROR: Can't write to remote: %s", error->message);
      g_error_free (error);
      return false;
    }
    if (!g_output_stream_flush (stream_, nullptr, &error)) {
      report_log (LogLevel::Error, "ERROR: Can't flush stream: %s", error->message);
      g_error_free (error);
    }
    return true;
  }

  GSocketClient *client_;
  GSocketConnection *connection_;
  GOutputStream *stream_;
  std::thread thread_;

  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<std::string> queue_; // under lock_
  bool writing_ = false;          // under lock_
  bool failed_ = false;           // under lock_
  bool stopping_ = false;         // under lock_
};

std::mutex remote_lock;
RemoteSender *remote = nullptr; // under remote_lock
/* remote != nullptr, published for the report path, which asks per report
 * and must not meet the others on remote_lock to learn "no" */
std::atomic<bool> remote_connected{ false }; // written under remote_lock

/* Frames queued just before the process ends still reach the receiver. */
void
drain_remote_at_exit () noexcept
{
  std::scoped_lock guard (remote_lock);
  if (remote)
    remote->drain (2 * G_USEC_PER_SEC);
}

std::string
frame_of (JsonNode *node) noexcept
{
  tvx::CharPtr text (json_to_string (node, FALSE));
  size_t n = strlen (text.get ());
  std::string frame (4 + n, '\0');
  guint32 be = GUINT32_TO_BE (static_cast<guint32> (n));
  memcpy (frame.data (), &be, 4);
  memcpy (frame.data () + 4, text.get (), n);
  return frame;
}

RemoteSender *
connect_remote () noexcept
{
  const char *server = g_getenv ("TVX_VALIDATE_SERVER");
  if (!server)
    return nullptr;
  const char *uuid = g_getenv ("TVX_VALIDATE_UUID");
  if (!uuid) {
    report_log (LogLevel::Info, "No TVX_VALIDATE_UUID specified !");
    return nullptr;
  }
  TvxUri *uri = tvx_uri_from_string (server);
  if (!uri || g_strcmp0 (tvx_uri_get_scheme (uri), "tcp") != 0 || !tvx_uri_get_host (uri)
      || tvx_uri_get_port (uri) == TVX_URI_NO_PORT || tvx_uri_get_port (uri) > G_MAXUINT16) {
    report_log (LogLevel::Error, "Server URI not valid: %s", server);
    if (uri)
      tvx_uri_unref (uri);
    return nullptr;
  }
  GSocketClient *client = g_socket_client_new ();
  GSocketConnection *connection = g_socket_client_connect_to_host (
      client, tvx_uri_get_host (uri), static_cast<guint16> (tvx_uri_get_port (uri)), nullptr, nullptr);
  tvx_uri_unref (uri);
  if (!connection) {
    g_object_unref (client);
    return nullptr;
  }
  static std::once_flag at_exit_once;
  std::call_once (at_exit_once, [] { atexit (drain_remote_at_exit); });

  auto *sender = new RemoteSender (client, connection);
  JsonBuilder *builder = json_builder_new ();
  json_builder_begin_object (builder);
  json_builder_set_member_name (builder, "uuid");
  json_builder_add_string_value (builder, uuid);
  json_builder_set_member_name (builder, "started");
  json_builder_add_boolean_value (builder, TRUE);
  json_builder_end_object (builder);
  JsonNode *node = json_builder_get_root (builder);
  g_object_unref (builder);
  sender->queue (frame_of (node));
  json_node_unref (node);
  return sender;
}

void
append_source_prefix (std::string &text, gpointer source) noexcept
{
  if (G_TYPE_CHECK_INSTANCE_TYPE (source, TVX_TYPE_VALIDATE_REPORTER)) {
    if (const char *name = tvx_validate_reporter_get_name (TVX_VALIDATE_REPORTER (source))) {
      text.append ("\n").append (name).append (" --> ");
      return;
    }
  }
  if (TVX_IS_OBJECT (source)) {
    tvx::CharPtr name (tvx_object_get_name (TVX_OBJECT (source)));
    text.append ("\n").append (tvx::str_or_null (name.get ())).append (" --> ");
  } else if (G_TYPE_CHECK_INSTANCE (source)) {
    tvx::CharPtr prefix (g_strdup_printf ("\n<%s@%p> --> ", G_OBJECT_TYPE_NAME (source), source));
    text.append (prefix.get ());
  }
}

std::atomic<const ActionHooks *> installed_hooks{ nullptr };

} // namespace

namespace tvx::validate {

void
bail_out_exit () noexcept
{
  fflush (stdout);
  fflush (stderr);
  {
    /* the failing thread may be the one holding it: then nothing waits */
    std::unique_lock guard (remote_lock, std::try_to_lock);
    if (guard.owns_lock () && remote)
      remote->drain (2 * G_USEC_PER_SEC);
  }
  _exit (-18);
}

void
set_action_hooks (const ActionHooks *hooks) noexcept
{
  installed_hooks.store (hooks);
}

const ActionHooks *
action_hooks () noexcept
{
  return installed_hooks.load ();
}

bool
output_is_tty () noexcept
{
  return stdout_is_tty.load ();
}

void
output_init () noexcept
{
  stdout_is_tty.store (isatty (STDOUT_FILENO) != 0);

  {
    std::scoped_lock guard (remote_lock);
    if (!remote)
      remote = connect_remote ();
    remote_connected.store (remote != nullptr);
  }

  std::scoped_lock guard (output_lock);
  std::vector<Output> list = open_outputs (outputs);
  for (const auto &o : outputs) {
    auto kept = [&o] (const Output &n) { return n.file == o.file; };
    if (!o.path.empty () && std::none_of (list.begin (), list.end (), kept))
      fclose (o.file);
  }
  outputs = std::move (list);
}

void
output_deinit () noexcept
{
  RemoteSender *sender;
  {
    std::scoped_lock guard (remote_lock);
    sender = remote;
    remote = nullptr;
    remote_connected.store (false);
  }
  if (sender) {
    sender->close (2 * G_USEC_PER_SEC);
    delete sender;
  }
}

bool
remote_is_connected () noexcept
{
  return remote_connected.load ();
}

void
remote_send (JsonNode *node) noexcept
{
  if (!node)
    return;
  if (remote_is_connected ()) {
    std::string frame = frame_of (node);
    std::scoped_lock guard (remote_lock);
    if (remote)
      remote->queue (std::move (frame));
  }
  json_node_unref (node);
}

} // namespace tvx::validate

extern "C" {

/**
 * tvx_validate_printf_valist:
 * @source: (nullable): what the text is about; gives its prefix
 *
 * Formats with the framework's printf dialect and writes the text to every
 * output of TVX_VALIDATE_FILE.
 */
void
tvx_validate_printf_valist (gpointer source, const gchar *format, va_list args) noexcept
{
  g_return_if_fail (format != NULL);
  std::string text;
  const ActionHooks *hooks = action_hooks ();

  if (source && hooks && hooks->is_action (source)) {
    if (hooks->test_and_set_printed (source))
      return;
    ActionInfo info;
    hooks->describe_action (source, &info);
    text = action_prefix (info.nesting_level);
  } else if (source && hooks && hooks->is_action_type (source)) {
    ActionTypeDoc doc;
    hooks->describe_action_type (source, &doc);
    text = format_action_type_doc (doc);
    if (text.empty ())
      return;
  } else if (source) {
    append_source_prefix (text, source);
  }

  tvx::CharPtr message (info_vprintf (format, args));
  text.append (tvx::str_or_null (message.get ()));

  LogLevel level = source ? LogLevel::Info : LogLevel::Debug;
  if (report_log_enabled (level)) {
    std::string flat = text;
    std::erase (flat, '\n');
    report_log (level, "%s", flat.c_str ());
  }

  write_outputs (text.data (), text.size ());
}

void
tvx_validate_printf (gpointer source, const gchar *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  tvx_validate_printf_valist (source, format, args);
  va_end (args);
}

/**
 * tvx_validate_print_position:
 * @extra_info: (transfer full) (nullable): appended to the line, then released
 */
void
tvx_validate_print_position (TvxClockTime position, TvxClockTime duration, gdouble rate, gchar *extra_info) noexcept
{
  tvx::CharPtr extra (extra_info);
  tvx_validate_printf (nullptr, "<position: %" TVX_TIME_FORMAT " duration: %" TVX_TIME_FORMAT " speed: %f %s/>%c",
                       TVX_TIME_ARGS (position), TVX_TIME_ARGS (duration), rate, extra ? extra.get () : "",
                       output_is_tty () ? '\r' : '\n');
  if (!remote_is_connected ())
    return;
  JsonBuilder *builder = json_builder_new ();
  json_builder_begin_object (builder);
  json_builder_set_member_name (builder, "type");
  json_builder_add_string_value (builder, "position");
  json_builder_set_member_name (builder, "position");
  json_builder_add_int_value (builder, static_cast<gint64> (position));
  json_builder_set_member_name (builder, "duration");
  json_builder_add_int_value (builder, static_cast<gint64> (duration));
  json_builder_set_member_name (builder, "speed");
  json_builder_add_double_value (builder, rate);
  json_builder_end_object (builder);
  remote_send (json_builder_get_root (builder));
  g_object_unref (builder);
}

/* Declares the current test skipped, to the remote receiver if there is one,
 * else as a TAP line. */
void
tvx_validate_skip_test (const gchar *format, ...) noexcept
{
  g_return_if_fail (format != NULL);
  va_list args;
  va_start (args, format);
  tvx::CharPtr text (info_vprintf (format, args));
  va_end (args);
  if (!remote_is_connected ()) {
    tvx_validate_printf (nullptr, "ok 1 # SKIP %s", tvx::str_or_null (text.get ()));
    return;
  }
  JsonBuilder *builder = json_builder_new ();
  json_builder_begin_object (builder);
  json_builder_set_member_name (builder, "type");
  json_builder_add_string_value (builder, "skip-test");
  json_builder_set_member_name (builder, "details");
  json_builder_add_string_value (builder, text.get ());
  json_builder_end_object (builder);
  remote_send (json_builder_get_root (builder));
  g_object_unref (builder);
}

/* Ends the process on an error of the library's inputs. */
void
tvx_validate_abort (const gchar *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  tvx::CharPtr message (info_vprintf (tvx::str_or_null (format), args));
  va_end (args);
  g_print ("Bail out! %s\n", tvx::str_or_null (message.get ()));
  bail_out_exit ();
}

} // extern "C"
