// Packs a Wii save folder into a zip with repeatable bytes, and unpacks such zips into a save
// folder. Packing hashes the folder first and compares the result with a note kept beside the zip,
// so an unchanged folder is not zipped again. Unpacking reads the zip twice: once to learn its
// folder layout and check the limits, once to write the files into a stage folder beside the live
// one. Only a completely written stage is swapped in by renames, and a swap that fails tries to
// put the old save back.
#define G_LOG_DOMAIN "oxli-wii-save"

#include "oxli-wii-save.h"
#include "oxli-wii-save-private.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oxli-error.h"

namespace
{

constexpr gsize read_block_size = 65536;

/* Every entry gets this time, 2000-01-01 00:00:00 UTC, so that the zip does
 * not change when only the files' times do. */
constexpr time_t entry_mtime = 946684800;

/* The same instant as a zip (MS-DOS) date and time. The zip writer turns the
 * time into local time, which would make the bytes depend on the time zone;
 * the finished zip gets these fields written over instead. */
constexpr guint16 entry_dos_date = ((2000 - 1980) << 9) | (1 << 5) | 1;
// Midnight packs to 0. The date above holds the years since 1980 from bit 9 up, the month from bit
// 5 and the day in the low five bits: 20 << 9 | 1 << 5 | 1 is 10273, or 0x2821.
constexpr guint16 entry_dos_time = 0;

struct ArchiveReadFree
{
  void operator() (struct archive *a) const { archive_read_free (a); }
};
struct ArchiveWriteFree
{
  void operator() (struct archive *a) const { archive_write_free (a); }
};
struct ArchiveEntryFree
{
  void operator() (struct archive_entry *e) const { archive_entry_free (e); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveReadFree>;
using ArchiveWriter = std::unique_ptr<struct archive, ArchiveWriteFree>;
using ArchiveEntry = std::unique_ptr<struct archive_entry, ArchiveEntryFree>;

/* Closes a file descriptor when it goes out of scope. */
class Fd
{
public:
  explicit Fd (int fd) : fd_ (fd) {}
  ~Fd ()
  {
    if (fd_ >= 0)
      close (fd_);
  }
  Fd (const Fd &) = delete;
  Fd &operator= (const Fd &) = delete;
  int get () const { return fd_; }
  /* Closes now, for writes whose close can fail. */
  int release_close ()
  {
    // The member is cleared first, so that the destructor does not close the same number again,
    // whatever close() returns.
    int fd = fd_;
    fd_ = -1;
    return close (fd);
  }

private:
  int fd_;
};

const char *
archive_text (struct archive *a)
{
  const char *text = archive_error_string (a);
  return text != nullptr ? text : "unknown error";
}

// @saved_errno is a parameter because calls between the failure and the report may change errno.
// @format needs exactly two %s, first for the display name and then for the reason. The FALSE
// result lets a caller report and return in one statement.
gboolean
set_errno_error (GError **error, int saved_errno, const char *format, const std::string &path)
{
  g_autofree char *display = g_filename_display_name (path.c_str ());
  g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved_errno), format, display,
               g_strerror (saved_errno));
  return FALSE;
}

gboolean
set_damaged (GError **error)
{
  g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT, "The save zip is damaged");
  return FALSE;
}

bool
is_code_char (char c)
{
  return g_ascii_isalnum (c);
}

// Looks only at the first OXLI_WII_CODE_LENGTH characters. A shorter string fails at its zero
// byte, so nothing behind it is read; a longer one passes, and a caller that cares has to check
// the end itself.
bool
is_valid_code (const char *code)
{
  if (code == nullptr)
    return false;
  for (int i = 0; i < OXLI_WII_CODE_LENGTH; i++)
    if (!is_code_char (code[i]))
      return false;
  return true;
}

std::string
join (const std::string &dir, std::string_view name)
{
  std::string path = dir;
  path += '/';
  path += name;
  return path;
}

/* Deletes @path and everything below it. Links are removed, never followed;
 * failures are ignored, the callers can do nothing better. */
void
remove_tree (const std::string &path)
{
  GStatBuf st;
  if (g_lstat (path.c_str (), &st) != 0)
    return;
  if (S_ISDIR (st.st_mode))
    {
      if (GDir *dir = g_dir_open (path.c_str (), 0, nullptr))
        {
          while (const char *name = g_dir_read_name (dir))
            remove_tree (join (path, name));
          g_dir_close (dir);
        }
      g_rmdir (path.c_str ());
    }
  else
    g_unlink (path.c_str ());
}

