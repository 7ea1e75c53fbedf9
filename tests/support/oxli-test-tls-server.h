#pragma once

/* A web server inside the test process, on a random loopback port, over
 * https with a certificate for 127.0.0.1 that only the sessions made by
 * new_client_session() trust. */

#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "oxli-test.h"

class OxliTestTlsServer
{
public:
  using Handler = std::function<void (SoupServerMessage *message)>;

  OxliTestTlsServer ();
  ~OxliTestTlsServer ();

  OxliTestTlsServer (const OxliTestTlsServer &) = delete;
  OxliTestTlsServer &operator= (const OxliTestTlsServer &) = delete;

  /* Answers requests for exactly @path; others get 404. */
  void handle (const std::string &path, Handler handler);
  /* Answers @path with 200 and @body. */
  void serve (const std::string &path, GBytes *body,
              const char *content_type = "application/octet-stream");

  /* The address of @path ("/a/b") on this server. */
  std::string url (const std::string &path) const;
  /* A session that trusts this server's certificate. */
  SoupSession *new_client_session () const;

  /* Path and query of every request, in order. */
  const std::vector<std::string> &requests () const { return requests_; }

private:
  static void dispatch (SoupServer *, SoupServerMessage *message, const char *path, GHashTable *,
                        gpointer self);

  SoupServer *server_ = nullptr;
  std::string base_;
  OxliTempDir dir_;
  std::string ca_file_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> requests_;
};
