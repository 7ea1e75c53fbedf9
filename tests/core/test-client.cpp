/* The request engine of the server client: addresses, the token rule,
 * redirects, failure mapping, reply parsing, downloads and uploads. */

#include "config.h"

#include "oxli-client.h"
#include "oxli-client-private.h"
#include "oxli-error.h"

#include "oxli-test.h"
#include "oxli-test-http-server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

constexpr const char *TOKEN = "tok-3f9a1c7e5b2d4086";

class ClientTest : public testing::Test
{
protected:
  OxliClient *make_client (const std::string &base)
  {
    g_clear_object (&client_);
    client_ = oxli_client_new (base.c_str ());
    return client_;
  }

  void SetUp () override { make_client (server_.url ()); }
  void TearDown () override { g_clear_object (&client_); }

  /* A GET through the generic JSON request; the root node or nullptr with
   * the error in @error. */
  JsonNode *get_json (const char *path, GError **error)
  {
    OxliTestWaiter waiter;
    oxli_client_request_json_async (client_, "GET", path, nullptr, nullptr,
                                    OxliTestWaiter::callback, &waiter);
    return oxli_client_request_json_finish (client_, waiter.wait (), error);
  }

  GBytes *fetch (const std::string &path, GError **error)
  {
    OxliTestWaiter waiter;
    oxli_client_fetch_bytes_async (client_, path.c_str (), nullptr, OxliTestWaiter::callback,
                                   &waiter);
    return oxli_client_fetch_bytes_finish (client_, waiter.wait (), error);
  }

  struct Progress
  {
    std::vector<std::pair<gint64, gint64>> calls;
    GCancellable *cancel_at_first = nullptr;
  };

  static void record_progress (gint64 received, gint64 total, gpointer data)
  {
    auto *progress = static_cast<Progress *> (data);
    progress->calls.emplace_back (received, total);
    if (progress->cancel_at_first != nullptr)
      g_cancellable_cancel (progress->cancel_at_first);
  }

  gboolean download (const char *path, const std::string &destination, Progress *progress,
                     GError **error, GCancellable *cancellable = nullptr)
  {
    g_autoptr (GFile) file = g_file_new_for_path (destination.c_str ());
    OxliTestWaiter waiter;
    oxli_client_download_async (client_, path, file, progress ? record_progress : nullptr, progress,
                                cancellable, OxliTestWaiter::callback, &waiter);
    return oxli_client_download_finish (client_, waiter.wait (), error);
  }

  /* Uploads the file at @path for game 3, with @screenshot when not empty. */
  OxliAsset *upload (OxliAssetKind kind, const std::string &path, const std::string &screenshot,
                     GError **error)
  {
    g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
    g_autoptr (GFile) shot
        = screenshot.empty () ? nullptr : g_file_new_for_path (screenshot.c_str ());
    OxliUploadOptions options = {};
    options.screenshot = shot;
    OxliTestWaiter waiter;
    oxli_client_upload_asset_async (client_, kind, 3, file, &options, nullptr,
                                    OxliTestWaiter::callback, &waiter);
    return oxli_client_upload_asset_finish (client_, waiter.wait (), error);
  }

  OxliTestServer server_;
  OxliClient *client_ = nullptr;
};

std::vector<std::string>
folder_entries (const std::string &path)
{
  std::vector<std::string> names;
  g_autoptr (GDir) dir = g_dir_open (path.c_str (), 0, nullptr);
  while (const char *name = dir ? g_dir_read_name (dir) : nullptr)
    names.emplace_back (name);
  std::sort (names.begin (), names.end ());
  return names;
}

} // namespace

/* Addresses */

struct NormalizeCase
{
  const char *input;
  const char *expected; /* nullptr: refused with the message below */
  const char *message;
};

TEST (ClientAddress, NormalizesOrRefuses)
{
  const NormalizeCase cases[] = {
    { "oxli.example", "https://oxli.example", nullptr },
    { "  http://oxli.example:8080/ \n", "http://oxli.example:8080", nullptr },
    { "https://oxli.example/api", "https://oxli.example", nullptr },
    { "https://oxli.example/api//", "https://oxli.example", nullptr },
    { "https://home.example/games/oxli/", "https://home.example/games/oxli", nullptr },
    { "HTTP://Oxli.Example:443", "HTTP://Oxli.Example:443", nullptr },
    /* A host that happens to be called "api" is not an API path. */
    { "api", "https://api", nullptr },
    { "http://api/", "http://api", nullptr },
    { "http://api/api", "http://api", nullptr },
    { "", nullptr, "Enter the address of your Oxli server" },
    { " \t ", nullptr, "Enter the address of your Oxli server" },
    { nullptr, nullptr, "Enter the address of your Oxli server" },
    { "ftp://oxli.example", nullptr, "“ftp://oxli.example” is not a valid server address" },
    { "https://", nullptr, "“https://” is not a valid server address" },
    { " https://me:secret@oxli.example", nullptr,
      "“ https://me:secret@oxli.example” is not a valid server address" },
    { "https://oxli.example/?x=1", nullptr,
      "“https://oxli.example/?x=1” is not a valid server address" },
    { "https://oxli.example#top", nullptr,
      "“https://oxli.example#top” is not a valid server address" },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.input ? c.input : "(null)");
      g_autoptr (GError) error = nullptr;
      g_autofree char *url = oxli_client_normalize_url (c.input, &error);
      if (c.expected != nullptr)
        {
          EXPECT_STREQ (url, c.expected);
          EXPECT_EQ (error, nullptr);
        }
      else
        {
          EXPECT_EQ (url, nullptr);
          ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT));
          EXPECT_STREQ (error->message, c.message);
        }
    }
}

