/*
 * Gathers themes from four kinds of place into one table keyed by id, lists them by name and turns
 * the chosen one into CSS for the whole display. A reload runs this path from start to end:
 * built-in resources, system folders, the user's folder, then the pywal file, each source
 * replacing earlier themes with the same id. It finishes in apply, which looks the "theme" setting
 * up in the new list. Folder monitors lead back to a reload after a short delay, while a change of
 * the setting runs apply alone.
 */
#include "oxli-theme-manager-private.h"

#include "config.h"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "oxli-error.h"
#include "oxli-theme.h"

/* Above GTK_STYLE_PROVIDER_PRIORITY_USER (800), so a theme also wins over
 * the user's own gtk.css. */
#define THEME_PROVIDER_PRIORITY 810
// Counted from the last change seen, not the first, so a burst of file events ends in one reload.
#define RELOAD_DELAY_MS 300
// Used for the text of a problem alone; the file that is read is built from the home folder in
// oxli_theme_manager_reload.
#define PYWAL_FILE_SHOWN "~/.cache/wal/colors.json"

struct _OxliThemeManager
{
  GObject parent_instance;

  GSettings *settings;
  // One store for the manager's whole life. Reloads change its contents in place, so a model from
  // oxli_theme_manager_get_themes stays current.
  GListStore *themes;
  GPtrArray *problems;
  GHashTable *monitors;     /* folder path → GFileMonitor */
  GtkCssProvider *provider; /* none without a display */
  // The CSS last applied, NULL for the system style. apply compares against it to avoid loading
  // the same CSS twice.
  char *applied_css;
  // The pending delayed reload, 0 when there is none.
  guint reload_id;
};

G_DEFINE_FINAL_TYPE (OxliThemeManager, oxli_theme_manager, G_TYPE_OBJECT)

enum
{
  PROP_0,
  PROP_ACTIVE,
  N_PROPS
};

static GParamSpec *properties[N_PROPS];

using ThemeTable = std::map<std::string, GObject *>;

// Takes over the caller's reference to @theme. The last theme put under an id wins: a built-in "a"
// followed by a user's "a" leaves one entry, the user's.
static void
table_put (ThemeTable &table, OxliTheme *theme)
{
  // try_emplace leaves an existing entry untouched, so the older theme is still there to be
  // released before it is replaced.
  auto [it, inserted] = table.try_emplace (oxli_theme_get_id (theme), G_OBJECT (theme));
  if (!inserted)
    {
      g_object_unref (it->second);
      it->second = G_OBJECT (theme);
    }
}

