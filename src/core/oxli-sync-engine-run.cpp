// Runs one sync of saves and save states as a chain of asynchronous steps on a GTask, with the
// state of the whole run in a Run kept as its task data. The scan of local files fills the tables
// and the list of games in scope. Those games then go to the server in batches, and each batch is
// negotiated, listed where needed, turned into jobs, worked off one job at a time and closed
// before the next one starts. Save states follow through the same job queue, and the report is the
// task's result. Each step passes a reference on the task to its callback, which releases it. The
// engine's running flag goes up at the start and has to come down on every path that ends the
// task.
#define G_LOG_DOMAIN "oxli-sync"

#include "oxli-sync-engine-private.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "oxli-error.h"
#include "oxli-sync-plan.h"

namespace
{

// Upper limits on the games named in one negotiation and in one listing request. The last batch or
// listing takes what is left.
constexpr guint negotiation_batch = 500;
constexpr guint listing_batch = 100;

enum JobType
{
  JOB_UPLOAD,
  JOB_DOWNLOAD,
};

// One transfer. It owns its strings and a reference on the local file. An upload reads local,
// while a download needs server_id and target. The entries in Run.retries carry only the game and
// the slot, and retry_download builds the complete job from them.
struct Job
{
  JobType type;
  OxliAssetKind kind;
  gint64 rom_id;
  char *slot;
  OxliLocalFile *local;
  gint64 server_id;
  char *server_hash;
  char *server_version;
  char *target;
  char *emulator;
};

void
job_free (Job *job)
{
  g_free (job->slot);
  g_clear_pointer (&job->local, oxli_local_file_unref);
  g_free (job->server_hash);
  g_free (job->server_version);
  g_free (job->target);
  g_free (job->emulator);
  g_free (job);
}

// Copies the slot and takes its own reference on the file, so the caller's operation, record or
// table entry may go away before the job runs. The fields about the server are left for the caller
// to fill in.
Job *
job_new (JobType type, OxliAssetKind kind, gint64 rom_id, const char *slot, OxliLocalFile *local)
{
  auto *job = g_new0 (Job, 1);
  job->type = type;
  job->kind = kind;
  job->rom_id = rom_id;
  job->slot = g_strdup (slot);
  job->local = local != nullptr ? oxli_local_file_ref (local) : nullptr;
  // No server copy is known yet. The other fields left out here are null from g_new0.
  job->server_id = -1;
  return job;
}

/* A key is the game id, ":" and the slot ("1:autosave"). */
struct Run
{
  gint64 only_rom; /* below 1: every game */
  OxliSyncSnapshot *snapshot;
  OxliSyncReport *report;
  GHashTable *saves_by_pair;    /* key -> OxliLocalFile */
  GHashTable *states_by_key;    /* key -> OxliLocalFile */
  GHashTable *games_with_saves; /* gint64 set: games with a recorded local save */
  GArray *scope;                /* gint64 */
  GHashTable *in_scope;         /* gint64 set */
  // A half-open range of indices into scope, batch_end not included. Both start at 0, and
  // next_batch moves them on.
  guint batch_start;
  guint batch_end;
  /* The games whose server saves are listed after a negotiation: those
   * with no save here and none in the negotiation (to adopt an unslotted
   * save), and those whose unchanged saves the server asked for. */
  GArray *listing; /* gint64 */
  // Index of the first game not yet asked for. Together with listing_start it marks the listing
  // under way: from listing_start up to, but not including, listing_pos.
  guint listing_pos;
  guint listing_start;    /* where the listing under way began */
  GHashTable *candidates; /* gint64 set: the games to adopt a save for */
  GPtrArray *rechecks;    /* Job: uploads held back until the listing */
  GPtrArray *retries;     /* Job: downloads of earlier runs that never arrived */
  // Kept until the next batch starts, because the jobs and the closing of the session read its
  // session id. Null when the batch's negotiation failed.
  OxliNegotiation *negotiation;
  // These two counts are sent to the server when the batch's session is closed, and they start
  // again at 0 for each batch.
  guint negotiated_ok;
  guint negotiated_failed;
  // One queue used first for each batch of saves and then for the states. The callbacks find their
  // job through next_job, so the entry at that index must stay where it is while its transfer is
  // under way.
  GPtrArray *jobs; /* Job */
  guint next_job;
  // Decides what an empty queue means in run_jobs: close the session and go on to the next batch,
  // or finish the run.
  bool jobs_are_saves;
  bool states_rechecked; /* the server's states were listed again before the uploads */
};

// Destroy function of the task data, so it runs when the last reference on the task goes. Every
// container was made in run_new and is taken to be non-null; only the negotiation may be missing.
void
run_free (gpointer data)
{
  auto *run = static_cast<Run *> (data);
  _oxli_sync_snapshot_free (run->snapshot);
  oxli_sync_report_unref (run->report);
  g_hash_table_unref (run->saves_by_pair);
  g_hash_table_unref (run->states_by_key);
  g_hash_table_unref (run->games_with_saves);
  g_array_unref (run->scope);
  g_hash_table_unref (run->in_scope);
  g_array_unref (run->listing);
  g_hash_table_unref (run->candidates);
  g_ptr_array_unref (run->rechecks);
  g_ptr_array_unref (run->retries);
  g_clear_pointer (&run->negotiation, oxli_negotiation_free);
  g_ptr_array_unref (run->jobs);
  g_free (run);
}

// The table owns its key strings and one reference on each file.
GHashTable *
new_file_table (void)
{
  return g_hash_table_new_full (g_str_hash, g_str_equal, g_free,
                                OXLI_DESTROY (oxli_local_file_unref));
}

// Keys are heap copies of the id, because g_int64_hash and g_int64_equal read through the pointer.
// A lookup may pass the address of a local variable.
GHashTable *
new_id_set (void)
{
  return g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, nullptr);
}

void
id_set_add (GHashTable *set, gint64 id)
{
  // An id that is already in the set costs no allocation.
  if (!g_hash_table_contains (set, &id))
    g_hash_table_add (set, g_memdup2 (&id, sizeof id));
}

Run *
run_new (OxliSyncEngine *self, gint64 rom_id)
{
  // The zeroed memory matters: next_batch counts on batch_end being 0 for the first batch, and the
  // negotiation has to be null until there is one.
  auto *run = g_new0 (Run, 1);
  run->only_rom = rom_id;
  run->snapshot = _oxli_sync_snapshot_new (self);
  run->report = oxli_sync_report_new ();
  run->saves_by_pair = new_file_table ();
  run->states_by_key = new_file_table ();
  run->games_with_saves = new_id_set ();
  run->scope = g_array_new (FALSE, FALSE, sizeof (gint64));
  run->in_scope = new_id_set ();
  run->listing = g_array_new (FALSE, FALSE, sizeof (gint64));
  run->candidates = new_id_set ();
  run->jobs = g_ptr_array_new_with_free_func (OXLI_DESTROY (job_free));
  run->rechecks = g_ptr_array_new_with_free_func (OXLI_DESTROY (job_free));
  run->retries = g_ptr_array_new_with_free_func (OXLI_DESTROY (job_free));
  return run;
}

char *
make_key (gint64 rom_id, const char *slot)
{
  // A null slot and an empty slot give the same key, so game 7 without a slot is "7:" either way.
  // The id has no colon, so a slot that contains one cannot be mistaken for another game. The
  // caller frees the key.
  return g_strdup_printf ("%" G_GINT64_FORMAT ":%s", rom_id, slot != nullptr ? slot : "");
}

bool
is_held (Run *run, gint64 rom_id)
{
  GArray *held = run->snapshot->held_roms;
  for (guint i = 0; i < held->len; i++)
    if (g_array_index (held, gint64, i) == rom_id)
      return true;
  return false;
}

// Keeps scope and in_scope in step: the array gives the order and the ranges for the batches, the
// set answers whether a game is in. The same game can be offered by the scan, by the installed
// list and by the store, and only the first offer counts. Ids below 1 and held games never get in.
void
add_to_scope (Run *run, gint64 rom_id)
{
  if (rom_id < 1 || g_hash_table_contains (run->in_scope, &rom_id) || is_held (run, rom_id))
    return;
  id_set_add (run->in_scope, rom_id);
  g_array_append_val (run->scope, rom_id);
}

