// Keeps what is known about the account's files and games in hash tables in memory, and moves all
// of it to and from one JSON file. Setters change only memory; nothing reaches the disk until a
// save, which rebuilds the whole document from the tables. A load empties the tables first and
// then fills them mostly through the same setters, so loaded data obeys the same rules as new
// data. When a load fails in a way that leaves valuable data at the file's place, it leaves a
// refusal behind that blocks later saves. Lookups and lists lend out the store's own objects,
// while the snapshots are deep copies.
#define G_LOG_DOMAIN "oxli-sync-store"

#include "oxli-sync-store-private.h"
#include "oxli-task-private.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "oxli-error.h"
#include "oxli-models-private.h"
#include "oxli-save-names.h"

// A file with a higher number than this is refused on load. A new optional section needs no higher
// number, since the loader finds sections by name and passes over unknown ones; a save by such a
// reader drops them, though, as it writes only what its tables hold.
#define STORE_FORMAT_VERSION 1

// The target of one link. Only ids of 1 or more are stored, so a lookup can use -1 for "no link".
// It holds no pointers, and plain g_free is enough to release it.
typedef struct
{
  gint64 rom_id;
  /* Read from a disc header rather than taken from a file name: only such
   * links may name the game code of a Wii save folder. */
  gboolean from_disc;
} Link;

// The tables own their keys and values, except that a file record lends its own path as the key.
// There is no locking here, so use from several threads needs care by the caller; the snapshot
// calls give copies that share no memory with the store.
struct _OxliSyncStore
{
  GObject parent_instance;

  GFile *file;
  GHashTable *records;   /* path (the record's own) -> OxliSyncRecord */
  GHashTable *links;     /* case-folded stem -> Link */
  GHashTable *installed; /* gint64 * -> path */
  GHashTable *plays;     /* gint64 * -> OxliPlayRecord */
  GHashTable *pending;   /* "rom:slot" -> OxliPendingDownload */

  /* Set when the file on disk could not be loaded and must not be replaced
   * by whatever this store holds (written by a newer version, unreadable). */
  GError *save_refusal;

  // Null unless set; called between the flush of the temporary file and the rename.
  OxliSyncStoreWriteHook write_hook;
  gpointer write_hook_data;
};

G_DEFINE_FINAL_TYPE (OxliSyncStore, oxli_sync_store, G_TYPE_OBJECT)

static void
sync_record_free (OxliSyncRecord *record)
{
  // The path doubles as the table key, so it may only be freed here, when the record leaves the
  // table.
  g_free (record->path);
  g_free (record->slot);
  g_free (record->hash);
  g_free (record->synced_hash);
  g_free (record->server_version);
  g_free (record);
}

static void
pending_download_free (OxliPendingDownload *pending)
{
  g_free (pending->slot);
  g_free (pending);
}

void
oxli_hash_cache_entry_free (OxliHashCacheEntry *entry)
{
  if (entry == nullptr)
    return;
  g_free (entry->hash);
  g_free (entry);
}

// The int64 tables hash through a pointer, and their keys must outlive the caller's variable,
// hence a heap copy.
static gint64 *
int64_dup (gint64 value)
{
  return static_cast<gint64 *> (g_memdup2 (&value, sizeof value));
}

/* Hashes are kept in lower case so that a server sending upper-case digests
 * compares equal to what this computer computed. */
static char *
hash_dup (const char *hash)
{
  return hash != nullptr ? g_ascii_strdown (hash, -1) : nullptr;
}

/* A version text is opaque, but when it is a bare hex digest it is a
 * content hash and gets the same treatment as the hashes. Dates and id
 * forms always hold other characters and are kept as they are. */
static char *
version_dup (const char *version)
{
  // Null stays null and an empty text stays empty, so "no version" is not turned into something
  // else.
  if (version == nullptr || *version == '\0')
    return g_strdup (version);
  // One character outside 0-9, a-f and A-F settles it: "AB12" becomes "ab12", while "AB-12" is
  // kept because of the dash.
  for (const char *p = version; *p != '\0'; p++)
    if (!g_ascii_isxdigit (*p))
      return g_strdup (version);
  return g_ascii_strdown (version, -1);
}

// Takes ownership of the new text. Callers build that text in the argument, before the old one is
// freed here, so a field may be set from its own present value, as when a caller passes a record's
// stored hash back in.
static void
replace_text (char **field, char *value)
{
  g_free (*field);
  *field = value;
}

// Changes not yet saved are lost here; releasing the store does not write the file.
static void
oxli_sync_store_finalize (GObject *object)
{
  OxliSyncStore *self = OXLI_SYNC_STORE (object);

  g_clear_object (&self->file);
  g_clear_pointer (&self->records, g_hash_table_unref);
  g_clear_pointer (&self->links, g_hash_table_unref);
  g_clear_pointer (&self->installed, g_hash_table_unref);
  g_clear_pointer (&self->plays, g_hash_table_unref);
  g_clear_pointer (&self->pending, g_hash_table_unref);
  g_clear_error (&self->save_refusal);

  G_OBJECT_CLASS (oxli_sync_store_parent_class)->finalize (object);
}

static void
oxli_sync_store_class_init (OxliSyncStoreClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = oxli_sync_store_finalize;
}

static void
oxli_sync_store_init (OxliSyncStore *self)
{
  // No key destructor, because the key is the record's own path and sync_record_free releases it.
  // Adding one would free the path twice.
  self->records
      = g_hash_table_new_full (g_str_hash, g_str_equal, nullptr, OXLI_DESTROY (sync_record_free));
  self->links = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, g_free);
  self->installed = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, g_free);
  self->plays = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, g_free);
  // A pending download owns its slot text, so it needs a destructor of its own where the
  // neighbouring tables manage with g_free.
  self->pending = g_hash_table_new_full (g_str_hash, g_str_equal, g_free,
                                         reinterpret_cast<GDestroyNotify> (pending_download_free));
}

