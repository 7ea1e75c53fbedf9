// Turns a list of save folders into a list of local files, each with its stem, slot, hash and,
// where one is found, its game. The inputs are gathered in a ScanInput; a Scanner then walks
// ordinary folders, or packs Wii title folders into zips, and takes each candidate through the
// same steps: name, hash, match. Matching asks the links first and the game index second, both by
// folded stem. The asynchronous entry does this on a worker thread and the synchronous one on the
// caller's, and both return the files along with texts about what was skipped.
#define G_LOG_DOMAIN "oxli-scanner"

#include "oxli-scanner.h"
#include "oxli-task-private.h"

#include <sys/stat.h>

#include <glib/gstdio.h>

#include <cstring>

#include "oxli-disc.h"
#include "oxli-hash.h"
#include "oxli-save-names.h"
#include "oxli-sync-store.h"
#include "oxli-wii-save.h"

// How much later than the file's own time a hash must have been taken to be reused by hash().
static constexpr gint64 racy_window_usec = 2 * G_USEC_PER_SEC;

/* Local files */

G_DEFINE_BOXED_TYPE (OxliLocalFile, oxli_local_file, oxli_local_file_ref, oxli_local_file_unref)

OxliLocalFile *
oxli_local_file_new (const char *path, OxliAssetKind kind, OxliSaveLocation *location)
{
  g_return_val_if_fail (path != NULL, NULL);

  OxliLocalFile *file = g_new0 (OxliLocalFile, 1);
  g_atomic_ref_count_init (&file->ref_count);
  file->path = g_strdup (path);
  file->kind = kind;
  // Means that no game was found; matching overwrites it only on success.
  file->rom_id = -1;
  file->location = location != nullptr ? oxli_save_location_ref (location) : nullptr;
  return file;
}

OxliLocalFile *
oxli_local_file_ref (OxliLocalFile *file)
{
  g_return_val_if_fail (file != NULL, NULL);

  g_atomic_ref_count_inc (&file->ref_count);
  return file;
}

void
oxli_local_file_unref (OxliLocalFile *file)
{
  g_return_if_fail (file != NULL);

  // True only for the call that drops the last reference, so exactly one thread goes on to free
  // the fields.
  if (!g_atomic_ref_count_dec (&file->ref_count))
    return;
  g_free (file->path);
  g_free (file->stem);
  g_free (file->slot);
  g_free (file->extension);
  g_free (file->emulator);
  g_free (file->hash);
  g_free (file->screenshot_path);
  g_clear_pointer (&file->location, oxli_save_location_unref);
  g_free (file);
}

/* Game index */

struct _OxliRomIndex
{
  gatomicrefcount ref_count;
  // Several games under one key make that stem ambiguous.
  GHashTable *by_stem; /* case-folded stem -> GPtrArray of OxliRom */
  GHashTable *by_id;   /* gint64 -> OxliRom */
};

G_DEFINE_BOXED_TYPE (OxliRomIndex, oxli_rom_index, oxli_rom_index_ref, oxli_rom_index_unref)

OxliRomIndex *
oxli_rom_index_new (GPtrArray *roms)
{
  // The tables are filled here and only read afterwards, so a scan thread can look things up in a
  // shared index without a lock.
  OxliRomIndex *index = g_new0 (OxliRomIndex, 1);
  g_atomic_ref_count_init (&index->ref_count);
  // The table owns its keys and arrays, and each array owns a reference to its games, so one game
  // can be held by both tables.
  index->by_stem
      = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, OXLI_DESTROY (g_ptr_array_unref));
  index->by_id = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, g_object_unref);

  for (guint i = 0; roms != nullptr && i < roms->len; i++)
    {
      auto *rom = OXLI_ROM (g_ptr_array_index (roms, i));
      gint64 id = oxli_rom_get_id (rom);
      // The key has to be a heap copy: the table compares through the pointer, and the local id is
      // gone after this round. An id seen again replaces the earlier game.
      g_hash_table_replace (index->by_id, g_memdup2 (&id, sizeof id), g_object_ref (rom));

      const char *stem = oxli_rom_get_fs_name_no_ext (rom);
      // A game without a file name can still be found by id, just not by stem.
      if (stem == nullptr || *stem == '\0')
        continue;
      g_autofree char *key = oxli_file_stem_fold (stem);
      auto *games = static_cast<GPtrArray *> (g_hash_table_lookup (index->by_stem, key));
      if (games == nullptr)
        {
          games = g_ptr_array_new_with_free_func (g_object_unref);
          // The new entry takes the key over. When the entry already exists, as for "ZELDA" after
          // "Zelda", the key is freed at the end of the round and the array grows to two.
          g_hash_table_insert (index->by_stem, g_steal_pointer (&key), games);
        }
      g_ptr_array_add (games, g_object_ref (rom));
    }
  return index;
}

