/* The server operations and device sign-in: what each sends and how each
 * reads the reply. */

#include "oxli-client.h"
#include "oxli-error.h"
#include "oxli-recommend.h"

#include "oxli-test.h"
#include "oxli-test-http-server.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace
{

// Gives each test a server of its own and a client that points at it. TearDown drops the client
// while the server still runs, because members are destroyed after it.
class ApiTest : public testing::Test
{
protected:
  void SetUp () override { client_ = oxli_client_new (server_.url ().c_str ()); }
  void TearDown () override { g_clear_object (&client_); }

  OxliTestServer server_;
  OxliClient *client_ = nullptr;
};

/* Runs one operation to its end: @start gets the waiter's callback and
 * data, @finish turns the result into the operation's value. */
template <typename Start, typename Finish>
auto
run (OxliClient *client, Start start, Finish finish, GError **error)
{
  // The waiter lives in this stack frame, so the operation has to call back before run() returns,
  // and wait() is what ensures that. The caller owns the value that finish gives.
  OxliTestWaiter waiter;
  start (OxliTestWaiter::callback, &waiter);
  return finish (client, waiter.wait (), error);
}

// The name goes into the JSON unescaped, so it must not hold quotes. rom_json (3) is a game with
// id 3, name "Game" and file "game 3.zip".
std::string
rom_json (int id, const char *name = nullptr)
{
  g_autofree char *text = g_strdup_printf (R"({"id": %d, "name": "%s", "fs_name": "game %d.zip"})",
                                           id, name ? name : "Game", id);
  return text;
}

// The ids run on from the first: page_json (1, 2, 10) holds games 1 and 2 and claims a total of
// 10. The total need not match the count, and it can be left out to imitate a server that does not
// send one.
std::string
page_json (int first, int count, int total, bool with_total = true)
{
  std::string items;
  for (int i = 0; i < count; i++)
    items += (i ? "," : "") + rom_json (first + i);
  std::string json = R"({"items": [)" + items + "]";
  if (with_total)
    json += ", \"total\": " + std::to_string (total);
  return json + "}";
}

std::string
query_value (const std::string &path, const std::string &key)
{
  // The separator is part of the search, so that a key is not found at the end of a longer one. In
  // "/api/roms?offset=500&limit=500" the "?" is at 9, the offset starts at 9 + 1 + 7 = 17 and the
  // next "&" ends it at 20. The value is returned still percent-encoded, and a missing key gives
  // an empty string.
  std::string needle = key + "=";
  size_t at = path.find ("?" + needle);
  if (at == std::string::npos)
    at = path.find ("&" + needle);
  if (at == std::string::npos)
    return {};
  size_t start = at + 1 + needle.size ();
  size_t end = path.find ('&', start);
  return path.substr (start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace

/* Library */

struct RomsQueryCase
{
  // Zero and negative numbers mean no platform filter, as the first and last cases show.
  gint64 platform;
  const char *search;
  guint offset;
  guint limit;
  const char *path;
};

TEST_F (ApiTest, RomPageQueries)
{
  // The limit is kept between 1 and 1000, so 0 is sent as 1 and 5000 as 1000. An empty search is
  // left out just like a null one, and the "&" inside a search has to be encoded or it would start
  // a new parameter.
  const RomsQueryCase cases[] = {
    { 0, nullptr, 0, 0, "/api/roms?offset=0&limit=1&order_by=name&order_dir=asc" },
    { 0, "", 10, 5000, "/api/roms?offset=10&limit=1000&order_by=name&order_dir=asc" },
    { 7, "Zelda & Link", 500, 500,
      "/api/roms?platform_ids=7&search_term=Zelda%20%26%20Link&offset=500&limit=500"
      "&order_by=name&order_dir=asc" },
    { -3, nullptr, 0, 20, "/api/roms?offset=0&limit=20&order_by=name&order_dir=asc" },
  };
  // Registered for the bare path: the queries differ from case to case, and this one reply serves
  // all four requests.
  server_.on ("GET", "/api/roms", OxliTestReply::json (200, page_json (1, 2, 10)));

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.path);
      g_autoptr (GError) error = nullptr;
      g_autoptr (OxliPage) page = run (
          client_,
          [&] (GAsyncReadyCallback cb, gpointer data) {
            oxli_client_list_roms_async (client_, c.platform, c.search, c.offset, c.limit, nullptr,
                                         cb, data);
          },
          oxli_client_list_roms_finish, &error);
      ASSERT_NE (page, nullptr) << error->message;
      EXPECT_EQ (server_.last ().path, c.path);
    }
}

struct PageReplyCase
{
  const char *name;
  std::string body;
  // The expected values of a page that was read; they are not looked at when an error is expected.
  guint n_items, total, limit, offset;
  const char *error; /* nullptr: success */
};

TEST_F (ApiTest, RomPageReplies)
{
  // Elements that are not objects are skipped, so [game, 5, "x"] leaves one item, and total and
  // limit then default to that count. Negative numbers become 0. An object without an id is
  // different: it fails the whole page.
  const PageReplyCase cases[] = {
    { "full",
      R"({"items": [)" + rom_json (1) + "," + rom_json (2)
          + R"(], "total": 40, "limit": 2, "offset": 6})",
      2, 40, 2, 6, nullptr },
    { "defaults from the items", R"({"items": [)" + rom_json (1) + R"(, 5, "x"]})", 1, 1, 1, 0,
      nullptr },
    { "negative counts", R"({"items": [], "total": -4, "limit": -1, "offset": -9})", 0, 0, 0, 0,
      nullptr },
    { "no items", R"({"total": 4})", 0, 0, 0, 0, "The ROM list has no items" },
    { "not an object", "[]", 0, 0, 0, 0, "The server sent an unexpected ROM list response" },
    { "empty body", "", 0, 0, 0, 0, "The server sent an unexpected ROM list response" },
    { "game without id", R"({"items": [{"name": "x"}]})", 0, 0, 0, 0,
      "The server sent a ROM without an ID" },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      std::string path = "/api/roms";
      server_.always ("GET", path, OxliTestReply::json (200, c.body));
      g_autoptr (GError) error = nullptr;
      g_autoptr (OxliPage) page = run (
          client_,
          [&] (GAsyncReadyCallback cb, gpointer data) {
            oxli_client_list_roms_async (client_, 0, nullptr, 0, 50, nullptr, cb, data);
          },
          oxli_client_list_roms_finish, &error);
      if (c.error != nullptr)
        {
          EXPECT_EQ (page, nullptr);
          ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE));
          EXPECT_STREQ (error->message, c.error);
          continue;
        }
      ASSERT_NE (page, nullptr) << error->message;
      EXPECT_EQ (page->items->len, c.n_items);
      EXPECT_EQ (page->total, c.total);
      EXPECT_EQ (page->limit, c.limit);
      EXPECT_EQ (page->offset, c.offset);
    }
}

