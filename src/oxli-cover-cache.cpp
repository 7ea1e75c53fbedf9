// Turns a cover address and a pixel height into a texture, trying memory, the scaled copy on disk,
// the full-size file and at last the network. A Job carries one such request: pump() hands it to a
// pool thread, hand_back() returns it to the main loop, and a miss on disk sends it through the
// fetches queue and back to decoding with the downloaded bytes. finish_job() stores the texture
// and answers the waiters. Queues, tables and counters have no lock, because the pool threads
// leave them alone and work on the job they were given.
#define G_LOG_DOMAIN "oxli-covers"

#include "oxli-cover-cache.h"
#include "oxli-cover-cache-private.h"
#include "oxli-task-private.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

namespace
{

constexpr gsize MEMORY_LIMIT = 192 * 1024 * 1024;
constexpr guint MAX_FETCHES = 6;
constexpr guint MAX_DECODES = 4;
/* Covers are a few hundred KiB; what the server sends beyond this is not
 * a cover. */
constexpr gsize MAX_DOWNLOAD = 32 * 1024 * 1024;
/* Refused before the decoder allocates any pixels. */
constexpr int MAX_SIDE = 8192;
// Needed beside MAX_SIDE: 8000 x 7000 passes the side limit, but its 56 million pixels are refused
// here.
constexpr gint64 MAX_PIXELS = 50 * 1000 * 1000;
/* A scaled copy is only worth keeping when it spares real decoding work. */
constexpr double SCALED_COPY_RATIO = 0.85;

// One texture in memory. The entry owns its key, which the hash table borrows, and its list link,
// so moving or dropping it needs no search through the list.
struct Entry
{
  char *key;
  GdkTexture *texture;
  gsize bytes;
  GList link;
};

void
entry_free (gpointer data)
{
  auto *entry = static_cast<Entry *> (data);
  g_free (entry->key);
  g_object_unref (entry->texture);
  g_free (entry);
}

struct Job;

// Lives on the stack of decode() and carries the wanted height into size_prepared() and the
// findings back out.
struct SizeRequest
{
  int wanted;
  int original_height;
  bool too_large;
};

} // namespace

struct _OxliCoverCache
{
  GObject parent_instance;

  OxliClient *client;
  char *dir;
  char *thumb_dir;
  GHashTable *memory; /* key → Entry */
  GQueue lru;         /* of Entry, most recently used first */
  // Sum of the bytes of the entries in lru; remember() and drop_entry() keep the two in step.
  gsize memory_bytes;
  GHashTable *jobs; /* key → Job */
  GQueue decodes;   /* of Job */
  GQueue fetches;   /* of Job */
  guint n_decoding;
  guint n_fetching;
  guint max_decodes;
  GThreadPool *pool;

  gsize memory_limit;
  GMainContext *context; /* where jobs come back */
};

G_DEFINE_FINAL_TYPE (OxliCoverCache, oxli_cover_cache, G_TYPE_OBJECT)

