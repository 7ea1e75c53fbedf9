// Finds the folders where RetroArch and Dolphin keep saves and states under a home directory, and
// turns lists of such folders into JSON and back. oxli_detect_save_locations runs one detector per
// possible install; they share a Detection object that collects the results and passes over a
// folder already listed, so the order of the calls decides which install names a shared folder.
// The detectors read the emulators' own settings through the two small parsers. Locations are
// reference counted, and the arrays returned hold one reference to each. The log domain has to be
// defined before the includes, because GLib's headers otherwise supply a default.
#define G_LOG_DOMAIN "oxli-emulators"

#include "oxli-save-locations.h"
#include "oxli-task-private.h"

#include <string.h>

#include <string_view>

#include "oxli-error.h"
#include "oxli-models-private.h"

// Copying the boxed value only takes another reference, so all holders see the same struct and a
// change made by one is visible to the others.
G_DEFINE_BOXED_TYPE (OxliSaveLocation, oxli_save_location, oxli_save_location_ref,
                     oxli_save_location_unref)

OxliSaveLocation *
oxli_save_location_new (const char *path, OxliAssetKind kind, OxliLocationProfile profile)
{
  g_return_val_if_fail (path != NULL, NULL);

  // The zeroed struct leaves label and emulator NULL and core_subdirs off; callers fill them in
  // afterwards with strings that g_free can release.
  auto *location = g_new0 (OxliSaveLocation, 1);
  g_atomic_ref_count_init (&location->ref_count);
  location->path = g_strdup (path);
  location->kind = kind;
  location->profile = profile;
  location->enabled = TRUE;
  return location;
}

OxliSaveLocation *
oxli_save_location_ref (OxliSaveLocation *location)
{
  g_return_val_if_fail (location != NULL, NULL);

  g_atomic_ref_count_inc (&location->ref_count);
  return location;
}

void
oxli_save_location_unref (OxliSaveLocation *location)
{
  g_return_if_fail (location != NULL);

  // The decrement returns TRUE only for the last reference, so the fields are freed once, by
  // whichever holder lets go last.
  if (!g_atomic_ref_count_dec (&location->ref_count))
    return;
  g_free (location->path);
  g_free (location->label);
  g_free (location->emulator);
  g_free (location);
}

/* RetroArch's per-core save folders, by libretro core id. Lookups ignore
 * ASCII case and take the first matching row in either direction. */
struct CoreDir
{
  const char *core_id;
  const char *dir_name;
};

// Row order matters. "dolphin" maps to "dolphin-emu" because that row comes first, while both
// folder names map back to "dolphin". A round trip can change the id: "beetle_psx" gives "Beetle
// PSX", which gives "mednafen_psx".
static constexpr CoreDir core_dirs[] = {
  { "snes9x", "Snes9x" },
  { "bsnes", "bsnes" },
  { "mesen-s", "Mesen-S" },
  { "nestopia", "Nestopia" },
  { "fceumm", "FCEUmm" },
  { "mesen", "Mesen" },
  { "mednafen_psx", "Beetle PSX" },
  { "mednafen_psx_hw", "Beetle PSX HW" },
  { "beetle_psx", "Beetle PSX" },
  { "beetle_psx_hw", "Beetle PSX HW" },
  { "pcsx_rearmed", "PCSX-ReARMed" },
  { "swanstation", "SwanStation" },
  { "gambatte", "Gambatte" },
  { "sameboy", "SameBoy" },
  { "tgbdual", "TGB Dual" },
  { "mgba", "mGBA" },
  { "vba_next", "VBA Next" },
  { "vbam", "VBA-M" },
  { "genesis_plus_gx", "Genesis Plus GX" },
  { "blastem", "BlastEm" },
  { "picodrive", "PicoDrive" },
  { "mupen64plus_next", "Mupen64Plus-Next" },
  { "parallel_n64", "ParaLLEl N64" },
  { "mednafen_saturn", "Beetle Saturn" },
  { "beetle_saturn", "Beetle Saturn" },
  { "kronos", "Kronos" },
  { "mame", "MAME" },
  { "fbneo", "FinalBurn Neo" },
  { "fbalpha", "FB Alpha" },
  { "pcsx2", "PCSX2" },
  { "play", "Play!" },
  { "dolphin", "dolphin-emu" },
  { "dolphin", "Dolphin" },
  { "flycast", "Flycast" },
  { "redream", "Redream" },
  { "stella", "Stella" },
  { "mednafen_pce", "Beetle PCE" },
  { "mednafen_pce_fast", "Beetle PCE Fast" },
  { "beetle_pce", "Beetle PCE" },
  { "beetle_pce_fast", "Beetle PCE Fast" },
  { "dosbox_pure", "DOSBox-pure" },
  { "scummvm", "ScummVM" },
  { "ppsspp", "PPSSPP" },
  { "desmume", "DeSmuME" },
  { "melonds", "melonDS" },
  { "melondsds", "melonDS DS" },
  { "melonds_ds", "melonDS DS" },
  { "citra", "Citra" },
};

