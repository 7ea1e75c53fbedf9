/* Pictures of the big-picture widgets for review, written to
 * screenshots/big-picture/: the on-screen keyboard, the interface-size
 * slider, a page through the scaler at three sizes and the backdrop behind
 * a page. */

#include "config.h"

#include <adwaita.h>

#include <string>

#include "oxli-bp-backdrop.h"
#include "oxli-bp-frame.h"
#include "oxli-bp-keyboard-private.h"
#include "oxli-bp-scaler.h"
#include "oxli-bp-size-slider.h"
#include "oxli-test-screenshot.h"
#include "oxli-test.h"
#include "oxli-pad-view.h"
#include "virtual-pad.h"

namespace
{

constexpr const char *folder = "big-picture";

// Constructed during static initialization, so it is in place before main runs and before a test
// starts SDL.
VirtualPadIsolation pad_isolation;

// Sets up a fixed look for the pictures and owns the one window a test shows. A test builds its
// content, passes it to show, takes pictures of the window member and leaves the release to
// TearDown.
class BpScreenshots : public OxliDisplayTest
{
protected:
  void SetUp () override
  {
    OxliDisplayTest::SetUp ();
    // A fatal failure or a skip in the base class only returns from the base's SetUp, so it has to
    // be checked here before the display is used.
    if (HasFatalFailure () || IsSkipped ())
      return;
    /* Still pictures: no blinking cursor, no transition caught halfway. */
    g_object_set (gtk_settings_get_default (), "gtk-enable-animations", FALSE, "gtk-cursor-blink",
                  FALSE, nullptr);
    // This reference is kept until TearDown, which needs the same provider to take it off the
    // display again.
    style = gtk_css_provider_new ();
    gtk_css_provider_load_from_resource (style, RESOURCE_BASE_PATH "/style.css");
    gtk_style_context_add_provider_for_display (gdk_display_get_default (),
                                                GTK_STYLE_PROVIDER (style),
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Forced, so that the pictures don't depend on the desktop's light or dark preference.
    adw_style_manager_set_color_scheme (adw_style_manager_get_default (),
                                        ADW_COLOR_SCHEME_FORCE_DARK);
  }

  // Also runs when SetUp stopped early, hence the null checks. The window goes first, while its
  // style is still installed; a widget that outlives it through a leaked reference fails the test
  // only if it keeps the window itself alive.
  void TearDown () override
  {
    if (window != nullptr)
      oxli_test_assert_finalized (window);
    if (style != nullptr)
      {
        gtk_style_context_remove_provider_for_display (gdk_display_get_default (),
                                                       GTK_STYLE_PROVIDER (style));
        g_clear_object (&style);
      }
  }

  /* A window holding @content on the big-picture screen's background. */
  GtkWidget *show (GtkWidget *content, int width, int height)
  {
    // The CSS name can only be given at construction. It lets a plain box match the stylesheet's
    // rules for the real screen.
    GtkWidget *screen = GTK_WIDGET (g_object_new (
        GTK_TYPE_BOX, "css-name", "big-picture", "orientation", GTK_ORIENTATION_VERTICAL, nullptr));
    gtk_widget_set_hexpand (content, TRUE);
    gtk_widget_set_vexpand (content, TRUE);
    gtk_box_append (GTK_BOX (screen), content);
    // Overwrites the member, so a test that shows a second window must release the first one
    // beforehand, as PadView does.
    window = gtk_window_new ();
    gtk_window_set_decorated (GTK_WINDOW (window), FALSE);
    gtk_window_set_default_size (GTK_WINDOW (window), width, height);
    gtk_window_set_child (GTK_WINDOW (window), screen);
    gtk_window_present (GTK_WINDOW (window));
    return screen;
  }

  GtkCssProvider *style = nullptr;
  GtkWidget *window = nullptr;
};

/* A modal card in the middle of a dimmed screen, as the shell shows one. */
GtkWidget *
modal (GtkWidget *content)
{
  GtkWidget *scrim = gtk_box_new (GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class (scrim, "bp-scrim");
  GtkWidget *card = gtk_box_new (GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class (card, "bp-modal");
  gtk_widget_set_halign (card, GTK_ALIGN_CENTER);
  gtk_widget_set_valign (card, GTK_ALIGN_CENTER);
  // The card has to be offered the whole height of the scrim for its centre alignment to have any
  // effect; without this it would sit at the top.
  gtk_widget_set_vexpand (card, TRUE);
  gtk_box_append (GTK_BOX (card), content);
  gtk_box_append (GTK_BOX (scrim), card);
  return scrim;
}

GtkWidget *
label (const char *text, const char *css_class)
{
  GtkWidget *widget = gtk_label_new (text);
  // GtkLabel centres its text by default. Callers that want another alignment set it again on the
  // returned label.
  gtk_label_set_xalign (GTK_LABEL (widget), 0);
  gtk_widget_add_css_class (widget, css_class);
  return widget;
}

/* A library page as the big-picture screen lays one out: a top bar, and a
 * shelf of cover tiles in fixed frames. */
GtkWidget *
sample_page ()
{
  // Returned without a parent, for the caller to place in a container; oxli_bp_scaler_new receives
  // it in the tests here.
  GtkWidget *page = gtk_box_new (GTK_ORIENTATION_VERTICAL, 0);

  GtkWidget *bar = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_add_css_class (bar, "bp-top-bar");
  gtk_box_append (GTK_BOX (bar), label ("Oxli", "bp-brand"));
  for (const char *tab : { "Home", "Library", "Collections", "Settings" })
    {
      GtkWidget *button = gtk_button_new_with_label (tab);
      gtk_widget_add_css_class (button, "bp-tab");
      if (g_str_equal (tab, "Home"))
        gtk_widget_add_css_class (button, "current");
      gtk_box_append (GTK_BOX (bar), button);
    }
  GtkWidget *clock = label ("20:45", "bp-clock");
  // The clock takes all the width left over by the tabs, and its right-aligned text then ends at
  // the bar's far edge.
  gtk_widget_set_hexpand (clock, TRUE);
  gtk_label_set_xalign (GTK_LABEL (clock), 1);
  gtk_box_append (GTK_BOX (bar), clock);
  gtk_box_append (GTK_BOX (page), bar);

  GtkWidget *shelves = gtk_box_new (GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_add_css_class (shelves, "bp-shelves");
  gtk_box_append (GTK_BOX (shelves), label ("Continue Playing", "bp-shelf-title"));
  GtkWidget *row = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 18);
  gtk_widget_add_css_class (row, "bp-shelf-row");
  const char *games[][2] = { { "Super Metroid", "Super Nintendo" },
                             { "Chrono Trigger", "Super Nintendo" },
                             { "Metroid Prime", "GameCube" },
                             { "Kirby's Adventure", "NES" } };
  for (const auto &game : games)
    {
      GtkWidget *tile = gtk_box_new (GTK_ORIENTATION_VERTICAL, 4);
      gtk_widget_add_css_class (tile, "bp-tile");
      // The game's name stands in for the cover art as well as being the title below it, so no
      // image has to be loaded.
      GtkWidget *art = label (game[0], "bp-tile-placeholder");
      gtk_label_set_xalign (GTK_LABEL (art), 0.5f);
      gtk_label_set_wrap (GTK_LABEL (art), TRUE);
      GtkWidget *frame = oxli_bp_frame_new (art, 150, 200);
      gtk_widget_add_css_class (frame, "bp-tile-frame");
      gtk_box_append (GTK_BOX (tile), frame);
      gtk_box_append (GTK_BOX (tile), label (game[0], "bp-tile-title"));
      gtk_box_append (GTK_BOX (tile), label (game[1], "bp-tile-subtitle"));
      gtk_box_append (GTK_BOX (row), tile);
    }
  gtk_box_append (GTK_BOX (shelves), row);
  gtk_box_append (GTK_BOX (page), shelves);
  return page;
}

/* A cover drawn here: a sky, a sun and hills, so the blur has shapes. */
GdkTexture *
sample_cover ()
{
  constexpr int width = 300, height = 420;
  cairo_surface_t *surface = cairo_image_surface_create (CAIRO_FORMAT_ARGB32, width, height);
  cairo_t *cr = cairo_create (surface);
  cairo_pattern_t *sky = cairo_pattern_create_linear (0, 0, 0, height);
  cairo_pattern_add_color_stop_rgb (sky, 0, 0.16, 0.10, 0.45);
  cairo_pattern_add_color_stop_rgb (sky, 1, 0.90, 0.35, 0.30);
  cairo_set_source (cr, sky);
  cairo_paint (cr);
  cairo_pattern_destroy (sky);
  cairo_set_source_rgb (cr, 1.0, 0.82, 0.25);
  // With these sizes the centre is at (195, 159.6) and the radius is 60, so the full circle lies
  // inside the 300 × 420 picture.
  cairo_arc (cr, width * 0.65, height * 0.38, 60, 0, 2 * G_PI);
  cairo_fill (cr);
  cairo_set_source_rgb (cr, 0.10, 0.35, 0.22);
  // The outline starts in the bottom left corner (0, 420), curves to (300, 260.4) on the right
  // edge and drops to (300, 420). Filling closes it along the bottom.
  cairo_move_to (cr, 0, height);
  cairo_curve_to (cr, width * 0.3, height * 0.55, width * 0.6, height * 0.9, width, height * 0.62);
  cairo_line_to (cr, width, height);
  cairo_fill (cr);
  cairo_destroy (cr);
  // Pending drawing must reach the memory before the pixels are read directly.
  cairo_surface_flush (surface);

  /* Cairo's ARGB32 is premultiplied BGRA in memory on this machine. */
  g_autoptr (GBytes) bytes
      = g_bytes_new (cairo_image_surface_get_data (surface),
                     static_cast<gsize> (cairo_image_surface_get_stride (surface)) * height);
  GdkTexture *texture = gdk_memory_texture_new (width, height, GDK_MEMORY_DEFAULT, bytes,
                                                cairo_image_surface_get_stride (surface));
  cairo_surface_destroy (surface);
  return texture;
}

// The keyboard's text callback for a picture in which nothing reacts to typing.
void
ignore_text (const char *, gpointer)
{
}

TEST_F (BpScreenshots, Keyboard)
{
  GtkWidget *panel = oxli_bp_keyboard_new ("Search the Library", "metroid", ignore_text, nullptr);
  show (modal (panel), 1280, 720);
  // Focus outlines are normally drawn only once the user navigates by keyboard. No key is pressed
  // here, so they are turned on by hand.
  gtk_window_set_focus_visible (GTK_WINDOW (window), TRUE);
  oxli_bp_keyboard_focus_keys (panel);
  /* The window gave its first focus to the entry, which selected its
   * text; the shell presents the panel with the focus on the keys. */
  gtk_editable_set_position (GTK_EDITABLE (_oxli_bp_keyboard_get_entry (panel)), -1);
  EXPECT_NE (oxli_test_screenshot (window, folder, "keyboard"), "");

  // Emitting the signal activates the key without a pointer. The focus is then moved to it, so the
  // second picture shows the pressed key as the focused one.
  g_signal_emit_by_name (_oxli_bp_keyboard_get_key (panel, "⇧"), "clicked");
  gtk_widget_grab_focus (_oxli_bp_keyboard_get_key (panel, "⇧"));
  EXPECT_NE (oxli_test_screenshot (window, folder, "keyboard-shift"), "");
}

TEST_F (BpScreenshots, SizeSlider)
{
  g_autoptr (GSettings) settings = g_settings_new (APP_ID);
  // Gives the first picture a known value, whatever the setting held before.
  g_settings_set_uint (settings, "bp-scale", 100);

  GtkWidget *row = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 24);
  gtk_widget_add_css_class (row, "bp-size-row");
  gtk_widget_set_margin_start (row, 48);
  gtk_widget_set_margin_end (row, 48);
  gtk_widget_set_valign (row, GTK_ALIGN_CENTER);
  GtkWidget *text = gtk_box_new (GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_hexpand (text, TRUE);
  gtk_widget_set_margin_start (text, 18);
  gtk_widget_set_margin_top (text, 12);
  gtk_widget_set_margin_bottom (text, 12);
  gtk_box_append (GTK_BOX (text), label ("Interface Size", "bp-shelf-title"));
  gtk_box_append (GTK_BOX (text),
                  label ("How large Big Picture draws everything", "bp-setting-subtitle"));
  gtk_box_append (GTK_BOX (row), text);
  GtkWidget *slider = oxli_bp_size_slider_new (settings);
  gtk_widget_set_margin_end (slider, 18);
  gtk_box_append (GTK_BOX (row), slider);
  show (row, 900, 160);
  EXPECT_NE (oxli_test_screenshot (window, folder, "size-slider-100"), "");

  // The stored value is deliberately above the limit set next, 250 against 150, to picture the
  // slider when the setting asks for more than is allowed.
  g_settings_set_uint (settings, "bp-scale", 250);
  oxli_bp_size_slider_set_limit (slider, 150);
  EXPECT_NE (oxli_test_screenshot (window, folder, "size-slider-limited"), "");
  // Reached even when a picture fails, since EXPECT doesn't end the test. It keeps the 250 from
  // staying behind in the setting.
  g_settings_reset (settings, "bp-scale");
}

TEST_F (BpScreenshots, PageAtThreeSizes)
{
  // One scaler serves all three pictures, so each later size is reached by changing a live widget
  // and not by building a new one.
  GtkWidget *scaler = oxli_bp_scaler_new (sample_page (), 1.0);
  show (scaler, 1280, 720);
  for (auto [percent, name] :
       { std::pair{ 100, "page-100" }, { 150, "page-150" }, { 300, "page-300" } })
    {
      SCOPED_TRACE (name);
      // Dividing by a double keeps the fraction: 150 becomes 1.5, where integer division would
      // give 1.
      oxli_bp_scaler_set_scale (OXLI_BP_SCALER (scaler), percent / 100.0);
      EXPECT_NE (oxli_test_screenshot (window, folder, name), "");
      // Scaling must change only how the page is laid out inside. If the scaler asked for more
      // room at 300 percent, it would grow past the window's 1280.
      EXPECT_EQ (gtk_widget_get_width (scaler), 1280);
    }
}

TEST_F (BpScreenshots, BackdropBehindAPage)
{
  GtkWidget *overlay = gtk_overlay_new ();
  GtkWidget *backdrop = GTK_WIDGET (g_object_new (OXLI_TYPE_BP_BACKDROP, nullptr));
  // The overlay's main child is drawn first, so the backdrop lies under the page added on top of
  // it.
  gtk_overlay_set_child (GTK_OVERLAY (overlay), backdrop);
  GtkWidget *scaler = oxli_bp_scaler_new (sample_page (), 1.25);
  gtk_overlay_add_overlay (GTK_OVERLAY (overlay), scaler);
  g_autoptr (GdkTexture) cover = sample_cover ();
  oxli_bp_backdrop_set (OXLI_BP_BACKDROP (backdrop), GDK_PAINTABLE (cover));
  show (overlay, 1280, 720);
  EXPECT_NE (oxli_test_screenshot (window, folder, "backdrop"), "");
}

/* The drawn controller per style, with inputs held and marks set, and
 * without a gamepad. */
TEST_F (BpScreenshots, PadView)
{
  // Checked before anything is created, so a failure here leaves nothing to release. The matching
  // quit comes after the gamepad is gone.
  ASSERT_EQ (SDL_InitSubSystem (SDL_INIT_JOYSTICK), 0) << SDL_GetError ();
  OxliGamepad *gamepad = oxli_gamepad_new ();
  GtkWidget *view = oxli_pad_view_new (gamepad);
  // Used for both views, so the picture without a gamepad carries the same marks as those with
  // one.
  const OxliPadInput marks[] = {
    { OXLI_PAD_INPUT_AXIS_NEGATIVE, OXLI_PAD_AXIS_LEFTY },
    { OXLI_PAD_INPUT_BUTTON, OXLI_PAD_BUTTON_A },
    { OXLI_PAD_INPUT_BUTTON, OXLI_PAD_BUTTON_X },
    { OXLI_PAD_INPUT_AXIS_POSITIVE, OXLI_PAD_AXIS_TRIGGERRIGHT },
  };
  oxli_pad_view_set_highlight (OXLI_PAD_VIEW (view), marks, G_N_ELEMENTS (marks));
  show (view, 900, 540);
  for (const auto &kind : virtual_pad_kinds)
    {
      SCOPED_TRACE (kind.name);
      // Lives for one pass of the loop, so its destructor runs before the next kind is created.
      VirtualPad pad (gamepad, kind);
      pad.button (OXLI_PAD_BUTTON_A, true);
      pad.button (OXLI_PAD_BUTTON_B, true);
      pad.button (OXLI_PAD_BUTTON_RIGHTSHOULDER, true);
      pad.button (OXLI_PAD_BUTTON_DPAD_LEFT, true);
      // Axis values span the signed 16-bit range. 16384 is about half way, 32767 and -32768 are
      // the two ends, and -9000 is a little over a quarter of the way to the negative end.
      pad.axis (OXLI_PAD_AXIS_TRIGGERLEFT, 16384);
      pad.axis (OXLI_PAD_AXIS_RIGHTX, 32767);
      pad.axis (OXLI_PAD_AXIS_RIGHTY, -32768);
      pad.axis (OXLI_PAD_AXIS_LEFTX, -9000);
      std::string name = std::string ("pad-view-") + kind.name;
      EXPECT_NE (oxli_test_screenshot (window, folder, name.c_str ()), "");
    }
  // Stealing the pointer leaves the member null, so TearDown won't release this window twice and
  // show can store the next one. The window goes first because its view was built on the gamepad;
  // the line after it aborts if anything still holds the gamepad.
  oxli_test_assert_finalized (g_steal_pointer (&window));
  g_assert_finalize_object (gamepad);
  SDL_QuitSubSystem (SDL_INIT_JOYSTICK);

  // A view must also draw with no gamepad at all. SDL's joystick subsystem has been released by
  // this test at this point, and TearDown checks this second window.
  view = oxli_pad_view_new (nullptr);
  oxli_pad_view_set_highlight (OXLI_PAD_VIEW (view), marks, G_N_ELEMENTS (marks));
  show (view, 600, 360);
  EXPECT_NE (oxli_test_screenshot (window, folder, "pad-view-no-gamepad"), "");
}

} // namespace