namespace
{

// A job is in one place at a time: in a queue, on a pool thread, or with the client for download.
// It stays in the jobs table throughout, so later callers can still join its waiters.
struct Job
{
  OxliCoverCache *self; /* reference */
  char *key;
  char *orig_path;
  char *thumb_path; /* or NULL at height 0 */
  char *path_or_url;
  int height;
  GPtrArray *waiters; /* of GTask */
  // The queue that holds the link now, or NULL while the job is being decoded or fetched.
  GQueue *queued_in;
  GList link;
  GBytes *fetched;
  GdkTexture *texture;
  GError *error;
  // Set by the pool thread when the disk had nothing usable; hand_back() clears it when it queues
  // the download.
  bool need_fetch;
};

Job *
job_of (GList *link)
{
  return static_cast<Job *> (link->data);
}

void
job_free (Job *job)
{
  g_assert (job->queued_in == nullptr);
  g_free (job->key);
  g_free (job->orig_path);
  g_free (job->thumb_path);
  g_free (job->path_or_url);
  g_ptr_array_unref (job->waiters);
  g_clear_pointer (&job->fetched, g_bytes_unref);
  g_clear_object (&job->texture);
  g_clear_error (&job->error);
  g_free (job);
}

void pump (OxliCoverCache *self);

/* Memory */

void
drop_entry (OxliCoverCache *self, Entry *entry)
{
  // The table's removal frees the entry along with its link and key, so it has to come last.
  g_queue_unlink (&self->lru, &entry->link);
  self->memory_bytes -= entry->bytes;
  g_hash_table_remove (self->memory, entry->key);
}

void
remember (OxliCoverCache *self, const char *key, GdkTexture *texture)
{
  // An old entry must go first: inserting over it would free it together with the key string that
  // the table goes on using.
  if (auto *old = static_cast<Entry *> (g_hash_table_lookup (self->memory, key)))
    drop_entry (self, old);

  auto *entry = g_new0 (Entry, 1);
  entry->key = g_strdup (key);
  entry->texture = GDK_TEXTURE (g_object_ref (texture));
  // Counted at four bytes a pixel, with or without alpha: a 300 x 300 cover adds 360,000.
  entry->bytes = static_cast<gsize> (gdk_texture_get_width (texture))
                 * static_cast<gsize> (gdk_texture_get_height (texture)) * 4;
  entry->link.data = entry;
  g_queue_push_head_link (&self->lru, &entry->link);
  self->memory_bytes += entry->bytes;
  g_hash_table_insert (self->memory, entry->key, entry);

  /* The newest stays even when it alone is over the limit. */
  while (self->memory_bytes > self->memory_limit && self->lru.length > 1)
    drop_entry (self, static_cast<Entry *> (g_queue_peek_tail (&self->lru)));
}

GdkTexture *
recall (OxliCoverCache *self, const char *key)
{
  auto *entry = static_cast<Entry *> (g_hash_table_lookup (self->memory, key));
  if (entry == nullptr)
    return nullptr;
  // Moving the entry to the head marks it as the most recently used. The texture returned is
  // borrowed, and a later eviction may release it.
  g_queue_unlink (&self->lru, &entry->link);
  g_queue_push_head_link (&self->lru, &entry->link);
  return entry->texture;
}

/* Names */

char *
cover_hash (OxliCoverCache *self, const char *path_or_url)
{
  // Hashing the resolved address lets two spellings that resolve to the same URL share one cover.
  // The hex digest also serves as a file name.
  g_autofree char *url = oxli_client_resolve_url (self->client, path_or_url);
  return g_compute_checksum_for_string (G_CHECKSUM_SHA256, url, -1);
}

char *
cover_key (const char *hash, int height)
{
  return g_strdup_printf ("%s-%d", hash, height);
}

/* Decoding, on a pool thread: only the job is touched. */

void
size_prepared (GdkPixbufLoader *loader, int width, int height, gpointer data)
{
  // Runs inside decode(), once the header has told the image's size and before its pixels are
  // decoded. Images are scaled down but not up: 1000 x 1500 with 300 wanted becomes 200 x 300. The
  // size limits are checked first, so the product of width and wanted height below fits an int.
  auto *request = static_cast<SizeRequest *> (data);
  request->original_height = height;
  if (width > MAX_SIDE || height > MAX_SIDE
      || static_cast<gint64> (width) * static_cast<gint64> (height) > MAX_PIXELS)
    {
      /* A size of nothing tells the decoder to allocate nothing. */
      request->too_large = true;
      gdk_pixbuf_loader_set_size (loader, 0, 0);
      return;
    }
  if (request->wanted > 0 && request->wanted < height)
    gdk_pixbuf_loader_set_size (loader, MAX (1, width * request->wanted / height), request->wanted);
}

/* The image at @wanted height (0: as it is), turned by its embedded
 * orientation; the heights before turning come back in @original_height
 * and @decoded_height. */
GdkPixbuf *
decode (GBytes *bytes, int wanted, int *original_height, int *decoded_height, GError **error)
{
  g_autoptr (GdkPixbufLoader) loader = gdk_pixbuf_loader_new ();
  SizeRequest request = { wanted, 0, false };
  g_signal_connect (loader, "size-prepared", G_CALLBACK (size_prepared), &request);

  gsize size = 0;
  const auto *data = static_cast<const guchar *> (g_bytes_get_data (bytes, &size));
  GError *write_error = nullptr;
  // The loader must be closed before it is released, even after a failed write; the second close
  // drops its own error so that the first one is reported.
  bool written = gdk_pixbuf_loader_write (loader, data, size, &write_error);
  if (written)
    written = gdk_pixbuf_loader_close (loader, &write_error);
  else
    gdk_pixbuf_loader_close (loader, nullptr);
  // Tested before the write result, because a decoder told to produce nothing may fail with an
  // error of its own or none at all.
  if (request.too_large)
    {
      g_clear_error (&write_error);
      g_set_error_literal (error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                           "The image is too large");
      return nullptr;
    }
  if (!written)
    {
      g_propagate_error (error, write_error);
      return nullptr;
    }

  GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf (loader);
  if (pixbuf == nullptr)
    {
      g_set_error_literal (error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                           "The image is empty");
      return nullptr;
    }
  *original_height = request.original_height;
  *decoded_height = gdk_pixbuf_get_height (pixbuf);
  // Returns a new reference; the loader's own pixbuf goes away with the loader.
  return gdk_pixbuf_apply_embedded_orientation (pixbuf);
}

GBytes *
read_file (const char *path)
{
  char *contents = nullptr;
  gsize length = 0;
  // A missing file and an unreadable one both give NULL, which callers treat as a miss.
  if (!g_file_get_contents (path, &contents, &length, nullptr))
    return nullptr;
  return g_bytes_new_take (contents, length);
}

GdkTexture *
texture_from_pixbuf (GdkPixbuf *pixbuf)
{
  g_autoptr (GBytes) pixels = gdk_pixbuf_read_pixel_bytes (pixbuf);
  GdkMemoryFormat format
      = gdk_pixbuf_get_has_alpha (pixbuf) ? GDK_MEMORY_R8G8B8A8 : GDK_MEMORY_R8G8B8;
  // The row stride is passed along because pixbuf rows may end in padding.
  return gdk_memory_texture_new (gdk_pixbuf_get_width (pixbuf), gdk_pixbuf_get_height (pixbuf),
                                 format, pixels, gdk_pixbuf_get_rowstride (pixbuf));
}

/* Written to a temporary sibling and renamed, so no cover ever stands
 * truncated under its final name. Not synced to disk: that costs
 * milliseconds per file, and a cover a crash spoilt is fetched again. */
gboolean
write_whole (const char *path, const char *data, gsize size, GError **error)
{
  g_autofree char *temporary = g_strconcat (path, ".XXXXXX", nullptr);
  int fd = g_mkstemp_full (temporary, O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0)
    {
      int saved_errno = errno;
      g_set_error_literal (error, G_FILE_ERROR, g_file_error_from_errno (saved_errno),
                           g_strerror (saved_errno));
      return FALSE;
    }
  while (size > 0)
    {
      // A write may take fewer bytes than asked: if 4,096 of 10,000 go out, the loop continues
      // with the remaining 5,904. An interrupted call is repeated.
      gssize n = write (fd, data, size);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      data += n;
      size -= static_cast<gsize> (n);
    }
  // Bytes left over mean the loop gave up. EIO stands in when errno is zero, so that a failure
  // can't pass for success.
  int saved_errno = size > 0 ? (errno != 0 ? errno : EIO) : 0;
  // Closing can report a late write error, which also prevents the rename; an earlier error takes
  // precedence.
  if (close (fd) != 0 && saved_errno == 0)
    saved_errno = errno;
  if (saved_errno == 0 && g_rename (temporary, path) != 0)
    saved_errno = errno;
  if (saved_errno != 0)
    {
      g_unlink (temporary);
      g_set_error_literal (error, G_FILE_ERROR, g_file_error_from_errno (saved_errno),
                           g_strerror (saved_errno));
      return FALSE;
    }
  return TRUE;
}

void
keep_scaled_copy (Job *job, GdkPixbuf *pixbuf)
{
  g_autoptr (GError) error = nullptr;
  g_autofree char *buffer = nullptr;
  gsize size = 0;
  // JPEG has no alpha channel, so covers with one are kept as PNG. A failure here is only logged,
  // since the texture doesn't depend on the copy.
  bool saved = gdk_pixbuf_get_has_alpha (pixbuf)
                   ? gdk_pixbuf_save_to_buffer (pixbuf, &buffer, &size, "png", &error,
                                                "compression", "6", nullptr)
                   : gdk_pixbuf_save_to_buffer (pixbuf, &buffer, &size, "jpeg", &error, "quality",
                                                "88", nullptr);
  if (!saved || !write_whole (job->thumb_path, buffer, size, &error))
    g_debug ("Could not keep a scaled cover at %s: %s", job->thumb_path,
             error != nullptr ? error->message : "?");
}

gboolean hand_back (gpointer data);

/* Fills in the job's texture, or its error, or need_fetch. */
void
decode_into (Job *job)
{
  // Runs once for a job the disk can serve, and a second time with job->fetched set after a
  // download.
  int original_height = 0, decoded_height = 0;

  if (job->thumb_path != nullptr && job->fetched == nullptr)
    {
      if (g_autoptr (GBytes) scaled = read_file (job->thumb_path))
        {
          g_autoptr (GdkPixbuf) pixbuf
              = decode (scaled, job->height, &original_height, &decoded_height, nullptr);
          if (pixbuf != nullptr)
            {
              job->texture = texture_from_pixbuf (pixbuf);
              return;
            }
          // A copy that doesn't decode is deleted, and the full-size file is tried next.
          g_unlink (job->thumb_path);
        }
    }

  bool from_file = job->fetched == nullptr;
  g_autoptr (GBytes) source = from_file ? read_file (job->orig_path) : g_bytes_ref (job->fetched);
  if (source == nullptr)
    {
      job->need_fetch = true;
      return;
    }

  g_autoptr (GError) error = nullptr;
  g_autoptr (GdkPixbuf) pixbuf
      = decode (source, job->height, &original_height, &decoded_height, &error);
  if (pixbuf == nullptr)
    {
      // A damaged file is deleted and replaced by a download, but a download that doesn't decode
      // ends the job with an error. This keeps a bad image on the server from being fetched in a
      // loop.
      if (from_file)
        {
          g_unlink (job->orig_path);
          job->need_fetch = true;
        }
      else
        job->error = g_steal_pointer (&error);
      return;
    }

  /* Only a download that decodes goes to disk. */
  if (!from_file)
    {
      gsize size = 0;
      const char *bytes = static_cast<const char *> (g_bytes_get_data (source, &size));
      // The result is ignored: if the disk is full, the cover is still shown and is merely fetched
      // again another time.
      write_whole (job->orig_path, bytes, size, nullptr);
    }
  // With an original 1000 high, a decoded height of 300 is kept because 850 > 300, while one of
  // 900 is decoded from the full-size file each time.
  if (job->thumb_path != nullptr && original_height * SCALED_COPY_RATIO > decoded_height)
    keep_scaled_copy (job, pixbuf);
  job->texture = texture_from_pixbuf (pixbuf);
}

void
decode_job (gpointer data, gpointer)
{
  auto *job = static_cast<Job *> (data);
  decode_into (job);

  // A source of its own is needed to reach the cache's context, as g_idle_add() would use the
  // default one. Its priority is raised from idle to default, so finished covers don't wait behind
  // idle work.
  GSource *idle = g_idle_source_new ();
  g_source_set_priority (idle, G_PRIORITY_DEFAULT);
  g_source_set_callback (idle, hand_back, job, nullptr);
  g_source_set_static_name (idle, "[oxli-covers] hand back");
  // From here on the job belongs to the main loop, which may already have freed it, so it must not
  // be touched again.
  g_source_attach (idle, job->self->context);
  g_source_unref (idle);
}

/* Jobs on the main loop */

bool
job_wanted (Job *job)
{
  // A waiter without a cancellable counts as interested, because a NULL cancellable is never
  // cancelled. The job is unwanted once all its waiters have cancelled.
  for (guint i = 0; i < job->waiters->len; i++)
    {
      GCancellable *cancellable = g_task_get_cancellable (G_TASK (job->waiters->pdata[i]));
      if (!g_cancellable_is_cancelled (cancellable))
        return true;
    }
  return false;
}

void
enqueue (Job *job, GQueue *queue)
{
  g_assert (job->queued_in == nullptr);
  // Pushed and popped at the head, so the latest request is served first.
  g_queue_push_head_link (queue, &job->link);
  job->queued_in = queue;
}

Job *
dequeue (GQueue *queue)
{
  // The queue must not be empty.
  Job *job = job_of (g_queue_pop_head_link (queue));
  job->queued_in = nullptr;
  return job;
}

void
finish_job (Job *job)
{
  // Takes over the job's reference to the cache, which job_free() doesn't release. It is dropped
  // on return, so a caller that goes on using the cache needs a reference of its own.
  g_autoptr (OxliCoverCache) self = job->self;
  // Done before the waiters are answered: a callback may ask for the same cover at once and must
  // not join a job about to be freed. The table only borrows the key and the job.
  g_hash_table_steal (self->jobs, job->key);

  // Also ahead of the answers, so that a callback already finds the texture with
  // oxli_cover_cache_peek().
  if (job->texture != nullptr)
    remember (self, job->key, job->texture);

  for (guint i = 0; i < job->waiters->len; i++)
    {
      GTask *task = G_TASK (job->waiters->pdata[i]);
      // Each waiter gets its own reference or its own copy of the error. A job with neither was
      // dropped by pump() as unwanted.
      if (job->texture != nullptr)
        g_task_return_pointer (task, g_object_ref (job->texture), g_object_unref);
      else if (job->error != nullptr)
        g_task_return_error (task, g_error_copy (job->error));
      else
        g_task_return_new_error (task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "Not needed any more");
    }
  job_free (job);
}

void
fetched (GObject *source, GAsyncResult *result, gpointer data)
{
  auto *job = static_cast<Job *> (data);
  OxliCoverCache *self = job->self;
  // Frees the slot first, so that the pump() below can start another download.
  self->n_fetching--;

  g_autoptr (GError) error = nullptr;
  job->fetched = oxli_client_fetch_bytes_finish (OXLI_CLIENT (source), result, &error);
  if (job->fetched == nullptr)
    {
      g_debug ("Cover %s: %s", job->path_or_url, error->message);
      job->error = g_steal_pointer (&error);
      /* The job may hold the last reference to the cache. */
      g_autoptr (OxliCoverCache) hold = OXLI_COVER_CACHE (g_object_ref (self));
      finish_job (job);
      pump (self);
      return;
    }
  enqueue (job, &self->decodes);
  pump (self);
}

gboolean
hand_back (gpointer data)
{
  auto *job = static_cast<Job *> (data);
  g_autoptr (OxliCoverCache) self = OXLI_COVER_CACHE (g_object_ref (job->self));
  self->n_decoding--;

  // Three outcomes: a texture, a final error, or a miss on disk that still needs a download.
  // Testing job->fetched as well limits a job to one successful download.
  if (job->texture != nullptr)
    finish_job (job);
  else if (!job->need_fetch || job->fetched != nullptr)
    {
      // Without an error set here, finish_job() would report the failure to the waiters as a
      // cancellation.
      if (job->error == nullptr)
        job->error
            = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_FAILED, "The cover could not be read");
      g_debug ("Cover %s: %s", job->path_or_url, job->error->message);
      finish_job (job);
    }
  else
    {
      job->need_fetch = false;
      enqueue (job, &self->fetches);
    }
  pump (self);
  return G_SOURCE_REMOVE;
}

