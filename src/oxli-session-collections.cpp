// Changes a session's game collections on the server, mirrors the answers in self->collections,
// and answers questions about ownership, favourites and membership from the local lists. The
// public async calls first pass start_change, which fails the task when offline. Changes of an
// existing collection then go through queue_edit, run_next_edit and an answer handler to
// finish_edit, which starts the next one; the queues live in self->collection_edits, keyed by
// collection id. Creation skips the queue, since there is no id yet. A favourite change may first
// have to create the favourites collection, and others wait in self->favorite_waiters meanwhile.
#define G_LOG_DOMAIN "oxli-session"

#include "config.h"

#include "oxli-session-private.h"

#include <glib/gi18n-lib.h>

#include "oxli-error.h"
#include "oxli-task-private.h"

/* Every change goes to the server first; the list takes the server's
 * answer. Changes of one collection wait for each other, so that each
 * builds its game list on the answer of the one before: two games added
 * in quick succession both stay. */

namespace
{

// Selects the request run_next_edit sends. RENAME and MEMBERSHIP share the update call and both
// send the whole list of game ids; DELETE has a call of its own and needs no base version.
enum class EditKind
{
  RENAME,
  MEMBERSHIP,
  DELETE,
};

/* One change of an existing collection, waiting for its turn. The task may
 * be a favourite change, which ends as the membership change ends. */
struct Edit
{
  // Owned. The task holds a reference on the session as its source object, so the session lives at
  // least as long as the change.
  GTask *task;
  EditKind kind;
  OxliCollection *collection; /* as the caller had it */
  // Set for RENAME, otherwise NULL.
  char *name;
  // Used with member for MEMBERSHIP only; the other kinds pass -1 and FALSE, which ids_for
  // ignores.
  gint64 rom_id;
  gboolean member;
};

// Drops the change's reference on its task, so the task must have been given its result before
// this.
void
edit_free (Edit *edit)
{
  g_clear_object (&edit->task);
  g_clear_object (&edit->collection);
  g_free (edit->name);
  g_free (edit);
}

/* The changes of one collection: the running one and those after it. */
struct CollectionEdits
{
  GQueue waiting; /* Edit */
  // Already taken out of waiting, and owned here until finish_edit frees it. NULL lets queue_edit
  // start a change at once.
  Edit *running;
  OxliCollection *saved; /* the latest answer for it, or NULL */
  // Held as a reference, not just compared: while it is kept, no new client can appear at the same
  // address and pass for this account.
  OxliClient *saved_by;  /* the account that gave it */
};

// Called by the hash table when an entry is removed. A running change still has a request under
// way whose handler will look this entry up, hence the assertion.
void
collection_edits_free (CollectionEdits *edits)
{
  g_assert (edits->running == nullptr);
  g_queue_clear_full (&edits->waiting, reinterpret_cast<GDestroyNotify> (edit_free));
  g_clear_object (&edits->saved);
  g_clear_object (&edits->saved_by);
  g_free (edits);
}

// What a favourite change has to remember while it waits or while the collection is being made. It
// belongs to the task as task data; member is the wanted state, TRUE to mark and FALSE to unmark.
struct FavoriteData
{
  OxliRom *rom;
  gboolean member;
};

void
favorite_data_free (FavoriteData *data)
{
  g_clear_object (&data->rom);
  g_free (data);
}

// The operations whose task result is a collection. Deletion is left out because its successful
// result is a NULL pointer.
const OxliTaskTag SAVE_TAGS[] = {
  OXLI_TASK_TAG (oxli_session_create_collection_async),
  OXLI_TASK_TAG (oxli_session_rename_collection_async),
  OXLI_TASK_TAG (oxli_session_set_in_collection_async),
  OXLI_TASK_TAG (oxli_session_set_favorite_async),
};

// Tells whether the result comes from one of the operations here. Only a finish function that
// doesn't hand out the collection may pass with_delete as true.
gboolean
has_tag (GAsyncResult *result, bool with_delete)
{
  for (const OxliTaskTag &tag : SAVE_TAGS)
    if (_oxli_task_has_tag (result, tag))
      return TRUE;
  return with_delete
         && _oxli_task_has_tag (result, OXLI_TASK_TAG (oxli_session_delete_collection_async));
}

// Both parts matter: the callers go on to use self->client, so the signed-in state alone is not
// enough.
bool
is_online (OxliSession *self)
{
  return self->state == OXLI_SESSION_SIGNED_IN && self->client != nullptr;
}

// Answers the task but keeps the caller's reference; each caller drops it afterwards, directly or
// through edit_free.
void
return_offline (GTask *task)
{
  g_task_return_new_error_literal (
      task, OXLI_ERROR, OXLI_ERROR_NETWORK,
      _ ("Collections can only be changed while connected to the server"));
}

/* The list entry that stands for @id, or -1. */
int
find_entry (OxliSession *self, gint64 id, gboolean smart)
{
  // The id alone does not identify an entry: a smart collection and an ordinary one with the same
  // number are told apart by the second test.
  GListModel *list = G_LIST_MODEL (self->collections);
  for (guint i = 0; i < g_list_model_get_n_items (list); i++)
    {
      g_autoptr (OxliCollection) entry = OXLI_COLLECTION (g_list_model_get_item (list, i));
      if (oxli_collection_get_id (entry) == id && oxli_collection_is_smart (entry) == smart)
        return static_cast<int> (i);
    }
  return -1;
}

void
emit_changed (OxliSession *self)
{
  g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_COLLECTIONS_CHANGED], 0);
}

