/*
 * Runs the scanner over real files in temporary folders and checks which files it reports, how
 * they are matched to games and when their hashes are reused. Small builders make the inputs:
 * games, link tables, hash caches and locations. A scan fills a Scan record with files, problems
 * and an error, and the tests look files up in it by path. Rescan tests feed the files of one scan
 * back in as the cache of the next. Further tests cover the index of games, Wii titles that are
 * packed into zips, places that cannot be read, and the asynchronous call with cancellation.
 */
#include "oxli-scanner.h"
#include "oxli-task-private.h"

#include "oxli-hash.h"
#include "oxli-sync-store.h"
#include "oxli-test.h"
#include "oxli-wii-save.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

namespace
{

// Builds the game from JSON, so rom (2, "Sonic.md") parses {"id": 2, "fs_name": "Sonic.md"}. The
// name is pasted in unescaped and must hold no quote or backslash. The caller owns the result.
OxliRom *
rom (gint64 id, const char *fs_name)
{
  g_autofree char *json
      = g_strdup_printf (R"({"id": %)" G_GINT64_FORMAT R"(, "fs_name": "%s"})", id, fs_name);
  g_autoptr (JsonNode) node = json_from_string (json, nullptr);
  return oxli_rom_new_from_json (json_node_get_object (node), nullptr);
}

// The array owns its games and keeps the order given, so a test can name a game by position.
GPtrArray *
roms (std::initializer_list<std::pair<gint64, const char *>> games)
{
  GPtrArray *array = g_ptr_array_new_with_free_func (g_object_unref);
  for (const auto &[id, name] : games)
    g_ptr_array_add (array, rom (id, name));
  return array;
}

// Keys are stored case-folded, so "SONIC" and "Sonic" are one entry. The ids are copied to the
// heap because the table frees its values. Tests hand a table straight to a scan and do not
// release it afterwards, so each scan gets a new one.
GHashTable *
links (std::initializer_list<std::pair<const char *, gint64>> entries)
{
  GHashTable *table = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, g_free);
  for (const auto &[stem, id] : entries)
    g_hash_table_insert (table, g_utf8_casefold (stem, -1), g_memdup2 (&id, sizeof id));
  return table;
}

// Takes path, size, time in microseconds and hash for each entry, which lets a test plant a hash
// that no file has.
GHashTable *
hash_cache (std::initializer_list<std::tuple<std::string, guint64, gint64, const char *>> entries)
{
  GHashTable *table = g_hash_table_new_full (g_str_hash, g_str_equal, g_free,
                                             OXLI_DESTROY (oxli_hash_cache_entry_free));
  for (const auto &[path, size, mtime, hash] : entries)
    {
      auto *entry = g_new0 (OxliHashCacheEntry, 1);
      entry->size = size;
      entry->mtime_usec = mtime;
      entry->hash = g_strdup (hash);
      // Ten seconds after the file's time is well outside the two-second window in which a cached
      // hash is not relied on. A test of that window has to overwrite this value.
      entry->hashed_at_usec = mtime + 10 * G_USEC_PER_SEC;
      g_hash_table_insert (table, g_strdup (path.c_str ()), entry);
    }
  return table;
}

/* The cache the sync engine would hand over after recording @files. */
GHashTable *
cache_of (GPtrArray *files)
{
  // The path does not exist, so the store starts with no entries and the snapshot holds just the
  // files recorded here.
  g_autoptr (GFile) nowhere = g_file_new_for_path ("/nonexistent/sync.json");
  g_autoptr (OxliSyncStore) store = oxli_sync_store_new (nowhere);
  // A null array, as left by a failed scan, gives an empty cache.
  for (guint i = 0; files != nullptr && i < files->len; i++)
    {
      auto *file = static_cast<OxliLocalFile *> (files->pdata[i]);
      oxli_sync_store_set_hash (store, file->path, file->kind, file->size, file->mtime_usec,
                                file->hash);
    }
  // The store is released on return, so the snapshot has to stand on its own.
  return oxli_sync_store_snapshot_hashes (store);
}

