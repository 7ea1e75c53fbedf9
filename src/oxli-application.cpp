// Runs the application's lifetime: startup opens the settings, builds the session, themes,
// controls and gamepad around them, and connects the handlers that react to their signals. Those
// handlers keep the process alive with GApplication holds, one for running in the background and
// one per game, which passes to the sync after that game's exit. Each hold is matched by a flag or
// counter here, and the two must change together. Shutdown undoes startup: windows first, then a
// pending save of the controls, the signal handlers, and finally the objects.
#define G_LOG_DOMAIN "oxli-app"

#include "config.h"

#include <glib/gi18n.h>

#include "oxli-application.h"
#include "oxli-application-private.h"
#include "oxli-gamepad.h"
#include "oxli-preferences-dialog.h"
#include "oxli-session.h"
#include "oxli-theme-manager.h"
#include "oxli-window.h"

struct _OxliApplication
{
  AdwApplication parent_instance;

  /* Owned */
  GSettings *settings;
  // Built in startup and cleared in shutdown, like the other owned objects; outside that span
  // these pointers are null.
  OxliSession *session;
  OxliThemeManager *themes;
  OxliControls *controls;
  GFile *controls_file;
  OxliGamepad *gamepad;

  /* State */
  gboolean system_animations;
  // Set only when this code minimized the window for a game, so that a window is brought back for
  // that reason alone.
  gboolean minimized_for_game;
  // Source id of the delayed save, 0 when no save is pending; shutdown relies on this to know
  // whether something is unwritten.
  guint save_controls_id;
  // Guides the gamepad and window handling, which act on the first start and the last stop;
  // game_holds counts the holds instead.
  guint games_running;
  gboolean holding;
  /* Holds taken for running games and for the syncs after their exits, so
   * closing the last window while playing loses neither. */
  guint game_holds;
  // Holds taken over from exited games, released together once no sync is running or the session
  // is no longer signed in.
  guint exit_syncs;
  // Source id of the idle check, 0 when none is queued, which keeps several changes in a row down
  // to one check.
  guint exit_sync_check_id;
};

G_DEFINE_FINAL_TYPE (OxliApplication, oxli_application, ADW_TYPE_APPLICATION)

static GtkWindow *
active_or_new_window (OxliApplication *self)
{
  // Null when the application has no window, for instance while only a hold keeps it running; a
  // new window is made then.
  GtkWindow *window = gtk_application_get_active_window (GTK_APPLICATION (self));
  if (window == nullptr)
    window = GTK_WINDOW (oxli_window_new (self));
  gtk_window_present (window);
  return window;
}

/* Actions */

static void
quit_activated (GSimpleAction *action, GVariant *parameter, gpointer user_data)
{
  OxliApplication *self = OXLI_APPLICATION (user_data);
  if (self->holding)
    {
      // The flag is cleared before the release so that update_hold cannot give the same hold back
      // twice.
      self->holding = FALSE;
      g_application_release (G_APPLICATION (self));
    }
  // This stops the main loop even while holds for running games or exit syncs remain.
  g_application_quit (G_APPLICATION (self));
}

// Reached from the action and from the --big-picture option, which may activate it before a window
// exists.
static void
big_picture_activated (GSimpleAction *action, GVariant *parameter, gpointer user_data)
{
  OxliApplication *self = OXLI_APPLICATION (user_data);
  GtkWindow *window = active_or_new_window (self);
  if (OXLI_IS_WINDOW (window))
    oxli_window_set_big_picture (OXLI_WINDOW (window), TRUE);
}

static void
about_activated (GSimpleAction *action, GVariant *parameter, gpointer user_data)
{
  OxliApplication *self = OXLI_APPLICATION (user_data);
  static const char *developers[] = { "The Oxli Desktop developers", nullptr };
  AdwDialog *about = adw_about_dialog_new ();
  g_object_set (about, "application-name", _ ("Oxli"), "application-icon", APP_ID, "version",
                PACKAGE_VERSION, "developer-name", _ ("The Oxli Desktop developers"),
                "license-type", GTK_LICENSE_GPL_3_0, "website", "https://oxli.app", "issue-url",
                "https://oxli.app/desktop/issues", "developers", developers, "comments",
                _ ("Your game library, saves and controllers, on your desktop and your TV"),
                nullptr);
  // The parent is null when no window is open, which libadwaita accepts for a dialog.
  adw_dialog_present (about,
                      GTK_WIDGET (gtk_application_get_active_window (GTK_APPLICATION (self))));
}

