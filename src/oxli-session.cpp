// Holds the current account of the program: its client, cover cache, sync store and engine, and
// the library lists, with changes announced through properties and signals. There are two ways in,
// restoring a saved sign-in from settings and keyring or signing in with a new token; both meet in
// setup_account and then start_account_work, which loads the library and may start a sync. Answers
// from the server can arrive after the account has changed, so they are checked against the
// account's client or its cancellable before they touch the session. Store and engine are built as
// a pair in the folder of the account's user, and wait while engine_calls says that earlier engine
// work is still running. Sign-out undoes all this and leaves an empty session that can take
// another account.
#define G_LOG_DOMAIN "oxli-session"

#include "config.h"

#include "oxli-session-private.h"

#include <glib/gi18n-lib.h>

#include <cstring>

#include "oxli-controls-sync.h"
#include "oxli-cover-cache.h"
#include "oxli-error.h"
#include "oxli-launcher.h"
#include "oxli-secrets.h"

// A restore goes through connecting and ends in one of the other three states; a sign-in goes to
// signed-in directly, once the token is in the keyring. Offline means that a token was found but
// the server could not confirm the user, for a reason other than refusing the token.
G_DEFINE_ENUM_TYPE (OxliSessionState, oxli_session_state,
                    G_DEFINE_ENUM_VALUE (OXLI_SESSION_SIGNED_OUT, "signed-out"),
                    G_DEFINE_ENUM_VALUE (OXLI_SESSION_CONNECTING, "connecting"),
                    G_DEFINE_ENUM_VALUE (OXLI_SESSION_SIGNED_IN, "signed-in"),
                    G_DEFINE_ENUM_VALUE (OXLI_SESSION_OFFLINE, "offline"))

G_DEFINE_FINAL_TYPE (OxliSession, oxli_session, G_TYPE_OBJECT)

GParamSpec *_oxli_session_props[OXLI_SESSION_N_PROPS];
guint _oxli_session_signals[OXLI_SESSION_N_SIGNALS];

