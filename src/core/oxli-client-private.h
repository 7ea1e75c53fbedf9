#pragma once

/* What the client's files share: the instance, the request pipeline that
 * the API operations and device sign-in run every request through, and the
 * transfers.
 *
 *   oxli-client.cpp           the object, addresses and the token rule
 *   oxli-client-request.cpp   failure mapping, redirects, reading replies
 *   oxli-client-transfer.cpp  byte fetch, download, multipart upload
 *   oxli-client-api.cpp       the API operations
 *   oxli-client-device.cpp    device sign-in */

#include <libsoup/soup.h>

#include "oxli-client.h"
#include "oxli-task-private.h"

G_BEGIN_DECLS

/* How addresses are parsed: as the HTTP library parses them. */
#define OXLI_CLIENT_URI_FLAGS (static_cast<GUriFlags> (SOUP_HTTP_URI_FLAGS))

struct _OxliClient
{
  GObject parent_instance;

  /* owned */
  SoupSession *session;
  char *base_url;
  GUri *base_uri; /* as the HTTP library normalises it, for the token rule */
  char *token;

  /* state */
  gsize bytes_limit; /* of one byte fetch */
};

/* What a message asks for, which decides its headers. */
typedef enum
{
  OXLI_MESSAGE_API,
  OXLI_MESSAGE_BYTES,
  OXLI_MESSAGE_DOWNLOAD,
} OxliMessageKind;

/* The token rule: whether @uri, as the HTTP library will send it, lies
 * inside the server's base. */
gboolean _oxli_client_uri_in_scope (OxliClient *self, GUri *uri);

/* Sets the headers of @kind and, inside the server's base only, the token. */
void _oxli_client_prepare_message (OxliClient *self, SoupMessage *message, OxliMessageKind kind);

/* A prepared message for @path (or a whole address), or NULL with an
 * OXLI_ERROR_INVALID_INPUT error. */
SoupMessage *_oxli_client_build_message (OxliClient *self, const char *method, const char *path,
                                         OxliMessageKind kind, GError **error);

/* Failure mapping: a transport error as the network error the user sees
 * (cancellation and errors of this program pass unchanged), and a reply
 * outside 2xx as the status rule's error, with the detail of @body if any. */
GError *_oxli_client_network_error (GError *error);
GError *_oxli_client_status_error (guint status, const char *reason, GBytes *body);

/* The announced length of the reply, 0 when none was announced. */
goffset _oxli_client_reply_length (SoupMessage *message);

void _oxli_client_close_quietly (GInputStream *stream);

/* Sends @message (a new reference is taken), following redirects that stay
 * inside the server; the result is the reply body as a stream, and
 * @message the message that got the final answer. Transport failures arrive
 * already mapped. */
void _oxli_client_send_async (OxliClient *self, SoupMessage *message, OxliMessageKind kind,
                              int io_priority, GCancellable *cancellable,
                              GAsyncReadyCallback callback, gpointer user_data);
GInputStream *_oxli_client_send_finish (GAsyncResult *result, SoupMessage **message,
                                        GError **error);

/* The body of a 2xx reply to the message sent for @task, with @slot set to
 * the message that got it. For any other outcome @task is ended, and the
 * result is NULL. */
GInputStream *_oxli_client_successful_reply (GTask *task, GAsyncResult *result, SoupMessage **slot);

/* Reads @stream to its end, or until more than @max bytes came; the finish
 * gives the body read so far and whether it is the whole body. */
void _oxli_client_read_body_async (GObject *owner, GInputStream *stream, gsize max, int io_priority,
                                   GCancellable *cancellable, GAsyncReadyCallback callback,
                                   gpointer user_data);
GBytes *_oxli_client_read_body_finish (GAsyncResult *result, bool *complete, GError **error);

inline bool
_oxli_client_status_is_success (guint status)
{
  return status >= 200 && status <= 299;
}

/* Turns the root of a 2xx reply (NULL for an empty body) into the
 * operation's result, or fails with an OXLI_ERROR_BAD_RESPONSE error. */
typedef gpointer (*OxliParseFunc) (OxliClient *client, JsonNode *root, gpointer parse_data,
                                   GError **error);

/* Starts one API request. @form, when given, makes it a multipart/form-data
 * request of @method (POST or PUT); @body, when given, is sent as compact
 * JSON. The task is tagged and named by @tag. */
void _oxli_client_request_async (OxliClient *self, const char *method, const char *path,
                                 JsonNode *body, SoupMultipart *form, OxliParseFunc parse,
                                 gpointer parse_data, GDestroyNotify result_free, OxliTaskTag tag,
                                 GCancellable *cancellable, GAsyncReadyCallback callback,
                                 gpointer user_data);

/* Called in the main context as soon as the whole body of a 2xx reply has
 * arrived, before it is parsed. */
typedef void (*OxliBodyArrivedFunc) (gpointer data);

/* The same, telling @arrived when the body is in. */
void _oxli_client_request_hooked_async (OxliClient *self, const char *method, const char *path,
                                        JsonNode *body, SoupMultipart *form, OxliParseFunc parse,
                                        gpointer parse_data, GDestroyNotify result_free,
                                        OxliBodyArrivedFunc arrived, gpointer arrived_data,
                                        GDestroyNotify arrived_data_free, OxliTaskTag tag,
                                        GCancellable *cancellable, GAsyncReadyCallback callback,
                                        gpointer user_data);

/* Checks that @result is a task of @self started by @tag and hands
 * over its result or error. */
gpointer _oxli_client_request_finish (OxliClient *self, GAsyncResult *result, OxliTaskTag tag,
                                      GError **error);

/* Streams a GET of @path into @destination; the task returns TRUE. */
void _oxli_client_start_download (OxliClient *self, const char *path, GFile *destination,
                                  OxliProgressFunc progress, gpointer progress_data,
                                  OxliTaskTag tag, GCancellable *cancellable,
                                  GAsyncReadyCallback callback, gpointer user_data);

/* Uploads @file, or @bytes under @name when given (and the options'
 * screenshot), as a multipart form and reads the reply as an OxliAsset of
 * @kind. */
void _oxli_client_start_upload (OxliClient *self, const char *method, const char *path,
                                OxliAssetKind kind, GFile *file, GBytes *bytes, const char *name,
                                const OxliUploadOptions *options, OxliTaskTag tag,
                                GCancellable *cancellable, GAsyncReadyCallback callback,
                                gpointer user_data);

/* oxli_client_upload_asset_async() of bytes the caller already holds, sent
 * under @name; finished with oxli_client_upload_asset_finish(). */
void _oxli_client_upload_asset_bytes_async (OxliClient *self, OxliAssetKind kind, gint64 rom_id,
                                            const char *name, GBytes *bytes,
                                            const OxliUploadOptions *options,
                                            GCancellable *cancellable, GAsyncReadyCallback callback,
                                            gpointer user_data);

/* The shape failure of the reply readers. */
void _oxli_client_set_shape_error (GError **error, const char *word);

/* Test seams: not for the program's own use */

/* Tests shorten the I/O time-out instead of waiting a minute. */
void _oxli_client_set_io_timeout (OxliClient *self, guint seconds);

/* The most one byte fetch may read. */
void _oxli_client_set_bytes_limit (OxliClient *self, gsize limit);

G_END_DECLS
