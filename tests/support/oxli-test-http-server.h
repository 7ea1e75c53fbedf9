#pragma once

/* An HTTP server inside the test process, on 127.0.0.1 and a random port,
 * running on the default main context. It records every request and answers
 * with scripted replies, including broken ones (a body shorter than its
 * Content-Length, a connection that never answers). */

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <libsoup/soup.h>

struct OxliTestPart
{
  std::string name;
  std::string filename;
  std::string content_type;
  std::string body;
};

struct OxliTestRequest
{
  std::string method;
  std::string path; /* the path as the server library decodes it, then the query as sent */
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<OxliTestPart> parts; /* of a multipart/form-data body */

  /* The header's value (names compared without case), or nullptr. */
  const char *header (const char *name) const;
  const OxliTestPart *part (const char *name) const;
  std::vector<std::string> part_names () const;
};

struct OxliTestReply
{
  guint status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  bool gzip = false;    /* send the body gzip-compressed, with Content-Encoding */
  bool chunked = false; /* no Content-Length: chunked transfer coding */
  bool hang = false;    /* never answer */
  /* When set, written as the whole reply on the bare connection instead. */
  std::string raw;
  bool keep_open = false; /* with raw: leave the connection open afterwards */

  static OxliTestReply json (guint status, std::string body);
  static OxliTestReply redirect (guint status, std::string location);
  /* A 200 reply that announces @announced bytes, sends @body and closes. */
  static OxliTestReply cut_short (const std::string &body, gsize announced);
};

class OxliTestServer
{
public:
  OxliTestServer ();
  ~OxliTestServer ();

  OxliTestServer (const OxliTestServer &) = delete;
  OxliTestServer &operator= (const OxliTestServer &) = delete;

  guint port () const { return port_; }
  /* "http://127.0.0.1:PORT" followed by @path. */
  std::string url (const std::string &path = "") const;

  /* Scripts the replies to @method @path (the path without query). Replies
   * queue up in order; the last one answers every later request. */
  void on (const std::string &method, const std::string &path, OxliTestReply reply);
  /* Drops what was scripted for @method @path and answers it with @reply. */
  void always (const std::string &method, const std::string &path, OxliTestReply reply);
  /* Answers what nothing scripted answers; by default a 404 with a detail. */
  void set_handler (std::function<OxliTestReply (const OxliTestRequest &)> handler);

  const std::vector<OxliTestRequest> &requests () const { return requests_; }
  const OxliTestRequest &last () const;

  /* The gzip form of @text, as the server sends it. */
  static std::string gzip (const std::string &text);

private:
  static void handle (SoupServer *server, SoupServerMessage *message, const char *path,
                      GHashTable *query, gpointer user_data);
  void answer (SoupServerMessage *message, const OxliTestReply &reply);

  struct Route
  {
    std::string method;
    std::string path;
    std::vector<OxliTestReply> replies;
  };

  SoupServer *server_ = nullptr;
  guint port_ = 0;
  std::vector<Route> routes_;
  std::function<OxliTestReply (const OxliTestRequest &)> handler_;
  std::vector<OxliTestRequest> requests_;
  std::vector<GObject *> held_; /* hanging messages and open connections */
};

/* A bare server that keeps the request line of the last request exactly as
 * sent and answers every request with @reply. For what the HTTP server
 * library would decode first. */
class OxliTestRawServer
{
public:
  explicit OxliTestRawServer (std::string reply);
  ~OxliTestRawServer ();

  OxliTestRawServer (const OxliTestRawServer &) = delete;
  OxliTestRawServer &operator= (const OxliTestRawServer &) = delete;

  std::string url () const;
  std::string request_line () const;

private:
  static gboolean run (GThreadedSocketService *service, GSocketConnection *connection,
                       GObject *source, gpointer user_data);

  GSocketService *service_ = nullptr;
  guint16 port_ = 0;
  std::string reply_;
  mutable GMutex lock_;
  std::string request_line_;
};

/* Catches the result of one asynchronous call. */
class OxliTestWaiter
{
public:
  OxliTestWaiter () = default;
  ~OxliTestWaiter () { g_clear_object (&result_); }

  OxliTestWaiter (const OxliTestWaiter &) = delete;
  OxliTestWaiter &operator= (const OxliTestWaiter &) = delete;

  static void callback (GObject *source, GAsyncResult *result, gpointer user_data)
  {
    auto *self = static_cast<OxliTestWaiter *> (user_data);
    self->calls_++;
    g_set_object (&self->result_, result);
  }

  /* Runs the main context until the result came (at most 10 s). */
  GAsyncResult *wait ();
  bool done () const { return result_ != nullptr; }
  int calls () const { return calls_; }

private:
  GAsyncResult *result_ = nullptr;
  int calls_ = 0;
};
