/*
 * Declares MD5 hashing for files, blocking or asynchronous, and for bytes in memory; the caller
 * frees each digest with g_free.
 */
#pragma once

#include <gio/gio.h>

G_BEGIN_DECLS

/* Content hashes: lower-case hexadecimal MD5 digests. */

char *oxli_hash_file (GFile *file, GCancellable *cancellable, GError **error);
void oxli_hash_file_async (GFile *file, GCancellable *cancellable, GAsyncReadyCallback callback,
                           gpointer user_data);
char *oxli_hash_file_finish (GAsyncResult *result, GError **error);
char *oxli_hash_bytes (GBytes *bytes);

G_END_DECLS
