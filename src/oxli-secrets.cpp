/* Logs without a domain of its own. */

#include "config.h"

#include "oxli-secrets.h"
#include "oxli-task-private.h"

#include <errno.h>
#include <string.h>

#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <libsecret/secret.h>

namespace
{

constexpr const char *SECRET_SERVICE_NAME = "org.freedesktop.secrets";

// Items are told apart by the "server" attribute alone, one token for each address. Store, lookup
// and clear must pass this same attribute name, and the entry with a NULL name ends the list.
const SecretSchema token_schema = {
  APP_ID ".Token",
  SECRET_SCHEMA_NONE,
  {
      { "server", SECRET_SCHEMA_ATTRIBUTE_STRING },
      { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
  },
};

enum OpKind
{
  OP_STORE,
  OP_LOOKUP,
  OP_CLEAR,
};

// explicit_bzero() is used because a plain memset() just before a free may be optimised away. NULL
// is accepted, and the text must be terminated, as its length comes from strlen().
void
wipe_and_free (gpointer text)
{
  if (text != nullptr)
    explicit_bzero (text, strlen (static_cast<char *> (text)));
  g_free (text);
}

/* The task record of every operation. */
struct OpData
{
  OpKind kind;
  // Our own copy and also the key of the queue, so it has to last until finish_op() is through.
  char *server_url;
  char *token;        /* store: the token to keep; lookup: the token found */
  bool item_found;    /* lookup: the keyring had an item */
  GApplication *held; /* clear: the application kept running until it is done */
};

// Runs with the task's last reference. A stored token is wiped here; held is normally NULL by now,
// since finish_op() has already released it.
void
op_data_free (gpointer data)
{
  auto *op = static_cast<OpData *> (data);
  g_free (op->server_url);
  wipe_and_free (op->token);
  if (op->held != nullptr)
    {
      g_application_release (op->held);
      g_object_unref (op->held);
    }
  g_free (op);
}

OpData *
op_of (GTask *task)
{
  return static_cast<OpData *> (g_task_get_task_data (task));
}

const char *
url_of (GTask *task)
{
  return op_of (task)->server_url;
}

/* A cancellation of our own; libsecret may report a dismissed prompt as
 * cancelled too, and that is a keyring failure like any other. */
bool
is_cancelled (GTask *task, const GError *error)
{
  return g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
         && g_cancellable_is_cancelled (g_task_get_cancellable (task));
}

/* The fallback file */

char *
token_folder ()
{
  return g_build_filename (g_get_user_data_dir (), "oxli-desktop", nullptr);
}

char *
token_file_path (const char *server_url)
{
  // Hashing makes a valid file name out of any address; 16 of the 64 hex digits are kept. The
  // exact string counts, so an address with and without a trailing slash leads to two different
  // files.
  g_autofree char *hash = g_compute_checksum_for_string (G_CHECKSUM_SHA256, server_url, -1);
  g_autofree char *name = g_strdup_printf ("token-%.16s", hash);
  g_autofree char *folder = token_folder ();
  return g_build_filename (folder, name, nullptr);
}

gboolean
write_token_file (const char *server_url, const char *token, GError **error)
{
  g_autofree char *folder = token_folder ();
  // An existing folder is fine and keeps its mode; 0700 applies only to folders created here.
  if (g_mkdir_with_parents (folder, 0700) != 0)
    {
      // Saved at once, because the calls that build the error may change errno.
      int saved_errno = errno;
      g_set_error_literal (error, G_IO_ERROR, g_io_error_from_errno (saved_errno),
                           g_strerror (saved_errno));
      return FALSE;
    }
  g_autofree char *path = token_file_path (server_url);
  /* The temporary file gets the mode from the start, so the token is never
   * readable by others, not even for a moment. */
  return g_file_set_contents_full (path, token, -1, G_FILE_SET_CONTENTS_CONSISTENT, 0600, error);
}

/* The token of the file, or NULL when there is no file or it is blank. */
char *
read_token_file (const char *server_url)
{
  g_autofree char *path = token_file_path (server_url);
  char *contents = nullptr;
  gsize length = 0;
  // Any failure to read counts as "no file"; the caller has no use for the difference.
  if (!g_file_get_contents (path, &contents, &length, nullptr))
    return nullptr;

  const char *begin = contents;
  const char *end = contents + length;
  // Trims both ends, so "abc\n" gives "abc". Contents that are all white space leave begin equal
  // to end and yield NULL.
  while (begin < end && g_ascii_isspace (*begin))
    begin++;
  while (end > begin && g_ascii_isspace (end[-1]))
    end--;
  char *token = begin < end ? g_strndup (begin, end - begin) : nullptr;

  // The raw contents hold the token too, so they are wiped over their full length before the free.
  explicit_bzero (contents, length);
  g_free (contents);
  return token;
}

void
delete_token_file (const char *server_url)
{
  g_autofree char *path = token_file_path (server_url);
  // The result is ignored, as there is usually no file to delete.
  g_unlink (path);
}

/* Operations on one address run one at a time, in the order they came. */

GHashTable *
op_queues ()
{
  // Lives as long as the process. The keys are freed by the table, but the queues are not:
  // finish_op() frees each one when it runs empty. Nothing is locked, so operations must start on
  // the thread on which they complete.
  static GHashTable *queues = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);
  return queues;
}

void run_op (GTask *task);

// Takes over the caller's reference to the task. The head of a queue is the operation now running,
// so a length of 1 means nobody is ahead. A lookup that follows a store on the same address makes
// it 2 and waits; other addresses are not held up.
void
enqueue_op (GTask *task)
{
  GHashTable *queues = op_queues ();
  auto *queue = static_cast<GQueue *> (g_hash_table_lookup (queues, url_of (task)));
  if (queue == nullptr)
    {
      queue = g_queue_new ();
      g_hash_table_insert (queues, g_strdup (url_of (task)), queue);
    }
  g_queue_push_tail (queue, task);
  if (queue->length == 1)
    run_op (task);
}

/* Called once @task has returned its result: the next operation on the
 * address starts. */
void
finish_op (GTask *task)
{
  GHashTable *queues = op_queues ();
  auto *queue = static_cast<GQueue *> (g_hash_table_lookup (queues, url_of (task)));
  // Only the running operation may finish; anything else would start the next one too early or
  // twice.
  g_assert (queue != nullptr && g_queue_peek_head (queue) == task);
  g_queue_pop_head (queue);

  OpData *op = op_of (task);
  // Released only after the result was returned, so the application cannot quit before the work is
  // done.
  if (op->held != nullptr)
    {
      g_application_release (op->held);
      g_clear_object (&op->held);
    }

  if (g_queue_is_empty (queue))
    {
      // url_of() reads from the task, so the task's reference must be dropped last, below.
      g_hash_table_remove (queues, url_of (task));
      g_queue_free (queue);
    }
  else
    run_op (static_cast<GTask *> (g_queue_peek_head (queue)));
  g_object_unref (task);
}

// Each operation ends through exactly one of the three return functions. They drop the queue's
// reference, so the task must not be touched afterwards. A callback that starts another operation
// on the same address still finds this task at the head, and the new one waits its turn.
void
return_boolean (GTask *task, gboolean value)
{
  g_task_return_boolean (task, value);
  finish_op (task);
}

void
return_error (GTask *task, GError *error)
{
  g_task_return_error (task, error);
  finish_op (task);
}

void
return_token (GTask *task, char *token)
{
  // If nobody collects the result, the destroy function wipes the token and does not merely free
  // it.
  g_task_return_pointer (task, token, wipe_and_free);
  finish_op (task);
}

GTask *
new_op (OpKind kind, const char *server_url, OxliTaskTag tag, GCancellable *cancellable,
        GAsyncReadyCallback callback, gpointer user_data)
{
  GTask *task = _oxli_task_new (nullptr, tag, cancellable, callback, user_data);
  auto *op = g_new0 (OpData, 1);
  op->kind = kind;
  op->server_url = g_strdup (server_url);
  // From here the record belongs to the task. Callers may still fill in fields, but only before
  // enqueue_op(), which can start the operation at once.
  g_task_set_task_data (task, op, op_data_free);
  return task;
}

/* Whether a Secret Service exists at all: the session bus is there and the
 * service's name has an owner or can be activated. The answer is TRUE when
 * the bus cannot tell, so that only a plain absence sends a token to the
 * file. */

void
probe_activatable_done (GObject *source, GAsyncResult *result, gpointer user_data)
{
  // Takes over the reference passed along from the step before, so each way out of this function
  // drops it.
  g_autoptr (GTask) probe = G_TASK (user_data);
  g_autoptr (GVariant) reply
      = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, nullptr);
  if (reply == nullptr)
    {
      g_task_return_boolean (probe, TRUE);
      return;
    }
  // The format yields a new array whose strings still belong to reply: only the array is freed,
  // and reply has to outlive its use.
  g_autofree const char **names = nullptr;
  g_variant_get (reply, "(^a&s)", &names);
  g_task_return_boolean (probe, g_strv_contains (names, SECRET_SERVICE_NAME));
}

