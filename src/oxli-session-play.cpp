// Installs, starts and removes a session's games and downloads the RetroArch cores they need. A
// play request is one GTask handed along a chain: install if the file is absent, find an emulator
// or fetch a core, sync if the settings ask for it, then launch. Each step either passes the task
// on or ends it. Installs and core downloads are shared jobs kept in tables on the session, with a
// Waiter for each request. The session's starting and playing tables overlap during launch, so a
// game never looks idle halfway.
#define G_LOG_DOMAIN "oxli-session"

#include "config.h"

#include "oxli-session-private.h"

#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>

#include <csignal>
#include <initializer_list>
#include <cstring>

#include "oxli-core-installer.h"
#include "oxli-error.h"
#include "oxli-library.h"
#include "oxli-save-names.h"

/* A download that several requests wait for: a game, or a core. Each
 * request leaves on its own cancellable; the download stops once nobody
 * waits any more. */
struct _OxliSessionInstall
{
  // The array holds one reference to each waiter; a connected cancel handler and a queued idle
  // hold their own.
  GPtrArray *waiters; /* Waiter */
  // Handed to the download itself, so cancelling one request does not stop the others;
  // job_waiter_cancelled triggers it when the last waiter leaves.
  GCancellable *cancellable;
};

namespace
{

constexpr const char USER_AGENT[] = "oxli-desktop/0.9.9";
// Written into the emulator's config folder by write_controls, which replaces the previous
// contents at each launch that uses it.
constexpr const char CONTROLS_FILE[] = "oxli-desktop-controls.cfg";
// The initialiser of ports in write_controls spells out one -1 per player, so it has to grow with
// this number; entries left out would start as 0.
constexpr guint PLAYERS = 4;
// These three keys hang data on the GSubprocess: the session reference, the wall-clock start and
// the monotonic start, both in microseconds. launch sets them and on_emulator_exited reads them.
constexpr const char SESSION_KEY[] = "session";
constexpr const char STARTED_KEY[] = "started";
constexpr const char CLOCK_KEY[] = "oxli-started-monotonic";
/* Signals of an emulator that crashed rather than one that was closed. */
constexpr int CRASH_SIGNALS[] = { SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL };

/* Waiters */

struct Waiter;
using WaiterCancelled = void (*) (Waiter *waiter);

/* One request waiting: for a shared download, or for the pre-play sync. */
struct Waiter
{
  // A reference of the waiter's own, NULL once waiter_take has handed it out.
  GTask *task;
  // NULL when the request came without a cancellable; cancel_id is then 0 as well.
  GCancellable *cancellable;
  gulong cancel_id;
  // Set once by waiter_take. Whoever finds it TRUE must leave the request alone, because a GTask
  // may be answered only once.
  gboolean done;
  // Cleared by job_answer, since the job is freed soon after while a queued idle may still hold
  // the waiter.
  OxliSessionInstall *job; /* or NULL */
  // Called from the idle, and only while the waiter is not done; it has to take the waiter and end
  // the request.
  WaiterCancelled cancelled;
};

// Runs when the last reference to the box goes. A waiter that was taken has no task left, which
// g_clear_object accepts.
void
waiter_clear (gpointer data)
{
  auto *waiter = static_cast<Waiter *> (data);
  g_clear_object (&waiter->task);
  g_clear_object (&waiter->cancellable);
}

// Has the shape of a GDestroyNotify, so the pointer array, the cancel handler and the idle source
// can each drop their own reference with it.
void
waiter_release (gpointer waiter)
{
  g_rc_box_release_full (waiter, waiter_clear);
}

/* Marks @waiter as answered; its task is the caller's to return. */
GTask *
waiter_take (Waiter *waiter)
{
  g_assert (!waiter->done);
  waiter->done = TRUE;
  // Disconnecting also drops the reference the handler held, so the caller must hold another one
  // for the waiter to outlive this call.
  if (waiter->cancel_id != 0)
    g_cancellable_disconnect (waiter->cancellable, waiter->cancel_id);
  waiter->cancel_id = 0;
  return G_TASK (g_steal_pointer (&waiter->task));
}

// The answer may arrive between the cancellation and this idle, so done is checked again before
// the request is ended as cancelled.
gboolean
on_waiter_cancelled_idle (gpointer data)
{
  auto *waiter = static_cast<Waiter *> (data);
  if (!waiter->done)
    waiter->cancelled (waiter);
  return G_SOURCE_REMOVE;
}

void
on_waiter_cancelled (GCancellable *, gpointer data)
{
  /* The handler may not disconnect itself; the idle does. */
  g_idle_add_full (G_PRIORITY_DEFAULT, on_waiter_cancelled_idle, g_rc_box_acquire (data),
                   waiter_release);
}

// The caller owns the returned reference. Task and callback are filled in before the cancellable
// is connected, because connecting to one that is already cancelled runs the handler at once. That
// handler only queues an idle, which leaves job_join time to set the job afterwards.
Waiter *
waiter_new (GTask *task, WaiterCancelled cancelled)
{
  auto *waiter = g_rc_box_new0 (Waiter);
  waiter->task = G_TASK (g_object_ref (task));
  waiter->cancelled = cancelled;
  GCancellable *cancellable = g_task_get_cancellable (task);
  if (cancellable != nullptr)
    {
      waiter->cancellable = G_CANCELLABLE (g_object_ref (cancellable));
      // For a cancellable that is already cancelled this returns 0 and releases the handler's
      // reference straight away; the idle has taken its own by then, so the waiter survives until
      // it runs.
      waiter->cancel_id = g_cancellable_connect (cancellable, G_CALLBACK (on_waiter_cancelled),
                                                 g_rc_box_acquire (waiter), waiter_release);
    }
  return waiter;
}

/* Shared downloads */

void
job_waiter_cancelled (Waiter *waiter)
{
  // Read before the task is returned, as returning it can run the request's callback on the spot.
  OxliSessionInstall *job = waiter->job;
  g_autoptr (GTask) task = waiter_take (waiter);
  g_task_return_new_error_literal (task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "Cancelled");
  if (job == nullptr)
    return;
  // The array's reference goes here, but the idle that led to this call still holds the waiter.
  g_ptr_array_remove (job->waiters, waiter);
  // The job is not freed here: the cancelled download still reports to its completion callback,
  // which takes the job out of its table and frees it.
  if (job->waiters->len == 0)
    g_cancellable_cancel (job->cancellable);
}

OxliSessionInstall *
job_new ()
{
  // Starts without waiters; both callers join a first one before they start the download, because
  // an empty job has nobody to answer.
  auto *job = g_new0 (OxliSessionInstall, 1);
  job->waiters = g_ptr_array_new_with_free_func (waiter_release);
  job->cancellable = g_cancellable_new ();
  return job;
}

void
job_join (OxliSessionInstall *job, GTask *task)
{
  // The waiter takes its own reference to the task, so callers keep and release theirs.
  Waiter *waiter = waiter_new (task, job_waiter_cancelled);
  waiter->job = job;
  g_ptr_array_add (job->waiters, waiter);
}

/* Answers every request still waiting for @job with @path or @error. */
void
job_answer (OxliSessionInstall *job, const char *path, const GError *error)
{
  g_autoptr (GPtrArray) waiters = g_ptr_array_ref (job->waiters);
  for (guint i = 0; i < waiters->len; i++)
    {
      auto *waiter = static_cast<Waiter *> (waiters->pdata[i]);
      // Must come before the answer and also for waiters already done: their idle may still be
      // queued, and the callers free the job right after this function.
      waiter->job = nullptr;
      if (waiter->done)
        continue;
      g_autoptr (GTask) task = waiter_take (waiter);
      // Each request gets its own copy, as every GTask frees its result separately. The error must
      // be set whenever the path is NULL.
      if (path != nullptr)
        g_task_return_pointer (task, g_strdup (path), g_free);
      else
        g_task_return_error (task, g_error_copy (error));
    }
}

// The caller owns the returned task. The task holds a reference to the session as its source
// object, which keeps the session alive while the request waits.
GTask *
waiter_task_new (OxliSession *self, GCancellable *cancellable, GAsyncReadyCallback callback,
                 gpointer user_data, gpointer tag, const char *name)
{
  GTask *task = g_task_new (self, cancellable, callback, user_data);
  g_task_set_source_tag (task, tag);
  g_task_set_name (task, name);
  return task;
}

/* Install */

struct InstallCall
{
  // Keeps the session alive until the install reports back, even if all the requests have left by
  // then.
  OxliSession *self; /* reference */
  OxliRom *rom;
  // Kept in the struct so that its address can serve as the lookup key when the install ends.
  gint64 rom_id;
};

void
install_call_free (InstallCall *call)
{
  g_object_unref (call->self);
  g_object_unref (call->rom);
  g_free (call);
}

// Turns byte counts into a fraction: 50 of 200 gives 0.25, and 250 of 200 is held at 1.0. A total
// below 1 means the size is unknown and gives -1.0, which oxli_session_describe_install shows
// without a number.
void
on_install_progress (OxliInstallStage stage, gint64 current, gint64 total, gpointer user_data)
{
  auto *call = static_cast<InstallCall *> (user_data);
  double fraction = total < 1 ? -1.0 : CLAMP (double (current) / double (total), 0.0, 1.0);
  g_signal_emit (call->self, _oxli_session_signals[OXLI_SESSION_INSTALL_PROGRESS], 0, call->rom,
                 guint (stage), fraction);
}

/* The file name without its last extension. */
char *
file_stem (const char *path)
{
  g_autofree char *name = g_path_get_basename (path);
  char *dot = strrchr (name, '.');
  // A dot in first place is kept, so ".cfg" stays whole, while "/g/a.b.zip" becomes "a.b".
  if (dot != nullptr && dot != name)
    *dot = '\0';
  return g_steal_pointer (&name);
}

// Notes where the game was put. A failed save is only logged: the record stays in the store in
// memory, and the install still counts as done.
void
record_install (OxliSession *self, OxliRom *rom, const char *path)
{
  if (self->store == nullptr)
    return;
  gint64 id = oxli_rom_get_id (rom);
  oxli_sync_store_set_installed (self->store, id, path);
  g_autofree char *stem = file_stem (path);
  const char *own = oxli_rom_get_fs_name_no_ext (rom);
  // The link is written when the file on disk has another stem than the rom's own name, or when
  // the rom has none, so the stem can still be traced to this id.
  if (own == nullptr || g_utf8_collate (own, stem) != 0)
    oxli_sync_store_set_link (self->store, stem, id);
  g_autoptr (GError) error = nullptr;
  if (!oxli_sync_store_save (self->store, &error))
    g_warning ("Could not save the sync database: %s", error->message);
}

// Ends a shared install. The order matters: the job leaves the table, the path is recorded, the
// signal goes out, and only then are the requests answered. A play request goes on from its answer
// to launch, which reads the path from the store and would fail if it had not been recorded yet.
void
on_library_installed (GObject *, GAsyncResult *result, gpointer user_data)
{
  auto *call = static_cast<InstallCall *> (user_data);
  OxliSession *self = call->self;
  g_autoptr (GError) error = nullptr;
  g_autofree char *path = oxli_library_install_finish (result, &error);

  gpointer key = nullptr, value = nullptr;
  // Stealing moves the key and the job here without running the table's destroy functions, so both
  // are freed by hand. It also makes oxli_session_is_installing return false for handlers of the
  // signal below.
  gboolean found = g_hash_table_steal_extended (self->installing, &call->rom_id, &key, &value);
  g_assert (found);
  g_free (key);
  auto *job = static_cast<OxliSessionInstall *> (value);

  if (path != nullptr)
    record_install (self, call->rom, path);
  g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_INSTALLED_CHANGED], 0, call->rom);
  job_answer (job, path, error);
  _oxli_session_install_free (job);
  // Last, because this drops the reference that keeps self usable throughout the function.
  install_call_free (call);
}

