/* The big-picture Controls tab in the real application, signed in to the
 * demo server, with SDL virtual pads the test plugs in: capture and its
 * countdown, clearing and defaults, test mode, the live line, the reset
 * confirmation and what the page says without a controller. */

#include "config.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "big-picture-fixture.h"
#include "bp-xinput.h"
#include "demo-server-process.h"
#include "oxli-application.h"
#include "oxli-test-desktop.h"
#include "oxli-test-display.h"
#include "oxli-test-screenshot.h"
#include "oxli-test-widgets.h"
#include "oxli-test.h"
#include "virtual-pad.h"

namespace
{

// Drives the controls page inside a running application: widgets are clicked by emitting their
// signals, keys and pad input come from outside, and the outcome is read from labels, style
// classes and the stored bindings. The fixture's run wraps each test body, opening the tab before
// it and taking back the pad and the bindings after it. Widgets are found by the data attached to
// them or by their exact visible text, so a changed wording makes a lookup fail. Effects of pad
// input and timers are waited for in the main loop, while those of a direct call are mostly
// checked at once.
[[maybe_unused]] auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop);
// Built before main runs, so it is in place before the first test creates a gamepad.
VirtualPadIsolation isolation;

/* The first widget below @widget that carries @key, with @value when
 * @value is not -1. */
GtkWidget *
find_data (GtkWidget *widget, const char *key, int value)
{
  return oxli_test_find_widget (widget, [&] (GtkWidget *w) {
    gpointer data = g_object_get_data (G_OBJECT (w), key);
    // An integer 0 stored as a pointer is NULL and looks like missing data, so a widget that
    // carries 0 is not found. Any negative value matches whatever is stored.
    return data != nullptr && (value < 0 || GPOINTER_TO_INT (data) == value);
  });
}

/* The button below @widget whose visible text is @text. */
GtkWidget *
find_button (GtkWidget *widget, const char *text)
{
  return oxli_test_find_widget (widget, [&] (GtkWidget *w) {
    // The visible text has a newline after each label. Comparing all of it keeps "Reset" from
    // matching "Reset…", and a button with a second label does not match either.
    return GTK_IS_BUTTON (w) && oxli_test_visible_text (w) == std::string (text) + "\n";
  });
}

// A binding row is a button around a box, and the last child of the box shows the input. A widget
// appended after it would be taken for the value by every test here.
GtkWidget *
value_label (GtkWidget *row)
{
  GtkWidget *box = gtk_button_get_child (GTK_BUTTON (row));
  return gtk_widget_get_last_child (box);
}

// Returns a copy, so a text saved before a change can still be compared after the label has moved
// on.
std::string
text_of (GtkWidget *label)
{
  return gtk_label_get_text (GTK_LABEL (label));
}

// Expected labels come from the same function for every input, always in the Xbox style. They
// match the page only while an Xbox pad is the one in use.
std::string
label_of (OxliPadInput input)
{
  g_autofree char *text = oxli_pad_input_get_label (input, OXLI_PAD_STYLE_XBOX);
  return text;
}

/* The action that the standard layout gives @input. */
OxliControlAction
standard_action (OxliPadInput input)
{
  // Asks for the default of each action in turn and returns the first that matches, so tests need
  // not repeat the layout.
  for (int action = 0; action < OXLI_N_ACTIONS; action++)
    if (oxli_pad_input_equal (
            oxli_controls_get_factory_default (static_cast<OxliControlAction> (action)), input))
      return static_cast<OxliControlAction> (action);
  // A fatal assertion cannot be used in a function that returns a value, so the failure is
  // recorded and some valid action is returned.
  ADD_FAILURE () << "no action has " << label_of (input);
  return OXLI_ACTION_UP;
}

constexpr VirtualPadKind xbox = virtual_pad_kinds[0];

