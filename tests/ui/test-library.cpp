/* The library page and its game cards, with a real session against the
 * demo server's state in this process, on a desktop of the test's own. */

#include "config.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "demo-catalogue.h"
#include "mock-oxli.h"
#include "oxli-cover-cache.h"
#include "oxli-game-card.h"
#include "oxli-library-view.h"
#include "oxli-save-locations.h"
#include "oxli-session.h"
#include "oxli-test-application.h"
#include "oxli-test-desktop.h"
#include "oxli-test-home.h"
#include "oxli-test-screenshot.h"
#include "oxli-test-widgets.h"
#include "oxli-test.h"

namespace
{

// GoogleTest takes ownership of the environment and sets it up before the first test runs, so
// nothing here may delete it.
auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop (true));

constexpr const char *demo_token
    = "oxd_7c1e9a4f2b8d6053e1a9c4f7b2d8e6a0c3f5b9d1e7a2c4f6b8d0e3a5c7f9b1d2";

/* A session signed in to a demo catalogue in this process, and the page in
 * a window of its own. */
class Library : public ::testing::Test
{
protected:
  void SetUp () override
  {
    // This comes before the settings are touched, because gtk_settings_get_default() returns null
    // without a display.
    OXLI_TEST_REQUIRE_DISPLAY ();
    // With animations off a page or pane changes at once, so a test can read the visible page
    // straight after an action and a screenshot doesn't catch a half-finished transition.
    g_object_set (gtk_settings_get_default (), "gtk-enable-animations", FALSE, nullptr);
    oxli_test_load_program_style ();
  }

  // Builds the world of one test in a fixed order: server, catalogue, session, then window. It is
  // kept apart from SetUp() so that a test can choose its catalogue first: @shape runs after the
  // demo games are in and before the sign-in, so whatever it adds is part of the first library the
  // session loads. An empty @shape leaves the demo catalogue as it is.
  void start (const std::function<void (MockOxli *)> &shape = nullptr, bool no_collections = false)
  {
    server = mock_oxli_new ();
    DemoOptions options = {};
    options.approve_after = 5;
    options.no_collections = no_collections;
    ASSERT_TRUE (demo_catalogue_fill (server, &options, nullptr));
    if (shape)
      shape (server);

    settings = g_settings_new (APP_ID);
    // Switched off before the session exists, so that a sync doesn't start by itself and change
    // statuses under a test; the one test that needs a sync asks for it.
    g_settings_set_boolean (settings, "auto-sync", FALSE);
    session = oxli_session_new (settings);
    // An ASSERT inside the helper leaves just the helper. This wrapper makes start() stop too,
    // instead of building a window on a session that did not load.
    ASSERT_NO_FATAL_FAILURE (
        oxli_test_sign_in_and_load (session, mock_oxli_get_url (server), demo_token));

    window = GTK_WINDOW (adw_window_new ());
    // The width matters beyond the screenshots: the arrow key test counts on five cards to a row
    // at this size.
    gtk_window_set_default_size (window, 1280, 800);
    view = OXLI_LIBRARY_VIEW (g_object_new (OXLI_TYPE_LIBRARY_VIEW, nullptr));
    adw_window_set_content (ADW_WINDOW (window), GTK_WIDGET (view));
    oxli_library_view_set_session (view, session);
    gtk_window_present (window);
    // The grid view makes its cards when it is laid out, so tests that look for a card need this
    // first drawing to be over.
    ASSERT_TRUE (oxli_test_wait_until_drawn (GTK_WIDGET (view)));
  }

  // Undoes start() from the outside in. The window goes first, so that the page no longer shows
  // the session, then the session signs out and pending callbacks run while session and server
  // both still exist. The server is freed last. The null checks matter because GoogleTest also
  // calls this when start() stopped halfway or was not reached.
  void TearDown () override
  {
    if (window != nullptr)
      gtk_window_destroy (window);
    // A test may have signed out already, as the search test does, so this can be the second
    // sign-out of the same session.
    if (session != nullptr)
      oxli_session_sign_out (session);
    oxli_test_drain_main_context ();
    g_clear_object (&session);
    g_clear_object (&settings);
    g_clear_pointer (&server, mock_oxli_free);
  }

