/* The sync engine's own rules, and the server faults the demo server cannot
 * make: backups, file placement, the report's status table, and runs
 * against a scripted server that cuts downloads short or refuses. */

#include "oxli-sync-engine-private.h"

#include <glib/gstdio.h>
#include <utime.h>

#include <algorithm>
#include <cstring>

#include "oxli-error.h"
#include "oxli-hash.h"
#include "oxli-wii-save.h"
#include "oxli-test-sync-harness.h"
#include "oxli-test-http-server.h"

namespace
{

/* Backups */

class BackupTest : public testing::Test
{
protected:
  // The tests of this fixture script no server: they call the backup function and look at the
  // files it leaves, so the address only fills the argument.
  BackupTest () : sync ("http://127.0.0.1:9", "token") {}

  // Rewrites the live file before each copy, so repeated calls with one name give backups that
  // differ in content. It uses EXPECT_TRUE because the ASSERT macros of GoogleTest need a function
  // returning void, and this one returns the path.
  std::string backup (const std::string &name, const std::string &content, gint64 rom_id = 1)
  {
    std::string path = sync.saves + "/" + name;
    oxli_test_write_file (path, content);
    g_autoptr (GError) error = nullptr;
    EXPECT_TRUE (oxli_sync_engine_backup_file (sync.engine, path.c_str (), rom_id, &error))
        << (error ? error->message : "");
    return path;
  }

  // The tests compare this list in order. That relies on backups_of and backup_content sharing one
  // order, in which the time stamp at the front of a name puts older copies first.
  std::vector<std::string> contents (gint64 rom_id = 1)
  {
    std::vector<std::string> found;
    for (gsize i = 0; i < sync.backups_of (rom_id).size (); i++)
      found.push_back (sync.backup_content (rom_id, i));
    return found;
  }

