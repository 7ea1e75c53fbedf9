/* Figures for the session's library load:
 *
 *   bench-session [EXTRA-GAMES] [ROUNDS]
 *
 * starts the demo server with EXTRA-GAMES (20000) generated games, signs a
 * session in ROUNDS (3) times and times each sign-in up to the loaded list
 * models, beside curl fetching the same game pages (500 a page) in the same
 * run, and reports the heap the loaded library takes per game. The token
 * goes to a private file in a temporary data folder. */

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <glib/gstdio.h>

#include <malloc.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "bench-support.h"
#include "oxli-session.h"

namespace
{

constexpr guint PAGE = 500;

size_t
heap_in_use ()
{
  malloc_trim (0);
  return mallinfo2 ().uordblks;
}

/* The game pages the client asks for, in one curl run over one connection. */
double
curl_pages (const std::string &url, guint total)
{
  g_autofree char *curl = g_find_program_in_path ("curl");
  if (curl == nullptr)
    return -1;
  g_auto (GStrv) argv = bench_curl_pages_argv (curl, url, total, PAGE);

  gint64 start = g_get_monotonic_time ();
  g_autoptr (GError) error = nullptr;
  g_autoptr (GSubprocess) process = g_subprocess_newv (argv, G_SUBPROCESS_FLAGS_NONE, &error);
  if (process == nullptr || !g_subprocess_wait_check (process, nullptr, &error))
    g_error ("curl failed: %s", error->message);
  return bench_seconds_since (start);
}

} // namespace

int
main (int argc, char **argv)
{
  guint extra = argc > 1 ? static_cast<guint> (g_ascii_strtoull (argv[1], nullptr, 10)) : 20000;
  guint rounds = argc > 2 ? static_cast<guint> (g_ascii_strtoull (argv[2], nullptr, 10)) : 3;

  g_autofree char *home = bench_private_home ("bench-session");

  std::string url;
  g_autoptr (GSubprocess) server = bench_start_demo_server ("DEMO_EXTRA_GAMES", extra, url);

  g_autoptr (GSettingsBackend) backend = g_memory_settings_backend_new ();
  g_autoptr (GSettings) settings = g_settings_new_with_backend ("app.oxli.Desktop", backend);
  g_settings_set_boolean (settings, "auto-sync", FALSE);
  g_settings_set_boolean (settings, "locations-detected", TRUE);
  g_settings_set_uint (settings, "locations-version", 3);

  g_print ("Library of %u games from the demo server at %s\n", extra, url.c_str ());
  g_print ("%-6s %12s %12s %8s %14s\n", "round", "session s", "curl s", "ratio", "heap B/game");
  for (guint round = 1; round <= rounds; round++)
    {
      size_t before = heap_in_use ();
      OxliSession *session = oxli_session_new (settings);
      gint64 start = g_get_monotonic_time ();
      bool signed_in = false;
      oxli_session_sign_in_async (
          session, url.c_str (), BENCH_DEMO_TOKEN, "bench-device", nullptr,
          +[] (GObject *source, GAsyncResult *result, gpointer data) {
            g_autoptr (GError) error = nullptr;
            if (!oxli_session_sign_in_finish (OXLI_SESSION (source), result, &error))
              g_error ("sign-in failed: %s", error->message);
            *static_cast<bool *> (data) = true;
          },
          &signed_in);
      bench_run_until ([&] {
        return signed_in && oxli_session_get_library_loaded (session)
               && !oxli_session_get_loading (session);
      });
      double session_seconds = bench_seconds_since (start);
      guint games = g_list_model_get_n_items (oxli_session_get_library (session));
      size_t loaded = heap_in_use ();

      double curl_seconds = curl_pages (url, games);
      g_print ("%-6u %12.3f %12.3f %8.2f %14.0f\n", round, session_seconds, curl_seconds,
               curl_seconds > 0 ? session_seconds / curl_seconds : 0.0,
               games > 0 ? static_cast<double> (loaded - before) / games : 0.0);

      oxli_session_sign_out (session);
      g_object_unref (session);
      while (g_main_context_iteration (nullptr, FALSE))
        ;
    }

  g_subprocess_send_signal (server, SIGTERM);
  g_subprocess_wait (server, nullptr, nullptr);
  g_autofree char *rm = g_strdup_printf ("rm -rf '%s'", home);
  (void)system (rm);
  return 0;
}
