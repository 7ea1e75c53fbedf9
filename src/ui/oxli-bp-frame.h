#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define OXLI_TYPE_BP_FRAME (oxli_bp_frame_get_type ())
G_DECLARE_FINAL_TYPE (OxliBpFrame, oxli_bp_frame, OXLI, BP_FRAME, GtkWidget)

/* A box of a fixed size that clips its child, whatever the child asks for:
 * covers of any shape sit in the same place on a shelf. */
GtkWidget *oxli_bp_frame_new (GtkWidget *child, int width, int height);

G_END_DECLS
