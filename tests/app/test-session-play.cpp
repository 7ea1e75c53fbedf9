/* Install and play against the demo server in process, with stub emulators:
 * shell scripts under an emulator's name that record their arguments and
 * then do what the test wrote into their behaviour file. */

#include "session-fixture.h"

#include "mock-oxli.h"
#include "oxli-error.h"
#include "oxli-test-archives.h"
#include "oxli-test-tls-server.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Drives a session through install, launch, sync and uninstall, checking its return values, its
// signals, its store and the files on disk. The fixture fills a mock server with four games and
// builds a temporary tree, and signed_in() gives a session whose view of the computer is cut down
// to that tree. Asynchronous calls are made blocking by running the main loop until a callback has
// kept the result. Test and stub talk through files in the stub's folder: "behaviour" goes in,
// "args-NAME" comes out, and "quit" ends a waiting stub. Exit statuses arrive by signal and queue
// up until wait_exit() takes them. A second fixture reuses all this with a real RetroArch in place
// of the stubs.
constexpr gint64 ALPHA = 1; /* gba, one file */
constexpr gint64 BETA = 2;  /* gba, one file */
constexpr gint64 GAMMA = 3; /* gba, a zip of two files */
constexpr gint64 DELTA = 4; /* snes: no emulator but a core to download */

/* Runs until the quit file appears. */
constexpr const char WAIT_FOR_QUIT[] = "while [ ! -e \"$d/quit\" ]; do sleep 0.02; done\n";

// Owns the server, the temporary tree and the queue of exit statuses. The settings and the list of
// sessions come from the base class, so its SetUp runs first and its TearDown runs after the wait
// for running games.
class SessionPlay : public SessionTest
{
protected:
  void SetUp () override
  {
    SessionTest::SetUp ();
    server = mock_oxli_new ();
    mock_oxli_add_platform (server, 1, "gba", "Game Boy Advance");
    mock_oxli_add_platform (server, 2, "snes", "Super Nintendo");
    add_rom (ALPHA, 1, "Alpha", "Alpha.gba", "alpha bytes");
    add_rom (BETA, 1, "Beta", "Beta.gba", "beta bytes");
    mock_oxli_add_rom (server, GAMMA, 1, "Gamma", "Gamma.zip");
    // Two .gba entries of different length, 28 bytes against 5, and one that is no game at all.
    // InstallTable expects the longer .gba to be taken as the game file.
    g_autoptr (GBytes) zip = oxli_test_archive_bytes (
        "zip", { { "Gamma (Europe).gba", "gamma bytes, the bigger file" },
                 { "Gamma (Bonus).gba", "bonus" },
                 { "manual.txt", "read me" } });
    mock_oxli_set_rom_content (server, GAMMA, zip);
    add_rom (DELTA, 2, "Delta", "Delta.sfc", "delta bytes");

    /* The games folder shares the data folder's file system: the trash
     * works. */
    root = oxli_test_home ().home + "/play-" + std::to_string (g_get_monotonic_time ());
    // The root's name carries the monotonic clock in microseconds, which keeps the trees of
    // successive tests apart.
    games = root + "/games";
    bin = root + "/bin";
    saves = root + "/saves";
    home = root + "/home";
    for (const std::string &dir : { games, bin, saves, home })
      g_mkdir_with_parents (dir.c_str (), 0700);
    write_stub ("mgba");

    // Games land below this folder in a subfolder named after the platform's slug, so Alpha is
    // expected at games/gba/Alpha.gba.
    g_settings_set_string (settings, "games-dir", games.c_str ());
    set_save_folder (settings, saves);
  }

  void TearDown () override
  {
    /* No stub may outlive its test. */
    oxli_test_write_file (bin + "/quit", "");
    // The quit file has to exist before this wait, or a stub running WAIT_FOR_QUIT would use up
    // the ten seconds. The wait also turns the main loop, which lets the session notice the exit
    // and drop its table entry before the base class tears down.
    for (OxliSession *session : sessions)
      EXPECT_TRUE (
          oxli_test_run_until ([&] { return g_hash_table_size (session->playing) == 0; }, 10000));
    SessionTest::TearDown ();
    // Freed after the base TearDown, so the server is still there while the sessions are being
    // taken down.
    g_clear_pointer (&server, mock_oxli_free);
    oxli_test_remove_tree (root);
  }

  // Registers a game and its download in one go. The length comes from strlen, so content with
  // zero bytes in it would be cut short; such a game has to be added by hand, as Gamma and Tiny
  // are.
  void add_rom (gint64 id, gint64 platform, const char *name, const char *file, const char *content)
  {
    mock_oxli_add_rom (server, id, platform, name, file);
    g_autoptr (GBytes) bytes = g_bytes_new (content, strlen (content));
    mock_oxli_set_rom_content (server, id, bytes);
  }

  // Points the sync at a single folder, building the list with the library's own JSON writer so
  // that the setting has the form the session reads. It takes the settings as a parameter because
  // the test with two computers gives the second one settings of its own.
  static void set_save_folder (GSettings *on, const std::string &folder)
  {
    g_autoptr (GPtrArray) locations = g_ptr_array_new_with_free_func (
        reinterpret_cast<GDestroyNotify> (oxli_save_location_unref));
    g_ptr_array_add (locations, oxli_save_location_new (folder.c_str (), OXLI_ASSET_SAVE,
                                                        OXLI_LOCATION_RETROARCH));
    g_autoptr (JsonNode) json = oxli_save_locations_to_json (locations);
    g_autofree char *text = json_to_string (json, FALSE);
    g_settings_set_string (on, "save-locations", text);
    g_settings_set_boolean (on, "locations-detected", TRUE);
    g_settings_set_uint (on, "locations-version", 3);
  }

  /* A stub emulator named @name in @dir (the test's bin folder by default):
   * it writes its arguments to "args-NAME", one a line, then runs the
   * behaviour file of its folder, if any. */
  void write_stub (const std::string &name, const std::string &dir = {})
  {
    // The folder is written into the script as a fixed path, so the stub finds its files whatever
    // its working directory is.
    std::string folder = dir.empty () ? bin : dir;
    std::string path = folder + "/" + name;
    // The arguments are collected in "args.part" and renamed at the end, so "args-NAME" is
    // complete whenever it exists. This happens before the behaviour runs, so even a stub that
    // crashes or waits has left its arguments. The behaviour is sourced, not started as a child:
    // an "exit 2" in it ends the stub itself, and without one the final "exit 0" applies.
    oxli_test_write_file (path, "#!/bin/sh\n"
                                "d='"
                                    + folder
                                    + "'\n"
                                      ": > \"$d/args.part\"\n"
                                      "for a in \"$@\"; do printf '%s\\n' \"$a\" >> "
                                      "\"$d/args.part\"; done\n"
                                      "mv \"$d/args.part\" \"$d/args-"
                                    + name
                                    + "\"\n"
                                      "[ -f \"$d/behaviour\" ] && . \"$d/behaviour\"\n"
                                      "exit 0\n");
    g_chmod (path.c_str (), 0755);
  }

  // Replaces the whole script, which then holds for every later launch from that folder until it
  // is replaced again. The stub reads it once it is running, so it must be written before play().
  void behave (const std::string &script, const std::string &dir = {})
  {
    oxli_test_write_file ((dir.empty () ? bin : dir) + "/behaviour", script);
  }

