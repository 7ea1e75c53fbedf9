/* Figures for the library page with a large catalogue:
 *
 *   xvfb-run -a bench-library [EXTRA-GAMES]
 *
 * signs a session in to the demo server's state in this process with
 * EXTRA-GAMES (20000) generated games besides the catalogue, the library
 * page in a window, and reports: sign-in to the first painted grid beside
 * curl fetching the same game pages; resident memory with the library
 * loaded; one search keystroke up to the next painted frame, for a query
 * that matches a few games and one that matches most; covers asked for
 * after the first paint and after scrolling one screen; and the share of
 * frames over 16.7 ms while scrolling through the whole grid. */

#include "config.h"

#include <adwaita.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bench-support.h"
#include "demo-catalogue.h"
#include "mock-oxli.h"
#include "oxli-library-view.h"
#include "oxli-session.h"

namespace
{

constexpr guint PAGE = 500;

template <typename T>
T *
find_child (GtkWidget *root, GType type)
{
  if (G_TYPE_CHECK_INSTANCE_TYPE (root, type))
    return reinterpret_cast<T *> (root);
  for (GtkWidget *child = gtk_widget_get_first_child (root); child != nullptr;
       child = gtk_widget_get_next_sibling (child))
    if (T *found = find_child<T> (child, type))
      return found;
  return nullptr;
}

/* Runs the main loop until @widget's window has painted once more. */
void
next_frame (GtkWidget *widget)
{
  GdkFrameClock *clock = gtk_widget_get_frame_clock (widget);
  bool painted = false;
  gulong id = g_signal_connect_swapped (clock, "after-paint",
                                        G_CALLBACK (+[] (bool *p) { *p = true; }), &painted);
  gtk_widget_queue_draw (widget);
  bench_run_until ([&] { return painted; });
  g_signal_handler_disconnect (clock, id);
}

double
curl_pages (const std::string &url, guint total)
{
  g_autofree char *curl = g_find_program_in_path ("curl");
  if (curl == nullptr)
    return -1;
  g_auto (GStrv) argv = bench_curl_pages_argv (curl, url, total, PAGE);
  gint64 start = g_get_monotonic_time ();
  g_autoptr (GSubprocess) process = g_subprocess_newv (argv, G_SUBPROCESS_FLAGS_NONE, nullptr);
  bool done = false;
  /* The server answers from this process's main loop. */
  g_subprocess_wait_async (
      process, nullptr,
      +[] (GObject *, GAsyncResult *, gpointer d) { *static_cast<bool *> (d) = true; }, &done);
  bench_run_until ([&] { return done; });
  return (g_get_monotonic_time () - start) / 1e3;
}

guint
covers_asked (MockOxli *server, GListModel *library)
{
  guint asked = 0;
  for (guint i = 0; i < g_list_model_get_n_items (library); i++)
    {
      g_autoptr (OxliRom) rom = OXLI_ROM (g_list_model_get_item (library, i));
      g_autofree char *path
          = g_strdup_printf ("GET /assets/oxli/resources/roms/%" G_GINT64_FORMAT "/cover/small.png",
                             oxli_rom_get_id (rom));
      asked += mock_oxli_count_requests (server, path);
    }
  return asked;
}

double
median (std::vector<double> values)
{
  std::sort (values.begin (), values.end ());
  return values.empty () ? -1 : values[values.size () / 2];
}

} // namespace

