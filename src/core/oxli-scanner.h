#pragma once

#include <gio/gio.h>

#include "oxli-models.h"
#include "oxli-save-locations.h"

G_BEGIN_DECLS

/* One save file or save state found on this computer. Never changed once
 * the scan has handed it over, so threads may share it. */
typedef struct
{
  gatomicrefcount ref_count;
  char *path; /* for a Wii save: its zip in the cache */
  OxliAssetKind kind;
  char *stem; /* for a Wii save: the 4-character game code */
  char *slot;
  char *extension;
  char *emulator;
  guint64 size;
  gint64 mtime_usec;
  char *hash;
  gint64 hashed_at_usec; /* when @hash was taken */
  char *screenshot_path;
  gint64 rom_id; /* -1 when no game is known */
  gboolean ambiguous;
  OxliSaveLocation *location;
} OxliLocalFile;

#define OXLI_TYPE_LOCAL_FILE (oxli_local_file_get_type ())

GType oxli_local_file_get_type (void) G_GNUC_CONST;
OxliLocalFile *oxli_local_file_new (const char *path, OxliAssetKind kind,
                                    OxliSaveLocation *location);
OxliLocalFile *oxli_local_file_ref (OxliLocalFile *file);
void oxli_local_file_unref (OxliLocalFile *file);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliLocalFile, oxli_local_file_unref)

/* The server's games by file stem and by id; immutable, so worker threads
 * may read it. */
typedef struct _OxliRomIndex OxliRomIndex;

#define OXLI_TYPE_ROM_INDEX (oxli_rom_index_get_type ())

GType oxli_rom_index_get_type (void) G_GNUC_CONST;
OxliRomIndex *oxli_rom_index_new (GPtrArray *roms);
OxliRomIndex *oxli_rom_index_ref (OxliRomIndex *index);
void oxli_rom_index_unref (OxliRomIndex *index);
OxliRom *oxli_rom_index_get (OxliRomIndex *index, gint64 id);
OxliRom *oxli_rom_index_match (OxliRomIndex *index, const char *stem, gboolean *out_ambiguous);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliRomIndex, oxli_rom_index_unref)

/* Finds the saves and states in the enabled @locations. The tables are the
 * sync store's snapshots and are taken over: @hash_cache (path ->
 * OxliHashCacheEntry), @links (case-folded stem -> game id) and
 * @disc_links (the links made from disc headers, the only ones trusted to
 * tie a Wii title to a game). A folder, file or Wii save that cannot be
 * read is left out with a warning; its text goes to @out_problems. */
void oxli_scan_async (GPtrArray *locations, OxliRomIndex *index, GHashTable *hash_cache,
                      GHashTable *links, GHashTable *disc_links, GCancellable *cancellable,
                      GAsyncReadyCallback callback, gpointer user_data);
GPtrArray *oxli_scan_finish (GAsyncResult *result, GPtrArray **out_problems, GError **error);
GPtrArray *oxli_scan_sync (GPtrArray *locations, OxliRomIndex *index, GHashTable *hash_cache,
                           GHashTable *links, GHashTable *disc_links, GPtrArray **out_problems,
                           GCancellable *cancellable, GError **error);

G_END_DECLS
