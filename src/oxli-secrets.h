#pragma once

/* The sign-in token of each server address, kept between runs: in the
 * desktop keyring, or, when there is no Secret Service at all, in a file in
 * the data folder that only the user can read.
 *
 * Operations on one address run one after another in the order they were
 * started, so a sign-out followed at once by a sign-in never loses the new
 * token. Every task has no source object and ends on the main loop. */

#include <gio/gio.h>

G_BEGIN_DECLS

void oxli_secrets_store_async (const char *server_url, const char *token, GCancellable *cancellable,
                               GAsyncReadyCallback callback, gpointer user_data);
gboolean oxli_secrets_store_finish (GAsyncResult *result, GError **error);

/* The result is the token, or NULL (without an error) when nothing is
 * stored; the caller wipes it before freeing it. */
void oxli_secrets_lookup_async (const char *server_url, GCancellable *cancellable,
                                GAsyncReadyCallback callback, gpointer user_data);
char *oxli_secrets_lookup_finish (GAsyncResult *result, GError **error);

/* Only cancellation is an error: no item or no keyring counts as cleared. */
void oxli_secrets_clear_async (const char *server_url, GCancellable *cancellable,
                               GAsyncReadyCallback callback, gpointer user_data);
gboolean oxli_secrets_clear_finish (GAsyncResult *result, GError **error);

/* Whether the token of @server_url sits in the private file. */
gboolean oxli_secrets_in_file (const char *server_url);

G_END_DECLS