OxliRomIndex *
oxli_rom_index_ref (OxliRomIndex *index)
{
  g_return_val_if_fail (index != NULL, NULL);

  g_atomic_ref_count_inc (&index->ref_count);
  return index;
}

void
oxli_rom_index_unref (OxliRomIndex *index)
{
  g_return_if_fail (index != NULL);

  if (!g_atomic_ref_count_dec (&index->ref_count))
    return;
  g_hash_table_unref (index->by_stem);
  g_hash_table_unref (index->by_id);
  g_free (index);
}

OxliRom *
oxli_rom_index_get (OxliRomIndex *index, gint64 id)
{
  g_return_val_if_fail (index != NULL, NULL);

  // The game still belongs to the index; a caller that needs it for longer than the index must
  // take its own reference.
  return static_cast<OxliRom *> (g_hash_table_lookup (index->by_id, &id));
}

OxliRom *
oxli_rom_index_match (OxliRomIndex *index, const char *stem, gboolean *out_ambiguous)
{
  g_return_val_if_fail (index != NULL, NULL);
  g_return_val_if_fail (stem != NULL, NULL);

  if (out_ambiguous != nullptr)
    *out_ambiguous = FALSE;
  // Folded in the same way as when the index was built, otherwise the keys would not meet.
  g_autofree char *key = oxli_file_stem_fold (stem);
  auto *games = static_cast<GPtrArray *> (g_hash_table_lookup (index->by_stem, key));
  if (games == nullptr)
    return nullptr;
  // Only a single candidate counts as a match. With two or more, none is picked: the caller gets
  // NULL as for an unknown stem, and only @out_ambiguous tells the cases apart.
  if (games->len == 1)
    return OXLI_ROM (g_ptr_array_index (games, 0));
  if (out_ambiguous != nullptr)
    *out_ambiguous = TRUE;
  return nullptr;
}

/* Scanning */

namespace
{

/* What the scan works on: its own copies, so that the main thread may
 * change the store meanwhile. */
struct ScanInput
{
  GPtrArray *locations;
  // May be NULL: then nothing is matched by name, and every linked id is accepted.
  OxliRomIndex *index;
  // File path -> OxliHashCacheEntry.
  GHashTable *hash_cache;
  // Folded stem -> gint64 game id.
  GHashTable *links;
  // Stem -> gint64 game id; only stems as long as a game ID are used, and they must be in lower
  // case to match.
  GHashTable *disc_links;
};

void
scan_input_free (ScanInput *input)
{
  g_ptr_array_unref (input->locations);
  g_clear_pointer (&input->index, oxli_rom_index_unref);
  g_clear_pointer (&input->hash_cache, g_hash_table_unref);
  g_clear_pointer (&input->links, g_hash_table_unref);
  g_clear_pointer (&input->disc_links, g_hash_table_unref);
  g_free (input);
}

ScanInput *
scan_input_new (GPtrArray *locations, OxliRomIndex *index, GHashTable *hash_cache,
                GHashTable *links, GHashTable *disc_links)
{
  auto *input = g_new0 (ScanInput, 1);
  input->locations = g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_save_location_unref));
  // The list is copied and each location referenced, so the caller may change its own array
  // afterwards. A NULL list gives an empty scan.
  for (guint i = 0; locations != nullptr && i < locations->len; i++)
    g_ptr_array_add (input->locations, oxli_save_location_ref (
                                           static_cast<OxliSaveLocation *> (locations->pdata[i])));
  input->index = index != nullptr ? oxli_rom_index_ref (index) : nullptr;
  // No reference is added to the three tables: the caller hands its own over and scan_input_free
  // drops it. They must not be tables that another thread still writes to.
  input->hash_cache = hash_cache;
  input->links = links;
  input->disc_links = disc_links;
  return input;
}

