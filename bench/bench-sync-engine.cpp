/* Figures for the sync engine:
 *
 *   bench-sync-engine [GAMES] [ROUNDS]
 *
 * runs full syncs over GAMES (1000) games against the demo server in this
 * process, each game with one save and one state (2 x GAMES files): the
 * first half of the games have theirs on this computer only (uploads), the
 * second half on the server only (downloads). Times the first sync and a
 * resync that has nothing to do, and counts the HTTP requests and the
 * connections of each. Its peer, in the same round against the same
 * server, is a plain HTTP client that makes the same uploads and downloads
 * one after another on kept-alive connections. ROUNDS (3) rounds, each on
 * fresh folders and a fresh server; the medians and their ratio close. */

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "mock-oxli-private.h"
#include "mock-oxli.h"
#include "oxli-sync-engine.h"
#include "oxli-task-private.h"

namespace
{

// With one save and one state a game holds 136 KiB. At 1000 games the uploading half carries 500
// of each, 68000 KiB, and the downloading half the same amount.
constexpr gsize save_size = 8 * 1024;
constexpr gsize state_size = 128 * 1024;

// Generates pseudo-random bytes that depend on nothing but the size and the seed, so a file has
// the same content in every round. The multiplier is odd, so two different seeds start from
// different values of x even after the product wraps at 32 bits.
std::string
content (gsize size, guint seed)
{
  std::string bytes (size, '\0');
  guint32 x = seed * 2654435761u + 1;
  for (char &c : bytes)
    {
      x = x * 1664525 + 1013904223;
      // Takes the top byte, because the low bits of such a generator repeat after a few steps: the
      // lowest one just alternates.
      c = static_cast<char> (x >> 24);
    }
  return bytes;
}

// Creates the folder on demand, so run_round need not prepare the saves and states folders. The
// size is passed explicitly, since the generated content may hold zero bytes and a length of -1
// would end the file at the first of them.
void
write_file (const std::string &path, const std::string &bytes)
{
  g_autofree char *dir = g_path_get_dirname (path.c_str ());
  g_mkdir_with_parents (dir, 0755);
  g_file_set_contents (path.c_str (), bytes.data (), bytes.size (), nullptr);
}

// Adds up the counters of the server's table, which are stored as integers packed into the value
// pointers. The sum covers the server's whole life so far, so timed_sync takes it before and after
// a sync and subtracts.
guint
total_requests (MockOxli *server)
{
  guint total = 0;
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init (&iter, server->requests);
  while (g_hash_table_iter_next (&iter, nullptr, &value))
    total += GPOINTER_TO_UINT (value);
  return total;
}

// Turns an asynchronous call into a blocking one. start receives the callback and its data and
// must pass both on unchanged; finish receives the result and must return a value. The default
// main context keeps running meanwhile, so the other sources attached to it are served during the
// wait.
template <typename Start, typename Finish>
auto
wait_for (Start start, Finish finish)
{
  GAsyncResult *result = nullptr;
  start (
      +[] (GObject *, GAsyncResult *res, gpointer data) {
        *static_cast<GAsyncResult **> (data) = G_ASYNC_RESULT (g_object_ref (res));
      },
      &result);
  // The callback takes its own reference, because the result may be released as soon as it
  // returns. The loop sleeps until some source is ready and ends once that reference is stored.
  while (result == nullptr)
    g_main_context_iteration (nullptr, TRUE);
  // The finish call has to come before the unref, as it reads the outcome from the result.
  auto value = finish (result);
  g_object_unref (result);
  return value;
}

/* The client ports the server saw: one per connection. */
struct Connections
{
  std::set<guint16> ports;

  // Handler for the server's request-started signal, static so that it can serve as a C callback,
  // with the Connections object as its data. A kept-alive connection keeps its client port, so ten
  // requests over it insert the same number and count as one connection.
  static void seen (SoupServer *, SoupServerMessage *message, gpointer data)
  {
    GSocketAddress *address = soup_server_message_get_remote_address (message);
    // An address of another family has no port and is left out of the count.
    if (G_IS_INET_SOCKET_ADDRESS (address))
      static_cast<Connections *> (data)->ports.insert (
          g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (address)));
  }
};

// What one sync cost and what it did. The report is a plain pointer that the struct does not
// release: run_round prints it first and then drops the reference.
struct Figures
{
  double seconds;
  guint requests;
  guint connections;
  OxliSyncReport *report;
};

