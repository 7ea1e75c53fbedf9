/* Detection of the emulators' save folders from their configuration files:
 * the input up to its first NUL is retroarch.cfg, the rest Dolphin.ini.
 * What is detected must survive the saved list. */

#include "fuzz-support.h"

#include <cstring>

#include "oxli-save-locations.h"

// Writes two configuration files under a scratch home, parses the first directly, then runs
// detection over that home. The resulting list goes to JSON text and back, and its length is
// compared.
extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string_view input = fuzz_text (data, size);
  size_t nul = input.find ('\0');
  // Without a NUL, npos makes this the whole input and leaves Dolphin.ini empty. Further NULs stay
  // in the second part.
  std::string_view retroarch = input.substr (0, nul);
  std::string_view dolphin = nul == std::string_view::npos ? "" : input.substr (nul + 1);

  std::string home = fuzz_scratch_dir () + "/home";
  fuzz_write_file (home + "/.config/retroarch/retroarch.cfg", retroarch);
  fuzz_write_file (home + "/.dolphin-emu/Config/Dolphin.ini", dolphin);

  g_autoptr (GHashTable) config
      = oxli_retroarch_config_parse ((home + "/.config/retroarch/retroarch.cfg").c_str (), nullptr);
  fuzz_check (config != nullptr, "a readable configuration parses");

  g_autoptr (GPtrArray) found = oxli_detect_save_locations (home.c_str ());
  guint writable = 0;
  for (guint i = 0; i < found->len; i++)
    {
      auto *location = static_cast<OxliSaveLocation *> (found->pdata[i]);
      // JSON text is UTF-8, but a path may hold other bytes, so an entry with an invalid string
      // isn't counted as kept. Of three entries with one invalid, two must come back; null strings
      // count as valid.
      bool text_ok = true;
      for (const char *text : { location->path, location->label, location->emulator })
        text_ok = text_ok && (text == nullptr || g_utf8_validate (text, -1, nullptr));
      writable += text_ok;
      g_autoptr (GFile) dir = oxli_save_location_dir_for (location, "snes9x");
    }
  g_autoptr (JsonNode) node = oxli_save_locations_to_json (found);
  g_autofree char *text = json_to_string (node, FALSE);
  g_autoptr (GPtrArray) back = oxli_save_locations_from_json (text, nullptr);
  fuzz_check (back != nullptr && back->len == writable, "detected folders are kept");

  fuzz_remove_tree (home);
  return 0;
}
