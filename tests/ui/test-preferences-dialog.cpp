/* The preferences dialog inside the real application, its session signed
 * in to the demo server (or to a server in this process, for account
 * values the demo does not have), in a temporary home. */

#include "config.h"

#include <memory>
#include <string>

#include <adwaita.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "demo-server-process.h"
#include "intro-fixtures.h"
#include "oxli-format.h"
#include "oxli-preferences-dialog-private.h"
#include "oxli-save-locations.h"
#include "oxli-test-desktop.h"
#include "oxli-test-home.h"
#include "oxli-test-keyring.h"
#include "oxli-test-http-server.h"
#include "oxli-test-screenshot.h"
#include "oxli-test.h"
#include "oxli-theme-manager.h"
#include "preferences-fixture.h"

namespace
{

// This runs during static initialisation, so the environment is registered before the first test
// is set up. GoogleTest owns and deletes it, so nothing here may.
auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop (true));

constexpr const char *demo_token
    = "oxd_7c1e9a4f2b8d6053e1a9c4f7b2d8e6a0c3f5b9d1e7a2c4f6b8d0e3a5c7f9b1d2";

// One server process serves a whole suite. It is null outside SetUpTestSuite and
// TearDownTestSuite, so only code run from a test may use it.
OxliDemoServerProcess *demo;

// Fixture for tests that run the real application. The server is shared by the suite, while
// settings and user themes are wiped before each test, so tests must not rely on what an earlier
// one stored.
class Preferences : public ::testing::Test
{
protected:
  // GoogleTest calls this once per suite. PreferencesBound inherits it, so that suite starts a
  // server process of its own.
  static void SetUpTestSuite () { demo = new OxliDemoServerProcess (); }
  static void TearDownTestSuite ()
  {
    delete demo;
    demo = nullptr;
  }

  void SetUp () override
  {
    OXLI_TEST_REQUIRE_DISPLAY ();
    // A fatal failure in SetUp keeps the test body from running, so tests need not check the
    // address again.
    ASSERT_FALSE (demo->base_url ().empty ());
    // The settings and the themes folder outlive a test. Tests that store a value before the
    // application starts count on this reset having come first.
    oxli_test_reset_settings ();
    oxli_test_remove_tree (oxli_test_home ().config + "/oxli-desktop/themes");
  }

  /* The application signed in to the demo server, with its dialog open. */
  void run_signed_in (const std::function<void (OxliApplication *, AdwPreferencesDialog *)> &body)
  {
    // An ASSERT inside the lambda leaves only the lambda: the body is then not called, but the
    // failure still counts against the test.
    prefs_run_application ([&] (OxliApplication *app) {
      ASSERT_TRUE (prefs_sign_in (app, demo->base_url (), demo_token));
      AdwPreferencesDialog *dialog = prefs_open (app);
      ASSERT_NE (dialog, nullptr);
      body (app, dialog);
    });
  }
};

GSettings *
settings_of (OxliApplication *app)
{
  // Borrowed from the session: callers here use it only while the application runs and don't unref
  // it.
  return oxli_session_get_settings (oxli_application_get_session (app));
}

/* As a click does; activating a button only clicks it after a delay. */
void
click (GtkWidget *button)
{
  // A null button fails the test but returns only from this function, so the caller goes on.
  // Callers that use the button again check it themselves first.
  ASSERT_NE (button, nullptr);
  g_signal_emit_by_name (button, "clicked");
}

int
count_pages (AdwPreferencesDialog *dialog)
{
  /* The dialog keeps a page of its own for search results. */
  int n = 0;
  // The search page has no name, so its comparison adds 0 and each named page adds 1. Five named
  // pages and the search page count as 5.
  for (GtkWidget *page : prefs_find_all (GTK_WIDGET (dialog), ADW_TYPE_PREFERENCES_PAGE))
    n += adw_preferences_page_get_name (ADW_PREFERENCES_PAGE (page)) != nullptr;
  return n;
}

} // namespace

/* Pages and account */

TEST_F (Preferences, HasTheAccountPageOnlyWhenNotSignedOut)
{
  prefs_run_application ([&] (OxliApplication *app) {
    AdwPreferencesDialog *dialog = prefs_open (app);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (count_pages (dialog), 4);
    EXPECT_EQ (prefs_find_row (GTK_WIDGET (dialog), "Signed In As"), nullptr);
    // The signed-out dialog is closed before signing in, and the pages are counted again on a
    // dialog opened afterwards.
    adw_dialog_force_close (ADW_DIALOG (dialog));

    ASSERT_TRUE (prefs_sign_in (app, demo->base_url (), demo_token));
    dialog = prefs_open (app);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (count_pages (dialog), 5);
    // Despite its name this is the whole dialog, so the rows below are looked for on all of its
    // pages.
    GtkWidget *page = GTK_WIDGET (dialog);
    EXPECT_EQ (prefs_subtitle (prefs_find_row (page, "Server")), demo->base_url ());
    EXPECT_EQ (prefs_subtitle (prefs_find_row (page, "Signed In As")), "zandrel");
    g_autofree char *device_name = oxli_session_device_name ();
    EXPECT_EQ (prefs_subtitle (prefs_find_row (page, "This Computer")), device_name);
    g_autofree char *device_id = g_settings_get_string (settings_of (app), "device-id");
    // Without this check an empty ID would match an empty subtitle and the next comparison would
    // prove nothing.
    ASSERT_NE (*device_id, '\0');
    EXPECT_EQ (prefs_subtitle (prefs_find_row (page, "Device ID")), device_id);
    /* No Secret Service on this bus: the token went to the private file. */
    EXPECT_NE (prefs_find_row (page, "No Keyring Found"), nullptr);
  });
}