TEST (ClientAddress, ResolvesPathsAgainstTheBase)
{
  g_autoptr (OxliClient) client = oxli_client_new ("https://home.example/oxli/");
  EXPECT_STREQ (oxli_client_get_base_url (client), "https://home.example/oxli");

  g_autofree char *a = oxli_client_resolve_url (client, "/api/roms");
  g_autofree char *b = oxli_client_resolve_url (client, "api/roms");
  g_autofree char *c = oxli_client_resolve_url (client, "https://cdn.example/cover.png");
  EXPECT_STREQ (a, "https://home.example/oxli/api/roms");
  EXPECT_STREQ (b, a);
  EXPECT_STREQ (c, "https://cdn.example/cover.png");
}

TEST (ClientAddress, BuildsQueries)
{
  g_autofree char *a = oxli_build_path ("/api/roms", "search_term", "Zelda & Link", "platform_ids",
                                        nullptr, "limit", "5", nullptr);
  g_autofree char *b = oxli_build_path ("/api/x?y=1", "z", "2", nullptr);
  g_autofree char *c = oxli_build_path ("/api/x", "name", "Pokémon/Ü~", nullptr);
  EXPECT_STREQ (a, "/api/roms?search_term=Zelda%20%26%20Link&limit=5");
  EXPECT_STREQ (b, "/api/x?y=1&z=2");
  EXPECT_STREQ (c, "/api/x?name=Pok%C3%A9mon%2F%C3%9C~");
}

TEST_F (ClientTest, UnusableBaseAddressFailsEveryRequestAsNetworkError)
{
  {
    OxliExpectLog warning ("oxli-client", G_LOG_LEVEL_WARNING,
                           "Invalid server URL: “ftp://x” is not a valid server address");
    make_client ("ftp://x");
  }
  EXPECT_NE (oxli_client_get_base_url (client_), nullptr);

  g_autoptr (GError) error = nullptr;
  g_autoptr (JsonNode) root = get_json ("/api/heartbeat", &error);
  EXPECT_EQ (root, nullptr);
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_NETWORK)) << error->message;
}

TEST (ClientToken, EmptyIsNoneAndSameValueNotifiesOnce)
{
  g_autoptr (OxliClient) client = oxli_client_new ("http://127.0.0.1:9");
  int notified = 0;
  g_signal_connect_swapped (client, "notify::token", G_CALLBACK (+[] (int *count) { (*count)++; }),
                            &notified);

  oxli_client_set_token (client, "");
  EXPECT_EQ (oxli_client_get_token (client), nullptr);
  EXPECT_EQ (notified, 0);

  oxli_client_set_token (client, "abc");
  oxli_client_set_token (client, "abc");
  EXPECT_STREQ (oxli_client_get_token (client), "abc");
  EXPECT_EQ (notified, 1);

  oxli_client_set_token (client, "");
  EXPECT_EQ (oxli_client_get_token (client), nullptr);
  EXPECT_EQ (notified, 2);
}

/* The token rule */

struct ScopeCase
{
  const char *name;
  std::string url; /* a path or an absolute address */
  bool has_token;
};

TEST_F (ClientTest, TokenGoesOnlyToAddressesInsideTheBase)
{
  make_client (server_.url ("/oxli"));
  oxli_client_set_token (client_, TOKEN);

  std::string port = std::to_string (server_.port ());
  const ScopeCase cases[] = {
    { "relative path", "/api/roms", true },
    { "absolute inside", server_.url ("/oxli/api/raw/cover.png"), true },
    { "the base itself", server_.url ("/oxli"), true },
    { "outside the base path", server_.url ("/other/cover.png"), false },
    { "path that only begins like the base", server_.url ("/oxlix/cover.png"), false },
    { "dot segments out of the base", server_.url ("/oxli/../secret"), false },
    { "encoded dot segments out of the base", server_.url ("/oxli/%2e%2E/secret"), false },
    { "other host name", "http://localhost:" + port + "/oxli/cover.png", false },
    { "path with dot segments that stays inside", "/api/../api/roms", true },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      size_t before = server_.requests ().size ();
      g_autoptr (GError) error = nullptr;
      g_autoptr (GBytes) bytes = fetch (c.url, &error);
      ASSERT_EQ (server_.requests ().size (), before + 1);
      const char *authorization = server_.last ().header ("Authorization");
      EXPECT_STREQ (authorization,
                    c.has_token ? (std::string ("Bearer ") + TOKEN).c_str () : nullptr);
    }
}

TEST_F (ClientTest, PortThatOnlyBeginsLikeTheBasePortGetsNoToken)
{
  /* The base's port is the server's with its last digit cut off, so the
   * base address is a text prefix of the request address. */
  make_client ("http://127.0.0.1:" + std::to_string (server_.port () / 10));
  oxli_client_set_token (client_, TOKEN);

  g_autoptr (GError) error = nullptr;
  g_autoptr (GBytes) bytes = fetch (server_.url ("/api/raw/cover.png"), &error);
  ASSERT_EQ (server_.requests ().size (), 1u);
  EXPECT_EQ (server_.last ().header ("Authorization"), nullptr);
}

TEST_F (ClientTest, RequestsCarryTheFixedHeaders)
{
  oxli_client_set_token (client_, TOKEN);
  server_.on ("GET", "/api/x", OxliTestReply::json (200, "{}"));
  server_.on ("GET", "/cover.png", OxliTestReply::json (200, "png"));

  g_autoptr (GError) error = nullptr;
  g_autoptr (JsonNode) root = get_json ("/api/x", &error);
  ASSERT_NE (root, nullptr) << error->message;
  const auto &api = server_.last ();
  EXPECT_STREQ (api.header ("User-Agent"), "oxli-desktop/" PACKAGE_VERSION);
  EXPECT_STREQ (api.header ("Accept"), "application/json");

  g_autoptr (GBytes) bytes = fetch ("/cover.png", &error);
  ASSERT_NE (bytes, nullptr) << error->message;
  const auto &cover = server_.last ();
  EXPECT_STREQ (cover.header ("Accept"), "image/*,*/*");
  EXPECT_STREQ (cover.header ("Accept-Encoding"), "identity");
  EXPECT_STREQ (cover.header ("User-Agent"), "oxli-desktop/" PACKAGE_VERSION);
}