void
pump (OxliCoverCache *self)
{
  // Must be called whenever a job is queued or a slot becomes free. Unwanted jobs are finished
  // without using a slot. Their callbacks may load covers and so re-enter this function, which is
  // why both loops read the counters and queues anew each round.
  while (self->n_decoding < self->max_decodes && !g_queue_is_empty (&self->decodes))
    {
      Job *job = dequeue (&self->decodes);
      if (!job_wanted (job))
        {
          finish_job (job);
          continue;
        }
      self->n_decoding++;
      g_thread_pool_push (self->pool, job, nullptr);
    }
  while (self->n_fetching < MAX_FETCHES && !g_queue_is_empty (&self->fetches))
    {
      Job *job = dequeue (&self->fetches);
      if (!job_wanted (job))
        {
          finish_job (job);
          continue;
        }
      self->n_fetching++;
      // No cancellable is passed, because the download serves every waiter and new ones may still
      // join. If all have cancelled by the time it ends, the bytes are dropped before decoding and
      // don't reach the disk.
      oxli_client_fetch_bytes_limited_async (self->client, job->path_or_url, MAX_DOWNLOAD, nullptr,
                                             fetched, job);
    }
}

guint
decode_threads ()
{
  // Leaves one processor free where there are several: 1 or 2 processors give one thread, 4 give
  // three, and 16 give the maximum of four.
  guint n = g_get_num_processors ();
  return CLAMP (n > 1 ? n - 1 : 1, 1, MAX_DECODES);
}

} // namespace

