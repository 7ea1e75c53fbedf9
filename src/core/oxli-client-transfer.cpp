// Runs each transfer as a chain of asynchronous callbacks around one GTask, whose task data holds
// the state the steps share. In fetches and downloads a single task reference travels along the
// chain: each callback adopts it in a g_autoptr, then either returns a result on it or steals it
// into the next call. A download loops between reading a block and writing it until a read comes
// back empty, then closes the file and moves it into place. An upload gathers its file contents,
// on a worker thread if something must be read, and then goes out as an ordinary client request
// with a form.
#define G_LOG_DOMAIN "oxli-client"

/* The transfers: byte fetches into memory, downloads streamed into a file,
 * and multipart uploads. */

#include "oxli-client.h"
#include "oxli-client-private.h"
#include "oxli-error.h"

#include <string.h>

namespace
{

// Upper bound of a single read, 256 KiB. The next read starts only after the previous block is
// written, so a download holds one block in memory at a time, however large the file is.
constexpr gsize DOWNLOAD_BLOCK = 262144;
/* Of a destination's name, at most this many bytes go into its temporary
 * name, which adds 15 more. */
constexpr gsize PARTIAL_NAME_KEEP = 200;

/* A download or byte fetch whose connection closed before the announced
 * length fails the same way, however the shortfall showed itself. */
GError *
download_read_error (GError *error)
{
  if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT))
    {
      g_error_free (error);
      return g_error_new_literal (OXLI_ERROR, OXLI_ERROR_NETWORK, "The download was cut short");
    }
  return _oxli_client_network_error (error);
}

} // namespace

/* Byte fetch */

namespace
{

struct FetchData
{
  // The caller's own limit in bytes; 0 means that only the client's bytes_limit applies.
  gsize limit;
  SoupMessage *message; /* once sent */
};

void
fetch_data_free (gpointer data)
{
  auto *fetch = static_cast<FetchData *> (data);
  g_clear_object (&fetch->message);
  g_free (fetch);
}

// Judges the body once reading has ended. Completeness is tested before length, because a body cut
// at the limit also falls short of the announced length and would otherwise be reported as a
// network error instead of as too large.
void
fetch_body_read (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  SoupMessage *message = static_cast<FetchData *> (g_task_get_task_data (task))->message;
  GError *error = nullptr;
  bool complete = false;

  g_autoptr (GBytes) body = _oxli_client_read_body_finish (result, &complete, &error);
  if (body == nullptr)
    {
      g_task_return_error (task, download_read_error (error));
      return;
    }
  /* What the limit cut off is not the whole file, whatever its size. */
  if (!complete)
    {
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_TOO_LARGE, "The download is too large");
      return;
    }
  // Only a positive announced length is compared. With 1000 announced and 600 bytes read the fetch
  // fails; with no positive length the body is accepted at the size it has.
  goffset expected = _oxli_client_reply_length (message);
  if (expected > 0 && static_cast<goffset> (g_bytes_get_size (body)) != expected)
    {
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_NETWORK, "The download was cut short");
      return;
    }
  g_task_return_pointer (task, g_steal_pointer (&body), OXLI_DESTROY (g_bytes_unref));
}

void
fetch_sent (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  GError *error = nullptr;
  SoupMessage *message = nullptr;

  g_autoptr (GInputStream) stream = _oxli_client_send_finish (result, &message, &error);
  if (stream == nullptr)
    {
      g_task_return_error (task, error);
      return;
    }
  auto *fetch = static_cast<FetchData *> (g_task_get_task_data (task));
  // The task data takes over the message here, so that fetch_body_read can still ask for the
  // announced length after this callback has returned.
  fetch->message = message;

  guint status = soup_message_get_status (message);
  if (!_oxli_client_status_is_success (status))
    {
      // The body of a failed reply is not read, so the stream is closed here to give the
      // connection back instead of holding it until the stream is dropped.
      _oxli_client_close_quietly (stream);
      g_task_return_error (task, _oxli_client_status_error (
                                     status, soup_message_get_reason_phrase (message), nullptr));
      return;
    }

  GObject *self = G_OBJECT (g_task_get_source_object (task));
  // Taken out before the call below, because stealing the task sets the local pointer to null and
  // C++ does not fix the order in which arguments are evaluated.
  GCancellable *cancellable = g_task_get_cancellable (task);
  // The caller's limit can lower the client's but never raise it: with bytes_limit at 1000, a
  // limit of 200 gives 200, while 5000 or 0 gives 1000.
  gsize limit = OXLI_CLIENT (self)->bytes_limit;
  if (fetch->limit > 0)
    limit = MIN (limit, fetch->limit);
  _oxli_client_read_body_async (self, stream, limit, G_PRIORITY_LOW, cancellable, fetch_body_read,
                                g_steal_pointer (&task));
}

} // namespace

