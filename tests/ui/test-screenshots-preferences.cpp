/* Pictures of every page of the preferences dialog over the program's
 * window at 1280×800, signed in to the demo server, in
 * screenshots/preferences/; and how long the dialog takes to build and
 * first paint with many themes and save folders. */

#include "config.h"

#include <string>

#include <adwaita.h>
#include <gtest/gtest.h>

#include "demo-server-process.h"
#include "oxli-preferences-dialog.h"
#include "oxli-save-locations.h"
#include "oxli-test-desktop.h"
#include "oxli-test-home.h"
#include "oxli-test-screenshot.h"
#include "oxli-test.h"
#include "preferences-fixture.h"

namespace
{

// Namespace scope makes this run during static initialisation, before main. Googletest takes
// ownership of the environment, sets it up before the first test and tears it down after the last,
// so the pointer must not be deleted here.
auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop (true));

constexpr const char *demo_token
    = "oxd_7c1e9a4f2b8d6053e1a9c4f7b2d8e6a0c3f5b9d1e7a2c4f6b8d0e3a5c7f9b1d2";

// Gives the session n custom save locations whose kind, presence on disk and enabled flag vary
// with the index. With n = 4, folder 0 is an enabled save folder, 1 an enabled state folder, 2 an
// enabled save folder that is not created on disk, and 3 a disabled state folder. The combinations
// repeat after 12 folders.
void
add_folders (OxliSession *session, int n)
{
  // The array owns its locations through the free function and is itself released on return, so a
  // location must not be touched here after that.
  g_autoptr (GPtrArray) locations
      = g_ptr_array_new_with_free_func (GDestroyNotify (oxli_save_location_unref));
  for (int i = 0; i < n; i++)
    {
      std::string path = oxli_test_home ().home + "/saves/emulator-" + std::to_string (i);
      if (i % 3 != 2)
        g_mkdir_with_parents (path.c_str (), 0700);
      OxliSaveLocation *location = oxli_save_location_new (
          path.c_str (), i % 2 ? OXLI_ASSET_STATE : OXLI_ASSET_SAVE, OXLI_LOCATION_CUSTOM);
      location->label = g_strdup_printf ("Emulator %d", i);
      location->enabled = i % 4 != 3;
      g_ptr_array_add (locations, location);
    }
  oxli_session_set_locations (session, locations);
}

/* Lets the opening transition and the row animations end. */
void
let_frames_pass (GtkWidget *window, int n)
{
  // The callback writes to this local through a raw pointer, so it has to be removed before the
  // function returns, even when the wait runs out of time. A tick callback also keeps the frame
  // clock running, so frames go on being counted in an otherwise idle window. With n = 10 the wait
  // ends at the 11th frame.
  int frames = 0;
  guint tick = gtk_widget_add_tick_callback (
      window,
      +[] (GtkWidget *, GdkFrameClock *, gpointer count) -> gboolean {
        ++*static_cast<int *> (count);
        return G_SOURCE_CONTINUE;
      },
      &frames, nullptr);
  oxli_test_run_until ([&] { return frames > n; });
  gtk_widget_remove_tick_callback (window, tick);
}

} // namespace

TEST (PreferencesScreenshots, EveryPage)
{
  OXLI_TEST_REQUIRE_DISPLAY ();
  OxliDemoServerProcess server;
  ASSERT_FALSE (server.base_url ().empty ());
  oxli_test_reset_settings ();
  std::string picture = oxli_test_home ().home + "/Pictures/intro.gif";
  oxli_test_write_file (picture, "GIF89a");
  // The JSON breaks off after a comma, so it cannot be parsed. It is written before the
  // application starts, so it is already in the themes folder when the dialog is opened.
  oxli_test_write_file (oxli_test_home ().config + "/oxli-desktop/themes/half-done.json",
                        "{ \"name\": \"Half Done\", ");

  prefs_run_application ([&] (OxliApplication *app) {
    OxliSession *session = oxli_application_get_session (app);
    GSettings *settings = oxli_session_get_settings (session);
    // A failed ASSERT returns from this lambda only; the application still has to finish its run
    // before the test ends.
    ASSERT_TRUE (prefs_sign_in (app, server.base_url (), demo_token));
    g_settings_set_string (settings, "intro-file", picture.c_str ());
    add_folders (session, 4);

    GtkWidget *window = GTK_WIDGET (gtk_application_get_active_window (GTK_APPLICATION (app)));
    gtk_window_set_default_size (GTK_WINDOW (window), 1280, 800);
    AdwPreferencesDialog *dialog = prefs_open (app);
    ASSERT_NE (dialog, nullptr);
    for (const char *page : { "general", "sync", "appearance", "folders", "account" })
      {
        adw_preferences_dialog_set_visible_page_name (dialog, page);
        let_frames_pass (window, 10);
        oxli_test_screenshot (window, "preferences", page);
      }
    /* The long pages scrolled to their end. */
    for (const char *page : { "general", "appearance" })
      {
        adw_preferences_dialog_set_visible_page_name (dialog, page);
        let_frames_pass (window, 5);
        // The dialog can hold several scrolled windows, one or more to a page. Only those of the
        // page on show are mapped, so the others keep their position.
        for (GtkWidget *scrolled : prefs_find_all (GTK_WIDGET (dialog), GTK_TYPE_SCROLLED_WINDOW))
          if (gtk_widget_get_mapped (scrolled))
            {
              GtkAdjustment *adjustment
                  = gtk_scrolled_window_get_vadjustment (GTK_SCROLLED_WINDOW (scrolled));
              // The adjustment clamps the value to upper minus page size: with upper 2000 and a
              // page of 700 it lands on 1300, the true end. The frames let pass before this give
              // the page its layout, without which upper would not yet be known.
              gtk_adjustment_set_value (adjustment, gtk_adjustment_get_upper (adjustment));
            }
        let_frames_pass (window, 10);
        oxli_test_screenshot (window, "preferences", (std::string (page) + "-end").c_str ());
      }
  });
}

