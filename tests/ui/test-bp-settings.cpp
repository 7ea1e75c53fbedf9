/* The big-picture Settings tab in the real application, signed in to the
 * demo server: each row changes its setting, the interface size follows
 * the screen's limit, and the theme menu recolours the screen. */

#include "config.h"

#include <string>

#include <gtest/gtest.h>

#include "big-picture-fixture.h"
#include "bp-xinput.h"
#include "demo-server-process.h"
#include "oxli-test-desktop.h"
#include "oxli-test-display.h"
#include "oxli-test-screenshot.h"
#include "oxli-test-widgets.h"
#include "oxli-test.h"

namespace
{

// GoogleTest takes ownership of the environment and sets it up before the first test runs.
[[maybe_unused]] auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop);

/* The row (a button, or the size slider) whose title reads @title. */
GtkWidget *
find_row (GtkWidget *widget, const char *title)
{
  // The widget that carries the "spec" data is the button itself in most rows, but the slider
  // inside its row for the size. Other widgets are passed over before their children are looked
  // at, since the steps below rely on a row's structure.
  return oxli_test_find_widget (widget, [title] (GtkWidget *w) {
    if (g_object_get_data (G_OBJECT (w), "spec") == nullptr)
      return false;
    GtkWidget *row = GTK_IS_BUTTON (w) ? w : gtk_widget_get_parent (w);
    // A button keeps its content in a single child, so the column with the title lies one level
    // deeper there than in the slider's row.
    GtkWidget *column = GTK_IS_BUTTON (w)
                            ? gtk_widget_get_first_child (gtk_button_get_child (GTK_BUTTON (row)))
                            : gtk_widget_get_first_child (row);
    GtkWidget *label = gtk_widget_get_first_child (column);
    return g_strcmp0 (gtk_label_get_text (GTK_LABEL (label)), title) == 0;
  });
}

// Returns an empty string both for a row without a value label and for one whose label is hidden,
// so a stale text in a hidden label never counts as shown.
std::string
value_of (GtkWidget *row)
{
  auto *value = GTK_WIDGET (g_object_get_data (G_OBJECT (row), "value"));
  if (value == nullptr || !gtk_widget_get_visible (value))
    return "";
  return gtk_label_get_text (GTK_LABEL (value));
}

// Each test does its work inside run(), which opens big picture on the Settings tab and fills in
// settings and page. Both pointers are borrowed from that host and are meant for use within the
// body only.
class BpSettings : public BpServerTest
{
protected:
  void run (const std::function<void (BpHost &)> &body, int width = 1920, int height = 1080)
  {
    bp_run (server->base_url (), width, height, [&] (BpHost &host) {
      // The tab is switched first, so the body starts with the Settings page as the current one.
      _oxli_big_picture_set_tab (host.screen, TAB_SETTINGS, TRUE);
      settings = oxli_session_get_settings (host.session);
      page = host.screen->settings_page;
      body (host);
    });
  }

  GtkWidget *row (const char *title)
  {
    // A missing row is reported here but does not stop the test; the null goes back to the caller,
    // which can assert on it.
    GtkWidget *found = find_row (page, title);
    EXPECT_NE (found, nullptr) << "no row " << title;
    return found;
  }

  GSettings *settings = nullptr;
  GtkWidget *page = nullptr;
};

// Each key with the title its row shows. The title finds the row and the key checks the effect, so
// a row wired to another key fails the test.
constexpr struct
{
  const char *key, *title;
} switches[] = {
  { "fullscreen-games", "Start Games Fullscreen" },
  { "minimize-while-playing", "Minimize While Playing" },
  { "download-cores", "Download Missing RetroArch Cores" },
  { "retroarch-controls", "Use These Controls in RetroArch" },
  { "show-recommendations", "Recommended for You" },
  { "bp-backdrop", "Game Art in the Background" },
  { "big-picture-on-start", "Open in Big Picture" },
  { "intro-on-start", "Play the Intro" },
  { "intro-sound", "Intro Sound" },
  { "reduce-motion", "Reduce Motion" },
  { "auto-sync", "Sync Automatically" },
  { "sync-states", "Sync Save States" },
  { "sync-controls", "Share Controller Buttons" },
  { "run-in-background", "Keep Syncing in the Background" },
};

} // namespace

