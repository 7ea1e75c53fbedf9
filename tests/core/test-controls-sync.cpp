/*
 * Drives the controls sync end to end: client requests go over HTTP to a test server that answers
 * from an in-memory list of collections, and the tests then look at both sides. A Computer holds
 * one set of bindings, a backup folder and the two baselines from its last successful sync, which
 * it passes into the next one; several Computers on one CollectionServer act as several machines
 * sharing an account. A typical test binds, syncs and compares the outcome with the stored
 * description, the baselines and the backups. The order of syncs matters, because an outcome
 * depends on what that computer recorded before.
 */
#include "oxli-client.h"
#include "oxli-controls-sync.h"
#include "oxli-error.h"

#include "oxli-test.h"
#include "oxli-test-http-server.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{

/* The collection routes of the server, kept in memory behind the test
 * HTTP server. */
class CollectionServer
{
public:
  // add() fills this by position, so id, name, description and owner must stay the first four
  // fields, in this order.
  struct Collection
  {
    gint64 id;
    std::string name;
    std::string description;
    // Left empty it is sent as a JSON null, which lets a test have the server name no owner.
    std::optional<std::string> owner;
    bool is_public = false;
    bool is_smart = false;
    std::vector<gint64> rom_ids;
  };

  std::vector<Collection> collections;
  std::string user = "alice";
  // A value other than 200 makes the list route, or with the next field the update route, refuse
  // with that status before anything is changed or counted.
  guint list_status = 200;
  guint update_status = 200;
  // Counts POST requests only; a collection that a test places with add() does not show up here.
  int creates = 0;
  int updates = 0;

  // The handler captures this, so the object must stay where it was built while the server can
  // still answer.
  CollectionServer ()
  {
    http_.set_handler ([this] (const OxliTestRequest &request) { return answer (request); });
  }

  std::string url () const { return http_.url (); }

  // The new collection belongs to the current user, which by default is also the name a Computer
  // uses. The reference points into the vector, so use it at once: a later add() may move the
  // elements.
  Collection &add (const std::string &name, const std::string &description)
  {
    collections.push_back ({ next_id_++, name, description, user });
    return collections.back ();
  }

  // Looks the store up by name and gives null while there is none. The pointer goes stale as soon
  // as collections are added or cleared.
  Collection *store ()
  {
    for (auto &c : collections)
      if (c.name == "Oxli Desktop settings")
        return &c;
    return nullptr;
  }

private:
  OxliTestServer http_;
  gint64 next_id_ = 10;

  static std::string to_json (const Collection &c)
  {
    g_autoptr (JsonBuilder) b = json_builder_new ();
    json_builder_begin_object (b);
    json_builder_set_member_name (b, "id");
    json_builder_add_int_value (b, c.id);
    json_builder_set_member_name (b, "name");
    json_builder_add_string_value (b, c.name.c_str ());
    json_builder_set_member_name (b, "description");
    json_builder_add_string_value (b, c.description.c_str ());
    json_builder_set_member_name (b, "owner_username");
    if (c.owner)
      json_builder_add_string_value (b, c.owner->c_str ());
    else
      json_builder_add_null_value (b);
    json_builder_set_member_name (b, "is_public");
    json_builder_add_boolean_value (b, c.is_public);
    json_builder_set_member_name (b, "is_smart");
    json_builder_add_boolean_value (b, c.is_smart);
    json_builder_set_member_name (b, "rom_ids");
    json_builder_begin_array (b);
    for (auto id : c.rom_ids)
      json_builder_add_int_value (b, id);
    json_builder_end_array (b);
    json_builder_end_object (b);
    g_autoptr (JsonNode) root = json_builder_get_root (b);
    g_autofree char *text = json_to_string (root, FALSE);
    return text;
  }

  static OxliTestReply refusal (guint status)
  {
    return OxliTestReply::json (status, R"({"detail": "Refused by the test"})");
  }

  // Gives an empty string for a missing part as well as for an empty one; where the difference
  // matters, ask request.part() first.
  static std::string field (const OxliTestRequest &request, const char *name)
  {
    auto part = request.part (name);
    return part ? part->body : "";
  }

