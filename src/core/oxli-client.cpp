#define G_LOG_DOMAIN "oxli-client"

#include "oxli-client.h"
#include "oxli-client-private.h"
#include "oxli-error.h"
#include "oxli-models-private.h"

#include <string.h>

#include <string_view>

namespace
{

constexpr const char *USER_AGENT = "oxli-desktop/0.9.9";
constexpr guint IO_TIMEOUT_SECONDS = 60;
/* An address that can never resolve, so that a client made with an unusable
 * address fails every request as a network error. */
constexpr const char *PLACEHOLDER_URL = "http://server-address.invalid";

constexpr gsize INLINE_PARSE_LIMIT = 65535;
constexpr gsize DETAIL_BODY_LIMIT = 65536;
/* Nothing the API sends comes near this; a bigger reply is not held in
 * memory at all. */
constexpr gsize JSON_BODY_LIMIT = 64 * 1024 * 1024;
constexpr gsize READ_BLOCK = 65536;
constexpr gsize DOWNLOAD_BLOCK = 262144;
/* Of a destination's name, at most this many bytes go into its temporary
 * name, which adds 15 more. */
constexpr gsize PARTIAL_NAME_KEEP = 200;
/* Byte fetches are not capped beyond what one buffer can hold. */
constexpr gsize BYTES_BODY_LIMIT = G_MAXUINT / 2;
constexpr guint MAX_REDIRECTS = 20;
constexpr GUriFlags HTTP_URI_FLAGS = static_cast<GUriFlags> (SOUP_HTTP_URI_FLAGS);

enum MessageKind
{
  MESSAGE_API,
  MESSAGE_BYTES,
  MESSAGE_DOWNLOAD,
};

void
wipe_string (char *text)
{
  if (text != nullptr)
    explicit_bzero (text, strlen (text));
}

} // namespace

struct _OxliClient
{
  GObject parent_instance;

  SoupSession *session;
  char *base_url;
  GUri *base_uri; /* as the HTTP library normalises it, for the token rule */
  char *token;
  gsize bytes_limit; /* of one byte fetch */
};

G_DEFINE_FINAL_TYPE (OxliClient, oxli_client, G_TYPE_OBJECT)

enum
{
  PROP_0,
  PROP_BASE_URL,
  PROP_TOKEN,
  N_PROPS
};

static GParamSpec *properties[N_PROPS];

/* Records */

const char *
oxli_sync_action_to_string (OxliSyncAction action)
{
  static constexpr const char *names[] = { "upload", "download", "conflict", "delete", "no_op" };
  if (static_cast<guint> (action) < G_N_ELEMENTS (names))
    return names[action];
  return "unknown";
}

void
oxli_device_auth_free (OxliDeviceAuth *auth)
{
  if (auth == nullptr)
    return;
  g_free (auth->device_code);
  g_free (auth->user_code);
  g_free (auth->verification_uri);
  g_free (auth->verification_uri_complete);
  g_free (auth);
}

void
oxli_device_token_free (OxliDeviceToken *token)
{
  if (token == nullptr)
    return;
  wipe_string (token->access_token);
  g_free (token->access_token);
  g_free (token->device_id);
  g_free (token);
}

void
oxli_sync_operation_free (OxliSyncOperation *operation)
{
  if (operation == nullptr)
    return;
  g_free (operation->file_name);
  g_free (operation->slot);
  g_free (operation->emulator);
  g_free (operation->reason);
  g_clear_pointer (&operation->server_updated_at, g_date_time_unref);
  g_free (operation->server_content_hash);
  g_free (operation);
}

void
oxli_negotiation_free (OxliNegotiation *negotiation)
{
  if (negotiation == nullptr)
    return;
  g_clear_pointer (&negotiation->operations, g_ptr_array_unref);
  g_free (negotiation);
}

/* Addresses */

char *
oxli_client_normalize_url (const char *text, GError **error)
{
  g_autofree char *trimmed = g_strstrip (g_strdup (text != nullptr ? text : ""));

  if (*trimmed == '\0')
    {
      g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
                           "Enter the address of your Oxli server");
      return nullptr;
    }

  g_autofree char *url = strstr (trimmed, "://") != nullptr
                             ? g_strdup (trimmed)
                             : g_strconcat ("https://", trimmed, nullptr);

  gsize length = strlen (url);
  while (length > 0 && url[length - 1] == '/')
    url[--length] = '\0';
  /* Only a path "/api" goes: in "https://api" the text is the host. */
  const char *authority = strstr (url, "://");
  const char *path = authority != nullptr ? strchr (authority + 3, '/') : nullptr;
  if (g_str_has_suffix (url, "/api") && path != nullptr && path <= url + length - 4)
    url[length - 4] = '\0';

  g_autoptr (GUri) uri = g_uri_parse (url, HTTP_URI_FLAGS, nullptr);
  const char *host = uri != nullptr ? g_uri_get_host (uri) : nullptr;
  const char *scheme = uri != nullptr ? g_uri_get_scheme (uri) : nullptr;
  /* Credentials, a query or a fragment in the base address would be glued
   * in front of every request path; none of them belongs there. */
  if (uri == nullptr || host == nullptr || *host == '\0'
      || (g_ascii_strcasecmp (scheme, "http") != 0 && g_ascii_strcasecmp (scheme, "https") != 0)
      || g_uri_get_userinfo (uri) != nullptr || g_uri_get_query (uri) != nullptr
      || g_uri_get_fragment (uri) != nullptr)
    {
      g_set_error (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
                   "“%s” is not a valid server address", text);
      return nullptr;
    }

  return g_steal_pointer (&url);
}

char *
oxli_client_resolve_url (OxliClient *self, const char *path_or_url)
{
  g_return_val_if_fail (OXLI_IS_CLIENT (self), nullptr);
  g_return_val_if_fail (path_or_url != nullptr, nullptr);

  if (g_str_has_prefix (path_or_url, "http://") || g_str_has_prefix (path_or_url, "https://"))
    return g_strdup (path_or_url);
  return g_strconcat (self->base_url, path_or_url[0] == '/' ? "" : "/", path_or_url, nullptr);
}

