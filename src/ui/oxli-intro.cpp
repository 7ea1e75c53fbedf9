/*
 * Shows an intro in a widget, either a scene drawn in code or files of the user's choice, and can
 * hold on a waiting screen until the host is ready. Each tick of the frame clock goes through
 * _oxli_intro_step(), which turns frame times into a bounded step and moves the scene's time or
 * the current stage on; the snapshot code then draws from that state. The normal end and a skip
 * both lead to finish(), which emits "finished" once. Files have to be set before
 * oxli_intro_play(), while the hold can be set or released during play.
 */
#include "config.h"

#include "oxli-intro-private.h"

#include "oxli-intro-media.h"

#include <adwaita.h>

#include <algorithm>
#include <cmath>
#include <functional>

/* Logs without a domain, as every desktop widget does. */

namespace
{

// The casts in these helpers are needed because graphene stores floats, and braces do not allow a
// double to be narrowed silently.
constexpr graphene_rect_t
rect (double x, double y, double width, double height)
{
  return { { float (x), float (y) }, { float (width), float (height) } };
}

constexpr graphene_point_t
point (double x, double y)
{
  return { float (x), float (y) };
}

constexpr graphene_size_t
size (double width, double height)
{
  return { float (width), float (height) };
}

/* For the toolkit's calls that take their geometry by pointer: the
 * temporary lives until the call has returned. */
template <typename T>
const T *
addr (const T &value)
{
  return &value;
}

// The longest step one frame may make, 50 ms.
constexpr gint64 max_step_usec = 50000;
// Where the drawn scene stops while the window holds, which is also where its fade begins. This
// plus fade_out has to equal scene_end (2.65 + 0.4 = 3.05), or the scene would end before it is
// fully transparent or linger after.
constexpr double hold_at = 2.65;
constexpr double scene_end = 3.05;
constexpr double fade_out = 0.4;
constexpr double wait_fade_in = 0.4;
// The waiting stage lasts at least this many seconds, so that it does not merely flash by when the
// hold is released at once.
constexpr double least_waiting = 0.6;
// How many seconds a chosen file gets to load before the drawn scene takes its place.
constexpr double opening_patience = 5.0;
constexpr guint skip_fade_ms = 260;

/* The art is designed on a square of 128 units. */
constexpr graphene_rect_t body_rect = rect (26, 22, 68, 68);
// Centred on the origin, so that the badge turns and grows around its own middle. Its radius of 21
// and half its line of 3 reach 22.5, within the 24 available.
constexpr graphene_rect_t badge_rect = rect (-24, -24, 48, 48);
constexpr double outline_dash = 236;

constexpr GdkRGBA white = { 1, 1, 1, 1 };
constexpr GdkRGBA green = { 0x33 / 255.f, 0xd1 / 255.f, 0x7a / 255.f, 1 };
constexpr GdkRGBA pin_colour = { 0.6f, 0.6f, 0.59f, 1 };

// The easing functions clamp through this, so callers may pass times before an element's start or
// after its end and get its first or last state.
double
clamp01 (double p)
{
  return std::clamp (p, 0.0, 1.0);
}

// Fast at first, then slowing down: half the time gives 1 - 0.5 cubed, or 0.875 of the way.
double
ease_out (double p)
{
  return 1 - std::pow (1 - clamp01 (p), 3);
}

/* Overshoots 1 before settling. */
double
ease_back (double p)
{
  // At 0 this gives 1 - 2.9 + 1.9 = 0, halfway 1.1125, and at 1 exactly 1. The peak is about 1.12.
  double q = clamp01 (p) - 1;
  return 1 + 2.9 * q * q * q + 1.9 * q * q;
}

GdkRGBA
with_alpha (GdkRGBA colour, double opacity)
{
  // Multiplies the colour's own alpha rather than replacing it, so a translucent theme colour
  // stays translucent.
  colour.alpha = float (std::clamp (colour.alpha * opacity, 0.0, 1.0));
  return colour;
}

bool
same_colour (const GdkRGBA &a, const GdkRGBA &b)
{
  return gdk_rgba_equal (&a, &b);
}

// The shape spans 28 to 92 across and 24 to 88 down. Half the outline's width of 2.4 is added on
// each side, which still fits in body_rect; a larger shape would be cut off in the textures.
void
trace_cartridge (cairo_t *cr)
{
  cairo_new_path (cr);
  cairo_move_to (cr, 34, 24);
  cairo_line_to (cr, 86, 24);
  cairo_arc (cr, 86, 30, 6, -G_PI / 2, 0);
  cairo_line_to (cr, 92, 82);
  cairo_line_to (cr, 86, 88);
  cairo_line_to (cr, 34, 88);
  cairo_arc (cr, 34, 82, 6, G_PI / 2, G_PI);
  cairo_line_to (cr, 28, 30);
  cairo_arc (cr, 34, 30, 6, G_PI, 3 * G_PI / 2);
  cairo_close_path (cr);
}

/* The outline with only the fraction @k of its dash drawn. */
void
stroke_outline (cairo_t *cr, const GdkRGBA &accent, double k)
{
  trace_cartridge (cr);
  gdk_cairo_set_source_rgba (cr, &accent);
  cairo_set_line_width (cr, 2.4);
  cairo_set_line_join (cr, CAIRO_LINE_JOIN_ROUND);
  // The offset shifts the dash along the path: at 0.5 it is 118, so the first 118 units are drawn
  // and a gap follows.
  cairo_set_dash (cr, &outline_dash, 1, (1 - k) * outline_dash);
  cairo_stroke (cr);
}

void
draw_badge (cairo_t *cr)
{
  cairo_arc (cr, 0, 0, 21, 0, 2 * G_PI);
  gdk_cairo_set_source_rgba (cr, &green);
  // Keeps the circle's path, so that the white rim can be stroked along it.
  cairo_fill_preserve (cr);
  gdk_cairo_set_source_rgba (cr, &white);
  cairo_set_line_width (cr, 3);
  cairo_stroke (cr);

  cairo_set_line_width (cr, 4);
  cairo_set_line_cap (cr, CAIRO_LINE_CAP_ROUND);
  for (auto [from, to] : { std::pair{ 189.0, 315.0 }, std::pair{ 9.0, 135.0 } })
    {
      cairo_new_sub_path (cr);
      cairo_arc (cr, 0, 0, 10, from * G_PI / 180, to * G_PI / 180);
      cairo_stroke (cr);
    }

  // Each triangle sits at the end of an arc: 315 degrees at radius 10 is about (7.1, -7.1).
  // Changing both signs turns the first triangle by half a circle to make the second.
  for (double sign : { 1.0, -1.0 })
    {
      cairo_move_to (cr, sign * 9.5, sign * -15.5);
      cairo_line_to (cr, sign * 10.3, sign * -6);
      cairo_line_to (cr, sign * 1, sign * -8.2);
      cairo_close_path (cr);
      cairo_fill (cr);
    }
}

/* An image of @area (art units) at @scale device pixels per unit. */
GdkTexture *
render_art (const graphene_rect_t &area, double scale, const std::function<void (cairo_t *)> &draw)
{
  // Rounded up so that no part of the art is cut off, and at least 1 so that the surface is valid.
  // 68 units at a scale of 2.3 are 156.4 pixels, so the image gets 157.
  int width = std::max (1, int (std::ceil (area.size.width * scale)));
  int height = std::max (1, int (std::ceil (area.size.height * scale)));
  cairo_surface_t *surface = cairo_image_surface_create (CAIRO_FORMAT_ARGB32, width, height);
  cairo_t *cr = cairo_create (surface);
  cairo_scale (cr, scale, scale);
  // Applied after the scale, so it is in art units and brings the corner of @area to the first
  // pixel.
  cairo_translate (cr, -area.origin.x, -area.origin.y);
  draw (cr);
  cairo_destroy (cr);
  // Cairo must finish its drawing before the pixels are read directly.
  cairo_surface_flush (surface);

  int stride = cairo_image_surface_get_stride (surface);
  // The bytes take over the surface and destroy it when the last user of the pixels is gone, so it
  // must not be destroyed here. Cairo's ARGB32 and the toolkit's default memory format have the
  // same layout, so nothing is converted.
  g_autoptr (GBytes) pixels = g_bytes_new_with_free_func (
      cairo_image_surface_get_data (surface), gsize (stride) * gsize (height),
      reinterpret_cast<GDestroyNotify> (cairo_surface_destroy), surface);
  return gdk_memory_texture_new (width, height, GDK_MEMORY_DEFAULT, pixels, gsize (stride));
}

/* Where a texture made by render_art() lies, in art units. */
graphene_rect_t
art_bounds (GdkTexture *texture, const graphene_rect_t &area, double scale)
{
  // Uses the texture's real size rather than that of @area: 157 pixels at a scale of 2.3 are about
  // 68.26 units. Drawing them into 68 would squeeze the image and blur it.
  return rect (area.origin.x, area.origin.y, float (gdk_texture_get_width (texture) / scale),
               float (gdk_texture_get_height (texture) / scale));
}

void
append_rounded (GtkSnapshot *snapshot, const graphene_rect_t &area, double radius,
                const GdkRGBA &colour)
{
  // Elements that grow from nothing are at first narrower than their corners. A bar 1 wide and 4
  // high gets a radius of 0.5 instead of 2.
  radius = std::min ({ radius, area.size.width / 2.0, area.size.height / 2.0 });
  GskRoundedRect rounded;
  gsk_rounded_rect_init_from_rect (&rounded, &area, float (radius));
  gtk_snapshot_push_rounded_clip (snapshot, &rounded);
  gtk_snapshot_append_color (snapshot, &colour, &area);
  gtk_snapshot_pop (snapshot);
}

void
append_dot (GtkSnapshot *snapshot, double x, double y, double diameter, const GdkRGBA &colour)
{
  double r = diameter / 2;
  append_rounded (snapshot, rect (float (x - r), float (y - r), float (diameter), float (diameter)),
                  r, colour);
}

/* The three dots' wave: 0 to 1, with a period of 1.1 s. */
double
dot_wave (double seconds, int i)
{
  // Each dot lags the one before it by 0.9 radians, about 0.16 seconds, which makes the wave run
  // from left to right.
  return 0.5 + 0.5 * std::sin (2 * G_PI * seconds / 1.1 - 0.9 * i);
}

} // namespace

