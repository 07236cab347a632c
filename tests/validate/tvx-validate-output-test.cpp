/* The output list of TVX_VALIDATE_FILE, printing prefixes and lines, and the
 * remote channel to a real TCP receiver on 127.0.0.1. */
#include <gtest/gtest.h>
#include "validate/validate-test-fixture.hh"
#include <tvx/tvx-object.h>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-report-private.hh>

#include "validate/validate-test-reporter.hh"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A bare concrete subclass of TvxObject: it has a name but is no reporter, so that a prefix made
// from an object's name alone can be tested.
struct NamedObj {
  TvxObject parent;
};
struct NamedObjClass {
  TvxObjectClass parent_class;
};
G_DEFINE_TYPE (NamedObj, named_obj, TVX_TYPE_OBJECT)
void named_obj_class_init (NamedObjClass *) {}
void named_obj_init (NamedObj *) {}

using vtest::read_file;

/* A scratch directory, and the environment of the outputs put back after each test. */
class Outputs : public testing::Test {
protected:
  void SetUp () override
  {
    tvx::CharPtr dir (g_dir_make_tmp ("tvx-validate-output-XXXXXX", nullptr));
    dir_ = dir.get ();
    vtest::unset_env ({ "TVX_VALIDATE_FILE", "TVX_VALIDATE_SERVER", "TVX_VALIDATE_UUID", "TVX_VALIDATE" });
  }

  // Order matters here. The variables go first because init reads them again; deinit then drops
  // the test's outputs and init sets up the defaults for the next test. The files are unlinked
  // before the directory, since rmdir removes only an empty one.
  void TearDown () override
  {
    vtest::unset_env ({ "TVX_VALIDATE_FILE", "TVX_VALIDATE_SERVER", "TVX_VALIDATE_UUID" });
    tvx_validate_report_deinit ();
    tvx_validate_report_init ();
    for (const auto &f : files_)
      g_unlink (f.c_str ());
    g_rmdir (dir_.c_str ());
  }

