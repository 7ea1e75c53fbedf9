/* Wii save zips as a download puts them in place: whatever the zip holds,
 * nothing outside the save's data folder changes. */

#include "fuzz-support.h"

#include "oxli-wii-save.h"

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string run = fuzz_scratch_dir () + "/wii";
  std::string zip = run + "/cache/R8PE.zip";
  std::string title = run + "/Wii/title/00010000/52385045";
  std::string target = title + "/data";
  fuzz_write_file (zip, fuzz_text (data, size));
  fuzz_write_file (run + "/Wii/title/00010000/52385046/data/other.sav", "other game");
  fuzz_write_file (title + "/content/title.tmd", "title");
  fuzz_write_file (target + "/old.sav", "old");
  FuzzTree before = fuzz_snapshot (run, target);

  oxli_wii_save_unpack (zip.c_str (), target.c_str (), nullptr);

  fuzz_check (fuzz_snapshot (run, target) == before, "nothing outside the data folder changed");
  fuzz_remove_tree (run);
  return 0;
}
