/*
 * Provides two loopback HTTP servers for tests and a helper that waits for an asynchronous result.
 * The scripted server runs on libsoup: handle () turns a message into a plain request record,
 * picks a reply from the routes or the fallback handler, stores the request and lets answer ()
 * send the reply. Replies can be ordinary, compressed, chunked, raw bytes or withheld altogether.
 * The raw server bypasses libsoup: it reads a request's head on a worker thread and sends back one
 * fixed string.
 */
#include "oxli-test-http-server.h"
#include "oxli-task-private.h"

#include "oxli-test.h"

#include <string.h>

// Ignores case, as HTTP header names do, and gives the first of repeated headers. The pointer
// refers to the request's own string, so it must not outlive the request; nullptr means the header
// was not sent.
const char *
OxliTestRequest::header (const char *name) const
{
  for (const auto &[key, value] : headers)
    if (g_ascii_strcasecmp (key.c_str (), name) == 0)
      return value.c_str ();
  return nullptr;
}

// Names must match exactly, and the first of several parts with one name wins; part_names () lists
// repeats too, in the order they were sent.
const OxliTestPart *
OxliTestRequest::part (const char *name) const
{
  for (const auto &p : parts)
    if (p.name == name)
      return &p;
  return nullptr;
}

std::vector<std::string>
OxliTestRequest::part_names () const
{
  std::vector<std::string> names;
  for (const auto &p : parts)
    names.push_back (p.name);
  return names;
}

OxliTestReply
OxliTestReply::json (guint status, std::string body)
{
  OxliTestReply reply;
  reply.status = status;
  reply.body = std::move (body);
  return reply;
}

OxliTestReply
OxliTestReply::redirect (guint status, std::string location)
{
  OxliTestReply reply;
  reply.status = status;
  // With no content type, answer () leaves that header out.
  reply.content_type.clear ();
  reply.headers.emplace_back ("Location", std::move (location));
  return reply;
}

// Builds the whole response by hand so that the announced length can differ from what is sent.
// With body "abc" and announced 10, the client is promised ten bytes, gets three and then sees the
// connection close.
OxliTestReply
OxliTestReply::cut_short (const std::string &body, gsize announced)
{
  OxliTestReply reply;
  g_autofree char *head = g_strdup_printf ("HTTP/1.1 200 OK\r\nContent-Length: %" G_GSIZE_FORMAT
                                           "\r\nContent-Type: application/octet-stream\r\n"
                                           "Connection: close\r\n\r\n",
                                           announced);
  reply.raw = std::string (head) + body;
  return reply;
}

std::string
OxliTestServer::gzip (const std::string &text)
{
  g_autoptr (GZlibCompressor) compressor
      = g_zlib_compressor_new (G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1);
  std::string out;
  std::vector<char> buffer (65536);
  gsize offset = 0;
  // A pass may fill the buffer before all output is out, so the loop goes on until the compressor
  // reports that it has finished, which includes the gzip trailer. Empty text still gives a valid,
  // empty gzip stream.
  for (;;)
    {
      gsize read = 0, written = 0;
      g_autoptr (GError) error = nullptr;
      GConverterResult result = g_converter_convert (
          G_CONVERTER (compressor), text.data () + offset, text.size () - offset, buffer.data (),
          buffer.size (), G_CONVERTER_INPUT_AT_END, &read, &written, &error);
      if (result == G_CONVERTER_ERROR)
        {
          ADD_FAILURE () << "gzip: " << error->message;
          return {};
        }
      offset += read;
      out.append (buffer.data (), written);
      if (result == G_CONVERTER_FINISHED)
        return out;
    }
}

