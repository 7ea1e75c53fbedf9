/*
 * Checks which emulators are found on a computer, how their command lines are put together and
 * which RetroArch cores are offered for download. StubHost lays out files in a temporary folder,
 * and its host method describes that folder as an OxliHost, which the tests hand to the detection
 * functions. The helpers detect, launch and to_strings copy the results into C++ strings, so that
 * whole command lines can be compared. The last two tests look at the real computer instead and
 * skip themselves where it does not suit them.
 */
#include "oxli-launcher.h"

#include <glib/gstdio.h>

#include <string>
#include <vector>

#include "oxli-core-installer.h"
#include "oxli-test.h"

namespace
{

using Strings = std::vector<std::string>;

// Copies the strings and leaves the array to the caller. NULL gives an empty list, just as an
// array without entries does.
Strings
to_strings (char **strv)
{
  Strings list;
  for (char **s = strv; s && *s; s++)
    list.emplace_back (*s);
  return list;
}

/* A made-up computer in a temporary folder: "root" stands for the host's
 * file system and "home" for the user's home folder. */
class StubHost
{
public:
  OxliTempDir dir;
  // Must stay below dir: members are initialized in the order of their declaration, and both paths
  // are made from it.
  std::string root = dir.file ("root");
  std::string home = dir.file ("home");

  // Takes the path inside the temporary folder, while host_executable takes the path as the host
  // sees it and puts the root in front. The mode is what makes the file count as a program; its
  // content is never run here.
  void executable (const std::string &path) const
  {
    oxli_test_write_file (path, "#!/bin/sh\n");
    g_chmod (path.c_str (), 0755);
  }
  void host_executable (const std::string &path) const { executable (root + path); }
  void flatpak (const std::string &app_id) const
  {
    // This folder alone stands for an installed app; nothing is put inside it.
    std::string dir = home + "/.local/share/flatpak/app/" + app_id + "/current";
    g_mkdir_with_parents (dir.c_str (), 0755);
  }
  void core (const std::string &folder, const std::string &core) const
  {
    // Completes the file name, so "bsnes" becomes bsnes_libretro.so. The folder is a path inside
    // the temporary folder, with the root already in front where it belongs to the host.
    oxli_test_write_file (folder + "/" + core + "_libretro.so", "core");
  }
  void retroarch_config (const std::string &config_dir, const std::string &text) const
  {
    oxli_test_write_file (config_dir + "/retroarch.cfg", text);
  }

  std::string native_config () const { return home + "/.config/retroarch"; }
  // Flatpak keeps an app's settings below the user's home, so this path starts at home and not at
  // root, like those of the native and the Steam install.
  std::string flatpak_config () const
  {
    return home + "/.var/app/org.libretro.RetroArch/config/retroarch";
  }
  std::string steam_folder () const
  {
    return home + "/.local/share/Steam/steamapps/common/RetroArch";
  }
  std::string system_cores () const { return root + "/usr/lib/x86_64-linux-gnu/libretro"; }

  // Returns a new OxliHost that the caller owns, with copies of all paths. It only names folders
  // and records no files, so a test may add cores or change a configuration after making it.
  OxliHost *host (bool sandboxed) const
  {
    auto *host = g_new0 (OxliHost, 1);
    host->home = g_strdup (home.c_str ());
    host->host_root = g_strdup (root.c_str ());
    // Home is a folder beside root and not below it, so its entries go without the root in front.
    // The order matters, as the folders are searched from first to last.
    Strings bins
        = { root + "/usr/bin", root + "/usr/local/bin", root + "/usr/games", home + "/.local/bin" };
    Strings flatpaks = { home + "/.local/share/flatpak", root + "/var/lib/flatpak" };
    // One entry more than there are folders: g_new0 clears it, and that is the NULL that ends the
    // array.
    host->bin_dirs = g_new0 (char *, bins.size () + 1);
    for (size_t i = 0; i < bins.size (); i++)
      host->bin_dirs[i] = g_strdup (bins[i].c_str ());
    host->flatpak_dirs = g_new0 (char *, flatpaks.size () + 1);
    for (size_t i = 0; i < flatpaks.size (); i++)
      host->flatpak_dirs[i] = g_strdup (flatpaks[i].c_str ());
    host->sandboxed = sandboxed;
    return host;
  }
};

// The part of an emulator that the tables compare, copied so that it outlives the array detect
// gets.
struct Found
{
  std::string id;
  Strings command;
};

std::vector<Found>
detect (OxliHost *host, const char *slug)
{
  // The array is released when this function returns, so ID and command are copied out of it
  // before.
  g_autoptr (GPtrArray) emulators = oxli_emulators_detect (host, slug);
  std::vector<Found> found;
  for (guint i = 0; i < emulators->len; i++)
    {
      auto *e = static_cast<OxliEmulator *> (emulators->pdata[i]);
      found.push_back ({ e->id, to_strings (e->command) });
    }
  return found;
}

Strings
launch (OxliEmulator *emulator, const char *config, bool fullscreen)
{
  // The game's path is only text for the command line; no such file is needed. The array is freed
  // on return, after to_strings has copied it.
  g_auto (GStrv) argv
      = oxli_emulator_build_launch_argv (emulator, "/games/Game.iso", config, fullscreen);
  return to_strings (argv);
}

// The result still belongs to the array and may be used only while the array holds it. NULL means
// that no emulator has this ID.
OxliEmulator *
find (GPtrArray *emulators, const std::string &id)
{
  for (guint i = 0; i < emulators->len; i++)
    if (static_cast<OxliEmulator *> (emulators->pdata[i])->id == id)
      return static_cast<OxliEmulator *> (emulators->pdata[i]);
  return nullptr;
}

} // namespace

