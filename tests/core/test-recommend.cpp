/*
 * Checks how play history is turned into recommendations, and how a list of recommendations from
 * the server is read. Library holds the two inputs of oxli_recommend(): the games, built through
 * JSON by make_game(), and a weight for each played game ID. The tests pass hand-picked weights,
 * so the ranking is checked apart from oxli_play_weight(), which has its own test. The server
 * tests need no Library and start from JSON text.
 */
#include "oxli-recommend.h"
#include "oxli-error.h"

#include "oxli-test.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{

constexpr gint64 day_usec = G_GINT64_CONSTANT (86400000000);
// A fixed present in microseconds, so the ages computed from it do not depend on the clock of the
// machine.
constexpr gint64 now_usec = G_GINT64_CONSTANT (1800000000000000);

struct GameFixture
{
  gint64 id;
  const char *name;
  const char *franchise; /* or none */
  std::vector<const char *> genres;
  const char *company; /* or none */
  gint64 platform_id;
};

// Nothing is escaped, so items must not contain quotes or backslashes. { "P", "A" } becomes ["P",
// "A"], and no items give [].
std::string
json_list (const std::vector<const char *> &items)
{
  std::string text = "[";
  for (size_t i = 0; i < items.size (); i++)
    text += (i ? ", \"" : "\"") + std::string (items[i]) + "\"";
  return text + "]";
}

// The caller owns the result. Members without a value are left out altogether instead of being
// sent as null or as an empty list. The platform name is made from the ID, so games with the same
// platform_id also agree on the name.
OxliRom *
make_game (const GameFixture &game)
{
  std::string json = "{\"id\": " + std::to_string (game.id) + ", \"name\": \"" + game.name
                     + "\", \"platform_id\": " + std::to_string (game.platform_id)
                     + ", \"platform_name\": \"P" + std::to_string (game.platform_id) + "\"";
  if (game.franchise)
    json += ", \"franchises\": " + json_list ({ game.franchise });
  if (!game.genres.empty ())
    json += ", \"genres\": " + json_list (game.genres);
  if (game.company)
    json += ", \"companies\": " + json_list ({ game.company });
  json += "}";

  g_autoptr (JsonParser) parser = json_parser_new ();
  EXPECT_TRUE (json_parser_load_from_data (parser, json.c_str (), -1, nullptr));
  return oxli_rom_new_from_json (json_node_get_object (json_parser_get_root (parser)), nullptr);
}

struct Library
{
  // The array owns one reference to each game. The table compares IDs by the number behind the
  // pointer, not by address, and frees its keys and values itself.
  GPtrArray *games = g_ptr_array_new_with_free_func (g_object_unref);
  GHashTable *weights = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, g_free);

  ~Library ()
  {
    g_ptr_array_unref (games);
    g_hash_table_unref (weights);
  }

  void add (const GameFixture &game) { g_ptr_array_add (games, make_game (game)); }

  void played (gint64 id, double weight)
  {
    // The table keeps pointers, and both parameters vanish on return, so heap copies are stored.
    // Calling this again for the same ID replaces the weight.
    g_hash_table_insert (weights, g_memdup2 (&id, sizeof id), g_memdup2 (&weight, sizeof weight));
  }
};

// Only G1 is played, so the other games are judged by what they share with it. G2 shares the
// franchise, both genres and the company; G3 lacks one genre; G4 shares a genre and the platform;
// G5 shares the company and the platform. G6 and G7 have nothing but the platform in common.
void
add_worked_example (Library &library)
{
  library.add ({ 1, "G1", "X", { "P", "A" }, "N", 1 });
  library.add ({ 2, "G2", "X", { "P", "A" }, "N", 2 });
  library.add ({ 3, "G3", "X", { "P" }, "N", 2 });
  library.add ({ 4, "G4", "Y", { "P" }, "K", 1 });
  library.add ({ 5, "G5", "Z", { "R" }, "N", 1 });
  library.add ({ 6, "G6", nullptr, { "S" }, "E", 1 });
  library.add ({ 7, "G7", nullptr, {}, nullptr, 1 });
  library.played (1, 2.0);
}

} // namespace