/* Starts the install of @rom or joins the one under way; @task gets the
 * installed path. */
void
install_or_join (OxliSession *self, OxliRom *rom, GTask *task)
{
  gint64 id = oxli_rom_get_id (rom);
  auto *running = static_cast<OxliSessionInstall *> (g_hash_table_lookup (self->installing, &id));
  if (running != nullptr)
    {
      /* Both would share the download and staging names. */
      job_join (running, task);
      return;
    }
  // Checked after the lookup, so joining an install that already runs needs no client.
  if (self->client == nullptr)
    {
      g_task_return_new_error_literal (task, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED,
                                       _ ("Not signed in"));
      return;
    }

  OxliSessionInstall *job = job_new ();
  job_join (job, task);
  // Entered before the signal, so handlers that ask whether the game is installing get yes. The
  // table owns a separate copy of the id.
  g_hash_table_insert (self->installing, _oxli_session_id_dup (id), job);
  g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_INSTALLED_CHANGED], 0, rom);

  // One struct serves both the progress and the completion callback; on_library_installed frees
  // it.
  auto *call = g_new0 (InstallCall, 1);
  call->self = OXLI_SESSION (g_object_ref (self));
  call->rom = OXLI_ROM (g_object_ref (rom));
  call->rom_id = id;
  g_autoptr (GFile) games_dir = oxli_session_get_games_dir (self);
  // Gets the job's cancellable and not the request's, or the first request to leave would end the
  // download for all.
  oxli_library_install_async (self->client, rom, games_dir, on_install_progress, call,
                              job->cancellable, on_library_installed, call);
}

/* Cores */

struct CoreCall
{
  OxliSession *self; /* reference */
  // The same text as the key in core_installs; this copy finds the job again when the download
  // ends.
  char *key;
};

// Takes the same order as on_library_installed: steal the job, answer the requests, free
// everything. It emits no signal, since each request clears its own core notice in its callback.
void
on_core_installed (GObject *, GAsyncResult *result, gpointer user_data)
{
  auto *call = static_cast<CoreCall *> (user_data);
  OxliSession *self = call->self;
  g_autoptr (GError) error = nullptr;
  g_autofree char *path = oxli_core_install_finish (result, &error);

  gpointer key = nullptr, value = nullptr;
  gboolean found = g_hash_table_steal_extended (self->core_installs, call->key, &key, &value);
  g_assert (found);
  g_free (key);
  auto *job = static_cast<OxliSessionInstall *> (value);

  if (path != nullptr)
    g_message ("Installed the RetroArch core %s", path);
  job_answer (job, path, error);
  _oxli_session_install_free (job);
  g_object_unref (call->self);
  g_free (call->key);
  g_free (call);
}

