/*
 * Starts the application against a demo server, brings its window into big-picture mode and hands
 * the pieces to a test body in a BpHost. The other helpers read that live screen: its hints,
 * toasts, focus and whether it has stopped moving, which bp_shoot waits for before it takes a
 * picture. Pointers in a BpHost are meant for use inside the body, since the host is a local of
 * the callback that runs it.
 */
#include "config.h"

#include "big-picture-fixture.h"

#include <gtest/gtest.h>

#include "bp-xinput.h"
#include "oxli-session.h"
#include "oxli-test-desktop.h"
#include "oxli-test-screenshot.h"
#include "oxli-test-widgets.h"
#include "oxli-test.h"
#include "oxli-window.h"

namespace
{

constexpr const char *demo_token
    = "oxd_7c1e9a4f2b8d6053e1a9c4f7b2d8e6a0c3f5b9d1e7a2c4f6b8d0e3a5c7f9b1d2";

} // namespace

std::string
bp_hints (OxliBigPicture *screen)
{
  // Relies on each hint holding two labels side by side, the glyph first and its description
  // second.
  std::string text;
  for (GtkWidget *hint = gtk_widget_get_first_child (screen->hints); hint != nullptr;
       hint = gtk_widget_get_next_sibling (hint))
    {
      if (!text.empty ())
        text += " · ";
      GtkWidget *glyph = gtk_widget_get_first_child (hint);
      text += gtk_label_get_text (GTK_LABEL (glyph));
      text += " ";
      text += gtk_label_get_text (GTK_LABEL (gtk_widget_get_next_sibling (glyph)));
    }
  return text;
}

bool
bp_still (BpHost &host)
{
  if (gtk_stack_get_transition_running (host.screen->content))
    return false;
  // Starts at the screen and climbs to the window, as a running stack transition or a partial
  // opacity on any ancestor also changes what is drawn.
  for (GtkWidget *w = GTK_WIDGET (host.screen); w != nullptr; w = gtk_widget_get_parent (w))
    if ((GTK_IS_STACK (w) && gtk_stack_get_transition_running (GTK_STACK (w)))
        || gtk_widget_get_opacity (w) < 1)
      return false;
  return true;
}

GtkWidget *
bp_focus (BpHost &host)
{
  return gtk_window_get_focus (host.window);
}

std::string
bp_toasts (OxliBigPicture *screen)
{
  /* A shown toast is a widget of class "toast" holding its title label. */
  std::string text;
  // A std::function, so that the lambda can call itself by name. It stops descending at a toast,
  // so the text inside is collected once.
  std::function<void (GtkWidget *)> walk = [&] (GtkWidget *widget) {
    if (g_strcmp0 (gtk_widget_get_css_name (widget), "toast") == 0)
      {
        text += oxli_test_visible_text (widget);
        return;
      }
    for (GtkWidget *child = gtk_widget_get_first_child (widget); child != nullptr;
         child = gtk_widget_get_next_sibling (child))
      walk (child);
  };
  walk (GTK_WIDGET (screen->toasts));
  return text;
}

void
bp_shoot (BpHost &host, const char *name)
{
  ASSERT_TRUE (oxli_test_run_until (
      [&] { return oxli_big_picture_is_ready (host.screen) && bp_still (host); }));
  /* Covers that arrived late are drawn before the picture. */
  oxli_test_wait_until_drawn (GTK_WIDGET (host.window));
  EXPECT_NE (oxli_test_screenshot (GTK_WIDGET (host.window), "big-picture", name), "");
}

static OxliBigPicture *
find_screen (GtkWidget *widget)
{
  return oxli_test_find<OxliBigPicture> (widget,
                                         [] (GtkWidget *w) { return OXLI_IS_BIG_PICTURE (w); });
}

// Null outside the suite's set-up and tear-down; SetUp dereferences it for each case.
OxliDemoServerProcess *BpServerTest::server = nullptr;

void
BpServerTest::SetUp ()
{
  OXLI_TEST_REQUIRE_DISPLAY ();
  ASSERT_FALSE (server->base_url ().empty ());
}

void
bp_run (const std::string &server_url, int width, int height,
        const std::function<void (BpHost &)> &body)
{
  // Set before the application is created, and left set afterwards.
  g_setenv ("OXLI_NO_INTRO", "1", TRUE);
  g_autoptr (OxliApplication) app = oxli_application_new (APP_ID, G_APPLICATION_DEFAULT_FLAGS);
  // An ASSERT in this callback leaves only the callback: the body is then skipped, while the exit
  // status below is still checked.
  int status = oxli_test_run_application (G_APPLICATION (app), [&] {
    BpHost host;
    host.app = app;
    host.session = oxli_application_get_session (app);
    host.gamepad = oxli_application_get_gamepad (app);
    // Starts null and is filled by the completion callback, so a non-null value means that the
    // call has finished, whether it succeeded or not. The session state tells which.
    g_autoptr (GAsyncResult) result = nullptr;
    oxli_session_sign_in_async (host.session, server_url.c_str (), demo_token, nullptr, nullptr,
                                oxli_test_keep_result, &result);
    ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }, 30000));
    ASSERT_EQ (oxli_session_get_state (host.session), OXLI_SESSION_SIGNED_IN);
    ASSERT_TRUE (oxli_test_run_until (
        [&] { return oxli_session_get_library_loaded (host.session); }, 30000));

    /* No window manager here: the window keeps the size it asks for. */
    host.window = gtk_application_get_active_window (GTK_APPLICATION (app));
    ASSERT_TRUE (OXLI_IS_WINDOW (host.window));
    gtk_window_set_default_size (host.window, width, height);
    gtk_window_present (host.window);
    // The window must be presented before it can take the X focus, and it has the focus before
    // big-picture mode begins.
    ASSERT_TRUE (bp_x_focus_window (host.window));
    oxli_window_set_big_picture (OXLI_WINDOW (host.window), TRUE);
    ASSERT_TRUE (oxli_window_get_big_picture (OXLI_WINDOW (host.window)));
    host.screen = find_screen (GTK_WIDGET (host.window));
    ASSERT_NE (host.screen, nullptr);
    EXPECT_TRUE (oxli_test_wait_until_drawn (GTK_WIDGET (host.screen)));
    EXPECT_TRUE (oxli_test_run_until ([&] { return oxli_big_picture_is_ready (host.screen); }));

    body (host);
  });
  EXPECT_EQ (status, 0);
}