struct _OxliIntro
{
  GtkWidget parent_instance;

  GtkWidget *accent;

  // The id of the frame callback, or 0 while it is not installed.
  guint play_tick;
  // The frame time of the previous step. 0 means there was none, so the first step has no length.
  gint64 last_frame;
  // Set once the intro is skipped, which also keeps a second skip from starting another fade.
  AdwAnimation *fade;
  // The drawn scene's time in seconds, which decides the look of every element in it. It stays at
  // 0 while a chosen file is loading or playing.
  double t;
  gboolean done;
  // What the window asks for. @held below says that the drawn scene has in fact reached its hold
  // point and stopped there.
  gboolean holding;
  gboolean held;
  // Monotonic time at which the waiting elements began to appear; the dots' wave is counted from
  // it too.
  gint64 wait_start;
  // How far the waiting elements have faded in, from 0 to 1.
  double wait_in;
  char *status;
  OxliIntroMedia *intro_file;
  OxliIntroMedia *loading_file;
  OxliIntroStage stage;
  // Seconds spent in the current stage, summed from the bounded steps, so a stall does not use up
  // a stage's time.
  double stage_t;
  // Once set it stays set, so that the loading screen is still what is drawn while the intro fades
  // away.
  gboolean loading_shown;

  GdkTexture *body;
  GdkTexture *outline;
  GdkTexture *badge;
  // Device pixels per art unit of the cached textures. Together with the two colours below it
  // decides whether they can still be used.
  double art_scale;
  GdkRGBA art_fg;
  GdkRGBA art_accent;
};

