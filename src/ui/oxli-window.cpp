// Runs the main window: a stack whose page follows the session state, with big picture as one more
// page and the intro as an overlay above it all. State changes arrive in update_page(), which
// picks the page and carries out a big-picture wish that had to wait for the library. While an
// intro plays, a timer asks check_intro_ready() whether to keep holding it, and clicks, keys and
// controller actions only ask to skip it. The question about controller buttons waits until the
// intro is gone.
#define G_LOG_DOMAIN "oxli-window"

#include "config.h"

#include <glib/gi18n.h>

#include "oxli-big-picture.h"
#include "oxli-conflict-dialog.h"
#include "oxli-gamepad.h"
#include "oxli-intro.h"
#include "oxli-library-view.h"
#include "oxli-login-view.h"
#include "oxli-session.h"
#include "oxli-window.h"

namespace
{

constexpr guint toast_seconds = 4;
/* Dialogs that might be open over the window when big picture takes over;
 * more than a few never stack. */
constexpr int max_stacked_dialogs = 8;
// How often check_intro_ready() runs again while it still wants the intro held.
constexpr guint intro_check_ms = 100;
/* However slow the session, the intro never holds the window longer. */
constexpr gint64 intro_hold_max_us = 20 * G_USEC_PER_SEC;
/* A preview shows its waiting screen this long before leaving. */
constexpr gint64 preview_wait_us = 4 * G_USEC_PER_SEC;

} // namespace

// The session and settings are filled in by oxli_window_new() after construction, so code that
// runs from oxli_window_init() cannot use them yet.
struct _OxliWindow
{
  AdwApplicationWindow parent_instance;

  /* Template children */
  AdwToastOverlay *toast_overlay;
  // Pages are chosen by name: "login", "connecting" and "library", plus "big-picture", which is
  // added the first time it is needed.
  GtkStack *stack;
  OxliLoginView *login_view;
  OxliLibraryView *library_view;

  /* Owned */
  OxliSession *session;
  GSettings *settings;

  /* Borrowed: the stack owns it */
  GtkWidget *big_picture;
  /* Borrowed: the overlay (or the window) owns them */
  GtkWidget *intro;
  // Sits on the window rather than on the intro, so it has to be removed separately when the intro
  // ends.
  GtkEventController *intro_keys;
  // Made for the first intro and kept as the window's content afterwards, so later previews reuse
  // it.
  GtkWidget *intro_overlay;
  /* Weak: the binding question while it is shown */
  GtkWidget *controls_question;

  /* Intro */
  guint intro_wait_id;
  // Monotonic time in microseconds, from which the 20 second limit is counted.
  gint64 intro_started;
  gboolean intro_preview;
  // Monotonic time at which a preview was first seen on its waiting screen; 0 until then.
  gint64 preview_waiting;

  /* State */
  gboolean in_big_picture;
  // Big picture was asked for while the library could not be shown; update_page() enters it once
  // it can.
  gboolean want_big_picture;
  // Whether the window was already fullscreen before big picture, so that leaving restores what
  // was there.
  gboolean was_fullscreen;
};

G_DEFINE_FINAL_TYPE (OxliWindow, oxli_window, ADW_TYPE_APPLICATION_WINDOW)

static gboolean
session_can_show_library (OxliWindow *self)
{
  OxliSessionState state = oxli_session_get_state (self->session);
  return state == OXLI_SESSION_SIGNED_IN || state == OXLI_SESSION_OFFLINE;
}

// Runs on each change of the session state and once from oxli_window_new(), because the notify
// signal does not report the state the session already had.
static void
update_page (OxliWindow *self)
{
  if (self->in_big_picture)
    {
      // Going between signed in and offline leaves big picture untouched. Any other state leaves
      // it first, and the switch below then picks the final page.
      if (session_can_show_library (self))
        return;
      oxli_window_set_big_picture (self, FALSE);
    }

  switch (oxli_session_get_state (self->session))
    {
    case OXLI_SESSION_SIGNED_OUT:
      // The session's error goes to the login view before its page is shown.
      oxli_login_view_reset (self->login_view, oxli_session_get_error (self->session));
      gtk_stack_set_visible_child_name (self->stack, "login");
      break;
    case OXLI_SESSION_CONNECTING:
      gtk_stack_set_visible_child_name (self->stack, "connecting");
      break;
    case OXLI_SESSION_SIGNED_IN:
    case OXLI_SESSION_OFFLINE:
      gtk_stack_set_visible_child_name (self->stack, "library");
      if (self->want_big_picture)
        oxli_window_set_big_picture (self, TRUE);
      break;
    }
}

