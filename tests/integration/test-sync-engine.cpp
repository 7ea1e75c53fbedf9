/* The sync engine against the demo server, in process: every scenario is
 * checked on disk, in the report and in the server's state, so that no
 * path through a run or a resolution can lose a save. */

#include "oxli-sync-engine.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <glib/gstdio.h>

#include <cerrno>
#include <memory>
#include <set>

#include "mock-oxli-private.h"
#include "mock-oxli.h"
#include "oxli-error.h"
#include "fault-proxy.h"
#include "oxli-wii-save.h"
#include "oxli-test-sync-harness.h"

namespace
{

constexpr const char *metroid_save = "Super Metroid (USA).srm";
constexpr const char *earthbound_state = "EarthBound (USA).state2";

// The fixture behind the tests: one demo server with five games and one computer, "sync", that
// talks to it. Tests act as other computers by putting assets straight into the server, act as an
// emulator by writing files, then run the engine and look at both ends.
class SyncIntegration : public testing::Test
{
protected:
  void SetUp () override
  {
    // Cleared before the server is created, so that values left in the calling shell cannot reach
    // it and change its behaviour from one machine to the next.
    for (const char *variable :
         { "MOCK_OXLI_PORT", "MOCK_OXLI_SLOW_LIBRARY_MS", "DEMO_TOKEN", "DEMO_PAIRING_CODE" })
      g_unsetenv (variable);
    server = mock_oxli_new ();
    mock_oxli_add_platform (server, 1, "snes", "Super Nintendo");
    mock_oxli_add_platform (server, 2, "ngc", "GameCube");
    mock_oxli_add_platform (server, 3, "wii", "Wii");
    // The arguments are game id, platform id, name and file name. Tests name games by these ids: 1
    // to 3 are on platform 1, 4 on platform 2 and 5 on platform 3.
    mock_oxli_add_rom (server, 1, 1, "Super Metroid", "Super Metroid (USA).sfc");
    mock_oxli_add_rom (server, 2, 1, "EarthBound", "EarthBound (USA).sfc");
    mock_oxli_add_rom (server, 3, 1, "Chrono Trigger", "Chrono Trigger (USA).sfc");
    mock_oxli_add_rom (server, 4, 2, "Melee", "Super Smash Bros. Melee (USA).iso");
    mock_oxli_add_rom (server, 5, 3, "Mario Kart Wii", "Mario Kart Wii (USA).rvz");
    // Comes last, because the new computer needs the server's address and loads the list of games
    // as it stands at this moment. A test that adds games later has to call load_library again.
    sync = new_computer ();
  }

  void TearDown () override
  {
    // The computer goes first, while the server its client is connected to still exists.
    sync.reset ();
    mock_oxli_free (server);
  }

  // Builds a further computer on the same account, with its library already loaded. If loading
  // fails, the failure is recorded but the computer is still returned, because an ASSERT leaves
  // only the function it stands in.
  std::unique_ptr<OxliSyncHarness> new_computer ()
  {
    auto computer = std::make_unique<OxliSyncHarness> (mock_oxli_get_url (server), MOCK_OXLI_TOKEN);
    load_library (*computer);
    return computer;
  }

  /* The library as the session loads it: every game, through the client. */
  void load_library (OxliSyncHarness &computer)
  {
    // The pattern for asynchronous calls in these tests: the callback stores its result in this
    // pointer, and the main loop turns until it is no longer null. The finish call has to come
    // before the result is released.
    GAsyncResult *result = nullptr;
    oxli_client_list_all_roms_async (computer.client, nullptr, oxli_test_keep_result, &result);
    ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));
    g_autoptr (GPtrArray) roms
        = oxli_client_list_all_roms_finish (computer.client, result, nullptr);
    g_object_unref (result);
    ASSERT_NE (roms, nullptr);
    computer.set_roms (roms);
  }

  /* The server's saves or states of a game, as the client lists them. */
  GPtrArray *server_assets (OxliAssetKind kind, gint64 rom_id)
  {
    // The caller owns the returned array, which can be null when the listing failed, as the error
    // is dropped. EXPECT is used here because a fatal ASSERT cannot be used in a function that
    // returns a value.
    GAsyncResult *result = nullptr;
    oxli_client_list_assets_async (sync->client, kind, rom_id, nullptr, oxli_test_keep_result,
                                   &result);
    EXPECT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));
    GPtrArray *assets = oxli_client_list_assets_finish (sync->client, result, nullptr);
    g_object_unref (result);
    return assets;
  }

  // Finds the first asset whose name starts with the prefix, or returns null, also for a null
  // array. The asset belongs to the array and must not be used after it. Comparing at position 0
  // makes "EarthBound.state2" find that file but not "EarthBound (USA).state2".
  OxliAsset *server_asset_named (GPtrArray *assets, const std::string &prefix)
  {
    for (guint i = 0; assets != nullptr && i < assets->len; i++)
      {
        auto *asset = OXLI_ASSET (g_ptr_array_index (assets, i));
        if (std::string (oxli_asset_get_file_name (asset)).rfind (prefix, 0) == 0)
          return asset;
      }
    return nullptr;
  }

  /* A Dolphin Wii folder holding a save of game 5, tied to it by the game
   * ID of its disc: the save's folder and its zip in the cache. */
  std::pair<std::string, std::string> add_wii_save ()
  {
    // The title's folder under this one, the disc link and the zip path have to speak of the same
    // title: the link is made for RMCE01, and the zip path is asked for with its first four
    // characters, RMCE.
    std::string nand = sync->root.file ("wii/title/00010000");
    sync->add_location (nand, OXLI_ASSET_SAVE, OXLI_LOCATION_DOLPHIN_WII, "dolphin");
    oxli_sync_store_set_disc_link (sync->store, "RMCE01", 5);
    std::string data = nand + "/524d4345/data";
    oxli_test_write_file (data + "/rksys.dat", "race data");
    // Callers read this zip after a first sync has run. The path is copied into the returned pair
    // before the automatic free releases it.
    g_autofree char *zip = oxli_wii_save_zip_path (nand.c_str (), "RMCE");
    return { data, zip };
  }

  // These two paths belong to the first computer. Tests with a second one build its paths from
  // that computer's own folders.
  std::string save_path () const { return sync->saves + "/" + metroid_save; }
  std::string state_path () const { return sync->states + "/" + earthbound_state; }

  /* Game 1 has a save and game 2 a state on the server and here, in step. */
  void start_in_step ()
  {
    // The save goes in before the state, and on a fresh server it thereby gets asset id 100, which
    // RestoredSaveStaysUntilItChanges looks for.
    mock_oxli_add_save (server, 1, "autosave", metroid_save, "server save 1");
    mock_oxli_add_state (server, 2, earthbound_state, "server state 1");
    // Neither game has a file on this computer yet, so both are marked as installed before the run
    // that is to download them.
    sync->set_installed ({ 1, 2 });
    g_autoptr (OxliSyncReport) report = sync->sync ();
    ASSERT_NE (report, nullptr);
    // One save and one state. As a failed ASSERT returns to the test and does not end it, tests
    // that build on this go on and fail at their own checks.
    ASSERT_EQ (report->downloaded, 2u);
  }

  /* Both sides changed the save of game 1 and the state of game 2. */
  OxliSyncReport *change_both_sides ()
  {
    // Both local files and both server copies have to change before the single run at the end; a
    // sync in between would settle one side and leave no conflict. The caller owns the report,
    // which can be null.
    oxli_test_write_file (save_path (), "played here");
    oxli_test_write_file (state_path (), "state played here");
    // The two kinds change differently on the server. A save is added to the slot as a further
    // entry and the newest one counts, so game 1 now has two saves; a state is overwritten under
    // its name, so game 2 still has one.
    mock_oxli_add_save (server, 1, "autosave", metroid_save, "server save 2");
    replace_state (2, earthbound_state, "server state 2");
    return sync->sync ();
  }

  /* A second computer, in step with the server's save of game 1, plays it
   * and sends its save; NULL when it did not get that far. */
  std::unique_ptr<OxliSyncHarness> other_computer_sends (const char *content)
  {
    // Steps that go wrong return null, because ASSERT is not possible with a return value. Callers
    // therefore have to check the pointer before they rely on the server holding the new content.
    std::unique_ptr<OxliSyncHarness> other = new_computer ();
    std::string path = other->saves + "/" + metroid_save;
    // The server's present save is written by hand, so the first run compares equal contents and
    // reports one unchanged item. That gives this computer a common starting point without a
    // download, and the next change counts as progress made from there.
    oxli_test_write_file (path, mock_oxli_get_save_content (server, 1, "autosave"));
    g_autoptr (OxliSyncReport) first = other->sync ();
    if (first == nullptr || first->unchanged != 1)
      return nullptr;
    oxli_test_write_file (path, content);
    g_autoptr (OxliSyncReport) sent = other->sync ();
    if (sent == nullptr || sent->uploaded != 1)
      return nullptr;
    return other;
  }

  /* Another computer uploads a state of that name: the server keeps one. */
  void replace_state (gint64 rom_id, const char *name, const char *content)
  {
    // Both the game and the exact name have to match, since different games may use the same name.
    // A name that is not found is reported as a failure, as otherwise the test would go on with an
    // unchanged server and prove nothing.
    for (guint i = 0; i < server->states->len; i++)
      {
        auto *state = static_cast<MockAsset *> (g_ptr_array_index (server->states, i));
        if (state->rom_id == rom_id && g_str_equal (state->file_name, name))
          {
            // The length leaves out the terminating zero, so the stored bytes equal what an
            // emulator would write to a file with this content.
            g_autoptr (GBytes) bytes = g_bytes_new (content, strlen (content));
            mock_asset_set_content (server, state, bytes);
            return;
          }
      }
    ADD_FAILURE () << "no state " << name;
  }

  // Checks that a run was quiet: no transfer, no conflict, no failure, no error. The number of
  // unchanged items is left to the tests, as it depends on how many saves they set up. The null
  // check has to be fatal because the next lines read the report.
  static void expect_nothing_moved (OxliSyncReport *report)
  {
    ASSERT_NE (report, nullptr);
    EXPECT_EQ (report->uploaded, 0u);
    EXPECT_EQ (report->downloaded, 0u);
    EXPECT_EQ (report->conflicts->len, 0u);
    EXPECT_EQ (report->failed, 0u);
    EXPECT_EQ (report->errors->len, 0u);
  }

  // Adds up the requests for the content itself, not the listings, over asset ids 100 to 139. Ids
  // outside that range are not counted, so a test that makes more assets needs a wider loop.
  guint content_downloads ()
  {
    guint count = 0;
    for (gint64 id = 100; id < 140; id++)
      {
        g_autofree char *save = g_strdup_printf ("GET /api/saves/%" G_GINT64_FORMAT "/content", id);
        g_autofree char *state
            = g_strdup_printf ("GET /api/states/%" G_GINT64_FORMAT "/content", id);
        count += mock_oxli_count_requests (server, save) + mock_oxli_count_requests (server, state);
      }
    return count;
  }

  // Owned by the fixture and created anew for each test; freed in TearDown after the computers.
  MockOxli *server = nullptr;
  // The first computer. Tests that need several make the others beside it, and all of them share
  // the one server.
  std::unique_ptr<OxliSyncHarness> sync;
};

