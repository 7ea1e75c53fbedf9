/* When the session syncs the controller bindings through the server, one
 * run at a time, and what it records and signals, against the demo server
 * in process. "Another computer" shares the account with its own bindings,
 * baselines and backup folder. */

#include "session-fixture.h"

#include "mock-oxli.h"
#include "oxli-controls-sync.h"
#include "oxli-error.h"

#include <glib/gstdio.h>

#include <chrono>
#include <string>

namespace
{

// Three different inputs let a test see whose binding won. In make_conflict the first is the
// common one, the second the other computer's and the third this computer's.
constexpr OxliPadInput PADDLE1 = { OXLI_PAD_INPUT_BUTTON, OXLI_PAD_BUTTON_PADDLE1 };
constexpr OxliPadInput PADDLE2 = { OXLI_PAD_INPUT_BUTTON, OXLI_PAD_BUTTON_PADDLE2 };
constexpr OxliPadInput PADDLE3 = { OXLI_PAD_INPUT_BUTTON, OXLI_PAD_BUTTON_PADDLE3 };
// The bindings are found on the server as a collection with this name, so a lookup that gives -1
// means nothing was uploaded.
constexpr const char STORE_NAME[] = "Oxli Desktop settings";

/* The other computer: its own model, baselines and backups. */
struct OtherComputer
{
  OtherComputer (const char *url)
  {
    client = oxli_client_new (url);
    // The same token as the session under test, which is what makes the two computers share one
    // account.
    oxli_client_set_token (client, MOCK_OXLI_TOKEN);
    controls = oxli_controls_new ();
    backups = g_file_new_for_path (home.file ("backups").c_str ());
  }
  // The objects are released while the temporary folder still exists, because home is a member and
  // is destroyed after this body.
  ~OtherComputer ()
  {
    g_object_unref (backups);
    g_object_unref (controls);
    g_object_unref (client);
  }

  // Runs one sync to its end and keeps the returned baselines for the next call, as a real
  // computer would between runs. The first call starts with no baselines at all.
  OxliControlsSyncResult sync (OxliControlsSyncChoice choice = OXLI_CONTROLS_SYNC_ASK)
  {
    GAsyncResult *result = nullptr;
    oxli_controls_sync_async (client, controls, MOCK_OXLI_USERNAME, or_null (local),
                              or_null (server), choice, backups, 5, nullptr, oxli_test_keep_result,
                              &result);
    EXPECT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));
    char *new_local = nullptr;
    char *new_server = nullptr;
    g_autoptr (GError) error = nullptr;
    OxliControlsSyncResult outcome
        = oxli_controls_sync_finish (client, result, &new_local, &new_server, &error);
    g_object_unref (result);
    // The message is evaluated only when the check fails, so a null error is not read on success.
    EXPECT_EQ (error, nullptr) << error->message;
    // A failed sync leaves the old baselines in place. Otherwise null is stored as an empty
    // string, and or_null() turns it back into null for the next run.
    if (outcome != OXLI_CONTROLS_SYNC_FAILED)
      {
        local = new_local ? new_local : "";
        server = new_server ? new_server : "";
      }
    g_free (new_local);
    g_free (new_server);
    return outcome;
  }

  // The pointer belongs to @text and is valid as long as that string is unchanged. sync() assigns
  // new values only after the run has finished.
  static const char *or_null (const std::string &text)
  {
    return text.empty () ? nullptr : text.c_str ();
  }

  OxliTempDir home;
  OxliClient *client = nullptr;
  OxliControls *controls = nullptr;
  GFile *backups = nullptr;
  std::string local;
  std::string server;
};

// The bindings model belongs to the fixture and not to a session. It therefore keeps its bindings
// when a test goes through several sessions, and loops must allow for what an earlier pass left in
// it.
class SessionControls : public SessionTest
{
protected:
  void SetUp () override
  {
    SessionTest::SetUp ();
    server = mock_oxli_new ();
    mock_oxli_add_platform (server, 1, "snes", "Super Nintendo");
    mock_oxli_add_rom (server, 1, 1, "Super Metroid", "Super Metroid (USA).sfc");
    g_settings_set_boolean (settings, "auto-sync", FALSE);
    controls = oxli_controls_new ();
  }