/* The relative paths of the regular files below @root, sorted by bytes.
 * Links are skipped so that a save folder cannot pull in files from
 * elsewhere. */
bool
collect_files (const std::string &root, const std::string &rel, std::vector<std::string> &out,
               GError **error)
{
  // @rel is empty in the outermost call and names the subfolder in the recursive ones; @out
  // collects across all of them. Empty folders add nothing, so neither the fingerprint nor the zip
  // records them.
  std::string dir_path = rel.empty () ? root : join (root, rel);
  GDir *dir = g_dir_open (dir_path.c_str (), 0, error);
  if (dir == nullptr)
    return false;
  bool ok = true;
  while (const char *name = g_dir_read_name (dir))
    {
      std::string child = rel.empty () ? std::string (name) : join (rel, name);
      std::string path = join (root, child);
      GStatBuf st;
      if (g_lstat (path.c_str (), &st) != 0)
        {
          ok = set_errno_error (error, errno, "Could not read %s: %s", path);
          break;
        }
      if (S_ISDIR (st.st_mode))
        {
          if (!collect_files (root, child, out, error))
            {
              ok = false;
              break;
            }
        }
      else if (S_ISREG (st.st_mode))
        out.push_back (std::move (child));
    }
  g_dir_close (dir);
  // The order in which a folder is read is not defined. Sorting once, in the outermost call, lets
  // equal folders give the same fingerprint and the same zip.
  if (ok && rel.empty ())
    std::sort (out.begin (), out.end ());
  return ok;
}

/* Opens a regular file for reading without following a link and without
 * blocking on anything that is not a regular file. */
int
open_regular (const std::string &path, guint64 *size, GError **error)
{
  int fd = g_open (path.c_str (), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0)
    {
      set_errno_error (error, errno, "Could not read %s: %s", path);
      return -1;
    }
  GStatBuf st;
  // Asks about the descriptor rather than the path, so the answer concerns the very file that will
  // be read, even if the path is replaced meanwhile.
  int stat_result = fstat (fd, &st);
  if (stat_result != 0 || !S_ISREG (st.st_mode))
    {
      int saved_errno = stat_result != 0 ? errno : EINVAL;
      close (fd);
      set_errno_error (error, saved_errno, "Could not read %s: %s", path);
      return -1;
    }
  *size = st.st_size;
  return fd;
}

/* Feeds @path's bytes to @consume block by block. */
template <typename Consume>
bool
read_blocks (int fd, const std::string &path, Consume consume, GError **error)
{
  std::vector<guchar> buffer (read_block_size);
  for (;;)
    {
      gssize n = read (fd, buffer.data (), buffer.size ());
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return set_errno_error (error, errno, "Could not read %s: %s", path);
      if (n == 0)
        return true;
      consume (buffer.data (), static_cast<gsize> (n));
    }
}

std::optional<std::string>
fingerprint (const std::string &data_dir, GError **error)
{
  std::vector<std::string> files;
  if (!collect_files (data_dir, "", files, error))
    return std::nullopt;

  g_autoptr (GChecksum) checksum = g_checksum_new (G_CHECKSUM_SHA256);
  for (const std::string &rel : files)
    {
      std::string path = join (data_dir, rel);
      guint64 size = 0;
      Fd fd (open_regular (path, &size, error));
      if (fd.get () < 0)
        return std::nullopt;
      // The header marks where each file begins: "a" holding "xy" feeds a, newline, 2, newline,
      // xy. Without it, moving bytes from the end of one file to the start of the next could leave
      // the hash unchanged.
      g_autofree char *header = g_strdup_printf ("%s\n%" G_GUINT64_FORMAT "\n", rel.c_str (), size);
      g_checksum_update (checksum, reinterpret_cast<const guchar *> (header), -1);
      if (!read_blocks (
              fd.get (), path,
              [&] (const guchar *data, gsize length) {
                g_checksum_update (checksum, data, length);
              },
              error))
        return std::nullopt;
    }
  return std::string (g_checksum_get_string (checksum));
}

std::string
note_path (const char *zip_path)
{
  return std::string (zip_path) + ".files";
}

