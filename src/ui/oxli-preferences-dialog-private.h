#pragma once

#include "oxli-preferences-dialog.h"

G_BEGIN_DECLS

/* Test seams: what the choosers hand over when the user picks something,
 * through the same handlers the dialogs call. */
void _oxli_preferences_dialog_games_chosen (OxliPreferencesDialog *self, GFile *folder);
void _oxli_preferences_dialog_folder_chosen (OxliPreferencesDialog *self, OxliAssetKind kind,
                                             GFile *folder);
/* @key is "intro-file" or "loading-file". */
void _oxli_preferences_dialog_file_chosen (OxliPreferencesDialog *self, const char *key,
                                           GFile *file);
/* The row of "intro-file" or "loading-file". */
AdwActionRow *_oxli_preferences_dialog_get_file_row (OxliPreferencesDialog *self, const char *key);

G_END_DECLS