namespace
{

// The request asks for this many, but games missing from the library are dropped later, so fewer
// may be shown.
constexpr guint RECOMMENDATIONS_ASKED = 30;
// A text file inside an account folder that holds the name of the user the folder belongs to.
constexpr const char OWNER_FILE[] = "owner";

void
wipe_string (char *text)
{
  // A plain memset just before a free may be optimised away, as nothing reads the memory again;
  // explicit_bzero is not.
  if (text != nullptr)
    explicit_bzero (text, strlen (text));
}

void
wipe_and_free (char *text)
{
  wipe_string (text);
  g_free (text);
}

/* The first 16 hexadecimal digits of the SHA-256 of @text. */
char *
short_hash (const char *text)
{
  // The full digest has 64 digits, so the 16 kept carry 64 bits: short enough for a folder name,
  // and still very unlikely to collide among a handful of accounts.
  g_autofree char *digest = g_compute_checksum_for_string (G_CHECKSUM_SHA256, text, -1);
  return g_strndup (digest, 16);
}

char *
program_data_dir ()
{
  return g_build_filename (g_get_user_data_dir (), "oxli-desktop", nullptr);
}

/* Everything the session keeps in the data folder is the user's alone. */
bool
make_private_dir (const char *path)
{
  // An existing folder counts as success and keeps the mode it has; 0700 applies to folders
  // created here.
  if (g_mkdir_with_parents (path, 0700) == 0)
    return true;
  // The value is taken at once, since later library calls may overwrite errno.
  int saved = errno;
  g_warning ("Could not create %s: %s", path, g_strerror (saved));
  return false;
}

// Returns the name with surrounding white space removed, to be freed by the caller, or null when
// the file cannot be read or is blank. Callers take null to mean that the folder has no owner yet.
char *
read_owner (const char *dir)
{
  g_autofree char *path = g_build_filename (dir, OWNER_FILE, nullptr);
  char *owner = nullptr;
  if (!g_file_get_contents (path, &owner, nullptr, nullptr))
    return nullptr;
  g_strstrip (owner);
  if (*owner == '\0')
    g_clear_pointer (&owner, g_free);
  return owner;
}

void
write_owner (const char *dir, const char *user)
{
  g_autofree char *path = g_build_filename (dir, OWNER_FILE, nullptr);
  g_autoptr (GError) error = nullptr;
  // The consistent mode replaces the file as a whole, so a crash leaves the old text or the new
  // one, not half a name. A failure is only logged: the folder stays usable but without a recorded
  // owner.
  if (!g_file_set_contents_full (path, user, -1, G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error))
    g_warning ("Could not record the account's user: %s", error->message);
}

/* The account folder of @user on the server at @url. The folder keyed by
 * the address alone belongs to its first user; any other user of the same
 * server gets one keyed by both, so two accounts never share baselines. */
char *
choose_account_dir (const char *url, const char *user)
{
  // For example, if "ann" signs in first, she gets the folder hashed from the address and is
  // recorded as its owner. When "bob" signs in to the same server, the owner differs, so he gets
  // the folder hashed from address and name. Ann's next sign-in matches the owner and finds her
  // first folder again.
  g_autofree char *data_dir = program_data_dir ();
  g_autofree char *key = short_hash (url);
  g_autofree char *first = g_build_filename (data_dir, "accounts", key, nullptr);
  // Without a user name the address folder is used but not claimed, so the first named user can
  // still become its owner.
  if (user == nullptr || *user == '\0')
    return g_steal_pointer (&first);

  g_autofree char *owner = read_owner (first);
  char *dir = nullptr;
  if (owner == nullptr || g_strcmp0 (owner, user) == 0)
    dir = g_steal_pointer (&first);
  else
    {
      // The line break keeps the two parts distinct; without a separator, "ab" with "c" and "a"
      // with "bc" would give the same hash.
      g_autofree char *both = g_strconcat (url, "\n", user, nullptr);
      g_autofree char *user_key = short_hash (both);
      dir = g_build_filename (data_dir, "accounts", user_key, nullptr);
      // From here on the question is who owns the second folder, so the owner of the first must
      // not reach the check below.
      g_clear_pointer (&owner, g_free);
      owner = read_owner (dir);
    }
  // Choosing a folder also claims it: on first use the folder is created and the user recorded,
  // and later calls find the owner and write nothing.
  if (owner == nullptr && make_private_dir (dir))
    write_owner (dir, user);
  return dir;
}

// The session is passed without a reference, so the handler has to be disconnected before the
// session goes away; drop_engine_and_store and dispose both do that.
void
on_engine_progress (OxliSyncEngine *, const char *message, double, gpointer user_data)
{
  _oxli_session_set_sync_message (OXLI_SESSION (user_data), message);
}

OxliRomIndex *
index_of_library (OxliSession *self)
{
  guint n = g_list_model_get_n_items (G_LIST_MODEL (self->library));
  // g_list_model_get_item hands over a new reference for each game, which the array gives back
  // when it is freed.
  g_autoptr (GPtrArray) roms = g_ptr_array_new_full (n, g_object_unref);
  for (guint i = 0; i < n; i++)
    g_ptr_array_add (roms, g_list_model_get_item (G_LIST_MODEL (self->library), i));
  return oxli_rom_index_new (roms);
}

// Builds the pair for the current client and store_user. Both must be set before the call, and any
// earlier pair dropped, which the assertion checks for the client, store and engine.
void
make_store_and_engine (OxliSession *self)
{
  g_assert (self->client != nullptr && self->store == nullptr && self->engine == nullptr);

  g_autofree char *dir
      = choose_account_dir (oxli_client_get_base_url (self->client), self->store_user);
  make_private_dir (dir);
  g_autofree char *store_path = g_build_filename (dir, "sync.json", nullptr);
  g_autoptr (GFile) store_file = g_file_new_for_path (store_path);
  self->store = oxli_sync_store_new (store_file);
  g_autoptr (GError) error = nullptr;
  // A database that cannot be loaded does not stop the account from opening; the session goes on
  // with the store object it has just made.
  if (!oxli_sync_store_load (self->store, &error))
    g_warning ("Starting a fresh sync database: %s", error->message);

  // Detection comes before the locations are read for the engine further down, so the new engine
  // starts with its results. It runs again for settings whose recorded version is below 3.
  if (!g_settings_get_boolean (self->settings, "locations-detected")
      || g_settings_get_uint (self->settings, "locations-version") < 3)
    oxli_session_detect_locations (self);

  g_autofree char *data_dir = program_data_dir ();
  // Backups lie beside the account folders, not inside them, so accounts share one backup folder.
  g_autofree char *backup_path = g_build_filename (data_dir, "backups", nullptr);
  make_private_dir (backup_path);
  g_autoptr (GFile) backup_dir = g_file_new_for_path (backup_path);
  self->engine = oxli_sync_engine_new (self->client, self->store, backup_dir);
  // The id may be null, when registering the computer failed or none was saved.
  oxli_sync_engine_set_device_id (self->engine, self->device_id);
  g_autoptr (GPtrArray) locations = oxli_session_get_locations (self);
  oxli_sync_engine_set_locations (self->engine, locations);
  // Later changes of this setting and of backups-kept reach the engine through
  // on_settings_changed; this is the starting value.
  oxli_sync_engine_set_sync_states (self->engine,
                                    g_settings_get_boolean (self->settings, "sync-states"));
  oxli_sync_engine_set_backups_kept (self->engine,
                                     g_settings_get_uint (self->settings, "backups-kept"));
  g_signal_connect (self->engine, "progress", G_CALLBACK (on_engine_progress), self);

  /* A store that had to wait may find the library already loaded. */
  if (self->library_loaded && g_list_model_get_n_items (G_LIST_MODEL (self->library)) > 0)
    {
      g_autoptr (OxliRomIndex) index = index_of_library (self);
      oxli_sync_engine_set_index (self->engine, index);
    }
}

void
drop_engine_and_store (OxliSession *self)
{
  // Work still running may hold its own reference to the engine, which then outlives this call.
  // Without the disconnect its progress messages would still show up in the session.
  if (self->engine != nullptr)
    g_signal_handlers_disconnect_by_data (self->engine, self);
  g_clear_object (&self->engine);
  g_clear_object (&self->store);
  // A store that was waiting belonged to the account being dropped. If the flag stayed set after a
  // sign-out, the last engine call to end would try to build a store without a client and fail the
  // assertion.
  self->store_waiting = FALSE;
}

/* The store lives in the folder of the account's user; while the previous
 * account's engine still works on its store, the new one waits. */
void
open_store (OxliSession *self)
{
  // This clears store_waiting, so it has to come before the flag is set below.
  drop_engine_and_store (self);
  if (self->engine_calls > 0)
    self->store_waiting = TRUE;
  else
    make_store_and_engine (self);
}

/* Work still under way for the account is of no use to the next one. */
void
forget_account (OxliSession *self)
{
  // A cancelled GCancellable stays cancelled, so the next account needs a fresh one. Requests
  // under way keep seeing the old object, which is how their answers are recognised as stale.
  g_cancellable_cancel (self->account_cancellable);
  g_object_unref (self->account_cancellable);
  self->account_cancellable = g_cancellable_new ();
  if (self->loading)
    {
      // The cancelled load will not do this itself: refresh_count_down returns early for a stale
      // load. Without the reset, oxli_session_refresh_library would take the next account's load
      // for a repeat and do nothing.
      self->loading = FALSE;
      g_object_notify_by_pspec (G_OBJECT (self), _oxli_session_props[OXLI_SESSION_PROP_LOADING]);
    }
  _oxli_session_sync_forget (self);
}

// Changes that concern the engine are skipped while there is none, and nothing is lost by that:
// make_store_and_engine reads the same settings when it builds the next one.
void
on_settings_changed (GSettings *settings, const char *key, gpointer user_data)
{
  auto *self = OXLI_SESSION (user_data);

  if (g_str_equal (key, "sync-interval"))
    _oxli_session_reset_periodic_sync (self);
  else if (g_str_equal (key, "sync-states") && self->engine != nullptr)
    oxli_sync_engine_set_sync_states (self->engine, g_settings_get_boolean (settings, key));
  else if (g_str_equal (key, "backups-kept") && self->engine != nullptr)
    oxli_sync_engine_set_backups_kept (self->engine, g_settings_get_uint (settings, key));
  else if (g_str_equal (key, "sync-controls"))
    _oxli_session_sync_controls (self);
}

// Replaces the whole account state. The order matters: stale work is cancelled first, then the old
// objects go, then the new client is made, because the cover cache, store and engine are built on
// it. The strings passed in must not be the session's own device_id or store_user, since those are
// freed before the new values are copied.
void
setup_account (OxliSession *self, const char *url, const char *token, const char *device_id,
               const char *user)
{
  forget_account (self);
  g_clear_pointer (&self->last_report, oxli_sync_report_unref);
  drop_engine_and_store (self);
  g_clear_object (&self->covers);
  g_clear_object (&self->client);

  self->client = oxli_client_new (url);
  oxli_client_set_token (self->client, token);
  self->covers = oxli_cover_cache_new (self->client, nullptr);
  g_free (self->device_id);
  // Settings hold an empty string where there is no device; inside the session that is null.
  self->device_id = device_id != nullptr && *device_id != '\0' ? g_strdup (device_id) : nullptr;
  g_free (self->store_user);
  self->store_user = user != nullptr && *user != '\0' ? g_strdup (user) : nullptr;
  // Needs the new client and store_user, which together decide the folder. While calls on the
  // previous engine are running it only sets store_waiting, so store and engine can still be null
  // after this.
  open_store (self);
  _oxli_session_set_sync_error (self, nullptr);

  // Disconnecting the earlier handler first keeps a second account in the same run from handling
  // every settings change twice.
  g_clear_signal_handler (&self->settings_handler, self->settings);
  self->settings_handler
      = g_signal_connect (self->settings, "changed", G_CALLBACK (on_settings_changed), self);

  g_object_notify_by_pspec (G_OBJECT (self), _oxli_session_props[OXLI_SESSION_PROP_SERVER_URL]);
}

void
start_account_work (OxliSession *self)
{
  // Both callers set the signed-in state before this. The library load that starts last leads to
  // the first sync, if auto-sync is on.
  _oxli_session_start_watching (self);
  _oxli_session_reset_periodic_sync (self);
  oxli_session_refresh_library (self);
}

/* Restore */

struct RestoreData
{
  // A reference of its own, so the session outlives the keyring lookup even if everyone else lets
  // go of it.
  OxliSession *self;
  char *url;
};

void
restore_data_free (RestoreData *data)
{
  g_object_unref (data->self);
  g_free (data->url);
  g_free (data);
}

void
on_restore_user (GObject *source, GAsyncResult *result, gpointer user_data)
{
  // Takes over the reference that on_restore_token added, and releases it on every way out.
  g_autoptr (OxliSession) self = OXLI_SESSION (user_data);
  auto *client = OXLI_CLIENT (source);
  g_autoptr (GError) error = nullptr;
  g_autofree char *username = oxli_client_get_username_finish (client, result, &error);

  // The account was replaced or signed out while the request ran. Whoever did that has set the
  // state, so this answer must not change it.
  if (client != self->client || g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return;

  if (username != nullptr)
    {
      _oxli_session_set_username (self, username);
      g_settings_set_string (self->settings, "username", username);
      // The store was opened under the name saved in settings, but the server's answer decides. If
      // settings had no name and the server says "ann", the store is opened again in the folder
      // that belongs to "ann".
      if (g_strcmp0 (self->store_user, username) != 0)
        {
          g_free (self->store_user);
          self->store_user = g_strdup (username);
          open_store (self);
        }
      _oxli_session_set_state (self, OXLI_SESSION_SIGNED_IN, nullptr);
      start_account_work (self);
    }
  else if (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED))
    _oxli_session_set_state (self, OXLI_SESSION_SIGNED_OUT, OXLI_SESSION_EXPIRED_MESSAGE);
  else
    {
      // The server could not be asked, so the saved name is shown instead. The client and store
      // made by setup_account stay in place.
      g_autofree char *stored = g_settings_get_string (self->settings, "username");
      _oxli_session_set_username (self, *stored != '\0' ? stored : nullptr);
      _oxli_session_set_state (self, OXLI_SESSION_OFFLINE, error->message);
    }
}

void
on_restore_token (GObject *, GAsyncResult *result, gpointer user_data)
{
  auto *data = static_cast<RestoreData *> (user_data);
  OxliSession *self = data->self;
  g_autoptr (GError) error = nullptr;
  // The token belongs to this function, and the paths that received one wipe it before freeing.
  char *token = oxli_secrets_lookup_finish (result, &error);

  // A cancelled lookup leaves the state alone, because the call that cancelled it goes on to set
  // its own.
  if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    {
      wipe_and_free (token);
      restore_data_free (data);
      return;
    }
  if (token == nullptr)
    {
      // No token and no error means that the keyring has nothing for this address: a plain
      // signed-out state without a message.
      if (error != nullptr)
        {
          g_warning ("Could not read the keyring: %s", error->message);
          _oxli_session_set_state (self, OXLI_SESSION_SIGNED_OUT,
                                   _ ("Could not read your sign-in from the keyring."));
        }
      else
        _oxli_session_set_state (self, OXLI_SESSION_SIGNED_OUT, nullptr);
      restore_data_free (data);
      return;
    }

  g_autofree char *device_id = g_settings_get_string (self->settings, "device-id");
  g_autofree char *user = g_settings_get_string (self->settings, "username");
  // This has to come before the request below, because it replaces account_cancellable. A request
  // started earlier would carry the cancelled one and fail at once.
  setup_account (self, data->url, token, device_id, user);
  wipe_and_free (token);
  oxli_client_get_username_async (self->client, self->account_cancellable, on_restore_user,
                                  g_object_ref (self));
  restore_data_free (data);
}

/* Sign-in */

struct SignInData
{
  // Used for the sign-in's own requests and kept apart from the session's client, so a sign-in
  // that fails or is cancelled leaves the current account as it was. setup_account makes a new
  // client from the same address and token.
  OxliClient *client;
  char *url;
  char *token;
  char *device_id;
  char *username;
};

void
sign_in_data_free (SignInData *data)
{
  g_clear_object (&data->client);
  g_free (data->url);
  // Runs when the task is freed, on success and failure alike, so the copy of the token does not
  // linger in memory.
  wipe_and_free (data->token);
  g_free (data->device_id);
  g_free (data->username);
  g_free (data);
}

// The first point where a sign-in changes the session. It is reached after the server has accepted
// the token and the keyring has stored it, so the saved address has a token that the next restore
// can look up.
void
sign_in_finish_steps (GTask *task)
{
  auto *self = OXLI_SESSION (g_task_get_source_object (task));
  auto *data = static_cast<SignInData *> (g_task_get_task_data (task));

  _oxli_session_forget_controls_baseline (self, data->url);
  g_settings_set_string (self->settings, "server-url", data->url);
  g_settings_set_string (self->settings, "device-id",
                         data->device_id != nullptr ? data->device_id : "");
  g_settings_set_string (self->settings, "username", data->username);
  setup_account (self, data->url, data->token, data->device_id, data->username);
  _oxli_session_set_username (self, data->username);
  _oxli_session_set_state (self, OXLI_SESSION_SIGNED_IN, nullptr);
  start_account_work (self);
  // Comes last, so the caller's callback finds the session signed in with the library load under
  // way.
  g_task_return_boolean (task, TRUE);
}

void
on_sign_in_stored (GObject *, GAsyncResult *result, gpointer user_data)
{
  // The end of the chain: this releases the task reference that was handed from callback to
  // callback.
  g_autoptr (GTask) task = G_TASK (user_data);
  g_autoptr (GError) error = nullptr;

  if (!oxli_secrets_store_finish (result, &error))
    {
      // Cancellation is passed on unchanged so that callers can recognise and ignore it. Other
      // errors keep their domain and code and get a message that names the keyring.
      if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        g_task_return_error (task, g_steal_pointer (&error));
      else
        g_task_return_new_error (task, error->domain, error->code,
                                 _ ("Could not save your sign-in to the keyring: %s"),
                                 error->message);
      return;
    }
  sign_in_finish_steps (task);
}

// The task reference travels on to on_sign_in_stored, so callers must not use or release the task
// after this.
void
sign_in_store_token (GTask *task)
{
  auto *data = static_cast<SignInData *> (g_task_get_task_data (task));
  oxli_secrets_store_async (data->url, data->token, g_task_get_cancellable (task),
                            on_sign_in_stored, task);
}

void
on_sign_in_registered (GObject *source, GAsyncResult *result, gpointer user_data)
{
  auto *task = G_TASK (user_data);
  auto *data = static_cast<SignInData *> (g_task_get_task_data (task));
  g_autoptr (GError) error = nullptr;
  char *device_id = oxli_client_register_device_finish (OXLI_CLIENT (source), result, &error);

  // Cancelling ends the sign-in here, while any other registration failure does not.
  if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    {
      g_task_return_error (task, g_steal_pointer (&error));
      g_object_unref (task);
      return;
    }
  // Sign-in goes on without a device id: it stays null in the session and is saved as an empty
  // string.
  if (device_id == nullptr)
    g_warning ("Could not register this computer: %s", error->message);
  data->device_id = device_id;
  sign_in_store_token (task);
}

// Asking for the user name doubles as the test of the token: nothing is registered or stored until
// the server has answered it.
void
on_sign_in_user (GObject *source, GAsyncResult *result, gpointer user_data)
{
  auto *task = G_TASK (user_data);
  auto *data = static_cast<SignInData *> (g_task_get_task_data (task));
  g_autoptr (GError) error = nullptr;
  data->username = oxli_client_get_username_finish (OXLI_CLIENT (source), result, &error);

  if (data->username == nullptr)
    {
      if (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED))
        g_task_return_new_error_literal (task, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED,
                                         _ ("The server did not accept this token"));
      else
        g_task_return_error (task, g_steal_pointer (&error));
      g_object_unref (task);
      return;
    }

