// Runs save syncing for a signed-in session: it starts engine runs, settles conflicts and
// restores, and watches the save folders for changes. Requests pass through oxli_session_sync,
// which starts a run or keeps one pending request while a run or settlement is under way. Conflict
// choices and restores wait in a queue during a run and are started before the pending sync once
// it answers. Each answer is checked against the session's present engine, and its results go into
// last_report, which later conflict choices are checked against. Folder events and a periodic
// timer feed the same request function.
#define G_LOG_DOMAIN "oxli-session"

#include "config.h"

#include "oxli-session-private.h"

#include <glib/gi18n-lib.h>

#include <cstring>

#include "oxli-disc.h"
#include "oxli-error.h"

namespace
{

constexpr guint WATCH_DELAY_SECONDS = 8;
constexpr const char CHECKED_KEY[] = "oxli-disc-ids-checked";
// These two keys hang data on each folder monitor: how many levels below it may still be watched,
// and the path it was made for.
constexpr const char DEPTH_KEY[] = "oxli-watch-depth";
constexpr const char PATH_KEY[] = "oxli-watch-path";
// Written in lower case because is_disc_image lowers the path before it compares the endings.
constexpr const char *DISC_SUFFIXES[]
    = { ".iso", ".gcm", ".rvz", ".wia", ".wbfs", ".ciso", ".gcz" };

/* One engine run. */
struct SyncCall
{
  // The call holds its own references, so the session outlives the run. The client and engine
  // addresses also cannot be reused by a new account while the answer is out, which is what makes
  // the pointer comparison in is_current reliable.
  OxliSession *self;
  gint64 rom_id; /* 0: everything */
  OxliClient *client;
  OxliSyncEngine *engine;
};

void
sync_call_free (SyncCall *call)
{
  g_object_unref (call->self);
  g_object_unref (call->client);
  g_object_unref (call->engine);
  g_free (call);
}

/* A resolution or restore, which may wait for a run to answer first. */
struct SettleData
{
  // Decides which fields are filled: a restore uses asset, current and make_current, a resolution
  // uses conflict and resolution. The rest stay zero from g_new0.
  gboolean is_restore;
  OxliConflict *conflict;
  OxliResolution resolution;
  OxliAsset *asset;
  OxliLocalFile *current;
  gboolean make_current;
  // The engine at the time of the request. start_settle compares it with the session's engine, so
  // a request that waited through a change of account is turned away.
  OxliSyncEngine *engine;
};

void
settle_data_free (SettleData *data)
{
  // The clearing calls skip NULL, so this works for either kind of request and also before an
  // engine has been set.
  g_clear_pointer (&data->conflict, oxli_conflict_unref);
  g_clear_object (&data->asset);
  g_clear_pointer (&data->current, oxli_local_file_unref);
  g_clear_object (&data->engine);
  g_free (data);
}

bool
is_current (OxliSession *self, OxliClient *client, OxliSyncEngine *engine)
{
  // The NULL test matters after a sign-out, when the session may hold no engine: nothing then
  // counts as current.
  return client == self->client && engine == self->engine && engine != nullptr;
}

/* Reports */

OxliSyncReport *
copy_report (OxliSyncReport *report)
{
  // The copy has its own arrays and table but shares the conflict and file records by reference.
  // merge_report edits its copy later, and the report given to the signal's listeners must not
  // change with it.
  OxliSyncReport *copy = oxli_sync_report_new ();
  copy->uploaded = report->uploaded;
  copy->downloaded = report->downloaded;
  copy->unchanged = report->unchanged;
  copy->failed = report->failed;
  copy->unmatched = report->unmatched;
  for (guint i = 0; i < report->conflicts->len; i++)
    g_ptr_array_add (copy->conflicts,
                     oxli_conflict_ref (static_cast<OxliConflict *> (report->conflicts->pdata[i])));
  for (guint i = 0; i < report->errors->len; i++)
    g_ptr_array_add (copy->errors, g_strdup (static_cast<char *> (report->errors->pdata[i])));
  GHashTableIter iter;
  gpointer key, value;
  g_hash_table_iter_init (&iter, report->rom_status);
  // The value is a status packed into the pointer itself, so it is carried over as it is; the key
  // is allocated memory and needs its own copy.
  while (g_hash_table_iter_next (&iter, &key, &value))
    g_hash_table_replace (copy->rom_status, _oxli_session_id_dup (*static_cast<gint64 *> (key)),
                          value);
  for (guint i = 0; i < report->local_files->len; i++)
    g_ptr_array_add (copy->local_files, oxli_local_file_ref (static_cast<OxliLocalFile *> (
                                            report->local_files->pdata[i])));
  return copy;
}

void
set_status (OxliSyncReport *report, gint64 rom_id, OxliSyncStatus status)
{
  // The id is duplicated because the table keeps a pointer to its key, and rom_id here is just a
  // local value.
  g_hash_table_replace (report->rom_status, _oxli_session_id_dup (rom_id),
                        GINT_TO_POINTER (status));
}

const char *
local_path (const OxliConflict *conflict)
{
  return conflict->local != nullptr ? conflict->local->path : nullptr;
}

const char *
local_hash (const OxliConflict *conflict)
{
  return conflict->local != nullptr ? conflict->local->hash : nullptr;
}

/* The same save or state: a later report makes new records for it. */
bool
same_place (const OxliConflict *a, const OxliConflict *b)
{
  // g_strcmp0 accepts NULL, so two conflicts without a slot or without a local file still compare
  // as equal in that part.
  return a->kind == b->kind && a->rom_id == b->rom_id && g_strcmp0 (a->slot, b->slot) == 0
         && g_strcmp0 (local_path (a), local_path (b)) == 0;
}

bool
same_hash (const char *a, const char *b)
{
  // Two missing hashes are equal, as when neither record has a local file; one missing hash never
  // equals a present one. Letter case is ignored, so "AB12" matches "ab12".
  if (a == nullptr || b == nullptr)
    return a == b;
  return g_ascii_strcasecmp (a, b) == 0;
}

/* The conflict as the merged report holds it now, when neither side has
 * moved since @conflict was made. */
OxliConflict *
current_conflict (OxliSession *self, OxliConflict *conflict)
{
  // With no merged report there is nothing to check the choice against, so the caller has to treat
  // it as outdated.
  if (self->last_report == nullptr)
    return nullptr;
  GPtrArray *conflicts = self->last_report->conflicts;
  for (guint i = 0; i < conflicts->len; i++)
    {
      auto *held = static_cast<OxliConflict *> (conflicts->pdata[i]);
      if (!same_place (held, conflict))
        continue;
      // A later run makes a new record for an unchanged conflict, so identity alone is not enough.
      // If the user chose on a record with hash "ab12" and version "v1", a newer record with the
      // same pair is returned in its place. If its version is now "v2", the result is NULL and the
      // choice is refused.
      if (held == conflict
          || (same_hash (local_hash (held), local_hash (conflict))
              && g_strcmp0 (held->server_version, conflict->server_version) == 0))
        return held;
      return nullptr;
    }
  return nullptr;
}

void
remove_conflicts_of (GPtrArray *conflicts, gint64 rom_id)
{
  // Goes from the end so that a removal shifts only entries already looked at. Going forward,
  // removing index 1 would move entry 2 into its place and the loop would step over it.
  for (guint i = conflicts->len; i > 0; i--)
    if (static_cast<OxliConflict *> (conflicts->pdata[i - 1])->rom_id == rom_id)
      g_ptr_array_remove_index (conflicts, i - 1);
}

void
merge_report (OxliSession *self, gint64 rom_id, OxliSyncReport *report)
{
  // A run over everything replaces the merged report. So does a run for one game when no report is
  // held yet, since there is nothing to merge it into.
  if (rom_id < 1 || self->last_report == nullptr)
    {
      OxliSyncReport *merged = copy_report (report);
      /* The run left the games that play alone: what was known of them
       * stays until their own sync after they exit. */
      GHashTableIter iter;
      gpointer key;
      g_hash_table_iter_init (&iter, self->playing);
      // Without an older report there is nothing to carry over, and the loop ends before its first
      // step.
      while (self->last_report != nullptr && g_hash_table_iter_next (&iter, &key, nullptr))
        {
          gint64 held = *static_cast<gint64 *> (key);
          OxliSyncReport *old = self->last_report;
          set_status (merged, held, oxli_sync_report_get_rom_status (old, held));
          // The new run's conflicts for this game go first, so that the older ones added below do
          // not stand beside them as duplicates.
          remove_conflicts_of (merged->conflicts, held);
          for (guint i = 0; i < old->conflicts->len; i++)
            if (static_cast<OxliConflict *> (old->conflicts->pdata[i])->rom_id == held)
              g_ptr_array_add (merged->conflicts, oxli_conflict_ref (static_cast<OxliConflict *> (
                                                      old->conflicts->pdata[i])));
        }
      // Released only now, because the loop above still reads the old report and takes references
      // to its conflicts.
      g_clear_pointer (&self->last_report, oxli_sync_report_unref);
      self->last_report = merged;
      return;
    }

  OxliSyncReport *merged = self->last_report;
  // From here a single game's result is folded in: its status and conflicts are replaced and those
  // of other games stay. The counters and error texts of the merged report are left as they were.
  set_status (merged, rom_id, oxli_sync_report_get_rom_status (report, rom_id));
  remove_conflicts_of (merged->conflicts, rom_id);
  for (guint i = 0; i < report->conflicts->len; i++)
    g_ptr_array_add (merged->conflicts,
                     oxli_conflict_ref (static_cast<OxliConflict *> (report->conflicts->pdata[i])));
  /* A run scans every folder, so its files are the newest view of all. */
  g_ptr_array_set_size (merged->local_files, 0);
  for (guint i = 0; i < report->local_files->len; i++)
    g_ptr_array_add (merged->local_files, oxli_local_file_ref (static_cast<OxliLocalFile *> (
                                              report->local_files->pdata[i])));
}

/* Disc game IDs */

bool
is_disc_image (const char *path)
{
  g_autofree char *lower = g_ascii_strdown (path, -1);
  for (const char *suffix : DISC_SUFFIXES)
    if (g_str_has_suffix (lower, suffix))
      return true;
  return false;
}

GHashTable *
checked_paths (OxliSession *self)
{
  // The set is made on first use and belongs to the session object, which frees it when it is
  // finalized. Being tied to the session and not to the account, it survives a change of account.
  auto *checked = static_cast<GHashTable *> (g_object_get_data (G_OBJECT (self), CHECKED_KEY));
  if (checked == nullptr)
    {
      checked = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);
      g_object_set_data_full (G_OBJECT (self), CHECKED_KEY, checked,
                              reinterpret_cast<GDestroyNotify> (g_hash_table_unref));
    }
  return checked;
}

