/* The program's window as a user sees it for each state of the session,
 * with the real application and session against the demo server; its
 * pictures go to screenshots/window/. */

#include "config.h"

#include <functional>
#include <memory>

#include <adwaita.h>
#include <gtest/gtest.h>

#include "demo-server-process.h"
#include "oxli-application.h"
#include "oxli-session.h"
#include "oxli-test-desktop.h"
#include "oxli-test-screenshot.h"
#include "oxli-test.h"

namespace
{

auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop (true));

constexpr const char *demo_token
    = "oxd_7c1e9a4f2b8d6053e1a9c4f7b2d8e6a0c3f5b9d1e7a2c4f6b8d0e3a5c7f9b1d2";

/* Runs the application; @body runs from its main loop once its window is
 * up, then the application quits. */
void
run_application (const std::function<void (OxliApplication *)> &body)
{
  g_autoptr (OxliApplication) app = oxli_application_new (APP_ID, G_APPLICATION_DEFAULT_FLAGS);
  EXPECT_EQ (oxli_test_run_application (G_APPLICATION (app), [&] { body (app); }), 0);
}

} // namespace

TEST (Window, ShowsWhatTheSessionIsDoing)
{
  OXLI_TEST_REQUIRE_DISPLAY ();
  auto server = std::make_unique<OxliDemoServerProcess> ();
  ASSERT_FALSE (server->base_url ().empty ());

  run_application ([&] (OxliApplication *app) {
    OxliSession *session = oxli_application_get_session (app);
    GtkWidget *window = GTK_WIDGET (gtk_application_get_active_window (GTK_APPLICATION (app)));
    ASSERT_NE (window, nullptr);
    gtk_window_set_default_size (GTK_WINDOW (window), 1280, 800);

    EXPECT_EQ (oxli_session_get_state (session), OXLI_SESSION_SIGNED_OUT);
    EXPECT_NE (oxli_test_visible_text (window).find ("Not Signed In"), std::string::npos);
    oxli_test_screenshot (window, "window", "signed-out");

    g_autoptr (GAsyncResult) result = nullptr;
    oxli_session_sign_in_async (session, server->base_url ().c_str (), demo_token, nullptr, nullptr,
                                oxli_test_keep_result, &result);
    ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }, 30000));
    ASSERT_EQ (oxli_session_get_state (session), OXLI_SESSION_SIGNED_IN);
    std::string text = oxli_test_visible_text (window);
    EXPECT_NE (text.find ("Signed In"), std::string::npos) << text;
    EXPECT_NE (text.find ("As "), std::string::npos) << text;
    oxli_test_screenshot (window, "window", "signed-in");

    /* The server goes away; restoring the sign-in finds it down. */
    server.reset ();
    oxli_session_restore (session);
    ASSERT_TRUE (oxli_test_run_until (
        [&] { return oxli_session_get_state (session) == OXLI_SESSION_OFFLINE; }, 30000));
    EXPECT_NE (oxli_test_visible_text (window).find ("Offline"), std::string::npos);
    oxli_test_screenshot (window, "window", "offline");

    /* The dialog appears at once, not halfway through its animation. */
    g_object_set (gtk_settings_get_default (), "gtk-enable-animations", FALSE, nullptr);
    g_action_group_activate_action (G_ACTION_GROUP (app), "about", nullptr);
    AdwDialog *about = nullptr;
    ASSERT_TRUE (oxli_test_run_until ([&] {
      about = adw_application_window_get_visible_dialog (ADW_APPLICATION_WINDOW (window));
      return about != nullptr;
    }));
    EXPECT_NE (oxli_test_visible_text (GTK_WIDGET (about)).find ("0.9.9"), std::string::npos);
    EXPECT_TRUE (oxli_test_run_until ([&] { return gtk_widget_get_mapped (GTK_WIDGET (about)); }))
        << "the About dialog never showed";
    /* Let its opening transition end. */
    int frames = 0;
    guint tick = gtk_widget_add_tick_callback (
        window,
        +[] (GtkWidget *, GdkFrameClock *, gpointer n) -> gboolean {
          ++*static_cast<int *> (n);
          return G_SOURCE_CONTINUE;
        },
        &frames, nullptr);
    oxli_test_run_until ([&] { return frames > 30; });
    gtk_widget_remove_tick_callback (window, tick);
    oxli_test_screenshot (window, "window", "about");
    adw_dialog_force_close (about);
  });
}
