#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define OXLI_TYPE_BP_SCALER (oxli_bp_scaler_get_type ())
G_DECLARE_FINAL_TYPE (OxliBpScaler, oxli_bp_scaler, OXLI, BP_SCALER, GtkWidget)

/* Lays its child out at a reduced logical size and draws it enlarged, so a
 * whole big-picture page grows by one factor. When the child's minimum
 * size does not fit at the requested scale, a smaller one is used until
 * room returns; the child never overflows. */
GtkWidget *oxli_bp_scaler_new (GtkWidget *child, double scale);

void oxli_bp_scaler_set_scale (OxliBpScaler *self, double scale);
/* The largest scale at which the child's minimum size fitted at the last
 * allocation; 0 before the first. */
double oxli_bp_scaler_get_limit (OxliBpScaler *self);

G_END_DECLS
