/* Save and state file names, and where a server file lands in a Dolphin
 * folder: never outside it. */

#include "fuzz-support.h"

#include <cstring>

#include "oxli-save-locations.h"
#include "oxli-save-names.h"

// Treats the input as a file name and passes it through parsing and rebuilding, stem folding,
// Dolphin target paths and the RetroArch folder lookup. A name that doesn't parse, a null target
// and an unknown folder all pass, as the checks apply only to results that exist.
static void
check_round_trip (const char *name, OxliAssetKind kind)
{
  g_auto (OxliFileName) parsed = {};
  if (!oxli_file_name_parse (name, kind, &parsed))
    return;
  fuzz_check (parsed.stem != nullptr && parsed.slot != nullptr && parsed.extension != nullptr,
              "a parsed name has its parts");
  const char *part = kind == OXLI_ASSET_STATE ? parsed.slot : parsed.extension;
  // Only some names can be rebuilt from stem and part: states whose slot starts with "state" or is
  // "auto", and saves with an extension other than "gci" in either case. Others stop after the
  // check of their parts.
  bool rebuildable = kind == OXLI_ASSET_STATE ? g_str_has_prefix (parsed.slot, "state")
                                                    || strcmp (parsed.slot, "auto") == 0
                                              : g_ascii_strcasecmp (parsed.extension, "gci") != 0;
  if (!rebuildable)
    return;
  g_autofree char *built = oxli_file_name_build (parsed.stem, kind, part);
  g_auto (OxliFileName) again = {};
  fuzz_check (oxli_file_name_parse (built, kind, &again), "a built name parses");
  fuzz_check (strcmp (again.stem, parsed.stem) == 0 && strcmp (again.slot, parsed.slot) == 0,
              "a built name gives back its stem and slot");
}

static void
check_target (const char *folder, OxliAssetKind kind, const char *name, const char *game_id)
{
  g_autoptr (OxliSaveLocation) location
      = oxli_save_location_new (folder, kind, OXLI_LOCATION_DOLPHIN);
  g_autofree char *target = oxli_dolphin_target_path (location, name, game_id);
  if (target == nullptr)
    return;
  // The trailing slash matters: without it "/d/GCX/a" would pass as lying in "/d/GC".
  std::string inside = std::string (folder) + "/";
  fuzz_check (g_str_has_prefix (target, inside.c_str ()), "a target lies in its folder");
  // Starts behind the folder and its slash. g_strsplit keeps empty pieces, so "a//b" gives "a", ""
  // and "b", and the loop catches the middle one.
  g_auto (GStrv) parts = g_strsplit (target + inside.size (), "/", -1);
  for (char **part = parts; *part != nullptr; part++)
    fuzz_check (**part != '\0' && strcmp (*part, ".") != 0 && strcmp (*part, "..") != 0,
                "a target has no empty, \".\" or \"..\" component");
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string name (fuzz_text (data, size));
  const char *text = name.c_str ();

  check_round_trip (text, OXLI_ASSET_SAVE);
  check_round_trip (text, OXLI_ASSET_STATE);

  g_autofree char *folded = oxli_file_stem_fold (text);
  g_autofree char *twice = oxli_file_stem_fold (folded);
  fuzz_check (strcmp (folded, twice) == 0, "folding a folded stem changes nothing");

  // At most six bytes from the start of the input; a shorter name gives a shorter ID, down to an
  // empty one. The loop also tries no ID and a fixed one.
  std::string id = name.substr (0, 6);
  for (const char *game_id : { static_cast<const char *> (nullptr), "GALE01", id.c_str () })
    {
      check_target ("/d/GC", OXLI_ASSET_SAVE, text, game_id);
      check_target ("/d/Card", OXLI_ASSET_SAVE, text, game_id);
      check_target ("/d/StateSaves", OXLI_ASSET_STATE, text, game_id);
    }

  const char *core = oxli_emulator_from_retroarch_dir (text);
  if (core != nullptr)
    fuzz_check (oxli_emulator_to_retroarch_dir (core) != nullptr,
                "a known folder's core maps back");
  return 0;
}