  // Tries the list, create and update routes in turn. Whatever matches none of them, including an
  // update for an id that is not in the list, ends in the 404 at the bottom.
  OxliTestReply answer (const OxliTestRequest &request)
  {
    if (request.method == "GET" && request.path == "/api/collections")
      {
        if (list_status != 200)
          return refusal (list_status);
        std::string list = "[";
        // The list starts as "[", with size 1, so the first collection gets no comma and the later
        // ones do.
        for (const auto &c : collections)
          list += (list.size () > 1 ? "," : "") + to_json (c);
        return OxliTestReply::json (200, list + "]");
      }

    // Creation carries its flags in the query, so the path is matched up to the question mark. The
    // list route above compares the whole path and would not accept a query.
    if (request.method == "POST" && g_str_has_prefix (request.path.c_str (), "/api/collections?"))
      {
        EXPECT_NE (request.path.find ("is_public=false"), std::string::npos);
        EXPECT_NE (request.path.find ("is_favorite=false"), std::string::npos);
        creates++;
        return OxliTestReply::json (
            200, to_json (add (field (request, "name"), field (request, "description"))));
      }

    gint64 id;
    // The number is read from behind the prefix and the rest of the path is ignored. id has a
    // value only once sscanf returned 1, which is why the loop hangs on this condition.
    if (request.method == "PUT"
        && sscanf (request.path.c_str (), "/api/collections/%" G_GINT64_FORMAT, &id) == 1)
      for (auto &c : collections)
        if (c.id == id)
          {
            if (update_status != 200)
              return refusal (update_status);
            // The sync has to send rom_ids with an update even though this server does not store
            // them.
            EXPECT_NE (request.part ("rom_ids"), nullptr);
            // A part that was not sent leaves the stored value alone, while one sent empty clears
            // it.
            if (request.part ("name"))
              c.name = field (request, "name");
            if (request.part ("description"))
              c.description = field (request, "description");
            updates++;
            return OxliTestReply::json (200, to_json (c));
          }

    return refusal (404);
  }
};

/* One computer signed in to the account: its bindings, its backups and
 * the baselines it recorded, as the session keeps them. */
struct Computer
{
  OxliClient *client;
  std::string username;
  OxliControls *controls = oxli_controls_new ();
  // Must be declared before backups, whose initializer already uses its path. It is also destroyed
  // after the destructor body has released the objects.
  OxliTempDir home;
  GFile *backups = g_file_new_for_path ((home.path () + "/backups/controls").c_str ());
  // Empty until a sync reports a value, and then handed to the sync as null, which stands for
  // never having synced.
  std::optional<std::string> baseline_local, baseline_server;
  guint keep = 10;

  Computer (const CollectionServer &server, const char *user = "alice")
      : client (oxli_client_new (server.url ().c_str ())), username (user)
  {
    oxli_client_set_token (client, "secret");
  }

  ~Computer ()
  {
    g_object_unref (backups);
    g_object_unref (controls);
    g_object_unref (client);
  }

