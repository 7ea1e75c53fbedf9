/* The big-picture screen with the real application, session and demo
 * server: tabs, the router, keys through the X server, modals, the main
 * menu, the controller status and the hint bar. */

#include "config.h"

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "big-picture-fixture.h"
#include "bp-xinput.h"
#include "demo-server-process.h"
#include "oxli-bp-keyboard-private.h"
#include "oxli-test-desktop.h"
#include "oxli-test-display.h"
#include "oxli-test-screenshot.h"
#include "oxli-test.h"

namespace
{

// Registered while the program's globals are initialised, which is before the tests run. The
// framework owns the object; the variable exists only to make that call happen.
[[maybe_unused]] auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop);

// The string belongs to the stack and is good for comparing at once, not for keeping across a page
// change.
const char *
page (BpHost &host)
{
  return gtk_stack_get_visible_child_name (host.screen->content);
}

// Emits the signal on the gamepad object itself, so the screen's router is tested without a device
// or a key. The action goes through variable arguments, where no conversion takes place, hence the
// explicit guint.
void
navigate (BpHost &host, OxliNavAction action)
{
  g_signal_emit_by_name (host.gamepad, "navigate", static_cast<guint> (action));
}

GtkWidget *
tab_button (BpHost &host, Tab tab)
{
  return host.screen->tab_buttons[tab];
}

// Starts the application against the fixture's server and runs the body with its host. An
// assertion that fails in a body leaves only that body, so the code after run() is still reached.
class BigPicture : public BpServerTest
{
protected:
  void run (const std::function<void (BpHost &)> &body, int width = 1920, int height = 1080)
  {
    bp_run (server->base_url (), width, height, body);
  }
};

} // namespace

// Every case sets its own starting tab, so the cases do not depend on each other's order.
TEST_F (BigPicture, TabsChangeAndWrap)
{
  struct Case
  {
    Tab from;
    // Whether the detail page covers the tab when the action comes.
    bool detail;
    OxliNavAction action;
    const char *page;
    const char *why;
  } cases[] = {
    { TAB_SETTINGS, false, OXLI_NAV_NEXT, "home", "NEXT wraps from Settings to Home" },
    { TAB_HOME, false, OXLI_NAV_PREVIOUS, "settings", "PREVIOUS wraps from Home to Settings" },
    { TAB_SETTINGS, true, OXLI_NAV_NEXT, "home", "NEXT closes the detail view first" },
    { TAB_HOME, true, OXLI_NAV_PREVIOUS, "settings", "PREVIOUS closes the detail view first" },
    { TAB_LIBRARY, false, OXLI_NAV_NEXT, "collections", "NEXT goes one tab right" },
  };
  run ([&] (BpHost &host) {
    for (const Case &c : cases)
      {
        _oxli_big_picture_set_tab (host.screen, c.from, FALSE);
        // The detail page is raised straight in the stack, so no game has to be opened for it.
        if (c.detail)
          gtk_stack_set_visible_child_name (host.screen->content, "detail");
        navigate (host, c.action);
        EXPECT_STREQ (page (host), c.page) << c.why;
        // The screen's current tab has changed by now, so this looks at the button of the new tab,
        // not at that of the one it started from.
        EXPECT_TRUE (gtk_widget_has_css_class (tab_button (host, host.screen->tab), "current"))
            << c.why;
      }
  });
}