  // Gives the arguments of the latest launch, since each launch overwrites the file. An empty
  // result means that the stub never ran, which several tests use as proof that nothing was
  // started. Empty arguments are dropped, and one with a line break in it would come out as two.
  std::vector<std::string> args_of (const std::string &name, const std::string &dir = {})
  {
    std::string text = oxli_test_read_file ((dir.empty () ? bin : dir) + "/args-" + name);
    std::vector<std::string> args;
    g_auto (GStrv) lines = g_strsplit (text.c_str (), "\n", -1);
    for (char **line = lines; *line != nullptr; line++)
      if (**line != '\0')
        args.emplace_back (*line);
    return args;
  }

  /* This computer as the stubs make it: only the test's bin folder. */
  OxliHost *test_host (const std::string &host_home)
  {
    auto *host = g_new0 (OxliHost, 1);
    host->home = g_strdup (host_home.c_str ());
    host->host_root = g_strdup ("");
    const char *bins[] = { bin.c_str (), nullptr };
    // g_strdupv copies the array and its strings, so the host owns its list and the local array
    // may go out of scope.
    host->bin_dirs = g_strdupv (const_cast<char **> (bins));
    const char *none[] = { nullptr };
    host->flatpak_dirs = g_strdupv (const_cast<char **> (none));
    return host;
  }

  // Leaves automatic sync off unless asked, so that a launch has no sync in front of it and tests
  // of other matters are not disturbed by one. The result is signed in and idle, with its exits
  // being recorded.
  OxliSession *signed_in (bool auto_sync = false)
  {
    g_settings_set_boolean (settings, "auto-sync", auto_sync);
    OxliSession *session = new_session ();
    // The session owns its host, so the old one is freed before it is replaced. Doing this before
    // the sign-in means that emulators installed on the real machine are not picked up from there
    // on.
    oxli_host_free (session->host);
    session->host = test_host (home);
    EXPECT_TRUE (sign_in (session, mock_oxli_get_url (server), MOCK_OXLI_TOKEN, "device-1"));
    EXPECT_TRUE (wait_idle (session));
    record_exits (session);
    return session;
  }

  OxliRom *rom (OxliSession *session, gint64 id) { return oxli_session_find_rom (session, id); }

  // Blocks until the request to play is answered, which is when the game has started or been
  // refused, not when it ends; wait_exit() is for that. A game that is not installed is downloaded
  // within the same call. On a timeout it returns false and leaves the error unset.
  bool play (OxliSession *session, gint64 id, GError **error = nullptr,
             OxliEmulator *emulator = nullptr, GCancellable *cancellable = nullptr)
  {
    GAsyncResult *result = nullptr;
    oxli_session_play_async (session, rom (session, id), emulator, cancellable,
                             oxli_test_keep_result, &result);
    EXPECT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }, 20000));
    if (result == nullptr)
      return false;
    gboolean ok = oxli_session_play_finish (session, result, error);
    g_object_unref (result);
    return ok;
  }

  // The same blocking pattern as play(), without a launch: true means that the game's files are in
  // place.
  bool install (OxliSession *session, gint64 id, GError **error = nullptr)
  {
    GAsyncResult *result = nullptr;
    oxli_session_install_async (session, rom (session, id), nullptr, oxli_test_keep_result,
                                &result);
    EXPECT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }, 20000));
    if (result == nullptr)
      return false;
    gboolean ok = oxli_session_install_finish (session, result, error);
    g_object_unref (result);
    return ok;
  }

  /* Records the exit statuses of @session's games from now on. */
  void record_exits (OxliSession *session)
  {
    // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast. The
    // handler is given the address of the fixture's vector, so exits of several sessions would
    // share one queue.
    g_signal_connect (session, "game-exited",
                      G_CALLBACK (+[] (OxliSession *, OxliRom *, int status, gpointer p) {
                        static_cast<std::vector<int> *> (p)->push_back (status);
                      }),
                      &exits);
  }

  /* The exit status of the next game to exit, of the session signed_in()
   * made; -1 when none exits in time. */
  int wait_exit (OxliSession *)
  {
    // Compares with a running position, not with zero, so an exit that came in before this call is
    // not lost. With exits {0, 2} and one taken, the call returns 2 at once and the position
    // becomes 2.
    if (!oxli_test_run_until ([&] { return exits.size () > exits_taken; }, 20000))
      return -1;
    return exits[exits_taken++];
  }

  MockOxli *server = nullptr;
  std::string root, games, bin, saves, home;
  // Statuses in the order the games ended; entries stay here after they have been taken.
  std::vector<int> exits;
  // How many entries of exits have been handed out, which is also the index of the next one.
  size_t exits_taken = 0;
};

/* Install */

struct Progress
{
  guint reports = 0;
  // Set once a fraction falls within one stage, and never cleared, so one check at the end covers
  // the whole install.
  bool backwards = false;
  // The highest point reached, one slot per stage. Starting at -1 lets a first report of 0 pass.
  double last[2] = { -1, -1 };
};

// Compares fractions within a stage only, because unpacking starts from the bottom again after the
// download reached its end: 0.9 then 0.1 is fine across stages but counts as backwards inside one.
// A negative fraction means an unknown share; it counts as a report but is not compared.
void
on_progress (OxliSession *, OxliRom *, guint stage, double fraction, gpointer data)
{
  auto *progress = static_cast<Progress *> (data);
  progress->reports++;
  if (fraction >= 0 && fraction < progress->last[stage])
    progress->backwards = true;
  if (fraction >= 0)
    progress->last[stage] = fraction;
}

struct InstallCase
{
  const char *why;
  gint64 rom_id;
  const char *file; /* below the platform folder */
  const char *link; /* the stem linked to the game, or NULL when none */
};

// Both cases run in one session, so the second install happens with the first game already
// recorded. The link matters because saves are named after the game file's stem, and "Gamma
// (Europe)" cannot be matched to "Gamma.zip" by name.
TEST_F (SessionPlay, InstallTable)
{
  const InstallCase cases[] = {
    { "a plain file keeps its own name: no link", ALPHA, "Alpha.gba", nullptr },
    { "an archive's game file has another name: linked", GAMMA, "Gamma/Gamma (Europe).gba",
      "Gamma (Europe)" },
  };
  OxliSession *session = signed_in ();

  for (const InstallCase &c : cases)
    {
      SCOPED_TRACE (c.why);
      SignalCounter changed (session, "installed-changed");
      Progress progress;
      gulong id
          = g_signal_connect (session, "install-progress", G_CALLBACK (on_progress), &progress);
      ASSERT_TRUE (install (session, c.rom_id));
      // The handler holds the address of a variable local to this turn of the loop, so it must be
      // gone before the next install reports.
      g_signal_handler_disconnect (session, id);

      std::string expected = games + "/gba/" + c.file;
      EXPECT_STREQ (oxli_session_get_installed (session, rom (session, c.rom_id)),
                    expected.c_str ());
      EXPECT_TRUE (g_file_test (expected.c_str (), G_FILE_TEST_IS_REGULAR));
      // The counter is new in each turn, so these two signals belong to this install alone.
      EXPECT_EQ (changed.count, 2u);
      EXPECT_GT (progress.reports, 0u);
      EXPECT_FALSE (progress.backwards);
      EXPECT_FALSE (oxli_session_is_installing (session, rom (session, c.rom_id)));
      // The store answers -1 for a stem without a link. The branch below asks for Alpha's stem by
      // name, so another row without a link would need its own stem there.
      if (c.link != nullptr)
        EXPECT_EQ (oxli_sync_store_get_link (session->store, c.link), c.rom_id);
      else
        EXPECT_EQ (oxli_sync_store_get_link (session->store, "Alpha"), -1);
    }
}

