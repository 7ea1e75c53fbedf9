/*
 * Runs game installs end to end against a local test server, then tries the steps below them
 * directly: archive extraction, the choice of launch file and the name checks. In the install
 * tests, make_rom builds a game from JSON, the fixture's serve registers the bytes its download
 * returns, and the fixture's install starts the asynchronous call and spins the main loop until it
 * completes. Progress reports, path and error collect in an Outcome. The tests then compare those
 * with the files on disk, mostly through listing, so a leftover or missing file fails them as
 * surely as a wrong path does.
 */
#include "oxli-library.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "oxli-error.h"
#include "oxli-test.h"
#include "oxli-test-archives.h"
#include "oxli-test-http-server.h"

namespace
{

struct Report
{
  OxliInstallStage stage;
  gint64 current;
  gint64 total;
  // A copy of Outcome::done taken when the report arrived. It is true only for a report delivered
  // after the completion callback.
  bool after_completion;
};

// Its address is handed to the callbacks as user data, so it must outlive the install. Use a fresh
// one for each run: done is never reset, and a second wait on the same object would return at
// once.
struct Outcome
{
  bool done = false;
  std::string path;
  GError *error = nullptr;
  std::vector<Report> reports;

  // Frees the error that the finish call stored here, so tests can read outcome.error without
  // releasing it.
  ~Outcome () { g_clear_error (&error); }
};

// Goes through the JSON parser, as there is no direct setter here for a game's fields. The caller
// owns the result and holds it in a g_autoptr.
OxliRom *
make_rom (gint64 id, const char *fs_name, const char *slug, bool multi_file = false)
{
  g_autoptr (JsonObject) object = json_object_new ();
  json_object_set_int_member (object, "id", id);
  json_object_set_int_member (object, "platform_id", 1);
  json_object_set_string_member (object, "platform_slug", slug);
  json_object_set_string_member (object, "fs_name", fs_name);
  json_object_set_boolean_member (object, "has_multiple_files", multi_file);
  g_autoptr (GError) error = nullptr;
  OxliRom *rom = oxli_rom_new_from_json (object, &error);
  // ADD_FAILURE marks the test as failed but does not leave the function, so a null game still
  // reaches the caller.
  if (rom == nullptr)
    ADD_FAILURE () << error->message;
  return rom;
}

/* Every entry of @folder, recursively, as paths relative to it. */
std::set<std::string>
listing (const std::string &folder, const std::string &prefix = "")
{
  // A folder that does not exist gives an empty set, the same as an empty folder, because the loop
  // below treats a null dir as having no entries.
  std::set<std::string> names;
  g_autoptr (GDir) dir = g_dir_open (folder.c_str (), 0, nullptr);
  while (const char *name = dir ? g_dir_read_name (dir) : nullptr)
    {
      std::string path = folder + "/" + name;
      names.insert (prefix + name);
      // The link test has to come first, since G_FILE_TEST_IS_DIR follows links. A link to a
      // folder is therefore listed by its own name but never entered. For real folders the prefix
      // grows on each level: "Final Game" is inserted, then its children as "Final Game/Final
      // Game.cue".
      if (!g_file_test (path.c_str (), G_FILE_TEST_IS_SYMLINK)
          && g_file_test (path.c_str (), G_FILE_TEST_IS_DIR))
        for (const auto &child : listing (path, prefix + name + "/"))
          names.insert (child);
    }
  return names;
}

// Each test gets its own server, client and temporary folder. Members are initialised in the order
// they are declared, and that order matters: client needs the URL of server, and games needs dir.
class LibraryInstall : public testing::Test
{
protected:
  OxliTestServer server;
  OxliClient *client = oxli_client_new (server.url ().c_str ());
  std::map<std::string, std::string> files; /* by path prefix */
  OxliTempDir dir;
  // Only a path at this point. Tests that need the folder beforehand create it themselves,
  // directly or by writing a file below it.
  std::string games = dir.file ("games");

  LibraryInstall ()
  {
    // The handler looks into files on each request, so a test may add or swap content after
    // construction. Paths that match no prefix get a 404.
    server.set_handler ([this] (const OxliTestRequest &request) {
      for (const auto &[prefix, body] : files)
        if (request.path.compare (0, prefix.size (), prefix) == 0)
          return OxliTestReply{ 200, body, "application/octet-stream" };
      return OxliTestReply::json (404, "{\"detail\": \"Not found\"}");
    });
  }
  ~LibraryInstall () override { g_object_unref (client); }

  void serve (gint64 id, GBytes *bytes)
  {
    // g_bytes_get_data may return null for empty bytes, and a std::string must not be built from a
    // null pointer, hence the fallback to "".
    gsize size = 0;
    const char *data = static_cast<const char *> (g_bytes_get_data (bytes, &size));
    // Serving the same id again replaces the earlier bytes, which the reinstall tests rely on. The
    // closing slash keeps ids apart: the key for game 1, "/api/roms/1/content/", is no prefix of a
    // path for game 10.
    files["/api/roms/" + std::to_string (id) + "/content/"] = std::string (data ? data : "", size);
  }