  // The caller already had an id for this computer, so registering it again is skipped.
  if (data->device_id != nullptr)
    {
      sign_in_store_token (task);
      return;
    }
  g_autofree char *name = oxli_session_device_name ();
  oxli_client_register_device_async (data->client, name, g_get_host_name (), PACKAGE_VERSION,
                                     g_task_get_cancellable (task), on_sign_in_registered, task);
}

/* Library load */

struct RefreshData
{
  // The four requests of one load share this record. It keeps references to the session, client
  // and cancellable it started with, so the last answer can tell whether the account is still the
  // same. Holding the client also means that a new client cannot turn up at the same address and
  // pass the comparison.
  OxliSession *self;
  OxliClient *client;
  GCancellable *cancellable;
  GPtrArray *platforms;
  GPtrArray *roms;
  GPtrArray *collections;
  GPtrArray *smart_collections;
  // Kept apart from other failures: a refusal empties the shown collections, while a passing error
  // leaves them as they are.
  gboolean collections_forbidden;
  // Answers still to come; the one that brings it to zero applies the results and frees the
  // record.
  guint remaining;
  char *error;
};

void
refresh_data_free (RefreshData *data)
{
  g_object_unref (data->self);
  g_object_unref (data->client);
  g_object_unref (data->cancellable);
  g_clear_pointer (&data->platforms, g_ptr_array_unref);
  g_clear_pointer (&data->roms, g_ptr_array_unref);
  g_clear_pointer (&data->collections, g_ptr_array_unref);
  g_clear_pointer (&data->smart_collections, g_ptr_array_unref);
  g_free (data->error);
  g_free (data);
}

