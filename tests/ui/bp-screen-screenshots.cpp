/* Pictures of the big-picture screen in the program's window: the top and
 * hint bars on Home without a controller and with each demo controller, a
 * menu, the main menu, a toast and the search hints. They go to
 * screenshots/big-picture-screen/. Each demo controller gets a process of
 * its own (SDL keeps its state across application objects), chosen with
 * a test filter. */

#include "config.h"

#include <memory>

#include <gtest/gtest.h>

#include "big-picture-fixture.h"
#include "demo-server-process.h"
#include "oxli-test-desktop.h"
#include "oxli-test-display.h"
#include "oxli-test-screenshot.h"
#include "oxli-test.h"

namespace
{

[[maybe_unused]] auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop);

constexpr const char *subdir = "big-picture-screen";

class BpScreenShots : public testing::Test
{
protected:
  void SetUp () override
  {
    OXLI_TEST_REQUIRE_DISPLAY ();
    server = std::make_unique<OxliDemoServerProcess> ();
    ASSERT_FALSE (server->base_url ().empty ());
    /* Toasts and modals show at once, not halfway through a transition. */
    g_object_set (gtk_settings_get_default (), "gtk-enable-animations", FALSE, nullptr);
  }
  void home (const char *pad, const char *name)
  {
    if (pad != nullptr)
      g_setenv ("OXLI_DEMO_PAD", pad, TRUE);
    bp_run (server->base_url (), 1920, 1080, [&] (BpHost &host) {
      bool want = pad != nullptr;
      ASSERT_TRUE (oxli_test_run_until (
          [&] { return (oxli_gamepad_get_n_devices (host.gamepad) > 0) == want; }));
      gtk_widget_grab_focus (host.screen->tab_buttons[TAB_HOME]);
      oxli_test_screenshot (GTK_WIDGET (host.window), subdir, name);
    });
    g_unsetenv ("OXLI_DEMO_PAD");
  }
  std::unique_ptr<OxliDemoServerProcess> server;
};

void
noop (gpointer)
{
}

} // namespace

TEST_F (BpScreenShots, HomeWithoutController) { home (nullptr, "home-no-controller"); }

TEST_F (BpScreenShots, HomeWithXboxPad) { home ("xbox", "home-xbox"); }

TEST_F (BpScreenShots, HomeWithPlayStationPad) { home ("playstation", "home-playstation"); }

TEST_F (BpScreenShots, HomeWithNintendoPad) { home ("nintendo", "home-nintendo"); }

TEST_F (BpScreenShots, MenusToastAndSearch)
{
  bp_run (server->base_url (), 1280, 720, [&] (BpHost &host) {
    /* A menu with a subtitle, icons and the current choice ticked. */
    GtkWidget *menu = oxli_big_picture_menu_new ("Add “Tom & Jerry” to", "Pick a collection");
    oxli_big_picture_menu_add (menu, "Favourites", "starred-symbolic", TRUE, noop, nullptr,
                               nullptr);
    oxli_big_picture_menu_add (menu, "Couch Co-op", "view-grid-symbolic", FALSE, noop, nullptr,
                               nullptr);
    oxli_big_picture_menu_add (menu, "A very long collection name that does not fit the menu",
                               "view-grid-symbolic", FALSE, noop, nullptr, nullptr);
    oxli_big_picture_menu_add (menu, "New Collection…", "list-add-symbolic", FALSE, noop, nullptr,
                               nullptr);
    oxli_big_picture_present_modal (host.screen, menu);
    oxli_test_screenshot (GTK_WIDGET (host.window), subdir, "menu");
    oxli_big_picture_close_modal (host.screen);

    g_signal_emit_by_name (host.gamepad, "navigate", static_cast<guint> (OXLI_NAV_MENU));
    ASSERT_NE (host.screen->modal, nullptr);
    oxli_test_screenshot (GTK_WIDGET (host.window), subdir, "main-menu");
    oxli_big_picture_close_modal (host.screen);

    _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, FALSE);
    gtk_widget_grab_focus (host.screen->tab_buttons[TAB_LIBRARY]);
    g_signal_emit_by_name (host.gamepad, "navigate", static_cast<guint> (OXLI_NAV_DOWN));
    oxli_test_screenshot (GTK_WIDGET (host.window), subdir, "search-hints");

    g_signal_emit_by_name (host.gamepad, "navigate", static_cast<guint> (OXLI_NAV_ACCEPT));
    ASSERT_NE (host.screen->modal, nullptr);
    oxli_test_screenshot (GTK_WIDGET (host.window), subdir, "search-keyboard");
    oxli_big_picture_close_modal (host.screen);

    /* Last: a toast lies over the start of the hint bar for 4 s. */
    _oxli_big_picture_set_tab (host.screen, TAB_HOME, TRUE);
    oxli_big_picture_toast (host.screen, "Added “Tom & Jerry” to <Couch Co-op>");
    ASSERT_TRUE (oxli_test_run_until ([&] { return !bp_toasts (host.screen).empty (); }));
    oxli_test_screenshot (GTK_WIDGET (host.window), subdir, "toast");
  });
}
