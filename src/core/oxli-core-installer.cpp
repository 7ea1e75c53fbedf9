// Downloads a zipped libretro core over https into memory, picks the one wanted library out of it
// and moves that into the cores folder. oxli_core_install_async checks its input and starts a
// chain of callbacks: send_message leads to send_cb, which either follows a redirect back to
// send_message or starts the loop of read_body and body_read_cb. At the end of the stream,
// install_thread runs the blocking oxli_core_install_from_zip on a worker thread. An InstallData
// attached to the GTask carries the state between steps, and each step hands its task reference to
// the next.
#define G_LOG_DOMAIN "oxli-emulators"

#include "config.h"

#include "oxli-core-installer.h"
#include "oxli-task-private.h"

#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "oxli-error.h"

namespace
{

// Used both for one network read and for one block of unpacked data.
constexpr gsize block_size = 65536;
// Limits the unpacked size, 512 MiB, because a small zip can expand to far more than its own
// length.
constexpr gint64 max_core_size = 536870912;
/* The zip is held in memory while it unpacks; nothing that large is a core. */
constexpr gint64 max_download_size = 268435456;
// Ten redirects are followed; the eleventh ends the download with an error.
constexpr guint max_redirects = 10;
// The flags libsoup wants its URIs parsed with. Or-ed enum values are an int in C++, hence the
// cast.
constexpr auto uri_flags = static_cast<GUriFlags> (SOUP_HTTP_URI_FLAGS);

/* The build server has nightly cores for these architectures only. */
#if defined(__x86_64__) && !defined(__ILP32__)
#define BUILDBOT_ARCH "x86_64"
#elif defined(__i386__)
#define BUILDBOT_ARCH "x86"
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
// Hard-float ARM only. Soft-float ARM, 64-bit ARM and x32 leave BUILDBOT_ARCH undefined, and the
// default address is then NULL.
#define BUILDBOT_ARCH "armhf"
#endif

// State of one installation, owned by its task. The fields fill up as the steps go on: message is
// replaced at each redirect, stream and body exist while reading, and zip takes over from body at
// the end. One step runs at a time, so there is no lock.
struct InstallData
{
  char *cores_dir;
  char *core;
  char *url;
  SoupSession *session;
  SoupMessage *message;
  GInputStream *stream;
  GByteArray *body;
  GBytes *zip;
  guint redirects;
};

// Runs at whatever stage the task ended. The struct starts zeroed, and each call here accepts a
// NULL field.
void
install_data_free (InstallData *data)
{
  g_free (data->cores_dir);
  g_free (data->core);
  g_free (data->url);
  g_clear_object (&data->session);
  g_clear_object (&data->message);
  g_clear_object (&data->stream);
  g_clear_pointer (&data->body, g_byte_array_unref);
  g_clear_pointer (&data->zip, g_bytes_unref);
  g_free (data);
}

// The name becomes part of a file name under the cores folder, so letters, digits, "-" and "_" are
// all it may hold: "snes9x" passes, while "../x" fails at its first dot. NULL and the empty string
// fail too.
bool
is_core_name (const char *core)
{
  if (core == nullptr || *core == '\0')
    return false;
  for (const char *c = core; *c; c++)
    if (!g_ascii_isalnum (*c) && *c != '-' && *c != '_')
      return false;
  return true;
}

// Needs a parsed URI; both callers rule out NULL first.
bool
is_https (GUri *uri)
{
  return g_ascii_strcasecmp (g_uri_get_scheme (uri), "https") == 0;
}

// write may take fewer bytes than it was given: if 40960 of 65536 are taken, the loop goes on with
// the other 24576. A call interrupted by a signal is repeated. The errno goes out through errsv,
// since later calls such as close can overwrite it.
bool
write_all (int fd, const char *data, gsize length, int *errsv)
{
  while (length > 0)
    {
      ssize_t written = write (fd, data, length);
      if (written < 0)
        {
          if (errno == EINTR)
            continue;
          *errsv = errno;
          return false;
        }
      data += written;
      length -= written;
    }
  return true;
}

void
set_write_error (GError **error, int errsv, const char *path)
{
  g_set_error (error, G_IO_ERROR, g_io_error_from_errno (errsv), _ ("Could not write %s: %s"), path,
               g_strerror (errsv));
}

/* Copies the current entry of @archive into @path, which must not exist. */
bool
write_entry (struct archive *archive, const char *path, GError **error)
{
  /* O_EXCL: an old file or a link planted under this name is never written
   * through; the caller removed what was there. */
  int fd = g_open (path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0)
    {
      set_write_error (error, errno, path);
      return false;
    }

  // The buffer frees itself on every return, but the descriptor does not, so each error path below
  // closes it.
  std::vector<char> buffer (block_size);
  gint64 total = 0;
  for (;;)
    {
      // Returns unpacked bytes of the entry whose header was read last, and 0 at its end. Negative
      // values include libarchive's warnings, so doubtful data also ends the installation.
      la_ssize_t n_read = archive_read_data (archive, buffer.data (), buffer.size ());
      if (n_read < 0)
        {
          g_set_error (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                       _ ("The core download is damaged: %s"), archive_error_string (archive));
          close (fd);
          return false;
        }
      if (n_read == 0)
        break;
      // Counts the bytes that really come out of the zip. Exactly 536870912 passes; a block that
      // goes beyond is refused before it is written.
      total += n_read;
      if (total > max_core_size)
        {
          g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_TOO_LARGE,
                               _ ("The core in the download is too large"));
          close (fd);
          return false;
        }
      int errsv = 0;
      if (!write_all (fd, buffer.data (), n_read, &errsv))
        {
          set_write_error (error, errsv, path);
          close (fd);
          return false;
        }
    }