  OxliSyncHarness sync;
};

TEST_F (BackupTest, KeepsTheNewestCopiesAndNeverOverwritesOne)
{
  /* Twenty-five copies within a few milliseconds: names collide, and each
   * must move on to a free millisecond instead of replacing a copy. */
  std::vector<std::string> expected;
  // No limit is set here, so the test also pins the one in force: 20 copies. Of versions 0 to 24
  // the first five are pruned, which leaves 5 to 24, oldest first.
  for (int i = 0; i < 25; i++)
    {
      backup ("Zelda.srm", "version " + std::to_string (i));
      if (i >= 5)
        expected.push_back ("version " + std::to_string (i));
    }
  EXPECT_EQ (contents (), expected);

  GRegex *pattern = g_regex_new (R"(^\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.\d{3} Zelda\.srm$)",
                                 G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT, nullptr);
  for (const std::string &name : sync.backups_of (1))
    EXPECT_TRUE (g_regex_match (pattern, name.c_str (), G_REGEX_MATCH_DEFAULT, nullptr)) << name;
  g_regex_unref (pattern);
}

TEST_F (BackupTest, PrunesOnlyTheBackupsOfThatFile)
{
  oxli_sync_engine_set_backups_kept (sync.engine, 0); /* stored as 1 */
  // This name also ends in "Zelda.srm". With one copy kept per file, the second Zelda.srm backup
  // must push out "first" and leave "legend" alone, so comparing just the end of the names when
  // pruning would delete another file's copy.
  backup ("Legend of Zelda.srm", "legend");
  backup ("Zelda.srm", "first");
  backup ("Zelda.srm", "second");

  std::vector<std::string> names = sync.backups_of (1);
  ASSERT_EQ (names.size (), 2u);
  EXPECT_NE (names[0].find ("Legend of Zelda.srm"), std::string::npos);
  EXPECT_EQ (contents (), (std::vector<std::string>{ "legend", "second" }));
}

TEST_F (BackupTest, CopyJustMadeSurvivesWhenTheClockWentBack)
{
  /* After a clock change (the end of summer time) older copies can carry
   * later names than the one made now. */
  oxli_sync_engine_set_backups_kept (sync.engine, 2);
  // Planted by hand in the folder of game 1, in the same name form the engine uses, so that
  // pruning counts them as copies of Zelda.srm.
  for (const char *stamp : { "2099-01-01 00.00.00.000", "2099-01-01 00.00.00.001" })
    oxli_test_write_file (sync.backups + "/1/" + stamp + " Zelda.srm", "from before");
  // Makes three copies against a limit of two. Sorted by name, the new one comes first and would
  // be pruned as the oldest; it has to survive, and the 2099 copy ending in .000 goes instead.
  // That leaves the new copy at index 0 and the one ending in .001 at index 1.
  backup ("Zelda.srm", "made now");

  std::vector<std::string> kept = contents ();
  ASSERT_EQ (kept.size (), 2u);
  EXPECT_EQ (kept[0], "made now");
  EXPECT_EQ (sync.backups_of (1)[1], "2099-01-01 00.00.00.001 Zelda.srm");
}

TEST_F (BackupTest, FilesWithoutGameGoToUnmatched)
{
  // Id 0 stands for a file that belongs to no game. Its copy must land in the folder "unmatched"
  // and not show up among the copies listed for an id.
  backup ("Stray.srm", "stray", 0);
  EXPECT_EQ (sync.backups_of (0).size (), 0u);
  EXPECT_EQ (oxli_sync_list_dir (sync.backups + "/unmatched").size (), 1u);
}

// A file that does not exist counts as success, so a caller can ask for a backup before it writes
// a path for the first time. Not even the backup folder is created in that case.
TEST_F (BackupTest, MissingFileNeedsNoBackup)
{
  g_autoptr (GError) error = nullptr;
  std::string missing = sync.saves + "/none.srm";
  EXPECT_TRUE (oxli_sync_engine_backup_file (sync.engine, missing.c_str (), 1, &error));
  EXPECT_FALSE (g_file_test (sync.backups.c_str (), G_FILE_TEST_EXISTS));
}

TEST_F (BackupTest, UnwritableBackupFolderFails)
{
  // A regular file in the folder's place blocks its creation even for root, whom permission bits
  // would not stop. The call has to report this failure, since a caller that took it for success
  // could go on to replace a file that has no copy.
  oxli_test_write_file (sync.backups, "a file where the folder should be");
  std::string path = sync.saves + "/Zelda.srm";
  oxli_test_write_file (path, "data");
  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (oxli_sync_engine_backup_file (sync.engine, path.c_str (), 1, &error));
  EXPECT_NE (error, nullptr);
}

/* File placement */

struct PlaceCase
{
  const char *what;
  OxliAssetKind kind;
  gint64 rom_id;
  const char *slot;
  const char *server_name;
  const char *emulator;
  const char *expected; /* below the test root; NULL when there is no place */
  // Part of the message, looked for only when expected is NULL. Rows that have a target leave it
  // NULL.
  const char *error;
};

// The ids refer to the library built in the PlacementTest constructor, where 99 is absent. For
// RetroArch saves the stem comes from the ROM's file name and the server name gives at most the
// extension: "Whatever.sav" for "Super Metroid (USA).sfc" becomes "Super Metroid (USA).sav". A
// slot other than "autosave" is itself the extension, which is why slot "srm" is refused: it would
// yield the same path as the battery save.
const PlaceCase place_cases[] = {
  { "autosave takes the server name's extension", OXLI_ASSET_SAVE, 1, "autosave", "x.srm", nullptr,
    "saves/Super Metroid (USA).srm", nullptr },
  { "autosave with .sav", OXLI_ASSET_SAVE, 1, "autosave", "Whatever.sav", nullptr,
    "saves/Super Metroid (USA).sav", nullptr },
  { "no server name gives .srm", OXLI_ASSET_SAVE, 1, nullptr, nullptr, nullptr,
    "saves/Super Metroid (USA).srm", nullptr },
  { "another slot is the extension", OXLI_ASSET_SAVE, 1, "rtc", "x.rtc", nullptr,
    "saves/Super Metroid (USA).rtc", nullptr },
  { "a slot named like the battery save would replace it", OXLI_ASSET_SAVE, 1, "srm", "x.srm",
    nullptr, nullptr, "which belongs to the slot “autosave”" },
  { "a slot the scan would never find again", OXLI_ASSET_SAVE, 1, "slot2", "x.srm", nullptr,
    nullptr, "which is not read as a save here" },
  { "a core of the per-core folder", OXLI_ASSET_SAVE, 1, "autosave", "x.srm", "snes9x",
    "saves/Snes9x/Super Metroid (USA).srm", nullptr },
  { "a numbered state", OXLI_ASSET_STATE, 2, "state2", "EarthBound (USA).state2", nullptr,
    "states/EarthBound (USA).state2", nullptr },
  { "a state whose name does not parse", OXLI_ASSET_STATE, 2, nullptr, "weird.bin", nullptr,
    "states/EarthBound (USA).state.auto", nullptr },
  { "a GameCube save by its own name", OXLI_ASSET_SAVE, 4, "01-GALE-Melee", "01-GALE-Melee.gci",
    nullptr, "GC/USA/Card A/01-GALE-Melee.gci", nullptr },
  { "a GameCube save stored under the server's name", OXLI_ASSET_SAVE, 4, "01-GALE-Melee",
    "v104 01-GALE-Melee.gci", nullptr, "GC/USA/Card A/01-GALE-Melee.gci", nullptr },
  { "a Dolphin state", OXLI_ASSET_STATE, 4, "s01", "GALE01 [2026-12-01].s01", nullptr,
    "StateSaves/GALE01.s01", nullptr },
  { "a slot that climbs out of the folder", OXLI_ASSET_SAVE, 1, "../../evil", "x.srm", nullptr,
    nullptr, "cannot be used as a file name" },
  { "an extension with a slash", OXLI_ASSET_SAVE, 1, "autosave", "x.a/b", nullptr, nullptr,
    "cannot be used as a file name" },
  { "a game the library does not have", OXLI_ASSET_SAVE, 99, "autosave", "x.srm", nullptr, nullptr,
    "Game 99 is not in the library" },
  { "a Wii save of a game without a known code", OXLI_ASSET_SAVE, 3, "autosave", "v101 RMCE.zip",
    nullptr, nullptr, "The game code of Mario Kart Wii is not known yet: download the game first" },
};

// Serves both TEST_P and TEST_F. A TEST_F has no parameter, and GetParam must not be called there,
// so place takes its values as arguments instead of reading the current row.
class PlacementTest : public testing::TestWithParam<PlaceCase>
{
protected:
  PlacementTest () : sync ("http://127.0.0.1:9", "token")
  {
    // Drops the locations the harness came with, so that the ones added below are the whole choice
    // and the expected paths depend on nothing else.
    sync.clear_locations ();
    // Only this location sorts saves by core. It is what turns emulator "snes9x" into the
    // subfolder "Snes9x" in the table, while a save without an emulator stays at the top of the
    // folder.
    sync.add_location (sync.saves, OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH)->core_subdirs = TRUE;
    sync.add_location (sync.states, OXLI_ASSET_STATE, OXLI_LOCATION_RETROARCH);
    sync.add_location (sync.root.file ("GC"), OXLI_ASSET_SAVE, OXLI_LOCATION_DOLPHIN, "dolphin");
    sync.add_location (sync.root.file ("StateSaves"), OXLI_ASSET_STATE, OXLI_LOCATION_DOLPHIN,
                       "dolphin");
    sync.add_location (sync.root.file ("wii"), OXLI_ASSET_SAVE, OXLI_LOCATION_DOLPHIN_WII,
                       "dolphin");
    g_autoptr (GPtrArray) roms = g_ptr_array_new_with_free_func (g_object_unref);
    g_ptr_array_add (roms, oxli_sync_test_rom (1, "Super Metroid", "Super Metroid (USA).sfc"));
    g_ptr_array_add (roms, oxli_sync_test_rom (2, "EarthBound", "EarthBound (USA).sfc"));
    g_ptr_array_add (roms, oxli_sync_test_rom (3, "Mario Kart Wii", "Mario Kart Wii.rvz", "wii"));
    g_ptr_array_add (roms, oxli_sync_test_rom (4, "Melee", "Melee.iso", "ngc"));
    sync.set_roms (roms);
  }

