/* The big-picture game detail view and its actions with the real
 * application, session and demo catalogue: the texts, Play with a stand-in
 * emulator, Play With, removing a download, favourites and collections. */

#include "config.h"

#include <string>
#include <vector>

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "big-picture-fixture.h"
#include "bp-xinput.h"
#include "demo-server-process.h"
#include "oxli-bp-keyboard-private.h"
#include "oxli-test-desktop.h"
#include "oxli-test-display.h"
#include "oxli-test-screenshot.h"
#include "oxli-test-widgets.h"
#include "oxli-test.h"

namespace
{

// Registered during static initialisation, so the environment is set up before the first test
// runs. GoogleTest takes ownership of the object, so nothing here may delete it, and nothing reads
// the pointer.
[[maybe_unused]] auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop);

// These ids must match the demo server's catalogue. A stale one shows up in rom_of as a failure
// that prints the id.
constexpr gint64 pixel_knights = 2;
constexpr gint64 pocket_tactics = 6;
constexpr gint64 echoes_of_the_deep = 12; /* PlayStation, a 7z of a disc */
constexpr gint64 kart_kingdom = 15;       /* Nintendo 64: no emulator here */
constexpr gint64 glacier_peak = 16;

// Emits the gamepad object's own signal, so no controller is needed and the connected handlers
// have run by the time this returns. Work that a handler defers, such as a button's click, still
// has to be waited for.
void
navigate (BpHost &host, OxliNavAction action)
{
  g_signal_emit_by_name (host.gamepad, "navigate", static_cast<guint> (action));
}

// An unknown id is recorded as a failure but does not stop the test, and null goes back to the
// caller. Callers treat the result as borrowed and do not unref it.
OxliRom *
rom_of (BpHost &host, gint64 id)
{
  OxliRom *rom = oxli_session_find_rom (host.session, id);
  EXPECT_NE (rom, nullptr) << id;
  return rom;
}

// The tests read texts, visibility and focus right after this call, so they depend on the view
// being built by the time it returns. Opening a game while another one is shown is also done,
// without going back first.
void
open (BpHost &host, gint64 id)
{
  _oxli_big_picture_open_game (host.screen, rom_of (host, id), nullptr);
}

// Looks a button up by its "what" data and not by its label, because labels change with the game's
// state: "play" reads "Download and Play" or "Play". g_strcmp0 copes with widgets that carry no
// such data, and the result is null if no button matches.
GtkWidget *
button (BpHost &host, const char *what)
{
  return oxli_test_find_widget (host.screen->detail, [&] (GtkWidget *w) {
    return g_strcmp0 (static_cast<const char *> (g_object_get_data (G_OBJECT (w), "what")), what)
           == 0;
  });
}

// A missing button gives an empty string, so conditions that poll the label simply stay false. The
// button's child has to be an AdwButtonContent.
std::string
label (BpHost &host, const char *what)
{
  GtkWidget *widget = button (host, what);
  if (widget == nullptr)
    return "";
  auto *content = ADW_BUTTON_CONTENT (gtk_button_get_child (GTK_BUTTON (widget)));
  return adw_button_content_get_label (content);
}

// Emits "clicked" on the widget itself, so neither focus nor visibility matters; a test that cares
// whether the button shows must check that separately. A failed ASSERT leaves just this function,
// and the calling test goes on.
void
press (BpHost &host, const char *what)
{
  GtkWidget *widget = button (host, what);
  ASSERT_NE (widget, nullptr) << what;
  g_signal_emit_by_name (widget, "clicked");
}

std::string
detail_text (BpHost &host)
{
  return oxli_test_visible_text (host.screen->detail);
}

// An empty part is found in any text, so an expected string that is empty by accident would pass.
bool
has (const std::string &text, const std::string &part)
{
  return text.find (part) != std::string::npos;
}

// Runs the main loop until the message is part of the toast text, because many toasts follow a
// download or an answer from the server. Where a toast must appear at once, the tests read
// bp_toasts directly instead.
bool
toasted (BpHost &host, const std::string &message)
{
  return oxli_test_run_until ([&] { return has (bp_toasts (host.screen), message); }, 30000);
}

// Picks the items by style class, which leaves the menu's title out. The pointers are borrowed
// from the open menu, so they must not be used once it has closed.
std::vector<GtkWidget *>
menu_items (BpHost &host)
{
  return oxli_test_find_widgets (_oxli_big_picture_get_presented (host.screen), [] (GtkWidget *w) {
    return gtk_widget_has_css_class (w, "bp-menu-item");
  });
}

