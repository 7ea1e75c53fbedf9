#define G_LOG_DOMAIN "oxli-big-picture"

#include "config.h"

#include "oxli-big-picture-private.h"

/* The Controls page: an empty box for now, which takes no actions. */

GtkWidget *
oxli_bp_controls_page_new (OxliBigPicture *screen, OxliSession *session, OxliControls *controls,
                           OxliGamepad *gamepad)
{
  (void)screen;
  (void)session;
  (void)controls;
  (void)gamepad;
  return gtk_box_new (GTK_ORIENTATION_VERTICAL, 0);
}

gboolean
oxli_bp_controls_page_handle (GtkWidget *widget, OxliNavAction action)
{
  (void)widget;
  (void)action;
  return FALSE;
}

void
oxli_bp_controls_page_focus (GtkWidget *widget)
{
  (void)widget;
}

gboolean
oxli_bp_controls_page_is_testing (GtkWidget *widget)
{
  (void)widget;
  return FALSE;
}

gboolean
oxli_bp_controls_page_is_capturing (GtkWidget *widget)
{
  (void)widget;
  return FALSE;
}