// The note holds the fingerprint of the folder that the zip stands for. GLib replaces the file as
// a whole, so a reader finds the old note or the new one, not half of one.
gboolean
write_note (const char *zip_path, const std::string &print, GError **error)
{
  return g_file_set_contents_full (note_path (zip_path).c_str (), print.data (), print.size (),
                                   G_FILE_SET_CONTENTS_CONSISTENT, 0600, error);
}

guint16
get_u16 (const guint8 *p)
{
  return p[0] | (p[1] << 8);
}

guint32
get_u32 (const guint8 *p)
{
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<guint32> (p[3]) << 24);
}

void
put_u16 (guint8 *p, guint16 value)
{
  p[0] = value & 0xff;
  p[1] = value >> 8;
}

/* Writes the fixed entry date and time into every local and central header
 * of the zip in @buffer, found through its central directory. */
bool
fix_entry_times (guint8 *buffer, gsize length)
{
  constexpr gsize end_size = 22;
  if (length < end_size)
    return false;
  gsize end = length - end_size;
  // Searches backwards for the end record's signature, starting where the record lies when no
  // comment follows it. The test for 0 comes before the decrement because @end is unsigned.
  while (get_u32 (buffer + end) != 0x06054b50)
    {
      if (end == 0)
        return false;
      end--;
    }
  guint entries = get_u16 (buffer + end + 10);
  gsize pos = get_u32 (buffer + end + 16);
  for (guint i = 0; i < entries; i++)
    {
      if (pos + 46 > end || get_u32 (buffer + pos) != 0x02014b50)
        return false;
      put_u16 (buffer + pos + 12, entry_dos_time);
      put_u16 (buffer + pos + 14, entry_dos_date);
      // Each central header points to its local header, which holds a second copy of the time and
      // date, two bytes earlier in the record. Both copies need the fixed value for the bytes to
      // be repeatable.
      gsize local = get_u32 (buffer + pos + 42);
      if (local + 30 > length || get_u32 (buffer + local) != 0x04034b50)
        return false;
      put_u16 (buffer + local + 10, entry_dos_time);
      put_u16 (buffer + local + 12, entry_dos_date);
      // Name, extra field and comment follow the 46 fixed bytes, with their lengths at offsets 28,
      // 30 and 32. For the name "data/a" without the other two, the step is 46 + 6 = 52.
      pos += 46 + get_u16 (buffer + pos + 28) + get_u16 (buffer + pos + 30)
             + get_u16 (buffer + pos + 32);
    }
  return true;
}