/* Saves of disc games are named by the disc's ID, not by the file name, so
 * the ID read from each installed image links the saves to the game. A
 * header is read once per path for the program's life. */
void
link_disc_ids (OxliSession *self, GArray *installed)
{
  GHashTable *checked = checked_paths (self);
  bool changed = false;

  for (guint i = 0; i < installed->len; i++)
    {
      gint64 rom_id = g_array_index (installed, gint64, i);
      const char *path = oxli_sync_store_get_installed (self->store, rom_id);
      // A game without a recorded path is skipped, and so is a path already looked at, which
      // spares reading the same header on each run.
      if (path == nullptr || g_hash_table_contains (checked, path))
        continue;
      // Remembered before the checks below, so a file that is no disc image, or whose header could
      // not be read, is not tried again either.
      g_hash_table_add (checked, g_strdup (path));
      if (!is_disc_image (path))
        continue;

      char game_id[OXLI_GAME_ID_LENGTH + 1];
      if (!oxli_disc_read_game_id (path, game_id, nullptr))
        continue;
      if (oxli_sync_store_get_link (self->store, game_id) != rom_id)
        g_debug ("Linking game ID %s to game %" G_GINT64_FORMAT, game_id, rom_id);
      /* Setting a link that is there already still marks it as read from
       * the disc, which file-name links are not. */
      oxli_sync_store_set_disc_link (self->store, game_id, rom_id);
      // Cutting the text after four characters links the short form too: "ABCD01" gives one link
      // for "ABCD01" and one for "ABCD", both to the same game. The full ID must be stored first,
      // because this overwrites its fifth character.
      game_id[4] = '\0';
      oxli_sync_store_set_disc_link (self->store, game_id, rom_id);
      changed = true;
    }

  // Saved once after the loop, and only if a link was set. A failure is logged and the run goes on
  // with the links held by the open store.
  g_autoptr (GError) error = nullptr;
  if (changed && !oxli_sync_store_save (self->store, &error))
    g_warning ("Could not save the sync database: %s", error->message);
}