TEST (Emulators, RetroArchCoresComeByCorePreferenceThenInstall)
{
  // Two installs with one core each: bsnes in the native one, snes9x in the Flatpak. With the
  // native install ahead, snes9x can only come first if the rank of the core counts before that of
  // the install.
  StubHost stub;
  stub.host_executable ("/usr/bin/retroarch");
  stub.core (stub.native_config () + "/cores", "bsnes");
  stub.flatpak ("org.libretro.RetroArch");
  stub.core (stub.flatpak_config () + "/cores", "snes9x");
  stub.flatpak ("org.DolphinEmu.dolphin-emu");
  g_autoptr (OxliHost) host = stub.host (false);

  g_autoptr (GPtrArray) snes = oxli_emulators_detect (host, "snes");
  ASSERT_EQ (snes->len, 2u);
  auto *snes9x = static_cast<OxliEmulator *> (snes->pdata[0]);
  EXPECT_STREQ (snes9x->id, "retroarch-flatpak:snes9x");
  EXPECT_STREQ (snes9x->name, "Snes9x");
  EXPECT_STREQ (snes9x->detail, "RetroArch (Flatpak)");
  EXPECT_EQ (snes9x->type, OXLI_EMULATOR_RETROARCH);
  EXPECT_STREQ (snes9x->save_emulator, "snes9x");
  EXPECT_EQ (std::string (snes9x->config_dir), stub.flatpak_config ());
  auto *bsnes = static_cast<OxliEmulator *> (snes->pdata[1]);
  EXPECT_STREQ (bsnes->id, "retroarch:bsnes");
  EXPECT_STREQ (bsnes->detail, "RetroArch");
  // The program has lost the root in front, since a command names files as the host sees them. The
  // core lies in the home folder and keeps its full path.
  EXPECT_EQ (
      to_strings (bsnes->command),
      (Strings{ "/usr/bin/retroarch", "-L", stub.native_config () + "/cores/bsnes_libretro.so" }));

  // In the two commands below, -f comes directly after the app's name and before -L, the controls
  // file comes after the core, and the game is last.
  std::string core = stub.flatpak_config () + "/cores/snes9x_libretro.so";
  EXPECT_EQ (launch (snes9x, "/cfg/controls.cfg", false),
             (Strings{ "flatpak", "run", "org.libretro.RetroArch", "-L", core,
                       "--appendconfig=/cfg/controls.cfg", "/games/Game.iso" }));
  EXPECT_EQ (launch (snes9x, nullptr, true), (Strings{ "flatpak", "run", "org.libretro.RetroArch",
                                                       "-f", "-L", core, "/games/Game.iso" }));

  g_autoptr (GPtrArray) ngc = oxli_emulators_detect (host, "ngc");
  ASSERT_EQ (ngc->len, 1u);
  auto *dolphin = static_cast<OxliEmulator *> (ngc->pdata[0]);
  EXPECT_STREQ (dolphin->id, "Dolphin-flatpak");
  EXPECT_STREQ (dolphin->detail, "Flatpak");
  EXPECT_EQ (dolphin->type, OXLI_EMULATOR_STANDALONE);
  // A standalone emulator has no configuration folder here, and the controls file handed to launch
  // next leaves no trace in its command.
  EXPECT_EQ (dolphin->config_dir, nullptr);
  EXPECT_EQ (
      launch (dolphin, "/cfg/controls.cfg", false),
      (Strings{ "flatpak", "run", "org.DolphinEmu.dolphin-emu", "-b", "-e", "/games/Game.iso" }));
  // The fullscreen arguments go in before -b and -e, because -e has to be followed by the game.
  EXPECT_EQ (launch (dolphin, nullptr, true),
             (Strings{ "flatpak", "run", "org.DolphinEmu.dolphin-emu", "-C",
                       "Dolphin.Display.Fullscreen=True", "-b", "-e", "/games/Game.iso" }));

  // An empty result for "psp" only says that this host has no emulator for it. Whether a platform
  // is playable at all does not depend on a host, which is why the next call takes none.
  EXPECT_TRUE (detect (host, "psp").empty ());
  EXPECT_TRUE (oxli_platform_is_playable ("psp"));
  EXPECT_FALSE (oxli_platform_is_playable ("tv-remote"));
  EXPECT_TRUE (detect (host, nullptr).empty ());
}

