// Holds the settings of a sync engine and supplies the helpers its runs rely on. Setters change
// the engine's own fields, and a snapshot takes its own hold on most of them, so later setter
// calls do not reach work that reads the snapshot. Further helpers turn server assets into version
// texts and conflicts, recognise archive copies by their names, and pick the newest state of each
// slot. The backup half works in a fixed order: copy to a hidden file, flush it, give it a
// time-stamped name, then delete surplus older copies.
#define G_LOG_DOMAIN "oxli-sync"

#include "oxli-sync-engine-private.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "oxli-save-names.h"

enum
{
  SIGNAL_PROGRESS,
  N_SIGNALS,
};

static guint signals[N_SIGNALS];

G_DEFINE_FINAL_TYPE (OxliSyncEngine, oxli_sync_engine, G_TYPE_OBJECT)

static GPtrArray *
new_location_array (void)
{
  // Each element owns one reference, so freeing the array releases its locations; whoever adds one
  // must pass in a reference of its own.
  return g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_save_location_unref));
}

static void
oxli_sync_engine_finalize (GObject *object)
{
  OxliSyncEngine *self = OXLI_SYNC_ENGINE (object);

  g_clear_object (&self->client);
  g_clear_object (&self->store);
  g_clear_object (&self->backup_dir);
  g_clear_pointer (&self->device_id, g_free);
  g_clear_pointer (&self->locations, g_ptr_array_unref);
  g_clear_pointer (&self->index, oxli_rom_index_unref);
  g_clear_pointer (&self->installed_roms, g_array_unref);
  g_clear_pointer (&self->held_roms, g_array_unref);

  G_OBJECT_CLASS (oxli_sync_engine_parent_class)->finalize (object);
}

static void
oxli_sync_engine_class_init (OxliSyncEngineClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = oxli_sync_engine_finalize;

  /* A message and the share of the work done, -1 while that is not known. */
  signals[SIGNAL_PROGRESS]
      = g_signal_new ("progress", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                      nullptr, G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_DOUBLE);
}

// The arrays exist from here on, which is why the setters and the snapshot use them without a null
// check. The client, store and backup folder are filled in only by the constructor function, so an
// engine made with a bare g_object_new lacks them.
static void
oxli_sync_engine_init (OxliSyncEngine *self)
{
  self->locations = new_location_array ();
  self->installed_roms = g_array_new (FALSE, FALSE, sizeof (gint64));
  self->held_roms = g_array_new (FALSE, FALSE, sizeof (gint64));
  self->sync_states = TRUE;
  self->backups_kept = 20;
}

OxliSyncEngine *
oxli_sync_engine_new (OxliClient *client, OxliSyncStore *store, GFile *backup_dir)
{
  g_return_val_if_fail (OXLI_IS_CLIENT (client), NULL);
  g_return_val_if_fail (OXLI_IS_SYNC_STORE (store), NULL);
  g_return_val_if_fail (G_IS_FILE (backup_dir), NULL);

  auto *self = OXLI_SYNC_ENGINE (g_object_new (OXLI_TYPE_SYNC_ENGINE, nullptr));
  self->client = OXLI_CLIENT (g_object_ref (client));
  self->store = OXLI_SYNC_STORE (g_object_ref (store));
  self->backup_dir = G_FILE (g_object_ref (backup_dir));
  return self;
}

void
oxli_sync_engine_set_device_id (OxliSyncEngine *self, const char *device_id)
{
  g_return_if_fail (OXLI_IS_SYNC_ENGINE (self));

  g_free (self->device_id);
  // An empty id is stored as NULL, so readers have a single value to test for "no device id".
  self->device_id = device_id != nullptr && *device_id != '\0' ? g_strdup (device_id) : nullptr;
}

const char *
oxli_sync_engine_get_device_id (OxliSyncEngine *self)
{
  g_return_val_if_fail (OXLI_IS_SYNC_ENGINE (self), NULL);

  return self->device_id;
}

