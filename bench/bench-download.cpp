/* Figures for the streamed download:
 *
 *   bench-download [ARCHIVE-MIB] [ROUNDS]
 *
 * starts the demo server with its first game padded to ARCHIVE-MIB (512)
 * MiB and, in ROUNDS (9) interleaved rounds, downloads that game's archive
 * through the client's streamed download (the one the game install uses)
 * and through `curl -o` into a temporary folder (TMPDIR), and prints the
 * medians and their ratio. */

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench-support.h"
#include "oxli-client.h"

namespace
{

double
time_client (OxliClient *client, const char *path, GFile *destination, gint64 &reported)
{
  struct State
  {
    GAsyncResult *result = nullptr;
    gint64 received = 0;
  } state;
  gint64 start = g_get_monotonic_time ();
  oxli_client_download_async (
      client, path, destination,
      +[] (gint64 received, gint64, gpointer data) {
        static_cast<State *> (data)->received = received;
      },
      &state, nullptr,
      +[] (GObject *, GAsyncResult *result, gpointer data) {
        static_cast<State *> (data)->result = G_ASYNC_RESULT (g_object_ref (result));
      },
      &state);
  while (state.result == nullptr)
    g_main_context_iteration (nullptr, TRUE);
  g_autoptr (GError) error = nullptr;
  if (!oxli_client_download_finish (client, state.result, &error))
    g_error ("download failed: %s", error->message);
  double seconds = bench_seconds_since (start);
  g_object_unref (state.result);
  reported = state.received;
  return seconds;
}

double
time_curl (const std::string &url, const char *path)
{
  std::string header = std::string ("Authorization: Bearer ") + BENCH_DEMO_TOKEN;
  const char *argv[]
      = { "curl", "-s", "-f", "-H", header.c_str (), "-o", path, url.c_str (), nullptr };
  int status = 0;
  g_autoptr (GError) error = nullptr;
  gint64 start = g_get_monotonic_time ();
  if (!g_spawn_sync (nullptr, const_cast<char **> (argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                     nullptr, nullptr, nullptr, &status, &error)
      || !g_spawn_check_wait_status (status, &error))
    g_error ("curl failed: %s", error->message);
  return bench_seconds_since (start);
}

/* Both copies must be the same bytes, or the times say nothing. */
void
check_same (const char *a, const char *b)
{
  g_autoptr (GMappedFile) first = g_mapped_file_new (a, FALSE, nullptr);
  g_autoptr (GMappedFile) second = g_mapped_file_new (b, FALSE, nullptr);
  if (first == nullptr || second == nullptr
      || g_mapped_file_get_length (first) != g_mapped_file_get_length (second)
      || memcmp (g_mapped_file_get_contents (first), g_mapped_file_get_contents (second),
                 g_mapped_file_get_length (first))
             != 0)
    g_error ("the client's copy differs from curl's");
}

} // namespace

int
main (int argc, char **argv)
{
  guint mib = argc > 1 ? static_cast<guint> (g_ascii_strtoull (argv[1], nullptr, 10)) : 512;
  guint rounds = argc > 2 ? static_cast<guint> (g_ascii_strtoull (argv[2], nullptr, 10)) : 9;
  if (mib == 0 || rounds == 0)
    {
      g_printerr ("usage: %s [ARCHIVE-MIB] [ROUNDS]\n", argv[0]);
      return 2;
    }
  g_autofree char *curl = g_find_program_in_path ("curl");
  if (curl == nullptr)
    {
      g_printerr ("curl is needed for the comparison\n");
      return 1;
    }

  g_autofree char *folder = g_dir_make_tmp ("bench-download-XXXXXX", nullptr);
  g_autofree char *client_path = g_build_filename (folder, "client.zip", nullptr);
  g_autofree char *curl_path = g_build_filename (folder, "curl.zip", nullptr);

  std::string base;
  g_autoptr (GSubprocess) server = bench_start_demo_server ("DEMO_BIG_ARCHIVE_MB", mib, base);
  while (!base.empty () && base.back () == '/')
    base.pop_back ();
  g_autoptr (OxliClient) client = oxli_client_new (base.c_str ());
  oxli_client_set_token (client, BENCH_DEMO_TOKEN);
  const char *path = "/api/roms/1/content/game.zip?purpose=play";
  std::string url = base + path;
  g_autoptr (GFile) destination = g_file_new_for_path (client_path);

  std::vector<double> ours, curls;
  gint64 reported = 0;
  /* A first fetch that is not timed gives the copy to compare against. */
  time_curl (url, curl_path);
  for (guint round = 0; round < rounds; round++)
    {
      /* The two take turns at going first, so that neither always runs
       * during the other's writeback. */
      for (int k = 0; k < 2; k++)
        if ((round + k) % 2 == 0)
          {
            ours.push_back (time_client (client, path, destination, reported));
            if (round == 0)
              check_same (client_path, curl_path);
          }
        else
          curls.push_back (time_curl (url, curl_path));
      g_print ("round %u: client %.3f s, curl %.3f s\n", round + 1, ours.back (), curls.back ());
    }

  double ours_median = bench_median (ours), curl_median = bench_median (curls);
  double archive_mib = reported / 1048576.0;
  g_print ("archive: %.1f MiB; medians of %u interleaved rounds\n", archive_mib, rounds);
  g_print ("client:  %.3f s (%.0f MiB/s)\n", ours_median, archive_mib / ours_median);
  g_print ("curl -o: %.3f s (%.0f MiB/s)\n", curl_median, archive_mib / curl_median);
  g_print ("client / curl: %.2f\n", ours_median / curl_median);

  g_subprocess_send_signal (server, SIGTERM);
  g_subprocess_wait (server, nullptr, nullptr);
  g_unlink (client_path);
  g_unlink (curl_path);
  g_rmdir (folder);
  return 0;
}