// Every test here does its work inside run, because the pointers it stores belong to the host and
// are good only while the body runs.
class BpControls : public BpServerTest
{
protected:
  /* @body on the Controls tab, with a pad plugged in unless @pad is false. */
  void run (const std::function<void (BpHost &)> &body, bool with_pad = true)
  {
    bp_run (server->base_url (), 1920, 1080, [&] (BpHost &host) {
      // The parameter hides the member of the same name, hence the explicit this.
      this->host = &host;
      controls = oxli_application_get_controls (host.app);
      page = host.screen->controls_page;
      if (with_pad)
        {
          pad = std::make_unique<VirtualPad> (host.gamepad, xbox);
          // The pad is noticed through the main loop. Without the wait the page could open in its
          // state without a controller.
          ASSERT_TRUE (
              oxli_test_run_until ([&] { return oxli_gamepad_get_n_devices (host.gamepad) == 1; }));
        }
      _oxli_big_picture_set_tab (host.screen, TAB_CONTROLS, TRUE);
      ASSERT_TRUE (oxli_test_wait_until_drawn (page));
      body (host);
      // The pad was made with the host's gamepad object, so it is unplugged while the host still
      // exists.
      pad.reset ();
      // The reset covers four players for all platforms, so that bindings changed by one body do
      // not show up in the next run.
      for (guint player = 1; player <= 4; player++)
        oxli_controls_reset_all (controls, player, nullptr);
    });
  }

  GtkWidget *row (OxliControlAction action)
  {
    GtkWidget *found = find_data (page, "action", action);
    EXPECT_NE (found, nullptr);
    return found;
  }

  // The text must be the button's current one, with its ellipsis or bullet. Buttons whose text
  // changes during a test are therefore looked up once and kept.
  GtkWidget *button (const char *text)
  {
    GtkWidget *found = find_button (page, text);
    EXPECT_NE (found, nullptr) << "no button " << text;
    return found;
  }

  bool toasted (const char *text)
  {
    // Toasts can queue behind one another, so the text is waited for. A part of the text is enough
    // to match.
    return oxli_test_run_until (
        [&] { return bp_toasts (host->screen).find (text) != std::string::npos; }, 3000);
  }

  BpHost *host = nullptr;
  OxliControls *controls = nullptr;
  GtkWidget *page = nullptr;
  // Null when run is told to plug nothing in, so those bodies must not touch it.
  std::unique_ptr<VirtualPad> pad;
};

} // namespace

TEST_F (BpControls, CaptureCountsDownAndBindsThePressedButton)
{
  run ([&] (BpHost &) {
    const OxliPadInput pad_x = { OXLI_PAD_INPUT_BUTTON, OXLI_PAD_BUTTON_X };
    // The second row is the one that has X by default, and binding X to another action must take
    // it away from there.
    GtkWidget *a = row (OXLI_ACTION_A), *x = row (standard_action (pad_x));
    g_signal_emit_by_name (a, "clicked");
    EXPECT_TRUE (oxli_bp_controls_page_is_capturing (page));
    EXPECT_EQ (text_of (value_label (a)), "Press a button… 6");
    EXPECT_TRUE (gtk_widget_has_css_class (a, "capturing"));

    pad->button (OXLI_PAD_BUTTON_X, true);
    // Released before the main loop has run, so a quick tap must be enough to bind.
    pad->button (OXLI_PAD_BUTTON_X, false);
    EXPECT_TRUE (oxli_test_run_until ([&] { return !oxli_bp_controls_page_is_capturing (page); }));
    // Player 1, and NULL for the layer that applies to all platforms.
    OxliPadInput bound = oxli_controls_get (controls, 1, nullptr, OXLI_ACTION_A);
    EXPECT_TRUE (oxli_pad_input_equal (bound, pad_x));
    EXPECT_EQ (text_of (value_label (a)), label_of (bound));
    EXPECT_TRUE (gtk_widget_has_css_class (a, "changed"));
    EXPECT_TRUE (gtk_widget_has_css_class (value_label (x), "unset"))
        << "the action that had X lost it";

    /* Six silent seconds: every count shown once, then the binding again. */
    std::string counts;
    // Connected before the click, so the first count is recorded too. The plus turns the lambda
    // into a plain function pointer, which G_CALLBACK can cast.
    gulong handler
        = g_signal_connect (value_label (a), "notify::label",
                            G_CALLBACK (+[] (GtkLabel *label, GParamSpec *, std::string *counts) {
                              *counts += gtk_label_get_text (label);
                              *counts += "|";
                            }),
                            &counts);
    g_signal_emit_by_name (a, "clicked");
    // The countdown takes six seconds, so the limit has to be longer than that.
    EXPECT_TRUE (
        oxli_test_run_until ([&] { return !oxli_bp_controls_page_is_capturing (page); }, 9000));
    // The handler writes to a local string, so it must be gone before the string is.
    g_signal_handler_disconnect (value_label (a), handler);
    // The exact sequence shows that no count is skipped or repeated, that 0 is never shown, and
    // that a capture that runs out puts the binding from before back.
    EXPECT_EQ (counts, "Press a button… 6|Press a button… 5|Press a button… 4|Press a button… "
                       "3|Press a button… 2|Press a button… 1|"
                           + label_of (bound) + "|");
    EXPECT_FALSE (gtk_widget_has_css_class (a, "capturing"));
  });
}

