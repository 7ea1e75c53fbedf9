/* The game page against a real session and the demo catalogue in this
 * process: the hero, the saves and states lists and loading a version,
 * conflicts, download and removal, favourites, and the web address. */

#include "config.h"

#include <glib/gstdio.h>

#include "game-fixture.h"
#include "oxli-game-page.h"
#include "oxli-test-desktop.h"
#include "oxli-test-home.h"
#include "oxli-test-screenshot.h"

namespace
{

// Each test starts the session, prepares files or settings, and opens the page inside a navigation
// view in the window. The page is then read the way a user sees it, through visible text, row
// titles, tooltips and style classes, and driven through button signals and its "game." actions.
// Results are checked in the session, on disk and on the mock server, mostly by running the main
// loop until a condition holds, because the work finishes in the background. Local files that a
// test wants the page to know about are written and synced before the page opens. The fixture does
// not own the page, and taking the window's content away must be enough to finalize it.
[[maybe_unused]] auto *const desktop
    = testing::AddGlobalTestEnvironment (new OxliTestDesktop (false));

constexpr gint64 STARFALL = 1;
// The backup folder of this game is named after the same number, which
// LoadingTheNewestOrAnOlderSave spells out as "backups/12/".
constexpr gint64 ECHOES = 12;

class GamePage : public GameTest
{
protected:
  // Puts the page in a new navigation view that becomes the window's content, so the window keeps
  // the page alive from then on. Returns once neither list says that it is loading, so tests can
  // read the rows straight away.
  OxliGamePage *open (gint64 rom_id)
  {
    if (window == nullptr)
      present_window ();
    OxliRom *rom = oxli_session_find_rom (session, rom_id);
    EXPECT_NE (rom, nullptr);
    page = oxli_game_page_new (session, rom);
    // The member's own address is registered, so page turns null when the page is finalized.
    // TearDown() waits for exactly that.
    g_object_add_weak_pointer (G_OBJECT (page), reinterpret_cast<gpointer *> (&page));
    AdwNavigationView *view = ADW_NAVIGATION_VIEW (adw_navigation_view_new ());
    adw_navigation_view_push (view, ADW_NAVIGATION_PAGE (page));
    adw_window_set_content (ADW_WINDOW (window), GTK_WIDGET (view));
    EXPECT_TRUE (oxli_test_run_until ([&] { return lists_drawn (); }));
    return page;
  }

  /* Both listings have answered. */
  bool lists_drawn ()
  {
    // A listing that failed also takes its "Loading…" away, so true means that both are finished
    // and not that both succeeded.
    return visible_text (GTK_WIDGET (page)).find ("Loading…") == std::string::npos;
  }

  AdwPreferencesGroup *group (const char *title)
  {
    return oxli_test_find<AdwPreferencesGroup> (GTK_WIDGET (page), [title] (GtkWidget *w) {
      return ADW_IS_PREFERENCES_GROUP (w)
             && g_strcmp0 (adw_preferences_group_get_title (ADW_PREFERENCES_GROUP (w)), title) == 0;
    });
  }

  // Hidden rows are left out. Only the row's own visible flag is looked at, not whether its
  // parents are shown.
  std::vector<GtkWidget *> rows (const char *group_title)
  {
    return oxli_test_find_widgets (GTK_WIDGET (group (group_title)), [] (GtkWidget *w) {
      return ADW_IS_ACTION_ROW (w) && gtk_widget_get_visible (w);
    });
  }

  static std::string row_title (GtkWidget *row)
  {
    return adw_preferences_row_get_title (ADW_PREFERENCES_ROW (row));
  }

  static std::vector<std::string> titles (const std::vector<GtkWidget *> &list)
  {
    std::vector<std::string> out;
    for (GtkWidget *row : list)
      out.push_back (row_title (row));
    return out;
  }

  // Gives null when the row offers no loading, which tests use to check that the button is absent.
  // The tooltip is the same on every such button, so the search has to stay within one row.
  static GtkWidget *load_button (GtkWidget *row)
  {
    return oxli_test_find<GtkWidget> (row, [] (GtkWidget *w) {
      return GTK_IS_BUTTON (w) && g_strcmp0 (gtk_widget_get_tooltip_text (w), "Load this one") == 0;
    });
  }

