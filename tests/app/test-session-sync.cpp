/* The session's side of syncing: when the engine runs and for what, the
 * merged report, settling conflicts, disc game IDs and the save-folder
 * watches, against the demo server in process. */

#include "session-fixture.h"

#include "mock-oxli.h"
#include "oxli-error.h"

#include <glib/gstdio.h>

#include <cstring>
#include <vector>

namespace
{

// The parts before the extensions repeat the ROM file names given in make_server, so files put in
// the local folders and saves on the server belong to ROM 1 (Super Metroid) and ROM 2
// (EarthBound).
constexpr const char METROID_SAVE[] = "Super Metroid (USA).srm";
constexpr const char METROID_STATE[] = "Super Metroid (USA).state2";
constexpr const char EARTHBOUND_SAVE[] = "EarthBound (USA).srm";

// Adds to the base fixture a filled demo server, four save folders on disk and the settings that
// point to them. Tests either call signed_in for a ready session, or change settings or the
// environment first and then build the session themselves.
class SessionSync : public SessionTest
{
protected:
  void SetUp () override
  {
    SessionTest::SetUp ();
    server = make_server ();
    saves = folders.file ("saves");
    states = folders.file ("states");
    dolphin = folders.file ("dolphin");
    wii = folders.file ("wii");
    // The folders exist before any session does, so they are there when it starts watching them.
    for (const std::string &dir : { saves, states, dolphin, wii })
      g_mkdir_with_parents (dir.c_str (), 0700);

    // The array owns its locations through the free function. Their order matters: saves is 0,
    // states 1, dolphin 2 and wii 3, and ChangingTheFoldersKeepsThePendingSync removes index 3.
    g_autoptr (GPtrArray) locations = g_ptr_array_new_with_free_func (
        reinterpret_cast<GDestroyNotify> (oxli_save_location_unref));
    g_ptr_array_add (locations, oxli_save_location_new (saves.c_str (), OXLI_ASSET_SAVE,
                                                        OXLI_LOCATION_RETROARCH));
    g_ptr_array_add (locations, oxli_save_location_new (states.c_str (), OXLI_ASSET_STATE,
                                                        OXLI_LOCATION_RETROARCH));
    g_ptr_array_add (locations, oxli_save_location_new (dolphin.c_str (), OXLI_ASSET_SAVE,
                                                        OXLI_LOCATION_DOLPHIN));
    g_ptr_array_add (locations, oxli_save_location_new (wii.c_str (), OXLI_ASSET_SAVE,
                                                        OXLI_LOCATION_DOLPHIN_WII));
    g_autoptr (JsonNode) json = oxli_save_locations_to_json (locations);
    g_autofree char *text = json_to_string (json, FALSE);
    g_settings_set_string (settings, "save-locations", text);
    // Together with the version below this marks folder detection as done. 3 is the number that
    // detection itself stores, so the four folders above stay the configured ones unless a test
    // resets both keys.
    g_settings_set_boolean (settings, "locations-detected", TRUE);
    g_settings_set_uint (settings, "locations-version", 3);
  }

  // The base fixture is torn down while the server still runs. g_clear_pointer accepts a null
  // server, which is what is left if a test stops after freeing it.
  void TearDown () override
  {
    SessionTest::TearDown ();
    g_clear_pointer (&server, mock_oxli_free);
  }

  // The IDs are fixed and the tests rely on them: ROMs 1 and 2 are on platform 1, ROM 3 on
  // platform 2. Being static it leaves the member alone, so a test can build a second server with
  // the same library and assign it.
  static MockOxli *make_server ()
  {
    MockOxli *server = mock_oxli_new ();
    mock_oxli_add_platform (server, 1, "snes", "Super Nintendo");
    mock_oxli_add_platform (server, 2, "wii", "Wii");
    mock_oxli_add_rom (server, 1, 1, "Super Metroid", "Super Metroid (USA).sfc");
    mock_oxli_add_rom (server, 2, 1, "EarthBound", "EarthBound (USA).sfc");
    mock_oxli_add_rom (server, 3, 2, "Kirby Sample", "Kirby Sample (USA).wbfs");
    return server;
  }

  /* A signed-in session whose library has loaded and whose first sync,
   * when "auto-sync" asks for one, has answered. */
  OxliSession *signed_in (bool auto_sync = false)
  {
    // Set before the session exists, so that its first load already sees the choice.
    g_settings_set_boolean (settings, "auto-sync", auto_sync);
    OxliSession *session = new_session ();
    // These are EXPECT and not ASSERT because GoogleTest's fatal checks need a function that
    // returns void. After a failure the session is still returned.
    EXPECT_TRUE (sign_in (session, mock_oxli_get_url (server), MOCK_OXLI_TOKEN, "device-1"));
    EXPECT_TRUE (wait_idle (session));
    return session;
  }

