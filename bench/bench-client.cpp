/* Figures for the server client:
 *
 *   bench-client [DOWNLOAD-MIB] [GAMES] [FOLDER]
 *
 * downloads a DOWNLOAD-MIB (512) MiB body from a loopback server through the
 * client to a file in FOLDER (a temporary folder), beside "curl -o" of the
 * same body from the same server, and lists a library of GAMES (20000)
 * games page by page (500 a page) from the same server. The listing's peer
 * in the same run is curl fetching the same pages over one kept-alive
 * connection plus json-glib parsing their bodies; rounds of the three take
 * turns, and their medians and the ratio close. */

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <json-glib/json-glib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench-support.h"
#include "oxli-client.h"

namespace
{

/* The server: blocking I/O on its own threads, so that it never competes
 * with the client's main loop. */
struct Server
{
  GSocketService *service = nullptr;
  guint16 port = 0;
  // Size in bytes of the body that write_body sends. Main sets it from the MiB argument, so 512
  // becomes 536870912.
  guint64 body_size = 0;
  // One buffer sent over and over until body_size is reached, so the server never holds the whole
  // download in memory.
  std::vector<char> block;
  guint n_games = 0;
  std::vector<std::string> games; /* one JSON object per game */
  GMainContext *context = nullptr;
  // Guards listening only. The other members are set before the accepting thread exists and are
  // only read afterwards, so the connection handlers use them without it.
  GMutex lock;
  GCond started;
  bool listening = false;
};

// Builds the JSON of one game from its index alone, so each run serves the same library. The index
// counts from 0 while the id counts from 1: i = 9 gives id 10, platform_id 9 % 8 + 1 = 2 with slug
// "n64", and the name "Generated Game 00009".
std::string
game_json (guint i)
{
  static const char *platforms[] = { "snes", "n64", "gba", "gc", "wii", "psx", "ps2", "genesis" };
  const char *slug = platforms[i % G_N_ELEMENTS (platforms)];
  g_autofree char *text = g_strdup_printf (
      "{\"id\": %u, \"platform_id\": %u, \"platform_slug\": \"%s\", \"platform_fs_slug\": \"%s\", "
      "\"platform_display_name\": \"Platform %s\", \"name\": \"Generated Game %05u\", "
      "\"fs_name\": \"Generated Game %05u (USA).zip\", \"fs_name_no_ext\": \"Generated Game %05u "
      "(USA)\", \"fs_size_bytes\": %u, \"summary\": \"A generated game for measuring the "
      "listing.\", \"path_cover_small\": \"/assets/oxli/resources/roms/%u/cover/small.png\", "
      "\"path_cover_large\": \"/assets/oxli/resources/roms/%u/cover/big.png\", \"regions\": "
      "[\"USA\"], \"has_multiple_files\": false, \"metadatum\": {\"genres\": [\"Action\", "
      "\"Adventure\"], \"franchises\": [\"Series %u\"], \"companies\": [\"Maker %u\"], "
      "\"game_modes\": [\"Single player\"], \"player_count\": \"1\"}, \"rom_user\": "
      "{\"last_played\": null}}",
      i + 1, i % 8 + 1, slug, slug, slug, i, i, i, 1048576 + i, i + 1, i + 1, i % 500, i % 97);
  // The return value is a std::string copied from text before g_autofree releases it.
  return text;
}

// Returns the text between "key=" and the next '&', or "0" when the key is absent. For
// "/api/roms?offset=500&limit=50" and "offset", the needle is found at 10 and the '&' at 20, so 20
// - 10 - 7 = 3 characters, "500", are taken.
std::string
query_number (const std::string &target, const char *key)
{
  std::string needle = std::string (key) + "=";
  size_t at = target.find (needle);
  if (at == std::string::npos)
    return "0";
  // The search starts at the key, so that an '&' belonging to an earlier parameter is not taken as
  // the end of this one.
  size_t end = target.find ('&', at);
  // For the last parameter there is no '&', and passing npos as the count takes the rest of the
  // string.
  return target.substr (at + needle.size (),
                        end == std::string::npos ? end : end - at - needle.size ());
}

// Joins the ready-made game objects into one page. The upper bound is clipped to the library, so
// an offset at or past n_games gives an empty items array, while total stays the size of the whole
// library. Main also calls this directly, so json-glib is timed on the same text that the server
// sends.
std::string
page_body (Server *server, guint offset, guint limit)
{
  std::string body = "{\"items\": [";
  for (guint i = offset; i < MIN (offset + limit, server->n_games); i++)
    {
      if (i > offset)
        body += ", ";
      body += server->games[i];
    }
  body += "], \"total\": " + std::to_string (server->n_games) + ", \"limit\": "
          + std::to_string (limit) + ", \"offset\": " + std::to_string (offset) + "}";
  return body;
}

// Answers one listing request. A parameter missing from the target counts as 0, so a request
// without a limit gets an empty page.
void
write_page (Server *server, GOutputStream *out, const std::string &target)
{
  guint offset = static_cast<guint> (std::stoul (query_number (target, "offset")));
  guint limit = static_cast<guint> (std::stoul (query_number (target, "limit")));
  std::string body = page_body (server, offset, limit);
  // The connection stays open after the response, so Content-Length is what tells the peer where
  // this body ends and the next response begins.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                     + std::to_string (body.size ()) + "\r\n\r\n";
  g_output_stream_write_all (out, head.data (), head.size (), nullptr, nullptr, nullptr);
  g_output_stream_write_all (out, body.data (), body.size (), nullptr, nullptr, nullptr);
}

// Sends the download in pieces of at most one block: 512 MiB goes out as 512 writes of 1 MiB. A
// failed write ends the response early, and control returns to the request loop in
// serve_connection.
void
write_body (Server *server, GOutputStream *out)
{
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                     "Content-Length: "
                     + std::to_string (server->body_size) + "\r\n\r\n";
  if (!g_output_stream_write_all (out, head.data (), head.size (), nullptr, nullptr, nullptr))
    return;
  for (guint64 sent = 0; sent < server->body_size;)
    {
      // The last piece is cut to what is left, so the bytes sent match the announced
      // Content-Length even when body_size is not a multiple of the block.
      gsize n = static_cast<gsize> (MIN (server->block.size (), server->body_size - sent));
      if (!g_output_stream_write_all (out, server->block.data (), n, nullptr, nullptr, nullptr))
        return;
      sent += n;
    }
}

// Handler of the service's "run" signal, called on a worker thread for each connection, which is
// why it may block on reads and writes. It picks the response from the path alone and ignores the
// method and the headers.
gboolean
serve_connection (GThreadedSocketService *service, GSocketConnection *connection, GObject *,
                  gpointer data)
{
  auto *server = static_cast<Server *> (data);
  g_autoptr (GDataInputStream) in
      = g_data_input_stream_new (g_io_stream_get_input_stream (G_IO_STREAM (connection)));
  g_data_input_stream_set_newline_type (in, G_DATA_STREAM_NEWLINE_TYPE_CR_LF);
  GOutputStream *out = g_io_stream_get_output_stream (G_IO_STREAM (connection));

  /* One request after another on the same connection. */
  for (;;)
    {
      // A null line means that the peer closed the connection or that the read failed; both end
      // the loop.
      g_autofree char *request_line = g_data_input_stream_read_line (in, nullptr, nullptr, nullptr);
      if (request_line == nullptr)
        break;
      // The headers must be read up to their blank line, or the next round would take a header for
      // a request line.
      for (;;)
        {
          g_autofree char *line = g_data_input_stream_read_line (in, nullptr, nullptr, nullptr);
          if (line == nullptr || *line == '\0')
            break;
        }
      // "GET /big.bin HTTP/1.1" splits into three parts, the second being the target. A line with
      // fewer than two parts ends the connection.
      g_auto (GStrv) parts = g_strsplit (request_line, " ", 3);
      if (g_strv_length (parts) < 2)
        break;
      std::string target = parts[1];
      if (g_str_has_prefix (target.c_str (), "/api/roms"))
        write_page (server, out, target);
      else
        write_body (server, out);
    }
  g_io_stream_close (G_IO_STREAM (connection), nullptr, nullptr);
  return TRUE;
}

/* The listener accepts on a main context of its own, so that the client's
 * loop and a running curl do not wait for each other. */
gpointer
accept_connections (gpointer data)
{
  auto *server = static_cast<Server *> (data);
  // The service attaches its accepting sources to the context that is the thread default when it
  // starts, so this push must come before the start below.
  g_main_context_push_thread_default (server->context);
  g_socket_service_start (server->service);
  g_mutex_lock (&server->lock);
  server->listening = true;
  g_cond_signal (&server->started);
  g_mutex_unlock (&server->lock);
  // Runs until the process exits; nothing stops this thread.
  for (;;)
    g_main_context_iteration (server->context, TRUE);
  return nullptr;
}

// Fills in the server's data, binds a port and returns once the service has been started on its
// own thread. The block and the games must be complete before that, because the handlers read them
// without a lock. body_size and n_games must be set by the caller beforehand.
void
start_server (Server *server)
{
  server->block.resize (1 << 20);
  // Keeps the low byte of each value, so the block starts 7, 138, 13 rather than being all one
  // byte.
  for (gsize i = 0; i < server->block.size (); i++)
    server->block[i] = static_cast<char> (i * 131 + 7);
  for (guint i = 0; i < server->n_games; i++)
    server->games.push_back (game_json (i));

  server->context = g_main_context_new ();
  g_main_context_push_thread_default (server->context);
  // At most four connections are handled at the same time, each on its own thread.
  server->service = g_threaded_socket_service_new (4);
  g_autoptr (GInetAddress) loopback = g_inet_address_new_loopback (G_SOCKET_FAMILY_IPV4);
  // Port 0 lets the system choose a free port; the real one is read back from the bound address
  // below.
  g_autoptr (GSocketAddress) address = g_inet_socket_address_new (loopback, 0);
  g_autoptr (GSocketAddress) bound = nullptr;
  g_autoptr (GError) error = nullptr;
  if (!g_socket_listener_add_address (G_SOCKET_LISTENER (server->service), address,
                                      G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &bound,
                                      &error))
    g_error ("cannot listen: %s", error->message);
  server->port = g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (bound));
  g_signal_connect (server->service, "run", G_CALLBACK (serve_connection), server);
  // A socket service is active from its creation. It is stopped here so that accepting begins only
  // in accept_connections, on that thread's loop.
  g_socket_service_stop (server->service);
  g_main_context_pop_thread_default (server->context);

