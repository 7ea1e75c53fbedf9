// Builds the JSON requests for pairing a device and registering it, and turns the replies into
// results that the caller owns. Each async function assembles an object with a JsonBuilder and
// passes it to post_json() with a reply reader, the matching free function and its own task tag.
// The shared request pipeline sends it, calls the reader on a 2xx reply and keeps the result in
// the task until the finish function with the same tag collects it. The readers copy what they
// need, because the parsed JSON is released once they return.
#define G_LOG_DOMAIN "oxli-client"

#include "oxli-client.h"
#include "oxli-client-private.h"
#include "oxli-error.h"

// The closing nullptr ends the loop that copies this table into the pairing request, so new
// entries go before it.
const char *const oxli_client_requested_scopes[] = {
  "me.read",        "roms.read",        "roms.user.read",    "roms.user.write",
  "platforms.read", "assets.read",      "assets.write",      "devices.read",
  "devices.write",  "collections.read", "collections.write", nullptr,
};

/* Reply readers */

static guint32
clamped_seconds (JsonObject *object, const char *member, gint64 fallback, gint64 low, gint64 high)
{
  // The clamp works on 64-bit values before the narrowing cast, so a negative or huge number
  // cannot wrap. With limits 1 to 60, -5 becomes 1 and 4294967297 becomes 60.
  return static_cast<guint32> (CLAMP (oxli_json_get_int (object, member, fallback), low, high));
}

// Both codes are required and checked before anything is allocated, so the error returns have
// nothing to release. Missing paths and times fall back to defaults instead of failing.
static gpointer
read_device_auth (OxliClient *client, JsonNode *root, gpointer parse_data, GError **error)
{
  // An empty 2xx body arrives here as a NULL root and is refused like any other non-object.
  if (root == nullptr || !JSON_NODE_HOLDS_OBJECT (root))
    {
      _oxli_client_set_shape_error (error, "pairing");
      return nullptr;
    }
  JsonObject *object = json_node_get_object (root);

  const char *device_code = oxli_json_get_string (object, "device_code", nullptr);
  const char *user_code = oxli_json_get_string (object, "user_code", nullptr);
  if (device_code == nullptr || user_code == nullptr)
    {
      g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                           "The server did not return a pairing code");
      return nullptr;
    }

  const char *path = oxli_json_get_string (object, "verification_path", "/pair/device");
  // Falls back to the plain path, so both addresses are the same when the server gives no complete
  // one.
  const char *complete = oxli_json_get_string (object, "verification_path_complete", path);

  auto *auth = g_new0 (OxliDeviceAuth, 1);
  auth->device_code = g_strdup (device_code);
  auth->user_code = g_strdup (user_code);
  auth->verification_uri = oxli_client_resolve_url (client, path);
  auth->verification_uri_complete = oxli_client_resolve_url (client, complete);
  // Without the member this gives 600; a reply of 7200 is cut to 3600, and one of 0 is raised to
  // 30.
  auth->expires_in = clamped_seconds (object, "expires_in", 600, 30, 3600);
  auth->interval = clamped_seconds (object, "interval", 5, 1, 60);
  return auth;
}

// Reads the reply of both the device poll and the pair code exchange. The token is required, while
// device_id may stay NULL in the result.
static gpointer
read_token (OxliClient *client, JsonNode *root, gpointer parse_data, GError **error)
{
  if (root == nullptr || !JSON_NODE_HOLDS_OBJECT (root))
    {
      _oxli_client_set_shape_error (error, "token");
      return nullptr;
    }
  JsonObject *object = json_node_get_object (root);

  const char *token = oxli_json_get_string (object, "access_token", nullptr);
  // raw_token is consulted only when access_token yields NULL; an empty string from either one is
  // refused below.
  if (token == nullptr)
    token = oxli_json_get_string (object, "raw_token", nullptr);
  if (token == nullptr || *token == '\0')
    {
      g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                           "The server did not return a token");
      return nullptr;
    }

  auto *result = g_new0 (OxliDeviceToken, 1);
  result->access_token = g_strdup (token);
  // g_strdup() passes NULL through, so a reply without a device ID still succeeds.
  result->device_id = g_strdup (oxli_json_get_string (object, "device_id", nullptr));
  return result;
}

// The result is a bare string, which is why the registration request pairs this reader with
// g_free().
static gpointer
read_device_id (OxliClient *client, JsonNode *root, gpointer parse_data, GError **error)
{
  if (root == nullptr || !JSON_NODE_HOLDS_OBJECT (root))
    {
      _oxli_client_set_shape_error (error, "device");
      return nullptr;
    }
  JsonObject *object = json_node_get_object (root);

  const char *id = oxli_json_get_string (object, "device_id", nullptr);
  if (id == nullptr)
    id = oxli_json_get_string (object, "id", nullptr);
  if (id == nullptr)
    {
      g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                           "The server did not return a device ID");
      return nullptr;
    }
  return g_strdup (id);
}

/* Requests */

static void
post_json (OxliClient *self, const char *path, JsonBuilder *builder, OxliParseFunc parse,
           GDestroyNotify result_free, OxliTaskTag tag, GCancellable *cancellable,
           GAsyncReadyCallback callback, gpointer user_data)
{
  // The node is released when this function returns. That is early enough, because the pipeline
  // serialises the body to text before its start function returns.
  g_autoptr (JsonNode) body = json_builder_get_root (builder);
  _oxli_client_request_async (self, SOUP_METHOD_POST, path, body, nullptr, parse, nullptr,
                              result_free, tag, cancellable, callback, user_data);
}

