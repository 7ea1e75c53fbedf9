#include "oxli-test-keyring.h"

#include <csignal>
#include <functional>
#include <string>

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "oxli-test-home.h"
#include "oxli-test.h"

namespace
{

bool
secret_service_owned ()
{
  g_autoptr (GDBusConnection) bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
  g_autoptr (GVariant) reply = g_dbus_connection_call_sync (
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new ("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE ("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr)
    g_variant_get (reply, "(b)", &owned);
  return owned;
}

/* The bus name comes without any event in this process's main context. */
bool
poll_until (const std::function<bool ()> &done)
{
  guint tick
      = g_timeout_add (20, +[] (gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = oxli_test_run_until (done, 20000);
  g_source_remove (tick);
  return held;
}

} // namespace

void
OxliTestKeyring::start ()
{
  std::string runtime = oxli_test_home ().root + "/keyring-runtime";
  g_mkdir_with_parents (runtime.c_str (), 0700);
  g_autoptr (GSubprocessLauncher) launcher = g_subprocess_launcher_new (
      GSubprocessFlags (G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE
                        | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  g_subprocess_launcher_setenv (launcher, "XDG_RUNTIME_DIR", runtime.c_str (), TRUE);
  /* A new keyring, which the daemon makes the default. */
  for (const char *name : { "login.keyring", "user.keystore" })
    g_unlink ((oxli_test_home ().data + "/keyrings/" + name).c_str ());
  g_autoptr (GError) error = nullptr;
  daemon_ = g_subprocess_launcher_spawn (launcher, &error, "gnome-keyring-daemon", "--foreground",
                                         "--components=secrets", "--unlock", nullptr);
  ASSERT_NE (daemon_, nullptr) << "cannot start gnome-keyring-daemon: " << error->message;
  GOutputStream *in = g_subprocess_get_stdin_pipe (daemon_);
  g_output_stream_write_all (in, "test-password", 13, nullptr, nullptr, nullptr);
  g_output_stream_close (in, nullptr, nullptr);
  ASSERT_TRUE (poll_until (secret_service_owned)) << "the keyring never came up";
  /* libsecret keeps its connection to the service it met first. */
  secret_service_disconnect ();
}

OxliTestKeyring::~OxliTestKeyring ()
{
  if (daemon_ == nullptr)
    return;
  g_subprocess_send_signal (daemon_, SIGTERM);
  g_subprocess_wait (daemon_, nullptr, nullptr);
  g_object_unref (daemon_);
  poll_until ([] { return !secret_service_owned (); });
  secret_service_disconnect ();
}