/* Runs */

void on_synced (GObject *source, GAsyncResult *result, gpointer user_data);

void
run_sync (OxliSession *self, gint64 rom_id)
{
  // Callers must have made sure that no run or settlement is under way; start_queued and
  // oxli_session_sync both test this first.
  g_assert (self->engine != nullptr && self->client != nullptr);

  auto *call = g_new0 (SyncCall, 1);
  call->self = OXLI_SESSION (g_object_ref (self));
  call->rom_id = rom_id;
  call->client = OXLI_CLIENT (g_object_ref (self->client));
  call->engine = OXLI_SYNC_ENGINE (g_object_ref (self->engine));

  // The links are made before the run starts, so that it can already match disc saves to games
  // newly installed.
  g_autoptr (GArray) installed = oxli_sync_store_list_installed (self->store);
  link_disc_ids (self, installed);
  oxli_sync_engine_set_installed_roms (self->engine, reinterpret_cast<gint64 *> (installed->data),
                                       installed->len);
  /* An emulator writes its own copy back when it exits: a save put under
   * it now would be lost without a conflict ever showing. */
  g_autoptr (GArray) held = g_array_new (FALSE, FALSE, sizeof (gint64));
  GHashTableIter iter;
  gpointer key;
  g_hash_table_iter_init (&iter, self->playing);
  while (g_hash_table_iter_next (&iter, &key, nullptr))
    g_array_append_val (held, *static_cast<gint64 *> (key));
  oxli_sync_engine_set_held_roms (self->engine, reinterpret_cast<gint64 *> (held->data), held->len);

  if (!self->syncing)
    {
      self->syncing = TRUE;
      g_object_notify_by_pspec (G_OBJECT (self), _oxli_session_props[OXLI_SESSION_PROP_SYNCING]);
    }
  // The game may be absent from the library list, in which case there is no object to show the
  // status on and the run starts all the same.
  OxliRom *rom = rom_id > 0 ? oxli_session_find_rom (self, rom_id) : nullptr;
  if (rom != nullptr)
    oxli_rom_set_sync_status (rom, OXLI_SYNC_STATUS_SYNCING);

  // Paired with _oxli_session_engine_call_done in on_synced. The count goes up before the call and
  // comes down with its answer, even when the account has changed in between.
  self->engine_calls++;
  oxli_sync_engine_sync_async (self->engine, rom_id, self->account_cancellable, on_synced, call);
}

