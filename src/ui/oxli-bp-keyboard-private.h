#pragma once

#include "oxli-bp-keyboard.h"

/* For the tests: the entry, and the key button that types @text (one of
 * the characters, or "⇧", "␣", "⌫", "✓"), or NULL. */
GtkWidget *_oxli_bp_keyboard_get_entry (GtkWidget *panel);
GtkWidget *_oxli_bp_keyboard_get_key (GtkWidget *panel, const char *text);
