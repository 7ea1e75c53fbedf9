// Carries a request from its arguments to a parsed result as a chain of callbacks around one
// GTask. _oxli_client_request_hooked_async() builds the message, the send stage repeats itself for
// each redirect, request_sent() sorts out failed statuses, and request_body_read() checks the body
// and has it parsed inline or on a worker thread. Each callback adopts the task reference that
// arrives as its user data, and then either ends the task or steals the reference for the next
// stage. The send and read stages are tasks of their own, with their state kept as task data.
#define G_LOG_DOMAIN "oxli-client"

/* The request pipeline: sending with redirects followed by hand, reading
 * replies into memory, mapping failures to the errors the user sees, and
 * the JSON request every API operation makes. */

#include "oxli-client.h"
#include "oxli-client-private.h"
#include "oxli-error.h"
#include "oxli-models-private.h"

#include <string.h>

namespace
{

// A body of 65535 bytes is still parsed in the callback that received it; one byte more goes to a
// worker thread.
constexpr gsize INLINE_PARSE_LIMIT = 65535;
// Bounds both how much of a failed reply is read and how much error_detail() will parse.
constexpr gsize DETAIL_BODY_LIMIT = 65536;
/* Nothing the API sends comes near this; a bigger reply is not held in
 * memory at all. */
constexpr gsize JSON_BODY_LIMIT = 64 * 1024 * 1024;
constexpr gsize READ_BLOCK = 65536;
constexpr guint MAX_REDIRECTS = 20;

} // namespace

/* Failure mapping */

namespace
{

// Digs a readable message out of an error body and returns a new string, or NULL when there is
// none. "detail" may be a string, an array whose first object has "msg", or an object with "error"
// or "message". For example, {"detail":[{"msg":"Field required"}]} gives "Field required". Parse
// failures are dropped, since the caller then falls back to a text for the status.
char *
error_detail (GBytes *body)
{
  gsize size = 0;
  const char *data
      = body != nullptr ? static_cast<const char *> (g_bytes_get_data (body, &size)) : nullptr;
  // The size stays 0 for a NULL body, so this test also keeps the NULL data pointer away from the
  // parser.
  if (size < 1 || size > DETAIL_BODY_LIMIT)
    return nullptr;

  g_autoptr (JsonNode) root = nullptr;
  if (!_oxli_json_parse (data, static_cast<gssize> (size), &root, nullptr) || root == nullptr
      || !JSON_NODE_HOLDS_OBJECT (root))
    return nullptr;
  JsonNode *detail = json_object_get_member (json_node_get_object (root), "detail");
  if (detail == nullptr)
    return nullptr;

  if (JSON_NODE_HOLDS_VALUE (detail) && json_node_get_value_type (detail) == G_TYPE_STRING)
    return g_strdup (json_node_get_string (detail));

  if (JSON_NODE_HOLDS_ARRAY (detail))
    {
      JsonArray *array = json_node_get_array (detail);
      if (json_array_get_length (array) > 0)
        {
          JsonNode *first = json_array_get_element (array, 0);
          if (JSON_NODE_HOLDS_OBJECT (first))
            {
              const char *msg = oxli_json_get_string (json_node_get_object (first), "msg", nullptr);
              return g_strdup (msg);
            }
        }
      return nullptr;
    }

  if (JSON_NODE_HOLDS_OBJECT (detail))
    {
      JsonObject *object = json_node_get_object (detail);
      const char *text = oxli_json_get_string (object, "error", nullptr);
      if (text == nullptr)
        text = oxli_json_get_string (object, "message", nullptr);
      return g_strdup (text);
    }

  return nullptr;
}

} // namespace

// Takes ownership of @error, which must not be NULL, and returns either the same error or a
// replacement. The caller must not use the old pointer afterwards.
GError *
_oxli_client_network_error (GError *error)
{
  // Letting OXLI_ERROR through makes a second mapping harmless: the message does not get its
  // prefix twice.
  if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED) || error->domain == OXLI_ERROR)
    return error;

  GError *mapped = error->domain == G_TLS_ERROR
                       ? g_error_new (OXLI_ERROR, OXLI_ERROR_NETWORK,
                                      "Could not establish a secure connection: %s", error->message)
                       : g_error_new (OXLI_ERROR, OXLI_ERROR_NETWORK,
                                      "Could not reach the server: %s", error->message);
  // The original domain and code have to be saved before the error is freed, as the mapped error
  // carries only its message text.
  oxli_error_set_cause (mapped, error->domain, error->code);
  g_error_free (error);
  return mapped;
}

