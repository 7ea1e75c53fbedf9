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

std::string
le16 (guint v)
{
  return { char (v & 0xff), char ((v >> 8) & 0xff) };
}

/* LZW codes of one width, packed from the lowest bit up, in sub-blocks. */
std::string
gif_image_data (int min_code_size, const std::vector<guint> &codes)
{
  int width = min_code_size + 1;
  std::string packed;
  guint32 bits = 0;
  int count = 0;
  for (guint code : codes)
    {
      bits |= code << count;
      count += width;
      while (count >= 8)
        {
          packed += char (bits & 0xff);
          bits >>= 8;
          count -= 8;
        }
    }
  if (count > 0)
    packed += char (bits & 0xff);

  std::string data (1, char (min_code_size));
  for (std::size_t at = 0; at < packed.size (); at += 255)
    {
      std::string block = packed.substr (at, 255);
      data += char (block.size ()) + block;
    }
  return data + '\0';
}

/* Pixels as LZW codes that never grow the table: a clear code before
 * every run short enough that the code width stays the same, so the
 * encoder needs no dictionary. */
std::vector<guint>
gif_codes (int min_code_size, const std::vector<guint8> &pixels)
{
  guint clear = 1u << min_code_size;
  /* Each code after the first in a run adds a table entry; stop well
   * before the entries reach the next code width. */
  std::size_t run = std::max<std::size_t> (1, (1u << min_code_size) - 8);
  std::vector<guint> codes;
  for (std::size_t i = 0; i < pixels.size (); i++)
    {
      if (i % run == 0)
        codes.push_back (clear);
      codes.push_back (pixels[i]);
    }
  codes.push_back (clear + 1);
  return codes;
}

std::string
gif_frame (int width, int height, guint delay_cs, int min_code_size,
           const std::vector<guint8> &pixels)
{
  std::string graphic_control = std::string ("\x21\xf9\x04\x00", 4) + le16 (delay_cs) + '\0' + '\0';
  std::string descriptor = ',' + le16 (0) + le16 (0) + le16 (width) + le16 (height) + '\0';
  return graphic_control + descriptor
         + gif_image_data (min_code_size, gif_codes (min_code_size, pixels));
}

/* Header, screen with a global colour table of 2^@table_bits colours and
 * the looping extension. */
std::string
gif_start (int width, int height, int table_bits, const std::vector<guint32> &colours)
{
  std::string out = "GIF89a" + le16 (width) + le16 (height);
  out += char (0x80 | (table_bits - 1));
  out += '\0';
  out += '\0';
  for (std::size_t i = 0; i < (1u << table_bits); i++)
    {
      guint32 rgb = i < colours.size () ? colours[i] : 0;
      out += char ((rgb >> 16) & 0xff);
      out += char ((rgb >> 8) & 0xff);
      out += char (rgb & 0xff);
    }
  out += std::string ("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16) + le16 (0) + '\0';
  return out;
}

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
oxli_test_two_frame_gif ()
{
  /* The smallest code size GIF allows: two colours, three-bit codes. */
  std::string out = gif_start (2, 2, 1, { 0xff0000, 0x0000ff });
  out += gif_frame (2, 2, 20, 2, { 0, 0, 0, 0 });
  out += gif_frame (2, 2, 15, 2, { 1, 1, 1, 1 });
  return out + ';';
}

std::string
oxli_test_big_gif (int width, int height, int frames)
{
  std::vector<guint32> colours;
  for (guint32 i = 0; i < 128; i++)
    colours.push_back ((i * 0x020406u) & 0xffffff);
  std::string out = gif_start (width, height, 7, colours);

  std::vector<guint8> pixels (std::size_t (width) * std::size_t (height));
  guint32 seed = 1;
  for (int f = 0; f < frames; f++)
    {
      for (auto &p : pixels)
        {
          seed = seed * 1103515245u + 12345u;
          p = guint8 ((seed >> 16) & 0x7f);
        }
      out += gif_frame (width, height, 2, 7, pixels);
    }
  return out + ';';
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