/* Redirects */

TEST_F (ClientTest, GetRedirectInsideTheServerIsFollowedWithTheToken)
{
  oxli_client_set_token (client_, TOKEN);
  server_.on ("GET", "/api/old", OxliTestReply::redirect (301, "/api/new"));
  server_.on ("GET", "/api/new", OxliTestReply::json (200, R"({"moved": true})"));

  g_autoptr (GError) error = nullptr;
  g_autoptr (JsonNode) root = get_json ("/api/old", &error);
  ASSERT_NE (root, nullptr) << error->message;
  ASSERT_EQ (server_.requests ().size (), 2u);
  EXPECT_EQ (server_.last ().path, "/api/new");
  EXPECT_STREQ (server_.last ().header ("Authorization"),
                (std::string ("Bearer ") + TOKEN).c_str ());
}

struct RedirectCase
{
  const char *name;
  const char *method;
  guint status;
  std::string location;
  std::string message;
};

TEST_F (ClientTest, RedirectsThatWouldLeakOrReplayAreRefused)
{
  oxli_client_set_token (client_, TOKEN);
  std::string elsewhere = "http://localhost:" + std::to_string (server_.port ()) + "/api/new";
  const RedirectCase cases[] = {
    { "GET to another host", "GET", 302, elsewhere,
      "The server redirected the request to " + elsewhere },
    { "POST inside the server", "POST", 307, "/api/new",
      "The server redirected the request to " + server_.url ("/api/new") },
    { "POST with See Other", "POST", 303, "/api/new",
      "The server redirected the request to " + server_.url ("/api/new") },
    { "GET with Multiple Choices", "GET", 300, "/api/new",
      "The server redirected the request to " + server_.url ("/api/new") },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      std::string path = std::string ("/api/") + c.method + std::to_string (c.status);
      server_.on (c.method, path, OxliTestReply::redirect (c.status, c.location));
      size_t before = server_.requests ().size ();

      g_autoptr (JsonNode) body = json_from_string ("{}", nullptr);
      OxliTestWaiter waiter;
      oxli_client_request_json_async (client_, c.method, path.c_str (), body, nullptr,
                                      OxliTestWaiter::callback, &waiter);
      g_autoptr (GError) error = nullptr;
      g_autoptr (JsonNode) root = oxli_client_request_json_finish (client_, waiter.wait (), &error);
      EXPECT_EQ (root, nullptr);
      ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_SERVER));
      EXPECT_EQ (error->message, c.message);
      EXPECT_EQ (server_.requests ().size (), before + 1) << "the redirect was followed";
    }
}

TEST_F (ClientTest, RedirectedUploadIsNotReplayed)
{
  OxliTempDir dir;
  oxli_test_write_file (dir.file ("a.srm"), "save");
  server_.on ("POST", "/api/saves", OxliTestReply::redirect (302, "/api/saves2"));

  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliAsset) asset = upload (OXLI_ASSET_SAVE, dir.file ("a.srm"), "", &error);
  EXPECT_EQ (asset, nullptr);
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_SERVER));
  EXPECT_EQ (server_.requests ().size (), 1u);
}

TEST_F (ClientTest, RedirectLoopEnds)
{
  server_.on ("GET", "/api/loop", OxliTestReply::redirect (302, "/api/loop"));

  g_autoptr (GError) error = nullptr;
  g_autoptr (JsonNode) root = get_json ("/api/loop", &error);
  EXPECT_EQ (root, nullptr);
  ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_SERVER));
  EXPECT_STREQ (error->message, "The server redirected the request too many times");
}

/* Failure mapping */

struct StatusCase
{
  guint status;
  std::string body;
  OxliError code;
  std::string message;
};

TEST_F (ClientTest, StatusesMapOntoErrors)
{
  std::string huge_detail
      = R"({"detail": "hidden", "padding": ")" + std::string (65536, 'x') + "\"}";
  const StatusCase cases[] = {
    { 401, R"({"detail": "Token revoked"})", OXLI_ERROR_UNAUTHORIZED, "Token revoked" },
    { 401, "", OXLI_ERROR_UNAUTHORIZED, "Your sign-in has expired or was revoked" },
    { 403, "", OXLI_ERROR_FORBIDDEN, "Your account does not have permission to do that" },
    { 404, "<html>missing</html>", OXLI_ERROR_NOT_FOUND, "Not found on the server" },
    { 409, R"({"detail": {"message": "Newer on server"}})", OXLI_ERROR_CONFLICT,
      "Newer on server" },
    { 409, R"({"detail": {"error": "first", "message": "second"}})", OXLI_ERROR_CONFLICT, "first" },
    { 413, "", OXLI_ERROR_TOO_LARGE, "The file is larger than the server allows" },
    { 429, R"({"detail": 5})", OXLI_ERROR_RATE_LIMITED,
      "Too many requests. Try again in a moment" },
    { 400, R"({"detail": "authorization_pending"})", OXLI_ERROR_PENDING, "Waiting for approval" },
    { 400, R"({"detail": "slow_down"})", OXLI_ERROR_SLOW_DOWN, "Polling too fast" },
    { 400, R"({"detail": "access_denied"})", OXLI_ERROR_DENIED, "The request was denied in Oxli" },
    { 400, R"({"detail": "expired_token"})", OXLI_ERROR_EXPIRED,
      "The code expired. Start again to get a new one" },
    { 400, R"({"detail": "Bad slot name"})", OXLI_ERROR_SERVER, "Bad slot name" },
    { 400, "", OXLI_ERROR_SERVER, "The server answered 400 Bad Request" },
    { 422, R"({"detail": [{"loc": ["query"], "msg": "field required"}, {"msg": "second"}]})",
      OXLI_ERROR_SERVER, "field required" },
    { 422, R"({"detail": []})", OXLI_ERROR_SERVER, "The server answered 422 Unprocessable Entity" },
    { 500, "<html><body>Oops</body></html>", OXLI_ERROR_SERVER,
      "The server answered 500 Internal Server Error" },
    { 401, huge_detail, OXLI_ERROR_UNAUTHORIZED, "Your sign-in has expired or was revoked" },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (std::to_string (c.status) + " " + c.body.substr (0, 60));
      std::string path = "/api/status" + std::to_string (&c - cases);
      server_.on ("GET", path, OxliTestReply::json (c.status, c.body));
      g_autoptr (GError) error = nullptr;
      g_autoptr (JsonNode) root = get_json (path.c_str (), &error);
      EXPECT_EQ (root, nullptr);
      ASSERT_NE (error, nullptr);
      EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, c.code)) << error->message;
      EXPECT_EQ (error->message, c.message);
    }
}