  // The style class picks the sidebar out from other list boxes on the page. It is looked up
  // afresh on each call instead of being kept in a field.
  GtkListBox *sidebar ()
  {
    return oxli_test_find<GtkListBox> (GTK_WIDGET (view), [] (GtkWidget *w) {
      return GTK_IS_LIST_BOX (w) && gtk_widget_has_css_class (w, "navigation-sidebar");
    });
  }

  // Compares the "title" stored on the row object, not the text of its labels. Rows without one
  // are passed over, since g_strcmp0() accepts null, and the walk ends with null at the first
  // index that has no row.
  GtkListBoxRow *row_titled (const char *title)
  {
    GtkListBox *list = sidebar ();
    for (int i = 0;; i++)
      {
        GtkListBoxRow *row = gtk_list_box_get_row_at_index (list, i);
        if (row == nullptr)
          return nullptr;
        if (g_strcmp0 (static_cast<const char *> (g_object_get_data (G_OBJECT (row), "title")),
                       title)
            == 0)
          return row;
      }
  }

  GtkGridView *grid ()
  {
    return oxli_test_find<GtkGridView> (GTK_WIDGET (view),
                                        [] (GtkWidget *w) { return GTK_IS_GRID_VIEW (w); });
  }

  // Counts the items of the grid's model, which is the list after the sidebar and search filters.
  // Games scrolled out of sight are counted too, though they may have no card.
  guint shown_games ()
  {
    return g_list_model_get_n_items (G_LIST_MODEL (gtk_grid_view_get_model (grid ())));
  }

  // The page may hold several stacks; the one wanted is known by having a child named "grid". Its
  // other child used here is "empty", shown when a filter leaves no games.
  const char *content_page ()
  {
    GtkStack *stack = oxli_test_find<GtkStack> (GTK_WIDGET (view), [] (GtkWidget *w) {
      return GTK_IS_STACK (w) && gtk_stack_get_child_by_name (GTK_STACK (w), "grid") != nullptr;
    });
    return gtk_stack_get_visible_child_name (stack);
  }

  /* Types @text into the search and waits for the entry to report it,
   * after its own short delay, as it does for a user. */
  void search (const char *text)
  {
    oxli_library_view_start_search (view);
    GtkEditable *entry = oxli_test_find<GtkEditable> (
        GTK_WIDGET (view), [] (GtkWidget *w) { return GTK_IS_SEARCH_ENTRY (w); });
    // A text that is not searched for, so that "no report yet" can't be mistaken for a report.
    std::string reported = "(nothing)";
    // Connected before the text is set, so the report can't be missed. The plus sign turns the
    // lambda into a plain function pointer, which G_CALLBACK needs.
    gulong id = g_signal_connect (entry, "search-changed",
                                  G_CALLBACK (+[] (GtkEditable *entry, std::string *reported) {
                                    *reported = gtk_editable_get_text (entry);
                                  }),
                                  &reported);
    gtk_editable_set_text (entry, text);
    // An EXPECT and not an ASSERT: after a timeout the function still goes on to disconnect the
    // handler, which points at a local string.
    EXPECT_TRUE (oxli_test_run_until ([&] { return reported == text; }));
    g_signal_handler_disconnect (entry, id);
  }

  MockOxli *server = nullptr;
  GSettings *settings = nullptr;
  OxliSession *session = nullptr;
  // GTK keeps a toplevel window alive until gtk_window_destroy(), so no reference is held here.
  // The view below belongs to the window and is gone with it.
  GtkWindow *window = nullptr;
  OxliLibraryView *view = nullptr;
};

} // namespace

// Words are split at anything that is neither letter nor digit, and the first character of the
// first two is put in upper case. "--2nd_wind" falls into "2nd" and "wind" and gives "2W". In
// "élan vital" the first letter takes two bytes in UTF-8, so cutting by bytes would give broken
// text. No usable word, or a null name, gives an empty string and not null.
TEST (GameCard, InitialsAreCharacters)
{
  struct
  {
    const char *name, *initials, *why;
  } const cases[] = {
    { "Starfall: Odyssey Returns", "SO", "the first two words across a colon" },
    { "--2nd_wind", "2W", "empty pieces skipped, a digit counts" },
    { "élan vital", "ÉV", "characters, not bytes" },
    { "!!! ???", "", "punctuation only" },
    { nullptr, "", "no name" },
  };
  for (const auto &c : cases)
    {
      g_autofree char *initials = _oxli_game_card_initials (c.name);
      EXPECT_STREQ (initials, c.initials) << c.why;
    }
}

