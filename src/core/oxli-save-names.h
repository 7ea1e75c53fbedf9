#pragma once

#include <glib.h>

#include "oxli-models.h"
#include "oxli-save-locations.h"

G_BEGIN_DECLS

/* A save or state file name taken apart: the game stem matched against the
 * library, the slot it syncs in and its extension as written. */
typedef struct
{
  char *stem;
  char *slot;
  char *extension;
  OxliAssetKind kind;
} OxliFileName;

gboolean oxli_file_name_parse (const char *basename, OxliAssetKind kind, OxliFileName *out);
char *oxli_file_name_build (const char *rom_stem, OxliAssetKind kind, const char *slot);
void oxli_file_name_clear (OxliFileName *name);

G_DEFINE_AUTO_CLEANUP_CLEAR_FUNC (OxliFileName, oxli_file_name_clear)

/* The key under which a game stem is looked up: case-folded, and made valid
 * UTF-8 first, since file names need not be. */
char *oxli_file_stem_fold (const char *stem);

char *oxli_dolphin_target_path (OxliSaveLocation *location, const char *server_name,
                                const char *game_id);

G_END_DECLS