// The result points into the static table and must not be freed. NULL stands for both a missing
// name and a folder that is not in the table.
const char *
oxli_emulator_from_retroarch_dir (const char *dir_name)
{
  if (dir_name == nullptr)
    return nullptr;
  for (const auto &row : core_dirs)
    if (g_ascii_strcasecmp (row.dir_name, dir_name) == 0)
      return row.core_id;
  return nullptr;
}

// The reverse lookup, also returning a static string. oxli_save_location_dir_for treats its NULL
// as "no subfolder".
const char *
oxli_emulator_to_retroarch_dir (const char *core_id)
{
  if (core_id == nullptr)
    return nullptr;
  for (const auto &row : core_dirs)
    if (g_ascii_strcasecmp (row.core_id, core_id) == 0)
      return row.dir_name;
  return nullptr;
}

// With core_subdirs set, a location at /saves and the core "mgba" give /saves/mGBA. An unknown or
// NULL core falls back to /saves itself. The caller owns the returned GFile, and the folder need
// not exist.
GFile *
oxli_save_location_dir_for (OxliSaveLocation *location, const char *emulator)
{
  g_return_val_if_fail (location != NULL, NULL);

  const char *dir_name
      = location->core_subdirs ? oxli_emulator_to_retroarch_dir (emulator) : nullptr;
  if (dir_name == nullptr)
    return g_file_new_for_path (location->path);
  g_autofree char *path = g_build_filename (location->path, dir_name, nullptr);
  return g_file_new_for_path (path);
}

/* Configuration files */

GHashTable *
oxli_retroarch_config_parse (const char *path, GError **error)
{
  g_return_val_if_fail (path != NULL, NULL);

  g_autofree char *contents = nullptr;
  // A file that cannot be read gives NULL with the error set, which differs from an empty table
  // for a file without settings.
  if (!g_file_get_contents (path, &contents, nullptr, error))
    return nullptr;

  GHashTable *config = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, g_free);
  g_auto (GStrv) lines = g_strsplit (contents, "\n", -1);
  for (char **l = lines; *l != nullptr; l++)
    {
      char *line = g_strstrip (*l);
      char *equals = strchr (line, '=');
      // Blank lines, comments and lines without an equals sign are passed over. A '#' further
      // along stays part of the value.
      if (*line == '\0' || *line == '#' || equals == nullptr)
        continue;
      *equals = '\0';
      // Trimming again after the cut removes the blanks before the equals sign. Key and value
      // still point into the line buffer, hence the copies made at the insert.
      char *key = g_strstrip (line);
      char *value = g_strstrip (equals + 1);
      size_t length = strlen (value);
      // The length check keeps a lone quote from being taken for both ends of a pair. The line
      // savefile_directory = "~/saves" yields ~/saves.
      if (length >= 2 && value[0] == '"' && value[length - 1] == '"')
        {
          value[length - 1] = '\0';
          value++;
        }
      // When a key appears twice, the later line replaces the earlier value, which the table
      // frees.
      g_hash_table_insert (config, g_strdup (key), g_strdup (value));
    }
  return config;
}

