/* The demo catalogue and its switches, filled into a state in process. */

#include <archive.h>

#include <map>
#include <string>

#include "demo-catalogue.h"
#include "demo-http.h"
#include "mock-oxli-private.h"
#include "oxli-test.h"

namespace
{

// Switches clears every name listed here, so a variable that is not in the list would leak from
// the caller's environment into the tests.
constexpr const char *kSwitches[]
    = { "DEMO_APPROVE_AFTER",  "DEMO_EXTRA_GAMES", "DEMO_BIG_ARCHIVE_MB",
        "DEMO_NO_COLLECTIONS", "MOCK_OXLI_PORT",   "MOCK_OXLI_SLOW_LIBRARY_MS",
        "DEMO_TOKEN",          "DEMO_PAIRING_CODE" };

/* Sets the given switches (and clears the others) for one test. */
class Switches
{
public:
  // Clearing first means a test sees only the values it names, whatever the shell had set. Names
  // outside kSwitches would be set here but not removed by the destructor.
  explicit Switches (const std::map<std::string, std::string> &values)
  {
    for (const char *name : kSwitches)
      g_unsetenv (name);
    for (const auto &[name, value] : values)
      g_setenv (name.c_str (), value.c_str (), TRUE);
  }
  // Leaves the variables unset instead of bringing back earlier values, so later tests start from
  // the defaults.
  ~Switches ()
  {
    for (const char *name : kSwitches)
      g_unsetenv (name);
  }
};

// Each test calls fill itself, not a SetUp, because the switches differ and one test takes the
// time around the call. Until then state and http are null.
class CatalogueTest : public ::testing::Test
{
protected:
  void fill (const std::map<std::string, std::string> &switches = {})
  {
    // The variables last only until fill returns, so the options must be read within this scope.
    // Later requests work from what was stored in options and state.
    Switches set (switches);
    demo_options_read (&options);
    state = mock_oxli_new ();
    g_autoptr (GError) error = nullptr;
    ASSERT_TRUE (demo_catalogue_fill (state, &options, &error)) << error->message;
    http = std::make_unique<DemoHttp> (mock_oxli_get_url (state));
  }

  void TearDown () override
  {
    // The client goes first, so its session is aborted while the server it talks to still exists.
    http.reset ();
    mock_oxli_free (state);
  }

  // Finds a game by id, not by position, and gives nullptr when the page lacks it. The object
  // belongs to the page's parsed JSON, so the page must outlive it; callers keep the reply in a
  // variable.
  JsonObject *rom (const DemoReply &page, gint64 id)
  {
    JsonArray *items = json_object_get_array_member (page.object (), "items");
    for (guint i = 0; i < json_array_get_length (items); i++)
      if (json_object_get_int_member (json_array_get_object_element (items, i), "id") == id)
        return json_array_get_object_element (items, i);
    return nullptr;
  }

  // Downloads and unpacks in one go. A wrong status is recorded but does not stop the test, so
  // callers still check the listing's error or its entries.
  DemoArchiveListing game_archive (gint64 id)
  {
    DemoReply reply = http->get ("/api/roms/" + std::to_string (id) + "/content/x?purpose=play");
    EXPECT_EQ (reply.status, 200u);
    return demo_read_archive (reply.body);
  }

