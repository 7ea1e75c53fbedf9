/* The application object: its settings schema lookup, single instance,
 * notifications, games running, the background hold, the controls file and
 * the shutdown order. The program runs both in this process (its object
 * driven from inside g_application_run) and as a process of its own. */

#include "config.h"

#include <functional>
#include <string>
#include <vector>

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <json-glib/json-glib.h>

#include "demo-server-process.h"
#include "fault-proxy.h"
#include "oxli-application-private.h"
#include "oxli-application.h"
#include "oxli-gamepad.h"
#include "oxli-session-private.h"
#include "oxli-session.h"
#include "oxli-test-application.h"
#include "oxli-test-desktop.h"
#include "oxli-test-home.h"
#include "oxli-test.h"
#include "oxli-theme-manager.h"

namespace
{

auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop (true));

constexpr const char *demo_token
    = "oxd_7c1e9a4f2b8d6053e1a9c4f7b2d8e6a0c3f5b9d1e7a2c4f6b8d0e3a5c7f9b1d2";

// The folder in the test's private home where the tests plant and look for controls.json.
std::string
config_dir ()
{
  return oxli_test_home ().config + "/oxli-desktop";
}

// Builds a ROM from a hand-made JSON object instead of fetching it from a server. Only the id and
// the name vary, and the caller owns the result.
OxliRom *
make_rom (gint64 id, const char *name)
{
  g_autoptr (JsonObject) object = json_object_new ();
  json_object_set_int_member (object, "id", id);
  json_object_set_string_member (object, "name", name);
  json_object_set_string_member (object, "fs_name", "game.gba");
  json_object_set_int_member (object, "platform_id", 1);
  json_object_set_string_member (object, "platform_slug", "gba");
  return oxli_rom_new_from_json (object, nullptr);
}

// Gives the settings object that the application's session itself uses, so a test's write acts on
// the running application. The callers do not unreference it.
GSettings *
app_settings (OxliApplication *app)
{
  return oxli_session_get_settings (oxli_application_get_session (app));
}

/* A stand-in for the desktop's notification service on the test's bus. */
class NotificationService
{
public:
  // One AddNotification call as it was received. A key that the notification lacks leaves its
  // field empty.
  struct Sent
  {
    std::string id, title, body, default_action;
  };