  // Runs a sync to its end and returns a new reference to its report, which the caller must
  // release. The result is null when no run started or when it ended without "sync-finished", as
  // with a refused token.
  OxliSyncReport *run (OxliSession *session, gint64 rom_id)
  {
    OxliSyncReport *report = nullptr;
    // The plus sign turns the lambda into a plain function pointer, which GLib needs. Such a
    // lambda can't capture, so the address of the local report travels as user data.
    gulong id = g_signal_connect (session, "sync-finished",
                                  G_CALLBACK (+[] (OxliSession *, OxliSyncReport *r, gpointer p) {
                                    auto **out = static_cast<OxliSyncReport **> (p);
                                    // Only the first report is kept, so a second emission can't
                                    // overwrite a reference that is still owned. The reference is
                                    // taken because the signal only lends the report for the call.
                                    if (*out == nullptr)
                                      *out = oxli_sync_report_ref (r);
                                  }),
                                  &report);
    oxli_session_sync (session, rom_id);
    EXPECT_TRUE (oxli_test_run_until ([&] { return !oxli_session_get_syncing (session); }));
    // The handler holds the address of a local variable and has to go before the function returns.
    g_signal_handler_disconnect (session, id);
    return report;
  }

  /* Saves that differ here and on the server, with no sync between them:
   * two of Super Metroid, one of EarthBound. */
  void make_conflicts ()
  {
    mock_oxli_add_save (server, 1, "autosave", METROID_SAVE, "server metroid");
    mock_oxli_add_state (server, 1, METROID_STATE, "server metroid state");
    mock_oxli_add_save (server, 2, "autosave", EARTHBOUND_SAVE, "server earthbound");
    // Both sides get different text, so a test can read the file or the server save afterwards and
    // tell which side won. Call this before sign-in when the first sync is meant to find the
    // conflicts.
    oxli_test_write_file (saves + "/" + METROID_SAVE, "local metroid");
    oxli_test_write_file (states + "/" + METROID_STATE, "local metroid state");
    oxli_test_write_file (saves + "/" + EARTHBOUND_SAVE, "local earthbound");
  }

  // The pointers are borrowed from the report, in its order, and last only as long as the report
  // holds the records. Take a reference to keep one across a run or a settle.
  static std::vector<OxliConflict *> conflicts_of (OxliSyncReport *report, gint64 rom_id)
  {
    std::vector<OxliConflict *> found;
    for (guint i = 0; i < report->conflicts->len; i++)
      {
        auto *conflict = static_cast<OxliConflict *> (report->conflicts->pdata[i]);
        if (conflict->rom_id == rom_id)
          found.push_back (conflict);
      }
    return found;
  }

  /* The first conflict of @rom_id in the merged report, a new reference. */
  static OxliConflict *held_conflict (OxliSession *session, gint64 rom_id)
  {
    // The game must have at least one conflict, since the first entry is taken without a check.
    // The reference keeps the record usable after a later run has replaced it in the merged
    // report.
    return oxli_conflict_ref (conflicts_of (oxli_session_get_last_report (session), rom_id)[0]);
  }

  // Turns the asynchronous call into a blocking one: the callback stores the result in the local
  // variable, and the main loop runs until it is no longer null. The result is released only after
  // the finish call has read it.
  bool resolve (OxliSession *session, OxliConflict *conflict, OxliResolution resolution,
                GError **error)
  {
    GAsyncResult *result = nullptr;
    oxli_session_resolve_async (session, conflict, resolution, nullptr, oxli_test_keep_result,
                                &result);
    EXPECT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));
    gboolean ok = oxli_session_resolve_finish (session, result, error);
    g_object_unref (result);
    return ok;
  }

  MockOxli *server = nullptr;
  OxliTempDir folders;
  std::string saves, states, dolphin, wii;
};

/* What a run does to the queue while another run is under way. */
struct QueueCase
{
  const char *why;
  // ROM IDs asked for in this order while a full run is active; 0 means every game.
  std::vector<gint64> requests;
  // The value expected in pending_sync after the last request: 0 for a run over everything,
  // otherwise the one ROM ID. An empty queue is -1, so 0 must not be read as "nothing queued".
  gint64 queued;
};

// The queue holds one value, not a list. With requests 1 and 2 it ends at 0, and with 1 and 1 it
// stays 1. All cases share one session, so each must leave it idle and its handlers disconnected.
TEST_F (SessionSync, QueueTable)
{
  const QueueCase cases[] = {
    { "two different games widen to everything", { 1, 2 }, 0 },
    { "the same game twice stays that game", { 1, 1 }, 1 },
    { "everything then one game stays everything", { 0, 1 }, 0 },
    { "one game then everything is everything", { 2, 0 }, 0 },
  };
  OxliSession *session = signed_in ();

  for (const QueueCase &c : cases)
    {
      SCOPED_TRACE (c.why);
      /* What the queued run was: a one-game run marks its game as syncing. */
      guint marked = 0;
      std::vector<gulong> ids;
      for (gint64 rom_id : { 1, 2 })
        {
          OxliRom *rom = oxli_session_find_rom (session, rom_id);
          ids.push_back (g_signal_connect (
              rom, "notify::sync-status", G_CALLBACK (+[] (OxliRom *r, GParamSpec *, gpointer p) {
                // The property also changes when a run ends, so only the change to "syncing" is
                // counted.
                if (oxli_rom_get_sync_status (r) == OXLI_SYNC_STATUS_SYNCING)
                  (*static_cast<guint *> (p))++;
              }),
              &marked));
        }
      SignalCounter finished (session, "sync-finished");

      // The run under way covers everything and marks no single game, so a mark counted later can
      // only come from the queued run.
      oxli_session_sync (session, 0);
      ASSERT_TRUE (oxli_session_get_syncing (session));
      for (gint64 request : c.requests)
        oxli_session_sync (session, request);
      // Read before the main loop turns again, so the first run can't have ended and taken the
      // queued value yet.
      EXPECT_EQ (session->pending_sync, c.queued);

      // Two finishes are expected however many requests were made: the active run and one queued
      // run. Draining the loop afterwards gives an unwanted third run the chance to show up in the
      // count.
      ASSERT_TRUE (oxli_test_run_until ([&] { return finished.count == 2; }));
      ASSERT_TRUE (oxli_test_run_until ([&] { return !oxli_session_get_syncing (session); }));
      oxli_test_drain_main_context ();
      EXPECT_EQ (finished.count, 2u);
      EXPECT_EQ (marked, c.queued != 0 ? 1u : 0u);
      // The handlers were connected for ROMs 1 and 2 in that order, so ids[0] belongs to ROM 1.
      // They point to this round's counter, which is gone after the round.
      for (guint i = 0; i < ids.size (); i++)
        g_signal_handler_disconnect (oxli_session_find_rom (session, i + 1), ids[i]);
    }
}

