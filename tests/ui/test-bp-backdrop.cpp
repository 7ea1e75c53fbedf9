/* The backdrop's blur worked out by hand, its sizes, and a real cover from
 * the demo server through the session's cover cache. */

#include "config.h"

#include "oxli-bp-backdrop-private.h"
#include "oxli-cover-cache.h"
#include "oxli-session.h"

#include <array>
#include <string>
#include <vector>

#include "demo-server-process.h"
#include "mock-oxli.h"
#include "oxli-test-application.h"
#include "oxli-test-screenshot.h"
#include "oxli-test-desktop.h"
#include "oxli-test.h"

namespace
{

/* Nothing answers for the keyring there: the token goes to the private
 * file. */
[[maybe_unused]] auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop);

// The four rows cover the branches of the size rule. 1000 × 500 is shrunk by 1000 / 48, so 500
// rows become 24. 100 × 1 would keep 0.48 of a row and must still give 1, since a picture with no
// rows could not be drawn. Covers 48 wide or narrower keep both sizes, however tall they are.
TEST (BpBackdropMath, SmallSize)
{
  struct
  {
    int width, height, small_width, small_height;
    const char *why;
  } cases[] = {
    { 1000, 500, 48, 24, "at most 48 wide, the shape kept" },
    { 10, 1000, 10, 1000, "a narrow cover is not enlarged" },
    { 100, 1, 48, 1, "at least one row" },
    { 48, 64, 48, 64, "a cover that small is used whole" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.why);
      int small_width = 0, small_height = 0;
      _oxli_bp_backdrop_small_size (c.width, c.height, &small_width, &small_height);
      EXPECT_EQ (small_width, c.small_width);
      EXPECT_EQ (small_height, c.small_height);
    }
}

/* Premultiplied BGRA, @width by @height, from a colour per pixel, rows
 * padded to @stride bytes with a value no pixel has. */
std::vector<std::uint8_t>
picture (int width, int height, std::size_t stride,
         const std::function<std::array<std::uint8_t, 4> (int, int)> &colour)
{
  // The stride must be at least four times the width, or the pixels of one row would run into the
  // next.
  std::vector<std::uint8_t> bytes (stride * height, 0xee);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      {
        auto c = colour (x, y);
        // With a stride of 12 and a width of 2, pixel (1, 0) fills bytes 4 to 7, and bytes 8 to 11
        // keep the filler.
        std::copy (c.begin (), c.end (), bytes.begin () + y * stride + x * 4);
      }
  return bytes;
}

// The first two cases are no wider than 48, so nothing is scaled down and only the blur and the
// dimming show. The third is scaled down to 48 × 1 and turns uniform, which the blur then leaves
// unchanged, so only the averaging and the dimming show.
TEST (BpBackdropMath, BlurWorkedOutByHand)
{
  constexpr std::array<std::uint8_t, 4> red = { 0, 0, 255, 255 };
  // Premultiplied, a fully transparent pixel has zero in its colours too. That is why red and
  // alpha fade by the same amounts in the expected bytes.
  constexpr std::array<std::uint8_t, 4> clear = { 0, 0, 0, 0 };
  constexpr std::array<std::uint8_t, 4> white = { 255, 255, 255, 255 };
  constexpr std::array<std::uint8_t, 4> black = { 0, 0, 0, 255 };

  struct
  {
    std::vector<std::uint8_t> pixels;
    int width, height;
    std::size_t stride;
    // When empty, the loop below checks one repeated pixel instead of comparing a full list of
    // bytes.
    std::vector<std::uint8_t> expected;
    const char *why;
  } cases[] = {
    /* Red | clear. Each pass is (2a + b) / 3 at the left edge and
     * (a + 2b) / 3 at the right: 2/3 | 1/3, then 5/9 | 4/9, then
     * 14/27 | 13/27 of 255; at 30 %, 39.67 and 36.83, rounded. */
    { picture (2, 1, 8, [&] (int x, int) { return x == 0 ? red : clear; }),
      2,
      1,
      8,
      { 0, 0, 40, 40, 0, 0, 37, 37 },
      "three passes spread a pixel, edges clamped, alpha dimmed with the colour" },
    { picture (2, 1, 12, [&] (int x, int) { return x == 0 ? red : clear; }),
      2,
      1,
      12,
      { 0, 0, 40, 40, 0, 0, 37, 37 },
      "padding at the end of each row is not read" },
    /* 96 by 2 in black and white columns: every 2 × 2 block averages to
     * 127.5 in the colours and 255 in alpha; 38.25 and 76.5 at 30 %. */
    { picture (96, 2, 96 * 4, [&] (int x, int) { return x % 2 ? white : black; }),
      96,
      2,
      96 * 4,
      {},
      "each small pixel is the average of its block" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.why);
      int small_width = 0, small_height = 0;
      _oxli_bp_backdrop_small_size (c.width, c.height, &small_width, &small_height);
      // The small size comes from the call before it, so the two functions are tested together as
      // a pair: 2 × 1 stays 2 × 1, and 96 × 2 becomes 48 × 1.
      auto bytes = _oxli_bp_backdrop_blur (c.pixels.data (), c.width, c.height, c.stride,
                                           small_width, small_height);
      if (!c.expected.empty ())
        {
          EXPECT_EQ (bytes, c.expected);
          continue;
        }
      // The loop runs over whatever size came back, so a short or empty result would pass it
      // unnoticed without this check.
      ASSERT_EQ (bytes.size (), 48u * 4);
      // Every fourth byte is alpha: 76.5 rounds up to 77, and the three colours round from 38.25
      // down to 38.
      for (std::size_t i = 0; i < bytes.size (); i++)
        EXPECT_EQ (bytes[i], i % 4 == 3 ? 77 : 38) << "byte " << i;
    }
}