gint64
scope_at (Run *run, guint i)
{
  return g_array_index (run->scope, gint64, i);
}

/* The task and what it carries */

OxliSyncEngine *
engine_of (GTask *task)
{
  return OXLI_SYNC_ENGINE (g_task_get_source_object (task));
}

Run *
run_of (GTask *task)
{
  return static_cast<Run *> (g_task_get_task_data (task));
}

const char *
game_name (Run *run, gint64 rom_id)
{
  return _oxli_sync_game_name (run->snapshot, rom_id);
}

void
set_status (Run *run, gint64 rom_id, OxliSyncStatus status)
{
  _oxli_sync_report_set_status (run->report, rom_id, status);
}

// Records a failure of one game: the text goes to the log and the report, the failure count rises
// and the game shows an error.
G_GNUC_PRINTF (3, 4) void fail (Run *run, gint64 rom_id, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  char *text = g_strdup_vprintf (format, args);
  va_end (args);
  g_warning ("%s", text);
  // The report's list takes over the text, so it is not freed here and has to be logged before or
  // through the list.
  g_ptr_array_add (run->report->errors, text);
  run->report->failed++;
  set_status (run, rom_id, OXLI_SYNC_STATUS_ERROR);
}

// Adds a message to the report without counting a failure or touching the status of a game.
// Callers that want a status set it themselves.
G_GNUC_PRINTF (2, 3) void note (Run *run, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  g_ptr_array_add (run->report->errors, g_strdup_vprintf (format, args));
  va_end (args);
}

void
mark_error (Run *run, const gint64 *ids, guint n_ids)
{
  for (guint i = 0; i < n_ids; i++)
    set_status (run, ids[i], OXLI_SYNC_STATUS_ERROR);
}

// Takes over the error.
void
end_with_error (GTask *task, GError *error)
{
  // The flag comes down first, because returning the task can call the caller's callback at once,
  // and a callback that starts another sync would be refused as busy.
  engine_of (task)->running = FALSE;
  g_task_return_error (task, error);
}

/* Ends the run when it was cancelled; what was recorded so far is kept. */
bool
ended_by_cancel (GTask *task)
{
  // When this gives true the task has been returned, so the caller must leave without starting
  // another step or returning the task again.
  if (!g_cancellable_is_cancelled (g_task_get_cancellable (task)))
    return false;
  OxliSyncEngine *self = engine_of (task);
  // A failure to save is dropped here, since the task can return only one error and that is the
  // cancellation.
  oxli_sync_store_save (self->store, nullptr);
  end_with_error (task, g_error_new_literal (G_IO_ERROR, G_IO_ERROR_CANCELLED, "Sync cancelled"));
  return true;
}

