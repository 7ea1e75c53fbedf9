/* The session's core: its states, sign-in, restore, sign-out and the
 * library load, against the demo server (in process where a test counts
 * requests or shapes the server, as a process otherwise) and a scripted
 * server for failures the demo cannot make. */

#include "session-fixture.h"

#include "demo-server-process.h"
#include "mock-oxli.h"
#include "oxli-error.h"
#include "oxli-secrets.h"
#include "oxli-test-http-server.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <memory>

namespace
{

// The description that marks a collection as the binding store.
// SignInRegistersTheComputerAndLoadsTheLibrary expects a collection carrying it to stay out of the
// session's list.
constexpr const char STORE_DESCRIPTION[]
    = R"({"oxli-desktop-settings":1,"about":"Kept by Oxli Desktop","controls":{}})";

// Runs a session against an in-process demo server with known contents. Three platforms, three
// games and three collections are set up, but a loaded session shows two platforms and two
// collections: the platform without games and the binding store are left out.
class SessionCore : public SessionTest
{
protected:
  void SetUp () override
  {
    SessionTest::SetUp ();
    server = make_server ();
  }

  void TearDown () override
  {
    // The base class tears down first, while the server still exists, so whatever it winds down
    // does not lose its server halfway. g_clear_pointer () then does nothing if a test has already
    // freed the server.
    SessionTest::TearDown ();
    g_clear_pointer (&server, mock_oxli_free);
  }

  // Hands a new server to the caller, who stores it in the member and frees it. RestoreTable sets
  // MOCK_OXLI_PORT and DEMO_TOKEN before calling this, so that the replacement takes the old port
  // or wants another token.
  static MockOxli *make_server ()
  {
    MockOxli *server = mock_oxli_new ();
    mock_oxli_add_platform (server, 1, "snes", "Super Nintendo");
    mock_oxli_add_platform (server, 2, "gba", "Game Boy Advance");
    mock_oxli_add_platform (server, 3, "n64", "Nintendo 64");
    mock_oxli_add_rom (server, 1, 1, "Super Metroid", "Super Metroid (USA).sfc");
    mock_oxli_add_rom (server, 2, 1, "EarthBound", "EarthBound (USA).sfc");
    mock_oxli_add_rom (server, 3, 3, "Star Fox 64", "Star Fox 64 (USA).z64");
    // "Favourites" gets both ids, while the smart collection below passes a length of 1 and so
    // gets just the first, game 1.
    gint64 games[] = { 1, 3 };
    mock_oxli_add_collection (server, "Favourites", TRUE, games, G_N_ELEMENTS (games));
    // The id is kept because the description that makes this the binding store is attached in a
    // second call.
    gint64 store = mock_oxli_add_collection (server, "Oxli Desktop settings", FALSE, nullptr, 0);
    mock_oxli_set_collection_description (server, store, STORE_DESCRIPTION);
    mock_oxli_add_smart_collection (server, "Recently added", games, 1);
    return server;
  }

  std::string url () const { return mock_oxli_get_url (server); }

  /* The port the in-process server listens on, for a restart in its place. */
  std::string port () const
  {
    // Asks the running server, so the port has to be read before the server is freed.
    g_autoptr (GUri) uri = g_uri_parse (url ().c_str (), G_URI_FLAGS_NONE, nullptr);
    return std::to_string (g_uri_get_port (uri));
  }

  /* A session that signed in before and was closed: its settings and token
   * stay for the next one. */
  void sign_in_earlier ()
  {
    // Created directly rather than through new_session (), because it is finalized here, before
    // the test makes its own session on the same settings.
    OxliSession *earlier = oxli_session_new (settings);
    ASSERT_TRUE (sign_in (earlier, url (), MOCK_OXLI_TOKEN));
    // Lets the library load and any sync end first, so that the session is not closed in the
    // middle of its work.
    ASSERT_TRUE (wait_idle (earlier));
    finalize_session (earlier);
  }

  std::vector<std::string> names (GListModel *model, const char *(*name_of) (gpointer item)) const
  {
    std::vector<std::string> result;
    for (guint i = 0; i < g_list_model_get_n_items (model); i++)
      {
        // The model hands out a new reference, which is dropped at the end of each round. The name
        // is copied into a std::string before that.
        g_autoptr (GObject) item = G_OBJECT (g_list_model_get_item (model, i));
        result.push_back (name_of (item));
      }
    return result;
  }