TEST_F (BpControls, OptionClearsAndSecondaryRestores)
{
  run ([&] (BpHost &) {
    GtkWidget *b = row (OXLI_ACTION_B);
    // The page is told only the action, not the row, so the focus decides which binding is cleared
    // or restored.
    gtk_widget_grab_focus (b);
    std::string standard = text_of (value_label (b));
    // The result says whether the page used the action. FALSE leaves it to the caller, as for Up
    // below.
    EXPECT_TRUE (oxli_bp_controls_page_handle (page, OXLI_NAV_OPTION));
    EXPECT_EQ (oxli_controls_get (controls, 1, nullptr, OXLI_ACTION_B).kind, OXLI_PAD_INPUT_NONE);
    EXPECT_EQ (text_of (value_label (b)), label_of ({ OXLI_PAD_INPUT_NONE, 0 }));
    EXPECT_TRUE (gtk_widget_has_css_class (value_label (b), "unset"));
    EXPECT_TRUE (oxli_bp_controls_page_handle (page, OXLI_NAV_SECONDARY));
    EXPECT_EQ (text_of (value_label (b)), standard);
    EXPECT_FALSE (gtk_widget_has_css_class (b, "changed"));
    EXPECT_FALSE (oxli_bp_controls_page_handle (page, OXLI_NAV_UP)) << "the shell moves the focus";
    EXPECT_TRUE (oxli_bp_controls_page_handle (page, OXLI_NAV_LEFT));
    // Left goes from the list of bindings to the tools beside it, and the platform button is the
    // one that gets the focus.
    EXPECT_EQ (bp_focus (*host), button ("Platform: All Platforms"));
  });
}

TEST_F (BpControls, TestModeTakesEverythingUntilStopped)
{
  run ([&] (BpHost &host) {
    // Kept for the whole test, because its text turns into "Stop Testing" and a lookup by the
    // first text would then fail.
    GtkWidget *test = button ("Test Buttons");
    struct
    {
      guint keyval;
      const char *why;
    } ignored[] = {
      { GDK_KEY_Page_Down, "no next tab" },
      { GDK_KEY_q, "no previous tab" },
      { GDK_KEY_e, "no next tab by letter" },
      { GDK_KEY_F10, "no menu" },
    };
    g_signal_emit_by_name (test, "clicked");
    ASSERT_TRUE (oxli_bp_controls_page_is_testing (page));
    EXPECT_TRUE (gtk_widget_has_css_class (page, "testing"));
    EXPECT_EQ (oxli_test_visible_text (test), "Stop Testing\n");
    for (const auto &c : ignored)
      {
        bp_x_key (c.keyval);
        // Nothing should happen, so there is no condition to wait for. The key is given time to
        // arrive before the checks.
        bp_x_settle ();
        EXPECT_EQ (host.screen->tab, TAB_CONTROLS) << c.why;
        EXPECT_EQ (host.screen->modal, nullptr) << c.why;
        EXPECT_TRUE (oxli_bp_controls_page_is_testing (page)) << c.why;
      }
    bp_x_key (GDK_KEY_Escape);
    EXPECT_TRUE (oxli_test_run_until ([&] { return !oxli_bp_controls_page_is_testing (page); }))
        << "Escape stops";
    EXPECT_EQ (oxli_test_visible_text (test), "Test Buttons\n");

    g_signal_emit_by_name (test, "clicked");
    pad->button (OXLI_PAD_BUTTON_START, true);
    pad->button (OXLI_PAD_BUTTON_BACK, true);
    // Both buttons are still held here. The chord ends the test while pressed and does not need a
    // release.
    EXPECT_TRUE (oxli_test_run_until ([&] { return !oxli_bp_controls_page_is_testing (page); }))
        << "Start with Back stops";
    EXPECT_TRUE (toasted ("Testing stopped"));
    // Released before testing starts again, so that the held chord cannot end the next round.
    pad->button (OXLI_PAD_BUTTON_START, false);
    pad->button (OXLI_PAD_BUTTON_BACK, false);

    g_signal_emit_by_name (test, "clicked");
    ASSERT_TRUE (oxli_bp_controls_page_is_testing (page));
    _oxli_big_picture_set_tab (host.screen, TAB_HOME, FALSE);
    EXPECT_TRUE (oxli_test_run_until ([&] { return !oxli_bp_controls_page_is_testing (page); }))
        << "another tab ends it, once the page has left the screen";
    // The gamepad has a testing flag of its own. Left on, it would outlast the page's.
    EXPECT_FALSE (oxli_gamepad_get_testing (host.gamepad));
  });
}