  // Gives a path in the scratch directory and notes it for removal in TearDown, without creating
  // the file. Remote tests read their log back as files_[0], so it must be the first name asked
  // for.
  std::string file (const char *name)
  {
    files_.push_back (dir_ + "/" + name);
    return files_.back ();
  }

  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F (Outputs, EveryLineGoesToEachListedOutputInTurn)
{
  std::string log = file ("a.log");
  g_setenv ("TVX_VALIDATE_FILE", ("stderr;" + log).c_str (), TRUE);
  testing::internal::CaptureStderr ();
  tvx_validate_report_init ();
  tvx_validate_printf (nullptr, "line %d\n", 1);
  tvx_validate_printf (nullptr, "line %s\n", "two");
  EXPECT_EQ (testing::internal::GetCapturedStderr (), "line 1\nline two\n");
  EXPECT_EQ (read_file (log), "line 1\nline two\n");
}

TEST_F (Outputs, UnopenablePathFallsBackToStandardError)
{
  std::string log = file ("b.log");
  // The directory in this path does not exist, so opening fails with ENOENT. Standard error then
  // takes that entry's place, while the next entry opens as usual and gets the printed line but
  // not the complaint.
  std::string bad = dir_ + "/missing-dir/x.log";
  g_setenv ("TVX_VALIDATE_FILE", (bad + ";" + log).c_str (), TRUE);
  testing::internal::CaptureStderr ();
  tvx_validate_report_init ();
  tvx_validate_printf (nullptr, "hello\n");
  EXPECT_EQ (testing::internal::GetCapturedStderr (),
             "Could not open log file '" + bad + "' for writing: " + g_strerror (ENOENT) + "\nhello\n");
  EXPECT_EQ (read_file (log), "hello\n");
}

TEST_F (Outputs, ReinitialisationKeepsOpenFiles)
{
  std::string log = file ("c.log");
  g_setenv ("TVX_VALIDATE_FILE", log.c_str (), TRUE);
  tvx_validate_report_init ();
  tvx_validate_printf (nullptr, "before\n");
  // The same file is listed again. Were it opened twice or truncated here, "after" would appear
  // twice or "before" would be gone.
  tvx_validate_report_init ();
  tvx_validate_printf (nullptr, "after\n");
  EXPECT_EQ (read_file (log), "before\nafter\n");

  /* Dropped from the list: closed, and nothing more reaches it. */
  g_setenv ("TVX_VALIDATE_FILE", "stdout", TRUE);
  tvx_validate_report_init ();
  testing::internal::CaptureStdout ();
  tvx_validate_printf (nullptr, "elsewhere\n");
  EXPECT_EQ (testing::internal::GetCapturedStdout (), "elsewhere\n");
  EXPECT_EQ (read_file (log), "before\nafter\n");
}

TEST_F (Outputs, PrefixesNameTheSource)
{
  std::string log = file ("d.log");
  g_setenv ("TVX_VALIDATE_FILE", log.c_str (), TRUE);
  tvx_validate_report_init ();
  auto named = make_test_reporter ("videodec");
  auto unnamed = make_test_reporter (nullptr);
  auto object = tvx::sink_ref (TVX_OBJECT (g_object_new (named_obj_get_type (), "name", "fakesink0", nullptr)));
  tvx::RefPtr<GObject> plain (static_cast<GObject *> (g_object_new (G_TYPE_OBJECT, nullptr)));

  // The texts carry no line end of their own: each prefix starts with one. A null source has no
  // prefix, so "e" follows "d" on the same line.
  tvx_validate_printf (named.get (), "a");
  tvx_validate_printf (object.get (), "b");
  tvx_validate_printf (plain.get (), "c");
  tvx_validate_printf (unnamed.get (), "d");
  tvx_validate_printf (nullptr, "e\n");
  g_autofree char *plain_prefix = g_strdup_printf ("\n<GObject@%p> --> c", (void *) plain.get ());
  g_autofree char *unnamed_prefix = g_strdup_printf ("\n<TestReporter@%p> --> d", (void *) unnamed.get ());
  EXPECT_EQ (read_file (log), std::string ("\nvideodec --> a\nfakesink0 --> b") + plain_prefix + unnamed_prefix + "e\n");
}

TEST_F (Outputs, PositionAndSkipLines)
{
  std::string log = file ("e.log");
  g_setenv ("TVX_VALIDATE_FILE", log.c_str (), TRUE);
  tvx_validate_report_init ();
  // A position ends in a carriage return when standard output is a terminal and in a newline
  // otherwise, even though the text goes to a log file here, so the expectation asks the same
  // question.
  char end = isatty (STDOUT_FILENO) ? '\r' : '\n';
  // One second and 5 ns print as 0:00:01.000000005, and an unknown duration as all nines. The
  // copied text is handed over: the test does not free it.
  tvx_validate_print_position (TVX_SECOND + 5, TVX_CLOCK_TIME_NONE, 1.0, g_strdup ("buffering"));
  // 3723 s is 3600 + 2 * 60 + 3, hence 1:02:03, and 7200 s is 2:00:00.
  tvx_validate_print_position (3723 * TVX_SECOND, 7200 * TVX_SECOND, -2.5, nullptr);
  tvx_validate_skip_test ("no %s decoder", "h264");
  EXPECT_EQ (read_file (log), std::string ("<position: 0:00:01.000000005 duration: 99:99:99.999999999 speed: 1.000000 "
                                           "buffering/>")
                                  + end + "<position: 1:02:03.000000000 duration: 2:00:00.000000000 speed: -2.500000 />"
                                  + end + "ok 1 # SKIP no h264 decoder");
}

/* ---- the remote channel ---- */

/* A receiver on 127.0.0.1: a GSocketService on a main loop of its own thread,
 * one reading thread per connection. Connections are kept in accept order. */
class Receiver {
public:
  // CloseAtOnce and NeverRead apply to the first connection only; later ones are read in every
  // mode.
  enum class Mode { Read, CloseAtOnce, NeverRead };