// Gives the digest as lower-case hex, the form the scanner's hashes are compared in. The length is
// passed explicitly, so zero bytes in a zip do not cut the input short.
std::string
md5 (const std::string &bytes)
{
  g_autofree char *digest = g_compute_checksum_for_data (
      G_CHECKSUM_MD5, reinterpret_cast<const guchar *> (bytes.data ()), bytes.size ());
  return digest;
}

// Without an emulator the field stays null, because g_strdup passes null through. The caller owns
// the new location.
OxliSaveLocation *
location (const std::string &path, OxliAssetKind kind, OxliLocationProfile profile,
          const char *emulator = nullptr)
{
  OxliSaveLocation *l = oxli_save_location_new (path.c_str (), kind, profile);
  l->emulator = g_strdup (emulator);
  return l;
}

// The array takes over the references passed in, so a location created inline needs no release of
// its own.
GPtrArray *
locations (std::initializer_list<OxliSaveLocation *> list)
{
  GPtrArray *array = g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_save_location_unref));
  for (OxliSaveLocation *l : list)
    g_ptr_array_add (array, l);
  return array;
}

/* A scan's outcome, by path. */
struct Scan
{
  GPtrArray *files = nullptr;
  GPtrArray *problems = nullptr;
  GError *error = nullptr;

  // Releases whatever the scan left, including nothing. The members are plain pointers, so a Scan
  // must be passed by reference: a copy would release the same arrays twice.
  ~Scan ()
  {
    g_clear_pointer (&files, g_ptr_array_unref);
    g_clear_pointer (&problems, g_ptr_array_unref);
    g_clear_error (&error);
  }

  // The returned file is borrowed and lives as long as this Scan. An unknown path gives null,
  // which the tests check before reading fields.
  OxliLocalFile *at (const std::string &path) const
  {
    for (guint i = 0; files != nullptr && i < files->len; i++)
      if (path == static_cast<OxliLocalFile *> (files->pdata[i])->path)
        return static_cast<OxliLocalFile *> (files->pdata[i]);
    return nullptr;
  }
  // A failed scan also counts as 0, so tests that expect no files check the error too.
  guint count () const { return files != nullptr ? files->len : 0; }
};

// The results overwrite the record's pointers without freeing old ones, so each call needs a fresh
// Scan. Omitted tables are passed as null, meaning no index, no cache and no links.
void
scan_sync (Scan &scan, GPtrArray *where, OxliRomIndex *index = nullptr, GHashTable *cache = nullptr,
           GHashTable *stem_links = nullptr, GHashTable *disc_links = nullptr,
           GCancellable *cancellable = nullptr)
{
  scan.files = oxli_scan_sync (where, index, cache, stem_links, disc_links, &scan.problems,
                               cancellable, &scan.error);
}

// Sets access and modification time alike. The scanner reports microseconds, so steps below 1000
// nanoseconds would not show. A failed ASSERT here leaves this helper only; the calling test
// carries on.
void
set_mtime (const std::string &path, gint64 seconds, long nanoseconds)
{
  struct timespec times[2] = { { seconds, nanoseconds }, { seconds, nanoseconds } };
  ASSERT_EQ (utimensat (AT_FDCWD, path.c_str (), times, 0), 0);
}

} // namespace

