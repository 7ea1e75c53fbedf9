// Translates between save file names and the stem, slot and extension they sync under, and works
// out where a file named by the server belongs in a Dolphin folder. Parsing tries one strict
// pattern after another, and a parser fills the result only once its whole pattern has matched, so
// a failed attempt leaves nothing behind for the next. Stems keep the spelling they have in the
// name; comparing them without regard to case is the job of the separate folded key.
#define G_LOG_DOMAIN "oxli-emulators"

#include "oxli-save-names.h"

#include <string.h>

#include <string_view>

#include "oxli-disc.h"

namespace
{

/* The in-game save; it syncs in the slot "autosave". */
constexpr const char *primary_save_exts[] = { "srm", "sav", "dsv" };
/* Side files of a save; each syncs in a slot named by its extension. */
constexpr const char *companion_save_exts[]
    = { "rtc", "eep", "sra", "fla", "mpk", "mcr", "mcd", "nv", "ram" };

template <size_t N>
bool
in_table (const char *const (&table)[N], std::string_view ext)
{
  // The length is compared first because a string_view has no terminator: the comparison must not
  // run past its end, nor accept "sr" for "srm".
  for (const char *entry : table)
    if (ext.size () == strlen (entry) && g_ascii_strncasecmp (ext.data (), entry, ext.size ()) == 0)
      return true;
  return false;
}

char *
dup_view (std::string_view text)
{
  return g_strndup (text.data (), text.size ());
}

char *
ascii_down (std::string_view text)
{
  // The copy is needed because g_ascii_strdown with -1 reads up to a terminator, which a view into
  // a longer name lacks.
  g_autofree char *copy = dup_view (text);
  return g_ascii_strdown (copy, -1);
}

bool
all_digits (std::string_view text)
{
  // An empty text is no number, although the loop below would let it pass.
  if (text.empty ())
    return false;
  for (char c : text)
    if (!g_ascii_isdigit (c))
      return false;
  return true;
}

/* Takes over @slot and @extension. */
void
fill (OxliFileName *out, std::string_view stem, char *slot, char *extension, OxliAssetKind kind)
{
  out->stem = dup_view (stem);
  out->slot = slot;
  out->extension = extension;
  out->kind = kind;
}

/* Dolphin's own states: the game ID, then the dot, a blank or a bracket,
 * and an extension of "s" and two digits ("GALE01.s01"). */
bool
parse_dolphin_state (std::string_view name, OxliFileName *out)
{
  size_t dot = name.rfind ('.');
  // A dot at index 6 or later also guarantees that name[6], tested below, exists. For "GALE01.s01"
  // the dot is at 6 and 10 - 6 - 1 = 3 characters follow it.
  if (dot == std::string_view::npos || dot < 6 || name.size () - dot - 1 != 3)
    return false;
  std::string_view ext = name.substr (dot + 1);
  if ((ext[0] != 's' && ext[0] != 'S') || !g_ascii_isdigit (ext[1]) || !g_ascii_isdigit (ext[2]))
    return false;
  g_autofree char *id = dup_view (name.substr (0, 6));
  if (!oxli_game_id_is_valid (id) || (name[6] != '.' && name[6] != ' ' && name[6] != '['))
    return false;
  // Whatever stands between the ID and the dot is dropped, so "GALE01 [x].S01" gives the stem
  // "GALE01" and "s01" as both slot and extension.
  fill (out, name.substr (0, 6), ascii_down (ext), ascii_down (ext), OXLI_ASSET_STATE);
  return true;
}

/* RetroArch's states: "<stem>.state", ".state<N>" or ".state.auto". */
bool
parse_retroarch_state (std::string_view name, OxliFileName *out)
{
  // Searching from the end keeps an earlier ".state" as part of the stem. "Zelda.state3" splits at
  // 5, giving slot and extension "state3"; "Zelda.state.auto" gives slot "auto" and extension
  // "state.auto".
  size_t at = name.rfind (".state");
  if (at == std::string_view::npos || at == 0)
    return false;
  std::string_view rest = name.substr (at + strlen (".state"));
  char *slot;
  if (rest.empty ())
    slot = g_strdup ("state");
  else if (rest.size () == 5 && g_ascii_strncasecmp (rest.data (), ".auto", 5) == 0)
    slot = g_strdup ("auto");
  else if (all_digits (rest))
    slot = g_strdup_printf ("state%.*s", static_cast<int> (rest.size ()), rest.data ());
  else
    return false;
  fill (out, name.substr (0, at), slot, dup_view (name.substr (at + 1)), OXLI_ASSET_STATE);
  return true;
}

/* Dolphin's GameCube memory-card files are named "01-GALE-Title.gci":
 * maker code, game code and title; the game ID is code then maker. */
bool
parse_gci (std::string_view name, OxliFileName *out)
{
  if (name.size () <= 4 || g_ascii_strncasecmp (name.data () + name.size () - 4, ".gci", 4) != 0)
    return false;
  std::string_view without_ext = name.substr (0, name.size () - 4);
  std::string_view stem = without_ext;
  char id[OXLI_GAME_ID_LENGTH + 1] = {};
  // The fixed part is 8 characters before the title and 4 for ".gci", so more than 12 means that
  // the title is not empty.
  if (name.size () > 12 && name[2] == '-' && name[7] == '-')
    {
      // "01-GALE-Title.gci" yields "GALE" from index 3 and then "01" from index 0: "GALE01". If
      // the result is no valid ID, the stem stays the whole name without its extension.
      memcpy (id, name.data () + 3, 4);
      memcpy (id + 4, name.data (), 2);
      if (oxli_game_id_is_valid (id))
        stem = id;
    }
  fill (out, stem, dup_view (without_ext), g_strdup ("gci"), OXLI_ASSET_SAVE);
  return true;
}

bool
parse_save (std::string_view name, OxliFileName *out)
{
  size_t dot = name.rfind ('.');
  // Both a stem and an extension must be present, so a dot at either end is refused.
  if (dot == std::string_view::npos || dot == 0 || dot == name.size () - 1)
    return false;
  std::string_view ext = name.substr (dot + 1);
  char *slot;
  if (in_table (primary_save_exts, ext))
    slot = g_strdup ("autosave");
  else if (in_table (companion_save_exts, ext))
    slot = ascii_down (ext);
  else
    return false;
  // The extension keeps its case while the slot does not depend on it: "Zelda.SRM" gives slot
  // "autosave" and extension "SRM".
  fill (out, name.substr (0, dot), slot, dup_view (ext), OXLI_ASSET_SAVE);
  return true;
}

bool
is_scratch_file (std::string_view name)
{
  // The leading dot matters most: "._Zelda.srm" would otherwise pass as a save with the stem
  // "._Zelda".
  return name.starts_with ('.') || name.ends_with ('~') || name.ends_with (".tmp")
         || name.ends_with (".part");
}

} // namespace

