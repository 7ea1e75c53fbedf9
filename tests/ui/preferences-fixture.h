#pragma once

/* What the preferences dialog's tests share: the real application run in
 * this process, its session signed in to a server, and ways to find the
 * dialog's rows the way a user reads them. */

#include <functional>
#include <string>
#include <vector>

#include <adwaita.h>

#include "oxli-application.h"
#include "oxli-session.h"
#include "oxli-test-application.h"

/* Runs a new application (a fresh id each time); @body runs from its main
 * loop with its window up, then the application quits. */
void prefs_run_application (const std::function<void (OxliApplication *)> &body);

/* Signs @app's session in to @url with @token; whether that succeeded. */
bool prefs_sign_in (OxliApplication *app, const std::string &url, const char *token,
                    const char *device_id = nullptr);

/* The application's "preferences" action, run; the dialog it presented,
 * or NULL with a test failure. */
AdwPreferencesDialog *prefs_open (OxliApplication *app);

/* The widgets of @type below @widget, in tree order. */
std::vector<GtkWidget *> prefs_find_all (GtkWidget *widget, GType type);

/* The row titled @title below @widget, or NULL. */
GtkWidget *prefs_find_row (GtkWidget *widget, const std::string &title);

/* The group titled @title below @widget, or NULL. */
AdwPreferencesGroup *prefs_find_group (GtkWidget *widget, const std::string &title);

/* The button below @widget whose label or tooltip is @text, or NULL. */
GtkWidget *prefs_find_button (GtkWidget *widget, const std::string &text);

/* The titles of the rows in @group, in order. */
std::vector<std::string> prefs_row_titles (AdwPreferencesGroup *group);

/* The texts of every label below @widget, one per line. */
std::string prefs_text (GtkWidget *widget);

/* The subtitle of an action row. */
std::string prefs_subtitle (GtkWidget *row);