bool
is_cancel (const GError *error)
{
  return g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// Tells whether a whole phase is worth starting: without an enabled location of that kind it is
// skipped.
bool
has_enabled_location (Run *run, OxliAssetKind kind)
{
  for (guint i = 0; i < run->snapshot->locations->len; i++)
    {
      auto *location
          = static_cast<OxliSaveLocation *> (g_ptr_array_index (run->snapshot->locations, i));
      if (location->enabled && location->kind == kind)
        return true;
    }
  return false;
}

// The steps call each other in a circle, for example next_batch, list_saves, run_jobs and
// next_batch again, so they are declared ahead of their bodies.
void finish (GTask *task);
void next_batch (GTask *task);
void state_phase (GTask *task);
void list_saves (GTask *task);
void run_jobs (GTask *task);

void
finish (GTask *task)
{
  OxliSyncEngine *self = engine_of (task);
  Run *run = run_of (task);

  g_autoptr (GError) error = nullptr;
  // A store that cannot be written does not turn the sync into a failure: the message joins the
  // report, which is still returned.
  if (!oxli_sync_store_save (self->store, &error))
    note (run, "Could not save the sync database: %s", error->message);
  // Lowered before the task returns, for the same reason as in end_with_error.
  self->running = FALSE;
  _oxli_sync_engine_progress (self, "Sync finished", 1.0);
  // The run holds its own reference on the report and drops it together with the task, so the
  // result needs one more.
  g_task_return_pointer (task, oxli_sync_report_ref (run->report),
                         OXLI_DESTROY (oxli_sync_report_unref));
}

/* After the scan */

void
record_scanned (OxliSyncEngine *self, Run *run, GPtrArray *files)
{
  for (guint i = 0; i < files->len; i++)
    {
      auto *file = static_cast<OxliLocalFile *> (g_ptr_array_index (files, i));
      // The report lists all the files found, also those that are filtered out of the comparison
      // below.
      g_ptr_array_add (run->report->local_files, oxli_local_file_ref (file));
      // Hashes are stored for unmatched and held files too. The next sync hands the stored hashes
      // to the scan.
      oxli_sync_store_set_hash_taken (self->store, file->path, file->kind, file->size,
                                      file->mtime_usec, file->hash, file->hashed_at_usec);
      // This test comes before the one for a single game, so files that belong to no known game
      // are counted in that kind of run as well.
      if (file->rom_id < 1)
        {
          run->report->unmatched++;
          continue;
        }
      if ((run->only_rom >= 1 && file->rom_id != run->only_rom) || is_held (run, file->rom_id))
        continue;

      // Saves and states have separate tables, so a save and a state with the same game and slot
      // do not push each other out.
      GHashTable *table = file->kind == OXLI_ASSET_SAVE ? run->saves_by_pair : run->states_by_key;
      char *key = make_key (file->rom_id, file->slot);
      auto *recorded = static_cast<OxliLocalFile *> (g_hash_table_lookup (table, key));
      // Of several files with the same key the most recently changed one is kept, and on equal
      // times the first one found. With times 100, 200 and 150 the second replaces the first and
      // the third is skipped. The key was not handed to the table in that case, so it is freed
      // here.
      if (recorded != nullptr && recorded->mtime_usec >= file->mtime_usec)
        {
          g_free (key);
          continue;
        }
      // Takes over the new key and frees the old one along with the reference on the older file.
      g_hash_table_replace (table, key, oxli_local_file_ref (file));
      // Recorded per game and not per slot: a save in any slot keeps the game from becoming a
      // candidate for adopting an unslotted save.
      if (file->kind == OXLI_ASSET_SAVE)
        id_set_add (run->games_with_saves, file->rom_id);
      /* A game shows as synced only once something of it was compared. */
      add_to_scope (run, file->rom_id);
    }
}

void
scanned (GObject *, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  OxliSyncEngine *self = engine_of (task);
  Run *run = run_of (task);
  GError *error = nullptr;

  g_autoptr (GPtrArray) problems = nullptr;
  g_autoptr (GPtrArray) files = oxli_scan_finish (result, &problems, &error);
  if (files == nullptr)
    {
      // The task takes over the error, which is why it is not an autoptr in this function.
      end_with_error (task, error);
      return;
    }
  // Trouble with single files or folders is only noted, and the sync goes on with what was found.
  for (guint i = 0; problems != nullptr && i < problems->len; i++)
    note (run, "%s", static_cast<const char *> (g_ptr_array_index (problems, i)));
  record_scanned (self, run, files);

  // A run for one game has at most that game in scope. A full run also takes in the installed
  // games and those in the store, so that a game without any local file can still receive its
  // saves.
  if (run->only_rom >= 1)
    add_to_scope (run, run->only_rom);
  else
    {
      GArray *installed = run->snapshot->installed_roms;
      for (guint i = 0; i < installed->len; i++)
        add_to_scope (run, g_array_index (installed, gint64, i));
      g_autoptr (GArray) stored = oxli_sync_store_list_installed (self->store);
      for (guint i = 0; stored != nullptr && i < stored->len; i++)
        add_to_scope (run, g_array_index (stored, gint64, i));
    }

  // Checked only after record_scanned, so the hashes just worked out are saved even when the run
  // ends here.
  if (ended_by_cancel (task))
    return;
  // Happens, for example, when the one game asked for is held. The server is not contacted then.
  if (run->scope->len == 0)
    {
      finish (task);
      return;
    }
  // The negotiation names the device, so saves cannot be compared without an id. States are listed
  // without one, and their phase still runs.
  if (run->snapshot->device_id == nullptr)
    {
      note (run, "This computer is not registered with the server yet, so saves were not synced");
      state_phase (task);
      return;
    }
  if (has_enabled_location (run, OXLI_ASSET_SAVE))
    next_batch (task);
  else
    state_phase (task);
}

/* Save phase: negotiation */

char *
local_time_text (OxliLocalFile *file)
{
  // The file time is in microseconds since 1970 and is written in UTC: 1000000 becomes
  // "1970-01-01T00:00:01Z". The result is null when the time is outside the range GDateTime can
  // hold. The caller frees it.
  g_autoptr (GDateTime) time = g_date_time_new_from_unix_utc_usec (file->mtime_usec);
  return time != nullptr ? g_date_time_format_iso8601 (time) : nullptr;
}

// Builds the request for the games from batch_start to batch_end. The table of saves is not
// ordered by game, so it is walked in full for each batch and filtered through a set of the
// batch's ids. The caller owns the node returned.
JsonNode *
negotiation_body (Run *run)
{
  g_autoptr (GHashTable) batch = new_id_set ();
  for (guint i = run->batch_start; i < run->batch_end; i++)
    id_set_add (batch, scope_at (run, i));

  g_autoptr (JsonBuilder) builder = json_builder_new ();
  json_builder_begin_object (builder);
  json_builder_set_member_name (builder, "device_id");
  json_builder_add_string_value (builder, run->snapshot->device_id);

  json_builder_set_member_name (builder, "saves");
  json_builder_begin_array (builder);
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init (&iter, run->saves_by_pair);
  while (g_hash_table_iter_next (&iter, nullptr, &value))
    {
      auto *file = static_cast<OxliLocalFile *> (value);
      if (!g_hash_table_contains (batch, &file->rom_id))
        continue;
      g_autofree char *basename = g_path_get_basename (file->path);
      g_autofree char *updated_at = local_time_text (file);
      json_builder_begin_object (builder);
      json_builder_set_member_name (builder, "rom_id");
      json_builder_add_int_value (builder, file->rom_id);
      json_builder_set_member_name (builder, "file_name");
      json_builder_add_string_value (builder, basename);
      json_builder_set_member_name (builder, "slot");
      // A save without a slot is sent with an empty string, matching make_key, which treats the
      // two alike.
      json_builder_add_string_value (builder, file->slot != nullptr ? file->slot : "");
      json_builder_set_member_name (builder, "emulator");
      if (file->emulator != nullptr)
        json_builder_add_string_value (builder, file->emulator);
      else
        json_builder_add_null_value (builder);
      json_builder_set_member_name (builder, "content_hash");
      json_builder_add_string_value (builder, file->hash);
      json_builder_set_member_name (builder, "updated_at");
      json_builder_add_string_value (builder, updated_at);
      json_builder_set_member_name (builder, "file_size_bytes");
      json_builder_add_int_value (builder, static_cast<gint64> (file->size));
      json_builder_end_object (builder);
    }
  json_builder_end_array (builder);

  // Lists the whole batch, with or without saves. For a game that has no save here this is its
  // only mention in the request.
  json_builder_set_member_name (builder, "rom_ids");
  json_builder_begin_array (builder);
  for (guint i = run->batch_start; i < run->batch_end; i++)
    json_builder_add_int_value (builder, scope_at (run, i));
  json_builder_end_array (builder);
  json_builder_end_object (builder);
  return json_builder_get_root (builder);
}

void negotiated (GObject *source, GAsyncResult *result, gpointer user_data);

void
next_batch (GTask *task)
{
  OxliSyncEngine *self = engine_of (task);
  Run *run = run_of (task);

  if (ended_by_cancel (task))
    return;
  // The new batch starts where the last one ended. With 1200 games in scope the ranges are 0 to
  // 500, 500 to 1000 and 1000 to 1200; the fourth call finds 1200 and moves on to the states.
  run->batch_start = run->batch_end;
  if (run->batch_start >= run->scope->len)
    {
      state_phase (task);
      return;
    }
  run->batch_end = MIN (run->batch_start + negotiation_batch, run->scope->len);

  // Whatever belonged to the previous batch is dropped only now, after its jobs have ended and its
  // session is closed. Calling this with a transfer still under way would free the job its
  // callback is about to read.
  g_clear_pointer (&run->negotiation, oxli_negotiation_free);
  g_ptr_array_set_size (run->jobs, 0);
  g_ptr_array_set_size (run->rechecks, 0);
  g_ptr_array_set_size (run->retries, 0);
  run->next_job = 0;
  run->negotiated_ok = 0;
  run->negotiated_failed = 0;
  _oxli_sync_engine_progress (self, "Comparing saves with the server", -1);

  g_autoptr (JsonNode) body = negotiation_body (run);
  oxli_client_negotiate_async (self->client, body, g_task_get_cancellable (task), negotiated,
                               g_object_ref (task));
}

// The text that stands for the server's copy in the sync records: its content hash if there is
// one, else its time, else null. An empty hash counts as none. The caller frees the result.
char *
operation_version (const OxliSyncOperation *op)
{
  if (op->server_content_hash != nullptr && *op->server_content_hash != '\0')
    return g_strdup (op->server_content_hash);
  return op->server_updated_at != nullptr ? g_date_time_format_iso8601 (op->server_updated_at)
                                          : nullptr;
}

/* A local save that was put back from an older server version and left
 * apart from the server: it has not changed since, and the server offers
 * the very copy it was set apart from. Taking that copy would undo the
 * restore. */
bool
kept_apart (OxliSyncEngine *self, OxliLocalFile *local, const char *version)
{
  OxliSyncRecord *record = oxli_sync_store_lookup (self->store, local->path);
  // Both halves have to hold. If the file was changed here its hash no longer matches, and if the
  // server has moved on the version differs; in either case the download goes ahead. The test for
  // a null version is needed because g_strcmp0 takes two nulls as equal.
  return record != nullptr && version != nullptr
         && _oxli_sync_same_hash (record->synced_hash, local->hash)
         && g_strcmp0 (record->server_version, version) == 0;
}

/* A save that is what it was at its last sync has nothing new to send. When
 * the server asks for it all the same, it lost track of this computer (a
 * download it handed out never arrived, or another computer took this
 * one's place in its books), and the server's own copy decides instead. */
bool
unchanged_since_sync (OxliSyncEngine *self, OxliLocalFile *local)
{
  OxliSyncRecord *record = oxli_sync_store_lookup (self->store, local->path);
  // A file without a record counts as changed, so a save that was never synced can still go up to
  // an empty slot.
  return record != nullptr && _oxli_sync_same_hash (record->synced_hash, local->hash);
}

// Turns one answer of the server into a queued job, a held-back upload, a conflict or just a
// count. Downloads and uploads are counted when they end, the rest here, so that the totals sent
// when the session closes hold an operation once.
void
take_operation (OxliSyncEngine *self, Run *run, const OxliSyncOperation *op)
{
  g_autofree char *key = make_key (op->rom_id, op->slot);
  // Borrowed from the table. A job or conflict that has to keep the file is given it to hold on
  // to.
  auto *local = static_cast<OxliLocalFile *> (g_hash_table_lookup (run->saves_by_pair, key));
  g_autofree char *version = operation_version (op);

  switch (op->action)
    {
    case OXLI_SYNC_ACTION_UPLOAD:
      if (local == nullptr)
        {
          g_debug ("Server asked to upload %s, which is not here", key);
          break;
        }
      {
        /* The server keeps one baseline per slot for all computers: after
         * another computer sent a save, it asks this one for its own as if
         * it were newer, also on this computer's first sync. Sending it
         * would bury the other computer's progress, so every upload is
         * first checked against the server's newest copy of its slot. */
        Job *job = job_new (JOB_UPLOAD, OXLI_ASSET_SAVE, op->rom_id,
                            op->slot != nullptr ? op->slot : local->slot, local);
        g_ptr_array_add (run->rechecks, job);
        break;
      }

    case OXLI_SYNC_ACTION_DOWNLOAD:
      {
        // Nothing is transferred, yet the operation counts as dealt with and the game shows as
        // synced.
        if (local != nullptr && kept_apart (self, local, version))
          {
            run->report->unchanged++;
            run->negotiated_ok++;
            set_status (run, op->rom_id, OXLI_SYNC_STATUS_SYNCED);
            break;
          }
        g_autoptr (GError) error = nullptr;
        // A save that is already here is replaced at its own path. Otherwise a place is worked out
        // from the locations, which can fail and then sets the error.
        char *target
            = local != nullptr
                  ? g_strdup (local->path)
                  : _oxli_sync_download_target (self, run->snapshot, OXLI_ASSET_SAVE, op->rom_id,
                                                op->slot, op->file_name, op->emulator, &error);
        if (target == nullptr)
          {
            fail (run, op->rom_id, "Could not place the save for %s: %s",
                  game_name (run, op->rom_id), error->message);
            // No job is queued for this operation, so nothing later would count it as failed.
            run->negotiated_failed++;
            break;
          }
        Job *job = job_new (JOB_DOWNLOAD, OXLI_ASSET_SAVE, op->rom_id, op->slot, local);
        job->server_id = op->save_id;
        job->server_hash = g_strdup (op->server_content_hash);
        // The version moves into the job, and the autofree variable is left null. Branches that do
        // not take it let it be freed at the end of the function.
        job->server_version = g_steal_pointer (&version);
        job->target = target;
        job->emulator = g_strdup (op->emulator);
        g_ptr_array_add (run->jobs, job);
        break;
      }

    case OXLI_SYNC_ACTION_CONFLICT:
      {
        // Neither side is changed. The report carries what is needed to settle the matter later,
        // and for the session the operation counts as handled.
        OxliConflict *conflict = oxli_conflict_new (OXLI_ASSET_SAVE, op->rom_id,
                                                    game_name (run, op->rom_id), op->slot, local);
        conflict->server_id = op->save_id;
        // The texts are copied because the report outlives the negotiation, which next_batch
        // frees.
        conflict->server_file_name = g_strdup (op->file_name);
        conflict->server_emulator = g_strdup (op->emulator);
        conflict->server_hash = g_strdup (op->server_content_hash);
        conflict->server_version = g_steal_pointer (&version);
        if (op->server_updated_at != nullptr)
          conflict->server_updated_at = g_date_time_ref (op->server_updated_at);
        g_ptr_array_add (run->report->conflicts, conflict);
        set_status (run, op->rom_id, OXLI_SYNC_STATUS_CONFLICT);
        run->negotiated_ok++;
        break;
      }

    case OXLI_SYNC_ACTION_DELETE:
      g_debug ("Server emptied slot %s; keeping the local copy", key);
      // Counted as handled although nothing is done here, and the status of the game is left as it
      // was.
      run->negotiated_ok++;
      break;

    case OXLI_SYNC_ACTION_NO_OP:
      run->report->unchanged++;
      run->negotiated_ok++;
      set_status (run, op->rom_id, OXLI_SYNC_STATUS_SYNCED);
      // Writes the baseline afresh, so that later runs can tell whether this file or the server's
      // copy has changed since. When the operation has neither a hash nor a time, the local hash
      // stands in for the server's version.
      if (local != nullptr)
        oxli_sync_store_mark_synced (self->store, local->path, OXLI_ASSET_SAVE, op->rom_id,
                                     op->slot, local->hash, op->save_id,
                                     version != nullptr ? version : local->hash);
      break;
    }
}

/* The server takes a slot as in step as soon as it hands out its
 * content, also when the download then fails: it offers that save no more.
 * Slots of the batch whose download never arrived, that have no save here
 * and about which the server said nothing, are listed and fetched again. */
void
plan_retries (OxliSyncEngine *self, Run *run, GHashTable *operation_keys)
{
  g_autoptr (GHashTable) batch = new_id_set ();
  for (guint i = run->batch_start; i < run->batch_end; i++)
    id_set_add (batch, scope_at (run, i));

  g_autoptr (GPtrArray) pending = oxli_sync_store_list_pending_downloads (self->store);
  // Game and slot are copied out here and removed from the store after the loop, so the walk over
  // the list does not overlap with changes to the store.
  std::vector<std::pair<gint64, std::string>> settled;
  for (guint i = 0; i < pending->len; i++)
    {
      auto *item = static_cast<OxliPendingDownload *> (g_ptr_array_index (pending, i));
      // Entries of other games wait until their own batch comes up.
      if (!g_hash_table_contains (batch, &item->rom_id))
        continue;
      g_autofree char *key = make_key (item->rom_id, item->slot);
      // For a pending "7:autosave" there are three ways: a save with that key is here, so the
      // entry is settled; the server sent an operation for it, so that operation decides and the
      // entry stays for now; or neither, and it is tried again.
      if (g_hash_table_contains (run->saves_by_pair, key))
        settled.emplace_back (item->rom_id, item->slot != nullptr ? item->slot : "");
      else if (!g_hash_table_contains (operation_keys, key))
        g_ptr_array_add (run->retries, job_new (JOB_DOWNLOAD, OXLI_ASSET_SAVE, item->rom_id,
                                                item->slot, nullptr));
    }
  /* A save of the slot is here now: the negotiation compares it. */
  for (const auto &[rom_id, slot] : settled)
    oxli_sync_store_remove_pending_download (self->store, rom_id, slot.c_str ());
}

void
negotiated (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  OxliSyncEngine *self = engine_of (task);
  Run *run = run_of (task);
  GError *error = nullptr;

  // Stored in the run and not in a local variable, because the session id is needed until the
  // batch's jobs are done.
  run->negotiation = oxli_client_negotiate_finish (OXLI_CLIENT (source), result, &error);
  if (run->negotiation == nullptr)
    {
      // The order of the two tests matters: ended_by_cancel ends the task, so it may only be asked
      // when the error is a cancellation. The error is not handed on in that case and is freed
      // here.
      if (is_cancel (error) && ended_by_cancel (task))
        {
          g_error_free (error);
          return;
        }
      // A refused login ends the whole run, while other errors cost only this batch.
      if (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED))
        {
          end_with_error (task, error);
          return;
        }
      g_autofree char *text
          = g_strdup_printf ("The server could not compare saves: %s", error->message);
      g_warning ("%s", text);
      g_ptr_array_add (run->report->errors, g_steal_pointer (&text));
      // One failure is counted for the batch, however many games it holds: a full batch of 500
      // raises the count by 1 and marks 500 games.
      run->report->failed++;
      /* Nothing of these games was compared. */
      mark_error (run, &g_array_index (run->scope, gint64, run->batch_start),
                  run->batch_end - run->batch_start);
      g_error_free (error);
      next_batch (task);
      return;
    }

  // Two views of the answer: which games had any operation, for choosing candidates, and which
  // exact slots had one, for plan_retries.
  g_autoptr (GHashTable) with_operations = new_id_set ();
  g_autoptr (GHashTable) operation_keys
      = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);
  GPtrArray *operations = run->negotiation->operations;
  for (guint i = 0; i < operations->len; i++)
    {
      auto *op = static_cast<OxliSyncOperation *> (g_ptr_array_index (operations, i));
      id_set_add (with_operations, op->rom_id);
      g_hash_table_add (operation_keys, make_key (op->rom_id, op->slot));
      take_operation (self, run, op);
    }
  // Has to come after the loop, since it needs the keys of all operations to know which slots the
  // server was silent about.
  plan_retries (self, run, operation_keys);

  g_array_set_size (run->listing, 0);
  g_hash_table_remove_all (run->candidates);
  run->listing_pos = 0;
  for (guint i = run->batch_start; i < run->batch_end; i++)
    {
      gint64 id = scope_at (run, i);
      // A game becomes a candidate only when there is no save of it here and no operation for it.
      // With a local save or an answer from the server, its saves are dealt with in other ways.
      if (!g_hash_table_contains (run->games_with_saves, &id)
          && !g_hash_table_contains (with_operations, &id))
        {
          id_set_add (run->candidates, id);
          g_array_append_val (run->listing, id);
        }
    }
  // Keeps a game with several held-back jobs, say in two slots, from being appended to the listing
  // once for each of them.
  g_autoptr (GHashTable) rechecked = new_id_set ();
  for (GPtrArray *held : { run->rechecks, run->retries })
    for (guint i = 0; i < held->len; i++)
      {
        gint64 id = static_cast<Job *> (g_ptr_array_index (held, i))->rom_id;
        if (g_hash_table_contains (rechecked, &id))
          continue;
        id_set_add (rechecked, id);
        g_array_append_val (run->listing, id);
      }
  list_saves (task);
}