  // The data must reach the disk before the caller renames the file, or a crash could leave the
  // final name on incomplete contents.
  if (fsync (fd) != 0)
    {
      // Saved first, because close may change errno.
      int errsv = errno;
      close (fd);
      set_write_error (error, errsv, path);
      return false;
    }
  // Some file systems report a failed write only at close, so this result counts as well.
  if (close (fd) != 0)
    {
      set_write_error (error, errno, path);
      return false;
    }
  return true;
}

/* Download */

void read_body (GTask *task);

// Runs on a worker thread and reads only zip, cores_dir and core, which no other step changes by
// then. The cancellable is not consulted, so unpacking runs to its end once begun.
void
install_thread (GTask *task, gpointer, gpointer task_data, GCancellable *)
{
  auto *data = static_cast<InstallData *> (task_data);
  GError *error = nullptr;
  char *path = oxli_core_install_from_zip (data->zip, data->cores_dir, data->core, &error);
  if (path == nullptr)
    g_task_return_error (task, error);
  else
    g_task_return_pointer (task, path, g_free);
}

// Takes back the task reference given to read_body. The autoptr drops it on each return, unless it
// is stolen for the next read.
void
body_read_cb (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *data = static_cast<InstallData *> (g_task_get_task_data (task));

  GError *error = nullptr;
  g_autoptr (GBytes) chunk
      = g_input_stream_read_bytes_finish (G_INPUT_STREAM (source), result, &error);
  if (chunk == nullptr)
    {
      g_task_return_error (task, error);
      return;
    }

  gsize length = g_bytes_get_size (chunk);
  // An empty chunk marks the end of the stream. The bytes move from body to zip without a second
  // owner: stealing leaves body NULL, so install_data_free does not release it again.
  if (length == 0)
    {
      g_clear_object (&data->stream);
      data->zip = g_byte_array_free_to_bytes (g_steal_pointer (&data->body));
      g_task_run_in_thread (task, install_thread);
      return;
    }
  // Checked before appending, and needed even after the check in send_cb, since a response may
  // come without a stated length. A body of 268369920 bytes plus a chunk of 65536 just fits.
  if (data->body->len + length > max_download_size)
    {
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_TOO_LARGE,
                               _ ("The download of the %s core is too large"), data->core);
      return;
    }
  g_byte_array_append (data->body, static_cast<const guint8 *> (g_bytes_get_data (chunk, nullptr)),
                       length);
  read_body (g_steal_pointer (&task));
}

