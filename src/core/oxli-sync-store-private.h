#pragma once

/* What the sync store shares beyond its public interface. */

#include "oxli-sync-store.h"

G_BEGIN_DECLS

/* Test seams: not for the program's own use */

/* Runs after a save has written the new contents to @temp_path and before
 * they are moved over the store's file: the one moment at which a crash
 * must leave the previous file intact. */
typedef void (*OxliSyncStoreWriteHook) (const char *temp_path, gpointer user_data);

void _oxli_sync_store_set_write_hook (OxliSyncStore *self, OxliSyncStoreWriteHook hook,
                                      gpointer user_data);

G_END_DECLS
