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