void
probe_owner_done (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) probe = G_TASK (user_data);
  auto *bus = G_DBUS_CONNECTION (source);
  g_autoptr (GVariant) reply = g_dbus_connection_call_finish (bus, result, nullptr);
  // Preset so that a failed call counts as an existing service.
  gboolean has_owner = TRUE;
  if (reply != nullptr)
    g_variant_get (reply, "(b)", &has_owner);
  if (has_owner)
    {
      g_task_return_boolean (probe, TRUE);
      return;
    }
  // Fetched beforehand because g_steal_pointer() sets probe to NULL in the argument list below,
  // where the order of evaluation is not fixed.
  GCancellable *cancellable = g_task_get_cancellable (probe);
  g_dbus_connection_call (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                          G_VARIANT_TYPE ("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
                          probe_activatable_done, g_steal_pointer (&probe));
}

void
probe_bus_done (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) probe = G_TASK (user_data);
  g_autoptr (GDBusConnection) bus = g_bus_get_finish (result, nullptr);
  if (bus == nullptr)
    {
      // A cancelled g_bus_get() also ends here, but GTask checks its cancellable when the result
      // is collected, so the caller gets the cancellation and not this FALSE.
      g_task_return_boolean (probe, FALSE);
      return;
    }
  GCancellable *cancellable = g_task_get_cancellable (probe);
  g_dbus_connection_call (
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new ("(s)", SECRET_SERVICE_NAME), G_VARIANT_TYPE ("(b)"), G_DBUS_CALL_FLAGS_NONE,
      -1, cancellable, probe_owner_done, g_steal_pointer (&probe));
}

