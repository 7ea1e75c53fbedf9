#pragma once

/* What the intro's tests share: the program's style sheet and media files
 * made on the spot. */

#include "intro-gif.h"

#include "oxli-test-display.h"
#include "oxli-test-widgets.h"

#include <gtk/gtk.h>

#include <string>

/* A @width by @height PNG, opaque, all of @rgb (0xRRGGBB). */
void oxli_test_write_png (const std::string &path, int width, int height, guint32 rgb);

/* A 16 by 16 WebP of two frames, 200 ms and 150 ms. */
std::string oxli_test_animated_webp ();

/* Runs gst-launch-1.0 with @pipeline; returns whether it made @path. */
bool oxli_test_gst_make (const std::string &pipeline, const std::string &path);
