/* The big-picture screen's costs. Needs a display:
 *
 *   xvfb-run -s '-screen 0 1920x1080x24' build/bench/bench-big-picture [moves] [seconds]
 *
 * Focus moves: from the gamepad's "navigate" to the painted frame that
 * shows the new focus, over moves on Home, beside the toolkit's own focus
 * move over a plain row of buttons in the same run. Rest: the CPU time the
 * process takes while the screen sits on Home, without a controller and
 * with the demo controller. */

#define G_SETTINGS_ENABLE_BACKEND
#include "bench-support.h"
#include "oxli-big-picture-private.h"

#include <adwaita.h>
#include <gio/gsettingsbackend.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace
{

struct Painted
{
  guint frames = 0;
  static void after_paint (GdkFrameClock *, Painted *self) { self->frames++; }
};

/* Milliseconds from @move to the first frame painted after it in which
 * @window's focus is @want. */
double
time_move (GtkWindow *window, Painted &painted, const std::function<void ()> &move,
           const std::function<GtkWidget *()> &want, std::vector<double> &work)
{
  gint64 start = g_get_monotonic_time ();
  move ();
  work.push_back ((g_get_monotonic_time () - start) / 1000.0);
  GtkWidget *target = want ();
  guint seen = painted.frames;
  bench_run_until (
      [&] { return painted.frames > seen && gtk_window_get_focus (window) == target; });
  return (g_get_monotonic_time () - start) / 1000.0;
}

/* @values: to the painted frame; @work: inside the move's own call. */
void
report (const char *what, std::vector<double> values, std::vector<double> work)
{
  std::sort (values.begin (), values.end ());
  std::sort (work.begin (), work.end ());
  g_print ("  %-42s to frame median %6.2f ms, worst %6.2f ms; in the call median %5.3f ms, "
           "worst %5.3f ms (%zu moves)\n",
           what, values[values.size () / 2], values.back (), work[work.size () / 2], work.back (),
           values.size ());
}

GtkWindow *
present (GtkWidget *child, Painted &painted)
{
  auto *window = GTK_WINDOW (gtk_window_new ());
  gtk_window_set_default_size (window, 1920, 1080);
  gtk_window_set_decorated (window, FALSE);
  gtk_window_set_child (window, child);
  gtk_window_present (window);
  bench_run_until ([&] { return gtk_widget_get_mapped (child); });
  GdkFrameClock *clock = gtk_widget_get_frame_clock (GTK_WIDGET (window));
  g_signal_connect (clock, "after-paint", G_CALLBACK (Painted::after_paint), &painted);
  guint seen = painted.frames;
  gtk_widget_queue_draw (child);
  bench_run_until ([&] { return painted.frames > seen; });
  return window;
}

void
close_window (GtkWindow *window, Painted &painted)
{
  g_signal_handlers_disconnect_by_data (gtk_widget_get_frame_clock (GTK_WIDGET (window)), &painted);
  gtk_window_destroy (window);
}

} // namespace

