/* Frame times of the drawn intro, and the memory a large animated GIF
 * takes while the intro's player loads it. Needs a display:
 *
 *   xvfb-run -s '-screen 0 1920x1080x24' build/bench/bench-intro frames 1280x800
 *   xvfb-run build/bench/bench-intro gif 20
 */

#include "config.h"

#include "intro-gif.h"
#include "oxli-intro-media.h"
#include "oxli-intro.h"
#include "oxli-login-view.h"

#include <adwaita.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

/* VmHWM or VmRSS of this process, in KiB. */
long
memory_kib (const char *field)
{
  g_autofree char *status = nullptr;
  if (!g_file_get_contents ("/proc/self/status", &status, nullptr, nullptr))
    return -1;
  const char *at = strstr (status, field);
  // @field includes its colon, as in "VmHWM:". The 1 steps over the character after it, and strtol
  // skips further blanks and stops at the unit. An unreadable file or a missing field gives -1.
  return at != nullptr ? strtol (at + strlen (field) + 1, nullptr, 10) : -1;
}

// Filled by the two frame clock handlers while the main loop runs, so it has to stay in place as
// long as they can fire.
struct Frames
{
  // 0 while no frame is being timed.
  gint64 update_start = 0;
  gint64 last_update = 0;
  std::vector<double> work_ms;
  std::vector<double> interval_ms;
  bool finished = false;
};

// Sorts its own copy, so the caller's frames stay in the order they came. An empty set prints
// nothing.
void
report (const char *what, std::vector<double> values)
{
  if (values.empty ())
    return;
  double sum = 0;
  for (double v : values)
    sum += v;
  std::sort (values.begin (), values.end ());
  g_print ("  %-22s mean %6.2f ms  median %6.2f ms  worst %6.2f ms  (%zu frames)\n", what,
           sum / double (values.size ()), values[values.size () / 2], values.back (),
           values.size ());
}

/* Times each frame of @widget's clock from its update to its paint. */
void
watch_frames (GtkWidget *widget, Frames *f)
{
  // A widget has a frame clock only once it is realized, so callers get here when it is mapped.
  GdkFrameClock *clock = gtk_widget_get_frame_clock (widget);
  g_signal_connect_swapped (clock, "update", G_CALLBACK (+[] (Frames *f) {
                              gint64 now = g_get_monotonic_time ();
                              // The first update has nothing to be measured from: updates at 0, 16
                              // and 50 ms give the two intervals 16 and 34.
                              if (f->last_update != 0)
                                f->interval_ms.push_back (double (now - f->last_update) / 1000);
                              f->last_update = now;
                              f->update_start = now;
                            }),
                            f);
  g_signal_connect_swapped (clock, "after-paint", G_CALLBACK (+[] (Frames *f) {
                              if (f->update_start != 0 && !f->finished)
                                f->work_ms.push_back (
                                    double (g_get_monotonic_time () - f->update_start) / 1000);
                              // Reset so that a paint without an update before it is not measured
                              // from an old start.
                              f->update_start = 0;
                            }),
                            f);
}

void
report_frames (const char *title, const Frames &frames)
{
  g_print ("%s\n", title);
  if (!frames.work_ms.empty ())
    {
      /* The first frame also lays out, loads the fonts and makes the
       * textures. */
      g_print ("  first frame, update to paint done: %.2f ms\n", frames.work_ms.front ());
      // With a single frame this range is empty and report() prints nothing.
      report ("later, update to paint", { frames.work_ms.begin () + 1, frames.work_ms.end () });
    }
  report ("between frames", frames.interval_ms);
}

/* The sign-in page redrawn on every frame for as long as the intro runs,
 * to set the intro's figures beside a page the toolkit draws itself. */
