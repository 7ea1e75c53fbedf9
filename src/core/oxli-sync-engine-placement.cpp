// Works out the local path for a save or state that comes from the server.
// _oxli_sync_download_target picks one of three routes from the server's file name and the game's
// platform: a Dolphin file, a Wii zip or a plain save folder. Each route asks
// _oxli_sync_default_location for a location in the snapshot, then derives the file name, so
// settings changed meanwhile play no part. Refusals return NULL with the error set.
// _oxli_sync_wii_data_dir goes the other way, from a Wii zip's path back to the data folder it
// stands for.
#define G_LOG_DOMAIN "oxli-sync"

#include "oxli-sync-engine-private.h"

#include <cstring>

#include "oxli-error.h"
#include "oxli-save-names.h"
#include "oxli-wii-save.h"

static bool
is_dolphin_profile (OxliLocationProfile profile)
{
  return profile == OXLI_LOCATION_DOLPHIN || profile == OXLI_LOCATION_DOLPHIN_WII;
}

// Gives -1 when the file is missing or has no time, so a MAX with a real time drops it. Times are
// whole seconds: two writes within one second compare as equal.
static gint64
modified_seconds (GFile *file)
{
  g_autoptr (GFileInfo) info = g_file_query_info (file, G_FILE_ATTRIBUTE_TIME_MODIFIED,
                                                  G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  if (info == nullptr || !g_file_info_has_attribute (info, G_FILE_ATTRIBUTE_TIME_MODIFIED))
    return -1;
  return static_cast<gint64> (
      g_file_info_get_attribute_uint64 (info, G_FILE_ATTRIBUTE_TIME_MODIFIED));
}

/* The last time Dolphin wrote to a location: its folder, the folders in it
 * and the "Card A" in each of those. */
static gint64
folder_activity (OxliSaveLocation *location)
{
  g_autoptr (GFile) folder = g_file_new_for_path (location->path);
  gint64 latest = modified_seconds (folder);
  if (latest < 0)
    return -1;

  // A folder's own time moves when entries are added, removed or renamed, not when a file deeper
  // down is written, hence the look one and two levels below. If the listing fails, the folder's
  // own time is the answer.
  g_autoptr (GFileEnumerator) children = g_file_enumerate_children (
      folder,
      G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE
                                     "," G_FILE_ATTRIBUTE_TIME_MODIFIED,
      G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  // Both are lent by the enumerator and replaced on the next step, so they must not be freed here.
  GFileInfo *info = nullptr;
  GFile *child = nullptr;
  // At the end the call succeeds with a NULL info, on an error it returns FALSE; either one ends
  // the loop.
  while (children != nullptr
         && g_file_enumerator_iterate (children, &info, &child, nullptr, nullptr)
         && info != nullptr)
    {
      if (g_file_info_get_file_type (info) != G_FILE_TYPE_DIRECTORY)
        continue;
      if (g_file_info_has_attribute (info, G_FILE_ATTRIBUTE_TIME_MODIFIED))
        latest = MAX (latest, static_cast<gint64> (g_file_info_get_attribute_uint64 (
                                  info, G_FILE_ATTRIBUTE_TIME_MODIFIED)));
      g_autoptr (GFile) card = g_file_get_child (child, "Card A");
      latest = MAX (latest, modified_seconds (card));
    }
  return latest;
}

// For a Dolphin selector the most recently active location of exactly that profile wins. Otherwise
// a location for the same emulator wins at once, and the first one without an emulator is the
// fallback. With locations A (no emulator) and B ("foo"), "foo" gives B and "bar" gives A; with B
// alone, "bar" gives NULL. The result belongs to the snapshot and must not be freed.
OxliSaveLocation *
_oxli_sync_default_location (const OxliSyncSnapshot *snapshot, OxliAssetKind kind,
                             const char *emulator, OxliLocationProfile selector)
{
  bool dolphin = is_dolphin_profile (selector);
  bool with_emulator = emulator != nullptr && *emulator != '\0';
  OxliSaveLocation *chosen = nullptr;
  gint64 chosen_activity = 0;

  for (guint i = 0; i < snapshot->locations->len; i++)
    {
      auto *location = static_cast<OxliSaveLocation *> (g_ptr_array_index (snapshot->locations, i));
      if (!location->enabled || location->kind != kind)
        continue;
      if (dolphin)
        {
          if (location->profile != selector)
            continue;
          gint64 activity = folder_activity (location);
          // The NULL test lets a location whose activity is -1 be chosen when there is nothing
          // better, as -1 would not beat the starting 0. On a tie the earlier location stays.
          if (chosen == nullptr || activity > chosen_activity)
            {
              chosen = location;
              chosen_activity = activity;
            }
          continue;
        }
      // Plain saves stay out of Dolphin's folders even when the emulator's name would match.
      if (is_dolphin_profile (location->profile))
        continue;
      if (with_emulator && g_strcmp0 (location->emulator, emulator) == 0)
        return location;
      // Only remembered, not returned: a later location may still match the emulator.
      if (chosen == nullptr && location->emulator == nullptr)
        chosen = location;
    }
  return chosen;
}

// Rebuilds the zip path of each Wii location for the code in the file name and compares it with
// the given path, so the result names the location the zip belongs to. Disabled locations match
// too. The caller frees the returned path, but the location stays the snapshot's; it is set on
// success alone.
char *
_oxli_sync_wii_data_dir (const OxliSyncSnapshot *snapshot, const char *path,
                         OxliSaveLocation **out_location)
{
  g_autofree char *basename = g_path_get_basename (path);
  // The 4 is the length of ".zip": a 4-character code such as "ABCD" makes "ABCD.zip", 8
  // characters, which is then cut back to "ABCD" in place.
  if (strlen (basename) != OXLI_WII_CODE_LENGTH + 4 || !g_str_has_suffix (basename, ".zip"))
    return nullptr;
  basename[OXLI_WII_CODE_LENGTH] = '\0';
  const char *code = basename;

  for (guint i = 0; i < snapshot->locations->len; i++)
    {
      auto *location = static_cast<OxliSaveLocation *> (g_ptr_array_index (snapshot->locations, i));
      if (location->profile != OXLI_LOCATION_DOLPHIN_WII)
        continue;
      g_autofree char *zip_path = oxli_wii_save_zip_path (location->path, code);
      if (strcmp (zip_path, path) != 0)
        continue;
      g_autofree char *title = oxli_wii_code_to_title_dir (code);
      // The code is the same for every location, so looking further could not help.
      if (title == nullptr)
        return nullptr;
      if (out_location != nullptr)
        *out_location = location;
      return g_build_filename (location->path, title, "data", nullptr);
    }
  return nullptr;
}

static char *
no_folder (OxliAssetKind kind, GError **error)
{
  g_set_error (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
               "No %s folder is set up on this computer",
               kind == OXLI_ASSET_STATE ? "save state" : "save");
  return nullptr;
}

static char *
no_dolphin (GError **error)
{
  g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
                       "Dolphin is not set up on this computer");
  return nullptr;
}

/* A GameCube save keeps its Dolphin name in its slot: the server stores the
 * file under a name of its own ("v104 01-GALE-Melee.gci"). */
static char *
gci_name (const char *slot, const char *server_name)
{
  // The slot becomes a file name only if it has no "/" and reads as a save once ".gci" is added:
  // "01-GALE-Melee" gives "01-GALE-Melee.gci". Otherwise the server's name is used, which may be
  // NULL.
  if (slot != nullptr && *slot != '\0' && strchr (slot, '/') == nullptr)
    {
      g_autofree char *name = g_strconcat (slot, ".gci", nullptr);
      g_auto (OxliFileName) parsed = {};
      if (oxli_file_name_parse (name, OXLI_ASSET_SAVE, &parsed))
        return g_steal_pointer (&name);
    }
  return g_strdup (server_name);
}

static char *
dolphin_target (const OxliSyncSnapshot *snapshot, OxliAssetKind kind, const char *slot,
                const char *server_name, GError **error)
{
  OxliSaveLocation *location
      = _oxli_sync_default_location (snapshot, kind, nullptr, OXLI_LOCATION_DOLPHIN);
  if (location == nullptr)
    return no_dolphin (error);
  // The slot-to-name rule holds for saves; a state keeps the server's name.
  g_autofree char *name
      = kind == OXLI_ASSET_SAVE ? gci_name (slot, server_name) : g_strdup (server_name);
  char *path = oxli_dolphin_target_path (location, name, nullptr);
  if (path == nullptr)
    g_set_error (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT, "“%s” is not a file Dolphin uses",
                 server_name != nullptr ? server_name : "");
  return path;
}

static char *
wii_target (OxliSyncEngine *self, const OxliSyncSnapshot *snapshot, OxliRom *rom, GError **error)
{
  OxliSaveLocation *location
      = _oxli_sync_default_location (snapshot, OXLI_ASSET_SAVE, nullptr, OXLI_LOCATION_DOLPHIN_WII);
  if (location == nullptr)
    return no_dolphin (error);
  char code[OXLI_WII_CODE_LENGTH + 1];
  // The zip is named by the game code, so no path can be formed until the store knows the code of
  // this game.
  if (!oxli_sync_store_find_game_code (self->store, oxli_rom_get_id (rom), code))
    {
      g_set_error (error, OXLI_ERROR, OXLI_ERROR_NOT_FOUND,
                   "The game code of %s is not known yet: download the game first",
                   oxli_rom_get_name (rom));
      return nullptr;
    }
  return oxli_wii_save_zip_path (location->path, code);
}

/* The part of the name after its last ".", when there is one. */
static const char *
name_extension (const char *name)
{
  // Points into the given name and lives as long as it does. "a.b.srm" gives "srm", "a." gives an
  // empty text, and a name without a dot gives NULL.
  const char *dot = name != nullptr ? strrchr (name, '.') : nullptr;
  return dot != nullptr ? dot + 1 : nullptr;
}

// The last argument of oxli_file_name_build carries either a slot or, for the autosave, an
// extension. A state's slot is read from the server's name, not from the slot parameter, and is
// "auto" if that name cannot be read. An autosave stored as "Game.sav" passes "sav"; without any
// extension it passes "srm".
static char *
built_name (OxliRom *rom, OxliAssetKind kind, const char *slot, const char *server_name)
{
  const char *stem = oxli_rom_get_fs_name_no_ext (rom);
  if (stem == nullptr)
    stem = "";
  if (kind == OXLI_ASSET_STATE)
    {
      g_auto (OxliFileName) parsed = {};
      bool named
          = server_name != nullptr && oxli_file_name_parse (server_name, OXLI_ASSET_STATE, &parsed);
      return oxli_file_name_build (stem, kind, named ? parsed.slot : "auto");
    }
  if (slot == nullptr || *slot == '\0' || strcmp (slot, "autosave") == 0)
    {
      const char *extension = name_extension (server_name);
      return oxli_file_name_build (stem, kind, extension != nullptr ? extension : "srm");
    }
  return oxli_file_name_build (stem, kind, slot);
}

/* Everything in the name came from the server: it must not lead out of the
 * folder. */
static bool
is_single_component (const char *name)
{
  // Refuses "", ".", ".." and anything with a "/", such as "../x". The name must not be NULL.
  return *name != '\0' && strchr (name, '/') == nullptr && strcmp (name, ".") != 0
         && strcmp (name, "..") != 0;
}

/* The scan reads a file's slot from its name: a name that reads as another
 * slot would put this slot's content over that slot's file, and one that
 * reads as none would never be synced again. */
static bool
names_its_slot (const char *name, OxliAssetKind kind, const char *slot, GError **error)
{
  // A save without a slot counts as "autosave", the same reading built_name uses, so both agree on
  // what the name should parse to.
  const char *wanted = slot;
  if (kind == OXLI_ASSET_SAVE && (slot == nullptr || *slot == '\0'))
    wanted = "autosave";
  g_auto (OxliFileName) parsed = {};
  if (!oxli_file_name_parse (name, kind, &parsed))
    {
      g_set_error (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
                   "The slot “%s” would get the name %s, which is not read as a %s here", wanted,
                   name, kind == OXLI_ASSET_STATE ? "save state" : "save");
      return false;
    }
  // For a state being readable is enough, as built_name took its slot from the server's file name.
  if (kind == OXLI_ASSET_SAVE && g_strcmp0 (parsed.slot, wanted) != 0)
    {
      g_set_error (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
                   "The slot “%s” would get the name %s, which belongs to the slot “%s”", wanted,
                   name, parsed.slot);
      return false;
    }
  return true;
}

static char *
target_in (OxliSaveLocation *location, OxliRom *rom, gint64 rom_id, OxliAssetKind kind,
           const char *slot, const char *server_name, const char *emulator, GError **error)
{
  // Must come first: built_name reads the stem from the game.
  if (rom == nullptr)
    {
      g_set_error (error, OXLI_ERROR, OXLI_ERROR_NOT_FOUND,
                   "Game %" G_GINT64_FORMAT " is not in the library", rom_id);
      return nullptr;
    }
  g_autofree char *name = built_name (rom, kind, slot, server_name);
  if (!is_single_component (name))
    {
      g_set_error (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
                   "“%s” cannot be used as a file name in a save folder", name);
      return nullptr;
    }
  if (!names_its_slot (name, kind, slot, error))
    return nullptr;
  g_autoptr (GFile) folder = oxli_save_location_dir_for (location, emulator);
  g_autoptr (GFile) target = g_file_get_child (folder, name);
  return g_file_get_path (target);
}

char *
_oxli_sync_download_target (OxliSyncEngine *self, const OxliSyncSnapshot *snapshot,
                            OxliAssetKind kind, gint64 rom_id, const char *slot,
                            const char *server_name, const char *emulator, GError **error)
{
  OxliRom *rom
      = snapshot->index != nullptr ? oxli_rom_index_get (snapshot->index, rom_id) : nullptr;

  g_auto (OxliFileName) parsed = {};
  // A name that cannot be parsed skips the Dolphin test and goes on to the other routes.
  if (server_name != nullptr && oxli_file_name_parse (server_name, kind, &parsed))
    {
      // Dolphin files are told by extension: "gci" in any case, or a state whose extension does
      // not begin with "state", so "state1" stays with the plain folders. This route needs no game
      // from the index, so it also serves a game missing there.
      if (g_ascii_strcasecmp (parsed.extension, "gci") == 0
          || (kind == OXLI_ASSET_STATE && !g_str_has_prefix (parsed.extension, "state")))
        return dolphin_target (snapshot, kind, slot, server_name, error);
    }

  // Other saves of a Wii game go on to the plain folders.
  if (kind == OXLI_ASSET_SAVE && rom != nullptr
      && g_strcmp0 (oxli_rom_get_platform_slug (rom), "wii") == 0 && server_name != nullptr
      && g_str_has_suffix (server_name, ".zip"))
    return wii_target (self, snapshot, rom, error);

  // Any selector that is not a Dolphin one has the same effect here: the search goes by emulator.
  OxliSaveLocation *location
      = _oxli_sync_default_location (snapshot, kind, emulator, OXLI_LOCATION_CUSTOM);
  if (location == nullptr)
    return no_folder (kind, error);
  return target_in (location, rom, rom_id, kind, slot, server_name, emulator, error);
}