/* An answer of another account (signed out or replaced meanwhile) stays
 * out of this one's list; the caller still learns what the server saved. */
void
apply_saved (OxliSession *self, OxliClient *client, OxliCollection *saved)
{
  if (client != self->client)
    return;
  int at = find_entry (self, oxli_collection_get_id (saved), oxli_collection_is_smart (saved));
  gpointer item = saved;
  // Replacing in one splice keeps the entry's position and gives list watchers a single change,
  // where a removal followed by an append would move it to the end.
  if (at >= 0)
    g_list_store_splice (self->collections, static_cast<guint> (at), 1, &item, 1);
  else
    g_list_store_append (self->collections, saved);
  emit_changed (self);
}

void
apply_deleted (OxliSession *self, OxliClient *client, gint64 id)
{
  if (client != self->client)
    return;
  int at = find_entry (self, id, FALSE);
  if (at >= 0)
    g_list_store_remove (self->collections, static_cast<guint> (at));
  // Sent even if the entry had already left the list, so listeners may hear it without a change in
  // the list itself.
  emit_changed (self);
}

// Made on first use. The keys are heap copies of the ids, hashed by value, so a lookup may point
// at a local variable while an insert must hand over an allocated copy.
GHashTable *
edits_table (OxliSession *self)
{
  if (self->collection_edits == nullptr)
    self->collection_edits
        = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free,
                                 reinterpret_cast<GDestroyNotify> (collection_edits_free));
  return self->collection_edits;
}

// Returns NULL when the collection has no change running or waiting. It also makes sure the table
// exists, which lets queue_edit and run_next_edit use self->collection_edits directly afterwards.
CollectionEdits *
lookup_edits (OxliSession *self, gint64 id)
{
  return static_cast<CollectionEdits *> (g_hash_table_lookup (edits_table (self), &id));
}

/* The game ids the change sends, built on the newest version known. */
GArray *
ids_for (OxliCollection *base, const Edit *edit)
{
  guint n = 0;
  const gint64 *ids = oxli_collection_get_rom_ids (base, &n);
  GArray *sent = g_array_sized_new (FALSE, FALSE, sizeof (gint64), n + 1);
  // A membership change first leaves its own game out, and the step below appends it once if it is
  // wanted. With 4, 7, 9 stored, adding 7 sends 4, 9, 7, and removing 7 sends 4, 9; no duplicate
  // can arise from adding twice. A rename copies every id.
  for (guint i = 0; i < n; i++)
    if (edit->kind != EditKind::MEMBERSHIP || ids[i] != edit->rom_id)
      g_array_append_val (sent, ids[i]);
  if (edit->kind == EditKind::MEMBERSHIP && edit->member)
    g_array_append_val (sent, edit->rom_id);
  return sent;
}

