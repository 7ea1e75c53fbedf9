/* The session's collection changes and favourites, against the demo
 * server: in process where a test counts requests or shapes the server,
 * as a process for a server that forbids collections. */

#include "session-fixture.h"

#include "demo-server-process.h"
#include "mock-oxli.h"
#include "oxli-error.h"

#include <chrono>
#include <string>
#include <vector>

namespace
{

// The games get ids 1 to 14. The quick-succession test adds ids 4 to 13 to a shelf holding 1 and
// 3, so with fewer than 13 games some of its lookups would find nothing.
constexpr int N_GAMES = 14;

// The server is filled before a session signs in, so a session's first load lists "Shelf", "Ada's
// picks" and "Recently added" in that order. The tests compare whole name lists, so another
// collection added here changes their expected values.
class SessionCollections : public SessionTest
{
protected:
  void SetUp () override
  {
    // The base runs first because the last line of this method writes to settings, which is
    // inherited.
    SessionTest::SetUp ();
    server = mock_oxli_new ();
    mock_oxli_add_platform (server, 1, "snes", "Super Nintendo");
    for (int id = 1; id <= N_GAMES; id++)
      {
        std::string name = "Game " + std::to_string (id);
        mock_oxli_add_rom (server, id, 1, name.c_str (), (name + ".sfc").c_str ());
      }
    // Listed as 3 then 1, so an expectation of 1 before 3 cannot be met by merely passing this
    // order on.
    gint64 shelf_games[] = { 3, 1 };
    shelf = mock_oxli_add_collection (server, "Shelf", FALSE, shelf_games, 2);
    gint64 theirs_games[] = { 5 };
    /* Another user's favourites are not this user's. */
    gint64 theirs = mock_oxli_add_collection (server, "Ada's picks", TRUE, theirs_games, 1);
    // The collection was made with the favourites flag set. If it stayed with the signed-in user,
    // the session would already have favourites and the first-mark test could not start from none.
    mock_oxli_give_collection_away (server, theirs, "ada");
    // The count of 1 takes just the first id of shelf_games, so this smart collection holds game
    // 3.
    mock_oxli_add_smart_collection (server, "Recently added", shelf_games, 1);
    g_settings_set_boolean (settings, "auto-sync", FALSE);
  }

  void TearDown () override
  {
    // The base tears down while the server still exists. g_clear_pointer then does nothing if the
    // server was not made, and leaves the field null.
    SessionTest::TearDown ();
    g_clear_pointer (&server, mock_oxli_free);
  }

  // The tests use the returned session without unreferencing it. The checks are EXPECT because
  // ASSERT cannot be used in a function that returns a value, so after a failed sign-in the test
  // still goes on with this session.
  OxliSession *signed_in ()
  {
    OxliSession *session = new_session ();
    EXPECT_TRUE (sign_in (session, mock_oxli_get_url (server), MOCK_OXLI_TOKEN, "device-1"));
    // The session's list is filled once it is idle. Tests attach their signal counters after this
    // call, which keeps the signals of the first load out of their counts.
    EXPECT_TRUE (wait_idle (session));
    return session;
  }