TEST (GameCard, StatusesWithoutWordsShowNoBadge)
{
  // Both start out non-null, so the checks below prove that the call writes null to them and does
  // not just leave them alone. The later calls pass null for both, which a caller that wants just
  // the words may do.
  const char *icon = "x", *klass = "x";
  EXPECT_EQ (oxli_sync_status_describe (OXLI_SYNC_STATUS_NONE, &icon, &klass), nullptr);
  EXPECT_EQ (icon, nullptr);
  EXPECT_EQ (klass, nullptr);
  EXPECT_EQ (oxli_sync_status_describe (OXLI_SYNC_STATUS_UNKNOWN, nullptr, nullptr), nullptr);
  EXPECT_STREQ (oxli_sync_status_describe (OXLI_SYNC_STATUS_CONFLICT, nullptr, nullptr),
                "Saves changed in two places");
}

TEST (LibraryFooter, SaysHowLongAgo)
{
  // The present is passed in as a fixed time, so the results don't depend on when the test runs.
  g_autoptr (GDateTime) now = g_date_time_new_local (2026, 12, 31, 12, 0, 0);
  struct
  {
    GTimeSpan ago;
    const char *text;
  } const cases[] = {
    { 59 * G_TIME_SPAN_SECOND, "Synced just now" },
    { 61 * G_TIME_SPAN_SECOND, "Synced 1 minute ago" },
    { 2 * G_TIME_SPAN_HOUR + 30 * G_TIME_SPAN_MINUTE, "Synced 2 hours ago" },
    { -5 * G_TIME_SPAN_MINUTE, "Synced just now" },
  };
  for (const auto &c : cases)
    {
      g_autoptr (GDateTime) last = g_date_time_add (now, -c.ago);
      g_autofree char *text = _oxli_library_view_format_ago (last, now);
      EXPECT_STREQ (text, c.text);
    }
  // At 25 hours the text changes from a span to a date. The expected text is made with the same
  // "%x", so it follows the locale the test runs in.
  g_autoptr (GDateTime) yesterday = g_date_time_add (now, -25 * G_TIME_SPAN_HOUR);
  g_autofree char *text = _oxli_library_view_format_ago (yesterday, now);
  g_autofree char *date = g_date_time_format (yesterday, "Synced %x");
  EXPECT_STREQ (text, date);
}

TEST_F (Library, SidebarFiltersTheGrid)
{
  start ([] (MockOxli *server) {
    // The name holds an ampersand and angle brackets, which Pango would reject or swallow if a
    // label took it as markup.
    mock_oxli_add_rom (server, 900, 1, "Tom & Jerry <DX>", "Tom & Jerry (USA).sfc");
  });
  GListModel *library = oxli_session_get_library (session);
  // Read from the session and not written as a number, so that the demo catalogue can grow. The
  // count of PlayStation games further down is fixed and has to follow the catalogue.
  guint all = g_list_model_get_n_items (library);
  EXPECT_EQ (shown_games (), all);
  oxli_test_screenshot (GTK_WIDGET (window), "library", "grid-1280x800");

  std::string side = oxli_test_visible_text (GTK_WIDGET (sidebar ()));
  for (const char *expected : { "All Games", "Downloaded", "Platforms", "PlayStation" })
    EXPECT_NE (side.find (expected), std::string::npos) << expected << " in " << side;
  EXPECT_EQ (side.find ("Needs Attention"), std::string::npos) << "hidden without a count";

  // Selecting a row from code emits the same "row-selected" signal as a click, so the filter runs
  // before the next line reads the count.
  gtk_list_box_select_row (sidebar (), row_titled ("PlayStation"));
  EXPECT_EQ (shown_games (), 3u);
  gtk_list_box_select_row (sidebar (), row_titled ("Downloaded"));
  EXPECT_STREQ (content_page (), "empty");
  EXPECT_NE (oxli_test_visible_text (GTK_WIDGET (view)).find ("Nothing Downloaded Yet"),
             std::string::npos);
  oxli_test_screenshot (GTK_WIDGET (window), "library", "empty-downloaded");

  gtk_list_box_select_row (sidebar (), row_titled ("All Games"));
  EXPECT_EQ (shown_games (), all);
  {
    // Shows that the game reached the library, so that a failure of the search below points to the
    // search and not to the loading.
    bool found = false;
    for (guint i = 0; i < all; i++)
      {
        // g_list_model_get_item() returns a new reference, which is dropped at the end of each
        // round.
        g_autoptr (OxliRom) rom = OXLI_ROM (g_list_model_get_item (library, i));
        found |= g_strcmp0 (oxli_rom_get_name (rom), "Tom & Jerry <DX>") == 0;
      }
    EXPECT_TRUE (found) << "the added game is in the library";
  }
  // Lower case on purpose: the name has "Jerry", so the match must ignore case.
  search ("jerry");
  ASSERT_EQ (shown_games (), 1u);
  EXPECT_NE (oxli_test_visible_text (GTK_WIDGET (grid ())).find ("Tom & Jerry <DX>"),
             std::string::npos)
      << "a name shows as written, not as markup";
  search ("zzzz");
  EXPECT_STREQ (content_page (), "empty");
  EXPECT_NE (oxli_test_visible_text (GTK_WIDGET (view)).find ("No Results"), std::string::npos);
}