/* The open menu as the user reads it: its texts, then "label ✓" per item
 * for the ticked ones. */
std::string
menu_text (BpHost &host)
{
  // Two plain items give "Keep It|Remove Download", and a ticked one reads "Fast ✓". The order is
  // that of the menu, so comparing the whole string also checks that nothing else is offered.
  std::string text;
  for (GtkWidget *item : menu_items (host))
    {
      // The tick is recognised by its icon name, so another icon in an item does not count as one.
      GtkWidget *tick = oxli_test_find_widget (item, [] (GtkWidget *w) {
        return GTK_IS_IMAGE (w)
               && g_strcmp0 (gtk_image_get_icon_name (GTK_IMAGE (w)), "object-select-symbolic")
                      == 0;
      });
      std::string line = oxli_test_visible_text (item);
      // Trailing newlines from the visible text are cut, or they would stand between the label and
      // the bar or the tick and break the exact comparisons.
      while (!line.empty () && line.back () == '\n')
        line.pop_back ();
      text += (text.empty () ? "" : "|") + line + (tick != nullptr ? " ✓" : "");
    }
  return text;
}

// With nothing presented the title is empty, so it can be polled while a menu is still to open.
// Otherwise the first child must be a label, which holds for the menus these tests open.
std::string
menu_title (BpHost &host)
{
  GtkWidget *menu = _oxli_big_picture_get_presented (host.screen);
  return menu != nullptr ? gtk_label_get_text (GTK_LABEL (gtk_widget_get_first_child (menu))) : "";
}

// Clicks the first item whose text contains the label, so a label that is also part of an earlier
// item would pick that one. If none matches, the failure lists what the menu did offer.
void
choose (BpHost &host, const std::string &item_label)
{
  for (GtkWidget *item : menu_items (host))
    if (has (oxli_test_visible_text (item), item_label))
      {
        // The loop must end after the click: the handler can close the menu, and the remaining
        // pointers in the list may then be dead.
        g_signal_emit_by_name (item, "clicked");
        return;
      }
  ADD_FAILURE () << "no item " << item_label << " in " << menu_text (host);
}

/* Types @text on the open on-screen keyboard and finishes it with MENU. */
void
type_name (BpHost &host, const char *text)
{
  GtkWidget *keyboard = _oxli_big_picture_get_presented (host.screen);
  ASSERT_TRUE (keyboard != nullptr && oxli_bp_keyboard_is (keyboard));
  // Setting the text replaces whatever the entry held, so renaming does not append to the old
  // name.
  gtk_editable_set_text (GTK_EDITABLE (_oxli_bp_keyboard_get_entry (keyboard)), text);
  navigate (host, OXLI_NAV_MENU);
}

// Returns the first collection with this name, or null. The reference from g_list_model_get_item
// is dropped on return, so the pointer is good just as long as the list holds the collection; use
// it at once and look it up again after a change.
OxliCollection *
collection_named (BpHost &host, const char *name)
{
  GListModel *list = oxli_session_get_collections (host.session);
  for (guint i = 0; i < g_list_model_get_n_items (list); i++)
    {
      g_autoptr (OxliCollection) collection = OXLI_COLLECTION (g_list_model_get_item (list, i));
      if (g_strcmp0 (oxli_collection_get_name (collection), name) == 0)
        return collection; /* the list keeps it */
    }
  return nullptr;
}

/* The tile of the Collections shelf for @name ("New Collection" for the
 * first one). */
GtkWidget *
collection_tile (BpHost &host, const char *name)
{
  // Searches the first shelf alone. While the page has no shelves the answer is null, which lets a
  // caller poll until the tile is there.
  ShelfPage &page = host.screen->pages[TAB_COLLECTIONS];
  if (page.shelves->len == 0)
    return nullptr;
  auto *shelf = static_cast<Shelf *> (page.shelves->pdata[0]);
  for (guint i = 0; i < shelf->tiles->len; i++)
    {
      auto *tile = GTK_WIDGET (shelf->tiles->pdata[i]);
      // A tile without a collection attached is the one that makes a new collection, and it
      // answers to "New Collection" and to no other name.
      auto *collection
          = static_cast<OxliCollection *> (g_object_get_data (G_OBJECT (tile), "collection"));
      if (collection != nullptr ? g_strcmp0 (oxli_collection_get_name (collection), name) == 0
                                : g_strcmp0 (name, "New Collection") == 0)
        return tile;
    }
  return nullptr;
}

void
wait_ready (BpHost &host)
{
  ASSERT_TRUE (oxli_test_run_until ([&] { return oxli_big_picture_is_ready (host.screen); }));
}

