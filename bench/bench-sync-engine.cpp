/* Figures for the sync engine:
 *
 *   bench-sync-engine [GAMES]
 *
 * runs full syncs over GAMES (1000) games against the demo server in this
 * process, each game with one save and one state (2 x GAMES files): the
 * first half of the games have theirs on this computer only (uploads), the
 * second half on the server only (downloads). Times the first sync and a
 * resync that has nothing to do, and counts the HTTP requests of each. */

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mock-oxli-private.h"
#include "mock-oxli.h"
#include "oxli-sync-engine.h"
#include "oxli-task-private.h"

namespace
{

constexpr gsize save_size = 8 * 1024;
constexpr gsize state_size = 128 * 1024;

std::string
content (gsize size, guint seed)
{
  std::string bytes (size, '\0');
  guint32 x = seed * 2654435761u + 1;
  for (char &c : bytes)
    {
      x = x * 1664525 + 1013904223;
      c = static_cast<char> (x >> 24);
    }
  return bytes;
}

void
write_file (const std::string &path, const std::string &bytes)
{
  g_autofree char *dir = g_path_get_dirname (path.c_str ());
  g_mkdir_with_parents (dir, 0755);
  g_file_set_contents (path.c_str (), bytes.data (), bytes.size (), nullptr);
}

guint
total_requests (MockOxli *server)
{
  guint total = 0;
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init (&iter, server->requests);
  while (g_hash_table_iter_next (&iter, nullptr, &value))
    total += GPOINTER_TO_UINT (value);
  return total;
}

template <typename Start, typename Finish>
auto
wait_for (Start start, Finish finish)
{
  GAsyncResult *result = nullptr;
  start (
      +[] (GObject *, GAsyncResult *res, gpointer data) {
        *static_cast<GAsyncResult **> (data) = G_ASYNC_RESULT (g_object_ref (res));
      },
      &result);
  while (result == nullptr)
    g_main_context_iteration (nullptr, TRUE);
  auto value = finish (result);
  g_object_unref (result);
  return value;
}

struct Figures
{
  double seconds;
  guint requests;
  OxliSyncReport *report;
};

Figures
timed_sync (OxliSyncEngine *engine, MockOxli *server)
{
  guint before = total_requests (server);
  gint64 start = g_get_monotonic_time ();
  GError *error = nullptr;
  OxliSyncReport *report = wait_for (
      [&] (GAsyncReadyCallback callback, gpointer data) {
        oxli_sync_engine_sync_async (engine, 0, nullptr, callback, data);
      },
      [&] (GAsyncResult *result) { return oxli_sync_engine_sync_finish (engine, result, &error); });
  double seconds = (g_get_monotonic_time () - start) / 1e6;
  if (report == nullptr)
    g_error ("The sync failed: %s", error->message);
  return { seconds, total_requests (server) - before, report };
}

void
print (const char *what, const Figures &figures)
{
  std::printf ("%-18s %8.3f s %6u requests   up %u, down %u, unchanged %u, failed %u, "
               "conflicts %u\n",
               what, figures.seconds, figures.requests, figures.report->uploaded,
               figures.report->downloaded, figures.report->unchanged, figures.report->failed,
               figures.report->conflicts->len);
}

} // namespace