  // This and the two getters below take a plain pointer to fit the name_of parameter of names ().
  // The cast macro checks the item's type.
  static const char *rom_name (gpointer item) { return oxli_rom_get_name (OXLI_ROM (item)); }
  static const char *platform_name (gpointer item)
  {
    return oxli_platform_get_name (OXLI_PLATFORM (item));
  }
  static const char *collection_name (gpointer item)
  {
    return oxli_collection_get_name (OXLI_COLLECTION (item));
  }

  std::string setting (const char *key) const
  {
    // GSettings returns a newly allocated string. The return value is built from it before
    // g_autofree releases it.
    g_autofree char *value = g_settings_get_string (settings, key);
    return value;
  }

  // Can be replaced during a test, as RestoreTable does, so url () and port () answer for
  // whichever server is current.
  MockOxli *server = nullptr;
};

TEST_F (SessionCore, FreshSettingsStaySignedOutWithoutALookup)
{
  OxliSession *session = new_session ();
  // RefusedTokenStoresNothing shows that a session is signed out from the start. Restore therefore
  // notifies once here although the value stays the same, and a detour through connecting would
  // raise the count above 1.
  SignalCounter states (session, "notify::state");

  oxli_session_restore (session);

  EXPECT_EQ (oxli_session_get_state (session), OXLI_SESSION_SIGNED_OUT);
  EXPECT_EQ (oxli_session_get_error (session), nullptr);
  /* Straight to signed out: never connecting, so the keyring was not asked. */
  EXPECT_EQ (states.count, 1u);
  EXPECT_EQ (oxli_session_get_client (session), nullptr);
}

TEST_F (SessionCore, SignInRegistersTheComputerAndLoadsTheLibrary)
{
  OxliSession *session = new_session ();
  SignalCounter collections_changed (session, "collections-changed");

  // The added slash checks that a URL typed that way is accepted. The empty device id stands for a
  // computer not yet registered, which leads to the one POST to /api/devices counted below.
  ASSERT_TRUE (sign_in (session, url () + "/", MOCK_OXLI_TOKEN, ""));
  EXPECT_EQ (oxli_session_get_state (session), OXLI_SESSION_SIGNED_IN);
  EXPECT_STREQ (oxli_session_get_username (session), MOCK_OXLI_USERNAME);
  ASSERT_TRUE (wait_idle (session));

  EXPECT_EQ (mock_oxli_count_requests (server, "POST /api/devices"), 1u);
  // Compared with the session's own URL and not with what was typed, since the address is
  // normalized on sign-in.
  EXPECT_EQ (setting ("server-url"), oxli_session_get_server_url (session));
  EXPECT_EQ (setting ("device-id"), MOCK_OXLI_DEVICE_ID);
  EXPECT_EQ (setting ("username"), MOCK_OXLI_USERNAME);
  EXPECT_TRUE (oxli_secrets_in_file (oxli_session_get_server_url (session)));
  EXPECT_NE (oxli_session_get_covers (session), nullptr);

  // The order matters too: the games come in the order of their ids, 1, 2, 3, and not
  // alphabetically, which would put EarthBound first.
  EXPECT_EQ (names (oxli_session_get_library (session), rom_name),
             (std::vector<std::string>{ "Super Metroid", "EarthBound", "Star Fox 64" }));
  /* Game Boy Advance has no games; the binding store is no collection of
   * the user's; smart collections come last. */
  EXPECT_EQ (names (oxli_session_get_platforms (session), platform_name),
             (std::vector<std::string>{ "Super Nintendo", "Nintendo 64" }));
  EXPECT_EQ (names (oxli_session_get_collections (session), collection_name),
             (std::vector<std::string>{ "Favourites", "Recently added" }));
  // Plain and smart collections come from two requests, yet listeners hear of the finished list
  // once.
  EXPECT_EQ (collections_changed.count, 1u);
  EXPECT_FALSE (oxli_session_get_collections_forbidden (session));
  // ASSERT rather than EXPECT, so that the test stops here instead of asking a NULL game for its
  // name.
  ASSERT_NE (oxli_session_find_rom (session, 3), nullptr);
  EXPECT_STREQ (oxli_rom_get_name (oxli_session_find_rom (session, 3)), "Star Fox 64");

  /* The demo server has no recommendations: local scoring, silently. */
  g_autoptr (GPtrArray) recommendations = oxli_session_get_recommendations (session, 2);
  EXPECT_LE (recommendations->len, 2u);
}

TEST_F (SessionCore, SignInWithAKnownDeviceDoesNotRegisterAgain)
{
  OxliSession *session = new_session ();
  // A device id that is not empty is taken as it stands: no registration request is sent and the
  // same id ends up in the settings.
  ASSERT_TRUE (sign_in (session, url (), MOCK_OXLI_TOKEN, "device-7"));
  ASSERT_TRUE (wait_idle (session));
  EXPECT_EQ (mock_oxli_count_requests (server, "POST /api/devices"), 0u);
  EXPECT_EQ (setting ("device-id"), "device-7");
}

TEST_F (SessionCore, RefusedTokenStoresNothing)
{
  OxliSession *session = new_session ();
  SignalCounter states (session, "notify::state");
  g_autoptr (GError) error = nullptr;

  EXPECT_FALSE (sign_in (session, url (), "oxd_wrong", nullptr, &error));

  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED));
  EXPECT_STREQ (error->message, "The server did not accept this token");
  // Not even a passing state change: the token is tried before the session moves, so a refusal
  // leaves a signed-out session as it was.
  EXPECT_EQ (states.count, 0u);
  EXPECT_EQ (oxli_session_get_state (session), OXLI_SESSION_SIGNED_OUT);
  EXPECT_EQ (setting ("server-url"), "");
  EXPECT_EQ (oxli_session_get_client (session), nullptr);
  // The refused sign-in left no URL in the session, so the name under which a token would have
  // been kept is worked out here by normalizing the address again.
  g_autofree char *normal = oxli_client_normalize_url (url ().c_str (), nullptr);
  EXPECT_FALSE (oxli_secrets_in_file (normal));
  // The token is checked before the computer is registered, so a refused sign-in leaves no device
  // behind on the server.
  EXPECT_EQ (mock_oxli_count_requests (server, "POST /api/devices"), 0u);
}