  // The thread starts in the body and not in the initialiser list because loop_thread_ is declared
  // before lock_ and cv_, which run() uses. Once port_ is seen, the context, loop and service
  // exist as well, since run() publishes the port after making them.
  explicit Receiver (Mode mode) : mode_ (mode)
  {
    std::unique_lock guard (lock_);
    loop_thread_ = std::thread ([this] { run (); });
    cv_.wait (guard, [this] { return port_ != 0; });
  }

  // quit_cb is queued on the loop's context and runs in its thread. With that thread joined first,
  // no reader can be added while readers_ is walked without the lock. A reader ends when its
  // stream does, so a test has to de-initialise the report channel before its receiver goes out of
  // scope, or the join would not return.
  ~Receiver ()
  {
    g_main_context_invoke (context_, quit_cb, this);
    loop_thread_.join ();
    for (auto &t : readers_)
      t.join ();
    for (GSocketConnection *c : held_)
      g_object_unref (c);
  }

  std::string server () const { return "tcp://127.0.0.1:" + std::to_string (port_); }

  /* Frames of connection index, once the sender closed it. */
  std::vector<std::string> frames_when_closed (size_t index)
  {
    std::unique_lock guard (lock_);
    // The wait is bounded, so a sender that never closes fails the test after 20 seconds instead
    // of hanging it. The size is tested first because the connection may not have been accepted
    // yet.
    bool done = cv_.wait_for (guard, std::chrono::seconds (20), [this, index] {
      return conns_.size () > index && conns_[index].closed;
    });
    EXPECT_TRUE (done) << "connection " << index << " never closed";
    return done ? conns_[index].frames : std::vector<std::string> ();
  }

  /* Connects once more: as connections are accepted in order, every
   * connection made before this one has then been seen. */
  size_t connections_so_far ()
  {
    tvx::RefPtr<GSocketClient> client (g_socket_client_new ());
    tvx::RefPtr<GSocketConnection> marker (
        g_socket_client_connect_to_host (client.get (), "127.0.0.1", port_, nullptr, nullptr));
    EXPECT_NE (marker, nullptr);
    GOutputStream *out = g_io_stream_get_output_stream (G_IO_STREAM (marker.get ()));
    const char frame[] = { 0, 0, 0, 6, 'm', 'a', 'r', 'k', 'e', 'r' };
    g_output_stream_write_all (out, frame, sizeof frame, nullptr, nullptr, nullptr);
    g_io_stream_close (G_IO_STREAM (marker.get ()), nullptr, nullptr);
    std::unique_lock guard (lock_);
    size_t index = 0;
    // The lambda leaves index at the marker's place, which equals the number of connections
    // accepted before it. The marker keeps its slot in conns_, so later connections are numbered
    // after it.
    cv_.wait_for (guard, std::chrono::seconds (20), [this, &index] {
      for (index = 0; index < conns_.size (); index++)
        if (!conns_[index].frames.empty () && conns_[index].frames.back () == "marker")
          return true;
      return false;
    });
    return index;
  }

private:
  struct Conn {
    std::vector<std::string> frames;
    bool closed = false;
  };

  static gboolean quit_cb (gpointer data)
  {
    auto *self = static_cast<Receiver *> (data);
    g_socket_service_stop (self->service_);
    g_socket_listener_close (G_SOCKET_LISTENER (self->service_));
    g_main_loop_quit (self->loop_);
    return G_SOURCE_REMOVE;
  }

