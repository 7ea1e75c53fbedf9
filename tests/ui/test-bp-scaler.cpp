/* The scaler's arithmetic, and a scaler in a real window following the
 * window's size; the fixed-size frame. */

#include "oxli-bp-frame.h"
#include "oxli-bp-scaler-private.h"

#include <cmath>

#include "oxli-test-display.h"
#include "oxli-test-desktop.h"
#include "oxli-test.h"

namespace
{

/* An X server of this program's own: the input sent through it reaches
 * no other test's windows. */
[[maybe_unused]] auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop);

// One row of the scaler's arithmetic: the scale asked for, the length at hand, the child's minimum
// along it and the scale that must result. The text in why names the row when an expectation
// fails.
struct EffectiveCase
{
  double scale;
  int available;
  int minimum;
  double expected;
  const char *why;
};

const EffectiveCase effective_cases[] = {
  { 1.5, 1370, 1000, 1.35, "above the limit, the limit floored to a step of 0.05" },
  { 1.5, 1920, 1600, 1.2, "an exact limit keeps its own step" },
  { 1.5, 80, 1000, 0.08, "a limit of 0.1 or less is used as it is" },
  { 1.5, 100, 1000, 0.1, "0.1 itself is not stepped" },
  { 1.25, 1600, 1000, 1.25, "the requested scale where it fits" },
  { 1.6, 1600, 1000, 1.6, "the requested scale exactly at the limit" },
  { 3.0, 1280, 0, 3.0, "a child that asks for nothing never limits" },
};

TEST (BpScalerMath, EffectiveScale)
{
  for (const auto &c : effective_cases)
    {
      SCOPED_TRACE (c.why);
      // The two functions are chained as limit first, scale second, so the expected value covers
      // both.
      double limit = _oxli_bp_scaler_fit (c.available, c.minimum);
      EXPECT_DOUBLE_EQ (_oxli_bp_scaler_effective (c.scale, limit), c.expected);
    }
}

// A minimum of 0 counts like 1, so nothing is divided by zero and the limit is the whole length,
// 720. From 2 upwards it is a plain quotient.
TEST (BpScalerMath, FitOfTinyMinimumIsTheLengthItself)
{
  EXPECT_EQ (_oxli_bp_scaler_fit (720, 1), 720.0);
  EXPECT_EQ (_oxli_bp_scaler_fit (720, 0), 720.0);
  EXPECT_DOUBLE_EQ (_oxli_bp_scaler_fit (720, 2), 360.0);
}

// Holds one window with a scaler and its page. A test calls show() before resize(), effective() or
// expect_page_covers(), which all use the widgets it stores.
class BpScaler : public OxliDisplayTest
{
protected:
  void TearDown () override
  {
    // The window stays null in a test that opens none.
    if (window != nullptr)
      oxli_test_assert_finalized (window);
  }

  /* A page that needs at least 800 by 400 pixels, in a window of @width by
   * @height. */
  void show (double scale, int width, int height)
  {
    page = gtk_box_new (GTK_ORIENTATION_VERTICAL, 0);
    // The size request is the page's minimum, so the limit is the smaller of width / 800 and
    // height / 400.
    gtk_widget_set_size_request (page, 800, 400);
    scaler = oxli_bp_scaler_new (page, scale);
    window = gtk_window_new ();
    // Without decorations the content fills the window, which lets wait_for_width() compare the
    // scaler's width with the window's.
    gtk_window_set_decorated (GTK_WINDOW (window), FALSE);
    gtk_window_set_default_size (GTK_WINDOW (window), width, height);
    gtk_window_set_child (GTK_WINDOW (window), scaler);
    gtk_window_present (GTK_WINDOW (window));
    ASSERT_TRUE (wait_for_width (width));
  }

  bool wait_for_width (int width)
  {
    return oxli_test_run_until ([&] {
      // The width alone is not enough: the effective scale must have been worked out too.
      return gtk_widget_get_width (scaler) == width
             && _oxli_bp_scaler_get_effective (OXLI_BP_SCALER (scaler)) > 0;
    });
  }