// The second request joins the download under way: both callers get a success, while the server
// sees one request and listeners see the signals of one install.
TEST_F (SessionPlay, TwoInstallsOfOneGameDownloadOnce)
{
  OxliSession *session = signed_in ();
  SignalCounter changed (session, "installed-changed");
  GAsyncResult *first = nullptr, *second = nullptr;
  oxli_session_install_async (session, rom (session, ALPHA), nullptr, oxli_test_keep_result,
                              &first);
  // Checked before the main loop has turned, so the install must be marked as running inside the
  // call itself. That mark is what the second request can find.
  EXPECT_TRUE (oxli_session_is_installing (session, rom (session, ALPHA)));
  oxli_session_install_async (session, rom (session, ALPHA), nullptr, oxli_test_keep_result,
                              &second);
  ASSERT_TRUE (oxli_test_run_until ([&] { return first != nullptr && second != nullptr; }));

  EXPECT_TRUE (oxli_session_install_finish (session, first, nullptr));
  EXPECT_TRUE (oxli_session_install_finish (session, second, nullptr));
  g_object_unref (first);
  g_object_unref (second);
  EXPECT_EQ (mock_oxli_count_requests (server, "GET /api/roms/1/content/Alpha.gba"), 1u);
  EXPECT_EQ (changed.count, 2u);
}

TEST_F (SessionPlay, InstallWithoutClientIsRefused)
{
  OxliSession *session = signed_in ();
  // The reference keeps the game alive through the sign-out, after which it can no longer be
  // looked up in the session.
  g_autoptr (OxliRom) alpha = OXLI_ROM (g_object_ref (rom (session, ALPHA)));
  oxli_session_sign_out (session);
  GAsyncResult *result = nullptr;
  oxli_session_install_async (session, alpha, nullptr, oxli_test_keep_result, &result);
  ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));
  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (oxli_session_install_finish (session, result, &error));
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED));
  EXPECT_STREQ (error->message, "Not signed in");
  g_object_unref (result);
}

/* Play */

TEST_F (SessionPlay, PlayInstallsFirstThenStartsAndRecords)
{
  OxliSession *session = signed_in ();
  OxliRom *alpha = rom (session, ALPHA);
  // Set to a known value so that the fall back to unknown, checked after the launch, is a visible
  // change: once the game runs, its save may differ from what was last synced.
  oxli_rom_set_sync_status (alpha, OXLI_SYNC_STATUS_SYNCED);
  SignalCounter changed (session, "installed-changed");
  SignalCounter progress (session, "install-progress");
  SignalCounter started (session, "game-started");
  SignalCounter recent (session, "recent-changed");
  behave (WAIT_FOR_QUIT);

  // Wall-clock time in microseconds, the unit of the last-played time it is compared with.
  gint64 before = g_get_real_time ();
  ASSERT_TRUE (play (session, ALPHA));
  EXPECT_EQ (changed.count, 2u);
  EXPECT_GT (progress.count, 0u);
  EXPECT_EQ (started.count, 1u);
  EXPECT_GE (recent.count, 1u);
  EXPECT_TRUE (oxli_session_is_playing (session, alpha));
  EXPECT_EQ (oxli_rom_get_sync_status (alpha), OXLI_SYNC_STATUS_UNKNOWN);
  EXPECT_GE (oxli_rom_get_last_played (alpha), before);
  const OxliPlayRecord *record = oxli_sync_store_get_play (session->store, ALPHA);
  ASSERT_NE (record, nullptr);
  EXPECT_EQ (record->launches, 1);
  // The server is told of the launch in the background, so the request may still be on its way
  // when play() returns and has to be waited for.
  EXPECT_TRUE (oxli_test_run_until (
      [&] { return mock_oxli_count_requests (server, "PUT /api/roms/1/props") > 0; }));
  g_autoptr (GPtrArray) recents = oxli_session_get_recent (session, 0);
  ASSERT_GE (recents->len, 1u);
  EXPECT_EQ (recents->pdata[0], alpha);

  oxli_test_write_file (bin + "/quit", "");
  EXPECT_EQ (wait_exit (session), 0);
  EXPECT_FALSE (oxli_session_is_playing (session, alpha));
  // The stub runs for far less than a minute, perhaps less than a second, yet must count as at
  // least one second; the table of seconds below has the rounding.
  EXPECT_GE (oxli_session_get_play_seconds (session, alpha), 1);
}

// Covers both halves of the rule that a game has one launch at a time: from the request to the
// start, and from the start to the exit. The stub is still waiting when the test ends, and
// TearDown lets it go.
TEST_F (SessionPlay, PlayWhileRunningOrStartingIsBusy)
{
  OxliSession *session = signed_in ();
  behave (WAIT_FOR_QUIT);

  /* Starting: the first request is still downloading the game. */
  GAsyncResult *first = nullptr;
  oxli_session_play_async (session, rom (session, ALPHA), nullptr, nullptr, oxli_test_keep_result,
                           &first);
  g_autoptr (GError) error = nullptr;
  // The first request has been made but the main loop has not turned since, so the refusal shows
  // that a game counts as starting from the call on. Waiting for the answer turns the loop for the
  // first request too, which may therefore finish in here.
  EXPECT_FALSE (play (session, ALPHA, &error));
  EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_BUSY)) << error->message;
  ASSERT_TRUE (oxli_test_run_until ([&] { return first != nullptr; }));
  EXPECT_TRUE (oxli_session_play_finish (session, first, nullptr));
  g_object_unref (first);

  /* Running. */
  const OxliPlayRecord *record = oxli_sync_store_get_play (session->store, ALPHA);
  gint64 launches = record->launches;
  SignalCounter started (session, "game-started");
  g_clear_error (&error);
  EXPECT_FALSE (play (session, ALPHA, &error));
  EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_BUSY));
  EXPECT_STREQ (error->message, "This game is already running");
  EXPECT_EQ (started.count, 0u);
  // The record is looked up again after the refused launch instead of reading the earlier pointer,
  // and must show that a refusal is not counted as a launch.
  EXPECT_EQ (oxli_sync_store_get_play (session->store, ALPHA)->launches, launches);
  EXPECT_EQ (g_hash_table_size (session->playing), 1u);
}

struct ArgvCase
{
  const char *why;
  bool fullscreen;
  bool with_flag;
};

// Changes the setting between launches of one session, which shows that it is read at each launch.
TEST_F (SessionPlay, ArgumentVectorTable)
{
  const ArgvCase cases[] = {
    { "windowed: the stub and the game", false, false },
    { "\"fullscreen-games\" adds the emulator's flag before the game", true, true },
  };
  OxliSession *session = signed_in ();
  ASSERT_TRUE (install (session, ALPHA));
  std::string game = games + "/gba/Alpha.gba";

  for (const ArgvCase &c : cases)
    {
      SCOPED_TRACE (c.why);
      g_settings_set_boolean (settings, "fullscreen-games", c.fullscreen);
      ASSERT_TRUE (play (session, ALPHA));
      EXPECT_EQ (wait_exit (session), 0);
      std::vector<std::string> expected;
      if (c.with_flag)
        expected.emplace_back ("-f");
      expected.push_back (game);
      // Compares the whole list, so an extra argument or a flag placed after the game fails as
      // well. The stub has exited by now, so its file is from this launch.
      EXPECT_EQ (args_of ("mgba"), expected);
    }
}

struct ExitCase
{
  const char *why;
  const char *behaviour;
  // The value game-exited passes on, not the raw wait status. On Linux a segmentation fault is
  // signal 11 and gives 139, and an abort is signal 6 and gives 134.
  int status;
};

