/*
 * Packs Wii save folders into zips, unpacks them again and compares bytes, names and whole folder
 * trees. write_zip and read_zip use libarchive directly, so the code under test is checked against
 * an independent reader and writer, and snapshot records a folder tree so that a test can show
 * what changed and what did not. The WiiSave fixture supplies a small title folder for the packing
 * tests. The unpacking tests build their own zips, including damaged and oversized ones, and drive
 * the final folder swap with a rename that fails on demand. Time zone, file size limit and signal
 * handler are process-wide and are changed for the length of a test.
 */
#include "oxli-wii-save.h"
#include "oxli-wii-save-private.h"

#include "oxli-error.h"
#include "oxli-test.h"

#include <archive.h>
#include <archive_entry.h>
#include <glib/gstdio.h>
#include <sys/resource.h>
#include <utime.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace
{

/* One entry of a zip made by a test. */
struct ZipEntry
{
  std::string name;
  std::string contents;
  // Regular file unless stated, so most rows need a name and contents alone; contents are written
  // for regular files and the link target is read for symbolic links.
  mode_t type = AE_IFREG;
  std::string link_target;
};

// Returns void because the fatal assertions inside need it. A failed one leaves this helper but
// not the test that called it.
void
write_zip (const std::string &path, const std::vector<ZipEntry> &entries)
{
  struct archive *zip = archive_write_new ();
  ASSERT_EQ (archive_write_set_format_zip (zip), ARCHIVE_OK);
  ASSERT_EQ (archive_write_open_filename (zip, path.c_str ()), ARCHIVE_OK);
  for (const ZipEntry &e : entries)
    {
      struct archive_entry *entry = archive_entry_new ();
      archive_entry_set_pathname (entry, e.name.c_str ());
      archive_entry_set_filetype (entry, e.type);
      archive_entry_set_perm (entry, e.type == AE_IFDIR ? 0755 : 0644);
      if (e.type == AE_IFLNK)
        archive_entry_set_symlink (entry, e.link_target.c_str ());
      // Links and folders carry no data, so their declared size must be 0 to match the data step
      // below, which is skipped for them.
      archive_entry_set_size (entry, e.type == AE_IFREG ? e.contents.size () : 0);
      // libarchive's warning code is negative but above its failure codes, so this accepts a
      // header written with a warning and stops on anything worse.
      ASSERT_GE (archive_write_header (zip, entry), ARCHIVE_WARN) << archive_error_string (zip);
      if (e.type == AE_IFREG && !e.contents.empty ())
        {
          ASSERT_EQ (archive_write_data (zip, e.contents.data (), e.contents.size ()),
                     static_cast<la_ssize_t> (e.contents.size ()));
        }
      archive_entry_free (entry);
    }
  // Closing writes the zip's central directory, so it can fail on its own. Its result is checked
  // before the free.
  ASSERT_EQ (archive_write_close (zip), ARCHIVE_OK);
  archive_write_free (zip);
}

/* Name, type, permissions, time and contents of every entry, in zip order. */
struct ReadEntry
{
  std::string name;
  mode_t type;
  mode_t perm;
  time_t mtime;
  std::string contents;
};

// Uses EXPECT because a function returning a value cannot hold a fatal assertion. Reading stops at
// the end of the zip or at the first header that is not plain OK, so a damaged zip gives a shorter
// list.
std::vector<ReadEntry>
read_zip (const std::string &path)
{
  std::vector<ReadEntry> result;
  struct archive *zip = archive_read_new ();
  archive_read_support_format_zip (zip);
  EXPECT_EQ (archive_read_open_filename (zip, path.c_str (), 65536), ARCHIVE_OK);
  struct archive_entry *entry = nullptr;
  while (archive_read_next_header (zip, &entry) == ARCHIVE_OK)
    {
      // The entry belongs to the reader and is reused for the next header, so name and attributes
      // are copied out before moving on.
      ReadEntry e{ archive_entry_pathname (entry), archive_entry_filetype (entry),
                   archive_entry_perm (entry), archive_entry_mtime (entry), "" };
      char buffer[4096];
      la_ssize_t n;
      // Zero means the end of the entry and a negative value an error; both end the loop, so the
      // count given to append is positive.
      while ((n = archive_read_data (zip, buffer, sizeof buffer)) > 0)
        e.contents.append (buffer, n);
      result.push_back (std::move (e));
    }
  archive_read_free (zip);
  return result;
}

/* Everything below @root: relative path -> contents, "<dir>" or "-> target". */
using Tree = std::map<std::string, std::string>;

// Walks depth first, with rel as the path below root and "" for root itself. A folder that cannot
// be opened adds nothing, so a missing root and an empty one both give an empty tree.
void
snapshot_into (const std::string &root, const std::string &rel, Tree &tree)
{
  std::string path = rel.empty () ? root : root + "/" + rel;
  GDir *dir = g_dir_open (path.c_str (), 0, nullptr);
  if (dir == nullptr)
    return;
  while (const char *name = g_dir_read_name (dir))
    {
      std::string child = rel.empty () ? name : rel + "/" + name;
      std::string child_path = root + "/" + child;
      GStatBuf st;
      // lstat looks at the link itself. With stat, a link to a folder would count as a folder, and
      // the walk would leave the tree.
      g_lstat (child_path.c_str (), &st);
      if (S_ISLNK (st.st_mode))
        {
          g_autofree char *target = g_file_read_link (child_path.c_str (), nullptr);
          tree[child] = std::string ("-> ") + (target ? target : "");
        }
      else if (S_ISDIR (st.st_mode))
        {
          // Folders get an entry of their own, so that an empty one still shows up in a
          // comparison.
          tree[child] = "<dir>";
          snapshot_into (root, child, tree);
        }
      else
        tree[child] = oxli_test_read_file (child_path);
    }
  g_dir_close (dir);
}

Tree
snapshot (const std::string &root)
{
  Tree tree;
  snapshot_into (root, "", tree);
  return tree;
}

// Rebuilds the fingerprint independently: path, newline, size, newline, contents for each file,
// then SHA-256 in hex. The fixture's first file feeds "paper.sav\n16\npaper save bytes". The size
// marks where the contents end, so bytes cannot shift from one file to the next unnoticed. The
// caller must pass the files already sorted by path bytes.
std::string
expected_fingerprint (const std::vector<std::pair<std::string, std::string>> &sorted_files)
{
  std::string fed;
  for (const auto &[rel, contents] : sorted_files)
    fed += rel + "\n" + std::to_string (contents.size ()) + "\n" + contents;
  g_autofree char *digest = g_compute_checksum_for_data (
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar *> (fed.data ()), fed.size ());
  return digest;
}

// A missing file gives -1, which does not match the time set below, so a deleted file does not
// pass as an untouched one.
gint64
mtime_of (const std::string &path)
{
  GStatBuf st;
  if (g_stat (path.c_str (), &st) != 0)
    return -1;
  return st.st_mtime;
}

// Gives a file a fixed time in the past. If a later call writes the file, the time moves to the
// present, which shows the write even when the bytes are the same.
void
set_old_mtime (const std::string &path)
{
  struct utimbuf times = { 1000000000, 1000000000 };
  ASSERT_EQ (g_utime (path.c_str (), &times), 0);
}

/* Sets TZ for the life of the object, so that the local time the zip
 * writer uses is far from UTC. */
class TimeZone
{
public:
  explicit TimeZone (const char *zone)
  {
    const char *old = g_getenv ("TZ");
    had_ = old != nullptr;
    old_ = old ? old : "";
    g_setenv ("TZ", zone, TRUE);
    // The C library keeps its own copy of the zone, so it is told to read TZ again after the
    // change, both here and in the destructor.
    tzset ();
  }
  ~TimeZone ()
  {
    // An unset TZ and an empty one mean different things, so the variable is removed again if it
    // was not there before.
    if (had_)
      g_setenv ("TZ", old_.c_str (), TRUE);
    else
      g_unsetenv ("TZ");
    tzset ();
  }

private:
  bool had_;
  std::string old_;
};

/* A Dolphin title folder with a save in it. */
class WiiSave : public ::testing::Test
{
protected:
  // Runs before each test on a fresh fixture. The second file begins with a zero byte, so its
  // length is given as 8: three control bytes and "extra". Without it the string would end at once
  // and the file would be empty.
  void SetUp () override
  {
    data = dir.file ("title/00010000/52385045/data");
    oxli_test_write_file (data + "/paper.sav", "paper save bytes");
    oxli_test_write_file (data + "/sub/extra.bin", std::string ("\0\1\2extra", 8));
  }

  // Returns a word instead of a bool, so that a failed comparison prints "failed". The folder is
  // the fixture's; the caller picks the zip and may leave out the error.
  std::string pack (const std::string &zip, GError **error = nullptr)
  {
    return oxli_wii_save_pack (data.c_str (), zip.c_str (), error) ? "ok" : "failed";
  }

  OxliTempDir dir;
  std::string data;
};

} // namespace

