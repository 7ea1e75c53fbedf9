/*
 * Checks the intro's stages, timing and "finished" signal in two ways. IntroSteps keeps the widget
 * out of any window and calls _oxli_intro_step() with frame times it makes up, so seconds of
 * playing pass at once and can be compared closely; only loading a file needs the real main loop.
 * IntroOnScreen plays a mapped intro on the frame clock and allows wider limits. Both fixtures
 * count "finished", which must come exactly once however the intro ends.
 */
#include "oxli-intro-private.h"

#include "oxli-intro-media.h"

#include "intro-fixtures.h"
#include "oxli-test.h"

#include <cmath>
#include <string>

namespace
{

// About 60 frames a second. Simulated times come out in multiples of this, which is why most
// comparisons allow 0.02 s.
constexpr gint64 frame_usec = 16667;
constexpr gint64 start_usec = 10 * G_USEC_PER_SEC;

/* An intro driven by frames of its own making: the stage machine is a step
 * function of the frame times it is given, so nothing here waits. */
class IntroSteps : public testing::Test
{
protected:
  void SetUp () override
  {
    OXLI_TEST_REQUIRE_DISPLAY ();
    oxli_test_load_program_style ();
    intro = OXLI_INTRO (g_object_ref_sink (oxli_intro_new ()));
    g_signal_connect_swapped (intro, "finished", G_CALLBACK (+[] (int *count) { ++*count; }),
                              &finished);
  }

  // Runs even if SetUp() left before making the intro, hence the null check. The fixture holds a
  // reference of its own, and if anything else still held one, the unref would not set the flag
  // and the test would fail.
  void TearDown () override
  {
    if (intro == nullptr)
      return;
    bool gone = false;
    g_object_weak_ref (
        G_OBJECT (intro), +[] (gpointer data, GObject *) { *static_cast<bool *> (data) = true; },
        &gone);
    g_object_unref (intro);
    EXPECT_TRUE (gone) << "the intro was not finalized";
  }

  /* One frame @usec after the previous one. */
  void frame (gint64 usec = frame_usec)
  {
    now += usec;
    _oxli_intro_step (intro, now, now);
  }

  /* Frames until @done holds or @seconds have passed; the seconds taken. */
  double frames_until (const std::function<bool ()> &done, double seconds)
  {
    // The condition is checked before the first frame, so one that already holds takes 0 s.
    // Running into the limit is no failure here; callers have to check the result or the state
    // themselves.
    gint64 from = now;
    while (!done () && now - from < gint64 (seconds * G_USEC_PER_SEC))
      frame ();
    return double (now - from) / G_USEC_PER_SEC;
  }

  /* Lets the chosen file load, which takes real time, between frames. */
  void wait_for_media (gboolean loading)
  {
    // The simulated clock stands still meanwhile, so loading adds nothing to the measured times. A
    // failed assertion leaves only this helper, not the test that called it.
    OxliIntroMedia *media = _oxli_intro_get_media (intro, loading);
    ASSERT_NE (media, nullptr);
    ASSERT_TRUE (oxli_test_run_until (
        [&] { return oxli_intro_media_get_state (media) == OXLI_INTRO_MEDIA_READY; }));
  }

  // The frame of length 0 gives the intro its first time, start_usec, from which later frames are
  // measured.
  void start ()
  {
    oxli_intro_play (intro);
    frame (0);
  }

  // The picture is written on the first call only; each call returns a new GFile that the caller
  // has to release.
  GFile *png ()
  {
    std::string path = dir.file ("picture.png");
    if (!g_file_test (path.c_str (), G_FILE_TEST_EXISTS))
      oxli_test_write_png (path, 320, 240, 0xe5a50a);
    return g_file_new_for_path (path.c_str ());
  }