TEST_F (SessionPlay, ExitStatusTable)
{
  const ExitCase cases[] = {
    { "a clean exit", "exit 0\n", 0 },
    { "an exit code is passed on", "exit 2\n", 2 },
    { "ended on purpose by a signal: 0", "kill -TERM $$\n", 0 },
    { "a crash is told as 128 + the signal", "kill -SEGV $$\n", 128 + SIGSEGV },
    { "an abort is a crash too", "kill -ABRT $$\n", 128 + SIGABRT },
  };
  OxliSession *session = signed_in ();
  ASSERT_TRUE (install (session, ALPHA));

  for (const ExitCase &c : cases)
    {
      SCOPED_TRACE (c.why);
      // The script is sourced by the stub's shell, so $$ is the process the session started and
      // the signal hits exactly that one.
      behave (c.behaviour);
      ASSERT_TRUE (play (session, ALPHA));
      EXPECT_EQ (wait_exit (session), c.status);
    }
}

struct SecondsCase
{
  const char *why;
  gint64 elapsed_usec;
  gint64 seconds;
};

// Whole seconds are cut, then raised to at least one: 61900000 microseconds give 61, while 400000
// would give 0 and becomes 1. This keeps a very short game from being recorded as not played at
// all.
TEST (SessionPlaySeconds, Table)
{
  const SecondsCase cases[] = {
    { "under a second counts as one", 400000, 1 },
    { "just under a second", 999999, 1 },
    { "a whole second", 1000000, 1 },
    { "whole seconds, cut", 61900000, 61 },
  };
  for (const SecondsCase &c : cases)
    EXPECT_EQ (_oxli_session_seconds_played (c.elapsed_usec), c.seconds) << c.why;
}

// The bin folder holds a stub for the Game Boy Advance and none for this platform. The error names
// the platform and says what to install, since the user sees it as it is.
TEST_F (SessionPlay, NoEmulatorIsTold)
{
  /* No RetroArch: nothing can be downloaded either. */
  OxliSession *session = signed_in ();
  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (play (session, DELTA, &error));
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_NOT_FOUND));
  EXPECT_STREQ (error->message, "No emulator for Super Nintendo is installed. Install RetroArch "
                                "with a core for it, then try again.");
  // A failed request has to take its entry out of the table again, or the game would go on
  // counting as starting.
  EXPECT_EQ (g_hash_table_size (session->starting), 0u);
}

TEST_F (SessionPlay, PreferredEmulatorFallsBackAndStoresInOrder)
{
  write_stub ("mgba-qt");
  OxliSession *session = signed_in ();
  OxliRom *alpha = rom (session, ALPHA);
  g_autoptr (GPtrArray) found = oxli_session_find_emulators (session, alpha);
  // Two stubs of the same emulator family are in the folder, but they are offered as one emulator.
  ASSERT_EQ (found->len, 1u);

  // "gone" matches no emulator that was found, so the choice falls back to one that was. The other
  // two platforms are there to show that storing leaves them alone.
  g_settings_set_value (settings, "preferred-emulators",
                        g_variant_new_parsed ("{'gba': 'gone', 'snes': 'x', 'psx': 'y'}"));
  g_autoptr (OxliEmulator) first = oxli_session_preferred_emulator (session, alpha);
  ASSERT_NE (first, nullptr);
  EXPECT_STREQ (first->id, "mgba");

  oxli_session_set_preferred_emulator (session, alpha, first);
  g_autoptr (GVariant) stored = g_settings_get_value (settings, "preferred-emulators");
  g_autofree char *text = g_variant_print (stored, FALSE);
  // The game's platform moves from the first place to the last: its old entry is dropped and the
  // new one added at the end, with the rest in their old order.
  EXPECT_STREQ (text, "{'snes': 'x', 'psx': 'y', 'gba': 'mgba'}");
}

/* Pre-play sync */

TEST_F (SessionPlay, ConflictOfThisGameStopsPlayAnotherGamesDoesNot)
{
  // Automatic sync is off at first, so both installs go through without a sync touching the saves.
  OxliSession *session = signed_in ();
  ASSERT_TRUE (install (session, ALPHA));
  ASSERT_TRUE (install (session, BETA));
  // The server and the local folder get different saves for one game without ever having synced,
  // so neither can be taken as the newer version of the other.
  mock_oxli_add_save (server, BETA, "autosave", "Beta.srm", "server beta");
  oxli_test_write_file (saves + "/Beta.srm", "local beta");
  // Turned on once the conflict is set up, so the first automatic sync is the one in front of the
  // launch.
  g_settings_set_boolean (settings, "auto-sync", TRUE);

  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (play (session, BETA, &error));
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_CONFLICT));
  EXPECT_STREQ (error->message, "This game’s saves differ here and on the server. Choose which "
                                "to keep before playing.");
  // The stub writes its arguments before anything else, so the lack of them proves that it was not
  // started.
  EXPECT_TRUE (args_of ("mgba").empty ());
  EXPECT_FALSE (oxli_session_is_playing (session, rom (session, BETA)));

  // Beta's conflict is still unresolved here, so this launch shows that another game's conflict is
  // no obstacle.
  ASSERT_TRUE (play (session, ALPHA));
  EXPECT_EQ (wait_exit (session), 0);
  EXPECT_FALSE (args_of ("mgba").empty ());
}

TEST_F (SessionPlay, TokenRefusedDuringThePrePlaySyncEndsTheRequest)
{
  OxliSession *session = signed_in (true);
  ASSERT_TRUE (install (session, ALPHA));
  // Swapped after the sign-in and the install, which need a good token. With the game in place,
  // the sync before the launch is what meets the refusal.
  oxli_client_set_token (session->client, "refused");

  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (play (session, ALPHA, &error));
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED));
  EXPECT_STREQ (error->message,
                "Your sign-in has expired or was revoked. Sign in again to keep syncing.");
  EXPECT_TRUE (args_of ("mgba").empty ());
}

// Cancels one request during the download and a second during the sync. Both must end as
// cancelled, and neither may start the game afterwards.
TEST_F (SessionPlay, CancelEndsTheRequestAtEachStep)
{
  OxliSession *session = signed_in (true);
  g_autoptr (GCancellable) cancellable = g_cancellable_new ();

  /* While installing. */
  GAsyncResult *result = nullptr;
  oxli_session_play_async (session, rom (session, ALPHA), nullptr, cancellable,
                           oxli_test_keep_result, &result);
  // The loop has not turned yet, so the install is sure to be under way when the cancel comes.
  ASSERT_TRUE (oxli_session_is_installing (session, rom (session, ALPHA)));
  g_cancellable_cancel (cancellable);
  ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));
  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (oxli_session_play_finish (session, result, &error));
  EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  g_clear_object (&result);
  // The answer to the caller can come before the install has wound down, and the install that
  // follows must not join the cancelled one.
  ASSERT_TRUE (oxli_test_run_until (
      [&] { return !oxli_session_is_installing (session, rom (session, ALPHA)); }));

  /* While the pre-play sync runs. */
  ASSERT_TRUE (install (session, ALPHA));
  // A cancelled object stays cancelled and would end the second request at once, so it is reset
  // while no operation uses it.
  g_cancellable_reset (cancellable);
  oxli_session_play_async (session, rom (session, ALPHA), nullptr, cancellable,
                           oxli_test_keep_result, &result);
  ASSERT_TRUE (oxli_session_get_syncing (session));
  g_cancellable_cancel (cancellable);
  ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));
  // GLib expects an unset error when one is to be filled in, so the one from the first half is
  // cleared.
  g_clear_error (&error);
  EXPECT_FALSE (oxli_session_play_finish (session, result, &error));
  EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  g_clear_object (&result);
  ASSERT_TRUE (oxli_test_run_until ([&] { return !oxli_session_get_syncing (session); }));
  // Runs callbacks that are still queued, so a launch that slipped past the cancel would show in
  // the checks below.
  oxli_test_drain_main_context ();
  EXPECT_TRUE (args_of ("mgba").empty ());
  EXPECT_EQ (g_hash_table_size (session->starting), 0u);
}