// The steps form one chain: each starts where the one before ended, so they cannot be reordered.
// Two moves stay on Home, RIGHT goes to Library, DOWN enters the search entry and UP comes back
// out.
TEST_F (BigPicture, TabButtonsMoveWithoutEntering)
{
  struct Step
  {
    OxliNavAction action;
    const char *page;
    Tab focused; /* N_TABS: the search entry */
    const char *hints;
    const char *why;
  } steps[] = {
    { OXLI_NAV_LEFT, "home", TAB_HOME, "Enter Select · PgDn Next Tab · F10 Menu",
      "LEFT on Home does nothing" },
    { OXLI_NAV_UP, "home", TAB_HOME, "Enter Select · PgDn Next Tab · F10 Menu",
      "UP on a tab button does nothing" },
    { OXLI_NAV_RIGHT, "library", TAB_LIBRARY, "Enter Select · / Search · PgDn Next Tab · F10 Menu",
      "RIGHT shows Library and focuses its button, not the page" },
    { OXLI_NAV_DOWN, "library", N_TABS, "Enter Show Results · Esc Back · PgDn Next Tab · F10 Menu",
      "DOWN on Library focuses the search entry and shows its hints" },
    { OXLI_NAV_UP, "library", TAB_LIBRARY, "Enter Select · / Search · PgDn Next Tab · F10 Menu",
      "UP from the entry goes back to the tab button and its hints" },
  };
  run ([&] (BpHost &host) {
    gtk_widget_grab_focus (tab_button (host, TAB_HOME));
    /* The screen opened on a tile; its hints follow the moves below. */
    _oxli_big_picture_update_hints (host.screen);
    for (const Step &step : steps)
      {
        navigate (host, step.action);
        EXPECT_STREQ (page (host), step.page) << step.why;
        // N_TABS has no button of its own, so it has to be sorted out before the lookup.
        GtkWidget *want
            = step.focused == N_TABS ? host.screen->search_entry : tab_button (host, step.focused);
        GtkWidget *focus = bp_focus (host);
        // An entry passes the focus on to a text widget inside it, so a descendant counts as well.
        EXPECT_TRUE (focus == want || gtk_widget_is_ancestor (focus, want)) << step.why;
        EXPECT_EQ (bp_hints (host.screen), step.hints) << step.why;
      }
  });
}

// The keys go through the X server because the question is who gets them first, the entry or the
// screen's shortcuts; emitting the navigation signal would pass the entry by.
TEST_F (BigPicture, KeysInTheSearchEntryTypeOrNavigate)
{
  struct Case
  {
    guint keyval;
    const char *text; /* the entry's text after the key, from "ab" */
    const char *page;
    // Whether the focus is still in the entry afterwards.
    bool in_entry;
    bool modal;
    const char *why;
  } cases[] = {
    { GDK_KEY_q, "abq", "library", true, false, "q types instead of going a tab left" },
    { GDK_KEY_e, "abe", "library", true, false, "e types instead of going a tab right" },
    { GDK_KEY_f, "abf", "library", true, false, "f types instead of favouriting" },
    { GDK_KEY_c, "abc", "library", true, false, "c types instead of collections" },
    { GDK_KEY_s, "abs", "library", true, false, "s types instead of opening the keyboard" },
    { GDK_KEY_space, "ab ", "library", true, false, "space types instead of accepting" },
    { GDK_KEY_BackSpace, "a", "library", true, false, "BackSpace deletes instead of going back" },
    { GDK_KEY_Left, "ab", "library", true, false, "Left moves the cursor" },
    { GDK_KEY_Right, "ab", "library", true, false, "Right moves the cursor" },
    { GDK_KEY_Return, "ab", "library", true, false, "Return stays with the entry" },
    { GDK_KEY_Up, "ab", "library", false, false, "Up leaves for the tab button" },
    { GDK_KEY_Escape, "", "library", true, false, "Escape clears the search" },
    { GDK_KEY_Page_Up, "ab", "home", false, false, "Page Up changes the tab" },
    { GDK_KEY_Page_Down, "ab", "collections", false, false, "Page Down changes the tab" },
    { GDK_KEY_Menu, "ab", "library", false, true, "Menu opens the main menu" },
    { GDK_KEY_F10, "ab", "library", false, true, "F10 opens the main menu" },
  };
  run ([&] (BpHost &host) {
    GtkWidget *entry = host.screen->search_entry;
    for (const Case &c : cases)
      {
        // The Menu and F10 cases leave the main menu open, and it would take the next case's key.
        oxli_big_picture_close_modal (host.screen);
        _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, FALSE);
        gtk_editable_set_text (GTK_EDITABLE (entry), "ab");
        gtk_widget_grab_focus (entry);
        // Taking the focus may select the whole text. Putting the cursor at the end drops the
        // selection, so that q gives "abq" and not "q", and BackSpace leaves "a" and not an empty
        // entry.
        gtk_editable_set_position (GTK_EDITABLE (entry), -1);
        bp_x_key (c.keyval);
        bp_x_settle ();
        EXPECT_STREQ (gtk_editable_get_text (GTK_EDITABLE (entry)), c.text) << c.why;
        EXPECT_STREQ (page (host), c.page) << c.why;
        GtkWidget *focus = bp_focus (host);
        // No focus at all counts as outside the entry.
        bool in_entry
            = focus != nullptr && (focus == entry || gtk_widget_is_ancestor (focus, entry));
        EXPECT_EQ (in_entry, c.in_entry) << c.why;
        EXPECT_EQ (host.screen->modal != nullptr, c.modal) << c.why;
      }
    oxli_big_picture_close_modal (host.screen);
  });
}