TEST_F (Preferences, ShowsTheUserNameAsTyped)
{
  // Declared outside the run, so it still answers for as long as the application lives.
  OxliTestServer server;
  server.always ("GET", "/api/users/me",
                 OxliTestReply::json (200, R"({"id": 1, "username": "Tom & Jerry <b>"})"));
  prefs_run_application ([&] (OxliApplication *app) {
    ASSERT_TRUE (prefs_sign_in (app, server.url (), "oxd_test", "device-1"));
    AdwPreferencesDialog *dialog = prefs_open (app);
    ASSERT_NE (dialog, nullptr);
    GtkWidget *row = prefs_find_row (GTK_WIDGET (dialog), "Signed In As");
    ASSERT_NE (row, nullptr);
    // The name holds an ampersand and a tag, which Pango markup would reject or swallow. Had the
    // dialog escaped it, the subtitle would read "Tom &amp; Jerry" here.
    EXPECT_EQ (prefs_subtitle (row), "Tom & Jerry <b>");
    // The stored subtitle alone doesn't show how it is drawn, so the markup flag and the text
    // found in the row are checked too.
    EXPECT_FALSE (adw_preferences_row_get_use_markup (ADW_PREFERENCES_ROW (row)));
    EXPECT_NE (prefs_text (row).find ("Tom & Jerry <b>"), std::string::npos);
  });
}

TEST_F (Preferences, SignOutClosesTheDialogAndSignsOut)
{
  run_signed_in ([&] (OxliApplication *app, AdwPreferencesDialog *dialog) {
    GtkWidget *button = prefs_find_button (GTK_WIDGET (dialog), "Sign _Out");
    ASSERT_NE (button, nullptr);
    // Signing out closes the dialog, which could drop its last reference while the click is still
    // being handled. This one keeps it alive to the end of the test.
    g_autoptr (GtkWidget) held = GTK_WIDGET (g_object_ref (dialog));
    click (button);
    OxliSession *session = oxli_application_get_session (app);
    // Signing out need not be finished when the click returns, so the state is waited for.
    EXPECT_TRUE (oxli_test_run_until (
        [&] { return oxli_session_get_state (session) == OXLI_SESSION_SIGNED_OUT; }));
    GtkWindow *window = gtk_application_get_active_window (GTK_APPLICATION (app));
    EXPECT_EQ (adw_application_window_get_visible_dialog (ADW_APPLICATION_WINDOW (window)),
               nullptr);
  });
}

TEST_F (Preferences, PreviewClosesTheDialogThenAsksItsWindow)
{
  prefs_run_application ([&] (OxliApplication *app) {
    int previews = 0;
    // A stand-alone window with its own "win" actions takes the place of the application's window,
    // so that the request can be counted and no intro starts.
    g_autoptr (GSimpleActionGroup) actions = g_simple_action_group_new ();
    g_autoptr (GSimpleAction) preview = g_simple_action_new ("preview-intro", nullptr);
    // Swapped, so the counter's address comes first. The callback takes just that and ignores the
    // action and parameter that follow.
    g_signal_connect_swapped (preview, "activate", G_CALLBACK (+[] (int *n) { ++*n; }), &previews);
    g_action_map_add_action (G_ACTION_MAP (actions), G_ACTION (preview));
    GtkWidget *window = adw_window_new ();
    gtk_widget_insert_action_group (window, "win", G_ACTION_GROUP (actions));
    gtk_window_set_default_size (GTK_WINDOW (window), 800, 600);
    gtk_window_present (GTK_WINDOW (window));

    OxliSession *session = oxli_application_get_session (app);
    AdwDialog *dialog
        = oxli_preferences_dialog_new (session, oxli_application_get_theme_manager (app));
    // An extra reference, so that the dialog can still be clicked after it has closed and left the
    // window.
    g_object_ref (dialog);
    adw_dialog_present (dialog, window);
    // The dialog has to be on screen before the click, or the later wait for it to leave the
    // window would prove nothing.
    ASSERT_TRUE (oxli_test_run_until ([&] { return gtk_widget_get_mapped (GTK_WIDGET (dialog)); }));
    GtkWidget *button = prefs_find_button (GTK_WIDGET (dialog), "_Preview");
    ASSERT_NE (button, nullptr);
    click (button);
    // The action must have run by the time the click returns, while closing is given time to
    // finish, as the dialog may still be on its way out.
    EXPECT_EQ (previews, 1);
    EXPECT_TRUE (oxli_test_run_until ([&] {
      return gtk_widget_get_root (GTK_WIDGET (dialog)) == nullptr;
    })) << "the dialog stayed open";

    /* Not inside a window, it does nothing. */
    click (button);
    // Still 1: with no window around the dialog, the second click finds no "win" action to
    // activate.
    EXPECT_EQ (previews, 1);
    oxli_test_assert_finalized (dialog);
    gtk_window_destroy (GTK_WINDOW (window));
  });
}

/* Switch and number rows */

struct BoundRow
{
  // Has to match the row's title exactly, down to the curly apostrophe in "App’s".
  const char *title;
  const char *key;
  // Picks the row type and the key type together: true is a spin row on an unsigned key, false a
  // switch row on a boolean key. A wrong flag fails the row type check before the key is read.
  bool number;
};

// Adds a table entry to the fixture, which GetParam hands to the test. Each entry gets its own
// application run and fresh settings.
class PreferencesBound : public Preferences, public ::testing::WithParamInterface<BoundRow>
{
};