  OxliTempDir dir;
  OxliIntro *intro = nullptr;
  int finished = 0;
  gint64 now = start_usec;
};

// The scene's 2.65 s up to its hold point and the 0.4 s after it make 3.05 s, which is reached
// with frame 183: 183 * 16,667 = 3,050,061 microseconds.
TEST_F (IntroSteps, DrawnSceneFinishesAfterThreeSecondsAtNoOpacity)
{
  start ();
  double taken = frames_until ([&] { return finished > 0; }, 10);

  EXPECT_NEAR (taken, 3.05, 0.02);
  EXPECT_EQ (finished, 1);
  EXPECT_DOUBLE_EQ (gtk_widget_get_opacity (GTK_WIDGET (intro)), 0);
  EXPECT_FALSE (_oxli_intro_get_playing (intro));

  /* Later skips and frames say nothing more. */
  oxli_intro_skip (intro);
  frame ();
  EXPECT_EQ (finished, 1);
}

TEST_F (IntroSteps, AStallAdvancesByOneShortStep)
{
  start ();
  // A frame two seconds late moves the scene by only 0.05 s, so a stall does not jump over part of
  // it.
  frame (2 * G_USEC_PER_SEC);
  EXPECT_DOUBLE_EQ (_oxli_intro_get_time (intro), 0.05);
  frame (-G_USEC_PER_SEC);
  EXPECT_DOUBLE_EQ (_oxli_intro_get_time (intro), 0.05) << "a clock going back moves nothing";
}

TEST_F (IntroSteps, HoldingFreezesAtItsHoldPointUntilReleased)
{
  oxli_intro_set_holding (intro, TRUE, "Loading your library");
  start ();
  frames_until ([&] { return oxli_intro_get_waiting (intro); }, 10);
  EXPECT_DOUBLE_EQ (_oxli_intro_get_time (intro), 2.65);
  EXPECT_NEAR (double (now - start_usec) / G_USEC_PER_SEC, 2.65, 0.02);

  // The condition never holds, so this simply lets five seconds of frames go by.
  frames_until ([] { return false; }, 5);
  EXPECT_DOUBLE_EQ (_oxli_intro_get_time (intro), 2.65);
  EXPECT_DOUBLE_EQ (gtk_widget_get_opacity (GTK_WIDGET (intro)), 1);
  EXPECT_EQ (finished, 0);

  /* Holding on without a text keeps the text; a skip while holding in the
   * drawn scene does nothing. */
  oxli_intro_set_holding (intro, TRUE, nullptr);
  oxli_intro_skip (intro);
  frame ();
  EXPECT_TRUE (oxli_intro_get_waiting (intro));

  // The release ends the waiting at once, without a frame in between; the remaining 0.4 s then run
  // as usual.
  oxli_intro_set_holding (intro, FALSE, nullptr);
  EXPECT_FALSE (oxli_intro_get_waiting (intro));
  double taken = frames_until ([&] { return finished > 0; }, 5);
  EXPECT_NEAR (taken, 0.4, 0.02);
  EXPECT_EQ (finished, 1);
}

TEST_F (IntroSteps, HoldingAfterTheHoldPointGoesBackToIt)
{
  start ();
  // 2.8 s lies past the hold point at 2.65 s but before the end at 3.05 s, so the intro is still
  // playing when the hold arrives.
  frames_until ([&] { return _oxli_intro_get_time (intro) > 2.8; }, 5);
  oxli_intro_set_holding (intro, TRUE, "Connecting to your server");
  frame ();
  EXPECT_DOUBLE_EQ (_oxli_intro_get_time (intro), 2.65);
  EXPECT_TRUE (oxli_intro_get_waiting (intro));
}

TEST_F (IntroSteps, SlowIntroFileIsDroppedAndTheSceneStartsOver)
{
  g_autoptr (GFile) file = png ();
  /* The main loop never runs, so the file is still loading throughout. */
  oxli_intro_set_files (intro, file, nullptr, FALSE);
  EXPECT_EQ (_oxli_intro_get_stage (intro), OXLI_INTRO_STAGE_OPENING);
  start ();

  // The file is given up once more than 5 s have passed: 300 frames make 5,000,100 microseconds,
  // the first sum above the limit.
  frames_until ([&] { return _oxli_intro_get_stage (intro) != OXLI_INTRO_STAGE_OPENING; }, 10);
  EXPECT_GT (double (now - start_usec) / G_USEC_PER_SEC, 5.0);
  EXPECT_LT (double (now - start_usec) / G_USEC_PER_SEC, 5.05);
  EXPECT_EQ (_oxli_intro_get_stage (intro), OXLI_INTRO_STAGE_DRAWN);
  EXPECT_DOUBLE_EQ (_oxli_intro_get_time (intro), 0);

  // The scene takes its full 3.05 s from here, so the time spent waiting for the file is not taken
  // off.
  double taken = frames_until ([&] { return finished > 0; }, 10);
  EXPECT_NEAR (taken, 3.05, 0.02);
}

TEST_F (IntroSteps, ChosenPictureShowsThreeSecondsThenFades)
{
  g_autoptr (GFile) file = png ();
  oxli_intro_set_files (intro, file, nullptr, FALSE);
  start ();
  wait_for_media (FALSE);
  // Loading alone does not change the stage; the next step notices that the file is ready.
  frame ();
  ASSERT_EQ (_oxli_intro_get_stage (intro), OXLI_INTRO_STAGE_FILE);

  double shown = frames_until (
      [&] { return _oxli_intro_get_stage (intro) == OXLI_INTRO_STAGE_LEAVING; }, 10);
  EXPECT_NEAR (shown, 3.0, 0.02);
  double leaving = frames_until ([&] { return finished > 0; }, 5);
  EXPECT_NEAR (leaving, 0.4, 0.02);
  EXPECT_DOUBLE_EQ (gtk_widget_get_opacity (GTK_WIDGET (intro)), 0);
  EXPECT_DOUBLE_EQ (_oxli_intro_get_time (intro), 0) << "the drawn scene never ran";
}

TEST_F (IntroSteps, SkipWhileHoldingDuringTheFileJumpsToWaiting)
{
  g_autoptr (GFile) file = png ();
  oxli_intro_set_files (intro, file, nullptr, FALSE);
  oxli_intro_set_holding (intro, TRUE, "Loading your library");
  start ();
  wait_for_media (FALSE);
  frame ();
  ASSERT_EQ (_oxli_intro_get_stage (intro), OXLI_INTRO_STAGE_FILE);

  oxli_intro_skip (intro);
  EXPECT_EQ (_oxli_intro_get_stage (intro), OXLI_INTRO_STAGE_WAITING);
  EXPECT_TRUE (oxli_intro_get_waiting (intro));

  /* It leaves once released, after at least 0.6 s of waiting. */
  frame ();
  oxli_intro_set_holding (intro, FALSE, nullptr);
  double waited
      = frames_until ([&] { return _oxli_intro_get_stage (intro) == OXLI_INTRO_STAGE_LEAVING; }, 5);
  // One frame has already been waited before the release, so about 0.583 s of the 0.6 s are left.
  EXPECT_NEAR (waited, 0.6 - double (frame_usec) / G_USEC_PER_SEC, 0.02);
  frames_until ([&] { return finished > 0; }, 5);
  EXPECT_EQ (finished, 1);
}

TEST_F (IntroSteps, ReadyLoadingScreenReplacesTheHeldScene)
{
  g_autoptr (GFile) file = png ();
  oxli_intro_set_files (intro, nullptr, file, FALSE);
  oxli_intro_set_holding (intro, TRUE, "Loading your library");
  start ();
  wait_for_media (TRUE);
  // The picture is ready well before this, but the drawn scene still runs to its hold point and
  // only the frame after that switches over.
  frames_until ([&] { return _oxli_intro_get_time (intro) >= 2.65; }, 5);
  EXPECT_EQ (_oxli_intro_get_stage (intro), OXLI_INTRO_STAGE_DRAWN);

  frame ();
  EXPECT_EQ (_oxli_intro_get_stage (intro), OXLI_INTRO_STAGE_WAITING);

  /* A looped loading screen never ends: only the release lets it go. */
  frames_until ([] { return false; }, 5);
  EXPECT_EQ (_oxli_intro_get_stage (intro), OXLI_INTRO_STAGE_WAITING);
  oxli_intro_set_holding (intro, FALSE, nullptr);
  frames_until ([&] { return finished > 0; }, 5);
  EXPECT_EQ (finished, 1);
}

TEST_F (IntroSteps, FailedIntroFileGivesTheDrawnScene)
{
  g_autoptr (GFile) missing = g_file_new_for_path (dir.file ("gone.gif").c_str ());
  oxli_intro_set_files (intro, missing, nullptr, FALSE);
  start ();
  OxliIntroMedia *media = _oxli_intro_get_media (intro, FALSE);
  ASSERT_TRUE (oxli_test_run_until (
      [&] { return oxli_intro_media_get_state (media) == OXLI_INTRO_MEDIA_FAILED; }));
  frame ();
  EXPECT_EQ (_oxli_intro_get_stage (intro), OXLI_INTRO_STAGE_DRAWN);
  // The step has dropped the failed media, so the pointer fetched above must not be used any more
  // and the intro is asked again.
  EXPECT_EQ (_oxli_intro_get_media (intro, FALSE), nullptr);
}

TEST_F (IntroSteps, FilesCannotChangeOncePlaying)
{
  start ();
  g_autoptr (GFile) file = png ();
  {
    OXLI_EXPECT_CRITICAL (nullptr, "self->play_tick == 0");
    oxli_intro_set_files (intro, file, nullptr, FALSE);
  }
  // The refused call changed nothing: an accepted intro file would have put the stage at opening.
  EXPECT_EQ (_oxli_intro_get_stage (intro), OXLI_INTRO_STAGE_DRAWN);
  frame ();
  EXPECT_GT (_oxli_intro_get_time (intro), 0);

  /* It plays once: a second play does not start it over. */
  frames_until ([&] { return finished > 0; }, 5);
  oxli_intro_play (intro);
  EXPECT_FALSE (_oxli_intro_get_playing (intro));
}

TEST_F (IntroSteps, SkipOffScreenFinishesAtOnce)
{
  start ();
  frames_until ([&] { return _oxli_intro_get_time (intro) >= 1; }, 5);
  oxli_intro_skip (intro);
  /* Not on screen, the fade has nothing to show and ends at once. */
  EXPECT_EQ (finished, 1);
  EXPECT_FALSE (_oxli_intro_get_playing (intro));
  oxli_intro_skip (intro);
  frame ();
  EXPECT_EQ (finished, 1);
}

TEST_F (IntroSteps, ChecksItsArguments)
{
  OXLI_EXPECT_CRITICAL (nullptr, "OXLI_IS_INTRO (self)");
  oxli_intro_play (nullptr);
}

/* A real intro in a window, on the frame clock. */
class IntroOnScreen : public testing::Test
{
protected:
  void SetUp () override
  {
    OXLI_TEST_REQUIRE_DISPLAY ();
    oxli_test_load_program_style ();
    window = GTK_WINDOW (gtk_window_new ());
    gtk_window_set_default_size (window, 640, 400);
    intro = oxli_intro_new ();
    gtk_window_set_child (window, intro);
    // The time is taken inside the handler, so the delay until the test's own wait notices the
    // signal is not measured.
    g_signal_connect_swapped (intro, "finished", G_CALLBACK (+[] (IntroOnScreen *self) {
                                self->finished++;
                                self->finished_at = g_get_monotonic_time ();
                              }),
                              this);
    gtk_window_present (window);
    ASSERT_TRUE (oxli_test_run_until ([&] { return gtk_widget_get_mapped (intro); }));
  }