// A texture of one colour, owned by the caller. The colour is 0xAARRGGBB in the machine's byte
// order and has to be premultiplied; the opaque colours used here are the same either way.
GdkTexture *
solid_texture (int width, int height, guint32 argb)
{
  // The cast comes before the multiplication, so the count is worked out in size_t and not in int.
  std::vector<guint32> pixels (static_cast<std::size_t> (width) * height, argb);
  // g_bytes_new copies the pixels, so the vector may go away when the function returns.
  g_autoptr (GBytes) bytes = g_bytes_new (pixels.data (), pixels.size () * 4);
  return gdk_memory_texture_new (width, height, GDK_MEMORY_DEFAULT, bytes, width * 4);
}

class BpBackdrop : public OxliDisplayTest
{
};

// Walks one widget through its states in order: no cover, a cover, the same cover again, a
// paintable that is not a texture, the cover once more, and NULL. Each step depends on what the
// step before left in the widget.
TEST_F (BpBackdrop, SameCoverBlursOnceAndAnythingElseClears)
{
  // A new widget has a floating reference. Sinking it gives the autoptr a reference of its own to
  // release, as no parent takes the widget here.
  g_autoptr (OxliBpBackdrop) backdrop
      = OXLI_BP_BACKDROP (g_object_ref_sink (g_object_new (OXLI_TYPE_BP_BACKDROP, nullptr)));
  g_autoptr (GdkTexture) cover = solid_texture (300, 450, 0xff3060c0);
  EXPECT_EQ (_oxli_bp_backdrop_get_blurred (backdrop), nullptr);

  oxli_bp_backdrop_set (backdrop, GDK_PAINTABLE (cover));
  // The pointer is borrowed from the backdrop and is not released here. It is kept to compare with
  // the one after the second call.
  GdkTexture *blurred = _oxli_bp_backdrop_get_blurred (backdrop);
  ASSERT_NE (blurred, nullptr);
  EXPECT_EQ (gdk_texture_get_width (blurred), 48);
  // 300 × 450 shrinks by 300 / 48 = 6.25, and 450 / 6.25 is 72.
  EXPECT_EQ (gdk_texture_get_height (blurred), 72);
  oxli_bp_backdrop_set (backdrop, GDK_PAINTABLE (cover));
  EXPECT_EQ (_oxli_bp_backdrop_get_blurred (backdrop), blurred) << "the same cover blurs once";

  // It reports the size of a cover but has no pixels, so the size alone must not be enough to get
  // a picture.
  g_autoptr (GdkPaintable) empty = gdk_paintable_new_empty (300, 450);
  oxli_bp_backdrop_set (backdrop, empty);
  EXPECT_EQ (_oxli_bp_backdrop_get_blurred (backdrop), nullptr) << "no texture, no backdrop";
  // Clearing must also forget which cover was blurred last. Otherwise this call would count as the
  // same cover and leave the backdrop empty.
  oxli_bp_backdrop_set (backdrop, GDK_PAINTABLE (cover));
  EXPECT_NE (_oxli_bp_backdrop_get_blurred (backdrop), nullptr);
  oxli_bp_backdrop_set (backdrop, nullptr);
  EXPECT_EQ (_oxli_bp_backdrop_get_blurred (backdrop), nullptr);
  EXPECT_EQ (g_object_get_data (G_OBJECT (backdrop), "source"), nullptr);
}