TEST_F (SessionSync, RequestBeforeTheLibraryHasLoadedDoesNothing)
{
  // Holds back the library answer, so that the request below comes while the session is signed in
  // but has no library yet.
  g_setenv ("MOCK_OXLI_SLOW_LIBRARY_MS", "1500", TRUE);
  g_settings_set_boolean (settings, "auto-sync", FALSE);
  OxliSession *session = new_session ();
  ASSERT_TRUE (sign_in (session, mock_oxli_get_url (server), MOCK_OXLI_TOKEN, "device-1"));
  oxli_session_sync (session, 0);
  EXPECT_FALSE (oxli_session_get_syncing (session));
  // Lets the delayed load end before the fixture is torn down.
  ASSERT_TRUE (wait_idle (session));
}

TEST_F (SessionSync, RefusedRunSignsOutAndDropsTheQueue)
{
  oxli_test_write_file (saves + "/" + METROID_SAVE, "local metroid");
  OxliSession *session = signed_in ();
  SignalCounter finished (session, "sync-finished");
  SignalCounter failed (session, "sync-failed");
  SignalCounter syncing (session, "notify::syncing");
  // The token is changed after sign-in has succeeded, so the refusal meets the sync run and not
  // the sign-in.
  oxli_client_set_token (oxli_session_get_client (session), "oxd_revoked");

  oxli_session_sync (session, 0);
  oxli_session_sync (session, 1);
  ASSERT_TRUE (oxli_test_run_until (
      [&] { return oxli_session_get_state (session) == OXLI_SESSION_SIGNED_OUT; }));
  oxli_test_drain_main_context ();

  EXPECT_STREQ (oxli_session_get_error (session),
                "Your sign-in has expired or was revoked. Sign in again to keep syncing.");
  EXPECT_FALSE (oxli_session_get_syncing (session));
  /* One run started and stopped; the queued one never ran. */
  EXPECT_EQ (syncing.count, 2u);
  // A refused run counts as neither finished nor failed; the signed-out state and the error text
  // are what report it.
  EXPECT_EQ (finished.count, 0u);
  EXPECT_EQ (failed.count, 0u);
  EXPECT_EQ (session->pending_sync, -1);
  /* The account stays until the user signs in again or out. */
  EXPECT_NE (oxli_session_get_engine (session), nullptr);
}

TEST_F (SessionSync, FailedRunIsKeptUntilARunSucceeds)
{
  make_conflicts ();
  OxliSession *session = signed_in (true);
  g_autoptr (GUri) uri = g_uri_parse (mock_oxli_get_url (server), G_URI_FLAGS_NONE, nullptr);
  // The port is read while the server still exists, because the replacement must listen on the
  // same one for the session's stored address to work again.
  std::string port = std::to_string (g_uri_get_port (uri));
  ASSERT_EQ (oxli_session_get_sync_error (session), nullptr);

  // Freeing the server makes the next comparison fail. The block below limits the expected warning
  // to that one run.
  g_clear_pointer (&server, mock_oxli_free);
  {
    OxliExpectLog unreachable ("oxli-sync", G_LOG_LEVEL_WARNING, "could not compare saves");
    g_autoptr (OxliSyncReport) failed = run (session, 2);
    ASSERT_NE (failed, nullptr);
    // The run still emits "sync-finished" when the server can't be reached. The failure is counted
    // in the report, so run returns one and not null.
    EXPECT_GT (failed->failed, 0u);
  }
  ASSERT_NE (oxli_session_get_sync_error (session), nullptr);
  EXPECT_TRUE (strstr (oxli_session_get_sync_error (session), "could not compare saves"))
      << oxli_session_get_sync_error (session);
  EXPECT_EQ (oxli_rom_get_sync_status (oxli_session_find_rom (session, 2)), OXLI_SYNC_STATUS_ERROR);
  OxliSyncReport *merged = oxli_session_get_last_report (session);
  EXPECT_EQ (oxli_sync_report_get_rom_status (merged, 2), OXLI_SYNC_STATUS_ERROR);
  /* Another game's conflicts were not looked at again and stay. */
  EXPECT_EQ (conflicts_of (merged, 1).size (), 2u);

  g_setenv ("MOCK_OXLI_PORT", port.c_str (), TRUE);
  // The new server has the same library but no saves, so the conflicts set up earlier don't exist
  // on it and the run over everything can succeed and clear the kept error.
  server = make_server ();
  g_autoptr (OxliSyncReport) report = run (session, 0);
  ASSERT_NE (report, nullptr);
  EXPECT_EQ (report->failed, 0u);
  EXPECT_EQ (oxli_session_get_sync_error (session), nullptr);
}