/* The keys of one "[Section]" of an INI file such as Dolphin.ini. */
static GHashTable *
read_ini_section (const char *contents, const char *header)
{
  // A missing section gives an empty table, never NULL, so callers can look up keys without a
  // check.
  GHashTable *section = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, g_free);
  g_auto (GStrv) lines = g_strsplit (contents, "\n", -1);
  bool inside = false;
  for (char **l = lines; *l != nullptr; l++)
    {
      char *line = g_strstrip (*l);
      if (line[0] == '[')
        {
          // The header is compared whole, with its brackets and in exact case. Any other header
          // ends the section, and a second one with the same name adds to the same table.
          inside = strcmp (line, header) == 0;
          continue;
        }
      char *equals = strchr (line, '=');
      if (!inside || equals == nullptr)
        continue;
      *equals = '\0';
      g_hash_table_insert (section, g_strdup (g_strstrip (line)),
                           g_strdup (g_strstrip (equals + 1)));
    }
  return section;
}

/* Detection */

namespace
{

/* Paths are compared in one lexical form, so "/a/b/" and "/a//b" are one
 * folder. */
char *
canonical (const char *path)
{
  // Works on the text alone: "." and ".." are resolved but symbolic links are not, so a link and
  // its target remain two folders. The caller frees the result.
  return g_canonicalize_filename (path, "/");
}

bool
is_dir (const char *path)
{
  return g_file_test (path, G_FILE_TEST_IS_DIR);
}

/* A folder named in an emulator's configuration. Relative names are
 * skipped: they would be taken relative to whatever folder this program
 * happens to run in. */
const char *
absolute_or_null (const char *value)
{
  return value != nullptr && *value != '\0' && g_path_is_absolute (value) ? value : nullptr;
}

// Collects the locations for one detection run. It owns the array until take() hands it over, and
// it borrows the home path, which must outlive it.
class Detection
{
public:
  explicit Detection (const char *home)
      : home_ (home),
        result_ (g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_save_location_unref)))
  {
  }

  // After take() the pointer is NULL, so the array now held by the caller is left alone.
  ~Detection ()
  {
    if (result_ != nullptr)
      g_ptr_array_unref (result_);
  }

  // A copy would hold the same array without a reference of its own, and both destructors would
  // release it.
  Detection (const Detection &) = delete;
  Detection &operator= (const Detection &) = delete;

  const char *home () const { return home_; }
  GPtrArray *take () { return static_cast<GPtrArray *> (g_steal_pointer (&result_)); }

  /* Adds a location unless its folder is listed already; returns it, or
   * NULL when it was passed over. */
  OxliSaveLocation *add (const char *path, OxliAssetKind kind, OxliLocationProfile profile,
                         const char *label, const char *emulator = nullptr,
                         bool core_subdirs = false, bool enabled = true)
  {
    // Stored paths went through the same canonical form, so a plain string comparison is enough.
    // Only the path counts: a state folder equal to a listed save folder is passed over too, and
    // the first entry keeps its label and kind.
    g_autofree char *folder = canonical (path);
    for (guint i = 0; i < result_->len; i++)
      if (strcmp (static_cast<OxliSaveLocation *> (result_->pdata[i])->path, folder) == 0)
        return nullptr;

    OxliSaveLocation *location = oxli_save_location_new (folder, kind, profile);
    location->label = g_strdup (label);
    location->emulator = g_strdup (emulator);
    location->core_subdirs = core_subdirs;
    location->enabled = enabled;
    // The array takes over the only reference, so the pointer returned is borrowed and lasts as
    // long as the array keeps the entry.
    g_ptr_array_add (result_, location);
    return location;
  }

private:
  const char *home_;
  GPtrArray *result_;
};

/* Where a folder setting of retroarch.cfg points. */
char *
retroarch_folder (const char *value, const char *config_dir, const char *home, const char *fallback)
{
  // An unset, empty or "default" value means the usual folder beside the configuration file, which
  // also covers a retroarch.cfg that could not be read.
  if (value == nullptr || *value == '\0' || strcmp (value, "default") == 0)
    return g_build_filename (config_dir, fallback, nullptr);
  // Only the bare tilde and "~/" stand for the home folder. With home /home/u, "~/saves" becomes
  // /home/u/saves; a name such as "~other" falls through to the relative case.
  if (value[0] == '~' && (value[1] == '\0' || value[1] == '/'))
    return g_build_filename (home, value + 1, nullptr);
  // A leading colon stands for the configuration folder here. Skipping two characters drops the
  // colon and the separator, so ":/saves" becomes "saves" below that folder.
  if (value[0] == ':' && (value[1] == '/' || value[1] == '\\'))
    return g_build_filename (config_dir, value + 2, nullptr);
  if (g_path_is_absolute (value))
    return g_strdup (value);
  return g_build_filename (config_dir, value, nullptr);
}