/* Cores */

TEST_F (SessionPlay, CoreIsFetchedWhenNoEmulatorIsThere)
{
  OxliTestTlsServer cores;
  g_autoptr (GBytes) zip
      = oxli_test_archive_bytes ("zip", { { "snes9x_libretro.so", "\x7f"
                                                                  "ELF not really a core" } });
  cores.serve ("/cores/snes9x_libretro.so.zip", zip);
  write_stub ("retroarch");
  // RetroArch's own configuration names the address cores come from, which leads the download to
  // the test's server. The archive's name is added to this address, hence the slash at its end.
  oxli_test_write_file (home + "/.config/retroarch/retroarch.cfg",
                        "core_updater_buildbot_cores_url = \"" + cores.url ("/cores/") + "\"\n");

  OxliSession *session = signed_in ();
  // The core is fetched through an HTTP session of its own, here the one the TLS test server makes
  // for its clients.
  session->core_session = cores.new_client_session ();
  SignalCounter installing (session, "core-installing");
  ASSERT_TRUE (play (session, DELTA));
  // Two signals around one core download; the test with a damaged core expects the same number, so
  // a failure also reports its end.
  EXPECT_EQ (installing.count, 2u);
  EXPECT_EQ (wait_exit (session), 0);

  std::string core = home + "/.config/retroarch/cores/snes9x_libretro.so";
  EXPECT_TRUE (g_file_test (core.c_str (), G_FILE_TEST_IS_REGULAR));
  std::vector<std::string> args = args_of ("retroarch");
  // Checked before indexing: the option, the core and the game are the least a launch through
  // RetroArch needs. What stands between the core and the game is left open.
  ASSERT_GE (args.size (), 3u);
  EXPECT_EQ (args[0], "-L");
  EXPECT_EQ (args[1], core);
  EXPECT_EQ (args.back (), games + "/snes/Delta.sfc");
  EXPECT_EQ (cores.requests ().size (), 1u);
}

// Two different kinds of request, for two games of one platform, need the same core at the same
// time. Both must succeed on a single download.
TEST_F (SessionPlay, TwoRequestsForOneCoreShareItsDownload)
{
  OxliTestTlsServer cores;
  g_autoptr (GBytes) zip
      = oxli_test_archive_bytes ("zip", { { "snes9x_libretro.so", "\x7f"
                                                                  "ELF core" } });
  cores.serve ("/cores/snes9x_libretro.so.zip", zip);
  write_stub ("retroarch");
  oxli_test_write_file (home + "/.config/retroarch/retroarch.cfg",
                        "core_updater_buildbot_cores_url = \"" + cores.url ("/cores/") + "\"\n");
  add_rom (5, 2, "Epsilon", "Epsilon.sfc", "epsilon bytes");

  OxliSession *session = signed_in ();
  session->core_session = cores.new_client_session ();
  // Installing both games first takes their downloads out of the way, so the two requests reach
  // the core step close together.
  ASSERT_TRUE (install (session, DELTA));
  ASSERT_TRUE (install (session, 5));
  /* A game's Play and the game page's "Get a Core" of another game. */
  GAsyncResult *played = nullptr, *got = nullptr;
  oxli_session_play_async (session, rom (session, DELTA), nullptr, nullptr, oxli_test_keep_result,
                           &played);
  oxli_session_get_core_async (session, rom (session, 5), "snes9x", nullptr, oxli_test_keep_result,
                               &got);
  ASSERT_TRUE (oxli_test_run_until ([&] { return played != nullptr && got != nullptr; }));
  EXPECT_TRUE (oxli_session_play_finish (session, played, nullptr));
  EXPECT_TRUE (oxli_session_get_core_finish (session, got, nullptr));
  g_object_unref (played);
  g_object_unref (got);
  EXPECT_EQ (cores.requests ().size (), 1u);
  // One exit to wait for: getting a core starts no game, so Delta is the only one that ran.
  EXPECT_EQ (wait_exit (session), 0);

  g_autoptr (GVariant) preferred = g_settings_get_value (settings, "preferred-emulators");
  const char *id = nullptr;
  // The "&s" format borrows the string from the variant, so id is valid as long as preferred is.
  // The stored value joins the emulator and the core with a colon.
  ASSERT_TRUE (g_variant_lookup (preferred, "snes", "&s", &id));
  EXPECT_STREQ (id, "retroarch:snes9x");
}

TEST_F (SessionPlay, ADamagedCoreEndsPlayAndLeavesNoCore)
{
  OxliTestTlsServer cores;
  // Starts with the signature of a zip entry and breaks off, so the download itself succeeds and
  // the failure comes from unpacking.
  g_autoptr (GBytes) damaged = g_bytes_new_static ("PK\x03\x04 cut short", 15);
  cores.serve ("/cores/snes9x_libretro.so.zip", damaged);
  write_stub ("retroarch");
  oxli_test_write_file (home + "/.config/retroarch/retroarch.cfg",
                        "core_updater_buildbot_cores_url = \"" + cores.url ("/cores/") + "\"\n");

  OxliSession *session = signed_in ();
  session->core_session = cores.new_client_session ();
  SignalCounter installing (session, "core-installing");
  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (play (session, DELTA, &error));
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_NOT_FOUND));
  EXPECT_TRUE (g_str_has_prefix (error->message, "Could not get a RetroArch core for Super "
                                                 "Nintendo: "))
      << error->message;
  EXPECT_EQ (installing.count, 2u);
  // A partly written core under its final name would be taken for an installed one at the next
  // launch, so nothing may be left there.
  EXPECT_FALSE (g_file_test ((home + "/.config/retroarch/cores/snes9x_libretro.so").c_str (),
                             G_FILE_TEST_EXISTS));
  EXPECT_TRUE (args_of ("retroarch").empty ());
}

// No RetroArch stub is written here, so there is no core on offer. A core asked for by name is
// then refused with a message naming the core and the platform.
TEST_F (SessionPlay, NamedCoreThatIsNotOfferedIsRefused)
{
  OxliSession *session = signed_in ();
  GAsyncResult *result = nullptr;
  oxli_session_get_core_async (session, rom (session, DELTA), "snes9x", nullptr,
                               oxli_test_keep_result, &result);
  ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));
  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (oxli_session_get_core_finish (session, result, &error));
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_NOT_FOUND));
  EXPECT_STREQ (error->message, "There is no core called snes9x to get for Super Nintendo");
  g_object_unref (result);
}

struct ControlsCase
{
  const char *why;
  bool blocked; /* the file's name is taken by a folder */
};

