#pragma once

#include "oxli-bp-backdrop.h"

#include <cstdint>
#include <vector>

/* The blur's arithmetic, for the tests. */

/* The size of the blurred picture for a @width by @height cover: at most
 * 48 pixels wide, the cover's shape kept, at least one pixel high. */
void _oxli_bp_backdrop_small_size (int width, int height, int *small_width, int *small_height);

/* Premultiplied BGRA bytes of the @small_width by @small_height picture
 * drawn from the @width by @height premultiplied BGRA @pixels (rows
 * @stride bytes apart): block averages, three box blurs, at 30 % opacity. */
std::vector<std::uint8_t> _oxli_bp_backdrop_blur (const std::uint8_t *pixels, int width, int height,
                                                  std::size_t stride, int small_width,
                                                  int small_height);

/* The picture drawn now, or NULL. */
GdkTexture *_oxli_bp_backdrop_get_blurred (OxliBpBackdrop *self);
