#pragma once

#include "oxli-intro-media.h"

G_BEGIN_DECLS

/* For the tests: one loop of an animated picture or SVG in milliseconds,
 * and what is drawn now (a frame's texture, the SVG or the video stream). */
guint _oxli_intro_media_get_duration_ms (OxliIntroMedia *self);
GdkPaintable *_oxli_intro_media_get_paintable (OxliIntroMedia *self);

G_END_DECLS
