/*
 * Checks how an intro file is loaded, timed and drawn, one OxliIntroMedia at a time. The make_
 * functions put a fixture into a temporary folder and return its path; load() turns a path into a
 * media object, runs the main loop until loading is over, and keeps the object and its signal
 * count in a Loaded. Tables of cases drive the loading, volume and drawing tests. The timing tests
 * pass microseconds to oxli_intro_media_advance(), so playback time is simulated and only loading
 * takes real time.
 */
#include "oxli-intro-media-private.h"

#include "intro-fixtures.h"
#include "oxli-test-screenshot.h"
#include "oxli-test.h"

#include <glib/gstdio.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace
{

using Maker = std::string (*) (const OxliTempDir &dir);

std::string
make_png (const OxliTempDir &dir)
{
  std::string path = dir.file ("still.png");
  oxli_test_write_png (path, 320, 240, 0x3584e4);
  return path;
}

// Large enough to fill its box in draw_cases, where the 320x240 picture is drawn at half of that.
std::string
make_large_png (const OxliTempDir &dir)
{
  std::string path = dir.file ("large.png");
  oxli_test_write_png (path, 800, 600, 0x3584e4);
  return path;
}

// The GIF tests expect red at first, blue by 250 ms and the end at 350 ms.
std::string
make_gif (const OxliTempDir &dir)
{
  std::string path = dir.file ("two.gif");
  oxli_test_write_file (path, oxli_test_two_frame_gif ());
  return path;
}

std::string
make_webp (const OxliTempDir &dir)
{
  std::string path = dir.file ("two.webp");
  oxli_test_write_file (path, oxli_test_animated_webp ());
  return path;
}

// Its width and height give the intrinsic size, and the animate element's two seconds give the
// 2000 ms in load_cases.
std::string
make_svg (const OxliTempDir &dir)
{
  std::string path = dir.file ("moving.svg");
  oxli_test_write_file (path,
                        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"48\">"
                        "<rect width=\"8\" height=\"8\" fill=\"#e01b24\">"
                        "<animate attributeName=\"x\" from=\"0\" to=\"56\" dur=\"2s\"/>"
                        "</rect></svg>\n");
  return path;
}

// With a viewBox but no width or height, only its 2:1 shape is known.
std::string
make_unsized_svg (const OxliTempDir &dir)
{
  std::string path = dir.file ("unsized.svg");
  oxli_test_write_file (path, "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 200 100\">"
                              "<circle cx=\"100\" cy=\"50\" r=\"40\" fill=\"#33d17a\"/></svg>\n");
  return path;
}

std::string
make_broken_svg (const OxliTempDir &dir)
{
  std::string path = dir.file ("broken.svg");
  oxli_test_write_file (path, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\"><rect <<\n");
  return path;
}

/* Named as an SVG, holding a PNG: only the picture loaders can read it. */
std::string
make_png_named_svg (const OxliTempDir &dir)
{
  // The PNG is moved, not copied, so afterwards only the misleading name exists.
  std::string png = make_png (dir);
  std::string path = dir.file ("really-a-png.svg");
  g_rename (png.c_str (), path.c_str ());
  return path;
}

// 25 frames at 25 per second make exactly one second, which the end-of-video test relies on.
std::string
make_webm (const OxliTempDir &dir)
{
  std::string path = dir.file ("second.webm");
  oxli_test_gst_make ("videotestsrc num-buffers=25 ! video/x-raw,width=160,height=120,"
                      "framerate=25/1 ! vp8enc ! webmmux",
                      path);
  return path;
}

// An Ogg file with a sound stream and no video stream: it can be opened as media but has nothing
// to show.
std::string
make_ogg (const OxliTempDir &dir)
{
  std::string path = dir.file ("sound.ogg");
  oxli_test_gst_make ("audiotestsrc num-buffers=20 ! audioconvert ! vorbisenc ! oggmux", path);
  return path;
}

std::string
make_folder (const OxliTempDir &dir)
{
  std::string path = dir.file ("folder");
  g_mkdir (path.c_str (), 0700);
  return path;
}

std::string
make_missing (const OxliTempDir &dir)
{
  return dir.file ("missing.png");
}

/* 70 MiB typed as PNG by its name and signature; sparse, so it is cheap. */
std::string
make_huge_png (const OxliTempDir &dir)
{
  std::string path = dir.file ("huge.png");
  // The eight signature bytes come first; truncate() then extends the file to 73,400,320 bytes,
  // and the added part reads as zeros.
  oxli_test_write_file (path, "\x89PNG\r\n\x1a\n");
  if (truncate (path.c_str (), 70 * 1024 * 1024) != 0)
    ADD_FAILURE () << "cannot grow " << path;
  return path;
}

/* The colour of the frame shown now. */
guint32
shown_rgb (OxliIntroMedia *media)
{
  GdkPaintable *paintable = _oxli_intro_media_get_paintable (media);
  // A null paintable fails this check too, so the cast below never gets one. A video's paintable
  // is a GtkMediaStream and no texture, so this works for stills and animated pictures only.
  if (!GDK_IS_TEXTURE (paintable))
    {
      ADD_FAILURE () << "no frame is shown";
      return 0;
    }
  return oxli_test_texture_rgb (GDK_TEXTURE (paintable), 0, 0);
}

// Owns one media object and counts its "loaded" signals. The handler writes through the address of
// the count, so a Loaded has to stay in place while its media lives. Copying is deleted because
// two copies would drop the same reference twice.
struct Loaded
{
  Loaded () = default;
  Loaded (const Loaded &) = delete;
  ~Loaded () { g_clear_object (&media); }

  OxliIntroMedia *media = nullptr;
  int loaded = 0;
};

// Expects an empty Loaded: a second call on the same one would overwrite the first reference
// without dropping it.
void
load (Loaded &out, const std::string &path, gboolean loop = FALSE, gboolean sound = FALSE)
{
  g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
  // The signal is connected only after the constructor returns. That misses nothing as long as
  // loading ends in a later main loop turn, which the check for the loading state confirms.
  out.media = oxli_intro_media_new (file, loop, sound);
  g_signal_connect_swapped (out.media, "loaded", G_CALLBACK (+[] (int *count) { ++*count; }),
                            &out.loaded);
  EXPECT_EQ (oxli_intro_media_get_state (out.media), OXLI_INTRO_MEDIA_LOADING);
  EXPECT_TRUE (oxli_test_run_until (
      [&] { return oxli_intro_media_get_state (out.media) != OXLI_INTRO_MEDIA_LOADING; }, 20000));
  // Runs what is still queued, so that a second "loaded" would be counted before a caller looks at
  // the count.
  oxli_test_drain_main_context ();
}

// One file to make and the result its load must have. A null error means that loading has to
// succeed. The sizes are compared only then, and not for videos, so failing rows leave them at 0.
struct LoadCase
{
  const char *name;
  Maker make;
  OxliIntroMediaState state;
  /* A fragment of the failure text; "" for any text. */
  const char *error;
  guint duration_ms;
  int width;
  int height;
  const char *why;
};

// The SVG's 2000 ms are its two-second animation. The WebM has 0 here although it runs for a
// second: the length of a video is read from its GtkMediaStream instead.
const LoadCase load_cases[] = {
  { "png", make_png, OXLI_INTRO_MEDIA_READY, nullptr, 0, 320, 240, "a still has no length" },
  { "gif", make_gif, OXLI_INTRO_MEDIA_READY, nullptr, 350, 2, 2, "both frames' delays" },
  { "webp", make_webp, OXLI_INTRO_MEDIA_READY, nullptr, 350, 16, 16, "animated WebP" },
  { "svg", make_svg, OXLI_INTRO_MEDIA_READY, nullptr, 2000, 64, 48, "its animation's length" },
  { "broken_svg", make_broken_svg, OXLI_INTRO_MEDIA_FAILED, "", 0, 0, 0,
    "the picture loaders cannot read it either" },
  { "png_named_svg", make_png_named_svg, OXLI_INTRO_MEDIA_READY, nullptr, 0, 320, 240,
    "an SVG that does not parse goes on to the picture loaders" },
  { "webm", make_webm, OXLI_INTRO_MEDIA_READY, nullptr, 0, 160, 120, "a video plays" },
  { "ogg", make_ogg, OXLI_INTRO_MEDIA_FAILED, "There is no picture in this file", 0, 0, 0,
    "sound alone is no intro" },
  { "folder", make_folder, OXLI_INTRO_MEDIA_FAILED, "This is not a file", 0, 0, 0,
    "only regular files" },
  { "missing", make_missing, OXLI_INTRO_MEDIA_FAILED, "No such file or directory", 0, 0, 0,
    "the file system's own message" },
  { "huge_png", make_huge_png, OXLI_INTRO_MEDIA_FAILED,
    "This picture is too large. A video would work.", 0, 0, 0, "pictures are read whole" },
};

class IntroMediaLoad : public testing::TestWithParam<LoadCase>
{
};

TEST_P (IntroMediaLoad, EndsInOneStateWithOneLoaded)
{
  OXLI_TEST_REQUIRE_DISPLAY ();
  const LoadCase &c = GetParam ();
  OxliTempDir dir;
  Loaded out;
  load (out, c.make (dir));

  EXPECT_EQ (out.loaded, 1);
  // Stops on a wrong state, as the checks below depend on it, and prints the error text to show
  // why a load failed.
  ASSERT_EQ (oxli_intro_media_get_state (out.media), c.state)
      << (oxli_intro_media_get_error (out.media) ? oxli_intro_media_get_error (out.media) : "");
  EXPECT_EQ (_oxli_intro_media_get_duration_ms (out.media), c.duration_ms);
  if (c.error == nullptr)
    {
      EXPECT_EQ (oxli_intro_media_get_error (out.media), nullptr);
      GdkPaintable *paintable = _oxli_intro_media_get_paintable (out.media);
      ASSERT_NE (paintable, nullptr);
      /* A video knows its size once it has its first frame. */
      if (!GTK_IS_MEDIA_STREAM (paintable))
        {
          EXPECT_EQ (gdk_paintable_get_intrinsic_width (paintable), c.width);
          EXPECT_EQ (gdk_paintable_get_intrinsic_height (paintable), c.height);
        }
    }
  else
    {
      ASSERT_NE (oxli_intro_media_get_error (out.media), nullptr);
      EXPECT_NE (strstr (oxli_intro_media_get_error (out.media), c.error), nullptr)
          << oxli_intro_media_get_error (out.media);
      // A failed file counts as ended, so code that waits for the end is not left waiting.
      EXPECT_TRUE (oxli_intro_media_get_ended (out.media));
    }
}

INSTANTIATE_TEST_SUITE_P (Files, IntroMediaLoad, testing::ValuesIn (load_cases),
                          [] (const testing::TestParamInfo<LoadCase> &info) {
                            // This becomes part of the test's name, so each row needs a unique
                            // name of letters, digits and underscores.
                            return std::string (info.param.name);
                          });

// A still reports a length of 0 but ends on reaching 3,000,000 microseconds; 2,999,999 are not
// enough.
TEST (IntroMedia, StillEndsAfterThreeSeconds)
{
  OXLI_TEST_REQUIRE_DISPLAY ();
  OxliTempDir dir;
  Loaded out;
  load (out, make_png (dir));

  oxli_intro_media_advance (out.media, 2999999);
  EXPECT_FALSE (oxli_intro_media_get_ended (out.media));
  oxli_intro_media_advance (out.media, 1);
  EXPECT_TRUE (oxli_intro_media_get_ended (out.media));
}

TEST (IntroMedia, GifPlayedOnceEndsOnItsLastFrame)
{
  OXLI_TEST_REQUIRE_DISPLAY ();
  OxliTempDir dir;
  Loaded out;
  load (out, make_gif (dir));
  EXPECT_EQ (shown_rgb (out.media), 0xff0000u);

  oxli_intro_media_advance (out.media, 250000);
  EXPECT_EQ (shown_rgb (out.media), 0x0000ffu);
  oxli_intro_media_advance (out.media, 99999);
  EXPECT_FALSE (oxli_intro_media_get_ended (out.media));
  oxli_intro_media_advance (out.media, 1);
  EXPECT_TRUE (oxli_intro_media_get_ended (out.media));

  /* Past its end it keeps the last frame rather than starting over. */
  oxli_intro_media_advance (out.media, 100000);
  EXPECT_EQ (shown_rgb (out.media), 0x0000ffu);
}

TEST (IntroMedia, LoopedGifStartsOverAndNeverEnds)
{
  OXLI_TEST_REQUIRE_DISPLAY ();
  OxliTempDir dir;
  Loaded out;
  load (out, make_gif (dir), TRUE);

  // The end is checked after each step because the GIF passes its last frame four times on the
  // way, at 350, 700, 1050 and 1400 ms.
  for (int i = 0; i < 100; i++)
    {
      oxli_intro_media_advance (out.media, 16667);
      ASSERT_FALSE (oxli_intro_media_get_ended (out.media));
    }
  /* 100 steps of 16.667 ms: 1.6667 s, 0.2667 s into the fifth loop. */
  EXPECT_EQ (shown_rgb (out.media), 0x0000ffu);
  // 1,666,700 plus 100,000 microseconds are 1,766,700. Five loops take up 1,750,000 of them, which
  // leaves 16,700, within the red first frame.
  oxli_intro_media_advance (out.media, 100000);
  EXPECT_EQ (shown_rgb (out.media), 0xff0000u);
}

// The limit is 1 s of video plus 5 s. Exactly 6,000,000 microseconds are still within it and one
// more is past it, unlike a still, which ends on reaching its time.
TEST (IntroMedia, VideoThatNeverEndsCountsAsEndedFiveSecondsAfterItsLength)
{
  OXLI_TEST_REQUIRE_DISPLAY ();
  OxliTempDir dir;
  Loaded out;
  load (out, make_webm (dir));
  ASSERT_EQ (oxli_intro_media_get_state (out.media), OXLI_INTRO_MEDIA_READY);
  auto *stream = GTK_MEDIA_STREAM (_oxli_intro_media_get_paintable (out.media));
  ASSERT_EQ (gtk_media_stream_get_duration (stream), G_USEC_PER_SEC);

  /* Never played, so the stream itself never ends. */
  oxli_intro_media_advance (out.media, 6 * G_USEC_PER_SEC);
  EXPECT_FALSE (oxli_intro_media_get_ended (out.media));
  oxli_intro_media_advance (out.media, 1);
  EXPECT_TRUE (oxli_intro_media_get_ended (out.media));
}

struct VolumeCase
{
  gboolean sound;
  double volume;
  double expected;
  const char *why;
};

// A GtkMediaStream starts at volume 1.0, so the last row tells a call that was ignored from one
// that took effect.
const VolumeCase volume_cases[] = {
  { TRUE, 1.5, 1.0, "clamped from above" },
  { TRUE, -0.5, 0.0, "clamped from below" },
  { TRUE, 0.25, 0.25, "taken as it is" },
  { FALSE, 0.25, 1.0, "without sound nothing changes" },
};

TEST (IntroMedia, VolumeIsClampedAndOnlySetWithSound)
{
  OXLI_TEST_REQUIRE_DISPLAY ();
  OxliTempDir dir;
  std::string path = make_webm (dir);
  for (const auto &c : volume_cases)
    {
      SCOPED_TRACE (c.why);
      Loaded out;
      load (out, path, FALSE, c.sound);
      auto *stream = GTK_MEDIA_STREAM (_oxli_intro_media_get_paintable (out.media));
      EXPECT_EQ (gtk_media_stream_get_muted (stream), !c.sound);
      oxli_intro_media_set_volume (out.media, c.volume);
      EXPECT_DOUBLE_EQ (gtk_media_stream_get_volume (stream), c.expected);
    }
}

struct DrawCase
{
  Maker make;
  double width;
  double height;
  graphene_rect_t expected;
  const char *why;
};

// A picture is fitted into the box in its own shape and centred. 320x240 fits 1280x960 at scale 4,
// is halved to 640x480 and starts at ((1280 - 640) / 2, (960 - 480) / 2) = (320, 240). In 1280x480
// the height allows only scale 2, so half of that is 320x240 at (480, 120). The unsized SVG counts
// as 960x480; scaled by 4/3 it is 1280x640 and starts at y = 160.
const DrawCase draw_cases[] = {
  { make_png, 1280, 960, { { 320, 240 }, { 640, 480 } }, "small: half of what would fill" },
  { make_png, 1280, 480, { { 480, 120 }, { 320, 240 } }, "the height limits, then halved" },
  { make_large_png, 1280, 960, { { 0, 0 }, { 1280, 960 } }, "large enough: filled" },
  { make_unsized_svg,
    1280,
    960,
    { { 0, 160 }, { 1280, 640 } },
    "no size: a 480-high box of its shape" },
};

TEST (IntroMedia, DrawsCentredAndContained)
{
  OXLI_TEST_REQUIRE_DISPLAY ();
  for (const auto &c : draw_cases)
    {
      SCOPED_TRACE (c.why);
      OxliTempDir dir;
      Loaded out;
      load (out, c.make (dir));

      g_autoptr (GtkSnapshot) snapshot = gtk_snapshot_new ();
      oxli_intro_media_snapshot (out.media, snapshot, c.width, c.height);
      // Freeing the snapshot to a node uses up its reference, so the pointer is stolen to keep
      // g_autoptr from dropping it again.
      g_autoptr (GskRenderNode) node
          = gtk_snapshot_free_to_node (static_cast<GtkSnapshot *> (g_steal_pointer (&snapshot)));
      // A snapshot into which nothing was drawn gives a null node, which has no bounds to ask for.
      ASSERT_NE (node, nullptr);
      graphene_rect_t bounds;
      gsk_render_node_get_bounds (node, &bounds);
      EXPECT_NEAR (bounds.origin.x, c.expected.origin.x, 0.5);
      EXPECT_NEAR (bounds.origin.y, c.expected.origin.y, 0.5);
      EXPECT_NEAR (bounds.size.width, c.expected.size.width, 0.5);
      EXPECT_NEAR (bounds.size.height, c.expected.size.height, 0.5);
    }
}

// The owner lets go before the main loop has had a turn, so the load is still pending; the count
// of "loaded" must stay at 0.
TEST (IntroMedia, DisposedWhileLoadingSaysNothing)
{
  OXLI_TEST_REQUIRE_DISPLAY ();
  OxliTempDir dir;
  g_autoptr (GFile) file = g_file_new_for_path (make_png (dir).c_str ());
  OxliIntroMedia *media = oxli_intro_media_new (file, FALSE, FALSE);
  int loaded = 0;
  g_signal_connect_swapped (media, "loaded", G_CALLBACK (+[] (int *count) { ++*count; }), &loaded);
  bool finalized = false;
  g_object_weak_ref (
      G_OBJECT (media), +[] (gpointer data, GObject *) { *static_cast<bool *> (data) = true; },
      &finalized);

  g_object_run_dispose (G_OBJECT (media));
  g_object_unref (media);
  /* The pending step holds the last reference until it has run. */
  EXPECT_TRUE (oxli_test_run_until ([&] { return finalized; }));
  EXPECT_EQ (loaded, 0);
}

TEST (IntroMedia, ChecksItsArguments)
{
  OXLI_TEST_REQUIRE_DISPLAY ();
  {
    OXLI_EXPECT_CRITICAL (nullptr, "G_IS_FILE (file)");
    EXPECT_EQ (oxli_intro_media_new (nullptr, FALSE, FALSE), nullptr);
  }

  OxliTempDir dir;
  g_autoptr (GFile) file = g_file_new_for_path (make_png (dir).c_str ());
  // No main loop turn follows before the call to play, so the media is still loading and the state
  // check has to refuse it.
  g_autoptr (OxliIntroMedia) media = oxli_intro_media_new (file, FALSE, FALSE);
  GtkWidget *widget = gtk_label_new (nullptr);
  // Turns the label's floating reference into one that the test owns and drops after the call.
  g_object_ref_sink (widget);
  {
    OXLI_EXPECT_CRITICAL (nullptr, "self->state == OXLI_INTRO_MEDIA_READY");
    oxli_intro_media_play (media, widget);
  }
  g_object_unref (widget);
  EXPECT_TRUE (oxli_test_run_until (
      [&] { return oxli_intro_media_get_state (media) != OXLI_INTRO_MEDIA_LOADING; }));
}

} // namespace