using Progress = std::vector<std::pair<std::string, double>>;

// The message is copied into the list, so it may be gone once the signal handler returns.
void
record_progress (OxliSyncEngine *, const char *message, double fraction, gpointer data)
{
  static_cast<Progress *> (data)->emplace_back (message, fraction);
}

// Returns the first conflict of that kind, or null. It belongs to the report, so the report has to
// stay alive for as long as the conflict is used, including while it is being resolved.
OxliConflict *
conflict_of_kind (OxliSyncReport *report, OxliAssetKind kind)
{
  for (guint i = 0; i < report->conflicts->len; i++)
    {
      auto *conflict = static_cast<OxliConflict *> (g_ptr_array_index (report->conflicts, i));
      if (conflict->kind == kind)
        return conflict;
    }
  return nullptr;
}

TEST_F (SyncIntegration, FirstSyncDownloadsAndTheNextDoesNothing)
{
  Progress progress;
  // Connected before start_in_step, because the run inside that helper is the one whose messages
  // are checked.
  g_signal_connect (sync->engine, "progress", G_CALLBACK (record_progress), &progress);
  start_in_step ();

  EXPECT_EQ (oxli_test_read_file (save_path ()), "server save 1");
  EXPECT_EQ (oxli_test_read_file (state_path ()), "server state 1");
  ASSERT_FALSE (progress.empty ());
  EXPECT_EQ (progress.front ().first, "Looking for saves on this computer");
  EXPECT_EQ (progress.back (), std::make_pair (std::string ("Sync finished"), 1.0));
  // Looks up the first entry with this text and asks that its fraction is -1, the value these
  // steps report where the last message reports 1.0. A message that never came gives false as
  // well.
  auto saw = [&] (const char *message) {
    for (const auto &entry : progress)
      if (entry.first == message)
        return entry.second == -1;
    return false;
  };
  EXPECT_TRUE (saw ("Comparing saves with the server"));
  EXPECT_TRUE (saw ("Downloading autosave of Super Metroid"));
  EXPECT_TRUE (saw ("Comparing save states"));
  EXPECT_TRUE (saw ("Downloading state2 of EarthBound"));
  // One content request for the save and one for the state. The same number is expected after the
  // second run, which shows that the engine finds both in step without fetching their contents
  // again.
  EXPECT_EQ (content_downloads (), 2u);

  g_autoptr (OxliSyncReport) again = sync->sync ();
  expect_nothing_moved (again);
  EXPECT_EQ (again->unchanged, 2u);
  EXPECT_EQ (oxli_sync_report_get_rom_status (again, 1), OXLI_SYNC_STATUS_SYNCED);
  EXPECT_EQ (oxli_sync_report_get_rom_status (again, 2), OXLI_SYNC_STATUS_SYNCED);
  EXPECT_EQ (again->local_files->len, 2u);
  EXPECT_EQ (content_downloads (), 2u);
  EXPECT_EQ (mock_oxli_count_requests (server, "POST /api/saves"), 0u);
  EXPECT_EQ (mock_oxli_count_requests (server, "POST /api/states"), 0u);
  // No backups, because the first downloads had no older file to replace.
  EXPECT_TRUE (sync->backups_of (1).empty ());
  EXPECT_TRUE (sync->backups_of (2).empty ());
  EXPECT_EQ (sync->leftovers (), std::vector<std::string> ());
}

// A change on this side alone goes up, and the engine must not take it for a conflict or overwrite
// it with the server's older copy.
TEST_F (SyncIntegration, LocalChangesUploadIntoTheirSlots)
{
  start_in_step ();
  oxli_test_write_file (save_path (), "played here a while");
  oxli_test_write_file (state_path (), "state played here");

  g_autoptr (OxliSyncReport) report = sync->sync ();
  ASSERT_NE (report, nullptr);
  EXPECT_EQ (report->uploaded, 2u);
  EXPECT_EQ (report->downloaded, 0u);
  EXPECT_STREQ (mock_oxli_get_save_content (server, 1, "autosave"), "played here a while");
  EXPECT_STREQ (mock_oxli_get_state_content (server, 2, earthbound_state), "state played here");
  // The upload adds an entry to the slot: one save from start_in_step plus this one makes two, so
  // the older save stays on the server. Nothing is backed up here, because an upload leaves the
  // local file as it is.
  EXPECT_EQ (mock_oxli_count_saves (server, 1), 2u);
  EXPECT_TRUE (sync->backups_of (1).empty ());

  g_autoptr (OxliSyncReport) again = sync->sync ();
  expect_nothing_moved (again);
}

// The mirror image of the upload test: only the server changed, so both items come down, but the
// files they replace are first kept as backups.
TEST_F (SyncIntegration, ServerChangesDownloadAfterABackup)
{
  start_in_step ();
  mock_oxli_add_save (server, 1, "autosave", metroid_save, "server save 2");
  replace_state (2, earthbound_state, "server state 2");

  g_autoptr (OxliSyncReport) report = sync->sync ();
  ASSERT_NE (report, nullptr);
  EXPECT_EQ (report->downloaded, 2u);
  EXPECT_EQ (oxli_test_read_file (save_path ()), "server save 2");
  EXPECT_EQ (oxli_test_read_file (state_path ()), "server state 2");
  ASSERT_EQ (sync->backups_of (1).size (), 1u);
  // The backup holds what was on disk before this run, not what came down. The quiet run
  // afterwards must leave the number of backups at one.
  EXPECT_EQ (sync->backup_content (1, 0), "server save 1");
  ASSERT_EQ (sync->backups_of (2).size (), 1u);
  EXPECT_EQ (sync->backup_content (2, 0), "server state 1");
  EXPECT_EQ (sync->leftovers (), std::vector<std::string> ());

  g_autoptr (OxliSyncReport) again = sync->sync ();
  expect_nothing_moved (again);
  EXPECT_EQ (sync->backups_of (1).size (), 1u);
}

// With both sides changed since the last common version, either direction would destroy progress.
// The run must report the two items and leave files, server and backups exactly as they were.
TEST_F (SyncIntegration, ChangesOnBothSidesAreConflictsThatMoveNothing)
{
  start_in_step ();
  g_autoptr (OxliSyncReport) report = change_both_sides ();
  ASSERT_NE (report, nullptr);

  EXPECT_EQ (report->uploaded, 0u);
  EXPECT_EQ (report->downloaded, 0u);
  ASSERT_EQ (report->conflicts->len, 2u);
  OxliConflict *save = conflict_of_kind (report, OXLI_ASSET_SAVE);
  ASSERT_NE (save, nullptr);
  EXPECT_EQ (save->rom_id, 1);
  EXPECT_STREQ (save->rom_name, "Super Metroid");
  EXPECT_STREQ (save->slot, "autosave");
  ASSERT_NE (save->local, nullptr);
  // The conflict carries the local file it was found for, which a later resolution works on.
  EXPECT_EQ (save->local->path, save_path ());
  OxliConflict *state = conflict_of_kind (report, OXLI_ASSET_STATE);
  ASSERT_NE (state, nullptr);
  EXPECT_STREQ (state->slot, "state2");
  EXPECT_STREQ (state->rom_name, "EarthBound");
  EXPECT_GT (state->server_size, 0u);

  EXPECT_EQ (oxli_sync_report_get_rom_status (report, 1), OXLI_SYNC_STATUS_CONFLICT);
  EXPECT_EQ (oxli_sync_report_get_rom_status (report, 2), OXLI_SYNC_STATUS_CONFLICT);
  EXPECT_EQ (oxli_test_read_file (save_path ()), "played here");
  EXPECT_EQ (oxli_test_read_file (state_path ()), "state played here");
  // Two saves are the one from start_in_step and the one change_both_sides added. A third would
  // mean that the local save had been uploaded in spite of the conflict.
  EXPECT_EQ (mock_oxli_count_saves (server, 1), 2u);
  EXPECT_STREQ (mock_oxli_get_save_content (server, 1, "autosave"), "server save 2");
  EXPECT_TRUE (sync->backups_of (1).empty ());
  EXPECT_TRUE (sync->backups_of (2).empty ());

  /* Left alone, the conflict stays a conflict. */
  g_autoptr (OxliSyncReport) again = sync->sync ();
  ASSERT_NE (again, nullptr);
  EXPECT_EQ (again->conflicts->len, 2u);
  EXPECT_EQ (again->uploaded + again->downloaded, 0u);
}

// One combination to test. Saves and states are separate cases because the server keeps a history
// for a slot's saves but one state for each name, so the resolutions leave different traces.
struct ResolveCase
{
  OxliAssetKind kind;
  OxliResolution resolution;
};

class SyncResolution : public SyncIntegration, public testing::WithParamInterface<ResolveCase>
{
};

