/* Figures for the sync store:
 *
 *   bench-sync-store [RECORDS]
 *
 * fills a store with RECORDS (10000) file records, as many links and a
 * play record per hundred files, then times saving it to a temporary
 * folder and loading it back. */

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <vector>

#include "oxli-sync-store.h"

namespace
{

// Returns the middle of a sorted copy; for the nine rounds that is index 4, the fifth value. An
// empty vector has no such element.
double
median (std::vector<double> values)
{
  std::sort (values.begin (), values.end ());
  return values[values.size () / 2];
}

// Gives each record its own path, hash and link, with ids starting at 1. The same hash goes to
// set_hash and mark_synced.
void
fill (OxliSyncStore *store, guint n_records)
{
  for (guint i = 0; i < n_records; i++)
    {
      g_autofree char *path = g_strdup_printf ("/home/user/.config/retroarch/saves/Snes9x/"
                                               "Generated Game %u (USA).srm",
                                               i);
      // The 32-bit hash of the path fills at most 8 hex digits, and the padding brings it to 32
      // characters.
      g_autofree char *hash = g_strdup_printf ("%032x", g_str_hash (path));
      g_autofree char *stem = g_strdup_printf ("Generated Hack %u", i);
      oxli_sync_store_set_hash (store, path, OXLI_ASSET_SAVE, 8192 + i, 1767225600000000 + i, hash);
      oxli_sync_store_mark_synced (store, path, OXLI_ASSET_SAVE, i + 1, "autosave", hash,
                                   100000 + i, hash);
      oxli_sync_store_set_link (store, stem, i + 1);
      // Of 10000 records this picks 0, 100 and so on to 9900, which are the ids 1 to 9901 in steps
      // of 100.
      if (i % 100 == 0)
        {
          oxli_sync_store_set_installed (store, i + 1, path);
          oxli_sync_store_record_play (store, i + 1, 1767225600000000, 0);
          oxli_sync_store_record_play (store, i + 1, 1767225600000000, 3600);
        }
    }
}

} // namespace

int
main (int argc, char **argv)
{
  guint n_records = argc > 1 ? static_cast<guint> (g_ascii_strtoull (argv[1], nullptr, 10)) : 10000;
  const int rounds = 9;

  g_autofree char *dir = g_dir_make_tmp ("oxli-bench-XXXXXX", nullptr);
  g_autofree char *path = g_build_filename (dir, "sync.json", nullptr);
  g_autoptr (GFile) file = g_file_new_for_path (path);
  g_autoptr (OxliSyncStore) store = oxli_sync_store_new (file);
  // Filled once, outside the clock; the rounds all save this same content.
  fill (store, n_records);

  std::vector<double> saves, loads;
  for (int round = 0; round < rounds; round++)
    {
      g_autoptr (GError) error = nullptr;
      gint64 start = g_get_monotonic_time ();
      if (!oxli_sync_store_save (store, &error))
        g_error ("save failed: %s", error->message);
      saves.push_back ((g_get_monotonic_time () - start) / 1e3);

      // Loads into an empty store, made before the clock restarts, so neither creating it nor
      // releasing it at the end of the round is timed.
      g_autoptr (OxliSyncStore) loaded = oxli_sync_store_new (file);
      start = g_get_monotonic_time ();
      if (!oxli_sync_store_load (loaded, &error))
        g_error ("load failed: %s", error->message);
      loads.push_back ((g_get_monotonic_time () - start) / 1e3);
    }

  // Measures the file that the last round saved.
  GStatBuf st;
  g_stat (path, &st);
  g_print ("sync store of %u records, %.1f MiB (median of %d rounds)\n", n_records,
           st.st_size / 1048576.0, rounds);
  g_print ("  save: %.1f ms (including fsync)\n", median (saves));
  g_print ("  load: %.1f ms\n", median (loads));

  // The file goes first, because g_rmdir removes only an empty folder.
  g_unlink (path);
  g_rmdir (dir);
  return 0;
}