/* Starts the download of @target's core or joins the one under way for the
 * same folder and core; @task gets the installed path. */
void
core_install_or_join (OxliSession *self, const OxliCoreTarget *target, GTask *task)
{
  // The newline keeps folder and core apart: without it "/a/b" with "c" and "/a/" with "bc" would
  // give the same key and wrongly share a job.
  g_autofree char *key = g_strconcat (target->cores_dir, "\n", target->core, nullptr);
  auto *running
      = static_cast<OxliSessionInstall *> (g_hash_table_lookup (self->core_installs, key));
  if (running != nullptr)
    {
      job_join (running, task);
      return;
    }

  // Created at the first core download and then kept on the session for later ones.
  if (self->core_session == nullptr)
    self->core_session = soup_session_new_with_options ("user-agent", USER_AGENT, nullptr);
  OxliSessionInstall *job = job_new ();
  job_join (job, task);
  g_hash_table_insert (self->core_installs, g_strdup (key), job);

  auto *call = g_new0 (CoreCall, 1);
  call->self = OXLI_SESSION (g_object_ref (self));
  // Steals the string after the table has received its copy; key is NULL from here on.
  call->key = g_steal_pointer (&key);
  g_autofree char *url = oxli_core_download_url (target->buildbot_url, target->core);
  oxli_core_install_async (self->core_session, url, target->cores_dir, target->core,
                           job->cancellable, on_core_installed, call);
}

/* Preferred emulators */

void
set_preferred_id (OxliSession *self, const char *slug, const char *emulator_id)
{
  // A GVariant cannot be changed, so the dictionary is built anew: every other platform is copied
  // and this one is added last. Setting a to z in {a: x, b: y} gives {b: y, a: z}, with no
  // duplicate key.
  g_autoptr (GVariant) old = g_settings_get_value (self->settings, "preferred-emulators");
  GVariantBuilder builder;
  g_variant_builder_init (&builder, G_VARIANT_TYPE ("a{ss}"));
  GVariantIter iter;
  const char *key = nullptr, *value = nullptr;
  g_variant_iter_init (&iter, old);
  // The "&s" strings point into old, which therefore has to live until the loop is over.
  while (g_variant_iter_next (&iter, "{&s&s}", &key, &value))
    if (g_strcmp0 (key, slug) != 0)
      g_variant_builder_add (&builder, "{ss}", key, value);
  g_variant_builder_add (&builder, "{ss}", slug, emulator_id);
  g_settings_set_value (self->settings, "preferred-emulators", g_variant_builder_end (&builder));
}

/* Play */

struct PlayData
{
  OxliRom *rom;
  // The caller's choice, or else what find_emulator or on_play_core detects; it must be set before
  // sync_then_launch runs.
  OxliEmulator *emulator; /* or NULL */
  gint64 rom_id;
  // The three handler ids are non-zero only during the pre-play sync. The handlers get the task
  // without a reference, so stop_waiting must remove them before the task ends.
  gulong sync_handler;
  gulong fail_handler;
  gulong state_handler;
  Waiter *wait; /* the pre-play sync wait, or NULL */
};

// Runs when the play task is finalised. The assertion catches a request that ended while still
// waiting for a sync, whose handlers would then point to freed memory.
void
play_data_free (PlayData *data)
{
  g_assert (data->sync_handler == 0 && data->wait == nullptr);
  g_object_unref (data->rom);
  g_clear_pointer (&data->emulator, oxli_emulator_unref);
  g_free (data);
}

// Returns a borrowed pointer, good for as long as the task lives.
OxliSession *
session_of (GTask *task)
{
  return OXLI_SESSION (g_task_get_source_object (task));
}

PlayData *
play_data_of (GTask *task)
{
  return static_cast<PlayData *> (g_task_get_task_data (task));
}

/* Every end of a play request goes through here, so that the game counts
 * as starting until its request is answered. */
void
play_fail (GTask *task, GError *error)
{
  // Done before the answer, so that a callback may ask to play the same game again at once. This
  // function consumes both the error and the chain's reference to the task, so callers must not
  // use the task or its PlayData afterwards.
  g_hash_table_remove (session_of (task)->starting, &play_data_of (task)->rom_id);
  g_task_return_error (task, error);
  g_object_unref (task);
}

void
play_fail_literal (GTask *task, GQuark domain, int code, const char *message)
{
  play_fail (task, g_error_new_literal (domain, code, message));
}

// When this returns true the task has already been answered and released, so the caller must
// return without touching it. The steps call it by hand because the play task has GTask's own
// cancellation check turned off.
bool
play_cancelled (GTask *task)
{
  GError *error = nullptr;
  if (!g_cancellable_set_error_if_cancelled (g_task_get_cancellable (task), &error))
    return false;
  play_fail (task, error);
  return true;
}

// A record in the store is not enough, since the file may have been moved or removed outside the
// program.
bool
installed_on_disk (OxliSession *self, gint64 rom_id)
{
  const char *path
      = self->store != nullptr ? oxli_sync_store_get_installed (self->store, rom_id) : nullptr;
  return path != nullptr && g_file_test (path, G_FILE_TEST_EXISTS);
}

// Returns the path of a freshly written config, or NULL when the emulator is not RetroArch, the
// setting is off or writing fails. NULL does not stop the game: launch then starts it without this
// config.
char *
write_controls (OxliSession *self, OxliEmulator *emulator, OxliRom *rom)
{
  if (self->controls == nullptr || emulator->type != OXLI_EMULATOR_RETROARCH
      || emulator->config_dir == nullptr
      || !g_settings_get_boolean (self->settings, "retroarch-controls"))
    return nullptr;

  gint32 ports[PLAYERS] = { -1, -1, -1, -1 };
  // Without a gamepad object nothing is resolved, and the config builder gets NULL in place of the
  // array.
  if (self->gamepad != nullptr)
    oxli_gamepad_resolve_ports (self->gamepad, self->controls, PLAYERS, ports);
  g_autofree char *text
      = oxli_controls_to_retroarch_config (self->controls, oxli_rom_get_platform_slug (rom),
                                           PLAYERS, self->gamepad != nullptr ? ports : nullptr);
  g_autofree char *path = g_build_filename (emulator->config_dir, CONTROLS_FILE, nullptr);

  if (g_mkdir_with_parents (emulator->config_dir, 0755) != 0)
    {
      // Copied at once, before another call can overwrite errno.
      int saved = errno;
      g_warning ("Could not write controller settings to %s: %s", path, g_strerror (saved));
      return nullptr;
    }
  g_autoptr (GError) error = nullptr;
  // With no text there is no GError either, hence the fallback wording in the warning below.
  if (text == nullptr || !g_file_set_contents (path, text, -1, &error))
    {
      g_warning ("Could not write controller settings to %s: %s", path,
                 error != nullptr ? error->message : "no configuration");
      return nullptr;
    }
  return g_steal_pointer (&path);
}

// A failure is only logged, because the game is already running and does not depend on the server
// hearing of it.
void
on_marked_played (GObject *source, GAsyncResult *result, gpointer)
{
  g_autoptr (GError) error = nullptr;
  if (!oxli_client_mark_played_finish (OXLI_CLIENT (source), result, &error))
    g_debug ("Could not tell the server about the play: %s", error->message);
}