/* Save phase: the listing of the server's saves */

void
start_save_jobs (GTask *task)
{
  Run *run = run_of (task);
  // Must be set before run_jobs: with an empty queue and the flag down, the run would finish here
  // and the remaining batches would never be compared.
  run->jobs_are_saves = true;
  run->next_job = 0;
  run_jobs (task);
}

void listed_saves (GObject *source, GAsyncResult *result, gpointer user_data);

void
list_saves (GTask *task)
{
  OxliSyncEngine *self = engine_of (task);
  Run *run = run_of (task);

  if (ended_by_cancel (task))
    return;
  // With 250 games to list there are three requests, for 100, 100 and 50 games, and the fourth
  // call starts the jobs. An empty listing goes straight to the jobs.
  if (run->listing_pos >= run->listing->len)
    {
      start_save_jobs (task);
      return;
    }
  // The start is remembered so that listed_saves can tell which games its answer covers.
  guint start = run->listing_start = run->listing_pos;
  guint count = MIN (listing_batch, run->listing->len - start);
  run->listing_pos += count;
  oxli_client_list_saves_for_roms_async (self->client, &g_array_index (run->listing, gint64, start),
                                         count, g_task_get_cancellable (task), listed_saves,
                                         g_object_ref (task));
}

// Looks for any save record of the game with this server id, whatever its path. A save that was
// fetched once and then deleted here is therefore not brought back while its record stands.
// Another save with a different id can still be adopted.
bool
adopted_before (OxliSyncEngine *self, gint64 rom_id, gint64 save_id)
{
  g_autoptr (GPtrArray) records = oxli_sync_store_list (self->store);
  for (guint i = 0; i < records->len; i++)
    {
      auto *record = static_cast<OxliSyncRecord *> (g_ptr_array_index (records, i));
      if (record->kind == OXLI_ASSET_SAVE && record->rom_id == rom_id
          && record->server_id == save_id)
        return true;
    }
  return false;
}

