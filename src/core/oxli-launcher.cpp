// Finds the emulators on the host that can play a platform, builds their command lines and names
// the RetroArch cores that could be downloaded. Two constant tables map platform slugs to cores
// and to standalone emulators; an OxliHost says which folders to search. Detection combines the
// tables with what is on disk and stores a ready command in each OxliEmulator, to which the argv
// builders later add the options and the game. In a sandbox, files are tested at paths below the
// host root, while commands carry the path as the host knows it.
#define G_LOG_DOMAIN "oxli-launcher"

#include "oxli-launcher.h"
#include "oxli-task-private.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "oxli-core-installer.h"
#include "oxli-save-locations.h"

namespace
{

// Slots without a core are null. The names must come first without gaps, because detection stops
// at the first null.
struct PlatformCores
{
  const char *slug;
  std::array<const char *, 6> cores; /* the first is the platform's preferred core */
};

// The order of the cores is the order in which detected emulators are offered. A slug should have
// one row, since the lookup returns the first match. A row alone makes a platform playable,
// whether or not a core is installed.
constexpr PlatformCores platform_cores[] = {
  { "nes", { "fceumm", "nestopia", "mesen" } },
  { "famicom", { "fceumm", "nestopia", "mesen" } },
  { "fds", { "fceumm", "nestopia" } },
  { "snes", { "snes9x", "bsnes", "mesen-s" } },
  { "sfam", { "snes9x", "bsnes", "mesen-s" } },
  { "n64", { "mupen64plus_next", "parallel_n64" } },
  { "gb", { "gambatte", "mgba", "sameboy" } },
  { "gbc", { "gambatte", "mgba", "sameboy" } },
  { "gba", { "mgba", "vba_next", "vbam" } },
  { "nds", { "melonds", "desmume", "melondsds" } },
  { "3ds", { "azahar", "citra" } },
  { "virtualboy", { "mednafen_vb" } },
  { "pokemon-mini", { "pokemini" } },
  { "ngc", { "dolphin" } },
  { "wii", { "dolphin" } },
  { "psx", { "pcsx_rearmed", "mednafen_psx_hw", "swanstation", "mednafen_psx" } },
  { "psp", { "ppsspp" } },
  { "genesis", { "genesis_plus_gx", "picodrive", "blastem" } },
  { "sms", { "genesis_plus_gx", "picodrive" } },
  { "gamegear", { "genesis_plus_gx" } },
  { "segacd", { "genesis_plus_gx", "picodrive" } },
  { "sega32", { "picodrive" } },
  { "sg1000", { "genesis_plus_gx" } },
  { "saturn", { "yabause", "mednafen_saturn", "kronos" } },
  { "dc", { "flycast" } },
  { "tg16", { "mednafen_pce", "mednafen_pce_fast" } },
  { "arcade", { "mame2003_plus", "mame2003", "fbneo", "mame" } },
  { "mame", { "mame2003_plus", "mame2003", "mame" } },
  { "neogeoaes", { "fbneo" } },
  { "neogeomvs", { "fbneo" } },
  { "atari2600", { "stella2014", "stella" } },
  { "atari5200", { "a5200" } },
  { "atari7800", { "prosystem" } },
  { "lynx", { "handy" } },
  { "jaguar", { "virtualjaguar" } },
  { "colecovision", { "gearcoleco" } },
  { "wonderswan", { "mednafen_wswan" } },
  { "wonderswan-color", { "mednafen_wswan" } },
  { "neo-geo-pocket", { "mednafen_ngp" } },
  { "neo-geo-pocket-color", { "mednafen_ngp" } },
  { "c64", { "vice_x64sc", "vice_x64" } },
  { "amiga", { "puae" } },
  { "dos", { "dosbox_pure" } },
  { "3do", { "opera" } },
};

// One row yields at most one emulator per host: a native executable if there is one, otherwise the
// Flatpak.
struct Standalone
{
  const char *name;
  std::array<const char *, 4> slugs;
  std::array<const char *, 3> executables; /* tried in order */
  const char *flatpak_id;
  // Placed directly before the game path, so the last one may be an option that takes the path,
  // such as -e for Dolphin, or a -- that ends the options.
  std::array<const char *, 3> args;
  const char *save_emulator;
  std::array<const char *, 2> fullscreen_args;
};

// A full-screen Dolphin start reads: dolphin-emu -C Dolphin.Display.Fullscreen=True -b -e GAME.
// The full-screen words go before args, so they cannot come between -e and the path.
constexpr Standalone standalones[] = {
  { "Dolphin",
    { "ngc", "wii" },
    { "dolphin-emu" },
    "org.DolphinEmu.dolphin-emu",
    { "-b", "-e" },
    "dolphin",
    { "-C", "Dolphin.Display.Fullscreen=True" } },
  { "PCSX2",
    { "ps2" },
    { "pcsx2-qt", "pcsx2" },
    "net.pcsx2.PCSX2",
    { "-batch", "--" },
    "pcsx2",
    { "-fullscreen" } },
  { "DuckStation",
    { "psx" },
    { "duckstation-qt" },
    "org.duckstation.DuckStation",
    { "-batch", "--" },
    "duckstation",
    { "-fullscreen" } },
  { "PPSSPP",
    { "psp" },
    { "PPSSPPSDL", "ppsspp" },
    "org.ppsspp.PPSSPP",
    {},
    "ppsspp",
    { "--fullscreen" } },
  { "melonDS", { "nds" }, { "melonDS" }, "net.kuribo64.melonDS", {}, "melonds", { "-f" } },
  { "mGBA", { "gba", "gb", "gbc" }, { "mgba-qt", "mgba" }, "io.mgba.mGBA", {}, "mgba", { "-f" } },
  { "Azahar", { "3ds" }, { "azahar" }, "org.azahar_emu.Azahar", {}, "azahar", { "-f" } },
  { "Flycast",
    { "dc" },
    { "flycast" },
    "org.flycast.Flycast",
    {},
    "flycast",
    { "-config", "window:fullscreen=yes" } },
  { "RPCS3",
    { "ps3" },
    { "rpcs3" },
    "net.rpcs3.RPCS3",
    { "--no-gui" },
    "rpcs3",
    { "--fullscreen" } },
  { "Cemu", { "wiiu" }, { "cemu", "Cemu" }, "info.cemu.Cemu", { "-g" }, "cemu", { "-f" } },
  { "xemu", { "xbox" }, { "xemu" }, "app.xemu.xemu", { "-dvd_path" }, "xemu", { "-full-screen" } },
};

/* Where distributions put libretro cores for their own RetroArch. */
constexpr const char *system_dirs[] = {
  "/usr/lib/x86_64-linux-gnu/libretro",
  "/usr/lib/aarch64-linux-gnu/libretro",
  "/usr/lib/libretro",
  "/usr/lib64/libretro",
  "/usr/local/lib/libretro",
};

constexpr const char retroarch_flatpak_id[] = "org.libretro.RetroArch";

using Strings = std::vector<std::string>;

// One way RetroArch is installed. The prefix holds the words that start it, as the host must run
// them; core_dirs holds folders as this process sees them, in search order.
struct RetroArchInstall
{
  const char *id;
  const char *detail;
  Strings prefix;
  Strings core_dirs;
  std::string config_dir;
};

const PlatformCores *
find_platform_cores (const char *slug)
{
  if (slug == nullptr)
    return nullptr;
  for (const auto &row : platform_cores)
    if (g_strcmp0 (row.slug, slug) == 0)
      return &row;
  return nullptr;
}

// The text must not be null: g_strcmp0 treats two nulls as equal, so a null would match any unused
// slot. Both callers rule that out first.
template <size_t N>
bool
contains (const std::array<const char *, N> &list, const char *text)
{
  return std::any_of (list.begin (), list.end (),
                      [text] (const char *item) { return g_strcmp0 (item, text) == 0; });
}

std::string
join_path (std::string_view a, std::string_view b)
{
  // The views are copied into strings because a string_view need not end in a NUL.
  // g_build_filename puts a single separator between the parts, even if b starts with a slash.
  g_autofree char *path
      = g_build_filename (std::string (a).c_str (), std::string (b).c_str (), nullptr);
  return path;
}

/* A path as the host sees it: inside a sandbox the host's files appear
 * below the host root. */
std::string
host_path (const OxliHost *host, const std::string &path)
{
  std::string_view root = host->host_root ? host->host_root : "";
  // With the root /run/host, /run/host/usr/bin/mgba becomes /usr/bin/mgba. The test for a slash
  // after the root keeps a path such as /run/hostel/x unchanged.
  if (!root.empty () && path.size () > root.size () && path.compare (0, root.size (), root) == 0
      && path[root.size ()] == '/')
    return path.substr (root.size ());
  return path;
}

// The reverse of host_path: turns a host path into one that this process can open. With an empty
// root the path stays as it is.
std::string
below_host_root (const OxliHost *host, std::string_view path)
{
  return std::string (host->host_root ? host->host_root : "") + std::string (path);
}

bool
is_executable_file (const std::string &path)
{
  // Folders usually carry the execute permission too, so they have to be excluded separately.
  return g_file_test (path.c_str (), G_FILE_TEST_IS_EXECUTABLE)
         && !g_file_test (path.c_str (), G_FILE_TEST_IS_DIR);
}

/* The host path of the first executable called @name, or "". */
std::string
find_executable (const OxliHost *host, const char *name)
{
  // The first folder with a match wins, so the order of bin_dirs matters. The file is tested at
  // the path this process sees, but the result is for use in a command.
  for (char **dir = host->bin_dirs; dir && *dir; dir++)
    {
      std::string path = join_path (*dir, name);
      if (is_executable_file (path))
        return host_path (host, path);
    }
  return {};
}

bool
flatpak_installed (const OxliHost *host, const char *app_id)
{
  for (char **dir = host->flatpak_dirs; dir && *dir; dir++)
    {
      // Goes by the app's folder in a Flatpak installation, so no flatpak command has to be run.
      std::string app = join_path (join_path (*dir, "app"), app_id);
      if (g_file_test (app.c_str (), G_FILE_TEST_IS_DIR))
        return true;
    }
  return false;
}

Strings
spawn_prefix (const OxliHost *host, Strings words)
{
  // From inside the sandbox a program has to be started through flatpak-spawn, so {
  // "/usr/bin/retroarch" } becomes { "flatpak-spawn", "--host", "/usr/bin/retroarch" }. Those
  // extra words are part of the prefix and count towards fullscreen_at.
  if (!host->sandboxed)
    return words;
  Strings prefix = { "flatpak-spawn", "--host" };
  prefix.insert (prefix.end (), words.begin (), words.end ());
  return prefix;
}

void
add_unique (Strings &list, std::string item)
{
  // A repeated item keeps its earlier place, and with it its priority in the search.
  if (std::find (list.begin (), list.end (), item) == list.end ())
    list.push_back (std::move (item));
}

GHashTable *
read_retroarch_config (const std::string &config_dir)
{
  std::string path = join_path (config_dir, "retroarch.cfg");
  GHashTable *config = oxli_retroarch_config_parse (path.c_str (), nullptr);
  // A configuration that cannot be read gives an empty table, so lookups return null and the
  // callers use their defaults. The caller owns the table in both cases.
  return config ? config : g_hash_table_new (g_str_hash, g_str_equal);
}

// Lists the native install first, then Flatpak, then Steam. The order matters to the download
// functions, which take the front entry as the install to add cores to.
std::vector<RetroArchInstall>
find_retroarch_installs (const OxliHost *host)
{
  std::vector<RetroArchInstall> installs;
  const char *home = host->home ? host->home : "";

  std::string native = find_executable (host, "retroarch");
  if (!native.empty ())
    {
      RetroArchInstall install{ "retroarch",
                                "RetroArch",
                                spawn_prefix (host, { native }),
                                {},
                                join_path (home, ".config/retroarch") };
      g_autoptr (GHashTable) config = read_retroarch_config (install.config_dir);
      auto *dir = static_cast<const char *> (g_hash_table_lookup (config, "libretro_directory"));
      // RetroArch's configured core folder is searched first, ahead of its default folder and
      // those of the distribution. An unset, empty or "default" value adds nothing.
      if (dir != nullptr && *dir != '\0' && g_strcmp0 (dir, "default") != 0)
        {
          // Skipping the tilde turns ~/cores into /cores, which join_path then puts below the home
          // folder. Other values are host paths and need the host root in front to be found from a
          // sandbox.
          if (dir[0] == '~')
            add_unique (install.core_dirs, join_path (home, dir + 1));
          else
            add_unique (install.core_dirs, below_host_root (host, dir));
        }
      add_unique (install.core_dirs, join_path (install.config_dir, "cores"));
      for (const char *system_dir : system_dirs)
        add_unique (install.core_dirs, below_host_root (host, system_dir));
      installs.push_back (std::move (install));
    }

  if (flatpak_installed (host, retroarch_flatpak_id))
    {
      std::string config_dir = join_path (home, ".var/app/org.libretro.RetroArch/config/retroarch");
      RetroArchInstall install{ "retroarch-flatpak",
                                "RetroArch (Flatpak)",
                                spawn_prefix (host, { "flatpak", "run", retroarch_flatpak_id }),
                                {},
                                config_dir };
      // The distribution's core folders are left out, as they serve the distribution's own
      // RetroArch.
      install.core_dirs.push_back (join_path (install.config_dir, "cores"));
      installs.push_back (std::move (install));
    }

  std::string steam = join_path (home, ".local/share/Steam/steamapps/common/RetroArch");
  std::string steam_exe = join_path (steam, "retroarch");
  if (is_executable_file (steam_exe))
    {
      RetroArchInstall install{ "retroarch-steam",
                                "RetroArch (Steam)",
                                spawn_prefix (host, { steam_exe }),
                                {},
                                join_path (steam, "config") };
      // The Steam install has its cores next to the executable, not below its configuration folder
      // as the other two do.
      install.core_dirs.push_back (join_path (steam, "cores"));
      installs.push_back (std::move (install));
    }
  return installs;
}

std::string
core_file_name (const char *core)
{
  return std::string (core) + "_libretro.so";
}

/* The path of @core in the first of the install's folders that has it. */
std::string
find_core (const RetroArchInstall &install, const char *core)
{
  std::string file = core_file_name (core);
  // The result is the path this process sees; it has to go through host_path before it is put in a
  // command.
  for (const auto &dir : install.core_dirs)
    {
      std::string path = join_path (dir, file);
      if (g_file_test (path.c_str (), G_FILE_TEST_IS_REGULAR))
        return path;
    }
  return {};
}

const char *
core_display_name (const char *core)
{
  const char *name = oxli_emulator_to_retroarch_dir (core);
  // Cores without a known RetroArch folder name are shown under their plain core name.
  return name ? name : core;
}

char **
to_strv (const Strings &list)
{
  // The extra zeroed slot is the terminating null that g_strv_length and g_strfreev rely on.
  char **strv = g_new0 (char *, list.size () + 1);
  for (size_t i = 0; i < list.size (); i++)
    strv[i] = g_strdup (list[i].c_str ());
  return strv;
}

// Leaves out the unused null slots of a table row, from which no std::string could be made.
template <size_t N>
Strings
to_strings (const std::array<const char *, N> &list)
{
  Strings strings;
  for (const char *item : list)
    if (item != nullptr)
      strings.emplace_back (item);
  return strings;
}

// Copies all texts, so the emulator outlives the vectors and installs it was made from. The new
// object starts with one reference, which belongs to the caller. A null config_dir stays null.
OxliEmulator *
emulator_new (std::string id, const char *name, const char *detail, OxliEmulatorType type,
              const char *save_emulator, const Strings &prefix, const Strings &args,
              const char *config_dir, const Strings &fullscreen_args)
{
  auto *emulator = g_new0 (OxliEmulator, 1);
  g_atomic_ref_count_init (&emulator->ref_count);
  emulator->id = g_strdup (id.c_str ());
  emulator->name = g_strdup (name);
  emulator->detail = g_strdup (detail);
  emulator->type = type;
  emulator->save_emulator = g_strdup (save_emulator);
  Strings command = prefix;
  command.insert (command.end (), args.begin (), args.end ());
  emulator->command = to_strv (command);
  emulator->config_dir = g_strdup (config_dir);
  emulator->fullscreen_args = to_strv (fullscreen_args);
  // The index of the first word after the prefix. For a sandboxed native RetroArch the prefix has
  // three words, so the full-screen option goes in at index 3, before -L.
  emulator->fullscreen_at = prefix.size ();
  return emulator;
}

// Looks through all installs, so a core that only the Flatpak has still counts as installed.
bool
core_installed_anywhere (const std::vector<RetroArchInstall> &installs, const char *core)
{
  return std::any_of (installs.begin (), installs.end (),
                      [core] (const RetroArchInstall &i) { return !find_core (i, core).empty (); });
}

bool
is_in_folder (const std::string &path, std::string_view folder)
{
  // The folder /home/ann contains /home/ann/cores but not /home/anna/cores: the match must end at
  // a slash or at the end of the path. An empty folder contains nothing, which covers a host
  // without a home.
  return !folder.empty () && path.compare (0, folder.size (), folder) == 0
         && (path.size () == folder.size () || path[folder.size ()] == '/'
             || folder.back () == '/');
}

/* The core server folder that the install's RetroArch uses, or NULL. */
char *
buildbot_url_for (const RetroArchInstall &install)
{
  // A missing address or one that is not http or https gives the default. The default build
  // server's http address is upgraded to https, while other servers keep the address as
  // configured, even plain http. The slash after the host name in that test keeps longer host
  // names from matching.
  g_autoptr (GHashTable) config = read_retroarch_config (install.config_dir);
  auto *url
      = static_cast<const char *> (g_hash_table_lookup (config, "core_updater_buildbot_cores_url"));
  if (url == nullptr || !(g_str_has_prefix (url, "http://") || g_str_has_prefix (url, "https://")))
    return g_strdup (oxli_core_default_buildbot_url ());

  /* RetroArch's default is the build server over plain http. */
  if (g_str_has_prefix (url, "http://" OXLI_CORE_BUILDBOT_HOST "/"))
    return g_strconcat ("https://", url + strlen ("http://"), nullptr);
  return g_strdup (url);
}

OxliCoreTarget *
target_new (const OxliHost *host, const RetroArchInstall &install, const char *core)
{
  g_autofree char *url = buildbot_url_for (install);
  if (url == nullptr)
    return nullptr; /* the build server has nothing for this computer */

  // Used if no core folder lies in the home folder. Otherwise the first such folder wins, so a
  // configured libretro_directory comes before the default one if it is below home.
  std::string cores_dir = join_path (install.config_dir, "cores");
  /* Install where the user may write: a folder in the home folder. */
  for (const auto &dir : install.core_dirs)
    if (is_in_folder (dir, host->home ? host->home : ""))
      {
        cores_dir = dir;
        break;
      }

  auto *target = g_new0 (OxliCoreTarget, 1);
  target->core = g_strdup (core);
  target->name = g_strdup (core_display_name (core));
  target->detail = g_strdup (install.detail);
  target->cores_dir = g_strdup (cores_dir.c_str ());
  target->buildbot_url = g_steal_pointer (&url);
  // The same form of ID that oxli_emulators_detect builds, such as retroarch:mgba, so the emulator
  // can be found again once the core is there.
  target->emulator_id = g_strconcat (install.id, ":", core, nullptr);
  return target;
}

// Splits a PATH-like value into a new null-terminated list. A null value gives an empty list.
char **
split_path_variable (const char *value)
{
  g_auto (GStrv) entries = g_strsplit (value ? value : "", ":", -1);
  Strings dirs;
  for (char **entry = entries; *entry; entry++)
    /* An empty or relative entry means the current folder, which is no
     * place to pick programs from. */
    if (g_path_is_absolute (*entry))
      dirs.emplace_back (*entry);
  return to_strv (dirs);
}

} // namespace

