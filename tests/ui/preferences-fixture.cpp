/*
 * Runs the real application for the preferences tests, signs its session in, opens the dialog
 * through the application's action and finds widgets by the text on them. A test passes a body to
 * the runner, and the other helpers are called from inside it, while the application and its
 * window exist. The finders share one search by type and return borrowed widgets or null. Sign-in
 * and opening block by turning the main loop until the result is there or the time is up.
 */
#include "config.h"

#include "preferences-fixture.h"

#include <gtest/gtest.h>

#include "oxli-test-desktop.h"
#include "oxli-test-widgets.h"
#include "oxli-test.h"

void
prefs_run_application (const std::function<void (OxliApplication *)> &body)
{
  oxli_test_run_app (nullptr, [&] (OxliApplication *app) {
    /* Dialogs appear at once, not halfway through their animation. */
    g_object_set (gtk_settings_get_default (), "gtk-enable-animations", FALSE, nullptr);
    body (app);
    /* Nothing of the test's may outlive its run. */
    GtkWindow *window = gtk_application_get_active_window (GTK_APPLICATION (app));
    // The body may have closed the window or left another kind active, and only an application
    // window can be asked for its dialog.
    if (window != nullptr && ADW_IS_APPLICATION_WINDOW (window))
      {
        AdwDialog *dialog
            = adw_application_window_get_visible_dialog (ADW_APPLICATION_WINDOW (window));
        // A forced close does not ask the dialog whether it may close, so one that would hold
        // itself open goes too.
        if (dialog != nullptr)
          adw_dialog_force_close (dialog);
      }
  });
}

bool
prefs_sign_in (OxliApplication *app, const std::string &url, const char *token,
               const char *device_id)
{
  OxliSession *session = oxli_application_get_session (app);
  g_autoptr (GAsyncResult) result = nullptr;
  oxli_session_sign_in_async (session, url.c_str (), token, device_id, nullptr,
                              oxli_test_keep_result, &result);
  // Running out of time gives false without a recorded failure, so the caller has to check the
  // return value.
  if (!oxli_test_run_until ([&] { return result != nullptr; }, 30000))
    return false;
  g_autoptr (GError) error = nullptr;
  bool ok = oxli_session_sign_in_finish (session, result, &error);
  // The message is read only when the expectation fails; after a success the error is null.
  EXPECT_TRUE (ok) << error->message;
  return ok;
}

AdwPreferencesDialog *
prefs_open (OxliApplication *app)
{
  g_action_group_activate_action (G_ACTION_GROUP (app), "preferences", nullptr);
  GtkWindow *window = gtk_application_get_active_window (GTK_APPLICATION (app));
  AdwDialog *dialog = nullptr;
  bool shown = oxli_test_run_until ([&] {
    dialog = adw_application_window_get_visible_dialog (ADW_APPLICATION_WINDOW (window));
    // A dialog can be the visible one before it is mapped. Waiting for both means it is on the
    // screen when the test starts to use it.
    return dialog != nullptr && gtk_widget_get_mapped (GTK_WIDGET (dialog));
  });
  EXPECT_TRUE (shown) << "the preferences never showed";
  EXPECT_TRUE (dialog == nullptr || ADW_IS_PREFERENCES_DIALOG (dialog));
  return shown ? ADW_PREFERENCES_DIALOG (dialog) : nullptr;
}

// The check accepts derived types as well: asking for preferences rows also finds action, switch
// and combo rows.
std::vector<GtkWidget *>
prefs_find_all (GtkWidget *widget, GType type)
{
  return oxli_test_find_widgets (
      widget, [type] (GtkWidget *w) { return G_TYPE_CHECK_INSTANCE_TYPE (w, type); });
}

// The whole title has to match, case included; of several equal ones the first found is returned.
GtkWidget *
prefs_find_row (GtkWidget *widget, const std::string &title)
{
  for (GtkWidget *row : prefs_find_all (widget, ADW_TYPE_PREFERENCES_ROW))
    if (title == adw_preferences_row_get_title (ADW_PREFERENCES_ROW (row)))
      return row;
  return nullptr;
}

AdwPreferencesGroup *
prefs_find_group (GtkWidget *widget, const std::string &title)
{
  for (GtkWidget *group : prefs_find_all (widget, ADW_TYPE_PREFERENCES_GROUP))
    if (title == adw_preferences_group_get_title (ADW_PREFERENCES_GROUP (group)))
      return ADW_PREFERENCES_GROUP (group);
  return nullptr;
}

GtkWidget *
prefs_find_button (GtkWidget *widget, const std::string &text)
{
  // A menu button is not a GtkButton, so no single button type covers both; all widgets are
  // fetched and sorted out here.
  for (GtkWidget *button : prefs_find_all (widget, GTK_TYPE_WIDGET))
    {
      if (!GTK_IS_BUTTON (button) && !GTK_IS_MENU_BUTTON (button))
        continue;
      // A menu button can match by its tooltip only. A button with just an icon has no label,
      // hence the null checks below.
      const char *label
          = GTK_IS_BUTTON (button) ? gtk_button_get_label (GTK_BUTTON (button)) : nullptr;
      const char *tooltip = gtk_widget_get_tooltip_text (button);
      if ((label != nullptr && text == label) || (tooltip != nullptr && text == tooltip))
        return button;
    }
  return nullptr;
}

std::vector<std::string>
prefs_row_titles (AdwPreferencesGroup *group)
{
  std::vector<std::string> titles;
  for (GtkWidget *row : prefs_find_all (GTK_WIDGET (group), ADW_TYPE_PREFERENCES_ROW))
    titles.push_back (adw_preferences_row_get_title (ADW_PREFERENCES_ROW (row)));
  return titles;
}

// Walks the tree depth first and takes hidden labels too, so a text found here need not be on the
// screen. An empty label adds an empty line.
std::string
prefs_text (GtkWidget *widget)
{
  std::string text;
  if (GTK_IS_LABEL (widget))
    text += std::string (gtk_label_get_text (GTK_LABEL (widget))) + "\n";
  for (GtkWidget *child = gtk_widget_get_first_child (widget); child != nullptr;
       child = gtk_widget_get_next_sibling (child))
    text += prefs_text (child);
  return text;
}

// The row must be an action row or derived from one; a missing subtitle reads as an empty string.
std::string
prefs_subtitle (GtkWidget *row)
{
  const char *subtitle = adw_action_row_get_subtitle (ADW_ACTION_ROW (row));
  return subtitle != nullptr ? subtitle : "";
}