// Takes ownership of the message. The first error is kept and later ones are freed, so one load
// reports at most one.
void
record_error (RefreshData *data, char *message)
{
  if (data->error == nullptr)
    data->error = message;
  else
    g_free (message);
}

/* The server may list a game twice; the index and the table keep the first. */
GPtrArray *
unique_roms (GPtrArray *roms)
{
  // The table stores pointers, so it needs its own copies of the ids; the local variable is reused
  // on every turn. Ids 7, 9, 7 give a list of 7 and 9, in the order they arrived.
  g_autoptr (GHashTable) seen
      = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, nullptr);
  GPtrArray *unique = g_ptr_array_new_full (roms->len, g_object_unref);
  for (guint i = 0; i < roms->len; i++)
    {
      auto *rom = OXLI_ROM (g_ptr_array_index (roms, i));
      gint64 id = oxli_rom_get_id (rom);
      if (g_hash_table_contains (seen, &id))
        continue;
      g_hash_table_add (seen, _oxli_session_id_dup (id));
      g_ptr_array_add (unique, g_object_ref (rom));
    }
  return unique;
}

void
replace_store (GListStore *store, GPtrArray *items)
{
  // One splice makes one change signal for the whole list, where clearing and refilling would show
  // an empty list in between.
  g_list_store_splice (store, 0, g_list_model_get_n_items (G_LIST_MODEL (store)), items->pdata,
                       items->len);
}

// Puts a new set of games in place. The game objects are new and carry only what the server sent,
// so the sync status and the local play times have to be put on them again here.
void
apply_roms (OxliSession *self, GPtrArray *arrived)
{
  g_autoptr (GPtrArray) roms = unique_roms (arrived);
  replace_store (self->library, roms);
  g_hash_table_remove_all (self->roms_by_id);
  for (guint i = 0; i < roms->len; i++)
    {
      auto *rom = OXLI_ROM (g_ptr_array_index (roms, i));
      // The table borrows the game; the reference that keeps it alive is the library's. The two
      // therefore have to change together, or lookups would return freed objects.
      g_hash_table_insert (self->roms_by_id, _oxli_session_id_dup (oxli_rom_get_id (rom)), rom);
    }
  // Without an engine this is skipped; make_store_and_engine then builds the index from the
  // library when it gets its turn.
  if (self->engine != nullptr)
    {
      g_autoptr (OxliRomIndex) index = oxli_rom_index_new (roms);
      oxli_sync_engine_set_index (self->engine, index);
    }
  _oxli_session_apply_statuses (self);
  if (self->store != nullptr)
    for (guint i = 0; i < roms->len; i++)
      {
        auto *rom = OXLI_ROM (g_ptr_array_index (roms, i));
        const OxliPlayRecord *play = oxli_sync_store_get_play (self->store, oxli_rom_get_id (rom));
        // The later of the two times wins. A game played here at 200 that the server last saw at
        // 100 gets 200, while a server time of 300 stays.
        if (play != nullptr && play->last_played_usec > oxli_rom_get_last_played (rom))
          oxli_rom_set_last_played (rom, play->last_played_usec);
      }
  g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_RECENT_CHANGED], 0);
}

// Builds the shown list from the ordinary collections followed by the smart ones. Without ordinary
// collections the list comes out empty, even if smart ones arrived.
void
apply_collections (OxliSession *self, RefreshData *data)
{
  g_autoptr (GPtrArray) list = g_ptr_array_new_with_free_func (g_object_unref);
  if (data->collections != nullptr)
    {
      for (guint i = 0; i < data->collections->len; i++)
        {
          auto *collection = OXLI_COLLECTION (g_ptr_array_index (data->collections, i));
          // Collections that the controls sync uses as its store are left out of what the user
          // sees.
          if (!oxli_controls_sync_is_store (collection))
            g_ptr_array_add (list, g_object_ref (collection));
        }
      if (data->smart_collections != nullptr)
        for (guint i = 0; i < data->smart_collections->len; i++)
          g_ptr_array_add (list, g_object_ref (g_ptr_array_index (data->smart_collections, i)));
    }
  self->collections_forbidden = data->collections_forbidden;
  replace_store (self->collections, list);
  g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_COLLECTIONS_CHANGED], 0);
}

void
apply_platforms (OxliSession *self, GPtrArray *platforms)
{
  g_autoptr (GPtrArray) shown = g_ptr_array_new_with_free_func (g_object_unref);
  for (guint i = 0; i < platforms->len; i++)
    {
      auto *platform = OXLI_PLATFORM (g_ptr_array_index (platforms, i));
      // Platforms without games are not shown.
      if (oxli_platform_get_rom_count (platform) != 0)
        g_ptr_array_add (shown, g_object_ref (platform));
    }
  replace_store (self->platforms, shown);
}

// Each of the four callbacks calls this once, whether it succeeded, failed or was cancelled. The
// count goes from 4 to 0 in whatever order the answers come, and the last one does the work below;
// a callback that skipped the call would leave the load open and the record unfreed.
void
refresh_count_down (RefreshData *data)
{
  g_assert (data->remaining > 0);
  if (--data->remaining > 0)
    return;

  OxliSession *self = data->self;
  /* An answer for an account that was replaced or signed out meanwhile. */
  if (data->client != self->client || g_cancellable_is_cancelled (data->cancellable))
    {
      // The loading flag is left alone: forget_account has already cleared it, and it may by now
      // belong to the next account's load.
      refresh_data_free (data);
      return;
    }

  // Null means that the request failed, and the games already shown then stay.
  if (data->roms != nullptr)
    apply_roms (self, data->roms);
  // The second condition covers a refusal: there is no list, but the change of the flag still has
  // to empty the collections.
  if (data->collections != nullptr || data->collections_forbidden != self->collections_forbidden)
    apply_collections (self, data);
  if (data->platforms != nullptr)
    apply_platforms (self, data->platforms);

  // Set even if some of the requests failed: it says that a load has finished, not that it brought
  // games.
  self->library_loaded = TRUE;
  self->loading = FALSE;
  g_object_notify_by_pspec (G_OBJECT (self), _oxli_session_props[OXLI_SESSION_PROP_LOADING]);

  if (data->collections != nullptr)
    {
      // A newly loaded list of collections gives the controls sync a fresh start, so the mark of
      // an earlier conflict is removed before it runs.
      self->controls_conflict = FALSE;
      _oxli_session_sync_controls (self);
    }

  // Only the platform and game requests record an error; trouble with collections is merely
  // logged. An error also holds back the automatic sync.
  if (data->error != nullptr)
    g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_SYNC_FAILED], 0, data->error);
  else if (data->roms != nullptr && g_settings_get_boolean (self->settings, "auto-sync"))
    oxli_session_sync (self, 0);
  // Has to be last: the signal above uses the message in the record, and the record's reference
  // keeps the session alive through the handlers.
  refresh_data_free (data);
}