  // Runs one whole sync and blocks until its callback has delivered a result. Any outcome but a
  // failure replaces both baselines with what the finish call returned, null included; a failure
  // leaves them as they were. A caller that passes error owns what it receives.
  OxliControlsSyncResult sync (OxliControlsSyncChoice choice = OXLI_CONTROLS_SYNC_ASK,
                               GError **error = nullptr, GCancellable *cancellable = nullptr)
  {
    GAsyncResult *result = nullptr;
    oxli_controls_sync_async (client, controls, username.c_str (),
                              baseline_local ? baseline_local->c_str () : nullptr,
                              baseline_server ? baseline_server->c_str () : nullptr, choice,
                              backups, keep, cancellable, oxli_test_keep_result, &result);
    // The sync completes on the main context, so the loop has to be run here; result is set by the
    // callback through the pointer passed above.
    EXPECT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));

    g_autofree char *local = nullptr;
    g_autofree char *server = nullptr;
    g_autoptr (GError) local_error = nullptr;
    auto outcome = oxli_controls_sync_finish (client, result, &local, &server, &local_error);
    g_object_unref (result);
    if (outcome == OXLI_CONTROLS_SYNC_FAILED)
      {
        EXPECT_NE (local_error, nullptr);
        if (error)
          *error = g_steal_pointer (&local_error);
        return outcome;
      }
    EXPECT_EQ (local_error, nullptr);
    baseline_local = local ? std::optional<std::string> (local) : std::nullopt;
    baseline_server = server ? std::optional<std::string> (server) : std::nullopt;
    return outcome;
  }

  // Binds for player 1; a null platform means the bindings used by default. A text that does not
  // parse fails the test but only leaves this helper, so the caller carries on.
  void bind (OxliControlAction action, const char *text, const char *platform = nullptr)
  {
    OxliPadInput input;
    ASSERT_TRUE (oxli_pad_input_from_string (text, &input));
    oxli_controls_set (controls, 1, platform, action, input);
  }

  std::string get (OxliControlAction action, const char *platform = nullptr)
  {
    g_autofree char *text
        = oxli_pad_input_to_string (oxli_controls_get (controls, 1, platform, action));
    return text;
  }

  // Returns every name in the folder, not just backups. Backup names begin with their date and
  // time, so sorting puts the oldest first. A folder that cannot be opened, as before the first
  // backup, counts as empty.
  std::vector<std::string> backup_files ()
  {
    std::vector<std::string> names;
    g_autoptr (GDir) dir = g_dir_open (g_file_peek_path (backups), 0, nullptr);
    if (dir == nullptr)
      return names;
    while (const char *name = g_dir_read_name (dir))
      names.emplace_back (name);
    std::sort (names.begin (), names.end ());
    return names;
  }

  // Reads the i-th file in name order and gives an empty string when there are not that many.
  std::string backup (size_t i)
  {
    auto names = backup_files ();
    if (i >= names.size ())
      return "";
    return oxli_test_read_file (std::string (g_file_peek_path (backups)) + "/" + names[i]);
  }
};

} // namespace

// With default bindings and no store there is nothing to share, so the sync neither creates a
// collection nor records a baseline.
TEST (ControlsSync, UntouchedBindingsCreateNoStore)
{
  CollectionServer server;
  Computer first (server);

  EXPECT_EQ (first.sync (), OXLI_CONTROLS_SYNC_UNCHANGED);
  EXPECT_TRUE (server.collections.empty ());
  EXPECT_FALSE (first.baseline_local);
  EXPECT_FALSE (first.baseline_server);
}

TEST (ControlsSync, BindingsTravelBetweenComputers)
{
  CollectionServer server;
  server.add ("Favourites", "");
  Computer first (server), second (server);

  first.bind (OXLI_ACTION_A, "paddle1");
  first.bind (OXLI_ACTION_B, "paddle2", "n64");
  EXPECT_EQ (first.sync (), OXLI_CONTROLS_SYNC_UPLOADED);
  ASSERT_NE (server.store (), nullptr);
  EXPECT_EQ (server.creates, 1);
  // After an upload both sides hold the same bindings, hence equal baselines; the next sync sees
  // no change on either side. Creating a store replaces nothing, so no backup is made.
  EXPECT_EQ (first.baseline_local, first.baseline_server);
  EXPECT_TRUE (first.backup_files ().empty ());
  EXPECT_EQ (first.sync (), OXLI_CONTROLS_SYNC_UNCHANGED);

  const std::string description = server.store ()->description;
  EXPECT_TRUE (g_str_has_prefix (description.c_str (),
                                 "{\"oxli-desktop-settings\":1,\"about\":\"Oxli Desktop keeps "))
      << description;
  EXPECT_EQ (description.find ("controllers"), std::string::npos);

  // The chosen pad belongs to one computer: it survives the download and never reaches the server
  // text, yet the backup made before the download does include it.
  OxliPadDevice pad = { (char *)"0300beef", nullptr, (char *)"Living Room Pad" };
  oxli_controls_set_device (second.controls, 1, &pad);
  EXPECT_EQ (second.sync (), OXLI_CONTROLS_SYNC_DOWNLOADED);
  EXPECT_EQ (second.get (OXLI_ACTION_A), "paddle1");
  EXPECT_EQ (second.get (OXLI_ACTION_B, "n64"), "paddle2");
  ASSERT_NE (oxli_controls_get_device (second.controls, 1), nullptr);
  EXPECT_EQ (server.store ()->description.find ("Living Room"), std::string::npos);
  EXPECT_EQ (server.store ()->description, description);
  EXPECT_EQ (second.backup_files ().size (), 1u);
  EXPECT_NE (second.backup (0).find ("Living Room Pad"), std::string::npos);

  // Dropping the pad is not a change of bindings, so there is nothing to upload.
  oxli_controls_set_device (second.controls, 1, nullptr);
  EXPECT_EQ (second.sync (), OXLI_CONTROLS_SYNC_UNCHANGED);

  second.bind (OXLI_ACTION_A, "touchpad");
  EXPECT_EQ (second.sync (), OXLI_CONTROLS_SYNC_UPLOADED);
  // Still one creation: the second computer updated the collection that the first one made.
  EXPECT_EQ (server.creates, 1);
  EXPECT_EQ (first.sync (), OXLI_CONTROLS_SYNC_DOWNLOADED);
  EXPECT_EQ (first.get (OXLI_ACTION_A), "touchpad");
}

