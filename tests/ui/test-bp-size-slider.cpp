/* The interface-size slider on the program's schema, driven by pointer,
 * wheel and keys through the X server. */

#include "config.h"

#include "oxli-bp-size-slider-private.h"

#include <string>

#include "bp-xinput.h"
#include "oxli-test-display.h"
#include "oxli-test-widgets.h"
#include "oxli-test-desktop.h"
#include "oxli-test.h"

namespace
{

/* An X server of this program's own: the input sent through it reaches
 * no other test's windows. */
[[maybe_unused]] auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop);

TEST (BpSizeSliderMath, RoundsToTheNearestFive)
{
  // The value is rounded in units of five: 102.4 / 5 is 20.48 and gives 20, so 100; 102.5 / 5 is
  // 20.5 and gives 21, so 105; 177.6 / 5 is 35.52 and gives 36, so 180.
  struct
  {
    double value;
    guint stored;
    const char *why;
  } cases[] = {
    { 100, 100, "a step stays" },
    { 102.4, 100, "down to the nearer step" },
    { 102.5, 105, "a half goes up, away from zero" },
    { 177.6, 180, "a drag between steps" },
    { 300, 300, "the top" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.why);
      EXPECT_EQ (_oxli_bp_size_slider_round (c.value), c.stored);
    }
}

// Finds the parts of the scale by CSS name, since GTK gives no access to them. The widget itself
// is left out, so a match is a part inside it.
GtkWidget *
find_descendant (GtkWidget *widget, const char *css_name)
{
  return oxli_test_find_widget (widget, [&] (GtkWidget *w) {
    return w != widget && g_str_equal (gtk_widget_get_css_name (w), css_name);
  });
}

class BpSizeSlider : public OxliDisplayTest
{
protected:
  void SetUp () override
  {
    OxliDisplayTest::SetUp ();
    // A failed or skipped base set-up does not stop this method by itself. Returning here leaves
    // the pointers null, which TearDown checks for.
    if (HasFatalFailure () || IsSkipped ())
      return;
    settings = g_settings_new (APP_ID);
    // Reset before the handler is connected, so the reset is not counted. From then on every
    // change of the key counts, whether the slider or the test makes it.
    g_settings_reset (settings, "bp-scale");
    g_signal_connect_swapped (settings, "changed::bp-scale",
                              G_CALLBACK (+[] (guint *writes) { (*writes)++; }), &writes);
  }

  void TearDown () override
  {
    // The window goes first, while the settings that its slider uses are still there. The handler
    // is disconnected because it writes to a member of this fixture.
    if (window != nullptr)
      oxli_test_assert_finalized (window);
    if (settings != nullptr)
      {
        g_settings_reset (settings, "bp-scale");
        g_signal_handlers_disconnect_by_data (settings, &writes);
        g_clear_object (&settings);
      }
  }

  // A test that needs another starting value stores it before calling this. The count is cleared
  // at the end, so only changes after the slider is up are seen.
  void show ()
  {
    slider = oxli_bp_size_slider_new (settings);
    window = gtk_window_new ();
    gtk_window_set_decorated (GTK_WINDOW (window), FALSE);
    GtkWidget *box = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_margin_start (box, 20);
    gtk_widget_set_margin_end (box, 20);
    gtk_box_append (GTK_BOX (box), slider);
    gtk_window_set_child (GTK_WINDOW (window), box);
    gtk_window_present (GTK_WINDOW (window));
    ASSERT_TRUE (bp_x_focus_window (GTK_WINDOW (window)));
    ASSERT_TRUE (oxli_test_run_until ([&] { return gtk_widget_get_width (slider) > 0; }));
    writes = 0;
  }

  guint stored () { return g_settings_get_uint (settings, "bp-scale"); }
  double shown () { return gtk_range_get_value (GTK_RANGE (slider)); }
  // Read from the slider each time because the limit moves it, and with it the place of every
  // value along the trough.
  double upper ()
  {
    return gtk_adjustment_get_upper (gtk_range_get_adjustment (GTK_RANGE (slider)));
  }
  std::string label ()
  {
    GtkWidget *value = find_descendant (slider, "value");
    return GTK_IS_LABEL (value) ? gtk_label_get_text (GTK_LABEL (value)) : "";
  }

  /* Where the knob's centre stands for @value, in the slider's
   * coordinates. */
  graphene_point_t knob_at (double value)
  {
    GtkWidget *trough = find_descendant (slider, "trough");
    GtkWidget *knob = find_descendant (slider, "slider");
    graphene_rect_t trough_box, knob_box;
    EXPECT_TRUE (trough && knob && gtk_widget_compute_bounds (trough, slider, &trough_box)
                 && gtk_widget_compute_bounds (knob, slider, &knob_box));
    // The knob's centre travels the trough's width less its own. With a top of 300, value 100 is
    // (100 - 75) / 225 = 1/9 of the way; in a trough of 470 with a knob of 20 that is 10 + 450 / 9
    // = 60 from the trough's start.
    double fraction = (value - 75) / (upper () - 75);
    float travel = trough_box.size.width - knob_box.size.width;
    return GRAPHENE_POINT_INIT (
        float (trough_box.origin.x + knob_box.size.width / 2 + fraction * travel),
        knob_box.origin.y + knob_box.size.height / 2);
  }

  // Leaves the button down; the test has to release it with bp_x_button (false).
  void press_at (double value)
  {
    graphene_point_t at = knob_at (value);
    bp_x_move (slider, at.x, at.y);
    bp_x_button (true);
  }