OxliTestServer::OxliTestServer ()
{
  server_ = soup_server_new (nullptr, nullptr);
  // A null path makes this the handler for all paths. It gets this object's address, so the object
  // must stay where it is while the server runs.
  soup_server_add_handler (server_, nullptr, handle, this, nullptr);

  g_autoptr (GError) error = nullptr;
  // Port 0 lets the system pick a free port, so test programs running side by side do not collide;
  // the chosen one is read back below.
  if (!soup_server_listen_local (server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
    {
      ADD_FAILURE () << "cannot listen: " << error->message;
      return;
    }
  GSList *uris = soup_server_get_uris (server_);
  port_ = static_cast<guint> (g_uri_get_port (static_cast<GUri *> (uris->data)));
  g_slist_free_full (uris, OXLI_DESTROY (g_uri_unref));
}

// Lets go of what hanging and kept-open replies left behind. Stolen connections are closed here,
// which is when their clients see the end; paused messages only lose the extra reference.
OxliTestServer::~OxliTestServer ()
{
  for (GObject *held : held_)
    {
      if (G_IS_IO_STREAM (held))
        g_io_stream_close (G_IO_STREAM (held), nullptr, nullptr);
      g_object_unref (held);
    }
  soup_server_disconnect (server_);
  g_object_unref (server_);
}

std::string
OxliTestServer::url (const std::string &path) const
{
  return "http://127.0.0.1:" + std::to_string (port_) + path;
}

// Replies for one method and path form a queue. With 500 and then 200 added for the same route,
// the first request gets 500 and every later one 200, because handle () keeps the last reply.
void
OxliTestServer::on (const std::string &method, const std::string &path, OxliTestReply reply)
{
  for (auto &route : routes_)
    if (route.method == method && route.path == path)
      {
        route.replies.push_back (std::move (reply));
        return;
      }
  routes_.push_back (Route{ method, path, { std::move (reply) } });
}

// Drops the replies still queued for the route, so the new one is the only one left and is
// repeated.
void
OxliTestServer::always (const std::string &method, const std::string &path, OxliTestReply reply)
{
  std::erase_if (routes_,
                 [&] (const Route &route) { return route.method == method && route.path == path; });
  on (method, path, std::move (reply));
}

void
OxliTestServer::set_handler (std::function<OxliTestReply (const OxliTestRequest &)> handler)
{
  handler_ = std::move (handler);
}

const OxliTestRequest &
OxliTestServer::last () const
{
  // Gives the returned reference something to refer to when no request came; the failure is
  // recorded and the test goes on.
  static const OxliTestRequest none;
  if (requests_.empty ())
    {
      ADD_FAILURE () << "the server got no request";
      return none;
    }
  return requests_.back ();
}

// Splits a form upload into its parts. Other content types are left alone, and their bytes are
// found only in the request's body.
static void
record_parts (OxliTestRequest &request, SoupMessageHeaders *headers, GBytes *body)
{
  const char *type = soup_message_headers_get_content_type (headers, nullptr);
  if (g_strcmp0 (type, "multipart/form-data") != 0)
    return;

  g_autoptr (SoupMultipart) multipart = soup_multipart_new_from_message (headers, body);
  if (multipart == nullptr)
    {
      ADD_FAILURE () << "the multipart body does not parse";
      return;
    }
  for (int i = 0; i < soup_multipart_get_length (multipart); i++)
    {
      SoupMessageHeaders *part_headers = nullptr;
      GBytes *part_body = nullptr;
      // The headers and body handed out here still belong to the multipart object, so they are
      // copied into strings and not freed.
      soup_multipart_get_part (multipart, i, &part_headers, &part_body);

      OxliTestPart part;
      char *disposition = nullptr;
      GHashTable *params = nullptr;
      // On success the caller owns both the disposition and the table, and frees them here. A part
      // without this header keeps an empty name and filename.
      if (soup_message_headers_get_content_disposition (part_headers, &disposition, &params))
        {
          const char *name = static_cast<const char *> (g_hash_table_lookup (params, "name"));
          const char *filename
              = static_cast<const char *> (g_hash_table_lookup (params, "filename"));
          part.name = name ? name : "";
          part.filename = filename ? filename : "";
          g_free (disposition);
          g_hash_table_unref (params);
        }
      const char *part_type = soup_message_headers_get_content_type (part_headers, nullptr);
      part.content_type = part_type ? part_type : "";
      gsize size = 0;
      const char *data = static_cast<const char *> (g_bytes_get_data (part_body, &size));
      // An empty GBytes may give a null pointer, which std::string must not be handed, so an empty
      // literal takes its place.
      part.body.assign (data ? data : "", size);
      request.parts.push_back (std::move (part));
    }
}

void
OxliTestServer::handle (SoupServer *server, SoupServerMessage *message, const char *path,
                        GHashTable *query, gpointer user_data)
{
  auto *self = static_cast<OxliTestServer *> (user_data);

  OxliTestRequest request;
  request.method = soup_server_message_get_method (message);
  GUri *uri = soup_server_message_get_uri (message);
  request.path = g_uri_get_path (uri);
  // The recorded path keeps the query, but routes are matched without it: "/a?x=1" is stored in
  // full and answered by the route for "/a".
  if (const char *q = g_uri_get_query (uri))
    request.path += std::string ("?") + q;

  SoupMessageHeaders *headers = soup_server_message_get_request_headers (message);
  soup_message_headers_foreach (
      headers,
      +[] (const char *name, const char *value, gpointer data) {
        static_cast<OxliTestRequest *> (data)->headers.emplace_back (name, value);
      },
      &request);

  g_autoptr (GBytes) body
      = soup_message_body_flatten (soup_server_message_get_request_body (message));
  gsize size = 0;
  const char *data = static_cast<const char *> (g_bytes_get_data (body, &size));
  request.body.assign (data ? data : "", size);
  record_parts (request, headers, body);

  OxliTestReply reply;
  bool scripted = false;
  for (auto &route : self->routes_)
    if (route.method == request.method && route.path == g_uri_get_path (uri))
      {
        // Copied, not moved, because the last reply of a route stays in the queue for later
        // requests.
        reply = route.replies.front ();
        if (route.replies.size () > 1)
          route.replies.erase (route.replies.begin ());
        scripted = true;
        break;
      }
  // Explicit routes win over the fallback handler; without either, the client gets a 404 with a
  // JSON body.
  if (!scripted)
    reply = self->handler_ ? self->handler_ (request)
                           : OxliTestReply::json (404, R"({"detail": "No such route"})");

  // Stored before the answer is sent, so a request left hanging still shows up in the list.
  self->requests_.push_back (std::move (request));
  self->answer (message, reply);
}

// The kinds of reply are tried in order: hang wins over raw, and raw wins over the ordinary
// fields, so status, headers and gzip have no effect on a raw reply.
void
OxliTestServer::answer (SoupServerMessage *message, const OxliTestReply &reply)
{
  if (reply.hang)
    {
      // Pausing stops libsoup from sending a response when the handler returns. The extra
      // reference keeps the message until the server object goes.
      soup_server_message_pause (message);
      held_.push_back (G_OBJECT (g_object_ref (message)));
      return;
    }

  if (!reply.raw.empty ())
    {
      // Taking the connection away from libsoup lets the bytes go out exactly as written, even
      // when they are not valid HTTP. The stream now belongs to this code, which must close and
      // release it.
      GIOStream *connection = soup_server_message_steal_connection (message);
      GOutputStream *out = g_io_stream_get_output_stream (connection);
      g_autoptr (GError) error = nullptr;
      if (!g_output_stream_write_all (out, reply.raw.data (), reply.raw.size (), nullptr, nullptr,
                                      &error))
        ADD_FAILURE () << "raw reply: " << error->message;
      g_output_stream_flush (out, nullptr, nullptr);
      // A kept-open connection passes its reference to held_, so the client goes on waiting after
      // the last byte instead of seeing the end.
      if (reply.keep_open)
        held_.push_back (G_OBJECT (connection));
      else
        {
          g_io_stream_close (connection, nullptr, nullptr);
          g_object_unref (connection);
        }
      return;
    }

  soup_server_message_set_status (message, reply.status, nullptr);
  SoupMessageHeaders *headers = soup_server_message_get_response_headers (message);
  for (const auto &[name, value] : reply.headers)
    soup_message_headers_append (headers, name.c_str (), value.c_str ());

  // This local string is gone before libsoup sends the response, hence SOUP_MEMORY_COPY in the
  // appends below.
  std::string body = reply.gzip ? gzip (reply.body) : reply.body;
  if (reply.gzip)
    soup_message_headers_replace (headers, "Content-Encoding", "gzip");
  if (!reply.content_type.empty ())
    soup_message_headers_set_content_type (headers, reply.content_type.c_str (), nullptr);

  SoupMessageBody *out = soup_server_message_get_response_body (message);
  if (reply.chunked)
    {
      // Chunked encoding announces no total length, so the client cannot know the size in advance.
      soup_message_headers_set_encoding (headers, SOUP_ENCODING_CHUNKED);
      const gsize piece = 4096;
      // A body of 10000 bytes goes out as pieces of 4096, 4096 and 1808; MIN keeps the last one
      // inside the string.
      for (gsize offset = 0; offset < body.size (); offset += piece)
        soup_message_body_append (out, SOUP_MEMORY_COPY, body.data () + offset,
                                  MIN (piece, body.size () - offset));
      soup_message_body_complete (out);
    }
  else
    soup_message_body_append (out, SOUP_MEMORY_COPY, body.data (), body.size ());
}

// Turns the main loop until the callback has stored a result. If none comes in time the failure is
// recorded and nullptr is returned, so callers must be ready for that.
GAsyncResult *
OxliTestWaiter::wait ()
{
  bool came = oxli_test_run_until ([this] { return result_ != nullptr; });
  EXPECT_TRUE (came) << "the operation did not finish";
  return result_;
}

OxliTestRawServer::OxliTestRawServer (std::string reply) : reply_ (std::move (reply))
{
  g_mutex_init (&lock_);
  // Up to two connections are served at once, each on a worker thread, so a test can block its own
  // thread in a request and still get the reply.
  service_ = g_threaded_socket_service_new (2);
  g_autoptr (GInetAddress) loopback = g_inet_address_new_loopback (G_SOCKET_FAMILY_IPV4);
  g_autoptr (GSocketAddress) address = g_inet_socket_address_new (loopback, 0);
  // Receives the address actually bound, and with it the port the system chose for port 0.
  g_autoptr (GSocketAddress) bound = nullptr;
  g_autoptr (GError) error = nullptr;
  if (!g_socket_listener_add_address (G_SOCKET_LISTENER (service_), address, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error))
    {
      ADD_FAILURE () << "cannot listen: " << error->message;
      return;
    }
  port_ = g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (bound));
  g_signal_connect (service_, "run", G_CALLBACK (run), this);
  g_socket_service_start (service_);
}

OxliTestRawServer::~OxliTestRawServer ()
{
  g_socket_service_stop (service_);
  g_socket_listener_close (G_SOCKET_LISTENER (service_));
  g_object_unref (service_);
  g_mutex_clear (&lock_);
}

std::string
OxliTestRawServer::url () const
{
  return "http://127.0.0.1:" + std::to_string (port_);
}

std::string
OxliTestRawServer::request_line () const
{
  // A worker thread may be storing the line at this moment, so the copy is made under the lock and
  // returned after it is released.
  g_mutex_lock (&lock_);
  std::string line = request_line_;
  g_mutex_unlock (&lock_);
  return line;
}

// Runs on a worker thread for each connection. It reads up to the blank line that ends the request
// head, leaves any request body unread, and then sends the reply unchanged.
gboolean
OxliTestRawServer::run (GThreadedSocketService *service, GSocketConnection *connection,
                        GObject *source, gpointer user_data)
{
  auto *self = static_cast<OxliTestRawServer *> (user_data);
  g_autoptr (GDataInputStream) in
      = g_data_input_stream_new (g_io_stream_get_input_stream (G_IO_STREAM (connection)));
  g_data_input_stream_set_newline_type (in, G_DATA_STREAM_NEWLINE_TYPE_CR_LF);

  bool first = true;
  for (;;)
    {
      g_autofree char *line = g_data_input_stream_read_line (in, nullptr, nullptr, nullptr);
      // A null line means the client closed or reading failed; the reply is attempted then too.
      if (line == nullptr || *line == '\0')
        break;
      // Only the request line is kept, without its line ending, such as "GET / HTTP/1.1"; a later
      // connection overwrites it.
      if (first)
        {
          g_mutex_lock (&self->lock_);
          self->request_line_ = line;
          g_mutex_unlock (&self->lock_);
          first = false;
        }
    }
  GOutputStream *out = g_io_stream_get_output_stream (G_IO_STREAM (connection));
  // Errors are ignored here, as a client may hang up before it has read everything.
  g_output_stream_write_all (out, self->reply_.data (), self->reply_.size (), nullptr, nullptr,
                             nullptr);
  g_io_stream_close (G_IO_STREAM (connection), nullptr, nullptr);
  // TRUE marks the connection as handled and stops further handlers of the signal.
  return TRUE;
}