// A title folder is the code's four characters as hex: R is 52, 8 is 38, P is 50 and E is 45.
// Going to the folder, letter case is ignored and a longer code such as RMCE01 counts by its first
// four characters. Going back, hex digits may be in either case, but they must spell an upper-case
// code: 72385045 would be "r8PE" and is refused.
TEST (WiiCodes, TitleFoldersAndCodes)
{
  struct
  {
    const char *code;
    const char *title_dir;
  } to_dir[] = {
    { "R8PE", "52385045" }, { "r8pe", "52385045" }, { "RMCE01", "524d4345" },
    { "R8P", nullptr },     { "R8P!", nullptr },    { nullptr, nullptr },
  };
  for (const auto &c : to_dir)
    {
      g_autofree char *dir = oxli_wii_code_to_title_dir (c.code);
      EXPECT_STREQ (dir, c.title_dir) << (c.code ? c.code : "(null)");
    }

  struct
  {
    const char *title_dir;
    const char *code;
  } to_code[] = {
    { "52385045", "R8PE" },  { "524D4345", "RMCE" },   { "524d4345", "RMCE" },
    { "00000001", nullptr }, { "72385045", nullptr }, /* lower-case r */
    { "5238504", nullptr },  { "523850451", nullptr }, { "5238504g", nullptr },
    { "", nullptr },         { nullptr, nullptr },
  };
  for (const auto &c : to_code)
    {
      // Five bytes hold four characters and the NUL. The "xxxx" filling shows that a refused
      // folder name leaves the buffer untouched.
      char code[5] = "xxxx";
      gboolean ok = oxli_wii_title_dir_to_code (c.title_dir, code);
      EXPECT_EQ (ok, c.code != nullptr) << (c.title_dir ? c.title_dir : "(null)");
      if (c.code)
        EXPECT_STREQ (code, c.code);
      else
        EXPECT_STREQ (code, "xxxx");
    }
}