  /* Runs one change to its end; the result is the caller's. */
  static GAsyncResult *run (const std::function<void (GAsyncReadyCallback, gpointer)> &start)
  {
    // The callback receives the address of this variable as its data and fills it in. Null means
    // the change has not been answered yet, and it is also what the caller gets if the wait runs
    // out.
    GAsyncResult *result = nullptr;
    start (oxli_test_keep_result, &result);
    EXPECT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));
    return result;
  }

  // Takes over the reference that run() returned, and hands back a collection that the callers
  // keep in a g_autoptr. It is null when the change failed, and also when there was nothing to
  // change, so a caller that must tell these apart passes @error.
  static OxliCollection *saved (OxliSession *session, GAsyncResult *result,
                                GError **error = nullptr)
  {
    // The finish call reads the result, so the result may be released only after it.
    OxliCollection *collection = oxli_session_save_collection_finish (session, result, error);
    g_object_unref (result);
    return collection;
  }

  // Returns the first entry with this name, or null. g_list_model_get_item gives a new reference,
  // which is dropped on return, so the pointer is borrowed from the list. A caller that needs it
  // past a change to the list takes its own reference.
  static OxliCollection *entry_named (OxliSession *session, const char *name)
  {
    GListModel *list = oxli_session_get_collections (session);
    for (guint i = 0; i < g_list_model_get_n_items (list); i++)
      {
        g_autoptr (OxliCollection) entry = OXLI_COLLECTION (g_list_model_get_item (list, i));
        if (g_str_equal (oxli_collection_get_name (entry), name))
          return entry; /* the list keeps it */
      }
    return nullptr;
  }

  // The names come in list order, so comparing the whole vector checks where an entry stands as
  // well as that it exists.
  static std::vector<std::string> names (OxliSession *session)
  {
    std::vector<std::string> result;
    GListModel *list = oxli_session_get_collections (session);
    for (guint i = 0; i < g_list_model_get_n_items (list); i++)
      {
        g_autoptr (OxliCollection) entry = OXLI_COLLECTION (g_list_model_get_item (list, i));
        result.push_back (oxli_collection_get_name (entry));
      }
    return result;
  }

  // Gives the name and the ids in the server's order, such as "Shelf:1,3". A null description is
  // turned into "(none)" because a std::string cannot be built from null.
  std::string on_server (gint64 id) const
  {
    g_autofree char *text = mock_oxli_describe_collection (server, id);
    return text != nullptr ? text : "(none)";
  }

  /* Every request that changes a collection. */
  guint changes_sent () const
  {
    // Creating has one fixed path, while renaming, membership changes and deleting carry the
    // collection's id in theirs.
    guint count = mock_oxli_count_requests (server, "POST /api/collections");
    // The count covers ids 100 to 199. A change to a collection with an id outside that range
    // would be missed, and a check that nothing was sent would then pass wrongly.
    for (gint64 id = 100; id < 200; id++)
      {
        std::string path = "/api/collections/" + std::to_string (id);
        count += mock_oxli_count_requests (server, ("PUT " + path).c_str ());
        count += mock_oxli_count_requests (server, ("DELETE " + path).c_str ());
      }
    return count;
  }

  MockOxli *server = nullptr;
  gint64 shelf = -1;
};