  void TearDown () override
  {
    // The sessions' side goes first, then the model they were given, and last the server they
    // spoke to.
    SessionTest::TearDown ();
    g_clear_object (&controls);
    g_clear_pointer (&server, mock_oxli_free);
  }

  /* Signed in, with the library load's binding sync answered. */
  OxliSession *signed_in (MockOxli *on = nullptr)
  {
    OxliSession *session = new_session ();
    // Set before the sign-in, so that the sync at the library load has a model to work on.
    oxli_session_set_controls (session, controls);
    EXPECT_TRUE (sign_in (session, mock_oxli_get_url (on ? on : server), MOCK_OXLI_TOKEN, "d-1"));
    EXPECT_TRUE (wait_idle (session));
    // Being idle does not cover the bindings, so their sync is waited for separately. Without
    // this, its request could fall into a test's own count.
    EXPECT_TRUE (wait_controls (session));
    return session;
  }

  // Both flags must be clear, because a run that ends may be followed by a queued one. A change
  // still waiting for its timer is not covered; that shows in controls_source.
  static bool wait_controls (OxliSession *session)
  {
    return oxli_test_run_until (
        [&] { return !session->controls_syncing && !session->controls_again; });
  }

  /* Each binding sync begins by listing the collections. */
  guint syncs_seen () const { return mock_oxli_count_requests (server, "GET /api/collections"); }

  // The local version comes first, then the server's. Both are empty when nothing is recorded.
  std::pair<std::string, std::string> baseline () const
  {
    g_autofree char *local = nullptr;
    g_autofree char *server_version = nullptr;
    g_settings_get (settings, "controls-baseline", "(ss)", &local, &server_version);
    return { local, server_version };
  }

  static OxliPadInput a_of (OxliControls *model)
  {
    return oxli_controls_get (model, 1, nullptr, OXLI_ACTION_A);
  }

  // A folder that cannot be opened counts as empty, which is the case before the first backup has
  // made it.
  static guint files_in (const std::string &dir, const char *suffix)
  {
    guint count = 0;
    g_autoptr (GDir) folder = g_dir_open (dir.c_str (), 0, nullptr);
    while (const char *name = folder ? g_dir_read_name (folder) : nullptr)
      count += g_str_has_suffix (name, suffix);
    return count;
  }

  // Outside the temporary folder of the other computer. Tests compare the count before and after,
  // since earlier backups may already lie here.
  static std::string backup_dir ()
  {
    return std::string (g_get_user_data_dir ()) + "/oxli-desktop/backups/controls";
  }

  /* Both computers bound A differently since their common sync. */
  void make_conflict (OxliSession *session, OtherComputer &other)
  {
    // This computer uploads the first paddle and the other downloads it, which gives both the same
    // baseline. The other then uploads the second paddle, and this one binds the third without
    // syncing it.
    oxli_controls_set (controls, 1, nullptr, OXLI_ACTION_A, PADDLE1);
    _oxli_session_sync_controls (session);
    ASSERT_TRUE (wait_controls (session));
    // A fatal failure in this helper ends the helper and not the test, so the callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ (other.sync (), OXLI_CONTROLS_SYNC_DOWNLOADED);
    oxli_controls_set (other.controls, 1, nullptr, OXLI_ACTION_A, PADDLE2);
    ASSERT_EQ (other.sync (), OXLI_CONTROLS_SYNC_UPLOADED);
    // This also starts the delay of a change. The callers start a run right away, which takes that
    // pending change with it.
    oxli_controls_set (controls, 1, nullptr, OXLI_ACTION_A, PADDLE3);
  }

  MockOxli *server = nullptr;
  OxliControls *controls = nullptr;
};

/* Runs the main loop for @ms, for changes spread over time. */
void
let_time_pass (guint ms)
{
  // The monotonic clock counts microseconds, so 900 ms become 900000. The wait itself is given a
  // second more than @ms, so the clock ends it and not the time limit.
  gint64 until = g_get_monotonic_time () + ms * 1000;
  oxli_test_run_until ([&] { return g_get_monotonic_time () >= until; }, ms + 1000);
}

