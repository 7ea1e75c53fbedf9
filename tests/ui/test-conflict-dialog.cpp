/* The conflict dialog against a real session and the demo catalogue in
 * this process: cards, suggestions, the three choices on disk, in the
 * backups and on the server, and closing itself. */

#include "config.h"

#include <glib/gstdio.h>
#include <utime.h>

#include "game-fixture.h"
#include "oxli-conflict-dialog.h"
#include "oxli-test-desktop.h"
#include "oxli-test-screenshot.h"

namespace
{

// Each test starts the session, writes a local save that differs from the server's, and syncs,
// after which the dialog has a card to show for that game. The dialog is then presented over the
// window and driven by emitting "clicked" on its buttons. Cards are found by their "conflict-card"
// object data and buttons by their label, so the tests depend on both. The weak pointer in the
// fixture tells whether the dialog still exists, which is how a test sees that it closed or
// stayed. Tests that loop over start() call TearDown() at the end of each case.
[[maybe_unused]] auto *const desktop
    = testing::AddGlobalTestEnvironment (new OxliTestDesktop (false));

class ConflictDialog : public GameTest
{
protected:
  /* Starfall Odyssey's save differs here and on the server. */
  void make_conflict (gint64 age_seconds = 0)
  {
    // This text is exactly 20 bytes long, and CardTellsWhichSideIsNewer looks for "20 bytes" on
    // the card, so the two must change together.
    oxli_test_write_file (save_path (STARFALL_SAVE), "this computer's save");
    if (age_seconds > 0)
      {
        GStatBuf st;
        ASSERT_EQ (g_stat (save_path (STARFALL_SAVE).c_str (), &st), 0);
        // The fields are access time, then modification time. The first is kept and only the
        // second moves back, before sync() below meets the file.
        struct utimbuf times = { st.st_atime, time (nullptr) - age_seconds };
        ASSERT_EQ (g_utime (save_path (STARFALL_SAVE).c_str (), &times), 0);
      }
    ASSERT_TRUE (sync ());
  }

  // Presents the window on first use and returns once the dialog is mapped, so callers can inspect
  // its widgets at once. A rom_id of 0 asks for the conflicts of every game.
  OxliConflictDialog *open (gint64 rom_id)
  {
    if (window == nullptr)
      present_window ();
    OxliConflictDialog *dialog = oxli_conflict_dialog_new (session, rom_id);
    // GObject sets shown to null when the dialog is finalized. Each dialog opened registers this
    // same address, so an earlier one should be gone before the next is opened, or its end would
    // clear the pointer to the newer one.
    g_object_add_weak_pointer (G_OBJECT (dialog), reinterpret_cast<gpointer *> (&shown));
    shown = dialog;
    adw_dialog_present (ADW_DIALOG (dialog), GTK_WIDGET (window));
    EXPECT_TRUE (oxli_test_run_until ([&] { return gtk_widget_get_mapped (GTK_WIDGET (dialog)); }));
    return dialog;
  }

  // Searches afresh on each call, so tests call it again after a choice instead of keeping widgets
  // that the dialog may have removed.
  static std::vector<GtkWidget *> cards (OxliConflictDialog *dialog)
  {
    return oxli_test_find_widgets (GTK_WIDGET (dialog), [] (GtkWidget *w) {
      return g_object_get_data (G_OBJECT (w), "conflict-card") != nullptr;
    });
  }

  static const char *page (OxliConflictDialog *dialog)
  {
    GtkStack *stack = oxli_test_find<GtkStack> (GTK_WIDGET (dialog),
                                                [] (GtkWidget *w) { return GTK_IS_STACK (w); });
    return gtk_stack_get_visible_child_name (stack);
  }

  // Emits the signal directly, so the button's handlers have run when this returns. The label
  // includes the mnemonic underscore. A missing button ends only this helper, because ASSERT_NE
  // returns from the function it stands in, which therefore has to be void.
  void click (GtkWidget *root, const char *label)
  {
    GtkWidget *button = oxli_test_find_button (root, label);
    ASSERT_NE (button, nullptr) << label;
    g_signal_emit_by_name (button, "clicked");
  }