TEST_F (ClientTest, TransportFailuresAreNetworkErrors)
{
  /* A port that was free a moment ago. */
  guint closed_port = 0;
  {
    OxliTestServer gone;
    closed_port = gone.port ();
  }
  make_client ("http://127.0.0.1:" + std::to_string (closed_port));
  g_autoptr (GError) refused = nullptr;
  g_autoptr (JsonNode) none = get_json ("/api/heartbeat", &refused);
  ASSERT_TRUE (g_error_matches (refused, OXLI_ERROR, OXLI_ERROR_NETWORK));
  EXPECT_TRUE (g_str_has_prefix (refused->message, "Could not reach the server: "))
      << refused->message;

  /* A plain-text peer where a TLS server should be. */
  g_autoptr (GSocketService) plain = g_socket_service_new ();
  guint16 plain_port
      = g_socket_listener_add_any_inet_port (G_SOCKET_LISTENER (plain), nullptr, nullptr);
  g_signal_connect (
      plain, "incoming",
      G_CALLBACK (
          +[] (GSocketService *, GSocketConnection *connection, GObject *, gpointer) -> gboolean {
            const char text[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
            g_output_stream_write_all (g_io_stream_get_output_stream (G_IO_STREAM (connection)),
                                       text, sizeof text - 1, nullptr, nullptr, nullptr);
            g_io_stream_close (G_IO_STREAM (connection), nullptr, nullptr);
            return TRUE;
          }),
      nullptr);
  make_client ("https://127.0.0.1:" + std::to_string (plain_port));
  g_autoptr (GError) tls = nullptr;
  g_autoptr (JsonNode) none2 = get_json ("/api/heartbeat", &tls);
  ASSERT_TRUE (g_error_matches (tls, OXLI_ERROR, OXLI_ERROR_NETWORK));
  EXPECT_TRUE (g_str_has_prefix (tls->message, "Could not establish a secure connection: "))
      << tls->message;

  make_client (server_.url ());
  server_.on ("GET", "/api/short", OxliTestReply::cut_short (R"({"a": )", 100));
  g_autoptr (GError) cut = nullptr;
  g_autoptr (JsonNode) none3 = get_json ("/api/short", &cut);
  ASSERT_TRUE (g_error_matches (cut, OXLI_ERROR, OXLI_ERROR_NETWORK)) << cut->message;
  EXPECT_TRUE (g_str_has_prefix (cut->message, "Could not reach the server: ")) << cut->message;
}

TEST_F (ClientTest, ServerThatNeverAnswersTimesOut)
{
  _oxli_client_set_io_timeout (client_, 1);
  OxliTestReply hang;
  hang.hang = true;
  server_.on ("GET", "/api/heartbeat", hang);

  g_autoptr (GError) error = nullptr;
  g_autoptr (JsonNode) root = get_json ("/api/heartbeat", &error);
  EXPECT_EQ (root, nullptr);
  ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_NETWORK)) << error->message;
  EXPECT_TRUE (g_str_has_prefix (error->message, "Could not reach the server: "));
}

TEST_F (ClientTest, CancelledRequestKeepsTheCancelledError)
{
  OxliTestReply hang;
  hang.hang = true;
  server_.on ("GET", "/api/heartbeat", hang);
  g_autoptr (GCancellable) cancellable = g_cancellable_new ();

  OxliTestWaiter waiter;
  oxli_client_request_json_async (client_, "GET", "/api/heartbeat", nullptr, cancellable,
                                  OxliTestWaiter::callback, &waiter);
  oxli_test_run_until ([&] { return server_.requests ().size () == 1; });
  g_cancellable_cancel (cancellable);

  g_autoptr (GError) error = nullptr;
  g_autoptr (JsonNode) root = oxli_client_request_json_finish (client_, waiter.wait (), &error);
  EXPECT_EQ (root, nullptr);
  EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
}

/* Reply bodies */

static std::string
json_of_size (gsize size)
{
  std::string json = R"({"pad": ")";
  json += std::string (size - json.size () - 2, 'p');
  json += "\"}";
  return json;
}

TEST_F (ClientTest, BodiesAroundTheWorkerLimitParseAlike)
{
  for (gsize size : { gsize{ 65535 }, gsize{ 65536 }, gsize{ 300000 } })
    {
      SCOPED_TRACE (size);
      std::string body = json_of_size (size);
      ASSERT_EQ (body.size (), size);
      std::string path = "/api/size" + std::to_string (size);
      server_.on ("GET", path, OxliTestReply::json (200, body));

      g_autoptr (GError) error = nullptr;
      g_autoptr (JsonNode) root = get_json (path.c_str (), &error);
      ASSERT_NE (root, nullptr) << error->message;
      const char *pad = oxli_json_get_string (json_node_get_object (root), "pad", "");
      EXPECT_EQ (strlen (pad), size - 11);
    }
}

