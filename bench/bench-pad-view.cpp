/* Figures for the drawn controller; needs a display (xvfb-run):
 *
 *   bench-pad-view [FRAMES]
 *
 * draws the picture FRAMES (600) times at 600 by 360 while the demo pad
 * moves, each frame snapshotted and rendered by the window's renderer, and
 * in the same run draws a 600 by 360 texture the same way; prints the
 * median and the worst frame of each. */

#include <adwaita.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "oxli-gamepad.h"
#include "oxli-pad-view.h"

namespace
{

/* One frame of the picture: its drawing (called directly, so no node
 * cached by the toolkit is reused) rendered to a texture. */
double
render_ms (GskRenderer *renderer, GtkWidget *widget)
{
  gint64 start = g_get_monotonic_time ();
  GtkSnapshot *snapshot = gtk_snapshot_new ();
  GTK_WIDGET_GET_CLASS (widget)->snapshot (widget, snapshot);
  g_autoptr (GskRenderNode) node = gtk_snapshot_free_to_node (snapshot);
  graphene_rect_t bounds = GRAPHENE_RECT_INIT (0, 0, 600, 360);
  g_autoptr (GdkTexture) texture = gsk_renderer_render_texture (renderer, node, &bounds);
  return static_cast<double> (g_get_monotonic_time () - start) / 1000.0;
}

double
texture_ms (GskRenderer *renderer, GdkTexture *texture)
{
  gint64 start = g_get_monotonic_time ();
  GtkSnapshot *snapshot = gtk_snapshot_new ();
  graphene_rect_t bounds = GRAPHENE_RECT_INIT (0, 0, 600, 360);
  gtk_snapshot_append_texture (snapshot, texture, &bounds);
  g_autoptr (GskRenderNode) node = gtk_snapshot_free_to_node (snapshot);
  g_autoptr (GdkTexture) out = gsk_renderer_render_texture (renderer, node, &bounds);
  return static_cast<double> (g_get_monotonic_time () - start) / 1000.0;
}

void
report (const char *what, std::vector<double> &times)
{
  std::ranges::sort (times);
  g_print ("%-26s median %.3f ms, worst %.3f ms over %zu frames\n", what, times[times.size () / 2],
           times.back (), times.size ());
}

} // namespace

int
main (int argc, char **argv)
{
  int frames = argc > 1 ? std::atoi (argv[1]) : 600;
  if (frames < 1)
    {
      g_printerr ("usage: bench-pad-view [FRAMES]\n");
      return 2;
    }
  g_setenv ("OXLI_DEMO_PAD", "playstation", FALSE);
  g_setenv ("SDL_JOYSTICK_DISABLE_UDEV", "1", TRUE);
  if (!gtk_init_check ())
    {
      g_printerr ("bench-pad-view needs a display\n");
      return 1;
    }
  adw_init ();

  g_autoptr (OxliGamepad) gamepad = oxli_gamepad_new ();
  GtkWidget *view = oxli_pad_view_new (gamepad);
  const OxliPadInput marks[] = { { OXLI_PAD_INPUT_AXIS_NEGATIVE, OXLI_PAD_AXIS_LEFTY },
                                 { OXLI_PAD_INPUT_BUTTON, OXLI_PAD_BUTTON_A } };
  oxli_pad_view_set_highlight (OXLI_PAD_VIEW (view), marks, G_N_ELEMENTS (marks));
  GtkWidget *window = gtk_window_new ();
  gtk_window_set_decorated (GTK_WINDOW (window), FALSE);
  gtk_window_set_default_size (GTK_WINDOW (window), 600, 360);
  gtk_window_set_child (GTK_WINDOW (window), view);
  gtk_window_present (GTK_WINDOW (window));
  while (gtk_widget_get_width (view) != 600 || !gtk_widget_get_mapped (view))
    g_main_context_iteration (nullptr, TRUE);
  GskRenderer *renderer = gtk_native_get_renderer (GTK_NATIVE (window));

  /* Something of the picture's size to draw as it is. */
  g_autoptr (GdkTexture) still = nullptr;
  {
    GtkSnapshot *snapshot = gtk_snapshot_new ();
    gtk_widget_snapshot_child (window, view, snapshot);
    g_autoptr (GskRenderNode) node = gtk_snapshot_free_to_node (snapshot);
    graphene_rect_t bounds = GRAPHENE_RECT_INIT (0, 0, 600, 360);
    still = gsk_renderer_render_texture (renderer, node, &bounds);
  }

  std::vector<double> picture, texture;
  for (int i = 0; i < frames; i++)
    {
      /* Let the demo pad move between frames, as at 60 Hz. */
      gint64 until = g_get_monotonic_time () + G_USEC_PER_SEC / 60;
      while (g_get_monotonic_time () < until)
        g_main_context_iteration (nullptr, FALSE);
      picture.push_back (render_ms (renderer, view));
      texture.push_back (texture_ms (renderer, still));
    }

  g_print ("renderer: %s\n", G_OBJECT_TYPE_NAME (renderer));
  report ("controller picture", picture);
  report ("600x360 texture", texture);

  gtk_window_destroy (GTK_WINDOW (window));
  return 0;
}
