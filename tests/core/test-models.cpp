/*
 * Feeds small JSON texts to the JSON readers and the model constructors and checks what comes out
 * when fields are missing, empty, out of range or of the wrong type. A Json object keeps the
 * parser alive while a model is built from it, and rom_from() does both steps for ROMs. The
 * expectations fix one common rule: an unusable optional field turns into a fallback, null or an
 * empty value, while an unusable ID refuses the whole object with an error. Further tests cover
 * search matching, player count texts, property notifications and getters called on wrong
 * instances.
 */
#include "oxli-enums.h"
#include "oxli-error.h"
#include "oxli-models.h"

#include "oxli-test.h"

#include <string>

namespace
{

/* Parses @text, which must hold a JSON object, and keeps the parser alive
 * as long as the object is used. */
class Json
{
public:
  // ADD_FAILURE only records the failure and lets the constructor finish, so a bad fixture still
  // leaves a usable Json whose object() has to cope with a missing root.
  explicit Json (const char *text) : parser_ (json_parser_new ())
  {
    g_autoptr (GError) error = nullptr;
    if (!json_parser_load_from_data (parser_, text, -1, &error))
      ADD_FAILURE () << "bad fixture: " << error->message;
  }
  ~Json () { g_object_unref (parser_); }

  // The result is borrowed from the parser and dies with this Json. It is null when there is no
  // root or when the root is something other than an object, such as a list.
  JsonObject *object () const
  {
    JsonNode *root = json_parser_get_root (parser_);
    return root && JSON_NODE_HOLDS_OBJECT (root) ? json_node_get_object (root) : nullptr;
  }

private:
  JsonParser *parser_;
};

// The caller owns the returned reference. The parser is gone once this returns, so the ROM has to
// live without the JSON it was read from. EXPECT_NE does not stop the test, so a refused object
// comes back as null.
OxliRom *
rom_from (const char *text)
{
  Json json (text);
  g_autoptr (GError) error = nullptr;
  OxliRom *rom = oxli_rom_new_from_json (json.object (), &error);
  EXPECT_NE (rom, nullptr) << (error ? error->message : "");
  return rom;
}

// Null and empty lists stay distinguishable: null gives "(none)", while a list without elements
// gives "". The result is copied into the std::string before g_autofree releases the joined text.
std::string
joined (const char *const *strv)
{
  if (strv == nullptr)
    return "(none)";
  g_autofree char *text = g_strjoinv ("|", const_cast<char **> (strv));
  return text;
}

// Building a std::string from a null pointer is undefined, so null has to be replaced before it
// can be compared or printed.
std::string
or_none (const char *text)
{
  return text ? text : "(none)";
}

// For getters that return a newly allocated string: it takes ownership of the text and copies it
// before freeing it. Null is fine, since g_free ignores it.
std::string
take_or_none (char *text)
{
  std::string result = or_none (text);
  g_free (text);
  return result;
}

} // namespace

TEST (JsonReaders, IntegersTruncateAndRejectWhatDoesNotFit)
{
  // Fractions are cut towards zero, so -7.9 gives -7 and not -8. 1e300 is a valid JSON number but
  // exceeds gint64, so it counts as unusable rather than being clamped.
  Json json (R"({"int": 42, "pos": 7.9, "neg": -7.9, "huge": 1e300, "bool": true,
                 "text": "7", "null": null, "list": [1]})");
  // The fallback -5 differs from every number a conversion could give here, so a text "7" read as
  // 7 or a true read as 1 would show up.
  struct
  {
    const char *member;
    gint64 expected;
  } cases[] = {
    { "int", 42 },  { "pos", 7 },   { "neg", -7 },  { "huge", -5 },   { "bool", -5 },
    { "text", -5 }, { "null", -5 }, { "list", -5 }, { "absent", -5 },
  };
  for (const auto &c : cases)
    EXPECT_EQ (oxli_json_get_int (json.object (), c.member, -5), c.expected) << c.member;
  EXPECT_EQ (oxli_json_get_int (nullptr, "int", 3), 3);
}