static void
append_query_encoded (GString *out, const char *text)
{
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const unsigned char *p = reinterpret_cast<const unsigned char *> (text); *p != '\0'; p++)
    {
      if (g_ascii_isalnum (*p) || *p == '-' || *p == '.' || *p == '_' || *p == '~')
        g_string_append_c (out, static_cast<char> (*p));
      else
        {
          g_string_append_c (out, '%');
          g_string_append_c (out, hex[*p >> 4]);
          g_string_append_c (out, hex[*p & 0xf]);
        }
    }
}

char *
oxli_build_path (const char *path, ...)
{
  g_return_val_if_fail (path != nullptr, nullptr);

  GString *out = g_string_new (path);
  bool first = strchr (path, '?') == nullptr;

  va_list args;
  va_start (args, path);
  while (const char *key = va_arg (args, const char *))
    {
      const char *value = va_arg (args, const char *);
      if (value == nullptr)
        continue;
      g_string_append_c (out, first ? '?' : '&');
      first = false;
      append_query_encoded (out, key);
      g_string_append_c (out, '=');
      append_query_encoded (out, value);
    }
  va_end (args);

  return g_string_free (out, FALSE);
}

/* The token rule */

static int
effective_port (GUri *uri)
{
  int port = g_uri_get_port (uri);
  if (port > 0)
    return port;
  return g_ascii_strcasecmp (g_uri_get_scheme (uri), "https") == 0 ? 443 : 80;
}

/* Whether @uri, as the HTTP library will send it, lies inside the server's
 * base: same scheme, host and port, and a path at or below the base path. */
static bool
uri_in_scope (OxliClient *self, GUri *uri)
{
  if (self->base_uri == nullptr || uri == nullptr)
    return false;
  if (g_ascii_strcasecmp (g_uri_get_scheme (uri), g_uri_get_scheme (self->base_uri)) != 0)
    return false;
  const char *host = g_uri_get_host (uri);
  if (host == nullptr || g_ascii_strcasecmp (host, g_uri_get_host (self->base_uri)) != 0)
    return false;
  if (effective_port (uri) != effective_port (self->base_uri))
    return false;

  std::string_view base_path = g_uri_get_path (self->base_uri);
  while (!base_path.empty () && base_path.back () == '/')
    base_path.remove_suffix (1);
  if (base_path.empty ())
    return true;

  std::string_view path = g_uri_get_path (uri);
  return path.starts_with (base_path)
         && (path.size () == base_path.size () || path[base_path.size ()] == '/');
}

static void
prepare_message (OxliClient *self, SoupMessage *message, MessageKind kind)
{
  SoupMessageHeaders *headers = soup_message_get_request_headers (message);

  /* Redirects are followed by hand, so the token rule sees every hop. */
  soup_message_add_flags (message, SOUP_MESSAGE_NO_REDIRECT);

  switch (kind)
    {
    case MESSAGE_API:
      soup_message_headers_replace (headers, "Accept", "application/json");
      break;
    case MESSAGE_BYTES:
    case MESSAGE_DOWNLOAD:
      soup_message_headers_replace (headers, "Accept",
                                    kind == MESSAGE_BYTES ? "image/*,*/*" : "*/*");
      /* The bytes as sent: progress and the length check count what the
       * Content-Length counts. */
      soup_message_disable_feature (message, SOUP_TYPE_CONTENT_DECODER);
      soup_message_headers_replace (headers, "Accept-Encoding", "identity");
      break;
    }

  if (self->token != nullptr && uri_in_scope (self, soup_message_get_uri (message)))
    {
      char *value = g_strconcat ("Bearer ", self->token, nullptr);
      soup_message_headers_replace (headers, "Authorization", value);
      wipe_string (value);
      g_free (value);
    }
}

static SoupMessage *
build_message (OxliClient *self, const char *method, const char *path, MessageKind kind,
               GError **error)
{
  g_autofree char *url = oxli_client_resolve_url (self, path);
  SoupMessage *message = soup_message_new (method, url);
  if (message == nullptr)
    {
      g_set_error (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT, "Invalid request URL %s", url);
      return nullptr;
    }
  prepare_message (self, message, kind);
  return message;
}

/* Failure mapping */

static GError *
network_error (GError *error)
{
  if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED) || error->domain == OXLI_ERROR)
    return error;

  GError *mapped = error->domain == G_TLS_ERROR
                       ? g_error_new (OXLI_ERROR, OXLI_ERROR_NETWORK,
                                      "Could not establish a secure connection: %s", error->message)
                       : g_error_new (OXLI_ERROR, OXLI_ERROR_NETWORK,
                                      "Could not reach the server: %s", error->message);
  g_error_free (error);
  return mapped;
}

/* A download or byte fetch whose connection closed before the announced
 * length fails the same way, however the shortfall showed itself. */
static GError *
download_read_error (GError *error)
{
  if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT))
    {
      g_error_free (error);
      return g_error_new_literal (OXLI_ERROR, OXLI_ERROR_NETWORK, "The download was cut short");
    }
  return network_error (error);
}

static char *
error_detail (GBytes *body)
{
  gsize size = 0;
  const char *data
      = body != nullptr ? static_cast<const char *> (g_bytes_get_data (body, &size)) : nullptr;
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

static GError *
error_from_status (guint status, const char *reason, GBytes *body)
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

  for (const auto &entry : table)
    if (entry.status == status)
      return g_error_new_literal (OXLI_ERROR, entry.code, detail != nullptr ? detail : entry.text);

  if (detail != nullptr)
    return g_error_new_literal (OXLI_ERROR, OXLI_ERROR_SERVER, detail);
  return g_error_new (OXLI_ERROR, OXLI_ERROR_SERVER, "The server answered %u %s", status,
                      reason != nullptr ? reason : "");
}

