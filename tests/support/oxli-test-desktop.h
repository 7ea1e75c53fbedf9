#pragma once

/* A desktop of the test program's own: an X server on a free display, a
 * window manager where window state matters, and a private session bus
 * (the application is single-instance, and meson runs test programs side
 * by side). Registered as a GoogleTest environment from the test's file:
 *
 *   static auto *desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop (true));
 *
 * It sets DISPLAY, DBUS_SESSION_BUS_ADDRESS and the renderer before
 * anything reads them. */

#include <functional>
#include <initializer_list>
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

class OxliTestDesktop : public ::testing::Environment
{
public:
  explicit OxliTestDesktop (bool window_manager = false) : window_manager_ (window_manager) {}

  void SetUp () override;
  void TearDown () override;

  const std::string &display () const { return display_; }

private:
  bool window_manager_;
  std::string display_;
  GSubprocess *xserver_ = nullptr;
  GSubprocess *wm_ = nullptr;
  GTestDBus *bus_ = nullptr;
};

/* Runs @app with g_application_run; @body runs from its main loop after
 * the first activation (later ones, forwarded from other processes, do
 * not run it again), then the application quits. Returns the exit status. */
int oxli_test_run_application (GApplication *app, const std::function<void ()> &body);

/* A stand-in browser made the user's default for @types (content types
 * such as "x-scheme-handler/http"): it writes down the address it is
 * given. The desktop files stay until the browser goes. */
class OxliTestBrowser
{
public:
  explicit OxliTestBrowser (std::initializer_list<const char *> types);
  ~OxliTestBrowser ();

  OxliTestBrowser (const OxliTestBrowser &) = delete;
  OxliTestBrowser &operator= (const OxliTestBrowser &) = delete;

  /* The last address opened, or an empty string. */
  std::string opened () const;
  void forget ();

private:
  std::string dir_, record_, desktop_file_, mimeapps_;
};