TEST_F (ClientTest, EmptyBodyReachesTheParserAsNoNode)
{
  server_.on ("DELETE", "/api/x", OxliTestReply::json (204, ""));
  OxliTestWaiter waiter;
  oxli_client_request_json_async (client_, "DELETE", "/api/x", nullptr, nullptr,
                                  OxliTestWaiter::callback, &waiter);
  g_autoptr (GError) error = nullptr;
  g_autoptr (JsonNode) root = oxli_client_request_json_finish (client_, waiter.wait (), &error);
  ASSERT_NE (root, nullptr) << error->message;
  EXPECT_TRUE (JSON_NODE_HOLDS_NULL (root));
}

TEST_F (ClientTest, JsonBodyIsSentCompactly)
{
  server_.on ("POST", "/api/x", OxliTestReply::json (200, "[1, 2]"));
  g_autoptr (JsonNode) body = json_from_string (R"({ "a" : [ 1, 2 ], "b" : "c d" })", nullptr);
  OxliTestWaiter waiter;
  oxli_client_request_json_async (client_, "POST", "/api/x", body, nullptr,
                                  OxliTestWaiter::callback, &waiter);
  g_autoptr (GError) error = nullptr;
  g_autoptr (JsonNode) root = oxli_client_request_json_finish (client_, waiter.wait (), &error);
  ASSERT_NE (root, nullptr) << error->message;
  EXPECT_TRUE (JSON_NODE_HOLDS_ARRAY (root));
  EXPECT_EQ (server_.last ().body, R"({"a":[1,2],"b":"c d"})");
  EXPECT_STREQ (server_.last ().header ("Content-Type"), "application/json");
}

TEST_F (ClientTest, HtmlInsteadOfJsonIsABadResponse)
{
  server_.on ("GET", "/api/x", OxliTestReply::json (200, "<html>Router login</html>"));
  g_autoptr (GError) error = nullptr;
  g_autoptr (JsonNode) root = get_json ("/api/x", &error);
  ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE));
  EXPECT_TRUE (
      g_str_has_prefix (error->message, "The server sent invalid JSON. Is this a Oxli server? ("))
      << error->message;
}

TEST_F (ClientTest, CompressedJsonIsDecoded)
{
  OxliTestReply reply = OxliTestReply::json (200, json_of_size (100000));
  reply.gzip = true;
  server_.on ("GET", "/api/x", reply);
  g_autoptr (GError) error = nullptr;
  g_autoptr (JsonNode) root = get_json ("/api/x", &error);
  ASSERT_NE (root, nullptr) << error->message;
}

TEST_F (ClientTest, RepliesLargerThan64MiBAreRefused)
{
  constexpr gsize limit = 64 * 1024 * 1024;
  OxliTestReply announced;
  announced.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                  + std::to_string (limit + 1) + "\r\n\r\n[";
  announced.keep_open = true;
  server_.on ("GET", "/api/announced", announced);

  OxliTestReply streamed = OxliTestReply::json (200, "[\"" + std::string (limit, 'x') + "\"]");
  streamed.chunked = true;
  server_.on ("GET", "/api/streamed", streamed);

  for (const char *path : { "/api/announced", "/api/streamed" })
    {
      SCOPED_TRACE (path);
      g_autoptr (GError) error = nullptr;
      g_autoptr (JsonNode) root = get_json (path, &error);
      EXPECT_EQ (root, nullptr);
      ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE));
      EXPECT_STREQ (error->message, "The server sent a reply larger than 64 MiB");
    }
}

/* Byte fetches */

TEST_F (ClientTest, ByteFetchReturnsTheBodyAsSent)
{
  std::string png = "\x89PNG\r\n\x1a\n" + std::string (70000, 'i');
  OxliTestReply plain = OxliTestReply::json (200, png);
  plain.content_type = "image/png";
  server_.on ("GET", "/cover.png", plain);
  OxliTestReply gz = plain;
  gz.gzip = true;
  server_.on ("GET", "/cover-gz.png", gz);

  g_autoptr (GError) error = nullptr;
  g_autoptr (GBytes) bytes = fetch ("/cover.png", &error);
  ASSERT_NE (bytes, nullptr) << error->message;
  EXPECT_EQ (std::string (static_cast<const char *> (g_bytes_get_data (bytes, nullptr)),
                          g_bytes_get_size (bytes)),
             png);

  /* No content decoding: the bytes are the ones the Content-Length counts. */
  g_autoptr (GBytes) coded = fetch ("/cover-gz.png", &error);
  ASSERT_NE (coded, nullptr) << error->message;
  EXPECT_EQ (std::string (static_cast<const char *> (g_bytes_get_data (coded, nullptr)),
                          g_bytes_get_size (coded)),
             OxliTestServer::gzip (png));
}

TEST_F (ClientTest, ByteFetchFailures)
{
  server_.on ("GET", "/short.png", OxliTestReply::cut_short ("12345", 100));
  server_.on ("GET", "/gone.png", OxliTestReply::json (404, R"({"detail": "No cover"})"));

  g_autoptr (GError) cut = nullptr;
  g_autoptr (GBytes) a = fetch ("/short.png", &cut);
  EXPECT_EQ (a, nullptr);
  ASSERT_TRUE (g_error_matches (cut, OXLI_ERROR, OXLI_ERROR_NETWORK)) << cut->message;
  EXPECT_STREQ (cut->message, "The download was cut short");

  /* A chunked body that runs past the limit is refused, not cut. */
  OxliTestReply endless = OxliTestReply::json (200, std::string (5000, 'b'));
  endless.chunked = true;
  server_.on ("GET", "/endless.png", endless);
  _oxli_client_set_bytes_limit (client_, 4096);
  g_autoptr (GError) big = nullptr;
  g_autoptr (GBytes) c = fetch ("/endless.png", &big);
  EXPECT_EQ (c, nullptr);
  ASSERT_TRUE (g_error_matches (big, OXLI_ERROR, OXLI_ERROR_TOO_LARGE));

  /* The body of a failed fetch is not looked at. */
  g_autoptr (GError) gone = nullptr;
  g_autoptr (GBytes) b = fetch ("/gone.png", &gone);
  ASSERT_TRUE (g_error_matches (gone, OXLI_ERROR, OXLI_ERROR_NOT_FOUND));
  EXPECT_STREQ (gone->message, "Not found on the server");
}