void
bench_login_frames (GtkWindow *window)
{
  GtkWidget *login = GTK_WIDGET (g_object_new (OXLI_TYPE_LOGIN_VIEW, nullptr));
  // Takes the intro's place as the window's child, so both are measured at the same window size.
  gtk_window_set_child (window, login);
  Frames frames;
  while (!gtk_widget_get_mapped (login))
    g_main_context_iteration (nullptr, TRUE);
  watch_frames (login, &frames);
  // Without a callback asking for it on each frame, a page at rest would not be redrawn and there
  // would be nothing to time.
  gtk_widget_add_tick_callback (
      login,
      [] (GtkWidget *widget, GdkFrameClock *, gpointer) -> gboolean {
        gtk_widget_queue_draw (widget);
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr);
  gint64 started = g_get_monotonic_time ();
  while (g_get_monotonic_time () - started < 3 * G_USEC_PER_SEC)
    g_main_context_iteration (nullptr, TRUE);
  // Ends the collection of paint times before they are reported.
  frames.finished = true;
  report_frames ("Sign-in page redrawn every frame for 3 s, same window:", frames);
}

int
bench_frames (int width, int height)
{
  GtkWindow *window = GTK_WINDOW (gtk_window_new ());
  gtk_window_set_decorated (window, FALSE);
  gtk_window_set_default_size (window, width, height);
  GtkWidget *intro = oxli_intro_new ();
  gtk_window_set_child (window, intro);

  Frames frames;
  g_signal_connect_swapped (intro, "finished", G_CALLBACK (+[] (Frames *f) { f->finished = true; }),
                            &frames);
  // Starts the intro as soon as it is mapped: the frame clock exists by then, and watching begins
  // before playing, so the first frame is caught. The handler is connected before the window is
  // presented, or the map could be missed.
  g_signal_connect (intro, "map", G_CALLBACK (+[] (GtkWidget *widget, Frames *f) {
                      watch_frames (widget, f);
                      oxli_intro_play (OXLI_INTRO (widget));
                    }),
                    &frames);
  gtk_window_present (window);

  gint64 started = g_get_monotonic_time ();
  // Gives up after 30 s in case "finished" never comes. The frames seen so far are still reported,
  // but the sign-in page is left out and the exit status is 1.
  while (!frames.finished && g_get_monotonic_time () - started < 30 * G_USEC_PER_SEC)
    g_main_context_iteration (nullptr, TRUE);

  g_autofree char *title
      = g_strdup_printf ("Drawn intro at %dx%d, renderer %s:", width, height,
                         G_OBJECT_TYPE_NAME (gtk_native_get_renderer (GTK_NATIVE (window))));
  report_frames (title, frames);
  if (frames.finished)
    bench_login_frames (window);
  gtk_window_destroy (window);
  return frames.finished ? 0 : 1;
}

/* Loads @path in a process of its own, so that its peak memory is the
 * player's and not that of writing the file. */
int
bench_gif_load (const char *path)
{
  // This is the highest resident size so far and does not fall when memory is freed, so the
  // difference after loading also shows buffers that are already gone.
  long before = memory_kib ("VmHWM:");
  g_autoptr (GFile) file = g_file_new_for_path (path);
  gint64 started = g_get_monotonic_time ();
  g_autoptr (OxliIntroMedia) media = oxli_intro_media_new (file, TRUE, FALSE);
  // Leaves the loop on success and failure alike; the state is printed below.
  while (oxli_intro_media_get_state (media) == OXLI_INTRO_MEDIA_LOADING)
    g_main_context_iteration (nullptr, TRUE);
  double seconds = double (g_get_monotonic_time () - started) / G_USEC_PER_SEC;

  g_print ("  %s in %.2f s\n",
           oxli_intro_media_get_state (media) == OXLI_INTRO_MEDIA_READY ? "ready" : "failed",
           seconds);
  long after = memory_kib ("VmHWM:");
  g_print ("  peak resident memory: %ld KiB before loading, %ld KiB after (+%ld KiB)\n", before,
           after, after - before);
  /* Playing it through once decodes every frame. */
  for (int i = 0; i < 200; i++)
    oxli_intro_media_advance (media, 16667);
  // The 200 steps of 16667 µs make about 3.33 s of playback, without waiting that long. The growth
  // is again counted from before loading, so it includes what loading took.
  long played = memory_kib ("VmHWM:");
  g_print ("  after playing 3.3 s of it: %ld KiB (+%ld KiB)\n", played, played - before);
  return 0;
}

int
bench_gif (const char *self, int mib)
{
  const int width = 640, height = 480;
  // Reckons slightly more than one byte of file for each pixel. For 20 MiB: 20971520 / 309738
  // gives 67, and the 1 added makes 68 frames, so the estimate does not fall short of the size
  // asked for.
  int frames = int ((gint64 (mib) * 1024 * 1024) / (gint64 (width) * height * 122 / 121)) + 1;
  g_autofree char *path = g_build_filename (g_get_tmp_dir (), "oxli-bench-intro.gif", nullptr);
  {
    // The block frees the whole GIF in memory before the child is started.
    std::string gif = oxli_test_big_gif (width, height, frames);
    if (!g_file_set_contents (path, gif.data (), gssize (gif.size ()), nullptr))
      return 1;
    g_print ("Animated GIF of %.1f MiB (%d frames of %dx%d):\n", double (gif.size ()) / 1024 / 1024,
             frames, width, height);
  }

  // Starts this same program again in its "gif-load" mode. PATH is not searched, so @self has to
  // work as a path. The child's output is not captured and goes to the same place as this
  // program's.
  const char *child[] = { self, "gif-load", path, nullptr };
  int status = 0;
  g_autoptr (GError) error = nullptr;
  if (!g_spawn_sync (nullptr, const_cast<char **> (child), nullptr, G_SPAWN_CHILD_INHERITS_STDIN,
                     nullptr, nullptr, nullptr, nullptr, &status, &error))
    g_printerr ("%s\n", error->message);
  g_unlink (path);
  return g_spawn_check_wait_status (status, nullptr) ? 0 : 1;
}

} // namespace

int
main (int argc, char **argv)
{
  // Set before GTK starts, which is when they are read. FALSE keeps values already in the
  // environment, so another renderer can be chosen from outside.
  g_setenv ("GSK_RENDERER", "cairo", FALSE);
  g_setenv ("GTK_A11Y", "none", FALSE);
  if (!gtk_init_check ())
    {
      g_printerr ("No display\n");
      return 1;
    }
  adw_init ();
  g_autoptr (GtkCssProvider) provider = gtk_css_provider_new ();
  // The application's own style is loaded so that the widgets are measured with it applied.
  gtk_css_provider_load_from_resource (provider, RESOURCE_BASE_PATH "/style.css");
  gtk_style_context_add_provider_for_display (gdk_display_get_default (),
                                              GTK_STYLE_PROVIDER (provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  int width = 0, height = 0;
  // Both numbers have to be read; a size such as "1280" falls through to the usage text.
  if (argc == 3 && g_str_equal (argv[1], "frames")
      && sscanf (argv[2], "%dx%d", &width, &height) == 2)
    return bench_frames (width, height);
  if (argc == 3 && g_str_equal (argv[1], "gif"))
    return bench_gif (argv[0], atoi (argv[2]));
  // The mode bench_gif() uses for its child process; the usage text does not list it.
  if (argc == 3 && g_str_equal (argv[1], "gif-load"))
    return bench_gif_load (argv[2]);

  g_printerr ("usage: %s frames WIDTHxHEIGHT | gif MIB\n", argv[0]);
  return 2;
}