TEST (ControlsSync, DefaultsAfterASyncAreUploaded)
{
  CollectionServer server;
  Computer first (server), second (server);

  first.bind (OXLI_ACTION_A, "paddle1");
  ASSERT_EQ (first.sync (), OXLI_CONTROLS_SYNC_UPLOADED);
  ASSERT_EQ (second.sync (), OXLI_CONTROLS_SYNC_DOWNLOADED);

  // Bindings at their defaults are uploaded here, unlike on a computer that never synced, because
  // they differ from the recorded baseline. Without this the other computer would keep paddle1.
  oxli_controls_reset_all (first.controls, 1, nullptr);
  EXPECT_EQ (first.sync (), OXLI_CONTROLS_SYNC_UPLOADED);
  EXPECT_EQ (second.sync (), OXLI_CONTROLS_SYNC_DOWNLOADED);
  EXPECT_FALSE (oxli_controls_is_overridden (second.controls, 1, nullptr, OXLI_ACTION_A));
}

// Brings both computers to the same state, then changes the A button on each and uploads only the
// first. The server now has paddle1 while second has paddle2 and baselines that match neither. The
// download in SetUp already left one backup in second's folder, so a backup made by a test is
// number 1, not 0.
class ControlsSyncConflict : public testing::Test
{
protected:
  CollectionServer server;
  Computer first{ server }, second{ server };
  std::string stored;

  void SetUp () override
  {
    first.bind (OXLI_ACTION_X, "paddle3");
    ASSERT_EQ (first.sync (), OXLI_CONTROLS_SYNC_UPLOADED);
    ASSERT_EQ (second.sync (), OXLI_CONTROLS_SYNC_DOWNLOADED);
    first.bind (OXLI_ACTION_A, "paddle1");
    second.bind (OXLI_ACTION_A, "paddle2");
    ASSERT_EQ (first.sync (), OXLI_CONTROLS_SYNC_UPLOADED);
    stored = server.store ()->description;
  }
};

// Asking must not settle anything: if a conflict moved the baselines, the second sync would no
// longer report it and one side could be overwritten unseen.
TEST_F (ControlsSyncConflict, AskingReportsItEveryTime)
{
  auto baselines = std::make_pair (second.baseline_local, second.baseline_server);
  for (int i = 0; i < 2; i++)
    {
      EXPECT_EQ (second.sync (), OXLI_CONTROLS_SYNC_CONFLICT);
      EXPECT_EQ (std::make_pair (second.baseline_local, second.baseline_server), baselines);
    }
  EXPECT_EQ (second.get (OXLI_ACTION_A), "paddle2");
  EXPECT_EQ (server.store ()->description, stored);
}