static void
on_breakpoint_apply (OxliWindow *self)
{
  oxli_library_view_set_narrow (self->library_view, TRUE);
}

static void
on_breakpoint_unapply (OxliWindow *self)
{
  oxli_library_view_set_narrow (self->library_view, FALSE);
}

/* Closes what is open over the window with each dialog's own close answer,
 * so nothing waits under the big picture where a controller cannot reach
 * it. */
static void
close_dialogs (OxliWindow *self)
{
  // Only compared and never dereferenced, since the dialog it points to may be gone after closing.
  AdwDialog *last = nullptr;
  for (int i = 0; i < max_stacked_dialogs; i++)
    {
      AdwDialog *dialog = adw_application_window_get_visible_dialog (ADW_APPLICATION_WINDOW (self));
      // Seeing the same dialog twice means that closing did not take it away, so the loop ends
      // instead of trying it again.
      if (dialog == nullptr || dialog == last)
        break;
      // A dialog that may not be closed right now refuses the polite request and is then closed by
      // force.
      if (!adw_dialog_close (dialog))
        adw_dialog_force_close (dialog);
      last = dialog;
    }
}

/* The binding question */

static void
on_controls_answer (AdwAlertDialog *dialog, const char *response, gpointer user_data)
{
  // The "later" response matches neither branch, so closing the dialog resolves nothing.
  OxliSession *session = OXLI_SESSION (user_data);
  if (g_strcmp0 (response, "local") == 0)
    oxli_session_resolve_controls (session, TRUE);
  else if (g_strcmp0 (response, "server") == 0)
    oxli_session_resolve_controls (session, FALSE);
}

// Takes over the session reference passed as data and drops it on return.
static void
keep_local_controls (gpointer data)
{
  g_autoptr (OxliSession) session = OXLI_SESSION (data);
  oxli_session_resolve_controls (session, TRUE);
}

static void
use_server_controls (gpointer data)
{
  g_autoptr (OxliSession) session = OXLI_SESSION (data);
  oxli_session_resolve_controls (session, FALSE);
}

// Shows the question as a big-picture menu or as an alert dialog, whichever the current mode can
// reach. It is called when the session reports a conflict, when an intro ends and at the end of
// oxli_window_new(), so it must cope with having nothing to ask.
static void
ask_about_controls (OxliWindow *self)
{
  /* Asked once the intro has finished, and never twice at a time. */
  if (self->intro != nullptr || self->controls_question != nullptr
      || !oxli_session_get_controls_conflict (self->session))
    return;

  const char *title = _ ("Which Controller Buttons?");
  const char *body = _ ("They changed on this computer and on another one. The ones you don’t "
                        "pick are kept as a backup.");

  if (self->in_big_picture)
    {
      GtkWidget *menu = oxli_big_picture_menu_new (title, body);
      oxli_big_picture_menu_add (menu, _ ("Keep This Computer’s"), "computer-symbolic", FALSE,
                                 keep_local_controls, g_object_ref (self->session), g_object_unref);
      oxli_big_picture_menu_add (menu, _ ("Use the Server’s"), "network-server-symbolic", FALSE,
                                 use_server_controls, g_object_ref (self->session), g_object_unref);
      oxli_big_picture_menu_add (menu, _ ("Ask Me Later"), "go-previous-symbolic", FALSE, nullptr,
                                 nullptr, nullptr);
      // The weak pointer turns NULL by itself when the menu is destroyed, which lets a later
      // conflict be asked about again.
      g_set_weak_pointer (&self->controls_question, menu);
      oxli_big_picture_present_modal (OXLI_BIG_PICTURE (self->big_picture), menu);
      return;
    }

  AdwDialog *dialog = adw_alert_dialog_new (title, body);
  adw_alert_dialog_add_responses (ADW_ALERT_DIALOG (dialog), "later", _ ("Ask Me _Later"), "server",
                                  _ ("Use the _Server’s"), "local", _ ("_Keep This Computer’s"),
                                  nullptr);
  adw_alert_dialog_set_close_response (ADW_ALERT_DIALOG (dialog), "later");
  // The handler holds its own session reference, released with the closure, so an answer does not
  // depend on the window still having its session. The cast goes through a plain function type
  // because GClosureNotify takes two arguments and g_object_unref() one.
  g_signal_connect_data (dialog, "response", G_CALLBACK (on_controls_answer),
                         g_object_ref (self->session),
                         (GClosureNotify)(void (*) (void))g_object_unref, G_CONNECT_DEFAULT);
  g_set_weak_pointer (&self->controls_question, GTK_WIDGET (dialog));
  adw_dialog_present (dialog, GTK_WIDGET (self));
}