// Gives the status reported with the exit signal. An emulator that exits with 3 gives 3, and one
// ended by SIGSEGV, signal 11 on Linux, gives 128 + 11 = 139. Ending by a signal outside
// CRASH_SIGNALS, such as SIGTERM, counts as a normal close and gives 0, as does a failed wait.
int
exit_status_of (GSubprocess *process, const GError *wait_error)
{
  if (wait_error != nullptr)
    {
      g_debug ("Lost track of the emulator: %s", wait_error->message);
      return 0;
    }
  if (g_subprocess_get_if_exited (process))
    return g_subprocess_get_exit_status (process);
  if (g_subprocess_get_if_signaled (process))
    {
      int signal = g_subprocess_get_term_sig (process);
      for (int crash : CRASH_SIGNALS)
        if (signal == crash)
          return 128 + signal;
    }
  /* Closed on purpose. */
  return 0;
}

void
on_emulator_exited (GObject *source, GAsyncResult *result, gpointer user_data)
{
  auto *process = G_SUBPROCESS (source);
  // Takes over the reference that launch passed as user data.
  g_autoptr (OxliRom) rom = OXLI_ROM (user_data);
  // Moves the session reference from the process to this function, so that self stays valid after
  // the process has left the playing table.
  g_autoptr (OxliSession) self
      = OXLI_SESSION (g_object_steal_data (G_OBJECT (process), SESSION_KEY));
  g_autoptr (GError) error = nullptr;
  g_subprocess_wait_finish (process, result, &error);
  int status = exit_status_of (process, error);
  gint64 id = oxli_rom_get_id (rom);

  if (self->store != nullptr)
    {
      // Both values belong to the process, so they are read before its table entry is removed
      // below.
      auto *started = static_cast<gint64 *> (g_object_get_data (G_OBJECT (process), STARTED_KEY));
      auto *clock = static_cast<gint64 *> (g_object_get_data (G_OBJECT (process), CLOCK_KEY));
      gint64 seconds = _oxli_session_seconds_played (g_get_monotonic_time () - *clock);
      // Uses the same start time as the record made in launch, now with the real length.
      oxli_sync_store_record_play (self->store, id, *started, seconds);
      g_autoptr (GError) save_error = nullptr;
      if (!oxli_sync_store_save (self->store, &save_error))
        g_warning ("Could not save the sync database: %s", save_error->message);
    }

  // Before the signal, so that handlers asking whether the game is playing get no.
  g_hash_table_remove (self->playing, &id);
  g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_GAME_EXITED], 0, rom, status);
  _oxli_session_fetch_recommendations (self);
  // Removed first and tested afterwards: the entry has to go even when auto-sync would start the
  // sync anyway. An entry brings a sync at exit also with auto-sync off.
  bool asked = g_hash_table_remove (self->sync_after_exit, &id);
  if (asked || g_settings_get_boolean (self->settings, "auto-sync"))
    oxli_session_sync (self, id);
  else
    _oxli_session_apply_statuses (self);
}

// The last step of the chain; it ends the task on every path. The emulator must be set by now.
void
launch (GTask *task)
{
  OxliSession *self = session_of (task);
  PlayData *data = play_data_of (task);
  // The last look at the cancellable. Past this point the request ends by whether the emulator
  // starts.
  if (play_cancelled (task))
    return;

  const char *path = self->store != nullptr
                         ? oxli_sync_store_get_installed (self->store, data->rom_id)
                         : nullptr;
  // Tested again although oxli_session_play_async did so, because a core download or a sync may
  // have taken a while in between.
  if (path == nullptr || !g_file_test (path, G_FILE_TEST_EXISTS))
    {
      play_fail_literal (task, OXLI_ERROR, OXLI_ERROR_NOT_FOUND,
                         _ ("The game file is missing. Download it again."));
      return;
    }
  g_autofree char *game_path = g_strdup (path);

  g_autofree char *config = write_controls (self, data->emulator, data->rom);
  g_auto (GStrv) argv = oxli_emulator_build_launch_argv (
      data->emulator, game_path, config,
      g_settings_get_boolean (self->settings, "fullscreen-games"));
  // For the log line only; the process gets argv itself, so spaces in a file name do no harm.
  g_autofree char *command = g_strjoinv (" ", argv);
  g_message ("Starting %s", command);

  /* Straight from the vector: no shell reads the game's name. */
  GError *error = nullptr;
  GSubprocess *process = g_subprocess_newv (argv, G_SUBPROCESS_FLAGS_NONE, &error);
  if (process == nullptr)
    {
      g_prefix_error (&error, _ ("Could not start %s: "), data->emulator->name);
      play_fail (task, error);
      return;
    }

  // Entered in playing before the id leaves starting further down, so a second request sees the
  // game as busy at every moment.
  g_hash_table_insert (self->playing, _oxli_session_id_dup (data->rom_id), process);
  gint64 now = g_get_real_time ();
  // Keeps the session alive until the emulator exits, even if its other owners let go before that.
  g_object_set_data_full (G_OBJECT (process), SESSION_KEY, g_object_ref (self), g_object_unref);
  g_object_set_data_full (G_OBJECT (process), STARTED_KEY, g_memdup2 (&now, sizeof now), g_free);
  /* The time played must not follow the wall clock when it is set. */
  gint64 clock = g_get_monotonic_time ();
  g_object_set_data_full (G_OBJECT (process), CLOCK_KEY, g_memdup2 (&clock, sizeof clock), g_free);

  if (self->store != nullptr)
    {
      // Recorded with 0 seconds right away, so the store knows of the play while the game still
      // runs; on_emulator_exited fills in the length.
      oxli_sync_store_record_play (self->store, data->rom_id, now, 0);
      g_autoptr (GError) save_error = nullptr;
      if (!oxli_sync_store_save (self->store, &save_error))
        g_warning ("Could not save the sync database: %s", save_error->message);
    }
  // Set before the signal, because oxli_session_get_recent sorts by this value.
  oxli_rom_set_last_played (data->rom, now);
  g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_RECENT_CHANGED], 0);
  if (self->client != nullptr && self->state == OXLI_SESSION_SIGNED_IN)
    oxli_client_mark_played_async (self->client, data->rom_id, self->cancellable, on_marked_played,
                                   nullptr);
  // The game may change its saves from now on, so an earlier status no longer holds.
  oxli_rom_set_sync_status (data->rom, OXLI_SYNC_STATUS_UNKNOWN);
  // Waits without a cancellable, so cancelling the play request later does not lose sight of the
  // emulator.
  g_subprocess_wait_async (process, nullptr, on_emulator_exited, g_object_ref (data->rom));
  g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_GAME_STARTED], 0, data->rom);

  g_hash_table_remove (self->starting, &data->rom_id);
  g_task_return_boolean (task, TRUE);
  g_object_unref (task);
}

/* Pre-play sync */

void
stop_waiting (OxliSession *self, PlayData *data)
{
  // Has to run before the request goes on or ends. Ids that are still 0 are skipped, so it can
  // also be called before every handler is connected.
  g_clear_signal_handler (&data->sync_handler, self);
  g_clear_signal_handler (&data->fail_handler, self);
  g_clear_signal_handler (&data->state_handler, self);
  if (data->wait != nullptr)
    {
      // Gives back the waiter's extra task reference; the chain's own reference keeps the task
      // alive. When the waiter's own cancellation led here, the idle still holds the waiter.
      if (!data->wait->done)
        g_object_unref (waiter_take (data->wait));
      g_clear_pointer (&data->wait, waiter_release);
    }
}

