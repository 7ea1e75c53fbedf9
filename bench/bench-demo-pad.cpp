/* The CPU time the whole program takes while a controller is plugged in
 * and nobody touches anything:
 *
 *   xvfb-run -a -s '-screen 0 1920x1080x24' build/bench/bench-demo-pad [SECONDS] [ROUNDS]
 *
 * Starts the demo server and, in fresh processes signed in to it (the
 * token in the private token file, no session bus, so no keyring), holds
 * the program SECONDS (30) on big picture's Home, on big picture's
 * Controls and in desktop mode, each with the demo controller
 * (OXLI_DEMO_PAD) and, as its peer in the same run, with no controller at
 * all. Prints user plus system CPU time in ms per SECONDS, the medians of
 * ROUNDS (1) interleaved rounds, and the ratio. */

#include "config.h"

#include <adwaita.h>

#include "bench-support.h"
#include "oxli-application.h"
#include "oxli-big-picture-private.h"
#include "oxli-session.h"
#include "oxli-window.h"

namespace
{

constexpr const char *places[] = { "home", "controls", "desktop" };

GtkWidget *
find_screen (GtkWidget *widget)
{
  if (OXLI_IS_BIG_PICTURE (widget))
    return widget;
  for (GtkWidget *child = gtk_widget_get_first_child (widget); child != nullptr;
       child = gtk_widget_get_next_sibling (child))
    if (GtkWidget *found = find_screen (child))
      return found;
  return nullptr;
}

/* The child: once the library is in, goes to @place, lets it settle and
 * prints the CPU time of the next @seconds. */
int
child (const char *place, double seconds)
{
  g_autoptr (OxliApplication) app = oxli_application_new (APP_ID, G_APPLICATION_NON_UNIQUE);
  struct Run
  {
    const char *place;
    double seconds;
  } run{ place, seconds };
  g_signal_connect (
      app, "activate", G_CALLBACK (+[] (GApplication *app, Run *run) {
        /* The application's own activate handler has made the window. */
        g_idle_add_once (
            +[] (gpointer data) {
              auto *run = static_cast<Run *> (data);
              auto *app = GTK_APPLICATION (g_application_get_default ());
              OxliSession *session = oxli_application_get_session (OXLI_APPLICATION (app));
              GList *windows = gtk_application_get_windows (app);
              if (windows == nullptr)
                g_error ("the program opened no window");
              GtkWidget *window = GTK_WIDGET (windows->data);
              bench_run_until ([&] {
                return gtk_widget_get_mapped (window) && oxli_session_get_library_loaded (session)
                       && !oxli_session_get_loading (session);
              });
              if (!g_str_equal (run->place, "desktop"))
                {
                  gtk_widget_activate_action (window, "win.big-picture", nullptr);
                  if (!oxli_window_get_big_picture (OXLI_WINDOW (window)))
                    g_error ("big picture did not open");
                  auto *screen = OXLI_BIG_PICTURE (find_screen (window));
                  bench_run_until ([&] { return oxli_big_picture_is_ready (screen); });
                  if (g_str_equal (run->place, "controls"))
                    _oxli_big_picture_set_tab (screen, TAB_CONTROLS, TRUE);
                }
              bench_run_for (3);
              double before = bench_cpu_seconds ();
              bench_run_for (run->seconds);
              g_print ("cpu-ms %.1f\n", (bench_cpu_seconds () - before) * 1000);
              g_application_quit (G_APPLICATION (app));
            },
            run);
      }),
      &run);
  return g_application_run (G_APPLICATION (app), 0, nullptr);
}

/* CPU ms of one child at @place, with the demo controller or none; -1
 * when it printed nothing. */
double
measure (const std::string &url, const char *place, bool with_pad, double seconds)
{
  std::string home;
  auto env = bench_signed_in_home (url, home);
  /* No session bus: the program runs on its own and keeps the token in
   * its file, with no keyring to ask. */
  env.push_back ({ "DBUS_SESSION_BUS_ADDRESS", "disabled:" });
  env.push_back ({ "SDL_JOYSTICK_DISABLE_UDEV", "1" });
  g_autoptr (GSubprocessLauncher) launcher
      = g_subprocess_launcher_new (G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  for (const auto &[name, value] : env)
    g_subprocess_launcher_setenv (launcher, name.c_str (), value.c_str (), TRUE);
  if (with_pad)
    g_subprocess_launcher_setenv (launcher, "OXLI_DEMO_PAD", "1", TRUE);
  else
    g_subprocess_launcher_unsetenv (launcher, "OXLI_DEMO_PAD");
  g_autofree char *self = g_file_read_link ("/proc/self/exe", nullptr);
  g_autofree char *seconds_text = g_strdup_printf ("%g", seconds);
  g_autoptr (GError) error = nullptr;
  g_autoptr (GSubprocess) process = g_subprocess_launcher_spawn (launcher, &error, self, "--child",
                                                                 place, seconds_text, nullptr);
  g_autofree char *out = nullptr;
  double ms = -1;
  if (process != nullptr
      && g_subprocess_communicate_utf8 (process, nullptr, nullptr, &out, nullptr, &error))
    {
      const char *line = out != nullptr ? strstr (out, "cpu-ms ") : nullptr;
      if (line != nullptr)
        ms = g_ascii_strtod (line + strlen ("cpu-ms "), nullptr);
    }
  if (error != nullptr)
    g_printerr ("%s: %s\n", place, error->message);
  bench_remove_tree (home);
  return ms;
}

} // namespace

int
main (int argc, char **argv)
{
  if (argc >= 4 && g_str_equal (argv[1], "--child"))
    return child (argv[2], g_ascii_strtod (argv[3], nullptr));

  double seconds = argc > 1 ? g_ascii_strtod (argv[1], nullptr) : 30;
  guint rounds = argc > 2 ? guint (atoi (argv[2])) : 1;
  if (seconds <= 0 || rounds == 0)
    {
      g_printerr ("usage: bench-demo-pad [SECONDS] [ROUNDS]\n");
      return 1;
    }

  std::string url;
  g_autoptr (GSubprocess) server = bench_start_demo_server ("DEMO_EXTRA_GAMES", 0, url);
  std::vector<double> with_pad[G_N_ELEMENTS (places)], without[G_N_ELEMENTS (places)];
  for (guint round = 0; round < rounds; round++)
    for (gsize i = 0; i < G_N_ELEMENTS (places); i++)
      {
        with_pad[i].push_back (measure (url, places[i], true, seconds));
        without[i].push_back (measure (url, places[i], false, seconds));
      }
  g_subprocess_force_exit (server);

  g_print ("CPU time (user + system) over %.0f s, median of %u round(s):\n", seconds, rounds);
  g_print ("  %-22s %14s %14s %8s\n", "", "demo pad", "no pad", "ratio");
  const char *names[] = { "big picture, Home", "big picture, Controls", "desktop mode" };
  for (gsize i = 0; i < G_N_ELEMENTS (places); i++)
    {
      double pad = bench_median (with_pad[i]), none = bench_median (without[i]);
      g_print ("  %-22s %11.0f ms %11.0f ms %8.2f\n", names[i], pad, none,
               none > 0 ? pad / none : 0);
    }
  return 0;
}