/* Host */

OxliHost *
oxli_host_new_default (void)
{
  auto *host = g_new0 (OxliHost, 1);
  host->home = g_strdup (g_get_home_dir ());
  host->sandboxed = g_file_test ("/.flatpak-info", G_FILE_TEST_EXISTS);

  Strings bin_dirs;
  if (host->sandboxed)
    {
      // PATH describes the sandbox here, not the host, so the usual host folders are named
      // directly below the mounted root.
      host->host_root = g_strdup ("/run/host");
      bin_dirs = { "/run/host/usr/bin", "/run/host/usr/local/bin", "/run/host/usr/games" };
    }
  else
    {
      host->host_root = g_strdup ("");
      g_auto (GStrv) path = split_path_variable (g_getenv ("PATH"));
      for (char **dir = path; *dir; dir++)
        bin_dirs.emplace_back (*dir);
      /* Debian puts some emulators (dolphin-emu, mgba) there. */
      add_unique (bin_dirs, "/usr/games");
    }
  bin_dirs.push_back (join_path (host->home, ".local/bin"));
  host->bin_dirs = to_strv (bin_dirs);

  // The user's own Flatpak installation comes before the system-wide one.
  host->flatpak_dirs
      = to_strv ({ join_path (host->home, ".local/share/flatpak"), "/var/lib/flatpak" });
  return host;
}