static bool
status_is_success (guint status)
{
  return status >= 200 && status <= 299;
}

static goffset
reply_content_length (SoupMessage *message)
{
  SoupMessageHeaders *headers = soup_message_get_response_headers (message);
  if (soup_message_headers_get_encoding (headers) != SOUP_ENCODING_CONTENT_LENGTH)
    return 0;
  return soup_message_headers_get_content_length (headers);
}

static bool
reply_has_content_coding (SoupMessage *message)
{
  const char *coding = soup_message_headers_get_list (soup_message_get_response_headers (message),
                                                      "Content-Encoding");
  return coding != nullptr && g_ascii_strcasecmp (coding, "identity") != 0;
}

static void
close_stream_quietly (GInputStream *stream)
{
  if (stream != nullptr)
    g_input_stream_close_async (stream, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
}

/* Sending, with redirects followed by hand */

namespace
{

struct SendData
{
  SoupMessage *message;
  MessageKind kind;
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

} // namespace

static void send_message_sent (GObject *source, GAsyncResult *result, gpointer user_data);

static bool
is_followed_redirect (guint status)
{
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

static void
send_message_now (GTask *task)
{
  auto *self = OXLI_CLIENT (g_task_get_source_object (task));
  auto *send = static_cast<SendData *> (g_task_get_task_data (task));
  soup_session_send_async (self->session, send->message, send->io_priority,
                           g_task_get_cancellable (task), send_message_sent, task);
}

/* Sends @message (a new reference is taken); the task's result is the reply
 * body as a stream, with the message that got the final answer left in the
 * task data. Transport failures arrive already mapped. */
static void
send_message_async (OxliClient *self, SoupMessage *message, MessageKind kind, int io_priority,
                    GCancellable *cancellable, GAsyncReadyCallback callback, gpointer user_data)
{
  GTask *task = g_task_new (self, cancellable, callback, user_data);
  g_task_set_source_tag (task, OXLI_TAG (send_message_async));
  g_task_set_name (task, "[oxli-client] send");

  auto *send = g_new0 (SendData, 1);
  send->message = SOUP_MESSAGE (g_object_ref (message));
  send->kind = kind;
  send->io_priority = io_priority;
  g_task_set_task_data (task, send, send_data_free);

  send_message_now (task);
}

static GInputStream *
send_message_finish (GAsyncResult *result, SoupMessage **message, GError **error)
{
  GTask *task = G_TASK (result);
  auto *send = static_cast<SendData *> (g_task_get_task_data (task));
  GInputStream *stream = static_cast<GInputStream *> (g_task_propagate_pointer (task, error));
  if (stream != nullptr)
    *message = SOUP_MESSAGE (g_object_ref (send->message));
  return stream;
}

static GError *
redirect_error (const char *target)
{
  return g_error_new (OXLI_ERROR, OXLI_ERROR_SERVER, "The server redirected the request to %s",
                      target);
}

static void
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
      g_task_return_error (task, network_error (error));
      return;
    }

  guint status = soup_message_get_status (send->message);
  g_debug ("%s %s: %u", soup_message_get_method (send->message),
           g_uri_get_path (soup_message_get_uri (send->message)), status);

  const char *location = soup_message_headers_get_one (
      soup_message_get_response_headers (send->message), "Location");
  if (status < 300 || status > 399 || location == nullptr)
    {
      g_task_return_pointer (task, g_steal_pointer (&stream), g_object_unref);
      return;
    }

  close_stream_quietly (stream);

  GUri *current = soup_message_get_uri (send->message);
  g_autoptr (GUri) target = g_uri_parse_relative (current, location, HTTP_URI_FLAGS, nullptr);
  g_autofree char *target_text = target != nullptr ? g_uri_to_string (target) : g_strdup (location);
  bool usable = target != nullptr && g_uri_get_host (target) != nullptr
                && *g_uri_get_host (target) != '\0'
                && (g_strcmp0 (g_uri_get_scheme (target), "http") == 0
                    || g_strcmp0 (g_uri_get_scheme (target), "https") == 0);

  /* Only a GET that stays inside the server is followed: anything else
   * would replay a request without its body, or carry the token away. */
  bool follow = usable && is_followed_redirect (status)
                && g_strcmp0 (soup_message_get_method (send->message), SOUP_METHOD_GET) == 0
                && uri_in_scope (self, current);
  g_autoptr (SoupMessage) next
      = follow ? soup_message_new_from_uri (SOUP_METHOD_GET, target) : nullptr;
  if (next == nullptr || !uri_in_scope (self, soup_message_get_uri (next)))
    {
      g_task_return_error (task, redirect_error (target_text));
      return;
    }
  if (++send->hops > MAX_REDIRECTS)
    {
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_SERVER,
                               "The server redirected the request too many times");
      return;
    }

  prepare_message (self, next, send->kind);
  soup_message_set_priority (next, soup_message_get_priority (send->message));
  g_set_object (&send->message, next);
  send_message_now (g_steal_pointer (&task));
}

/* Reading a reply body into memory, up to a limit */

namespace
{

struct ReadData
{
  GInputStream *stream;
  GByteArray *buffer;
  gsize max;
  int io_priority;
  bool complete;
};

void
read_data_free (gpointer data)
{
  auto *read = static_cast<ReadData *> (data);
  close_stream_quietly (read->stream);
  g_clear_object (&read->stream);
  g_clear_pointer (&read->buffer, g_byte_array_unref);
  g_free (read);
}

} // namespace

static void read_body_next (GTask *task);