static void
preferences_activated (GSimpleAction *action, GVariant *parameter, gpointer user_data)
{
  OxliApplication *self = OXLI_APPLICATION (user_data);
  GtkWindow *window = active_or_new_window (self);
  /* Built anew each time, so it shows the session as it is now. */
  adw_dialog_present (oxli_preferences_dialog_new (self->session, self->themes),
                      GTK_WIDGET (window));
}

static void
sync_activated (GSimpleAction *action, GVariant *parameter, gpointer user_data)
{
  oxli_session_sync (OXLI_APPLICATION (user_data)->session, 0);
}

static void
show_conflicts_activated (GSimpleAction *action, GVariant *parameter, gpointer user_data)
{
  OxliApplication *self = OXLI_APPLICATION (user_data);
  GtkWindow *window = active_or_new_window (self);
  // The action belongs to the window, not the application, so a window has to exist before it is
  // activated.
  gtk_widget_activate_action (GTK_WIDGET (window), "win.show-conflicts", nullptr);
}

static void
sign_out_activated (GSimpleAction *action, GVariant *parameter, gpointer user_data)
{
  oxli_session_sign_out (OXLI_APPLICATION (user_data)->session);
}

static const GActionEntry app_actions[] = {
  { "quit", quit_activated },         { "big-picture", big_picture_activated },
  { "about", about_activated },       { "preferences", preferences_activated },
  { "sync", sync_activated },         { "show-conflicts", show_conflicts_activated },
  { "sign-out", sign_out_activated },
};

/* Settings */

static GSettings *
open_settings (void)
{
  // Runs inside startup, before anything that needs the settings is built, so a missing schema
  // ends the program with a readable message and status 1.
  OxliSchemaMatch match = OXLI_SCHEMA_MISSING;
  g_autoptr (GSettingsSchema) schema = _oxli_application_find_schema (APP_ID, &match);
  if (schema == nullptr)
    {
      g_autofree char *message = _oxli_application_schema_message (APP_ID, match);
      fputs (message, stderr);
      exit (1);
    }
  // The schema found is passed in directly because g_settings_new would look only in the default
  // source and abort if it were absent there.
  return g_settings_new_full (schema, nullptr, nullptr);
}

// Also runs as the handler for "reduce-motion". It recomputes from the value recorded at startup,
// so turning the setting off restores what the system had chosen.
static void
update_motion (OxliApplication *self)
{
  GtkSettings *gtk_settings = gtk_settings_get_default ();
  if (gtk_settings == nullptr)
    return;
  gboolean reduce = g_settings_get_boolean (self->settings, "reduce-motion");
  // The setting can only take animations away: with them off in the system, the result is FALSE
  // whatever "reduce-motion" says.
  g_object_set (gtk_settings, "gtk-enable-animations", self->system_animations && !reduce, nullptr);
}

/* Background hold */

static void
update_hold (OxliApplication *self)
{
  // Run on every change of the session state or the setting. It compares what is wanted with what
  // is held, so repeated calls neither stack holds nor release one too many.
  gboolean want = g_settings_get_boolean (self->settings, "run-in-background")
                  && oxli_session_get_state (self->session) == OXLI_SESSION_SIGNED_IN;
  if (want && !self->holding)
    {
      g_application_hold (G_APPLICATION (self));
      self->holding = TRUE;
    }
  else if (!want && self->holding)
    {
      self->holding = FALSE;
      g_application_release (G_APPLICATION (self));
    }
}

/* Notifications */