// Resolves one of the two conflicts, checks file, server and backups right afterwards, and then
// runs the engine twice more to see that the result lasts. The other conflict stays open
// throughout, so the later checks look at this kind alone.
TEST_P (SyncResolution, SettlesTheConflictForGood)
{
  const ResolveCase &c = GetParam ();
  start_in_step ();
  g_autoptr (OxliSyncReport) report = change_both_sides ();
  ASSERT_NE (report, nullptr);
  OxliConflict *conflict = conflict_of_kind (report, c.kind);
  ASSERT_NE (conflict, nullptr);
  // All expected values follow from the kind: a save means game 1 with "played here" against
  // "server save 2", a state means game 2 with "state played here" against "server state 2".
  bool save = c.kind == OXLI_ASSET_SAVE;
  gint64 rom_id = save ? 1 : 2;
  std::string path = save ? save_path () : state_path ();
  std::string local = save ? "played here" : "state played here";
  std::string remote = save ? "server save 2" : "server state 2";
  // Counted after the conflict arose and before it is resolved, so that a difference later on
  // comes from the resolution alone.
  guint saves_before = mock_oxli_count_saves (server, 1);
  g_autoptr (GPtrArray) states_before = server_assets (OXLI_ASSET_STATE, 2);

  g_autoptr (GError) error = nullptr;
  ASSERT_TRUE (sync->resolve (conflict, c.resolution, &error)) << error->message;

  // Asks the server anew at each call. It has to be called after the resolution, as an earlier
  // value would show the state before it.
  auto server_copy = [&] {
    return std::string (save ? mock_oxli_get_save_content (server, 1, "autosave")
                             : mock_oxli_get_state_content (server, 2, earthbound_state));
  };
  switch (c.resolution)
    {
    // Keeping the local copy sends it to the server and does not write the file, so there is
    // nothing to back up.
    case OXLI_RESOLVE_KEEP_LOCAL:
      EXPECT_EQ (oxli_test_read_file (path), local);
      EXPECT_EQ (server_copy (), local);
      EXPECT_TRUE (sync->backups_of (rom_id).empty ());
      break;
    // Keeping the server's copy replaces the file, so the local version must be found in a backup.
    case OXLI_RESOLVE_KEEP_SERVER:
      EXPECT_EQ (oxli_test_read_file (path), remote);
      EXPECT_EQ (server_copy (), remote);
      ASSERT_EQ (sync->backups_of (rom_id).size (), 1u);
      EXPECT_EQ (sync->backup_content (rom_id, 0), local);
      break;
    // Keeping both puts the server's copy in place and leaves it current there. The local version
    // survives twice: in a backup here and as an additional entry on the server. For the save, the
    // count goes from 2 to 3 while "autosave" still yields the server's version.
    case OXLI_RESOLVE_KEEP_BOTH:
      EXPECT_EQ (oxli_test_read_file (path), remote);
      EXPECT_EQ (server_copy (), remote);
      ASSERT_EQ (sync->backups_of (rom_id).size (), 1u);
      EXPECT_EQ (sync->backup_content (rom_id, 0), local);
      if (save)
        EXPECT_EQ (mock_oxli_count_saves (server, 1), saves_before + 1);
      else
        {
          g_autoptr (GPtrArray) states = server_assets (OXLI_ASSET_STATE, 2);
          ASSERT_EQ (states->len, states_before->len + 1);
          // The prefix ends in a space and an opening bracket, so it matches the archived copy but
          // not the current "EarthBound (USA).state2", where a dot follows the first bracket pair.
          // The archive keeps the .state2 ending, and with it its slot.
          OxliAsset *archive = server_asset_named (states, "EarthBound (USA) (");
          ASSERT_NE (archive, nullptr);
          std::string name = oxli_asset_get_file_name (archive);
          EXPECT_TRUE (g_str_has_suffix (name.c_str (), ").state2")) << name;
          EXPECT_STREQ (mock_oxli_get_state_content (server, 2, name.c_str ()), local.c_str ());
        }
      break;
    }
  EXPECT_EQ (sync->leftovers (), std::vector<std::string> ());

  /* The next run finds nothing to do for that item. */
  g_autoptr (OxliSyncReport) again = sync->sync ();
  ASSERT_NE (again, nullptr);
  EXPECT_EQ (conflict_of_kind (again, c.kind), nullptr);
  EXPECT_EQ (again->failed, 0u);
  // Taken after the second run and compared after the third, so that repeated runs are shown not
  // to pile up saves on the server.
  guint saves_after = mock_oxli_count_saves (server, 1);
  g_autoptr (OxliSyncReport) third = sync->sync ();
  ASSERT_NE (third, nullptr);
  EXPECT_EQ (conflict_of_kind (third, c.kind), nullptr);
  EXPECT_EQ (oxli_test_read_file (path), c.resolution == OXLI_RESOLVE_KEEP_LOCAL ? local : remote);
  EXPECT_EQ (mock_oxli_count_saves (server, 1), saves_after);
  // No backup after keeping the local copy, one after the other two resolutions, and none added by
  // the later runs.
  EXPECT_LE (sync->backups_of (rom_id).size (), 1u);
}

// Two kinds times three resolutions make six cases.
INSTANTIATE_TEST_SUITE_P (
    Cases, SyncResolution,
    testing::Values (ResolveCase{ OXLI_ASSET_SAVE, OXLI_RESOLVE_KEEP_LOCAL },
                     ResolveCase{ OXLI_ASSET_SAVE, OXLI_RESOLVE_KEEP_SERVER },
                     ResolveCase{ OXLI_ASSET_SAVE, OXLI_RESOLVE_KEEP_BOTH },
                     ResolveCase{ OXLI_ASSET_STATE, OXLI_RESOLVE_KEEP_LOCAL },
                     ResolveCase{ OXLI_ASSET_STATE, OXLI_RESOLVE_KEEP_SERVER },
                     ResolveCase{ OXLI_ASSET_STATE, OXLI_RESOLVE_KEEP_BOTH }));

// The local file is still what this computer last synced, so it holds no progress of its own. The
// engine has to see this from its own records, since the server's request points the other way,
// and turn the upload into a download.
TEST_F (SyncIntegration, ComputerThatMissedTheNewestSaveTakesItInsteadOfSendingItsOwn)
{
  start_in_step ();
  /* Another computer sends its save into the slot. The server keeps one
   * baseline for all computers, so it now takes this one to have that copy
   * too, and asks it to send its old one. */
  std::unique_ptr<OxliSyncHarness> other = other_computer_sends ("played on the other computer");
  ASSERT_NE (other, nullptr);

  g_autoptr (OxliSyncReport) report = sync->sync ();
  ASSERT_NE (report, nullptr);
  EXPECT_EQ (report->uploaded, 0u);
  EXPECT_EQ (report->downloaded, 1u);
  EXPECT_EQ (oxli_test_read_file (save_path ()), "played on the other computer");
  EXPECT_STREQ (mock_oxli_get_save_content (server, 1, "autosave"), "played on the other computer");
  // The replaced file is backed up here too, although the same content is still on the server as
  // an older save.
  ASSERT_EQ (sync->backups_of (1).size (), 1u);
  EXPECT_EQ (sync->backup_content (1, 0), "server save 1");

  g_autoptr (OxliSyncReport) again = sync->sync ();
  expect_nothing_moved (again);
}

// Differs from the test before in one step: the local file is changed as well after the other
// computer has sent its save. Now neither copy may be replaced without asking.
TEST_F (SyncIntegration, SaveChangedOnTwoComputersIsAConflict)
{
  start_in_step ();
  std::unique_ptr<OxliSyncHarness> other = other_computer_sends ("played on the other computer");
  ASSERT_NE (other, nullptr);
  /* The server now takes this computer to have the other one's copy and
   * asks for the save played here: sending it would bury the other
   * computer's progress. */
  oxli_test_write_file (save_path (), "played here too");

  g_autoptr (OxliSyncReport) report = sync->sync ();
  ASSERT_NE (report, nullptr);
  // The sum covers both directions in one check: neither was the local save sent, nor the other
  // computer's fetched.
  EXPECT_EQ (report->uploaded + report->downloaded, 0u);
  OxliConflict *conflict = conflict_of_kind (report, OXLI_ASSET_SAVE);
  ASSERT_NE (conflict, nullptr);
  EXPECT_EQ (oxli_sync_report_get_rom_status (report, 1), OXLI_SYNC_STATUS_CONFLICT);
  EXPECT_EQ (oxli_test_read_file (save_path ()), "played here too");
  EXPECT_STREQ (mock_oxli_get_save_content (server, 1, "autosave"), "played on the other computer");

  /* Kept here, it goes up for good. */
  g_autoptr (GError) error = nullptr;
  ASSERT_TRUE (sync->resolve (conflict, OXLI_RESOLVE_KEEP_LOCAL, &error)) << error->message;
  EXPECT_STREQ (mock_oxli_get_save_content (server, 1, "autosave"), "played here too");
  g_autoptr (OxliSyncReport) again = sync->sync ();
  // The resolution has to record the uploaded version as the common one; otherwise this run would
  // find the same conflict again.
  expect_nothing_moved (again);
}

// There is no earlier common version here. With two different contents and no record of which came
// first, the engine cannot pick a side, so the second computer must get a conflict and not an
// upload or a download.
TEST_F (SyncIntegration, FirstSyncOfAnotherComputersSaveIsAConflict)
{
  oxli_test_write_file (save_path (), "played here");
  g_autoptr (OxliSyncReport) sent = sync->sync ();
  ASSERT_NE (sent, nullptr);
  ASSERT_EQ (sent->uploaded, 1u);
  /* A computer that never synced has its own progress in that game. */
  std::unique_ptr<OxliSyncHarness> other = new_computer ();
  std::string other_save = other->saves + "/" + metroid_save;
  oxli_test_write_file (other_save, "played on the other computer");

  g_autoptr (OxliSyncReport) report = other->sync ();
  ASSERT_NE (report, nullptr);
  EXPECT_EQ (report->uploaded + report->downloaded, 0u);
  EXPECT_NE (conflict_of_kind (report, OXLI_ASSET_SAVE), nullptr);
  EXPECT_EQ (oxli_test_read_file (other_save), "played on the other computer");
  EXPECT_STREQ (mock_oxli_get_save_content (server, 1, "autosave"), "played here");
}

TEST_F (SyncIntegration, ConflictWithoutServerCopyChangesNothing)
{
  start_in_step ();
  g_autoptr (OxliSyncReport) report = change_both_sides ();
  ASSERT_NE (report, nullptr);
  OxliConflict *original = conflict_of_kind (report, OXLI_ASSET_SAVE);
  ASSERT_NE (original, nullptr);
  // A conflict for the same local file, but built without any server copy, as after a listing that
  // no longer holds it. It uses the local file of the original conflict, whose report stays alive
  // for the whole test.
  g_autoptr (OxliConflict) gone
      = oxli_conflict_new (OXLI_ASSET_SAVE, 1, "Super Metroid", "autosave", original->local);

  g_autoptr (GError) error = nullptr;
  // Keeping the server's copy needs such a copy. The call has to fail before it touches anything:
  // the file is unchanged and there is not even a backup.
  EXPECT_FALSE (sync->resolve (gone, OXLI_RESOLVE_KEEP_SERVER, &error));
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_NOT_FOUND));
  EXPECT_STREQ (error->message, "The server copy is no longer available. Sync again.");
  EXPECT_EQ (oxli_test_read_file (save_path ()), "played here");
  EXPECT_TRUE (sync->backups_of (1).empty ());
}

