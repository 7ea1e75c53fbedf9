/*
 * Looks up widgets by walking the tree from a given root and matching their type and text, then
 * reads or drives what it finds. Lookups give null on no match, so callers check before use;
 * window_enter builds on the row lookup.
 */
#include "config.h"

#include "window-support.h"

#include <gtest/gtest.h>

#include "oxli-test-desktop.h"

GtkEditable *
window_find_row (GtkWidget *root, const char *title)
{
  GtkWidget *row = oxli_test_find_widget (root, [&] (GtkWidget *w) {
    // Password rows match too, since AdwPasswordEntryRow derives from AdwEntryRow.
    return ADW_IS_ENTRY_ROW (w)
           && g_strcmp0 (adw_preferences_row_get_title (ADW_PREFERENCES_ROW (w)), title) == 0;
  });
  return row != nullptr ? GTK_EDITABLE (row) : nullptr;
}

GtkWidget *
window_find_label (GtkWidget *root, const char *text)
{
  return oxli_test_find_widget (root, [&] (GtkWidget *w) {
    return GTK_IS_LABEL (w) && g_strcmp0 (gtk_label_get_text (GTK_LABEL (w)), text) == 0;
  });
}

std::string
window_visible_text (GtkWidget *widget)
{
  // An unmapped widget ends the descent, so labels on a stack's hidden pages are left out.
  if (!gtk_widget_get_mapped (widget))
    return {};
  std::string text;
  if (GTK_IS_LABEL (widget))
    text += std::string (gtk_label_get_text (GTK_LABEL (widget))) + "\n";
  for (GtkWidget *child = gtk_widget_get_first_child (widget); child != nullptr;
       child = gtk_widget_get_next_sibling (child))
    text += window_visible_text (child);
  return text;
}

std::string
window_page (GtkWidget *window)
{
  GtkWidget *stack = oxli_test_find_widget (window, [] (GtkWidget *w) { return GTK_IS_STACK (w); });
  if (stack == nullptr)
    return {};
  const char *name = gtk_stack_get_visible_child_name (GTK_STACK (stack));
  // The name is null when no child is visible or the child is unnamed, and std::string must not be
  // built from null.
  return name != nullptr ? name : "";
}

void
window_enter (GtkWidget *root, const char *title, const char *text)
{
  GtkEditable *row = window_find_row (root, title);
  // A failed assertion returns from this function only; the calling test runs on.
  ASSERT_NE (row, nullptr) << "no row " << title;
  gtk_editable_set_text (row, text);
  // Setting the text does not activate the row, so the signal Enter would cause is emitted by
  // hand.
  g_signal_emit_by_name (row, "entry-activated");
}

void
window_run_application (const std::function<void (OxliApplication *, GtkWidget *)> &body)
{
  oxli_test_run_app (nullptr, [&] (OxliApplication *app) {
    GtkWidget *window = GTK_WIDGET (gtk_application_get_active_window (GTK_APPLICATION (app)));
    ASSERT_NE (window, nullptr);
    body (app, window);
  });
}