// Picks the error in three steps: a device sign-in answer for status 400, then the status table,
// then a general server error. A 400 with detail "slow_down" gives OXLI_ERROR_SLOW_DOWN, while a
// 403 with the same detail gives OXLI_ERROR_FORBIDDEN with "slow_down" as its text.
GError *
_oxli_client_status_error (guint status, const char *reason, GBytes *body)
{
  struct StatusText
  {
    guint status;
    OxliError code;
    const char *text;
  };
  static constexpr StatusText table[] = {
    { 401, OXLI_ERROR_UNAUTHORIZED, "Your sign-in has expired or was revoked" },
    { 403, OXLI_ERROR_FORBIDDEN, "Your account does not have permission to do that" },
    { 404, OXLI_ERROR_NOT_FOUND, "Not found on the server" },
    { 409, OXLI_ERROR_CONFLICT, "The server already has a different version" },
    { 413, OXLI_ERROR_TOO_LARGE, "The file is larger than the server allows" },
    { 429, OXLI_ERROR_RATE_LIMITED, "Too many requests. Try again in a moment" },
  };
  struct DeviceAnswer
  {
    const char *detail;
    OxliError code;
    const char *text;
  };
  // These strings are matched whole and case-sensitively, and only for status 400.
  static constexpr DeviceAnswer device_answers[] = {
    { "authorization_pending", OXLI_ERROR_PENDING, "Waiting for approval" },
    { "slow_down", OXLI_ERROR_SLOW_DOWN, "Polling too fast" },
    { "access_denied", OXLI_ERROR_DENIED, "The request was denied in Oxli" },
    { "expired_token", OXLI_ERROR_EXPIRED, "The code expired. Start again to get a new one" },
  };

  g_autofree char *detail = error_detail (body);

  if (status == 400 && detail != nullptr)
    for (const auto &answer : device_answers)
      if (g_strcmp0 (detail, answer.detail) == 0)
        return g_error_new_literal (OXLI_ERROR, answer.code, answer.text);

  // The status decides the error code, but a detail from the server replaces the default text.
  for (const auto &entry : table)
    if (entry.status == status)
      return g_error_new_literal (OXLI_ERROR, entry.code, detail != nullptr ? detail : entry.text);

  // A 400 with an unlisted detail ends up here too. The literal form keeps a percent sign in the
  // server's text from being read as a format.
  if (detail != nullptr)
    return g_error_new_literal (OXLI_ERROR, OXLI_ERROR_SERVER, detail);
  return g_error_new (OXLI_ERROR, OXLI_ERROR_SERVER, "The server answered %u %s", status,
                      reason != nullptr ? reason : "");
}

goffset
_oxli_client_reply_length (SoupMessage *message)
{
  SoupMessageHeaders *headers = soup_message_get_response_headers (message);
  // A chunked reply, for one, has no length to give. An announced length of 0 also returns 0, so
  // callers can use the result only when it is above 0.
  if (soup_message_headers_get_encoding (headers) != SOUP_ENCODING_CONTENT_LENGTH)
    return 0;
  return soup_message_headers_get_content_length (headers);
}

