/* The drawn controller against SDL virtual pads, read back pixel by pixel
 * at 600 by 360, where design units are pixels. */

#include "oxli-pad-view.h"

#include <adwaita.h>

#include <memory>
#include <string>

#include "oxli-test-desktop.h"
#include "oxli-test-screenshot.h"
#include "oxli-test.h"
#include "virtual-pad.h"

namespace
{

// Registering the environment is the whole purpose; nothing reads the pointer, hence the
// attribute.
[[maybe_unused]] auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop);
VirtualPadIsolation isolation;

struct Rgb
{
  // Kept as fractions, so that blended colours are not rounded before they are compared.
  double r, g, b; /* 0..255 */
};

Rgb
rgb_of (guint32 pixel)
{
  // Takes red, green and blue from the top down and drops the byte above them: 0xff3060c0 gives
  // 48, 96 and 192.
  return { static_cast<double> ((pixel >> 16) & 0xff), static_cast<double> ((pixel >> 8) & 0xff),
           static_cast<double> (pixel & 0xff) };
}

Rgb
rgb_of (const GdkRGBA &colour)
{
  return { colour.red * 255, colour.green * 255, colour.blue * 255 };
}

/* @top at @alpha over @under, as the renderer composites it. */
Rgb
over (const Rgb &top, double alpha, const Rgb &under)
{
  // A channel of 200 at alpha 0.22 over 100 gives 44 + 78 = 122.
  return { top.r * alpha + under.r * (1 - alpha), top.g * alpha + under.g * (1 - alpha),
           top.b * alpha + under.b * (1 - alpha) };
}

/* A colour with its own alpha, at @opacity over @under. */
Rgb
over (const GdkRGBA &top, double opacity, const Rgb &under)
{
  return over (rgb_of (top), top.alpha * opacity, under);
}

// The slack holds for each channel by itself, limit included, and takes up rounding in the
// renderer. Tests on thin or curved lines pass a wider one. The result carries both colours, so a
// failure shows what was seen.
testing::AssertionResult
near (const Rgb &seen, const Rgb &wanted, double slack = 4)
{
  if (std::abs (seen.r - wanted.r) <= slack && std::abs (seen.g - wanted.g) <= slack
      && std::abs (seen.b - wanted.b) <= slack)
    return testing::AssertionSuccess ();
  return testing::AssertionFailure ()
         << "saw " << seen.r << "," << seen.g << "," << seen.b << ", wanted " << wanted.r << ","
         << wanted.g << "," << wanted.b;
}

// One number for how far two colours lie apart, for asking which of two a pixel is nearer to where
// an exact match can't be expected.
double
distance (const Rgb &a, const Rgb &b)
{
  return std::abs (a.r - b.r) + std::abs (a.g - b.g) + std::abs (a.b - b.b);
}

/* The colour faces are painted in, per style; none for Nintendo. */
struct FaceCase
{
  int button;
  // The centre of the button in design units. The four lie 40 units from a common middle at 440,
  // 168.
  int cx, cy;
  GdkRGBA xbox, playstation;
};

// The order is relied on: tests take the first entry as button A and pair the rows with a table of
// their own by index.
constexpr FaceCase face_cases[] = {
  { OXLI_PAD_BUTTON_A, 440, 208, { 0.30f, 0.74f, 0.35f, 1 }, { 0.50f, 0.66f, 1.00f, 1 } },
  { OXLI_PAD_BUTTON_B, 480, 168, { 0.90f, 0.33f, 0.31f, 1 }, { 1.00f, 0.42f, 0.45f, 1 } },
  { OXLI_PAD_BUTTON_X, 400, 168, { 0.30f, 0.56f, 0.88f, 1 }, { 0.92f, 0.55f, 0.85f, 1 } },
  { OXLI_PAD_BUTTON_Y, 440, 128, { 0.92f, 0.72f, 0.22f, 1 }, { 0.32f, 0.82f, 0.65f, 1 } },
};