/* The two halves of a label: " (Flatpak)" for an install with a suffix. */
struct Suffix
{
  const char *space;
  const char *text;

  // A NULL suffix turns into two empty strings, so the label formats can print both halves without
  // a check and leave no trailing blank.
  explicit Suffix (const char *suffix) : space (suffix ? " " : ""), text (suffix ? suffix : "") {}
};

void
detect_retroarch (Detection &detection, const char *config_dir, const char *suffix_text)
{
  if (!is_dir (config_dir))
    return;

  g_autofree char *config_path = g_build_filename (config_dir, "retroarch.cfg", nullptr);
  // The error is ignored on purpose of the fallback: with no readable file the table is NULL, each
  // lookup below gives NULL, and the default folders apply.
  g_autoptr (GHashTable) config = oxli_retroarch_config_parse (config_path, nullptr);
  auto value = [&] (const char *key) -> const char * {
    return config ? static_cast<const char *> (g_hash_table_lookup (config, key)) : nullptr;
  };
  auto is_set = [&] (const char *key) { return g_strcmp0 (value (key), "true") == 0; };

  bool saves_with_games = is_set ("savefiles_in_content_dir");
  bool states_with_games = is_set ("savestates_in_content_dir");
  // Only when both kinds live beside the games is there no folder to list. If just one does, the
  // other is still added below.
  if (saves_with_games && states_with_games)
    {
      g_message ("RetroArch at %s keeps saves next to the games; skipping", config_dir);
      return;
    }

  Suffix suffix (suffix_text);
  g_autofree char *label = g_strdup_printf ("RetroArch%s%s", suffix.space, suffix.text);
  g_autofree char *saves
      = retroarch_folder (value ("savefile_directory"), config_dir, detection.home (), "saves");
  g_autofree char *states
      = retroarch_folder (value ("savestate_directory"), config_dir, detection.home (), "states");
  // Passed on as core_subdirs, this makes oxli_save_location_dir_for append the core's own folder.
  // States have a separate setting.
  bool sort_saves = is_set ("sort_savefiles_enable");

  if (!saves_with_games)
    detection.add (saves, OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH, label, nullptr, sort_saves);
  if (!states_with_games)
    detection.add (states, OXLI_ASSET_STATE, OXLI_LOCATION_RETROARCH, label, nullptr,
                   is_set ("sort_savestates_enable"));
  // The Dolphin core's folders are looked for inside the saves folder, which is not in use when
  // saves stay with the games.
  if (saves_with_games)
    return;

  /* RetroArch's Dolphin core keeps its own user folder inside the saves
   * folder, in a place that depends on per-core sorting; the folder that
   * fits the setting is taken even before the core has made it. */
  g_autofree char *card_label
      = g_strdup_printf ("RetroArch%s%s Dolphin core", suffix.space, suffix.text);
  g_autofree char *wii_label
      = g_strdup_printf ("RetroArch%s%s Dolphin core Wii", suffix.space, suffix.text);
  g_autofree char *sorted_card = g_build_filename (saves, "dolphin-emu", "User", "GC", nullptr);
  g_autofree char *plain_card = g_build_filename (saves, "User", "GC", nullptr);
  const char *candidates[] = { sorted_card, plain_card };
  for (int i = 0; i < 2; i++)
    {
      g_autofree char *user_dir = g_path_get_dirname (candidates[i]);
      // Index 0 is the sorted layout and index 1 the plain one, so exactly one of them fits the
      // setting. The other is listed only if its User folder exists, for instance from before the
      // setting was changed.
      bool fits = (i == 0) == sort_saves;
      if (!fits && !is_dir (user_dir))
        continue;
      // If the card folder is listed already, its Wii folder is skipped along with it.
      if (detection.add (candidates[i], OXLI_ASSET_SAVE, OXLI_LOCATION_DOLPHIN, card_label,
                         "dolphin")
          == nullptr)
        continue;
      g_autofree char *wii = g_build_filename (user_dir, "Wii", "title", "00010000", nullptr);
      detection.add (wii, OXLI_ASSET_SAVE, OXLI_LOCATION_DOLPHIN_WII, wii_label, "dolphin");
    }
}