TEST_F (SyncIntegration, RestoredSaveStaysUntilItChanges)
{
  start_in_step ();
  mock_oxli_add_save (server, 1, "autosave", metroid_save, "server save 2");
  // The argument limits the run to game 1. It brings "server save 2" down and leaves "server save
  // 1" in a backup and as an older entry on the server.
  g_autoptr (OxliSyncReport) report = sync->sync (1);
  ASSERT_NE (report, nullptr);
  ASSERT_EQ (oxli_test_read_file (save_path ()), "server save 2");

  g_autoptr (GPtrArray) saves = server_assets (OXLI_ASSET_SAVE, 1);
  OxliAsset *older = nullptr;
  // Picks the older save by its id, as both entries of the slot have the same file name. Id 100 is
  // the first asset start_in_step created, with the content "server save 1".
  for (guint i = 0; i < saves->len; i++)
    if (oxli_asset_get_id (OXLI_ASSET (saves->pdata[i])) == 100)
      older = OXLI_ASSET (saves->pdata[i]);
  ASSERT_NE (older, nullptr);
  // A restore is given the local file as a scan describes it. That description belongs to the
  // report, so each report must outlive the pointer taken from it.
  g_autoptr (OxliSyncReport) scanned = sync->sync (1);
  OxliLocalFile *current = OxliSyncHarness::local_file (scanned, save_path ());
  ASSERT_NE (current, nullptr);

  g_autoptr (GError) error = nullptr;
  ASSERT_TRUE (sync->restore (older, current, false, &error)) << error->message;
  EXPECT_EQ (oxli_test_read_file (save_path ()), "server save 1");
  // Backups are listed oldest first, so the last one is what the restore replaced. By now there
  // are two: "server save 1" from the download and "server save 2" from the restore.
  EXPECT_EQ (sync->backup_content (1, sync->backups_of (1).size () - 1), "server save 2");

  /* The sync the session runs after a restore leaves it in place. */
  g_autoptr (OxliSyncReport) after = sync->sync (1);
  // The file now differs from the server's current save, yet it must be neither overwritten nor
  // uploaded nor called a conflict. Otherwise the sync after a restore would undo it at once.
  expect_nothing_moved (after);
  EXPECT_EQ (oxli_test_read_file (save_path ()), "server save 1");
  EXPECT_STREQ (mock_oxli_get_save_content (server, 1, "autosave"), "server save 2");
  EXPECT_EQ (mock_oxli_count_saves (server, 1), 2u);

  /* Made current, it becomes the server's copy of the slot. */
  g_autoptr (OxliSyncReport) before = sync->sync (1);
  // The file was rewritten by the first restore, so its description is taken from a fresh scan.
  current = OxliSyncHarness::local_file (before, save_path ());
  ASSERT_TRUE (sync->restore (older, current, true, &error));
  EXPECT_EQ (oxli_test_read_file (save_path ()), "server save 1");
  EXPECT_STREQ (mock_oxli_get_save_content (server, 1, "autosave"), "server save 1");
  // Making it current sends the old content as a new entry: the two saves become three, and
  // "server save 2" stays in the history.
  EXPECT_EQ (mock_oxli_count_saves (server, 1), 3u);
  g_autoptr (OxliSyncReport) last = sync->sync (1);
  expect_nothing_moved (last);
}

TEST_F (SyncIntegration, RestoredStateStaysAndIsNeverUploadedByRestore)
{
  /* An older state of the same slot, sent by a computer whose copy of the
   * game has another file name. */
  mock_oxli_add_state (server, 2, "EarthBound.state2", "older state");
  start_in_step ();
  // Two states of game 2 share slot "state2", yet start_in_step still counts two downloads in all.
  // The newer one was placed and the older one was left on the server.
  ASSERT_EQ (oxli_test_read_file (state_path ()), "server state 1");

  g_autoptr (GPtrArray) states = server_assets (OXLI_ASSET_STATE, 2);
  OxliAsset *older = server_asset_named (states, "EarthBound.state2");
  ASSERT_NE (older, nullptr);
  g_autoptr (OxliSyncReport) scanned = sync->sync (2);
  OxliLocalFile *current = OxliSyncHarness::local_file (scanned, state_path ());
  ASSERT_NE (current, nullptr);

  // For a state, both values must behave alike: the file is replaced and nothing is uploaded, even
  // when the caller asks to make it current. A save in the same situation would be sent.
  for (bool make_current : { false, true })
    {
      g_autoptr (GError) error = nullptr;
      ASSERT_TRUE (sync->restore (older, current, make_current, &error)) << error->message;
      EXPECT_EQ (oxli_test_read_file (state_path ()), "older state");
      g_autoptr (OxliSyncReport) after = sync->sync (2);
      expect_nothing_moved (after);
      EXPECT_EQ (oxli_test_read_file (state_path ()), "older state");
      EXPECT_EQ (mock_oxli_count_requests (server, "POST /api/states"), 0u);
    }
  // The server's current state has to be untouched after both rounds, although the local file now
  // holds the older one.
  EXPECT_STREQ (mock_oxli_get_state_content (server, 2, earthbound_state), "server state 1");
}

TEST_F (SyncIntegration, WiiSaveRoundTrip)
{
  auto [data, zip] = add_wii_save ();

  g_autoptr (OxliSyncReport) first = sync->sync ();
  ASSERT_NE (first, nullptr);
  EXPECT_EQ (first->uploaded, 1u);
  GBytes *uploaded = mock_oxli_get_save_bytes (server, 5, "autosave");
  ASSERT_NE (uploaded, nullptr);
  // Compared with an explicit length, because a zip may contain zero bytes at which a C string
  // would end. The upload has to be the cached zip, byte for byte.
  EXPECT_EQ (std::string (static_cast<const char *> (g_bytes_get_data (uploaded, nullptr)),
                          g_bytes_get_size (uploaded)),
             oxli_test_read_file (zip));
  // Kept for later: the cached zip is about to be replaced, and the backup is expected to hold
  // exactly these bytes.
  std::string old_zip = oxli_test_read_file (zip);

  /* Another console's save comes down and replaces the folder. */
  OxliTempDir elsewhere;
  oxli_test_write_file (elsewhere.file ("data/rksys.dat"), "other race data");
  oxli_test_write_file (elsewhere.file ("data/ghosts/1.rkg"), "ghost");
  std::string other_zip = elsewhere.file ("RMCE.zip");
  // Packed with the engine's own function, so that the server holds a valid archive of a different
  // save, with one file changed and one added in a subfolder.
  ASSERT_TRUE (oxli_wii_save_pack (elsewhere.file ("data").c_str (), other_zip.c_str (), nullptr));
  std::string other_bytes = oxli_test_read_file (other_zip);
  g_autoptr (GBytes) bytes = g_bytes_new (other_bytes.data (), other_bytes.size ());
  mock_oxli_add_save_bytes (server, 5, "autosave", "RMCE.zip", bytes);

  g_autoptr (OxliSyncReport) second = sync->sync ();
  ASSERT_NE (second, nullptr);
  EXPECT_EQ (second->downloaded, 1u);
  EXPECT_EQ (second->failed, 0u);
  EXPECT_EQ (oxli_test_read_file (data + "/rksys.dat"), "other race data");
  EXPECT_EQ (oxli_test_read_file (data + "/ghosts/1.rkg"), "ghost");
  // The cached zip must be the very bytes that came down. If it were packed again with different
  // bytes, the next run would take that for a change made here.
  EXPECT_EQ (oxli_test_read_file (zip), other_bytes);
  ASSERT_EQ (sync->backups_of (5).size (), 1u);
  EXPECT_EQ (sync->backup_content (5, 0), old_zip);
  // Neither of the two neighbouring folders, new or old, may remain next to the save once the new
  // content is in place.
  EXPECT_FALSE (g_file_test ((data + ".oxli-new").c_str (), G_FILE_TEST_EXISTS));
  EXPECT_FALSE (g_file_test ((data + ".oxli-old").c_str (), G_FILE_TEST_EXISTS));
  EXPECT_EQ (sync->leftovers (), std::vector<std::string> ());

  g_autoptr (OxliSyncReport) third = sync->sync ();
  expect_nothing_moved (third);
  EXPECT_EQ (oxli_test_read_file (zip), other_bytes);
}

TEST_F (SyncIntegration, BrokenWiiSaveLeavesTheFolderAndStaysOutOfStep)
{
  auto [data, zip] = add_wii_save ();
  g_autoptr (OxliSyncReport) first = sync->sync ();
  ASSERT_NE (first, nullptr);
  std::string packed = oxli_test_read_file (zip);

  // Nine bytes, the length of the text without its terminating zero. The download itself succeeds,
  // so it is the unpacking that has to fail.
  g_autoptr (GBytes) junk = g_bytes_new_static ("not a zip", 9);
  mock_oxli_add_save_bytes (server, 5, "autosave", "RMCE.zip", junk);
  // Run twice, because the failed save must not be recorded as received. If it were, the second
  // run would be quiet and the player would never hear of it again.
  for (int run = 0; run < 2; run++)
    {
      OxliExpectLog warning ("oxli-sync", G_LOG_LEVEL_WARNING,
                             "Could not put the Wii save of Mario Kart Wii in place");
      g_autoptr (OxliSyncReport) report = sync->sync ();
      ASSERT_NE (report, nullptr);
      EXPECT_EQ (report->failed, 1u);
      EXPECT_EQ (report->downloaded, 0u);
      EXPECT_EQ (oxli_sync_report_get_rom_status (report, 5), OXLI_SYNC_STATUS_ERROR);
      EXPECT_EQ (oxli_test_read_file (data + "/rksys.dat"), "race data");
      // The folder holds its one old file and nothing from an attempt to unpack. The cached zip
      // keeps the old content too, so both still describe the same save.
      EXPECT_EQ (oxli_sync_list_dir (data), std::vector<std::string> ({ "rksys.dat" }));
      EXPECT_EQ (oxli_test_read_file (zip), packed);
      EXPECT_EQ (sync->leftovers (), std::vector<std::string> ());
    }
}