TEST_F (SessionCore, SignOutForgetsTheAccount)
{
  OxliSession *session = new_session ();
  ASSERT_TRUE (sign_in (session, url (), MOCK_OXLI_TOKEN));
  ASSERT_TRUE (wait_idle (session));
  // Copied, because signing out clears the account, and the URL is still needed afterwards to look
  // for the token.
  std::string account = oxli_session_get_server_url (session);
  // Kept for comparing pointers: the last check expects the very same object after signing out. It
  // is set by now because wait_idle () also waited for the first sync.
  GDateTime *last_sync = oxli_session_get_last_sync (session);
  ASSERT_NE (last_sync, nullptr);

  oxli_session_sign_out (session);

  EXPECT_EQ (oxli_session_get_state (session), OXLI_SESSION_SIGNED_OUT);
  EXPECT_EQ (oxli_session_get_username (session), nullptr);
  for (const char *key : { "server-url", "device-id", "username" })
    EXPECT_EQ (setting (key), "") << key;
  // The token is removed in the background, so this check runs the main loop until it is gone. The
  // state, settings and lists are expected to be cleared as soon as sign-out returns.
  EXPECT_TRUE (oxli_test_run_until ([&] { return !oxli_secrets_in_file (account.c_str ()); }));
  // The models themselves remain and are emptied, so a view bound to one can stay bound.
  for (GListModel *model :
       { oxli_session_get_library (session), oxli_session_get_platforms (session),
         oxli_session_get_collections (session) })
    EXPECT_EQ (g_list_model_get_n_items (model), 0u);
  EXPECT_EQ (oxli_session_find_rom (session, 1), nullptr);
  EXPECT_EQ (oxli_session_get_client (session), nullptr);
  EXPECT_EQ (oxli_session_get_engine (session), nullptr);
  EXPECT_EQ (oxli_session_get_store (session), nullptr);
  /* The time of the last sync is the computer's, not the account's. */
  EXPECT_EQ (oxli_session_get_last_sync (session), last_sync);
}