TEST_F (SessionSync, OneGameRunReplacesOnlyThatGamesConflicts)
{
  make_conflicts ();
  OxliSession *session = signed_in (true);
  OxliSyncReport *merged = oxli_session_get_last_report (session);
  ASSERT_NE (merged, nullptr);
  ASSERT_EQ (conflicts_of (merged, 1).size (), 2u);
  ASSERT_EQ (conflicts_of (merged, 2).size (), 1u);
  OxliConflict *earthbound = conflicts_of (merged, 2)[0];
  std::vector<OxliConflict *> old_metroid = conflicts_of (merged, 1);

  g_autoptr (OxliSyncReport) report = run (session, 1);
  ASSERT_NE (report, nullptr);
  merged = oxli_session_get_last_report (session);
  EXPECT_NE (merged, report) << "the merged report is the session's own";
  std::vector<OxliConflict *> metroid = conflicts_of (merged, 1);
  ASSERT_EQ (metroid.size (), 2u);
  for (OxliConflict *conflict : metroid)
    for (OxliConflict *old : old_metroid)
      EXPECT_NE (conflict, old) << "the run's records replace the older ones";
  ASSERT_EQ (conflicts_of (merged, 2).size (), 1u);
  // The same pointer as before the run shows that EarthBound's record was carried over and not
  // built anew.
  EXPECT_EQ (conflicts_of (merged, 2)[0], earthbound);
  EXPECT_EQ (oxli_sync_report_get_rom_status (merged, 2), OXLI_SYNC_STATUS_CONFLICT);
}

TEST_F (SessionSync, SettlingTheLastConflictOfAGameMarksItSynced)
{
  make_conflicts ();
  OxliSession *session = signed_in (true);
  OxliSyncReport *merged = oxli_session_get_last_report (session);
  // Settling takes the record out of the merged report, so the test needs a reference of its own.
  g_autoptr (OxliConflict) earthbound = oxli_conflict_ref (conflicts_of (merged, 2)[0]);
  std::vector<OxliSyncReport *> emitted;
  gulong id = g_signal_connect (session, "sync-finished",
                                G_CALLBACK (+[] (OxliSession *, OxliSyncReport *r, gpointer p) {
                                  static_cast<std::vector<OxliSyncReport *> *> (p)->push_back (r);
                                }),
                                &emitted);

  g_autoptr (GError) error = nullptr;
  ASSERT_TRUE (resolve (session, earthbound, OXLI_RESOLVE_KEEP_SERVER, &error)) << error->message;

  // Settling emits "sync-finished" itself, once and with the session's merged report, so listeners
  // are told without a new run.
  ASSERT_EQ (emitted.size (), 1u);
  EXPECT_EQ (emitted[0], oxli_session_get_last_report (session));
  EXPECT_TRUE (conflicts_of (merged, 2).empty ());
  EXPECT_EQ (conflicts_of (merged, 1).size (), 2u);
  EXPECT_EQ (oxli_sync_report_get_rom_status (merged, 2), OXLI_SYNC_STATUS_SYNCED);
  EXPECT_EQ (oxli_rom_get_sync_status (oxli_session_find_rom (session, 2)),
             OXLI_SYNC_STATUS_SYNCED);
  // Keeping the server's side replaces the local file: "local earthbound" has become "server
  // earthbound".
  EXPECT_EQ (oxli_test_read_file (saves + "/" + EARTHBOUND_SAVE), "server earthbound");

  /* Settling one of two leaves the game in conflict. */
  g_autoptr (OxliConflict) metroid = oxli_conflict_ref (conflicts_of (merged, 1)[0]);
  ASSERT_TRUE (resolve (session, metroid, OXLI_RESOLVE_KEEP_LOCAL, &error)) << error->message;
  EXPECT_EQ (conflicts_of (merged, 1).size (), 1u);
  EXPECT_EQ (oxli_sync_report_get_rom_status (merged, 1), OXLI_SYNC_STATUS_CONFLICT);
  g_signal_handler_disconnect (session, id);
}

