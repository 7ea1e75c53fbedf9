/* Figures for the save scanner:
 *
 *   bench-scanner [FILES] [TOTAL-MIB]
 *
 * writes FILES (10000) save files of TOTAL-MIB (1024) MiB together into a
 * RetroArch-style save folder with per-core sub-folders, then times a first
 * scan (every file hashed) beside md5sum over the same files, and a rescan
 * with the hash cache of the first, which should read no file at all. */

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "oxli-scanner.h"
#include "oxli-sync-store.h"
#include "oxli-task-private.h"

namespace
{

// Files are dealt out over these ten folders in turn, so 10000 files give 1000 in each. The
// clean-up at the end of main walks the same list, so a folder added here is also removed there.
const char *core_dirs[]
    = { "Snes9x",        "mGBA",    "Gambatte", "Genesis Plus GX", "Mupen64Plus-Next",
        "Beetle PSX HW", "melonDS", "PPSSPP",   "FCEUmm",          "Flycast" };

// Sorts its own copy, so the caller's order survives. @values must hold at least one figure; with
// the three rounds of main the result is element 1, the middle one.
double
median (std::vector<double> values)
{
  std::sort (values.begin (), values.end ());
  return values[values.size () / 2];
}

/* Bytes this process has read through system calls so far. */
guint64
rchar ()
{
  g_autofree char *io = nullptr;
  // Where the counter cannot be read the answer is 0, and every difference taken from it is then 0
  // too.
  if (!g_file_get_contents ("/proc/self/io", &io, nullptr, nullptr))
    return 0;
  const char *line = strstr (io, "rchar: ");
  // The 7 skips the text "rchar: " itself, leaving the digits to parse.
  return line ? g_ascii_strtoull (line + 7, nullptr, 10) : 0;
}

/* What @work read, without the reading of the count itself. */
template <typename Work>
guint64
bytes_read_by (Work work)
{
  // Reading the counter adds to the counter, and that shows only in the next reading. Two readings
  // in a row therefore give the cost of one: if they are 100 bytes apart, the 100 bytes of the
  // "before" reading are taken off the final difference.
  guint64 probe = rchar ();
  probe = rchar () - probe;
  guint64 before = rchar ();
  work ();
  return rchar () - before - probe;
}

// Returns the paths relative to @root, in the order written; md5sum and the clean-up both work
// from that list.
std::vector<std::string>
write_saves (const std::string &root, guint n_files, guint64 total)
{
  std::vector<std::string> relative;
  guint64 per_file = total / n_files;
  // One byte more than the even share, because some files get an extra byte.
  std::vector<char> block (per_file + 1);
  guint32 seed = 12345;
  for (char &c : block)
    {
      // A fixed seed gives the same contents on each run. The top byte is used because the low
      // bits of such a generator repeat after short periods.
      seed = seed * 1664525 + 1013904223;
      c = static_cast<char> (seed >> 24);
    }
  for (guint i = 0; i < n_files; i++)
    {
      std::string dir = core_dirs[i % G_N_ELEMENTS (core_dirs)];
      g_mkdir_with_parents ((root + "/" + dir).c_str (), 0755);
      std::string rel = dir + "/Generated Game " + std::to_string (i) + " (USA).srm";
      // The remainder is spread a byte at a time, so the sizes add up to exactly @total:
      // 1073741824 bytes over 10000 files is 107374 each, and the first 1824 files get 107375.
      guint64 size = per_file + (i < total % n_files ? 1 : 0);
      memcpy (block.data (), &i, sizeof i); /* every file different */
      FILE *out = g_fopen ((root + "/" + rel).c_str (), "wb");
      fwrite (block.data (), 1, size, out);
      fclose (out);
      // The move empties rel, so this has to come after the file has been opened by that name.
      relative.push_back (std::move (rel));
    }
  return relative;
}

// Scans once, storing the time in @seconds and the bytes read in @read. Without a @cache every
// file is hashed. The caller owns the returned array, which is not null, since a failed scan ends
// the program here.
GPtrArray *
scan (GPtrArray *locations, GHashTable *cache, double *seconds, guint64 *read)
{
  g_autoptr (GError) error = nullptr;
  GPtrArray *files = nullptr;
  *read = bytes_read_by ([&] {
    // The clock runs inside the measured work, so reading the counter around it is not timed.
    gint64 start = g_get_monotonic_time ();
    files = oxli_scan_sync (locations, nullptr, cache, nullptr, nullptr, nullptr, nullptr, &error);
    *seconds = (g_get_monotonic_time () - start) / 1e6;
  });
  if (files == nullptr)
    g_error ("scan failed: %s", error->message);
  return files;
}

/* The cache the sync engine hands the next scan after recording @files. */
GHashTable *
cache_of (GPtrArray *files)
{
  g_autoptr (GFile) nowhere = g_file_new_for_path ("/nonexistent/sync.json");
  g_autoptr (OxliSyncStore) store = oxli_sync_store_new (nowhere);
  for (guint i = 0; i < files->len; i++)
    {
      auto *file = static_cast<OxliLocalFile *> (files->pdata[i]);
      oxli_sync_store_set_hash (store, file->path, file->kind, file->size, file->mtime_usec,
                                file->hash);
    }
  // The table is made before the store is released on return, so it has to stand on its own.
  return oxli_sync_store_snapshot_hashes (store);
}

// Seconds one md5sum process takes over all the files, or -1 if it is not installed or cannot be
// started.
double
time_md5sum (const std::string &root, const std::vector<std::string> &relative)
{
  g_autofree char *md5sum = g_find_program_in_path ("md5sum");
  if (md5sum == nullptr)
    return -1;
  std::vector<char *> argv = { md5sum };
  // The pointers borrow from @relative, which must stay unchanged until the process has ended.
  // Names relative to the working folder keep the argument list, which the system limits in size,
  // shorter.
  for (const std::string &rel : relative)
    argv.push_back (const_cast<char *> (rel.c_str ()));
  argv.push_back (nullptr);
  gint64 start = g_get_monotonic_time ();
  if (!g_spawn_sync (root.c_str (), argv.data (), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr))
    return -1;
  return (g_get_monotonic_time () - start) / 1e6;
}

} // namespace