/* A stand-in for DuckStation on PATH: it writes down its arguments and
 * plays until told to quit; a broken one cannot be started at all. */
class StubDuckStation
{
public:
  // Tests create the stub before the server and before run, so PATH is already changed when the
  // application under test starts, and is restored after that has ended.
  explicit StubDuckStation (bool broken = false)
  {
    record = dir.file ("arguments");
    quit = dir.file ("quit");
    // The script writes its arguments to the record, then checks for the quit file every 0.1
    // seconds. The game thus counts as running until the test creates that file, however slow the
    // machine is. The single quotes keep paths with spaces whole.
    std::string plays = "#!/bin/sh\necho \"$@\" > '" + record + "'\nwhile [ ! -e '" + quit
                        + "' ]; do sleep 0.1; done\n";
    // The broken stub is still an executable file on PATH, so it is found like a working one. It
    // fails when it is started, since the interpreter in its first line does not exist.
    oxli_test_write_file (dir.file ("duckstation-qt"), broken ? "#!/nonexistent/sh\n" : plays);
    g_chmod (dir.file ("duckstation-qt").c_str (), 0755);
    // PATH is copied into a string first, because the pointer from g_getenv may become invalid
    // once the environment is changed.
    old_path = g_getenv ("PATH") != nullptr ? g_getenv ("PATH") : "/usr/bin:/bin";
    // The stub's directory goes in front, so it wins over a DuckStation that is installed on the
    // machine.
    g_setenv ("PATH", (dir.path () + ":" + old_path).c_str (), TRUE);
  }
  ~StubDuckStation ()
  {
    // Asks a script that is still waiting to end, which matters when a failed assertion made the
    // test leave early.
    oxli_test_write_file (quit, "");
    g_setenv ("PATH", old_path.c_str (), TRUE);
  }

  OxliTempDir dir;
  std::string record;
  std::string quit;
  std::string old_path;
};

class BpDetail : public testing::Test
{
protected:
  void SetUp () override { OXLI_TEST_REQUIRE_DISPLAY (); }
  // Runs one test body against a fresh host once the screen is ready. An empty address means there
  // is no server to talk to, so the body is not run at all.
  void run (OxliDemoServerProcess &server, const std::function<void (BpHost &)> &body)
  {
    ASSERT_FALSE (server.base_url ().empty ());
    bp_run (server.base_url (), 1920, 1080, [&] (BpHost &host) {
      GSettings *settings = oxli_session_get_settings (host.session);
      // Set before the wait, so that the screen the body gets has settled with this value. It is
      // not reset below, because each run sets it again.
      g_settings_set_boolean (settings, "show-recommendations", FALSE);
      wait_ready (host);
      body (host);
      // Tests change both keys, and the values would otherwise reach the next test. An ASSERT that
      // fails in the body returns from that lambda alone, so these lines still run.
      g_settings_reset (settings, "download-cores");
      g_settings_reset (settings, "preferred-emulators");
    });
  }
};

} // namespace

TEST_F (BpDetail, FactsAndPlayTime)
{
  // The time is cut to whole minutes: 3725 seconds are 1 hour (3600), 2 minutes (120) and 5
  // seconds that are dropped. 59 seconds make no whole minute, so no time is shown. Each row uses
  // another game, so the rows do not add up.
  struct Case
  {
    gint64 rom;
    gint64 seconds;
    const char *facts;
    const char *play_time; /* nullptr: none shown */
    const char *why;
  } cases[] = {
    { pocket_tactics, 59, "Game Boy Advance · USA", nullptr, "under a minute shows no time" },
    { echoes_of_the_deep, 60, "PlayStation · USA", "1 min on this computer", "a whole minute" },
    { glacier_peak, 3725, "Nintendo 64 · USA", "1 h 2 min on this computer",
      "hours, then the minutes left" },
  };
  OxliDemoServerProcess server;
  run (server, [&] (BpHost &host) {
    OxliSyncStore *store = oxli_session_get_store (host.session);
    for (const Case &c : cases)
      {
        // The play has to be recorded before the view opens, since the text is read straight after
        // opening.
        oxli_sync_store_record_play (store, c.rom, g_get_real_time (), c.seconds);
        open (host, c.rom);
        std::string text = detail_text (host);
        EXPECT_TRUE (has (text, c.facts)) << c.why << ": " << text;
        EXPECT_TRUE (has (text, oxli_rom_get_name (rom_of (host, c.rom)))) << c.why;
        // The separator in front proves that the time joins the line of facts. The opposite check
        // looks for the ending shared by all play times, so it would catch a wrong one as well.
        if (c.play_time != nullptr)
          EXPECT_TRUE (has (text, std::string (" · ") + c.play_time)) << c.why << ": " << text;
        else
          EXPECT_FALSE (has (text, "on this computer")) << c.why << ": " << text;
      }
  });
}

