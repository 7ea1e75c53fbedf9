#pragma once

/* What the intro's tests share: the display and the program's style sheet,
 * media files made on the spot, and pictures of what a widget draws. */

#include "intro-gif.h"

#include <gtk/gtk.h>

#include <string>

/* Fails the running test when there is no display to draw on. */
#define OXLI_REQUIRE_DISPLAY()                                                                     \
  do                                                                                               \
    {                                                                                              \
      if (gdk_display_get_default () == nullptr)                                                   \
        GTEST_FAIL () << "no display: these tests run under Xvfb (build-aux/run-tests)";           \
    }                                                                                              \
  while (0)

/* A @width by @height PNG, opaque, all of @rgb (0xRRGGBB). */
void oxli_test_write_png (const std::string &path, int width, int height, guint32 rgb);

/* A 16 by 16 WebP of two frames, 200 ms and 150 ms. */
std::string oxli_test_animated_webp ();

/* Runs gst-launch-1.0 with @pipeline; returns whether it made @path. */
bool oxli_test_gst_make (const std::string &pipeline, const std::string &path);

/* The colour (0xRRGGBB) of the top-left pixel of @paintable, which must be
 * a texture. */
guint32 oxli_test_texture_rgb (GdkPaintable *paintable);

/* Renders @widget, which is on screen, into a PNG named @name in the
 * build's screenshots folder; returns the file's path. */
std::string oxli_test_screenshot (GtkWidget *widget, const std::string &name);