static void
oxli_cover_cache_finalize (GObject *object)
{
  OxliCoverCache *self = OXLI_COVER_CACHE (object);

  /* Every job holds the cache, so none is left; wait for nothing but the
   * threads' own ending. */
  g_assert (g_hash_table_size (self->jobs) == 0);
  g_thread_pool_free (self->pool, FALSE, TRUE);
  /* The links live inside the entries, which the table frees. */
  g_queue_init (&self->lru);
  g_hash_table_unref (self->memory);
  g_hash_table_unref (self->jobs);
  g_main_context_unref (self->context);
  g_free (self->dir);
  g_free (self->thumb_dir);
  g_clear_object (&self->client);

  G_OBJECT_CLASS (oxli_cover_cache_parent_class)->finalize (object);
}

static void
oxli_cover_cache_class_init (OxliCoverCacheClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = oxli_cover_cache_finalize;
}

static void
oxli_cover_cache_init (OxliCoverCache *self)
{
  self->memory = g_hash_table_new_full (g_str_hash, g_str_equal, nullptr, entry_free);
  // No free functions: a job owns its key and is freed by finish_job().
  self->jobs = g_hash_table_new (g_str_hash, g_str_equal);
  self->memory_limit = MEMORY_LIMIT;
  self->max_decodes = decode_threads ();
  // The pool has as many threads as pump() allows decodes, so waiting jobs stay in our own queue,
  // where they can still be reordered or dropped.
  self->pool = g_thread_pool_new (decode_job, nullptr, static_cast<int> (self->max_decodes), TRUE,
                                  nullptr);
  // Jobs come back on the context of the thread that creates the cache. The cache must be used
  // from that thread, as its state has no lock.
  self->context = g_main_context_ref_thread_default ();
}