// Types with the physical keyboard while the on-screen one is open, then follows the text into the
// search.
TEST_F (BigPicture, LettersTypeIntoTheOnScreenKeyboard)
{
  run ([&] (BpHost &host) {
    _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, FALSE);
    gtk_window_set_focus (host.window, nullptr);
    navigate (host, OXLI_NAV_VIEW); /* on the Library page: the search keyboard */
    GtkWidget *keyboard = _oxli_big_picture_get_presented (host.screen);
    // Fatal, because the steps below reach into the keyboard for its entry.
    ASSERT_TRUE (keyboard != nullptr && oxli_bp_keyboard_is (keyboard));
    EXPECT_EQ (bp_hints (host.screen), "⌫ Delete · Enter Done · Esc Cancel");
    // These letters are shortcuts elsewhere on the screen, so each one shows that the open
    // keyboard takes the key before the router does.
    for (guint key : { GDK_KEY_q, GDK_KEY_e, GDK_KEY_f, GDK_KEY_c, GDK_KEY_s })
      bp_x_key (key);
    bp_x_settle ();
    EXPECT_STREQ (gtk_editable_get_text (GTK_EDITABLE (_oxli_bp_keyboard_get_entry (keyboard))),
                  "qefcs");
    // Had q or e changed the tab, or c opened the collections, the page would no longer be this
    // one.
    EXPECT_STREQ (page (host), "library");
    /* A physical Enter finishes it; the search follows. */
    bp_x_key (GDK_KEY_Return);
    bp_x_settle ();
    // The keyboard is gone at once, while the search text arrives later and is waited for below.
    EXPECT_EQ (host.screen->modal, nullptr);
    /* The entry reports a change after a short pause. */
    ASSERT_TRUE (oxli_test_run_until ([&] { return host.screen->search != nullptr; }));
    EXPECT_STREQ (host.screen->search, "qefcs");
    // With a text in the entry Esc is offered as Clear; on an empty entry the same key reads Back.
    EXPECT_EQ (bp_hints (host.screen), "Enter Show Results · Esc Clear · PgDn Next Tab · F10 Menu");
  });
}