/* A server of @total games that answers pages of at most @page_max games,
 * optionally ignoring the offset. */
struct LibraryServer
{
  int total;
  int page_max;
  // With this set, the first page is sent again whatever offset is asked for, so the client sees
  // games it already has.
  bool ignore_offset = false;
  bool send_total = true;
  int empty_from = -1; /* offset from which pages come back empty */

  OxliTestReply answer (const OxliTestRequest &request) const
  {
    int offset = std::stoi (query_value (request.path, "offset"));
    int limit = std::stoi (query_value (request.path, "limit"));
    if (ignore_offset)
      offset = 0;
    // The shortest of the three limits wins: 700 games in pages of 300, asked for 500 at offset
    // 600, gives min (500, 300, 100) = 100. An offset past the total would make the last term
    // negative, hence the floor of 0.
    int count = std::max (0, std::min ({ limit, page_max, total - offset }));
    if (empty_from >= 0 && offset >= empty_from)
      count = 0;
    // Ids start at the offset plus one, so a game's id tells its place in the library. The tests
    // below use that to find repeated or misplaced games.
    return OxliTestReply::json (200, page_json (offset + 1, count, total, send_total));
  }
};

struct PagingCase
{
  const char *name;
  LibraryServer library;
  // The offsets in the order the server must receive them, compared exactly, so that an extra
  // request fails the case too.
  std::vector<std::string> offsets;
  guint n_games;
};

TEST_F (ApiTest, AllRomsArePagedUntilTheTotal)
{
  // The next offset is the number of games collected, not the number asked for: pages of 300 lead
  // to 300 and 600. Asking ahead there, at 300 + 500 = 800, would pass the total of 700, so no
  // such request may appear. The listing also has to end when a page is empty, when no total is
  // sent, or when a page repeats known games.
  const PagingCase cases[] = {
    { "1201 games in full pages", { 1201, 500 }, { "0", "500", "1000" }, 1201 },
    { "server pages shorter than asked", { 700, 300 }, { "0", "300", "600" }, 700 },
    { "empty page below the total", { 900, 500, false, true, 500 }, { "0", "500" }, 500 },
    { "no total: one page", { 900, 200, false, false }, { "0" }, 200 },
    { "server ignores the offset", { 900, 500, true }, { "0", "500" }, 500 },
    { "empty library", { 0, 500 }, { "0" }, 0 },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      // A server for each case, because the list of requests is compared from its start. It is
      // declared before the client, so it is destroyed after it.
      OxliTestServer server;
      server.set_handler ([&] (const OxliTestRequest &r) { return c.library.answer (r); });
      g_autoptr (OxliClient) client = oxli_client_new (server.url ().c_str ());

      g_autoptr (GError) error = nullptr;
      g_autoptr (GPtrArray) roms = run (
          client,
          [&] (GAsyncReadyCallback cb, gpointer data) {
            oxli_client_list_all_roms_async (client, nullptr, cb, data);
          },
          oxli_client_list_all_roms_finish, &error);
      ASSERT_NE (roms, nullptr) << error->message;

      std::vector<std::string> offsets;
      for (const auto &request : server.requests ())
        {
          EXPECT_EQ (query_value (request.path, "limit"), "500");
          offsets.push_back (query_value (request.path, "offset"));
        }
      EXPECT_EQ (offsets, c.offsets);
      ASSERT_EQ (roms->len, c.n_games);

      // The set drops repeated ids, so its size matches the length only if each game is there
      // once. This is what catches a client that keeps the repeated page of a server ignoring the
      // offset.
      std::set<gint64> ids;
      for (guint i = 0; i < roms->len; i++)
        ids.insert (oxli_rom_get_id (OXLI_ROM (roms->pdata[i])));
      EXPECT_EQ (ids.size (), roms->len) << "a game was listed twice";
    }
}

TEST_F (ApiTest, PageAskedForAheadAtAWrongOffsetIsAskedForAgain)
{
  /* Pages of 300 where 500 were asked for: each page asked for ahead, at
   * 500 past the last, is dropped for one at the count collected. */
  OxliTestServer server;
  // Five pages of 300, a total large enough that asking ahead, at 300 + 500 = 800, still lies
  // inside the library.
  LibraryServer library = { 1500, 300 };
  server.set_handler ([&] (const OxliTestRequest &r) { return library.answer (r); });
  g_autoptr (OxliClient) client = oxli_client_new (server.url ().c_str ());

  g_autoptr (GError) error = nullptr;
  g_autoptr (GPtrArray) roms = run (
      client,
      [&] (GAsyncReadyCallback cb, gpointer data) {
        oxli_client_list_all_roms_async (client, nullptr, cb, data);
      },
      oxli_client_list_all_roms_finish, &error);
  ASSERT_NE (roms, nullptr) << error->message;
  ASSERT_EQ (roms->len, 1500u);
  // The server numbers its games from 1 in library order, so a page kept at the wrong offset shows
  // up as a wrong id here, even when the count is right.
  for (guint i = 0; i < roms->len; i++)
    ASSERT_EQ (oxli_rom_get_id (OXLI_ROM (roms->pdata[i])), static_cast<gint64> (i + 1))
        << "in the server's order";

  std::vector<std::string> asked;
  for (const auto &request : server.requests ())
    asked.push_back (query_value (request.path, "offset"));
  // Only the presence of these offsets is checked. Requests that were made ahead and dropped may
  // stand between them, and their number is not part of the contract.
  for (const char *offset : { "0", "300", "600", "900", "1200" })
    EXPECT_NE (std::find (asked.begin (), asked.end (), offset), asked.end ()) << offset;
}

TEST_F (ApiTest, FailedPageEndsTheListingWithItsError)
{
  // The first page succeeds with 500 of 1200 games and the second is refused. The result must be
  // the error alone, not the 500 games already collected.
  server_.on ("GET", "/api/roms", OxliTestReply::json (200, page_json (1, 500, 1200)));
  server_.on ("GET", "/api/roms", OxliTestReply::json (401, ""));

  g_autoptr (GError) error = nullptr;
  g_autoptr (GPtrArray) roms = run (
      client_,
      [&] (GAsyncReadyCallback cb, gpointer data) {
        oxli_client_list_all_roms_async (client_, nullptr, cb, data);
      },
      oxli_client_list_all_roms_finish, &error);
  EXPECT_EQ (roms, nullptr);
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED));
  // The total of 1200 would allow a third request, at 1000, but none may follow the failed page.
  EXPECT_EQ (server_.requests ().size (), 2u);
}