TEST_F (SessionControls, ChangesSyncOnceThreeSecondsAfterTheLast)
{
  OxliSession *session = signed_in ();
  guint before = syncs_seen ();

  // The changes are spread over about 1.8 s. A delay counted from the first one would end some 1.2
  // s after the last, which is below the lower bound of 2 s checked further down.
  oxli_controls_set (controls, 1, nullptr, OXLI_ACTION_A, PADDLE1);
  let_time_pass (900);
  oxli_controls_set (controls, 1, nullptr, OXLI_ACTION_B, PADDLE2);
  let_time_pass (900);
  oxli_controls_set (controls, 1, nullptr, OXLI_ACTION_X, PADDLE3);
  auto last = std::chrono::steady_clock::now ();
  EXPECT_EQ (syncs_seen (), before) << "no sync while the changes go on";

  ASSERT_TRUE (oxli_test_run_until ([&] { return syncs_seen () > before; }, 8000));
  double after = std::chrono::duration<double> (std::chrono::steady_clock::now () - last).count ();
  ASSERT_TRUE (wait_controls (session));

  /* Whole-second timers fire within a second of their time. */
  EXPECT_GE (after, 2.0);
  EXPECT_LE (after, 4.5);
  // Exactly one more run: the three changes were gathered and not synced one by one.
  EXPECT_EQ (syncs_seen (), before + 1);
  // Zero means that no timer is left to start another run.
  EXPECT_EQ (session->controls_source, 0u);
  EXPECT_NE (mock_oxli_find_collection (server, STORE_NAME), -1) << "the bindings were uploaded";
  EXPECT_NE (baseline ().first, "");
}

TEST_F (SessionControls, RunsAskedWhileOneGoesQueueOnce)
{
  OxliSession *session = signed_in ();
  guint before = syncs_seen ();

  /* A pending change is absorbed by the run that starts now. */
  oxli_controls_set (controls, 1, nullptr, OXLI_ACTION_A, PADDLE1);
  // The change has started its delay; the source id is non-zero as long as that timer is pending.
  EXPECT_NE (session->controls_source, 0u);
  _oxli_session_sync_controls (session);
  EXPECT_EQ (session->controls_source, 0u);
  EXPECT_TRUE (session->controls_syncing);
  // Three requests set the same flag, so one more run follows and not three. That makes two in
  // all, the running one and the queued one.
  for (int i = 0; i < 3; i++)
    _oxli_session_sync_controls (session);
  EXPECT_TRUE (session->controls_again);
  ASSERT_TRUE (wait_controls (session));

  EXPECT_EQ (syncs_seen (), before + 2) << "the run and one queued run";
}

TEST_F (SessionControls, TheUsersChoiceRunsNextAndIsNotReplaced)
{
  OxliSession *session = signed_in ();
  OtherComputer other (mock_oxli_get_url (server));
  ASSERT_NO_FATAL_FAILURE (make_conflict (session, other));
  SignalCounter conflicts (session, "controls-conflict");

  // The main loop does not run between these three calls, so the first run is still going when the
  // other two are asked for. The last one is automatic and must not take the place of the queued
  // choice, or the conflict would stay open.
  _oxli_session_sync_controls (session);
  oxli_session_resolve_controls (session, TRUE);
  _oxli_session_sync_controls (session);
  ASSERT_TRUE (wait_controls (session));

  /* The automatic run found the conflict, the user's keep-local settled it. */
  EXPECT_EQ (conflicts.count, 1u);
  EXPECT_FALSE (oxli_session_get_controls_conflict (session));
  // The other computer receiving the third paddle proves that keep-local really uploaded.
  EXPECT_EQ (other.sync (), OXLI_CONTROLS_SYNC_DOWNLOADED);
  EXPECT_TRUE (oxli_pad_input_equal (a_of (other.controls), PADDLE3));
}