TEST_F (SessionSync, SettleAskedDuringARunWaitsForIt)
{
  make_conflicts ();
  OxliSession *session = signed_in (true);
  // Held from before the run, because the run puts new records in the merged report.
  g_autoptr (OxliConflict) earthbound = held_conflict (session, 2);
  SignalCounter finished (session, "sync-finished");

  oxli_session_sync (session, 0);
  ASSERT_TRUE (oxli_session_get_syncing (session));
  // G_MAXUINT stands for "not answered yet". The wait condition is evaluated many times and stores
  // the finish count only the first time it sees a result. A stored 0 would mean that the settle
  // was answered before the run had ended.
  guint finished_before_answer = G_MAXUINT;
  GAsyncResult *result = nullptr;
  oxli_session_resolve_async (session, earthbound, OXLI_RESOLVE_KEEP_LOCAL, nullptr,
                              oxli_test_keep_result, &result);
  ASSERT_TRUE (oxli_test_run_until ([&] {
    if (result != nullptr && finished_before_answer == G_MAXUINT)
      finished_before_answer = finished.count;
    return result != nullptr;
  }));
  g_autoptr (GError) error = nullptr;
  /* The run made new records of the same conflict; the choice still holds. */
  EXPECT_TRUE (oxli_session_resolve_finish (session, result, &error))
      << (error ? error->message : "");
  g_object_unref (result);
  EXPECT_GE (finished_before_answer, 1u) << "the run answered first";
  // Keeping the local side sends it to the server, where "server earthbound" has been replaced.
  EXPECT_STREQ (mock_oxli_get_save_content (server, 2, "autosave"), "local earthbound");
}

// The counterpart of SettleAskedDuringARunWaitsForIt: there the run finds the same conflict again
// and the older record is still accepted, while here the server's content has changed and the
// older record is refused.
TEST_F (SessionSync, ConflictThatMovedOnIsNotSettled)
{
  make_conflicts ();
  OxliSession *session = signed_in (true);
  g_autoptr (OxliConflict) seen = held_conflict (session, 2);

  /* The other computer saved again before the user chose. */
  mock_oxli_add_save (server, 2, "autosave", EARTHBOUND_SAVE, "server earthbound, newer");
  // This run gives the session a record of the newer server save, while the record in hand still
  // describes the older one.
  g_autoptr (OxliSyncReport) report = run (session, 2);
  ASSERT_NE (report, nullptr);

  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (resolve (session, seen, OXLI_RESOLVE_KEEP_LOCAL, &error));
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_CONFLICT));
  EXPECT_STREQ (error->message, "This save changed. Choose again.");
  // A refusal changes nothing: the server save and the local file keep their content, and the
  // conflict remains so that the user can choose again.
  EXPECT_STREQ (mock_oxli_get_save_content (server, 2, "autosave"), "server earthbound, newer");
  EXPECT_EQ (oxli_test_read_file (saves + "/" + EARTHBOUND_SAVE), "local earthbound");
  EXPECT_EQ (conflicts_of (oxli_session_get_last_report (session), 2).size (), 1u);
}

TEST_F (SessionSync, InstalledDiscImageLinksItsGameIdOnce)
{
  OxliSession *session = signed_in ();
  std::string image = folders.file ("games/Kirby Sample (USA).WBFS");
  // 768 bytes is 0x300, enough for the container's own header at 0 and the start of the disc
  // header at 0x200. Each replacement has the length of what it replaces, so the offsets stay put.
  std::string content (768, '\0');
  content.replace (0, 4, "WBFS");
  content.replace (0x200, 6, "ABCE01");
  const char wii_magic[] = { '\x5D', '\x1C', '\x9E', '\xA3' };
  // The length is passed because the array has no terminating zero. It lands at 0x218, which is
  // 0x18 into the disc header.
  content.replace (0x200 + 0x18, 4, wii_magic, 4);
  oxli_test_write_file (image, content);
  OxliSyncStore *store = oxli_session_get_store (session);
  // The run looks up the image by this record, so it has to be stored first.
  oxli_sync_store_set_installed (store, 3, image.c_str ());

  g_autoptr (OxliSyncReport) first = run (session, 0);
  ASSERT_NE (first, nullptr);
  // One image gives two links to ROM 3: the full six-character ID and its first four characters.
  EXPECT_EQ (oxli_sync_store_get_link (store, "ABCE01"), 3);
  EXPECT_EQ (oxli_sync_store_get_link (store, "ABCE"), 3);
  // Four characters and the terminating zero.
  char code[5];
  ASSERT_TRUE (oxli_sync_store_find_game_code (store, 3, code));
  EXPECT_STREQ (code, "ABCE");

  /* The header is read once per run of the program. */
  content.replace (0x200, 6, "RMCE01");
  oxli_test_write_file (image, content);
  g_autoptr (OxliSyncReport) second = run (session, 0);
  ASSERT_NE (second, nullptr);
  // -1 means that no game is linked to the ID. The file now has another ID, but the second run did
  // not read it.
  EXPECT_EQ (oxli_sync_store_get_link (store, "RMCE01"), -1);
}

TEST_F (SessionSync, PeriodicSyncFollowsTheInterval)
{
  // An interval of 0 means no timer at all, so the source ID stays 0.
  g_settings_set_uint (settings, "sync-interval", 0);
  OxliSession *session = signed_in ();
  EXPECT_EQ (session->periodic_source, 0u);

  // The session follows the setting while it runs, so the timer is there as soon as the call
  // returns.
  g_settings_set_uint (settings, "sync-interval", 15);
  ASSERT_NE (session->periodic_source, 0u);
  GSource *source = g_main_context_find_source_by_id (nullptr, session->periodic_source);
  ASSERT_NE (source, nullptr);
  // Both times are on the monotonic clock in microseconds. The interval counts minutes: 15 gives
  // 900 s, and the bounds of 890 and 901 s leave room for time already passed and for rounding to
  // whole seconds.
  gint64 due = g_source_get_ready_time (source) - g_get_monotonic_time ();
  EXPECT_GT (due, 890 * G_USEC_PER_SEC);
  EXPECT_LE (due, 901 * G_USEC_PER_SEC);

  g_settings_set_uint (settings, "sync-interval", 0);
  EXPECT_EQ (session->periodic_source, 0u);
}