// Passing NULL leaves an empty list, never a null one. The new array is complete before the old
// one is released, so even the array returned by the getter can be passed back in.
void
oxli_sync_engine_set_locations (OxliSyncEngine *self, GPtrArray *locations)
{
  g_return_if_fail (OXLI_IS_SYNC_ENGINE (self));

  GPtrArray *copy = new_location_array ();
  for (guint i = 0; locations != nullptr && i < locations->len; i++)
    g_ptr_array_add (copy, oxli_save_location_ref (
                               static_cast<OxliSaveLocation *> (g_ptr_array_index (locations, i))));
  g_ptr_array_unref (self->locations);
  self->locations = copy;
}

// The array still belongs to the engine and is released by the next call that sets the locations;
// a caller that needs it longer must take a reference.
GPtrArray *
oxli_sync_engine_get_locations (OxliSyncEngine *self)
{
  g_return_val_if_fail (OXLI_IS_SYNC_ENGINE (self), NULL);

  return self->locations;
}

void
oxli_sync_engine_set_index (OxliSyncEngine *self, OxliRomIndex *index)
{
  g_return_if_fail (OXLI_IS_SYNC_ENGINE (self));

  OxliRomIndex *old = self->index;
  // The new reference is taken before the old one is dropped, so setting the index that is already
  // held cannot free it in between.
  self->index = index != nullptr ? oxli_rom_index_ref (index) : nullptr;
  g_clear_pointer (&old, oxli_rom_index_unref);
}

OxliRomIndex *
oxli_sync_engine_get_index (OxliSyncEngine *self)
{
  g_return_val_if_fail (OXLI_IS_SYNC_ENGINE (self), NULL);

  return self->index;
}

void
oxli_sync_engine_set_sync_states (OxliSyncEngine *self, gboolean sync_states)
{
  g_return_if_fail (OXLI_IS_SYNC_ENGINE (self));

  self->sync_states = sync_states != FALSE;
}

void
oxli_sync_engine_set_backups_kept (OxliSyncEngine *self, guint count)
{
  g_return_if_fail (OXLI_IS_SYNC_ENGINE (self));

  // At least one backup is kept, because pruning counts the copy just made as one of them: a count
  // of 0 is stored as 1.
  self->backups_kept = MAX (count, 1u);
}

void
oxli_sync_engine_set_installed_roms (OxliSyncEngine *self, const gint64 *rom_ids, guint n_rom_ids)
{
  g_return_if_fail (OXLI_IS_SYNC_ENGINE (self));
  g_return_if_fail (rom_ids != NULL || n_rom_ids == 0);

  // The array is emptied and refilled in place, which is why a snapshot copies it instead of
  // sharing it.
  g_array_set_size (self->installed_roms, 0);
  if (n_rom_ids > 0)
    g_array_append_vals (self->installed_roms, rom_ids, n_rom_ids);
}

void
oxli_sync_engine_set_held_roms (OxliSyncEngine *self, const gint64 *rom_ids, guint n_rom_ids)
{
  g_return_if_fail (OXLI_IS_SYNC_ENGINE (self));
  g_return_if_fail (rom_ids != NULL || n_rom_ids == 0);

  g_array_set_size (self->held_roms, 0);
  if (n_rom_ids > 0)
    g_array_append_vals (self->held_roms, rom_ids, n_rom_ids);
}

gboolean
oxli_sync_engine_is_running (OxliSyncEngine *self)
{
  g_return_val_if_fail (OXLI_IS_SYNC_ENGINE (self), FALSE);

  return self->running;
}

/* Snapshots */