TEST (RomIndex, MatchesFoldedStemsAndKeepsTheLaterId)
{
  // Two games share the stem "Sonic", which makes it ambiguous. Two others share id 4, as if one
  // game had been listed twice under different names.
  g_autoptr (GPtrArray) games = roms ({ { 1, "Super Metroid (USA).sfc" },
                                        { 2, "Sonic.md" },
                                        { 3, "Sonic.gg" },
                                        { 4, "Pokémon - Gold.gbc" },
                                        { 4, "Pokémon - Crystal.gbc" } });
  g_autoptr (OxliRomIndex) index = oxli_rom_index_new (games);

  struct
  {
    const char *stem;
    gint64 id;
    gboolean ambiguous;
  } cases[] = {
    { "Super Metroid (USA)", 1, FALSE },
    { "SUPER METROID (usa)", 1, FALSE },
    { "Sonic", -1, TRUE },
    { "POKÉMON - GOLD", 4, FALSE },
    { "Unknown", -1, FALSE },
  };
  for (const auto &c : cases)
    {
      // Starts with the opposite of the expected value, so the check fails unless the call writes
      // the flag in both cases.
      gboolean ambiguous = !c.ambiguous;
      OxliRom *found = oxli_rom_index_match (index, c.stem, &ambiguous);
      EXPECT_EQ (found ? oxli_rom_get_id (found) : -1, c.id) << c.stem;
      EXPECT_EQ (ambiguous, c.ambiguous) << c.stem;
    }

  // Compares pointers: of the two games with id 4 the index must return the later one, the fifth
  // in the array.
  EXPECT_EQ (oxli_rom_index_get (index, 4), games->pdata[4]);
  EXPECT_EQ (oxli_rom_index_get (index, 9), nullptr);

  g_autoptr (OxliRomIndex) empty = oxli_rom_index_new (nullptr);
  EXPECT_EQ (oxli_rom_index_match (empty, "Sonic", nullptr), nullptr);
  EXPECT_STREQ (g_type_name (OXLI_TYPE_ROM_INDEX), "OxliRomIndex");
  EXPECT_STREQ (g_type_name (OXLI_TYPE_LOCAL_FILE), "OxliLocalFile");

  {
    OXLI_EXPECT_CRITICAL ("oxli-scanner", "index != NULL");
    EXPECT_EQ (oxli_rom_index_match (nullptr, "Sonic", nullptr), nullptr);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-scanner", "stem != NULL");
    EXPECT_EQ (oxli_rom_index_match (index, nullptr, nullptr), nullptr);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-scanner", "file != NULL");
    EXPECT_EQ (oxli_local_file_ref (nullptr), nullptr);
  }
}

TEST (Scanner, FindsAndMatchesRetroArchSavesAndStates)
{
  OxliTempDir dir;
  std::string saves = dir.file ("saves");
  std::string states = dir.file ("states");
  // Five of these nine should be reported: four saves and one state. The text file has no save
  // extension, far.srm lies too many folders down, hidden folders are not entered, and the picture
  // is attached to its state instead of being listed.
  std::map<std::string, std::string> contents = {
    { "saves/Snes9x/Super Metroid (USA).srm", "metroid battery" },
    { "saves/Sonic.srm", "sonic" },
    { "saves/Unknown Game.srm", "unknown" },
    { "saves/Gold Hack.sav", "gold" },
    { "saves/notes.txt", "not a save" },
    { "saves/Snes9x/deep/too/far.srm", "too deep" },
    { "saves/.hidden/Sonic.srm", "hidden folder" },
    { "states/Super Metroid (USA).state2", "state" },
    { "states/Super Metroid (USA).state2.png", "picture" },
  };
  for (const auto &[rel, bytes] : contents)
    oxli_test_write_file (dir.file (rel), bytes);

  g_autoptr (GPtrArray) where
      = locations ({ location (saves, OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH),
                     location (states, OXLI_ASSET_STATE, OXLI_LOCATION_RETROARCH) });
  g_autoptr (GPtrArray) games = roms ({ { 1, "Super Metroid (USA).sfc" },
                                        { 2, "Sonic.md" },
                                        { 3, "Sonic.gg" },
                                        { 4, "Pokemon - Gold.gbc" } });
  g_autoptr (OxliRomIndex) index = oxli_rom_index_new (games);

  Scan scan;
  // No game is called "Gold Hack", so this link is the one way that file can get id 4.
  scan_sync (scan, where, index, nullptr, links ({ { "Gold Hack", 4 } }));
  ASSERT_EQ (scan.error, nullptr) << scan.error->message;
  EXPECT_EQ (scan.count (), 5u);
  EXPECT_EQ (scan.problems->len, 0u);

  OxliLocalFile *metroid = scan.at (dir.file ("saves/Snes9x/Super Metroid (USA).srm"));
  ASSERT_NE (metroid, nullptr);
  EXPECT_EQ (metroid->rom_id, 1);
  // The emulator comes from the folder below the location, in lower case: "Snes9x" becomes
  // "snes9x". Sonic.srm lies directly in the location and has none.
  EXPECT_STREQ (metroid->emulator, "snes9x");
  EXPECT_STREQ (metroid->slot, "autosave");
  EXPECT_STREQ (metroid->stem, "Super Metroid (USA)");
  EXPECT_STREQ (metroid->extension, "srm");
  EXPECT_EQ (metroid->kind, OXLI_ASSET_SAVE);
  EXPECT_EQ (metroid->hash, md5 ("metroid battery"));
  EXPECT_EQ (metroid->size, 15u);
  EXPECT_GT (metroid->mtime_usec, 0);
  // The file points to the very location object it was found in, not to an equal one.
  EXPECT_EQ (metroid->location, where->pdata[0]);

  OxliLocalFile *sonic = scan.at (dir.file ("saves/Sonic.srm"));
  ASSERT_NE (sonic, nullptr);
  // Two games fit the name, so no id is chosen and the flag tells this apart from a name that fits
  // nothing, like "Unknown Game".
  EXPECT_EQ (sonic->rom_id, -1);
  EXPECT_TRUE (sonic->ambiguous);
  EXPECT_EQ (sonic->emulator, nullptr);

  OxliLocalFile *unknown = scan.at (dir.file ("saves/Unknown Game.srm"));
  ASSERT_NE (unknown, nullptr);
  EXPECT_EQ (unknown->rom_id, -1);
  EXPECT_FALSE (unknown->ambiguous);

  OxliLocalFile *hack = scan.at (dir.file ("saves/Gold Hack.sav"));
  ASSERT_NE (hack, nullptr);
  EXPECT_EQ (hack->rom_id, 4);

  OxliLocalFile *state = scan.at (dir.file ("states/Super Metroid (USA).state2"));
  ASSERT_NE (state, nullptr);
  EXPECT_EQ (state->rom_id, 1);
  EXPECT_EQ (state->kind, OXLI_ASSET_STATE);
  EXPECT_STREQ (state->slot, "state2");
  // The picture's name is the state's full name with .png added.
  EXPECT_STREQ (state->screenshot_path,
                (dir.file ("states/Super Metroid (USA).state2.png")).c_str ());
}