// What has become of the server between the earlier sign-in and the restore: left running,
// replaced on the same port by one that wants another token, or stopped.
enum class ServerThen
{
  SAME,
  OTHER_TOKEN,
  DOWN,
};

struct RestoreCase
{
  const char *why;
  ServerThen server;
  OxliSessionState state;
  const char *message; /* NULL: none; "*": any */
  // Whether the games are expected to load. If not, the library has to be empty.
  bool library;
};

TEST_F (SessionCore, RestoreTable)
{
  // A refused token and an unreachable server must end differently. The first signs the user out
  // and asks for a new sign-in; the second goes offline and keeps the account for a later try.
  const RestoreCase cases[] = {
    { "the token is still good", ServerThen::SAME, OXLI_SESSION_SIGNED_IN, nullptr, true },
    { "the server now wants another token", ServerThen::OTHER_TOKEN, OXLI_SESSION_SIGNED_OUT,
      "Your sign-in has expired or was revoked. Sign in again to keep syncing.", false },
    { "the server cannot be reached", ServerThen::DOWN, OXLI_SESSION_OFFLINE, "*", false },
  };

  for (const RestoreCase &c : cases)
    {
      SCOPED_TRACE (c.why);
      // The settings outlive a round, so the server address saved in the last one is dropped
      // before signing in to the new server.
      g_settings_reset (settings, "server-url");
      sign_in_earlier ();
      // Read while the server still runs. The saved address contains this port, so a replacement
      // has to listen on the same one to be found.
      std::string kept_port = port ();
      if (c.server != ServerThen::SAME)
        {
          // Freed before a new one is made, as two servers cannot listen on one port.
          g_clear_pointer (&server, mock_oxli_free);
          if (c.server == ServerThen::OTHER_TOKEN)
            {
              g_setenv ("MOCK_OXLI_PORT", kept_port.c_str (), TRUE);
              g_setenv ("DEMO_TOKEN", "oxd_another_token", TRUE);
              server = make_server ();
            }
        }

      OxliSession *session = new_session ();
      oxli_session_restore (session);
      // Restore returns before the server has answered. With an account saved the session is
      // connecting at once, unlike with fresh settings, where it goes directly to signed out.
      EXPECT_EQ (oxli_session_get_state (session), OXLI_SESSION_CONNECTING);
      ASSERT_TRUE (oxli_test_run_until (
          [&] { return oxli_session_get_state (session) != OXLI_SESSION_CONNECTING; }));

      EXPECT_EQ (oxli_session_get_state (session), c.state);
      if (c.message == nullptr)
        EXPECT_EQ (oxli_session_get_error (session), nullptr);
      else if (g_str_equal (c.message, "*"))
        EXPECT_NE (oxli_session_get_error (session), nullptr);
      else
        EXPECT_STREQ (oxli_session_get_error (session), c.message);
      if (c.library)
        {
          ASSERT_TRUE (wait_idle (session));
          EXPECT_EQ (g_list_model_get_n_items (oxli_session_get_library (session)), 3u);
          EXPECT_STREQ (oxli_session_get_username (session), MOCK_OXLI_USERNAME);
        }
      else
        EXPECT_EQ (g_list_model_get_n_items (oxli_session_get_library (session)), 0u);

      if (c.server == ServerThen::DOWN)
        {
          /* Offline keeps the account and the user name it had. */
          EXPECT_STREQ (oxli_session_get_username (session), MOCK_OXLI_USERNAME);
          EXPECT_NE (oxli_session_get_engine (session), nullptr);
          // The server comes back on its old port with its usual token, and the same session is
          // restored a second time. It has to get from offline to signed in, with all three games,
          // without a new sign-in.
          g_setenv ("MOCK_OXLI_PORT", kept_port.c_str (), TRUE);
          server = make_server ();
          oxli_session_restore (session);
          ASSERT_TRUE (oxli_test_run_until (
              [&] { return oxli_session_get_state (session) == OXLI_SESSION_SIGNED_IN; }));
          ASSERT_TRUE (wait_idle (session));
          EXPECT_EQ (g_list_model_get_n_items (oxli_session_get_library (session)), 3u);
        }

      // Taken off the fixture's list before it is finalized here, so that the list does not keep a
      // session that is gone.
      sessions.pop_back ();
      finalize_session (session);
      g_clear_pointer (&server, mock_oxli_free);
      // Cleared before the next server is made. If DEMO_TOKEN stayed set after the second case,
      // the third round's server would refuse the MOCK_OXLI_TOKEN that sign_in_earlier () uses.
      g_unsetenv ("MOCK_OXLI_PORT");
      g_unsetenv ("DEMO_TOKEN");
      server = make_server ();
    }
}

