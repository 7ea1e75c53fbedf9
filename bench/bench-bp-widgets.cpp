/* The big-picture layout widgets' costs. Needs a display:
 *
 *   xvfb-run -s '-screen 0 1920x1080x24' build/bench/bench-bp-widgets
 *
 * Backdrop: making one blurred picture from a cover, and drawing it every
 * frame at screen size, beside the toolkit's own blur node drawing the same
 * cover at screen size every frame. Scaler: a full page laid out through
 * the scaler beside the same page laid out directly. */

#include "bench-support.h"
#include "oxli-bp-backdrop-private.h"
#include "oxli-bp-frame.h"
#include "oxli-bp-scaler.h"

#include <adwaita.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace
{

constexpr int screen_width = 1920;
constexpr int screen_height = 1080;

double
median (std::vector<double> values)
{
  std::sort (values.begin (), values.end ());
  return values[values.size () / 2];
}

void
report (const char *what, const std::vector<double> &values)
{
  g_print ("  %-44s median %8.3f ms  (%zu runs)\n", what, median (values), values.size ());
}

/* A cover of @width by @height with a little structure in it. */
GdkTexture *
cover (int width, int height, guint8 tint)
{
  std::vector<guint8> pixels (static_cast<std::size_t> (width) * height * 4);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      {
        guint8 *p = &pixels[(static_cast<std::size_t> (y) * width + x) * 4];
        p[0] = guint8 (x * 255 / width);
        p[1] = guint8 (y * 255 / height);
        p[2] = tint;
        p[3] = 255;
      }
  g_autoptr (GBytes) bytes = g_bytes_new (pixels.data (), pixels.size ());
  return gdk_memory_texture_new (width, height, GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, bytes,
                                 width * 4);
}

GtkWidget *
shown_window (GtkWidget *child)
{
  GtkWidget *window = gtk_window_new ();
  gtk_window_set_decorated (GTK_WINDOW (window), FALSE);
  gtk_window_set_default_size (GTK_WINDOW (window), screen_width, screen_height);
  gtk_window_set_child (GTK_WINDOW (window), child);
  gtk_window_present (GTK_WINDOW (window));
  bench_run_until ([&] { return gtk_widget_get_width (child) == screen_width; });
  return window;
}

/* Until @widget's window has painted a frame from now on. */
void
wait_painted (GtkWidget *widget)
{
  GdkFrameClock *clock = gtk_widget_get_frame_clock (widget);
  bool painted = false;
  gulong handler = g_signal_connect_swapped (
      clock, "after-paint", G_CALLBACK (+[] (bool *painted) { *painted = true; }), &painted);
  gtk_widget_queue_draw (widget);
  bench_run_until ([&] { return painted; });
  g_signal_handler_disconnect (clock, handler);
}

void
render_frames (GskRenderer *renderer, const char *what, int frames,
               const std::function<GskRenderNode *()> &frame)
{
  graphene_rect_t viewport = GRAPHENE_RECT_INIT (0, 0, screen_width, screen_height);
  std::vector<double> times;
  for (int i = 0; i < frames; i++)
    {
      gint64 start = g_get_monotonic_time ();
      g_autoptr (GskRenderNode) node = frame ();
      g_autoptr (GdkTexture) texture = gsk_renderer_render_texture (renderer, node, &viewport);
      times.push_back ((g_get_monotonic_time () - start) / 1000.0);
    }
  report (what, times);
}

void
bench_backdrop ()
{
  GtkWidget *backdrop = GTK_WIDGET (g_object_new (OXLI_TYPE_BP_BACKDROP, nullptr));
  GtkWidget *window = shown_window (backdrop);
  GskRenderer *renderer = gtk_native_get_renderer (GTK_NATIVE (window));
  g_print ("Backdrop (renderer %s, cover 600×900, screen %d×%d):\n", G_OBJECT_TYPE_NAME (renderer),
           screen_width, screen_height);

  g_autoptr (GdkTexture) first = cover (600, 900, 40);
  g_autoptr (GdkTexture) second = cover (600, 900, 200);
  std::vector<double> blurs;
  for (int i = 0; i < 40; i++)
    {
      gint64 start = g_get_monotonic_time ();
      oxli_bp_backdrop_set (OXLI_BP_BACKDROP (backdrop), GDK_PAINTABLE (i % 2 ? second : first));
      blurs.push_back ((g_get_monotonic_time () - start) / 1000.0);
    }
  report ("one blur (download, average, blur)", blurs);

  wait_painted (backdrop);
  g_autoptr (GdkPaintable) paintable = gtk_widget_paintable_new (backdrop);
  render_frames (renderer, "drawing the blurred picture, per frame", 40, [&] {
    GtkSnapshot *snapshot = gtk_snapshot_new ();
    gdk_paintable_snapshot (paintable, snapshot, screen_width, screen_height);
    return gtk_snapshot_free_to_node (snapshot);
  });

  /* The same look from the toolkit: the cover drawn to cover the screen,
   * blurred about as strongly (three box passes leave a standard deviation
   * of 1.4 small pixels, 61 on the screen; the node's radius is twice
   * that) at 30 %. */
  float drawn_width = screen_width * 1.08f;
  float drawn_height = drawn_width * 900 / 600;
  graphene_rect_t screen = GRAPHENE_RECT_INIT (0, 0, screen_width, screen_height);
  graphene_rect_t drawn
      = GRAPHENE_RECT_INIT ((screen_width - drawn_width) / 2, (screen_height - drawn_height) / 2,
                            drawn_width, drawn_height);
  render_frames (renderer, "the toolkit's blur node, per frame", 5, [&] {
    GtkSnapshot *snapshot = gtk_snapshot_new ();
    gtk_snapshot_push_opacity (snapshot, 0.3);
    gtk_snapshot_push_clip (snapshot, &screen);
    gtk_snapshot_push_blur (snapshot, 122);
    gtk_snapshot_append_scaled_texture (snapshot, second, GSK_SCALING_FILTER_LINEAR, &drawn);
    gtk_snapshot_pop (snapshot);
    gtk_snapshot_pop (snapshot);
    gtk_snapshot_pop (snapshot);
    return gtk_snapshot_free_to_node (snapshot);
  });
  gtk_window_destroy (GTK_WINDOW (window));
}

GtkWidget *
label (const char *text)
{
  GtkWidget *widget = gtk_label_new (text);
  gtk_label_set_xalign (GTK_LABEL (widget), 0);
  return widget;
}

/* Eight shelves of ten tiles, each a framed cover with two lines under it. */
GtkWidget *
page ()
{
  GtkWidget *page = gtk_box_new (GTK_ORIENTATION_VERTICAL, 12);
  for (int shelf = 0; shelf < 8; shelf++)
    {
      gtk_box_append (GTK_BOX (page), label ("Recently Played"));
      GtkWidget *row = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 18);
      for (int tile = 0; tile < 10; tile++)
        {
          GtkWidget *box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 4);
          GtkWidget *art = gtk_label_new ("Super Metroid");
          gtk_label_set_wrap (GTK_LABEL (art), TRUE);
          gtk_box_append (GTK_BOX (box), oxli_bp_frame_new (art, 150, 200));
          gtk_box_append (GTK_BOX (box), label ("Super Metroid"));
          gtk_box_append (GTK_BOX (box), label ("Super Nintendo"));
          gtk_box_append (GTK_BOX (row), box);
        }
      gtk_box_append (GTK_BOX (page), row);
    }
  return page;
}