// Three changes run one after the other on one session, and each must add exactly one
// "collections-changed", so the counter reads 1, 2 and 3.
TEST_F (SessionCollections, CreateRenameAndDeleteFollowTheServer)
{
  OxliSession *session = signed_in ();
  SignalCounter changed (session, "collections-changed");

  g_autoptr (OxliCollection) created = saved (
      session, run ([&] (auto callback, gpointer data) {
        oxli_session_create_collection_async (session, "Couch", FALSE, nullptr, callback, data);
      }));
  ASSERT_NE (created, nullptr);
  gint64 id = oxli_collection_get_id (created);
  // Compares the id the session took from the answer with the one the server holds under that
  // name.
  EXPECT_EQ (mock_oxli_find_collection (server, "Couch"), id);
  // A new collection goes to the end, even after the smart one. The rename below must keep its
  // entry at the front.
  EXPECT_EQ (names (session),
             (std::vector<std::string>{ "Shelf", "Ada's picks", "Recently added", "Couch" }));
  EXPECT_EQ (changed.count, 1u);

  // Borrowed from the list and used just to start the rename. The checks afterwards go on with the
  // returned object, since the list need not keep this one.
  OxliCollection *shelf_entry = entry_named (session, "Shelf");
  g_autoptr (OxliCollection) renamed
      = saved (session, run ([&] (auto callback, gpointer data) {
                 oxli_session_rename_collection_async (session, shelf_entry, "Top shelf", nullptr,
                                                       callback, data);
               }));
  ASSERT_NE (renamed, nullptr);
  /* Renamed in place, its games kept. */
  EXPECT_EQ (on_server (shelf), "Top shelf:1,3");
  EXPECT_EQ (names (session),
             (std::vector<std::string>{ "Top shelf", "Ada's picks", "Recently added", "Couch" }));
  EXPECT_EQ (changed.count, 2u);
  g_autoptr (GPtrArray) members = oxli_session_get_collection_roms (session, renamed);
  // Fatal, because the next two lines read the first two slots of the array directly.
  ASSERT_EQ (members->len, 2u);
  EXPECT_EQ (oxli_rom_get_id (OXLI_ROM (members->pdata[0])), 1) << "library order";
  EXPECT_EQ (oxli_rom_get_id (OXLI_ROM (members->pdata[1])), 3);

  // A delete has no collection to return, so it ends in the finish function that gives a boolean.
  // That is why saved() is not used and the result is released by hand.
  GAsyncResult *result = run ([&] (auto callback, gpointer data) {
    oxli_session_delete_collection_async (session, created, nullptr, callback, data);
  });
  g_autoptr (GError) error = nullptr;
  EXPECT_TRUE (oxli_session_collection_op_finish (session, result, &error));
  g_object_unref (result);
  EXPECT_EQ (error, nullptr);
  // The mock answers -1 for a name it does not have.
  EXPECT_EQ (mock_oxli_find_collection (server, "Couch"), -1);
  EXPECT_EQ (names (session),
             (std::vector<std::string>{ "Top shelf", "Ada's picks", "Recently added" }));
  EXPECT_EQ (changed.count, 3u);
}

TEST_F (SessionCollections, FirstFavouriteMakesFavourites)
{
  OxliSession *session = signed_in ();
  OxliRom *rom = oxli_session_find_rom (session, 2);
  // "Ada's picks" does carry the favourites flag, so the session must look at the owner as well as
  // the flag.
  EXPECT_EQ (oxli_session_get_favorites (session), nullptr) << "Ada's picks are not ours";
  SignalCounter changed (session, "collections-changed");

  g_autoptr (OxliCollection) favorites
      = saved (session, run ([&] (auto callback, gpointer data) {
                 oxli_session_set_favorite_async (session, rom, TRUE, nullptr, callback, data);
               }));

  // Fatal, since the lines below read the name and id of this object.
  ASSERT_NE (favorites, nullptr);
  EXPECT_STREQ (oxli_collection_get_name (favorites), "Favourites");
  EXPECT_TRUE (oxli_collection_is_favorite (favorites));
  EXPECT_EQ (on_server (oxli_collection_get_id (favorites)), "Favourites:2");
  /* Appended after the smart collections; once made, once with the game. */
  EXPECT_EQ (names (session),
             (std::vector<std::string>{ "Shelf", "Ada's picks", "Recently added", "Favourites" }));
  EXPECT_EQ (changed.count, 2u);
  // Compares pointers: the favourites are the very object in the list and not a second copy that
  // could fall behind it.
  EXPECT_EQ (oxli_session_get_favorites (session), entry_named (session, "Favourites"));
  EXPECT_TRUE (oxli_session_is_favorite (session, rom));
  // Game 5 is in "Ada's picks", so this would be true if another user's favourites counted.
  EXPECT_FALSE (oxli_session_is_favorite (session, oxli_session_find_rom (session, 5)));
}

TEST_F (SessionCollections, UnmarkingWithoutFavouritesSendsNothing)
{
  OxliSession *session = signed_in ();
  SignalCounter changed (session, "collections-changed");

  GAsyncResult *result = run ([&] (auto callback, gpointer data) {
    oxli_session_set_favorite_async (session, oxli_session_find_rom (session, 2), FALSE, nullptr,
                                     callback, data);
  });
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliCollection) favorites = saved (session, result, &error);

  // Null without an error is a success with nothing to show for it. A caller of this change cannot
  // take a null collection alone as a failure.
  EXPECT_EQ (error, nullptr);
  EXPECT_EQ (favorites, nullptr);
  EXPECT_EQ (changes_sent (), 0u);
  EXPECT_EQ (changed.count, 0u);
}