/* The intro */

static void
skip_intro (OxliWindow *self)
{
  if (self->intro == nullptr)
    return;
  OxliIntro *intro = OXLI_INTRO (self->intro);
  // A preview on its waiting screen has nothing real to wait for, so its hold is released before
  // the skip. At a real start the hold stays as check_intro_ready() set it.
  if (self->intro_preview && oxli_intro_get_waiting (intro))
    oxli_intro_set_holding (intro, FALSE, nullptr);
  oxli_intro_skip (intro);
}

/* Whether the intro keeps holding at its waiting screen, and with which
 * line. */
static gboolean
check_intro_ready (OxliWindow *self)
{
  // Serves both as a direct call and as the timer's callback. Its result tells whether to go on
  // polling, and the id is zeroed whenever polling ends so that nobody later removes a source that
  // is already gone.
  if (self->intro == nullptr)
    {
      self->intro_wait_id = 0;
      return G_SOURCE_REMOVE;
    }
  OxliIntro *intro = OXLI_INTRO (self->intro);
  gint64 now = g_get_monotonic_time ();
  // This limits the holds at a real start: 19 seconds in, a slow connection still holds the intro,
  // but at 21 seconds the hold is dropped although the session is still connecting.
  gboolean in_time = now - self->intro_started <= intro_hold_max_us;
  gboolean hold = FALSE;
  const char *status = nullptr;

  if (self->intro_preview)
    {
      status = _ ("Loading your library");
      // The four seconds start when the waiting screen is first seen, not when the preview starts,
      // so a long intro does not use them up.
      if (self->preview_waiting == 0 && oxli_intro_get_waiting (intro))
        self->preview_waiting = now;
      hold = self->preview_waiting == 0 || now - self->preview_waiting <= preview_wait_us;
    }
  else
    switch (oxli_session_get_state (self->session))
      {
      case OXLI_SESSION_CONNECTING:
        status = _ ("Connecting to your server");
        hold = in_time;
        break;
      case OXLI_SESSION_SIGNED_IN:
        // Signed in is not enough: the library must have been loaded and no load may still be
        // running.
        if (!oxli_session_get_library_loaded (self->session)
            || oxli_session_get_loading (self->session))
          {
            status = _ ("Loading your library");
            hold = in_time;
          }
        else if (!self->in_big_picture && !self->want_big_picture)
          status = _ ("Loading your library");
        else
          {
            status = _ ("Getting your games ready");
            // While big picture is wanted but not yet entered this stays FALSE, so the intro
            // covers the switch as well.
            gboolean ready = self->in_big_picture && self->big_picture != nullptr
                             && oxli_big_picture_is_ready (OXLI_BIG_PICTURE (self->big_picture));
            hold = !ready && in_time;
          }
        break;
      // Nothing is being loaded in these states, so the hold ends at once and without a status
      // line.
      case OXLI_SESSION_SIGNED_OUT:
      case OXLI_SESSION_OFFLINE:
        break;
      }

  oxli_intro_set_holding (intro, hold, status);
  if (hold)
    return G_SOURCE_CONTINUE;
  self->intro_wait_id = 0;
  return G_SOURCE_REMOVE;
}

static void
on_intro_finished (OxliWindow *self)
{
  // A second "finished", or one that arrives after dispose has cleared the pointer, is ignored.
  if (self->intro == nullptr)
    return;
  gtk_overlay_remove_overlay (GTK_OVERLAY (self->intro_overlay), self->intro);
  // Must be cleared before ask_about_controls() below, which returns early as long as an intro is
  // set.
  self->intro = nullptr;
  g_clear_handle_id (&self->intro_wait_id, g_source_remove);
  if (self->intro_keys != nullptr)
    gtk_widget_remove_controller (GTK_WIDGET (self), self->intro_keys);
  self->intro_keys = nullptr;
  ask_about_controls (self);
}

