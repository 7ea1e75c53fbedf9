/* How long the game page of a game with 300 saves and 300 states (each
 * state with a screenshot here) takes from opening to both lists drawn,
 * beside curl fetching the same two listings, and the longest stall of
 * the main loop meanwhile. Needs a display; it brings its own session bus,
 * on which no keyring answers:
 *
 *   xvfb-run -a build/bench/bench-game-page */

#include "config.h"

#include <adwaita.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "demo-catalogue.h"
#include "mock-oxli.h"
#include "oxli-game-page.h"
#include "oxli-save-locations.h"
#include "oxli-session.h"

namespace
{

// Both lists get this many entries, and the waits in the run loop are worked out from it: 2 * 300
// = 600 rows and 300 thumbnails. A new value therefore needs no change there.
constexpr int kVersions = 300;
constexpr gint64 kGame = 1;
// The session and the curl runs both send this token, so both sides are timed with the same
// credentials.
constexpr const char *kToken
    = "oxd_7c1e9a4f2b8d6053e1a9c4f7b2d8e6a0c3f5b9d1e7a2c4f6b8d0e3a5c7f9b1d2";

// Turns the default main context until @done holds, and tests @done before the first turn, so a
// condition already true costs nothing. Each turn may block until some source is ready, and the
// deadline is looked at only between turns, so the wait can last somewhat longer than @seconds.
// False means that the time ran out.
bool
run_until (const std::function<bool ()> &done, double seconds = 120)
{
  gint64 end = g_get_monotonic_time () + gint64 (seconds * G_USEC_PER_SEC);
  while (!done ())
    {
      if (g_get_monotonic_time () > end)
        return false;
      g_main_context_iteration (nullptr, TRUE);
    }
  return true;
}

/* The longest gap between two turns of a 1 ms timer: how long the main
 * loop could not answer. */
struct StallWatch
{
  gint64 last = 0;
  gint64 longest = 0;
  guint source = 0;