OxliSyncSnapshot *
_oxli_sync_snapshot_new (OxliSyncEngine *self)
{
  // The lists are new arrays, but the locations and the index inside are shared by reference, not
  // duplicated. The number of backups kept is not part of the snapshot; the backup code reads it
  // from the engine each time.
  auto *snapshot = g_new0 (OxliSyncSnapshot, 1);
  snapshot->locations = new_location_array ();
  for (guint i = 0; i < self->locations->len; i++)
    g_ptr_array_add (snapshot->locations, oxli_save_location_ref (static_cast<OxliSaveLocation *> (
                                              g_ptr_array_index (self->locations, i))));
  snapshot->index = self->index != nullptr ? oxli_rom_index_ref (self->index) : nullptr;
  snapshot->device_id = g_strdup (self->device_id);
  snapshot->installed_roms = g_array_copy (self->installed_roms);
  snapshot->held_roms = g_array_copy (self->held_roms);
  snapshot->sync_states = self->sync_states;
  return snapshot;
}

void
_oxli_sync_snapshot_free (OxliSyncSnapshot *snapshot)
{
  if (snapshot == nullptr)
    return;
  g_ptr_array_unref (snapshot->locations);
  g_clear_pointer (&snapshot->index, oxli_rom_index_unref);
  g_free (snapshot->device_id);
  g_array_unref (snapshot->installed_roms);
  g_array_unref (snapshot->held_roms);
  g_free (snapshot);
}

GTask *
_oxli_sync_task_new (OxliSyncEngine *self, OxliTaskTag tag, GCancellable *cancellable,
                     GAsyncReadyCallback callback, gpointer user_data)
{
  GTask *task = _oxli_task_new (self, tag, cancellable, callback, user_data);
  // By default a GTask whose cancellable was cancelled reports a cancellation error in place of
  // its result. With the check off, the caller receives whatever the task itself returned, even
  // after a cancellation.
  g_task_set_check_cancellable (task, FALSE);
  return task;
}

/* Texts shared by runs and resolutions */

const char *
_oxli_sync_game_name (const OxliSyncSnapshot *snapshot, gint64 rom_id)
{
  // The name returned is either borrowed from the index that the snapshot holds or a constant
  // text, so it must not be freed, nor used after the snapshot is gone unless something else keeps
  // the index alive.
  OxliRom *rom
      = snapshot->index != nullptr ? oxli_rom_index_get (snapshot->index, rom_id) : nullptr;
  const char *name = rom != nullptr ? oxli_rom_get_name (rom) : nullptr;
  return name != nullptr ? name : "an unknown game";
}

static char *
time_version (GDateTime *time)
{
  return time != nullptr ? g_date_time_format_iso8601 (time) : nullptr;
}

// Builds the text that identifies one state of a server asset, from the best evidence there is:
// the content hash, else the update time, else the id, as in "id:42". The hash is lowercased so
// that the same hash in another case gives the same text. The caller frees the result.
char *
_oxli_sync_asset_version (OxliAsset *asset)
{
  const char *hash = oxli_asset_get_content_hash (asset);
  if (hash != nullptr && *hash != '\0')
    return g_ascii_strdown (hash, -1);
  if (char *time = time_version (oxli_asset_get_updated_at (asset)))
    return time;
  return g_strdup_printf ("id:%" G_GINT64_FORMAT, oxli_asset_get_id (asset));
}

// Tries hash and time in the same order as the function above, so both give the same text for an
// asset that has either. Only the last resort differs: here it is the hash of the uploaded
// content, and the result is NULL if that is NULL too.
char *
_oxli_sync_uploaded_version (OxliAsset *asset, const char *uploaded_hash)
{
  const char *hash = oxli_asset_get_content_hash (asset);
  if (hash != nullptr && *hash != '\0')
    return g_ascii_strdown (hash, -1);
  if (char *time = time_version (oxli_asset_get_updated_at (asset)))
    return time;
  return g_strdup (uploaded_hash);
}

