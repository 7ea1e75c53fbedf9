/* "controls.json": whatever loads must save, load again and make a
 * RetroArch input configuration. */

#include "fuzz-support.h"

#include <gio/gio.h>

#include "oxli-controls.h"

// Input the loader rejects leads straight to cleanup. Input it accepts is turned into a
// configuration for several platforms, one of them unknown, then saved and loaded into a fresh
// object.
extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string dir = fuzz_scratch_dir () + "/controls";
  std::string path = dir + "/controls.json";
  fuzz_write_file (path, fuzz_text (data, size));
  g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
  g_autoptr (OxliControls) controls = oxli_controls_new ();
  if (oxli_controls_load (controls, file, nullptr))
    {
      const gint32 ports[] = { 0, 1, 2, 3 };
      for (const char *platform : { "snes", "n64", "gba", "psx", "unknown" })
        {
          g_autofree char *config
              = oxli_controls_to_retroarch_config (controls, platform, 4, ports);
          fuzz_check (config != nullptr, "a configuration for every platform");
        }
      // The save goes to the path that held the input, so the second load reads what the saver
      // wrote, not the fuzzed bytes.
      fuzz_check (oxli_controls_save (controls, file, nullptr), "loaded controls save");
      g_autoptr (OxliControls) again = oxli_controls_new ();
      fuzz_check (oxli_controls_load (again, file, nullptr), "saved controls load");
    }
  fuzz_remove_tree (dir);
  return 0;
}