static void
read_body_block_done (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *read = static_cast<ReadData *> (g_task_get_task_data (task));
  GError *error = nullptr;

  gssize n = g_input_stream_read_finish (G_INPUT_STREAM (source), result, &error);
  if (n < 0)
    {
      g_task_return_error (task, error);
      return;
    }

  gsize before = read->buffer->len - READ_BLOCK;
  g_byte_array_set_size (read->buffer, static_cast<guint> (before + static_cast<gsize> (n)));

  if (n == 0 || read->buffer->len > read->max)
    {
      read->complete = n == 0;
      GBytes *bytes = g_byte_array_free_to_bytes (g_steal_pointer (&read->buffer));
      g_task_return_pointer (task, bytes, reinterpret_cast<GDestroyNotify> (g_bytes_unref));
      return;
    }

  read_body_next (g_steal_pointer (&task));
}

static void
read_body_next (GTask *task)
{
  auto *read = static_cast<ReadData *> (g_task_get_task_data (task));
  gsize before = read->buffer->len;
  g_byte_array_set_size (read->buffer, static_cast<guint> (before + READ_BLOCK));
  gsize wanted = MIN (READ_BLOCK, read->max + 1 - before);
  g_input_stream_read_async (read->stream, read->buffer->data + before, wanted, read->io_priority,
                             g_task_get_cancellable (task), read_body_block_done, task);
}

/* Reads @stream to its end, or until more than @max bytes came. */
static void
read_body_async (GObject *owner, GInputStream *stream, gsize max, int io_priority,
                 GCancellable *cancellable, GAsyncReadyCallback callback, gpointer user_data)
{
  g_assert (max < G_MAXUINT - READ_BLOCK);

  GTask *task = g_task_new (owner, cancellable, callback, user_data);
  g_task_set_source_tag (task, OXLI_TAG (read_body_async));
  g_task_set_name (task, "[oxli-client] read body");

  auto *read = g_new0 (ReadData, 1);
  read->stream = G_INPUT_STREAM (g_object_ref (stream));
  read->buffer = g_byte_array_new ();
  read->max = max;
  read->io_priority = io_priority;
  g_task_set_task_data (task, read, read_data_free);

  read_body_next (task);
}

/* The body read so far; *complete tells whether it is the whole body (at
 * most the limit). */
static GBytes *
read_body_finish (GAsyncResult *result, bool *complete, GError **error)
{
  auto *read = static_cast<ReadData *> (g_task_get_task_data (G_TASK (result)));
  *complete = read->complete;
  return static_cast<GBytes *> (g_task_propagate_pointer (G_TASK (result), error));
}

/* A reply outside 2xx */

namespace
{

struct StatusFailure
{
  GTask *task;
  SoupMessage *message;
};

} // namespace