void
oxli_client_fetch_bytes_async (OxliClient *self, const char *path_or_url, GCancellable *cancellable,
                               GAsyncReadyCallback callback, gpointer user_data)
{
  oxli_client_fetch_bytes_limited_async (self, path_or_url, 0, cancellable, callback, user_data);
}

void
oxli_client_fetch_bytes_limited_async (OxliClient *self, const char *path_or_url, gsize max_bytes,
                                       GCancellable *cancellable, GAsyncReadyCallback callback,
                                       gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));
  g_return_if_fail (path_or_url != nullptr);

  // The task carries the tag of the unlimited variant, so oxli_client_fetch_bytes_finish serves
  // both entry points.
  g_autoptr (GTask) task = _oxli_task_new (self, OXLI_TASK_TAG (oxli_client_fetch_bytes_async),
                                           cancellable, callback, user_data);
  auto *fetch = g_new0 (FetchData, 1);
  fetch->limit = max_bytes;
  g_task_set_task_data (task, fetch, fetch_data_free);

  GError *error = nullptr;
  g_autoptr (SoupMessage) message
      = _oxli_client_build_message (self, SOUP_METHOD_GET, path_or_url, OXLI_MESSAGE_BYTES, &error);
  if (message == nullptr)
    {
      g_task_return_error (task, error);
      return;
    }
  soup_message_set_priority (message, SOUP_MESSAGE_PRIORITY_LOW);
  _oxli_client_send_async (self, message, OXLI_MESSAGE_BYTES, G_PRIORITY_LOW, cancellable,
                           fetch_sent, g_steal_pointer (&task));
}

GBytes *
oxli_client_fetch_bytes_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return static_cast<GBytes *> (_oxli_client_request_finish (
      self, result, OXLI_TASK_TAG (oxli_client_fetch_bytes_async), error));
}

/* Streamed download.
 *
 * The body goes to a temporary file beside the destination, which is moved
 * over the destination only once it is complete and closed: a failed or
 * cancelled download leaves the destination as it was and removes its
 * temporary file. */