// The server's file name begins with "v120 ", which must not reach the memory card folder. The
// file is named after the slot with .gci added, and it goes into the region and card folders below
// the configured one.
TEST_F (SyncIntegration, GameCubeSaveTakesItsNameFromTheSlot)
{
  std::string gc = sync->root.file ("dolphin/GC");
  sync->add_location (gc, OXLI_ASSET_SAVE, OXLI_LOCATION_DOLPHIN, "dolphin");
  // Ties the game ID to game 4 of the library, since the save's own name says nothing about the
  // library's ids.
  oxli_sync_store_set_link (sync->store, "GALE01", 4);
  mock_oxli_add_save (server, 4, "01-GALE-SuperSmashBros", "v120 01-GALE-SuperSmashBros.gci",
                      "memory card");
  sync->set_installed ({ 4 });

  g_autoptr (OxliSyncReport) report = sync->sync ();
  ASSERT_NE (report, nullptr);
  EXPECT_EQ (report->downloaded, 1u);
  EXPECT_EQ (oxli_test_read_file (gc + "/USA/Card A/01-GALE-SuperSmashBros.gci"), "memory card");

  g_autoptr (OxliSyncReport) again = sync->sync ();
  expect_nothing_moved (again);
  EXPECT_EQ (again->unchanged, 1u);
}

// Counts downloads for the handler below. The cancellable is borrowed from the test; the idle
// source takes a reference of its own and gives it back when it is removed.
struct CancelWatch
{
  GCancellable *cancellable;
  int downloads = 0;
};

/* Cancels once the second download is under way. A low-priority idle can
 * wait behind the in-process server's traffic until the run is over, so
 * the cancellation comes first at the next turn of the loop. */
void
cancel_at_second_download (OxliSyncEngine *, const char *message, double, gpointer data)
{
  auto *watch = static_cast<CancelWatch *> (data);
  // The counter rises only for download messages, as the prefix is tested first. Comparing with
  // exactly 2 schedules the cancellation a single time, even if a third download is announced
  // before it takes effect.
  if (g_str_has_prefix (message, "Downloading") && ++watch->downloads == 2)
    g_idle_add_full (
        G_PRIORITY_HIGH,
        [] (gpointer c) {
          g_cancellable_cancel (G_CANCELLABLE (c));
          return G_SOURCE_REMOVE;
        },
        g_object_ref (watch->cancellable), g_object_unref);
}

TEST_F (SyncIntegration, CancelledRunLeavesEveryFileWhole)
{
  // All three are stored on the server as "x.srm". The local names come from the games' own file
  // names, as the list of names further down expects.
  for (gint64 id = 1; id <= 3; id++)
    mock_oxli_add_save (server, id, "autosave", "x.srm", ("first " + std::to_string (id)).c_str ());
  sync->set_installed ({ 1, 2, 3 });
  g_autoptr (OxliSyncReport) start = sync->sync ();
  ASSERT_NE (start, nullptr);
  ASSERT_EQ (start->downloaded, 3u);
  for (gint64 id = 1; id <= 3; id++)
    mock_oxli_add_save (server, id, "autosave", "x.srm",
                        ("second " + std::to_string (id)).c_str ());

  g_autoptr (GCancellable) cancellable = g_cancellable_new ();
  CancelWatch watch = { cancellable };
  // Connected after the first run, so its three downloads are not counted and the second download
  // of this run is the one that triggers the cancellation.
  gulong handler
      = g_signal_connect (sync->engine, "progress", G_CALLBACK (cancel_at_second_download), &watch);

  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliSyncReport) report = sync->sync (0, &error, cancellable);
  // The watch lives on this function's stack and has done its work; the last run must not count on
  // and has to finish undisturbed.
  g_signal_handler_disconnect (sync->engine, handler);
  EXPECT_EQ (report, nullptr);
  ASSERT_NE (error, nullptr);
  EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  EXPECT_STREQ (error->message, "Sync cancelled");
  EXPECT_FALSE (oxli_sync_engine_is_running (sync->engine));

  // The empty first entry lets the game's id serve as the index.
  const char *names[]
      = { "", "Super Metroid (USA).srm", "EarthBound (USA).srm", "Chrono Trigger (USA).srm" };
  int replaced = 0;
  for (gint64 id = 1; id <= 3; id++)
    {
      std::string content = oxli_test_read_file (sync->saves + "/" + names[id]);
      std::string suffix = " " + std::to_string (id);
      // Each file must be one complete version or the other: for game 1 either "first 1" or
      // "second 1". A partial or mixed content fails here.
      EXPECT_TRUE (content == "first" + suffix || content == "second" + suffix) << content;
      replaced += content == "second" + suffix;
      // A backup exists exactly where the file was replaced. One without a new file, or a new file
      // without one, would mean that the run stopped halfway through a replacement.
      EXPECT_EQ (sync->backups_of (id).size (), content == "second" + suffix ? 1u : 0u);
    }
  // Makes sure the cancellation really came in time. Had all three been replaced, the run would
  // have been complete and the checks above would prove little.
  EXPECT_LT (replaced, 3);
  EXPECT_EQ (sync->leftovers (), std::vector<std::string> ());

  /* What was recorded stays recorded; the next run does the rest. */
  g_autoptr (OxliSyncReport) rest = sync->sync ();
  ASSERT_NE (rest, nullptr);
  // What the cancelled run had finished is not fetched again: if one file was replaced, two are
  // left to download.
  EXPECT_EQ (rest->downloaded, static_cast<guint32> (3 - replaced));
  EXPECT_EQ (rest->failed, 0u);
  for (gint64 id = 1; id <= 3; id++)
    EXPECT_EQ (oxli_test_read_file (sync->saves + "/" + names[id]),
               "second " + std::to_string (id));
}

// Starts operations on top of each other, in both orders, and expects the later one to be refused
// while the earlier one completes normally.
TEST_F (SyncIntegration, RunsAndResolutionsNeverOverlap)
{
  start_in_step ();
  g_autoptr (OxliSyncReport) report = change_both_sides ();
  ASSERT_NE (report, nullptr);
  OxliConflict *conflict = conflict_of_kind (report, OXLI_ASSET_SAVE);
  ASSERT_NE (conflict, nullptr);

  // All three calls are made without a turn of the main loop between them. The engine therefore
  // has to count as running as soon as the first call returns, not when its work begins. Refusals
  // arrive through the callback like other results.
  GAsyncResult *run = nullptr, *second = nullptr, *resolution = nullptr;
  oxli_sync_engine_sync_async (sync->engine, 0, nullptr, oxli_test_keep_result, &run);
  EXPECT_TRUE (oxli_sync_engine_is_running (sync->engine));
  oxli_sync_engine_sync_async (sync->engine, 0, nullptr, oxli_test_keep_result, &second);
  oxli_sync_engine_resolve_async (sync->engine, conflict, OXLI_RESOLVE_KEEP_SERVER, nullptr,
                                  oxli_test_keep_result, &resolution);
  ASSERT_TRUE (oxli_test_run_until ([&] { return run && second && resolution; }));

  g_autoptr (GError) error = nullptr;
  EXPECT_EQ (oxli_sync_engine_sync_finish (sync->engine, second, &error), nullptr);
  EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_BUSY));
  EXPECT_STREQ (error->message, "A sync is already running");
  // Cleared before each reuse, as GLib expects the error pointer to be null when it is passed in.
  g_clear_error (&error);
  EXPECT_FALSE (oxli_sync_engine_resolve_finish (sync->engine, resolution, &error));
  EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_BUSY));
  g_clear_error (&error);
  g_autoptr (OxliSyncReport) ran = oxli_sync_engine_sync_finish (sync->engine, run, nullptr);
  EXPECT_NE (ran, nullptr);
  // The refused resolution would have put the server's copy here, so the unchanged content shows
  // that it did nothing.
  EXPECT_EQ (oxli_test_read_file (save_path ()), "played here");
  // Back to null for the second half, where the wait again depends on the pointers being set.
  g_clear_object (&run);
  g_clear_object (&second);
  g_clear_object (&resolution);

  /* While a resolution goes, a run waits its turn. */
  oxli_sync_engine_resolve_async (sync->engine, conflict, OXLI_RESOLVE_KEEP_SERVER, nullptr,
                                  oxli_test_keep_result, &resolution);
  oxli_sync_engine_sync_async (sync->engine, 0, nullptr, oxli_test_keep_result, &run);
  ASSERT_TRUE (oxli_test_run_until ([&] { return run && resolution; }));
  // The run is refused as busy and is not queued. A caller that wants it has to start it again
  // after the resolution, as the last sync of this test does.
  EXPECT_EQ (oxli_sync_engine_sync_finish (sync->engine, run, &error), nullptr);
  EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_BUSY));
  EXPECT_TRUE (oxli_sync_engine_resolve_finish (sync->engine, resolution, nullptr));
  g_clear_object (&run);
  g_clear_object (&resolution);
  g_autoptr (OxliSyncReport) after = sync->sync ();
  EXPECT_NE (after, nullptr);
}

// Data for the handler below. The progress signal comes several times in a run, so "done" limits
// the change to the first one.
struct SettingsChange
{
  OxliSyncHarness *sync;
  std::string folder;
  bool done = false;
};

/* Moves the save folder away and drops the library as soon as a run began. */
void
change_settings_once (OxliSyncEngine *engine, const char *, double, gpointer data)
{
  auto *change = static_cast<SettingsChange *> (data);
  if (change->done)
    return;
  change->done = true;
  // Every setting a run depends on is changed in the middle of it: the folders, the library index
  // and the installed games. The run must work from what it took over at its start.
  change->sync->clear_locations ();
  change->sync->add_location (change->folder, OXLI_ASSET_SAVE, OXLI_LOCATION_CUSTOM);
  oxli_sync_engine_set_index (engine, nullptr);
  oxli_sync_engine_set_installed_roms (engine, nullptr, 0);
}

TEST_F (SyncIntegration, RunWorksOnTheSettingsItStartedWith)
{
  mock_oxli_add_save (server, 1, "autosave", metroid_save, "server save 1");
  sync->set_installed ({ 1 });
  OxliTempDir other;
  SettingsChange change = { sync.get (), other.path () };
  // The handler fires inside the run, before the download takes place, which is when an engine
  // that read its settings late would go wrong.
  g_signal_connect (sync->engine, "progress", G_CALLBACK (change_settings_once), &change);

  g_autoptr (OxliSyncReport) report = sync->sync ();
  ASSERT_NE (report, nullptr);
  EXPECT_EQ (report->downloaded, 1u);
  EXPECT_EQ (report->errors->len, 0u);
  EXPECT_EQ (oxli_test_read_file (save_path ()), "server save 1");
  // The save went to the folder the run started with, so the new one must still be empty.
  EXPECT_TRUE (oxli_sync_list_dir (other.path ()).empty ());
}