TEST_F (SessionCollections, MembershipSendsTheListLessAndThenWithTheGame)
{
  // The field sent is the id list the server must hold afterwards, in order. The order matters
  // because it shows how the session built the list.
  struct Case
  {
    gint64 rom;
    gboolean member;
    const char *sent;
    const char *why;
  };
  // Each list is built from 1,3 by taking the game out and then, for a new member, adding it at
  // the end. With game 1 that leaves 3 and gives "3,1"; with game 2 nothing is taken out and the
  // result is "1,3,2".
  constexpr Case cases[] = {
    { 2, TRUE, "1,3,2", "a new member is appended" },
    { 1, TRUE, "3,1", "a member added again moves to the end" },
    { 2, FALSE, "1,3", "removing a game that is no member sends the list unchanged" },
    { 3, FALSE, "1", "a member is removed" },
  };
  /* Each case on a collection of its own holding 1 and 3; the session
   * keeps a collection's ids sorted. */
  std::vector<gint64> ids;
  // The collections must exist before the sign-in below, because the session learns of them from
  // its first load. The ids are stored by case index for the later look at the server.
  for (guint i = 0; i < G_N_ELEMENTS (cases); i++)
    {
      gint64 games[] = { 1, 3 };
      std::string name = "Case " + std::to_string (i);
      ids.push_back (mock_oxli_add_collection (server, name.c_str (), FALSE, games, 2));
    }
  OxliSession *session = signed_in ();

  for (guint i = 0; i < G_N_ELEMENTS (cases); i++)
    {
      const Case &c = cases[i];
      std::string name = "Case " + std::to_string (i);
      // Looked up again in every pass, as earlier cases have changed the list.
      OxliCollection *collection = entry_named (session, name.c_str ());
      ASSERT_NE (collection, nullptr);
      g_autoptr (OxliCollection) result
          = saved (session, run ([&] (auto callback, gpointer data) {
                     oxli_session_set_in_collection_async (session, collection,
                                                           oxli_session_find_rom (session, c.rom),
                                                           c.member, nullptr, callback, data);
                   }));
      ASSERT_NE (result, nullptr) << c.why;
      EXPECT_EQ (on_server (ids[i]), name + ":" + c.sent) << c.why;
      // A pointer comparison: after the change the list must hold the same object that the caller
      // was given.
      EXPECT_EQ (entry_named (session, name.c_str ()), result) << c.why;
      EXPECT_EQ (oxli_collection_contains (result, c.rom), c.member) << c.why;
    }
}