  // Taken before the thread is created, so the thread cannot set listening until g_cond_wait
  // releases the lock, and its signal cannot be missed. The loop around the wait covers spurious
  // wakeups.
  g_mutex_lock (&server->lock);
  g_thread_unref (g_thread_new ("bench-server", accept_connections, server));
  while (!server->listening)
    g_cond_wait (&server->started, &server->lock);
  g_mutex_unlock (&server->lock);
}

// Turns one asynchronous call into a blocking one: caught stores the result and wait_for runs the
// loop until it is there. Each call needs a fresh one, since a result left from before would end
// the wait at once.
struct Wait
{
  GAsyncResult *result = nullptr;
};

// Takes a reference of its own, because the result has to outlive this callback. Main drops it
// after the matching finish call.
void
caught (GObject *, GAsyncResult *result, gpointer data)
{
  static_cast<Wait *> (data)->result = G_ASYNC_RESULT (g_object_ref (result));
}

// Iterates the default main context, where the client's callbacks arrive, sleeping between events.
// The returned result still belongs to the Wait.
GAsyncResult *
wait_for (Wait &wait)
{
  while (wait.result == nullptr)
    g_main_context_iteration (nullptr, TRUE);
  return wait.result;
}

/* The same pages as the listing, by one curl over a kept-alive connection. */
double
curl_pages (const char *curl, const char *base, guint n_games)
{
  std::vector<std::string> args = { curl, "-s" };
  // Builds one request per 500 games, 40 for 20000, and still one for an empty library. Each URL
  // gets its own -o, as curl applies that option to a single URL.
  for (guint offset = 0; offset < MAX (n_games, 1u); offset += 500)
    {
      args.push_back ("-o");
      args.push_back ("/dev/null");
      args.push_back (std::string (base) + "/api/roms?offset=" + std::to_string (offset)
                      + "&limit=500&order_by=name&order_dir=asc");
    }
  std::vector<char *> argv;
  // The pointers refer to the strings inside args, so this runs only once args is complete; a
  // later push_back could move them.
  for (std::string &arg : args)
    argv.push_back (arg.data ());
  argv.push_back (nullptr);
  g_autoptr (GError) error = nullptr;
  int status = 0;
  // Timed from here, so starting the curl process counts towards its figure.
  gint64 start = g_get_monotonic_time ();
  if (!g_spawn_sync (nullptr, argv.data (), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                     nullptr, &status, &error)
      || !g_spawn_check_wait_status (status, &error))
    g_error ("curl failed: %s", error->message);
  return bench_seconds_since (start);
}

