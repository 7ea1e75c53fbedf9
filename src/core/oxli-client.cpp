// Prepares everything an HTTP request needs before it is sent: the address, the query string, the
// headers and the client object's own state. The base address is normalised at construction and
// kept twice, as text for joining paths and as a parsed URI for comparing. A request starts in
// _oxli_client_build_message, which resolves the path to a full address and then has the headers
// set on the message. The bearer token is added only if that address lies under the base. The
// client's own token string is overwritten before its memory is released.
#define G_LOG_DOMAIN "oxli-client"

#include "config.h"

#include "oxli-client.h"
#include "oxli-client-private.h"
#include "oxli-error.h"

#include <string.h>

#include <string_view>

// The pieces join at compile time, so PACKAGE_VERSION has to be a string literal macro.
constexpr const char *USER_AGENT = "oxli-desktop/" PACKAGE_VERSION;
// The session applies this to socket activity, not to a whole transfer, so a long download may
// take more than 60 seconds as long as data keeps arriving.
constexpr guint IO_TIMEOUT_SECONDS = 60;
/* An address that can never resolve, so that a client made with an unusable
 * address fails every request as a network error. */
constexpr const char *PLACEHOLDER_URL = "http://server-address.invalid";
/* Byte fetches are not capped beyond what one buffer can hold. */
constexpr gsize BYTES_BODY_LIMIT = G_MAXUINT / 2;

// Overwrites the text up to its terminator but does not free it, so callers wipe first and free
// second. A plain memset just before a free may be optimised away; explicit_bzero may not. The
// string must be writable.
static void
wipe_string (char *text)
{
  if (text != nullptr)
    explicit_bzero (text, strlen (text));
}

G_DEFINE_FINAL_TYPE (OxliClient, oxli_client, G_TYPE_OBJECT)

enum
{
  // GObject reserves property id 0, so real ids start at 1 and properties[0] stays NULL.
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
  // Indexed by the enum value, so the order must match OxliSyncAction: OXLI_SYNC_ACTION_CONFLICT
  // is 2 and gives "conflict". The cast to unsigned turns a negative value into a huge one, so the
  // one comparison covers both ends.
  static constexpr const char *names[] = { "upload", "download", "conflict", "delete", "no_op" };
  if (static_cast<guint> (action) < G_N_ELEMENTS (names))
    return names[action];
  return "unknown";
}

// Strings that were never set may be NULL, since g_free ignores NULL; a record filled only halfway
// can therefore be released here, provided it was allocated zeroed.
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
  // g_free leaves the old bytes in the heap, so the secret has to be overwritten while the pointer
  // is still valid.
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
  // Unlike g_free, g_date_time_unref does not accept NULL; g_clear_pointer skips the call when no
  // time was set.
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
  // NULL is treated as empty text, so both end in the error below. The copy is needed because
  // g_strstrip edits in place.
  g_autofree char *trimmed = g_strstrip (g_strdup (text != nullptr ? text : ""));

  if (*trimmed == '\0')
    {
      g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
                           "Enter the address of your Oxli server");
      return nullptr;
    }

  // An address typed without a scheme gets https; plain http has to be written out.
  g_autofree char *url = strstr (trimmed, "://") != nullptr
                             ? g_strdup (trimmed)
                             : g_strconcat ("https://", trimmed, nullptr);

  gsize length = strlen (url);
  // Slashes go before the "/api" test so that "/api/" is recognised too. For "host/api/" the
  // scheme is added, the slash is dropped, then "/api", which leaves scheme and host. length must
  // follow each cut because the test below computes offsets from it.
  while (length > 0 && url[length - 1] == '/')
    url[--length] = '\0';
  /* Only a path "/api" goes: in "https://api" the text is the host. */
  const char *authority = strstr (url, "://");
  const char *path = authority != nullptr ? strchr (authority + 3, '/') : nullptr;
  if (g_str_has_suffix (url, "/api") && path != nullptr && path <= url + length - 4)
    url[length - 4] = '\0';

  // The parser's own error is dropped in favour of the message below. When parsing fails, host and
  // scheme are NULL as well, so the condition has to test uri and host before it compares the
  // scheme.
  g_autoptr (GUri) uri = g_uri_parse (url, OXLI_CLIENT_URI_FLAGS, nullptr);
  const char *host = uri != nullptr ? g_uri_get_host (uri) : nullptr;
  const char *scheme = uri != nullptr ? g_uri_get_scheme (uri) : nullptr;
  /* Credentials, a query or a fragment in the base address would be glued
   * in front of every request path; none of them belongs there. */
  if (uri == nullptr || host == nullptr || *host == '\0'
      || (g_ascii_strcasecmp (scheme, "http") != 0 && g_ascii_strcasecmp (scheme, "https") != 0)
      || g_uri_get_userinfo (uri) != nullptr || g_uri_get_query (uri) != nullptr
      || g_uri_get_fragment (uri) != nullptr)
    {
      // text cannot be NULL here, because NULL already left through the empty check.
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
  // The slash is added only when the path lacks one, so "api/x" and "/api/x" give the same
  // address. An absolute address is returned unchanged above; whether it may carry the token is
  // decided later, in _oxli_client_prepare_message.
  return g_strconcat (self->base_url, path_or_url[0] == '/' ? "" : "/", path_or_url, nullptr);
}