// A test calls show(), then plug() if it needs a controller, changes input or marks, and calls
// render(). The pixel readers at() and body() look at the last picture taken, so a change is not
// seen until the next render().
class PadView : public OxliDisplayTest
{
protected:
  void SetUp () override
  {
    OxliDisplayTest::SetUp ();
    // A skip or fatal failure in the base class ends only the base's function, so it has to be
    // asked for here.
    if (HasFatalFailure () || IsSkipped ())
      return;
    /* Held by the test: finalising the gamepad quits SDL. */
    ASSERT_EQ (SDL_InitSubSystem (SDL_INIT_JOYSTICK), 0) << SDL_GetError ();
    gamepad = oxli_gamepad_new ();
    ASSERT_TRUE (oxli_gamepad_is_available (gamepad));
  }

  // The pad goes first because it was made on the gamepad, then the window with the view that may
  // hold a reference to it. After that the test's reference must be the last one, or
  // g_assert_finalize_object() aborts. SDL is let go at the end, and only if a gamepad was made.
  void TearDown () override
  {
    pad.reset ();
    if (window != nullptr)
      oxli_test_assert_finalized (window);
    if (gamepad != nullptr)
      {
        g_assert_finalize_object (gamepad);
        SDL_QuitSubSystem (SDL_INIT_JOYSTICK);
      }
  }

  void show (int width = 600, int height = 360, bool with_gamepad = true)
  {
    view = oxli_pad_view_new (with_gamepad ? gamepad : nullptr);
    window = gtk_window_new ();
    // Without a title bar the view gets the whole window.
    gtk_window_set_decorated (GTK_WINDOW (window), FALSE);
    gtk_window_set_default_size (GTK_WINDOW (window), width, height);
    gtk_window_set_child (GTK_WINDOW (window), view);
    gtk_window_present (GTK_WINDOW (window));
    ASSERT_TRUE (oxli_test_wait_until_drawn (view));
    // Pixel positions in the tests hold only if the window got the size it asked for, so any other
    // size stops here.
    ASSERT_EQ (gtk_widget_get_width (view), width);
    ASSERT_EQ (gtk_widget_get_height (view), height);
  }

  // The assignment builds the new pad before it destroys the old one. A test that needs one pad at
  // a time has to reset the old one first.
  void plug (const VirtualPadKind &kind) { pad = std::make_unique<VirtualPad> (gamepad, kind); }

  // Replaces the marks set before; an empty list clears them.
  void mark (std::initializer_list<OxliPadInput> inputs)
  {
    oxli_pad_view_set_highlight (OXLI_PAD_VIEW (view), std::data (inputs),
                                 static_cast<guint> (inputs.size ()));
  }

  /* The picture as it is now; the view redraws on the gamepad's signals
   * or its marks, so a fresh frame is waited for first. */
  void render ()
  {
    ASSERT_TRUE (oxli_test_wait_until_drawn (view));
    g_clear_object (&texture);
    texture = oxli_test_render (view);
    ASSERT_NE (texture, nullptr);
  }

  Rgb at (int x, int y) { return rgb_of (oxli_test_texture_rgb (texture, x, y)); }

  GdkRGBA fg ()
  {
    GdkRGBA colour;
    gtk_widget_get_color (view, &colour);
    return colour;
  }

  GdkRGBA accent ()
  {
    GdkRGBA colour;
    // The view's first child is an invisible widget that just carries the "accent" style class, so
    // its colour is the theme's accent.
    gtk_widget_get_color (gtk_widget_get_first_child (view), &colour);
    return colour;
  }

  /* Inside the body, under nothing else. */
  Rgb body () { return at (300, 105); }

  OxliGamepad *gamepad = nullptr;
  std::unique_ptr<VirtualPad> pad;
  GtkWidget *window = nullptr;
  GtkWidget *view = nullptr;
  GdkTexture *texture = nullptr;

  // The texture is released here and not in TearDown(), as it doesn't depend on the window or the
  // gamepad.
  ~PadView () override { g_clear_object (&texture); }
};

TEST_F (PadView, IsAnImageNamedController)
{
  show ();
  EXPECT_STREQ (gtk_widget_get_css_name (view), "pad-view");
  EXPECT_EQ (gtk_accessible_get_accessible_role (GTK_ACCESSIBLE (view)), GTK_ACCESSIBLE_ROLE_IMG);
  EXPECT_TRUE (
      gtk_test_accessible_has_property (GTK_ACCESSIBLE (view), GTK_ACCESSIBLE_PROPERTY_LABEL));
  GtkWidget *accent = gtk_widget_get_first_child (view);
  ASSERT_NE (accent, nullptr);
  EXPECT_FALSE (gtk_widget_get_visible (accent));
  EXPECT_TRUE (gtk_widget_has_css_class (accent, "accent"));
}