/* Per candidate game: nothing when any listed save of it has a slot, else
 * its newest save; a save without a time never beats one with a time. */
GHashTable *
choose_unslotted (Run *run, GPtrArray *saves)
{
  g_autoptr (GHashTable) slotted = new_id_set ();
  // The values are borrowed from the list of saves, so the table must not be used after that list
  // is freed.
  GHashTable *chosen = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, nullptr);
  for (guint i = 0; i < saves->len; i++)
    {
      auto *save = OXLI_ASSET (g_ptr_array_index (saves, i));
      gint64 rom_id = oxli_asset_get_rom_id (save);
      if (!g_hash_table_contains (run->candidates, &rom_id))
        continue;
      const char *slot = oxli_asset_get_slot (save);
      if (slot != nullptr && *slot != '\0')
        {
          // Only noted for now, because an unslotted save of the same game may come before or
          // after this one in the list. The games noted are taken out at the end.
          id_set_add (slotted, rom_id);
          continue;
        }
      auto *best = static_cast<OxliAsset *> (g_hash_table_lookup (chosen, &rom_id));
      GDateTime *time = oxli_asset_get_updated_at (save);
      GDateTime *best_time = best != nullptr ? oxli_asset_get_updated_at (best) : nullptr;
      // With saves timed 10:00, none and 12:00, the first is taken, the second does not replace it
      // and the third does. On equal times the earlier one in the list stays.
      if (best == nullptr
          || (time != nullptr
              && (best_time == nullptr || g_date_time_compare (time, best_time) > 0)))
        g_hash_table_replace (chosen, g_memdup2 (&rom_id, sizeof rom_id), save);
    }
  GHashTableIter iter;
  gpointer key;
  g_hash_table_iter_init (&iter, slotted);
  while (g_hash_table_iter_next (&iter, &key, nullptr))
    g_hash_table_remove (chosen, key);
  return chosen;
}

// Takes over version and target and copies the rest from the asset, which may be freed before the
// job runs.
Job *
download_job (OxliAssetKind kind, gint64 rom_id, const char *slot, OxliLocalFile *local,
              OxliAsset *asset, char *version, char *target)
{
  Job *job = job_new (JOB_DOWNLOAD, kind, rom_id, slot, local);
  job->server_id = oxli_asset_get_id (asset);
  job->server_hash = g_strdup (oxli_asset_get_content_hash (asset));
  job->server_version = version;
  job->target = target;
  job->emulator = g_strdup (oxli_asset_get_emulator (asset));
  return job;
}

// The strings are borrowed from the file and the record, so the input has to be used before that
// record changes. The server fields stay null, which is how states_listed puts a state that the
// server does not list to the decision.
OxliPlanInput
plan_input (const char *local_hash, OxliSyncRecord *record)
{
  OxliPlanInput input = {};
  input.local_hash = local_hash;
  input.baseline_local_hash = record != nullptr ? record->synced_hash : nullptr;
  input.baseline_server_version = record != nullptr ? record->server_version : nullptr;
  return input;
}

void
adopt_unslotted (OxliSyncEngine *self, Run *run, GPtrArray *saves)
{
  g_autoptr (GHashTable) chosen = choose_unslotted (run, saves);
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init (&iter, chosen);
  while (g_hash_table_iter_next (&iter, nullptr, &value))
    {
      auto *save = OXLI_ASSET (value);
      gint64 rom_id = oxli_asset_get_rom_id (save);
      if (adopted_before (self, rom_id, oxli_asset_get_id (save)))
        continue;
      g_autoptr (GError) error = nullptr;
      g_autofree char *target = _oxli_sync_download_target (
          self, run->snapshot, OXLI_ASSET_SAVE, rom_id, nullptr, oxli_asset_get_file_name (save),
          oxli_asset_get_emulator (save), &error);
      // Having no place for an unslotted save is not treated as a failure: the game's status and
      // the counts stay as they are.
      if (target == nullptr)
        {
          g_debug ("No place for the save of %s: %s", game_name (run, rom_id), error->message);
          continue;
        }
      // Queued without a slot, so job_downloaded does not enter it as a pending download if it
      // fails. A later run finds it by listing the game again.
      g_ptr_array_add (run->jobs,
                       download_job (OXLI_ASSET_SAVE, rom_id, nullptr, nullptr, save,
                                     _oxli_sync_asset_version (save), g_steal_pointer (&target)));
    }
}

void plan_item (OxliSyncEngine *self, Run *run, OxliAssetKind kind, gint64 rom_id, const char *slot,
                OxliLocalFile *local, OxliAsset *asset, char *target);

/* An upload held back: the server's newest save of the slot and the
 * baseline decide, as they do for states; an empty slot takes a save that
 * changed here. */
OxliAsset *
newest_in_slot (GPtrArray *saves, gint64 rom_id, const char *slot)
{
  // Borrowed from the list, or null when the slot has no save there. The slot text has to match
  // exactly, and a later entry wins only if it is newer.
  OxliAsset *newest = nullptr;
  for (guint i = 0; i < saves->len; i++)
    {
      auto *save = OXLI_ASSET (g_ptr_array_index (saves, i));
      if (oxli_asset_get_rom_id (save) == rom_id
          && g_strcmp0 (oxli_asset_get_slot (save), slot) == 0
          && (newest == nullptr || _oxli_sync_is_newer (save, newest)))
        newest = save;
    }
  return newest;
}

// Decides one held-back upload once the server's saves are known. The held job itself is never
// moved to the queue, because rechecks owns it and frees it at the next batch; a new job is made
// where one is needed.
void
recheck_upload (OxliSyncEngine *self, Run *run, Job *job, GPtrArray *saves)
{
  OxliAsset *newest = newest_in_slot (saves, job->rom_id, job->slot);
  if (newest == nullptr && !unchanged_since_sync (self, job->local))
    {
      /* The slot is empty on the server: the changed save goes up. */
      g_ptr_array_add (run->jobs,
                       job_new (JOB_UPLOAD, OXLI_ASSET_SAVE, job->rom_id, job->slot, job->local));
      return;
    }
  if (newest == nullptr)
    {
      /* The server has nothing to compare with, and this computer has
       * nothing new for it. */
      g_debug ("Not sending the unchanged save %s of %s again", job->slot,
               game_name (run, job->rom_id));
      run->report->unchanged++;
      run->negotiated_ok++;
      set_status (run, job->rom_id, OXLI_SYNC_STATUS_SYNCED);
      return;
    }
  // plan_item takes over the path it is given, hence the copy.
  plan_item (self, run, OXLI_ASSET_SAVE, job->rom_id, job->slot, job->local, newest,
             g_strdup (job->local->path));
}