static void
append_query_encoded (GString *out, const char *text)
{
  static constexpr char hex[] = "0123456789ABCDEF";
  // The bytes are read as unsigned because a negative char would index outside hex. Each byte of a
  // multi-byte UTF-8 character is escaped by itself: a space becomes "%20" and "é" becomes
  // "%C3%A9".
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
  // A path that already has a query is continued with '&' instead of a second '?'.
  bool first = strchr (path, '?') == nullptr;

  va_list args;
  va_start (args, path);
  // Only a NULL key ends the list. A NULL value skips its pair, and its slot has been consumed by
  // then, so the following keys stay aligned. With "/x", "a", "b c", "d", NULL, NULL the result is
  // "/x?a=b%20c".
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
  // A missing port counts as the scheme's default, so an address that spells out 443 under https
  // equals one that leaves it out.
  return g_ascii_strcasecmp (g_uri_get_scheme (uri), "https") == 0 ? 443 : 80;
}

/* Same scheme, host and port, and a path at or below the base path. */
gboolean
_oxli_client_uri_in_scope (OxliClient *self, GUri *uri)
{
  // Without a parsed base nothing is in scope, so the token is withheld rather than sent.
  if (self->base_uri == nullptr || uri == nullptr)
    return false;
  if (g_ascii_strcasecmp (g_uri_get_scheme (uri), g_uri_get_scheme (self->base_uri)) != 0)
    return false;
  const char *host = g_uri_get_host (uri);
  if (host == nullptr || g_ascii_strcasecmp (host, g_uri_get_host (self->base_uri)) != 0)
    return false;
  if (effective_port (uri) != effective_port (self->base_uri))
    return false;

  // The view borrows the URI's string and shortening it copies nothing. A base path of "/" becomes
  // empty and covers the whole host.
  std::string_view base_path = g_uri_get_path (self->base_uri);
  while (!base_path.empty () && base_path.back () == '/')
    base_path.remove_suffix (1);
  if (base_path.empty ())
    return true;

  std::string_view path = g_uri_get_path (uri);
  // The character after the prefix must be a slash: with base "/oxli", "/oxli/api" matches and
  // "/oxlite" does not. It is read only when path is longer than base_path, so the index stays in
  // range.
  return path.starts_with (base_path)
         && (path.size () == base_path.size () || path[base_path.size ()] == '/');
}