TEST_F (ControlsSyncConflict, KeepingLocalBacksUpTheServerCopy)
{
  EXPECT_EQ (second.sync (OXLI_CONTROLS_SYNC_KEEP_LOCAL), OXLI_CONTROLS_SYNC_UPLOADED);
  auto files = second.backup_files ();
  ASSERT_EQ (files.size (), 2u);
  EXPECT_TRUE (g_str_has_suffix (files[1].c_str (), "-server.json"));
  // The backup is taken from the server text as it stood, so it must occur in it character for
  // character.
  EXPECT_NE (stored.find (second.backup (1)), std::string::npos);
  EXPECT_NE (second.backup (1).find ("paddle1"), std::string::npos);

  GStatBuf st;
  ASSERT_EQ (
      g_stat ((std::string (g_file_peek_path (second.backups)) + "/" + files[1]).c_str (), &st), 0);
  // Only the owner may read or write a backup.
  EXPECT_EQ (st.st_mode & 0777, 0600u);

  EXPECT_EQ (first.sync (), OXLI_CONTROLS_SYNC_DOWNLOADED);
  EXPECT_EQ (first.get (OXLI_ACTION_A), "paddle2");
}

// The mirror case: the local bindings are about to be replaced, so they are what goes into the
// backup.
TEST_F (ControlsSyncConflict, KeepingServerDownloads)
{
  EXPECT_EQ (second.sync (OXLI_CONTROLS_SYNC_KEEP_SERVER), OXLI_CONTROLS_SYNC_DOWNLOADED);
  EXPECT_EQ (second.get (OXLI_ACTION_A), "paddle1");
  EXPECT_EQ (second.sync (), OXLI_CONTROLS_SYNC_UNCHANGED);
  auto files = second.backup_files ();
  ASSERT_EQ (files.size (), 2u);
  EXPECT_TRUE (g_str_has_suffix (files[1].c_str (), "-local.json"));
  EXPECT_NE (second.backup (1).find ("\"paddle2\""), std::string::npos);
}

// Without baselines the sync cannot tell which side is newer, so two differing sets of bindings
// are a conflict even on a first sync.
TEST (ControlsSync, DifferentBindingsThatNeverSyncedConflict)
{
  CollectionServer server;
  Computer first (server), second (server);
  first.bind (OXLI_ACTION_A, "paddle1");
  second.bind (OXLI_ACTION_A, "paddle2");
  ASSERT_EQ (first.sync (), OXLI_CONTROLS_SYNC_UPLOADED);
  EXPECT_EQ (second.sync (), OXLI_CONTROLS_SYNC_CONFLICT);
  EXPECT_FALSE (second.baseline_server);
}

// A missing store is not taken as a reset to defaults: the bindings go up again into a new
// collection, although nothing changed locally since the last sync.
TEST (ControlsSync, DeletedStoreIsMadeAgain)
{
  CollectionServer server;
  Computer first (server);
  first.bind (OXLI_ACTION_A, "paddle1");
  ASSERT_EQ (first.sync (), OXLI_CONTROLS_SYNC_UPLOADED);
  server.collections.clear ();
  EXPECT_EQ (first.sync (), OXLI_CONTROLS_SYNC_UPLOADED);
  EXPECT_EQ (server.creates, 2);
  EXPECT_EQ (first.sync (), OXLI_CONTROLS_SYNC_UNCHANGED);
}

TEST (ControlsSync, UnreadableStoreIsOverwrittenAfterABackup)
{
  struct Case
  {
    const char *description;
    bool backed_up;
  };
  // These stores are found by name or by their marker key but hold no usable bindings. Any text is
  // saved before it is overwritten; an empty description has nothing to lose.
  const Case cases[] = {
    { "", false },
    { "my notes", true },
    { "{\"oxli-desktop-settings\":1}", true },
    { "{\"oxli-desktop-settings\":1,\"controls\":{\"default\":{\"a\":\"nonsense\"}}}", true },
    { "{\"oxli-desktop-settings\":1,\"controls\":[]}", true },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.description);
      CollectionServer server;
      gint64 id = server.add ("Oxli Desktop settings", c.description).id;
      Computer first (server);
      first.bind (OXLI_ACTION_A, "paddle4");

      // Kept outside the if so that the expectation is still alive during the sync below; of these
      // cases only the one with an unknown input name logs the message.
      std::optional<OxliExpectLog> unreadable;
      if (strstr (c.description, "nonsense"))
        unreadable.emplace ("oxli-controls-sync", G_LOG_LEVEL_MESSAGE, "cannot be read");
      EXPECT_EQ (first.sync (), OXLI_CONTROLS_SYNC_UPLOADED);
      ASSERT_EQ (server.collections.size (), 1u);
      // The collection found is reused, so its id stays and no second one appears.
      EXPECT_EQ (server.collections[0].id, id);
      EXPECT_NE (server.collections[0].description.find ("\"a\":\"paddle4\""), std::string::npos);
      auto files = first.backup_files ();
      ASSERT_EQ (files.size (), c.backed_up ? 1u : 0u);
      if (c.backed_up)
        {
          EXPECT_EQ (first.backup (0), c.description);
        }
    }
}