TEST_F (SessionCollections, GamesAddedInQuickSuccessionAllStay)
{
  OxliSession *session = signed_in ();
  /* Every change starts from the collection as the list had it before
   * any of them was answered. */
  OxliCollection *stale = entry_named (session, "Shelf");
  // The answers may replace the entry in the list, so the test holds its own reference while the
  // ten changes still start from this object.
  g_object_ref (stale);
  constexpr int N_ADDED = 10;
  // Sized in advance and not resized afterwards, because the callbacks hold the addresses of its
  // slots.
  std::vector<GAsyncResult *> results (N_ADDED, nullptr);
  guint before = changes_sent ();

  auto begin = std::chrono::steady_clock::now ();
  // Adds games 4 to 13. The main loop does not run between these calls, so all ten are started
  // before an answer can be handled.
  for (int i = 0; i < N_ADDED; i++)
    oxli_session_set_in_collection_async (session, stale, oxli_session_find_rom (session, i + 4),
                                          TRUE, nullptr, oxli_test_keep_result, &results[i]);
  // Done when every slot is filled, in whatever order the answers come.
  ASSERT_TRUE (oxli_test_run_until ([&] {
    for (GAsyncResult *result : results)
      if (result == nullptr)
        return false;
    return true;
  }));
  auto took = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now () - begin);

  // Membership changes also accept the boolean finish function, which suits a caller that has no
  // use for the returned collection.
  for (GAsyncResult *result : results)
    {
      g_autoptr (GError) error = nullptr;
      EXPECT_TRUE (oxli_session_collection_op_finish (session, result, &error));
      EXPECT_EQ (error, nullptr);
      g_object_unref (result);
    }
  g_object_unref (stale);
  // The two old games and the ten new ones make 12. If each change sent the stale list plus its
  // own game, the last one would win and leave three, such as 1,3,13.
  EXPECT_EQ (on_server (shelf), "Shelf:1,3,4,5,6,7,8,9,10,11,12,13");
  EXPECT_EQ (oxli_collection_get_n_roms (entry_named (session, "Shelf")), 12u);
  guint sent = changes_sent () - before;
  // One request per game: the changes are neither merged nor sent twice.
  EXPECT_EQ (sent, static_cast<guint> (N_ADDED));
  // The time is printed for information and no limit is checked.
  g_printerr ("%d games added in quick succession: %u requests, %.1f ms\n", N_ADDED, sent,
              took.count ());
}

TEST_F (SessionCollections, TwoQuickFirstMarksMakeOneFavourites)
{
  OxliSession *session = signed_in ();
  GAsyncResult *first = nullptr;
  GAsyncResult *second = nullptr;

  // Both marks start before the main loop runs again, so neither finds existing favourites. The
  // second must still end up in the collection that the first one makes.
  oxli_session_set_favorite_async (session, oxli_session_find_rom (session, 2), TRUE, nullptr,
                                   oxli_test_keep_result, &first);
  oxli_session_set_favorite_async (session, oxli_session_find_rom (session, 4), TRUE, nullptr,
                                   oxli_test_keep_result, &second);
  ASSERT_TRUE (oxli_test_run_until ([&] { return first != nullptr && second != nullptr; }));

  g_autoptr (OxliCollection) one = saved (session, first);
  g_autoptr (OxliCollection) two = saved (session, second);
  ASSERT_NE (one, nullptr);
  ASSERT_NE (two, nullptr);
  // Compares ids and not pointers, because the second change may return a newer object for the
  // same collection.
  EXPECT_EQ (oxli_collection_get_id (one), oxli_collection_get_id (two));
  // A single create shows that the second mark did not make favourites of its own.
  EXPECT_EQ (mock_oxli_count_requests (server, "POST /api/collections"), 1u);
  // The games stand in the order of the calls, so neither mark overwrote the other.
  EXPECT_EQ (on_server (oxli_collection_get_id (one)), "Favourites:2,4");
  EXPECT_EQ (names (session),
             (std::vector<std::string>{ "Shelf", "Ada's picks", "Recently added", "Favourites" }));
  EXPECT_TRUE (oxli_session_is_favorite (session, oxli_session_find_rom (session, 2)));
  EXPECT_TRUE (oxli_session_is_favorite (session, oxli_session_find_rom (session, 4)));
}