void
_oxli_client_prepare_message (OxliClient *self, SoupMessage *message, OxliMessageKind kind)
{
  SoupMessageHeaders *headers = soup_message_get_request_headers (message);

  /* Redirects are followed by hand, so the token rule sees every hop. */
  soup_message_add_flags (message, SOUP_MESSAGE_NO_REDIRECT);

  switch (kind)
    {
    case OXLI_MESSAGE_API:
      soup_message_headers_replace (headers, "Accept", "application/json");
      break;
    case OXLI_MESSAGE_BYTES:
    case OXLI_MESSAGE_DOWNLOAD:
      soup_message_headers_replace (headers, "Accept",
                                    kind == OXLI_MESSAGE_BYTES ? "image/*,*/*" : "*/*");
      /* The bytes as sent: progress and the length check count what the
       * Content-Length counts. */
      soup_message_disable_feature (message, SOUP_TYPE_CONTENT_DECODER);
      soup_message_headers_replace (headers, "Accept-Encoding", "identity");
      break;
    }

  // The test uses the message's own parsed address, not the text passed in. A request outside the
  // scope still goes out, but this function adds no Authorization header to it.
  if (self->token != nullptr && _oxli_client_uri_in_scope (self, soup_message_get_uri (message)))
    {
      char *value = g_strconcat ("Bearer ", self->token, nullptr);
      soup_message_headers_replace (headers, "Authorization", value);
      // This temporary copy contains the token too, so it is wiped like the original; the headers
      // keep their own copy.
      wipe_string (value);
      g_free (value);
    }
}

SoupMessage *
_oxli_client_build_message (OxliClient *self, const char *method, const char *path,
                            OxliMessageKind kind, GError **error)
{
  g_autofree char *url = oxli_client_resolve_url (self, path);
  // Gives NULL when the address cannot be parsed, and the headers can only be set once the message
  // exists. On success the caller owns the returned message.
  SoupMessage *message = soup_message_new (method, url);
  if (message == nullptr)
    {
      g_set_error (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT, "Invalid request URL %s", url);
      return nullptr;
    }
  _oxli_client_prepare_message (self, message, kind);
  return message;
}
/* Test seams */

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

/* The object */

static void
set_base_url (OxliClient *self, const char *value)
{
  g_autoptr (GError) error = nullptr;
  // A property setter cannot report an error, so a bad address is logged and replaced by the
  // placeholder. This also covers a client created without an address, so base_url is not NULL
  // after construction.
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
  // The probe is never sent; it only lends its parsed address, which is referenced because the
  // probe is released on return. If no message can be made, base_uri stays NULL.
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

  // Empty and NULL both mean signed out, so the stored token is never an empty string.
  if (token != nullptr && *token == '\0')
    token = nullptr;
  // An unchanged token sends no notification. The early return also covers a caller passing back
  // the pointer from oxli_client_get_token, which would otherwise be wiped before it is copied.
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

  // The parent's finalize comes last, as it ends the object's life.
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

  // Being construct-only, the address cannot change later, so base_url and base_uri stay in step
  // for the life of the client.
  properties[PROP_BASE_URL]
      = g_param_spec_string ("base-url", nullptr, nullptr, nullptr,
                             static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY
                                                       | G_PARAM_STATIC_STRINGS));
  // With explicit notify, GObject sends no signal of its own on a set; oxli_client_set_token sends
  // it, and only on a real change.
  properties[PROP_TOKEN]
      = g_param_spec_string ("token", nullptr, nullptr, nullptr,
                             static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_EXPLICIT_NOTIFY
                                                       | G_PARAM_STATIC_STRINGS));

  g_object_class_install_properties (object_class, N_PROPS, properties);
}

// Runs before the construct properties are set, so the session and the limit already exist when
// set_base_url is called.
static void
oxli_client_init (OxliClient *self)
{
  self->session = soup_session_new_with_options ("user-agent", USER_AGENT, "timeout",
                                                 IO_TIMEOUT_SECONDS, nullptr);
  self->bytes_limit = BYTES_BODY_LIMIT;
}