namespace
{

// State of one download, owned by its task. The pointers also record progress: input, output and
// partial are set only while there is something to close or delete, and download_fail relies on
// that to know what to clean up.
struct DownloadData
{
  SoupMessage *message;
  GFile *destination;
  // Set while a temporary file belongs to this download. It is cleared once the file has been
  // moved, or when creating it failed, so that a later cleanup cannot delete a file this download
  // does not own.
  GFile *partial;
  GInputStream *input;
  GOutputStream *output;
  // The asynchronous write uses the memory of this block without copying it, so the reference must
  // be held until download_block_written runs.
  GBytes *block; /* being written */
  gint64 received;
  // The announced length. Only a positive value is checked against received at the end of the
  // body.
  gint64 total;
  OxliProgressFunc progress;
  // Borrowed without a destroy function: the caller must keep it valid until the download has
  // finished.
  gpointer progress_data;
  guint create_attempts;
};

// Releases memory and streams but does not delete the temporary file. Any failure after that file
// has been created must therefore go through download_fail.
void
download_data_free (gpointer data)
{
  auto *download = static_cast<DownloadData *> (data);
  _oxli_client_close_quietly (download->input);
  g_clear_object (&download->input);
  g_clear_object (&download->output);
  g_clear_object (&download->partial);
  g_clear_object (&download->destination);
  g_clear_object (&download->message);
  g_clear_pointer (&download->block, g_bytes_unref);
  g_free (download);
}

/* The HTTP session gives the connection to the next request only once the
 * reply body is closed, which must not wait for the task to be dropped. */
void
download_release_input (DownloadData *download)
{
  _oxli_client_close_quietly (download->input);
  g_clear_object (&download->input);
}

// Ends the download with an error, which the task takes over. It cleans up according to the fields
// that are still set, so it can be called from any step once the task data is attached. The error
// is returned last, so the temporary file has been dealt with before the caller's callback can
// run.
void
download_fail (GTask *task, GError *error)
{
  auto *download = static_cast<DownloadData *> (g_task_get_task_data (task));
  download_release_input (download);
  if (download->output != nullptr)
    {
      // Closed before the delete, since some platforms refuse to remove an open file. No
      // cancellable is passed here or to the delete: after a cancellation it would already be
      // triggered and would stop the cleanup itself.
      g_output_stream_close (download->output, nullptr, nullptr);
      g_clear_object (&download->output);
    }
  if (download->partial != nullptr)
    {
      g_file_delete (download->partial, nullptr, nullptr);
      g_clear_object (&download->partial);
    }
  g_task_return_error (task, error);
}

void download_read_next (GTask *task);

void
download_moved (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *download = static_cast<DownloadData *> (g_task_get_task_data (task));
  GError *error = nullptr;

  if (!g_file_move_finish (G_FILE (source), result, &error))
    {
      download_fail (task, error);
      return;
    }
  // The temporary name no longer exists after the move, so there is nothing left to delete.
  g_clear_object (&download->partial);
  /* Every finish of the engine takes a pointer; TRUE stands for success. */
  g_task_return_pointer (task, GINT_TO_POINTER (TRUE), nullptr);
}

void
download_closed (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *download = static_cast<DownloadData *> (g_task_get_task_data (task));
  GError *error = nullptr;

  bool closed = g_output_stream_close_finish (G_OUTPUT_STREAM (source), result, &error);
  // Dropped before the result is looked at, so that download_fail does not close the same stream
  // again. The result still matters, because some write errors surface only on closing, and such a
  // file must not replace the destination.
  g_clear_object (&download->output);
  if (!closed)
    {
      download_fail (task, error);
      return;
    }
  GCancellable *cancellable = g_task_get_cancellable (task);
  // Overwriting lets an existing destination be replaced. Without the fallback, a move that cannot
  // be done natively fails instead of turning into a copy and delete, which could leave a
  // half-written destination.
  g_file_move_async (
      download->partial, download->destination,
      static_cast<GFileCopyFlags> (G_FILE_COPY_OVERWRITE | G_FILE_COPY_NO_FALLBACK_FOR_MOVE),
      G_PRIORITY_DEFAULT, cancellable, nullptr, nullptr, download_moved, g_steal_pointer (&task));
}

void
download_block_written (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *download = static_cast<DownloadData *> (g_task_get_task_data (task));
  GError *error = nullptr;

  g_clear_pointer (&download->block, g_bytes_unref);
  if (!g_output_stream_write_all_finish (G_OUTPUT_STREAM (source), result, nullptr, &error))
    {
      download_fail (task, error);
      return;
    }
  download_read_next (g_steal_pointer (&task));
}

// Handles one block, or the end of the body. The read may return fewer bytes than were asked for,
// and only a size of zero means the end.
void
download_block_read (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *download = static_cast<DownloadData *> (g_task_get_task_data (task));
  GError *error = nullptr;

  g_autoptr (GBytes) block
      = g_input_stream_read_bytes_finish (G_INPUT_STREAM (source), result, &error);
  if (block == nullptr)
    {
      download_fail (task, download_read_error (error));
      return;
    }

  gsize size = g_bytes_get_size (block);
  if (size == 0)
    {
      download_release_input (download);
      // A connection can close without a read error, so the count decides. With a total of 1000
      // and 600 received the download fails before the file is moved; without a positive total the
      // end of the stream is taken as the end of the file.
      if (download->total > 0 && download->received != download->total)
        {
          download_fail (task, g_error_new_literal (OXLI_ERROR, OXLI_ERROR_NETWORK,
                                                    "The download was cut short"));
          return;
        }
      GCancellable *cancellable = g_task_get_cancellable (task);
      g_output_stream_close_async (download->output, G_PRIORITY_DEFAULT, cancellable,
                                   download_closed, g_steal_pointer (&task));
      return;
    }

  // Counted and reported before the write, so progress tells how much has arrived, not how much is
  // on disk. The last report can therefore be followed by a failed write, close or move.
  download->received += static_cast<gint64> (size);
  if (download->progress != nullptr)
    download->progress (download->received, download->total, download->progress_data);

  download->block = g_steal_pointer (&block);
  const void *data = g_bytes_get_data (download->block, nullptr);
  GCancellable *cancellable = g_task_get_cancellable (task);
  g_output_stream_write_all_async (download->output, data, size, G_PRIORITY_DEFAULT, cancellable,
                                   download_block_written, g_steal_pointer (&task));
}

// Takes over the caller's task reference and passes it to download_block_read, so a caller must
// steal its pointer into this call.
void
download_read_next (GTask *task)
{
  auto *download = static_cast<DownloadData *> (g_task_get_task_data (task));
  g_input_stream_read_bytes_async (download->input, DOWNLOAD_BLOCK, G_PRIORITY_DEFAULT,
                                   g_task_get_cancellable (task), download_block_read, task);
}

void download_create_partial (GTask *task);

void
download_partial_created (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *download = static_cast<DownloadData *> (g_task_get_task_data (task));
  GError *error = nullptr;

  g_autoptr (GFileOutputStream) output = g_file_create_finish (G_FILE (source), result, &error);
  if (output == nullptr)
    {
      /* A create cancelled on its worker may still have made the file. */
      if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        g_file_delete (download->partial, nullptr, nullptr);
      // Forgotten before any retry or failure. If the name already existed, the file belongs to
      // someone else and download_fail must not delete it.
      g_clear_object (&download->partial);
      // A name collision is retried with a new random name. The counter is raised before each
      // create, so it reads 1 after the first collision and 8 after the eighth, which is then
      // reported: at most eight creates in all.
      if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_EXISTS) && download->create_attempts < 8)
        {
          g_error_free (error);
          download_create_partial (g_steal_pointer (&task));
          return;
        }
      download_fail (task, error);
      return;
    }

  download->output = G_OUTPUT_STREAM (g_steal_pointer (&output));
  download_read_next (g_steal_pointer (&task));
}