  // Returns once the completion callback has run and the main context is drained. A failed ASSERT
  // in here leaves only this helper, not the calling test.
  void install (Outcome &outcome, OxliRom *rom, GCancellable *cancellable = nullptr)
  {
    g_autoptr (GFile) games_dir = g_file_new_for_path (games.c_str ());
    // The leading + turns each lambda into a plain function pointer, as the C interface wants.
    // Such a lambda cannot capture, so the state travels through the data pointer.
    oxli_library_install_async (
        client, rom, games_dir,
        +[] (OxliInstallStage stage, gint64 current, gint64 total, gpointer data) {
          auto *outcome = static_cast<Outcome *> (data);
          outcome->reports.push_back ({ stage, current, total, outcome->done });
        },
        &outcome, cancellable,
        +[] (GObject *, GAsyncResult *result, gpointer data) {
          auto *outcome = static_cast<Outcome *> (data);
          g_autofree char *path = oxli_library_install_finish (result, &outcome->error);
          // A failed install yields no path, and a null pointer must not be assigned to a
          // std::string.
          outcome->path = path ? path : "";
          outcome->done = true;
        },
        &outcome);
    ASSERT_TRUE (oxli_test_run_until ([&] { return outcome.done; }));
    /* Reports still on their way would come now. */
    oxli_test_drain_main_context ();
    for (const auto &report : outcome.reports)
      EXPECT_FALSE (report.after_completion);
  }

  /* Serves @bytes as the file of game @id and installs that game. */
  void install_served (Outcome &outcome, gint64 id, const char *fs_name, const char *slug,
                       GBytes *bytes, bool multi_file = false)
  {
    serve (id, bytes);
    g_autoptr (OxliRom) rom = make_rom (id, fs_name, slug, multi_file);
    install (outcome, rom);
  }
};

} // namespace

// Covers a game that is no archive: it lands directly in the platform folder under its server
// name, with no folder of its own.
TEST_F (LibraryInstall, APlainGameIsDownloadedAsItIs)
{
  std::string rom_bytes = oxli_test_noise (300000);
  g_autoptr (GBytes) bytes = g_bytes_new (rom_bytes.data (), rom_bytes.size ());
  Outcome outcome;
  install_served (outcome, 7, "Metroid (USA).sfc", "snes", bytes);
  ASSERT_EQ (outcome.error, nullptr) << outcome.error->message;
  EXPECT_EQ (outcome.path, games + "/snes/Metroid (USA).sfc");
  EXPECT_EQ (oxli_test_read_file (outcome.path), rom_bytes);
  ASSERT_FALSE (outcome.reports.empty ());
  EXPECT_EQ (outcome.reports.back ().stage, OXLI_INSTALL_DOWNLOADING);
  // The last report must have reached the full 300000 bytes, so a download that stops reporting
  // early is caught.
  EXPECT_EQ (outcome.reports.back ().current, gint64 (rom_bytes.size ()));
  // An ASSERT, because the next line reads the first element and would be out of range without it.
  ASSERT_EQ (server.requests ().size (), 1u);
  EXPECT_NE (server.requests ()[0].path.find ("purpose=play"), std::string::npos);
  // Comparing the whole folder also shows that no temporary download file stayed behind.
  EXPECT_EQ (listing (games + "/snes"), (std::set<std::string>{ "Metroid (USA).sfc" }));
}