struct HeartbeatCase
{
  std::string body;
  // Either this or the message is set: a null version means that the call has to fail with that
  // message.
  const char *version; /* nullptr: fails with the message */
  const char *message;
};

TEST_F (ApiTest, HeartbeatReadsTheServerVersion)
{
  // An object without SYSTEM, or with a SYSTEM that is not an object, is taken for some other
  // service. A missing VERSION is accepted and read as "unknown". A reply that is not an object at
  // all has a message of its own.
  const HeartbeatCase cases[] = {
    { R"({"SYSTEM": {"VERSION": "4.9.2"}})", "4.9.2", nullptr },
    { R"({"SYSTEM": {"SHOW_SETUP_WIZARD": false}})", "unknown", nullptr },
    { R"({"status": "ok"})", nullptr,
      "This address answered, but it does not look like a Oxli server" },
    { R"({"SYSTEM": "4.9"})", nullptr,
      "This address answered, but it does not look like a Oxli server" },
    { R"(["SYSTEM"])", nullptr, "The server sent an unexpected heartbeat response" },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.body);
      server_.always ("GET", "/api/heartbeat", OxliTestReply::json (200, c.body));
      g_autoptr (GError) error = nullptr;
      g_autofree char *version = run (
          client_,
          [&] (GAsyncReadyCallback cb, gpointer data) {
            oxli_client_heartbeat_async (client_, nullptr, cb, data);
          },
          oxli_client_heartbeat_finish, &error);
      // EXPECT_STREQ accepts null on both sides, so this one line also checks that a failed call
      // returns no string.
      EXPECT_STREQ (version, c.version);
      if (c.message != nullptr)
        {
          ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE));
          EXPECT_STREQ (error->message, c.message);
        }
    }
  EXPECT_EQ (server_.last ().method, "GET");
  EXPECT_EQ (server_.last ().path, "/api/heartbeat");
}

TEST_F (ApiTest, UsernameAndPlatforms)
{
  // Replies for the same path are used in the order they are added: the first call gets the name
  // and the second a user without one, which must give an empty string and not an error.
  server_.on ("GET", "/api/users/me", OxliTestReply::json (200, R"({"id": 1, "username": "ana"})"));
  server_.on ("GET", "/api/users/me", OxliTestReply::json (200, R"({"id": 1})"));
  // The 7 is not an object and is skipped, which leaves two platforms. The second has no name, so
  // its slug stands in for it.
  server_.on ("GET", "/api/platforms",
              OxliTestReply::json (200, R"([{"id": 1, "slug": "snes", "name": "SNES"}, 7,
                                            {"id": 2, "slug": "gba"}])"));

  g_autoptr (GError) error = nullptr;
  auto username = [&] {
    return run (
        client_,
        [&] (GAsyncReadyCallback cb, gpointer data) {
          oxli_client_get_username_async (client_, nullptr, cb, data);
        },
        oxli_client_get_username_finish, &error);
  };
  g_autofree char *first = username ();
  g_autofree char *second = username ();
  EXPECT_STREQ (first, "ana");
  EXPECT_STREQ (second, "");

  g_autoptr (GPtrArray) platforms = run (
      client_,
      [&] (GAsyncReadyCallback cb, gpointer data) {
        oxli_client_list_platforms_async (client_, nullptr, cb, data);
      },
      oxli_client_list_platforms_finish, &error);
  ASSERT_NE (platforms, nullptr) << error->message;
  ASSERT_EQ (platforms->len, 2u);
  EXPECT_STREQ (oxli_platform_get_name (OXLI_PLATFORM (platforms->pdata[1])), "gba");
}

TEST_F (ApiTest, ListWithAnElementWithoutIdFailsWhole)
{
  // One object without an id fails the whole list, even though the first element could be read.
  // Returning the rest would hide that the list is incomplete.
  server_.on ("GET", "/api/collections",
              OxliTestReply::json (200, R"([{"id": 1, "name": "a"}, {"name": "b"}])"));
  server_.on ("GET", "/api/collections/smart", OxliTestReply::json (200, R"({"id": 1})"));

  g_autoptr (GError) error = nullptr;
  g_autoptr (GPtrArray) collections = run (
      client_,
      [&] (GAsyncReadyCallback cb, gpointer data) {
        oxli_client_list_collections_async (client_, nullptr, cb, data);
      },
      oxli_client_list_collections_finish, &error);
  EXPECT_EQ (collections, nullptr);
  ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE));
  EXPECT_STREQ (error->message, "The server sent a collection without an ID");

  // A GError has to be null before it is passed on again; the first call left its error here.
  g_clear_error (&error);
  g_autoptr (GPtrArray) smart = run (
      client_,
      [&] (GAsyncReadyCallback cb, gpointer data) {
        oxli_client_list_smart_collections_async (client_, nullptr, cb, data);
      },
      oxli_client_list_smart_collections_finish, &error);
  EXPECT_EQ (smart, nullptr);
  ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE));
  EXPECT_STREQ (error->message, "The server sent an unexpected collection list response");
}

struct RecommendationsCase
{
  // The number asked for; the path shows the one that is sent.
  guint limit;
  const char *path;
};

TEST_F (ApiTest, RecommendationsAreLimitedAndParsed)
{
  // The middle entry has no rom and is left out, which is why two recommendations are expected
  // from three.
  server_.on ("GET", "/api/recommendations",
              OxliTestReply::json (200, R"([{"rom": {"id": 12}, "seed_rom_name": "Metroid"},
                                            {"score": 3}, {"rom": {"id": 4}}])"));
  // The limit is kept between 1 and 50, so 0 is sent as 1 and 80 as 50.
  const RecommendationsCase cases[] = {
    { 0, "/api/recommendations?limit=1" },
    { 20, "/api/recommendations?limit=20" },
    { 80, "/api/recommendations?limit=50" },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.path);
      g_autoptr (GError) error = nullptr;
      g_autoptr (GPtrArray) list = run (
          client_,
          [&] (GAsyncReadyCallback cb, gpointer data) {
            oxli_client_list_recommendations_async (client_, c.limit, nullptr, cb, data);
          },
          oxli_client_list_recommendations_finish, &error);
      ASSERT_NE (list, nullptr) << error->message;
      EXPECT_EQ (server_.last ().path, c.path);
      ASSERT_EQ (list->len, 2u);
      auto *first = static_cast<OxliServerRecommendation *> (list->pdata[0]);
      EXPECT_EQ (first->rom_id, 12);
      // Only the presence of a reason is checked, not its wording. The entry names a seed game,
      // Metroid.
      EXPECT_NE (first->reason, nullptr);
    }
}

