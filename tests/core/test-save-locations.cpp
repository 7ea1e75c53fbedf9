/*
 * Checks where the emulators' save and state folders are found, how the list of them is stored as
 * JSON, and how single locations behave. Detection runs on a temporary home folder that each table
 * row fills with configuration files and folders. describe() turns a location into one line of
 * text, so whole lists can be compared at once, including their order, and a mismatch prints
 * readably. The remaining tests call the configuration parser, the JSON functions, the core folder
 * names and the reference counting directly.
 */
#include "oxli-save-locations.h"
#include "oxli-task-private.h"

#include <glib/gstdio.h>

#include <string>
#include <utility>
#include <vector>

#include "oxli-error.h"
#include "oxli-test.h"

namespace
{

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would match at every position and
// the loop would not end.
std::string
replace_all (std::string text, const std::string &from, const std::string &to)
{
  for (size_t at = text.find (from); at != std::string::npos;
       at = text.find (from, at + to.size ()))
    text.replace (at, from.size (), to);
  return text;
}

/* One line per location, paths inside the home folder written with "~":
 * kind, profile, path | label | emulator, then "sorted" and "off" flags. */
std::string
describe (const OxliSaveLocation *location, const std::string &home)
{
  // Comparing with the slash included keeps /home/ab from passing as a folder inside /home/a. The
  // slash stays in the remainder, so /home/a/x becomes ~/x.
  std::string path = location->path;
  if (path.starts_with (home + "/"))
    path = "~" + path.substr (home.size ());
  std::string line = std::string (location->kind == OXLI_ASSET_STATE ? "state " : "save ");
  // Indexed by the numeric value of the profile, so the order has to follow the enum. A new
  // profile needs an entry here, or the lookup reads past the end.
  const char *profiles[] = { "retroarch", "custom", "dolphin", "dolphin-wii" };
  line += profiles[location->profile];
  // A missing label or emulator is written as "-", while an empty one would leave nothing between
  // the bars, so the two look different in a mismatch.
  line += " " + path + " | " + (location->label ? location->label : "-") + " | "
          + (location->emulator ? location->emulator : "-");
  if (location->core_subdirs)
    line += " sorted";
  if (!location->enabled)
    line += " off";
  return line;
}

// Keeps the order of the array, which makes a comparison of two results sensitive to order as
// well.
std::vector<std::string>
describe_all (GPtrArray *locations, const std::string &home)
{
  std::vector<std::string> lines;
  for (guint i = 0; i < locations->len; i++)
    lines.push_back (describe (static_cast<OxliSaveLocation *> (locations->pdata[i]), home));
  return lines;
}

struct DetectCase
{
  const char *name;
  /* Files written into the fake home ("$HOME" in their text stands for it)
   * and folders made there. */
  std::vector<std::pair<const char *, const char *>> files;
  // Folders matter even when they are empty: an existing configuration folder without
  // retroarch.cfg counts as an install with default settings.
  std::vector<const char *> dirs;
  // The complete result in order, so a location too many fails the case just like a missing one.
  // An empty list means that nothing may be found.
  std::vector<const char *> expected;
};

// These paths are relative to the home folder. Native, Snap and Steam installs are reported in
// that order, whatever the order in which a case writes their files.
const char *const RA = ".config/retroarch/retroarch.cfg";
const char *const RA_FLATPAK = ".var/app/org.libretro.RetroArch/config/retroarch/retroarch.cfg";
const char *const RA_SNAP = "snap/retroarch/current/.config/retroarch/retroarch.cfg";
const char *const RA_STEAM = ".local/share/Steam/steamapps/common/RetroArch/retroarch.cfg";
// Keys count only in their own section: in the memory card case [General] and [Other] say 8, but
// the 1 in [Core] decides and the save location comes out switched off. A GCI folder path loses
// its trailing region folder, so $HOME/cards/USA/ is reported as ~/cards. Relative paths are
// ignored in favour of the default folders.
const char *const DOLPHIN_INI = ".config/dolphin-emu/Dolphin.ini";

// For RetroArch, "default" means a folder beside the configuration, ":/" and relative paths start
// at the configuration folder, and "~" is the home. Saves kept next to the games have no fixed
// folder, so they yield no location. The Dolphin core's folders are derived from the save folder:
// below dolphin-emu/User when saves are sorted by core, otherwise below User. If the folder of the
// other layout exists, both are listed. Folders shared by two installs appear once, under the
// first label, even if written with "//" or "/./".
const DetectCase detect_cases[] = {
  { "nothing installed", {}, {}, {} },
  { "RetroArch with defaults, sorted saves, no folders yet",
    { { RA, "savefile_directory = \"default\"\nsort_savefiles_enable = \"true\"\n" } },
    {},
    {
        "save retroarch ~/.config/retroarch/saves | RetroArch | - sorted",
        "state retroarch ~/.config/retroarch/states | RetroArch | -",
        "save dolphin ~/.config/retroarch/saves/dolphin-emu/User/GC | RetroArch Dolphin core | "
        "dolphin",
        "save dolphin-wii ~/.config/retroarch/saves/dolphin-emu/User/Wii/title/00010000 | "
        "RetroArch "
        "Dolphin core Wii | dolphin",
    } },
  { "RetroArch's Dolphin core folders of both sort settings",
    { { RA, "sort_savestates_enable = true\n" } },
    { ".config/retroarch/saves/dolphin-emu/User" },
    {
        "save retroarch ~/.config/retroarch/saves | RetroArch | -",
        "state retroarch ~/.config/retroarch/states | RetroArch | - sorted",
        "save dolphin ~/.config/retroarch/saves/dolphin-emu/User/GC | RetroArch Dolphin core | "
        "dolphin",
        "save dolphin-wii ~/.config/retroarch/saves/dolphin-emu/User/Wii/title/00010000 | "
        "RetroArch "
        "Dolphin core Wii | dolphin",
        "save dolphin ~/.config/retroarch/saves/User/GC | RetroArch Dolphin core | dolphin",
        "save dolphin-wii ~/.config/retroarch/saves/User/Wii/title/00010000 | RetroArch Dolphin "
        "core "
        "Wii | dolphin",
    } },
  { "RetroArch Flatpak with home and config-relative folders",
    { { RA_FLATPAK,
        "savefile_directory = \"~/Games/saves\"\nsavestate_directory = \":/my-states\"\n" } },
    {},
    {
        "save retroarch ~/Games/saves | RetroArch (Flatpak) | -",
        "state retroarch ~/.var/app/org.libretro.RetroArch/config/retroarch/my-states | RetroArch "
        "(Flatpak) | -",
        "save dolphin ~/Games/saves/User/GC | RetroArch (Flatpak) Dolphin core | dolphin",
        "save dolphin-wii ~/Games/saves/User/Wii/title/00010000 | RetroArch (Flatpak) Dolphin core "
        "Wii | dolphin",
    } },
  { "RetroArch keeping everything next to the games",
    { { RA, "savefiles_in_content_dir = \"true\"\nsavestates_in_content_dir = \"true\"\n" } },
    {},
    {} },
  { "RetroArch keeping saves next to the games",
    { { RA, "savefiles_in_content_dir = \"true\"\nsavestate_directory = relative/states\n" } },
    {},
    { "state retroarch ~/.config/retroarch/relative/states | RetroArch | -" } },
  { "a configuration folder without retroarch.cfg",
    {},
    { "snap/retroarch/current/.config/retroarch" },
    {
        "save retroarch ~/snap/retroarch/current/.config/retroarch/saves | RetroArch (Snap) | -",
        "state retroarch ~/snap/retroarch/current/.config/retroarch/states | RetroArch (Snap) | -",
        "save dolphin ~/snap/retroarch/current/.config/retroarch/saves/User/GC | RetroArch (Snap) "
        "Dolphin core | dolphin",
        "save dolphin-wii ~/snap/retroarch/current/.config/retroarch/saves/User/Wii/title/00010000 "
        "| "
        "RetroArch (Snap) Dolphin core Wii | dolphin",
    } },
  { "two installs sharing folders, written differently",
    { { RA, "savefile_directory = \"$HOME/shared/saves\"\nsavestate_directory = "
            "\"$HOME/shared/states\"\n" },
      { RA_STEAM, "savefile_directory = \"$HOME/shared//saves/\"\nsavestate_directory = "
                  "\"~/shared/./states\"\n" } },
    {},
    {
        "save retroarch ~/shared/saves | RetroArch | -",
        "state retroarch ~/shared/states | RetroArch | -",
        "save dolphin ~/shared/saves/User/GC | RetroArch Dolphin core | dolphin",
        "save dolphin-wii ~/shared/saves/User/Wii/title/00010000 | RetroArch Dolphin core Wii | "
        "dolphin",
    } },
  { "installs in their order",
    { { RA_STEAM, "savefiles_in_content_dir = true\nsavestate_directory = /steam-states\n" },
      { RA_SNAP, "savefiles_in_content_dir = true\nsavestate_directory = /snap-states\n" },
      { RA, "savefiles_in_content_dir = true\nsavestate_directory = /native-states\n" } },
    { ".local/share/dolphin-emu" },
    {
        "state retroarch /native-states | RetroArch | -",
        "state retroarch /snap-states | RetroArch (Snap) | -",
        "state retroarch /steam-states | RetroArch (Steam) | -",
        "save dolphin ~/.local/share/dolphin-emu/GC | Dolphin | dolphin",
        "save dolphin-wii ~/.local/share/dolphin-emu/Wii/title/00010000 | Dolphin Wii | dolphin",
        "state dolphin ~/.local/share/dolphin-emu/StateSaves | Dolphin | dolphin",
    } },
  { "Dolphin with Slot A on a memory card",
    { { DOLPHIN_INI, "[General]\nSlotA = 8\n[Core]\n  SlotA = 1  \n[Other]\nSlotA = 8\n" } },
    { ".local/share/dolphin-emu" },
    {
        "save dolphin ~/.local/share/dolphin-emu/GC | Dolphin (set Slot A to GCI Folder to sync) | "
        "dolphin off",
        "save dolphin-wii ~/.local/share/dolphin-emu/Wii/title/00010000 | Dolphin Wii | dolphin",
        "state dolphin ~/.local/share/dolphin-emu/StateSaves | Dolphin | dolphin",
    } },
  { "Dolphin with its own GCI and NAND folders",
    { { DOLPHIN_INI,
        "[Core]\nSlotA = 8\nGCIFolderAPath = $HOME/cards/USA/\n[General]\nNANDRootPath = "
        "$HOME/nand\n" } },
    { ".local/share/dolphin-emu" },
    {
        "save dolphin ~/cards | Dolphin | dolphin",
        "save dolphin-wii ~/nand/title/00010000 | Dolphin Wii | dolphin",
        "state dolphin ~/.local/share/dolphin-emu/StateSaves | Dolphin | dolphin",
    } },
  { "Dolphin folders named relative to nowhere",
    { { DOLPHIN_INI, "[Core]\nGCIFolderAPath = cards\n[General]\nNANDRootPath = nand\n" } },
    { ".local/share/dolphin-emu" },
    {
        "save dolphin ~/.local/share/dolphin-emu/GC | Dolphin | dolphin",
        "save dolphin-wii ~/.local/share/dolphin-emu/Wii/title/00010000 | Dolphin Wii | dolphin",
        "state dolphin ~/.local/share/dolphin-emu/StateSaves | Dolphin | dolphin",
    } },
  { "Dolphin's old user folder and its Flatpak",
    { { ".dolphin-emu/Config/Dolphin.ini", "[Core]\nGCIFolderAPath = /cards/EUR\n" },
      { ".var/app/org.DolphinEmu.dolphin-emu/config/dolphin-emu/Dolphin.ini",
        "[Core]\nSlotA = 8\n" } },
    { ".local/share/dolphin-emu", ".var/app/org.DolphinEmu.dolphin-emu/data/dolphin-emu" },
    {
        "save dolphin /cards | Dolphin | dolphin",
        "save dolphin-wii ~/.dolphin-emu/Wii/title/00010000 | Dolphin Wii | dolphin",
        "state dolphin ~/.dolphin-emu/StateSaves | Dolphin | dolphin",
        "save dolphin ~/.var/app/org.DolphinEmu.dolphin-emu/data/dolphin-emu/GC | Dolphin "
        "(Flatpak) | "
        "dolphin",
        "save dolphin-wii "
        "~/.var/app/org.DolphinEmu.dolphin-emu/data/dolphin-emu/Wii/title/00010000 | "
        "Dolphin (Flatpak) Wii | dolphin",
        "state dolphin ~/.var/app/org.DolphinEmu.dolphin-emu/data/dolphin-emu/StateSaves | Dolphin "
        "(Flatpak) | dolphin",
    } },
};

// TEST_P needs a fixture class that carries the parameter type; there is no common setup to add.
class DetectSaveLocations : public testing::TestWithParam<DetectCase>
{
};

TEST_P (DetectSaveLocations, FindsTheEmulatorsFolders)
{
  const DetectCase &c = GetParam ();
  // Every case gets its own empty home, so no files of an earlier row can be detected.
  OxliTempDir home;
  // The path of the temporary folder is known only at run time, so "$HOME" in the table stands in
  // until the files are written.
  for (const auto &[path, text] : c.files)
    oxli_test_write_file (home.file (path), replace_all (text, "$HOME", home.path ()));
  for (const char *dir : c.dirs)
    g_mkdir_with_parents (home.file (dir).c_str (), 0700);

  // Converted to std::string so that the comparison looks at the text; two lists of char pointers
  // would be compared by address.
  std::vector<std::string> expected (c.expected.begin (), c.expected.end ());
  // The home folder is passed in, so the expected lists do not depend on the emulators of the user
  // running the tests.
  g_autoptr (GPtrArray) locations = oxli_detect_save_locations (home.path ().c_str ());
  EXPECT_EQ (describe_all (locations, home.path ()), expected) << c.name;
}

// Without this line the parameterized test would have no cases to run. Each table row becomes a
// test of its own.
INSTANTIATE_TEST_SUITE_P (Homes, DetectSaveLocations, testing::ValuesIn (detect_cases));

TEST (RetroArchConfig, ReadsKeysAndValues)
{
  // The file mixes the awkward forms: blanks around keys and values, a Windows line end, lines
  // without an equals sign and a last line without a newline.
  OxliTempDir dir;
  oxli_test_write_file (dir.file ("retroarch.cfg"), "# a comment\n"
                                                    "  savefile_directory   =  \"~/saves\"  \r\n"
                                                    "no equals sign here\n"
                                                    "\n"
                                                    "empty = \"\"\n"
                                                    "lone = \"\n"
                                                    "url = http://host/a=b\n"
                                                    "twice = 1\n"
                                                    "twice = 2");
  g_autoptr (GError) error = nullptr;
  g_autoptr (GHashTable) config
      = oxli_retroarch_config_parse (dir.file ("retroarch.cfg").c_str (), &error);
  // The streamed message is evaluated only if the assertion fails, so error is not dereferenced
  // while it is null.
  ASSERT_NE (config, nullptr) << error->message;
  // The returned pointers belong to the table and are valid only as long as config is.
  auto value = [&] (const char *key) {
    return static_cast<const char *> (g_hash_table_lookup (config, key));
  };
  EXPECT_STREQ (value ("savefile_directory"), "~/saves");
  EXPECT_STREQ (value ("empty"), "");
  // Quotes are removed only as a pair. A single one is part of the value.
  EXPECT_STREQ (value ("lone"), "\"");
  // The line is split at its first equals sign, so later ones stay in the value.
  EXPECT_STREQ (value ("url"), "http://host/a=b");
  EXPECT_STREQ (value ("twice"), "2");
  // savefile_directory, empty, lone, url and twice. The repeated key counts once and keeps its
  // last value, and the comment, the blank line and the line without an equals sign add nothing.
  EXPECT_EQ (g_hash_table_size (config), 5u);

  // The same error can be passed again because the first call succeeded and left it null.
  g_autoptr (GHashTable) missing
      = oxli_retroarch_config_parse (dir.file ("none.cfg").c_str (), &error);
  EXPECT_EQ (missing, nullptr);
  EXPECT_NE (error, nullptr);
}

TEST (SaveLocationsJson, RoundTripKeepsEveryField)
{
  // The array owns the locations, so those added below need no unref of their own.
  g_autoptr (GPtrArray) locations
      = g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_save_location_unref));
  OxliSaveLocation *saves
      = oxli_save_location_new ("/ra/saves", OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH);
  saves->label = g_strdup ("RetroArch");
  saves->core_subdirs = TRUE;
  g_ptr_array_add (locations, saves);
  OxliSaveLocation *states
      = oxli_save_location_new ("/d/StateSaves", OXLI_ASSET_STATE, OXLI_LOCATION_DOLPHIN);
  states->emulator = g_strdup ("dolphin");
  states->enabled = FALSE;
  g_ptr_array_add (locations, states);
  g_ptr_array_add (locations,
                   oxli_save_location_new ("/d/wii", OXLI_ASSET_SAVE, OXLI_LOCATION_DOLPHIN_WII));
  g_ptr_array_add (locations,
                   oxli_save_location_new ("/mine", OXLI_ASSET_SAVE, OXLI_LOCATION_CUSTOM));

  g_autoptr (JsonNode) node = oxli_save_locations_to_json (locations);
  g_autofree char *text = json_to_string (node, FALSE);
  // Cuts out the opening bracket and the first object. This works because no value in it contains
  // a closing brace. The comparison fixes the order of the members and that a missing emulator is
  // written as null, not left out.
  std::string first = std::string (text).substr (0, std::string (text).find ('}') + 1);
  EXPECT_EQ (first,
             R"([{"path":"/ra/saves","label":"RetroArch","kind":"save","profile":"retroarch",)"
             R"("emulator":null,"core_subdirs":true,"enabled":true})");

  g_autoptr (GError) error = nullptr;
  g_autoptr (GPtrArray) back = oxli_save_locations_from_json (text, &error);
  ASSERT_NE (back, nullptr) << error->message;
  // No path here lies below "/home", so both lists show the paths in full.
  EXPECT_EQ (describe_all (back, "/home"), describe_all (locations, "/home"));
  // describe() would print "-" for a null label as well as for a label that really is "-", so null
  // is checked on the field itself.
  EXPECT_EQ (static_cast<OxliSaveLocation *> (back->pdata[3])->label, nullptr);
  EXPECT_EQ (static_cast<OxliSaveLocation *> (back->pdata[3])->emulator, nullptr);

  g_autoptr (JsonNode) empty = oxli_save_locations_to_json (nullptr);
  EXPECT_EQ (json_array_get_length (json_node_get_array (empty)), 0u);
}

