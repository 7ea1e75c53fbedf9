/* The big-picture "Load a Save" menu with the real application and session
 * against the demo server's state in this process, behind a proxy that can
 * spoil chosen replies: the order and marks of the entries, the flag each
 * restore gets, the failures, late answers and the confirmation before a
 * copy here is replaced. */

#include "config.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "big-picture-fixture.h"
#include "demo-catalogue.h"
#include "fault-proxy.h"
#include "mock-oxli-private.h"
#include "oxli-test-sync-harness.h"
#include "oxli-test-widgets.h"
#include "oxli-test-application.h"
#include "oxli-test-desktop.h"
#include "oxli-test-display.h"
#include "oxli-test-screenshot.h"
#include "oxli-test.h"

namespace
{

// Registered while globals are initialised, before the tests run. googletest owns the object, so
// the pointer is kept only to have something to initialise.
[[maybe_unused]] auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop);

constexpr gint64 STARFALL = 1;
constexpr gint64 ECHOES = 12;
// The file names go with the ids above: a file of this name in the saves folder is what the sync
// of that game takes as its copy here.
constexpr const char *ECHOES_SAVE = "Echoes of the Deep (USA).srm";
constexpr const char *STARFALL_SAVE = "Starfall Odyssey (USA).srm";
constexpr gint64 MINUTE = 60;
// Real ages are zero or more, so this value cannot be mistaken for one.
constexpr gint64 NO_TIME = -1;

/* One item of the open menu as the user sees it. */
struct Entry
{
  std::string label;
  std::string icon;
  bool ticked = false;
  // Borrowed from the open menu and usable only while that menu exists; after another menu opens,
  // the entries have to be read again.
  GtkWidget *button = nullptr;
};

/* The server's copy of game @rom_id that holds @content. */
MockAsset *
find_asset (GPtrArray *assets, gint64 rom_id, const std::string &content)
{
  // Game and content must both match, since LoadingMakesOlderSavesCurrent gives several games
  // copies with the same contents. The result still belongs to the array.
  for (guint i = 0; i < assets->len; i++)
    {
      auto *asset = static_cast<MockAsset *> (assets->pdata[i]);
      gsize size = 0;
      auto *data = static_cast<const char *> (g_bytes_get_data (asset->content, &size));
      // The bytes carry their own length and need not end in a zero, so the string is built from
      // pointer and size.
      if (asset->rom_id == rom_id && std::string (data, size) == content)
        return asset;
    }
  return nullptr;
}

/* Dates the server's copy @seconds_ago before now, or takes its time away. */
void
set_age (MockAsset *asset, gint64 seconds_ago)
{
  // A find_asset that found nothing ends here: the assertion leaves the function before the
  // pointer is used.
  ASSERT_NE (asset, nullptr);
  g_clear_pointer (&asset->updated_at, g_date_time_unref);
  // The clock counts microseconds and is brought to seconds first, so 5 * MINUTE gives a time 300
  // seconds ago. For NO_TIME the field stays null after the clear above.
  if (seconds_ago != NO_TIME)
    asset->updated_at
        = g_date_time_new_from_unix_utc (g_get_real_time () / G_USEC_PER_SEC - seconds_ago);
}

std::string
menu_title (BpHost &host)
{
  // With nothing presented the title is the empty string, so callers can poll this until the menu
  // they want is there. It relies on the title being the menu's first child.
  GtkWidget *menu = _oxli_big_picture_get_presented (host.screen);
  return menu != nullptr ? gtk_label_get_text (GTK_LABEL (gtk_widget_get_first_child (menu))) : "";
}

