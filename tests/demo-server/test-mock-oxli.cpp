/* The demo server's state and routes, in process: the tests fill and
 * inspect the state directly and talk HTTP to it on the same main loop. */

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "demo-http.h"
#include "mock-oxli-private.h"
#include "mock-oxli.h"
#include "oxli-test.h"

namespace
{

// Gives each test a fresh server state and a client for it. Both run on the test's own main loop,
// so a test may call the mock_oxli functions between requests and see the effect at once, without
// any locking. The helpers below fill the state or wrap the negotiation request.
class MockOxliTest : public ::testing::Test
{
protected:
  void SetUp () override
  {
    // Cleared before the state is made, because values left in the environment would change its
    // port, credentials or delay. The credentials in particular are taken while the state is being
    // created.
    for (const char *variable :
         { "MOCK_OXLI_PORT", "MOCK_OXLI_SLOW_LIBRARY_MS", "DEMO_TOKEN", "DEMO_PAIRING_CODE" })
      g_unsetenv (variable);
    state = mock_oxli_new ();
    // Needs the state first, as the address is known only once the server listens.
    http = std::make_unique<DemoHttp> (mock_oxli_get_url (state));
  }

  void TearDown () override
  {
    // The client is dropped before the server it talks to, so no connection of its own is left
    // open when the state is freed.
    http.reset ();
    mock_oxli_free (state);
    // Cleared here and not just in the tests that set it, because a fatal assertion returns from
    // the test body at once and would skip a cleanup at its end.
    g_unsetenv ("MOCK_OXLI_SLOW_LIBRARY_MS");
  }

  /* Sixteen games on two platforms, ids 1 to 16. */
  void add_games ()
  {
    mock_oxli_add_platform (state, 1, "snes", "Super Nintendo");
    mock_oxli_add_platform (state, 2, "gba", "Game Boy Advance");
    // Ids 1 to 10 go to the first platform, 11 to 16 to the second. The two-digit number makes the
    // order by name match the order by id: "Game 02" sorts before "Game 10", which "Game 2" would
    // not.
    for (gint64 id = 1; id <= 16; id++)
      {
        g_autofree char *name = g_strdup_printf ("Game %02" G_GINT64_FORMAT, id);
        g_autofree char *file = g_strdup_printf ("%s (USA).sfc", name);
        mock_oxli_add_rom (state, id, id <= 10 ? 1 : 2, name, file);
      }
  }

  DemoReply negotiate (const std::string &body)
  {
    // Takes the body as text rather than building it, so that tests can send malformed JSON as
    // well.
    return http->send_json ("POST", "/api/sync/negotiate", body);
  }

  /* One save of the client in a slot; the reply's single operation. */
  std::string negotiate_one (gint64 rom_id, const char *slot, const char *hash,
                             JsonObject **op_out = nullptr)
  {
    // rom_ids is left empty so that the reply covers just the slot named here; with the game
    // listed, its other slots would add operations of their own. The slot and hash go in without
    // escaping, so they must not contain quotes or backslashes.
    g_autofree char *body = g_strdup_printf (
        "{\"device_id\":\"dev\",\"saves\":[{\"rom_id\":%" G_GINT64_FORMAT
        ",\"file_name\":\"x.srm\",\"slot\":\"%s\",\"content_hash\":\"%s\"}],\"rom_ids\":[]}",
        rom_id, slot, hash);
    // Kept in the fixture because op_out points into this reply's JSON. The pointer handed out is
    // good until the next call of this helper replaces the reply.
    last = negotiate (body);
    EXPECT_EQ (last.status, 200u) << last.body;
    JsonArray *ops
        = last.object () ? json_object_get_array_member (last.object (), "operations") : nullptr;
    // Text in brackets cannot equal an action, so the caller's comparison fails and prints the
    // body that came instead. op_out is left untouched in that case.
    if (ops == nullptr || json_array_get_length (ops) != 1)
      return "(" + last.body + ")";
    JsonObject *op = json_array_get_object_element (ops, 0);
    if (op_out)
      *op_out = op;
    return json_object_get_string_member (op, "action");
  }

  static std::string md5 (const char *text)
  {
    // The -1 hashes the text up to its terminating zero, and the result is lower-case hexadecimal.
    // The returned std::string is made before the automatic free runs.
    g_autofree char *hash = g_compute_checksum_for_string (G_CHECKSUM_MD5, text, -1);
    return hash;
  }