// Picks the base of an update: the last answer in this queue, then the list entry, then the object
// the caller passed. The caller's object may be older than changes made since, and building on it
// would drop their games. The result is borrowed.
OxliCollection *
newest_version (OxliSession *self, CollectionEdits *edits, OxliCollection *given)
{
  /* Another account's answer says nothing about this account's collection
   * of the same id. */
  if (edits->saved != nullptr && edits->saved_by == self->client)
    return edits->saved;
  int at = find_entry (self, oxli_collection_get_id (given), oxli_collection_is_smart (given));
  if (at < 0)
    return given;
  auto *entry = OXLI_COLLECTION (g_list_model_get_item (G_LIST_MODEL (self->collections), at));
  /* The list keeps its own reference. */
  g_object_unref (entry);
  return entry;
}

void on_edit_saved (GObject *source, GAsyncResult *result, gpointer user_data);
void on_edit_deleted (GObject *source, GAsyncResult *result, gpointer user_data);

// Borrowed from the task; take a reference before freeing the edit if the session is needed
// afterwards.
OxliSession *
session_of (Edit *edit)
{
  return OXLI_SESSION (g_task_get_source_object (edit->task));
}

/* Starts the next waiting change of collection @id, if any. */
void
run_next_edit (OxliSession *self, gint64 id)
{
  CollectionEdits *edits = lookup_edits (self, id);
  g_assert (edits != nullptr && edits->running == nullptr);

  Edit *edit = nullptr;
  while ((edit = static_cast<Edit *> (g_queue_pop_head (&edits->waiting))) != nullptr)
    {
      /* The session may have gone offline while the change waited. */
      if (!is_online (self))
        return_offline (edit->task);
      else if (!g_task_return_error_if_cancelled (edit->task))
        break;
      edit_free (edit);
    }
  if (edit == nullptr)
    {
      // Nothing is left to do, so the whole entry goes, including its saved answer. The next
      // change starts from the list entry again.
      g_hash_table_remove (self->collection_edits, &id);
      return;
    }

  // Set before the request starts, so that queue_edit only appends from now on. The answer handler
  // receives the same edit as its user data.
  edits->running = edit;
  GCancellable *cancellable = g_task_get_cancellable (edit->task);
  if (edit->kind == EditKind::DELETE)
    {
      oxli_client_delete_collection_async (self->client, id, cancellable, on_edit_deleted, edit);
      return;
    }
  // Worked out only now, not when the change was queued, so that it includes the answers of the
  // changes before it.
  OxliCollection *base = newest_version (self, edits, edit->collection);
  g_autoptr (GArray) ids = ids_for (base, edit);
  oxli_client_update_collection_async (
      self->client, id, edit->kind == EditKind::RENAME ? edit->name : nullptr, nullptr,
      reinterpret_cast<const gint64 *> (ids->data), ids->len, cancellable, on_edit_saved, edit);
}

/* Queues a change of an existing collection; it runs when the changes
 * before it have their answers. Takes @task. */
void
queue_edit (OxliSession *self, GTask *task, EditKind kind, OxliCollection *collection,
            const char *name, gint64 rom_id, gboolean member)
{
  auto *edit = g_new0 (Edit, 1);
  edit->task = task;
  edit->kind = kind;
  edit->collection = OXLI_COLLECTION (g_object_ref (collection));
  edit->name = g_strdup (name);
  edit->rom_id = rom_id;
  edit->member = member;

  gint64 id = oxli_collection_get_id (collection);
  CollectionEdits *edits = lookup_edits (self, id);
  if (edits == nullptr)
    {
      edits = g_new0 (CollectionEdits, 1);
      // The table takes over both the copied key and the entry.
      g_hash_table_insert (self->collection_edits, _oxli_session_id_dup (id), edits);
    }
  g_queue_push_tail (&edits->waiting, edit);
  if (edits->running == nullptr)
    run_next_edit (self, id);
}

/* The running change @edit has been answered and its caller told. */
void
finish_edit (Edit *edit)
{
  // The edit's task may hold the last reference on the session, and edit_free drops that. The
  // extra reference and the id copied below keep both usable for run_next_edit.
  g_autoptr (OxliSession) self = OXLI_SESSION (g_object_ref (session_of (edit)));
  gint64 id = oxli_collection_get_id (edit->collection);
  CollectionEdits *edits = lookup_edits (self, id);
  g_assert (edits != nullptr && edits->running == edit);
  // Must be cleared before run_next_edit, which asserts that nothing is running.
  edits->running = nullptr;
  edit_free (edit);
  run_next_edit (self, id);
}

