#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* Dolphin keeps a Wii game's save as a folder tree ("data" inside the
 * title folder of its NAND). The server stores one file per save, so each
 * such folder travels as one zip, built byte for byte the same from the
 * same folder so that an unchanged save keeps its content hash. */

/* A Wii game code: 4 ASCII letters or digits (R8PE). */
#define OXLI_WII_CODE_LENGTH 4

char *oxli_wii_code_to_title_dir (const char *code);
gboolean oxli_wii_title_dir_to_code (const char *name, char out_code[OXLI_WII_CODE_LENGTH + 1]);

char *oxli_wii_save_zip_path (const char *location_path, const char *code);

gboolean oxli_wii_save_adopt (const char *zip_path, const char *data_dir, GError **error);
gboolean oxli_wii_save_pack (const char *data_dir, const char *zip_path, GError **error);
gboolean oxli_wii_save_unpack (const char *zip_path, const char *data_dir, GError **error);

G_END_DECLS