// Takes over the caller's task reference and passes it to body_read_cb as user data, so the caller
// must not use its own afterwards.
void
read_body (GTask *task)
{
  auto *data = static_cast<InstallData *> (g_task_get_task_data (task));
  g_input_stream_read_bytes_async (data->stream, block_size, g_task_get_priority (task),
                                   g_task_get_cancellable (task), body_read_cb, task);
}

void send_message (GTask *task);

// Other 3xx answers, such as 304, are left to send_cb, which reports them as failed downloads.
bool
is_followed_redirect (guint status)
{
  return status == SOUP_STATUS_MOVED_PERMANENTLY || status == SOUP_STATUS_FOUND
         || status == SOUP_STATUS_SEE_OTHER || status == SOUP_STATUS_TEMPORARY_REDIRECT
         || status == SOUP_STATUS_PERMANENT_REDIRECT;
}

/* Follows a redirect only to another https address: a core is code that
 * RetroArch will run, so it never travels in the clear. FALSE when there is
 * nowhere to go; otherwise the task has been sent on or has returned. */
bool
follow_redirect (GTask *task, InstallData *data)
{
  const char *location = soup_message_headers_get_one (
      soup_message_get_response_headers (data->message), "Location");
  // The task is untouched here, so send_cb goes on and reports the redirect status as an error.
  if (location == nullptr)
    return false;

  if (++data->redirects > max_redirects)
    {
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_NETWORK,
                               _ ("Could not download the %s core (too many redirects)"),
                               data->core);
      return true;
    }
  // A relative Location such as "/b/core.zip" is resolved against the message just answered, not
  // the first address, so a chain of redirects resolves step by step.
  g_autoptr (GUri) next
      = g_uri_parse_relative (soup_message_get_uri (data->message), location, uri_flags, nullptr);
  if (next == nullptr || !is_https (next) || g_uri_get_host (next) == nullptr
      || *g_uri_get_host (next) == '\0')
    {
      g_task_return_new_error (
          task, OXLI_ERROR, OXLI_ERROR_NETWORK,
          _ ("The download of the %s core was sent on to “%s”, which is not a secure address"),
          data->core, location);
      return true;
    }

  // The old response goes before the next request, as send_cb stores a new stream in the same
  // field without freeing what was there.
  g_clear_object (&data->stream);
  g_clear_object (&data->message);
  data->message = soup_message_new_from_uri (SOUP_METHOD_GET, next);
  // send_message consumes a reference, while send_cb still drops its own on return, so a second
  // one is taken.
  send_message (G_TASK (g_object_ref (task)));
  return true;
}

// A stream arrives for HTTP error statuses too; NULL means that the request itself failed. The
// status is therefore judged here, redirects first, before any body is read.
void
send_cb (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *data = static_cast<InstallData *> (g_task_get_task_data (task));

  GError *error = nullptr;
  data->stream = soup_session_send_finish (SOUP_SESSION (source), result, &error);
  if (data->stream == nullptr)
    {
      g_task_return_error (task, error);
      return;
    }

  guint status = soup_message_get_status (data->message);
  // When follow_redirect returns true, the task is already on its way or finished, and returning a
  // second result would break GTask's rule of one result.
  if (is_followed_redirect (status) && follow_redirect (task, data))
    return;
  if (status == SOUP_STATUS_NOT_FOUND)
    {
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_NOT_FOUND,
                               _ ("The libretro buildbot has no %s core for this computer"),
                               data->core);
      return;
    }
  if (!SOUP_STATUS_IS_SUCCESSFUL (status))
    {
      const char *reason = soup_message_get_reason_phrase (data->message);
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_NETWORK,
                               _ ("Could not download the %s core (%u %s)"), data->core, status,
                               reason ? reason : "");
      return;
    }

  SoupMessageHeaders *headers = soup_message_get_response_headers (data->message);
  // The length is meaningful only with this encoding. It allows a stated oversize to be refused
  // before anything is read into body.
  if (soup_message_headers_get_encoding (headers) == SOUP_ENCODING_CONTENT_LENGTH
      && soup_message_headers_get_content_length (headers) > max_download_size)
    {
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_TOO_LARGE,
                               _ ("The download of the %s core is too large"), data->core);
      return;
    }

  data->body = g_byte_array_new ();
  read_body (g_steal_pointer (&task));
}