/* JSON holds only Unicode text: a folder, label or emulator name that is
 * not UTF-8 (a Latin-1 path in retroarch.cfg, say) must not make the whole
 * list unreadable. */
TEST (SaveLocationsJson, EntriesThatAreNotUtf8StayOutAndTheRestRoundTrip)
{
  // Three entries each have one bad field, first the path, then the label, then the emulator, and
  // two good entries stand between and after them. A lone \xe9 is a Latin-1 letter and not valid
  // UTF-8, whereas \xc3\xa4 is a proper two-byte letter, so that entry has to survive.
  g_autoptr (GPtrArray) locations
      = g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_save_location_unref));
  g_ptr_array_add (locations, oxli_save_location_new ("/home/u/Spi\xe9le", OXLI_ASSET_SAVE,
                                                      OXLI_LOCATION_RETROARCH));
  g_ptr_array_add (
      locations, oxli_save_location_new ("/home/u/Spiele", OXLI_ASSET_SAVE, OXLI_LOCATION_CUSTOM));
  OxliSaveLocation *labelled
      = oxli_save_location_new ("/l", OXLI_ASSET_STATE, OXLI_LOCATION_RETROARCH);
  labelled->label = g_strdup ("Caf\xe9");
  g_ptr_array_add (locations, labelled);
  OxliSaveLocation *emulated
      = oxli_save_location_new ("/e", OXLI_ASSET_SAVE, OXLI_LOCATION_DOLPHIN);
  emulated->emulator = g_strdup ("dolph\xefn");
  g_ptr_array_add (locations, emulated);
  g_ptr_array_add (locations, oxli_save_location_new ("/home/u/St\xc3\xa4nde", OXLI_ASSET_STATE,
                                                      OXLI_LOCATION_CUSTOM));

  // Declared outside the block because the node is needed after the log expectations have ended.
  g_autoptr (JsonNode) node = nullptr;
  {
    // One expectation for each entry that is left out, so every dropped location has to be
    // reported by a warning of its own.
    OxliExpectLog first ("oxli-emulators", G_LOG_LEVEL_WARNING, "not UTF-8");
    OxliExpectLog second ("oxli-emulators", G_LOG_LEVEL_WARNING, "not UTF-8");
    OxliExpectLog third ("oxli-emulators", G_LOG_LEVEL_WARNING, "not UTF-8");
    node = oxli_save_locations_to_json (locations);
  }
  g_autofree char *text = json_to_string (node, FALSE);
  g_autoptr (GError) error = nullptr;
  g_autoptr (GPtrArray) back = oxli_save_locations_from_json (text, &error);
  ASSERT_NE (back, nullptr) << error->message;
  EXPECT_EQ (describe_all (back, "/nowhere"),
             (std::vector<std::string>{ "save custom /home/u/Spiele | - | -",
                                        "state custom /home/u/St\xc3\xa4nde | - | -" }));
}

