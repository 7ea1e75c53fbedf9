/* The big-picture shelves with a long library. Needs a display:
 *
 *   xvfb-run -a -s '-screen 0 1920x1080x24' build/bench/bench-bp-shelves [MOVES]
 *
 * Each case runs in a fresh process of its own: the application signed in
 * to a demo server started for it, every game with a cover, the screen at
 * 1920×1080. It reports:
 * - the work per painted frame while the gamepad's "navigate" walks RIGHT
 *   along the Library's first shelf, at the gamepad's repeat rate and at
 *   one move per frame, at the start and after MOVES (3000) moves, on a
 *   shelf of about 4,000 games (20,000 extra games) and one of about 40
 *   (200 extra; it turns at its ends), beside a horizontal GtkListView of
 *   4,000 like tiles;
 * - resident memory, tiles alive, textures held and cover files on disk on
 *   showing the Library, after MOVES columns and after walking back;
 * - a full rebuild at 20,000 extra games and with the 16-game catalogue;
 * - OPTION ("f") on a tile up to the painted frame with its star badge;
 * - the library's arrival up to the screen being ready and painted.
 * The renderer is the one GSK_RENDERER picks; under Xvfb it draws in
 * software (cairo, or ngl on llvmpipe). */

#include "config.h"

#include <adwaita.h>
#include <epoxy/gl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench-support.h"
#include "oxli-application.h"
#include "oxli-big-picture-private.h"
#include "oxli-bp-frame.h"
#include "oxli-session.h"
#include "oxli-window.h"

namespace
{

/* The gamepad repeats a held direction every 110 ms once it repeats. */
constexpr gint64 repeat_usec = 110 * G_TIME_SPAN_MILLISECOND;
/* Moves in each measured stretch. */
constexpr guint stretch = 100;
// One frame at 60 Hz, 1000 / 60 rounded. stats_of counts the frames strictly above it.
constexpr double frame_budget_ms = 16.7;
constexpr int screen_width = 1920;
constexpr int screen_height = 1080;
/* The demo catalogue's own games come before the extra ones. */
constexpr guint catalogue_games = 16;
// Both the number of pictures and the divisor that spreads games over them, so it must not be
// zero.
constexpr guint cover_pool = 8;

std::string
load_average ()
{
  g_autofree char *text = nullptr;
  if (!g_file_get_contents ("/proc/loadavg", &text, nullptr, nullptr))
    return "?";
  // At most four pieces are cut: from "0.52 0.40 0.30 1/234 5678" the first three are the averages
  // and the fourth keeps the rest unsplit.
  g_auto (GStrv) fields = g_strsplit (text, " ", 4);
  return g_strv_length (fields) >= 3 ? std::string (fields[0]) + " " + fields[1] + " " + fields[2]
                                     : "?";
}

/* Runs the main loop until @done holds or @timeout_ms have passed. */
void
run_until_or (const std::function<bool ()> &done, guint timeout_ms)
{
  // The timer writes to this local variable, so it must not still be pending when the function
  // returns.
  bool over = false;
  guint timer = g_timeout_add_once (
      timeout_ms, +[] (gpointer data) { *static_cast<bool *> (data) = true; }, &over);
  // The timer is a source of the same main loop, so it also wakes a loop that has nothing else to
  // do.
  bench_run_until ([&] { return over || done (); });
  // A one-shot timer that has fired has removed its own source, and removing it again would draw a
  // GLib warning.
  if (!over)
    g_source_remove (timer);
}

/* A cover of @width × @height in one of the pool's tints. */
GdkTexture *
cover_texture (int width, int height, guint tint)
{
  // The cast comes first so that the product is computed in size_t and not in int. Each pixel
  // takes four bytes.
  std::vector<guint8> pixels (static_cast<std::size_t> (width) * height * 4);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      {
        guint8 *p = &pixels[(static_cast<std::size_t> (y) * width + x) * 4];
        // The bytes are blue, green, red and alpha. The last tint, 7, gives 40 + 7 * 200 / 8 =
        // 215, which still fits a byte. With full alpha the premultiplied colours equal the plain
        // ones.
        p[0] = guint8 (40 + tint * 200 / cover_pool);
        p[1] = guint8 (y * 200 / height);
        p[2] = guint8 (x * 255 / width);
        p[3] = 255;
      }
  // g_bytes_new copies the pixels and the texture keeps its own reference to the bytes, so the
  // vector may go when the function returns.
  g_autoptr (GBytes) bytes = g_bytes_new (pixels.data (), pixels.size ());
  return gdk_memory_texture_new (width, height, GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, bytes,
                                 width * 4);
}

/* A folder the demo server serves covers from: a big cover for each of
 * @games games, links into a small pool of pictures. */
char *
make_cover_folder (const char *home, guint games)
{
  // The caller frees the returned path. The pool lies inside the served folder, and each game's
  // big.png is a link to one of its pictures.
  char *folder = g_build_filename (home, "server-covers", nullptr);
  g_autofree char *pool = g_build_filename (folder, "pool", nullptr);
  g_mkdir_with_parents (pool, 0700);
  for (guint k = 0; k < cover_pool; k++)
    {
      g_autoptr (GdkTexture) texture = cover_texture (300, 400, k);
      g_autofree char *name = g_strdup_printf ("%s/%u.png", pool, k);
      if (!gdk_texture_save_to_png (texture, name))
        g_error ("cannot write %s", name);
    }
  for (guint id = 1; id <= games; id++)
    {
      g_autofree char *dir = g_strdup_printf ("%s/oxli/resources/roms/%u/cover", folder, id);
      g_autofree char *link = g_strdup_printf ("%s/big.png", dir);
      // Games share the pictures in turn: game 9 links to 1.png and game 16 to 0.png. Many games
      // thus cost links on disk instead of pictures.
      g_autofree char *target = g_strdup_printf ("%s/%u.png", pool, id % cover_pool);
      // symlink fails if the link already exists, and g_error ends the process, so the folder has
      // to start out empty.
      if (g_mkdir_with_parents (dir, 0700) != 0 || symlink (target, link) != 0)
        g_error ("cannot make the cover %s", link);
    }
  return folder;
}

// The summary of one series in milliseconds. An empty series leaves everything at zero, so callers
// can print it without a check.
struct Stats
{
  std::size_t count = 0;
  double median = 0, p95 = 0, worst = 0;
  std::size_t over = 0;
};

Stats
stats_of (std::vector<double> values)
{
  Stats stats;
  stats.count = values.size ();
  if (values.empty ())
    return stats;
  std::sort (values.begin (), values.end ());
  stats.median = bench_median (values);
  // The nearest-rank percentile: for 10 values ceil (9.5) = 10, which is index 9 and so the worst
  // value. The lower bound of 1 keeps the subtraction below from wrapping round.
  auto at = static_cast<std::size_t> (std::ceil (0.95 * values.size ()));
  stats.p95 = values[std::max<std::size_t> (at, 1) - 1];
  stats.worst = values.back ();
  stats.over = static_cast<std::size_t> (std::count_if (
      values.begin (), values.end (), [] (double ms) { return ms > frame_budget_ms; }));
  return stats;
}

/* Time the main loop spent waiting in poll: what is left of a frame's
 * interval is the work it took. */
gint64 polled_usec = 0;

// Stands in for the main context's poll function, which main installs before any loop runs.
// FrameMeter reads the running total before and after a frame and takes the difference as waiting.
gint
timed_poll (GPollFD *fds, guint n, gint timeout)
{
  gint64 start = g_get_monotonic_time ();
  gint result = g_poll (fds, n, timeout);
  polled_usec += g_get_monotonic_time () - start;
  return result;
}

/* Frames painted by one window's frame clock. Per frame: the main loop's
 * work since the frame before (busy time, not waiting in poll), and the
 * clock's own cycle from "before-paint" to "after-paint" (layout, snapshot
 * and drawing). */
struct FrameMeter
{
  // The meter keeps its own reference to the clock, so the destructor can disconnect from it even
  // if the window has gone by then.
  GdkFrameClock *clock = nullptr;
  guint frames = 0;
  bool recording = false;
  gint64 last_end = 0;
  gint64 polled_at_end = 0;
  gint64 cycle_start = 0;
  std::vector<double> work, cycle;

