#pragma once

#include <gio/gio.h>

G_BEGIN_DECLS

#define OXLI_TYPE_THEME_MANAGER (oxli_theme_manager_get_type ())
G_DECLARE_FINAL_TYPE (OxliThemeManager, oxli_theme_manager, OXLI, THEME_MANAGER, GObject)

/* Applies the theme named by the "theme" key of @settings to the default
 * display (when there is one) and follows that key and the theme folders. */
OxliThemeManager *oxli_theme_manager_new (GSettings *settings);

void oxli_theme_manager_reload (OxliThemeManager *self);

/* The themes that can be chosen (OxliTheme), sorted by name. */
GListModel *oxli_theme_manager_get_themes (OxliThemeManager *self);

/* "file name: message" for each theme file the last reload could not load. */
char **oxli_theme_manager_get_problems (OxliThemeManager *self);

char *oxli_theme_manager_get_active (OxliThemeManager *self);
void oxli_theme_manager_set_active (OxliThemeManager *self, const char *id);

/* The folder of the user's own theme files; it may not exist yet. */
GFile *oxli_theme_manager_get_user_dir (OxliThemeManager *self);

G_END_DECLS