TEST_F (PadView, FacesTakeTheColoursOfTheStyle)
{
  show ();
  for (const auto &kind : virtual_pad_kinds)
    {
      SCOPED_TRACE (kind.name);
      plug (kind);
      // The wanted colours are chosen by style, so it has to be certain that the pad was
      // recognised as that style.
      ASSERT_EQ (oxli_gamepad_get_style (gamepad), kind.style);
      render ();
      for (const auto &face : face_cases)
        {
          const GdkRGBA *own = kind.style == OXLI_PAD_STYLE_XBOX          ? &face.xbox
                               : kind.style == OXLI_PAD_STYLE_PLAYSTATION ? &face.playstation
                                                                          : nullptr;
          /* Beside the letter or symbol, inside the outline. */
          Rgb wanted = own != nullptr ? over (*own, 0.22, body ()) : over (fg (), 0.13, body ());
          EXPECT_TRUE (near (at (face.cx + 13, face.cy), wanted)) << "button " << face.button;
        }

      pad->button (OXLI_PAD_BUTTON_A, true);
      render ();
      const auto &a = face_cases[0];
      Rgb pressed = over (kind.style == OXLI_PAD_STYLE_XBOX          ? a.xbox
                          : kind.style == OXLI_PAD_STYLE_PLAYSTATION ? a.playstation
                                                                     : accent (),
                          0.95, body ());
      EXPECT_TRUE (near (at (a.cx + 13, a.cy), pressed)) << "pressed: own colour, accent without";
      pad->button (OXLI_PAD_BUTTON_A, false);
      // Unplugged before the next round, so that two pads are never present together.
      pad.reset ();
    }
}

TEST_F (PadView, PlayStationFacesCarryTheirSymbols)
{
  show ();
  plug (virtual_pad_kinds[1]);
  render ();
  // Offsets from the centre of each face, in the order of face_cases. Each hits a line of the
  // symbol, where smoothing mixes in some of the background, hence the slack of 12.
  struct
  {
    int dx, dy;
    const char *why;
  } on_symbol[] = {
    { 5, 5, "a: on the cross's diagonal" },
    { 7, 0, "b: on the circle of radius 8" },
    { 6, 0, "x: on the square's right side" },
    { 0, 5, "y: on the triangle's base" },
  };
  for (int i = 0; i < 4; i++)
    {
      const auto &face = face_cases[i];
      EXPECT_TRUE (near (at (face.cx + on_symbol[i].dx, face.cy + on_symbol[i].dy),
                         rgb_of (face.playstation), 12))
          << on_symbol[i].why;
    }

  pad->button (OXLI_PAD_BUTTON_A, true);
  render ();
  // The same point on the cross as above: 440 + 5, 208 + 5.
  EXPECT_TRUE (near (at (445, 213), { 0.08 * 255, 0.08 * 255, 0.10 * 255 }, 24))
      << "a pressed symbol is dark";
  pad->button (OXLI_PAD_BUTTON_A, false);
}

TEST_F (PadView, HalfPulledTriggerFillsItsLowerHalf)
{
  show ();
  plug (virtual_pad_kinds[0]);
  render ();
  Rgb background = at (5, 5);
  // The trigger sticks out of the body, so its tint lies over the window's background.
  Rgb empty = over (fg (), 0.13, background);
  EXPECT_TRUE (near (at (130, 40), empty)) << "at rest";

  /* SDL reads a trigger's full axis range as 0 to 1. */
  pad->axis (OXLI_PAD_AXIS_TRIGGERLEFT, 0);
  ASSERT_NEAR (oxli_gamepad_get_axis (gamepad, OXLI_PAD_AXIS_TRIGGERLEFT), 0.5, 0.001);
  render ();
  EXPECT_TRUE (near (at (130, 20), empty)) << "upper half stays empty";
  // The fill is laid over the empty trigger's tint and doesn't replace it, so the colours are
  // blended in two steps.
  EXPECT_TRUE (near (at (130, 40), over (accent (), 0.9, empty))) << "lower half fills";
  EXPECT_TRUE (near (at (130, 32), over (accent (), 0.9, empty))) << "just below the middle";
  EXPECT_TRUE (near (at (390, 40), empty)) << "the right trigger is not pulled";
}