  // Exports the object before asking for the name, so a client that sees the name owned also finds
  // the object behind it.
  NotificationService ()
  {
    static const char xml[] = "<node><interface name='org.gtk.Notifications'>"
                              "<method name='AddNotification'><arg type='s' direction='in'/>"
                              "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
                              "</method><method name='RemoveNotification'>"
                              "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
                              "</method></interface></node>";
    g_autoptr (GDBusNodeInfo) info = g_dbus_node_info_new_for_xml (xml, nullptr);
    connection_ = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
    // GDBus calls this handler from the main context the object was registered in, so sent grows
    // only while a test iterates that context, and it needs no lock.
    static const GDBusInterfaceVTable vtable = {
      +[] (GDBusConnection *, const char *, const char *, const char *, const char *method,
           GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
        auto *self = static_cast<NotificationService *> (data);
        // RemoveNotification skips this block and leaves sent as it is, so a notification that was
        // withdrawn still counts as sent.
        if (g_str_equal (method, "AddNotification"))
          {
            const char *app = nullptr, *id = nullptr;
            g_autoptr (GVariant) dict = nullptr;
            // The two ids are borrowed from parameters, while dict is a new reference that the
            // autoptr drops. Sent copies the text, so nothing in it depends on the call after the
            // handler returns.
            g_variant_get (parameters, "(&s&s@a{sv})", &app, &id, &dict);
            GVariantDict d;
            g_variant_dict_init (&d, dict);
            const char *title = "", *body = "", *action = "";
            // A failed lookup leaves its variable alone, so the empty string set above stands in
            // for a missing key.
            g_variant_dict_lookup (&d, "title", "&s", &title);
            g_variant_dict_lookup (&d, "body", "&s", &body);
            g_variant_dict_lookup (&d, "default-action", "&s", &action);
            self->sent.push_back ({ id, title, body, action });
            g_variant_dict_clear (&d);
          }
        // Each call has to be answered, which also releases the invocation. Null is the empty
        // reply, right for both methods because neither has an out argument.
        g_dbus_method_invocation_return_value (invocation, nullptr);
      },
      nullptr,
      nullptr,
    };
    // The registration holds its own reference to the interface description, so the parsed node
    // can be freed when the constructor returns.
    registration_
        = g_dbus_connection_register_object (connection_, "/org/gtk/Notifications",
                                             info->interfaces[0], &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection (connection_, "org.gtk.Notifications",
                                           G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                           nullptr);
    // Owning a name is asynchronous: the call above only starts the request. The main context has
    // to run until the bus reports an owner, or the application could start with no service to
    // talk to.
    oxli_test_run_until ([&] { return has_owner (); });
  }

  // Gives up the name before the object, the reverse of the constructor, so the name is not left
  // without its object.
  ~NotificationService ()
  {
    g_bus_unown_name (owner_);
    g_dbus_connection_unregister_object (connection_, registration_);
    g_clear_object (&connection_);
  }

  std::vector<Sent> sent;

private:
  // Asks the bus daemon itself. A failed call leaves owned at FALSE, so it reads as "not yet" and
  // the constructor goes on waiting.
  bool has_owner ()
  {
    g_autoptr (GVariant) reply = g_dbus_connection_call_sync (
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new ("(s)", "org.gtk.Notifications"), G_VARIANT_TYPE ("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr)
      g_variant_get (reply, "(b)", &owned);
    return owned;
  }

  GDBusConnection *connection_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
};

// Each test starts from reset settings, so a key that one test writes, such as auto-sync or
// controls-baseline, does not reach the next.
class Application : public ::testing::Test
{
protected:
  void SetUp () override { oxli_test_reset_settings (); }
};

/* The program as a process of its own. */

struct ProgramRun
{
  // Stays -1 when the program could not be started and is set to -1 when it did not exit normally.
  // Real exit codes run from 0 to 255, so the two cannot be confused.
  int status = -1;
  std::string out, err;
};

// Runs a program to its end and collects its exit status and output. The wait iterates this
// process's main context instead of blocking, so an application running in the test itself can go
// on answering the child. while_running is called once, after reading has begun and before the
// wait, and may iterate the context too.
ProgramRun
run_program (const std::string &program, const std::vector<std::string> &args,
             const std::vector<std::pair<std::string, std::string>> &env = {},
             const std::function<void (GSubprocess *)> &while_running = nullptr)
{
  g_autoptr (GSubprocessLauncher) launcher = g_subprocess_launcher_new (
      GSubprocessFlags (G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
  // Drops a value inherited from the test's own environment, which could supply a schema the case
  // does not expect. The loop below comes after it, so a case can still set a folder of its own.
  g_subprocess_launcher_unsetenv (launcher, "GSETTINGS_SCHEMA_DIR");
  for (const auto &[name, value] : env)
    g_subprocess_launcher_setenv (launcher, name.c_str (), value.c_str (), TRUE);

  // The array only borrows the strings of program and args, which outlive the spawn. The null
  // added at the end marks where the list stops.
  std::vector<const char *> argv{ program.c_str () };
  for (const auto &a : args)
    argv.push_back (a.c_str ());
  argv.push_back (nullptr);
  g_autoptr (GError) error = nullptr;
  g_autoptr (GSubprocess) process = g_subprocess_launcher_spawnv (launcher, argv.data (), &error);
  EXPECT_NE (process, nullptr) << error->message;
  ProgramRun run;
  if (process == nullptr)
    return run;

  struct Io
  {
    bool done = false;
    char *out = nullptr, *err = nullptr;
  } io;
  // Reads both pipes while the program runs, so the program cannot block on a full one. The
  // callback comes once the output has ended and the process has been waited for.
  g_subprocess_communicate_utf8_async (
      process, nullptr, nullptr,
      +[] (GObject *source, GAsyncResult *result, gpointer data) {
        auto *io = static_cast<Io *> (data);
        g_subprocess_communicate_utf8_finish (G_SUBPROCESS (source), result, &io->out, &io->err,
                                              nullptr);
        io->done = true;
      },
      &io);
  if (while_running)
    while_running (process);
  // After 60 seconds the program is killed. The second wait lets the callback run while io, which
  // lives on this stack frame, still exists.
  if (!oxli_test_run_until ([&] { return io.done; }, 60000))
    {
      ADD_FAILURE () << "the program did not end";
      g_subprocess_force_exit (process);
      oxli_test_run_until ([&] { return io.done; }, 5000);
    }
  // The exit code may be asked for only after a normal exit, so a program ended by a signal gives
  // -1 instead.
  run.status = g_subprocess_get_if_exited (process) ? g_subprocess_get_exit_status (process) : -1;
  run.out = io.out ? io.out : "";
  run.err = io.err ? io.err : "";
  g_free (io.out);
  g_free (io.err);
  return run;
}

/* Waits for the program to own its name on the bus, then quits it through
 * its exported "quit" action: it started. */
void
quit_when_up (GSubprocess *)
{
  g_autoptr (GDBusConnection) bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
  auto owned = [&] {
    g_autoptr (GVariant) reply = g_dbus_connection_call_sync (
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new ("(s)", APP_ID), G_VARIANT_TYPE ("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean has = FALSE;
    if (reply != nullptr)
      g_variant_get (reply, "(b)", &has);
    return bool (has);
  };
  // A failed assertion leaves only this function. run_program then still waits for the program and
  // kills it at its own time limit.
  ASSERT_TRUE (oxli_test_run_until (owned, 30000)) << "the program never took its name";
  // GApplication exports its actions at its id with the dots turned into slashes, hence the path.
  // The two null arguments make empty arrays: no parameter for the action and no platform data.
  // The reply is not examined, since the program may be gone before it answers.
  g_autoptr (GVariant) reply = g_dbus_connection_call_sync (
      bus, APP_ID, "/app/oxli/Desktop", "org.gtk.Actions", "Activate",
      g_variant_new ("(sava{sv})", "quit", nullptr, nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
}

/* The program's own schema with another version, or with none (""). */
std::string
compile_schema (const std::string &dir, const char *version)
{
  // Works on the text of the schema source and finds the version by its quoted default value, so
  // that default has to equal PACKAGE_VERSION. The result is compiled in dir, ready for
  // GSETTINGS_SCHEMA_DIR.
  std::string xml = oxli_test_read_file (OXLI_SCHEMA_SOURCE);
  const std::string ours = "<default>\"" PACKAGE_VERSION "\"</default>";
  size_t at = xml.find (ours);
  EXPECT_NE (at, std::string::npos);
  if (*version != '\0')
    xml.replace (at, ours.size (), std::string ("<default>\"") + version + "\"</default>");
  else
    {
      // Searching back to the opening tag and forward to the closing one takes out the whole key
      // element and leaves the other keys alone.
      size_t start = xml.rfind ("<key", at);
      size_t end = xml.find ("</key>", at) + strlen ("</key>");
      xml.erase (start, end - start);
    }
  // glib-compile-schemas picks up only files that end in .gschema.xml, and it writes its compiled
  // result into the same folder.
  oxli_test_write_file (dir + "/" APP_ID ".gschema.xml", xml);
  g_autofree char *command = g_strdup_printf ("glib-compile-schemas %s", dir.c_str ());
  int status = 0;
  g_spawn_command_line_sync (command, nullptr, nullptr, &status, nullptr);
  EXPECT_TRUE (g_spawn_check_wait_status (status, nullptr));
  return dir;
}

} // namespace

// One arrangement of schemas around the program, with the exit status and the message it should
// lead to.
struct SchemaCase
{
  const char *why;
  bool copy_program;     /* true: no data folder beside the program */
  const char *installed; /* schema-version in GSETTINGS_SCHEMA_DIR; "" = no key; NULL = none */
  int status;
  const char *err_fragment; /* in standard error, or NULL for nothing said */
};

class SchemaLookup : public ::testing::TestWithParam<SchemaCase>
{
};

TEST_P (SchemaLookup, StartsOnlyWithAUsableSchema)
{
  const SchemaCase &c = GetParam ();
  OxliTempDir dir;
  std::string program = OXLI_DESKTOP_PROGRAM;
  // The copy stands alone in a temporary bin folder, so the lookup cannot reach the build's own
  // schema from the program's place. The case that keeps the original program shows that schema
  // winning.
  if (c.copy_program)
    {
      g_mkdir_with_parents (dir.file ("bin").c_str (), 0700);
      program = dir.file ("bin/oxli-desktop");
      g_autoptr (GFile) from = g_file_new_for_path (OXLI_DESKTOP_PROGRAM);
      g_autoptr (GFile) to = g_file_new_for_path (program.c_str ());
      ASSERT_TRUE (g_file_copy (from, to, G_FILE_COPY_NONE, nullptr, nullptr, nullptr, nullptr));
      // Makes sure the copy can be executed, whatever mode the file copy gave it.
      g_chmod (program.c_str (), 0755);
    }
  // With the memory backend the child neither reads nor writes stored settings, so the cases
  // cannot influence each other through them.
  std::vector<std::pair<std::string, std::string>> env{ { "GSETTINGS_BACKEND", "memory" } };
  if (c.installed != nullptr)
    {
      g_mkdir_with_parents (dir.file ("schemas").c_str (), 0700);
      compile_schema (dir.file ("schemas"), c.installed);
      env.emplace_back ("GSETTINGS_SCHEMA_DIR", dir.file ("schemas"));
    }
  // A refused start ends by itself with status 1. A successful one would run on, so only the cases
  // that expect 0 get the callback that quits it.
  ProgramRun run = run_program (program, {}, env, c.status == 0 ? quit_when_up : nullptr);
  EXPECT_EQ (run.status, c.status) << run.err;
  if (c.err_fragment != nullptr)
    EXPECT_NE (run.err.find (c.err_fragment), std::string::npos) << run.err;
  else
    EXPECT_EQ (run.err.find ("settings schema"), std::string::npos) << run.err;
}

// The cases treat 0.9.8 as older and 0.10.0 as newer than the build. That order holds only if the
// parts are compared as numbers, 9 against 10: as plain text, 0.10.0 would sort before 0.9.8.
INSTANTIATE_TEST_SUITE_P (
    Cases, SchemaLookup,
    ::testing::Values (
        SchemaCase{ "none anywhere: an older copy may be in the home folder", true, nullptr, 1,
                    "cannot find its own settings schema (app.oxli.Desktop).\nAn older copy" },
        SchemaCase{ "an older one through the variable: its reason and that variable's hint", true,
                    "0.9.8", 1,
                    ": the one found is from an older version.\nGSETTINGS_SCHEMA_DIR is set" },
        SchemaCase{ "no version key counts as older", true, "", 1,
                    "the one found is from an older version" },
        SchemaCase{ "a newer one is used with a warning", true, "0.10.0", 0,
                    "Using a settings schema from another version" },
        SchemaCase{ "the build's own schema beats an older one in the variable", false, "0.9.8", 0,
                    nullptr }));

// The option parser prints the help and ends the program, so this run needs no callback to quit
// it.
TEST (Program, HelpListsTheBigPictureOption)
{
  ProgramRun run = run_program (OXLI_DESKTOP_PROGRAM, { "--help" });
  EXPECT_EQ (run.status, 0);
  EXPECT_NE (run.out.find ("-b, --big-picture"), std::string::npos) << run.out;
  EXPECT_NE (run.out.find ("Open in Big Picture mode, for a TV and controller"), std::string::npos);
}

// The first instance runs inside this process, and each run_program call starts a second one that
// hands its request over the bus and exits with 0. This works because run_program keeps iterating
// the main context the first instance answers from.
TEST_F (Application, SecondStartForwardsToTheFirst)
{
  // The child looks for a running instance under APP_ID, so the application in this process has to
  // use that same id.
  oxli_test_run_app (APP_ID, [] (OxliApplication *app) {
    int big_picture = 0;
    GAction *action = g_action_map_lookup_action (G_ACTION_MAP (app), "big-picture");
    g_signal_connect (action, "activate",
                      G_CALLBACK (+[] (GAction *, GVariant *, gpointer n) { ++*(int *)n; }),
                      &big_picture);

    ProgramRun plain = run_program (OXLI_DESKTOP_PROGRAM, {});
    EXPECT_EQ (plain.status, 0) << plain.err;
    // Handles whatever the child left queued before the windows are counted, so a wrongly opened
    // second window would show up.
    oxli_test_drain_main_context ();
    EXPECT_EQ (g_list_length (gtk_application_get_windows (GTK_APPLICATION (app))), 1u);

    ProgramRun big = run_program (OXLI_DESKTOP_PROGRAM, { "-b" });
    EXPECT_EQ (big.status, 0) << big.err;
    EXPECT_TRUE (oxli_test_run_until ([&] { return big_picture == 1; }));
    EXPECT_EQ (g_list_length (gtk_application_get_windows (GTK_APPLICATION (app))), 1u);

    // The handler writes to a local variable, so it has to be disconnected before the lambda
    // returns.
    g_signal_handlers_disconnect_by_data (action, &big_picture);
  });
}

// Checks that each name is in the list, wherever it stands, and that the first shortcut of two
// actions is the expected one.
TEST_F (Application, ExportsItsActionsInOrder)
{
  oxli_test_run_app (nullptr, [] (OxliApplication *app) {
    g_auto (GStrv) actions = g_action_group_list_actions (G_ACTION_GROUP (app));
    for (const char *name :
         { "quit", "big-picture", "about", "preferences", "sync", "show-conflicts", "sign-out" })
      EXPECT_TRUE (g_strv_contains (actions, name)) << name;
    g_auto (GStrv) quit = gtk_application_get_accels_for_action (GTK_APPLICATION (app), "app.quit");
    EXPECT_STREQ (quit[0], "<Control>q");
    g_auto (GStrv) search
        = gtk_application_get_accels_for_action (GTK_APPLICATION (app), "win.search");
    EXPECT_STREQ (search[0], "<Control>f");
  });
}

struct NotifyCase
{
  const char *why;
  bool focused;
  int conflicts; /* >= 0: a sync report with that many; -1: a game exit instead */
  int exit_status;
  bool auto_sync;
  const char *id; /* NULL: nothing sent */
  // Rows that expect no notification stop after id, which leaves title and body null. The test
  // returns before it would compare them.
  const char *title;
  const char *body;
};

class Notifications : public ::testing::TestWithParam<NotifyCase>
{
protected:
  void SetUp () override { oxli_test_reset_settings (); }
};

// Emits the session's signals by hand, so no real sync or game is needed, and then compares what
// reached the notification service with the case.
TEST_P (Notifications, SentOnlyWithoutAFocusedWindow)
{
  const NotifyCase &c = GetParam ();
  // Built before the application starts and destroyed after it has ended, so the service is there
  // for as long as the application may send something.
  NotificationService service;
  oxli_test_run_app (nullptr, [&] (OxliApplication *app) {
    g_settings_set_boolean (app_settings (app), "auto-sync", c.auto_sync);
    GtkWindow *window = gtk_application_get_active_window (GTK_APPLICATION (app));
    ASSERT_NE (window, nullptr);
    // Focus is granted by the window manager and arrives later, so it has to be waited for. The
    // other cases destroy the window, which leaves nothing that could have the focus.
    if (c.focused)
      ASSERT_TRUE (oxli_test_run_until ([&] { return gtk_window_is_active (window); }))
          << "the window manager gave the window no focus";
    else
      gtk_window_destroy (window);

    OxliSession *session = oxli_application_get_session (app);
    g_autoptr (OxliRom) rom = make_rom (7, "Starfall Odyssey");
    if (c.conflicts >= 0)
      {
        g_autoptr (OxliSyncReport) report = oxli_sync_report_new ();
        for (int i = 0; i < c.conflicts; i++)
          g_ptr_array_add (
              report->conflicts,
              oxli_conflict_new (OXLI_ASSET_SAVE, 7, "Starfall Odyssey", "autosave", nullptr));
        g_signal_emit_by_name (session, "sync-finished", report);
      }
    else
      {
        // The start comes first because the application takes a hold for a running game, which the
        // exit gives back.
        g_signal_emit_by_name (session, "game-started", rom);
        g_signal_emit_by_name (session, "game-exited", rom, c.exit_status);
      }

    if (c.id == nullptr)
      {
        /* A round trip on the bus: anything sent before it has arrived. */
        g_autoptr (GDBusConnection) bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
        // g_bus_get_sync returns the connection shared by the whole process, the one the service
        // is registered on, so the flush writes out what has been queued there.
        g_dbus_connection_flush_sync (bus, nullptr, nullptr);
        oxli_test_drain_main_context ();
        EXPECT_TRUE (service.sent.empty ());
        return;
      }
    ASSERT_TRUE (oxli_test_run_until ([&] { return !service.sent.empty (); }));
    EXPECT_EQ (service.sent[0].id, c.id);
    EXPECT_EQ (service.sent[0].title, c.title);
    EXPECT_EQ (service.sent[0].body, c.body);
    // A failed game is expected to lead to the same action as a conflict report, so this check
    // needs no field in the case.
    EXPECT_EQ (service.sent[0].default_action, "app.show-conflicts");
  });
}

// In the row with -1 and 2, the test takes the game branch and emits game-exited with status 2.
// With auto_sync true the body ends in the promise of a sync; the last row has the same values
// with auto_sync false, and the promise is gone.
INSTANTIATE_TEST_SUITE_P (
    Cases, Notifications,
    ::testing::Values (
        NotifyCase{ "one conflict, no window", false, 1, 0, true, "conflicts",
                    "Saves Need Your Decision",
                    "1 save differs here and on the server. Choose which to keep." },
        NotifyCase{ "two conflicts: the plural", false, 2, 0, true, "conflicts",
                    "Saves Need Your Decision",
                    "2 saves differ here and on the server. Choose which to keep." },
        NotifyCase{ "a focused window sees it itself", true, 1, 0, true, nullptr },
        NotifyCase{ "a report without conflicts", false, 0, 0, true, nullptr },
        NotifyCase{ "a clean exit", false, -1, 0, true, nullptr },
        NotifyCase{ "an error exit with auto-sync promises the sync", false, -1, 2, true,
                    "game-exited", "Emulator Stopped",
                    "Starfall Odyssey closed with an error. Your save is being synced anyway." },
        NotifyCase{ "without auto-sync no sync is promised", false, -1, 2, false, "game-exited",
                    "Emulator Stopped", "Starfall Odyssey closed with an error." }));

// The order is start a, start b, exit a, exit b, so the number of running games goes 1, 2, 1, 0.
// Input has to stay suspended and the window minimised until the count is back at 0.
TEST_F (Application, TwoGamesSuspendInputOnceAndRestoreTheWindowAfterBoth)
{
  oxli_test_run_app (nullptr, [] (OxliApplication *app) {
    g_settings_set_boolean (app_settings (app), "minimize-while-playing", TRUE);
    g_settings_set_boolean (app_settings (app), "auto-sync", FALSE);
    OxliSession *session = oxli_application_get_session (app);
    OxliGamepad *gamepad = oxli_application_get_gamepad (app);
    GtkWindow *window = gtk_application_get_active_window (GTK_APPLICATION (app));
    // An active window has been realized, so its surface exists and can be asked for its state in
    // the next step.
    ASSERT_TRUE (oxli_test_run_until ([&] { return gtk_window_is_active (window); }));
    GdkToplevel *toplevel = GDK_TOPLEVEL (gtk_native_get_surface (GTK_NATIVE (window)));
    auto minimized
        = [&] { return (gdk_toplevel_get_state (toplevel) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0; };

    g_autoptr (OxliRom) a = make_rom (1, "A");
    g_autoptr (OxliRom) b = make_rom (2, "B");
    // An emission returns only after its handlers have run, so the suspended flag can be checked
    // at once. The minimised state is reported back by the window manager and needs a wait.
    g_signal_emit_by_name (session, "game-started", a);
    EXPECT_TRUE (oxli_gamepad_get_suspended (gamepad));
    EXPECT_TRUE (oxli_test_run_until (minimized)) << "the first start minimises the window";
    g_signal_emit_by_name (session, "game-started", b);
    g_signal_emit_by_name (session, "game-exited", a, 0);
    EXPECT_TRUE (oxli_gamepad_get_suspended (gamepad)) << "one game still runs";
    EXPECT_TRUE (minimized ());
    g_signal_emit_by_name (session, "game-exited", b, 0);
    EXPECT_FALSE (oxli_gamepad_get_suspended (gamepad));
    EXPECT_TRUE (oxli_test_run_until ([&] { return !minimized (); }))
        << "the window comes back after the last game";
    EXPECT_EQ (_oxli_application_get_game_holds (app), 0u);
  });
}

// GtkApplication ends when it has neither a window nor a hold. Here the window goes while the game
// still runs, so the hold taken at the start has to carry the application until the exit.
TEST_F (Application, ARunningGameHoldsTheApplicationWithoutAWindow)
{
  oxli_test_run_app (nullptr, [] (OxliApplication *app) {
    g_settings_set_boolean (app_settings (app), "auto-sync", FALSE);
    OxliSession *session = oxli_application_get_session (app);
    g_autoptr (OxliRom) rom = make_rom (1, "A");
    g_signal_emit_by_name (session, "game-started", rom);
    gtk_window_destroy (gtk_application_get_active_window (GTK_APPLICATION (app)));
    EXPECT_EQ (_oxli_application_get_game_holds (app), 1u);
    g_signal_emit_by_name (session, "game-exited", rom, 0);
    EXPECT_EQ (_oxli_application_get_game_holds (app), 0u);
  });
}

struct HoldCase
{
  const char *why;
  bool run_in_background;
  bool signed_in;
  // Expected to be true only when both flags above are true, as in the row "key on, signed in".
  bool holding;
};

class BackgroundHold : public ::testing::TestWithParam<HoldCase>
{
protected:
  void SetUp () override { oxli_test_reset_settings (); }
};

TEST_P (BackgroundHold, HoldsOnlyWhileSignedInWithTheKeyOn)
{
  const HoldCase &c = GetParam ();
  OxliDemoServerProcess server;
  ASSERT_FALSE (server.base_url ().empty ());
  oxli_test_run_app (nullptr, [&] (OxliApplication *app) {
    OxliSession *session = oxli_application_get_session (app);
    // The key is set before the sign-in. The check that follows therefore sees the key alone, and
    // a hold found later must have come with the sign-in.
    g_settings_set_boolean (app_settings (app), "run-in-background", c.run_in_background);
    EXPECT_FALSE (_oxli_application_get_holding (app)) << "signed out never holds";
    if (c.signed_in)
      {
        g_autoptr (GAsyncResult) result = nullptr;
        oxli_session_sign_in_async (session, server.base_url ().c_str (), demo_token, nullptr,
                                    nullptr, oxli_test_keep_result, &result);
        ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }, 30000));
        ASSERT_TRUE (oxli_session_sign_in_finish (session, result, nullptr));
      }
    EXPECT_EQ (_oxli_application_get_holding (app), c.holding);
    /* Turning the key off, or signing out, lets go again. */
    g_settings_set_boolean (app_settings (app), "run-in-background", FALSE);
    EXPECT_FALSE (_oxli_application_get_holding (app));
    if (c.signed_in)
      oxli_session_sign_out (session);
  });
}

INSTANTIATE_TEST_SUITE_P (Cases, BackgroundHold,
                          ::testing::Values (HoldCase{ "key on, signed out", true, false, false },
                                             HoldCase{ "key on, signed in", true, true, true },
                                             HoldCase{ "key off, signed in", false, true, false }));

// With the window destroyed, the key on and the session signed in, only the background hold keeps
// the application going. Quit has to release it within the action itself, because the check
// follows before the main context runs again.
TEST_F (Application, QuitReleasesTheHold)
{
  OxliDemoServerProcess server;
  oxli_test_run_app (nullptr, [&] (OxliApplication *app) {
    OxliSession *session = oxli_application_get_session (app);
    g_settings_set_boolean (app_settings (app), "run-in-background", TRUE);
    g_autoptr (GAsyncResult) result = nullptr;
    oxli_session_sign_in_async (session, server.base_url ().c_str (), demo_token, nullptr, nullptr,
                                oxli_test_keep_result, &result);
    ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }, 30000));
    gtk_window_destroy (gtk_application_get_active_window (GTK_APPLICATION (app)));
    EXPECT_TRUE (_oxli_application_get_holding (app));
    g_action_group_activate_action (G_ACTION_GROUP (app), "quit", nullptr);
    EXPECT_FALSE (_oxli_application_get_holding (app));
  });
  /* oxli_test_run_app returned: the held application did quit. */
}

TEST_F (Application, UnreadableControlsAreSetAsideAndTheBaselineReset)
{
  std::string path = config_dir () + "/controls.json";
  const std::string broken = "{ \"format\": 1, \"players\": [ broken";
  oxli_test_write_file (path, broken);
  {
    g_autoptr (GSettings) settings = g_settings_new (APP_ID);
    // Both halves start out non-empty, so the empty pair read back later shows that the
    // application reset them.
    g_settings_set (settings, "controls-baseline", "(ss)", "local-v", "server-v");
  }
  // Set up before the application starts, because the warning can come as soon as it reads the
  // broken file.
  OxliExpectLog warning ("oxli-app", G_LOG_LEVEL_WARNING, "using the default controls");
  oxli_test_run_app (nullptr, [&] (OxliApplication *app) {
    EXPECT_EQ (oxli_test_read_file (path + ".unreadable"), broken) << "a byte-identical copy";
    g_autofree char *local = nullptr, *server = nullptr;
    g_settings_get (app_settings (app), "controls-baseline", "(ss)", &local, &server);
    EXPECT_STREQ (local, "");
    EXPECT_STREQ (server, "");
    g_autoptr (OxliControls) defaults = oxli_controls_new ();
    OxliControls *controls = oxli_application_get_controls (app);
    // Compares player 1's binding for each action value from 0 to 36 with a fresh set of controls,
    // so a single value taken from the broken file would show.
    for (int action = 0; action < 37; action++)
      EXPECT_TRUE (oxli_pad_input_equal (
          oxli_controls_get (controls, 1, nullptr, OxliControlAction (action)),
          oxli_controls_get (defaults, 1, nullptr, OxliControlAction (action))));
  });
  // Removes both files, so that a later test does not start from them.
  g_unlink (path.c_str ());
  g_unlink ((path + ".unreadable").c_str ());
}

TEST_F (Application, QuitWritesAChangeAtOnceAndFinalizesItsObjects)
{
  std::string path = config_dir () + "/controls.json";
  // Any earlier file has to go first, or finding one at the end would not prove that this run
  // wrote it.
  g_unlink (path.c_str ());
  // These stand outside the lambda because GObject sets them to null when the objects are
  // finalized, which may be after the lambda has returned.
  GObject *session = nullptr, *gamepad = nullptr, *themes = nullptr;
  oxli_test_run_app (nullptr, [&] (OxliApplication *app) {
    session = G_OBJECT (oxli_application_get_session (app));
    gamepad = G_OBJECT (oxli_application_get_gamepad (app));
    themes = G_OBJECT (oxli_application_get_theme_manager (app));
    for (GObject **object : { &session, &gamepad, &themes })
      g_object_add_weak_pointer (*object, (gpointer *)object);
    oxli_controls_set (oxli_application_get_controls (app), 1, nullptr, OxliControlAction (0),
                       OxliPadInput{ OXLI_PAD_INPUT_BUTTON, 3 });
    /* Quits at once, well within the half second the save waits. */
  });
  EXPECT_TRUE (g_file_test (path.c_str (), G_FILE_TEST_IS_REGULAR)) << "written before exit";
  // Lets work still queued in the main context finish, since it may hold the last references to
  // the objects.
  oxli_test_drain_main_context ();
  EXPECT_EQ (session, nullptr);
  EXPECT_EQ (gamepad, nullptr);
  EXPECT_EQ (themes, nullptr);
  g_unlink (path.c_str ());
}

// Quits while a controls sync waits for its answer, then checks that the session is finalized and
// that no settings key changes afterwards.
TEST_F (Application, QuitEndsRequestsUnderWay)
{
  OxliDemoServerProcess server;
  ASSERT_FALSE (server.base_url ().empty ());
  // The session talks to the server through this proxy, which lets the test act at the moment an
  // answer is about to be passed on.
  OxliFaultProxy proxy (server.base_url ());
  GObject *session = nullptr;
  bool quitting = false;
  oxli_test_run_app (nullptr, [&] (OxliApplication *app) {
    auto *own = oxli_application_get_session (app);
    g_autoptr (GAsyncResult) result = nullptr;
    oxli_session_sign_in_async (own, proxy.url ().c_str (), demo_token, nullptr, nullptr,
                                oxli_test_keep_result, &result);
    ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }, 30000));
    ASSERT_TRUE (oxli_session_sign_in_finish (own, result, nullptr));
    // Lets a controls sync already under way finish first, so that the flag checked below belongs
    // to the sync this test starts.
    ASSERT_TRUE (oxli_test_run_until ([&] { return !own->controls_syncing; }, 30000));
    session = G_OBJECT (own);
    g_object_add_weak_pointer (session, (gpointer *)&session);
    /* The program quits while the bindings' answer is on its way. */
    proxy.before_reply ("GET /api/collections", [&] { quitting = true; });
    // The hook is in place before the sync sends its request, so the reply cannot slip past it.
    _oxli_session_sync_controls (own);
    ASSERT_TRUE (own->controls_syncing);
    // The lambda returns as soon as the hook has fired, so the application quits with the request
    // still open.
    ASSERT_TRUE (oxli_test_run_until ([&] { return quitting; }, 30000));
  });
  // A second settings object on the same schema, connected only after the run, so that writes made
  // before the quit are not recorded. Each later change adds its key and a space: a write to
  // controls-baseline would leave "controls-baseline " in written.
  g_autoptr (GSettings) settings = g_settings_new (APP_ID);
  std::string written;
  g_signal_connect (settings, "changed",
                    G_CALLBACK (+[] (GSettings *, const char *key, std::string *keys) {
                      *keys += std::string (key) + " ";
                    }),
                    &written);
  /* Without a cancel, the session lives until the late answer is written. */
  EXPECT_TRUE (oxli_test_run_until ([&] { return session == nullptr; }, 10000));
  EXPECT_EQ (written, "") << "nothing is written after the program ended";
}

