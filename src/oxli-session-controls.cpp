// Syncs the controller bindings with the server after changes settle, on request, or when the user
// settles a conflict. Each way in ends in run_controls, which starts a run or, while
// controls_syncing is set, notes one to follow; on_controls_synced records the outcome and starts
// that one. The "controls-baseline" setting carries the pair of local and server versions from one
// run to the next.
#define G_LOG_DOMAIN "oxli-session"

#include "config.h"

#include "oxli-session-private.h"

#include "oxli-controls-sync.h"

/* When the controller bindings are synced through the server: one run at a
 * time, with at most one more queued behind it. */

namespace
{

/* Whole seconds after the last change of the bindings. */
constexpr guint DEBOUNCE_SECONDS = 3;

// Keeps the session alive until the answer arrives, and the client to tell whether the account is
// still the same by then.
struct ControlsRun
{
  OxliSession *self;
  OxliClient *client;
};

void
controls_run_free (ControlsRun *run)
{
  g_object_unref (run->client);
  g_object_unref (run->self);
  g_free (run);
}

// Only builds the path and creates nothing on disk; the caller owns the file object.
GFile *
backup_dir ()
{
  g_autofree char *path
      = g_build_filename (g_get_user_data_dir (), "oxli-desktop", "backups", "controls", nullptr);
  return g_file_new_for_path (path);
}

// Turns the empty string, which stands for no version in the settings, back into NULL. The result
// is borrowed from the argument.
const char *
or_none (const char *version)
{
  return version != nullptr && *version != '\0' ? version : nullptr;
}

void run_controls (OxliSession *self, OxliControlsSyncChoice choice);

void
on_controls_synced (GObject *source, GAsyncResult *result, gpointer user_data)
{
  auto *run = static_cast<ControlsRun *> (user_data);
  OxliSession *self = run->self;
  g_autoptr (GError) error = nullptr;
  g_autofree char *local = nullptr;
  g_autofree char *server = nullptr;
  OxliControlsSyncResult outcome
      = oxli_controls_sync_finish (OXLI_CLIENT (source), result, &local, &server, &error);
  // Read before the signals below, since a handler may start a new run that overwrites the field.
  auto choice = static_cast<OxliControlsSyncChoice> (self->controls_choice);

  self->controls_syncing = FALSE;
  // Cancellation also drops the queued run and reports nothing.
  if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    {
      self->controls_again = FALSE;
      controls_run_free (run);
      return;
    }

  /* A sign-in meanwhile made these versions another account's. */
  if (run->client == self->client)
    {
      if (outcome != OXLI_CONTROLS_SYNC_FAILED)
        {
          // The setting holds two plain strings and has no NULL, so a missing version is stored as
          // empty.
          g_settings_set (self->settings, "controls-baseline", "(ss)", local ? local : "",
                          server ? server : "");
          gboolean was_conflict = self->controls_conflict;
          self->controls_conflict = outcome == OXLI_CONTROLS_SYNC_CONFLICT;
          // Sent only on entering the conflict; later runs that end in the same conflict stay
          // silent.
          if (self->controls_conflict && !was_conflict)
            g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_CONTROLS_CONFLICT], 0);
        }
      else
        {
          g_message ("Could not sync the controller bindings: %s", error->message);
          /* Automatic runs try again at the next occasion. */
          if (choice != OXLI_CONTROLS_SYNC_ASK)
            g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_SYNC_FAILED], 0,
                           error->message);
        }
    }

  if (self->controls_again)
    {
      self->controls_again = FALSE;
      run_controls (self, static_cast<OxliControlsSyncChoice> (self->controls_next_choice));
    }
  // Comes last, as it may drop the last reference on the session.
  controls_run_free (run);
}

