/*
 * Declares a final window type derived from AdwApplicationWindow, which is created for an
 * OxliApplication, switches Big Picture mode, shows toast messages and hands out a session.
 */
#pragma once

#include <adwaita.h>

#include "oxli-application.h"

G_BEGIN_DECLS

#define OXLI_TYPE_WINDOW (oxli_window_get_type ())
G_DECLARE_FINAL_TYPE (OxliWindow, oxli_window, OXLI, WINDOW, AdwApplicationWindow)

OxliWindow *oxli_window_new (OxliApplication *application);
void oxli_window_set_big_picture (OxliWindow *self, gboolean big_picture);
gboolean oxli_window_get_big_picture (OxliWindow *self);
void oxli_window_toast (OxliWindow *self, const char *message);
OxliSession *oxli_window_get_session (OxliWindow *self);

G_END_DECLS