  DemoOptions options = {};
  MockOxli *state = nullptr;
  std::unique_ptr<DemoHttp> http;
};

// Each row gives an environment and the options it must produce. With nothing set, approval takes
// 5 and the rest is off. "-3" extra games clamps to 0, "  +12 polls" reads as 12 because leading
// space, a sign and trailing text are tolerated, and "many" reads as 0. 99999999999 does not fit
// 32 bits and becomes G_MAXUINT32. The last row shows that 100000 games and 2048 megabytes pass
// unclamped.
TEST (DemoOptions, SwitchesReadAsClampedDecimalNumbers)
{
  struct Case
  {
    std::map<std::string, std::string> env;
    guint32 approve_after;
    guint64 extra_games;
    // Kept apart from the size because being set and being zero differ: "-1" switches the big
    // archive on with 0 megabytes, while leaving it unset gives FALSE and 0. DEMO_NO_COLLECTIONS
    // likewise counts as on even when empty.
    gboolean big_archive;
    guint64 big_archive_mb;
    gboolean no_collections;
  };
  const Case cases[] = {
    { {}, 5, 0, FALSE, 0, FALSE },
    { { { "DEMO_APPROVE_AFTER", "0" },
        { "DEMO_EXTRA_GAMES", "7" },
        { "DEMO_BIG_ARCHIVE_MB", "64" } },
      0,
      7,
      TRUE,
      64,
      FALSE },
    { { { "DEMO_EXTRA_GAMES", "-3" },
        { "DEMO_BIG_ARCHIVE_MB", "-1" },
        { "DEMO_NO_COLLECTIONS", "" } },
      5,
      0,
      TRUE,
      0,
      TRUE },
    { { { "DEMO_APPROVE_AFTER", "  +12 polls" }, { "DEMO_EXTRA_GAMES", "many" } },
      12,
      0,
      FALSE,
      0,
      FALSE },
    { { { "DEMO_APPROVE_AFTER", "99999999999" },
        { "DEMO_EXTRA_GAMES", "99999999999999999999999" },
        { "DEMO_BIG_ARCHIVE_MB", "4096" } },
      G_MAXUINT32,
      DEMO_MAX_EXTRA_GAMES,
      TRUE,
      DEMO_MAX_BIG_ARCHIVE_MB,
      FALSE },
    { { { "DEMO_EXTRA_GAMES", "100000" }, { "DEMO_BIG_ARCHIVE_MB", "2048" } },
      5,
      100000,
      TRUE,
      2048,
      FALSE },
  };
  for (const auto &c : cases)
    {
      Switches set (c.env);
      DemoOptions options = {};
      demo_options_read (&options);
      EXPECT_EQ (options.approve_after, c.approve_after);
      EXPECT_EQ (options.extra_games, c.extra_games);
      EXPECT_EQ (options.big_archive, c.big_archive);
      EXPECT_EQ (options.big_archive_mb, c.big_archive_mb);
      EXPECT_EQ (options.no_collections, c.no_collections);
    }
}

// Pins the library that the other tests build on: 16 games, whose ids and platforms they use as
// fixed numbers.
TEST_F (CatalogueTest, WithoutSwitchesServesTheDemoLibrary)
{
  fill ();
  DemoReply page = http->get ("/api/roms?limit=100");
  EXPECT_EQ (json_object_get_int_member (page.object (), "total"), 16);
  EXPECT_EQ (json_array_get_length (json_object_get_array_member (page.object (), "items")), 16u);

  DemoReply platforms = http->get ("/api/platforms");
  std::string counts;
  for (guint i = 0; i < json_array_get_length (platforms.array ()); i++)
    counts += (i ? "," : "")
              + std::to_string (json_object_get_int_member (
                  json_array_get_object_element (platforms.array (), i), "rom_count"));
  // One count per platform in server order; 5 + 3 + 3 + 3 + 2 adds up to the 16 games above.
  EXPECT_EQ (counts, "5,3,3,3,2");

  DemoReply collections = http->get ("/api/collections");
  ASSERT_EQ (json_array_get_length (collections.array ()), 3u);
  g_autofree char *favourites = mock_oxli_describe_collection (state, 109);
  EXPECT_STREQ (favourites, "Favourites:1,6,15");
  EXPECT_TRUE (json_object_get_boolean_member (
      json_array_get_object_element (collections.array (), 0), "is_favorite"));
  g_autofree char *couch = mock_oxli_describe_collection (state, 111);
  EXPECT_STREQ (couch, "Couch Multiplayer:4,9,13,15,16");
  // The smart collection is served from its own path and is not among the three listed before.
  DemoReply smart = http->get ("/api/collections/smart");
  ASSERT_EQ (json_array_get_length (smart.array ()), 1u);
  g_autofree char *never = mock_oxli_describe_collection (state, 112);
  EXPECT_STREQ (never, "Never Played:2,7,10,11,14");

  EXPECT_EQ (state->approve_after, 5u);
  EXPECT_FALSE (state->collections_forbidden);
}

// Checks values that must agree with each other: a game for "1" player has only the single player
// mode, while "2" and "1-4" add multiplayer. An empty franchises text stands for an empty array.
TEST_F (CatalogueTest, GamesGetTheirDerivedSizesPlayersAndMetadata)
{
  fill ();
  DemoReply page = http->get ("/api/roms?limit=100");
  struct Case
  {
    gint64 id;
    gint64 mib;
    const char *players;
    const char *modes;
    const char *region;
    const char *franchises;
  };
  const Case cases[] = {
    { 1, 2, "1-4", "Single player,Multiplayer", "USA", "Starfall" },
    { 2, 4, "1", "Single player", "USA", "Pixel Knights" },
    { 3, 6, "2", "Single player,Multiplayer", "Europe", "" },
    { 5, 10, "1", "Single player", "Japan", "" },
    { 12, 600, "2", "Single player,Multiplayer", "USA", "" },
    { 13, 900, "1-4", "Single player,Multiplayer", "USA", "Neon Racer" },
    { 14, 1200, "1", "Single player", "Japan", "" },
    { 16, 2, "1-4", "Single player,Multiplayer", "USA", "" },
  };
  for (const auto &c : cases)
    {
      JsonObject *game = rom (page, c.id);
      ASSERT_NE (game, nullptr) << c.id;
      // Sizes are listed in MiB and compared in bytes: game 1 is 2 * 1048576 = 2097152. The 64-bit
      // type of mib keeps the product wide.
      EXPECT_EQ (json_object_get_int_member (game, "fs_size_bytes"), c.mib * 1048576) << c.id;
      JsonObject *metadatum = json_object_get_object_member (game, "metadatum");
      EXPECT_STREQ (json_object_get_string_member (metadatum, "player_count"), c.players) << c.id;
      EXPECT_EQ (demo_join_strings (json_object_get_array_member (metadatum, "game_modes")),
                 c.modes);
      EXPECT_EQ (demo_join_strings (json_object_get_array_member (metadatum, "franchises")),
                 c.franchises);
      EXPECT_EQ (demo_join_strings (json_object_get_array_member (game, "regions")), c.region);
      EXPECT_TRUE (
          g_str_has_prefix (json_object_get_string_member (game, "summary"), "A sample game"));
    }
  JsonObject *first = rom (page, 1);
  EXPECT_EQ (demo_join_strings (json_object_get_array_member (
                 json_object_get_object_member (first, "metadatum"), "genres")),
             "Role-playing (RPG),Adventure");
  EXPECT_STREQ (json_object_get_string_member (first, "fs_name"), "Starfall Odyssey (USA).zip");
  EXPECT_STREQ (json_object_get_string_member (rom (page, 9), "platform_display_name"),
                "Sega Genesis");
}

// The play times are relative to the moment of filling, which lies somewhere between before and
// after. Each must therefore fall between before - ago and after - ago, which holds however slow
// the fill is.
TEST_F (CatalogueTest, RecentPlaysLieBeforeTheStart)
{
  gint64 before = g_get_real_time () / G_USEC_PER_SEC;
  fill ();
  gint64 after = g_get_real_time () / G_USEC_PER_SEC;
  DemoReply page = http->get ("/api/roms?limit=100");
  // Game ids with the seconds since they were played: 2 hours, 26 hours, 4 days and 9 days.
  const std::pair<gint64, gint64> plays[]
      = { { 12, 7200 }, { 6, 93600 }, { 15, 345600 }, { 3, 777600 } };
  for (const auto &[id, ago] : plays)
    {
      JsonObject *user = json_object_get_object_member (rom (page, id), "rom_user");
      ASSERT_NE (user, nullptr) << id;
      g_autoptr (GDateTime) played = g_date_time_new_from_iso8601 (
          json_object_get_string_member (user, "last_played"), nullptr);
      ASSERT_NE (played, nullptr);
      EXPECT_GE (g_date_time_to_unix (played), before - ago) << id;
      EXPECT_LE (g_date_time_to_unix (played), after - ago) << id;
    }
  // A game that was never played has no such member at all, so readers must cope with its absence.
  EXPECT_FALSE (json_object_has_member (rom (page, 1), "rom_user"));
}

// Relies on stored order: the checks below pick entries by index, so adding a save or state to the
// catalogue can shift them.
TEST_F (CatalogueTest, ServerSavesAndStatesAreStoredInOrder)
{
  fill ();
  DemoReply saves = http->get ("/api/saves?rom_id=12");
  std::string ids;
  for (guint i = 0; i < json_array_get_length (saves.array ()); i++)
    ids += (i ? "," : "")
           + std::to_string (json_object_get_int_member (
               json_array_get_object_element (saves.array (), i), "id"));
  EXPECT_EQ (ids, "101,102,103");
  JsonObject *last = json_array_get_object_element (saves.array (), 2);
  // The third save has an explicit null slot, which differs from a missing member.
  EXPECT_TRUE (json_object_get_null_member (last, "slot"));
  EXPECT_STREQ (json_object_get_string_member (last, "updated_at"), "2026-01-01T00:04:00Z");

  DemoReply states = http->get ("/api/states");
  ASSERT_EQ (json_array_get_length (states.array ()), 3u);
  EXPECT_STREQ (json_object_get_string_member (json_array_get_object_element (states.array (), 2),
                                               "file_name"),
                "Starfall Odyssey (USA).state.auto");
  // These two lookups ask the state itself for the stored content instead of going through the
  // client.
  EXPECT_STREQ (mock_oxli_get_state_content (state, 1, "Starfall Odyssey (USA).state1"),
                "server state 1");
  EXPECT_STREQ (mock_oxli_get_save_content (state, 6, "autosave"), "server save 6");
  // Without a rom_id the list covers all games: the three saves of game 12 and three others. The
  // temporary reply lives until the end of the statement, long enough for the array it owns.
  EXPECT_EQ (json_array_get_length (http->get ("/api/saves").array ()), 6u);

  DemoReply negotiation
      = http->send_json ("POST", "/api/sync/negotiate", "{\"device_id\":\"d\",\"rom_ids\":[12]}");
  JsonArray *ops = json_object_get_array_member (negotiation.object (), "operations");
  ASSERT_EQ (json_array_get_length (ops), 1u);
  // Game 12 has three saves but the negotiation yields one operation, for 102 and not for the
  // slotless 103.
  EXPECT_EQ (json_object_get_int_member (json_array_get_object_element (ops, 0), "save_id"), 102);
}

// Covers both formats the catalogue uses here: game 1 is a zip and game 12 a 7z. Entry order
// matters, since the contents are checked by index.
TEST_F (CatalogueTest, GameArchivesHoldTheirEntriesInOrder)
{
  fill ();
  DemoArchiveListing zip = game_archive (1);
  ASSERT_EQ (zip.error, "");
  EXPECT_EQ (zip.format, ARCHIVE_FORMAT_ZIP);
  // Must stop the test on a mismatch, because the next lines index two items and would read past
  // the end of a shorter list.
  ASSERT_EQ (demo_archive_paths (zip), "starfall.sfc|README.txt");
  EXPECT_EQ (zip.items[0].content, "SNES GAME DATA");
  EXPECT_EQ (zip.items[1].content, "Thanks for playing!");
  EXPECT_TRUE (zip.items[1].regular);
  EXPECT_EQ (zip.items[1].perm, 0644u);

  DemoArchiveListing seven = game_archive (12);
  ASSERT_EQ (seven.error, "");
  EXPECT_EQ (seven.format, ARCHIVE_FORMAT_7ZIP);
  ASSERT_EQ (demo_archive_paths (seven), "Echoes of the Deep.bin|Echoes of the Deep.cue");
  EXPECT_EQ (seven.items[0].content, "DISC DATA");
  EXPECT_EQ (seven.items[1].content, "FILE \"Echoes of the Deep.bin\" BINARY");

  // Game 2 is in the library but has no file, so its download answers with an error detail.
  EXPECT_EQ (http->get ("/api/roms/2/content/x").detail (), "ROM has no file to download");
}

// The padding consists of whole 36-byte lines: 16 characters, the first and last checked as hex
// digits, then 20 of fixed text. 3 MiB is 3145728 bytes, which is not a multiple of 36, so the
// text runs on to 87382 lines or 3145752 bytes. That is 24 over, within the 64 allowed. The second
// entry stays as it was.
TEST_F (CatalogueTest, BigArchiveSwitchPadsTheFirstGame)
{
  fill ({ { "DEMO_BIG_ARCHIVE_MB", "3" } });
  DemoArchiveListing zip = game_archive (1);
  ASSERT_EQ (zip.items.size (), 2u);
  const std::string &text = zip.items[0].content;
  EXPECT_GE (text.size (), 3u * 1048576);
  EXPECT_LT (text.size (), 3u * 1048576 + 64);
  EXPECT_EQ (text.size () % 36, 0u);
  EXPECT_EQ (text.substr (16, 20), " some of it repeats\n");
  EXPECT_TRUE (g_ascii_isxdigit (text[0]) && g_ascii_isxdigit (text[15]));
  EXPECT_EQ (zip.items[1].content, "Thanks for playing!");
}

// Zero megabytes still counts as switched on: the game data becomes empty instead of falling back
// to the usual short text, and the entry itself remains.
TEST_F (CatalogueTest, BigArchiveOfNoMegabytesIsEmpty)
{
  fill ({ { "DEMO_BIG_ARCHIVE_MB", "-1" } });
  DemoArchiveListing zip = game_archive (1);
  ASSERT_EQ (zip.items.size (), 2u);
  EXPECT_EQ (zip.items[0].content, "");
}

// The extra games follow the 16 fixed ones, so seven of them take ids 17 to 23 and the total is
// 23. Platforms repeat after five: 17 gets platform 1, 21 gets 5, 22 gets 1 again and 23 gets 2.
TEST_F (CatalogueTest, ExtraGamesTakeThePlatformsInTurn)
{
  fill ({ { "DEMO_EXTRA_GAMES", "7" },
          { "DEMO_APPROVE_AFTER", "0" },
          { "DEMO_NO_COLLECTIONS", "" } });
  // Skips the 16 fixed games, so the page starts with the first extra one.
  DemoReply page = http->get ("/api/roms?offset=16");
  EXPECT_EQ (json_object_get_int_member (page.object (), "total"), 23);
  JsonObject *first = rom (page, 17);
  JsonObject *last = rom (page, 23);
  ASSERT_TRUE (first && last);
  EXPECT_STREQ (json_object_get_string_member (first, "name"), "Library Game 0001");
  EXPECT_STREQ (json_object_get_string_member (first, "fs_name"), "Library Game 0001 (USA).bin");
  EXPECT_EQ (json_object_get_int_member (first, "platform_id"), 1);
  EXPECT_STREQ (json_object_get_string_member (last, "name"), "Library Game 0007");
  EXPECT_EQ (json_object_get_int_member (last, "platform_id"), 2);
  EXPECT_EQ (json_object_get_int_member (last, "fs_size_bytes"), 1048576);
  EXPECT_FALSE (json_object_has_member (last, "metadatum"));
  // The second platform had 3 games and gains ids 18 and 23, which makes 5.
  EXPECT_EQ (
      json_object_get_int_member (
          json_array_get_object_element (http->get ("/api/platforms").array (), 1), "rom_count"),
      5);

  // With approval after 0 polls the very first request succeeds. It carries no authorization, as a
  // device without a token would send it.
  EXPECT_EQ (http->send ("POST", "/api/auth/device/token", nullptr).status, 200u);
  EXPECT_EQ (http->get ("/api/collections").status, 403u);
  EXPECT_EQ (http->get ("/api/collections/smart").detail (), "Forbidden");
}

// Forces a write failure to show that it gives no archive and a message, then makes a zip to show
// that the same entry works in normal conditions.
TEST (DemoArchive, FailureIsReportedNotSwallowed)
{
  // Copied because changing the variable may invalidate the string that g_getenv returned.
  g_autofree char *saved = g_strdup (g_getenv ("TMPDIR"));
  /* The 7z writer keeps its data in a temporary file until it closes. */
  g_setenv ("TMPDIR", "/nonexistent/oxli-demo", TRUE);
  g_autoptr (GBytes) text = g_bytes_new_static ("x", 1);
  const DemoArchiveEntry entry = { "x.bin", text };
  g_autoptr (GError) error = nullptr;
  g_autoptr (GBytes) archive = demo_make_archive (DEMO_ARCHIVE_7Z, &entry, 1, &error);
  // Put back before the checks, since a failing ASSERT leaves the test at once and would pass the
  // bad directory on to later tests. A variable that was unset is unset again, not set to an empty
  // value.
  if (saved)
    g_setenv ("TMPDIR", saved, TRUE);
  else
    g_unsetenv ("TMPDIR");
  EXPECT_EQ (archive, nullptr);
  ASSERT_NE (error, nullptr);
  EXPECT_NE (error->message[0], '\0');

  g_autoptr (GBytes) zip = demo_make_archive (DEMO_ARCHIVE_ZIP, &entry, 1, nullptr);
  ASSERT_NE (zip, nullptr);
  std::string bytes (static_cast<const char *> (g_bytes_get_data (zip, nullptr)),
                     g_bytes_get_size (zip));
  // The checked access throws on an empty listing, so a broken archive shows up as a test failure.
  EXPECT_EQ (demo_read_archive (bytes).items.at (0).content, "x");
}

} // namespace