bool
is_region_dir (const char *name)
{
  for (const char *region : { "USA", "EUR", "JPN", "JAP", "DEV" })
    if (strcmp (name, region) == 0)
      return true;
  return false;
}

void
detect_dolphin (Detection &detection, const char *user_dir, const char *config_dir,
                const char *suffix_text)
{
  if (!is_dir (user_dir))
    return;

  g_autofree char *ini_path = g_build_filename (config_dir, "Dolphin.ini", nullptr);
  g_autofree char *ini = nullptr;
  // A missing or unreadable file counts as an empty one, so both sections come out empty and the
  // default folders below apply.
  if (!g_file_get_contents (ini_path, &ini, nullptr, nullptr))
    ini = g_strdup ("");
  g_autoptr (GHashTable) core = read_ini_section (ini, "[Core]");
  g_autoptr (GHashTable) general = read_ini_section (ini, "[General]");

  Suffix suffix (suffix_text);
  g_autofree char *label = g_strdup_printf ("Dolphin%s%s", suffix.space, suffix.text);

  /* The GCI folder setting may name a region folder; the location is the
   * folder that holds the regions. */
  g_autofree char *card = nullptr;
  if (const char *gci
      = absolute_or_null (static_cast<char *> (g_hash_table_lookup (core, "GCIFolderAPath"))))
    {
      // Canonical form removes a trailing slash, without which g_path_get_dirname would return the
      // region folder again instead of its parent. A setting of /cards/USA/ therefore gives
      // /cards, and /cards stays as it is.
      card = canonical (gci);
      g_autofree char *last = g_path_get_basename (card);
      if (is_region_dir (last))
        {
          // The parent is computed before the old string is freed, since it is read from it; the
          // new string then falls under the same automatic cleanup.
          char *parent = g_path_get_dirname (card);
          g_free (card);
          card = parent;
        }
    }
  else
    card = g_build_filename (user_dir, "GC", nullptr);

  /* Slot A device 8 is the GCI folder; with a memory-card image instead,
   * saves are not files of their own and cannot sync per game. */
  const char *slot_a = static_cast<const char *> (g_hash_table_lookup (core, "SlotA"));
  // A missing entry is treated like "8", so the location is enabled when the file or the key is
  // absent.
  if (slot_a != nullptr && strcmp (slot_a, "8") != 0)
    {
      g_autofree char *disabled_label
          = g_strdup_printf ("%s (set Slot A to GCI Folder to sync)", label);
      // The folder is still listed, but disabled and with a label that says what to change. The
      // message is logged only if the entry was really added.
      if (detection.add (card, OXLI_ASSET_SAVE, OXLI_LOCATION_DOLPHIN, disabled_label, "dolphin",
                         false, false))
        g_message (
            "Dolphin at %s does not use a GCI folder for Slot A; its saves cannot sync per game",
            user_dir);
    }
  else
    detection.add (card, OXLI_ASSET_SAVE, OXLI_LOCATION_DOLPHIN, label, "dolphin");

  // The returned pointer belongs to the section table, which lives until the end of the function.
  // A relative or empty setting gives the default Wii folder.
  const char *nand
      = absolute_or_null (static_cast<char *> (g_hash_table_lookup (general, "NANDRootPath")));
  g_autofree char *default_nand = g_build_filename (user_dir, "Wii", nullptr);
  g_autofree char *wii
      = g_build_filename (nand ? nand : default_nand, "title", "00010000", nullptr);
  g_autofree char *wii_label = g_strdup_printf ("%s Wii", label);
  detection.add (wii, OXLI_ASSET_SAVE, OXLI_LOCATION_DOLPHIN_WII, wii_label, "dolphin");

  g_autofree char *states = g_build_filename (user_dir, "StateSaves", nullptr);
  // Neither this folder nor the card and Wii folders are checked for existence; the user folder
  // being there is enough to list them.
  detection.add (states, OXLI_ASSET_STATE, OXLI_LOCATION_DOLPHIN, label, "dolphin");
}

} // namespace