bool
is_cancelled (const GError *error)
{
  // A null error is allowed and gives false.
  return g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

void
on_platforms (GObject *source, GAsyncResult *result, gpointer user_data)
{
  auto *data = static_cast<RefreshData *> (user_data);
  g_autoptr (GError) error = nullptr;
  data->platforms = oxli_client_list_platforms_finish (OXLI_CLIENT (source), result, &error);
  // Cancellation is not an error worth showing, but the answer is still counted below.
  if (data->platforms == nullptr && !is_cancelled (error))
    record_error (data, g_strdup (error->message));
  refresh_count_down (data);
}

void
on_roms (GObject *source, GAsyncResult *result, gpointer user_data)
{
  auto *data = static_cast<RefreshData *> (user_data);
  g_autoptr (GError) error = nullptr;
  data->roms = oxli_client_list_all_roms_finish (OXLI_CLIENT (source), result, &error);
  if (data->roms == nullptr && !is_cancelled (error))
    record_error (data, g_strdup_printf (_ ("Could not load your library: %s"), error->message));
  refresh_count_down (data);
}

void
on_collections (GObject *source, GAsyncResult *result, gpointer user_data)
{
  auto *data = static_cast<RefreshData *> (user_data);
  g_autoptr (GError) error = nullptr;
  data->collections = oxli_client_list_collections_finish (OXLI_CLIENT (source), result, &error);
  // A sign-in without this permission is still usable, so it is noted in the log and in a flag and
  // not reported as an error.
  if (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_FORBIDDEN))
    {
      data->collections_forbidden = TRUE;
      g_message ("This sign-in may not read collections: %s", error->message);
    }
  else if (data->collections == nullptr && !is_cancelled (error))
    g_message ("Could not load collections: %s", error->message);
  refresh_count_down (data);
}

void
on_smart_collections (GObject *source, GAsyncResult *result, gpointer user_data)
{
  auto *data = static_cast<RefreshData *> (user_data);
  g_autoptr (GError) error = nullptr;
  data->smart_collections
      = oxli_client_list_smart_collections_finish (OXLI_CLIENT (source), result, &error);
  // A not-found answer passes without a log line, as a server need not offer smart collections.
  if (data->smart_collections == nullptr && !is_cancelled (error)
      && !g_error_matches (error, OXLI_ERROR, OXLI_ERROR_NOT_FOUND))
    g_message ("Could not load smart collections: %s", error->message);
  refresh_count_down (data);
}

// Not one of the four counted requests, so it can arrive before or after the library and does not
// hold it up. It carries its own reference to the session, released on return.
void
on_recommendations (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (OxliSession) self = OXLI_SESSION (user_data);
  auto *client = OXLI_CLIENT (source);
  g_autoptr (GError) error = nullptr;
  GPtrArray *list = oxli_client_list_recommendations_finish (client, result, &error);

  // After a sign-out the session's client is null, so a late answer fails this comparison too and
  // its list is freed.
  if (client != self->client)
    {
      g_clear_pointer (&list, g_ptr_array_unref);
      return;
    }
  if (list != nullptr)
    {
      // The old list is replaced only when a new one has arrived; a failed request leaves it in
      // use.
      g_clear_pointer (&self->server_recommendations, g_ptr_array_unref);
      self->server_recommendations = list;
      g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_RECENT_CHANGED], 0);
    }
  else if (!is_cancelled (error) && !g_error_matches (error, OXLI_ERROR, OXLI_ERROR_NOT_FOUND))
    g_debug ("No recommendations from the server: %s", error->message);
}

// Keeps the server's order and skips games that are not in the library; the limit counts the games
// kept. With answers 5, 8, 9, a library of 5 and 9 and a limit of 2, the result is 5 and 9.
GPtrArray *
server_recommendations_in_library (OxliSession *self, guint limit)
{
  GPtrArray *results = g_ptr_array_new_with_free_func (
      reinterpret_cast<GDestroyNotify> (oxli_recommendation_free));
  if (self->server_recommendations == nullptr)
    return results;
  for (guint i = 0; i < self->server_recommendations->len && results->len < limit; i++)
    {
      auto *entry = static_cast<OxliServerRecommendation *> (
          g_ptr_array_index (self->server_recommendations, i));
      OxliRom *rom = oxli_session_find_rom (self, entry->rom_id);
      if (rom == nullptr)
        continue;
      auto *recommendation = g_new0 (OxliRecommendation, 1);
      recommendation->rom = OXLI_ROM (g_object_ref (rom));
      // The server sends an order and a reason, so there is no local score to give.
      recommendation->score = 0;
      // Copied because the result belongs to the caller and may outlive the stored list, which the
      // next answer replaces.
      recommendation->reason = g_strdup (entry->reason);
      g_ptr_array_add (results, recommendation);
    }
  return results;
}

/* Device name */

char *
unquote (char *value)
{
  // Works in place and returns the same pointer. Each end is checked by itself, so a quote on one
  // side only is removed as well.
  g_strstrip (value);
  // Moving strlen bytes from the second character takes the terminator along. For "Den PC" in its
  // quotes that is 8 bytes: the 7 characters after the first quote and the final null.
  if (*value == '"')
    memmove (value, value + 1, strlen (value));
  size_t length = strlen (value);
  // A value of a lone quote is empty by now, and the length check keeps the index from going below
  // zero.
  if (length > 0 && value[length - 1] == '"')
    value[length - 1] = '\0';
  return value;
}

} // namespace

// The tables keyed by id hold pointers to 64-bit numbers and free them with g_free, so each key
// needs its own allocated copy.
gint64 *
_oxli_session_id_dup (gint64 id)
{
  return static_cast<gint64 *> (g_memdup2 (&id, sizeof id));
}

/* Object */

static void
oxli_session_dispose (GObject *object)
{
  auto *self = OXLI_SESSION (object);

  g_cancellable_cancel (self->cancellable);
  g_cancellable_cancel (self->account_cancellable);
  _oxli_session_stop_watching (self, FALSE);
  g_clear_handle_id (&self->periodic_source, g_source_remove);
  _oxli_session_stop_controls (self);
  // The settings are attached after construction, in oxli_session_new, so they can still be
  // missing here.
  if (self->settings != nullptr)
    g_clear_signal_handler (&self->settings_handler, self->settings);
  if (self->engine != nullptr)
    g_signal_handlers_disconnect_by_data (self->engine, self);

  G_OBJECT_CLASS (oxli_session_parent_class)->dispose (object);
}

static void
oxli_session_finalize (GObject *object)
{
  auto *self = OXLI_SESSION (object);

  // The queue is part of the struct and is not freed here, so whoever waits in it must have been
  // answered before the last reference goes.
  g_assert (g_queue_is_empty (&self->waiting_settles));
  // Goes through the setter and comes first, while the session's other members still exist.
  oxli_session_set_controls (self, nullptr);
  g_clear_object (&self->gamepad);
  g_clear_object (&self->core_session);
  g_clear_pointer (&self->server_recommendations, g_ptr_array_unref);
  g_clear_pointer (&self->last_report, oxli_sync_report_unref);
  g_clear_object (&self->engine);
  g_clear_object (&self->store);
  g_clear_object (&self->covers);
  g_clear_object (&self->client);
  g_clear_object (&self->account_cancellable);
  g_clear_object (&self->cancellable);
  g_clear_object (&self->settings);
  g_clear_pointer (&self->collection_edits, g_hash_table_unref);
  g_clear_pointer (&self->roms_by_id, g_hash_table_unref);
  g_clear_pointer (&self->playing, g_hash_table_unref);
  g_clear_pointer (&self->installing, g_hash_table_unref);
  g_clear_pointer (&self->starting, g_hash_table_unref);
  g_clear_pointer (&self->core_installs, g_hash_table_unref);
  g_clear_pointer (&self->sync_after_exit, g_hash_table_unref);
  g_clear_pointer (&self->monitors, g_ptr_array_unref);
  g_clear_object (&self->library);
  g_clear_object (&self->platforms);
  g_clear_object (&self->collections);
  g_clear_pointer (&self->host, oxli_host_free);
  g_clear_pointer (&self->last_sync, g_date_time_unref);
  g_free (self->error);
  g_free (self->username);
  g_free (self->device_id);
  g_free (self->store_user);
  g_free (self->sync_message);
  g_free (self->sync_error);

  G_OBJECT_CLASS (oxli_session_parent_class)->finalize (object);
}