OxliConflict *
_oxli_sync_conflict_for_asset (const OxliSyncSnapshot *snapshot, const char *slot,
                               OxliLocalFile *local, OxliAsset *asset)
{
  gint64 rom_id = oxli_asset_get_rom_id (asset);
  // The local side and the slot go in through the constructor; the lines below add the server
  // side. Texts are duplicated and the time gets its own reference, so these fields do not depend
  // on the asset staying alive.
  OxliConflict *conflict = oxli_conflict_new (oxli_asset_get_kind (asset), rom_id,
                                              _oxli_sync_game_name (snapshot, rom_id), slot, local);
  conflict->server_id = oxli_asset_get_id (asset);
  conflict->server_hash = g_strdup (oxli_asset_get_content_hash (asset));
  conflict->server_version = _oxli_sync_asset_version (asset);
  conflict->server_size = oxli_asset_get_size (asset);
  conflict->server_file_name = g_strdup (oxli_asset_get_file_name (asset));
  conflict->server_emulator = g_strdup (oxli_asset_get_emulator (asset));
  if (GDateTime *time = oxli_asset_get_updated_at (asset))
    conflict->server_updated_at = g_date_time_ref (time);
  return conflict;
}

gboolean
_oxli_sync_same_hash (const char *a, const char *b)
{
  // A missing hash matches nothing, not even another missing one: two unknown contents must not
  // pass for equal.
  return a != nullptr && b != nullptr && g_ascii_strcasecmp (a, b) == 0;
}

gboolean
_oxli_sync_is_newer (OxliAsset *a, OxliAsset *b)
{
  GDateTime *ta = oxli_asset_get_updated_at (a);
  GDateTime *tb = oxli_asset_get_updated_at (b);
  // An asset with a time counts as newer than one without.
  if ((ta == nullptr) != (tb == nullptr))
    return ta != nullptr;
  // Equal times, or none on either side, fall through to the ids: of two assets with the same time
  // and ids 7 and 9, the one with 9 is newer. An asset is never newer than itself.
  if (ta != nullptr)
    if (int order = g_date_time_compare (ta, tb))
      return order > 0;
  return oxli_asset_get_id (a) > oxli_asset_get_id (b);
}

/* Archive copies */

/* "2026-03-01 18.04.09", and the "2026-03-01 18.04" of earlier versions. */
static constexpr char archive_time_pattern[] = "0000-00-00 00.00.00";
static constexpr gsize archive_time_length = sizeof archive_time_pattern - 1;
// The length of "2026-03-01 18.04", the start of the full pattern, so one pattern serves both
// forms.
static constexpr gsize archive_minute_length = 16;
/* Four hexadecimal digits after the time, so that two copies made in the
 * same second, or on two computers of the same name, never share a name. */
static constexpr gsize archive_tag_length = 4;

// Gives, for example, "Name (host 2026-03-01 18.04.09 1a2b).ext". The format must stay in step
// with the check for archive stems below, or new archive copies would be taken for current files.
// The random number stays below 0x10000, so the tag is exactly four digits.
char *
_oxli_sync_archive_name (const char *stem, const char *extension, GDateTime *when)
{
  /* The host name becomes part of a file name on the server. */
  g_autofree char *host = g_strdup (g_get_host_name ());
  g_strdelimit (host, "/\\", '-');
  g_autofree char *time = g_date_time_format (when, "%Y-%m-%d %H.%M.%S");
  return g_strdup_printf ("%s (%s %s %04x).%s", stem, host, time,
                          static_cast<guint> (g_random_int_range (0, 0x10000)), extension);
}

// In the pattern, '0' stands for any digit and every other character for itself. The text must be
// no longer than the pattern, since its length alone bounds the loop.
static bool
is_archive_time (std::string_view text)
{
  for (gsize i = 0; i < text.size (); i++)
    if (archive_time_pattern[i] == '0' ? !g_ascii_isdigit (text[i])
                                       : text[i] != archive_time_pattern[i])
      return false;
  return true;
}

