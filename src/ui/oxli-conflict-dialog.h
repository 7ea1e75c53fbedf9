#pragma once

#include <adwaita.h>

#include "oxli-session.h"

G_BEGIN_DECLS

/* The dialog that settles the save conflicts of one game (@rom_id), or of
 * every game when @rom_id is 0. */
AdwDialog *oxli_conflict_dialog_new (OxliSession *session, gint64 rom_id);

G_END_DECLS