// Counts activations of one action on the window and one on the application, to show that a letter
// held with Control passes by the screen's single-letter shortcuts.
TEST_F (BigPicture, ControlShortcutsAreLeftToWindowAndApplication)
{
  run ([&] (BpHost &host) {
    int finds = 0;
    g_autoptr (GSimpleActionGroup) group = g_simple_action_group_new ();
    g_autoptr (GSimpleAction) find = g_simple_action_new ("find", nullptr);
    // The swapped connection hands over the counter as the first argument, and the plus sign turns
    // the lambda into the plain function pointer that the macro needs.
    g_signal_connect_swapped (find, "activate", G_CALLBACK (+[] (int *n) { ++*n; }), &finds);
    g_action_map_add_action (G_ACTION_MAP (group), G_ACTION (find));
    gtk_widget_insert_action_group (GTK_WIDGET (host.window), "test", G_ACTION_GROUP (group));
    /* In place of the window's own search, which counts nothing. */
    const char *none[] = { nullptr };
    gtk_application_set_accels_for_action (GTK_APPLICATION (host.app), "win.search", none);
    const char *find_accels[] = { "<Control>f", nullptr };
    gtk_application_set_accels_for_action (GTK_APPLICATION (host.app), "test.find", find_accels);
    int quits = 0;
    // The counter is added to the application's own quit action. No accelerator is set for it
    // here, so Ctrl+Q must already be bound by the application.
    g_signal_connect_swapped (g_action_map_lookup_action (G_ACTION_MAP (host.app), "quit"),
                              "activate", G_CALLBACK (+[] (int *n) { ++*n; }), &quits);

    // On a tab button, not in an entry, a bare letter would be a shortcut, so only Control makes
    // the difference.
    gtk_widget_grab_focus (tab_button (host, TAB_HOME));
    bp_x_key (GDK_KEY_f, true);
    bp_x_settle ();
    EXPECT_EQ (finds, 1) << "Ctrl+F reaches the window";
    EXPECT_EQ (host.screen->modal, nullptr);
    bp_x_key (GDK_KEY_q, true);
    bp_x_settle ();
    EXPECT_EQ (quits, 1) << "Ctrl+Q reaches the application";
    // PREVIOUS on Home wraps round to Settings, so a q taken as a shortcut would show as another
    // page.
    EXPECT_STREQ (page (host), "home") << "Ctrl+Q is not PREVIOUS";
  });
}

namespace
{

// What happened to one menu item's data: how often it was released and how often its callback ran.
struct Freed
{
  int freed = 0;
  int called = 0;
};

// Stands in for a free function: it only counts, so a second release shows up as 2 and not as a
// crash.
void
count_free (gpointer data)
{
  static_cast<Freed *> (data)->freed++;
}

} // namespace