// The folder's path is hashed into the cache path, so the same title in two Wii folders gets two
// zips instead of one overwriting the other.
TEST (WiiCodes, ZipPathIsKeyedByLocation)
{
  g_autofree char *path
      = oxli_wii_save_zip_path ("/home/al/.dolphin-emu/Wii/title/00010000", "R8PE");
  g_autofree char *key = g_compute_checksum_for_string (
      G_CHECKSUM_SHA1, "/home/al/.dolphin-emu/Wii/title/00010000", -1);
  g_autofree char *expected = g_build_filename (g_get_user_cache_dir (), "oxli-desktop",
                                                "wii-saves", key, "R8PE.zip", nullptr);
  EXPECT_STREQ (path, expected);

  // A code becomes a file name, so one with a slash or dots could point outside the cache folder.
  // Such codes are treated as a caller's mistake: a critical is logged and null returned.
  for (const char *bad : { "../x", "R8/E", "R8PE/../../x" })
    {
      OXLI_EXPECT_CRITICAL ("oxli-wii-save", "is_valid_code");
      g_autofree char *none = oxli_wii_save_zip_path ("/w", bad);
      EXPECT_EQ (none, nullptr) << bad;
    }
}

// Equal saves must give equal bytes, or the zip would seem changed when the save is not. Zip
// headers store local time, so both the zone and the source file's time are varied. The zips go to
// two folders, so the second pack starts without an earlier zip or note to reuse.
TEST_F (WiiSave, PacksTheSameBytesInAnyTimeZone)
{
  std::string first = dir.file ("cache/a/R8PE.zip");
  std::string second = dir.file ("cache/b/R8PE.zip");
  {
    TimeZone zone ("UTC0");
    ASSERT_EQ (pack (first), "ok");
  }
  {
    /* Different zone, different file times: still the same zip. */
    TimeZone zone ("XYZ-14");
    set_old_mtime (data + "/paper.sav");
    ASSERT_EQ (pack (second), "ok");
  }
  std::string bytes = oxli_test_read_file (first);
  // Two empty reads would compare equal below, so an empty zip has to fail here first.
  ASSERT_FALSE (bytes.empty ());
  EXPECT_EQ (bytes, oxli_test_read_file (second));

  std::vector<ReadEntry> entries = read_zip (first);
  // Two files give two entries: the sub folder gets none of its own.
  ASSERT_EQ (entries.size (), 2u);
  EXPECT_EQ (entries[0].name, "data/paper.sav");
  EXPECT_EQ (entries[0].contents, "paper save bytes");
  EXPECT_EQ (entries[1].name, "data/sub/extra.bin");
  EXPECT_EQ (entries[1].contents, std::string ("\0\1\2extra", 8));
  for (const ReadEntry &e : entries)
    {
      EXPECT_EQ (e.type, static_cast<mode_t> (AE_IFREG));
      EXPECT_EQ (e.perm, 0644u);
      // A fixed time, 2000-01-01 00:00 UTC, stands in for the files' own times, just as 0644 is
      // the fixed mode.
      EXPECT_EQ (e.mtime, 946684800);
    }

  // The note next to the zip holds the fingerprint. Its paths are relative to the data folder,
  // without the "data/" that the zip entries carry.
  EXPECT_EQ (oxli_test_read_file (first + ".files"),
             expected_fingerprint ({ { "paper.sav", "paper save bytes" },
                                     { "sub/extra.bin", std::string ("\0\1\2extra", 8) } }));
}