gboolean
_oxli_sync_is_archive_stem (const char *stem)
{
  /* "Name (host 2026-03-01 18.04.09 1a2b)", or "Name (host 2026-03-01
   * 18.04)" as earlier versions wrote it: the time (and the tag) before a
   * ")" at the end, and a non-empty host after " (" before them. */
  std::string_view inner (stem);
  if (inner.empty () || inner.back () != ')')
    return FALSE;
  inner.remove_suffix (1);
  // The tag is optional. A time without one is not cut short by mistake, because the last four
  // characters of "18.04.09" or "18.04" include a dot, which is no hexadecimal digit.
  if (inner.size () > archive_tag_length + 1 && inner[inner.size () - archive_tag_length - 1] == ' '
      && std::all_of (inner.end () - archive_tag_length, inner.end (),
                      [] (char c) { return g_ascii_isxdigit (c); }))
    inner.remove_suffix (archive_tag_length + 1);
  for (gsize length : { archive_time_length, archive_minute_length })
    {
      // The 4 is the least that must stand before the time: " (", one character of host and a
      // space. The size test comes first because the index and the substring after it rely on it.
      if (inner.size () < length + 4 || inner[inner.size () - length - 1] != ' '
          || !is_archive_time (inner.substr (inner.size () - length)))
        continue;
      std::string_view before = inner.substr (0, inner.size () - length - 1);
      // The last " (" is used, so brackets earlier in the name do no harm: "Name (EU) (host
      // 2026-03-01 18.04)" still yields the host. An empty host fails the second test.
      gsize open = before.rfind (" (");
      return open != std::string_view::npos && open + 2 < before.size ();
    }
  return FALSE;
}

// Takes pointers to array elements, as a GPtrArray sort does, hence the double pointers. Assets
// without a time sort last and are equal among themselves; the swapped arguments in the final
// comparison put later times first.
static gint
compare_newest_first (gconstpointer a, gconstpointer b)
{
  GDateTime *ta = oxli_asset_get_updated_at (*static_cast<OxliAsset *const *> (a));
  GDateTime *tb = oxli_asset_get_updated_at (*static_cast<OxliAsset *const *> (b));
  if (ta == nullptr || tb == nullptr)
    return (ta == nullptr) - (tb == nullptr);
  return g_date_time_compare (tb, ta);
}

// Calls the function once for each pair of ROM and slot, with the newest state whose name can be
// parsed and is not an archive copy. A NULL array gives no calls.
void
_oxli_sync_foreach_current_state (GPtrArray *states, OxliSyncStateFunc func, gpointer user_data)
{
  /* g_ptr_array_sort is not stable; equal times must keep the listed order. */
  std::vector<OxliAsset *> sorted;
  for (guint i = 0; states != nullptr && i < states->len; i++)
    sorted.push_back (OXLI_ASSET (g_ptr_array_index (states, i)));
  std::stable_sort (sorted.begin (), sorted.end (),
                    [] (OxliAsset *a, OxliAsset *b) { return compare_newest_first (&a, &b) < 0; });

  g_autoptr (GHashTable) used = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);
  for (OxliAsset *state : sorted)
    {
      const char *name = oxli_asset_get_file_name (state);
      g_auto (OxliFileName) parsed = {};
      // Skipped names do not claim their slot, so a newer archive copy cannot hide the current
      // state behind it.
      if (name == nullptr || !oxli_file_name_parse (name, OXLI_ASSET_STATE, &parsed)
          || _oxli_sync_is_archive_stem (parsed.stem))
        continue;
      // The table takes over the key whether or not it was already there, so it must not be freed
      // here.
      char *key
          = g_strdup_printf ("%" G_GINT64_FORMAT ":%s", oxli_asset_get_rom_id (state), parsed.slot);
      // Since the list runs from newest to oldest, the first state seen for a key is the current
      // one and later ones are passed over.
      if (!g_hash_table_add (used, key))
        continue;
      // The slot text belongs to the parsed name, which is cleared when this round ends, so the
      // function must copy it if it wants to keep it.
      func (state, parsed.slot, user_data);
    }
}

/* Backups */

/* "2026-03-01 18.04.09.051", the time stamp that begins a backup's name. */
static constexpr char backup_stamp_pattern[] = "0000-00-00 00.00.00.000";
// 23 bytes; with the space after it, 231 of the 255 remain for the file's own part.
static constexpr gsize backup_stamp_length = sizeof backup_stamp_pattern - 1;
/* What most file systems allow in one name, in bytes. */
static constexpr gsize name_max = 255;
/* "~" and eight hexadecimal digits that tell shortened names apart. */
static constexpr gsize shortened_mark = 9;
static constexpr gsize longest_kept_extension = 16;

