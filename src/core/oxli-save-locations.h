/*
 * Describes a save folder as a reference-counted record, and declares how such records are
 * detected, stored as JSON and tied to RetroArch's folder names.
 */
#pragma once

#include <gio/gio.h>

#include "oxli-models.h"

G_BEGIN_DECLS

/* How a save folder is laid out. */
typedef enum
{
  OXLI_LOCATION_RETROARCH,
  OXLI_LOCATION_CUSTOM,
  /* A scan goes two folders deep here, but only one in the RetroArch and custom layouts. */
  OXLI_LOCATION_DOLPHIN,
  /* Holds title folders; the "data" folder of each is packed into one zip, which then counts as
     the save file. */
  OXLI_LOCATION_DOLPHIN_WII,
} OxliLocationProfile;

/* A folder of save files or save states. Never changed once it has been
 * handed to another object or thread. */
typedef struct
{
  gatomicrefcount ref_count;
  char *path;
  char *label;
  OxliAssetKind kind;
  OxliLocationProfile profile;
  /* The default for files found here; under the RetroArch profile a sub-folder that names a core
     overrides it. */
  char *emulator;
  gboolean core_subdirs;
  gboolean enabled;
} OxliSaveLocation;

#define OXLI_TYPE_SAVE_LOCATION (oxli_save_location_get_type ())

GType oxli_save_location_get_type (void) G_GNUC_CONST;
OxliSaveLocation *oxli_save_location_new (const char *path, OxliAssetKind kind,
                                          OxliLocationProfile profile);
OxliSaveLocation *oxli_save_location_ref (OxliSaveLocation *location);
void oxli_save_location_unref (OxliSaveLocation *location);
GFile *oxli_save_location_dir_for (OxliSaveLocation *location, const char *emulator);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliSaveLocation, oxli_save_location_unref)

GPtrArray *oxli_detect_save_locations (const char *home);
GHashTable *oxli_retroarch_config_parse (const char *path, GError **error);

JsonNode *oxli_save_locations_to_json (GPtrArray *locations);
GPtrArray *oxli_save_locations_from_json (const char *text, GError **error);

const char *oxli_emulator_from_retroarch_dir (const char *dir_name);
const char *oxli_emulator_to_retroarch_dir (const char *core_id);

G_END_DECLS