static void
oxli_session_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  auto *self = OXLI_SESSION (object);

  // The properties are read-only from outside. Strings are copied into the value, and the server
  // address comes from the client, not from a field of its own.
  switch (prop_id)
    {
    case OXLI_SESSION_PROP_STATE:
      g_value_set_enum (value, self->state);
      break;
    case OXLI_SESSION_PROP_USERNAME:
      g_value_set_string (value, self->username);
      break;
    case OXLI_SESSION_PROP_SERVER_URL:
      g_value_set_string (value, oxli_session_get_server_url (self));
      break;
    case OXLI_SESSION_PROP_LOADING:
      g_value_set_boolean (value, self->loading);
      break;
    case OXLI_SESSION_PROP_SYNCING:
      g_value_set_boolean (value, self->syncing);
      break;
    case OXLI_SESSION_PROP_SYNC_MESSAGE:
      g_value_set_string (value, self->sync_message);
      break;
    case OXLI_SESSION_PROP_LAST_SYNC:
      g_value_set_boxed (value, self->last_sync);
      break;
    case OXLI_SESSION_PROP_SYNC_ERROR:
      g_value_set_string (value, self->sync_error);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

static void
oxli_session_class_init (OxliSessionClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  object_class->dispose = oxli_session_dispose;
  object_class->finalize = oxli_session_finalize;
  object_class->get_property = oxli_session_get_property;

  // There is no set_property, as changes go through the session's own functions, which send the
  // notifications themselves. The names are literals, so GObject need not copy them.
  constexpr auto flags = static_cast<GParamFlags> (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  GParamSpec **props = _oxli_session_props;
  props[OXLI_SESSION_PROP_STATE] = g_param_spec_enum (
      "state", nullptr, nullptr, OXLI_TYPE_SESSION_STATE, OXLI_SESSION_SIGNED_OUT, flags);
  props[OXLI_SESSION_PROP_USERNAME]
      = g_param_spec_string ("username", nullptr, nullptr, nullptr, flags);
  props[OXLI_SESSION_PROP_SERVER_URL]
      = g_param_spec_string ("server-url", nullptr, nullptr, nullptr, flags);
  props[OXLI_SESSION_PROP_LOADING]
      = g_param_spec_boolean ("loading", nullptr, nullptr, FALSE, flags);
  props[OXLI_SESSION_PROP_SYNCING]
      = g_param_spec_boolean ("syncing", nullptr, nullptr, FALSE, flags);
  props[OXLI_SESSION_PROP_SYNC_MESSAGE]
      = g_param_spec_string ("sync-message", nullptr, nullptr, nullptr, flags);
  props[OXLI_SESSION_PROP_LAST_SYNC]
      = g_param_spec_boxed ("last-sync", nullptr, nullptr, G_TYPE_DATE_TIME, flags);
  props[OXLI_SESSION_PROP_SYNC_ERROR]
      = g_param_spec_string ("sync-error", nullptr, nullptr, nullptr, flags);
  g_object_class_install_properties (object_class, OXLI_SESSION_N_PROPS, props);

  guint *signals = _oxli_session_signals;
  GType type = G_TYPE_FROM_CLASS (klass);
  signals[OXLI_SESSION_SYNC_FINISHED]
      = g_signal_new ("sync-finished", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                      G_TYPE_NONE, 1, OXLI_TYPE_SYNC_REPORT);
  // Carries a message for the user. A failed library load uses this signal too, not only a failed
  // sync.
  signals[OXLI_SESSION_SYNC_FAILED]
      = g_signal_new ("sync-failed", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                      G_TYPE_NONE, 1, G_TYPE_STRING);
  signals[OXLI_SESSION_GAME_STARTED]
      = g_signal_new ("game-started", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                      G_TYPE_NONE, 1, OXLI_TYPE_ROM);
  signals[OXLI_SESSION_GAME_EXITED]
      = g_signal_new ("game-exited", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                      G_TYPE_NONE, 2, OXLI_TYPE_ROM, G_TYPE_INT);
  signals[OXLI_SESSION_INSTALL_PROGRESS]
      = g_signal_new ("install-progress", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                      G_TYPE_NONE, 3, OXLI_TYPE_ROM, G_TYPE_UINT, G_TYPE_DOUBLE);
  signals[OXLI_SESSION_INSTALLED_CHANGED]
      = g_signal_new ("installed-changed", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                      G_TYPE_NONE, 1, OXLI_TYPE_ROM);
  signals[OXLI_SESSION_RECENT_CHANGED] = g_signal_new ("recent-changed", type, G_SIGNAL_RUN_LAST, 0,
                                                       nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
  signals[OXLI_SESSION_COLLECTIONS_CHANGED] = g_signal_new (
      "collections-changed", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
  signals[OXLI_SESSION_CORE_INSTALLING]
      = g_signal_new ("core-installing", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                      G_TYPE_NONE, 2, OXLI_TYPE_ROM, G_TYPE_STRING);
  signals[OXLI_SESSION_CONTROLS_CONFLICT] = g_signal_new (
      "controls-conflict", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

static void
oxli_session_init (OxliSession *self)
{
  self->library = g_list_store_new (OXLI_TYPE_ROM);
  self->platforms = g_list_store_new (OXLI_TYPE_PLATFORM);
  self->collections = g_list_store_new (OXLI_TYPE_COLLECTION);
  // There is no function to free the values: they are borrowed from the library list, unlike in
  // the playing table below, which holds references.
  self->roms_by_id = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, nullptr);
  self->playing = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, g_object_unref);
  self->installing
      = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free,
                               reinterpret_cast<GDestroyNotify> (_oxli_session_install_free));
  self->starting = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, nullptr);
  self->core_installs
      = g_hash_table_new_full (g_str_hash, g_str_equal, g_free,
                               reinterpret_cast<GDestroyNotify> (_oxli_session_install_free));
  self->sync_after_exit = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, nullptr);
  self->monitors = g_ptr_array_new_with_free_func (g_object_unref);
  self->host = oxli_host_new_default ();
  // This one lasts as long as the session and is cancelled in dispose; account_cancellable is
  // replaced whenever an account is forgotten.
  self->cancellable = g_cancellable_new ();
  self->account_cancellable = g_cancellable_new ();
  self->pending_sync = -1;
  self->state = OXLI_SESSION_SIGNED_OUT;
  g_queue_init (&self->waiting_settles);
}

// Contacts no server and loads nothing: the session is signed out until oxli_session_restore or a
// sign-in is called. It holds its own reference to the settings.
OxliSession *
oxli_session_new (GSettings *settings)
{
  auto *self = OXLI_SESSION (g_object_new (OXLI_TYPE_SESSION, nullptr));
  self->settings = G_SETTINGS (g_object_ref (settings));
  return self;
}

/* Shared with the other modules */

void
_oxli_session_set_state (OxliSession *self, OxliSessionState state, const char *message)
{
  // The message may be null, which clears the error, but it must not be the session's own error
  // string, which is freed before the copy. Error and state are both in place before the
  // notification, so handlers read a matching pair.
  g_free (self->error);
  self->error = g_strdup (message);
  self->state = state;
  /* Also when the state stays: the message may have changed. */
  g_object_notify_by_pspec (G_OBJECT (self), _oxli_session_props[OXLI_SESSION_PROP_STATE]);
}

void
_oxli_session_set_username (OxliSession *self, const char *username)
{
  // Notifies only on a real change; two nulls count as equal.
  if (g_strcmp0 (self->username, username) == 0)
    return;
  g_free (self->username);
  self->username = g_strdup (username);
  g_object_notify_by_pspec (G_OBJECT (self), _oxli_session_props[OXLI_SESSION_PROP_USERNAME]);
}

void
_oxli_session_set_sync_message (OxliSession *self, const char *message)
{
  // The engine may report the same text many times in a row, and repeats cause no notification.
  if (g_strcmp0 (self->sync_message, message) == 0)
    return;
  g_free (self->sync_message);
  self->sync_message = g_strdup (message);
  g_object_notify_by_pspec (G_OBJECT (self), _oxli_session_props[OXLI_SESSION_PROP_SYNC_MESSAGE]);
}

void
_oxli_session_set_sync_error (OxliSession *self, const char *message)
{
  if (g_strcmp0 (self->sync_error, message) == 0)
    return;
  g_free (self->sync_error);
  self->sync_error = g_strdup (message);
  g_object_notify_by_pspec (G_OBJECT (self), _oxli_session_props[OXLI_SESSION_PROP_SYNC_ERROR]);
}

// Puts the results of the last report on the games in the library. Without a report, as after a
// change of account, they become unknown.
void
_oxli_session_apply_statuses (OxliSession *self)
{
  guint n = g_list_model_get_n_items (G_LIST_MODEL (self->library));
  for (guint i = 0; i < n; i++)
    {
      g_autoptr (OxliRom) rom = OXLI_ROM (g_list_model_get_item (G_LIST_MODEL (self->library), i));
      gint64 id = oxli_rom_get_id (rom);
      // A game that is running keeps the status it has, since the last report knows nothing of the
      // session in progress.
      if (g_hash_table_contains (self->playing, &id))
        continue;
      oxli_rom_set_sync_status (rom, self->last_report != nullptr
                                         ? oxli_sync_report_get_rom_status (self->last_report, id)
                                         : OXLI_SYNC_STATUS_UNKNOWN);
    }
}

void
_oxli_session_fetch_recommendations (OxliSession *self)
{
  if (self->client == nullptr)
    return;
  // The extra reference keeps the session alive until on_recommendations releases it.
  oxli_client_list_recommendations_async (self->client, RECOMMENDATIONS_ASKED,
                                          self->account_cancellable, on_recommendations,
                                          g_object_ref (self));
}

// Has to be called once for each call counted in engine_calls. If two calls run while the account
// changes, the first to end takes the count from 2 to 1 and returns, and the second takes it to 0
// and builds the waiting store.
void
_oxli_session_engine_call_done (OxliSession *self)
{
  g_assert (self->engine_calls > 0);
  if (--self->engine_calls > 0 || !self->store_waiting)
    return;
  // Cleared before building, so the store is made once for each wait.
  self->store_waiting = FALSE;
  make_store_and_engine (self);
  /* The library load's own sync found no engine; it runs now. */
  if (self->state == OXLI_SESSION_SIGNED_IN && self->library_loaded
      && g_settings_get_boolean (self->settings, "auto-sync"))
    oxli_session_sync (self, 0);
}

char *
_oxli_session_pretty_hostname (const char *machine_info)
{
  g_auto (GStrv) lines = g_strsplit (machine_info, "\n", -1);
  const char *found = nullptr;
  // The loop does not stop at a match, so the last assignment wins, as it would if a shell read
  // the file. Lines that start with a space or a comment sign do not match.
  for (char **line = lines; *line != nullptr; line++)
    if (g_str_has_prefix (*line, "PRETTY_HOSTNAME="))
      found = *line + strlen ("PRETTY_HOSTNAME=");
  if (found == nullptr)
    return nullptr;
  g_autofree char *value = g_strdup (found);
  unquote (value);
  // An empty name counts as none, so the caller falls back to the host name.
  return *value != '\0' ? g_steal_pointer (&value) : nullptr;
}

/* Sign-in, restore and sign-out */

void
oxli_session_restore (OxliSession *self)
{
  // The saved address decides whether there is anything to restore; the token is looked up in the
  // keyring under the same address.
  g_autofree char *url = g_settings_get_string (self->settings, "server-url");
  if (*url == '\0')
    {
      _oxli_session_set_state (self, OXLI_SESSION_SIGNED_OUT, nullptr);
      return;
    }

  _oxli_session_set_state (self, OXLI_SESSION_CONNECTING, nullptr);
  /* A retry replaces whatever the previous attempt left running. */
  forget_account (self);
  auto *data = g_new0 (RestoreData, 1);
  data->self = OXLI_SESSION (g_object_ref (self));
  // Ownership moves to the record, so url is null from here on and the lookup below reads
  // data->url.
  data->url = g_steal_pointer (&url);
  oxli_secrets_lookup_async (data->url, self->account_cancellable, on_restore_token, data);
}

// Runs in steps: ask for the user name, register the computer if no device id was given, store the
// token in the keyring, then switch the session over. One reference to the task is passed along
// the chain, and the step that ends it releases it.
void
oxli_session_sign_in_async (OxliSession *self, const char *server_url, const char *token,
                            const char *device_id, GCancellable *cancellable,
                            GAsyncReadyCallback callback, gpointer user_data)
{
  GTask *task = g_task_new (self, cancellable, callback, user_data);
  g_task_set_source_tag (task, reinterpret_cast<gpointer> (oxli_session_sign_in_async));
  g_task_set_name (task, "oxli_session_sign_in_async");

  g_autoptr (GError) error = nullptr;
  // An address that cannot be used fails here, before a request is made or the token is copied.
  g_autofree char *url = oxli_client_normalize_url (server_url, &error);
  if (url == nullptr)
    {
      g_task_return_error (task, g_steal_pointer (&error));
      g_object_unref (task);
      return;
    }

  auto *data = g_new0 (SignInData, 1);
  data->client = oxli_client_new (url);
  // The client's form of the address is kept, not what the user typed, so settings, keyring and
  // the hash of the account folder agree on one spelling.
  data->url = g_strdup (oxli_client_get_base_url (data->client));
  data->token = g_strdup (token);
  data->device_id = device_id != nullptr && *device_id != '\0' ? g_strdup (device_id) : nullptr;
  oxli_client_set_token (data->client, data->token);
  // From here on the task owns the data and frees it, token included, however the sign-in ends.
  g_task_set_task_data (task, data, reinterpret_cast<GDestroyNotify> (sign_in_data_free));

  oxli_client_get_username_async (data->client, cancellable, on_sign_in_user, task);
}

gboolean
oxli_session_sign_in_finish (OxliSession *self, GAsyncResult *result, GError **error)
{
  g_return_val_if_fail (g_task_is_valid (result, self), FALSE);
  g_return_val_if_fail (g_task_get_source_tag (G_TASK (result))
                            == reinterpret_cast<gpointer> (oxli_session_sign_in_async),
                        FALSE);
  return g_task_propagate_boolean (G_TASK (result), error);
}

void
oxli_session_sign_out (OxliSession *self)
{
  // Read first, because the keyring entry is found by this address and the setting is emptied
  // below.
  g_autofree char *url = g_settings_get_string (self->settings, "server-url");
  _oxli_session_stop_watching (self, FALSE);
  g_clear_handle_id (&self->periodic_source, g_source_remove);
  _oxli_session_stop_controls (self);
  _oxli_session_forget_controls_baseline (self, nullptr);

  // Nobody waits for the result: the sign-out is complete for the session even if the keyring is
  // slow or refuses.
  if (*url != '\0')
    oxli_secrets_clear_async (url, nullptr, nullptr, nullptr);

  g_settings_set_string (self->settings, "server-url", "");
  g_settings_set_string (self->settings, "device-id", "");
  g_settings_set_string (self->settings, "username", "");

  /* Late answers of the account must not land after it is gone. */
  forget_account (self);
  g_list_store_remove_all (self->library);
  g_list_store_remove_all (self->platforms);
  g_list_store_remove_all (self->collections);
  // The table borrows its games from the library list just emptied, so no lookup may come between
  // the two steps.
  g_hash_table_remove_all (self->roms_by_id);
  g_clear_pointer (&self->last_report, oxli_sync_report_unref);
  // This also takes back a store that was waiting for the old engine, so the end of the last
  // engine call builds nothing for an account that is gone.
  drop_engine_and_store (self);
  g_clear_object (&self->covers);
  g_clear_object (&self->client);
  g_clear_pointer (&self->store_user, g_free);
  g_clear_pointer (&self->device_id, g_free);

  _oxli_session_set_username (self, nullptr);
  // Comes last, so whoever listens for the state finds the lists empty and the client gone.
  _oxli_session_set_state (self, OXLI_SESSION_SIGNED_OUT, nullptr);
}

/* The library */

void
oxli_session_refresh_library (OxliSession *self)
{
  if (self->client == nullptr || self->loading)
    return;
  self->loading = TRUE;
  g_object_notify_by_pspec (G_OBJECT (self), _oxli_session_props[OXLI_SESSION_PROP_LOADING]);

  _oxli_session_fetch_recommendations (self);

  auto *data = g_new0 (RefreshData, 1);
  data->self = OXLI_SESSION (g_object_ref (self));
  data->client = OXLI_CLIENT (g_object_ref (self->client));
  data->cancellable = G_CANCELLABLE (g_object_ref (self->account_cancellable));
  // Has to equal the number of requests started below. Too low a count would free the record while
  // answers are still coming; too high a count would leave the load unfinished.
  data->remaining = 4;
  oxli_client_list_platforms_async (self->client, data->cancellable, on_platforms, data);
  oxli_client_list_all_roms_async (self->client, data->cancellable, on_roms, data);
  oxli_client_list_collections_async (self->client, data->cancellable, on_collections, data);
  oxli_client_list_smart_collections_async (self->client, data->cancellable, on_smart_collections,
                                            data);
}

// Uses the server's suggestions if at least one of them is in the library, and otherwise works
// them out from play history. The caller owns the array in either case.
GPtrArray *
oxli_session_get_recommendations (OxliSession *self, guint limit)
{
  GPtrArray *results = server_recommendations_in_library (self, limit);
  if (results->len > 0)
    return results;
  g_ptr_array_unref (results);

  gint64 now = g_get_real_time ();
  g_autoptr (GHashTable) weights
      = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, g_free);
  guint n = g_list_model_get_n_items (G_LIST_MODEL (self->library));
  g_autoptr (GPtrArray) roms = g_ptr_array_new_full (n, g_object_unref);
  for (guint i = 0; i < n; i++)
    {
      auto *rom = OXLI_ROM (g_list_model_get_item (G_LIST_MODEL (self->library), i));
      // The array takes over the reference returned by the list model, so there is no separate
      // release.
      g_ptr_array_add (roms, rom);
      gint64 id = oxli_rom_get_id (rom);
      const OxliPlayRecord *play
          = self->store != nullptr ? oxli_sync_store_get_play (self->store, id) : nullptr;
      // Takes the later of the server's time and the local one; a game without a local record
      // counts with zero seconds and zero launches.
      gint64 last_played
          = MAX (oxli_rom_get_last_played (rom), play != nullptr ? play->last_played_usec : 0);
      double weight
          = oxli_play_weight (MAX (last_played, 0), play != nullptr ? play->seconds_played : 0,
                              play != nullptr ? play->launches : 0, now);
      // Games without any weight stay out of the table but are still in the list handed to
      // oxli_recommend.
      if (weight > 0)
        g_hash_table_insert (weights, _oxli_session_id_dup (id),
                             g_memdup2 (&weight, sizeof weight));
    }
  return oxli_recommend (roms, weights, limit);
}

