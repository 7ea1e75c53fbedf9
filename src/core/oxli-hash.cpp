/*
 * Computes MD5 digests of files and of bytes in memory. The asynchronous pair wraps the blocking
 * oxli_hash_file in a GTask: the start function stores the file in the task, a worker thread
 * hashes it, and the finish function hands the digest or the error to the caller.
 */
#include "oxli-hash.h"
#include "oxli-task-private.h"

#include <vector>

/* Saves and states of any size hash in constant memory. */
constexpr gsize hash_block_size = 65536;

char *
oxli_hash_file (GFile *file, GCancellable *cancellable, GError **error)
{
  g_return_val_if_fail (G_IS_FILE (file), nullptr);

  g_autoptr (GFileInputStream) stream = g_file_read (file, cancellable, error);
  if (stream == nullptr)
    return nullptr;

  g_autoptr (GChecksum) checksum = g_checksum_new (G_CHECKSUM_MD5);
  std::vector<guchar> buffer (hash_block_size);
  for (;;)
    {
      // A read may return fewer bytes than asked for, so n_read, not the buffer size, goes into
      // the checksum. Zero marks the end of the file.
      gssize n_read = g_input_stream_read (G_INPUT_STREAM (stream), buffer.data (), buffer.size (),
                                           cancellable, error);
      if (n_read < 0)
        return nullptr;
      if (n_read == 0)
        break;
      g_checksum_update (checksum, buffer.data (), n_read);
    }
  return g_strdup (g_checksum_get_string (checksum));
}

static void
hash_file_thread (GTask *task, gpointer, gpointer task_data, GCancellable *cancellable)
{
  GError *error = nullptr;
  char *digest = oxli_hash_file (G_FILE (task_data), cancellable, &error);
  // The task takes ownership of the error or the digest, so neither is freed here.
  if (digest == nullptr)
    g_task_return_error (task, error);
  else
    g_task_return_pointer (task, digest, g_free);
}

void
oxli_hash_file_async (GFile *file, GCancellable *cancellable, GAsyncReadyCallback callback,
                      gpointer user_data)
{
  g_return_if_fail (G_IS_FILE (file));

  g_autoptr (GTask) task = _oxli_task_new (nullptr, OXLI_TASK_TAG (oxli_hash_file_async),
                                           cancellable, callback, user_data);
  // The task holds its own reference, so the caller may drop the file while the thread still runs.
  g_task_set_task_data (task, g_object_ref (file), g_object_unref);
  g_task_run_in_thread (task, hash_file_thread);
}

char *
oxli_hash_file_finish (GAsyncResult *result, GError **error)
{
  OXLI_TASK_CHECK_RETURN_VAL (result, nullptr, OXLI_TASK_TAG (oxli_hash_file_async), nullptr);
  return static_cast<char *> (g_task_propagate_pointer (G_TASK (result), error));
}

char *
oxli_hash_bytes (GBytes *bytes)
{
  g_return_val_if_fail (bytes != nullptr, nullptr);
  gsize size = 0;
  gconstpointer data = g_bytes_get_data (bytes, &size);
  return g_compute_checksum_for_data (G_CHECKSUM_MD5, static_cast<const guchar *> (data), size);
}
