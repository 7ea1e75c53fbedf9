// Moves one asset at a time between server and disk, each direction being a chain of async
// callbacks that hand a single GTask reference along. A fetch downloads into a hidden folder,
// hashes the result, compares it with the server's hash, and only then backs up and replaces the
// target. An upload reads the local file into memory on a worker thread, then sends those bytes
// with their hash. State for each transfer lives in the task's data, so it is freed with the task,
// and the finish functions read it back for the failed stage or the hash.
#define G_LOG_DOMAIN "oxli-sync"

#include "oxli-sync-engine-private.h"

#include <errno.h>

#include <glib/gstdio.h>

#include "oxli-client-private.h"
#include "oxli-error.h"
#include "oxli-hash.h"
#include "oxli-wii-save.h"

/* Fetching a server file into place */

namespace
{

// Task data of one fetch. It starts zeroed, so a field that was never reached is NULL and
// fetch_free can run after a failure at any step.
struct Fetch
{
  OxliAssetKind kind;
  gint64 rom_id;
  char *target;
  char *temp_dir;    /* the hidden folder beside @target the download goes to */
  char *temp;        /* the file in it */
  char *data_dir;    /* a Wii save's folder, or NULL */
  char *server_hash; /* what the server says it sent, or NULL */
  // Hash of the downloaded bytes. It is NULL until fetch_hashed sets it, and NULL again once a
  // successful fetch hands it to the caller.
  char *hash;
  // Set by fetch_fail just before the error is returned. After a success it keeps its zero value,
  // so it says something only together with an error.
  OxliFetchStage stage;
};

/* Whatever a failed download left in the folder goes with it. */
void
remove_temp_dir (const char *path)
{
  // Clears one level only: g_unlink does not remove subfolders, and g_rmdir needs an empty folder.
  // That is enough here, as the download is a single file directly inside.
  if (GDir *dir = g_dir_open (path, 0, nullptr))
    {
      while (const char *name = g_dir_read_name (dir))
        {
          g_autofree char *child = g_build_filename (path, name, nullptr);
          g_unlink (child);
        }
      g_dir_close (dir);
    }
  g_rmdir (path);
}

// Runs when the task drops its data, after success as well as failure. After a success the file
// has already been renamed away, so only the empty folder is left to remove.
void
fetch_free (gpointer data)
{
  auto *fetch = static_cast<Fetch *> (data);
  // NULL when make_temp_dir failed. The folder has to go before its path is freed below.
  if (fetch->temp_dir != nullptr)
    remove_temp_dir (fetch->temp_dir);
  g_free (fetch->target);
  g_free (fetch->temp_dir);
  g_free (fetch->temp);
  g_free (fetch->data_dir);
  g_free (fetch->server_hash);
  g_free (fetch->hash);
  g_free (fetch);
}

// The format needs two %s, the path first and the system's reason second. The path is turned into
// a display name because file names need not be valid UTF-8, while GError messages should be.
GError *
errno_error (int saved_errno, const char *format, const char *path)
{
  g_autofree char *display = g_filename_display_name (path);
  return g_error_new (G_IO_ERROR, g_io_error_from_errno (saved_errno), format, display,
                      g_strerror (saved_errno));
}

/* A folder beside @target whose name the scan never enters (it begins
 * with "."), on the same file system so that the finished file moves over
 * the target in one rename. */
char *
make_temp_dir (const char *target, GError **error)
{
  g_autofree char *dir = g_path_get_dirname (target);
  if (g_mkdir_with_parents (dir, 0755) != 0)
    {
      g_propagate_error (error, errno_error (errno, "Could not create %s: %s", dir));
      return nullptr;
    }
  // g_mkdtemp_full replaces the six X in this buffer, so the same string then holds the real path.
  // For a target /saves/game.srm the result looks like /saves/.oxli-download-a1B2c3, open to the
  // user alone (0700).
  g_autofree char *template_path = g_build_filename (dir, ".oxli-download-XXXXXX", nullptr);
  if (g_mkdtemp_full (template_path, 0700) == nullptr)
    {
      g_propagate_error (error, errno_error (errno, "Could not create a folder in %s: %s", dir));
      return nullptr;
    }
  return g_steal_pointer (&template_path);
}

// Takes ownership of the error. The stage is stored first because returning the error completes
// the task, and _oxli_sync_fetch_finish reads the stage from there.
void
fetch_fail (GTask *task, OxliFetchStage stage, GError *error)
{
  auto *fetch = static_cast<Fetch *> (g_task_get_task_data (task));
  fetch->stage = stage;
  g_task_return_error (task, error);
}

// A folder that is missing or can't be opened counts as empty. g_dir_read_name leaves out "." and
// "..", so one name is proof of content.
bool
has_entries (const char *path)
{
  GDir *dir = g_dir_open (path, 0, nullptr);
  if (dir == nullptr)
    return false;
  bool any = g_dir_read_name (dir) != nullptr;
  g_dir_close (dir);
  return any;
}

/* Remembers the new file's hash for the next scan, so that it is not read
 * again only because it is new. */
void
record_hash (OxliSyncEngine *self, const Fetch *fetch)
{
  g_autoptr (GFile) file = g_file_new_for_path (fetch->target);
  g_autoptr (GFileInfo) info
      = g_file_query_info (file,
                           G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_TIME_MODIFIED
                                                          "," G_FILE_ATTRIBUTE_TIME_MODIFIED_USEC,
                           G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  if (info == nullptr)
    return;
  g_autoptr (GDateTime) time = g_file_info_get_modification_date_time (info);
  if (time == nullptr)
    return;
  // The time is kept in microseconds: 1700000000 s and 250000 µs are stored as 1700000000250000.
  // That is why the USEC attribute is asked for above.
  oxli_sync_store_set_hash (self->store, fetch->target, fetch->kind,
                            static_cast<guint64> (g_file_info_get_size (info)),
                            g_date_time_to_unix_usec (time), fetch->hash);
}

/* The download is whole and read: now the file in place is backed up and
 * replaced. For a Wii save the live folder is packed first, so that the
 * backup holds what Dolphin has now and not an older zip, and the new zip
 * takes the old one's place only once its folder is unpacked. */
void
fetch_put_in_place (GTask *task)
{
  auto *self = OXLI_SYNC_ENGINE (g_task_get_source_object (task));
  auto *fetch = static_cast<Fetch *> (g_task_get_task_data (task));
  GError *error = nullptr;

  // An empty or missing folder is not packed, so an existing zip is not replaced by one without
  // content.
  if (fetch->data_dir != nullptr && has_entries (fetch->data_dir)
      && !oxli_wii_save_pack (fetch->data_dir, fetch->target, &error))
    {
      fetch_fail (task, OXLI_FETCH_BACKUP, error);
      return;
    }
  if (!oxli_sync_engine_backup_file (self, fetch->target, fetch->rom_id, &error))
    {
      fetch_fail (task, OXLI_FETCH_BACKUP, error);
      return;
    }
  if (fetch->data_dir != nullptr && !oxli_wii_save_unpack (fetch->temp, fetch->data_dir, &error))
    {
      fetch_fail (task, OXLI_FETCH_WII, error);
      return;
    }
  if (g_rename (fetch->temp, fetch->target) != 0)
    {
      // errno is saved at once because later calls may overwrite it. The stage depends on
      // data_dir, as by now a Wii save's folder has already been unpacked.
      int saved_errno = errno;
      fetch_fail (
          task, fetch->data_dir != nullptr ? OXLI_FETCH_WII : OXLI_FETCH_DOWNLOAD,
          errno_error (saved_errno, "Could not move the download to %s: %s", fetch->target));
      return;
    }
  // Comes after the rename because it works on the zip at its final path.
  if (fetch->data_dir != nullptr && !oxli_wii_save_adopt (fetch->target, fetch->data_dir, &error))
    {
      fetch_fail (task, OXLI_FETCH_WII, error);
      return;
    }

  record_hash (self, fetch);
  // Stealing leaves fetch->hash NULL, so fetch_free does not free the string that now belongs to
  // the task's result.
  g_task_return_pointer (task, g_steal_pointer (&fetch->hash), g_free);
}

void
fetch_hashed (GObject *, GAsyncResult *result, gpointer user_data)
{
  // Takes over the reference that was passed as user_data. It is dropped on return unless it is
  // stolen for a next step.
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *fetch = static_cast<Fetch *> (g_task_get_task_data (task));
  GError *error = nullptr;

  fetch->hash = oxli_hash_file_finish (result, &error);
  if (fetch->hash == nullptr)
    {
      fetch_fail (task, OXLI_FETCH_READ, error);
      return;
    }
  /* A body that ended early without a length to tell looks complete to
   * the client; only the server's hash shows what is missing. */
  if (fetch->server_hash != nullptr && !_oxli_sync_same_hash (fetch->server_hash, fetch->hash))
    {
      fetch_fail (task, OXLI_FETCH_DOWNLOAD,
                  g_error_new_literal (OXLI_ERROR, OXLI_ERROR_NETWORK,
                                       "The download does not match the server's copy"));
      return;
    }
  fetch_put_in_place (task);
}

void
fetch_downloaded (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *fetch = static_cast<Fetch *> (g_task_get_task_data (task));
  GError *error = nullptr;

  if (!oxli_client_download_asset_finish (OXLI_CLIENT (source), result, &error))
    {
      fetch_fail (task, OXLI_FETCH_DOWNLOAD, error);
      return;
    }
  g_autoptr (GFile) temp = g_file_new_for_path (fetch->temp);
  // Fetched beforehand because C++ does not fix the order in which arguments are evaluated:
  // g_steal_pointer in the same call could set task to NULL first.
  GCancellable *cancellable = g_task_get_cancellable (task);
  oxli_hash_file_async (temp, cancellable, fetch_hashed, g_steal_pointer (&task));
}

} // namespace

void
_oxli_sync_fetch_async (OxliSyncEngine *self, const OxliSyncSnapshot *snapshot, OxliAssetKind kind,
                        gint64 server_id, const char *server_hash, gint64 rom_id,
                        const char *target, gint64 session_id, GCancellable *cancellable,
                        GAsyncReadyCallback callback, gpointer user_data)
{
  g_assert (OXLI_IS_SYNC_ENGINE (self));
  g_assert (target != nullptr);

  g_autoptr (GTask) task = _oxli_sync_task_new (self, OXLI_TASK_TAG (_oxli_sync_fetch_async),
                                                cancellable, callback, user_data);

  auto *fetch = g_new0 (Fetch, 1);
  fetch->kind = kind;
  fetch->rom_id = rom_id;
  fetch->target = g_strdup (target);
  // An empty hash is treated like a missing one. Otherwise it would be compared and could make a
  // good download fail.
  fetch->server_hash
      = server_hash != nullptr && *server_hash != '\0' ? g_strdup (server_hash) : nullptr;
  // NULL here turns off the pack, unpack and adopt steps in fetch_put_in_place, which leaves a
  // plain backup and rename.
  fetch->data_dir = _oxli_sync_wii_data_dir (snapshot, target, nullptr);
  // Attached before the first step that can fail, because fetch_fail looks the Fetch up through
  // the task.
  g_task_set_task_data (task, fetch, fetch_free);

  GError *error = nullptr;
  fetch->temp_dir = make_temp_dir (target, &error);
  if (fetch->temp_dir == nullptr)
    {
      fetch_fail (task, OXLI_FETCH_DOWNLOAD, error);
      return;
    }
  // The download keeps the target's own file name inside the hidden folder: game.srm goes to
  // .oxli-download-a1B2c3/game.srm.
  g_autofree char *basename = g_path_get_basename (target);
  fetch->temp = g_build_filename (fetch->temp_dir, basename, nullptr);

  g_autoptr (GFile) temp = g_file_new_for_path (fetch->temp);
  // The device id is sent for saves only; other kinds pass NULL.
  oxli_client_download_asset_async (
      self->client, kind, server_id, temp, kind == OXLI_ASSET_SAVE ? snapshot->device_id : nullptr,
      session_id, cancellable, fetch_downloaded, g_steal_pointer (&task));
}

// Returns the new file's hash, which the caller must free, or NULL with the error set. The stage
// is copied out before the result is taken and is written on success too.
char *
_oxli_sync_fetch_finish (OxliSyncEngine *self, GAsyncResult *result, OxliFetchStage *out_stage,
                         GError **error)
{
  g_assert (_oxli_task_check (result, self, OXLI_TASK_TAG (_oxli_sync_fetch_async)));

  auto *fetch = static_cast<Fetch *> (g_task_get_task_data (G_TASK (result)));
  if (out_stage != nullptr)
    *out_stage = fetch->stage;
  return static_cast<char *> (g_task_propagate_pointer (G_TASK (result), error));
}

/* Uploading a copy */

namespace
{

/* The bytes that are uploaded, read once so that the hash sent with them
 * is the hash of exactly these bytes, whatever the emulator writes
 * meanwhile. */
struct Copy
{
  GBytes *bytes;
  char *hash;
};

void
copy_free (Copy *copy)
{
  g_clear_pointer (&copy->bytes, g_bytes_unref);
  g_free (copy->hash);
  g_free (copy);
}

// Runs on a worker thread, so reading and hashing a large file does not block the caller. It
// touches only its own copy of the path and no engine state.
void
copy_thread (GTask *task, gpointer, gpointer task_data, GCancellable *cancellable)
{
  auto *source_path = static_cast<const char *> (task_data);
  GError *error = nullptr;

  g_autoptr (GFile) source = g_file_new_for_path (source_path);
  g_autoptr (GBytes) bytes = g_file_load_bytes (source, cancellable, nullptr, &error);
  if (bytes == nullptr)
    {
      g_task_return_error (task, error);
      return;
    }
  auto *copy = g_new0 (Copy, 1);
  // Hashed before the steal on the next line, which sets bytes to NULL.
  copy->hash = oxli_hash_bytes (bytes);
  copy->bytes = g_steal_pointer (&bytes);
  // The destroy function frees the copy if nobody collects the result.
  g_task_return_pointer (task, copy, OXLI_DESTROY (copy_free));
}

// Task data of one upload. The strings are duplicates, since the request and the local file belong
// to the caller and the work goes on after _oxli_sync_upload_async has returned.
struct Upload
{
  OxliAssetKind kind;
  gint64 rom_id;
  char *slot;
  char *emulator;
  char *device_id;
  char *screenshot;
  gboolean overwrite;
  gint64 session_id;
  char *name; /* what the server gets */
  // NULL until upload_copied has taken the worker's result, and still NULL if reading the file
  // failed.
  Copy *copy;
};

void
upload_free (gpointer data)
{
  auto *upload = static_cast<Upload *> (data);
  g_free (upload->slot);
  g_free (upload->emulator);
  g_free (upload->device_id);
  g_free (upload->screenshot);
  g_free (upload->name);
  g_clear_pointer (&upload->copy, copy_free);
  g_free (upload);
}

void
upload_sent (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  GError *error = nullptr;

  OxliAsset *asset = oxli_client_upload_asset_finish (OXLI_CLIENT (source), result, &error);
  if (asset == nullptr)
    g_task_return_error (task, error);
  else
    g_task_return_pointer (task, asset, g_object_unref);
}

// Two tasks meet here: result is the inner one that read the file, user_data the outer one that
// the caller waits for. A read error is passed on from the first to the second.
void
upload_copied (GObject *, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *self = OXLI_SYNC_ENGINE (g_task_get_source_object (task));
  auto *upload = static_cast<Upload *> (g_task_get_task_data (task));
  GError *error = nullptr;

  upload->copy = static_cast<Copy *> (g_task_propagate_pointer (G_TASK (result), &error));
  if (upload->copy == nullptr)
    {
      g_task_return_error (task, error);
      return;
    }

  g_autoptr (GFile) screenshot
      = upload->screenshot != nullptr ? g_file_new_for_path (upload->screenshot) : nullptr;
  // The options borrow their strings from upload, which the outer task keeps alive. Fields not set
  // here stay zero.
  OxliUploadOptions options = {};
  options.slot = upload->slot;
  options.emulator = upload->emulator;
  options.device_id = upload->device_id;
  options.session_id = upload->session_id;
  options.content_hash = upload->copy->hash;
  options.overwrite = upload->overwrite;
  options.screenshot = screenshot;
  // Read before task is stolen in the call below, for the same reason as in fetch_downloaded.
  GCancellable *cancellable = g_task_get_cancellable (task);
  _oxli_client_upload_asset_bytes_async (self->client, upload->kind, upload->rom_id, upload->name,
                                         upload->copy->bytes, &options, cancellable, upload_sent,
                                         g_steal_pointer (&task));
}

} // namespace

void
_oxli_sync_upload_async (OxliSyncEngine *self, const OxliSyncSnapshot *snapshot, OxliAssetKind kind,
                         gint64 rom_id, OxliLocalFile *file, const OxliSyncUploadRequest *request,
                         GCancellable *cancellable, GAsyncReadyCallback callback,
                         gpointer user_data)
{
  g_assert (OXLI_IS_SYNC_ENGINE (self));
  g_assert (file != nullptr && request != nullptr);

  g_autoptr (GTask) task = _oxli_sync_task_new (self, OXLI_TASK_TAG (_oxli_sync_upload_async),
                                                cancellable, callback, user_data);

  auto *upload = g_new0 (Upload, 1);
  upload->kind = kind;
  upload->rom_id = rom_id;
  upload->slot = g_strdup (request->slot);
  upload->emulator = g_strdup (file->emulator);
  upload->device_id = g_strdup (snapshot->device_id);
  // Stays NULL unless asked for, and upload_copied then sends no screenshot.
  if (request->with_screenshot)
    upload->screenshot = g_strdup (file->screenshot_path);
  upload->overwrite = request->overwrite;
  upload->session_id = request->session_id;
  g_task_set_task_data (task, upload, upload_free);

  // Without a requested name the file's own is used, so /saves/game.srm is sent as game.srm.
  upload->name
      = request->name != nullptr ? g_strdup (request->name) : g_path_get_basename (file->path);
  // The inner task has no source object; the outer task travels as its user_data and comes back in
  // upload_copied.
  g_autoptr (GTask) copying = _oxli_task_new (nullptr, OXLI_TASK_TAG (copy_thread), cancellable,
                                              upload_copied, g_steal_pointer (&task));
  // A duplicate, because the worker may read the path after the caller has let go of the file.
  g_task_set_task_data (copying, g_strdup (file->path), g_free);
  g_task_run_in_thread (copying, copy_thread);
}

OxliAsset *
_oxli_sync_upload_finish (OxliSyncEngine *self, GAsyncResult *result, char **out_hash,
                          GError **error)
{
  g_assert (_oxli_task_check (result, self, OXLI_TASK_TAG (_oxli_sync_upload_async)));

  auto *upload = static_cast<Upload *> (g_task_get_task_data (G_TASK (result)));
  auto *asset = static_cast<OxliAsset *> (g_task_propagate_pointer (G_TASK (result), error));
  // The copy is looked at only when there is an asset, as it may be NULL after a failed read. The
  // hash is duplicated because the original is freed with the task; the caller frees this one.
  if (out_hash != nullptr)
    *out_hash = asset != nullptr ? g_strdup (upload->copy->hash) : nullptr;
  return asset;
}