  static gboolean incoming_cb (GSocketService *, GSocketConnection *connection, GObject *, gpointer data)
  {
    auto *self = static_cast<Receiver *> (data);
    std::scoped_lock guard (self->lock_);
    // Readers get an index and not a pointer to their Conn, as conns_ may move its elements when
    // it grows.
    size_t index = self->conns_.size ();
    self->conns_.emplace_back ();
    if (self->mode_ == Mode::CloseAtOnce && index == 0) {
      g_io_stream_close (G_IO_STREAM (connection), nullptr, nullptr);
      self->conns_[index].closed = true;
    } else if (self->mode_ == Mode::NeverRead && index == 0) {
      self->held_.push_back (G_SOCKET_CONNECTION (g_object_ref (connection)));
    } else {
      // The signal only lends the connection, so the reader thread needs a reference of its own,
      // taken before the thread starts; read_frames drops it.
      g_object_ref (connection);
      self->readers_.emplace_back ([self, connection, index] { self->read_frames (connection, index); });
    }
    self->cv_.notify_all ();
    return TRUE;
  }

  void read_frames (GSocketConnection *connection, size_t index)
  {
    GInputStream *in = g_io_stream_get_input_stream (G_IO_STREAM (connection));
    for (;;) {
      guint8 header[4];
      gsize got = 0;
      // At the end of the stream read_all succeeds with fewer bytes than asked, so got has to be
      // checked too. A frame cut short is not recorded.
      if (!g_input_stream_read_all (in, header, 4, &got, nullptr, nullptr) || got != 4)
        break;
      // Bytes 0, 0, 1, 4 give 256 + 4 = 260. The casts keep a first byte of 128 or more from being
      // shifted into the sign bit of an int.
      guint32 n = (guint32 (header[0]) << 24) | (guint32 (header[1]) << 16) | (guint32 (header[2]) << 8) | header[3];
      std::string frame (n, '\0');
      if (!g_input_stream_read_all (in, frame.data (), n, &got, nullptr, nullptr) || got != n)
        break;
      std::scoped_lock guard (lock_);
      conns_[index].frames.push_back (std::move (frame));
      cv_.notify_all ();
    }
    g_object_unref (connection);
    std::scoped_lock guard (lock_);
    conns_[index].closed = true;
    cv_.notify_all ();
  }

  void run ()
  {
    context_ = g_main_context_new ();
    // Made the thread's default context before the service is created, so that connections are
    // accepted, and incoming_cb is called, in this thread.
    g_main_context_push_thread_default (context_);
    loop_ = g_main_loop_new (context_, FALSE);
    service_ = g_socket_service_new ();
    tvx::RefPtr<GInetAddress> local (g_inet_address_new_loopback (G_SOCKET_FAMILY_IPV4));
    // Port 0 lets the system pick a free port; effective then holds the one really bound.
    tvx::RefPtr<GSocketAddress> address (g_inet_socket_address_new (local.get (), 0));
    GSocketAddress *effective = nullptr;
    g_socket_listener_add_address (G_SOCKET_LISTENER (service_), address.get (), G_SOCKET_TYPE_STREAM,
                                   G_SOCKET_PROTOCOL_TCP, nullptr, &effective, nullptr);
    g_signal_connect (service_, "incoming", G_CALLBACK (incoming_cb), this);
    g_socket_service_start (service_);
    {
      // Published last: the constructor returns on this, and from then on other threads may use
      // context_ and service_.
      std::scoped_lock guard (lock_);
      port_ = g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (effective));
      cv_.notify_all ();
    }
    g_object_unref (effective);
    g_main_loop_run (loop_);
    g_object_unref (service_);
    g_main_loop_unref (loop_);
    g_main_context_pop_thread_default (context_);
    g_main_context_unref (context_);
  }

  Mode mode_;
  std::thread loop_thread_;
  GMainContext *context_ = nullptr;
  GMainLoop *loop_ = nullptr;
  GSocketService *service_ = nullptr;

  std::mutex lock_;
  std::condition_variable cv_;
  guint16 port_ = 0;                   // under lock_
  std::vector<Conn> conns_;            // under lock_
  std::vector<std::thread> readers_;   // under lock_
  std::vector<GSocketConnection *> held_;
};