  // Runs a second time after tests that call it by hand, since GoogleTest calls it again when the
  // body ends. The weak pointer keeps a dialog that is already finalized from being closed again.
  void TearDown () override
  {
    if (shown != nullptr)
      adw_dialog_force_close (ADW_DIALOG (shown));
    GameTest::TearDown ();
  }

  OxliConflictDialog *shown = nullptr;
};

TEST_F (ConflictDialog, CardTellsWhichSideIsNewer)
{
  struct
  {
    // How many seconds the local save's modification time lies in the past. 0 keeps the time of
    // writing, and 400 * 86400 = 34,560,000 seconds puts it 400 days back.
    gint64 local_age;
    const char *newer_side, *suggested, *why;
  } cases[] = {
    { 0, "This Computer", "Use _This Computer’s", "written after the server's copy" },
    { 400 * 86400, "Server", "Use the _Server’s", "written long before the server's copy" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.why);
      start ();
      make_conflict (c.local_age);
      OxliConflictDialog *dialog = open (1);
      ASSERT_EQ (cards (dialog).size (), 1u);
      EXPECT_STREQ (page (dialog), "list");
      GtkWidget *card = cards (dialog)[0];
      std::string text = visible_text (card);
      // Position 0 means that the card's text starts with the game's name followed by the save's
      // file name, each on its own line.
      EXPECT_EQ (text.find ("Starfall Odyssey\n" + std::string (STARFALL_SAVE) + "\n"), 0u) << text;
      /* "Newer" follows the heading of its side and its time, and is alone. */
      size_t side = text.find (std::string (c.newer_side) + "\n");
      size_t newer = text.find ("Newer");
      ASSERT_NE (newer, std::string::npos) << text;
      EXPECT_GT (newer, side);
      EXPECT_EQ (text.find ("Newer", newer + 1), std::string::npos);
      EXPECT_NE (text.find ("20 bytes"), std::string::npos) << "the local size: " << text;

      GtkWidget *suggested = oxli_test_find_button (card, c.suggested);
      EXPECT_TRUE (gtk_widget_has_css_class (suggested, "suggested-action"));
      EXPECT_FALSE (gtk_widget_has_css_class (oxli_test_find_button (card, "_Keep Both"),
                                              "suggested-action"));
      if (c.local_age == 0)
        {
          let_frames_pass (GTK_WIDGET (window));
          oxli_test_screenshot (GTK_WIDGET (window), "game-page", "conflict-dialog");
        }
      adw_dialog_force_close (ADW_DIALOG (dialog));
      TearDown ();
    }
}

TEST_F (ConflictDialog, EachChoiceOnDiskInTheBackupsAndOnTheServer)
{
  struct
  {
    const char *button;
    const char *on_disk, *on_server;
    // The server begins with one save for this game. 2 therefore means that the choice uploaded
    // another, and 1 that it uploaded nothing.
    guint server_saves;
    size_t backups;
    const char *why;
  } cases[] = {
    { "Use _This Computer’s", "this computer's save", "this computer's save", 2, 0,
      "this computer's copy goes up as the newest version; nothing here is replaced" },
    { "Use the _Server’s", "server save 1", "server save 1", 1, 1,
      "the server's copy comes down, the local one backed up first" },
    { "_Keep Both", "server save 1", "server save 1", 2, 1,
      "this computer's copy goes up as a separate save, then the server's comes down" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.why);
      start ();
      make_conflict ();
      OxliConflictDialog *dialog = open (1);
      click (GTK_WIDGET (dialog), c.button);
      // Checked before the main loop runs again, so the card has to be disabled inside the click
      // handler itself. That keeps a second choice from starting while the first is under way.
      EXPECT_FALSE (gtk_widget_get_sensitive (cards (dialog)[0]))
          << "while the choice is on its way";
      ASSERT_TRUE (oxli_test_run_until ([&] { return cards (dialog).empty (); }, 30000));
      oxli_test_drain_main_context ();
      EXPECT_STREQ (page (dialog), "empty");
      // The main context was drained above, so a dialog that had closed itself would have had its
      // chance to go.
      EXPECT_NE (shown, nullptr) << "stays open on \"All Saves Are in Sync\"";
      EXPECT_TRUE (oxli_test_run_until ([&] {
        return visible_text (GTK_WIDGET (dialog)).find ("All Saves Are in Sync")
               != std::string::npos;
      }));

      EXPECT_EQ (oxli_test_read_file (save_path (STARFALL_SAVE)), c.on_disk);
      EXPECT_EQ (mock_oxli_count_saves (server, 1), c.server_saves);
      // After "_Keep Both" the server holds two saves, yet "autosave" still reads "server save 1",
      // because the local copy went up beside it and not over it.
      EXPECT_STREQ (mock_oxli_get_save_content (server, 1, "autosave"), c.on_server);
      std::vector<std::string> kept = backups (1);
      ASSERT_EQ (kept.size (), c.backups);
      for (const std::string &name : kept)
        EXPECT_TRUE (g_str_has_suffix (name.c_str (), STARFALL_SAVE)) << name;
      adw_dialog_force_close (ADW_DIALOG (dialog));
      TearDown ();
    }
}

TEST_F (ConflictDialog, OneGameOrAll)
{
  start ();
  // Has to come before make_conflict(), whose sync() then meets two differing saves.
  oxli_test_write_file (save_path (KNIGHTS_SAVE), "this computer's knights");
  make_conflict ();
  struct
  {
    gint64 rom_id;
    size_t cards;
    const char *why;
  } cases[] = {
    { 1, 1, "only Starfall Odyssey's" },
    { 2, 1, "only Pixel Knights'" },
    { 0, 2, "every game's" },
  };
  for (const auto &c : cases)
    {
      OxliConflictDialog *dialog = open (c.rom_id);
      EXPECT_EQ (cards (dialog).size (), c.cards) << c.why;
      adw_dialog_force_close (ADW_DIALOG (dialog));
      // Lets the closed dialog finish before the next open() reuses the weak pointer.
      oxli_test_drain_main_context ();
    }
}

TEST_F (ConflictDialog, BackgroundSyncClearingEveryConflictClosesIt)
{
  start ();
  make_conflict ();
  open (0);
  /* The copy here becomes the server's again, so the next run finds no conflict. */
  oxli_test_write_file (save_path (STARFALL_SAVE), "server save 1");
  ASSERT_TRUE (sync ());
  EXPECT_TRUE (oxli_test_run_until ([&] { return shown == nullptr; }));
}

TEST_F (ConflictDialog, FailedChoiceReenablesItsCardWithAToast)
{
  start ();
  make_conflict ();
  OxliConflictDialog *dialog = open (1);
  // Comes after make_conflict(), whose sync needs the server. From here on the choice has nothing
  // to reach and must fail.
  g_clear_pointer (&server, mock_oxli_free);
  click (cards (dialog)[0], "Use _This Computer’s");
  /* The type is registered with the first toast. */
  ASSERT_TRUE (oxli_test_run_until (
      [&] {
        // AdwToastWidget is private to libadwaita and has no type macro, so the widget is
        // recognised by the name of its type.
        return oxli_test_find<GtkWidget> (GTK_WIDGET (dialog),
                                          [] (GtkWidget *w) {
                                            return g_str_equal (G_OBJECT_TYPE_NAME (w),
                                                                "AdwToastWidget");
                                          })
               != nullptr;
      },
      30000));
  ASSERT_EQ (cards (dialog).size (), 1u);
  EXPECT_TRUE (gtk_widget_get_sensitive (cards (dialog)[0]));
  EXPECT_STREQ (page (dialog), "list");
}

} // namespace