// A new switch or number row is covered by adding a line here. Each line becomes one test,
// numbered from 0 in this order, so inserting in the middle renumbers the later ones.
const BoundRow bound_rows[] = {
  { "Start Games Fullscreen", "fullscreen-games", false },
  { "Minimize While Playing", "minimize-while-playing", false },
  { "Download Missing RetroArch Cores", "download-cores", false },
  { "Use the App’s Controls in RetroArch", "retroarch-controls", false },
  { "Open in Big Picture", "big-picture-on-start", false },
  { "Play the Intro", "intro-on-start", false },
  { "Sound", "intro-sound", false },
  { "Controller Opens Big Picture", "controller-opens-big-picture", false },
  { "Recommended for You", "show-recommendations", false },
  { "Game Art in the Background", "bp-backdrop", false },
  { "Sync Automatically", "auto-sync", false },
  { "Sync Save States", "sync-states", false },
  { "Share Controller Buttons", "sync-controls", false },
  { "Keep Syncing in the Background", "run-in-background", false },
  { "Reduce Motion", "reduce-motion", false },
  { "Check Every", "sync-interval", true },
  { "Backups to Keep", "backups-kept", true },
};

TEST_P (PreferencesBound, FollowsItsKeyBothWays)
{
  const BoundRow &bound = GetParam ();
  run_signed_in ([&] (OxliApplication *app, AdwPreferencesDialog *dialog) {
    GSettings *settings = settings_of (app);
    GtkWidget *row = prefs_find_row (GTK_WIDGET (dialog), bound.title);
    ASSERT_NE (row, nullptr) << bound.title;
    if (bound.number)
      {
        ASSERT_TRUE (ADW_IS_SPIN_ROW (row));
        EXPECT_EQ (adw_spin_row_get_value (ADW_SPIN_ROW (row)),
                   g_settings_get_uint (settings, bound.key));
        // A spin row clamps to its own range and GSettings refuses numbers outside the key's, so
        // 25 and 40 have to fit both number rows. They differ, so the second write is a real
        // change.
        adw_spin_row_set_value (ADW_SPIN_ROW (row), 25);
        EXPECT_EQ (g_settings_get_uint (settings, bound.key), 25u);
        g_settings_set_uint (settings, bound.key, 40);
        EXPECT_EQ (adw_spin_row_get_value (ADW_SPIN_ROW (row)), 40);
      }
    else
      {
        ASSERT_TRUE (ADW_IS_SWITCH_ROW (row));
        // Defaults differ between keys, so the test works from the current value. With TRUE at
        // first, activating must store FALSE, and writing TRUE back must turn the row on again.
        gboolean was = g_settings_get_boolean (settings, bound.key);
        EXPECT_EQ (adw_switch_row_get_active (ADW_SWITCH_ROW (row)), was);
        /* As a user toggles it: activating the row. */
        gtk_widget_activate (row);
        EXPECT_EQ (g_settings_get_boolean (settings, bound.key), !was);
        // The other direction: the key is written behind the row's back and the row has to follow
        // without the dialog being opened again.
        g_settings_set_boolean (settings, bound.key, was);
        EXPECT_EQ (adw_switch_row_get_active (ADW_SWITCH_ROW (row)), was);
      }
  });
}

INSTANTIATE_TEST_SUITE_P (Rows, PreferencesBound, ::testing::ValuesIn (bound_rows));

TEST_F (Preferences, CheckEveryIsGreyedWithoutAutoSyncAndKeepsItsValue)
{
  run_signed_in ([&] (OxliApplication *app, AdwPreferencesDialog *dialog) {
    GSettings *settings = settings_of (app);
    GtkWidget *interval = prefs_find_row (GTK_WIDGET (dialog), "Check Every");
    ASSERT_NE (interval, nullptr);
    // The interval is set before auto-sync is switched, so the checks at the end show that
    // switching left it alone.
    g_settings_set_uint (settings, "sync-interval", 30);
    // Both values are written in turn, so the test doesn't depend on the key's default.
    g_settings_set_boolean (settings, "auto-sync", TRUE);
    EXPECT_TRUE (gtk_widget_get_sensitive (interval));
    g_settings_set_boolean (settings, "auto-sync", FALSE);
    EXPECT_FALSE (gtk_widget_get_sensitive (interval));
    // Greying out must not clear the number: row and key both still hold 30, ready for when
    // auto-sync is turned on again.
    EXPECT_EQ (adw_spin_row_get_value (ADW_SPIN_ROW (interval)), 30);
    EXPECT_EQ (g_settings_get_uint (settings, "sync-interval"), 30u);
  });
}

/* Themes */

namespace
{

// Gives the first check button found in the row, or null when there is none.
GtkCheckButton *
row_check (GtkWidget *row)
{
  auto checks = prefs_find_all (row, GTK_TYPE_CHECK_BUTTON);
  return checks.empty () ? nullptr : GTK_CHECK_BUTTON (checks.front ());
}

// Adds 1 for each ticked button. The tests expect 1 when the stored theme is known and 0 when it
// isn't; 2 would mean the rows aren't exclusive.
int
active_checks (AdwPreferencesGroup *group)
{
  int n = 0;
  for (GtkWidget *check : prefs_find_all (GTK_WIDGET (group), GTK_TYPE_CHECK_BUTTON))
    n += gtk_check_button_get_active (GTK_CHECK_BUTTON (check));
  return n;
}

/* Every key written while it lives. */
struct WriteCounter
{
  // The handler keeps the address of the keys member, so a counter must stay where it was made and
  // not be copied. The settings must outlive it, as no reference is taken.
  explicit WriteCounter (GSettings *settings) : settings_ (settings)
  {
    // Connected without a detail, so a change to whichever key is noted, not just the theme. One
    // write of the theme gives "theme ", with the trailing space.
    id_ = g_signal_connect (settings, "changed",
                            G_CALLBACK (+[] (GSettings *, const char *key, std::string *keys) {
                              *keys += std::string (key) + " ";
                            }),
                            &keys);
  }
  // Disconnecting here matters because the settings live on: a later change would otherwise write
  // into a destroyed string.
  ~WriteCounter () { g_signal_handler_disconnect (settings_, id_); }
  std::string keys;

private:
  GSettings *settings_;
  gulong id_;
};

/* The theme rows' idle rebuilds have run. */
void
settle ()
{
  oxli_test_drain_main_context ();
}

} // namespace