// Both kinds of link are tried, one to a file and one to a folder. Neither may bring outside files
// into the zip or the fingerprint. Sorting goes by the full relative path: taking one folder after
// another would put sub/extra.bin ahead of sub.bin.
TEST_F (WiiSave, FingerprintSortsByBytesAndSkipsLinks)
{
  /* "sub.bin" sorts before "sub/extra.bin": '.' is below '/'. */
  oxli_test_write_file (data + "/sub.bin", "dot");
  oxli_test_write_file (dir.file ("elsewhere/secret"), "not part of the save");
  ASSERT_EQ (symlink (dir.file ("elsewhere/secret").c_str (), (data + "/link").c_str ()), 0);
  ASSERT_EQ (symlink (dir.file ("elsewhere").c_str (), (data + "/linked-dir").c_str ()), 0);

  std::string zip = dir.file ("cache/R8PE.zip");
  ASSERT_EQ (pack (zip), "ok");
  EXPECT_EQ (oxli_test_read_file (zip + ".files"),
             expected_fingerprint ({ { "paper.sav", "paper save bytes" },
                                     { "sub.bin", "dot" },
                                     { "sub/extra.bin", std::string ("\0\1\2extra", 8) } }));
  std::vector<std::string> names;
  for (const ReadEntry &e : read_zip (zip))
    names.push_back (e.name);
  EXPECT_EQ (names,
             (std::vector<std::string>{ "data/paper.sav", "data/sub.bin", "data/sub/extra.bin" }));
}

// Goes through the states a cached zip can be in: zip and note current, note missing, and folder
// changed. The old times set on both files reveal any rewrite.
TEST_F (WiiSave, UnchangedFolderWritesNothing)
{
  std::string zip = dir.file ("cache/R8PE.zip");
  std::string note = zip + ".files";
  ASSERT_EQ (pack (zip), "ok");
  set_old_mtime (zip);
  set_old_mtime (note);
  std::string bytes = oxli_test_read_file (zip);

  ASSERT_EQ (pack (zip), "ok");
  EXPECT_EQ (mtime_of (zip), 1000000000);
  EXPECT_EQ (mtime_of (note), 1000000000);

  /* Same bytes but no note: only the note is written again. */
  ASSERT_EQ (g_unlink (note.c_str ()), 0);
  ASSERT_EQ (pack (zip), "ok");
  EXPECT_EQ (mtime_of (zip), 1000000000);
  EXPECT_FALSE (oxli_test_read_file (note).empty ());

  /* Play since the last pack: the zip follows the folder. */
  std::string old_note = oxli_test_read_file (note);
  oxli_test_write_file (data + "/paper.sav", "played some more");
  ASSERT_EQ (pack (zip), "ok");
  EXPECT_NE (oxli_test_read_file (zip), bytes);
  EXPECT_NE (oxli_test_read_file (note), old_note);
  // Entry 0 is paper.sav because entries are sorted by path.
  EXPECT_EQ (read_zip (zip)[0].contents, "played some more");
}