static void
on_intro_click (GtkGestureClick *gesture, int n_press, double x, double y, gpointer user_data)
{
  (void)gesture;
  (void)n_press;
  (void)x;
  (void)y;
  g_debug ("Intro: a click asks to skip");
  skip_intro (OXLI_WINDOW (user_data));
}

static gboolean
on_intro_key (GtkEventControllerKey *controller, guint keyval, guint keycode, GdkModifierType state,
              gpointer user_data)
{
  (void)controller;
  (void)keyval;
  (void)keycode;
  (void)state;
  g_debug ("Intro: a key asks to skip");
  skip_intro (OXLI_WINDOW (user_data));
  /* No key reaches the pages under the intro. */
  return TRUE;
}

// Returns a new reference that the caller must release, or NULL when the setting is empty.
static GFile *
chosen_file (GSettings *settings, const char *key)
{
  g_autofree char *path = g_settings_get_string (settings, key);
  return path[0] != '\0' ? g_file_new_for_path (path) : nullptr;
}

// Starts the intro at window creation or as a preview from the action. A call while one is already
// running does nothing.
static void
play_intro (OxliWindow *self, gboolean preview)
{
  g_autoptr (GFile) intro_file = chosen_file (self->settings, "intro-file");
  g_autoptr (GFile) loading_file = chosen_file (self->settings, "loading-file");
  if (self->intro != nullptr)
    return;

  if (self->intro_overlay == nullptr)
    {
      // Setting the new content makes the window let go of the old one. The extra reference keeps
      // that widget alive until the overlay has taken it as its child.
      g_autoptr (GtkWidget) content = GTK_WIDGET (
          g_object_ref (adw_application_window_get_content (ADW_APPLICATION_WINDOW (self))));
      self->intro_overlay = gtk_overlay_new ();
      adw_application_window_set_content (ADW_APPLICATION_WINDOW (self), self->intro_overlay);
      gtk_overlay_set_child (GTK_OVERLAY (self->intro_overlay), content);
    }

  self->intro = oxli_intro_new ();
  // Focus stays with the page below; keys are caught by the controller on the window instead.
  gtk_widget_set_can_focus (self->intro, FALSE);
  oxli_intro_set_files (OXLI_INTRO (self->intro), intro_file, loading_file,
                        g_settings_get_boolean (self->settings, "intro-sound"));

  GtkGesture *click = gtk_gesture_click_new ();
  g_signal_connect_object (click, "pressed", G_CALLBACK (on_intro_click), self, G_CONNECT_DEFAULT);
  gtk_widget_add_controller (self->intro, GTK_EVENT_CONTROLLER (click));
  g_signal_connect_object (self->intro, "finished", G_CALLBACK (on_intro_finished), self,
                           G_CONNECT_SWAPPED);
  // Playing starts only once the intro is really on screen. The signal passes the widget as first
  // argument, so the play function can be connected directly.
  g_signal_connect (self->intro, "map", G_CALLBACK (oxli_intro_play), nullptr);
  self->intro_keys = gtk_event_controller_key_new ();
  // In the capture phase the window sees a key before the focused widget does, which lets
  // on_intro_key() swallow it.
  gtk_event_controller_set_propagation_phase (self->intro_keys, GTK_PHASE_CAPTURE);
  g_signal_connect_object (self->intro_keys, "key-pressed", G_CALLBACK (on_intro_key), self,
                           G_CONNECT_DEFAULT);
  gtk_widget_add_controller (GTK_WIDGET (self), self->intro_keys);

  self->intro_preview = preview;
  self->preview_waiting = 0;
  // The start time and both preview fields must be set before the first check below, since that
  // check reads them.
  self->intro_started = g_get_monotonic_time ();
  // The first check is made directly, so the hold and status are in place before the overlay shows
  // the intro. The timer is only started if there is something to wait for.
  if (check_intro_ready (self))
    self->intro_wait_id = g_timeout_add (intro_check_ms, G_SOURCE_FUNC (check_intro_ready), self);

  // Added last, because this can map the intro and so start it; by now its files, handlers and
  // hold are set.
  gtk_overlay_add_overlay (GTK_OVERLAY (self->intro_overlay), self->intro);
}