TEST_F (Library, SearchAndEnterOpenTheFirstGame)
{
  start ();
  search ("starfall");
  EXPECT_EQ (shown_games (), 1u);
  GtkWidget *entry = GTK_WIDGET (oxli_test_find<GtkWidget> (
      GTK_WIDGET (view), [] (GtkWidget *w) { return GTK_IS_SEARCH_ENTRY (w); }));
  // Stands in for Enter in the search entry, which opens the first game that the search left in
  // the grid.
  g_signal_emit_by_name (entry, "activate");
  AdwNavigationView *navigation = oxli_test_find<AdwNavigationView> (
      GTK_WIDGET (view), [] (GtkWidget *w) { return ADW_IS_NAVIGATION_VIEW (w); });
  AdwNavigationPage *page = adw_navigation_view_get_visible_page (navigation);
  EXPECT_STREQ (adw_navigation_page_get_tag (page), "game");
  EXPECT_STREQ (adw_navigation_page_get_title (page), "Starfall Odyssey");

  /* A second game replaces the first one's page. */
  OxliRom *other = OXLI_ROM (g_list_model_get_item (oxli_session_get_library (session), 1));
  oxli_library_view_show_game (view, other);
  // Two pages are the library itself and one game. Had the second game been pushed on top of the
  // first, there would be three.
  EXPECT_EQ (g_list_model_get_n_items (adw_navigation_view_get_navigation_stack (navigation)), 2u);
  g_object_unref (other);

  /* Signing out empties the search and turns it off. */
  oxli_session_sign_out (session);
  // Read without waiting, so the page has to empty the entry during the sign-out call itself.
  EXPECT_STREQ (gtk_editable_get_text (GTK_EDITABLE (entry)), "");
  GtkToggleButton *toggle = oxli_test_find<GtkToggleButton> (
      GTK_WIDGET (view), [] (GtkWidget *w) { return GTK_IS_TOGGLE_BUTTON (w); });
  EXPECT_FALSE (gtk_toggle_button_get_active (toggle));
}

TEST_F (Library, ForbiddenCollectionsOfferASignIn)
{
  // The second argument makes the server refuse collections while the rest of the library loads as
  // usual.
  start (nullptr, true);
  GtkListBoxRow *row = row_titled ("Sign In Again to See Them");
  ASSERT_NE (row, nullptr);
  // The row is a notice in the place of the collections, not a filter, so it must not become the
  // selection.
  EXPECT_FALSE (gtk_list_box_row_get_selectable (row));
  AdwBanner *banner = oxli_test_find<AdwBanner> (GTK_WIDGET (view),
                                                 [] (GtkWidget *w) { return ADW_IS_BANNER (w); });
  EXPECT_TRUE (adw_banner_get_revealed (banner));
  EXPECT_STREQ (adw_banner_get_title (banner), "Sign in again to see your Oxli collections");
}