// The controls are an extra: if their file cannot be written the game must start all the same,
// just without the argument that would load it.
TEST_F (SessionPlay, ControlsFileTable)
{
  const ControlsCase cases[] = {
    { "a missing configuration folder is made", false },
    { "a file that cannot be written is only warned about", true },
  };
  write_stub ("retroarch");
  OxliSession *session = signed_in ();
  g_autoptr (OxliControls) controls = oxli_controls_new ();
  oxli_session_set_controls (session, controls);
  ASSERT_TRUE (install (session, ALPHA));
  std::string dir = home + "/.config/retroarch";
  std::string file = dir + "/oxli-desktop-controls.cfg";

  for (const ControlsCase &c : cases)
    {
      SCOPED_TRACE (c.why);
      // Each case starts without the configuration folder. In the first, the launch has to create
      // it; in the second, the step below puts a folder where the file should go.
      oxli_test_remove_tree (dir);
      if (c.blocked)
        g_mkdir_with_parents (file.c_str (), 0700);
      {
        // Optional because the warning is expected in the blocked case alone. The inner scope ends
        // the expectation right after the launch, so it covers that step and nothing later.
        std::optional<OxliExpectLog> warned;
        if (c.blocked)
          warned.emplace ("oxli-session", G_LOG_LEVEL_WARNING,
                          "Could not write controller settings to");
        ASSERT_TRUE (play (session, ALPHA));
      }
      EXPECT_EQ (wait_exit (session), 0);
      std::vector<std::string> args = args_of ("retroarch");
      bool appended
          = std::find (args.begin (), args.end (), "--appendconfig=" + file) != args.end ();
      // The stub's argument file is rewritten at each launch, so the second case does not see the
      // first one's argument.
      EXPECT_EQ (appended, !c.blocked);
      if (!c.blocked)
        {
          GStatBuf info;
          ASSERT_EQ (g_stat (dir.c_str (), &info), 0);
          EXPECT_EQ (info.st_mode & 0777, 0755u);
          EXPECT_TRUE (g_file_test (file.c_str (), G_FILE_TEST_IS_REGULAR));
        }
    }
}

/* Uninstall */

std::string
trashed_name (const std::string &name)
{
  // Where GIO puts trashed files of the home file system: "files" inside the Trash folder of the
  // user's data folder. A second file of the same name would get another name there, so this suits
  // a first deletion.
  return oxli_test_home ().data + "/Trash/files/" + name;
}

// An archive is installed into a folder of its own, and uninstalling clears that folder. A save
// lying next to the game must survive, so the folder itself stays in that case and the user is
// told in a note.
TEST_F (SessionPlay, UninstallTrashesTheGamesFolderAndKeepsSavesBesideIt)
{
  OxliSession *session = signed_in ();
  ASSERT_TRUE (install (session, GAMMA));
  std::string folder = games + "/gba/Gamma";
  oxli_test_write_file (folder + "/Gamma (Europe).srm", "a save beside the game");

  SignalCounter changed (session, "installed-changed");
  g_autofree char *note = nullptr;
  g_autoptr (GError) error = nullptr;
  ASSERT_TRUE (oxli_session_uninstall_full (session, rom (session, GAMMA), &note, &error))
      << error->message;
  EXPECT_FALSE (g_file_test ((folder + "/Gamma (Europe).gba").c_str (), G_FILE_TEST_EXISTS));
  EXPECT_FALSE (g_file_test ((folder + "/manual.txt").c_str (), G_FILE_TEST_EXISTS));
  EXPECT_EQ (oxli_test_read_file (folder + "/Gamma (Europe).srm"), "a save beside the game");
  EXPECT_TRUE (g_file_test (trashed_name ("Gamma (Europe).gba").c_str (), G_FILE_TEST_EXISTS));
  ASSERT_NE (note, nullptr);
  EXPECT_NE (strstr (note, "1 save file stayed"), nullptr) << note;
  EXPECT_EQ (oxli_sync_store_get_installed (session->store, GAMMA), nullptr);
  // The counter was connected after the install, so the single signal is the uninstall's.
  EXPECT_EQ (changed.count, 1u);

  /* Without saves the whole folder goes. */
  ASSERT_TRUE (install (session, GAMMA));
  // The save kept by the first uninstall is still in the folder after the new install. It has to
  // be removed for the folder to count as free of saves.
  g_remove ((folder + "/Gamma (Europe).srm").c_str ());
  ASSERT_TRUE (oxli_session_uninstall (session, rom (session, GAMMA), nullptr));
  EXPECT_FALSE (g_file_test (folder.c_str (), G_FILE_TEST_EXISTS));
}

// Two refusals that must leave the file and its record as they were: a path outside the games
// folder, which could be a file of the user's own, and a game that is running.
TEST_F (SessionPlay, UninstallRefusesOutsideTheGamesFolderAndARunningGame)
{
  OxliSession *session = signed_in ();
  std::string outside = root + "/elsewhere/Alpha.gba";
  oxli_test_write_file (outside, "mine");
  // Written straight into the store, because an install would place the game inside the games
  // folder.
  oxli_sync_store_set_installed (session->store, ALPHA, outside.c_str ());
  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (oxli_session_uninstall (session, rom (session, ALPHA), &error));
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT));
  EXPECT_STREQ (error->message, "This game is outside the games folder, so it was left alone");
  EXPECT_EQ (oxli_test_read_file (outside), "mine");
  EXPECT_STREQ (oxli_sync_store_get_installed (session->store, ALPHA), outside.c_str ());

  // Clearing the record makes the game count as not installed, so the play below downloads it to
  // the proper place.
  oxli_sync_store_set_installed (session->store, ALPHA, nullptr);
  behave (WAIT_FOR_QUIT);
  ASSERT_TRUE (play (session, ALPHA));
  g_clear_error (&error);
  EXPECT_FALSE (oxli_session_uninstall (session, rom (session, ALPHA), &error));
  EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_BUSY));
  EXPECT_TRUE (g_file_test ((games + "/gba/Alpha.gba").c_str (), G_FILE_TEST_EXISTS));
}

/* Install texts */

struct DescribeCase
{
  const char *why;
  OxliInstallStage stage;
  double fraction;
  // Chooses between a game of 1048576 bytes and one of size 0, which stands for a size that is not
  // known.
  bool sized;
  const char *text;
};

// Builds a game from JSON as the server would send it, with the size as the one thing that varies.
// The caller owns the result.
OxliRom *
rom_of_size (gint64 size)
{
  g_autofree char *text = g_strdup_printf (
      "{\"id\": 9, \"platform_id\": 1, \"platform_slug\": \"gba\", \"name\": \"Sized\", "
      "\"fs_name\": \"Sized.gba\", \"fs_size_bytes\": %" G_GINT64_FORMAT "}",
      size);
  g_autoptr (JsonParser) parser = json_parser_new ();
  EXPECT_TRUE (json_parser_load_from_data (parser, text, -1, nullptr));
  return oxli_rom_new_from_json (json_node_get_object (json_parser_get_root (parser)), nullptr);
}

TEST (SessionPlayTexts, DescribeInstallTable)
{
  g_autoptr (OxliRom) sized = rom_of_size (1048576);
  g_autoptr (OxliRom) empty = rom_of_size (0);
  // The expected text is put together with the same GLib function the sizes are formatted by,
  // because its output depends on the locale. A quarter is 262144 bytes.
  g_autofree char *quarter = g_format_size (1048576 / 4);
  g_autofree char *whole = g_format_size (1048576);
  g_autofree char *of_size = g_strdup_printf ("Downloading: %s of %s", quarter, whole);
  const DescribeCase cases[] = {
    { "unpacking, size unknown", OXLI_INSTALL_UNPACKING, -1, true, "Unpacking…" },
    { "unpacking, a share", OXLI_INSTALL_UNPACKING, 0.426, true, "Unpacking: 42%" },
    { "downloading, total unknown", OXLI_INSTALL_DOWNLOADING, -1, true, "Downloading…" },
    { "downloaded, waiting to finish", OXLI_INSTALL_DOWNLOADING, 1, true, "Finishing…" },
    { "a quarter of a known size", OXLI_INSTALL_DOWNLOADING, 0.25, true, of_size },
    { "a quarter of a game of size 0", OXLI_INSTALL_DOWNLOADING, 0.25, false, "Downloading: 25%" },
  };
  // Percentages are cut, not rounded: 0.426 gives 42%. A negative fraction gives the text without
  // a number, and a download shows sizes when the game's size is known and a percentage when it is
  // not.
  for (const DescribeCase &c : cases)
    {
      g_autofree char *text
          = oxli_session_describe_install (c.sized ? sized : empty, c.stage, c.fraction);
      EXPECT_STREQ (text, c.text) << c.why;
    }
}