class Remote : public Outputs {
protected:
  // The variables have to be in place before init, which makes the connection. A log file is set
  // as well, so that a test can tell which of the two got a message.
  void connect_to (const Receiver &receiver)
  {
    g_setenv ("TVX_VALIDATE_FILE", file ("remote.log").c_str (), TRUE);
    g_setenv ("TVX_VALIDATE_SERVER", receiver.server ().c_str (), TRUE);
    g_setenv ("TVX_VALIDATE_UUID", "run-42", TRUE);
    tvx_validate_report_init ();
  }
};

TEST_F (Remote, ReceiverGetsExactFramesInOrder)
{
  Receiver receiver (Receiver::Mode::Read);
  connect_to (receiver);
  auto reporter = make_test_reporter ("videodec0:src");
  auto report = tvx::take_ref (tvx_validate_report_new (
      tvx_validate_issue_from_id (g_quark_from_string ("buffer::after-eos")), reporter.get (), "late"));
  tvx::validate::remote_send (tvx::validate::report_to_json (report.get ()));
  tvx_validate_print_position (2 * TVX_SECOND, TVX_CLOCK_TIME_NONE, 1.5, nullptr);
  tvx_validate_skip_test ("no %s", "decoder");
  tvx_validate_report_deinit ();

  std::vector<std::string> frames = receiver.frames_when_closed (0);
  std::vector<std::string> expected = {
    "{\"uuid\":\"run-42\",\"started\":true}",
    "{\"type\":\"report\",\"issue-id\":\"buffer::after-eos\",\"summary\":\"buffer was received after EOS\","
    "\"level\":\"issue\",\"detected-on\":\"videodec0:src\",\"details\":\"late\"}",
    "{\"type\":\"position\",\"position\":2000000000,\"duration\":-1,\"speed\":1.5}",
    "{\"type\":\"skip-test\",\"details\":\"no decoder\"}",
  };
  EXPECT_EQ (frames, expected);
  /* With a receiver, skipping prints nothing. */
  EXPECT_EQ (read_file (files_[0]).find ("SKIP"), std::string::npos);
}

TEST_F (Remote, ReinitialisationKeepsTheOneConnection)
{
  Receiver receiver (Receiver::Mode::Read);
  connect_to (receiver);
  tvx_validate_report_init ();
  tvx_validate_report_init ();
  EXPECT_EQ (receiver.connections_so_far (), 1u);
  tvx_validate_report_deinit ();
  EXPECT_EQ (receiver.frames_when_closed (0).size (), 1u);

  /* After de-initialisation a new run connects again. */
  tvx_validate_report_init ();
  tvx_validate_report_deinit ();
  // Index 0 was the first run and index 1 the marker from connections_so_far, so the new run is
  // number 2.
  EXPECT_EQ (receiver.frames_when_closed (2), std::vector<std::string> { "{\"uuid\":\"run-42\",\"started\":true}" });
}

TEST_F (Remote, FramesFromManyThreadsStayWholeAndOrdered)
{
  Receiver receiver (Receiver::Mode::Read);
  connect_to (receiver);
  constexpr int n_threads = 8, per_thread = 250;
  std::vector<std::thread> threads;
  // Each frame tells its origin: thread 3 at step 7 sends position 3000007 and duration 3. Steps
  // stay below 1000000, so the threads' ranges do not overlap.
  for (int t = 0; t < n_threads; t++)
    threads.emplace_back ([t] {
      for (int i = 0; i < per_thread; i++)
        tvx_validate_print_position (TvxClockTime (t) * 1000000 + i, TvxClockTime (t), 1.0, nullptr);
    });
  for (auto &t : threads)
    t.join ();
  tvx_validate_report_deinit ();

  std::vector<std::string> frames = receiver.frames_when_closed (0);
  ASSERT_EQ (frames.size (), size_t (1 + n_threads * per_thread));
  std::vector<gint64> last (n_threads, -1);
  // Frame 0 is the introduction. Frames of different threads may mix freely, but within one thread
  // each position must be one above the last; as last starts at -1, the first has to be 0.
  for (size_t i = 1; i < frames.size (); i++) {
    g_autoptr (JsonNode) node = json_from_string (frames[i].c_str (), nullptr);
    ASSERT_NE (node, nullptr) << frames[i];
    JsonObject *obj = json_node_get_object (node);
    gint64 t = json_object_get_int_member (obj, "duration");
    gint64 position = json_object_get_int_member (obj, "position") - t * 1000000;
    ASSERT_TRUE (t >= 0 && t < n_threads);
    EXPECT_EQ (position, last[t] + 1) << "thread " << t;
    last[t] = position;
  }
}