TEST (ControlsSync, StoreFromANewerProgramIsLeftAlone)
{
  // The first text has a newer marker number, the second a known marker with newer controls. Both
  // are refused even when told to keep the local side, since overwriting would destroy what this
  // program cannot read.
  for (const char *description :
       { "{\"oxli-desktop-settings\":2,\"controls\":{\"version\":9}}",
         "{\"oxli-desktop-settings\":1,\"controls\":{\"version\":3,\"default\":{}}}" })
    {
      CollectionServer server;
      server.add ("Oxli Desktop settings", description);
      Computer first (server);
      first.bind (OXLI_ACTION_A, "paddle1");

      g_autoptr (GError) error = nullptr;
      EXPECT_EQ (first.sync (OXLI_CONTROLS_SYNC_KEEP_LOCAL, &error), OXLI_CONTROLS_SYNC_FAILED);
      EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT));
      EXPECT_STREQ (error->message,
                    "The controls on the server are from a newer version of Oxli Desktop");
      EXPECT_EQ (server.collections[0].description, description);
      EXPECT_EQ (server.updates, 0);
      EXPECT_TRUE (first.backup_files ().empty ());
    }
}

// "warp" is not a known action. The download skips it and applies the rest, and its absence
// locally must not count as a change, or the next sync would upload and drop the entry.
TEST (ControlsSync, UnknownEntriesStayOnTheServer)
{
  CollectionServer server;
  const std::string description
      = R"({"oxli-desktop-settings":1,"about":"x","controls":{"version":2,)"
        R"("default":{"warp":"a","a":"paddle2"},"platforms":{},"players":{}}})";
  server.add ("Oxli Desktop settings", description);
  Computer first (server);

  EXPECT_EQ (first.sync (), OXLI_CONTROLS_SYNC_DOWNLOADED);
  EXPECT_EQ (first.get (OXLI_ACTION_A), "paddle2");
  EXPECT_EQ (first.sync (), OXLI_CONTROLS_SYNC_UNCHANGED);
  EXPECT_EQ (server.collections[0].description, description);
}

TEST (ControlsSync, StoresOfOtherUsersAreNotOurs)
{
  CollectionServer server;
  Computer first (server);
  first.bind (OXLI_ACTION_A, "paddle1");
  ASSERT_EQ (first.sync (), OXLI_CONTROLS_SYNC_UPLOADED);

  server.collections[0].owner = "bob";
  Computer second (server);
  EXPECT_EQ (second.sync (), OXLI_CONTROLS_SYNC_UNCHANGED);
  // Still the default input of the A action, so nothing was taken from the other user's store.
  EXPECT_EQ (second.get (OXLI_ACTION_A), "b");

  /* Without an owner, a public collection is someone else's too. */
  server.collections[0].owner.reset ();
  server.collections[0].is_public = true;
  EXPECT_EQ (second.sync (), OXLI_CONTROLS_SYNC_UNCHANGED);
  // With no owner given, being private is enough for the store to count as one's own.
  server.collections[0].is_public = false;
  EXPECT_EQ (second.sync (), OXLI_CONTROLS_SYNC_DOWNLOADED);
}

TEST (ControlsSync, VersionsBelongToTheAccount)
{
  CollectionServer server;
  Computer first (server);
  first.bind (OXLI_ACTION_A, "paddle1");
  ASSERT_EQ (first.sync (), OXLI_CONTROLS_SYNC_UPLOADED);

  /* A change here would go up as it stands; read under another name, the
   * server copy is not the one synced before. */
  first.bind (OXLI_ACTION_A, "paddle2");
  server.collections[0].owner = "alice2";
  // The store and the computer change names together, so the store is still found; only the
  // baselines come from the other name. Trusting them would give an upload, since the server text
  // itself did not change.
  first.username = "alice2";
  auto recorded = first.baseline_server;
  EXPECT_EQ (first.sync (), OXLI_CONTROLS_SYNC_CONFLICT);
  EXPECT_EQ (first.baseline_server, recorded);
  EXPECT_EQ (server.updates, 0);
}