static void
notify (OxliApplication *self, const char *id, const char *title, const char *body)
{
  GtkWindow *window = gtk_application_get_active_window (GTK_APPLICATION (self));
  // A user already looking at the active window gets no desktop notification.
  if (window != nullptr && gtk_window_is_active (window))
    return;
  g_autoptr (GNotification) notification = g_notification_new (title);
  g_notification_set_body (notification, body);
  g_notification_set_default_action (notification, "app.show-conflicts");
  // Sending under an id already in use replaces the earlier notification, so repeated conflicts do
  // not pile up.
  g_application_send_notification (G_APPLICATION (self), id, notification);
}

static void
on_sync_finished (OxliApplication *self, OxliSyncReport *report)
{
  // A missing report or a missing conflict list counts as zero conflicts and stays silent.
  guint n = report != nullptr && report->conflicts != nullptr ? report->conflicts->len : 0;
  if (n == 0)
    return;
  g_autofree char *body = g_strdup_printf (
      ngettext ("%u save differs here and on the server. Choose which to keep.",
                "%u saves differ here and on the server. Choose which to keep.", n),
      n);
  notify (self, "conflicts", _ ("Saves Need Your Decision"), body);
}

static void
on_game_exited (OxliApplication *self, OxliRom *rom, int status)
{
  if (status == 0)
    return;
  /* Only promise a sync when one will run. */
  const char *format = g_settings_get_boolean (self->settings, "auto-sync")
                           ? _ ("%s closed with an error. Your save is being synced anyway.")
                           : _ ("%s closed with an error.");
  g_autofree char *body = g_strdup_printf (format, oxli_rom_get_name (rom));
  notify (self, "game-exited", _ ("Emulator Stopped"), body);
}

static void
release_exit_syncs (OxliApplication *self)
{
  // Gives back one hold per counted exit and leaves the counter at 0, so a second call does
  // nothing. The process may end after this if no window or other hold remains.
  for (; self->exit_syncs > 0; self->exit_syncs--)
    g_application_release (G_APPLICATION (self));
}

static gboolean
check_exit_syncs (gpointer user_data)
{
  OxliApplication *self = OXLI_APPLICATION (user_data);
  // The source is removed on return, so its id is forgotten first; a stale id would block later
  // checks and be removed a second time in shutdown.
  self->exit_sync_check_id = 0;
  /* The sync after an exit may wait in the queue behind another run; it
   * starts as that one answers, so a moment without a run means it is done. */
  if (!oxli_session_get_syncing (self->session)
      || oxli_session_get_state (self->session) != OXLI_SESSION_SIGNED_IN)
    release_exit_syncs (self);
  return G_SOURCE_REMOVE;
}

// Called for changes of both "syncing" and "state", and directly after a game exit, since no
// property need change if no sync starts at all.
static void
on_syncing_changed (OxliApplication *self)
{
  if (self->exit_syncs == 0 || self->exit_sync_check_id != 0)
    return;
  // Low priority lets pending events of higher priority run first, so a queued sync has a chance
  // to start before the check looks for one.
  self->exit_sync_check_id = g_idle_add_full (G_PRIORITY_LOW, check_exit_syncs, self, nullptr);
}

static void
on_game_started (OxliApplication *self, OxliRom *rom)
{
  // One hold per game, taken even when others are running, because each exit gives back or passes
  // on exactly one.
  g_application_hold (G_APPLICATION (self));
  self->game_holds++;

  // The old value is tested: the first game sees 0 and goes on, a second sees 1 and returns, so
  // the gamepad and window are handled once.
  if (self->games_running++ > 0)
    return;
  if (self->gamepad != nullptr)
    oxli_gamepad_set_suspended (self->gamepad, TRUE);
  GtkWindow *window = gtk_application_get_active_window (GTK_APPLICATION (self));
  if (window != nullptr && g_settings_get_boolean (self->settings, "minimize-while-playing"))
    {
      gtk_window_minimize (window);
      self->minimized_for_game = TRUE;
    }
}