// Looks for this game alone: conflicts of other games in the report do not keep it from starting.
bool
has_conflict_of (OxliSyncReport *report, gint64 rom_id)
{
  for (guint i = 0; i < report->conflicts->len; i++)
    if (static_cast<OxliConflict *> (report->conflicts->pdata[i])->rom_id == rom_id)
      return true;
  return false;
}

void
on_pre_play_synced (OxliSession *self, OxliSyncReport *report, gpointer user_data)
{
  auto *task = G_TASK (user_data);
  PlayData *data = play_data_of (task);
  /* A settled conflict's answer while a run goes is not the one awaited. */
  if (self->syncing)
    return;
  // Before either outcome, since both can free the task and play_data_free asserts that no handler
  // is left.
  stop_waiting (self, data);
  if (has_conflict_of (report, data->rom_id))
    play_fail_literal (task, OXLI_ERROR, OXLI_ERROR_CONFLICT,
                       _ ("This game’s saves differ here and on the server. Choose which to keep "
                          "before playing."));
  else
    launch (task);
}

// A failed sync does not keep the player from the game: it starts without one. If a run is still
// under way, the request goes on waiting for that run's end.
void
on_pre_play_failed (OxliSession *self, const char *message, gpointer user_data)
{
  auto *task = G_TASK (user_data);
  g_message ("Playing without syncing first: %s", message);
  if (self->syncing)
    return;
  stop_waiting (self, play_data_of (task));
  launch (task);
}

/* A refused sign-in answers no sync, nor does the run of an account that
 * was replaced; the request must end all the same. */
void
on_pre_play_state (OxliSession *self, GParamSpec *, gpointer user_data)
{
  auto *task = G_TASK (user_data);
  stop_waiting (self, play_data_of (task));
  // A change of state that leaves the session signed in is taken as a change of account, and is
  // answered as a cancellation.
  if (self->state == OXLI_SESSION_SIGNED_IN)
    play_fail_literal (task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "The account was replaced");
  else
    /* A refused token leaves the expiry message; a sign-out none. */
    play_fail_literal (task, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED,
                       self->error != nullptr ? self->error : _ ("Not signed in"));
}

void
pre_play_cancelled (Waiter *waiter)
{
  // Read first, because stop_waiting takes the waiter and leaves its task field NULL.
  GTask *task = waiter->task;
  OxliSession *self = session_of (task);
  stop_waiting (self, play_data_of (task));
  // The cancellable is cancelled here, so this ends the request with the matching error.
  play_cancelled (task);
}

// Goes straight to launch when auto-sync is off, nobody is signed in or there is no engine.
// Otherwise the task rests until a session signal or the cancellable wakes it.
void
sync_then_launch (GTask *task)
{
  OxliSession *self = session_of (task);
  PlayData *data = play_data_of (task);
  if (!g_settings_get_boolean (self->settings, "auto-sync") || self->state != OXLI_SESSION_SIGNED_IN
      || self->engine == nullptr)
    {
      launch (task);
      return;
    }

  data->sync_handler
      = g_signal_connect (self, "sync-finished", G_CALLBACK (on_pre_play_synced), task);
  data->fail_handler
      = g_signal_connect (self, "sync-failed", G_CALLBACK (on_pre_play_failed), task);
  oxli_session_sync (self, data->rom_id);
  // With no run under way and nothing settling, no signal would come to wake the request, so it
  // must go on by itself.
  if (!self->syncing && self->settling == 0)
    {
      /* Ignored, as before the library has loaded. */
      stop_waiting (self, data);
      launch (task);
      return;
    }
  data->state_handler
      = g_signal_connect (self, "notify::state", G_CALLBACK (on_pre_play_state), task);
  // The waiter has no job; its only use is to turn a cancellation into pre_play_cancelled. Without
  // a cancellable there is nothing to watch.
  if (g_task_get_cancellable (task) != nullptr)
    data->wait = waiter_new (task, pre_play_cancelled);
}

/* Emulator */

void choose_emulator (GTask *task);

void
on_play_core (GObject *, GAsyncResult *result, gpointer user_data)
{
  auto *task = G_TASK (user_data);
  OxliSession *self = session_of (task);
  PlayData *data = play_data_of (task);
  g_autoptr (GError) error = nullptr;
  g_autofree char *path = static_cast<char *> (g_task_propagate_pointer (G_TASK (result), &error));
  // A NULL name ends the notice that find_emulator sent. It goes out on success and on failure, so
  // the notice cannot stay up.
  g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_CORE_INSTALLING], 0, data->rom, nullptr);

  if (path == nullptr)
    {
      // Passed on unchanged, so the caller can still tell a cancellation from a failed download,
      // which is wrapped in a message naming the platform.
      if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        play_fail (task, g_steal_pointer (&error));
      else
        play_fail (task, g_error_new (OXLI_ERROR, OXLI_ERROR_NOT_FOUND,
                                      _ ("Could not get a RetroArch core for %s: %s"),
                                      oxli_rom_get_platform_name (data->rom), error->message));
      return;
    }
  // Looks again now that the core is there. It goes on to choose_emulator and not back to
  // find_emulator, so a core that is still not detected ends in an error and not in a download
  // loop.
  data->emulator = oxli_session_preferred_emulator (self, data->rom);
  choose_emulator (task);
}

void
choose_emulator (GTask *task)
{
  PlayData *data = play_data_of (task);
  if (play_cancelled (task))
    return;

  if (data->emulator != nullptr)
    {
      sync_then_launch (task);
      return;
    }
  play_fail (task, g_error_new (OXLI_ERROR, OXLI_ERROR_NOT_FOUND,
                                _ ("No emulator for %s is installed. Install RetroArch with a "
                                   "core for it, then try again."),
                                oxli_rom_get_platform_name (data->rom)));
}

void
find_emulator (GTask *task)
{
  OxliSession *self = session_of (task);
  PlayData *data = play_data_of (task);
  if (play_cancelled (task))
    return;

  // An emulator named by the caller is used as it is, with neither detection nor a core download.
  if (data->emulator == nullptr)
    data->emulator = oxli_session_preferred_emulator (self, data->rom);
  if (data->emulator == nullptr && g_settings_get_boolean (self->settings, "download-cores"))
    {
      g_autoptr (OxliCoreTarget) target
          = oxli_core_target_for (self->host, oxli_rom_get_platform_slug (data->rom));
      if (target != nullptr)
        {
          g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_CORE_INSTALLING], 0, data->rom,
                         target->name);
          // A separate task, because the download answers with a path while the play task answers
          // with a boolean. It carries the play task as user data, and the chain's reference
          // passes on to on_play_core that way.
          g_autoptr (GTask) wait = waiter_task_new (
              self, g_task_get_cancellable (task), on_play_core, task,
              reinterpret_cast<gpointer> (find_emulator), "oxli_session_play_async core");
          core_install_or_join (self, target, wait);
          return;
        }
    }
  choose_emulator (task);
}