int
main (int argc, char **argv)
{
  guint extra = argc > 1 ? guint (atoi (argv[1])) : 20000;
  g_autofree char *home = g_dir_make_tmp ("oxli-bench-library-XXXXXX", nullptr);
  g_setenv ("XDG_DATA_HOME", home, TRUE);
  g_setenv ("XDG_CACHE_HOME", home, TRUE);
  g_setenv ("GSETTINGS_BACKEND", "memory", TRUE);
  g_setenv ("GSETTINGS_SCHEMA_DIR", OXLI_SCHEMA_DIR, TRUE);
  g_setenv ("GTK_A11Y", "none", TRUE);
  /* No session bus: the token goes to its file, and no keyring can prompt. */
  g_setenv ("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
  adw_init ();
  g_object_set (gtk_settings_get_default (), "gtk-enable-animations", FALSE, nullptr);
  g_autoptr (GtkCssProvider) style = gtk_css_provider_new ();
  gtk_css_provider_load_from_resource (style, RESOURCE_BASE_PATH "/style.css");
  gtk_style_context_add_provider_for_display (gdk_display_get_default (),
                                              GTK_STYLE_PROVIDER (style),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  MockOxli *server = mock_oxli_new ();
  DemoOptions options = {};
  options.approve_after = 5;
  options.extra_games = extra;
  demo_catalogue_fill (server, &options, nullptr);

  g_autoptr (GSettings) settings = g_settings_new (APP_ID);
  g_settings_set_boolean (settings, "auto-sync", FALSE);
  g_autoptr (OxliSession) session = oxli_session_new (settings);

  GtkWindow *window = GTK_WINDOW (adw_window_new ());
  gtk_window_set_default_size (window, 1280, 800);
  auto *view = OXLI_LIBRARY_VIEW (g_object_new (OXLI_TYPE_LIBRARY_VIEW, nullptr));
  adw_window_set_content (ADW_WINDOW (window), GTK_WIDGET (view));
  oxli_library_view_set_session (view, session);
  gtk_window_present (window);
  next_frame (GTK_WIDGET (view));
  GtkGridView *grid = find_child<GtkGridView> (GTK_WIDGET (view), GTK_TYPE_GRID_VIEW);
  GListModel *shown = G_LIST_MODEL (gtk_grid_view_get_model (grid));
  GtkFilterListModel *filtered
      = GTK_FILTER_LIST_MODEL (gtk_no_selection_get_model (GTK_NO_SELECTION (shown)));
  GListModel *library = oxli_session_get_library (session);

  long rss_before = bench_status_field ("VmRSS:");
  gint64 start = g_get_monotonic_time ();
  oxli_session_sign_in_async (session, mock_oxli_get_url (server), BENCH_DEMO_TOKEN, nullptr,
                              nullptr, nullptr, nullptr);
  bench_run_until ([&] {
    return oxli_session_get_library_loaded (session) && !oxli_session_get_loading (session)
           && g_list_model_get_n_items (shown) > 0;
  });
  next_frame (GTK_WIDGET (view));
  double first_paint_ms = (g_get_monotonic_time () - start) / 1e3;
  guint games = g_list_model_get_n_items (library);
  double curl_ms = curl_pages (mock_oxli_get_url (server), games);
  long rss_loaded = bench_status_field ("VmRSS:");
  g_print ("games: %u\n", games);
  g_print (
      "sign-in to first painted grid: %.0f ms; curl over the same pages: %.0f ms; ratio %.2f\n",
      first_paint_ms, curl_ms, curl_ms > 0 ? first_paint_ms / curl_ms : 0.0);
  g_print ("resident memory with the library loaded, minus before sign-in: %.1f MiB\n",
           (rss_loaded - rss_before) / 1024.0);

  guint covers_first = covers_asked (server, library);
  GtkScrolledWindow *scroller = GTK_SCROLLED_WINDOW (gtk_widget_get_parent (GTK_WIDGET (grid)));
  GtkAdjustment *adjustment = gtk_scrolled_window_get_vadjustment (scroller);
  gtk_adjustment_set_value (adjustment, gtk_adjustment_get_page_size (adjustment));
  next_frame (GTK_WIDGET (view));
  next_frame (GTK_WIDGET (view));
  /* Covers of the newly bound cards are fetched by the cache's pump. */
  for (int i = 0; i < 10; i++)
    next_frame (GTK_WIDGET (view));
  guint covers_scrolled = covers_asked (server, library);
  g_print ("covers asked for: %u after the first paint, %u after one screen of scrolling, of %u "
           "games\n",
           covers_first, covers_scrolled, games);

  {
    g_auto (GStrv) words = oxli_search_words ("starfall");
    gint64 t = g_get_monotonic_time ();
    guint hits = 0;
    for (guint i = 0; i < games; i++)
      {
        g_autoptr (OxliRom) rom = OXLI_ROM (g_list_model_get_item (library, i));
        hits += oxli_rom_matches_words (rom, (const char *const *)words);
      }
    g_print ("matching alone over every game: %.1f ms (%u hits)\n",
             (g_get_monotonic_time () - t) / 1e3, hits);
  }
  GtkEditable *entry = find_child<GtkEditable> (GTK_WIDGET (view), GTK_TYPE_SEARCH_ENTRY);
  oxli_library_view_start_search (view);
  for (const char *query : { "starfall", "game" })
    {
      std::vector<double> times;
      for (int round = 0; round < 5; round++)
        {
          gtk_editable_set_text (entry, "");
          g_signal_emit_by_name (entry, "search-changed");
          next_frame (GTK_WIDGET (view));
          gint64 keystroke = g_get_monotonic_time ();
          gtk_editable_set_text (entry, query);
          g_signal_emit_by_name (entry, "search-changed");
          /* Done when the filter has seen every game and the result is painted. */
          bench_run_until ([&] { return gtk_filter_list_model_get_pending (filtered) == 0; });
          next_frame (GTK_WIDGET (view));
          times.push_back ((g_get_monotonic_time () - keystroke) / 1e3);
        }
      g_print ("search \"%s\" (%u shown): keystroke to painted frame, median %.1f ms\n", query,
               g_list_model_get_n_items (shown), median (times));
    }
  gtk_editable_set_text (entry, "");
  g_signal_emit_by_name (entry, "search-changed");
  next_frame (GTK_WIDGET (view));

  /* Scrolling through the whole grid, a third of a screen a frame. */
  gtk_adjustment_set_value (adjustment, 0);
  next_frame (GTK_WIDGET (view));
  GdkFrameClock *clock = gtk_widget_get_frame_clock (GTK_WIDGET (view));
  std::vector<double> frames;
  gint64 frame_start = 0;
  g_signal_connect_swapped (clock, "before-paint",
                            G_CALLBACK (+[] (gint64 *at) { *at = g_get_monotonic_time (); }),
                            &frame_start);
  while (gtk_adjustment_get_value (adjustment) + gtk_adjustment_get_page_size (adjustment)
         < gtk_adjustment_get_upper (adjustment))
    {
      gtk_adjustment_set_value (adjustment, gtk_adjustment_get_value (adjustment)
                                                + gtk_adjustment_get_page_size (adjustment) / 3);
      next_frame (GTK_WIDGET (view));
      frames.push_back ((g_get_monotonic_time () - frame_start) / 1e3);
    }
  guint slow = std::count_if (frames.begin (), frames.end (), [] (double ms) { return ms > 16.7; });
  g_print ("scrolling the whole grid: %zu frames, %.1f %% over 16.7 ms, median %.1f ms\n",
           frames.size (), frames.empty () ? 0.0 : 100.0 * slow / frames.size (), median (frames));

  gtk_window_destroy (window);
  oxli_session_sign_out (session);
  mock_oxli_free (server);
  return 0;
}
