/* Disc images: a game ID read from one is always a valid one. */

#include "fuzz-support.h"

#include "oxli-disc.h"

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string path = fuzz_scratch_dir () + "/disc.iso";
  fuzz_write_file (path, fuzz_text (data, size));
  char id[OXLI_GAME_ID_LENGTH + 1] = {};
  if (oxli_disc_read_game_id (path.c_str (), id, nullptr))
    {
      fuzz_check (oxli_game_id_is_valid (id), "a game ID read is valid");
      fuzz_check (oxli_game_id_get_region_dir (id) != nullptr, "every game ID has a region");
    }
  return 0;
}