TEST_F (ClientTest, ByteFetchLimitOfOneRequest)
{
  server_.on ("GET", "/cover.png", OxliTestReply::json (200, std::string (4096, 'c')));
  struct Case
  {
    gsize limit;
    bool refused;
    const char *why;
  };
  const Case cases[] = {
    { 4096, false, "a body of exactly the limit is whole" },
    { 4095, true, "one byte more is refused, not cut" },
    { 0, false, "no limit of its own" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.why);
      OxliTestWaiter waiter;
      oxli_client_fetch_bytes_limited_async (client_, "/cover.png", c.limit, nullptr,
                                             OxliTestWaiter::callback, &waiter);
      g_autoptr (GError) error = nullptr;
      g_autoptr (GBytes) bytes = oxli_client_fetch_bytes_finish (client_, waiter.wait (), &error);
      if (c.refused)
        EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_TOO_LARGE));
      else
        EXPECT_EQ (bytes != nullptr ? g_bytes_get_size (bytes) : 0, 4096u);
    }
}

/* Downloads */

TEST_F (ClientTest, DownloadStreamsToTheDestinationWithProgress)
{
  OxliTempDir dir;
  std::string body (600000, 'r');
  for (gsize i = 0; i < body.size (); i++)
    body[i] = static_cast<char> ('a' + i % 26);
  OxliTestReply reply = OxliTestReply::json (200, body);
  reply.content_type = "application/zip";
  server_.on ("GET", "/api/file", reply);

  Progress progress;
  g_autoptr (GError) error = nullptr;
  std::string destination = dir.file ("nested/folders/game.zip");
  ASSERT_TRUE (download ("/api/file", destination, &progress, &error)) << error->message;

  EXPECT_EQ (oxli_test_read_file (destination), body);
  EXPECT_EQ (folder_entries (dir.file ("nested/folders")), std::vector<std::string>{ "game.zip" });
  ASSERT_FALSE (progress.calls.empty ());
  EXPECT_EQ (progress.calls.back (), std::make_pair (gint64{ 600000 }, gint64{ 600000 }));
  for (const auto &[received, total] : progress.calls)
    EXPECT_LE (received, total);
  EXPECT_STREQ (server_.last ().header ("Accept"), "*/*");
}

TEST_F (ClientTest, DownloadWithoutLengthReportsTotalZero)
{
  OxliTempDir dir;
  OxliTestReply reply = OxliTestReply::json (200, std::string (300000, 'c'));
  reply.chunked = true;
  server_.on ("GET", "/api/file", reply);

  Progress progress;
  g_autoptr (GError) error = nullptr;
  ASSERT_TRUE (download ("/api/file", dir.file ("a.bin"), &progress, &error)) << error->message;
  EXPECT_EQ (oxli_test_read_file (dir.file ("a.bin")).size (), 300000u);
  ASSERT_FALSE (progress.calls.empty ());
  for (const auto &[received, total] : progress.calls)
    EXPECT_EQ (total, 0);
  EXPECT_EQ (progress.calls.back ().first, 300000);
}

TEST_F (ClientTest, CompressedDownloadIsKeptAsSentAndHeldToItsLength)
{
  OxliTempDir dir;
  std::string body (400000, 'z');
  OxliTestReply reply = OxliTestReply::json (200, body);
  reply.gzip = true;
  server_.on ("GET", "/api/file", reply);

  Progress progress;
  g_autoptr (GError) error = nullptr;
  ASSERT_TRUE (download ("/api/file", dir.file ("a.bin"), &progress, &error)) << error->message;
  std::string sent = OxliTestServer::gzip (body);
  EXPECT_EQ (oxli_test_read_file (dir.file ("a.bin")), sent);
  for (const auto &[received, total] : progress.calls)
    EXPECT_LE (received, total);
  EXPECT_EQ (progress.calls.back ().second, static_cast<gint64> (sent.size ()));
}

struct DownloadFailureCase
{
  const char *name;
  OxliTestReply reply;
  bool destination_exists;
  GQuark domain;
  int code;
  const char *message; /* nullptr: not checked */
};

TEST_F (ClientTest, FailedDownloadLeavesTheDestinationAsItWas)
{
  OxliTestReply hang_midway;
  hang_midway.raw = "HTTP/1.1 200 OK\r\nContent-Length: 500000\r\n\r\n" + std::string (1000, 'h');
  hang_midway.keep_open = true;
  /* Without a length the chunked framing is the only measure of the body:
   * a connection that ends before its last chunk ended the download early. */
  OxliTestReply chunk_boundary;
  chunk_boundary.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n"
                       + std::string (1000, 'n') + "\r\n";
  OxliTestReply inside_chunk;
  inside_chunk.raw
      = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + std::string (500, 'n');

  const DownloadFailureCase cases[] = {
    { "cut short, old file", OxliTestReply::cut_short (std::string (1000, 'n'), 5000), true,
      OXLI_ERROR, OXLI_ERROR_NETWORK, "The download was cut short" },
    { "cut short, no old file", OxliTestReply::cut_short (std::string (1000, 'n'), 5000), false,
      OXLI_ERROR, OXLI_ERROR_NETWORK, "The download was cut short" },
    { "chunked, ended between chunks", chunk_boundary, true, OXLI_ERROR, OXLI_ERROR_NETWORK,
      "The download was cut short" },
    { "chunked, ended inside a chunk", inside_chunk, false, OXLI_ERROR, OXLI_ERROR_NETWORK,
      "The download was cut short" },
    { "not found with detail", OxliTestReply::json (404, R"({"detail": "ROM file missing"})"), true,
      OXLI_ERROR, OXLI_ERROR_NOT_FOUND, "ROM file missing" },
    { "cancelled while streaming", hang_midway, true, G_IO_ERROR, G_IO_ERROR_CANCELLED, nullptr },
    { "cancelled, no old file", hang_midway, false, G_IO_ERROR, G_IO_ERROR_CANCELLED, nullptr },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      OxliTempDir dir;
      std::string destination = dir.file ("game.zip");
      if (c.destination_exists)
        oxli_test_write_file (destination, "old content");
      std::string path = "/api/fail" + std::to_string (&c - cases);
      server_.on ("GET", path, c.reply);

      g_autoptr (GCancellable) cancellable = g_cancellable_new ();
      Progress progress;
      if (c.domain == G_IO_ERROR)
        progress.cancel_at_first = cancellable;
      g_autoptr (GError) error = nullptr;
      EXPECT_FALSE (download (path.c_str (), destination, &progress, &error, cancellable));
      ASSERT_TRUE (g_error_matches (error, c.domain, c.code))
          << (error ? error->message : "no error");
      if (c.message != nullptr)
        {
          EXPECT_STREQ (error->message, c.message);
        }

      if (c.destination_exists)
        {
          EXPECT_EQ (oxli_test_read_file (destination), "old content");
          EXPECT_EQ (folder_entries (dir.path ()), std::vector<std::string>{ "game.zip" });
        }
      else
        {
          EXPECT_EQ (folder_entries (dir.path ()), std::vector<std::string>{});
        }
    }
}

