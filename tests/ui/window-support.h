#pragma once

/* Finding and driving the widgets of the program's window the way a user
 * reaches them: by the texts on screen, not by the code's names. */

#include <functional>
#include <string>

#include <adwaita.h>

#include "oxli-application.h"
#include "oxli-test-application.h"
#include "oxli-test-widgets.h"

/* The entry or password row titled @title. */
GtkEditable *window_find_row (GtkWidget *root, const char *title);
/* The label that shows exactly @text. */
GtkWidget *window_find_label (GtkWidget *root, const char *text);

/* The texts of every label below @widget that a user can see now, one per
 * line. */
std::string window_visible_text (GtkWidget *widget);

/* The name of the window's visible page ("login", "library" ...). */
std::string window_page (GtkWidget *window);

/* Types @text into the row titled @title and presses Enter in it. */
void window_enter (GtkWidget *root, const char *title, const char *text);

/* Runs a new application with an id of its own (so runs of one program
 * never meet on the bus); @body runs from its main loop with the window up,
 * then the application quits. */
void window_run_application (const std::function<void (OxliApplication *, GtkWidget *)> &body);