TEST_F (BpDetail, TileOpensTheViewAndBackReturnsToIt)
{
  OxliDemoServerProcess server;
  run (server, [&] (BpHost &host) {
    _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, FALSE);
    ShelfPage &library = host.screen->pages[TAB_LIBRARY];
    // The position must be that of Pixel Knights; the id check after opening catches a catalogue
    // whose order has changed.
    _oxli_big_picture_page_focus (host.screen, &library, 0, 1);
    GtkWidget *tile = bp_focus (host);
    ASSERT_NE (tile, nullptr);
    navigate (host, OXLI_NAV_ACCEPT);
    /* A button activated from the keyboard clicks a moment later. */
    ASSERT_TRUE (
        oxli_test_run_until ([&] { return _oxli_big_picture_detail_showing (host.screen); }));
    EXPECT_EQ (oxli_rom_get_id (host.screen->detail_rom), pixel_knights);
    EXPECT_EQ (bp_focus (host), host.screen->detail_play) << "Play has the focus";
    EXPECT_EQ (label (host, "play"), "Download and Play");
    EXPECT_FALSE (gtk_widget_get_visible (button (host, "remove"))) << "nothing to remove";
    EXPECT_EQ (bp_hints (host.screen), "Enter Select · F Favourite · C Collections · Esc Back");
    /* Every button has a name for a screen reader. */
    for (const char *what : { "play", "favorite", "collections", "saves", "emulator" })
      {
        // The accessible name must equal the visible label. The check returns null on a match and
        // otherwise a newly allocated string, hence the autofree. "remove" is not in the list
        // because it is hidden for a game that is not installed.
        std::string name = label (host, what);
        g_autofree char *wrong = gtk_test_accessible_check_property (
            GTK_ACCESSIBLE (button (host, what)), GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str ());
        EXPECT_EQ (wrong, nullptr) << what << ": " << wrong;
      }
    navigate (host, OXLI_NAV_BACK);
    EXPECT_FALSE (_oxli_big_picture_detail_showing (host.screen));
    EXPECT_EQ (host.screen->detail_rom, nullptr);
    // This compares widgets, not games, so it also fails if the shelf was rebuilt with a new tile
    // for the same game.
    EXPECT_EQ (bp_focus (host), tile) << "back on the tile it came from";
  });
}

TEST_F (BpDetail, DownloadAndPlayThenRemove)
{
  StubDuckStation stub;
  OxliDemoServerProcess server;
  run (server, [&] (BpHost &host) {
    OxliRom *rom = rom_of (host, echoes_of_the_deep);
    open (host, echoes_of_the_deep);
    EXPECT_EQ (label (host, "emulator"), "Play With DuckStation");
    press (host, "play");
    EXPECT_TRUE (toasted (host, "Downloading Echoes of the Deep…"));
    EXPECT_TRUE (gtk_widget_get_visible (host.screen->detail_progress));
    EXPECT_STREQ (gtk_label_get_text (GTK_LABEL (host.screen->detail_progress_label)),
                  "Starting download…");

    ASSERT_TRUE (
        oxli_test_run_until ([&] { return oxli_session_is_playing (host.session, rom); }, 30000));
    EXPECT_EQ (label (host, "play"), "Play") << "the finished download rebuilt the view";
    EXPECT_TRUE (gtk_widget_get_visible (button (host, "remove")));
    EXPECT_EQ (label (host, "remove"), "Remove Download");
    EXPECT_FALSE (gtk_widget_get_visible (host.screen->detail_progress));
    EXPECT_TRUE (has (oxli_test_read_file (stub.record), "Echoes of the Deep"));

    // The stub is still waiting for its quit file here, so this second press is certain to meet a
    // running game.
    press (host, "play");
    EXPECT_TRUE (toasted (host, "This game is already running"));
    EXPECT_FALSE (has (bp_toasts (host.screen), "Starting Echoes of the Deep…"))
        << "refused before any request";

    // Creating the file ends the script's loop. The removal below starts once the session has
    // noticed the exit.
    oxli_test_write_file (stub.quit, "");
    ASSERT_TRUE (
        oxli_test_run_until ([&] { return !oxli_session_is_playing (host.session, rom); }, 30000));
    press (host, "remove");
    EXPECT_EQ (menu_title (host), "Remove the Download?");
    // Exact text: the choice that changes nothing comes first, and the menu has no other items.
    EXPECT_EQ (menu_text (host), "Keep It|Remove Download");
    choose (host, "Keep It");
    EXPECT_NE (oxli_session_get_installed (host.session, rom), nullptr) << "kept";
    press (host, "remove");
    choose (host, "Remove Download");
    EXPECT_TRUE (toasted (host, "Download removed. Your saves are kept."));
    EXPECT_EQ (oxli_session_get_installed (host.session, rom), nullptr);
    EXPECT_EQ (label (host, "play"), "Download and Play");
    EXPECT_FALSE (gtk_widget_get_visible (button (host, "remove")));
  });
}