TEST (Scanner, LinksDecideOnlyForGamesInTheIndex)
{
  OxliTempDir dir;
  oxli_test_write_file (dir.file ("saves/Sonic.srm"), "sonic");
  g_autoptr (GPtrArray) where = locations (
      { location (dir.file ("saves"), OXLI_ASSET_SAVE, OXLI_LOCATION_CUSTOM, "genesis") });
  g_autoptr (GPtrArray) games = roms ({ { 2, "Sonic.md" } });
  g_autoptr (OxliRomIndex) index = oxli_rom_index_new (games);

  // A link whose game is not in the index is passed over and the name decides: link 99 gives 2
  // here. With no index there is nothing to check the link against, so 99 stands.
  struct
  {
    OxliRomIndex *index;
    gint64 link;
    gint64 expected;
  } cases[] = {
    { index, 99, 2 },    /* a link to a game the server no longer has */
    { index, 2, 2 },     /* the link and the name agree */
    { nullptr, 99, 99 }, /* without an index every link counts */
    { nullptr, -1, -1 }, /* nothing to match with */
  };
  for (const auto &c : cases)
    {
      Scan scan;
      // The table is built inside the loop because it is handed over with the scan, while the
      // locations and the index are reused.
      scan_sync (scan, where, c.index, nullptr,
                 c.link > 0 ? links ({ { "SONIC", c.link } }) : nullptr);
      ASSERT_EQ (scan.count (), 1u);
      auto *file = static_cast<OxliLocalFile *> (scan.files->pdata[0]);
      EXPECT_EQ (file->rom_id, c.expected) << c.link;
      EXPECT_STREQ (file->emulator, "genesis");
    }
}

