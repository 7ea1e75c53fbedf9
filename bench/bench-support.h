#pragma once

/* What several benchmarks share. */

#include <gio/gio.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

/* The median of @values; of an even count, the mean of the middle two. */
inline double
bench_median (std::vector<double> values)
{
  std::sort (values.begin (), values.end ());
  gsize n = values.size ();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

#ifdef DEMO_SERVER_PROGRAM
/* Starts the built demo server, DEMO_SERVER_PROGRAM, with @variable set to @value and puts the
 * address it prints into @url; a benchmark without its server stops. */
inline GSubprocess *
bench_start_demo_server (const char *variable, guint value, std::string &url)
{
  g_autoptr (GSubprocessLauncher) launcher
      = g_subprocess_launcher_new (G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  g_autofree char *text = g_strdup_printf ("%u", value);
  g_subprocess_launcher_setenv (launcher, variable, text, TRUE);
  g_autoptr (GError) error = nullptr;
  GSubprocess *server
      = g_subprocess_launcher_spawn (launcher, &error, DEMO_SERVER_PROGRAM, nullptr);
  if (server == nullptr)
    g_error ("cannot start the demo server: %s", error->message);
  g_autoptr (GDataInputStream) out
      = g_data_input_stream_new (g_subprocess_get_stdout_pipe (server));
  g_autofree char *line = g_data_input_stream_read_line (out, nullptr, nullptr, &error);
  const char *prefix = "Demo Oxli server at ";
  if (line == nullptr || !g_str_has_prefix (line, prefix))
    g_error ("the demo server printed no address");
  url = line + strlen (prefix);
  return server;
}
#endif
