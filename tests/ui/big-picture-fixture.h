#pragma once

/* The big-picture screen with the real application and session, signed in
 * to the demo server, in a window of its own that has the X focus. */

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "demo-server-process.h"
#include "oxli-application.h"
#include "oxli-big-picture-private.h"
#include "oxli-window.h"

struct BpHost
{
  OxliApplication *app = nullptr;
  OxliSession *session = nullptr;
  OxliGamepad *gamepad = nullptr;
  GtkWindow *window = nullptr;
  OxliBigPicture *screen = nullptr;
  GSimpleActionGroup *win_actions = nullptr; /* the window's "win" group */
  int exits = 0;                             /* activations of win.big-picture-exit */
};

/* Runs the application signed in to @server_url, with its window of
 * @width × @height active and in big-picture mode, and runs @body. */
void bp_run (const std::string &server_url, int width, int height,
             const std::function<void (BpHost &)> &body);

/* The hint bar as the user reads it: "Enter Select · PgDn Next Tab". */
std::string bp_hints (OxliBigPicture *screen);
/* Whether no page transition or fade runs on the screen or above it. */
bool bp_still (BpHost &host);
/* The focused widget of the screen's window. */
GtkWidget *bp_focus (BpHost &host);
/* The titles of the toasts shown now, one per line. */
std::string bp_toasts (OxliBigPicture *screen);
/* Once the screen is ready and still, its window as the picture @name in
 * screenshots/big-picture/. */
void bp_shoot (BpHost &host, const char *name);

/* Cases that share one demo server, started for the suite, each with a
 * display. */
class BpServerTest : public testing::Test
{
protected:
  static void SetUpTestSuite () { server = new OxliDemoServerProcess (); }
  static void TearDownTestSuite ()
  {
    delete server;
    server = nullptr;
  }
  void SetUp () override;

  static OxliDemoServerProcess *server;
};