/* Two computers on one account */

TEST_F (SessionPlay, SyncWhilePlayingLeavesTheSaveAloneAndTheExitShowsTheConflict)
{
  /* A: this fixture's settings; B: its own settings, save folder and
   * account folder (another address of the same server). */
  OxliSession *a = signed_in (true);
  std::string save_a = saves + "/Alpha.srm";
  oxli_test_write_file (save_a, "first, from A");
  ASSERT_TRUE (install (a, ALPHA));
  SignalCounter a_finished (a, "sync-finished");
  oxli_session_sync (a, 0);
  ASSERT_TRUE (oxli_test_run_until ([&] { return !oxli_session_get_syncing (a); }));
  ASSERT_STREQ (mock_oxli_get_save_content (server, ALPHA, "autosave"), "first, from A");

  std::string saves_b = root + "/saves-b";
  g_mkdir_with_parents (saves_b.c_str (), 0700);
  // Kept in memory and apart from the fixture's settings, so the two sessions differ in folders
  // and sync choice like two machines.
  g_autoptr (GSettingsBackend) backend_b = g_memory_settings_backend_new ();
  g_autoptr (GSettings) settings_b = g_settings_new_with_backend ("app.oxli.Desktop", backend_b);
  set_save_folder (settings_b, saves_b);
  g_settings_set_boolean (settings_b, "auto-sync", FALSE);
  OxliSession *b = oxli_session_new (settings_b);
  // This session is made by hand, so it is added to the list TearDown waits on. Its exits are not
  // recorded, which leaves wait_exit() to A alone.
  sessions.push_back (b);
  std::string url_b = mock_oxli_get_url (server);
  url_b.replace (url_b.find ("127.0.0.1"), strlen ("127.0.0.1"), "localhost");
  ASSERT_TRUE (sign_in (b, url_b, MOCK_OXLI_TOKEN, "device-2"));
  ASSERT_TRUE (wait_idle (b));
  // B gets a games folder of its own before it installs, so its copy does not land on top of A's.
  g_settings_set_string (settings_b, "games-dir", (root + "/games-b").c_str ());
  ASSERT_TRUE (install (b, ALPHA));

  /* A plays with a stub that writes its own save when told to quit. */
  behave ("while [ ! -e \"$d/quit\" ]; do sleep 0.02; done\n"
          "printf 'played on A' > '"
          + save_a + "'\n");
  ASSERT_TRUE (play (a, ALPHA));

  /* B has A's save (carried over by hand), then makes a newer one. */
  oxli_test_write_file (saves_b + "/Alpha.srm", "first, from A");
  oxli_session_sync (b, 0);
  ASSERT_TRUE (oxli_test_run_until ([&] { return !oxli_session_get_syncing (b); }));
  oxli_test_write_file (saves_b + "/Alpha.srm", "newer, from B");
  oxli_session_sync (b, 0);
  ASSERT_TRUE (oxli_test_run_until ([&] { return !oxli_session_get_syncing (b); }));
  ASSERT_STREQ (mock_oxli_get_save_content (server, ALPHA, "autosave"), "newer, from B");

  /* A sync of everything on A while the game runs. */
  guint before = a_finished.count;
  // The server now has a newer save, which a sync would normally bring down. While the game runs
  // this must not happen, because the game would later overwrite the file or keep working with old
  // contents.
  oxli_session_sync (a, 0);
  ASSERT_TRUE (oxli_test_run_until ([&] { return a_finished.count > before; }));
  EXPECT_EQ (oxli_test_read_file (save_a), "first, from A");

  /* Changing the playing game's saves is refused. */
  g_autoptr (OxliConflict) conflict
      = oxli_conflict_new (OXLI_ASSET_SAVE, ALPHA, "Alpha", "autosave", nullptr);
  GAsyncResult *result = nullptr;
  // Refused because of the game's id alone: the conflict was made by hand and matches no sync
  // report. The restore below is refused in the same way for an asset carrying that id.
  oxli_session_resolve_async (a, conflict, OXLI_RESOLVE_KEEP_SERVER, nullptr, oxli_test_keep_result,
                              &result);
  ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));
  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (oxli_session_resolve_finish (a, result, &error));
  EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_BUSY));
  EXPECT_STREQ (error->message, "Close the game before changing its saves.");
  g_clear_object (&result);
  g_autoptr (JsonParser) parser = json_parser_new ();
  ASSERT_TRUE (json_parser_load_from_data (
      parser, "{\"id\": 1, \"rom_id\": 1, \"file_name\": \"Alpha.srm\"}", -1, nullptr));
  g_autoptr (OxliAsset) asset = oxli_asset_new_from_json (
      OXLI_ASSET_SAVE, json_node_get_object (json_parser_get_root (parser)), nullptr);
  ASSERT_NE (asset, nullptr);
  oxli_session_restore_async (a, asset, nullptr, TRUE, nullptr, oxli_test_keep_result, &result);
  ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));
  g_clear_error (&error);
  EXPECT_FALSE (oxli_session_restore_finish (a, result, &error));
  EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_BUSY));
  g_clear_object (&result);
  EXPECT_EQ (oxli_test_read_file (save_a), "first, from A");

  /* The game writes its save and exits; the exit's sync shows both sides. */
  OxliSyncReport *report = nullptr;
  // Connected before the stub is told to quit, so the report of the sync after the exit cannot be
  // missed.
  gulong id = g_signal_connect (a, "sync-finished",
                                G_CALLBACK (+[] (OxliSession *, OxliSyncReport *r, gpointer p) {
                                  auto **out = static_cast<OxliSyncReport **> (p);
                                  // Keeps the latest report: an earlier one is released first, and
                                  // the new one gets a reference of its own because the signal's
                                  // is not ours to hold.
                                  g_clear_pointer (out, oxli_sync_report_unref);
                                  *out = oxli_sync_report_ref (r);
                                }),
                                &report);
  oxli_test_write_file (bin + "/quit", "");
  EXPECT_EQ (wait_exit (a), 0);
  // The sync starts when the game has ended, so its report is waited for separately from the exit
  // status.
  ASSERT_TRUE (oxli_test_run_until ([&] { return report != nullptr; }));
  g_signal_handler_disconnect (a, id);
  bool conflict_found = false;
  for (guint i = 0; i < report->conflicts->len; i++)
    conflict_found |= static_cast<OxliConflict *> (report->conflicts->pdata[i])->rom_id == ALPHA;
  EXPECT_TRUE (conflict_found);
  // Each side keeps its own version: the conflict is shown, and nothing is overwritten until the
  // user chooses.
  EXPECT_EQ (oxli_test_read_file (save_a), "played on A");
  EXPECT_STREQ (mock_oxli_get_save_content (server, ALPHA, "autosave"), "newer, from B");
  oxli_sync_report_unref (report);
}

} // namespace

/* Debian's RetroArch with its mGBA core as a real peer */