void
run_controls (OxliSession *self, OxliControlsSyncChoice choice)
{
  if (self->client == nullptr || self->controls == nullptr || self->state != OXLI_SESSION_SIGNED_IN
      || !g_settings_get_boolean (self->settings, "sync-controls"))
    return;

  if (self->controls_syncing)
    {
      /* The user's choice waits for its turn; an automatic run never
       * replaces it. */
      if (!self->controls_again || choice != OXLI_CONTROLS_SYNC_ASK)
        self->controls_next_choice = choice;
      self->controls_again = TRUE;
      return;
    }

  /* This run does what the pending one would. */
  g_clear_handle_id (&self->controls_source, g_source_remove);
  g_autofree char *local = nullptr;
  g_autofree char *server = nullptr;
  g_settings_get (self->settings, "controls-baseline", "(ss)", &local, &server);
  self->controls_choice = choice;
  self->controls_syncing = TRUE;

  auto *run = g_new0 (ControlsRun, 1);
  run->self = OXLI_SESSION (g_object_ref (self));
  run->client = OXLI_CLIENT (g_object_ref (self->client));
  g_autoptr (GFile) backups = backup_dir ();
  oxli_controls_sync_async (self->client, self->controls, self->username, or_none (local),
                            or_none (server), choice, backups,
                            g_settings_get_uint (self->settings, "backups-kept"), self->cancellable,
                            on_controls_synced, run);
}

gboolean
on_debounce_done (gpointer user_data)
{
  auto *self = OXLI_SESSION (user_data);
  // Returning G_SOURCE_REMOVE destroys the source, so a leftover id would later be passed to
  // g_source_remove for a source that is gone.
  self->controls_source = 0;
  _oxli_session_sync_controls (self);
  return G_SOURCE_REMOVE;
}

void
on_controls_changed (OxliControls *, const char *, gpointer user_data)
{
  auto *self = OXLI_SESSION (user_data);
  /* Nothing is started for a session that is going away. */
  if (g_cancellable_is_cancelled (self->cancellable))
    return;
  // Each change restarts the wait: changes at seconds 0, 2 and 4 lead to one run at about second
  // 7. The timer holds no reference on the session and must be removed before the session goes.
  g_clear_handle_id (&self->controls_source, g_source_remove);
  self->controls_source = g_timeout_add_seconds (DEBOUNCE_SECONDS, on_debounce_done, self);
}

} // namespace

void
oxli_session_set_controls (OxliSession *self, OxliControls *controls)
{
  if (self->controls == controls)
    return;
  // Disconnect before g_set_object, which may drop the last reference on the old object. The
  // handler gets the session as a bare pointer, so it must not stay connected beyond the session's
  // life.
  if (self->controls != nullptr)
    g_signal_handlers_disconnect_by_func (self->controls,
                                          reinterpret_cast<gpointer> (on_controls_changed), self);
  g_set_object (&self->controls, controls);
  if (controls != nullptr)
    g_signal_connect (controls, "changed", G_CALLBACK (on_controls_changed), self);
}

gboolean
oxli_session_get_controls_conflict (OxliSession *self)
{
  return self->controls_conflict;
}

// The conflict flag stays set until the run has an outcome. The choice is dropped if the session
// isn't signed in or syncing is turned off.
void
oxli_session_resolve_controls (OxliSession *self, gboolean keep_local)
{
  run_controls (self, keep_local ? OXLI_CONTROLS_SYNC_KEEP_LOCAL : OXLI_CONTROLS_SYNC_KEEP_SERVER);
}

void
_oxli_session_sync_controls (OxliSession *self)
{
  run_controls (self, OXLI_CONTROLS_SYNC_ASK);
}

// Removes the waiting timer and the conflict flag only; a run already under way is left to end
// through on_controls_synced.
void
_oxli_session_stop_controls (OxliSession *self)
{
  g_clear_handle_id (&self->controls_source, g_source_remove);
  self->controls_conflict = FALSE;
}

// Keeps the baseline only if the address equals the recorded one; NULL always resets it. Call it
// before "server-url" is overwritten with the new address, or the two would match and the old
// versions would stay.
void
_oxli_session_forget_controls_baseline (OxliSession *self, const char *url)
{
  g_autofree char *recorded_with = g_settings_get_string (self->settings, "server-url");
  if (url == nullptr || g_strcmp0 (recorded_with, url) != 0)
    g_settings_reset (self->settings, "controls-baseline");
}