void
_oxli_client_close_quietly (GInputStream *stream)
{
  // The pending operation holds its own reference to the stream, so the caller may drop its
  // reference at once. With no callback, a failure to close goes unreported.
  if (stream != nullptr)
    g_input_stream_close_async (stream, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
}

/* Sending, with redirects followed by hand */

namespace
{

// State of one send across all its redirects, owned by the task.
struct SendData
{
  // Owned, and replaced at each hop, so at the end it is the message that got the final answer.
  SoupMessage *message;
  OxliMessageKind kind;
  int io_priority;
  guint hops;
};

void
send_data_free (gpointer data)
{
  auto *send = static_cast<SendData *> (data);
  g_clear_object (&send->message);
  g_free (send);
}

// Declared ahead because send_message_now() and this callback call each other, once per redirect.
void send_message_sent (GObject *source, GAsyncResult *result, gpointer user_data);

bool
is_followed_redirect (guint status)
{
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Takes over the caller's reference to @task, which travels as user data until send_message_sent()
// adopts it.
void
send_message_now (GTask *task)
{
  auto *self = OXLI_CLIENT (g_task_get_source_object (task));
  auto *send = static_cast<SendData *> (g_task_get_task_data (task));
  soup_session_send_async (self->session, send->message, send->io_priority,
                           g_task_get_cancellable (task), send_message_sent, task);
}

GError *
redirect_error (const char *target)
{
  return g_error_new (OXLI_ERROR, OXLI_ERROR_SERVER, "The server redirected the request to %s",
                      target);
}

// Ends the task with an error or a reply stream, or sends the next message after a redirect. A
// reply of 404 or 500 counts as success here; judging the status is left to the caller of the
// send.
void
send_message_sent (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *self = OXLI_CLIENT (g_task_get_source_object (task));
  auto *send = static_cast<SendData *> (g_task_get_task_data (task));
  GError *error = nullptr;

  g_autoptr (GInputStream) stream
      = soup_session_send_finish (SOUP_SESSION (source), result, &error);
  if (stream == nullptr)
    {
      g_debug ("%s %s failed: %s", soup_message_get_method (send->message),
               g_uri_get_path (soup_message_get_uri (send->message)), error->message);
      g_task_return_error (task, _oxli_client_network_error (error));
      return;
    }

  guint status = soup_message_get_status (send->message);
  g_debug ("%s %s: %u", soup_message_get_method (send->message),
           g_uri_get_path (soup_message_get_uri (send->message)), status);

  const char *location = soup_message_headers_get_one (
      soup_message_get_response_headers (send->message), "Location");
  // A 3xx without a Location header is handed on like any other reply, and
  // _oxli_client_successful_reply() later turns it into a status error.
  if (status < 300 || status > 399 || location == nullptr)
    {
      g_task_return_pointer (task, g_steal_pointer (&stream), g_object_unref);
      return;
    }

  // The redirect's own body is not needed. The variable keeps its reference, which is dropped when
  // the function returns.
  _oxli_client_close_quietly (stream);

  GUri *current = soup_message_get_uri (send->message);
  g_autoptr (GUri) target
      = g_uri_parse_relative (current, location, OXLI_CLIENT_URI_FLAGS, nullptr);
  g_autofree char *target_text = target != nullptr ? g_uri_to_string (target) : g_strdup (location);
  bool usable = target != nullptr && g_uri_get_host (target) != nullptr
                && *g_uri_get_host (target) != '\0'
                && (g_strcmp0 (g_uri_get_scheme (target), "http") == 0
                    || g_strcmp0 (g_uri_get_scheme (target), "https") == 0);

  /* Only a GET that stays inside the server is followed: anything else
   * would replay a request without its body, or carry the token away. */
  bool follow = usable && is_followed_redirect (status)
                && g_strcmp0 (soup_message_get_method (send->message), SOUP_METHOD_GET) == 0
                && _oxli_client_uri_in_scope (self, current);
  // The scope is checked once more on the address the new message really holds, as that is what
  // will be sent. A redirect that is not followed leaves @next NULL and ends in the same error.
  g_autoptr (SoupMessage) next
      = follow ? soup_message_new_from_uri (SOUP_METHOD_GET, target) : nullptr;
  if (next == nullptr || !_oxli_client_uri_in_scope (self, soup_message_get_uri (next)))
    {
      g_task_return_error (task, redirect_error (target_text));
      return;
    }
  // The count is raised before the comparison, so the 20th redirect is still followed and the 21st
  // fails.
  if (++send->hops > MAX_REDIRECTS)
    {
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_SERVER,
                               "The server redirected the request too many times");
      return;
    }

  // A new message starts without the old one's headers, so those of the kind, and the token where
  // allowed, are set again at each hop.
  _oxli_client_prepare_message (self, next, send->kind);
  soup_message_set_priority (next, soup_message_get_priority (send->message));
  // Replacing the message drops the old one, along with the address that @current points to, so
  // nothing may read @current after this.
  g_set_object (&send->message, next);
  send_message_now (g_steal_pointer (&task));
}

} // namespace

/* Sends @message (a new reference is taken); the task's result is the reply
 * body as a stream, with the message that got the final answer left in the
 * task data. Transport failures arrive already mapped. */
void
_oxli_client_send_async (OxliClient *self, SoupMessage *message, OxliMessageKind kind,
                         int io_priority, GCancellable *cancellable, GAsyncReadyCallback callback,
                         gpointer user_data)
{
  g_autoptr (GTask) task = _oxli_task_new (self, OXLI_TASK_TAG (_oxli_client_send_async),
                                           cancellable, callback, user_data);

  auto *send = g_new0 (SendData, 1);
  send->message = SOUP_MESSAGE (g_object_ref (message));
  send->kind = kind;
  send->io_priority = io_priority;
  // The task owns the state from here on, which lets the finish function still read the final
  // message from it.
  g_task_set_task_data (task, send, send_data_free);

  send_message_now (g_steal_pointer (&task));
}

// On success the caller owns both the stream and the reference put in @message. On failure
// @message is left untouched, so it should be set to NULL beforehand.
GInputStream *
_oxli_client_send_finish (GAsyncResult *result, SoupMessage **message, GError **error)
{
  g_assert (_oxli_task_has_tag (result, OXLI_TASK_TAG (_oxli_client_send_async)));

  GTask *task = G_TASK (result);
  auto *send = static_cast<SendData *> (g_task_get_task_data (task));
  GInputStream *stream = static_cast<GInputStream *> (g_task_propagate_pointer (task, error));
  if (stream != nullptr)
    *message = SOUP_MESSAGE (g_object_ref (send->message));
  return stream;
}

/* Reading a reply body into memory, up to a limit */

namespace
{

struct ReadData
{
  GInputStream *stream;
  // Between reads its length is the number of bytes received; during a read it is longer by one
  // READ_BLOCK of room.
  GByteArray *buffer;
  gsize max;
  int io_priority;
  // Set only when the stream reported its end, so it stays false after an error or when the limit
  // was passed.
  bool complete;
};

// The buffer is already NULL when the body was handed out as the result, and g_clear_pointer()
// allows for that.
void
read_data_free (gpointer data)
{
  auto *read = static_cast<ReadData *> (data);
  _oxli_client_close_quietly (read->stream);
  g_clear_object (&read->stream);
  g_clear_pointer (&read->buffer, g_byte_array_unref);
  g_free (read);
}

void read_body_next (GTask *task);

void
read_body_block_done (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *read = static_cast<ReadData *> (g_task_get_task_data (task));
  GError *error = nullptr;

  gssize n = g_input_stream_read_finish (G_INPUT_STREAM (source), result, &error);
  if (n < 0)
    {
      // Read errors are returned as they are; the callers decide whether to map or ignore them.
      g_task_return_error (task, error);
      return;
    }

  // Takes back the room added before the read and keeps only what arrived. With 100 bytes held,
  // the length was 65636 during the read; if 200 bytes came, it is now set to 300.
  gsize before = read->buffer->len - READ_BLOCK;
  g_byte_array_set_size (read->buffer, static_cast<guint> (before + static_cast<gsize> (n)));

  if (n == 0 || read->buffer->len > read->max)
    {
      // A body of exactly @max bytes is not yet known to be whole. One more read follows: if it
      // returns 0 the body is complete, and if it returns a byte the length passes the limit and
      // the body counts as cut off.
      read->complete = n == 0;
      // Stealing the array leaves NULL in the task data, so read_data_free() does not release it a
      // second time.
      GBytes *bytes = g_byte_array_free_to_bytes (g_steal_pointer (&read->buffer));
      g_task_return_pointer (task, bytes, OXLI_DESTROY (g_bytes_unref));
      return;
    }

  read_body_next (g_steal_pointer (&task));
}

void
read_body_next (GTask *task)
{
  auto *read = static_cast<ReadData *> (g_task_get_task_data (task));
  gsize before = read->buffer->len;
  // Growing the array may move its memory, so the data pointer is taken only after this call.
  g_byte_array_set_size (read->buffer, static_cast<guint> (before + READ_BLOCK));
  // Asks for at most one byte beyond the limit: with a limit of 65536 and 65000 bytes held, that
  // is 537. The previous length is at most the limit whenever this runs, so the subtraction cannot
  // wrap and at least one byte is requested.
  gsize wanted = MIN (READ_BLOCK, read->max + 1 - before);
  g_input_stream_read_async (read->stream, read->buffer->data + before, wanted, read->io_priority,
                             g_task_get_cancellable (task), read_body_block_done, task);
}

} // namespace

/* Reads @stream to its end, or until more than @max bytes came. */
void
_oxli_client_read_body_async (GObject *owner, GInputStream *stream, gsize max, int io_priority,
                              GCancellable *cancellable, GAsyncReadyCallback callback,
                              gpointer user_data)
{
  // GByteArray counts its length in a guint, so the limit plus one block of spare room has to fit
  // in that type.
  g_assert (max < G_MAXUINT - READ_BLOCK);

  g_autoptr (GTask) task = _oxli_task_new (owner, OXLI_TASK_TAG (_oxli_client_read_body_async),
                                           cancellable, callback, user_data);

  auto *read = g_new0 (ReadData, 1);
  read->stream = G_INPUT_STREAM (g_object_ref (stream));
  read->buffer = g_byte_array_new ();
  read->max = max;
  read->io_priority = io_priority;
  g_task_set_task_data (task, read, read_data_free);

  read_body_next (g_steal_pointer (&task));
}

/* The body read so far; *complete tells whether it is the whole body (at
 * most the limit). */
GBytes *
_oxli_client_read_body_finish (GAsyncResult *result, bool *complete, GError **error)
{
  g_assert (_oxli_task_has_tag (result, OXLI_TASK_TAG (_oxli_client_read_body_async)));

  // The flag lives in the task data, which lasts as long as @result. It is also set when the read
  // failed, and is false then.
  auto *read = static_cast<ReadData *> (g_task_get_task_data (G_TASK (result)));
  *complete = read->complete;
  return static_cast<GBytes *> (g_task_propagate_pointer (G_TASK (result), error));
}

/* A reply outside 2xx */

namespace
{

// Holds a reference to the task and one to the message while the body of a failed reply is read.
struct StatusFailure
{
  GTask *task;
  SoupMessage *message;
};

void
status_failure_body_read (GObject *source, GAsyncResult *result, gpointer user_data)
{
  auto *failure = static_cast<StatusFailure *> (user_data);
  // The two references move into automatic variables, so the struct can be freed before any of the
  // returns below.
  g_autoptr (GTask) task = failure->task;
  g_autoptr (SoupMessage) message = failure->message;
  g_free (failure);

  bool complete = false;
  g_autoptr (GError) read_error = nullptr;
  g_autoptr (GBytes) body = _oxli_client_read_body_finish (result, &complete, &read_error);
  // Cancellation must reach the caller as such. Any other read error is ignored, because the
  // status alone is enough for a useful error.
  if (g_error_matches (read_error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    {
      g_task_return_error (task, g_steal_pointer (&read_error));
      return;
    }
  // A body that was cut off is not searched for a detail, as its JSON would be incomplete.
  g_task_return_error (task, _oxli_client_status_error (soup_message_get_status (message),
                                                        soup_message_get_reason_phrase (message),
                                                        complete ? body : nullptr));
}

/* Ends @task (whose reference this takes) with the status rule's error for
 * @message, once the start of the body has been read for a detail. */
void
fail_with_status (GTask *task, SoupMessage *message, GInputStream *stream)
{
  auto *failure = g_new0 (StatusFailure, 1);
  failure->task = task;
  failure->message = SOUP_MESSAGE (g_object_ref (message));
  _oxli_client_read_body_async (G_OBJECT (g_task_get_source_object (task)), stream,
                                DETAIL_BODY_LIMIT, G_PRIORITY_DEFAULT,
                                g_task_get_cancellable (task), status_failure_body_read, failure);
}

} // namespace

/* The body of a 2xx reply to the message sent for @task, with @slot set to
 * the message that got it (the last one after redirects). For any other
 * outcome @task is ended, and the result is NULL. */
GInputStream *
_oxli_client_successful_reply (GTask *task, GAsyncResult *result, SoupMessage **slot)
{
  GError *error = nullptr;
  SoupMessage *message = nullptr;
  g_autoptr (GInputStream) stream = _oxli_client_send_finish (result, &message, &error);
  if (stream == nullptr)
    {
      // The send stage has already mapped this error, so it is passed on unchanged.
      g_task_return_error (task, error);
      return nullptr;
    }
  g_set_object (slot, message);
  // @slot now holds its own reference, so @message remains valid for the status check below.
  g_object_unref (message);

  if (!_oxli_client_status_is_success (soup_message_get_status (message)))
    {
      // The caller keeps its reference to the task, so a second one is taken for
      // fail_with_status(). The task therefore ends later, after this function has returned NULL.
      fail_with_status (G_TASK (g_object_ref (task)), message, stream);
      return nullptr;
    }
  return static_cast<GInputStream *> (g_steal_pointer (&stream));
}

/* The request pipeline */

namespace
{

// With a coding such as gzip, Content-Length counts the encoded bytes while the body read here is
// decoded, so the two cannot be compared.
bool
reply_has_content_coding (SoupMessage *message)
{
  const char *coding = soup_message_headers_get_list (soup_message_get_response_headers (message),
                                                      "Content-Encoding");
  return coding != nullptr && g_ascii_strcasecmp (coding, "identity") != 0;
}

// What one request needs after the send, owned by its task until the task is finalised.
struct RequestData
{
  // First the message as sent; _oxli_client_successful_reply() replaces it with the one that got
  // the answer, whose headers give the expected length.
  SoupMessage *message;
  OxliParseFunc parse;
  // Handed to the parse function as it is, so it must remain valid until that function has run.
  gpointer parse_data;
  GDestroyNotify parse_data_free;
  GDestroyNotify result_free;
  OxliBodyArrivedFunc arrived;
  gpointer arrived_data;
  GDestroyNotify arrived_data_free;
};

void
request_data_free (gpointer data)
{
  auto *request = static_cast<RequestData *> (data);
  g_clear_object (&request->message);
  if (request->parse_data_free != nullptr)
    request->parse_data_free (request->parse_data);
  // Runs whether or not the hook was called, so the hook itself must not free its data.
  if (request->arrived_data_free != nullptr)
    request->arrived_data_free (request->arrived_data);
  g_free (request);
}

GError *
invalid_json_error (const GError *parse_error)
{
  return g_error_new (OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                      "The server sent invalid JSON. Is this a Oxli server? (%s)",
                      parse_error->message);
}

// Returns a node the caller owns, or NULL with @error set.
JsonNode *
parse_json (GBytes *body, GError **error)
{
  gsize size = 0;
  const char *data = static_cast<const char *> (g_bytes_get_data (body, &size));
  JsonNode *root = nullptr;
  g_autoptr (GError) parse_error = nullptr;
  if (!_oxli_json_parse (data, static_cast<gssize> (size), &root, &parse_error))
    {
      g_propagate_error (error, invalid_json_error (parse_error));
      return nullptr;
    }
  // A document that parses but has no root becomes a JSON null node, so that NULL can only mean
  // failure.
  return root != nullptr ? root : json_node_new (JSON_NODE_NULL);
}

// Runs the operation's reader and ends the task with its result. @root is borrowed and may be NULL
// for an empty body. A reader signals failure by returning NULL, so a successful one must return
// something else.
void
request_parse_and_return (GTask *task, JsonNode *root)
{
  auto *request = static_cast<RequestData *> (g_task_get_task_data (task));
  GError *error = nullptr;
  gpointer value = request->parse (OXLI_CLIENT (g_task_get_source_object (task)), root,
                                   request->parse_data, &error);
  if (value == nullptr)
    {
      // g_task_return_error() needs an error, so a reader that returned NULL without setting one
      // gets this general text.
      if (error == nullptr)
        error = g_error_new_literal (OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                                     "The server sent an unexpected response");
      g_task_return_error (task, error);
      return;
    }
  // The free function is there for a result that is never collected by the finish function.
  g_task_return_pointer (task, value, request->result_free);
}

// Runs on a worker thread and touches only the body bytes. The operation's reader, which is given
// the client, is left to request_parsed_in_thread().
void
parse_in_thread (GTask *task, gpointer source, gpointer task_data, GCancellable *cancellable)
{
  GError *error = nullptr;
  JsonNode *root = parse_json (static_cast<GBytes *> (task_data), &error);
  if (root == nullptr)
    g_task_return_error (task, error);
  else
    g_task_return_pointer (task, root, OXLI_DESTROY (json_node_unref));
}

// Called back in the main context where the worker task was created, not on the worker thread.
void
request_parsed_in_thread (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  GError *error = nullptr;
  // The tree is released when this function returns, so readers must copy whatever they keep from
  // it.
  g_autoptr (JsonNode) root
      = static_cast<JsonNode *> (g_task_propagate_pointer (G_TASK (result), &error));
  if (root == nullptr)
    {
      g_task_return_error (task, error);
      return;
    }
  request_parse_and_return (task, root);
}

void
request_body_read (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  GError *error = nullptr;
  bool complete = false;

  g_autoptr (GBytes) body = _oxli_client_read_body_finish (result, &complete, &error);
  if (body == nullptr)
    {
      // A connection lost in the middle of the body is reported like one that failed at the start;
      // cancellation passes through unchanged.
      g_task_return_error (task, _oxli_client_network_error (error));
      return;
    }
  if (!complete)
    {
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                               "The server sent a reply larger than 64 MiB");
      return;
    }

  /* A connection that closes early can look like the end of the body;
   * without a content coding the length tells. */
  gsize size = g_bytes_get_size (body);
  auto *request = static_cast<RequestData *> (g_task_get_task_data (task));
  goffset expected = _oxli_client_reply_length (request->message);
  // With 500 bytes announced and 320 received, the request fails as a network error instead of
  // going on to confusing JSON errors.
  if (expected > 0 && static_cast<goffset> (size) != expected
      && !reply_has_content_coding (request->message))
    {
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_NETWORK,
                               "Could not reach the server: Connection terminated unexpectedly");
      return;
    }

  // Comes after the completeness checks but before parsing, so the hook may have run even though
  // the request later fails on bad JSON.
  if (request->arrived != nullptr)
    request->arrived (request->arrived_data);

  if (size == 0)
    {
      // The reader decides what an empty reply means: read_token() rejects it, while
      // parse_any_json() makes a JSON null of it.
      request_parse_and_return (task, nullptr);
      return;
    }
  if (size <= INLINE_PARSE_LIMIT)
    {
      g_autoptr (JsonNode) root = parse_json (body, &error);
      if (root == nullptr)
        g_task_return_error (task, error);
      else
        request_parse_and_return (task, root);
      return;
    }

  // Fetched in a statement of its own because the call below steals @task among its arguments, and
  // C++ does not fix the order in which arguments are evaluated.
  GCancellable *cancellable = g_task_get_cancellable (task);
  g_autoptr (GTask) worker = _oxli_task_new (nullptr, OXLI_TASK_TAG (parse_in_thread), cancellable,
                                             request_parsed_in_thread, g_steal_pointer (&task));
  // The worker task owns the bytes now and keeps them alive for the thread.
  g_task_set_task_data (worker, g_steal_pointer (&body), OXLI_DESTROY (g_bytes_unref));
  g_task_run_in_thread (worker, parse_in_thread);
}

void
request_sent (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *request = static_cast<RequestData *> (g_task_get_task_data (task));
  g_autoptr (GInputStream) stream = _oxli_client_successful_reply (task, result, &request->message);
  // On NULL the task has ended, or will end once the error body has been read; nothing more may be
  // returned on it here.
  if (stream == nullptr)
    return;
  SoupMessage *message = request->message;
  GCancellable *cancellable = g_task_get_cancellable (task);
  GObject *self = G_OBJECT (g_task_get_source_object (task));

  // Turns away an announced oversized reply before reading any of it. A reply without an announced
  // length gives 0 here and is stopped by the read limit instead.
  if (static_cast<guint64> (_oxli_client_reply_length (message)) > JSON_BODY_LIMIT)
    {
      _oxli_client_close_quietly (stream);
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                               "The server sent a reply larger than 64 MiB");
      return;
    }

  _oxli_client_read_body_async (self, stream, JSON_BODY_LIMIT, G_PRIORITY_DEFAULT, cancellable,
                                request_body_read, g_steal_pointer (&task));
}

} // namespace