void
on_edit_saved (GObject *source, GAsyncResult *result, gpointer user_data)
{
  auto *edit = static_cast<Edit *> (user_data);
  OxliSession *self = session_of (edit);
  auto *client = OXLI_CLIENT (source);
  g_autoptr (GError) error = nullptr;
  OxliCollection *saved = oxli_client_update_collection_finish (client, result, &error);

  // A failed change leaves edits->saved as it was, so the next one builds on the last successful
  // answer. The queue goes on either way.
  if (saved == nullptr)
    g_task_return_error (edit->task, g_steal_pointer (&error));
  else
    {
      CollectionEdits *edits = lookup_edits (self, oxli_collection_get_id (edit->collection));
      // Kept even if the account has changed; newest_version compares saved_by before using it.
      // Both calls take references of their own, as the task is given the one held in saved.
      g_set_object (&edits->saved, saved);
      g_set_object (&edits->saved_by, client);
      apply_saved (self, client, saved);
      /* Still running while the caller hears back: a change it starts
       * from there waits for its turn. */
      g_task_return_pointer (edit->task, saved, g_object_unref);
    }
  finish_edit (edit);
}

void
on_edit_deleted (GObject *source, GAsyncResult *result, gpointer user_data)
{
  auto *edit = static_cast<Edit *> (user_data);
  auto *client = OXLI_CLIENT (source);
  g_autoptr (GError) error = nullptr;

  if (!oxli_client_delete_collection_finish (client, result, &error))
    g_task_return_error (edit->task, g_steal_pointer (&error));
  else
    {
      apply_deleted (session_of (edit), client, oxli_collection_get_id (edit->collection));
      // Success without a collection: oxli_session_collection_op_finish goes by the error, not by
      // the pointer.
      g_task_return_pointer (edit->task, nullptr, nullptr);
    }
  finish_edit (edit);
}

/* Starts a task of @tag; NULL when it already failed the online test. */
GTask *
start_change (OxliSession *self, OxliTaskTag tag, GCancellable *cancellable,
              GAsyncReadyCallback callback, gpointer user_data)
{
  // The caller of start_change owns the returned task and passes it on to a queue or a request.
  // When NULL comes back, the callback is already taken care of by the network error, so the
  // public functions simply return.
  GTask *task = _oxli_task_new (self, tag, cancellable, callback, user_data);
  if (is_online (self))
    return task;
  return_offline (task);
  g_object_unref (task);
  return nullptr;
}

/* Create */

void
on_created (GObject *source, GAsyncResult *result, gpointer user_data)
{
  // Takes back the reference that oxli_session_create_collection_async gave to the request.
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *client = OXLI_CLIENT (source);
  g_autoptr (GError) error = nullptr;
  OxliCollection *saved = oxli_client_create_collection_finish (client, result, &error);

  if (saved == nullptr)
    {
      g_task_return_error (task, g_steal_pointer (&error));
      return;
    }
  apply_saved (OXLI_SESSION (g_task_get_source_object (task)), client, saved);
  g_task_return_pointer (task, saved, g_object_unref);
}

/* Favourites */

void favorite_step (OxliSession *self, GTask *task);

/* Marks that waited for the favourites collection to be made try again:
 * they now find it, or one of them makes it. */
void
release_favorite_waiters (OxliSession *self)
{
  // The queue is moved out and emptied first because favorite_step may push onto it again. After a
  // failed creation with marks A, B and C waiting, A starts a new creation and B and C join the
  // fresh queue; looping over the live queue would never end.
  GQueue waiting = self->favorite_waiters;
  g_queue_init (&self->favorite_waiters);
  while (GTask *task = static_cast<GTask *> (g_queue_pop_head (&waiting)))
    favorite_step (self, task);
}