// Follows the focus from a tab button into a modal and back, first with the main menu, then with a
// menu whose item opens a second modal. The tab button is the fixed point that both ways out must
// return to.
TEST_F (BigPicture, ModalsKeepAndReturnTheFocus)
{
  run ([&] (BpHost &host) {
    GtkWidget *home = tab_button (host, TAB_HOME);
    gtk_widget_grab_focus (home);

    /* BACK closes; the focus comes back; PREVIOUS and NEXT do nothing. */
    navigate (host, OXLI_NAV_MENU);
    ASSERT_NE (host.screen->modal, nullptr);
    // The modal takes the focus as it opens; the checks on Tab below start from there.
    EXPECT_TRUE (gtk_widget_is_ancestor (bp_focus (host), host.screen->modal));
    EXPECT_EQ (bp_hints (host.screen), "Enter Select · Esc Close");
    GtkAccessibleRole role
        = gtk_accessible_get_accessible_role (GTK_ACCESSIBLE (host.screen->modal));
    EXPECT_EQ (role, GTK_ACCESSIBLE_ROLE_DIALOG);
    navigate (host, OXLI_NAV_PREVIOUS);
    navigate (host, OXLI_NAV_NEXT);
    EXPECT_STREQ (page (host), "home");
    EXPECT_NE (host.screen->modal, nullptr);

    /* Tab walks round the menu and never reaches the tabs under the scrim. */
    for (int i = 0; i < 8; i++)
      {
        bp_x_key (i % 3 == 2 ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab);
        bp_x_settle ();
        GtkWidget *focus = bp_focus (host);
        ASSERT_TRUE (focus != nullptr && gtk_widget_is_ancestor (focus, host.screen->modal))
            << "Tab press " << i << " left the modal";
      }
    navigate (host, OXLI_NAV_BACK);
    EXPECT_EQ (host.screen->modal, nullptr);
    EXPECT_EQ (bp_focus (host), home);

    /* A confirmation opened from a menu item returns to where the menu
     * opened; each item's data is freed exactly once, clicked or not. */
    struct Data
    {
      // The item callbacks capture nothing and receive a single pointer, so the host they need
      // travels with the counts.
      BpHost *host;
      Freed counts;
    } first{ &host, {} }, second{ &host, {} };
    // "&" and "<" have a meaning in Pango markup; these texts would be refused if they were read
    // as markup.
    GtkWidget *menu = oxli_big_picture_menu_new ("Tom & Jerry", "a<b");
    oxli_big_picture_menu_add (
        menu, "Confirm…", nullptr, FALSE,
        +[] (gpointer data) {
          auto *d = static_cast<Data *> (data);
          d->counts.called++;
          GtkWidget *confirm = oxli_big_picture_menu_new ("Sure?", nullptr);
          oxli_big_picture_menu_add (confirm, "Yes", nullptr, TRUE, nullptr, nullptr, nullptr);
          // Presents the confirmation while the menu's own callback is still running, so the menu
          // has to survive being replaced at this moment.
          oxli_big_picture_present_modal (d->host->screen, confirm);
          // The callback owns its data once it is called, so it releases it itself, after the last
          // use.
          count_free (&d->counts);
        },
        &first, +[] (gpointer data) { count_free (&static_cast<Data *> (data)->counts); });
    // This item has no callback, so its release function is the only thing that can count for it,
    // and that happens when the menu goes away.
    oxli_big_picture_menu_add (
        menu, "Never", nullptr, FALSE, nullptr, &second,
        +[] (gpointer data) { count_free (&static_cast<Data *> (data)->counts); });
    oxli_big_picture_present_modal (host.screen, menu);
    navigate (host, OXLI_NAV_ACCEPT); /* the first item has the focus */
    /* A button shows its press for a moment before it clicks. */
    ASSERT_TRUE (oxli_test_run_until ([&] { return first.counts.called > 0; }));
    EXPECT_EQ (first.counts.called, 1);
    // The callback adds one; a release by the item as well would make it 2.
    EXPECT_EQ (first.counts.freed, 1) << "the callback owns the data; the item must not free it";
    EXPECT_EQ (second.counts.freed, 1) << "an item never clicked frees its data with the menu";
    ASSERT_NE (host.screen->modal, nullptr);
    EXPECT_NE (oxli_test_visible_text (host.screen->modal).find ("Sure?"), std::string::npos);
    // A single BACK is enough: the confirmation took the menu's place and the menu does not come
    // back from under it.
    navigate (host, OXLI_NAV_BACK);
    EXPECT_EQ (host.screen->modal, nullptr);
    EXPECT_EQ (bp_focus (host), home) << "the focus returns to where it was before the menu";
  });
}

// Goes through the three entries of the menu in turn, opening it anew each time and counting DOWN
// presses from the first entry, which has the focus.
TEST_F (BigPicture, MainMenu)
{
  run ([&] (BpHost &host) {
    navigate (host, OXLI_NAV_MENU);
    ASSERT_NE (host.screen->modal, nullptr);
    std::string text = oxli_test_visible_text (host.screen->modal);
    EXPECT_NE (text.find ("Signed in as zandrel"), std::string::npos) << text;
    // The three labels are looked for as one string, so their order is checked too. The moves
    // below rely on it: no DOWN is Sync, one is Exit, two are Quit.
    EXPECT_NE (text.find ("Sync Saves Now\nExit Big Picture\nQuit Oxli"), std::string::npos)
        << text;

    /* Sync reaches the demo server. */
    bool finished = false;
    g_signal_connect_swapped (host.session, "sync-finished",
                              G_CALLBACK (+[] (bool *done) { *done = true; }), &finished);
    // The button shows its press before it clicks, so the closing of the menu is waited for and
    // not checked straight away.
    navigate (host, OXLI_NAV_ACCEPT);
    ASSERT_TRUE (oxli_test_run_until ([&] { return host.screen->modal == nullptr; }));
    EXPECT_TRUE (oxli_test_run_until (
        [&] { return bp_toasts (host.screen).find ("Syncing saves…") != std::string::npos; }));
    EXPECT_TRUE (oxli_test_run_until ([&] { return finished; }, 30000));
    // The handler points at a local flag, and the session outlives this body.
    g_signal_handlers_disconnect_by_data (host.session, &finished);

    /* Exit leaves the mode. */
    navigate (host, OXLI_NAV_GUIDE);
    navigate (host, OXLI_NAV_DOWN);
    navigate (host, OXLI_NAV_ACCEPT);
    EXPECT_TRUE (oxli_test_run_until (
        [&] { return !oxli_window_get_big_picture (OXLI_WINDOW (host.window)); }));
    // Goes back into the mode, since the steps below need the screen again.
    oxli_window_set_big_picture (OXLI_WINDOW (host.window), TRUE);

    /* Navigation while the screen is not active does nothing. */
    oxli_big_picture_set_active (host.screen, FALSE);
    // With the screen inactive, MENU would show as an open modal and NEXT as the Library page if
    // either got through.
    navigate (host, OXLI_NAV_MENU);
    navigate (host, OXLI_NAV_NEXT);
    EXPECT_EQ (host.screen->modal, nullptr);
    EXPECT_STREQ (page (host), "home");
    oxli_big_picture_set_active (host.screen, TRUE);

    /* Quit ends the application. */
    int quits = 0;
    g_signal_connect_swapped (g_action_map_lookup_action (G_ACTION_MAP (host.app), "quit"),
                              "activate", G_CALLBACK (+[] (int *n) { ++*n; }), &quits);
    navigate (host, OXLI_NAV_MENU);
    navigate (host, OXLI_NAV_DOWN);
    navigate (host, OXLI_NAV_DOWN);
    navigate (host, OXLI_NAV_ACCEPT);
    // Exactly one activation is expected, from the third entry of the menu.
    EXPECT_TRUE (oxli_test_run_until ([&] { return quits == 1; }));
  });
}