TEST (Emulators, StubHostsGiveTheExpectedEmulators)
{
  // The cases settle which find wins. For "ps2", pcsx2-qt in /usr/local/bin beats pcsx2 in
  // /usr/bin although /usr/bin is searched first, so the order of names counts before that of
  // folders. A program also beats the Flatpak of the same emulator, which is then not listed at
  // all.
  struct Case
  {
    const char *name;
    bool sandboxed;
    // A path that ends in a slash is created as a folder.
    std::vector<std::string> executables; /* below the host root, or "~/" in the home */
    std::vector<std::string> flatpaks;
    const char *slug;
    std::vector<Found> expected; /* "~" and "@" stand for the home and the host root */
  } cases[] = {
    { "sandboxed executable",
      true,
      { "/usr/bin/mgba-qt" },
      {},
      "gba",
      { { "mgba", { "flatpak-spawn", "--host", "/usr/bin/mgba-qt" } } } },
    { "sandboxed flatpak",
      true,
      {},
      { "io.mgba.mGBA" },
      "gbc",
      { { "mGBA-flatpak", { "flatpak-spawn", "--host", "flatpak", "run", "io.mgba.mGBA" } } } },
    { "executable beats flatpak",
      false,
      { "/usr/games/mgba" },
      { "io.mgba.mGBA" },
      "gb",
      { { "mgba", { "/usr/games/mgba" } } } },
    { "executables in table order",
      false,
      { "/usr/bin/pcsx2", "/usr/local/bin/pcsx2-qt" },
      {},
      "ps2",
      { { "pcsx2", { "/usr/local/bin/pcsx2-qt", "-batch", "--" } } } },
    { "folder named like the executable",
      false,
      { "/usr/bin/xemu/", "/usr/games/xemu" },
      {},
      "xbox",
      { { "xemu", { "/usr/games/xemu", "-dvd_path" } } } },
    { "user's own bin folder",
      false,
      { "~/.local/bin/cemu" },
      {},
      "wiiu",
      { { "cemu", { "~/.local/bin/cemu", "-g" } } } },
    { "RetroArch without the core",
      false,
      { "/usr/bin/duckstation-qt" },
      { "org.libretro.RetroArch" },
      "psx",
      { { "duckstation", { "/usr/bin/duckstation-qt", "-batch", "--" } } } },
    { "none", false, {}, {}, "ps3", {} },
  };

  for (const auto &c : cases)
    {
      // A new stub for each case, so that no file of an earlier case can be found.
      StubHost stub;
      for (const auto &exe : c.executables)
        {
          // With position 0, rfind can match only at the start. substr (1) then drops the "~" and
          // keeps the slash, so "~/.local/bin/cemu" lands in the stub's home.
          bool in_home = exe.rfind ("~/", 0) == 0;
          std::string path = in_home ? stub.home + exe.substr (1) : stub.root + exe;
          // With mode 0755 the folder has the same execute bits as a program, so the mode alone
          // cannot tell them apart. The "xbox" case expects the search to pass it and go on to
          // /usr/games.
          if (path.back () == '/')
            g_mkdir_with_parents (path.c_str (), 0755);
          else
            stub.executable (path);
        }
      for (const auto &app : c.flatpaks)
        stub.flatpak (app);
      g_autoptr (OxliHost) host = stub.host (c.sandboxed);

      std::vector<Found> found = detect (host, c.slug);
      // Stops the test when the lengths differ, as the loop uses one index for both lists.
      ASSERT_EQ (found.size (), c.expected.size ()) << c.name;
      for (size_t i = 0; i < found.size (); i++)
        {
          EXPECT_EQ (found[i].id, c.expected[i].id) << c.name;
          Strings command;
          // Only paths in the home folder are completed. Those of the host stay as written,
          // because the stub's root must not show up in a command.
          for (std::string arg : c.expected[i].command)
            command.push_back (arg.rfind ("~/", 0) == 0 ? stub.home + arg.substr (1) : arg);
          EXPECT_EQ (found[i].command, command) << c.name;
        }
    }
}