/* The zip of @files, built in memory. */
std::optional<std::vector<guint8>>
build_zip (const std::string &data_dir, const std::vector<std::string> &files, GError **error)
{
  // An estimate: 1 MiB plus each file's size and 1024 bytes for its headers. Files of 1000 and
  // 5000 bytes give 1056624. The buffer does not grow; a zip that outgrows it makes libarchive
  // report an error.
  gsize capacity = 1048576;
  for (const std::string &rel : files)
    {
      GStatBuf st;
      if (g_lstat (join (data_dir, rel).c_str (), &st) == 0)
        capacity += st.st_size + 1024;
    }
  // Declared before the writer, as is @used, and thus destroyed after it: freeing an archive that
  // is still open, on an early return, can write to both.
  std::vector<guint8> buffer (capacity);
  size_t used = 0;

  ArchiveWriter zip (archive_write_new ());
  if (archive_write_set_format_zip (zip.get ()) != ARCHIVE_OK
      || archive_write_zip_set_compression_deflate (zip.get ()) != ARCHIVE_OK
      || archive_write_set_bytes_in_last_block (zip.get (), 1) != ARCHIVE_OK
      || archive_write_open_memory (zip.get (), buffer.data (), buffer.size (), &used)
             != ARCHIVE_OK)
    {
      g_set_error (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT, "Could not start a zip: %s",
                   archive_text (zip.get ()));
      return std::nullopt;
    }

  for (const std::string &rel : files)
    {
      std::string path = join (data_dir, rel);
      guint64 size = 0;
      Fd fd (open_regular (path, &size, error));
      if (fd.get () < 0)
        return std::nullopt;
      // The file is read whole before its entry starts, since the entry's size has to match the
      // bytes that follow and the file may have changed since fstat().
      std::vector<guint8> contents;
      contents.reserve (size);
      if (!read_blocks (
              fd.get (), path,
              [&] (const guchar *data, gsize n) {
                contents.insert (contents.end (), data, data + n);
              },
              error))
        return std::nullopt;

      ArchiveEntry entry (archive_entry_new ());
      archive_entry_set_pathname (entry.get (), ("data/" + rel).c_str ());
      archive_entry_set_filetype (entry.get (), AE_IFREG);
      archive_entry_set_perm (entry.get (), 0644);
      archive_entry_set_size (entry.get (), contents.size ());
      archive_entry_set_mtime (entry.get (), entry_mtime, 0);
      bool ok = archive_write_header (zip.get (), entry.get ()) >= ARCHIVE_WARN;
      for (gsize done = 0; ok && done < contents.size ();)
        {
          la_ssize_t n = archive_write_data (zip.get (), contents.data () + done,
                                             MIN (contents.size () - done, read_block_size));
          // Zero bytes taken counts as failure too, or the loop would not end. An empty file skips
          // the loop altogether.
          ok = n > 0;
          done += ok ? n : 0;
        }
      if (!ok)
        {
          g_set_error (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT, "Could not zip %s: %s",
                       rel.c_str (), archive_text (zip.get ()));
          return std::nullopt;
        }
    }

  // Closing writes the central directory, which fix_entry_times() walks, so the order matters;
  // after a failed close the times are not touched.
  if (archive_write_close (zip.get ()) != ARCHIVE_OK || !fix_entry_times (buffer.data (), used))
    {
      g_set_error (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT, "Could not finish the zip: %s",
                   archive_errno (zip.get ()) != 0 ? archive_text (zip.get ())
                                                   : "unexpected zip layout");
      return std::nullopt;
    }
  buffer.resize (used);
  return buffer;
}

bool
file_has_bytes (const char *path, const std::vector<guint8> &bytes)
{
  if (!g_file_test (path, G_FILE_TEST_IS_REGULAR))
    return false;
  g_autofree char *contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents (path, &contents, &length, nullptr))
    return false;
  return length == bytes.size () && memcmp (contents, bytes.data (), length) == 0;
}

/* What the first pass over a zip learnt about the names in it. */
struct ZipLayout
{
  bool has_data_layout = false;
  bool one_top_folder = true;
  // Taken from the first file's name together with its slash, for example "mysave/", so that
  // "mysave2/a" does not match. Empty when that file lies at the top.
  std::string top_folder;
};

/* The entry's name when it is a regular file with one, else nothing:
 * folders, links and devices are never unpacked. */
const char *
regular_entry_name (struct archive_entry *entry)
{
  if (archive_entry_filetype (entry) != AE_IFREG || archive_entry_hardlink (entry) != nullptr
      || archive_entry_symlink (entry) != nullptr)
    return nullptr;
  // The name belongs to the entry and has to be used before the next header is read. libarchive
  // gives NULL when it cannot convert the name to the locale's encoding; the UTF-8 form is tried
  // then.
  const char *name = archive_entry_pathname (entry);
  if (name == nullptr)
    name = archive_entry_pathname_utf8 (entry);
  return name != nullptr && *name != '\0' ? name : nullptr;
}

/* Moves to the next entry that is a regular file with a name; @name is
 * NULL at the end of the zip. A read error, or one entry more than any save
 * has, counts as damage. */
bool
next_regular_entry (struct archive *zip, guint &entries, struct archive_entry **entry,
                    const char **name, GError **error)
{
  for (;;)
    {
      int status = archive_read_next_header (zip, entry);
      if (status == ARCHIVE_EOF)
        {
          *name = nullptr;
          return true;
        }
      // The count goes up before the entry's kind is looked at, so folders and links use up the
      // limit too: entry 4096 still passes, entry 4097 is damage.
      if (status < ARCHIVE_WARN || ++entries > OXLI_WII_SAVE_MAX_ENTRIES)
        return set_damaged (error);
      *name = regular_entry_name (*entry);
      if (*name != nullptr)
        return true;
    }
}