// Only remembers the file. Call load before the first save: until then the tables are empty and no
// refusal is set, so a save would replace whatever the file already holds.
OxliSyncStore *
oxli_sync_store_new (GFile *file)
{
  g_return_val_if_fail (G_IS_FILE (file), NULL);

  auto *self = static_cast<OxliSyncStore *> (g_object_new (OXLI_TYPE_SYNC_STORE, nullptr));
  self->file = static_cast<GFile *> (g_object_ref (file));
  return self;
}

// The user data is neither copied nor freed, so it must stay valid for as long as the hook is set.
// A null hook switches the call off.
void
_oxli_sync_store_set_write_hook (OxliSyncStore *self, OxliSyncStoreWriteHook hook,
                                 gpointer user_data)
{
  g_return_if_fail (OXLI_IS_SYNC_STORE (self));

  self->write_hook = hook;
  self->write_hook_data = user_data;
}

/* File records */

OxliSyncRecord *
oxli_sync_store_lookup (OxliSyncStore *self, const char *path)
{
  g_return_val_if_fail (OXLI_IS_SYNC_STORE (self), NULL);
  g_return_val_if_fail (path != NULL, NULL);

  // The record stays the store's: it is valid until its path is removed or the store is loaded
  // again or released. Null means the path has no record.
  return static_cast<OxliSyncRecord *> (g_hash_table_lookup (self->records, path));
}

// Finds or creates the record of a path. The kind counts only on creation; an existing record
// keeps the one it has, whatever is passed.
OxliSyncRecord *
oxli_sync_store_ensure (OxliSyncStore *self, const char *path, OxliAssetKind kind)
{
  g_return_val_if_fail (OXLI_IS_SYNC_STORE (self), NULL);
  g_return_val_if_fail (path != NULL, NULL);

  auto *record = static_cast<OxliSyncRecord *> (g_hash_table_lookup (self->records, path));
  if (record != nullptr)
    return record;

  record = g_new0 (OxliSyncRecord, 1);
  record->path = g_strdup (path);
  record->kind = kind;
  // -1 stands for "not known" in both ids. The loader uses the same default, so a missing member
  // and a new record look alike.
  record->rom_id = -1;
  record->server_id = -1;
  // The key is the record's own text, so a path must not be changed or freed while the record is
  // in the table.
  g_hash_table_insert (self->records, record->path, record);
  return record;
}

void
oxli_sync_store_remove (OxliSyncStore *self, const char *path)
{
  g_return_if_fail (OXLI_IS_SYNC_STORE (self));
  g_return_if_fail (path != NULL);

  g_hash_table_remove (self->records, path);
}

// The caller frees the array but not its records, as the array has no free function. The order is
// that of the hash table and must not be relied on.
GPtrArray *
oxli_sync_store_list (OxliSyncStore *self)
{
  g_return_val_if_fail (OXLI_IS_SYNC_STORE (self), NULL);

  GPtrArray *list = g_ptr_array_sized_new (g_hash_table_size (self->records));
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init (&iter, self->records);
  while (g_hash_table_iter_next (&iter, nullptr, &value))
    g_ptr_array_add (list, value);
  return list;
}

// Stamps the hash with the present moment. Where the file was hashed earlier, pass that time to
// the _taken variant instead, or the hash will look fresher than it is.
void
oxli_sync_store_set_hash (OxliSyncStore *self, const char *path, OxliAssetKind kind, guint64 size,
                          gint64 mtime_usec, const char *hash)
{
  g_return_if_fail (OXLI_IS_SYNC_STORE (self));
  g_return_if_fail (path != NULL);

  oxli_sync_store_set_hash_taken (self, path, kind, size, mtime_usec, hash, g_get_real_time ());
}

// Remembers the contents as last seen, along with the size and modification time that go with
// them. The synced hash is left alone, which is what keeps a local change visible: the two hashes
// differ until the next mark_synced.
void
oxli_sync_store_set_hash_taken (OxliSyncStore *self, const char *path, OxliAssetKind kind,
                                guint64 size, gint64 mtime_usec, const char *hash,
                                gint64 hashed_at_usec)
{
  g_return_if_fail (OXLI_IS_SYNC_STORE (self));
  g_return_if_fail (path != NULL);

  OxliSyncRecord *record = oxli_sync_store_ensure (self, path, kind);
  record->size = size;
  record->mtime_usec = mtime_usec;
  replace_text (&record->hash, hash_dup (hash));
  record->hashed_at_usec = hashed_at_usec;
}

// Sets the baseline of a path: the game, the slot, and the hash and server version both sides
// agreed on. Size, modification time and current hash are not touched, so a record first made here
// has no current hash until set_hash gives it one.
void
oxli_sync_store_mark_synced (OxliSyncStore *self, const char *path, OxliAssetKind kind,
                             gint64 rom_id, const char *slot, const char *hash, gint64 server_id,
                             const char *server_version)
{
  g_return_if_fail (OXLI_IS_SYNC_STORE (self));
  g_return_if_fail (path != NULL);

  OxliSyncRecord *record = oxli_sync_store_ensure (self, path, kind);
  record->rom_id = rom_id;
  record->server_id = server_id;
  replace_text (&record->slot, g_strdup (slot));
  replace_text (&record->synced_hash, hash_dup (hash));
  replace_text (&record->server_version, version_dup (server_version));
  record->synced_at_usec = g_get_real_time ();
}

