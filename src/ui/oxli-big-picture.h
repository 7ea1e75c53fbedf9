#pragma once

#include <adwaita.h>

#include "oxli-controls.h"
#include "oxli-gamepad.h"
#include "oxli-session.h"

G_BEGIN_DECLS

#define OXLI_TYPE_BIG_PICTURE (oxli_big_picture_get_type ())
G_DECLARE_FINAL_TYPE (OxliBigPicture, oxli_big_picture, OXLI, BIG_PICTURE, AdwBin)

/* @controls and @gamepad may be NULL. */
GtkWidget *oxli_big_picture_new (OxliSession *session, OxliControls *controls,
                                 OxliGamepad *gamepad);
void oxli_big_picture_set_active (OxliBigPicture *self, gboolean active);
gboolean oxli_big_picture_is_ready (OxliBigPicture *self);
void oxli_big_picture_toast (OxliBigPicture *self, const char *message);

G_END_DECLS
