/* The save-locations text kept in the settings: what it reads must write
 * and read back the same. */

#include "fuzz-support.h"

#include "oxli-save-locations.h"

static char *
to_text (GPtrArray *locations)
{
  g_autoptr (JsonNode) node = oxli_save_locations_to_json (locations);
  return json_to_string (node, FALSE);
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  /* Settings hold text: it ends at the first NUL. */
  std::string text (fuzz_text (data, size));
  g_autoptr (GPtrArray) locations = oxli_save_locations_from_json (text.c_str (), nullptr);
  if (locations == nullptr)
    return 0;
  g_autofree char *written = to_text (locations);
  g_autoptr (GPtrArray) back = oxli_save_locations_from_json (written, nullptr);
  fuzz_check (back != nullptr, "a written list reads back");
  g_autofree char *again = to_text (back);
  fuzz_check (g_strcmp0 (written, again) == 0, "a written list reads back unchanged");
  for (guint i = 0; i < locations->len; i++)
    {
      auto *location = static_cast<OxliSaveLocation *> (locations->pdata[i]);
      g_autoptr (GFile) dir = oxli_save_location_dir_for (location, location->emulator);
    }
  return 0;
}
