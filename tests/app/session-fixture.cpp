/*
 * Runs session tests against settings held in memory and a private D-Bus session bus that lasts
 * for the whole test program. SetUp builds the backend and the settings, new_session records each
 * session it makes, and TearDown finalizes those sessions before it drops the settings they were
 * built on. Asynchronous calls become blocking ones by running the main context until a result or
 * a state arrives. SignalCounter counts emissions through a closure with its own marshaller, which
 * reads the raw argument values.
 */
#include "session-fixture.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

namespace
{

/* Kept where the leak checker sees it: stopping the bus leaves the object
 * waiting for the connection that GIO holds to the end of the program. */
GTestDBus *private_bus = nullptr;

class PrivateBus : public testing::Environment
{
public:
  void SetUp () override
  {
    /* No service folder: nothing answers for the keyring. */
    private_bus = g_test_dbus_new (G_TEST_DBUS_NONE);
    g_test_dbus_up (private_bus);
  }
  void TearDown () override { g_test_dbus_stop (private_bus); }
};

// Initialised before main, so googletest knows the environment before any test runs; it also takes
// ownership of the object.
[[maybe_unused]] testing::Environment *const bus_environment
    = testing::AddGlobalTestEnvironment (new PrivateBus);

void
count_emission (GClosure *closure, GValue *, guint n_values, const GValue *values, gpointer,
                gpointer)
{
  auto *counter = static_cast<SignalCounter *> (closure->data);
  counter->count++;
  // The first value is the emitting instance, so the signal's own arguments start at 1.
  for (guint i = 1; i < n_values; i++)
    if (G_VALUE_HOLDS_STRING (&values[i]) && g_value_get_string (&values[i]) != nullptr)
      counter->last_text = g_value_get_string (&values[i]);
}

} // namespace

/* What the demo server reads from the environment when it starts. */
static void
clear_server_environment ()
{
  for (const char *variable :
       { "MOCK_OXLI_PORT", "MOCK_OXLI_SLOW_LIBRARY_MS", "DEMO_TOKEN", "DEMO_PAIRING_CODE" })
    g_unsetenv (variable);
}

void
SessionTest::SetUp ()
{
  clear_server_environment ();
  backend = g_memory_settings_backend_new ();
  settings = g_settings_new_with_backend ("app.oxli.Desktop", backend);
}

void
SessionTest::TearDown ()
{
  // finalize_session does not take its session out of this list, so a session from new_session
  // must reach it only here.
  for (OxliSession *session : sessions)
    finalize_session (session);
  sessions.clear ();
  g_clear_object (&settings);
  g_clear_object (&backend);
  oxli_test_drain_main_context ();
  clear_server_environment ();
}

OxliSession *
SessionTest::new_session ()
{
  OxliSession *session = oxli_session_new (settings);
  sessions.push_back (session);
  return session;
}

void
SessionTest::finalize_session (OxliSession *session)
{
  GObject *weak = G_OBJECT (session);
  // GObject clears the pointer on finalization. It has to be registered before the unref, which
  // may already finalize the session.
  g_object_add_weak_pointer (weak, reinterpret_cast<gpointer *> (&weak));
  g_object_unref (session);
  /* Answers still on their way hold it until they arrive. */
  EXPECT_TRUE (oxli_test_run_until ([&] { return weak == nullptr; }, 20000))
      << "the session was not finalized";
}

bool
SessionTest::sign_in (OxliSession *session, const std::string &url, const char *token,
                      const char *device_id, GError **error)
{
  GAsyncResult *result = nullptr;
  oxli_session_sign_in_async (session, url.c_str (), token, device_id, nullptr,
                              oxli_test_keep_result, &result);
  if (!oxli_test_run_until ([&] { return result != nullptr; }))
    return false;
  gboolean ok = oxli_session_sign_in_finish (session, result, error);
  g_object_unref (result);
  return ok;
}

bool
SessionTest::wait_idle (OxliSession *session, guint timeout_ms)
{
  return oxli_test_run_until (
      [&] {
        return oxli_session_get_library_loaded (session) && !oxli_session_get_loading (session)
               && !oxli_session_get_syncing (session);
      },
      timeout_ms);
}

SignalCounter::SignalCounter (gpointer instance, const char *signal) : instance_ (instance)
{
  // The new closure has a floating reference that the connection takes over, so the signal handler
  // owns it and closure_ is only borrowed.
  closure_ = g_closure_new_simple (sizeof (GClosure), this);
  g_closure_set_marshal (closure_, count_emission);
  /* The instance may go first: its handlers go with it. */
  g_closure_add_invalidate_notifier (
      closure_, this, +[] (gpointer data, GClosure *) {
        static_cast<SignalCounter *> (data)->instance_ = nullptr;
      });
  id_ = g_signal_connect_closure (instance, signal, closure_, FALSE);
}

SignalCounter::~SignalCounter ()
{
  if (instance_ != nullptr)
    g_signal_handler_disconnect (instance_, id_);
}