  /* The target, relative to the test root, or the error's message. */
  std::string place (OxliAssetKind kind, gint64 rom_id, const char *slot, const char *server_name,
                     const char *emulator)
  {
    // Taken anew on each call, so that locations and disc links a test has changed since the
    // constructor are part of it.
    g_autoptr (OxliSyncSnapshot) snapshot = _oxli_sync_snapshot_new (sync.engine);
    g_autoptr (GError) error = nullptr;
    g_autofree char *target = _oxli_sync_download_target (sync.engine, snapshot, kind, rom_id, slot,
                                                          server_name, emulator, &error);
    // A NULL target without an error gets a text of its own, which matches none of the messages
    // the table expects, so a refusal without a reason fails the test.
    if (target == nullptr)
      return error != nullptr ? "error: " + std::string (error->message) : "error: (none)";
    // The slash keeps a neighbouring folder whose name merely begins like the root from being
    // stripped. A target outside the root is returned in full, so it cannot pass for a relative
    // path in the table.
    std::string prefix = sync.root.path () + "/";
    std::string path = target;
    return path.rfind (prefix, 0) == 0 ? path.substr (prefix.size ()) : path;
  }

  OxliSyncHarness sync;
};

TEST_P (PlacementTest, FindsTheTarget)
{
  const PlaceCase &c = GetParam ();
  std::string got = place (c.kind, c.rom_id, c.slot, c.server_name, c.emulator);
  if (c.expected != nullptr)
    EXPECT_EQ (got, c.expected) << c.what;
  else
    EXPECT_NE (got.find (c.error), std::string::npos) << c.what << ": " << got;
}

// Turns every row into a test with a fixture of its own, so one failing row does not hide the rows
// after it.
INSTANTIATE_TEST_SUITE_P (Cases, PlacementTest, testing::ValuesIn (place_cases));

TEST_F (PlacementTest, WiiSaveGoesToTheCacheZipOfItsLocation)
{
  // Supplies the game code that the last row of the table lacks. With the disc RMCE01 linked to
  // game 3, the save is named by the first four characters, RMCE.
  oxli_sync_store_set_disc_link (sync.store, "RMCE01", 3);
  g_autofree char *zip = oxli_wii_save_zip_path (sync.root.file ("wii").c_str (), "RMCE");
  // The zip lies outside the test root, so place hands back the full path and it can be compared
  // unchanged.
  EXPECT_EQ (place (OXLI_ASSET_SAVE, 3, "autosave", "v101 RMCE.zip", nullptr), zip);

  g_autoptr (OxliSyncSnapshot) snapshot = _oxli_sync_snapshot_new (sync.engine);
  OxliSaveLocation *location = nullptr;
  g_autofree char *data = _oxli_sync_wii_data_dir (snapshot, zip, &location);
  // The folder is the game code in hexadecimal ASCII: R is 52, M is 4d, C is 43 and E is 45. This
  // maps the cache zip back to the data folder that Dolphin itself uses.
  EXPECT_EQ (std::string (data ? data : ""), sync.root.file ("wii/524d4345/data"));
  ASSERT_NE (location, nullptr);
  EXPECT_EQ (location->profile, OXLI_LOCATION_DOLPHIN_WII);
  // An ordinary zip in a save folder is not a Wii save even when its name is a game code: the
  // location decides, not the name. This call also shows that the location argument may be NULL.
  std::string plain = sync.saves + "/RMCE.zip";
  EXPECT_EQ (_oxli_sync_wii_data_dir (snapshot, plain.c_str (), nullptr), nullptr);
}

TEST_F (PlacementTest, DolphinFilesGoWhereDolphinWroteLast)
{
  std::string other = sync.root.file ("two/GC");
  sync.add_location (other, OXLI_ASSET_SAVE, OXLI_LOCATION_DOLPHIN, "dolphin");
  g_mkdir_with_parents ((sync.root.file ("GC") + "/USA/Card A").c_str (), 0755);
  g_mkdir_with_parents ((other + "/USA/Card A").c_str (), 0755);
  struct utimbuf old_time = { 1000, 1000 };
  struct utimbuf new_time = { 2000, 2000 };
  // The times are set after all folders exist, because creating a folder updates the time of its
  // parent. Everything but the second "Card A" gets the old time, so the right choice depends on
  // the card folder itself; comparing the location roots or the region folders would find a tie.
  for (const std::string &dir : { sync.root.file ("GC"), sync.root.file ("GC") + "/USA",
                                  sync.root.file ("GC") + "/USA/Card A", other, other + "/USA" })
    g_utime (dir.c_str (), &old_time);
  g_utime ((other + "/USA/Card A").c_str (), &new_time);

  EXPECT_EQ (place (OXLI_ASSET_SAVE, 4, "01-GALE-Melee", "01-GALE-Melee.gci", nullptr),
             "two/GC/USA/Card A/01-GALE-Melee.gci");
}

TEST_F (PlacementTest, EmulatorChoosesAmongSaveFolders)
{
  // Starts with a single folder bound to snes9x. A save from mgba must not fall into it, and a
  // GameCube save needs a Dolphin location, so both are refused with different messages.
  sync.clear_locations ();
  sync.add_location (sync.root.file ("snes9x"), OXLI_ASSET_SAVE, OXLI_LOCATION_CUSTOM, "snes9x");
  EXPECT_EQ (place (OXLI_ASSET_SAVE, 1, "autosave", "x.srm", "mgba"),
             "error: No save folder is set up on this computer");
  EXPECT_EQ (place (OXLI_ASSET_SAVE, 4, "01-GALE-Melee", "01-GALE-Melee.gci", nullptr),
             "error: Dolphin is not set up on this computer");

  // A folder without an emulator takes what no other folder claims. The snes9x save still goes to
  // its own folder and the mgba save, refused above, now lands in "any".
  sync.add_location (sync.root.file ("any"), OXLI_ASSET_SAVE, OXLI_LOCATION_CUSTOM);
  EXPECT_EQ (place (OXLI_ASSET_SAVE, 1, "autosave", "x.srm", "snes9x"),
             "snes9x/Super Metroid (USA).srm");
  EXPECT_EQ (place (OXLI_ASSET_SAVE, 1, "autosave", "x.srm", "mgba"),
             "any/Super Metroid (USA).srm");
  // Save folders never stand in for state folders, not even the one open to any emulator.
  EXPECT_EQ (place (OXLI_ASSET_STATE, 1, "state", "x.state", nullptr),
             "error: No save state folder is set up on this computer");
}

/* The report and the texts shared by runs and resolutions */

TEST (SyncReport, ConflictAndErrorAreNeverDowngraded)
{
  g_autoptr (OxliSyncReport) report = oxli_sync_report_new ();
  // Game 1 shows both directions: SYNCED after ERROR is ignored, but the CONFLICT set further down
  // replaces it. Game 2 shows that ERROR does not replace CONFLICT. Game 3 shows that SERVER_NEWER
  // has no such protection and gives way to SYNCED.
  _oxli_sync_report_set_status (report, 1, OXLI_SYNC_STATUS_ERROR);
  _oxli_sync_report_set_status (report, 1, OXLI_SYNC_STATUS_SYNCED);
  _oxli_sync_report_set_status (report, 2, OXLI_SYNC_STATUS_CONFLICT);
  _oxli_sync_report_set_status (report, 2, OXLI_SYNC_STATUS_ERROR);
  _oxli_sync_report_set_status (report, 3, OXLI_SYNC_STATUS_SERVER_NEWER);
  _oxli_sync_report_set_status (report, 3, OXLI_SYNC_STATUS_SYNCED);
  _oxli_sync_report_set_status (report, 1, OXLI_SYNC_STATUS_CONFLICT);

  EXPECT_EQ (oxli_sync_report_get_rom_status (report, 1), OXLI_SYNC_STATUS_CONFLICT);
  EXPECT_EQ (oxli_sync_report_get_rom_status (report, 2), OXLI_SYNC_STATUS_CONFLICT);
  EXPECT_EQ (oxli_sync_report_get_rom_status (report, 3), OXLI_SYNC_STATUS_SYNCED);
  // A game the run never touched reads as NONE, which differs from the UNKNOWN returned when there
  // is no report at all.
  EXPECT_EQ (oxli_sync_report_get_rom_status (report, 4), OXLI_SYNC_STATUS_NONE);

  OXLI_EXPECT_CRITICAL ("oxli-sync", "report != NULL");
  EXPECT_EQ (oxli_sync_report_get_rom_status (nullptr, 1), OXLI_SYNC_STATUS_UNKNOWN);
}

TEST (SyncArchive, ArchiveNamesAreRecognised)
{
  g_autoptr (GDateTime) when = g_date_time_new_local (2026, 3, 1, 18, 4, 9);
  g_autofree char *name = _oxli_sync_archive_name ("EarthBound (USA)", "state2", when);
  std::string prefix
      = std::string ("EarthBound (USA) (") + g_get_host_name () + " 2026-03-01 18.04.09 ";
  ASSERT_EQ (std::string (name).rfind (prefix, 0), 0u) << name;
  std::string rest = name + prefix.size ();
  // This has to be an ASSERT: the lines below step four characters into rest and would leave the
  // string if it were shorter. The twelve characters are four hex digits, the closing bracket and
  // ".state2".
  ASSERT_EQ (rest.size (), strlen ("1a2b).state2")) << name;
  EXPECT_TRUE (std::all_of (rest.begin (), rest.begin () + 4, [] (char c) {
    return g_ascii_isxdigit (c);
  })) << name;
  EXPECT_EQ (rest.substr (4), ").state2");
  // The recogniser takes the name without its extension, so the part that came from the slot is
  // cut off first.
  g_autofree char *stem = g_strndup (name, strlen (name) - strlen (".state2"));
  EXPECT_TRUE (_oxli_sync_is_archive_stem (stem)) << stem;

  /* Copies kept by earlier versions carry only the minute. */
  EXPECT_TRUE (_oxli_sync_is_archive_stem ("EarthBound (USA) (myhost 2026-03-01 18.04)"));
  EXPECT_TRUE (_oxli_sync_is_archive_stem ("EarthBound (USA) (myhost 2026-03-01 18.04.09 00ff)"));
  // The refused names each miss one part of the form: the whole bracket, the host name (in the
  // short and the long form), or the dot between hour and minute. A game file that merely carries
  // a date in brackets must not be taken for a kept copy.
  EXPECT_FALSE (_oxli_sync_is_archive_stem ("EarthBound (USA)"));
  EXPECT_FALSE (_oxli_sync_is_archive_stem ("Game (2026-03-01 18.04)"));
  EXPECT_FALSE (_oxli_sync_is_archive_stem ("Game (2026-03-01 18.04.09 00ff)"));
  EXPECT_FALSE (_oxli_sync_is_archive_stem ("Game (host 2026-03-01 18:04)"));
}

TEST (SyncEngineArguments, WrongArgumentsAreRefused)
{
  g_autoptr (GFile) file = g_file_new_for_path ("/nonexistent");
  {
    // Each expected message sits in a block with its call and is set up first, because the
    // critical is logged during the call.
    OXLI_EXPECT_CRITICAL ("oxli-sync", "OXLI_IS_CLIENT (client)");
    EXPECT_EQ (oxli_sync_engine_new (nullptr, nullptr, file), nullptr);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-sync", "OXLI_IS_SYNC_ENGINE (self)");
    EXPECT_FALSE (oxli_sync_engine_is_running (nullptr));
  }
  OxliSyncHarness sync ("http://127.0.0.1:9", "token");
  {
    OXLI_EXPECT_CRITICAL ("oxli-sync", "conflict != NULL");
    oxli_sync_engine_resolve_async (sync.engine, nullptr, OXLI_RESOLVE_KEEP_LOCAL, nullptr, nullptr,
                                    nullptr);
  }
  /* A result of another object is not this engine's run. */
  g_autoptr (GTask) foreign = g_task_new (nullptr, nullptr, nullptr, nullptr);
  // The task is finished and holds a value, so the one thing wrong with it is its source object:
  // NULL instead of this engine.
  g_task_return_boolean (foreign, TRUE);
  OXLI_EXPECT_CRITICAL ("oxli-sync", "g_task_is_valid (result, self)");
  EXPECT_EQ (oxli_sync_engine_sync_finish (sync.engine, G_ASYNC_RESULT (foreign), nullptr),
             nullptr);
}

/* Runs against a scripted server */

class ScriptedSyncTest : public testing::Test
{
protected:
  ScriptedSyncTest () : sync (server.url (), "token")
  {
    g_autoptr (GPtrArray) roms = g_ptr_array_new_with_free_func (g_object_unref);
    g_ptr_array_add (roms, oxli_sync_test_rom (1, "Super Metroid", "Super Metroid (USA).sfc"));
    g_ptr_array_add (roms, oxli_sync_test_rom (2, "EarthBound", "EarthBound (USA).sfc"));
    sync.set_roms (roms);
    // Replies a plain run needs, so a test scripts just what it is about. Calling always again for
    // the same route replaces the reply, which the tests with failing listings rely on. Session 7
    // in the completion path must match the id that negotiation hands out.
    server.always ("GET", "/api/states", OxliTestReply::json (200, "[]"));
    server.always ("GET", "/api/saves", OxliTestReply::json (200, "[]"));
    server.always ("POST", "/api/sync/sessions/7/complete", OxliTestReply::json (200, "{}"));
  }