static void
status_failure_body_read (GObject *source, GAsyncResult *result, gpointer user_data)
{
  auto *failure = static_cast<StatusFailure *> (user_data);
  g_autoptr (GTask) task = failure->task;
  g_autoptr (SoupMessage) message = failure->message;
  g_free (failure);

  bool complete = false;
  g_autoptr (GError) read_error = nullptr;
  g_autoptr (GBytes) body = read_body_finish (result, &complete, &read_error);
  if (g_error_matches (read_error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    {
      g_task_return_error (task, g_steal_pointer (&read_error));
      return;
    }
  g_task_return_error (task, error_from_status (soup_message_get_status (message),
                                                soup_message_get_reason_phrase (message),
                                                complete ? body : nullptr));
}

/* Ends @task (whose reference this takes) with the status rule's error for
 * @message, once the start of the body has been read for a detail. */
static void
fail_with_status (GTask *task, SoupMessage *message, GInputStream *stream)
{
  auto *failure = g_new0 (StatusFailure, 1);
  failure->task = task;
  failure->message = SOUP_MESSAGE (g_object_ref (message));
  read_body_async (G_OBJECT (g_task_get_source_object (task)), stream, DETAIL_BODY_LIMIT,
                   G_PRIORITY_DEFAULT, g_task_get_cancellable (task), status_failure_body_read,
                   failure);
}

/* The body of a 2xx reply to the message sent for @task, with @slot set to
 * the message that got it (the last one after redirects). For any other
 * outcome @task is ended, and the result is NULL. */
static GInputStream *
successful_reply (GTask *task, GAsyncResult *result, SoupMessage **slot)
{
  GError *error = nullptr;
  SoupMessage *message = nullptr;
  g_autoptr (GInputStream) stream = send_message_finish (result, &message, &error);
  if (stream == nullptr)
    {
      g_task_return_error (task, error);
      return nullptr;
    }
  g_set_object (slot, message);
  g_object_unref (message);

  if (!status_is_success (soup_message_get_status (message)))
    {
      fail_with_status (G_TASK (g_object_ref (task)), message, stream);
      return nullptr;
    }
  return static_cast<GInputStream *> (g_steal_pointer (&stream));
}

/* The request pipeline */

namespace
{

struct RequestData
{
  SoupMessage *message;
  OxliParseFunc parse;
  gpointer parse_data;
  GDestroyNotify parse_data_free;
  GDestroyNotify result_free;
};

void
request_data_free (gpointer data)
{
  auto *request = static_cast<RequestData *> (data);
  g_clear_object (&request->message);
  if (request->parse_data_free != nullptr)
    request->parse_data_free (request->parse_data);
  g_free (request);
}

GError *
invalid_json_error (const GError *parse_error)
{
  return g_error_new (OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                      "The server sent invalid JSON. Is this a Oxli server? (%s)",
                      parse_error->message);
}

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
  return root != nullptr ? root : json_node_new (JSON_NODE_NULL);
}

} // namespace

static void
request_parse_and_return (GTask *task, JsonNode *root)
{
  auto *request = static_cast<RequestData *> (g_task_get_task_data (task));
  GError *error = nullptr;
  gpointer value = request->parse (OXLI_CLIENT (g_task_get_source_object (task)), root,
                                   request->parse_data, &error);
  if (value == nullptr)
    {
      if (error == nullptr)
        error = g_error_new_literal (OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                                     "The server sent an unexpected response");
      g_task_return_error (task, error);
      return;
    }
  g_task_return_pointer (task, value, request->result_free);
}

static void
parse_in_thread (GTask *task, gpointer source, gpointer task_data, GCancellable *cancellable)
{
  GError *error = nullptr;
  JsonNode *root = parse_json (static_cast<GBytes *> (task_data), &error);
  if (root == nullptr)
    g_task_return_error (task, error);
  else
    g_task_return_pointer (task, root, reinterpret_cast<GDestroyNotify> (json_node_unref));
}

static void
request_parsed_in_thread (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  GError *error = nullptr;
  g_autoptr (JsonNode) root
      = static_cast<JsonNode *> (g_task_propagate_pointer (G_TASK (result), &error));
  if (root == nullptr)
    {
      g_task_return_error (task, error);
      return;
    }
  request_parse_and_return (task, root);
}

static void
request_body_read (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  GError *error = nullptr;
  bool complete = false;

  g_autoptr (GBytes) body = read_body_finish (result, &complete, &error);
  if (body == nullptr)
    {
      g_task_return_error (task, network_error (error));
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
  goffset expected = reply_content_length (request->message);
  if (expected > 0 && static_cast<goffset> (size) != expected
      && !reply_has_content_coding (request->message))
    {
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_NETWORK,
                               "Could not reach the server: Connection terminated unexpectedly");
      return;
    }

  if (size == 0)
    {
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

  GCancellable *cancellable = g_task_get_cancellable (task);
  GTask *worker
      = g_task_new (nullptr, cancellable, request_parsed_in_thread, g_steal_pointer (&task));
  g_task_set_source_tag (worker, OXLI_TAG (parse_in_thread));
  g_task_set_name (worker, "[oxli-client] parse reply");
  g_task_set_task_data (worker, g_steal_pointer (&body),
                        reinterpret_cast<GDestroyNotify> (g_bytes_unref));
  g_task_run_in_thread (worker, parse_in_thread);
  g_object_unref (worker);
}

static void
request_sent (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *request = static_cast<RequestData *> (g_task_get_task_data (task));
  g_autoptr (GInputStream) stream = successful_reply (task, result, &request->message);
  if (stream == nullptr)
    return;
  SoupMessage *message = request->message;
  GCancellable *cancellable = g_task_get_cancellable (task);
  GObject *self = G_OBJECT (g_task_get_source_object (task));

  if (static_cast<guint64> (reply_content_length (message)) > JSON_BODY_LIMIT)
    {
      close_stream_quietly (stream);
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                               "The server sent a reply larger than 64 MiB");
      return;
    }

  read_body_async (self, stream, JSON_BODY_LIMIT, G_PRIORITY_DEFAULT, cancellable,
                   request_body_read, g_steal_pointer (&task));
}

void
_oxli_client_request_async (OxliClient *self, const char *method, const char *path, JsonNode *body,
                            SoupMultipart *form, OxliParseFunc parse, gpointer parse_data,
                            GDestroyNotify result_free, gpointer source_tag,
                            GCancellable *cancellable, GAsyncReadyCallback callback,
                            gpointer user_data)
{
  g_assert (OXLI_IS_CLIENT (self));
  g_assert (method != nullptr && path != nullptr && parse != nullptr);

  g_autoptr (GTask) task = g_task_new (self, cancellable, callback, user_data);
  g_task_set_source_tag (task, source_tag);
  g_autofree char *name = g_strdup_printf ("[oxli-client] %s %s", method, path);
  g_task_set_name (task, name);

  auto *request = g_new0 (RequestData, 1);
  request->parse = parse;
  request->parse_data = parse_data;
  request->result_free = result_free;
  g_task_set_task_data (task, request, request_data_free);

  g_autoptr (SoupMessage) message = nullptr;
  if (form != nullptr)
    {
      g_autofree char *url = oxli_client_resolve_url (self, path);
      message = soup_message_new_from_multipart (url, form);
      if (message == nullptr)
        {
          g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
                                   "Invalid request path %s", path);
          return;
        }
      soup_message_set_method (message, method);
      prepare_message (self, message, MESSAGE_API);
    }
  else
    {
      GError *error = nullptr;
      message = build_message (self, method, path, MESSAGE_API, &error);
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
      g_autoptr (GBytes) bytes = g_bytes_new_take (text, length);
      soup_message_set_request_body_from_bytes (message, "application/json", bytes);
    }

  request->message = SOUP_MESSAGE (g_object_ref (message));
  send_message_async (self, message, MESSAGE_API, G_PRIORITY_DEFAULT, cancellable, request_sent,
                      g_steal_pointer (&task));
}

gpointer
_oxli_client_request_finish (OxliClient *self, GAsyncResult *result, gpointer source_tag,
                             GError **error)
{
  g_return_val_if_fail (OXLI_IS_CLIENT (self), nullptr);
  g_return_val_if_fail (g_task_is_valid (result, self), nullptr);
  g_return_val_if_fail (g_task_get_source_tag (G_TASK (result)) == source_tag, nullptr);

  return g_task_propagate_pointer (G_TASK (result), error);
}

void
_oxli_client_set_shape_error (GError **error, const char *word)
{
  g_set_error (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
               "The server sent an unexpected %s response", word);
}

void
_oxli_client_set_io_timeout (OxliClient *self, guint seconds)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));
  g_object_set (self->session, "timeout", seconds, nullptr);
}

void
_oxli_client_set_bytes_limit (OxliClient *self, gsize limit)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));
  self->bytes_limit = limit;
}

/* The generic JSON request */

static gpointer
parse_any_json (OxliClient *client, JsonNode *root, gpointer parse_data, GError **error)
{
  return root != nullptr ? json_node_copy (root) : json_node_new (JSON_NODE_NULL);
}

