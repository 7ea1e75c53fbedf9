#include "config.h"

#include "intro-fixtures.h"

#include "oxli-test.h"

#include <adwaita.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <vector>

namespace
{

/* Every UI test program draws with the software renderer, under the
 * program's own style sheet, on the display that run-tests provides. */
class UiEnvironment : public testing::Environment
{
public:
  void SetUp () override
  {
    g_setenv ("GSK_RENDERER", "cairo", TRUE);
    g_setenv ("GTK_A11Y", "test", TRUE);
    if (!gtk_init_check ())
      {
        g_printerr ("No display: the UI tests need one (they run under Xvfb in run-tests).\n");
        return;
      }
    adw_init ();
    g_autoptr (GtkCssProvider) provider = gtk_css_provider_new ();
    gtk_css_provider_load_from_resource (provider, RESOURCE_BASE_PATH "/style.css");
    gtk_style_context_add_provider_for_display (gdk_display_get_default (),
                                                GTK_STYLE_PROVIDER (provider),
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
};

[[maybe_unused]] testing::Environment *const ui_environment
    = testing::AddGlobalTestEnvironment (new UiEnvironment);

} // namespace

void
oxli_test_write_png (const std::string &path, int width, int height, guint32 rgb)
{
  g_autoptr (GdkPixbuf) pixbuf = gdk_pixbuf_new (GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill (pixbuf, (rgb << 8) | 0xff);
  g_autoptr (GError) error = nullptr;
  if (!gdk_pixbuf_save (pixbuf, path.c_str (), "png", &error, nullptr))
    ADD_FAILURE () << "cannot write " << path << ": " << error->message;
}

std::string
oxli_test_animated_webp ()
{
  const int side = 16;
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit (&options))
    return {};
  WebPAnimEncoder *encoder = WebPAnimEncoderNew (side, side, &options);
  WebPConfig config;
  WebPConfigInit (&config);
  config.lossless = 1;

  int timestamp = 0;
  for (auto [rgb, length] : { std::pair{ 0xff0000u, 200 }, std::pair{ 0x0000ffu, 150 } })
    {
      WebPPicture picture;
      WebPPictureInit (&picture);
      picture.use_argb = 1;
      picture.width = side;
      picture.height = side;
      WebPPictureAlloc (&picture);
      for (int i = 0; i < side * side; i++)
        picture.argb[i] = 0xff000000u | rgb;
      WebPAnimEncoderAdd (encoder, &picture, timestamp, &config);
      WebPPictureFree (&picture);
      timestamp += length;
    }
  WebPAnimEncoderAdd (encoder, nullptr, timestamp, nullptr);

  WebPData data;
  WebPDataInit (&data);
  WebPAnimEncoderAssemble (encoder, &data);
  std::string out (reinterpret_cast<const char *> (data.bytes), data.size);
  WebPDataClear (&data);
  WebPAnimEncoderDelete (encoder);
  return out;
}

bool
oxli_test_gst_make (const std::string &pipeline, const std::string &path)
{
  g_autofree char *command = g_strdup_printf ("gst-launch-1.0 -q %s ! filesink location=%s",
                                              pipeline.c_str (), path.c_str ());
  g_autoptr (GError) error = nullptr;
  int status = 0;
  if (!g_spawn_command_line_sync (command, nullptr, nullptr, &status, &error))
    {
      ADD_FAILURE () << "cannot run gst-launch-1.0: " << error->message;
      return false;
    }
  return g_spawn_check_wait_status (status, nullptr)
         && g_file_test (path.c_str (), G_FILE_TEST_IS_REGULAR);
}

guint32
oxli_test_texture_rgb (GdkPaintable *paintable)
{
  if (!GDK_IS_TEXTURE (paintable))
    {
      ADD_FAILURE () << "not a texture";
      return 0;
    }
  GdkTexture *texture = GDK_TEXTURE (paintable);
  std::vector<guint8> pixels (gsize (gdk_texture_get_width (texture))
                              * gsize (gdk_texture_get_height (texture)) * 4);
  gdk_texture_download (texture, pixels.data (), gsize (gdk_texture_get_width (texture)) * 4);
  /* Premultiplied BGRA, opaque here. */
  return (guint32 (pixels[2]) << 16) | (guint32 (pixels[1]) << 8) | pixels[0];
}

std::string
oxli_test_screenshot (GtkWidget *widget, const std::string &name)
{
  int width = gtk_widget_get_width (widget);
  int height = gtk_widget_get_height (widget);
  g_autoptr (GdkPaintable) paintable = gtk_widget_paintable_new (widget);
  g_autoptr (GtkSnapshot) snapshot = gtk_snapshot_new ();
  gdk_paintable_snapshot (paintable, snapshot, width, height);
  g_autoptr (GskRenderNode) node
      = gtk_snapshot_free_to_node (static_cast<GtkSnapshot *> (g_steal_pointer (&snapshot)));

  std::string path = std::string (OXLI_SCREENSHOT_DIR) + "/" + name + ".png";
  g_mkdir_with_parents (OXLI_SCREENSHOT_DIR, 0755);
  if (node == nullptr)
    {
      ADD_FAILURE () << "nothing drawn for " << name;
      return path;
    }
  GskRenderer *renderer = gtk_native_get_renderer (gtk_widget_get_native (widget));
  graphene_rect_t viewport = { { 0, 0 }, { float (width), float (height) } };
  g_autoptr (GdkTexture) texture = gsk_renderer_render_texture (renderer, node, &viewport);
  if (!gdk_texture_save_to_png (texture, path.c_str ()))
    ADD_FAILURE () << "cannot write " << path;
  return path;
}
