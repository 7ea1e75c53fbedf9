/* The token store against a real gnome-keyring daemon on a private bus, and
 * its private file when there is no Secret Service at all. The bus has an
 * empty service folder, so nothing is ever activated behind the test's back
 * (the stock session bus would start the user's own, locked keyring). */

#include "oxli-secrets.h"

#include "oxli-test.h"
#include "oxli-test-home.h"
#include "oxli-test-http-server.h"

#include <glib/gstdio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace
{

/* The private bus and the keyring daemon on it, for the whole program. */
class KeyringPeer
{
public:
  // The bus runs in all three states and only the daemon differs: none, one whose keyring is open,
  // or one that has a keyring on disk but got no password.
  enum State
  {
    ABSENT,
    UNLOCKED,
    LOCKED,
  };

  // Failures here end the program through g_error, as no test could run without the bus. The
  // daemon is not started yet, which matches the initial ABSENT in state_.
  KeyringPeer ()
  {
    std::string services = home_.file ("services");
    g_mkdir_with_parents (services.c_str (), 0700);
    std::string config = home_.file ("bus.conf");
    oxli_test_write_file (config, "<busconfig><type>session</type>"
                                  "<listen>unix:tmpdir=/tmp</listen>"
                                  "<servicedir>"
                                      + services
                                      + "</servicedir>"
                                        "<policy context=\"default\"><allow send_destination=\"*\" "
                                        "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                        "<allow own=\"*\"/></policy></busconfig>");

    g_autoptr (GError) error = nullptr;
    std::string config_arg = "--config-file=" + config;
    // With --nofork the bus stays the direct child, so bus_ can kill and reap it. The address goes
    // to descriptor 1, the pipe read below.
    bus_ = g_subprocess_new (G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--nofork",
                             "--print-address=1", config_arg.c_str (), nullptr);
    if (bus_ == nullptr)
      g_error ("cannot start dbus-daemon: %s", error->message);
    g_autoptr (GDataInputStream) out
        = g_data_input_stream_new (g_subprocess_get_stdout_pipe (bus_));
    // Blocks until the bus prints its address. If the bus exits first, the line is null with no
    // error set, so the message below does not touch error.
    g_autofree char *address = g_data_input_stream_read_line (out, nullptr, nullptr, &error);
    if (address == nullptr)
      g_error ("dbus-daemon gave no address");

    std::string runtime = home_.file ("runtime");
    g_mkdir_with_parents (runtime.c_str (), 0700);
    // Must happen before the first g_bus_get_sync, which reads the variable once and then shares
    // that connection. The daemon and secret-tool inherit both variables, which keeps them away
    // from the user's session.
    g_setenv ("DBUS_SESSION_BUS_ADDRESS", address, TRUE);
    g_setenv ("XDG_RUNTIME_DIR", runtime.c_str (), TRUE);
  }

  // The daemon goes first, because stop_daemon still asks the bus whether the name is free. home_
  // is destroyed after this body, when neither process uses its folder any more.
  ~KeyringPeer ()
  {
    stop_daemon ();
    g_subprocess_force_exit (bus_);
    g_subprocess_wait (bus_, nullptr, nullptr);
    g_object_unref (bus_);
  }

  std::string data_dir () const { return oxli_test_home ().data; }

  // Asking for the current state does nothing, so keyring items can survive from one test to the
  // next; SecretsTest::server gives each test its own address for that reason.
  void become (State state)
  {
    if (state == state_)
      return;
    // Each change passes through having no daemon. That is all ABSENT needs, so it has no branch
    // of its own.
    stop_daemon ();
    if (state == UNLOCKED)
      start_daemon (true);
    if (state == LOCKED)
      {
        /* A keyring made in an earlier run, not unlocked in this one. A
         * collection locked while the daemon runs would send change signals
         * that race with the test. */
        start_daemon (true);
        stop_daemon ();
        start_daemon (false);
      }
    state_ = state;
  }

private:
  /* The daemon's name comes and goes without any event in this process's
   * main context, so the check is polled. */
  static bool poll_until (const std::function<bool ()> &done)
  {
    // The callback does no work. Firing every 20 ms wakes the main context, so the condition is
    // looked at again even when nothing else happens there.
    guint tick
        = g_timeout_add (20, +[] (gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = oxli_test_run_until (done);
    // The callback asks to continue, so the source would run on for the rest of the program if it
    // were not removed here, whether or not the condition held.
    g_source_remove (tick);
    return held;
  }

  GDBusConnection *bus () { return g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, nullptr); }

  // Asks the bus itself rather than the secret service, so the question works with no daemon
  // running. A failed call counts as not owned.
  bool service_owned ()
  {
    g_autoptr (GDBusConnection) connection = bus ();
    g_autoptr (GVariant) reply = g_dbus_connection_call_sync (
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new ("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE ("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // The "b" format writes a gboolean, which is int-sized; a C++ bool would be too small for it.
    gboolean owned = FALSE;
    if (reply != nullptr)
      g_variant_get (reply, "(b)", &owned);
    return owned;
  }

  /* With @unlock a new keyring, which the daemon makes the default. */
  void start_daemon (bool unlock)
  {
    g_autoptr (GError) error = nullptr;
    if (unlock)
      {
        // Must come before the daemon starts, so that it makes a fresh keyring and items from an
        // earlier UNLOCKED period are gone. On the first run the files do not exist and the failed
        // unlink is ignored. The other branch keeps them, since LOCKED needs a keyring on disk.
        std::string keyrings = data_dir () + "/keyrings";
        for (const char *name : { "login.keyring", "user.keystore" })
          g_unlink ((keyrings + "/" + name).c_str ());
        daemon_ = g_subprocess_new (G_SUBPROCESS_FLAGS_STDIN_PIPE, &error, "gnome-keyring-daemon",
                                    "--foreground", "--components=secrets", "--unlock", nullptr);
      }
    else
      daemon_ = g_subprocess_new (G_SUBPROCESS_FLAGS_NONE, &error, "gnome-keyring-daemon",
                                  "--foreground", "--components=secrets", nullptr);
    // The streamed text is evaluated only when the assertion fails, and then g_subprocess_new has
    // set error.
    ASSERT_NE (daemon_, nullptr) << "cannot start gnome-keyring-daemon: " << error->message;
    if (unlock)
      {
        GOutputStream *in = g_subprocess_get_stdin_pipe (daemon_);
        // 13 is the length of the text without its terminating zero. The daemon reads the password
        // up to end of file, so the close below is what lets it go on.
        g_output_stream_write_all (in, "test-password", 13, nullptr, nullptr, nullptr);
        g_output_stream_close (in, nullptr, nullptr);
      }
    // Starting the process is not enough: until the name is owned, a store would find no service
    // and the test would see the ABSENT behaviour.
    ASSERT_TRUE (poll_until ([this] { return service_owned (); }));
    /* libsecret keeps its connection to the service it met first. */
    secret_service_disconnect ();
  }

  void stop_daemon ()
  {
    if (daemon_ == nullptr)
      return;
    // SIGTERM lets the daemon shut down in order, and the wait reaps it. Clearing daemon_
    // afterwards makes a second call, such as the one from the destructor, a no-op.
    g_subprocess_send_signal (daemon_, SIGTERM);
    g_subprocess_wait (daemon_, nullptr, nullptr);
    g_clear_object (&daemon_);
    // The bus may notice the lost connection a little after the process is gone. Without this wait
    // the next start_daemon could take the old owner for the new daemon.
    poll_until ([this] { return !service_owned (); });
    secret_service_disconnect ();
  }

  OxliTempDir home_;
  GSubprocess *bus_ = nullptr;
  GSubprocess *daemon_ = nullptr;
  State state_ = ABSENT;
};

KeyringPeer *peer;

class PeerEnvironment : public testing::Environment
{
public:
  // Built here and not as a static object, so the processes start when the test run does. The
  // tests may use peer between SetUp and TearDown.
  void SetUp () override { peer = new KeyringPeer (); }
  void TearDown () override
  {
    delete peer;
    peer = nullptr;
  }
};

// The variable exists so that the registration runs during static initialisation. googletest owns
// the environment and deletes it.
const auto *const peer_environment = testing::AddGlobalTestEnvironment (new PeerEnvironment);

/* The item of @server as secret-tool, a separate program, sees it: its
 * fields ("label", "secret", "schema", "attribute.server"), empty when there
 * is none. */
std::map<std::string, std::string>
item_from_outside (const std::string &server)
{
  g_autofree char *out = nullptr;
  g_autofree char *err = nullptr;
  const char *argv[] = { "secret-tool", "search", "--all", "server", server.c_str (), nullptr };
  g_autoptr (GError) error = nullptr;
  // The exit status is not asked for, so a search without a match just leaves the map empty.
  if (!g_spawn_sync (nullptr, const_cast<char **> (argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                     nullptr, &out, &err, nullptr, &error))
    {
      ADD_FAILURE () << "cannot run secret-tool: " << error->message;
      return {};
    }
  std::map<std::string, std::string> fields;
  /* It prints the attributes on its standard error. */
  g_autofree char *both = g_strconcat (out, "\n", err, nullptr);
  g_auto (GStrv) lines = g_strsplit (both, "\n", -1);
  // Each line is cut at its first " = ": "secret = abc" gives the key "secret" and, three
  // characters on, the value "abc". Lines without it are skipped, and emplace keeps the first
  // value of a repeated key.
  for (char **line = lines; *line != nullptr; line++)
    if (const char *eq = strstr (*line, " = "))
      fields.emplace (std::string (*line, eq - *line), eq + 3);
  return fields;
}

std::string
token_folder ()
{
  return peer->data_dir () + "/oxli-desktop";
}

/* Named by the first 16 hex digits of the SHA-256 of the exact address. */
std::string
token_file (const std::string &server)
{
  g_autofree char *hash = g_compute_checksum_for_string (G_CHECKSUM_SHA256, server.c_str (), -1);
  return token_folder () + "/token-" + std::string (hash, 16);
}

// Gives 0 when the file is missing, so a comparison with 0600 or 0700 fails. The mask drops the
// file type: 0100600 becomes 0600.
guint
mode_of (const std::string &path)
{
  GStatBuf st;
  if (g_stat (path.c_str (), &st) != 0)
    return 0;
  return st.st_mode & 0777;
}

class SecretsTest : public testing::Test
{
protected:
  /* Every test starts without the program's data folder. */
  void SetUp () override { remove_folder (token_folder ()); }

  // Not recursive: it deletes plain files and then the folder. A missing folder is no problem, as
  // the results are ignored.
  static void remove_folder (const std::string &path)
  {
    if (GDir *dir = g_dir_open (path.c_str (), 0, nullptr))
      {
        while (const char *name = g_dir_read_name (dir))
          g_unlink ((path + "/" + name).c_str ());
        g_dir_close (dir);
      }
    g_rmdir (path.c_str ());
  }

  /* A server address of this test alone, so items of other tests never
   * get in the way. */
  static std::string server (const char *suffix = "")
  {
    // Non-null only while a test runs, so call this from a test body. The suffix gives one test
    // several addresses.
    const auto *info = testing::UnitTest::GetInstance ()->current_test_info ();
    return std::string ("https://") + info->name () + ".example" + suffix;
  }

  static gboolean store (const std::string &url, const char *token, GError **error)
  {
    // The waiter lives on the stack and its address goes to the callback, so wait must return
    // before this function does.
    OxliTestWaiter waiter;
    oxli_secrets_store_async (url.c_str (), token, nullptr, OxliTestWaiter::callback, &waiter);
    return oxli_secrets_store_finish (waiter.wait (), error);
  }

  /* The token, nothing, or (with @error set) a failure. */
  static std::optional<std::string> lookup (const std::string &url, GError **error)
  {
    OxliTestWaiter waiter;
    oxli_secrets_lookup_async (url.c_str (), nullptr, OxliTestWaiter::callback, &waiter);
    // Null stands for both nothing stored and a failure; callers tell them apart by error.
    g_autofree char *token = oxli_secrets_lookup_finish (waiter.wait (), error);
    if (token == nullptr)
      return std::nullopt;
    return std::string (token);
  }

  static gboolean clear (const std::string &url, GError **error)
  {
    OxliTestWaiter waiter;
    oxli_secrets_clear_async (url.c_str (), nullptr, OxliTestWaiter::callback, &waiter);
    return oxli_secrets_clear_finish (waiter.wait (), error);
  }
};

TEST_F (SecretsTest, KeyringRoundTripKeepsLabelAndAttribute)
{
  peer->become (KeyringPeer::UNLOCKED);
  g_autoptr (GError) error = nullptr;
  std::string url = server ();

  ASSERT_TRUE (store (url, "tok-round-trip", &error)) << error->message;
  auto item = item_from_outside (url);
  EXPECT_EQ (item["label"], "Oxli token for " + url);
  EXPECT_EQ (item["secret"], "tok-round-trip");
  EXPECT_EQ (item["schema"], "app.oxli.Desktop.Token");
  EXPECT_EQ (item["attribute.server"], url);
  EXPECT_FALSE (oxli_secrets_in_file (url.c_str ()));
  EXPECT_FALSE (g_file_test (token_folder ().c_str (), G_FILE_TEST_EXISTS));

  EXPECT_EQ (lookup (url, &error), "tok-round-trip");
  EXPECT_EQ (error, nullptr);

  EXPECT_TRUE (clear (url, &error));
  EXPECT_TRUE (item_from_outside (url).empty ());
  EXPECT_EQ (lookup (url, &error), std::nullopt);
  EXPECT_EQ (error, nullptr);
}

TEST_F (SecretsTest, KeyringStoreRemovesAnEarlierFile)
{
  peer->become (KeyringPeer::UNLOCKED);
  std::string url = server ();
  oxli_test_write_file (token_file (url), "tok-old");
  // Proves that token_file names the file the store looks for; otherwise the later EXPECT_FALSE
  // could pass for the wrong reason.
  ASSERT_TRUE (oxli_secrets_in_file (url.c_str ()));

  g_autoptr (GError) error = nullptr;
  ASSERT_TRUE (store (url, "tok-new", &error)) << error->message;
  EXPECT_FALSE (oxli_secrets_in_file (url.c_str ()));
  EXPECT_EQ (item_from_outside (url)["secret"], "tok-new");
}

TEST_F (SecretsTest, WithoutSecretServiceTheTokenGoesToAPrivateFile)
{
  peer->become (KeyringPeer::ABSENT);
  std::string url = server ();
  g_autoptr (GError) error = nullptr;
  {
    // The scope ends with the store, so the message is expected from it and not from the lookup or
    // the clears below.
    OxliExpectLog logged (nullptr, G_LOG_LEVEL_MESSAGE, "; keeping the token in a private file");
    ASSERT_TRUE (store (url, "tok-in-file", &error)) << error->message;
  }
  EXPECT_TRUE (oxli_secrets_in_file (url.c_str ()));
  EXPECT_EQ (oxli_test_read_file (token_file (url)), "tok-in-file");
  EXPECT_EQ (mode_of (token_file (url)), 0600u);
  EXPECT_EQ (mode_of (token_folder ()), 0700u);

  EXPECT_EQ (lookup (url, &error), "tok-in-file");

  EXPECT_TRUE (clear (url, &error));
  EXPECT_FALSE (oxli_secrets_in_file (url.c_str ()));
  /* Nothing left, and still no keyring: clearing again is no failure. */
  EXPECT_TRUE (clear (url, &error));
  EXPECT_EQ (error, nullptr);
}

TEST_F (SecretsTest, LockedKeyringFailsTheStoreAndWritesNoFile)
{
  peer->become (KeyringPeer::LOCKED);
  std::string url = server ();
  g_autoptr (GError) error = nullptr;

  // Unlike an absent service, a locked keyring must not lead to the file: the store fails, and
  // SetUp has removed the folder, so finding it would mean the store made it.
  EXPECT_FALSE (store (url, "tok-locked", &error));
  ASSERT_NE (error, nullptr);
  EXPECT_STRNE (error->message, "");
  EXPECT_FALSE (oxli_secrets_in_file (url.c_str ()));
  EXPECT_FALSE (g_file_test (token_folder ().c_str (), G_FILE_TEST_EXISTS));
}

TEST_F (SecretsTest, FileContentsAreReadTrimmed)
{
  /* A keyring without an item for the address: the file decides. */
  peer->become (KeyringPeer::UNLOCKED);
  struct Case
  {
    const char *contents;
    std::optional<std::string> token;
    const char *why;
  };
  const Case cases[] = {
    { "tok-line\n", "tok-line", "an editor's trailing newline is not part of the token" },
    { " \t\n", std::nullopt, "a blank file counts as nothing stored" },
    { "", std::nullopt, "so does an empty one" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.why);
      std::string url = server ();
      // The address is the same in each round, so this write replaces the previous contents. For "
      // \t\n" trimming leaves nothing, and the lookup gives no token and no error.
      oxli_test_write_file (token_file (url), c.contents);
      g_autoptr (GError) error = nullptr;
      EXPECT_EQ (lookup (url, &error), c.token);
      EXPECT_EQ (error, nullptr);
    }
}

TEST_F (SecretsTest, FileBesideAnItemWinsAndTheItemGoes)
{
  peer->become (KeyringPeer::UNLOCKED);
  std::string url = server ();
  g_autoptr (GError) error = nullptr;
  // The order matters: a store into the keyring removes the file, so the file has to be written
  // afterwards for both to exist.
  ASSERT_TRUE (store (url, "tok-keyring", &error)) << error->message;
  oxli_test_write_file (token_file (url), "tok-file");

  // The lookup also deletes the keyring item before it completes, so the next line can check
  // without waiting.
  EXPECT_EQ (lookup (url, &error), "tok-file");
  EXPECT_TRUE (item_from_outside (url).empty ());
}

TEST_F (SecretsTest, StoreRightAfterClearKeepsTheNewToken)
{
  struct Case
  {
    KeyringPeer::State state;
    const char *path;
    const char *why;
  };
  const Case cases[] = {
    { KeyringPeer::UNLOCKED, "/keyring", "in the keyring" },
    { KeyringPeer::ABSENT, "/file", "in the file" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.why);
      peer->become (c.state);
      std::string url = server (c.path);
      // Optional because just the file case logs a message; it lives to the end of the round and
      // so spans both stores.
      std::optional<OxliExpectLog> logged;
      if (c.state == KeyringPeer::ABSENT)
        logged.emplace (nullptr, G_LOG_LEVEL_MESSAGE, "private file");
      g_autoptr (GError) error = nullptr;
      ASSERT_TRUE (store (url, "tok-first", &error));

      /* A sign-out and a sign-in, neither waiting for the other. */
      OxliTestWaiter cleared, stored;
      // Both operations start before the main context runs again. They must take effect in call
      // order, or a late clear would delete the second token.
      oxli_secrets_clear_async (url.c_str (), nullptr, OxliTestWaiter::callback, &cleared);
      oxli_secrets_store_async (url.c_str (), "tok-second", nullptr, OxliTestWaiter::callback,
                                &stored);
      EXPECT_TRUE (oxli_secrets_clear_finish (cleared.wait (), nullptr));
      EXPECT_TRUE (oxli_secrets_store_finish (stored.wait (), nullptr));

      EXPECT_EQ (lookup (url, &error), "tok-second");
    }
}

TEST_F (SecretsTest, ClearInFlightKeepsTheApplicationRunning)
{
  peer->become (KeyringPeer::UNLOCKED);
  std::string url = server ();
  ASSERT_TRUE (store (url, "tok-quit", nullptr));

  g_autoptr (GApplication) app
      = g_application_new ("app.oxli.SecretsTest", G_APPLICATION_NON_UNIQUE);
  struct State
  {
    std::string url;
    bool cleared = false;
  } state{ url };
  // The handler opens no window and takes no hold itself, so the run would end right after
  // activation unless the pending clear keeps the application alive. state is on the stack and
  // outlives the run.
  g_signal_connect (app, "activate", G_CALLBACK (+[] (GApplication *, gpointer data) {
                      auto *state = static_cast<State *> (data);
                      /* The window closes at once after a sign-out. */
                      oxli_secrets_clear_async (
                          state->url.c_str (), nullptr,
                          +[] (GObject *, GAsyncResult *result, gpointer data) {
                            static_cast<State *> (data)->cleared
                                = oxli_secrets_clear_finish (result, nullptr);
                          },
                          data);
                    }),
                    &state);
  EXPECT_EQ (g_application_run (app, 0, nullptr), 0);
  // Read after the run has returned: true means the callback came before the application quit.
  EXPECT_TRUE (state.cleared);
  EXPECT_TRUE (item_from_outside (url).empty ());
}

TEST_F (SecretsTest, AddressesDifferingByATrailingSlashGetTwoFiles)
{
  peer->become (KeyringPeer::ABSENT);
  std::string plain = server (), slashed = server ("/");
  g_autoptr (GError) error = nullptr;
  {
    OxliExpectLog first (nullptr, G_LOG_LEVEL_MESSAGE, "private file");
    OxliExpectLog second (nullptr, G_LOG_LEVEL_MESSAGE, "private file");
    ASSERT_TRUE (store (plain, "tok-plain", &error));
    ASSERT_TRUE (store (slashed, "tok-slashed", &error));
  }
  // The name is a hash of the exact text, so one extra slash changes it; with a shared file the
  // second store would overwrite the first token.
  EXPECT_NE (token_file (plain), token_file (slashed));
  EXPECT_EQ (oxli_test_read_file (token_file (plain)), "tok-plain");
  EXPECT_EQ (oxli_test_read_file (token_file (slashed)), "tok-slashed");
  EXPECT_EQ (lookup (slashed, &error), "tok-slashed");
}

} // namespace