  /* Moves the pressed pointer right in small steps until the slider
   * shows at least @value; false if it never does. */
  bool drag_to (double value)
  {
    // Starts at the knob's present place, so the first move does not jump. The short steps, each
    // with a brief wait, keep the overshoot small, which matters to tests that expect a certain
    // step afterwards.
    graphene_point_t at = knob_at (gtk_range_get_value (GTK_RANGE (slider)));
    for (float x = at.x; x < gtk_widget_get_width (slider); x += 2)
      {
        bp_x_move (slider, x, at.y);
        if (oxli_test_run_until ([&] { return shown () >= value; }, 50))
          return true;
      }
    return false;
  }

  GSettings *settings = nullptr;
  GtkWidget *window = nullptr;
  GtkWidget *slider = nullptr;
  guint writes = 0;
};

TEST_F (BpSizeSlider, StartsAtTheStoredValueAndShowsItsText)
{
  g_settings_set_uint (settings, "bp-scale", 135);
  show ();
  EXPECT_EQ (shown (), 135);
  EXPECT_EQ (label (), "135%");
  EXPECT_TRUE (gtk_widget_has_css_class (slider, "bp-size-slider"));
}

TEST_F (BpSizeSlider, KeysWriteAtOnce)
{
  show ();
  gtk_widget_grab_focus (slider);
  bp_x_key (GDK_KEY_Right);
  ASSERT_TRUE (oxli_test_run_until ([&] { return stored () == 105; }));
  EXPECT_EQ (writes, 1u);
}

TEST_F (BpSizeSlider, DragWritesOnceOnRelease)
{
  show ();
  press_at (100);
  // Stopping at 178 or a little above still rounds to 180; from 182.5 on it would be 185.
  ASSERT_TRUE (drag_to (178)) << shown ();
  EXPECT_EQ (writes, 0u) << "nothing is stored mid-drag";
  EXPECT_EQ (stored (), 100u);

  bp_x_button (false);
  ASSERT_TRUE (oxli_test_run_until ([&] { return writes > 0; }));
  EXPECT_EQ (stored (), 180u);
  EXPECT_EQ (shown (), 180) << "the slider shows the stored step";
  // Lets pending work run before the count is checked, so a second write coming late would be
  // caught.
  oxli_test_drain_main_context ();
  EXPECT_EQ (writes, 1u);
}

TEST_F (BpSizeSlider, WheelWritesNothing)
{
  show ();
  graphene_point_t at = knob_at (100);
  bp_x_move (slider, at.x, at.y);
  bp_x_scroll (true);
  bp_x_scroll (true);
  bp_x_scroll (false);
  /* A key after the wheel: once it has arrived, so has the wheel. */
  gtk_widget_grab_focus (slider);
  bp_x_key (GDK_KEY_Right);
  ASSERT_TRUE (oxli_test_run_until ([&] { return writes > 0; }));
  // One key step from 100 gives 105, so the wheel has not moved the value either.
  EXPECT_EQ (stored (), 105u);
  EXPECT_EQ (writes, 1u);
}

TEST_F (BpSizeSlider, FollowsTheSettingWithoutWritingBack)
{
  show ();
  g_settings_set_uint (settings, "bp-scale", 220);
  EXPECT_EQ (shown (), 220);
  EXPECT_EQ (label (), "220%");
  EXPECT_EQ (writes, 1u) << "only the test's own write";
}

TEST_F (BpSizeSlider, LowerEndShowsTheLimitAndKeepsTheStoredValue)
{
  g_settings_set_uint (settings, "bp-scale", 250);
  show ();
  // A stored 250 is above the limit of 150, so the slider shows 150 but must not write it. That is
  // what lets 250 come back when the limit rises.
  oxli_bp_size_slider_set_limit (slider, 150);
  EXPECT_EQ (upper (), 150);
  EXPECT_EQ (shown (), 150);
  EXPECT_EQ (stored (), 250u);
  EXPECT_EQ (writes, 0u);

  oxli_bp_size_slider_set_limit (slider, 300);
  EXPECT_EQ (shown (), 250) << "raised again, the stored value shows";
  EXPECT_EQ (writes, 0u);
}

TEST_F (BpSizeSlider, LimitIsClampedAndIgnoredMidDrag)
{
  show ();
  struct
  {
    // Limits outside 80 to 300 are pulled to the nearer end. The order matters: the last case
    // leaves the top at 200, which the drag below starts with.
    int percent;
    double upper;
  } cases[] = { { 50, 80 }, { 1000, 300 }, { 200, 200 } };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.percent);
      oxli_bp_size_slider_set_limit (slider, c.percent);
      EXPECT_EQ (upper (), c.upper);
    }
  EXPECT_EQ (stored (), 100u);
  EXPECT_EQ (writes, 0u);

  press_at (100);
  ASSERT_TRUE (drag_to (110));
  oxli_bp_size_slider_set_limit (slider, 150);
  EXPECT_EQ (upper (), 200) << "a drag keeps the range it started with";
  bp_x_button (false);
  // The release must have been handled before the window is torn down, so the test does not end in
  // the middle of a drag.
  ASSERT_TRUE (oxli_test_run_until ([&] { return writes > 0; }));
}

TEST_F (BpSizeSlider, LimitOnAnotherWidgetIsRefused)
{
  // Sinking the floating reference makes the label this test's own, as no container takes it. The
  // expected message has to be announced before the call that logs it.
  g_autoptr (GtkWidget) label = g_object_ref_sink (gtk_label_new ("100%"));
  OXLI_EXPECT_CRITICAL (nullptr, "slider != NULL");
  oxli_bp_size_slider_set_limit (label, 150);
}

} // namespace
