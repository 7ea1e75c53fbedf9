/* The built oxli-demo-server, started as a process and spoken to over HTTP
 * as the desktop program would. Every wait is bounded and every server is
 * stopped by its process id. */

#include <archive.h>
#include <signal.h>

#include <map>
#include <optional>
#include <string>

#include "demo-http.h"
#include "mock-oxli.h"
#include "oxli-test.h"

namespace
{

// Bounds two different waits: a started server printing its address line, and a program under
// run_to_end closing its output. It is a ceiling for a slow machine, not an expected duration.
constexpr guint kStartTimeoutMs = 60000;
// Allowed once for a normal exit and once more after a forced kill, so wait_for_exit can take up
// to 40 seconds before it gives up.
constexpr guint kExitTimeoutMs = 20000;

// Removed from the child's environment before each start, so a value left in the caller's shell
// cannot change what a test sees. A switch the tests come to depend on belongs in this list too;
// other variables, such as TMPDIR, are inherited as they are.
constexpr const char *kSwitches[]
    = { "DEMO_APPROVE_AFTER",  "DEMO_EXTRA_GAMES", "DEMO_BIG_ARCHIVE_MB",
        "DEMO_NO_COLLECTIONS", "MOCK_OXLI_PORT",   "MOCK_OXLI_SLOW_LIBRARY_MS",
        "DEMO_TOKEN",          "DEMO_PAIRING_CODE" };

GSubprocessLauncher *
new_launcher (const std::map<std::string, std::string> &env)
{
  // Both streams are piped because the tests read both: the address line comes from standard
  // output, the messages from standard error. The launcher is handed to the caller, who owns it.
  GSubprocessLauncher *launcher = g_subprocess_launcher_new (static_cast<GSubprocessFlags> (
      G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
  // Clearing has to come before the loop below. The other way round, a test that passes
  // MOCK_OXLI_PORT would have its own value wiped again.
  for (const char *name : kSwitches)
    g_subprocess_launcher_unsetenv (launcher, name);
  // TRUE replaces an inherited value, which matters for names that are not in kSwitches, such as
  // the TMPDIR of the archive test.
  for (const auto &[name, value] : env)
    g_subprocess_launcher_setenv (launcher, name.c_str (), value.c_str (), TRUE);
  return launcher;
}

GSubprocess *
spawn (const std::map<std::string, std::string> &env, const std::vector<std::string> &args)
{
  // The launcher is needed just for the start; the returned process is a reference of its own that
  // the caller has to release. Null means the start failed and a test failure has already been
  // recorded, so callers just test for null and leave.
  g_autoptr (GSubprocessLauncher) launcher = new_launcher (env);
  // The array borrows the character data of args, so it must not outlive that vector. The program
  // path goes first, as argv[0].
  std::vector<const char *> argv = { DEMO_SERVER_PROGRAM };
  for (const auto &arg : args)
    argv.push_back (arg.c_str ());
  // The spawn call finds the end of the arguments by this null entry.
  argv.push_back (nullptr);
  g_autoptr (GError) error = nullptr;
  GSubprocess *process = g_subprocess_launcher_spawnv (launcher, argv.data (), &error);
  if (process == nullptr)
    ADD_FAILURE () << "cannot start " << DEMO_SERVER_PROGRAM << ": " << error->message;
  return process;
}

bool
wait_for_exit (GSubprocess *process, guint timeout_ms)
{
  // Becomes true when the main loop delivers the end of the process. The result is true for a
  // process that ended by itself within the time, and false for one that had to be killed.
  bool done = false;
  // The callback writes to a local through its address, so it has to run while this function is
  // still on the stack. The unary plus turns the lambda into the plain function pointer GIO takes,
  // which is also why it captures nothing and gets its target through the data argument.
  g_subprocess_wait_async (
      process, nullptr,
      +[] (GObject *, GAsyncResult *, gpointer data) { *static_cast<bool *> (data) = true; },
      &done);
  if (oxli_test_run_until ([&] { return done; }, timeout_ms))
    return true;
  // After the kill the same pending wait is awaited again: the process is then reaped, and the
  // callback gets to write to done before the local goes away. The result stays false, because the
  // process did not stop by itself.
  g_subprocess_force_exit (process);
  oxli_test_run_until ([&] { return done; }, timeout_ms);
  return false;
}

/* A program that is expected to stop by itself: its exit status, standard
 * output and standard error. */
struct Finished
{
  // Stays -1 when the program did not start or was ended by a signal. A real exit status lies
  // between 0 and 255, so the two cannot be confused.
  int status = -1;
  std::string out;
  std::string err;
};

Finished
run_to_end (const std::map<std::string, std::string> &env, const std::vector<std::string> &args)
{
  // Returned with its defaults when the start fails, so the caller's checks run on status -1 and
  // two empty texts.
  Finished finished;
  g_autoptr (GSubprocess) process = spawn (env, args);
  if (process == nullptr)
    return finished;
  // Shared with the callback by address, so it must live until done is set. The two texts are
  // allocated by GLib and freed at the end of this function.
  struct Output
  {
    bool done = false;
    char *out = nullptr;
    char *err = nullptr;
  } output;
  // Reads both pipes side by side until they close. Reading one to its end before the other could
  // leave the child blocked on a full pipe, with neither side moving on.
  g_subprocess_communicate_utf8_async (
      process, nullptr, nullptr,
      +[] (GObject *source, GAsyncResult *result, gpointer data) {
        auto *o = static_cast<Output *> (data);
        // The error is not asked for, as done is set either way: a failed read ends the wait just
        // as a good one does.
        g_subprocess_communicate_utf8_finish (G_SUBPROCESS (source), result, &o->out, &o->err,
                                              nullptr);
        o->done = true;
      },
      &output);
  if (!oxli_test_run_until ([&] { return output.done; }, kStartTimeoutMs))
    {
      // The failure is noted first and the run then brought to an end: killing the program closes
      // its ends of the pipes, which lets the pending read complete and fill in output before it
      // is used.
      ADD_FAILURE () << "the program did not stop by itself";
      g_subprocess_force_exit (process);
      oxli_test_run_until ([&] { return output.done; }, kExitTimeoutMs);
    }
  // Closed pipes do not yet mean a reaped process, and GLib allows the exit status to be asked for
  // only after the process has been waited for.
  wait_for_exit (process, kExitTimeoutMs);
  // False for a process that died from a signal, which has no exit status; finished.status then
  // keeps its -1.
  if (g_subprocess_get_if_exited (process))
    finished.status = g_subprocess_get_exit_status (process);
  // The pointers can still be null here, and a std::string must not be built from a null pointer.
  finished.out = output.out ? output.out : "";
  finished.err = output.err ? output.err : "";
  g_free (output.out);
  g_free (output.err);
  return finished;
}

/* A running demo server. */
class DemoServer
{
public:
  // Starts the program and returns once its first output line has arrived, since that line is
  // where the address is found. The port, the URL and the HTTP client are all derived from it, so
  // nothing can be sent before this wait is over.
  explicit DemoServer (const std::map<std::string, std::string> &env = {},
                       const std::vector<std::string> &args = {})
  {
    process_ = spawn (env, args);
    // Leaves process_ null, which the destructor takes as nothing to stop.
    if (process_ == nullptr)
      return;
    GInputStream *out = g_subprocess_get_stdout_pipe (process_);
    // Just the first line is wanted. Releasing this wrapper closes the pipe beneath it, the
    // default for GIO's filter streams, so no later standard output can be read through process_.
    g_autoptr (GDataInputStream) lines = g_data_input_stream_new (out);
    struct Line
    {
      // Kept apart from text because a server that ends without printing completes the read with a
      // null text. Testing the pointer alone would then wait for the full time-out.
      bool done = false;
      char *text = nullptr;
    } line;
    // An asynchronous read lets the main loop run meanwhile, so the wait below can be bounded; a
    // blocking read would hang with a silent server.
    g_data_input_stream_read_line_async (
        lines, G_PRIORITY_DEFAULT, nullptr,
        +[] (GObject *source, GAsyncResult *result, gpointer data) {
          auto *l = static_cast<Line *> (data);
          l->text = g_data_input_stream_read_line_finish (G_DATA_INPUT_STREAM (source), result,
                                                          nullptr, nullptr);
          l->done = true;
        },
        &line);
    if (!oxli_test_run_until ([&] { return line.done; }, kStartTimeoutMs))
      ADD_FAILURE () << "no address line within " << kStartTimeoutMs << " ms";
    line_ = line.text ? line.text : "";
    g_free (line.text);

    const std::string prefix = "Demo Oxli server at ";
    // With any other first line url_ and port_ keep their empty values, and line() still shows
    // what was printed.
    if (line_.starts_with (prefix))
      url_ = line_.substr (prefix.size ());
    size_t colon = url_.rfind (':');
    if (colon != std::string::npos)
      port_ = static_cast<guint16> (g_ascii_strtoull (url_.c_str () + colon + 1, nullptr, 10));
    http_ = std::make_unique<DemoHttp> (url_);
  }

  ~DemoServer ()
  {
    /* A clean exit also says the server met no sanitizer or leak report. */
    if (process_ && !stopped_)
      {
        // Gives a test that never calls stop() a check of the exit status as well. The message is
        // built only when the comparison fails, and by then stop() has ended the process, so
        // reading its error output reaches an end.
        EXPECT_EQ (stop (SIGTERM), 0) << error_output ();
      }
    g_clear_object (&process_);
  }

  /* Sends @signal and waits for the end; the exit status, or -1. */
  int stop (int signal)
  {
    // Set before the outcome is known, so the destructor does not signal a second time even if
    // this attempt fails.
    stopped_ = true;
    // The client goes first, and its connections with it, before the server is told to stop. After
    // this http() has no client to return, so requests belong before stop().
    http_.reset ();
    g_subprocess_send_signal (process_, signal);
    if (!wait_for_exit (process_, kExitTimeoutMs))
      {
        ADD_FAILURE () << "the server did not stop on signal " << signal;
        return -1;
      }
    // A zero here needs a server that handles the signal and returns normally. One that simply
    // dies from SIGTERM has not exited in this sense and yields -1.
    return g_subprocess_get_if_exited (process_) ? g_subprocess_get_exit_status (process_) : -1;
  }

  /* What the server wrote to standard error; read once it has stopped. */
  std::string error_output ()
  {
    std::string text;
    char block[4096];
    gssize n = 0;
    GInputStream *err = g_subprocess_get_stderr_pipe (process_);
    // Blocks until the pipe closes, which is why the server must have ended. Zero marks the end
    // and a negative number an error, so n has to be signed. The bytes are consumed: a second call
    // would return nothing.
    while ((n = g_input_stream_read (err, block, sizeof block, nullptr, nullptr)) > 0)
      text.append (block, n);
    return text;
  }

  const std::string &line () const { return line_; }
  const std::string &url () const { return url_; }
  guint16 port () const { return port_; }
  // Usable from a successful start until stop(), which destroys the client.
  DemoHttp &http () { return *http_; }

private:
  GSubprocess *process_ = nullptr;
  bool stopped_ = false;
  std::string line_;
  std::string url_;
  guint16 port_ = 0;
  // Owned here and released by stop() ahead of the signal, not left to the destruction of the
  // members.
  std::unique_ptr<DemoHttp> http_;
};

/* Sends @request as it stands, so paths reach the server unnormalised, and
 * returns the whole answer. The server runs in another process, so blocking
 * here is fine; the socket's time-out bounds it. */
std::string
raw_request (guint16 port, const std::string &request)
{
  g_autoptr (GSocketClient) client = g_socket_client_new ();
  // In seconds, and applied to each blocking socket operation rather than to the exchange as a
  // whole.
  g_socket_client_set_timeout (client, 20);
  g_autoptr (GError) error = nullptr;
  g_autoptr (GSocketConnection) connection
      = g_socket_client_connect_to_host (client, "127.0.0.1", port, nullptr, &error);
  // Failures come back as text in round brackets. A real answer starts with "HTTP/", so a caller
  // can tell them apart by the first character.
  if (connection == nullptr)
    return "(no connection: " + std::string (error->message) + ")";
  GOutputStream *out = g_io_stream_get_output_stream (G_IO_STREAM (connection));
  if (!g_output_stream_write_all (out, request.data (), request.size (), nullptr, nullptr, &error))
    return "(write failed: " + std::string (error->message) + ")";
  std::string answer;
  char block[65536];
  GInputStream *in = g_io_stream_get_input_stream (G_IO_STREAM (connection));
  gssize n = 0;
  // Reads until the server closes the connection, so the request should ask for "Connection:
  // close". On a connection kept open the last read would sit out the time-out before the answer
  // is returned.
  while ((n = g_input_stream_read (in, block, sizeof block, nullptr, nullptr)) > 0)
    answer.append (block, n);
  return answer;
}

std::string
status_line (const std::string &answer)
{
  // For "HTTP/1.1 404 Not Found\r\n..." this gives the text before the first line break. Without a
  // line break find returns npos, and substr then gives the whole text, so the bracketed failures
  // of raw_request pass through unchanged.
  return answer.substr (0, answer.find ("\r\n"));
}

/* A free loopback port, found by binding one and letting it go. */
guint16
free_port (GSocket **keep = nullptr)
{
  g_autoptr (GSocket) socket
      = g_socket_new (G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  g_autoptr (GInetAddress) loopback = g_inet_address_new_loopback (G_SOCKET_FAMILY_IPV4);
  // Port 0 lets the system choose a free one; the number is known only after the bind, from the
  // socket's local address.
  g_autoptr (GSocketAddress) any = g_inet_socket_address_new (loopback, 0);
  // Zero reports failure, and the callers assert against it before they use the number.
  if (!g_socket_bind (socket, any, FALSE, nullptr) || !g_socket_listen (socket, nullptr))
    return 0;
  g_autoptr (GSocketAddress) bound = g_socket_get_local_address (socket, nullptr);
  guint16 port = g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (bound));
  // The extra reference keeps the socket listening after this function returns, so the port stays
  // taken for as long as the caller holds it. Without keep the last reference goes here and the
  // port is free again.
  if (keep)
    *keep = static_cast<GSocket *> (g_object_ref (socket));
  return port;
}

/* Start, address line and stop */

TEST (DemoProgram, PrintsItsLoopbackAddressAndStopsCleanlyOnSignals)
{
  for (int signal : { SIGTERM, SIGINT })
    {
      DemoServer server;
      // Anchored at both ends, so anything printed before or after the address on that line fails
      // the test. The address has to be the numeric loopback one, not a host name.
      g_autoptr (GRegex) form = g_regex_new ("^Demo Oxli server at http://127\\.0\\.0\\.1:[0-9]+$",
                                             G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT, nullptr);
      EXPECT_TRUE (g_regex_match (form, server.line ().c_str (), G_REGEX_MATCH_DEFAULT, nullptr))
          << server.line ();
      EXPECT_EQ (server.http ().send ("GET", "/api/heartbeat", nullptr).status, 200u);
      // Stopped by hand because the destructor sends just SIGTERM; this is the one place where
      // SIGINT is tried.
      EXPECT_EQ (server.stop (signal), 0) << "signal " << signal;
    }
}

TEST (DemoProgram, ListensOnTheChosenPort)
{
  guint16 port = free_port ();
  ASSERT_NE (port, 0);
  DemoServer server ({ { "MOCK_OXLI_PORT", std::to_string (port) } });
  EXPECT_EQ (server.url (), "http://127.0.0.1:" + std::to_string (port));
  EXPECT_EQ (server.http ().send ("GET", "/api/heartbeat", nullptr).status, 200u);
}

TEST (DemoProgram, StopsWhenItCannotListen)
{
  // Held for the whole loop, so the first value names a port that is really in use. The other two
  // fail earlier in kind: one is no number, and 70000 is above 65535, the highest port.
  g_autoptr (GSocket) taken = nullptr;
  guint16 port = free_port (&taken);
  ASSERT_NE (port, 0);
  for (const std::string &value :
       { std::to_string (port), std::string ("seventy"), std::string ("70000") })
    {
      Finished finished = run_to_end ({ { "MOCK_OXLI_PORT", value } }, {});
      // A program killed after the time-out would pass this check with its -1; the check of the
      // message is what ties the failure to the start itself.
      EXPECT_NE (finished.status, 0) << value;
      EXPECT_TRUE (finished.err.starts_with ("Could not start the mock server: ")) << finished.err;
      EXPECT_EQ (finished.out, "") << value;
    }
}

TEST (DemoProgram, RefusesBadArguments)
{
  OxliTempDir tmp;
  // A path that exists but is a regular file, to show that being present is not enough.
  oxli_test_write_file (tmp.file ("file.png"), "x");
  struct Case
  {
    std::vector<std::string> args;
    int status;
    const char *message;
  };
  // Status 1 stands for one argument that cannot be used, 2 for the wrong number of arguments. The
  // last case passes a valid folder twice, so the count is the sole thing wrong with it.
  const Case cases[] = {
    { { tmp.file ("missing") }, 1, "does not exist or is not a folder" },
    { { tmp.file ("file.png") }, 1, "does not exist or is not a folder" },
    { { tmp.path (), tmp.path () }, 2, "Usage:" },
  };
  for (const auto &c : cases)
    {
      Finished finished = run_to_end ({}, c.args);
      EXPECT_EQ (finished.status, c.status) << c.args[0];
      EXPECT_NE (finished.err.find (c.message), std::string::npos) << finished.err;
      EXPECT_EQ (finished.out, "");
    }
}

TEST (DemoProgram, StopsWhenTheArchivesCannotBeMade)
{
  /* The 7z writer needs a temporary file. */
  Finished finished = run_to_end ({ { "TMPDIR", "/nonexistent/oxli-demo" } }, {});
  EXPECT_EQ (finished.status, 1);
  EXPECT_NE (finished.err.find (
                 "Could not set up the demo catalogue: Could not make the 7z archive of game 12"),
             std::string::npos)
      << finished.err;
  // No address line may have been printed: the catalogue has to be complete before the server
  // announces itself.
  EXPECT_EQ (finished.out, "");
}

TEST (DemoProgram, ClampsHugeSwitchesWithAMessage)
{
  // The first value does not fit in 32 bits. The poll that follows is still pending, which shows
  // the count was held at the maximum and did not wrap round to a small one.
  DemoServer server (
      { { "DEMO_APPROVE_AFTER", "99999999999999" }, { "DEMO_BIG_ARCHIVE_MB", "0" } });
  EXPECT_EQ (server.http ().send ("POST", "/api/auth/device/token", nullptr).detail (),
             "authorization_pending");
  // Has to come before error_output(), which reads until the server has closed its end.
  EXPECT_EQ (server.stop (SIGTERM), 0);
  EXPECT_NE (
      server.error_output ().find ("DEMO_APPROVE_AFTER is more than 4294967295; using 4294967295"),
      std::string::npos);
}

/* Sign-in */

TEST (DemoProgram, DeviceApprovalPollingEndsWithAWorkingToken)
{
  DemoServer server ({ { "DEMO_APPROVE_AFTER", "2" } });
  DemoHttp &http = server.http ();
  DemoReply init = http.send ("POST", "/api/auth/device/init", nullptr, "{\"name\":\"pc\"}",
                              "application/json");
  ASSERT_EQ (init.status, 201u);
  std::string code = json_object_get_string_member (init.object (), "device_code");
  std::string body = "{\"device_code\":\"" + code + "\"}";

  std::optional<std::string> token;
  int polls = 0;
  // Ten is just a stop for a server that never approves. With an approval count of 2, polls one
  // and two are pending and the third brings the token, so the loop ends with polls at 3.
  while (!token && polls < 10)
    {
      polls++;
      DemoReply poll
          = http.send ("POST", "/api/auth/device/token", nullptr, body, "application/json");
      if (poll.status == 200)
        token = json_object_get_string_member (poll.object (), "access_token");
      else
        {
          EXPECT_EQ (poll.detail (), "authorization_pending");
        }
    }
  ASSERT_TRUE (token.has_value ());
  EXPECT_EQ (polls, 3);
  // The token is used as received, which proves that the server accepts what it hands out.
  std::string bearer = "Bearer " + *token;
  DemoReply me = http.send ("GET", "/api/users/me", bearer.c_str ());
  EXPECT_STREQ (json_object_get_string_member (me.object (), "username"), "zandrel");
}

TEST (DemoProgram, PairingCodeAndCredentialSwitches)
{
  {
    // The inner scope ends this server, and checks its exit status, before the second one starts.
    DemoServer server;
    DemoReply pair
        = server.http ().send ("POST", "/api/client-tokens/exchange", nullptr,
                               "{\"code\":\"" MOCK_OXLI_PAIRING_CODE "\"}", "application/json");
    ASSERT_EQ (pair.status, 200u);
    EXPECT_STREQ (json_object_get_string_member (pair.object (), "raw_token"), MOCK_OXLI_TOKEN);
    EXPECT_EQ (server.http ().get ("/api/users/me").status, 200u);
  }
  DemoServer server ({ { "DEMO_TOKEN", "oxd_custom" }, { "DEMO_PAIRING_CODE", "13572468" } });
  DemoReply pair = server.http ().send ("POST", "/api/client-tokens/exchange", nullptr,
                                        "{\"code\":\"13572468\"}", "application/json");
  ASSERT_EQ (pair.status, 200u);
  EXPECT_STREQ (json_object_get_string_member (pair.object (), "raw_token"), "oxd_custom");
  // get() sends the built-in token. The server above accepted it; this one was given another and
  // must refuse it.
  EXPECT_EQ (server.http ().get ("/api/users/me").status, 401u);
  EXPECT_EQ (server.http ().send ("GET", "/api/users/me", "Bearer oxd_custom").status, 200u);
}

/* Library */

TEST (DemoProgram, ServesTheCatalogueInPages)
{
  // Seven extra games and a total of 23 mean sixteen in the basic catalogue.
  DemoServer server ({ { "DEMO_EXTRA_GAMES", "7" } });
  DemoHttp &http = server.http ();
  DemoReply platforms = http.get ("/api/platforms");
  ASSERT_EQ (json_array_get_length (platforms.array ()), 5u);
  EXPECT_EQ (json_object_get_int_member (json_array_get_object_element (platforms.array (), 1),
                                         "rom_count"),
             5);

  std::string ids;
  // Offsets 0, 10 and 20 give pages of 10, 10 and 3 games. Joining their ids shows a game that is
  // repeated or lost where two pages meet.
  for (int offset = 0; offset < 30; offset += 10)
    {
      DemoReply page = http.get ("/api/roms?offset=" + std::to_string (offset)
                                 + "&limit=10&order_by=name&order_dir=asc");
      EXPECT_EQ (json_object_get_int_member (page.object (), "total"), 23);
      JsonArray *items = json_object_get_array_member (page.object (), "items");
      for (guint i = 0; i < json_array_get_length (items); i++)
        ids += std::to_string (
                   json_object_get_int_member (json_array_get_object_element (items, i), "id"))
               + " ";
    }
  EXPECT_EQ (ids, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 ");
  EXPECT_EQ (json_array_get_length (http.get ("/api/collections").array ()), 3u);
  EXPECT_EQ (json_array_get_length (http.get ("/api/collections/smart").array ()), 1u);
  EXPECT_EQ (http.send_json ("PUT", "/api/roms/15/props?update_last_played=true", "{}").status,
             200u);
}

TEST (DemoProgram, GameArchivesOpenWithTheirEntries)
{
  DemoServer server ({ { "DEMO_BIG_ARCHIVE_MB", "2" } });
  DemoHttp &http = server.http ();
  DemoReply zip = http.get ("/api/roms/1/content/Starfall%20Odyssey%20(USA).zip?purpose=play");
  ASSERT_EQ (zip.status, 200u);
  EXPECT_EQ (zip.content_type, "application/octet-stream");
  DemoArchiveListing starfall = demo_read_archive (zip.body);
  ASSERT_EQ (starfall.error, "");
  EXPECT_EQ (starfall.format, ARCHIVE_FORMAT_ZIP);
  // Fatal on a mismatch, because the next two checks index the entries by position.
  ASSERT_EQ (demo_archive_paths (starfall), "starfall.sfc|README.txt");
  // The switch counts in units of 1048576 bytes, so a value of 2 asks for at least 2097152 bytes
  // in the game entry.
  EXPECT_GE (starfall.items[0].content.size (), 2u * 1048576);
  EXPECT_EQ (starfall.items[1].content, "Thanks for playing!");

  DemoArchiveListing echoes = demo_read_archive (
      http.get ("/api/roms/12/content/Echoes%20of%20the%20Deep%20(USA).7z").body);
  ASSERT_EQ (echoes.error, "");
  EXPECT_EQ (echoes.format, ARCHIVE_FORMAT_7ZIP);
  EXPECT_EQ (demo_archive_paths (echoes), "Echoes of the Deep.bin|Echoes of the Deep.cue");
}

/* Saves, states and sync */

TEST (DemoProgram, SavesAndStatesGoUpAndComeBackByteForByte)
{
  DemoServer server;
  DemoHttp &http = server.http ();
  // The length is given because the first byte is zero; without it the string would end before it
  // began. The last two bytes are not valid UTF-8, so any handling as text would show.
  const std::string save_bytes ("\x00\x01save\xff\xfe", 8);
  g_autoptr (SoupMultipart) save_form
      = demo_file_form ("saveFile", "Crystal Caverns (Europe).srm", save_bytes);
  DemoReply uploaded = http.send_form (
      "POST", "/api/saves?rom_id=3&slot=autosave&device_id=dev&overwrite=false", save_form);
  ASSERT_EQ (uploaded.status, 200u) << uploaded.body;
  gint64 save_id = json_object_get_int_member (uploaded.object (), "id");
  // The number is also the one in the stored name below: a save in a slot is kept as "v", its id,
  // a space and the name sent.
  EXPECT_EQ (save_id, 113);
  EXPECT_STREQ (json_object_get_string_member (uploaded.object (), "file_name"),
                "v113 Crystal Caverns (Europe).srm");
  EXPECT_EQ (http.get ("/api/saves/" + std::to_string (save_id) + "/content?device_id=dev").body,
             save_bytes);

  DemoReply listed = http.get ("/api/saves?rom_ids=3&rom_ids=12");
  EXPECT_EQ (json_array_get_length (listed.array ()), 4u);

  // More than 64 KiB, so the body does not fit in one buffer of that common size.
  const std::string state_bytes (70000, '\x7f');
  g_autoptr (SoupMultipart) state_form
      = demo_file_form ("stateFile", "Crystal Caverns (Europe).state1", state_bytes);
  DemoReply state
      = http.send_form ("POST", "/api/states?rom_id=3&emulator=snes9x&device_id=dev", state_form);
  ASSERT_EQ (state.status, 200u);
  gint64 state_id = json_object_get_int_member (state.object (), "id");
  EXPECT_EQ (http.get ("/api/states/" + std::to_string (state_id) + "/content").body, state_bytes);

  /* The server save of game 1 against a local copy of another hash. */
  DemoReply negotiation = http.send_json (
      "POST", "/api/sync/negotiate",
      "{\"device_id\":\"dev\",\"saves\":[{\"rom_id\":1,\"file_name\":\"Starfall Odyssey "
      "(USA).srm\","
      "\"slot\":\"autosave\",\"emulator\":null,\"content_hash\":\"0123\",\"updated_at\":\"2026-01-"
      "02T00:00:00Z\","
      "\"file_size_bytes\":4},{\"rom_id\":3,\"file_name\":\"Crystal Caverns "
      "(Europe).srm\",\"slot\":\"autosave\","
      "\"content_hash\":\""
          + std::string (json_object_get_string_member (uploaded.object (), "content_hash"))
          + "\"}],\"rom_ids\":[1,3,12]}");
  ASSERT_EQ (negotiation.status, 200u) << negotiation.body;
  JsonArray *ops = json_object_get_array_member (negotiation.object (), "operations");
  std::string actions;
  for (guint i = 0; i < json_array_get_length (ops); i++)
    actions += json_object_get_string_member (json_array_get_object_element (ops, i), "action")
               + std::string (" ");
  // Game 1 exists on both sides with different hashes and nothing in common recorded, hence the
  // conflict. Game 3 carries the hash just uploaded by the same device, so nothing is to be done.
  // Game 12 appears only in rom_ids, so its server save is offered.
  EXPECT_EQ (actions, "conflict no_op download ");
  gint64 session = json_object_get_int_member (negotiation.object (), "session_id");
  DemoReply complete
      = http.send_json ("POST", "/api/sync/sessions/" + std::to_string (session) + "/complete",
                        "{\"operations_completed\":2,\"operations_failed\":0}");
  EXPECT_EQ (complete.status, 200u);
}

TEST (DemoProgram, CollectionsEditAndCanBeForbidden)
{
  {
    DemoServer server;
    DemoHttp &http = server.http ();
    g_autoptr (SoupMultipart) create = soup_multipart_new (SOUP_FORM_MIME_TYPE_MULTIPART);
    soup_multipart_append_form_string (create, "name", "Oxli Desktop settings");
    soup_multipart_append_form_string (create, "description", "");
    DemoReply created
        = http.send_form ("POST", "/api/collections?is_public=false&is_favorite=false", create);
    ASSERT_EQ (created.status, 200u) << created.body;
    std::string path = "/api/collections/"
                       + std::to_string (json_object_get_int_member (created.object (), "id"));

    g_autoptr (SoupMultipart) update = soup_multipart_new (SOUP_FORM_MIME_TYPE_MULTIPART);
    // The repeated 3 is dropped and the order of first appearance kept, so [3,1,3] becomes 3,1 and
    // the count 2.
    soup_multipart_append_form_string (update, "rom_ids", "[3,1,3]");
    soup_multipart_append_form_string (update, "description", "{\"oxli-desktop-settings\":1}");
    DemoReply updated = http.send_form ("PUT", path, update);
    EXPECT_EQ (demo_join_ints (json_object_get_array_member (updated.object (), "rom_ids")), "3,1");
    EXPECT_EQ (json_object_get_int_member (updated.object (), "rom_count"), 2);
    // The three collections of the catalogue and the new one; after the deletion the count is back
    // at three.
    EXPECT_EQ (json_array_get_length (http.get ("/api/collections").array ()), 4u);
    EXPECT_EQ (http.send ("DELETE", path, DemoHttp::bearer ()).body, "null");
    EXPECT_EQ (json_array_get_length (http.get ("/api/collections").array ()), 3u);
  }
  DemoServer server ({ { "DEMO_NO_COLLECTIONS", "" } });
  for (const char *path : { "/api/collections", "/api/collections/smart" })
    {
      DemoReply reply = server.http ().get (path);
      EXPECT_EQ (reply.status, 403u) << path;
      EXPECT_EQ (reply.detail (), "Forbidden");
    }
  // The refusal is limited to the collection routes; the rest of the library still answers.
  EXPECT_EQ (server.http ().get ("/api/platforms").status, 200u);
}

TEST (DemoProgram, SlowGameListIsHeldAndSurvivesItsClientLeaving)
{
  DemoServer server ({ { "MOCK_OXLI_SLOW_LIBRARY_MS", "200" } });
  /* A client that gives up at once: its answer has nowhere to go. */
  g_autoptr (GSocketClient) client = g_socket_client_new ();
  g_autoptr (GSocketConnection) leaving
      = g_socket_client_connect_to_host (client, "127.0.0.1", server.port (), nullptr, nullptr);
  ASSERT_NE (leaving, nullptr);
  std::string request
      = "GET /api/roms HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " MOCK_OXLI_TOKEN "\r\n\r\n";
  g_output_stream_write_all (g_io_stream_get_output_stream (G_IO_STREAM (leaving)), request.data (),
                             request.size (), nullptr, nullptr, nullptr);
  // The request is on its way and its answer held back for 200 ms, so the server finds the
  // connection closed when it comes to reply.
  g_io_stream_close (G_IO_STREAM (leaving), nullptr, nullptr);

  /* Answered after its own delay, so after the abandoned one's. */
  DemoReply page = server.http ().get ("/api/roms?limit=2");
  ASSERT_EQ (page.status, 200u);
  EXPECT_EQ (json_array_get_length (json_object_get_array_member (page.object (), "items")), 2u);
  EXPECT_EQ (server.http ().send ("GET", "/api/heartbeat", nullptr).status, 200u);
  EXPECT_EQ (server.stop (SIGTERM), 0);
}

/* Bad input */

TEST (DemoProgram, BadInputIsRefusedPolitely)
{
  DemoServer server;
  DemoHttp &http = server.http ();
  struct Case
  {
    const char *method;
    const char *path;
    const char *authorization;
    const char *body;
    guint status;
    const char *detail;
  };
  const std::string wrong = "Bearer oxd_" + std::string (64, '0');
  // Capitals matter in the details: "Not found" comes from a route that knows the kind of thing
  // asked for, "Not Found" from a path that matches no route. The twenty-digit collection number
  // does not fit in 64 bits and ends up as the latter, while 999 gives "Collection not found".
  const Case cases[] = {
    { "POST", "/api/sync/negotiate", DemoHttp::bearer (), "{\"device_id\":", 422, "Invalid body" },
    { "POST", "/api/sync/negotiate", DemoHttp::bearer (), "[1,2]", 422, "Invalid body" },
    { "POST", "/api/client-tokens/exchange", nullptr, "\x01\x02", 404, "Unknown or expired code" },
    { "GET", "/api/saves/999/content", DemoHttp::bearer (), "", 404, "Not found" },
    { "GET", "/api/states/999/content", DemoHttp::bearer (), "", 404, "Not found" },
    { "PUT", "/api/collections/999", DemoHttp::bearer (), "", 404, "Collection not found" },
    { "DELETE", "/api/collections/99999999999999999999", DemoHttp::bearer (), "", 404,
      "Not Found" },
    { "PUT", "/api/roms/999/props", DemoHttp::bearer (), "{}", 404, "ROM not found" },
    { "GET", "/api/roms/999/content/x.zip", DemoHttp::bearer (), "", 404,
      "ROM has no file to download" },
    { "GET", "/api/platforms", nullptr, "", 401, "Not authenticated" },
    { "GET", "/api/platforms", wrong.c_str (), "", 401, "Not authenticated" },
    { "POST", "/api/saves?rom_id=1", DemoHttp::bearer (), "not a form", 400,
      "saveFile is required" },
  };
  for (const auto &c : cases)
    {
      // A content type is sent only along with a body, so the cases with an empty one go out as
      // plain requests.
      DemoReply reply = http.send (c.method, c.path, c.authorization, c.body,
                                   *c.body ? "application/json" : nullptr);
      EXPECT_EQ (reply.status, c.status) << c.method << " " << c.path;
      EXPECT_EQ (reply.detail (), c.detail) << c.method << " " << c.path;
    }
  // One server takes every case in turn, so this answer shows that none of them brought it down.
  EXPECT_EQ (http.send ("GET", "/api/heartbeat", nullptr).status, 200u);
}

TEST (DemoProgram, CoverFolderServesOnlyWhatIsInside)
{
  OxliTempDir tmp;
  oxli_test_write_file (tmp.file ("covers/oxli/resources/roms/1/cover/small.png"), "COVER");
  // Placed beside the served folder, so a single step up from it would reach the file.
  oxli_test_write_file (tmp.file ("SECRET.txt"), "SECRET");
  DemoServer server ({}, { tmp.file ("covers") });
  EXPECT_EQ (
      server.http ().send ("GET", "/assets/oxli/resources/roms/1/cover/small.png", nullptr).body,
      "COVER");
  EXPECT_EQ (
      server.http ().send ("GET", "/assets/oxli/resources/roms/2/cover/small.png", nullptr).status,
      404u);

  for (const char *target :
       { "/assets/../SECRET.txt", "/assets/%2e%2e/SECRET.txt", "/assets/..%2fSECRET.txt",
         "/assets/%2e%2e%2fSECRET.txt", "/assets/oxli/../../SECRET.txt",
         "/assets/%252e%252e/SECRET.txt", "/assets/..\\SECRET.txt", "/assets//../SECRET.txt",
         "/assets/oxli/resources/../../../SECRET.txt" })
    {
      std::string answer
          = raw_request (server.port (), std::string ("GET ") + target
                                             + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      // A failed connection holds no secret either, so without this check it would count as a
      // pass.
      EXPECT_FALSE (answer.starts_with ("(")) << target << ": " << answer;
      // The file holds just "SECRET", so a leak shows as that word before a line break or at the
      // very end of the answer. A plain search would also hit an error page that repeats the
      // requested path, where ".txt" follows.
      EXPECT_EQ (answer.find ("SECRET\r\n"), std::string::npos) << target;
      EXPECT_FALSE (answer.ends_with ("SECRET")) << target << ": " << status_line (answer);
    }
}

} // namespace