TEST (ControlsSync, FailuresChangeNothing)
{
  CollectionServer server;
  Computer first (server);
  first.bind (OXLI_ACTION_A, "paddle1");

  server.list_status = 403;
  g_autoptr (GError) error = nullptr;
  EXPECT_EQ (first.sync (OXLI_CONTROLS_SYNC_ASK, &error), OXLI_CONTROLS_SYNC_FAILED);
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_FORBIDDEN));
  EXPECT_EQ (first.get (OXLI_ACTION_A), "paddle1");
  // A GError pointer has to be null again before the next call can set it.
  g_clear_error (&error);

  server.list_status = 200;
  // The name alone makes this collection the store, so the sync gets as far as the update and
  // fails there. The text must be intact and no baseline recorded, or the next sync would believe
  // the upload had worked.
  server.add ("Oxli Desktop settings", "notes");
  server.update_status = 500;
  EXPECT_EQ (first.sync (OXLI_CONTROLS_SYNC_ASK, &error), OXLI_CONTROLS_SYNC_FAILED);
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_SERVER));
  EXPECT_EQ (server.collections[0].description, "notes");
  EXPECT_FALSE (first.baseline_local);
}

TEST (ControlsSync, TooManyBindingsForTheServer)
{
  CollectionServer server;
  Computer first (server);
  // Clears every action before OXLI_ACTION_HOTKEY on 200 platforms, from platform-000 to
  // platform-199, which makes the text too long. The size has to be noticed before a request is
  // sent, so no collection is created.
  for (int i = 0; i < 200; i++)
    {
      g_autofree char *slug = g_strdup_printf ("platform-%03d", i);
      for (guint a = 0; a < OXLI_ACTION_HOTKEY; a++)
        oxli_controls_set (first.controls, 1, slug, static_cast<OxliControlAction> (a),
                           { OXLI_PAD_INPUT_NONE, 0 });
    }
  g_autoptr (GError) error = nullptr;
  EXPECT_EQ (first.sync (OXLI_CONTROLS_SYNC_ASK, &error), OXLI_CONTROLS_SYNC_FAILED);
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_TOO_LARGE));
  EXPECT_EQ (server.creates, 0);
}

TEST (ControlsSync, OnlyTheNewestBackupsStay)
{
  CollectionServer server;
  Computer first (server), second (server);
  first.keep = second.keep = 3;
  /* Both computers keep their backups in one folder here. */
  g_object_unref (second.backups);
  // Each Computer releases its own reference in the destructor, so the shared folder needs a
  // second one, and the old folder object is released first.
  second.backups = G_FILE (g_object_ref (first.backups));
  oxli_test_write_file (std::string (g_file_peek_path (first.backups)) + "/notes.txt", "mine");

  const char *inputs[] = { "paddle1", "paddle2", "paddle3", "paddle4", "touchpad" };
  for (const char *in : inputs)
    {
      first.bind (OXLI_ACTION_A, in);
      ASSERT_EQ (first.sync (), OXLI_CONTROLS_SYNC_UPLOADED);
      ASSERT_EQ (second.sync (), OXLI_CONTROLS_SYNC_DOWNLOADED);
    }
  auto files = first.backup_files ();
  // Five downloads leave the three newest backups, and notes.txt makes four files: it is neither
  // removed nor counted against the limit, and sorts last because "n" follows "c". Index 2 is thus
  // the newest backup, with the paddle4 that the last download replaced by touchpad.
  EXPECT_EQ (files.size (), 4u);
  EXPECT_EQ (files.back (), "notes.txt");
  EXPECT_NE (first.backup (2).find ("paddle4"), std::string::npos);
}