// Copies the known hashes into a table of its own, keyed by path, which stays usable whatever
// happens to the store. The caller owns the table and everything in it.
GHashTable *
oxli_sync_store_snapshot_hashes (OxliSyncStore *self)
{
  g_return_val_if_fail (OXLI_IS_SYNC_STORE (self), NULL);

  GHashTable *snapshot = g_hash_table_new_full (g_str_hash, g_str_equal, g_free,
                                                OXLI_DESTROY (oxli_hash_cache_entry_free));
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init (&iter, self->records);
  while (g_hash_table_iter_next (&iter, nullptr, &value))
    {
      auto *record = static_cast<OxliSyncRecord *> (value);
      // A record made only by mark_synced has nothing to offer a cache of hashes.
      if (record->hash == nullptr)
        continue;
      auto *entry = g_new0 (OxliHashCacheEntry, 1);
      entry->size = record->size;
      entry->mtime_usec = record->mtime_usec;
      entry->hash = g_strdup (record->hash);
      entry->hashed_at_usec = record->hashed_at_usec;
      g_hash_table_insert (snapshot, g_strdup (record->path), entry);
    }
  return snapshot;
}

/* Links */

static void
put_link (OxliSyncStore *self, const char *stem, gint64 rom_id, bool from_disc)
{
  // Every way into the links table folds its text first, so names that differ only in case meet at
  // one key. Lookups must go through the same folding.
  g_autofree char *key = oxli_file_stem_fold (stem);

  if (rom_id < 1)
    {
      // An id below 1 is the way to unlink; a stem that had no link is left as it was.
      g_hash_table_remove (self->links, key);
      return;
    }

  auto *link = static_cast<Link *> (g_hash_table_lookup (self->links, key));
  if (link != nullptr && link->rom_id == rom_id)
    {
      /* A file-name link to the same game does not undo what the disc
       * header already proved. */
      link->from_disc = link->from_disc || from_disc;
      return;
    }

  // Linking to another game starts afresh: the disc mark belonged to the old pair and is not
  // carried over. The insert also frees the old Link, so no pointer to it may be kept across this
  // call.
  link = g_new0 (Link, 1);
  link->rom_id = rom_id;
  link->from_disc = from_disc;
  // The table takes the key. If the stem was already there, it keeps its old key and frees this
  // one, so neither leaks.
  g_hash_table_insert (self->links, g_steal_pointer (&key), link);
}

gint64
oxli_sync_store_get_link (OxliSyncStore *self, const char *stem)
{
  g_return_val_if_fail (OXLI_IS_SYNC_STORE (self), -1);
  g_return_val_if_fail (stem != NULL, -1);

  g_autofree char *key = oxli_file_stem_fold (stem);
  auto *link = static_cast<Link *> (g_hash_table_lookup (self->links, key));
  // -1 cannot be mistaken for a real target, since put_link stores no id below 1.
  return link != nullptr ? link->rom_id : -1;
}

void
oxli_sync_store_set_link (OxliSyncStore *self, const char *stem, gint64 rom_id)
{
  g_return_if_fail (OXLI_IS_SYNC_STORE (self));
  g_return_if_fail (stem != NULL);

  put_link (self, stem, rom_id, false);
}

void
oxli_sync_store_set_disc_link (OxliSyncStore *self, const char *game_id, gint64 rom_id)
{
  g_return_if_fail (OXLI_IS_SYNC_STORE (self));
  g_return_if_fail (game_id != NULL);

  put_link (self, game_id, rom_id, true);
}

// Builds an independent table from folded stem to a heap copy of the game id, either of all links
// or of those proven by a disc header. The key and the id are duplicated so that the result
// outlives later changes to the store.
static GHashTable *
snapshot_links (OxliSyncStore *self, bool only_from_disc)
{
  GHashTable *snapshot = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, g_free);
  GHashTableIter iter;
  gpointer key, value;
  g_hash_table_iter_init (&iter, self->links);
  while (g_hash_table_iter_next (&iter, &key, &value))
    {
      auto *link = static_cast<Link *> (value);
      if (only_from_disc && !link->from_disc)
        continue;
      g_hash_table_insert (snapshot, g_strdup (static_cast<char *> (key)),
                           int64_dup (link->rom_id));
    }
  return snapshot;
}

GHashTable *
oxli_sync_store_snapshot_links (OxliSyncStore *self)
{
  g_return_val_if_fail (OXLI_IS_SYNC_STORE (self), NULL);

  return snapshot_links (self, false);
}

GHashTable *
oxli_sync_store_snapshot_disc_links (OxliSyncStore *self)
{
  g_return_val_if_fail (OXLI_IS_SYNC_STORE (self), NULL);

  return snapshot_links (self, true);
}

// Accepts exactly four or six ASCII letters and digits. "rmce" and "rmce01" pass, "rmce0" fails on
// its length and "rm-e" on the dash.
static bool
is_game_code_or_id (const char *stem)
{
  size_t length = 0;
  for (const char *p = stem; *p != '\0'; p++, length++)
    if (!g_ascii_isalnum (*p))
      return false;
  return length == 4 || length == 6;
}

// Goes through the links backwards, from game to stem, and therefore walks the whole table. The
// output is written only on success and needs room for four characters and the final zero. A game
// without a suitable disc link gives FALSE.
gboolean
oxli_sync_store_find_game_code (OxliSyncStore *self, gint64 rom_id, char out_code[5])
{
  g_return_val_if_fail (OXLI_IS_SYNC_STORE (self), FALSE);
  g_return_val_if_fail (out_code != NULL, FALSE);

  GHashTableIter iter;
  gpointer key, value;
  g_hash_table_iter_init (&iter, self->links);
  while (g_hash_table_iter_next (&iter, &key, &value))
    {
      auto *stem = static_cast<const char *> (key);
      auto *link = static_cast<Link *> (value);
      /* A file that merely happens to be named like a code ("Tetris.iso")
       * must not place saves into some other game's title folder. */
      if (link->rom_id != rom_id || !link->from_disc || !is_game_code_or_id (stem))
        continue;
      // Keys are case-folded, so the code has to be raised again, and a six-character id is cut to
      // its first four: "rmce01" gives "RMCE".
      for (int i = 0; i < 4; i++)
        out_code[i] = g_ascii_toupper (stem[i]);
      out_code[4] = '\0';
      return TRUE;
    }
  return FALSE;
}

