#pragma once

/* For the tests and the benchmark: the clock that repeats and the demo
 * controller's animation read, and one poll run at once. */

#include "oxli-gamepad.h"

G_BEGIN_DECLS

/* Monotonic microseconds. */
typedef gint64 (*OxliGamepadClock) (gpointer user_data);

/* For every instance; NULL brings back g_get_monotonic_time(). */
void _oxli_gamepad_set_clock (OxliGamepadClock clock, gpointer user_data);

void _oxli_gamepad_poll (OxliGamepad *self);

/* The polling timer's period, 0 while none is armed. */
guint _oxli_gamepad_get_poll_ms (OxliGamepad *self);

G_END_DECLS
