/*
 * Checks how save and state file names are split into stem, slot and extension, built back from a
 * stem and slot, and turned into paths inside Dolphin's folders. Two tables drive parameterised
 * tests, where a null expectation stands for a refusal; plain tests cover reused records, round
 * trips, folding and null arguments. Parsing and building are tied together: a name built from a
 * full slot name has to parse back to that slot. Returned strings and records are released by
 * GLib's scope cleanup.
 */
#include "oxli-save-names.h"

#include <glib/gstdio.h>

#include <cstring>
#include <string>

#include "oxli-test.h"

namespace
{

// The kind is part of the input because it changes the outcome: "Zelda (USA).state" is refused as
// a save but parsed as a state.
struct ParseCase
{
  const char *name;
  OxliAssetKind kind;
  const char *stem; /* NULL: the name is refused */
  const char *slot;
  const char *extension;
};

// For saves the extension decides the slot: srm, sav and DSV give "autosave", a gci gives its own
// base name, and the others shown give their extension in lower case. So "Crash.MCR" has slot
// "mcr" but keeps extension "MCR". A name like 01-GALE-... yields the stem GALE01, the code
// followed by the leading 01, while lower-case gale does not qualify and the base name stays the
// stem. Rows that stop after the kind leave the other members null, which marks a refusal.
const ParseCase parse_cases[] = {
  { "Super Metroid (USA).srm", OXLI_ASSET_SAVE, "Super Metroid (USA)", "autosave", "srm" },
  { "Pokemon - Gold.sav", OXLI_ASSET_SAVE, "Pokemon - Gold", "autosave", "sav" },
  { "Pokemon - Gold.rtc", OXLI_ASSET_SAVE, "Pokemon - Gold", "rtc", "rtc" },
  { "Mario 64.eep", OXLI_ASSET_SAVE, "Mario 64", "eep", "eep" },
  { "Zelda.DSV", OXLI_ASSET_SAVE, "Zelda", "autosave", "DSV" },
  { "Crash.MCR", OXLI_ASSET_SAVE, "Crash", "mcr", "MCR" },
  { "a.b.c.srm", OXLI_ASSET_SAVE, "a.b.c", "autosave", "srm" },
  { "01-GALE-SuperSmashBros0110290334.gci", OXLI_ASSET_SAVE, "GALE01",
    "01-GALE-SuperSmashBros0110290334", "gci" },
  { "my save.GCI", OXLI_ASSET_SAVE, "my save", "my save", "gci" },
  { "01-gale-Melee.gci", OXLI_ASSET_SAVE, "01-gale-Melee", "01-gale-Melee", "gci" },
  { "cover.png", OXLI_ASSET_SAVE },
  { ".hidden.srm", OXLI_ASSET_SAVE },
  { "game.srm~", OXLI_ASSET_SAVE },
  { "game.srm.tmp", OXLI_ASSET_SAVE },
  { "game.srm.part", OXLI_ASSET_SAVE },
  { "noext", OXLI_ASSET_SAVE },
  { "game.", OXLI_ASSET_SAVE },
  { "Zelda (USA).state", OXLI_ASSET_SAVE },

  { "Zelda (USA).state", OXLI_ASSET_STATE, "Zelda (USA)", "state", "state" },
  { "Zelda (USA).state3", OXLI_ASSET_STATE, "Zelda (USA)", "state3", "state3" },
  { "Zelda (USA).state12", OXLI_ASSET_STATE, "Zelda (USA)", "state12", "state12" },
  { "Zelda (USA).state.auto", OXLI_ASSET_STATE, "Zelda (USA)", "auto", "state.auto" },
  { "Zelda (USA).state.AUTO", OXLI_ASSET_STATE, "Zelda (USA)", "auto", "state.AUTO" },
  { "GALE01.s01", OXLI_ASSET_STATE, "GALE01", "s01", "s01" },
  { "RMCE01 [2026-12-01 10-00-00].s10", OXLI_ASSET_STATE, "RMCE01", "s10", "s10" },
  { "GALE01.S02", OXLI_ASSET_STATE, "GALE01", "s02", "s02" },
  { "GALE01x.s01", OXLI_ASSET_STATE },
  { "gale01.s01", OXLI_ASSET_STATE },
  { "Zelda (USA).state3.png", OXLI_ASSET_STATE },
  { "Zelda (USA).statex", OXLI_ASSET_STATE },
  { "Zelda (USA).State", OXLI_ASSET_STATE },
  { "Zelda (USA).srm", OXLI_ASSET_STATE },
  { "lastState.sav", OXLI_ASSET_STATE },
  { ".state", OXLI_ASSET_STATE },
  { "Zelda.state~", OXLI_ASSET_STATE },
};

class FileNameParse : public testing::TestWithParam<ParseCase>
{
};

TEST_P (FileNameParse, SplitsStemSlotAndExtension)
{
  const ParseCase &c = GetParam ();
  // Starts empty so that the null checks for refused names read defined values; the record is
  // cleared at scope exit.
  g_auto (OxliFileName) parsed = {};
  gboolean ok = oxli_file_name_parse (c.name, c.kind, &parsed);
  // A refusal must leave the record empty as well as return false. The comparisons further down
  // need a parsed name, so such rows end here.
  if (c.stem == nullptr)
    {
      EXPECT_FALSE (ok) << c.name;
      EXPECT_EQ (parsed.stem, nullptr);
      EXPECT_EQ (parsed.slot, nullptr);
      return;
    }
  ASSERT_TRUE (ok) << c.name;
  EXPECT_STREQ (parsed.stem, c.stem);
  EXPECT_STREQ (parsed.slot, c.slot);
  EXPECT_STREQ (parsed.extension, c.extension);
  EXPECT_EQ (parsed.kind, c.kind);
}

// Turns each table row into a test of its own, so a new row needs no further code.
INSTANTIATE_TEST_SUITE_P (Names, FileNameParse, testing::ValuesIn (parse_cases));

// The first call fills the record, so the nulls after the second show that a refused name also
// clears old contents. Otherwise "Game" could be mistaken for the stem of Game.txt.
TEST (FileName, ParseEmptiesAReusedRecord)
{
  g_auto (OxliFileName) parsed = {};
  ASSERT_TRUE (oxli_file_name_parse ("Game.srm", OXLI_ASSET_SAVE, &parsed));
  EXPECT_FALSE (oxli_file_name_parse ("Game.txt", OXLI_ASSET_SAVE, &parsed));
  EXPECT_EQ (parsed.stem, nullptr);
  EXPECT_EQ (parsed.extension, nullptr);
}

TEST (FileName, BuildAndParseAgree)
{
  // A null slot picks the default ending, state or srm. A bare number is a short form, so "3"
  // builds the same name as "state3", and "auto" becomes ".state.auto".
  struct
  {
    OxliAssetKind kind;
    const char *slot;
    const char *built;
  } cases[] = {
    { OXLI_ASSET_STATE, "state", "Game (USA).state" },
    { OXLI_ASSET_STATE, nullptr, "Game (USA).state" },
    { OXLI_ASSET_STATE, "state3", "Game (USA).state3" },
    { OXLI_ASSET_STATE, "auto", "Game (USA).state.auto" },
    { OXLI_ASSET_STATE, "3", "Game (USA).state3" },
    { OXLI_ASSET_SAVE, "srm", "Game (USA).srm" },
    { OXLI_ASSET_SAVE, nullptr, "Game (USA).srm" },
    { OXLI_ASSET_SAVE, "sav", "Game (USA).sav" },
  };
  for (const auto &c : cases)
    {
      g_autofree char *built = oxli_file_name_build ("Game (USA)", c.kind, c.slot);
      EXPECT_STREQ (built, c.built);
    }

  // These slots come back unchanged. The short form "3" is not among them, since its name parses
  // to "state3".
  for (const char *slot : { "state", "state3", "auto" })
    {
      g_autofree char *built = oxli_file_name_build ("Game (USA)", OXLI_ASSET_STATE, slot);
      g_auto (OxliFileName) parsed = {};
      ASSERT_TRUE (oxli_file_name_parse (built, OXLI_ASSET_STATE, &parsed)) << built;
      EXPECT_STREQ (parsed.stem, "Game (USA)");
      EXPECT_STREQ (parsed.slot, slot);
    }
}

/* Stored links are folded keys that get folded again when they are read,
 * so folding a folded stem must change nothing, for every character. */
TEST (FileStemFold, IsStableWhenAppliedTwice)
{
  int unstable = 0;
  // Starts at 1 because character 0 would give an empty C string.
  for (gunichar c = 1; c <= 0x10ffff; c++)
    {
      // The range contains surrogates, which are not characters and have no valid UTF-8 form.
      if (!g_unichar_validate (c))
        continue;
      // g_unichar_to_utf8 adds no terminator, so the zeroed buffer supplies it; the function
      // writes at most six bytes.
      char text[8] = {};
      g_unichar_to_utf8 (c, text);
      g_autofree char *once = oxli_file_stem_fold (text);
      g_autofree char *twice = oxli_file_stem_fold (once);
      // The counter rises for each unstable character, but failures are printed for the first five
      // alone. The check after the loop still sees the full count.
      if (strcmp (once, twice) != 0 && unstable++ < 5)
        ADD_FAILURE () << "U+" << std::hex << c << " folds differently the second time";
    }
  EXPECT_EQ (unstable, 0);

  g_autofree char *capital = oxli_file_stem_fold ("\xe1\x8e\xa0 Game");
  g_autofree char *small = oxli_file_stem_fold ("\xea\xad\xb0 GAME");
  EXPECT_STREQ (capital, small) << "both cases of a Cherokee letter are one key";
}

// Each call has its own block, which pairs an expected critical with the one call that should
// raise it. The texts are the failed conditions, so renaming a checked parameter changes them too.
TEST (FileName, NullArgumentsAreRefused)
{
  g_auto (OxliFileName) parsed = {};
  {
    OXLI_EXPECT_CRITICAL ("oxli-emulators", "basename != NULL");
    EXPECT_FALSE (oxli_file_name_parse (nullptr, OXLI_ASSET_SAVE, &parsed));
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-emulators", "out != NULL");
    EXPECT_FALSE (oxli_file_name_parse ("a.srm", OXLI_ASSET_SAVE, nullptr));
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-emulators", "rom_stem != NULL");
    EXPECT_EQ (oxli_file_name_build (nullptr, OXLI_ASSET_SAVE, nullptr), nullptr);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-emulators", "location != NULL");
    EXPECT_EQ (oxli_dolphin_target_path (nullptr, "GALE01.s01", nullptr), nullptr);
  }
}

struct TargetCase
{
  const char *folder; /* inside the temporary folder */
  OxliAssetKind kind;
  const char *server_name;
  const char *game_id;
  const char *expected; /* relative to the temporary folder; NULL: no place */
};

// The fourth letter of the game code selects the region: E gives USA, J gives JPN and P gives EUR.
// A usable game_id wins over the name, so 01-GALE-Melee.gci with GALP01 goes to EUR, while "bad"
// falls back to the name. With no code from either there is no place. A folder not called GC, such
// as "cards", gets the region folder without "Card A".
const TargetCase target_cases[] = {
  { "StateSaves", OXLI_ASSET_STATE, "GALE01 [2026-12-01].s03", nullptr, "StateSaves/GALE01.s03" },
  { "StateSaves", OXLI_ASSET_STATE, "GALE01.S03", nullptr, "StateSaves/GALE01.s03" },
  { "StateSaves", OXLI_ASSET_STATE, "Zelda.state", nullptr, nullptr },
  { "StateSaves", OXLI_ASSET_STATE, "x/GALE01.s01", nullptr, nullptr },
  { "StateSaves", OXLI_ASSET_STATE, nullptr, nullptr, nullptr },
  { "GC", OXLI_ASSET_SAVE, "01-GALE-Melee.gci", nullptr, "GC/USA/Card A/01-GALE-Melee.gci" },
  { "GC", OXLI_ASSET_SAVE, "01-GALJ-Melee.gci", nullptr, "GC/JPN/Card A/01-GALJ-Melee.gci" },
  { "GC", OXLI_ASSET_SAVE, "01-GALP-Melee.gci", nullptr, "GC/EUR/Card A/01-GALP-Melee.gci" },
  { "GC", OXLI_ASSET_SAVE, "my save.gci", "GALJ01", "GC/JPN/Card A/my save.gci" },
  { "GC", OXLI_ASSET_SAVE, "01-GALE-Melee.gci", "GALP01", "GC/EUR/Card A/01-GALE-Melee.gci" },
  { "GC", OXLI_ASSET_SAVE, "01-GALE-Melee.gci", "bad", "GC/USA/Card A/01-GALE-Melee.gci" },
  { "GC", OXLI_ASSET_SAVE, "my save.gci", nullptr, nullptr },
  { "GC", OXLI_ASSET_SAVE, "Zelda.srm", "GALE01", nullptr },
  { "GC", OXLI_ASSET_SAVE, "../01-GALE-Melee.gci", nullptr, nullptr },
  { "cards", OXLI_ASSET_SAVE, "01-GALE-Melee.gci", nullptr, "cards/USA/01-GALE-Melee.gci" },
  { "old/GC", OXLI_ASSET_SAVE, "01-GALJ-Melee.gci", nullptr,
    "old/GC/JAP/Card A/01-GALJ-Melee.gci" },
  { "both/GC", OXLI_ASSET_SAVE, "01-GALJ-Melee.gci", nullptr,
    "both/GC/JPN/Card A/01-GALJ-Melee.gci" },
};

class DolphinTarget : public testing::TestWithParam<TargetCase>
{
};

TEST_P (DolphinTarget, PlacesFilesWhereDolphinLooks)
{
  const TargetCase &c = GetParam ();
  OxliTempDir dir;
  /* A card folder that still uses the old name of the Japanese region. */
  g_mkdir_with_parents (dir.file ("old/GC/JAP").c_str (), 0700);
  // With both names present the current one, JPN, is expected to win over JAP.
  g_mkdir_with_parents (dir.file ("both/GC/JAP").c_str (), 0700);
  g_mkdir_with_parents (dir.file ("both/GC/JPN").c_str (), 0700);

  // The folders of the other rows are never created, so a path has to be worked out without them.
  g_autoptr (OxliSaveLocation) location
      = oxli_save_location_new (dir.file (c.folder).c_str (), c.kind, OXLI_LOCATION_DOLPHIN);
  g_autofree char *target = oxli_dolphin_target_path (location, c.server_name, c.game_id);
  // The server name is null in one row, and streaming a null char pointer is undefined, hence the
  // substitute text.
  if (c.expected == nullptr)
    EXPECT_EQ (target, nullptr) << (c.server_name ? c.server_name : "(null)");
  else
    EXPECT_STREQ (target, dir.file (c.expected).c_str ());
}

INSTANTIATE_TEST_SUITE_P (Names, DolphinTarget, testing::ValuesIn (target_cases));

} // namespace