// Only the zip format is registered, so other kinds of archive are refused. A reader moves forward
// only, which is why each pass opens its own. NULL means that @error is set.
ArchiveReader
open_zip (const char *zip_path, GError **error)
{
  ArchiveReader zip (archive_read_new ());
  archive_read_support_format_zip (zip.get ());
  if (archive_read_open_filename (zip.get (), zip_path, read_block_size) != ARCHIVE_OK)
    {
      g_set_error (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT, "Not a zip file: %s",
                   archive_text (zip.get ()));
      return nullptr;
    }
  return zip;
}

/* Reads every header to the end of the zip; the data are only skipped. A
 * zip with too many entries or too many bytes counts as damaged, so that
 * nothing is unpacked from it. */
bool
scan_layout (const char *zip_path, ZipLayout &layout, GError **error)
{
  ArchiveReader zip = open_zip (zip_path, error);
  if (!zip)
    return false;

  guint entries = 0;
  guint64 bytes = 0;
  bool first = true;
  for (;;)
    {
      struct archive_entry *entry = nullptr;
      const char *name = nullptr;
      if (!next_regular_entry (zip.get (), entries, &entry, &name, error))
        return false;
      if (name == nullptr)
        break;
      // Some zips state an entry's size only after its data. Those add nothing here and are held
      // to the limit by unpack_entry(), which counts the real bytes.
      if (archive_entry_size_is_set (entry))
        bytes += MAX (archive_entry_size (entry), 0);
      if (bytes > OXLI_WII_SAVE_MAX_BYTES)
        return set_damaged (error);

      std::string_view view (name);
      if (view.starts_with ("data/") || view.find ("/data/") != std::string_view::npos)
        layout.has_data_layout = true;
      size_t slash = view.find ('/');
      if (first)
        {
          first = false;
          if (slash != std::string_view::npos)
            layout.top_folder = view.substr (0, slash + 1);
        }
      if (slash == std::string_view::npos || layout.top_folder.empty ()
          || !view.starts_with (layout.top_folder))
        layout.one_top_folder = false;
    }
  // The flag starts as true and is cleared by the first name that does not fit, so a zip without
  // files has to clear it here.
  if (first)
    layout.one_top_folder = false;
  return true;
}

/* The position of the last "/data/" in @name that follows a title folder
 * (8 hexadecimal digits), or npos. */
size_t
title_data_folder (std::string_view name)
{
  // Walks from the last match towards the start. In "41424331/data/sub/data/x" the last "/data/"
  // follows "sub", which is refused; the one before it follows 8 hexadecimal digits, so the result
  // is 8. Stopping at 0 keeps pos - 1 from wrapping around.
  for (size_t pos = name.rfind ("/data/"); pos != std::string_view::npos && pos > 0;
       pos = name.rfind ("/data/", pos - 1))
    {
      size_t slash = name.rfind ('/', pos - 1);
      std::string_view folder = name.substr (slash == std::string_view::npos ? 0 : slash + 1);
      folder = folder.substr (0, folder.find ('/'));
      if (folder.size () == 2 * OXLI_WII_CODE_LENGTH
          && std::all_of (folder.begin (), folder.end (),
                          [] (char c) { return g_ascii_isxdigit (c); }))
        return pos;
    }
  return std::string_view::npos;
}

/* Where an entry lands inside the stage folder, or nothing when it must be
 * skipped: names that are absolute, climb with "..", or say nothing. */
std::optional<std::string>
target_name (std::string_view name, const ZipLayout &layout)
{
  std::string_view target;
  if (layout.has_data_layout)
    {
      /* A save may hold folders named "data" itself: only the data folder
       * of a title folder, or else the leading one, is where it begins. */
      size_t pos = title_data_folder (name);
      // Without a title folder a leading "data/" wins, and failing that the first "/data/":
      // "data/data/b" becomes "data/b", and "backup/data/a/data/b" becomes "a/data/b".
      if (pos == std::string_view::npos && !name.starts_with ("data/"))
        pos = name.find ("/data/");
      if (pos != std::string_view::npos)
        target = name.substr (pos + 6);
      else if (name.starts_with ("data/"))
        target = name.substr (5);
      else
        return std::nullopt;
    }
  else if (layout.one_top_folder)
    target = name.substr (layout.top_folder.size ());
  else
    target = name;

  if (target.empty () || target.front () == '/' || target.back () == '/')
    return std::nullopt;
  // Whole components are compared, so "a..b" is kept while "a/../b" is refused. After the last
  // component @start lies beyond the size, which ends the loop.
  for (size_t start = 0; start <= target.size ();)
    {
      size_t end = target.find ('/', start);
      if (end == std::string_view::npos)
        end = target.size ();
      std::string_view component = target.substr (start, end - start);
      if (component == "." || component == "..")
        return std::nullopt;
      start = end + 1;
    }
  return std::string (target);
}