// A failed pack must leave no trace, since a zip left behind could later be taken for a real save.
TEST_F (WiiSave, PackFailuresWriteNothing)
{
  {
    OXLI_EXPECT_CRITICAL ("oxli-wii-save", "data_dir != NULL && zip_path != NULL");
    EXPECT_FALSE (oxli_wii_save_pack (nullptr, "/x.zip", nullptr));
  }

  std::string zip = dir.file ("cache/R8PE.zip");
  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (oxli_wii_save_pack (dir.file ("missing/data").c_str (), zip.c_str (), &error));
  EXPECT_TRUE (g_error_matches (error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) << error->message;
  // Not even the zip's folder is there, so the save is read before anything is created.
  EXPECT_FALSE (g_file_test (dir.file ("cache").c_str (), G_FILE_TEST_EXISTS));

  /* The zip's folder cannot be made: a file stands in its way. */
  oxli_test_write_file (dir.file ("blocker"), "");
  g_clear_error (&error);
  std::string blocked = dir.file ("blocker/R8PE.zip");
  EXPECT_FALSE (oxli_wii_save_pack (data.c_str (), blocked.c_str (), &error));
  ASSERT_NE (error, nullptr);
  EXPECT_EQ (error->domain, G_IO_ERROR);
  EXPECT_STREQ (error->message, ("Could not create " + dir.file ("blocker")).c_str ());
}

// Unpacking replaces the folder instead of merging: stale.sav is not in the zip and must be gone.
// Adopting then writes the note for a zip that came from elsewhere, so that the next pack finds
// nothing to do.
TEST_F (WiiSave, UnpackReplacesTheFolderAndAdoptMakesTheZipCurrent)
{
  std::string zip = dir.file ("cache/R8PE.zip");
  ASSERT_EQ (pack (zip), "ok");

  std::string target = dir.file ("other/52385045/data");
  oxli_test_write_file (target + "/stale.sav", "stale");
  g_autoptr (GError) error = nullptr;
  ASSERT_TRUE (oxli_wii_save_unpack (zip.c_str (), target.c_str (), &error)) << error->message;

  // Taken one level above data, so that a staging or set-aside folder left next to it would show
  // up too.
  Tree tree = snapshot (dir.file ("other/52385045"));
  EXPECT_EQ (tree, (Tree{ { "data", "<dir>" },
                          { "data/paper.sav", "paper save bytes" },
                          { "data/sub", "<dir>" },
                          { "data/sub/extra.bin", std::string ("\0\1\2extra", 8) } }));

  /* Adopted, the zip counts as made from the new folder. */
  std::string adopted = dir.file ("cache2/R8PE.zip");
  ASSERT_EQ (g_mkdir_with_parents (dir.file ("cache2").c_str (), 0700), 0);
  oxli_test_write_file (adopted, oxli_test_read_file (zip));
  set_old_mtime (adopted);
  ASSERT_TRUE (oxli_wii_save_adopt (adopted.c_str (), target.c_str (), &error));
  // The notes match because the fingerprint depends on paths and contents, not on where the folder
  // is.
  EXPECT_EQ (oxli_test_read_file (adopted + ".files"), oxli_test_read_file (zip + ".files"));
  ASSERT_TRUE (oxli_wii_save_pack (target.c_str (), adopted.c_str (), &error));
  // The old time is still there, so the pack accepted the adopted zip and did not write it again.
  EXPECT_EQ (mtime_of (adopted), 1000000000);

  /* A title that had no save yet gets its folder. */
  std::string fresh = dir.file ("fresh/title/52385045/data");
  ASSERT_TRUE (oxli_wii_save_unpack (zip.c_str (), fresh.c_str (), &error));
  EXPECT_EQ (oxli_test_read_file (fresh + "/paper.sav"), "paper save bytes");
}

namespace
{

// The entries of a zip and the data folder they must produce. The description also becomes the
// test's name, so two rows must still differ once their punctuation is replaced by underscores.
struct LayoutCase
{
  const char *what;
  std::vector<ZipEntry> entries;
  Tree expected; /* the data folder afterwards; empty: the unpack fails */
};

class WiiUnpackLayout : public ::testing::TestWithParam<LayoutCase>
{
};

} // namespace

// Takes a snapshot of the whole temporary folder before and after, so a file written anywhere in
// it is noticed, not just one in the data folder.
TEST_P (WiiUnpackLayout, PlacesEntriesAndNeverLeavesTheFolder)
{
  OxliTempDir dir;
  std::string outside = dir.file ("outside");
  std::string title = dir.file ("Wii/title/00010000/52385045");
  std::string data = title + "/data";
  oxli_test_write_file (data + "/old.sav", "old");

  std::vector<ZipEntry> entries = GetParam ().entries;
  // The temporary folder's path is not known when the table is built, so the seven-letter word
  // OUTSIDE at the start of a name is replaced by an absolute path here. The entries are a copy
  // because the parameter is const.
  for (ZipEntry &e : entries)
    if (e.name.starts_with ("OUTSIDE"))
      e.name = outside + e.name.substr (7);
  std::string zip = dir.file ("save.zip");
  write_zip (zip, entries);
  Tree before = snapshot (dir.path ());

  g_autoptr (GError) error = nullptr;
  gboolean ok = oxli_wii_save_unpack (zip.c_str (), data.c_str (), &error);
  const Tree &expected = GetParam ().expected;
  // An empty tree marks a zip with nothing usable in it. The unpack must then fail and leave
  // old.sav in place, not swap in an empty folder.
  if (expected.empty ())
    {
      ASSERT_FALSE (ok);
      EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT));
      EXPECT_STREQ (error->message, "The save zip holds no files");
      EXPECT_EQ (snapshot (dir.path ()), before);
      return;
    }
  ASSERT_TRUE (ok) << error->message;
  EXPECT_EQ (snapshot (data), expected);
  /* Nothing but the data folder changed. */
  Tree after = snapshot (dir.path ());
  // Drops what lies below data from the later snapshot and old.sav from the earlier one. What
  // remains, including the data folder's own entry and the zip, must be equal. erase returns the
  // next iterator, so the loop advances in both branches.
  for (auto it = after.begin (); it != after.end ();)
    it = it->first.starts_with ("Wii/title/00010000/52385045/data/") ? after.erase (it) : ++it;
  before.erase ("Wii/title/00010000/52385045/data/old.sav");
  EXPECT_EQ (after, before);
}

