#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* The longest loop that is ever reported, in milliseconds. */
#define OXLI_ANIMATION_MAX_DURATION 3600000

/* The milliseconds of one loop of the animated GIF, APNG, WebP or SVG in
 * @data, read from its bytes without decoding it. 0 for stills, for single
 * frames and for anything else. */
guint oxli_animation_get_duration (GBytes *data);

G_END_DECLS