TEST_F (BpSettings, EverySwitchFlipsItsKey)
{
  run ([&] (BpHost &) {
    for (const auto &s : switches)
      {
        SCOPED_TRACE (s.key);
        GtkWidget *button = row (s.title);
        ASSERT_NE (button, nullptr);
        // Two rounds take each switch both ways, whatever its value at the start, and leave it as
        // it was found.
        for (int round = 0; round < 2; round++)
          {
            gboolean before = g_settings_get_boolean (settings, s.key);
            // Emitting the signal runs the handlers before it returns, so the setting can be read
            // on the next line without running the main loop.
            g_signal_emit_by_name (button, "clicked");
            gboolean after = g_settings_get_boolean (settings, s.key);
            EXPECT_EQ (after, !before);
            EXPECT_EQ (value_of (button), after ? "On" : "Off");
            // The "changed" class goes with On and is absent for Off.
            EXPECT_EQ (gtk_widget_has_css_class (button, "changed"), after);
          }
      }
  });
}

// A click goes to the first step above the stored value and wraps to the first step when there is
// none. From 45 the next check interval is 60; from 120 or 200 it wraps to 0, which the row shows
// as "Off" and without the "changed" class.
TEST_F (BpSettings, StepsGoToTheNextStepUpAndWrap)
{
  struct
  {
    const char *key, *title;
    guint from, to;
    const char *shown;
    bool changed;
    const char *why;
  } cases[] = {
    { "sync-interval", "Check Every", 120, 0, "Off", false, "the last step wraps to Off" },
    { "sync-interval", "Check Every", 200, 0, "Off", false, "above every step wraps too" },
    { "sync-interval", "Check Every", 45, 60, "60", true, "between steps: the next one up" },
    { "sync-interval", "Check Every", 0, 15, "15", true, "Off goes to the first minutes" },
    { "backups-kept", "Backups to Keep", 1, 5, "5", true, "below every step: the first" },
    { "backups-kept", "Backups to Keep", 100, 5, "5", true, "the last wraps to the first" },
  };
  run ([&] (BpHost &) {
    for (const auto &c : cases)
      {
        GtkWidget *button = row (c.title);
        // The start value is written straight to the setting, so it may lie between or beyond the
        // steps, and no case depends on the one before it.
        g_settings_set_uint (settings, c.key, c.from);
        g_signal_emit_by_name (button, "clicked");
        EXPECT_EQ (g_settings_get_uint (settings, c.key), c.to) << c.why;
        EXPECT_EQ (value_of (button), c.shown) << c.why;
        EXPECT_EQ (gtk_widget_has_css_class (button, "changed"), c.changed) << c.why;
      }
  });
}

TEST_F (BpSettings, AcceptOnAFocusedRowPressesIt)
{
  run ([&] (BpHost &host) {
    GtkWidget *first = row ("Start Games Fullscreen");
    // The test does not move the focus itself: opening the tab has to place it on the first row.
    ASSERT_TRUE (oxli_test_run_until ([&] { return bp_focus (host) == first; }))
        << "the tab gives the first row the focus";
    gboolean before = g_settings_get_boolean (settings, "fullscreen-games");
    // The key travels through the X server and arrives in the main loop later, so the change is
    // waited for instead of read at once.
    bp_x_key (GDK_KEY_Return);
    EXPECT_TRUE (oxli_test_run_until (
        [&] { return g_settings_get_boolean (settings, "fullscreen-games") != before; }));
  });
}

/* The size row's keys against the screen's limit. The window sizes give
 * the screen a largest interface size of 150 and of 85. */