void
oxli_host_free (OxliHost *host)
{
  if (host == nullptr)
    return;
  g_free (host->home);
  g_free (host->host_root);
  g_strfreev (host->bin_dirs);
  g_strfreev (host->flatpak_dirs);
  g_free (host);
}

/* Emulators */

G_DEFINE_BOXED_TYPE (OxliEmulator, oxli_emulator, oxli_emulator_ref, oxli_emulator_unref)

OxliEmulator *
oxli_emulator_ref (OxliEmulator *emulator)
{
  g_return_val_if_fail (emulator != NULL, nullptr);
  g_atomic_ref_count_inc (&emulator->ref_count);
  return emulator;
}

void
oxli_emulator_unref (OxliEmulator *emulator)
{
  g_return_if_fail (emulator != NULL);
  // The decrement returns TRUE when the last reference is gone, and the fields may be freed only
  // then.
  if (!g_atomic_ref_count_dec (&emulator->ref_count))
    return;
  g_free (emulator->id);
  g_free (emulator->name);
  g_free (emulator->detail);
  g_free (emulator->save_emulator);
  g_strfreev (emulator->command);
  g_free (emulator->config_dir);
  g_strfreev (emulator->fullscreen_args);
  g_free (emulator);
}

// Returns a new array that owns its emulators. It is empty, not null, for a null or unknown slug,
// and also for a null host, which is why it is created before the checks.
GPtrArray *
oxli_emulators_detect (OxliHost *host, const char *platform_slug)
{
  GPtrArray *emulators = g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_emulator_unref));
  g_return_val_if_fail (host != NULL, emulators);
  if (platform_slug == nullptr)
    return emulators;

  if (const PlatformCores *row = find_platform_cores (platform_slug))
    {
      std::vector<RetroArchInstall> installs = find_retroarch_installs (host);
      // The loop over cores is the outer one, so a better core in a later install comes before a
      // lesser core in the first. For psx, pcsx_rearmed in the Flatpak is listed ahead of
      // swanstation in the native install.
      for (const char *core : row->cores)
        {
          if (core == nullptr)
            break;
          for (const auto &install : installs)
            {
              std::string path = find_core (install, core);
              if (path.empty ())
                continue;
              // The core's path is converted because RetroArch opens it on the host, where the
              // sandbox's view of the path does not exist.
              g_ptr_array_add (emulators,
                               emulator_new (std::string (install.id) + ":" + core,
                                             core_display_name (core), install.detail,
                                             OXLI_EMULATOR_RETROARCH, core, install.prefix,
                                             { "-L", host_path (host, path) },
                                             install.config_dir.c_str (), { "-f" }));
            }
        }
    }

  for (const auto &row : standalones)
    {
      if (!contains (row.slugs, platform_slug))
        continue;
      std::string id, executable;
      const char *detail = nullptr;
      Strings prefix;
      // The condition assigns as it tests: the loop ends at the first name that is found, and
      // executable stays empty if none is.
      for (const char *name : row.executables)
        if (name != nullptr && !(executable = find_executable (host, name)).empty ())
          break;
      if (!executable.empty ())
        {
          g_autofree char *lower = g_ascii_strdown (row.name, -1);
          id = lower;
          detail = "Installed";
          prefix = spawn_prefix (host, { executable });
        }
      else if (flatpak_installed (host, row.flatpak_id))
        {
          // This ID keeps the capitals of the name, as in Dolphin-flatpak, while the native one is
          // lower-case, as in dolphin. Code that compares IDs has to match the exact spelling.
          id = std::string (row.name) + "-flatpak";
          detail = "Flatpak";
          prefix = spawn_prefix (host, { "flatpak", "run", row.flatpak_id });
        }
      else
        continue;
      g_ptr_array_add (emulators, emulator_new (id, row.name, detail, OXLI_EMULATOR_STANDALONE,
                                                row.save_emulator, prefix, to_strings (row.args),
                                                nullptr, to_strings (row.fullscreen_args)));
    }
  return emulators;
}