// A single top folder is stripped, so R8PE/x/y.bin lands at x/y.bin. A full NAND path is cut after
// its data folder. When data/banner.bin is in the zip too, the outer data is the root, and
// data/data/a.bin keeps its inner folder. Names that are absolute or hold "." or ".." parts are
// skipped one by one while good entries are still unpacked, as are links and folder entries.
INSTANTIATE_TEST_SUITE_P (
    Zips, WiiUnpackLayout,
    ::testing::Values (
        LayoutCase{ "one top folder",
                    { { "R8PE/banner.bin", "b" }, { "R8PE/x/y.bin", "y" } },
                    { { "banner.bin", "b" }, { "x", "<dir>" }, { "x/y.bin", "y" } } },
        LayoutCase{ "NAND path",
                    { { "title/00010000/52385045/data/banner.bin", "b" } },
                    { { "banner.bin", "b" } } },
        LayoutCase{ "text after the last data folder",
                    { { "data/title/00010000/52385045/data/paper.sav", "p" } },
                    { { "paper.sav", "p" } } },
        LayoutCase{ "folders named data inside the save keep their place",
                    { { "data/banner.bin", "b" },
                      { "data/data/a.bin", "a" },
                      { "data/sub/data/x.bin", "x" } },
                    { { "banner.bin", "b" },
                      { "data", "<dir>" },
                      { "data/a.bin", "a" },
                      { "sub", "<dir>" },
                      { "sub/data", "<dir>" },
                      { "sub/data/x.bin", "x" } } },
        LayoutCase{ "data layout skips other names",
                    { { "data/a.bin", "a" }, { "readme.txt", "r" } },
                    { { "a.bin", "a" } } },
        LayoutCase{ "climbing and absolute names are skipped",
                    { { "ok.bin", "ok" },
                      { "../evil", "e" },
                      { "../../evil", "e" },
                      { "sub/../../evil", "e" },
                      { "./dot", "d" },
                      { "OUTSIDE/evil", "e" } },
                    { { "ok.bin", "ok" } } },
        LayoutCase{ "links and folders are not unpacked",
                    { { "data/link", "", AE_IFLNK, "OUTSIDE" },
                      { "data/folder/", "", AE_IFDIR },
                      { "data/real.bin", "r" } },
                    { { "real.bin", "r" } } },
        LayoutCase{
            "only skipped entries",
            { { "../evil", "e" }, { "OUTSIDE/evil", "e" }, { "data/link", "", AE_IFLNK, "/etc" } },
            {} }),
    [] (const auto &info) {
      // Test names may hold letters, digits and underscores, so "NAND path" becomes NAND_path.
      std::string name;
      for (char c : std::string (info.param.what))
        name += g_ascii_isalnum (c) ? c : '_';
      return name;
    });