  // The text goes between the array brackets as it is: an empty string gives an empty list, and
  // several operations would need their own commas.
  void negotiation (const std::string &operations)
  {
    server.always (
        "POST", "/api/sync/negotiate",
        OxliTestReply::json (200, R"({"session_id": 7, "operations": [)" + operations + "]}"));
  }

  static std::string operation (const char *action, gint64 save_id = -1)
  {
    // G_GINT64_FORMAT does not include the percent sign, so the literal before it ends in one. All
    // operations concern game 1 and its slot "autosave"; an upload keeps the default save id of
    // -1.
    g_autofree char *text = g_strdup_printf (
        R"({"action": "%s", "rom_id": 1, "save_id": %)" G_GINT64_FORMAT
        R"(, "server_content_hash": "0123456789abcdef0123456789abcdef",)"
        R"( "server_updated_at": "2026-01-01T00:01:00Z", "file_name": "Super Metroid (USA).srm",)"
        R"( "slot": "autosave", "emulator": null})",
        action, save_id);
    return text;
  }

  // Returns the first match, or NULL when no such request was made, which tests use to prove that
  // a step was not reached. Comparing the start of the path ignores the query string, but
  // "/api/saves" also matches "/api/saves/55/content".
  const OxliTestRequest *request (const std::string &method, const std::string &path_prefix)
  {
    for (const OxliTestRequest &r : server.requests ())
      if (r.method == method && r.path.rfind (path_prefix, 0) == 0)
        return &r;
    return nullptr;
  }