/* json-glib alone over the same page bodies. */
double
parse_pages (const std::vector<std::string> &bodies)
{
  gint64 start = g_get_monotonic_time ();
  // Each parser is freed at the end of its round, so releasing the parsed tree is part of the time
  // too.
  for (const std::string &body : bodies)
    {
      g_autoptr (JsonParser) parser = json_parser_new_immutable ();
      if (!json_parser_load_from_data (parser, body.data (), body.size (), nullptr))
        g_error ("a page does not parse");
    }
  return bench_seconds_since (start);
}

} // namespace

int
main (int argc, char **argv)
{
  guint64 mib = argc > 1 ? g_ascii_strtoull (argv[1], nullptr, 10) : 512;
  guint n_games = argc > 2 ? static_cast<guint> (g_ascii_strtoull (argv[2], nullptr, 10)) : 20000;
  g_autofree char *folder
      = argc > 3 ? g_strdup (argv[3]) : g_dir_make_tmp ("bench-client-XXXXXX", nullptr);

  Server server;
  server.body_size = mib << 20;
  server.n_games = n_games;
  start_server (&server);

  g_autofree char *base = g_strdup_printf ("http://127.0.0.1:%u", server.port);
  g_autoptr (OxliClient) client = oxli_client_new (base);
  g_autofree char *client_path = g_build_filename (folder, "client.bin", nullptr);
  g_autofree char *curl_path = g_build_filename (folder, "curl.bin", nullptr);
  g_autofree char *url = g_strconcat (base, "/big.bin", nullptr);

  /* The download through the client, with a progress callback as the game
   * installer uses. */
  g_autoptr (GFile) destination = g_file_new_for_path (client_path);
  // Overwritten by each progress call, so it ends as the last byte count the client reported.
  gint64 last = 0;
  Wait download;
  gint64 start = g_get_monotonic_time ();
  oxli_client_download_async (
      client, "/big.bin", destination,
      +[] (gint64 received, gint64, gpointer data) { *static_cast<gint64 *> (data) = received; },
      &last, nullptr, caught, &download);
  g_autoptr (GError) error = nullptr;
  if (!oxli_client_download_finish (client, wait_for (download), &error))
    g_error ("download failed: %s", error->message);
  double client_seconds = bench_seconds_since (start);
  g_object_unref (download.result);

  /* The same body through curl. */
  g_autofree char *curl = g_find_program_in_path ("curl");
  // Stays negative when curl is not found, which selects the message printed at the end.
  double curl_seconds = -1;
  if (curl != nullptr)
    {
      const char *args[] = { curl, "-s", "-o", curl_path, url, nullptr };
      int status = 0;
      start = g_get_monotonic_time ();
      if (!g_spawn_sync (nullptr, const_cast<char **> (args), nullptr, G_SPAWN_DEFAULT, nullptr,
                         nullptr, nullptr, nullptr, &status, &error)
          || !g_spawn_check_wait_status (status, &error))
        g_error ("curl failed: %s", error->message);
      curl_seconds = bench_seconds_since (start);
    }

  /* The paged listing, in rounds that take turns with its peer. */
  std::vector<std::string> bodies;
  // Built before any timing, so that making the bodies does not count as parsing.
  for (guint offset = 0; offset < MAX (n_games, 1u); offset += 500)
    bodies.push_back (page_body (&server, offset, 500));
  constexpr int rounds = 5;
  std::vector<double> listing_times, curl_times, parse_times;
  guint listed = 0;
  for (int round = 0; round < rounds; round++)
    {
      Wait listing;
      start = g_get_monotonic_time ();
      oxli_client_list_all_roms_async (client, nullptr, caught, &listing);
      g_autoptr (GPtrArray) roms
          = oxli_client_list_all_roms_finish (client, wait_for (listing), &error);
      if (roms == nullptr)
        g_error ("listing failed: %s", error->message);
      // Taken after the finish call, so the listing's time runs from the request to the complete
      // array of games.
      listing_times.push_back (bench_seconds_since (start));
      listed = roms->len;
      g_object_unref (listing.result);
      if (curl != nullptr)
        curl_times.push_back (curl_pages (curl, base, n_games));
      parse_times.push_back (parse_pages (bodies));
    }
  double listing_seconds = bench_median (listing_times);

  g_print ("download of %" G_GUINT64_FORMAT
           " MiB through the client: %.3f s (%.0f MiB/s, %" G_GINT64_FORMAT " bytes reported)\n",
           mib, client_seconds, static_cast<double> (mib) / client_seconds, last);
  if (curl_seconds >= 0)
    g_print ("the same with curl -o: %.3f s (%.0f MiB/s); client / curl: %.2f\n", curl_seconds,
             static_cast<double> (mib) / curl_seconds, client_seconds / curl_seconds);
  else
    g_print ("curl is not installed: no comparison\n");
  // The page count is rounded up: 20001 games give 20500 / 500 = 41 pages.
  g_print ("paged listing of %u games (%u pages): %.3f s (median of %d rounds)\n", listed,
           (n_games + 499) / 500, listing_seconds, rounds);
  double parse_seconds = bench_median (parse_times);
  if (curl != nullptr)
    {
      double curl_list = bench_median (curl_times);
      // The client both fetches and parses, so its time is set against the sum of the two: 0.6 s
      // beside 0.2 s and 0.1 s prints 2.00.
      g_print ("the same pages with curl: %.3f s; json-glib parse of them: %.3f s; "
               "listing / (curl + parse): %.2f\n",
               curl_list, parse_seconds, listing_seconds / (curl_list + parse_seconds));
    }
  else
    g_print ("json-glib parse of the same pages: %.3f s\n", parse_seconds);

  // The files go first, because g_rmdir removes only an empty folder. A folder named on the
  // command line is kept.
  g_unlink (client_path);
  g_unlink (curl_path);
  if (argc <= 3)
    g_rmdir (folder);
  return 0;
}
