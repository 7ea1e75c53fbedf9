#pragma once

/* Tests that need a display: GTK and libadwaita are set up once per
 * program. Without a usable display the first such test fails with a
 * message that says so and the later ones are skipped, instead of crashing
 * inside the toolkit. */

#include <gtest/gtest.h>

/* Sets up GTK and libadwaita the first time; whether a display is there. */
bool oxli_test_display_init ();

/* Derive display tests from this, or call OXLI_TEST_REQUIRE_DISPLAY ()
 * first in a test of another fixture. */
class OxliDisplayTest : public testing::Test
{
protected:
  void SetUp () override;
};

/* Fails (the first time) or skips the running test without a display. */
void oxli_test_require_display ();

#define OXLI_TEST_REQUIRE_DISPLAY()                                                                \
  do                                                                                               \
    {                                                                                              \
      oxli_test_require_display ();                                                                \
      if (testing::Test::HasFatalFailure () || testing::Test::IsSkipped ())                        \
        return;                                                                                    \
    }                                                                                              \
  while (0)