struct ScanResult
{
  GPtrArray *files;
  GPtrArray *problems;
};

void
scan_result_free (ScanResult *result)
{
  g_ptr_array_unref (result->files);
  g_ptr_array_unref (result->problems);
  g_free (result);
}

// Whatever is read from a GFileInfo below has to be requested here. The microsecond part lets two
// writes within the same second show as different times.
constexpr const char *listing_attributes = G_FILE_ATTRIBUTE_STANDARD_NAME
    "," G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE
    "," G_FILE_ATTRIBUTE_TIME_MODIFIED "," G_FILE_ATTRIBUTE_TIME_MODIFIED_USEC;

gint64
mtime_usec_of (GFileInfo *info)
{
  g_autoptr (GDateTime) time = g_file_info_get_modification_date_time (info);
  return time != nullptr ? g_date_time_to_unix_usec (time) : 0;
}

// After "skipped" the scan goes on with the next file. "cancelled" means that the caller's error
// is already set and every level has to return.
enum class Outcome
{
  done,
  skipped,
  cancelled,
};

// Carries out one scan. It borrows the input and the cancellable, so both must outlive it. In
// run(), walk(), scan_wii() and skip_or_cancel() a failure stands for cancellation and comes with
// @error set; other trouble ends up in problems_.
class Scanner
{
public:
  Scanner (ScanInput *input, GCancellable *cancellable)
      : input_ (input), cancellable_ (cancellable),
        files_ (g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_local_file_unref))),
        problems_ (g_ptr_array_new_with_free_func (g_free))
  {
  }
  ~Scanner ()
  {
    g_ptr_array_unref (files_);
    g_ptr_array_unref (problems_);
  }
  // A copy would drop the same two array references a second time.
  Scanner (const Scanner &) = delete;
  Scanner &operator= (const Scanner &) = delete;

  /* Only cancellation stops a scan: anything else that cannot be read is
   * left out. */
  ScanResult *run (GError **error)
  {
    for (guint i = 0; i < input_->locations->len; i++)
      {
        auto *location = static_cast<OxliSaveLocation *> (input_->locations->pdata[i]);
        if (g_cancellable_set_error_if_cancelled (cancellable_, error))
          return nullptr;
        if (!location->enabled)
          continue;
        // Ordinary folders start at depth 0 with the location's own emulator, which walk() may
        // replace further down.
        bool ok = location->profile == OXLI_LOCATION_DOLPHIN_WII
                      ? scan_wii (location, error)
                      : walk (location, location->path, 0, location->emulator, error);
        if (!ok)
          return nullptr;
      }
    auto *result = g_new0 (ScanResult, 1);
    // The result takes references of its own, since the destructor drops the scanner's. After a
    // cancelled scan the destructor therefore frees the files found so far.
    result->files = g_ptr_array_ref (files_);
    result->problems = g_ptr_array_ref (problems_);
    return result;
  }

