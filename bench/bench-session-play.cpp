/* Figures for install and play:
 *
 *   bench-session-play [ARCHIVE-MIB] [ROUNDS]
 *
 * starts the demo server with its first game padded to ARCHIVE-MIB (512)
 * MiB, signs a session in with "auto-sync" on and, ROUNDS (3) times each:
 * installs that game through the session beside oxli_library_install_async
 * alone into another folder; then times oxli_session_play_async up to
 * "game-started" for the installed game (the pre-play sync included) beside
 * spawning the same stub emulator directly. */

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <glib/gstdio.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bench-support.h"
#include "oxli-session-private.h"

namespace
{

// The id main looks up in the library; it has to be the game the demo server pads, or the install
// times would be those of another archive.
constexpr gint64 PADDED_GAME = 1;

// Sorts a copy. An even number of values gives the upper of the two middle ones, and none gives 0,
// so a run with 0 rounds still prints its last line.
double
median (std::vector<double> values)
{
  std::sort (values.begin (), values.end ());
  return values.empty () ? 0 : values[values.size () / 2];
}

// A path that does not exist is no error, which the first round relies on: neither install folder
// has been filled yet.
void
remove_tree (const char *path)
{
  g_autofree char *rm = g_strdup_printf ("rm -rf '%s'", path);
  (void)system (rm);
}

// Creates the parent folders as needed and ends the program on failure, so the callers need no
// check.
void
write_file (const std::string &path, const std::string &text, int mode = 0644)
{
  g_autofree char *dir = g_path_get_dirname (path.c_str ());
  g_mkdir_with_parents (dir, 0755);
  if (!g_file_set_contents (path.c_str (), text.c_str (), -1, nullptr))
    g_error ("cannot write %s", path.c_str ());
  // The mode is set last because g_file_set_contents may put a new file in place of the old one.
  // The stub needs 0755 to be run at all.
  g_chmod (path.c_str (), mode);
}

} // namespace