  // Reads the status from the tooltip of the row's status image. Images without a tooltip are
  // passed over, and a row with no such image gives null.
  static const char *status_of (GtkWidget *row)
  {
    GtkWidget *image = oxli_test_find<GtkWidget> (row, [] (GtkWidget *w) {
      return GTK_IS_IMAGE (w) && gtk_widget_get_tooltip_text (w) != nullptr;
    });
    return image != nullptr ? gtk_widget_get_tooltip_text (image) : nullptr;
  }

  /* The alert dialog shown over the page, answered with @response. */
  bool answer_alert (const char *response)
  {
    AdwAlertDialog *alert = nullptr;
    // The result of the wait is not needed, because alert stays null if no dialog turned up in
    // time.
    oxli_test_run_until ([&] {
      alert = oxli_test_find<AdwAlertDialog> (
          GTK_WIDGET (window), [] (GtkWidget *w) { return ADW_IS_ALERT_DIALOG (w); });
      return alert != nullptr;
    });
    if (alert == nullptr)
      return false;
    // Emitting the signal stands for pressing the button. The dialog is then closed by hand, so
    // that it does not stay over the page.
    g_signal_emit_by_name (alert, "response", response);
    adw_dialog_force_close (ADW_DIALOG (alert));
    return true;
  }

  // Removing the content drops the view and the page with it, and the wait then shows that nothing
  // else holds a reference. A test that takes its own reference to the page must release it before
  // its body ends. If no page was opened, page is null already and the wait ends at once.
  void TearDown () override
  {
    if (window != nullptr)
      adw_window_set_content (ADW_WINDOW (window), nullptr);
    EXPECT_TRUE (oxli_test_run_until ([&] { return page == nullptr; })) << "the page was finalized";
    GameTest::TearDown ();
  }