G_DEFINE_FINAL_TYPE (OxliIntro, oxli_intro, GTK_TYPE_WIDGET)

enum
{
  SIGNAL_FINISHED,
  N_SIGNALS,
};

static guint signals[N_SIGNALS];

static void
stop_ticking (OxliIntro *self)
{
  if (self->play_tick != 0)
    gtk_widget_remove_tick_callback (GTK_WIDGET (self), self->play_tick);
  // on_tick() reads this to learn that it has been removed.
  self->play_tick = 0;
}

static void
pause_media (OxliIntro *self)
{
  if (self->intro_file != nullptr)
    oxli_intro_media_pause (self->intro_file);
  if (self->loading_file != nullptr)
    oxli_intro_media_pause (self->loading_file);
}

// Picture and sound go down together, so that a video with sound does not stop abruptly at the
// end.
static void
set_fade (OxliIntro *self, double value)
{
  gtk_widget_set_opacity (GTK_WIDGET (self), value);
  if (self->intro_file != nullptr)
    oxli_intro_media_set_volume (self->intro_file, value);
  if (self->loading_file != nullptr)
    oxli_intro_media_set_volume (self->loading_file, value);
}

static void
finish (OxliIntro *self)
{
  if (self->done)
    return;

  // Set before the signal, so that a handler that calls oxli_intro_play() or oxli_intro_skip()
  // finds nothing left to do.
  self->done = TRUE;
  pause_media (self);
  g_debug ("Intro: finished");
  g_signal_emit (self, signals[SIGNAL_FINISHED], 0);
}

static bool
is_ready (OxliIntroMedia *media)
{
  return media != nullptr && oxli_intro_media_get_state (media) == OXLI_INTRO_MEDIA_READY;
}

static void
show_loading_screen (OxliIntro *self)
{
  // While waiting this is tried on every frame, so a loading screen that is slow to load appears
  // as soon as it can. One that is missing or has failed leaves the previous picture in place.
  if (self->loading_shown || !is_ready (self->loading_file))
    return;

  g_debug ("Intro: showing the chosen loading screen");
  oxli_intro_media_play (self->loading_file, GTK_WIDGET (self));
  self->loading_shown = TRUE;
}

static void
set_stage (OxliIntro *self, OxliIntroStage stage)
{
  self->stage = stage;
  self->stage_t = 0;
}

// Reached when a chosen file has ended, when it is skipped during a hold, and when the loading
// screen becomes ready while the drawn scene is held. The intro file is paused but kept, as its
// last picture is shown until there is a loading screen.
static void
start_waiting (OxliIntro *self, gint64 now)
{
  g_debug ("Intro: waiting for the app");
  if (self->intro_file != nullptr)
    oxli_intro_media_pause (self->intro_file);
  /* A held scene has already begun fading the waiting elements in. */
  if (!self->held)
    {
      self->wait_start = now;
      self->wait_in = 0;
    }
  set_stage (self, OXLI_INTRO_STAGE_WAITING);
  show_loading_screen (self);
}

static void
update_wait_in (OxliIntro *self, gint64 now)
{
  // Goes by real time rather than by the bounded steps: 0.2 seconds after the start it is 0.5, and
  // from 0.4 seconds on it is 1.
  self->wait_in = std::min (double (now - self->wait_start) / G_USEC_PER_SEC / wait_fade_in, 1.0);
}

/* Returns whether the intro goes on. */
static bool
step_drawn (OxliIntro *self, double step, gint64 now)
{
  self->t += step;
  // Checked on every step, so a hold asked for during the fade takes the scene back to the hold
  // point and, by the formula below, to full opacity.
  if (self->holding && self->t >= hold_at)
    {
      self->held = TRUE;
      self->wait_start = now;
      self->wait_in = 0;
      self->t = hold_at;
    }
  else
    self->t = std::min (self->t, scene_end);

  // 0 until the hold point, then rising to 1 at the scene's end. At 2.85 seconds it is 0.5, which
  // makes the opacity 0.125.
  double x = std::max ((self->t - hold_at) / fade_out, 0.0);
  gtk_widget_set_opacity (GTK_WIDGET (self), std::pow (std::max (1 - x, 0.0), 3));
  gtk_widget_queue_draw (GTK_WIDGET (self));
  return self->t < scene_end;
}

