#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* A GameCube or Wii game ID: 6 upper-case ASCII letters or digits, the
 * first 4 the game code and the 4th its region letter. */
#define OXLI_GAME_ID_LENGTH 6

gboolean oxli_disc_read_game_id (const char *path, char out_id[OXLI_GAME_ID_LENGTH + 1],
                                 GError **error);
gboolean oxli_game_id_is_valid (const char *text);
const char *oxli_game_id_get_region_dir (const char *game_id);

G_END_DECLS
