/*
 * Puts the program's settings, application and session into a known state for a test. The
 * application runs inside the test process through oxli_test_run_application, which calls the
 * test's body from the main loop. Sign-in is asynchronous, so it is driven by turning that loop
 * until the result, and then the library, has arrived.
 */
#include "config.h"

#include "oxli-test-application.h"

#include <string>

#include <gtest/gtest.h>

#include "oxli-test-desktop.h"
#include "oxli-test.h"

void
oxli_test_reset_settings ()
{
  g_autoptr (GSettings) settings = g_settings_new (APP_ID);
  g_autoptr (GSettingsSchema) schema = nullptr;
  g_object_get (settings, "settings-schema", &schema, nullptr);
  g_auto (GStrv) keys = g_settings_schema_list_keys (schema);
  for (char **key = keys; *key != nullptr; key++)
    g_settings_reset (settings, *key);
  g_settings_set_boolean (settings, "intro-on-start", FALSE);
  g_settings_sync ();
}

void
oxli_test_run_app (const char *id, const std::function<void (OxliApplication *)> &body)
{
  static int runs = 0;
  // The counter gives APP_ID.Test1, then APP_ID.Test2 and so on; it also advances for runs that
  // bring their own id.
  std::string own_id = std::string (APP_ID) + ".Test" + std::to_string (++runs);
  g_autoptr (OxliApplication) app
      = oxli_application_new (id != nullptr ? id : own_id.c_str (), G_APPLICATION_DEFAULT_FLAGS);
  EXPECT_EQ (oxli_test_run_application (G_APPLICATION (app), [&] { body (app); }), 0);
}

void
oxli_test_sign_in_and_load (OxliSession *session, const char *url, const char *token)
{
  g_autoptr (GAsyncResult) result = nullptr;
  oxli_session_sign_in_async (session, url, token, nullptr, nullptr, oxli_test_keep_result,
                              &result);
  ASSERT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }, 30000));
  g_autoptr (GError) error = nullptr;
  ASSERT_TRUE (oxli_session_sign_in_finish (session, result, &error)) << error->message;
  // Both flags are needed: a library marked loaded while a load is still running does not end the
  // wait.
  ASSERT_TRUE (oxli_test_run_until (
      [&] {
        return oxli_session_get_library_loaded (session) && !oxli_session_get_loading (session);
      },
      20000));
}