// Answers from the tables alone, without looking at the host: TRUE means that some known emulator
// plays the platform, not that one is installed.
gboolean
oxli_platform_is_playable (const char *platform_slug)
{
  if (platform_slug == nullptr)
    return FALSE;
  if (find_platform_cores (platform_slug) != nullptr)
    return TRUE;
  return std::any_of (
      std::begin (standalones), std::end (standalones),
      [platform_slug] (const Standalone &row) { return contains (row.slugs, platform_slug); });
}

/* Launch command */

char **
oxli_emulator_build_launch_argv (OxliEmulator *emulator, const char *game_path,
                                 const char *append_config, gboolean fullscreen)
{
  g_return_val_if_fail (emulator != NULL, nullptr);
  g_return_val_if_fail (game_path != NULL, nullptr);

  GPtrArray *argv = g_ptr_array_new ();
  guint n = emulator->command ? g_strv_length (emulator->command) : 0;
  // Clamped so that an index beyond the command puts the full-screen words at its end instead of
  // dropping them.
  guint fullscreen_at = std::min (emulator->fullscreen_at, n);
  // Runs one step past the last word, so that full-screen words can also be added after it. With
  // the command { retroarch, -L, core.so } and index 1, the result is retroarch -f -L core.so,
  // followed by the --appendconfig option, if there is one, and the game.
  for (guint i = 0; i <= n; i++)
    {
      if (i == fullscreen_at && fullscreen)
        for (char **arg = emulator->fullscreen_args; arg && *arg; arg++)
          g_ptr_array_add (argv, g_strdup (*arg));
      if (i < n)
        g_ptr_array_add (argv, g_strdup (emulator->command[i]));
    }
  // The option belongs to RetroArch, so append_config is ignored for standalone emulators.
  if (emulator->type == OXLI_EMULATOR_RETROARCH && append_config != nullptr)
    g_ptr_array_add (argv, g_strconcat ("--appendconfig=", append_config, nullptr));
  g_ptr_array_add (argv, g_strdup (game_path));
  // The null ends the list for exec-style callers. Freeing the array with FALSE keeps its
  // contents, and the caller releases them with g_strfreev.
  g_ptr_array_add (argv, nullptr);
  return reinterpret_cast<char **> (g_ptr_array_free (argv, FALSE));
}

