/* Figures for the cover cache:
 *
 *   bench-covers [COVERS] [FOLDER]
 *
 * makes COVERS (1000) JPEG covers of 600×900 in FOLDER (a temporary
 * folder), places them in a cache folder as downloaded full-size files and
 * loads them all at 224 pixels through the cover cache: cold (decode and
 * scaled copy) and warm (a new cache on the same folder, which reads the
 * scaled copies). Beside it, in the same run, a single-threaded loop of
 * gdk_pixbuf_new_from_file_at_scale () over the same files. Then the
 * cache's memory bytes and the process's resident memory. */

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "oxli-cover-cache-private.h"

namespace
{

constexpr int WIDTH = 600;
constexpr int HEIGHT = 900;
constexpr int ASKED = 224;

/* A picture with some detail, so that the encoder and decoder do real
 * work; each cover differs. */
GdkPixbuf *
make_cover (guint index)
{
  GdkPixbuf *pixbuf = gdk_pixbuf_new (GDK_COLORSPACE_RGB, FALSE, 8, WIDTH, HEIGHT);
  guchar *pixels = gdk_pixbuf_get_pixels (pixbuf);
  int stride = gdk_pixbuf_get_rowstride (pixbuf);
  guint32 noise = 2166136261u ^ index;
  for (int y = 0; y < HEIGHT; y++)
    for (int x = 0; x < WIDTH; x++)
      {
        noise = noise * 1664525u + 1013904223u;
        guchar *p = pixels + y * stride + x * 3;
        p[0] = static_cast<guchar> ((x + index * 7) & 0xff);
        p[1] = static_cast<guchar> ((y / 2 + index * 13) & 0xff);
        p[2] = static_cast<guchar> (((x ^ y) + (noise >> 28)) & 0xff);
      }
  return pixbuf;
}

gsize
resident_bytes ()
{
  g_autofree char *statm = nullptr;
  if (!g_file_get_contents ("/proc/self/statm", &statm, nullptr, nullptr))
    return 0;
  unsigned long size = 0, resident = 0;
  if (sscanf (statm, "%lu %lu", &size, &resident) != 2)
    return 0;
  return resident * static_cast<gsize> (sysconf (_SC_PAGESIZE));
}

struct Run
{
  guint done = 0;
  guint failed = 0;
};

/* Loads every cover at once, as a library page full of cards does, and
 * returns the seconds until the last one came. */
double
load_all (OxliCoverCache *cache, const std::vector<std::string> &paths)
{
  Run run;
  gint64 start = g_get_monotonic_time ();
  for (const auto &path : paths)
    oxli_cover_cache_load_async (
        cache, path.c_str (), ASKED, nullptr,
        +[] (GObject *source, GAsyncResult *result, gpointer data) {
          auto *run = static_cast<Run *> (data);
          g_autoptr (GError) error = nullptr;
          g_autoptr (GdkTexture) texture
              = oxli_cover_cache_load_finish (OXLI_COVER_CACHE (source), result, &error);
          if (texture == nullptr)
            {
              g_printerr ("cover failed: %s\n", error->message);
              run->failed++;
            }
          run->done++;
        },
        &run);
  while (run.done < paths.size ())
    g_main_context_iteration (nullptr, TRUE);
  double seconds = (g_get_monotonic_time () - start) / 1e6;
  if (run.failed > 0)
    g_printerr ("%u covers failed\n", run.failed);
  return seconds;
}

void
release (OxliCoverCache *cache)
{
  GWeakRef gone;
  g_weak_ref_init (&gone, cache);
  g_object_unref (cache);
  while (auto *still = static_cast<GObject *> (g_weak_ref_get (&gone)))
    {
      g_object_unref (still);
      g_main_context_iteration (nullptr, TRUE);
    }
  g_weak_ref_clear (&gone);
}

} // namespace

int
main (int argc, char **argv)
{
  guint count = argc > 1 ? static_cast<guint> (g_ascii_strtoull (argv[1], nullptr, 10)) : 1000;
  g_autofree char *folder = nullptr;
  if (argc > 2)
    folder = g_strdup (argv[2]);
  else
    folder = g_dir_make_tmp ("bench-covers-XXXXXX", nullptr);
  g_autofree char *sources = g_build_filename (folder, "sources", nullptr);
  g_autofree char *cache_dir = g_build_filename (folder, "cache", nullptr);
  g_mkdir_with_parents (sources, 0700);
  g_mkdir_with_parents (cache_dir, 0700);

  /* Never contacted: every cover is on disk already. */
  g_autoptr (OxliClient) client = oxli_client_new ("http://127.0.0.1:9");

  g_print ("making %u covers of %dx%d in %s\n", count, WIDTH, HEIGHT, folder);
  std::vector<std::string> paths, files;
  for (guint i = 0; i < count; i++)
    {
      g_autoptr (GdkPixbuf) cover = make_cover (i);
      g_autofree char *buffer = nullptr;
      gsize size = 0;
      gdk_pixbuf_save_to_buffer (cover, &buffer, &size, "jpeg", nullptr, "quality", "90", nullptr);

      g_autofree char *name = g_strdup_printf ("cover-%04u.jpg", i);
      g_autofree char *file = g_build_filename (sources, name, nullptr);
      g_file_set_contents (file, buffer, size, nullptr);
      files.emplace_back (file);

      std::string path = "/assets/covers/" + std::to_string (i) + "/big.jpg";
      g_autofree char *url = oxli_client_resolve_url (client, path.c_str ());
      g_autofree char *hash = g_compute_checksum_for_string (G_CHECKSUM_SHA256, url, -1);
      g_autofree char *cached = g_build_filename (cache_dir, hash, nullptr);
      g_file_set_contents (cached, buffer, size, nullptr);
      paths.push_back (path);
    }

  gint64 start = g_get_monotonic_time ();
  for (const auto &file : files)
    {
      g_autoptr (GError) error = nullptr;
      g_autoptr (GdkPixbuf) pixbuf
          = gdk_pixbuf_new_from_file_at_scale (file.c_str (), -1, ASKED, TRUE, &error);
      if (pixbuf == nullptr)
        g_printerr ("%s: %s\n", file.c_str (), error->message);
    }
  double plain = (g_get_monotonic_time () - start) / 1e6;

  OxliCoverCache *cold_cache = oxli_cover_cache_new (client, cache_dir);
  double cold = load_all (cold_cache, paths);
  release (cold_cache);

  OxliCoverCache *warm_cache = oxli_cover_cache_new (client, cache_dir);
  double warm = load_all (warm_cache, paths);

  double plain_rate = count / plain;
  g_print ("processors: %u\n", g_get_num_processors ());
  g_print ("gdk_pixbuf_new_from_file_at_scale, one thread: %.0f covers/s (%.2f s)\n", plain_rate,
           plain);
  g_print ("cover cache, cold (decode and scaled copy):   %.0f covers/s (%.2f s), %.2fx the loop\n",
           count / cold, cold, count / cold / plain_rate);
  g_print ("cover cache, warm (scaled copies):            %.0f covers/s (%.2f s), %.2fx the loop\n",
           count / warm, warm, count / warm / plain_rate);
  g_print ("cache memory: %.1f MiB in decoded pixels; process resident: %.1f MiB\n",
           _oxli_cover_cache_get_memory_bytes (warm_cache) / 1048576.0,
           resident_bytes () / 1048576.0);
  release (warm_cache);
  return 0;
}