TEST_F (BpDetail, AFailedLaunchAfterTheDownloadStillReadsPlay)
{
  StubDuckStation broken (true);
  OxliDemoServerProcess server;
  run (server, [&] (BpHost &host) {
    open (host, echoes_of_the_deep);
    press (host, "play");
    // Both conditions are needed: the label shows that the game is installed, and the hidden bar
    // that the view no longer reports a download.
    ASSERT_TRUE (oxli_test_run_until (
        [&] {
          return label (host, "play") == "Play"
                 && !gtk_widget_get_visible (host.screen->detail_progress);
        },
        30000))
        << label (host, "play");
    EXPECT_TRUE (gtk_widget_get_visible (button (host, "remove")));
    // Declared outside the lambda so that the failure message can print the last toasts seen.
    std::string toasts;
    EXPECT_TRUE (oxli_test_run_until ([&] {
      toasts = bp_toasts (host.screen);
      // The wording of the launch error is left open. The download's toast is cut out, and
      // anything left besides newlines must be the error; with the download's toast alone nothing
      // is left and the wait goes on.
      std::string others = toasts;
      std::string download = "Downloading Echoes of the Deep…";
      if (size_t at = others.find (download); at != std::string::npos)
        others.erase (at, download.size ());
      return others.find_first_not_of ('\n') != std::string::npos;
    })) << "the launch's error follows the download's toast: "
        << toasts;
    press (host, "remove");
    choose (host, "Remove Download");
    EXPECT_EQ (oxli_session_get_installed (host.session, rom_of (host, echoes_of_the_deep)),
               nullptr);
  });
}

TEST_F (BpDetail, KeysAndThePadReachTheActions)
{
  // Each step starts where the one before it ended, so the order matters: Escape has to return to
  // "collections" because Return was pressed there. While the menu is open, the focus inside it is
  // not checked.
  struct Step
  {
    guint key;
    OxliNavAction action;
    const char *focus; /* the button that has the focus after it, or nullptr */
    const char *menu;  /* the open menu's title, or nullptr */
    const char *why;
  } steps[] = {
    { GDK_KEY_Down, OXLI_NAV_DOWN, "favorite", nullptr, "down from Play to the actions" },
    { GDK_KEY_Right, OXLI_NAV_RIGHT, "collections", nullptr, "along the row" },
    { GDK_KEY_Return, OXLI_NAV_ACCEPT, nullptr, "Collections", "the focused action runs" },
    { GDK_KEY_Escape, OXLI_NAV_BACK, "collections", nullptr, "back to the button" },
    { GDK_KEY_Up, OXLI_NAV_UP, "play", nullptr, "up to Play" },
  };
  OxliDemoServerProcess server;
  run (server, [&] (BpHost &host) {
    for (bool keys : { true, false })
      {
        // Opening the game again puts the focus back on Play, where the first step expects it, for
        // both the keys and the pad.
        open (host, pixel_knights);
        /* Directions follow where the buttons are drawn. */
        oxli_test_wait_until_drawn (GTK_WIDGET (host.window));
        for (const Step &step : steps)
          {
            if (keys)
              {
                bp_x_key (step.key);
                bp_x_settle ();
              }
            else
              navigate (host, step.action);
            std::string why = std::string (keys ? "keys: " : "pad: ") + step.why;
            /* A button activated from the keyboard clicks a moment later. */
            EXPECT_TRUE (oxli_test_run_until ([&] {
              // A step without a menu waits until nothing is presented. For the directions that is
              // true already, so the wait matters for Return and Escape.
              return step.menu != nullptr
                         ? menu_title (host) == step.menu
                         : _oxli_big_picture_get_presented (host.screen) == nullptr;
            })) << why;
            if (step.focus != nullptr)
              {
                GtkWidget *focus = bp_focus (host);
                // With no focus, or a focused widget without "what" data, this is null, and
                // EXPECT_STREQ reports a mismatch instead of crashing.
                auto *what
                    = focus != nullptr
                          ? static_cast<const char *> (g_object_get_data (G_OBJECT (focus), "what"))
                          : nullptr;
                EXPECT_STREQ (what, step.focus) << why;
              }
          }
      }
  });
}