TEST_F (SessionSync, SignOutDuringASlowLoadLeavesTheNextAccountAlone)
{
  g_setenv ("MOCK_OXLI_SLOW_LIBRARY_MS", "1500", TRUE);
  g_settings_set_boolean (settings, "auto-sync", FALSE);
  OxliSession *session = new_session ();
  ASSERT_TRUE (sign_in (session, mock_oxli_get_url (server), MOCK_OXLI_TOKEN, "device-1"));
  ASSERT_TRUE (oxli_session_get_loading (session));
  oxli_session_sign_out (session);
  EXPECT_FALSE (oxli_session_get_loading (session));

  // Unset before the second server is made, so that its library isn't held back as well. The first
  // server stays alive and still owes its answer.
  g_unsetenv ("MOCK_OXLI_SLOW_LIBRARY_MS");
  g_autoptr (MockOxli) second = mock_oxli_new ();
  mock_oxli_add_platform (second, 9, "gb", "Game Boy");
  mock_oxli_add_rom (second, 90, 9, "Tetris", "Tetris (World).gb");
  ASSERT_TRUE (sign_in (session, mock_oxli_get_url (second), MOCK_OXLI_TOKEN, "device-1"));
  ASSERT_TRUE (wait_idle (session));
  ASSERT_EQ (g_list_model_get_n_items (oxli_session_get_library (session)), 1u);

  /* The first server's held answer arrives and changes nothing. */
  EXPECT_FALSE (oxli_test_run_until (
      [&] { return g_list_model_get_n_items (oxli_session_get_library (session)) != 1; }, 2500));
  EXPECT_NE (oxli_session_find_rom (session, 90), nullptr);
  EXPECT_EQ (oxli_session_find_rom (session, 1), nullptr);
  EXPECT_FALSE (oxli_session_get_loading (session));
}

/* Watches */

class SessionWatch : public SessionSync
{
protected:
  /* Whether a change armed the 8 s timer within @timeout_ms. */
  bool armed (OxliSession *session, guint timeout_ms = 3000)
  {
    // A timer that is already set makes this return true at once, so call settle first when only
    // the next change should count.
    return oxli_test_run_until ([&] { return session->watch_source != 0; }, timeout_ms);
  }

  /* Lets the events of earlier changes arrive and drops their timer. */
  void settle (OxliSession *session)
  {
    // Repeats until a whole second passes without a new timer. Each wait is far below 8 s, so no
    // timer runs out and starts a sync meanwhile. Clearing an ID of 0 does nothing.
    do
      g_clear_handle_id (&session->watch_source, g_source_remove);
    while (armed (session, 1000));
  }
};

TEST_F (SessionWatch, TwoWritesSyncOnceEightSecondsAfterTheLast)
{
  OxliSession *session = signed_in (true);
  SignalCounter finished (session, "sync-finished");
  std::vector<gint64> started;
  // The property changes at the start and at the end of a run; only starts are recorded, with
  // their time.
  gulong id = g_signal_connect (
      session, "notify::syncing", G_CALLBACK (+[] (OxliSession *s, GParamSpec *, gpointer p) {
        if (oxli_session_get_syncing (s))
          static_cast<std::vector<gint64> *> (p)->push_back (g_get_monotonic_time ());
      }),
      &started);

  oxli_test_write_file (saves + "/first.srm", "1");
  // Waiting here makes sure that the first write has already set the timer, so the second one
  // meets a pending sync.
  ASSERT_TRUE (armed (session));
  oxli_test_write_file (saves + "/second.srm", "2");
  gint64 last_write = g_get_monotonic_time ();
  ASSERT_TRUE (oxli_test_run_until ([&] { return !started.empty (); }, 15000));
  gint64 waited = started[0] - last_write;
  // The margin of 2 s on either side of 8 s allows for late file events and coarse timers.
  EXPECT_GE (waited, 6 * G_USEC_PER_SEC);
  EXPECT_LE (waited, 10 * G_USEC_PER_SEC);
  ASSERT_TRUE (oxli_test_run_until ([&] { return finished.count == 1; }));
  oxli_test_drain_main_context ();
  EXPECT_EQ (started.size (), 1u);
  EXPECT_EQ (session->watch_source, 0u);
  g_signal_handler_disconnect (session, id);
}

TEST_F (SessionWatch, NoSyncWhileAGameRuns)
{
  OxliSession *session = signed_in (true);
  SignalCounter syncing (session, "notify::syncing");
  gint64 id = 1;
  // The table maps a ROM ID to an object, and a plain GObject is enough to make game 1 count as
  // running. The key is an allocated copy, while the removal below finds it by value.
  g_hash_table_insert (session->playing, _oxli_session_id_dup (id),
                       g_object_new (G_TYPE_OBJECT, nullptr));

  oxli_test_write_file (saves + "/" + METROID_SAVE, "played");
  ASSERT_TRUE (armed (session));
  // The ID going back to 0 shows that the timer ran out. Only then does a count of 0 prove that
  // the sync was skipped and not merely still to come.
  ASSERT_TRUE (oxli_test_run_until ([&] { return session->watch_source == 0; }, 15000));
  oxli_test_drain_main_context ();
  EXPECT_EQ (syncing.count, 0u);
  g_hash_table_remove (session->playing, &id);
}