// A NULL home means that of the current user. The caller owns the array, which is empty when no
// install is found.
GPtrArray *
oxli_detect_save_locations (const char *home)
{
  if (home == nullptr)
    home = g_get_home_dir ();

  Detection detection (home);
  // The helper returns a new string each time, so the results below are held in g_autofree
  // variables.
  auto in_home
      = [home] (const char *relative) { return g_build_filename (home, relative, nullptr); };

  g_autofree char *native = in_home (".config/retroarch");
  g_autofree char *flatpak = in_home (".var/app/org.libretro.RetroArch/config/retroarch");
  g_autofree char *snap = in_home ("snap/retroarch/current/.config/retroarch");
  g_autofree char *steam = in_home (".local/share/Steam/steamapps/common/RetroArch");
  // The plain install comes first, so if another one is configured to use the same folder, the
  // entry keeps the plain "RetroArch" label.
  detect_retroarch (detection, native, nullptr);
  detect_retroarch (detection, flatpak, "(Flatpak)");
  detect_retroarch (detection, snap, "(Snap)");
  detect_retroarch (detection, steam, "(Steam)");

  g_autofree char *dolphin_old = in_home (".dolphin-emu");
  g_autofree char *dolphin_old_config = in_home (".dolphin-emu/Config");
  g_autofree char *dolphin_user = in_home (".local/share/dolphin-emu");
  g_autofree char *dolphin_config = in_home (".config/dolphin-emu");
  // The single-folder layout takes precedence: when it exists, the split data and configuration
  // folders are not examined. The Flatpak install is checked in either case.
  if (is_dir (dolphin_old))
    detect_dolphin (detection, dolphin_old, dolphin_old_config, nullptr);
  else
    detect_dolphin (detection, dolphin_user, dolphin_config, nullptr);

  g_autofree char *dolphin_flatpak
      = in_home (".var/app/org.DolphinEmu.dolphin-emu/data/dolphin-emu");
  g_autofree char *dolphin_flatpak_config
      = in_home (".var/app/org.DolphinEmu.dolphin-emu/config/dolphin-emu");
  detect_dolphin (detection, dolphin_flatpak, dolphin_flatpak_config, "(Flatpak)");

  return detection.take ();
}

/* The settings form */

struct ProfileName
{
  OxliLocationProfile profile;
  const char *name;
};

// These names are what the JSON holds, and both directions read this table. Renaming one makes
// lists already written with it load as "custom".
static constexpr ProfileName profile_names[] = {
  { OXLI_LOCATION_RETROARCH, "retroarch" },
  { OXLI_LOCATION_CUSTOM, "custom" },
  { OXLI_LOCATION_DOLPHIN, "dolphin" },
  { OXLI_LOCATION_DOLPHIN_WII, "dolphin-wii" },
};

static const char *
profile_to_name (OxliLocationProfile profile)
{
  for (const auto &row : profile_names)
    if (row.profile == profile)
      return row.name;
  return "custom";
}

// An unknown or NULL name becomes the custom profile, so an entry with an unfamiliar profile is
// kept instead of dropped.
static OxliLocationProfile
profile_from_name (const char *name)
{
  for (const auto &row : profile_names)
    if (g_strcmp0 (row.name, name) == 0)
      return row.profile;
  return OXLI_LOCATION_CUSTOM;
}

// Writes an explicit null so that the member is present in each object, and an unset label stays
// distinct from an empty one.
static void
add_nullable_string (JsonBuilder *builder, const char *member, const char *value)
{
  json_builder_set_member_name (builder, member);
  if (value != nullptr)
    json_builder_add_string_value (builder, value);
  else
    json_builder_add_null_value (builder);
}

/* JSON holds Unicode text only; writing a name that is not UTF-8 anyway
 * would make the whole list unreadable, so such a location is left out. */
