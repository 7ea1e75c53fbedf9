#pragma once

/* Shared by the fuzz targets. Each target defines LLVMFuzzerTestOneInput;
 * the clang build links it with libFuzzer, the ordinary build with
 * fuzz-replay.cpp, which runs a corpus through it once. */

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <glib.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size);

/* Defined in fuzz-support.cpp for every target: quiets GLib's logging,
 * except that a critical or an error (a broken precondition inside the
 * code under test) aborts, so it counts as a finding. */
extern "C" int LLVMFuzzerInitialize (int *argc, char ***argv);

inline std::string_view
fuzz_text (const uint8_t *data, size_t size)
{
  return std::string_view (reinterpret_cast<const char *> (data), size);
}

/* A folder of this process's own, made on first use and removed at exit. */
const std::string &fuzz_scratch_dir ();

/* Removes @path and, for a folder, everything below it (links are removed,
 * never followed; folders without permissions are opened up first). */
void fuzz_remove_tree (const std::string &path);

void fuzz_write_file (const std::string &path, std::string_view contents);

/* Every entry below @root except @skip (a path below @root, with all that
 * it holds): relative path -> type, mode and contents or link target.
 * Comparing two of them tells whether anything outside @skip changed. */
using FuzzTree = std::map<std::string, std::string>;
FuzzTree fuzz_snapshot (const std::string &root, const std::string &skip);

/* Aborts with @what when @condition does not hold: a finding. */
void fuzz_check (bool condition, const char *what);