TEST_F (SessionCollections, NoChangeLeavesWhileNotConnected)
{
  // The ways to lose the connection are lambdas without captures, which is what lets them be
  // stored as plain function pointers.
  struct Case
  {
    void (*disconnect) (OxliSession *session);
    const char *why;
  };
  const Case cases[] = {
    { [] (OxliSession *session) {
       // Only the session's state changes here. The mock server is still running and would count a
       // request that slipped through.
       _oxli_session_set_state (session, OXLI_SESSION_OFFLINE, "The server did not answer");
     },
      "offline: the client stays, the server is out of reach" },
    { [] (OxliSession *session) { oxli_session_sign_out (session); }, "signed out: no client" },
  };
  using Start = std::function<void (OxliSession *, OxliCollection *, OxliRom *, GAsyncReadyCallback,
                                    gpointer)>;
  // All five take the same arguments so that one loop can run them; an operation leaves the ones
  // it does not need unnamed.
  const Start operations[] = {
    [] (OxliSession *s, OxliCollection *, OxliRom *, GAsyncReadyCallback cb, gpointer d) {
      oxli_session_create_collection_async (s, "Couch", FALSE, nullptr, cb, d);
    },
    [] (OxliSession *s, OxliCollection *c, OxliRom *, GAsyncReadyCallback cb, gpointer d) {
      oxli_session_rename_collection_async (s, c, "Top shelf", nullptr, cb, d);
    },
    [] (OxliSession *s, OxliCollection *c, OxliRom *r, GAsyncReadyCallback cb, gpointer d) {
      oxli_session_set_in_collection_async (s, c, r, TRUE, nullptr, cb, d);
    },
    [] (OxliSession *s, OxliCollection *, OxliRom *r, GAsyncReadyCallback cb, gpointer d) {
      oxli_session_set_favorite_async (s, r, TRUE, nullptr, cb, d);
    },
    [] (OxliSession *s, OxliCollection *c, OxliRom *, GAsyncReadyCallback cb, gpointer d) {
      oxli_session_delete_collection_async (s, c, nullptr, cb, d);
    },
  };

  for (const Case &c : cases)
    {
      // A new session per case, as the one before was left offline or signed out.
      OxliSession *session = signed_in ();
      // The collection and the game are referenced before the connection is cut, so they stay
      // valid whatever signing out does to the session's lists.
      g_autoptr (OxliCollection) collection
          = OXLI_COLLECTION (g_object_ref (entry_named (session, "Shelf")));
      g_autoptr (OxliRom) rom = OXLI_ROM (g_object_ref (oxli_session_find_rom (session, 2)));
      c.disconnect (session);
      // Taken after the disconnect, so that the difference covers the five operations alone.
      guint before = changes_sent ();

      for (const Start &start : operations)
        {
          GAsyncResult *result = run ([&] (GAsyncReadyCallback callback, gpointer data) {
            start (session, collection, rom, callback, data);
          });
          g_autoptr (GError) error = nullptr;
          // All five kinds of change end in this one finish function here, creating and renaming
          // included.
          EXPECT_FALSE (oxli_session_collection_op_finish (session, result, &error)) << c.why;
          g_object_unref (result);
          EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_NETWORK)) << c.why;
          // A missing error has already failed the check above; this guard keeps the test from
          // reading a message through null.
          if (error != nullptr)
            {
              EXPECT_STREQ (error->message,
                            "Collections can only be changed while connected to the server");
            }
        }
      EXPECT_EQ (changes_sent (), before) << c.why;
    }
}

TEST_F (SessionCollections, RefusedChangeLeavesTheList)
{
  OxliSession *session = signed_in ();
  std::vector<std::string> before = names (session);
  OxliCollection *collection = entry_named (session, "Shelf");
  SignalCounter changed (session, "collections-changed");
  // Switched on after the sign-in, so the list is already loaded and it is the change that meets
  // the refusal.
  mock_oxli_set_collections_forbidden (server, TRUE);

  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliCollection) result
      = saved (session, run ([&] (auto callback, gpointer data) {
                 oxli_session_set_in_collection_async (session, collection,
                                                       oxli_session_find_rom (session, 2), TRUE,
                                                       nullptr, callback, data);
               }),
               &error);

  EXPECT_EQ (result, nullptr);
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_FORBIDDEN));
  EXPECT_EQ (names (session), before);
  // A pointer comparison. A new object with equal contents would fail it.
  EXPECT_EQ (entry_named (session, "Shelf"), collection) << "the entry was not replaced";
  EXPECT_EQ (changed.count, 0u);
}

