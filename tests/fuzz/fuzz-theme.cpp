/* A theme file; the colours of an accepted theme are all valid ones, and
 * it becomes a style sheet. */

#include "fuzz-support.h"

#include "oxli-theme.h"

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string_view text = fuzz_text (data, size);
  g_autoptr (OxliTheme) theme = oxli_theme_new_from_data (
      "fuzz", text.data (), static_cast<gssize> (text.size ()), nullptr);
  if (theme == nullptr)
    return 0;
  for (const char *const *key = oxli_theme_color_keys (); *key != nullptr; key++)
    {
      const char *color = oxli_theme_get_color (theme, *key);
      fuzz_check (color == nullptr || oxli_theme_color_is_valid (color), "colours are checked");
    }
  fuzz_check (g_utf8_validate (oxli_theme_get_name (theme), -1, nullptr), "names are UTF-8");
  const char *background = nullptr, *foreground = nullptr;
  oxli_theme_get_preview (theme, &background, &foreground, nullptr);
  g_autofree char *css = oxli_theme_to_css (theme, TRUE);
  g_autofree char *plain = oxli_theme_to_css (theme, FALSE);
  return 0;
}