/* Leaving the tab or opening a modal ends a capture, so the next press
 * on the pad navigates instead of rebinding an action out of sight. */
TEST_F (BpControls, CaptureEndsWhenThePageIsLeft)
{
  run ([&] (BpHost &host) {
    GtkWidget *a = row (OXLI_ACTION_A);
    gtk_widget_grab_focus (a);
    g_signal_emit_by_name (a, "clicked");
    ASSERT_TRUE (oxli_bp_controls_page_is_capturing (page));
    // Outside a capture this key would go to the next tab, so the unchanged tab shows that the
    // capture took it.
    bp_x_key (GDK_KEY_Page_Down);
    bp_x_settle ();
    EXPECT_EQ (host.screen->tab, TAB_CONTROLS) << "the capture takes every action";
    EXPECT_TRUE (oxli_bp_controls_page_is_capturing (page));

    // Called directly, since a key would be taken by the capture. The capture must be over when
    // the call returns, which is why nothing is waited for.
    _oxli_big_picture_set_tab (host.screen, TAB_SETTINGS, TRUE);
    EXPECT_FALSE (oxli_bp_controls_page_is_capturing (page));
    // The button that would be bound if the capture were still listening. The default must be in
    // place afterwards.
    pad->button (OXLI_PAD_BUTTON_X, true);
    pad->button (OXLI_PAD_BUTTON_X, false);
    bp_x_settle ();
    EXPECT_TRUE (oxli_pad_input_equal (oxli_controls_get (controls, 1, nullptr, OXLI_ACTION_A),
                                       oxli_controls_get_factory_default (OXLI_ACTION_A)));

    _oxli_big_picture_set_tab (host.screen, TAB_CONTROLS, FALSE);
    gtk_widget_grab_focus (a);
    g_signal_emit_by_name (a, "clicked");
    ASSERT_TRUE (oxli_bp_controls_page_is_capturing (page));
    // Emitting the signal opens the dialog without any key or pad press that the capture could
    // take.
    g_signal_emit_by_name (button ("Reset…"), "clicked");
    EXPECT_NE (host.screen->modal, nullptr);
    EXPECT_FALSE (oxli_bp_controls_page_is_capturing (page)) << "a modal over the page ends it";
    oxli_big_picture_close_modal (host.screen);
  });
}