  // Must stay above sync. Members are constructed in the order of declaration, and sync is given
  // server.url (); on the way down the harness goes first, while the server still exists.
  OxliTestServer server;
  OxliSyncHarness sync;
};

TEST_F (ScriptedSyncTest, DownloadCutShortLeavesTheOldFileWhole)
{
  std::string path = sync.saves + "/Super Metroid (USA).srm";
  oxli_test_write_file (path, "the save of this computer");
  negotiation (operation ("download", 55));
  // The body is 15 bytes long against an announced 100, so the connection ends in the middle of
  // the file.
  server.always ("GET", "/api/saves/55/content", OxliTestReply::cut_short ("the server's sa", 100));

  OxliExpectLog warning ("oxli-sync", G_LOG_LEVEL_WARNING, "The download was cut short");
  g_autoptr (OxliSyncReport) report = sync.sync ();
  ASSERT_NE (report, nullptr);

  // The three checks belong together: the old file is intact, no partial file is left beside it,
  // and no backup was made, because a backup is due only once there is a complete file to put in
  // place.
  EXPECT_EQ (oxli_test_read_file (path), "the save of this computer");
  EXPECT_EQ (sync.leftovers (), std::vector<std::string> ());
  EXPECT_TRUE (sync.backups_of (1).empty ());
  EXPECT_EQ (report->failed, 1u);
  EXPECT_EQ (report->downloaded, 0u);
  EXPECT_EQ (oxli_sync_errors_of (report),
             (std::vector<std::string>{
                 "Could not download a save for Super Metroid: The download was cut short" }));
  EXPECT_EQ (oxli_sync_report_get_rom_status (report, 1), OXLI_SYNC_STATUS_ERROR);
  /* The baseline stays what it was: the next run tries again. */
  OxliSyncRecord *record = oxli_sync_store_lookup (sync.store, path.c_str ());
  ASSERT_NE (record, nullptr);
  // The scan has created a record for the file, but without a synced hash there is no baseline.
  // Storing one here would make the failed download look finished.
  EXPECT_EQ (record->synced_hash, nullptr);

  const OxliTestRequest *completion = request ("POST", "/api/sync/sessions/7/complete");
  ASSERT_NE (completion, nullptr);
  // The session is closed even though its one operation failed. The body is compared as text, so
  // the order of the keys and the lack of spaces count.
  EXPECT_EQ (completion->body, R"({"operations_completed":0,"operations_failed":1})");
}

TEST_F (ScriptedSyncTest, KeptCopyThatDidNotLandAsSentReplacesNothing)
{
  std::string path = sync.states + "/EarthBound (USA).state2";
  oxli_test_write_file (path, "the state of this computer");
  // Builds by hand what a scan would deliver. The strings are duplicated because the object frees
  // them.
  g_autoptr (OxliLocalFile) local = oxli_local_file_new (path.c_str (), OXLI_ASSET_STATE, nullptr);
  local->stem = g_strdup ("EarthBound (USA)");
  local->slot = g_strdup ("state2");
  local->extension = g_strdup ("state2");
  local->rom_id = 2;
  g_autoptr (OxliConflict) conflict
      = oxli_conflict_new (OXLI_ASSET_STATE, 2, "EarthBound", "state2", local);
  conflict->server_id = 31;
  // The upload succeeds as a new state, 32, but the hash in the reply is not that of the file
  // sent. Keeping both copies depends on the server holding this one intact before the local file
  // gives way to state 31.
  server.always ("POST", "/api/states",
                 OxliTestReply::json (200,
                                      R"({"id": 32, "rom_id": 2, "file_name": "x.state2",)"
                                      R"( "content_hash": "00000000000000000000000000000000"})"));

  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (sync.resolve (conflict, OXLI_RESOLVE_KEEP_BOTH, &error));
  ASSERT_NE (error, nullptr);
  EXPECT_STREQ (
      error->message,
      "The server did not keep this computer's copy as it was sent, so it was not replaced");
  EXPECT_EQ (oxli_test_read_file (path), "the state of this computer");
  EXPECT_TRUE (sync.backups_of (2).empty ());
  // Shows the order of the steps: the uploaded copy is checked before the server's state is
  // fetched, so a mismatch stops everything that could touch the local file.
  EXPECT_EQ (request ("GET", "/api/states/31/content"), nullptr);
}

TEST_F (ScriptedSyncTest, RefusedUploadLeavesTheGameServerNewer)
{
  oxli_test_write_file (sync.saves + "/Super Metroid (USA).srm", "changed here");
  // The server first asks for the upload and then refuses it with 409, as happens when another
  // device fills the slot between the two requests.
  negotiation (operation ("upload"));
  server.always ("POST", "/api/saves",
                 OxliTestReply::json (409, R"({"detail": "The slot holds a newer save"})"));

  g_autoptr (OxliSyncReport) report = sync.sync ();
  ASSERT_NE (report, nullptr);
  // The refusal counts neither as failed nor as uploaded. The user gets a message, and the status
  // SERVER_NEWER instead of ERROR, since another sync can settle it.
  EXPECT_EQ (report->failed, 0u);
  EXPECT_EQ (report->uploaded, 0u);
  EXPECT_EQ (oxli_sync_report_get_rom_status (report, 1), OXLI_SYNC_STATUS_SERVER_NEWER);
  EXPECT_EQ (oxli_sync_errors_of (report),
             (std::vector<std::string>{
                 "Super Metroid changed on the server during the sync. Sync again to compare." }));
}

TEST_F (ScriptedSyncTest, UploadCarriesTheHashOfTheBytesSent)
{
  std::string path = sync.saves + "/Super Metroid (USA).srm";
  oxli_test_write_file (path, "the real content");
  /* A stale cache entry (same size and time, other hash) fools the scan,
   * but not the upload. */
  GStatBuf st;
  ASSERT_EQ (g_stat (path.c_str (), &st), 0);
  g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
  // The microseconds have to be requested too. The cache entry is matched by size and exact time,
  // and a time in whole seconds could miss it, so the scan would hash the file again and the test
  // would prove nothing.
  g_autoptr (GFileInfo) info = g_file_query_info (
      file, G_FILE_ATTRIBUTE_TIME_MODIFIED "," G_FILE_ATTRIBUTE_TIME_MODIFIED_USEC,
      G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_autoptr (GDateTime) mtime = g_file_info_get_modification_date_time (info);
  oxli_sync_store_set_hash (sync.store, path.c_str (), OXLI_ASSET_SAVE, st.st_size,
                            g_date_time_to_unix_usec (mtime), "ffffffffffffffffffffffffffffffff");
  g_autofree char *real = oxli_hash_file (file, nullptr, nullptr);

  negotiation (operation ("upload"));
  server.always ("POST", "/api/saves",
                 OxliTestReply::json (200, R"({"id": 120, "rom_id": 1, "file_name": "x.srm",)"
                                           R"( "slot": "autosave"})"));
  g_autoptr (OxliSyncReport) report = sync.sync ();
  ASSERT_NE (report, nullptr);
  EXPECT_EQ (report->uploaded, 1u);

  const OxliTestRequest *upload = request ("POST", "/api/saves");
  ASSERT_NE (upload, nullptr);
  // The hash travels in the query string. It must be computed from the file at upload time, not
  // taken from the planted entry of f digits.
  EXPECT_NE (upload->path.find (std::string ("content_hash=") + real), std::string::npos)
      << upload->path;
  const OxliTestPart *part = upload->part ("saveFile");
  ASSERT_NE (part, nullptr);
  EXPECT_EQ (part->filename, "Super Metroid (USA).srm");
  OxliSyncRecord *record = oxli_sync_store_lookup (sync.store, path.c_str ());
  ASSERT_NE (record, nullptr);
  // The baseline gets the same real hash, along with the id 120 from the reply, so that the next
  // comparison starts from what the server received.
  EXPECT_STREQ (record->synced_hash, real);
  EXPECT_EQ (record->server_id, 120);
  EXPECT_EQ (sync.leftovers (), std::vector<std::string> ());
}

TEST_F (ScriptedSyncTest, FailedComparisonsMarkTheirGamesAsErrors)
{
  oxli_test_write_file (sync.saves + "/Super Metroid (USA).srm", "save");
  oxli_test_write_file (sync.states + "/EarthBound (USA).state", "state");
  server.always ("POST", "/api/sync/negotiate",
                 OxliTestReply::json (500, R"({"detail": "database is down"})"));
  // Replaces the empty list of the fixture. The save and the state belong to different games, so
  // the test can tell that each failure marks its own game.
  server.always ("GET", "/api/states", OxliTestReply::json (503, R"({"detail": "busy"})"));

  OxliExpectLog warning ("oxli-sync", G_LOG_LEVEL_WARNING, "database is down");
  g_autoptr (OxliSyncReport) report = sync.sync ();
  ASSERT_NE (report, nullptr);
  // Two messages are listed but one failure is counted, so the counter is not the length of the
  // error list.
  EXPECT_EQ (report->failed, 1u);
  EXPECT_EQ (oxli_sync_errors_of (report),
             (std::vector<std::string>{ "The server could not compare saves: database is down",
                                        "Could not list save states: busy" }));
  EXPECT_EQ (oxli_sync_report_get_rom_status (report, 1), OXLI_SYNC_STATUS_ERROR);
  EXPECT_EQ (oxli_sync_report_get_rom_status (report, 2), OXLI_SYNC_STATUS_ERROR);
}

TEST_F (ScriptedSyncTest, FailedListingOfUnslottedSavesMarksItsGames)
{
  // No save file is written here. The games are marked because they are installed: without the
  // listing, nobody can say whether the server holds saves for them.
  sync.set_installed ({ 1, 2 });
  negotiation ("");
  server.always ("GET", "/api/saves", OxliTestReply::json (500, R"({"detail": "oops"})"));

  g_autoptr (OxliSyncReport) report = sync.sync ();
  ASSERT_NE (report, nullptr);
  EXPECT_EQ (oxli_sync_report_get_rom_status (report, 1), OXLI_SYNC_STATUS_ERROR);
  EXPECT_EQ (oxli_sync_report_get_rom_status (report, 2), OXLI_SYNC_STATUS_ERROR);
  EXPECT_EQ (oxli_sync_errors_of (report),
             (std::vector<std::string>{ "Could not list the server's saves: oops" }));
}

TEST_F (ScriptedSyncTest, RefusedSignInEndsTheRun)
{
  oxli_test_write_file (sync.saves + "/Super Metroid (USA).srm", "save");
  server.always ("POST", "/api/sync/negotiate", OxliTestReply::json (401, "{}"));

  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliSyncReport) report = sync.sync (0, &error);
  // Unlike the other server errors, a 401 yields no report at all, only an error. The engine must
  // also stop counting as running, and the states must not be requested, since they would be
  // refused in the same way.
  EXPECT_EQ (report, nullptr);
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED));
  EXPECT_FALSE (oxli_sync_engine_is_running (sync.engine));
  EXPECT_EQ (request ("GET", "/api/states"), nullptr);
}