/* Session news */

static void
on_sync_failed (OxliWindow *self, const char *message)
{
  // A failure is only announced while the window is the active one.
  if (gtk_window_is_active (GTK_WINDOW (self)))
    oxli_window_toast (self, message);
}

static void
on_game_exited (OxliWindow *self, OxliRom *rom, int status)
{
  (void)status;
  const char *name = oxli_rom_get_name (rom);
  // The text promises a sync only if "auto-sync" is on; this handler does not start one itself.
  g_autofree char *text
      = g_settings_get_boolean (self->settings, "auto-sync")
            ? g_strdup_printf (_ ("Finished playing %s. Syncing your save…"), name)
            : g_strdup_printf (_ ("Finished playing %s."), name);
  if (self->in_big_picture)
    {
      // Brings the window back to the front after the game, so that the controller acts on big
      // picture again.
      gtk_window_present (GTK_WINDOW (self));
      oxli_big_picture_toast (OXLI_BIG_PICTURE (self->big_picture), text);
    }
  else
    oxli_window_toast (self, text);
}

static void
on_gamepad_navigate (OxliWindow *self, guint action)
{
  // Comes before the other checks, so whichever action arrives during an intro is used up by the
  // skip and cannot also open big picture.
  if (self->intro != nullptr)
    {
      g_debug ("Intro: controller action %u asks to skip", action);
      skip_intro (self);
      return;
    }
  // Big picture was given the gamepad itself, so the window stays out of the way there. It also
  // ignores input while another window is active.
  if (self->in_big_picture || !gtk_window_is_active (GTK_WINDOW (self)))
    return;
  if (action != OXLI_NAV_MENU && action != OXLI_NAV_GUIDE)
    return;
  if (g_settings_get_boolean (self->settings, "controller-opens-big-picture"))
    oxli_window_set_big_picture (self, TRUE);
}

/* Actions */

static void
preview_intro_activated (GtkWidget *widget, const char *action_name, GVariant *parameter)
{
  play_intro (OXLI_WINDOW (widget), TRUE);
}

static void
search_activated (GtkWidget *widget, const char *action_name, GVariant *parameter)
{
  OxliWindow *self = OXLI_WINDOW (widget);
  // Does nothing on the login, connecting and big-picture pages, where there is no library view to
  // search.
  if (g_strcmp0 (gtk_stack_get_visible_child_name (self->stack), "library") == 0)
    oxli_library_view_start_search (self->library_view);
}

static void
show_conflicts_activated (GtkWidget *widget, const char *action_name, GVariant *parameter)
{
  OxliWindow *self = OXLI_WINDOW (widget);
  OxliSyncReport *report = oxli_session_get_last_report (self->session);
  if (report == nullptr || report->conflicts == nullptr || report->conflicts->len == 0)
    {
      oxli_window_toast (self, _ ("All saves are in sync"));
      return;
    }
  /* A dialog under the big picture could not be reached with a controller. */
  if (self->in_big_picture)
    {
      oxli_big_picture_toast (OXLI_BIG_PICTURE (self->big_picture),
                              _ ("Some saves differ. Leave Big Picture to choose which to keep."));
      return;
    }
  adw_dialog_present (ADW_DIALOG (oxli_conflict_dialog_new (self->session, 0)), GTK_WIDGET (self));
}

static void
big_picture_toggle_activated (GtkWidget *widget, const char *action_name, GVariant *parameter)
{
  OxliWindow *self = OXLI_WINDOW (widget);
  oxli_window_set_big_picture (self, !self->in_big_picture);
}

static void
big_picture_exit_activated (GtkWidget *widget, const char *action_name, GVariant *parameter)
{
  // Unlike the toggle, this can be activated at any time without ever entering big picture.
  oxli_window_set_big_picture (OXLI_WINDOW (widget), FALSE);
}

/* Public */

