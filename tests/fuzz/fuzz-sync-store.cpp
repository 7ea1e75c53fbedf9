/* "sync.json" as read at sign-in; whatever loads must save and load again. */

#include "fuzz-support.h"

#include <gio/gio.h>

#include "oxli-sync-store.h"

// Input that the store refuses to load ends without a check; the save and reload are demanded just
// for what loaded. The folder is removed at the end, so the next input starts without files from
// this one.
extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string dir = fuzz_scratch_dir () + "/store";
  std::string path = dir + "/sync.json";
  fuzz_write_file (path, fuzz_text (data, size));
  g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
  g_autoptr (OxliSyncStore) store = oxli_sync_store_new (file);
  if (oxli_sync_store_load (store, nullptr))
    {
      g_autoptr (GPtrArray) records = oxli_sync_store_list (store);
      g_autoptr (GHashTable) links = oxli_sync_store_snapshot_links (store);
      g_autoptr (GHashTable) hashes = oxli_sync_store_snapshot_hashes (store);
      g_autoptr (GArray) plays = oxli_sync_store_list_plays (store);
      char code[5];
      for (guint i = 0; i < plays->len; i++)
        oxli_sync_store_find_game_code (store, g_array_index (plays, gint64, i), code);

      fuzz_check (oxli_sync_store_save (store, nullptr), "a loaded store saves");
      // A second store on the same file, so that its links come from what was just written and not
      // from memory.
      g_autoptr (OxliSyncStore) again = oxli_sync_store_new (file);
      fuzz_check (oxli_sync_store_load (again, nullptr), "a saved store loads");
      g_autoptr (GHashTable) links_again = oxli_sync_store_snapshot_links (again);
      // Compares the number of links, not their keys or values.
      fuzz_check (g_hash_table_size (links_again) == g_hash_table_size (links),
                  "links survive a save and load");
    }
  fuzz_remove_tree (dir);
  return 0;
}