TEST (Emulators, CoreFoldersAreSearchedInTheirOrder)
{
  StubHost stub;
  stub.host_executable ("/usr/bin/retroarch");
  // The configured folder is searched before the others. Its quotes are taken off and "~" becomes
  // the home folder, so mgba is expected from "my cores" and not from the cores folder that has it
  // too.
  stub.retroarch_config (stub.native_config (), "libretro_directory = \"~/my cores\"\n");
  stub.core (stub.home + "/my cores", "mgba");
  stub.core (stub.native_config () + "/cores", "mgba");
  stub.core (stub.native_config () + "/cores", "vbam");
  stub.core (stub.system_cores (), "vbam");
  stub.core (stub.root + "/usr/lib/libretro", "vba_next");
  /* Steam's RetroArch is started as the file in the home folder. */
  stub.executable (stub.steam_folder () + "/retroarch");
  // A second install with a core that the native one has as well. It adds an entry of its own,
  // directly after the native one for the same core.
  stub.core (stub.steam_folder () + "/cores", "mgba");
  g_autoptr (OxliHost) host = stub.host (false);

  std::vector<Found> found = detect (host, "gba");
  // Six core files give four entries: within one install a core counts once, from the first folder
  // that has it. They are ordered by core, mgba, vba_next, vbam, and by install within mgba.
  ASSERT_EQ (found.size (), 4u);
  EXPECT_EQ (found[0].id, "retroarch:mgba");
  EXPECT_EQ (found[0].command,
             (Strings{ "/usr/bin/retroarch", "-L", stub.home + "/my cores/mgba_libretro.so" }));
  EXPECT_EQ (found[1].id, "retroarch-steam:mgba");
  EXPECT_EQ (found[1].command, (Strings{ stub.steam_folder () + "/retroarch", "-L",
                                         stub.steam_folder () + "/cores/mgba_libretro.so" }));
  EXPECT_EQ (found[2].id, "retroarch:vba_next");
  EXPECT_EQ (found[2].command,
             (Strings{ "/usr/bin/retroarch", "-L", "/usr/lib/libretro/vba_next_libretro.so" }));
  EXPECT_EQ (found[3].id, "retroarch:vbam");
  // Index 2 is the core's path, after the program and -L. The copy in the system folder loses to
  // this one.
  EXPECT_EQ (found[3].command[2], stub.native_config () + "/cores/vbam_libretro.so");

  /* An absolute folder of the configuration is one of the host's. */
  stub.retroarch_config (stub.native_config (), "libretro_directory = /opt/cores\n");
  // The file is created below the stub's root, while the setting and the expected command both say
  // /opt/cores. The same host object is used again, so the configuration has to be read at each
  // detection.
  stub.core (stub.root + "/opt/cores", "vbam");
  std::vector<Found> again = detect (host, "gba");
  // Still four: "my cores" is no longer configured, but mgba is found in the configuration's own
  // cores folder.
  ASSERT_EQ (again.size (), 4u);
  EXPECT_EQ (again[3].command[2], "/opt/cores/vbam_libretro.so");
}

TEST (Emulators, SandboxedRetroArchCoresAreNamedAsTheHostSeesThem)
{
  StubHost stub;
  stub.host_executable ("/usr/bin/retroarch");
  stub.core (stub.system_cores (), "mgba");
  stub.flatpak ("org.libretro.RetroArch");
  stub.core (stub.flatpak_config () + "/cores", "mgba");
  g_autoptr (OxliHost) host = stub.host (true);

  g_autoptr (GPtrArray) emulators = oxli_emulators_detect (host, "gba");
  // Both installs have the same core, so the order of the installs decides and the native one
  // comes first.
  ASSERT_EQ (emulators->len, 2u);
  auto *native = static_cast<OxliEmulator *> (emulators->pdata[0]);
  // The command begins with flatpak-spawn --host, which starts the rest outside the sandbox. The
  // -f therefore has to go after RetroArch's path, where it cannot be taken for an option of
  // flatpak-spawn.
  EXPECT_EQ (launch (native, "/cfg/c.cfg", true),
             (Strings{ "flatpak-spawn", "--host", "/usr/bin/retroarch", "-f", "-L",
                       "/usr/lib/x86_64-linux-gnu/libretro/mgba_libretro.so",
                       "--appendconfig=/cfg/c.cfg", "/games/Game.iso" }));
  auto *flatpak = static_cast<OxliEmulator *> (emulators->pdata[1]);
  // The core lies in the home folder, whose path is the same in and out of the sandbox, so it
  // stays unchanged.
  EXPECT_EQ (to_strings (flatpak->command),
             (Strings{ "flatpak-spawn", "--host", "flatpak", "run", "org.libretro.RetroArch", "-L",
                       stub.flatpak_config () + "/cores/mgba_libretro.so" }));
}