  // Owned by the fixture and freed in TearDown. A test that needs another server frees this one
  // and puts its own in its place, along with a new client.
  MockOxli *state = nullptr;
  std::unique_ptr<DemoHttp> http;
  // The latest reply of negotiate_one, holding the JSON that its op_out refers to.
  DemoReply last;
};

/* Heartbeat, token test and the fixed replies */

TEST_F (MockOxliTest, HeartbeatAnswersAsOxliUntilTurnedOff)
{
  DemoReply reply = http->send ("GET", "/api/heartbeat", nullptr);
  EXPECT_EQ (reply.status, 200u);
  EXPECT_EQ (reply.content_type, "application/json");
  // The whole text is compared, so the order of members and the spacing are fixed too.
  EXPECT_EQ (reply.body, "{\"SYSTEM\":{\"VERSION\":\"4.9.2\",\"SHOW_SETUP_WIZARD\":false}}");

  mock_oxli_set_heartbeat_ok (state, FALSE);
  // Turning the heartbeat off does not stop the route; it answers with JSON that lacks the SYSTEM
  // member.
  EXPECT_EQ (http->send ("GET", "/api/heartbeat", nullptr).body, "{\"status\":\"ok\"}");
}

TEST_F (MockOxliTest, TokenTestGuardsEveryPathButTheOpenOnes)
{
  struct Case
  {
    const char *method;
    const char *path;
    const char *authorization;
    guint status;
    const char *detail;
  };
  // One character longer than the right token, so a comparison of just the leading part would
  // wrongly let it in.
  const std::string wrong = "Bearer " MOCK_OXLI_TOKEN "0";
  const std::string lower = "bearer " MOCK_OXLI_TOKEN;
  // An unknown path gives 401 without a token and 404 with one, so the token is tested before the
  // route is looked up. The scheme word must be written exactly "Bearer ", since both the
  // lower-case form and the bare token are refused. An empty detail marks a reply that is no
  // error.
  const Case cases[] = {
    { "GET", "/api/users/me", nullptr, 401, "Not authenticated" },
    { "GET", "/api/users/me", wrong.c_str (), 401, "Not authenticated" },
    { "GET", "/api/users/me", lower.c_str (), 401, "Not authenticated" },
    { "GET", "/api/users/me", MOCK_OXLI_TOKEN, 401, "Not authenticated" },
    { "GET", "/api/users/me", DemoHttp::bearer (), 200, "" },
    { "GET", "/api/nowhere", nullptr, 401, "Not authenticated" },
    { "GET", "/api/nowhere", DemoHttp::bearer (), 404, "Not Found" },
    { "GET", "/api/heartbeat", nullptr, 200, "" },
    { "POST", "/api/auth/device/init", nullptr, 201, "" },
    { "GET", "/assets/anything.png", nullptr, 200, "" },
    { "GET", "/api/roms/5", DemoHttp::bearer (), 404, "Not Found" },
    { "PUT", "/api/saves/100", DemoHttp::bearer (), 404, "Not Found" },
    { "GET", "/api/collections/109", DemoHttp::bearer (), 404, "Not Found" },
    { "PUT", "/api/collections/12x", DemoHttp::bearer (), 404, "Not Found" },
    { "GET", "/api/devices", DemoHttp::bearer (), 404, "Not Found" },
    { "POST", "/api/sync/sessions/4/complete", DemoHttp::bearer (), 200, "" },
  };
  for (const auto &c : cases)
    {
      DemoReply reply = http->send (c.method, c.path, c.authorization);
      EXPECT_EQ (reply.status, c.status) << c.method << " " << c.path << " " << reply.body;
      EXPECT_EQ (reply.detail (), c.detail) << c.method << " " << c.path;
    }
}

TEST_F (MockOxliTest, FixedRepliesOfUserDeviceAndSession)
{
  EXPECT_EQ (http->get ("/api/users/me").body, "{\"id\":1,\"username\":\"zandrel\"}");
  // The body is not read at all: text that is no JSON gets the same fixed device.
  DemoReply device = http->send_json ("POST", "/api/devices", "not even JSON");
  EXPECT_EQ (device.status, 201u);
  EXPECT_EQ (device.body, "{\"device_id\":\"6f1c2a3e-0000-4000-8000-000000000001\",\"name\":"
                          "\"test\",\"created_at\":\"2026-01-01T00:00:00Z\"}");
  EXPECT_EQ (http->send_json ("POST", "/api/sync/sessions/1/complete", "{").body,
             "{\"session\":{},\"play_session_ingest\":null}");
}

TEST_F (MockOxliTest, RequestsAreCountedWithTheirLatestQuery)
{
  http->get ("/api/platforms?a=1");
  http->get ("/api/platforms?b=2&c=%20");
  http->send ("GET", "/api/platforms", nullptr);
  // The third request carried no token and was refused, yet it counts, and its path without a
  // query replaces the one before. Counting therefore happens ahead of the token test.
  EXPECT_EQ (mock_oxli_count_requests (state, "GET /api/platforms"), 3u);
  EXPECT_STREQ (mock_oxli_last_query (state, "GET /api/platforms"), "/api/platforms");
  http->get ("/api/platforms?b=2&c=%20");
  // The query is kept as it was sent, with "%20" still encoded.
  EXPECT_STREQ (mock_oxli_last_query (state, "GET /api/platforms"), "/api/platforms?b=2&c=%20");
  // The key joins method and path, so a POST to the same path is a separate entry. One that was
  // never requested counts zero and has a null query.
  EXPECT_EQ (mock_oxli_count_requests (state, "POST /api/platforms"), 0u);
  EXPECT_EQ (mock_oxli_last_query (state, "POST /api/platforms"), nullptr);
}

/* Device approval and pairing code */

TEST_F (MockOxliTest, DeviceInitGivesTheCodes)
{
  DemoReply reply
      = http->send ("POST", "/api/auth/device/init", nullptr, "{\"x\":1}", "application/json");
  ASSERT_EQ (reply.status, 201u);
  // Compares the names in the order sent, so a new, missing or moved member shows up here.
  EXPECT_EQ (
      demo_member_names (reply.object ()),
      "device_code,user_code,verification_path,verification_path_complete,expires_in,interval");
  EXPECT_STREQ (json_object_get_string_member (reply.object (), "user_code"), MOCK_OXLI_USER_CODE);
  EXPECT_STREQ (json_object_get_string_member (reply.object (), "verification_path_complete"),
                "/pair/device?user_code=" MOCK_OXLI_USER_CODE);
  // In seconds by the device flow's convention, so a client that honours it polls once a second.
  EXPECT_EQ (json_object_get_int_member (reply.object (), "interval"), 1);
}

TEST_F (MockOxliTest, PollsPendUntilTheApprovalCountThenGetTheToken)
{
  // With a count of 5, polls one to five are pending and the sixth succeeds. The seventh shows
  // that the approval is not used up by the first token.
  mock_oxli_set_approve_after (state, 5);
  for (int poll = 1; poll <= 5; poll++)
    {
      DemoReply reply
          = http->send ("POST", "/api/auth/device/token", nullptr, "{}", "application/json");
      EXPECT_EQ (reply.status, 400u);
      EXPECT_EQ (reply.detail (), "authorization_pending") << "poll " << poll;
    }
  for (int poll = 6; poll <= 7; poll++)
    {
      DemoReply reply = http->send ("POST", "/api/auth/device/token", nullptr);
      ASSERT_EQ (reply.status, 200u) << "poll " << poll;
      EXPECT_EQ (reply.body,
                 "{\"id\":7,\"access_token\":\"" MOCK_OXLI_TOKEN
                 "\",\"device_id\":\"" MOCK_OXLI_DEVICE_ID "\",\"scopes\":[],\"expires_at\":null}");
    }
  // A count of zero means approved from the start, and the setter takes effect on a server that
  // has already been polled.
  mock_oxli_set_approve_after (state, 0);
  EXPECT_EQ (http->send ("POST", "/api/auth/device/token", nullptr).status, 200u);
}

TEST_F (MockOxliTest, DenyRefusesPollsWithoutCountingThem)
{
  // Had the three refused polls counted, the first poll after the refusal is lifted would already
  // bring the token. It is still pending, and the second one succeeds, as on a fresh server with a
  // count of 1.
  mock_oxli_set_approve_after (state, 1);
  mock_oxli_set_deny (state, TRUE);
  for (int poll = 0; poll < 3; poll++)
    EXPECT_EQ (http->send ("POST", "/api/auth/device/token", nullptr).detail (), "access_denied");
  mock_oxli_set_deny (state, FALSE);
  EXPECT_EQ (http->send ("POST", "/api/auth/device/token", nullptr).detail (),
             "authorization_pending");
  EXPECT_EQ (http->send ("POST", "/api/auth/device/token", nullptr).status, 200u);
}

TEST_F (MockOxliTest, PairingExchangesOnlyTheExactCode)
{
  struct Case
  {
    const char *body;
    guint status;
  };
  // A longer code, a number in place of a string, a missing member, an array, broken JSON and an
  // empty body all get the same 404. There is no separate reply for a malformed request here.
  const Case cases[] = {
    { "{\"code\":\"" MOCK_OXLI_PAIRING_CODE "\"}", 200 },
    { "{\"code\":\"" MOCK_OXLI_PAIRING_CODE "0\"}", 404 },
    { "{\"code\":\"4821395\"}", 404 },
    { "{\"code\":" MOCK_OXLI_PAIRING_CODE "}", 404 },
    { "{}", 404 },
    { "[\"" MOCK_OXLI_PAIRING_CODE "\"]", 404 },
    { "{\"code\":", 404 },
    { "", 404 },
  };
  for (const auto &c : cases)
    {
      DemoReply reply
          = http->send ("POST", "/api/client-tokens/exchange", nullptr, c.body, "application/json");
      EXPECT_EQ (reply.status, c.status) << c.body;
      if (c.status == 200)
        {
          EXPECT_EQ (reply.body, "{\"id\":3,\"name\":\"x\",\"raw_token\":\"" MOCK_OXLI_TOKEN
                                 "\",\"device_id\":null}");
        }
      else
        {
          EXPECT_EQ (reply.detail (), "Unknown or expired code") << c.body;
        }
    }
}

TEST_F (MockOxliTest, CredentialsComeFromTheEnvironmentWhenSet)
{
  // The fixture's server was made without the two variables, so it has to be replaced by one
  // created while they are set.
  mock_oxli_free (state);
  g_setenv ("DEMO_TOKEN", "abcd_other", TRUE);
  g_setenv ("DEMO_PAIRING_CODE", "11112222", TRUE);
  state = mock_oxli_new ();
  // Unset before the first request, which shows that the server took its credentials when it was
  // created and does not look them up again.
  g_unsetenv ("DEMO_TOKEN");
  g_unsetenv ("DEMO_PAIRING_CODE");
  // The new server has its own address, so the client made in SetUp cannot be used for it.
  http = std::make_unique<DemoHttp> (mock_oxli_get_url (state));

  // get() sends the built-in token, which this server no longer accepts.
  EXPECT_EQ (http->get ("/api/users/me").status, 401u);
  EXPECT_EQ (http->send ("GET", "/api/users/me", nullptr, {}, nullptr).status, 401u);
  EXPECT_EQ (http->send ("GET", "/api/users/me", "Bearer abcd_other").status, 200u);
  DemoReply pair = http->send ("POST", "/api/client-tokens/exchange", nullptr,
                               "{\"code\":\"11112222\"}", "application/json");
  ASSERT_EQ (pair.status, 200u);
  EXPECT_STREQ (json_object_get_string_member (pair.object (), "raw_token"), "abcd_other");
  EXPECT_EQ (http->send ("POST", "/api/client-tokens/exchange", nullptr,
                         "{\"code\":\"" MOCK_OXLI_PAIRING_CODE "\"}", "application/json")
                 .status,
             404u);
}

/* Library */

TEST_F (MockOxliTest, GamePagesFollowOffsetAndLimit)
{
  add_games ();
  struct Case
  {
    const char *query;
    const char *ids;
    gint64 limit;
    gint64 offset;
  };
  // The second case asks for platform 2 and a search text but gets games 6 to 8 of platform 1:
  // just offset and limit have an effect. Offset 14 leaves two of sixteen games. A limit that is
  // no number falls back to 50, while an explicit 0 is honoured and gives an empty page.
  const Case cases[] = {
    { "", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", 50, 0 },
    { "?offset=5&limit=3&search_term=x&platform_ids=2&order_by=name", "6,7,8", 3, 5 },
    { "?offset=20&limit=10", "", 10, 20 },
    { "?offset=14&limit=10", "15,16", 10, 14 },
    { "?limit=abc", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", 50, 0 },
    { "?limit=0", "", 0, 0 },
  };
  for (const auto &c : cases)
    {
      DemoReply reply = http->get (std::string ("/api/roms") + c.query);
      ASSERT_EQ (reply.status, 200u) << c.query;
      JsonObject *page = reply.object ();
      std::string ids;
      JsonArray *items = json_object_get_array_member (page, "items");
      for (guint i = 0; i < json_array_get_length (items); i++)
        ids += (i ? "," : "")
               + std::to_string (
                   json_object_get_int_member (json_array_get_object_element (items, i), "id"));
      EXPECT_EQ (ids, c.ids) << c.query;
      // The total is that of the library, not of the page, even when the offset lies beyond the
      // last game.
      EXPECT_EQ (json_object_get_int_member (page, "total"), 16) << c.query;
      EXPECT_EQ (json_object_get_int_member (page, "limit"), c.limit) << c.query;
      EXPECT_EQ (json_object_get_int_member (page, "offset"), c.offset) << c.query;
    }
}

TEST_F (MockOxliTest, GamesCarryTheirPlatformCoversAndMetadata)
{
  mock_oxli_add_platform (state, 3, "genesis", "Sega Genesis");
  mock_oxli_add_rom (state, 7, 3, "Blast", "Blast Brothers (USA).md");
  // Platform 99 does not exist. The game is listed all the same, under the fallback names "snes"
  // and "Super Nintendo" checked further down, and platform 3 does not count it.
  mock_oxli_add_rom (state, 8, 99, "Homebrew", "Homebrew");
  // The text is split at commas, trimmed and stripped of empty parts, so it becomes Shooter and
  // Arcade. The NULL for the franchises turns into an empty list, not a missing member.
  mock_oxli_set_rom_metadata (state, 7, " Shooter , Arcade,,", NULL, "Velocity");
  mock_oxli_set_rom_players (state, 7, "1-4", "Single player,Multiplayer");
  // This game gets player data but no other metadata, so its metadatum object holds just those two
  // members.
  mock_oxli_set_rom_players (state, 8, "1", NULL);
  mock_oxli_set_rom_details (state, 7, "About it", "USA", 2097152);
  // A size of 0 selects the default of 1048576 bytes, and a NULL summary leaves the member out.
  mock_oxli_set_rom_details (state, 8, NULL, NULL, 0);
  // 1767225600 is midnight UTC at the start of 2026, so one hour more must come out as
  // 2026-01-01T01:00:00Z.
  mock_oxli_set_last_played (state, 7, 1767225600 + 3600);

  DemoReply platforms = http->get ("/api/platforms");
  EXPECT_EQ (platforms.body,
             "[{\"id\":3,\"slug\":\"genesis\",\"fs_slug\":\"genesis\",\"name\":"
             "\"Sega Genesis\",\"display_name\":\"Sega Genesis\",\"rom_count\":1}]");

  DemoReply page = http->get ("/api/roms");
  JsonArray *items = json_object_get_array_member (page.object (), "items");
  ASSERT_EQ (json_array_get_length (items), 2u);
  JsonObject *blast = json_array_get_object_element (items, 0);
  EXPECT_EQ (demo_member_names (blast),
             "id,platform_id,platform_slug,platform_fs_slug,platform_display_name,name,fs_name,"
             "fs_name_no_ext,fs_name_no_tags,fs_size_bytes,path_cover_small,path_cover_large,"
             "metadatum,summary,regions,rom_user");
  EXPECT_STREQ (json_object_get_string_member (blast, "fs_name_no_ext"), "Blast Brothers (USA)");
  EXPECT_STREQ (json_object_get_string_member (blast, "path_cover_small"),
                "/assets/oxli/resources/roms/7/cover/small.png");
  EXPECT_STREQ (json_object_get_string_member (blast, "path_cover_large"),
                "/assets/oxli/resources/roms/7/cover/big.png");
  EXPECT_EQ (json_object_get_int_member (blast, "fs_size_bytes"), 2097152);
  EXPECT_EQ (demo_join_strings (json_object_get_array_member (blast, "regions")), "USA");
  JsonObject *metadatum = json_object_get_object_member (blast, "metadatum");
  EXPECT_EQ (demo_member_names (metadatum), "genres,franchises,companies,game_modes,player_count");
  EXPECT_EQ (demo_join_strings (json_object_get_array_member (metadatum, "genres")),
             "Shooter,Arcade");
  EXPECT_EQ (json_array_get_length (json_object_get_array_member (metadatum, "franchises")), 0u);
  EXPECT_EQ (demo_join_strings (json_object_get_array_member (metadatum, "game_modes")),
             "Single player,Multiplayer");
  EXPECT_STREQ (json_object_get_string_member (metadatum, "player_count"), "1-4");
  JsonObject *user = json_object_get_object_member (blast, "rom_user");
  EXPECT_EQ (demo_member_names (user), "id,user_id,rom_id,last_played");
  EXPECT_STREQ (json_object_get_string_member (user, "last_played"), "2026-01-01T01:00:00Z");

  JsonObject *homebrew = json_array_get_object_element (items, 1);
  EXPECT_STREQ (json_object_get_string_member (homebrew, "platform_slug"), "snes");
  EXPECT_STREQ (json_object_get_string_member (homebrew, "platform_display_name"),
                "Super Nintendo");
  // A file name without an extension or tags passes through unchanged.
  EXPECT_STREQ (json_object_get_string_member (homebrew, "fs_name_no_tags"), "Homebrew");
  EXPECT_EQ (json_object_get_int_member (homebrew, "fs_size_bytes"), 1048576);
  EXPECT_FALSE (json_object_has_member (homebrew, "summary"));
  EXPECT_EQ (demo_member_names (json_object_get_object_member (homebrew, "metadatum")),
             "player_count,game_modes");
}

TEST_F (MockOxliTest, PlayMarkSetsANewStampOnlyWhenAsked)
{
  add_games ();
  EXPECT_EQ (http->send ("PUT", "/api/roms/99/props", DemoHttp::bearer (), "{}", "application/json")
                 .detail (),
             "ROM not found");
  // Without the query parameter the reply is an empty object and no time is taken: the next
  // request still gets the first stamp.
  EXPECT_EQ (http->send_json ("PUT", "/api/roms/3/props", "{}").body, "{}");
  DemoReply marked = http->send_json ("PUT", "/api/roms/3/props?update_last_played=true", "{}");
  EXPECT_EQ (marked.status, 200u);
  // The state keeps a clock of its own that starts at 2026-01-01T00:00:00Z and moves one minute
  // per stamp. That makes the times predictable, and the second mark reads 00:02:00. Adding the
  // games took no stamps.
  EXPECT_EQ (marked.body,
             "{\"id\":3,\"user_id\":1,\"rom_id\":3,\"last_played\":\"2026-01-01T00:01:00Z\"}");
  DemoReply again = http->send_json ("PUT", "/api/roms/3/props?update_last_played=true", "{}");
  EXPECT_STREQ (json_object_get_string_member (again.object (), "last_played"),
                "2026-01-01T00:02:00Z");
  // The route exists for PUT only; a GET with the very same query is an unknown path.
  EXPECT_EQ (http->get ("/api/roms/3/props?update_last_played=true").status, 404u);
}

TEST_F (MockOxliTest, GameFilesDownloadWhenSet)
{
  add_games ();
  // The length is explicit because of the zero byte in the middle: 7 bytes, the zero and 4 more
  // make 12. A string function would stop after "ARCHIVE".
  g_autoptr (GBytes) content = g_bytes_new_static ("ARCHIVE\0DATA", 12);
  mock_oxli_set_rom_content (state, 2, content);
  DemoReply reply = http->get ("/api/roms/2/content/Game%2002%20(USA).sfc?purpose=play");
  EXPECT_EQ (reply.status, 200u);
  EXPECT_EQ (reply.content_type, "application/octet-stream");
  EXPECT_EQ (reply.body, std::string ("ARCHIVE\0DATA", 12));
  // The file name in the path is not compared with the game's, so an empty one works as well. The
  // slash before it is required, as the last request shows.
  EXPECT_EQ (http->get ("/api/roms/2/content/").status, 200u);
  EXPECT_EQ (http->get ("/api/roms/3/content/x").detail (), "ROM has no file to download");
  EXPECT_EQ (http->get ("/api/roms/2/content").detail (), "Not Found");
}

/* Collections */

TEST_F (MockOxliTest, CollectionsListApartFromSmartOnes)
{
  // Deliberately not in ascending order, so that the list in the reply shows whether the order
  // given is kept.
  const gint64 members[] = { 3, 1 };
  gint64 favourites = mock_oxli_add_collection (state, "Favourites", TRUE, members, 2);
  gint64 smart = mock_oxli_add_smart_collection (state, "Never Played", members, 1);
  // Ordinary and smart collections draw their ids from one counter that starts at 100.
  EXPECT_EQ (favourites, 100);
  EXPECT_EQ (smart, 101);

  DemoReply list = http->get ("/api/collections");
  ASSERT_EQ (json_array_get_length (list.array ()), 1u);
  JsonObject *collection = json_array_get_object_element (list.array (), 0);
  EXPECT_EQ (demo_member_names (collection),
             "id,name,description,rom_ids,path_cover_large,path_covers_large,is_public,is_favorite,"
             "is_virtual,is_smart,user_id,owner_username,created_at,updated_at,rom_count");
  EXPECT_EQ (demo_join_ints (json_object_get_array_member (collection, "rom_ids")), "3,1");
  EXPECT_EQ (json_object_get_int_member (collection, "rom_count"), 2);
  EXPECT_TRUE (json_object_get_boolean_member (collection, "is_favorite"));
  // The first stamp taken in this state, hence one minute past midnight.
  EXPECT_STREQ (json_object_get_string_member (collection, "created_at"), "2026-01-01T00:01:00Z");

  DemoReply smart_list = http->get ("/api/collections/smart");
  // Each list holds one entry although both collections live in the same state, so neither route
  // shows the other kind.
  ASSERT_EQ (json_array_get_length (smart_list.array ()), 1u);
  JsonObject *never = json_array_get_object_element (smart_list.array (), 0);
  EXPECT_TRUE (json_object_get_boolean_member (never, "is_smart"));
  EXPECT_TRUE (json_object_has_member (never, "filter_criteria"));
  EXPECT_STREQ (json_object_get_string_member (never, "filter_summary"), "");
  EXPECT_EQ (json_object_get_int_member (never, "rom_count"), 1);
}

TEST_F (MockOxliTest, CreatingACollectionNeedsAFreshName)
{
  // Takes id 100, so the one creation that succeeds below must get 101; the three refusals before
  // it may not use up an id.
  mock_oxli_add_collection (state, "Taken", FALSE, NULL, 0);
  struct Case
  {
    const char *name; /* NULL: no such field */
    const char *query;
    guint status;
    const char *detail;
  };
  // Names are compared with regard to case, so "taken" is free while "Taken" is not. The query of
  // the last case makes the new collection a favourite.
  const Case cases[] = {
    { NULL, "", 422, "name is required" },
    { "", "", 422, "name is required" },
    { "Taken", "", 409, "Collection already exists" },
    { "taken", "?is_public=false&is_favorite=true", 200, "" },
  };
  for (const auto &c : cases)
    {
      g_autoptr (SoupMultipart) form = soup_multipart_new (SOUP_FORM_MIME_TYPE_MULTIPART);
      if (c.name)
        soup_multipart_append_form_string (form, "name", c.name);
      soup_multipart_append_form_string (form, "description", "Mine");
      // The flags travel in the query and the texts in the form, so the server has to read both.
      DemoReply reply = http->send_form ("POST", std::string ("/api/collections") + c.query, form);
      EXPECT_EQ (reply.status, c.status) << (c.name ? c.name : "(none)");
      EXPECT_EQ (reply.detail (), c.detail);
      if (c.status == 200)
        {
          EXPECT_STREQ (json_object_get_string_member (reply.object (), "description"), "Mine");
          EXPECT_TRUE (json_object_get_boolean_member (reply.object (), "is_favorite"));
          EXPECT_EQ (json_object_get_int_member (reply.object (), "id"), 101);
        }
    }
  EXPECT_EQ (mock_oxli_find_collection (state, "taken"), 101);
  EXPECT_STREQ (mock_oxli_get_collection_description (state, 101), "Mine");
}

TEST_F (MockOxliTest, UpdatingACollectionChecksInOrderAndDropsRepeats)
{
  // Gets id 100, the one in the paths below; "Other" becomes 101 and supplies the name clash.
  gint64 id = mock_oxli_add_collection (state, "Mine", FALSE, NULL, 0);
  mock_oxli_add_collection (state, "Other", FALSE, NULL, 0);
  struct Case
  {
    const char *path;
    const char *rom_ids; /* NULL: no such field */
    const char *name;
    guint status;
    const char *detail;
  };
  // Several cases are wrong in two ways, to fix the order of the checks: the collection must
  // exist, then rom_ids must be a JSON array, and the name is looked at last. Keeping its own name
  // is no clash. In the final list the repeated 3, the string "2" and the fractional 4.0 are
  // dropped, which leaves 3,1.
  const Case cases[] = {
    { "/api/collections/555", "nonsense", NULL, 404, "Collection not found" },
    { "/api/collections/100", NULL, "Other", 400,
      "Invalid list for rom_ids field in update collection" },
    { "/api/collections/100", "nonsense", NULL, 400,
      "Invalid list for rom_ids field in update collection" },
    { "/api/collections/100", "{\"a\":1}", NULL, 400,
      "Invalid list for rom_ids field in update collection" },
    { "/api/collections/100", "[1]", "Other", 409, "Collection already exists" },
    { "/api/collections/100", "[1]", "Mine", 200, "" },
    { "/api/collections/100", "[3,1,3,\"2\",4.0]", NULL, 200, "" },
  };
  for (const auto &c : cases)
    {
      g_autoptr (SoupMultipart) form = soup_multipart_new (SOUP_FORM_MIME_TYPE_MULTIPART);
      if (c.rom_ids)
        soup_multipart_append_form_string (form, "rom_ids", c.rom_ids);
      if (c.name)
        soup_multipart_append_form_string (form, "name", c.name);
      DemoReply reply = http->send_form ("PUT", c.path, form);
      EXPECT_EQ (reply.status, c.status) << c.path << " " << (c.rom_ids ? c.rom_ids : "(none)");
      EXPECT_EQ (reply.detail (), c.detail);
    }
  // The state after the whole table: the refused updates left no trace, and the last accepted list
  // replaced the [1] before it.
  g_autofree char *described = mock_oxli_describe_collection (state, id);
  EXPECT_STREQ (described, "Mine:3,1");

  g_autoptr (SoupMultipart) form = soup_multipart_new (SOUP_FORM_MIME_TYPE_MULTIPART);
  // An empty array is a valid list and empties the collection, unlike a missing field, which is
  // refused.
  soup_multipart_append_form_string (form, "rom_ids", "[]");
  soup_multipart_append_form_string (form, "name", "Renamed");
  soup_multipart_append_form_string (form, "description", "About");
  DemoReply reply = http->send_form ("PUT", "/api/collections/100", form);
  EXPECT_STREQ (json_object_get_string_member (reply.object (), "name"), "Renamed");
  EXPECT_STREQ (json_object_get_string_member (reply.object (), "description"), "About");
  EXPECT_EQ (json_object_get_int_member (reply.object (), "rom_count"), 0);
  /* Only the creation stamps it. */
  EXPECT_STREQ (json_object_get_string_member (reply.object (), "updated_at"),
                "2026-01-01T00:01:00Z");
}

TEST_F (MockOxliTest, DeletingACollectionAnswersNullThenNotFound)
{
  gint64 id = mock_oxli_add_collection (state, "Gone", FALSE, NULL, 0);
  DemoReply reply = http->send ("DELETE", "/api/collections/100", DemoHttp::bearer ());
  EXPECT_EQ (reply.status, 200u);
  // The body is the JSON value null, four characters long, not an empty body.
  EXPECT_EQ (reply.body, "null");
  EXPECT_EQ (mock_oxli_find_collection (state, "Gone"), -1);
  // The id is not kept as a tombstone: the helpers find nothing under it, and a second DELETE is
  // refused like an unknown collection.
  EXPECT_EQ (mock_oxli_describe_collection (state, id), nullptr);
  EXPECT_EQ (http->send ("DELETE", "/api/collections/100", DemoHttp::bearer ()).detail (),
             "Collection not found");
}

TEST_F (MockOxliTest, ForbiddenCollectionsRefuseEveryCollectionPath)
{
  mock_oxli_add_collection (state, "Mine", FALSE, NULL, 0);
  mock_oxli_set_collections_forbidden (state, TRUE);
  // Mixes methods and both kinds of path, so a route that forgot the check would stand out. The
  // POST and PUT send no form, yet get 403 and not a complaint about their fields.
  for (const auto &[method, path] :
       std::vector<std::pair<const char *, const char *>>{ { "GET", "/api/collections" },
                                                           { "PUT", "/api/collections/100" },
                                                           { "GET", "/api/collections/smart" },
                                                           { "POST", "/api/collections" },
                                                           { "DELETE", "/api/collections/100" } })
    {
      DemoReply reply = http->send (method, path, DemoHttp::bearer ());
      EXPECT_EQ (reply.status, 403u) << method << " " << path;
      EXPECT_EQ (reply.detail (), "Forbidden");
    }
  // Shows that the refused DELETE did not remove the collection before answering.
  EXPECT_EQ (mock_oxli_find_collection (state, "Mine"), 100);
  // Without a token the answer is 401 and not 403, so the token is tested before the collections
  // are refused.
  EXPECT_EQ (http->send ("GET", "/api/collections", nullptr).status, 401u);
}

TEST_F (MockOxliTest, CollectionHelpersEditTheState)
{
  const gint64 members[] = { 5, 2 };
  gint64 id = mock_oxli_add_collection (state, "Shared", FALSE, members, 2);
  EXPECT_STREQ (mock_oxli_get_collection_description (state, id), "");
  mock_oxli_set_collection_description (state, id, "{\"oxli-desktop-settings\":1}");
  EXPECT_STREQ (mock_oxli_get_collection_description (state, id), "{\"oxli-desktop-settings\":1}");
  // Changes the owner and makes the collection public in one go, as the two checks below show. The
  // members and the description are not part of it.
  mock_oxli_give_collection_away (state, id, "someone");
  DemoReply list = http->get ("/api/collections");
  JsonObject *listed = json_array_get_object_element (list.array (), 0);
  EXPECT_STREQ (json_object_get_string_member (listed, "owner_username"), "someone");
  EXPECT_TRUE (json_object_get_boolean_member (listed, "is_public"));
  g_autofree char *described = mock_oxli_describe_collection (state, id);
  EXPECT_STREQ (described, "Shared:5,2");
  // Deleting an unknown id is silently ignored, unlike the setters in the next test, which log a
  // critical message.
  mock_oxli_delete_collection (state, 999);
  mock_oxli_delete_collection (state, id);
  EXPECT_EQ (mock_oxli_find_collection (state, "Shared"), -1);
  EXPECT_EQ (mock_oxli_get_collection_description (state, id), nullptr);
}

TEST_F (MockOxliTest, UnknownIdsOfWarningOperationsWarn)
{
  {
    // The expected text is the condition that fails inside the call, so renaming that variable in
    // the server code also changes this test. Each block covers the one call that logs it.
    OXLI_EXPECT_CRITICAL (NULL, "rom != NULL");
    mock_oxli_set_last_played (state, 42, 0);
  }
  {
    OXLI_EXPECT_CRITICAL (NULL, "collection != NULL");
    mock_oxli_set_collection_description (state, 42, "x");
  }
  {
    OXLI_EXPECT_CRITICAL (NULL, "collection != NULL");
    mock_oxli_give_collection_away (state, 42, "x");
  }
}

/* Saves and states as stored */

TEST_F (MockOxliTest, AssetListsFilterByGameAndGameSet)
{
  // Saves and states share one id counter starting at 100; the trailing comments give the ids that
  // the table below relies on.
  mock_oxli_add_save (state, 3, "autosave", "a.srm", "a");  /* 100 */
  mock_oxli_add_save (state, 7, NULL, "b.srm", "b");        /* 101 */
  mock_oxli_add_save (state, 9, "autosave", "c.srm", "c");  /* 102 */
  mock_oxli_add_save (state, 3, "autosave", "a.srm", "a2"); /* 103 */
  mock_oxli_add_state (state, 3, "a.state1", "s");          /* 104 */
  struct Case
  {
    const char *path;
    const char *ids;
  };
  // Both filters apply together, so game set 3 with rom_id 9 leaves nothing. A rom_id of 0 means
  // no filter by game, and the set alone then decides, which gives 102. Repeated rom_ids
  // parameters add up.
  const Case cases[] = {
    { "/api/saves", "100,101,102,103" },
    { "/api/saves?rom_id=3", "100,103" },
    { "/api/saves?rom_ids=3&rom_ids=7", "100,101,103" },
    { "/api/saves?rom_ids=3&rom_id=9", "" },
    { "/api/saves?rom_id=0&rom_ids=9", "102" },
    { "/api/states?rom_id=3", "104" },
    { "/api/states?rom_id=7", "" },
  };
  for (const auto &c : cases)
    {
      DemoReply reply = http->get (c.path);
      std::string ids;
      // A reply that is no array leaves ids empty instead of crashing the test on a null pointer.
      for (guint i = 0; reply.array () && i < json_array_get_length (reply.array ()); i++)
        ids += (i ? "," : "")
               + std::to_string (json_object_get_int_member (
                   json_array_get_object_element (reply.array (), i), "id"));
      EXPECT_EQ (ids, c.ids) << c.path;
    }

  DemoReply listed = http->get ("/api/saves?rom_id=3");
  JsonObject *save = json_array_get_object_element (listed.array (), 0);
  EXPECT_EQ (demo_member_names (save), "id,rom_id,user_id,file_name,file_extension,file_size_bytes,"
                                       "slot,emulator,content_hash,updated_at,screenshot");
  EXPECT_STREQ (json_object_get_string_member (save, "file_extension"), "srm");
  // The hash is the MD5 of the content, the same form a client sends when it negotiates.
  EXPECT_STREQ (json_object_get_string_member (save, "content_hash"), md5 ("a").c_str ());
  EXPECT_STREQ (json_object_get_string_member (save, "updated_at"), "2026-01-01T00:01:00Z");
  EXPECT_EQ (json_object_get_int_member (save, "file_size_bytes"), 1);
}

TEST_F (MockOxliTest, TextGettersShareOneBufferAndCutLongTexts)
{
  // Longer than the getter's buffer: 4096 bytes hold 4095 characters and the terminating zero, so
  // the text comes back cut.
  std::string long_text (5000, 'x');
  mock_oxli_add_save (state, 1, "autosave", "a.srm", "old");
  mock_oxli_add_save (state, 1, "autosave", "a.srm", long_text.c_str ());
  mock_oxli_add_save (state, 1, NULL, "b.srm", "unslotted");
  mock_oxli_add_state (state, 1, "a.state", "first");
  mock_oxli_add_state (state, 1, "a.state", "second");

  // Copied into a std::string at once because the next getter call writes over the same buffer. It
  // also shows that the newest save of a slot is returned, not "old".
  EXPECT_EQ (std::string (mock_oxli_get_save_content (state, 1, "autosave")),
             long_text.substr (0, 4095));
  // Takes the bytes from the save itself and not from the shared buffer, so all 5000 are there.
  EXPECT_EQ (g_bytes_get_size (mock_oxli_get_save_bytes (state, 1, "autosave")), 5000u);
  const char *text = mock_oxli_get_state_content (state, 1, "a.state");
  // Among states of one name added directly, the first is found, whereas for saves it is the
  // latest.
  EXPECT_STREQ (text, "first");
  // The same address for a save and a state: from here on text points at the save's content, and
  // "first" is gone.
  EXPECT_EQ (text, mock_oxli_get_save_content (state, 1, "autosave"));
  // An unslotted save cannot be looked up by passing NULL for its slot, even though one is stored.
  EXPECT_EQ (mock_oxli_get_save_content (state, 1, NULL), nullptr);
  EXPECT_EQ (mock_oxli_get_save_content (state, 1, "other"), nullptr);
  EXPECT_EQ (mock_oxli_get_state_content (state, 2, "a.state"), nullptr);
  // Counts each stored version, in a slot or not: two of the autosave slot and the unslotted one.
  EXPECT_EQ (mock_oxli_count_saves (state, 1), 3u);
  EXPECT_EQ (mock_oxli_count_saves (state, 2), 0u);
}

/* Sync negotiation */

TEST_F (MockOxliTest, NegotiationFollowsTheSlotsBaseline)
{
  mock_oxli_add_save (state, 1, "autosave", "Starfall Odyssey (USA).srm", "server one");
  const std::string server_one = md5 ("server one");
  struct Step
  {
    const char *add_server_save; /* stored before the step, if any */
    std::string client_hash;
    const char *action;
  };
  // The steps build on each other, because the server remembers per device and slot the hash both
  // sides last had in common. Equal hashes record it. If the client alone differs from it the
  // answer is upload, if the server alone has moved it is download, and if both have it is a
  // conflict. With no such hash recorded, any difference counts as a conflict.
  const Step steps[] = {
    { NULL, md5 ("mine"), "conflict" },       /* no baseline yet */
    { NULL, server_one, "no_op" },            /* in step: the baseline is set */
    { NULL, md5 ("changed here"), "upload" }, /* the server has not moved */
    { "server two", server_one, "download" }, /* only the server moved */
    { NULL, md5 ("changed here"), "conflict" },
    { NULL, md5 ("server two"), "no_op" },
  };
  for (const auto &step : steps)
    {
      if (step.add_server_save)
        mock_oxli_add_save (state, 1, "autosave", "Starfall Odyssey (USA).srm",
                            step.add_server_save);
      EXPECT_EQ (negotiate_one (1, "autosave", step.client_hash.c_str ()), step.action)
          << step.client_hash;
    }
  // The server holds nothing in this slot, so there is nothing to conflict with, even though the
  // hash is known from another slot.
  EXPECT_EQ (negotiate_one (1, "another", server_one.c_str ()), "upload");
  // The server is still at the baseline set by the last step, so another local hash is simply a
  // change to send.
  EXPECT_EQ (negotiate_one (1, "autosave", md5 ("SERVER TWO").c_str ()), "upload");
}

TEST_F (MockOxliTest, NegotiationHashesCompareExactly)
{
  mock_oxli_add_save (state, 1, "autosave", "a.srm", "server");
  std::string upper = md5 ("server");
  // Turns the right hash into its upper-case spelling. The server compares the text as it stands,
  // so this counts as different content, and without a baseline that is a conflict.
  for (auto &c : upper)
    c = g_ascii_toupper (c);
  EXPECT_EQ (negotiate_one (1, "autosave", upper.c_str ()), "conflict");
}

TEST_F (MockOxliTest, NegotiationOperationsReferToTheServerSave)
{
  gint64 id = mock_oxli_add_save (state, 12, "autosave", "Echoes (USA).srm", "server");
  JsonObject *op = nullptr;
  ASSERT_EQ (negotiate_one (12, "autosave", "abc", &op), "conflict");
  // An operation on an existing server save carries its id, hash and time, so that a client can
  // act without asking for the list first.
  EXPECT_EQ (demo_member_names (op), "action,rom_id,save_id,server_content_hash,server_updated_at,"
                                     "file_name,slot,emulator,reason");
  EXPECT_EQ (json_object_get_int_member (op, "save_id"), id);
  EXPECT_STREQ (json_object_get_string_member (op, "server_content_hash"), md5 ("server").c_str ());
  EXPECT_STREQ (json_object_get_string_member (op, "server_updated_at"), "2026-01-01T00:01:00Z");
  // The server's own file name, not the "x.srm" that the client sent. For the upload further down
  // there is no server save, and the client's name is returned.
  EXPECT_STREQ (json_object_get_string_member (op, "file_name"), "Echoes (USA).srm");
  EXPECT_STREQ (json_object_get_string_member (op, "slot"), "autosave");
  EXPECT_TRUE (json_object_get_null_member (op, "emulator"));
  EXPECT_STREQ (json_object_get_string_member (op, "reason"), "conflict");

  // This call replaces the stored reply, so the earlier op is gone and the pointer is set anew
  // before it is read.
  ASSERT_EQ (negotiate_one (12, "quicksave", "abc", &op), "upload");
  EXPECT_EQ (demo_member_names (op), "action,rom_id,save_id,file_name,slot,emulator,reason");
  EXPECT_TRUE (json_object_get_null_member (op, "save_id"));
  EXPECT_STREQ (json_object_get_string_member (op, "file_name"), "x.srm");
}

TEST_F (MockOxliTest, NegotiationUploadsUnslottedSavesAndIgnoresJunk)
{
  mock_oxli_add_save (state, 4, NULL, "server.srm", "server");
  // A device_id of null passes, as the member is present. The bare 7 is skipped, and rom_ids given
  // as text is treated as no list. Two entries remain: one with a null slot, one without a slot
  // member.
  DemoReply reply
      = negotiate ("{\"device_id\":null,\"saves\":[{\"rom_id\":4,\"slot\":null,"
                   "\"content_hash\":\"abc\"},7,{\"rom_id\":5,\"file_name\":\"b.srm\"}],"
                   "\"rom_ids\":\"all\"}");
  ASSERT_EQ (reply.status, 200u) << reply.body;
  JsonArray *ops = json_object_get_array_member (reply.object (), "operations");
  ASSERT_EQ (json_array_get_length (ops), 2u);
  JsonObject *first = json_array_get_object_element (ops, 0);
  EXPECT_STREQ (json_object_get_string_member (first, "action"), "upload");
  // The server does hold an unslotted save of game 4, but saves without a slot are not matched
  // with each other, so no id is given.
  EXPECT_TRUE (json_object_get_null_member (first, "save_id"));
  EXPECT_TRUE (json_object_get_null_member (first, "file_name"));
  EXPECT_TRUE (json_object_get_null_member (first, "slot"));
  EXPECT_STREQ (json_object_get_string_member (json_array_get_object_element (ops, 1), "file_name"),
                "b.srm");
}

TEST_F (MockOxliTest, UnmentionedSlotsComeDownUntilInStep)
{
  mock_oxli_add_save (state, 12, "autosave", "Echoes (USA).srm", "older"); /* 100 */
  mock_oxli_add_save (state, 12, "autosave", "Echoes (USA).srm", "newer"); /* 101 */
  mock_oxli_add_save (state, 12, NULL, "Echoes - uploaded.srm", "web");    /* 102 */
  mock_oxli_add_save (state, 12, "slot2", "Echoes (USA).srm", "two");      /* 103 */
  // Game 12 is named twice and game 13 has no saves; neither may add an operation. Of the four
  // saves stored, just the newest of each slot is offered, and the unslotted one is left out,
  // which makes two.
  const std::string body = "{\"device_id\":\"dev\",\"rom_ids\":[12,12,13]}";

  DemoReply first = negotiate (body);
  JsonArray *ops = json_object_get_array_member (first.object (), "operations");
  ASSERT_EQ (json_array_get_length (ops), 2u) << first.body;
  for (guint i = 0; i < 2; i++)
    EXPECT_STREQ (json_object_get_string_member (json_array_get_object_element (ops, i), "action"),
                  "download");
  JsonObject *autosave = json_array_get_object_element (ops, 0);
  // The order of the two operations is not fixed, so the wanted one is picked by its slot.
  if (g_strcmp0 (json_object_get_string_member (autosave, "slot"), "autosave") != 0)
    autosave = json_array_get_object_element (ops, 1);
  EXPECT_EQ (json_object_get_int_member (autosave, "save_id"), 101);

  /* Without a device nothing is in step yet; with one the slot is. */
  EXPECT_EQ (http->get ("/api/saves/101/content").body, "newer");
  EXPECT_EQ (json_array_get_length (
                 json_object_get_array_member (negotiate (body).object (), "operations")),
             2u);
  // Naming the device in the download records that it now has this version, so the slot drops out
  // of the next answer. The download without a device two requests earlier changed nothing.
  EXPECT_EQ (http->get ("/api/saves/101/content?device_id=dev&session_id=3").body, "newer");
  DemoReply after = negotiate (body);
  ops = json_object_get_array_member (after.object (), "operations");
  ASSERT_EQ (json_array_get_length (ops), 1u) << after.body;
  EXPECT_STREQ (json_object_get_string_member (json_array_get_object_element (ops, 0), "slot"),
                "slot2");

  /* A slot the client names itself is decided by the rules, not offered. */
  DemoReply named
      = negotiate ("{\"device_id\":\"dev\",\"saves\":[{\"rom_id\":12,\"slot\":\"slot2\","
                   "\"content_hash\":\""
                   + md5 ("two") + "\"}],\"rom_ids\":[12]}");
  ops = json_object_get_array_member (named.object (), "operations");
  // One operation, not two: a slot that the client reports is not offered a second time because of
  // rom_ids.
  ASSERT_EQ (json_array_get_length (ops), 1u) << named.body;
  EXPECT_STREQ (json_object_get_string_member (json_array_get_object_element (ops, 0), "action"),
                "no_op");
  // The no_op has recorded slot2 as in step, so with both slots settled there is nothing left to
  // offer.
  EXPECT_EQ (json_array_get_length (
                 json_object_get_array_member (negotiate (body).object (), "operations")),
             0u);
}

TEST_F (MockOxliTest, NegotiationRefusesBadBodies)
{
  // Builds a JSON list counting from 1: ids (3) gives "[1,2,3]". It saves writing out the lists on
  // both sides of the limit.
  auto ids = [] (int count) {
    std::string list = "[";
    for (int i = 1; i <= count; i++)
      list += (i > 1 ? "," : "") + std::to_string (i);
    return list + "]";
  };
  struct Case
  {
    std::string body;
    guint status;
    const char *detail;
  };
  // Text after the first JSON value spoils the body, even if it is valid JSON itself. Numbers such
  // as 1e300 do not fit in a 64-bit id and are refused, while 2.5e0 is let through. A valid object
  // without device_id is the one case with status 400. Exactly 500 ids pass and 501 do not.
  const Case cases[] = {
    { "[]", 422, "Invalid body" },
    { "{\"device_id\":", 422, "Invalid body" },
    { "", 422, "Invalid body" },
    { "{} {}", 422, "Invalid body" },
    { "[] {}", 422, "Invalid body" },
    { "1{}", 422, "Invalid body" },
    { "{\"device_id\":\"d\",\"rom_ids\":[1e300]}", 422, "Invalid body" },
    { "{\"device_id\":\"d\",\"saves\":[{\"rom_id\":-1e300,\"slot\":\"s\"}]}", 422, "Invalid body" },
    { "{\"device_id\":\"d\",\"rom_ids\":[2.5e0]}", 200, "" },
    { "{}", 400, "device_id is required" },
    { "{\"device_id\":\"d\",\"rom_ids\":" + ids (501) + "}", 422, "At most 500 IDs per request" },
    { "{\"device_id\":\"d\",\"rom_ids\":" + ids (500) + "}", 200, "" },
  };
  for (const auto &c : cases)
    {
      DemoReply reply = negotiate (c.body);
      // Cut to 40 characters, so that a failure does not print a list of several hundred ids.
      EXPECT_EQ (reply.status, c.status) << c.body.substr (0, 40);
      EXPECT_EQ (reply.detail (), c.detail);
    }
}

TEST_F (MockOxliTest, EachNegotiationGetsTheNextSessionId)
{
  for (gint64 expected = 1; expected <= 3; expected++)
    EXPECT_EQ (
        json_object_get_int_member (negotiate ("{\"device_id\":\"d\"}").object (), "session_id"),
        expected);
  // A refused negotiation must not use up a number, so the next good one gets 4 and not 5.
  negotiate ("{}");
  EXPECT_EQ (
      json_object_get_int_member (negotiate ("{\"device_id\":\"d\"}").object (), "session_id"), 4);
}

/* Uploads and content */

TEST_F (MockOxliTest, SlottedUploadOverAStaleBaselineIsRefusedUnlessOverwriting)
{
  mock_oxli_add_save (state, 1, "autosave", "a.srm", "server"); /* 100 */
  struct Step
  {
    const char *query;
    const char *content;
    guint status;
    const char *stored_name;
  };
  // The first upload is refused because this device has never been in step with the slot. Refusals
  // use no id, so the overwriting one is stored as 101, which gives "v101 mine.srm". The one
  // without a device moves the slot on behind the device's back, so "five" is refused again. A
  // slot with no save yet has nothing to protect.
  const Step steps[] = {
    { "?rom_id=1&slot=autosave&device_id=dev&overwrite=false", "one", 409, NULL },
    { "?rom_id=1&slot=autosave&device_id=dev&overwrite=true&emulator=snes9x", "two", 200,
      "v101 mine.srm" },
    /* the upload set the baseline, so this device is in step now */
    { "?rom_id=1&slot=autosave&device_id=dev&overwrite=false", "three", 200, "v102 mine.srm" },
    /* without a device nothing is checked or recorded */
    { "?rom_id=1&slot=autosave", "four", 200, "v103 mine.srm" },
    { "?rom_id=1&slot=autosave&device_id=dev", "five", 409, NULL },
    { "?rom_id=1&slot=fresh&device_id=dev", "six", 200, "v104 mine.srm" },
  };
  for (const auto &step : steps)
    {
      // Taken before each step, so that a refusal can be shown to have stored nothing.
      guint before = mock_oxli_count_saves (state, 1);
      g_autoptr (SoupMultipart) form = demo_file_form ("saveFile", "mine.srm", step.content);
      DemoReply reply = http->send_form ("POST", std::string ("/api/saves") + step.query, form);
      EXPECT_EQ (reply.status, step.status) << step.query << " " << reply.body;
      if (step.stored_name)
        {
          EXPECT_STREQ (json_object_get_string_member (reply.object (), "file_name"),
                        step.stored_name);
        }
      else
        {
          EXPECT_EQ (reply.detail (), "The slot holds a newer save");
          EXPECT_EQ (mock_oxli_count_saves (state, 1), before);
        }
    }
  // The newest of this slot: "five" was refused and "six" went into another one.
  EXPECT_STREQ (mock_oxli_get_save_content (state, 1, "autosave"), "four");

  DemoReply listed = http->get ("/api/saves?rom_id=1");
  // Index 1 is save 101, the first one uploaded, after the save added at the start.
  JsonObject *save = json_array_get_object_element (listed.array (), 1);
  EXPECT_STREQ (json_object_get_string_member (save, "emulator"), "snes9x");
  EXPECT_STREQ (json_object_get_string_member (save, "slot"), "autosave");
  EXPECT_STREQ (json_object_get_string_member (save, "content_hash"), md5 ("two").c_str ());
}

TEST_F (MockOxliTest, UnslottedUploadKeepsItsNameAndTouchesNoBaseline)
{
  mock_oxli_add_save (state, 1, "autosave", "a.srm", "server");
  g_autoptr (SoupMultipart) form = demo_file_form ("saveFile", "Game (USA) [host].srm", "both");
  DemoReply reply
      = http->send_form ("POST", "/api/saves?rom_id=1&device_id=dev&overwrite=false", form);
  ASSERT_EQ (reply.status, 200u) << reply.body;
  // No "v" and id in front, unlike an upload into a slot.
  EXPECT_STREQ (json_object_get_string_member (reply.object (), "file_name"),
                "Game (USA) [host].srm");
  EXPECT_TRUE (json_object_get_null_member (reply.object (), "slot"));
  // Had the upload recorded the device as in step with the slot, a differing local hash would give
  // upload. A conflict means that no baseline exists.
  EXPECT_EQ (negotiate_one (1, "autosave", md5 ("other").c_str ()), "conflict");
}

TEST_F (MockOxliTest, UploadNamesAreTakenAsSent)
{
  struct Case
  {
    const char *disposition; /* NULL: no file part at all */
    guint status;
    const char *name_or_detail;
  };
  // A plain filename is taken literally: raw UTF-8 is kept and "%20" is not decoded, but the
  // backslash escapes of a quoted string are undone. The extended form filename* is
  // percent-decoded by definition. A part of the right name without a file name gets its own
  // message, different from a part that is absent.
  const Case cases[] = {
    { "form-data; name=\"saveFile\"; filename=\"Pok\xc3\xa9mon (USA).srm\"", 200,
      "Pok\xc3\xa9mon (USA).srm" },
    { "form-data; name=\"saveFile\"; filename=\"a%20b.srm\"", 200, "a%20b.srm" },
    { "form-data; name=\"saveFile\"; filename=\"Game \\\"Special\\\" \\\\ x.srm\"", 200,
      "Game \"Special\" \\ x.srm" },
    { "form-data; name=\"saveFile\"; filename*=UTF-8''Pok%C3%A9mon.srm", 200,
      "Pok\xc3\xa9mon.srm" },
    { "form-data; name=\"saveFile\"", 400, "saveFile needs a file name" },
    { "form-data; name=\"otherFile\"; filename=\"a.srm\"", 400, "saveFile is required" },
    { NULL, 400, "saveFile is required" },
  };
  for (const auto &c : cases)
    {
      g_autoptr (SoupMultipart) form = soup_multipart_new (SOUP_FORM_MIME_TYPE_MULTIPART);
      if (c.disposition)
        {
          // The headers are written by hand because the usual helper would choose the quoting
          // itself, and the point here is how the server reads each spelling.
          g_autoptr (SoupMessageHeaders) headers
              = soup_message_headers_new (SOUP_MESSAGE_HEADERS_MULTIPART);
          soup_message_headers_replace (headers, "Content-Disposition", c.disposition);
          g_autoptr (GBytes) body = g_bytes_new_static ("data", 4);
          soup_multipart_append_part (form, headers, body);
        }
      else
        soup_multipart_append_form_string (form, "slot", "x");
      // No slot in the query, so the stored name has no version prefix and can be compared
      // directly with the one sent.
      DemoReply reply = http->send_form ("POST", "/api/saves?rom_id=2", form);
      EXPECT_EQ (reply.status, c.status) << (c.disposition ? c.disposition : "(none)");
      if (c.status == 200)
        {
          EXPECT_STREQ (json_object_get_string_member (reply.object (), "file_name"),
                        c.name_or_detail);
        }
      else
        {
          EXPECT_EQ (reply.detail (), c.name_or_detail);
        }
    }
  /* As the desktop's HTTP library writes such names. */
  g_autoptr (SoupMultipart) quoted = demo_file_form ("saveFile", "Say \"hi\" \\ bye.srm", "y");
  // Quotes and backslashes must survive the way through the library's own encoder and back.
  EXPECT_STREQ (json_object_get_string_member (
                    http->send_form ("POST", "/api/saves?rom_id=2", quoted).object (), "file_name"),
                "Say \"hi\" \\ bye.srm");

  g_autoptr (SoupMultipart) form = demo_file_form ("saveFile", "x.srm", "y");
  // The name of the file field depends on the route, so a form meant for saves does not do for
  // states.
  EXPECT_EQ (http->send_form ("POST", "/api/states?rom_id=2", form).detail (),
             "stateFile is required");
}

TEST_F (MockOxliTest, StateUploadUnderTheSameNameReplacesItInPlace)
{
  g_autoptr (SoupMultipart) first = demo_file_form ("stateFile", "Game.state1", "first");
  DemoReply one = http->send_form ("POST", "/api/states?rom_id=5&emulator=x&slot=y", first);
  ASSERT_EQ (one.status, 200u) << one.body;
  gint64 id = json_object_get_int_member (one.object (), "id");
  // For states the emulator and slot of the query are not stored; both come back as null.
  EXPECT_TRUE (json_object_get_null_member (one.object (), "emulator"));
  EXPECT_TRUE (json_object_get_null_member (one.object (), "slot"));

  g_autoptr (SoupMultipart) second = demo_file_form ("stateFile", "Game.state1", "second!");
  DemoReply two = http->send_form ("POST", "/api/states?rom_id=5", second);
  // Keeping the id is what makes this a replacement: the list still has one entry, with the new
  // size of 7 bytes and a later time. Saves behave differently and gain a version with each
  // upload.
  EXPECT_EQ (json_object_get_int_member (two.object (), "id"), id);
  EXPECT_EQ (json_object_get_int_member (two.object (), "file_size_bytes"), 7);
  EXPECT_STRNE (json_object_get_string_member (two.object (), "updated_at"),
                json_object_get_string_member (one.object (), "updated_at"));
  EXPECT_EQ (json_array_get_length (http->get ("/api/states").array ()), 1u);
  EXPECT_STREQ (mock_oxli_get_state_content (state, 5, "Game.state1"), "second!");

  g_autoptr (SoupMultipart) other_game = demo_file_form ("stateFile", "Game.state1", "third");
  // The match is by game and name together, so the same name under another game creates a state of
  // its own.
  EXPECT_NE (json_object_get_int_member (
                 http->send_form ("POST", "/api/states?rom_id=6", other_game).object (), "id"),
             id);
}

TEST_F (MockOxliTest, ContentOfAnyStoredVersionDownloads)
{
  mock_oxli_add_save (state, 1, "autosave", "a.srm", "old"); /* 100 */
  mock_oxli_add_save (state, 1, "autosave", "a.srm", "new"); /* 101 */
  mock_oxli_add_state (state, 1, "a.state1", "state");       /* 102 */
  struct Case
  {
    const char *path;
    guint status;
    const char *body;
  };
  // Older versions stay available under their ids. An id counts only for its own kind: 102 is a
  // state and cannot be fetched as a save, nor 100 as a state.
  const Case cases[] = {
    { "/api/saves/100/content", 200, "old" },
    { "/api/saves/101/content?device_id=dev", 200, "new" },
    { "/api/states/102/content", 200, "state" },
    { "/api/saves/102/content", 404, "{\"detail\":\"Not found\"}" },
    { "/api/states/100/content", 404, "{\"detail\":\"Not found\"}" },
    { "/api/saves/100/content/more", 404, "{\"detail\":\"Not Found\"}" },
  };
  for (const auto &c : cases)
    {
      DemoReply reply = http->get (c.path);
      EXPECT_EQ (reply.status, c.status) << c.path;
      EXPECT_EQ (reply.body, c.body) << c.path;
      if (c.status == 200)
        {
          EXPECT_EQ (reply.content_type, "application/octet-stream");
        }
    }
  // The download of save 101 named the device and so set the baseline. A differing local hash is
  // therefore a plain change to upload and not a conflict.
  EXPECT_EQ (negotiate_one (1, "autosave", md5 ("local").c_str ()), "upload");
}

/* Cover files */

TEST_F (MockOxliTest, CoversArePlaceholdersWithoutAFolder)
{
  for (const char *path :
       { "/assets/oxli/resources/roms/1/cover/small.png", "/assets/", "/assets/a..b" })
    {
      DemoReply reply = http->send ("GET", path, nullptr);
      EXPECT_EQ (reply.status, 200u) << path;
      EXPECT_EQ (reply.content_type, "image/png");
      EXPECT_EQ (reply.body, "PNGDATA");
    }
}

TEST_F (MockOxliTest, CoverFilesStayInsideTheirFolder)
{
  OxliTempDir tmp;
  const std::string folder = tmp.file ("covers");
  oxli_test_write_file (folder + "/roms/1/cover/small.png", "SMALL");
  oxli_test_write_file (folder + "/a b.png", "SPACED");
  // The percent signs are part of this file's name. It can be reached only through a path in which
  // they are encoded themselves.
  oxli_test_write_file (folder + "/a%2e%2e.png", "LITERAL");
  oxli_test_write_file (tmp.file ("secret.png"), "SECRET");
  // The two sizes stand on either side of the 16 MiB limit: 16777216 bytes are served, one more is
  // not.
  oxli_test_write_file (folder + "/exact.png", std::string (16 * 1048576, 'e'));
  oxli_test_write_file (folder + "/huge.png", std::string (16 * 1048576 + 1, 'h'));
  // The target is relative to the folder the link lies in, so it points at the file just outside.
  // The next link stays within the folder and must keep working.
  ASSERT_EQ (symlink ("../secret.png", (folder + "/outside.png").c_str ()), 0);
  ASSERT_EQ (symlink ("roms/1/cover/small.png", (folder + "/inside.png").c_str ()), 0);
  // A link to a directory, to show that each part of the path is covered and not just the last
  // one.
  ASSERT_EQ (symlink ("..", (folder + "/up").c_str ()), 0);
  // Opening a pipe for reading blocks until somebody writes to it. A server that tried would hang,
  // and the test on the same main loop with it.
  ASSERT_EQ (mkfifo ((folder + "/pipe.png").c_str (), 0600), 0);
  mock_oxli_set_asset_dir (state, folder.c_str ());

  struct Case
  {
    const char *path;
    guint status;
    std::string body;
  };
  // Two kinds of refusal appear here. A path that is well formed but leads to nothing servable,
  // such as a directory, a pipe, a link out of the folder or too large a file, gives 404. One with
  // an empty segment, a trailing slash or two dots in a row is not looked up at all and gets the
  // placeholder.
  const Case cases[] = {
    { "/assets/roms/1/cover/small.png", 200, "SMALL" },
    { "/assets/a%20b.png", 200, "SPACED" },
    { "/assets/a%252e%252e.png", 200, "LITERAL" }, /* decoded once, not twice */
    { "/assets/inside.png", 200, "SMALL" },
    { "/assets/missing.png", 404, "{\"detail\":\"Not found\"}" },
    { "/assets/roms", 404, "{\"detail\":\"Not found\"}" },
    { "/assets/outside.png", 404, "{\"detail\":\"Not found\"}" },
    { "/assets/up/secret.png", 404, "{\"detail\":\"Not found\"}" },
    { "/assets/pipe.png", 404, "{\"detail\":\"Not found\"}" },
    { "/assets/huge.png", 404, "{\"detail\":\"Not found\"}" },
    { "/assets/roms//1/cover/small.png", 200, "PNGDATA" },
    { "/assets/roms/1/cover/", 200, "PNGDATA" },
    { "/assets/a..b.png", 200, "PNGDATA" },
  };
  for (const auto &c : cases)
    {
      DemoReply reply = http->send ("GET", c.path, nullptr);
      EXPECT_EQ (reply.status, c.status) << c.path;
      EXPECT_EQ (reply.body, c.body) << c.path;
    }
  // Checked apart from the table so that a failure compares two sizes instead of printing 16 MiB
  // of text.
  DemoReply exact = http->send ("GET", "/assets/exact.png", nullptr);
  EXPECT_EQ (exact.status, 200u);
  EXPECT_EQ (exact.body.size (), 16u * 1048576);

  /* The HTTP server decodes encoded dots and drops the dot segments before
   * routing (or refuses the request), so they never reach the folder. */
  for (const char *path : { "/assets/%2e%2e/secret.png", "/assets/%2e%2e%2fsecret.png",
                            "/assets/roms/%2e%2e/%2e%2e/%2e%2e/secret.png" })
    {
      DemoReply escaped = http->send ("GET", path, nullptr);
      // The exact status is left open, as it depends on how the HTTP library treats the path; what
      // counts is that nothing is served.
      EXPECT_NE (escaped.status, 200u) << path;
      EXPECT_EQ (escaped.body.find ("SECRET"), std::string::npos) << path;
    }
}

/* Bounded bodies */

TEST_F (MockOxliTest, OversizedBodiesAreRefusedBeforeTheyAreKept)
{
  /* Announced sizes are refused at once; with Expect: 100-continue the body
   * is never even sent. */
  struct Case
  {
    const char *method;
    const char *path;
    goffset length;
  };
  // Each length is one byte over its limit: 256 MiB for uploads of saves and states, 8 MiB for the
  // rest. The larger allowance belongs to the POST alone, as the PUT to the same path shows.
  const Case cases[] = {
    { "POST", "/api/saves?rom_id=1", 256 * 1048576 + 1 },
    { "POST", "/api/states?rom_id=1", 256 * 1048576 + 1 },
    { "POST", "/api/sync/negotiate", 8 * 1048576 + 1 },
    { "PUT", "/api/saves?rom_id=1", 8 * 1048576 + 1 },
    { "POST", "/api/heartbeat", 8 * 1048576 + 1 },
  };
  for (const auto &c : cases)
    {
      g_autoptr (SoupMessage) msg = http->new_message (c.method, c.path);
      // An empty stream with a large announced length. It works because the server answers from
      // the headers, before the client begins to send.
      g_autoptr (GInputStream) nothing = g_memory_input_stream_new ();
      soup_message_set_request_body (msg, "application/octet-stream", nothing, c.length);
      soup_message_headers_set_expectations (soup_message_get_request_headers (msg),
                                             SOUP_EXPECTATION_CONTINUE);
      DemoReply reply = http->send_message (msg);
      EXPECT_EQ (reply.status, 413u) << c.method << " " << c.path;
      EXPECT_EQ (reply.detail (), "Request body too large");
    }
  EXPECT_EQ (mock_oxli_count_saves (state, 1), 0u);
  // The refusal comes before the request is recorded, unlike one with a bad token, which is
  // counted.
  EXPECT_EQ (mock_oxli_count_requests (state, "POST /api/sync/negotiate"), 0u);
}

TEST_F (MockOxliTest, BodyLimitsCountChunkedBodiesToo)
{
  // Together with the two characters "{}" this makes exactly 8388608 bytes. Spaces after the
  // object are valid JSON, so the body at the limit is parsed and fails with 400 for its missing
  // device_id, which proves it was read in full.
  std::string padding (8 * 1048576 - 2, ' ');
  struct Case
  {
    std::string body;
    guint status;
  };
  const Case cases[] = {
    { "{}" + padding, 400 },       /* exactly at the limit */
    { "{}" + padding + " ", 413 }, /* one byte over */
  };
  // Each size goes out with a known length and in chunks. A chunked body announces no size, so its
  // limit can be noticed only while the data arrives.
  for (const auto &c : cases)
    for (bool chunked : { false, true })
      {
        g_autoptr (SoupMessage) msg = http->new_message ("POST", "/api/sync/negotiate");
        g_autoptr (GBytes) bytes = g_bytes_new (c.body.data (), c.body.size ());
        g_autoptr (GInputStream) stream = g_memory_input_stream_new_from_bytes (bytes);
        // A length of -1 means unknown, and the client then sends the body in chunks.
        soup_message_set_request_body (msg, "application/json", stream,
                                       chunked ? -1 : static_cast<gssize> (c.body.size ()));
        DemoReply reply = http->send_message (msg);
        EXPECT_EQ (reply.status, c.status) << c.body.size () << (chunked ? " chunked" : "");
      }
}

/* The slowed-down game list */

TEST_F (MockOxliTest, SlowGameListIsAnsweredLaterWithItsOwnQuery)
{
  add_games ();
  // Set after SetUp has created the state, so the delay must be looked up when a request arrives
  // and not when the server is made.
  g_setenv ("MOCK_OXLI_SLOW_LIBRARY_MS", "1", TRUE);
  DemoReply reply = http->get ("/api/roms?offset=2&limit=1");
  ASSERT_EQ (reply.status, 200u);
  JsonArray *items = json_object_get_array_member (reply.object (), "items");
  // Offset 2 skips games 1 and 2. The answer is made later from the query of the held request, so
  // the offset has to survive the delay.
  EXPECT_EQ (json_object_get_int_member (json_array_get_object_element (items, 0), "id"), 3);
  EXPECT_EQ (mock_oxli_count_requests (state, "GET /api/roms"), 1u);
  EXPECT_STREQ (mock_oxli_last_query (state, "GET /api/roms"), "/api/roms?offset=2&limit=1");
  // An answered request must leave the list of held ones; an entry left behind would refer to a
  // finished message.
  EXPECT_EQ (state->delayed->len, 0u);
}

TEST_F (MockOxliTest, SlowGameListHoldsOnlyTheGameList)
{
  add_games ();
  // Ten minutes, far longer than the test runs, so the held request cannot be answered in the
  // meantime.
  g_setenv ("MOCK_OXLI_SLOW_LIBRARY_MS", "600000", TRUE);
  g_autoptr (SoupMessage) msg = http->new_message ("GET", "/api/roms");
  auto pending = http->start (msg);
  // Makes sure the request has arrived and is held before the others are sent; otherwise they
  // might overtake it and prove nothing.
  ASSERT_TRUE (oxli_test_run_until ([&] { return state->delayed->len == 1; }));
  // A path that merely begins like the game list is answered at once, here with 404 because the
  // game has no file.
  EXPECT_EQ (http->get ("/api/roms/1/content/x").status, 404u);
  EXPECT_EQ (http->get ("/api/platforms").status, 200u);
  EXPECT_FALSE (pending->done);
  // A held request is recorded only when it is answered, so the count is still zero.
  EXPECT_EQ (mock_oxli_count_requests (state, "GET /api/roms"), 0u);
  /* Freeing the state with the request still held lets it go cleanly. */
  g_cancellable_cancel (pending->cancellable);
  // Lets the cancelled client finish before msg and pending go out of scope; the server may still
  // hold its side until TearDown frees the state.
  oxli_test_run_until ([&] { return pending->done; });
}

TEST_F (MockOxliTest, SlowGameListSurvivesItsClientLeaving)
{
  add_games ();
  g_setenv ("MOCK_OXLI_SLOW_LIBRARY_MS", "300", TRUE);
  // Repeated so that leftovers of one abandoned request would meet the next one: each round
  // expects exactly one held entry and then none.
  for (int round = 0; round < 3; round++)
    {
      g_autoptr (SoupMessage) msg = http->new_message ("GET", "/api/roms");
      auto pending = http->start (msg);
      // The client must leave while its request is held. Cancelling earlier might stop it before
      // it reached the server at all.
      ASSERT_TRUE (oxli_test_run_until ([&] { return state->delayed->len == 1; }));
      g_cancellable_cancel (pending->cancellable);
      ASSERT_TRUE (oxli_test_run_until ([&] { return pending->done; }));
      // Waits for the server's side as well, since the client being done does not yet mean that
      // the held entry is gone.
      ASSERT_TRUE (oxli_test_run_until ([&] { return state->delayed->len == 0; }));
    }
  g_unsetenv ("MOCK_OXLI_SLOW_LIBRARY_MS");
  // An ordinary request after three abandoned ones shows that the server still works; the delay is
  // switched off first, so it is answered directly.
  EXPECT_EQ (http->get ("/api/roms").status, 200u);
}

} // namespace
