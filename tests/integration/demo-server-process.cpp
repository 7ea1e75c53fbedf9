/*
 * Starts the demo server as a child process, learns its address from the first line it prints, and
 * stops it again in the destructor. The asynchronous read and wait are driven by
 * oxli_test_run_until, which watches flags on the stack that the callbacks set. Problems are
 * recorded as test failures and not thrown, so a test has to look at base_url() before it uses the
 * server.
 */
#include "demo-server-process.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "oxli-test.h"

namespace
{

constexpr const char *address_prefix = "Demo Oxli server at ";

/* Switches that must not leak in from the environment of whoever runs the
 * tests. */
constexpr const char *server_switches[] = {
  "DEMO_APPROVE_AFTER", "DEMO_EXTRA_GAMES",          "DEMO_BIG_ARCHIVE_MB", "DEMO_NO_COLLECTIONS",
  "MOCK_OXLI_PORT",     "MOCK_OXLI_SLOW_LIBRARY_MS", "DEMO_TOKEN",          "DEMO_PAIRING_CODE",
};

} // namespace

OxliDemoServerProcess::OxliDemoServerProcess (const std::map<std::string, std::string> &env,
                                              const std::vector<std::string> &args)
{
  g_autoptr (GSubprocessLauncher) launcher
      = g_subprocess_launcher_new (G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  // Clearing comes before setting, so a switch that the test passes in @env still takes effect.
  for (const char *name : server_switches)
    g_subprocess_launcher_unsetenv (launcher, name);
  for (const auto &[name, value] : env)
    g_subprocess_launcher_setenv (launcher, name.c_str (), value.c_str (), TRUE);

  g_autoptr (GError) error = nullptr;
  std::vector<const char *> argv = { DEMO_SERVER_PROGRAM };
  for (const auto &arg : args)
    argv.push_back (arg.c_str ());
  // spawnv needs a null at the end; the pointers before it borrow from @args, which outlives the
  // call.
  argv.push_back (nullptr);
  process_ = g_subprocess_launcher_spawnv (launcher, argv.data (), &error);
  if (process_ == nullptr)
    {
      ADD_FAILURE () << "cannot start the demo server: " << error->message;
      return;
    }

  g_autoptr (GDataInputStream) out
      = g_data_input_stream_new (g_subprocess_get_stdout_pipe (process_));
  struct
  {
    bool done = false;
    char *line = nullptr;
  } read;
  g_data_input_stream_read_line_async (
      out, G_PRIORITY_DEFAULT, nullptr,
      +[] (GObject *source, GAsyncResult *result, gpointer data) {
        auto *r = static_cast<decltype (read) *> (data);
        r->line = g_data_input_stream_read_line_finish (G_DATA_INPUT_STREAM (source), result,
                                                        nullptr, nullptr);
        r->done = true;
      },
      &read);
  if (!oxli_test_run_until ([&] { return read.done; }, 60000))
    {
      ADD_FAILURE () << "the demo server printed no address";
      // Killing the server closes its end of the pipe, which lets the pending read finish. The
      // second wait gives the callback its chance to run while the struct it writes to is still on
      // the stack.
      g_subprocess_force_exit (process_);
      oxli_test_run_until ([&] { return read.done; }, 5000);
    }

  g_autofree char *line = read.line;
  // What follows the prefix is taken as the address unchanged; another line, or none, leaves
  // base_url_ empty.
  if (line != nullptr && g_str_has_prefix (line, address_prefix))
    base_url_ = line + strlen (address_prefix);
  else
    ADD_FAILURE () << "unexpected first line from the demo server: " << (line ? line : "(none)");
}

OxliDemoServerProcess::~OxliDemoServerProcess ()
{
  if (process_ == nullptr)
    return;
  // SIGTERM asks for an orderly end: the server must then exit by itself with status 0, and a
  // death by the signal counts as a failure too.
  g_subprocess_send_signal (process_, SIGTERM);
  bool exited = false;
  g_subprocess_wait_async (
      process_, nullptr,
      +[] (GObject *, GAsyncResult *, gpointer data) { *static_cast<bool *> (data) = true; },
      &exited);
  if (!oxli_test_run_until ([&] { return exited; }, 20000))
    {
      ADD_FAILURE () << "the demo server did not stop";
      g_subprocess_force_exit (process_);
      oxli_test_run_until ([&] { return exited; }, 5000);
    }
  else
    EXPECT_TRUE (g_subprocess_get_if_exited (process_)
                 && g_subprocess_get_exit_status (process_) == 0)
        << "the demo server failed";
  g_object_unref (process_);
}