TEST_F (PadView, StickPushedUpRightStopsOnTheUnitCircle)
{
  show ();
  plug (virtual_pad_kinds[0]);
  render ();
  /* The right ring's inside, where no cap can reach. */
  Rgb ring = at (368 + 38, 258);

  // Both axes at their ends would put the stick at 1.41 from the middle, outside the unit circle.
  pad->axis (OXLI_PAD_AXIS_RIGHTX, 32767);
  pad->axis (OXLI_PAD_AXIS_RIGHTY, -32768);
  render ();
  /* The cap's centre 19 units out at 45 degrees, not 19 per axis. */
  const double cx = 368 + 19 / G_SQRT2, cy = 258 - 19 / G_SQRT2;
  struct
  {
    double along; /* from the cap's centre, up and right */
    bool inside;
    const char *why;
  } cases[] = {
    { 24, true, "far edge inside the cap" },
    { -24, true, "near edge inside the cap" },
    { 31, false, "beyond the far edge: the cap is not further out" },
    { -31, false, "beyond the near edge: the cap did not stay nearer" },
  };
  for (const auto &c : cases)
    {
      int x = static_cast<int> (cx + c.along / G_SQRT2);
      int y = static_cast<int> (cy - c.along / G_SQRT2);
      Rgb seen = at (x, y);
      // The cap may be blended with what lies below it, so the nearer of the two colours decides.
      bool filled = distance (seen, rgb_of (accent ())) < distance (seen, ring);
      EXPECT_EQ (filled, c.inside) << c.why << " at " << x << "," << y;
    }
}

TEST_F (PadView, MarksOutlineWhatTheyName)
{
  show ();
  render ();
  // The unmarked picture gives the colours that must stay where a mark doesn't apply. The two
  // points above and below lie 54 from the stick's centre at y 258.
  Rgb plain_ring_edge = at (232, 214);
  Rgb plain_above = at (232, 204), plain_below = at (232, 312);

  struct
  {
    OxliPadInput input;
    bool ring, cap, up;
    const char *why;
  } cases[] = {
    { { OXLI_PAD_INPUT_AXIS_NEGATIVE, OXLI_PAD_AXIS_LEFTY },
      true,
      false,
      true,
      "-lefty: the ring and an upward triangle" },
    { { OXLI_PAD_INPUT_BUTTON, OXLI_PAD_BUTTON_LEFTSTICK },
      false,
      true,
      false,
      "leftstick: the cap only" },
    { { OXLI_PAD_INPUT_NONE, OXLI_PAD_BUTTON_LEFTSTICK },
      false,
      false,
      false,
      "an input of kind none marks nothing" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.why);
      // Each round also proves that the last mark is gone, since the ring must look plain again
      // after the first case.
      mark ({ c.input });
      render ();
      EXPECT_EQ (near (at (232, 214), rgb_of (accent ()), 30), c.ring) << "ring's top edge";
      EXPECT_EQ (near (at (232, 214), plain_ring_edge), !c.ring);
      EXPECT_EQ (near (at (232, 231), rgb_of (accent ()), 30), c.cap) << "cap's top edge";
      EXPECT_EQ (near (at (232, 204), rgb_of (accent ())), c.up) << "triangle above the ring";
      EXPECT_EQ (near (at (232, 204), plain_above), !c.up);
      EXPECT_TRUE (near (at (232, 312), plain_below)) << "never a triangle below";
    }

  mark ({});
  render ();
  EXPECT_TRUE (near (at (232, 214), plain_ring_edge)) << "cleared";
}

