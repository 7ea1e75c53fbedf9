/* The demo server's request handling, in process: the input is one request
 * in a loose form — a line "METHOD TARGET", header lines, an empty line and
 * the body — sent over loopback with the token, the length and
 * "Connection: close" added, to a server holding a few games, saves, a
 * state and collections. The reply is read to its end. */

#include "fuzz-support.h"

#include <algorithm>

#include <gio/gio.h>

#include "mock-oxli.h"

namespace
{

// Rebuilds the input as an HTTP/1.1 request, starts and fills a server, and exchanges bytes with
// it over a non-blocking socket. The sending and waiting loops both iterate the default main
// context, which gives the server its turns. Reply carries the received text and the end flag from
// the socket callback to the waiting loop.
struct Reply
{
  bool done = false;
  std::string text;
};

// Takes at most 4096 bytes per call and stays attached while data arrives. Zero (the peer closed)
// and a negative result both end the reply and drop the source.
gboolean
read_reply (GSocket *socket, GIOCondition, gpointer user_data)
{
  auto *reply = static_cast<Reply *> (user_data);
  char buffer[4096];
  gssize got = g_socket_receive (socket, buffer, sizeof buffer, nullptr, nullptr);
  if (got > 0)
    {
      reply->text.append (buffer, static_cast<size_t> (got));
      return G_SOURCE_CONTINUE;
    }
  reply->done = true;
  return G_SOURCE_REMOVE;
}

void
fill (MockOxli *server)
{
  mock_oxli_add_platform (server, 1, "snes", "Super Nintendo");
  mock_oxli_add_platform (server, 2, "gc", "GameCube");
  mock_oxli_add_rom (server, 1, 1, "Super Metroid", "Super Metroid (USA).sfc");
  mock_oxli_add_rom (server, 2, 2, "Melee", "GALE01.iso");
  mock_oxli_add_save (server, 1, "autosave", "Super Metroid (USA).srm", "save");
  mock_oxli_add_save (server, 1, nullptr, "loose.srm", "loose");
  mock_oxli_add_state (server, 1, "Super Metroid (USA).state", "state");
  // Both IDs belong to games added above; the count of 1 gives the smart collection only the
  // first.
  const gint64 ids[] = { 1, 2 };
  mock_oxli_add_collection (server, "Favourites", TRUE, ids, 2);
  mock_oxli_add_smart_collection (server, "Smart", ids, 1);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  /* The server reads these when it starts; the fuzzed one keeps its defaults. */
  for (const char *variable :
       { "MOCK_OXLI_PORT", "MOCK_OXLI_SLOW_LIBRARY_MS", "DEMO_TOKEN", "DEMO_PAIRING_CODE" })
    g_unsetenv (variable);

  std::string_view input = fuzz_text (data, size);
  // For "GET /x\nA: b\n\nhi" the parts are "GET /x", "A: b" and "hi". Without an empty line, npos
  // makes the head the whole input and the body empty.
  size_t head_end = input.find ("\n\n");
  std::string_view head = input.substr (0, head_end);
  std::string_view body = head_end == std::string_view::npos ? "" : input.substr (head_end + 2);
  size_t line_end = head.find ('\n');
  std::string_view first = head.substr (0, line_end);
  std::string_view headers = line_end == std::string_view::npos ? "" : head.substr (line_end + 1);

  std::string request (first);
  request += " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " MOCK_OXLI_TOKEN "\r\n";
  for (size_t at = 0; at < headers.size ();)
    {
      // The last header line may lack a newline: min turns npos into the size, and the next
      // position lies past the end, which stops the loop.
      size_t end = std::min (headers.find ('\n', at), headers.size ());
      request.append (headers.substr (at, end - at));
      request += "\r\n";
      at = end + 1;
    }
  request += "Content-Length: " + std::to_string (body.size ()) + "\r\nConnection: close\r\n\r\n";
  request.append (body);

  MockOxli *server = mock_oxli_new ();
  fill (server);
  g_autoptr (GSocketClient) client = g_socket_client_new ();
  g_autoptr (GUri) uri = g_uri_parse (mock_oxli_get_url (server), G_URI_FLAGS_NONE, nullptr);
  g_autoptr (GSocketConnection) connection = g_socket_client_connect_to_host (
      client, "127.0.0.1", static_cast<guint16> (g_uri_get_port (uri)), nullptr, nullptr);
  fuzz_check (connection != nullptr, "the server takes connections");
  GSocket *socket = g_socket_connection_get_socket (connection);
  // A blocking call would stall the thread that also has to iterate the main context.
  g_socket_set_blocking (socket, FALSE);

  /* Writes as far as the socket takes it, letting the server read between. */
  size_t sent = 0;
  gint64 deadline = g_get_monotonic_time () + 10 * G_USEC_PER_SEC;
  while (sent < request.size ())
    {
      gssize wrote = g_socket_send (socket, request.data () + sent, request.size () - sent, nullptr,
                                    nullptr);
      if (wrote > 0)
        sent += static_cast<size_t> (wrote);
      else if (wrote < 0)
        g_main_context_iteration (nullptr, FALSE);
      else
        break;
      fuzz_check (g_get_monotonic_time () < deadline, "the server reads a request within 10 s");
    }
  // Closes only the writing half, so the server sees the end of the request while its reply can
  // still arrive.
  g_socket_shutdown (socket, FALSE, TRUE, nullptr);

  Reply reply;
  g_autoptr (GSource) source
      = g_socket_create_source (socket, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP), nullptr);
  g_source_set_callback (source, G_SOURCE_FUNC (read_reply), &reply, nullptr);
  g_source_attach (source, nullptr);
  bool expired = false;
  guint timeout = g_timeout_add_seconds (
      10,
      +[] (gpointer flag) -> gboolean {
        *static_cast<bool *> (flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  // Each iteration may block; the timeout source guarantees a wake-up after 10 s.
  while (!reply.done && !expired)
    g_main_context_iteration (nullptr, TRUE);
  g_source_destroy (source);
  fuzz_check (!expired, "every request is answered within 10 s");
  // The callback holds the address of a local variable, so the timeout must not outlive this call.
  g_source_remove (timeout);

  g_io_stream_close (G_IO_STREAM (connection), nullptr, nullptr);
  mock_oxli_free (server);
  // Dispatches whatever closing and freeing left ready, so it doesn't run during the next input.
  while (g_main_context_iteration (nullptr, FALSE))
    {
    }
  return 0;
}