static bool
writable_location (const OxliSaveLocation *location)
{
  for (const char *text : { location->path, location->label, location->emulator })
    if (text != nullptr && !g_utf8_validate (text, -1, nullptr))
      {
        // The path itself may be the text that failed, so the warning shows a repaired copy.
        g_autofree char *shown = g_utf8_make_valid (location->path, -1);
        g_warning ("Not keeping the save folder %s: its name, label or emulator is not UTF-8",
                   shown);
        return false;
      }
  return true;
}

// Writes the locations in array order. A NULL array gives an empty JSON list, and the caller owns
// the returned node.
JsonNode *
oxli_save_locations_to_json (GPtrArray *locations)
{
  g_autoptr (JsonBuilder) builder = json_builder_new ();
  json_builder_begin_array (builder);
  for (guint i = 0; locations != nullptr && i < locations->len; i++)
    {
      auto *location = static_cast<OxliSaveLocation *> (locations->pdata[i]);
      if (!writable_location (location))
        continue;
      json_builder_begin_object (builder);
      json_builder_set_member_name (builder, "path");
      json_builder_add_string_value (builder, location->path);
      add_nullable_string (builder, "label", location->label);
      json_builder_set_member_name (builder, "kind");
      // Any kind other than state is written as "save", matching the reader, which treats
      // everything but "state" as a save.
      json_builder_add_string_value (builder,
                                     location->kind == OXLI_ASSET_STATE ? "state" : "save");
      json_builder_set_member_name (builder, "profile");
      json_builder_add_string_value (builder, profile_to_name (location->profile));
      add_nullable_string (builder, "emulator", location->emulator);
      json_builder_set_member_name (builder, "core_subdirs");
      json_builder_add_boolean_value (builder, location->core_subdirs);
      json_builder_set_member_name (builder, "enabled");
      json_builder_add_boolean_value (builder, location->enabled);
      json_builder_end_object (builder);
    }
  json_builder_end_array (builder);
  return json_builder_get_root (builder);
}

// Empty or NULL text is a valid empty list, so NULL is returned only for text that cannot be
// parsed or is not a JSON array. An entry that is not an object or has no path is skipped without
// an error.
GPtrArray *
oxli_save_locations_from_json (const char *text, GError **error)
{
  // Created before parsing, so both failure paths below have to release it.
  GPtrArray *locations = g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_save_location_unref));
  if (text == nullptr || *text == '\0')
    return locations;

  g_autoptr (JsonNode) root = nullptr;
  if (!_oxli_json_parse (text, -1, &root, error))
    {
      g_ptr_array_unref (locations);
      return nullptr;
    }
  if (root == nullptr || !JSON_NODE_HOLDS_ARRAY (root))
    {
      g_ptr_array_unref (locations);
      g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
                           "Saved locations are not a list");
      return nullptr;
    }

  JsonArray *array = json_node_get_array (root);
  for (guint i = 0; i < json_array_get_length (array); i++)
    {
      JsonNode *element = json_array_get_element (array, i);
      if (!JSON_NODE_HOLDS_OBJECT (element))
        continue;
      JsonObject *object = json_node_get_object (element);
      const char *path = oxli_json_get_string (object, "path", nullptr);
      if (path == nullptr)
        continue;
      OxliAssetKind kind = g_strcmp0 (oxli_json_get_string (object, "kind", nullptr), "state") == 0
                               ? OXLI_ASSET_STATE
                               : OXLI_ASSET_SAVE;
      // The path is kept as it was written, without the canonical form that Detection::add
      // applies, so two spellings of one folder stay two entries here.
      OxliSaveLocation *location = oxli_save_location_new (
          path, kind, profile_from_name (oxli_json_get_string (object, "profile", "custom")));
      // The location frees its strings with g_free and outlives the parsed tree, so it needs
      // copies of its own.
      location->label = g_strdup (oxli_json_get_string (object, "label", nullptr));
      location->emulator = g_strdup (oxli_json_get_string (object, "emulator", nullptr));
      location->core_subdirs = oxli_json_get_bool (object, "core_subdirs", FALSE);
      // An entry without this member counts as enabled, the same default that
      // oxli_save_location_new sets.
      location->enabled = oxli_json_get_bool (object, "enabled", TRUE);
      g_ptr_array_add (locations, location);
    }
  return locations;
}