// A built-in theme that fails is logged and skipped; it does not enter the problems list, which
// covers the files outside the program.
static void
load_builtin (ThemeTable &table)
{
  const char *folder = RESOURCE_BASE_PATH "/themes/";
  g_auto (GStrv) names
      = g_resources_enumerate_children (folder, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  for (char **name = names; name != nullptr && *name != nullptr; name++)
    {
      if (!g_str_has_suffix (*name, ".json"))
        continue;
      // The id is the file name without its ending: "dark.json" has 9 characters, less 5 for
      // ".json", which leaves "dark".
      g_autofree char *id = g_strndup (*name, strlen (*name) - strlen (".json"));
      g_autofree char *path = g_strconcat (folder, *name, nullptr);
      g_autoptr (GError) error = nullptr;
      g_autoptr (GBytes) bytes
          = g_resources_lookup_data (path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
      OxliTheme *theme = nullptr;
      if (bytes != nullptr)
        {
          gsize size = 0;
          auto data = static_cast<const char *> (g_bytes_get_data (bytes, &size));
          theme = oxli_theme_new_from_data (id, data, size, &error);
        }
      // Reached with NULL after a failed lookup as well as after a failed parse; the message comes
      // from whichever step went wrong.
      if (theme == nullptr)
        {
          g_warning ("Built-in theme %s: %s", id, error->message);
          continue;
        }
      table_put (table, theme);
    }
}

// A folder that cannot be listed, as when it does not exist, adds nothing and is no problem. A
// file that fails adds one line to @problems and the rest still load.
static void
load_folder (ThemeTable &table, GPtrArray *problems, GFile *folder)
{
  g_autoptr (GFileEnumerator) children = g_file_enumerate_children (
      folder, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
      G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  if (children == nullptr)
    return;

  std::vector<std::string> names;
  // NULL means the end or a read error alike; the names gathered until then are still loaded.
  while (GFileInfo *info = g_file_enumerator_next_file (children, nullptr, nullptr))
    {
      g_autoptr (GFileInfo) owned = info;
      const char *name = g_file_info_get_name (info);
      // Hidden files, such as an editor's ".a.json", are passed over. The query follows symbolic
      // links, so a link to a file is judged by its target.
      if (g_str_has_suffix (name, ".json") && name[0] != '.'
          && g_file_info_get_file_type (info) != G_FILE_TYPE_DIRECTORY)
        names.emplace_back (name);
    }
  /* Listing order is the file system's; sorting keeps problems stable. */
  std::ranges::sort (names);

  for (const auto &name : names)
    {
      g_autoptr (GFile) file = g_file_get_child (folder, name.c_str ());
      g_autoptr (GError) error = nullptr;
      OxliTheme *theme = oxli_theme_new_from_file (file, &error);
      if (theme == nullptr)
        g_ptr_array_add (problems, g_strdup_printf ("%s: %s", name.c_str (), error->message));
      else
        table_put (table, theme);
    }
}

// Ends in one of three ways: no file adds nothing, a good file adds a theme, and anything else
// adds one problem.
static void
load_pywal (ThemeTable &table, GPtrArray *problems, GFile *file)
{
  g_autoptr (GError) error = nullptr;
  /* Looked at first, like a theme file: a pipe in its place would block
   * the main loop. */
  g_autoptr (GFileInfo) info
      = g_file_query_info (file, G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE,
                           G_FILE_QUERY_INFO_NONE, nullptr, &error);
  // Any other failure, such as a denied permission, falls through with no info and is reported at
  // the end.
  if (info == nullptr && g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
    return;

  g_autofree char *contents = nullptr;
  gsize length = 0;
  if (info != nullptr)
    {
      // Type and size are tested before the contents are read, so an oversized file is never
      // pulled into memory. Each branch that leaves this chain without returning has set error,
      // which the report below relies on.
      if (g_file_info_get_file_type (info) != G_FILE_TYPE_REGULAR)
        g_set_error_literal (&error, G_IO_ERROR, G_IO_ERROR_NOT_REGULAR_FILE,
                             "Theme file is not a regular file");
      else if (g_file_info_get_size (info) > OXLI_THEME_MAX_FILE_SIZE)
        g_set_error_literal (&error, OXLI_ERROR, OXLI_ERROR_TOO_LARGE, "Theme file is too large");
      else if (g_file_load_contents (file, nullptr, &contents, &length, nullptr, &error))
        {
          if (OxliTheme *theme = oxli_theme_new_from_pywal (contents, length, &error))
            {
              table_put (table, theme);
              return;
            }
        }
      else if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
        return; /* removed since the look */
    }
  // The shown path is joined to ": %s" at compile time and becomes part of the format, so it must
  // not contain a percent sign.
  g_ptr_array_add (problems, g_strdup_printf (PYWAL_FILE_SHOWN ": %s", error->message));
}

static void
reload_soon (OxliThemeManager *self)
{
  // Each call drops the pending timer and starts a new one: events at 0, 100 and 250 ms give a
  // single reload at about 550 ms.
  g_clear_handle_id (&self->reload_id, g_source_remove);
  self->reload_id = g_timeout_add_once (
      RELOAD_DELAY_MS,
      +[] (gpointer data) {
        auto self = OXLI_THEME_MANAGER (data);
        // The source goes away by itself after this callback. Its id is forgotten first, so nobody
        // tries to remove a source that is gone.
        self->reload_id = 0;
        oxli_theme_manager_reload (self);
      },
      self);
}

// Runs on every reload, and a folder already in the table is left alone. A failed watch is not
// stored, so the next reload tries again.
static void
watch_folder (OxliThemeManager *self, GFile *folder)
{
  g_autofree char *path = g_file_get_path (folder);
  if (g_hash_table_contains (self->monitors, path))
    return;

  /* A missing folder is watched too: the preferences create the user's
   * folder later, and pywal its own on its first run. */
  g_autoptr (GError) error = nullptr;
  GFileMonitor *monitor
      = g_file_monitor_directory (folder, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
  if (monitor == nullptr)
    {
      g_debug ("Cannot watch %s: %s", path, error->message);
      return;
    }
  g_signal_connect_object (monitor, "changed",
                           G_CALLBACK (+[] (OxliThemeManager *self) { reload_soon (self); }), self,
                           G_CONNECT_SWAPPED);
  // The table takes over both the path and the monitor; it is what keeps the monitor alive.
  g_hash_table_insert (self->monitors, g_steal_pointer (&path), monitor);
}

// Returns a new reference or NULL. The id "system" finds nothing, since the reload keeps it out of
// the list.
static OxliTheme *
find_theme (OxliThemeManager *self, const char *id)
{
  guint n = g_list_model_get_n_items (G_LIST_MODEL (self->themes));
  for (guint i = 0; i < n; i++)
    {
      auto theme = OXLI_THEME (g_list_model_get_item (G_LIST_MODEL (self->themes), i));
      if (g_strcmp0 (oxli_theme_get_id (theme), id) == 0)
        return theme;
      g_object_unref (theme);
    }
  return nullptr;
}

// With no theme found, css stays NULL and the scheme stays the default, which together mean the
// system style. An empty id and "system" get there silently; an unknown id is logged.
static void
apply (OxliThemeManager *self)
{
  g_autofree char *id = g_settings_get_string (self->settings, "theme");
  g_autoptr (OxliTheme) theme = find_theme (self, id);

  g_autofree char *css = nullptr;
  AdwColorScheme scheme = ADW_COLOR_SCHEME_DEFAULT;
  if (theme == nullptr)
    {
      if (id[0] != '\0' && g_strcmp0 (id, "system") != 0)
        g_message ("Theme “%s” not found; using the system style", id);
    }
  else
    {
      /* CSS variables came with GTK 4.16; the library may be newer than the
       * one built against. */
      gboolean variables = gtk_get_major_version () > 4
                           || (gtk_get_major_version () == 4 && gtk_get_minor_version () >= 16);
      // Only the running version counts here: 4.14 gives FALSE, 4.16 and 5.0 give TRUE.
      css = oxli_theme_to_css (theme, variables);
      switch (oxli_theme_get_scheme (theme))
        {
        case OXLI_THEME_SCHEME_LIGHT:
          scheme = ADW_COLOR_SCHEME_FORCE_LIGHT;
          break;
        case OXLI_THEME_SCHEME_DARK:
          scheme = ADW_COLOR_SCHEME_FORCE_DARK;
          break;
        case OXLI_THEME_SCHEME_DEFAULT:
          break;
        }
    }

  // Without a display the CSS is just remembered, and the style manager is left alone.
  if (self->provider == nullptr)
    {
      g_free (self->applied_css);
      self->applied_css = g_steal_pointer (&css);
      return;
    }

  adw_style_manager_set_color_scheme (adw_style_manager_get_default (), scheme);
  /* Loading restyles every widget; skip it when nothing changed. */
  if (g_strcmp0 (css, self->applied_css) != 0)
    {
      // An empty string takes the previous theme's rules away. Two NULLs compare as equal, so
      // staying on the system style loads nothing.
      gtk_css_provider_load_from_string (self->provider, css != nullptr ? css : "");
      g_free (self->applied_css);
      self->applied_css = g_steal_pointer (&css);
    }
}

// Sorts by collation key, then by id, so that themes with equal names keep a fixed order. Every
// listed theme needs an entry in the map, because at() throws on a missing one.
static int
compare_by_name (gconstpointer a, gconstpointer b, gpointer keys)
{
  auto table = static_cast<std::map<const void *, std::string> *> (keys);
  int order = table->at (a).compare (table->at (b));
  if (order != 0)
    return order;
  return g_strcmp0 (oxli_theme_get_id (OXLI_THEME ((gpointer)a)),
                    oxli_theme_get_id (OXLI_THEME ((gpointer)b)));
}

void
oxli_theme_manager_reload (OxliThemeManager *self)
{
  g_return_if_fail (OXLI_IS_THEME_MANAGER (self));

  ThemeTable table;
  // Also frees the old messages, through the array's free function.
  g_ptr_array_set_size (self->problems, 0);

  load_builtin (table);

  const char *const *system_dirs = g_get_system_data_dirs ();
  // The first system folder has the highest rank, so the list is walked backwards: with
  // "/usr/local/share" before "/usr/share", the latter loads first and the former replaces its
  // themes.
  for (gssize i = g_strv_length (const_cast<char **> (system_dirs)) - 1; i >= 0; i--)
    {
      g_autoptr (GFile) folder
          = g_file_new_build_filename (system_dirs[i], "oxli-desktop", "themes", nullptr);
      load_folder (table, self->problems, folder);
    }

  g_autoptr (GFile) user_dir = oxli_theme_manager_get_user_dir (self);
  // Watched before it is read, so a file that changes during the reading leads to another reload.
  watch_folder (self, user_dir);
  load_folder (table, self->problems, user_dir);

  g_autoptr (GFile) pywal_dir
      = g_file_new_build_filename (g_get_home_dir (), ".cache", "wal", nullptr);
  watch_folder (self, pywal_dir);
  g_autoptr (GFile) pywal_file = g_file_get_child (pywal_dir, "colors.json");
  load_pywal (table, self->problems, pywal_file);

  // The table holds plain pointers with one reference each. The loop below hands every reference
  // to this array or drops it.
  g_autoptr (GPtrArray) listed = g_ptr_array_new_with_free_func (g_object_unref);
  std::map<const void *, std::string> collation_keys;
  for (auto &[id, theme] : table)
    {
      // Reserved for "no theme" in the setting, so a theme with this id could not be chosen.
      if (id == "system")
        {
          g_object_unref (theme);
          continue;
        }
      g_autofree char *key = g_utf8_collate_key (oxli_theme_get_name (OXLI_THEME (theme)), -1);
      collation_keys.emplace (theme, key);
      g_ptr_array_add (listed, theme);
    }
  g_ptr_array_sort_values_with_data (listed, compare_by_name, &collation_keys);
  // Swaps the whole list in one change. The store takes its own references, and apply must come
  // after it to find the new themes.
  g_list_store_splice (self->themes, 0, g_list_model_get_n_items (G_LIST_MODEL (self->themes)),
                       listed->pdata, listed->len);

  for (guint i = 0; i < self->problems->len; i++)
    g_message ("Theme not loaded: %s", static_cast<const char *> (self->problems->pdata[i]));

  apply (self);
}

// Runs for changes made here and by other programs. Listeners of "active" are told after the style
// has been applied.
static void
theme_setting_changed (OxliThemeManager *self)
{
  apply (self);
  g_object_notify_by_pspec (G_OBJECT (self), properties[PROP_ACTIVE]);
}

static void
css_parsing_error (GtkCssProvider *, GtkCssSection *section, const GError *error, gpointer)
{
  g_autofree char *place = gtk_css_section_to_string (section);
  g_message ("Theme CSS: %s: %s", place, error->message);
}

// Dispose can run more than once, so each step clears its field or tests it. The timer goes first,
// since its callback holds no reference to the manager.
static void
oxli_theme_manager_dispose (GObject *object)
{
  auto self = OXLI_THEME_MANAGER (object);

  g_clear_handle_id (&self->reload_id, g_source_remove);
  if (self->provider != nullptr)
    {
      // If the display is already gone there is nothing to detach from, and the provider is just
      // released.
      if (GdkDisplay *display = gdk_display_get_default ())
        {
          gtk_style_context_remove_provider_for_display (display,
                                                         GTK_STYLE_PROVIDER (self->provider));
          adw_style_manager_set_color_scheme (adw_style_manager_get_default (),
                                              ADW_COLOR_SCHEME_DEFAULT);
        }
      g_clear_object (&self->provider);
    }
  if (self->monitors != nullptr)
    {
      GHashTableIter iter;
      gpointer monitor;
      g_hash_table_iter_init (&iter, self->monitors);
      while (g_hash_table_iter_next (&iter, nullptr, &monitor))
        g_file_monitor_cancel (G_FILE_MONITOR (monitor));
      g_clear_pointer (&self->monitors, g_hash_table_unref);
    }
  g_clear_object (&self->themes);
  if (self->settings != nullptr)
    g_signal_handlers_disconnect_by_data (self->settings, self);
  g_clear_object (&self->settings);

  G_OBJECT_CLASS (oxli_theme_manager_parent_class)->dispose (object);
}

static void
oxli_theme_manager_finalize (GObject *object)
{
  auto self = OXLI_THEME_MANAGER (object);

  g_clear_pointer (&self->problems, g_ptr_array_unref);
  g_clear_pointer (&self->applied_css, g_free);

  G_OBJECT_CLASS (oxli_theme_manager_parent_class)->finalize (object);
}

static void
oxli_theme_manager_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  auto self = OXLI_THEME_MANAGER (object);

  switch (prop_id)
    {
    case PROP_ACTIVE:
      g_value_take_string (value, oxli_theme_manager_get_active (self));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

static void
oxli_theme_manager_class_init (OxliThemeManagerClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  object_class->dispose = oxli_theme_manager_dispose;
  object_class->finalize = oxli_theme_manager_finalize;
  object_class->get_property = oxli_theme_manager_get_property;

  properties[PROP_ACTIVE]
      = g_param_spec_string ("active", nullptr, nullptr, "system",
                             static_cast<GParamFlags> (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties (object_class, N_PROPS, properties);
}

static void
oxli_theme_manager_init (OxliThemeManager *self)
{
  self->themes = g_list_store_new (OXLI_TYPE_THEME);
  self->problems = g_ptr_array_new_with_free_func (g_free);
  self->monitors = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, g_object_unref);
}

OxliThemeManager *
oxli_theme_manager_new (GSettings *settings)
{
  g_return_val_if_fail (G_IS_SETTINGS (settings), nullptr);

  auto self = OXLI_THEME_MANAGER (g_object_new (OXLI_TYPE_THEME_MANAGER, nullptr));
  self->settings = G_SETTINGS (g_object_ref (settings));

  // Must come before the first reload, whose last step loads CSS into the provider. Without a
  // display the themes are still listed.
  if (GdkDisplay *display = gdk_display_get_default ())
    {
      self->provider = gtk_css_provider_new ();
      g_signal_connect (self->provider, "parsing-error", G_CALLBACK (css_parsing_error), nullptr);
      gtk_style_context_add_provider_for_display (display, GTK_STYLE_PROVIDER (self->provider),
                                                  THEME_PROVIDER_PRIORITY);
    }

  g_signal_connect_object (settings, "changed::theme", G_CALLBACK (theme_setting_changed), self,
                           G_CONNECT_SWAPPED);
  oxli_theme_manager_reload (self);
  return self;
}

GListModel *
oxli_theme_manager_get_themes (OxliThemeManager *self)
{
  g_return_val_if_fail (OXLI_IS_THEME_MANAGER (self), nullptr);

  return G_LIST_MODEL (self->themes);
}

// Returns a copy that the caller frees with g_strfreev; later reloads do not touch it. The extra
// zeroed slot ends the list, so no problems gives an empty list and not NULL.
char **
oxli_theme_manager_get_problems (OxliThemeManager *self)
{
  g_return_val_if_fail (OXLI_IS_THEME_MANAGER (self), nullptr);

  auto problems = g_new0 (char *, self->problems->len + 1);
  for (guint i = 0; i < self->problems->len; i++)
    problems[i] = g_strdup (static_cast<const char *> (self->problems->pdata[i]));
  return problems;
}

// The id as stored in the setting, even when no such theme is loaded and the system style is in
// use. The caller frees it.
char *
oxli_theme_manager_get_active (OxliThemeManager *self)
{
  g_return_val_if_fail (OXLI_IS_THEME_MANAGER (self), nullptr);

  return g_settings_get_string (self->settings, "theme");
}

// Writes the setting and nothing more; its change signal then applies the theme. The id is not
// checked against the list.
void
oxli_theme_manager_set_active (OxliThemeManager *self, const char *id)
{
  g_return_if_fail (OXLI_IS_THEME_MANAGER (self));
  g_return_if_fail (id != nullptr);

  g_settings_set_string (self->settings, "theme", id);
}

GFile *
oxli_theme_manager_get_user_dir (OxliThemeManager *self)
{
  g_return_val_if_fail (OXLI_IS_THEME_MANAGER (self), nullptr);

  return g_file_new_build_filename (g_get_user_config_dir (), "oxli-desktop", "themes", nullptr);
}

GtkCssProvider *
_oxli_theme_manager_get_provider (OxliThemeManager *self)
{
  g_return_val_if_fail (OXLI_IS_THEME_MANAGER (self), nullptr);

  return self->provider;
}
