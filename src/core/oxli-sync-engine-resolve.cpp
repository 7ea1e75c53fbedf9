// Settles one conflict, or brings back one older server copy, as a chain of asynchronous steps on
// a GTask. The public calls refuse while a run goes, then store a Settle as the task's data; begin
// and take_server_copy choose the next transfer from it and the callbacks carry on from there.
// Keeping both uploads first and downloads after; a restore made current downloads first and
// uploads after. Each chain raises the engine's settling count in settle_start and must end in
// exactly one settle_done, which lowers it again. Baselines in the sync store are written only
// after a transfer has succeeded.
#define G_LOG_DOMAIN "oxli-sync"

#include "oxli-sync-engine-private.h"

#include "oxli-error.h"
#include "oxli-save-names.h"

namespace
{

/* One resolution or restore. A restore changes its conflict and resolution
 * as it goes: first the older server copy comes down, then, to make it
 * current, the placed file goes up. */
struct Settle
{
  // Owned, so every step of the chain sees the settings from its start.
  OxliSyncSnapshot *snapshot;
  // An owned reference; a restore that makes its copy current swaps it midway.
  OxliConflict *conflict;
  OxliResolution resolution;
  // The path the download goes to, set by take_server_copy.
  char *target;
  /* Restore only */
  gboolean make_current;
  /* The server's current copy that a restore without make-current sets
   * the placed file apart from, or -1 and NULL. */
  gint64 current_id;
  // Also the switch: when it is set, server_copy_placed records this pair instead of the
  // downloaded copy's own id and version.
  char *current_version;
  /* The server's states of the game, listed right before a state goes up:
   * an upload replaces the state of that name in place. */
  GPtrArray *server_states;
};

// Runs when the task lets go of its data, on success and failure alike. The fields other than the
// snapshot may still be NULL then.
void
settle_free (gpointer data)
{
  auto *settle = static_cast<Settle *> (data);
  _oxli_sync_snapshot_free (settle->snapshot);
  g_clear_pointer (&settle->conflict, oxli_conflict_unref);
  g_free (settle->target);
  g_free (settle->current_version);
  g_clear_pointer (&settle->server_states, g_ptr_array_unref);
  g_free (settle);
}

// The task holds a reference to its source object, so the engine stays alive until the last step;
// the pointer returned is borrowed.
OxliSyncEngine *
engine_of (GTask *task)
{
  return OXLI_SYNC_ENGINE (g_task_get_source_object (task));
}

Settle *
settle_of (GTask *task)
{
  return static_cast<Settle *> (g_task_get_task_data (task));
}

/* Ends the task; the engine may start a run again from the callback. */
void
settle_done (GTask *task, GError *error)
{
  // The count goes down before the task returns, because a run waits until it is 0. The assertion
  // catches a chain that ends twice.
  OxliSyncEngine *self = engine_of (task);
  g_assert (self->settling > 0);
  self->settling--;
  // The task takes over the error, so callers must not free it.
  if (error != nullptr)
    g_task_return_error (task, error);
  else
    g_task_return_boolean (task, TRUE);
}

/* Begins a resolution or restore on the engine's current settings. */
Settle *
settle_start (OxliSyncEngine *self, GTask *task)
{
  // Call it after refused_while_running has let the task pass; from here on the task may end only
  // through settle_done, or the count never comes down and runs keep waiting.
  auto *settle = g_new0 (Settle, 1);
  settle->snapshot = _oxli_sync_snapshot_new (self);
  settle->current_id = -1;
  g_task_set_task_data (task, settle, settle_free);
  self->settling++;
  return settle;
}

/* While a run goes, it owns the files: a resolution then could replace a
 * file the run is about to back up or send. */
bool
refused_while_running (OxliSyncEngine *self, GTask *task)
{
  // When this gives true the task has already been answered with BUSY. The caller just returns:
  // settle_done would lower a count that was never raised.
  if (!self->running)
    return false;
  g_task_return_new_error_literal (task, G_IO_ERROR, G_IO_ERROR_BUSY,
                                   "A sync is running; try again when it has finished");
  return true;
}

// Declared ahead because the steps form a loop: begin, take_server_copy, server_copy_placed and,
// for a restore made current, begin again.
void begin (GTask *task);
void take_server_copy (GTask *task);

void
server_copy_placed (GObject *, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  OxliSyncEngine *self = engine_of (task);
  Settle *settle = settle_of (task);
  OxliConflict *conflict = settle->conflict;
  GError *error = nullptr;

  // The hash of the file now in place doubles as the success flag: NULL means the fetch failed and
  // the error is set.
  g_autofree char *hash = _oxli_sync_fetch_finish (self, result, nullptr, &error);
  if (hash == nullptr)
    {
      settle_done (task, error);
      return;
    }

  gint64 server_id = conflict->server_id;
  // Without a version from the server, the hash of the downloaded content stands in for it.
  const char *version = conflict->server_version != nullptr ? conflict->server_version : hash;
  // Example: copy 5 is restored while copy 9 is the server's current one. The store then pairs the
  // hash of 5's content with id 9 and 9's version, so the local file counts as in step with 9.
  // Recording id 5 would make 9 look like news from the server.
  if (settle->current_version != nullptr)
    {
      server_id = settle->current_id;
      version = settle->current_version;
    }
  // Recorded before any upload below, so if that upload fails the store still describes the file
  // that is in place.
  oxli_sync_store_mark_synced (self->store, settle->target, conflict->kind, conflict->rom_id,
                               conflict->slot, hash, server_id, version);
  oxli_sync_store_save (self->store, nullptr);

  if (!settle->make_current)
    {
      settle_done (task, nullptr);
      return;
    }

  /* The restored file goes up into its slot as the server's current copy. */
  g_autoptr (OxliLocalFile) placed = oxli_local_file_new (settle->target, conflict->kind, nullptr);
  // This file is new and not shared yet, so its fields may still be set. The texts are copied
  // because the old conflict that holds them is released below.
  placed->slot = g_strdup (conflict->slot);
  // The emulator of the local file goes before the one the server named.
  placed->emulator = g_strdup (conflict->local != nullptr && conflict->local->emulator != nullptr
                                   ? conflict->local->emulator
                                   : conflict->server_emulator);
  placed->rom_id = conflict->rom_id;
  // Must be built before the old conflict is released, since it reads its kind, game, name and
  // slot. The local variable conflict must not be used after that.
  OxliConflict *upload = oxli_conflict_new (conflict->kind, conflict->rom_id, conflict->rom_name,
                                            conflict->slot, placed);
  g_clear_pointer (&settle->conflict, oxli_conflict_unref);
  settle->conflict = upload;
  // These two changes turn the chain round: begin now takes the upload branch, and
  // local_copy_uploaded ends the task. Only saves come this way, so no listing of states is
  // needed.
  settle->resolution = OXLI_RESOLVE_KEEP_LOCAL;
  settle->make_current = FALSE;
  begin (task);
}

void
take_server_copy (GTask *task)
{
  OxliSyncEngine *self = engine_of (task);
  Settle *settle = settle_of (task);
  OxliConflict *conflict = settle->conflict;
  GError *error = nullptr;

  // An id below 1 means there is no server copy to fetch.
  if (conflict->server_id < 1)
    {
      settle_done (task,
                   g_error_new_literal (OXLI_ERROR, OXLI_ERROR_NOT_FOUND,
                                        "The server copy is no longer available. Sync again."));
      return;
    }
  // A local file keeps its own path, even if placement would choose another folder today;
  // placement decides only when there is none. The old target is freed first because the field is
  // owned.
  g_free (settle->target);
  settle->target
      = conflict->local != nullptr
            ? g_strdup (conflict->local->path)
            : _oxli_sync_download_target (self, settle->snapshot, conflict->kind, conflict->rom_id,
                                          conflict->slot, conflict->server_file_name,
                                          conflict->server_emulator, &error);
  if (settle->target == nullptr)
    {
      settle_done (task, error);
      return;
    }
  // The extra reference keeps the task, and with it the Settle and its target, alive until
  // server_copy_placed releases it.
  _oxli_sync_fetch_async (self, settle->snapshot, conflict->kind, conflict->server_id,
                          conflict->server_hash, conflict->rom_id, settle->target, 0,
                          g_task_get_cancellable (task), server_copy_placed, g_object_ref (task));
}

void
local_copy_uploaded (GObject *, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  OxliSyncEngine *self = engine_of (task);
  Settle *settle = settle_of (task);
  OxliConflict *conflict = settle->conflict;
  GError *error = nullptr;

  g_autofree char *hash = nullptr;
  g_autoptr (OxliAsset) asset = _oxli_sync_upload_finish (self, result, &hash, &error);
  if (asset == nullptr)
    {
      settle_done (task, error);
      return;
    }
  // Keeping both is only half done here: the local version is on the server, and the server's
  // version still has to come down.
  if (settle->resolution == OXLI_RESOLVE_KEEP_BOTH)
    {
      /* The server's copy replaces the local file next, and pruning may
       * then drop older backups: the kept copy must be on the server as
       * sent, or this computer's version would be nowhere else. */
      const char *stored = oxli_asset_get_content_hash (asset);
      // Only a hash that the server reports and that differs stops the chain; without one it goes
      // on to the download.
      if (stored != nullptr && *stored != '\0' && !_oxli_sync_same_hash (stored, hash))
        {
          settle_done (task, g_error_new_literal (
                                 OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                                 "The server did not keep this computer's copy as it was sent, "
                                 "so it was not replaced"));
          return;
        }
      take_server_copy (task);
      return;
    }

  // The baseline uses the hash of the bytes sent, not a fresh one of the file, so a change made to
  // the file during the upload still shows as a change at the next sync.
  g_autofree char *version = _oxli_sync_uploaded_version (asset, hash);
  oxli_sync_store_mark_synced (self->store, conflict->local->path, conflict->kind, conflict->rom_id,
                               conflict->slot, hash, oxli_asset_get_id (asset), version);
  oxli_sync_store_save (self->store, nullptr);
  settle_done (task, nullptr);
}

OxliAsset *current_copy (GPtrArray *assets, const OxliConflict *conflict);
void states_listed (GObject *source, GAsyncResult *result, gpointer user_data);

/* A name for the kept copy that no state of the game has on the server. */
char *
free_archive_name (const OxliConflict *conflict, GPtrArray *server_states)
{
  g_autoptr (GDateTime) now = g_date_time_new_now_local ();
  g_autofree char *fallback_stem = g_path_get_basename (conflict->local->path);
  const char *stem = conflict->local->stem != nullptr ? conflict->local->stem : fallback_stem;
  // The fallback is "state" because begin asks for such a name only for states.
  const char *extension
      = conflict->local->extension != nullptr ? conflict->local->extension : "state";
  for (;;)
    {
      g_autofree char *name = _oxli_sync_archive_name (stem, extension, now);
      bool taken = false;
      for (guint i = 0; server_states != nullptr && i < server_states->len && !taken; i++)
        taken = g_strcmp0 (
                    oxli_asset_get_file_name (OXLI_ASSET (g_ptr_array_index (server_states, i))),
                    name)
                == 0;
      if (!taken)
        return g_steal_pointer (&name);
    }
}

// Chooses the next step from the Settle's present fields, so it may run more than once in a chain:
// at the start, again after the states were listed, or after a restored save was placed.
void
begin (GTask *task)
{
  OxliSyncEngine *self = engine_of (task);
  Settle *settle = settle_of (task);
  OxliConflict *conflict = settle->conflict;

  // With no local file there is nothing to send, so the server's copy is taken whatever the
  // resolution says.
  if (settle->resolution == OXLI_RESOLVE_KEEP_SERVER || conflict->local == nullptr)
    {
      take_server_copy (task);
      return;
    }
  // NULL means not listed yet. states_listed fills the field and calls begin again; an empty list
  // is not NULL, so the listing happens once.
  if (conflict->kind == OXLI_ASSET_STATE && settle->server_states == nullptr)
    {
      oxli_client_list_assets_async (self->client, OXLI_ASSET_STATE, conflict->rom_id,
                                     g_task_get_cancellable (task), states_listed,
                                     g_object_ref (task));
      return;
    }

  // Starts zeroed, which is all that keeping both needs for a save: no slot, no overwriting, and
  // the file's own name. The request and archive_name last only until begin returns, so the upload
  // must not hold on to pointers to them.
  OxliSyncUploadRequest request = {};
  g_autofree char *archive_name = nullptr;
  if (settle->resolution == OXLI_RESOLVE_KEEP_LOCAL)
    {
      // Keeping the local copy targets the conflict's own slot and may replace what is there.
      request.slot = conflict->slot;
      request.overwrite = TRUE;
    }
  else if (conflict->kind == OXLI_ASSET_STATE)
    {
      /* The local state is kept on the server under a name of its own. */
      archive_name = free_archive_name (conflict, settle->server_states);
      request.name = archive_name;
    }
  _oxli_sync_upload_async (self, settle->snapshot, conflict->kind, conflict->rom_id,
                           conflict->local, &request, g_task_get_cancellable (task),
                           local_copy_uploaded, g_object_ref (task));
}

/* Keeping this computer's state replaces the server's state of that slot
 * in place: when another computer sent a newer one since the conflict was
 * found, that one would be lost. */
void
states_listed (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  Settle *settle = settle_of (task);
  OxliConflict *conflict = settle->conflict;
  GError *error = nullptr;

  // Owned by the Settle, as both the check below and free_archive_name read it after begin is
  // entered again.
  settle->server_states = oxli_client_list_assets_finish (OXLI_CLIENT (source), result, &error);
  if (settle->server_states == nullptr)
    {
      settle_done (task, error);
      return;
    }
  OxliAsset *current = current_copy (settle->server_states, conflict);
  // Keeping both skips this check, since it sends under a new name and replaces nothing; no
  // current state means there is nothing to lose either. A hash missing on either side counts as
  // different, so the chain then stops rather than overwrite.
  if (settle->resolution == OXLI_RESOLVE_KEEP_LOCAL && current != nullptr
      && !_oxli_sync_same_hash (oxli_asset_get_content_hash (current), conflict->server_hash))
    {
      g_autofree char *when = nullptr;
      // When the server gives no time, the message simply leaves it out.
      if (GDateTime *time = oxli_asset_get_updated_at (current))
        {
          g_autoptr (GDateTime) local = g_date_time_to_local (time);
          when = g_date_time_format (local, " of %Y-%m-%d %H:%M");
        }
      settle_done (task, g_error_new (OXLI_ERROR, OXLI_ERROR_CONFLICT,
                                      "The server got a newer “%s”%s after this conflict was "
                                      "found. Sync again to compare it with this computer's copy.",
                                      oxli_asset_get_file_name (current), when ? when : ""));
      return;
    }
  begin (task);
}

/* Restores */

/* The server's current copy of the restored item: the newest save of the
 * slot, or the newest state of the game's slot that is not an archive copy. */
OxliAsset *
current_copy (GPtrArray *assets, const OxliConflict *conflict)
{
  // Needed because g_strcmp0 treats two NULLs as equal: an unknown slot would otherwise match any
  // save of the game that has none.
  if (conflict->slot == nullptr)
    return nullptr;
  if (conflict->kind == OXLI_ASSET_STATE)
    {
      // The callback is a plain function pointer and cannot capture, so the search and its result
      // travel through the user data.
      struct Find
      {
        const OxliConflict *conflict;
        OxliAsset *found;
      } find = { conflict, nullptr };
      _oxli_sync_foreach_current_state (
          assets,
          +[] (OxliAsset *state, const char *slot, gpointer data) {
            auto *find = static_cast<Find *> (data);
            // States arrive newest first, so the first match is the newest and later ones must not
            // replace it.
            if (find->found == nullptr && oxli_asset_get_rom_id (state) == find->conflict->rom_id
                && g_strcmp0 (slot, find->conflict->slot) == 0)
              find->found = state;
          },
          &find);
      return find.found;
    }

  OxliAsset *newest = nullptr;
  for (guint i = 0; i < assets->len; i++)
    {
      auto *save = OXLI_ASSET (g_ptr_array_index (assets, i));
      if (oxli_asset_get_rom_id (save) == conflict->rom_id
          && g_strcmp0 (oxli_asset_get_slot (save), conflict->slot) == 0
          && (newest == nullptr || _oxli_sync_is_newer (save, newest)))
        newest = save;
    }
  // Borrowed from the list, like the state above: it is valid only while the list is held.
  return newest;
}

void
current_listed (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  Settle *settle = settle_of (task);
  GError *error = nullptr;

  g_autoptr (GPtrArray) assets
      = oxli_client_list_assets_finish (OXLI_CLIENT (source), result, &error);
  if (assets == nullptr)
    {
      settle_done (task, error);
      return;
    }
  // The id and version are taken now because the list is freed when this function returns. If the
  // server has no current copy, they stay -1 and NULL, and server_copy_placed records the restored
  // copy itself.
  if (OxliAsset *current = current_copy (assets, settle->conflict))
    {
      settle->current_id = oxli_asset_get_id (current);
      settle->current_version = _oxli_sync_asset_version (current);
    }
  take_server_copy (task);
}

// A state's slot is read from its file name and is NULL if that cannot be parsed; a save without a
// slot counts as "autosave". The caller frees the result. Taking the pointer out of parsed keeps
// its cleanup from freeing the text.
char *
restore_slot (OxliAsset *asset)
{
  if (oxli_asset_get_kind (asset) == OXLI_ASSET_STATE)
    {
      const char *name = oxli_asset_get_file_name (asset);
      g_auto (OxliFileName) parsed = {};
      if (name != nullptr && oxli_file_name_parse (name, OXLI_ASSET_STATE, &parsed))
        return g_steal_pointer (&parsed.slot);
      return nullptr;
    }
  const char *slot = oxli_asset_get_slot (asset);
  return g_strdup (slot != nullptr && *slot != '\0' ? slot : "autosave");
}

} // namespace