/* Saves and states */

TEST_F (ApiTest, AssetListings)
{
  // Answers any path, so a wrong one does not fail as a missing page but shows in the comparison
  // of the paths below.
  server_.set_handler ([] (const OxliTestRequest &) {
    return OxliTestReply::json (200, R"([{"id": 5, "rom_id": 3, "file_name": "a.srm"}])");
  });
  struct Case
  {
    OxliAssetKind kind;
    gint64 rom;
    const char *path;
  };
  // A game id of 0 leaves the filter out and asks for the states of the whole library.
  const Case cases[] = {
    { OXLI_ASSET_SAVE, 3, "/api/saves?rom_id=3" },
    { OXLI_ASSET_STATE, 3, "/api/states?rom_id=3" },
    { OXLI_ASSET_STATE, 0, "/api/states" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.path);
      g_autoptr (GError) error = nullptr;
      g_autoptr (GPtrArray) assets = run (
          client_,
          [&] (GAsyncReadyCallback cb, gpointer data) {
            oxli_client_list_assets_async (client_, c.kind, c.rom, nullptr, cb, data);
          },
          oxli_client_list_assets_finish, &error);
      ASSERT_NE (assets, nullptr) << error->message;
      EXPECT_EQ (server_.last ().path, c.path);
      ASSERT_EQ (assets->len, 1u);
      // The reply is the same for saves and states, so the kind can only come from the request.
      EXPECT_EQ (oxli_asset_get_kind (OXLI_ASSET (assets->pdata[0])), c.kind);
    }

  // Several games are sent as a repeated rom_ids key rather than as a joined list. With no games
  // the array may be null, and the query is left out completely.
  const gint64 ids[] = { 3, 7 };
  for (guint n : { 0u, 2u })
    {
      g_autoptr (GError) error = nullptr;
      g_autoptr (GPtrArray) saves = run (
          client_,
          [&] (GAsyncReadyCallback cb, gpointer data) {
            oxli_client_list_saves_for_roms_async (client_, n ? ids : nullptr, n, nullptr, cb,
                                                   data);
          },
          oxli_client_list_saves_for_roms_finish, &error);
      ASSERT_NE (saves, nullptr) << error->message;
      EXPECT_EQ (server_.last ().path, n ? "/api/saves?rom_ids=3&rom_ids=7" : "/api/saves");
    }
}

// The options are either all passed or replaced by null, and update chooses between replacing an
// asset and adding one.
struct UploadQueryCase
{
  const char *name;
  OxliAssetKind kind;
  bool with_options;
  bool update;
  const char *path;
};

TEST_F (ApiTest, UploadAndUpdateQueries)
{
  OxliTempDir dir;
  oxli_test_write_file (dir.file ("Game (USA).srm"), "save");
  g_autoptr (GFile) file = g_file_new_for_path (dir.file ("Game (USA).srm").c_str ());
  server_.set_handler (
      [] (const OxliTestRequest &) { return OxliTestReply::json (200, R"({"id": 8})"); });

  // Starts zeroed, so that a field added to the struct later is unset here rather than random.
  OxliUploadOptions options = {};
  options.slot = "Slot 1";
  options.emulator = "retroarch-snes9x";
  options.device_id = "dev-1";
  options.session_id = 42;
  options.content_hash = "abc123";
  options.overwrite = TRUE;

  // Each operation sends only the options it knows. A state upload leaves out slot, session, hash
  // and overwrite, and an update keeps the device and, for a save, the hash. A new save states
  // overwrite even without options, as false. The 3 is a game id in the uploads but the id of the
  // asset itself in the updates.
  const UploadQueryCase cases[] = {
    { "save, no options", OXLI_ASSET_SAVE, false, false, "/api/saves?rom_id=3&overwrite=false" },
    { "save, every option", OXLI_ASSET_SAVE, true, false,
      "/api/saves?rom_id=3&slot=Slot%201&emulator=retroarch-snes9x&device_id=dev-1"
      "&session_id=42&content_hash=abc123&overwrite=true" },
    { "state, every option", OXLI_ASSET_STATE, true, false,
      "/api/states?rom_id=3&emulator=retroarch-snes9x&device_id=dev-1" },
    { "save update", OXLI_ASSET_SAVE, true, true,
      "/api/saves/3?device_id=dev-1&content_hash=abc123" },
    { "state update", OXLI_ASSET_STATE, true, true, "/api/states/3?device_id=dev-1" },
    { "update, no options", OXLI_ASSET_SAVE, false, true, "/api/saves/3" },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      const OxliUploadOptions *o = c.with_options ? &options : nullptr;
      g_autoptr (GError) error = nullptr;
      g_autoptr (OxliAsset) asset = nullptr;
      if (c.update)
        asset = run (
            client_,
            [&] (GAsyncReadyCallback cb, gpointer data) {
              oxli_client_update_asset_async (client_, c.kind, 3, file, o, nullptr, cb, data);
            },
            oxli_client_update_asset_finish, &error);
      else
        asset = run (
            client_,
            [&] (GAsyncReadyCallback cb, gpointer data) {
              oxli_client_upload_asset_async (client_, c.kind, 3, file, o, nullptr, cb, data);
            },
            oxli_client_upload_asset_finish, &error);
      ASSERT_NE (asset, nullptr) << error->message;
      EXPECT_EQ (oxli_asset_get_kind (asset), c.kind);
      EXPECT_EQ (server_.last ().method, c.update ? "PUT" : "POST");
      EXPECT_EQ (server_.last ().path, c.path);
      // The name of the form part depends on the kind, and the file must be the only part: the
      // options travel in the query, not in the form.
      EXPECT_EQ (server_.last ().part_names (),
                 std::vector<std::string>{ c.kind == OXLI_ASSET_SAVE ? "saveFile" : "stateFile" });
    }
}

TEST_F (ApiTest, UploadReplyMustBeAnAsset)
{
  OxliTempDir dir;
  oxli_test_write_file (dir.file ("a.srm"), "save");
  g_autoptr (GFile) file = g_file_new_for_path (dir.file ("a.srm").c_str ());
  // The replies are used in this order and match the order of the messages in the loop: first a
  // reply of the wrong shape, then an object without an id.
  server_.on ("POST", "/api/saves", OxliTestReply::json (200, "[]"));
  server_.on ("POST", "/api/saves", OxliTestReply::json (200, R"({"file_name": "a.srm"})"));

  for (const char *message :
       { "The server sent an unexpected asset response", "The server sent a save without an ID" })
    {
      g_autoptr (GError) error = nullptr;
      g_autoptr (OxliAsset) asset = run (
          client_,
          [&] (GAsyncReadyCallback cb, gpointer data) {
            oxli_client_upload_asset_async (client_, OXLI_ASSET_SAVE, 1, file, nullptr, nullptr, cb,
                                            data);
          },
          oxli_client_upload_asset_finish, &error);
      EXPECT_EQ (asset, nullptr);
      ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE));
      EXPECT_STREQ (error->message, message);
    }
}

