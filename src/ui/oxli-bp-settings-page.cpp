#define G_LOG_DOMAIN "oxli-big-picture"

#include "config.h"

#include "oxli-big-picture-private.h"

/* The Settings page: an empty box for now, which takes no actions. */

GtkWidget *
oxli_bp_settings_page_new (OxliBigPicture *screen, OxliSession *session, OxliThemeManager *themes)
{
  (void)screen;
  (void)session;
  (void)themes;
  return gtk_box_new (GTK_ORIENTATION_VERTICAL, 0);
}

gboolean
oxli_bp_settings_page_handle (GtkWidget *widget, OxliNavAction action)
{
  (void)widget;
  (void)action;
  return FALSE;
}

void
oxli_bp_settings_page_focus (GtkWidget *widget)
{
  (void)widget;
}