int
main (int argc, char **argv)
{
  // Text that is no number parses as 0, and the lower bound turns that into 1, so the division by
  // the number of files holds.
  guint n_files = MAX (argc > 1 ? g_ascii_strtoull (argv[1], nullptr, 10) : 10000, 1u);
  guint64 mib = MAX (argc > 2 ? g_ascii_strtoull (argv[2], nullptr, 10) : 1024, 1u);
  guint64 total = mib * 1048576;

  g_autofree char *root = g_dir_make_tmp ("oxli-bench-scanner-XXXXXX", nullptr);
  std::vector<std::string> relative = write_saves (root, n_files, total);

  g_autoptr (GPtrArray) locations
      = g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_save_location_unref));
  OxliSaveLocation *saves = oxli_save_location_new (root, OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH);
  // Matches the layout of write_saves, which puts each file one folder below the root.
  saves->core_subdirs = TRUE;
  g_ptr_array_add (locations, saves);

  /* Warm the page cache, so that both sides read from memory. */
  double seconds;
  guint64 read;
  g_ptr_array_unref (scan (locations, nullptr, &seconds, &read));

  constexpr int rounds = 3;
  std::vector<double> first, md5sum, rescan;
  guint64 first_read = 0, rescan_read = 0;
  g_autoptr (GPtrArray) found = nullptr;
  for (int round = 0; round < rounds; round++)
    {
      // A plain assignment would not release the previous round's array. The last one is kept for
      // the rescans and for the file count.
      g_clear_pointer (&found, g_ptr_array_unref);
      found = scan (locations, nullptr, &seconds, &first_read);
      first.push_back (seconds);
      md5sum.push_back (time_md5sum (root, relative));
    }
  for (int round = 0; round < rounds; round++)
    {
      // The cache is built before scan starts its clock, so only the scan itself is in the figure.
      g_autoptr (GPtrArray) again = scan (locations, cache_of (found), &seconds, &rescan_read);
      rescan.push_back (seconds);
    }

  double first_s = median (first), md5sum_s = median (md5sum), rescan_s = median (rescan);
  g_print ("scan of %u save files, %.0f MiB (warm cache, median of %d rounds)\n", found->len,
           total / 1048576.0, rounds);
  g_print ("  first scan, all hashed:  %8.1f ms  (%.0f MiB/s)  read %.1f MiB\n", first_s * 1e3,
           mib / first_s, first_read / 1048576.0);
  // A missing md5sum leaves a median of -1, and the comparison is then left out.
  if (md5sum_s > 0)
    g_print ("  md5sum of the same files: %7.1f ms  (%.0f MiB/s)  ratio md5sum / scan %.2f\n",
             md5sum_s * 1e3, mib / md5sum_s, md5sum_s / first_s);
  g_print ("  rescan, nothing changed: %8.1f ms  (%.1f us per file)  read %" G_GUINT64_FORMAT
           " bytes\n",
           rescan_s * 1e3, rescan_s * 1e6 / found->len, rescan_read);

  // Files go first, then their folders, then the root, because g_rmdir removes only empty folders.
  // With fewer than ten files some folders do not exist, and those calls simply fail.
  for (const std::string &rel : relative)
    g_unlink ((std::string (root) + "/" + rel).c_str ());
  for (const char *dir : core_dirs)
    g_rmdir ((std::string (root) + "/" + dir).c_str ());
  g_rmdir (root);
  return 0;
}