void
on_play_installed (GObject *, GAsyncResult *result, gpointer user_data)
{
  auto *task = G_TASK (user_data);
  GError *error = nullptr;
  // The path shows only whether the install worked; launch takes the path itself from the store.
  g_autofree char *path = static_cast<char *> (g_task_propagate_pointer (G_TASK (result), &error));
  if (path == nullptr)
    {
      play_fail (task, error);
      return;
    }
  find_emulator (task);
}

/* Uninstall */

bool
is_save_name (const char *name)
{
  // A name counts if it parses as either kind. Each round has its own parsed value, cleared when
  // the round ends.
  for (OxliAssetKind kind : { OXLI_ASSET_SAVE, OXLI_ASSET_STATE })
    {
      g_auto (OxliFileName) parsed = {};
      if (oxli_file_name_parse (name, kind, &parsed))
        return true;
    }
  return false;
}

// Returns NULL when the folder cannot be listed. Symbolic links are reported as links, so callers
// that descend into directories do not leave the tree through one.
GFileEnumerator *
list_children (GFile *dir)
{
  return g_file_enumerate_children (
      dir, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
      G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
}

/* The save and state files in @dir and below; links are not followed. */
guint
count_saves (GFile *dir)
{
  g_autoptr (GFileEnumerator) children = list_children (dir);
  guint count = 0;
  while (children != nullptr)
    {
      GFileInfo *info = nullptr;
      GFile *child = nullptr;
      // A NULL info marks the end of the listing. Info and child belong to the enumerator and must
      // not be freed here.
      if (!g_file_enumerator_iterate (children, &info, &child, nullptr, nullptr) || info == nullptr)
        break;
      GFileType type = g_file_info_get_file_type (info);
      if (type == G_FILE_TYPE_DIRECTORY)
        count += count_saves (child);
      else if (type == G_FILE_TYPE_REGULAR && is_save_name (g_file_info_get_name (info)))
        count++;
    }
  return count;
}

/* Trashes everything in @dir but the saves and states and the folders that
 * lead to them. */
bool
trash_around_saves (GFile *dir, GError **error)
{
  g_autoptr (GFileEnumerator) children = list_children (dir);
  // A folder that cannot be listed is sent to the trash in one piece.
  if (children == nullptr)
    return g_file_trash (dir, nullptr, error);
  while (true)
    {
      GFileInfo *info = nullptr;
      GFile *child = nullptr;
      if (!g_file_enumerator_iterate (children, &info, &child, nullptr, error))
        return false;
      if (info == nullptr)
        return true;
      GFileType type = g_file_info_get_file_type (info);
      // A game file, a folder without saves and a folder with one save make three cases: the first
      // two go to the trash whole, the third is entered and keeps its save. A symbolic link is
      // neither directory nor regular file, so the link itself goes.
      if (type == G_FILE_TYPE_DIRECTORY && count_saves (child) > 0)
        {
          if (!trash_around_saves (child, error))
            return false;
        }
      else if (!(type == G_FILE_TYPE_REGULAR && is_save_name (g_file_info_get_name (info))))
        {
          // The first failure stops the walk; what was trashed before it stays in the trash.
          if (!g_file_trash (child, nullptr, error))
            return false;
        }
    }
}

} // namespace

// Answers nobody, so the completion callbacks call job_answer first.
void
_oxli_session_install_free (OxliSessionInstall *install)
{
  if (install == nullptr)
    return;
  g_clear_pointer (&install->waiters, g_ptr_array_unref);
  g_clear_object (&install->cancellable);
  g_free (install);
}

gboolean
_oxli_session_any_playing (OxliSession *self)
{
  return g_hash_table_size (self->playing) > 0;
}

gboolean
_oxli_session_rom_playing (OxliSession *self, gint64 rom_id)
{
  return g_hash_table_contains (self->playing, &rom_id);
}

// Rounds down to whole seconds but never below 1: 2900000 microseconds give 2, and 300000 give 1,
// so even a very short play leaves a mark.
gint64
_oxli_session_seconds_played (gint64 elapsed_usec)
{
  return elapsed_usec < G_USEC_PER_SEC ? 1 : elapsed_usec / G_USEC_PER_SEC;
}

/* Install */

void
oxli_session_install_async (OxliSession *self, OxliRom *rom, GCancellable *cancellable,
                            GAsyncReadyCallback callback, gpointer user_data)
{
  // This reference is dropped on return; by then the job's waiter holds its own, or the task has
  // been answered.
  g_autoptr (GTask) task = waiter_task_new (self, cancellable, callback, user_data,
                                            reinterpret_cast<gpointer> (oxli_session_install_async),
                                            "oxli_session_install_async");
  install_or_join (self, rom, task);
}

gboolean
oxli_session_install_finish (OxliSession *, GAsyncResult *result, GError **error)
{
  // The path is freed here; callers learn only that it worked and get the path from
  // oxli_session_get_installed.
  g_autofree char *path = static_cast<char *> (g_task_propagate_pointer (G_TASK (result), error));
  return path != nullptr;
}

char *
oxli_session_describe_install (OxliRom *rom, OxliInstallStage stage, double fraction)
{
  // Cut off, not rounded: 0.999 shows as 99.
  int percent = int (fraction * 100);
  if (stage == OXLI_INSTALL_UNPACKING)
    return fraction < 0 ? g_strdup (_ ("Unpacking…"))
                        : g_strdup_printf (_ ("Unpacking: %d%%"), percent);
  // A negative fraction stands for an unknown total, as sent by on_install_progress.
  if (fraction < 0)
    return g_strdup (_ ("Downloading…"));
  // All bytes are there but the next stage has not been reported yet.
  if (fraction >= 1)
    return g_strdup (_ ("Finishing…"));
  guint64 size = rom != nullptr ? oxli_rom_get_size (rom) : 0;
  if (size == 0)
    return g_strdup_printf (_ ("Downloading: %d%%"), percent);
  // With a size of 200000000 bytes and a fraction of 0.5, the text tells of 100.0 MB out of 200.0
  // MB. Without a known size the percentage above is used.
  g_autofree char *done = g_format_size (guint64 (fraction * double (size)));
  g_autofree char *total = g_format_size (size);
  return g_strdup_printf (_ ("Downloading: %s of %s"), done, total);
}

/* Play */

void
oxli_session_play_async (OxliSession *self, OxliRom *rom, OxliEmulator *emulator,
                         GCancellable *cancellable, GAsyncReadyCallback callback,
                         gpointer user_data)
{
  // This reference travels down the chain and is released where the request ends, in play_fail or
  // launch.
  GTask *task = g_task_new (self, cancellable, callback, user_data);
  g_task_set_source_tag (task, reinterpret_cast<gpointer> (oxli_session_play_async));
  g_task_set_name (task, "oxli_session_play_async");
  /* Cancellation is checked at each step; once the emulator has started,
   * the request has succeeded whatever happens to the cancellable. */
  g_task_set_check_cancellable (task, FALSE);
  gint64 id = oxli_rom_get_id (rom);

  /* A request on its way counts as running: two emulators must never
   * write one save. */
  if (g_hash_table_contains (self->playing, &id) || g_hash_table_contains (self->starting, &id))
    {
      // Answered directly and not through play_fail, which needs the task data not yet set and
      // would remove the entry of the request that came first.
      g_task_return_new_error_literal (task, G_IO_ERROR, G_IO_ERROR_BUSY,
                                       _ ("This game is already running"));
      g_object_unref (task);
      return;
    }

  auto *data = g_new0 (PlayData, 1);
  data->rom = OXLI_ROM (g_object_ref (rom));
  data->emulator = emulator != nullptr ? oxli_emulator_ref (emulator) : nullptr;
  data->rom_id = id;
  // Must be set before the first call that may reach play_fail, which reads the id from it.
  g_task_set_task_data (task, data, reinterpret_cast<GDestroyNotify> (play_data_free));
  g_hash_table_add (self->starting, _oxli_session_id_dup (id));
  if (play_cancelled (task))
    return;

  if (installed_on_disk (self, id))
    {
      find_emulator (task);
      return;
    }
  g_autoptr (GTask) wait = waiter_task_new (self, cancellable, on_play_installed, task,
                                            reinterpret_cast<gpointer> (oxli_session_install_async),
                                            "oxli_session_play_async install");
  // Even an immediate refusal, such as not being signed in, comes back through on_play_installed
  // and ends the play request there.
  install_or_join (self, rom, wait);
}

