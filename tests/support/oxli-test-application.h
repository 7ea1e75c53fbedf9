#pragma once

/* The program's application object run in the test process, on the test
 * program's own desktop (oxli-test-desktop.h). */

#include <functional>

#include "oxli-application.h"
#include "oxli-session.h"

/* Every key of the program's settings back at its default, with the intro
 * off: the memory backend keeps what earlier tests of the program set. */
void oxli_test_reset_settings ();

/* Runs a new application with @id, or with an id of its own when @id is
 * NULL (so runs of one program never meet on the bus); @body runs from its
 * main loop once it is up, then it quits. Expects exit status 0. */
void oxli_test_run_app (const char *id, const std::function<void (OxliApplication *)> &body);

/* Signs @session in to @url with @token and waits until its library has
 * loaded; a fatal test failure when either does not happen. */
void oxli_test_sign_in_and_load (OxliSession *session, const char *url, const char *token);