TEST (Scanner, RescanReusesHashesOfUnchangedFiles)
{
  OxliTempDir dir;
  std::string path = dir.file ("saves/Zelda.srm");
  // "original" and "replaced" are both 8 bytes long, so the later rewrite leaves the size as it
  // was.
  oxli_test_write_file (path, "original");
  // 1700000000 seconds and 123456000 nanoseconds become 1700000000123456 microseconds, the value
  // used in the cache entries.
  set_mtime (path, 1700000000, 123456000);
  g_autoptr (GPtrArray) where
      = locations ({ location (dir.file ("saves"), OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH) });

  Scan first;
  scan_sync (first, where);
  ASSERT_EQ (first.count (), 1u);
  EXPECT_EQ (first.at (path)->mtime_usec, G_GINT64_CONSTANT (1700000000123456));
  EXPECT_EQ (first.at (path)->hash, md5 ("original"));

  /* Same size and time: the file is not read again, so the different bytes
   * go unnoticed. A changed time makes it read. */
  oxli_test_write_file (path, "replaced");
  // Writing the file moved its time, so it is put back to make the rewrite invisible to a check of
  // size and time.
  set_mtime (path, 1700000000, 123456000);
  {
    Scan again;
    scan_sync (again, where, nullptr, cache_of (first.files));
    EXPECT_EQ (again.at (path)->hash, md5 ("original"));
  }
  {
    Scan cached;
    // The planted hash matches no content, so finding it in the result proves that it came from
    // the cache and not from reading the file.
    scan_sync (
        cached, where, nullptr,
        hash_cache ({ { path, 8, G_GINT64_CONSTANT (1700000000123456), "not-the-real-hash" } }));
    EXPECT_STREQ (cached.at (path)->hash, "not-the-real-hash");
  }
  {
    /* Taken within two seconds of the file's time, the hash may predate a
     * rewrite that kept size and time: the file is read again. */
    GHashTable *cache
        = hash_cache ({ { path, 8, G_GINT64_CONSTANT (1700000000123456), "not-the-real-hash" } });
    // Exactly 2000000 microseconds after the file's time, so the edge of the window itself still
    // forces a read.
    static_cast<OxliHashCacheEntry *> (g_hash_table_lookup (cache, path.c_str ()))->hashed_at_usec
        = G_GINT64_CONSTANT (1700000002123456);
    Scan racy;
    scan_sync (racy, where, nullptr, cache);
    EXPECT_EQ (racy.at (path)->hash, md5 ("replaced"));
    // The new reading must carry a new time stamp. The bound lies far above the cached stamp, so
    // keeping the old one would fail.
    EXPECT_GE (racy.at (path)->hashed_at_usec, G_GINT64_CONSTANT (1767225600000000));
  }
  // One microsecond later than before, the smallest change the recorded time can show. Size and
  // path still match the cache, so the time alone causes the read.
  set_mtime (path, 1700000000, 123457000);
  {
    Scan changed;
    scan_sync (changed, where, nullptr, cache_of (first.files));
    EXPECT_EQ (changed.at (path)->hash, md5 ("replaced"));
  }
}

TEST (Scanner, MissingAndDisabledLocationsGiveNothing)
{
  OxliTempDir dir;
  // This save would be found if its location were enabled, so the empty result shows that the
  // switch is honoured.
  oxli_test_write_file (dir.file ("off/Zelda.srm"), "zelda");
  OxliSaveLocation *off = location (dir.file ("off"), OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH);
  off->enabled = FALSE;
  // A folder that does not exist is not reported as a problem, unlike one that exists but cannot
  // be read as a folder.
  g_autoptr (GPtrArray) where = locations (
      { location (dir.file ("missing"), OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH),
        location (dir.file ("missing-wii"), OXLI_ASSET_SAVE, OXLI_LOCATION_DOLPHIN_WII), off });

  Scan scan;
  scan_sync (scan, where);
  ASSERT_EQ (scan.error, nullptr);
  EXPECT_EQ (scan.count (), 0u);
  EXPECT_EQ (scan.problems->len, 0u);
}

