/*
 * Reports one fixed size to GTK and hands the child all the space it is given. The constructor
 * stores the two lengths and parents the child; measure then answers from those lengths alone, and
 * size_allocate passes the real allocation on. The child may be absent, in which case the frame is
 * an empty box of the same size.
 */
#include "oxli-bp-frame.h"

/* Logs without a domain, as every desktop widget does. */

struct _OxliBpFrame
{
  GtkWidget parent_instance;

  GtkWidget *child;
  int width;
  int height;
};

G_DEFINE_FINAL_TYPE (OxliBpFrame, oxli_bp_frame, GTK_TYPE_WIDGET)

static void
oxli_bp_frame_dispose (GObject *object)
{
  OxliBpFrame *self = OXLI_BP_FRAME (object);
  // A GTK 4 widget has to unparent its children itself, before the parent class disposes. The
  // pointer is cleared too, so a second dispose does not unparent twice.
  g_clear_pointer (&self->child, gtk_widget_unparent);
  G_OBJECT_CLASS (oxli_bp_frame_parent_class)->dispose (object);
}

static void
oxli_bp_frame_size_allocate (GtkWidget *widget, int width, int height, int baseline)
{
  OxliBpFrame *self = OXLI_BP_FRAME (widget);
  if (self->child != nullptr)
    gtk_widget_allocate (self->child, width, height, baseline, nullptr);
}

static void
oxli_bp_frame_measure (GtkWidget *widget, GtkOrientation orientation, int, int *minimum,
                       int *natural, int *minimum_baseline, int *natural_baseline)
{
  OxliBpFrame *self = OXLI_BP_FRAME (widget);
  // Minimum equals natural, so the frame never asks for less than its set size; the child is not
  // measured here at all.
  int size = orientation == GTK_ORIENTATION_HORIZONTAL ? self->width : self->height;
  *minimum = size;
  *natural = size;
  *minimum_baseline = -1;
  *natural_baseline = -1;
}

static void
oxli_bp_frame_class_init (OxliBpFrameClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS (klass);

  object_class->dispose = oxli_bp_frame_dispose;
  widget_class->size_allocate = oxli_bp_frame_size_allocate;
  widget_class->measure = oxli_bp_frame_measure;

  gtk_widget_class_set_css_name (widget_class, "bp-frame");
}

static void
oxli_bp_frame_init (OxliBpFrame *self)
{
  gtk_widget_set_overflow (GTK_WIDGET (self), GTK_OVERFLOW_HIDDEN);
}

GtkWidget *
oxli_bp_frame_new (GtkWidget *child, int width, int height)
{
  auto *self = static_cast<OxliBpFrame *> (g_object_new (OXLI_TYPE_BP_FRAME, nullptr));
  self->width = width;
  self->height = height;
  if (child != nullptr)
    {
      self->child = child;
      gtk_widget_set_parent (child, GTK_WIDGET (self));
    }
  return GTK_WIDGET (self);
}