TEST_F (ApiTest, DownloadPaths)
{
  OxliTempDir dir;
  server_.set_handler ([] (const OxliTestRequest &) { return OxliTestReply::json (200, "bytes"); });
  g_autoptr (GFile) destination = g_file_new_for_path (dir.file ("out").c_str ());

  struct AssetCase
  {
    OxliAssetKind kind;
    const char *device;
    gint64 session;
    const char *path;
  };
  // The device and the session are sent for saves only; a state drops both even when they are
  // given. A null device and a session of 0 are left out.
  const AssetCase assets[] = {
    { OXLI_ASSET_SAVE, "dev-1", 42, "/api/saves/9/content?device_id=dev-1&session_id=42" },
    { OXLI_ASSET_SAVE, nullptr, 0, "/api/saves/9/content" },
    { OXLI_ASSET_STATE, "dev-1", 42, "/api/states/9/content" },
  };
  for (const auto &c : assets)
    {
      SCOPED_TRACE (c.path);
      g_autoptr (GError) error = nullptr;
      EXPECT_TRUE (run (
          client_,
          [&] (GAsyncReadyCallback cb, gpointer data) {
            oxli_client_download_asset_async (client_, c.kind, 9, destination, c.device, c.session,
                                              nullptr, cb, data);
          },
          oxli_client_download_asset_finish, &error));
      EXPECT_EQ (server_.last ().path, c.path);
      // The cases share one destination, so from the second on the download has to replace a file
      // that is already there.
      EXPECT_EQ (oxli_test_read_file (dir.file ("out")), "bytes");
    }

  /* The file name's encoding is seen on the request line itself. */
  OxliTestRawServer raw ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nbytes");
  // The client is bound to its server's address, so a new one is needed for the raw server. It
  // goes into the member so that TearDown releases it.
  g_clear_object (&client_);
  client_ = oxli_client_new (raw.url ().c_str ());
  // The name holds characters with a meaning in an address. The slash has to become %2F, or the
  // name would turn into two path segments, and a bare "#" or "?" would cut the path short.
  g_autoptr (JsonNode) node = json_from_string (
      R"({"id": 12, "fs_name": "Mario & Luigi #2? (USA)/disc 1.zip"})", nullptr);
  // The object is borrowed from the node, so the node has to stay alive during this call.
  g_autoptr (OxliRom) rom = oxli_rom_new_from_json (json_node_get_object (node), nullptr);
  // Starts at a value that no download reports, so that a progress callback that is never called
  // is noticed. The 5 expected at the end is the reply's Content-Length.
  gint64 last_total = -1;
  g_autoptr (GError) error = nullptr;
  EXPECT_TRUE (run (
      client_,
      [&] (GAsyncReadyCallback cb, gpointer data) {
        oxli_client_download_rom_async (
            client_, rom, destination,
            +[] (gint64 received, gint64 total, gpointer d) { *static_cast<gint64 *> (d) = total; },
            &last_total, nullptr, cb, data);
      },
      oxli_client_download_rom_finish, &error));
  EXPECT_EQ (raw.request_line (),
             "GET /api/roms/12/content/Mario%20%26%20Luigi%20%232%3F%20%28USA%29%2Fdisc%201.zip"
             "?purpose=play HTTP/1.1");
  EXPECT_EQ (last_total, 5);
}

/* Sync */

TEST_F (ApiTest, NegotiationSendsThePayloadAndReadsTheOperations)
{
  // Four entries, of which two survive: an action with an unknown name and an element that is not
  // an object are both skipped without failing the negotiation.
  server_.on ("POST", "/api/sync/negotiate", OxliTestReply::json (200, R"({
    "session_id": 42, "total_upload": 1,
    "operations": [
      {"action": "download", "rom_id": 3, "save_id": 99, "file_name": "a.srm", "slot": "main",
       "emulator": "snes9x", "reason": "server newer", "server_updated_at": "2026-01-01T10:00:00",
       "server_content_hash": "ABCDEF"},
      {"action": "teleport", "rom_id": 4},
      "noise",
      {"action": "upload", "rom_id": 5, "save_id": null, "server_content_hash": 7}
    ]})"));
  g_autoptr (JsonNode) payload = json_from_string (R"({"device_id": "d", "saves": []})", nullptr);

  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliNegotiation) negotiation = nullptr;
  {
    g_autoptr (OxliNegotiation) n = run (
        client_,
        [&] (GAsyncReadyCallback cb, gpointer data) {
          oxli_client_negotiate_async (client_, payload, nullptr, cb, data);
        },
        oxli_client_negotiate_finish, &error);
    negotiation = static_cast<OxliNegotiation *> (g_steal_pointer (&n));
  }
  ASSERT_NE (negotiation, nullptr) << error->message;
  // The payload is sent as the caller built it, written out again without the blanks.
  EXPECT_EQ (server_.last ().body, R"({"device_id":"d","saves":[]})");
  EXPECT_EQ (negotiation->session_id, 42);
  ASSERT_EQ (negotiation->operations->len, 2u);

  auto *download = static_cast<OxliSyncOperation *> (negotiation->operations->pdata[0]);
  EXPECT_EQ (download->action, OXLI_SYNC_ACTION_DOWNLOAD);
  EXPECT_EQ (download->rom_id, 3);
  EXPECT_EQ (download->save_id, 99);
  EXPECT_STREQ (download->file_name, "a.srm");
  EXPECT_STREQ (download->slot, "main");
  EXPECT_STREQ (download->emulator, "snes9x");
  EXPECT_STREQ (download->reason, "server newer");
  // The hash arrives as "ABCDEF" and is stored in lower case, so that it can be compared with a
  // local one as plain text.
  EXPECT_STREQ (download->server_content_hash, "abcdef");
  ASSERT_NE (download->server_updated_at, nullptr);
  // The server's time has no zone and is read as UTC: midnight on that day is 1767225600, and ten
  // hours add 36000. Read as local time, the result would change with the machine's zone.
  EXPECT_EQ (g_date_time_to_unix (download->server_updated_at), 1767261600);

  auto *upload = static_cast<OxliSyncOperation *> (negotiation->operations->pdata[1]);
  EXPECT_EQ (upload->action, OXLI_SYNC_ACTION_UPLOAD);
  // A null save_id becomes -1, which cannot be mistaken for an id from the server. A hash that is
  // a number is treated as missing, not converted to text.
  EXPECT_EQ (upload->save_id, -1);
  EXPECT_EQ (upload->server_content_hash, nullptr);
  EXPECT_EQ (upload->server_updated_at, nullptr);
}