TEST_F (ClientTest, DownloadIntoAFileAsFolderPassesTheFileError)
{
  OxliTempDir dir;
  oxli_test_write_file (dir.file ("blocker"), "x");
  server_.on ("GET", "/api/file", OxliTestReply::json (200, "data"));

  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (download ("/api/file", dir.file ("blocker/game.zip"), nullptr, &error));
  ASSERT_NE (error, nullptr);
  EXPECT_EQ (error->domain, G_IO_ERROR) << error->message;
}

TEST_F (ClientTest, DownloadToTheLongestFileNameSucceeds)
{
  /* The temporary name beside the destination must fit where the
   * destination's own name fits. */
  OxliTempDir dir;
  server_.on ("GET", "/api/file", OxliTestReply::json (200, "data"));
  std::string accented = "a";
  for (int i = 0; i < 126; i++)
    accented += "\xc3\xa9";
  for (const std::string &name : { std::string (251, 'n') + ".zip", accented })
    {
      SCOPED_TRACE (name.size ());
      g_autoptr (GError) error = nullptr;
      ASSERT_TRUE (download ("/api/file", dir.file (name), nullptr, &error)) << error->message;
      EXPECT_EQ (oxli_test_read_file (dir.file (name)), "data");
      EXPECT_EQ (folder_entries (dir.path ()), std::vector<std::string>{ name });
      unlink (dir.file (name).c_str ());
    }
}

TEST_F (ClientTest, FinishedDownloadsGiveBackTheirConnection)
{
  /* The HTTP session keeps two connections to a host; results that are
   * still held must not keep them busy. */
  OxliTempDir dir;
  server_.on ("GET", "/api/file", OxliTestReply::json (200, "data"));
  g_autoptr (GFile) destination = g_file_new_for_path (dir.file ("a.bin").c_str ());

  OxliTestWaiter waiters[4];
  for (auto &waiter : waiters)
    {
      oxli_client_download_async (client_, "/api/file", destination, nullptr, nullptr, nullptr,
                                  OxliTestWaiter::callback, &waiter);
      EXPECT_TRUE (oxli_client_download_finish (client_, waiter.wait (), nullptr));
    }
  EXPECT_EQ (server_.requests ().size (), 4u);
}

TEST_F (ClientTest, DownloadRedirectInsideTheServerIsFollowed)
{
  OxliTempDir dir;
  server_.on ("GET", "/api/file", OxliTestReply::redirect (302, server_.url ("/api/real")));
  server_.on ("GET", "/api/real", OxliTestReply::json (200, "payload"));

  g_autoptr (GError) error = nullptr;
  ASSERT_TRUE (download ("/api/file", dir.file ("a.bin"), nullptr, &error)) << error->message;
  EXPECT_EQ (oxli_test_read_file (dir.file ("a.bin")), "payload");
  EXPECT_STREQ (server_.last ().header ("Accept-Encoding"), "identity");
}

/* Uploads */

TEST_F (ClientTest, UploadSendsTheFileAndScreenshotParts)
{
  OxliTempDir dir;
  oxli_test_write_file (dir.file ("Zelda (USA).srm"), std::string ("save\0data", 9));
  oxli_test_write_file (dir.file ("shot.png"), "PNGDATA");
  server_.on ("POST", "/api/saves", OxliTestReply::json (201, R"({"id": 9, "rom_id": 3})"));

  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliAsset) asset
      = upload (OXLI_ASSET_SAVE, dir.file ("Zelda (USA).srm"), dir.file ("shot.png"), &error);
  ASSERT_NE (asset, nullptr) << error->message;
  EXPECT_EQ (oxli_asset_get_id (asset), 9);
  EXPECT_EQ (oxli_asset_get_kind (asset), OXLI_ASSET_SAVE);

  const auto &request = server_.last ();
  EXPECT_EQ (request.part_names (), (std::vector<std::string>{ "saveFile", "screenshotFile" }));
  const OxliTestPart *save = request.part ("saveFile");
  EXPECT_EQ (save->filename, "Zelda (USA).srm");
  EXPECT_EQ (save->content_type, "application/octet-stream");
  EXPECT_EQ (save->body, std::string ("save\0data", 9));
  const OxliTestPart *png = request.part ("screenshotFile");
  EXPECT_EQ (png->filename, "shot.png");
  EXPECT_EQ (png->content_type, "image/png");
  EXPECT_EQ (png->body, "PNGDATA");
  EXPECT_STREQ (request.header ("Accept"), "application/json");
}