TEST_F (BpControls, LiveLineSaysWhatHeldInputsDo)
{
  run ([&] (BpHost &) {
    // Reads the whole page anew on each call, so the wait below sees the line change.
    auto line = [&] { return oxli_test_visible_text (page); };
    EXPECT_NE (line ().find ("Press a button to see what it does in games"), std::string::npos);
    pad->button (OXLI_PAD_BUTTON_A, true);
    // Any push to the right counts as the positive half of the axis, which has an action of its
    // own, separate from the negative half.
    pad->axis (OXLI_PAD_AXIS_LEFTX, 19661);
    const OxliPadInput held = { OXLI_PAD_INPUT_BUTTON, OXLI_PAD_BUTTON_A };
    const OxliPadInput right = { OXLI_PAD_INPUT_AXIS_POSITIVE, OXLI_PAD_AXIS_LEFTX };
    // The held button comes before the stick, and a spaced dot stands between them. The names are
    // looked up, so the test holds for any default layout.
    std::string want = label_of (held) + " → "
                       + oxli_control_action_get_label (standard_action (held)) + "   ·   "
                       + label_of (right) + " → "
                       + oxli_control_action_get_label (standard_action (right));
    EXPECT_TRUE (oxli_test_run_until ([&] { return line ().find (want) != std::string::npos; }))
        << line ();
    pad->button (OXLI_PAD_BUTTON_A, false);
    pad->axis (OXLI_PAD_AXIS_LEFTX, 0);
  });
}

TEST_F (BpControls, WithoutAControllerTheToolsSaySo)
{
  /* A toast waits for the one before it, so each case has a screen of
   * its own. */
  struct
  {
    const char *toast;
    // True clicks a binding row, false the test button.
    bool row;
  } cases[] = {
    { "Connect a controller to change a binding", true },
    { "Connect a controller to test it", false },
  };
  for (const auto &c : cases)
    run (
        [&] (BpHost &) {
          EXPECT_NE (oxli_test_visible_text (page).find ("Connect a controller to change bindings"),
                     std::string::npos);
          EXPECT_EQ (oxli_test_visible_text (page).find ("Press a button to see"),
                     std::string::npos)
              << "no live line";
          // Both clicks must be refused at once: neither mode may start, and the toast gives the
          // reason.
          g_signal_emit_by_name (c.row ? row (OXLI_ACTION_A) : button ("Test Buttons"), "clicked");
          EXPECT_FALSE (oxli_bp_controls_page_is_capturing (page));
          EXPECT_FALSE (oxli_bp_controls_page_is_testing (page));
          EXPECT_TRUE (toasted (c.toast));
        },
        false);
}

TEST_F (BpControls, PlayerTwoResetsOnlyThePlatformLayer)
{
  run ([&] (BpHost &host) {
    const OxliPadInput y = { OXLI_PAD_INPUT_BUTTON, OXLI_PAD_BUTTON_Y };
    // Player 2 gets one binding for a single platform and one for all platforms, so that the reset
    // below has a layer to remove and a layer to spare.
    oxli_controls_set (controls, 2, "snes", OXLI_ACTION_A, y);
    oxli_controls_set (controls, 2, nullptr, OXLI_ACTION_B, y);
    g_signal_emit_by_name (button ("Player 2 •"), "clicked");
    EXPECT_NE (
        oxli_test_visible_text (page).find (
            "Player 2 uses Player 1’s buttons except the ones marked. Hotkeys are Player 1’s."),
        std::string::npos);

    g_signal_emit_by_name (button ("Platform: All Platforms"), "clicked");
    GtkWidget *menu = _oxli_big_picture_get_presented (host.screen);
    ASSERT_NE (menu, nullptr);
    GtkWidget *snes = find_button (menu, "Super Nintendo");
    ASSERT_NE (snes, nullptr) << oxli_test_visible_text (menu);
    g_signal_emit_by_name (snes, "clicked");
    // Looked up again under its new text, which also shows that the choice was taken.
    GtkWidget *platform = button ("Platform: Super Nintendo");
    // Closing the menu must give the focus back to the button that opened it, or someone with a
    // pad would lose their place.
    EXPECT_EQ (bp_focus (host), platform);

    g_signal_emit_by_name (button ("Reset…"), "clicked");
    menu = _oxli_big_picture_get_presented (host.screen);
    ASSERT_NE (menu, nullptr);
    // The question names both the player and the platform, so it tells which layer is about to go.
    // The whole text is compared, buttons included.
    EXPECT_EQ (oxli_test_visible_text (menu),
               "Reset Player 2’s Controls for Super Nintendo?\n"
               "This platform goes back to this player’s controls for all platforms.\n"
               "Keep Them\nReset\n");
    // Searched inside the dialog, where the full text "Reset" is the button and not the title.
    g_signal_emit_by_name (find_button (menu, "Reset"), "clicked");
    EXPECT_TRUE (toasted ("Controls reset"));
    EXPECT_FALSE (oxli_controls_is_overridden (controls, 2, "snes", OXLI_ACTION_A));
    EXPECT_TRUE (oxli_controls_is_overridden (controls, 2, nullptr, OXLI_ACTION_B))
        << "the player's own layer stays";
  });
}