TEST_F (SessionControls, NothingStartsWhileSyncIsOffOrNotConnected)
{
  struct Case
  {
    void (*prevent) (OxliSession *session, GSettings *settings);
    const char *why;
  };
  const Case cases[] = {
    { [] (OxliSession *, GSettings *settings) {
       g_settings_set_boolean (settings, "sync-controls", FALSE);
     },
      "\"sync-controls\" off" },
    { [] (OxliSession *session, GSettings *) {
       _oxli_session_set_state (session, OXLI_SESSION_OFFLINE, "The server did not answer");
     },
      "offline" },
    { [] (OxliSession *session, GSettings *) { oxli_session_sign_out (session); }, "signed out" },
  };
  for (const Case &c : cases)
    {
      // The first case switches this off, and the settings are shared by all passes.
      g_settings_set_boolean (settings, "sync-controls", TRUE);
      OxliSession *session = signed_in ();
      c.prevent (session, settings);
      guint before = syncs_seen ();

      // The model keeps its binding from one case to the next, so the other paddle is chosen to
      // make this a real change.
      oxli_controls_set (controls, 1, nullptr, OXLI_ACTION_A,
                         oxli_pad_input_equal (a_of (controls), PADDLE1) ? PADDLE2 : PADDLE1);
      // The delay may run out as usual; what matters is that no sync follows. The limit of 6 s
      // leaves room for the three-second timer.
      EXPECT_TRUE (oxli_test_run_until ([&] { return session->controls_source == 0; }, 6000))
          << c.why;
      // The user's own choice is held back in the same way as an automatic run.
      oxli_session_resolve_controls (session, TRUE);
      _oxli_session_sync_controls (session);

      EXPECT_FALSE (session->controls_syncing) << c.why;
      // Lets work that is already queued run before the count, so that a request started by
      // mistake has a chance to show.
      oxli_test_drain_main_context ();
      EXPECT_EQ (syncs_seen (), before) << c.why;
      // Takes the model away from this session, so that the next case's change does not reach it.
      oxli_session_set_controls (session, nullptr);
    }
}

TEST_F (SessionControls, AConflictIsSignalledOnceAndKeepLocalSettlesIt)
{
  OxliSession *session = signed_in ();
  OtherComputer other (mock_oxli_get_url (server));
  ASSERT_NO_FATAL_FAILURE (make_conflict (session, other));
  SignalCounter conflicts (session, "controls-conflict");
  auto before = baseline ();

  // Two runs find the same conflict. The signal belongs to the moment the conflict appears, and
  // the flag stays set until it is settled.
  for (int i = 0; i < 2; i++)
    {
      _oxli_session_sync_controls (session);
      ASSERT_TRUE (wait_controls (session));
    }
  EXPECT_EQ (conflicts.count, 1u) << "found again while set: no second signal";
  EXPECT_TRUE (oxli_session_get_controls_conflict (session));
  EXPECT_EQ (baseline (), before) << "a conflict returns the baselines it was given";

  oxli_session_resolve_controls (session, TRUE);
  ASSERT_TRUE (wait_controls (session));

  EXPECT_FALSE (oxli_session_get_controls_conflict (session));
  EXPECT_EQ (conflicts.count, 1u);
  auto [local, server_version] = baseline ();
  EXPECT_NE (local, "");
  EXPECT_EQ (local, server_version) << "an upload records the uploaded version on both sides";
  // The recorded version must also be a new one, or equal sides could simply be the old common
  // version.
  EXPECT_NE (local, before.first);
  EXPECT_EQ (other.sync (), OXLI_CONTROLS_SYNC_DOWNLOADED);
  EXPECT_TRUE (oxli_pad_input_equal (a_of (other.controls), PADDLE3));
}

TEST_F (SessionControls, KeepServerDownloadsAfterABackup)
{
  OxliSession *session = signed_in ();
  OtherComputer other (mock_oxli_get_url (server));
  ASSERT_NO_FATAL_FAILURE (make_conflict (session, other));
  _oxli_session_sync_controls (session);
  ASSERT_TRUE (wait_controls (session));
  ASSERT_TRUE (oxli_session_get_controls_conflict (session));
  // Counted just before the choice, so the check below sees the one backup that this download
  // makes.
  guint backups = files_in (backup_dir (), "-local.json");

  oxli_session_resolve_controls (session, FALSE);
  ASSERT_TRUE (wait_controls (session));

  // The second paddle is what the other computer uploaded; this computer's third one is replaced.
  EXPECT_TRUE (oxli_pad_input_equal (a_of (controls), PADDLE2));
  EXPECT_FALSE (oxli_session_get_controls_conflict (session));
  EXPECT_EQ (files_in (backup_dir (), "-local.json"), backups + 1)
      << "the replaced bindings are kept in backups/controls";
  /* The download's own change does not make the next run differ. */
  _oxli_session_sync_controls (session);
  ASSERT_TRUE (wait_controls (session));
  EXPECT_FALSE (oxli_session_get_controls_conflict (session));
}

