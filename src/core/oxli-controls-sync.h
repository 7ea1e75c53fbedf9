#pragma once

/* Controller bindings shared between computers through the server, which
 * has no place for them of its own: they live in the description of a
 * private collection of the user's. */

#include "oxli-client.h"
#include "oxli-controls.h"
#include "oxli-models.h"

G_BEGIN_DECLS

typedef enum
{
  OXLI_CONTROLS_SYNC_ASK,
  OXLI_CONTROLS_SYNC_KEEP_LOCAL,
  OXLI_CONTROLS_SYNC_KEEP_SERVER,
} OxliControlsSyncChoice;

typedef enum
{
  OXLI_CONTROLS_SYNC_FAILED,
  OXLI_CONTROLS_SYNC_UNCHANGED,
  OXLI_CONTROLS_SYNC_UPLOADED,
  OXLI_CONTROLS_SYNC_DOWNLOADED,
  OXLI_CONTROLS_SYNC_CONFLICT,
} OxliControlsSyncResult;

/* The baselines are the local and the server version recorded at the last
 * successful sync, or NULL. Backups of replaced copies go to @backup_dir,
 * of which the newest @backups_kept (at least 1) stay. */
void oxli_controls_sync_async (OxliClient *client, OxliControls *controls, const char *username,
                               const char *baseline_local, const char *baseline_server,
                               OxliControlsSyncChoice choice, GFile *backup_dir, guint backups_kept,
                               GCancellable *cancellable, GAsyncReadyCallback callback,
                               gpointer user_data);

/* On success the baselines to record from now on go to the given out
 * arguments; on failure they are left alone. */
OxliControlsSyncResult oxli_controls_sync_finish (OxliClient *client, GAsyncResult *result,
                                                  char **baseline_local, char **baseline_server,
                                                  GError **error);

gboolean oxli_controls_sync_is_store (OxliCollection *collection);

G_END_DECLS
