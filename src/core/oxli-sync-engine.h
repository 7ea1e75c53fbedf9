#pragma once

/* The save and state sync of one account: one run at a time over the
 * configured save folders, conflicts settled the way the user chose, older
 * server versions put back, and a backup of every file before it is
 * replaced. Everything runs on the main context of the thread that made the
 * engine. */

#include <gio/gio.h>

#include "oxli-client.h"
#include "oxli-save-locations.h"
#include "oxli-scanner.h"
#include "oxli-sync-report.h"
#include "oxli-sync-store.h"

G_BEGIN_DECLS

typedef enum
{
  OXLI_RESOLVE_KEEP_LOCAL,
  OXLI_RESOLVE_KEEP_SERVER,
  OXLI_RESOLVE_KEEP_BOTH,
} OxliResolution;

#define OXLI_TYPE_SYNC_ENGINE (oxli_sync_engine_get_type ())
G_DECLARE_FINAL_TYPE (OxliSyncEngine, oxli_sync_engine, OXLI, SYNC_ENGINE, GObject)

OxliSyncEngine *oxli_sync_engine_new (OxliClient *client, OxliSyncStore *store, GFile *backup_dir);

void oxli_sync_engine_set_device_id (OxliSyncEngine *self, const char *device_id);
const char *oxli_sync_engine_get_device_id (OxliSyncEngine *self);
void oxli_sync_engine_set_locations (OxliSyncEngine *self, GPtrArray *locations);
GPtrArray *oxli_sync_engine_get_locations (OxliSyncEngine *self);
void oxli_sync_engine_set_index (OxliSyncEngine *self, OxliRomIndex *index);
OxliRomIndex *oxli_sync_engine_get_index (OxliSyncEngine *self);
void oxli_sync_engine_set_sync_states (OxliSyncEngine *self, gboolean sync_states);
void oxli_sync_engine_set_backups_kept (OxliSyncEngine *self, guint count);
void oxli_sync_engine_set_installed_roms (OxliSyncEngine *self, const gint64 *rom_ids,
                                          guint n_rom_ids);
/* Games whose saves the runs that start from now on leave alone, as an
 * emulator has them open. */
void oxli_sync_engine_set_held_roms (OxliSyncEngine *self, const gint64 *rom_ids, guint n_rom_ids);
gboolean oxli_sync_engine_is_running (OxliSyncEngine *self);

/* A run for one game (@rom_id 1 or more) or for every game (below 1). */
void oxli_sync_engine_sync_async (OxliSyncEngine *self, gint64 rom_id, GCancellable *cancellable,
                                  GAsyncReadyCallback callback, gpointer user_data);
OxliSyncReport *oxli_sync_engine_sync_finish (OxliSyncEngine *self, GAsyncResult *result,
                                              GError **error);

void oxli_sync_engine_resolve_async (OxliSyncEngine *self, OxliConflict *conflict,
                                     OxliResolution resolution, GCancellable *cancellable,
                                     GAsyncReadyCallback callback, gpointer user_data);
gboolean oxli_sync_engine_resolve_finish (OxliSyncEngine *self, GAsyncResult *result,
                                          GError **error);

void oxli_sync_engine_restore_async (OxliSyncEngine *self, OxliAsset *asset, OxliLocalFile *current,
                                     gboolean make_current, GCancellable *cancellable,
                                     GAsyncReadyCallback callback, gpointer user_data);
gboolean oxli_sync_engine_restore_finish (OxliSyncEngine *self, GAsyncResult *result,
                                          GError **error);

gboolean oxli_sync_engine_backup_file (OxliSyncEngine *self, const char *path, gint64 rom_id,
                                       GError **error);

G_END_DECLS
