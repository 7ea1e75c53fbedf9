/*
 * Gives the child an area divided by a scale, then applies that scale as a transform so it fills
 * the widget. Each allocation measures the child, derives the largest scale that fits, settles on
 * the effective one and stores both for the getters. Changing the requested scale just queues a
 * resize; the arithmetic sits in two plain functions that need no widget.
 */
#include "oxli-bp-scaler-private.h"

#include <algorithm>
#include <cmath>

/* Logs without a domain, as every desktop widget does. */

struct _OxliBpScaler
{
  GtkWidget parent_instance;

  GtkWidget *child;
  double scale;
  // This and effective are written during allocation, so after a change of scale they keep the old
  // values until the next one.
  double limit;
  double effective;
};

G_DEFINE_FINAL_TYPE (OxliBpScaler, oxli_bp_scaler, GTK_TYPE_WIDGET)

namespace
{

constexpr double step = 0.05;
constexpr double least_stepped = 0.1;
constexpr double unity_slack = 0.001;

int
minimum_of (GtkWidget *child, GtkOrientation orientation, int for_size)
{
  int minimum = 0;
  gtk_widget_measure (child, orientation, for_size, &minimum, nullptr, nullptr, nullptr);
  return minimum;
}

int
scaled_up (int length, double scale)
{
  return static_cast<int> (std::ceil (length / scale));
}

} // namespace

double
_oxli_bp_scaler_fit (int available, int minimum)
{
  // Also keeps a minimum of 0 out of the division.
  if (minimum <= 1)
    return available;
  return static_cast<double> (available) / minimum;
}

double
_oxli_bp_scaler_effective (double scale, double limit)
{
  if (scale <= limit)
    return scale;
  // Limit 1.37 gives 27.4 steps, floored to 27, so 1.35. Flooring a limit below 0.05 would give 0,
  // which scaled_up would then divide by.
  if (limit > least_stepped)
    /* The small slack keeps an exact limit such as 1.2 on its own step,
     * which 1.2 / 0.05 in floating point would just miss. */
    return std::floor (limit * 20 + 1e-9) / 20;
  return limit;
}

double
_oxli_bp_scaler_get_effective (OxliBpScaler *self)
{
  g_return_val_if_fail (OXLI_IS_BP_SCALER (self), 0.0);
  return self->effective;
}

static void
oxli_bp_scaler_dispose (GObject *object)
{
  OxliBpScaler *self = OXLI_BP_SCALER (object);
  g_clear_pointer (&self->child, gtk_widget_unparent);
  G_OBJECT_CLASS (oxli_bp_scaler_parent_class)->dispose (object);
}

static void
oxli_bp_scaler_size_allocate (GtkWidget *widget, int width, int height, int)
{
  OxliBpScaler *self = OXLI_BP_SCALER (widget);
  // Without a child or any room, limit and effective keep their last values.
  if (self->child == nullptr || width < 1 || height < 1)
    return;

  int min_width = minimum_of (self->child, GTK_ORIENTATION_HORIZONTAL, -1);
  double width_limit = _oxli_bp_scaler_fit (width, min_width);
  self->limit = width_limit;

  // Height can depend on width, so the minimum height is taken at the width of the largest scale
  // still possible. With 1920x1080, scale 2 and minimum width 1200, the limit is 1.6 and the trial
  // width 1200. A minimum height of 700 there lowers the limit to 1.54; the effective scale
  // becomes 1.5 and the child gets 1280x720.
  int trial_width = std::max (scaled_up (width, std::min (self->limit, self->scale)), min_width);
  int min_height = minimum_of (self->child, GTK_ORIENTATION_VERTICAL, trial_width);
  self->limit = std::min (width_limit, _oxli_bp_scaler_fit (height, min_height));

  double s = _oxli_bp_scaler_effective (self->scale, self->limit);
  self->effective = s;

  int child_width = std::max (scaled_up (width, s), min_width);
  int child_height = std::max (scaled_up (height, s),
                               minimum_of (self->child, GTK_ORIENTATION_VERTICAL, child_width));

  // NULL stands for no transform, so a scale of about 1 is drawn unscaled. gtk_widget_allocate
  // takes ownership of the transform.
  GskTransform *transform = nullptr;
  if (std::fabs (s - 1.0) >= unity_slack)
    transform = gsk_transform_scale (nullptr, static_cast<float> (s), static_cast<float> (s));
  gtk_widget_allocate (self->child, child_width, child_height, -1, transform);
}

// A minimum of 0 lets the parent shrink the scaler freely; the scale gives way instead. The
// natural size uses the requested scale, not the effective one: 400 at 1.5 asks for 600.
static void
oxli_bp_scaler_measure (GtkWidget *widget, GtkOrientation orientation, int, int *minimum,
                        int *natural, int *minimum_baseline, int *natural_baseline)
{
  OxliBpScaler *self = OXLI_BP_SCALER (widget);
  int child_natural = 0;
  if (self->child != nullptr)
    gtk_widget_measure (self->child, orientation, -1, nullptr, &child_natural, nullptr, nullptr);
  *minimum = 0;
  *natural = static_cast<int> (std::ceil (child_natural * self->scale));
  *minimum_baseline = -1;
  *natural_baseline = -1;
}

// Focus requests go straight to the child, here and in the directional variant below; without a
// child both report failure.
static gboolean
oxli_bp_scaler_grab_focus (GtkWidget *widget)
{
  OxliBpScaler *self = OXLI_BP_SCALER (widget);
  return self->child != nullptr && gtk_widget_grab_focus (self->child);
}

static gboolean
oxli_bp_scaler_focus (GtkWidget *widget, GtkDirectionType direction)
{
  OxliBpScaler *self = OXLI_BP_SCALER (widget);
  return self->child != nullptr && gtk_widget_child_focus (self->child, direction);
}

static void
oxli_bp_scaler_class_init (OxliBpScalerClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS (klass);

  object_class->dispose = oxli_bp_scaler_dispose;
  widget_class->size_allocate = oxli_bp_scaler_size_allocate;
  widget_class->measure = oxli_bp_scaler_measure;
  widget_class->grab_focus = oxli_bp_scaler_grab_focus;
  widget_class->focus = oxli_bp_scaler_focus;

  gtk_widget_class_set_css_name (widget_class, "bp-scaler");
}

static void
oxli_bp_scaler_init (OxliBpScaler *self)
{
  self->scale = 1.0;
  gtk_widget_set_overflow (GTK_WIDGET (self), GTK_OVERFLOW_HIDDEN);
}

GtkWidget *
oxli_bp_scaler_new (GtkWidget *child, double scale)
{
  auto *self = static_cast<OxliBpScaler *> (g_object_new (OXLI_TYPE_BP_SCALER, nullptr));
  self->scale = scale;
  if (child != nullptr)
    {
      self->child = child;
      gtk_widget_set_parent (child, GTK_WIDGET (self));
    }
  return GTK_WIDGET (self);
}

void
oxli_bp_scaler_set_scale (OxliBpScaler *self, double scale)
{
  g_return_if_fail (OXLI_IS_BP_SCALER (self));
  g_return_if_fail (scale > 0);

  // Differences under 0.001 are dropped, sparing a new layout.
  if (std::fabs (scale - self->scale) < unity_slack)
    return;
  self->scale = scale;
  gtk_widget_queue_resize (GTK_WIDGET (self));
}

double
oxli_bp_scaler_get_limit (OxliBpScaler *self)
{
  g_return_val_if_fail (OXLI_IS_BP_SCALER (self), 0.0);
  return self->limit;
}