/* Every stage but the drawn scene; returns whether the intro goes on. */
static bool
step_stage (OxliIntro *self, gint64 usec, gint64 now)
{
  self->stage_t += double (usec) / G_USEC_PER_SEC;

  switch (self->stage)
    {
    // Nothing is visible in this stage, since a player that is not ready draws nothing.
    case OXLI_INTRO_STAGE_OPENING:
      if (is_ready (self->intro_file))
        {
          g_debug ("Intro: playing the chosen file");
          oxli_intro_media_play (self->intro_file, GTK_WIDGET (self));
          set_stage (self, OXLI_INTRO_STAGE_FILE);
        }
      else if (oxli_intro_media_get_state (self->intro_file) == OXLI_INTRO_MEDIA_FAILED
               || self->stage_t > opening_patience)
        {
          g_debug ("Intro: doing without the chosen file");
          // Dropping the player matters for drawing as well: oxli_intro_snapshot() shows the scene
          // only when there is no intro file. The scene's time is still 0, so it starts from its
          // beginning.
          g_clear_object (&self->intro_file);
          set_stage (self, OXLI_INTRO_STAGE_DRAWN);
        }
      break;

    case OXLI_INTRO_STAGE_FILE:
      oxli_intro_media_advance (self->intro_file, usec);
      if (oxli_intro_media_get_ended (self->intro_file))
        {
          // Without a hold the file fades out on its last picture; with one, that picture stays
          // behind the status line and the dots.
          if (self->holding)
            start_waiting (self, now);
          else
            set_stage (self, OXLI_INTRO_STAGE_LEAVING);
        }
      break;

    case OXLI_INTRO_STAGE_WAITING:
      update_wait_in (self, now);
      if (self->loading_shown)
        oxli_intro_media_advance (self->loading_file, usec);
      else
        show_loading_screen (self);
      // Both conditions are needed: the window has released the hold and the screen has been up
      // long enough to be seen.
      if (!self->holding && self->stage_t >= least_waiting)
        set_stage (self, OXLI_INTRO_STAGE_LEAVING);
      break;

    case OXLI_INTRO_STAGE_LEAVING:
      {
        // The loading screen keeps moving while it fades instead of freezing.
        if (self->loading_shown)
          oxli_intro_media_advance (self->loading_file, usec);
        double x = std::min (self->stage_t / fade_out, 1.0);
        set_fade (self, std::pow (1 - x, 3));
        break;
      }

    case OXLI_INTRO_STAGE_DRAWN:
      // _oxli_intro_step() sends the drawn stage elsewhere, so it cannot arrive here.
      g_assert_not_reached ();
    }

  gtk_widget_queue_draw (GTK_WIDGET (self));
  // The leaving stage is over after fade_out seconds, when the opacity set above has reached 0.
  return !(self->stage == OXLI_INTRO_STAGE_LEAVING && self->stage_t >= fade_out);
}

void
_oxli_intro_step (OxliIntro *self, gint64 frame_time, gint64 now)
{
  g_return_if_fail (OXLI_IS_INTRO (self));

  /* A stall (a busy main loop, a hidden window) moves the intro on by one
   * short step, never by the whole gap. */
  gint64 usec = self->last_frame == 0
                    ? 0
                    : std::clamp<gint64> (frame_time - self->last_frame, 0, max_step_usec);
  self->last_frame = frame_time;

  bool goes_on;
  // A held scene keeps its time at the hold point and only fades the waiting elements in. As soon
  // as a chosen loading screen is ready, the waiting stage takes over and carries on from there
  // without restarting that fade.
  if (self->stage == OXLI_INTRO_STAGE_DRAWN && self->held)
    {
      if (is_ready (self->loading_file))
        {
          start_waiting (self, now);
          goes_on = step_stage (self, usec, now);
        }
      else
        {
          update_wait_in (self, now);
          gtk_widget_queue_draw (GTK_WIDGET (self));
          goes_on = true;
        }
    }
  else if (self->stage == OXLI_INTRO_STAGE_DRAWN)
    goes_on = step_drawn (self, double (usec) / G_USEC_PER_SEC, now);
  else
    goes_on = step_stage (self, usec, now);

  if (!goes_on)
    {
      // The callback goes first, so that the handlers of "finished" meet an intro that no longer
      // ticks.
      stop_ticking (self);
      finish (self);
    }
}

