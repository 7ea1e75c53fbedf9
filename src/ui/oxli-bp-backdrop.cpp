/*
 * Paints a dim, blurred version of a cover across the whole widget. oxli_bp_backdrop_set does the
 * costly work once per texture: it downloads the pixels, shrinks them to a tiny picture, blurs and
 * fades that, and stores it as a new texture. The snapshot then merely stretches the stored
 * texture over the widget, so redrawing stays cheap. The source texture is remembered as object
 * data, which lets a repeated call with the same cover return early.
 */
#include "oxli-bp-backdrop-private.h"

#include <algorithm>
#include <cmath>

/* Logs without a domain, as every desktop widget does. */

struct _OxliBpBackdrop
{
  GtkWidget parent_instance;

  // Owned by the widget. Null means there is nothing to draw, and the snapshot then leaves the
  // area empty.
  GdkTexture *blurred;
};

G_DEFINE_FINAL_TYPE (OxliBpBackdrop, oxli_bp_backdrop, GTK_TYPE_WIDGET)

namespace
{

constexpr const char *source_key = "source";
constexpr int widest = 48;
// Each pass reaches one small pixel further, so three let a pixel mix with neighbours up to three
// away; repeated box averages come close to a Gaussian blur.
constexpr int passes = 3;
constexpr double opacity = 0.3;
// Draws the picture 8 % larger than needed, which puts about 4 % of it outside each edge.
constexpr float overscan = 1.08f;
constexpr int channels = 4;

/* One three-tap box average along rows (@dx 1) or columns (@dx 0), edges
 * clamped. */
void
box_pass (std::vector<double> &picture, int width, int height, bool along_rows)
{
  // Results go to a second buffer because each pixel needs its neighbours' old values. At an edge
  // the pixel stands in for its missing neighbour: a row of 9, 0, 0 becomes 6, 3, 0.
  std::vector<double> out (picture.size ());
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      {
        int before_x = along_rows ? std::max (x - 1, 0) : x;
        int after_x = along_rows ? std::min (x + 1, width - 1) : x;
        int before_y = along_rows ? y : std::max (y - 1, 0);
        int after_y = along_rows ? y : std::min (y + 1, height - 1);
        for (int c = 0; c < channels; c++)
          {
            auto at = [&] (int px, int py) {
              return picture[(static_cast<std::size_t> (py) * width + px) * channels + c];
            };
            out[(static_cast<std::size_t> (y) * width + x) * channels + c]
                = (at (before_x, before_y) + at (x, y) + at (after_x, after_y)) / 3;
          }
      }
  picture.swap (out);
}

/* The end of block @i of @count over @length source pixels; every block
 * is at least one pixel wide. */
std::pair<int, int>
block (int i, int count, int length)
{
  // The range is half-open and starts where the previous block ended, so no pixel is skipped. With
  // 100 pixels in 48 blocks, block 0 is 0 to 2 and block 1 is 2 to 4. The product is taken in 64
  // bits so that it cannot overflow an int.
  int start = static_cast<int> (static_cast<std::int64_t> (i) * length / count);
  int end = static_cast<int> (static_cast<std::int64_t> (i + 1) * length / count);
  return { start, std::max (end, start + 1) };
}

} // namespace

// A 600 by 900 cover becomes 48 by 72, and one of 30 by 20 keeps its size. For 1000 by 10 the
// height works out as 0 and is raised to 1. The width must not be zero, as it is the divisor.
void
_oxli_bp_backdrop_small_size (int width, int height, int *small_width, int *small_height)
{
  *small_width = std::min (width, widest);
  *small_height
      = std::max (1, static_cast<int> (static_cast<std::int64_t> (*small_width) * height / width));
}

std::vector<std::uint8_t>
_oxli_bp_backdrop_blur (const std::uint8_t *pixels, int width, int height, std::size_t stride,
                        int small_width, int small_height)
{
  // Kept in floating point through all passes, so rounding happens once, at the end.
  std::vector<double> picture (static_cast<std::size_t> (small_width) * small_height * channels);
  for (int y = 0; y < small_height; y++)
    {
      auto [y0, y1] = block (y, small_height, height);
      for (int x = 0; x < small_width; x++)
        {
          auto [x0, x1] = block (x, small_width, width);
          double sum[channels] = {};
          for (int sy = y0; sy < y1; sy++)
            for (int sx = x0; sx < x1; sx++)
              for (int c = 0; c < channels; c++)
                sum[c] += pixels[sy * stride + static_cast<std::size_t> (sx) * channels + c];
          // At least 1, since block returns no empty range.
          double count = static_cast<double> (y1 - y0) * (x1 - x0);
          for (int c = 0; c < channels; c++)
            picture[(static_cast<std::size_t> (y) * small_width + x) * channels + c]
                = sum[c] / count;
        }
    }

  for (int pass = 0; pass < passes; pass++)
    {
      // A pass along the rows followed by one along the columns equals a 3 by 3 average, with
      // fewer reads.
      box_pass (picture, small_width, small_height, true);
      box_pass (picture, small_width, small_height, false);
    }

  // All four channels are faded alike, as premultiplied colour requires: scaling alpha alone would
  // leave colours brighter than their alpha allows. Adding 0.5 rounds to the nearest value, so 9
  // becomes 2.7 and is stored as 3.
  std::vector<std::uint8_t> bytes (picture.size ());
  for (std::size_t i = 0; i < picture.size (); i++)
    bytes[i] = static_cast<std::uint8_t> (std::clamp (picture[i] * opacity + 0.5, 0.0, 255.0));
  return bytes;
}