/* Writes one entry's data to @path, block by block. @budget is what may
 * still be written of the whole zip. */
bool
unpack_entry (struct archive *zip, const std::string &path, guint64 &budget, GError **error)
{
  // Folder entries are skipped, so the folders have to be made from each file's own path.
  g_autofree char *parent = g_path_get_dirname (path.c_str ());
  if (g_mkdir_with_parents (parent, 0755) != 0)
    return set_errno_error (error, errno, "Could not create %s: %s", parent);

  // A name that occurs twice in the zip truncates the earlier file, so the last entry wins.
  Fd fd (g_open (path.c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get () < 0)
    return set_errno_error (error, errno, "Could not write %s: %s", path);

  std::vector<guint8> buffer (read_block_size);
  for (;;)
    {
      la_ssize_t n = archive_read_data (zip, buffer.data (), buffer.size ());
      if (n == 0)
        break;
      // Charged with the bytes that really come out, not with the sizes the headers state. All
      // entries share the budget through the reference, so many small files reach the limit just
      // as one large file does.
      if (n < 0 || static_cast<guint64> (n) > budget)
        return set_damaged (error);
      budget -= n;
      for (la_ssize_t done = 0; done < n;)
        {
          gssize written = write (fd.get (), buffer.data () + done, n - done);
          if (written < 0 && errno == EINTR)
            continue;
          if (written < 0)
            return set_errno_error (error, errno, "Could not write %s: %s", path);
          done += written;
        }
    }
  // Some file systems report a failed write only on close, so the result is checked here rather
  // than left to the destructor, which ignores it.
  if (fd.release_close () != 0)
    return set_errno_error (error, errno, "Could not write %s: %s", path);
  return true;
}

/* The second pass: every entry that has a place goes into @stage. Returns
 * the number of files written, or -1 with @error. */
int
unpack_into (const char *zip_path, const ZipLayout &layout, const std::string &stage,
             GError **error)
{
  ArchiveReader zip = open_zip (zip_path, error);
  if (!zip)
    return -1;

  int written = 0;
  guint entries = 0;
  guint64 budget = OXLI_WII_SAVE_MAX_BYTES;
  for (;;)
    {
      struct archive_entry *entry = nullptr;
      const char *name = nullptr;
      if (!next_regular_entry (zip.get (), entries, &entry, &name, error))
        return -1;
      if (name == nullptr)
        return written;
      std::optional<std::string> target = target_name (name, layout);
      if (!target)
        {
          g_debug ("Skipping %s in %s", name, zip_path);
          continue;
        }
      if (!unpack_entry (zip.get (), join (stage, *target), budget, error))
        return -1;
      written++;
    }
}

} // namespace

// The folder name spells the code's ASCII bytes, in upper case, as hexadecimal digits: "abc1"
// gives "41424331". An invalid code gives NULL. The caller frees the result.
char *
oxli_wii_code_to_title_dir (const char *code)
{
  if (!is_valid_code (code))
    return nullptr;
  return g_strdup_printf ("%02x%02x%02x%02x", g_ascii_toupper (code[0]), g_ascii_toupper (code[1]),
                          g_ascii_toupper (code[2]), g_ascii_toupper (code[3]));
}

// Turns "41424331" back into "ABC1". Bytes other than capitals and digits are refused, so
// "61424331" fails: 61 is a small a. @out_code is written only on success.
gboolean
oxli_wii_title_dir_to_code (const char *name, char out_code[OXLI_WII_CODE_LENGTH + 1])
{
  g_return_val_if_fail (out_code != NULL, FALSE);

  if (name == nullptr || strlen (name) != 2 * OXLI_WII_CODE_LENGTH)
    return FALSE;
  char code[OXLI_WII_CODE_LENGTH + 1] = {};
  for (int i = 0; i < OXLI_WII_CODE_LENGTH; i++)
    {
      int high = g_ascii_xdigit_value (name[2 * i]);
      int low = g_ascii_xdigit_value (name[2 * i + 1]);
      if (high < 0 || low < 0)
        return FALSE;
      char c = static_cast<char> (high << 4 | low);
      if (!g_ascii_isupper (c) && !g_ascii_isdigit (c))
        return FALSE;
      code[i] = c;
    }
  memcpy (out_code, code, sizeof code);
  return TRUE;
}

