#include "oxli-test-screenshot.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <vector>

#include "oxli-test.h"

bool
oxli_test_wait_until_drawn (GtkWidget *widget, guint timeout_ms)
{
  GtkNative *native = gtk_widget_get_native (widget);
  if (native == nullptr)
    {
      ADD_FAILURE () << "the widget is not inside a window";
      return false;
    }

  /* A frame painted after this point has the widget's current state. */
  gtk_widget_queue_draw (widget);
  bool painted = false;
  GdkFrameClock *clock = nullptr;
  gulong handler = 0;
  auto painted_once = [&] {
    if (clock == nullptr && gtk_native_get_surface (native) != nullptr)
      {
        clock = gdk_surface_get_frame_clock (gtk_native_get_surface (native));
        handler = g_signal_connect_swapped (
            clock, "after-paint", G_CALLBACK (+[] (bool *painted) { *painted = true; }), &painted);
      }
    return painted && gtk_widget_get_mapped (widget) && gtk_widget_get_width (widget) > 0;
  };
  bool drawn = oxli_test_run_until (painted_once, timeout_ms);
  if (clock != nullptr)
    g_signal_handler_disconnect (clock, handler);
  return drawn;
}

GdkTexture *
oxli_test_render (GtkWidget *widget)
{
  GtkNative *native = gtk_widget_get_native (widget);
  GskRenderer *renderer = native != nullptr ? gtk_native_get_renderer (native) : nullptr;
  if (renderer == nullptr)
    {
      ADD_FAILURE () << "the widget's window is not realized";
      return nullptr;
    }

  g_autoptr (GdkPaintable) paintable = gtk_widget_paintable_new (widget);
  GtkSnapshot *snapshot = gtk_snapshot_new ();
  gdk_paintable_snapshot (paintable, snapshot, gdk_paintable_get_intrinsic_width (paintable),
                          gdk_paintable_get_intrinsic_height (paintable));
  g_autoptr (GskRenderNode) node = gtk_snapshot_free_to_node (snapshot);
  if (node == nullptr)
    {
      ADD_FAILURE () << "the widget drew nothing";
      return nullptr;
    }

  graphene_rect_t bounds;
  gsk_render_node_get_bounds (node, &bounds);
  return gsk_renderer_render_texture (renderer, node, &bounds);
}

guint32
oxli_test_texture_rgb (GdkTexture *texture, int x, int y)
{
  int width = gdk_texture_get_width (texture);
  int height = gdk_texture_get_height (texture);
  if (x < 0 || y < 0 || x >= width || y >= height)
    {
      ADD_FAILURE () << "pixel " << x << "," << y << " outside the " << width << "×" << height
                     << " picture";
      return 0;
    }
  /* Downloads come as native-endian ARGB words. */
  std::vector<guint32> pixels (static_cast<std::size_t> (width) * height);
  gdk_texture_download (texture, reinterpret_cast<guchar *> (pixels.data ()),
                        width * sizeof (guint32));
  return pixels[static_cast<std::size_t> (y) * width + x] & 0xffffff;
}

std::string
oxli_test_screenshot (GtkWidget *widget, const char *subdir, const char *name)
{
  if (!oxli_test_wait_until_drawn (widget))
    {
      ADD_FAILURE () << "the widget was never drawn";
      return {};
    }
  g_autoptr (GdkTexture) texture = oxli_test_render (widget);
  if (texture == nullptr)
    return {};

  g_autofree char *folder = g_build_filename (OXLI_SCREENSHOT_DIR, subdir, nullptr);
  g_mkdir_with_parents (folder, 0755);
  g_autofree char *file_name = g_strconcat (name, ".png", nullptr);
  g_autofree char *path = g_build_filename (folder, file_name, nullptr);
  if (!gdk_texture_save_to_png (texture, path))
    {
      ADD_FAILURE () << "cannot write " << path;
      return {};
    }
  return path;
}

std::string
oxli_test_visible_text (GtkWidget *widget)
{
  if (!gtk_widget_get_visible (widget))
    return {};
  std::string text;
  if (GTK_IS_LABEL (widget))
    text += std::string (gtk_label_get_text (GTK_LABEL (widget))) + "\n";
  for (GtkWidget *child = gtk_widget_get_first_child (widget); child != nullptr;
       child = gtk_widget_get_next_sibling (child))
    text += oxli_test_visible_text (child);
  return text;
}