TEST (Scanner, DolphinCardsStatesAndGciHeaders)
{
  OxliTempDir dir;
  std::string card = dir.file ("GC/USA/Card A");
  oxli_test_write_file (card + "/01-GALE-SuperSmashBros0110290334.gci", "GALE01 melee");
  // The name holds no game code, so the first characters of the contents have to supply it: the
  // stem becomes GZLE01 while the slot stays "my save".
  oxli_test_write_file (card + "/my save.gci", "GZLE01 header says zelda");
  // Neither name nor contents give a code, so the base name serves as stem and no link matches.
  oxli_test_write_file (card + "/junk.gci", "no id");
  oxli_test_write_file (card + "/deeper/01-GALE-Too.gci", "GALE01 too deep");
  oxli_test_write_file (dir.file ("StateSaves/GALE01.s01"), "state");
  g_autoptr (GPtrArray) where = locations (
      { location (dir.file ("GC"), OXLI_ASSET_SAVE, OXLI_LOCATION_DOLPHIN, "dolphin"),
        location (dir.file ("StateSaves"), OXLI_ASSET_STATE, OXLI_LOCATION_DOLPHIN, "dolphin") });

  Scan scan;
  // There is no index, so ids can come from these links alone, looked up by the game code used as
  // stem.
  scan_sync (scan, where, nullptr, nullptr, links ({ { "GALE01", 7 }, { "GZLE01", 8 } }));
  ASSERT_EQ (scan.error, nullptr);
  EXPECT_EQ (scan.count (), 4u);

  struct
  {
    std::string path;
    const char *stem;
    const char *slot;
    gint64 rom_id;
  } cases[] = {
    { card + "/01-GALE-SuperSmashBros0110290334.gci", "GALE01", "01-GALE-SuperSmashBros0110290334",
      7 },
    { card + "/my save.gci", "GZLE01", "my save", 8 },
    { card + "/junk.gci", "junk", "junk", -1 },
    { dir.file ("StateSaves/GALE01.s01"), "GALE01", "s01", 7 },
  };
  for (const auto &c : cases)
    {
      OxliLocalFile *file = scan.at (c.path);
      ASSERT_NE (file, nullptr) << c.path;
      EXPECT_STREQ (file->stem, c.stem) << c.path;
      EXPECT_STREQ (file->slot, c.slot) << c.path;
      EXPECT_EQ (file->rom_id, c.rom_id) << c.path;
      EXPECT_STREQ (file->emulator, "dolphin");
    }
}

TEST (Scanner, WiiTitlesArePackedAndMatchedByDiscIds)
{
  OxliTempDir dir;
  std::string nand = dir.file ("Wii/title/00010000");
  // A title's folder is its four-letter code in hexadecimal ASCII: 52 38 50 45 stands for R8PE.
  oxli_test_write_file (nand + "/52385045/data/banner.bin", "paper mario");
  oxli_test_write_file (nand + "/524d4345/data/save.bin", "mario kart");
  ASSERT_EQ (g_mkdir_with_parents ((nand + "/534d4e45/data").c_str (), 0755), 0); /* empty */
  // The last two are not game titles: one number does not spell a printable code and the other
  // name is not hexadecimal. With the empty title they must add nothing, which leaves two files.
  oxli_test_write_file (nand + "/00000001/data/sys.bin", "system title");
  oxli_test_write_file (nand + "/notatitle/data/x.bin", "x");
  g_autoptr (GPtrArray) where
      = locations ({ location (nand, OXLI_ASSET_SAVE, OXLI_LOCATION_DOLPHIN_WII, "dolphin") });
  g_autoptr (GPtrArray) games = roms ({ { 5, "Paper Mario.wbfs" }, { 6, "Kart.wbfs" } });
  g_autoptr (OxliRomIndex) index = oxli_rom_index_new (games);
  // Titles are reported under the path of their zip, so the lookups need the same path the scanner
  // works out from the folder and the code.
  g_autofree char *paper_zip = oxli_wii_save_zip_path (nand.c_str (), "R8PE");
  g_autofree char *kart_zip = oxli_wii_save_zip_path (nand.c_str (), "RMCE");

  /* Only a link read from a disc ties a title to a game: a file-name link
   * that happens to start with the code does not. */
  Scan scan;
  // The disc link "r8pe01" begins with the title's code and gives id 5. "r8pexx1" begins with it
  // too but is seven characters long, so it must not count or make the match uncertain. "rmce01"
  // is a file-name link and leaves RMCE without a game.
  scan_sync (scan, where, index, nullptr, links ({ { "rmce01", 6 } }),
             links ({ { "r8pe01", 5 }, { "r8pexx1", 6 } }));
  ASSERT_EQ (scan.error, nullptr);
  ASSERT_EQ (scan.count (), 2u);

  OxliLocalFile *paper = scan.at (paper_zip);
  ASSERT_NE (paper, nullptr);
  EXPECT_STREQ (paper->stem, "R8PE");
  EXPECT_STREQ (paper->slot, "autosave");
  EXPECT_STREQ (paper->extension, "zip");
  EXPECT_STREQ (paper->emulator, "dolphin");
  EXPECT_EQ (paper->kind, OXLI_ASSET_SAVE);
  EXPECT_EQ (paper->rom_id, 5);
  // Hash and size describe the zip as written, not the files inside the title.
  EXPECT_EQ (paper->hash, md5 (oxli_test_read_file (paper_zip)));
  EXPECT_EQ (paper->size, oxli_test_read_file (paper_zip).size ());

  OxliLocalFile *kart = scan.at (kart_zip);
  ASSERT_NE (kart, nullptr);
  EXPECT_EQ (kart->rom_id, -1);

  /* A four-character link matches the code like any stem. */
  Scan linked;
  scan_sync (linked, where, index, cache_of (scan.files), links ({ { "RMCE", 6 } }));
  EXPECT_EQ (linked.at (kart_zip)->rom_id, 6);
  // The title has not changed, so a rescan must report the same time and hash; otherwise an
  // untouched save would look new.
  EXPECT_EQ (linked.at (paper_zip)->mtime_usec, paper->mtime_usec);
  EXPECT_STREQ (linked.at (paper_zip)->hash, paper->hash);
}