// Measures one sync by resetting the shared port set, noting the request total and waiting for the
// engine to finish. If the total was 3000 before and is 3004 after, the sync made 4 requests.
Figures
timed_sync (OxliSyncEngine *engine, MockOxli *server, Connections &connections)
{
  // Emptied per measurement, so that ports seen earlier do not count. A connection left open by
  // the previous sync counts again as soon as it carries a request.
  connections.ports.clear ();
  guint before = total_requests (server);
  gint64 start = g_get_monotonic_time ();
  GError *error = nullptr;
  OxliSyncReport *report = wait_for (
      [&] (GAsyncReadyCallback callback, gpointer data) {
        oxli_sync_engine_sync_async (engine, 0, nullptr, callback, data);
      },
      [&] (GAsyncResult *result) { return oxli_sync_engine_sync_finish (engine, result, &error); });
  double seconds = (g_get_monotonic_time () - start) / 1e6;
  // g_error ends the program, so the returned Figures hold a report.
  if (report == nullptr)
    g_error ("The sync failed: %s", error->message);
  return { seconds, total_requests (server) - before,
           static_cast<guint> (connections.ports.size ()), report };
}

// Reads its counts from the report, so it has to run before run_round gives the report up.
void
print (const char *what, const Figures &figures)
{
  std::printf ("%-18s %8.3f s %6u requests %5u connections   up %u, down %u, unchanged %u, "
               "failed %u, conflicts %u\n",
               what, figures.seconds, figures.requests, figures.connections,
               figures.report->uploaded, figures.report->downloaded, figures.report->unchanged,
               figures.report->failed, figures.report->conflicts->len);
}

/* One request of the peer, to its end. */
GBytes *
peer_send (SoupSession *session, SoupMessage *message)
{
  // The peer does not go through OxliClient and must present the token itself. Replacing instead
  // of appending leaves a single Authorization value.
  soup_message_headers_replace (soup_message_get_request_headers (message), "Authorization",
                                "Bearer " MOCK_OXLI_TOKEN);
  GError *error = nullptr;
  GBytes *body = wait_for (
      [&] (GAsyncReadyCallback callback, gpointer data) {
        soup_session_send_and_read_async (session, message, G_PRIORITY_DEFAULT, nullptr, callback,
                                          data);
      },
      [&] (GAsyncResult *result) {
        return soup_session_send_and_read_finish (session, result, &error);
      });
  // An HTTP error status still yields a body and sets no GError, so the status needs its own test,
  // and error may be null when the message is built. The caller owns the returned body.
  if (body == nullptr || !SOUP_STATUS_IS_SUCCESSFUL (soup_message_get_status (message)))
    g_error ("The peer's request failed: %s", error ? error->message : "bad status");
  return body;
}

/* The same transfers as the first sync, one after another by a plain
 * client that keeps its connections alive: the uploads of the files here
 * and the downloads of the server's copies. */
double
peer_transfers (MockOxli *server, const std::vector<std::pair<std::string, std::string>> &uploads,
                const std::vector<std::string> &downloads, const std::string &into,
                Connections &connections, guint *out_connections)
{
  // The set is shared with the engine's measurements, so their ports must go first.
  connections.ports.clear ();
  // One session serves all transfers, which lets it reuse connections; peer_send waits for each
  // reply, so no two requests overlap.
  g_autoptr (SoupSession) session = soup_session_new ();
  std::string base = mock_oxli_get_url (server);
  g_mkdir_with_parents (into.c_str (), 0755);
  // From here the clock also covers reading the files, building the forms and writing the
  // downloads, not just the network.
  gint64 start = g_get_monotonic_time ();
  for (const auto &[path, query] : uploads)
    {
      g_autofree char *data = nullptr;
      gsize size = 0;
      g_file_get_contents (path.c_str (), &data, &size, nullptr);
      // Stealing the pointer hands the buffer to the GBytes; otherwise it would be freed a second
      // time at the end of the scope.
      g_autoptr (GBytes) bytes = g_bytes_new_take (g_steal_pointer (&data), size);
      g_autoptr (SoupMultipart) form = soup_multipart_new (SOUP_FORM_MIME_TYPE_MULTIPART);
      g_autofree char *name = g_path_get_basename (path.c_str ());
      // Searching backwards from position 0 tests just the prefix: "/api/states?rom_id=3" gives 0
      // and so the stateFile field, while a query that starts with "/api/saves" gives npos and
      // saveFile.
      bool state = query.rfind ("/api/states", 0) == 0;
      soup_multipart_append_form_file (form, state ? "stateFile" : "saveFile", name,
                                       "application/octet-stream", bytes);
      g_autoptr (SoupMessage) message
          = soup_message_new_from_multipart ((base + query).c_str (), form);
      // libsoup opens a new connection for a POST unless the message is marked idempotent. Without
      // the flag the peer would pay for a connection per upload.
      soup_message_add_flags (message, SOUP_MESSAGE_IDEMPOTENT);
      g_autoptr (GBytes) reply = peer_send (session, message);
    }
  guint n = 0;
  for (const std::string &path : downloads)
    {
      g_autoptr (SoupMessage) message = soup_message_new ("GET", (base + path).c_str ());
      g_autoptr (GBytes) body = peer_send (session, message);
      std::string file = into + "/" + std::to_string (n++);
      g_file_set_contents (file.c_str (),
                           static_cast<const char *> (g_bytes_get_data (body, nullptr)),
                           static_cast<gssize> (g_bytes_get_size (body)), nullptr);
    }
  double seconds = (g_get_monotonic_time () - start) / 1e6;
  *out_connections = static_cast<guint> (connections.ports.size ());
  return seconds;
}