void
on_favorites_created (GObject *source, GAsyncResult *result, gpointer user_data)
{
  auto *task = G_TASK (user_data);
  // Kept until the end because the task, which may hold the last reference on the session, can be
  // released before the waiters are.
  auto *self = OXLI_SESSION (g_object_ref (g_task_get_source_object (task)));
  auto *data = static_cast<FavoriteData *> (g_task_get_task_data (task));
  auto *client = OXLI_CLIENT (source);
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliCollection) created
      = oxli_client_create_collection_finish (client, result, &error);

  // Must come before release_favorite_waiters; otherwise each waiter would find the flag set and
  // go back to waiting with no creation under way.
  self->creating_favorites = FALSE;
  if (created == nullptr)
    {
      g_task_return_error (task, g_steal_pointer (&error));
      g_object_unref (task);
    }
  else
    {
      apply_saved (self, client, created);
      // The creation request names no game, so the mark itself follows as a membership change,
      // which takes over the task. It is queued ahead of the waiters' changes.
      queue_edit (self, task, EditKind::MEMBERSHIP, created, nullptr, oxli_rom_get_id (data->rom),
                  TRUE);
    }
  release_favorite_waiters (self);
  g_object_unref (self);
}

/* Takes @task. */
void
favorite_step (OxliSession *self, GTask *task)
{
  auto *data = static_cast<FavoriteData *> (g_task_get_task_data (task));

  if (!is_online (self))
    {
      return_offline (task);
      g_object_unref (task);
      return;
    }
  OxliCollection *favorites = oxli_session_get_favorites (self);
  if (favorites != nullptr)
    {
      queue_edit (self, task, EditKind::MEMBERSHIP, favorites, nullptr, oxli_rom_get_id (data->rom),
                  data->member);
      return;
    }
  // Tested before the unmark shortcut below, so an unmark that follows a mark at once waits and
  // then runs after it, instead of reporting success while the mark is still on its way.
  if (self->creating_favorites)
    {
      /* Joins the favourites being made instead of making a second one. */
      g_queue_push_tail (&self->favorite_waiters, task);
      return;
    }
  // With no favourites collection the game is already unmarked. The task succeeds with NULL and no
  // request is sent.
  if (!data->member)
    {
      g_task_return_pointer (task, nullptr, nullptr);
      g_object_unref (task);
      return;
    }
  // Only the task that starts the creation lends its cancellable to it. If it is cancelled, that
  // task alone fails and the waiters try again.
  self->creating_favorites = TRUE;
  oxli_client_create_collection_async (self->client, _ ("Favourites"), nullptr, TRUE,
                                       g_task_get_cancellable (task), on_favorites_created, task);
}

} // namespace

void
oxli_session_create_collection_async (OxliSession *self, const char *name, gboolean is_favorite,
                                      GCancellable *cancellable, GAsyncReadyCallback callback,
                                      gpointer user_data)
{
  GTask *task = start_change (self, OXLI_TASK_TAG (oxli_session_create_collection_async),
                              cancellable, callback, user_data);
  if (task != nullptr)
    oxli_client_create_collection_async (self->client, name, nullptr, is_favorite, cancellable,
                                         on_created, task);
}

void
oxli_session_rename_collection_async (OxliSession *self, OxliCollection *collection,
                                      const char *name, GCancellable *cancellable,
                                      GAsyncReadyCallback callback, gpointer user_data)
{
  GTask *task = start_change (self, OXLI_TASK_TAG (oxli_session_rename_collection_async),
                              cancellable, callback, user_data);
  if (task != nullptr)
    queue_edit (self, task, EditKind::RENAME, collection, name, -1, FALSE);
}

void
oxli_session_set_in_collection_async (OxliSession *self, OxliCollection *collection, OxliRom *rom,
                                      gboolean member, GCancellable *cancellable,
                                      GAsyncReadyCallback callback, gpointer user_data)
{
  GTask *task = start_change (self, OXLI_TASK_TAG (oxli_session_set_in_collection_async),
                              cancellable, callback, user_data);
  if (task != nullptr)
    queue_edit (self, task, EditKind::MEMBERSHIP, collection, nullptr, oxli_rom_get_id (rom),
                member);
}

void
oxli_session_set_favorite_async (OxliSession *self, OxliRom *rom, gboolean favorite,
                                 GCancellable *cancellable, GAsyncReadyCallback callback,
                                 gpointer user_data)
{
  GTask *task = start_change (self, OXLI_TASK_TAG (oxli_session_set_favorite_async), cancellable,
                              callback, user_data);
  if (task == nullptr)
    return;
  auto *data = g_new0 (FavoriteData, 1);
  data->rom = OXLI_ROM (g_object_ref (rom));
  data->member = favorite;
  g_task_set_task_data (task, data, reinterpret_cast<GDestroyNotify> (favorite_data_free));
  favorite_step (self, task);
}