int
main (int argc, char **argv)
{
  guint mib = argc > 1 ? static_cast<guint> (g_ascii_strtoull (argv[1], nullptr, 10)) : 512;
  guint rounds = argc > 2 ? static_cast<guint> (g_ascii_strtoull (argv[2], nullptr, 10)) : 3;

  // The stub, the saves and both install folders lie below this one, so a single remove_tree at
  // the end clears them.
  g_autofree char *home = bench_private_home ("bench-session-play");

  /* A stub RetroArch with a core for the padded game's platform. */
  std::string bin = std::string (home) + "/bin";
  std::string stub = bin + "/retroarch";
  // The stub exits at once, so the play figures hold the cost of starting a game and not of
  // running it.
  write_file (stub, "#!/bin/sh\nexit 0\n", 0755);
  write_file (std::string (home) + "/.config/retroarch/cores/snes9x_libretro.so", "core");
  std::string saves = std::string (home) + "/saves";
  g_mkdir_with_parents (saves.c_str (), 0700);

  std::string url;
  g_autoptr (GSubprocess) server = bench_start_demo_server ("DEMO_BIG_ARCHIVE_MB", mib, url);

  // Settings kept in memory leave those of the user alone. They are filled in before the session
  // is created from them.
  g_autoptr (GSettingsBackend) backend = g_memory_settings_backend_new ();
  g_autoptr (GSettings) settings = g_settings_new_with_backend ("app.oxli.Desktop", backend);
  std::string games = std::string (home) + "/games";
  g_settings_set_string (settings, "games-dir", games.c_str ());
  g_settings_set_boolean (settings, "auto-sync", TRUE);
  g_autoptr (GPtrArray) folders = g_ptr_array_new_with_free_func (
      reinterpret_cast<GDestroyNotify> (oxli_save_location_unref));
  g_ptr_array_add (
      folders, oxli_save_location_new (saves.c_str (), OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH));
  g_autoptr (JsonNode) json = oxli_save_locations_to_json (folders);
  g_autofree char *locations = json_to_string (json, FALSE);
  g_settings_set_string (settings, "save-locations", locations);
  g_settings_set_boolean (settings, "locations-detected", TRUE);
  g_settings_set_uint (settings, "locations-version", 3);

  // Held without g_autoptr because it must be released by hand, before the server is stopped.
  OxliSession *session = oxli_session_new (settings);
  // Replaces what the session knows of the machine, so that the only program folder listed is the
  // stub's and no Flatpak folder is. This comes before sign-in and play. The strings are copies,
  // since the session keeps the structure beyond these locals; both lists must end in a null for
  // g_strdupv.
  oxli_host_free (session->host);
  session->host = g_new0 (OxliHost, 1);
  session->host->home = g_strdup (home);
  session->host->host_root = g_strdup ("");
  const char *bins[] = { bin.c_str (), nullptr };
  session->host->bin_dirs = g_strdupv (const_cast<char **> (bins));
  const char *none[] = { nullptr };
  session->host->flatpak_dirs = g_strdupv (const_cast<char **> (none));

  bool signed_in = false;
  oxli_session_sign_in_async (
      session, url.c_str (), BENCH_DEMO_TOKEN, "bench-device", nullptr,
      +[] (GObject *source, GAsyncResult *result, gpointer done) {
        g_autoptr (GError) error = nullptr;
        if (!oxli_session_sign_in_finish (OXLI_SESSION (source), result, &error))
          g_error ("sign-in failed: %s", error->message);
        *static_cast<bool *> (done) = true;
      },
      &signed_in);
  // The end of sign-in alone is not enough: loading the library or a sync still under way would
  // share the main loop and the server with the first timed install.
  bench_run_until ([&] {
    return signed_in && oxli_session_get_library_loaded (session)
           && !oxli_session_get_loading (session) && !oxli_session_get_syncing (session);
  });
  OxliRom *rom = oxli_session_find_rom (session, PADDED_GAME);
  if (rom == nullptr)
    g_error ("the demo library has no game %" G_GINT64_FORMAT, PADDED_GAME);

  g_print ("Install of “%s” padded to %u MiB from %s\n", oxli_rom_get_name (rom), mib,
           url.c_str ());
  g_print ("%-6s %12s %12s %8s\n", "round", "session s", "library s", "ratio");
  std::string plain = std::string (home) + "/plain";
  for (guint round = 1; round <= rounds; round++)
    {
      // Removed before the clock starts, so each round installs from nothing and the deletion is
      // not counted. Nothing is removed after the last round, because the play rounds need the
      // game installed.
      remove_tree (games.c_str ());
      gint64 start = g_get_monotonic_time ();
      bool installed = false;
      oxli_session_install_async (
          session, rom, nullptr,
          +[] (GObject *source, GAsyncResult *result, gpointer done) {
            g_autoptr (GError) error = nullptr;
            if (!oxli_session_install_finish (OXLI_SESSION (source), result, &error))
              g_error ("install failed: %s", error->message);
            *static_cast<bool *> (done) = true;
          },
          &installed);
      bench_run_until ([&] { return installed; });
      double session_seconds = bench_seconds_since (start);

      remove_tree (plain.c_str ());
      g_autoptr (GFile) plain_dir = g_file_new_for_path (plain.c_str ());
      start = g_get_monotonic_time ();
      bool done = false;
      // Uses the session's own client, so both installs fetch the same archive from the same
      // server, and the ratio shows what the session adds: 5.5 s against 5.0 s prints 1.10.
      oxli_library_install_async (
          oxli_session_get_client (session), rom, plain_dir, nullptr, nullptr, nullptr,
          +[] (GObject *, GAsyncResult *result, gpointer flag) {
            g_autoptr (GError) error = nullptr;
            g_autofree char *path = oxli_library_install_finish (result, &error);
            if (path == nullptr)
              g_error ("install failed: %s", error->message);
            *static_cast<bool *> (flag) = true;
          },
          &done);
      bench_run_until ([&] { return done; });
      double library_seconds = bench_seconds_since (start);
      g_print ("%-6u %12.3f %12.3f %8.2f\n", round, session_seconds, library_seconds,
               session_seconds / library_seconds);
    }

  g_print ("\nPlay of the installed game with \"auto-sync\" on, up to \"game-started\"\n");
  g_print ("%-6s %12s %12s\n", "round", "session ms", "spawn ms");
  std::vector<double> plays, spawns;
  // Counters and not flags, as the handlers stay connected for all rounds: round 2 waits for
  // started to go from 1 to 2.
  guint started = 0, exited = 0;
  g_signal_connect (session, "game-started",
                    G_CALLBACK (+[] (OxliSession *, OxliRom *, gpointer count) {
                      (*static_cast<guint *> (count))++;
                    }),
                    &started);
  g_signal_connect (session, "game-exited",
                    G_CALLBACK (+[] (OxliSession *, OxliRom *, int, gpointer count) {
                      (*static_cast<guint *> (count))++;
                    }),
                    &exited);
  for (guint round = 1; round <= rounds; round++)
    {
      gint64 start = g_get_monotonic_time ();
      // The callback only catches a failure. The measurement ends with "game-started", whose
      // handler raises the counter.
      oxli_session_play_async (
          session, rom, nullptr, nullptr,
          +[] (GObject *source, GAsyncResult *result, gpointer) {
            g_autoptr (GError) error = nullptr;
            if (!oxli_session_play_finish (OXLI_SESSION (source), result, &error))
              g_error ("play failed: %s", error->message);
          },
          nullptr);
      bench_run_until ([&] { return started == round; });
      double play_ms = bench_seconds_since (start) * 1000;
      // Waits for the game's exit and for any sync to finish, so that neither runs into the direct
      // spawn below or the next round.
      bench_run_until ([&] { return exited == round && !oxli_session_get_syncing (session); });

      const char *stub_argv[] = { stub.c_str (), nullptr };
      start = g_get_monotonic_time ();
      g_autoptr (GSubprocess) direct
          = g_subprocess_newv (stub_argv, G_SUBPROCESS_FLAGS_NONE, nullptr);
      // Taken before the wait, so that like the play figure it covers the start of the stub and
      // not its run.
      double spawn_ms = bench_seconds_since (start) * 1000;
      g_subprocess_wait (direct, nullptr, nullptr);
      plays.push_back (play_ms);
      spawns.push_back (spawn_ms);
      g_print ("%-6u %12.2f %12.2f\n", round, play_ms, spawn_ms);
    }
  g_print ("median %12.2f %12.2f\n", median (plays), median (spawns));

  g_object_unref (session);
  // Handles whatever is still queued after the session is released, without blocking, while the
  // server can still answer.
  while (g_main_context_iteration (nullptr, FALSE))
    ;
  g_subprocess_send_signal (server, SIGTERM);
  // Waits for the server to be gone before the folder is deleted.
  g_subprocess_wait (server, nullptr, nullptr);
  remove_tree (home);
  return 0;
}