void
oxli_client_request_json_async (OxliClient *self, const char *method, const char *path,
                                JsonNode *body, GCancellable *cancellable,
                                GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));
  g_return_if_fail (method != nullptr);
  g_return_if_fail (path != nullptr);

  _oxli_client_request_async (self, method, path, body, nullptr, parse_any_json, nullptr,
                              reinterpret_cast<GDestroyNotify> (json_node_unref),
                              OXLI_TAG (oxli_client_request_json_async), cancellable, callback,
                              user_data);
}

JsonNode *
oxli_client_request_json_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return static_cast<JsonNode *> (
      _oxli_client_request_finish (self, result, OXLI_TAG (oxli_client_request_json_async), error));
}

/* Byte fetch */

static void
fetch_body_read (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *message = static_cast<SoupMessage *> (g_task_get_task_data (task));
  GError *error = nullptr;
  bool complete = false;

  g_autoptr (GBytes) body = read_body_finish (result, &complete, &error);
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
  goffset expected = reply_content_length (message);
  if (expected > 0 && static_cast<goffset> (g_bytes_get_size (body)) != expected)
    {
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_NETWORK, "The download was cut short");
      return;
    }
  g_task_return_pointer (task, g_steal_pointer (&body),
                         reinterpret_cast<GDestroyNotify> (g_bytes_unref));
}

static void
fetch_sent (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  GError *error = nullptr;
  SoupMessage *message = nullptr;

  g_autoptr (GInputStream) stream = send_message_finish (result, &message, &error);
  if (stream == nullptr)
    {
      g_task_return_error (task, error);
      return;
    }
  g_task_set_task_data (task, message, g_object_unref);

  guint status = soup_message_get_status (message);
  if (!status_is_success (status))
    {
      close_stream_quietly (stream);
      g_task_return_error (
          task, error_from_status (status, soup_message_get_reason_phrase (message), nullptr));
      return;
    }

  GObject *self = G_OBJECT (g_task_get_source_object (task));
  GCancellable *cancellable = g_task_get_cancellable (task);
  gsize limit = OXLI_CLIENT (self)->bytes_limit;
  read_body_async (self, stream, limit, G_PRIORITY_LOW, cancellable, fetch_body_read,
                   g_steal_pointer (&task));
}

void
oxli_client_fetch_bytes_async (OxliClient *self, const char *path_or_url, GCancellable *cancellable,
                               GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));
  g_return_if_fail (path_or_url != nullptr);

  g_autoptr (GTask) task = g_task_new (self, cancellable, callback, user_data);
  g_task_set_source_tag (task, OXLI_TAG (oxli_client_fetch_bytes_async));
  g_task_set_name (task, "[oxli-client] fetch bytes");

  GError *error = nullptr;
  g_autoptr (SoupMessage) message
      = build_message (self, SOUP_METHOD_GET, path_or_url, MESSAGE_BYTES, &error);
  if (message == nullptr)
    {
      g_task_return_error (task, error);
      return;
    }
  soup_message_set_priority (message, SOUP_MESSAGE_PRIORITY_LOW);
  send_message_async (self, message, MESSAGE_BYTES, G_PRIORITY_LOW, cancellable, fetch_sent,
                      g_steal_pointer (&task));
}

GBytes *
oxli_client_fetch_bytes_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return static_cast<GBytes *> (
      _oxli_client_request_finish (self, result, OXLI_TAG (oxli_client_fetch_bytes_async), error));
}

/* Streamed download.
 *
 * The body goes to a temporary file beside the destination, which is moved
 * over the destination only once it is complete and closed: a failed or
 * cancelled download leaves the destination as it was and removes its
 * temporary file. */

namespace
{

struct DownloadData
{
  SoupMessage *message;
  GFile *destination;
  GFile *partial;
  GInputStream *input;
  GOutputStream *output;
  GBytes *block; /* being written */
  gint64 received;
  gint64 total;
  OxliProgressFunc progress;
  gpointer progress_data;
  guint create_attempts;
};

void
download_data_free (gpointer data)
{
  auto *download = static_cast<DownloadData *> (data);
  close_stream_quietly (download->input);
  g_clear_object (&download->input);
  g_clear_object (&download->output);
  g_clear_object (&download->partial);
  g_clear_object (&download->destination);
  g_clear_object (&download->message);
  g_clear_pointer (&download->block, g_bytes_unref);
  g_free (download);
}

} // namespace

/* The HTTP session gives the connection to the next request only once the
 * reply body is closed, which must not wait for the task to be dropped. */
static void
download_release_input (DownloadData *download)
{
  close_stream_quietly (download->input);
  g_clear_object (&download->input);
}

static void
download_fail (GTask *task, GError *error)
{
  auto *download = static_cast<DownloadData *> (g_task_get_task_data (task));
  download_release_input (download);
  if (download->output != nullptr)
    {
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

static void download_read_next (GTask *task);

static void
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
  g_clear_object (&download->partial);
  /* Every finish of the engine takes a pointer; TRUE stands for success. */
  g_task_return_pointer (task, GINT_TO_POINTER (TRUE), nullptr);
}

static void
download_closed (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *download = static_cast<DownloadData *> (g_task_get_task_data (task));
  GError *error = nullptr;

  bool closed = g_output_stream_close_finish (G_OUTPUT_STREAM (source), result, &error);
  g_clear_object (&download->output);
  if (!closed)
    {
      download_fail (task, error);
      return;
    }
  GCancellable *cancellable = g_task_get_cancellable (task);
  g_file_move_async (
      download->partial, download->destination,
      static_cast<GFileCopyFlags> (G_FILE_COPY_OVERWRITE | G_FILE_COPY_NO_FALLBACK_FOR_MOVE),
      G_PRIORITY_DEFAULT, cancellable, nullptr, nullptr, download_moved, g_steal_pointer (&task));
}

static void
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

static void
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

  download->received += static_cast<gint64> (size);
  if (download->progress != nullptr)
    download->progress (download->received, download->total, download->progress_data);

  download->block = g_steal_pointer (&block);
  const void *data = g_bytes_get_data (download->block, nullptr);
  GCancellable *cancellable = g_task_get_cancellable (task);
  g_output_stream_write_all_async (download->output, data, size, G_PRIORITY_DEFAULT, cancellable,
                                   download_block_written, g_steal_pointer (&task));
}

