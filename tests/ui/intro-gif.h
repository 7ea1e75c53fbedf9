#pragma once

#include <glib.h>

#include <string>

/* A 2 by 2 GIF of two frames, red for 200 ms and then blue for 150 ms,
 * looping. */
std::string oxli_test_two_frame_gif ();

/* A GIF of @frames frames of @width by @height, noise, 20 ms each. */
std::string oxli_test_big_gif (int width, int height, int frames);