struct DepthCase
{
  const char *why;
  const char *location; /* saves, dolphin or wii */
  // Made before sign-in and relative to the location, like the two paths below; null when the case
  // needs no such folder.
  const char *made_before;
  const char *made_after; /* a folder that appears while watched */
  const char *written;
  // What is checked is whether the write sets the timer; the test doesn't wait for a run.
  bool syncs;
};

// How deep the watches reach depends on the location's profile: "core/a.srm" is noticed under
// RetroArch but "core/deep/a.srm" is not, while Dolphin's "USA/Card A/a.gci" is noticed two levels
// down.
TEST_F (SessionWatch, DepthTable)
{
  const DepthCase cases[] = {
    /* First, while no other change can still be on its way. */
    { "RetroArch, two levels down", "saves", "core/deep", nullptr, "core/deep/a.srm", false },
    { "RetroArch, one level down", "saves", "core", nullptr, "core/a.srm", true },
    { "Dolphin, two levels down", "dolphin", "USA/Card A", nullptr, "USA/Card A/a.gci", true },
    { "Dolphin Wii, in a title's data folder", "wii", "52534245/data", nullptr,
      "52534245/data/banner.bin", true },
    { "a folder made after the watch began", "saves", nullptr, "later", "later/a.srm", true },
    { "a folder made after the watch began, in Dolphin", "dolphin", nullptr, "EUR", "EUR/x.gci",
      true },
  };
  // All early folders are made in a loop of their own before sign-in, since making one later would
  // itself count as a change. Two cases share "core", which is fine because existing folders are
  // accepted.
  for (const DepthCase &c : cases)
    {
      std::string base = folders.file (c.location);
      if (c.made_before != nullptr)
        g_mkdir_with_parents ((base + "/" + c.made_before).c_str (), 0700);
    }
  OxliSession *session = signed_in (false);

  for (const DepthCase &c : cases)
    {
      SCOPED_TRACE (c.why);
      std::string base = folders.file (c.location);
      if (c.made_after != nullptr)
        {
          ASSERT_EQ (g_mkdir ((base + "/" + c.made_after).c_str (), 0700), 0);
          // The wait also gives the session time to notice the folder before a file is written
          // into it.
          ASSERT_TRUE (armed (session)) << "a new folder is a change too";
        }
      // Drops the timer set by the new folder or by an earlier case, so that the check below sees
      // only the write. Where no sync is expected, that check lasts its full 3 s.
      settle (session);
      oxli_test_write_file (base + "/" + c.written, "x");
      EXPECT_EQ (armed (session), c.syncs);
      settle (session);
    }
}

TEST_F (SessionWatch, ChangingTheFoldersKeepsThePendingSync)
{
  OxliSession *session = signed_in (false);
  oxli_test_write_file (saves + "/first.srm", "1");
  ASSERT_TRUE (armed (session));
  guint pending = session->watch_source;

  g_autoptr (GPtrArray) locations = oxli_session_get_locations (session);
  // Index 3 is the Wii folder; the pending change was in saves, which stays configured.
  g_ptr_array_remove_index (locations, 3);
  oxli_session_set_locations (session, locations);

  // The same source ID means that the timer was neither dropped nor started again.
  EXPECT_EQ (session->watch_source, pending);
  g_autoptr (GPtrArray) stored = oxli_session_get_locations (session);
  EXPECT_EQ (stored->len, 3u);
  EXPECT_EQ (oxli_sync_engine_get_locations (oxli_session_get_engine (session))->len, 3u);
}