TEST_F (Library, StatusBadgesFollowTheGame)
{
  start ();
  GListModel *library = oxli_session_get_library (session);
  const OxliSyncStatus statuses[] = {
    OXLI_SYNC_STATUS_SYNCED,   OXLI_SYNC_STATUS_LOCAL_NEWER, OXLI_SYNC_STATUS_SERVER_NEWER,
    OXLI_SYNC_STATUS_CONFLICT, OXLI_SYNC_STATUS_SYNCING,     OXLI_SYNC_STATUS_ERROR,
  };
  for (guint i = 0; i < G_N_ELEMENTS (statuses); i++)
    {
      g_autoptr (OxliRom) rom = OXLI_ROM (g_list_model_get_item (library, i));
      // Sets the status on the object that the session's library holds, which is the same one the
      // card shows, so the card can follow it without the page being told.
      oxli_rom_set_sync_status (rom, statuses[i]);
    }
  oxli_test_wait_until_drawn (GTK_WIDGET (view));
  /* Without a re-bind the first card's badge follows its game. */
  g_autoptr (OxliRom) first = OXLI_ROM (g_list_model_get_item (library, 0));
  // Cards in a grid view are recycled and their order among the widgets is no promise, so the card
  // is found by the game it holds, compared by pointer.
  OxliGameCard *card = oxli_test_find<OxliGameCard> (GTK_WIDGET (grid ()), [&] (GtkWidget *w) {
    return OXLI_IS_GAME_CARD (w) && oxli_game_card_get_rom (OXLI_GAME_CARD (w)) == first;
  });
  ASSERT_NE (card, nullptr);
  GtkWidget *badge = oxli_test_find<GtkWidget> (
      GTK_WIDGET (card), [] (GtkWidget *w) { return gtk_widget_has_css_class (w, "sync-badge"); });
  EXPECT_TRUE (gtk_widget_has_css_class (badge, "synced"));
  // Status "none" has no words, so the badge has to hide and not stay behind empty. This is
  // checked at once, with no frame in between.
  oxli_rom_set_sync_status (first, OXLI_SYNC_STATUS_NONE);
  EXPECT_FALSE (gtk_widget_get_visible (badge));
  // Put back so that the screenshot shows the six statuses side by side.
  oxli_rom_set_sync_status (first, OXLI_SYNC_STATUS_SYNCED);
  oxli_test_screenshot (GTK_WIDGET (window), "library", "statuses");
}

TEST_F (Library, NarrowCollapsesTheSidebar)
{
  start ();
  gtk_window_set_default_size (window, 600, 800);
  // The narrow state is set directly; the smaller window above just gives the screenshot its size.
  oxli_library_view_set_narrow (view, TRUE);
  AdwNavigationSplitView *split = oxli_test_find<AdwNavigationSplitView> (
      GTK_WIDGET (view), [] (GtkWidget *w) { return ADW_IS_NAVIGATION_SPLIT_VIEW (w); });
  EXPECT_TRUE (adw_navigation_split_view_get_collapsed (split));
  // A collapsed split view shows one pane at a time, so the grid has to be brought forward for the
  // picture.
  adw_navigation_split_view_set_show_content (split, TRUE);
  oxli_test_screenshot (GTK_WIDGET (window), "library", "grid-600x800");
}