// Uses a server of its own, because the test stops it halfway and the fixture's server must stay
// up.
TEST_F (BigPicture, SyncNeedsTheServer)
{
  auto own_server = std::make_unique<OxliDemoServerProcess> ();
  bp_run (own_server->base_url (), 1280, 720, [&] (BpHost &host) {
    /* The server goes away; the screen stays, on what was loaded. */
    own_server.reset ();
    // Restoring makes the session turn to its server again; the failure to reach it is what moves
    // the state to offline.
    oxli_session_restore (host.session);
    ASSERT_TRUE (oxli_test_run_until (
        [&] { return oxli_session_get_state (host.session) == OXLI_SESSION_OFFLINE; }, 30000));
    navigate (host, OXLI_NAV_MENU);
    navigate (host, OXLI_NAV_ACCEPT);
    EXPECT_TRUE (oxli_test_run_until ([&] {
      return bp_toasts (host.screen).find ("Connect to your Oxli server to sync")
             != std::string::npos;
    }));
    // Checked only after the other message has appeared, when the choice between the two has been
    // made.
    EXPECT_EQ (bp_toasts (host.screen).find ("Syncing saves"), std::string::npos);
  });
}

// The actions are emitted straight on the gamepad, so the X focus does not hold them back; only
// the screen's own check of its window can.
TEST_F (BigPicture, NoNavigationWhileAnotherWindowHasTheFocus)
{
  run ([&] (BpHost &host) {
    GtkWidget *other = gtk_window_new ();
    gtk_window_set_default_size (GTK_WINDOW (other), 200, 200);
    gtk_window_present (GTK_WINDOW (other));
    ASSERT_TRUE (bp_x_focus_window (GTK_WINDOW (other)));
    // One window becoming active and the other ceasing to be are separate events, so the second is
    // waited for too.
    ASSERT_TRUE (oxli_test_run_until ([&] { return !gtk_window_is_active (host.window); }));
    navigate (host, OXLI_NAV_MENU);
    navigate (host, OXLI_NAV_NEXT);
    EXPECT_EQ (host.screen->modal, nullptr);
    EXPECT_STREQ (page (host), "home");
    // The toolkit keeps a toplevel alive until it is destroyed, so the extra window has to be
    // closed here.
    gtk_window_destroy (GTK_WINDOW (other));
  });
}