  void resize (int width, int height)
  {
    gtk_window_set_default_size (GTK_WINDOW (window), width, height);
    ASSERT_TRUE (wait_for_width (width)) << "the window did not take " << width << " pixels";
    /* The allocation that follows the new size has run. */
    oxli_test_drain_main_context ();
  }

  double effective () { return _oxli_bp_scaler_get_effective (OXLI_BP_SCALER (scaler)); }

  /* The page, drawn enlarged, covers the scaler and does not reach beyond
   * the rounding of one logical pixel. */
  void expect_page_covers ()
  {
    // The bounds are in the scaler's coordinates, so they include the enlargement, while the
    // page's own width and height do not.
    graphene_rect_t bounds;
    ASSERT_TRUE (gtk_widget_compute_bounds (page, scaler, &bounds));
    double s = effective ();
    int width = gtk_widget_get_width (scaler), height = gtk_widget_get_height (scaler);
    EXPECT_GE (bounds.size.width + 0.01, width);
    // The page gets whole logical pixels, each drawn s wide. At 1096 pixels and 1.35 it needs
    // 811.9, gets 812 and covers 1096.2, less than one enlarged pixel too much.
    EXPECT_LT (bounds.size.width, width + s + 0.01);
    EXPECT_GE (bounds.size.height + 0.01, height);
    EXPECT_LT (bounds.size.height, height + s + 0.01);
    EXPECT_GE (gtk_widget_get_width (page), 800) << "below the page's minimum";
    EXPECT_GE (gtk_widget_get_height (page), 400);
  }

  GtkWidget *window = nullptr;
  GtkWidget *scaler = nullptr;
  GtkWidget *page = nullptr;
};

TEST_F (BpScaler, LimitIsZeroBeforeTheFirstAllocation)
{
  // This scaler has no parent to own it, so its floating reference is sunk and released at the end
  // of the scope. It hides the fixture's member, which stays null.
  g_autoptr (GtkWidget) scaler = g_object_ref_sink (oxli_bp_scaler_new (gtk_label_new ("x"), 2));
  EXPECT_EQ (oxli_bp_scaler_get_limit (OXLI_BP_SCALER (scaler)), 0.0);
  {
    g_autoptr (GtkWidget) label = g_object_ref_sink (gtk_label_new ("y"));
    OXLI_EXPECT_CRITICAL (nullptr, "OXLI_IS_BP_SCALER");
    // A plain cast hands the label over without the check that the OXLI_BP_SCALER macro would
    // make, so the function's own type check has to refuse it and return 0.
    EXPECT_EQ (oxli_bp_scaler_get_limit (reinterpret_cast<OxliBpScaler *> (label)), 0.0);
  }
}

TEST_F (BpScaler, StepsDownWhereThePageDoesNotFitAndGrowsBack)
{
  show (1.5, 1280, 720);
  EXPECT_DOUBLE_EQ (effective (), 1.5);
  // The width decides: 1280 / 800 is 1.6, while 720 / 400 is 1.8.
  EXPECT_DOUBLE_EQ (oxli_bp_scaler_get_limit (OXLI_BP_SCALER (scaler)), 1.6);
  expect_page_covers ();

  resize (1096, 720); /* 800 × 1.37 */
  // The limit is reported unstepped, 1.37; only the effective scale is floored to 1.35.
  EXPECT_NEAR (oxli_bp_scaler_get_limit (OXLI_BP_SCALER (scaler)), 1.37, 1e-9);
  EXPECT_DOUBLE_EQ (effective (), 1.35);
  expect_page_covers ();

  resize (1280, 720);
  EXPECT_DOUBLE_EQ (effective (), 1.5) << "the requested scale returns with the room";
  expect_page_covers ();
}

TEST_F (BpScaler, ScaleOfZeroOrLessChangesNothing)
{
  show (1.5, 1280, 720);
  for (double wrong : { 0.0, -1.0 })
    {
      OXLI_EXPECT_CRITICAL (nullptr, "scale > 0");
      oxli_bp_scaler_set_scale (OXLI_BP_SCALER (scaler), wrong);
    }
  int natural = 0;
  // Measuring asks the scaler directly, so a wrongly stored scale would show here without waiting
  // for a new allocation.
  gtk_widget_measure (scaler, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &natural, nullptr, nullptr);
  EXPECT_EQ (natural, 1200) << "the page's natural 800 still times 1.5";
  EXPECT_DOUBLE_EQ (effective (), 1.5);
}