// The name "Final Game" has no archive suffix, so here the multi_file flag is what marks the
// download as something to unpack. The .cue is expected as the launch path although the .bin is
// far larger.
TEST_F (LibraryInstall, AGameOfSeveralFilesIsUnpackedIntoItsFolder)
{
  g_autoptr (GBytes) zip
      = oxli_test_archive_bytes ("zip", { { "Final Game.cue", "FILE \"Final Game.bin\" BINARY\n" },
                                          { "Final Game.bin", oxli_test_noise (1500000) } });
  Outcome outcome;
  install_served (outcome, 8, "Final Game", "psx", zip, true);
  ASSERT_EQ (outcome.error, nullptr) << outcome.error->message;
  EXPECT_EQ (outcome.path, games + "/psx/Final Game/Final Game.cue");
  EXPECT_EQ (listing (games + "/psx"),
             (std::set<std::string>{ "Final Game", "Final Game/Final Game.cue",
                                     "Final Game/Final Game.bin" }));

  // Splits the reports in two: downloading before this point, unpacking from here to the end.
  auto first_unpack
      = std::find_if (outcome.reports.begin (), outcome.reports.end (),
                      [] (const Report &r) { return r.stage == OXLI_INSTALL_UNPACKING; });
  ASSERT_NE (first_unpack, outcome.reports.end ());
  // Guarantees an element in front, so that first_unpack - 1 below is valid.
  ASSERT_NE (first_unpack, outcome.reports.begin ());
  EXPECT_EQ ((first_unpack - 1)->current, gint64 (g_bytes_get_size (zip)));
  EXPECT_EQ (first_unpack->current, 0);
  // Unpacking opens with 0 of -1, where -1 stands for a total not yet known.
  EXPECT_EQ (first_unpack->total, -1);
  int unpack_reports = 0;
  double last_fraction = 0;
  for (auto it = first_unpack; it != outcome.reports.end (); ++it)
    {
      EXPECT_EQ (it->stage, OXLI_INSTALL_UNPACKING);
      unpack_reports++;
      // Reports without a known total carry no fraction and are left out of the comparison. The
      // others may repeat a value but never fall back or pass 1.0.
      if (it->total > 0)
        {
          double fraction = double (it->current) / double (it->total);
          EXPECT_GE (fraction, last_fraction);
          EXPECT_LE (fraction, 1.0);
          last_fraction = fraction;
        }
    }
  // One report is the opening 0 of -1, so at least one more has to follow it.
  EXPECT_GE (unpack_reports, 2);
}

TEST_F (LibraryInstall, ArchivesUnpackAndTheLoneGameTakesTheirName)
{
  // A lone game file takes the archive's name: starfall_final.sfc becomes "Starfall (USA).sfc",
  // and the readme beside it does not count as a second game. A .cue with its .bin keeps both
  // names, as there are two files. The nested game is renamed inside its inner folder. "Tarred.7z"
  // really holds a tar, so the content decides how it is opened, not the suffix.
  struct Case
  {
    const char *fs_name;
    const char *slug;
    const char *format;
    std::vector<OxliTestArchiveEntry> entries;
    const char *launch; /* below the platform folder */
    std::set<std::string> expected;
  } cases[] = {
    { "Starfall (USA).zip",
      "snes",
      "zip",
      { { "starfall_final.sfc", "SNES" }, { "readme.txt", "hello" } },
      "Starfall (USA)/Starfall (USA).sfc",
      { "Starfall (USA)", "Starfall (USA)/Starfall (USA).sfc", "Starfall (USA)/readme.txt" } },
    { "Disc Game (Europe).7z",
      "psx",
      "7z",
      { { "Disc Game.cue", "FILE" }, { "Disc Game.bin", oxli_test_noise (70000) } },
      "Disc Game (Europe)/Disc Game.cue",
      { "Disc Game (Europe)", "Disc Game (Europe)/Disc Game.cue",
        "Disc Game (Europe)/Disc Game.bin" } },
    { "Nested (USA).ZIP",
      "gba",
      "zip",
      { { "Nested", "", OxliTestArchiveEntry::FOLDER }, { "Nested/game.gba", "GBA" } },
      "Nested (USA)/Nested/Nested (USA).gba",
      { "Nested (USA)", "Nested (USA)/Nested", "Nested (USA)/Nested/Nested (USA).gba" } },
    { "Tarred.7z",
      "nes",
      "tar",
      { { "tarred.nes", "NES" } },
      "Tarred/Tarred.nes",
      { "Tarred", "Tarred/Tarred.nes" } },
  };
  // Incremented before use, so the cases run as 101 to 104. Each also has its own slug, which
  // keeps one case's files out of another's listing.
  gint64 id = 100;
  for (const auto &c : cases)
    {
      g_autoptr (GBytes) archive = oxli_test_archive_bytes (c.format, c.entries);
      serve (++id, archive);
      g_autoptr (OxliRom) rom = make_rom (id, c.fs_name, c.slug);
      // The second round installs over the first. The folder must be replaced as a whole, giving
      // the same listing with no doubled or stale files.
      for (int round = 0; round < 2; round++)
        {
          Outcome outcome;
          install (outcome, rom);
          ASSERT_EQ (outcome.error, nullptr) << c.fs_name << ": " << outcome.error->message;
          std::string platform = games + "/" + c.slug;
          EXPECT_EQ (outcome.path, platform + "/" + c.launch) << c.fs_name;
          EXPECT_EQ (listing (platform), c.expected) << c.fs_name << " round " << round;
        }
    }
}

// The slug alone makes the difference here: a .zip for "snes" is unpacked elsewhere in these
// tests, while "arcade" keeps it as one file and never reports the unpacking stage.
TEST_F (LibraryInstall, ArcadeArchivesStayZipped)
{
  g_autoptr (GBytes) zip = oxli_test_archive_bytes ("zip", { { "sf2.bin", "ROM" } });
  Outcome outcome;
  install_served (outcome, 9, "sf2.zip", "arcade", zip);
  ASSERT_EQ (outcome.error, nullptr) << outcome.error->message;
  EXPECT_EQ (outcome.path, games + "/arcade/sf2.zip");
  EXPECT_EQ (listing (games + "/arcade"), (std::set<std::string>{ "sf2.zip" }));
  for (const auto &report : outcome.reports)
    EXPECT_EQ (report.stage, OXLI_INSTALL_DOWNLOADING);
}