// Both names are unfit as Pango markup, and a toast that parsed its text as markup could not show
// them as they are.
TEST_F (BigPicture, ToastsShowNamesLiterally)
{
  run ([&] (BpHost &host) {
    oxli_big_picture_toast (host.screen, "Tom & Jerry");
    oxli_big_picture_toast (host.screen, "a<b");
    ASSERT_TRUE (oxli_test_run_until ([&] {
      std::string toasts = bp_toasts (host.screen);
      return toasts.find ("Tom & Jerry") != std::string::npos;
    }));
  });
}

// Builds the screen once in a locale with a twelve-hour clock and once in one with a
// twenty-four-hour clock.
TEST_F (BigPicture, ClockFollowsTheLocale)
{
  struct Case
  {
    const char *locale;
    bool twelve_hour;
  } cases[] = { { "C.UTF-8", true }, { "de_DE.UTF-8", false } };
  for (const Case &c : cases)
    {
      // The string that setlocale returns may be overwritten by the next call, so the old name is
      // copied before the locale changes.
      g_autofree char *saved = g_strdup (setlocale (LC_TIME, nullptr));
      // Null means that the locale is not installed, which would leave the old one in force and
      // make the checks below meaningless. It is set before the run, so the screen is built under
      // it.
      ASSERT_NE (setlocale (LC_TIME, c.locale), nullptr) << c.locale;
      run ([&] (BpHost &host) {
        std::string text = gtk_label_get_text (host.screen->clock);
        bool marker
            = text.find ("AM") != std::string::npos || text.find ("PM") != std::string::npos;
        EXPECT_EQ (marker, c.twelve_hour) << c.locale << ": " << text;
        if (!c.twelve_hour)
          {
            // Two digits, a colon and two digits, as in "09:05".
            EXPECT_EQ (text.size (), 5u) << text;
          }
      });
      setlocale (LC_TIME, saved);
    }
}

// Needs no application, as the function only turns a number into another. The limit is a factor
// and the result a percentage in steps of 5 between 75 and 300: 1.234 is 123.4 % and gives 120,
// while 0.5 would be 50 and is raised to 75. As a double, 1.15 times 100 comes out just below 115,
// so plain rounding down would give 110.
TEST (BigPictureSize, MaximumFromTheFitLimit)
{
  struct Case
  {
    double limit;
    guint size;
    const char *why;
  } cases[] = {
    { 0.999, 95, "just under 1 rounds down, not up" },
    { 1.234, 120, "down to a multiple of 5" },
    { 0.5, 75, "never below the slider's lower end" },
    { 1.15, 115, "exactly 115 % survives floating point" },
    { 0, 300, "no allocation yet" },
    { 3, 300, "room for the largest size" },
  };
  for (const Case &c : cases)
    EXPECT_EQ (_oxli_big_picture_max_size_for (c.limit), c.size) << c.why;
}

namespace
{

/* The glyphs of the hint bar, without the texts. */
std::string
glyphs (OxliBigPicture *screen)
{
  std::string text;
  for (GtkWidget *hint = gtk_widget_get_first_child (screen->hints); hint != nullptr;
       hint = gtk_widget_get_next_sibling (hint))
    {
      if (!text.empty ())
        text += " ";
      // Relies on each hint having its glyph or key label as the first child, with the text after
      // it.
      text += gtk_label_get_text (GTK_LABEL (gtk_widget_get_first_child (hint)));
    }
  return text;
}

} // namespace

// With no pad attached the hints name keys, and the focused tile adds Favourite and Collections,
// which a tab button does not offer.
TEST_F (BigPicture, NoControllerShowsKeyNames)
{
  run ([&] (BpHost &host) {
    EXPECT_STREQ (gtk_label_get_text (host.screen->pad_label), "No controller");
    /* The screen opens on the first tile of Home. */
    EXPECT_EQ (bp_hints (host.screen),
               "Enter Open · F Favourite · C Collections · PgDn Next Tab · F10 Menu");
    /* A screen reader reads each hint as its key and its text. */
    GtkWidget *hint = gtk_widget_get_first_child (host.screen->hints);
    EXPECT_EQ (gtk_accessible_get_accessible_role (GTK_ACCESSIBLE (hint)),
               GTK_ACCESSIBLE_ROLE_GROUP);
  });
}

