#pragma once

#include <gio/gio.h>

#include "oxli-models.h"

G_BEGIN_DECLS

/* One local save or state file as the sync last saw it. Owned by the store;
 * callers get borrowed pointers that stay valid until that entry changes. */
typedef struct
{
  char *path;
  OxliAssetKind kind;
  gint64 rom_id;
  char *slot;
  guint64 size;
  gint64 mtime_usec;
  char *hash;
  char *synced_hash;
  gint64 server_id;
  char *server_version;
  gint64 synced_at_usec;
  /* When @hash was taken, microseconds since the Unix epoch; 0 when not
   * known. */
  gint64 hashed_at_usec;
} OxliSyncRecord;

/* A file's cached content hash, valid while the file keeps this size and
 * time and was not written within the time stamp's granularity of the
 * moment the hash was taken. */
typedef struct
{
  guint64 size;
  gint64 mtime_usec;
  char *hash;
  gint64 hashed_at_usec;
} OxliHashCacheEntry;

void oxli_hash_cache_entry_free (OxliHashCacheEntry *entry);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliHashCacheEntry, oxli_hash_cache_entry_free)

typedef struct
{
  gint64 last_played_usec;
  gint64 seconds_played;
  guint32 launches;
} OxliPlayRecord;

#define OXLI_TYPE_SYNC_STORE (oxli_sync_store_get_type ())
G_DECLARE_FINAL_TYPE (OxliSyncStore, oxli_sync_store, OXLI, SYNC_STORE, GObject)

OxliSyncStore *oxli_sync_store_new (GFile *file);
gboolean oxli_sync_store_load (OxliSyncStore *self, GError **error);
gboolean oxli_sync_store_save (OxliSyncStore *self, GError **error);

OxliSyncRecord *oxli_sync_store_lookup (OxliSyncStore *self, const char *path);
OxliSyncRecord *oxli_sync_store_ensure (OxliSyncStore *self, const char *path, OxliAssetKind kind);
void oxli_sync_store_remove (OxliSyncStore *self, const char *path);
GPtrArray *oxli_sync_store_list (OxliSyncStore *self);
/* The hash as taken now. */
void oxli_sync_store_set_hash (OxliSyncStore *self, const char *path, OxliAssetKind kind,
                               guint64 size, gint64 mtime_usec, const char *hash);
void oxli_sync_store_set_hash_taken (OxliSyncStore *self, const char *path, OxliAssetKind kind,
                                     guint64 size, gint64 mtime_usec, const char *hash,
                                     gint64 hashed_at_usec);
void oxli_sync_store_mark_synced (OxliSyncStore *self, const char *path, OxliAssetKind kind,
                                  gint64 rom_id, const char *slot, const char *hash,
                                  gint64 server_id, const char *server_version);
GHashTable *oxli_sync_store_snapshot_hashes (OxliSyncStore *self);

gint64 oxli_sync_store_get_link (OxliSyncStore *self, const char *stem);
void oxli_sync_store_set_link (OxliSyncStore *self, const char *stem, gint64 rom_id);
void oxli_sync_store_set_disc_link (OxliSyncStore *self, const char *game_id, gint64 rom_id);
GHashTable *oxli_sync_store_snapshot_links (OxliSyncStore *self);
GHashTable *oxli_sync_store_snapshot_disc_links (OxliSyncStore *self);
gboolean oxli_sync_store_find_game_code (OxliSyncStore *self, gint64 rom_id, char out_code[5]);

void oxli_sync_store_set_installed (OxliSyncStore *self, gint64 rom_id, const char *path);
const char *oxli_sync_store_get_installed (OxliSyncStore *self, gint64 rom_id);
GArray *oxli_sync_store_list_installed (OxliSyncStore *self);

/* A save download the server handed out that never arrived whole: the
 * server counts the slot as in step all the same, so the engine asks for
 * it again on later runs. One per game and slot. */
typedef struct
{
  gint64 rom_id;
  char *slot;
  gint64 save_id;
} OxliPendingDownload;

void oxli_sync_store_add_pending_download (OxliSyncStore *self, gint64 rom_id, const char *slot,
                                           gint64 save_id);
void oxli_sync_store_remove_pending_download (OxliSyncStore *self, gint64 rom_id, const char *slot);
/* Borrowed records, in no particular order. */
GPtrArray *oxli_sync_store_list_pending_downloads (OxliSyncStore *self);

void oxli_sync_store_record_play (OxliSyncStore *self, gint64 rom_id, gint64 started_usec,
                                  gint64 seconds);
const OxliPlayRecord *oxli_sync_store_get_play (OxliSyncStore *self, gint64 rom_id);
GArray *oxli_sync_store_list_plays (OxliSyncStore *self);

G_END_DECLS
