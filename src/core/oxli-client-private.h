#pragma once

/* The request engine shared by the client's modules: the API operations and
 * device sign-in run every request through these. */

#include <libsoup/soup.h>

#include "oxli-client.h"

G_BEGIN_DECLS

/* Source tags are the addresses of the starting functions. */
#define OXLI_TAG(function) (reinterpret_cast<gpointer> (function))

/* Turns the root of a 2xx reply (NULL for an empty body) into the
 * operation's result, or fails with an OXLI_ERROR_BAD_RESPONSE error. */
typedef gpointer (*OxliParseFunc) (OxliClient *client, JsonNode *root, gpointer parse_data,
                                   GError **error);

/* Starts one API request. @form, when given, makes it a multipart/form-data
 * request of @method (POST or PUT); @body, when given, is sent as compact
 * JSON. The task's source tag is @source_tag. */
void _oxli_client_request_async (OxliClient *self, const char *method, const char *path,
                                 JsonNode *body, SoupMultipart *form, OxliParseFunc parse,
                                 gpointer parse_data, GDestroyNotify result_free,
                                 gpointer source_tag, GCancellable *cancellable,
                                 GAsyncReadyCallback callback, gpointer user_data);

/* Checks that @result is a task of @self started by @source_tag and hands
 * over its result or error. */
gpointer _oxli_client_request_finish (OxliClient *self, GAsyncResult *result, gpointer source_tag,
                                      GError **error);

/* Streams a GET of @path into @destination; the task returns TRUE. */
void _oxli_client_start_download (OxliClient *self, const char *path, GFile *destination,
                                  OxliProgressFunc progress, gpointer progress_data,
                                  gpointer source_tag, GCancellable *cancellable,
                                  GAsyncReadyCallback callback, gpointer user_data);

/* Uploads @file (and the options' screenshot) as a multipart form and reads
 * the reply as an OxliAsset of @kind. */
void _oxli_client_start_upload (OxliClient *self, const char *method, const char *path,
                                OxliAssetKind kind, GFile *file, const OxliUploadOptions *options,
                                gpointer source_tag, GCancellable *cancellable,
                                GAsyncReadyCallback callback, gpointer user_data);

/* The shape failure of the reply readers. */
void _oxli_client_set_shape_error (GError **error, const char *word);

/* Tests shorten the I/O time-out instead of waiting a minute. */
void _oxli_client_set_io_timeout (OxliClient *self, guint seconds);

/* For tests: the most one byte fetch may read. */
void _oxli_client_set_bytes_limit (OxliClient *self, gsize limit);

G_END_DECLS