TEST_F (BpDetail, InstallAndCoreNewsOfTheShownGame)
{
  // The rows share one open view, so the other game's row must come first: the bar is still hidden
  // then, and stays so. Fractions are brought into the range 0 to 1, so -1 gives 0 and 1.5 gives
  // 1.
  struct Case
  {
    gint64 rom;
    double fraction;
    bool shown;       /* the bar and its label show */
    double bar;       /* the bar's fraction then */
    const char *text; /* the label then */
    const char *why;
  } cases[] = {
    { glacier_peak, 0.5, false, 0, nullptr, "another game's download is not this view's" },
    { pocket_tactics, -1, true, 0, "Downloading…", "an unknown size shows an empty bar" },
    { pocket_tactics, 0.25, true, 0.25, nullptr, "the share done" },
    { pocket_tactics, 1.5, true, 1, "Finishing…", "clamped to a full bar" },
  };
  OxliDemoServerProcess server;
  run (server, [&] (BpHost &host) {
    open (host, pocket_tactics);
    for (const Case &c : cases)
      {
        // The signal is emitted by hand, so no download runs and the values are exact.
        g_signal_emit_by_name (host.session, "install-progress", rom_of (host, c.rom),
                               static_cast<guint> (OXLI_INSTALL_DOWNLOADING), c.fraction);
        EXPECT_EQ (gtk_widget_get_visible (host.screen->detail_progress), c.shown) << c.why;
        EXPECT_EQ (gtk_widget_get_visible (host.screen->detail_progress_label), c.shown) << c.why;
        if (!c.shown)
          continue;
        EXPECT_DOUBLE_EQ (
            gtk_progress_bar_get_fraction (GTK_PROGRESS_BAR (host.screen->detail_progress)), c.bar)
            << c.why;
        if (c.text != nullptr)
          {
            EXPECT_STREQ (gtk_label_get_text (GTK_LABEL (host.screen->detail_progress_label)),
                          c.text)
                << c.why;
          }
      }

    g_signal_emit_by_name (host.session, "core-installing", rom_of (host, pocket_tactics), "mGBA");
    EXPECT_TRUE (has (bp_toasts (host.screen), "Getting the mGBA core for RetroArch…"));
    // The reference keeps the old button alive through the rebuild. Having lost its parent proves
    // that it was replaced; without the reference the pointer could not be examined afterwards.
    g_autoptr (GtkWidget) old_play = GTK_WIDGET (g_object_ref (host.screen->detail_play));
    // A null core name means that fetching the core has ended.
    g_signal_emit_by_name (host.session, "core-installing", rom_of (host, pocket_tactics), nullptr);
    EXPECT_EQ (gtk_widget_get_parent (old_play), nullptr) << "the ended download rebuilt the view";
    EXPECT_FALSE (gtk_widget_get_visible (host.screen->detail_progress));
  });
}

TEST_F (BpDetail, PlayWith)
{
  struct Case
  {
    gint64 rom;
    gboolean download_cores;
    const char *button; /* its label starts with this */
    const char *why;
  } cases[] = {
    { pocket_tactics, TRUE, "Play With ", "Debian's RetroArch has mGBA" },
    { kart_kingdom, TRUE, "Play Gets ", "no emulator, but Play gets a core" },
    { kart_kingdom, FALSE, "No Emulator", "nothing found and no downloads" },
  };
  OxliDemoServerProcess server;
  run (server, [&] (BpHost &host) {
    GSettings *settings = oxli_session_get_settings (host.session);
    for (const Case &c : cases)
      {
        // The setting is changed before opening, because the label is read as soon as the view is
        // open. The last row leaves downloads off, so the menu below is tested without them.
        g_settings_set_boolean (settings, "download-cores", c.download_cores);
        open (host, c.rom);
        // rfind with position 0 can match at the very start alone, so this is a test for a prefix.
        EXPECT_EQ (label (host, "emulator").rfind (c.button, 0), 0u)
            << c.why << ": " << label (host, "emulator");
      }

    open (host, pocket_tactics);
    press (host, "emulator");
    EXPECT_EQ (menu_title (host), "Play With");
    std::string menu = menu_text (host);
    EXPECT_TRUE (has (menu, "mGBA")) << menu;
    EXPECT_TRUE (has (menu, "RetroArch")) << menu;
    EXPECT_TRUE (has (menu, " ✓")) << "the emulator Play uses is ticked: " << menu;
    choose (host, "mGBA");
    EXPECT_EQ (_oxli_big_picture_get_presented (host.screen), nullptr);
    g_autoptr (GVariant) preferred = g_settings_get_value (settings, "preferred-emulators");
    // Looks just for a string under the platform's key "gba", without fixing which emulator id is
    // stored.
    EXPECT_TRUE (g_variant_lookup (preferred, "gba", "&s", nullptr)) << "kept for the platform";
    // The button is read from the screen again, since a rebuild replaces the one from before.
    EXPECT_EQ (bp_focus (host), host.screen->detail_play) << "the view was built again";
  });
}