// Takes over the caller's task reference, which send_cb receives. The flag is set here because
// each redirect creates a new message.
void
send_message (GTask *task)
{
  auto *data = static_cast<InstallData *> (g_task_get_task_data (task));
  /* Redirects are followed by hand, to keep them on https. */
  soup_message_add_flags (data->message, SOUP_MESSAGE_NO_REDIRECT);
  soup_session_send_async (data->session, data->message, g_task_get_priority (task),
                           g_task_get_cancellable (task), send_cb, task);
}

} // namespace

const char *
oxli_core_default_buildbot_url (void)
{
#ifdef BUILDBOT_ARCH
  // Joined at compile time into one static string, which the caller must not free.
  return "https://" OXLI_CORE_BUILDBOT_HOST "/nightly/linux/" BUILDBOT_ARCH "/latest/";
#else
  return nullptr;
#endif
}

// Works with or without a trailing slash on the base: "base" and "base/" with the core "snes9x"
// both give "base/snes9x_libretro.so.zip". The caller frees the result.
char *
oxli_core_download_url (const char *base_url, const char *core)
{
  g_return_val_if_fail (base_url != NULL && core != NULL, nullptr);
  bool has_slash = g_str_has_suffix (base_url, "/");
  return g_strconcat (base_url, has_slash ? "" : "/", core, "_libretro.so.zip", nullptr);
}

void
oxli_core_install_async (SoupSession *session, const char *url, const char *cores_dir,
                         const char *core, GCancellable *cancellable, GAsyncReadyCallback callback,
                         gpointer user_data)
{
  // A wrong session returns at once and the callback never runs. The failures below are reported
  // through the task instead.
  g_return_if_fail (SOUP_IS_SESSION (session));

  g_autoptr (GTask) task = _oxli_task_new (nullptr, OXLI_TASK_TAG (oxli_core_install_async),
                                           cancellable, callback, user_data);

  // Filled and attached before the arguments are checked, so the early returns free it with the
  // task. g_strdup turns NULL into NULL, which makes copying unchecked strings possible.
  auto *data = g_new0 (InstallData, 1);
  data->cores_dir = g_strdup (cores_dir);
  data->core = g_strdup (core);
  data->url = g_strdup (url);
  data->session = SOUP_SESSION (g_object_ref (session));
  g_task_set_task_data (task, data, OXLI_DESTROY (install_data_free));

  if (!is_core_name (core) || url == nullptr || cores_dir == nullptr)
    {
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
                               _ ("No core to download"));
      return;
    }

  // An http address gets its own message that explains the https rule; a string that does not
  // parse falls through to the general one.
  g_autoptr (GUri) uri = g_uri_parse (url, uri_flags, nullptr);
  if (uri != nullptr && g_ascii_strcasecmp (g_uri_get_scheme (uri), "http") == 0)
    {
      g_task_return_new_error (
          task, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
          _ ("Cores are downloaded over https only, and “%s” is not a secure address"), url);
      return;
    }
  // A NULL uri leaves message NULL, and the next test looks at that first, so is_https never
  // receives NULL.
  data->message = uri ? soup_message_new_from_uri (SOUP_METHOD_GET, uri) : nullptr;
  if (data->message == nullptr || !is_https (uri))
    {
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
                               _ ("“%s” is not a web address"), url);
      return;
    }

  send_message (g_steal_pointer (&task));
}