/* The items of a big-picture menu, one per line, a tick after the
 * current one. */
std::string
menu_items (GtkWidget *menu)
{
  std::string items;
  for (GtkWidget *item : oxli_test_find_widgets (
           menu, [] (GtkWidget *w) { return gtk_widget_has_css_class (w, "bp-menu-item"); }))
    {
      // The first label of the item is taken as its name.
      GtkWidget *label
          = oxli_test_find_widget (item, [] (GtkWidget *w) { return GTK_IS_LABEL (w); });
      bool ticked
          = oxli_test_find_widget (item,
                                   [] (GtkWidget *w) {
                                     // An image may have no icon name, and g_strcmp0 accepts NULL.
                                     return GTK_IS_IMAGE (w)
                                            && g_strcmp0 (gtk_image_get_icon_name (GTK_IMAGE (w)),
                                                          "object-select-symbolic")
                                                   == 0;
                                   })
            != nullptr;
      items += std::string (gtk_label_get_text (GTK_LABEL (label))) + (ticked ? " ✓" : "") + "\n";
    }
  return items;
}

TEST_F (BpControls, AControllerMovesBetweenPlayersAndIsMissedWhenUnplugged)
{
  run ([&] (BpHost &host) {
    // Held by pointer so that it can be unplugged in the middle of the test.
    auto second = std::make_unique<VirtualPad> (host.gamepad, virtual_pad_kinds[1], "Second Pad");
    ASSERT_TRUE (
        oxli_test_run_until ([&] { return oxli_gamepad_get_n_devices (host.gamepad) == 2; }));
    /* A stick click makes the first pad the one in use without navigating. */
    pad->button (OXLI_PAD_BUTTON_LEFTSTICK, true);
    pad->button (OXLI_PAD_BUTTON_LEFTSTICK, false);
    // Found once by its first text and kept, as the text follows the chosen controller from here
    // on.
    GtkWidget *controller = button ("Controller: Whichever Is Next");
    auto open_menu = [&] {
      g_signal_emit_by_name (controller, "clicked");
      return _oxli_big_picture_get_presented (host.screen);
    };
    auto player
        = [&] (int which) { g_signal_emit_by_name (find_data (page, "player", which), "clicked"); };

    GtkWidget *menu = open_menu ();
    ASSERT_NE (menu, nullptr);
    EXPECT_EQ (menu_items (menu),
               "Whichever Is Next ✓\nTest Pad · the one you are using\nSecond Pad\n");
    g_signal_emit_by_name (find_button (menu, "Second Pad"), "clicked");
    EXPECT_TRUE (toasted ("Player 1 uses Second Pad"));
    EXPECT_EQ (oxli_test_visible_text (controller), "Controller: Second Pad\n");
    EXPECT_EQ (bp_focus (host), controller);

    player (2);
    menu = open_menu ();
    ASSERT_NE (menu, nullptr);
    // The pad stays on offer to player 2, but the item says whose it is now.
    EXPECT_EQ (menu_items (menu), "Whichever Is Next ✓\nTest Pad · the one you are using\n"
                                  "Second Pad · now Player 1’s\n");
    // Choosing it takes it away from player 1, who falls back to whichever is next. The check
    // after switching back to player 1 shows this.
    g_signal_emit_by_name (find_button (menu, "Second Pad · now Player 1’s"), "clicked");
    EXPECT_EQ (oxli_test_visible_text (controller), "Controller: Second Pad\n");
    player (1);
    EXPECT_EQ (oxli_test_visible_text (controller), "Controller: Whichever Is Next\n")
        << "a controller is one player's at a time";

    player (2);
    // Unplugging must not drop the choice: the button still names the pad, and the menu lists it
    // last, ticked, although only one pad is connected.
    second.reset ();
    EXPECT_EQ (oxli_test_visible_text (controller), "Controller: Second Pad (not connected)\n");
    menu = open_menu ();
    ASSERT_NE (menu, nullptr);
    EXPECT_EQ (menu_items (menu), "Whichever Is Next\nTest Pad · the one you are using\n"
                                  "Second Pad (not connected) ✓\n");
    oxli_big_picture_close_modal (host.screen);
    // The choices made for these two players are taken back, so that no later test meets a
    // controller that is gone.
    for (guint p = 1; p <= 2; p++)
      oxli_controls_set_device (controls, p, nullptr);
  });
}

