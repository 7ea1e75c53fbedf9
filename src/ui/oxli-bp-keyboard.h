#pragma once

#include <gtk/gtk.h>

#include "oxli-gamepad.h"

G_BEGIN_DECLS

/* Runs exactly once per panel: with the text (borrowed, valid during the
 * call), or with NULL when the user cancelled. */
typedef void (*OxliBpKeyboardDone) (const char *text, gpointer user_data);

/* The on-screen keyboard: a title, an entry and rows of key buttons for
 * typing with a gamepad; a physical keyboard types into it too. The shell
 * shows it as a modal, moves the focus between the keys and presses the
 * focused one; @initial may be NULL. */
GtkWidget *oxli_bp_keyboard_new (const char *title, const char *initial, OxliBpKeyboardDone done,
                                 gpointer user_data);

gboolean oxli_bp_keyboard_is (GtkWidget *widget);
void oxli_bp_keyboard_focus_keys (GtkWidget *widget);

/* Option types a space, Secondary deletes, Menu finishes; TRUE for those.
 * Directions and Accept stay with the caller. */
gboolean oxli_bp_keyboard_handle (GtkWidget *widget, OxliNavAction action);
/* Cancels; TRUE for a panel, finished or not. */
gboolean oxli_bp_keyboard_handle_back (GtkWidget *widget);

G_END_DECLS