TEST_F (BigPicture, ControllerStatusAndGlyphs)
{
  /* This test runs in a process of its own: SDL keeps its state across
   * the application objects of one process. */
  g_setenv ("OXLI_DEMO_PAD", "playstation", TRUE);
  run ([&] (BpHost &host) {
    // The device is reported through the main loop, so it is not there yet when the body begins.
    // Fatal, since the glyphs below depend on it.
    ASSERT_TRUE (
        oxli_test_run_until ([&] { return oxli_gamepad_get_n_devices (host.gamepad) == 1; }));
    EXPECT_STREQ (gtk_label_get_text (host.screen->pad_label), "Demo DualSense");
    _oxli_big_picture_set_tab (host.screen, TAB_CONTROLS, FALSE);
    std::string shown = glyphs (host.screen);
    // The label for NEXT is asked of the gamepad object and not written out, so the comparison
    // holds whatever that pad calls the button.
    g_autofree char *next = oxli_gamepad_get_nav_label (host.gamepad, OXLI_NAV_NEXT);
    EXPECT_EQ (shown, std::string ("✕ △ □ ") + next + " ☰");
    navigate (host, OXLI_NAV_MENU);
    // The open menu has only two hints, select and close, and they take the pad's glyphs as well.
    EXPECT_EQ (glyphs (host.screen), "✕ ○");
    oxli_big_picture_close_modal (host.screen);

    /* A second controller, a virtual one, and a press on it. */
    SDL_VirtualJoystickDesc desc = {};
    // SDL checks the version to know the layout of the structure and refuses one it does not know.
    // The other members start as zero, which leaves the optional callbacks unset.
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = OXLI_PAD_N_AXES;
    desc.nbuttons = OXLI_PAD_N_BUTTONS;
    desc.vendor_id = 0x045E;
    desc.product_id = 0x0B12;
    desc.name = "Test Pad";
    // The result is a device index, negative on failure. Indexes shift as devices come and go, so
    // it serves to open the pad here and is not kept for detaching it.
    int index = SDL_JoystickAttachVirtualEx (&desc);
    ASSERT_GE (index, 0) << SDL_GetError ();
    SDL_Joystick *pad = SDL_JoystickOpen (index);
    ASSERT_NE (pad, nullptr) << SDL_GetError ();
    EXPECT_TRUE (oxli_test_run_until ([&] {
      return g_strcmp0 (gtk_label_get_text (host.screen->pad_label), "2 controllers") == 0;
    })) << gtk_label_get_text (host.screen->pad_label);

    // Sets the button's state, which SDL turns into an event at its next update; the wait below
    // gives the application's loop time to see it.
    SDL_JoystickSetVirtualButton (pad, SDL_CONTROLLER_BUTTON_START, 1);
    EXPECT_TRUE (oxli_test_run_until ([&] { return host.screen->modal != nullptr; }))
        << "START on the virtual pad opens the main menu; window active: "
        << gtk_window_is_active (host.window) << ", controllers "
        << oxli_gamepad_get_n_devices (host.gamepad) << ", label "
        << gtk_label_get_text (host.screen->pad_label);
    // Let go again, so that the pad does not leave with START still down.
    SDL_JoystickSetVirtualButton (pad, SDL_CONTROLLER_BUTTON_START, 0);
    // The instance id stays with the device while it is attached. It is read before the close,
    // after which the pointer must not be used.
    SDL_JoystickID id = SDL_JoystickInstanceID (pad);
    SDL_JoystickClose (pad);
    // Detaching takes a device index, so the present index of this id is looked up afresh.
    for (int i = 0; i < SDL_NumJoysticks (); i++)
      if (SDL_JoystickGetDeviceInstanceID (i) == id)
        SDL_JoystickDetachVirtual (i);
    oxli_big_picture_close_modal (host.screen);
  });
  // Reached even when an assertion ended the body early, so the variable does not carry over to a
  // later test in the process.
  g_unsetenv ("OXLI_DEMO_PAD");
}
