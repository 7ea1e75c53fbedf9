#include "oxli-test-tls-server.h"
#include "oxli-task-private.h"

#include <memory>

namespace
{

/* Self-signed for IP 127.0.0.1 and localhost, valid 2000 to 2100. */
constexpr char certificate_pem[] = R"(-----BEGIN CERTIFICATE-----
MIIBeDCCAR2gAwIBAgIBATAKBggqhkjOPQQDAjAUMRIwEAYDVQQDDAkxMjcuMC4w
LjEwIBcNMDAwMTAxMDAwMDAwWhgPMjEwMDAxMDEwMDAwMDBaMBQxEjAQBgNVBAMM
CTEyNy4wLjAuMTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABCyjCBOiS7UzJUvl
oDAl3C3G+gweLtr0tgscwpL4TlRSaxdjCmL2JgO2dMfBk3P/SLMwZfEsqa8NAVFm
QclVlEyjXjBcMBoGA1UdEQQTMBGHBH8AAAGCCWxvY2FsaG9zdDAPBgNVHRMBAf8E
BTADAQH/MA4GA1UdDwEB/wQEAwIChDAdBgNVHQ4EFgQU5jv9d91LwO+ejwbymRsX
Ku+3QwAwCgYIKoZIzj0EAwIDSQAwRgIhAPKzVr2/4s07YEiIUPezXI4i4MGfYlMK
NFwGS5sxPPZHAiEApGEzaYfMapMfdYkB6tFGjTslikHvB6SapSRxpccl4yA=
-----END CERTIFICATE-----
)";

constexpr char key_pem[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgxKgu0z726KYKRD4R
ZleykNkS1Fp8QVijzxcdlhcv6GOhRANCAAQsowgToku1MyVL5aAwJdwtxvoMHi7a
9LYLHMKS+E5UUmsXYwpi9iYDtnTHwZNz/0izMGXxLKmvDQFRZkHJVZRM
-----END PRIVATE KEY-----
)";

} // namespace

OxliTestTlsServer::OxliTestTlsServer ()
{
  g_autoptr (GError) error = nullptr;
  std::string pem = std::string (certificate_pem) + key_pem;
  g_autoptr (GTlsCertificate) certificate
      = g_tls_certificate_new_from_pem (pem.c_str (), -1, &error);
  if (certificate == nullptr)
    g_error ("test certificate: %s", error->message);
  ca_file_ = dir_.file ("ca.pem");
  oxli_test_write_file (ca_file_, certificate_pem);

  server_ = soup_server_new ("tls-certificate", certificate, nullptr);
  soup_server_add_handler (server_, nullptr, dispatch, this, nullptr);
  auto options = static_cast<SoupServerListenOptions> (SOUP_SERVER_LISTEN_IPV4_ONLY
                                                       | SOUP_SERVER_LISTEN_HTTPS);
  if (!soup_server_listen_local (server_, 0, options, &error))
    g_error ("test server: %s", error->message);
  GSList *uris = soup_server_get_uris (server_);
  g_autofree char *base = g_uri_to_string (static_cast<GUri *> (uris->data));
  g_slist_free_full (uris, OXLI_DESTROY (g_uri_unref));
  base_ = base;
  if (!base_.empty () && base_.back () == '/')
    base_.pop_back ();
}

OxliTestTlsServer::~OxliTestTlsServer ()
{
  soup_server_disconnect (server_);
  g_object_unref (server_);
}

void
OxliTestTlsServer::handle (const std::string &path, Handler handler)
{
  handlers_[path] = std::move (handler);
}

void
OxliTestTlsServer::serve (const std::string &path, GBytes *body, const char *content_type)
{
  std::shared_ptr<GBytes> kept (g_bytes_ref (body), g_bytes_unref);
  std::string type = content_type;
  handle (path, [kept, type] (SoupServerMessage *m) {
    soup_server_message_set_status (m, SOUP_STATUS_OK, nullptr);
    gsize size = 0;
    gconstpointer data = g_bytes_get_data (kept.get (), &size);
    soup_server_message_set_response (m, type.c_str (), SOUP_MEMORY_COPY,
                                      static_cast<const char *> (data), size);
  });
}

std::string
OxliTestTlsServer::url (const std::string &path) const
{
  return base_ + path;
}

SoupSession *
OxliTestTlsServer::new_client_session () const
{
  SoupSession *session = soup_session_new ();
  g_autoptr (GError) error = nullptr;
  g_autoptr (GTlsDatabase) database = g_tls_file_database_new (ca_file_.c_str (), &error);
  if (database == nullptr)
    g_error ("test certificate authority: %s", error->message);
  soup_session_set_tls_database (session, database);
  return session;
}

void
OxliTestTlsServer::dispatch (SoupServer *, SoupServerMessage *message, const char *path,
                             GHashTable *, gpointer data)
{
  auto *self = static_cast<OxliTestTlsServer *> (data);
  GUri *uri = soup_server_message_get_uri (message);
  std::string request = path;
  if (const char *query = g_uri_get_query (uri))
    request += std::string ("?") + query;
  self->requests_.push_back (request);

  auto it = self->handlers_.find (path);
  if (it == self->handlers_.end ())
    {
      soup_server_message_set_status (message, SOUP_STATUS_NOT_FOUND, nullptr);
      return;
    }
  it->second (message);
}