TEST_F (SessionControls, AFailedRunSignalsOnlyTheUsersChoice)
{
  struct Case
  {
    bool users_choice;
    guint failures;
    const char *why;
  };
  constexpr Case cases[] = {
    { false, 0, "an automatic run only logs and tries again at the next occasion" },
    { true, 1, "the user's own choice is told of its failure" },
  };
  // A successful run comes first, so there is a recorded baseline that a failing run could damage.
  OxliSession *session = signed_in ();
  oxli_controls_set (controls, 1, nullptr, OXLI_ACTION_A, PADDLE1);
  _oxli_session_sync_controls (session);
  ASSERT_TRUE (wait_controls (session));
  auto recorded = baseline ();
  ASSERT_NE (recorded.first, "");
  // Leaves a real difference to upload, so the runs below have work to do when the server refuses
  // them.
  oxli_controls_set (controls, 1, nullptr, OXLI_ACTION_A, PADDLE2);
  mock_oxli_set_collections_forbidden (server, TRUE);

  for (const Case &c : cases)
    {
      // New counters for each case, so a signal of the automatic run cannot be taken for one of
      // the user's choice.
      SignalCounter failed (session, "sync-failed");
      SignalCounter conflicts (session, "controls-conflict");
      if (c.users_choice)
        oxli_session_resolve_controls (session, TRUE);
      else
        _oxli_session_sync_controls (session);
      ASSERT_TRUE (wait_controls (session));

      EXPECT_EQ (failed.count, c.failures) << c.why;
      if (c.failures > 0)
        {
          EXPECT_FALSE (failed.last_text.empty ()) << c.why;
        }
      EXPECT_EQ (conflicts.count, 0u) << c.why;
      // A failed run must not move the baseline, or the change that was not uploaded would look as
      // if it had been.
      EXPECT_EQ (baseline (), recorded) << c.why;
    }
}

TEST_F (SessionControls, TheBaselineBelongsToOneServer)
{
  struct Case
  {
    bool other_server;
    bool sign_out_first;
    bool kept;
    const char *why;
  };
  constexpr Case cases[] = {
    { false, false, true, "signing in again to the same server keeps it" },
    { true, false, false, "another server's versions are not this one's" },
    { false, true, false, "signing out forgets it" },
  };
  for (const Case &c : cases)
    {
      g_settings_set_boolean (settings, "sync-controls", TRUE);
      // Clears what the case before recorded, so the check for a non-empty baseline proves that
      // this pass wrote one.
      g_settings_reset (settings, "controls-baseline");
      g_autoptr (MockOxli) second = mock_oxli_new ();
      OxliSession *session = signed_in ();
      // Picks the paddle that is not bound now, because the model still has the binding of the
      // pass before.
      oxli_controls_set (controls, 1, nullptr, OXLI_ACTION_A,
                         oxli_pad_input_equal (a_of (controls), PADDLE1) ? PADDLE2 : PADDLE1);
      _oxli_session_sync_controls (session);
      ASSERT_TRUE (wait_controls (session));
      auto recorded = baseline ();
      ASSERT_NE (recorded.first, "") << c.why;

      /* Nothing syncs after the sign-in, so only the reset shows. */
      g_settings_set_boolean (settings, "sync-controls", FALSE);
      if (c.sign_out_first)
        oxli_session_sign_out (session);
      // The same session signs in again. In the first two cases it has not signed out before, so
      // the reset must come from the change of server alone.
      ASSERT_TRUE (sign_in (session, mock_oxli_get_url (c.other_server ? second : server),
                            MOCK_OXLI_TOKEN, "d-1"))
          << c.why;
      ASSERT_TRUE (wait_idle (session)) << c.why;

      if (c.kept)
        EXPECT_EQ (baseline (), recorded) << c.why;
      else
        EXPECT_EQ (baseline (), std::make_pair (std::string (), std::string ())) << c.why;
      oxli_session_set_controls (session, nullptr);
      // The session must leave the second server here, as that server is freed at the end of this
      // pass.
      oxli_session_sign_out (session);
    }
}

} // namespace
