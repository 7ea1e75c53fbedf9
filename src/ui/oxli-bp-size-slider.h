#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* The interface-size slider for the setting "bp-scale" (a percentage),
 * shared by the big-picture settings page and the preferences dialog. A
 * drag is stored once, when it ends, so the page does not re-lay itself
 * out under the pointer; keys are stored at once. The mouse wheel is left
 * to the page around it. */
GtkWidget *oxli_bp_size_slider_new (GSettings *settings);

/* Moves the slider's upper end (clamped to 80..300), for a screen that
 * cannot fit more; the stored value is not changed. Ignored mid-drag. */
void oxli_bp_size_slider_set_limit (GtkWidget *widget, int percent);

G_END_DECLS
