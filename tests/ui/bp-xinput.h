#pragma once

/* Pointer and keys sent through the X server (XTEST), so widgets see them
 * on the same road as a user's: from the server through the toolkit's
 * event handling and controllers. Input goes to whatever window has the
 * X focus, so a test program that uses this runs on an X server of its
 * own (oxli-test-desktop.h). */

#include <gtk/gtk.h>

/* Gives @window the X input focus and waits until the toolkit says it is
 * active. False when this is no X display or on time-out. */
bool bp_x_focus_window (GtkWindow *window);

/* A press and release of @keyval, with Control held when @control. */
void bp_x_key (guint keyval, bool control = false);

/* Moves the pointer to @x, @y in @widget's coordinates. */
void bp_x_move (GtkWidget *widget, double x, double y);

void bp_x_button (bool press);

/* One notch of the wheel, up or down. */
void bp_x_scroll (bool up);

/* Runs the main loop until the X server has handled everything sent and
 * the toolkit has taken in what came back. */
void bp_x_settle ();
