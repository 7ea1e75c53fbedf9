/*
 * Finds out once whether GTK can open a display and turns the answer into a test result. The
 * answer is kept for the whole program, and a second flag makes sure that only the first test
 * without a display fails while later ones skip.
 */
#include "oxli-test-display.h"

#include <adwaita.h>

namespace
{

// UNKNOWN lasts only until the first check; after that the stored answer is used and GTK is not
// asked again.
enum class Display
{
  UNKNOWN,
  READY,
  MISSING,
};

Display display = Display::UNKNOWN;
bool missing_reported = false;

} // namespace

bool
oxli_test_display_init ()
{
  if (display == Display::UNKNOWN)
    {
      /* adw_init () aborts without a display, so GTK is asked first. */
      display = gtk_init_check () ? Display::READY : Display::MISSING;
      if (display == Display::READY)
        adw_init ();
    }
  return display == Display::READY;
}

void
oxli_test_require_display ()
{
  if (oxli_test_display_init ())
    return;
  if (!missing_reported)
    {
      // Set before the failure is raised, because GTEST_FAIL returns from this function.
      missing_reported = true;
      GTEST_FAIL () << "these tests need a display and there is none (DISPLAY and "
                       "WAYLAND_DISPLAY name none that can be opened); run them through "
                       "build-aux/run-tests, which starts one";
    }
  GTEST_SKIP () << "no display";
}

void
OxliDisplayTest::SetUp ()
{
  OXLI_TEST_REQUIRE_DISPLAY ();
}