/* A download that never arrived, asked for again: the slot's newest save,
 * which is the one that failed unless the slot moved on since. */
void
retry_download (OxliSyncEngine *self, Run *run, Job *retry, GPtrArray *saves)
{
  OxliAsset *newest = newest_in_slot (saves, retry->rom_id, retry->slot);
  // The slot has no save on the server any more, so the entry is dropped; otherwise each later run
  // would ask for it again.
  if (newest == nullptr)
    {
      oxli_sync_store_remove_pending_download (self->store, retry->rom_id, retry->slot);
      return;
    }
  g_autoptr (GError) error = nullptr;
  char *target = _oxli_sync_download_target (self, run->snapshot, OXLI_ASSET_SAVE, retry->rom_id,
                                             retry->slot, oxli_asset_get_file_name (newest),
                                             oxli_asset_get_emulator (newest), &error);
  // The pending entry is left in the store, so a later run can try once more.
  if (target == nullptr)
    {
      fail (run, retry->rom_id, "Could not place the save for %s: %s",
            game_name (run, retry->rom_id), error->message);
      return;
    }
  g_ptr_array_add (run->jobs, download_job (OXLI_ASSET_SAVE, retry->rom_id, retry->slot, nullptr,
                                            newest, _oxli_sync_asset_version (newest), target));
}

void
listed_saves (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  OxliSyncEngine *self = engine_of (task);
  Run *run = run_of (task);
  g_autoptr (GError) error = nullptr;

  g_autoptr (GPtrArray) saves
      = oxli_client_list_saves_for_roms_finish (OXLI_CLIENT (source), result, &error);
  if (saves == nullptr)
    {
      if (is_cancel (error) && ended_by_cancel (task))
        return;
      g_debug ("Could not list the server's saves: %s", error->message);
      /* The games of this listing and of the ones that would have followed
       * were not compared; their held-back uploads stay here. */
      note (run, "Could not list the server's saves: %s", error->message);
      // Runs from the start of this listing to the end of all of them. If the second listing of
      // 250 games fails, listing_start is 100 and 150 games are marked.
      mark_error (run, &g_array_index (run->listing, gint64, run->listing_start),
                  run->listing->len - run->listing_start);
      // Jobs queued by the negotiation or by earlier listings still run.
      start_save_jobs (task);
      return;
    }

  adopt_unslotted (self, run, saves);
  // A held-back job may only be looked at with the listing that covers its game. In any other
  // listing its slot would seem empty, and the save would be sent, or the pending entry dropped,
  // without a comparison.
  g_autoptr (GHashTable) listed = new_id_set ();
  for (guint i = run->listing_start; i < run->listing_pos; i++)
    id_set_add (listed, g_array_index (run->listing, gint64, i));
  for (guint i = 0; i < run->rechecks->len; i++)
    {
      auto *job = static_cast<Job *> (g_ptr_array_index (run->rechecks, i));
      if (g_hash_table_contains (listed, &job->rom_id))
        recheck_upload (self, run, job, saves);
    }
  for (guint i = 0; i < run->retries->len; i++)
    {
      auto *job = static_cast<Job *> (g_ptr_array_index (run->retries, i));
      if (g_hash_table_contains (listed, &job->rom_id))
        retry_download (self, run, job, saves);
    }
  // Asks for the next part, or starts the jobs when the listing is used up.
  list_saves (task);
}

/* Jobs, one at a time */

void session_completed (GObject *source, GAsyncResult *result, gpointer user_data);
void job_downloaded (GObject *source, GAsyncResult *result, gpointer user_data);
void job_uploaded (GObject *source, GAsyncResult *result, gpointer user_data);

gint64
phase_session (Run *run)
{
  // States do not belong to a negotiation, so outside the save phase the session is 0.
  return run->jobs_are_saves && run->negotiation != nullptr ? run->negotiation->session_id : 0;
}

const char *
kind_word (OxliAssetKind kind)
{
  return kind == OXLI_ASSET_STATE ? "state" : "save";
}

void states_rechecked (GObject *source, GAsyncResult *result, gpointer user_data);

// The hub of both phases: starts the job at next_job and returns. The job's callback comes back
// through next_job, so only one transfer runs at a time, and a cancelled run ends here before
// anything new starts.
void
run_jobs (GTask *task)
{
  OxliSyncEngine *self = engine_of (task);
  Run *run = run_of (task);

  if (ended_by_cancel (task))
    return;
  if (run->next_job >= run->jobs->len)
    {
      if (!run->jobs_are_saves)
        {
          finish (task);
          return;
        }
      run->jobs_are_saves = false;
      // No cancellable is passed, so a cancel that arrives now does not keep the server from
      // hearing the result. next_batch notices it afterwards.
      if (run->negotiation != nullptr && run->negotiation->session_id > 0)
        oxli_client_complete_session_async (self->client, run->negotiation->session_id,
                                            run->negotiated_ok, run->negotiated_failed, nullptr,
                                            session_completed, g_object_ref (task));
      else
        next_batch (task);
      return;
    }

  auto *job = static_cast<Job *> (g_ptr_array_index (run->jobs, run->next_job));
  const char *name = game_name (run, job->rom_id);
  GCancellable *cancellable = g_task_get_cancellable (task);
  // Stops in front of the first state upload only. The queue has its downloads first, so they are
  // done by then. The job is not passed over: states_rechecked comes back here with next_job
  // unchanged.
  if (job->type == JOB_UPLOAD && job->kind == OXLI_ASSET_STATE && !run->states_rechecked)
    {
      /* The server replaces a state in place: one listing for all of the
       * uploads shows whether another computer sent one since the plan. */
      run->states_rechecked = true;
      oxli_client_list_assets_async (self->client, OXLI_ASSET_STATE,
                                     run->only_rom >= 1 ? run->only_rom : 0, cancellable,
                                     states_rechecked, g_object_ref (task));
      return;
    }
  if (job->type == JOB_DOWNLOAD)
    {
      g_autofree char *message = g_strdup_printf ("Downloading %s of %s",
                                                  job->slot != nullptr ? job->slot : "save", name);
      _oxli_sync_engine_progress (self, message, -1);
      _oxli_sync_fetch_async (self, run->snapshot, job->kind, job->server_id, job->server_hash,
                              job->rom_id, job->target, phase_session (run), cancellable,
                              job_downloaded, g_object_ref (task));
      return;
    }

  // From here on the local file is read without a check, so whoever queues an upload has to give
  // it one.
  g_autofree char *message = g_strdup_printf (
      "Uploading %s of %s", job->local->slot != nullptr ? job->local->slot : "save", name);
  _oxli_sync_engine_progress (self, message, -1);
  OxliSyncUploadRequest request = {};
  request.slot = job->slot;
  // Ties the upload to the batch's negotiation; 0 for a state.
  request.session_id = phase_session (run);
  request.with_screenshot = TRUE;
  _oxli_sync_upload_async (self, run->snapshot, job->kind, job->rom_id, job->local, &request,
                           cancellable, job_uploaded, g_object_ref (task));
}

// Called after success and failure alike, so one job that fails does not hold up those behind it.
void
next_job (GTask *task)
{
  run_of (task)->next_job++;
  run_jobs (task);
}

void
session_completed (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  g_autoptr (GError) error = nullptr;

  // Only logged, because the transfers are done and recorded by now, whatever became of the
  // session.
  if (!oxli_client_complete_session_finish (OXLI_CLIENT (source), result, &error))
    g_debug ("Could not complete the sync session: %s", error->message);
  next_batch (task);
}