std::vector<Entry>
menu_entries (BpHost &host)
{
  std::vector<Entry> entries;
  GtkWidget *menu = _oxli_big_picture_get_presented (host.screen);
  for (GtkWidget *child = menu != nullptr ? gtk_widget_get_first_child (menu) : nullptr;
       child != nullptr; child = gtk_widget_get_next_sibling (child))
    {
      // The title and the explaining text are children of the menu as well; only buttons are
      // entries.
      if (!GTK_IS_BUTTON (child))
        continue;
      Entry entry;
      entry.button = child;
      // The order of the parts tells the two images apart: one met before the label is the entry's
      // icon, one after it is the mark, and only the check symbol counts as ticked.
      for (GtkWidget *part = gtk_widget_get_first_child (gtk_button_get_child (GTK_BUTTON (child)));
           part != nullptr; part = gtk_widget_get_next_sibling (part))
        if (GTK_IS_LABEL (part))
          entry.label = gtk_label_get_text (GTK_LABEL (part));
        else if (GTK_IS_IMAGE (part) && entry.label.empty ())
          entry.icon = gtk_image_get_icon_name (GTK_IMAGE (part));
        else if (GTK_IS_IMAGE (part))
          entry.ticked
              = g_strcmp0 (gtk_image_get_icon_name (GTK_IMAGE (part)), "object-select-symbolic")
                == 0;
      entries.push_back (entry);
    }
  return entries;
}

std::string
labels (const std::vector<Entry> &entries)
{
  // Joined with bars for one comparison or failure message, as in "Keep the Copy Here|Load This
  // Save".
  std::string text;
  for (const Entry &entry : entries)
    text += (text.empty () ? "" : "|") + entry.label;
  return text;
}

// Each case first shapes the server's copies, then run() drives the application through the proxy.
// Results are read in three places: the widgets on the screen, the server's own arrays, and the
// files in the temporary folders and the backup folder.
class BpSaves : public testing::Test
{
protected:
  void SetUp () override
  {
    OXLI_TEST_REQUIRE_DISPLAY ();
    server = mock_oxli_new ();
    DemoOptions options = {};
    ASSERT_TRUE (demo_catalogue_fill (server, &options, nullptr));
    // The proxy passes requests on to the server's address, so the server has to exist first.
    proxy = new OxliFaultProxy (mock_oxli_get_url (server));
    /* Nothing of an earlier case's account, and syncs only when a case
     * asks, so the server holds what the case set. */
    oxli_test_reset_settings ();
    // With animations off, the checks do not depend on how far a transition has come.
    g_object_set (gtk_settings_get_default (), "gtk-enable-animations", FALSE, nullptr);
    g_autoptr (GSettings) settings = g_settings_new (APP_ID);
    g_settings_set_boolean (settings, "auto-sync", FALSE);
    g_settings_set_boolean (settings, "sync-states", FALSE);
  }

  void TearDown () override
  {
    /* The proxy stays: its threads may still be answering the last
     * requests of the application that just quit. */
    proxy = nullptr;
    g_clear_pointer (&server, mock_oxli_free);
    oxli_test_reset_settings ();
    /* Backups are kept per game id, and every case's server counts from 1. */
    g_autofree char *backups
        = g_build_filename (g_get_user_data_dir (), "oxli-desktop", "backups", nullptr);
    // Backups lie under the user data folder rather than in the temporary ones. Left behind, they
    // would break the check in ReplacingACopyHereAsksFirst that no backup exists yet.
    oxli_test_remove_tree (backups);
  }

  /* The screen signed in through the proxy, syncing into folders of its
   * own; @local holds the save files to put there before a first sync of
   * @sync_rom (none when 0). */
  void run (const std::vector<std::pair<std::string, std::string>> &local, gint64 sync_rom,
            const std::function<void (BpHost &)> &body)
  {
    bp_run (proxy->url (), 1920, 1080, [&] (BpHost &host) {
      g_autoptr (GPtrArray) locations
          = oxli_sync_retroarch_locations (saves.path (), states.path ());
      // The folders are set before any file is written or synced, so the first sync already works
      // in the temporary ones.
      oxli_session_set_locations (host.session, locations);
      for (const auto &[name, content] : local)
        oxli_test_write_file (saves.file (name), content);
      if (sync_rom > 0)
        {
          // When the sync fails, the assertion leaves this lambda and the body does not run on a
          // session that is only half prepared.
          ASSERT_TRUE (sync (host, sync_rom));
        }
      body (host);
    });
  }

  static bool sync (BpHost &host, gint64 rom_id)
  {
    bool finished = false;
    // Connected before the sync starts, so an early end is not missed. The swapped form passes the
    // flag's address first, which lets the handler ignore the signal's other arguments.
    gulong id = g_signal_connect_swapped (
        host.session, "sync-finished", G_CALLBACK (+[] (bool *done) { *done = true; }), &finished);
    oxli_session_sync (host.session, rom_id);
    // Both conditions are needed: the signal shows that a sync ended, and the property that the
    // session is no longer busy. After 30 seconds without both the result is false.
    bool ok = oxli_test_run_until (
        [&] { return finished && !oxli_session_get_syncing (host.session); }, 30000);
    // The handler holds the address of a local variable, so it must be gone before this function
    // returns, also after a timeout.
    g_signal_handler_disconnect (host.session, id);
    return ok;
  }