void
_oxli_client_request_async (OxliClient *self, const char *method, const char *path, JsonNode *body,
                            SoupMultipart *form, OxliParseFunc parse, gpointer parse_data,
                            GDestroyNotify result_free, OxliTaskTag tag, GCancellable *cancellable,
                            GAsyncReadyCallback callback, gpointer user_data)
{
  g_assert (OXLI_IS_CLIENT (self));
  g_assert (method != nullptr && path != nullptr && parse != nullptr);

  _oxli_client_request_hooked_async (self, method, path, body, form, parse, parse_data, result_free,
                                     nullptr, nullptr, nullptr, tag, cancellable, callback,
                                     user_data);
}

// Starts the request and reports failures through @callback, including those found before anything
// is sent. @body and @form are used only during this call, whereas @arrived_data belongs to the
// task once its data is set.
void
_oxli_client_request_hooked_async (OxliClient *self, const char *method, const char *path,
                                   JsonNode *body, SoupMultipart *form, OxliParseFunc parse,
                                   gpointer parse_data, GDestroyNotify result_free,
                                   OxliBodyArrivedFunc arrived, gpointer arrived_data,
                                   GDestroyNotify arrived_data_free, OxliTaskTag tag,
                                   GCancellable *cancellable, GAsyncReadyCallback callback,
                                   gpointer user_data)
{
  g_assert (OXLI_IS_CLIENT (self));
  g_assert (method != nullptr && path != nullptr && parse != nullptr);

  g_autoptr (GTask) task = _oxli_task_new (self, tag, cancellable, callback, user_data);

  auto *request = g_new0 (RequestData, 1);
  request->arrived = arrived;
  request->arrived_data = arrived_data;
  request->arrived_data_free = arrived_data_free;
  request->parse = parse;
  request->parse_data = parse_data;
  request->result_free = result_free;
  // Set before the message is built, so the early returns below also release @arrived_data through
  // the task.
  g_task_set_task_data (task, request, request_data_free);

  g_autoptr (SoupMessage) message = nullptr;
  if (form != nullptr)
    {
      g_autofree char *url = oxli_client_resolve_url (self, path);
      message = soup_message_new_from_multipart (url, form);
      // NULL means that the resolved address could not be parsed.
      if (message == nullptr)
        {
          g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
                                   "Invalid request path %s", path);
          return;
        }
      // The multipart constructor always makes a POST, so the method is set afterwards for the
      // sake of PUT.
      soup_message_set_method (message, method);
      _oxli_client_prepare_message (self, message, OXLI_MESSAGE_API);
      /* Uploads may go over a kept-alive connection, which the HTTP
       * session then sends again on a new one when the server had closed
       * it before answering. Sent twice, a state replaces its namesake
       * with the same bytes, and a save in a slot lands as the slot's
       * newest copy with the same content; nothing is lost. */
      soup_message_add_flags (message, SOUP_MESSAGE_IDEMPOTENT);
    }
  else
    {
      GError *error = nullptr;
      message = _oxli_client_build_message (self, method, path, OXLI_MESSAGE_API, &error);
      if (message == nullptr)
        {
          g_task_return_error (task, error);
          return;
        }
    }

  if (body != nullptr)
    {
      gsize length = 0;
      char *text = json_to_string (body, FALSE);
      length = strlen (text);
      // The bytes take over the text, and the length leaves out its closing zero byte.
      g_autoptr (GBytes) bytes = g_bytes_new_take (text, length);
      soup_message_set_request_body_from_bytes (message, "application/json", bytes);
    }

  request->message = SOUP_MESSAGE (g_object_ref (message));
  _oxli_client_send_async (self, message, OXLI_MESSAGE_API, G_PRIORITY_DEFAULT, cancellable,
                           request_sent, g_steal_pointer (&task));
}

