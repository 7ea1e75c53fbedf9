/*
 * Keeps a horizontal scale and one GSettings key in step, in both directions. A move by the user
 * goes from the range through store to the setting, and a change of the setting comes back through
 * show_stored. A record attached to the widget joins the two paths: its dragging flag holds back
 * writes between press and release, and its updating flag keeps values set by code from being
 * written back.
 */
#include "config.h"

#include "oxli-bp-size-slider-private.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <cmath>

/* Logs without a domain, as every desktop widget does. */

namespace
{

constexpr const char *record_key = "size-slider";
constexpr const char *scale_key = "bp-scale";
constexpr double lowest = 75;
constexpr double highest = 300;
constexpr double step = 5;
// Stays above lowest, so the scale keeps one step of travel, 75 to 80, at the smallest limit.
constexpr int least_limit = 80;
constexpr int width = 280;

struct SizeSlider
{
  GtkRange *range; /* not a reference: the record lives on it */
  GSettings *settings;
  bool dragging;
  bool updating;
};

void
size_slider_free (gpointer data)
{
  auto *slider = static_cast<SizeSlider *> (data);
  g_clear_object (&slider->settings);
  g_free (slider);
}

/* Shows what is stored; the toolkit clamps it to the range. */
void
show_stored (SizeSlider *slider)
{
  slider->updating = true;
  gtk_range_set_value (slider->range, g_settings_get_uint (slider->settings, scale_key));
  slider->updating = false;
}

void
store (SizeSlider *slider)
{
  g_settings_set_uint (slider->settings, scale_key,
                       _oxli_bp_size_slider_round (gtk_range_get_value (slider->range)));
}

char *
format_value (GtkScale *, double value, gpointer)
{
  // Rounds as store does, so the number shown in mid-drag is the one a release would save.
  return g_strdup_printf (_ ("%d%%"), static_cast<int> (_oxli_bp_size_slider_round (value)));
}

void
on_value_changed (GtkRange *, SizeSlider *slider)
{
  if (!slider->dragging && !slider->updating)
    store (slider);
}

gboolean
on_event (GtkEventControllerLegacy *, GdkEvent *event, SizeSlider *slider)
{
  switch (gdk_event_get_event_type (event))
    {
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
      slider->dragging = true;
      break;
    case GDK_BUTTON_RELEASE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
      if (slider->dragging)
        {
          // The moves of the drag were skipped by on_value_changed, so the final value is stored
          // here. show_stored then snaps the handle to it: let go at 112, it lands on 110.
          slider->dragging = false;
          store (slider);
          show_stored (slider);
        }
      break;
    default:
      break;
    }
  return GDK_EVENT_PROPAGATE;
}

void
on_setting_changed (GSettings *, const char *, GtkRange *range)
{
  show_stored (static_cast<SizeSlider *> (g_object_get_data (G_OBJECT (range), record_key)));
}

/* The wheel would resize the whole interface while the user scrolls past. */
void
disable_scrolling (GtkWidget *widget)
{
  g_autoptr (GListModel) controllers = gtk_widget_observe_controllers (widget);
  for (guint i = 0; i < g_list_model_get_n_items (controllers); i++)
    {
      g_autoptr (GtkEventController) controller
          = GTK_EVENT_CONTROLLER (g_list_model_get_item (controllers, i));
      if (GTK_IS_EVENT_CONTROLLER_SCROLL (controller))
        gtk_event_controller_set_propagation_phase (controller, GTK_PHASE_NONE);
    }
}

} // namespace

guint
_oxli_bp_size_slider_round (double value)
{
  // 112.5 / 5 is 22.5, which rounds to 23 and gives 115. Negative values become 0 first, because
  // casting a negative double to an unsigned type is undefined.
  return static_cast<guint> (std::max (0.0, std::round (value / step) * step));
}

GtkWidget *
oxli_bp_size_slider_new (GSettings *settings)
{
  g_return_val_if_fail (G_IS_SETTINGS (settings), nullptr);

  GtkWidget *widget = gtk_scale_new_with_range (GTK_ORIENTATION_HORIZONTAL, lowest, highest, step);
  GtkScale *scale = GTK_SCALE (widget);
  gtk_widget_add_css_class (widget, "bp-size-slider");
  gtk_widget_set_valign (widget, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request (widget, width, -1);
  gtk_scale_set_draw_value (scale, TRUE);
  gtk_scale_set_value_pos (scale, GTK_POS_RIGHT);
  gtk_scale_set_format_value_func (scale, format_value, nullptr, nullptr);
  disable_scrolling (widget);

  auto *slider = g_new0 (SizeSlider, 1);
  slider->range = GTK_RANGE (widget);
  slider->settings = G_SETTINGS (g_object_ref (settings));
  g_object_set_data_full (G_OBJECT (widget), record_key, slider, size_slider_free);

  GtkEventController *events = gtk_event_controller_legacy_new ();
  // Capture comes before the bubble phase, so dragging is set before bubbling handlers see the
  // press.
  gtk_event_controller_set_propagation_phase (events, GTK_PHASE_CAPTURE);
  g_signal_connect (events, "event", G_CALLBACK (on_event), slider);
  gtk_widget_add_controller (widget, events);

  show_stored (slider);
  g_signal_connect (widget, "value-changed", G_CALLBACK (on_value_changed), slider);
  // The settings object can outlive the widget; connecting through the widget drops the handler
  // along with it.
  g_signal_connect_object (settings, "changed::bp-scale", G_CALLBACK (on_setting_changed), widget,
                           G_CONNECT_DEFAULT);
  return widget;
}

void
oxli_bp_size_slider_set_limit (GtkWidget *widget, int percent)
{
  auto *slider = widget != nullptr
                     ? static_cast<SizeSlider *> (g_object_get_data (G_OBJECT (widget), record_key))
                     : nullptr;
  g_return_if_fail (slider != NULL);
  if (slider->dragging)
    return;

  double upper = std::clamp (percent, least_limit, static_cast<int> (highest));
  if (gtk_adjustment_get_upper (gtk_range_get_adjustment (slider->range)) == upper)
    return;
  // Lowering the upper end clamps the value and emits value-changed, which would otherwise
  // overwrite the setting. With 200 stored, a limit of 150 shows 150, and a later limit of 300
  // brings 200 back.
  slider->updating = true;
  gtk_range_set_range (slider->range, lowest, upper);
  slider->updating = false;
  show_stored (slider);
}