  static void show_game (BpHost &host, gint64 rom_id)
  {
    OxliRom *rom = oxli_session_find_rom (host.session, rom_id);
    ASSERT_NE (rom, nullptr);
    _oxli_big_picture_open_game (host.screen, rom, nullptr);
    ASSERT_EQ (host.screen->detail_rom, rom);
  }

  /* Shows @rom_id's detail view and presses its "Saves" button. */
  static void press_saves (BpHost &host, gint64 rom_id)
  {
    show_game (host, rom_id);
    // The button is found by the "what" value attached to it and not by its wording. g_strcmp0
    // accepts null, so buttons without that value are simply passed over.
    GtkWidget *saves = oxli_test_find_widget (host.screen->detail, [] (GtkWidget *w) {
      return GTK_IS_BUTTON (w)
             && g_strcmp0 (static_cast<const char *> (g_object_get_data (G_OBJECT (w), "what")),
                           "saves")
                    == 0;
    });
    ASSERT_NE (saves, nullptr);
    g_signal_emit_by_name (saves, "clicked");
  }

  /* Opens @rom_id's save menu and waits until it is shown. */
  static std::vector<Entry> open_menu (BpHost &host, gint64 rom_id)
  {
    press_saves (host, rom_id);
    // An EXPECT because googletest's ASSERT macros cannot be used in a function that returns a
    // value. After a timeout the entries found so far are returned, and callers check their
    // number.
    EXPECT_TRUE (oxli_test_run_until ([&] { return menu_title (host) == "Load a Save"; }));
    return menu_entries (host);
  }

  // Gives full paths joined with bars, or an empty string when the game has no backup folder. With
  // a single backup the result is itself a path that can be opened.
  std::string backups_of (gint64 rom_id) const
  {
    std::string names;
    g_autofree char *dir = g_strdup_printf ("%s/oxli-desktop/backups/%" G_GINT64_FORMAT,
                                            g_get_user_data_dir (), rom_id);
    g_autoptr (GDir) folder = g_dir_open (dir, 0, nullptr);
    const char *name = nullptr;
    while (folder != nullptr && (name = g_dir_read_name (folder)) != nullptr)
      names += std::string (names.empty () ? "" : "|") + dir + "/" + name;
    return names;
  }

  /* Echoes of the Deep as the pictures and the menu case want it: its two
   * saves of one slot out of server order, one without a time, and two
   * states, also out of order. */
  void shape_echoes ()
  {
    // The state has to be added before its age is set, as set_age works on the copy that
    // find_asset finds.
    mock_oxli_add_state (server, ECHOES, "Echoes of the Deep (USA).state.auto", "auto state");
    // These ages put the newer save (5 minutes) before the older one (3 days), with the undated
    // upload last, and among the states the automatic one (1 minute) before the other (2 hours).
    set_age (find_asset (server->saves, ECHOES, "older save"), 3 * 86400);
    set_age (find_asset (server->saves, ECHOES, "newer save"), 5 * MINUTE);
    set_age (find_asset (server->saves, ECHOES, "web upload"), NO_TIME);
    set_age (find_asset (server->states, ECHOES, "a state"), 2 * 3600);
    set_age (find_asset (server->states, ECHOES, "auto state"), 1 * MINUTE);
  }

  MockOxli *server = nullptr;
  OxliFaultProxy *proxy = nullptr;
  OxliTempDir saves;
  OxliTempDir states;
};

/* Toasts queue and last seconds: each case reads only its own. */
void
forget_toasts (BpHost &host)
{
  // Successive cases can wait for the same words, so a toast left from the case before would
  // satisfy the next wait too early.
  adw_toast_overlay_dismiss_all (host.screen->toasts);
  EXPECT_TRUE (oxli_test_run_until ([&] { return bp_toasts (host.screen).empty (); }));
}

