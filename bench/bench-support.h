#pragma once

/* What several benchmarks share. */

#include <gio/gio.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

/* The demo server's API token. */
constexpr const char BENCH_DEMO_TOKEN[]
    = "oxd_7c1e9a4f2b8d6053e1a9c4f7b2d8e6a0c3f5b9d1e7a2c4f6b8d0e3a5c7f9b1d2";

/* Seconds on the monotonic clock since @start. */
inline double
bench_seconds_since (gint64 start)
{
  return static_cast<double> (g_get_monotonic_time () - start) / G_USEC_PER_SEC;
}

/* Runs the default main context until @done holds; a benchmark has no
 * time-out, it is watched by the person who runs it. */
inline void
bench_run_until (const std::function<bool ()> &done)
{
  while (!done ())
    g_main_context_iteration (nullptr, TRUE);
}

/* A field of this process's /proc status, such as "VmRSS:" (in KiB), or -1. */
inline long
bench_status_field (const char *name)
{
  g_autofree char *status = nullptr;
  if (!g_file_get_contents ("/proc/self/status", &status, nullptr, nullptr))
    return -1;
  const char *at = strstr (status, name);
  return at != nullptr ? strtol (at + strlen (name), nullptr, 10) : -1;
}

/* Runs the default main context for @seconds, woken by nothing of its
 * own before then. */
inline void
bench_run_for (double seconds)
{
  bool over = false;
  g_timeout_add_once (
      static_cast<guint> (seconds * 1000),
      +[] (gpointer data) { *static_cast<bool *> (data) = true; }, &over);
  bench_run_until ([&] { return over; });
}

/* The process's CPU time so far, user and system, in seconds. */
inline double
bench_cpu_seconds ()
{
  struct rusage usage = {};
  getrusage (RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
         + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/* The median of @values; of an even count, the mean of the middle two. */
inline double
bench_median (std::vector<double> values)
{
  std::sort (values.begin (), values.end ());
  gsize n = values.size ();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/* A curl command line that fetches the game pages the client asks for,
 * @page games a page up to @total, in one run over one connection. */
inline GStrv
bench_curl_pages_argv (const char *curl, const std::string &url, guint total, guint page)
{
  std::vector<std::string> args
      = { curl, "-s", "-H", std::string ("Authorization: Bearer ") + BENCH_DEMO_TOKEN };
  for (guint offset = 0; offset <= total; offset += page)
    {
      args.insert (args.end (), { "-o", "/dev/null" });
      args.push_back (url + "/api/roms?offset=" + std::to_string (offset)
                      + "&limit=" + std::to_string (page) + "&order_by=name&order_dir=asc");
    }
  g_autoptr (GStrvBuilder) argv = g_strv_builder_new ();
  for (const std::string &arg : args)
    g_strv_builder_add (argv, arg.c_str ());
  return g_strv_builder_end (argv);
}

#ifdef OXLI_SCHEMA_DIR
/* Makes a temporary home, @name-XXXXXX, with its own data and cache folders
 * and the built settings schemas, and no session bus, so no keyring either:
 * the token store keeps the token in its private file. */
inline char *
bench_private_home (const char *name)
{
  g_autofree char *pattern = g_strconcat (name, "-XXXXXX", nullptr);
  char *home = g_dir_make_tmp (pattern, nullptr);
  if (home == nullptr)
    g_error ("cannot make a temporary home");
  g_autofree char *data = g_build_filename (home, "data", nullptr);
  g_autofree char *cache = g_build_filename (home, "cache", nullptr);
  g_setenv ("HOME", home, TRUE);
  g_setenv ("XDG_DATA_HOME", data, TRUE);
  g_setenv ("XDG_CACHE_HOME", cache, TRUE);
  g_setenv ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", TRUE);
  g_setenv ("GSETTINGS_SCHEMA_DIR", OXLI_SCHEMA_DIR, TRUE);
  return home;
}
#endif

#ifdef DEMO_SERVER_PROGRAM
/* Starts the built demo server, DEMO_SERVER_PROGRAM, with @variable set to @value, serving the
 * covers of @cover_folder when given, and puts the address it prints into @url; a benchmark
 * without its server stops. */
inline GSubprocess *
bench_start_demo_server (const char *variable, guint value, std::string &url,
                         const char *cover_folder = nullptr)
{
  g_autoptr (GSubprocessLauncher) launcher
      = g_subprocess_launcher_new (G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  g_autofree char *text = g_strdup_printf ("%u", value);
  g_subprocess_launcher_setenv (launcher, variable, text, TRUE);
  /* A benchmark that dies takes its server along. */
  g_subprocess_launcher_set_child_setup (
      launcher, +[] (gpointer) { prctl (PR_SET_PDEATHSIG, SIGTERM); }, nullptr, nullptr);
  g_autoptr (GError) error = nullptr;
  GSubprocess *server
      = g_subprocess_launcher_spawn (launcher, &error, DEMO_SERVER_PROGRAM, cover_folder, nullptr);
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

#ifdef PREPARE_DEMO_HOME
/* A fresh home in @home, signed in to @url as run-desktop makes it (the
 * token in the private token file), with the intro off; the environment
 * a child program needs to use it. */
inline std::vector<std::pair<std::string, std::string>>
bench_signed_in_home (const std::string &url, std::string &home)
{
  g_autofree char *dir = g_dir_make_tmp ("oxli-bench-home-XXXXXX", nullptr);
  home = dir;
  g_autofree char *command
      = g_strdup_printf ("%s %s %s %s", PREPARE_DEMO_HOME, dir, url.c_str (), BENCH_DEMO_TOKEN);
  g_spawn_command_line_sync (command, nullptr, nullptr, nullptr, nullptr);
  /* The intro would hold the first frames; it is timed on its own. */
  g_autofree char *keyfile = g_build_filename (dir, ".config/glib-2.0/settings/keyfile", nullptr);
  g_autofree char *contents = nullptr;
  g_file_get_contents (keyfile, &contents, nullptr, nullptr);
  g_autofree char *with_intro_off = g_strconcat (contents, "intro-on-start=false\n", nullptr);
  g_file_set_contents (keyfile, with_intro_off, -1, nullptr);
  return {
    { "HOME", home },
    { "XDG_CONFIG_HOME", home + "/.config" },
    { "XDG_DATA_HOME", home + "/.local/share" },
    { "XDG_CACHE_HOME", home + "/.cache" },
    { "XDG_STATE_HOME", home + "/.local/state" },
    { "GSETTINGS_BACKEND", "keyfile" },
    { "GSK_RENDERER", "cairo" },
    { "GTK_A11Y", "none" },
  };
}

inline void
bench_remove_tree (const std::string &path)
{
  g_autofree char *command = g_strdup_printf ("rm -rf %s", path.c_str ());
  g_spawn_command_line_sync (command, nullptr, nullptr, nullptr, nullptr);
}
#endif