OxliCoverCache *
oxli_cover_cache_new (OxliClient *client, const char *cache_dir)
{
  g_return_val_if_fail (OXLI_IS_CLIENT (client), nullptr);

  auto *self = OXLI_COVER_CACHE (g_object_new (OXLI_TYPE_COVER_CACHE, nullptr));
  self->client = OXLI_CLIENT (g_object_ref (client));
  self->dir = cache_dir != nullptr
                  ? g_strdup (cache_dir)
                  : g_build_filename (g_get_user_cache_dir (), "oxli-desktop", "covers", nullptr);
  self->thumb_dir = g_build_filename (self->dir, "scaled", nullptr);
  // Creates the full-size folder too, as the parent. On failure the cache goes on without the
  // disk: reads miss and writes fail quietly.
  if (g_mkdir_with_parents (self->thumb_dir, 0700) != 0)
    {
      int saved_errno = errno;
      g_warning ("Could not create %s: %s", self->thumb_dir, g_strerror (saved_errno));
    }
  return self;
}

GdkTexture *
oxli_cover_cache_peek (OxliCoverCache *self, const char *path_or_url, int height)
{
  g_return_val_if_fail (OXLI_IS_COVER_CACHE (self), nullptr);

  if (path_or_url == nullptr || *path_or_url == '\0')
    return nullptr;
  g_autofree char *hash = cover_hash (self, path_or_url);
  // Negative heights become 0 as in the load function, so both build the same key.
  g_autofree char *key = cover_key (hash, MAX (height, 0));
  return recall (self, key);
}