TEST_F (Library, ALocalSaveUnlikeTheServersAsksForAttention)
{
  start ();
  OxliTempDir saves;
  // Named after the game's own file so that the sync can pair it with the game, with contents
  // unlike the save on the server.
  oxli_test_write_file (saves.file ("Starfall Odyssey (USA).srm"), "this computer's save");
  // The array owns its locations: the reference from oxli_save_location_new() passes to it when
  // the location is added and is dropped by this function.
  g_autoptr (GPtrArray) locations = g_ptr_array_new_with_free_func (
      +[] (gpointer l) { oxli_save_location_unref (static_cast<OxliSaveLocation *> (l)); });
  OxliSaveLocation *location
      = oxli_save_location_new (saves.path ().c_str (), OXLI_ASSET_SAVE, OXLI_LOCATION_CUSTOM);
  location->enabled = TRUE;
  g_ptr_array_add (locations, location);
  oxli_session_set_locations (session, locations);

  bool finished = false;
  // Connected before the sync starts, so that a quick finish is not missed. Being swapped, the
  // handler gets the flag as its first argument.
  gulong id = g_signal_connect_swapped (session, "sync-finished",
                                        G_CALLBACK (+[] (bool *done) { *done = true; }), &finished);
  oxli_session_sync (session, 0);
  ASSERT_TRUE (oxli_test_run_until ([&] { return finished; }, 30000));
  g_signal_handler_disconnect (session, id);

  AdwBanner *banner = oxli_test_find<AdwBanner> (GTK_WIDGET (view),
                                                 [] (GtkWidget *w) { return ADW_IS_BANNER (w); });
  EXPECT_TRUE (adw_banner_get_revealed (banner));
  EXPECT_STREQ (adw_banner_get_title (banner), "1 save changed both here and on the server");
  std::string side = oxli_test_visible_text (GTK_WIDGET (sidebar ()));
  // The visible text has each label on a line of its own, so the line breaks around the 1 pin down
  // the whole count: 10 or 11 would not match.
  EXPECT_NE (side.find ("Needs Attention\n1\n"), std::string::npos) << side;
  EXPECT_NE (oxli_test_visible_text (GTK_WIDGET (view)).find ("Needs your attention"),
             std::string::npos)
      << "the footer";
  /* The sidebar was rebuilt after the last frame: let two more pass. */
  oxli_test_wait_until_drawn (GTK_WIDGET (view));
  oxli_test_wait_until_drawn (GTK_WIDGET (view));
  oxli_test_screenshot (GTK_WIDGET (window), "library", "conflict-banner");
}

TEST_F (Library, OfflineShowsTheBannerAndRetryConnects)
{
  start ();
  // Copied into a string, because the server that holds the address is about to be freed.
  std::string url = mock_oxli_get_url (server);
  // The last colon is the one before the port; the first belongs to the scheme. An address ending
  // in ":8080" gives "8080".
  std::string port = url.substr (url.rfind (':') + 1);
  // Sets the pointer to null as well, so that TearDown() has nothing to free twice if the test
  // stops before a new server is made.
  g_clear_pointer (&server, mock_oxli_free);
  // Makes the session contact the server again, which is how it finds out that the server is gone.
  oxli_session_restore (session);
  ASSERT_TRUE (oxli_test_run_until (
      [&] { return oxli_session_get_state (session) == OXLI_SESSION_OFFLINE; }, 30000));
  AdwBanner *banner = oxli_test_find<AdwBanner> (GTK_WIDGET (view),
                                                 [] (GtkWidget *w) { return ADW_IS_BANNER (w); });
  EXPECT_STREQ (adw_banner_get_title (banner),
                "Can’t reach your Oxli server. Downloaded games still play.");
  EXPECT_NE (oxli_test_visible_text (GTK_WIDGET (view)).find ("Offline"), std::string::npos)
      << "the footer";
  oxli_test_screenshot (GTK_WIDGET (window), "library", "offline");

  /* The server comes back where it was; "Retry" reconnects. */
  g_setenv ("MOCK_OXLI_PORT", port.c_str (), TRUE);
  // The variable is set just around this call, so that servers made by later tests are not tied to
  // the same port.
  server = mock_oxli_new ();
  g_unsetenv ("MOCK_OXLI_PORT");
  DemoOptions options = {};
  // The new server starts without games, so the catalogue has to be filled again before the
  // session returns to it.
  ASSERT_TRUE (demo_catalogue_fill (server, &options, nullptr));
  // The session still knows the old address, so "Retry" can work only if the new server answers at
  // exactly that one.
  ASSERT_EQ (url, mock_oxli_get_url (server));
  g_signal_emit_by_name (banner, "button-clicked");
  EXPECT_TRUE (oxli_test_run_until (
      [&] { return oxli_session_get_state (session) == OXLI_SESSION_SIGNED_IN; }, 30000));
  EXPECT_FALSE (adw_banner_get_revealed (banner));
}