// Calls the parser directly, without a server, as these failures depend on the JSON alone.
TEST (Negotiation, ShapeFailuresAndActionNames)
{
  struct Case
  {
    const char *json;
    const char *message;
  };
  // Operations that are missing and operations of the wrong type give the same message, since
  // neither leaves a list to read.
  const Case cases[] = {
    { "[]", "The sync negotiation response is not an object" },
    { R"({"session_id": 1})", "The sync negotiation response has no operations" },
    { R"({"operations": {}})", "The sync negotiation response has no operations" },
  };
  for (const auto &c : cases)
    {
      g_autoptr (JsonNode) node = json_from_string (c.json, nullptr);
      g_autoptr (GError) error = nullptr;
      g_autoptr (OxliNegotiation) n = oxli_negotiation_new_from_json (node, &error);
      EXPECT_EQ (n, nullptr);
      ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE));
      EXPECT_STREQ (error->message, c.message);
    }

  g_autoptr (JsonNode) empty = json_from_string (R"({"operations": []})", nullptr);
  g_autoptr (OxliNegotiation) n = oxli_negotiation_new_from_json (empty, nullptr);
  ASSERT_NE (n, nullptr);
  // An empty list of operations is a valid answer, and a missing session id is -1 rather than an
  // error.
  EXPECT_EQ (n->session_id, -1);

  EXPECT_STREQ (oxli_sync_action_to_string (OXLI_SYNC_ACTION_NO_OP), "no_op");
  EXPECT_STREQ (oxli_sync_action_to_string (OXLI_SYNC_ACTION_DELETE), "delete");
  // A number that has no name still gives a printable text, so that callers need not check for
  // null.
  EXPECT_STREQ (oxli_sync_action_to_string (static_cast<OxliSyncAction> (5)), "unknown");
}

TEST_F (ApiTest, SuccessReaderAcceptsAnyBody)
{
  // An operation without a result to read must succeed on an empty body, on a bare JSON string and
  // on a 204 alike. The two replies here are used by the two rounds of the loop.
  server_.on ("POST", "/api/sync/sessions/42/complete", OxliTestReply::json (200, ""));
  server_.on ("POST", "/api/sync/sessions/42/complete", OxliTestReply::json (200, R"("done")"));
  server_.on ("DELETE", "/api/collections/6", OxliTestReply::json (204, ""));
  server_.on ("PUT", "/api/roms/3/props", OxliTestReply::json (200, R"({"id": 3})"));

  g_autoptr (GError) error = nullptr;
  for (int i = 0; i < 2; i++)
    {
      EXPECT_TRUE (run (
          client_,
          [&] (GAsyncReadyCallback cb, gpointer data) {
            oxli_client_complete_session_async (client_, 42, 7, 1, nullptr, cb, data);
          },
          oxli_client_complete_session_finish, &error));
      // The two counts stand next to each other in the call, 7 and then 1, and different values
      // show whether they were swapped.
      EXPECT_EQ (server_.last ().body, R"({"operations_completed":7,"operations_failed":1})");
    }

  EXPECT_TRUE (run (
      client_,
      [&] (GAsyncReadyCallback cb, gpointer data) {
        oxli_client_delete_collection_async (client_, 6, nullptr, cb, data);
      },
      oxli_client_delete_collection_finish, &error));
  EXPECT_EQ (server_.last ().method, "DELETE");

  EXPECT_TRUE (run (
      client_,
      [&] (GAsyncReadyCallback cb, gpointer data) {
        oxli_client_mark_played_async (client_, 3, nullptr, cb, data);
      },
      oxli_client_mark_played_finish, &error));
  EXPECT_EQ (server_.last ().method, "PUT");
  EXPECT_EQ (server_.last ().path, "/api/roms/3/props?update_last_played=true");
  // The change itself is in the query; the body is an empty object and not an empty string.
  EXPECT_EQ (server_.last ().body, "{}");

  // The limit of that tolerance: a body that is there but is not JSON fails, even with status 200.
  // It might be a page from something between the client and the server.
  server_.always ("PUT", "/api/roms/3/props", OxliTestReply::json (200, "<html>"));
  EXPECT_FALSE (run (
      client_,
      [&] (GAsyncReadyCallback cb, gpointer data) {
        oxli_client_mark_played_async (client_, 3, nullptr, cb, data);
      },
      oxli_client_mark_played_finish, &error));
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE));
}

/* Collections */

struct CollectionFormCase
{
  const char *name;
  // Starts the operation. The calls take different arguments, so each case wraps its own in this
  // common form.
  std::function<void (OxliClient *, GAsyncReadyCallback, gpointer)> start;
  // Chooses the finish function, so it has to agree with the call that start makes.
  bool update;
  const char *method;
  const char *path;
  // Name and body of each form part, in the order they are sent; the order is compared too.
  std::vector<std::pair<std::string, std::string>> fields;
};

TEST_F (ApiTest, CollectionForms)
{
  server_.set_handler ([] (const OxliTestRequest &) {
    return OxliTestReply::json (200, R"({"id": 6, "name": "Favourites", "rom_ids": [2, 1]})");
  });
  // Static so that the lambdas can use it without capturing, and so that it stays valid while an
  // operation runs.
  static const gint64 ids[] = { 3, 1, 2 };

  // In an update, null means "leave as it is" and sends no field, while an empty string is sent
  // and clears the text. Creating a collection always sends a description, empty if there is none.
  // The ids are sent even when there are none, as "[]", and they keep the caller's order: 3, 1, 2.
  const CollectionFormCase cases[] = {
    { "create favourites without description",
      [] (OxliClient *c, GAsyncReadyCallback cb, gpointer d) {
        oxli_client_create_collection_async (c, "Favourites", nullptr, TRUE, nullptr, cb, d);
      },
      false,
      "POST",
      "/api/collections?is_public=false&is_favorite=true",
      { { "name", "Favourites" }, { "description", "" } } },
    { "create with description",
      [] (OxliClient *c, GAsyncReadyCallback cb, gpointer d) {
        oxli_client_create_collection_async (c, "RPGs", "Long ones", FALSE, nullptr, cb, d);
      },
      false,
      "POST",
      "/api/collections?is_public=false&is_favorite=false",
      { { "name", "RPGs" }, { "description", "Long ones" } } },
    { "update ids only",
      [] (OxliClient *c, GAsyncReadyCallback cb, gpointer d) {
        oxli_client_update_collection_async (c, 6, nullptr, nullptr, nullptr, 0, nullptr, cb, d);
      },
      true,
      "PUT",
      "/api/collections/6",
      { { "rom_ids", "[]" } } },
    { "update everything",
      [] (OxliClient *c, GAsyncReadyCallback cb, gpointer d) {
        oxli_client_update_collection_async (c, 6, "New", "", ids, 3, nullptr, cb, d);
      },
      true,
      "PUT",
      "/api/collections/6",
      { { "rom_ids", "[3,1,2]" }, { "name", "New" }, { "description", "" } } },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      g_autoptr (GError) error = nullptr;
      g_autoptr (OxliCollection) collection = nullptr;
      // The waiter is used directly instead of through run(), because the finish function is
      // chosen from the case.
      OxliTestWaiter waiter;
      c.start (client_, OxliTestWaiter::callback, &waiter);
      collection = c.update
                       ? oxli_client_update_collection_finish (client_, waiter.wait (), &error)
                       : oxli_client_create_collection_finish (client_, waiter.wait (), &error);
      ASSERT_NE (collection, nullptr) << error->message;
      EXPECT_EQ (oxli_collection_get_id (collection), 6);

      const auto &request = server_.last ();
      EXPECT_EQ (request.method, c.method);
      EXPECT_EQ (request.path, c.path);
      std::vector<std::pair<std::string, std::string>> fields;
      for (const auto &part : request.parts)
        fields.emplace_back (part.name, part.body);
      EXPECT_EQ (fields, c.fields);
    }
}