int
main (int argc, char **argv)
{
  guint moves = argc > 1 ? static_cast<guint> (g_ascii_strtoull (argv[1], nullptr, 10)) : 500;
  double rest = argc > 2 ? g_ascii_strtod (argv[2], nullptr) : 30;

  g_autofree char *home = bench_private_home ("bench-big-picture");
  g_unsetenv ("OXLI_DEMO_PAD");
  if (!gtk_init_check ())
    {
      g_printerr ("No display; run it under xvfb-run.\n");
      return 1;
    }
  adw_init ();
  g_autoptr (GtkCssProvider) css = gtk_css_provider_new ();
  gtk_css_provider_load_from_resource (css, "/app/oxli/Desktop/style.css");
  gtk_style_context_add_provider_for_display (gdk_display_get_default (), GTK_STYLE_PROVIDER (css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  g_autoptr (GSettingsBackend) backend = g_memory_settings_backend_new ();
  g_autoptr (GSettings) settings = g_settings_new_with_backend ("app.oxli.Desktop", backend);
  g_autoptr (OxliSession) session = oxli_session_new (settings);
  g_autoptr (OxliGamepad) pad = oxli_gamepad_new ();
  /* The screen's Controls page edits the application's bindings, which
   * always exist. */
  g_autoptr (OxliControls) controls = oxli_controls_new ();

  g_print ("Focus moves, %u each, from the request to the painted frame:\n", moves);
  {
    Painted painted;
    auto *screen = OXLI_BIG_PICTURE (oxli_big_picture_new (session, controls, pad));
    GtkWindow *window = present (GTK_WIDGET (screen), painted);
    oxli_big_picture_set_active (screen, TRUE);
    gtk_widget_grab_focus (screen->tab_buttons[TAB_HOME]);
    /* "navigate" counts only while the window is active; Xvfb without a
     * window manager may not say so, so the router is called as the
     * signal handler would. */
    std::vector<double> times, work;
    for (guint i = 0; i < moves; i++)
      {
        OxliNavAction action = i % 2 == 0 ? OXLI_NAV_RIGHT : OXLI_NAV_LEFT;
        Tab next = i % 2 == 0 ? TAB_LIBRARY : TAB_HOME;
        times.push_back (time_move (
            window, painted,
            [&] {
              if (gtk_window_is_active (window))
                g_signal_emit_by_name (pad, "navigate", static_cast<guint> (action));
              else
                _oxli_big_picture_navigate (screen, action);
            },
            [&] { return screen->tab_buttons[next]; }, work));
      }
    report ("screen, Home and Library tab buttons", times, work);
    g_print ("  (the screen's moves went %s)\n", gtk_window_is_active (window)
                                                     ? "through the gamepad's \"navigate\""
                                                     : "straight to the router: window not active");
    close_window (window, painted);
  }
  {
    Painted painted;
    GtkWidget *row = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 8);
    std::vector<GtkWidget *> buttons;
    for (int i = 0; i < 5; i++)
      {
        g_autofree char *label = g_strdup_printf ("Button %d", i + 1);
        GtkWidget *button = gtk_button_new_with_label (label);
        gtk_box_append (GTK_BOX (row), button);
        buttons.push_back (button);
      }
    GtkWindow *window = present (row, painted);
    gtk_window_set_focus_visible (window, TRUE);
    gtk_widget_grab_focus (buttons[0]);
    std::vector<double> times, work;
    for (guint i = 0; i < moves; i++)
      {
        GtkDirectionType direction = i % 2 == 0 ? GTK_DIR_RIGHT : GTK_DIR_LEFT;
        GtkWidget *next = buttons[i % 2 == 0 ? 1 : 0];
        times.push_back (time_move (
            window, painted, [&] { gtk_widget_child_focus (row, direction); }, [&] { return next; },
            work));
      }
    report ("plain row of buttons, toolkit focus move", times, work);
    close_window (window, painted);
  }
  g_clear_object (&pad);

  g_print ("CPU time at rest on Home over %.0f s:\n", rest);
  for (bool with_pad : { false, true })
    {
      if (with_pad)
        g_setenv ("OXLI_DEMO_PAD", "1", TRUE);
      g_autoptr (OxliGamepad) gamepad = with_pad ? oxli_gamepad_new () : nullptr;
      Painted painted;
      auto *screen = OXLI_BIG_PICTURE (oxli_big_picture_new (session, controls, gamepad));
      GtkWindow *window = present (GTK_WIDGET (screen), painted);
      oxli_big_picture_set_active (screen, TRUE);
      bench_run_for (1);
      double before = bench_cpu_seconds ();
      guint frames = painted.frames;
      bench_run_for (rest);
      double used = bench_cpu_seconds () - before;
      g_print ("  %-46s %7.3f s CPU (%.2f %%), %u frames painted\n",
               with_pad ? "with the demo controller" : "without a controller", used,
               100 * used / rest, painted.frames - frames);
      close_window (window, painted);
      bench_run_for (0.2);
    }
  return 0;
}