// Runs in up to three steps: connect to the bus, ask for an owner of the name, then look through
// the activatable names. Each step passes the one reference to the probe on to the next.
void
probe_service_async (GCancellable *cancellable, GAsyncReadyCallback callback, gpointer user_data)
{
  GTask *probe = g_task_new (nullptr, cancellable, callback, user_data);
  g_task_set_name (probe, "[oxli-secrets] probe service");
  g_bus_get (G_BUS_TYPE_SESSION, cancellable, probe_bus_done, probe);
}

/* Store */

struct StoreFailure
{
  GTask *task;
  GError *keyring_error;
};

void
store_probed (GObject *, GAsyncResult *result, gpointer user_data)
{
  auto *failure = static_cast<StoreFailure *> (user_data);
  GTask *task = failure->task;
  // Freed on every way out unless it is handed to the caller as the result.
  g_autoptr (GError) keyring_error = failure->keyring_error;
  g_free (failure);

  /* The probe only fails when cancelled. */
  GError *error = nullptr;
  gboolean service_exists = g_task_propagate_boolean (G_TASK (result), &error);
  if (error != nullptr)
    {
      return_error (task, error);
      return;
    }
  /* A keyring that exists but refused (locked, a dismissed prompt, no
   * default collection) must not put the token on disk in clear. */
  if (service_exists)
    {
      return_error (task, g_steal_pointer (&keyring_error));
      return;
    }

  OpData *op = op_of (task);
  g_message ("No usable keyring (%s); keeping the token in a private file", keyring_error->message);
  if (!write_token_file (op->server_url, op->token, &error))
    {
      return_error (task, error);
      return;
    }
  return_boolean (task, TRUE);
}

