/* Game archives as an install unpacks them: whatever the archive holds,
 * nothing outside the target folder changes. */

#include "fuzz-support.h"

#include <gio/gio.h>

#include "oxli-library.h"

// Unpacks the input into a folder that already holds a file, next to another game's folder. The
// extraction's result is ignored, so a rejected archive faces the same comparison as an unpacked
// one.
extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string run = fuzz_scratch_dir () + "/archive";
  std::string archive = run + "/game.zip";
  std::string target = run + "/games/snes/Game";
  fuzz_write_file (archive, fuzz_text (data, size));
  fuzz_write_file (run + "/games/snes/Other/other.sfc", "other game");
  fuzz_write_file (target + "/old.sfc", "old");
  // Taken after the setup writes, which would otherwise count as changes.
  FuzzTree before = fuzz_snapshot (run, target);

  g_autoptr (GFile) archive_file = g_file_new_for_path (archive.c_str ());
  g_autoptr (GFile) folder = g_file_new_for_path (target.c_str ());
  oxli_library_extract (archive_file, folder, nullptr, nullptr, nullptr, nullptr);

  fuzz_check (fuzz_snapshot (run, target) == before, "nothing outside the target folder changed");
  fuzz_remove_tree (run);
  return 0;
}
