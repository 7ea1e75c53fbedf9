/* Figures for the theme manager:
 *
 *   xvfb-run -a bench-theme-manager [FILES] [EDITS]
 *
 * times one reload with FILES (100) user theme files, and, when there is a
 * display, the time from writing a user theme file until its style sheet is
 * in the provider, over EDITS (10) edits, the 300 ms debounce included. The
 * user's theme folder is a temporary one. */

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config.h"
#include "oxli-theme-manager-private.h"

namespace
{

// Of an even count this is the upper of the middle two: index 10 of the 20 reloads, index 5 of 10
// edits. It needs at least one value.
double
median (std::vector<double> values)
{
  std::ranges::sort (values);
  return values[values.size () / 2];
}

// Builds a theme whose window background is the low 24 bits of n, so 0x100000 becomes "#100000".
// time_edits relies on this to recognise its own edit in the style sheet.
std::string
theme_document (guint n)
{
  g_autofree char *json = g_strdup_printf (
      "{ \"name\": \"Generated %u\", \"author\": \"bench\", \"color-scheme\": \"dark\", "
      "\"corner-radius\": 8, \"colors\": { \"accent\": \"#%06x\", \"window-background\": "
      "\"#%06x\", \"window-foreground\": \"#eeeeee\", \"view-background\": \"#202020\", "
      "\"card-background\": \"#303030\", \"error\": \"#c01c28\" } }",
      n, (n * 2654435761u) & 0xffffff, n & 0xffffff);
  return json;
}

// g_file_set_contents writes a temporary file and renames it into place, so a reader of the path
// sees the old or the new theme, not half of one.
void
write (const std::string &path, const std::string &contents)
{
  g_autoptr (GError) error = nullptr;
  if (!g_file_set_contents (path.c_str (), contents.data (), contents.size (), &error))
    g_error ("cannot write %s: %s", path.c_str (), error->message);
}

// Serialises the provider's whole style sheet on every call. time_edits polls with it, so that
// cost is part of the measured time.
bool
provider_holds (OxliThemeManager *manager, const char *fragment)
{
  g_autofree char *text = gtk_css_provider_to_string (_oxli_theme_manager_get_provider (manager));
  return strstr (text, fragment) != nullptr;
}

/* From writing the active theme's file to its new sheet in the provider. */
void
time_edits (OxliThemeManager *manager, GSettings *settings, const char *themes, guint n_edits)
{
  g_autofree char *live = g_build_filename (themes, "live.json", nullptr);
  // The file has to exist and be listed by the reload before the setting names it. "live" is the
  // file's name without .json.
  write (live, theme_document (1));
  oxli_theme_manager_reload (manager);
  g_settings_set_string (settings, "theme", "live");
  std::vector<double> edits;
  for (guint i = 0; i < n_edits; i++)
    {
      // A new colour per edit, so the sheet of the previous one cannot pass for it. Edit 3 writes
      // 0x100003 and waits for rgb(16,0,3); the closing bracket keeps rgb(16,0,1) from matching
      // rgb(16,0,10).
      guint colour = 0x100000 + i;
      g_autofree char *expected = g_strdup_printf ("window_bg_color rgb(%u,%u,%u)", colour >> 16,
                                                   (colour >> 8) & 0xff, colour & 0xff);
      gint64 start = g_get_monotonic_time ();
      write (live, theme_document (colour));
      gint64 deadline = start + 20 * G_USEC_PER_SEC;
      while (!provider_holds (manager, expected) && g_get_monotonic_time () < deadline)
        g_main_context_iteration (nullptr, TRUE);
      // The loop also ends at the deadline, so the sheet is checked once more to tell a time-out
      // from success.
      if (!provider_holds (manager, expected))
        g_error ("edit %u never reached the style sheet", i);
      edits.push_back ((g_get_monotonic_time () - start) / 1000.0);
      /* Let the monitor settle so that each edit starts its own debounce. */
      gint64 rest = g_get_monotonic_time () + 100000;
      // Polls without blocking for 100 ms, because a blocking iteration could sleep past the end
      // when no source is due.
      while (g_get_monotonic_time () < rest)
        g_main_context_iteration (nullptr, FALSE);
    }
  g_print ("user theme file written → style applied: median %.1f ms, best %.1f ms, worst %.1f "
           "ms (%u edits)\n",
           median (edits), *std::ranges::min_element (edits), *std::ranges::max_element (edits),
           n_edits);
  // Has to be gone before main removes the themes folder.
  g_unlink (live);
}

} // namespace

