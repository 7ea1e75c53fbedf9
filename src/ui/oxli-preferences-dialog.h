#pragma once

#include <adwaita.h>

#include "oxli-session.h"
#include "oxli-theme-manager.h"

G_BEGIN_DECLS

#define OXLI_TYPE_PREFERENCES_DIALOG (oxli_preferences_dialog_get_type ())
G_DECLARE_FINAL_TYPE (OxliPreferencesDialog, oxli_preferences_dialog, OXLI, PREFERENCES_DIALOG,
                      AdwPreferencesDialog)

/* The whole dialog, built at once; the caller presents it. */
AdwDialog *oxli_preferences_dialog_new (OxliSession *session, OxliThemeManager *themes);

G_END_DECLS