private:
  // The format must hold exactly two "%s", for the path and then the message. The path is
  // converted for display because file names need not be UTF-8.
  void skip (const char *format, const char *path, const GError *error)
  {
    g_autofree char *display = g_filename_display_name (path);
    char *text = g_strdup_printf (format, display, error->message);
    g_warning ("%s", text);
    // The array takes the text over and frees it with g_free.
    g_ptr_array_add (problems_, text);
  }

  bool is_cancel (const GError *error)
  {
    return g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  }

  bool walk (OxliSaveLocation *location, const char *dir_path, int depth, const char *emulator,
             GError **error)
  {
    g_autoptr (GFile) dir = g_file_new_for_path (dir_path);
    g_autoptr (GError) local_error = nullptr;
    g_autoptr (GFileEnumerator) children = g_file_enumerate_children (
        dir, listing_attributes, G_FILE_QUERY_INFO_NONE, cancellable_, &local_error);
    if (children == nullptr)
      {
        // A folder that does not exist counts as empty and is not reported.
        if (g_error_matches (local_error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
          return true;
        return skip_or_cancel ("Skipping %s: %s", dir_path, local_error, error);
      }

    for (;;)
      {
        GFileInfo *info = nullptr;
        // The info belongs to the enumerator and is valid only until the next round, so it is not
        // unreferenced here. A read error gives up the rest of this folder, but the files already
        // added stay.
        if (!g_file_enumerator_iterate (children, &info, nullptr, cancellable_, &local_error))
          return skip_or_cancel ("Skipping %s: %s", dir_path, local_error, error);
        // Success without an info marks the end of the folder.
        if (info == nullptr)
          return true;

        const char *name = g_file_info_get_name (info);
        GFileType type = g_file_info_get_file_type (info);
        g_autofree char *path = g_build_filename (dir_path, name, nullptr);
        if (type == G_FILE_TYPE_DIRECTORY)
          {
            // Links are followed when listing, so a link to a folder gets here as well; the depth
            // limit keeps one that points back up from recursing forever.
            if (name[0] == '.' || !may_enter (location, depth))
              continue;
            const char *child_emulator = emulator;
            // A sub-folder whose name is no known core keeps the emulator of its parent.
            if (location->profile == OXLI_LOCATION_RETROARCH)
              if (const char *core = oxli_emulator_from_retroarch_dir (name))
                child_emulator = core;
            if (!walk (location, path, depth + 1, child_emulator, error))
              return false;
          }
        else if (type == G_FILE_TYPE_REGULAR)
          {
            // A skipped file is no reason to stop; only cancellation unwinds the recursion.
            if (add_file (location, path, name, info, emulator, error) == Outcome::cancelled)
              return false;
          }
      }
  }

  bool skip_or_cancel (const char *format, const char *path, GError *local_error, GError **error)
  {
    if (is_cancel (local_error))
      {
        // Copied because the caller's g_autoptr still owns local_error and will free it.
        g_propagate_error (error, g_error_copy (local_error));
        return false;
      }
    skip (format, path, local_error);
    return true;
  }

  /* Dolphin files lie up to two folders down (region, then "Card A");
   * everywhere else only one level of sub-folders is looked at. */
  static bool may_enter (OxliSaveLocation *location, int depth)
  {
    if (location->profile == OXLI_LOCATION_DOLPHIN)
      return depth < 2;
    return depth == 0;
  }

  Outcome add_file (OxliSaveLocation *location, const char *path, const char *name, GFileInfo *info,
                    const char *emulator, GError **error)
  {
    g_auto (OxliFileName) parsed = {};
    if (!oxli_file_name_parse (name, location->kind, &parsed))
      return Outcome::skipped;

    g_autoptr (OxliLocalFile) file = oxli_local_file_new (path, parsed.kind, location);
    // Stealing leaves NULL in the parsed name, so its automatic cleanup does not free strings that
    // the file now owns.
    file->stem = g_steal_pointer (&parsed.stem);
    file->slot = g_steal_pointer (&parsed.slot);
    file->extension = g_steal_pointer (&parsed.extension);
    file->emulator = g_strdup (emulator != nullptr ? emulator : location->emulator);
    file->size = g_file_info_get_size (info);
    file->mtime_usec = mtime_usec_of (info);

    /* A GameCube save named by its game's title still says in its first
     * bytes which game it belongs to. */
    if (g_ascii_strcasecmp (file->extension, "gci") == 0 && !oxli_game_id_is_valid (file->stem))
      {
        char id[OXLI_GAME_ID_LENGTH + 1] = {};
        // If the head cannot be read or is no game ID, the stem from the file name stays and is
        // used for matching.
        if (read_head (path, id, OXLI_GAME_ID_LENGTH) && oxli_game_id_is_valid (id))
          {
            g_free (file->stem);
            file->stem = g_strdup (id);
          }
      }

    if (file->kind == OXLI_ASSET_STATE)
      {
        // The whole name is kept in front: "Zelda.state1" has its picture in "Zelda.state1.png".
        g_autofree char *screenshot = g_strconcat (path, ".png", nullptr);
        if (g_file_test (screenshot, G_FILE_TEST_IS_REGULAR))
          file->screenshot_path = g_steal_pointer (&screenshot);
      }

    // Hashing comes before matching, so a file whose content cannot be read never enters the list.
    Outcome hashed = hash (file, error);
    if (hashed != Outcome::done)
      return hashed;
    match (file);
    g_ptr_array_add (files_, g_steal_pointer (&file));
    return Outcome::done;
  }

  bool read_head (const char *path, char *out, gsize length)
  {
    g_autoptr (GFile) file = g_file_new_for_path (path);
    g_autoptr (GFileInputStream) stream = g_file_read (file, cancellable_, nullptr);
    gsize n_read = 0;
    // Errors are not reported, as the caller has a fallback. A file shorter than the wanted length
    // counts as a failure, because the read then succeeds with fewer bytes.
    return stream != nullptr
           && g_input_stream_read_all (G_INPUT_STREAM (stream), out, length, &n_read, cancellable_,
                                       nullptr)
           && n_read == length;
  }

  /* Reuses the store's hash while the file keeps its size and time, so
   * that a rescan reads nothing that did not change. A file written within
   * the time stamp's granularity (two seconds on FAT cards) of the moment
   * its hash was taken may have changed again without its time showing
   * it: such a hash is not trusted, and the file is read again. */
  Outcome hash (OxliLocalFile *file, GError **error)
  {
    if (input_->hash_cache != nullptr)
      {
        auto *cached = static_cast<OxliHashCacheEntry *> (
            g_hash_table_lookup (input_->hash_cache, file->path));
        // With equal size and time, a file written at 10.0 s and hashed at 11.5 s is read again,
        // since 1.5 s lies within the window; hashed at 12.5 s, it is reused. A file time later
        // than the hash gives a negative difference and also leads to a new read.
        if (cached != nullptr && cached->hash != nullptr && cached->size == file->size
            && cached->mtime_usec == file->mtime_usec
            && cached->hashed_at_usec - file->mtime_usec > racy_window_usec)
          {
            file->hash = g_strdup (cached->hash);
            // Keeps the moment at which the content was really read, not that of this scan, since
            // later checks measure from it.
            file->hashed_at_usec = cached->hashed_at_usec;
            return Outcome::done;
          }
      }

    g_autoptr (GFile) gfile = g_file_new_for_path (file->path);
    g_autoptr (GError) local_error = nullptr;
    // Taken before reading: if the file is written during the read, its new time is not earlier
    // than this one by the window, so the hash will not be reused.
    file->hashed_at_usec = g_get_real_time ();
    file->hash = oxli_hash_file (gfile, cancellable_, &local_error);
    if (file->hash != nullptr)
      return Outcome::done;
    return skip_or_cancel ("Skipping %s: %s", file->path, local_error, error) ? Outcome::skipped
                                                                              : Outcome::cancelled;
  }

  /* A game whose id the index does not know is of no use (a link left from
   * a game since removed from the server). */
  bool known_game (gint64 id)
  {
    return input_->index == nullptr || oxli_rom_index_get (input_->index, id) != nullptr;
  }

  void match (OxliLocalFile *file)
  {
    // A link wins over the index, and so can settle a stem that several games share. If its game
    // is unknown, the index is asked as though there were no link.
    if (input_->links != nullptr)
      {
        g_autofree char *key = oxli_file_stem_fold (file->stem);
        auto *id = static_cast<gint64 *> (g_hash_table_lookup (input_->links, key));
        if (id != nullptr && known_game (*id))
          {
            file->rom_id = *id;
            return;
          }
      }
    if (input_->index != nullptr)
      if (OxliRom *rom = oxli_rom_index_match (input_->index, file->stem, &file->ambiguous))
        file->rom_id = oxli_rom_get_id (rom);
  }

  /* A Wii title is tied to its game through the game ID read from the
   * game's disc, whose first four characters are the title's code. */
  void match_wii_title (OxliLocalFile *file)
  {
    // Keeps a game that match() has already found.
    if (file->rom_id > 0 || input_->disc_links == nullptr)
      return;
    g_autofree char *code = g_ascii_strdown (file->stem, -1);
    GHashTableIter iter;
    gpointer key, value;
    g_hash_table_iter_init (&iter, input_->disc_links);
    // The code is only the front part of a key, so the table has to be walked instead of looked
    // up: the code "RABE" becomes "rabe" and fits the key "rabe01".
    while (g_hash_table_iter_next (&iter, &key, &value))
      {
        auto *stem = static_cast<const char *> (key);
        gint64 id = *static_cast<gint64 *> (value);
        if (strlen (stem) == OXLI_GAME_ID_LENGTH && g_str_has_prefix (stem, code)
            && known_game (id))
          {
            file->rom_id = id;
            return;
          }
      }
  }

  bool scan_wii (OxliSaveLocation *location, GError **error)
  {
    g_autoptr (GError) local_error = nullptr;
    GDir *dir = g_dir_open (location->path, 0, &local_error);
    if (dir == nullptr)
      {
        /* Dolphin makes its title folder only with the first Wii save. */
        if (!g_error_matches (local_error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
          skip ("Skipping %s: %s", location->path, local_error);
        // An unreadable folder is not a failure of the scan, so the remaining locations still get
        // their turn.
        return true;
      }

    bool ok = true;
    while (const char *name = g_dir_read_name (dir))
      {
        // Leaves the loop instead of returning, so that g_dir_close below still runs.
        if (g_cancellable_set_error_if_cancelled (cancellable_, error))
          {
            ok = false;
            break;
          }
        char code[OXLI_WII_CODE_LENGTH + 1];
        // Folders whose name does not stand for a title are passed over without a report.
        if (!oxli_wii_title_dir_to_code (name, code))
          continue;
        g_autofree char *data_dir = g_build_filename (location->path, name, "data", nullptr);
        // A missing or empty data folder is passed over silently, whereas one that holds nothing
        // but folders is reported below.
        if (!has_entries (data_dir))
          continue;
        if (!holds_regular_file (data_dir))
          {
            /* Another computer could not unpack a zip of folders alone. */
            g_autofree char *display = g_filename_display_name (data_dir);
            char *text = g_strdup_printf ("Skipping the Wii save in %s: it holds no file", display);
            g_warning ("%s", text);
            g_ptr_array_add (problems_, text);
            continue;
          }
        if (add_wii_save (location, data_dir, code, error) == Outcome::cancelled)
          {
            ok = false;
            break;
          }
      }
    g_dir_close (dir);
    return ok;
  }

  /* Links are not followed, as packing does not follow them. */
  static bool holds_regular_file (const char *path)
  {
    GDir *dir = g_dir_open (path, 0, nullptr);
    if (dir == nullptr)
      return false;
    bool found = false;
    while (const char *name = g_dir_read_name (dir))
      {
        // Searches depth first and stops at the first regular file. g_lstat describes a link
        // itself, so a link passes neither test below.
        g_autofree char *child = g_build_filename (path, name, nullptr);
        GStatBuf st;
        if (g_lstat (child, &st) != 0)
          continue;
        if (S_ISREG (st.st_mode) || (S_ISDIR (st.st_mode) && holds_regular_file (child)))
          {
            found = true;
            break;
          }
      }
    g_dir_close (dir);
    return found;
  }

  static bool has_entries (const char *path)
  {
    GDir *dir = g_dir_open (path, 0, nullptr);
    if (dir == nullptr)
      return false;
    // GDir leaves out "." and "..", so any name at all means a real entry.
    bool any = g_dir_read_name (dir) != nullptr;
    g_dir_close (dir);
    return any;
  }

  Outcome add_wii_save (OxliSaveLocation *location, const char *data_dir, const char *code,
                        GError **error)
  {
    g_autofree char *zip_path = oxli_wii_save_zip_path (location->path, code);
    g_autoptr (GError) local_error = nullptr;
    // Packing takes no cancellable, so a failure here is reported as a skipped save and never as
    // cancellation.
    if (!oxli_wii_save_pack (data_dir, zip_path, &local_error))
      {
        skip ("Skipping the Wii save in %s: %s", data_dir, local_error);
        return Outcome::skipped;
      }

    g_autoptr (GFile) zip = g_file_new_for_path (zip_path);
    // Size and time are those of the zip, not of the data folder, and hash() looks the zip up in
    // the cache by its own path.
    g_autoptr (GFileInfo) info = g_file_query_info (zip, listing_attributes, G_FILE_QUERY_INFO_NONE,
                                                    cancellable_, &local_error);
    if (info == nullptr)
      return skip_or_cancel ("Skipping %s: %s", zip_path, local_error, error) ? Outcome::skipped
                                                                              : Outcome::cancelled;

    g_autoptr (OxliLocalFile) file = oxli_local_file_new (zip_path, OXLI_ASSET_SAVE, location);
    // The title code takes the place of a file stem, so a link stored under the code can decide
    // the game.
    file->stem = g_strdup (code);
    file->slot = g_strdup ("autosave");
    file->extension = g_strdup ("zip");
    file->emulator = g_strdup (location->emulator);
    file->size = g_file_info_get_size (info);
    file->mtime_usec = mtime_usec_of (info);
    Outcome hashed = hash (file, error);
    if (hashed != Outcome::done)
      return hashed;
    match (file);
    // Must come after match(), as the disc IDs are only a fallback for a title still without a
    // game.
    match_wii_title (file);
    g_ptr_array_add (files_, g_steal_pointer (&file));
    return Outcome::done;
  }

  ScanInput *input_;
  GCancellable *cancellable_;
  GPtrArray *files_;
  GPtrArray *problems_;
};

void
scan_thread (GTask *task, gpointer, gpointer task_data, GCancellable *cancellable)
{
  Scanner scanner (static_cast<ScanInput *> (task_data), cancellable);
  // Set whenever run() returns NULL; the task then takes it over. A result goes to the task along
  // with the function that frees it if nobody collects it.
  GError *error = nullptr;
  ScanResult *result = scanner.run (&error);
  if (result == nullptr)
    g_task_return_error (task, error);
  else
    g_task_return_pointer (task, result, OXLI_DESTROY (scan_result_free));
}

GPtrArray *
take_result (ScanResult *result, GPtrArray **out_problems)
{
  // The arrays need references of their own before the result is freed, since scan_result_free
  // drops the ones it holds. The result must not be used after this call.
  GPtrArray *files = g_ptr_array_ref (result->files);
  if (out_problems != nullptr)
    *out_problems = g_ptr_array_ref (result->problems);
  scan_result_free (result);
  return files;
}

} // namespace

void
oxli_scan_async (GPtrArray *locations, OxliRomIndex *index, GHashTable *hash_cache,
                 GHashTable *links, GHashTable *disc_links, GCancellable *cancellable,
                 GAsyncReadyCallback callback, gpointer user_data)
{
  g_autoptr (GTask) task
      = _oxli_task_new (nullptr, OXLI_TASK_TAG (oxli_scan_async), cancellable, callback, user_data);
  // The input is built here, on the calling thread, so the worker never touches the caller's
  // location list. The task owns it and frees it.
  g_task_set_task_data (task, scan_input_new (locations, index, hash_cache, links, disc_links),
                        OXLI_DESTROY (scan_input_free));
  // The running task keeps its own reference, so the one held here may go when the function
  // returns.
  g_task_run_in_thread (task, scan_thread);
}

GPtrArray *
oxli_scan_finish (GAsyncResult *result, GPtrArray **out_problems, GError **error)
{
  OXLI_TASK_CHECK_RETURN_VAL (result, NULL, OXLI_TASK_TAG (oxli_scan_async), nullptr);

  // Cleared first, so that the caller finds NULL and no stale pointer when the scan fails.
  if (out_problems != nullptr)
    *out_problems = nullptr;
  auto *scanned = static_cast<ScanResult *> (g_task_propagate_pointer (G_TASK (result), error));
  return scanned != nullptr ? take_result (scanned, out_problems) : nullptr;
}

GPtrArray *
oxli_scan_sync (GPtrArray *locations, OxliRomIndex *index, GHashTable *hash_cache,
                GHashTable *links, GHashTable *disc_links, GPtrArray **out_problems,
                GCancellable *cancellable, GError **error)
{
  if (out_problems != nullptr)
    *out_problems = nullptr;
  // Takes over the caller's references to the three tables, just as the asynchronous call does.
  ScanInput *input = scan_input_new (locations, index, hash_cache, links, disc_links);
  // The temporary Scanner is destroyed at the end of this statement, before the input it borrows
  // is freed; the result lives on through its own references.
  ScanResult *result = Scanner (input, cancellable).run (error);
  scan_input_free (input);
  return result != nullptr ? take_result (result, out_problems) : nullptr;
}