char **
oxli_emulator_build_argv (OxliEmulator *emulator, const char *game_path)
{
  return oxli_emulator_build_launch_argv (emulator, game_path, nullptr, FALSE);
}

char **
oxli_emulator_build_argv_with_config (OxliEmulator *emulator, const char *game_path,
                                      const char *append_config)
{
  return oxli_emulator_build_launch_argv (emulator, game_path, append_config, FALSE);
}

/* Cores to download */

void
oxli_core_target_free (OxliCoreTarget *target)
{
  if (target == nullptr)
    return;
  g_free (target->core);
  g_free (target->name);
  g_free (target->detail);
  g_free (target->cores_dir);
  g_free (target->buildbot_url);
  g_free (target->emulator_id);
  g_free (target);
}

// Offers the platform's preferred core when RetroArch is installed but none of its installs has
// any core for the platform. Returns null if there is nothing to offer; otherwise the caller frees
// the target with oxli_core_target_free.
OxliCoreTarget *
oxli_core_target_for (OxliHost *host, const char *platform_slug)
{
  g_return_val_if_fail (host != NULL, nullptr);
  const PlatformCores *row = find_platform_cores (platform_slug);
  if (row == nullptr)
    return nullptr;
  std::vector<RetroArchInstall> installs = find_retroarch_installs (host);
  if (installs.empty ())
    return nullptr;
  // Any core of the row is enough, not just the preferred one: a platform that can already be
  // played needs no download.
  for (const char *core : row->cores)
    if (core != nullptr && core_installed_anywhere (installs, core))
      return nullptr;
  // May still be null, when there is no build server address for this computer.
  return target_new (host, installs.front (), row->cores[0]);
}

// Unlike oxli_core_target_for, lists each core of the platform that the first install lacks, even
// if another core is present there or another install has the missing one. The array owns its
// targets and is empty when there are none.
GPtrArray *
oxli_core_targets_missing (OxliHost *host, const char *platform_slug)
{
  GPtrArray *targets = g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_core_target_free));
  g_return_val_if_fail (host != NULL, targets);
  const PlatformCores *row = find_platform_cores (platform_slug);
  if (row == nullptr)
    return targets;
  std::vector<RetroArchInstall> installs = find_retroarch_installs (host);
  if (installs.empty ())
    return targets;
  // A core for which target_new finds no server address is left out, so the array holds no null
  // entries.
  for (const char *core : row->cores)
    if (core != nullptr && find_core (installs.front (), core).empty ())
      if (OxliCoreTarget *target = target_new (host, installs.front (), core))
        g_ptr_array_add (targets, target);
  return targets;
}