/* The file's name as it appears in its backups' names: the name itself,
 * or, when the time stamp would push it past the file system's limit, its
 * start cut at a character boundary, a mark made from the whole name and
 * the extension. */
static std::string
backup_part (const char *basename)
{
  gsize length = strlen (basename);
  if (backup_stamp_length + 1 + length <= name_max)
    return basename;

  // A dot at the very start marks a hidden file, not an extension, and an overlong ending is not
  // kept either; both count as part of the name.
  const char *dot = strrchr (basename, '.');
  std::string_view extension
      = dot != nullptr && dot != basename && strlen (dot) <= longest_kept_extension + 1
            ? std::string_view (dot)
            : std::string_view ();
  // For ".srm" this is 255 - 23 - 1 - 9 - 4 = 218 bytes of the name's start. With the mark and the
  // extension that makes 231 again, so the full backup name just fits.
  gsize keep = name_max - backup_stamp_length - 1 - shortened_mark - extension.size ();
  // Moves back to the start of the character that contains or begins at the cut, so no multi-byte
  // character is split. A name that is not valid UTF-8 is cut at the plain byte.
  if (g_utf8_validate (basename, -1, nullptr))
    keep = static_cast<gsize> (g_utf8_find_prev_char (basename, basename + keep + 1) - basename);
  // The digest covers the whole name, so the same file gets the same part every time. Pruning
  // depends on that to find its earlier backups.
  g_autofree char *digest = g_compute_checksum_for_string (G_CHECKSUM_SHA256, basename, -1);
  std::string part (basename, keep);
  part += '~';
  part.append (digest, 8);
  part += extension;
  return part;
}

static char *
backup_name (GDateTime *when, const std::string &part)
{
  // Fields of fixed width, largest unit first, make the order of names the order of times, which
  // pruning uses. Microseconds are cut to milliseconds: 51234 becomes "051".
  g_autofree char *seconds = g_date_time_format (when, "%Y-%m-%d %H.%M.%S");
  return g_strdup_printf ("%s.%03d %s", seconds, g_date_time_get_microsecond (when) / 1000,
                          part.c_str ());
}

static bool
is_backup_of (const char *name, const std::string &part)
{
  gsize length = strlen (name);
  // The exact length is tested first, which makes the index after it valid. The whole rest must
  // equal the part, so a backup of "x a.srm" does not count as one of "a.srm".
  if (length != backup_stamp_length + 1 + part.size () || name[backup_stamp_length] != ' '
      || part != name + backup_stamp_length + 1)
    return false;
  for (gsize i = 0; i < backup_stamp_length; i++)
    if (backup_stamp_pattern[i] == '0' ? !g_ascii_isdigit (name[i])
                                       : name[i] != backup_stamp_pattern[i])
      return false;
  return true;
}

/* Keeps @just_made and the newest others, @keep in all. The copy just made
 * is never deleted: after the clock was set back, older copies can carry
 * later names, and the file is about to be replaced. */
