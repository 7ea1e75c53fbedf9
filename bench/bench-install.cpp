/* Figures for the game install:
 *
 *   bench-install [MIB] [ROUNDS]
 *
 * installs a game sent as a zip of MIB (512) MiB from a loopback server
 * (download through the client, then unpack), beside `curl -o` followed by
 * `bsdtar -xf` of the same archive from the same server, and prints the
 * ratio of their wall times (median of ROUNDS, 3). */

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <string>
#include <vector>

#include "oxli-library.h"
#include "oxli-task-private.h"

namespace
{

/* Game data compresses a little: runs of noise and of repeated bytes. */
void
fill_game_bytes (std::vector<char> &block, guint32 &state)
{
  for (size_t i = 0; i < block.size (); i++)
    {
      // The block is cut into pieces of 4096 bytes, and every fourth piece repeats one byte, the
      // low byte of its number: bytes 12288 to 16383 are all 3.
      if ((i / 4096) % 4 == 3)
        {
          block[i] = static_cast<char> (i / 4096);
          continue;
        }
      // A xorshift generator whose state belongs to the caller, so the noise goes on from block to
      // block instead of repeating. The state must not be 0, since it would stay 0.
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      block[i] = static_cast<char> (state);
    }
}

/* A zip of a cue sheet and one disc image, about @mib MiB in all. */
void
write_game_zip (const std::string &path, guint mib)
{
  struct archive *zip = archive_write_new ();
  archive_write_set_format_zip (zip);
  archive_write_set_options (zip, "zip:compression-level=1");
  if (archive_write_open_filename (zip, path.c_str ()) != ARCHIVE_OK)
    g_error ("%s: %s", path.c_str (), archive_error_string (zip));

  const std::string cue = "FILE \"Bench Game.bin\" BINARY\n  TRACK 01 MODE1/2352\n";
  struct archive_entry *entry = archive_entry_new ();
  archive_entry_set_pathname (entry, "Bench Game.cue");
  archive_entry_set_filetype (entry, AE_IFREG);
  archive_entry_set_perm (entry, 0644);
  // The size goes into the entry before its header is written, and the data that follows has to
  // match it.
  archive_entry_set_size (entry, cue.size ());
  archive_write_header (zip, entry);
  archive_write_data (zip, cue.data (), cue.size ());

  /* A quarter of the image is runs that deflate to almost nothing, so the
   * image is a third larger than the zip is to be. */
  gint64 image_size = gint64 (mib) * 1024 * 1024 * 4 / 3 / 1048576 * 1048576;
  // The entry is used again, and clearing it drops the cue sheet's name and size.
  archive_entry_clear (entry);
  archive_entry_set_pathname (entry, "Bench Game.bin");
  archive_entry_set_filetype (entry, AE_IFREG);
  archive_entry_set_perm (entry, 0644);
  archive_entry_set_size (entry, image_size);
  archive_write_header (zip, entry);
  std::vector<char> block (1048576);
  // A fixed seed, so the same MIB gives the same image bytes in each run.
  guint32 state = 2463534242u;
  // The image size was rounded down to whole MiB (512 gives 682), so blocks of 1 MiB add up to
  // exactly the size in the header.
  for (gint64 written = 0; written < image_size; written += block.size ())
    {
      fill_game_bytes (block, state);
      archive_write_data (zip, block.data (), block.size ());
    }
  archive_entry_free (entry);
  // Closing writes the zip's directory of entries, without which the archive could not be listed.
  archive_write_close (zip);
  archive_write_free (zip);
}

/* The server runs on a thread of its own, as a real server would not share
 * the client's main loop. */
struct Server
{
  // Stays mapped until the server thread has been joined, because responses take their bytes from
  // the mapping.
  GMappedFile *archive = nullptr;
  SoupServer *server = nullptr;
  // The context and the loop are made by the main thread before the server thread starts, and
  // released by it after the join.
  GMainContext *context = nullptr;
  GMainLoop *loop = nullptr;
  GThread *thread = nullptr;
  // Empty until the server listens, which makes it the condition that @ready announces. Both
  // threads touch it under @lock until then; afterwards it no longer changes.
  std::string base;
  GMutex lock;
  GCond ready;
};

// Sends the whole zip for every request under the handler's path, whatever the rest of the path
// and the query say. It runs on the server's thread.
void
answer (SoupServer *, SoupServerMessage *message, const char *, GHashTable *, gpointer data)
{
  auto *server = static_cast<Server *> (data);
  g_autoptr (GBytes) bytes = g_mapped_file_get_bytes (server->archive);
  soup_server_message_set_status (message, SOUP_STATUS_OK, nullptr);
  SoupMessageHeaders *headers = soup_server_message_get_response_headers (message);
  soup_message_headers_set_content_type (headers, "application/zip", nullptr);
  soup_message_body_append_bytes (soup_server_message_get_response_body (message), bytes);
}

gpointer
serve (gpointer data)
{
  auto *server = static_cast<Server *> (data);
  // The context is made the thread's default before the server is created, so that the server's
  // sources attach to it and not to the main thread's context.
  g_main_context_push_thread_default (server->context);
  server->server = soup_server_new (nullptr, nullptr);
  soup_server_add_handler (server->server, "/api/roms", answer, server, nullptr);
  g_autoptr (GError) error = nullptr;
  // Port 0 lets the system pick a free port, so the address is known only after this call and has
  // to be handed to the main thread.
  if (!soup_server_listen_local (server->server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
    g_error ("server: %s", error->message);
  GSList *uris = soup_server_get_uris (server->server);
  g_autofree char *base = g_uri_to_string (static_cast<GUri *> (uris->data));
  g_slist_free_full (uris, OXLI_DESTROY (g_uri_unref));

  g_mutex_lock (&server->lock);
  server->base = base;
  g_cond_signal (&server->ready);
  g_mutex_unlock (&server->lock);

  g_main_loop_run (server->loop);
  // Reached when main() quits the loop. The server is taken down on the thread that ran it, while
  // its context is still the default.
  soup_server_disconnect (server->server);
  g_object_unref (server->server);
  g_main_context_pop_thread_default (server->context);
  return nullptr;
}

double
now_seconds ()
{
  return g_get_monotonic_time () / 1e6;
}

// Works on a copy. Three rounds give the value at index 1, four the upper of the middle two; the
// vector must hold at least one.
double
median (std::vector<double> values)
{
  std::sort (values.begin (), values.end ());
  return values[values.size () / 2];
}

// Blocks until rm is done. No shell is involved, so the path needs no quoting, and with -f a path
// that does not exist is no error.
void
remove_tree (const std::string &path)
{
  const char *argv[] = { "rm", "-rf", path.c_str (), nullptr };
  g_spawn_sync (nullptr, const_cast<char **> (argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr);
}

// Runs one install to its end on the default main context and returns its wall time in seconds.
// @n_reports is overwritten, so after several rounds it holds the counts of the last one.
double
time_install (OxliClient *client, OxliRom *rom, const std::string &games, guint n_reports[2])
{
  g_autoptr (GFile) games_dir = g_file_new_for_path (games.c_str ());
  struct State
  {
    bool done = false;
    // Indexed directly by the stage, so the two stages must have the values 0 and 1.
    guint reports[2] = { 0, 0 };
    char *path = nullptr;
    GError *error = nullptr;
  } state;
  double start = now_seconds ();
  // Both callbacks write to @state on this stack frame, which is why the function does not return
  // before the finish callback has run.
  oxli_library_install_async (
      client, rom, games_dir,
      +[] (OxliInstallStage stage, gint64, gint64, gpointer data) {
        static_cast<State *> (data)->reports[stage]++;
      },
      &state, nullptr,
      +[] (GObject *, GAsyncResult *result, gpointer data) {
        auto *state = static_cast<State *> (data);
        state->path = oxli_library_install_finish (result, &state->error);
        state->done = true;
      },
      &state);
  while (!state.done)
    g_main_context_iteration (nullptr, TRUE);
  double elapsed = now_seconds () - start;
  // A failed install ends the program rather than adding a meaningless time to the median.
  if (state.path == nullptr)
    g_error ("install failed: %s", state.error->message);
  g_free (state.path);
  n_reports[0] = state.reports[OXLI_INSTALL_DOWNLOADING];
  n_reports[1] = state.reports[OXLI_INSTALL_UNPACKING];
  return elapsed;
}

// Times the two tools one after the other, as a user would run them. The folder is made before the
// clock starts, because bsdtar's -C needs it to exist.
double
time_tools (const std::string &url, const std::string &folder)
{
  std::string download = folder + ".zip";
  g_mkdir_with_parents (folder.c_str (), 0755);
  double start = now_seconds ();
  const char *curl[] = { "curl", "-s", "-f", "-o", download.c_str (), url.c_str (), nullptr };
  const char *bsdtar[] = { "bsdtar", "-xf", download.c_str (), "-C", folder.c_str (), nullptr };
  for (const char **argv : { curl, bsdtar })
    {
      int status = 0;
      g_autoptr (GError) error = nullptr;
      // Blocks the main thread while the tool runs; curl still gets its answer because the server
      // has a thread of its own. When a tool runs but exits with an error, @error stays null and
      // only the tool's name is printed.
      if (!g_spawn_sync (nullptr, const_cast<char **> (argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                         nullptr, nullptr, nullptr, &status, &error)
          || !g_spawn_check_wait_status (status, nullptr))
        g_error ("%s failed%s%s", argv[0], error ? ": " : "", error ? error->message : "");
    }
  double elapsed = now_seconds () - start;
  // Deleted after the clock has stopped, so the next round downloads into a new file without this
  // counting.
  g_unlink (download.c_str ());
  return elapsed;
}

} // namespace

int
main (int argc, char **argv)
{
  guint mib = argc > 1 ? g_ascii_strtoull (argv[1], nullptr, 10) : 512;
  guint rounds = argc > 2 ? g_ascii_strtoull (argv[2], nullptr, 10) : 3;
  // Text that is not a number is read as 0 and ends up here as well.
  if (mib == 0 || rounds == 0)
    {
      g_printerr ("usage: %s [MIB] [ROUNDS]\n", argv[0]);
      return 2;
    }
  // Looked for before the archive is written, so a missing tool is reported at once.
  for (const char *tool : { "curl", "bsdtar" })
    if (g_autofree char *found = g_find_program_in_path (tool); found == nullptr)
      {
        g_printerr ("%s is needed for the comparison\n", tool);
        return 1;
      }

  g_autoptr (GError) error = nullptr;
  g_autofree char *dir = g_dir_make_tmp ("oxli-bench-install-XXXXXX", &error);
  if (dir == nullptr)
    g_error ("%s", error->message);
  std::string work = dir;
  std::string zip = work + "/game.zip";
  g_print ("Writing a zip of about %u MiB...\n", mib);
  write_game_zip (zip, mib);

  Server server;
  server.archive = g_mapped_file_new (zip.c_str (), FALSE, &error);
  if (server.archive == nullptr)
    g_error ("%s", error->message);
  gsize zip_size = g_mapped_file_get_length (server.archive);
  server.context = g_main_context_new ();
  server.loop = g_main_loop_new (server.context, FALSE);
  g_mutex_init (&server.lock);
  g_cond_init (&server.ready);
  // Held from before the thread starts. The wait gives the lock up while it sleeps, and the loop
  // tests the address again after each wake-up, since a condition variable may wake without a
  // signal.
  g_mutex_lock (&server.lock);
  server.thread = g_thread_new ("server", serve, &server);
  while (server.base.empty ())
    g_cond_wait (&server.ready, &server.lock);
  g_mutex_unlock (&server.lock);

  g_autoptr (OxliClient) client = oxli_client_new (server.base.c_str ());
  g_autoptr (JsonObject) object = json_object_new ();
  // The id and the name here are those in the URL given to curl below. Only the members set here
  // describe the game.
  json_object_set_int_member (object, "id", 1);
  json_object_set_string_member (object, "platform_slug", "psx");
  json_object_set_string_member (object, "fs_name", "Bench Game");
  json_object_set_boolean_member (object, "has_multiple_files", TRUE);
  g_autoptr (OxliRom) rom = oxli_rom_new_from_json (object, &error);
  std::string url = server.base + "api/roms/1/content/Bench%20Game?purpose=play";

  std::vector<double> ours, tools;
  guint n_reports[2] = { 0, 0 };
  for (guint round = 0; round < rounds; round++)
    {
      std::string games = work + "/games";
      // Install and tools take turns within a round, so a slow spell of the machine tends to touch
      // both. The trees are removed between the timings, not during them.
      ours.push_back (time_install (client, rom, games, n_reports));
      remove_tree (games);
      std::string folder = work + "/tools";
      tools.push_back (time_tools (url, folder));
      remove_tree (folder);
    }

  double ours_median = median (ours), tools_median = median (tools);
  g_print ("archive: %.1f MiB\n", zip_size / 1048576.0);
  // The rate is counted in zip bytes, not unpacked ones: 512 MiB in 2 s is 256 MiB/s.
  g_print ("install (download and unpack): %.2f s median of %u (%.0f MiB/s); the last sent %u "
           "download and %u unpack reports\n",
           ours_median, rounds, zip_size / 1048576.0 / ours_median, n_reports[0], n_reports[1]);
  g_print ("curl -o, then bsdtar -xf:      %.2f s median of %u\n", tools_median, rounds);
  g_print ("ratio install / tools: %.2f\n", ours_median / tools_median);

  // The thread still uses the loop, the context and the mapping, so it is told to stop and joined
  // before any of them is released.
  g_main_loop_quit (server.loop);
  g_main_context_wakeup (server.context);
  g_thread_join (server.thread);
  g_main_loop_unref (server.loop);
  g_main_context_unref (server.context);
  g_mapped_file_unref (server.archive);
  remove_tree (work);
  return 0;
}