  explicit FrameMeter (GtkWidget *widget)
  {
    // The widget must be realized, since it has no frame clock before that. Callers wait until the
    // window or its content is mapped.
    clock = GDK_FRAME_CLOCK (g_object_ref (gtk_widget_get_frame_clock (widget)));
    g_signal_connect_swapped (
        clock, "before-paint",
        G_CALLBACK (+[] (FrameMeter *self) { self->cycle_start = g_get_monotonic_time (); }), this);
    g_signal_connect_swapped (clock, "after-paint",
                              G_CALLBACK (+[] (FrameMeter *self) { self->painted (); }), this);
  }
  ~FrameMeter ()
  {
    // The clock may go on painting after the meter is gone, and its handlers hold a bare pointer
    // to the meter.
    g_signal_handlers_disconnect_by_data (clock, this);
    g_object_unref (clock);
  }
  // Copying is ruled out because the clock's handlers know the meter by its address, and a copy
  // would release the clock a second time.
  FrameMeter (const FrameMeter &) = delete;
  FrameMeter &operator= (const FrameMeter &) = delete;

  void painted ()
  {
    // Counted whether or not a stretch is being recorded, because walk and next_frame wait for
    // this number to rise.
    frames++;
    gint64 now = g_get_monotonic_time ();
    if (recording)
      {
        // The time since the last frame less the part of it spent in poll: 16700 µs between frames
        // with 12700 µs of polling leave 4000 µs, recorded as 4.0 ms.
        gint64 busy = now - last_end - (polled_usec - polled_at_end);
        work.push_back (static_cast<double> (std::max<gint64> (busy, 0)) / 1000);
        // Zero means that no "before-paint" came since the last frame. Such a frame adds to work
        // but not to cycle, so the two series can differ in length.
        if (cycle_start > 0)
          cycle.push_back (static_cast<double> (now - cycle_start) / 1000);
      }
    last_end = now;
    polled_at_end = polled_usec;
    cycle_start = 0;
  }

  // Sets the baselines to now, so the first frame of a stretch is not charged with what happened
  // before it.
  void start ()
  {
    work.clear ();
    cycle.clear ();
    last_end = g_get_monotonic_time ();
    polled_at_end = polled_usec;
    recording = true;
  }