// Picks a fresh temporary name and creates the file, taking over the task reference. Being in the
// destination's own folder normally keeps both on one file system, which the final move without
// fallback depends on.
void
download_create_partial (GTask *task)
{
  auto *download = static_cast<DownloadData *> (g_task_get_task_data (task));
  g_autoptr (GFile) parent = g_file_get_parent (download->destination);
  g_autofree char *basename = g_file_get_basename (download->destination);
  /* The additions must not push a long destination name past what the file
   * system allows in a name; cut at a character boundary when it is text. */
  gsize keep = strlen (basename);
  // The search starts one byte past the limit so that a character starting exactly at byte 200
  // leaves all 200 bytes kept. With three-byte characters the last start before byte 201 is 198,
  // so 198 bytes are kept and no character is split.
  if (keep > PARTIAL_NAME_KEEP)
    {
      keep = PARTIAL_NAME_KEEP;
      if (g_utf8_validate (basename, -1, nullptr))
        keep
            = static_cast<gsize> (g_utf8_find_prev_char (basename, basename + keep + 1) - basename);
    }
  g_autofree char *name
      = g_strdup_printf (".%.*s.%08x.part", static_cast<int> (keep), basename, g_random_int ());

  download->create_attempts++;
  download->partial
      = parent != nullptr ? g_file_get_child (parent, name) : g_file_new_for_path (name);
  // Creating fails if the name exists, where replacing would overwrite it, so two downloads that
  // draw the same name cannot write into one file.
  g_file_create_async (download->partial, G_FILE_CREATE_NONE, G_PRIORITY_DEFAULT,
                       g_task_get_cancellable (task), download_partial_created, task);
}