// The texture is borrowed and is released when another cover is set.
GdkTexture *
_oxli_bp_backdrop_get_blurred (OxliBpBackdrop *self)
{
  g_return_val_if_fail (OXLI_IS_BP_BACKDROP (self), nullptr);
  return self->blurred;
}

static void
oxli_bp_backdrop_dispose (GObject *object)
{
  OxliBpBackdrop *self = OXLI_BP_BACKDROP (object);
  g_clear_object (&self->blurred);
  G_OBJECT_CLASS (oxli_bp_backdrop_parent_class)->dispose (object);
}

static void
oxli_bp_backdrop_snapshot (GtkWidget *widget, GtkSnapshot *snapshot)
{
  OxliBpBackdrop *self = OXLI_BP_BACKDROP (widget);
  if (self->blurred == nullptr)
    return;

  float width = gtk_widget_get_width (widget);
  float height = gtk_widget_get_height (widget);
  float picture_width = gdk_texture_get_width (self->blurred);
  float picture_height = gdk_texture_get_height (self->blurred);
  float drawn_width = width, drawn_height = height;
  // Compares the two aspect ratios without dividing, then enlarges the side that would fall short.
  // A 48 by 72 picture on a 1920 by 1080 widget is drawn 1920 by 2880, and 2073.6 by 3110.4 after
  // the overscan.
  if (width * picture_height > height * picture_width)
    drawn_height = width * picture_height / picture_width;
  else
    drawn_width = height * picture_width / picture_height;
  drawn_width *= overscan;
  drawn_height *= overscan;

  graphene_rect_t bounds = GRAPHENE_RECT_INIT (0, 0, width, height);
  graphene_rect_t drawn = GRAPHENE_RECT_INIT (
      (width - drawn_width) / 2, (height - drawn_height) / 2, drawn_width, drawn_height);
  // The picture is larger than the widget and centred on it, so without the clip it would paint
  // over its surroundings.
  gtk_snapshot_push_clip (snapshot, &bounds);
  gtk_snapshot_append_scaled_texture (snapshot, self->blurred, GSK_SCALING_FILTER_LINEAR, &drawn);
  gtk_snapshot_pop (snapshot);
}

static void
oxli_bp_backdrop_class_init (OxliBpBackdropClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS (klass);

  object_class->dispose = oxli_bp_backdrop_dispose;
  widget_class->snapshot = oxli_bp_backdrop_snapshot;

  gtk_widget_class_set_css_name (widget_class, "bp-backdrop");
}

static void
oxli_bp_backdrop_init (OxliBpBackdrop *)
{
}

// Expects blurred to be null already, since it overwrites the field without releasing it. A
// texture without pixels leaves it null.
static void
make_blurred (OxliBpBackdrop *self, GdkTexture *texture)
{
  int width = gdk_texture_get_width (texture);
  int height = gdk_texture_get_height (texture);
  if (width < 1 || height < 1)
    return;

  int small_width = 0, small_height = 0;
  _oxli_bp_backdrop_small_size (width, height, &small_width, &small_height);

  g_autoptr (GdkTextureDownloader) downloader = gdk_texture_downloader_new (texture);
  // Whatever format the cover has, the bytes arrive in the layout the blur works on, four per
  // pixel. The downloader chooses the row length and reports it in stride.
  gdk_texture_downloader_set_format (downloader, GDK_MEMORY_B8G8R8A8_PREMULTIPLIED);
  gsize stride = 0;
  g_autoptr (GBytes) pixels = gdk_texture_downloader_download_bytes (downloader, &stride);

  auto bytes = _oxli_bp_backdrop_blur (
      static_cast<const std::uint8_t *> (g_bytes_get_data (pixels, nullptr)), width, height, stride,
      small_width, small_height);
  // g_bytes_new copies, so the texture does not depend on the vector, which is freed on return.
  g_autoptr (GBytes) blurred = g_bytes_new (bytes.data (), bytes.size ());
  self->blurred
      = gdk_memory_texture_new (small_width, small_height, GDK_MEMORY_B8G8R8A8_PREMULTIPLIED,
                                blurred, static_cast<gsize> (small_width) * channels);
}

// Any paintable that is not a texture is treated like null and clears the picture.
void
oxli_bp_backdrop_set (OxliBpBackdrop *self, GdkPaintable *paintable)
{
  g_return_if_fail (OXLI_IS_BP_BACKDROP (self));

  // Compared by address. The reference held under source_key keeps the old texture alive, so a new
  // one cannot turn up at the same address and be mistaken for it.
  gpointer source = g_object_get_data (G_OBJECT (self), source_key);
  GdkTexture *texture = GDK_IS_TEXTURE (paintable) ? GDK_TEXTURE (paintable) : nullptr;
  if (texture == source)
    return;

  g_clear_object (&self->blurred);
  if (texture != nullptr)
    {
      // Replacing the entry also drops the reference to the previous cover.
      g_object_set_data_full (G_OBJECT (self), source_key, g_object_ref (texture), g_object_unref);
      make_blurred (self, texture);
    }
  else
    g_object_set_data (G_OBJECT (self), source_key, nullptr);
  gtk_widget_queue_draw (GTK_WIDGET (self));
}
