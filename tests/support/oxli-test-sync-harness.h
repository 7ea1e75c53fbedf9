#pragma once

/* A sync engine on its own temporary folders, for the engine's unit tests
 * (against a scripted server) and its integration tests (against the demo
 * server): a save folder, a state folder, a backup folder and a store.
 *
 * Wii saves are packed into the user's cache folder and uploads are copied
 * into the temporary folder: the program's private home holds both, so the
 * tests can tell what was left behind. */

#include <initializer_list>
#include <string>
#include <vector>

#include "oxli-sync-engine.h"
#include "oxli-test.h"

/* Names in @dir, sorted; an empty list when it cannot be read. */
std::vector<std::string> oxli_sync_list_dir (const std::string &dir);

/* Every file or folder below @dir whose name begins with "." (downloads in
 * flight). */
void oxli_sync_find_hidden (const std::string &dir, std::vector<std::string> &found);

class OxliSyncHarness
{
public:
  OxliSyncHarness (const std::string &url, const char *token);
  ~OxliSyncHarness ();

  OxliSyncHarness (const OxliSyncHarness &) = delete;
  OxliSyncHarness &operator= (const OxliSyncHarness &) = delete;

  OxliSaveLocation *add_location (const std::string &path, OxliAssetKind kind,
                                  OxliLocationProfile profile, const char *emulator = nullptr);
  void clear_locations ();
  void set_roms (GPtrArray *roms);
  void set_installed (std::initializer_list<gint64> ids);

  /* One run to its end: the report, or NULL with @error. */
  OxliSyncReport *sync (gint64 rom_id = 0, GError **error = nullptr,
                        GCancellable *cancellable = nullptr);
  bool resolve (OxliConflict *conflict, OxliResolution resolution, GError **error = nullptr);
  bool restore (OxliAsset *asset, OxliLocalFile *current, bool make_current,
                GError **error = nullptr);

  /* The backups of game @rom_id, oldest first. */
  std::vector<std::string> backups_of (gint64 rom_id) const;
  std::string backup_content (gint64 rom_id, gsize i) const;

  /* Downloads in flight and upload copies left behind anywhere. */
  std::vector<std::string> leftovers () const;

  static OxliLocalFile *local_file (OxliSyncReport *report, const std::string &path);

  OxliTempDir root;
  std::string saves;
  std::string states;
  std::string backups;
  OxliClient *client = nullptr;
  OxliSyncStore *store = nullptr;
  OxliSyncEngine *engine = nullptr;
  GPtrArray *locations = nullptr;
};

/* The report's error texts, in order. */
std::vector<std::string> oxli_sync_errors_of (OxliSyncReport *report);

/* Enabled RetroArch folders for saves and for states, as a list of
 * OxliSaveLocation for oxli_session_set_locations. */
GPtrArray *oxli_sync_retroarch_locations (const std::string &saves, const std::string &states);

/* A game as the server describes it. */
OxliRom *oxli_sync_test_rom (gint64 id, const char *name, const char *fs_name,
                             const char *platform_slug = "snes");