void
oxli_session_delete_collection_async (OxliSession *self, OxliCollection *collection,
                                      GCancellable *cancellable, GAsyncReadyCallback callback,
                                      gpointer user_data)
{
  GTask *task = start_change (self, OXLI_TASK_TAG (oxli_session_delete_collection_async),
                              cancellable, callback, user_data);
  if (task == nullptr)
    return;
  g_task_set_task_data (task, _oxli_session_id_dup (oxli_collection_get_id (collection)), g_free);
  queue_edit (self, task, EditKind::DELETE, collection, nullptr, -1, FALSE);
}

// The caller owns the returned collection. Unmarking a game when there are no favourites gives
// NULL without an error, so look at the error to tell a failure.
OxliCollection *
oxli_session_save_collection_finish (OxliSession *self, GAsyncResult *result, GError **error)
{
  g_return_val_if_fail (g_task_is_valid (result, self), nullptr);
  g_return_val_if_fail (has_tag (result, false), nullptr);
  return static_cast<OxliCollection *> (g_task_propagate_pointer (G_TASK (result), error));
}

gboolean
oxli_session_collection_op_finish (OxliSession *self, GAsyncResult *result, GError **error)
{
  g_return_val_if_fail (g_task_is_valid (result, self), FALSE);
  g_return_val_if_fail (has_tag (result, true), FALSE);
  // A local error is needed because the caller may pass NULL for error, and a NULL pointer result
  // is also what a deletion gives on success.
  GError *local_error = nullptr;
  g_autoptr (OxliCollection) saved
      = static_cast<OxliCollection *> (g_task_propagate_pointer (G_TASK (result), &local_error));
  if (local_error == nullptr)
    return TRUE;
  g_propagate_error (error, local_error);
  return FALSE;
}

GListModel *
oxli_session_get_collections (OxliSession *self)
{
  return G_LIST_MODEL (self->collections);
}

gboolean
oxli_session_get_collections_forbidden (OxliSession *self)
{
  return self->collections_forbidden;
}

// Finds the first ordinary favourites collection that counts as the user's own, so one owned by
// another user is passed over. The result is borrowed from the list and may go when the list
// changes; NULL means there is none.
OxliCollection *
oxli_session_get_favorites (OxliSession *self)
{
  GListModel *list = G_LIST_MODEL (self->collections);
  for (guint i = 0; i < g_list_model_get_n_items (list); i++)
    {
      g_autoptr (OxliCollection) entry = OXLI_COLLECTION (g_list_model_get_item (list, i));
      if (oxli_collection_is_favorite (entry) && !oxli_collection_is_smart (entry)
          && oxli_session_owns_collection (self, entry))
        return entry; /* the list keeps its reference */
    }
  return nullptr;
}

gboolean
oxli_session_is_favorite (OxliSession *self, OxliRom *rom)
{
  OxliCollection *favorites = oxli_session_get_favorites (self);
  return favorites != nullptr && oxli_collection_contains (favorites, oxli_rom_get_id (rom));
}

// An unknown owner or an unknown user name counts as owned. Only two known, different names give
// FALSE.
gboolean
oxli_session_owns_collection (OxliSession *self, OxliCollection *collection)
{
  const char *owner = oxli_collection_get_owner (collection);
  return owner == nullptr || *owner == '\0' || self->username == nullptr
         || g_str_equal (owner, self->username);
}

gboolean
oxli_session_can_edit_collection (OxliSession *self, OxliCollection *collection)
{
  return !oxli_collection_is_smart (collection) && oxli_session_owns_collection (self, collection);
}

// Walks the library, so the result has the library's order, and ids in the collection without a
// library entry are left out. The caller owns the array, which holds a reference on each game.
GPtrArray *
oxli_session_get_collection_roms (OxliSession *self, OxliCollection *collection)
{
  GListModel *library = G_LIST_MODEL (self->library);
  GPtrArray *roms = g_ptr_array_new_with_free_func (g_object_unref);
  for (guint i = 0; i < g_list_model_get_n_items (library); i++)
    {
      auto *rom = OXLI_ROM (g_list_model_get_item (library, i));
      if (oxli_collection_contains (collection, oxli_rom_get_id (rom)))
        g_ptr_array_add (roms, rom);
      else
        g_object_unref (rom);
    }
  return roms;
}