TEST (SaveLocationsJson, ReadsLenientlyAndRefusesWhatIsNotAList)
{
  g_autoptr (GError) error = nullptr;
  // The number and the object without a path are skipped. In "/a" the unknown profile becomes
  // custom, and "states" is not the known word "state", so the kind falls back to save. In "/b"
  // the text "yes" is not a boolean, so the location stays enabled as by default.
  g_autoptr (GPtrArray) lenient = oxli_save_locations_from_json (
      R"([1, {"label": "no path"}, {"path": "/a", "profile": "zsnes", "kind": "states"},
          {"path": "/b", "profile": "dolphin-wii", "kind": "state", "enabled": "yes"}])",
      &error);
  ASSERT_NE (lenient, nullptr) << error->message;
  EXPECT_EQ (
      describe_all (lenient, "/home"),
      (std::vector<std::string>{ "save custom /a | - | -", "state dolphin-wii /b | - | -" }));

  // No stored text means no locations yet and is not an error. The cast gives both elements the
  // same type, without which the list in braces could not be deduced.
  for (const char *nothing : { "", static_cast<const char *> (nullptr) })
    {
      g_autoptr (GPtrArray) none = oxli_save_locations_from_json (nothing, &error);
      ASSERT_NE (none, nullptr);
      EXPECT_EQ (none->len, 0u);
    }

  g_autoptr (GPtrArray) broken = oxli_save_locations_from_json ("[{", &error);
  EXPECT_EQ (broken, nullptr);
  // Broken JSON passes on the error of JSON-GLib, while valid JSON of the wrong shape gets an
  // error of the OXLI_ERROR domain below.
  EXPECT_EQ (error->domain, JSON_PARSER_ERROR);
  // GLib does not allow setting an error over an existing one, so it is cleared before the next
  // failing call.
  g_clear_error (&error);

  g_autoptr (GPtrArray) object = oxli_save_locations_from_json (R"({"path": "/a"})", &error);
  EXPECT_EQ (object, nullptr);
  ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT));
  EXPECT_STREQ (error->message, "Saved locations are not a list");
}

