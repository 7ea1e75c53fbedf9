#include "oxli-test-desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include "oxli-test.h"

#include <utility>

namespace
{

// Asks over a connection of its own, opened and closed per call, so it can be polled before the
// toolkit has a display. A window manager following the EWMH convention sets this property on the
// root window.
bool
window_manager_running (const char *display_name)
{
  Display *display = XOpenDisplay (display_name);
  if (display == nullptr)
    return false;
  Atom check = XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long n_items = 0, after = 0;
  unsigned char *data = nullptr;
  // The call also succeeds when the property is absent, with no items, so the item count is what
  // tells whether a manager is there.
  bool running = XGetWindowProperty (display, DefaultRootWindow (display), check, 0, 1, False,
                                     XA_WINDOW, &type, &format, &n_items, &after, &data)
                     == Success
                 && n_items == 1;
  if (data != nullptr)
    XFree (data);
  XCloseDisplay (display);
  return running;
}

} // namespace

void
OxliTestDesktop::SetUp ()
{
  int fds[2];
  ASSERT_EQ (pipe (fds), 0);

  g_autoptr (GSubprocessLauncher) launcher = g_subprocess_launcher_new (
      GSubprocessFlags (G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  // The write end becomes descriptor 3 in the child, matching the -displayfd argument. The
  // launcher owns it from here, which is why only the read end is closed by hand.
  g_subprocess_launcher_take_fd (launcher, fds[1], 3);
  g_autoptr (GError) error = nullptr;
  xserver_ = g_subprocess_launcher_spawn (launcher, &error, "Xvfb", "-displayfd", "3", "-screen",
                                          "0", "1920x1080x24", "-nolisten", "tcp", nullptr);
  ASSERT_NE (xserver_, nullptr) << "cannot start Xvfb: " << error->message;

  /* Xvfb writes the display number it took, then a newline. */
  std::string number;
  char c;
  // This blocks until the server reports its display, so it also serves as the wait for startup.
  // Reading "99" and a newline gives display ":99".
  while (read (fds[0], &c, 1) == 1 && c != '\n')
    number += c;
  close (fds[0]);
  ASSERT_FALSE (number.empty ()) << "Xvfb gave no display";
  display_ = ":" + number;

  g_setenv ("DISPLAY", display_.c_str (), TRUE);
  g_unsetenv ("WAYLAND_DISPLAY");
  g_setenv ("GDK_BACKEND", "x11", TRUE);
  g_setenv ("GSK_RENDERER", "cairo", TRUE);
  g_setenv ("GTK_A11Y", "test", TRUE);
  g_setenv ("GDK_DEBUG", "no-portals", TRUE);
  g_setenv ("NO_AT_BRIDGE", "1", TRUE);

  if (window_manager_)
    {
      g_autoptr (GSubprocessLauncher) wm_launcher = g_subprocess_launcher_new (
          GSubprocessFlags (G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
      g_subprocess_launcher_setenv (wm_launcher, "DISPLAY", display_.c_str (), TRUE);
      wm_ = g_subprocess_launcher_spawn (wm_launcher, &error, "openbox", "--sm-disable", nullptr);
      ASSERT_NE (wm_, nullptr) << "cannot start openbox: " << error->message;
      // A started process does not yet manage windows, so the tests are held back until it has
      // announced itself on the root window.
      ASSERT_TRUE (
          oxli_test_run_until ([&] { return window_manager_running (display_.c_str ()); }, 20000))
          << "openbox did not take the display";
    }

  /* GTestDBus unsets DISPLAY as it comes up, against autolaunching. */
  bus_ = g_test_dbus_new (G_TEST_DBUS_NONE);
  g_test_dbus_up (bus_);
  g_setenv ("DISPLAY", display_.c_str (), TRUE);
}

void
OxliTestDesktop::TearDown ()
{
  // A fatal failure in SetUp returns early, so the bus and either process may be missing here.
  if (bus_ != nullptr)
    {
      /* Stopping, not tearing down (the object's disposal would tear it
       * down): objects of the test may keep the connection until the
       * process ends, and tearing down waits for them. */
      g_test_dbus_stop (bus_);
    }
  // The window manager goes before the X server it is connected to. Waiting after the forced exit
  // makes sure each process has ended before its object is released.
  for (GSubprocess **process : { &wm_, &xserver_ })
    if (*process != nullptr)
      {
        g_subprocess_force_exit (*process);
        g_subprocess_wait (*process, nullptr, nullptr);
        g_clear_object (process);
      }
}

int
oxli_test_run_application (GApplication *app, const std::function<void ()> &body)
{
  // Lives on this function's stack and is reached from the callbacks by pointer, which works
  // because g_application_run blocks until the application has quit.
  struct Run
  {
    GApplication *app;
    const std::function<void ()> *body;
    bool started;
  } run{ app, &body, false };
  gulong id = g_signal_connect (app, "activate", G_CALLBACK (+[] (GApplication *, gpointer data) {
                                  auto *run = static_cast<Run *> (data);
                                  // Sets the flag and reads its old value in one step: the first
                                  // activation gets false and goes on, later ones get true and
                                  // return.
                                  if (std::exchange (run->started, true))
                                    return;
                                  // Deferring the body to an idle callback lets the activation
                                  // finish first, other handlers included.
                                  g_idle_add_once (
                                      +[] (gpointer data) {
                                        auto *run = static_cast<Run *> (data);
                                        (*run->body) ();
                                        g_application_quit (run->app);
                                      },
                                      data);
                                }),
                                &run);
  int status = g_application_run (app, 0, nullptr);
  // The application may outlive this call, but run does not, so the handler must not stay
  // connected.
  g_signal_handler_disconnect (app, id);
  return status;
}

OxliTestBrowser::OxliTestBrowser (std::initializer_list<const char *> types)
{
  g_autofree char *dir = g_dir_make_tmp ("oxli-test-browser-XXXXXX", nullptr);
  dir_ = dir;
  record_ = dir_ + "/opened";
  std::string stub = dir_ + "/browser";
  // printf adds no newline, so the record holds exactly the address, and the redirection replaces
  // the earlier one.
  oxli_test_write_file (stub, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record_ + "'\n");
  EXPECT_EQ (g_chmod (stub.c_str (), 0755), 0);

  std::string mime_types, defaults = "[Default Applications]\n";
  for (const char *type : types)
    {
      // For "x-scheme-handler/http" this adds "x-scheme-handler/http;" to the MimeType list and
      // "x-scheme-handler/http=oxli-test-browser.desktop" to the defaults.
      mime_types += std::string (type) + ";";
      defaults += std::string (type) + "=oxli-test-browser.desktop\n";
    }
  desktop_file_ = std::string (g_get_user_data_dir ()) + "/applications/oxli-test-browser.desktop";
  oxli_test_write_file (desktop_file_, "[Desktop Entry]\nType=Application\nName=Test Browser\nExec="
                                           + stub + " %u\nMimeType=" + mime_types + "\n");
  mimeapps_ = std::string (g_get_user_config_dir ()) + "/mimeapps.list";
  oxli_test_write_file (mimeapps_, defaults);
}

OxliTestBrowser::~OxliTestBrowser ()
{
  g_unlink (mimeapps_.c_str ());
  g_unlink (desktop_file_.c_str ());
  oxli_test_remove_tree (dir_);
}

std::string
OxliTestBrowser::opened () const
{
  return oxli_test_read_file (record_);
}

// Removes the record, so what opened () reports afterwards comes from a later launch.
void
OxliTestBrowser::forget ()
{
  g_unlink (record_.c_str ());
}