OxliWindow *
oxli_window_new (OxliApplication *application)
{
  // The template is built during this call, so the child views exist before they are given the
  // session below.
  OxliWindow *self
      = OXLI_WINDOW (g_object_new (OXLI_TYPE_WINDOW, "application", application, nullptr));
  self->session = OXLI_SESSION (g_object_ref (oxli_application_get_session (application)));
  self->settings = G_SETTINGS (g_object_ref (oxli_session_get_settings (self->session)));

  // These bindings work both ways: the stored size is applied now, and later changes by the user
  // are written back.
  g_settings_bind (self->settings, "window-width", self, "default-width", G_SETTINGS_BIND_DEFAULT);
  g_settings_bind (self->settings, "window-height", self, "default-height",
                   G_SETTINGS_BIND_DEFAULT);
  g_settings_bind (self->settings, "window-maximized", self, "maximized", G_SETTINGS_BIND_DEFAULT);

  oxli_login_view_set_session (self->login_view, self->session);
  oxli_library_view_set_session (self->library_view, self->session);

  // Handlers connected this way go away with the window, so a session that outlives it does not
  // call into freed memory.
  g_signal_connect_object (self->session, "notify::state", G_CALLBACK (update_page), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (self->session, "sync-failed", G_CALLBACK (on_sync_failed), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (self->session, "game-exited", G_CALLBACK (on_game_exited), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (self->session, "controls-conflict", G_CALLBACK (ask_about_controls),
                           self, G_CONNECT_SWAPPED);
  OxliGamepad *gamepad = oxli_application_get_gamepad (application);
  if (gamepad != nullptr)
    g_signal_connect_object (gamepad, "navigate", G_CALLBACK (on_gamepad_navigate), self,
                             G_CONNECT_SWAPPED);

  // Set before update_page(), which enters big picture right away if the library can already be
  // shown and otherwise keeps the wish for a later state change.
  self->want_big_picture = g_settings_get_boolean (self->settings, "big-picture-on-start");
  update_page (self);

  // The setting is checked first; after that the mere presence of OXLI_NO_INTRO, whatever its
  // value, prevents the intro.
  if (!g_settings_get_boolean (self->settings, "intro-on-start"))
    g_debug ("No intro: Play the Intro is off");
  else if (g_getenv ("OXLI_NO_INTRO") == nullptr)
    play_intro (self, FALSE);

  // Catches a conflict found before the signal was connected. If an intro is playing this returns
  // early, and on_intro_finished() asks instead.
  ask_about_controls (self);
  return self;
}

void
oxli_window_set_big_picture (OxliWindow *self, gboolean big_picture)
{
  g_return_if_fail (OXLI_IS_WINDOW (self));

  if (big_picture)
    {
      // Without a library the request is only remembered. For example, asking while connecting
      // sets the wish, and update_page() calls back here with TRUE once signed in.
      if (!session_can_show_library (self))
        {
          self->want_big_picture = TRUE;
          return;
        }
      self->want_big_picture = FALSE;
      // Returning here also protects was_fullscreen: a second entry would read the fullscreen
      // state that big picture itself had set.
      if (self->in_big_picture)
        return;
      self->in_big_picture = TRUE;
      // Built on first use and then kept in the stack, so entering again shows the same widget.
      if (self->big_picture == nullptr)
        {
          GtkApplication *app = gtk_window_get_application (GTK_WINDOW (self));
          OxliApplication *application = OXLI_APPLICATION (app);
          self->big_picture
              = oxli_big_picture_new (self->session, oxli_application_get_controls (application),
                                      oxli_application_get_gamepad (application));
          gtk_stack_add_named (self->stack, self->big_picture, "big-picture");
        }
      close_dialogs (self);
      // Has to be read before gtk_window_fullscreen() below, or leaving would always keep the
      // window fullscreen.
      self->was_fullscreen = gtk_window_is_fullscreen (GTK_WINDOW (self));
      gtk_stack_set_visible_child_name (self->stack, "big-picture");
      gtk_widget_add_css_class (GTK_WIDGET (self), "big-picture-mode");
      gtk_window_fullscreen (GTK_WINDOW (self));
      oxli_big_picture_set_active (OXLI_BIG_PICTURE (self->big_picture), TRUE);
      return;
    }

  // Leaving also withdraws a wish that is still waiting, even if big picture was never entered.
  self->want_big_picture = FALSE;
  if (!self->in_big_picture)
    return;
  self->in_big_picture = FALSE;
  oxli_big_picture_set_active (OXLI_BIG_PICTURE (self->big_picture), FALSE);
  gtk_widget_remove_css_class (GTK_WIDGET (self), "big-picture-mode");
  if (!self->was_fullscreen)
    gtk_window_unfullscreen (GTK_WINDOW (self));
  // Good enough for a direct exit; when update_page() is the caller, it sets the page for the
  // exact state right after this.
  gtk_stack_set_visible_child_name (self->stack,
                                    session_can_show_library (self) ? "library" : "login");
}

gboolean
oxli_window_get_big_picture (OxliWindow *self)
{
  g_return_val_if_fail (OXLI_IS_WINDOW (self), FALSE);
  return self->in_big_picture;
}

void
oxli_window_toast (OxliWindow *self, const char *message)
{
  g_return_if_fail (OXLI_IS_WINDOW (self));
  AdwToast *toast = adw_toast_new (message);
  /* Names and server messages are shown as they were sent. */
  adw_toast_set_use_markup (toast, FALSE);
  adw_toast_set_timeout (toast, toast_seconds);
  adw_toast_overlay_add_toast (self->toast_overlay, toast);
}

// The session stays owned by the window; callers that keep it need their own reference.
OxliSession *
oxli_window_get_session (OxliWindow *self)
{
  return self->session;
}

// May run more than once, so each step copes with fields that are already cleared.
static void
oxli_window_dispose (GObject *object)
{
  OxliWindow *self = OXLI_WINDOW (object);
  // The timer holds a bare pointer to the window and must not fire after this.
  g_clear_handle_id (&self->intro_wait_id, g_source_remove);
  self->intro = nullptr;
  g_clear_weak_pointer (&self->controls_question);
  // The handlers are removed while the session is still referenced, so no state change can reach a
  // half-disposed window.
  if (self->session != nullptr)
    g_signal_handlers_disconnect_by_data (self->session, self);
  g_clear_object (&self->session);
  gtk_widget_dispose_template (GTK_WIDGET (self), OXLI_TYPE_WINDOW);
  G_OBJECT_CLASS (oxli_window_parent_class)->dispose (object);
}

static void
oxli_window_finalize (GObject *object)
{
  OxliWindow *self = OXLI_WINDOW (object);
  g_clear_object (&self->settings);
  G_OBJECT_CLASS (oxli_window_parent_class)->finalize (object);
}

static void
oxli_window_class_init (OxliWindowClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS (klass);

  object_class->dispose = oxli_window_dispose;
  object_class->finalize = oxli_window_finalize;

  // The template names these types as text, so they must be registered before it is parsed.
  g_type_ensure (OXLI_TYPE_LOGIN_VIEW);
  g_type_ensure (OXLI_TYPE_LIBRARY_VIEW);

  gtk_widget_class_set_template_from_resource (widget_class, RESOURCE_BASE_PATH "/oxli-window.ui");
  gtk_widget_class_bind_template_child (widget_class, OxliWindow, toast_overlay);
  gtk_widget_class_bind_template_child (widget_class, OxliWindow, stack);
  gtk_widget_class_bind_template_child (widget_class, OxliWindow, login_view);
  gtk_widget_class_bind_template_child (widget_class, OxliWindow, library_view);
  gtk_widget_class_bind_template_callback (widget_class, on_breakpoint_apply);
  gtk_widget_class_bind_template_callback (widget_class, on_breakpoint_unapply);

  gtk_widget_class_install_action (widget_class, "win.preview-intro", nullptr,
                                   preview_intro_activated);
  gtk_widget_class_install_action (widget_class, "win.search", nullptr, search_activated);
  gtk_widget_class_install_action (widget_class, "win.show-conflicts", nullptr,
                                   show_conflicts_activated);
  gtk_widget_class_install_action (widget_class, "win.big-picture", nullptr,
                                   big_picture_toggle_activated);
  gtk_widget_class_install_action (widget_class, "win.big-picture-exit", nullptr,
                                   big_picture_exit_activated);
  gtk_widget_class_add_binding_action (widget_class, GDK_KEY_F11, GdkModifierType (0),
                                       "win.big-picture", nullptr);
}

static void
oxli_window_init (OxliWindow *self)
{
  // The template children declared in the struct are valid from here until dispose releases the
  // template.
  gtk_widget_init_template (GTK_WIDGET (self));
}
