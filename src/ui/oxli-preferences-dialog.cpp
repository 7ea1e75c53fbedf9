#include "config.h"

#include <glib/gi18n.h>

#include "oxli-bp-size-slider.h"
#include "oxli-intro-media.h"
#include "oxli-format.h"
#include "oxli-preferences-dialog-private.h"
#include "oxli-rows.h"
#include "oxli-save-locations.h"
#include "oxli-secrets.h"
#include "oxli-theme.h"

struct _OxliPreferencesDialog
{
  AdwPreferencesDialog parent_instance;

  /* Owned */
  OxliSession *session;
  OxliThemeManager *themes;
  GSettings *settings;
  GPtrArray *theme_rows;
  GPtrArray *problem_rows;
  GPtrArray *location_rows;

  /* Borrowed widgets */
  AdwPreferencesGroup *theme_group;
  GtkCheckButton *theme_radio_group;
  AdwPreferencesGroup *problems_group;
  AdwActionRow *games_row;
  AdwPreferencesGroup *locations_group;
  AdwActionRow *intro_row;
  AdwActionRow *loading_row;

  /* State */
  guint rebuild_id;
};

G_DEFINE_FINAL_TYPE (OxliPreferencesDialog, oxli_preferences_dialog, ADW_TYPE_PREFERENCES_DIALOG)