static void
on_game_stopped (OxliApplication *self, OxliRom *rom, int status)
{
  if (self->game_holds > 0)
    {
      // On the sync path the hold changes owner without a release. With one game, game_holds goes
      // from 1 to 0 and exit_syncs from 0 to 1, so the process stays held throughout. On the other
      // path it is released at once.
      self->game_holds--;
      /* The game's hold now waits for the sync its exit starts. */
      if (g_settings_get_boolean (self->settings, "auto-sync")
          && oxli_session_get_state (self->session) == OXLI_SESSION_SIGNED_IN)
        {
          self->exit_syncs++;
          // Queues a check right away; if no sync turns out to be running, the hold is still
          // released.
          on_syncing_changed (self);
        }
      else
        g_application_release (G_APPLICATION (self));
    }

  // Guards the unsigned counter: an exit without a matching start would otherwise wrap it around
  // to a huge value.
  if (self->games_running == 0)
    return;
  if (--self->games_running > 0)
    return;
  if (self->gamepad != nullptr)
    oxli_gamepad_set_suspended (self->gamepad, FALSE);
  if (self->minimized_for_game)
    {
      self->minimized_for_game = FALSE;
      // Presenting the window also restores it from the minimized state. If it was closed during
      // play, a new one is opened.
      active_or_new_window (self);
    }
}

/* Controls file */

static void
save_controls (OxliApplication *self)
{
  g_autoptr (GError) error = nullptr;
  if (!oxli_controls_save (self->controls, self->controls_file, &error))
    g_warning ("Could not save controller bindings: %s", error->message);
}

static gboolean
save_controls_timeout (gpointer user_data)
{
  OxliApplication *self = OXLI_APPLICATION (user_data);
  // Marks the save as done before writing, so shutdown does not try to remove a finished source or
  // save again.
  self->save_controls_id = 0;
  save_controls (self);
  return G_SOURCE_REMOVE;
}

static void
on_controls_changed (OxliApplication *self)
{
  // Each change restarts the delay, so a burst is written once: changes at 0, 200 and 400 ms lead
  // to a single write at about 900 ms.
  g_clear_handle_id (&self->save_controls_id, g_source_remove);
  self->save_controls_id = g_timeout_add (500, save_controls_timeout, self);
}

static void
load_controls (OxliApplication *self)
{
  g_autofree char *path
      = g_build_filename (g_get_user_config_dir (), "oxli-desktop", "controls.json", nullptr);
  self->controls = oxli_controls_new ();
  self->controls_file = g_file_new_for_path (path);

  // Recorded before loading, because a load can succeed without a file and the last branch has to
  // tell that case apart.
  gboolean existed = g_file_query_exists (self->controls_file, nullptr);
  g_autoptr (GError) error = nullptr;
  if (!oxli_controls_load (self->controls, self->controls_file, &error))
    {
      g_warning ("Could not read %s, using the default controls: %s", path, error->message);
      // Keeps a copy of the unreadable file before a later save writes over it. An earlier copy is
      // replaced, and a failed copy is ignored so that startup goes on.
      g_autofree char *aside_path = g_strconcat (path, ".unreadable", nullptr);
      g_autoptr (GFile) aside = g_file_new_for_path (aside_path);
      g_file_copy (self->controls_file, aside, G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr,
                   nullptr);
      g_settings_reset (self->settings, "controls-baseline");
    }
  else if (!existed)
    g_settings_reset (self->settings, "controls-baseline");
}

/* Application */

OxliApplication *
oxli_application_new (const char *application_id, GApplicationFlags flags)
{
  return OXLI_APPLICATION (g_object_new (OXLI_TYPE_APPLICATION, "application-id", application_id,
                                         "flags", flags, "resource-base-path", RESOURCE_BASE_PATH,
                                         nullptr));
}