TEST_F (BpSettings, SizeKeysStayInsideTheLimit)
{
  // Rows for a limit of 150. Left and Right move by 5 and stop at 75 and at the limit, while
  // Accept goes through the presets. A stored 250 is first taken as 150, so Left gives 145 and not
  // 245.
  struct
  {
    guint stored;
    OxliNavAction action;
    guint want;
    const char *why;
  } at_150[] = {
    { 150, OXLI_NAV_RIGHT, 150, "Right at the limit stays" },
    { 150, OXLI_NAV_ACCEPT, 100, "the next preset does not fit: back to 100" },
    { 250, OXLI_NAV_LEFT, 145, "a stored size above the limit counts as the limit" },
    { 75, OXLI_NAV_LEFT, 75, "never below 75" },
    { 100, OXLI_NAV_ACCEPT, 125, "the next preset" },
    { 100, OXLI_NAV_RIGHT, 105, "Right adds 5" },
  };
  // Each window size gets a run of its own, because the limit follows from the screen's size.
  for (auto [width, height, most] : { std::tuple{ 1440, 810, 150u }, { 824, 464, 85u } })
    {
      SCOPED_TRACE (most);
      run (
          [&] (BpHost &host) {
            // The tables below hold only for this limit, so it is checked first.
            ASSERT_EQ (oxli_big_picture_get_max_size (host.screen), most);
            GtkWidget *slider = row ("Interface Size");
            ASSERT_TRUE (GTK_IS_RANGE (slider));
            // The page's key handling depends on the focused row; the slider must have the focus
            // for these keys to change the size.
            gtk_widget_grab_focus (slider);

            if (most == 85)
              {
                // At a limit of 85 no preset above the stored size fits, so Accept falls back to
                // 100. The setting keeps 100 although it does not fit, and only the slider is held
                // at 85.
                g_settings_set_uint (settings, "bp-scale", 85);
                EXPECT_TRUE (oxli_bp_settings_page_handle (page, OXLI_NAV_ACCEPT));
                EXPECT_EQ (g_settings_get_uint (settings, "bp-scale"), 100u)
                    << "100 is stored even above the limit";
                EXPECT_EQ (gtk_range_get_value (GTK_RANGE (slider)), 85)
                    << "the slider shows what fits";
              }
            else
              for (const auto &c : at_150)
                {
                  g_settings_set_uint (settings, "bp-scale", c.stored);
                  // The key counts as handled even where the value stays the same, as with Left at
                  // 75 or Right at 150.
                  EXPECT_TRUE (oxli_bp_settings_page_handle (page, c.action)) << c.why;
                  EXPECT_EQ (g_settings_get_uint (settings, "bp-scale"), c.want) << c.why;
                }

            // With the focus on a row other than the size row, Right is left unhandled, which
            // shows that the slider takes it only while focused.
            gtk_widget_grab_focus (row ("Recommended for You"));
            EXPECT_FALSE (oxli_bp_settings_page_handle (page, OXLI_NAV_RIGHT))
                << "Right on another row is the shell's";
            g_settings_reset (settings, "bp-scale");
          },
          width, height);
    }
}

/* A small screen, where the size row starts out of view: the page
 * scrolls it in once the focus enters it or the size changes, after the
 * change has laid the page out again. */
TEST_F (BpSettings, TheSizeRowIsScrolledIntoView)
{
  // The two ways the size row has to come into view. Each case starts from a row far enough away
  // that the size row is hidden.
  const struct
  {
    const char *focus_first;
    bool change_size;
    const char *why;
  } cases[] = {
    { "Start Games Fullscreen", false, "the focus enters the slider from above" },
    { "Keep Syncing in the Background", true, "the size changes with the focus far below" },
  };
  for (const auto &c : cases)
    run (
        [&] (BpHost &host) {
          SCOPED_TRACE (c.why);
          GtkWidget *slider = row ("Interface Size");
          GtkWidget *size_row = gtk_widget_get_parent (slider);
          GtkWidget *viewport = gtk_widget_get_ancestor (size_row, GTK_TYPE_VIEWPORT);
          ASSERT_NE (viewport, nullptr);
          // True once the whole row lies between the viewport's top and bottom edges. The bounds
          // are relative to the viewport, so they move with the scrolling, and half a pixel is
          // allowed for rounding.
          auto in_view = [&] {
            graphene_rect_t bounds;
            return gtk_widget_compute_bounds (size_row, viewport, &bounds)
                   && bounds.origin.y >= -0.5
                   && bounds.origin.y + bounds.size.height
                          <= gtk_widget_get_height (viewport) + 0.5;
          };
          GtkWidget *other = row (c.focus_first);
          gtk_widget_grab_focus (other);
          // The hidden start is asserted, since otherwise the final check could pass without any
          // scrolling.
          ASSERT_TRUE (oxli_test_run_until ([&] {
            return bp_focus (host) == other && !in_view ();
          })) << "the row is in view from the start";

          if (c.change_size)
            g_settings_set_uint (settings, "bp-scale", 80);
          else
            gtk_widget_grab_focus (slider);
          EXPECT_TRUE (oxli_test_run_until (in_view));
          g_settings_reset (settings, "bp-scale");
        },
        824, 464);
}