TEST_F (ScriptedSyncTest, SavesWaitUntilTheComputerIsRegistered)
{
  // Takes the device id away, which the engine needs for comparing saves. The scan still runs, as
  // the count for "Unknown Game.srm" below shows.
  oxli_sync_engine_set_device_id (sync.engine, "");
  oxli_test_write_file (sync.saves + "/Super Metroid (USA).srm", "save");
  oxli_test_write_file (sync.saves + "/Unknown Game.srm", "save");

  g_autoptr (OxliSyncReport) report = sync.sync ();
  ASSERT_NE (report, nullptr);
  EXPECT_EQ (report->unmatched, 1u);
  EXPECT_EQ (
      oxli_sync_errors_of (report),
      (std::vector<std::string>{
          "This computer is not registered with the server yet, so saves were not synced" }));
  EXPECT_EQ (request ("POST", "/api/sync/negotiate"), nullptr);
  /* Nothing of the save was compared. */
  EXPECT_EQ (oxli_sync_report_get_rom_status (report, 1), OXLI_SYNC_STATUS_NONE);
}

TEST_F (ScriptedSyncTest, ScanProblemsGoIntoTheReport)
{
  std::string not_a_folder = sync.root.file ("not-a-folder");
  oxli_test_write_file (not_a_folder, "a file where a folder should be");
  sync.add_location (not_a_folder, OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH);
  oxli_test_write_file (sync.saves + "/Super Metroid (USA).srm", "save");
  // The good folder holds a save the server calls unchanged, which proves that one unreadable
  // location does not end the run for the others.
  negotiation (operation ("no_op", 55));

  OxliExpectLog warning ("oxli-scanner", G_LOG_LEVEL_WARNING, "Skipping");
  g_autoptr (OxliSyncReport) report = sync.sync ();
  ASSERT_NE (report, nullptr);
  std::vector<std::string> errors = oxli_sync_errors_of (report);
  ASSERT_EQ (errors.size (), 1u);
  // Only the start is compared, because the rest is the system's own error text and can vary. The
  // problem is reported but not counted as a failed operation.
  EXPECT_EQ (errors[0].rfind ("Skipping " + not_a_folder + ": ", 0), 0u) << errors[0];
  EXPECT_EQ (report->failed, 0u);
  EXPECT_EQ (report->unchanged, 1u);
}

} // namespace