int
main (int argc, char **argv)
{
  guint n_games = argc > 1 ? static_cast<guint> (g_ascii_strtoull (argv[1], nullptr, 10)) : 1000;
  if (n_games < 2)
    n_games = 2;

  g_autofree char *root = g_dir_make_tmp ("bench-sync-engine-XXXXXX", nullptr);
  std::string saves = std::string (root) + "/saves";
  std::string states = std::string (root) + "/states";
  g_setenv ("XDG_CACHE_HOME", (std::string (root) + "/cache").c_str (), TRUE);
  g_unsetenv ("MOCK_OXLI_PORT");
  g_unsetenv ("MOCK_OXLI_SLOW_LIBRARY_MS");

  MockOxli *server = mock_oxli_new ();
  mock_oxli_add_platform (server, 1, "snes", "Super Nintendo");
  for (guint i = 1; i <= n_games; i++)
    {
      g_autofree char *name = g_strdup_printf ("Generated Game %04u", i);
      g_autofree char *file = g_strdup_printf ("Generated Game %04u (USA).sfc", i);
      mock_oxli_add_rom (server, i, 1, name, file);
      std::string stem = std::string ("Generated Game ") + (name + 15) + " (USA)";
      std::string save = content (save_size, i);
      std::string state = content (state_size, i + n_games);
      if (i <= n_games / 2)
        {
          write_file (saves + "/" + stem + ".srm", save);
          write_file (states + "/" + stem + ".state1", state);
        }
      else
        {
          g_autoptr (GBytes) save_bytes = g_bytes_new (save.data (), save.size ());
          mock_oxli_add_save_bytes (server, i, "autosave", (stem + ".srm").c_str (), save_bytes);
          mock_oxli_add_state (server, i, (stem + ".state1").c_str (), "");
          auto *stored = static_cast<MockAsset *> (
              g_ptr_array_index (server->states, server->states->len - 1));
          g_autoptr (GBytes) state_bytes = g_bytes_new (state.data (), state.size ());
          mock_asset_set_content (server, stored, state_bytes);
        }
    }

  g_autoptr (OxliClient) client = oxli_client_new (mock_oxli_get_url (server));
  oxli_client_set_token (client, MOCK_OXLI_TOKEN);
  g_autoptr (GPtrArray) roms = wait_for (
      [&] (GAsyncReadyCallback callback, gpointer data) {
        oxli_client_list_all_roms_async (client, nullptr, callback, data);
      },
      [&] (GAsyncResult *result) {
        return oxli_client_list_all_roms_finish (client, result, nullptr);
      });
  g_autoptr (OxliRomIndex) index = oxli_rom_index_new (roms);

  g_autofree char *store_path = g_build_filename (root, "sync.json", nullptr);
  g_autofree char *backup_path = g_build_filename (root, "backups", nullptr);
  g_autoptr (GFile) store_file = g_file_new_for_path (store_path);
  g_autoptr (GFile) backup_dir = g_file_new_for_path (backup_path);
  g_autoptr (OxliSyncStore) store = oxli_sync_store_new (store_file);
  g_autoptr (OxliSyncEngine) engine = oxli_sync_engine_new (client, store, backup_dir);
  g_autoptr (GPtrArray) locations
      = g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_save_location_unref));
  g_ptr_array_add (
      locations, oxli_save_location_new (saves.c_str (), OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH));
  g_ptr_array_add (locations, oxli_save_location_new (states.c_str (), OXLI_ASSET_STATE,
                                                      OXLI_LOCATION_RETROARCH));
  oxli_sync_engine_set_locations (engine, locations);
  oxli_sync_engine_set_index (engine, index);
  oxli_sync_engine_set_device_id (engine, "bench-device");
  std::vector<gint64> installed;
  for (guint i = 1; i <= n_games; i++)
    installed.push_back (i);
  oxli_sync_engine_set_installed_roms (engine, installed.data (), installed.size ());

  std::printf ("%u games, %u saves of %zu KiB and %u states of %zu KiB; half here, half on the "
               "server\n",
               n_games, n_games, save_size / 1024, n_games, state_size / 1024);
  Figures first = timed_sync (engine, server);
  print ("first sync", first);
  Figures again = timed_sync (engine, server);
  print ("no-op resync", again);
  oxli_sync_report_unref (first.report);
  oxli_sync_report_unref (again.report);

  g_clear_object (&engine);
  mock_oxli_free (server);
  g_autofree char *command = g_strdup_printf ("rm -rf '%s'", root);
  (void)!system (command);
  return 0;
}
