/*
 * Builds a sample window of GTK and libadwaita widgets and takes a picture of it under every theme
 * the manager lists, plus the "system" theme forced to light and to dark. The window is assembled
 * unshown, then presented once and recoloured in place for each picture. The program's stylesheet,
 * the animation settings and the colour scheme apply to the whole display or process, not just to
 * this window. Within each round the theme is set first, then any forced scheme, then the picture
 * is taken, and that order matters.
 */
#include "oxli-theme-manager.h"

#include "config.h"

#include <adwaita.h>

#include <string>
#include <vector>

#include "oxli-test-screenshot.h"
#include "oxli-test.h"
#include "oxli-theme.h"

namespace
{

/* The widgets a theme recolours, the way the program's windows use them. */
GtkWidget *
sample_window ()
{
  // GTK itself holds the reference to a toplevel window, so the caller ends it with
  // gtk_window_destroy. The child widgets start with floating references that their containers
  // take over, which is why none is released here.
  GtkWidget *window = adw_window_new ();
  // The width is fixed and a height of -1 leaves the window at the natural height of its content.
  gtk_window_set_default_size (GTK_WINDOW (window), 420, -1);

  GtkWidget *header = adw_header_bar_new ();
  adw_header_bar_set_title_widget (ADW_HEADER_BAR (header),
                                   adw_window_title_new ("Oxli Desktop", "Theme sample"));
  GtkWidget *view = adw_toolbar_view_new ();
  adw_toolbar_view_add_top_bar (ADW_TOOLBAR_VIEW (view), header);

  GtkWidget *content = gtk_box_new (GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_top (content, 18);
  gtk_widget_set_margin_bottom (content, 18);
  gtk_widget_set_margin_start (content, 18);
  gtk_widget_set_margin_end (content, 18);

  GtkWidget *entry = gtk_entry_new ();
  gtk_editable_set_text (GTK_EDITABLE (entry), "Super Metroid");
  gtk_box_append (GTK_BOX (content), entry);

  GtkWidget *buttons = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_halign (buttons, GTK_ALIGN_CENTER);
  GtkWidget *play = gtk_button_new_with_label ("Play");
  gtk_widget_add_css_class (play, "suggested-action");
  GtkWidget *remove = gtk_button_new_with_label ("Remove Game");
  gtk_widget_add_css_class (remove, "destructive-action");
  GtkWidget *plain = gtk_button_new_with_label ("Details");
  gtk_box_append (GTK_BOX (buttons), play);
  gtk_box_append (GTK_BOX (buttons), remove);
  gtk_box_append (GTK_BOX (buttons), plain);
  gtk_box_append (GTK_BOX (content), buttons);

  GtkWidget *list = gtk_list_box_new ();
  gtk_list_box_set_selection_mode (GTK_LIST_BOX (list), GTK_SELECTION_NONE);
  gtk_widget_add_css_class (list, "boxed-list");
  GtkWidget *sync = adw_switch_row_new ();
  adw_preferences_row_set_title (ADW_PREFERENCES_ROW (sync), "Sync automatically");
  adw_switch_row_set_active (ADW_SWITCH_ROW (sync), TRUE);
  GtkWidget *folder = adw_action_row_new ();
  adw_preferences_row_set_title (ADW_PREFERENCES_ROW (folder), "Games folder");
  adw_action_row_set_subtitle (ADW_ACTION_ROW (folder), "~/Games/Oxli");
  gtk_list_box_append (GTK_LIST_BOX (list), sync);
  gtk_list_box_append (GTK_LIST_BOX (list), folder);
  gtk_box_append (GTK_BOX (content), list);

  GtkWidget *card = gtk_box_new (GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_add_css_class (card, "card");
  GtkWidget *title = gtk_label_new ("Last sync");
  gtk_widget_add_css_class (title, "heading");
  GtkWidget *text = gtk_label_new ("12 saves and 3 states are up to date.");
  gtk_widget_add_css_class (text, "dim-label");
  for (GtkWidget *label : { title, text })
    {
      gtk_label_set_xalign (GTK_LABEL (label), 0);
      gtk_widget_set_margin_start (label, 12);
      gtk_widget_set_margin_end (label, 12);
    }
  // Only the outer edges get a vertical margin: 12 above the title and 12 below the text. Between
  // the two labels the card's own spacing of 6 applies.
  gtk_widget_set_margin_top (title, 12);
  gtk_widget_set_margin_bottom (text, 12);
  gtk_box_append (GTK_BOX (card), title);
  gtk_box_append (GTK_BOX (card), text);
  gtk_box_append (GTK_BOX (content), card);

  GtkWidget *progress = gtk_progress_bar_new ();
  gtk_progress_bar_set_fraction (GTK_PROGRESS_BAR (progress), 0.6);
  gtk_box_append (GTK_BOX (content), progress);

  adw_toolbar_view_set_content (ADW_TOOLBAR_VIEW (view), content);
  adw_window_set_content (ADW_WINDOW (window), view);
  return window;
}

TEST (Screenshots, SampleWindowUnderEveryTheme)
{
  OXLI_TEST_REQUIRE_DISPLAY ();

  /* Still pictures: no blinking cursor, no transition caught halfway. */
  g_object_set (gtk_settings_get_default (), "gtk-enable-animations", FALSE, "gtk-cursor-blink",
                FALSE, nullptr);
  // The sample is not shown through the application, so the stylesheet has to be added by hand.
  // The display keeps its own reference to the provider, so it stays in force until it is removed
  // at the end of the test.
  g_autoptr (GtkCssProvider) program_style = gtk_css_provider_new ();
  gtk_css_provider_load_from_resource (program_style, RESOURCE_BASE_PATH "/style.css");
  gtk_style_context_add_provider_for_display (gdk_display_get_default (),
                                              GTK_STYLE_PROVIDER (program_style),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  g_autoptr (GSettings) settings = g_settings_new (APP_ID);
  g_autoptr (OxliThemeManager) manager = oxli_theme_manager_new (settings);
  GtkWidget *window = sample_window ();
  gtk_window_present (GTK_WINDOW (window));
  /* The first entry takes the focus and selects its text on showing; the
   * pictures are of the window at rest. */
  ASSERT_TRUE (oxli_test_wait_until_drawn (window));
  // The focus widget inside an entry is its inner text widget, not the GtkEntry, so the test is
  // for the editable interface. The check also copes with no focus at all. An empty region from 0
  // to 0 drops the selection.
  if (GtkWidget *focus = gtk_window_get_focus (GTK_WINDOW (window)); GTK_IS_EDITABLE (focus))
    gtk_editable_select_region (GTK_EDITABLE (focus), 0, 0);
  gtk_window_set_focus (GTK_WINDOW (window), nullptr);

  struct Picture
  {
    // The strings are copies, because the theme objects whose ids they hold are released at the
    // end of each pass of the loop below.
    std::string theme;
    std::string name;
    AdwColorScheme desktop; /* what the desktop asks for under "system" */
  };
  std::vector<Picture> pictures = {
    { "system", "system-light", ADW_COLOR_SCHEME_FORCE_LIGHT },
    { "system", "system-dark", ADW_COLOR_SCHEME_FORCE_DARK },
  };
  GListModel *themes = oxli_theme_manager_get_themes (manager);
  for (guint i = 0; i < g_list_model_get_n_items (themes); i++)
    {
      // The list model hands out a new reference for each item, which the autoptr drops.
      g_autoptr (OxliTheme) theme = OXLI_THEME (g_list_model_get_item (themes, i));
      pictures.push_back (
          { oxli_theme_get_id (theme), oxli_theme_get_id (theme), ADW_COLOR_SCHEME_DEFAULT });
    }
  // The count covers everything the manager lists, so a new built-in theme, or a user theme in the
  // test's home, fails here until the number is changed.
  ASSERT_EQ (pictures.size (), 7u) << "two system pictures and the five built-in themes";

  for (const auto &picture : pictures)
    {
      SCOPED_TRACE (picture.name);
      oxli_theme_manager_set_active (manager, picture.theme.c_str ());
      // The default scheme stands for "leave it as the theme set it". A forced scheme has to come
      // after the theme is made active, so that it is the last one set.
      if (picture.desktop != ADW_COLOR_SCHEME_DEFAULT)
        adw_style_manager_set_color_scheme (adw_style_manager_get_default (), picture.desktop);
      // An EXPECT rather than an ASSERT: a picture that fails does not keep the remaining themes
      // from being tried.
      EXPECT_NE (oxli_test_screenshot (window, "themes", picture.name.c_str ()), "");
    }

  gtk_window_destroy (GTK_WINDOW (window));
  gtk_style_context_remove_provider_for_display (gdk_display_get_default (),
                                                 GTK_STYLE_PROVIDER (program_style));
}

} // namespace