static void
prune_backups (GFile *folder, const std::string &part, const char *just_made, guint keep)
{
  g_autoptr (GFileEnumerator) children
      = g_file_enumerate_children (folder, G_FILE_ATTRIBUTE_STANDARD_NAME,
                                   G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
  if (children == nullptr)
    return;
  std::vector<std::string> names;
  GFileInfo *info = nullptr;
  while (g_file_enumerator_iterate (children, &info, nullptr, nullptr, nullptr) && info != nullptr)
    if (is_backup_of (g_file_info_get_name (info), part)
        && strcmp (g_file_info_get_name (info), just_made) != 0)
      names.emplace_back (g_file_info_get_name (info));

  std::sort (names.begin (), names.end (), std::greater<> ());
  // The copy just made takes one of the places, hence the minus one: with 20 to keep, the 19
  // newest others stay and deletion starts at index 19. The count must be at least 1, or the
  // subtraction would wrap around. Failed deletions are ignored and the file is met again at the
  // next pruning.
  for (gsize i = keep - 1; i < names.size (); i++)
    {
      g_autoptr (GFile) old = g_file_get_child (folder, names[i].c_str ());
      g_file_delete (old, nullptr, nullptr);
    }
}

// The format needs two %s, first the path and then the error text. The caller passes the errno it
// saved, since calls made in between, such as close, may overwrite it. Always returns FALSE.
static gboolean
errno_fail (GError **error, int saved_errno, const char *format, const char *path)
{
  g_autofree char *display = g_filename_display_name (path);
  g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved_errno), format, display,
               g_strerror (saved_errno));
  return FALSE;
}

/* Copies @source to a new hidden file in @folder and makes it durable: a
 * copy cut short by a full disk or a crash never looks like a backup. */
static char *
write_copy (const char *source, const char *folder, GError **error)
{
  int in = g_open (source, O_RDONLY | O_CLOEXEC, 0);
  if (in < 0)
    {
      errno_fail (error, errno, "Could not read %s: %s", source);
      return nullptr;
    }
  // The leading dot also keeps the file out of pruning, which accepts only names that begin with a
  // time stamp.
  g_autofree char *temp = g_build_filename (folder, ".oxli-backup-XXXXXX", nullptr);
  int out = g_mkstemp_full (temp, O_WRONLY | O_CLOEXEC, 0600);
  if (out < 0)
    {
      int saved_errno = errno;
      close (in);
      errno_fail (error, saved_errno, "Could not write a backup in %s: %s", folder);
      return nullptr;
    }

  char block[65536];
  int saved_errno = 0;
  // Remembers which side failed, so that the message at the end blames reading or writing
  // correctly.
  const char *failed_at = source;
  for (;;)
    {
      gssize n = read (in, block, sizeof block);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        {
          saved_errno = errno;
          break;
        }
      if (n == 0)
        break;
      // A write may take fewer bytes than asked, so the rest of the block is offered again until
      // all of it is out. An interrupted write leaves both counters alone and is simply repeated.
      for (gssize done = 0; done < n && saved_errno == 0;)
        {
          gssize written = write (out, block + done, static_cast<gsize> (n - done));
          if (written < 0 && errno != EINTR)
            {
              saved_errno = errno;
              failed_at = temp;
            }
          else if (written > 0)
            done += written;
        }
      // The inner loop ends on a failed write, but the outer one needs its own exit, or it would
      // read on.
      if (saved_errno != 0)
        break;
    }
  // Flushed before the file gets its final name, so that name never stands for data that has not
  // reached the disk.
  if (saved_errno == 0 && fsync (out) != 0)
    {
      saved_errno = errno;
      failed_at = temp;
    }
  close (in);
  // Some file systems report a failed write only on close, so this result counts too, unless an
  // earlier error is already recorded.
  if (close (out) != 0 && saved_errno == 0)
    {
      saved_errno = errno;
      failed_at = temp;
    }
  if (saved_errno != 0)
    {
      g_unlink (temp);
      errno_fail (error, saved_errno,
                  failed_at == source ? "Could not read %s: %s"
                                      : "Could not write a backup in %s: %s",
                  failed_at == source ? source : folder);
      return nullptr;
    }
  // The caller now owns both the path and the file, and has to rename or delete it.
  return g_steal_pointer (&temp);
}

/* Gives the finished copy its name without ever replacing a backup: a
 * name already taken (two backups within one millisecond) moves on to the
 * next free millisecond. */