TEST_F (SessionSync, DetectionKeepsConfiguredFoldersAsTheyAre)
{
  std::string config = oxli_test_home ().home + "/.config/retroarch";
  g_mkdir_with_parents (config.c_str (), 0700);
  std::string ra_saves = config + "/saves";
  g_autoptr (GPtrArray) mine = g_ptr_array_new_with_free_func (
      reinterpret_cast<GDestroyNotify> (oxli_save_location_unref));
  // The path is one that RetroArch detection would look at, but with another profile, a label and
  // switched off, so any overwriting by detection would show.
  OxliSaveLocation *kept
      = oxli_save_location_new (ra_saves.c_str (), OXLI_ASSET_SAVE, OXLI_LOCATION_CUSTOM);
  kept->enabled = FALSE;
  kept->label = g_strdup ("Mine");
  // The array takes over the only reference, so it isn't released separately.
  g_ptr_array_add (mine, kept);
  // Undoes what SetUp stored, so that detection counts as not yet done.
  g_settings_set_boolean (settings, "locations-detected", FALSE);
  g_settings_set_uint (settings, "locations-version", 0);
  OxliSession *session = new_session ();
  oxli_session_set_locations (session, mine);

  oxli_session_detect_locations (session);
  g_autoptr (GPtrArray) found = oxli_session_get_locations (session);
  // The user's folder and at least one that detection added.
  ASSERT_GE (found->len, 2u);
  auto *first = static_cast<OxliSaveLocation *> (found->pdata[0]);
  EXPECT_EQ (first->path, ra_saves);
  EXPECT_FALSE (first->enabled);
  EXPECT_STREQ (first->label, "Mine");
  EXPECT_EQ (first->profile, OXLI_LOCATION_CUSTOM);
  guint with_that_path = 0;
  // Each comparison adds 0 or 1, so the sum counts the entries with this path; 2 would mean that
  // detection added the folder a second time.
  for (guint i = 0; i < found->len; i++)
    with_that_path += static_cast<OxliSaveLocation *> (found->pdata[i])->path == ra_saves;
  EXPECT_EQ (with_that_path, 1u);
  EXPECT_TRUE (g_settings_get_boolean (settings, "locations-detected"));
  EXPECT_EQ (g_settings_get_uint (settings, "locations-version"), 3u);

  /* Detecting again adds nothing. */
  oxli_session_detect_locations (session);
  g_autoptr (GPtrArray) again = oxli_session_get_locations (session);
  EXPECT_EQ (again->len, found->len);

  // This folder was made under the test home and not in the fixture's own temporary folder, so it
  // is removed here.
  g_autofree char *rm
      = g_strdup_printf ("rm -rf '%s/.config/retroarch'", oxli_test_home ().home.c_str ());
  ASSERT_EQ (system (rm), 0);
}

TEST_F (SessionSync, DamagedFolderSettingsGiveNoFolders)
{
  // The JSON breaks off in the middle of an object, so it can't be parsed.
  g_settings_set_string (settings, "save-locations", "[{\"path\": ");
  OxliSession *session = new_session ();
  // Placed just before the call that reads the setting. Damaged text gives a warning and an empty
  // array, not null.
  OxliExpectLog damaged ("oxli-session", G_LOG_LEVEL_WARNING, "Ignoring damaged save folder");
  g_autoptr (GPtrArray) locations = oxli_session_get_locations (session);
  EXPECT_EQ (locations->len, 0u);
}

TEST_F (SessionSync, SettlingWithoutAnAccountIsRefused)
{
  OxliSession *session = new_session ();
  // Built by hand, because without an account there is no report to take a conflict from.
  g_autoptr (OxliConflict) conflict
      = oxli_conflict_new (OXLI_ASSET_SAVE, 1, "Super Metroid", "autosave", nullptr);
  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (resolve (session, conflict, OXLI_RESOLVE_KEEP_LOCAL, &error));
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED));
  EXPECT_STREQ (error->message, "Not signed in");

  // Restoring needs an asset, and this one comes from a short JSON object in place of a server
  // answer. The length of -1 tells the parser that the text ends with a zero.
  g_autoptr (JsonParser) parser = json_parser_new ();
  ASSERT_TRUE (json_parser_load_from_data (
      parser, R"({"id": 7, "rom_id": 1, "file_name": "Super Metroid (USA).srm"})", -1, nullptr));
  g_autoptr (OxliAsset) asset = oxli_asset_new_from_json (
      OXLI_ASSET_SAVE, json_node_get_object (json_parser_get_root (parser)), nullptr);
  ASSERT_NE (asset, nullptr);
  GAsyncResult *result = nullptr;
  oxli_session_restore_async (session, asset, nullptr, TRUE, nullptr, oxli_test_keep_result,
                              &result);
  ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));
  // The error still holds the one from the refused settle, and GLib expects an empty one for the
  // next call.
  g_clear_error (&error);
  EXPECT_FALSE (oxli_session_restore_finish (session, result, &error));
  g_object_unref (result);
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED));
}

TEST_F (SessionSync, RunAskedDuringASettleWaitsInTheQueue)
{
  make_conflicts ();
  OxliSession *session = signed_in (true);
  g_autoptr (OxliConflict) earthbound = held_conflict (session, 2);
  SignalCounter finished (session, "sync-finished");

  GAsyncResult *result = nullptr;
  oxli_session_resolve_async (session, earthbound, OXLI_RESOLVE_KEEP_SERVER, nullptr,
                              oxli_test_keep_result, &result);
  // The count goes up within the call itself, before the main loop turns, so the request below
  // surely meets a settle in progress.
  ASSERT_EQ (session->settling, 1u);
  oxli_session_sync (session, 0);
  EXPECT_FALSE (oxli_session_get_syncing (session)) << "the engine would refuse it now";
  // Here 0 is a queued run over everything; once that run has been taken the value is back at -1.
  EXPECT_EQ (session->pending_sync, 0);

  ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));
  g_autoptr (GError) error = nullptr;
  EXPECT_TRUE (oxli_session_resolve_finish (session, result, &error))
      << (error ? error->message : "");
  g_object_unref (result);
  /* The settled conflict's report, then the queued run's. */
  ASSERT_TRUE (oxli_test_run_until ([&] { return finished.count == 2; }));
  ASSERT_TRUE (oxli_test_run_until ([&] { return !oxli_session_get_syncing (session); }));
  EXPECT_EQ (session->pending_sync, -1);
  EXPECT_TRUE (conflicts_of (oxli_session_get_last_report (session), 2).empty ());
}

} // namespace