void
oxli_file_name_clear (OxliFileName *name)
{
  g_return_if_fail (name != NULL);

  // Clearing also sets the fields to NULL, so the struct may be cleared again or filled anew.
  g_clear_pointer (&name->stem, g_free);
  g_clear_pointer (&name->slot, g_free);
  g_clear_pointer (&name->extension, g_free);
}

gboolean
oxli_file_name_parse (const char *basename, OxliAssetKind kind, OxliFileName *out)
{
  g_return_val_if_fail (basename != NULL, FALSE);
  g_return_val_if_fail (out != NULL, FALSE);

  // Frees what @out held before, so the caller must pass a zeroed or previously filled struct;
  // uninitialised pointers would be freed here. After a failed parse the strings are NULL and only
  // the kind is set.
  oxli_file_name_clear (out);
  out->kind = kind;

  std::string_view name (basename);
  if (is_scratch_file (name))
    return FALSE;
  if (kind == OXLI_ASSET_STATE)
    return parse_dolphin_state (name, out) || parse_retroarch_state (name, out);
  return parse_gci (name, out) || parse_save (name, out);
}

char *
oxli_file_name_build (const char *rom_stem, OxliAssetKind kind, const char *slot)
{
  g_return_val_if_fail (rom_stem != NULL, NULL);

  bool no_slot = slot == nullptr || *slot == '\0';
  if (kind == OXLI_ASSET_STATE)
    {
      // State slots come with or without their prefix: "state3" and "3" both end in ".state3",
      // while "auto" has its own form.
      if (no_slot || strcmp (slot, "state") == 0)
        return g_strconcat (rom_stem, ".state", nullptr);
      if (strcmp (slot, "auto") == 0)
        return g_strconcat (rom_stem, ".state.auto", nullptr);
      if (g_str_has_prefix (slot, "state"))
        return g_strconcat (rom_stem, ".", slot, nullptr);
      return g_strconcat (rom_stem, ".state", slot, nullptr);
    }
  // For a save the slot serves as the extension, as in "Zelda.rtc"; without a slot it is "srm".
  return g_strconcat (rom_stem, ".", no_slot ? "srm" : slot, nullptr);
}