/* Keys through the X server, as a user types them. */
static void
press_keys (const char *keys)
{
  // @keys is a list of key names separated by spaces, typed one after another with 30 ms between
  // them. The X server gives them to whichever window has the focus, so the caller has to wait for
  // its own window to be active.
  g_autofree char *command = g_strdup_printf ("xdotool key --delay 30 %s", keys);
  int status = 0;
  // Blocks until the typing is over, and the main loop doesn't run meanwhile. The key events wait
  // in the queue until the caller runs the loop again. The two checks differ: this one fails if
  // the program can't be started, the next if it reports an error.
  ASSERT_TRUE (g_spawn_command_line_sync (command, nullptr, nullptr, &status, nullptr));
  ASSERT_TRUE (g_spawn_check_wait_status (status, nullptr));
}

TEST_F (Library, ArrowKeysMoveThroughTheGridAndEnterOpensAGame)
{
  start ();
  ASSERT_TRUE (oxli_test_run_until ([&] { return gtk_window_is_active (window); }))
      << "the window manager gave the window no focus";
  OxliGameCard *first = oxli_test_find<OxliGameCard> (
      GTK_WIDGET (grid ()), [] (GtkWidget *w) { return OXLI_IS_GAME_CARD (w); });
  ASSERT_NE (first, nullptr);
  /* The grid's item holding the first card. */
  gtk_widget_grab_focus (gtk_widget_get_parent (GTK_WIDGET (first)));
  // By index: 0, then 1, then 2, then one row of five further to 7. Another window width or card
  // size changes the row length and with it the game that opens.
  press_keys ("Right Right Down Return");
  AdwNavigationView *navigation = oxli_test_find<AdwNavigationView> (
      GTK_WIDGET (view), [] (GtkWidget *w) { return ADW_IS_NAVIGATION_VIEW (w); });
  // Waiting also lets the queued keys be handled. The tag is the same for every game, so the title
  // is compared afterwards.
  ASSERT_TRUE (oxli_test_run_until ([&] {
    AdwNavigationPage *page = adw_navigation_view_get_visible_page (navigation);
    return g_strcmp0 (adw_navigation_page_get_tag (page), "game") == 0;
  }));
  /* Two right and one down from the first of a row of five: the eighth game. */
  AdwNavigationPage *page = adw_navigation_view_get_visible_page (navigation);
  g_autoptr (OxliRom) eighth
      = OXLI_ROM (g_list_model_get_item (oxli_session_get_library (session), 7));
  EXPECT_STREQ (adw_navigation_page_get_title (page), oxli_rom_get_name (eighth));
}

TEST_F (Library, ACardFollowsItsGamesDownload)
{
  start ();
  GListModel *library = oxli_session_get_library (session);
  g_autoptr (OxliRom) rom = OXLI_ROM (g_list_model_get_item (library, 0));
  OxliGameCard *card = oxli_test_find<OxliGameCard> (GTK_WIDGET (grid ()), [&] (GtkWidget *w) {
    return OXLI_IS_GAME_CARD (w) && oxli_game_card_get_rom (OXLI_GAME_CARD (w)) == rom;
  });
  ASSERT_NE (card, nullptr);
  auto child_with_class = [&] (const char *klass) {
    return oxli_test_find<GtkWidget> (
        GTK_WIDGET (card), [&] (GtkWidget *w) { return gtk_widget_has_css_class (w, klass); });
  };
  // The same label serves two states: it reads "Unpacking" during the install and "Downloaded"
  // after it. Badge and bar are looked up once, before the install, and used to the end.
  GtkWidget *badge = child_with_class ("installed-badge");
  GtkWidget *bar = oxli_test_find<GtkWidget> (
      GTK_WIDGET (card), [] (GtkWidget *w) { return GTK_IS_PROGRESS_BAR (w); });
  EXPECT_FALSE (gtk_widget_get_visible (badge)) << "not downloaded yet";

  // Collects what shows for a moment only. By the time the install ends the bar is hidden and the
  // badge has new words, so these states have to be caught while they pass.
  struct Seen
  {
    bool bar = false, unpacking = false;
    double last = 0;
    bool backwards = false;
  } seen;
  struct Watch
  {
    Seen *seen;
    GtkWidget *badge, *bar;
  } watch{ &seen, badge, bar };
  // A handler without captures gets a single pointer, so the widgets and the record travel
  // together in one Watch. The values are gathered with "or", so one sighting is enough.
  gulong id = g_signal_connect_swapped (
      session, "install-progress", G_CALLBACK (+[] (Watch *w) {
        /* The card has handled the same emission by now. */
        w->seen->bar |= gtk_widget_get_visible (w->bar);
        double fraction = gtk_progress_bar_get_fraction (GTK_PROGRESS_BAR (w->bar));
        w->seen->unpacking
            |= gtk_widget_get_visible (w->badge)
               && g_strcmp0 (gtk_label_get_text (GTK_LABEL (w->badge)), "Unpacking") == 0;
        w->seen->backwards |= fraction < 0;
      }),
      &watch);
  g_autoptr (GAsyncResult) result = nullptr;
  oxli_session_install_async (session, rom, nullptr, oxli_test_keep_result, &result);
  ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }, 60000));
  // The handler points at locals of this test, so it must be gone before they are.
  g_signal_handler_disconnect (session, id);
  g_autoptr (GError) error = nullptr;
  // The message is read only when the call failed, which is when the error is set.
  ASSERT_TRUE (oxli_session_install_finish (session, result, &error)) << error->message;

  EXPECT_TRUE (seen.bar) << "the bar shows during the download";
  EXPECT_TRUE (seen.unpacking);
  EXPECT_FALSE (seen.backwards);
  EXPECT_FALSE (gtk_widget_get_visible (bar));
  EXPECT_TRUE (gtk_widget_get_visible (badge));
  EXPECT_STREQ (gtk_label_get_text (GTK_LABEL (badge)), "Downloaded");

  gtk_list_box_select_row (sidebar (), row_titled ("Downloaded"));
  // The "Downloaded" filter counts the new game without a reload of the library.
  EXPECT_EQ (shown_games (), 1u);
}