TEST (SaveLocation, FolderPerCore)
{
  g_autoptr (OxliSaveLocation) sorted
      = oxli_save_location_new ("/saves", OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH);
  sorted->core_subdirs = TRUE;
  g_autoptr (OxliSaveLocation) flat
      = oxli_save_location_new ("/saves", OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH);
  // Only the sorted location adds a folder per core. The emulator is matched without regard to
  // case, and the result has RetroArch's spelling: "MGBA" gives mGBA. An unknown or missing
  // emulator leads to the base folder itself.
  struct
  {
    OxliSaveLocation *location;
    const char *emulator;
    const char *folder;
  } cases[] = {
    { sorted, "snes9x", "/saves/Snes9x" }, { sorted, "MGBA", "/saves/mGBA" },
    { sorted, "no-such-core", "/saves" },  { sorted, nullptr, "/saves" },
    { flat, "snes9x", "/saves" },
  };
  for (const auto &c : cases)
    {
      // Returns a new GFile and g_file_get_path a new string, so both are released in every round.
      g_autoptr (GFile) folder = oxli_save_location_dir_for (c.location, c.emulator);
      g_autofree char *path = g_file_get_path (folder);
      EXPECT_STREQ (path, c.folder) << (c.emulator ? c.emulator : "(none)");
    }
}