TEST (LaunchCommand, FullscreenArgumentsAndConfigurationGoWhereTheyBelong)
{
  StubHost stub;
  stub.host_executable ("/usr/bin/pcsx2-qt");
  stub.host_executable ("/usr/bin/xemu");
  g_autoptr (OxliHost) host = stub.host (false);
  g_autoptr (GPtrArray) ps2 = oxli_emulators_detect (host, "ps2");
  g_autoptr (GPtrArray) xbox = oxli_emulators_detect (host, "xbox");
  ASSERT_EQ (ps2->len, 1u);
  ASSERT_EQ (xbox->len, 1u);
  auto *pcsx2 = static_cast<OxliEmulator *> (ps2->pdata[0]);
  auto *xemu = static_cast<OxliEmulator *> (xbox->pdata[0]);

  // What follows "--" is read as a file name, so -fullscreen must come before it. The controls
  // file is given but left out, since this is not RetroArch.
  EXPECT_EQ (launch (pcsx2, "/cfg/c.cfg", true),
             (Strings{ "/usr/bin/pcsx2-qt", "-fullscreen", "-batch", "--", "/games/Game.iso" }));
  // The short form takes neither a controls file nor a fullscreen flag and gives the windowed
  // command.
  g_auto (GStrv) windowed = oxli_emulator_build_argv (xemu, "/games/Game.iso");
  EXPECT_EQ (to_strings (windowed), (Strings{ "/usr/bin/xemu", "-dvd_path", "/games/Game.iso" }));
  g_auto (GStrv) with_config
      = oxli_emulator_build_argv_with_config (xemu, "/games/Game.iso", "/cfg/c.cfg");
  EXPECT_EQ (to_strings (with_config), to_strings (windowed));

  /* An index past the command puts the arguments before the game. */
  OxliEmulator odd = {};
  char *command[] = { const_cast<char *> ("emu"), nullptr };
  char *fullscreen[] = { const_cast<char *> ("--full"), nullptr };
  // The emulator only borrows the two arrays on this stack, so it must not be passed to
  // oxli_emulator_unref.
  odd.command = command;
  odd.fullscreen_args = fullscreen;
  // The command has one entry, so 7 is limited to 1 and "--full" lands between "emu" and the game.
  odd.fullscreen_at = 7;
  odd.type = OXLI_EMULATOR_STANDALONE;
  EXPECT_EQ (launch (&odd, nullptr, true), (Strings{ "emu", "--full", "/games/Game.iso" }));
}

TEST (LaunchCommand, ChecksItsArguments)
{
  {
    // Each block holds one refused call together with the message it should log. Functions that
    // return a command or an emulator answer with NULL.
    OXLI_EXPECT_CRITICAL ("oxli-launcher", "emulator != NULL");
    EXPECT_EQ (oxli_emulator_build_launch_argv (nullptr, "/g", nullptr, FALSE), nullptr);
  }
  {
    OxliEmulator emulator = {};
    OXLI_EXPECT_CRITICAL ("oxli-launcher", "game_path != NULL");
    EXPECT_EQ (oxli_emulator_build_argv (&emulator, nullptr), nullptr);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-launcher", "emulator != NULL");
    EXPECT_EQ (oxli_emulator_ref (nullptr), nullptr);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-launcher", "emulator != NULL");
    oxli_emulator_unref (nullptr);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-launcher", "host != NULL");
    g_autoptr (GPtrArray) none = oxli_emulators_detect (nullptr, "snes");
    // A refused host still gives an array, only an empty one, so a caller can read its length
    // without a check for NULL. The same holds for the missing cores below.
    ASSERT_NE (none, nullptr);
    EXPECT_EQ (none->len, 0u);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-launcher", "host != NULL");
    g_autoptr (GPtrArray) none = oxli_core_targets_missing (nullptr, "snes");
    ASSERT_NE (none, nullptr);
    EXPECT_EQ (none->len, 0u);
  }
  // These three calls take NULL without a message, so none is expected.
  EXPECT_FALSE (oxli_platform_is_playable (nullptr));
  oxli_host_free (nullptr);
  oxli_core_target_free (nullptr);
}