TEST_F (Preferences, ListsTheThemesAndChoosingOneAppliesIt)
{
  /* Signed out, so that nothing but the dialog writes settings meanwhile. */
  prefs_run_application ([&] (OxliApplication *app) {
    GSettings *settings = settings_of (app);
    AdwPreferencesDialog *dialog = nullptr;
    /* What start-up wrote is told on the main loop. */
    settle ();
    {
      // The counter lives only in this block, so the themes chosen on purpose further down aren't
      // counted.
      WriteCounter counter (settings);
      dialog = prefs_open (app);
      ASSERT_NE (dialog, nullptr);
      // A write made from an idle rebuild would come after the dialog has opened, so the queue is
      // emptied before the keys are compared.
      settle ();
      EXPECT_EQ (counter.keys, "") << "opening the dialog wrote a setting";
    }
    AdwPreferencesGroup *group = prefs_find_group (GTK_WIDGET (dialog), "Theme");
    ASSERT_NE (group, nullptr);
    // The whole list is compared in order, with System first and the rest by name. A theme added
    // to the built-in ones has to be added here too. User themes can't slip in, as SetUp removed
    // their folder.
    std::vector<std::string> expected = { "System", "Catppuccin Mocha", "Gruvbox Dark",
                                          "Nord",   "Oxli Purple",      "Solarized Light" };
    EXPECT_EQ (prefs_row_titles (group), expected);
    EXPECT_TRUE (
        gtk_check_button_get_active (row_check (prefs_find_row (GTK_WIDGET (group), "System"))));
    // The check above shows that System is ticked, this one that nothing else is.
    EXPECT_EQ (active_checks (group), 1);
    // With nothing to report the group still exists but is hidden, so it is its visibility that is
    // tested.
    EXPECT_FALSE (gtk_widget_get_visible (
        GTK_WIDGET (prefs_find_group (GTK_WIDGET (dialog), "Themes That Didn’t Load"))));

    // The row shows the theme's name while the setting holds its ID: "Solarized Light" is stored
    // as "solarized-light".
    gtk_widget_activate (prefs_find_row (GTK_WIDGET (group), "Solarized Light"));
    g_autofree char *theme = g_settings_get_string (settings, "theme");
    EXPECT_STREQ (theme, "solarized-light");
    // Rows are rebuilt from an idle callback, so widgets found before this point must not be used
    // after it. The group is looked up again for the same reason.
    settle ();
    /* The rows were built again for the new active theme. */
    group = prefs_find_group (GTK_WIDGET (dialog), "Theme");
    EXPECT_TRUE (gtk_check_button_get_active (
        row_check (prefs_find_row (GTK_WIDGET (group), "Solarized Light"))));
    EXPECT_EQ (active_checks (group), 1);

    /* The program's windows take its colours. */
    GtkWidget *plain = adw_window_new ();
    // The window has no content, so the pixel at 60, 60, the middle of 120 by 120, shows nothing
    // but the window's background.
    gtk_window_set_default_size (GTK_WINDOW (plain), 120, 120);
    gtk_window_present (GTK_WINDOW (plain));
    ASSERT_TRUE (oxli_test_wait_until_drawn (plain));
    g_autoptr (GdkTexture) texture = oxli_test_render (plain);
    ASSERT_NE (texture, nullptr);
    // Red 0xfd, green 0xf6, blue 0xe3: the light background colour of Solarized. The match is
    // exact, so a change to the theme's window colour has to be made here too.
    EXPECT_EQ (oxli_test_texture_rgb (texture, 60, 60), 0xfdf6e3u);
    gtk_window_destroy (GTK_WINDOW (plain));

    gtk_widget_activate (prefs_find_row (GTK_WIDGET (group), "System"));
    g_autofree char *back = g_settings_get_string (settings, "theme");
    EXPECT_STREQ (back, "system");
  });
}

TEST_F (Preferences, AnUnknownThemeIsReportedWithNoneChosen)
{
  // A separate settings object for the same keys, needed because the application doesn't exist
  // yet. The name has to be stored before start-up to be the theme it starts with.
  g_autoptr (GSettings) settings = g_settings_new (APP_ID);
  g_settings_set_string (settings, "theme", "gone-away");
  prefs_run_application ([&] (OxliApplication *app) {
    settle ();
    // Falling back to the system style must not overwrite the stored name, or the theme would not
    // return with its file. No key may be written while the dialog opens.
    WriteCounter counter (settings_of (app));
    AdwPreferencesDialog *dialog = prefs_open (app);
    ASSERT_NE (dialog, nullptr);
    settle ();
    AdwPreferencesGroup *group = prefs_find_group (GTK_WIDGET (dialog), "Theme");
    ASSERT_NE (group, nullptr);
    GtkWidget *missing = prefs_find_row (GTK_WIDGET (group), "“gone-away” was not found");
    ASSERT_NE (missing, nullptr);
    EXPECT_EQ (prefs_subtitle (missing), "Using the system style until the theme file is back");
    // System stays unticked too: its style is in use, but the user didn't choose it.
    EXPECT_EQ (active_checks (group), 0);
    EXPECT_EQ (counter.keys, "");
  });
}