TEST_F (BpDetail, FavouriteFollowsTheServer)
{
  OxliDemoServerProcess server;
  run (server, [&] (BpHost &host) {
    open (host, pixel_knights);
    EXPECT_EQ (label (host, "favorite"), "Favourite");
    press (host, "favorite");
    EXPECT_TRUE (has (bp_toasts (host.screen), "Added to Favourites"));
    // The toast is there right after the press, but the label is waited for, as it changes later.
    // It names what the next press will do, so a favourite reads "Unfavourite".
    ASSERT_TRUE (
        oxli_test_run_until ([&] { return label (host, "favorite") == "Unfavourite"; }, 30000));
    EXPECT_TRUE (oxli_session_is_favorite (host.session, rom_of (host, pixel_knights)));
    EXPECT_TRUE (has (bp_hints (host.screen), "F Unfavourite"));

    // The pad's option action must do the same as pressing the button.
    navigate (host, OXLI_NAV_OPTION);
    EXPECT_TRUE (toasted (host, "Removed from Favourites"));
    ASSERT_TRUE (
        oxli_test_run_until ([&] { return label (host, "favorite") == "Favourite"; }, 30000));
    // "F Unfavourite" does not contain "F Favourite", so the search tells the two hints apart.
    EXPECT_TRUE (has (bp_hints (host.screen), "F Favourite"));
  });
}

TEST_F (BpDetail, Collections)
{
  OxliDemoServerProcess server;
  run (server, [&] (BpHost &host) {
    _oxli_big_picture_set_tab (host.screen, TAB_COLLECTIONS, TRUE);
    GtkWidget *add = collection_tile (host, "New Collection");
    ASSERT_NE (add, nullptr);
    g_signal_emit_by_name (add, "clicked");
    type_name (host, "  Racing ");
    EXPECT_EQ (_oxli_big_picture_get_presented (host.screen), nullptr);
    EXPECT_TRUE (toasted (host, "Made Racing")) << "trimmed";
    ASSERT_NE (collection_named (host, "Racing"), nullptr);

    /* From a game: a new collection that the game goes into. */
    open (host, glacier_peak);
    press (host, "collections");
    EXPECT_EQ (menu_title (host), "Collections");
    std::string menu = menu_text (host);
    EXPECT_TRUE (has (menu, "Racing")) << menu;
    EXPECT_FALSE (has (menu, "Never Played")) << "a smart collection is not offered: " << menu;
    // Takes the last item: in "Racing|New Collection…" the bar is at 6 and the rest starts at 7.
    // With a single item rfind gives npos, and adding 1 wraps to 0, which yields the whole text.
    EXPECT_EQ (menu.substr (menu.rfind ('|') + 1), "New Collection…");
    choose (host, "New Collection…");
    type_name (host, "Fast");
    EXPECT_TRUE (toasted (host, "Added to Fast"));
    OxliCollection *fast = collection_named (host, "Fast");
    ASSERT_NE (fast, nullptr);
    EXPECT_TRUE (oxli_collection_contains (fast, glacier_peak));
    press (host, "collections");
    EXPECT_TRUE (has (menu_text (host), "Fast ✓")) << menu_text (host);
    // Choosing a ticked collection takes the game out again, while choosing a new one put it in.
    choose (host, "Fast");
    EXPECT_TRUE (toasted (host, "Removed from Fast"));
    // Leaves the detail view, as the next steps work on the tiles of the Collections shelf.
    navigate (host, OXLI_NAV_BACK);

    /* A name of spaces changes nothing. */
    ASSERT_TRUE (oxli_test_run_until ([&] {
      return oxli_big_picture_is_ready (host.screen) && collection_tile (host, "Racing");
    }));
    // Tiles are looked up anew for each click, because a change to the collections can rebuild the
    // shelf and leave an older pointer dead.
    g_signal_emit_by_name (collection_tile (host, "Racing"), "clicked");
    EXPECT_EQ (menu_title (host), "Racing");
    EXPECT_EQ (menu_text (host), "Rename…|Delete…") << "no games to show";
    choose (host, "Rename…");
    // Trimming leaves nothing of this name, so the keyboard closes and the tile is still found as
    // "Racing" below.
    type_name (host, "   ");
    EXPECT_EQ (_oxli_big_picture_get_presented (host.screen), nullptr);

    g_signal_emit_by_name (collection_tile (host, "Racing"), "clicked");
    choose (host, "Delete…");
    EXPECT_EQ (menu_title (host), "Delete “Racing”?");
    choose (host, "Delete Collection");
    ASSERT_TRUE (
        oxli_test_run_until ([&] { return collection_named (host, "Racing") == nullptr; }, 30000));
    EXPECT_EQ (collection_named (host, "   "), nullptr) << "the blank rename never went out";

    /* The demo's smart collection can only be shown. */
    ASSERT_TRUE (oxli_test_run_until ([&] { return oxli_big_picture_is_ready (host.screen); }));
    g_signal_emit_by_name (collection_tile (host, "Never Played"), "clicked");
    EXPECT_EQ (menu_text (host), "Show Games");
    choose (host, "Show Games");
    Shelf *shown = _oxli_big_picture_tile_shelf (bp_focus (host));
    ASSERT_NE (shown, nullptr);
    // The focus must have moved to a tile on the shelf of the collection's games, and the prefix
    // of that shelf's key shows that it belongs to a smart collection.
    EXPECT_EQ (std::string (shown->key).rfind ("collection-games:smart-", 0), 0u) << shown->key;
  });
}