  /* Until the next frame is painted, or a second has passed. */
  void next_frame (GtkWidget *widget)
  {
    // Noted before the redraw is queued. The redraw makes sure that a frame comes even when
    // nothing on the screen has changed.
    guint seen = frames;
    gtk_widget_queue_draw (widget);
    run_until_or ([&] { return frames > seen; }, 1000);
  }
};

void
print_stretch_header ()
{
  g_print ("  %-34s %6s  %-44s %s\n", "", "", "work per frame, ms (median p95 worst, over 16.7)",
           "clock cycle, ms (median p95 worst)");
}

void
print_stretch (const char *what, const FrameMeter &meter)
{
  // Both series are summarized separately. The column widths have to match print_stretch_header,
  // and the count printed is that of the work series.
  Stats work = stats_of (meter.work);
  Stats cycle = stats_of (meter.cycle);
  g_print ("  %-34s %6zu  %7.2f %7.2f %8.2f %6zu                %7.2f %7.2f %8.2f\n", what,
           work.count, work.median, work.p95, work.worst, work.over, cycle.median, cycle.p95,
           cycle.worst);
}

/* @moves calls of @move, at the gamepad's repeat rate or each right after
 * a painted frame. */
void
walk (FrameMeter &meter, guint moves, bool per_frame, const std::function<void ()> &move)
{
  // The moves are timed against this one start, so a late move does not delay the later ones. If
  // the first takes 150 ms it is past its 110 ms mark and the second follows at once, but the
  // third still waits for 220 ms.
  gint64 start = g_get_monotonic_time ();
  for (guint i = 0; i < moves; i++)
    {
      // Noted before the move, so a frame painted while the move itself runs counts as well.
      guint seen = meter.frames;
      move ();
      if (per_frame)
        /* A move that changes nothing paints nothing. */
        run_until_or ([&] { return meter.frames > seen; }, 250);
      else
        {
          gint64 due = start + (i + 1) * repeat_usec;
          gint64 left = due - g_get_monotonic_time ();
          // The timeout is what wakes the loop at the due time; the condition alone would not.
          // Rounding up turns 1500 µs into 2 ms, so the loop is not woken just short of it.
          if (left > 0)
            run_until_or ([&] { return g_get_monotonic_time () >= due; },
                          static_cast<guint> ((left + 999) / 1000));
        }
    }
}

void
measure_stretch (const char *what, FrameMeter &meter, bool per_frame,
                 const std::function<void ()> &move)
{
  // Recording covers just the walk. It is switched off before printing, so that frames painted
  // between stretches stay out of the next figures.
  meter.start ();
  walk (meter, stretch, per_frame, move);
  meter.recording = false;
  print_stretch (what, meter);
}

void
print_renderer (GtkWidget *window)
{
  GskRenderer *renderer = gtk_native_get_renderer (GTK_NATIVE (window));
  const char *name = renderer != nullptr ? G_OBJECT_TYPE_NAME (renderer) : "none";
  std::string gl;
  if (renderer != nullptr && strstr (name, "GL") != nullptr)
    {
      g_autoptr (GdkGLContext) context
          = gdk_surface_create_gl_context (gtk_native_get_surface (GTK_NATIVE (window)), nullptr);
      if (context != nullptr && gdk_gl_context_realize (context, nullptr))
        {
          // glGetString answers for the current context. A context made for this question alone is
          // made current, asked and then cleared, so that it does not stay current for the code
          // after it.
          gdk_gl_context_make_current (context);
          const char *what = reinterpret_cast<const char *> (glGetString (GL_RENDERER));
          gl = std::string (", GL renderer ") + (what != nullptr ? what : "?");
          gdk_gl_context_clear_current ();
        }
    }
  const char *asked = g_getenv ("GSK_RENDERER");
  g_print ("  renderer %s (GSK_RENDERER %s%s)\n", name, asked != nullptr ? asked : "unset",
           gl.c_str ());
}

// Resident memory is read while the line is built, not when it is printed. Callers build a line at
// the moment it describes and may print it later.
std::string
memory_line (const char *when, guint tiles, guint textures, guint files, guint64 bytes)
{
  g_autofree char *line = g_strdup_printf (
      "  %-28s %7.1f MiB resident, %5u tiles, %5u textures, %6u cover files (%.1f MiB)\n", when,
      bench_status_field ("VmRSS:") / 1024.0, tiles, textures, files, bytes / 1048576.0);
  return line;
}

// Adds to the caller's totals, which lets it call itself for subfolders. Callers start them at
// zero; a folder that cannot be opened adds nothing.
void
count_files (const char *path, guint &files, guint64 &bytes)
{
  g_autoptr (GDir) dir = g_dir_open (path, 0, nullptr);
  if (dir == nullptr)
    return;
  while (const char *name = g_dir_read_name (dir))
    {
      g_autofree char *child = g_build_filename (path, name, nullptr);
      GStatBuf st;
      // g_lstat does not follow links, so a linked folder is not entered and a linked file is not
      // counted. The sizes are file lengths, not blocks used on disk.
      if (g_lstat (child, &st) != 0)
        continue;
      if (S_ISDIR (st.st_mode))
        count_files (child, files, bytes);
      else if (S_ISREG (st.st_mode))
        {
          files++;
          bytes += static_cast<guint64> (st.st_size);
        }
    }
}

/* The screen in the application. */

struct Host
{
  // The pointers are borrowed from the application and its window. The screen stays null until
  // settle first finds it.
  OxliApplication *app = nullptr;
  OxliSession *session = nullptr;
  OxliGamepad *gamepad = nullptr;
  GtkWindow *window = nullptr;
  OxliBigPicture *screen = nullptr;
  // The route the last navigate took, which walk_shelf reports after its stretches.
  bool via_signal = false;
};

// Searches the widget tree depth first, because the window may put the screen at any depth. Null
// means it is not there yet, and settle then asks again.
OxliBigPicture *
find_screen (GtkWidget *widget)
{
  if (OXLI_IS_BIG_PICTURE (widget))
    return OXLI_BIG_PICTURE (widget);
  for (GtkWidget *child = gtk_widget_get_first_child (widget); child != nullptr;
       child = gtk_widget_get_next_sibling (child))
    if (OxliBigPicture *found = find_screen (child))
      return found;
  return nullptr;
}

/* Through the gamepad's "navigate" while the window is active, which is
 * when the screen listens to it; else straight to its router. */
void
navigate (Host &host, OxliNavAction action)
{
  // Decided anew for each move, since the window can gain or lose the active state during a walk.
  host.via_signal = host.gamepad != nullptr && gtk_window_is_active (host.window);
  if (host.via_signal)
    g_signal_emit_by_name (host.gamepad, "navigate", static_cast<guint> (action));
  else
    _oxli_big_picture_navigate (host.screen, action);
}

Shelf *
first_library_shelf (Host &host)
{
  ShelfPage &library = host.screen->pages[TAB_LIBRARY];
  return library.shelves->len > 0 ? static_cast<Shelf *> (library.shelves->pdata[0]) : nullptr;
}

/* The focused tile's column on the Library's first shelf, or -1. */
int
focused_column (Host &host)
{
  // Read from the window's focus each time and not counted along, so it shows where the screen
  // really put the focus.
  GtkWidget *focus = gtk_window_get_focus (host.window);
  if (focus == nullptr || _oxli_big_picture_tile_shelf (focus) != first_library_shelf (host))
    return -1;
  return GPOINTER_TO_INT (g_object_get_data (G_OBJECT (focus), "column"));
}

void
count_tiles (GtkWidget *widget, guint &tiles, guint &textures)
{
  // A tile's own children are not searched. The check relies on the "bp-tile" class and the
  // "picture" data, which like_tile sets too, so the same count works for the list view.
  if (gtk_widget_has_css_class (widget, "bp-tile"))
    {
      tiles++;
      auto *picture = static_cast<GtkPicture *> (g_object_get_data (G_OBJECT (widget), "picture"));
      // This counts tiles that show a paintable, so one texture shared by two tiles counts twice.
      if (picture != nullptr && gtk_picture_get_paintable (picture) != nullptr)
        textures++;
      return;
    }
  for (GtkWidget *child = gtk_widget_get_first_child (widget); child != nullptr;
       child = gtk_widget_get_next_sibling (child))
    count_tiles (child, tiles, textures);
}

std::string
screen_memory (Host &host, const char *when)
{
  guint tiles = 0, textures = 0, files = 0;
  guint64 bytes = 0;
  count_tiles (GTK_WIDGET (host.screen), tiles, textures);
  // The covers are looked for under the user cache directory, and files in its subfolders are
  // counted as well.
  g_autofree char *covers
      = g_build_filename (g_get_user_cache_dir (), "oxli-desktop", "covers", nullptr);
  count_files (covers, files, bytes);
  return memory_line (when, tiles, textures, files, bytes);
}

/* Until the screen has nothing left to do and has painted that. */
double
settle (Host &host, FrameMeter &meter, gint64 since)
{
  // The screen is looked up until it exists and then kept in the host. Functions that use
  // host.screen directly must therefore come after a first settle.
  bench_run_until ([&] {
    host.screen = host.screen != nullptr ? host.screen : find_screen (GTK_WIDGET (host.window));
    return host.screen != nullptr && oxli_big_picture_is_ready (host.screen);
  });
  // Being ready does not mean being painted, so one more frame is asked for and is part of the
  // returned time.
  meter.next_frame (GTK_WIDGET (host.screen));
  // since may lie well before this call, so a caller can include its own work in the figure.
  return (g_get_monotonic_time () - since) / 1000.0;
}

bool
shows_star (GtkWidget *tile)
{
  auto *frame = static_cast<GtkWidget *> (g_object_get_data (G_OBJECT (tile), "frame"));
  if (frame == nullptr)
    return false;
  // The badge counts only while it is mapped: an icon that is in the tree but hidden means no
  // star.
  for (GtkWidget *child = gtk_widget_get_first_child (frame); child != nullptr;
       child = gtk_widget_get_next_sibling (child))
    if (GTK_IS_IMAGE (child) && gtk_widget_get_mapped (child)
        && g_strcmp0 (gtk_image_get_icon_name (GTK_IMAGE (child)), "starred-symbolic") == 0)
      return true;
  return false;
}

void
print_times (const char *what, const std::vector<double> &times)
{
  Stats stats = stats_of (times);
  g_print ("  %-44s median %8.1f ms, worst %8.1f ms (%zu runs)\n", what, stats.median, stats.worst,
           stats.count);
}

/* Signs in with the screen asked for beforehand, as with big picture on
 * start: the screen waits for the library. */
void
arrive (Host &host, const std::string &url, FrameMeter &meter)
{
  // Zero means not arrived yet. The handler stores only the first matching moment, so later
  // changes of "loading" cannot move it.
  gint64 arrived = 0;
  auto on_loading = +[] (OxliSession *session, GParamSpec *, gint64 *arrived) {
    if (*arrived == 0 && !oxli_session_get_loading (session)
        && oxli_session_get_library_loaded (session))
      *arrived = g_get_monotonic_time ();
  };
  // The handler writes to a local variable and is therefore disconnected before this function
  // returns.
  gulong handler
      = g_signal_connect (host.session, "notify::loading", G_CALLBACK (on_loading), &arrived);
  oxli_window_set_big_picture (OXLI_WINDOW (host.window), TRUE);
  gint64 start = g_get_monotonic_time ();
  oxli_session_sign_in_async (host.session, url.c_str (), BENCH_DEMO_TOKEN, nullptr, nullptr,
                              nullptr, nullptr);
  bench_run_until ([&] { return arrived != 0; });
  // Measured from the library's arrival and not from the sign-in, so the server's answer time
  // stays out of the screen's figure.
  double ready = settle (host, meter, arrived);
  g_print ("  sign-in to the library's arrival %.1f ms; arrival to the screen ready and painted "
           "%.1f ms\n",
           (arrived - start) / 1000.0, ready);

  std::vector<double> times;
  for (int round = 0; round < 3; round++)
    {
      // Cleared before the refresh, which arms the handler again; otherwise the wait below would
      // end at once on the old time.
      arrived = 0;
      oxli_session_refresh_library (host.session);
      bench_run_until ([&] { return arrived != 0; });
      times.push_back (settle (host, meter, arrived));
    }
  print_times ("refreshed library's arrival to ready, painted", times);
  g_signal_handler_disconnect (host.session, handler);
}

void
rebuild_rounds (Host &host, FrameMeter &meter)
{
  std::vector<double> calls, ready;
  for (int round = 0; round < 5; round++)
    {
      gint64 start = g_get_monotonic_time ();
      _oxli_big_picture_rebuild (host.screen);
      // The first figure is the call alone. The second starts at the same moment, so it contains
      // the call as well as everything up to the painted frame.
      calls.push_back ((g_get_monotonic_time () - start) / 1000.0);
      ready.push_back (settle (host, meter, start));
    }
  print_times ("full rebuild, the call", calls);
  print_times ("full rebuild to ready, painted", ready);
}

void
favourite_rounds (Host &host, FrameMeter &meter)
{
  std::vector<double> shown, gone;
  _oxli_big_picture_page_focus (host.screen, &host.screen->pages[TAB_LIBRARY], 0, 1);
  settle (host, meter, g_get_monotonic_time ());
  for (int round = 0; round < 8; round++)
    {
      // Read again each round, because the tile of the round before may have been replaced.
      GtkWidget *tile = gtk_window_get_focus (host.window);
      // The state to wait for is the opposite of the present one. Each round waits for its change,
      // so the eight rounds alternate and give four times of each kind, whichever state comes
      // first.
      bool want = !shows_star (tile);
      gint64 start = g_get_monotonic_time ();
      navigate (host, OXLI_NAV_OPTION);
      /* The rebuild after the server's answer makes a new tile. */
      bench_run_until ([&] {
        GtkWidget *focus = gtk_window_get_focus (host.window);
        return focus != nullptr && shows_star (focus) == want;
      });
      // The badge's widget can change before it is drawn, so the time runs on to one more painted
      // frame.
      meter.next_frame (GTK_WIDGET (host.screen));
      (want ? shown : gone).push_back ((g_get_monotonic_time () - start) / 1000.0);
      // Left out of the time: it lets this round's remaining work finish, so that it does not fall
      // into the next one.
      settle (host, meter, start);
    }
  print_times ("OPTION to the star badge painted", shown);
  print_times ("OPTION again to the badge gone, painted", gone);
}

/* Walks the Library's first shelf: @moves moves, then back to its start. */
void
walk_shelf (Host &host, FrameMeter &meter, guint moves)
{
  // Needs at least one shelf in the Library, as the pointer is used unchecked. The length is taken
  // once and stays the turning point for the whole walk.
  Shelf *shelf = first_library_shelf (host);
  guint length = shelf->roms->len;
  std::string memory = screen_memory (host, "on showing the Library");
  /* A short shelf turns at its ends, so that every move moves the focus. */
  bool right = true;
  auto step = [&] {
    // On a shelf of 40 the walk turns at column 39, so the next move goes to 38, and it turns
    // again at 0. If the focus is off the shelf, the -1 keeps a walk to the right going and turns
    // one to the left.
    int column = focused_column (host);
    if (right && column + 1 >= static_cast<int> (length))
      right = false;
    else if (!right && column <= 0)
      right = true;
    navigate (host, right ? OXLI_NAV_RIGHT : OXLI_NAV_LEFT);
  };
  g_print ("  Walking the Library's first shelf of %u games, %u moves a stretch:\n", length,
           stretch);
  print_stretch_header ();
  measure_stretch ("from the start, at the repeat rate", meter, false, step);
  measure_stretch ("then one move per frame", meter, true, step);
  // The two stretches above count towards the moves: 3000 leave 2800 for this walk. The test also
  // keeps the unsigned subtraction from wrapping; with 200 moves or fewer just the two stretches
  // are walked.
  if (moves > 2 * stretch)
    walk (meter, moves - 2 * stretch, true, step);
  int column = focused_column (host);
  settle (host, meter, g_get_monotonic_time ());
  g_autofree char *after = g_strdup_printf ("after %u moves (column %d)", moves, column);
  // The memory lines are collected and printed at the end, so they do not break up the table of
  // stretches.
  memory += screen_memory (host, after);
  g_autofree char *repeat = g_strdup_printf ("after %u moves, at the repeat rate", moves);
  measure_stretch (repeat, meter, false, step);
  measure_stretch ("then one move per frame", meter, true, step);
  g_print ("  (the moves went %s)\n", host.via_signal
                                          ? "through the gamepad's \"navigate\""
                                          : "straight to the router: the window was not active");
  // Ends at column 0, and also at -1 should the focus leave the shelf. Each turn waits at most 250
  // ms, so a move that paints nothing cannot block it.
  while (focused_column (host) > 0)
    {
      guint seen = meter.frames;
      navigate (host, OXLI_NAV_LEFT);
      run_until_or ([&] { return meter.frames > seen; }, 250);
    }
  settle (host, meter, g_get_monotonic_time ());
  memory += screen_memory (host, "after walking back");
  g_print ("  Memory:\n%s", memory.c_str ());
}

// Runs all measurements of one case in order inside a running application, turning the main loop
// itself wherever it has to wait.
void
screen_case (OxliApplication *app, const std::string &url, bool walking, guint moves)
{
  Host host;
  host.app = app;
  host.session = oxli_application_get_session (app);
  host.gamepad = oxli_application_get_gamepad (app);
  host.window = gtk_application_get_active_window (GTK_APPLICATION (app));
  /* No window manager here: the window keeps the size it asks for. */
  gtk_window_set_default_size (host.window, screen_width, screen_height);
  gtk_window_present (host.window);
  bench_run_until ([&] { return gtk_widget_get_mapped (GTK_WIDGET (host.window)); });
  // Made after the window is mapped, as it needs the window's frame clock. It is destroyed on
  // return, before the caller quits the application.
  FrameMeter meter (GTK_WIDGET (host.window));
  print_renderer (GTK_WIDGET (host.window));

  // Comes first because it brings in the library and finds the screen, which the steps below use
  // directly.
  arrive (host, url, meter);
  _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, FALSE);
  _oxli_big_picture_page_focus (host.screen, &host.screen->pages[TAB_LIBRARY], 0, 0);
  gtk_window_set_focus_visible (host.window, TRUE);
  settle (host, meter, g_get_monotonic_time ());
  if (walking)
    walk_shelf (host, meter, moves);
  else
    g_print ("  Memory:\n%s", screen_memory (host, "on showing the Library").c_str ());
  rebuild_rounds (host, meter);
  favourite_rounds (host, meter);
}