// Moves the path out of the task, so the caller frees it with g_free. On failure it returns NULL
// and sets the error.
char *
oxli_core_install_finish (GAsyncResult *result, GError **error)
{
  OXLI_TASK_CHECK_RETURN_VAL (result, nullptr, OXLI_TASK_TAG (oxli_core_install_async), nullptr);
  return static_cast<char *> (g_task_propagate_pointer (G_TASK (result), error));
}

// Finds the library in the zip, writes it to a ".part" file and renames that. The name is checked
// here as well, because this function can be called without the download. The caller owns the
// returned path.
char *
oxli_core_install_from_zip (GBytes *zip, const char *cores_dir, const char *core, GError **error)
{
  g_return_val_if_fail (zip != NULL && cores_dir != NULL, nullptr);

  if (!is_core_name (core))
    {
      g_set_error (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT, _ ("“%s” is not a core name"),
                   core ? core : "");
      return nullptr;
    }

  if (g_mkdir_with_parents (cores_dir, 0755) != 0)
    {
      int errsv = errno;
      g_set_error (error, G_IO_ERROR, g_io_error_from_errno (errsv),
                   _ ("Could not make the cores folder %s: %s"), cores_dir, g_strerror (errsv));
      return nullptr;
    }

  struct archive *archive = archive_read_new ();
  // Only the zip reader is enabled, so other archive formats are not unpacked.
  archive_read_support_format_zip (archive);
  gsize size = 0;
  // libarchive reads these bytes in place, so zip must stay alive until archive_read_free.
  gconstpointer bytes = g_bytes_get_data (zip, &size);
  if (archive_read_open_memory (archive, bytes, size) != ARCHIVE_OK)
    {
      g_set_error (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                   _ ("The core download is not a zip file: %s"), archive_error_string (archive));
      archive_read_free (archive);
      return nullptr;
    }

  g_autofree char *core_file = g_strconcat (core, "_libretro.so", nullptr);
  bool found = false;
  struct archive_entry *entry = nullptr;
  // Ends at the first match, at the end of the archive or at a header that cannot be read; the
  // last two both end in the "has no" error below. An entry with a mere warning is still
  // considered.
  for (;;)
    {
      int status = archive_read_next_header (archive, &entry);
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
        break;
      const char *name = archive_entry_pathname (entry);
      // Folders, symbolic links and hard links are passed over even if their name matches, as only
      // a regular file carries the library's own data.
      if (name == nullptr || archive_entry_filetype (entry) != AE_IFREG
          || archive_entry_hardlink (entry) != nullptr)
        continue;
      // Only the part after the last slash counts, so "cores/snes9x_libretro.so" matches the core
      // "snes9x". The entry's path is never used for writing; the target comes from core_file.
      const char *slash = strrchr (name, '/');
      if (g_strcmp0 (slash ? slash + 1 : name, core_file) == 0)
        {
          found = true;
          break;
        }
    }
  if (!found)
    {
      g_set_error (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE, _ ("The download has no %s in it"),
                   core_file);
      archive_read_free (archive);
      return nullptr;
    }

  // The temporary file sits next to the final one, which keeps the rename within one folder.
  g_autofree char *final_path = g_build_filename (cores_dir, core_file, nullptr);
  g_autofree char *temp_path = g_strconcat (final_path, ".part", nullptr);
  /* A leftover of an earlier attempt goes first, so the file is made fresh. */
  g_unlink (temp_path);
  // The archive is freed only after this call, which reads the entry from it and may take its
  // error text.
  bool written = write_entry (archive, temp_path, error);
  archive_read_free (archive);
  if (!written)
    {
      g_unlink (temp_path);
      return nullptr;
    }

  // Replaces an installed core in one step; until then the earlier file stays as it was.
  if (g_rename (temp_path, final_path) != 0)
    {
      // Kept before g_unlink, which may overwrite errno.
      int errsv = errno;
      g_unlink (temp_path);
      g_set_error (error, G_IO_ERROR, g_io_error_from_errno (errsv),
                   _ ("Could not put the core in place: %s"), g_strerror (errsv));
      return nullptr;
    }
  return g_steal_pointer (&final_path);
}