TEST (JsonReaders, StringsBooleansAndDates)
{
  Json json (R"({"empty": "", "name": "x", "one": 1, "yes": true, "null": null,
                 "local": "2026-01-01T10:00:00", "zoned": "2026-01-01T10:00:00+02:00",
                 "bad": "yesterday"})");
  JsonObject *o = json.object ();
  // An empty string is a value of its own and must not be replaced by the fallback; only a missing
  // text, such as a number or null, is.
  EXPECT_STREQ (oxli_json_get_string (o, "empty", "f"), "");
  EXPECT_STREQ (oxli_json_get_string (o, "name", "f"), "x");
  EXPECT_STREQ (oxli_json_get_string (o, "one", "f"), "f");
  EXPECT_STREQ (oxli_json_get_string (o, "null", "f"), "f");
  EXPECT_TRUE (oxli_json_get_bool (o, "yes", FALSE));
  // Asking twice with opposite fallbacks shows that the number 1 is not taken as true: the result
  // follows the fallback both times.
  EXPECT_TRUE (oxli_json_get_bool (o, "one", TRUE));
  EXPECT_FALSE (oxli_json_get_bool (o, "one", FALSE));

  g_autoptr (GDateTime) local = oxli_json_get_datetime (o, "local");
  ASSERT_NE (local, nullptr);
  // A time without a zone is read as UTC, whatever the zone of the machine running the test.
  EXPECT_EQ (g_date_time_to_unix (local), 1767261600); /* 10:00 UTC */
  g_autoptr (GDateTime) zoned = oxli_json_get_datetime (o, "zoned");
  ASSERT_NE (zoned, nullptr);
  // 10:00 at +02:00 is 08:00 UTC, hence two hours less than the time without a zone.
  EXPECT_EQ (g_date_time_to_unix (zoned), 1767261600 - 2 * 3600);
  EXPECT_EQ (oxli_json_get_datetime (o, "bad"), nullptr);
  EXPECT_EQ (oxli_json_get_datetime (o, "one"), nullptr);
}

TEST (Models, ObjectsWithoutUsableIdAreRefused)
{
  // An ID is refused when it is absent, negative, a string, a boolean or null. "7" is refused too:
  // text is not converted to a number.
  const char *bodies[] = { R"({"name": "x"})", R"({"id": -1})", R"({"id": "7"})", R"({"id": true})",
                           R"({"id": null})" };
  for (const char *body : bodies)
    {
      Json json (body);
      struct
      {
        const char *word;
        // The constructors return different types and the asset one also needs a kind, so each is
        // wrapped to a common signature and one loop can check them all.
        std::function<GObject *(JsonObject *, GError **)> make;
      } constructors[] = {
        { "platform", [] (JsonObject *o,
                          GError **e) { return (GObject *)oxli_platform_new_from_json (o, e); } },
        { "ROM",
          [] (JsonObject *o, GError **e) { return (GObject *)oxli_rom_new_from_json (o, e); } },
        { "collection",
          [] (JsonObject *o, GError **e) {
            return (GObject *)oxli_collection_new_from_json (o, e);
          } },
        { "save",
          [] (JsonObject *o, GError **e) {
            return (GObject *)oxli_asset_new_from_json (OXLI_ASSET_SAVE, o, e);
          } },
        { "state",
          [] (JsonObject *o, GError **e) {
            return (GObject *)oxli_asset_new_from_json (OXLI_ASSET_STATE, o, e);
          } },
      };
      for (const auto &c : constructors)
        {
          // A GError has to be null before a call may set it, so each constructor gets a fresh
          // one.
          g_autoptr (GError) error = nullptr;
          EXPECT_EQ (c.make (json.object (), &error), nullptr) << body;
          EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE));
          // The message names the kind of object, and one asset constructor has to produce both
          // "save" and "state" from the kind it is given.
          g_autofree char *expected
              = g_strdup_printf ("The server sent a %s without an ID", c.word);
          EXPECT_STREQ (error ? error->message : "", expected);
        }
    }

  // IDs go through the same truncation as other integers: 12.7 is accepted as 12.
  Json floating (R"({"id": 12.7})");
  g_autoptr (OxliPlatform) platform = oxli_platform_new_from_json (floating.object (), nullptr);
  EXPECT_EQ (oxli_platform_get_id (platform), 12);
}

