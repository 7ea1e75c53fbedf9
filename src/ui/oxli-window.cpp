#define G_LOG_DOMAIN "oxli-window"

#include "config.h"

#include <glib/gi18n.h>

#include "oxli-session.h"
#include "oxli-window.h"

struct _OxliWindow
{
  AdwApplicationWindow parent_instance;

  /* Template children */
  AdwToastOverlay *toast_overlay;
  AdwStatusPage *status_page;

  /* Owned */
  OxliSession *session;
  GSettings *settings;
};

G_DEFINE_FINAL_TYPE (OxliWindow, oxli_window, ADW_TYPE_APPLICATION_WINDOW)

static void
update_page (OxliWindow *self)
{
  const char *title = nullptr;
  const char *icon = nullptr;
  switch (oxli_session_get_state (self->session))
    {
    case OXLI_SESSION_SIGNED_OUT:
      title = _ ("Not Signed In");
      icon = "avatar-default-symbolic";
      break;
    case OXLI_SESSION_CONNECTING:
      title = _ ("Connecting");
      icon = "network-server-symbolic";
      break;
    case OXLI_SESSION_SIGNED_IN:
      title = _ ("Signed In");
      icon = "applications-games-symbolic";
      break;
    case OXLI_SESSION_OFFLINE:
      title = _ ("Offline");
      icon = "network-offline-symbolic";
      break;
    }
  adw_status_page_set_title (self->status_page, title);
  adw_status_page_set_icon_name (self->status_page, icon);

  const char *user = oxli_session_get_username (self->session);
  const char *error = oxli_session_get_error (self->session);
  /* The description is markup; names and server texts are not. */
  g_autofree char *text = nullptr;
  if (error != nullptr && *error != '\0')
    text = g_markup_escape_text (error, -1);
  else if (user != nullptr && *user != '\0')
    {
      g_autofree char *escaped = g_markup_escape_text (user, -1);
      text = g_strdup_printf (_ ("As %s"), escaped);
    }
  adw_status_page_set_description (self->status_page, text);
}

static void
show_conflicts_activated (GtkWidget *widget, const char *action_name, GVariant *parameter)
{
  OxliWindow *self = OXLI_WINDOW (widget);
  OxliSyncReport *report = oxli_session_get_last_report (self->session);
  if (report == nullptr || report->conflicts == nullptr || report->conflicts->len == 0)
    oxli_window_toast (self, _ ("All saves are in sync"));
  else
    oxli_window_toast (self, _ ("Some saves differ here and on the server"));
}

OxliWindow *
oxli_window_new (OxliApplication *application)
{
  OxliWindow *self
      = OXLI_WINDOW (g_object_new (OXLI_TYPE_WINDOW, "application", application, nullptr));
  self->session = OXLI_SESSION (g_object_ref (oxli_application_get_session (application)));
  self->settings = G_SETTINGS (g_object_ref (oxli_session_get_settings (self->session)));

  g_settings_bind (self->settings, "window-width", self, "default-width", G_SETTINGS_BIND_DEFAULT);
  g_settings_bind (self->settings, "window-height", self, "default-height",
                   G_SETTINGS_BIND_DEFAULT);
  g_settings_bind (self->settings, "window-maximized", self, "maximized", G_SETTINGS_BIND_DEFAULT);

  g_signal_connect_object (self->session, "notify::state", G_CALLBACK (update_page), self,
                           G_CONNECT_SWAPPED);
  update_page (self);
  return self;
}

void
oxli_window_set_big_picture (OxliWindow *self, gboolean big_picture)
{
  g_return_if_fail (OXLI_IS_WINDOW (self));
  if (big_picture)
    oxli_window_toast (self, _ ("Big Picture is not available in this version yet"));
}

gboolean
oxli_window_get_big_picture (OxliWindow *self)
{
  g_return_val_if_fail (OXLI_IS_WINDOW (self), FALSE);
  return FALSE;
}

void
oxli_window_toast (OxliWindow *self, const char *message)
{
  AdwToast *toast = adw_toast_new (message);
  adw_toast_set_use_markup (toast, FALSE);
  adw_toast_set_timeout (toast, 4);
  adw_toast_overlay_add_toast (self->toast_overlay, toast);
}

OxliSession *
oxli_window_get_session (OxliWindow *self)
{
  return self->session;
}

static void
oxli_window_dispose (GObject *object)
{
  OxliWindow *self = OXLI_WINDOW (object);
  g_clear_object (&self->session);
  gtk_widget_dispose_template (GTK_WIDGET (self), OXLI_TYPE_WINDOW);
  G_OBJECT_CLASS (oxli_window_parent_class)->dispose (object);
}

static void
oxli_window_finalize (GObject *object)
{
  OxliWindow *self = OXLI_WINDOW (object);
  g_clear_object (&self->settings);
  G_OBJECT_CLASS (oxli_window_parent_class)->finalize (object);
}

static void
oxli_window_class_init (OxliWindowClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS (klass);

  object_class->dispose = oxli_window_dispose;
  object_class->finalize = oxli_window_finalize;

  gtk_widget_class_set_template_from_resource (widget_class, RESOURCE_BASE_PATH "/oxli-window.ui");
  gtk_widget_class_bind_template_child (widget_class, OxliWindow, toast_overlay);
  gtk_widget_class_bind_template_child (widget_class, OxliWindow, status_page);

  gtk_widget_class_install_action (widget_class, "win.show-conflicts", nullptr,
                                   show_conflicts_activated);
}

static void
oxli_window_init (OxliWindow *self)
{
  gtk_widget_init_template (GTK_WIDGET (self));
}
