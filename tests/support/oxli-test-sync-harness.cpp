#include "oxli-test-sync-harness.h"

#include "oxli-task-private.h"
#include "oxli-test-home.h"

#include <algorithm>

GPtrArray *
oxli_sync_retroarch_locations (const std::string &saves, const std::string &states)
{
  GPtrArray *locations = g_ptr_array_new_with_free_func (
      +[] (gpointer l) { oxli_save_location_unref (static_cast<OxliSaveLocation *> (l)); });
  g_ptr_array_add (
      locations, oxli_save_location_new (saves.c_str (), OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH));
  g_ptr_array_add (locations, oxli_save_location_new (states.c_str (), OXLI_ASSET_STATE,
                                                      OXLI_LOCATION_RETROARCH));
  for (guint i = 0; i < locations->len; i++)
    static_cast<OxliSaveLocation *> (locations->pdata[i])->enabled = TRUE;
  return locations;
}

std::vector<std::string>
oxli_sync_list_dir (const std::string &dir)
{
  std::vector<std::string> names;
  if (GDir *handle = g_dir_open (dir.c_str (), 0, nullptr))
    {
      while (const char *name = g_dir_read_name (handle))
        names.emplace_back (name);
      g_dir_close (handle);
    }
  std::sort (names.begin (), names.end ());
  return names;
}

void
oxli_sync_find_hidden (const std::string &dir, std::vector<std::string> &found)
{
  for (const std::string &name : oxli_sync_list_dir (dir))
    {
      std::string path = dir + "/" + name;
      if (name[0] == '.')
        found.push_back (path);
      if (g_file_test (path.c_str (), G_FILE_TEST_IS_DIR))
        oxli_sync_find_hidden (path, found);
    }
}

OxliSyncHarness::OxliSyncHarness (const std::string &url, const char *token)
{
  saves = root.file ("saves");
  states = root.file ("states");
  backups = root.file ("backups");
  client = oxli_client_new (url.c_str ());
  oxli_client_set_token (client, token);
  g_autoptr (GFile) store_file = g_file_new_for_path (root.file ("sync.json").c_str ());
  store = oxli_sync_store_new (store_file);
  g_autoptr (GFile) backup_dir = g_file_new_for_path (backups.c_str ());
  engine = oxli_sync_engine_new (client, store, backup_dir);
  oxli_sync_engine_set_device_id (engine, "test-device");
  locations = g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_save_location_unref));
  add_location (saves, OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH);
  add_location (states, OXLI_ASSET_STATE, OXLI_LOCATION_RETROARCH);
}

/* Nothing a run, resolution or restore started may keep the engine, its
 * store or its client alive past the test. */
OxliSyncHarness::~OxliSyncHarness ()
{
  g_ptr_array_unref (locations);
  oxli_test_assert_finalized (g_steal_pointer (&engine));
  oxli_test_assert_finalized (g_steal_pointer (&store));
  oxli_test_assert_finalized (g_steal_pointer (&client));
}

OxliSaveLocation *
OxliSyncHarness::add_location (const std::string &path, OxliAssetKind kind,
                               OxliLocationProfile profile, const char *emulator)
{
  OxliSaveLocation *location = oxli_save_location_new (path.c_str (), kind, profile);
  location->emulator = g_strdup (emulator);
  g_ptr_array_add (locations, location);
  oxli_sync_engine_set_locations (engine, locations);
  return location;
}

void
OxliSyncHarness::clear_locations ()
{
  g_ptr_array_set_size (locations, 0);
  oxli_sync_engine_set_locations (engine, locations);
}

void
OxliSyncHarness::set_roms (GPtrArray *roms)
{
  g_autoptr (OxliRomIndex) index = oxli_rom_index_new (roms);
  oxli_sync_engine_set_index (engine, index);
}

void
OxliSyncHarness::set_installed (std::initializer_list<gint64> ids)
{
  std::vector<gint64> list (ids);
  oxli_sync_engine_set_installed_roms (engine, list.data (), list.size ());
}

OxliSyncReport *
OxliSyncHarness::sync (gint64 rom_id, GError **error, GCancellable *cancellable)
{
  GAsyncResult *result = nullptr;
  oxli_sync_engine_sync_async (engine, rom_id, cancellable, oxli_test_keep_result, &result);
  EXPECT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }, 60000));
  OxliSyncReport *report = oxli_sync_engine_sync_finish (engine, result, error);
  g_clear_object (&result);
  return report;
}

bool
OxliSyncHarness::resolve (OxliConflict *conflict, OxliResolution resolution, GError **error)
{
  GAsyncResult *result = nullptr;
  oxli_sync_engine_resolve_async (engine, conflict, resolution, nullptr, oxli_test_keep_result,
                                  &result);
  EXPECT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));
  bool ok = oxli_sync_engine_resolve_finish (engine, result, error);
  g_clear_object (&result);
  return ok;
}

bool
OxliSyncHarness::restore (OxliAsset *asset, OxliLocalFile *current, bool make_current,
                          GError **error)
{
  GAsyncResult *result = nullptr;
  oxli_sync_engine_restore_async (engine, asset, current, make_current, nullptr,
                                  oxli_test_keep_result, &result);
  EXPECT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));
  bool ok = oxli_sync_engine_restore_finish (engine, result, error);
  g_clear_object (&result);
  return ok;
}

std::vector<std::string>
OxliSyncHarness::backups_of (gint64 rom_id) const
{
  return oxli_sync_list_dir (backups + "/" + std::to_string (rom_id));
}

std::string
OxliSyncHarness::backup_content (gint64 rom_id, gsize i) const
{
  std::vector<std::string> names = backups_of (rom_id);
  return i < names.size ()
             ? oxli_test_read_file (backups + "/" + std::to_string (rom_id) + "/" + names[i])
             : std::string ();
}

std::vector<std::string>
OxliSyncHarness::leftovers () const
{
  std::vector<std::string> found;
  oxli_sync_find_hidden (root.path (), found);
  oxli_sync_find_hidden (oxli_test_home ().cache, found);
  for (const std::string &name : oxli_sync_list_dir (oxli_test_home ().tmp))
    if (name.rfind ("oxli-upload-", 0) == 0 || name.rfind ("oxli-archive-", 0) == 0)
      found.push_back (name);
  return found;
}

OxliLocalFile *
OxliSyncHarness::local_file (OxliSyncReport *report, const std::string &path)
{
  for (guint i = 0; report != nullptr && i < report->local_files->len; i++)
    {
      auto *file = static_cast<OxliLocalFile *> (g_ptr_array_index (report->local_files, i));
      if (path == file->path)
        return file;
    }
  return nullptr;
}

std::vector<std::string>
oxli_sync_errors_of (OxliSyncReport *report)
{
  std::vector<std::string> texts;
  for (guint i = 0; report != nullptr && i < report->errors->len; i++)
    texts.emplace_back (static_cast<const char *> (g_ptr_array_index (report->errors, i)));
  return texts;
}

OxliRom *
oxli_sync_test_rom (gint64 id, const char *name, const char *fs_name, const char *platform_slug)
{
  g_autofree char *json = g_strdup_printf (
      R"({"id": %)" G_GINT64_FORMAT
      R"(, "name": "%s", "fs_name": "%s", "platform_slug": "%s", "platform_id": 1})",
      id, name, fs_name, platform_slug);
  g_autoptr (JsonNode) node = json_from_string (json, nullptr);
  return oxli_rom_new_from_json (json_node_get_object (node), nullptr);
}