/* Forgets every size measured below @widget, as a change of style does. */
void
invalidate (GtkWidget *widget)
{
  for (GtkWidget *child = gtk_widget_get_first_child (widget); child != nullptr;
       child = gtk_widget_get_next_sibling (child))
    invalidate (child);
  gtk_widget_queue_resize (widget);
}

/* The time of one full layout of @widget, every size forgotten first, at
 * a width that changes every time. */
std::vector<double>
layouts (GtkWidget *widget)
{
  std::vector<double> times;
  for (int i = 0; i < 200; i++)
    {
      int width = screen_width - (i % 40) * 5;
      invalidate (widget);
      gint64 start = g_get_monotonic_time ();
      int minimum = 0;
      gtk_widget_measure (widget, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, nullptr, nullptr,
                          nullptr);
      gtk_widget_measure (widget, GTK_ORIENTATION_VERTICAL, width, &minimum, nullptr, nullptr,
                          nullptr);
      gtk_widget_allocate (widget, width, screen_height, -1, nullptr);
      times.push_back ((g_get_monotonic_time () - start) / 1000.0);
    }
  return times;
}

void
bench_scaler ()
{
  g_print ("Scaler (8 shelves of 10 tiles, %d to %d pixels wide):\n", screen_width - 39 * 5,
           screen_width);
  GtkWidget *direct_page = page ();
  GtkWidget *direct = shown_window (direct_page);
  GtkWidget *scaler = oxli_bp_scaler_new (page (), 1.0);
  GtkWidget *scaled = shown_window (scaler);

  /* Alternating, so both see the same machine. */
  std::vector<double> plain, through, enlarged;
  for (int round = 0; round < 5; round++)
    {
      auto a = layouts (direct_page);
      oxli_bp_scaler_set_scale (OXLI_BP_SCALER (scaler), 1.0);
      auto b = layouts (scaler);
      oxli_bp_scaler_set_scale (OXLI_BP_SCALER (scaler), 1.5);
      auto c = layouts (scaler);
      plain.insert (plain.end (), a.begin (), a.end ());
      through.insert (through.end (), b.begin (), b.end ());
      enlarged.insert (enlarged.end (), c.begin (), c.end ());
    }
  report ("the page laid out directly", plain);
  report ("the page through the scaler at 100 %", through);
  report ("the page through the scaler at 150 %", enlarged);
  g_print ("  ratio through the scaler / directly: %.2f at 100 %%, %.2f at 150 %%\n",
           median (through) / median (plain), median (enlarged) / median (plain));
  gtk_window_destroy (GTK_WINDOW (direct));
  gtk_window_destroy (GTK_WINDOW (scaled));
}

} // namespace

int
main ()
{
  if (!gtk_init_check ())
    {
      g_printerr ("This needs a display; run it under xvfb-run.\n");
      return 1;
    }
  adw_init ();
  bench_backdrop ();
  bench_scaler ();
  return 0;
}