void
job_downloaded (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  OxliSyncEngine *self = engine_of (task);
  Run *run = run_of (task);
  // The job still sits at next_job, which is moved on only at the end of this callback.
  auto *job = static_cast<Job *> (g_ptr_array_index (run->jobs, run->next_job));
  g_autoptr (GError) error = nullptr;

  OxliFetchStage stage = OXLI_FETCH_DOWNLOAD;
  g_autofree char *hash = _oxli_sync_fetch_finish (self, result, &stage, &error);
  // Only these downloads are remembered when they fail. States are planned anew from the full
  // listing in each run and need no such entry.
  bool slotted_save = job->kind == OXLI_ASSET_SAVE && job->slot != nullptr && *job->slot != '\0';
  if (hash == nullptr)
    {
      // Comes before the test for a cancel, so a download that was cut short by the user is
      // fetched again later too.
      if (slotted_save)
        oxli_sync_store_add_pending_download (self->store, job->rom_id, job->slot, job->server_id);
      if (run->jobs_are_saves)
        run->negotiated_failed++;
      // A cancel is not reported as a failure of the game. next_job leads to run_jobs, which ends
      // the run.
      if (is_cancel (error))
        {
          next_job (task);
          return;
        }
      const char *name = game_name (run, job->rom_id);
      // File names need not be valid UTF-8, while the messages in the report should be.
      g_autofree char *target = g_filename_display_name (job->target);
      // The stage tells how far the fetch got, so the message can say whether the transfer, the
      // backup, the reading or the placing failed.
      switch (stage)
        {
        case OXLI_FETCH_BACKUP:
          fail (run, job->rom_id, "Did not replace %s because it could not be backed up first: %s",
                target, error->message);
          break;
        case OXLI_FETCH_WII:
          fail (run, job->rom_id, "Could not put the Wii save of %s in place: %s", name,
                error->message);
          break;
        case OXLI_FETCH_READ:
          fail (run, job->rom_id, "Could not read the downloaded file %s: %s", target,
                error->message);
          break;
        case OXLI_FETCH_DOWNLOAD:
          fail (run, job->rom_id, "Could not download a %s for %s: %s", kind_word (job->kind), name,
                error->message);
          break;
        }
      next_job (task);
      return;
    }

  // The baseline is written only now that the fetch has succeeded. Without a version from the
  // server, the hash of what arrived takes its place.
  oxli_sync_store_mark_synced (self->store, job->target, job->kind, job->rom_id, job->slot, hash,
                               job->server_id,
                               job->server_version != nullptr ? job->server_version : hash);
  if (slotted_save)
    oxli_sync_store_remove_pending_download (self->store, job->rom_id, job->slot);
  run->report->downloaded++;
  if (run->jobs_are_saves)
    run->negotiated_ok++;
  set_status (run, job->rom_id, OXLI_SYNC_STATUS_SYNCED);
  next_job (task);
}

void
job_uploaded (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  OxliSyncEngine *self = engine_of (task);
  Run *run = run_of (task);
  auto *job = static_cast<Job *> (g_ptr_array_index (run->jobs, run->next_job));
  g_autoptr (GError) error = nullptr;

  g_autofree char *hash = nullptr;
  g_autoptr (OxliAsset) asset = _oxli_sync_upload_finish (self, result, &hash, &error);
  if (asset != nullptr)
    {
      g_autofree char *version = _oxli_sync_uploaded_version (asset, hash);
      // Records the hash that the upload gave back and not the one from the scan.
      oxli_sync_store_mark_synced (self->store, job->local->path, job->kind, job->rom_id, job->slot,
                                   hash, oxli_asset_get_id (asset), version);
      run->report->uploaded++;
      if (run->jobs_are_saves)
        run->negotiated_ok++;
      set_status (run, job->rom_id, OXLI_SYNC_STATUS_SYNCED);
      next_job (task);
      return;
    }

  if (run->jobs_are_saves)
    run->negotiated_failed++;
  if (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_CONFLICT))
    {
      // The server refused the upload. This counts as neither a failure nor a conflict in the
      // report, and no baseline is written, so the next sync still compares against the old one.
      set_status (run, job->rom_id, OXLI_SYNC_STATUS_SERVER_NEWER);
      note (run, "%s changed on the server during the sync. Sync again to compare.",
            game_name (run, job->rom_id));
    }
  else if (!is_cancel (error))
    fail (run, job->rom_id, "Could not upload %s for %s: %s",
          job->local->slot != nullptr ? job->local->slot : "save", game_name (run, job->rom_id),
          error->message);
  next_job (task);
}

/* State phase */

void states_listed (GObject *source, GAsyncResult *result, gpointer user_data);

// The last phase, reached when the batches are used up or when saves are skipped altogether. If
// states are turned off or have no enabled location, the run finishes here.
void
state_phase (GTask *task)
{
  OxliSyncEngine *self = engine_of (task);
  Run *run = run_of (task);

  if (!run->snapshot->sync_states || !has_enabled_location (run, OXLI_ASSET_STATE)
      || run->scope->len == 0)
    {
      finish (task);
      return;
    }
  _oxli_sync_engine_progress (self, "Comparing save states", -1);
  oxli_client_list_assets_async (self->client, OXLI_ASSET_STATE,
                                 run->only_rom >= 1 ? run->only_rom : 0,
                                 g_task_get_cancellable (task), states_listed, g_object_ref (task));
}

/* One item compared by the decision table against its baseline: a state,
 * or a save whose upload was held back. */
void
plan_item (OxliSyncEngine *self, Run *run, OxliAssetKind kind, gint64 rom_id, const char *slot,
           OxliLocalFile *local, OxliAsset *asset, char *target)
{
  // The function owns target from the start. It is freed on return unless a download job takes it
  // over.
  g_autofree char *owned_target = target;
  g_autofree char *version = _oxli_sync_asset_version (asset);
  const char *server_hash = oxli_asset_get_content_hash (asset);
  // The baseline is looked up by path. Without a local file this is the path a download would go
  // to, so the record of a file that was deleted there is found as well.
  OxliPlanInput input = plan_input (local != nullptr ? local->hash : nullptr,
                                    oxli_sync_store_lookup (self->store, owned_target));
  // The input borrows both texts, so the decision has to be made before version is handed to a
  // job.
  input.server_version = version;
  input.server_hash = server_hash;

  switch (oxli_sync_plan_decide (&input))
    {
    case OXLI_PLAN_DOWNLOAD:
      g_ptr_array_add (run->jobs,
                       download_job (kind, rom_id, slot, local, asset, g_steal_pointer (&version),
                                     g_steal_pointer (&owned_target)));
      return;
    case OXLI_PLAN_UPLOAD:
      {
        Job *job = job_new (JOB_UPLOAD, kind, rom_id, slot, local);
        /* What the decision saw of the server, compared again right
         * before a state upload replaces it. */
        job->server_id = oxli_asset_get_id (asset);
        job->server_version = g_steal_pointer (&version);
        g_ptr_array_add (run->jobs, job);
        return;
      }
    case OXLI_PLAN_NOTHING:
      run->report->unchanged++;
      set_status (run, rom_id, OXLI_SYNC_STATUS_SYNCED);
      // The baseline moves only when both sides hold the same content. If they differ, writing it
      // would make the next run take them for synced and lose sight of the difference.
      if (local != nullptr && _oxli_sync_same_hash (local->hash, server_hash))
        oxli_sync_store_mark_synced (self->store, local->path, kind, rom_id, slot, local->hash,
                                     oxli_asset_get_id (asset), version);
      break;
    case OXLI_PLAN_CONFLICT:
      g_ptr_array_add (run->report->conflicts,
                       _oxli_sync_conflict_for_asset (run->snapshot, slot, local, asset));
      set_status (run, rom_id, OXLI_SYNC_STATUS_CONFLICT);
      break;
    }
  // Reached by the cases that queue nothing. The two job cases return earlier, because
  // job_downloaded and job_uploaded count them when they end; counting here too would count them
  // twice.
  if (kind == OXLI_ASSET_SAVE)
    run->negotiated_ok++;
}

// Carries the context through the user data of the callback. It borrows all three pointers and
// lives on the stack of states_listed, so it is good only while that loop runs.
struct StatePlan
{
  OxliSyncEngine *self;
  Run *run;
  GHashTable *used_keys;
};

