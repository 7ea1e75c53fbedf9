#pragma once

#include <gio/gio.h>

#include "oxli-client.h"
#include "oxli-models.h"

G_BEGIN_DECLS

typedef enum
{
  OXLI_INSTALL_DOWNLOADING,
  OXLI_INSTALL_UNPACKING,
} OxliInstallStage;

/* Progress of a game install in bytes; a @total below 1 means the size is
 * not known. */
typedef void (*OxliInstallProgressFunc) (OxliInstallStage stage, gint64 current, gint64 total,
                                         gpointer user_data);

/* Downloads @rom through @client into its platform's folder of @games_dir
 * and unpacks it when it is an archive. Progress and completion come on the
 * caller's main context; the result is the path of the file to launch. */
void oxli_library_install_async (OxliClient *client, OxliRom *rom, GFile *games_dir,
                                 OxliInstallProgressFunc progress, gpointer progress_data,
                                 GCancellable *cancellable, GAsyncReadyCallback callback,
                                 gpointer user_data);
char *oxli_library_install_finish (GAsyncResult *result, GError **error);

GFile *oxli_library_platform_dir (GFile *games_dir, OxliRom *rom);

/* Unpacks @archive into @folder. Blocks; any thread. */
gboolean oxli_library_extract (GFile *archive, GFile *folder, OxliProgressFunc progress,
                               gpointer progress_data, GCancellable *cancellable, GError **error);

char *oxli_library_pick_launch_file (GFile *folder, GError **error);

gboolean oxli_library_is_archive_name (const char *name);
gboolean oxli_platform_keeps_archives (const char *platform_slug);

G_END_DECLS