TEST_F (BpDetail, CollectionsTheServerForbids)
{
  // The variable goes to the demo server, so the refusal comes from there and the application has
  // to cope with it.
  OxliDemoServerProcess server ({ { "DEMO_NO_COLLECTIONS", "1" } });
  run (server, [&] (BpHost &host) {
    open (host, glacier_peak);
    // The pad's secondary action opens the same menu as the Collections button.
    navigate (host, OXLI_NAV_SECONDARY);
    EXPECT_EQ (menu_text (host), "New Collection…") << "no collection to offer";
    choose (host, "New Collection…");
    type_name (host, "Fast");
    std::string toasts;
    // The error's wording is not fixed here: any toast ends the wait, and the check after it rules
    // out the one that reports success.
    ASSERT_TRUE (oxli_test_run_until (
        [&] {
          toasts = bp_toasts (host.screen);
          return !toasts.empty ();
        },
        30000));
    EXPECT_FALSE (has (toasts, "Added to")) << toasts;
    EXPECT_EQ (collection_named (host, "Fast"), nullptr);
  });
}

/* Pictures for review, in screenshots/big-picture/. */
TEST_F (BpDetail, Screenshots)
{
  OxliDemoServerProcess server;
  run (server, [&] (BpHost &host) {
    // Shows the focus ring although no key has been pressed, so the pictures reveal which button
    // has the focus.
    gtk_window_set_focus_visible (host.window, TRUE);
    OxliRom *echoes = rom_of (host, echoes_of_the_deep);
    g_autoptr (GAsyncResult) result = nullptr;
    // Installs through the session and not through Play, so no emulator is started. The callback
    // stores the result, and the loop below waits until it is set.
    oxli_session_install_async (host.session, echoes, nullptr, oxli_test_keep_result, &result);
    ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }, 30000));
    ASSERT_TRUE (oxli_session_install_finish (host.session, result, nullptr));
    // Recorded before the view opens, so that the picture includes a play time: 3725 seconds read
    // as "1 h 2 min".
    oxli_sync_store_record_play (oxli_session_get_store (host.session), echoes_of_the_deep,
                                 g_get_real_time (), 3725);
    open (host, echoes_of_the_deep);
    bp_shoot (host, "detail-installed");
    press (host, "remove");
    bp_shoot (host, "detail-remove");
    // Closes the menu and returns to the detail view, so that the next one opens from there.
    navigate (host, OXLI_NAV_BACK);
    press (host, "collections");
    bp_shoot (host, "detail-collections");
    navigate (host, OXLI_NAV_BACK);

    open (host, pocket_tactics);
    bp_shoot (host, "detail-not-installed");
    press (host, "emulator");
    bp_shoot (host, "detail-play-with");
  });
}