void
oxli_sync_engine_resolve_async (OxliSyncEngine *self, OxliConflict *conflict,
                                OxliResolution resolution, GCancellable *cancellable,
                                GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_SYNC_ENGINE (self));
  g_return_if_fail (conflict != NULL);

  g_autoptr (GTask) task = _oxli_sync_task_new (
      self, OXLI_TASK_TAG (oxli_sync_engine_resolve_async), cancellable, callback, user_data);
  if (refused_while_running (self, task))
    return;

  Settle *settle = settle_start (self, task);
  // Its own reference, so the caller may drop the conflict while the chain goes on.
  settle->conflict = oxli_conflict_ref (conflict);
  settle->resolution = resolution;
  // begin only borrows the task: each asynchronous call it starts takes a reference of its own,
  // and the one held here ends with this function.
  begin (task);
}

gboolean
oxli_sync_engine_resolve_finish (OxliSyncEngine *self, GAsyncResult *result, GError **error)
{
  g_return_val_if_fail (OXLI_IS_SYNC_ENGINE (self), FALSE);
  OXLI_TASK_CHECK_RETURN_VAL (result, self, OXLI_TASK_TAG (oxli_sync_engine_resolve_async), FALSE);

  return g_task_propagate_boolean (G_TASK (result), error);
}