/* The region folder of a memory card; some setups still call Japan "JAP". */
static const char *
region_folder (const char *location_dir, const char *game_id)
{
  const char *region = oxli_game_id_get_region_dir (game_id);
  if (strcmp (region, "JPN") != 0)
    return region;
  // "JAP" is chosen only if that folder exists and "JPN" does not; with both or neither present
  // the answer is "JPN". The result is a constant string, not to be freed.
  g_autofree char *jap = g_build_filename (location_dir, "JAP", nullptr);
  g_autofree char *jpn = g_build_filename (location_dir, "JPN", nullptr);
  return g_file_test (jap, G_FILE_TEST_IS_DIR) && !g_file_test (jpn, G_FILE_TEST_IS_DIR) ? "JAP"
                                                                                         : "JPN";
}

char *
oxli_dolphin_target_path (OxliSaveLocation *location, const char *server_name, const char *game_id)
{
  g_return_val_if_fail (location != NULL, NULL);

  // A slash would let the server's name point into another folder, so such a name gets no path.
  if (server_name == nullptr || strchr (server_name, '/') != nullptr)
    return nullptr;

  g_auto (OxliFileName) parsed = {};
  if (location->kind == OXLI_ASSET_STATE)
    {
      if (!parse_dolphin_state (server_name, &parsed))
        return nullptr;
      // Rebuilt from the parsed parts instead of using the server's name: "GALE01 [x].S01" is
      // stored as "GALE01.s01".
      g_autofree char *name = g_strconcat (parsed.stem, ".", parsed.extension, nullptr);
      return g_build_filename (location->path, name, nullptr);
    }

  if (!parse_gci (server_name, &parsed))
    return nullptr;
  // The caller's ID goes before the one in the file name. With neither valid, the region is
  // unknown and there is no path.
  const char *id = oxli_game_id_is_valid (game_id)       ? game_id
                   : oxli_game_id_is_valid (parsed.stem) ? parsed.stem
                                                         : nullptr;
  if (id == nullptr)
    return nullptr;

  char id6[OXLI_GAME_ID_LENGTH + 1] = {};
  memcpy (id6, id, OXLI_GAME_ID_LENGTH);
  const char *region = region_folder (location->path, id6);
  g_autofree char *last = g_path_get_basename (location->path);
  // A location ending in "GC" is the root above the memory cards, so "Card A" is added below the
  // region; elsewhere the file goes straight into the region folder.
  if (strcmp (last, "GC") == 0)
    return g_build_filename (location->path, region, "Card A", server_name, nullptr);
  return g_build_filename (location->path, region, server_name, nullptr);
}

/* GLib folds a Cherokee letter to its other case, so folding twice gives
 * back the first spelling. Unicode folds both to the capital; doing that
 * too makes a folded key fold to itself, as reloading the store needs. */
static gunichar
cherokee_capital (gunichar c)
{
  // The two ranges map by fixed offsets: 0xab70 becomes 0x13a0 and 0xabbf becomes 0x13ef, while
  // 0x13f8 becomes 0x13f0.
  if (c >= 0xab70 && c <= 0xabbf)
    return c - 0xab70 + 0x13a0;
  if (c >= 0x13f8 && c <= 0x13fd)
    return c - 0x13f8 + 0x13f0;
  return c;
}

char *
oxli_file_stem_fold (const char *stem)
{
  g_return_val_if_fail (stem != nullptr, nullptr);
  // Invalid bytes turn into replacement characters, so names that differ only in such bytes can
  // share a key. The key is for lookup and must not be used as a file name.
  g_autofree char *valid
      = g_utf8_validate (stem, -1, nullptr) ? g_strdup (stem) : g_utf8_make_valid (stem, -1);
  g_autofree char *folded = g_utf8_casefold (valid, -1);
  GString *key = g_string_sized_new (strlen (folded));
  for (const char *p = folded; *p != '\0'; p = g_utf8_next_char (p))
    g_string_append_unichar (key, cherokee_capital (g_utf8_get_char (p)));
  return g_string_free (key, FALSE);
}