/* Installed files */

void
oxli_sync_store_set_installed (OxliSyncStore *self, gint64 rom_id, const char *path)
{
  g_return_if_fail (OXLI_IS_SYNC_STORE (self));

  // Ids below 1 are ignored quietly, which also lets the loader pass on whatever number it finds.
  if (rom_id < 1)
    return;
  // A null path forgets the game; any other path replaces the earlier one.
  if (path == nullptr)
    g_hash_table_remove (self->installed, &rom_id);
  else
    g_hash_table_insert (self->installed, int64_dup (rom_id), g_strdup (path));
}

const char *
oxli_sync_store_get_installed (OxliSyncStore *self, gint64 rom_id)
{
  g_return_val_if_fail (OXLI_IS_SYNC_STORE (self), NULL);

  // Borrowed: the text is freed when this game's path is replaced or removed, or when the store is
  // loaded again.
  return static_cast<const char *> (g_hash_table_lookup (self->installed, &rom_id));
}

// Copies the ids by value, so the caller may change the table while going through the array. The
// caller owns the array, and its order is not defined.
static GArray *
list_ids (GHashTable *table)
{
  GArray *ids = g_array_sized_new (FALSE, FALSE, sizeof (gint64), g_hash_table_size (table));
  GHashTableIter iter;
  gpointer key;
  g_hash_table_iter_init (&iter, table);
  while (g_hash_table_iter_next (&iter, &key, nullptr))
    g_array_append_val (ids, *static_cast<gint64 *> (key));
  return ids;
}

GArray *
oxli_sync_store_list_installed (OxliSyncStore *self)
{
  g_return_val_if_fail (OXLI_IS_SYNC_STORE (self), NULL);

  return list_ids (self->installed);
}

/* Play records */

static OxliPlayRecord *
ensure_play (OxliSyncStore *self, gint64 rom_id)
{
  auto *play = static_cast<OxliPlayRecord *> (g_hash_table_lookup (self->plays, &rom_id));
  if (play == nullptr)
    {
      play = g_new0 (OxliPlayRecord, 1);
      g_hash_table_insert (self->plays, int64_dup (rom_id), play);
    }
  return play;
}

// Meant to be called twice per session. Starting at T with 0 seconds raises launches by one;
// ending with T and 1800 seconds adds the time and leaves launches alone. The counter stops at its
// maximum instead of wrapping round to 0.
void
oxli_sync_store_record_play (OxliSyncStore *self, gint64 rom_id, gint64 started_usec,
                             gint64 seconds)
{
  g_return_if_fail (OXLI_IS_SYNC_STORE (self));
  g_return_if_fail (rom_id > 0);

  OxliPlayRecord *play = ensure_play (self, rom_id);
  /* A launch is recorded with no time played, the exit with the time. */
  if (seconds < 1 && play->launches < G_MAXUINT32)
    play->launches++;
  // A report that arrives late, with an older start, must not move the last played time backwards.
  play->last_played_usec = MAX (play->last_played_usec, started_usec);
  if (seconds > 0)
    play->seconds_played += seconds;
}

const OxliPlayRecord *
oxli_sync_store_get_play (OxliSyncStore *self, gint64 rom_id)
{
  g_return_val_if_fail (OXLI_IS_SYNC_STORE (self), NULL);

  // Null for a game with no play recorded. The record is the store's own and changes with the next
  // play.
  return static_cast<OxliPlayRecord *> (g_hash_table_lookup (self->plays, &rom_id));
}

/* Pending downloads */

void
oxli_sync_store_add_pending_download (OxliSyncStore *self, gint64 rom_id, const char *slot,
                                      gint64 save_id)
{
  g_return_if_fail (OXLI_IS_SYNC_STORE (self));
  g_return_if_fail (rom_id > 0);

  auto *pending = g_new0 (OxliPendingDownload, 1);
  pending->rom_id = rom_id;
  pending->slot = g_strdup (slot);
  pending->save_id = save_id;
  // There is one entry per game and slot, so adding the same pair again replaces the save id. A
  // null slot and an empty one share the key: both give "12:" for game 12. The removal below must
  // build its key in exactly the same way.
  g_hash_table_replace (self->pending,
                        g_strdup_printf ("%" G_GINT64_FORMAT ":%s", rom_id, slot ? slot : ""),
                        pending);
}

void
oxli_sync_store_remove_pending_download (OxliSyncStore *self, gint64 rom_id, const char *slot)
{
  g_return_if_fail (OXLI_IS_SYNC_STORE (self));

  g_autofree char *key = g_strdup_printf ("%" G_GINT64_FORMAT ":%s", rom_id, slot ? slot : "");
  g_hash_table_remove (self->pending, key);
}

// Lends the entries in an array that frees only itself. Removing a download frees its entry, so
// read what is needed from it before the removal.
GPtrArray *
oxli_sync_store_list_pending_downloads (OxliSyncStore *self)
{
  g_return_val_if_fail (OXLI_IS_SYNC_STORE (self), NULL);

  GPtrArray *list = g_ptr_array_new ();
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init (&iter, self->pending);
  while (g_hash_table_iter_next (&iter, nullptr, &value))
    g_ptr_array_add (list, value);
  return list;
}