static char *
name_copy (const char *temp, GFile *folder, GDateTime *start, const std::string &part,
           GError **error)
{
  g_autoptr (GDateTime) when = g_date_time_ref (start);
  g_autofree char *folder_path = g_file_get_path (folder);
  for (;;)
    {
      g_autofree char *name = backup_name (when, part);
      g_autofree char *path = g_build_filename (folder_path, name, nullptr);
      // A hard link fails with EEXIST if the name is taken, so test and creation are one step.
      // Once it succeeds, removing the temporary name leaves the data under the new one.
      if (link (temp, path) == 0)
        {
          g_unlink (temp);
          return g_steal_pointer (&name);
        }
      int saved_errno = errno;
      if (saved_errno != EEXIST)
        {
          /* File systems without hard links: nothing else writes here. */
          if (g_file_test (path, G_FILE_TEST_EXISTS))
            saved_errno = EEXIST;
          else if (g_rename (temp, path) == 0)
            return g_steal_pointer (&name);
          else
            {
              saved_errno = errno;
              errno_fail (error, saved_errno, "Could not write %s: %s", path);
              return nullptr;
            }
        }
      GDateTime *next = g_date_time_add (when, 1000);
      g_date_time_unref (when);
      when = next;
    }
}

// To be called before a file is replaced. TRUE means that a backup was made or that there was no
// file to copy; on FALSE the error is set and the old backups are untouched, since pruning comes
// last.
gboolean
oxli_sync_engine_backup_file (OxliSyncEngine *self, const char *path, gint64 rom_id, GError **error)
{
  g_return_val_if_fail (OXLI_IS_SYNC_ENGINE (self), FALSE);
  g_return_val_if_fail (path != NULL, FALSE);

  if (!g_file_test (path, G_FILE_TEST_EXISTS))
    return TRUE;

  // Files without a ROM id share one folder. Within a folder, backups are told apart by file name
  // alone, so files of the same name from different places also share one quota.
  g_autofree char *folder_name
      = rom_id > 0 ? g_strdup_printf ("%" G_GINT64_FORMAT, rom_id) : g_strdup ("unmatched");
  g_autoptr (GFile) folder = g_file_get_child (self->backup_dir, folder_name);
  g_autoptr (GError) local_error = nullptr;
  // A folder left from an earlier backup is the normal case, not an error.
  if (!g_file_make_directory_with_parents (folder, nullptr, &local_error)
      && !g_error_matches (local_error, G_IO_ERROR, G_IO_ERROR_EXISTS))
    {
      g_propagate_error (error, g_steal_pointer (&local_error));
      return FALSE;
    }
  g_clear_error (&local_error);

  g_autoptr (GFile) source = g_file_new_for_path (path);
  g_autofree char *basename = g_file_get_basename (source);
  g_autofree char *folder_path = g_file_get_path (folder);
  // Taken before copying starts, so the stamp tells when the backup began, not when it was
  // finished.
  g_autoptr (GDateTime) when = g_date_time_new_now_local ();

  g_autofree char *temp = write_copy (path, folder_path, error);
  if (temp == nullptr)
    return FALSE;
  g_autoptr (GFile) copy = g_file_new_for_path (temp);
  /* Times and permissions as the file had them; a copy without them is
   * still a whole backup. */
  g_file_copy_attributes (source, copy, G_FILE_COPY_ALL_METADATA, nullptr, nullptr);

  std::string part = backup_part (basename);
  g_autofree char *name = name_copy (temp, folder, when, part, error);
  if (name == nullptr)
    {
      g_unlink (temp);
      return FALSE;
    }
  // Flushing the folder makes the new name itself durable, not just the data. It is done as far as
  // possible: a failure here does not fail the backup.
  if (int dir = g_open (folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); dir >= 0)
    {
      fsync (dir);
      close (dir);
    }

  // Uses the name actually given, which may carry a later millisecond than the start time.
  prune_backups (folder, part, name, MAX (self->backups_kept, 1u));
  return TRUE;
}

/* Progress, for the run */

void
_oxli_sync_engine_progress (OxliSyncEngine *self, const char *message, double fraction)
{
  g_debug ("%s (%.2f)", message, fraction);
  // Handlers run before this returns, in the thread that calls it.
  g_signal_emit (self, signals[SIGNAL_PROGRESS], 0, message, fraction);
}