static void
oxli_application_startup (GApplication *app)
{
  OxliApplication *self = OXLI_APPLICATION (app);

  // The parent's startup must come first: it initializes GTK, which the icon, settings and window
  // calls below depend on.
  G_APPLICATION_CLASS (oxli_application_parent_class)->startup (app);

  /* The name belongs to the process; a second application object in it
   * (as in the tests) keeps the first one's. */
  static gsize name_set = 0;
  if (g_once_init_enter (&name_set))
    {
      g_set_application_name (_ ("Oxli"));
      g_once_init_leave (&name_set, 1);
    }
  gtk_window_set_default_icon_name (APP_ID);

  // The last argument becomes user_data in each action handler, which is why they cast it back to
  // the application.
  g_action_map_add_action_entries (G_ACTION_MAP (self), app_actions, G_N_ELEMENTS (app_actions),
                                   self);
  struct
  {
    const char *action;
    const char *accel;
  } const shortcuts[] = {
    { "app.quit", "<primary>q" },
    { "app.preferences", "<primary>comma" },
    { "app.sync", "<primary>r" },
    { "win.search", "<primary>f" },
  };
  for (const auto &shortcut : shortcuts)
    {
      // GTK expects a null-terminated list of accelerators, even for a single one.
      const char *accels[] = { shortcut.accel, nullptr };
      gtk_application_set_accels_for_action (GTK_APPLICATION (self), shortcut.action, accels);
    }

  // The settings come first because the session and the theme manager are both constructed with
  // them.
  self->settings = open_settings ();
  self->session = oxli_session_new (self->settings);
  self->themes = oxli_theme_manager_new (self->settings);

  GtkSettings *gtk_settings = gtk_settings_get_default ();
  // Must be read before update_motion writes the same property. Afterwards it would hold this
  // program's own choice: with "reduce-motion" on, FALSE would be recorded and animations could
  // not come back.
  if (gtk_settings != nullptr)
    g_object_get (gtk_settings, "gtk-enable-animations", &self->system_animations, nullptr);
  update_motion (self);
  // G_CONNECT_SWAPPED passes the application as the first argument, which lets update_motion serve
  // as both a handler and a plain function.
  g_signal_connect_object (self->settings, "changed::reduce-motion", G_CALLBACK (update_motion),
                           self, G_CONNECT_SWAPPED);

  g_signal_connect_object (self->session, "sync-finished", G_CALLBACK (on_sync_finished), self,
                           G_CONNECT_SWAPPED);
  // "game-exited" has two handlers, run in the order they are connected: this one decides on a
  // notification while the window is still minimized, and on_game_stopped brings it back
  // afterwards.
  g_signal_connect_object (self->session, "game-exited", G_CALLBACK (on_game_exited), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (self->session, "game-started", G_CALLBACK (on_game_started), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (self->session, "game-exited", G_CALLBACK (on_game_stopped), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (self->session, "notify::syncing", G_CALLBACK (on_syncing_changed), self,
                           G_CONNECT_SWAPPED);

  load_controls (self);
  // Connected after loading, so filling in the bindings at startup does not schedule a save of
  // what was just read.
  g_signal_connect_object (self->controls, "changed", G_CALLBACK (on_controls_changed), self,
                           G_CONNECT_SWAPPED);
  oxli_session_set_controls (self->session, self->controls);

  self->gamepad = oxli_gamepad_new ();
  oxli_session_set_gamepad (self->session, self->gamepad);

  g_signal_connect_object (self->session, "notify::state", G_CALLBACK (update_hold), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (self->settings, "changed::run-in-background", G_CALLBACK (update_hold),
                           self, G_CONNECT_SWAPPED);
  // Leaving the signed-in state must also end the wait for exit syncs, even if "syncing" does not
  // change.
  g_signal_connect_object (self->session, "notify::state", G_CALLBACK (on_syncing_changed), self,
                           G_CONNECT_SWAPPED);

  // Comes last so that state changes caused by restoring the session already find update_hold and
  // the other handlers connected.
  oxli_session_restore (self->session);
}

static void
oxli_application_activate (GApplication *app)
{
  // Later launches are forwarded to the primary instance and arrive here too, so they present the
  // existing window instead of adding one.
  active_or_new_window (OXLI_APPLICATION (app));
}

static void
oxli_application_shutdown (GApplication *app)
{
  OxliApplication *self = OXLI_APPLICATION (app);

  /* Windows hold the session; they go first so everything below is
   * released for good. */
  GList *windows = g_list_copy (gtk_application_get_windows (GTK_APPLICATION (self)));
  // Walks a copy because destroying a window removes it from the application's own list.
  for (GList *l = windows; l != nullptr; l = l->next)
    gtk_window_destroy (GTK_WINDOW (l->data));
  g_list_free (windows);

  // A pending id means a change from the last half second is unwritten. It is saved now, while the
  // controls and their file still exist.
  if (self->save_controls_id != 0)
    {
      g_clear_handle_id (&self->save_controls_id, g_source_remove);
      save_controls (self);
    }
  // The idle callback holds a bare pointer to this object, so it must not stay queued past
  // shutdown.
  g_clear_handle_id (&self->exit_sync_check_id, g_source_remove);
  /* The session and the settings may outlive this object's fields through
   * work still under way; nothing of theirs may call back here. */
  g_signal_handlers_disconnect_by_data (self->session, self);
  g_signal_handlers_disconnect_by_data (self->settings, self);
  g_signal_handlers_disconnect_by_data (self->controls, self);
  /* Requests still under way hold the session; they end here, cancelled,
   * so that no late answer writes settings once the program is done. */
  g_object_run_dispose (G_OBJECT (self->session));
  g_clear_object (&self->gamepad);
  g_clear_object (&self->session);
  g_clear_object (&self->controls);
  g_clear_object (&self->controls_file);
  g_clear_object (&self->themes);
  g_clear_object (&self->settings);

  G_APPLICATION_CLASS (oxli_application_parent_class)->shutdown (app);
}

// A return of -1 lets GApplication carry on with normal activation, while 0 or more skips it and
// becomes the exit status.
static int
oxli_application_handle_local_options (GApplication *app, GVariantDict *options)
{
  if (!g_variant_dict_contains (options, "big-picture"))
    return -1;

  g_autoptr (GError) error = nullptr;
  // Registering runs startup in a primary instance, so the action and the session exist before the
  // activation below.
  if (!g_application_register (app, nullptr, &error))
    {
      g_printerr ("%s\n", error->message);
      return 1;
    }
  // In the primary instance the opened window keeps the main loop running despite the 0 returned
  // next. In a second instance the action is forwarded to the primary one and this process ends.
  g_action_group_activate_action (G_ACTION_GROUP (app), "big-picture", nullptr);
  return 0;
}

static void
oxli_application_class_init (OxliApplicationClass *klass)
{
  GApplicationClass *app_class = G_APPLICATION_CLASS (klass);

  app_class->startup = oxli_application_startup;
  app_class->activate = oxli_application_activate;
  app_class->shutdown = oxli_application_shutdown;
  app_class->handle_local_options = oxli_application_handle_local_options;
}

static void
oxli_application_init (OxliApplication *self)
{
  const GOptionEntry entries[] = {
    { "big-picture", 'b', G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr,
      N_ ("Open in Big Picture mode, for a TV and controller"), nullptr },
    {},
  };
  // The entry has no storage pointer, so GApplication puts the option into the dictionary that
  // handle_local_options reads.
  g_application_add_main_option_entries (G_APPLICATION (self), entries);
}

// The reference stays with the application, as in the getters below; the result is null before
// startup and after shutdown.
OxliSession *
oxli_application_get_session (OxliApplication *self)
{
  g_return_val_if_fail (OXLI_IS_APPLICATION (self), nullptr);
  return self->session;
}

OxliControls *
oxli_application_get_controls (OxliApplication *self)
{
  g_return_val_if_fail (OXLI_IS_APPLICATION (self), nullptr);
  return self->controls;
}

OxliGamepad *
oxli_application_get_gamepad (OxliApplication *self)
{
  g_return_val_if_fail (OXLI_IS_APPLICATION (self), nullptr);
  return self->gamepad;
}

OxliThemeManager *
oxli_application_get_theme_manager (OxliApplication *self)
{
  return self->themes;
}

gboolean
_oxli_application_get_holding (OxliApplication *self)
{
  return self->holding;
}

// Sums both counters, so the result stays the same when a hold passes from a game to its sync; the
// background hold is not included.
guint
_oxli_application_get_game_holds (OxliApplication *self)
{
  return self->game_holds + self->exit_syncs;
}