TEST_F (SessionCore, ForbiddenCollectionsEmptyTheListUntilTheyAreAllowed)
{
  // Set before signing in, so that the very first library load meets the refusal. That load still
  // ends normally, with an empty collection list and the flag set.
  mock_oxli_set_collections_forbidden (server, TRUE);
  OxliSession *session = new_session ();
  ASSERT_TRUE (sign_in (session, url (), MOCK_OXLI_TOKEN));
  ASSERT_TRUE (wait_idle (session));
  EXPECT_TRUE (oxli_session_get_collections_forbidden (session));
  EXPECT_EQ (g_list_model_get_n_items (oxli_session_get_collections (session)), 0u);

  mock_oxli_set_collections_forbidden (server, FALSE);
  // A refresh is enough to clear the flag, with no new sign-in. The two collections that appear
  // are "Favourites" and "Recently added"; the binding store is not counted.
  oxli_session_refresh_library (session);
  ASSERT_TRUE (oxli_test_run_until ([&] { return !oxli_session_get_loading (session); }));
  EXPECT_FALSE (oxli_session_get_collections_forbidden (session));
  EXPECT_EQ (g_list_model_get_n_items (oxli_session_get_collections (session)), 2u);
}

TEST_F (SessionCore, DemoServerWithoutCollections)
{
  // A separate process, set up through its environment. The fixture's own server runs as well but
  // is not used by this test.
  OxliDemoServerProcess demo ({ { "DEMO_NO_COLLECTIONS", "1" } });
  ASSERT_FALSE (demo.base_url ().empty ());
  OxliSession *session = new_session ();
  ASSERT_TRUE (sign_in (session, demo.base_url (), MOCK_OXLI_TOKEN));
  ASSERT_TRUE (wait_idle (session));
  EXPECT_TRUE (oxli_session_get_collections_forbidden (session));
  EXPECT_EQ (g_list_model_get_n_items (oxli_session_get_collections (session)), 0u);
  // The process brings its own games, so just their presence is checked and not their number.
  EXPECT_GT (g_list_model_get_n_items (oxli_session_get_library (session)), 0u);
}

/* A server whose game list fails, or lists a game twice. */
class ScriptedLibrary : public SessionTest
{
protected:
  void SetUp () override
  {
    SessionTest::SetUp ();
    server.always ("GET", "/api/users/me", OxliTestReply::json (200, R"({"username": "ana"})"));
    server.always ("GET", "/api/platforms",
                   OxliTestReply::json (200, R"([{"id": 1, "slug": "snes", "name": "SNES",
                                                  "rom_count": 2}])"));
    server.always ("GET", "/api/collections", OxliTestReply::json (200, "[]"));
    server.always ("GET", "/api/collections/smart", OxliTestReply::json (200, "[]"));
  }

  OxliTestServer server;
};

TEST_F (ScriptedLibrary, FailedGameListIsReportedOnceAndStartsNoSync)
{
  server.always ("GET", "/api/roms", OxliTestReply::json (500, R"({"detail": "disk on fire"})"));
  OxliSession *session = new_session ();
  // Both counters are connected before signing in, because the load that fails starts with the
  // sign-in.
  SignalCounter failed (session, "sync-failed");
  SignalCounter syncing (session, "notify::syncing");

  ASSERT_TRUE (sign_in (session, server.url (), "oxd_token", "device-1"));
  ASSERT_TRUE (wait_idle (session));
  // Handles what is still queued, so that a second report of the same failure would be counted.
  oxli_test_drain_main_context ();

  EXPECT_EQ (failed.count, 1u);
  EXPECT_TRUE (g_str_has_prefix (failed.last_text.c_str (), "Could not load your library: "))
      << failed.last_text;
  // A failed game list must not lead to a sync, which would work from a library that is not known.
  EXPECT_EQ (syncing.count, 0u);
  /* The platforms arrived and are shown all the same. */
  EXPECT_EQ (g_list_model_get_n_items (oxli_session_get_platforms (session)), 1u);
  EXPECT_EQ (g_list_model_get_n_items (oxli_session_get_library (session)), 0u);
}