gboolean
oxli_session_play_finish (OxliSession *, GAsyncResult *result, GError **error)
{
  return g_task_propagate_boolean (G_TASK (result), error);
}

/* Cores */

struct GetCoreData
{
  OxliRom *rom;
  // Copied when the request starts, so the preference is stored for the platform that was asked
  // about.
  char *slug;
  char *emulator_id;
};

static void
get_core_data_free (GetCoreData *data)
{
  g_object_unref (data->rom);
  g_free (data->slug);
  g_free (data->emulator_id);
  g_free (data);
}

static void
on_got_core (GObject *, GAsyncResult *result, gpointer user_data)
{
  // Takes over the reference handed to the wait task and drops it on every return.
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *self = OXLI_SESSION (g_task_get_source_object (task));
  auto *data = static_cast<GetCoreData *> (g_task_get_task_data (task));
  GError *error = nullptr;
  g_autofree char *path = static_cast<char *> (g_task_propagate_pointer (G_TASK (result), &error));
  // Ends the notice that oxli_session_get_core_async sent, whatever the outcome.
  g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_CORE_INSTALLING], 0, data->rom, nullptr);
  if (path == nullptr)
    {
      g_task_return_error (task, error);
      return;
    }
  // A core fetched by request also becomes the platform's preferred emulator; one fetched during
  // play does not change the preference.
  set_preferred_id (self, data->slug, data->emulator_id);
  g_task_return_boolean (task, TRUE);
}

void
oxli_session_get_core_async (OxliSession *self, OxliRom *rom, const char *core,
                             GCancellable *cancellable, GAsyncReadyCallback callback,
                             gpointer user_data)
{
  g_autoptr (GTask) task = g_task_new (self, cancellable, callback, user_data);
  g_task_set_source_tag (task, reinterpret_cast<gpointer> (oxli_session_get_core_async));
  g_task_set_name (task, "oxli_session_get_core_async");

  g_autoptr (GPtrArray) targets = oxli_session_get_missing_cores (self, rom);
  OxliCoreTarget *target = nullptr;
  // Stops at the first match. The target found is borrowed from the list, which lives until the
  // function returns.
  for (guint i = 0; i < targets->len && target == nullptr; i++)
    if (g_strcmp0 (static_cast<OxliCoreTarget *> (targets->pdata[i])->core, core) == 0)
      target = static_cast<OxliCoreTarget *> (targets->pdata[i]);
  if (target == nullptr)
    {
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_NOT_FOUND,
                               _ ("There is no core called %s to get for %s"), core,
                               oxli_rom_get_platform_name (rom));
      return;
    }

  auto *data = g_new0 (GetCoreData, 1);
  data->rom = OXLI_ROM (g_object_ref (rom));
  data->slug = g_strdup (oxli_rom_get_platform_slug (rom));
  data->emulator_id = g_strdup (target->emulator_id);
  g_task_set_task_data (task, data, reinterpret_cast<GDestroyNotify> (get_core_data_free));

  g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_CORE_INSTALLING], 0, rom, target->name);
  // Gets the path from the shared download, while the outer task answers with a boolean; its user
  // data is a new reference to that outer task.
  g_autoptr (GTask) wait = g_task_new (self, cancellable, on_got_core, g_object_ref (task));
  g_task_set_source_tag (wait, reinterpret_cast<gpointer> (oxli_session_get_core_async));
  g_task_set_name (wait, "oxli_session_get_core_async core");
  core_install_or_join (self, target, wait);
}

gboolean
oxli_session_get_core_finish (OxliSession *, GAsyncResult *result, GError **error)
{
  return g_task_propagate_boolean (G_TASK (result), error);
}

/* Uninstall */

gboolean
oxli_session_uninstall (OxliSession *self, OxliRom *rom, GError **error)
{
  return oxli_session_uninstall_full (self, rom, nullptr, error);
}

// Returns TRUE as well when no install is recorded. The note is set only when there is something
// to tell: the file was deleted outright, or saves stayed behind.
gboolean
oxli_session_uninstall_full (OxliSession *self, OxliRom *rom, char **note, GError **error)
{
  if (note != nullptr)
    *note = nullptr;
  gint64 id = oxli_rom_get_id (rom);
  const char *path
      = self->store != nullptr ? oxli_sync_store_get_installed (self->store, id) : nullptr;
  if (path == nullptr)
    return TRUE;
  // Includes starting, since a play request on its way to launch still needs the file.
  if (g_hash_table_contains (self->playing, &id) || g_hash_table_contains (self->installing, &id)
      || g_hash_table_contains (self->starting, &id))
    {
      g_set_error_literal (
          error, G_IO_ERROR, G_IO_ERROR_BUSY,
          _ ("Wait until the game has closed and its download has finished, then remove it."));
      return FALSE;
    }

  g_autoptr (GFile) games_dir = oxli_session_get_games_dir (self);
  g_autoptr (GFile) platform_dir = oxli_library_platform_dir (games_dir, rom);
  g_autoptr (GFile) installed = g_file_new_for_path (path);
  g_autoptr (GFile) target = g_object_ref (installed);
  // Climbs from the recorded file to the entry directly below the platform folder, so that a
  // game's whole folder goes: /g/p/Game/d1/a.bin gives /g/p/Game, and /g/p/a.bin stays as it is. A
  // file that is not below the platform folder climbs on to the root.
  while (true)
    {
      g_autoptr (GFile) parent = g_file_get_parent (target);
      if (parent == nullptr || g_file_equal (parent, platform_dir))
        break;
      g_set_object (&target, parent);
    }
  // Stops the climb that ended at the root, and a platform folder outside the games folder.
  // Without this check the steps below would act on folders that do not belong to the game.
  if (!g_file_has_prefix (target, games_dir))
    {
      g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
                           _ ("This game is outside the games folder, so it was left alone"));
      return FALSE;
    }

  /* Emulators that keep saves beside the game write them into its folder,
   * which sync does not read: those stay. */
  guint kept = g_file_query_file_type (target, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr)
                       == G_FILE_TYPE_DIRECTORY
                   ? count_saves (target)
                   : 0;
  // Kept apart from the caller's error, because a failed trashing can still be made good by the
  // deletion below. For a single file kept is 0, and the file is trashed directly.
  g_autoptr (GError) trash_error = nullptr;
  bool trashed = kept > 0 ? trash_around_saves (target, &trash_error)
                          : g_file_trash (target, nullptr, &trash_error);
  bool deleted = false;
  if (!trashed)
    {
      g_debug ("Could not move %s to the trash: %s", path, trash_error->message);
      // Deletes the recorded file alone and never the surrounding folder, so saves beside it
      // remain. If this fails too, the install record is left as it was.
      if (!g_file_delete (installed, nullptr, error))
        return FALSE;
      deleted = true;
    }

  g_autofree char *name = g_strdup (oxli_rom_get_name (rom));
  // Path came from the store and is not used after this, since its record is cleared here.
  oxli_sync_store_set_installed (self->store, id, nullptr);
  g_autoptr (GError) save_error = nullptr;
  if (!oxli_sync_store_save (self->store, &save_error))
    g_warning ("Could not save the sync database: %s", save_error->message);
  // Sent after the record is cleared, so handlers find the game no longer installed.
  g_signal_emit (self, _oxli_session_signals[OXLI_SESSION_INSTALLED_CHANGED], 0, rom);

  if (note != nullptr)
    {
      g_autofree char *stayed
          = kept > 0 ? g_strdup_printf (g_dngettext (GETTEXT_PACKAGE,
                                                     "%u save file stayed in its folder.",
                                                     "%u save files stayed in its folder.", kept),
                                        kept)
                     : nullptr;
      // The deletion is reported ahead of any saves that stayed, because a deleted file cannot be
      // restored from the trash.
      if (deleted)
        *note = g_strdup_printf (_ ("The game file of “%s” was deleted: it could not be moved to "
                                    "the trash."),
                                 name);
      else if (stayed != nullptr)
        *note = g_strdup_printf (_ ("Moved “%s” to the trash. %s"), name, stayed);
    }
  return TRUE;
}