/* Pictures for review, in screenshots/big-picture/. */
TEST_F (BpControls, Screenshots)
{
  run ([&] (BpHost &host) {
    GtkWidget *root = GTK_WIDGET (host.window);
    // Shows the focus ring, so the pictures tell which widget is focused.
    gtk_window_set_focus_visible (host.window, TRUE);
    // Otherwise the first picture could catch the tabs in the middle of their transition.
    EXPECT_TRUE (oxli_test_run_until (
        [&] { return !gtk_stack_get_transition_running (host.screen->content); }));
    gtk_widget_grab_focus (row (OXLI_ACTION_A));
    // Held while the picture is taken, so the live line has an input to show.
    pad->button (OXLI_PAD_BUTTON_A, true);
    EXPECT_NE (oxli_test_screenshot (root, "big-picture", "controls-xbox"), "");
    pad->button (OXLI_PAD_BUTTON_A, false);

    g_signal_emit_by_name (row (OXLI_ACTION_A), "clicked");
    EXPECT_NE (oxli_test_screenshot (root, "big-picture", "controls-capture"), "");
    // Back ends the capture before the next step. The test mode below is left in the same way.
    oxli_bp_controls_page_handle (page, OXLI_NAV_BACK);

    g_signal_emit_by_name (button ("Test Buttons"), "clicked");
    EXPECT_NE (oxli_test_screenshot (root, "big-picture", "controls-testing"), "");
    oxli_bp_controls_page_handle (page, OXLI_NAV_BACK);

    g_signal_emit_by_name (button ("Platform: All Platforms"), "clicked");
    EXPECT_NE (oxli_test_screenshot (root, "big-picture", "controls-platform-menu"), "");
    oxli_big_picture_close_modal (host.screen);

    // Plugged in only now, so the earlier pictures show one pad. It is unplugged at the end of the
    // body, while the host is still there.
    VirtualPad second (host.gamepad, virtual_pad_kinds[1], "Second Pad");
    ASSERT_TRUE (
        oxli_test_run_until ([&] { return oxli_gamepad_get_n_devices (host.gamepad) == 2; }));
    /* A stick click makes the second pad the one in use without
     * navigating (a B press would leave the tab). */
    second.button (OXLI_PAD_BUTTON_LEFTSTICK, true);
    second.button (OXLI_PAD_BUTTON_LEFTSTICK, false);
    g_signal_emit_by_name (button ("Controller: Whichever Is Next"), "clicked");
    EXPECT_NE (oxli_test_screenshot (root, "big-picture", "controls-controller-menu"), "");
    oxli_big_picture_close_modal (host.screen);
    // Taken with the second pad as the one in use, after the menu has closed, so the page itself
    // is in view.
    EXPECT_NE (oxli_test_screenshot (root, "big-picture", "controls-playstation"), "");
  });
  // A second run with a fresh host, since the first one had a pad from the start.
  run (
      [&] (BpHost &host) {
        EXPECT_TRUE (oxli_test_run_until (
            [&] { return !gtk_stack_get_transition_running (host.screen->content); }));
        EXPECT_NE (oxli_test_screenshot (GTK_WIDGET (host.window), "big-picture",
                                         "controls-no-controller"),
                   "");
      },
      false);
}