void
oxli_sync_engine_restore_async (OxliSyncEngine *self, OxliAsset *asset, OxliLocalFile *current,
                                gboolean make_current, GCancellable *cancellable,
                                GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_SYNC_ENGINE (self));
  g_return_if_fail (OXLI_IS_ASSET (asset));

  g_autoptr (GTask) task = _oxli_sync_task_new (
      self, OXLI_TASK_TAG (oxli_sync_engine_restore_async), cancellable, callback, user_data);
  if (refused_while_running (self, task))
    return;

  Settle *settle = settle_start (self, task);
  OxliAssetKind kind = oxli_asset_get_kind (asset);
  g_autofree char *slot = restore_slot (asset);
  // A restore is treated as a conflict with the chosen copy as the server's side and the file in
  // place as the local one, so take_server_copy writes to that file's path.
  settle->conflict = _oxli_sync_conflict_for_asset (settle->snapshot, slot, current, asset);
  settle->resolution = OXLI_RESOLVE_KEEP_SERVER;
  // Asking to make a state current has no effect; a state is restored on this computer only.
  settle->make_current = make_current && kind == OXLI_ASSET_SAVE;

  // No listing is needed here, as the upload afterwards creates the current copy. Restoring copy 3
  // first records id 3, and once the upload is done the id of the new copy, say 12.
  if (settle->make_current)
    {
      take_server_copy (task);
      return;
    }
  /* Left apart from the server, the older copy is recorded against the
   * server's current one, so that the next sync does not take it back. */
  oxli_client_list_assets_async (self->client, kind, oxli_asset_get_rom_id (asset), cancellable,
                                 current_listed, g_steal_pointer (&task));
}

gboolean
oxli_sync_engine_restore_finish (OxliSyncEngine *self, GAsyncResult *result, GError **error)
{
  g_return_val_if_fail (OXLI_IS_SYNC_ENGINE (self), FALSE);
  OXLI_TASK_CHECK_RETURN_VAL (result, self, OXLI_TASK_TAG (oxli_sync_engine_restore_async), FALSE);

  return g_task_propagate_boolean (G_TASK (result), error);
}