TEST_F (ApiTest, CreateCollectionWithoutNameStartsNothing)
{
  OxliTestWaiter waiter;
  {
    // A null name is a mistake of the caller, so it is logged as a critical and no operation
    // begins. The callback is therefore never called, and waiting for it would not end.
    OXLI_EXPECT_CRITICAL ("oxli-client", "name != nullptr");
    oxli_client_create_collection_async (client_, nullptr, "x", FALSE, nullptr,
                                         OxliTestWaiter::callback, &waiter);
  }
  // Gives a callback or a request that was queued by mistake the chance to show itself before the
  // two checks.
  oxli_test_drain_main_context ();
  EXPECT_EQ (waiter.calls (), 0);
  EXPECT_TRUE (server_.requests ().empty ());
}

/* Device sign-in and registration */

TEST_F (ApiTest, DeviceAuthorisationRequestAndDefaults)
{
  // The reply holds the two codes and nothing else, so the remaining fields of the result show the
  // defaults.
  server_.on ("POST", "/api/auth/device/init",
              OxliTestReply::json (200, R"({"device_code": "dc", "user_code": "AB12-CD34"})"));

  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliDeviceAuth) auth = run (
      client_,
      [&] (GAsyncReadyCallback cb, gpointer data) {
        oxli_client_device_auth_start_async (client_, "Ana's desk", "0123abcd", "0.9.9", nullptr,
                                             cb, data);
      },
      oxli_client_device_auth_start_finish, &error);
  ASSERT_NE (auth, nullptr) << error->message;

  // Compared as text, so the order of the keys and of the scopes matters. The eleven scopes are
  // those of oxli_client_requested_scopes, and a change to that list has to be made here and in
  // DeviceScopes as well.
  EXPECT_EQ (
      server_.last ().body,
      R"({"client_device_identifier":"0123abcd","name":"Ana's desk","client":"oxli-desktop",)"
      R"("platform":"linux","client_version":"0.9.9","requested_scopes":["me.read",)"
      R"("roms.read","roms.user.read","roms.user.write","platforms.read","assets.read",)"
      R"("assets.write","devices.read","devices.write","collections.read",)"
      R"("collections.write"]})");
  EXPECT_STREQ (auth->device_code, "dc");
  EXPECT_STREQ (auth->user_code, "AB12-CD34");
  // Without values from the server a code lasts 600 seconds and is polled every 5. The address
  // falls back to /pair/device on the same server, and the complete address to the plain one.
  EXPECT_EQ (auth->expires_in, 600u);
  EXPECT_EQ (auth->interval, 5u);
  EXPECT_EQ (auth->verification_uri, server_.url ("/pair/device"));
  EXPECT_EQ (auth->verification_uri_complete, server_.url ("/pair/device"));
}

struct DeviceAuthCase
{
  std::string body;
  // The values expected after limiting, in seconds; in the failing cases they are not read.
  guint32 expires_in, interval;
  std::string uri, complete;
  const char *error;
};

TEST_F (ApiTest, DeviceAuthorisationReplies)
{
  // The address of the test server is known only at run time, which is why the expected addresses
  // are strings built here.
  std::string base = server_.url ();
  // The lifetime is kept between 30 and 3600 seconds and the interval between 1 and 60, so 10
  // becomes 30, 7200 becomes 3600, 0 becomes 1 and 90 becomes 60. A path is joined to the server's
  // address, but a full address is kept. Empty codes pass, while a code that is missing or not a
  // string fails.
  const DeviceAuthCase cases[] = {
    { R"({"device_code": "d", "user_code": "u", "expires_in": 10, "interval": 0,
          "verification_path": "/pair", "verification_path_complete": "/pair?code=u"})",
      30, 1, base + "/pair", base + "/pair?code=u", nullptr },
    { R"({"device_code": "d", "user_code": "u", "expires_in": 7200, "interval": 90,
          "verification_path": "https://auth.example/p"})",
      3600, 60, "https://auth.example/p", "https://auth.example/p", nullptr },
    { R"({"device_code": "", "user_code": ""})", 600, 5, base + "/pair/device",
      base + "/pair/device", nullptr },
    { R"({"device_code": "d"})", 0, 0, "", "", "The server did not return a pairing code" },
    { R"({"device_code": 5, "user_code": "u"})", 0, 0, "", "",
      "The server did not return a pairing code" },
    { R"(["d"])", 0, 0, "", "", "The server sent an unexpected pairing response" },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.body);
      server_.always ("POST", "/api/auth/device/init", OxliTestReply::json (200, c.body));
      g_autoptr (GError) error = nullptr;
      g_autoptr (OxliDeviceAuth) auth = run (
          client_,
          [&] (GAsyncReadyCallback cb, gpointer data) {
            oxli_client_device_auth_start_async (client_, "n", "i", "v", nullptr, cb, data);
          },
          oxli_client_device_auth_start_finish, &error);
      if (c.error != nullptr)
        {
          EXPECT_EQ (auth, nullptr);
          ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE));
          EXPECT_STREQ (error->message, c.error);
          continue;
        }
      ASSERT_NE (auth, nullptr) << error->message;
      EXPECT_EQ (auth->expires_in, c.expires_in);
      EXPECT_EQ (auth->interval, c.interval);
      EXPECT_EQ (auth->verification_uri, c.uri);
      EXPECT_EQ (auth->verification_uri_complete, c.complete);
    }
}