/* The queued run, once neither a run nor a resolution is under way. A
 * queue that outlived the sign-in is dropped. */
void
start_queued (OxliSession *self)
{
  // A pending value of -1 means nothing is queued, while 0 is a real request for everything, so
  // the test is for below zero.
  if (self->syncing || self->settling > 0 || self->pending_sync < 0)
    return;
  // The slot is emptied before the run starts, so a request that comes in during that run finds it
  // free.
  gint64 next = self->pending_sync;
  self->pending_sync = -1;
  // Checked again here because the game may have been started after its sync was queued.
  if (next > 0 && _oxli_session_rom_playing (self, next))
    {
      /* Answered by the sync after the game exits. */
      g_hash_table_add (self->sync_after_exit, _oxli_session_id_dup (next));
      return;
    }
  if (self->engine != nullptr && self->state == OXLI_SESSION_SIGNED_IN)
    run_sync (self, next);
}

void start_settle (OxliSession *self, GTask *task);

void
start_waiting_settles (OxliSession *self)
{
  // Each task's reference passes from the queue to start_settle, which hands it to the engine call
  // or answers and drops it.
  while (!g_queue_is_empty (&self->waiting_settles))
    start_settle (self, G_TASK (g_queue_pop_head (&self->waiting_settles)));
}

void
handle_run_answer (OxliSession *self, SyncCall *call, OxliSyncReport *report, GError *error)
{
  // Cleared first, because start_queued at the end does nothing while the session counts as
  // syncing.
  self->syncing = FALSE;
  g_object_notify_by_pspec (G_OBJECT (self), _oxli_session_props[OXLI_SESSION_PROP_SYNCING]);

  if (report != nullptr)
    {
      g_clear_pointer (&self->last_sync, g_date_time_unref);
      self->last_sync = g_date_time_new_now_local ();
      g_object_notify_by_pspec (G_OBJECT (self), _oxli_session_props[OXLI_SESSION_PROP_LAST_SYNC]);
      /* A run that could not compare or move some saves answers with a
       * report all the same; it still counts as failed. */
      const char *problem = nullptr;
      // Uses the first error text if there is one. With failed at 0, problem stays NULL and the
      // call below clears the error of an earlier run.
      if (report->failed > 0)
        problem = report->errors->len > 0 ? static_cast<const char *> (report->errors->pdata[0])
                                          : _ ("Some saves could not be synced.");
      _oxli_session_set_sync_error (self, problem);
      // Merged before the statuses are applied and the signal is sent, so both find the session's
      // report up to date. The signal carries this run's own report, not the merged one.
      merge_report (self, call->rom_id, report);
      _oxli_session_apply_statuses (self);
      _oxli_session_set_sync_message (self, nullptr);
      g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_SYNC_FINISHED], 0, report);
    }
  else if (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED))
    _oxli_session_set_state (self, OXLI_SESSION_SIGNED_OUT, OXLI_SESSION_EXPIRED_MESSAGE);
  else if (!g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    {
      // Reached for real failures only. A cancelled run changes no message and sends no signal,
      // and an expired sign-in has already changed the state instead.
      _oxli_session_set_sync_message (self, error->message);
      _oxli_session_set_sync_error (self, error->message);
      /* The game's older status would read as if this run had done it. */
      if (call->rom_id > 0 && self->last_report != nullptr)
        set_status (self->last_report, call->rom_id, OXLI_SYNC_STATUS_ERROR);
      g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_SYNC_FAILED], 0, error->message);
      _oxli_session_apply_statuses (self);
      // Set on the game directly as well, because without a merged report there was no place to
      // record the error above. A game being played keeps the status it has.
      OxliRom *rom = call->rom_id > 0 ? oxli_session_find_rom (self, call->rom_id) : nullptr;
      if (rom != nullptr && !g_hash_table_contains (self->playing, &call->rom_id))
        oxli_rom_set_sync_status (rom, OXLI_SYNC_STATUS_ERROR);
    }

  // Settlements go before the queued run: each one started raises settling, which holds
  // start_queued back until on_settled calls it again.
  start_waiting_settles (self);
  start_queued (self);
}

void
on_synced (GObject *source, GAsyncResult *result, gpointer user_data)
{
  auto *call = static_cast<SyncCall *> (user_data);
  OxliSession *self = call->self;
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliSyncReport) report
      = oxli_sync_engine_sync_finish (OXLI_SYNC_ENGINE (source), result, &error);

  /* The answer of an account that was replaced or signed out is dropped. */
  if (is_current (self, call->client, call->engine))
    handle_run_answer (self, call, report, error);
  // Runs for dropped answers too, since a new account's store may be waiting for the last old
  // call. It must come before sync_call_free, which gives up the reference that keeps self alive.
  _oxli_session_engine_call_done (self);
  sync_call_free (call);
}