int
main (int argc, char **argv)
{
  guint n_files = argc > 1 ? g_ascii_strtoull (argv[1], nullptr, 10) : 100;
  guint n_edits = argc > 2 ? g_ascii_strtoull (argv[2], nullptr, 10) : 10;

  /* Before anything asks GLib for the folder. */
  g_autofree char *config = g_dir_make_tmp ("bench-theme-manager-XXXXXX", nullptr);
  g_setenv ("XDG_CONFIG_HOME", config, TRUE);
  // Set ahead of gtk_init_check, so that GTK starts with them.
  g_setenv ("GSK_RENDERER", "cairo", TRUE);
  g_setenv ("GDK_DEBUG", "no-portals", TRUE);
  // Reports a missing display instead of ending the program, so the reload figures are still
  // measured without one.
  bool display = gtk_init_check ();

  g_autoptr (GError) error = nullptr;
  // Reads the schema straight from the build's folder, and the memory backend below keeps the
  // changes out of the user's stored settings.
  g_autoptr (GSettingsSchemaSource) source
      = g_settings_schema_source_new_from_directory (OXLI_SCHEMA_DIR, nullptr, FALSE, &error);
  if (source == nullptr)
    g_error ("no schema in %s: %s", OXLI_SCHEMA_DIR, error->message);
  g_autoptr (GSettingsSchema) schema = g_settings_schema_source_lookup (source, APP_ID, FALSE);
  g_autoptr (GSettingsBackend) backend = g_memory_settings_backend_new ();
  g_autoptr (GSettings) settings = g_settings_new_full (schema, backend, nullptr);

  g_autofree char *themes = g_build_filename (config, "oxli-desktop", "themes", nullptr);
  g_mkdir_with_parents (themes, 0700);
  for (guint i = 0; i < n_files; i++)
    {
      g_autofree char *name = g_strdup_printf ("%s/generated-%03u.json", themes, i);
      write (name, theme_document (i));
    }
  // Names the eighth generated file, which exists when FILES is at least 8.
  g_settings_set_string (settings, "theme", "generated-007");

  // Created after the files are written, so the timed reloads work on a full folder; the
  // construction itself is not timed.
  g_autoptr (OxliThemeManager) manager = oxli_theme_manager_new (settings);
  std::vector<double> reloads;
  for (int round = 0; round < 20; round++)
    {
      gint64 start = g_get_monotonic_time ();
      oxli_theme_manager_reload (manager);
      reloads.push_back ((g_get_monotonic_time () - start) / 1000.0);
    }
  g_print ("reload with %u user theme files (%u themes listed): median %.2f ms, best %.2f ms\n",
           n_files, g_list_model_get_n_items (oxli_theme_manager_get_themes (manager)),
           median (reloads), *std::ranges::min_element (reloads));

  if (!display)
    g_print ("no display: the edit-to-style time needs one (run under xvfb-run)\n");
  else
    time_edits (manager, settings, themes, n_edits);

  for (guint i = 0; i < n_files; i++)
    {
      g_autofree char *name = g_strdup_printf ("%s/generated-%03u.json", themes, i);
      g_unlink (name);
    }
  // Removed from the inside out, since each folder must be empty: themes, then oxli-desktop, then
  // the temporary one.
  g_rmdir (themes);
  g_autofree char *folder = g_path_get_dirname (themes);
  g_rmdir (folder);
  g_rmdir (config);
  return 0;
}