TEST (Models, PlatformNames)
{
  // The name is the first non-empty one of custom_name, display_name, name and slug, and "" when
  // there is none. The second row shows that an empty custom_name is passed over. fs_slug falls
  // back to slug. A rom_count that does not fit a guint becomes 0: -4 is below its range and 5e12
  // is above it, although 5e12 would still fit a gint64.
  struct
  {
    const char *json;
    const char *name, *fs_slug;
    guint count;
  } cases[] = {
    { R"({"id": 1, "slug": "snes", "custom_name": "Super Famicom", "display_name": "Super Nintendo",
          "name": "SNES", "fs_slug": "sfc", "rom_count": 12})",
      "Super Famicom", "sfc", 12 },
    { R"({"id": 1, "slug": "snes", "custom_name": "", "display_name": "Super Nintendo",
          "name": "SNES"})",
      "Super Nintendo", "snes", 0 },
    { R"({"id": 1, "slug": "snes", "name": "SNES", "rom_count": -4})", "SNES", "snes", 0 },
    { R"({"id": 1, "slug": "snes", "rom_count": 5e12})", "snes", "snes", 0 },
    { R"({"id": 1})", "", "", 0 },
  };
  for (const auto &c : cases)
    {
      Json json (c.json);
      g_autoptr (OxliPlatform) p = oxli_platform_new_from_json (json.object (), nullptr);
      ASSERT_NE (p, nullptr);
      EXPECT_STREQ (oxli_platform_get_name (p), c.name) << c.json;
      EXPECT_STREQ (oxli_platform_get_fs_slug (p), c.fs_slug) << c.json;
      EXPECT_EQ (oxli_platform_get_rom_count (p), c.count) << c.json;
    }
}

TEST (Models, RomFromFullServerObject)
{
  g_autoptr (OxliRom) rom = rom_from (R"({
    "id": 7, "platform_id": 3, "platform_slug": "snes",
    "platform_display_name": "Super Nintendo", "platform_name": "SNES",
    "name": "Super Metroid", "fs_name": "Super Metroid (USA).sfc",
    "fs_size_bytes": 3145728, "regions": ["USA", "Canada"], "has_multiple_files": true,
    "path_cover_small": "/covers/s.png", "path_cover_large": "/covers/l.png",
    "rom_user": {"last_played": "2026-01-01T10:00:00Z"},
    "metadatum": {"genres": ["Action", "", 3, "Adventure"], "franchises": "Metroid",
                  "player_count": "  1  ", "game_modes": ["Single player"]}})");
  EXPECT_EQ (oxli_rom_get_id (rom), 7);
  EXPECT_EQ (oxli_rom_get_platform_id (rom), 3);
  EXPECT_STREQ (oxli_rom_get_platform_name (rom), "Super Nintendo");
  EXPECT_STREQ (oxli_rom_get_platform_fs_slug (rom), "snes");
  // The object carries no name without extension, so it is derived by cutting "Super Metroid
  // (USA).sfc" at its last dot.
  EXPECT_STREQ (oxli_rom_get_fs_name_no_ext (rom), "Super Metroid (USA)");
  EXPECT_EQ (oxli_rom_get_size (rom), 3145728u);
  EXPECT_STREQ (oxli_rom_get_regions (rom), "USA, Canada");
  EXPECT_TRUE (oxli_rom_is_multi_file (rom));
  EXPECT_STREQ (oxli_rom_get_cover_path_large (rom), "/covers/l.png");
  // Play times are kept in microseconds, so this is the Unix time 1767261600 multiplied by
  // 1000000.
  EXPECT_EQ (oxli_rom_get_last_played (rom), G_GINT64_CONSTANT (1767261600000000));
  // Elements that are empty or not strings are dropped one by one, and the usable ones around them
  // survive.
  EXPECT_EQ (joined (oxli_rom_get_genres (rom)), "Action|Adventure");
  // A plain string where a list belongs is not turned into a list with one element.
  EXPECT_EQ (joined (oxli_rom_get_franchises (rom)), "(none)");
  // The blanks around "1" are trimmed. A count of 1 is believed here because the game modes name
  // only single player; the Players test below shows it without modes.
  EXPECT_EQ (take_or_none (oxli_rom_describe_players (rom)), "1 player");
  EXPECT_EQ (oxli_rom_get_sync_status (rom), OXLI_SYNC_STATUS_UNKNOWN);
}