// A NULL value is written as an explicit JSON null, so the member is present in the request either
// way.
static void
add_string_member (JsonBuilder *builder, const char *name, const char *value)
{
  json_builder_set_member_name (builder, name);
  if (value != nullptr)
    json_builder_add_string_value (builder, value);
  else
    json_builder_add_null_value (builder);
}

void
oxli_client_device_auth_start_async (OxliClient *self, const char *device_name,
                                     const char *device_identifier, const char *client_version,
                                     GCancellable *cancellable, GAsyncReadyCallback callback,
                                     gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));

  g_autoptr (JsonBuilder) builder = json_builder_new ();
  json_builder_begin_object (builder);
  add_string_member (builder, "client_device_identifier", device_identifier);
  add_string_member (builder, "name", device_name);
  add_string_member (builder, "client", "oxli-desktop");
  add_string_member (builder, "platform", "linux");
  add_string_member (builder, "client_version", client_version);
  json_builder_set_member_name (builder, "requested_scopes");
  json_builder_begin_array (builder);
  // The builder is inside the array here, so the strings are added without member names.
  for (const char *const *scope = oxli_client_requested_scopes; *scope != nullptr; scope++)
    json_builder_add_string_value (builder, *scope);
  json_builder_end_array (builder);
  json_builder_end_object (builder);

  // The tag must be the one the finish function checks, and the free function must fit what the
  // reader allocates.
  post_json (self, "/api/auth/device/init", builder, read_device_auth,
             OXLI_DESTROY (oxli_device_auth_free),
             OXLI_TASK_TAG (oxli_client_device_auth_start_async), cancellable, callback, user_data);
}

OxliDeviceAuth *
oxli_client_device_auth_start_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return static_cast<OxliDeviceAuth *> (_oxli_client_request_finish (
      self, result, OXLI_TASK_TAG (oxli_client_device_auth_start_async), error));
}

// Sends a single poll and does no waiting or repeating itself. A 400 reply whose detail is
// "authorization_pending" or "slow_down" ends the task with OXLI_ERROR_PENDING or
// OXLI_ERROR_SLOW_DOWN, so the caller has to tell these from final failures and call again.
void
oxli_client_device_auth_poll_async (OxliClient *self, const char *device_code,
                                    GCancellable *cancellable, GAsyncReadyCallback callback,
                                    gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));

  g_autoptr (JsonBuilder) builder = json_builder_new ();
  json_builder_begin_object (builder);
  add_string_member (builder, "device_code", device_code);
  json_builder_end_object (builder);

  post_json (self, "/api/auth/device/token", builder, read_token,
             OXLI_DESTROY (oxli_device_token_free),
             OXLI_TASK_TAG (oxli_client_device_auth_poll_async), cancellable, callback, user_data);
}

OxliDeviceToken *
oxli_client_device_auth_poll_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return static_cast<OxliDeviceToken *> (_oxli_client_request_finish (
      self, result, OXLI_TASK_TAG (oxli_client_device_auth_poll_async), error));
}

void
oxli_client_exchange_pair_code_async (OxliClient *self, const char *code, GCancellable *cancellable,
                                      GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));

  /* People type codes with blanks and dashes between the groups. */
  GString *cleaned = g_string_new (nullptr);
  // Keeps ASCII letters and digits in their given case and drops every other byte: "AB12-cd 34"
  // becomes "AB12cd34". A NULL code is treated as empty and is still sent.
  for (const char *p = code != nullptr ? code : ""; *p != '\0'; p++)
    if (g_ascii_isalnum (*p))
      g_string_append_c (cleaned, *p);
  // g_string_free() with FALSE frees only the wrapper and hands over the character buffer.
  g_autofree char *cleaned_text = g_string_free (cleaned, FALSE);

  g_autoptr (JsonBuilder) builder = json_builder_new ();
  json_builder_begin_object (builder);
  add_string_member (builder, "code", cleaned_text);
  json_builder_end_object (builder);

  // The reply goes through the same reader as a poll, so both ways of pairing end in an
  // OxliDeviceToken.
  post_json (self, "/api/client-tokens/exchange", builder, read_token,
             OXLI_DESTROY (oxli_device_token_free),
             OXLI_TASK_TAG (oxli_client_exchange_pair_code_async), cancellable, callback,
             user_data);
}

OxliDeviceToken *
oxli_client_exchange_pair_code_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return static_cast<OxliDeviceToken *> (_oxli_client_request_finish (
      self, result, OXLI_TASK_TAG (oxli_client_exchange_pair_code_async), error));
}

void
oxli_client_register_device_async (OxliClient *self, const char *device_name, const char *hostname,
                                   const char *client_version, GCancellable *cancellable,
                                   GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));

  g_autoptr (JsonBuilder) builder = json_builder_new ();
  json_builder_begin_object (builder);
  add_string_member (builder, "name", device_name);
  add_string_member (builder, "platform", "linux");
  add_string_member (builder, "client", "oxli-desktop");
  add_string_member (builder, "client_version", client_version);
  add_string_member (builder, "hostname", hostname);
  add_string_member (builder, "sync_mode", "api");
  json_builder_set_member_name (builder, "allow_existing");
  json_builder_add_boolean_value (builder, TRUE);
  json_builder_end_object (builder);

  post_json (self, "/api/devices", builder, read_device_id, g_free,
             OXLI_TASK_TAG (oxli_client_register_device_async), cancellable, callback, user_data);
}

// Returns the new device ID, to be freed with g_free(), or NULL with @error set.
char *
oxli_client_register_device_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return static_cast<char *> (_oxli_client_request_finish (
      self, result, OXLI_TASK_TAG (oxli_client_register_device_async), error));
}