void
oxli_cover_cache_load_async (OxliCoverCache *self, const char *path_or_url, int height,
                             GCancellable *cancellable, GAsyncReadyCallback callback,
                             gpointer user_data)
{
  g_return_if_fail (OXLI_IS_COVER_CACHE (self));

  g_autoptr (GTask) task = _oxli_task_new (self, OXLI_TASK_TAG (oxli_cover_cache_load_async),
                                           cancellable, callback, user_data);

  if (path_or_url == nullptr || *path_or_url == '\0')
    {
      g_task_return_new_error (task, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No cover");
      return;
    }
  height = MAX (height, 0);
  g_autofree char *hash = cover_hash (self, path_or_url);
  g_autofree char *key = cover_key (hash, height);

  if (GdkTexture *texture = recall (self, key))
    {
      g_task_return_pointer (task, g_object_ref (texture), g_object_unref);
      return;
    }

  if (auto *job = static_cast<Job *> (g_hash_table_lookup (self->jobs, key)))
    {
      // Joins the running job at whatever stage it is, so the same cover isn't decoded or fetched
      // twice at once.
      g_ptr_array_add (job->waiters, g_steal_pointer (&task));
      /* Newest first: whoever asks again is likely looking at it now. */
      if (GQueue *queue = job->queued_in)
        {
          g_queue_unlink (queue, &job->link);
          // Cleared by hand because enqueue() asserts that the job is in no queue.
          job->queued_in = nullptr;
          enqueue (job, queue);
          pump (self);
        }
      return;
    }

  auto *job = g_new0 (Job, 1);
  job->self = OXLI_COVER_CACHE (g_object_ref (self));
  job->key = g_steal_pointer (&key);
  // The name carries no height, so one full-size file serves all the scaled ones.
  job->orig_path = g_build_filename (self->dir, hash, nullptr);
  if (height > 0)
    {
      g_autofree char *name = g_strdup_printf ("%s.%d", hash, height);
      job->thumb_path = g_build_filename (self->thumb_dir, name, nullptr);
    }
  job->path_or_url = g_strdup (path_or_url);
  job->height = height;
  job->waiters = g_ptr_array_new_with_free_func (g_object_unref);
  job->link.data = job;
  g_ptr_array_add (job->waiters, g_steal_pointer (&task));
  // Has to precede pump(), which finishes and frees the job at once if its only waiter is already
  // cancelled. For the same reason the job isn't used after that call.
  g_hash_table_insert (self->jobs, job->key, job);
  enqueue (job, &self->decodes);
  pump (self);
}

GdkTexture *
oxli_cover_cache_load_finish (OxliCoverCache *self, GAsyncResult *result, GError **error)
{
  g_return_val_if_fail (OXLI_IS_COVER_CACHE (self), nullptr);
  OXLI_TASK_CHECK_RETURN_VAL (result, self, OXLI_TASK_TAG (oxli_cover_cache_load_async), nullptr);
  // The caller owns the texture returned.
  return static_cast<GdkTexture *> (g_task_propagate_pointer (G_TASK (result), error));
}

int
oxli_cover_cache_height_for (GtkWidget *widget, int height)
{
  g_return_val_if_fail (GTK_IS_WIDGET (widget), 0);
  // A height of 200 on a display with scale factor 2 gives 400.
  return height * gtk_widget_get_scale_factor (widget);
}

gsize
_oxli_cover_cache_get_memory_bytes (OxliCoverCache *self)
{
  g_return_val_if_fail (OXLI_IS_COVER_CACHE (self), 0);
  return self->memory_bytes;
}

void
_oxli_cover_cache_set_memory_limit (OxliCoverCache *self, gsize limit)
{
  g_return_if_fail (OXLI_IS_COVER_CACHE (self));
  // Evicts nothing by itself; a lower limit takes effect when the next texture is remembered.
  self->memory_limit = limit;
}