TEST (Models, RomFallbacks)
{
  // Row two cuts ".hidden" at its leading dot, which leaves an empty name. Row three has regions
  // without a usable string and gives "", while the empty list in row four gives null. Row four
  // also shows that an fs_name_no_ext sent as "" is kept and not derived from "a.b.zip". The
  // platform name falls back to the platform slug and then to "".
  struct
  {
    const char *json;
    const char *name, *no_ext, *regions, *platform_name;
  } cases[] = {
    { R"({"id": 1, "name": null, "fs_name": "Homebrew Thing.gba", "fs_name_no_tags": "Homebrew Thing",
          "summary": ""})",
      "Homebrew Thing", "Homebrew Thing", "(none)", "" },
    { R"({"id": 1, "fs_name": ".hidden", "platform_slug": "gba"})", "", "", "(none)", "gba" },
    { R"({"id": 1, "fs_name": "game", "regions": [1, 2], "platform_name": "GBA"})", "game", "game",
      "", "GBA" },
    { R"({"id": 1, "fs_name": "a.b.zip", "fs_name_no_ext": "", "regions": [], "name": "N"})", "N",
      "", "(none)", "" },
  };
  for (const auto &c : cases)
    {
      g_autoptr (OxliRom) rom = rom_from (c.json);
      EXPECT_STREQ (oxli_rom_get_name (rom), c.name) << c.json;
      EXPECT_STREQ (oxli_rom_get_fs_name_no_ext (rom), c.no_ext) << c.json;
      EXPECT_EQ (or_none (oxli_rom_get_regions (rom)), c.regions) << c.json;
      EXPECT_STREQ (oxli_rom_get_platform_name (rom), c.platform_name) << c.json;
      // Holds for the row that sends "summary": "" as well as for those without the member: both
      // read as null.
      EXPECT_EQ (oxli_rom_get_summary (rom), nullptr);
      EXPECT_EQ (oxli_rom_get_cover_path (rom), nullptr);
      EXPECT_EQ (oxli_rom_get_platform_id (rom), -1);
    }
}

TEST (Models, RomNotifiesStatusChangesAndOnlyForwardPlayTimes)
{
  g_autoptr (OxliRom) rom = rom_from (R"({"id": 1})");
  int status_notes = 0, played_notes = 0;
  // The unary plus turns the lambda into a plain function pointer, which the G_CALLBACK cast
  // needs. The swapped connection passes the counter as first argument, so the handler can leave
  // out the ROM and the property.
  g_signal_connect_swapped (rom, "notify::sync-status", G_CALLBACK (+[] (int *n) { (*n)++; }),
                            &status_notes);
  g_signal_connect_swapped (rom, "notify::last-played", G_CALLBACK (+[] (int *n) { (*n)++; }),
                            &played_notes);

  // Of the three assignments the second repeats the current value and must stay silent. The third
  // goes through g_object_set and has to notify like the setter, which makes two notes.
  oxli_rom_set_sync_status (rom, OXLI_SYNC_STATUS_SYNCED);
  oxli_rom_set_sync_status (rom, OXLI_SYNC_STATUS_SYNCED);
  g_object_set (rom, "sync-status", OXLI_SYNC_STATUS_CONFLICT, nullptr);
  EXPECT_EQ (status_notes, 2);
  EXPECT_EQ (oxli_rom_get_sync_status (rom), OXLI_SYNC_STATUS_CONFLICT);

  // Only the first call moves the time forward. The earlier 1000 and the equal 2000 change nothing
  // and emit nothing.
  oxli_rom_set_last_played (rom, 2000);
  oxli_rom_set_last_played (rom, 1000);
  oxli_rom_set_last_played (rom, 2000);
  EXPECT_EQ (played_notes, 1);
  EXPECT_EQ (oxli_rom_get_last_played (rom), 2000);
}