TEST_F (BpSettings, ThemeMenuSetsTheThemeAndRecolours)
{
  run ([&] (BpHost &host) {
    GtkWidget *theme = row ("Theme");
    // An id that names no theme is stored on purpose: the row must fall back to "System", the same
    // text as for the real "system" id.
    g_settings_set_string (settings, "theme", "no-such-theme");
    EXPECT_EQ (value_of (theme), "System") << "an unknown id";
    g_settings_set_string (settings, "theme", "system");
    EXPECT_EQ (value_of (theme), "System");

    GtkWidget *top = host.screen->tab_buttons[0];
    // Climbs from a tab button to the bar that holds it, and ends with null if no ancestor has the
    // class.
    while (top != nullptr && !gtk_widget_has_css_class (top, "bp-top-bar"))
      top = gtk_widget_get_parent (top);
    ASSERT_NE (top, nullptr);
    /* A point of the top bar, on the screen's own background. */
    graphene_rect_t bar;
    ASSERT_TRUE (gtk_widget_compute_bounds (top, GTK_WIDGET (host.screen), &bar));
    // Halfway across the bar and 2 pixels below its top edge, in the screen's coordinates. The
    // same point is read from both pictures, which are rendered from the screen widget.
    int x = static_cast<int> (bar.origin.x + bar.size.width / 2);
    int y = static_cast<int> (bar.origin.y + 2);
    // The bar must have been drawn before the picture is taken, both here and after the theme
    // changes.
    ASSERT_TRUE (oxli_test_wait_until_drawn (top));
    g_autoptr (GdkTexture) before = oxli_test_render (GTK_WIDGET (host.screen));

    g_signal_emit_by_name (theme, "clicked");
    GtkWidget *menu = _oxli_big_picture_get_presented (host.screen);
    ASSERT_NE (menu, nullptr);
    GtkWidget *item = nullptr;
    // The whole text is compared, line break included, so an entry that merely contains the name
    // is not picked. The menu's buttons are expected as its direct children.
    for (GtkWidget *child = gtk_widget_get_first_child (menu); child != nullptr;
         child = gtk_widget_get_next_sibling (child))
      if (GTK_IS_BUTTON (child) && oxli_test_visible_text (child) == "Nord\n")
        item = child;
    ASSERT_NE (item, nullptr) << oxli_test_visible_text (menu);
    g_signal_emit_by_name (item, "clicked");
    EXPECT_EQ (host.screen->modal, nullptr) << "the menu closes";
    g_autofree char *id = g_settings_get_string (settings, "theme");
    EXPECT_STREQ (id, "nord");
    EXPECT_EQ (value_of (theme), "Nord");

    // The setting and the label change at once, but the new colours show only after another
    // drawing.
    ASSERT_TRUE (oxli_test_wait_until_drawn (top));
    g_autoptr (GdkTexture) after = oxli_test_render (GTK_WIDGET (host.screen));
    EXPECT_NE (oxli_test_texture_rgb (before, x, y), oxli_test_texture_rgb (after, x, y))
        << "the top bar takes the theme's colours";
    g_settings_reset (settings, "theme");
  });
}