// Builds the path without creating anything. The location is hashed because a whole path cannot be
// one folder name; the same code in two locations thus gets two zips. Both strings are taken as
// they stand: "/x" and "/x/" differ, as do "abc1" and "ABC1".
char *
oxli_wii_save_zip_path (const char *location_path, const char *code)
{
  g_return_val_if_fail (location_path != NULL, NULL);
  /* The code names a file: anything but letters and digits could lead the
   * path elsewhere. */
  g_return_val_if_fail (is_valid_code (code) && code[OXLI_WII_CODE_LENGTH] == '\0', NULL);

  g_autofree char *key = g_compute_checksum_for_string (G_CHECKSUM_SHA1, location_path, -1);
  g_autofree char *name = g_strdup_printf ("%s.zip", code);
  return g_build_filename (g_get_user_cache_dir (), "oxli-desktop", "wii-saves", key, name,
                           nullptr);
}

// Records that the zip stands for the files now in @data_dir, without comparing the two. While the
// zip exists and the folder stays unchanged, oxli_wii_save_pack() then leaves the zip alone.
gboolean
oxli_wii_save_adopt (const char *zip_path, const char *data_dir, GError **error)
{
  g_return_val_if_fail (zip_path != NULL && data_dir != NULL, FALSE);

  std::optional<std::string> print = fingerprint (data_dir, error);
  return print && write_note (zip_path, *print, error);
}

gboolean
oxli_wii_save_pack (const char *data_dir, const char *zip_path, GError **error)
{
  g_return_val_if_fail (data_dir != NULL && zip_path != NULL, FALSE);

  // Taken before the files are read for the zip: if one changes in between, the note does not
  // match the changed folder, and the next pack builds again.
  std::optional<std::string> print = fingerprint (data_dir, error);
  if (!print)
    return FALSE;

  // A matching note is not enough by itself: when the zip has been deleted, it is built again.
  if (g_file_test (zip_path, G_FILE_TEST_IS_REGULAR))
    {
      g_autofree char *note = nullptr;
      if (g_file_get_contents (note_path (zip_path).c_str (), &note, nullptr, nullptr)
          && *print == note)
        return TRUE;
    }

  std::vector<std::string> files;
  if (!collect_files (data_dir, "", files, error))
    return FALSE;
  std::optional<std::vector<guint8>> zip = build_zip (data_dir, files, error);
  if (!zip)
    return FALSE;

  /* Rewriting the same bytes would only give the zip a new file time. */
  if (file_has_bytes (zip_path, *zip))
    return write_note (zip_path, *print, error);

  g_autofree char *folder = g_path_get_dirname (zip_path);
  if (g_mkdir_with_parents (folder, 0700) != 0)
    {
      int saved_errno = errno;
      g_autofree char *display = g_filename_display_name (folder);
      g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved_errno), "Could not create %s",
                   display);
      return FALSE;
    }
  if (!g_file_set_contents_full (zip_path, reinterpret_cast<const char *> (zip->data ()),
                                 zip->size (), G_FILE_SET_CONTENTS_CONSISTENT, 0600, error))
    return FALSE;
  // The note comes last, so none is written for a zip that could not be stored. After a stop
  // between the two, the next pack of the same folder finds equal bytes and writes just the note.
  return write_note (zip_path, *print, error);
}