  OxliGamePage *page = nullptr;
};

TEST_F (GamePage, StarfallOdysseyShowsItsFactsAndItsServerVersions)
{
  start ();
  open (STARFALL);
  std::string hero = visible_text (GTK_WIDGET (page));
  // The platform's name has to stand directly above the title, as the two are matched with the
  // line break between them.
  EXPECT_NE (hero.find ("Super Nintendo\nStarfall Odyssey\n"), std::string::npos) << hero;
  EXPECT_NE (hero.find ("Starfall Odyssey (USA).zip"), std::string::npos) << "the file name";

  std::vector<GtkWidget *> saves = rows ("Saves");
  ASSERT_EQ (titles (saves), std::vector<std::string> ({ "Save File" }));
  EXPECT_STREQ (status_of (saves[0]), "Only on the server");
  EXPECT_NE (load_button (saves[0]), nullptr);

  /* Newest first: the automatic state was stored after slot 1. */
  std::vector<GtkWidget *> states = rows ("Save States");
  ASSERT_EQ (titles (states), std::vector<std::string> ({ "Auto State", "Slot 1" }));
  for (GtkWidget *row : states)
    {
      EXPECT_STREQ (status_of (row), "Only on the server");
      GtkWidget *load = load_button (row);
      ASSERT_NE (load, nullptr);
      // GTK returns null when the label matches and otherwise a newly allocated string with the
      // value it found, so null is the good result here.
      g_autofree char *wrong = gtk_test_accessible_check_property (
          GTK_ACCESSIBLE (load), GTK_ACCESSIBLE_PROPERTY_LABEL, "Load");
      EXPECT_EQ (wrong, nullptr) << wrong;
    }
  GtkWidget *sync_button = oxli_test_find<GtkWidget> (GTK_WIDGET (page), [] (GtkWidget *w) {
    return GTK_IS_BUTTON (w)
           && g_strcmp0 (gtk_widget_get_tooltip_text (w), "Sync This Game’s Saves") == 0;
  });
  ASSERT_NE (sync_button, nullptr);
  EXPECT_TRUE (gtk_widget_get_sensitive (sync_button)) << "no sync is running";
  let_frames_pass (GTK_WIDGET (window));
  oxli_test_screenshot (GTK_WIDGET (window), "game-page", "starfall-odyssey");
}

TEST_F (GamePage, ALocalCopyLikeTheServersNeedsNoLoadButton)
{
  start ([] (MockOxli *server) {
    /* Besides the slotted one, a version without a slot, the same file
     * as the local "autosave". */
    mock_oxli_add_save (server, STARFALL, nullptr, "Starfall Odyssey (USA) web.srm", "web copy");
  });
  // The same bytes as the server's slotted save, so the sync finds nothing to move and records
  // both sides as equal.
  oxli_test_write_file (save_path (STARFALL_SAVE), "server save 1");
  ASSERT_TRUE (sync (STARFALL));
  open (STARFALL);

  std::vector<GtkWidget *> saves = rows ("Saves");
  std::vector<std::string> names = titles (saves);
  ASSERT_EQ (names.size (), 2u) << "no local-only row for the matched autosave";
  GtkWidget *slotted = nullptr, *unslotted = nullptr;
  // The conditional picks which of the two pointers is assigned. Only the version with a slot is
  // titled "Save File", so the other row must be the one added above.
  for (GtkWidget *row : saves)
    (row_title (row) == "Save File" ? slotted : unslotted) = row;
  ASSERT_NE (slotted, nullptr);
  ASSERT_NE (unslotted, nullptr);
  EXPECT_EQ (row_title (unslotted), "Starfall Odyssey (USA) web.srm") << "its file name";
  EXPECT_STREQ (status_of (slotted), "Same here and on the server");
  EXPECT_EQ (load_button (slotted), nullptr) << "the same content needs no loading";
  EXPECT_EQ (status_of (unslotted), nullptr) << "a version without a slot has no status";
  EXPECT_NE (load_button (unslotted), nullptr) << "its content differs from the autosave";
  EXPECT_EQ (visible_text (GTK_WIDGET (group ("Saves"))).find ("Not uploaded yet"),
             std::string::npos);
}

TEST_F (GamePage, LoadingTheNewestOrAnOlderSave)
{
  struct
  {
    // Row 0 holds "newer save" and row 1 "older save".
    guint slotted_row; /* among the rows with a slot, newest first */
    const char *content;
    // The server starts with 3 saves, two with a slot and one without. Loading the newest leaves
    // 3, while loading the older one uploads it again as the current version and makes 4.
    guint server_saves_after;
    const char *why;
  } cases[] = {
    { 0, "newer save", 3, "the newest of its slot is only put here" },
    { 1, "older save", 4, "an older one is also made the current one on the server" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.why);
      start ();
      // This copy is on neither of the loaded versions' side, so it has to turn up in the backups
      // once one of them replaces it.
      oxli_test_write_file (save_path ("Echoes of the Deep (USA).srm"), "my own save");
      open (ECHOES);
      ASSERT_EQ (mock_oxli_count_saves (server, ECHOES), 3u);

      std::vector<GtkWidget *> slotted;
      for (GtkWidget *row : rows ("Saves"))
        if (row_title (row) == "Save File")
          slotted.push_back (row);
      ASSERT_EQ (slotted.size (), 2u);
      GtkWidget *load = load_button (slotted[c.slotted_row]);
      ASSERT_NE (load, nullptr);
      g_signal_emit_by_name (load, "clicked");
      ASSERT_TRUE (answer_alert ("load"));
      ASSERT_TRUE (oxli_test_run_until (
          [&] {
            return oxli_test_read_file (save_path ("Echoes of the Deep (USA).srm")) == c.content;
          },
          30000));
      EXPECT_TRUE (oxli_test_run_until (
          [&] { return mock_oxli_count_saves (server, ECHOES) == c.server_saves_after; }));
      EXPECT_TRUE (oxli_test_run_until ([&] { return !oxli_session_get_syncing (session); }));
      // Counted again after the sync has ended. For the newest save the count is 3 from the start,
      // so the wait above passes at once and only this check would notice an upload that came
      // late.
      EXPECT_EQ (mock_oxli_count_saves (server, ECHOES), c.server_saves_after);
      std::vector<std::string> kept = backups (ECHOES);
      ASSERT_EQ (kept.size (), 1u) << "the copy that was here";
      EXPECT_TRUE (g_str_has_suffix (kept[0].c_str (), "Echoes of the Deep (USA).srm"));
      std::string backed_up = oxli_test_read_file (
          g_get_user_data_dir () + std::string ("/oxli-desktop/backups/12/") + kept[0]);
      EXPECT_EQ (backed_up, "my own save");
      TearDown ();
    }
}

TEST_F (GamePage, AFailedListingLeavesTheEmptyRows)
{
  start ();
  present_window ();
  // The steps of open() are written out here because the server has to go after start() has signed
  // in and before the page exists.
  OxliRom *rom = oxli_session_find_rom (session, ECHOES);
  /* The server stops answering after sign-in: both listings fail. */
  g_clear_pointer (&server, mock_oxli_free);
  page = oxli_game_page_new (session, rom);
  g_object_add_weak_pointer (G_OBJECT (page), reinterpret_cast<gpointer *> (&page));
  AdwNavigationView *view = ADW_NAVIGATION_VIEW (adw_navigation_view_new ());
  adw_navigation_view_push (view, ADW_NAVIGATION_PAGE (page));
  adw_window_set_content (ADW_WINDOW (window), GTK_WIDGET (view));
  ASSERT_TRUE (oxli_test_run_until ([&] { return lists_drawn (); }));
  // A failed listing looks the same as an empty one: each group shows its single placeholder row.
  EXPECT_EQ (titles (rows ("Saves")), std::vector<std::string> ({ "No saves yet" }));
  EXPECT_EQ (titles (rows ("Save States")), std::vector<std::string> ({ "No save states yet" }));
}

TEST_F (GamePage, AConflictShowsOneResolveRowAndOpensTheDialogForThisGame)
{
  start ();
  oxli_test_write_file (save_path (STARFALL_SAVE), "this computer's save");
  // A second game in conflict, so that the count of one card further down shows that the dialog
  // was opened for this game alone.
  oxli_test_write_file (save_path (KNIGHTS_SAVE), "this computer's knights");
  ASSERT_TRUE (sync ());
  open (STARFALL);
  std::vector<GtkWidget *> saves = rows ("Saves");
  ASSERT_EQ (titles (saves), std::vector<std::string> ({ "Save File" }))
      << "the conflict stands for the slot's server version";
  EXPECT_TRUE (gtk_widget_has_css_class (saves[0], "warning"));
  let_frames_pass (GTK_WIDGET (window));
  oxli_test_screenshot (GTK_WIDGET (window), "game-page", "page-in-conflict");

  g_signal_emit_by_name (oxli_test_find_button (saves[0], "_Resolve…"), "clicked");
  AdwDialog *dialog = nullptr;
  ASSERT_TRUE (oxli_test_run_until ([&] {
    // The window is searched and not the page, because the dialog is shown over the page and not
    // inside it.
    dialog = oxli_test_find<AdwDialog> (GTK_WIDGET (window),
                                        [] (GtkWidget *w) { return ADW_IS_DIALOG (w); });
    return dialog != nullptr;
  }));
  std::vector<GtkWidget *> cards = oxli_test_find_widgets (GTK_WIDGET (dialog), [] (GtkWidget *w) {
    return g_object_get_data (G_OBJECT (w), "conflict-card") != nullptr;
  });
  EXPECT_EQ (cards.size (), 1u) << "only this game's conflict";
  adw_dialog_force_close (dialog);
}

TEST_F (GamePage, DownloadShowsTheLocationAndRemovalTrashesIt)
{
  g_autofree char *games = g_build_filename (oxli_test_home ().home.c_str (), "Games", nullptr);
  start ();
  open (STARFALL);
  ASSERT_TRUE (gtk_widget_activate_action (GTK_WIDGET (page), "game.install", nullptr));
  // Searched for directly and not through rows(), which leaves out hidden rows: this one is hidden
  // until the game has been downloaded.
  AdwActionRow *location = oxli_test_find<AdwActionRow> (GTK_WIDGET (page), [] (GtkWidget *w) {
    return ADW_IS_ACTION_ROW (w)
           && g_strcmp0 (adw_preferences_row_get_title (ADW_PREFERENCES_ROW (w)),
                         "On This Computer")
                  == 0;
  });
  ASSERT_TRUE (
      oxli_test_run_until ([&] { return gtk_widget_get_visible (GTK_WIDGET (location)); }, 30000));
  const char *installed = oxli_session_get_installed (session, oxli_game_page_get_rom (page));
  ASSERT_NE (installed, nullptr);
  EXPECT_TRUE (g_str_has_prefix (installed, games)) << installed;
  EXPECT_TRUE (g_str_has_prefix (adw_action_row_get_subtitle (location), "~/Games/"))
      << adw_action_row_get_subtitle (location);

  // Copied because the path is needed after the removal, when the session no longer has the game
  // as installed.
  std::string path = installed;
  // The action only asks. The file stays until the alert is answered with "remove".
  ASSERT_TRUE (gtk_widget_activate_action (GTK_WIDGET (page), "game.uninstall", nullptr));
  let_frames_pass (GTK_WIDGET (window));
  oxli_test_screenshot (GTK_WIDGET (window), "game-page", "remove-download");
  ASSERT_TRUE (answer_alert ("remove"));
  // Checked without running the main loop any further, so the file must be gone by the time the
  // answer has been handled.
  EXPECT_FALSE (g_file_test (path.c_str (), G_FILE_TEST_EXISTS));
  // Files moved to the trash end up in Trash/files under the user data directory, which for these
  // tests lies in the private home.
  g_autofree char *trash = g_build_filename (g_get_user_data_dir (), "Trash", "files", nullptr);
  g_autoptr (GDir) dir = g_dir_open (trash, 0, nullptr);
  EXPECT_NE (dir, nullptr) << "in the trash of the private home";
  EXPECT_NE (dir != nullptr ? g_dir_read_name (dir) : nullptr, nullptr);
  EXPECT_FALSE (gtk_widget_get_visible (GTK_WIDGET (location)));
}

TEST_F (GamePage, FavouriteChangesOnTheServerAndAFailurePutsTheStarBack)
{
  start ();
  open (2); /* Pixel Knights is no favourite */
  GtkToggleButton *star = oxli_test_find<GtkToggleButton> (GTK_WIDGET (page), [] (GtkWidget *w) {
    return GTK_IS_TOGGLE_BUTTON (w) && gtk_widget_has_css_class (w, "circular");
  });
  ASSERT_NE (star, nullptr);
  EXPECT_FALSE (gtk_toggle_button_get_active (star));
  // Changes the button as a click would, which sends the request. The wait below is on the session
  // and not on the star, which is already active.
  gtk_toggle_button_set_active (star, TRUE);
  OxliRom *rom = oxli_game_page_get_rom (page);
  ASSERT_TRUE (oxli_test_run_until ([&] { return oxli_session_is_favorite (session, rom); }));
  EXPECT_STREQ (gtk_widget_get_tooltip_text (GTK_WIDGET (star)), "Remove From Favourites");

  // With the server gone, taking the favourite away cannot succeed. The star is switched off next,
  // so finding it active again means that the page put it back.
  g_clear_pointer (&server, mock_oxli_free);
  gtk_toggle_button_set_active (star, FALSE);
  ASSERT_TRUE (oxli_test_run_until ([&] { return gtk_toggle_button_get_active (star); }, 30000))
      << "the star goes back to the session's truth";
  EXPECT_TRUE (oxli_session_is_favorite (session, rom));
}

TEST_F (GamePage, NoEmulatorAndNoCoreLeavesPlayInsensitive)
{
  start ();
  // Set before the page opens. Play is only insensitive when there is neither an installed
  // emulator nor a core that could be downloaded, and this rules out the second.
  g_settings_set_boolean (settings, "download-cores", FALSE);
  open (ECHOES); /* a PlayStation game */
  GtkButton *play = oxli_test_find<GtkButton> (GTK_WIDGET (page), [] (GtkWidget *w) {
    return GTK_IS_BUTTON (w) && gtk_widget_has_css_class (w, "play-button");
  });
  ASSERT_NE (play, nullptr);
  // The first condition depends on the machine, so the test is skipped where an emulator is found.
  if (gtk_widget_get_sensitive (GTK_WIDGET (play)))
    GTEST_SKIP () << "this machine has an emulator for PlayStation games";
  EXPECT_STREQ (gtk_widget_get_tooltip_text (GTK_WIDGET (play)),
                "Install an emulator for this platform to play");
  EXPECT_NE (visible_text (GTK_WIDGET (page)).find ("No Emulator Found"), std::string::npos);
}

TEST_F (GamePage, AStateNotUploadedYetShowsItsOwnScreenshot)
{
  start ();
  /* States stay on this computer: the sync only looks at them. */
  g_settings_set_boolean (settings, "sync-states", FALSE);
  std::string state = state_path ("Starfall Odyssey (USA).state5");
  oxli_test_write_file (state, "a state made here");
  g_autoptr (GdkPixbuf) shot = gdk_pixbuf_new (GDK_COLORSPACE_RGB, FALSE, 8, 320, 240);
  gdk_pixbuf_fill (shot, 0xcc3333ff);
  // The screenshot's name is the state's full file name with ".png" added, "….state5.png", which
  // is how the page finds the picture that belongs to "Slot 5".
  ASSERT_TRUE (gdk_pixbuf_save (shot, (state + ".png").c_str (), "png", nullptr, nullptr));
  ASSERT_TRUE (sync (STARFALL));
  open (STARFALL);

  GtkWidget *local = nullptr;
  for (GtkWidget *row : rows ("Save States"))
    if (row_title (row) == "Slot 5")
      local = row;
  ASSERT_NE (local, nullptr);
  EXPECT_NE (
      std::string (adw_action_row_get_subtitle (ADW_ACTION_ROW (local))).find ("Not uploaded yet"),
      std::string::npos);
  EXPECT_STREQ (status_of (local), "Only on this computer");
  EXPECT_STREQ (gtk_widget_get_tooltip_text (local), state.c_str ()) << "the full path";
  EXPECT_EQ (load_button (local), nullptr);
  GtkPicture *thumbnail
      = oxli_test_find<GtkPicture> (local, [] (GtkWidget *w) { return GTK_IS_PICTURE (w); });
  ASSERT_NE (thumbnail, nullptr);
  ASSERT_TRUE (oxli_test_run_until ([&] {
    return gtk_picture_get_paintable (thumbnail) != nullptr;
  })) << "decoded in the background";
  GdkPaintable *paintable = gtk_picture_get_paintable (thumbnail);
  // The picture on disk is 320 pixels wide, so decoding it at full size would fail here.
  EXPECT_LE (gdk_paintable_get_intrinsic_width (paintable), 128) << "at the size shown";
}

TEST_F (GamePage, OpenInOxliOpensTheGamesWebAddress)
{
  // Stands in for the web browser and has to exist before the action runs, so that the address
  // reaches it.
  OxliTestBrowser browser ({ "x-scheme-handler/http" });
  start ();
  open (STARFALL);
  ASSERT_TRUE (gtk_widget_activate_action (GTK_WIDGET (page), "game.open-web", nullptr));
  ASSERT_TRUE (oxli_test_run_until ([&] { return !browser.opened ().empty (); }, 20000));
  std::string base = mock_oxli_get_url (server);
  // Trailing slashes are dropped so that the expected address has exactly one before "rom".
  while (!base.empty () && base.back () == '/')
    base.pop_back ();
  EXPECT_EQ (browser.opened (), base + "/rom/1");
}

/* A stand-in for mGBA on PATH that writes down its arguments and plays
 * for a moment. */
class StubEmulator
{
public:
  // Has to be made before the session starts and looks for emulators, as both tests that use it
  // do. Its folder goes in front of PATH, so this "mgba" is found before an installed one, and the
  // old entries stay because the script itself needs sleep.
  StubEmulator ()
  {
    record = dir.file ("arguments");
    // The arguments are written first and the script then stays alive for two seconds, which gives
    // the tests time to see the playing state.
    oxli_test_write_file (dir.file ("mgba"),
                          "#!/bin/sh\necho \"$@\" > '" + record + "'\nsleep 2\n");
    // Without the executable bit the script would not count as a program on PATH.
    g_chmod (dir.file ("mgba").c_str (), 0755);
    old_path = g_getenv ("PATH") != nullptr ? g_getenv ("PATH") : "/usr/bin:/bin";
    g_setenv ("PATH", (dir.path () + ":" + old_path).c_str (), TRUE);
  }
  // Runs when the test's body ends, before the fixture's TearDown(). PATH is put back before the
  // members are destroyed, so it no longer names the folder when dir goes.
  ~StubEmulator () { g_setenv ("PATH", old_path.c_str (), TRUE); }

