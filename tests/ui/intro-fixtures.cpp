/*
 * Makes small picture and media files while the tests run: PNGs through GdkPixbuf, an animated
 * WebP through libwebp's encoder, and other media through a gst-launch-1.0 child process. The PNG
 * and pipeline helpers write to the path they are given, while the WebP comes back as bytes in a
 * string. They share no state and can be called in any order.
 */
#include "config.h"

#include "intro-fixtures.h"

#include "oxli-test.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <vector>

/* Under the leak checker: what fontconfig keeps for the process is the
 * library's own. */
extern "C" const char *__lsan_default_suppressions (void);

extern "C" const char *
__lsan_default_suppressions (void)
{
  return "leak:libfontconfig.so\n";
}

void
oxli_test_write_png (const std::string &path, int width, int height, guint32 rgb)
{
  g_autoptr (GdkPixbuf) pixbuf = gdk_pixbuf_new (GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  // The fill colour is 0xRRGGBBAA, so 0x0000ff becomes 0x0000ffff, opaque blue.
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
  // Lossless, so that a decoder gives back exactly the colours put in.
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
      // The encoder is given start times, not lengths: red is added at 0 and blue at 200.
      WebPAnimEncoderAdd (encoder, &picture, timestamp, &config);
      WebPPictureFree (&picture);
      timestamp += length;
    }
  // A null picture marks the end, here at 350. Without it the encoder could not tell that the last
  // frame lasts 150 ms.
  WebPAnimEncoderAdd (encoder, nullptr, timestamp, nullptr);

  WebPData data;
  WebPDataInit (&data);
  WebPAnimEncoderAssemble (encoder, &data);
  // Copied before the encoder's buffer is cleared.
  std::string out (reinterpret_cast<const char *> (data.bytes), data.size);
  WebPDataClear (&data);
  WebPAnimEncoderDelete (encoder);
  return out;
}

// The command line is split by shell quoting rules but run without a shell, so the "!" needs no
// escape while a path with spaces would need quotes. Only a program that cannot be started is
// recorded as a test failure; a pipeline that fails just gives false, which leaves the caller free
// to skip.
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