bool
toast_shown (BpHost &host, const std::string &text, guint timeout_ms = 10000)
{
  // A search within the text of all toasts, so others may be showing at the same time.
  return oxli_test_run_until (
      [&] { return bp_toasts (host.screen).find (text) != std::string::npos; }, timeout_ms);
}

void
shoot (BpHost &host, const char *name)
{
  // Switched on by hand so that the picture shows where the focus is.
  gtk_window_set_focus_visible (host.window, TRUE);
  oxli_test_wait_until_drawn (GTK_WIDGET (host.window));
  EXPECT_NE (oxli_test_screenshot (GTK_WIDGET (host.window), "big-picture", name), "");
}

} // namespace

TEST_F (BpSaves, TheMenu)
{
  // Done before run(), so the first sync already meets the copies with these dates.
  shape_echoes ();
  run ({ { ECHOES_SAVE, "newer save" } }, ECHOES, [&] (BpHost &host) {
    /* The server sends this one's hash in capitals. */
    MockAsset *newer = find_asset (server->saves, ECHOES, "newer save");
    g_autofree char *upper = g_ascii_strup (newer->hash, -1);
    g_free (newer->hash);
    // The string changes owner here: the hash now belongs to the asset, and the emptied local no
    // longer frees it. The change comes after the first sync, so it is the menu's comparison that
    // meets the capitals.
    newer->hash = g_steal_pointer (&upper);
    std::vector<Entry> entries = open_menu (host, ECHOES);
    GtkWidget *menu = _oxli_big_picture_get_presented (host.screen);
    EXPECT_NE (oxli_test_visible_text (menu).find ("Pick any save or state on the server. The one "
                                                   "here is backed up first; the ticked one is "
                                                   "what you have now."),
               std::string::npos);
    // The rows stand in the order the menu must show. A null label means the whole text is not
    // fixed; those two entries have only their beginnings checked after the loop.
    struct Want
    {
      const char *label;
      const char *icon;
      bool ticked;
      const char *why;
    } want[] = {
      { "Save File · 5 minutes ago", "document-save-symbolic", true,
        "newest first; the copy here has the same hash in other letters" },
      { nullptr, "document-save-symbolic", false, "the older save of the slot" },
      { "Echoes of the Deep - uploaded.srm · Unknown time", "document-save-symbolic", false,
        "without a slot it goes by its file name; without a time it comes last" },
      { "Auto State · 1 minute ago", "camera-photo-symbolic", false, "states after the saves" },
      { nullptr, "camera-photo-symbolic", false, "the older state" },
    };
    // An assertion, because the loop uses one index for both lists.
    ASSERT_EQ (entries.size (), G_N_ELEMENTS (want)) << labels (entries);
    for (size_t i = 0; i < entries.size (); i++)
      {
        if (want[i].label != nullptr)
          {
            EXPECT_EQ (entries[i].label, want[i].label) << want[i].why;
          }
        EXPECT_EQ (entries[i].icon, want[i].icon) << want[i].why;
        EXPECT_EQ (entries[i].ticked, want[i].ticked) << want[i].why;
      }
    // A find that may only match at position 0 tests how the label begins: the older save goes by
    // its slot, like the newer one.
    EXPECT_EQ (entries[1].label.rfind ("Save File · ", 0), 0u) << entries[1].label;
    EXPECT_EQ (entries[4].label.rfind ("Slot 1 · ", 0), 0u) << entries[4].label;
    EXPECT_EQ (bp_toasts (host.screen), "");
  });
}

/* Which restore each entry asks for shows on the server: a save made the
 * slot's current one is uploaded again. */