// Installs a good copy first, then feeds the same game one bad archive after another. After each
// refused archive the good copy must still be there, byte for byte.
TEST_F (LibraryInstall, AFailedUnpackLeavesThePreviousInstallAndNoLeftovers)
{
  g_autoptr (GBytes) good = oxli_test_archive_bytes ("zip", { { "broken.sfc", "good game" } });
  Outcome first;
  install_served (first, 10, "Broken (USA).zip", "snes", good);
  ASSERT_EQ (first.error, nullptr) << first.error->message;

  g_autoptr (GBytes) bigger
      = oxli_test_archive_bytes ("zip", { { "broken.sfc", oxli_test_noise (90000) } });
  // The first half of a valid zip: it begins like an archive but ends too early.
  g_autoptr (GBytes) truncated = g_bytes_new_from_bytes (bigger, 0, g_bytes_get_size (bigger) / 2);
  // The harmless entry comes first, so the refusal has to discard a file that was acceptable by
  // itself as well.
  g_autoptr (GBytes) traversal
      = oxli_test_archive_bytes ("zip", { { "fine.sfc", "fine" }, { "../pwned", "owned" } });
  g_autoptr (GBytes) absolute = oxli_test_archive_bytes ("zip", { { "/tmp/oxli-pwned", "owned" } });
  g_autoptr (GBytes) empty = oxli_test_archive_bytes ("zip", { { "readme.txt", "just text" } });
  g_autoptr (GBytes) junk = g_bytes_new_static ("not an archive at all", 21);
  // The fragment must occur in the error message. An empty one matches every message, so for
  // "truncated" only the error code is checked.
  struct Case
  {
    const char *name;
    GBytes *bytes;
    const char *fragment;
  } cases[] = {
    { "truncated", truncated, "" },
    { "traversal", traversal, "unsafe path: ../pwned" },
    { "absolute", absolute, "unsafe path: /tmp/oxli-pwned" },
    { "junk", junk, "Could not open the downloaded archive" },
    { "extras only", empty, "holds no files" },
  };
  // The order of cases matters. "extras only" replaces the good install, and the cases before it
  // expect that install to be intact, so it has to stay last.
  for (const auto &c : cases)
    {
      Outcome outcome;
      install_served (outcome, 10, "Broken (USA).zip", "snes", c.bytes);
      ASSERT_NE (outcome.error, nullptr) << c.name;
      EXPECT_TRUE (g_error_matches (outcome.error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE))
          << c.name << ": " << outcome.error->message;
      EXPECT_NE (strstr (outcome.error->message, c.fragment), nullptr) << outcome.error->message;
      EXPECT_FALSE (g_file_test ("/tmp/oxli-pwned", G_FILE_TEST_EXISTS));
      if (strcmp (c.name, "extras only") == 0)
        {
          /* The archive itself was sound: its folder replaced the old one. */
          EXPECT_EQ (listing (games + "/snes"),
                     (std::set<std::string>{ "Broken (USA)", "Broken (USA)/readme.txt" }));
          continue;
        }
      EXPECT_EQ (listing (games + "/snes"),
                 (std::set<std::string>{ "Broken (USA)", "Broken (USA)/Broken (USA).sfc" }))
          << c.name;
      EXPECT_EQ (oxli_test_read_file (games + "/snes/Broken (USA)/Broken (USA).sfc"), "good game");
    }
}

// With no earlier install to fall back on, a failure must leave neither a half-filled folder nor a
// temporary one.
TEST_F (LibraryInstall, ADamagedFirstInstallLeavesNothing)
{
  g_autoptr (GBytes) zip
      = oxli_test_archive_bytes ("zip", { { "game.sfc", oxli_test_noise (90000) } });
  g_autoptr (GBytes) truncated = g_bytes_new_from_bytes (zip, 0, g_bytes_get_size (zip) / 2);
  Outcome outcome;
  install_served (outcome, 11, "Broken (USA).zip", "snes", truncated);
  ASSERT_NE (outcome.error, nullptr);
  EXPECT_TRUE (listing (games + "/snes").empty ());
}

