/*
 * Declares the application class, a final subclass of AdwApplication, with getters for the
 * session, controls, gamepad and theme manager that belong to it.
 */
#pragma once

#include <adwaita.h>

#include "oxli-controls.h"

G_BEGIN_DECLS

typedef struct _OxliSession OxliSession;
/* Pointers need no complete type, so these forward declarations spare includers the other headers. */
typedef struct _OxliThemeManager OxliThemeManager;
typedef struct _OxliGamepad OxliGamepad;

#define OXLI_TYPE_APPLICATION (oxli_application_get_type ())
G_DECLARE_FINAL_TYPE (OxliApplication, oxli_application, OXLI, APPLICATION, AdwApplication)

OxliApplication *oxli_application_new (const char *application_id, GApplicationFlags flags);

OxliSession *oxli_application_get_session (OxliApplication *self);
OxliControls *oxli_application_get_controls (OxliApplication *self);
OxliGamepad *oxli_application_get_gamepad (OxliApplication *self);
OxliThemeManager *oxli_application_get_theme_manager (OxliApplication *self);

G_END_DECLS