/* The scaled picture among the nodes @node draws, or NULL. */
GskRenderNode *
find_scaled_texture (GskRenderNode *node)
{
  // Searches depth first and returns a borrowed node. Transform nodes are not entered, so the
  // bounds of a node found here are in the same coordinates as the root's.
  switch (gsk_render_node_get_node_type (node))
    {
    case GSK_TEXTURE_SCALE_NODE:
      return node;
    case GSK_CLIP_NODE:
      return find_scaled_texture (gsk_clip_node_get_child (node));
    case GSK_DEBUG_NODE:
      return find_scaled_texture (gsk_debug_node_get_child (node));
    case GSK_CONTAINER_NODE:
      for (guint i = 0; i < gsk_container_node_get_n_children (node); i++)
        if (GskRenderNode *found = find_scaled_texture (gsk_container_node_get_child (node, i)))
          return found;
      return nullptr;
    default:
      return nullptr;
    }
}

TEST_F (BpBackdrop, PictureCoversTheWidgetEnlargedAndCentred)
{
  struct
  {
    int cover_width, cover_height, width, height;
    // Where the enlarged picture should lie, in the widget's coordinates. In the first case 640 ×
    // 1.08 = 691.2 and 960 × 1.08 = 1036.8; centring gives (640 − 691.2) / 2 = −25.6 and (360 −
    // 1036.8) / 2 = −338.4.
    graphene_rect_t drawn;
    const char *why;
  } cases[] = {
    /* 48 × 72 blurred; 640 wide, 960 high, then × 1.08. */
    { 300, 450, 640, 360, GRAPHENE_RECT_INIT (-25.6f, -338.4f, 691.2f, 1036.8f),
      "a widget wider than the picture: the width fills" },
    /* 48 × 24 blurred; 640 high, 1280 wide, then × 1.08. */
    { 1000, 500, 360, 640, GRAPHENE_RECT_INIT (-511.2f, -25.6f, 1382.4f, 691.2f),
      "a widget taller than the picture: the height fills" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.why);
      GtkWidget *window = gtk_window_new ();
      // Without decorations no title bar takes space from the child, so the backdrop gets the full
      // size that the expected rectangles assume.
      gtk_window_set_decorated (GTK_WINDOW (window), FALSE);
      gtk_window_set_default_size (GTK_WINDOW (window), c.width, c.height);
      GtkWidget *backdrop = GTK_WIDGET (g_object_new (OXLI_TYPE_BP_BACKDROP, nullptr));
      gtk_window_set_child (GTK_WINDOW (window), backdrop);
      g_autoptr (GdkTexture) cover = solid_texture (c.cover_width, c.cover_height, 0xff3060c0);
      oxli_bp_backdrop_set (OXLI_BP_BACKDROP (backdrop), GDK_PAINTABLE (cover));
      gtk_window_present (GTK_WINDOW (window));
      ASSERT_TRUE (oxli_test_wait_until_drawn (backdrop));
      ASSERT_EQ (gtk_widget_get_width (backdrop), c.width);

      g_autoptr (GdkPaintable) paintable = gtk_widget_paintable_new (backdrop);
      GtkSnapshot *snapshot = gtk_snapshot_new ();
      // Recorded at the widget's own size, so the paintable adds no scaling and the bounds can be
      // compared directly.
      gdk_paintable_snapshot (paintable, snapshot, c.width, c.height);
      // This uses up the snapshot, and it gives NULL when nothing was drawn.
      g_autoptr (GskRenderNode) node = gtk_snapshot_free_to_node (snapshot);
      ASSERT_NE (node, nullptr);
      GskRenderNode *picture = find_scaled_texture (node);
      ASSERT_NE (picture, nullptr) << "the small picture, drawn enlarged";
      EXPECT_EQ (gsk_texture_scale_node_get_filter (picture), GSK_SCALING_FILTER_LINEAR);
      graphene_rect_t bounds;
      gsk_render_node_get_bounds (picture, &bounds);
      EXPECT_NEAR (bounds.origin.x, c.drawn.origin.x, 0.01);
      EXPECT_NEAR (bounds.origin.y, c.drawn.origin.y, 0.01);
      EXPECT_NEAR (bounds.size.width, c.drawn.size.width, 0.01);
      EXPECT_NEAR (bounds.size.height, c.drawn.size.height, 0.01);
      // The picture itself is wider than the widget, 691.2 against 640 in the first case, so only
      // a clip can keep the bounds of the whole drawing within the width.
      graphene_rect_t drawn_area;
      gsk_render_node_get_bounds (node, &drawn_area);
      EXPECT_LE (drawn_area.size.width, c.width) << "clipped to the widget";
      oxli_test_assert_finalized (window);
    }
}

