#pragma once

/* Widgets rendered the way their window's renderer draws them: for pixel
 * checks in widget tests and for the pictures of the "screenshots" suite,
 * which go to <build>/screenshots/SUBDIR/NAME.png for review.
 *
 * The widget must be inside a window that has been presented; the display
 * comes from oxli-test-display.h. */

#include <string>

#include <gtk/gtk.h>

#include "oxli-test-display.h"

/* Runs the main loop until @widget is mapped and its window has drawn a
 * frame since this call. False on time-out. */
bool oxli_test_wait_until_drawn (GtkWidget *widget, guint timeout_ms = 10000);

/* @widget as it looks now, or NULL with a test failure. */
GdkTexture *oxli_test_render (GtkWidget *widget);

/* The colour at @x, @y of @texture as 0xRRGGBB, the alpha left out. */
guint32 oxli_test_texture_rgb (GdkTexture *texture, int x, int y);

/* Waits until @widget is drawn, renders it and writes the picture;
 * returns the file written, or an empty string with a test failure. */
std::string oxli_test_screenshot (GtkWidget *widget, const char *subdir, const char *name);

/* The texts of every visible label below @widget, one per line: what a
 * user reads there. */
std::string oxli_test_visible_text (GtkWidget *widget);