/* Emulators and cores */

GFile *
oxli_session_get_games_dir (OxliSession *self)
{
  // An empty setting means the default folder, Games/Oxli in the home directory. The caller owns
  // the returned file.
  g_autofree char *dir = g_settings_get_string (self->settings, "games-dir");
  if (*dir != '\0')
    return g_file_new_for_path (dir);
  return g_file_new_build_filename (g_get_home_dir (), "Games", "Oxli", nullptr);
}

// Returns the store's own string, which the caller must not free, or NULL when there is no record
// or the file is gone. The second lookup can rely on the store, as installed_on_disk is false
// without one.
const char *
oxli_session_get_installed (OxliSession *self, OxliRom *rom)
{
  gint64 id = oxli_rom_get_id (rom);
  if (!installed_on_disk (self, id))
    return nullptr;
  return oxli_sync_store_get_installed (self->store, id);
}

GPtrArray *
oxli_session_find_emulators (OxliSession *self, OxliRom *rom)
{
  return oxli_emulators_detect (self->host, oxli_rom_get_platform_slug (rom));
}

// Returns a new reference, or NULL if nothing is detected. The stored choice counts only while
// that emulator is still detected; otherwise the first in the list is taken and the setting is
// left unchanged.
OxliEmulator *
oxli_session_preferred_emulator (OxliSession *self, OxliRom *rom)
{
  g_autoptr (GPtrArray) emulators = oxli_session_find_emulators (self, rom);
  if (emulators->len == 0)
    return nullptr;
  g_autoptr (GVariant) preferred = g_settings_get_value (self->settings, "preferred-emulators");
  const char *id = nullptr;
  // The id points into preferred, which has to outlive the loop.
  if (g_variant_lookup (preferred, oxli_rom_get_platform_slug (rom), "&s", &id))
    for (guint i = 0; i < emulators->len; i++)
      {
        auto *emulator = static_cast<OxliEmulator *> (emulators->pdata[i]);
        if (g_strcmp0 (emulator->id, id) == 0)
          return oxli_emulator_ref (emulator);
      }
  return oxli_emulator_ref (static_cast<OxliEmulator *> (emulators->pdata[0]));
}

void
oxli_session_set_preferred_emulator (OxliSession *self, OxliRom *rom, OxliEmulator *emulator)
{
  set_preferred_id (self, oxli_rom_get_platform_slug (rom), emulator->id);
}

// Asks for the target in the same way as find_emulator, so the name is that of the core a play
// request would fetch. NULL when downloading is turned off or there is no target; otherwise the
// caller frees the string.
char *
oxli_session_get_downloadable_core (OxliSession *self, OxliRom *rom)
{
  if (!g_settings_get_boolean (self->settings, "download-cores"))
    return nullptr;
  g_autoptr (OxliCoreTarget) target
      = oxli_core_target_for (self->host, oxli_rom_get_platform_slug (rom));
  return target != nullptr ? g_strdup (target->name) : nullptr;
}

// Does not look at the download-cores setting, which governs only the cores fetched without being
// asked for.
GPtrArray *
oxli_session_get_missing_cores (OxliSession *self, OxliRom *rom)
{
  return oxli_core_targets_missing (self->host, oxli_rom_get_platform_slug (rom));
}

// True once the emulator process runs. A request still installing or syncing is in starting and
// does not count here.
gboolean
oxli_session_is_playing (OxliSession *self, OxliRom *rom)
{
  gint64 id = oxli_rom_get_id (rom);
  return g_hash_table_contains (self->playing, &id);
}

gboolean
oxli_session_is_installing (OxliSession *self, OxliRom *rom)
{
  gint64 id = oxli_rom_get_id (rom);
  return g_hash_table_contains (self->installing, &id);
}

/* History */

GPtrArray *
oxli_session_get_recent (OxliSession *self, guint limit)
{
  GPtrArray *recent = g_ptr_array_new_with_free_func (g_object_unref);
  guint n = g_list_model_get_n_items (G_LIST_MODEL (self->library));
  for (guint i = 0; i < n; i++)
    {
      auto *rom = OXLI_ROM (g_list_model_get_item (G_LIST_MODEL (self->library), i));
      // The item arrives with a reference, which goes into the array or is dropped at once. Games
      // never played have no time and are left out.
      if (oxli_rom_get_last_played (rom) > 0)
        g_ptr_array_add (recent, rom);
      else
        g_object_unref (rom);
    }
  // The comparison gets the elements themselves, not pointers to them. It compares and does not
  // subtract, because the difference of two 64-bit times may not fit an int. Newest first.
  g_ptr_array_sort_values (recent, [] (gconstpointer a, gconstpointer b) -> int {
    gint64 left = oxli_rom_get_last_played (OXLI_ROM (const_cast<gpointer> (a)));
    gint64 right = oxli_rom_get_last_played (OXLI_ROM (const_cast<gpointer> (b)));
    return left < right ? 1 : left > right ? -1 : 0;
  });
  // A limit of 0 means all. Shrinking the array releases the games cut off through its free
  // function.
  if (limit > 0 && recent->len > limit)
    g_ptr_array_set_size (recent, limit);
  return recent;
}

gint64
oxli_session_get_play_seconds (OxliSession *self, OxliRom *rom)
{
  if (self->store == nullptr)
    return 0;
  // The record belongs to the store. A game without one, like a session without a store, gives 0
  // seconds.
  const OxliPlayRecord *play = oxli_sync_store_get_play (self->store, oxli_rom_get_id (rom));
  return play != nullptr ? play->seconds_played : 0;
}