GArray *
oxli_sync_store_list_plays (OxliSyncStore *self)
{
  // Written out by hand instead of with g_return_val_if_fail, so that a bad argument still logs
  // the warning but yields an empty array the caller can read and free like any other.
  if (!OXLI_IS_SYNC_STORE (self))
    {
      g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "OXLI_IS_SYNC_STORE (self)");
      return g_array_new (FALSE, FALSE, sizeof (gint64));
    }

  return list_ids (self->plays);
}

/* Writing */

/* JSON holds Unicode text only. A path that is not valid UTF-8 cannot be
 * written faithfully, and writing it anyway would make the whole file
 * unreadable, so such entries stay in memory only. */
static bool
writable_text (const char *text)
{
  return text == nullptr || g_utf8_validate (text, -1, nullptr);
}

// One bad text drops the whole record, not just that member, because a record without its slot or
// baseline would be read back as something different.
static bool
writable_record (const OxliSyncRecord *record)
{
  return writable_text (record->path) && writable_text (record->slot)
         && writable_text (record->hash) && writable_text (record->synced_hash)
         && writable_text (record->server_version);
}

// An absent text is left out of the object altogether. The loader turns a missing member back into
// null, so null and the empty string survive a round trip as different values.
static void
add_optional_string (JsonBuilder *builder, const char *member, const char *value)
{
  if (value == nullptr)
    return;
  json_builder_set_member_name (builder, member);
  json_builder_add_string_value (builder, value);
}

static void
add_int (JsonBuilder *builder, const char *member, gint64 value)
{
  json_builder_set_member_name (builder, member);
  json_builder_add_int_value (builder, value);
}

static void
build_record (JsonBuilder *builder, const OxliSyncRecord *record)
{
  json_builder_begin_object (builder);
  json_builder_set_member_name (builder, "path");
  json_builder_add_string_value (builder, record->path);
  json_builder_set_member_name (builder, "kind");
  // Anything but a state is written as a save, and the loader reads it the same way round.
  json_builder_add_string_value (builder, record->kind == OXLI_ASSET_STATE ? "state" : "save");
  add_int (builder, "rom_id", record->rom_id);
  add_optional_string (builder, "slot", record->slot);
  /* JSON integers are signed; sizes beyond that range cannot occur. */
  add_int (builder, "size",
           static_cast<gint64> (MIN (record->size, static_cast<guint64> (G_MAXINT64))));
  add_int (builder, "mtime", record->mtime_usec);
  add_optional_string (builder, "hash", record->hash);
  add_optional_string (builder, "synced_hash", record->synced_hash);
  add_int (builder, "server_id", record->server_id);
  add_optional_string (builder, "server_version", record->server_version);
  add_int (builder, "synced_at", record->synced_at_usec);
  add_int (builder, "hashed_at", record->hashed_at_usec);
  json_builder_end_object (builder);
}

// Builds the whole file from the tables, so a member that the loader does not store is gone after
// the next save. Each section added here needs its counterpart in load_document. The caller owns
// the returned node.
static JsonNode *
build_document (OxliSyncStore *self)
{
  g_autoptr (JsonBuilder) builder = json_builder_new ();
  GHashTableIter iter;
  gpointer key, value;

  json_builder_begin_object (builder);
  add_int (builder, "version", STORE_FORMAT_VERSION);

  json_builder_set_member_name (builder, "files");
  json_builder_begin_array (builder);
  g_hash_table_iter_init (&iter, self->records);
  while (g_hash_table_iter_next (&iter, nullptr, &value))
    {
      auto *record = static_cast<OxliSyncRecord *> (value);
      if (writable_record (record))
        build_record (builder, record);
      else
        g_debug ("Not writing the record of a path that is not UTF-8");
    }
  json_builder_end_array (builder);

  /* Stems are made valid UTF-8 when they are folded. */
  json_builder_set_member_name (builder, "links");
  json_builder_begin_object (builder);
  g_hash_table_iter_init (&iter, self->links);
  while (g_hash_table_iter_next (&iter, &key, &value))
    add_int (builder, static_cast<char *> (key), static_cast<Link *> (value)->rom_id);
  json_builder_end_object (builder);

  json_builder_set_member_name (builder, "installed");
  json_builder_begin_object (builder);
  g_hash_table_iter_init (&iter, self->installed);
  while (g_hash_table_iter_next (&iter, &key, &value))
    {
      auto *path = static_cast<char *> (value);
      if (!writable_text (path))
        continue;
      // JSON member names are texts, so ids are written in decimal; parse_id turns them back into
      // numbers on load.
      g_autofree char *name = g_strdup_printf ("%" G_GINT64_FORMAT, *static_cast<gint64 *> (key));
      json_builder_set_member_name (builder, name);
      json_builder_add_string_value (builder, path);
    }
  json_builder_end_object (builder);

  json_builder_set_member_name (builder, "plays");
  json_builder_begin_object (builder);
  g_hash_table_iter_init (&iter, self->plays);
  while (g_hash_table_iter_next (&iter, &key, &value))
    {
      auto *play = static_cast<OxliPlayRecord *> (value);
      g_autofree char *name = g_strdup_printf ("%" G_GINT64_FORMAT, *static_cast<gint64 *> (key));
      json_builder_set_member_name (builder, name);
      json_builder_begin_object (builder);
      add_int (builder, "last_played", play->last_played_usec);
      add_int (builder, "seconds", play->seconds_played);
      add_int (builder, "launches", play->launches);
      json_builder_end_object (builder);
    }
  json_builder_end_object (builder);

  /* Which links came from disc headers. Kept apart from "links" so that
   * the format stays readable by every version-1 reader. */
  json_builder_set_member_name (builder, "disc_links");
  json_builder_begin_array (builder);
  g_hash_table_iter_init (&iter, self->links);
  while (g_hash_table_iter_next (&iter, &key, &value))
    if (static_cast<Link *> (value)->from_disc)
      json_builder_add_string_value (builder, static_cast<char *> (key));
  json_builder_end_array (builder);

  json_builder_set_member_name (builder, "pending_downloads");
  json_builder_begin_array (builder);
  g_hash_table_iter_init (&iter, self->pending);
  while (g_hash_table_iter_next (&iter, nullptr, &value))
    {
      auto *pending = static_cast<OxliPendingDownload *> (value);
      if (!writable_text (pending->slot))
        continue;
      json_builder_begin_object (builder);
      add_int (builder, "rom_id", pending->rom_id);
      add_optional_string (builder, "slot", pending->slot);
      add_int (builder, "save_id", pending->save_id);
      json_builder_end_object (builder);
    }
  json_builder_end_array (builder);

  json_builder_end_object (builder);
  return json_builder_get_root (builder);
}

