#include "config.h"

#include "window-support.h"

#include <gtest/gtest.h>

#include "oxli-test-desktop.h"

GtkWidget *
window_find (GtkWidget *root, const std::function<bool (GtkWidget *)> &match)
{
  if (match (root))
    return root;
  for (GtkWidget *child = gtk_widget_get_first_child (root); child != nullptr;
       child = gtk_widget_get_next_sibling (child))
    if (GtkWidget *found = window_find (child, match))
      return found;
  return nullptr;
}

GtkEditable *
window_find_row (GtkWidget *root, const char *title)
{
  GtkWidget *row = window_find (root, [&] (GtkWidget *w) {
    return ADW_IS_ENTRY_ROW (w)
           && g_strcmp0 (adw_preferences_row_get_title (ADW_PREFERENCES_ROW (w)), title) == 0;
  });
  return row != nullptr ? GTK_EDITABLE (row) : nullptr;
}

GtkWidget *
window_find_button (GtkWidget *root, const char *label)
{
  return window_find (root, [&] (GtkWidget *w) {
    return GTK_IS_BUTTON (w) && g_strcmp0 (gtk_button_get_label (GTK_BUTTON (w)), label) == 0;
  });
}

GtkWidget *
window_find_label (GtkWidget *root, const char *text)
{
  return window_find (root, [&] (GtkWidget *w) {
    return GTK_IS_LABEL (w) && g_strcmp0 (gtk_label_get_text (GTK_LABEL (w)), text) == 0;
  });
}

std::string
window_visible_text (GtkWidget *widget)
{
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
  GtkWidget *stack = window_find (window, [] (GtkWidget *w) { return GTK_IS_STACK (w); });
  if (stack == nullptr)
    return {};
  const char *name = gtk_stack_get_visible_child_name (GTK_STACK (stack));
  return name != nullptr ? name : "";
}

void
window_enter (GtkWidget *root, const char *title, const char *text)
{
  GtkEditable *row = window_find_row (root, title);
  ASSERT_NE (row, nullptr) << "no row " << title;
  gtk_editable_set_text (row, text);
  g_signal_emit_by_name (row, "entry-activated");
}

void
window_run_application (const std::function<void (OxliApplication *, GtkWidget *)> &body)
{
  static int runs = 0;
  std::string id = std::string (APP_ID) + ".Test" + std::to_string (++runs);
  g_autoptr (OxliApplication) app = oxli_application_new (id.c_str (), G_APPLICATION_DEFAULT_FLAGS);
  int status = oxli_test_run_application (G_APPLICATION (app), [&] {
    GtkWidget *window = GTK_WIDGET (gtk_application_get_active_window (GTK_APPLICATION (app)));
    ASSERT_NE (window, nullptr);
    body (app, window);
  });
  EXPECT_EQ (status, 0);
}

void
window_reset_settings ()
{
  g_autoptr (GSettings) settings = g_settings_new (APP_ID);
  g_autoptr (GSettingsSchema) schema = nullptr;
  g_object_get (settings, "settings-schema", &schema, nullptr);
  g_auto (GStrv) keys = g_settings_schema_list_keys (schema);
  for (char **key = keys; *key != nullptr; key++)
    g_settings_reset (settings, *key);
  g_settings_set_boolean (settings, "intro-on-start", FALSE);
  g_settings_sync ();
}