/* Resolutions and restores */

void
on_settled (GObject *source, GAsyncResult *result, gpointer user_data)
{
  // Takes over the reference handed to the engine call. The task keeps the session alive, so self
  // stays valid until this function returns.
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *self = OXLI_SESSION (g_task_get_source_object (task));
  auto *data = static_cast<SettleData *> (g_task_get_task_data (task));
  auto *engine = OXLI_SYNC_ENGINE (source);
  g_autoptr (GError) error = nullptr;
  gboolean ok = data->is_restore ? oxli_sync_engine_restore_finish (engine, result, &error)
                                 : oxli_sync_engine_resolve_finish (engine, result, &error);
  // Decides whether the answer may touch the session's report and queue. The task itself is
  // answered in any case, so the caller always learns the outcome.
  bool current = engine == self->engine;
  /* A restore of the sign-in forgets the count while the engine stays. */
  if (current && self->settling > 0)
    self->settling--;

  if (!ok)
    g_task_return_error (task, g_steal_pointer (&error));
  else
    {
      if (current && !data->is_restore && self->last_report != nullptr)
        {
          OxliSyncReport *merged = self->last_report;
          OxliConflict *settled = data->conflict;
          // Records whether the same game has a conflict elsewhere. If game 7 has conflicts in two
          // slots and one is settled, the other sets this to TRUE and the game is not marked as
          // synced.
          gboolean others = FALSE;
          for (guint i = merged->conflicts->len; i > 0; i--)
            {
              auto *held = static_cast<OxliConflict *> (merged->conflicts->pdata[i - 1]);
              if (same_place (held, settled))
                g_ptr_array_remove_index (merged->conflicts, i - 1);
              else if (held->rom_id == settled->rom_id)
                others = TRUE;
            }
          if (!others)
            set_status (merged, settled->rom_id, OXLI_SYNC_STATUS_SYNCED);
          _oxli_session_apply_statuses (self);
          g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_SYNC_FINISHED], 0, merged);
        }
      // The restore changed the game's saves, so a sync brings the report up to date. It starts at
      // once if this was the last settlement; otherwise it takes the pending slot.
      if (current && data->is_restore)
        oxli_session_sync (self, oxli_asset_get_rom_id (data->asset));
      g_task_return_boolean (task, TRUE);
    }

  // A sync asked for while this settlement ran has been waiting for settling to reach 0.
  if (current)
    start_queued (self);
  _oxli_session_engine_call_done (self);
}

void
start_settle (OxliSession *self, GTask *task)
{
  // Owns the task's reference: it is dropped after each early answer below, or passed on to
  // on_settled.
  auto *data = static_cast<SettleData *> (g_task_get_task_data (task));

  if (self->engine == nullptr || data->engine != self->engine)
    {
      g_task_return_new_error_literal (task, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED,
                                       _ ("Not signed in"));
      g_object_unref (task);
      return;
    }

  if (!data->is_restore)
    {
      /* Settled only as it stands: a choice made on an older view must not
       * upload past a newer server copy or put an older one over the file. */
      OxliConflict *held = current_conflict (self, data->conflict);
      if (held == nullptr)
        {
          g_task_return_new_error_literal (task, OXLI_ERROR, OXLI_ERROR_CONFLICT,
                                           _ ("This save changed. Choose again."));
          g_object_unref (task);
          return;
        }
      if (held != data->conflict)
        {
          // The merged report holds its own reference to the current record, so giving up the
          // older one first cannot free it. The engine then works from the newest record.
          oxli_conflict_unref (data->conflict);
          data->conflict = oxli_conflict_ref (held);
        }
    }

  // settling counts for this account and holds back new runs; engine_calls counts across accounts
  // and delays the opening of the next store.
  self->settling++;
  self->engine_calls++;
  if (data->is_restore)
    oxli_sync_engine_restore_async (self->engine, data->asset, data->current, data->make_current,
                                    g_task_get_cancellable (task), on_settled, task);
  else
    oxli_sync_engine_resolve_async (self->engine, data->conflict, data->resolution,
                                    g_task_get_cancellable (task), on_settled, task);
}

/* Hands a resolution or restore to the engine, or lets it wait for the run
 * under way: the engine refuses one during the other. */
void
settle (OxliSession *self, GTask *task, SettleData *data)
{
  // Takes over both the task and data. Each refusal below frees data by hand, because the task
  // does not own it yet.
  gint64 rom_id = data->is_restore ? oxli_asset_get_rom_id (data->asset) : data->conflict->rom_id;
  if (_oxli_session_rom_playing (self, rom_id))
    {
      /* The emulator would write its own copy over the one put in place. */
      settle_data_free (data);
      g_task_return_new_error_literal (task, G_IO_ERROR, G_IO_ERROR_BUSY,
                                       _ ("Close the game before changing its saves."));
      g_object_unref (task);
      return;
    }
  if (self->engine == nullptr)
    {
      settle_data_free (data);
      g_task_return_new_error_literal (task, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED,
                                       _ ("Not signed in"));
      g_object_unref (task);
      return;
    }
  // The engine is noted before the task can wait. From the next line on the task owns data and
  // frees it along with itself.
  data->engine = OXLI_SYNC_ENGINE (g_object_ref (self->engine));
  g_task_set_task_data (task, data, reinterpret_cast<GDestroyNotify> (settle_data_free));
  if (self->syncing)
    g_queue_push_tail (&self->waiting_settles, task);
  else
    start_settle (self, task);
}