struct PollCase
{
  guint status;
  std::string body;
  // Compared only when no token is expected; the successful cases fill it with a value that is not
  // read.
  OxliError code; /* for failures */
  const char *token;
  const char *device_id;
};

TEST_F (ApiTest, DevicePollingAnswers)
{
  // The four details sent with status 400 are told apart because the caller must act differently
  // on each: go on, slow down or stop. A token is taken from raw_token only when access_token is
  // absent. An access_token that is there but empty fails, even beside a usable raw_token.
  const PollCase cases[] = {
    { 400, R"({"detail": "authorization_pending"})", OXLI_ERROR_PENDING, nullptr, nullptr },
    { 400, R"({"detail": "slow_down"})", OXLI_ERROR_SLOW_DOWN, nullptr, nullptr },
    { 400, R"({"detail": "access_denied"})", OXLI_ERROR_DENIED, nullptr, nullptr },
    { 400, R"({"detail": "expired_token"})", OXLI_ERROR_EXPIRED, nullptr, nullptr },
    { 200, R"({"access_token": "t1", "device_id": "dev-9"})", OXLI_ERROR_SERVER, "t1", "dev-9" },
    { 200, R"({"raw_token": "t2"})", OXLI_ERROR_SERVER, "t2", nullptr },
    { 200, R"({"access_token": "", "raw_token": "t3"})", OXLI_ERROR_BAD_RESPONSE, nullptr,
      nullptr },
    { 200, R"({"access_token": 5})", OXLI_ERROR_BAD_RESPONSE, nullptr, nullptr },
    { 200, "[]", OXLI_ERROR_BAD_RESPONSE, nullptr, nullptr },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.body);
      server_.always ("POST", "/api/auth/device/token", OxliTestReply::json (c.status, c.body));
      g_autoptr (GError) error = nullptr;
      g_autoptr (OxliDeviceToken) token = run (
          client_,
          [&] (GAsyncReadyCallback cb, gpointer data) {
            oxli_client_device_auth_poll_async (client_, "dc-1", nullptr, cb, data);
          },
          oxli_client_device_auth_poll_finish, &error);
      EXPECT_EQ (server_.last ().body, R"({"device_code":"dc-1"})");
      if (c.token == nullptr)
        {
          EXPECT_EQ (token, nullptr);
          EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, c.code)) << error->message;
          continue;
        }
      ASSERT_NE (token, nullptr) << error->message;
      EXPECT_STREQ (token->access_token, c.token);
      // The device id is optional in the reply. Null on both sides passes here, which covers the
      // reply that holds only raw_token.
      EXPECT_STREQ (token->device_id, c.device_id);
    }
}

TEST_F (ApiTest, PairingCodeIsCleanedBeforeTheExchange)
{
  // The first exchange succeeds and the second is refused, in step with the two cases below.
  server_.on ("POST", "/api/client-tokens/exchange",
              OxliTestReply::json (200, R"({"raw_token": "tok"})"));
  server_.on ("POST", "/api/client-tokens/exchange",
              OxliTestReply::json (404, R"({"detail": "Unknown or used code"})"));

  struct Case
  {
    const char *typed;
    const char *body;
  };
  // Blanks and hyphens are taken out, but letters keep their case: "ab12 34-CD" is sent as
  // "ab1234CD". A null code is sent as an empty one, and the refusal is left to the server.
  const Case cases[] = {
    { "ab12 34-CD", R"({"code":"ab1234CD"})" },
    { nullptr, R"({"code":""})" },
  };
  for (const auto &c : cases)
    {
      g_autoptr (GError) error = nullptr;
      g_autoptr (OxliDeviceToken) token = run (
          client_,
          [&] (GAsyncReadyCallback cb, gpointer data) {
            oxli_client_exchange_pair_code_async (client_, c.typed, nullptr, cb, data);
          },
          oxli_client_exchange_pair_code_finish, &error);
      EXPECT_EQ (server_.last ().body, c.body);
      if (c.typed != nullptr)
        {
          ASSERT_NE (token, nullptr) << error->message;
          EXPECT_STREQ (token->access_token, "tok");
        }
      else
        {
          // Status 404 sets the error code, and the server's detail becomes the message unchanged.
          ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_NOT_FOUND));
          EXPECT_STREQ (error->message, "Unknown or used code");
        }
    }
}

struct RegisterCase
{
  std::string body;
  const char *device_id; /* nullptr: fails */
  const char *message;
};

TEST_F (ApiTest, DeviceRegistration)
{
  // device_id wins over id when both are there, and id alone is accepted. A number is not turned
  // into text, so { "id": 17 } fails.
  const RegisterCase cases[] = {
    { R"({"device_id": "d-1", "id": "other"})", "d-1", nullptr },
    { R"({"id": "d-2"})", "d-2", nullptr },
    { R"({"id": 17})", nullptr, "The server did not return a device ID" },
    { "[]", nullptr, "The server sent an unexpected device response" },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.body);
      // Status 201 has to count as success, just like 200.
      server_.always ("POST", "/api/devices", OxliTestReply::json (201, c.body));
      g_autoptr (GError) error = nullptr;
      g_autofree char *id = run (
          client_,
          [&] (GAsyncReadyCallback cb, gpointer data) {
            oxli_client_register_device_async (client_, "Desk", "desk.local", "0.9.9", nullptr, cb,
                                               data);
          },
          oxli_client_register_device_finish, &error);
      // The body is the same for each case. allow_existing is part of it, so registering again is
      // a normal request and not a special one.
      EXPECT_EQ (server_.last ().body,
                 R"({"name":"Desk","platform":"linux","client":"oxli-desktop",)"
                 R"("client_version":"0.9.9","hostname":"desk.local","sync_mode":"api",)"
                 R"("allow_existing":true})");
      EXPECT_STREQ (id, c.device_id);
      if (c.message != nullptr)
        {
          ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE));
          EXPECT_STREQ (error->message, c.message);
        }
    }
}

TEST (DeviceScopes, ListEndsWithNull)
{
  guint n = 0;
  // Counts up to the closing null, as code that walks the list would; the 11 does not include it,
  // so the last scope is at index 10.
  while (oxli_client_requested_scopes[n] != nullptr)
    n++;
  EXPECT_EQ (n, 11u);
  EXPECT_STREQ (oxli_client_requested_scopes[0], "me.read");
  EXPECT_STREQ (oxli_client_requested_scopes[10], "collections.write");
}