TEST_F (BpScaler, ScaleNextToOneDrawsWithoutTransform)
{
  // A scale this close to 1 counts as 1: the page gets the window's full width and is drawn
  // without being resampled.
  show (1.0005, 1280, 720);
  graphene_matrix_t matrix;
  ASSERT_TRUE (gtk_widget_compute_transform (page, scaler, &matrix));
  EXPECT_TRUE (graphene_matrix_is_identity (&matrix));
  EXPECT_EQ (gtk_widget_get_width (page), 1280);

  oxli_bp_scaler_set_scale (OXLI_BP_SCALER (scaler), 2.0);
  // The 2.0 asked for exceeds the limit of 1280 / 800, so the scale settles at 1.6.
  ASSERT_TRUE (oxli_test_run_until ([&] { return effective () == 1.6; }));
  ASSERT_TRUE (gtk_widget_compute_transform (page, scaler, &matrix));
  EXPECT_FLOAT_EQ (graphene_matrix_get_x_scale (&matrix), 1.6f);
}

TEST_F (BpScaler, FocusGoesToTheChild)
{
  GtkWidget *button = gtk_button_new_with_label ("Play");
  GtkWidget *scaler = oxli_bp_scaler_new (button, 1.5);
  window = gtk_window_new ();
  gtk_window_set_child (GTK_WINDOW (window), scaler);
  gtk_window_present (GTK_WINDOW (window));
  // The scaler is asked for the focus but must pass it on, so the window reports the button as
  // focused.
  EXPECT_TRUE (gtk_widget_grab_focus (scaler));
  EXPECT_EQ (gtk_window_get_focus (GTK_WINDOW (window)), button);
}

TEST_F (BpScaler, FrameKeepsItsSizeWhateverTheChildWants)
{
  GtkWidget *cover = gtk_box_new (GTK_ORIENTATION_VERTICAL, 0);
  // The cover is larger than the frame in both directions, so any size that leaks through the
  // frame shows up below.
  gtk_widget_set_size_request (cover, 600, 900);
  GtkWidget *frame = oxli_bp_frame_new (cover, 180, 240);
  window = gtk_window_new ();
  GtkWidget *box = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_halign (frame, GTK_ALIGN_START);
  // With the default alignment the horizontal box would stretch the frame to its own height, and
  // the height check would fail.
  gtk_widget_set_valign (frame, GTK_ALIGN_START);
  gtk_box_append (GTK_BOX (box), frame);
  gtk_window_set_child (GTK_WINDOW (window), box);
  gtk_window_set_default_size (GTK_WINDOW (window), 800, 600);
  gtk_window_present (GTK_WINDOW (window));
  ASSERT_TRUE (oxli_test_run_until ([&] { return gtk_widget_get_width (frame) > 0; }));

  for (auto orientation : { GTK_ORIENTATION_HORIZONTAL, GTK_ORIENTATION_VERTICAL })
    {
      int minimum = 0, natural = 0;
      // Minimum and natural size must be equal, so a parent sees neither the cover's 600 by 900
      // nor room to shrink the frame.
      gtk_widget_measure (frame, orientation, -1, &minimum, &natural, nullptr, nullptr);
      int expected = orientation == GTK_ORIENTATION_HORIZONTAL ? 180 : 240;
      EXPECT_EQ (minimum, expected);
      EXPECT_EQ (natural, expected);
    }
  EXPECT_EQ (gtk_widget_get_width (frame), 180);
  EXPECT_EQ (gtk_widget_get_height (frame), 240);
  // The cover still wants more than 180 by 240, so what reaches beyond the frame has to be
  // clipped.
  EXPECT_EQ (gtk_widget_get_overflow (frame), GTK_OVERFLOW_HIDDEN);
}

} // namespace