/* Watches */

void watch_tree (OxliSession *self, GFile *dir, int depth);

bool
is_watched (OxliSession *self, const char *path)
{
  // Compares stored paths, so a folder reached twice, through overlapping save locations or a
  // repeated event, gets one monitor. The first monitor keeps the depth it was made with.
  for (guint i = 0; i < self->monitors->len; i++)
    if (g_strcmp0 (static_cast<const char *> (
                       g_object_get_data (G_OBJECT (self->monitors->pdata[i]), PATH_KEY)),
                   path)
        == 0)
      return true;
  return false;
}

gboolean
on_watch_timeout (gpointer user_data)
{
  auto *self = OXLI_SESSION (user_data);
  // The source ends when this returns. Its id must be forgotten, or a later g_clear_handle_id
  // would try to remove a source that is gone.
  self->watch_source = 0;
  // Both conditions are read when the timer fires, not when the file changed, so a game started
  // within the delay also stops this sync.
  if (!_oxli_session_any_playing (self) && g_settings_get_boolean (self->settings, "auto-sync"))
    oxli_session_sync (self, 0);
  return G_SOURCE_REMOVE;
}

void
on_folder_changed (GFileMonitor *monitor, GFile *file, GFile *other_file, GFileMonitorEvent event,
                   gpointer user_data)
{
  auto *self = OXLI_SESSION (user_data);
  GFile *appeared = nullptr;

  switch (event)
    {
    // A finished write needs a sync but brings no new folder, so appeared stays NULL.
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
      break;
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
      appeared = file;
      break;
    case G_FILE_MONITOR_EVENT_RENAMED:
      // For a rename, file is the old name and other_file the new one, which is the one that
      // exists now.
      appeared = other_file;
      break;
    default:
      return;
    }

  // Each event starts the wait anew, so a burst of writes ends in one sync. With events at seconds
  // 0 and 5, the timer fires at about second 13, not 8.
  g_clear_handle_id (&self->watch_source, g_source_remove);
  self->watch_source = g_timeout_add_seconds (WATCH_DELAY_SECONDS, on_watch_timeout, self);

  /* An emulator makes a game's folder when it first saves in it. */
  int depth = GPOINTER_TO_INT (g_object_get_data (G_OBJECT (monitor), DEPTH_KEY));
  // A monitor made with depth 0 still triggers syncs but does not follow new folders below it.
  if (appeared != nullptr && depth > 0
      && g_file_query_file_type (appeared, G_FILE_QUERY_INFO_NONE, nullptr)
             == G_FILE_TYPE_DIRECTORY)
    watch_tree (self, appeared, depth - 1);
}