TEST (Models, SyncStatusIsRegisteredWithNicks)
{
  // g_type_class_ref returns a reference that the autoptr drops again; the enum values looked up
  // below belong to the class.
  g_autoptr (GEnumClass) klass = G_ENUM_CLASS (g_type_class_ref (OXLI_TYPE_SYNC_STATUS));
  EXPECT_STREQ (g_type_name (OXLI_TYPE_SYNC_STATUS), "OxliSyncStatus");
  EXPECT_STREQ (g_enum_get_value (klass, OXLI_SYNC_STATUS_LOCAL_NEWER)->value_nick, "local-newer");
  g_autoptr (GEnumClass) kinds = G_ENUM_CLASS (g_type_class_ref (OXLI_TYPE_ASSET_KIND));
  EXPECT_STREQ (g_enum_get_value (kinds, OXLI_ASSET_STATE)->value_nick, "state");
  EXPECT_STREQ (oxli_asset_kind_to_collection (OXLI_ASSET_STATE), "states");
  // 9 is not a value of the enum. Anything unknown is treated as a save.
  EXPECT_STREQ (oxli_asset_kind_to_collection (static_cast<OxliAssetKind> (9)), "saves");
}

TEST (Models, Asset)
{
  Json json (R"({"id": 4, "rom_id": 7, "file_name": "Super Metroid (USA) [2026-01-01].srm",
                 "updated_at": "2026-01-01T10:00:00", "content_hash": "ABCDEF",
                 "file_size_bytes": -3, "emulator": "", "slot": "main",
                 "screenshot": {"download_path": "/api/raw/shot.png"}})");
  g_autoptr (OxliAsset) asset
      = oxli_asset_new_from_json (OXLI_ASSET_STATE, json.object (), nullptr);
  ASSERT_NE (asset, nullptr);
  EXPECT_EQ (oxli_asset_get_kind (asset), OXLI_ASSET_STATE);
  EXPECT_EQ (oxli_asset_get_rom_id (asset), 7);
  EXPECT_STREQ (oxli_asset_get_file_extension (asset), "srm");
  EXPECT_STREQ (oxli_asset_get_content_hash (asset), "ABCDEF");
  // The size is unsigned, so a negative number from the server must become 0 instead of wrapping
  // to a huge one.
  EXPECT_EQ (oxli_asset_get_size (asset), 0u);
  EXPECT_EQ (oxli_asset_get_emulator (asset), nullptr);
  EXPECT_STREQ (oxli_asset_get_slot (asset), "main");
  EXPECT_STREQ (oxli_asset_get_screenshot_path (asset), "/api/raw/shot.png");
  ASSERT_NE (oxli_asset_get_updated_at (asset), nullptr);
  EXPECT_EQ (g_date_time_to_unix (oxli_asset_get_updated_at (asset)), 1767261600);

  // Without a dot the extension is "", not null. A screenshot that is a string instead of an
  // object counts as none, and a missing ROM ID reads as -1.
  Json bare (R"({"id": 5, "file_name": "noext", "screenshot": "x"})");
  g_autoptr (OxliAsset) plain = oxli_asset_new_from_json (OXLI_ASSET_SAVE, bare.object (), nullptr);
  EXPECT_STREQ (oxli_asset_get_file_extension (plain), "");
  EXPECT_EQ (oxli_asset_get_screenshot_path (plain), nullptr);
  EXPECT_EQ (oxli_asset_get_rom_id (plain), -1);
}