void
download_sent (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *download = static_cast<DownloadData *> (g_task_get_task_data (task));
  g_autoptr (GInputStream) stream
      = _oxli_client_successful_reply (task, result, &download->message);
  if (stream == nullptr)
    return;
  GError *error = nullptr;

  download->total = _oxli_client_reply_length (download->message);
  download->input = G_INPUT_STREAM (g_steal_pointer (&stream));

  g_autoptr (GFile) parent = g_file_get_parent (download->destination);
  // The parent folders are made on demand, and only after a successful reply, so a refused request
  // leaves no empty folders behind. An already existing folder is the usual case and is not an
  // error.
  if (parent != nullptr
      && !g_file_make_directory_with_parents (parent, g_task_get_cancellable (task), &error))
    {
      if (!g_error_matches (error, G_IO_ERROR, G_IO_ERROR_EXISTS))
        {
          g_task_return_error (task, error);
          return;
        }
      g_clear_error (&error);
    }

  download_create_partial (g_steal_pointer (&task));
}

} // namespace

// Shared start of a download. The caller passes its own tag, so that several public functions can
// use this path while each finish function accepts only its own results.
void
_oxli_client_start_download (OxliClient *self, const char *path, GFile *destination,
                             OxliProgressFunc progress, gpointer progress_data, OxliTaskTag tag,
                             GCancellable *cancellable, GAsyncReadyCallback callback,
                             gpointer user_data)
{
  g_assert (OXLI_IS_CLIENT (self));
  g_assert (path != nullptr && G_IS_FILE (destination));

  g_autoptr (GTask) task = _oxli_task_new (self, tag, cancellable, callback, user_data);

  auto *download = g_new0 (DownloadData, 1);
  download->destination = G_FILE (g_object_ref (destination));
  download->progress = progress;
  download->progress_data = progress_data;
  g_task_set_task_data (task, download, download_data_free);

  GError *error = nullptr;
  g_autoptr (SoupMessage) message
      = _oxli_client_build_message (self, SOUP_METHOD_GET, path, OXLI_MESSAGE_DOWNLOAD, &error);
  if (message == nullptr)
    {
      g_task_return_error (task, error);
      return;
    }
  download->message = SOUP_MESSAGE (g_object_ref (message));
  _oxli_client_send_async (self, message, OXLI_MESSAGE_DOWNLOAD, G_PRIORITY_DEFAULT, cancellable,
                           download_sent, g_steal_pointer (&task));
}

void
oxli_client_download_async (OxliClient *self, const char *path, GFile *destination,
                            OxliProgressFunc progress, gpointer progress_data,
                            GCancellable *cancellable, GAsyncReadyCallback callback,
                            gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));
  g_return_if_fail (path != nullptr);
  g_return_if_fail (G_IS_FILE (destination));

  _oxli_client_start_download (self, path, destination, progress, progress_data,
                               OXLI_TASK_TAG (oxli_client_download_async), cancellable, callback,
                               user_data);
}

// The task returns a non-null pointer on success, so the comparison with null is the whole
// translation to a gboolean.
gboolean
oxli_client_download_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return _oxli_client_request_finish (self, result, OXLI_TASK_TAG (oxli_client_download_async),
                                      error)
         != nullptr;
}

/* Multipart upload */