// Takes the error number as a value, since the calls made here may change errno itself. The format
// must hold two %s, the first for the path and the second for the reason. It returns FALSE so that
// a caller can fail in one statement.
static gboolean
set_errno_error (GError **error, int saved_errno, const char *format, const char *path)
{
  g_autofree char *display = g_filename_display_name (path);
  g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved_errno), format, display,
               g_strerror (saved_errno));
  return FALSE;
}

/* Writes @contents beside @path and renames it over @path, so that the file
 * holds either its old or its new contents whatever happens meanwhile. */
static gboolean
replace_file_atomically (OxliSyncStore *self, const char *path, const char *contents, gsize length,
                         GError **error)
{
  // The temporary file goes into the target's own directory because a rename is atomic only within
  // one file system.
  g_autofree char *dir = g_path_get_dirname (path);
  g_autofree char *base = g_path_get_basename (path);
  g_autofree char *temp_name = g_strdup_printf (".%s.XXXXXX", base);
  g_autofree char *temp_path = g_build_filename (dir, temp_name, nullptr);

  // Replaces the XXXXXX in temp_path with the characters chosen, so from here on temp_path is the
  // real name for the unlinks and the rename. Mode 0600 keeps the contents to the user from the
  // start.
  int fd = g_mkstemp_full (temp_path, O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0)
    return set_errno_error (error, errno, "Could not write %s: %s", path);

  // A write may take only part of the data. With 10000 bytes to go and 4096 accepted, the next
  // round starts at offset 4096 and asks for 5904. A call interrupted by a signal is simply
  // repeated.
  gsize written = 0;
  while (written < length)
    {
      ssize_t n = write (fd, contents + written, length - written);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        {
          // Closing and unlinking may overwrite errno, so the reason is saved before tidying up.
          int saved_errno = errno;
          close (fd);
          g_unlink (temp_path);
          return set_errno_error (error, saved_errno, "Could not write %s: %s", path);
        }
      written += static_cast<gsize> (n);
    }

  /* The data must be on disk before the rename makes them the file's. */
  if (fsync (fd) != 0 || close (fd) != 0)
    {
      int saved_errno = errno;
      g_unlink (temp_path);
      return set_errno_error (error, saved_errno, "Could not write %s: %s", path);
    }

  if (self->write_hook != nullptr)
    self->write_hook (temp_path, self->write_hook_data);

  if (g_rename (temp_path, path) != 0)
    {
      // The old file is still in place at this point; only the temporary one has to go.
      int saved_errno = errno;
      g_unlink (temp_path);
      return set_errno_error (error, saved_errno, "Could not write %s: %s", path);
    }

  /* Makes the rename itself durable; a failure here loses nothing. */
  int dir_fd = open (dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0)
    {
      fsync (dir_fd);
      close (dir_fd);
    }
  return TRUE;
}

// Writes the tables to the file, making missing directories on the way. It fails at once, without
// touching the disk, while a refusal from the last load stands. The tables are not changed either
// way, so a failed save can be tried again.
gboolean
oxli_sync_store_save (OxliSyncStore *self, GError **error)
{
  g_return_val_if_fail (OXLI_IS_SYNC_STORE (self), FALSE);
  g_return_val_if_fail (error == NULL || *error == NULL, FALSE);

  if (self->save_refusal != nullptr)
    {
      // A copy is handed out, as the refusal must stay in force for later saves until another load
      // clears it.
      g_propagate_error (error, g_error_copy (self->save_refusal));
      return FALSE;
    }

  g_autoptr (JsonNode) root = build_document (self);
  g_autoptr (JsonGenerator) generator = json_generator_new ();
  json_generator_set_pretty (generator, TRUE);
  json_generator_set_root (generator, root);
  gsize length = 0;
  g_autofree char *contents = json_generator_to_data (generator, &length);

  g_autofree char *path = g_file_get_path (self->file);
  if (path == nullptr)
    {
      /* Not a local file: GIO's own replace is the best available. */
      g_autoptr (GFile) parent = g_file_get_parent (self->file);
      g_autoptr (GError) local_error = nullptr;
      if (parent != nullptr && !g_file_make_directory_with_parents (parent, nullptr, &local_error)
          && !g_error_matches (local_error, G_IO_ERROR, G_IO_ERROR_EXISTS))
        {
          g_propagate_error (error, g_steal_pointer (&local_error));
          return FALSE;
        }
      return g_file_replace_contents (
          self->file, contents, length, nullptr, FALSE,
          static_cast<GFileCreateFlags> (G_FILE_CREATE_PRIVATE | G_FILE_CREATE_REPLACE_DESTINATION),
          nullptr, nullptr, error);
    }

  g_autofree char *dir = g_path_get_dirname (path);
  // Mode 0700 applies only to directories created here; those that exist keep theirs and count as
  // success.
  if (g_mkdir_with_parents (dir, 0700) != 0)
    return set_errno_error (error, errno, "Could not create %s: %s", dir);

  return replace_file_atomically (self, path, contents, length, error);
}