TEST_F (BpSaves, LoadingMakesOlderSavesCurrent)
{
  // The entry numbers follow from the ages set below: 0 is the newer save, 1 the older, 2 the
  // undated one without a slot and 3 the state.
  struct Case
  {
    gint64 rom_id;
    guint entry;
    guint saves_added;
    const char *why;
  } cases[] = {
    { 3, 0, 0, "the newest save of its slot is only put here" },
    { 4, 1, 1, "an older save of the slot becomes the current one" },
    { 5, 2, 1, "a save without a slot becomes the slot's current one" },
    { 7, 3, 0, "a state is only put here" },
  };
  for (const Case &c : cases)
    {
      /* Two saves of one slot, one without, and a state. */
      mock_oxli_add_save (server, c.rom_id, "autosave", "older.srm", "older");
      // All four games get the same four copies, so the rows differ only in which entry is
      // pressed.
      mock_oxli_add_save (server, c.rom_id, "autosave", "newer.srm", "newer");
      mock_oxli_add_save (server, c.rom_id, nullptr, "web.srm", "web");
      set_age (find_asset (server->saves, c.rom_id, "older"), 2 * 3600);
      set_age (find_asset (server->saves, c.rom_id, "newer"), 1 * 3600);
      set_age (find_asset (server->saves, c.rom_id, "web"), NO_TIME);
      mock_oxli_add_state (server, c.rom_id, "game.state2", "state");
    }
  // The folders start empty and there is no first sync, so pressing an entry loads it at once with
  // no confirmation between.
  run ({}, 0, [&] (BpHost &host) {
    for (const Case &c : cases)
      {
        SCOPED_TRACE (c.why);
        forget_toasts (host);
        // Counted for each game just before its menu opens, so copies the catalogue brought along
        // do not matter: for game 4 the result must be this number plus one.
        guint saves_before = mock_oxli_count_saves (server, c.rom_id);
        guint states_before = server->states->len;
        std::vector<Entry> entries = open_menu (host, c.rom_id);
        ASSERT_EQ (entries.size (), 4u) << labels (entries);
        // The contents and the file name of that save both hold "older"; neither may show in a
        // label.
        EXPECT_EQ (labels (entries).find ("older"), std::string::npos)
            << "saves of a slot go by the slot: " << labels (entries);
        g_signal_emit_by_name (entries[c.entry].button, "clicked");
        // The toast tells that the file is here, and the wait after it that the session is idle.
        // Only then are the counts read, so an upload belonging to the restore is included.
        ASSERT_TRUE (toast_shown (host, "Loaded. The copy that was here is backed up.", 30000));
        ASSERT_TRUE (
            oxli_test_run_until ([&] { return !oxli_session_get_syncing (host.session); }, 30000));
        EXPECT_EQ (mock_oxli_count_saves (server, c.rom_id), saves_before + c.saves_added);
        // Loading a state must not upload it again, and loading a save must not add a state.
        EXPECT_EQ (server->states->len, states_before);
        _oxli_big_picture_close_game (host.screen);
      }
  });
}

TEST_F (BpSaves, ListingFailures)
{
  struct Case
  {
    gint64 rom_id;
    bool states_fail;
    const char *menu; /* the entries' labels up to " · ", or nullptr */
    // Used in two ways: with a menu it is the exact text of all toasts, empty for none; without
    // one it is text to look for, and "*" accepts a message other than the "No saves" one.
    const char *toast;
    const char *why;
  } cases[] = {
    { STARFALL, true, "Save File", "", "saves are offered alone, without a word" },
    { 3, false, nullptr, "No saves on the server for this game yet.", "nothing on the server" },
    { 4, true, nullptr, "*", "no saves and the states failed: the failure is told" },
  };
  run ({}, 0, [&] (BpHost &host) {
    for (const Case &c : cases)
      {
        SCOPED_TRACE (c.why);
        forget_toasts (host);
        // Only the list of states is spoiled. The list of saves still arrives, which is what
        // separates the first row from the last.
        if (c.states_fail)
          proxy->add_fault ("GET /api/states", OxliFault::drop_body);
        press_saves (host, c.rom_id);
        if (c.menu != nullptr)
          {
            ASSERT_TRUE (oxli_test_run_until ([&] { return menu_title (host) == "Load a Save"; }));
            std::string shown;
            // Each label is cut at the separator, so "Save File · 5 minutes ago" counts as "Save
            // File" and the age does not matter. A label without the separator is kept whole.
            for (const Entry &entry : menu_entries (host))
              shown
                  += (shown.empty () ? "" : "|") + entry.label.substr (0, entry.label.find (" · "));
            EXPECT_EQ (shown, c.menu);
            EXPECT_EQ (bp_toasts (host.screen), c.toast);
            oxli_big_picture_close_modal (host.screen);
          }
        else
          {
            std::string want = c.toast;
            ASSERT_TRUE (oxli_test_run_until (
                [&] {
                  std::string toasts = bp_toasts (host.screen);
                  // A failed listing must not be reported as an empty one, so "No saves" is ruled
                  // out here.
                  return want == "*"
                             ? !toasts.empty () && toasts.find ("No saves") == std::string::npos
                             : toasts.find (want) != std::string::npos;
                },
                10000))
                << bp_toasts (host.screen);
            EXPECT_EQ (host.screen->modal, nullptr);
          }
        _oxli_big_picture_close_game (host.screen);
      }
    // One fault each for the first and the last row. The first row expects no toast, so without
    // this count it would also pass if the states were never asked for.
    EXPECT_EQ (proxy->spoiled (), 2);
  });
}