// Starts the second install by hand rather than through the fixture's install, because its
// progress callback needs the cancellable as data, not the Outcome.
TEST_F (LibraryInstall, CancellingKeepsThePreviousInstall)
{
  g_autoptr (GBytes) zip = oxli_test_archive_bytes ("zip", { { "game.sfc", "first" } });
  Outcome first;
  install_served (first, 12, "Kept (USA).zip", "snes", zip);
  ASSERT_EQ (first.error, nullptr) << first.error->message;

  // Differs from the first archive in content and in number of files, so any part of it that
  // reached the final folder would show in the checks below.
  g_autoptr (GBytes) second = oxli_test_archive_bytes (
      "zip", { { "game.sfc", oxli_test_noise (2000000) }, { "extra.sfc", "x" } });
  serve (12, second);
  g_autoptr (OxliRom) rom = make_rom (12, "Kept (USA).zip", "snes");
  g_autoptr (GCancellable) cancellable = g_cancellable_new ();
  Outcome outcome;
  std::string platform = games + "/snes";
  /* Cancelled as soon as the download stands, before anything unpacks. */
  g_autoptr (GFile) games_dir = g_file_new_for_path (games.c_str ());
  oxli_library_install_async (
      client, rom, games_dir,
      +[] (OxliInstallStage stage, gint64, gint64, gpointer data) {
        if (stage == OXLI_INSTALL_UNPACKING)
          g_cancellable_cancel (G_CANCELLABLE (data));
      },
      cancellable, cancellable,
      +[] (GObject *, GAsyncResult *result, gpointer data) {
        auto *outcome = static_cast<Outcome *> (data);
        g_autofree char *path = oxli_library_install_finish (result, &outcome->error);
        outcome->done = true;
      },
      &outcome);
  ASSERT_TRUE (oxli_test_run_until ([&] { return outcome.done; }));
  // Cancelling surfaces as GIO's own cancelled error, not as one from the OXLI_ERROR domain, so
  // callers can tell it from a bad download.
  EXPECT_TRUE (g_error_matches (outcome.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  EXPECT_EQ (listing (platform),
             (std::set<std::string>{ "Kept (USA)", "Kept (USA)/Kept (USA).sfc" }));
  EXPECT_EQ (oxli_test_read_file (platform + "/Kept (USA)/Kept (USA).sfc"), "first");
}

// Names such as "." and ".." would point at the platform folder or its parent instead of a new
// entry, and an install that replaces its target could then take other games with it.
TEST_F (LibraryInstall, UnusableFileNamesAreRefusedBeforeAnyDownload)
{
  g_autoptr (GBytes) zip = oxli_test_archive_bytes ("zip", { { "game.sfc", "game" } });
  // A valid archive is on offer, so the name is the only thing left that can make the install
  // fail.
  serve (13, zip);
  // A bystander file: the final listing proves that no refused name removed it or added anything
  // next to it.
  oxli_test_write_file (games + "/snes/keep.sfc", "kept");
  // Names are tried with and without multi_file, since the two lead to different targets. For the
  // archive names, taking ".zip" off leaves "" from ".zip", "." from "..zip" and ".." from
  // "...zip".
  struct Case
  {
    const char *name;
    bool multi_file;
  } cases[] = {
    { ".", false },
    { ".", true },
    { "..", false },
    { "..", true },
    { "", false },
    { "", true },
    { "a/b.sfc", false },
    { "../up.sfc", true },
    /* An archive's folder is named by its stem, which these lack. */
    { ".zip", false },
    { "..zip", false },
    { "...zip", false },
  };
  for (const auto &c : cases)
    {
      g_autoptr (OxliRom) rom = make_rom (13, c.name, "snes", c.multi_file);
      Outcome outcome;
      install (outcome, rom);
      ASSERT_NE (outcome.error, nullptr) << c.name;
      EXPECT_TRUE (g_error_matches (outcome.error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE)) << c.name;
      EXPECT_STREQ (outcome.error->message, "The server gave this game an unusable file name");
    }
  EXPECT_TRUE (server.requests ().empty ());
  EXPECT_EQ (listing (games), (std::set<std::string>{ "snes", "snes/keep.sfc" }));
}

// Unlike a bad file name, a bad platform slug is no error: the game goes to the "other" folder.
// The loop checks the path alone, and the install at the end shows that the download uses the same
// rule.
TEST_F (LibraryInstall, UnusablePlatformFoldersBecomeOther)
{
  g_autoptr (GFile) games_dir = g_file_new_for_path (games.c_str ());
  const char *slugs[] = { ".", "..", "", "a/b" };
  for (const char *slug : slugs)
    {
      g_autoptr (OxliRom) rom = make_rom (14, "game.sfc", slug);
      g_autoptr (GFile) platform = oxli_library_platform_dir (games_dir, rom);
      g_autofree char *path = g_file_get_path (platform);
      EXPECT_EQ (std::string (path), games + "/other") << slug;
    }

  g_autoptr (GBytes) bytes = g_bytes_new_static ("game", 4);
  Outcome outcome;
  install_served (outcome, 15, "game.sfc", "..", bytes);
  ASSERT_EQ (outcome.error, nullptr) << outcome.error->message;
  EXPECT_EQ (outcome.path, games + "/other/game.sfc");
}

TEST_F (LibraryInstall, LinksInThePlatformFolderAreRemovedNotFollowed)
{
  std::string outside = dir.file ("outside");
  oxli_test_write_file (outside + "/precious", "precious");
  std::string platform = games + "/snes";
  g_mkdir_with_parents (platform.c_str (), 0755);
  // One link sits where the finished folder belongs, the other at the hidden ".partial" name
  // beside it. Following either would write into, or delete from, the outside folder.
  ASSERT_EQ (symlink (outside.c_str (), (platform + "/Linked (USA)").c_str ()), 0);
  ASSERT_EQ (symlink (outside.c_str (), (platform + "/.Linked (USA).partial").c_str ()), 0);

  g_autoptr (GBytes) zip = oxli_test_archive_bytes ("zip", { { "game.sfc", "game" } });
  Outcome outcome;
  install_served (outcome, 16, "Linked (USA).zip", "snes", zip);
  ASSERT_EQ (outcome.error, nullptr) << outcome.error->message;
  EXPECT_EQ (outcome.path, platform + "/Linked (USA)/Linked (USA).sfc");
  // The outside folder must keep its file and gain none, so both clearing and unpacking are
  // covered.
  EXPECT_EQ (listing (outside), (std::set<std::string>{ "precious" }));
  EXPECT_FALSE (g_file_test ((platform + "/Linked (USA)").c_str (), G_FILE_TEST_IS_SYMLINK));
}

TEST_F (LibraryInstall, ChecksItsArguments)
{
  g_autoptr (OxliRom) rom = make_rom (1, "game.sfc", "snes");
  g_autoptr (GFile) games_dir = g_file_new_for_path (games.c_str ());
  bool called = false;
  // Should never run: a call with a bad argument logs a critical message and returns without
  // reporting completion.
  auto done
      = +[] (GObject *, GAsyncResult *, gpointer data) { *static_cast<bool *> (data) = true; };
  {
    OXLI_EXPECT_CRITICAL ("oxli-library", "OXLI_IS_CLIENT (client)");
    oxli_library_install_async (nullptr, rom, games_dir, nullptr, nullptr, nullptr, done, &called);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-library", "OXLI_IS_ROM (rom)");
    oxli_library_install_async (client, nullptr, games_dir, nullptr, nullptr, nullptr, done,
                                &called);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-library", "G_IS_FILE (games_dir)");
    oxli_library_install_async (client, rom, nullptr, nullptr, nullptr, nullptr, done, &called);
  }
  // Gives a wrongly scheduled callback the chance to run before called is checked.
  oxli_test_drain_main_context ();
  EXPECT_FALSE (called);
}

/* Extraction on its own */

namespace
{

// The counterpart of Outcome for direct extraction. No done flag is needed, as the call returns
// its result at once. The ok field has no initial value and is set by extract.
struct Extracted
{
  bool ok;
  GError *error = nullptr;
  std::vector<std::pair<gint64, gint64>> reports;

  ~Extracted () { g_clear_error (&error); }
};

void
extract (Extracted &result, const std::string &archive, const std::string &folder)
{
  g_autoptr (GFile) archive_file = g_file_new_for_path (archive.c_str ());
  g_autoptr (GFile) folder_file = g_file_new_for_path (folder.c_str ());
  result.ok = oxli_library_extract (
      archive_file, folder_file,
      +[] (gint64 current, gint64 total, gpointer data) {
        static_cast<Extracted *> (data)->reports.emplace_back (current, total);
      },
      &result, nullptr, &result.error);
}

} // namespace

// Progress is measured in bytes of the archive, not of the unpacked files, so the total equals the
// archive's size on disk in every report.
TEST (Extract, ProgressCountsTheArchiveUpToItsSize)
{
  for (const char *format : { "zip", "7z" })
    {
      OxliTempDir dir;
      std::string archive = dir.file (std::string ("two.") + format);
      std::string big = oxli_test_noise (500000);
      oxli_test_archive_write (archive, format, { { "big.bin", big }, { "small.txt", "small" } });
      gint64 size = oxli_test_read_file (archive).size ();

      Extracted result;
      extract (result, archive, dir.file ("out"));
      ASSERT_TRUE (result.ok) << format << ": " << result.error->message;
      EXPECT_EQ (oxli_test_read_file (dir.file ("out/big.bin")), big);
      EXPECT_EQ (oxli_test_read_file (dir.file ("out/small.txt")), "small");
      ASSERT_GT (result.reports.size (), 3u) << format;
      gint64 last = 0;
      for (const auto &[current, total] : result.reports)
        {
          EXPECT_EQ (total, size) << format;
          EXPECT_GE (current, last) << format;
          EXPECT_LE (current, total) << format;
          last = current;
        }
      // The last report need not hit the full size, but must pass nine tenths of it. Multiplying
      // before dividing keeps the integer arithmetic exact enough: a size of 500200 gives 450180.
      EXPECT_GT (last, size * 9 / 10) << format;
    }
}

// Extraction succeeds here, since links are left out rather than treated as errors. "link" is
// skipped as a symlink and then created as a real folder for link/victim, and "hard" does not
// appear at all.
TEST (Extract, HostileEntriesChangeNothingOutsideTheFolder)
{
  OxliTempDir dir;
  std::string outside = dir.file ("outside");
  oxli_test_write_file (outside + "/victim", "untouched");
  std::string archive = dir.file ("hostile.tar");
  // The order of entries is the point: the link comes before the file that would pass through it,
  // and the folder without write permission before the file that goes into it.
  oxli_test_archive_write (archive, "tar",
                           { { "link", outside, OxliTestArchiveEntry::SYMLINK },
                             { "link/victim", "overwritten" },
                             { "hard", outside + "/victim", OxliTestArchiveEntry::HARDLINK },
                             { "setuid", "#!/bin/sh\n", OxliTestArchiveEntry::FILE, 06755 },
                             { "locked", "", OxliTestArchiveEntry::FOLDER, 0500 },
                             { "locked/inside", "written", OxliTestArchiveEntry::FILE, 0000 } });

  Extracted result;
  std::string out = dir.file ("out");
  extract (result, archive, out);
  ASSERT_TRUE (result.ok) << result.error->message;
  EXPECT_EQ (oxli_test_read_file (outside + "/victim"), "untouched");
  EXPECT_EQ (listing (outside), (std::set<std::string>{ "victim" }));
  EXPECT_EQ (listing (out),
             (std::set<std::string>{ "link", "link/victim", "setuid", "locked", "locked/inside" }));
  EXPECT_FALSE (g_file_test ((out + "/link").c_str (), G_FILE_TEST_IS_SYMLINK));

  /* No special bits; the owner can always read, write and enter. */
  struct
  {
    const char *path;
    unsigned owner;
  } modes[] = { { "/setuid", 0700 }, { "/locked", 0700 }, { "/locked/inside", 0600 } };
  // The mask 07000 covers the setuid, setgid and sticky bits. The owner bits are compared exactly:
  // 06755 ends as 0700, the folder's 0500 is raised to 0700, and the file's 0000 to 0600.
  for (const auto &m : modes)
    {
      struct stat st;
      ASSERT_EQ (stat ((out + m.path).c_str (), &st), 0);
      EXPECT_EQ (st.st_mode & 07000, 0u) << m.path;
      EXPECT_EQ (st.st_mode & 0700, m.owner) << m.path;
    }
}

// This link is already on disk in the target folder rather than coming from the archive.
// Extraction does not remove it but fails, and nothing may arrive behind it.
TEST (Extract, AFolderReachedThroughALinkIsNotWrittenThrough)
{
  OxliTempDir dir;
  std::string outside = dir.file ("outside");
  g_mkdir_with_parents (outside.c_str (), 0755);
  std::string out = dir.file ("out");
  g_mkdir_with_parents (out.c_str (), 0755);
  ASSERT_EQ (symlink (outside.c_str (), (out + "/sub").c_str ()), 0);
  std::string archive = dir.file ("game.zip");
  oxli_test_archive_write (archive, "zip", { { "sub/game.sfc", "through the link" } });

  Extracted result;
  extract (result, archive, out);
  EXPECT_FALSE (result.ok);
  EXPECT_TRUE (listing (outside).empty ());
}

TEST (Extract, OnlyTheFormatsGamesComeInAreOpened)
{
  OxliTempDir dir;
  oxli_test_write_file (dir.file ("secret"), "secret");
  // All three are saved with a .zip suffix, so the refusal has to come from looking at the
  // contents. A file of zero bytes is refused too, not taken as an archive without entries.
  struct Case
  {
    const char *name;
    std::string contents;
  } cases[] = {
    /* An mtree text names files of this computer to copy. */
    { "mtree", "#mtree\n./copied type=file contents=" + dir.file ("secret") + "\n" },
    { "plain", "no archive, just bytes" },
    { "empty", "" },
  };
  for (const auto &c : cases)
    {
      std::string archive = dir.file (std::string (c.name) + ".zip");
      oxli_test_write_file (archive, c.contents);
      Extracted result;
      extract (result, archive, dir.file (std::string ("out-") + c.name));
      EXPECT_FALSE (result.ok) << c.name;
      EXPECT_TRUE (g_error_matches (result.error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE)) << c.name;
      EXPECT_FALSE (g_file_test (dir.file (std::string ("out-") + c.name + "/copied").c_str (),
                                 G_FILE_TEST_EXISTS));
    }

  /* A compressed tar is a game archive all the same. */
  std::string tar = dir.file ("game.tar");
  oxli_test_archive_write (tar, "tar", { { "game.nes", "NES" } });
  g_autofree char *gzip = g_find_program_in_path ("gzip");
  // The checks above have already run by now, so a machine without gzip skips only the compressed
  // tar.
  if (gzip == nullptr)
    GTEST_SKIP () << "gzip is not installed";
  // gzip replaces game.tar with game.tar.gz, which is why the path below gains the suffix. The -f
  // stops it from asking before it overwrites.
  const char *argv[] = { gzip, "-f", tar.c_str (), nullptr };
  ASSERT_TRUE (g_spawn_sync (nullptr, const_cast<char **> (argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr));
  Extracted result;
  extract (result, tar + ".gz", dir.file ("out-tgz"));
  ASSERT_TRUE (result.ok) << result.error->message;
  EXPECT_EQ (oxli_test_read_file (dir.file ("out-tgz/game.nes")), "NES");
}

TEST (LaunchFile, RankedBySuffixThenSizeThenPath)
{
  struct File
  {
    const char *path;
    size_t size;
  };
  // Suffix outranks size: a 40-byte .m3u beats a 9000-byte .bin, and "track.CUE" beats a larger
  // .chd, whatever the case. Between a.iso and b.iso, both 10 bytes, the path decides. Text and
  // images are passed over even when largest. Depth is limited: a/b/deep.sfc is found, while
  // a/b/c/deeper.sfc is not, even when it is the only candidate.
  struct Case
  {
    std::vector<File> files;
    const char *expected; /* NULL: none */
  } cases[] = {
    { { { "Game.m3u", 40 },
        { "Game (Disc 1).cue", 90 },
        { "Game (Disc 2).cue", 90 },
        { "Game (Disc 1).bin", 9000 } },
      "Game.m3u" },
    { { { "README.txt", 90000 }, { "cover.png", 50000 }, { "fix.ips", 3 }, { "game.gba", 8 } },
      "game.gba" },
    { { { "b.iso", 10 }, { "a.iso", 10 }, { "c.ISO", 5 } }, "a.iso" },
    { { { "disc/track.CUE", 10 }, { "disc/image.chd", 1000 } }, "disc/track.CUE" },
    { { { "a/b/deep.sfc", 10 }, { "a/b/c/deeper.sfc", 99999 } }, "a/b/deep.sfc" },
    { { { ".hidden.sfc", 10 }, { "notes.md", 10 }, { "a/b/c/deeper.sfc", 10 } }, nullptr },
    { {}, nullptr },
  };
  for (const auto &c : cases)
    {
      OxliTempDir dir;
      // Created explicitly because the last case has no files, and the folder must still exist to
      // be searched.
      g_mkdir_with_parents (dir.file ("game").c_str (), 0755);
      for (const auto &f : c.files)
        oxli_test_write_file (dir.file (std::string ("game/") + f.path), std::string (f.size, 'x'));
      g_autoptr (GFile) folder = g_file_new_for_path (dir.file ("game").c_str ());
      g_autoptr (GError) error = nullptr;
      g_autofree char *path = oxli_library_pick_launch_file (folder, &error);
      // Finding no candidate is an error with a code, not just a null path.
      if (c.expected == nullptr)
        {
          EXPECT_EQ (path, nullptr);
          EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE));
          continue;
        }
      ASSERT_NE (path, nullptr) << c.expected;
      EXPECT_EQ (std::string (path), dir.file (std::string ("game/") + c.expected));
    }
}

TEST (LibraryNames, ArchiveNamesAndKeptPlatforms)
{
  // Only the last suffix counts, in any case, and it needs its dot. "a.tar.gz" is not an archive
  // name here, although extraction can open such a file.
  struct Case
  {
    const char *name;
    bool archive;
  } names[] = { { "a.zip", true },     { "a.7Z", true }, { "A.RAR", true }, { "a.zip.sfc", false },
                { "a.tar.gz", false }, { "zip", false }, { nullptr, false } };
  // The fallback text is needed because streaming a null char pointer is undefined behaviour.
  for (const auto &c : names)
    EXPECT_EQ (oxli_library_is_archive_name (c.name), c.archive) << (c.name ? c.name : "NULL");

  EXPECT_TRUE (oxli_platform_keeps_archives ("arcade"));
  EXPECT_TRUE (oxli_platform_keeps_archives ("atomiswave"));
  // Platform slugs are matched with case, unlike the archive suffixes above.
  EXPECT_FALSE (oxli_platform_keeps_archives ("Arcade"));
  EXPECT_FALSE (oxli_platform_keeps_archives ("snes"));
  EXPECT_FALSE (oxli_platform_keeps_archives (nullptr));
}