TEST (PlayWeight, HistoryRecencyAndAmount)
{
  double once_now = oxli_play_weight (now_usec, 0, 1, now_usec);
  // A game without any trace of play weighs exactly zero, which keeps it apart from old play,
  // whose weight has a floor.
  EXPECT_EQ (oxli_play_weight (0, 0, 0, now_usec), 0.0);
  // One play just now without recorded duration gives 1 + 0.25 * ln 2, about 1.173.
  EXPECT_NEAR (once_now, 1.0 + 0.25 * std::log (2.0), 1e-9);
  // The weight halves after 45 days.
  EXPECT_NEAR (oxli_play_weight (now_usec - 45 * day_usec, 0, 1, now_usec), once_now / 2, 1e-9);
  EXPECT_LT (oxli_play_weight (now_usec - 200 * day_usec, 0, 1, now_usec), once_now);
  EXPECT_GT (oxli_play_weight (now_usec, 7200, 1, now_usec), once_now);
  EXPECT_GT (oxli_play_weight (now_usec, 0, 10, now_usec), once_now);
  /* Very old play never fades below a twentieth. */
  EXPECT_NEAR (oxli_play_weight (now_usec - 5000 * day_usec, 0, 0, now_usec), 0.05, 1e-9);
  /* Without a time, as if played a year ago. */
  EXPECT_NEAR (oxli_play_weight (0, 0, 1, now_usec),
               oxli_play_weight (now_usec - 365 * day_usec, 0, 1, now_usec), 1e-9);
  /* A play time in the future counts as now. */
  EXPECT_NEAR (oxli_play_weight (now_usec + day_usec, 0, 1, now_usec), once_now, 1e-9);
}

TEST (Recommend, WorkedRanking)
{
  Library library;
  add_worked_example (library);

  g_autoptr (GPtrArray) picks = oxli_recommend (library.games, library.weights, 10);
  // G1 is absent because it was played, and G6 and G7 because sharing a platform alone earns no
  // place. The reason names one shared trait: the franchise for G2 and G3, the genre for G4, which
  // has another franchise, and the company for G5, which shares neither.
  struct
  {
    const char *name, *reason;
    double score;
  } expected[] = {
    { "G2", "More X", 5.664 },
    { "G3", "More X", 2.272 },
    { "G4", "You like P", 1.218 },
    { "G5", "From N", 0.882 },
  };
  // Fatal on purpose: the loop indexes expected by the length of picks and would run past its end.
  ASSERT_EQ (picks->len, G_N_ELEMENTS (expected));
  for (guint i = 0; i < picks->len; i++)
    {
      auto *pick = static_cast<OxliRecommendation *> (g_ptr_array_index (picks, i));
      EXPECT_STREQ (oxli_rom_get_name (pick->rom), expected[i].name) << i;
      EXPECT_STREQ (pick->reason, expected[i].reason) << i;
      // The expected scores are written with three decimals, so the tolerance matches their
      // rounding.
      EXPECT_NEAR (pick->score, expected[i].score, 0.001) << i;
    }

  // The limit shortens the ranked list from the end, so the second place is the same as before.
  g_autoptr (GPtrArray) two = oxli_recommend (library.games, library.weights, 2);
  ASSERT_EQ (two->len, 2u);
  EXPECT_STREQ (
      oxli_rom_get_name (static_cast<OxliRecommendation *> (g_ptr_array_index (two, 1))->rom),
      "G3");
}