TEST_F (Preferences, ShowsThemesThatDidNotLoad)
{
  // Cut-off JSON, written before the application starts so that it is there when the themes are
  // first read.
  oxli_test_write_file (oxli_test_home ().config + "/oxli-desktop/themes/broken.json", "{ nope");
  run_signed_in ([&] (OxliApplication *, AdwPreferencesDialog *dialog) {
    AdwPreferencesGroup *problems
        = prefs_find_group (GTK_WIDGET (dialog), "Themes That Didn’t Load");
    ASSERT_NE (problems, nullptr);
    EXPECT_TRUE (gtk_widget_get_visible (GTK_WIDGET (problems)));
    auto titles = prefs_row_titles (problems);
    ASSERT_EQ (titles.size (), 1u);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. What follows the file name is left open and printed on failure.
    EXPECT_EQ (titles[0].rfind ("broken.json", 0), 0u) << titles[0];

    /* A theme added while the dialog is open shows up by itself. */
    oxli_test_write_file (oxli_test_home ().config + "/oxli-desktop/themes/forest.json",
                          R"({ "name": "Forest", "author": "A & B",)"
                          R"( "colors": { "window-background": "#203020" } })");
    AdwPreferencesGroup *group = prefs_find_group (GTK_WIDGET (dialog), "Theme");
    EXPECT_TRUE (oxli_test_run_until (
        [&] { return prefs_find_row (GTK_WIDGET (group), "Forest") != nullptr; }));
    // Looked up again, as the wait only tells whether the row came. A wait that runs out doesn't
    // end the test, hence the null check.
    GtkWidget *forest = prefs_find_row (GTK_WIDGET (group), "Forest");
    if (forest != nullptr)
      {
        // The ampersand has to arrive as written in the file, not escaped as for markup.
        EXPECT_EQ (prefs_subtitle (forest), "A & B");
      }
  });
}

TEST_F (Preferences, YourThemesNamesTheFolderWithATilde)
{
  run_signed_in ([&] (OxliApplication *app, AdwPreferencesDialog *dialog) {
    AdwPreferencesGroup *yours = prefs_find_group (GTK_WIDGET (dialog), "Your Themes");
    ASSERT_NE (yours, nullptr);
    std::string description = adw_preferences_group_get_description (yours);
    g_autoptr (GFile) dir
        = oxli_theme_manager_get_user_dir (oxli_application_get_theme_manager (app));
    g_autofree char *path = g_file_get_path (dir);
    std::string home = oxli_test_home ().home;
    std::string shown = std::string (path);
    // The slash belongs to the comparison, so a folder that merely starts with the same letters
    // isn't shortened. With home "/tmp/h", "/tmp/h/themes" becomes "~/themes": the cut is made
    // after the home path and keeps the slash.
    if (shown.rfind (home + "/", 0) == 0)
      shown = "~" + shown.substr (home.size ());
    EXPECT_NE (description.find ("Put theme JSON files in " + shown + "."), std::string::npos)
        << description;

    GtkWidget *reload = prefs_find_button (GTK_WIDGET (dialog), "Reload Themes");
    ASSERT_NE (reload, nullptr);
    click (reload);
    // Read straight after the click without waiting, so the message has to be in the dialog by the
    // time the click returns.
    EXPECT_NE (prefs_text (GTK_WIDGET (dialog)).find ("Themes reloaded"), std::string::npos);
  });
}

TEST (PreferencesTilde, OnlyTheHomeFolderItself)
{
  // A plain test without the fixture: the function needs no application, server or display, just
  // GLib's idea of the home folder.
  std::string home = g_get_home_dir ();
  struct
  {
    std::string path, shown;
    const char *why;
  } const cases[] = {
    { home, "~", "the home folder itself" },
    { home + "/Games", "~/Games", "inside it" },
    { home + "x/Games", home + "x/Games", "a sibling whose name starts the same" },
    { "/srv/games", "/srv/games", "elsewhere" },
  };
  for (const auto &c : cases)
    {
      g_autofree char *shown = oxli_tilde_path (c.path.c_str ());
      EXPECT_EQ (shown, c.shown) << c.why;
    }
}

/* Folders */

namespace
{

GPtrArray *
locations_of (OxliApplication *app)
{
  // Hands on a reference that the caller has to release, which is why callers hold the result in a
  // g_autoptr.
  return oxli_session_get_locations (oxli_application_get_session (app));
}

void
set_locations (OxliApplication *app, const std::vector<std::pair<std::string, OxliAssetKind>> &list)
{
  // The array owns its locations and unrefs each when it is freed at the end of this function.
  g_autoptr (GPtrArray) locations
      = g_ptr_array_new_with_free_func (GDestroyNotify (oxli_save_location_unref));
  for (const auto &[path, kind] : list)
    g_ptr_array_add (locations, oxli_save_location_new (path.c_str (), kind, OXLI_LOCATION_CUSTOM));
  // Replaces the whole list, so an empty one removes all folders. This goes to the session
  // directly and not through the dialog, which lets tests make the list and the rows differ.
  oxli_session_set_locations (oxli_application_get_session (app), locations);
}

// Puts the list into one string, so that a single comparison covers paths, order and switches.
// "/a" switched on and "/b" switched off give "/a,/b(off)"; no folders give an empty string. Kinds
// aren't included.
std::string
paths (OxliApplication *app)
{
  g_autoptr (GPtrArray) locations = locations_of (app);
  std::string text;
  for (guint i = 0; i < locations->len; i++)
    {
      auto *location = static_cast<OxliSaveLocation *> (locations->pdata[i]);
      text += std::string (i ? "," : "") + location->path + (location->enabled ? "" : "(off)");
    }
  return text;
}

// Searches each time instead of keeping a pointer, so it can be called again after the dialog has
// rebuilt its rows.
AdwPreferencesGroup *
save_folders (AdwPreferencesDialog *dialog)
{
  return prefs_find_group (GTK_WIDGET (dialog), "Save Folders");
}

} // namespace

TEST_F (Preferences, AddingAFolderAlreadyListedDoesNothing)
{
  std::string saves = oxli_test_home ().home + "/saves";
  std::string states = oxli_test_home ().home + "/states";
  struct
  {
    // Each path is already listed, with the same kind or the other one. A folder counts as listed
    // by its path alone, whatever kind it is added as.
    std::string path;
    OxliAssetKind kind;
    const char *why;
  } const cases[] = {
    { saves, OXLI_ASSET_SAVE, "listed as a save folder" },
    { saves, OXLI_ASSET_STATE, "a save folder added as a state folder" },
    { states, OXLI_ASSET_SAVE, "a state folder added as a save folder" },
  };
  run_signed_in ([&] (OxliApplication *app, AdwPreferencesDialog *dialog) {
    set_locations (app, { { saves, OXLI_ASSET_SAVE }, { states, OXLI_ASSET_STATE } });
    std::string before = paths (app);
    // All cases share one dialog and one expected list. If one of them did add a folder, those
    // after it would fail as well.
    for (const auto &c : cases)
      {
        g_autoptr (GFile) folder = g_file_new_for_path (c.path.c_str ());
        _oxli_preferences_dialog_folder_chosen (OXLI_PREFERENCES_DIALOG (dialog), c.kind, folder);
        EXPECT_EQ (paths (app), before) << c.why;
      }
    /* A folder without a local path. */
    g_autoptr (GFile) remote = g_file_new_for_uri ("resource:///app/oxli/Desktop");
    _oxli_preferences_dialog_folder_chosen (OXLI_PREFERENCES_DIALOG (dialog), OXLI_ASSET_SAVE,
                                            remote);
    EXPECT_EQ (paths (app), before);
  });
}

TEST_F (Preferences, AddsEditsAndRemovesSaveFolders)
{
  std::string ours = oxli_test_home ().home + "/My Saves";
  g_mkdir_with_parents (ours.c_str (), 0700);
  run_signed_in ([&] (OxliApplication *app, AdwPreferencesDialog *dialog) {
    set_locations (app, {});
    /* The rows were made before; the dialog's own actions rebuild them. */
    g_autoptr (GFile) folder = g_file_new_for_path (ours.c_str ());
    _oxli_preferences_dialog_folder_chosen (OXLI_PREFERENCES_DIALOG (dialog), OXLI_ASSET_STATE,
                                            folder);
    {
      // The location below belongs to this array, so it must not be used once the block ends and
      // the reference is dropped.
      g_autoptr (GPtrArray) locations = locations_of (app);
      ASSERT_EQ (locations->len, 1u);
      auto *added = static_cast<OxliSaveLocation *> (locations->pdata[0]);
      EXPECT_STREQ (added->path, ours.c_str ());
      // The label is taken from the last part of the path.
      EXPECT_STREQ (added->label, "My Saves");
      EXPECT_EQ (added->kind, OXLI_ASSET_STATE);
      EXPECT_EQ (added->profile, OXLI_LOCATION_CUSTOM);
      EXPECT_TRUE (added->enabled);
    }
    GtkWidget *row = prefs_find_row (GTK_WIDGET (save_folders (dialog)), "My Saves");
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (prefs_subtitle (row), "~/My Saves");

    // The same row is switched twice and then searched for its trash button, so the test counts on
    // a switch not rebuilding the rows.
    gtk_widget_activate (row);
    // Switching off keeps the folder in the list and only marks it; removing it takes the trash
    // button.
    EXPECT_EQ (paths (app), ours + "(off)");
    gtk_widget_activate (row);
    EXPECT_EQ (paths (app), ours);

    click (prefs_find_button (row, "Stop Watching This Folder"));
    EXPECT_EQ (paths (app), "");
    // Removing the last folder leaves one placeholder row, so the group isn't empty.
    auto titles = prefs_row_titles (save_folders (dialog));
    EXPECT_EQ (titles, std::vector<std::string>{ "No save folders yet" });
  });
}

TEST_F (Preferences, AStaleRowLeavesOtherFoldersAlone)
{
  std::string a = oxli_test_home ().home + "/a", b = oxli_test_home ().home + "/b";
  g_autoptr (GSettings) stored = g_settings_new (APP_ID);
  run_signed_in ([&] (OxliApplication *app, AdwPreferencesDialog *dialog) {
    set_locations (app, { { a, OXLI_ASSET_SAVE } });
    /* Rows for a and b, through the dialog's own rebuild. */
    g_autoptr (GFile) added = g_file_new_for_path (b.c_str ());
    _oxli_preferences_dialog_folder_chosen (OXLI_PREFERENCES_DIALOG (dialog), OXLI_ASSET_SAVE,
                                            added);
    // Only folder rows are switch rows, so two means one each for a and b, in list order. The
    // first is therefore a's.
    auto rows = prefs_find_all (GTK_WIDGET (save_folders (dialog)), ADW_TYPE_SWITCH_ROW);
    ASSERT_EQ (rows.size (), 2u);
    GtkWidget *row_a = rows[0];
    // The dialog may destroy this row when it rebuilds. The extra references to the row and its
    // button keep both usable as the stale widgets this test needs.
    g_object_ref (row_a);
    GtkWidget *trash_a = prefs_find_button (row_a, "Stop Watching This Folder");
    g_object_ref (trash_a);

    /* Somewhere else, a goes away: b now sits where a was. */
    set_locations (app, { { b, OXLI_ASSET_SAVE } });
    // The row was made for a, first in the list, where b is now. A row that went by position would
    // switch b off and give b's path with "(off)".
    gtk_widget_activate (row_a);
    EXPECT_EQ (paths (app), b) << "a stale switch turned another folder off";
    // The same for removal: going by position would empty the list.
    click (trash_a);
    EXPECT_EQ (paths (app), b) << "a stale trash button removed another folder";
    /* The rows now show the list as it is. */
    EXPECT_EQ (prefs_find_all (GTK_WIDGET (save_folders (dialog)), ADW_TYPE_SWITCH_ROW).size (),
               1u);
    g_object_unref (trash_a);
    g_object_unref (row_a);
  });
}

TEST_F (Preferences, FindRetroArchAddsItsFolders)
{
  std::string home = oxli_test_home ().home;
  // The path is written with a tilde, as RetroArch allows, so the search has to expand it: the
  // list below must hold the full path under the home folder.
  oxli_test_write_file (home + "/.config/retroarch/retroarch.cfg",
                        "savefile_directory = \"~/ra-saves\"\n");
  g_mkdir_with_parents ((home + "/ra-saves").c_str (), 0700);
  run_signed_in ([&] (OxliApplication *app, AdwPreferencesDialog *dialog) {
    set_locations (app, {});
    GtkWidget *find = prefs_find_button (GTK_WIDGET (dialog), "_Find RetroArch");
    ASSERT_NE (find, nullptr);
    click (find);
    // Looks for the folder within the list instead of comparing all of it, as the search may add
    // other folders too.
    EXPECT_NE (paths (app).find (home + "/ra-saves"), std::string::npos) << paths (app);
    bool shown = false;
    for (GtkWidget *row : prefs_find_all (GTK_WIDGET (save_folders (dialog)), ADW_TYPE_SWITCH_ROW))
      shown = shown || prefs_subtitle (row) == "~/ra-saves";
    EXPECT_TRUE (shown);
  });
  // SetUp doesn't clear this folder, so a later test could otherwise find it. It runs even when an
  // ASSERT above fails, as that leaves only the lambda.
  oxli_test_remove_tree (home + "/.config/retroarch");
}

TEST_F (Preferences, ChoosesTheGamesFolder)
{
  run_signed_in ([&] (OxliApplication *app, AdwPreferencesDialog *dialog) {
    GSettings *settings = settings_of (app);
    GtkWidget *row = prefs_find_row (GTK_WIDGET (dialog), "Downloaded Games");
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (prefs_subtitle (row), "~/Games/Oxli");

    // A resource has no local path, so it can't hold downloads, and the choice has to be ignored.
    g_autoptr (GFile) remote = g_file_new_for_uri ("resource:///app/oxli/Desktop");
    _oxli_preferences_dialog_games_chosen (OXLI_PREFERENCES_DIALOG (dialog), remote);
    g_autofree char *unchanged = g_settings_get_string (settings, "games-dir");
    EXPECT_STREQ (unchanged, "");

    g_autoptr (GFile) folder = g_file_new_for_path ("/srv/games");
    _oxli_preferences_dialog_games_chosen (OXLI_PREFERENCES_DIALOG (dialog), folder);
    g_autofree char *stored = g_settings_get_string (settings, "games-dir");
    EXPECT_STREQ (stored, "/srv/games");
    // The row found at the start is checked again: it has to update in place. A path outside the
    // home folder is shown in full.
    EXPECT_EQ (prefs_subtitle (row), "/srv/games");
  });
}

/* Intro and loading-screen files */

namespace
{

GtkWidget *
reset_button (GtkWidget *row)
{
  return prefs_find_button (row, "Use the Built-in One");
}

} // namespace

TEST_F (Preferences, StoresAPictureOnlyOnceItLoaded)
{
  std::string picture = oxli_test_home ().home + "/intro.png";
  oxli_test_write_png (picture, 32, 32, 0x3584e4);
  run_signed_in ([&] (OxliApplication *app, AdwPreferencesDialog *dialog) {
    GSettings *settings = settings_of (app);
    auto *self = OXLI_PREFERENCES_DIALOG (dialog);
    // File rows are found by the settings key they stand for, not by title.
    GtkWidget *row = GTK_WIDGET (_oxli_preferences_dialog_get_file_row (self, "intro-file"));
    EXPECT_EQ (prefs_subtitle (row), "Built in");
    EXPECT_FALSE (gtk_widget_get_visible (reset_button (row)));

    g_autoptr (GFile) file = g_file_new_for_path (picture.c_str ());
    // Choosing only starts a trial load. The row says so at once, and the key is written only when
    // the picture has loaded.
    _oxli_preferences_dialog_file_chosen (self, "intro-file", file);
    EXPECT_EQ (prefs_subtitle (row), "Checking the file…");
    // The trial ends on the main loop, so the key is polled. Each poll reads a new copy and frees
    // it.
    ASSERT_TRUE (oxli_test_run_until ([&] {
      g_autofree char *stored = g_settings_get_string (settings, "intro-file");
      return picture == stored;
    }));
    EXPECT_EQ (prefs_subtitle (row), "~/intro.png");
    EXPECT_TRUE (gtk_widget_get_visible (reset_button (row)));

    // Resetting needs no trial, so the key and the row are checked without waiting.
    click (reset_button (row));
    g_autofree char *after = g_settings_get_string (settings, "intro-file");
    EXPECT_STREQ (after, "");
    EXPECT_EQ (prefs_subtitle (row), "Built in");
    EXPECT_FALSE (gtk_widget_get_visible (reset_button (row)));
  });
}

TEST_F (Preferences, OnlyTheLatestChoiceCounts)
{
  std::string picture = oxli_test_home ().home + "/loading.png";
  std::string broken = oxli_test_home ().home + "/broken.png";
  oxli_test_write_png (picture, 32, 32, 0x33d17a);
  oxli_test_write_file (broken, "not a picture at all");
  struct
  {
    // The two files are chosen in this order. Only the outcome of the second may reach the key or
    // raise the message, whichever of the two can be loaded.
    std::string first, second, stored;
    bool toast;
    const char *why;
  } const cases[] = {
    { broken, picture, picture, false, "the broken one was dropped before it answered" },
    { picture, broken, "", true, "the good one was dropped before it answered" },
  };
  for (const auto &c : cases)
    {
      // SetUp runs once for both cases. Without this reset the picture stored by the first case
      // would still be there in the second.
      oxli_test_reset_settings ();
      run_signed_in ([&] (OxliApplication *app, AdwPreferencesDialog *dialog) {
        GSettings *settings = settings_of (app);
        auto *self = OXLI_PREFERENCES_DIALOG (dialog);
        GtkWidget *row = GTK_WIDGET (_oxli_preferences_dialog_get_file_row (self, "loading-file"));
        g_autoptr (GFile) first = g_file_new_for_path (c.first.c_str ());
        g_autoptr (GFile) second = g_file_new_for_path (c.second.c_str ());
        _oxli_preferences_dialog_file_chosen (self, "loading-file", first);
        // Follows directly, without a turn of the main loop, so the first trial hasn't been
        // answered yet when the second choice replaces it.
        _oxli_preferences_dialog_file_chosen (self, "loading-file", second);
        ASSERT_TRUE (oxli_test_run_until ([&] {
          // Only tells that the row has moved on from checking; whether the file was accepted
          // shows in the key and the message below.
          return prefs_subtitle (row) != "Checking the file…";
        })) << c.why;
        /* Let the dropped trial answer too, if it ever does. */
        settle ();
        g_autofree char *stored = g_settings_get_string (settings, "loading-file");
        EXPECT_EQ (stored, c.stored) << c.why;
        // The message names the broken file, so in the first case it must stay away although that
        // file was chosen too.
        bool toasted = prefs_text (GTK_WIDGET (dialog)).find ("“broken.png” can’t be played")
                       != std::string::npos;
        EXPECT_EQ (toasted, c.toast) << c.why;
      });
    }
}

TEST_F (Preferences, AMissingStoredFileSaysSo)
{
  std::string gone = oxli_test_home ().home + "/gone.webm";
  g_autoptr (GSettings) settings = g_settings_new (APP_ID);
  // Stored before the application starts, as if the file had been deleted since it was chosen.
  g_settings_set_string (settings, "intro-file", gone.c_str ());
  run_signed_in ([&] (OxliApplication *, AdwPreferencesDialog *dialog) {
    GtkWidget *row = GTK_WIDGET (
        _oxli_preferences_dialog_get_file_row (OXLI_PREFERENCES_DIALOG (dialog), "intro-file"));
    // The path is given in full here, without the tilde used for a file that is there.
    EXPECT_EQ (prefs_subtitle (row), gone + " is missing, so the built-in one is used");
    // The reset button stays on offer, so the user can clear the dead path without choosing
    // another file.
    EXPECT_TRUE (gtk_widget_get_visible (reset_button (row)));
  });
}

/* Keyboard and screen readers */

TEST_F (Preferences, IconButtonsHaveNamesAndSwatchesAreDecorative)
{
  run_signed_in ([&] (OxliApplication *app, AdwPreferencesDialog *dialog) {
    // The list is emptied and one folder added through the dialog, so that there is exactly one
    // folder row and with it a trash button to check.
    set_locations (app, {});
    g_autoptr (GFile) again = g_file_new_for_path ((oxli_test_home ().home + "/x").c_str ());
    _oxli_preferences_dialog_folder_chosen (OXLI_PREFERENCES_DIALOG (dialog), OXLI_ASSET_SAVE,
                                            again);
    int icon_only = 0;
    for (GtkWidget *button : prefs_find_all (GTK_WIDGET (dialog), GTK_TYPE_BUTTON))
      {
        /* The dialog's own close and search buttons are libadwaita's. */
        std::string icon = gtk_button_get_icon_name (GTK_BUTTON (button)) ?: "";
        // Only these four icons belong to the dialog's own buttons. A button with a new icon isn't
        // checked until its name is added here.
        if (icon != "user-trash-symbolic" && icon != "document-open-symbolic"
            && icon != "edit-undo-symbolic" && icon != "view-refresh-symbolic")
          continue;
        icon_only++;
        // An icon says nothing to a screen reader, so each of these buttons needs a label set for
        // accessibility.
        EXPECT_TRUE (gtk_test_accessible_has_property (GTK_ACCESSIBLE (button),
                                                       GTK_ACCESSIBLE_PROPERTY_LABEL))
            << icon;
      }
    /* Trash, choose (three), reset (two), reload. */
    EXPECT_GE (icon_only, 7);
    // The colour swatches are drawn by hand and add nothing to the theme's name, so their role
    // tells screen readers to pass over them.
    for (GtkWidget *area : prefs_find_all (GTK_WIDGET (dialog), GTK_TYPE_DRAWING_AREA))
      EXPECT_EQ (gtk_accessible_get_accessible_role (GTK_ACCESSIBLE (area)),
                 GTK_ACCESSIBLE_ROLE_PRESENTATION);
    GtkWidget *add = prefs_find_button (GTK_WIDGET (dialog), "Add Folder");
    ASSERT_NE (add, nullptr);
    EXPECT_TRUE (
        gtk_test_accessible_has_property (GTK_ACCESSIBLE (add), GTK_ACCESSIBLE_PROPERTY_LABEL));
  });
}

/* The keyring, last: its daemon stays on this program's bus. */

TEST_F (Preferences, NoKeyringRowOnlyWithoutAKeyring)
{
  /* A server address of its own, so no earlier sign-in's file counts. */
  OxliDemoServerProcess server;
  ASSERT_FALSE (server.base_url ().empty ());

  OxliTestKeyring keyring;
  // Started before the application, so that the token has a keyring to go to at sign-in. The macro
  // is needed because an ASSERT inside start would return only from start.
  ASSERT_NO_FATAL_FAILURE (keyring.start ());

  prefs_run_application ([&] (OxliApplication *app) {
    ASSERT_TRUE (prefs_sign_in (app, server.base_url (), demo_token));
    AdwPreferencesDialog *dialog = prefs_open (app);
    ASSERT_NE (dialog, nullptr);
    // Shows that the account page is there. Without it, the missing keyring row would also be
    // explained by not being signed in.
    EXPECT_NE (prefs_find_row (GTK_WIDGET (dialog), "Signed In As"), nullptr);
    EXPECT_EQ (prefs_find_row (GTK_WIDGET (dialog), "No Keyring Found"), nullptr);
  });
}