// The game is borrowed from the library and valid until the next load or sign-out; callers that
// keep it longer need their own reference. An unknown id gives null.
OxliRom *
oxli_session_find_rom (OxliSession *self, gint64 rom_id)
{
  return static_cast<OxliRom *> (g_hash_table_lookup (self->roms_by_id, &rom_id));
}

/* This computer */

char *
oxli_session_device_identifier (void)
{
  g_autofree char *text = nullptr;
  if (!g_file_get_contents ("/etc/machine-id", &text, nullptr, nullptr))
    text = g_strdup (g_get_host_name ());
  // The file ends in a line break, which would otherwise become part of the hash.
  g_strstrip (text);
  g_autofree char *input = g_strconcat (APP_ID, ":", text, nullptr);
  g_autofree char *digest = g_compute_checksum_for_string (G_CHECKSUM_SHA256, input, -1);
  return g_strndup (digest, 32);
}

// Prefers the name the user gave the computer in machine-info and falls back to the host name if
// the file or the entry is missing or empty. The caller frees the result.
char *
oxli_session_device_name (void)
{
  g_autofree char *text = nullptr;
  if (g_file_get_contents ("/etc/machine-info", &text, nullptr, nullptr))
    {
      char *name = _oxli_session_pretty_hostname (text);
      if (name != nullptr)
        return name;
    }
  return g_strdup (g_get_host_name ());
}

