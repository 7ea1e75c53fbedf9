#pragma once

/* Archives made by the tests, with libarchive's writer. */

#include <glib.h>

#include <string>
#include <vector>

struct OxliTestArchiveEntry
{
  enum Type
  {
    FILE,
    FOLDER,
    SYMLINK,
    HARDLINK,
  };

  std::string path;
  std::string contents = {}; /* a file's bytes, or a link's target */
  Type type = FILE;
  unsigned mode = 0644;
};

/* @format: "zip", "7z" or "tar". An empty vector gives an empty archive. */
GBytes *oxli_test_archive_bytes (const char *format,
                                 const std::vector<OxliTestArchiveEntry> &entries);
void oxli_test_archive_write (const std::string &path, const char *format,
                              const std::vector<OxliTestArchiveEntry> &entries);

/* @length bytes that compress poorly, so archives of them have a size. */
std::string oxli_test_noise (size_t length, guint seed = 1);