// Game 2 has two saves without a slot and gets the newer one. Game 3 has one with and one without,
// and the one in the slot wins. That makes one download for each game.
TEST_F (SyncIntegration, UnslottedSavesAreAdoptedOnce)
{
  mock_oxli_add_save (server, 2, nullptr, "EarthBound (USA).srm", "old unslotted");
  mock_oxli_add_save (server, 2, nullptr, "EarthBound (USA).srm", "new unslotted");
  mock_oxli_add_save (server, 3, nullptr, "Chrono Trigger (USA).srm", "unslotted");
  mock_oxli_add_save (server, 3, "autosave", "Chrono Trigger (USA).srm", "slotted");
  sync->set_installed ({ 2, 3 });

  g_autoptr (OxliSyncReport) report = sync->sync ();
  ASSERT_NE (report, nullptr);
  EXPECT_EQ (report->downloaded, 2u);
  EXPECT_EQ (report->errors->len, 0u);
  EXPECT_EQ (oxli_test_read_file (sync->saves + "/EarthBound (USA).srm"), "new unslotted");
  EXPECT_EQ (oxli_test_read_file (sync->saves + "/Chrono Trigger (USA).srm"), "slotted");

  g_autoptr (OxliSyncReport) again = sync->sync ();
  ASSERT_NE (again, nullptr);
  // The adopted save must be recognised as already taken over. This run is checked for downloads
  // and errors but not for uploads.
  EXPECT_EQ (again->downloaded, 0u);
  EXPECT_EQ (again->errors->len, 0u);
}

TEST_F (SyncIntegration, ManyGamesAreComparedInBatches)
{
  // Adds ids 6 to 1201 to the five games of SetUp, 1201 in all.
  for (gint64 id = 6; id <= 1201; id++)
    {
      g_autofree char *name = g_strdup_printf ("Game %" G_GINT64_FORMAT, id);
      g_autofree char *file = g_strdup_printf ("Game %" G_GINT64_FORMAT " (USA).sfc", id);
      mock_oxli_add_rom (server, id, 1, name, file);
    }
  // The computer loaded its library in SetUp, before these games existed.
  load_library (*sync);
  // The two saves belong to games far apart in the list, so the results of more than one batch
  // have to be put to use.
  mock_oxli_add_save (server, 7, "autosave", "x.srm", "seven");
  mock_oxli_add_save (server, 1100, "autosave", "x.srm", "eleven hundred");
  std::vector<gint64> ids;
  for (gint64 id = 1; id <= 1201; id++)
    ids.push_back (id);
  oxli_sync_engine_set_installed_roms (sync->engine, ids.data (), ids.size ());

  g_autoptr (OxliSyncReport) report = sync->sync ();
  ASSERT_NE (report, nullptr);
  // Split evenly by game, 1201 games make three requests for any batch size from 401 to 600. A
  // single request or one for each game would fail here.
  EXPECT_EQ (mock_oxli_count_requests (server, "POST /api/sync/negotiate"), 3u);
  EXPECT_EQ (report->errors->len, 0u);
  EXPECT_EQ (report->downloaded, 2u);
  EXPECT_EQ (oxli_test_read_file (sync->saves + "/Game 7 (USA).srm"), "seven");
  EXPECT_EQ (oxli_test_read_file (sync->saves + "/Game 1100 (USA).srm"), "eleven hundred");
}

/* The client ports of the save uploads the server answered; the server
 * drops the connection after the first. */
struct UploadWatch
{
  std::vector<guint16> ports;
};

void
watch_upload (SoupServer *, SoupServerMessage *message, gpointer data)
{
  auto *watch = static_cast<UploadWatch *> (data);
  // Lets pass everything but uploads of saves. The path has to match exactly, so requests for a
  // single save are ignored as well.
  if (g_strcmp0 (soup_server_message_get_method (message), "POST") != 0
      || g_strcmp0 (g_uri_get_path (soup_server_message_get_uri (message)), "/api/saves") != 0)
    return;
  GSocketAddress *address = soup_server_message_get_remote_address (message);
  // The client's port tells connections apart: two uploads from the same port came over one
  // connection.
  watch->ports.push_back (g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (address)));
  // After the first upload is answered, the socket is shut in both directions. The client may
  // still hold that connection for reuse and finds out at its next request that it is dead.
  if (watch->ports.size () == 1)
    g_socket_shutdown (soup_server_message_get_socket (message), TRUE, TRUE, nullptr);
}

TEST_F (SyncIntegration, UploadsShareConnectionsAndOutliveOneTheServerDropped)
{
  const char *names[] = { metroid_save, "EarthBound (USA).srm", "Chrono Trigger (USA).srm" };
  for (gint64 id = 1; id <= 3; id++)
    oxli_test_write_file (sync->saves + "/" + names[id - 1], "save " + std::to_string (id));
  UploadWatch watch;
  gulong handler
      = g_signal_connect (server->server, "request-finished", G_CALLBACK (watch_upload), &watch);

  g_autoptr (OxliSyncReport) report = sync->sync ();
  g_signal_handler_disconnect (server->server, handler);
  ASSERT_NE (report, nullptr);
  EXPECT_EQ (report->uploaded, 3u);
  EXPECT_EQ (report->failed, 0u);
  for (gint64 id = 1; id <= 3; id++)
    {
      // The upload that met the dead connection has to be sent again, once. No save would mean it
      // was given up, and two would mean it was stored twice.
      EXPECT_EQ (mock_oxli_count_saves (server, id), 1u) << "no lost and no doubled save";
      EXPECT_EQ (mock_oxli_get_save_content (server, id, "autosave"),
                 "save " + std::to_string (id));
    }
  ASSERT_EQ (watch.ports.size (), 3u);
  // With ports such as 50001, 50002 and 50002, the second upload needed a new connection and the
  // third shared it.
  EXPECT_NE (watch.ports[1], watch.ports[0]);
  EXPECT_EQ (watch.ports[2], watch.ports[1]) << "a kept-alive connection carries the next upload";
}

// Both games have a new save, but only game 2 is asked for. Game 1 gets no upload and no status.
TEST_F (SyncIntegration, OneGameRunTouchesOnlyThatGame)
{
  oxli_test_write_file (save_path (), "metroid");
  oxli_test_write_file (sync->saves + "/EarthBound (USA).srm", "earthbound");

  g_autoptr (OxliSyncReport) report = sync->sync (2);
  ASSERT_NE (report, nullptr);
  EXPECT_EQ (report->uploaded, 1u);
  EXPECT_EQ (mock_oxli_count_saves (server, 1), 0u);
  EXPECT_STREQ (mock_oxli_get_save_content (server, 2, "autosave"), "earthbound");
  EXPECT_EQ (oxli_sync_report_get_rom_status (report, 1), OXLI_SYNC_STATUS_NONE);
  EXPECT_EQ (oxli_sync_report_get_rom_status (report, 2), OXLI_SYNC_STATUS_SYNCED);
  // The scan still covers both files; the limit applies to what is compared and sent.
  EXPECT_EQ (report->local_files->len, 2u);
}

/* Several computers on one account, each with its own folders, store and
 * device id, some behind a proxy that spoils replies. Whatever a scenario
 * does, afterwards every version that any side held is still somewhere,
 * unless its own computer replaced it with later progress; no file is left
 * half written and nothing temporary remains. */
class SyncScenario : public SyncIntegration
{
public:
  using SyncIntegration::load_library;
  using SyncIntegration::replace_state;
  using SyncIntegration::server;
  using SyncIntegration::sync;

  void TearDown () override
  {
    // The computers go before the proxy and the server they talk to. The small disk is mounted
    // inside the first computer's folders, so it is detached before the base class removes that
    // computer.
    computers.clear ();
    if (!mounted.empty ())
      umount2 (mounted.c_str (), MNT_DETACH);
    SyncIntegration::TearDown ();
  }

  OxliSyncHarness &a () { return *sync; }

  /* Another computer; behind the proxy when asked. */
  OxliSyncHarness &computer (const char *name, bool through_proxy = false)
  {
    std::string url = mock_oxli_get_url (server);
    if (through_proxy)
      {
        // Created on first use and shared by the computers that ask for it. It forwards to the
        // real server, so they work on the same data as the ones connected directly.
        if (!proxy)
          proxy = std::make_unique<OxliFaultProxy> (url);
        url = proxy->url ();
      }
    computers.push_back (std::make_unique<OxliSyncHarness> (url, MOCK_OXLI_TOKEN));
    OxliSyncHarness &computer = *computers.back ();
    // Gives this computer an identity of its own on the server, where one account is used by all.
    oxli_sync_engine_set_device_id (computer.engine, name);
    load_library (computer);
    // The reference stays valid when more computers are added, because the list holds pointers and
    // not the computers themselves.
    return computer;
  }

  static std::string save_of (OxliSyncHarness &c) { return c.saves + "/" + metroid_save; }
  static std::string state_of (OxliSyncHarness &c) { return c.states + "/" + earthbound_state; }

  /* A computer's emulator writes @content. */
  void play (const std::string &path, const std::string &content)
  {
    // Each content written through these helpers is noted as a whole version. expect_invariant
    // accepts nothing else, so a scenario that writes a file without them would fail there.
    versions.insert (content);
    oxli_test_write_file (path, content);
  }

  /* Another computer's upload, as the server stores it. */
  void server_save (gint64 rom_id, const char *slot, const char *name, const std::string &content)
  {
    versions.insert (content);
    mock_oxli_add_save (server, rom_id, slot, name, content.c_str ());
  }
  void server_state (gint64 rom_id, const char *name, const std::string &content)
  {
    versions.insert (content);
    // Chooses between replacing and adding, so that the server keeps one state under a name, as it
    // would after a real upload.
    if (mock_oxli_get_state_content (server, rom_id, name) != nullptr)
      replace_state (rom_id, name, content.c_str ());
    else
      mock_oxli_add_state (server, rom_id, name, content.c_str ());
  }

  // Brings a computer to a common starting point for the given games. The caller owns the report,
  // which is null if the run failed altogether.
  OxliSyncReport *in_step (OxliSyncHarness &c, std::initializer_list<gint64> games)
  {
    c.set_installed (games);
    OxliSyncReport *report = c.sync ();
    EXPECT_NE (report, nullptr);
    if (report != nullptr)
      {
        EXPECT_EQ (report->failed, 0u) << testing::PrintToString (oxli_sync_errors_of (report));
      }
    return report;
  }

  /* A small file system of its own at @path, for this thread only. */
  bool mount_small_disk (const std::string &path, const char *size)
  {
    g_mkdir_with_parents (path.c_str (), 0700);
    // A mount namespace of its own keeps the disk out of the rest of the system. This needs
    // privileges, and where they are lacking the function returns false and the scenario is
    // skipped.
    if (unshare (CLONE_NEWNS) != 0)
      return false;
    // Marks the mounts as private first, as otherwise a mount made here could spread back into the
    // namespace it was copied from.
    mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    g_autofree char *options = g_strdup_printf ("size=%s", size);
    if (mount ("oxli-test", path.c_str (), "tmpfs", 0, options) != 0)
      return false;
    // Noted only after the mount has succeeded, as TearDown detaches whatever is named here.
    mounted = path;
    return true;
  }

