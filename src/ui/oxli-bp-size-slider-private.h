#pragma once

#include "oxli-bp-size-slider.h"

/* A slider value as the percentage stored: the nearest multiple of 5,
 * halves away from zero. */
guint _oxli_bp_size_slider_round (double value);