  void TearDown () override
  {
    // The window owns the intro, so destroying it is enough; the null check covers a SetUp() that
    // left early.
    if (window != nullptr)
      gtk_window_destroy (window);
    oxli_test_drain_main_context ();
  }

  GtkWindow *window = nullptr;
  GtkWidget *intro = nullptr;
  int finished = 0;
  gint64 finished_at = 0;
};

TEST_F (IntroOnScreen, FinishesAboutThreeSecondsAfterItsFirstFrame)
{
  gint64 first_frame = 0;
  // Records the real time of the first frame and removes itself. Measuring from there leaves out
  // the wait between the call to play and that frame.
  gtk_widget_add_tick_callback (
      intro,
      +[] (GtkWidget *, GdkFrameClock *clock, gpointer data) -> gboolean {
        *static_cast<gint64 *> (data) = g_get_monotonic_time ();
        return G_SOURCE_REMOVE;
      },
      &first_frame, nullptr);
  oxli_intro_play (OXLI_INTRO (intro));

  ASSERT_TRUE (oxli_test_run_until ([&] { return finished > 0; }, 15000));
  double taken = double (finished_at - first_frame) / G_USEC_PER_SEC;
  /* Never sooner; later only by the frames a busy machine drops. */
  EXPECT_GE (taken, 3.0);
  EXPECT_LT (taken, 3.6);
  EXPECT_DOUBLE_EQ (gtk_widget_get_opacity (intro), 0);
}

TEST_F (IntroOnScreen, SkipFadesOutOnceEvenWhenAskedTwice)
{
  oxli_intro_play (OXLI_INTRO (intro));
  ASSERT_TRUE (
      oxli_test_run_until ([&] { return _oxli_intro_get_time (OXLI_INTRO (intro)) > 0.5; }, 5000));

  gint64 skipped = g_get_monotonic_time ();
  oxli_intro_skip (OXLI_INTRO (intro));
  EXPECT_EQ (finished, 0) << "the fade is shown on screen";
  // Playing is already over while the fade is still running, so this flag does not mean that
  // "finished" has been sent.
  EXPECT_FALSE (_oxli_intro_get_playing (OXLI_INTRO (intro)));
  double scene_time = _oxli_intro_get_time (OXLI_INTRO (intro));

  // Waits until the fade is visibly under way, so that the second skip falls into it and would
  // show up if it restarted the fade or signalled twice.
  ASSERT_TRUE (
      oxli_test_run_until ([&] { return gtk_widget_get_opacity (intro) < 0.9 || finished; }));
  oxli_intro_skip (OXLI_INTRO (intro));

  ASSERT_TRUE (oxli_test_run_until ([&] { return finished > 0; }, 5000));
  double fade = double (finished_at - skipped) / G_USEC_PER_SEC;
  EXPECT_GE (fade, 0.25);
  EXPECT_LT (fade, 0.6);
  EXPECT_DOUBLE_EQ (gtk_widget_get_opacity (intro), 0);
  EXPECT_DOUBLE_EQ (_oxli_intro_get_time (OXLI_INTRO (intro)), scene_time) << "the scene stopped";
  // Gives a second "finished" that is still queued the chance to arrive before the count is
  // checked.
  oxli_test_drain_main_context ();
  EXPECT_EQ (finished, 1);
}

} // namespace