/* Loading */

static void
clear_tables (OxliSyncStore *self)
{
  g_hash_table_remove_all (self->records);
  g_hash_table_remove_all (self->links);
  g_hash_table_remove_all (self->installed);
  g_hash_table_remove_all (self->plays);
  g_hash_table_remove_all (self->pending);
}

// Keeps numbers from the file within what the field can hold before they are cast. A launch count
// of -3 becomes 0, and 5000000000 becomes 4294967295 instead of losing its upper bits.
static gint64
clamp_nonnegative (gint64 value, gint64 ceiling)
{
  return CLAMP (value, 0, ceiling);
}

static void
load_record (OxliSyncStore *self, JsonObject *object)
{
  // The path is the record's identity, so an element without one is skipped and the rest of the
  // file still loads.
  const char *path = oxli_json_get_string (object, "path", nullptr);
  if (path == nullptr)
    return;

  /* A later element with the same path replaces an earlier one. */
  g_hash_table_remove (self->records, path);
  OxliSyncRecord *record = oxli_sync_store_ensure (
      self, path,
      g_strcmp0 (oxli_json_get_string (object, "kind", nullptr), "state") == 0 ? OXLI_ASSET_STATE
                                                                               : OXLI_ASSET_SAVE);
  record->rom_id = oxli_json_get_int (object, "rom_id", -1);
  // Plain assignment is enough because the removal above makes this a new record with empty texts.
  // On a reused record it would leak the old ones.
  record->slot = g_strdup (oxli_json_get_string (object, "slot", nullptr));
  record->size = static_cast<guint64> (
      clamp_nonnegative (oxli_json_get_int (object, "size", 0), G_MAXINT64));
  record->mtime_usec = oxli_json_get_int (object, "mtime", 0);
  // Hashes and version pass through the same folding as live values, so upper-case digests in the
  // file still compare equal.
  record->hash = hash_dup (oxli_json_get_string (object, "hash", nullptr));
  record->synced_hash = hash_dup (oxli_json_get_string (object, "synced_hash", nullptr));
  record->server_id = oxli_json_get_int (object, "server_id", -1);
  record->server_version = version_dup (oxli_json_get_string (object, "server_version", nullptr));
  record->synced_at_usec = oxli_json_get_int (object, "synced_at", 0);
  record->hashed_at_usec = oxli_json_get_int (object, "hashed_at", 0);
}

static bool
parse_id (const char *text, gint64 *out_id)
{
  // The whole text must be a number in range: "12" is accepted, "12x" and the empty text are not.
  return g_ascii_string_to_signed (text, 10, G_MININT64, G_MAXINT64, out_id, nullptr);
}

// Fills the emptied tables section by section. A section that is missing or of the wrong type is
// skipped, as are unusable entries within one, so partly odd data costs only itself.
static void
load_document (OxliSyncStore *self, JsonObject *root)
{
  JsonNode *node;

  node = json_object_get_member (root, "files");
  if (node != nullptr && JSON_NODE_HOLDS_ARRAY (node))
    {
      JsonArray *files = json_node_get_array (node);
      for (guint i = 0; i < json_array_get_length (files); i++)
        {
          JsonNode *element = json_array_get_element (files, i);
          if (JSON_NODE_HOLDS_OBJECT (element))
            load_record (self, json_node_get_object (element));
        }
    }

  node = json_object_get_member (root, "links");
  if (node != nullptr && JSON_NODE_HOLDS_OBJECT (node))
    {
      JsonObject *links = json_node_get_object (node);
      g_autoptr (GList) names = json_object_get_members (links);
      for (GList *l = names; l != nullptr; l = l->next)
        {
          auto *name = static_cast<const char *> (l->data);
          // A value that is not a number falls back to -1, which put_link treats as no link. Every
          // link starts without the disc mark, which the last section restores.
          put_link (self, name, oxli_json_get_int (links, name, -1), false);
        }
    }

  node = json_object_get_member (root, "installed");
  if (node != nullptr && JSON_NODE_HOLDS_OBJECT (node))
    {
      JsonObject *installed = json_node_get_object (node);
      g_autoptr (GList) names = json_object_get_members (installed);
      for (GList *l = names; l != nullptr; l = l->next)
        {
          auto *name = static_cast<const char *> (l->data);
          const char *path = oxli_json_get_string (installed, name, nullptr);
          gint64 id;
          if (path != nullptr && parse_id (name, &id))
            oxli_sync_store_set_installed (self, id, path);
        }
    }

  node = json_object_get_member (root, "plays");
  if (node != nullptr && JSON_NODE_HOLDS_OBJECT (node))
    {
      JsonObject *plays = json_node_get_object (node);
      g_autoptr (GList) names = json_object_get_members (plays);
      for (GList *l = names; l != nullptr; l = l->next)
        {
          auto *name = static_cast<const char *> (l->data);
          JsonNode *value = json_object_get_member (plays, name);
          gint64 id;
          // The id is checked before ensure_play, which would otherwise create a record for any
          // number it is given.
          if (!parse_id (name, &id) || id < 1 || !JSON_NODE_HOLDS_OBJECT (value))
            continue;
          JsonObject *object = json_node_get_object (value);
          OxliPlayRecord *play = ensure_play (self, id);
          play->last_played_usec
              = clamp_nonnegative (oxli_json_get_int (object, "last_played", 0), G_MAXINT64);
          play->seconds_played
              = clamp_nonnegative (oxli_json_get_int (object, "seconds", 0), G_MAXINT64);
          play->launches = static_cast<guint32> (
              clamp_nonnegative (oxli_json_get_int (object, "launches", 0), G_MAXUINT32));
        }
    }

  node = json_object_get_member (root, "pending_downloads");
  if (node != nullptr && JSON_NODE_HOLDS_ARRAY (node))
    {
      JsonArray *pending = json_node_get_array (node);
      for (guint i = 0; i < json_array_get_length (pending); i++)
        {
          JsonNode *element = json_array_get_element (pending, i);
          if (!JSON_NODE_HOLDS_OBJECT (element))
            continue;
          JsonObject *object = json_node_get_object (element);
          gint64 rom_id = oxli_json_get_int (object, "rom_id", -1);
          // The setter demands a positive id and logs a warning otherwise, so bad entries are
          // filtered out before the call.
          if (rom_id > 0)
            oxli_sync_store_add_pending_download (self, rom_id,
                                                  oxli_json_get_string (object, "slot", nullptr),
                                                  oxli_json_get_int (object, "save_id", -1));
        }
    }

  // Has to come after "links", since it only sets a mark on entries already in the table. Read
  // earlier, it would find none and the marks would be lost.
  node = json_object_get_member (root, "disc_links");
  if (node != nullptr && JSON_NODE_HOLDS_ARRAY (node))
    {
      JsonArray *stems = json_node_get_array (node);
      for (guint i = 0; i < json_array_get_length (stems); i++)
        {
          JsonNode *element = json_array_get_element (stems, i);
          if (!JSON_NODE_HOLDS_VALUE (element)
              || json_node_get_value_type (element) != G_TYPE_STRING)
            continue;
          g_autofree char *key = oxli_file_stem_fold (json_node_get_string (element));
          /* Only marks links that "links" holds; an older version may have
           * removed one since. */
          if (auto *link = static_cast<Link *> (g_hash_table_lookup (self->links, key)))
            link->from_disc = TRUE;
        }
    }
}

