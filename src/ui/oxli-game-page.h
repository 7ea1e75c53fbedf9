#pragma once

/* The page of one game: cover, facts, Play and its progress, the
 * emulator, where the game lies on disk, and its saves and states. */

#include <adwaita.h>

#include "oxli-session.h"

G_BEGIN_DECLS

#define OXLI_TYPE_GAME_PAGE (oxli_game_page_get_type ())
G_DECLARE_FINAL_TYPE (OxliGamePage, oxli_game_page, OXLI, GAME_PAGE, AdwNavigationPage)

OxliGamePage *oxli_game_page_new (OxliSession *session, OxliRom *rom);
OxliRom *oxli_game_page_get_rom (OxliGamePage *self);

G_END_DECLS