void
store_done (GObject *, GAsyncResult *result, gpointer user_data)
{
  auto *task = G_TASK (user_data);
  GError *error = nullptr;

  if (secret_password_store_finish (result, &error))
    {
      // Must follow a successful store: lookup_done() prefers the file to the keyring item, so an
      // old file would hide the token just stored.
      delete_token_file (url_of (task));
      return_boolean (task, TRUE);
      return;
    }
  // A cancelled store ends here, with no probe and no file.
  if (is_cancelled (task, error))
    {
      return_error (task, error);
      return;
    }

  auto *failure = g_new0 (StoreFailure, 1);
  failure->task = task;
  failure->keyring_error = error;
  probe_service_async (g_task_get_cancellable (task), store_probed, failure);
}

void
run_store (GTask *task)
{
  OpData *op = op_of (task);
  g_autofree char *label = g_strdup_printf (_ ("Oxli token for %s"), op->server_url);
  // The token also stays in the task record, since the file fallback may need it after the keyring
  // has refused.
  secret_password_store (&token_schema, SECRET_COLLECTION_DEFAULT, label, op->token,
                         g_task_get_cancellable (task), store_done, task, "server", op->server_url,
                         nullptr);
}

/* Lookup */

void
lookup_item_cleared (GObject *, GAsyncResult *result, gpointer user_data)
{
  auto *task = G_TASK (user_data);
  /* The file's token is the answer whatever became of the stale item. */
  secret_password_clear_finish (result, nullptr);
  // Stealing the pointer leaves NULL in the record, so op_data_free() does not free the token a
  // second time.
  return_token (task, g_steal_pointer (&op_of (task)->token));
}

void
lookup_done (GObject *, GAsyncResult *result, gpointer user_data)
{
  auto *task = G_TASK (user_data);
  OpData *op = op_of (task);
  g_autoptr (GError) error = nullptr;

  char *secret = secret_password_lookup_finish (result, &error);
  if (secret != nullptr)
    {
      // Copied to ordinary memory so that wipe_and_free() fits every token here; libsecret's
      // string has to go back through its own free function.
      op->token = g_strdup (secret);
      op->item_found = true;
      secret_password_free (secret);
    }
  else if (is_cancelled (task, error))
    {
      return_error (task, g_steal_pointer (&error));
      return;
    }

  /* A file is only written while there is no keyring, so beside an item it
   * is the newer of the two. */
  if (char *from_file = read_token_file (op->server_url))
    {
      wipe_and_free (op->token);
      op->token = from_file;
      if (op->item_found)
        {
          // Runs without the task's cancellable, so the stale item is removed even if the caller
          // loses interest. The result waits for it, which keeps the next operation on this
          // address behind the cleanup.
          secret_password_clear (&token_schema, nullptr, lookup_item_cleared, task, "server",
                                 op->server_url, nullptr);
          return;
        }
    }

  // In order of precedence: a token from the file or the keyring, then the keyring's error, then
  // NULL without an error, meaning that none is stored. A keyring error is thus dropped when the
  // file had a token.
  if (op->token != nullptr)
    return_token (task, g_steal_pointer (&op->token));
  else if (error != nullptr)
    return_error (task, g_steal_pointer (&error));
  else
    return_token (task, nullptr);
}