TEST (Emulators, AreBoxedAndReferenceCounted)
{
  StubHost stub;
  stub.host_executable ("/usr/bin/melonDS");
  g_autoptr (OxliHost) host = stub.host (false);
  g_autoptr (GPtrArray) nds = oxli_emulators_detect (host, "nds");
  ASSERT_EQ (nds->len, 1u);
  auto *copy = static_cast<OxliEmulator *> (g_boxed_copy (OXLI_TYPE_EMULATOR, nds->pdata[0]));
  // The same address: copying the boxed value takes another reference and duplicates nothing.
  EXPECT_EQ (copy, nds->pdata[0]);
  // Emptying the array drops its reference. The strings checked next can be read only because the
  // copy holds one itself.
  g_ptr_array_set_size (nds, 0);
  EXPECT_STREQ (copy->id, "melonds");
  EXPECT_STREQ (copy->save_emulator, "melonds");
  // Gives back the reference taken by g_boxed_copy.
  g_boxed_free (OXLI_TYPE_EMULATOR, copy);
}

TEST (CoreTargets, ThePreferredCoreIsOfferedWhenThePlatformHasNone)
{
  if (oxli_core_default_buildbot_url () == nullptr)
    GTEST_SKIP () << "the build server has no cores for this architecture";
  StubHost stub;
  stub.host_executable ("/usr/bin/retroarch");
  // This gives "gba" a core and leaves "snes" without one, so one host serves both outcomes.
  stub.core (stub.system_cores (), "mgba");
  g_autoptr (OxliHost) host = stub.host (false);

  g_autoptr (OxliCoreTarget) snes = oxli_core_target_for (host, "snes");
  ASSERT_NE (snes, nullptr);
  EXPECT_STREQ (snes->core, "snes9x");
  EXPECT_STREQ (snes->name, "Snes9x");
  EXPECT_STREQ (snes->detail, "RetroArch");
  // The download goes to the cores folder of the user's configuration, although the system folder
  // is where this install already has a core.
  EXPECT_EQ (std::string (snes->cores_dir), stub.native_config () + "/cores");
  EXPECT_STREQ (snes->emulator_id, "retroarch:snes9x");
  EXPECT_STREQ (snes->buildbot_url, oxli_core_default_buildbot_url ());
  EXPECT_TRUE (
      g_str_has_prefix (snes->buildbot_url, "https://" OXLI_CORE_BUILDBOT_HOST "/nightly/linux/"));

  // "gba" needs no offer, as mgba is installed. "ps2" gets none either, though this host has no
  // emulator for it.
  EXPECT_EQ (oxli_core_target_for (host, "gba"), nullptr);
  EXPECT_EQ (oxli_core_target_for (host, "ps2"), nullptr);

  g_autoptr (GPtrArray) missing = oxli_core_targets_missing (host, "snes");
  // All three are listed in order of preference, and the first is the one that
  // oxli_core_target_for offers.
  ASSERT_EQ (missing->len, 3u);
  const char *expected[] = { "snes9x", "bsnes", "mesen-s" };
  for (guint i = 0; i < 3; i++)
    EXPECT_STREQ (static_cast<OxliCoreTarget *> (missing->pdata[i])->core, expected[i]);
  EXPECT_STREQ (static_cast<OxliCoreTarget *> (missing->pdata[1])->emulator_id, "retroarch:bsnes");
  g_autoptr (GPtrArray) gba_missing = oxli_core_targets_missing (host, "gba");
  // An installed core ends the single offer but does not empty this list: of the three cores for
  // "gba", the two besides mgba remain.
  EXPECT_EQ (gba_missing->len, 2u);
  g_autoptr (GPtrArray) unknown = oxli_core_targets_missing (host, "tv-remote");
  EXPECT_EQ (unknown->len, 0u);
}

TEST (CoreTargets, NoRetroArchMeansNothingToDownload)
{
  StubHost stub;
  // A standalone emulator is found on this host, but only a RetroArch install has a place for
  // cores.
  stub.host_executable ("/usr/bin/mgba-qt");
  g_autoptr (OxliHost) host = stub.host (false);
  EXPECT_EQ (oxli_core_target_for (host, "snes"), nullptr);
  g_autoptr (GPtrArray) missing = oxli_core_targets_missing (host, "snes");
  EXPECT_EQ (missing->len, 0u);
}

