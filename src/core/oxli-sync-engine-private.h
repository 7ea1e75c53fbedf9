#pragma once

/* What the sync engine's modules share: the instance, the snapshot each
 * run, resolution and restore works on, file placement, and the two
 * transfers that never leave a save half written. */

#include "oxli-sync-engine.h"
#include "oxli-task-private.h"

G_BEGIN_DECLS

struct _OxliSyncEngine
{
  GObject parent_instance;

  /* owned */
  OxliClient *client;
  OxliSyncStore *store;
  GFile *backup_dir;

  /* settings, copied into each run's snapshot */
  char *device_id;
  GPtrArray *locations; /* OxliSaveLocation */
  OxliRomIndex *index;
  GArray *installed_roms; /* gint64 */
  GArray *held_roms;      /* gint64: games in use, left alone */
  gboolean sync_states;
  guint backups_kept;

  /* state */
  gboolean running;
  /* Resolutions and restores under way; a run waits until none is. */
  guint settling;
};

/* The engine's configuration as it was when a run, resolution or restore
 * began: changes made meanwhile apply to the next one. */
typedef struct
{
  GPtrArray *locations; /* OxliSaveLocation */
  OxliRomIndex *index;  /* or NULL */
  char *device_id;      /* or NULL */
  GArray *installed_roms;
  GArray *held_roms;
  gboolean sync_states;
} OxliSyncSnapshot;

OxliSyncSnapshot *_oxli_sync_snapshot_new (OxliSyncEngine *self);
void _oxli_sync_snapshot_free (OxliSyncSnapshot *snapshot);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliSyncSnapshot, _oxli_sync_snapshot_free)

/* A task of the engine whose outcome is decided by its own steps, also
 * when it is cancelled at the last moment. */
GTask *_oxli_sync_task_new (OxliSyncEngine *self, OxliTaskTag tag, GCancellable *cancellable,
                            GAsyncReadyCallback callback, gpointer user_data);

/* Emits "progress" and logs it. */
void _oxli_sync_engine_progress (OxliSyncEngine *self, const char *message, double fraction);

/* The game's display name, or "an unknown game". */
const char *_oxli_sync_game_name (const OxliSyncSnapshot *snapshot, gint64 rom_id);

/* Version texts, what a baseline remembers of a server copy. */
char *_oxli_sync_asset_version (OxliAsset *asset);
char *_oxli_sync_uploaded_version (OxliAsset *asset, const char *uploaded_hash);

/* A conflict with @asset as the server's side, named by the snapshot's
 * index. */
OxliConflict *_oxli_sync_conflict_for_asset (const OxliSyncSnapshot *snapshot, const char *slot,
                                             OxliLocalFile *local, OxliAsset *asset);

/* Hashes compared as this program compares them: present and equal but
 * for ASCII case. */
gboolean _oxli_sync_same_hash (const char *a, const char *b);

/* Whether server copy @a is later than @b: by time, a copy with a time
 * before one without, and by id when the times say nothing. */
gboolean _oxli_sync_is_newer (OxliAsset *a, OxliAsset *b);

/* The name under which keeping both copies stores the local state on the
 * server: the stem, this computer's name and the time, then the extension. */
char *_oxli_sync_archive_name (const char *stem, const char *extension, GDateTime *when);
/* Whether a state's game stem is such an archive name: an extra copy kept
 * for the user, never the current state of its slot. */
gboolean _oxli_sync_is_archive_stem (const char *stem);

/* The newest server state of each game and slot, archive copies left out:
 * parses each state's name and calls @func (state, slot) once per slot,
 * newest states first. */
typedef void (*OxliSyncStateFunc) (OxliAsset *state, const char *slot, gpointer user_data);
void _oxli_sync_foreach_current_state (GPtrArray *states, OxliSyncStateFunc func,
                                       gpointer user_data);

/* Placement: where a server save or state lands when there is no local
 * file of its game and slot yet. */
char *_oxli_sync_download_target (OxliSyncEngine *self, const OxliSyncSnapshot *snapshot,
                                  OxliAssetKind kind, gint64 rom_id, const char *slot,
                                  const char *server_name, const char *emulator, GError **error);
OxliSaveLocation *_oxli_sync_default_location (const OxliSyncSnapshot *snapshot, OxliAssetKind kind,
                                               const char *emulator, OxliLocationProfile selector);
char *_oxli_sync_wii_data_dir (const OxliSyncSnapshot *snapshot, const char *path,
                               OxliSaveLocation **out_location);

/* Where a fetch failed. */
typedef enum
{
  OXLI_FETCH_DOWNLOAD, /* the server copy did not arrive whole */
  OXLI_FETCH_READ,     /* the downloaded file could not be read */
  OXLI_FETCH_BACKUP,   /* the file in place could not be backed up */
  OXLI_FETCH_WII,      /* the Wii save could not be put in place */
} OxliFetchStage;

/* Brings a server file to @target: downloaded into a hidden folder beside
 * it, hashed and held against @server_hash when the server gave one, the
 * file in place backed up, and only then moved over it (a Wii save is
 * unpacked into its folder first). On failure @target is as it was and
 * nothing temporary is left. The result is the content hash of the new
 * file. */
void _oxli_sync_fetch_async (OxliSyncEngine *self, const OxliSyncSnapshot *snapshot,
                             OxliAssetKind kind, gint64 server_id, const char *server_hash,
                             gint64 rom_id, const char *target, gint64 session_id,
                             GCancellable *cancellable, GAsyncReadyCallback callback,
                             gpointer user_data);
char *_oxli_sync_fetch_finish (OxliSyncEngine *self, GAsyncResult *result,
                               OxliFetchStage *out_stage, GError **error);

/* What an upload sends besides the file. */
typedef struct
{
  const char *name; /* the name the server gets; NULL: the file's own */
  const char *slot;
  gboolean overwrite;
  gint64 session_id;
  gboolean with_screenshot;
} OxliSyncUploadRequest;

/* Uploads a copy of @file taken at the start, with the hash of exactly the
 * bytes sent; that hash comes back through @out_hash. */
void _oxli_sync_upload_async (OxliSyncEngine *self, const OxliSyncSnapshot *snapshot,
                              OxliAssetKind kind, gint64 rom_id, OxliLocalFile *file,
                              const OxliSyncUploadRequest *request, GCancellable *cancellable,
                              GAsyncReadyCallback callback, gpointer user_data);
OxliAsset *_oxli_sync_upload_finish (OxliSyncEngine *self, GAsyncResult *result, char **out_hash,
                                     GError **error);

/* Sets a game's status unless the one it has ranks higher: CONFLICT is
 * never replaced, ERROR only by CONFLICT. */
void _oxli_sync_report_set_status (OxliSyncReport *report, gint64 rom_id, OxliSyncStatus status);

G_END_DECLS