  OxliTempDir dir;
  std::string record;
  std::string old_path;
};

TEST_F (GamePage, PlayDownloadsThenPlaysWithTheChosenEmulator)
{
  StubEmulator stub;
  start ([] (MockOxli *server) {
    // 13 is the length of "GBA GAME DATA" without its closing null byte.
    g_autoptr (GBytes) game = g_bytes_new_static ("GBA GAME DATA", 13);
    mock_oxli_set_rom_content (server, 6, game);
  });
  open (6); /* Pocket Tactics, a Game Boy Advance game */

  AdwComboRow *combo = oxli_test_find<AdwComboRow> (
      GTK_WIDGET (page), [] (GtkWidget *w) { return ADW_IS_COMBO_ROW (w); });
  ASSERT_TRUE (gtk_widget_get_visible (GTK_WIDGET (combo)));
  GListModel *items = adw_combo_row_get_model (combo);
  // G_MAXUINT stands for "not found", since 0 is a valid position in the list.
  guint standalone = G_MAXUINT;
  bool retroarch = false;
  for (guint i = 0; i < g_list_model_get_n_items (items); i++)
    {
      std::string item = gtk_string_list_get_string (GTK_STRING_LIST (items), i);
      // Compared as a whole, because the entry for RetroArch with its mGBA core must not be taken
      // for the standalone emulator.
      if (item == "mGBA — Installed")
        standalone = i;
      retroarch = retroarch || item.find ("RetroArch") != std::string::npos;
    }
  ASSERT_NE (standalone, G_MAXUINT) << "the stand-in on PATH";
  EXPECT_TRUE (retroarch) << "Debian's RetroArch with its mGBA core";
  adw_combo_row_set_selected (combo, standalone);

  GtkButton *play = oxli_test_find<GtkButton> (GTK_WIDGET (page), [] (GtkWidget *w) {
    return GTK_IS_BUTTON (w) && gtk_widget_has_css_class (w, "play-button");
  });
  AdwButtonContent *content = ADW_BUTTON_CONTENT (gtk_button_get_child (play));
  auto label = [&] { return std::string (adw_button_content_get_label (content)); };
  EXPECT_EQ (label (), "_Play");
  EXPECT_STREQ (adw_button_content_get_icon_name (content), "folder-download-symbolic");
  EXPECT_STREQ (gtk_widget_get_tooltip_text (GTK_WIDGET (play)),
                "Downloads the game, then plays it");

  g_signal_emit_by_name (play, "clicked");
  // Read straight after the click, with no main loop in between: the button has to turn into
  // "_Cancel" at once and stay sensitive so that it can be used.
  EXPECT_EQ (label (), "_Cancel");
  EXPECT_TRUE (gtk_widget_get_sensitive (GTK_WIDGET (play)));
  ASSERT_TRUE (oxli_test_run_until ([&] { return label () == "Playing"; }, 30000));
  EXPECT_FALSE (gtk_widget_get_sensitive (GTK_WIDGET (play)));
  ASSERT_TRUE (oxli_test_run_until ([&] { return label () == "_Play"; }, 30000))
      << "the game exited";
  std::string arguments = oxli_test_read_file (stub.record);
  EXPECT_NE (arguments.find ("Pocket Tactics"), std::string::npos) << arguments;
  EXPECT_STREQ (adw_button_content_get_icon_name (content), "media-playback-start-symbolic");
  EXPECT_EQ (gtk_widget_get_tooltip_text (GTK_WIDGET (play)), nullptr) << "installed now";
}

TEST_F (GamePage, APlayStartedHereGoesOnAfterThePageCloses)
{
  StubEmulator stub;
  start ([] (MockOxli *server) {
    g_autoptr (GBytes) game = g_bytes_new_static ("GBA GAME DATA", 13);
    mock_oxli_set_rom_content (server, 6, game);
  });
  g_settings_set_boolean (settings, "download-cores", FALSE);
  open (6);
  AdwComboRow *combo = oxli_test_find<AdwComboRow> (
      GTK_WIDGET (page), [] (GtkWidget *w) { return ADW_IS_COMBO_ROW (w); });
  GListModel *items = adw_combo_row_get_model (combo);
  for (guint i = 0; i < g_list_model_get_n_items (items); i++)
    if (g_str_equal (gtk_string_list_get_string (GTK_STRING_LIST (items), i), "mGBA — Installed"))
      adw_combo_row_set_selected (combo, i);
  GtkButton *play = oxli_test_find<GtkButton> (GTK_WIDGET (page), [] (GtkWidget *w) {
    return GTK_IS_BUTTON (w) && gtk_widget_has_css_class (w, "play-button");
  });
  g_signal_emit_by_name (play, "clicked");
  // Drops the page while the play it started is still under way, so nothing taken from the page,
  // such as play or combo, may be used below. From here on only the session can carry the download
  // and the game further.
  adw_window_set_content (ADW_WINDOW (window), nullptr);
  OxliRom *rom = oxli_session_find_rom (session, 6);
  // The start has to be seen first. During the download the game is not playing yet, so waiting
  // only for the end would succeed too early.
  ASSERT_TRUE (oxli_test_run_until ([&] { return oxli_session_is_playing (session, rom); }, 30000));
  ASSERT_TRUE (
      oxli_test_run_until ([&] { return !oxli_session_is_playing (session, rom); }, 30000));
  EXPECT_NE (oxli_test_read_file (stub.record).find ("Pocket Tactics"), std::string::npos);
}

TEST_F (GamePage, AnInstallThisPageDoesNotHoldCannotBeStartedTwice)
{
  start (nullptr, 32);
  open (STARFALL);
  OxliGamePage *first = page;
  // Keeps the first page alive independently of the window. TearDown() waits for the page to be
  // finalized, so this reference is released at the end of the test.
  g_object_ref (first);
  ASSERT_TRUE (gtk_widget_activate_action (GTK_WIDGET (first), "game.install", nullptr));
  OxliRom *rom = oxli_game_page_get_rom (first);
  // True right after the action, without running the main loop, so the second page is certain to
  // be made during the install.
  ASSERT_TRUE (oxli_session_is_installing (session, rom));

  /* A second page of the same game, as when the first one was left. */
  OxliGamePage *second = oxli_game_page_new (session, rom);
  // This page is never put into a window, so the test takes over its floating reference and has to
  // release it itself.
  g_object_ref_sink (second);
  GtkButton *play = oxli_test_find<GtkButton> (GTK_WIDGET (second), [] (GtkWidget *w) {
    return GTK_IS_BUTTON (w) && gtk_widget_has_css_class (w, "play-button");
  });
  AdwButtonContent *content = ADW_BUTTON_CONTENT (gtk_button_get_child (play));
  EXPECT_STREQ (adw_button_content_get_label (content), "_Cancel");
  // The label follows the session's state, but the download was started by the first page, so only
  // that one can cancel it.
  EXPECT_FALSE (gtk_widget_get_sensitive (GTK_WIDGET (play))) << "nothing here to cancel";
  ASSERT_TRUE (
      oxli_test_run_until ([&] { return !oxli_session_is_installing (session, rom); }, 60000));
  EXPECT_STREQ (adw_button_content_get_label (content), "_Play");
  g_object_unref (second);
  g_object_unref (first);
}

TEST_F (GamePage, CancellingTheDownloadLeavesNothingInstalled)
{
  start (nullptr, 32);
  open (STARFALL);
  GtkButton *play = oxli_test_find<GtkButton> (GTK_WIDGET (page), [] (GtkWidget *w) {
    return GTK_IS_BUTTON (w) && gtk_widget_has_css_class (w, "play-button");
  });
  // Play stays insensitive where nothing can run the game, and the click below would then have no
  // download to start.
  if (!gtk_widget_get_sensitive (GTK_WIDGET (play)))
    GTEST_SKIP () << "no emulator and no core to download for this machine";
  bool progressed = false;
  // With a swapped connection the user data comes first, so the handler can take just the flag and
  // ignore the signal's own arguments. The plus sign turns the lambda into the plain function
  // pointer that G_CALLBACK needs.
  gulong id = g_signal_connect_swapped (
      session, "install-progress", G_CALLBACK (+[] (bool *seen) { *seen = true; }), &progressed);
  g_signal_emit_by_name (play, "clicked");
  // Waiting for real progress makes sure that the cancelling hits a download in the middle and not
  // one that has yet to begin.
  ASSERT_TRUE (oxli_test_run_until ([&] { return progressed; }, 30000));
  // The handler writes to a local variable, so it is disconnected as soon as the flag has served.
  g_signal_handler_disconnect (session, id);
  AdwButtonContent *content = ADW_BUTTON_CONTENT (gtk_button_get_child (play));
  EXPECT_STREQ (adw_button_content_get_label (content), "_Cancel");
  // The same button, now labelled "_Cancel": the first click started the download and this one
  // stops it.
  g_signal_emit_by_name (play, "clicked");
  OxliRom *rom = oxli_game_page_get_rom (page);
  ASSERT_TRUE (
      oxli_test_run_until ([&] { return !oxli_session_is_installing (session, rom); }, 30000));
  // The outcome is not checked here, because the comparison that follows reports the label
  // actually found.
  oxli_test_run_until (
      [&] { return g_strcmp0 (adw_button_content_get_label (content), "_Play") == 0; });
  EXPECT_STREQ (adw_button_content_get_label (content), "_Play");
  EXPECT_EQ (oxli_session_get_installed (session, rom), nullptr);
  g_autofree char *folder
      = g_build_filename (oxli_test_home ().home.c_str (), "Games", "Oxli", "snes", nullptr);
  g_autoptr (GDir) dir = g_dir_open (folder, 0, nullptr);
  // A folder that was never created counts as empty too. GDir leaves out "." and "..", so any name
  // it returns would be a leftover of the download.
  EXPECT_EQ (dir != nullptr ? g_dir_read_name (dir) : nullptr, nullptr) << "nothing left behind";
}

} // namespace