// Takes a copy, so sorting leaves the caller's order alone. Of 4, 1, 3, 2 it returns (2 + 3) / 2 =
// 2.5. It needs at least one value, which main ensures by raising ROUNDS to 1.
double
median (std::vector<double> values)
{
  std::sort (values.begin (), values.end ());
  gsize n = values.size ();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The seconds of one round's three measurements; main collects each field in a vector of its own
// for the medians.
struct Round
{
  double first;
  double resync;
  double peer;
};

// Builds the server, the folders and the engine, then measures the first sync, the resync and the
// peer in that order. The peer has to come last: its uploads would otherwise already be on the
// server when the first sync starts.
Round
run_round (guint n_games, bool verbose)
{
  g_autofree char *root = g_dir_make_tmp ("bench-sync-engine-XXXXXX", nullptr);
  std::string saves = std::string (root) + "/saves";
  std::string states = std::string (root) + "/states";
  g_setenv ("XDG_CACHE_HOME", (std::string (root) + "/cache").c_str (), TRUE);

  MockOxli *server = mock_oxli_new ();
  Connections connections;
  // Connected before the first request. The handler writes to connections, which therefore has to
  // live until the server is freed below.
  g_signal_connect (server->server, "request-started", G_CALLBACK (Connections::seen),
                    &connections);
  mock_oxli_add_platform (server, 1, "snes", "Super Nintendo");
  std::vector<std::pair<std::string, std::string>> uploads;
  std::vector<std::string> downloads;
  for (guint i = 1; i <= n_games; i++)
    {
      g_autofree char *name = g_strdup_printf ("Generated Game %04u", i);
      g_autofree char *file = g_strdup_printf ("Generated Game %04u (USA).sfc", i);
      mock_oxli_add_rom (server, i, 1, name, file);
      // Skips the 15 characters of "Generated Game " to reach the number. Game 7 gives "Generated
      // Game 0007 (USA)", the game's file name without .sfc, so the save and state names match the
      // game.
      std::string stem = std::string ("Generated Game ") + (name + 15) + " (USA)";
      std::string save = content (save_size, i);
      // Saves use the seeds 1 to n_games and states the ones after them, so no two files share a
      // seed: of 1000 games, game 3 uses 3 and 1003.
      std::string state = content (state_size, i + n_games);
      // The division rounds down, so of 5 games 1 and 2 have their files here and 3 to 5 on the
      // server.
      if (i <= n_games / 2)
        {
          write_file (saves + "/" + stem + ".srm", save);
          write_file (states + "/" + stem + ".state1", state);
          std::string id = std::to_string (i);
          uploads.emplace_back (saves + "/" + stem + ".srm",
                                "/api/saves?rom_id=" + id
                                    + "&slot=autosave"
                                      "&device_id=peer&overwrite=true");
          uploads.emplace_back (states + "/" + stem + ".state1", "/api/states?rom_id=" + id);
        }
      else
        {
          g_autoptr (GBytes) save_bytes = g_bytes_new (save.data (), save.size ());
          gint64 save_id = mock_oxli_add_save_bytes (server, i, "autosave",
                                                     (stem + ".srm").c_str (), save_bytes);
          gint64 state_id = mock_oxli_add_state (server, i, (stem + ".state1").c_str (), "");
          // Relies on the state just added being the last in the server's array, so nothing may
          // add another state in between.
          auto *stored = static_cast<MockAsset *> (
              g_ptr_array_index (server->states, server->states->len - 1));
          g_autoptr (GBytes) state_bytes = g_bytes_new (state.data (), state.size ());
          mock_asset_set_content (server, stored, state_bytes);
          downloads.push_back ("/api/saves/" + std::to_string (save_id) + "/content");
          downloads.push_back ("/api/states/" + std::to_string (state_id) + "/content");
        }
    }

  g_autoptr (OxliClient) client = oxli_client_new (mock_oxli_get_url (server));
  oxli_client_set_token (client, MOCK_OXLI_TOKEN);
  g_autoptr (GPtrArray) roms = wait_for (
      [&] (GAsyncReadyCallback callback, gpointer data) {
        oxli_client_list_all_roms_async (client, nullptr, callback, data);
      },
      [&] (GAsyncResult *result) {
        return oxli_client_list_all_roms_finish (client, result, nullptr);
      });
  g_autoptr (OxliRomIndex) index = oxli_rom_index_new (roms);

  g_autofree char *store_path = g_build_filename (root, "sync.json", nullptr);
  g_autofree char *backup_path = g_build_filename (root, "backups", nullptr);
  g_autoptr (GFile) store_file = g_file_new_for_path (store_path);
  g_autoptr (GFile) backup_dir = g_file_new_for_path (backup_path);
  g_autoptr (OxliSyncStore) store = oxli_sync_store_new (store_file);
  g_autoptr (OxliSyncEngine) engine = oxli_sync_engine_new (client, store, backup_dir);
  g_autoptr (GPtrArray) locations
      = g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_save_location_unref));
  g_ptr_array_add (
      locations, oxli_save_location_new (saves.c_str (), OXLI_ASSET_SAVE, OXLI_LOCATION_RETROARCH));
  g_ptr_array_add (locations, oxli_save_location_new (states.c_str (), OXLI_ASSET_STATE,
                                                      OXLI_LOCATION_RETROARCH));
  oxli_sync_engine_set_locations (engine, locations);
  oxli_sync_engine_set_index (engine, index);
  oxli_sync_engine_set_device_id (engine, "bench-device");
  // The same ids that mock_oxli_add_rom got, from both halves, including the games that have no
  // file here yet.
  std::vector<gint64> installed;
  for (guint i = 1; i <= n_games; i++)
    installed.push_back (i);
  oxli_sync_engine_set_installed_roms (engine, installed.data (), installed.size ());

  Figures first = timed_sync (engine, server, connections);
  // Uses the same engine, store and folders as the first sync, so it finds that sync's result in
  // place. Anything that changed a file in between would give it work to do.
  Figures again = timed_sync (engine, server, connections);
  guint peer_connections = 0;
  // Repeats the transfers from the lists built above. Its downloads go to a folder outside the two
  // save locations.
  double peer = peer_transfers (server, uploads, downloads, std::string (root) + "/peer",
                                connections, &peer_connections);
  if (verbose)
    {
      print ("first sync", first);
      print ("no-op resync", again);
      std::printf ("%-18s %8.3f s %6zu requests %5u connections\n", "plain client", peer,
                   uploads.size () + downloads.size (), peer_connections);
    }
  Round round = { first.seconds, again.seconds, peer };
  oxli_sync_report_unref (first.report);
  oxli_sync_report_unref (again.report);

  // Releases the engine while its server still exists and clears the pointer, so the automatic
  // cleanup does not release it again.
  g_clear_object (&engine);
  mock_oxli_free (server);
  g_autofree char *command = g_strdup_printf ("rm -rf '%s'", root);
  (void)!system (command);
  return round;
}

} // namespace