TEST (SaveLocation, CoreFolderNames)
{
  // Folder names are matched regardless of case, and the longer name must not be mistaken for its
  // prefix: with "hw" at the end it is another emulator than without.
  EXPECT_STREQ (oxli_emulator_from_retroarch_dir ("beetle psx hw"), "mednafen_psx_hw");
  EXPECT_STREQ (oxli_emulator_from_retroarch_dir ("Beetle PSX"), "mednafen_psx");
  // Two folder names lead to the same emulator, but the way back gives only "dolphin-emu", so a
  // folder name does not always survive a round trip.
  EXPECT_STREQ (oxli_emulator_from_retroarch_dir ("dolphin-emu"), "dolphin");
  EXPECT_STREQ (oxli_emulator_from_retroarch_dir ("Dolphin"), "dolphin");
  EXPECT_STREQ (oxli_emulator_from_retroarch_dir ("melonDS DS"), "melondsds");
  EXPECT_EQ (oxli_emulator_from_retroarch_dir ("Not A Core"), nullptr);
  EXPECT_EQ (oxli_emulator_from_retroarch_dir (nullptr), nullptr);
  EXPECT_STREQ (oxli_emulator_to_retroarch_dir ("mgba"), "mGBA");
  EXPECT_STREQ (oxli_emulator_to_retroarch_dir ("dolphin"), "dolphin-emu");
  EXPECT_STREQ (oxli_emulator_to_retroarch_dir ("citra"), "Citra");
  EXPECT_EQ (oxli_emulator_to_retroarch_dir ("zsnes"), nullptr);
  EXPECT_EQ (oxli_emulator_to_retroarch_dir (nullptr), nullptr);
}

TEST (SaveLocation, IsABoxedReferenceCountedRecord)
{
  OxliSaveLocation *location = oxli_save_location_new ("/x", OXLI_ASSET_SAVE, OXLI_LOCATION_CUSTOM);
  EXPECT_TRUE (location->enabled);
  EXPECT_FALSE (location->core_subdirs);
  // Copying a boxed location only adds a reference, hence the same pointer. A change made through
  // one holder is therefore seen by all the others.
  auto *copy = static_cast<OxliSaveLocation *> (g_boxed_copy (OXLI_TYPE_SAVE_LOCATION, location));
  EXPECT_EQ (copy, location);
  // Gives back the reference of the copy only; the location has to stay readable until the unref
  // below.
  g_boxed_free (OXLI_TYPE_SAVE_LOCATION, copy);
  EXPECT_STREQ (location->path, "/x");
  oxli_save_location_unref (location);

  // Has to come before the call, since the critical message is logged during it.
  OXLI_EXPECT_CRITICAL ("oxli-emulators", "location != NULL");
  oxli_save_location_unref (nullptr);
}

} // namespace