void
plan_server_state (OxliAsset *state, const char *slot, gpointer user_data)
{
  auto *plan = static_cast<StatePlan *> (user_data);
  Run *run = plan->run;
  gint64 rom_id = oxli_asset_get_rom_id (state);
  // A listing for all games can hold states of games that are held or otherwise not part of this
  // run.
  if (!g_hash_table_contains (run->in_scope, &rom_id))
    return;

  char *key = make_key (rom_id, slot);
  // The set takes over the key, which stays valid for the lookup that follows. States marked here
  // are skipped when states_listed goes through the local ones.
  g_hash_table_add (plan->used_keys, key);
  auto *local = static_cast<OxliLocalFile *> (g_hash_table_lookup (run->states_by_key, key));
  if (local != nullptr)
    {
      plan_item (plan->self, run, OXLI_ASSET_STATE, rom_id, slot, local, state,
                 g_strdup (local->path));
      return;
    }

  g_autoptr (GError) error = nullptr;
  char *target = _oxli_sync_download_target (plan->self, run->snapshot, OXLI_ASSET_STATE, rom_id,
                                             slot, oxli_asset_get_file_name (state),
                                             oxli_asset_get_emulator (state), &error);
  if (target == nullptr)
    {
      g_debug ("No place for a state of %s: %s", game_name (run, rom_id), error->message);
      return;
    }
  plan_item (plan->self, run, OXLI_ASSET_STATE, rom_id, slot, nullptr, state, target);
}

void
states_listed (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  OxliSyncEngine *self = engine_of (task);
  Run *run = run_of (task);
  g_autoptr (GError) error = nullptr;

  g_autoptr (GPtrArray) states
      = oxli_client_list_assets_finish (OXLI_CLIENT (source), result, &error);
  if (states == nullptr)
    {
      if (is_cancel (error) && ended_by_cancel (task))
        return;
      note (run, "Could not list save states: %s", error->message);
      /* Nothing of the games' states was compared. */
      mark_error (run, &g_array_index (run->scope, gint64, 0), run->scope->len);
      finish (task);
      return;
    }

  // Frees the save jobs of the last batch, all of which have ended by this point.
  g_ptr_array_set_size (run->jobs, 0);
  run->next_job = 0;
  run->jobs_are_saves = false;

  g_autoptr (GHashTable) used_keys
      = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);
  StatePlan plan = { self, run, used_keys };
  _oxli_sync_foreach_current_state (states, plan_server_state, &plan);

  GHashTableIter iter;
  gpointer key, value;
  g_hash_table_iter_init (&iter, run->states_by_key);
  while (g_hash_table_iter_next (&iter, &key, &value))
    {
      // What remains are the states found only on this computer.
      if (g_hash_table_contains (used_keys, key))
        continue;
      auto *local = static_cast<OxliLocalFile *> (value);
      OxliPlanInput input
          = plan_input (local->hash, oxli_sync_store_lookup (self->store, local->path));
      // The server side of the input is null here. Only a clear upload is queued; with any other
      // answer the file stays and the game counts as unchanged.
      if (oxli_sync_plan_decide (&input) == OXLI_PLAN_UPLOAD)
        g_ptr_array_add (run->jobs,
                         job_new (JOB_UPLOAD, OXLI_ASSET_STATE, local->rom_id, local->slot, local));
      else
        {
          run->report->unchanged++;
          set_status (run, local->rom_id, OXLI_SYNC_STATUS_SYNCED);
        }
    }
  /* Uploads last, so that the check before them is as late as can be. */
  std::stable_partition (run->jobs->pdata, run->jobs->pdata + run->jobs->len, [] (gpointer job) {
    // Order within the two groups is kept: a queue of download A, upload B, download C, upload D
    // becomes A, C, B, D.
    return static_cast<Job *> (job)->type == JOB_DOWNLOAD;
  });
  // Lowered again so that the first upload in this queue triggers the second listing.
  run->states_rechecked = false;
  run_jobs (task);
}

// Goes through the waiting state uploads with a fresh listing, drops those whose server copy has
// changed since the plan, and then lets run_jobs carry on.
void
states_rechecked (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  Run *run = run_of (task);
  g_autoptr (GError) error = nullptr;

  g_autoptr (GPtrArray) states
      = oxli_client_list_assets_finish (OXLI_CLIENT (source), result, &error);
  if (states == nullptr && is_cancel (error) && ended_by_cancel (task))
    return;
  if (states == nullptr)
    note (run, "Could not list save states: %s", error->message);

  // The set of keys owns its strings, while the states are borrowed from the listing and are valid
  // only within this function.
  g_autoptr (GHashTable) current = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);
  _oxli_sync_foreach_current_state (
      states,
      +[] (OxliAsset *state, const char *slot, gpointer data) {
        g_hash_table_insert (static_cast<GHashTable *> (data),
                             make_key (oxli_asset_get_rom_id (state), slot), state);
      },
      current);

  // Starts at the job that asked for the listing, as those before it are done. The index moves on
  // only when a job is kept, because a removal shifts the next one into its place.
  for (guint i = run->next_job; i < run->jobs->len;)
    {
      auto *job = static_cast<Job *> (g_ptr_array_index (run->jobs, i));
      if (job->type != JOB_UPLOAD || job->kind != OXLI_ASSET_STATE)
        {
          i++;
          continue;
        }
      if (states == nullptr)
        {
          /* Without the listing, an upload could replace what it never saw. */
          set_status (run, job->rom_id, OXLI_SYNC_STATUS_ERROR);
          // Removing frees the job, so whatever is needed from it has to be read before.
          g_ptr_array_remove_index (run->jobs, i);
          continue;
        }
      g_autofree char *key = make_key (job->rom_id, job->slot);
      auto *now = static_cast<OxliAsset *> (g_hash_table_lookup (current, key));
      g_autofree char *version = now != nullptr ? _oxli_sync_asset_version (now) : nullptr;
      // Two nulls are equal as well: a state the server did not have at the plan and still does
      // not have goes up. If the plan saw "a1" and the listing still says "a1" the upload stays,
      // while "b2", or a copy where there was none, makes it a conflict.
      if (g_strcmp0 (version, job->server_version) == 0)
        {
          i++;
          continue;
        }
      if (now == nullptr)
        {
          /* The server's copy went away: nothing is replaced. */
          i++;
          continue;
        }
      g_ptr_array_add (run->report->conflicts,
                       _oxli_sync_conflict_for_asset (run->snapshot, job->slot, job->local, now));
      set_status (run, job->rom_id, OXLI_SYNC_STATUS_CONFLICT);
      g_ptr_array_remove_index (run->jobs, i);
    }
  // next_job was not moved, so the job that now stands there runs next, or the queue turns out to
  // be empty.
  run_jobs (task);
}

} // namespace

/* Starting and finishing */

void
oxli_sync_engine_sync_async (OxliSyncEngine *self, gint64 rom_id, GCancellable *cancellable,
                             GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_SYNC_ENGINE (self));

  g_autoptr (GTask) task = _oxli_sync_task_new (self, OXLI_TASK_TAG (oxli_sync_engine_sync_async),
                                                cancellable, callback, user_data);

  // The flag belongs to the sync under way, so this refusal leaves it alone. No Run has been made
  // yet.
  if (self->running)
    {
      g_task_return_new_error_literal (task, G_IO_ERROR, G_IO_ERROR_BUSY,
                                       "A sync is already running");
      return;
    }
  if (self->settling > 0)
    {
      g_task_return_new_error_literal (task, G_IO_ERROR, G_IO_ERROR_BUSY,
                                       "A conflict is being settled; sync again when it is done");
      return;
    }

  Run *run = run_new (self, rom_id);
  // From here the task owns the run and frees it whichever way it ends.
  g_task_set_task_data (task, run, run_free);
  self->running = TRUE;
  _oxli_sync_engine_progress (self, "Looking for saves on this computer", -1);

  // The scan is not limited to one game: all locations are searched, and record_scanned leaves out
  // the files of other games. The stolen reference on the task becomes the one that scanned
  // releases.
  oxli_scan_async (run->snapshot->locations, run->snapshot->index,
                   oxli_sync_store_snapshot_hashes (self->store),
                   oxli_sync_store_snapshot_links (self->store),
                   oxli_sync_store_snapshot_disc_links (self->store), cancellable, scanned,
                   g_steal_pointer (&task));
}

OxliSyncReport *
oxli_sync_engine_sync_finish (OxliSyncEngine *self, GAsyncResult *result, GError **error)
{
  g_return_val_if_fail (OXLI_IS_SYNC_ENGINE (self), NULL);
  OXLI_TASK_CHECK_RETURN_VAL (result, self, OXLI_TASK_TAG (oxli_sync_engine_sync_async), NULL);

  // The caller receives its own reference on the report, or null with the error set. Failures of
  // single games do not lead to null; they are in the report.
  return static_cast<OxliSyncReport *> (g_task_propagate_pointer (G_TASK (result), error));
}
