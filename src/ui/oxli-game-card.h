#pragma once

#include <gtk/gtk.h>

#include "oxli-models.h"
#include "oxli-session.h"

G_BEGIN_DECLS

#define OXLI_TYPE_GAME_CARD (oxli_game_card_get_type ())
G_DECLARE_FINAL_TYPE (OxliGameCard, oxli_game_card, OXLI, GAME_CARD, GtkWidget)

GtkWidget *oxli_game_card_new (OxliSession *session);
void oxli_game_card_bind (OxliGameCard *card, OxliRom *rom);
void oxli_game_card_unbind (OxliGameCard *card);
OxliRom *oxli_game_card_get_rom (OxliGameCard *card);

/* The one wording of a game's sync status, shared by the card and the game
 * page: the translated text, or NULL when the status says nothing; the
 * icon name and style class go to the out-arguments when given. */
const char *oxli_sync_status_describe (OxliSyncStatus status, const char **icon_name,
                                       const char **css_class);

/* The initials shown in place of a missing cover (at most two
 * characters). */
char *_oxli_game_card_initials (const char *name);

G_END_DECLS
