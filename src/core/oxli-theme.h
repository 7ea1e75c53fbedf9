/*
 * Declares a theme object that is built from text in memory, from a file or from pywal data, and
 * then read through getters or turned into CSS. No setters are declared, so a caller that wants
 * other colors creates another theme.
 */
#pragma once

#include <gio/gio.h>

G_BEGIN_DECLS

typedef enum
{
  OXLI_THEME_SCHEME_DEFAULT,
  OXLI_THEME_SCHEME_LIGHT,
  OXLI_THEME_SCHEME_DARK,
} OxliThemeScheme;

/* The largest theme file that is read. */
#define OXLI_THEME_MAX_FILE_SIZE 262144

#define OXLI_TYPE_THEME (oxli_theme_get_type ())
/* Also generates the OXLI_THEME() cast, the OXLI_IS_THEME() check and g_autoptr support. No other
   type can derive from a final type. */
G_DECLARE_FINAL_TYPE (OxliTheme, oxli_theme, OXLI, THEME, GObject)

/* @length is -1 for text ended by a zero byte. */
OxliTheme *oxli_theme_new_from_data (const char *id, const char *data, gssize length,
                                     GError **error);
OxliTheme *oxli_theme_new_from_file (GFile *file, GError **error);
OxliTheme *oxli_theme_new_from_pywal (const char *data, gssize length, GError **error);

const char *oxli_theme_get_id (OxliTheme *self);
const char *oxli_theme_get_name (OxliTheme *self);
const char *oxli_theme_get_author (OxliTheme *self);
OxliThemeScheme oxli_theme_get_scheme (OxliTheme *self);
const char *oxli_theme_get_color (OxliTheme *self, const char *key);
void oxli_theme_get_preview (OxliTheme *self, const char **background, const char **foreground,
                             const char **accent);

const char *const *oxli_theme_color_keys (void);
gboolean oxli_theme_color_is_valid (const char *value);

char *oxli_theme_to_css (OxliTheme *self, gboolean css_variables);

G_END_DECLS