TEST (CoreTargets, AnyInstalledCoreOfThePlatformInAnyInstallIsEnough)
{
  StubHost stub;
  stub.host_executable ("/usr/bin/retroarch");
  stub.flatpak ("org.libretro.RetroArch");
  // The least preferred of the three "snes" cores, in the second install, and still enough for no
  // offer to be made.
  stub.core (stub.flatpak_config () + "/cores", "mesen-s");
  g_autoptr (OxliHost) host = stub.host (false);
  EXPECT_EQ (oxli_core_target_for (host, "snes"), nullptr);
  /* Missing cores are counted against the first install only. */
  g_autoptr (GPtrArray) missing = oxli_core_targets_missing (host, "snes");
  // mesen-s is counted as well, because the first install, the native one, does not have it.
  EXPECT_EQ (missing->len, 3u);
}

TEST (CoreTargets, AddressAndFolderFollowRetroArchsConfiguration)
{
  const char *default_url = oxli_core_default_buildbot_url ();
  // Plain http becomes https only for libretro's own build server; any other host keeps its
  // scheme. The host name is compared as a whole, so one that merely begins with
  // buildbot.libretro.com is left alone. An upper-case "HTTPS" or another scheme such as ftp falls
  // back to the default address. Address and folder are independent: setting one leaves the other
  // at its default.
  struct Case
  {
    const char *config;
    const char *expected_url; /* NULL: the default */
    const char *cores_dir;    /* below the home folder; NULL: the configuration's cores */
  } cases[] = {
    { "core_updater_buildbot_cores_url = "
      "\"http://buildbot.libretro.com/nightly/linux/x86_64/latest/\"\n",
      "https://buildbot.libretro.com/nightly/linux/x86_64/latest/", nullptr },
    { "core_updater_buildbot_cores_url = https://mirror.example/cores/\n",
      "https://mirror.example/cores/", nullptr },
    { "core_updater_buildbot_cores_url = http://mirror.example/cores/\n",
      "http://mirror.example/cores/", nullptr },
    { "core_updater_buildbot_cores_url = http://buildbot.libretro.com.evil.example/\n",
      "http://buildbot.libretro.com.evil.example/", nullptr },
    { "core_updater_buildbot_cores_url = HTTPS://mirror.example/\n", nullptr, nullptr },
    { "core_updater_buildbot_cores_url = ftp://mirror.example/\n", nullptr, nullptr },
    { "libretro_directory = ~/lib/cores\n", nullptr, "/lib/cores" },
  };
  for (const auto &c : cases)
    {
      StubHost stub;
      stub.host_executable ("/usr/bin/retroarch");
      stub.retroarch_config (stub.native_config (), c.config);
      g_autoptr (OxliHost) host = stub.host (false);
      g_autoptr (OxliCoreTarget) target = oxli_core_target_for (host, "nes");
      // Without a default address for this architecture, a configuration that gives no usable one
      // leaves nothing to download from, so no target is expected. A configured address works on
      // any architecture.
      if (c.expected_url == nullptr && default_url == nullptr)
        {
          EXPECT_EQ (target, nullptr) << c.config;
          continue;
        }
      ASSERT_NE (target, nullptr) << c.config;
      EXPECT_STREQ (target->buildbot_url, c.expected_url ? c.expected_url : default_url)
          << c.config;
      std::string cores = c.cores_dir ? stub.home + c.cores_dir : stub.native_config () + "/cores";
      EXPECT_EQ (std::string (target->cores_dir), cores) << c.config;
    }
}

TEST (CoreTargets, AFolderThatOnlySharesTheHomeFoldersTextIsNotInIt)
{
  StubHost stub;
  stub.host_executable ("/usr/bin/retroarch");
  // Starts with the same text as the home folder, as "/tmp/home-other/cores" does with
  // "/tmp/home". A bare comparison of prefixes would count it as inside, so the match has to end
  // at a slash. The folder is passed over and the default one is expected.
  std::string neighbour = stub.home + "-other/cores";
  stub.retroarch_config (stub.native_config (), "libretro_directory = " + neighbour + "\n");
  g_autoptr (OxliHost) host = stub.host (false);
  /* Natively, so that the folder is taken as written. */
  g_free (host->host_root);
  // With an empty root nothing is put in front of the configured path. The old string is freed and
  // a new one allocated, because the host owns the field. bin_dirs keeps the stub's full paths, so
  // RetroArch is still found.
  host->host_root = g_strdup ("");
  if (oxli_core_default_buildbot_url () == nullptr)
    GTEST_SKIP () << "the build server has no cores for this architecture";
  g_autoptr (OxliCoreTarget) target = oxli_core_target_for (host, "n64");
  ASSERT_NE (target, nullptr);
  EXPECT_EQ (std::string (target->cores_dir), stub.native_config () + "/cores");
}