TEST (PreferencesScreenshots, SignedOutHasNoAccountPage)
{
  // No server is started and nobody signs in, so the dialog is built for a session without an
  // account.
  OXLI_TEST_REQUIRE_DISPLAY ();
  oxli_test_reset_settings ();
  prefs_run_application ([&] (OxliApplication *app) {
    GtkWidget *window = GTK_WIDGET (gtk_application_get_active_window (GTK_APPLICATION (app)));
    gtk_window_set_default_size (GTK_WINDOW (window), 1280, 800);
    AdwPreferencesDialog *dialog = prefs_open (app);
    ASSERT_NE (dialog, nullptr);
    adw_preferences_dialog_set_visible_page_name (dialog, "folders");
    let_frames_pass (window, 10);
    oxli_test_screenshot (window, "preferences", "folders-signed-out");
  });
}

/* Not a pass or fail: the time is printed for the record. */
TEST (PreferencesScreenshots, TimeToBuildAndPaint)
{
  OXLI_TEST_REQUIRE_DISPLAY ();
  OxliDemoServerProcess server;
  ASSERT_FALSE (server.base_url ().empty ());
  oxli_test_reset_settings ();
  std::string themes = oxli_test_home ().config + "/oxli-desktop/themes/";
  // The colour is put together from "20", 10 + i and "30", so theme 0 gets #201030 and theme 49
  // gets #205930. The middle part has two digits only up to i = 89; more themes than 90 would need
  // another way to make a six-digit colour.
  for (int i = 0; i < 50; i++)
    oxli_test_write_file (themes + "user-" + std::to_string (i) + ".json",
                          "{ \"name\": \"User Theme " + std::to_string (i)
                              + "\", \"author\": \"Someone\", \"colors\": { \"window-background\": "
                                "\"#20"
                              + std::to_string (10 + i) + "30\" } }");

  prefs_run_application ([&] (OxliApplication *app) {
    OxliSession *session = oxli_application_get_session (app);
    ASSERT_TRUE (prefs_sign_in (app, server.base_url (), demo_token));
    add_folders (session, 30);
    OxliThemeManager *manager = oxli_application_get_theme_manager (app);
    // The 50 files written above and the five built-in themes make 55. Waiting for them all keeps
    // the loading of themes out of the measured times.
    ASSERT_TRUE (oxli_test_run_until (
        [&] { return g_list_model_get_n_items (oxli_theme_manager_get_themes (manager)) >= 55; }));
    GtkWidget *window = GTK_WIDGET (gtk_application_get_active_window (GTK_APPLICATION (app)));
    gtk_window_set_default_size (GTK_WINDOW (window), 1280, 800);
    // The window's own first frame must be over before the clock starts, or the first run would be
    // charged for it.
    oxli_test_wait_until_drawn (window);

    const int runs = 5;
    double build_total = 0, paint_total = 0;
    for (int run = 0; run < runs; run++)
      {
        // Monotonic time is in microseconds, hence the division by 1000.0 for milliseconds. Both
        // spans begin here, so the paint time includes the build time.
        gint64 start = g_get_monotonic_time ();
        AdwDialog *dialog = oxli_preferences_dialog_new (session, manager);
        gint64 built = g_get_monotonic_time ();
        adw_dialog_present (dialog, window);
        // The page is chosen before any frame is drawn, so the first paint measured is that of the
        // page with the themes.
        adw_preferences_dialog_set_visible_page_name (ADW_PREFERENCES_DIALOG (dialog),
                                                      "appearance");
        ASSERT_TRUE (oxli_test_wait_until_drawn (GTK_WIDGET (dialog)));
        gint64 painted = g_get_monotonic_time ();
        build_total += (built - start) / 1000.0;
        paint_total += (painted - start) / 1000.0;
        adw_dialog_force_close (dialog);
        // Pending work from closing the dialog is finished here, so that it does not count towards
        // the next run.
        oxli_test_drain_main_context ();
      }
    g_print ("preferences with 55 themes and 30 save folders: built in %.1f ms, "
             "first painted after %.1f ms (mean of %d)\n",
             build_total / runs, paint_total / runs, runs);
    RecordProperty ("build_ms", std::to_string (build_total / runs));
    RecordProperty ("paint_ms", std::to_string (paint_total / runs));
  });
}