TEST (ControlsSync, BackupJustMadeSurvivesWhenTheClockWentBack)
{
  CollectionServer server;
  Computer first (server), second (server);
  second.keep = 1;
  /* After a clock change (the end of summer time) older backups can carry
   * later names than the one made now. */
  const std::string folder = g_file_peek_path (second.backups);
  // This name sorts after one made today, so with room for a single backup, pruning by name alone
  // would delete the file just written and keep this one.
  oxli_test_write_file (folder + "/controls-20990101-000000-000000-local.json", "from before");

  first.bind (OXLI_ACTION_A, "paddle3");
  ASSERT_EQ (first.sync (), OXLI_CONTROLS_SYNC_UPLOADED);
  second.bind (OXLI_ACTION_A, "paddle4");
  ASSERT_EQ (second.sync (OXLI_CONTROLS_SYNC_KEEP_SERVER), OXLI_CONTROLS_SYNC_DOWNLOADED);

  auto files = second.backup_files ();
  ASSERT_EQ (files.size (), 1u);
  EXPECT_NE (second.backup (0).find ("paddle4"), std::string::npos);
}

TEST (ControlsSync, RecognisesStores)
{
  struct Case
  {
    const char *json;
    bool store;
  };
  // What counts is the marker as a key of the top-level object, whatever its value. The marker as
  // an array element, inside another string or as plain text does not, and neither does a smart
  // collection. The name alone is not enough here, although the sync itself also takes up a
  // collection by its name.
  const Case cases[] = {
    { R"({"id": 1, "name": "x", "description": "{\"oxli-desktop-settings\": 1}"})", true },
    { R"({"id": 1, "name": "x", "description": "{\"oxli-desktop-settings\":\"one\"}"})", true },
    { R"({"id": 1, "name": "x", "is_smart": true,
         "description": "{\"oxli-desktop-settings\":1}"})",
      false },
    { R"({"id": 1, "name": "x", "description": "[\"oxli-desktop-settings\"]"})", false },
    { R"({"id": 1, "name": "x", "description": "{\"a\": \"\\\"oxli-desktop-settings\\\"\"}"})",
      false },
    { R"({"id": 1, "name": "Oxli Desktop settings", "description": "oxli-desktop-settings"})",
      false },
  };
  for (const auto &c : cases)
    {
      g_autoptr (JsonNode) node = json_from_string (c.json, nullptr);
      ASSERT_NE (node, nullptr) << c.json;
      g_autoptr (OxliCollection) collection
          = oxli_collection_new_from_json (json_node_get_object (node), nullptr);
      ASSERT_NE (collection, nullptr);
      EXPECT_EQ (!!oxli_controls_sync_is_store (collection), c.store) << c.json;
    }
}

TEST (ControlsSync, CancelledSyncChangesNothing)
{
  CollectionServer server;
  Computer first (server);
  first.bind (OXLI_ACTION_A, "paddle1");

  g_autoptr (GCancellable) cancellable = g_cancellable_new ();
  // Cancelled before the start, the sync still has to deliver its result through the callback, and
  // without having created anything.
  g_cancellable_cancel (cancellable);
  g_autoptr (GError) error = nullptr;
  EXPECT_EQ (first.sync (OXLI_CONTROLS_SYNC_ASK, &error, cancellable), OXLI_CONTROLS_SYNC_FAILED);
  EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  EXPECT_TRUE (server.collections.empty ());
}

// A call that fails its argument checks logs a critical and returns without ever calling back, so
// a caller must not wait for a result.
TEST (ControlsSync, WrongArgumentsStartNothing)
{
  CollectionServer server;
  Computer first (server);
  bool called = false;
  auto callback
      = +[] (GObject *, GAsyncResult *, gpointer data) { *static_cast<bool *> (data) = true; };

  {
    OXLI_EXPECT_CRITICAL ("oxli-controls-sync", "OXLI_IS_CONTROLS");
    oxli_controls_sync_async (first.client, nullptr, "alice", nullptr, nullptr,
                              OXLI_CONTROLS_SYNC_ASK, first.backups, 3, nullptr, callback, &called);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-controls-sync", "G_IS_FILE");
    oxli_controls_sync_async (first.client, first.controls, "alice", nullptr, nullptr,
                              OXLI_CONTROLS_SYNC_ASK, nullptr, 3, nullptr, callback, &called);
  }
  // A callback could arrive late from the main context, so pending work is run before checking
  // that none came.
  oxli_test_drain_main_context ();
  EXPECT_FALSE (called);
}
