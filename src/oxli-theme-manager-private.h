#pragma once

#include <gtk/gtk.h>

#include "oxli-theme-manager.h"

G_BEGIN_DECLS

/* The style provider on the display, none without one; for the tests. */
GtkCssProvider *_oxli_theme_manager_get_provider (OxliThemeManager *self);

G_END_DECLS