TEST (Recommend, NothingPlayedOrNoRoomGivesNothing)
{
  Library library;
  add_worked_example (library);
  g_autoptr (GPtrArray) none = oxli_recommend (library.games, library.weights, 0);
  EXPECT_EQ (none->len, 0u);

  Library unplayed;
  unplayed.add ({ 1, "G1", "X", { "P" }, "N", 1 });
  unplayed.add ({ 2, "G2", "X", { "P" }, "N", 1 });
  // A weight of zero in the table counts like no play at all, although the entry exists.
  unplayed.played (1, 0.0);
  g_autoptr (GPtrArray) empty = oxli_recommend (unplayed.games, unplayed.weights, 10);
  EXPECT_EQ (empty->len, 0u);
}

TEST (Recommend, EqualScoresFallBackToNames)
{
  // Beta and Alpha have the same traits and Beta is added first. With room for one pick, the tie
  // has to be settled by name before the list is cut.
  Library library;
  library.add ({ 1, "Played", nullptr, { "Puzzle" }, nullptr, 1 });
  library.add ({ 2, "Beta", nullptr, { "Puzzle" }, nullptr, 1 });
  library.add ({ 3, "Alpha", nullptr, { "Puzzle" }, nullptr, 1 });
  library.played (1, 1.0);
  g_autoptr (GPtrArray) picks = oxli_recommend (library.games, library.weights, 1);
  ASSERT_EQ (picks->len, 1u);
  EXPECT_STREQ (
      oxli_rom_get_name (static_cast<OxliRecommendation *> (g_ptr_array_index (picks, 0))->rom),
      "Alpha");
}

TEST (ServerRecommendations, ParsesReasonsInOrder)
{
  // A seed name gives the reason directly; otherwise the first usable entry of "reasons" does, so
  // the stray 3 is skipped. An empty value leaves the reason null but keeps the entry. Elements
  // without a ROM ID and those that are not objects are dropped, which leaves five of eight.
  g_autoptr (JsonParser) parser = json_parser_new ();
  ASSERT_TRUE (json_parser_load_from_data (parser, R"([
    {"rom": {"id": 4}, "seed_rom_name": "Super Metroid", "score": 9},
    {"rom": {"id": 5}, "reasons": [3, {"facet": "franchise", "value": "Zelda"}]},
    {"rom": {"id": 6}, "reasons": [{"facet": "genre", "value": "Puzzle"}]},
    {"rom": {"id": 7}, "reasons": [{"facet": "company", "value": "Nintendo"}]},
    {"rom": {"id": 8}, "reasons": [{"facet": "genre", "value": ""}]},
    {"reasons": []},
    {"rom": {"name": "no id"}},
    "junk"
  ])",
                                           -1, nullptr));

  g_autoptr (GPtrArray) list
      = oxli_server_recommendations_parse (json_parser_get_root (parser), nullptr);
  ASSERT_NE (list, nullptr);
  struct
  {
    gint64 id;
    const char *reason;
  } expected[] = { { 4, "Because you played Super Metroid" },
                   { 5, "More Zelda" },
                   { 6, "You like Puzzle" },
                   { 7, "Nintendo" },
                   { 8, nullptr } };
  ASSERT_EQ (list->len, G_N_ELEMENTS (expected));
  for (guint i = 0; i < list->len; i++)
    {
      auto *entry = static_cast<OxliServerRecommendation *> (g_ptr_array_index (list, i));
      EXPECT_EQ (entry->rom_id, expected[i].id);
      EXPECT_STREQ (entry->reason, expected[i].reason);
    }
}

TEST (ServerRecommendations, AnObjectIsNotAList)
{
  g_autoptr (JsonParser) parser = json_parser_new ();
  // The root must be the list itself; an object that wraps one is an error and not an empty
  // result.
  ASSERT_TRUE (json_parser_load_from_data (parser, R"({"items": []})", -1, nullptr));
  g_autoptr (GError) error = nullptr;
  EXPECT_EQ (oxli_server_recommendations_parse (json_parser_get_root (parser), &error), nullptr);
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE));
  EXPECT_STREQ (error->message, "Expected a list of recommendations");
}