static void
download_read_next (GTask *task)
{
  auto *download = static_cast<DownloadData *> (g_task_get_task_data (task));
  g_input_stream_read_bytes_async (download->input, DOWNLOAD_BLOCK, G_PRIORITY_DEFAULT,
                                   g_task_get_cancellable (task), download_block_read, task);
}

static void download_create_partial (GTask *task);

static void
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
      g_clear_object (&download->partial);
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

static void
download_create_partial (GTask *task)
{
  auto *download = static_cast<DownloadData *> (g_task_get_task_data (task));
  g_autoptr (GFile) parent = g_file_get_parent (download->destination);
  g_autofree char *basename = g_file_get_basename (download->destination);
  /* The additions must not push a long destination name past what the file
   * system allows in a name; cut at a character boundary when it is text. */
  gsize keep = strlen (basename);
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
  g_file_create_async (download->partial, G_FILE_CREATE_NONE, G_PRIORITY_DEFAULT,
                       g_task_get_cancellable (task), download_partial_created, task);
}

static void
download_sent (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto *download = static_cast<DownloadData *> (g_task_get_task_data (task));
  g_autoptr (GInputStream) stream = successful_reply (task, result, &download->message);
  if (stream == nullptr)
    return;
  GError *error = nullptr;

  download->total = reply_content_length (download->message);
  download->input = G_INPUT_STREAM (g_steal_pointer (&stream));

  g_autoptr (GFile) parent = g_file_get_parent (download->destination);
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

void
_oxli_client_start_download (OxliClient *self, const char *path, GFile *destination,
                             OxliProgressFunc progress, gpointer progress_data, gpointer source_tag,
                             GCancellable *cancellable, GAsyncReadyCallback callback,
                             gpointer user_data)
{
  g_assert (OXLI_IS_CLIENT (self));
  g_assert (path != nullptr && G_IS_FILE (destination));

  g_autoptr (GTask) task = g_task_new (self, cancellable, callback, user_data);
  g_task_set_source_tag (task, source_tag);
  g_autofree char *name = g_strdup_printf ("[oxli-client] download %s", path);
  g_task_set_name (task, name);

  auto *download = g_new0 (DownloadData, 1);
  download->destination = G_FILE (g_object_ref (destination));
  download->progress = progress;
  download->progress_data = progress_data;
  g_task_set_task_data (task, download, download_data_free);

  GError *error = nullptr;
  g_autoptr (SoupMessage) message
      = build_message (self, SOUP_METHOD_GET, path, MESSAGE_DOWNLOAD, &error);
  if (message == nullptr)
    {
      g_task_return_error (task, error);
      return;
    }
  download->message = SOUP_MESSAGE (g_object_ref (message));
  send_message_async (self, message, MESSAGE_DOWNLOAD, G_PRIORITY_DEFAULT, cancellable,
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
                               OXLI_TAG (oxli_client_download_async), cancellable, callback,
                               user_data);
}

gboolean
oxli_client_download_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return _oxli_client_request_finish (self, result, OXLI_TAG (oxli_client_download_async), error)
         != nullptr;
}

/* Multipart upload */

namespace
{

struct UploadData
{
  char *method;
  char *path;
  OxliAssetKind kind;
  GFile *file;
  GFile *screenshot;
  GBytes *file_bytes;
  gpointer source_tag;
};

void
upload_data_free (gpointer data)
{
  auto *upload = static_cast<UploadData *> (data);
  g_free (upload->method);
  g_free (upload->path);
  g_clear_object (&upload->file);
  g_clear_object (&upload->screenshot);
  g_clear_pointer (&upload->file_bytes, g_bytes_unref);
  g_free (upload);
}

} // namespace

static gpointer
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

static void
upload_done (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  GError *error = nullptr;
  gpointer asset = _oxli_client_request_finish (OXLI_CLIENT (source), result,
                                                OXLI_TAG (_oxli_client_start_upload), &error);
  if (asset == nullptr)
    g_task_return_error (task, error);
  else
    g_task_return_pointer (task, asset, g_object_unref);
}

static void
upload_send (GTask *task, GBytes *screenshot_bytes)
{
  auto *self = OXLI_CLIENT (g_task_get_source_object (task));
  auto *upload = static_cast<UploadData *> (g_task_get_task_data (task));

  g_autoptr (SoupMultipart) form = soup_multipart_new (SOUP_FORM_MIME_TYPE_MULTIPART);
  g_autofree char *basename = g_file_get_basename (upload->file);
  soup_multipart_append_form_file (form,
                                   upload->kind == OXLI_ASSET_STATE ? "stateFile" : "saveFile",
                                   basename, "application/octet-stream", upload->file_bytes);
  if (screenshot_bytes != nullptr)
    {
      g_autofree char *shot_name = g_file_get_basename (upload->screenshot);
      soup_multipart_append_form_file (form, "screenshotFile", shot_name, "image/png",
                                       screenshot_bytes);
    }

  _oxli_client_request_async (self, upload->method, upload->path, nullptr, form,
                              parse_uploaded_asset, GINT_TO_POINTER (upload->kind), g_object_unref,
                              OXLI_TAG (_oxli_client_start_upload), g_task_get_cancellable (task),
                              upload_done, task);
}