// Four bad zips are tried against one existing save: no zip at all, too many entries, too many
// bytes, and too many bytes behind a small declared size. After each, the whole tree must be as it
// was.
TEST (WiiUnpack, DamagedAndOversizedZipsChangeNothing)
{
  OxliTempDir dir;
  std::string data = dir.file ("52385045/data");
  oxli_test_write_file (data + "/paper.sav", "keep me");

  std::string not_zip = dir.file ("not.zip");
  oxli_test_write_file (not_zip, "this is not a zip at all, just some text");

  /* More entries than any save has. */
  std::string crowded = dir.file ("crowded.zip");
  std::vector<ZipEntry> many;
  // The <= makes one entry more than the limit.
  for (int i = 0; i <= OXLI_WII_SAVE_MAX_ENTRIES; i++)
    many.push_back ({ "data/f" + std::to_string (i), "x" });
  write_zip (crowded, many);

  /* One entry that inflates past the limit. */
  std::string bomb = dir.file ("bomb.zip");
  {
    struct archive *zip = archive_write_new ();
    archive_write_set_format_zip (zip);
    archive_write_open_filename (zip, bomb.c_str ());
    struct archive_entry *entry = archive_entry_new ();
    archive_entry_set_pathname (entry, "data/bomb.bin");
    archive_entry_set_filetype (entry, AE_IFREG);
    archive_entry_set_perm (entry, 0644);
    // Two MiB above the byte limit. The contents are zeros, which compress so well that the zip
    // itself stays small, and they are written in pieces of 1 MiB.
    const gint64 size = OXLI_WII_SAVE_MAX_BYTES + 2 * 1048576;
    archive_entry_set_size (entry, size);
    archive_write_header (zip, entry);
    std::string zeros (1 << 20, '\0');
    for (gint64 done = 0; done < size; done += zeros.size ())
      archive_write_data (zip, zeros.data (),
                          MIN (zeros.size (), static_cast<gsize> (size - done)));
    archive_entry_free (entry);
    archive_write_close (zip);
    archive_write_free (zip);
  }
  /* The same bomb claiming to be small, so that only counting the bytes
   * while they are written can stop it. */
  std::string liar = dir.file ("liar.zip");
  {
    std::string bytes = oxli_test_read_file (bomb);
    // Zip fields are little-endian: 1000 is 0x3e8 and is written as e8 03 00 00.
    auto patch_u32 = [&] (size_t at, guint32 value) {
      for (int i = 0; i < 4; i++)
        bytes[at + i] = static_cast<char> ((value >> (8 * i)) & 0xff);
    };
    // Finds the entry's central directory header by its signature. The search runs from the end
    // because compressed data earlier in the file could hold the same bytes. The uncompressed size
    // is 24 bytes into this header, and 22 bytes into the local header at the start of the file.
    size_t central = bytes.rfind (std::string ("PK\1\2", 4));
    ASSERT_NE (central, std::string::npos);
    patch_u32 (central + 24, 1000);
    /* The entry's data descriptor or local header carries it too. */
    patch_u32 (22, 1000);
    // A descriptor, if there is one, follows the data: signature, checksum, compressed size, then
    // the uncompressed size at 12. Searching back from the central directory finds the real one
    // first.
    size_t descriptor = bytes.rfind (std::string ("PK\7\10", 4), central);
    if (descriptor != std::string::npos)
      patch_u32 (descriptor + 12, 1000);
    oxli_test_write_file (liar, bytes);
  }

  /* Writing past the limit would fail on its own, with another message:
   * the unpack must stop before. */
  struct rlimit old_limit;
  ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  // One MiB above the unpack limit and one below the bomb's size, so an unpack that did not stop
  // itself would run into it.
  limit.rlim_cur = OXLI_WII_SAVE_MAX_BYTES + 1048576;
  // The default action of SIGXFSZ ends the process. Ignored, a write past the limit fails with an
  // error the test can see.
  auto old_handler = signal (SIGXFSZ, SIG_IGN);
  ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limit), 0);

  Tree before = snapshot (dir.path ());
  struct
  {
    const std::string &zip;
    const char *message;
  } cases[] = {
    { not_zip, "Not a zip file: " },
    { crowded, "The save zip is damaged" },
    { bomb, "The save zip is damaged" },
    { liar, "The save zip is damaged" },
  };
  for (const auto &c : cases)
    {
      g_autoptr (GError) error = nullptr;
      EXPECT_FALSE (oxli_wii_save_unpack (c.zip.c_str (), data.c_str (), &error)) << c.zip;
      ASSERT_NE (error, nullptr) << c.zip;
      EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT)) << c.zip;
      // Just the start is compared, because the first message goes on with further detail after
      // the colon.
      EXPECT_TRUE (g_str_has_prefix (error->message, c.message)) << error->message;
      EXPECT_EQ (snapshot (dir.path ()), before) << c.zip;
    }
  // Limit and handler belong to the process, so tests that run later would inherit them.
  setrlimit (RLIMIT_FSIZE, &old_limit);
  signal (SIGXFSZ, old_handler);
}

