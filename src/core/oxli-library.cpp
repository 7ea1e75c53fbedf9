// Installs a game: downloads it into its platform's folder, unpacks it when needed and picks the
// file an emulator should be given. oxli_library_install_async derives and checks all the names
// first, download_cb then either returns the downloaded file's path or hands the task to
// unpack_thread. That worker extracts into a hidden ".partial" folder, renames a lone file, swaps
// the folder into place and picks the launch file. InstallData travels with the GTask through all
// these steps, and progress from the worker goes back through idle sources on the task's context.
// Extraction and launch file choice can also be called alone, and block while they run.
#define G_LOG_DOMAIN "oxli-library"

#include "config.h"

#include "oxli-library.h"
#include "oxli-task-private.h"

#include <glib/gi18n-lib.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oxli-error.h"

namespace
{

constexpr gsize block_size = 65536;
/* About fifteen unpack reports a second reach the main loop. */
constexpr gint64 report_interval_usec = 66665;

// Suffixes in lower case, dot included; names are folded before they are compared with this and
// the other suffix tables.
constexpr const char *archive_suffixes[] = { ".zip", ".7z", ".rar" };

/* Platforms whose emulators read the archives themselves. */
constexpr const char *keep[] = {
  "arcade", "mame", "fbneo", "neogeoaes", "neogeomvs", "neo-geo",
  "cps1",   "cps2", "cps3",  "cave",      "naomi",     "atomiswave",
};

/* Launch preference by suffix: a playlist, then the sheets and images that
 * name the other files of a disc, then disc images. */
constexpr const char *order[]
    = { ".m3u", ".cue", ".gdi", ".ccd", ".chd", ".iso", ".cso", ".pbp", ".rvz" };

// Files that merely accompany a game. They get rank_extra and are dropped from the candidates, so
// they are not launched and do not count when a lone file is looked for.
constexpr const char *extras[] = {
  ".txt", ".nfo", ".diz", ".pdf",  ".url", ".htm", ".html", ".xml",    ".md",  ".jpg", ".jpeg",
  ".png", ".gif", ".bmp", ".webp", ".sfv", ".md5", ".sha1", ".sha256", ".crc", ".dat", ".log",
};

// Ranks below these two are positions in the order table, 0 for ".m3u" up to 8 for ".rvz", so the
// table must stay shorter than 100 entries for the comparison to hold.
constexpr int rank_other = 100;
constexpr int rank_extra = 200;

// One file found in a game's folder, with what the sort in launch_candidates compares.
struct Candidate
{
  std::string path;
  gint64 size;
  int rank;
};

// State of one install, owned by its GTask as task data. unpack_dir is NULL when the download is
// itself the game, and download_cb decides by that. game_stem is set only for a single-file game
// that came as an archive. progress_data belongs to the caller and is not freed here.
struct InstallData
{
  OxliRom *rom;
  GFile *target;
  GFile *unpack_dir;
  char *game_stem;
  OxliInstallProgressFunc progress;
  gpointer progress_data;
  // Monotonic time of the last report passed on, 0 before the first. Only the worker thread
  // touches it, so it needs no lock.
  gint64 last_report;
};

void
install_data_free (InstallData *data)
{
  g_clear_object (&data->rom);
  g_clear_object (&data->target);
  g_clear_object (&data->unpack_dir);
  g_free (data->game_stem);
  g_free (data);
}

// One progress report on its way from the worker to the task's context. The reference to the task
// keeps InstallData alive until the report is delivered or dropped.
struct UnpackReport
{
  GTask *task;
  gint64 current;
  gint64 total;
};

void
unpack_report_free (UnpackReport *report)
{
  g_object_unref (report->task);
  g_free (report);
}

// Returns the position of the first suffix that ends the name, or -1. For the order table this
// position is the launch rank; for the others only the sign matters. The name must already be in
// lower case.
template <size_t N>
int
suffix_index (const std::string &lower_name, const char *const (&suffixes)[N])
{
  for (size_t i = 0; i < N; i++)
    if (g_str_has_suffix (lower_name.c_str (), suffixes[i]))
      return static_cast<int> (i);
  return -1;
}

// Folds ASCII letters only, so the result does not depend on the locale.
std::string
lower (const char *text)
{
  g_autofree char *folded = g_ascii_strdown (text, -1);
  return folded;
}

/* A name that stays one entry inside its folder. */
bool
is_plain_name (const char *name)
{
  return name != nullptr && *name != '\0' && strcmp (name, ".") != 0 && strcmp (name, "..") != 0
         && strchr (name, '/') == nullptr;
}

// True only for a direct child: the folder itself or something deeper does not count.
bool
is_child_of (GFile *file, GFile *folder)
{
  g_autoptr (GFile) parent = g_file_get_parent (file);
  return parent != nullptr && g_file_equal (parent, folder);
}

/* Removes @file and, when it is a folder (not a link to one), everything
 * in it. Errors are ignored: what cannot be removed stays. */
void
remove_tree (GFile *file)
{
  // A link to a folder is reported as a link here, so only the link is deleted and its destination
  // is left alone. For a missing file the type is unknown and the delete below fails quietly,
  // which lets callers clear a path without checking it first.
  GFileType type = g_file_query_file_type (file, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr);
  if (type == G_FILE_TYPE_DIRECTORY)
    {
      g_autoptr (GFileEnumerator) children
          = g_file_enumerate_children (file, G_FILE_ATTRIBUTE_STANDARD_NAME,
                                       G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
      while (children != nullptr)
        {
          // Both belong to the enumerator and hold only until the next round, so they are not
          // freed here.
          GFileInfo *info = nullptr;
          GFile *child = nullptr;
          if (!g_file_enumerator_iterate (children, &info, &child, nullptr, nullptr)
              || child == nullptr)
            break;
          remove_tree (child);
        }
    }
  // Comes after the children, since a folder can be deleted only once it is empty.
  g_file_delete (file, nullptr, nullptr);
}

// Appends the regular files of a folder and of two levels of folders below it, unsorted and with
// extras included. A folder that cannot be read adds nothing.
void
collect (GFile *folder, int depth, std::vector<Candidate> &out)
{
  g_autoptr (GFileEnumerator) children = g_file_enumerate_children (
      folder,
      G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE
                                     "," G_FILE_ATTRIBUTE_STANDARD_SIZE,
      G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
  while (children != nullptr)
    {
      GFileInfo *info = nullptr;
      GFile *child = nullptr;
      if (!g_file_enumerator_iterate (children, &info, &child, nullptr, nullptr) || info == nullptr)
        break;
      GFileType type = g_file_info_get_file_type (info);
      if (type == G_FILE_TYPE_DIRECTORY)
        {
          // The starting folder has depth 0, so "a/b/game.cue" is found but "a/b/c/game.cue" is
          // not.
          if (depth < 2)
            collect (child, depth + 1, out);
          continue;
        }
      // Links are not followed, so a launch file is a real file inside the game's folder.
      if (type != G_FILE_TYPE_REGULAR)
        continue;

      const char *name = g_file_info_get_name (info);
      std::string lower_name = lower (name);
      int rank = suffix_index (lower_name, order);
      // The order table is asked first, so a hidden ".x.cue" still ranks 1, while a hidden file
      // without such a suffix is an extra.
      if (rank < 0)
        rank = (name[0] == '.' || suffix_index (lower_name, extras) >= 0) ? rank_extra : rank_other;
      g_autofree char *path = g_file_get_path (child);
      out.push_back ({ path, g_file_info_get_size (info), rank });
    }
}

/* The files of @folder that could be launched, best first. */
std::vector<Candidate>
launch_candidates (GFile *folder)
{
  std::vector<Candidate> candidates;
  collect (folder, 0, candidates);
  // Rank decides first, so a "game.cue" of 1 KB (rank 1) comes before its "game.bin" of 600 MB
  // (rank 100). Among equals the larger file wins, as the game is likelier than a small companion.
  // The path settles what is left, so the result does not hang on the order in which the folder
  // was listed.
  std::sort (candidates.begin (), candidates.end (), [] (const Candidate &a, const Candidate &b) {
    if (a.rank != b.rank)
      return a.rank < b.rank;
    if (a.size != b.size)
      return a.size > b.size;
    return a.path < b.path;
  });
  std::erase_if (candidates, [] (const Candidate &c) { return c.rank == rank_extra; });
  return candidates;
}

/* Extraction */

/* Formats games come in and the filters libarchive decodes itself: a
 * filter that would run an outside program is never offered. */
void
support_game_formats (struct archive *archive)
{
  archive_read_support_format_zip (archive);
  archive_read_support_format_7zip (archive);
  archive_read_support_format_rar (archive);
  archive_read_support_format_rar5 (archive);
  archive_read_support_format_tar (archive);

  using Support = int (*) (struct archive *);
  constexpr Support filters[] = {
    archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
    archive_read_support_filter_xz,   archive_read_support_filter_lzma,
    archive_read_support_filter_lzip, archive_read_support_filter_zstd,
    archive_read_support_filter_lz4,  archive_read_support_filter_compress,
  };
  for (Support filter : filters)
    {
      /* ARCHIVE_WARN says the filter would use an outside program. */
      struct archive *probe = archive_read_new ();
      // The filter is tried on a throwaway reader because adding it is the only way to learn how
      // it works, and the real reader must not get one that starts a program.
      bool built_in = filter (probe) == ARCHIVE_OK;
      archive_read_free (probe);
      if (built_in)
        filter (archive);
    }
}

/* The components of an entry path, or nothing when it is absent, empty,
 * absolute or climbs out with "..". */
std::optional<std::vector<std::string>>
split_entry_path (const char *path)
{
  // An entry path such as "/a" would otherwise lose its empty first part below and pass for "a".
  if (path == nullptr || *path == '\0' || path[0] == '/')
    return std::nullopt;
  std::vector<std::string> parts;
  g_auto (GStrv) split = g_strsplit (path, "/", -1);
  for (char **part = split; *part; part++)
    {
      // Any ".." refuses the whole path, even one like "a/../b" that would stay inside.
      if (strcmp (*part, "..") == 0)
        return std::nullopt;
      // Empty and "." parts are dropped: "./disc//a.bin" gives "disc" and "a.bin". A path like
      // "./" gives an empty list, which stands for the root folder itself.
      if (**part != '\0' && strcmp (*part, ".") != 0)
        parts.emplace_back (*part);
    }
  return parts;
}

/* File descriptors closed when they go out of scope. */
struct Fd
{
  int fd = -1;

  Fd () = default;
  explicit Fd (int value) : fd (value) {}
  Fd (const Fd &) = delete;
  Fd &operator= (const Fd &) = delete;
  ~Fd () { reset (-1); }

  // Closes what is held before taking over the new descriptor; -1 just closes.
  void reset (int value)
  {
    if (fd >= 0)
      close (fd);
    fd = value;
  }
};

/* Entries are written below the folder one component at a time with the
 * *at calls and O_NOFOLLOW, so that no link, planted or not, is ever
 * followed out of it. (libarchive's own disk writer would do the same, but
 * it resets the umask of the whole process for a moment, which is no
 * thing to do on a worker thread.) */
class EntryWriter
{
public:
  // The root descriptor is borrowed: it must stay open as long as the writer is used, and the
  // writer does not close it.
  explicit EntryWriter (int root) : root_ (root) {}

  /* Opens the folder made of the first @n @parts, making what is missing. */
  int open_folder (const std::vector<std::string> &parts, size_t n)
  {
    // Works on a duplicate, since each step of the walk closes the folder it leaves and the root
    // must stay open for the next entry. With n equal to 0 the duplicate itself is returned.
    Fd folder (fcntl (root_, F_DUPFD_CLOEXEC, 0));
    for (size_t i = 0; i < n && folder.fd >= 0; i++)
      {
        // An existing name is accepted here whatever it is; the openat below then fails if it is a
        // link or not a folder.
        if (mkdirat (folder.fd, parts[i].c_str (), 0755) != 0 && errno != EEXIST)
          return -1;
        // The openat runs before reset closes the parent, so the parent is still open when it is
        // needed.
        folder.reset (
            openat (folder.fd, parts[i].c_str (), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      }
    // Takes the descriptor out of its holder so that it survives the return; the caller must close
    // it.
    int fd = folder.fd;
    folder.fd = -1;
    return fd;
  }

  /* Creates the file at @parts afresh, replacing a file of that name. */
  int create_file (const std::vector<std::string> &parts, mode_t mode)
  {
    // Opens all but the last part. The list must not be empty, or the size minus one would wrap
    // around; oxli_library_extract refuses such file entries beforehand.
    Fd folder (open_folder (parts, parts.size () - 1));
    if (folder.fd < 0)
      return -1;
    const char *name = parts.back ().c_str ();
    // Removing the old name first lets O_EXCL below insist on a brand new file, so nothing is
    // written through an existing link. When an archive names a file twice, the later entry wins.
    // A folder of that name cannot be removed this way and the call fails.
    if (unlinkat (folder.fd, name, 0) != 0 && errno != ENOENT)
      return -1;
    return openat (folder.fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  }

private:
  int root_;
};

// Writes at an explicit offset, because archive blocks may leave gaps for sparse files. pwrite may
// store less than asked, so the loop moves on by what was written: 4096 of 10000 bytes leaves 5904
// to write at offset + 4096.
bool
write_all_at (int fd, const char *data, size_t size, gint64 offset)
{
  while (size > 0)
    {
      ssize_t written = pwrite (fd, data, size, offset);
      if (written < 0)
        {
          if (errno == EINTR)
            continue;
          return false;
        }
      data += written;
      size -= written;
      offset += written;
    }
  return true;
}

void
set_write_error (GError **error, int errsv, const char *folder, const char *entry)
{
  g_set_error (error, G_IO_ERROR, g_io_error_from_errno (errsv), _ ("Could not write %s/%s: %s"),
               folder, entry, g_strerror (errsv));
}

struct ArchiveReader
{
  struct archive *archive = archive_read_new ();

  ~ArchiveReader () { archive_read_free (archive); }
};

} // namespace

// Unpacks entry by entry and stops at the first error. What was already written then stays in the
// folder, and clearing it is left to the caller, as unpack_thread does.
gboolean
oxli_library_extract (GFile *archive_file, GFile *folder, OxliProgressFunc progress,
                      gpointer progress_data, GCancellable *cancellable, GError **error)
{
  g_return_val_if_fail (G_IS_FILE (archive_file), FALSE);
  g_return_val_if_fail (G_IS_FILE (folder), FALSE);

  g_autoptr (GFileInfo) info = g_file_query_info (archive_file, G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                                  G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  // An unknown size only affects the progress reports, so a failed query does not stop the
  // extraction.
  gint64 total = info ? g_file_info_get_size (info) : -1;

  ArchiveReader reader;
  struct archive *in = reader.archive;
  support_game_formats (in);
  g_autofree char *archive_path = g_file_get_path (archive_file);
  if (archive_path == nullptr
      || archive_read_open_filename (in, archive_path, block_size) != ARCHIVE_OK)
    {
      g_set_error (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                   _ ("Could not open the downloaded archive: %s"),
                   archive_path ? archive_error_string (in) : _ ("not a local file"));
      return FALSE;
    }

  g_autofree char *folder_path = g_file_get_path (folder);
  Fd root;
  if (folder_path != nullptr && g_mkdir_with_parents (folder_path, 0755) == 0)
    root.reset (open (folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0)
    {
      // Without a local path no system call has set errno, so a code is supplied for the message.
      int errsv = folder_path ? errno : ENOENT;
      g_set_error (error, G_IO_ERROR, g_io_error_from_errno (errsv), _ ("Could not create %s: %s"),
                   folder_path ? folder_path : "", g_strerror (errsv));
      return FALSE;
    }
  EntryWriter writer (root.fd);

  gint64 reported = 0;
  auto report = [&] () {
    if (progress == nullptr)
      return;
    // Counts bytes consumed from the archive file, not bytes unpacked, so that it compares with
    // the total, which is the archive's size. It is capped at the total and never goes back from
    // one report to the next.
    gint64 done = archive_filter_bytes (in, -1);
    if (total > 0)
      done = std::min (done, total);
    reported = std::max (reported, done);
    progress (reported, total, progress_data);
  };

  for (;;)
    {
      struct archive_entry *entry = nullptr;
      int status = archive_read_next_header (in, &entry);
      if (status == ARCHIVE_EOF)
        return TRUE;
      // A warning still comes with a usable entry, so only worse results end the extraction.
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
        {
          g_set_error (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE, _ ("The archive is damaged: %s"),
                       archive_error_string (in));
          return FALSE;
        }
      // Checked once per entry: after a cancel, the entry being written is finished first.
      if (g_cancellable_set_error_if_cancelled (cancellable, error))
        return FALSE;

      const char *path = archive_entry_pathname (entry);
      std::optional<std::vector<std::string>> parts = split_entry_path (path);
      bool is_folder = archive_entry_filetype (entry) == AE_IFDIR;
      // A hard link can carry the type of a regular file, so the link fields have to be checked as
      // well.
      bool is_file = archive_entry_filetype (entry) == AE_IFREG
                     && archive_entry_hardlink (entry) == nullptr
                     && archive_entry_symlink (entry) == nullptr;
      // Runs before links are skipped, so a bad path fails the archive whatever kind of entry it
      // has. An empty list is fine for a folder, being the root, but a file needs a name.
      if (!parts || (is_file && parts->empty ()))
        {
          g_set_error (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                       _ ("The archive holds an unsafe path: %s"), path ? path : "(none)");
          return FALSE;
        }
      if (!is_folder && !is_file)
        continue; /* links, devices and pipes are never made */

      if (is_folder)
        {
          // Opened only to make the folder and its parents; the descriptor closes at the end of
          // the block.
          Fd made (writer.open_folder (*parts, parts->size ()));
          if (made.fd < 0)
            {
              set_write_error (error, errno, folder_path, path);
              return FALSE;
            }
          continue;
        }

      /* The archive's owners and special bits are no business of ours. */
      mode_t mode = (archive_entry_perm (entry) & 0111) ? 0755 : 0644;
      Fd file (writer.create_file (*parts, mode));
      if (file.fd < 0)
        {
          set_write_error (error, errno, folder_path, path);
          return FALSE;
        }
      // Highest offset written so far, compared with the declared size after the loop.
      gint64 end = 0;
      for (;;)
        {
          const void *buffer = nullptr;
          size_t size = 0;
          la_int64_t offset = 0;
          int read = archive_read_data_block (in, &buffer, &size, &offset);
          if (read == ARCHIVE_EOF)
            break;
          // libarchive's codes are negative and fall with severity, so this catches failures and
          // lets warnings through with their data.
          if (read < ARCHIVE_WARN)
            {
              g_set_error (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                           _ ("The archive is damaged: %s"), archive_error_string (in));
              return FALSE;
            }
          if (!write_all_at (file.fd, static_cast<const char *> (buffer), size, offset))
            {
              set_write_error (error, errno, folder_path, path);
              return FALSE;
            }
          end = std::max<gint64> (end, offset + size);
          report ();
        }
      /* A sparse file may end in a hole. */
      if (archive_entry_size_is_set (entry) && archive_entry_size (entry) > end
          && ftruncate (file.fd, archive_entry_size (entry)) != 0)
        {
          set_write_error (error, errno, folder_path, path);
          return FALSE;
        }
      // Closed by hand because close can report a write that failed late, which the destructor
      // would ignore. The holder is emptied first so that the descriptor is not closed twice.
      int fd = file.fd;
      file.fd = -1;
      if (close (fd) != 0)
        {
          set_write_error (error, errno, folder_path, path);
          return FALSE;
        }
    }
}

// Returns a new string for the caller to free, or NULL with the error set when the folder has no
// file besides extras.
char *
oxli_library_pick_launch_file (GFile *folder, GError **error)
{
  g_return_val_if_fail (G_IS_FILE (folder), nullptr);
  std::vector<Candidate> candidates = launch_candidates (folder);
  if (candidates.empty ())
    {
      g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                           _ ("The downloaded game holds no files"));
      return nullptr;
    }
  return g_strdup (candidates.front ().path.c_str ());
}

// Goes by the name alone and ignores case: "Game.ZIP" counts. A ".tar.gz" does not, though the
// extraction could read one.
gboolean
oxli_library_is_archive_name (const char *name)
{
  return name != nullptr && suffix_index (lower (name), archive_suffixes) >= 0;
}

gboolean
oxli_platform_keeps_archives (const char *platform_slug)
{
  if (platform_slug == nullptr)
    return FALSE;
  return std::any_of (std::begin (keep), std::end (keep), [platform_slug] (const char *slug) {
    return strcmp (slug, platform_slug) == 0;
  });
}

// A slug that is missing, empty, "." or "..", or that holds a slash falls back to the folder
// "other", so the result stays directly below the games folder. The folder is not created here.
GFile *
oxli_library_platform_dir (GFile *games_dir, OxliRom *rom)
{
  g_return_val_if_fail (G_IS_FILE (games_dir), nullptr);
  g_return_val_if_fail (OXLI_IS_ROM (rom), nullptr);
  const char *slug = oxli_rom_get_platform_fs_slug (rom);
  return g_file_get_child (games_dir, is_plain_name (slug) ? slug : "other");
}

/* Install */

namespace
{

// Runs on the task's context. The progress function is known to be set, since throttle_report
// queues nothing without one.
gboolean
deliver_report (gpointer user_data)
{
  auto *report = static_cast<UnpackReport *> (user_data);
  auto *data = static_cast<InstallData *> (g_task_get_task_data (report->task));
  /* Nothing reaches the caller once it has the result. */
  if (!g_task_get_completed (report->task))
    data->progress (OXLI_INSTALL_UNPACKING, report->current, report->total, data->progress_data);
  return G_SOURCE_REMOVE;
}

/* Worker side: passes on at most one report per interval. */
void
throttle_report (gint64 current, gint64 total, gpointer user_data)
{
  auto *task = G_TASK (user_data);
  auto *data = static_cast<InstallData *> (g_task_get_task_data (task));
  if (data->progress == nullptr)
    return;
  gint64 now = g_get_monotonic_time ();
  // The first report passes at once. One that comes too early is dropped, not kept for later, so
  // the last one delivered may fall short of the total.
  if (data->last_report != 0 && now - data->last_report <= report_interval_usec)
    return;
  data->last_report = now;

  auto *report = g_new0 (UnpackReport, 1);
  report->task = G_TASK (g_object_ref (task));
  report->current = current;
  report->total = total;
  g_autoptr (GSource) source = g_idle_source_new ();
  // An idle source has a lower priority by default; with the task's own, reports are not held back
  // behind the task's result, after which they would be dropped.
  g_source_set_priority (source, g_task_get_priority (task));
  g_source_set_callback (source, deliver_report, report, OXLI_DESTROY (unpack_report_free));
  g_source_set_static_name (source, "[oxli] install progress");
  g_source_attach (source, g_task_get_context (task));
}

// From the last dot on, dot included: "a.b.chd" gives ".chd", and a name without a dot gives an
// empty string.
std::string
extension_of (const std::string &name)
{
  size_t dot = name.rfind ('.');
  return dot == std::string::npos ? std::string () : name.substr (dot);
}

/* A game of one file takes the name the library knows it by. */
void
rename_lone_file (GFile *folder, const char *stem)
{
  // Extras do not count, so "rom.gba" next to "readme.txt" is still a lone file. With the stem
  // "Game (USA)" it becomes "Game (USA).gba". With several candidates nothing is renamed, as a
  // sheet may name the others.
  std::vector<Candidate> candidates = launch_candidates (folder);
  if (candidates.size () != 1)
    return;
  g_autoptr (GFile) file = g_file_new_for_path (candidates.front ().path.c_str ());
  g_autofree char *name = g_file_get_basename (file);
  std::string new_name = std::string (stem) + extension_of (name);
  if (new_name == name)
    return;
  g_autoptr (GFile) parent = g_file_get_parent (file);
  g_autoptr (GFile) renamed = g_file_get_child (parent, new_name.c_str ());
  // Without the overwrite flag an existing file of the new name is kept and the move fails. That
  // is only logged, because the game works under its old name too.
  if (!g_file_move (file, renamed,
                    static_cast<GFileCopyFlags> (G_FILE_COPY_NOFOLLOW_SYMLINKS
                                                 | G_FILE_COPY_NO_FALLBACK_FOR_MOVE),
                    nullptr, nullptr, nullptr, nullptr))
    g_debug ("Could not rename %s to %s", name, new_name.c_str ());
}

// Runs on a worker thread. The final folder is left untouched until the extraction has succeeded,
// and each path ends in exactly one return on the task, which takes over the error or the result.
void
unpack_thread (GTask *task, gpointer, gpointer task_data, GCancellable *cancellable)
{
  auto *data = static_cast<InstallData *> (task_data);
  g_autoptr (GFile) platform_dir = g_file_get_parent (data->unpack_dir);
  g_autofree char *final_name = g_file_get_basename (data->unpack_dir);
  // A sibling of the final folder, so that the swap below can be a plain rename: "Foo" is unpacked
  // in ".Foo.partial".
  g_autofree char *partial_name = g_strconcat (".", final_name, ".partial", nullptr);
  g_autoptr (GFile) partial = g_file_get_child (platform_dir, partial_name);
  g_assert (is_child_of (partial, platform_dir));

  // An interrupted install may have left this folder behind, and its files would mix with the new
  // ones.
  remove_tree (partial);
  GError *error = nullptr;
  if (!oxli_library_extract (data->target, partial, throttle_report, task, cancellable, &error))
    {
      remove_tree (partial);
      g_file_delete (data->target, nullptr, nullptr);
      g_task_return_error (task, error);
      return;
    }
  g_file_delete (data->target, nullptr, nullptr);

  // Done before the swap, so the launch file picked at the end already has its final name.
  if (data->game_stem != nullptr && *data->game_stem != '\0')
    rename_lone_file (partial, data->game_stem);

  // The move does not replace an existing folder, so an earlier install has to go first.
  remove_tree (data->unpack_dir);
  if (!g_file_move (partial, data->unpack_dir,
                    static_cast<GFileCopyFlags> (G_FILE_COPY_NOFOLLOW_SYMLINKS
                                                 | G_FILE_COPY_NO_FALLBACK_FOR_MOVE),
                    nullptr, nullptr, nullptr, &error))
    {
      remove_tree (partial);
      g_task_return_error (task, error);
      return;
    }

  // Picked only after the swap, because the path returned must lie in the final folder and not in
  // the partial one.
  char *launch = oxli_library_pick_launch_file (data->unpack_dir, &error);
  if (launch == nullptr)
    g_task_return_error (task, error);
  else
    g_task_return_pointer (task, launch, g_free);
}

// Adds the stage to the client's report. It is passed to the client only when the caller gave a
// progress function, so there is no check here.
void
download_progress (gint64 received, gint64 total, gpointer user_data)
{
  auto *data = static_cast<InstallData *> (user_data);
  data->progress (OXLI_INSTALL_DOWNLOADING, received, total, data->progress_data);
}

void
download_cb (GObject *source, GAsyncResult *result, gpointer user_data)
{
  // Takes over the reference that oxli_library_install_async gave away when it started the
  // download.
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *data = static_cast<InstallData *> (g_task_get_task_data (task));

  GError *error = nullptr;
  if (!oxli_client_download_rom_finish (OXLI_CLIENT (source), result, &error))
    {
      g_task_return_error (task, error);
      return;
    }
  if (data->unpack_dir == nullptr)
    {
      g_task_return_pointer (task, g_file_get_path (data->target), g_free);
      return;
    }

  // Announces the new stage at once, with an unknown total, before the worker has opened the
  // archive.
  if (data->progress != nullptr)
    data->progress (OXLI_INSTALL_UNPACKING, 0, -1, data->progress_data);
  g_task_run_in_thread (task, unpack_thread);
}

} // namespace

void
oxli_library_install_async (OxliClient *client, OxliRom *rom, GFile *games_dir,
                            OxliInstallProgressFunc progress, gpointer progress_data,
                            GCancellable *cancellable, GAsyncReadyCallback callback,
                            gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (client));
  g_return_if_fail (OXLI_IS_ROM (rom));
  g_return_if_fail (G_IS_FILE (games_dir));

  g_autoptr (GTask) task = _oxli_task_new (nullptr, OXLI_TASK_TAG (oxli_library_install_async),
                                           cancellable, callback, user_data);
  /* An install that got as far as swapping its folder in has happened. */
  g_task_set_check_cancellable (task, FALSE);

  auto *data = g_new0 (InstallData, 1);
  data->rom = OXLI_ROM (g_object_ref (rom));
  data->progress = progress;
  data->progress_data = progress_data;
  // From here the task frees the data, so the early return below needs no cleanup of its own.
  g_task_set_task_data (task, data, OXLI_DESTROY (install_data_free));

  const char *name = oxli_rom_get_fs_name (rom);
  g_autoptr (GFile) platform_dir = oxli_library_platform_dir (games_dir, rom);
  std::string stem;
  bool unpack = false;
  std::string target_name;
  std::string folder_name;
  if (is_plain_name (name) && oxli_rom_is_multi_file (rom))
    {
      /* The server sends a game of several files as one zip. */
      target_name = std::string (".") + name + ".download.zip";
      folder_name = name;
      unpack = true;
    }
  else if (is_plain_name (name) && oxli_library_is_archive_name (name)
           && !oxli_platform_keeps_archives (oxli_rom_get_platform_slug (rom)))
    {
      // The suffix check guarantees a dot. "Foo.zip" is downloaded as ".Foo.zip.download" and
      // unpacked in "Foo"; the hidden name keeps the download apart from the finished game.
      stem = std::string (name, strrchr (name, '.') - name);
      target_name = std::string (".") + name + ".download";
      folder_name = stem;
      unpack = true;
    }
  else
    target_name = name ? name : "";

  /* Whatever the server calls a game, the install stays one entry of its
   * platform's folder, which stays one entry of the games folder: nothing
   * else is ever replaced or removed. */
  data->target = g_file_get_child (platform_dir, target_name.c_str ());
  if (unpack)
    data->unpack_dir = g_file_get_child (platform_dir, folder_name.c_str ());
  // The folder name needs its own check, since cutting the suffix can spoil a good name: ".zip"
  // leaves an empty stem and "...zip" leaves "..". This has to come before the download, as later
  // steps delete and replace these paths without asking again.
  if (!is_plain_name (name) || (unpack && !is_plain_name (folder_name.c_str ()))
      || !is_child_of (platform_dir, games_dir) || !is_child_of (data->target, platform_dir)
      || (unpack && !is_child_of (data->unpack_dir, platform_dir)))
    {
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                               _ ("The server gave this game an unusable file name"));
      return;
    }
  // Stays NULL for a game of several files, whose names must not change.
  if (!stem.empty ())
    data->game_stem = g_strdup (stem.c_str ());

  // The data is lent to the progress function and stays valid because the task, which owns it, is
  // held by the pending callback.
  oxli_client_download_rom_async (client, rom, data->target, progress ? download_progress : nullptr,
                                  data, cancellable, download_cb, g_steal_pointer (&task));
}

// Hands the path over to the caller, who frees it with g_free, or returns NULL with the error set.
char *
oxli_library_install_finish (GAsyncResult *result, GError **error)
{
  OXLI_TASK_CHECK_RETURN_VAL (result, nullptr, OXLI_TASK_TAG (oxli_library_install_async), nullptr);
  return static_cast<char *> (g_task_propagate_pointer (G_TASK (result), error));
}