namespace
{

// State of one upload, owned by its outer task. The worker reads these fields through a borrowed
// pointer, and they are changed only after it has finished.
struct UploadData
{
  char *method;
  char *path;
  OxliAssetKind kind;
  GFile *file; /* or NULL when the bytes were given */
  char *name;
  GFile *screenshot;
  // The content to send. It is set from the start when the caller gave bytes, otherwise only after
  // the worker has read the file; upload_send needs it set.
  GBytes *file_bytes;
  OxliTaskTag tag;
};

void
upload_data_free (gpointer data)
{
  auto *upload = static_cast<UploadData *> (data);
  g_free (upload->method);
  g_free (upload->path);
  g_clear_object (&upload->file);
  g_free (upload->name);
  g_clear_object (&upload->screenshot);
  g_clear_pointer (&upload->file_bytes, g_bytes_unref);
  g_free (upload);
}

// Turns the reply into an asset. The kind comes from the request through parse_data, not from the
// reply, and a reply that is not a JSON object is a shape error.
gpointer
parse_uploaded_asset (OxliClient *client, JsonNode *root, gpointer parse_data, GError **error)
{
  if (root == nullptr || !JSON_NODE_HOLDS_OBJECT (root))
    {
      _oxli_client_set_shape_error (error, "asset");
      return nullptr;
    }
  return oxli_asset_new_from_json (static_cast<OxliAssetKind> (GPOINTER_TO_INT (parse_data)),
                                   json_node_get_object (root), error);
}

// Passes the outcome of the inner request to the outer task. The inner request has a fixed tag,
// checked here, while the outer task carries the tag its caller chose.
void
upload_done (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  GError *error = nullptr;
  gpointer asset = _oxli_client_request_finish (OXLI_CLIENT (source), result,
                                                OXLI_TASK_TAG (_oxli_client_start_upload), &error);
  if (asset == nullptr)
    g_task_return_error (task, error);
  else
    g_task_return_pointer (task, asset, g_object_unref);
}

// Builds the form and sends it. Unlike the download steps it only borrows the task and takes its
// own reference for upload_done, so callers keep and release theirs. Null screenshot bytes simply
// leave that part out.
void
upload_send (GTask *task, GBytes *screenshot_bytes)
{
  auto *self = OXLI_CLIENT (g_task_get_source_object (task));
  auto *upload = static_cast<UploadData *> (g_task_get_task_data (task));

  g_autoptr (SoupMultipart) form = soup_multipart_new (SOUP_FORM_MIME_TYPE_MULTIPART);
  // Only the state kind uses the stateFile field; other kinds go out as saveFile.
  soup_multipart_append_form_file (form,
                                   upload->kind == OXLI_ASSET_STATE ? "stateFile" : "saveFile",
                                   upload->name, "application/octet-stream", upload->file_bytes);
  if (screenshot_bytes != nullptr)
    {
      g_autofree char *shot_name = g_file_get_basename (upload->screenshot);
      soup_multipart_append_form_file (form, "screenshotFile", shot_name, "image/png",
                                       screenshot_bytes);
    }

  _oxli_client_request_async (self, upload->method, upload->path, nullptr, form,
                              parse_uploaded_asset, GINT_TO_POINTER (upload->kind), g_object_unref,
                              OXLI_TASK_TAG (_oxli_client_start_upload),
                              g_task_get_cancellable (task), upload_done, g_object_ref (task));
}

/* The file and its screenshot, read whole in one worker job. */
struct UploadFiles
{
  GBytes *file;
  GBytes *screenshot;
};

void
upload_files_free (UploadFiles *files)
{
  g_clear_pointer (&files->file, g_bytes_unref);
  g_clear_pointer (&files->screenshot, g_bytes_unref);
  g_free (files);
}

// Reads a file with a local path directly and others through GIO. The direct read ignores the
// cancellable, so a cancellation takes effect only after it ends.
GBytes *
read_whole (GFile *file, GCancellable *cancellable, GError **error)
{
  if (const char *path = g_file_peek_path (file))
    {
      char *data = nullptr;
      gsize size = 0;
      GError *file_error = nullptr;
      if (!g_file_get_contents (path, &data, &size, &file_error))
        {
          /* The same domain as every other file error of the client. */
          g_set_error_literal (
              error, G_IO_ERROR,
              g_io_error_from_file_error (static_cast<GFileError> (file_error->code)),
              file_error->message);
          g_error_free (file_error);
          return nullptr;
        }
      return g_bytes_new_take (data, size);
    }
  return g_file_load_bytes (file, cancellable, nullptr, error);
}

// Runs on a worker thread, where blocking reads do not hold up the main loop. Bytes the caller
// gave are only referenced, so just the screenshot is read then. The main file is required and its
// failure ends the upload.
void
upload_read_thread (GTask *task, gpointer, gpointer task_data, GCancellable *cancellable)
{
  auto *upload = static_cast<UploadData *> (task_data);
  GError *error = nullptr;

  auto *files = g_new0 (UploadFiles, 1);
  files->file = upload->file_bytes != nullptr ? g_bytes_ref (upload->file_bytes)
                                              : read_whole (upload->file, cancellable, &error);
  if (files->file == nullptr)
    {
      upload_files_free (files);
      g_task_return_error (task, error);
      return;
    }
  if (upload->screenshot != nullptr)
    {
      files->screenshot = read_whole (upload->screenshot, cancellable, &error);
      // The screenshot is optional: if it cannot be read, the error is logged and dropped and the
      // upload goes on without it.
      if (files->screenshot == nullptr)
        {
          g_debug ("Skipping screenshot: %s", error->message);
          g_clear_error (&error);
        }
    }
  g_task_return_pointer (task, files, OXLI_DESTROY (upload_files_free));
}

void
upload_files_read (GObject *, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *upload = static_cast<UploadData *> (g_task_get_task_data (task));
  GError *error = nullptr;

  auto *files = static_cast<UploadFiles *> (g_task_propagate_pointer (G_TASK (result), &error));
  if (files == nullptr)
    {
      g_task_return_error (task, error);
      return;
    }
  // When the caller gave the bytes, old and new are the same GBytes. The worker took a reference
  // of its own, so dropping the old one first cannot free the content.
  g_clear_pointer (&upload->file_bytes, g_bytes_unref);
  upload->file_bytes = g_steal_pointer (&files->file);
  g_autoptr (GBytes) screenshot = g_steal_pointer (&files->screenshot);
  // Both members have been stolen and are null by now, so this frees only the struct.
  upload_files_free (files);
  // Looked at once more before sending, since a local read does not stop when cancelled.
  if (g_cancellable_set_error_if_cancelled (g_task_get_cancellable (task), &error))
    {
      g_task_return_error (task, error);
      return;
    }
  upload_send (task, screenshot);
}

} // namespace