  std::vector<OxliSyncHarness *> all ()
  {
    std::vector<OxliSyncHarness *> list = { sync.get () };
    for (auto &c : computers)
      list.push_back (c.get ());
    return list;
  }

  /* Every file below @dir, with its content. */
  static void collect (const std::string &dir,
                       std::vector<std::pair<std::string, std::string>> &out)
  {
    // Goes down into subfolders, since backups lie in one folder for each game, and appends to the
    // list that the caller passes in.
    for (const std::string &name : oxli_sync_list_dir (dir))
      {
        std::string path = dir + "/" + name;
        if (g_file_test (path.c_str (), G_FILE_TEST_IS_DIR))
          collect (path, out);
        else
          out.emplace_back (path, oxli_test_read_file (path));
      }
  }

  // Gathers the contents of all saves, states and backups on all computers and of the server's
  // assets. Each must be a noted version, which rules out truncated ones, and each version in
  // "kept" must turn up at least once, no matter where. Versions that their own computer replaced
  // are left out of "kept".
  void expect_invariant (const std::vector<std::string> &kept)
  {
    std::vector<std::pair<std::string, std::string>> files;
    for (OxliSyncHarness *c : all ())
      {
        for (const std::string *dir : { &c->saves, &c->states, &c->backups })
          collect (*dir, files);
        EXPECT_EQ (c->leftovers (), std::vector<std::string> ());
      }
    std::set<std::string> somewhere;
    for (const auto &[path, content] : files)
      {
        EXPECT_TRUE (versions.count (content))
            << path << " is not a whole version: " << content.substr (0, 40);
        somewhere.insert (content);
      }
    for (GPtrArray *assets : { server->saves, server->states })
      for (guint i = 0; i < assets->len; i++)
        {
          auto *asset = static_cast<MockAsset *> (g_ptr_array_index (assets, i));
          std::string content (
              static_cast<const char *> (g_bytes_get_data (asset->content, nullptr)),
              g_bytes_get_size (asset->content));
          EXPECT_TRUE (versions.count (content))
              << "the server's " << asset->file_name
              << " is not a whole version: " << content.substr (0, 40);
          somewhere.insert (content);
        }
    for (const std::string &content : kept)
      EXPECT_TRUE (somewhere.count (content)) << "lost: " << content.substr (0, 40);
  }

  std::vector<std::unique_ptr<OxliSyncHarness>> computers;
  std::unique_ptr<OxliFaultProxy> proxy;
  // The complete contents produced so far, by a player or by an upload.
  std::set<std::string> versions;
  // Where the small disk is mounted; empty when there is none.
  std::string mounted;
  // Set by a scenario that cannot run here. The test body turns it into a skip, because a skip
  // inside the scenario's function would end only that function.
  std::string skipped;
};

// A scenario is a table entry. The functions are lambdas without captures, which convert to a
// plain function pointer and get the fixture as their argument. The name becomes part of the
// test's name, so it may hold only letters and digits.
struct Scenario
{
  const char *name;
  const char *why;
  void (*run) (SyncScenario &t);
};

// GoogleTest uses this to print the parameter; without it, the output would show the bytes of the
// struct.
void
PrintTo (const Scenario &scenario, std::ostream *out)
{
  *out << scenario.name;
}

// Expects the conflict to be the only one in the report. It returns null when the report is null
// or the kind does not match, so callers check the pointer before they use it.
OxliConflict *
only_conflict (OxliSyncReport *report, OxliAssetKind kind)
{
  EXPECT_NE (report, nullptr);
  if (report == nullptr)
    return nullptr;
  EXPECT_EQ (report->conflicts->len, 1u);
  return conflict_of_kind (report, kind);
}

bool
has_error (OxliSyncReport *report, const char *fragment)
{
  for (const std::string &text : oxli_sync_errors_of (report))
    if (text.find (fragment) != std::string::npos)
      return true;
  return false;
}

