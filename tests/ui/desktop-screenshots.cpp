/* The program's window as a user sees it while signing in, with the real
 * application and session against the demo server, at a laptop's size and
 * at a narrow one; the pictures go to screenshots/desktop/. */

#include "config.h"

#include <cstdlib>

#include <adwaita.h>
#include <gtest/gtest.h>

#include "demo-server-process.h"
#include "fault-proxy.h"
#include "oxli-application.h"
#include "oxli-session.h"
#include "oxli-test-desktop.h"
#include "oxli-test-screenshot.h"
#include "oxli-test.h"
#include "window-support.h"

namespace
{

auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop (true));

constexpr const char *demo_token
    = "oxd_7c1e9a4f2b8d6053e1a9c4f7b2d8e6a0c3f5b9d1e7a2c4f6b8d0e3a5c7f9b1d2";

struct Size
{
  int width, height;
};
constexpr Size sizes[] = { { 1280, 800 }, { 600, 800 } };

/* Waits until the window has taken @size; the frame's borders take a few
 * pixels of it. */
void
resize (GtkWidget *window, Size size)
{
  gtk_window_set_default_size (GTK_WINDOW (window), size.width, size.height);
  EXPECT_TRUE (oxli_test_run_until ([&] {
    return std::abs (gtk_widget_get_width (window) - size.width) <= 20
           && std::abs (gtk_widget_get_height (window) - size.height) <= 20;
  })) << "the window stayed "
      << gtk_widget_get_width (window) << "x" << gtk_widget_get_height (window);
}

/* The window at every size, as NAME-WIDTHxHEIGHT.png. */
void
shoot (GtkWidget *window, const char *name)
{
  for (Size size : sizes)
    {
      resize (window, size);
      g_autofree char *file = g_strdup_printf ("%s-%dx%d", name, size.width, size.height);
      oxli_test_screenshot (window, "desktop", file);
    }
  resize (window, sizes[0]);
}

} // namespace

TEST (Desktop, SigningIn)
{
  OXLI_TEST_REQUIRE_DISPLAY ();
  oxli_test_reset_settings ();
  OxliDemoServerProcess server;
  ASSERT_FALSE (server.base_url ().empty ());
  /* Between the window and the server, to hold one answer back while the
   * window waits for it. */
  OxliFaultProxy proxy (server.base_url ());

  window_run_application ([&] (OxliApplication *app, GtkWidget *window) {
    OxliSession *session = oxli_application_get_session (app);
    g_object_set (gtk_settings_get_default (), "gtk-enable-animations", FALSE, nullptr);
    resize (window, sizes[0]);

    ASSERT_EQ (window_page (window), "login");
    EXPECT_NE (window_visible_text (window).find ("Welcome to Oxli"), std::string::npos);
    shoot (window, "welcome");

    /* Nothing listens on port 1. */
    window_enter (window, "Server Address", "127.0.0.1:1");
    const char *unreachable
        = "Can’t reach that server. Check the address and that Oxli is running.";
    ASSERT_TRUE (oxli_test_run_until (
        [&] { return window_visible_text (window).find (unreachable) != std::string::npos; },
        20000))
        << window_visible_text (window);
    shoot (window, "address-error");

    window_enter (window, "Server Address", proxy.url ().c_str ());
    ASSERT_TRUE (oxli_test_run_until ([&] {
      return window_visible_text (window).find ("Waiting for approval…") != std::string::npos;
    })) << window_visible_text (window);
    EXPECT_NE (window_visible_text (window).find ("OXLI-2026"), std::string::npos);
    shoot (window, "waiting-approval");

    g_autoptr (GAsyncResult) result = nullptr;
    oxli_session_sign_in_async (session, proxy.url ().c_str (), demo_token, nullptr, nullptr,
                                oxli_test_keep_result, &result);
    ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }, 30000));
    ASSERT_TRUE (oxli_session_sign_in_finish (session, result, nullptr));
    ASSERT_TRUE (oxli_test_run_until ([&] { return window_page (window) == "library"; }));

    /* The check of the stored sign-in waits for its answer while the
     * picture is taken. */
    bool shot = false;
    proxy.before_reply ("GET /api/", [&] {
      EXPECT_EQ (window_page (window), "connecting");
      shoot (window, "connecting");
      shot = true;
    });
    oxli_session_restore (session);
    ASSERT_TRUE (oxli_test_run_until (
        [&] { return shot && oxli_session_get_state (session) == OXLI_SESSION_SIGNED_IN; }, 30000));
  });
}