// Takes a file, or bytes together with a name. If both a file and bytes are given, the bytes are
// sent and the file serves only to supply a name when none was passed.
void
_oxli_client_start_upload (OxliClient *self, const char *method, const char *path,
                           OxliAssetKind kind, GFile *file, GBytes *bytes, const char *name,
                           const OxliUploadOptions *options, OxliTaskTag tag,
                           GCancellable *cancellable, GAsyncReadyCallback callback,
                           gpointer user_data)
{
  g_assert (OXLI_IS_CLIENT (self));
  g_assert (method != nullptr && path != nullptr);
  g_assert (G_IS_FILE (file) || (bytes != nullptr && name != nullptr));

  g_autoptr (GTask) task = _oxli_task_new (self, tag, cancellable, callback, user_data);

  auto *upload = g_new0 (UploadData, 1);
  upload->method = g_strdup (method);
  upload->path = g_strdup (path);
  upload->kind = kind;
  upload->file = file != nullptr ? G_FILE (g_object_ref (file)) : nullptr;
  upload->file_bytes = bytes != nullptr ? g_bytes_ref (bytes) : nullptr;
  upload->name = name != nullptr ? g_strdup (name) : g_file_get_basename (file);
  if (options != nullptr && options->screenshot != nullptr)
    upload->screenshot = G_FILE (g_object_ref (options->screenshot));
  upload->tag = tag;
  g_task_set_task_data (task, upload, upload_data_free);

  // With the content in memory and no screenshot there is nothing to read, so the worker is
  // skipped.
  if (upload->file_bytes != nullptr && upload->screenshot == nullptr)
    {
      upload_send (task, nullptr);
      return;
    }
  /* The data stays with the upload's task, which outlives the reading. */
  g_autoptr (GTask) reading
      = g_task_new (nullptr, cancellable, upload_files_read, g_object_ref (task));
  g_task_set_source_tag (reading, reinterpret_cast<gpointer> (upload_read_thread));
  g_task_set_name (reading, "[oxli-client] read upload");
  // Lent without a destroy function, because the outer task frees it. The reference to that task,
  // given as callback data, keeps it alive until upload_files_read adopts and releases it.
  g_task_set_task_data (reading, upload, nullptr);
  g_task_run_in_thread (reading, upload_read_thread);
}