namespace
{

constexpr guint toast_seconds = 4;

void
toast (OxliPreferencesDialog *self, const char *message)
{
  AdwToast *toast = adw_toast_new (message);
  adw_toast_set_use_markup (toast, FALSE);
  adw_toast_set_timeout (toast, toast_seconds);
  adw_preferences_dialog_add_toast (ADW_PREFERENCES_DIALOG (self), toast);
}

/* Icon-only buttons say what they do to screen readers, too. */
GtkWidget *
icon_button (const char *icon, const char *tooltip)
{
  GtkWidget *button = gtk_button_new_from_icon_name (icon);
  gtk_widget_add_css_class (button, "flat");
  gtk_widget_set_valign (button, GTK_ALIGN_CENTER);
  gtk_widget_set_tooltip_text (button, tooltip);
  gtk_accessible_update_property (GTK_ACCESSIBLE (button), GTK_ACCESSIBLE_PROPERTY_LABEL, tooltip,
                                  -1);
  return button;
}

GtkWidget *
switch_row (GSettings *settings, const char *key, const char *title, const char *subtitle)
{
  GtkWidget *row = adw_switch_row_new ();
  adw_preferences_row_set_title (ADW_PREFERENCES_ROW (row), title);
  adw_action_row_set_subtitle (ADW_ACTION_ROW (row), subtitle);
  g_settings_bind (settings, key, row, "active", G_SETTINGS_BIND_DEFAULT);
  return row;
}

GtkWidget *
spin_row (GSettings *settings, const char *key, double lowest, double highest, double step,
          const char *title, const char *subtitle)
{
  GtkWidget *row = adw_spin_row_new_with_range (lowest, highest, step);
  adw_preferences_row_set_title (ADW_PREFERENCES_ROW (row), title);
  adw_action_row_set_subtitle (ADW_ACTION_ROW (row), subtitle);
  g_settings_bind (settings, key, row, "value", G_SETTINGS_BIND_DEFAULT);
  return row;
}

AdwPreferencesGroup *
new_group (AdwPreferencesPage *page, const char *title, const char *description)
{
  auto *group = ADW_PREFERENCES_GROUP (adw_preferences_group_new ());
  if (title != nullptr)
    adw_preferences_group_set_title (group, title);
  if (description != nullptr)
    adw_preferences_group_set_description (group, description);
  adw_preferences_page_add (page, group);
  return group;
}

AdwPreferencesPage *
new_page (OxliPreferencesDialog *self, const char *name, const char *title, const char *icon)
{
  auto *page = ADW_PREFERENCES_PAGE (adw_preferences_page_new ());
  adw_preferences_page_set_name (page, name);
  adw_preferences_page_set_title (page, title);
  adw_preferences_page_set_icon_name (page, icon);
  adw_preferences_dialog_add (ADW_PREFERENCES_DIALOG (self), page);
  return page;
}

/* The window the dialog sits in, when it sits in one. */
GtkWidget *
dialog_window (OxliPreferencesDialog *self)
{
  GtkRoot *root = gtk_widget_get_root (GTK_WIDGET (self));
  if (root == nullptr)
    return nullptr;
  /* A dialog that cannot sit inside its parent floats in a window of its
   * own, over the parent. */
  if (GTK_IS_WINDOW (root) && !GTK_IS_APPLICATION_WINDOW (root))
    {
      GtkWindow *parent = gtk_window_get_transient_for (GTK_WINDOW (root));
      if (parent != nullptr)
        return GTK_WIDGET (parent);
    }
  return GTK_WIDGET (root);
}

/* Closes the dialog, then activates @action on the window it sat in. */
void
close_then_activate (OxliPreferencesDialog *self, const char *action)
{
  GtkWidget *window = dialog_window (self);
  if (window == nullptr)
    return;
  g_object_ref (window);
  adw_dialog_close (ADW_DIALOG (self));
  gtk_widget_activate_action (window, action, nullptr);
  g_object_unref (window);
}

GtkWindow *
parent_window (OxliPreferencesDialog *self)
{
  GtkWidget *window = dialog_window (self);
  return GTK_IS_WINDOW (window) ? GTK_WINDOW (window) : nullptr;
}

/* Swatches */

struct Swatch
{
  char *bg;
  char *fg;
  char *accent;
};

void
swatch_free (gpointer data)
{
  auto *swatch = static_cast<Swatch *> (data);
  g_free (swatch->bg);
  g_free (swatch->fg);
  g_free (swatch->accent);
  g_free (swatch);
}

GdkRGBA
parse_color (const char *text, GdkRGBA fallback)
{
  GdkRGBA color;
  if (text == nullptr || !gdk_rgba_parse (&color, text))
    return fallback;
  return color;
}

void
draw_swatch (GtkDrawingArea *, cairo_t *cr, int width, int height, gpointer data)
{
  auto *swatch = static_cast<Swatch *> (data);
  GdkRGBA bg = parse_color (swatch->bg, { 0.5f, 0.5f, 0.5f, 1.0f });
  GdkRGBA fg = parse_color (swatch->fg, { 1.0f, 1.0f, 1.0f, 1.0f });
  GdkRGBA accent = parse_color (swatch->accent, { 0.2f, 0.5f, 0.9f, 1.0f });

  const double radius = 8;
  cairo_new_sub_path (cr);
  cairo_arc (cr, width - radius, radius, radius, -G_PI / 2, 0);
  cairo_arc (cr, width - radius, height - radius, radius, 0, G_PI / 2);
  cairo_arc (cr, radius, height - radius, radius, G_PI / 2, G_PI);
  cairo_arc (cr, radius, radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path (cr);
  gdk_cairo_set_source_rgba (cr, &bg);
  cairo_fill_preserve (cr);
  cairo_set_source_rgba (cr, 0, 0, 0, 0.15);
  cairo_set_line_width (cr, 1);
  cairo_stroke (cr);

  gdk_cairo_set_source_rgba (cr, &fg);
  cairo_rectangle (cr, 8, 9, 0.55 * width, 4);
  cairo_fill (cr);
  cairo_set_source_rgba (cr, fg.red, fg.green, fg.blue, fg.alpha * 0.5);
  cairo_rectangle (cr, 8, 17, 0.35 * width, 3);
  cairo_fill (cr);

  gdk_cairo_set_source_rgba (cr, &accent);
  cairo_arc (cr, width - 14, height - 12, 6, 0, 2 * G_PI);
  cairo_fill (cr);
}

GtkWidget *
new_swatch (const char *bg, const char *fg, const char *accent)
{
  /* Decorative: the row's title already names the theme. */
  GtkWidget *area = GTK_WIDGET (g_object_new (GTK_TYPE_DRAWING_AREA, "accessible-role",
                                              GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
  gtk_drawing_area_set_content_width (GTK_DRAWING_AREA (area), 56);
  gtk_drawing_area_set_content_height (GTK_DRAWING_AREA (area), 38);
  gtk_widget_set_valign (area, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top (area, 6);
  gtk_widget_set_margin_bottom (area, 6);
  auto *swatch = g_new0 (Swatch, 1);
  swatch->bg = g_strdup (bg);
  swatch->fg = g_strdup (fg);
  swatch->accent = g_strdup (accent);
  gtk_drawing_area_set_draw_func (GTK_DRAWING_AREA (area), draw_swatch, swatch, swatch_free);
  return area;
}

/* Theme rows */

void
on_theme_toggled (OxliPreferencesDialog *self, GtkCheckButton *button)
{
  if (!gtk_check_button_get_active (button))
    return;
  auto *id = static_cast<const char *> (g_object_get_data (G_OBJECT (button), "theme-id"));
  oxli_theme_manager_set_active (self->themes, id);
}

void
add_theme_row (OxliPreferencesDialog *self, const char *id, const char *title, const char *subtitle,
               const char *active, const char *bg, const char *fg, const char *accent)
{
  GtkWidget *row = oxli_plain_row_new (title, subtitle);
  GtkWidget *check = gtk_check_button_new ();
  gtk_widget_set_valign (check, GTK_ALIGN_CENTER);
  g_object_set_data_full (G_OBJECT (check), "theme-id", g_strdup (id), g_free);
  if (self->theme_radio_group == nullptr)
    self->theme_radio_group = GTK_CHECK_BUTTON (check);
  else
    gtk_check_button_set_group (GTK_CHECK_BUTTON (check), self->theme_radio_group);
  /* Marked before its handler is connected: showing the active theme must
   * not store it again, which would notify "active" and rebuild forever. */
  gtk_check_button_set_active (GTK_CHECK_BUTTON (check), g_strcmp0 (id, active) == 0);
  g_signal_connect_object (check, "toggled", G_CALLBACK (on_theme_toggled), self,
                           G_CONNECT_SWAPPED);
  adw_action_row_add_prefix (ADW_ACTION_ROW (row), check);
  adw_action_row_set_activatable_widget (ADW_ACTION_ROW (row), check);
  adw_action_row_add_suffix (ADW_ACTION_ROW (row), new_swatch (bg, fg, accent));
  oxli_rows_add (self->theme_group, self->theme_rows, row);
}

void
rebuild_themes (OxliPreferencesDialog *self)
{
  oxli_rows_clear (self->theme_group, self->theme_rows);
  self->theme_radio_group = nullptr;
  g_autofree char *active = oxli_theme_manager_get_active (self->themes);
  g_auto (GStrv) problems = oxli_theme_manager_get_problems (self->themes);

  bool dark = adw_style_manager_get_dark (adw_style_manager_get_default ());
  add_theme_row (self, "system", _ ("System"),
                 _ ("Follow the system style and light or dark preference"), active,
                 dark ? "#242424" : "#fafafa", dark ? "#ffffff" : "#1e1e1e", "#3584e4");

  bool known = g_strcmp0 (active, "system") == 0;
  GListModel *list = oxli_theme_manager_get_themes (self->themes);
  guint n = g_list_model_get_n_items (list);
  for (guint i = 0; i < n; i++)
    {
      g_autoptr (OxliTheme) theme = OXLI_THEME (g_list_model_get_item (list, i));
      const char *id = oxli_theme_get_id (theme);
      const char *author = oxli_theme_get_author (theme);
      const char *subtitle = g_strcmp0 (id, "pywal") == 0
                                 ? _ ("Colors from pywal, updated whenever wal runs")
                                 : (author != nullptr && *author != '\0' ? author : nullptr);
      const char *bg = nullptr, *fg = nullptr, *accent = nullptr;
      oxli_theme_get_preview (theme, &bg, &fg, &accent);
      add_theme_row (self, id, oxli_theme_get_name (theme), subtitle, active, bg, fg, accent);
      known = known || g_strcmp0 (id, active) == 0;
    }

  if (!known)
    {
      g_autofree char *title = g_strdup_printf (_ ("“%s” was not found"), active);
      GtkWidget *row
          = oxli_plain_row_new (title, _ ("Using the system style until the theme file is back"));
      adw_action_row_add_prefix (ADW_ACTION_ROW (row),
                                 gtk_image_new_from_icon_name ("dialog-warning-symbolic"));
      oxli_rows_add (self->theme_group, self->theme_rows, row);
    }

  oxli_rows_clear (self->problems_group, self->problem_rows);
  for (char **problem = problems; problem != nullptr && *problem != nullptr; problem++)
    {
      GtkWidget *row = oxli_plain_row_new (*problem, nullptr);
      adw_action_row_add_prefix (ADW_ACTION_ROW (row),
                                 gtk_image_new_from_icon_name ("dialog-error-symbolic"));
      oxli_rows_add (self->problems_group, self->problem_rows, row);
    }
  gtk_widget_set_visible (GTK_WIDGET (self->problems_group), self->problem_rows->len > 0);
}

gboolean
rebuild_themes_idle (gpointer user_data)
{
  auto *self = OXLI_PREFERENCES_DIALOG (user_data);
  self->rebuild_id = 0;
  rebuild_themes (self);
  return G_SOURCE_REMOVE;
}

void
queue_rebuild_themes (OxliPreferencesDialog *self)
{
  if (self->rebuild_id == 0)
    self->rebuild_id = g_idle_add (rebuild_themes_idle, self);
}

/* Your themes */

void
on_folder_launched (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (OxliPreferencesDialog) self = OXLI_PREFERENCES_DIALOG (user_data);
  g_autoptr (GError) error = nullptr;
  if (!gtk_file_launcher_launch_finish (GTK_FILE_LAUNCHER (source), result, &error)
      && !g_error_matches (error, GTK_DIALOG_ERROR, GTK_DIALOG_ERROR_DISMISSED)
      && !g_error_matches (error, GTK_DIALOG_ERROR, GTK_DIALOG_ERROR_CANCELLED))
    toast (self, error->message);
}

void
on_open_themes_folder (OxliPreferencesDialog *self)
{
  g_autoptr (GFile) folder = oxli_theme_manager_get_user_dir (self->themes);
  g_autoptr (GError) error = nullptr;
  if (!g_file_make_directory_with_parents (folder, nullptr, &error)
      && !g_error_matches (error, G_IO_ERROR, G_IO_ERROR_EXISTS))
    {
      toast (self, error->message);
      return;
    }
  g_autoptr (GtkFileLauncher) launcher = gtk_file_launcher_new (folder);
  gtk_file_launcher_launch (launcher, parent_window (self), nullptr, on_folder_launched,
                            g_object_ref (self));
}

void
on_reload_themes (OxliPreferencesDialog *self)
{
  oxli_theme_manager_reload (self->themes);
  toast (self, _ ("Themes reloaded"));
}

/* Location rows */

constexpr const char *location_index_key = "location-index";
constexpr const char *location_path_key = "location-path";

void rebuild_locations (OxliPreferencesDialog *self);

void
remember_location (GObject *object, guint index, const char *path)
{
  g_object_set_data (object, location_index_key, GUINT_TO_POINTER (index));
  g_object_set_data_full (object, location_path_key, g_strdup (path), g_free);
}

/* The folder a row was made for, in a fresh list; none when the list has
 * changed underneath so that its position holds another folder. */
OxliSaveLocation *
remembered_location (GObject *object, GPtrArray *locations)
{
  guint index = GPOINTER_TO_UINT (g_object_get_data (object, location_index_key));
  auto *path = static_cast<const char *> (g_object_get_data (object, location_path_key));
  if (index >= locations->len)
    return nullptr;
  auto *location = static_cast<OxliSaveLocation *> (locations->pdata[index]);
  return g_strcmp0 (location->path, path) == 0 ? location : nullptr;
}

void
on_location_switched (GObject *row, GParamSpec *, gpointer user_data)
{
  auto *self = OXLI_PREFERENCES_DIALOG (user_data);
  g_autoptr (GPtrArray) locations = oxli_session_get_locations (self->session);
  OxliSaveLocation *location = remembered_location (row, locations);
  if (location == nullptr)
    {
      rebuild_locations (self);
      return;
    }
  /* A fresh list: its records belong to no one else yet. */
  location->enabled = adw_switch_row_get_active (ADW_SWITCH_ROW (row));
  oxli_session_set_locations (self->session, locations);
}

void
on_location_removed (GtkButton *button, gpointer user_data)
{
  auto *self = OXLI_PREFERENCES_DIALOG (user_data);
  g_autoptr (GPtrArray) locations = oxli_session_get_locations (self->session);
  OxliSaveLocation *location = remembered_location (G_OBJECT (button), locations);
  if (location != nullptr)
    {
      g_ptr_array_remove (locations, location);
      oxli_session_set_locations (self->session, locations);
    }
  rebuild_locations (self);
}

void
rebuild_locations (OxliPreferencesDialog *self)
{
  oxli_rows_clear (self->locations_group, self->location_rows);
  g_autoptr (GPtrArray) locations = oxli_session_get_locations (self->session);
  for (guint i = 0; i < locations->len; i++)
    {
      auto *location = static_cast<OxliSaveLocation *> (locations->pdata[i]);
      const char *title = location->label != nullptr && *location->label != '\0'
                              ? location->label
                              : (location->kind == OXLI_ASSET_STATE ? _ ("States") : _ ("Saves"));
      g_autofree char *shown = oxli_tilde_path (location->path);
      g_autofree char *subtitle = g_file_test (location->path, G_FILE_TEST_IS_DIR)
                                      ? g_strdup (shown)
                                      : g_strdup_printf (_ ("%s (doesn’t exist yet)"), shown);

      GtkWidget *row = adw_switch_row_new ();
      adw_preferences_row_set_use_markup (ADW_PREFERENCES_ROW (row), FALSE);
      adw_preferences_row_set_title (ADW_PREFERENCES_ROW (row), title);
      adw_action_row_set_subtitle (ADW_ACTION_ROW (row), subtitle);
      adw_switch_row_set_active (ADW_SWITCH_ROW (row), location->enabled);
      remember_location (G_OBJECT (row), i, location->path);
      g_signal_connect_object (row, "notify::active", G_CALLBACK (on_location_switched), self,
                               G_CONNECT_DEFAULT);

      GtkWidget *trash = icon_button ("user-trash-symbolic", _ ("Stop Watching This Folder"));
      remember_location (G_OBJECT (trash), i, location->path);
      g_signal_connect_object (trash, "clicked", G_CALLBACK (on_location_removed), self,
                               G_CONNECT_DEFAULT);
      adw_action_row_add_prefix (ADW_ACTION_ROW (row), trash);
      oxli_rows_add (self->locations_group, self->location_rows, row);
    }
  if (locations->len == 0)
    oxli_rows_add (
        self->locations_group, self->location_rows,
        oxli_plain_row_new (_ ("No save folders yet"),
                            _ ("Find RetroArch, or add a folder your emulator saves to")));
}

void
on_find_retroarch (OxliPreferencesDialog *self)
{
  oxli_session_detect_locations (self->session);
  rebuild_locations (self);
}

struct AddFolder
{
  OxliPreferencesDialog *self;
  OxliAssetKind kind;
};

void
on_add_folder_chosen (GObject *source, GAsyncResult *result, gpointer user_data)
{
  auto *data = static_cast<AddFolder *> (user_data);
  g_autoptr (GFile) folder
      = gtk_file_dialog_select_folder_finish (GTK_FILE_DIALOG (source), result, nullptr);
  if (folder != nullptr)
    _oxli_preferences_dialog_folder_chosen (data->self, data->kind, folder);
  g_object_unref (data->self);
  g_free (data);
}

void
add_folder (OxliPreferencesDialog *self, OxliAssetKind kind)
{
  g_autoptr (GtkFileDialog) chooser = gtk_file_dialog_new ();
  gtk_file_dialog_set_title (chooser, kind == OXLI_ASSET_STATE ? _ ("Add a Save State Folder")
                                                               : _ ("Add a Save Folder"));
  auto *data = g_new0 (AddFolder, 1);
  data->self = OXLI_PREFERENCES_DIALOG (g_object_ref (self));
  data->kind = kind;
  gtk_file_dialog_select_folder (chooser, parent_window (self), nullptr, on_add_folder_chosen,
                                 data);
}

void
add_saves_activated (GtkWidget *widget, const char *, GVariant *)
{
  add_folder (OXLI_PREFERENCES_DIALOG (widget), OXLI_ASSET_SAVE);
}

void
add_states_activated (GtkWidget *widget, const char *, GVariant *)
{
  add_folder (OXLI_PREFERENCES_DIALOG (widget), OXLI_ASSET_STATE);
}

/* Games folder */

GFile *
games_dir (OxliPreferencesDialog *self)
{
  return oxli_session_get_games_dir (self->session);
}

void
update_games_row (OxliPreferencesDialog *self)
{
  g_autoptr (GFile) folder = games_dir (self);
  g_autofree char *path = g_file_get_path (folder);
  g_autofree char *shown = oxli_tilde_path (path);
  adw_action_row_set_subtitle (self->games_row, shown != nullptr ? shown : "");
}

void
on_games_folder_chosen (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (OxliPreferencesDialog) self = OXLI_PREFERENCES_DIALOG (user_data);
  g_autoptr (GFile) folder
      = gtk_file_dialog_select_folder_finish (GTK_FILE_DIALOG (source), result, nullptr);
  if (folder != nullptr)
    _oxli_preferences_dialog_games_chosen (self, folder);
}

void
on_choose_games_folder (OxliPreferencesDialog *self)
{
  g_autoptr (GtkFileDialog) chooser = gtk_file_dialog_new ();
  gtk_file_dialog_set_title (chooser, _ ("Choose Where to Keep Games"));
  g_autoptr (GFile) current = games_dir (self);
  gtk_file_dialog_set_initial_folder (chooser, current);
  gtk_file_dialog_select_folder (chooser, parent_window (self), nullptr, on_games_folder_chosen,
                                 g_object_ref (self));
}

/* Intro and loading-screen files */

struct FileRow
{
  OxliPreferencesDialog *self;
  const char *key;
  AdwActionRow *row;
  GtkWidget *reset;
  OxliIntroMedia *trying;
  char *trying_path;
};

void
file_row_drop_trial (FileRow *file_row)
{
  g_clear_object (&file_row->trying);
  g_clear_pointer (&file_row->trying_path, g_free);
}

void
file_row_free (gpointer data)
{
  auto *file_row = static_cast<FileRow *> (data);
  file_row_drop_trial (file_row);
  g_free (file_row);
}

FileRow *
file_row_of (GtkWidget *row)
{
  return static_cast<FileRow *> (g_object_get_data (G_OBJECT (row), "file-row"));
}

void
update_file_row (FileRow *file_row)
{
  g_autofree char *path = g_settings_get_string (file_row->self->settings, file_row->key);
  bool stored = *path != '\0';
  gtk_widget_set_visible (file_row->reset, stored);
  g_autofree char *subtitle = nullptr;
  if (file_row->trying != nullptr)
    subtitle = g_strdup (_ ("Checking the file…"));
  else if (!stored)
    subtitle = g_strdup (_ ("Built in"));
  else if (g_file_test (path, G_FILE_TEST_EXISTS))
    subtitle = oxli_tilde_path (path);
  else
    subtitle = g_strdup_printf (_ ("%s is missing, so the built-in one is used"), path);
  adw_action_row_set_subtitle (file_row->row, subtitle);
}

void
on_trial_loaded (OxliIntroMedia *media, GtkWidget *row)
{
  FileRow *file_row = file_row_of (row);
  /* A row taken out of its dialog outlives the dialog's settings. */
  if (file_row == nullptr || media != file_row->trying || gtk_widget_get_root (row) == nullptr)
    return;
  if (oxli_intro_media_get_state (media) == OXLI_INTRO_MEDIA_READY)
    g_settings_set_string (file_row->self->settings, file_row->key, file_row->trying_path);
  else
    {
      g_autofree char *name = g_path_get_basename (file_row->trying_path);
      g_autofree char *message = g_strdup_printf (_ ("“%s” can’t be played"), name);
      toast (file_row->self, message);
    }
  file_row_drop_trial (file_row);
  update_file_row (file_row);
}

void
try_file (FileRow *file_row, GFile *file)
{
  g_autofree char *path = g_file_get_path (file);
  if (path == nullptr || gtk_widget_get_root (GTK_WIDGET (file_row->row)) == nullptr)
    return;
  file_row_drop_trial (file_row);
  file_row->trying_path = g_steal_pointer (&path);
  OxliIntroMedia *media = oxli_intro_media_new (file, FALSE, FALSE);
  file_row->trying = media;
  g_signal_connect_object (media, "loaded", G_CALLBACK (on_trial_loaded), file_row->row,
                           G_CONNECT_DEFAULT);
  update_file_row (file_row);
}

void
on_file_chosen (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GtkWidget) row = GTK_WIDGET (user_data);
  g_autoptr (GFile) file = gtk_file_dialog_open_finish (GTK_FILE_DIALOG (source), result, nullptr);
  FileRow *file_row = file_row_of (row);
  if (file != nullptr && file_row != nullptr)
    try_file (file_row, file);
}

void
on_choose_file (GtkButton *, gpointer user_data)
{
  auto *file_row = static_cast<FileRow *> (user_data);
  g_autoptr (GtkFileDialog) chooser = gtk_file_dialog_new ();
  gtk_file_dialog_set_title (chooser,
                             adw_preferences_row_get_title (ADW_PREFERENCES_ROW (file_row->row)));

  g_autoptr (GtkFileFilter) filter = gtk_file_filter_new ();
  gtk_file_filter_set_name (filter, _ ("Pictures, Animations and Videos"));
  gtk_file_filter_add_mime_type (filter, "image/*");
  gtk_file_filter_add_mime_type (filter, "video/*");
  g_autoptr (GListStore) filters = g_list_store_new (GTK_TYPE_FILE_FILTER);
  g_list_store_append (filters, filter);
  gtk_file_dialog_set_filters (chooser, G_LIST_MODEL (filters));
  gtk_file_dialog_set_default_filter (chooser, filter);

  g_autofree char *stored = g_settings_get_string (file_row->self->settings, file_row->key);
  if (*stored != '\0' && g_file_test (stored, G_FILE_TEST_EXISTS))
    {
      g_autoptr (GFile) initial = g_file_new_for_path (stored);
      gtk_file_dialog_set_initial_file (chooser, initial);
    }
  gtk_file_dialog_open (chooser, parent_window (file_row->self), nullptr, on_file_chosen,
                        g_object_ref (file_row->row));
}

void
on_reset_file (GtkButton *, gpointer user_data)
{
  auto *file_row = static_cast<FileRow *> (user_data);
  file_row_drop_trial (file_row);
  g_settings_reset (file_row->self->settings, file_row->key);
  update_file_row (file_row);
}

AdwActionRow *
new_file_row (OxliPreferencesDialog *self, const char *key, const char *title)
{
  auto *row = ADW_ACTION_ROW (oxli_plain_row_new (title, nullptr));
  auto *file_row = g_new0 (FileRow, 1);
  file_row->self = self;
  file_row->key = key;
  file_row->row = row;
  file_row->reset = icon_button ("edit-undo-symbolic", _ ("Use the Built-in One"));
  GtkWidget *choose = icon_button ("document-open-symbolic", _ ("Choose File"));
  adw_action_row_add_suffix (row, file_row->reset);
  adw_action_row_add_suffix (row, choose);
  g_object_set_data_full (G_OBJECT (row), "file-row", file_row, file_row_free);
  g_signal_connect (file_row->reset, "clicked", G_CALLBACK (on_reset_file), file_row);
  g_signal_connect (choose, "clicked", G_CALLBACK (on_choose_file), file_row);
  update_file_row (file_row);
  return row;
}

/* Pages */

void
on_preview (OxliPreferencesDialog *self)
{
  close_then_activate (self, "win.preview-intro");
}

void
on_sign_out (OxliPreferencesDialog *self)
{
  close_then_activate (self, "app.sign-out");
}

void
build_general (OxliPreferencesDialog *self)
{
  GSettings *settings = self->settings;
  AdwPreferencesPage *page
      = new_page (self, "general", _ ("General"), "preferences-system-symbolic");

  AdwPreferencesGroup *playing = new_group (page, _ ("Playing"), nullptr);
  adw_preferences_group_add (playing,
                             switch_row (settings, "fullscreen-games", _ ("Start Games Fullscreen"),
                                         _ ("RetroArch and standalone emulators open fullscreen")));
  adw_preferences_group_add (
      playing, switch_row (settings, "minimize-while-playing", _ ("Minimize While Playing"),
                           _ ("Move this window out of the way while a game runs")));
  adw_preferences_group_add (
      playing,
      switch_row (settings, "download-cores", _ ("Download Missing RetroArch Cores"),
                  _ ("From the libretro buildbot, when RetroArch has no core for a game")));
  adw_preferences_group_add (
      playing,
      switch_row (settings, "retroarch-controls", _ ("Use the App’s Controls in RetroArch"),
                  _ ("Set them in Big Picture’s Controls tab. retroarch.cfg is never changed.")));

  AdwPreferencesGroup *starting = new_group (page, _ ("Starting Up"), nullptr);
  adw_preferences_group_add (starting, switch_row (settings, "big-picture-on-start",
                                                   _ ("Open in Big Picture"),
                                                   _ ("Start in Big Picture every time")));

  AdwPreferencesGroup *intro
      = new_group (page, _ ("Intro"),
                   _ ("Use your own pictures, GIFs, SVGs or videos. The intro plays once, then the "
                      "loading screen repeats until your library is ready."));
  GtkWidget *preview = gtk_button_new_with_mnemonic (_ ("_Preview"));
  gtk_widget_add_css_class (preview, "flat");
  gtk_widget_set_valign (preview, GTK_ALIGN_CENTER);
  g_signal_connect_object (preview, "clicked", G_CALLBACK (on_preview), self, G_CONNECT_SWAPPED);
  adw_preferences_group_set_header_suffix (intro, preview);
  adw_preferences_group_add (intro, switch_row (settings, "intro-on-start", _ ("Play the Intro"),
                                                _ ("Shown while your library loads")));
  self->intro_row = new_file_row (self, "intro-file", _ ("Intro"));
  adw_preferences_group_add (intro, GTK_WIDGET (self->intro_row));
  self->loading_row = new_file_row (self, "loading-file", _ ("Loading Screen"));
  adw_preferences_group_add (intro, GTK_WIDGET (self->loading_row));
  adw_preferences_group_add (
      intro, switch_row (settings, "intro-sound", _ ("Sound"), _ ("For videos that have it")));

  AdwPreferencesGroup *big_picture = new_group (
      page, _ ("Big Picture"),
      _ ("A full-screen view for a TV or handheld, made for a controller. Open it with "
         "F11, the Guide or Start button, or oxli-desktop --big-picture."));
  adw_preferences_group_add (
      big_picture,
      switch_row (settings, "controller-opens-big-picture", _ ("Controller Opens Big Picture"),
                  _ ("The Guide or Start button opens it from this window")));
  GtkWidget *size_row = adw_action_row_new ();
  adw_preferences_row_set_title (ADW_PREFERENCES_ROW (size_row), _ ("Interface Size"));
  adw_action_row_set_subtitle (ADW_ACTION_ROW (size_row),
                               _ ("Make everything bigger for a TV, as far as fits on the screen"));
  GtkWidget *slider = oxli_bp_size_slider_new (settings);
  adw_action_row_add_suffix (ADW_ACTION_ROW (size_row), slider);
  adw_action_row_set_activatable_widget (ADW_ACTION_ROW (size_row), slider);
  adw_preferences_group_add (big_picture, size_row);
  adw_preferences_group_add (
      big_picture, switch_row (settings, "show-recommendations", _ ("Recommended for You"),
                               _ ("A shelf on Home of games like the ones you play")));
  adw_preferences_group_add (big_picture,
                             switch_row (settings, "bp-backdrop", _ ("Game Art in the Background"),
                                         _ ("The focused game’s art, blurred, behind everything")));
}

void
build_sync (OxliPreferencesDialog *self)
{
  GSettings *settings = self->settings;
  AdwPreferencesPage *page = new_page (self, "sync", _ ("Sync"), "emblem-synchronizing-symbolic");
  AdwPreferencesGroup *group
      = new_group (page, nullptr,
                   _ ("Saves are never deleted. Before a save on this computer is replaced, a "
                      "backup is kept."));
  adw_preferences_group_add (
      group, switch_row (
                 settings, "auto-sync", _ ("Sync Automatically"),
                 _ ("When the app starts, before and after you play, and when save files change")));
  adw_preferences_group_add (
      group, switch_row (settings, "sync-states", _ ("Sync Save States"),
                         _ ("Also sync emulator save states and their screenshots")));
  adw_preferences_group_add (
      group, switch_row (settings, "sync-controls", _ ("Share Controller Buttons"),
                         _ ("Use the same buttons on all your computers. Kept on your server in a "
                            "private collection called “Oxli Desktop settings”.")));
  GtkWidget *interval
      = spin_row (settings, "sync-interval", 0, 1440, 5, _ ("Check Every"),
                  _ ("Minutes between checks for saves from other devices. 0 turns this off."));
  g_settings_bind (settings, "auto-sync", interval, "sensitive", G_SETTINGS_BIND_GET);
  adw_preferences_group_add (group, interval);
  adw_preferences_group_add (group, switch_row (settings, "run-in-background",
                                                _ ("Keep Syncing in the Background"),
                                                _ ("Keep running after the window is closed")));
  adw_preferences_group_add (group,
                             spin_row (settings, "backups-kept", 1, 200, 1, _ ("Backups to Keep"),
                                       _ ("Earlier copies kept of each save before it is "
                                          "replaced")));
}

void
build_appearance (OxliPreferencesDialog *self)
{
  AdwPreferencesPage *page
      = new_page (self, "appearance", _ ("Appearance"), "applications-graphics-symbolic");
  AdwPreferencesGroup *motion = new_group (page, nullptr, nullptr);
  adw_preferences_group_add (motion,
                             switch_row (self->settings, "reduce-motion", _ ("Reduce Motion"),
                                         _ ("No growing tiles or page fades")));

  self->theme_group = new_group (page, _ ("Theme"), nullptr);
  self->problems_group = new_group (page, _ ("Themes That Didn’t Load"), nullptr);

  g_autoptr (GFile) user_dir = oxli_theme_manager_get_user_dir (self->themes);
  g_autofree char *path = g_file_get_path (user_dir);
  g_autofree char *shown = oxli_tilde_path (path);
  /* Group descriptions are markup; the folder is shown as it is. */
  g_autofree char *escaped = g_markup_escape_text (shown != nullptr ? shown : "", -1);
  g_autofree char *description
      = g_strdup_printf (_ ("Put theme JSON files in %s. They load as soon as they are saved, so "
                            "you can edit one and watch the window change."),
                         escaped);
  AdwPreferencesGroup *yours = new_group (page, _ ("Your Themes"), description);
  GtkWidget *open = adw_action_row_new ();
  adw_preferences_row_set_title (ADW_PREFERENCES_ROW (open), _ ("Open Themes Folder"));
  adw_action_row_add_suffix (ADW_ACTION_ROW (open),
                             gtk_image_new_from_icon_name ("folder-open-symbolic"));
  gtk_list_box_row_set_activatable (GTK_LIST_BOX_ROW (open), TRUE);
  g_signal_connect_object (open, "activated", G_CALLBACK (on_open_themes_folder), self,
                           G_CONNECT_SWAPPED);
  adw_preferences_group_add (yours, open);
  GtkWidget *reload = icon_button ("view-refresh-symbolic", _ ("Reload Themes"));
  g_signal_connect_object (reload, "clicked", G_CALLBACK (on_reload_themes), self,
                           G_CONNECT_SWAPPED);
  adw_preferences_group_set_header_suffix (yours, reload);

  rebuild_themes (self);
  g_signal_connect_object (oxli_theme_manager_get_themes (self->themes), "items-changed",
                           G_CALLBACK (queue_rebuild_themes), self, G_CONNECT_SWAPPED);
  g_signal_connect_object (self->themes, "notify::active", G_CALLBACK (queue_rebuild_themes), self,
                           G_CONNECT_SWAPPED);
}

void
build_folders (OxliPreferencesDialog *self)
{
  AdwPreferencesPage *page = new_page (self, "folders", _ ("Folders"), "folder-symbolic");

  AdwPreferencesGroup *games = new_group (page, _ ("Games"), nullptr);
  self->games_row = ADW_ACTION_ROW (oxli_plain_row_new (_ ("Downloaded Games"), nullptr));
  GtkWidget *choose = icon_button ("document-open-symbolic", _ ("Choose Folder"));
  g_signal_connect_object (choose, "clicked", G_CALLBACK (on_choose_games_folder), self,
                           G_CONNECT_SWAPPED);
  adw_action_row_add_suffix (self->games_row, choose);
  update_games_row (self);
  adw_preferences_group_add (games, GTK_WIDGET (self->games_row));

  self->locations_group = new_group (
      page, _ ("Save Folders"),
      _ ("Folders scanned for saves and save states. Files are matched to games by name."));
  GtkWidget *header = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget *find = gtk_button_new_with_mnemonic (_ ("_Find RetroArch"));
  gtk_widget_add_css_class (find, "flat");
  gtk_widget_set_valign (find, GTK_ALIGN_CENTER);
  g_signal_connect_object (find, "clicked", G_CALLBACK (on_find_retroarch), self,
                           G_CONNECT_SWAPPED);
  gtk_box_append (GTK_BOX (header), find);

  g_autoptr (GMenu) menu = g_menu_new ();
  g_menu_append (menu, _ ("Add _Save Folder…"), "folders.add-saves");
  g_menu_append (menu, _ ("Add Save _State Folder…"), "folders.add-states");
  GtkWidget *add = gtk_menu_button_new ();
  gtk_menu_button_set_icon_name (GTK_MENU_BUTTON (add), "list-add-symbolic");
  gtk_menu_button_set_menu_model (GTK_MENU_BUTTON (add), G_MENU_MODEL (menu));
  gtk_widget_add_css_class (add, "flat");
  gtk_widget_set_valign (add, GTK_ALIGN_CENTER);
  gtk_widget_set_tooltip_text (add, _ ("Add Folder"));
  gtk_accessible_update_property (GTK_ACCESSIBLE (add), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                  _ ("Add Folder"), -1);
  gtk_box_append (GTK_BOX (header), add);
  adw_preferences_group_set_header_suffix (self->locations_group, header);

  rebuild_locations (self);
}

const char *
or_dash (const char *value)
{
  return value != nullptr && *value != '\0' ? value : _ ("—");
}

GtkWidget *
property_row (const char *title, const char *value)
{
  GtkWidget *row = oxli_plain_row_new (title, or_dash (value));
  adw_action_row_set_subtitle_selectable (ADW_ACTION_ROW (row), TRUE);
  gtk_widget_add_css_class (row, "property");
  return row;
}

void
build_account (OxliPreferencesDialog *self)
{
  AdwPreferencesPage *page = new_page (self, "account", _ ("Account"), "avatar-default-symbolic");
  AdwPreferencesGroup *info = new_group (page, nullptr, nullptr);
  const char *server = oxli_session_get_server_url (self->session);
  g_autofree char *device_name = oxli_session_device_name ();
  g_autofree char *device_id = g_settings_get_string (self->settings, "device-id");
  adw_preferences_group_add (info, property_row (_ ("Server"), server));
  adw_preferences_group_add (
      info, property_row (_ ("Signed In As"), oxli_session_get_username (self->session)));
  adw_preferences_group_add (info, property_row (_ ("This Computer"), device_name));
  adw_preferences_group_add (info, property_row (_ ("Device ID"), device_id));
  if (server != nullptr && oxli_secrets_in_file (server))
    {
      GtkWidget *row = oxli_plain_row_new (
          _ ("No Keyring Found"),
          _ ("Your sign-in is kept in a file only you can read. Run a Secret Service keyring, such "
             "as GNOME Keyring or KeePassXC, then sign in again to move it there."));
      adw_action_row_add_prefix (ADW_ACTION_ROW (row),
                                 gtk_image_new_from_icon_name ("dialog-warning-symbolic"));
      adw_preferences_group_add (info, row);
    }

  AdwPreferencesGroup *out
      = new_group (page, nullptr,
                   _ ("Signing out forgets the token on this computer. Downloaded games and saves "
                      "stay where they are."));
  GtkWidget *button = gtk_button_new_with_mnemonic (_ ("Sign _Out"));
  gtk_widget_add_css_class (button, "pill");
  gtk_widget_add_css_class (button, "destructive-action");
  gtk_widget_set_halign (button, GTK_ALIGN_CENTER);
  g_signal_connect_object (button, "clicked", G_CALLBACK (on_sign_out), self, G_CONNECT_SWAPPED);
  adw_preferences_group_add (out, button);
}

} // namespace

/* Test seams, and what the choosers call */

void
_oxli_preferences_dialog_games_chosen (OxliPreferencesDialog *self, GFile *folder)
{
  g_autofree char *path = g_file_get_path (folder);
  if (path == nullptr)
    return;
  g_settings_set_string (self->settings, "games-dir", path);
  update_games_row (self);
}

void
_oxli_preferences_dialog_folder_chosen (OxliPreferencesDialog *self, OxliAssetKind kind,
                                        GFile *folder)
{
  g_autofree char *path = g_file_get_path (folder);
  if (path == nullptr)
    return;
  g_autoptr (GPtrArray) locations = oxli_session_get_locations (self->session);
  for (guint i = 0; i < locations->len; i++)
    if (g_strcmp0 (static_cast<OxliSaveLocation *> (locations->pdata[i])->path, path) == 0)
      return;
  OxliSaveLocation *location = oxli_save_location_new (path, kind, OXLI_LOCATION_CUSTOM);
  g_free (location->label);
  location->label = g_file_get_basename (folder);
  location->enabled = TRUE;
  g_ptr_array_add (locations, location);
  oxli_session_set_locations (self->session, locations);
  rebuild_locations (self);
}

AdwActionRow *
_oxli_preferences_dialog_get_file_row (OxliPreferencesDialog *self, const char *key)
{
  return g_str_equal (key, "intro-file") ? self->intro_row : self->loading_row;
}

void
_oxli_preferences_dialog_file_chosen (OxliPreferencesDialog *self, const char *key, GFile *file)
{
  FileRow *file_row = file_row_of (GTK_WIDGET (_oxli_preferences_dialog_get_file_row (self, key)));
  try_file (file_row, file);
}

/* Object */

static void
oxli_preferences_dialog_dispose (GObject *object)
{
  OxliPreferencesDialog *self = OXLI_PREFERENCES_DIALOG (object);

  g_clear_handle_id (&self->rebuild_id, g_source_remove);
  g_clear_object (&self->session);
  g_clear_object (&self->themes);
  g_clear_object (&self->settings);

  G_OBJECT_CLASS (oxli_preferences_dialog_parent_class)->dispose (object);
}

static void
oxli_preferences_dialog_finalize (GObject *object)
{
  OxliPreferencesDialog *self = OXLI_PREFERENCES_DIALOG (object);

  g_ptr_array_unref (self->theme_rows);
  g_ptr_array_unref (self->problem_rows);
  g_ptr_array_unref (self->location_rows);

  G_OBJECT_CLASS (oxli_preferences_dialog_parent_class)->finalize (object);
}

static void
oxli_preferences_dialog_class_init (OxliPreferencesDialogClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS (klass);

  object_class->dispose = oxli_preferences_dialog_dispose;
  object_class->finalize = oxli_preferences_dialog_finalize;

  gtk_widget_class_install_action (widget_class, "folders.add-saves", nullptr, add_saves_activated);
  gtk_widget_class_install_action (widget_class, "folders.add-states", nullptr,
                                   add_states_activated);
}

static void
oxli_preferences_dialog_init (OxliPreferencesDialog *self)
{
  self->theme_rows = g_ptr_array_new ();
  self->problem_rows = g_ptr_array_new ();
  self->location_rows = g_ptr_array_new ();
}

AdwDialog *
oxli_preferences_dialog_new (OxliSession *session, OxliThemeManager *themes)
{
  g_return_val_if_fail (OXLI_IS_SESSION (session), nullptr);
  g_return_val_if_fail (OXLI_IS_THEME_MANAGER (themes), nullptr);

  auto *self = OXLI_PREFERENCES_DIALOG (
      g_object_new (OXLI_TYPE_PREFERENCES_DIALOG, "content-width", 640, nullptr));
  self->session = OXLI_SESSION (g_object_ref (session));
  self->themes = OXLI_THEME_MANAGER (g_object_ref (themes));
  self->settings = G_SETTINGS (g_object_ref (oxli_session_get_settings (session)));

  build_general (self);
  build_sync (self);
  build_appearance (self);
  build_folders (self);
  if (oxli_session_get_state (session) != OXLI_SESSION_SIGNED_OUT)
    build_account (self);
  return ADW_DIALOG (self);
}
