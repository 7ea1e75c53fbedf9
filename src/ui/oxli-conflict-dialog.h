#pragma once

/* Settles saves and states that changed here and on the server since they
 * last matched: a card per conflict of the session's last report, for one
 * game or for all, each with the three choices. */

#include <adwaita.h>

#include "oxli-session.h"

G_BEGIN_DECLS

#define OXLI_TYPE_CONFLICT_DIALOG (oxli_conflict_dialog_get_type ())
G_DECLARE_FINAL_TYPE (OxliConflictDialog, oxli_conflict_dialog, OXLI, CONFLICT_DIALOG, AdwDialog)

/* For the game @rom_id, or for all games when @rom_id is 0 or less. The
 * caller presents it. */
OxliConflictDialog *oxli_conflict_dialog_new (OxliSession *session, gint64 rom_id);

G_END_DECLS
