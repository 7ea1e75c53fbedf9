#pragma once

/* A session on a memory settings backend in the test program's private home,
 * with a private session bus that has no Secret Service, so tokens go to the
 * private file. */

#include <gio/gio.h>

#include <functional>
#include <vector>
#include <string>

#include "oxli-session-private.h"
#include "oxli-test-home.h"
#include "oxli-test.h"

class SessionTest : public testing::Test
{
protected:
  void SetUp () override;
  void TearDown () override;

  /* A new session on this test's settings; finalized at the end. */
  OxliSession *new_session ();
  /* Drops @session and checks that nothing kept it alive. */
  void finalize_session (OxliSession *session);

  bool sign_in (OxliSession *session, const std::string &url, const char *token,
                const char *device_id = nullptr, GError **error = nullptr);
  /* Until the library load and the sync it started have finished. */
  bool wait_idle (OxliSession *session, guint timeout_ms = 20000);

  GSettingsBackend *backend = nullptr;
  GSettings *settings = nullptr;
  std::vector<OxliSession *> sessions;
};

/* Counts the emissions of a signal for the length of a test. */
class SignalCounter
{
public:
  SignalCounter (gpointer instance, const char *signal);
  ~SignalCounter ();
  SignalCounter (const SignalCounter &) = delete;
  SignalCounter &operator= (const SignalCounter &) = delete;

  guint count = 0;
  std::string last_text; /* the string argument of the last emission, if any */

private:
  gpointer instance_;
  GClosure *closure_;
  gulong id_;
};