/* Signed in to the demo server, a game's cover comes through the cover
 * cache and is drawn behind a page, dim and small. */
TEST_F (BpBackdrop, DemoServerCoverDrawnDimAndSmall)
{
  // Declared before the server, so the directory is removed only after the server that was given
  // its path is gone.
  OxliTempDir covers;
  OxliDemoServerProcess demo ({}, { covers.path () });
  ASSERT_FALSE (demo.base_url ().empty ());

  g_autoptr (GSettings) settings = g_settings_new (APP_ID);
  g_settings_set_boolean (settings, "auto-sync", FALSE);
  OxliSession *session = oxli_session_new (settings);
  // A fatal failure inside a helper only leaves the helper. The wrapper makes it end this test
  // too.
  ASSERT_NO_FATAL_FAILURE (
      oxli_test_sign_in_and_load (session, demo.base_url ().c_str (), MOCK_OXLI_TOKEN));

  GListModel *library = oxli_session_get_library (session);
  ASSERT_GT (g_list_model_get_n_items (library), 0u);
  g_autoptr (OxliRom) rom = OXLI_ROM (g_list_model_get_item (library, 0));
  const char *path = oxli_rom_get_cover_path (rom);
  ASSERT_NE (path, nullptr);
  // The next steps cut the prefix off by its length, so a path without it would name the wrong
  // file.
  ASSERT_TRUE (g_str_has_prefix (path, "/assets/"));
  /* An opaque orange cover where the server looks for this game's. */
  g_autoptr (GdkTexture) art = solid_texture (600, 900, 0xffff8000);
  std::string file = covers.file (path + strlen ("/assets/"));
  oxli_test_write_file (file, "");
  ASSERT_TRUE (gdk_texture_save_to_png (art, file.c_str ()));

  GAsyncResult *result = nullptr;
  g_autoptr (GError) error = nullptr;
  oxli_cover_cache_load_async (oxli_session_get_covers (session), path, 0, nullptr,
                               oxli_test_keep_result, &result);
  // The load ends in a callback, so the main loop has to run until the result has been stored.
  ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }));
  g_autoptr (GdkTexture) cover
      = oxli_cover_cache_load_finish (oxli_session_get_covers (session), result, &error);
  g_clear_object (&result);
  ASSERT_NE (cover, nullptr) << error->message;

  GtkWidget *window = gtk_window_new ();
  gtk_window_set_default_size (GTK_WINDOW (window), 640, 360);
  GtkWidget *backdrop = GTK_WIDGET (g_object_new (OXLI_TYPE_BP_BACKDROP, nullptr));
  gtk_window_set_child (GTK_WINDOW (window), backdrop);
  gtk_window_present (GTK_WINDOW (window));
  // Here the cover arrives after the window is presented, unlike in the test above, and the
  // blurred picture must be there as soon as the call returns.
  oxli_bp_backdrop_set (OXLI_BP_BACKDROP (backdrop), GDK_PAINTABLE (cover));

  GdkTexture *blurred = _oxli_bp_backdrop_get_blurred (OXLI_BP_BACKDROP (backdrop));
  ASSERT_NE (blurred, nullptr);
  EXPECT_LE (gdk_texture_get_width (blurred), 48);
  ASSERT_TRUE (oxli_test_wait_until_drawn (backdrop));
  g_autoptr (GdkTexture) drawn = oxli_test_render (backdrop);
  ASSERT_NE (drawn, nullptr);
  EXPECT_EQ (gdk_texture_get_width (drawn), 640) << "the picture covers the widget";
  /* Premultiplied at 30 %: 255 and 128 become 77 and 38. */
  for (auto [x, y] : { std::pair{ 320, 180 }, { 2, 2 }, { 637, 357 } })
    EXPECT_EQ (oxli_test_texture_rgb (drawn, x, y), 0x4d2600u) << x << "," << y;

  oxli_test_assert_finalized (window);
  // GLib sets the variable to NULL when the session is finalized. It must be registered before the
  // reference is dropped, and the wait then shows that nothing else keeps the session alive.
  GObject *weak = G_OBJECT (session);
  g_object_add_weak_pointer (weak, reinterpret_cast<gpointer *> (&weak));
  g_object_unref (session);
  EXPECT_TRUE (oxli_test_run_until ([&] { return weak == nullptr; }, 20000));
}

} // namespace