  // The timer keeps a bare pointer to this object, so the object must neither move nor go away
  // before stop().
  void start ()
  {
    last = g_get_monotonic_time ();
    longest = 0;
    source = g_timeout_add (
        1,
        +[] (gpointer data) -> gboolean {
          auto *self = static_cast<StallWatch *> (data);
          gint64 now = g_get_monotonic_time ();
          // A gap is counted by the turn that ends it: turns at 0, 1 and 41 ms leave 40 ms here,
          // of which about 1 ms is the timer's own period.
          self->longest = std::max (self->longest, now - self->last);
          self->last = now;
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  // Clearing the id along with the source makes a second call do nothing.
  void stop () { g_clear_handle_id (&source, g_source_remove); }
};

// Runs one curl after the other and returns the wall time of both in milliseconds, the start of
// the two processes included. It gives -1 when curl cannot be started or exits with an error,
// which -f makes it do for HTTP errors too.
double
curl_ms (const std::string &url)
{
  std::string header = std::string ("Authorization: Bearer ") + kToken;
  gint64 start = g_get_monotonic_time ();
  for (const char *kind : { "saves", "states" })
    {
      std::string address = url + "/api/" + kind + "?rom_id=" + std::to_string (kGame);
      const char *argv[]
          = { "curl", "-sf", "-o", "/dev/null", "-H", header.c_str (), address.c_str (), nullptr };
      int status = 0;
      g_autoptr (GError) error = nullptr;
      /* The server answers from this process's main loop, so curl runs
       * beside it rather than blocking it. */
      g_autoptr (GSubprocess) curl = g_subprocess_newv (argv, G_SUBPROCESS_FLAGS_NONE, &error);
      if (curl == nullptr)
        return -1;
      // The callback sets this flag through its address, and the loop below turns the same context
      // that answers curl's request.
      bool done = false;
      g_subprocess_wait_async (
          curl, nullptr,
          +[] (GObject *, GAsyncResult *, gpointer flag) { *static_cast<bool *> (flag) = true; },
          &done);
      run_until ([&] { return done; });
      // The exit status may be asked for only once the process has ended, hence after the wait.
      status = g_subprocess_get_exit_status (curl);
      if (status != 0)
        return -1;
    }
  return double (g_get_monotonic_time () - start) / 1000.0;
}

// Sorts its own copy, so the caller's runs keep their order. Five values give the one at index 2;
// an even count gives the upper of the two in the middle. The vector must not be empty.
double
median (std::vector<double> values)
{
  std::sort (values.begin (), values.end ());
  return values[values.size () / 2];
}

} // namespace

int
main (int argc, char **argv)
{
  // The environment is set before the first use of settings or of the user directories, because
  // GLib reads these variables once and keeps what it found.
  g_setenv ("GSETTINGS_BACKEND", "memory", TRUE);
  g_setenv ("GSETTINGS_SCHEMA_DIR", OXLI_SCHEMA_DIR, TRUE);
  g_autofree char *home = g_dir_make_tmp ("bench-game-page-XXXXXX", nullptr);
  g_setenv ("HOME", home, TRUE);
  for (const char *dir : { "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME" })
    {
      g_autofree char *path = g_build_filename (home, dir, nullptr);
      g_mkdir_with_parents (path, 0700);
      g_setenv (dir, path, TRUE);
    }
  /* Bringing the bus up forgets the display. */
  g_autofree char *display = g_strdup (g_getenv ("DISPLAY"));
  GTestDBus *bus = g_test_dbus_new (G_TEST_DBUS_NONE);
  g_test_dbus_up (bus);
  if (display != nullptr)
    g_setenv ("DISPLAY", display, TRUE);
  gtk_init ();
  adw_init ();
  // Running transitions would add their own length to the times and more frames to the waits.
  g_object_set (gtk_settings_get_default (), "gtk-enable-animations", FALSE, nullptr);

  MockOxli *server = mock_oxli_new ();
  DemoOptions options = {};
  if (!demo_catalogue_fill (server, &options, nullptr))
    return 1;
  g_autofree char *states = g_build_filename (home, "states", nullptr);
  g_mkdir_with_parents (states, 0700);
  // One picture is drawn here and encoded again for each state, so every state gets a PNG file of
  // its own with the same 640x480 image.
  g_autoptr (GdkPixbuf) shot = gdk_pixbuf_new (GDK_COLORSPACE_RGB, FALSE, 8, 640, 480);
  gdk_pixbuf_fill (shot, 0x3366ccff);
  for (int i = 0; i < kVersions; i++)
    {
      // Numbers in names start at 1 while the state's text uses the bare index: the first turn
      // writes "Starfall Odyssey (USA).state1" holding "state 0", with its screenshot in the same
      // name plus ".png".
      g_autofree char *slot = g_strdup_printf ("Slot %d", i + 1);
      g_autofree char *name = g_strdup_printf ("Starfall Odyssey (USA) %d.srm", i + 1);
      mock_oxli_add_save (server, kGame, slot, name, "a save");
      /* States with screenshots live here too, so the page decodes them. */
      g_autofree char *state = g_strdup_printf ("%s/Starfall Odyssey (USA).state%d", states, i + 1);
      g_autofree char *text = g_strdup_printf ("state %d", i);
      g_file_set_contents (state, text, -1, nullptr);
      g_autofree char *png = g_strconcat (state, ".png", nullptr);
      gdk_pixbuf_save (shot, png, "png", nullptr, nullptr);
      g_autofree char *file = g_path_get_basename (state);
      // The server gets the same file name and the same text as the file on disk, so the two
      // copies of a state agree.
      mock_oxli_add_state (server, kGame, file, text);
    }

  g_autoptr (GSettings) settings = g_settings_new (APP_ID);
  g_settings_set_boolean (settings, "auto-sync", FALSE);
  g_autoptr (OxliSession) session = oxli_session_new (settings);
  g_autoptr (GAsyncResult) result = nullptr;
  // A result is only lent to its callback, so the callback takes a reference, and the finish call
  // can then be made outside it. The pointer turning non-null is also the sign that signing in has
  // ended.
  oxli_session_sign_in_async (
      session, mock_oxli_get_url (server), kToken, nullptr, nullptr,
      +[] (GObject *, GAsyncResult *r, gpointer out) {
        *static_cast<GAsyncResult **> (out) = G_ASYNC_RESULT (g_object_ref (r));
      },
      &result);
  // The order matters: when the wait runs out, the finish call is skipped and never sees a null
  // result.
  if (!run_until ([&] { return result != nullptr; }, 30)
      || !oxli_session_sign_in_finish (session, result, nullptr))
    {
      g_printerr ("Signing in to the demo server failed\n");
      return 1;
    }
  // The game is looked up in the session further down, so the library has to be there and no load
  // may still be running.
  run_until ([&] {
    return oxli_session_get_library_loaded (session) && !oxli_session_get_loading (session);
  });
  g_autoptr (GPtrArray) locations = g_ptr_array_new_with_free_func (
      +[] (gpointer l) { oxli_save_location_unref (static_cast<OxliSaveLocation *> (l)); });
  OxliSaveLocation *location
      = oxli_save_location_new (states, OXLI_ASSET_STATE, OXLI_LOCATION_RETROARCH);
  location->enabled = TRUE;
  // The array takes over the only reference held here and drops it through its free function.
  g_ptr_array_add (locations, location);
  oxli_session_set_locations (session, locations);
  bool synced = false;
  // Connected before the sync starts, so that its end cannot be missed.
  g_signal_connect_swapped (session, "sync-finished",
                            G_CALLBACK (+[] (bool *done) { *done = true; }), &synced);
  oxli_session_sync (session, kGame);
  run_until ([&] { return synced && !oxli_session_get_syncing (session); });

  GtkWindow *window = GTK_WINDOW (adw_window_new ());
  gtk_window_set_default_size (window, 1100, 900);
  gtk_window_present (window);
  // With the window on screen before the first run, its own creation is not charged to that run,
  // and its frame clock exists.
  run_until ([&] { return gtk_widget_get_mapped (GTK_WIDGET (window)); });
  OxliRom *rom = oxli_session_find_rom (session, kGame);

  std::vector<double> page_ms, thumbs_ms, curl_runs, stalls;
  for (int run = 0; run < 5; run++)
    {
      StallWatch watch;
      // Started before the page is built, so a constructor that blocks the loop shows up as a
      // stall too.
      watch.start ();
      gint64 start = g_get_monotonic_time ();
      OxliGamePage *page = oxli_game_page_new (session, rom);
      AdwNavigationView *view = ADW_NAVIGATION_VIEW (adw_navigation_view_new ());
      adw_navigation_view_push (view, ADW_NAVIGATION_PAGE (page));
      adw_window_set_content (ADW_WINDOW (window), GTK_WIDGET (view));
      // Walks the page's widget tree with a stack of its own and counts the widgets of @type. With
      // @painted set, @type has to be a GtkPicture type, since each match is then cast to one, and
      // only pictures that already have something to show count.
      auto count = [&] (GType type, bool painted) {
        std::vector<GtkWidget *> stack = { GTK_WIDGET (page) };
        guint n = 0;
        while (!stack.empty ())
          {
            GtkWidget *w = stack.back ();
            stack.pop_back ();
            if (G_TYPE_CHECK_INSTANCE_TYPE (w, type)
                && (!painted || gtk_picture_get_paintable (GTK_PICTURE (w)) != nullptr))
              n++;
            for (GtkWidget *c = gtk_widget_get_first_child (w); c;
                 c = gtk_widget_get_next_sibling (c))
              stack.push_back (c);
          }
        return n;
      };
      /* Both lists drawn: every row is there and a frame has shown them. */
      run_until ([&] { return count (ADW_TYPE_ACTION_ROW, false) >= 2 * kVersions; });
      GdkFrameClock *clock = gtk_widget_get_frame_clock (GTK_WIDGET (window));
      gint64 frame = gdk_frame_clock_get_frame_counter (clock);
      // The counter goes up as a frame begins. Read as 10, it must reach 12, by which time frame
      // 11 has run from start to end with all the rows in place.
      run_until ([&] { return gdk_frame_clock_get_frame_counter (clock) > frame + 1; });
      page_ms.push_back (double (g_get_monotonic_time () - start) / 1000.0);
      run_until ([&] { return count (GTK_TYPE_PICTURE, true) >= guint (kVersions); });
      // Measured from the same start as the time above, so this figure includes that one.
      thumbs_ms.push_back (double (g_get_monotonic_time () - start) / 1000.0);
      // Stopped before the page is taken down, which keeps the teardown and the curl run out of
      // the stall figure.
      watch.stop ();
      stalls.push_back (double (watch.longest) / 1000.0);
      adw_window_set_content (ADW_WINDOW (window), nullptr);
      // Work left over from the page is run off first, for up to 5 s, so that it does not slow the
      // server while curl is timed.
      run_until ([] { return !g_main_context_pending (nullptr); }, 5);

      curl_runs.push_back (curl_ms (mock_oxli_get_url (server)));
    }

  g_print ("Game page of a game with %d saves and %d states with screenshots (5 runs, median):\n",
           kVersions, kVersions);
  g_print ("  opened to both lists drawn        %8.1f ms\n", median (page_ms));
  g_print ("  opened to every thumbnail shown   %8.1f ms\n", median (thumbs_ms));
  g_print ("  curl fetching the two listings    %8.1f ms\n", median (curl_runs));
  g_print ("  longest main-loop stall meanwhile %8.1f ms (worst run %.1f ms)\n", median (stalls),
           *std::max_element (stalls.begin (), stalls.end ()));
  gtk_window_destroy (window);
  mock_oxli_free (server);
  g_test_dbus_down (bus);
  g_object_unref (bus);
  return 0;
}