TEST (Scanner, UnreadablePlacesAreSkippedWithAProblem)
{
  OxliTempDir dir;
  oxli_test_write_file (dir.file ("not-a-folder"), "a file where a folder should be");
  oxli_test_write_file (dir.file ("saves/Zelda.srm"), "zelda");
  std::string nand = dir.file ("Wii/title/00010000");
  oxli_test_write_file (nand + "/52385045/data/banner.bin", "paper mario");
  /* A file where the Wii save's cache folder must go. */
  g_autofree char *zip = oxli_wii_save_zip_path (nand.c_str (), "R8PE");
  // With a plain file at this path the folder for the zip cannot be created, so packing fails
  // although the title itself can be read.
  g_autofree char *zip_dir = g_path_get_dirname (zip);
  oxli_test_write_file (zip_dir, "in the way");

  // The readable location comes last, so finding its save shows that earlier failures do not end
  // the scan.
  g_autoptr (GPtrArray) where
      = locations ({ location (dir.file ("not-a-folder"), OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH),
                     location (nand, OXLI_ASSET_SAVE, OXLI_LOCATION_DOLPHIN_WII, "dolphin"),
                     location (dir.file ("saves"), OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH) });

  Scan scan;
  {
    // The expected warnings are declared before the scan and end with its block. They stop at the
    // colon because the rest is the error's own text.
    OxliExpectLog folder ("oxli-scanner", G_LOG_LEVEL_WARNING,
                          ("Skipping " + dir.file ("not-a-folder") + ": ").c_str ());
    OxliExpectLog wii ("oxli-scanner", G_LOG_LEVEL_WARNING,
                       ("Skipping the Wii save in " + nand + "/52385045/data: ").c_str ());
    scan_sync (scan, where);
  }
  // Done before the first ASSERT, since a failed one would leave the test with the blocking file
  // still in place.
  g_unlink (zip_dir);
  ASSERT_EQ (scan.error, nullptr);
  ASSERT_EQ (scan.count (), 1u);
  EXPECT_NE (scan.at (dir.file ("saves/Zelda.srm")), nullptr);
  // Problems are listed in the order of the locations, and they do not set the scan's error.
  ASSERT_EQ (scan.problems->len, 2u);
  EXPECT_TRUE (g_str_has_prefix (static_cast<char *> (scan.problems->pdata[0]),
                                 ("Skipping " + dir.file ("not-a-folder") + ": ").c_str ()));
  EXPECT_TRUE (g_str_has_prefix (static_cast<char *> (scan.problems->pdata[1]),
                                 "Skipping the Wii save in "));
}