TEST_F (ScriptedLibrary, GameListedTwiceIsKeptOnce)
{
  // The total of 3 counts the repeated game as well. Id 4 comes as "First" and later as "Again";
  // the library keeps two games, and the first entry wins.
  server.always ("GET", "/api/roms", OxliTestReply::json (200, R"({"items": [
                   {"id": 4, "platform_id": 1, "name": "First", "fs_name": "a.sfc"},
                   {"id": 5, "platform_id": 1, "name": "Other", "fs_name": "b.sfc"},
                   {"id": 4, "platform_id": 1, "name": "Again", "fs_name": "c.sfc"}],
                   "total": 3})"));
  // The script has no answers for a sync, so the one that follows a library load is switched off.
  g_settings_set_boolean (settings, "auto-sync", FALSE);
  OxliSession *session = new_session ();

  ASSERT_TRUE (sign_in (session, server.url (), "oxd_token", "device-1"));
  ASSERT_TRUE (wait_idle (session));

  GListModel *library = oxli_session_get_library (session);
  ASSERT_EQ (g_list_model_get_n_items (library), 2u);
  EXPECT_STREQ (oxli_rom_get_name (oxli_session_find_rom (session, 4)), "First");
}

TEST_F (ScriptedLibrary, SecondUserOnOneServerGetsAStoreOfItsOwn)
{
  server.always ("GET", "/api/roms", OxliTestReply::json (200, R"({"items": [], "total": 0})"));
  g_settings_set_boolean (settings, "auto-sync", FALSE);
  OxliSession *session = new_session ();
  // Works out the folder of an account on its own: the SHA-256 of the text in hex, cut to 16
  // characters. The first user's text is the server URL alone; a later user's is the URL, a line
  // break and the user name.
  auto account_dir = [&] (const std::string &key_text) {
    g_autofree char *key = g_compute_checksum_for_string (G_CHECKSUM_SHA256, key_text.c_str (), -1);
    // Ends the 64-character hex string after its first 16 characters.
    key[16] = '\0';
    return oxli_test_home ().data + "/oxli-desktop/accounts/" + key;
  };

  ASSERT_TRUE (sign_in (session, server.url (), "oxd_ana", "device-1"));
  ASSERT_TRUE (wait_idle (session));
  // A copy, as the folder names are still worked out from it after the session has signed out.
  std::string url = oxli_session_get_server_url (session);
  std::string first = account_dir (url);
  EXPECT_EQ (oxli_test_read_file (first + "/owner"), "ana");
  oxli_session_sign_out (session);

  // Replaces the earlier answer for this path, so the same server now reports another user. The
  // first folder names ana as its owner, so ben gets a second one and hers stays untouched.
  server.always ("GET", "/api/users/me", OxliTestReply::json (200, R"({"username": "ben"})"));
  ASSERT_TRUE (sign_in (session, server.url (), "oxd_ben", "device-1"));
  ASSERT_TRUE (wait_idle (session));
  std::string second = account_dir (url + "\n" + "ben");
  EXPECT_EQ (oxli_test_read_file (second + "/owner"), "ben");
  EXPECT_EQ (oxli_test_read_file (first + "/owner"), "ana");
  oxli_session_sign_out (session);

  /* A folder from before owners were recorded goes to whoever comes first. */
  ASSERT_EQ (g_unlink ((first + "/owner").c_str ()), 0);
  // The folder named after the URL alone is tried first. With no owner recorded there, ben takes
  // it over, even though he already has a folder of his own.
  ASSERT_TRUE (sign_in (session, server.url (), "oxd_ben", "device-1"));
  // Read without waiting for the session to become idle: the owner is recorded by the time the
  // sign-in succeeds.
  EXPECT_EQ (oxli_test_read_file (first + "/owner"), "ben");
}

struct RecommendationCase
{
  const char *why;
  OxliTestReply reply;
  std::vector<gint64> expected; /* empty: local scoring */
  const char *first_reason;
};

