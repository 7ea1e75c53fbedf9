#define G_LOG_DOMAIN "oxli-library-view"

#include "config.h"

#include <glib/gi18n.h>

#include "oxli-library-view.h"

/* A plain page that says who is signed in and how large the library is,
 * with the main menu, until the grid of games takes its place. */

struct _OxliLibraryView
{
  AdwBin parent_instance;

  /* Children */
  AdwStatusPage *status_page;

  /* Owned */
  OxliSession *session;

  /* State */
  gboolean narrow;
};

G_DEFINE_FINAL_TYPE (OxliLibraryView, oxli_library_view, ADW_TYPE_BIN)

static void
update_status (OxliLibraryView *self)
{
  if (self->session == nullptr)
    return;
  if (oxli_session_get_state (self->session) == OXLI_SESSION_OFFLINE)
    {
      adw_status_page_set_icon_name (self->status_page, "network-offline-symbolic");
      adw_status_page_set_title (self->status_page, _ ("Offline"));
      adw_status_page_set_description (self->status_page,
                                       _ ("Your server can’t be reached right now."));
      return;
    }
  adw_status_page_set_icon_name (self->status_page, "applications-games-symbolic");
  adw_status_page_set_title (self->status_page, _ ("Your Library"));
  guint count = g_list_model_get_n_items (oxli_session_get_library (self->session));
  g_autofree char *text = nullptr;
  if (oxli_session_get_loading (self->session))
    text = g_strdup (_ ("Loading your library…"));
  else
    text = g_strdup_printf (ngettext ("%u game", "%u games", count), count);
  adw_status_page_set_description (self->status_page, text);
}

void
oxli_library_view_set_session (OxliLibraryView *self, OxliSession *session)
{
  g_return_if_fail (OXLI_IS_LIBRARY_VIEW (self));
  if (self->session != nullptr)
    g_signal_handlers_disconnect_by_data (self->session, self);
  g_set_object (&self->session, session);
  if (session == nullptr)
    return;
  g_signal_connect_object (session, "notify::state", G_CALLBACK (update_status), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (session, "notify::loading", G_CALLBACK (update_status), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (oxli_session_get_library (session), "items-changed",
                           G_CALLBACK (update_status), self, G_CONNECT_SWAPPED);
  update_status (self);
}

void
oxli_library_view_set_narrow (OxliLibraryView *self, gboolean narrow)
{
  g_return_if_fail (OXLI_IS_LIBRARY_VIEW (self));
  self->narrow = narrow;
}

void
oxli_library_view_start_search (OxliLibraryView *self)
{
  g_return_if_fail (OXLI_IS_LIBRARY_VIEW (self));
  /* Nothing to search on this page yet. */
}

static void
oxli_library_view_dispose (GObject *object)
{
  OxliLibraryView *self = OXLI_LIBRARY_VIEW (object);
  if (self->session != nullptr)
    g_signal_handlers_disconnect_by_data (self->session, self);
  g_clear_object (&self->session);
  G_OBJECT_CLASS (oxli_library_view_parent_class)->dispose (object);
}

static void
oxli_library_view_class_init (OxliLibraryViewClass *klass)
{
  G_OBJECT_CLASS (klass)->dispose = oxli_library_view_dispose;
}

static void
oxli_library_view_init (OxliLibraryView *self)
{
  g_autoptr (GMenu) menu = g_menu_new ();
  g_menu_append (menu, _ ("_Sync Now"), "app.sync");
  g_menu_append (menu, _ ("_Preferences"), "app.preferences");
  g_menu_append (menu, _ ("_Keyboard Shortcuts"), "win.show-help-overlay");
  g_menu_append (menu, _ ("_About Oxli"), "app.about");
  g_menu_append (menu, _ ("Sign _Out"), "app.sign-out");
  g_menu_append (menu, _ ("_Quit"), "app.quit");

  GtkWidget *button = gtk_menu_button_new ();
  gtk_menu_button_set_icon_name (GTK_MENU_BUTTON (button), "open-menu-symbolic");
  gtk_menu_button_set_menu_model (GTK_MENU_BUTTON (button), G_MENU_MODEL (menu));
  gtk_menu_button_set_primary (GTK_MENU_BUTTON (button), TRUE);
  gtk_widget_set_tooltip_text (button, _ ("Main Menu"));
  gtk_accessible_update_property (GTK_ACCESSIBLE (button), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                  _ ("Main Menu"), -1);

  GtkWidget *header = adw_header_bar_new ();
  adw_header_bar_pack_end (ADW_HEADER_BAR (header), button);

  self->status_page = ADW_STATUS_PAGE (adw_status_page_new ());
  GtkWidget *toolbar = adw_toolbar_view_new ();
  adw_toolbar_view_add_top_bar (ADW_TOOLBAR_VIEW (toolbar), header);
  adw_toolbar_view_set_content (ADW_TOOLBAR_VIEW (toolbar), GTK_WIDGET (self->status_page));
  adw_bin_set_child (ADW_BIN (self), toolbar);
}