TEST_F (Remote, ReceiverThatHangsUpLeavesTheRunUnharmed)
{
  Receiver receiver (Receiver::Mode::CloseAtOnce);
  connect_to (receiver);
  // The other end closes as soon as it accepts. Sending on must not end the process, and printing
  // has to work even after de-initialisation.
  for (int i = 0; i < 2000; i++)
    tvx_validate_print_position (i, 0, 1.0, nullptr);
  tvx_validate_skip_test ("gone");
  tvx_validate_report_deinit ();
  tvx_validate_printf (nullptr, "still printing\n");
  EXPECT_NE (read_file (files_[0]).find ("still printing\n"), std::string::npos);
}

TEST_F (Remote, ReceiverThatStopsReadingNeverBlocksTheRun)
{
  Receiver receiver (Receiver::Mode::NeverRead);
  connect_to (receiver);
  std::string big (64 * 1024, 'x');
  auto start = std::chrono::steady_clock::now ();
  // 400 strings of 64 KiB make 25 MiB. As nothing is read at the other end, deinit cannot wait for
  // full delivery and has to give up within its limit.
  for (int i = 0; i < 400; i++) { /* far more than the socket buffers hold */
    JsonNode *node = json_node_new (JSON_NODE_VALUE);
    json_node_set_string (node, big.c_str ());
    tvx::validate::remote_send (node);
  }
  auto queued = std::chrono::steady_clock::now ();
  tvx_validate_report_deinit ();
  auto closed = std::chrono::steady_clock::now ();
  EXPECT_LT (queued - start, std::chrono::seconds (5));
  EXPECT_LT (closed - queued, std::chrono::seconds (10));
}

TEST_F (Remote, NoChannelWithoutUuidOrWithABadServer)
{
  Receiver receiver (Receiver::Mode::Read);
  const struct {
    const char *server;
    const char *uuid;
  } cases[] = { { nullptr, "run" }, { "", "run" }, { "udp://127.0.0.1:1", "run" }, { "not a uri", "run" } };
  g_setenv ("TVX_VALIDATE_FILE", file ("bad.log").c_str (), TRUE);
  for (const auto &c : cases) {
    // A null server stands for the real receiver with the uuid left unset; that row's uuid text is
    // not used. The other rows have a uuid but no usable server.
    g_setenv ("TVX_VALIDATE_SERVER", c.server ? c.server : receiver.server ().c_str (), TRUE);
    if (c.server)
      g_setenv ("TVX_VALIDATE_UUID", c.uuid, TRUE);
    else
      g_unsetenv ("TVX_VALIDATE_UUID");
    tvx_validate_report_init ();
    tvx_validate_skip_test ("%s", c.server ? c.server : "no uuid");
    tvx_validate_report_deinit ();
  }
  // Without a channel, skip lines go to the log. They have no line end, so the four run together,
  // and text from earlier rounds has to survive the deinit and init in between.
  EXPECT_EQ (read_file (files_[0]),
             "ok 1 # SKIP no uuidok 1 # SKIP ok 1 # SKIP udp://127.0.0.1:1ok 1 # SKIP not a uri");
  EXPECT_EQ (receiver.connections_so_far (), 0u);
}

} // namespace