TEST_F (BpSaves, OfflineAsksNothing)
{
  run ({}, 0, [&] (BpHost &host) {
    /* The server cannot be reached at the next connection. */
    proxy->add_fault ("GET /api/users/me", OxliFault::drop_body);
    // run() has signed in by now, so the fault meets the connection made here and turns a working
    // session into an offline one.
    oxli_session_restore (host.session);
    ASSERT_TRUE (oxli_test_run_until (
        [&] { return oxli_session_get_state (host.session) == OXLI_SESSION_OFFLINE; }, 30000));
    // Taken before the press, so requests made while signing in are not held against it.
    guint asked = mock_oxli_count_requests (server, "GET /api/saves");
    press_saves (host, STARFALL);
    EXPECT_EQ (bp_toasts (host.screen), "Sign in to load saves from the server.\n");
    EXPECT_EQ (host.screen->modal, nullptr);
    // Pending work gets its turn first; a request started by the press could otherwise come after
    // the count.
    oxli_test_drain_main_context ();
    EXPECT_EQ (mock_oxli_count_requests (server, "GET /api/saves"), asked);
  });
}

/* An answer that comes after the user moved on opens nothing over what
 * they do now. */
TEST_F (BpSaves, LateAnswersAreDropped)
{
  struct Case
  {
    const char *meanwhile;
    const char *why;
  } cases[] = {
    { "close", "the view was left" },
    { "other game", "the view shows another game" },
    { "modal", "another menu is open" },
  };
  run ({}, 0, [&] (BpHost &host) {
    for (const Case &c : cases)
      {
        SCOPED_TRACE (c.why);
        show_game (host, STARFALL);
        // Read once the view is open, as the base for the last check of the row.
        guint states_asked = mock_oxli_count_requests (server, "GET /api/states");
        // Stays null in the first two rows, so the one comparison below means "no menu" there and
        // "still the other menu" in the third.
        GtkWidget *other = nullptr;
        // The hook runs when the question has been asked but its answer is not yet delivered,
        // which is exactly the gap in which the user moves on.
        proxy->before_reply ("GET /api/saves", [&] {
          std::string meanwhile = c.meanwhile;
          if (meanwhile == "close")
            _oxli_big_picture_close_game (host.screen);
          else if (meanwhile == "other game")
            show_game (host, ECHOES);
          else
            {
              other = oxli_big_picture_menu_new ("Collections", nullptr);
              oxli_big_picture_menu_add (other, "Favourites", nullptr, FALSE, nullptr, nullptr,
                                         nullptr);
              oxli_big_picture_present_modal (host.screen, other);
            }
        });
        /* A game of the test's own: the listing holds it until its answer
         * is handled. */
        g_autoptr (JsonNode) node
            = json_from_string ("{\"id\": 1, \"name\": \"Starfall\"}", nullptr);
        // It has the same id as the game on show but is an object of its own, so its reference
        // count is not touched by the view or the library.
        g_autoptr (OxliRom) rom = oxli_rom_new_from_json (json_node_get_object (node), nullptr);
        ASSERT_NE (rom, nullptr);
        // Called directly instead of through the button, because the button would use the
        // session's own game object.
        _oxli_big_picture_choose_save (host.screen, rom);
        // A dropped answer leaves nothing on the screen to wait for. The count falling back to the
        // test's own reference is the sign that the listing has ended.
        ASSERT_TRUE (oxli_test_run_until ([&] { return G_OBJECT (rom)->ref_count == 1; }));
        EXPECT_EQ (_oxli_big_picture_get_presented (host.screen), other);
        EXPECT_EQ (bp_toasts (host.screen), "");
        // An unchanged count shows that the list of states was not asked for after the answer
        // about the saves was dropped.
        EXPECT_EQ (mock_oxli_count_requests (server, "GET /api/states"), states_asked);
        oxli_big_picture_close_modal (host.screen);
        _oxli_big_picture_close_game (host.screen);
      }
  });
}

