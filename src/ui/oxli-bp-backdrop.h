#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define OXLI_TYPE_BP_BACKDROP (oxli_bp_backdrop_get_type ())
G_DECLARE_FINAL_TYPE (OxliBpBackdrop, oxli_bp_backdrop, OXLI, BP_BACKDROP, GtkWidget)

/* A dim, strongly blurred copy of a cover behind the big-picture screen,
 * made with g_object_new (OXLI_TYPE_BP_BACKDROP, NULL). The cover is read
 * and blurred once, at a small size; each frame only draws that picture
 * enlarged to cover the widget. */

/* Shows @paintable blurred when it is a texture; anything else, NULL
 * included, clears the backdrop. The same texture again changes nothing. */
void oxli_bp_backdrop_set (OxliBpBackdrop *self, GdkPaintable *paintable);

G_END_DECLS