TEST (Scanner, WiiTitleWithoutFilesIsNotPacked)
{
  /* A zip of folders alone cannot be unpacked on another computer. */
  OxliTempDir dir;
  std::string nand = dir.file ("Wii/title/00010000");
  std::string data = nand + "/52385045/data";
  // Folders inside folders, so the data folder is not empty and has to be searched to learn that
  // it holds no file.
  ASSERT_EQ (g_mkdir_with_parents ((data + "/ghosts/empty").c_str (), 0755), 0);
  g_autoptr (GPtrArray) where
      = locations ({ location (nand, OXLI_ASSET_SAVE, OXLI_LOCATION_DOLPHIN_WII, "dolphin") });

  Scan scan;
  {
    OxliExpectLog warning ("oxli-scanner", G_LOG_LEVEL_WARNING,
                           ("Skipping the Wii save in " + data + ": it holds no file").c_str ());
    scan_sync (scan, where);
  }
  ASSERT_EQ (scan.error, nullptr);
  EXPECT_EQ (scan.count (), 0u);
  ASSERT_EQ (scan.problems->len, 1u);
  // The problem has the same wording as the logged warning, and it is compared in full.
  EXPECT_EQ (std::string (static_cast<char *> (scan.problems->pdata[0])),
             "Skipping the Wii save in " + data + ": it holds no file");
  g_autofree char *zip = oxli_wii_save_zip_path (nand.c_str (), "R8PE");
  // A rejected title must not leave a zip behind either.
  EXPECT_FALSE (g_file_test (zip, G_FILE_TEST_EXISTS));
}

TEST (Scanner, RunsOnAWorkerAndStopsWhenCancelled)
{
  OxliTempDir dir;
  oxli_test_write_file (dir.file ("saves/Zelda.srm"), "zelda");
  g_autoptr (GPtrArray) where
      = locations ({ location (dir.file ("saves"), OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH) });

  struct
  {
    bool cancel;
  } cases[] = { { false }, { true } };
  for (const auto &c : cases)
    {
      g_autoptr (GCancellable) cancellable = g_cancellable_new ();
      // Cancelling before the start keeps the outcome independent of how fast the worker runs.
      if (c.cancel)
        g_cancellable_cancel (cancellable);
      // The callback stores the result here, and the loop runs until it has. The stored reference
      // is released by hand after the finish call.
      GAsyncResult *result = nullptr;
      oxli_scan_async (where, nullptr, nullptr, nullptr, nullptr, cancellable,
                       oxli_test_keep_result, &result);
      ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));
      EXPECT_STREQ (g_task_get_name (G_TASK (result)), "oxli_scan_async");
      EXPECT_EQ (g_task_get_source_tag (G_TASK (result)), (gpointer)oxli_scan_async);

      Scan scan;
      scan.files = oxli_scan_finish (result, &scan.problems, &scan.error);
      g_object_unref (result);
      if (c.cancel)
        {
          // Cancellation is reported as an error with neither array set, so a caller cannot take
          // it for a scan that found nothing.
          EXPECT_EQ (scan.files, nullptr);
          EXPECT_EQ (scan.problems, nullptr);
          EXPECT_TRUE (g_error_matches (scan.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
        }
      else
        {
          ASSERT_EQ (scan.count (), 1u);
          EXPECT_EQ (scan.problems->len, 0u);
        }
    }

  OXLI_EXPECT_CRITICAL ("oxli-scanner", "g_task_is_valid (result, NULL)");
  // Some GObject that is not a task; the cast gets it past the compiler so that the check at run
  // time has to refuse it.
  g_autoptr (GCancellable) not_a_task = g_cancellable_new ();
  EXPECT_EQ (oxli_scan_finish (reinterpret_cast<GAsyncResult *> (not_a_task), nullptr, nullptr),
             nullptr);
}
