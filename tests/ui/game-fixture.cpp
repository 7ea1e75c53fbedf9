/*
 * Builds a signed-in session for each test against a mock server in the same process and takes it
 * down again afterwards. Setting up prepares only the toolkit; a test calls start() itself, so
 * that it can shape the catalogue first, and then syncs or presents a window as it needs. Tearing
 * down copes with a test that never called start(), since each member is checked or cleared
 * null-safely. Two free helpers read the visible text of a widget tree and wait for frames to be
 * drawn.
 */
#include "config.h"

#include "game-fixture.h"

#include <glib/gstdio.h>

#include <initializer_list>

#include "demo-catalogue.h"
#include "oxli-save-locations.h"
#include "oxli-test-sync-harness.h"
#include "oxli-test-application.h"
#include "oxli-test-home.h"
#include "oxli-test-screenshot.h"

namespace
{

constexpr const char *demo_token
    = "oxd_7c1e9a4f2b8d6053e1a9c4f7b2d8e6a0c3f5b9d1e7a2c4f6b8d0e3a5c7f9b1d2";

} // namespace

void
GameTest::SetUp ()
{
  OXLI_TEST_REQUIRE_DISPLAY ();
  g_object_set (gtk_settings_get_default (), "gtk-enable-animations", FALSE, nullptr);
  oxli_test_load_program_style ();
}

void
GameTest::start (const std::function<void (MockOxli *)> &shape, guint64 big_archive_mb)
{
  server = mock_oxli_new ();
  DemoOptions options = {};
  options.approve_after = 5;
  // A size of 0 leaves the big archive off altogether.
  options.big_archive = big_archive_mb > 0;
  options.big_archive_mb = big_archive_mb;
  ASSERT_TRUE (demo_catalogue_fill (server, &options, nullptr));
  if (shape)
    shape (server);

  settings = g_settings_new (APP_ID);
  /* The memory backend keeps what earlier tests of the program set. */
  for (const char *key : { "download-cores", "sync-states", "preferred-emulators" })
    g_settings_reset (settings, key);
  // Written before the session is made from these settings, so the session starts with the value
  // off.
  g_settings_set_boolean (settings, "auto-sync", FALSE);
  session = oxli_session_new (settings);
  // A fatal failure inside a helper would only leave that helper; this macro ends start() too,
  // before locations are set on a session that has no library.
  ASSERT_NO_FATAL_FAILURE (
      oxli_test_sign_in_and_load (session, mock_oxli_get_url (server), demo_token));

  g_autoptr (GPtrArray) locations = oxli_sync_retroarch_locations (saves.path (), states.path ());
  oxli_session_set_locations (session, locations);
}

// True when the sync ended within 30 seconds. The handler is connected before the sync starts, so
// that a quick end is not missed, and both the signal and the cleared syncing flag are waited for.
bool
GameTest::sync (gint64 rom_id)
{
  bool finished = false;
  gulong id = g_signal_connect_swapped (session, "sync-finished",
                                        G_CALLBACK (+[] (bool *done) { *done = true; }), &finished);
  oxli_session_sync (session, rom_id);
  bool ok = oxli_test_run_until ([&] { return finished && !oxli_session_get_syncing (session); },
                                 30000);
  // The handler writes to a local variable, so it has to go before the return, on time-out as
  // well.
  g_signal_handler_disconnect (session, id);
  return ok;
}

void
GameTest::present_window ()
{
  window = GTK_WINDOW (adw_window_new ());
  gtk_window_set_default_size (window, 1100, 900);
  gtk_window_present (window);
  ASSERT_TRUE (oxli_test_wait_until_drawn (GTK_WIDGET (window)));
}

// The names come in the order the directory gives them, unsorted. A game without a backup folder
// yields an empty list.
std::vector<std::string>
GameTest::backups (gint64 rom_id) const
{
  std::vector<std::string> names;
  g_autofree char *dir = g_strdup_printf ("%s/oxli-desktop/backups/%" G_GINT64_FORMAT,
                                          g_get_user_data_dir (), rom_id);
  g_autoptr (GDir) folder = g_dir_open (dir, 0, nullptr);
  const char *name = nullptr;
  while (folder != nullptr && (name = g_dir_read_name (folder)) != nullptr)
    names.emplace_back (name);
  return names;
}

void
GameTest::TearDown ()
{
  // The window goes before the session its widgets may be showing. The member is null before the
  // destruction starts, so nothing that runs during it finds a half-destroyed window there.
  if (window != nullptr)
    gtk_window_destroy (g_steal_pointer (&window));
  if (session != nullptr)
    oxli_session_sign_out (session);
  // Work left over from the sign-out runs here, while the session and the server still exist.
  oxli_test_drain_main_context ();
  g_clear_object (&session);
  g_clear_object (&settings);
  g_clear_pointer (&server, mock_oxli_free);
  /* Backups are kept per game id, and every test's server counts from 1. */
  g_autofree char *backups
      = g_build_filename (g_get_user_data_dir (), "oxli-desktop", "backups", nullptr);
  oxli_test_remove_tree (backups);
  /* And downloads of the same game would find each other. */
  oxli_test_remove_tree (oxli_test_home ().home + "/Games");
}

// A label counts when it and each ancestor below the root are visible and child-visible; the
// second leaves out the hidden pages of a stack. The root's own visibility is not looked at, and
// empty texts add no line.
std::string
visible_text (GtkWidget *root)
{
  std::string text;
  auto shown = [root] (GtkWidget *w) {
    for (; w != nullptr && w != root; w = gtk_widget_get_parent (w))
      if (!gtk_widget_get_visible (w) || !gtk_widget_get_child_visible (w))
        return false;
    return true;
  };
  for (GtkWidget *widget : oxli_test_find_widgets (root, [shown] (GtkWidget *w) {
         return (GTK_IS_LABEL (w) || GTK_IS_INSCRIPTION (w)) && shown (w);
       }))
    {
      const char *t = GTK_IS_LABEL (widget) ? gtk_label_get_text (GTK_LABEL (widget))
                                            : gtk_inscription_get_text (GTK_INSCRIPTION (widget));
      if (t != nullptr && *t != '\0')
        text += std::string (t) + "\n";
    }
  return text;
}

// Counts the ticks of the widget's frame clock. The callback also keeps that clock running, so
// frames come even when nothing on the screen changes.
void
let_frames_pass (GtkWidget *widget, int n)
{
  int frames = 0;
  guint tick = gtk_widget_add_tick_callback (
      widget,
      +[] (GtkWidget *, GdkFrameClock *, gpointer count) -> gboolean {
        ++*static_cast<int *> (count);
        return G_SOURCE_CONTINUE;
      },
      &frames, nullptr);
  // More than n ticks are needed: with n at 10 the wait ends on the eleventh, when ten whole
  // frames have passed since the first.
  oxli_test_run_until ([&] { return frames > n; });
  // Removed on time-out too, because the callback writes to the local counter.
  gtk_widget_remove_tick_callback (widget, tick);
}