TEST_F (SessionCollections, ServerWithoutCollectionsRefusesACreate)
{
  // This test signs in to a separate server process, configured through its environment. The mock
  // that the fixture made is left unused.
  OxliDemoServerProcess demo ({ { "DEMO_NO_COLLECTIONS", "1" } });
  // Fatal, because without an address there is nothing to sign in to.
  ASSERT_FALSE (demo.base_url ().empty ());
  OxliSession *session = new_session ();
  ASSERT_TRUE (sign_in (session, demo.base_url (), MOCK_OXLI_TOKEN));
  ASSERT_TRUE (wait_idle (session));
  SignalCounter changed (session, "collections-changed");

  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliCollection) result = saved (
      session, run ([&] (auto callback, gpointer data) {
        oxli_session_create_collection_async (session, "Couch", FALSE, nullptr, callback, data);
      }),
      &error);

  EXPECT_EQ (result, nullptr);
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_FORBIDDEN));
  // The list was empty after the load, and the refused create must not leave an entry for a
  // collection that the server does not have.
  EXPECT_EQ (g_list_model_get_n_items (oxli_session_get_collections (session)), 0u);
  EXPECT_EQ (changed.count, 0u);
}

// The caller owns the returned collection; the parsed node is freed on return. @json must hold a
// JSON object, since a parse error is not collected here and the check below covers just the step
// from object to collection.
OxliCollection *
collection_from (const char *json)
{
  g_autoptr (JsonNode) node = json_from_string (json, nullptr);
  g_autoptr (GError) error = nullptr;
  OxliCollection *collection = oxli_collection_new_from_json (json_node_get_object (node), &error);
  EXPECT_EQ (error, nullptr) << json;
  return collection;
}

TEST_F (SessionCollections, OwnershipAndEditing)
{
  // Owned and editable are separate columns because they can differ: a smart collection may be the
  // user's own and still not be editable.
  struct Case
  {
    const char *collection;
    bool signed_in;
    gboolean owned;
    gboolean editable;
    const char *why;
  };
  // The rows with a signed-in session depend on the mock account having exactly the user name
  // written in the second row. The fourth row differs from it by one capital letter and must not
  // match.
  constexpr Case cases[] = {
    { R"({"id":1,"name":"A","rom_ids":[]})", true, TRUE, TRUE,
      "a collection without an owner is anyone's" },
    { R"({"id":1,"name":"A","owner_username":"zandrel","rom_ids":[]})", true, TRUE, TRUE,
      "the user's own" },
    { R"({"id":1,"name":"A","owner_username":"ada","rom_ids":[]})", true, FALSE, FALSE,
      "another user's" },
    { R"({"id":1,"name":"A","owner_username":"Zandrel","rom_ids":[]})", true, FALSE, FALSE,
      "owners are compared exactly" },
    { R"({"id":1,"name":"A","owner_username":"ada","rom_ids":[]})", false, TRUE, TRUE,
      "without a known user name nothing can be told apart" },
    { R"({"id":1,"name":"A","owner_username":"zandrel","is_smart":true,"rom_ids":[]})", true, TRUE,
      FALSE, "a smart collection is never editable" },
  };
  OxliSession *signed_in_session = signed_in ();
  // Not signed in, so it has no user name to compare with. The same JSON that is another user's in
  // the third row counts as owned here.
  OxliSession *unknown = new_session ();

  for (const Case &c : cases)
    {
      g_autoptr (OxliCollection) collection = collection_from (c.collection);
      OxliSession *session = c.signed_in ? signed_in_session : unknown;
      EXPECT_EQ (oxli_session_owns_collection (session, collection), c.owned) << c.why;
      EXPECT_EQ (oxli_session_can_edit_collection (session, collection), c.editable) << c.why;
    }
}

} // namespace