// @tag must be the one given at the start, so a result from another operation is refused instead
// of being cast to the wrong type. The caller owns the returned pointer; NULL comes with @error
// set when the request failed.
gpointer
_oxli_client_request_finish (OxliClient *self, GAsyncResult *result, OxliTaskTag tag,
                             GError **error)
{
  g_return_val_if_fail (OXLI_IS_CLIENT (self), nullptr);
  OXLI_TASK_CHECK_RETURN_VAL (result, self, tag, nullptr);

  return g_task_propagate_pointer (G_TASK (result), error);
}

void
_oxli_client_set_shape_error (GError **error, const char *word)
{
  // With @word "token" the user reads "The server sent an unexpected token response".
  g_set_error (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
               "The server sent an unexpected %s response", word);
}

/* The generic JSON request */

namespace
{

// Copies the tree because the pipeline releases @root after the call. An empty body becomes a JSON
// null node, as returning NULL would count as a failure.
gpointer
parse_any_json (OxliClient *client, JsonNode *root, gpointer parse_data, GError **error)
{
  return root != nullptr ? json_node_copy (root) : json_node_new (JSON_NODE_NULL);
}

} // namespace

void
oxli_client_request_json_async (OxliClient *self, const char *method, const char *path,
                                JsonNode *body, GCancellable *cancellable,
                                GAsyncReadyCallback callback, gpointer user_data)
{
  // When one of these checks fails no task is created, so @callback is not called.
  g_return_if_fail (OXLI_IS_CLIENT (self));
  g_return_if_fail (method != nullptr);
  g_return_if_fail (path != nullptr);

  _oxli_client_request_async (
      self, method, path, body, nullptr, parse_any_json, nullptr, OXLI_DESTROY (json_node_unref),
      OXLI_TASK_TAG (oxli_client_request_json_async), cancellable, callback, user_data);
}

// The caller owns the node and releases it with json_node_unref(). An empty reply gives a JSON
// null node, so NULL is left to mean failure.
JsonNode *
oxli_client_request_json_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return static_cast<JsonNode *> (_oxli_client_request_finish (
      self, result, OXLI_TASK_TAG (oxli_client_request_json_async), error));
}