/* Moves a damaged file out of the way, so that the fresh store that
 * replaces it does not destroy what may still be rescued by hand. */
static bool
move_damaged_aside (OxliSyncStore *self, const GError *damage)
{
  // Only a local file can be renamed here. Returning false makes the loader set a refusal, so the
  // damaged data stays where it is.
  g_autofree char *path = g_file_get_path (self->file);
  if (path == nullptr)
    return false;

  g_autoptr (GDateTime) now = g_date_time_new_now_local ();
  g_autofree char *stamp = g_date_time_format (now, "%Y%m%d-%H%M%S");
  g_autofree char *aside = nullptr;
  // The stamp is only as fine as a second, so a taken name gets a number: first "X.damaged-STAMP",
  // then "X.damaged-STAMP-2", and so on until one is free.
  for (int attempt = 1; aside == nullptr || g_file_test (aside, G_FILE_TEST_EXISTS); attempt++)
    {
      g_free (aside);
      aside = attempt == 1 ? g_strdup_printf ("%s.damaged-%s", path, stamp)
                           : g_strdup_printf ("%s.damaged-%s-%d", path, stamp, attempt);
    }

  if (g_rename (path, aside) != 0)
    {
      int saved_errno = errno;
      g_warning ("The sync database %s is damaged (%s) and could not be moved aside: %s", path,
                 damage->message, g_strerror (saved_errno));
      return false;
    }
  g_warning ("The sync database %s is damaged (%s); moved it to %s", path, damage->message, aside);
  return true;
}

// Empties the store and reads the file into it. A file that does not exist is a normal first start
// and gives TRUE with empty tables; every failure gives FALSE, also with empty tables. Whether
// saving is allowed after a failure depends on the cause: a damaged file that was moved aside
// leaves the way free, the others block it.
gboolean
oxli_sync_store_load (OxliSyncStore *self, GError **error)
{
  g_return_val_if_fail (OXLI_IS_SYNC_STORE (self), FALSE);
  g_return_val_if_fail (error == NULL || *error == NULL, FALSE);

  clear_tables (self);
  // A refusal speaks only of the last attempt to load, so a new attempt starts without one.
  g_clear_error (&self->save_refusal);

  g_autoptr (GError) local_error = nullptr;
  g_autofree char *contents = nullptr;
  gsize length = 0;
  if (!g_file_load_contents (self->file, nullptr, &contents, &length, nullptr, &local_error))
    {
      if (g_error_matches (local_error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
        return TRUE;
      /* Not knowing what the file holds, saving over it could lose it. */
      self->save_refusal = g_error_copy (local_error);
      g_propagate_error (error, g_steal_pointer (&local_error));
      return FALSE;
    }

  g_autoptr (JsonNode) root = nullptr;
  if (_oxli_json_parse (contents, static_cast<gssize> (length), &root, &local_error))
    {
      // Well-formed JSON whose root is not an object is no more usable than broken text, so it is
      // made an error and takes the same path below.
      if (root == nullptr || !JSON_NODE_HOLDS_OBJECT (root))
        g_set_error_literal (&local_error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
                             "The sync database is damaged");
    }

  if (local_error != nullptr)
    {
      // Once the file has been moved aside, its place is empty and a save can destroy nothing.
      // Only a failed move needs the refusal.
      if (!move_damaged_aside (self, local_error))
        self->save_refusal = g_error_copy (local_error);
      g_propagate_error (error, g_steal_pointer (&local_error));
      return FALSE;
    }

  JsonObject *object = json_node_get_object (root);
  // A missing number counts as 0 and is read like the present format. With the format at 1, a file
  // marked 1 loads and one marked 2 is refused.
  if (oxli_json_get_int (object, "version", 0) > STORE_FORMAT_VERSION)
    {
      /* Left alone: an older program must not destroy a newer one's data. */
      self->save_refusal
          = g_error_new_literal (OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
                                 "The sync database was written by a newer version of this app");
      g_propagate_error (error, g_error_copy (self->save_refusal));
      return FALSE;
    }

  load_document (self, object);
  return TRUE;
}