int
main (int argc, char **argv)
{
  // Text that is not a number parses as 0 and is raised to 2, the smallest count that gives both
  // halves a game.
  guint n_games = argc > 1 ? static_cast<guint> (g_ascii_strtoull (argv[1], nullptr, 10)) : 1000;
  if (n_games < 2)
    n_games = 2;
  guint rounds = argc > 2 ? static_cast<guint> (g_ascii_strtoull (argv[2], nullptr, 10)) : 3;
  if (rounds < 1)
    rounds = 1;
  // Cleared before the first server is made, so that values inherited from the shell do not reach
  // it.
  g_unsetenv ("MOCK_OXLI_PORT");
  g_unsetenv ("MOCK_OXLI_SLOW_LIBRARY_MS");

  std::printf ("%u games, %u saves of %zu KiB and %u states of %zu KiB; half here, half on the "
               "server; %u rounds\n",
               n_games, n_games, save_size / 1024, n_games, state_size / 1024, rounds);
  std::vector<double> first, resync, peer;
  for (guint i = 0; i < rounds; i++)
    {
      std::printf ("round %u\n", i + 1);
      Round round = run_round (n_games, true);
      first.push_back (round.first);
      resync.push_back (round.resync);
      peer.push_back (round.peer);
    }
  // Divides the two medians rather than taking a median of per-round ratios. Below 1 the engine
  // was faster: 2 s against 4 s prints 0.50.
  std::printf ("medians: first sync %.3f s, no-op resync %.3f s, plain client %.3f s; "
               "first sync / plain client %.2f\n",
               median (first), median (resync), median (peer), median (first) / median (peer));
  return 0;
}