TEST (Models, CollectionKeepsSortedIntegerIds)
{
  // Only JSON integers count as IDs: 3.0 is stored as a floating-point number and "2" as text, so
  // both are dropped. That leaves 5, 1, 1, which is sorted to 1, 1, 5 with the duplicate kept.
  Json json (R"({"id": 2, "name": "Faves", "is_favorite": true, "rom_ids": [5, 1, 3.0, "2", 1],
                 "path_covers_large": ["/c/1.png", "/c/2.png"]})");
  g_autoptr (OxliCollection) c = oxli_collection_new_from_json (json.object (), nullptr);
  ASSERT_NE (c, nullptr);
  guint n = 0;
  const gint64 *ids = oxli_collection_get_rom_ids (c, &n);
  ASSERT_EQ (n, 3u);
  EXPECT_EQ (ids[0], 1);
  EXPECT_EQ (ids[1], 1);
  EXPECT_EQ (ids[2], 5);
  EXPECT_TRUE (oxli_collection_contains (c, 5));
  EXPECT_FALSE (oxli_collection_contains (c, 3));
  EXPECT_TRUE (oxli_collection_is_favorite (c));
  EXPECT_FALSE (oxli_collection_is_smart (c));
  EXPECT_STREQ (oxli_collection_get_cover_path (c), "/c/1.png");

  Json empty (R"({"id": 3, "path_covers_large": [""]})");
  g_autoptr (OxliCollection) e = oxli_collection_new_from_json (empty.object (), nullptr);
  EXPECT_EQ (oxli_collection_get_n_roms (e), 0u);
  // Even without ROMs the array pointer is not null, and a caller who does not want the length may
  // pass null for it.
  EXPECT_NE (oxli_collection_get_rom_ids (e, nullptr), nullptr);
  EXPECT_STREQ (oxli_collection_get_name (e), "");
  EXPECT_EQ (oxli_collection_get_cover_path (e), nullptr);
}

TEST (Search, WordsAreFoldedAndSplitAtBlanks)
{
  g_auto (GStrv) words = oxli_search_words ("  Zelda\tLINK  ");
  EXPECT_EQ (joined (words), "zelda|link");
  // A query of blanks gives an empty list, whereas a null query gives null.
  g_auto (GStrv) blanks = oxli_search_words ("   ");
  ASSERT_NE (blanks, nullptr);
  EXPECT_EQ (blanks[0], nullptr);
  EXPECT_EQ (oxli_search_words (nullptr), nullptr);
}

TEST (Search, MatchesNamesFileNamesAndPlatformsWithoutAccents)
{
  g_autoptr (OxliRom) rom = rom_from (
      R"({"id": 1, "name": "Pokémon Red", "fs_name": "pkred.gb", "platform_name": "Game Boy"})");
  // Every word of the query has to be found, in any order and also inside a longer word, so "RED
  // poke" matches but "pokemon blue" does not. A query without words matches every ROM.
  struct
  {
    const char *query;
    bool matches;
  } cases[] = {
    { "pokemon", true }, { "RED poke", true }, { "pkred", true }, { "game boy", true },
    { "", true },        { "   ", true },      { "blue", false }, { "pokemon blue", false },
  };
  for (const auto &c : cases)
    EXPECT_EQ (oxli_rom_matches_search (rom, c.query), c.matches) << c.query;
  EXPECT_TRUE (oxli_rom_matches_words (rom, nullptr));
}

