/* pywal's "colors.json"; an accepted palette becomes a style sheet. */

#include "fuzz-support.h"

#include "oxli-theme.h"

// Checks the colour behind each known key, where null is accepted, then renders the sheet. A
// rejected palette ends the run early.
extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string_view text = fuzz_text (data, size);
  // The length goes along because a string_view promises no terminating NUL.
  g_autoptr (OxliTheme) theme
      = oxli_theme_new_from_pywal (text.data (), static_cast<gssize> (text.size ()), nullptr);
  if (theme == nullptr)
    return 0;
  for (const char *const *key = oxli_theme_color_keys (); *key != nullptr; key++)
    {
      const char *color = oxli_theme_get_color (theme, *key);
      fuzz_check (color == nullptr || oxli_theme_color_is_valid (color), "colours are checked");
    }
  g_autofree char *css = oxli_theme_to_css (theme, TRUE);
  return 0;
}
