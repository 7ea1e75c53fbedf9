/* Figures for the whole program:
 *
 *   bench-app [ROUNDS] [BACKGROUND-SECONDS]
 *
 * Needs a display and a session bus (xvfb-run -a dbus-run-session ...).
 * Starts the demo server, prepares a home signed in to it the way
 * run-desktop does, and times, in ROUNDS (5) interleaved rounds of fresh
 * processes, the program's start up to its first painted frame and up to
 * its loaded library, beside a minimal libadwaita program opening an empty
 * window. Then, against a catalogue of 20,000 extra games, the resident
 * memory with the library loaded; and the wake-ups per minute of the
 * program held in the background without a window, over BACKGROUND-SECONDS
 * (60). */

#include "config.h"

#include <adwaita.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bench-support.h"
#include "oxli-application.h"
#include "oxli-session.h"

namespace
{

/* Calls @done once, after the first frame @window paints. */
void
on_first_frame (GtkWidget *window, std::function<void ()> done)
{
  // The closure is copied to the heap because both handlers run from the main loop after this call
  // has returned. The inner handler deletes it after its one call.
  auto *callback = new std::function<void ()> (std::move (done));
  // A widget has a frame clock only once it is realized, so the clock is hooked from "realize".
  // The window passed in must therefore not be realized yet.
  g_signal_connect (window, "realize", G_CALLBACK (+[] (GtkWidget *window, gpointer data) {
                      GdkFrameClock *clock = gtk_widget_get_frame_clock (window);
                      g_signal_connect (clock, "after-paint",
                                        G_CALLBACK (+[] (GdkFrameClock *clock, gpointer data) {
                                          // Disconnecting comes before the call and the delete, so
                                          // no later frame can reach the freed closure. The
                                          // closure's address is the handler's data and so picks
                                          // out just this handler on the clock.
                                          g_signal_handlers_disconnect_by_data (clock, data);
                                          auto *callback
                                              = static_cast<std::function<void ()> *> (data);
                                          (*callback) ();
                                          delete callback;
                                        }),
                                        data);
                    }),
                    callback);
}

/* The children: each prints monotonic times, which the parent subtracts
 * from the moment it spawned them. */

int
child_minimal (int argc, char **argv)
{
  // A non-unique application activates in its own process instead of handing over to a running
  // instance.
  g_autoptr (AdwApplication) app
      = adw_application_new ("app.oxli.BenchMinimal", G_APPLICATION_NON_UNIQUE);
  g_signal_connect (app, "activate", G_CALLBACK (+[] (GApplication *app) {
                      GtkWidget *window = adw_application_window_new (GTK_APPLICATION (app));
                      on_first_frame (window, [app] {
                        g_print ("first-frame %" G_GINT64_FORMAT "\n", g_get_monotonic_time ());
                        g_application_quit (app);
                      });
                      gtk_window_present (GTK_WINDOW (window));
                    }),
                    nullptr);
  // The arguments are held back, or GApplication would try to parse "--child" itself.
  return g_application_run (G_APPLICATION (app), 0, nullptr);
}

// State shared by the callbacks of child_ours. It lives on that function's stack, which stays in
// place for as long as the application runs.
struct OursRun
{
  OxliApplication *app;
  bool painted = false;
  bool background = false;
  guint background_seconds = 60;
};

// Called after the first frame and on each change of "loading". Whichever comes last passes the
// guard, so the order of painting and loading does not matter.
void
check_loaded (OursRun *run)
{
  OxliSession *session = oxli_application_get_session (run->app);
  if (!run->painted || !oxli_session_get_library_loaded (session)
      || oxli_session_get_loading (session))
    return;
  // If the library is in before the first frame, this is the time of that frame, so the figure is
  // never below "first-frame".
  g_print ("library %" G_GINT64_FORMAT "\n", g_get_monotonic_time ());
  g_print ("rss-kb %ld\n", bench_status_field ("VmRSS:"));
  if (!run->background)
    {
      g_application_quit (G_APPLICATION (run->app));
      return;
    }
  /* Held in the background: no window, counting the times the process
   * was woken. */
  g_settings_set_boolean (oxli_session_get_settings (session), "run-in-background", TRUE);
  // The setting is switched on before the window goes, because a GtkApplication ends with its last
  // window unless something holds it.
  GtkWindow *window = gtk_application_get_active_window (GTK_APPLICATION (run->app));
  if (window != nullptr)
    gtk_window_destroy (window);
  // Static, because a lambda passed as a plain C callback cannot capture it.
  static long start_switches;
  start_switches = bench_status_field ("voluntary_ctxt_switches:");
  g_timeout_add_seconds_once (
      run->background_seconds,
      +[] (gpointer data) {
        auto *run = static_cast<OursRun *> (data);
        long switches = bench_status_field ("voluntary_ctxt_switches:") - start_switches;
        // A voluntary switch is counted when the process gives up the CPU to wait, so each wake-up
        // ends in one. 30 switches in 60 s give 30.0 a minute; the same 30 in 120 s give 15.0.
        g_print ("wakeups-per-minute %.1f\n", switches * 60.0 / run->background_seconds);
        g_action_group_activate_action (G_ACTION_GROUP (run->app), "quit", nullptr);
      },
      run);
}

int
child_ours (bool background, guint seconds)
{
  // With the default flags a second instance would pass its activation to the first. run_child
  // waits for each child to end, so two of them never overlap.
  g_autoptr (OxliApplication) app = oxli_application_new (APP_ID, G_APPLICATION_DEFAULT_FLAGS);
  OursRun run{ app };
  run.background = background;
  run.background_seconds = seconds;
  g_signal_connect (
      app, "window-added", G_CALLBACK (+[] (GtkApplication *, GtkWindow *window, gpointer data) {
        auto *run = static_cast<OursRun *> (data);
        // Once a first frame has been painted, further windows are not timed.
        if (run->painted)
          return;
        on_first_frame (GTK_WIDGET (window), [run] {
          g_print ("first-frame %" G_GINT64_FORMAT "\n", g_get_monotonic_time ());
          run->painted = true;
          check_loaded (run);
        });
        OxliSession *session = oxli_application_get_session (run->app);
        // The swapped connection passes run as the first argument, which is the one check_loaded
        // takes.
        g_signal_connect_swapped (session, "notify::loading", G_CALLBACK (check_loaded), run);
      }),
      &run);
  return g_application_run (G_APPLICATION (app), 0, nullptr);
}

/* The parent. */

struct Times
{
  // -1 stands for a figure the child did not print; the minimal child, for one, has no library
  // line.
  double first_frame_ms = -1, library_ms = -1, wakeups = -1;
  long rss_kb = -1;
};

Times
run_child (const char *mode, const std::vector<std::pair<std::string, std::string>> &env,
           const char *extra_arg = nullptr)
{
  g_autoptr (GSubprocessLauncher) launcher
      = g_subprocess_launcher_new (G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  for (const auto &[name, value] : env)
    g_subprocess_launcher_setenv (launcher, name.c_str (), value.c_str (), TRUE);
  g_autofree char *self = g_file_read_link ("/proc/self/exe", nullptr);
  // Taken before the spawn, so the figures include creating the process and loading its libraries.
  // Both processes read the same system-wide monotonic clock, so their times can be subtracted.
  gint64 start = g_get_monotonic_time ();
  // The argument list ends at the first null, so without extra_arg the child gets just "--child"
  // and the mode.
  g_autoptr (GSubprocess) child
      = g_subprocess_launcher_spawn (launcher, nullptr, self, "--child", mode, extra_arg, nullptr);
  Times times;
  g_autofree char *out = nullptr;
  // This blocks until the child has ended. The output is read as a whole, which is why the lines
  // carry their own times.
  if (child == nullptr
      || !g_subprocess_communicate_utf8 (child, nullptr, nullptr, &out, nullptr, nullptr))
    return times;
  g_auto (GStrv) lines = g_strsplit (out, "\n", -1);
  for (char **line = lines; *line != nullptr; line++)
    {
      gint64 at = 0;
      // The times are in microseconds: a start of 1000000 and "first-frame 1350000" give 350.0 ms.
      if (sscanf (*line, "first-frame %" G_GINT64_FORMAT, &at) == 1)
        times.first_frame_ms = (at - start) / 1000.0;
      else if (sscanf (*line, "library %" G_GINT64_FORMAT, &at) == 1)
        times.library_ms = (at - start) / 1000.0;
      else
        {
          // A line that does not match leaves its target as it was, so both patterns can be tried
          // on any remaining line.
          sscanf (*line, "rss-kb %ld", &times.rss_kb);
          sscanf (*line, "wakeups-per-minute %lf", &times.wakeups);
        }
    }
  return times;
}

// The caller owns the returned process and has to end it. The url is left empty if the first line
// is not the expected one.
GSubprocess *
start_server (guint extra, std::string &url)
{
  g_autoptr (GSubprocessLauncher) launcher
      = g_subprocess_launcher_new (G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  g_autofree char *games = g_strdup_printf ("%u", extra);
  g_subprocess_launcher_setenv (launcher, "DEMO_EXTRA_GAMES", games, TRUE);
  GSubprocess *server
      = g_subprocess_launcher_spawn (launcher, nullptr, DEMO_SERVER_PROGRAM, nullptr);
  g_autoptr (GDataInputStream) out
      = g_data_input_stream_new (g_subprocess_get_stdout_pipe (server));
  // Waiting for this line also waits for the server to have an address.
  g_autofree char *line = g_data_input_stream_read_line (out, nullptr, nullptr, nullptr);
  const char *prefix = "Demo Oxli server at ";
  url = line != nullptr && g_str_has_prefix (line, prefix) ? line + strlen (prefix) : "";
  return server;
}

// Sorts its own copy. With an even count it takes the upper of the middle two: 1, 2, 3, 4 give 3.
// No values, as with zero rounds, give -1.
double
median (std::vector<double> values)
{
  if (values.empty ())
    return -1;
  std::sort (values.begin (), values.end ());
  return values[values.size () / 2];
}

} // namespace

int
main (int argc, char **argv)
{
  // Checked before ROUNDS is parsed, since the program starts itself again with these arguments.
  if (argc >= 3 && g_str_equal (argv[1], "--child"))
    {
      if (g_str_equal (argv[2], "minimal"))
        return child_minimal (argc, argv);
      guint seconds = argc >= 4 ? guint (atoi (argv[3])) : 60;
      return child_ours (g_str_equal (argv[2], "background"), seconds);
    }

  guint rounds = argc > 1 ? guint (atoi (argv[1])) : 5;
  guint background_seconds = argc > 2 ? guint (atoi (argv[2])) : 60;

  std::string url, home;
  g_autoptr (GSubprocess) server = start_server (0, url);
  std::vector<double> ours_frame, ours_library, minimal_frame;
  for (guint i = 0; i < rounds; i++)
    {
      // Each round prepares its home again and removes it after the run, so nothing the program
      // stored there carries over. Alternating the two programs spreads a drift in the machine's
      // load over both medians.
      auto env = bench_signed_in_home (url, home);
      Times ours = run_child ("ours", env);
      bench_remove_tree (home);
      Times minimal = run_child ("minimal", {});
      ours_frame.push_back (ours.first_frame_ms);
      ours_library.push_back (ours.library_ms);
      minimal_frame.push_back (minimal.first_frame_ms);
    }
  g_subprocess_force_exit (server);
  double ours = median (ours_frame), minimal = median (minimal_frame);
  g_print ("start to first frame: %.0f ms (minimal libadwaita window %.0f ms, ratio %.2f)\n", ours,
           minimal, ours / minimal);
  g_print ("start to loaded library (demo catalogue): %.0f ms\n", median (ours_library));

  std::string big_url;
  g_autoptr (GSubprocess) big_server = start_server (20000, big_url);
  auto env = bench_signed_in_home (big_url, home);
  Times big = run_child ("ours", env);
  g_print ("20,000 extra games: loaded in %.0f ms, resident memory %.1f MiB\n", big.library_ms,
           big.rss_kb / 1024.0);
  bench_remove_tree (home);
  g_subprocess_force_exit (big_server);

  g_autoptr (GSubprocess) small_server = start_server (0, url);
  // The earlier home was removed and its server stopped, so the environment is made anew for this
  // server's address.
  env = bench_signed_in_home (url, home);
  g_autofree char *seconds = g_strdup_printf ("%u", background_seconds);
  Times held = run_child ("background", env, seconds);
  g_print ("held in the background without a window: %.1f wake-ups per minute over %u s\n",
           held.wakeups, background_seconds);
  bench_remove_tree (home);
  g_subprocess_force_exit (small_server);
  return 0;
}