TEST (Players, ShortCountsAndDescriptions)
{
  // A count of 1 is shown only if the modes name single player and contradict it with no
  // multiplayer mode; the MMO mode does not count as a contradiction. A well-formed range gets an
  // en dash, and texts such as "2-" or "0-2" pass through unchanged. One literal uses the
  // delimiter j because its text contains a parenthesis followed by a quote, which would end a
  // plain raw string.
  struct
  {
    const char *count; /* JSON text of "player_count", or none */
    const char *modes; /* JSON text of "game_modes", or none */
    const char *shortened, *description;
  } cases[] = {
    { "\"2-4\"", nullptr, "2\u20134", "2\u20134 players" },
    { "\"4\"", nullptr, "4", "4 players" },
    { "\"1\"", R"(["Single player"])", "1", "1 player" },
    { "\"1\"", R"(["Single player", "Multiplayer"])", "(none)", "Multiplayer" },
    { "\"1\"", R"j(["Single player", "Massively Multiplayer Online (MMO)"])j", "1", "1 player" },
    { "\"1\"", nullptr, "(none)", "(none)" },
    { nullptr, R"(["Co-operative"])", "(none)", "Multiplayer" },
    { nullptr, R"(["Single player"])", "(none)", "1 player" },
    { nullptr, R"(["Battle Royale"])", "(none)", "(none)" },
    { nullptr, nullptr, "(none)", "(none)" },
    { "\"2-\"", nullptr, "2-", "2- players" },
    { "\"0-2\"", nullptr, "0-2", "0-2 players" },
    { "\"2 - 4\"", nullptr, "2 - 4", "2 - 4 players" },
    { "\"   \"", nullptr, "(none)", "(none)" },
  };
  for (const auto &c : cases)
    {
      // The members sit at the top level here, not inside "metadatum" as in the full server
      // object, so the ROM reader has to accept both places.
      std::string json = R"({"id": 1)";
      if (c.count)
        json += std::string (R"(, "player_count": )") + c.count;
      if (c.modes)
        json += std::string (R"(, "game_modes": )") + c.modes;
      json += "}";
      g_autoptr (OxliRom) rom = rom_from (json.c_str ());
      EXPECT_EQ (take_or_none (oxli_rom_get_players_short (rom)), c.shortened) << json;
      EXPECT_EQ (take_or_none (oxli_rom_describe_players (rom)), c.description) << json;
    }
}

TEST (Models, GettersOnWrongInstancesWarnAndReturnNeutralValues)
{
  {
    OXLI_EXPECT_CRITICAL (nullptr, "OXLI_IS_ROM");
    EXPECT_EQ (oxli_rom_get_id (nullptr), -1);
  }
  {
    OXLI_EXPECT_CRITICAL (nullptr, "OXLI_IS_COLLECTION");
    g_autoptr (OxliRom) rom = rom_from (R"({"id": 1})");
    // The cast gets a real GObject of another class past the compiler, so it is the type check at
    // run time that has to catch it.
    EXPECT_FALSE (oxli_collection_contains (reinterpret_cast<OxliCollection *> (rom), 1));
  }
  {
    OXLI_EXPECT_CRITICAL (nullptr, "OXLI_IS_ASSET");
    // The neutral kind is also a valid one, so the return value alone does not tell a caller that
    // the instance was wrong.
    EXPECT_EQ (oxli_asset_get_kind (nullptr), OXLI_ASSET_SAVE);
  }
  {
    OXLI_EXPECT_CRITICAL (nullptr, "OXLI_IS_PLATFORM");
    EXPECT_EQ (oxli_platform_get_name (nullptr), nullptr);
  }
}

TEST (Models, PageFreeAcceptsNone)
{
  oxli_page_free (nullptr);
  auto *page = g_new0 (OxliPage, 1);
  page->items = g_ptr_array_new_with_free_func (g_object_unref);
  // The array takes over the reference from rom_from() and drops it through its free function, so
  // the ROM needs no unref here.
  g_ptr_array_add (page->items, rom_from (R"({"id": 1})"));
  oxli_page_free (page);
}