static void
upload_screenshot_loaded (GObject *source, GAsyncResult *result, gpointer user_data)
{
  GTask *task = G_TASK (user_data);
  g_autoptr (GError) error = nullptr;

  g_autoptr (GBytes) bytes = g_file_load_bytes_finish (G_FILE (source), result, nullptr, &error);
  if (bytes == nullptr)
    {
      if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        {
          g_task_return_error (task, g_steal_pointer (&error));
          g_object_unref (task);
          return;
        }
      g_debug ("Skipping screenshot: %s", error->message);
    }
  upload_send (task, bytes);
}

static void
upload_file_loaded (GObject *source, GAsyncResult *result, gpointer user_data)
{
  GTask *task = G_TASK (user_data);
  auto *upload = static_cast<UploadData *> (g_task_get_task_data (task));
  GError *error = nullptr;

  upload->file_bytes = g_file_load_bytes_finish (G_FILE (source), result, nullptr, &error);
  if (upload->file_bytes == nullptr)
    {
      g_task_return_error (task, error);
      g_object_unref (task);
      return;
    }

  if (upload->screenshot != nullptr)
    g_file_load_bytes_async (upload->screenshot, g_task_get_cancellable (task),
                             upload_screenshot_loaded, task);
  else
    upload_send (task, nullptr);
}

void
_oxli_client_start_upload (OxliClient *self, const char *method, const char *path,
                           OxliAssetKind kind, GFile *file, const OxliUploadOptions *options,
                           gpointer source_tag, GCancellable *cancellable,
                           GAsyncReadyCallback callback, gpointer user_data)
{
  g_assert (OXLI_IS_CLIENT (self));
  g_assert (method != nullptr && path != nullptr && G_IS_FILE (file));

  GTask *task = g_task_new (self, cancellable, callback, user_data);
  g_task_set_source_tag (task, source_tag);
  g_autofree char *name = g_strdup_printf ("[oxli-client] upload %s", path);
  g_task_set_name (task, name);

  auto *upload = g_new0 (UploadData, 1);
  upload->method = g_strdup (method);
  upload->path = g_strdup (path);
  upload->kind = kind;
  upload->file = G_FILE (g_object_ref (file));
  if (options != nullptr && options->screenshot != nullptr)
    upload->screenshot = G_FILE (g_object_ref (options->screenshot));
  upload->source_tag = source_tag;
  g_task_set_task_data (task, upload, upload_data_free);

  g_file_load_bytes_async (file, cancellable, upload_file_loaded, task);
}

/* The object */

static void
set_base_url (OxliClient *self, const char *value)
{
  g_autoptr (GError) error = nullptr;
  char *url = oxli_client_normalize_url (value, &error);
  if (url == nullptr)
    {
      g_warning ("Invalid server URL: %s", error->message);
      url = g_strdup (PLACEHOLDER_URL);
    }
  g_free (self->base_url);
  self->base_url = url;

  /* The token rule compares against the base as the HTTP library will have
   * normalised every address made from it. */
  g_clear_pointer (&self->base_uri, g_uri_unref);
  g_autoptr (SoupMessage) probe = soup_message_new (SOUP_METHOD_GET, url);
  if (probe != nullptr)
    self->base_uri = g_uri_ref (soup_message_get_uri (probe));
}

OxliClient *
oxli_client_new (const char *base_url)
{
  return OXLI_CLIENT (g_object_new (OXLI_TYPE_CLIENT, "base-url", base_url, nullptr));
}

const char *
oxli_client_get_base_url (OxliClient *self)
{
  g_return_val_if_fail (OXLI_IS_CLIENT (self), nullptr);
  return self->base_url;
}

const char *
oxli_client_get_token (OxliClient *self)
{
  g_return_val_if_fail (OXLI_IS_CLIENT (self), nullptr);
  return self->token;
}

void
oxli_client_set_token (OxliClient *self, const char *token)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));

  if (token != nullptr && *token == '\0')
    token = nullptr;
  if (g_strcmp0 (self->token, token) == 0)
    return;

  wipe_string (self->token);
  g_free (self->token);
  self->token = g_strdup (token);
  g_object_notify_by_pspec (G_OBJECT (self), properties[PROP_TOKEN]);
}

static void
oxli_client_finalize (GObject *object)
{
  auto *self = OXLI_CLIENT (object);

  wipe_string (self->token);
  g_free (self->token);
  g_free (self->base_url);
  g_clear_pointer (&self->base_uri, g_uri_unref);
  g_clear_object (&self->session);

  G_OBJECT_CLASS (oxli_client_parent_class)->finalize (object);
}

static void
oxli_client_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  auto *self = OXLI_CLIENT (object);

  switch (prop_id)
    {
    case PROP_BASE_URL:
      g_value_set_string (value, self->base_url);
      break;
    case PROP_TOKEN:
      g_value_set_string (value, self->token);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

static void
oxli_client_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  auto *self = OXLI_CLIENT (object);

  switch (prop_id)
    {
    case PROP_BASE_URL:
      set_base_url (self, g_value_get_string (value));
      break;
    case PROP_TOKEN:
      oxli_client_set_token (self, g_value_get_string (value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

static void
oxli_client_class_init (OxliClientClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  object_class->finalize = oxli_client_finalize;
  object_class->get_property = oxli_client_get_property;
  object_class->set_property = oxli_client_set_property;

  properties[PROP_BASE_URL]
      = g_param_spec_string ("base-url", nullptr, nullptr, nullptr,
                             static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY
                                                       | G_PARAM_STATIC_STRINGS));
  properties[PROP_TOKEN]
      = g_param_spec_string ("token", nullptr, nullptr, nullptr,
                             static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_EXPLICIT_NOTIFY
                                                       | G_PARAM_STATIC_STRINGS));

  g_object_class_install_properties (object_class, N_PROPS, properties);
}

static void
oxli_client_init (OxliClient *self)
{
  self->session = soup_session_new_with_options ("user-agent", USER_AGENT, "timeout",
                                                 IO_TIMEOUT_SECONDS, nullptr);
  self->bytes_limit = BYTES_BODY_LIMIT;
}