/* Getters */

OxliSessionState
oxli_session_get_state (OxliSession *self)
{
  return self->state;
}

// The string belongs to the session and may be freed by the next change of account, so callers
// that keep it need a copy. It is null when signed out.
const char *
oxli_session_get_username (OxliSession *self)
{
  return self->username;
}

const char *
oxli_session_get_error (OxliSession *self)
{
  return self->error;
}

// Borrowed, and null without an account. It is replaced when another account is set up, so an
// asynchronous caller can compare it with its own client to spot a stale answer.
OxliClient *
oxli_session_get_client (OxliSession *self)
{
  return self->client;
}

OxliCoverCache *
oxli_session_get_covers (OxliSession *self)
{
  return self->covers;
}

GSettings *
oxli_session_get_settings (OxliSession *self)
{
  return self->settings;
}

// Can be null even when signed in, while a new store waits for work on the previous engine to end;
// the same goes for the engine.
OxliSyncStore *
oxli_session_get_store (OxliSession *self)
{
  return self->store;
}

OxliSyncEngine *
oxli_session_get_engine (OxliSession *self)
{
  return self->engine;
}

// The same model object lasts as long as the session and only its contents change, so views can
// stay connected across accounts.
GListModel *
oxli_session_get_library (OxliSession *self)
{
  return G_LIST_MODEL (self->library);
}

GListModel *
oxli_session_get_platforms (OxliSession *self)
{
  return G_LIST_MODEL (self->platforms);
}

gboolean
oxli_session_get_loading (OxliSession *self)
{
  return self->loading;
}

gboolean
oxli_session_get_library_loaded (OxliSession *self)
{
  return self->library_loaded;
}

gboolean
oxli_session_get_syncing (OxliSession *self)
{
  return self->syncing;
}

const char *
oxli_session_get_sync_message (OxliSession *self)
{
  return self->sync_message;
}

const char *
oxli_session_get_sync_error (OxliSession *self)
{
  return self->sync_error;
}

GDateTime *
oxli_session_get_last_sync (OxliSession *self)
{
  return self->last_sync;
}

// Null until a sync has left a report, and again after a change of account or a sign-out. The
// report is borrowed.
OxliSyncReport *
oxli_session_get_last_report (OxliSession *self)
{
  return self->last_report;
}

// The string belongs to the client and goes away with it; null means that there is no account.
const char *
oxli_session_get_server_url (OxliSession *self)
{
  return self->client != nullptr ? oxli_client_get_base_url (self->client) : nullptr;
}

void
oxli_session_set_gamepad (OxliSession *self, OxliGamepad *gamepad)
{
  // Takes a reference to the new gamepad and releases the old one; null just lets go of the
  // current one.
  g_set_object (&self->gamepad, gamepad);
}
