/*
 * Draws a game controller as a GTK widget, reading buttons and axes from the gamepad afresh in
 * every snapshot. Shapes, colours and labels come from constant tables laid out in a 600 by 360
 * design box, and a Paint built per snapshot carries the colours, label style and mapping to
 * widget pixels. Two separate states meet in the drawing: what the gamepad reports, and what the
 * highlight array marks. Gamepad signals and a new highlight just queue a redraw, so the drawing
 * helpers change no state of the view.
 */
#include "config.h"

#include "oxli-pad-view.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <cmath>
#include <optional>

/* Logs without a domain, as every desktop widget does. */

struct _OxliPadView
{
  GtkWidget parent_instance;

  // A reference owned from construction to dispose. Null when the view was made without a gamepad;
  // buttons then read as released and axes as 0.
  OxliGamepad *gamepad;
  GtkWidget *accent; /* hidden; only its colour is used */
  // Replaced as a whole by oxli_pad_view_set_highlight, which leaves out OXLI_PAD_INPUT_NONE
  // entries. It exists from init to finalize, so readers need no null check.
  GArray *highlight; /* of OxliPadInput */
};

G_DEFINE_FINAL_TYPE (OxliPadView, oxli_pad_view, GTK_TYPE_WIDGET)

namespace
{

/* Everything is drawn in this box, scaled to fit. */
constexpr double design_width = 600;
constexpr double design_height = 360;

struct Paint
{
  GdkRGBA fg;
  GdkRGBA accent;
  // Used directly as an index into the three-entry label arrays, so it must stay within 0 to 2 and
  // follow their order, as in "LT", "L2", "ZL".
  OxliPadStyle style;
  double scale;
  double x0, y0; /* the design box's corner, in widget pixels */
};

struct Side
{
  // Left edges in design units. The two sides mirror each other about x = 300: the left trigger
  // spans 118 to 228, the right one 372 to 482.
  double trigger_x, shoulder_x;
  OxliPadAxis trigger;
  OxliPadButton shoulder;
  const char *trigger_label[3], *shoulder_label[3];
};

constexpr Side sides[] = {
  { 118,
    108,
    OXLI_PAD_AXIS_TRIGGERLEFT,
    OXLI_PAD_BUTTON_LEFTSHOULDER,
    { "LT", "L2", "ZL" },
    { "LB", "L1", "L" } },
  { 372,
    352,
    OXLI_PAD_AXIS_TRIGGERRIGHT,
    OXLI_PAD_BUTTON_RIGHTSHOULDER,
    { "RT", "R2", "ZR" },
    { "RB", "R1", "R" } },
};

struct Arm
{
  OxliPadButton button;
  // Each arm reaches 2 units into the 28-unit hub that draw_dpad paints at (146, 154), so no gap
  // shows: the upper arm ends at y 156.
  double x, y, width, height;
};

constexpr Arm arms[] = {
  { OXLI_PAD_BUTTON_DPAD_UP, 146, 124, 28, 32 },
  { OXLI_PAD_BUTTON_DPAD_DOWN, 146, 180, 28, 32 },
  { OXLI_PAD_BUTTON_DPAD_LEFT, 116, 154, 32, 28 },
  { OXLI_PAD_BUTTON_DPAD_RIGHT, 172, 154, 32, 28 },
};

enum Symbol
{
  CROSS,
  CIRCLE,
  SQUARE,
  TRIANGLE,
};

struct Face
{
  // Stands for a position, not a printed letter. OXLI_PAD_BUTTON_A is the bottom disc at y 208 and
  // shows "A", a cross or "B" depending on the style.
  OxliPadButton button;
  double cx, cy;
  // There is no third colour: the Nintendo style passes null and falls back to the foreground and
  // accent colours.
  GdkRGBA xbox, playstation;
  Symbol symbol;
  const char *xbox_letter, *nintendo_letter;
};

constexpr Face faces[] = {
  { OXLI_PAD_BUTTON_A,
    440,
    208,
    { 0.30f, 0.74f, 0.35f, 1 },
    { 0.50f, 0.66f, 1.00f, 1 },
    CROSS,
    "A",
    "B" },
  { OXLI_PAD_BUTTON_B,
    480,
    168,
    { 0.90f, 0.33f, 0.31f, 1 },
    { 1.00f, 0.42f, 0.45f, 1 },
    CIRCLE,
    "B",
    "A" },
  { OXLI_PAD_BUTTON_X,
    400,
    168,
    { 0.30f, 0.56f, 0.88f, 1 },
    { 0.92f, 0.55f, 0.85f, 1 },
    SQUARE,
    "X",
    "Y" },
  { OXLI_PAD_BUTTON_Y,
    440,
    128,
    { 0.92f, 0.72f, 0.22f, 1 },
    { 0.32f, 0.82f, 0.65f, 1 },
    TRIANGLE,
    "Y",
    "X" },
};

/* Letters and symbols on a pressed face button. */
constexpr GdkRGBA dark = { 0.08f, 0.08f, 0.10f, 1 };

struct Pill
{
  OxliPadButton button;
  // Left edge of a pill 34 units wide; 238 and 328 leave equal distances to the middle at 300.
  double x;
  const char *label[3];
};

constexpr Pill pills[] = {
  { OXLI_PAD_BUTTON_BACK, 238, { "View", "Create", "\u2212" } },
  { OXLI_PAD_BUTTON_START, 328, { "Menu", "Options", "+" } },
};

struct Stick
{
  double cx;
  OxliPadAxis x_axis, y_axis;
  OxliPadButton press;
  const char *label[3];
};

constexpr Stick sticks[] = {
  { 232,
    OXLI_PAD_AXIS_LEFTX,
    OXLI_PAD_AXIS_LEFTY,
    OXLI_PAD_BUTTON_LEFTSTICK,
    { "LS", "L3", "LS" } },
  { 368,
    OXLI_PAD_AXIS_RIGHTX,
    OXLI_PAD_AXIS_RIGHTY,
    OXLI_PAD_BUTTON_RIGHTSTICK,
    { "RS", "R3", "RS" } },
};

// Height of both stick centres, shared by draw_stick and draw_arrow so that ring and arrows stay
// together.
constexpr double stick_y = 258;

void
set_colour (cairo_t *cr, const GdkRGBA &colour, double opacity)
{
  // The opacity multiplies the colour's own alpha, so a translucent theme colour stays
  // proportionally fainter.
  cairo_set_source_rgba (cr, colour.red, colour.green, colour.blue, colour.alpha * opacity);
}

void
rounded_rectangle (cairo_t *cr, double x, double y, double width, double height, double radius)
{
  // Keeps the corner arcs from crossing on small boxes. A radius of 8 on a box 16 high is exactly
  // the limit and gives round ends.
  radius = std::min ({ radius, width / 2, height / 2 });
  // Without a new sub-path, cairo_arc would draw a line from the current point to the start of the
  // arc. It also lets several shapes gather in one path, which draw_body relies on.
  cairo_new_sub_path (cr);
  cairo_arc (cr, x + width - radius, y + radius, radius, -G_PI / 2, 0);
  cairo_arc (cr, x + width - radius, y + height - radius, radius, 0, G_PI / 2);
  cairo_arc (cr, x + radius, y + height - radius, radius, G_PI / 2, G_PI);
  cairo_arc (cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path (cr);
}

void
circle (cairo_t *cr, double cx, double cy, double radius)
{
  cairo_new_sub_path (cr);
  cairo_arc (cr, cx, cy, radius, 0, 2 * G_PI);
  cairo_close_path (cr);
}

/* Fills and outlines the current path by the part's state; the path is
 * used up. */
void
paint_part (cairo_t *cr, const Paint &paint, const GdkRGBA *own, bool pressed, bool marked)
{
  // A press beats a mark for the fill, while the outline below depends on the mark alone. A part
  // both pressed and marked thus shows the strong fill and the accent outline together.
  if (pressed)
    set_colour (cr, own != nullptr ? *own : paint.accent, 0.95);
  else if (marked)
    set_colour (cr, paint.accent, 0.30);
  else if (own != nullptr)
    set_colour (cr, *own, 0.22);
  else
    set_colour (cr, paint.fg, 0.13);
  // Keeps the path for the outline; the cairo_stroke at the end then clears it. A caller that
  // wants the same shape again has to build it anew.
  cairo_fill_preserve (cr);

  if (marked)
    {
      set_colour (cr, paint.accent, 1);
      cairo_set_line_width (cr, 3.5);
    }
  else
    {
      set_colour (cr, paint.fg, 0.28);
      cairo_set_line_width (cr, 1.5);
    }
  cairo_stroke (cr);
}

/* Text centred on a design point, laid out at device resolution so it
 * stays sharp at any scale. */
void
draw_text (cairo_t *cr, PangoLayout *layout, const Paint &paint, const char *text, double x,
           double y, double size, bool bold, const GdkRGBA &colour, double opacity)
{
  g_autoptr (PangoFontDescription) font = pango_font_description_from_string ("Sans");
  pango_font_description_set_weight (font,
                                     bold ? static_cast<PangoWeight> (900) : PANGO_WEIGHT_SEMIBOLD);
  // An absolute size is in device units times PANGO_SCALE, so the scale is applied here: size 12
  // at scale 1.5 becomes 18 pixels.
  pango_font_description_set_absolute_size (font, size * paint.scale * PANGO_SCALE);
  pango_layout_set_font_description (layout, font);
  pango_layout_set_text (layout, text, -1);

  PangoRectangle logical;
  pango_layout_get_extents (layout, nullptr, &logical);
  cairo_save (cr);
  // Drops the translation and scale set by the snapshot, so the point is mapped by hand below.
  // With scale 1 and x0 = 150, design x 440 centres the text at pixel 590.
  cairo_identity_matrix (cr);
  cairo_move_to (cr,
                 paint.x0 + x * paint.scale - pango_units_to_double (logical.width) / 2
                     - pango_units_to_double (logical.x),
                 paint.y0 + y * paint.scale - pango_units_to_double (logical.height) / 2
                     - pango_units_to_double (logical.y));
  set_colour (cr, colour, opacity);
  pango_cairo_show_layout (cr, layout);
  cairo_restore (cr);
}

bool
is_marked (OxliPadView *self, OxliPadInput input)
{
  for (guint i = 0; i < self->highlight->len; i++)
    if (oxli_pad_input_equal (g_array_index (self->highlight, OxliPadInput, i), input))
      return true;
  return false;
}

bool
is_button_marked (OxliPadView *self, OxliPadButton button)
{
  return is_marked (self, { OXLI_PAD_INPUT_BUTTON, static_cast<guint32> (button) });
}

/* The first marked direction of @axis: +1 or -1. */
std::optional<int>
marked_direction (OxliPadView *self, OxliPadAxis axis)
{
  for (guint i = 0; i < self->highlight->len; i++)
    {
      auto input = g_array_index (self->highlight, OxliPadInput, i);
      // A button may share its number with the axis. Such an entry gets past this test but fails
      // both kind tests below, so it is ignored.
      if (input.index != static_cast<guint32> (axis))
        continue;
      if (input.kind == OXLI_PAD_INPUT_AXIS_POSITIVE)
        return 1;
      if (input.kind == OXLI_PAD_INPUT_AXIS_NEGATIVE)
        return -1;
    }
  return std::nullopt;
}

bool
is_pressed (OxliPadView *self, OxliPadButton button)
{
  return self->gamepad != nullptr && oxli_gamepad_get_button (self->gamepad, button);
}

double
axis_value (OxliPadView *self, OxliPadAxis axis)
{
  return self->gamepad != nullptr ? oxli_gamepad_get_axis (self->gamepad, axis) : 0;
}

void
draw_body (cairo_t *cr, const Paint &paint)
{
  /* All three shapes run the same way round, so the overlaps fill once. */
  rounded_rectangle (cr, 100, 82, 400, 150, 70);
  // Joins the path begun by the rectangle. The grips reach down to y 330, inside the 360 of the
  // design box.
  circle (cr, 150, 232, 98);
  circle (cr, 450, 232, 98);
  cairo_set_fill_rule (cr, CAIRO_FILL_RULE_WINDING);
  set_colour (cr, paint.fg, 0.07);
  // One fill for the whole path: at 7 per cent opacity, three separate fills would leave stronger
  // patches where the shapes overlap.
  cairo_fill (cr);
}

void
draw_side (OxliPadView *self, cairo_t *cr, PangoLayout *layout, const Paint &paint,
           const Side &side)
{
  // Negative readings count as a released trigger, and readings above 1 cannot push the level past
  // the top edge.
  double v = std::clamp (axis_value (self, side.trigger), 0.0, 1.0);
  // Either direction marks the trigger; the sign is dropped, as a trigger has no arrow to aim.
  bool trigger_marked = marked_direction (self, side.trigger).has_value ();
  rounded_rectangle (cr, side.trigger_x, 8, 110, 44, 14);
  // Passed as not pressed whatever the pull, because the rising level below shows it instead.
  paint_part (cr, paint, nullptr, false, trigger_marked);
  if (v > 0.02)
    {
      cairo_save (cr);
      // The outline is built again, since paint_part used it up, and serves as a clip so that the
      // square level does not stick out at the rounded corners.
      rounded_rectangle (cr, side.trigger_x, 8, 110, 44, 14);
      cairo_clip (cr);
      // The level grows upwards from the bottom edge at 52. With v = 0.25, top is 41 and the
      // filled strip is 11 high; with v = 1 it covers all 44.
      double top = 8 + (1 - v) * 44;
      cairo_rectangle (cr, side.trigger_x, top, 110, 52 - top);
      set_colour (cr, paint.accent, 0.90);
      cairo_fill (cr);
      // Also lifts the clip, which would otherwise cut off everything drawn afterwards.
      cairo_restore (cr);
    }
  draw_text (cr, layout, paint, side.trigger_label[paint.style], side.trigger_x + 55, 30, 15, true,
             paint.fg, v > 0.5 ? 1 : 0.75);

  rounded_rectangle (cr, side.shoulder_x, 58, 140, 22, 11);
  paint_part (cr, paint, nullptr, is_pressed (self, side.shoulder),
              is_button_marked (self, side.shoulder));
  draw_text (cr, layout, paint, side.shoulder_label[paint.style], side.shoulder_x + 70, 69, 12,
             true, paint.fg, 0.75);
}

void
draw_dpad (OxliPadView *self, cairo_t *cr, const Paint &paint)
{
  // The hub takes no part in press or mark; it fills the square between the arms with the same
  // tint as an idle part.
  cairo_rectangle (cr, 146, 154, 28, 28);
  set_colour (cr, paint.fg, 0.13);
  cairo_fill (cr);
  for (const Arm &arm : arms)
    {
      rounded_rectangle (cr, arm.x, arm.y, arm.width, arm.height, 6);
      paint_part (cr, paint, nullptr, is_pressed (self, arm.button),
                  is_button_marked (self, arm.button));
    }
}

// Strokes in the source colour the caller has set, and leaves the path empty.
void
stroke_symbol (cairo_t *cr, Symbol symbol, double cx, double cy)
{
  switch (symbol)
    {
    case CROSS:
      cairo_move_to (cr, cx - 8, cy - 8);
      cairo_line_to (cr, cx + 8, cy + 8);
      cairo_move_to (cr, cx + 8, cy - 8);
      cairo_line_to (cr, cx - 8, cy + 8);
      break;
    case CIRCLE:
      circle (cr, cx, cy, 8);
      break;
    case SQUARE:
      cairo_rectangle (cr, cx - 6.8, cy - 6.8, 13.6, 13.6);
      break;
    case TRIANGLE:
      cairo_move_to (cr, cx, cy - 8);
      cairo_line_to (cr, cx + 8, cy + 6);
      cairo_line_to (cr, cx - 8, cy + 6);
      cairo_close_path (cr);
      break;
    }
  cairo_set_line_width (cr, 2.6);
  cairo_stroke (cr);
}

void
draw_faces (OxliPadView *self, cairo_t *cr, PangoLayout *layout, const Paint &paint)
{
  for (const Face &face : faces)
    {
      const GdkRGBA *own = paint.style == OXLI_PAD_STYLE_XBOX          ? &face.xbox
                           : paint.style == OXLI_PAD_STYLE_PLAYSTATION ? &face.playstation
                                                                       : nullptr;
      bool pressed = is_pressed (self, face.button);
      circle (cr, face.cx, face.cy, 19);
      paint_part (cr, paint, own, pressed, is_button_marked (self, face.button));

      // A pressed disc is filled almost solidly with its own colour, so a symbol in that colour
      // would vanish; the dark ink stands out on it.
      const GdkRGBA &ink = pressed ? dark : own != nullptr ? *own : paint.fg;
      if (paint.style == OXLI_PAD_STYLE_PLAYSTATION)
        {
          set_colour (cr, ink, 1);
          stroke_symbol (cr, face.symbol, face.cx, face.cy);
        }
      else
        draw_text (cr, layout, paint,
                   paint.style == OXLI_PAD_STYLE_NINTENDO ? face.nintendo_letter : face.xbox_letter,
                   face.cx, face.cy, 17, true, ink, 1);
    }
}

void
draw_middle (OxliPadView *self, cairo_t *cr, PangoLayout *layout, const Paint &paint)
{
  for (const Pill &pill : pills)
    {
      rounded_rectangle (cr, pill.x, 132, 34, 16, 8);
      paint_part (cr, paint, nullptr, is_pressed (self, pill.button),
                  is_button_marked (self, pill.button));
      draw_text (cr, layout, paint, pill.label[paint.style], pill.x + 17, 117, 11, false, paint.fg,
                 0.6);
    }

  circle (cr, 300, 184, 16);
  paint_part (cr, paint, nullptr, is_pressed (self, OXLI_PAD_BUTTON_GUIDE),
              is_button_marked (self, OXLI_PAD_BUTTON_GUIDE));
}

/* An accent triangle just outside the ring, pointing along (@dx, @dy). */
void
draw_arrow (cairo_t *cr, const Paint &paint, double cx, double dx, double dy)
{
  // The direction turned by a quarter. For (1, 0) this is (0, 1): the tip lies 61 units right of
  // the centre and the base corners at 51, 8 units above and below. A dy of +1 points down, as
  // cairo's y grows downwards.
  double px = -dy, py = dx; /* across the direction */
  cairo_move_to (cr, cx + 61 * dx, stick_y + 61 * dy);
  cairo_line_to (cr, cx + 51 * dx + 8 * px, stick_y + 51 * dy + 8 * py);
  cairo_line_to (cr, cx + 51 * dx - 8 * px, stick_y + 51 * dy - 8 * py);
  cairo_close_path (cr);
  set_colour (cr, paint.accent, 1);
  cairo_fill (cr);
}

void
draw_stick (OxliPadView *self, cairo_t *cr, PangoLayout *layout, const Paint &paint,
            const Stick &stick)
{
  auto x_mark = marked_direction (self, stick.x_axis);
  auto y_mark = marked_direction (self, stick.y_axis);
  circle (cr, stick.cx, stick_y, 44);
  // The ring reacts to direction marks alone; pressing the stick shows on the cap.
  paint_part (cr, paint, nullptr, false, x_mark || y_mark);
  if (x_mark)
    draw_arrow (cr, paint, stick.cx, *x_mark, 0);
  if (y_mark)
    draw_arrow (cr, paint, stick.cx, 0, *y_mark);

  double x = std::clamp (axis_value (self, stick.x_axis), -1.0, 1.0);
  double y = std::clamp (axis_value (self, stick.y_axis), -1.0, 1.0);
  double length = std::hypot (x, y);
  // Limits the travel to a circle. A reading of (1, 1) has length 1.41 and becomes about (0.71,
  // 0.71), so the cap still moves 19 units in all. The variable length keeps its old value, hence
  // the std::min further down.
  if (length > 1)
    {
      x /= length;
      y /= length;
    }
  double cap_x = stick.cx + 19 * x, cap_y = stick_y + 19 * y;
  // This threshold governs just the line and the tint; the cap follows even smaller readings.
  bool moved = length > 0.15;
  if (moved)
    {
      // Drawn before the cap, whose radius of 27 covers the whole line, so it shows through the
      // cap's translucent fill.
      cairo_move_to (cr, stick.cx, stick_y);
      cairo_line_to (cr, cap_x, cap_y);
      set_colour (cr, paint.accent, 0.55);
      cairo_set_line_width (cr, 3);
      cairo_stroke (cr);
    }

  bool pressed = is_pressed (self, stick.press);
  circle (cr, cap_x, cap_y, 27);
  paint_part (cr, paint, nullptr, pressed, is_button_marked (self, stick.press));
  // A second, accent layer over the painted cap, stronger with the tilt: 0.425 opacity at half,
  // 0.60 at full. A pressed cap already has the accent fill and skips it.
  if (moved && !pressed)
    {
      circle (cr, cap_x, cap_y, 27);
      set_colour (cr, paint.accent, std::min (length, 1.0) * 0.35 + 0.25);
      cairo_fill (cr);
    }
  draw_text (cr, layout, paint, stick.label[paint.style], cap_x, cap_y, 12, true, paint.fg, 0.7);
}

} // namespace

static void
oxli_pad_view_snapshot (GtkWidget *widget, GtkSnapshot *snapshot)
{
  OxliPadView *self = OXLI_PAD_VIEW (widget);
  int width = gtk_widget_get_width (widget);
  int height = gtk_widget_get_height (widget);
  // A zero width or height would give a scale of 0, which cairo rejects as an invalid matrix.
  if (width < 1 || height < 1)
    return;

  Paint paint = {};
  gtk_widget_get_color (widget, &paint.fg);
  // Read on every snapshot, so a change of theme or accent colour shows at the next redraw.
  gtk_widget_get_color (self->accent, &paint.accent);
  paint.style
      = self->gamepad != nullptr ? oxli_gamepad_get_style (self->gamepad) : OXLI_PAD_STYLE_XBOX;
  // The smaller ratio fits the whole box, and the spare room is split evenly. A 900 by 360 widget
  // gives min (1.5, 1) = 1 and x0 = 150.
  paint.scale = std::min (width / design_width, height / design_height);
  paint.x0 = (width - design_width * paint.scale) / 2;
  paint.y0 = (height - design_height * paint.scale) / 2;

  graphene_rect_t bounds
      = GRAPHENE_RECT_INIT (0, 0, static_cast<float> (width), static_cast<float> (height));
  cairo_t *cr = gtk_snapshot_append_cairo (snapshot, &bounds);
  // One layout serves all the labels; draw_text sets its font and text on each call.
  g_autoptr (PangoLayout) layout = pango_cairo_create_layout (cr);
  // Translating has to come before scaling, because x0 and y0 are already in widget pixels.
  cairo_translate (cr, paint.x0, paint.y0);
  cairo_scale (cr, paint.scale, paint.scale);

  // The order is the stacking order: the body lies beneath every other part.
  draw_body (cr, paint);
  for (const Side &side : sides)
    draw_side (self, cr, layout, paint, side);
  draw_dpad (self, cr, paint);
  draw_faces (self, cr, layout, paint);
  draw_middle (self, cr, layout, paint);
  for (const Stick &stick : sticks)
    draw_stick (self, cr, layout, paint, stick);

  // The context belongs to the caller of gtk_snapshot_append_cairo, so it is released once drawing
  // is done.
  cairo_destroy (cr);
}

static GtkSizeRequestMode
oxli_pad_view_get_request_mode (GtkWidget *)
{
  return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

static void
oxli_pad_view_measure (GtkWidget *, GtkOrientation orientation, int for_size, int *minimum,
                       int *natural, int *minimum_baseline, int *natural_baseline)
{
  // The other dimension arrives in for_size, or -1 if unknown. A width of 400 gives a natural
  // height of 240; a width of 200 gives 120, which is raised to the minimum of 180.
  if (orientation == GTK_ORIENTATION_HORIZONTAL)
    {
      *minimum = 300;
      *natural = for_size >= 0 ? static_cast<int> (for_size * design_width / design_height) : 600;
    }
  else
    {
      *minimum = 180;
      *natural = for_size >= 0 ? static_cast<int> (for_size * design_height / design_width) : 360;
    }
  *natural = std::max (*natural, *minimum);
  *minimum_baseline = -1;
  *natural_baseline = -1;
}

static void
oxli_pad_view_dispose (GObject *object)
{
  OxliPadView *self = OXLI_PAD_VIEW (object);
  // The label was parented by hand, so it must be unparented by hand before the widget goes away.
  // Both clear calls also null the field, which makes a repeated dispose harmless.
  g_clear_pointer (&self->accent, gtk_widget_unparent);
  g_clear_object (&self->gamepad);
  G_OBJECT_CLASS (oxli_pad_view_parent_class)->dispose (object);
}

static void
oxli_pad_view_finalize (GObject *object)
{
  OxliPadView *self = OXLI_PAD_VIEW (object);
  // Left until finalize because dispose can run more than once, while this runs a single time.
  g_array_unref (self->highlight);
  G_OBJECT_CLASS (oxli_pad_view_parent_class)->finalize (object);
}

static void
oxli_pad_view_class_init (OxliPadViewClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS (klass);

  object_class->dispose = oxli_pad_view_dispose;
  object_class->finalize = oxli_pad_view_finalize;
  widget_class->snapshot = oxli_pad_view_snapshot;
  widget_class->get_request_mode = oxli_pad_view_get_request_mode;
  widget_class->measure = oxli_pad_view_measure;

  gtk_widget_class_set_css_name (widget_class, "pad-view");
  gtk_widget_class_set_accessible_role (widget_class, GTK_ACCESSIBLE_ROLE_IMG);
}

static void
oxli_pad_view_init (OxliPadView *self)
{
  self->highlight = g_array_new (FALSE, FALSE, sizeof (OxliPadInput));

  /* The style sheet knows the accent colour of the theme in force; a label
   * that never shows carries it. */
  self->accent = gtk_label_new (nullptr);
  gtk_widget_add_css_class (self->accent, "accent");
  gtk_widget_set_visible (self->accent, FALSE);
  // The parent takes over the label's floating reference, and being in the widget tree is what
  // lets the style sheet reach it.
  gtk_widget_set_parent (self->accent, GTK_WIDGET (self));

  gtk_accessible_update_property (GTK_ACCESSIBLE (self), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                  _ ("Controller"), -1);
}

GtkWidget *
oxli_pad_view_new (OxliGamepad *gamepad)
{
  g_return_val_if_fail (gamepad == nullptr || OXLI_IS_GAMEPAD (gamepad), nullptr);

  auto *self = static_cast<OxliPadView *> (g_object_new (OXLI_TYPE_PAD_VIEW, nullptr));
  // The swapped connection passes the view as first argument, which is what gtk_widget_queue_draw
  // expects. Connecting through g_signal_connect_object ends the handlers with the view, so the
  // gamepad may outlive it.
  if (gamepad != nullptr)
    {
      self->gamepad = OXLI_GAMEPAD (g_object_ref (gamepad));
      for (const char *signal : { "input-changed", "devices-changed" })
        g_signal_connect_object (gamepad, signal, G_CALLBACK (gtk_widget_queue_draw), self,
                                 G_CONNECT_SWAPPED);
    }
  return GTK_WIDGET (self);
}

void
oxli_pad_view_set_highlight (OxliPadView *self, const OxliPadInput *inputs, guint n_inputs)
{
  g_return_if_fail (OXLI_IS_PAD_VIEW (self));

  // A null array clears the highlight, whatever count comes with it.
  if (inputs == nullptr)
    n_inputs = 0;
  // Each call replaces the earlier highlight. The entries are copied, so the caller may free its
  // array afterwards.
  g_array_set_size (self->highlight, 0);
  for (guint i = 0; i < n_inputs; i++)
    if (inputs[i].kind != OXLI_PAD_INPUT_NONE)
      g_array_append_val (self->highlight, inputs[i]);
  gtk_widget_queue_draw (GTK_WIDGET (self));
}