const Scenario scenarios[] = {
  { "KeepLocalOverANewerState",
    "keeping this computer's state must not bury a state another computer sent after the "
    "conflict was found",
    [] (SyncScenario &t) {
      // Computer b finds its conflict against "state 1 of a". Before b resolves it, a sends "state
      // 2 of a", so the decision made on b rests on a state that is no longer there.
      OxliSyncHarness &b = t.computer ("computer-b");
      t.server_state (2, earthbound_state, "state 0");
      g_autoptr (OxliSyncReport) a0 = t.in_step (t.a (), { 2 });
      g_autoptr (OxliSyncReport) b0 = t.in_step (b, { 2 });
      t.play (SyncScenario::state_of (t.a ()), "state 1 of a");
      g_autoptr (OxliSyncReport) a1 = t.a ().sync ();
      ASSERT_EQ (a1->uploaded, 1u);
      t.play (SyncScenario::state_of (b), "state 1 of b");
      g_autoptr (OxliSyncReport) b1 = b.sync ();
      OxliConflict *conflict = only_conflict (b1, OXLI_ASSET_STATE);
      ASSERT_NE (conflict, nullptr);
      t.play (SyncScenario::state_of (t.a ()), "state 2 of a");
      g_autoptr (OxliSyncReport) a2 = t.a ().sync ();
      ASSERT_EQ (a2->uploaded, 1u);

      g_autoptr (GError) error = nullptr;
      // Has to be refused, since uploading would replace a state that b has never seen. The
      // message names the file, so the player can tell which one is meant.
      EXPECT_FALSE (b.resolve (conflict, OXLI_RESOLVE_KEEP_LOCAL, &error));
      ASSERT_NE (error, nullptr);
      EXPECT_NE (std::string (error->message).find ("EarthBound (USA).state2"), std::string::npos)
          << error->message;
      EXPECT_STREQ (mock_oxli_get_state_content (t.server, 2, earthbound_state), "state 2 of a");
      EXPECT_EQ (oxli_test_read_file (SyncScenario::state_of (b)), "state 1 of b");
      // Now the server holds the only copy of "state 2 of a", so an overwritten server state can
      // no longer be hidden by a's own file. "state 1 of a" is not listed below, as its own
      // computer replaced it.
      t.play (SyncScenario::state_of (t.a ()), "state 3 of a");
      t.expect_invariant ({ "state 1 of b", "state 2 of a", "state 3 of a" });
    } },
  { "StateSentWhileARunPlans",
    "a state upload planned from a listing must not replace a state that arrived since",
    [] (SyncScenario &t) {
      OxliSyncHarness &b = t.computer ("computer-b", true);
      t.server_state (2, earthbound_state, "state 0");
      g_autoptr (OxliSyncReport) b0 = t.in_step (b, { 2 });
      t.play (SyncScenario::state_of (b), "state 1 of b");
      // Changes the state on the server while b's listing is on its way, so b plans with outdated
      // knowledge. The trailing space keeps the pattern from matching a longer path such as the
      // one for a state's content.
      t.proxy->before_reply ("GET /api/states ",
                             [&t] { t.server_state (2, earthbound_state, "state 1 of a"); });

      g_autoptr (OxliSyncReport) b1 = b.sync ();
      ASSERT_NE (b1, nullptr);
      // Going by its listing, b would upload, as only its own file had changed. It has to notice
      // the newer state before sending and report a conflict.
      EXPECT_EQ (b1->uploaded, 0u);
      EXPECT_NE (only_conflict (b1, OXLI_ASSET_STATE), nullptr);
      EXPECT_EQ (oxli_sync_report_get_rom_status (b1, 2), OXLI_SYNC_STATUS_CONFLICT);
      EXPECT_STREQ (mock_oxli_get_state_content (t.server, 2, earthbound_state), "state 1 of a");
      t.expect_invariant ({ "state 1 of a", "state 1 of b" });
    } },
  { "KeepBothTwiceWithinAMinute",
    "copies kept on the server get names of their own, so one backup kept is enough",
    [] (SyncScenario &t) {
      // With one backup kept, the second round pushes out the first round's backup. After that
      // "local state 1" exists only as the copy on the server, which is lost if both copies get
      // the same name.
      oxli_sync_engine_set_backups_kept (t.a ().engine, 1);
      t.server_state (2, earthbound_state, "state 0");
      g_autoptr (OxliSyncReport) a0 = t.in_step (t.a (), { 2 });
      for (int round = 1; round <= 2; round++)
        {
          std::string n = std::to_string (round);
          t.play (SyncScenario::state_of (t.a ()), "local state " + n);
          t.server_state (2, earthbound_state, "server state " + n);
          g_autoptr (OxliSyncReport) report = t.a ().sync ();
          OxliConflict *conflict = only_conflict (report, OXLI_ASSET_STATE);
          ASSERT_NE (conflict, nullptr);
          g_autoptr (GError) error = nullptr;
          ASSERT_TRUE (t.a ().resolve (conflict, OXLI_RESOLVE_KEEP_BOTH, &error)) << error->message;
        }
      // The current state and one archived copy from each of the two rounds. "server state 1" is
      // not expected to survive, because the second round replaced it on the server.
      EXPECT_EQ (t.server->states->len, 3u);
      t.expect_invariant ({ "local state 1", "local state 2", "server state 2" });
    } },
  { "DiskFullWhileBackingUp",
    "a backup that does not fit is removed, and the file it was for stays as it is",
    [] (SyncScenario &t) {
      // 48 KiB of content against a 16 KiB disk, so the backup starts but cannot be completed. The
      // disk is mounted after the first sync, which therefore runs without this limit.
      std::string big (48 * 1024, 'o');
      t.server_save (1, "autosave", metroid_save, "old " + big);
      g_autoptr (OxliSyncReport) a0 = t.in_step (t.a (), { 1 });
      if (!t.mount_small_disk (t.a ().backups, "16k"))
        {
          t.skipped = "no small file system can be mounted here";
          return;
        }
      t.server_save (1, "autosave", metroid_save, "new " + big);
      OxliExpectLog warning ("oxli-sync", G_LOG_LEVEL_WARNING, "No space left on device");
      g_autoptr (OxliSyncReport) a1 = t.a ().sync ();
      ASSERT_NE (a1, nullptr);
      EXPECT_EQ (a1->failed, 1u);
      EXPECT_EQ (a1->downloaded, 0u);
      EXPECT_TRUE (has_error (a1, "could not be backed up first"))
          << testing::PrintToString (oxli_sync_errors_of (a1));
      EXPECT_EQ (oxli_test_read_file (SyncScenario::save_of (t.a ())), "old " + big);
      // The partial backup must be gone. Left behind, it would look like a version that could be
      // restored.
      EXPECT_EQ (oxli_sync_list_dir (t.a ().backups + "/1"), std::vector<std::string> ());
      // Nothing is lost: the old version is still the local save and the new one is still on the
      // server.
      t.expect_invariant ({ "old " + big, "new " + big });
    } },
  { "DownloadCutShortWithoutLength",
    "a download that ends early without saying so never takes the place of a save or state",
    [] (SyncScenario &t) {
      OxliSyncHarness &b = t.computer ("computer-b", true);
      t.server_save (1, "autosave", metroid_save, "server save 1");
      t.server_state (2, earthbound_state, "server state 1");
      g_autoptr (OxliSyncReport) b0 = t.in_step (b, { 1, 2 });
      t.server_save (1, "autosave", metroid_save, "server save 2, a longer one");
      t.server_state (2, earthbound_state, "server state 2, a longer one");
      // The slash at the end aims the two rules at single assets and not at the listings, so the
      // run plans correctly and only the transfers are spoiled.
      t.proxy->add_fault ("GET /api/saves/", OxliFault::cut_undelimited);
      t.proxy->add_fault ("GET /api/states/", OxliFault::cut_undelimited);

      {
        OxliExpectLog save ("oxli-sync", G_LOG_LEVEL_WARNING,
                            "Could not download a save for Super Metroid: The download does not "
                            "match the server's copy");
        OxliExpectLog state ("oxli-sync", G_LOG_LEVEL_WARNING,
                             "Could not download a state for EarthBound: The download does not "
                             "match the server's copy");
        g_autoptr (OxliSyncReport) b1 = b.sync ();
        ASSERT_NE (b1, nullptr);
        // Without a length in the reply, the early end looks like a normal one. The engine has to
        // compare what arrived with what the server says about its copy, and refuse both files.
        EXPECT_EQ (b1->failed, 2u);
        EXPECT_EQ (b1->downloaded, 0u);
      }
      // One spoiled reply for each of the two rules. The following run gets whole replies and can
      // show that both items are fetched again.
      EXPECT_EQ (t.proxy->spoiled (), 2);
      EXPECT_EQ (oxli_test_read_file (SyncScenario::save_of (b)), "server save 1");
      EXPECT_EQ (oxli_test_read_file (SyncScenario::state_of (b)), "server state 1");

      g_autoptr (OxliSyncReport) b2 = b.sync ();
      ASSERT_NE (b2, nullptr);
      EXPECT_EQ (b2->downloaded, 2u);
      EXPECT_EQ (oxli_test_read_file (SyncScenario::save_of (b)), "server save 2, a longer one");
      EXPECT_EQ (oxli_test_read_file (SyncScenario::state_of (b)), "server state 2, a longer one");
      t.expect_invariant ({ "server save 1", "server save 2, a longer one", "server state 1",
                            "server state 2, a longer one" });
    } },
  { "SlotNamedLikeTheBatterySave",
    "a slot whose name is a save extension must not land on the autosave file",
    [] (SyncScenario &t) {
      t.server_save (1, "autosave", metroid_save, "autosave 1");
      g_autoptr (OxliSyncReport) a0 = t.in_step (t.a (), { 1 });
      // The name of a slot can end up in the name of its file. With a slot called "srm", that
      // would be "Super Metroid (USA).srm", which is already the file of the autosave.
      t.server_save (1, "srm", "x.srm", "slot srm of another computer");

      // The second run must report the same error. Had the first one recorded the slot as done, or
      // taken the autosave file for it, this run would be quiet or would upload.
      for (int run = 0; run < 2; run++)
        {
          OxliExpectLog warning ("oxli-sync", G_LOG_LEVEL_WARNING,
                                 "Could not place the save for Super Metroid");
          g_autoptr (OxliSyncReport) report = t.a ().sync ();
          ASSERT_NE (report, nullptr);
          EXPECT_EQ (report->failed, 1u);
          EXPECT_EQ (report->uploaded + report->downloaded, 0u);
          EXPECT_EQ (oxli_sync_report_get_rom_status (report, 1), OXLI_SYNC_STATUS_ERROR);
        }
      EXPECT_EQ (oxli_test_read_file (SyncScenario::save_of (t.a ())), "autosave 1");
      EXPECT_STREQ (mock_oxli_get_save_content (t.server, 1, "autosave"), "autosave 1");
      t.expect_invariant ({ "autosave 1", "slot srm of another computer" });
    } },
  { "LongFileNameIsBackedUp",
    "a save whose name nearly fills the file system's limit still gets its backup",
    [] (SyncScenario &t) {
      // The stem has 29 + 206 = 235 characters, and with .srm the name has 239. Up to the usual
      // limit of 255 bytes, that leaves 16 for whatever a backup's name adds, so the engine has to
      // shorten it.
      std::string stem = "A Game With A Very Long Name " + std::string (206, 'x');
      mock_oxli_add_rom (t.server, 9, 1, "Long Name", (stem + ".sfc").c_str ());
      // Game 9 was added after this computer loaded its library.
      t.load_library (t.a ());
      std::string name = stem + ".srm";
      t.server_save (9, "autosave", name.c_str (), "long 1");
      g_autoptr (OxliSyncReport) a0 = t.in_step (t.a (), { 9 });
      ASSERT_EQ (a0->downloaded, 1u);
      // Each round replaces the version before it, so round 2 must back up "long 1" and round 3
      // "long 2". The shortened names have to stay different, or the second backup would take the
      // place of the first.
      for (int round = 2; round <= 3; round++)
        {
          std::string content = "long " + std::to_string (round);
          t.server_save (9, "autosave", name.c_str (), content);
          g_autoptr (OxliSyncReport) report = t.a ().sync ();
          ASSERT_NE (report, nullptr);
          EXPECT_EQ (report->failed, 0u) << testing::PrintToString (oxli_sync_errors_of (report));
          EXPECT_EQ (report->downloaded, 1u);
          EXPECT_EQ (oxli_test_read_file (t.a ().saves + "/" + name), content);
        }
      std::vector<std::string> backups = t.a ().backups_of (9);
      ASSERT_EQ (backups.size (), 2u);
      for (const std::string &backup : backups)
        EXPECT_LE (backup.size (), 255u) << backup;
      EXPECT_EQ (t.a ().backup_content (9, 0), "long 1");
      EXPECT_EQ (t.a ().backup_content (9, 1), "long 2");
      t.expect_invariant ({ "long 1", "long 2", "long 3" });
    } },
  { "FirstDownloadThatNeverArrived",
    "the server counts a handed-out download as done; the engine asks again until it arrives",
    [] (SyncScenario &t) {
      t.server_save (1, "autosave", metroid_save, "sent by computer a");
      OxliSyncHarness &b = t.computer ("computer-b", true);
      b.set_installed ({ 1 });
      // Computer b gets the reply without its body, while the server has already handed the save
      // out.
      t.proxy->add_fault ("GET /api/saves/", OxliFault::drop_body);
      {
        OxliExpectLog warning ("oxli-sync", G_LOG_LEVEL_WARNING, "The download was cut short");
        g_autoptr (OxliSyncReport) first = b.sync ();
        ASSERT_NE (first, nullptr);
        EXPECT_EQ (first->failed, 1u);
      }
      // Not even an empty file may be left, as the next run could take it for a save made here.
      EXPECT_FALSE (g_file_test (SyncScenario::save_of (b).c_str (), G_FILE_TEST_EXISTS));

      // The server may now believe that b has the save. The engine has to go by its own records,
      // which hold no completed download, and fetch it again.
      g_autoptr (OxliSyncReport) second = b.sync ();
      ASSERT_NE (second, nullptr);
      EXPECT_EQ (second->downloaded, 1u);
      EXPECT_EQ (second->failed, 0u);
      EXPECT_EQ (oxli_test_read_file (SyncScenario::save_of (b)), "sent by computer a");
      g_autoptr (OxliSyncReport) third = b.sync ();
      ASSERT_NE (third, nullptr);
      EXPECT_EQ (third->downloaded + third->uploaded + third->failed, 0u);
      t.expect_invariant ({ "sent by computer a" });
    } },
  { "SameSizeRewriteWithinASecond",
    "a save rewritten with its size and time stamp unchanged is hashed again and sent",
    [] (SyncScenario &t) {
      std::string path = SyncScenario::save_of (t.a ());
      // Two spaces make this text 11 characters long, the same as "second save", so the size gives
      // no hint of the change.
      t.play (path, "first  save");
      g_autoptr (OxliSyncReport) a0 = t.in_step (t.a (), { 1 });
      ASSERT_EQ (a0->uploaded, 1u);
      GStatBuf before;
      ASSERT_EQ (g_stat (path.c_str (), &before), 0);
      t.play (path, "second save");
      // Puts the old access and modification times back, to the nanosecond. Size and modification
      // time now equal those of the synced file, and a hash remembered by these two alone would be
      // out of date.
      struct timespec times[2] = { before.st_atim, before.st_mtim };
      ASSERT_EQ (utimensat (AT_FDCWD, path.c_str (), times, 0), 0);

      g_autoptr (OxliSyncReport) a1 = t.a ().sync ();
      ASSERT_NE (a1, nullptr);
      EXPECT_EQ (a1->uploaded, 1u);
      EXPECT_STREQ (mock_oxli_get_save_content (t.server, 1, "autosave"), "second save");
      // "first  save" is left out, because the same computer replaced it with later progress.
      t.expect_invariant ({ "second save" });
    } },
};

class SyncScenarios : public SyncScenario, public testing::WithParamInterface<Scenario>
{
};

// An ASSERT inside a scenario returns to this point and does not end the test function itself, so
// the reason for a skip can still be looked at afterwards.
TEST_P (SyncScenarios, KeepsEveryVersion)
{
  // Adds the scenario's reason to each failure message reported while it runs.
  SCOPED_TRACE (GetParam ().why);
  GetParam ().run (*this);
  if (!skipped.empty ())
    GTEST_SKIP () << skipped;
}

INSTANTIATE_TEST_SUITE_P (Computers, SyncScenarios, testing::ValuesIn (scenarios),
                          [] (const testing::TestParamInfo<Scenario> &info) {
                            // Names each test after its scenario, so that a single one can be
                            // picked with a filter; otherwise they would be numbered.
                            return std::string (info.param.name);
                          });

} // namespace
