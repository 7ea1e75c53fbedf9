#include "config.h"

#include "oxli-test-widgets.h"

#include "oxli-test-display.h"

GtkWidget *
oxli_test_find_widget (GtkWidget *root, const std::function<bool (GtkWidget *)> &match)
{
  if (root == nullptr)
    return nullptr;
  if (match (root))
    return root;
  for (GtkWidget *child = gtk_widget_get_first_child (root); child != nullptr;
       child = gtk_widget_get_next_sibling (child))
    if (GtkWidget *found = oxli_test_find_widget (child, match))
      return found;
  return nullptr;
}

static void
collect (GtkWidget *root, const std::function<bool (GtkWidget *)> &match,
         std::vector<GtkWidget *> &found)
{
  if (match (root))
    found.push_back (root);
  for (GtkWidget *child = gtk_widget_get_first_child (root); child != nullptr;
       child = gtk_widget_get_next_sibling (child))
    collect (child, match, found);
}

std::vector<GtkWidget *>
oxli_test_find_widgets (GtkWidget *root, const std::function<bool (GtkWidget *)> &match)
{
  std::vector<GtkWidget *> found;
  if (root != nullptr)
    collect (root, match, found);
  return found;
}

GtkWidget *
oxli_test_find_button (GtkWidget *root, const char *label)
{
  return oxli_test_find_widget (root, [label] (GtkWidget *w) {
    return GTK_IS_BUTTON (w) && g_strcmp0 (gtk_button_get_label (GTK_BUTTON (w)), label) == 0;
  });
}

void
oxli_test_load_program_style ()
{
  static bool loaded = false;
  if (loaded || !oxli_test_display_init ())
    return;
  loaded = true;
  g_autoptr (GtkCssProvider) provider = gtk_css_provider_new ();
  gtk_css_provider_load_from_resource (provider, RESOURCE_BASE_PATH "/style.css");
  gtk_style_context_add_provider_for_display (gdk_display_get_default (),
                                              GTK_STYLE_PROVIDER (provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}