class SessionRetroArch : public SessionPlay
{
protected:
  void SetUp () override
  {
    // Runs first because the home folder's path, the server and the settings used below are made
    // there.
    SessionPlay::SetUp ();
    /* RetroArch reads its configuration below XDG_CONFIG_HOME; the launch
     * looks for it in the home folder's ".config". */
    const char *old = g_getenv ("XDG_CONFIG_HOME");
    // An empty string stands for "was not set", and TearDown then removes the variable instead of
    // setting it to nothing.
    saved_config_home = old != nullptr ? old : "";
    config_dir = home + "/.config/retroarch";
    g_setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str (), TRUE);
    // The null drivers let RetroArch run without a screen, sound or input devices. Saving on exit
    // is off so that the file can be compared byte for byte with this text afterwards.
    own_config = "video_driver = \"null\"\n"
                 "audio_driver = \"null\"\n"
                 "input_driver = \"null\"\n"
                 "input_joypad_driver = \"null\"\n"
                 "menu_driver = \"null\"\n"
                 "config_save_on_exit = \"false\"\n";
    oxli_test_write_file (config_dir + "/retroarch.cfg", own_config);

    /* The smallest image mGBA takes: a branch to itself and the header's
     * fixed byte. */
    std::string image (1024, '\0');
    image.replace (0, 4, "\xfe\xff\xff\xea");
    image[0xb2] = '\x96';
    mock_oxli_add_rom (server, TINY, 1, "Tiny", "Tiny.gba");
    // Made with an explicit length because the image has zero bytes in it, where add_rom() would
    // stop.
    g_autoptr (GBytes) bytes = g_bytes_new (image.data (), image.size ());
    mock_oxli_set_rom_content (server, TINY, bytes);
  }

  void TearDown () override
  {
    // The real emulator knows nothing of the quit file, so it has to be ended by a signal, or the
    // base TearDown would wait in vain for the table to empty.
    for (OxliSession *session : sessions)
      end_games (session);
    SessionPlay::TearDown ();
    if (saved_config_home.empty ())
      g_unsetenv ("XDG_CONFIG_HOME");
    else
      g_setenv ("XDG_CONFIG_HOME", saved_config_home.c_str (), TRUE);
  }

  // Signs in first and swaps the program folder afterwards, freeing the old list the host owned.
  // Made for one call per test, since the fixture holds a single controls object.
  OxliSession *signed_in_with_retroarch ()
  {
    OxliSession *session = signed_in ();
    /* The real one in the build root, not the stubs. */
    g_strfreev (session->host->bin_dirs);
    const char *bins[] = { "/usr/bin", nullptr };
    session->host->bin_dirs = g_strdupv (const_cast<char **> (bins));
    controls = oxli_controls_new ();
    oxli_session_set_controls (session, controls);
    return session;
  }

  // Sends the signal and returns without waiting. Entries leave the table later, when the main
  // loop handles the exit, so the table does not change under the iterator. The session counts an
  // end by SIGTERM as status 0.
  static void end_games (OxliSession *session)
  {
    GHashTableIter iter;
    gpointer value;
    g_hash_table_iter_init (&iter, session->playing);
    while (g_hash_table_iter_next (&iter, nullptr, &value))
      g_subprocess_send_signal (G_SUBPROCESS (value), SIGTERM);
  }

  /* The running emulator's command line. */
  static std::vector<std::string> command_line (OxliSession *session, gint64 id)
  {
    // The table is keyed by the address of a 64-bit id, hence the pointer to the parameter. A game
    // that is not running gives an empty list.
    auto *process = G_SUBPROCESS (g_hash_table_lookup (session->playing, &id));
    std::vector<std::string> args;
    if (process == nullptr)
      return args;
    std::string path = std::string ("/proc/") + g_subprocess_get_identifier (process) + "/cmdline";
    g_autofree char *text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents (path.c_str (), &text, &length, nullptr))
      return args;
    // The kernel separates the arguments with zero bytes, so each step skips one string and its
    // end: for "ab", "c" the positions are 0 and 3, and the loop stops at 5. GLib adds a zero
    // after the contents, which bounds the last strlen.
    for (gsize at = 0; at < length; at += strlen (text + at) + 1)
      args.emplace_back (text + at);
    return args;
  }

  // Releases the controls after TearDown is through, so they outlast the sessions they were set
  // on.
  ~SessionRetroArch () override { g_clear_object (&controls); }

  // An id that none of the other games here uses, because Tiny is added to the same server.
  static constexpr gint64 TINY = 7;
  OxliControls *controls = nullptr;
  std::string saved_config_home, config_dir, own_config;
};

TEST_F (SessionRetroArch, FoundForGbaAndStartedWithOurControls)
{
  OxliSession *session = signed_in_with_retroarch ();
  g_autoptr (OxliEmulator) emulator
      = oxli_session_preferred_emulator (session, rom (session, TINY));
  ASSERT_NE (emulator, nullptr);
  EXPECT_STREQ (emulator->id, "retroarch:mgba");

  std::string ours = config_dir + "/oxli-desktop-controls.cfg";
  ASSERT_TRUE (play (session, TINY));
  // Read from the running process, since a real emulator leaves no argument file as the stubs do.
  std::vector<std::string> args = command_line (session, TINY);
  ASSERT_FALSE (args.empty ());
  EXPECT_NE (std::find (args.begin (), args.end (), "--appendconfig=" + ours), args.end ());
  EXPECT_EQ (args.back (), games + "/gba/Tiny.gba");
  EXPECT_NE (oxli_test_read_file (ours).find ("input_player1_"), std::string::npos);

  /* Still running a moment later: the image loaded. */
  EXPECT_FALSE (oxli_test_run_until (
      [&] { return !oxli_session_is_playing (session, rom (session, TINY)); }, 1500));
  end_games (session);
  EXPECT_EQ (wait_exit (session), 0);
  // Our controls travel in a separate file that is appended at launch, so the user's own
  // configuration must be unchanged.
  EXPECT_EQ (oxli_test_read_file (config_dir + "/retroarch.cfg"), own_config);
}

TEST_F (SessionRetroArch, WithoutOurControlsNothingIsAppended)
{
  // Set before the launch, with the controls still given to the session, so the setting alone
  // decides.
  g_settings_set_boolean (settings, "retroarch-controls", FALSE);
  OxliSession *session = signed_in_with_retroarch ();
  std::string ours = config_dir + "/oxli-desktop-controls.cfg";
  ASSERT_TRUE (play (session, TINY));
  std::vector<std::string> args = command_line (session, TINY);
  ASSERT_FALSE (args.empty ());
  for (const std::string &arg : args)
    EXPECT_FALSE (g_str_has_prefix (arg.c_str (), "--appendconfig")) << arg;
  // Not merely left out of the arguments: with the setting off, the file is not written either.
  EXPECT_FALSE (g_file_test (ours.c_str (), G_FILE_TEST_EXISTS));
  end_games (session);
  EXPECT_EQ (wait_exit (session), 0);
}

// Alpha's content is a few words of text and no game image. The launch itself succeeds because the
// process starts, and the failure shows in the exit status.
TEST_F (SessionRetroArch, InvalidGameBytesEndWithAnError)
{
  OxliSession *session = signed_in_with_retroarch ();
  ASSERT_TRUE (play (session, ALPHA));
  int status = wait_exit (session);
  EXPECT_NE (status, 0);
  // -1 is what wait_exit() returns on a timeout, so this rules out an emulator that hangs and was
  // taken for one that failed.
  EXPECT_NE (status, -1);
}
