/* oxli-demo-server: serves the demo catalogue on the loopback interface
 * until it is stopped.
 *
 *   oxli-demo-server [COVER-FOLDER]
 *
 * The one line on standard output gives the address to point the desktop
 * program at; the environment switches are read by demo_options_read(). */

#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>

#include "demo-catalogue.h"
#include "mock-oxli.h"

namespace
{

gboolean
quit_loop (gpointer loop)
{
  g_main_loop_quit (static_cast<GMainLoop *> (loop));
  return G_SOURCE_CONTINUE;
}

} // namespace

int
main (int argc, char **argv)
{
  if (argc > 2)
    {
      g_printerr ("Usage: %s [COVER-FOLDER]\n", argv[0]);
      return 2;
    }
  const char *cover_folder = argc == 2 ? argv[1] : NULL;
  if (cover_folder && !g_file_test (cover_folder, G_FILE_TEST_IS_DIR))
    {
      g_printerr ("The cover folder “%s” does not exist or is not a folder\n", cover_folder);
      return 1;
    }

  DemoOptions options;
  demo_options_read (&options);

  g_autoptr (GMainLoop) loop = g_main_loop_new (NULL, FALSE);
  g_autoptr (MockOxli) state = mock_oxli_new ();
  if (cover_folder)
    mock_oxli_set_asset_dir (state, cover_folder);
  g_autoptr (GError) error = NULL;
  if (!demo_catalogue_fill (state, &options, &error))
    {
      g_printerr ("Could not set up the demo catalogue: %s\n", error->message);
      return 1;
    }

  guint sigint = g_unix_signal_add (SIGINT, quit_loop, loop);
  guint sigterm = g_unix_signal_add (SIGTERM, quit_loop, loop);

  /* Scripts read the address from a pipe, so it must not wait in a buffer. */
  printf ("Demo Oxli server at %s\n", mock_oxli_get_url (state));
  fflush (stdout);

  g_main_loop_run (loop);
  g_source_remove (sigint);
  g_source_remove (sigterm);
  return 0;
}