void
run_lookup (GTask *task)
{
  secret_password_lookup (&token_schema, g_task_get_cancellable (task), lookup_done, task, "server",
                          url_of (task), nullptr);
}

/* Clear */

void
clear_done (GObject *, GAsyncResult *result, gpointer user_data)
{
  auto *task = G_TASK (user_data);
  GError *error = nullptr;

  // FALSE without an error only means that no item matched. Other keyring errors are dropped as
  // well, so a TRUE result does not prove that the keyring was reached.
  if (!secret_password_clear_finish (result, &error) && is_cancelled (task, error))
    {
      return_error (task, error);
      return;
    }
  g_clear_error (&error);
  return_boolean (task, TRUE);
}

void
run_clear (GTask *task)
{
  // The file goes first and at once, so cancelling the keyring call does not bring it back.
  delete_token_file (url_of (task));
  secret_password_clear (&token_schema, g_task_get_cancellable (task), clear_done, task, "server",
                         url_of (task), nullptr);
}

// Declared early because both enqueue_op() and finish_op() start operations.
void
run_op (GTask *task)
{
  switch (op_of (task)->kind)
    {
    case OP_STORE:
      run_store (task);
      break;
    case OP_LOOKUP:
      run_lookup (task);
      break;
    case OP_CLEAR:
      run_clear (task);
      break;
    }
}

} // namespace

void
oxli_secrets_store_async (const char *server_url, const char *token, GCancellable *cancellable,
                          GAsyncReadyCallback callback, gpointer user_data)
{
  GTask *task = new_op (OP_STORE, server_url, OXLI_TASK_TAG (oxli_secrets_store_async), cancellable,
                        callback, user_data);
  // Must be set before enqueue_op(), which may start the store right away.
  op_of (task)->token = g_strdup (token);
  enqueue_op (task);
}

gboolean
oxli_secrets_store_finish (GAsyncResult *result, GError **error)
{
  return g_task_propagate_boolean (G_TASK (result), error);
}

void
oxli_secrets_lookup_async (const char *server_url, GCancellable *cancellable,
                           GAsyncReadyCallback callback, gpointer user_data)
{
  GTask *task = new_op (OP_LOOKUP, server_url, OXLI_TASK_TAG (oxli_secrets_lookup_async),
                        cancellable, callback, user_data);
  enqueue_op (task);
}

char *
oxli_secrets_lookup_finish (GAsyncResult *result, GError **error)
{
  // The caller owns the token. NULL with no error set means that no token is stored.
  return static_cast<char *> (g_task_propagate_pointer (G_TASK (result), error));
}

void
oxli_secrets_clear_async (const char *server_url, GCancellable *cancellable,
                          GAsyncReadyCallback callback, gpointer user_data)
{
  GTask *task = new_op (OP_CLEAR, server_url, OXLI_TASK_TAG (oxli_secrets_clear_async), cancellable,
                        callback, user_data);
  /* Quitting right after a sign-out must still remove the token. */
  if (GApplication *application = g_application_get_default ())
    {
      op_of (task)->held = G_APPLICATION (g_object_ref (application));
      // Has to come before enqueue_op(), so that the hold is in place when the operation starts;
      // finish_op() takes it back.
      g_application_hold (application);
    }
  enqueue_op (task);
}

gboolean
oxli_secrets_clear_finish (GAsyncResult *result, GError **error)
{
  return g_task_propagate_boolean (G_TASK (result), error);
}

gboolean
oxli_secrets_in_file (const char *server_url)
{
  // Looks at the disk as it is now, without waiting for queued operations. It tests only that the
  // file exists, so a blank one counts here although a lookup finds no token in it.
  g_autofree char *path = token_file_path (server_url);
  return g_file_test (path, G_FILE_TEST_IS_REGULAR);
}