/* A cover the cache holds in memory shows at once, and stays the cache's:
 * the card takes a reference of its own. */
TEST_F (Library, CardCoverFromMemoryKeepsTheCachesReference)
{
  OxliTempDir covers;
  // 60 by 80 pixels of four bytes each make 19200 bytes in rows of 240, the stride given to the
  // texture below.
  std::vector<guint32> pixels (60 * 80, 0xff3060c0);
  g_autoptr (GBytes) bytes = g_bytes_new (pixels.data (), pixels.size () * 4);
  g_autoptr (GdkTexture) art = gdk_memory_texture_new (60, 80, GDK_MEMORY_DEFAULT, bytes, 240);
  start ([&] (MockOxli *server) {
    for (int id = 1; id <= 16; id++)
      {
        std::string file
            = covers.file ("oxli/resources/roms/" + std::to_string (id) + "/cover/small.png");
        // Writing an empty file first puts the directories in place, since
        // gdk_texture_save_to_png() makes none.
        oxli_test_write_file (file, "");
        ASSERT_TRUE (gdk_texture_save_to_png (art, file.c_str ()));
      }
    mock_oxli_set_asset_dir (server, covers.path ().c_str ());
  });
  g_autoptr (OxliRom) rom
      = OXLI_ROM (g_list_model_get_item (oxli_session_get_library (session), 0));
  // The card gets no parent here, so the test takes over its floating reference and drops it at
  // the end.
  GtkWidget *card = g_object_ref_sink (oxli_game_card_new (session));
  OxliCoverCache *cache = oxli_session_get_covers (session);
  GAsyncResult *result = nullptr;
  // Asks for the height the card itself will ask for. With another height the cover in memory
  // might not be the one the card looks up when it is bound.
  oxli_cover_cache_load_async (cache, oxli_rom_get_cover_path (rom),
                               oxli_cover_cache_height_for (card, 224), nullptr,
                               oxli_test_keep_result, &result);
  ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));
  g_autoptr (GdkTexture) texture = oxli_cover_cache_load_finish (cache, result, nullptr);
  g_clear_object (&result);
  ASSERT_NE (texture, nullptr);

  // At this point the count includes the test's own reference and the cache's. A card that took
  // over the cache's reference would leave the count unchanged, and so would one that had not set
  // the cover by the time bind returns.
  guint before = G_OBJECT (texture)->ref_count;
  oxli_game_card_bind (OXLI_GAME_CARD (card), rom);
  EXPECT_EQ (G_OBJECT (texture)->ref_count, before + 1) << "one more holder, none fewer";
  oxli_game_card_unbind (OXLI_GAME_CARD (card));
  g_object_unref (card);
}
