#pragma once

/* Reaching a window's widgets from a test the way a user does: by walking
 * the tree for the texts and kinds on screen, not by the code's names. */

#include <functional>
#include <vector>

#include <gtk/gtk.h>

/* The first widget below @root (@root itself included, hidden ones too)
 * for which @match holds, in tree order; NULL when none or @root is NULL. */
GtkWidget *oxli_test_find_widget (GtkWidget *root, const std::function<bool (GtkWidget *)> &match);

/* The same, cast to the type the caller's @match checked for. */
template <typename T>
T *
oxli_test_find (GtkWidget *root, const std::function<bool (GtkWidget *)> &match)
{
  return reinterpret_cast<T *> (oxli_test_find_widget (root, match));
}

/* Every widget below @root (itself included) that @match accepts, in tree
 * order; none when @root is NULL. */
std::vector<GtkWidget *> oxli_test_find_widgets (GtkWidget *root,
                                                 const std::function<bool (GtkWidget *)> &match);

/* The button below @root whose label (with its mnemonic underscore) is
 * @label, or NULL. */
GtkWidget *oxli_test_find_button (GtkWidget *root, const char *label);

/* Loads the program's style sheet from its resource bundle for the display,
 * once per program, as the application does at start-up. */
void oxli_test_load_program_style ();