// The expected critical is announced before the call that logs it. After the failed check the
// getter has to return null rather than use its argument.
TEST (Getters, CheckTheirArgument)
{
  OXLI_EXPECT_CRITICAL ("oxli-app", "OXLI_IS_APPLICATION (self)");
  EXPECT_EQ (oxli_application_get_session (nullptr), nullptr);
}

// Has the script prepare a home for the demo server and token, then starts the real program in it
// and waits for proof that it signed in without any help from the test.
TEST (RunScript, ItsHomeStartsSignedIn)
{
  OxliDemoServerProcess server;
  ASSERT_FALSE (server.base_url ().empty ());
  OxliTempDir home;
  g_autofree char *command
      = g_strdup_printf ("%s %s %s %s", OXLI_PREPARE_DEMO_HOME, home.path ().c_str (),
                         server.base_url ().c_str (), demo_token);
  int status = 0;
  ASSERT_TRUE (g_spawn_command_line_sync (command, nullptr, nullptr, &status, nullptr));
  ASSERT_TRUE (g_spawn_check_wait_status (status, nullptr));

  // The keyfile backend stores its settings at this place under the configuration folder, which
  // lets the test follow from outside what the program writes.
  std::string keyfile = home.file (".config/glib-2.0/settings/keyfile");
  // All the folder variables point into the prepared home. Any that were left out would be
  // inherited from the test and lead the program to other data.
  ProgramRun run = run_program (
      OXLI_DESKTOP_PROGRAM, {},
      { { "HOME", home.path () },
        { "XDG_CONFIG_HOME", home.file (".config") },
        { "XDG_DATA_HOME", home.file (".local/share") },
        { "XDG_CACHE_HOME", home.file (".cache") },
        { "XDG_STATE_HOME", home.file (".local/state") },
        { "GSETTINGS_BACKEND", "keyfile" } },
      [&] (GSubprocess *process) {
        /* A restore that reached the server records the user it found. */
        EXPECT_TRUE (oxli_test_run_until (
            [&] { return oxli_test_read_file (keyfile).find ("username='") != std::string::npos; },
            30000))
            << oxli_test_read_file (keyfile);
        // Quits only after the wait for the user name, because an earlier quit could end the
        // program before its restore had reached the server.
        quit_when_up (process);
      });
  EXPECT_EQ (run.status, 0) << run.err;
}