static gboolean
on_tick (GtkWidget *widget, GdkFrameClock *clock, gpointer user_data)
{
  auto *self = OXLI_INTRO (widget);

  _oxli_intro_step (self, gdk_frame_clock_get_frame_time (clock), g_get_monotonic_time ());
  // The step may have removed this callback through stop_ticking(), so the answer follows the id.
  return self->play_tick != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

/* Drawing */

static GdkRGBA
accent_colour (OxliIntro *self)
{
  GdkRGBA colour;
  gtk_widget_get_color (self->accent, &colour);
  return colour;
}

// Prefers the surface's scale, which can be a fraction such as 1.5. The widget's own factor is a
// whole number and serves only while there is no surface.
static double
surface_scale (OxliIntro *self)
{
  GtkNative *native = gtk_widget_get_native (GTK_WIDGET (self));
  GdkSurface *surface = native != nullptr ? gtk_native_get_surface (native) : nullptr;
  return surface != nullptr ? gdk_surface_get_scale (surface)
                            : gtk_widget_get_scale_factor (GTK_WIDGET (self));
}

// Renders the parts that only change with size or theme once and keeps them as textures. They are
// made anew when the window is resized, moves to a screen with another scale, or the theme changes
// a colour. snapshot_art() uses the textures without checking, so this has to run before it.
static void
ensure_art (OxliIntro *self, double scale, const GdkRGBA &fg, const GdkRGBA &accent)
{
  if (self->body != nullptr && self->outline != nullptr && self->badge != nullptr
      && self->art_scale == scale && same_colour (self->art_fg, fg)
      && same_colour (self->art_accent, accent))
    return;

  g_clear_object (&self->body);
  self->body = render_art (body_rect, scale, [&] (cairo_t *cr) {
    trace_cartridge (cr);
    gdk_cairo_set_source_rgba (cr, &fg);
    cairo_fill (cr);
  });
  g_clear_object (&self->outline);
  self->outline
      = render_art (body_rect, scale, [&] (cairo_t *cr) { stroke_outline (cr, accent, 1); });
  g_clear_object (&self->badge);
  self->badge = render_art (badge_rect, scale, draw_badge);
  self->art_scale = scale;
  self->art_fg = fg;
  self->art_accent = accent;
}

static PangoLayout *
text_layout (OxliIntro *self, const char *text, int weight, double size)
{
  PangoLayout *layout = gtk_widget_create_pango_layout (GTK_WIDGET (self), text);
  g_autoptr (PangoFontDescription) font = pango_font_description_from_string ("sans-serif");
  pango_font_description_set_weight (font, PangoWeight (weight));
  // An absolute size is in pixels, so the words keep their proportion to the art whatever the
  // desktop's font scaling. The caller owns the layout returned.
  pango_font_description_set_absolute_size (font, size * PANGO_SCALE);
  pango_layout_set_font_description (layout, font);
  return layout;
}

static graphene_size_t
layout_size (PangoLayout *layout)
{
  PangoRectangle logical;
  // The logical extents include the full line height, so the spacing below a text does not depend
  // on which letters it has.
  pango_layout_get_extents (layout, nullptr, &logical);
  return size (float (logical.width) / PANGO_SCALE, float (logical.height) / PANGO_SCALE);
}

static void
append_text (GtkSnapshot *snapshot, PangoLayout *layout, double x, double y, const GdkRGBA &colour)
{
  gtk_snapshot_save (snapshot);
  gtk_snapshot_translate (snapshot, addr (point (float (x), float (y))));
  gtk_snapshot_append_layout (snapshot, layout, &colour);
  gtk_snapshot_restore (snapshot);
}

/* The art of the drawn scene, in art units. */
static void
snapshot_art (OxliIntro *self, GtkSnapshot *snapshot, double u, const GdkRGBA &accent)
{
  double t = self->t;
  double device_scale = self->art_scale;

  // Used twice: the body fades in with it, and the outline over it is dimmed from 1 to 0.4 at the
  // same pace.
  double body_in = ease_out ((t - 0.75) / 0.4);
  if (t >= 0.75)
    {
      gtk_snapshot_push_opacity (snapshot, 0.92 * body_in);
      gtk_snapshot_append_texture (snapshot, self->body,
                                   addr (art_bounds (self->body, body_rect, device_scale)));
      gtk_snapshot_pop (snapshot);
    }

  if (t >= 0.15)
    {
      // The outline is traced from 0.15 to 1 second. Its shape differs on each frame until then
      // and is stroked afresh; afterwards the cached texture does.
      double k = ease_out ((t - 0.15) / 0.85);
      gtk_snapshot_push_opacity (snapshot, 1 - 0.6 * body_in);
      if (k < 1)
        {
          cairo_t *cr = gtk_snapshot_append_cairo (snapshot, &body_rect);
          stroke_outline (cr, accent, k);
          cairo_destroy (cr);
        }
      else
        gtk_snapshot_append_texture (snapshot, self->outline,
                                     addr (art_bounds (self->outline, body_rect, device_scale)));
      gtk_snapshot_pop (snapshot);
    }

  if (t >= 0.95)
    {
      double m = ease_out ((t - 0.95) / 0.5);
      graphene_rect_t label = rect (38, 32, 44, 30);
      GskRoundedRect rounded;
      gsk_rounded_rect_init_from_rect (&rounded, &label, 4);
      // The label is uncovered from left to right by a clip that widens to 44 units, while the
      // gradient underneath stays where it is. This clip is popped only after the two bars, so
      // they cannot show ahead of the label either.
      gtk_snapshot_push_clip (snapshot, addr (rect (38, 32, float (44 * m), 30)));
      gtk_snapshot_push_rounded_clip (snapshot, &rounded);
      const GskColorStop stops[] = {
        { 0, { 0xf6 / 255.f, 0x61 / 255.f, 0x51 / 255.f, 1 } },
        { 0.5, { 0xf6 / 255.f, 0xd3 / 255.f, 0x2d / 255.f, 1 } },
        { 1, green },
      };
      gtk_snapshot_append_linear_gradient (snapshot, &label, addr (point (38, 32)),
                                           addr (point (82, 62)), stops, G_N_ELEMENTS (stops));
      gtk_snapshot_pop (snapshot);

      for (int i = 0; i < 2; i++)
        {
          // The second bar follows the first by 0.08 seconds, and each takes 0.3 to grow to its
          // full width.
          double n = ease_out ((t - (1.3 + 0.08 * i)) / 0.3);
          double width = (i == 0 ? 22 : 14) * n;
          if (width <= 0)
            continue;
          append_rounded (snapshot, rect (44, i == 0 ? 38 : 46, float (width), 4), 2,
                          with_alpha (white, (i == 0 ? 0.85 : 0.6) * n));
        }
      gtk_snapshot_pop (snapshot);
    }

  for (int i = 0; i < 4; i++)
    {
      // The four pins start 0.07 seconds apart and grow upwards from a fixed lower edge at 84. The
      // easing carries them past their 12 units to about 13.4 before they settle.
      double b = ease_back ((t - (1.15 + 0.07 * i)) / 0.25);
      if (b <= 0)
        continue;
      double h = 12 * b;
      append_rounded (snapshot,
                      rect (float (40 + 8 * i), float (84 - h), 4, float (std::max (h, 2.01))), 1,
                      with_alpha (pin_colour, std::min (b, 1.0)));
    }

  double x = clamp01 ((t - 1.45) / 0.55);
  if (x > 0)
    {
      if (t >= 1.85 && t <= 2.5)
        {
          // Runs from 1 down to 0 while the ring spreads. It begins with a radius of 22.5, the
          // badge's outer edge, and ends at 61, with its line and opacity shrinking to nothing on
          // the way.
          double q = 1 - (t - 1.85) / 0.65;
          double r = (1 - q * q * q) * 40 + 21 + 1.5 * q;
          float width = float (3 * q);
          GskRoundedRect ring;
          gsk_rounded_rect_init_from_rect (
              &ring, addr (rect (float (92 - r), float (88 - r), float (2 * r), float (2 * r))),
              float (r));
          const float widths[] = { width, width, width, width };
          GdkRGBA colour = with_alpha (green, 0.8 * q);
          const GdkRGBA colours[] = { colour, colour, colour, colour };
          gtk_snapshot_append_border (snapshot, &ring, widths, colours);
        }

      double grow = ease_back (x);
      if (grow > 0)
        {
          gtk_snapshot_save (snapshot);
          // Moving to the badge's place comes first, so that the turn and the growth below happen
          // around its centre.
          gtk_snapshot_translate (snapshot, addr (point (92, 88)));
          // The badge unwinds one full turn, quickly at first: halfway through it is 45 degrees
          // short of upright.
          gtk_snapshot_rotate (snapshot, float (-360 * std::pow (1 - x, 3)));
          gtk_snapshot_scale (snapshot, float (grow), float (grow));
          gtk_snapshot_append_texture (snapshot, self->badge,
                                       addr (art_bounds (self->badge, badge_rect, device_scale)));
          gtk_snapshot_restore (snapshot);
        }
    }
}

/* The words and the waiting elements, around the origin, in pixels. */
static void
snapshot_words (OxliIntro *self, GtkSnapshot *snapshot, double u, const GdkRGBA &fg,
                const GdkRGBA &accent)
{
  double t = self->t;
  double v = 0.95 * u;

  static const char word[] = "Oxli";
  // The whole word is laid out only to learn its size and where each letter belongs. The letters
  // are then drawn one by one, as each fades in and rises by itself.
  g_autoptr (PangoLayout) whole = text_layout (self, word, 900, 30 * v);
  graphene_size_t word_size = layout_size (whole);
  double left = -word_size.width / 2;
  for (int i = 0; word[i] != '\0'; i++)
    {
      double g = ease_out ((t - (1.7 + 0.07 * i)) / 0.4);
      if (g <= 0)
        continue;
      PangoRectangle at;
      // The position is asked for by byte index, which matches the loop's index because the word
      // is plain ASCII.
      pango_layout_index_to_pos (whole, i, &at);
      char letter[2] = { word[i], '\0' };
      g_autoptr (PangoLayout) one = text_layout (self, letter, 900, 30 * v);
      // A letter starts 18 text units below its place and reaches it as its opacity reaches full.
      append_text (snapshot, one, left + double (at.x) / PANGO_SCALE, 56 * u + (1 - g) * 18 * v,
                   with_alpha (fg, g));
    }

  double desktop_in = ease_out ((t - 2.15) / 0.4);
  if (desktop_in > 0)
    {
      g_autoptr (PangoLayout) desktop = text_layout (self, "Desktop", 600, 13 * v);
      graphene_size_t size = layout_size (desktop);
      append_text (snapshot, desktop, -size.width / 2, word_size.height + 56 * u + 4 * v,
                   with_alpha (accent, desktop_in));
    }

  if (self->wait_in <= 0)
    return;

  // The status starts here when there is one and pushes the dots down; without it the dots take
  // its place.
  double y = 118 * u;
  if (self->status != nullptr)
    {
      g_autoptr (PangoLayout) status = text_layout (self, self->status, 400, 9 * v);
      graphene_size_t size = layout_size (status);
      append_text (snapshot, status, -size.width / 2, y,
                   with_alpha (fg, std::min (0.7 * self->wait_in, 1.0)));
      y += size.height + 8 * v;
    }
  // Reads the clock while drawing, so the dots' wave goes on although the scene's own time stands
  // still during a hold.
  double seconds = double (g_get_monotonic_time () - self->wait_start) / G_USEC_PER_SEC;
  for (int i = 0; i < 3; i++)
    {
      double m = dot_wave (seconds, i);
      append_dot (snapshot, (i - 1) * 9 * v, y + 3 * v - 2 * v * m, 5.2 * v,
                  with_alpha (accent, std::min ((0.3 + 0.7 * m) * self->wait_in, 1.0)));
    }
}

static void
snapshot_scene (OxliIntro *self, GtkSnapshot *snapshot, double width, double height)
{
  double side = std::min (width, height);
  // The art's 128 units cover 62 percent of the shorter side: in a window of 800 by 600 one unit
  // is about 2.9 pixels.
  double u = side * 0.62 / 128;
  GdkRGBA fg;
  gtk_widget_get_color (GTK_WIDGET (self), &fg);
  GdkRGBA accent = accent_colour (self);
  ensure_art (self, u * surface_scale (self), fg, accent);

  double t = self->t;
  gtk_snapshot_save (snapshot);
  // The origin lies a tenth of the shorter side above the middle and rises by another tenth as the
  // waiting elements come in, to make room for them. With a side of 600 that is 60 pixels, then
  // 120.
  gtk_snapshot_translate (
      snapshot, addr (point (float (width / 2), float (height / 2 - 0.1 * side
                                                       - 0.1 * side * ease_out (self->wait_in)))));
  // The scene grows by up to 6 percent while it fades out, and stays at 1 before that.
  float zoom = float (1 + 0.06 * ease_out ((t - hold_at) / fade_out));
  gtk_snapshot_scale (snapshot, zoom, zoom);

  double g = ease_out (t / 1.2);
  // The glow spreads from 35 to 70 percent of the shorter side over the first 1.2 seconds.
  float radius = float (side * (0.35 + 0.35 * g));
  if (radius > 0 && g > 0)
    {
      const GskColorStop glow[] = {
        { 0, with_alpha (accent, 0.3 * g) },
        { 1, with_alpha (accent, 0) },
      };
      gtk_snapshot_append_radial_gradient (
          snapshot, addr (rect (-radius, -radius, 2 * radius, 2 * radius)), addr (point (0, 0)),
          radius, radius, 0, 1, glow, G_N_ELEMENTS (glow));
    }

  gtk_snapshot_save (snapshot);
  gtk_snapshot_scale (snapshot, float (u), float (u));
  // Puts the point (62, 60) of the art on the origin that the words are placed around. The words
  // are given in pixels, so they are drawn after this scale has been undone.
  gtk_snapshot_translate (snapshot, addr (point (-62, -60)));
  snapshot_art (self, snapshot, u, accent);
  gtk_snapshot_restore (snapshot);

  snapshot_words (self, snapshot, u, fg, accent);
  gtk_snapshot_restore (snapshot);
}

/* The status on a pill near the bottom, over a chosen file. */
static void
snapshot_media_status (OxliIntro *self, GtkSnapshot *snapshot, double width, double height,
                       bool dots)
{
  if (self->status == nullptr || self->wait_in <= 0)
    return;

  // The same text unit as in the drawn scene, so that the status grows with the window in the same
  // way.
  double v = 0.95 * std::min (width, height) * 0.62 / 128;
  GdkRGBA fg;
  gtk_widget_get_color (GTK_WIDGET (self), &fg);

  g_autoptr (PangoLayout) status = text_layout (self, self->status, 400, 7 * v);
  graphene_size_t size = layout_size (status);
  double pill_width = size.width + 10 * v;
  double pill_height = size.height + 5 * v;
  double left = (width - pill_width) / 2;
  double top = height - 6 * v - pill_height;

  // Weighs the text colour's brightness to choose a pill that contrasts with it: white text gives
  // 1 and a black pill, black text gives 0 and a white one.
  bool dark = 0.3 * fg.red + 0.6 * fg.green + 0.1 * fg.blue < 0.5;
  GdkRGBA pill = dark ? GdkRGBA{ 1, 1, 1, 1 } : GdkRGBA{ 0, 0, 0, 1 };
  append_rounded (snapshot,
                  rect (float (left), float (top), float (pill_width), float (pill_height)),
                  pill_height / 2, with_alpha (pill, std::min (0.55 * self->wait_in, 1.0)));
  append_text (snapshot, status, left + 5 * v, top + 2.5 * v,
               with_alpha (fg, std::min (self->wait_in, 1.0)));

  // The dots go with an intro file that has come to rest; a chosen loading screen is left to show
  // activity by itself.
  if (!dots)
    return;
  GdkRGBA accent = accent_colour (self);
  double seconds = double (g_get_monotonic_time () - self->wait_start) / G_USEC_PER_SEC;
  for (int i = 0; i < 3; i++)
    append_dot (
        snapshot, width / 2 + (i - 1) * 5 * v, top - 5 * v, 3 * v,
        with_alpha (accent, std::min ((0.3 + 0.7 * dot_wave (seconds, i)) * self->wait_in, 1.0)));
}

static void
oxli_intro_snapshot (GtkWidget *widget, GtkSnapshot *snapshot)
{
  auto *self = OXLI_INTRO (widget);
  double width = gtk_widget_get_width (widget);
  double height = gtk_widget_get_height (widget);

  if (width < 1 || height < 1)
    return;

  // The loading screen comes first because the intro file is still kept after it has taken over.
  if (self->loading_shown)
    {
      oxli_intro_media_snapshot (self->loading_file, snapshot, width, height);
      snapshot_media_status (self, snapshot, width, height, false);
    }
  else if (self->intro_file != nullptr)
    {
      oxli_intro_media_snapshot (self->intro_file, snapshot, width, height);
      snapshot_media_status (self, snapshot, width, height, true);
    }
  else
    snapshot_scene (self, snapshot, width, height);
}

static void
oxli_intro_dispose (GObject *object)
{
  auto *self = OXLI_INTRO (object);

  stop_ticking (self);
  g_clear_pointer (&self->status, g_free);
  g_clear_object (&self->intro_file);
  g_clear_object (&self->loading_file);
  /* A fade still running keeps itself alive and would call back. */
  if (self->fade != nullptr)
    {
      // Skipping an animation emits "done", which would run finish() in the middle of dispose. The
      // players are already cleared at this point, so the last fade value only sets the opacity.
      g_signal_handlers_disconnect_by_data (self->fade, self);
      adw_animation_skip (self->fade);
    }
  g_clear_object (&self->fade);
  g_clear_object (&self->body);
  g_clear_object (&self->outline);
  g_clear_object (&self->badge);
  // A child set by gtk_widget_set_parent() must be unparented by its parent before that is
  // finalized.
  g_clear_pointer (&self->accent, gtk_widget_unparent);

  G_OBJECT_CLASS (oxli_intro_parent_class)->dispose (object);
}

static void
oxli_intro_class_init (OxliIntroClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS (klass);

  object_class->dispose = oxli_intro_dispose;
  widget_class->snapshot = oxli_intro_snapshot;

  signals[SIGNAL_FINISHED] = g_signal_new ("finished", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                                           0, nullptr, nullptr, nullptr, G_TYPE_NONE, 0);

  gtk_widget_class_set_css_name (widget_class, "intro");
  gtk_widget_class_set_accessible_role (widget_class, GTK_ACCESSIBLE_ROLE_PRESENTATION);
}

static void
oxli_intro_init (OxliIntro *self)
{
  // Set explicitly, because a zeroed stage would be the opening one, which expects an intro file.
  self->stage = OXLI_INTRO_STAGE_DRAWN;

  /* Never shown: it only carries the theme's accent colour. */
  self->accent = gtk_label_new (nullptr);
  gtk_widget_add_css_class (self->accent, "accent");
  gtk_widget_set_visible (self->accent, FALSE);
  gtk_widget_set_parent (self->accent, GTK_WIDGET (self));
}

GtkWidget *
oxli_intro_new (void)
{
  return GTK_WIDGET (g_object_new (OXLI_TYPE_INTRO, nullptr));
}

void
oxli_intro_set_files (OxliIntro *self, GFile *intro_file, GFile *loading_file, gboolean sound)
{
  g_return_if_fail (OXLI_IS_INTRO (self));
  // The files cannot be exchanged while the intro is ticking, as the current stage may be using
  // them.
  g_return_if_fail (self->play_tick == 0);

  g_clear_object (&self->intro_file);
  g_clear_object (&self->loading_file);
  // Both players begin to load here, before the intro is played. The intro file runs once, as its
  // end moves the intro on, while the loading screen repeats until the hold is released.
  if (intro_file != nullptr)
    self->intro_file = oxli_intro_media_new (intro_file, FALSE, sound);
  if (loading_file != nullptr)
    self->loading_file = oxli_intro_media_new (loading_file, TRUE, sound);
  self->stage_t = 0;
  self->stage = intro_file != nullptr ? OXLI_INTRO_STAGE_OPENING : OXLI_INTRO_STAGE_DRAWN;
}

void
oxli_intro_play (OxliIntro *self)
{
  g_return_if_fail (OXLI_IS_INTRO (self));

  if (self->play_tick != 0 || self->done || self->t != 0)
    return;

  g_debug ("Intro: playing");
  // Makes the first frame a step of no length, however long ago the widget was created.
  self->last_frame = 0;
  self->play_tick = gtk_widget_add_tick_callback (GTK_WIDGET (self), on_tick, nullptr, nullptr);
}

static void
fade_step (double value, gpointer user_data)
{
  set_fade (OXLI_INTRO (user_data), value);
}

void
oxli_intro_skip (OxliIntro *self)
{
  g_return_if_fail (OXLI_IS_INTRO (self));

  if (self->done || self->fade != nullptr)
    return;

  if (self->holding)
    {
      /* The window still waits for the program: jump to the waiting screen
       * rather than away. The drawn scene goes on to its hold point. */
      if (self->stage == OXLI_INTRO_STAGE_OPENING || self->stage == OXLI_INTRO_STAGE_FILE)
        start_waiting (self, g_get_monotonic_time ());
      return;
    }

  g_debug ("Intro: skipped");
  self->holding = FALSE;
  self->held = FALSE;
  // The fade alone drives the opacity from here on; a tick still running would set its own value
  // in between.
  stop_ticking (self);

  AdwAnimationTarget *target = adw_callback_animation_target_new (fade_step, self, nullptr);
  // Starts from the current opacity, so a skip during the fade-out does not make the intro flash
  // back to full.
  self->fade = adw_timed_animation_new (
      GTK_WIDGET (self), gtk_widget_get_opacity (GTK_WIDGET (self)), 0, skip_fade_ms, target);
  adw_timed_animation_set_easing (ADW_TIMED_ANIMATION (self->fade), ADW_EASE_OUT_CUBIC);
  /* A skip must look like one even where the desktop turns animations off. */
  adw_animation_set_follow_enable_animations_setting (self->fade, FALSE);
  // The end of the fade leads to the same finish() as the normal end, so the host hears "finished"
  // either way.
  g_signal_connect_swapped (self->fade, "done", G_CALLBACK (finish), self);
  adw_animation_play (self->fade);
}

void
oxli_intro_set_holding (OxliIntro *self, gboolean holding, const char *status)
{
  g_return_if_fail (OXLI_IS_INTRO (self));

  // A hold without a text keeps the line shown before, so a caller can renew the hold without
  // repeating it. A release replaces the line, with NULL clearing it.
  if (status != nullptr || !holding)
    {
      g_free (self->status);
      self->status = g_strdup (status);
    }
  self->holding = holding;
  // Lets the drawn scene go on from its hold point into the fade at the next step. The waiting
  // stage reads @holding itself.
  if (!holding)
    self->held = FALSE;
  gtk_widget_queue_draw (GTK_WIDGET (self));
}

gboolean
oxli_intro_get_waiting (OxliIntro *self)
{
  g_return_val_if_fail (OXLI_IS_INTRO (self), FALSE);

  // True for both ways of waiting: the drawn scene stopped at its hold point, and the stage that
  // follows a chosen file. A hold that has been asked for but not yet reached does not count.
  return self->held || self->stage == OXLI_INTRO_STAGE_WAITING;
}

OxliIntroStage
_oxli_intro_get_stage (OxliIntro *self)
{
  g_return_val_if_fail (OXLI_IS_INTRO (self), OXLI_INTRO_STAGE_DRAWN);

  return self->stage;
}

double
_oxli_intro_get_time (OxliIntro *self)
{
  g_return_val_if_fail (OXLI_IS_INTRO (self), 0);

  return self->t;
}

gboolean
_oxli_intro_get_playing (OxliIntro *self)
{
  g_return_val_if_fail (OXLI_IS_INTRO (self), FALSE);

  return self->play_tick != 0;
}

OxliIntroMedia *
_oxli_intro_get_media (OxliIntro *self, gboolean loading)
{
  g_return_val_if_fail (OXLI_IS_INTRO (self), nullptr);

  // The intro keeps the ownership. The result is NULL when no such file was set, or when the intro
  // file was given up.
  return loading ? self->loading_file : self->intro_file;
}

gboolean
_oxli_intro_get_holding (OxliIntro *self)
{
  return self->holding;
}

const char *
_oxli_intro_get_status (OxliIntro *self)
{
  return self->status;
}
