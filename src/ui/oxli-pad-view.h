#pragma once

#include <gtk/gtk.h>

#include "oxli-gamepad.h"

G_BEGIN_DECLS

#define OXLI_TYPE_PAD_VIEW (oxli_pad_view_get_type ())
G_DECLARE_FINAL_TYPE (OxliPadView, oxli_pad_view, OXLI, PAD_VIEW, GtkWidget)

/* A drawn controller that follows the last-used pad of @gamepad (which may
 * be NULL): pressed buttons light up, triggers fill and sticks move, in the
 * naming and colours of the pad's style. */
GtkWidget *oxli_pad_view_new (OxliGamepad *gamepad);

/* Outlines @inputs in the accent colour, replacing earlier marks; inputs of
 * kind none are skipped, and none at all clears the marks. */
void oxli_pad_view_set_highlight (OxliPadView *self, const OxliPadInput *inputs, guint n_inputs);

G_END_DECLS