namespace
{

// The swap takes a plain function pointer with no room for user data, so the counter and the
// chosen call are shared through these variables. They must be set before each swap.
int rename_calls;
int failing_call;

// Counts calls from 1 and fails just the chosen one, setting errno as a real rename would. The
// others go to g_rename, so the files really move.
int
failing_rename (const char *from, const char *to)
{
  if (++rename_calls == failing_call)
    {
      errno = EACCES;
      return -1;
    }
  return g_rename (from, to);
}

} // namespace

// The first rename moves the old save aside and the second moves the new one in. When the second
// fails, a further rename has to bring the old save back; it succeeds because the counter has
// passed the failing call.
TEST (WiiUnpack, FailedSwapLeavesTheOldFolder)
{
  struct
  {
    int failing_call;
    const char *message;
  } cases[] = {
    { 1, "Could not move the old save aside" },
    { 2, "Could not put the save in place" },
  };
  for (const auto &c : cases)
    {
      OxliTempDir dir;
      std::string data = dir.file ("52385045/data");
      std::string stage = data + ".oxli-new";
      oxli_test_write_file (data + "/paper.sav", "keep me");
      oxli_test_write_file (stage + "/paper.sav", "new");

      rename_calls = 0;
      failing_call = c.failing_call;
      g_autoptr (GError) error = nullptr;
      EXPECT_FALSE (_oxli_wii_save_swap (stage.c_str (), data.c_str (),
                                         (data + ".oxli-old").c_str (), failing_rename, &error));
      ASSERT_NE (error, nullptr);
      EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED))
          << error->message;
      EXPECT_STREQ (error->message, c.message);
      // The staged copy and the set-aside folder must both be gone, with the old contents back
      // under data.
      EXPECT_EQ (snapshot (dir.path ()), (Tree{ { "52385045", "<dir>" },
                                                { "52385045/data", "<dir>" },
                                                { "52385045/data/paper.sav", "keep me" } }));
    }
}

TEST (WiiUnpack, SaveLeftSetApartIsKeptNotRemoved)
{
  /* A swap that could neither move the new save in nor the old one back
   * leaves the old one set apart as the only copy. */
  OxliTempDir dir;
  std::string data = dir.file ("52385045/data");
  std::string stage = data + ".oxli-new";
  std::string old = data + ".oxli-old";
  oxli_test_write_file (old + "/paper.sav", "only copy");
  oxli_test_write_file (stage + "/paper.sav", "new");

  // Keeping the earlier save is reported as a warning, not as an error: the swap itself still
  // succeeds.
  OxliExpectLog kept ("oxli-wii-save", G_LOG_LEVEL_WARNING, "Kept an earlier Wii save");
  g_autoptr (GError) error = nullptr;
  ASSERT_TRUE (_oxli_wii_save_swap (stage.c_str (), data.c_str (), old.c_str (), g_rename, &error))
      << error->message;

  EXPECT_EQ (oxli_test_read_file (data + "/paper.sav"), "new");
  bool found = false;
  // The kept folder gets a further suffix after ".oxli-old-" that the test does not know, so it is
  // searched for by prefix, file name and contents.
  for (const auto &[path, contents] : snapshot (dir.path ()))
    found |= path.starts_with ("52385045/data.oxli-old-") && path.ends_with ("/paper.sav")
             && contents == "only copy";
  EXPECT_TRUE (found);
}