TEST_F (ScriptedLibrary, RecommendationsTable)
{
  server.always ("GET", "/api/roms", OxliTestReply::json (200, R"({"items": [
                   {"id": 4, "platform_id": 1, "name": "Four", "fs_name": "a.sfc"},
                   {"id": 5, "platform_id": 1, "name": "Five", "fs_name": "b.sfc"},
                   {"id": 6, "platform_id": 1, "name": "Six", "fs_name": "c.sfc"}],
                   "total": 3})"));
  g_settings_set_boolean (settings, "auto-sync", FALSE);
  // In the first case the server lists 99, 6 and 5. Game 99 is not in the library and is dropped,
  // and the rest keep the server's order, 6 before 5. The reason shown is made from the seed
  // game's name.
  const RecommendationCase cases[] = {
    { "the server's list, mapped to the library, unknown games left out",
      OxliTestReply::json (200, R"([{"rom": {"id": 99}}, {"rom": {"id": 6},
                                    "seed_rom_name": "Four"}, {"rom": {"id": 5}}])"),
      { 6, 5 },
      "Because you played Four" },
    { "a list of unknown games falls back to local scoring",
      OxliTestReply::json (200, R"([{"rom": {"id": 98}}, {"rom": {"id": 99}}])"),
      {},
      nullptr },
    { "a server without recommendations, silently",
      OxliTestReply::json (404, R"({"detail": "Not Found"})"),
      {},
      nullptr },
  };

  for (const RecommendationCase &c : cases)
    {
      SCOPED_TRACE (c.why);
      server.always ("GET", "/api/recommendations", c.reply);
      OxliSession *session = new_session ();
      SignalCounter recent (session, "recent-changed");
      ASSERT_TRUE (sign_in (session, server.url (), "oxd_token", "device-1"));
      ASSERT_TRUE (wait_idle (session));
      std::string asked;
      // The request log runs on through all rounds, so the loop keeps the last match. rfind ()
      // from position 0 tests for a prefix, and the path includes the query, where the limit is
      // looked for.
      for (const OxliTestRequest &request : server.requests ())
        if (request.path.rfind ("/api/recommendations", 0) == 0)
          asked = request.path;
      EXPECT_NE (asked.find ("limit=30"), std::string::npos) << asked;
      /* The list's own "recent-changed" comes after the library's. */
      if (!c.expected.empty ())
        {
          // Waiting for the second signal makes sure that the server's list has been taken in and
          // that the results are not still those of local scoring. The fallback cases expect no
          // list to take effect, so the drain below has to do for them.
          EXPECT_TRUE (oxli_test_run_until ([&] { return recent.count >= 2; }));
        }
      oxli_test_drain_main_context ();

      g_autoptr (GPtrArray) results = oxli_session_get_recommendations (session, 2);
      if (c.expected.empty ())
        {
          /* Nothing played: local scoring ranks every unplayed game. */
          EXPECT_LE (results->len, 2u);
          for (guint i = 0; i < results->len; i++)
            EXPECT_EQ (static_cast<OxliRecommendation *> (results->pdata[i])->score >= 0, true);
        }
      else
        {
          ASSERT_EQ (results->len, c.expected.size ());
          // The first entry is read after the loop, so an empty result has to stop the test here.
          ASSERT_GT (results->len, 0u);
          for (guint i = 0; i < results->len; i++)
            {
              auto *recommendation = static_cast<OxliRecommendation *> (results->pdata[i]);
              EXPECT_EQ (oxli_rom_get_id (recommendation->rom), c.expected[i]);
              // Entries from the server's list carry a score of 0; their rank lies in their order
              // alone.
              EXPECT_EQ (recommendation->score, 0);
            }
          EXPECT_STREQ (static_cast<OxliRecommendation *> (results->pdata[0])->reason,
                        c.first_reason);
        }
      sessions.pop_back ();
      finalize_session (session);
    }
}

struct NameCase
{
  const char *why;
  const char *machine_info;
  const char *name; /* NULL: the host name is used */
};

