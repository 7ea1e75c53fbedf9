#define G_LOG_DOMAIN "oxli-big-picture"

#include "config.h"

#include <glib/gi18n.h>

#include "oxli-big-picture.h"

/* The full-screen page for the television. Until its shelves and menus
 * exist it offers only the way back to the desktop, and it is ready as soon
 * as it is made. */

struct _OxliBigPicture
{
  AdwBin parent_instance;

  /* Children */
  AdwToastOverlay *toasts;
  GtkWidget *back_button;

  /* Owned */
  OxliSession *session;

  /* State */
  gboolean active;
};

G_DEFINE_FINAL_TYPE (OxliBigPicture, oxli_big_picture, ADW_TYPE_BIN)

GtkWidget *
oxli_big_picture_new (OxliSession *session, OxliControls *controls, OxliGamepad *gamepad)
{
  g_return_val_if_fail (OXLI_IS_SESSION (session), nullptr);
  (void)controls;
  (void)gamepad;
  auto *self = OXLI_BIG_PICTURE (g_object_new (OXLI_TYPE_BIG_PICTURE, nullptr));
  self->session = OXLI_SESSION (g_object_ref (session));
  return GTK_WIDGET (self);
}

void
oxli_big_picture_set_active (OxliBigPicture *self, gboolean active)
{
  g_return_if_fail (OXLI_IS_BIG_PICTURE (self));
  self->active = active;
  if (active)
    gtk_widget_grab_focus (self->back_button);
}

gboolean
oxli_big_picture_is_ready (OxliBigPicture *self)
{
  g_return_val_if_fail (OXLI_IS_BIG_PICTURE (self), FALSE);
  return TRUE;
}

void
oxli_big_picture_toast (OxliBigPicture *self, const char *message)
{
  g_return_if_fail (OXLI_IS_BIG_PICTURE (self));
  AdwToast *toast = adw_toast_new (message);
  adw_toast_set_use_markup (toast, FALSE);
  adw_toast_set_timeout (toast, 4);
  adw_toast_overlay_add_toast (self->toasts, toast);
}

static void
oxli_big_picture_dispose (GObject *object)
{
  OxliBigPicture *self = OXLI_BIG_PICTURE (object);
  g_clear_object (&self->session);
  G_OBJECT_CLASS (oxli_big_picture_parent_class)->dispose (object);
}

static void
oxli_big_picture_class_init (OxliBigPictureClass *klass)
{
  G_OBJECT_CLASS (klass)->dispose = oxli_big_picture_dispose;
  gtk_widget_class_set_css_name (GTK_WIDGET_CLASS (klass), "big-picture");
}

static void
oxli_big_picture_init (OxliBigPicture *self)
{
  self->back_button = gtk_button_new_with_mnemonic (_ ("_Back to the Desktop"));
  gtk_actionable_set_action_name (GTK_ACTIONABLE (self->back_button), "win.big-picture-exit");
  gtk_widget_set_halign (self->back_button, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class (self->back_button, "pill");
  gtk_widget_add_css_class (self->back_button, "suggested-action");

  GtkWidget *status = adw_status_page_new ();
  adw_status_page_set_icon_name (ADW_STATUS_PAGE (status), "video-display-symbolic");
  adw_status_page_set_title (ADW_STATUS_PAGE (status), _ ("Big Picture"));
  adw_status_page_set_child (ADW_STATUS_PAGE (status), self->back_button);

  self->toasts = ADW_TOAST_OVERLAY (adw_toast_overlay_new ());
  adw_toast_overlay_set_child (self->toasts, status);
  adw_bin_set_child (ADW_BIN (self), GTK_WIDGET (self->toasts));
}