// The stage folder is used up either way: it becomes @data_dir or, after a failure, is removed.
// All three folders have to be on one file system, since a rename does not cross to another;
// oxli_wii_save_unpack() makes them siblings.
gboolean
_oxli_wii_save_swap (const char *stage_dir, const char *data_dir, const char *old_dir,
                     OxliWiiRenameFunc rename_func, GError **error)
{
  g_return_val_if_fail (stage_dir != NULL && data_dir != NULL && old_dir != NULL, FALSE);
  g_return_val_if_fail (rename_func != NULL, FALSE);

  g_autofree char *parent = g_path_get_dirname (data_dir);
  if (g_mkdir_with_parents (parent, 0755) != 0)
    {
      int saved_errno = errno;
      remove_tree (stage_dir);
      g_autofree char *display = g_filename_display_name (parent);
      g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved_errno), "Could not create %s",
                   display);
      return FALSE;
    }

  /* A set-apart folder without a live folder beside it is what a swap that
   * could not put the old save back leaves: the only copy of that save. It
   * is kept under a name of its own rather than removed. */
  if (!g_file_test (data_dir, G_FILE_TEST_EXISTS) && g_file_test (old_dir, G_FILE_TEST_IS_DIR))
    {
      g_autoptr (GDateTime) now = g_date_time_new_now_local ();
      g_autofree char *stamp = g_date_time_format (now, "%Y%m%d-%H%M%S");
      g_autofree char *kept = g_strdup_printf ("%s-%s", old_dir, stamp);
      // A failure has to stop the swap here, because the removal of @old_dir below would delete
      // that only copy.
      if (rename_func (old_dir, kept) != 0)
        {
          int saved_errno = errno;
          remove_tree (stage_dir);
          g_autofree char *display = g_filename_display_name (old_dir);
          g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved_errno),
                       "An earlier save is still set apart in %s", display);
          return FALSE;
        }
      g_autofree char *display = g_filename_display_name (kept);
      g_warning ("Kept an earlier Wii save that was left set apart as %s", display);
    }

  remove_tree (old_dir);
  bool moved_aside = false;
  // A plain file in place of the folder is not moved aside; the rename of the stage folder onto it
  // then fails and is reported.
  if (g_file_test (data_dir, G_FILE_TEST_IS_DIR))
    {
      if (rename_func (data_dir, old_dir) != 0)
        {
          int saved_errno = errno;
          remove_tree (stage_dir);
          g_set_error_literal (error, G_IO_ERROR, g_io_error_from_errno (saved_errno),
                               "Could not move the old save aside");
          return FALSE;
        }
      moved_aside = true;
    }

  // Between the two renames @data_dir does not exist. If the stage folder cannot take its place,
  // the old save is moved back; should that fail as well, it stays in @old_dir, where the next
  // swap finds it and keeps it.
  if (rename_func (stage_dir, data_dir) != 0)
    {
      int saved_errno = errno;
      if (moved_aside)
        rename_func (old_dir, data_dir);
      remove_tree (stage_dir);
      g_set_error_literal (error, G_IO_ERROR, g_io_error_from_errno (saved_errno),
                           "Could not put the save in place");
      return FALSE;
    }
  remove_tree (old_dir);
  return TRUE;
}

gboolean
oxli_wii_save_unpack (const char *zip_path, const char *data_dir, GError **error)
{
  g_return_val_if_fail (zip_path != NULL && data_dir != NULL, FALSE);

  /* "data/" would put the stage folder inside the folder it replaces. */
  g_autofree char *canonical = g_canonicalize_filename (data_dir, nullptr);
  // A @data_dir of "/x/data/" gives "/x/data.oxli-new" and "/x/data.oxli-old", in the same parent
  // folder as the live one.
  std::string data (canonical);
  std::string stage = data + ".oxli-new";
  std::string old = data + ".oxli-old";

  ZipLayout layout;
  // Runs before anything on disk is changed, so a zip that is refused here leaves everything as it
  // was.
  if (!scan_layout (zip_path, layout, error))
    return FALSE;

  // An unpacking that was cut short may have left files here, and they would be swapped in
  // together with the new ones.
  remove_tree (stage);
  if (g_mkdir_with_parents (stage.c_str (), 0755) != 0)
    {
      int saved_errno = errno;
      g_autofree char *display = g_filename_display_name (stage.c_str ());
      g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved_errno), "Could not create %s",
                   display);
      return FALSE;
    }

  int written = unpack_into (zip_path, layout, stage, error);
  // -1 comes with @error set and 0 does not, so the message for a zip without usable files is made
  // here. The live save is still untouched at this point.
  if (written <= 0)
    {
      remove_tree (stage);
      if (written == 0)
        g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
                             "The save zip holds no files");
      return FALSE;
    }
  return _oxli_wii_save_swap (stage.c_str (), data.c_str (), old.c_str (), g_rename, error);
}
