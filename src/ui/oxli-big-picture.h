#pragma once

#include <adwaita.h>

#include "oxli-controls.h"
#include "oxli-gamepad.h"
#include "oxli-session.h"

G_BEGIN_DECLS

#define OXLI_TYPE_BIG_PICTURE (oxli_big_picture_get_type ())
G_DECLARE_FINAL_TYPE (OxliBigPicture, oxli_big_picture, OXLI, BIG_PICTURE, AdwBin)

/* The full-screen interface for a television and a game controller. */

/* Runs after the menu has closed; owns @data from then on. */
typedef void (*OxliBpMenuFunc) (gpointer data);

/* @controls and @gamepad may be NULL. */
GtkWidget *oxli_big_picture_new (OxliSession *session, OxliControls *controls,
                                 OxliGamepad *gamepad);
void oxli_big_picture_set_active (OxliBigPicture *self, gboolean active);
gboolean oxli_big_picture_is_ready (OxliBigPicture *self);
/* The largest interface size, in percent, at which the screen still fits. */
guint oxli_big_picture_get_max_size (OxliBigPicture *self);
void oxli_big_picture_toast (OxliBigPicture *self, const char *message);

GtkWidget *oxli_big_picture_menu_new (const char *title, const char *subtitle);
void oxli_big_picture_menu_add (GtkWidget *menu, const char *label, const char *icon_name,
                                gboolean current, OxliBpMenuFunc func, gpointer data,
                                GDestroyNotify destroy);
void oxli_big_picture_present_modal (OxliBigPicture *self, GtkWidget *widget);
void oxli_big_picture_close_modal (OxliBigPicture *self);

G_END_DECLS