/* Watches @dir and its folders @depth levels down. */
void
watch_tree (OxliSession *self, GFile *dir, int depth)
{
  g_autofree char *path = g_file_get_path (dir);
  // A folder without a local path cannot be compared with the watched ones and is left out.
  if (path == nullptr || is_watched (self, path))
    return;
  GFileMonitor *monitor
      = g_file_monitor_directory (dir, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
  if (monitor == nullptr)
    return;
  g_object_set_data (G_OBJECT (monitor), DEPTH_KEY, GINT_TO_POINTER (depth));
  // The monitor takes ownership of the path, which leaves the local variable NULL, so g_autofree
  // does not free it a second time.
  g_object_set_data_full (G_OBJECT (monitor), PATH_KEY, g_steal_pointer (&path), g_free);
  g_signal_connect (monitor, "changed", G_CALLBACK (on_folder_changed), self);
  g_ptr_array_add (self->monitors, monitor);
  if (depth < 1)
    return;

  g_autoptr (GFileEnumerator) children = g_file_enumerate_children (
      dir, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
      G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  if (children == nullptr)
    return;
  while (true)
    {
      GFileInfo *info = nullptr;
      GFile *child = nullptr;
      // The info and child belong to the enumerator and must not be released here. A read error
      // ends the loop just as the end of the list does, keeping the watches made so far.
      if (!g_file_enumerator_iterate (children, &info, &child, nullptr, nullptr) || info == nullptr)
        break;
      if (g_file_info_get_file_type (info) == G_FILE_TYPE_DIRECTORY)
        watch_tree (self, child, depth - 1);
    }
}

int
watch_depth (const OxliSaveLocation *location)
{
  /* Dolphin keeps GameCube saves by region and card, Wii saves in each
   * title's "data" folder. */
  switch (location->profile)
    {
    // With 2, the location itself gets depth 2, its folders 1 and their folders 0, so three levels
    // are watched in all.
    case OXLI_LOCATION_DOLPHIN:
    case OXLI_LOCATION_DOLPHIN_WII:
      return 2;
    default:
      return 1;
    }
}

gboolean
on_periodic_tick (gpointer user_data)
{
  auto *self = OXLI_SESSION (user_data);
  // When the conditions do not hold, this tick is skipped and the timer keeps running, so changing
  // the setting needs no new timer.
  if (g_settings_get_boolean (self->settings, "auto-sync") && !_oxli_session_any_playing (self))
    {
      oxli_session_sync (self, 0);
      _oxli_session_sync_controls (self);
    }
  return G_SOURCE_CONTINUE;
}

} // namespace

/* Shared with the other modules */

void
_oxli_session_start_watching (OxliSession *self)
{
  // The old monitors go first, or is_watched would find their paths and keep them. The delay timer
  // stays, so a change noticed just before is still synced.
  _oxli_session_stop_watching (self, TRUE);
  g_autoptr (GPtrArray) locations = oxli_session_get_locations (self);
  for (guint i = 0; i < locations->len; i++)
    {
      auto *location = static_cast<OxliSaveLocation *> (locations->pdata[i]);
      if (!location->enabled || location->path == nullptr)
        continue;
      g_autoptr (GFile) dir = g_file_new_for_path (location->path);
      watch_tree (self, dir, watch_depth (location));
    }
}

void
_oxli_session_stop_watching (OxliSession *self, gboolean keep_timer)
{
  for (guint i = 0; i < self->monitors->len; i++)
    {
      auto *monitor = G_FILE_MONITOR (self->monitors->pdata[i]);
      // Disconnected before the cancel because the handler was connected with a plain session
      // pointer, which must not be used once watching has stopped.
      g_signal_handlers_disconnect_by_data (monitor, self);
      g_file_monitor_cancel (monitor);
    }
  g_ptr_array_set_size (self->monitors, 0);
  if (!keep_timer)
    g_clear_handle_id (&self->watch_source, g_source_remove);
}

void
_oxli_session_reset_periodic_sync (OxliSession *self)
{
  // The old timer goes before the checks, so an interval of 0 or a session that is not signed in
  // leaves no timer running.
  g_clear_handle_id (&self->periodic_source, g_source_remove);
  guint minutes = g_settings_get_uint (self->settings, "sync-interval");
  if (minutes == 0 || self->state != OXLI_SESSION_SIGNED_IN)
    return;
  // Guards the multiplication against wrapping. With a 32-bit guint, 71582788 minutes gives
  // 4294967280 seconds, which still fits; one minute more is set to G_MAXUINT.
  guint seconds = minutes <= G_MAXUINT / 60 ? minutes * 60 : G_MAXUINT;
  self->periodic_source = g_timeout_add_seconds (seconds, on_periodic_tick, self);
}

void
_oxli_session_sync_forget (OxliSession *self)
{
  if (self->syncing)
    {
      self->syncing = FALSE;
      g_object_notify_by_pspec (G_OBJECT (self), _oxli_session_props[OXLI_SESSION_PROP_SYNCING]);
    }
  // Calls already with the engine are not waited for here. Their answers still lower engine_calls,
  // which is left alone for that reason, and on_settled does not lower settling below 0.
  self->pending_sync = -1;
  self->settling = 0;
  while (!g_queue_is_empty (&self->waiting_settles))
    {
      // Takes the queue's reference, so the task is released after its answer. Each waiting caller
      // gets a cancelled error instead of no answer at all.
      g_autoptr (GTask) task = G_TASK (g_queue_pop_head (&self->waiting_settles));
      g_task_return_new_error_literal (task, G_IO_ERROR, G_IO_ERROR_CANCELLED,
                                       "The account was signed out");
    }
}

/* Requests */

void
oxli_session_sync (OxliSession *self, gint64 rom_id)
{
  // The request is dropped without an error or a signal when the session cannot sync, so callers
  // may ask at any time.
  if (self->engine == nullptr || self->state != OXLI_SESSION_SIGNED_IN
      || oxli_sync_engine_get_index (self->engine) == nullptr)
    return;
  if (rom_id < 0)
    rom_id = 0;
  if (rom_id > 0 && _oxli_session_rom_playing (self, rom_id))
    {
      // The lookup can use the address of the local id, and the allocated copy is made only when
      // the game is not in the set yet.
      if (!g_hash_table_contains (self->sync_after_exit, &rom_id))
        g_hash_table_add (self->sync_after_exit, _oxli_session_id_dup (rom_id));
      return;
    }

  if (!self->syncing && self->settling == 0)
    {
      run_sync (self, rom_id);
      return;
    }

  /* One place: one game, or everything once two games are asked for. */
  if (self->pending_sync == 0)
    return;
  // Starting from -1, a request for game 7 stores 7 and a second one for 7 changes nothing. One
  // for game 9 then turns it into 0, which covers both games in a single run.
  if (self->pending_sync == -1 || self->pending_sync == rom_id)
    self->pending_sync = rom_id;
  else
    self->pending_sync = 0;
}

void
oxli_session_resolve_async (OxliSession *self, OxliConflict *conflict, OxliResolution resolution,
                            GCancellable *cancellable, GAsyncReadyCallback callback,
                            gpointer user_data)
{
  GTask *task = g_task_new (self, cancellable, callback, user_data);
  g_task_set_source_tag (task, reinterpret_cast<gpointer> (oxli_session_resolve_async));
  g_task_set_name (task, "oxli_session_resolve_async");

  auto *data = g_new0 (SettleData, 1);
  // Holds its own reference, because the merged report may drop this record while the request
  // waits for a run.
  data->conflict = oxli_conflict_ref (conflict);
  data->resolution = resolution;
  settle (self, task, data);
}

gboolean
oxli_session_resolve_finish (OxliSession *self, GAsyncResult *result, GError **error)
{
  g_return_val_if_fail (g_task_is_valid (result, self), FALSE);
  // The tag tells the two kinds of request apart, so the result of a restore is not accepted here
  // although it comes from the same session.
  g_return_val_if_fail (g_task_get_source_tag (G_TASK (result))
                            == reinterpret_cast<gpointer> (oxli_session_resolve_async),
                        FALSE);
  return g_task_propagate_boolean (G_TASK (result), error);
}

void
oxli_session_restore_async (OxliSession *self, OxliAsset *asset, OxliLocalFile *current,
                            gboolean make_current, GCancellable *cancellable,
                            GAsyncReadyCallback callback, gpointer user_data)
{
  GTask *task = g_task_new (self, cancellable, callback, user_data);
  g_task_set_source_tag (task, reinterpret_cast<gpointer> (oxli_session_restore_async));
  g_task_set_name (task, "oxli_session_restore_async");

  auto *data = g_new0 (SettleData, 1);
  data->is_restore = TRUE;
  data->asset = OXLI_ASSET (g_object_ref (asset));
  // There may be no current local file to pass along, and NULL is then handed on to the engine.
  data->current = current != nullptr ? oxli_local_file_ref (current) : nullptr;
  data->make_current = make_current;
  settle (self, task, data);
}

gboolean
oxli_session_restore_finish (OxliSession *self, GAsyncResult *result, GError **error)
{
  g_return_val_if_fail (g_task_is_valid (result, self), FALSE);
  g_return_val_if_fail (g_task_get_source_tag (G_TASK (result))
                            == reinterpret_cast<gpointer> (oxli_session_restore_async),
                        FALSE);
  return g_task_propagate_boolean (G_TASK (result), error);
}

/* Save folders */

GPtrArray *
oxli_session_get_locations (OxliSession *self)
{
  // The caller owns the array. Unset or unreadable settings give an empty array, never NULL, so
  // callers can loop over the result or add to it directly.
  g_autofree char *text = g_settings_get_string (self->settings, "save-locations");
  if (*text != '\0')
    {
      g_autoptr (GError) error = nullptr;
      GPtrArray *locations = oxli_save_locations_from_json (text, &error);
      if (locations != nullptr)
        return locations;
      g_warning ("Ignoring damaged save folder settings: %s", error->message);
    }
  return g_ptr_array_new_with_free_func (
      reinterpret_cast<GDestroyNotify> (oxli_save_location_unref));
}

void
oxli_session_set_locations (OxliSession *self, GPtrArray *locations)
{
  g_autoptr (JsonNode) node = oxli_save_locations_to_json (locations);
  g_autofree char *text = json_to_string (node, FALSE);
  // Must be written before the watches are restarted, because _oxli_session_start_watching reads
  // the locations back from the settings.
  g_settings_set_string (self->settings, "save-locations", text);
  if (self->engine != nullptr)
    oxli_sync_engine_set_locations (self->engine, locations);
  if (self->state == OXLI_SESSION_SIGNED_IN)
    _oxli_session_start_watching (self);
}

void
oxli_session_detect_locations (OxliSession *self)
{
  g_autoptr (GPtrArray) locations = oxli_session_get_locations (self);
  // The host's home folder comes first if one is set; the process's own home is the fallback.
  const char *home = self->host->home != nullptr ? self->host->home : g_get_home_dir ();
  g_autoptr (GPtrArray) detected = oxli_detect_save_locations (home);
  for (guint i = 0; i < detected->len; i++)
    {
      auto *found = static_cast<OxliSaveLocation *> (detected->pdata[i]);
      bool known = false;
      // Also compares with entries added in earlier rounds, so a path detected twice is added
      // once. A known path keeps its existing entry, including whether it is enabled.
      for (guint j = 0; j < locations->len && !known; j++)
        known = g_strcmp0 (static_cast<OxliSaveLocation *> (locations->pdata[j])->path, found->path)
                == 0;
      if (!known)
        g_ptr_array_add (locations, oxli_save_location_ref (found));
    }
  g_settings_set_boolean (self->settings, "locations-detected", TRUE);
  g_settings_set_uint (self->settings, "locations-version", 3);
  oxli_session_set_locations (self, locations);
}