TEST_F (PadView, AsksForHeightForWidth)
{
  show ();
  EXPECT_EQ (gtk_widget_get_request_mode (view), GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH);
  // The design is 600 by 360, so the natural size keeps 5 to 3: 1000 wide gives 1000 * 360 / 600 =
  // 600. The minimum stays at half the design size however much room is offered, and -1 means that
  // the other side is not known.
  struct
  {
    GtkOrientation orientation;
    int for_size, minimum, natural;
    const char *why;
  } cases[] = {
    { GTK_ORIENTATION_VERTICAL, 300, 180, 180, "300 wide asks 180 high" },
    { GTK_ORIENTATION_VERTICAL, 1000, 180, 600, "1000 wide asks 600 high" },
    { GTK_ORIENTATION_VERTICAL, -1, 180, 360, "no width: the design height" },
    { GTK_ORIENTATION_HORIZONTAL, 360, 300, 600, "360 high asks 600 wide" },
    { GTK_ORIENTATION_HORIZONTAL, -1, 300, 600, "no height: the design width" },
  };
  for (const auto &c : cases)
    {
      int minimum = 0, natural = 0;
      gtk_widget_measure (view, c.orientation, c.for_size, &minimum, &natural, nullptr, nullptr);
      EXPECT_EQ (minimum, c.minimum) << c.why;
      EXPECT_EQ (natural, c.natural) << c.why;
    }
}

TEST_F (PadView, WideWidgetDrawsTheDesignSizeCentred)
{
  show (600, 360);
  plug (virtual_pad_kinds[0]);
  render ();
  // render() drops the texture it took before, so the first picture needs a reference of its own.
  g_autoptr (GdkTexture) design = g_object_ref (texture);
  // Takes the window out of the field, so that TearDown() doesn't finalise it twice if the second
  // show() fails. The view died with it.
  oxli_test_assert_finalized (g_steal_pointer (&window));
  view = nullptr;

  show (1200, 360);
  render ();
  struct
  {
    int x, y;
    const char *why;
  } points[] = {
    { 453, 208, "face button a" }, { 130, 30, "left trigger" },     { 160, 140, "d-pad up" },
    { 232, 222, "left ring" },     { 300, 105, "inside the body" }, { 5, 5, "outside the body" },
  };
  for (const auto &p : points)
    EXPECT_TRUE (near (at (p.x + 300, p.y), rgb_of (oxli_test_texture_rgb (design, p.x, p.y)), 1))
        << p.why;
  EXPECT_TRUE (near (at (150, 180), at (5, 5), 1)) << "nothing left of the design box";
}

TEST_F (PadView, WithoutGamepadRestsAndStillMarks)
{
  // The fixture's gamepad exists but is not handed to the view, which has to draw a controller at
  // rest from null.
  show (600, 360, false);
  render ();
  Rgb plain = at (232, 214);
  mark ({ { OXLI_PAD_INPUT_AXIS_NEGATIVE, OXLI_PAD_AXIS_LEFTY } });
  render ();
  EXPECT_TRUE (near (at (232, 214), rgb_of (accent ()), 30));
  EXPECT_FALSE (near (at (232, 214), plain));
  EXPECT_TRUE (near (at (453, 208), over (face_cases[0].xbox, 0.22, body ())))
      << "Xbox colours without a gamepad";
}

/* Input and arrivals repaint the picture without anyone asking. */
TEST_F (PadView, RedrawsOnGamepadSignals)
{
  show ();
  GdkFrameClock *clock = gtk_widget_get_frame_clock (view);
  // Counts painted frames of the window's clock, whatever caused them, so frames left over from
  // showing the window have to pass before the count means anything.
  int paints = 0;
  gulong handler = g_signal_connect_swapped (
      clock, "after-paint", G_CALLBACK (+[] (int *count) { (*count)++; }), &paints);
  /* Let the first frames settle. */
  oxli_test_run_until ([&] { return paints > 0; }, 500);
  oxli_test_drain_main_context ();

  struct
  {
    const char *signal;
    const char *why;
  } cases[] = {
    { "input-changed", "a button or stick moved" },
    { "devices-changed", "a controller came, went or took over" },
  };
  for (const auto &c : cases)
    {
      paints = 0;
      // Emitted by hand with no change of input behind it, so the new frame can come only from the
      // view listening to the signal.
      g_signal_emit_by_name (gamepad, c.signal);
      EXPECT_TRUE (oxli_test_run_until ([&] { return paints > 0; })) << c.why;
    }
  // The handler writes to a local, so it is removed before the function returns.
  g_signal_handler_disconnect (clock, handler);
}

} // namespace