int
run_screen_case (guint extra, guint moves)
{
  // The private home and the variables below are set before the application is created, because
  // GLib and GTK read much of their environment once, at first use.
  g_autofree char *home = bench_private_home ("bench-bp-shelves");
  /* No session bus: no keyring can prompt, and no running copy of the
   * program can take the work over. */
  g_setenv ("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
  g_setenv ("GSETTINGS_BACKEND", "memory", TRUE);
  g_setenv ("GTK_A11Y", "none", TRUE);
  g_setenv ("OXLI_NO_INTRO", "1", TRUE);
  g_unsetenv ("OXLI_DEMO_PAD");
  // The folder is filled before the server that gets its path is started. With 200 extra games it
  // holds covers for ids 1 to 216.
  g_autofree char *covers = make_cover_folder (home, catalogue_games + extra);
  std::string url;
  g_autoptr (GSubprocess) server = bench_start_demo_server ("DEMO_EXTRA_GAMES", extra, url, covers);

  g_autoptr (OxliApplication) app = oxli_application_new (APP_ID, G_APPLICATION_NON_UNIQUE);
  struct Run
  {
    OxliApplication *app;
    std::string url;
    bool walking;
    guint moves;
    // The handlers get a pointer to this local object, which lasts until g_application_run has
    // returned. The shelf is walked only when there are extra games.
    bool started;
  } run{ app, url, extra > 0, moves, false };
  g_signal_connect (app, "activate", G_CALLBACK (+[] (GApplication *, Run *run) {
                      // An application can be activated more than once, but the case must run a
                      // single time.
                      if (std::exchange (run->started, true))
                        return;
                      // "activate" calls connected handlers before the class's own, where an
                      // application usually makes its window. An idle callback runs after both,
                      // when screen_case can ask for the active window.
                      g_idle_add_once (
                          +[] (gpointer data) {
                            auto *run = static_cast<Run *> (data);
                            screen_case (run->app, run->url, run->walking, run->moves);
                            g_application_quit (G_APPLICATION (run->app));
                          },
                          run);
                    }),
                    &run);
  int status = g_application_run (G_APPLICATION (app), 0, nullptr);
  // The server would outlive this process, so it is told to stop and waited for before the next
  // case starts.
  g_subprocess_send_signal (server, SIGTERM);
  g_subprocess_wait (server, nullptr, nullptr);
  return status;
}

/* The peer: a horizontal list view of like tiles, made and recycled by
 * the toolkit. */

struct ListPeer
{
  // The peer owns one reference to each texture, released at the end of run_list_case. alive goes
  // up in on_setup and down in on_teardown, so it counts tiles kept for reuse as well.
  GdkTexture *covers[cover_pool] = {};
  int alive = 0;
};

// Builds a tile without any content; on_bind fills it in. Its class and its "picture" data are
// what count_tiles looks for.
GtkWidget *
like_tile ()
{
  GtkWidget *tile = gtk_button_new ();
  gtk_widget_add_css_class (tile, "bp-tile");
  gtk_widget_set_valign (tile, GTK_ALIGN_START);
  GtkWidget *box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 8);
  GtkWidget *frame = gtk_overlay_new ();
  gtk_widget_set_overflow (frame, GTK_OVERFLOW_HIDDEN);
  GtkWidget *picture = gtk_picture_new ();
  gtk_picture_set_content_fit (GTK_PICTURE (picture), GTK_CONTENT_FIT_COVER);
  gtk_widget_set_hexpand (picture, TRUE);
  gtk_widget_set_vexpand (picture, TRUE);
  gtk_overlay_set_child (GTK_OVERLAY (frame), picture);
  GtkWidget *placeholder = gtk_box_new (GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_add_css_class (placeholder, "bp-tile-placeholder");
  gtk_widget_set_visible (placeholder, FALSE);
  gtk_overlay_add_overlay (GTK_OVERLAY (frame), placeholder);
  // 180 × 240 is also the size run_list_case makes its textures, so the covers fill the frame
  // without being cropped.
  GtkWidget *sized = oxli_bp_frame_new (frame, 180, 240);
  gtk_widget_add_css_class (sized, "bp-tile-frame");
  gtk_widget_set_halign (sized, GTK_ALIGN_START);
  gtk_box_append (GTK_BOX (box), sized);
  for (const char *css : { "bp-tile-title", "bp-tile-subtitle" })
    {
      GtkWidget *label = gtk_label_new (nullptr);
      gtk_widget_add_css_class (label, css);
      gtk_label_set_single_line_mode (GTK_LABEL (label), TRUE);
      gtk_label_set_ellipsize (GTK_LABEL (label), PANGO_ELLIPSIZE_END);
      gtk_label_set_xalign (GTK_LABEL (label), 0);
      gtk_widget_set_size_request (label, 180, -1);
      gtk_box_append (GTK_BOX (box), label);
    }
  gtk_button_set_child (GTK_BUTTON (tile), box);
  // A borrowed pointer, valid as long as the tile, which owns the picture through its children.
  g_object_set_data (G_OBJECT (tile), "picture", picture);
  return tile;
}

void
on_setup (GtkListItemFactory *, GtkListItem *item, ListPeer *peer)
{
  peer->alive++;
  // The list's own item widget gives up the focus so that it can land on the button inside, which
  // the check after the walk expects.
  gtk_list_item_set_focusable (item, FALSE);
  gtk_list_item_set_child (item, like_tile ());
}

void
on_bind (GtkListItemFactory *, GtkListItem *item, ListPeer *peer)
{
  GtkWidget *tile = gtk_list_item_get_child (item);
  GtkWidget *box = gtk_button_get_child (GTK_BUTTON (tile));
  // Found by position: like_tile puts the frame first, then the title, then the subtitle. A change
  // of that order has to be made here too.
  GtkWidget *title = gtk_widget_get_next_sibling (gtk_widget_get_first_child (box));
  auto *name = GTK_STRING_OBJECT (gtk_list_item_get_item (item));
  gtk_label_set_text (GTK_LABEL (title), gtk_string_object_get_string (name));
  gtk_label_set_text (GTK_LABEL (gtk_widget_get_next_sibling (title)), "Super Nintendo");
  auto *picture = GTK_PICTURE (g_object_get_data (G_OBJECT (tile), "picture"));
  // Textures are assigned by position, so item 10 shows cover 2 each time it is bound. A reused
  // tile has its text and picture replaced here, so nothing of its former item stays.
  gtk_picture_set_paintable (
      picture, GDK_PAINTABLE (peer->covers[gtk_list_item_get_position (item) % cover_pool]));
}

void
on_teardown (GtkListItemFactory *, GtkListItem *, ListPeer *peer)
{
  peer->alive--;
}

std::string
list_memory (GtkWidget *list, const char *when)
{
  guint tiles = 0, textures = 0;
  count_tiles (list, tiles, textures);
  // The list's covers are made in memory, so the figures for cover files are zero.
  return memory_line (when, tiles, textures, 0, 0);
}

int
run_list_case (guint items, guint moves)
{
  g_autofree char *home = bench_private_home ("bench-bp-shelves");
  g_setenv ("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
  g_setenv ("GTK_A11Y", "none", TRUE);
  adw_init ();
  g_autoptr (GtkCssProvider) css = gtk_css_provider_new ();
  gtk_css_provider_load_from_resource (css, RESOURCE_BASE_PATH "/style.css");
  gtk_style_context_add_provider_for_display (gdk_display_get_default (), GTK_STYLE_PROVIDER (css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The factory's handlers point to this local object, so the window is destroyed before the
  // function returns.
  ListPeer peer;
  for (guint k = 0; k < cover_pool; k++)
    peer.covers[k] = cover_texture (180, 240, k);

  g_autoptr (GtkStringList) names = gtk_string_list_new (nullptr);
  for (guint i = 1; i <= items; i++)
    {
      g_autofree char *name = g_strdup_printf ("Library Game %04u", i);
      gtk_string_list_append (names, name);
    }
  GtkListItemFactory *factory = gtk_signal_list_item_factory_new ();
  g_signal_connect (factory, "setup", G_CALLBACK (on_setup), &peer);
  g_signal_connect (factory, "bind", G_CALLBACK (on_bind), &peer);
  g_signal_connect (factory, "teardown", G_CALLBACK (on_teardown), &peer);
  // The selection model takes over the reference it is given, while names still drops its own at
  // the end of the function, hence the extra one. The list view in turn takes over the selection
  // model and the factory.
  GtkWidget *list = gtk_list_view_new (
      GTK_SELECTION_MODEL (gtk_no_selection_new (G_LIST_MODEL (g_object_ref (names)))), factory);
  gtk_orientable_set_orientation (GTK_ORIENTABLE (list), GTK_ORIENTATION_HORIZONTAL);
  gtk_widget_add_css_class (list, "bp-shelf-row");
  GtkWidget *scroller = gtk_scrolled_window_new ();
  // The external policy lets the row scroll sideways without showing a scrollbar. With scrolling
  // off vertically, the scroller takes the height its tiles need.
  gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (scroller), GTK_POLICY_EXTERNAL,
                                  GTK_POLICY_NEVER);
  gtk_scrolled_window_set_child (GTK_SCROLLED_WINDOW (scroller), list);
  GtkWidget *page = gtk_box_new (GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_set_margin_top (page, 200);
  gtk_box_append (GTK_BOX (page), gtk_label_new ("Super Nintendo"));
  gtk_box_append (GTK_BOX (page), scroller);

  auto *window = GTK_WINDOW (gtk_window_new ());
  gtk_window_set_decorated (window, FALSE);
  gtk_window_set_default_size (window, screen_width, screen_height);
  gtk_window_set_child (window, page);
  gtk_window_present (window);
  bench_run_until ([&] { return gtk_widget_get_mapped (list); });
  FrameMeter meter (GTK_WIDGET (window));
  print_renderer (GTK_WIDGET (window));

  guint position = 0;
  gtk_window_set_focus_visible (window, TRUE);
  // Gives item 0 the focus, which is where position starts counting.
  gtk_list_view_scroll_to (GTK_LIST_VIEW (list), 0, GTK_LIST_SCROLL_FOCUS, nullptr);
  meter.next_frame (list);
  // A second frame gives layout work left over from the first a chance to finish before the memory
  // is read.
  meter.next_frame (list);
  std::string memory = list_memory (list, "on showing the list");
  bool right = true;
  auto step = [&] {
    // The position is counted here and not read from the focus. Of 4000 items the walk turns at
    // 3999 and at 0. It needs at least two items, since the unsigned position would otherwise step
    // below zero.
    if (right && position + 1 >= items)
      right = false;
    else if (!right && position == 0)
      right = true;
    position = right ? position + 1 : position - 1;
    gtk_list_view_scroll_to (GTK_LIST_VIEW (list), position, GTK_LIST_SCROLL_FOCUS, nullptr);
  };
  g_print ("  Walking a GtkListView of %u like tiles, %u moves a stretch:\n", items, stretch);
  print_stretch_header ();
  measure_stretch ("from the start, at the repeat rate", meter, false, step);
  measure_stretch ("then one move per frame", meter, true, step);
  if (moves > 2 * stretch)
    walk (meter, moves - 2 * stretch, true, step);
  meter.next_frame (list);
  g_autofree char *after = g_strdup_printf ("after %u moves (item %u)", moves, position);
  memory += list_memory (list, after);
  g_autofree char *repeat = g_strdup_printf ("after %u moves, at the repeat rate", moves);
  measure_stretch (repeat, meter, false, step);
  measure_stretch ("then one move per frame", meter, true, step);
  GtkWidget *focus = gtk_window_get_focus (window);
  // The walk trusts its own count, so this line shows whether the focus did follow it onto a tile.
  g_print ("  (the focus %s a tile)\n",
           focus != nullptr && gtk_widget_has_css_class (focus, "bp-tile") ? "is on" : "is NOT on");
  right = false;
  // The number of moves is passed by value, so it stays fixed while step lowers position. After
  // 3000 moves and two more stretches the position is 3200, and 3200 steps to the left end exactly
  // at 0.
  walk (meter, position, true, step);
  meter.next_frame (list);
  memory += list_memory (list, "after walking back");
  // Compared with the tiles found in the tree, this also includes those the list view has set up
  // but does not hold there at the moment.
  g_print ("  Memory (%d tiles made and not yet torn down):\n%s", peer.alive, memory.c_str ());
  gtk_window_destroy (window);
  for (GdkTexture *texture : peer.covers)
    g_object_unref (texture);
  return 0;
}

} // namespace

int
main (int argc, char **argv)
{
  // Set at the top of main and so in every child process too. Without it polled_usec would stay at
  // zero and waiting would count as work.
  g_main_context_set_poll_func (nullptr, timed_poll);
  if (argc == 4 && g_str_equal (argv[1], "--screen"))
    return run_screen_case (guint (atoi (argv[2])), guint (atoi (argv[3])));
  if (argc == 4 && g_str_equal (argv[1], "--list"))
    return run_list_case (guint (atoi (argv[2])), guint (atoi (argv[3])));
  guint moves = argc > 1 ? guint (atoi (argv[1])) : 3000;
  g_autofree char *self = g_file_read_link ("/proc/self/exe", nullptr);

  g_autofree char *cpuinfo = nullptr;
  g_file_get_contents ("/proc/cpuinfo", &cpuinfo, nullptr, nullptr);
  const char *model = cpuinfo != nullptr ? strstr (cpuinfo, "model name") : nullptr;
  // Of a line such as "model name : X" the text two characters after the colon is kept, up to the
  // end of the line.
  std::string cpu = model != nullptr ? std::string (strchr (model, ':') + 2,
                                                    strcspn (strchr (model, ':') + 2, "\n"))
                                     : "?";
  g_print ("Big-picture shelves; %u processors (%s); load average %s\n", g_get_num_processors (),
           cpu.c_str (), load_average ().c_str ());
  struct Case
  {
    // One line of the plan: mode and count become the child's first two arguments. The count is
    // the number of extra games for "--screen" and of list items for "--list".
    const char *title;
    const char *mode;
    guint count;
  };
  const Case cases[] = {
    { "The screen with 20,000 extra games", "--screen", 20000 },
    { "The screen with 200 extra games", "--screen", 200 },
    { "Peer: a list view", "--list", 4000 },
    { "The screen with the 16-game catalogue", "--screen", 0 },
  };
  for (const Case &c : cases)
    {
      g_print ("\n%s (load average %s):\n", c.title, load_average ().c_str ());
      g_autofree char *count = g_strdup_printf ("%u", c.count);
      g_autofree char *walked = g_strdup_printf ("%u", moves);
      g_autoptr (GError) error = nullptr;
      // The child shares this process's output, so its lines appear under the title printed above.
      g_autoptr (GSubprocess) child = g_subprocess_new (G_SUBPROCESS_FLAGS_NONE, &error, self,
                                                        c.mode, count, walked, nullptr);
      // A child that cannot be started, exits with an error or dies from a signal sets the error.
      // It is reported and the remaining cases still run.
      if (child == nullptr || !g_subprocess_wait_check (child, nullptr, &error))
        g_printerr ("The case failed: %s\n", error->message);
    }
  g_print ("\nLoad average at the end %s\n", load_average ().c_str ());
  return 0;
}