TEST_F (BpSaves, ReplacingACopyHereAsksFirst)
{
  // The copy here differs from the server's "server save 1", so the two contents tell later which
  // one is in place.
  run ({ { STARFALL_SAVE, "my own save" } }, STARFALL, [&] (BpHost &host) {
    std::string here = saves.file (STARFALL_SAVE);
    std::vector<Entry> entries = open_menu (host, STARFALL);
    ASSERT_GE (entries.size (), 1u);
    ASSERT_EQ (entries[0].label.rfind ("Save File · ", 0), 0u) << labels (entries);

    /* Keeping the copy here is the first choice, under the focus. */
    g_signal_emit_by_name (entries[0].button, "clicked");
    // No wait is needed: the question takes the menu's place while the click is being handled.
    ASSERT_EQ (menu_title (host), "Load This Save?");
    EXPECT_NE (oxli_test_visible_text (_oxli_big_picture_get_presented (host.screen))
                   .find ("It replaces the save on this computer, which is backed up first. Other "
                          "devices get it at their next sync."),
               std::string::npos);
    std::vector<Entry> choices = menu_entries (host);
    EXPECT_EQ (labels (choices), "Keep the Copy Here|Load This Save");
    // The focus decides what an unthinking press of accept does, so it has to be on the choice
    // that changes nothing.
    EXPECT_EQ (bp_focus (host), choices[0].button);
    /* A button pressed from the controller answers after its press shows. */
    _oxli_big_picture_navigate (host.screen, OXLI_NAV_ACCEPT);
    EXPECT_TRUE (oxli_test_run_until ([&] { return host.screen->modal == nullptr; }));
    // A restore started by mistake would get its turn here, before the file and the backups are
    // read.
    oxli_test_drain_main_context ();
    EXPECT_EQ (oxli_test_read_file (here), "my own save");
    EXPECT_EQ (backups_of (STARFALL), "");

    // The first menu is gone together with its buttons, so it is opened and read anew.
    entries = open_menu (host, STARFALL);
    g_signal_emit_by_name (entries[0].button, "clicked");
    choices = menu_entries (host);
    ASSERT_EQ (choices.size (), 2u);
    g_signal_emit_by_name (choices[1].button, "clicked");
    // The wait is for the file's content, as this is the outcome that counts; the toast is checked
    // afterwards.
    ASSERT_TRUE (
        oxli_test_run_until ([&] { return oxli_test_read_file (here) == "server save 1"; }, 30000));
    EXPECT_TRUE (toast_shown (host, "Loaded. The copy that was here is backed up."));
    std::string kept = backups_of (STARFALL);
    ASSERT_FALSE (kept.empty ());
    EXPECT_TRUE (g_str_has_suffix (kept.c_str (), STARFALL_SAVE)) << kept;
    // Paths are joined with bars, so reading the result as one file also shows that there is just
    // one backup. It must hold what was here before the load.
    EXPECT_EQ (oxli_test_read_file (kept), "my own save");
    // The application quits when this body returns, so the restore is given time to finish first.
    EXPECT_TRUE (
        oxli_test_run_until ([&] { return !oxli_session_get_syncing (host.session); }, 30000));
  });
}

/* Pictures for review, in screenshots/big-picture/. */
TEST_F (BpSaves, Screenshots)
{
  shape_echoes ();
  run ({ { ECHOES_SAVE, "newer save" } }, ECHOES, [&] (BpHost &host) {
    std::vector<Entry> entries = open_menu (host, ECHOES);
    ASSERT_FALSE (entries.empty ());
    // The ticked entry is the one pressed below: even a save whose content is already here leads
    // to the question.
    ASSERT_TRUE (entries[0].ticked);
    shoot (host, "detail-load-a-save");
    g_signal_emit_by_name (entries[0].button, "clicked");
    ASSERT_EQ (menu_title (host), "Load This Save?");
    shoot (host, "detail-load-confirm");
  });
}
