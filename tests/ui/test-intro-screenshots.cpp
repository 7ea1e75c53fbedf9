/*
 * Takes screenshots of the intro at chosen moments, one for each row of shots. A test puts the
 * intro into a window of the row's size, sets its file and status text, and waits for the picture
 * and the layout. It then steps the intro through simulated frames up to the present and saves the
 * image.
 */
#include "config.h"

#include "oxli-intro-private.h"

#include "oxli-intro-media.h"

#include "intro-fixtures.h"
#include "oxli-test-screenshot.h"
#include "oxli-test.h"

#include <string>

namespace
{

constexpr gint64 frame_usec = 16667;

// The moment is given in seconds after the first frame. A null status means that the intro is not
// held.
struct Shot
{
  const char *name;
  int width;
  int height;
  double at;
  const char *status;
  bool loading_picture;
};

const Shot shots[] = {
  { "intro-drawn-1.0s", 1280, 800, 1.0, nullptr, false },
  { "intro-drawn-2.3s", 1280, 800, 2.3, nullptr, false },
  { "intro-holding", 1280, 800, 3.5, "Loading your library", false },
  { "intro-holding-1920x1080", 1920, 1080, 3.5, "Connecting to your server", false },
  { "intro-loading-picture", 1280, 800, 3.5, "Getting your games ready", true },
};

class IntroScreenshot : public testing::TestWithParam<Shot>
{
};

/* The program's icon stands in for a picture the user chose. */
GFile *
chosen_picture (const OxliTempDir &dir)
{
  g_autoptr (GBytes) icon
      = g_resources_lookup_data (RESOURCE_BASE_PATH "/icons/scalable/apps/app.oxli.Desktop.svg",
                                 G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  // GBytes carry a length and no terminating zero, so the string is built with an explicit size.
  // The caller owns the returned GFile.
  std::string path = dir.file ("chosen.svg");
  oxli_test_write_file (path,
                        std::string (static_cast<const char *> (g_bytes_get_data (icon, nullptr)),
                                     g_bytes_get_size (icon)));
  return g_file_new_for_path (path.c_str ());
}

TEST_P (IntroScreenshot, Draws)
{
  OXLI_TEST_REQUIRE_DISPLAY ();
  oxli_test_load_program_style ();
  const Shot &shot = GetParam ();
  OxliTempDir dir;

  GtkWindow *window = GTK_WINDOW (gtk_window_new ());
  gtk_window_set_decorated (window, FALSE);
  gtk_window_set_default_size (window, shot.width, shot.height);
  GtkWidget *widget = oxli_intro_new ();
  auto *intro = OXLI_INTRO (widget);
  gtk_window_set_child (window, widget);
  // The file is set before the first step, as an intro that is already playing refuses new files.
  if (shot.loading_picture)
    {
      g_autoptr (GFile) file = chosen_picture (dir);
      oxli_intro_set_files (intro, nullptr, file, FALSE);
    }
  if (shot.status != nullptr)
    oxli_intro_set_holding (intro, TRUE, shot.status);
  if (shot.loading_picture)
    {
      OxliIntroMedia *media = _oxli_intro_get_media (intro, TRUE);
      ASSERT_TRUE (oxli_test_run_until (
          [&] { return oxli_intro_media_get_state (media) == OXLI_INTRO_MEDIA_READY; }));
    }
  gtk_window_present (window);
  // Presenting a window does not size it at once, and a screenshot taken earlier would have the
  // wrong dimensions.
  ASSERT_TRUE (oxli_test_run_until ([&] {
    return gtk_widget_get_width (widget) == shot.width
           && gtk_widget_get_height (widget) == shot.height;
  }));

  /* Frames of our own, on the monotonic clock so that the waiting dots
   * are where they would be. */
  gint64 now = g_get_monotonic_time () - gint64 (shot.at * G_USEC_PER_SEC);
  // The first frame is dated back by the row's time and the loop catches up with the clock, about
  // 60 frames for 1.0 s. A single large step would not do: the intro counts a stall as only 0.05
  // s.
  _oxli_intro_step (intro, now, now);
  while (now + frame_usec <= g_get_monotonic_time ())
    {
      now += frame_usec;
      _oxli_intro_step (intro, now, now);
      oxli_test_drain_main_context ();
    }
  if (shot.loading_picture)
    {
      ASSERT_EQ (_oxli_intro_get_stage (intro), OXLI_INTRO_STAGE_WAITING);
    }
  std::string path = oxli_test_screenshot (widget, "intro", shot.name);
  EXPECT_FALSE (path.empty ());
  gtk_window_destroy (window);
}

INSTANTIATE_TEST_SUITE_P (Scenes, IntroScreenshot, testing::ValuesIn (shots),
                          [] (const testing::TestParamInfo<Shot> &info) {
                            std::string name = info.param.name;
                            // Test names allow no dashes or dots: "intro-drawn-1.0s" becomes
                            // "intro_drawn_1_0s".
                            for (auto &c : name)
                              if (!g_ascii_isalnum (c))
                                c = '_';
                            return name;
                          });

} // namespace