TEST (SessionDevice, PrettyHostnameTable)
{
  // Spaces around the value and the quotes are removed, and the last matching line counts. An
  // empty value gives NULL, the same as a missing line, so that the host name is used in both
  // cases.
  const NameCase cases[] = {
    { "quoted", "PRETTY_HOSTNAME=\"Living Room PC\"\n", "Living Room PC" },
    { "bare, padded", "  \nPRETTY_HOSTNAME=  Den  \n", "Den" },
    { "the last line wins", "PRETTY_HOSTNAME=One\nPRETTY_HOSTNAME=\"Two\"\n", "Two" },
    { "empty value", "PRETTY_HOSTNAME=\"\"\n", nullptr },
    { "no such line", "CHASSIS=desktop\n", nullptr },
    { "not at the start of a line", "# PRETTY_HOSTNAME=Nope\n", nullptr },
  };
  for (const NameCase &c : cases)
    {
      g_autofree char *name = _oxli_session_pretty_hostname (c.machine_info);
      // EXPECT_STREQ takes two NULLs as equal but tells NULL from an empty string, so a name of ""
      // would fail the "empty value" case.
      EXPECT_STREQ (name, c.name) << c.why;
    }

  g_autofree char *id = oxli_session_device_identifier ();
  EXPECT_EQ (strlen (id), 32u);
  // The identifier must be the same on each call, since it stands for this computer.
  g_autofree char *again = oxli_session_device_identifier ();
  EXPECT_STREQ (id, again);
}

TEST_F (SessionCore, AccountFolderIsPrivateAndNamesItsUser)
{
  OxliSession *session = new_session ();
  ASSERT_TRUE (sign_in (session, url (), MOCK_OXLI_TOKEN));
  ASSERT_TRUE (wait_idle (session));
  g_autoptr (GFile) first = nullptr;
  {
    /* Where the store of the first user lives, and that it says so. */
    g_autofree char *key = g_compute_checksum_for_string (
        G_CHECKSUM_SHA256, oxli_session_get_server_url (session), -1);
    key[16] = '\0';
    std::string dir = oxli_test_home ().data + "/oxli-desktop/accounts/" + key;
    EXPECT_EQ (oxli_test_read_file (dir + "/owner"), MOCK_OXLI_USERNAME);
    EXPECT_TRUE (g_file_test ((dir + "/sync.json").c_str (), G_FILE_TEST_EXISTS));
    std::string data = oxli_test_home ().data + "/oxli-desktop";
    // The parent folders are checked as well as the account's own. All three exist after the first
    // sign-in and sync.
    for (const std::string &made : { dir, data + "/accounts", data + "/backups" })
      {
        struct stat st;
        ASSERT_EQ (stat (made.c_str (), &st), 0) << made;
        // The mask drops the file type from the mode, leaving the permission bits: everything for
        // the owner, nothing for group or others.
        EXPECT_EQ (st.st_mode & 0777, 0700u) << made;
      }
  }
}

TEST_F (SessionCore, NewStoreWaitsForTheOldEnginesAnswer)
{
  g_settings_set_boolean (settings, "auto-sync", TRUE);
  OxliSession *session = new_session ();
  /* As if a run of an earlier account were still writing its store. */
  session->engine_calls++;
  SignalCounter finished (session, "sync-finished");

  ASSERT_TRUE (sign_in (session, url (), MOCK_OXLI_TOKEN, "device-1"));
  // The library loads without the store. Waiting for the load to finish shows that the sync which
  // would follow it is held back, with neither store nor engine in place.
  ASSERT_TRUE (oxli_test_run_until ([&] { return oxli_session_get_library_loaded (session); }));
  EXPECT_TRUE (session->store_waiting);
  EXPECT_EQ (oxli_session_get_store (session), nullptr);
  EXPECT_EQ (oxli_session_get_engine (session), nullptr);
  EXPECT_FALSE (oxli_session_get_syncing (session));

  // Answers the one call counted above. The store and engine must be there as soon as this
  // returns, so they are checked without running the main loop.
  _oxli_session_engine_call_done (session);
  ASSERT_NE (oxli_session_get_engine (session), nullptr);
  EXPECT_NE (oxli_sync_engine_get_index (oxli_session_get_engine (session)), nullptr);
  /* The sync the library load could not start runs now. */
  EXPECT_TRUE (oxli_session_get_syncing (session));
  ASSERT_TRUE (wait_idle (session));
  // One sync in all: the one held back is made up for once and not started twice.
  EXPECT_EQ (finished.count, 1u);
}

} // namespace