TEST (HostProbe, SearchesAbsolutePathEntriesThenUsrGamesThenTheUsersBin)
{
  // In a Flatpak sandbox the probe would describe the host from within, and the root and the
  // sandboxed flag would differ from what is checked below.
  if (g_file_test ("/.flatpak-info", G_FILE_TEST_EXISTS))
    GTEST_SKIP () << "runs inside a sandbox";
  // Copied, because the string g_getenv returns may no longer be valid after g_setenv.
  g_autofree char *saved = g_strdup (g_getenv ("PATH"));
  // Only two of the five entries are absolute. The relative one, the empty one and "." depend on
  // the current folder and are left out of bin_dirs.
  g_setenv ("PATH", "relative/bin::/usr/local/bin:.:/usr/bin", TRUE);
  g_autoptr (OxliHost) host = oxli_host_new_default ();
  // Put back directly after the probe, ahead of the checks, since the host has its own list by
  // now.
  g_setenv ("PATH", saved ? saved : "", TRUE);

  std::string home = g_get_home_dir ();
  EXPECT_EQ (std::string (host->home), home);
  EXPECT_STREQ (host->host_root, "");
  EXPECT_FALSE (host->sandboxed);
  EXPECT_EQ (to_strings (host->bin_dirs),
             (Strings{ "/usr/local/bin", "/usr/bin", "/usr/games", home + "/.local/bin" }));
  EXPECT_EQ (to_strings (host->flatpak_dirs),
             (Strings{ home + "/.local/share/flatpak", "/var/lib/flatpak" }));

  // /usr/games is now in PATH itself: it keeps its place at the front and is not added a second
  // time.
  g_setenv ("PATH", "/usr/games:/usr/bin", TRUE);
  g_autoptr (OxliHost) listed = oxli_host_new_default ();
  g_setenv ("PATH", saved ? saved : "", TRUE);
  EXPECT_EQ (to_strings (listed->bin_dirs),
             (Strings{ "/usr/games", "/usr/bin", home + "/.local/bin" }));
}

/* Against the retroarch and libretro-mgba packages of the build root. */
TEST (RealPackages, DebiansRetroArchAndMgbaCoreAreFound)
{
  const char *core = "/usr/lib/x86_64-linux-gnu/libretro/mgba_libretro.so";
  if (!g_file_test ("/usr/bin/retroarch", G_FILE_TEST_IS_EXECUTABLE)
      || !g_file_test (core, G_FILE_TEST_IS_REGULAR))
    GTEST_SKIP () << "retroarch and libretro-mgba are not installed";
  if (g_file_test ("/.flatpak-info", G_FILE_TEST_EXISTS))
    GTEST_SKIP () << "runs inside a sandbox";

  OxliTempDir home;
  g_autoptr (OxliHost) host = oxli_host_new_default ();
  // An empty home keeps the tester's own RetroArch settings and cores out of the result. Only this
  // field changes; bin_dirs and flatpak_dirs still name the real folders.
  g_free (host->home);
  host->home = g_strdup (home.path ().c_str ());

  g_autoptr (GPtrArray) gba = oxli_emulators_detect (host, "gba");
  // Looked up by its ID and not by position, since this computer may have other emulators for
  // "gba".
  OxliEmulator *mgba = find (gba, "retroarch:mgba");
  ASSERT_NE (mgba, nullptr);
  EXPECT_STREQ (mgba->name, "mGBA");
  EXPECT_STREQ (mgba->detail, "RetroArch");
  EXPECT_EQ (std::string (mgba->config_dir), home.path () + "/.config/retroarch");
  // The expected program is looked up through PATH, from which the host's folders were made as
  // well, so a copy in an earlier folder does not break the comparison.
  g_autofree char *retroarch = g_find_program_in_path ("retroarch");
  EXPECT_EQ (launch (mgba, "/tmp/controls.cfg", true),
             (Strings{ retroarch, "-f", "-L", core, "--appendconfig=/tmp/controls.cfg",
                       "/games/Game.iso" }));

  /* Debian packages no snes9x core: it is offered for download. */
  g_autoptr (OxliCoreTarget) snes = oxli_core_target_for (host, "snes");
  // The offer is checked only where there is a build server address and nobody has added the
  // snes9x core by hand.
  if (oxli_core_default_buildbot_url () != nullptr
      && !g_file_test ("/usr/lib/x86_64-linux-gnu/libretro/snes9x_libretro.so", G_FILE_TEST_EXISTS))
    {
      ASSERT_NE (snes, nullptr);
      EXPECT_EQ (std::string (snes->cores_dir), home.path () + "/.config/retroarch/cores");
    }
  // The installed mgba core is enough on its own, so this holds with or without a build server.
  EXPECT_EQ (oxli_core_target_for (host, "gba"), nullptr);
}