TEST_F (ClientTest, StateUploadWithMissingScreenshotSendsTheStateAlone)
{
  OxliTempDir dir;
  oxli_test_write_file (dir.file ("game.state1"), "state");
  server_.on ("POST", "/api/states", OxliTestReply::json (201, R"({"id": 4})"));

  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliAsset) asset
      = upload (OXLI_ASSET_STATE, dir.file ("game.state1"), dir.file ("missing.png"), &error);
  ASSERT_NE (asset, nullptr) << error->message;
  EXPECT_EQ (oxli_asset_get_kind (asset), OXLI_ASSET_STATE);
  EXPECT_EQ (server_.last ().part_names (), std::vector<std::string>{ "stateFile" });
}

TEST_F (ClientTest, UploadOfAMissingFilePassesTheFileError)
{
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliAsset) asset = upload (OXLI_ASSET_SAVE, "/nonexistent/oxli/save.srm", "", &error);
  EXPECT_EQ (asset, nullptr);
  EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
  EXPECT_TRUE (server_.requests ().empty ());
}

/* Preconditions */

TEST_F (ClientTest, FinishChecksTheResultsOrigin)
{
  server_.on ("GET", "/api/heartbeat", OxliTestReply::json (200, R"({"SYSTEM": {}})"));
  OxliTestWaiter waiter;
  oxli_client_heartbeat_async (client_, nullptr, OxliTestWaiter::callback, &waiter);
  GAsyncResult *result = waiter.wait ();

  {
    OXLI_EXPECT_CRITICAL ("oxli-client", "source_tag");
    EXPECT_EQ (oxli_client_get_username_finish (client_, result, nullptr), nullptr);
  }
  g_autoptr (OxliClient) other = oxli_client_new ("http://127.0.0.1:9");
  {
    OXLI_EXPECT_CRITICAL ("oxli-client", "g_task_is_valid");
    EXPECT_EQ (oxli_client_heartbeat_finish (other, result, nullptr), nullptr);
  }
  g_autofree char *version = oxli_client_heartbeat_finish (client_, result, nullptr);
  EXPECT_STREQ (version, "unknown");
}

TEST_F (ClientTest, StartingWithoutAClientStartsNothing)
{
  OxliTestWaiter waiter;
  {
    OXLI_EXPECT_CRITICAL ("oxli-client", "OXLI_IS_CLIENT");
    oxli_client_heartbeat_async (nullptr, nullptr, OxliTestWaiter::callback, &waiter);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-client", "G_IS_FILE");
    oxli_client_download_async (client_, "/api/x", nullptr, nullptr, nullptr, nullptr,
                                OxliTestWaiter::callback, &waiter);
  }
  oxli_test_drain_main_context ();
  EXPECT_EQ (waiter.calls (), 0);
  EXPECT_TRUE (server_.requests ().empty ());
}

/* Secrets */

TEST_F (ClientTest, TokenNeverAppearsInTheDebugLog)
{
  OxliTempDir dir;
  std::string log_path = dir.file ("debug.log");
  int log_fd = open (log_path.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE (log_fd, 0);
  /* Debug messages go to standard output, the others to standard error. */
  fflush (stdout);
  fflush (stderr);
  int saved_stdout = dup (STDOUT_FILENO);
  int saved_stderr = dup (STDERR_FILENO);
  dup2 (log_fd, STDOUT_FILENO);
  dup2 (log_fd, STDERR_FILENO);
  g_log_set_debug_enabled (TRUE);

  make_client (server_.url ());
  oxli_client_set_token (client_, TOKEN);
  std::string token_reply = std::string (R"({"access_token": ")") + TOKEN + "\"}";
  server_.on ("POST", "/api/auth/device/token", OxliTestReply::json (200, token_reply));
  server_.on ("GET", "/api/old", OxliTestReply::redirect (302, "/api/heartbeat"));
  server_.on ("GET", "/api/heartbeat",
              OxliTestReply::json (200, R"({"SYSTEM": {"VERSION": "1"}})"));
  server_.on ("GET", "/api/users/me", OxliTestReply::json (401, ""));
  server_.on ("GET", "/api/file", OxliTestReply::json (200, "data"));
  oxli_test_write_file (dir.file ("a.srm"), "save");
  server_.on ("POST", "/api/saves", OxliTestReply::json (200, R"({"id": 1})"));

  {
    OxliTestWaiter a, b, c, d, e;
    oxli_client_device_auth_poll_async (client_, "dev", nullptr, OxliTestWaiter::callback, &a);
    oxli_client_request_json_async (client_, "GET", "/api/old", nullptr, nullptr,
                                    OxliTestWaiter::callback, &b);
    oxli_client_get_username_async (client_, nullptr, OxliTestWaiter::callback, &c);
    g_autoptr (GFile) destination = g_file_new_for_path (dir.file ("out.bin").c_str ());
    oxli_client_download_async (client_, "/api/file", destination, nullptr, nullptr, nullptr,
                                OxliTestWaiter::callback, &d);
    g_autoptr (GFile) save = g_file_new_for_path (dir.file ("a.srm").c_str ());
    oxli_client_upload_asset_async (client_, OXLI_ASSET_SAVE, 1, save, nullptr, nullptr,
                                    OxliTestWaiter::callback, &e);
    for (OxliTestWaiter *w : { &a, &b, &c, &d, &e })
      w->wait ();
    g_autoptr (OxliDeviceToken) token
        = oxli_client_device_auth_poll_finish (client_, a.wait (), nullptr);
    ASSERT_NE (token, nullptr);
  }
  g_clear_object (&client_);

  g_log_set_debug_enabled (FALSE);
  fflush (stdout);
  fflush (stderr);
  dup2 (saved_stdout, STDOUT_FILENO);
  dup2 (saved_stderr, STDERR_FILENO);
  close (saved_stdout);
  close (saved_stderr);
  close (log_fd);

  std::string log = oxli_test_read_file (log_path);
  EXPECT_NE (log.find ("/api/heartbeat"), std::string::npos) << "the requests were not logged";
  EXPECT_EQ (log.find (TOKEN), std::string::npos);
}