TEST_F (BpSettings, SyncNowSyncsOnlyWhenSignedIn)
{
  run ([&] (BpHost &host) {
    GtkWidget *sync = row ("Sync Now");
    EXPECT_EQ (value_of (sync), "") << "no value while idle";

    bool shown_syncing = false;
    // The syncing state may be too short for polling to catch, so the row is read at each change
    // of the property. G_CONNECT_AFTER lets handlers connected in the ordinary way, which may
    // update the row, run first.
    gulong handler = g_signal_connect_object (
        host.session, "notify::syncing", G_CALLBACK (+[] (GObject *, GParamSpec *, GtkWidget *row) {
          // The lambda becomes a plain C callback and cannot capture anything, so the flag reaches
          // it through the row's object data.
          bool *flag = static_cast<bool *> (g_object_get_data (G_OBJECT (row), "test-flag"));
          if (flag != nullptr && value_of (row) == "Syncing…")
            *flag = true;
        }),
        sync, G_CONNECT_AFTER);
    // This points to a local variable, so it is cleared again below, before the variable goes out
    // of scope.
    g_object_set_data (G_OBJECT (sync), "test-flag", &shown_syncing);
    g_signal_emit_by_name (sync, "clicked");
    EXPECT_TRUE (oxli_test_run_until ([&] { return shown_syncing; }))
        << "signed in: a sync runs and the row says so";
    // The first sync has to end before the row can be checked as idle and before the sign-out that
    // follows.
    EXPECT_TRUE (oxli_test_run_until ([&] { return !oxli_session_get_syncing (host.session); }));
    EXPECT_EQ (value_of (sync), "");
    // The handler goes before the sign-out, so later changes of the property no longer reach it.
    g_signal_handler_disconnect (host.session, handler);
    g_object_set_data (G_OBJECT (sync), "test-flag", nullptr);

    oxli_session_sign_out (host.session);
    ASSERT_NE (oxli_session_get_state (host.session), OXLI_SESSION_SIGNED_IN);
    g_signal_emit_by_name (sync, "clicked");
    // Read right after the click, before the main loop runs again: a signed-out session must not
    // even start a sync. The toast is waited for separately.
    EXPECT_FALSE (oxli_session_get_syncing (host.session)) << "offline: nothing is sent";
    EXPECT_TRUE (oxli_test_run_until ([&] {
      return bp_toasts (host.screen).find ("Connect to your Oxli server to sync")
             != std::string::npos;
    }));
  });
}

/* Pictures for review, in screenshots/big-picture/. */
TEST_F (BpSettings, Screenshots)
{
  run ([&] (BpHost &host) {
    GtkWidget *root = GTK_WIDGET (host.window);
    // Makes the window draw its focus indicator, which the pictures are meant to show although no
    // key has been pressed.
    gtk_window_set_focus_visible (host.window, TRUE);
    /* The window cross-fades into big picture and the tab's page fades in;
     * the picture waits for both. */
    EXPECT_TRUE (oxli_test_run_until ([&] { return bp_still (host); }));
    // The first picture needs the focus on the top row, which the tab gives by itself.
    ASSERT_TRUE (
        oxli_test_run_until ([&] { return bp_focus (host) == row ("Start Games Fullscreen"); }));
    EXPECT_NE (oxli_test_screenshot (root, "big-picture", "settings-top"), "");

    GtkWidget *slider = row ("Interface Size");
    gtk_widget_grab_focus (slider);
    /* Two frames after the focus arrives the row is scrolled into view. */
    GtkAdjustment *scroll = gtk_scrolled_window_get_vadjustment (GTK_SCROLLED_WINDOW (page));
    // The result is not checked: a page that fits without scrolling keeps the value at 0, and the
    // picture is taken all the same.
    oxli_test_run_until ([&] { return gtk_adjustment_get_value (scroll) > 0; }, 1000);
    EXPECT_NE (oxli_test_screenshot (root, "big-picture", "settings-size-row"), "");

    g_signal_emit_by_name (row ("Theme"), "clicked");
    ASSERT_NE (_oxli_big_picture_get_presented (host.screen), nullptr);
    EXPECT_NE (oxli_test_screenshot (root, "big-picture", "settings-theme-menu"), "");
    // Closes the theme menu without choosing anything, so the theme stays as it was.
    oxli_big_picture_close_modal (host.screen);
  });
}
